#include "platform/script/ScriptFormat.h"

#include <QDateTime>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kest::script {

// ---------------------------------------------------------------- decimal digits

namespace {

/// A number as decimal digits: value = 0.d1d2d3... x 10^pointPos.
struct Decimal
{
    QString digits;   // no leading zeros; empty for zero
    int pointPos = 0;
    bool negative = false;
};

Decimal toDecimal(double x)
{
    Decimal dec;
    dec.negative = std::signbit(x) && x != 0;
    if (x == 0 || !std::isfinite(x))
        return dec;
    char buf[64];
    // 17 significant digits hold every double exactly enough for decimal rounding.
    std::snprintf(buf, sizeof buf, "%.16e", std::fabs(x));
    int i = 0;
    for (; buf[i] && buf[i] != 'e'; ++i) {
        if (buf[i] != '.')
            dec.digits += QLatin1Char(buf[i]);
    }
    dec.pointPos = std::atoi(buf + i + 1) + 1;
    while (dec.digits.endsWith(QLatin1Char('0')))
        dec.digits.chop(1);
    return dec;
}

/// Rounds half away from zero, keeping `decimals` digits after the point.
void roundDecimals(Decimal &dec, int decimals)
{
    const int keep = dec.pointPos + decimals;
    if (keep >= dec.digits.size())
        return;
    if (keep < 0) {
        dec.digits.clear();
        return;
    }
    const bool up = dec.digits.at(keep).unicode() >= '5';
    dec.digits.truncate(keep);
    if (up) {
        int p = keep - 1;
        while (p >= 0 && dec.digits.at(p) == QLatin1Char('9')) {
            dec.digits[p] = QLatin1Char('0');
            --p;
        }
        if (p < 0) {
            dec.digits.prepend(QLatin1Char('1'));
            ++dec.pointPos;
        } else {
            dec.digits[p] = QChar(dec.digits.at(p).unicode() + 1);
        }
    }
    while (dec.digits.endsWith(QLatin1Char('0')))
        dec.digits.chop(1);
    if (dec.digits.isEmpty())
        dec.pointPos = 0;
}

/// Rounds to `significant` digits, half away from zero.
void roundSignificant(Decimal &dec, int significant)
{
    if (dec.digits.isEmpty())
        return;
    roundDecimals(dec, significant - dec.pointPos);
}

QString integerDigits(const Decimal &dec)
{
    if (dec.pointPos <= 0 || dec.digits.isEmpty())
        return QStringLiteral("0");
    QString s = dec.digits.left(dec.pointPos);
    if (s.size() < dec.pointPos)
        s += QString(dec.pointPos - s.size(), QLatin1Char('0'));
    return s;
}

QString fractionDigits(const Decimal &dec, int decimals)
{
    QString f;
    for (int k = 0; k < decimals; ++k) {
        const int index = dec.pointPos + k;
        f += (index >= 0 && index < dec.digits.size()) ? dec.digits.at(index) : QLatin1Char('0');
    }
    return f;
}

QString groupThousands(const QString &digits, QChar separator)
{
    QString out;
    const int n = digits.size();
    for (int k = 0; k < n; ++k) {
        out += digits.at(k);
        const int left = n - k - 1;
        if (left > 0 && left % 3 == 0)
            out += separator;
    }
    return out;
}

QString fixedText(double x, int decimals, bool thousands, const FormatSettings &fs)
{
    if (std::isnan(x))
        return QStringLiteral("NAN");
    if (std::isinf(x))
        return x > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    Decimal dec = toDecimal(x);
    roundDecimals(dec, decimals);
    QString intPart = integerDigits(dec);
    if (thousands)
        intPart = groupThousands(intPart, fs.thousandSeparator);
    QString out = intPart;
    if (decimals > 0) {
        out += fs.decimalSeparator;
        out += fractionDigits(dec, decimals);
    }
    if (dec.negative && !dec.digits.isEmpty())
        out.prepend(QLatin1Char('-'));
    return out;
}

QString exponentText(double x, int precision, const FormatSettings &fs)
{
    if (std::isnan(x))
        return QStringLiteral("NAN");
    if (std::isinf(x))
        return x > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    Decimal dec = toDecimal(x);
    roundSignificant(dec, precision);
    const int exponent = dec.digits.isEmpty() ? 0 : dec.pointPos - 1;
    QString digits = dec.digits;
    if (digits.isEmpty())
        digits = QStringLiteral("0");
    while (digits.size() < precision)
        digits += QLatin1Char('0');
    QString out;
    if (dec.negative && !dec.digits.isEmpty())
        out += QLatin1Char('-');
    out += digits.at(0);
    if (precision > 1) {
        out += fs.decimalSeparator;
        out += QStringView(digits).mid(1);
    }
    out += QLatin1Char('E');
    out += exponent < 0 ? QLatin1Char('-') : QLatin1Char('+');
    out += QStringLiteral("%1").arg(std::abs(exponent), 3, 10, QLatin1Char('0'));
    return out;
}

QString generalText(double x, int precision, const FormatSettings &fs)
{
    if (precision >= 15)
        return floatToStr(x, fs);
    if (std::isnan(x) || std::isinf(x) || x == 0)
        return floatToStr(x, fs);
    Decimal dec = toDecimal(x);
    roundSignificant(dec, precision);
    if (dec.digits.isEmpty())
        return QStringLiteral("0");
    QString out;
    if (dec.negative)
        out += QLatin1Char('-');
    const int pointPos = dec.pointPos;
    if (pointPos > precision || pointPos < -3) {
        out += dec.digits.at(0);
        if (dec.digits.size() > 1) {
            out += fs.decimalSeparator;
            out += QStringView(dec.digits).mid(1);
        }
        out += QLatin1Char('E');
        if (pointPos - 1 < 0)
            out += QLatin1Char('-');
        out += QString::number(std::abs(pointPos - 1));
        return out;
    }
    if (pointPos <= 0) {
        out += QLatin1Char('0');
        out += fs.decimalSeparator;
        out += QString(-pointPos, QLatin1Char('0'));
        out += dec.digits;
    } else if (pointPos >= dec.digits.size()) {
        out += dec.digits;
        out += QString(pointPos - dec.digits.size(), QLatin1Char('0'));
    } else {
        out += QStringView(dec.digits).left(pointPos);
        out += fs.decimalSeparator;
        out += QStringView(dec.digits).mid(pointPos);
    }
    return out;
}

QString currencyText(double x, int decimals, const FormatSettings &fs)
{
    const QString number = fixedText(std::fabs(x), decimals, true, fs);
    const QString &c = fs.currencyString;
    const bool negative = x < 0 && number != fixedText(0, decimals, true, fs);
    if (!negative) {
        switch (fs.currencyFormat) {
        case 1: return number + c;
        case 2: return c + QLatin1Char(' ') + number;
        case 3: return number + QLatin1Char(' ') + c;
        default: return c + number;
        }
    }
    switch (fs.negCurrFormat) {
    case 1: return QLatin1Char('-') + c + number;
    case 2: return c + QLatin1Char('-') + number;
    case 3: return c + number + QLatin1Char('-');
    case 4: return QLatin1Char('(') + number + c + QLatin1Char(')');
    case 5: return QLatin1Char('-') + number + c;
    case 6: return number + QLatin1Char('-') + c;
    case 7: return number + c + QLatin1Char('-');
    case 8: return QLatin1Char('-') + number + QLatin1Char(' ') + c;
    case 9: return QLatin1Char('-') + c + QLatin1Char(' ') + number;
    case 10: return number + QLatin1Char(' ') + c + QLatin1Char('-');
    case 11: return c + QLatin1Char(' ') + number + QLatin1Char('-');
    case 12: return c + QLatin1String(" -") + number;
    case 13: return number + QLatin1String("- ") + c;
    case 14: return QLatin1String("(") + c + QLatin1Char(' ') + number + QLatin1Char(')');
    case 15: return QLatin1Char('(') + number + QLatin1Char(' ') + c + QLatin1Char(')');
    default: return QLatin1Char('(') + c + number + QLatin1Char(')');
    }
}

} // namespace

