#include "platform/script/ScriptValue.h"

#include "platform/script/ScriptFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kest::script {

// ---------------------------------------------------------------- settings

static QStringList splitNames(const char *names)
{
    // The bar separates the names because the French abbreviations contain dots. Decoding as UTF-8
    // keeps their accents, so this source must itself be stored as UTF-8.
    return QString::fromUtf8(names).split(QLatin1Char('|'));
}

// Fills in only the name lists; the separators, patterns and currency fields keep the defaults
// declared with FormatSettings.
FormatSettings FormatSettings::english()
{
    FormatSettings fs;
    fs.shortMonthNames = splitNames("Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec");
    fs.longMonthNames = splitNames("January|February|March|April|May|June|July|August|September|"
                                   "October|November|December");
    // Day lists start with Sunday and month lists with January, and both locales must keep that
    // order.
    fs.shortDayNames = splitNames("Sun|Mon|Tue|Wed|Thu|Fri|Sat");
    fs.longDayNames = splitNames("Sunday|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday");
    return fs;
}

// Overrides the separators as well as the names, so number texts depend on it: with these settings
// tryStrToFloat reads "1,5" and refuses "1.5".
FormatSettings FormatSettings::french()
{
    FormatSettings fs;
    fs.decimalSeparator = QLatin1Char(',');
    // U+00A0 is the no-break space, which keeps a grouped number from being split across lines.
    fs.thousandSeparator = QChar(0x00A0);
    fs.longDateFormat = QStringLiteral("dddd d mmmm yyyy");
    fs.timeAMString = QString();
    fs.timePMString = QString();
    fs.currencyString = QString::fromUtf8("€");
    fs.currencyFormat = 3;
    fs.negCurrFormat = 8;
    fs.shortMonthNames = splitNames("janv.|févr.|mars|avr.|mai|juin|juil.|août|sept.|oct.|nov.|déc.");
    fs.longMonthNames = splitNames("janvier|février|mars|avril|mai|juin|juillet|août|septembre|"
                                   "octobre|novembre|décembre");
    fs.shortDayNames = splitNames("dim.|lun.|mar.|mer.|jeu.|ven.|sam.");
    fs.longDayNames = splitNames("dimanche|lundi|mardi|mercredi|jeudi|vendredi|samedi");
    return fs;
}

// ---------------------------------------------------------------- errors

const char *ScriptError::what() const noexcept
{
    // The UTF-8 form is built on first use and kept in the exception, because the returned pointer
    // must stay valid after this call. It lives as long as the exception object does.
    if (m_utf8.isEmpty())
        m_utf8 = m_message.toUtf8();
    return m_utf8.constData();
}

// Gives the kind names that appear in conversion errors. Strings are reported as UnicodeString,
// the same name toString passes as its target.
QString variantKindName(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Empty: return QStringLiteral("Empty");
    case ValueKind::Null: return QStringLiteral("Null");
    case ValueKind::Boolean: return QStringLiteral("Boolean");
    case ValueKind::Integer: return QStringLiteral("Integer");
    case ValueKind::Int64: return QStringLiteral("Int64");
    case ValueKind::Double: return QStringLiteral("Double");
    case ValueKind::Currency: return QStringLiteral("Currency");
    case ValueKind::Date: return QStringLiteral("Date");
    case ValueKind::String: return QStringLiteral("UnicodeString");
    case ValueKind::Exception: return QStringLiteral("Exception");
    case ValueKind::Ref: return QStringLiteral("Ref");
    }
    return QString();
}

// Being noreturn lets the conversion switches below use it as the last statement of a case without
// a return or break; if it ever returned, those cases would fall through into the next one.
[[noreturn]] static void castError(const Value &v, const char *target)
{
    throw ScriptError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                          .arg(variantKindName(v.kind), QLatin1String(target)),
                      QStringLiteral("EVariantTypeCastError"));
}

// Meant for values of a convertible kind whose magnitude does not fit the target, whereas
// castError is for values that have no reading in the target at all.
[[noreturn]] static void overflowError(const Value &v, const char *target)
{
    throw ScriptError(QStringLiteral("Overflow while converting variant of type (%1) into type (%2)")
                          .arg(variantKindName(v.kind), QLatin1String(target)),
                      QStringLiteral("EVariantOverflowError"));
}

// ---------------------------------------------------------------- numbers and texts

