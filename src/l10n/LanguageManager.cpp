/*
 * Answers the program's texts by case-folded key and carries a change of language through to the
 * windows. A text read through LangText() or FormText() gets a slot, and later reads return the
 * text held there without searching the language again. setLanguage() therefore swaps m_texts
 * first, refreshes the slots next and runs the window functions last, since those functions read
 * the slots. The mutex covers the slots and the swap of m_texts; it has to be recursive because
 * resourceString() calls registerResourceString() while holding it.
 */
#include "LanguageManager.h"

#include <QMutexLocker>
#include <QThread>

#include <algorithm>

namespace kest::l10n {

namespace {

// Keys must pass through here both when stored and when looked up: "@About.Err_Http" and
// "@ABOUT.ERR_HTTP" then meet in one entry.
QString fold(const QString &key)
{
    return key.toCaseFolded();
}

} // namespace

// ---------------------------------------------------------------- source

MemoryTranslationSource::MemoryTranslationSource()
{
    m_languages.insert(QStringLiteral("fr"), LanguageTexts{{}, true});
}

void MemoryTranslationSource::setLanguage(const QString &languageCode,
                                          const QHash<QString, QString> &texts,
                                          bool completedByProgramTexts)
{
    m_languages.insert(languageCode, LanguageTexts{texts, completedByProgramTexts});
}

void MemoryTranslationSource::setText(const QString &languageCode, const QString &key,
                                      const QString &text)
{
    // A language not held yet is created here, with completedByProgramTexts false, and load()
    // knows it from then on.
    m_languages[languageCode].texts.insert(key, text);
}

bool TranslationSource::storeText(const QString &, const QString &, const QString &, QString &error)
{
    error = LangText(QStringLiteral("@LanguageManager.Err_CannotStoreTexts"),
                     QStringLiteral("Les textes de cette source ne peuvent pas être modifiés."));
    return false;
}

bool MemoryTranslationSource::storeText(const QString &languageCode, const QString &key, const QString &text,
                                        QString &)
{
    setText(languageCode, key, text);
    return true;
}

std::optional<LanguageTexts> MemoryTranslationSource::load(const QString &languageCode)
{
    const auto it = m_languages.constFind(languageCode);
    if (it == m_languages.constEnd())
        return std::nullopt;
    return *it;
}

// ---------------------------------------------------------------- manager

QString expandEscapes(const QString &text)
{
    // Texts without a backslash return at once, sharing their data instead of building a new
    // string.
    if (!text.contains(u'\\'))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // The bound check keeps a backslash at the very end as it is. One followed by a character
        // other than n or t is kept too, and that next character is then examined in its own turn.
        if (c == u'\\' && i + 1 < text.size()) {
            const QChar n = text.at(i + 1);
            // A line break is a plain line feed here: every widget and file
            // writer of the program breaks lines on it.
            if (n == u'n') {
                out.append(u'\n');
                ++i;
                continue;
            }
            if (n == u't') {
                out.append(u'\t');
                ++i;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

LanguageManager::LanguageManager()
    : m_source(std::make_shared<MemoryTranslationSource>())
{
}

LanguageManager &LanguageManager::instance()
{
    static LanguageManager manager;
    return manager;
}

void LanguageManager::setSource(std::shared_ptr<TranslationSource> source)
{
    // A null source becomes an empty memory source, so m_source is never null and setLanguage()
    // can use it without a check.
    m_source = source ? std::move(source) : std::make_shared<MemoryTranslationSource>();
}

bool LanguageManager::setLanguage(const QString &languageCode)
{
    // Loading comes before any change of state, so an unknown code leaves the texts, the slots and
    // the windows as they were.
    std::optional<LanguageTexts> loaded = m_source->load(languageCode);
    if (!loaded)
        return false;
    // The keys are folded into a separate copy, so the lock below is held only for the swap. Of
    // keys that differ only in case, one text remains.
    LanguageTexts folded;
    folded.completedByProgramTexts = loaded->completedByProgramTexts;
    folded.texts.reserve(loaded->texts.size());
    for (auto it = loaded->texts.cbegin(); it != loaded->texts.cend(); ++it)
        folded.texts.insert(fold(it.key()), it.value());
    {
        QMutexLocker lock(&m_slotsMutex);
        m_texts = std::move(folded);
    }
    m_code = languageCode;
    m_loaded = true;
    // The slots must be refreshed before the signal and the windows: resourceString() returns
    // slot.text as it stands, so a window function run earlier would read the old language.
    translateResourceStrings();
    Q_EMIT beforeLanguageChange(m_code);
    retranslateWindows();
    Q_EMIT languageChanged(m_code);
    return true;
}

// The pointer leads into m_texts and holds only until the next setLanguage() or resetForTests();
// callers copy the text at once.
const QString *LanguageManager::find(const QString &id) const
{
    if (!m_loaded)
        return nullptr;
    const auto it = m_texts.texts.constFind(fold(id));
    return it == m_texts.texts.constEnd() ? nullptr : &it.value();
}

QString LanguageManager::langText(const QString &id, const QString &defaultText) const
{
    if (const QString *t = find(id))
        return *t;
    return expandEscapes(defaultText);
}

bool LanguageManager::hasText(const QString &id) const
{
    return find(id) != nullptr;
}

// Picks a slot's text. Take a slot compiled as "Ouvrir" that shows "Open": a new language without
// the key leaves "Open", while one completed by the program's texts gives "Ouvrir". On a first
// read slot.text is still empty, so the compiled text is used whatever the language.
QString LanguageManager::textFor(const Slot &slot, bool firstRead) const
{
    if (const QString *t = find(slot.key))
        return *t;
    if (firstRead || m_texts.completedByProgramTexts)
        return expandEscapes(slot.compiledText);
    return slot.text;
}

QString LanguageManager::resourceString(const QString &key, const QString &compiledText)
{
    const QString folded = fold(key);
    QMutexLocker lock(&m_slotsMutex);
    auto it = m_slotIndex.constFind(folded);
    if (it == m_slotIndex.constEnd()) {
        registerResourceString(key, compiledText);
        // The insertion may have rebuilt the hash, so the earlier iterator can't be used and the
        // key is looked up again.
        it = m_slotIndex.constFind(folded);
    }
    const Slot &slot = m_slots[size_t(*it)];
    // Only reads from the manager's own thread are recorded, so a worker reading texts meanwhile
    // adds nothing to a window's list. The search through the list keeps the first read of each
    // key.
    if (m_recording && QThread::currentThread() == thread()
        && std::none_of(m_recording->cbegin(), m_recording->cend(),
                        [&](const WindowText &t) { return fold(t.key) == folded; }))
        m_recording->append({slot.key, expandEscapes(slot.compiledText), slot.text});
    return slot.text;
}

void LanguageManager::registerResourceString(const QString &key, const QString &compiledText)
{
    const QString folded = fold(key);
    QMutexLocker lock(&m_slotsMutex);
    // The first registration wins: a later call with the same key and another compiledText changes
    // nothing.
    if (m_slotIndex.contains(folded))
        return;
    Slot slot{key, compiledText, {}};
    slot.text = textFor(slot, true);
    // The size before push_back is the index the slot is about to get. Indexes stay right when the
    // vector grows and moves its slots, which pointers would not.
    m_slotIndex.insert(folded, int(m_slots.size()));
    m_slots.push_back(std::move(slot));
}

void LanguageManager::translateResourceStrings()
{
    QMutexLocker lock(&m_slotsMutex);
    for (Slot &slot : m_slots)
        slot.text = textFor(slot, false);
}

void LanguageManager::registerRetranslate(QObject *window, std::function<void()> fn)
{
    if (!window || !fn)
        return;
    m_windows.push_back({QPointer<QObject>(window), std::move(fn)});
    // Forget the entry as soon as the window goes, so that the list never
    // grows with windows closed long ago.
    QObject::connect(window, &QObject::destroyed, this, [this, window] { unregisterRetranslate(window); });
}

void LanguageManager::unregisterRetranslate(QObject *window)
{
    // Qt clears the QPointers before it emits destroyed, so at that moment the isNull() test is
    // what finds the entry. The address comparison serves explicit calls on a living window. Every
    // entry of the window goes, if it was registered more than once.
    std::erase_if(m_windows, [window](const Window &w) { return w.object.isNull() || w.object == window; });
}

// A window registered while this runs is not in the copy; its function first runs at the next
// change.
void LanguageManager::retranslateWindows()
{
    // A re-translation may open or close windows: work on a copy, and skip
    // the windows destroyed on the way.
    const std::vector<Window> windows = m_windows;
    for (const Window &w : windows)
        if (!w.object.isNull())
            w.fn();
}

// Collects by side effect: while m_recording points at the local list, each window function's
// reads pass through resourceString(), which appends them. Texts a window reads outside its
// registered function are not listed.
QList<LanguageManager::WindowText> LanguageManager::windowTexts(const QObject *window)
{
    QList<WindowText> texts;
    if (!window)
        return texts;
    // Walks up the parents, starting with the object itself, so the window's own function counts
    // as well as those of its frames.
    const auto inside = [window](const QObject *o) {
        for (; o; o = o->parent())
            if (o == window)
                return true;
        return false;
    };
    const std::vector<Window> windows = m_windows;
    m_recording = &texts;
    for (const Window &w : windows)
        if (!w.object.isNull() && inside(w.object))
            w.fn();
    // Must be cleared before returning, since the list it points at moves out of reach of later
    // reads.
    m_recording = nullptr;
    return texts;
}

bool LanguageManager::setCurrentText(const QString &key, const QString &text, QString &error)
{
    if (!m_source->storeText(m_code, key, text, error))
        return false;
    // Reloading reads the text back the way the next start will.
    return setLanguage(m_code);
}

void LanguageManager::resetForTests()
{
    // Windows may outlive the reset, so their destroyed connections to the manager are cut along
    // with the entries.
    for (const Window &w : m_windows)
        if (w.object)
            QObject::disconnect(w.object, &QObject::destroyed, this, nullptr);
    m_windows.clear();
    QMutexLocker lock(&m_slotsMutex);
    m_slots.clear();
    m_slotIndex.clear();
    m_texts = {};
    m_code = QStringLiteral("fr");
    m_loaded = false;
    m_source = std::make_shared<MemoryTranslationSource>();
}

// ---------------------------------------------------------------- free functions

QString LangText(const QString &key, const QString &compiledText)
{
    return LanguageManager::instance().resourceString(key, compiledText);
}

QString FormText(const QString &form, const QString &component, const QString &property,
                 const QString &compiledText)
{
    // Form texts share the slot table with the other resource strings, so the translation pass and
    // windowTexts() cover them too.
    return LangText(form + u'.' + component + u'.' + property, compiledText);
}

void TranslateResourceStrings()
{
    LanguageManager::instance().translateResourceStrings();
}

void registerRetranslate(QObject *window, std::function<void()> fn)
{
    LanguageManager::instance().registerRetranslate(window, std::move(fn));
}

} // namespace kest::l10n