// ---------------------------------------------------------------- Format

QString formatText(const QString &format, const std::vector<Value> &args, const FormatSettings &fs)
{
    const auto invalid = [&]() -> ScriptError {
        return ScriptError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(format),
                           QStringLiteral("EConvertError"));
    };
    QString out;
    size_t nextArg = 0;
    const int n = format.size();
    int p = 0;
    while (p < n) {
        const QChar c = format.at(p);
        if (c != QLatin1Char('%')) {
            out += c;
            ++p;
            continue;
        }
        ++p;
        if (p < n && format.at(p) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++p;
            continue;
        }
        // %[index:][-][width][.prec]type
        const auto readNumber = [&](int &value) -> bool {
            if (p < n && format.at(p) == QLatin1Char('*')) {
                ++p;
                if (nextArg >= args.size())
                    throw ScriptError(QStringLiteral("No argument for format '%1'").arg(format),
                                      QStringLiteral("EConvertError"));
                const Value &a = args[nextArg++];
                if (a.kind != ValueKind::Integer && a.kind != ValueKind::Int64)
                    throw invalid();
                value = int(a.i);
                return true;
            }
            bool any = false;
            value = 0;
            while (p < n && format.at(p).unicode() >= '0' && format.at(p).unicode() <= '9') {
                value = value * 10 + (format.at(p).unicode() - '0');
                if (value > 100000)
                    throw invalid();
                ++p;
                any = true;
            }
            return any;
        };
        int number = 0;
        bool hasNumber = readNumber(number);
        if (hasNumber && p < n && format.at(p) == QLatin1Char(':')) {
            nextArg = size_t(number);
            ++p;
            hasNumber = false;
        }
        bool leftAlign = false;
        if (p < n && format.at(p) == QLatin1Char('-')) {
            leftAlign = true;
            ++p;
        }
        int width = -1;
        if (hasNumber)
            width = number;
        else if (readNumber(number))
            width = number;
        int precision = -1;
        if (p < n && format.at(p) == QLatin1Char('.')) {
            ++p;
            if (!readNumber(precision))
                precision = 0;
        }
        if (p >= n)
            throw invalid();
        const char16_t type = QChar::toLower(format.at(p).unicode());
        ++p;
        if (nextArg >= args.size())
            throw ScriptError(QStringLiteral("No argument for format '%1'").arg(format),
                                      QStringLiteral("EConvertError"));
        const Value &arg = args[nextArg++];
        const bool integral = arg.kind == ValueKind::Integer || arg.kind == ValueKind::Int64;
        const bool floating = arg.kind == ValueKind::Double || arg.kind == ValueKind::Currency
                              || arg.kind == ValueKind::Date;
        const auto floatArg = [&]() {
            return arg.kind == ValueKind::Currency ? double(arg.i) / 10000.0 : arg.d;
        };
        QString text;
        switch (type) {
        case 'd':
        case 'u': {
            if (!integral)
                throw invalid();
            int64_t v = arg.i;
            if (type == 'u' && v < 0 && arg.kind == ValueKind::Integer)
                v = int64_t(uint32_t(int32_t(v)));
            const bool negative = v < 0;
            QString digits = QString::number(negative ? uint64_t(0) - uint64_t(v) : uint64_t(v));
            if (precision > digits.size())
                digits = QString(precision - digits.size(), QLatin1Char('0')) + digits;
            text = negative ? QLatin1Char('-') + digits : digits;
            break;
        }
        case 'x': {
            if (!integral)
                throw invalid();
            const uint64_t v = arg.kind == ValueKind::Integer ? uint64_t(uint32_t(int32_t(arg.i)))
                                                              : uint64_t(arg.i);
            text = QString::number(v, 16).toUpper();
            if (precision > text.size())
                text = QString(precision - text.size(), QLatin1Char('0')) + text;
            break;
        }
        case 'f':
            if (!floating)
                throw invalid();
            text = fixedText(floatArg(), precision < 0 ? 2 : std::min(precision, 18), false, fs);
            break;
        case 'n':
            if (!floating)
                throw invalid();
            text = fixedText(floatArg(), precision < 0 ? 2 : std::min(precision, 18), true, fs);
            break;
        case 'm':
            if (!floating)
                throw invalid();
            text = currencyText(floatArg(), precision < 0 ? fs.currencyDecimals : std::min(precision, 18), fs);
            break;
        case 'e':
            if (!floating)
                throw invalid();
            text = exponentText(floatArg(), precision < 0 ? 15 : std::clamp(precision, 1, 18), fs);
            break;
        case 'g':
            if (!floating)
                throw invalid();
            text = generalText(floatArg(), precision < 0 ? 15 : std::clamp(precision, 1, 18), fs);
            break;
        case 's':
            if (arg.kind != ValueKind::String)
                throw invalid();
            text = arg.s;
            if (precision >= 0 && precision < text.size())
                text.truncate(precision);
            break;
        default:
            throw invalid();
        }
        if (width > text.size()) {
            const QString pad(width - text.size(), QLatin1Char(' '));
            text = leftAlign ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

// ---------------------------------------------------------------- FormatFloat

namespace {

struct PatternToken
{
    enum Kind { Zero, Hash, Point, Comma, Exponent, Literal } kind;
    QString text;          // literal text, or "E+" / "E-" / "e+" / "e-"
};

QList<QString> splitSections(const QString &pattern)
{
    QList<QString> sections;
    QString current;
    QChar quote;
    for (const QChar c : pattern) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            current += c;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            current += c;
        } else if (c == QLatin1Char(';')) {
            sections << current;
            current.clear();
        } else {
            current += c;
        }
    }
    sections << current;
    return sections;
}

QList<PatternToken> tokenize(const QString &section)
{
    QList<PatternToken> tokens;
    const int n = section.size();
    for (int p = 0; p < n; ++p) {
        const QChar c = section.at(p);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const int end = section.indexOf(c, p + 1);
            const int stop = end < 0 ? n : end;
            tokens.append({PatternToken::Literal, section.mid(p + 1, stop - p - 1)});
            p = stop;
        } else if (c == QLatin1Char('0')) {
            tokens.append({PatternToken::Zero, QString()});
        } else if (c == QLatin1Char('#')) {
            tokens.append({PatternToken::Hash, QString()});
        } else if (c == QLatin1Char('.')) {
            tokens.append({PatternToken::Point, QString()});
        } else if (c == QLatin1Char(',')) {
            tokens.append({PatternToken::Comma, QString()});
        } else if ((c == QLatin1Char('E') || c == QLatin1Char('e')) && p + 1 < n
                   && (section.at(p + 1) == QLatin1Char('+') || section.at(p + 1) == QLatin1Char('-'))) {
            tokens.append({PatternToken::Exponent, section.mid(p, 2)});
            ++p;
        } else {
            tokens.append({PatternToken::Literal, QString(c)});
        }
    }
    return tokens;
}