int64_t roundToInt64(double x)
{
    // The bounds are -2^63 and 2^63, both exact as doubles. The upper one is excluded because
    // INT64_MAX itself has no double representation, and casting an out-of-range double to an
    // integer is undefined behaviour.
    if (!std::isfinite(x) || x >= 9223372036854775808.0 || x < -9223372036854775808.0)
        throw ScriptError(QStringLiteral("Invalid floating point operation"), QStringLiteral("EInvalidOp"));
    // nearbyint follows the current rounding mode, which by default sends ties to the even
    // neighbour: 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int64_t>(std::nearbyint(x));
}

// Drops the fraction toward zero, so -2.7 gives -2, under the same range rule as roundToInt64.
int64_t truncToInt64(double x)
{
    if (!std::isfinite(x) || x >= 9223372036854775808.0 || x < -9223372036854775808.0)
        throw ScriptError(QStringLiteral("Invalid floating point operation"), QStringLiteral("EInvalidOp"));
    return static_cast<int64_t>(std::trunc(x));
}

int64_t doubleToCurrency(double x)
{
    // The range check applies to the scaled number, since that is what gets stored. For example
    // 1.23456 scales to 12345.6 and is stored as 12346, that is 1.2346.
    const double scaled = x * 10000.0;
    if (!std::isfinite(scaled) || scaled >= 9223372036854775808.0 || scaled < -9223372036854775808.0)
        throw ScriptError(QStringLiteral("Floating point overflow"), QStringLiteral("EOverflow"));
    return static_cast<int64_t>(std::nearbyint(scaled));
}

// Extracts the significant digits and the decimal exponent from a C scientific rendering, then
// places the separator itself so that fs decides its form. No thousand separators are inserted.
// For 1234.5 the digits are 12345 and the exponent is 3, so four digits go before the separator.
QString floatToStr(double x, const FormatSettings &fs)
{
    if (std::isnan(x))
        return QStringLiteral("NAN");
    if (std::isinf(x))
        return x > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // Also catches negative zero, which would otherwise print with a minus sign.
    if (x == 0)
        return QStringLiteral("0");
    // Fifteen significant digits, as Delphi's general format.
    char buf[64];
    // One digit before the point and fourteen after make the fifteen. Rounding happens here, which
    // is why 0.1 + 0.2 prints as 0.3. The absolute value keeps the sign out of the digit loop.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(x));
    QString digits;
    int i = 0;
    for (; buf[i] && buf[i] != 'e'; ++i) {
        if (buf[i] != '.')
            digits += QLatin1Char(buf[i]);
    }
    const int exponent = std::atoi(buf + i + 1); // value = d.ddd x 10^exponent
    // At least one digit must remain, because the branches below read the first digit
    // unconditionally.
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    const int pointPos = exponent + 1;           // digits before the decimal point
    QString out;
    if (x < 0)
        out += QLatin1Char('-');
    // Scientific form is used outside these limits: 1E14 still prints as 100000000000000 while
    // 1E15 prints as 1E15, and 0.00012 prints in full while 0.000012 becomes 1.2E-5.
    if (pointPos > 15 || pointPos < -3) {
        out += digits.at(0);
        if (digits.size() > 1) {
            out += fs.decimalSeparator;
            out += QStringView(digits).mid(1);
        }
        out += QLatin1Char('E');
        if (exponent < 0)
            out += QLatin1Char('-');
        out += QString::number(std::abs(exponent));
    } else if (pointPos <= 0) {
        out += QLatin1Char('0');
        out += fs.decimalSeparator;
        // Restores the zeros between the separator and the first significant digit: 0.00012 has
        // pointPos -3, so three zeros precede the digits 12.
        out += QString(-pointPos, QLatin1Char('0'));
        out += digits;
    } else if (pointPos >= digits.size()) {
        out += digits;
        // Pads a whole number back to its magnitude: 1200 leaves the digits 12 with pointPos 4, so
        // two zeros are appended.
        out += QString(pointPos - digits.size(), QLatin1Char('0'));
    } else {
        out += QStringView(digits).left(pointPos);
        out += fs.decimalSeparator;
        out += QStringView(digits).mid(pointPos);
    }
    return out;
}

// Works on the scaled integer throughout, so no floating-point rounding enters. For example -15000
// prints as -1.5 and 20000 as 2.
QString currToStr(int64_t scaled, const FormatSettings &fs)
{
    const bool negative = scaled < 0;
    // Negating in unsigned arithmetic gives the right magnitude even for INT64_MIN, whose negation
    // does not fit a signed 64-bit integer.
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
    QString out = QString::number(magnitude / 10000);
    uint64_t fraction = magnitude % 10000;
    if (fraction) {
        // The padding to four digits is essential: a scaled value of 500 has the fraction 0500,
        // which trims to 05 and prints as 0.05 rather than 0.5.
        QString f = QStringLiteral("%1").arg(fraction, 4, 10, QLatin1Char('0'));
        while (f.endsWith(QLatin1Char('0')))
            f.chop(1);
        out += fs.decimalSeparator;
        out += f;
    }
    return negative ? QLatin1Char('-') + out : out;
}

