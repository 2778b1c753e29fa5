#pragma once

// Resource strings: the program's messages that follow the interface
// language. Each one has a key ("@Unit.Name") and the French text written in
// the code; reads return the text of its slot, which the translation pass
// fills from the current language. The language manager plugs its look-up in
// through SetLanguageTextLookup; until one is plugged in (or when no language
// is loaded) a pass keeps every text, with "\n" and "\t" turned into a line
// break and a tab.

#include <QString>

#include <functional>

namespace kest::core {

/// One resource string. Define it at namespace scope: it enters the table of
/// the translation pass when it is constructed, and leaves it when destroyed.
class ResourceString
{
public:
    ResourceString(const char *key, const char *compiledText);
    ~ResourceString();
    ResourceString(const ResourceString &) = delete;
    ResourceString &operator=(const ResourceString &) = delete;

    const QString &key() const { return m_key; }
    const QString &compiledText() const { return m_compiled; }
    /// The text to show now: the compiled text until the first pass, then the
    /// text the last pass gave.
    QString text() const { return m_text; }
    operator QString() const { return m_text; }

private:
    friend void TranslateResourceStrings();
    friend void ResetResourceStrings();
    QString m_key;
    QString m_compiled;
    QString m_text;
};

/// The text of a key in the current language, or defaultText (escapes
/// expanded) when the language has none for it.
using LanguageTextLookup = std::function<QString(const QString &key, const QString &defaultText)>;

/// Plugs in the language manager's look-up; an empty function unplugs it.
void SetLanguageTextLookup(LanguageTextLookup lookup);

/// defaultText with every two-character "\n" turned into CR LF and every "\t" into a tab.
QString ExpandTextEscapes(const QString &text);

/// The language code chosen for the interface ("fr" until one is set).
QString CurrentLanguageCode();
void SetCurrentLanguageCode(const QString &code);

/// The translation pass: every resource string asks the current language for
/// its key, with its current text as the default, and keeps what it gets.
void TranslateResourceStrings();

/// Number of resource strings in the table.
int ResourceStringCount();
/// Puts every resource string back to its compiled text and the language to
/// "fr" with no look-up (tests).
void ResetResourceStrings();

} // namespace kest::core
