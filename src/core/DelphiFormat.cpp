/*
 * Turns numbers, dates and argument lists into text by Delphi-style patterns, and parses such text
 * back. Numbers become a Decimal first, are rounded on their decimal digits and then laid out,
 * either by a Format specifier or by a FormatFloat pattern that is split, scanned and applied.
 * Dates are split into day and milliseconds, and formatDateParts walks the pattern, calling itself
 * for the formats held in the settings. On the parsing side the Try functions return false and
 * leave their output alone, the plain ones throw EConvertError, and the Def ones return the
 * fallback. Separators, names and currency layout come from the FormatSettings passed down through
 * the calls.
 */
#include "core/DelphiFormat.h"

#include <algorithm>
#include <charconv>
#include <cfenv>
#include <cmath>
#include <limits>
#include <string>

namespace kest {

// The base class keeps the message as UTF-8 bytes for what(), while m_message keeps the QString
// itself, so no conversion back is needed for display.
UtilityError::UtilityError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

namespace {

// ------------------------------------------------------------------ decimal digits

constexpr qint64 MSecsPerDay = 86400000;

/// A number as decimal digits: value = 0.d1d2d3... × 10^exponent.
/// Digits carry no leading or trailing zeros; no digits means zero.
struct Decimal
{
    // Can be set on a zero, for example after -0.0 or after -0.004 was rounded to two decimals.
    // Code that writes a sign therefore checks isZero() as well.
    bool negative = false;
    std::string digits;
    // Counts the integer digits when positive: 1234.5 is "12345" with exponent 4, and 0.05 is "5"
    // with exponent -1.
    int exponent = 0;

    bool isZero() const { return digits.empty(); }
    /// Number of decimals needed to show every digit.
    int decimalsUsed() const { return std::max(0, int(digits.size()) - exponent); }
};

// Dropping zeros at the end does not move the decimal point, because the exponent counts from the
// front: "100" with exponent 3 becomes "1" with exponent 3. A zero gets exponent 0, so that layout
// code sees one form of it.
void stripTrailingZeros(Decimal &d)
{
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    if (d.digits.empty())
        d.exponent = 0;
}

/// Doubles are taken at 15 significant digits, the precision their decimal text
/// is trusted to, so that 1.005 reads as 1.005 and not as 1.00499999999999989.
Decimal decimalFromDouble(double value)
{
    Decimal d;
    d.negative = std::signbit(value);
    if (value == 0)
        return d;
    char buffer[64];
    // Precision 14 in scientific form means one digit before the point and 14 after it, which
    // makes the 15 significant digits. std::to_chars writes a point whatever the locale is.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                      std::chars_format::scientific, 14);
    const std::string text(buffer, result.ptr);
    const auto e = text.find('e');
    // The text has the shape d.ddde+xx, so the decimals start at index 2 and run up to the e.
    // Adding 1 to the exponent moves the point in front of the first digit: 1234.5 prints as
    // 1.23450000000000e+03 and gets exponent 4.
    d.digits.push_back(text[0]);
    d.digits.append(text.substr(2, e - 2));
    d.exponent = std::stoi(text.substr(e + 1)) + 1;
    stripTrailingZeros(d);
    return d;
}

// Reads an integer whose last `decimals` digits stand behind the point. 12500 with 4 decimals has
// five digits, so the exponent is 1 and the stripped digits "125" mean 1.25; 5 with 4 decimals
// gets exponent -3, which is 0.0005.
Decimal decimalFromUnsigned(quint64 magnitude, bool negative, int decimals)
{
    Decimal d;
    d.negative = negative;
    if (magnitude == 0)
        return d;
    d.digits = std::to_string(magnitude);
    d.exponent = int(d.digits.size()) - decimals;
    stripTrailingZeros(d);
    return d;
}

quint64 magnitudeOf(qint64 value)
{
    // The negation is done unsigned, because the lowest qint64 has no positive counterpart in its
    // own type; here it gives 9223372036854775808.
    return value < 0 ? quint64(0) - quint64(value) : quint64(value);
}

// The raw value of a Currency counts ten-thousandths, hence the 4 decimals. No double is involved,
// so the digits are exact.
Decimal decimalFromCurrency(Currency value)
{
    return decimalFromUnsigned(magnitudeOf(value.raw()), value.raw() < 0, 4);
}

/// Keeps the first `keep` digits, rounding half away from zero.
void roundToDigits(Decimal &d, int keep)
{
    if (d.isZero() || keep >= int(d.digits.size()))
        return;
    // A negative count means that the first digit stands at least one place behind the rounding
    // position, so the value is below a tenth of the last unit and becomes zero: 0.04 at 0
    // decimals gives keep -1. A count of 0 goes on, since 0.6 must still round up to 1.
    if (keep < 0) {
        d.digits.clear();
        d.exponent = 0;
        return;
    }
    const bool up = d.digits[keep] >= '5';
    d.digits.resize(keep);
    if (up) {
        // Carries through a run of nines. 9.996 at two decimals keeps "999", which turns into
        // "000"; the index falls below 0, a 1 is put in front and the exponent grows from 1 to 2,
        // which is 10. With keep 0 the loop does not run and the same branch creates the leading
        // 1.
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9') {
            d.digits[i] = '0';
            --i;
        }
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exponent;
        } else {
            ++d.digits[i];
        }
    }
    stripTrailingZeros(d);
}

// The digits to keep are the integer digits plus the decimals: 1234.567 at 2 decimals keeps 4 + 2
// = 6 digits. For 0.0456 the exponent is -1, so one digit is kept and the result is 0.05.
void roundAtDecimals(Decimal &d, int decimals) { roundToDigits(d, d.exponent + decimals); }

/// The digit at an index of the digit string, '0' outside it.
QChar digitAt(const Decimal &d, int index)
{
    // Both sides are in use: 100 is stored as "1", so indexes 1 and 2 supply its zeros, and the
    // first decimal of 0.05 is asked for at index -1.
    if (index < 0 || index >= int(d.digits.size()))
        return QLatin1Char('0');
    return QLatin1Char(d.digits[index]);
}

// The width is a minimum. Longer numbers stay whole, and a negative width, which Format uses for
// "no precision given", adds nothing.
QString zeroPadded(quint64 value, int width)
{
    QString s = QString::number(value);
    if (s.size() < width)
        s.prepend(QString(width - s.size(), QLatin1Char('0')));
    return s;
}

// ------------------------------------------------------------------ float texts

/// Integer part and decimals of a rounded value, no sign.
QString fixedDigits(const Decimal &d, int decimals, QChar decimalSeparator, QChar thousandSeparator)
{
    QString s;
    // Expects a value already rounded to `decimals`, since further digits would be cut without
    // rounding. An exponent of 0 or less leaves no integer digits, and a single 0 is written in
    // their place.
    const int intDigits = std::max(d.exponent, 0);
    if (intDigits == 0) {
        s += QLatin1Char('0');
    } else {
        for (int i = 0; i < intDigits; ++i) {
            s += digitAt(d, i);
            // Groups are counted from the right: in 1234567 a separator follows the digits with 6
            // and 3 digits still to come, giving 1 234 567. A null separator switches grouping
            // off.
            const int remaining = intDigits - 1 - i;
            if (!thousandSeparator.isNull() && remaining > 0 && remaining % 3 == 0)
                s += thousandSeparator;
        }
    }
    if (decimals > 0) {
        s += decimalSeparator;
        for (int j = 0; j < decimals; ++j)
            s += digitAt(d, d.exponent + j);
    }
    return s;
}

// The zero check looks at the rounded value, so -0.004 at two decimals reads 0,00 and not -0,00.
QString withSign(const Decimal &d, const QString &text)
{
    return d.negative && !d.isZero() ? QLatin1Char('-') + text : text;
}