QString formatSection(const QList<PatternToken> &tokens, double value, bool addMinus,
                      const FormatSettings &fs)
{
    // Shape of the pattern.
    int pointIndex = -1, exponentIndex = -1;
    bool thousands = false;
    for (int k = 0; k < tokens.size(); ++k) {
        const auto kind = tokens[k].kind;
        if (kind == PatternToken::Point && pointIndex < 0 && exponentIndex < 0)
            pointIndex = k;
        else if (kind == PatternToken::Exponent && exponentIndex < 0)
            exponentIndex = k;
        else if (kind == PatternToken::Comma && (pointIndex < 0) && exponentIndex < 0)
            thousands = true;
    }
    const int intEnd = pointIndex >= 0 ? pointIndex : exponentIndex >= 0 ? exponentIndex : int(tokens.size());
    const int fracEnd = exponentIndex >= 0 ? exponentIndex : int(tokens.size());
    int intPlaces = 0, minInt = 0;
    bool seenZero = false;
    for (int k = 0; k < intEnd; ++k) {
        const auto kind = tokens[k].kind;
        if (kind == PatternToken::Zero || kind == PatternToken::Hash) {
            ++intPlaces;
            if (kind == PatternToken::Zero)
                seenZero = true;
            if (seenZero)
                ++minInt;
        }
    }
    int maxDec = 0, minDec = 0;
    if (pointIndex >= 0) {
        for (int k = pointIndex + 1; k < fracEnd; ++k) {
            const auto kind = tokens[k].kind;
            if (kind == PatternToken::Zero || kind == PatternToken::Hash) {
                ++maxDec;
                if (kind == PatternToken::Zero)
                    minDec = maxDec;
            }
        }
    }
    int expDigits = 0;
    if (exponentIndex >= 0) {
        for (int k = exponentIndex + 1; k < int(tokens.size()); ++k) {
            if (tokens[k].kind == PatternToken::Zero || tokens[k].kind == PatternToken::Hash)
                ++expDigits;
        }
    }

    // The digits.
    Decimal dec = toDecimal(std::fabs(value));
    int exponent = 0;
    if (exponentIndex >= 0 && !dec.digits.isEmpty()) {
        const int lead = std::max(intPlaces, 1);
        exponent = dec.pointPos - lead;
        dec.pointPos = lead;
        roundDecimals(dec, maxDec);
        if (dec.pointPos > lead) { // rounding carried into a new digit
            ++exponent;
            dec.pointPos = lead;
        }
    } else {
        roundDecimals(dec, maxDec);
    }
    QString intDigits = dec.pointPos > 0 ? integerDigits(dec) : QString();
    if (intDigits == QLatin1String("0"))
        intDigits.clear();
    if (intDigits.size() < minInt)
        intDigits = QString(minInt - intDigits.size(), QLatin1Char('0')) + intDigits;
    QString frac = fractionDigits(dec, maxDec);
    while (frac.size() > minDec && frac.endsWith(QLatin1Char('0')))
        frac.chop(1);

    QString out;
    if (addMinus && !dec.digits.isEmpty())
        out += QLatin1Char('-');
    int placesLeft = intPlaces;
    bool emittedDigit = false;
    const int intLen = intDigits.size();
    const auto emitDigit = [&](int indexFromRight) {
        out += intDigits.at(intLen - 1 - indexFromRight);
        emittedDigit = true;
        if (thousands && indexFromRight > 0 && indexFromRight % 3 == 0)
            out += fs.thousandSeparator;
    };
    bool firstPlace = true;
    for (int k = 0; k < intEnd; ++k) {
        const auto &t = tokens[k];
        if (t.kind == PatternToken::Zero || t.kind == PatternToken::Hash) {
            const int position = placesLeft - 1;
            if (firstPlace) {
                for (int d = intLen - 1; d > position; --d)
                    emitDigit(d);
                firstPlace = false;
            }
            if (position < intLen)
                emitDigit(position);
            --placesLeft;
        } else if (t.kind == PatternToken::Literal) {
            if (emittedDigit || firstPlace)
                out += t.text;
        }
    }
    if (intPlaces == 0)
        out += intDigits;
    if (pointIndex >= 0) {
        if (!frac.isEmpty())
            out += fs.decimalSeparator;
        int place = 0;
        for (int k = pointIndex + 1; k < fracEnd; ++k) {
            const auto &t = tokens[k];
            if (t.kind == PatternToken::Zero || t.kind == PatternToken::Hash) {
                if (place < frac.size())
                    out += frac.at(place);
                ++place;
            } else if (t.kind == PatternToken::Literal) {
                out += t.text;
            }
        }
    }
    if (exponentIndex >= 0) {
        const QString &e = tokens[exponentIndex].text;
        out += e.at(0);
        if (exponent < 0)
            out += QLatin1Char('-');
        else if (e.at(1) == QLatin1Char('+'))
            out += QLatin1Char('+');
        QString digits = QString::number(std::abs(exponent));
        if (digits.size() < expDigits)
            digits = QString(expDigits - digits.size(), QLatin1Char('0')) + digits;
        out += digits;
        for (int k = exponentIndex + 1; k < int(tokens.size()); ++k) {
            if (tokens[k].kind == PatternToken::Literal)
                out += tokens[k].text;
        }
    }
    return out;
}

} // namespace