// Accepts leading blanks, a sign, an optional hexadecimal prefix ($, 0x or x) and digits up to the
// end of the text. Trailing blanks make it fail. On failure out is left untouched.
bool tryStrToInt64(const QString &text, int64_t &out)
{
    const int n = text.size();
    int p = 0;
    while (p < n && (text[p] == QLatin1Char(' ') || text[p] == QLatin1Char('\t')))
        ++p;
    bool negative = false;
    if (p < n && (text[p] == QLatin1Char('+') || text[p] == QLatin1Char('-'))) {
        negative = text[p] == QLatin1Char('-');
        ++p;
    }
    int base = 10;
    if (p < n && text[p] == QLatin1Char('$')) {
        base = 16;
        ++p;
    } else if (p + 1 < n && text[p] == QLatin1Char('0')
               && (text[p + 1] == QLatin1Char('x') || text[p + 1] == QLatin1Char('X'))) {
        base = 16;
        p += 2;
    } else if (p < n && (text[p] == QLatin1Char('x') || text[p] == QLatin1Char('X'))) {
        base = 16;
        ++p;
    }
    // Rejects an empty text as well as a sign or prefix with no digits after it.
    if (p >= n)
        return false;
    uint64_t acc = 0;
    // The negative side reaches one further than the positive side, so 9223372036854775808 is
    // accepted only with a minus sign. This limit governs decimal input only.
    const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    for (; p < n; ++p) {
        const char16_t c = text[p].unicode();
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        if (base == 16) {
            // Hexadecimal may use all 64 bits, as Delphi reads $FFFFFFFFFFFFFFFF as -1.
            if (acc > (std::numeric_limits<uint64_t>::max() >> 4))
                return false;
            acc = acc * 16 + uint64_t(digit);
        } else {
            // Tests before multiplying, so acc never wraps. With the positive limit, acc
            // 922337203685477580 and digit 8, the right side is 922337203685477579 and the text is
            // refused.
            if (acc > (limit - uint64_t(digit)) / 10)
                return false;
            acc = acc * 10 + uint64_t(digit);
        }
    }
    // The unsigned negation lets a magnitude of 2^63 become INT64_MIN without signed overflow.
    out = negative ? int64_t(uint64_t(0) - acc) : int64_t(acc);
    return true;
}