QString specialValue(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

/// The shortest text at a number of significant digits.
QString generalText(Decimal d, int precision, const FormatSettings &fs)
{
    // The Decimal was passed by value, so this rounding does not reach the caller's copy.
    roundToDigits(d, precision);
    if (d.isZero())
        return QStringLiteral("0");
    QString s;
    const int size = int(d.digits.size());
    // Chooses between scientific and plain notation. At precision 15, 1E14 has exponent 15 and is
    // written out, while 1E15 has exponent 16 and stays scientific. At the small end 0.0001 has
    // exponent -3 and is written out, while 0.00001 becomes 1E-5.
    if (d.exponent > precision || d.exponent < -3) {
        s += QLatin1Char(d.digits[0]);
        if (size > 1) {
            s += fs.decimalSeparator;
            s += QString::fromLatin1(d.digits.substr(1).c_str());
        }
        // Scientific text has one digit before the separator where Decimal has none, hence the
        // minus 1.
        const int e = d.exponent - 1;
        s += QLatin1Char('E');
        if (e < 0)
            s += QLatin1Char('-');
        s += QString::number(std::abs(e));
    } else if (d.exponent <= 0) {
        // A negative exponent counts the zeros between separator and first digit: 0.05 has
        // exponent -1 and gets one zero.
        s += QLatin1Char('0');
        s += fs.decimalSeparator;
        s += QString(-d.exponent, QLatin1Char('0'));
        s += QString::fromLatin1(d.digits.c_str());
    } else {
        // digitAt refills the zeros that were stripped, so 1500, stored as "15" with exponent 4,
        // is written in full.
        for (int i = 0; i < d.exponent; ++i)
            s += digitAt(d, i);
        if (size > d.exponent) {
            s += fs.decimalSeparator;
            s += QString::fromLatin1(d.digits.substr(d.exponent).c_str());
        }
    }
    return withSign(d, s);
}

QString exponentText(Decimal d, int precision, int exponentDigits, const FormatSettings &fs)
{
    // The precision counts the digit before the separator too: 1234.5 at precision 3 with three
    // exponent digits gives 1,23E+003 in the French settings. Unlike generalText, trailing zeros
    // are kept.
    precision = std::clamp(precision, 1, 18);
    roundToDigits(d, precision);
    QString s;
    s += digitAt(d, 0);
    if (precision > 1) {
        s += fs.decimalSeparator;
        for (int i = 1; i < precision; ++i)
            s += digitAt(d, i);
    }
    // Zero is stored with exponent 0, and subtracting 1 would print E-001.
    const int e = d.isZero() ? 0 : d.exponent - 1;
    s += QLatin1Char('E');
    s += e < 0 ? QLatin1Char('-') : QLatin1Char('+');
    s += zeroPadded(quint64(std::abs(e)), exponentDigits);
    return withSign(d, s);
}

// Fixed leaves thousands ungrouped, Number groups them, and Money groups them and adds the
// currency text.
enum class FloatStyle { Fixed, Number, Money };

// Takes the number without its sign and places sign, symbol and blank by the format code. The
// French codes 3 and 8 give "5,00 €" and "-5,00 €"; code 0 of the invariant settings puts the
// symbol in front and encloses negatives in parentheses. The default branches serve code 0 and
// also codes outside the listed range.
QString currencyText(const QString &number, bool negative, const FormatSettings &fs)
{
    const QString &c = fs.currencyString;
    const QString sp = QStringLiteral(" ");
    if (!negative) {
        switch (fs.currencyFormat) {
        case 1: return number + c;
        case 2: return c + sp + number;
        case 3: return number + sp + c;
        default: return c + number;
        }
    }
    const QString m = QStringLiteral("-");
    switch (fs.negCurrFormat) {
    case 1: return m + c + number;
    case 2: return c + m + number;
    case 3: return c + number + m;
    case 4: return QLatin1Char('(') + number + c + QLatin1Char(')');
    case 5: return m + number + c;
    case 6: return number + m + c;
    case 7: return number + c + m;
    case 8: return m + number + sp + c;
    case 9: return m + c + sp + number;
    case 10: return number + sp + c + m;
    case 11: return c + sp + number + m;
    case 12: return c + sp + m + number;
    case 13: return number + m + sp + c;
    case 14: return QLatin1Char('(') + c + sp + number + QLatin1Char(')');
    case 15: return QLatin1Char('(') + number + sp + c + QLatin1Char(')');
    default: return QLatin1Char('(') + c + number + QLatin1Char(')');
    }
}

/// Fixed, grouped or money text. Doubles of more than 15 integer digits have
/// no trustworthy decimals and are shown in the general form instead.
QString styledText(Decimal d, bool fromDouble, FloatStyle style, int decimals,
                   const FormatSettings &fs)
{
    decimals = std::clamp(decimals, 0, 18);
    // Tested before rounding. 1234567890123456.0 has exponent 16 and becomes 1,23456789012346E15
    // in the French settings, also under the money style, where no currency symbol is added.
    // Currency and integer values hold exact digits and skip this step.
    if (fromDouble && d.exponent > 15)
        return generalText(d, 15, fs);
    roundAtDecimals(d, decimals);
    const QChar group = style == FloatStyle::Fixed ? QChar() : fs.thousandSeparator;
    const QString number = fixedDigits(d, decimals, fs.decimalSeparator, group);
    // The sign is passed on as a flag because some money layouts put it after the symbol or
    // replace it by parentheses. An amount that rounds to zero counts as not negative.
    if (style == FloatStyle::Money)
        return currencyText(number, d.negative && !d.isZero(), fs);
    return withSign(d, number);
}

// ------------------------------------------------------------------ FormatFloat

struct PatternToken
{
    // The type decides which of the other fields count: text for a literal, plus and
    // exponentDigits for an exponent.
    enum Type { Digit, Point, Literal, Exponent } type;
    QChar ch;       ///< '0' or '#' for a digit, 'E' or 'e' for the exponent
    QString text;   ///< literal text
    bool plus = false;
    int exponentDigits = 0;
};

struct PatternLayout
{
    // Filled by scanSection and then read by applyLayout, which needs the totals before it writes
    // the first digit. "#,##0.00" gives grouping on, 4 integer placeholders with firstZeroInt 3,
    // and 2 decimal placeholders with lastZeroDec 2.
    std::vector<PatternToken> tokens;
    bool grouping = false;
    bool scientific = false;
    int intPlaceholders = 0;
    int decPlaceholders = 0;
    int firstZeroInt = -1;  ///< index of the first integer "0" placeholder, -1 when none
    int lastZeroDec = 0;    ///< decimal placeholders up to the last decimal "0"
};

// Splits at semicolons outside quotes. The quotes stay in the sections, because scanSection still
// needs them to recognise literal text. The list has at least one entry, and empty sections are
// kept so that the positions hold: "0;;" yields three.
QStringList splitSections(const QString &pattern)
{
    QStringList sections;
    QString current;
    // Holds the quote character that opened the literal, or null outside one. A quote of the other
    // kind inside a literal is plain text.
    QChar quote;
    for (QChar c : pattern) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char(';')) {
            sections << current;
            current.clear();
            continue;
        }
        current += c;
    }
    sections << current;
    return sections;
}

PatternLayout scanSection(const QString &s)
{
    PatternLayout l;
    bool afterPoint = false;
    bool firstZeroSeen = false;
    const int n = s.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = s[i];
        // After an exponent, digits, points and commas lose their meaning and fall through to the
        // literal branch, since the number is complete by then.
        if ((c == QLatin1Char('0') || c == QLatin1Char('#')) && !l.scientific) {
            l.tokens.push_back({PatternToken::Digit, c, {}});
            if (afterPoint) {
                ++l.decPlaceholders;
                if (c == QLatin1Char('0'))
                    l.lastZeroDec = l.decPlaceholders;
            } else {
                // Records the leftmost integer 0. From that position on, empty places are filled
                // with zeros even under a #, so "0#" shows 5 as 05.
                if (c == QLatin1Char('0') && !firstZeroSeen)
                    l.firstZeroInt = l.intPlaceholders;
                ++l.intPlaceholders;
            }
            if (c == QLatin1Char('0'))
                firstZeroSeen = true;
        } else if (c == QLatin1Char('.') && !l.scientific) {
            // A second point produces no token and no text.
            if (!afterPoint) {
                afterPoint = true;
                l.tokens.push_back({PatternToken::Point, c, {}});
            }
        } else if (c == QLatin1Char(',') && !l.scientific) {
            // The comma is a switch, not a position: wherever it stands before an exponent,
            // grouping follows the thousands of the number.
            l.grouping = true;
        } else if ((c == QLatin1Char('E') || c == QLatin1Char('e')) && !l.scientific && i + 1 < n
                   && (s[i + 1] == QLatin1Char('+') || s[i + 1] == QLatin1Char('-'))) {
            // An E counts as an exponent when a plus or minus follows; otherwise it is literal
            // text.
            PatternToken t{PatternToken::Exponent, c, {}};
            t.plus = s[i + 1] == QLatin1Char('+');
            i += 2;
            while (i < n && s[i] == QLatin1Char('0')) {
                ++t.exponentDigits;
                ++i;
            }
            // The inner loop stopped on the first character behind the zeros; stepping back makes
            // up for the increment of the outer loop.
            --i;
            // The zeros set the least number of exponent digits, at most 4; further zeros are
            // consumed without effect.
            t.exponentDigits = std::min(t.exponentDigits, 4);
            l.tokens.push_back(t);
            l.scientific = true;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // Literal text runs to the matching quote, or to the end of the section when none
            // follows. Setting i to the closing quote lets the loop step over it.
            const int end = s.indexOf(c, i + 1);
            const int stop = end < 0 ? n : end;
            l.tokens.push_back({PatternToken::Literal, c, s.mid(i + 1, stop - i - 1)});
            i = stop;
        } else {
            l.tokens.push_back({PatternToken::Literal, c, QString(c)});
        }
    }
    return l;
}