QString formatFloat(const QString &pattern, double value, const FormatSettings &fs)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (pattern.isEmpty())
        return floatToStr(value, fs);
    const QList<QString> sections = splitSections(pattern);
    int index = 0;
    if (value < 0 && sections.size() > 1 && !sections[1].isEmpty())
        index = 1;
    QList<PatternToken> tokens = tokenize(sections[index]);
    QString text = formatSection(tokens, value, index == 0 && value < 0, fs);
    if (sections.size() > 2 && !sections[2].isEmpty()) {
        // The zero section applies to values that round to zero in the chosen section.
        bool anyNonZero = false;
        for (const QChar c : text) {
            if (c.unicode() >= '1' && c.unicode() <= '9')
                anyNonZero = true;
        }
        if (!anyNonZero)
            text = formatSection(tokenize(sections[2]), 0, false, fs);
    }
    return text;
}

// ---------------------------------------------------------------- dates

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int &y, int &m, int &d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

constexpr int64_t kUnixToDelphi = 25569; // 1970-01-01 is day 25569 after 1899-12-30

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

} // namespace

bool tryEncodeDate(int year, int month, int day, double &out)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return false;
    out = double(daysFromCivil(year, month, day) + kUnixToDelphi);
    return true;
}

bool tryEncodeTime(int hour, int minute, int second, int millisecond, double &out)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59
        || millisecond < 0 || millisecond > 999)
        return false;
    out = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
    return true;
}