// Checks the syntax by hand and copies it into an ASCII buffer with a plain point, so that strtod
// sees one fixed notation whatever separator fs uses. Blanks around the number are ignored, but
// thousand separators are not accepted. On failure out is left untouched.
bool tryStrToFloat(const QString &text, double &out, const FormatSettings &fs)
{
    QByteArray ascii;
    ascii.reserve(text.size());
    const QString t = text.trimmed();
    int p = 0;
    const int n = t.size();
    if (p < n && (t[p] == QLatin1Char('+') || t[p] == QLatin1Char('-')))
        ascii += char(t[p++].unicode());
    int digits = 0;
    while (p < n && t[p].unicode() >= '0' && t[p].unicode() <= '9') {
        ascii += char(t[p++].unicode());
        ++digits;
    }
    if (p < n && t[p] == fs.decimalSeparator) {
        ascii += '.';
        ++p;
        while (p < n && t[p].unicode() >= '0' && t[p].unicode() <= '9') {
            ascii += char(t[p++].unicode());
            ++digits;
        }
    }
    // Digits on either side of the separator count together, so "5." and ".5" are numbers while a
    // lone separator or sign is not.
    if (digits == 0)
        return false;
    if (p < n && (t[p] == QLatin1Char('e') || t[p] == QLatin1Char('E'))) {
        ascii += 'e';
        ++p;
        if (p < n && (t[p] == QLatin1Char('+') || t[p] == QLatin1Char('-')))
            ascii += char(t[p++].unicode());
        int expDigits = 0;
        while (p < n && t[p].unicode() >= '0' && t[p].unicode() <= '9') {
            ascii += char(t[p++].unicode());
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    if (p != n)
        return false;
    char *end = nullptr;
    const double x = std::strtod(ascii.constData(), &end);
    // An exponent that is too large makes strtod return infinity, so a text such as 1E400 counts
    // as not a number.
    if (!std::isfinite(x))
        return false;
    out = x;
    return true;
}

// Raises where tryStrToInt64 returns false. It does not fall back to a fractional reading, so
// "2.5" is an error here although toInt64 accepts a string value with that text.
int64_t strToInt64(const QString &text)
{
    int64_t v;
    if (!tryStrToInt64(text, v))
        throw ScriptError(QStringLiteral("'%1' is not a valid integer value").arg(text),
                          QStringLiteral("EConvertError"));
    return v;
}

double strToFloat(const QString &text, const FormatSettings &fs)
{
    double v;
    if (!tryStrToFloat(text, v, fs))
        throw ScriptError(QStringLiteral("'%1' is not a valid floating point value").arg(text),
                          QStringLiteral("EConvertError"));
    return v;
}

// ---------------------------------------------------------------- variant conversions

QString toString(const Value &v, const FormatSettings &fs)
{
    switch (v.kind) {
    case ValueKind::Empty: return QString();
    // Null has no text of its own and raises, unlike Empty, which reads as an empty string.
    // varToStr is the variant that tolerates Null.
    case ValueKind::Null: castError(v, "UnicodeString");
    case ValueKind::Boolean: return v.b ? QStringLiteral("True") : QStringLiteral("False");
    case ValueKind::Integer:
    case ValueKind::Int64: return QString::number(v.i);
    case ValueKind::Double: return floatToStr(v.d, fs);
    case ValueKind::Currency: return currToStr(v.i, fs);
    case ValueKind::Date: return dateTimeToStr(v.d, fs);
    case ValueKind::String:
    case ValueKind::Exception: return v.s;
    case ValueKind::Ref: return toString(*v.ref, fs);
    }
    return QString();
}

QString varToStr(const Value &v, const FormatSettings &fs)
{
    if (v.kind == ValueKind::Null)
        return QString();
    return toString(v, fs);
}

// Tries the exact integer reading first, because going through a double would lose digits beyond
// 2^53. Otherwise "2.5" is read as a number and rounded to 2. The target only names the wanted
// type in the error.
static int64_t stringToInt64(const Value &v, const FormatSettings &fs, const char *target)
{
    int64_t i;
    if (tryStrToInt64(v.s, i))
        return i;
    double d;
    // The limit of 9.2e18 lies slightly below 2^63, which keeps the cast in range.
    if (tryStrToFloat(v.s, d, fs) && std::fabs(d) < 9.2e18)
        return static_cast<int64_t>(std::nearbyint(d));
    castError(v, target);
}

// Rounds fractional kinds to the nearest integer instead of truncating: a Currency stored as 25000
// is 2.5 and gives 2. Null and Exception end in the default case and raise.
int64_t toInt64(const Value &v, const FormatSettings &fs)
{
    switch (v.kind) {
    case ValueKind::Empty: return 0;
    // True is -1, all bits set, so a bitwise complement turns it into 0 and back.
    case ValueKind::Boolean: return v.b ? -1 : 0;
    case ValueKind::Integer:
    case ValueKind::Int64: return v.i;
    case ValueKind::Double:
    case ValueKind::Date:
        if (!std::isfinite(v.d) || std::fabs(v.d) >= 9.2e18)
            overflowError(v, "Int64");
        return static_cast<int64_t>(std::nearbyint(v.d));
    case ValueKind::Currency: return static_cast<int64_t>(std::nearbyint(double(v.i) / 10000.0));
    case ValueKind::String: return stringToInt64(v, fs, "Int64");
    case ValueKind::Ref: return toInt64(*v.ref, fs);
    default: castError(v, "Int64");
    }
}

int32_t toInt32(const Value &v, const FormatSettings &fs)
{
    int64_t x;
    switch (v.kind) {
    case ValueKind::Integer: return int32_t(v.i);
    case ValueKind::Null:
    case ValueKind::Exception: castError(v, "Integer");
    case ValueKind::String: x = stringToInt64(v, fs, "Integer"); break;
    case ValueKind::Double:
    case ValueKind::Date:
        // Checked before calling toInt64 so that a huge number is reported against Integer and not
        // Int64. The extra half admits values such as -2147483648.4, which round into range; those
        // that round out of it are caught by the final check.
        if (!std::isfinite(v.d) || std::fabs(v.d) >= 2147483648.5)
            overflowError(v, "Integer");
        x = toInt64(v, fs);
        break;
    default: x = toInt64(v, fs); break;
    }
    if (x < INT32_MIN || x > INT32_MAX)
        overflowError(v, "Integer");
    return int32_t(x);
}

double toDouble(const Value &v, const FormatSettings &fs)
{
    switch (v.kind) {
    case ValueKind::Empty: return 0;
    case ValueKind::Boolean: return v.b ? -1 : 0;
    case ValueKind::Integer:
    case ValueKind::Int64: return double(v.i);
    case ValueKind::Double:
    case ValueKind::Date: return v.d;
    case ValueKind::Currency: return double(v.i) / 10000.0;
    case ValueKind::String: {
        double d;
        if (tryStrToFloat(v.s, d, fs))
            return d;
        castError(v, "Double");
    }
    case ValueKind::Ref: return toDouble(*v.ref, fs);
    default: castError(v, "Double");
    }
}

int64_t toCurrency(const Value &v, const FormatSettings &fs)
{
    switch (v.kind) {
    case ValueKind::Currency: return v.i;
    case ValueKind::Integer:
    case ValueKind::Int64:
        // The division truncates toward zero, so the accepted range is plus or minus
        // 922337203685477 and the multiplication below cannot overflow.
        if (v.i > INT64_MAX / 10000 || v.i < INT64_MIN / 10000)
            overflowError(v, "Currency");
        return v.i * 10000;
    case ValueKind::Null:
    case ValueKind::Exception: castError(v, "Currency");
    case ValueKind::String: {
        double d;
        if (tryStrToFloat(v.s, d, fs))
            return doubleToCurrency(d);
        castError(v, "Currency");
    }
    default: return doubleToCurrency(toDouble(v, fs));
    }
}

double toDate(const Value &v, const FormatSettings &fs)
{
    switch (v.kind) {
    case ValueKind::Null:
    case ValueKind::Exception: castError(v, "Date");
    case ValueKind::String: {
        double d;
        if (tryStrToDateTime(v.s, d, fs))
            return d;
        castError(v, "Date");
    }
    default: return toDouble(v, fs);
    }
}

// The words true and false are recognised in any letter case before the numeric reading, in which
// zero is false and anything else is true. A text that is neither, such as "yes", raises.
bool toBool(const Value &v, const FormatSettings &fs)
{
    switch (v.kind) {
    case ValueKind::Empty: return false;
    case ValueKind::Boolean: return v.b;
    case ValueKind::Integer:
    case ValueKind::Int64:
    case ValueKind::Currency: return v.i != 0;
    case ValueKind::Double:
    case ValueKind::Date: return v.d != 0;
    case ValueKind::String: {
        if (v.s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (v.s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        double d;
        if (tryStrToFloat(v.s, d, fs))
            return d != 0;
        castError(v, "Boolean");
    }
    case ValueKind::Ref: return toBool(*v.ref, fs);
    default: castError(v, "Boolean");
    }
}

// ---------------------------------------------------------------- variant operators

namespace {

// The arithmetic family of an operand. The result kind is chosen from the pair of families, not
// from the raw kinds, so a numeric text behaves like the number it spells.
enum class NumClass { Integer, Int64, Currency, Double, Date };

// Boolean and Empty count as integral because toInt64 maps them exactly, to -1 or 0 and to 0.
bool isIntegral(ValueKind k)
{
    return k == ValueKind::Integer || k == ValueKind::Int64 || k == ValueKind::Boolean
           || k == ValueKind::Empty;
}

// Callers must already have dealt with Null and Ref, since the default case would class them as
// Integer along with Empty and Boolean.
NumClass classOf(const Value &v, const FormatSettings &fs)
{
    switch (v.kind) {
    case ValueKind::Int64: return NumClass::Int64;
    case ValueKind::Currency: return NumClass::Currency;
    case ValueKind::Double: return NumClass::Double;
    case ValueKind::Date: return NumClass::Date;
    case ValueKind::String: {
        // A text in arithmetic is read as a number, integer when it is one.
        int64_t i;
        if (tryStrToInt64(v.s, i))
            return (i >= INT32_MIN && i <= INT32_MAX) ? NumClass::Integer : NumClass::Int64;
        double d;
        if (tryStrToFloat(v.s, d, fs))
            return NumClass::Double;
        castError(v, "Double");
    }
    case ValueKind::Exception: castError(v, "Double");
    default: return NumClass::Integer;
    }
}

// Keeps a result in 32 bits when it fits, unless an operand was already Int64. So 2147483647 + 1
// widens to Int64, and an Int64 1 plus 1 stays Int64.
Value integerResult(int64_t x, bool wide)
{
    if (!wide && x >= INT32_MIN && x <= INT32_MAX)
        return Value::fromInt(int32_t(x));
    return Value::fromInt64(x);
}

// Handles only Add, Sub and Mul, which is why the default cases below stand for multiplication.
// Double or Date operands are computed in floating point, then Currency in scaled integers, then
// plain integers.
Value arithmetic(BinaryOp op, const Value &a, const Value &b, const FormatSettings &fs)
{
    const NumClass ca = classOf(a, fs);
    const NumClass cb = classOf(b, fs);
    const bool anyDouble = ca == NumClass::Double || cb == NumClass::Double;
    const bool anyDate = ca == NumClass::Date || cb == NumClass::Date;
    const bool anyCurrency = ca == NumClass::Currency || cb == NumClass::Currency;
    // Two Currency factors also take this path, because multiplying the stored integers would
    // apply the scale of 10000 twice. 1.5 times 2 is computed as 3.0 and stored as 30000.
    if (anyDouble || anyDate || (anyCurrency && op == BinaryOp::Mul && ca == cb)) {
        const double x = toDouble(a, fs);
        const double y = toDouble(b, fs);
        double r = 0;
        switch (op) {
        case BinaryOp::Add: r = x + y; break;
        case BinaryOp::Sub: r = x - y; break;
        default: r = x * y; break;
        }
        if (anyCurrency && !anyDouble && !anyDate)
            return Value::fromCurrency(doubleToCurrency(r));
        // A date moved by a number stays a date; the difference of two dates is a number.
        if (anyDate && !anyDouble && op != BinaryOp::Mul && !(ca == NumClass::Date && cb == NumClass::Date))
            return Value::fromDate(r);
        return Value::fromDouble(r);
    }
    // For sums the integer side is scaled too: 1.5 + 2 becomes 15000 + 20000, that is 3.5. For
    // products it stays unscaled: 15000 * 2 is 30000, that is 3.
    if (anyCurrency) {
        const int64_t x = toCurrency(a, fs);
        const int64_t y = toCurrency(b, fs);
        switch (op) {
        case BinaryOp::Add: return Value::fromCurrency(x + y);
        case BinaryOp::Sub: return Value::fromCurrency(x - y);
        default:
            // Currency times integer: only one side carries the scale.
            return Value::fromCurrency(ca == NumClass::Currency ? x * toInt64(b, fs)
                                                                : toInt64(a, fs) * y);
        }
    }
    const int64_t x = toInt64(a, fs);
    const int64_t y = toInt64(b, fs);
    const bool wide = ca == NumClass::Int64 || cb == NumClass::Int64;
    int64_t r;
    bool overflow = false;
    switch (op) {
    case BinaryOp::Add: overflow = __builtin_add_overflow(x, y, &r); break;
    case BinaryOp::Sub: overflow = __builtin_sub_overflow(x, y, &r); break;
    default: overflow = __builtin_mul_overflow(x, y, &r); break;
    }
    // A result beyond 64 bits is recomputed as a Double and loses exactness instead of wrapping.
    // Two 32-bit operands can never get here.
    if (overflow) {
        const double dx = double(x), dy = double(y);
        return Value::fromDouble(op == BinaryOp::Add ? dx + dy : op == BinaryOp::Sub ? dx - dy : dx * dy);
    }
    return integerResult(r, wide);
}

bool isTextual(const Value &v)
{
    return v.kind == ValueKind::String;
}

} // namespace

Value variantBinary(BinaryOp op, const Value &a0, const Value &b0, const FormatSettings &fs)
{
    const Value &a = a0.kind == ValueKind::Ref ? *a0.ref : a0;
    const Value &b = b0.kind == ValueKind::Ref ? *b0.ref : b0;
    // Comparisons go first because they give a Boolean even when an operand is Null, whereas the
    // other operators return Null in that case, including a division of Null by zero.
    switch (op) {
    case BinaryOp::Eq: case BinaryOp::Ne: case BinaryOp::Lt:
    case BinaryOp::Gt: case BinaryOp::Le: case BinaryOp::Ge:
        return Value::fromBool(variantCompare(op, a, b, fs));
    default: break;
    }
    if (a.kind == ValueKind::Null || b.kind == ValueKind::Null)
        return Value::null();
    switch (op) {
    case BinaryOp::Add:
        // Joins only when neither side is a number: "3" + "4" is "34", but "3" + 4 goes to
        // arithmetic and gives 7. Empty beside a string acts as an empty text, and beside a number
        // as 0.
        if ((isTextual(a) || a.isEmpty()) && (isTextual(b) || b.isEmpty())) {
            if (a.isEmpty() && b.isEmpty())
                return Value();
            return Value::fromString(a.s + b.s);
        }
        return arithmetic(op, a, b, fs);
    case BinaryOp::Sub:
    case BinaryOp::Mul:
        return arithmetic(op, a, b, fs);
    // The quotient is a Double even for two integers or two Currency values. A zero divisor raises
    // EInvalidOp for 0 / 0 and EZeroDivide otherwise.
    case BinaryOp::Divide: {
        const double y = toDouble(b, fs);
        const double x = toDouble(a, fs);
        if (y == 0) {
            if (x == 0 || std::isnan(x))
                throw ScriptError(QStringLiteral("Invalid floating point operation"), QStringLiteral("EInvalidOp"));
            throw ScriptError(QStringLiteral("Floating point division by zero"), QStringLiteral("EZeroDivide"));
        }
        return Value::fromDouble(x / y);
    }
    // Fractional operands are rounded before dividing, so 7.5 div 2 is 8 div 2, which is 4. The
    // quotient truncates toward zero and the remainder takes the sign of the dividend: -7 div 2 is
    // -3 and -7 mod 2 is -1.
    case BinaryOp::IntDiv:
    case BinaryOp::Mod: {
        const int64_t x = toInt64(a, fs);
        const int64_t y = toInt64(b, fs);
        if (y == 0)
            throw ScriptError(QStringLiteral("Division by zero"), QStringLiteral("EDivByZero"));
        const bool wide = a.kind == ValueKind::Int64 || b.kind == ValueKind::Int64;
        // INT64_MIN / -1 overflows and can trap the processor, for the remainder as well. The
        // unsigned negation wraps instead, and the remainder by -1 is 0 for every dividend.
        if (y == -1)
            return integerResult(op == BinaryOp::Mod ? 0 : int64_t(uint64_t(0) - uint64_t(x)), wide);
        return integerResult(op == BinaryOp::IntDiv ? x / y : x % y, wide);
    }
    case BinaryOp::And:
    case BinaryOp::Or:
    case BinaryOp::Xor: {
        // One Boolean operand is enough to make the operation logical, so True and 2 gives True.
        // Without one it works on bits: 6 and 3 gives 2.
        if (a.kind == ValueKind::Boolean || b.kind == ValueKind::Boolean) {
            const bool x = toBool(a, fs), y = toBool(b, fs);
            return Value::fromBool(op == BinaryOp::And ? (x && y) : op == BinaryOp::Or ? (x || y) : (x != y));
        }
        const int64_t x = toInt64(a, fs), y = toInt64(b, fs);
        const bool wide = a.kind == ValueKind::Int64 || b.kind == ValueKind::Int64;
        return integerResult(op == BinaryOp::And ? (x & y) : op == BinaryOp::Or ? (x | y) : (x ^ y), wide);
    }
    case BinaryOp::Shl:
    case BinaryOp::Shr: {
        const int64_t x = toInt64(a, fs);
        const int64_t y = toInt64(b, fs);
        // Only the left operand sets the width; an Int64 shift count does not widen the result.
        const bool wide = a.kind == ValueKind::Int64;
        const int bits = wide ? 64 : 32;
        // Masking keeps the count below the width, since C++ leaves larger shifts undefined. A
        // 32-bit value shifted by 33 is shifted by 1.
        const int count = int(y & (bits - 1));
        if (wide)
            return Value::fromInt64(op == BinaryOp::Shl ? int64_t(uint64_t(x) << count)
                                                        : int64_t(uint64_t(x) >> count));
        // Shifting unsigned makes Shr fill with zeros: -1 shr 1 gives 2147483647. Converting back
        // to signed makes 1 shl 31 equal -2147483648.
        const uint32_t ux = uint32_t(x);
        return integerResult(int32_t(op == BinaryOp::Shl ? ux << count : ux >> count), false);
    }
    default: break;
    }
    throw ScriptError(QStringLiteral("Invalid variant operation"));
}

Value variantNegate(const Value &a0, const FormatSettings &fs)
{
    const Value &a = a0.kind == ValueKind::Ref ? *a0.ref : a0;
    switch (a.kind) {
    case ValueKind::Null: return Value::null();
    case ValueKind::Empty: return Value::fromInt(0);
    // The stored field is 64 bits wide, so negating -2147483648 gives 2147483648, which
    // integerResult returns as Int64.
    case ValueKind::Integer: return integerResult(-a.i, false);
    case ValueKind::Int64: return Value::fromInt64(int64_t(uint64_t(0) - uint64_t(a.i)));
    case ValueKind::Double: return Value::fromDouble(-a.d);
    case ValueKind::Date: return Value::fromDate(-a.d);
    case ValueKind::Currency: return Value::fromCurrency(-a.i);
    // True counts as -1, so its negation is 1.
    case ValueKind::Boolean: return Value::fromInt(a.b ? 1 : 0);
    case ValueKind::String: {
        int64_t i;
        if (tryStrToInt64(a.s, i))
            return integerResult(-i, false);
        return Value::fromDouble(-toDouble(a, fs));
    }
    default: throw ScriptError(QStringLiteral("Invalid variant operation"));
    }
}

// Logical for Booleans and for the words true and false, bitwise for everything else: not 5 is -6.
// A Double is rounded first, so not 2.5 is the complement of 2, which is -3.
Value variantNot(const Value &a0, const FormatSettings &fs)
{
    const Value &a = a0.kind == ValueKind::Ref ? *a0.ref : a0;
    switch (a.kind) {
    case ValueKind::Null: return Value::null();
    case ValueKind::Boolean: return Value::fromBool(!a.b);
    case ValueKind::Int64: return Value::fromInt64(~a.i);
    case ValueKind::String:
        if (a.s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
            || a.s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return Value::fromBool(!toBool(a, fs));
        return integerResult(~toInt64(a, fs), false);
    case ValueKind::Exception: throw ScriptError(QStringLiteral("Invalid variant operation"));
    default: return integerResult(~toInt64(a, fs), false);
    }
}

// Turns a three-way order, of which only the sign matters, into the answer of one comparison
// operator.
static bool fromOrder(BinaryOp op, int c)
{
    switch (op) {
    case BinaryOp::Eq: return c == 0;
    case BinaryOp::Ne: return c != 0;
    case BinaryOp::Lt: return c < 0;
    case BinaryOp::Gt: return c > 0;
    case BinaryOp::Le: return c <= 0;
    case BinaryOp::Ge: return c >= 0;
    default: return false;
    }
}

bool variantCompare(BinaryOp op, const Value &a0, const Value &b0, const FormatSettings &fs)
{
    const Value &a = a0.kind == ValueKind::Ref ? *a0.ref : a0;
    const Value &b = b0.kind == ValueKind::Ref ? *b0.ref : b0;
    const bool na = a.kind == ValueKind::Null, nb = b.kind == ValueKind::Null;
    // Null equals Null and sorts before everything else. Because this comes before the Exception
    // check, comparing Null with an Exception gives an answer instead of raising.
    if (na || nb)
        return fromOrder(op, na && nb ? 0 : na ? -1 : 1);
    if (a.kind == ValueKind::Exception || b.kind == ValueKind::Exception)
        throw ScriptError(QStringLiteral("Invalid variant operation"));
    // Empty joins a text comparison only when the other side is a string. Two Empty values fall
    // through to the integral branch and compare equal as 0 and 0.
    const bool ta = a.kind == ValueKind::String || (a.isEmpty() && b.kind == ValueKind::String);
    const bool tb = b.kind == ValueKind::String || (b.isEmpty() && a.kind == ValueKind::String);
    if (ta && tb) {
        // Two strings compare as text with case significant, so "10" sorts before "9". A string
        // against a number is compared numerically further down and raises if it does not read as
        // one.
        const int c = QStringView(a.s).compare(QStringView(b.s), Qt::CaseSensitive);
        return fromOrder(op, c);
    }
    // Gives False < True. The integral branch would reverse that, since True converts to -1 there.
    if (a.kind == ValueKind::Boolean && b.kind == ValueKind::Boolean)
        return fromOrder(op, int(a.b) - int(b.b));
    // Compared as integers because large Int64 values that differ by one can become the same
    // double. Currency pairs are compared in their scaled form for the same reason.
    if (isIntegral(a.kind) && isIntegral(b.kind)) {
        const int64_t x = toInt64(a, fs), y = toInt64(b, fs);
        return fromOrder(op, x < y ? -1 : x > y ? 1 : 0);
    }
    if (a.kind == ValueKind::Currency && b.kind == ValueKind::Currency)
        return fromOrder(op, a.i < b.i ? -1 : a.i > b.i ? 1 : 0);
    const double x = toDouble(a, fs), y = toDouble(b, fs);
    return fromOrder(op, x < y ? -1 : x > y ? 1 : 0);
}

} // namespace kest::script