/// Writes a value, already rounded for the layout, into its pattern.
QString applyLayout(const PatternLayout &l, const Decimal &value, bool minus, int exponentOut,
                    const FormatSettings &fs)
{
    // Walks the tokens once. Integer digits are counted in slots, one for each digit position, and
    // the pattern in placeholders; when the value is longer than the pattern, the first
    // placeholder takes several slots. Under "#,##0.00" the value 1234.5 fills four slots with a
    // separator after the first, then writes 5 and a filling 0: 1 234,50. The value 5 leaves three
    // slots blank and gives 5,00.
    QString out;
    bool pendingMinus = minus;
    // The minus goes in front of the first piece of the number and not of the text, so a literal
    // ahead of the digits stays ahead of the sign: "x "0 turns -5 into x -5.
    auto emitNumber = [&](const QString &text) {
        if (pendingMinus) {
            out += QLatin1Char('-');
            pendingMinus = false;
        }
        out += text;
    };

    const int intDigits = std::max(value.exponent, 0);
    const int P = l.intPlaceholders;
    const int slotCount = std::max(intDigits, P);
    const int leadingEmpty = slotCount - intDigits;  // slotCount before the first digit of the value
    int slot = 0;
    int placeholder = 0;
    int decimal = 0;
    bool intEmitted = false;
    bool separatorWritten = false;
    // For 12.5 this is 3 digits minus exponent 2, so 1: decimals beyond it are shown when the
    // pattern demands zeros.
    const int lastSignificant = value.decimalsUsed();

    // Each slot yields a digit of the value, a filling zero, or nothing. The separator is added
    // after a written digit, judged by the slots still to come, so blank leading slots bring no
    // stray separators.
    auto emitSlot = [&](int s) {
        QChar ch;
        if (s >= leadingEmpty)
            ch = digitAt(value, s - leadingEmpty);
        else if (l.firstZeroInt >= 0 && placeholder >= l.firstZeroInt)
            ch = QLatin1Char('0');
        if (ch.isNull())
            return;
        emitNumber(QString(ch));
        intEmitted = true;
        const int remaining = slotCount - 1 - s;
        if (l.grouping && remaining > 0 && remaining % 3 == 0)
            out += fs.thousandSeparator;
    };

    // Integer digits beyond the placeholders all go to the first placeholder.
    auto emitIntegerPlaceholder = [&]() {
        // 12345 under "00" has five slots for two placeholders: the first takes 5 - 2 + 1 = 4 of
        // them, the second takes 1. The placeholder counter moves after the loop, because emitSlot
        // compares it with firstZeroInt.
        const int count = placeholder == 0 ? slotCount - P + 1 : 1;
        for (int k = 0; k < count; ++k)
            emitSlot(slot++);
        ++placeholder;
    };

    auto emitDecimalPlaceholder = [&](QChar kind) {
        ++decimal;
        QChar ch;
        // Past the digits of the value, zeros are written up to the last 0 of the pattern: "0.0#"
        // shows 1 as 1,0 and 1.25 as 1,25.
        if (decimal <= lastSignificant)
            ch = digitAt(value, value.exponent + decimal - 1);
        else if (decimal <= l.lastZeroDec)
            ch = QLatin1Char('0');
        Q_UNUSED(kind);
        if (ch.isNull())
            return;
        QString text;
        // The separator comes with the first decimal actually written, so "0.##" shows 5 without a
        // dangling separator.
        if (!separatorWritten) {
            text += fs.decimalSeparator;
            separatorWritten = true;
        }
        text += ch;
        emitNumber(text);
    };

    bool pointSeen = false;
    int integerPlaceholdersLeft = P;
    for (const PatternToken &t : l.tokens) {
        switch (t.type) {
        case PatternToken::Digit:
            if (!pointSeen && integerPlaceholdersLeft > 0) {
                emitIntegerPlaceholder();
                --integerPlaceholdersLeft;
            } else {
                // A pattern without integer placeholders, such as ".00", still must not lose the
                // integer part: it is written in one go before the first decimal, and 12.5 reads
                // 12,50.
                if (P == 0 && slot == 0 && intDigits > 0) {
                    for (int s = 0; s < slotCount; ++s)
                        emitSlot(slot++);
                }
                emitDecimalPlaceholder(t.ch);
            }
            break;
        case PatternToken::Point:
            // The point writes nothing itself; emitDecimalPlaceholder adds the separator when it
            // is needed.
            pointSeen = true;
            break;
        case PatternToken::Literal:
            // A blank (or any literal) between integer placeholders groups
            // digits: it stands only once a digit stands before it.
            if (placeholder > 0 && integerPlaceholdersLeft > 0 && !intEmitted)
                break;
            out += t.text;
            break;
        case PatternToken::Exponent: {
            // The letter keeps its case from the pattern. E+ shows a sign for both directions, E-
            // just for negative exponents.
            QString e(t.ch);
            if (exponentOut < 0)
                e += QLatin1Char('-');
            else if (t.plus)
                e += QLatin1Char('+');
            e += zeroPadded(quint64(std::abs(exponentOut)), t.exponentDigits);
            emitNumber(e);
            break;
        }
        }
    }
    // No digit was written, as in a section of literal text alone, so the sign goes before the
    // whole text.
    if (pendingMinus)
        out.prepend(QLatin1Char('-'));
    return out;
}

QString formatFloatImpl(const QString &pattern, const Decimal &value, bool fromDouble,
                        const FormatSettings &fs)
{
    // A double gets 15 digits, other values 19, which is enough for the full range of a qint64 and
    // so prints a Currency exactly.
    if (pattern.isEmpty())
        return generalText(value, fromDouble ? 15 : 19, fs);

    const QStringList sections = splitSections(pattern);
    // A missing or empty section falls back to the first one.
    auto sectionFor = [&](int wanted) -> int {
        if (wanted < sections.size() && !sections[wanted].isEmpty())
            return wanted;
        return 0;
    };

    // Sections stand for positive; negative; zero. With "0.00;(0.00)" the value -1.5 gives (1,50),
    // and 0 uses the first section because there is no third.
    int section = value.isZero() ? sectionFor(2) : value.negative ? sectionFor(1) : 0;
    PatternLayout layout = scanSection(sections[section]);
    Decimal d = value;
    int exponentOut = 0;
    auto roundFor = [&](const PatternLayout &l) {
        d = value;
        if (l.scientific) {
            // The integer and decimal placeholders together set the significant digits. The point
            // then moves behind the integer placeholders and the exponent takes up the difference:
            // 1234.5 under "0.00E+00" keeps 123, exponentOut becomes 4 - 1 = 3, and the text is
            // 1,23E+03.
            roundToDigits(d, std::max(1, l.intPlaceholders + l.decPlaceholders));
            if (!d.isZero()) {
                exponentOut = d.exponent - l.intPlaceholders;
                d.exponent = l.intPlaceholders;
            }
        } else {
            roundAtDecimals(d, l.decPlaceholders);
        }
    };

    // A double with more than 18 integer digits drops the pattern altogether: 1E18 has exponent 19
    // and comes out in general form. Scientific patterns can show such values and are left alone.
    if (fromDouble && !layout.scientific && value.exponent > 18)
        return generalText(value, 15, fs);
    roundFor(layout);
    // The section was chosen before rounding, so the choice has to be made again here: under
    // "0.00;(0.00);-" the value -0.004 shows the third section and not (0,00).
    if (d.isZero() && !value.isZero()) {
        // The value rounds to zero: it is shown as zero, without a sign.
        section = sectionFor(2);
        layout = scanSection(sections[section]);
        d = Decimal();
        exponentOut = 0;
    }
    // A negative section of its own expresses the sign in its own way, so the automatic minus
    // belongs to the first section.
    const bool minus = d.negative && !d.isZero() && section == 0;
    return applyLayout(layout, d, minus, exponentOut, fs);
}

