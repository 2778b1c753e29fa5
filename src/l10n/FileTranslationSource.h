#pragma once

// The language files shipped with the program: one UTF-8 text file per
// language in the program folder's "lang/" folder, named after the language
// code ("lang/en.txt"). One entry a line, the key, a tab, then the text:
//
//     # a comment
//     TFMain.aListWorks.Caption<TAB>Works
//     @Main.Ask_ReinitRegistry<TAB>This resets ...\nAre you sure?
//
// In a text "\n" stands for a line break, "\t" for a tab and "\\" for a
// backslash; any other backslash sequence is an error. Blank lines and lines
// whose first non-blank character is "#" are skipped. Keys are compared
// without regard to case. A faulty line is reported with its file and line
// number and skipped; the other lines still count.

#include "l10n/LanguageManager.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kest::l10n {

/// One faulty line of a language file.
struct LanguageFileProblem {
    QString file;
    int line = 0; ///< 1-based; 0 when the file as a whole is at fault
    QString message;
    /// "<file>, ligne <n> : <message>" in the current language.
    QString text() const;
};

/// The entries of one language file, and what was wrong with it.
struct LanguageFileContents {
    QHash<QString, QString> texts;          ///< key as written -> text, escapes decoded
    QList<LanguageFileProblem> problems;
};

/// Reads the text of a language file (fileName only names it in the problems).
LanguageFileContents ParseLanguageFile(const QByteArray &data, const QString &fileName);

/// A text written the way a language file holds it: line breaks as "\n",
/// tabs as "\t", backslashes doubled.
QString EscapeLanguageFileText(const QString &text);

/// The languages of a folder of language files. French, the language the
/// program's texts are written in, is always known, with or without a file.
class FileTranslationSource : public TranslationSource
{
public:
    /// Called with the problems of a file each time it is loaded with some.
    using ProblemReporter = std::function<void(const QList<LanguageFileProblem> &problems)>;

    explicit FileTranslationSource(QString folder);

    QString folder() const { return m_folder; }
    /// The file of a language, or an empty text when the code cannot name one
    /// (only letters, digits, "-" and "_" are allowed, so that a stored code
    /// can never point outside the folder).
    QString filePath(const QString &languageCode) const;

    /// The default reporter writes the problems to the debug output.
    void setProblemReporter(ProblemReporter reporter);
    /// The problems met by the last load().
    const QList<LanguageFileProblem> &problems() const { return m_problems; }

    std::optional<LanguageTexts> load(const QString &languageCode) override;
    /// Writes the text of a key into the language's file: its line is
    /// replaced where the file has one, else the entry is appended at the end
    /// (the heading of the texts edited in the program is written before the
    /// first one). The file is replaced only once written whole; every other
    /// line is kept as it was.
    bool storeText(const QString &languageCode, const QString &key, const QString &text, QString &error) override;

    /// The heading line under which storeText() appends new entries.
    static QByteArray editedTextsHeading();

private:
    QString m_folder;
    ProblemReporter m_reporter;
    QList<LanguageFileProblem> m_problems;
};

} // namespace kest::l10n