void decodeDate(double dateTime, int &year, int &month, int &day)
{
    if (!std::isfinite(dateTime) || std::fabs(dateTime) > 3e6) {
        year = month = day = 0;
        return;
    }
    civilFromDays(int64_t(std::trunc(dateTime)) - kUnixToDelphi, year, month, day);
}

void decodeTime(double dateTime, int &hour, int &minute, int &second, int &millisecond)
{
    if (!std::isfinite(dateTime)) {
        hour = minute = second = millisecond = 0;
        return;
    }
    int64_t ms = int64_t(std::nearbyint(std::fabs(dateTime - std::trunc(dateTime)) * 86400000.0));
    if (ms >= 86400000)
        ms = 86399999;
    hour = int(ms / 3600000);
    minute = int(ms / 60000 % 60);
    second = int(ms / 1000 % 60);
    millisecond = int(ms % 1000);
}

int dayOfWeek(double dateTime)
{
    // 30 December 1899 was a Saturday.
    const int64_t days = int64_t(std::floor(dateTime));
    return int(((days % 7) + 7 + 6) % 7) + 1;
}

double currentDateTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    double date = 0, time = 0;
    tryEncodeDate(d.year(), d.month(), d.day(), date);
    tryEncodeTime(t.hour(), t.minute(), t.second(), t.msec(), time);
    return date + time;
}