// ------------------------------------------------------------------ Format

[[noreturn]] void invalidFormat(const QString &format)
{
    // The message quotes the whole format string, not the specifier that failed.
    throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(format));
}

// The float specifiers accept integers too: an integer argument 5 under %f gives 5,00 in the
// French settings. Text arguments end in invalidFormat.
Decimal decimalOf(const FormatArg &arg, const QString &format)
{
    switch (arg.kind()) {
    case FormatArg::Kind::Float:
        return decimalFromDouble(arg.floating());
    case FormatArg::Kind::Currency:
        return decimalFromCurrency(arg.currency());
    case FormatArg::Kind::Integer:
        if (arg.isUnsigned())
            return decimalFromUnsigned(quint64(arg.integer()), false, 0);
        return decimalFromUnsigned(magnitudeOf(arg.integer()), arg.integer() < 0, 0);
    case FormatArg::Kind::Text:
        break;
    }
    invalidFormat(format);
}

/// The unsigned bit pattern of an integer argument: 32 bits for int, 64 for wider types.
quint64 unsignedPattern(const FormatArg &arg)
{
    if (arg.isWide() || arg.isUnsigned())
        return quint64(arg.integer());
    // The casts cut the sign extension that the 64-bit storage added: -1 from an int becomes
    // FFFFFFFF under %x, whereas a wide -1 gives sixteen Fs.
    return quint64(quint32(qint32(arg.integer())));
}

// Precision means the least number of digits for D, U and X, but the greatest number of characters
// for S. A value of -1 stands for "not given".
QString convertArgument(QChar type, const FormatArg &arg, int precision, const QString &format)
{
    switch (type.toUpper().unicode()) {
    case 'D': {
        if (arg.kind() != FormatArg::Kind::Integer)
            invalidFormat(format);
        const bool negative = !arg.isUnsigned() && arg.integer() < 0;
        const quint64 magnitude = arg.isUnsigned() ? quint64(arg.integer()) : magnitudeOf(arg.integer());
        // The zeros are added to the magnitude and the minus goes in front afterwards, so -5 with
        // precision 3 reads -005.
        const QString digits = zeroPadded(magnitude, precision);
        return negative ? QLatin1Char('-') + digits : digits;
    }
    case 'U':
        if (arg.kind() != FormatArg::Kind::Integer)
            invalidFormat(format);
        return zeroPadded(unsignedPattern(arg), precision);
    case 'X': {
        if (arg.kind() != FormatArg::Kind::Integer)
            invalidFormat(format);
        QString digits = QString::number(unsignedPattern(arg), 16).toUpper();
        if (digits.size() < precision)
            digits.prepend(QString(precision - digits.size(), QLatin1Char('0')));
        return digits;
    }
    case 'S':
        if (arg.kind() != FormatArg::Kind::Text)
            invalidFormat(format);
        return precision >= 0 ? arg.text().left(precision) : arg.text();
    default:
        break;
    }
    return {};
}

