#pragma once

#include "l10n/MessagePattern.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QRecursiveMutex>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kest::l10n {

/// The texts of one language, as a source delivers them.
struct LanguageTexts {
    /// Text by key ("@About.Err_Http", "TFMain.aWorks.Caption"); keys are
    /// compared without regard to case.
    QHash<QString, QString> texts;
    /// True for the language the program's texts are written in (French):
    /// a key it lacks reads as the text written in the code instead of
    /// keeping the text of the language shown before.
    bool completedByProgramTexts = false;
};

/// Where the texts of the languages come from. The program's own source
/// (the translation tables, read once the database is open) is plugged in by
/// the start sequence; tests use MemoryTranslationSource.
class TranslationSource
{
public:
    virtual ~TranslationSource() = default;
    /// The texts of a language, or nothing when the source does not know it.
    virtual std::optional<LanguageTexts> load(const QString &languageCode) = 0;
    /// Stores the text of a key of a language, so that the next load() gives
    /// it. The default cannot store: it says so in error and returns false.
    virtual bool storeText(const QString &languageCode, const QString &key, const QString &text, QString &error);
};

/// Languages held in memory. Knows "fr" (completed by the program's texts)
/// from the start, so that the program runs in French without any data.
class MemoryTranslationSource : public TranslationSource
{
public:
    MemoryTranslationSource();
    void setLanguage(const QString &languageCode, const QHash<QString, QString> &texts,
                     bool completedByProgramTexts = false);
    void setText(const QString &languageCode, const QString &key, const QString &text);
    std::optional<LanguageTexts> load(const QString &languageCode) override;
    bool storeText(const QString &languageCode, const QString &key, const QString &text, QString &error) override;

private:
    QHash<QString, LanguageTexts> m_languages;
};

/// The language manager: holds the current language, answers texts by key,
/// keeps the program's resource strings and re-translates every registered
/// window when the language changes.
///
/// Resource strings: every text the program reads through LangText() gets a
/// slot the first time it is read. A language change runs the translation
/// pass over all slots: a slot takes the new language's text for its key, and
/// keeps the text it had when the new language has none (unless the new
/// language is completed by the program's own texts, see LanguageTexts).
class LanguageManager : public QObject
{
    Q_OBJECT
public:
    static LanguageManager &instance();

    /// Replaces the source of the languages; takes effect at the next setLanguage().
    void setSource(std::shared_ptr<TranslationSource> source);
    std::shared_ptr<TranslationSource> source() const { return m_source; }

    /// The current language code, "fr" until another one is set.
    QString languageCode() const { return m_code; }
    /// True once a language has been loaded from the source.
    bool isLoaded() const { return m_loaded; }

    /// Loads a language from the source, runs the translation pass, then
    /// emits beforeLanguageChange, re-translates every registered window and
    /// emits languageChanged. Setting the current language again reloads it.
    /// Returns false, changing nothing, when the source does not know the code.
    bool setLanguage(const QString &languageCode);

    /// The current language's text for id; when it has none (or nothing is
    /// loaded), defaultText with every "\n" turned into a line break and every
    /// "\t" into a tab. Pure look-up: no slot is made.
    QString langText(const QString &id, const QString &defaultText) const;
    /// True when the current language holds a text for id.
    bool hasText(const QString &id) const;

    /// Reads a resource string: the text of its slot, made at the first read
    /// from the current language or from compiledText. Safe from any thread
    /// (the import engine reads its texts from its worker).
    QString resourceString(const QString &key, const QString &compiledText);
    /// Adds resource strings to the table without reading them, so that the
    /// pass follows them from the first language change on.
    void registerResourceString(const QString &key, const QString &compiledText);
    /// The translation pass over every resource string (see the class comment).
    void translateResourceStrings();
    /// Number of resource strings in the table.
    int resourceStringCount() const { return int(m_slots.size()); }

    /// Registers the re-translation of a window or frame: fn runs at every
    /// language change until the object is destroyed. The caller runs its own
    /// retranslate once when it builds the window.
    void registerRetranslate(QObject *window, std::function<void()> fn);
    void unregisterRetranslate(QObject *window);
    /// Runs every registered re-translation, in the order of registration.
    void retranslateWindows();

    /// One text a window shows: its key, the program's (French) text and the
    /// text shown now.
    struct WindowText {
        QString key;
        QString compiledText;
        QString text;
    };
    /// The texts of a window: what the re-translations registered for it and
    /// for the frames inside it read, in the order they read them (each key
    /// once). Runs those re-translations.
    QList<WindowText> windowTexts(const QObject *window);
    /// Gives a key a new text in the current language: the source stores it
    /// (so that it survives a restart), then the language is loaded again
    /// from the source, so that the pass and the windows' re-translations
    /// show it at once. Returns false, changing nothing, when
    /// the source cannot store it (error says why).
    bool setCurrentText(const QString &key, const QString &text, QString &error);

    /// Drops every slot and window and goes back to French with no language
    /// loaded and the default source (tests).
    void resetForTests();

Q_SIGNALS:
    /// After the new language is loaded and the pass has run, before the windows are re-translated.
    void beforeLanguageChange(const QString &languageCode);
    /// After every registered window has been re-translated.
    void languageChanged(const QString &languageCode);

private:
    LanguageManager();

    struct Slot {
        QString key;          // as first written
        QString compiledText; // as written in the code
        QString text;         // what reads return now
    };
    struct Window {
        QPointer<QObject> object;
        std::function<void()> fn;
    };

    const QString *find(const QString &id) const;
    QString textFor(const Slot &slot, bool firstRead) const;

    std::shared_ptr<TranslationSource> m_source;
    QString m_code = QStringLiteral("fr");
    bool m_loaded = false;
    LanguageTexts m_texts; // keys folded to lower case
    QHash<QString, int> m_slotIndex; // folded key -> slot
    std::vector<Slot> m_slots;
    std::vector<Window> m_windows;
    /// Guards the slots: a worker thread may read a resource string while the
    /// interface reads another.
    mutable QRecursiveMutex m_slotsMutex;
    /// While windowTexts() runs: the keys read, in order (interface thread only).
    QList<WindowText> *m_recording = nullptr;
};

/// Turns the two-character sequences "\n" and "\t" into a line break and a tab.
QString expandEscapes(const QString &text);

/// Reads a resource string ("@Unit.Name") at the moment of use, in the current
/// language; compiledText is the French text of the program.
QString LangText(const QString &key, const QString &compiledText);

/// The text of a window's component property, keyed "<Form>.<component>.<property>";
/// used in each window's retranslate().
QString FormText(const QString &form, const QString &component, const QString &property,
                 const QString &compiledText);

/// The translation pass over every resource string (run at start and, by
/// setLanguage(), at every language change).
void TranslateResourceStrings();

/// Shortcut for LanguageManager::instance().registerRetranslate().
void registerRetranslate(QObject *window, std::function<void()> fn);

} // namespace kest::l10n

namespace kest {
using l10n::FormText;
using l10n::LangText;
} // namespace kest
