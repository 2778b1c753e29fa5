/*
 * Keeps a table of the live resource strings and rewrites their texts when a translation pass
 * runs. Strings add and remove themselves through their constructor and destructor. The look-up
 * and the language code are shared state that the setters merely store: displayed texts change
 * when TranslateResourceStrings is called afterwards.
 */
#include "core/LangConsts.h"

#include <algorithm>
#include <vector>

namespace kest::core {

namespace {

// A function-local static is built on first use, so strings at namespace scope in other source
// files can register whatever the initialization order. It is complete before the first string's
// constructor ends, and so outlives such strings at exit.
std::vector<ResourceString *> &table()
{
    static std::vector<ResourceString *> entries;
    return entries;
}

LanguageTextLookup &lookup()
{
    static LanguageTextLookup fn;
    return fn;
}

QString &languageCode()
{
    static QString code = QStringLiteral("fr");
    return code;
}

} // namespace

ResourceString::ResourceString(const char *key, const char *compiledText)
    : m_key(QString::fromUtf8(key))
    , m_compiled(QString::fromUtf8(compiledText))
    , m_text(m_compiled)
{
    table().push_back(this);
}

ResourceString::~ResourceString()
{
    auto &entries = table();
    entries.erase(std::remove(entries.begin(), entries.end(), this), entries.end());
}

void SetLanguageTextLookup(LanguageTextLookup fn)
{
    lookup() = std::move(fn);
}

// A backslash before any other character, or at the very end, is copied as it is. Expanding an
// already expanded text changes nothing, so repeated passes without a look-up are harmless.
QString ExpandTextEscapes(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\\' && i + 1 < text.size()) {
            const QChar next = text.at(i + 1);
            if (next == u'n') {
                out += QLatin1String("\r\n");
                ++i;
                continue;
            }
            if (next == u't') {
                out += u'\t';
                ++i;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

QString CurrentLanguageCode()
{
    return languageCode();
}

void SetCurrentLanguageCode(const QString &code)
{
    languageCode() = code;
}

void TranslateResourceStrings()
{
    // The current text is the default, so an entry the language lacks keeps
    // whatever text it had, whichever language gave it.
    for (ResourceString *entry : table()) {
        const QString current = entry->m_text;
        entry->m_text = lookup() ? lookup()(entry->m_key, current) : ExpandTextEscapes(current);
    }
}

int ResourceStringCount()
{
    return int(table().size());
}

void ResetResourceStrings()
{
    for (ResourceString *entry : table())
        entry->m_text = entry->m_compiled;
    lookup() = {};
    languageCode() = QStringLiteral("fr");
}

} // namespace kest::core