QString formatImpl(const QString &format, const FormatArg *args, size_t count,
                   const FormatSettings &fs)
{
    QString out;
    // Index of the argument that takeArgument hands out next. An explicit index moves it for good:
    // in "%1:s %s" the second specifier reads argument 2, counting from 0.
    size_t next = 0;
    const int n = format.size();
    int i = 0;

    // Running out of arguments throws; surplus arguments are ignored.
    auto takeArgument = [&]() -> const FormatArg & {
        if (next >= count)
            throw EConvertError(QStringLiteral("No argument for format '%1'").arg(format));
        return args[next++];
    };
    // number := digits | "*"
    auto readNumber = [&](int &value) -> bool {
        // A star takes its number from the argument list before the value itself is taken, so
        // "%*d" with 6 and 42 pads 42 to six characters. Negative numbers count as 0.
        if (i < n && format[i] == QLatin1Char('*')) {
            const FormatArg &a = takeArgument();
            if (a.kind() != FormatArg::Kind::Integer)
                invalidFormat(format);
            value = int(std::max<qint64>(a.integer(), 0));
            ++i;
            return true;
        }
        if (i >= n || !format[i].isDigit() || format[i].unicode() > 127)
            return false;
        value = 0;
        while (i < n && format[i] >= QLatin1Char('0') && format[i] <= QLatin1Char('9')) {
            // The cap keeps the next multiplication by 10 inside the range of int, however many
            // digits the format contains.
            value = std::min(value * 10 + (format[i].unicode() - '0'), 1 << 20);
            ++i;
        }
        return true;
    };

    while (i < n) {
        const QChar c = format[i++];
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        if (i >= n)
            invalidFormat(format);
        if (format[i] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        // specifier := [index ":"] ["-"] [width] ["." precision] type
        int number = -1;
        int width = -1;
        int precision = -1;
        bool left = false;
        // The first number may be an argument index or a width; the colon behind it decides. In
        // "%2:5d" the 2 is the index and the 5 is read as the width afterwards, while in "%5d" the
        // 5 is already the width.
        bool haveNumber = readNumber(number);
        if (haveNumber && i < n && format[i] == QLatin1Char(':')) {
            next = size_t(number);
            ++i;
            haveNumber = false;
        }
        if (haveNumber) {
            width = number;
        } else {
            if (i < n && format[i] == QLatin1Char('-')) {
                left = true;
                ++i;
            }
            readNumber(width);
        }
        if (i < n && format[i] == QLatin1Char('.')) {
            ++i;
            // A point without a number means precision 0, which differs from -1: "%.f" shows no
            // decimals, "%f" shows two.
            if (!readNumber(precision))
                precision = 0;
        }
        if (i >= n)
            invalidFormat(format);
        const QChar type = format[i++];
        // Taken after width and precision, because stars in those places use up earlier arguments.
        const FormatArg &arg = takeArgument();

        QString text;
        switch (type.toUpper().unicode()) {
        case 'D':
        case 'U':
        case 'X':
        case 'S':
            text = convertArgument(type, arg, precision, format);
            break;
        case 'F':
        case 'N':
        case 'M':
        case 'E':
        case 'G': {
            const Decimal d = decimalOf(arg, format);
            const bool fromDouble = arg.kind() == FormatArg::Kind::Float;
            const double raw = arg.floating();
            if (fromDouble && !std::isfinite(raw)) {
                text = specialValue(raw);
                break;
            }
            switch (type.toUpper().unicode()) {
            case 'F':
                // Without a precision, F and N show 2 decimals, M follows the settings, and E and
                // G use 15 significant digits.
                text = styledText(d, fromDouble, FloatStyle::Fixed, precision < 0 ? 2 : precision, fs);
                break;
            case 'N':
                text = styledText(d, fromDouble, FloatStyle::Number, precision < 0 ? 2 : precision, fs);
                break;
            case 'M':
                text = styledText(d, fromDouble, FloatStyle::Money,
                                  precision < 0 ? fs.currencyDecimals : precision, fs);
                break;
            case 'E':
                text = exponentText(d, precision < 0 ? 15 : precision, 3, fs);
                break;
            default:
                text = generalText(d, std::clamp(precision < 0 ? 15 : precision, 1, 18), fs);
                break;
            }
            break;
        }
        default:
            invalidFormat(format);
        }
        // The width is a minimum; longer text is not cut. Blanks go on the left unless the
        // specifier had a minus.
        if (width > text.size()) {
            const QString pad(width - text.size(), QLatin1Char(' '));
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

// ------------------------------------------------------------------ dates

struct DateParts
{
    // The defaults are the day that a TDateTime of 0 stands for. partsOf works out the weekday
    // itself for this case.
    int year = 1899, month = 12, day = 30, dayOfWeek = 0;  // dayOfWeek: 0 Sunday
    int hour = 0, minute = 0, second = 0, msec = 0;
};

// An invalid date leaves 30 December 1899 and an invalid time leaves midnight, so formatting goes
// on without an error.
DateParts partsOf(QDate date, QTime time)
{
    DateParts p;
    if (date.isValid()) {
        p.year = date.year();
        p.month = date.month();
        p.day = date.day();
        // Qt counts Monday as 1 and Sunday as 7; the remainder turns Sunday into 0, the index at
        // which the day name lists start.
        p.dayOfWeek = date.dayOfWeek() % 7;
    } else {
        p.dayOfWeek = QDate(1899, 12, 30).dayOfWeek() % 7;
    }
    if (time.isValid()) {
        p.hour = time.hour();
        p.minute = time.minute();
        p.second = time.second();
        p.msec = time.msec();
    }
    return p;
}

/// Splits a TDateTime into its day and its milliseconds of the day.
void splitDateTime(TDateTime value, qint64 &days, qint64 &msecs)
{
    // NaN and infinities fail here too. The bound of three million days also keeps the product
    // with the milliseconds of a day far inside qint64.
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6)
        throw ERangeError(QStringLiteral("Invalid date-time value: %1").arg(value));
    // Rounding to whole milliseconds comes before the split, so that a time a hair below midnight
    // moves on to the next day and does not yield 24:00.
    const long double total = std::nearbyint(static_cast<long double>(value) * MSecsPerDay);
    const qint64 ms = qint64(total);
    // The division truncates toward zero and the rest loses its sign, because the fraction of a
    // TDateTime counts forward from midnight even before day zero: -1.25 is day -1 at 06:00, that
    // is 29 December 1899.
    days = ms / MSecsPerDay;
    msecs = std::llabs(ms % MSecsPerDay);
}

bool startsWithNoCase(const QString &s, int at, QLatin1String what)
{
    return QStringView(s).mid(at).startsWith(what, Qt::CaseInsensitive);
}

// The digit count is a minimum, and negative numbers are written as 0.
void appendNumber(QString &out, int value, int digits)
{
    out += zeroPadded(quint64(std::max(value, 0)), digits);
}

// Appends to `out`, so that nested formats continue the same text. The codes c, t, ddddd and
// dddddd insert formats from the settings by recursion; `depth` stops at 2, since such a format
// could contain one of these codes itself and never end.
void formatDateParts(QString &out, const QString &f, const DateParts &p, bool hasTime,
                     const FormatSettings &fs, int depth)
{
    const int n = f.size();
    int i = 0;
    QChar lastToken = QLatin1Char(' ');
    while (i < n) {
        const QChar starter = f[i];
        QChar token = starter;
        if (starter.unicode() < 128 && starter.isLetter()) {
            token = starter.toUpper();
            // M means minutes when the last letter code was an hour, and months otherwise.
            // Separators do not reset lastToken, so "hh:mm" shows minutes, while the mm in "hh:nn
            // dd/mm" follows a D and shows the month.
            if (token == QLatin1Char('M') && lastToken == QLatin1Char('H'))
                token = QLatin1Char('N');
            lastToken = token;
        }
        ++i;
        // Counts the repeats of the starting character and moves i behind them. The comparison is
        // case-sensitive, so "Mm" is two runs.
        auto runLength = [&]() {
            int count = 1;
            while (i < n && f[i] == starter) {
                ++count;
                ++i;
            }
            return count;
        };
        switch (token.unicode()) {
        case 'Y': {
            const int count = runLength();
            // One or two letters give the year without its century, 2005 as 05; longer runs give
            // four digits.
            if (count <= 2)
                appendNumber(out, p.year % 100, 2);
            else
                appendNumber(out, p.year, 4);
            break;
        }
        case 'M': {
            const int count = runLength();
            if (count <= 2)
                appendNumber(out, p.month, count);
            else if (count == 3)
                out += fs.shortMonthNames[p.month - 1];
            else
                out += fs.longMonthNames[p.month - 1];
            break;
        }
        case 'D': {
            const int count = runLength();
            if (count <= 2)
                appendNumber(out, p.day, count);
            else if (count == 3)
                out += fs.shortDayNames[p.dayOfWeek];
            else if (count == 4)
                out += fs.longDayNames[p.dayOfWeek];
            else if (depth < 2)
                formatDateParts(out, count == 5 ? fs.shortDateFormat : fs.longDateFormat, p,
                                hasTime, fs, depth + 1);
            break;
        }
        case 'H': {
            const int count = std::min(runLength(), 2);
            // A 12-hour clock when an am/pm marker follows before the next hour.
            bool twelve = false;
            bool quoted = false;
            // Looks ahead as far as the next hour code, skipping quoted text. The first unquoted A
            // ends the search whether or not it starts a marker.
            for (int k = i; k < n; ++k) {
                const QChar c = f[k];
                if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
                    quoted = !quoted;
                } else if (!quoted && (c == QLatin1Char('a') || c == QLatin1Char('A'))) {
                    twelve = startsWithNoCase(f, k, QLatin1String("am/pm"))
                             || startsWithNoCase(f, k, QLatin1String("a/p"))
                             || startsWithNoCase(f, k, QLatin1String("ampm"));
                    break;
                } else if (!quoted && (c == QLatin1Char('h') || c == QLatin1Char('H'))) {
                    break;
                }
            }
            int h = p.hour;
            if (twelve)
                h = h == 0 ? 12 : (h > 12 ? h - 12 : h);
            appendNumber(out, h, count);
            break;
        }
        case 'N':
            appendNumber(out, p.minute, runLength() == 1 ? 1 : 2);
            break;
        case 'S':
            appendNumber(out, p.second, runLength() == 1 ? 1 : 2);
            break;
        case 'Z':
            appendNumber(out, p.msec, runLength() == 1 ? 1 : 3);
            break;
        case 'T': {
            const int count = runLength();
            if (depth < 2)
                formatDateParts(out, count == 1 ? fs.shortTimeFormat : fs.longTimeFormat, p,
                                hasTime, fs, depth + 1);
            break;
        }
        case 'C':
            runLength();
            // The time is added when it is not exactly midnight, so a plain date shows no
            // 00:00:00.
            if (depth < 2) {
                formatDateParts(out, fs.shortDateFormat, p, hasTime, fs, depth + 1);
                if (hasTime) {
                    out += QLatin1Char(' ');
                    formatDateParts(out, fs.longTimeFormat, p, hasTime, fs, depth + 1);
                }
            }
            break;
        case 'A': {
            const int at = i - 1;
            const bool pm = p.hour >= 12;
            // Copies the matching half of the marker from the pattern and so keeps its case:
            // "am/pm" gives pm, "AM/PM" gives PM. i is set past the whole marker by hand, since no
            // run is counted here.
            if (startsWithNoCase(f, at, QLatin1String("am/pm"))) {
                out += f.mid(pm ? at + 3 : at, 2);
                i = at + 5;
            } else if (startsWithNoCase(f, at, QLatin1String("a/p"))) {
                out += f.mid(pm ? at + 2 : at, 1);
                i = at + 3;
            } else if (startsWithNoCase(f, at, QLatin1String("ampm"))) {
                // This form takes its texts from the settings instead of the pattern.
                out += pm ? fs.timePMString : fs.timeAMString;
                // The four-letter day name must be tested before the three-letter one below, which
                // would match its beginning.
                i = at + 4;
            } else if (startsWithNoCase(f, at, QLatin1String("aaaa"))) {
                out += fs.longDayNames[p.dayOfWeek];
                i = at + 4;
            } else if (startsWithNoCase(f, at, QLatin1String("aaa"))) {
                out += fs.shortDayNames[p.dayOfWeek];
                i = at + 3;
            } else {
                out += starter;
            }
            break;
        }
        case '/':
            // The slash and the colon stand for the separators of the settings; a null separator
            // writes nothing.
            if (!fs.dateSeparator.isNull())
                out += fs.dateSeparator;
            break;
        case ':':
            if (!fs.timeSeparator.isNull())
                out += fs.timeSeparator;
            break;
        case '\'':
        case '"': {
            // Quoted text is copied unchanged. Without a closing quote it runs to the end, and i
            // then passes n, which ends the loop.
            const int end = f.indexOf(starter, i);
            const int stop = end < 0 ? n : end;
            out += f.mid(i, stop - i);
            i = stop + 1;
            break;
        }
        default:
            out += starter;
            break;
        }
    }
}

// ------------------------------------------------------------------ text scanning

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

int hexValue(QChar c)
{
    if (isAsciiDigit(c))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

// Accepts leading blanks, one sign and decimal digits, or hex digits after $ or 0x; trailing
// blanks are refused. `narrow` selects the 32-bit range. `out` is written on success alone.
bool parseInteger(const QString &s, qint64 &out, bool narrow)
{
    const int n = s.size();
    int i = 0;
    while (i < n && s[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    bool hex = false;
    if (i < n && s[i] == QLatin1Char('$')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && s[i] == QLatin1Char('0')
               && (s[i + 1] == QLatin1Char('x') || s[i + 1] == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    // Nothing follows the sign or the prefix, which also covers empty text, a lone minus and "$".
    if (i >= n)
        return false;
    quint64 value = 0;
    if (hex) {
        const quint64 limit = narrow ? 0xFFFFFFFFull : std::numeric_limits<quint64>::max();
        for (; i < n; ++i) {
            const int v = hexValue(s[i]);
            // Checks that there is room for four more bits before shifting, so the narrow form
            // takes up to eight hex digits besides leading zeros.
            if (v < 0 || value > (limit >> 4))
                return false;
            value = value * 16 + quint64(v);
        }
        // Hex digits are read as a bit pattern: $FFFFFFFF is -1 in the narrow form and 4294967295
        // in the wide one.
        const qint64 pattern = narrow ? qint64(qint32(quint32(value))) : qint64(value);
        out = negative ? qint64(quint64(0) - quint64(pattern)) : pattern;
        if (narrow)
            out = qint32(out);
        return true;
    }
    // The negative side reaches one further than the positive, which lets the lowest value of the
    // type be read.
    const quint64 limit = narrow ? (negative ? 2147483648ull : 2147483647ull)
                                 : (negative ? 9223372036854775808ull : 9223372036854775807ull);
    for (; i < n; ++i) {
        if (!isAsciiDigit(s[i]))
            return false;
        const quint64 d = quint64(s[i].unicode() - '0');
        // Tests before multiplying, so that nothing overflows. For 2147483648 without a sign, the
        // last digit 8 gives (2147483647 - 8) / 10 = 214748363, less than the 214748364 read so
        // far, and the text is refused; with a minus the limit is one higher and it passes.
        if (value > (limit - d) / 10)
            return false;
        value = value * 10 + d;
    }
    out = negative ? qint64(quint64(0) - value) : qint64(value);
    return true;
}

// Copies the text into ASCII with a point as separator and lets std::from_chars convert it,
// independent of the locale. Blanks may surround the number; thousand separators are not accepted.
bool parseFloat(const QString &s, QChar decimalSeparator, double &out)
{
    const int n = s.size();
    int i = 0;
    while (i < n && s[i] == QLatin1Char(' '))
        ++i;
    std::string ascii;
    if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        // A leading plus is dropped, because std::from_chars does not accept one there.
        if (s[i] == QLatin1Char('-'))
            ascii += '-';
        ++i;
    }
    // magnitude: the power of ten of the first significant digit, to tell
    // an overflow from an underflow.
    int mantissaDigits = 0;
    // Follows the exponent of Decimal: "250" gives 3 and "0.05" gives -1.
    long magnitude = 0;
    bool significant = false;
    while (i < n && isAsciiDigit(s[i])) {
        if (s[i] != QLatin1Char('0'))
            significant = true;
        if (significant)
            ++magnitude;
        ascii += char(s[i++].unicode());
        ++mantissaDigits;
    }
    if (i < n && s[i] == decimalSeparator) {
        ascii += '.';
        ++i;
        while (i < n && isAsciiDigit(s[i])) {
            if (!significant) {
                if (s[i] == QLatin1Char('0'))
                    --magnitude;
                else
                    significant = true;
            }
            ascii += char(s[i++].unicode());
            ++mantissaDigits;
        }
    }
    // One digit on either side of the separator is enough: ",5" and "5," pass in the French
    // settings, a lone separator does not.
    if (mantissaDigits == 0)
        return false;
    long exponent = 0;
    if (i < n && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
        ascii += 'e';
        ++i;
        bool negativeExponent = false;
        if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
            negativeExponent = s[i] == QLatin1Char('-');
            ascii += char(s[i++].unicode());
        }
        int exponentDigits = 0;
        while (i < n && isAsciiDigit(s[i])) {
            // The cap keeps the sum below free of overflow; such exponents are far outside the
            // range of double anyway. The full digits still go to std::from_chars.
            exponent = std::min<long>(exponent * 10 + (s[i].unicode() - '0'), 100000000);
            ascii += char(s[i++].unicode());
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
        if (negativeExponent)
            exponent = -exponent;
    }
    while (i < n && s[i] == QLatin1Char(' '))
        ++i;
    if (i != n)
        return false;
    double value = 0;
    const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // std::from_chars reports both directions with the same error, so the estimate decides: 1e400
    // gives 1 + 400 and fails, 1e-400 gives 1 - 400 and reads as 0.
    if (result.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is no valid value.
        if (magnitude + exponent > 0)
            return false;
        value = 0;
    } else if (result.ec != std::errc() || result.ptr != ascii.data() + ascii.size()) {
        return false;
    }
    out = value;
    return true;
}

struct Scanner
{
    // A reference, so the text has to outlive the scanner.
    const QString &s;
    int i = 0;

    bool atEnd() const { return i >= s.size(); }
    void skipBlanks()
    {
        while (i < s.size() && s[i] == QLatin1Char(' '))
            ++i;
    }
    // Stops after nine digits, which fit an int; a longer run leaves its rest to the next reader.
    // The digit count goes back too, since the callers need it to spot two-digit years and to
    // scale fractions.
    bool number(int &value, int &digits)
    {
        skipBlanks();
        value = 0;
        digits = 0;
        while (i < s.size() && isAsciiDigit(s[i]) && digits < 9) {
            value = value * 10 + (s[i].unicode() - '0');
            ++digits;
            ++i;
        }
        return digits > 0;
    }
    // Moves past the character on a match; otherwise just the blanks before it are consumed.
    bool character(QChar c)
    {
        skipBlanks();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
};

enum class DateOrder { DMY, MDY, YMD };

// The first d, m or y in the format decides: "dd/mm/yyyy" is DMY, "mm/dd/yyyy" is MDY. DMY also
// serves a format with none of them.
DateOrder dateOrder(const QString &shortDateFormat)
{
    for (QChar c : shortDateFormat) {
        switch (c.toLower().unicode()) {
        case 'd': return DateOrder::DMY;
        case 'm': return DateOrder::MDY;
        case 'y': return DateOrder::YMD;
        default: break;
        }
    }
    return DateOrder::DMY;
}

// Leaves `date` alone on failure, but the cursor may have moved, so a caller that wants to try
// something else must reset it.
bool scanDate(Scanner &sc, QDate &date, const FormatSettings &fs)
{
    int n1, n2, n3 = 0, l1, l2, l3 = 0;
    if (!sc.number(n1, l1) || !sc.character(fs.dateSeparator) || !sc.number(n2, l2))
        return false;
    // Remembers the place after two numbers, so that a separator with no third number behind it is
    // handed back and not swallowed.
    const int afterTwo = sc.i;
    bool three = false;
    if (sc.character(fs.dateSeparator)) {
        if (sc.number(n3, l3))
            three = true;
        else
            sc.i = afterTwo;
    }
    int y, m, d, yearDigits;
    const DateOrder order = dateOrder(fs.shortDateFormat);
    if (!three) {
        // Day and month alone mean the current year. Both MDY and YMD put the month first here.
        y = QDate::currentDate().year();
        yearDigits = 4;
        if (order == DateOrder::DMY) {
            d = n1;
            m = n2;
        } else {
            m = n1;
            d = n2;
        }
    } else {
        switch (order) {
        case DateOrder::DMY: d = n1; m = n2; y = n3; yearDigits = l3; break;
        case DateOrder::MDY: m = n1; d = n2; y = n3; yearDigits = l3; break;
        default: y = n1; m = n2; d = n3; yearDigits = l1; break;
        }
        // Places a year of one or two digits in the hundred years that start at `base`. With the
        // current year 2030 and a window of 50, base is 1980: 85 becomes 1985, while 45 becomes
        // 1945, lies below the base and moves to 2045. A window of 0 keeps the current century.
        // Longer spellings are taken as written.
        if (yearDigits <= 2) {
            const int base = QDate::currentDate().year() - fs.twoDigitYearCenturyWindow;
            y += base / 100 * 100;
            if (fs.twoDigitYearCenturyWindow > 0 && y < base)
                y += 100;
        }
    }
    if (y < 1 || y > 9999)
        return false;
    // QDate checks the day against the month, so 31 April is refused.
    const QDate result(y, m, d);
    if (!result.isValid())
        return false;
    date = result;
    return true;
}

// Hours alone are enough, so "14" means 14:00. Once a separator was read, a number must follow it.
bool scanTime(Scanner &sc, QTime &time, const FormatSettings &fs)
{
    int h, m = 0, s = 0, ms = 0, digits;
    if (!sc.number(h, digits))
        return false;
    if (sc.character(fs.timeSeparator)) {
        if (!sc.number(m, digits))
            return false;
        if (sc.character(fs.timeSeparator)) {
            if (!sc.number(s, digits))
                return false;
            if (sc.character(fs.decimalSeparator) || sc.character(QLatin1Char('.'))) {
                if (!sc.number(ms, digits))
                    return false;
                // Scales the fraction to milliseconds by its number of digits: "5" means 500, and
                // "1234" is cut to 123.
                while (digits < 3) {
                    ms *= 10;
                    ++digits;
                }
                while (digits > 3) {
                    ms /= 10;
                    --digits;
                }
            }
        }
    }
    sc.skipBlanks();
    auto marker = [&](const QString &text) {
        // An empty marker text would match everywhere and make every time a morning time, so it is
        // ruled out first.
        if (text.isEmpty() || !QStringView(sc.s).mid(sc.i).startsWith(text, Qt::CaseInsensitive))
            return false;
        sc.i += text.size();
        return true;
    };
    // Stays -1 without a marker; 0 and 12 are the hours to add.
    int shift = -1;
    if (marker(fs.timeAMString) || marker(QStringLiteral("AM")))
        shift = 0;
    else if (marker(fs.timePMString) || marker(QStringLiteral("PM")))
        shift = 12;
    if (shift >= 0) {
        // With a marker the hour must be from 1 to 12. The remainder turns 12 into 0, so 12 AM is
        // 0, 12 PM is 12 and 3 PM is 15.
        if (h < 1 || h > 12)
            return false;
        h = h % 12 + shift;
    }
    // The range check is left to QTime, which refuses hour 24 and minute 60.
    const QTime result(h, m, s, ms);
    if (!result.isValid())
        return false;
    time = result;
    return true;
}

} // namespace

// ------------------------------------------------------------------ Currency

Currency Currency::fromDouble(double value)
{
    // Scales to ten-thousandths and checks the range before the conversion, because a cast to
    // qint64 outside its range is undefined. As an example of the rounding, 0.03125 scales to
    // 312.5 and becomes 0.0312.
    const long double scaled = static_cast<long double>(value) * 10000.0L;
    if (!std::isfinite(value) || std::fabs(scaled) >= 9.2233720368547758e18L)
        throw ERangeError(QStringLiteral("Value out of the currency range: %1").arg(value));
    // The default rounding mode sends halves to the even neighbour.
    return fromRaw(qint64(std::nearbyint(scaled)));
}

// ------------------------------------------------------------------ TDateTime

namespace {
const QDate &dayZero()
{
    // Built on first use, so it is ready even for a call made while other static objects are being
    // constructed.
    static const QDate zero(1899, 12, 30);
    return zero;
}
} // namespace

// The counterpart of splitDateTime: before day zero the fraction is subtracted, so 29 December
// 1899 at 06:00 gives -1.25. An invalid value gives 0, which cannot be told apart from midnight on
// day zero.
TDateTime toTDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return 0;
    const double days = double(dayZero().daysTo(dateTime.date()));
    const double fraction = dateTime.time().msecsSinceStartOfDay() / double(MSecsPerDay);
    return days < 0 ? days - fraction : days + fraction;
}

TDateTime toTDateTime(QDate date)
{
    return date.isValid() ? double(dayZero().daysTo(date)) : 0.0;
}

// Throws ERangeError through splitDateTime for values that are not finite or too large, as do
// toQDate and toQTime.
QDateTime toQDateTime(TDateTime value)
{
    qint64 days, msecs;
    splitDateTime(value, days, msecs);
    return QDateTime(dayZero().addDays(days), QTime::fromMSecsSinceStartOfDay(int(msecs)));
}

QDate toQDate(TDateTime value)
{
    qint64 days, msecs;
    splitDateTime(value, days, msecs);
    return dayZero().addDays(days);
}

// Drops the day, so 1.25 and -1.25 both give 06:00.
QTime toQTime(TDateTime value)
{
    qint64 days, msecs;
    splitDateTime(value, days, msecs);
    return QTime::fromMSecsSinceStartOfDay(int(msecs));
}

TDateTime Now()
{
    return toTDateTime(QDateTime::currentDateTime());
}

// ------------------------------------------------------------------ settings

const FormatSettings &FormatSettings::french()
{
    // The lambda fills the settings once, on the first call, and later calls return the same
    // constant object, so references to it stay valid.
    static const FormatSettings fs = [] {
        FormatSettings s;
        s.decimalSeparator = QLatin1Char(',');
        s.thousandSeparator = QLatin1Char(' ');
        s.dateSeparator = QLatin1Char('/');
        s.timeSeparator = QLatin1Char(':');
        s.shortDateFormat = QStringLiteral("dd/mm/yyyy");
        s.longDateFormat = QStringLiteral("dddd d mmmm yyyy");
        s.shortTimeFormat = QStringLiteral("hh:nn");
        s.longTimeFormat = QStringLiteral("hh:nn:ss");
        s.timeAMString = QStringLiteral("AM");
        s.timePMString = QStringLiteral("PM");
        s.currencyString = QStringLiteral("€");
        s.currencyFormat = 3;
        s.negCurrFormat = 8;
        s.currencyDecimals = 2;
        s.shortMonthNames = {QStringLiteral("janv."), QStringLiteral("févr."), QStringLiteral("mars"), QStringLiteral("avr."), QStringLiteral("mai"), QStringLiteral("juin"),
                             QStringLiteral("juil."), QStringLiteral("août"), QStringLiteral("sept."), QStringLiteral("oct."), QStringLiteral("nov."), QStringLiteral("déc.")};
        s.longMonthNames = {QStringLiteral("janvier"), QStringLiteral("février"), QStringLiteral("mars"), QStringLiteral("avril"),
                            QStringLiteral("mai"), QStringLiteral("juin"), QStringLiteral("juillet"), QStringLiteral("août"),
                            QStringLiteral("septembre"), QStringLiteral("octobre"), QStringLiteral("novembre"), QStringLiteral("décembre")};
        // Starts with Sunday, because DateParts counts Sunday as 0; the month lists start with
        // January and are read at month - 1.
        s.shortDayNames = {QStringLiteral("dim."), QStringLiteral("lun."), QStringLiteral("mar."), QStringLiteral("mer."), QStringLiteral("jeu."), QStringLiteral("ven."), QStringLiteral("sam.")};
        s.longDayNames = {QStringLiteral("dimanche"), QStringLiteral("lundi"), QStringLiteral("mardi"), QStringLiteral("mercredi"),
                          QStringLiteral("jeudi"), QStringLiteral("vendredi"), QStringLiteral("samedi")};
        return s;
    }();
    return fs;
}

const FormatSettings &FormatSettings::invariant()
{
    static const FormatSettings fs = [] {
        FormatSettings s;
        s.decimalSeparator = QLatin1Char('.');
        s.thousandSeparator = QLatin1Char(',');
        s.dateSeparator = QLatin1Char('/');
        s.timeSeparator = QLatin1Char(':');
        // The leading m also makes scanDate read the month first with these settings.
        s.shortDateFormat = QStringLiteral("mm/dd/yyyy");
        s.longDateFormat = QStringLiteral("dddd, dd mmmm yyyy");
        s.shortTimeFormat = QStringLiteral("hh:nn");
        s.longTimeFormat = QStringLiteral("hh:nn:ss");
        s.timeAMString = QStringLiteral("AM");
        s.timePMString = QStringLiteral("PM");
        s.currencyString = QStringLiteral("¤");
        s.currencyFormat = 0;
        s.negCurrFormat = 0;
        s.currencyDecimals = 2;
        s.shortMonthNames = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                             QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
        s.longMonthNames = {QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"), QStringLiteral("April"),
                            QStringLiteral("May"), QStringLiteral("June"), QStringLiteral("July"), QStringLiteral("August"),
                            QStringLiteral("September"), QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December")};
        s.shortDayNames = {QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"), QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat")};
        s.longDayNames = {QStringLiteral("Sunday"), QStringLiteral("Monday"), QStringLiteral("Tuesday"), QStringLiteral("Wednesday"),
                          QStringLiteral("Thursday"), QStringLiteral("Friday"), QStringLiteral("Saturday")};
        return s;
    }();
    return fs;
}

const FormatSettings &defaultFormatSettings()
{
    return FormatSettings::french();
}

// ------------------------------------------------------------------ FormatArg

FormatArg::FormatArg(const QVariant &value) : m_kind(Kind::Text)
{
    // A null variant stays an empty text: %s writes nothing for it, while the numeric specifiers
    // throw.
    if (value.isNull())
        return;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
        m_kind = Kind::Integer;
        // Types up to 32 bits leave m_wide unset, so that %x and %u show a negative value in 32
        // bits.
        m_int = value.toInt();
        break;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        m_kind = Kind::Integer;
        m_int = value.toUInt();
        m_unsigned = true;
        break;
    case QMetaType::Long:
    case QMetaType::LongLong:
        m_kind = Kind::Integer;
        m_int = value.toLongLong();
        m_wide = true;
        break;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        m_kind = Kind::Integer;
        // Values above the qint64 range are stored as their bit pattern; m_unsigned tells readers
        // to cast back to quint64.
        m_int = qint64(value.toULongLong());
        m_wide = true;
        m_unsigned = true;
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        m_kind = Kind::Float;
        m_float = value.toDouble();
        break;
    default:
        // Other types, bool and dates among them, become text and so fit %s but not the numeric
        // specifiers.
        m_text = value.toString();
        break;
    }
}

// ------------------------------------------------------------------ public formatting

QString Format(const QString &format, std::initializer_list<FormatArg> args,
               const FormatSettings &settings)
{
    return formatImpl(format, args.begin(), args.size(), settings);
}

QString Format(const QString &format, const std::vector<FormatArg> &args,
               const FormatSettings &settings)
{
    return formatImpl(format, args.data(), args.size(), settings);
}

QString FormatFloat(const QString &format, double value, const FormatSettings &settings)
{
    // NaN and infinities have no digits for a pattern, so they are answered before the conversion
    // to Decimal.
    if (!std::isfinite(value))
        return specialValue(value);
    return formatFloatImpl(format, decimalFromDouble(value), true, settings);
}

QString FormatCurr(const QString &format, Currency value, const FormatSettings &settings)
{
    // Works from the raw integer, so `fromDouble` is false and large amounts stay in the pattern
    // instead of switching to general form.
    return formatFloatImpl(format, decimalFromCurrency(value), false, settings);
}

QString FloatToStr(double value, const FormatSettings &settings)
{
    if (!std::isfinite(value))
        return specialValue(value);
    return generalText(decimalFromDouble(value), 15, settings);
}

QString FormatDateTime(const QString &format, TDateTime value, const FormatSettings &settings)
{
    qint64 days, msecs;
    splitDateTime(value, days, msecs);
    const DateParts p = partsOf(dayZero().addDays(days),
                                QTime::fromMSecsSinceStartOfDay(int(msecs)));
    QString out;
    // An empty format means "c". The flag tells that code whether to add the time.
    formatDateParts(out, format.isEmpty() ? QStringLiteral("c") : format, p, msecs != 0,
                    settings, 0);
    return out;
}

QString FormatDateTime(const QString &format, const QDateTime &value, const FormatSettings &settings)
{
    // Reads date and time directly without going through TDateTime, so no range error can arise
    // here. An invalid value is shown as midnight on day zero.
    const QTime time = value.isValid() ? value.time() : QTime(0, 0);
    const DateParts p = partsOf(value.isValid() ? value.date() : dayZero(), time);
    QString out;
    formatDateParts(out, format.isEmpty() ? QStringLiteral("c") : format, p,
                    time.msecsSinceStartOfDay() != 0, settings, 0);
    return out;
}

QString FormatDateTime(const QString &format, QDate value, const FormatSettings &settings)
{
    return FormatDateTime(format, QDateTime(value.isValid() ? value : dayZero(), QTime(0, 0)),
                          settings);
}

// Date codes in the format show 30 December 1899, the day that stands for "no date".
QString FormatDateTime(const QString &format, QTime value, const FormatSettings &settings)
{
    return FormatDateTime(format, QDateTime(dayZero(), value.isValid() ? value : QTime(0, 0)),
                          settings);
}

// An invalid date comes out as 30/12/1899 in the French settings, not as empty text, so callers
// that want a blank must test first.
QString DateToStr(QDate value, const FormatSettings &settings)
{
    return FormatDateTime(settings.shortDateFormat, value, settings);
}

QString TimeToStr(QTime value, const FormatSettings &settings)
{
    return FormatDateTime(settings.longTimeFormat, value, settings);
}

// At exactly midnight the text holds the date alone.
QString DateTimeToStr(const QDateTime &value, const FormatSettings &settings)
{
    return FormatDateTime(QStringLiteral("c"), value, settings);
}

// ------------------------------------------------------------------ public parsing

bool TryStrToFloat(const QString &text, double &value, const FormatSettings &settings)
{
    return parseFloat(text, settings.decimalSeparator, value);
}

double StrToFloat(const QString &text, const FormatSettings &settings)
{
    double value = 0;
    if (!parseFloat(text, settings.decimalSeparator, value))
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return value;
}

double StrToFloatDef(const QString &text, double fallback, const FormatSettings &settings)
{
    double value = 0;
    return parseFloat(text, settings.decimalSeparator, value) ? value : fallback;
}

bool TryStrToInt(const QString &text, int &value)
{
    qint64 v = 0;
    // Parses into 64 bits with the 32-bit limits, so the cast below loses nothing.
    if (!parseInteger(text, v, true))
        return false;
    value = int(v);
    return true;
}

int StrToInt(const QString &text)
{
    int value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

int StrToIntDef(const QString &text, int fallback)
{
    int value = 0;
    return TryStrToInt(text, value) ? value : fallback;
}

bool TryStrToInt64(const QString &text, qint64 &value)
{
    return parseInteger(text, value, false);
}

qint64 StrToInt64(const QString &text)
{
    qint64 value = 0;
    if (!parseInteger(text, value, false))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

bool TryStrToDate(const QString &text, QDate &value, const FormatSettings &settings)
{
    Scanner sc{text};
    QDate date;
    if (!scanDate(sc, date, settings))
        return false;
    sc.skipBlanks();
    // The whole text has to be used up; anything but blanks after the date makes it fail.
    if (!sc.atEnd())
        return false;
    value = date;
    return true;
}

QDate StrToDate(const QString &text, const FormatSettings &settings)
{
    QDate value;
    if (!TryStrToDate(text, value, settings))
        throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(text));
    return value;
}

QDate StrToDateDef(const QString &text, QDate fallback, const FormatSettings &settings)
{
    QDate value;
    return TryStrToDate(text, value, settings) ? value : fallback;
}

bool TryStrToTime(const QString &text, QTime &value, const FormatSettings &settings)
{
    Scanner sc{text};
    QTime time;
    if (!scanTime(sc, time, settings))
        return false;
    sc.skipBlanks();
    if (!sc.atEnd())
        return false;
    value = time;
    return true;
}

QTime StrToTime(const QString &text, const FormatSettings &settings)
{
    QTime value;
    if (!TryStrToTime(text, value, settings))
        throw EConvertError(QStringLiteral("'%1' is not a valid time").arg(text));
    return value;
}

bool TryStrToDateTime(const QString &text, QDateTime &value, const FormatSettings &settings)
{
    Scanner sc{text};
    QDate date;
    QTime time(0, 0);
    // A date may stand alone, with midnight as its time, or be followed by a time; text after a
    // valid date that is no time fails at once.
    if (scanDate(sc, date, settings)) {
        sc.skipBlanks();
        if (!sc.atEnd() && !scanTime(sc, time, settings))
            return false;
    } else {
        // The failed date attempt has moved the cursor, so the time is read from the start again:
        // "14:30" gives 14:30 on day zero.
        sc.i = 0;
        date = dayZero();
        if (!scanTime(sc, time, settings))
            return false;
    }
    sc.skipBlanks();
    if (!sc.atEnd())
        return false;
    value = QDateTime(date, time);
    return true;
}

QDateTime StrToDateTime(const QString &text, const FormatSettings &settings)
{
    QDateTime value;
    if (!TryStrToDateTime(text, value, settings))
        throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
    return value;
}

} // namespace kest
