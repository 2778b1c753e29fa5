/*
 * Splits a field's text into an upper-cased keyword, items and switches in one left-to-right pass
 * over a shared index. The helpers move that index past what they consume, and parseFieldCode
 * sorts the results. parseDocVariable runs the same pass and takes the name and arguments from the
 * items.
 */
#include "platform/docx/FieldCode.h"

namespace kest::docx {

namespace {

bool isBlank(QChar c)
{
    return c.isSpace();
}

// Reads one item at i (after blanks): a quoted text or a word.
QString readItem(const QString &code, qsizetype &i)
{
    const qsizetype n = code.size();
    QString out;
    if (i < n && code.at(i) == u'"') {
        ++i;
        while (i < n) {
            const QChar c = code.at(i);
            // A backslash escapes just a quote or another backslash; before anything else it stays
            // in the text, so "a\b" gives a\b.
            if (c == u'\\' && i + 1 < n && (code.at(i + 1) == u'"' || code.at(i + 1) == u'\\')) {
                out += code.at(i + 1);
                i += 2;
                continue;
            }
            ++i;
            if (c == u'"')
                break;
            out += c;
        }
        return out;
    }
    while (i < n && !isBlank(code.at(i)) && code.at(i) != u'"')
        out += code.at(i++);
    return out;
}

void skipBlanks(const QString &code, qsizetype &i)
{
    while (i < code.size() && isBlank(code.at(i)))
        ++i;
}

} // namespace

FieldCode parseFieldCode(const QString &code)
{
    FieldCode out;
    qsizetype i = 0;
    skipBlanks(code, i);
    out.keyword = readItem(code, i).toUpper();
    for (;;) {
        skipBlanks(code, i);
        if (i >= code.size())
            break;
        if (code.at(i) == u'\\' && i + 1 < code.size()) {
            QString sw = code.mid(i, 2);
            i += 2;
            if (sw == QStringLiteral("\\*") || sw == QStringLiteral("\\#") || sw == QStringLiteral("\\@")) {
                // Blanks here are optional, so \*MERGEFORMAT and \* MERGEFORMAT both give "\*
                // MERGEFORMAT".
                skipBlanks(code, i);
                if (i < code.size())
                    sw += u' ' + readItem(code, i);
            }
            out.switches << sw;
            continue;
        }
        // At least one character is taken, even for a lone final backslash, so the loop ends.
        out.items << readItem(code, i);
    }
    return out;
}

// Either pointer may be null. A code without a name returns true with an empty name; on false
// neither target is touched.
bool parseDocVariable(const QString &code, QString *name, QStringList *arguments)
{
    const FieldCode f = parseFieldCode(code);
    if (f.keyword != QStringLiteral("DOCVARIABLE"))
        return false;
    if (name)
        *name = f.items.value(0);
    if (arguments)
        *arguments = f.items.mid(1);
    return true;
}

} // namespace kest::docx