static QString formatDateTimeImpl(const QString &pattern, double dateTime, const FormatSettings &fs,
                                  int depth)
{
    const QString fmt = pattern.isEmpty() ? QStringLiteral("c") : pattern;
    int year, month, day, hour, minute, second, ms;
    decodeDate(dateTime, year, month, day);
    decodeTime(dateTime, hour, minute, second, ms);
    // A 12-hour clock when the pattern holds an am/pm marker.
    const QString lower = fmt.toLower();
    const bool twelve = lower.contains(QLatin1String("am/pm")) || lower.contains(QLatin1String("a/p"))
                        || lower.contains(QLatin1String("ampm"));
    QString out;
    bool lastWasHour = false;
    const int n = fmt.size();
    int p = 0;
    const auto count = [&](char16_t letter) {
        int k = p;
        while (k < n && QChar::toLower(fmt.at(k).unicode()) == letter)
            ++k;
        return k - p;
    };
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    const auto name = [](const QStringList &names, int index) {
        return index >= 0 && index < names.size() ? names.at(index) : QString();
    };
    // "c", "ddddd" and "t" expand to the settings' own patterns, once: those never expand again.
    while (p < n) {
        const QChar c = fmt.at(p);
        const char16_t l = QChar::toLower(c.unicode());
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const int end = fmt.indexOf(c, p + 1);
            const int stop = end < 0 ? n : end;
            out += QStringView(fmt).mid(p + 1, stop - p - 1);
            p = stop + 1;
            continue;
        }
        switch (l) {
        case 'c': {
            ++p;
            if (depth > 0)
                break;
            out += formatDateTimeImpl(fs.shortDateFormat, dateTime, fs, depth + 1);
            if (hour || minute || second || ms) {
                out += QLatin1Char(' ');
                out += formatDateTimeImpl(fs.longTimeFormat, dateTime, fs, depth + 1);
            }
            lastWasHour = false;
            break;
        }
        case 'd': {
            const int k = count('d');
            p += k;
            if (k == 1) out += QString::number(day);
            else if (k == 2) out += two(day);
            else if (k == 3) out += name(fs.shortDayNames, dayOfWeek(dateTime) - 1);
            else if (k == 4) out += name(fs.longDayNames, dayOfWeek(dateTime) - 1);
            else if (k == 5 && depth == 0) out += formatDateTimeImpl(fs.shortDateFormat, dateTime, fs, 1);
            else if (depth == 0) out += formatDateTimeImpl(fs.longDateFormat, dateTime, fs, 1);
            lastWasHour = false;
            break;
        }
        case 'm': {
            const int k = count('m');
            p += k;
            if (lastWasHour && k <= 2) {
                out += k == 1 ? QString::number(minute) : two(minute);
            } else if (k == 1) {
                out += QString::number(month);
            } else if (k == 2) {
                out += two(month);
            } else if (k == 3) {
                out += name(fs.shortMonthNames, month - 1);
            } else {
                out += name(fs.longMonthNames, month - 1);
            }
            lastWasHour = false;
            break;
        }
        case 'y': {
            const int k = count('y');
            p += k;
            out += k <= 2 ? two(year % 100) : QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
            lastWasHour = false;
            break;
        }
        case 'h': {
            const int k = count('h');
            p += k;
            int h = hour;
            if (twelve) {
                h = hour % 12;
                if (h == 0)
                    h = 12;
            }
            out += k == 1 ? QString::number(h) : two(h);
            lastWasHour = true;
            break;
        }
        case 'n': {
            const int k = count('n');
            p += k;
            out += k == 1 ? QString::number(minute) : two(minute);
            lastWasHour = false;
            break;
        }
        case 's': {
            const int k = count('s');
            p += k;
            out += k == 1 ? QString::number(second) : two(second);
            lastWasHour = false;
            break;
        }
        case 'z': {
            const int k = count('z');
            p += k;
            out += k == 1 ? QString::number(ms) : QStringLiteral("%1").arg(ms, 3, 10, QLatin1Char('0'));
            lastWasHour = false;
            break;
        }
        case 't': {
            const int k = count('t');
            p += k;
            if (depth == 0)
                out += formatDateTimeImpl(k == 1 ? fs.shortTimeFormat : fs.longTimeFormat, dateTime, fs, 1);
            lastWasHour = false;
            break;
        }
        case 'a': {
            const QStringView rest = QStringView(lower).mid(p);
            if (rest.startsWith(QLatin1String("am/pm"))) {
                out += hour < 12 ? QStringLiteral("am") : QStringLiteral("pm");
                if (fmt.at(p).isUpper())
                    out = out.left(out.size() - 2) + (hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
                p += 5;
            } else if (rest.startsWith(QLatin1String("a/p"))) {
                const bool upper = fmt.at(p).isUpper();
                out += hour < 12 ? (upper ? QLatin1Char('A') : QLatin1Char('a'))
                                 : (upper ? QLatin1Char('P') : QLatin1Char('p'));
                p += 3;
            } else if (rest.startsWith(QLatin1String("ampm"))) {
                out += hour < 12 ? fs.timeAMString : fs.timePMString;
                p += 4;
            } else {
                out += c;
                ++p;
            }
            break;
        }
        case '/':
            out += fs.dateSeparator;
            ++p;
            break;
        case ':':
            out += fs.timeSeparator;
            ++p;
            break;
        default:
            out += c;
            ++p;
            break;
        }
    }
    return out;
}

