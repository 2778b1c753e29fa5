#pragma once

// Qt's own texts (the file dialogs' "Look in", "File name", "Open", the
// calendar's month and day names, the standard buttons) in the language of the
// interface rather than in English: Qt's translation of its own library for
// the chosen language, switched with it.

#include <QString>

namespace kest::l10n {

/// The folder of the translations of the Qt the program runs on.
QString QtTranslationsFolder();

/// Installs Qt's translation of the current language ("qtbase_<code>.qm" of
/// folder) and installs the new one at every language change, before the
/// windows are re-translated. Calendars show their month and day names in the
/// same language (their own locale: numbers and dates the program formats keep
/// theirs). A language Qt has no translation for shows Qt's English. Calling
/// it again replaces the folder.
void FollowLanguageWithQtTexts(const QString &folder);

/// The language of Qt's texts now installed ("" when none).
QString InstalledQtTextsLanguage();

} // namespace kest::l10n
