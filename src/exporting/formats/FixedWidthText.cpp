/*
 * Replaces characters that would break a fixed-width line with blanks, after a first scan that
 * lets plain texts through without building a new one.
 */
#include "exporting/formats/FixedWidthText.h"

namespace kest::exporting {

namespace {

bool isControlOrSeparator(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

} // namespace

bool NeedsSafeText(const QString &value)
{
    for (QChar ch : value) {
        if (isControlOrSeparator(ch.unicode()) || ch.isSurrogate())
            return true;
    }
    return false;
}

QString SafeText(const QString &value)
{
    if (!NeedsSafeText(value))
        return value;
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar ch = value.at(i);
        // The pair must be tested before single surrogates: otherwise its two halves would give
        // two blanks and move every later column by one. A lone half still gives one blank.
        if (ch.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
            // a character outside the basic plane: two units, one column
            out += QLatin1Char(' ');
            ++i;
        } else if (isControlOrSeparator(ch.unicode()) || ch.isSurrogate()) {
            out += QLatin1Char(' ');
        } else {
            out += ch;
        }
    }
    return out;
}

} // namespace kest::exporting
