#include "importengine/zelImporterValue.h"

#include "importengine/zelImporterTexts.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <limits>

namespace kest::importengine {

namespace {

const QDate kDayZero(1899, 12, 30);

qint64 roundHalfEven(double v)
{
    const double r = std::nearbyint(v); // the default rounding mode is to nearest, ties to even
    return qint64(r);
}

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

} // namespace

QString FieldTypeName(impFieldType type)
{
    switch (type) {
    case iftString: return QStringLiteral("String");
    case iftInteger: return QStringLiteral("Integer");
    case iftFloat: return QStringLiteral("Float");
    case iftBoolean: return QStringLiteral("Boolean");
    case iftDate: return QStringLiteral("Date");
    case iftNull: return QStringLiteral("Null");
    }
    return QStringLiteral("Null");
}

EImporterException::EImporterException(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{}

// ---------------------------------------------------------------- ImpVariant

ImpVariant::ImpVariant(const QString &text) : m_type(Type::String), m_text(text) {}
ImpVariant::ImpVariant(const char *text) : m_type(Type::String), m_text(QString::fromUtf8(text)) {}
ImpVariant::ImpVariant(int value) : m_type(Type::Int32), m_int(value) {}
ImpVariant::ImpVariant(qint64 value) : m_type(Type::Int64), m_int(value) {}
ImpVariant::ImpVariant(double value) : m_type(Type::Double), m_double(value) {}
ImpVariant::ImpVariant(bool value) : m_type(Type::Boolean), m_int(value ? 1 : 0) {}

ImpVariant ImpVariant::null()
{
    ImpVariant v;
    v.m_type = Type::Null;
    return v;
}

ImpVariant ImpVariant::fromCurrencyScaled(qint64 scaled)
{
    ImpVariant v;
    v.m_type = Type::Currency;
    v.m_int = scaled;
    return v;
}

ImpVariant ImpVariant::currency(double value)
{
    return fromCurrencyScaled(roundHalfEven(value * 10000.0));
}

ImpVariant ImpVariant::date(double serial)
{
    ImpVariant v;
    v.m_type = Type::Date;
    v.m_double = serial;
    return v;
}

ImpVariant ImpVariant::date(const QDate &d) { return date(DateToSerial(d)); }

bool ImpVariant::isNullOrEmptyText() const
{
    return m_type == Type::Null || m_type == Type::Empty || (m_type == Type::String && m_text.isEmpty());
}

bool ImpVariant::isNumeric() const
{
    return m_type == Type::Int32 || m_type == Type::Int64 || m_type == Type::Double
           || m_type == Type::Currency;
}

double ImpVariant::toDouble() const
{
    switch (m_type) {
    case Type::Int32:
    case Type::Int64: return double(m_int);
    case Type::Double:
    case Type::Date: return m_double;
    case Type::Currency: return double(m_int) / 10000.0;
    case Type::Boolean: return m_int ? 1.0 : 0.0;
    case Type::String: {
        const ImpVariant f = TextToFloatVariant(m_text);
        return f.type() == Type::Double ? f.m_double : 0.0;
    }
    default: return 0.0;
    }
}

qint64 ImpVariant::toInt64() const
{
    switch (m_type) {
    case Type::Int32:
    case Type::Int64:
    case Type::Boolean: return m_int;
    case Type::Double:
    case Type::Date: return roundHalfEven(m_double);
    case Type::Currency: return roundHalfEven(double(m_int) / 10000.0);
    case Type::String: {
        bool ok = false;
        const qint64 v = ReadPlatformInteger(m_text, &ok);
        return ok ? v : roundHalfEven(toDouble());
    }
    default: return 0;
    }
}

bool ImpVariant::toBool() const
{
    switch (m_type) {
    case Type::Boolean:
    case Type::Int32:
    case Type::Int64:
    case Type::Currency: return m_int != 0;
    case Type::Double:
    case Type::Date: return m_double != 0.0;
    case Type::String: return TextToBooleanVariant(m_text).m_int != 0;
    default: return false;
    }
}

QDate ImpVariant::toDate() const { return SerialToDate(toDouble()); }

bool ImpVariant::equals(const ImpVariant &o) const
{
    if (m_type == Type::Null || o.m_type == Type::Null)
        return m_type == o.m_type;
    if (m_type == Type::Empty || o.m_type == Type::Empty)
        return m_type == o.m_type;
    if (m_type == Type::String && o.m_type == Type::String)
        return m_text == o.m_text;
    if (m_type == Type::Boolean && o.m_type == Type::Boolean)
        return m_int == o.m_int;
    if (m_type == Type::String || o.m_type == Type::String) {
        const ImpVariant &s = m_type == Type::String ? *this : o;
        const ImpVariant &n = m_type == Type::String ? o : *this;
        const ImpVariant f = TextToFloatVariant(s.m_text);
        if (f.m_type == Type::Double)
            return f.m_double == n.toDouble();
        return s.m_text == VariantToText(n);
    }
    if ((m_type == Type::Int32 || m_type == Type::Int64 || m_type == Type::Boolean)
        && (o.m_type == Type::Int32 || o.m_type == Type::Int64 || o.m_type == Type::Boolean))
        return m_int == o.m_int;
    if (m_type == Type::Currency && o.m_type == Type::Currency)
        return m_int == o.m_int;
    return toDouble() == o.toDouble();
}

QString ImpVariant::debugText() const
{
    switch (m_type) {
    case Type::Empty: return QStringLiteral("Empty");
    case Type::Null: return QStringLiteral("Null");
    case Type::String: return QStringLiteral("String(%1)").arg(m_text);
    case Type::Int32: return QStringLiteral("Int32(%1)").arg(m_int);
    case Type::Int64: return QStringLiteral("Int64(%1)").arg(m_int);
    case Type::Double: return QStringLiteral("Double(%1)").arg(VariantToText(*this));
    case Type::Currency: return QStringLiteral("Currency(%1)").arg(VariantToText(*this));
    case Type::Boolean: return QStringLiteral("Boolean(%1)").arg(m_int ? "true" : "false");
    case Type::Date: return QStringLiteral("Date(%1)").arg(m_double, 0, 'g', 15);
    }
    return {};
}

// ---------------------------------------------------------------- dates

double DateToSerial(const QDate &date) { return double(kDayZero.daysTo(date)); }

QDate SerialToDate(double serial)
{
    if (!std::isfinite(serial))
        return {};
    return kDayZero.addDays(qint64(std::trunc(serial)));
}

// ---------------------------------------------------------------- readings

namespace {
qint64 readInteger(const QString &text, bool *ok, bool xPrefixes)
{
    *ok = false;
    int i = 0;
    const int n = int(text.size());
    while (i < n && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    bool hex = false;
    if (i < n && text.at(i) == QLatin1Char('$')) {
        hex = true;
        ++i;
    } else if (xPrefixes && i < n && (text.at(i) == QLatin1Char('x') || text.at(i) == QLatin1Char('X'))) {
        hex = true;
        ++i;
    } else if (xPrefixes && i + 1 < n && text.at(i) == QLatin1Char('0')
               && (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return 0;
    quint64 value = 0;
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    for (; i < n; ++i) {
        const int d = hex ? hexDigit(text.at(i)) : (isAsciiDigit(text.at(i)) ? text.at(i).unicode() - '0' : -1);
        if (d < 0)
            return 0;
        const quint64 base = hex ? 16 : 10;
        if (value > (limit - quint64(d)) / base)
            return 0; // out of range
        value = value * base + quint64(d);
    }
    *ok = true;
    return negative ? qint64(0 - value) : qint64(value);
}
} // namespace

qint64 ReadPlatformInteger(const QString &text, bool *ok)
{
    return readInteger(text, ok, true);
}

int IntegerOrZero(const QString &text, bool *ok)
{
    bool valid = false;
    const qint64 v = readInteger(text, &valid, false);
    valid = valid && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
    if (ok)
        *ok = valid;
    return valid ? int(v) : 0;
}

bool IsNullWord(const QString &text)
{
    return text.size() == 4 && AsciiLower(text) == QLatin1String("null");
}

ImpVariant TextToIntegerVariant(const QString &text)
{
    if (IsNullWord(text))
        return ImpVariant::null();
    bool ok = false;
    const qint64 v = ReadPlatformInteger(text, &ok);
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return ImpVariant::null();
    return ImpVariant(int(v));
}

ImpVariant TextToFloatVariant(const QString &text)
{
    if (IsNullWord(text))
        return ImpVariant::null();
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    t = TrimBlanksAndControls(t);
    // [+-] (digits [.] digits* | . digits) [(e|E) [+-] digits]; checked by
    // hand rather than by a regular expression: every float cell of a run
    // comes through here.
    {
        const int n = int(t.size());
        int i = 0;
        if (i < n && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-')))
            ++i;
        int intDigits = 0;
        while (i < n && isAsciiDigit(t.at(i))) {
            ++i;
            ++intDigits;
        }
        int fracDigits = 0;
        if (i < n && t.at(i) == QLatin1Char('.')) {
            ++i;
            while (i < n && isAsciiDigit(t.at(i))) {
                ++i;
                ++fracDigits;
            }
        }
        if (intDigits == 0 && fracDigits == 0)
            return ImpVariant::null();
        if (i < n && (t.at(i) == QLatin1Char('e') || t.at(i) == QLatin1Char('E'))) {
            ++i;
            if (i < n && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-')))
                ++i;
            int expDigits = 0;
            while (i < n && isAsciiDigit(t.at(i))) {
                ++i;
                ++expDigits;
            }
            if (expDigits == 0)
                return ImpVariant::null();
        }
        if (i != n)
            return ImpVariant::null();
    }
    // The text is now plain ASCII: read it with the correctly rounded,
    // locale-free reader of the standard library.
    char buffer[128];
    const int n = int(t.size());
    double d = 0.0;
    if (n < int(sizeof(buffer))) {
        int from = 0;
        const bool negative = t.at(0) == QLatin1Char('-');
        if (negative || t.at(0) == QLatin1Char('+'))
            from = 1;
        for (int i = from; i < n; ++i)
            buffer[i - from] = char(t.at(i).unicode());
        const auto [end, error] = std::from_chars(buffer, buffer + (n - from), d);
        if (error != std::errc() || end != buffer + (n - from))
            return ImpVariant::null();
        if (negative)
            d = -d;
    } else {
        bool ok = false;
        d = t.toDouble(&ok);
        if (!ok)
            return ImpVariant::null();
    }
    if (!std::isfinite(d))
        return ImpVariant::null();
    return ImpVariant(d);
}

ImpVariant TextToBooleanVariant(const QString &text)
{
    if (IsNullWord(text))
        return ImpVariant::null();
    const QString t = TrimBlanksAndControls(text).toLower();
    static const QStringList yes = {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("o"),
                                    QStringLiteral("true"), QStringLiteral("oui"),
                                    QStringLiteral("yes"), QStringLiteral("1"), QStringLiteral("t")};
    return ImpVariant(yes.contains(t));
}

namespace {

int datePart(const QString &text)
{
    return IntegerOrZero(text);
}

ImpVariant encodeDate(int year, int month, int day)
{
    const QDate d(year, month, day);
    if (year < 1 || year > 9999 || !d.isValid())
        throw EConvertError(QStringLiteral("Argument incorrect pour le codage de la date"));
    return ImpVariant::date(d);
}

/// The three written forms of a date; `anyCentury` lifts the "20" rule of
/// yyyymmdd for eight digits. Returns Empty when no form applies.
ImpVariant parseDateForms(const QString &t, bool anyCentury)
{
    if (t.size() == 8) {
        bool allDigits = true;
        for (QChar c : t)
            allDigits = allDigits && isAsciiDigit(c);
        if (t.startsWith(QLatin1String("20")) || (anyCentury && allDigits))
            return encodeDate(datePart(t.mid(0, 4)), datePart(t.mid(4, 2)), datePart(t.mid(6, 2)));
    }
    if (t.size() == 10 && t.at(4) == QLatin1Char('-') && t.at(7) == QLatin1Char('-'))
        return encodeDate(datePart(t.mid(0, 4)), datePart(t.mid(5, 2)), datePart(t.mid(8, 2)));
    if (t.size() == 10 && t.at(2) == QLatin1Char('/') && t.at(5) == QLatin1Char('/'))
        return encodeDate(datePart(t.mid(6, 4)), datePart(t.mid(3, 2)), datePart(t.mid(0, 2)));
    return {};
}

} // namespace

ImpVariant TextToDateVariant(const QString &text)
{
    if (IsNullWord(text))
        return ImpVariant::null();
    const ImpVariant v = parseDateForms(text, false);
    return v.isEmpty() ? ImpVariant::null() : v;
}

ImpVariant ValueFromText(impFieldType type, const QString &text)
{
    if (IsNullWord(text))
        return ImpVariant::null();
    switch (type) {
    case iftString: return ImpVariant(text);
    case iftInteger: {
        bool ok = false;
        const qint64 v = ReadPlatformInteger(text, &ok);
        if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            throw EImporterException(Fmt(QStringLiteral("'%s' n'est pas une valeur entière correcte"), text));
        return ImpVariant(int(v));
    }
    case iftFloat: return TextToFloatVariant(text);
    case iftBoolean: return TextToBooleanVariant(text);
    case iftDate: {
        // Every written form is read here, whatever the century, so that a
        // default or forced date written in the filter is not silently lost.
        const ImpVariant v = parseDateForms(TrimBlanksAndControls(text), true);
        return v.isEmpty() ? ImpVariant::null() : v;
    }
    case iftNull: return ImpVariant();
    }
    return ImpVariant();
}

impFieldType VariantFieldType(const ImpVariant &value)
{
    switch (value.type()) {
    case ImpVariant::Type::String: return iftString;
    case ImpVariant::Type::Int32:
    case ImpVariant::Type::Int64: return iftInteger;
    case ImpVariant::Type::Double:
    case ImpVariant::Type::Currency: return iftFloat;
    case ImpVariant::Type::Boolean: return iftBoolean;
    case ImpVariant::Type::Date: return iftDate;
    default: return iftNull;
    }
}

QString VariantToText(const ImpVariant &value)
{
    switch (value.type()) {
    case ImpVariant::Type::String: return value.text();
    case ImpVariant::Type::Int32:
    case ImpVariant::Type::Int64: return QString::number(value.toInt64());
    case ImpVariant::Type::Double:
    case ImpVariant::Type::Currency: {
        // Up to 15 significant digits, as printf's %.15g writes them.
        char buffer[40];
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value.toDouble(),
                                          std::chars_format::general, 15);
        return QString::fromLatin1(buffer, result.ptr - buffer);
    }
    case ImpVariant::Type::Boolean: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case ImpVariant::Type::Date: return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    default: return {};
    }
}

int ColumnLettersToNumber(const QString &text)
{
    const QString u = AsciiUpper(text);
    auto isLetter = [](QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z'); };
    if (u.size() == 1 && isLetter(u.at(0)))
        return u.at(0).unicode() - 64;
    if (u.size() == 2 && isLetter(u.at(0)) && isLetter(u.at(1)))
        return (u.at(0).unicode() - 64) * 26 + u.at(1).unicode() - 64;
    return IntegerOrZero(text);
}

QString AsciiUpper(const QString &text)
{
    QString r = text;
    for (QChar &c : r)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return r;
}

QString AsciiLower(const QString &text)
{
    QString r = text;
    for (QChar &c : r)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    return r;
}

bool FlagValue(const QString &text)
{
    return IntegerOrZero(text) > 0;
}

QString TrimBlanksAndControls(const QString &text)
{
    int b = 0;
    int e = int(text.size());
    while (b < e && text.at(b).unicode() <= 32)
        ++b;
    while (e > b && text.at(e - 1).unicode() <= 32)
        --e;
    return (b == 0 && e == text.size()) ? text : text.mid(b, e - b);
}

} // namespace kest::importengine