QString formatDateTime(const QString &pattern, double dateTime, const FormatSettings &fs)
{
    return formatDateTimeImpl(pattern, dateTime, fs, 0);
}

QString dateToStr(double date, const FormatSettings &fs)
{
    return formatDateTime(fs.shortDateFormat, date, fs);
}

QString timeToStr(double time, const FormatSettings &fs)
{
    return formatDateTime(fs.longTimeFormat, time, fs);
}

QString dateTimeToStr(double dateTime, const FormatSettings &fs)
{
    return formatDateTime(QStringLiteral("c"), dateTime, fs);
}

namespace {

/// Reads up to `maxDigits` digits at p; false when there is none.
bool readNumber(const QString &t, int &p, int &value, int maxDigits = 9)
{
    int digits = 0;
    value = 0;
    while (p < t.size() && digits < maxDigits && t.at(p).unicode() >= '0' && t.at(p).unicode() <= '9') {
        value = value * 10 + (t.at(p).unicode() - '0');
        ++p;
        ++digits;
    }
    return digits > 0;
}

void skipBlanks(const QString &t, int &p)
{
    while (p < t.size() && t.at(p) == QLatin1Char(' '))
        ++p;
}

enum class DateOrder { DMY, MDY, YMD };

DateOrder orderOf(const QString &format)
{
    for (const QChar c : format) {
        const char16_t l = QChar::toLower(c.unicode());
        if (l == 'd') return DateOrder::DMY;
        if (l == 'm') return DateOrder::MDY;
        if (l == 'y') return DateOrder::YMD;
    }
    return DateOrder::DMY;
}

bool scanDate(const QString &t, int &p, double &out, const FormatSettings &fs)
{
    int numbers[3];
    int digitsOfYear = 0;
    int count = 0;
    skipBlanks(t, p);
    for (; count < 3; ++count) {
        const int start = p;
        if (!readNumber(t, p, numbers[count], 4))
            return false;
        if (p - start > 2)
            digitsOfYear = p - start;
        if (count < 2) {
            if (p < t.size() && t.at(p) == fs.dateSeparator) {
                ++p;
            } else {
                ++count;
                break;
            }
        }
    }
    if (count > 3)
        count = 3;
    const DateOrder order = orderOf(fs.shortDateFormat);
    int year, month, day;
    int currentYear, currentMonth, currentDay;
    decodeDate(currentDateTime(), currentYear, currentMonth, currentDay);
    bool yearGiven = true;
    if (count == 3) {
        switch (order) {
        case DateOrder::DMY: day = numbers[0]; month = numbers[1]; year = numbers[2]; break;
        case DateOrder::MDY: month = numbers[0]; day = numbers[1]; year = numbers[2]; break;
        default: year = numbers[0]; month = numbers[1]; day = numbers[2]; break;
        }
    } else if (count == 2) {
        yearGiven = false;
        year = currentYear;
        if (order == DateOrder::MDY) {
            month = numbers[0];
            day = numbers[1];
        } else if (order == DateOrder::DMY) {
            day = numbers[0];
            month = numbers[1];
        } else {
            month = numbers[0];
            day = numbers[1];
        }
    } else {
        return false;
    }
    if (yearGiven && digitsOfYear <= 2 && year < 100) {
        // Within fifty years of the current year.
        const int century = currentYear - currentYear % 100;
        year += century;
        if (year > currentYear + 50)
            year -= 100;
        else if (year < currentYear - 50)
            year += 100;
    }
    return tryEncodeDate(year, month, day, out);
}

bool scanTime(const QString &t, int &p, double &out, const FormatSettings &fs)
{
    skipBlanks(t, p);
    int hour = 0, minute = 0, second = 0, ms = 0;
    if (!readNumber(t, p, hour, 2))
        return false;
    if (p < t.size() && t.at(p) == fs.timeSeparator) {
        ++p;
        if (!readNumber(t, p, minute, 2))
            return false;
        if (p < t.size() && t.at(p) == fs.timeSeparator) {
            ++p;
            if (!readNumber(t, p, second, 2))
                return false;
            if (p < t.size() && (t.at(p) == fs.decimalSeparator || t.at(p) == QLatin1Char('.'))) {
                ++p;
                if (!readNumber(t, p, ms, 3))
                    return false;
            }
        }
    } else {
        // A lone number is a time only with an am/pm marker.
        skipBlanks(t, p);
        if (p >= t.size())
            return false;
    }
    skipBlanks(t, p);
    const QStringView rest = QStringView(t).mid(p);
    if (rest.startsWith(QLatin1String("am"), Qt::CaseInsensitive)
        || rest.startsWith(QLatin1String("pm"), Qt::CaseInsensitive)) {
        if (hour < 1 || hour > 12)
            return false;
        const bool pm = rest.at(0).toLower() == QLatin1Char('p');
        hour = hour % 12 + (pm ? 12 : 0);
        p += 2;
    }
    return tryEncodeTime(hour, minute, second, ms, out);
}

} // namespace

bool tryStrToDate(const QString &text, double &out, const FormatSettings &fs)
{
    int p = 0;
    double d;
    if (!scanDate(text, p, d, fs))
        return false;
    skipBlanks(text, p);
    if (p != text.size())
        return false;
    out = d;
    return true;
}

bool tryStrToDateTime(const QString &text, double &out, const FormatSettings &fs)
{
    int p = 0;
    double date = 0, time = 0;
    if (scanDate(text, p, date, fs)) {
        skipBlanks(text, p);
        if (p == text.size()) {
            out = date;
            return true;
        }
        if (!scanTime(text, p, time, fs))
            return false;
        skipBlanks(text, p);
        if (p != text.size())
            return false;
        out = date < 0 ? date - time : date + time;
        return true;
    }
    p = 0;
    if (!scanTime(text, p, time, fs))
        return false;
    skipBlanks(text, p);
    if (p != text.size())
        return false;
    out = time;
    return true;
}

} // namespace kest::script
