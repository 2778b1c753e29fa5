/*
 * Runs one SQL statement with named parameters and holds its rows as a dataset that can be walked,
 * searched and edited, converting between the server's text form and Qt values. open() substitutes
 * macros, numbers the parameters, executes, and records fields and rows; in cursor mode later
 * blocks are pulled in when navigation needs them. Reads go through cellRef(), which puts a value
 * set during editing before the stored one. Edits gather in m_buffer and m_changed until post()
 * writes them, using the table and key found by meta(), and replaces the row with what the server
 * returned. Listeners hear of changes through notify(), which is also how a detail query follows
 * its master and reopens.
 */
#include "platform/db/PgQuery.h"

#include "platform/db/SqlLexer_p.h"

#include <QTimeZone>

#include <atomic>
#include <cmath>
#include <limits>

namespace kest::db {

// ====================================================================== values

namespace {

// A type without a case reads as Text, so a uuid or an array keeps the server's spelling. OidType
// is grouped with the integers here, and valueAt() singles it out again by its OID.
FieldType fieldTypeOf(Oid oid)
{
    switch (oid) {
    case pgtype::Int2:
    case pgtype::Int4:
    case pgtype::OidType: return FieldType::Integer;
    case pgtype::Int8: return FieldType::BigInt;
    case pgtype::Numeric: return FieldType::Numeric;
    case pgtype::Float4:
    case pgtype::Float8: return FieldType::Float;
    case pgtype::Bool: return FieldType::Boolean;
    case pgtype::Date: return FieldType::Date;
    case pgtype::Time: return FieldType::Time;
    case pgtype::Timestamp: return FieldType::DateTime;
    case pgtype::TimestampTz: return FieldType::DateTimeTz;
    case pgtype::Bytea: return FieldType::Bytes;
    case pgtype::Json:
    case pgtype::Jsonb: return FieldType::Json;
    default: return FieldType::Text;
    }
}

// Must stay in step with decode(): valueAt() builds a typed null from this and a non-null value
// from decode(), and both have to be of the same type for one column.
QMetaType metaTypeOf(FieldType type)
{
    switch (type) {
    case FieldType::Integer: return QMetaType::fromType<int>();
    case FieldType::BigInt: return QMetaType::fromType<qlonglong>();
    case FieldType::Numeric:
    case FieldType::Float: return QMetaType::fromType<double>();
    case FieldType::Boolean: return QMetaType::fromType<bool>();
    case FieldType::Date: return QMetaType::fromType<QDate>();
    case FieldType::Time: return QMetaType::fromType<QTime>();
    case FieldType::DateTime:
    case FieldType::DateTimeTz: return QMetaType::fromType<QDateTime>();
    case FieldType::Bytes: return QMetaType::fromType<QByteArray>();
    case FieldType::Text:
    case FieldType::Json: break;
    }
    return QMetaType::fromType<QString>();
}

// Being noreturn lets callers such as asInt64() end on this call without a return value of their
// own.
[[noreturn]] void conversionFailed(const QString &field, const QString &text, const char *what)
{
    throw DbError::layer(DbErrorCode::ConversionFailed,
                         conversionFailedText(field, text, QString::fromLatin1(what)));
}

// Accepts the spellings PostgreSQL uses for the special values, case included, before trying a
// number. The return value, not out, tells whether the text was a number.
bool parseDouble(QByteArrayView text, double &out)
{
    if (text == "NaN") {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (text == "Infinity") {
        out = std::numeric_limits<double>::infinity();
        return true;
    }
    if (text == "-Infinity") {
        out = -std::numeric_limits<double>::infinity();
        return true;
    }
    bool ok = false;
    out = text.toDouble(&ok);
    return ok;
}

// Surrounding blanks and case do not matter. Text that is neither list's word, such as "2", gives
// no value instead of false, so that asBool() can still try it as a number.
std::optional<bool> parseBool(QByteArrayView text)
{
    const QByteArray t = text.trimmed().toByteArray().toLower();
    if (t == "t" || t == "true" || t == "1" || t == "yes" || t == "y" || t == "on")
        return true;
    if (t == "f" || t == "false" || t == "0" || t == "no" || t == "n" || t == "off")
        return false;
    return std::nullopt;
}

// "YYYY-MM-DD" (what the server writes in ISO DateStyle); invalid for anything else,
// such as "infinity" or BC dates.
QDate parseDate(QByteArrayView text)
{
    // The dashes must stand at positions 4 and 7, so a five-digit year such as "10000-01-01" is
    // refused because position 4 holds a digit.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-')
        return {};
    // Reads count digits as a decimal number, "07" giving 0 * 10 + 7 = 7. The -1 for a non-digit
    // cannot be mistaken for a result, which is never negative.
    auto digits = [&](int from, int count) {
        int v = 0;
        for (int i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return -1;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    // A space or T after the tenth character is let through, so the date part of a full timestamp
    // can be read without cutting it first.
    if (y < 0 || m < 0 || d < 0 || (text.size() > 10 && text[10] != ' ' && text[10] != 'T'))
        return {};
    // QDate itself rejects impossible days: 2023-02-30 passes the digit checks and comes out
    // invalid here.
    return QDate(y, m, d);
}

// "HH:MM:SS[.ffffff]" → QTime (fraction rounded down to milliseconds).
QTime parseTime(QByteArrayView text)
{
    if (text.size() < 8)
        return {};
    bool ok1 = false, ok2 = false, ok3 = false;
    const int h = text.sliced(0, 2).toInt(&ok1);
    const int m = text.sliced(3, 2).toInt(&ok2);
    const int s = text.sliced(6, 2).toInt(&ok3);
    if (!ok1 || !ok2 || !ok3 || text[2] != ':' || text[5] != ':')
        return {};
    int ms = 0;
    // Needs at least one character after the dot; without a fraction the time has zero
    // milliseconds.
    if (text.size() > 9 && text[8] == '.') {
        QByteArrayView frac = text.sliced(9);
        int digits = 0;
        while (digits < frac.size() && frac[digits] >= '0' && frac[digits] <= '9')
            ++digits;
        // At most three digits are kept and short fractions are padded on the right: ".5" becomes
        // "500" and gives 500 ms, ".123456" becomes "123" and gives 123 ms.
        QByteArray three = frac.first(std::min(digits, 3)).toByteArray();
        while (three.size() < 3)
            three += '0';
        ms = three.toInt();
    }
    // PostgreSQL accepts 24:00:00 as the end of a day, but a QTime cannot hold hour 24, so it
    // becomes the last millisecond of the day.
    if (h == 24 && m == 0 && s == 0)
        return QTime(23, 59, 59, 999);
    return QTime(h, m, s, ms);
}

// "YYYY-MM-DD HH:MM:SS[.ffffff][+HH[:MM[:SS]]]" as the server writes in ISO DateStyle.
QDateTime parseTimestamp(QByteArrayView text, bool withZone)
{
    // 19 is the length of "YYYY-MM-DD HH:MM:SS", the shortest form accepted; "infinity" is too
    // short and comes out invalid. This check also keeps the slices below within the text.
    if (text.size() < 19)
        return {};
    const QDate date = parseDate(text.first(10));
    if (!date.isValid())
        return {};
    // Position 10 is the separator and is skipped unread, so a space and a T both work.
    QByteArrayView rest = text.sliced(11);
    qsizetype zoneAt = -1;
    // The search starts after the eight characters of HH:MM:SS, so it passes over a fraction and
    // stops at the sign that opens the zone offset.
    for (qsizetype i = 8; i < rest.size(); ++i) {
        if (rest[i] == '+' || rest[i] == '-') {
            zoneAt = i;
            break;
        }
    }
    const QTime time = parseTime(zoneAt < 0 ? rest : rest.first(zoneAt));
    if (!time.isValid())
        return {};
    // Without a zone the digits are taken as local time, unconverted.
    if (!withZone || zoneAt < 0)
        return QDateTime(date, time);
    QByteArrayView zone = rest.sliced(zoneAt + 1);
    const int sign = rest[zoneAt] == '-' ? -1 : 1;
    int seconds = 0;
    // Adds hours, minutes and seconds and applies the sign to the sum: "+05:30" gives 5 * 3600 +
    // 30 * 60 = 19800 seconds, "-03:30" gives -12600. Applying the sign to the hours alone would
    // shift the minutes the wrong way.
    const QList<QByteArray> parts = zone.toByteArray().split(':');
    const int scale[] = {3600, 60, 1};
    for (int i = 0; i < parts.size() && i < 3; ++i)
        seconds += parts[i].toInt() * scale[i];
    // The instant is kept while the clock reading changes to the machine's zone, so the result can
    // fall on another day than the text shows.
    return QDateTime(date, time, Qt::OffsetFromUTC, sign * seconds).toLocalTime();
}

// Does not throw: text that does not fit gives 0 or an invalid date or time. Callers wanting an
// error use the PgField accessors. The cell must not be NULL, which callers check first.
QVariant decode(const char *data, int size, FieldType type)
{
    const QByteArrayView text(data, size);
    switch (type) {
    case FieldType::Integer: return text.toInt();
    case FieldType::BigInt: return qlonglong(text.toLongLong());
    case FieldType::Numeric:
    case FieldType::Float: {
        double d = 0;
        parseDouble(text, d);
        return d;
    }
    // The server writes a boolean as t or f, so the first character decides.
    case FieldType::Boolean: return size > 0 && data[0] == 't';
    case FieldType::Date: return parseDate(text);
    case FieldType::Time: return parseTime(text);
    case FieldType::DateTime: return parseTimestamp(text, false);
    case FieldType::DateTimeTz: return parseTimestamp(text, true);
    case FieldType::Bytes: {
        size_t length = 0;
        // libpq allocates the unescaped bytes, which have to be copied into the QByteArray before
        // PQfreemem() releases them.
        unsigned char *bytes
            = PQunescapeBytea(reinterpret_cast<const unsigned char *>(data), &length);
        QByteArray out(reinterpret_cast<const char *>(bytes), qsizetype(length));
        PQfreemem(bytes);
        return out;
    }
    case FieldType::Text:
    case FieldType::Json: break;
    }
    return QString::fromUtf8(data, size);
}

// Uses the shortest digits that read back as the same double, so 0.1 is sent as "0.1" and not with
// a tail of rounding digits. The special values get the spellings parseDouble() reads.
QByteArray doubleText(double d)
{
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    return QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
}

// A null QString is SQL NULL, as a null QVariant is (Qt 6 no longer calls a variant
// holding one null); it becomes a null variant of its type so that every reader agrees.
QVariant normalized(const QVariant &value)
{
    // An empty string that is not null passes unchanged, so "" and NULL stay distinct. The typeId
    // test has to come first, since the cast is valid for a QString alone.
    if (value.typeId() == QMetaType::QString && !value.isNull()
        && static_cast<const QString *>(value.constData())->isNull())
        return QVariant(QMetaType::fromType<QString>());
    return value;
}

// libpq takes text values as C strings: a NUL would end the text there, silently.
[[noreturn]] void nulRefused(const QString &name)
{
    throw DbError::layer(DbErrorCode::UnsupportedValue,
                         QStringLiteral("Texte refusé pour %1 : il contient un caractère NUL").arg(name));
}

// The text form of a value and the type OID it goes with (0: let the server infer).
PgParam toParam(const QVariant &given, std::optional<Oid> explicitType, const QString &name)
{
    const QVariant value = normalized(given);
    PgParam p;
    // The explicit type is set before the null test, so a NULL also carries the type the caller
    // asked for.
    p.type = explicitType.value_or(0);
    if (value.isNull())
        return p; // NULL
    p.isNull = false;
    Oid natural = 0;
    switch (value.typeId()) {
    case QMetaType::Bool:
        p.value = value.toBool() ? "true" : "false";
        natural = pgtype::Bool;
        break;
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
        p.value = QByteArray::number(value.toInt());
        natural = pgtype::Int4;
        break;
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        p.value = QByteArray::number(value.toLongLong());
        natural = pgtype::Int8;
        break;
    // An unsigned value above 9223372036854775807 does not fit int8, so it is declared numeric
    // instead; smaller ones stay int8.
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        p.value = QByteArray::number(value.toULongLong());
        natural = value.toULongLong() > quint64(std::numeric_limits<qint64>::max())
                      ? pgtype::Numeric : pgtype::Int8;
        break;
    case QMetaType::Float:
    case QMetaType::Double:
        p.value = doubleText(value.toDouble());
        natural = pgtype::Float8;
        break;
    // natural stays 0 for text, so the server infers the type from the context: the string
    // "2024-05-01" compared with a date column is read as a date.
    case QMetaType::QString:
    case QMetaType::QChar:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        p.value = value.toString().toUtf8();
        if (p.value.contains('\0'))
            nulRefused(name);
        break;
    // Bytes travel in binary format, so they need no escaping and may hold NUL characters.
    case QMetaType::QByteArray:
        p.value = value.toByteArray();
        p.binary = true;
        natural = pgtype::Bytea;
        break;
    case QMetaType::QDate: {
        const QDate d = value.toDate();
        // A variant holding an invalid QDate is not itself null, so it gets past the test above;
        // it is sent as SQL NULL, as are invalid times and timestamps below.
        if (!d.isValid())
            return PgParam{{}, p.type, true, false};
        p.value = d.toString(Qt::ISODate).toLatin1();
        natural = pgtype::Date;
        break;
    }
    case QMetaType::QTime: {
        const QTime t = value.toTime();
        if (!t.isValid())
            return PgParam{{}, p.type, true, false};
        p.value = t.toString(Qt::ISODateWithMs).toLatin1();
        natural = pgtype::Time;
        break;
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        if (!dt.isValid())
            return PgParam{{}, p.type, true, false};
        // A local time goes without zone as timestamp. Other specs are turned into a fixed offset
        // and sent as timestamptz, for example "2024-05-01T12:00:00.000+02:00", so the instant is
        // kept.
        if (dt.timeSpec() == Qt::LocalTime) {
            p.value = dt.toString(Qt::ISODateWithMs).toLatin1();
            natural = pgtype::Timestamp;
        } else {
            p.value = dt.toOffsetFromUtc(dt.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1();
            natural = pgtype::TimestampTz;
        }
        break;
    }
    default:
        throw DbError::layer(DbErrorCode::UnsupportedValue,
                             dbMessage(DbErrorCode::UnsupportedValue,
                                       QStringLiteral("%1 (%2)").arg(
                                           name, QString::fromLatin1(value.typeName()))));
    }
    // An explicit type replaces the natural one but does not change the text already produced; a
    // value the type cannot read is for the server to refuse.
    if (!explicitType) {
        p.type = natural;
    } else if (p.binary && *explicitType != pgtype::Bytea) {
        p.binary = false; // bytes given for another type: send them as its text
        if (p.value.contains('\0'))
            nulRefused(name);
    }
    return p;
}

// Text of a value set while editing, for asString() and textual comparison.
QString variantText(const QVariant &v)
{
    // Booleans are written t and f like fetched cells, so a set value and a read one compare equal
    // as text. A timestamp differs in form: here it has a T and milliseconds, while a fetched cell
    // shows the server's own spelling.
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("t") : QStringLiteral("f");
    case QMetaType::Double:
    case QMetaType::Float: return QString::fromLatin1(doubleText(v.toDouble()));
    case QMetaType::QDate: return v.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime: return v.toDateTime().toString(Qt::ISODateWithMs);
    case QMetaType::QTime: return v.toTime().toString(Qt::ISODateWithMs);
    default: return v.toString();
    }
}

// Shared by the queries of the process and atomic, so two threads opening cursors cannot produce
// the same name.
std::atomic<int> cursorCounter{0};

} // namespace

// ====================================================================== PgField

const QString &PgField::name() const { return m_query->m_fields[size_t(m_index)].name; }
FieldType PgField::type() const { return m_query->m_fields[size_t(m_index)].type; }
Oid PgField::typeOid() const { return m_query->m_fields[size_t(m_index)].typeOid; }
int PgField::maxLength() const { return m_query->m_fields[size_t(m_index)].maxLength; }

// A PgField holds a query and a column index but no row: it reads whichever row is current at the
// time of the call, so one field object can be kept across a loop over next().
bool PgField::isNull() const
{
    const auto c = m_query->cellRef(m_query->m_current, m_index);
    return c.set ? c.set->isNull() : c.isNull;
}

// NULL gives a null QString and an empty cell an empty one, so isNull() on the result tells them
// apart. Fetched cells come back in the server's exact text, which for numeric keeps digits a
// double would lose.
QString PgField::asString() const
{
    const auto c = m_query->cellRef(m_query->m_current, m_index);
    if (c.set)
        return c.set->isNull() ? QString() : variantText(*c.set);
    return c.isNull ? QString() : QString::fromUtf8(c.data, c.size);
}

// NULL reads as 0; call isNull() where the difference matters. Fractions are rounded to the
// nearest whole number, and text that is no number throws ConversionFailed.
qint64 PgField::asInt64() const
{
    const auto c = m_query->cellRef(m_query->m_current, m_index);
    if (c.set) {
        if (c.set->isNull())
            return 0;
        bool ok = false;
        // The integer reading comes first because a double holds whole numbers exactly just up to
        // 2^53. The string "12.7" fails here, then reads as 12.7 below and gives 13.
        const qint64 v = c.set->toLongLong(&ok);
        if (ok)
            return v;
        const double d = c.set->toDouble(&ok);
        // 9.2e18 lies just under 2^63, about 9.223e18, so qRound64() is not given a value it
        // cannot represent. NaN and the infinities are refused as well.
        if (ok && std::isfinite(d) && std::abs(d) < 9.2e18)
            return qRound64(d);
        conversionFailed(name(), variantText(*c.set), "integer");
    }
    if (c.isNull)
        return 0;
    const QByteArrayView text(c.data, c.size);
    switch (type()) {
    case FieldType::Boolean: return c.size > 0 && c.data[0] == 't' ? 1 : 0;
    case FieldType::Numeric:
    case FieldType::Float: {
        double d = 0;
        if (parseDouble(text, d) && std::isfinite(d) && std::abs(d) < 9.2e18)
            return qRound64(d);
        break;
    }
    // Covers integer columns and text alike: " 42 " in a text column gives 42, while a date falls
    // through to the error.
    default: {
        bool ok = false;
        const qint64 v = text.trimmed().toLongLong(&ok);
        if (ok)
            return v;
    }
    }
    conversionFailed(name(), QString::fromUtf8(c.data, c.size), "integer");
}

// A value outside 32 bits throws instead of wrapping: 3000000000 is read correctly by asInt64()
// and refused here.
int PgField::asInteger() const
{
    const qint64 v = asInt64();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        conversionFailed(name(), QString::number(v), "int32");
    return int(v);
}

// NULL reads as 0 and a true boolean as 1. Unlike asInt64(), this lets NaN and the infinities
// through, since a double can hold them.
double PgField::asFloat() const
{
    const auto c = m_query->cellRef(m_query->m_current, m_index);
    if (c.set) {
        if (c.set->isNull())
            return 0;
        bool ok = false;
        const double d = c.set->toDouble(&ok);
        if (!ok)
            conversionFailed(name(), variantText(*c.set), "float");
        return d;
    }
    if (c.isNull)
        return 0;
    if (type() == FieldType::Boolean)
        return c.size > 0 && c.data[0] == 't' ? 1 : 0;
    double d = 0;
    if (!parseDouble(QByteArrayView(c.data, c.size).trimmed(), d))
        conversionFailed(name(), QString::fromUtf8(c.data, c.size), "float");
    return d;
}

bool PgField::asBool() const
{
    const auto c = m_query->cellRef(m_query->m_current, m_index);
    if (c.set) {
        if (c.set->isNull())
            return false;
        // A string set during editing must be one of parseBool()'s words or the call throws.
        // Values of other types follow QVariant's own conversion.
        if (c.set->typeId() == QMetaType::QString) {
            if (auto b = parseBool(c.set->toString().toUtf8()))
                return *b;
            conversionFailed(name(), c.set->toString(), "boolean");
        }
        return c.set->toBool();
    }
    if (c.isNull)
        return false;
    const QByteArrayView text(c.data, c.size);
    // Any number other than zero counts as true, so 0.5 gives true where a rounding to integer
    // first could lose it.
    if (type() == FieldType::Numeric || type() == FieldType::Float) {
        double d = 0;
        if (parseDouble(text, d))
            return d != 0;
    }
    if (auto b = parseBool(text))
        return *b;
    // Reached for numbers parseBool() does not list: "1" and "0" were settled above, "2" is read
    // here and gives true, "abc" throws.
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (ok)
        return n != 0;
    conversionFailed(name(), QString::fromUtf8(c.data, c.size), "boolean");
}

QDate PgField::asDate() const
{
    const auto c = m_query->cellRef(m_query->m_current, m_index);
    if (c.set) {
        if (c.set->isNull())
            return {};
        // Taken apart from the general conversion so that a timestamp set during editing just
        // loses its time.
        if (c.set->typeId() == QMetaType::QDateTime)
            return c.set->toDateTime().date();
        QDate d = c.set->toDate();
        // Falls back to the first ten characters, so a string such as "2024-05-01 10:00" still
        // yields its date.
        if (!d.isValid())
            d = QDate::fromString(c.set->toString().left(10), Qt::ISODate);
        if (!d.isValid())
            conversionFailed(name(), variantText(*c.set), "date");
        return d;
    }
    if (c.isNull)
        return {};
    // The instant is moved to local time before its date is taken: "2024-05-01 23:30:00+00" on a
    // machine two hours ahead of UTC is 2 May, not 1 May.
    if (type() == FieldType::DateTimeTz)
        return parseTimestamp(QByteArrayView(c.data, c.size), true).date();
    // Ten characters are the date part, so a timestamp without zone gives its date as written.
    const QDate d = parseDate(QByteArrayView(c.data, std::min(c.size, 10)));
    if (!d.isValid())
        conversionFailed(name(), QString::fromUtf8(c.data, c.size), "date");
    return d;
}

QDateTime PgField::asDateTime() const
{
    const auto c = m_query->cellRef(m_query->m_current, m_index);
    if (c.set) {
        if (c.set->isNull())
            return {};
        // A date alone stands for the first moment of that day in local time, the same rule as for
        // a ten-character cell below.
        if (c.set->typeId() == QMetaType::QDate)
            return c.set->toDate().startOfDay();
        QDateTime dt = c.set->toDateTime();
        // Strings that QVariant cannot convert get a second try in the server's format; a zone
        // offset in them is honoured when there is one.
        if (!dt.isValid())
            dt = parseTimestamp(c.set->toString().replace(u'T', u' ').toUtf8(), true);
        if (!dt.isValid())
            conversionFailed(name(), variantText(*c.set), "timestamp");
        return dt;
    }
    if (c.isNull)
        return {};
    const QByteArrayView text(c.data, c.size);
    if (c.size == 10) {
        const QDate d = parseDate(text);
        if (d.isValid())
            return d.startOfDay();
    }
    // A zone offset is looked for unless the column is a timestamp without zone, so a text column
    // holding "…+02" also gives the right instant.
    const QDateTime dt = parseTimestamp(text, type() != FieldType::DateTime);
    if (!dt.isValid())
        conversionFailed(name(), QString::fromUtf8(c.data, c.size), "timestamp");
    return dt;
}

QVariant PgField::value() const
{
    return m_query->valueAt(m_query->m_current, m_index);
}

// The field keeps a const pointer because reading is its normal use, and writing casts that away.
// PgQuery::setValue() still throws unless the query is in Edit or Insert state.
void PgField::setValue(const QVariant &value) const
{
    const_cast<PgQuery *>(m_query)->setValue(m_index, value);
}

// ====================================================================== PgQuery

struct PgQuery::Meta {
    // The members describe the table that post(), remove() and refreshRecord() work on. They are
    // filled together by meta() and dropped by open() and by a change of the SQL or a macro.
    Oid table = 0;
    QString tableName;              // quoted, qualified
    // Parallel to m_fields, with quoted names ready for building SQL. An empty entry marks a field
    // that post() leaves out of its statement.
    std::vector<QString> columnOf;  // per field: table column (quoted) or empty
    // The unquoted names, needed because the result of RETURNING * or SELECT * is matched by plain
    // column name.
    std::vector<QString> attnameOf; // per field: table column name or empty
    std::vector<int> keys;          // field indexes
    // Names the primary key column that the query does not select; it stays empty when the table
    // simply has no primary key.
    QString keyProblem;             // why keys is empty
};

PgQuery::PgQuery(PgConnection *connection)
    : m_connection(connection)
{
}

PgQuery::~PgQuery()
{
    // Detaching comes first so that the master no longer calls into an object being destroyed.
    // Details are told next, while this object is still whole, and drop their pointer to it.
    setMaster(nullptr);
    notify(PgQueryChange::Destroyed);
    // An exception leaving a destructor would end the program, so whatever closing the cursor
    // throws is dropped.
    try {
        closeCursor();
    } catch (...) {
    }
}

void PgQuery::setConnection(PgConnection *connection)
{
    // Closing has to come before the pointer changes, because the cursor exists on the old
    // connection alone.
    close();
    m_connection = connection;
}

// Bindings are kept in m_bound by name, apart from the parsed slots, so they survive a new parse;
// table information may no longer fit and goes too.
void PgQuery::invalidateParse()
{
    m_parsed = false;
    m_meta.reset();
}

void PgQuery::setSql(const QString &sql)
{
    // New SQL starts from nothing: rows, macros and bindings all go, so macros and values have to
    // be given after this call.
    close();
    m_sql = sql;
    m_macros.clear();
    m_bound.clear();
    invalidateParse();
}

void PgQuery::setMacro(const QString &name, const QString &text)
{
    // Names are matched without regard to case. The rows of an open dataset stay until the next
    // open(). A parameter that appears just in a macro's text can be bound once the macro is set,
    // since bind() checks names against the substituted SQL.
    m_macros.insert(name.toLower(), text);
    invalidateParse();
}

QString PgQuery::macro(const QString &name) const
{
    return m_macros.value(name.toLower());
}

QString PgQuery::substitutedSql() const
{
    return detail::substituteMacros(m_sql, m_macros);
}

void PgQuery::parseIfNeeded() const
{
    if (m_parsed)
        return;
    // Macros are substituted before parameters are numbered, so parameters inside a macro's text
    // are numbered too. The order of m_params is the order in which paramValues() sends the
    // values.
    QStringList names;
    m_prepared = detail::numberParameters(substitutedSql(), names);
    m_params.clear();
    for (const QString &n : names)
        m_params.push_back(ParamSlot{n, {}, std::nullopt});
    m_parsed = true;
}

QStringList PgQuery::paramNames() const
{
    parseIfNeeded();
    QStringList out;
    // Slots without a name are left out here; paramValues() sends NULL for them.
    for (const ParamSlot &p : m_params)
        if (!p.name.isEmpty())
            out << p.name;
    return out;
}

QStringList PgQuery::macroNames() const
{
    return detail::macroMarkers(m_sql);
}

QString PgQuery::preparedSql() const
{
    parseIfNeeded();
    return m_prepared;
}

void PgQuery::bind(const QString &name, const QVariant &value)
{
    parseIfNeeded();
    // A leading colon is optional and case is ignored: ":Id", "id" and "ID" all give the key "id".
    const QString key = name.startsWith(u':') ? name.mid(1).toLower() : name.toLower();
    const bool known = !key.isEmpty()
                       && std::any_of(m_params.begin(), m_params.end(),
                                      [&](const ParamSlot &p) { return p.name == key; });
    // A misspelt name fails here; were it stored, the real parameter would silently go as NULL.
    if (!known)
        throw DbError::layer(DbErrorCode::UnknownParameter,
                             dbMessage(DbErrorCode::UnknownParameter, name), m_sql);
    toParam(value, std::nullopt, name); // refuse unsupported types now, not at execution
    // Replaces any earlier value for the name and also clears an explicit type given with it.
    m_bound.insert(key, ParamSlot{key, normalized(value), std::nullopt});
}

void PgQuery::bind(const QString &name, const QVariant &value, Oid type)
{
    // Checks and stores the value first, which leaves the entry untyped, and then adds the type;
    // in the other order the type would be lost.
    bind(name, value);
    const QString key = name.startsWith(u':') ? name.mid(1).toLower() : name.toLower();
    m_bound[key].type = type;
}

QVariant PgQuery::boundValue(const QString &name) const
{
    parseIfNeeded();
    const QString key = name.startsWith(u':') ? name.mid(1).toLower() : name.toLower();
    const bool known = std::any_of(m_params.begin(), m_params.end(),
                                   [&](const ParamSlot &p) { return p.name == key; });
    if (!known)
        throw DbError::layer(DbErrorCode::UnknownParameter,
                             dbMessage(DbErrorCode::UnknownParameter, name), m_sql);
    // A parameter that exists but was not bound gives an invalid variant; an unknown name has
    // already thrown.
    return m_bound.value(key).value;
}

void PgQuery::clearBindings()
{
    m_bound.clear();
}

std::vector<PgParam> PgQuery::paramValues() const
{
    parseIfNeeded();
    std::vector<PgParam> out;
    out.reserve(m_params.size());
    for (const ParamSlot &slot : m_params) {
        // The result keeps one entry per slot, in slot order, even for unbound and unnamed ones;
        // leaving one out would shift the values after it to the wrong placeholder.
        const auto it = slot.name.isEmpty() ? m_bound.constEnd() : m_bound.constFind(slot.name);
        if (it == m_bound.constEnd())
            out.push_back(PgParam{}); // unbound: NULL
        else
            out.push_back(toParam(it->value, it->type, slot.name));
    }
    return out;
}

void PgQuery::setFetchMode(FetchMode mode, int blockRows)
{
    m_fetchMode = mode;
    // At least one row per block: with 0 the test for a short block could not be met, so the
    // cursor would not be seen as finished and fetchAll() would not end.
    m_blockRows = std::max(1, blockRows);
}

void PgQuery::requireConnection() const
{
    if (!m_connection)
        throw DbError::layer(DbErrorCode::NotConnected, dbMessage(DbErrorCode::NotConnected),
                             m_sql);
}

void PgQuery::requireActive() const
{
    if (m_state == DatasetState::Inactive)
        throw DbError::layer(DbErrorCode::NotActive, dbMessage(DbErrorCode::NotActive), m_sql);
}

// ---------------------------------------------------------------- execution

void PgQuery::open()
{
    // Pending edits are not posted here; reopening in that state is refused, and callers such as
    // refresh() run checkBrowseMode() first.
    requireConnection();
    if (m_state == DatasetState::Edit || m_state == DatasetState::Insert)
        throw DbError::layer(DbErrorCode::WrongState,
                             dbMessage(DbErrorCode::WrongState,
                                       QStringLiteral("ouverture pendant une modification")),
                             m_sql);
    // Text and values are prepared before anything is cleared, so an unsupported value or a bad
    // statement detected here leaves the present rows in place.
    const QString sql = preparedSql();
    const std::vector<PgParam> params = paramValues();

    // Listeners get this while the old rows are still there; a matching Reset follows both on
    // success and when the server reports an error.
    notify(PgQueryChange::AboutToReset);
    closeCursor();
    m_results.clear();
    m_rows.clear();
    m_fields.clear();
    m_fieldIndex.clear();
    m_meta.reset();
    m_state = DatasetState::Inactive;
    m_current = -1;
    m_eof = m_bof = true;
    m_rowsAffected = -1;

    PgResultPtr res;
    try {
        if (m_fetchMode == FetchMode::Cursor) {
            // WITH HOLD lets the cursor outlive the transaction that declares it, and NO SCROLL is
            // enough because fetched rows stay in memory and moving back needs no server.
            const QByteArray name = "kest_cursor_" + QByteArray::number(++cursorCounter);
            m_connection->exec("DECLARE " + name + " NO SCROLL CURSOR WITH HOLD FOR "
                                   + sql.toUtf8(),
                               params);
            // Stored once DECLARE has succeeded, so closeCursor() does not try to close a cursor
            // that was not created.
            m_cursorName = name;
            res = m_connection->exec("FETCH FORWARD " + QByteArray::number(m_blockRows)
                                         + " FROM " + name,
                                     {});
            // A short block means the end was reached: with blocks of 500, a first block of 320
            // rows closes the cursor now. An empty m_cursorName is how the rest of the class knows
            // that all rows are loaded. Exactly 500 rows take one more fetch, which returns none.
            if (PQntuples(res.get()) < m_blockRows)
                closeCursor();
        } else {
            res = m_connection->exec(sql.toUtf8(), params);
        }
    } catch (DbError &e) {
        m_cursorName.clear();
        // The error shows the statement as the caller wrote it, with its macros filled in, not the
        // DECLARE wrapper with numbered placeholders.
        e.setStatement(substitutedSql());
        notify(PgQueryChange::Reset);
        throwDbError(e);
    }

    const int nfields = PQnfields(res.get());
    for (int i = 0; i < nfields; ++i) {
        FieldDef f;
        f.name = QString::fromUtf8(PQfname(res.get(), i));
        f.typeOid = PQftype(res.get(), i);
        f.type = fieldTypeOf(f.typeOid);
        // The table OID is 0 for an expression; meta() uses it to tell which fields belong to a
        // table and can be written.
        f.tableOid = PQftable(res.get(), i);
        f.tableColumn = PQftablecol(res.get(), i);
        // The type modifier of varchar(n) and char(n) is n plus the 4 bytes of the
        // value's header; -1 when the column declares no length.
        if (f.typeOid == pgtype::Varchar || f.typeOid == pgtype::Bpchar) {
            const int modifier = PQfmod(res.get(), i);
            f.maxLength = modifier > 4 ? modifier - 4 : 0;
        }
        m_fields.push_back(f);
    }
    // QHash::insert replaces: insert backwards so the first of duplicated names wins.
    for (int i = nfields - 1; i >= 0; --i)
        m_fieldIndex.insert(m_fields[size_t(i)].name.toLower(), i);

    // A statement that returns rows leaves m_rowsAffected at -1, so 0 means that a command ran and
    // touched nothing.
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK)
        m_rowsAffected = QByteArray(PQcmdTuples(res.get())).toLongLong();
    const int n = PQntuples(res.get());
    m_results.push_back(res);
    m_rows.reserve(size_t(n));
    // A row is just a position in a libpq result, with nothing copied; it gets cells of its own
    // when it is inserted, posted or reread.
    for (int r = 0; r < n; ++r)
        m_rows.push_back(Row{0, r, nullptr});
    m_state = DatasetState::Browse;
    m_current = m_rows.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_rows.empty();
    // The order matters to details: they reopen on Reset, before afterOpen runs, and the scroll
    // notice that follows finds the same link values and does not query again.
    notify(PgQueryChange::Reset);
    if (afterOpen)
        afterOpen(*this);
    scrolled();
}

qint64 PgQuery::execSql()
{
    // Leaves an open dataset as it is: rows, state and current row are not touched, just
    // m_rowsAffected.
    requireConnection();
    const QString sql = preparedSql();
    const std::vector<PgParam> params = paramValues();
    m_rowsAffected = -1;
    try {
        PgResultPtr res = m_connection->exec(sql.toUtf8(), params);
        const bool tuples = PQresultStatus(res.get()) == PGRES_TUPLES_OK;
        const QByteArray counted(PQcmdTuples(res.get()));
        if (!tuples)
            m_rowsAffected = counted.toLongLong();
        // The count comes from the command tag, so an INSERT that reached 3 rows returns 3. A
        // command without a count, such as CREATE TABLE, gives an empty text and returns 0.
        if (!counted.isEmpty())
            return counted.toLongLong();
        return tuples ? PQntuples(res.get()) : 0;
    } catch (DbError &e) {
        e.setStatement(substitutedSql());
        throwDbError(e);
    }
}

void PgQuery::close()
{
    // Nothing is announced when there is nothing to close, so repeated calls do not make listeners
    // reset again.
    if (m_state == DatasetState::Inactive && m_cursorName.isEmpty())
        return;
    notify(PgQueryChange::AboutToReset);
    try {
        closeCursor();
    } catch (...) {
    }
    m_results.clear();
    m_rows.clear();
    // An edit in progress is dropped, not posted. m_editRow goes back to -1 together with the
    // buffers, so cellRef() does not index the emptied vectors. m_fields is kept, so the columns
    // stay known after closing.
    m_buffer.clear();
    m_changed.clear();
    m_modified = false;
    m_editRow = -1;
    m_state = DatasetState::Inactive;
    m_current = -1;
    m_eof = m_bof = true;
    notify(PgQueryChange::Reset);
}

void PgQuery::refresh()
{
    // The position is remembered as a number, not as a key: the query comes back to the same place
    // in the list, which may hold another row if the data changed.
    const int keep = recNo();
    checkBrowseMode();
    open();
    // Row 1 needs no move, as open() already stands there. If row 40 was current and 25 rows are
    // left, the last one becomes current.
    if (keep > 1 && recordCount() > 0)
        setRecNo(std::min(keep, recordCount()));
}

void PgQuery::closeCursor()
{
    if (m_cursorName.isEmpty())
        return;
    // The name is cleared before CLOSE runs, so even if the server reports an error the cursor
    // counts as gone and fetchAll() can end.
    const QByteArray name = m_cursorName;
    m_cursorName.clear();
    if (m_connection && m_connection->isConnected()) {
        try {
            m_connection->exec("CLOSE " + name, {});
        } catch (const DbError &) {
            // A cursor of an aborted transaction is gone already.
        }
    }
}

void PgQuery::fetchBlock() const
{
    if (m_cursorName.isEmpty() || !m_connection)
        return;
    // Reading methods such as recordCount() are const and may still need more rows; the cast is
    // for closing the cursor and telling listeners.
    auto *self = const_cast<PgQuery *>(this);
    PgResultPtr res = m_connection->exec("FETCH FORWARD " + QByteArray::number(m_blockRows)
                                             + " FROM " + m_cursorName,
                                         {});
    const int n = PQntuples(res.get());
    const int first = int(m_rows.size());
    // An empty block is not kept. Otherwise the result is stored first, because the rows refer to
    // it by its index in m_results.
    if (n > 0) {
        m_results.push_back(res);
        const int index = int(m_results.size()) - 1;
        for (int r = 0; r < n; ++r)
            m_rows.push_back(Row{index, r, nullptr});
    }
    if (n < m_blockRows)
        self->closeCursor();
    // Sent once the rows are in place: with 200 rows loaded and 100 fetched, it reports first 200
    // and count 100.
    if (n > 0)
        self->notify(PgQueryChange::RowsFetched, first, n);
}

void PgQuery::fetchAll() const
{
    // Ends because a block shorter than asked for makes fetchBlock() close the cursor, which
    // empties the name.
    while (!m_cursorName.isEmpty())
        fetchBlock();
}

// ---------------------------------------------------------------- navigation

int PgQuery::recordCount() const
{
    // The server gives no total for a cursor, so asking for the count loads all remaining rows
    // into memory.
    fetchAll();
    return int(m_rows.size());
}

void PgQuery::checkBrowseMode()
{
    // Run before moving away from a row: changes are posted, while an edit without changes is
    // cancelled, which also removes an untouched new row. If post() throws, the move does not take
    // place and the row stays in edit state.
    if (m_state == DatasetState::Edit || m_state == DatasetState::Insert) {
        if (m_modified)
            post();
        else
            cancel();
    }
}

void PgQuery::setCurrent(int row, bool notifyScroll)
{
    // Silent when the index is unchanged, even if another row now stands there; insert() and
    // remove() therefore take care of that case themselves.
    const bool moved = row != m_current;
    m_current = row;
    if (moved && notifyScroll)
        scrolled();
}

void PgQuery::setRecNo(int recNo)
{
    requireActive();
    checkBrowseMode();
    // Loads the rest of the cursor just when the number lies beyond the rows already held.
    if (recNo > int(m_rows.size()))
        fetchAll();
    if (m_rows.empty())
        return;
    // Numbers start at 1 and are clamped: with 10 rows, 0 leads to the first and 99 to the last.
    const int row = std::clamp(recNo - 1, 0, int(m_rows.size()) - 1);
    m_bof = m_eof = false;
    setCurrent(row);
}

void PgQuery::first()
{
    requireActive();
    checkBrowseMode();
    // Set even when the first row was already current, so a backward loop stops after it.
    m_bof = true;
    m_eof = m_rows.empty();
    if (!m_rows.empty())
        setCurrent(0);
}

void PgQuery::last()
{
    requireActive();
    checkBrowseMode();
    // The last row is unknown until the cursor has been read to its end.
    fetchAll();
    m_eof = true;
    m_bof = m_rows.empty();
    if (!m_rows.empty())
        setCurrent(int(m_rows.size()) - 1);
}

void PgQuery::next()
{
    requireActive();
    checkBrowseMode();
    if (m_eof)
        return;
    // On the last loaded row one more block is asked for; without a cursor this does nothing.
    if (m_current + 1 >= int(m_rows.size()))
        fetchBlock();
    if (m_current + 1 < int(m_rows.size())) {
        m_bof = false;
        setCurrent(m_current + 1);
    } else {
        // The end is flagged by a step that finds no row, and the current row stays the last one.
        // A loop that tests eof(), works and calls next() thus visits the last row too, and
        // exactly once.
        m_eof = true;
    }
}

void PgQuery::prior()
{
    requireActive();
    checkBrowseMode();
    if (m_current > 0) {
        m_eof = false;
        setCurrent(m_current - 1);
    } else {
        // On the first row the position stays put and bof() becomes true, the mirror of next().
        m_bof = true;
    }
}

bool PgQuery::eof() const
{
    // An inactive or empty dataset is at both its end and its start, so loops over it do not run
    // their body.
    return m_state == DatasetState::Inactive || m_eof || m_rows.empty();
}

bool PgQuery::bof() const
{
    return m_state == DatasetState::Inactive || m_bof || m_rows.empty();
}

bool PgQuery::locate(const QString &fieldName, const QVariant &value, LocateOptions options)
{
    requireActive();
    // The name is checked before a pending edit is posted, so an unknown field throws without
    // having written anything.
    const int column = field(fieldName).index();
    checkBrowseMode();
    // The whole dataset is searched from its first row, not from the current one. No edit is open
    // after checkBrowseMode(), so the cells below are stored text and not buffered values.
    fetchAll();
    const FieldType type = m_fields[size_t(column)].type;
    const bool wantNull = normalized(value).isNull();
    // A string value makes the search textual even on a number column: "1.5" does not find a cell
    // holding "1.50", whereas the number 1.5 does.
    const bool textual = options.caseInsensitive || options.partialKey
                         || value.typeId() == QMetaType::QString || type == FieldType::Text
                         || type == FieldType::Json;
    const Qt::CaseSensitivity cs = options.caseInsensitive ? Qt::CaseInsensitive
                                                           : Qt::CaseSensitive;
    const QString wanted = wantNull ? QString() : variantText(value);
    bool ok = false;
    const double wantedNumber = value.toDouble(&ok);
    for (int row = 0; row < int(m_rows.size()); ++row) {
        const CellRef c = cellRef(row, column);
        bool match = false;
        // Null finds null and nothing else. Settling it first also keeps the branches below from
        // reading the text of a null cell.
        if (c.isNull || wantNull) {
            match = c.isNull && wantNull;
        } else if (type == FieldType::Boolean && value.typeId() == QMetaType::Bool) {
            match = (c.data[0] == 't') == value.toBool();
        } else if (!textual && ok
                   && (type == FieldType::Integer || type == FieldType::BigInt
                       || type == FieldType::Numeric || type == FieldType::Float)) {
            double d = 0;
            match = parseDouble(QByteArrayView(c.data, c.size), d) && d == wantedNumber;
        } else if (!textual) {
            match = decode(c.data, c.size, type) == value;
        } else {
            const QString text = QString::fromUtf8(c.data, c.size);
            match = options.partialKey ? text.startsWith(wanted, cs)
                                       : text.compare(wanted, cs) == 0;
        }
        if (match) {
            m_bof = m_eof = false;
            setCurrent(row);
            return true;
        }
    }
    // Without a match the current row and the bof and eof flags stay as they were, though a
    // pending edit has been posted or cancelled.
    return false;
}

// ---------------------------------------------------------------- fields

int PgQuery::fieldIndex(const QString &name) const
{
    // Names are matched without regard to case, and -1 stands for an unknown one, where field()
    // throws instead.
    return m_fieldIndex.value(name.toLower(), -1);
}

PgField PgQuery::field(const QString &name) const
{
    const int index = fieldIndex(name);
    if (index < 0)
        throw DbError::layer(DbErrorCode::UnknownField,
                             dbMessage(DbErrorCode::UnknownField, name), m_sql);
    return PgField(this, index);
}

PgField PgQuery::field(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw DbError::layer(DbErrorCode::UnknownField,
                             dbMessage(DbErrorCode::UnknownField, QString::number(index)), m_sql);
    return PgField(this, index);
}

PgQuery::CellRef PgQuery::cellRef(int row, int column) const
{
    CellRef c;
    // Asked for when no row is current (-1) as well; the result is then a CellRef with its default
    // members.
    if (row < 0 || row >= int(m_rows.size()) || column < 0 || column >= fieldCount())
        return c;
    // The row test comes first for a reason: outside editing m_editRow is -1 and matches no valid
    // row, so m_changed, which may be empty then, is not indexed.
    if (row == m_editRow && m_changed[size_t(column)]) {
        c.set = &m_buffer[size_t(column)];
        c.isNull = c.set->isNull();
        return c;
    }
    const Row &r = m_rows[size_t(row)];
    // Rows inserted, posted or reread own their cells; others point into a libpq result held by
    // m_results. Either way the pointers last just until the row is replaced or the dataset reset.
    if (r.cells) {
        const Cell &cell = (*r.cells)[size_t(column)];
        c.isNull = cell.isNull;
        c.data = cell.text.constData();
        c.size = int(cell.text.size());
    } else {
        const PGresult *res = m_results[size_t(r.result)].get();
        c.isNull = PQgetisnull(res, r.resultRow, column);
        c.data = PQgetvalue(res, r.resultRow, column);
        c.size = PQgetlength(res, r.resultRow, column);
    }
    return c;
}

QVariant PgQuery::valueAt(int row, int column) const
{
    const CellRef c = cellRef(row, column);
    // A value being edited comes back as it was set, with its own type: a string "12" set on an
    // integer column stays a string until post() stores the server's answer.
    if (c.set)
        return *c.set;
    // cellRef() tolerates a column out of range, but m_fields below would be read past its end.
    if (column < 0 || column >= fieldCount())
        return {};
    const FieldType type = m_fields[size_t(column)].type;
    // OIDs run to 2^32 - 1: they read as unsigned, not as an int that would overflow.
    if (m_fields[size_t(column)].typeOid == pgtype::OidType) {
        if (c.isNull)
            return QVariant(QMetaType::fromType<uint>());
        return QByteArrayView(c.data, c.size).toUInt();
    }
    // The null keeps the column's type, so a caller can tell a missing date from a missing number.
    if (c.isNull)
        return QVariant(metaTypeOf(type));
    return decode(c.data, c.size, type);
}

bool PgQuery::isNullAt(int row, int column) const
{
    return cellRef(row, column).isNull;
}

QString PgQuery::textAt(int row, int column) const
{
    const CellRef c = cellRef(row, column);
    if (c.set)
        return c.isNull ? QString() : variantText(*c.set);
    return c.isNull ? QString() : QString::fromUtf8(c.data, c.size);
}

// ---------------------------------------------------------------- editing

const PgQuery::Meta &PgQuery::meta()
{
    if (m_meta)
        return *m_meta;
    requireConnection();
    // Built apart and assigned to m_meta at the very end, so an error halfway leaves nothing
    // half-filled in the cache.
    auto meta = std::make_shared<Meta>();
    auto oidParam = [](Oid oid) {
        return PgParam{QByteArray::number(oid), pgtype::OidType, false, false};
    };
    Oid table = 0;
    if (!m_updatingTable.isEmpty()) {
        PgParam name{m_updatingTable.toUtf8(), pgtype::Text, false, false};
        // to_regclass gives NULL for a name it cannot find instead of an error that would abort an
        // open transaction.
        PgResultPtr res = m_connection->exec(QByteArray("SELECT to_regclass($1)::oid"), {name});
        if (!PQgetisnull(res.get(), 0, 0))
            table = Oid(QByteArray(PQgetvalue(res.get(), 0, 0)).toUInt());
        if (!table)
            throw DbError::layer(DbErrorCode::NotEditable,
                                 dbMessage(DbErrorCode::NotEditable) + QStringLiteral(" (")
                                     + m_updatingTable + u')',
                                 m_sql);
    } else {
        // Without a named table, the first field that comes from a table decides. For a join that
        // selects the order's id first and the customer's name next, the order table is the one
        // edited and the customer's fields are not writable.
        for (const FieldDef &f : m_fields) {
            if (f.tableOid) {
                table = f.tableOid;
                break;
            }
        }
        if (!table)
            throw DbError::layer(DbErrorCode::NotEditable, dbMessage(DbErrorCode::NotEditable),
                                 m_sql);
    }
    meta->table = table;
    PgResultPtr res = m_connection->exec(
        QByteArray("SELECT quote_ident(n.nspname) || '.' || quote_ident(c.relname) "
                   "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                   "WHERE c.oid = $1"),
        {oidParam(table)});
    meta->tableName = QString::fromUtf8(PQgetvalue(res.get(), 0, 0));

    // Positive numbers leave out the system columns, and dropped columns have to be skipped
    // because the catalogue keeps their entries.
    res = m_connection->exec(QByteArray("SELECT attnum, attname, quote_ident(attname) "
                                        "FROM pg_attribute WHERE attrelid = $1 "
                                        "AND attnum > 0 AND NOT attisdropped"),
                             {oidParam(table)});
    QHash<int, QPair<QString, QString>> byNumber;
    QHash<QString, QPair<QString, QString>> byName;
    for (int r = 0; r < PQntuples(res.get()); ++r) {
        const int num = QByteArray(PQgetvalue(res.get(), r, 0)).toInt();
        const QString name = QString::fromUtf8(PQgetvalue(res.get(), r, 1));
        const QString quoted = QString::fromUtf8(PQgetvalue(res.get(), r, 2));
        byNumber.insert(num, {name, quoted});
        byName.insert(name.toLower(), {name, quoted});
    }
    for (const FieldDef &f : m_fields) {
        QPair<QString, QString> column;
        // Matching by column number also works when the query renames a column: for "id AS num"
        // the number still leads to id.
        if (f.tableOid == table && byNumber.contains(f.tableColumn))
            column = byNumber.value(f.tableColumn);
        else if (f.tableOid == 0 && !m_updatingTable.isEmpty())
            column = byName.value(f.name.toLower()); // a view or expression named like a column
        // Pushed for each field, with empty names when no column was found, so that both lists can
        // be indexed by field number.
        meta->attnameOf.push_back(column.first);
        meta->columnOf.push_back(column.second);
    }

    if (!m_keyFields.isEmpty()) {
        // Key fields named by the caller replace the primary key, and a name that is not in the
        // query throws.
        for (const QString &k : m_keyFields)
            meta->keys.push_back(field(k).index());
    } else {
        res = m_connection->exec(
            QByteArray("SELECT a.attname FROM pg_index i JOIN pg_attribute a "
                       "ON a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey) "
                       "WHERE i.indrelid = $1 AND i.indisprimary"),
            {oidParam(table)});
        for (int r = 0; r < PQntuples(res.get()); ++r) {
            const QString name = QString::fromUtf8(PQgetvalue(res.get(), r, 0));
            int found = -1;
            for (int i = 0; i < fieldCount(); ++i) {
                if (meta->attnameOf[size_t(i)] == name) {
                    found = i;
                    break;
                }
            }
            if (found < 0) {
                // Part of a key is no key: if the key is order and line and the query selects just
                // the order, the WHERE would meet all its lines. With keys left empty, keyParams()
                // refuses updates and deletes, while an insert still works.
                meta->keys.clear();
                meta->keyProblem = name;
                break;
            }
            meta->keys.push_back(found);
        }
    }
    m_meta = meta;
    return *m_meta;
}

std::vector<PgParam> PgQuery::keyParams(const Meta &meta, QString &where, int firstParam) const
{
    if (meta.keys.empty())
        throw DbError::layer(DbErrorCode::NoKeyFields,
                             dbMessage(DbErrorCode::NoKeyFields, meta.tableName), m_sql);
    std::vector<PgParam> params;
    QStringList terms;
    // While editing, the row meant is the one in the buffer, otherwise the current one.
    const int row = m_state == DatasetState::Edit ? m_editRow : m_current;
    for (const int k : meta.keys) {
        const QString column = meta.columnOf[size_t(k)].isEmpty()
                                   ? m_connection->quoteIdentifier(m_fields[size_t(k)].name)
                                   : meta.columnOf[size_t(k)];
        // The key as it was read, not as it may have been edited.
        const Row &r = m_rows[size_t(row)];
        // cellRef() cannot be used here, because for a key field changed in this edit it would
        // return the new value, and the WHERE has to find the row under the old one.
        CellRef c;
        if (r.cells) {
            const Cell &cell = (*r.cells)[size_t(k)];
            c.isNull = cell.isNull;
            c.data = cell.text.constData();
            c.size = int(cell.text.size());
        } else {
            const PGresult *res = m_results[size_t(r.result)].get();
            c.isNull = PQgetisnull(res, r.resultRow, k);
            c.data = PQgetvalue(res, r.resultRow, k);
            c.size = PQgetlength(res, r.resultRow, k);
        }
        // "key IS NULL" could meet any number of rows: a row without its key is not
        // identified, so nothing is written, deleted or read back for it.
        if (c.isNull)
            throw DbError::layer(DbErrorCode::NoKeyFields,
                                 dbMessage(DbErrorCode::NoKeyFields, meta.tableName)
                                     + QStringLiteral(" (clé NULL : %1)").arg(m_fields[size_t(k)].name),
                                 m_sql);
        // The server's own text is sent back with the type it came with, so the key does not pass
        // through a Qt type that could round it.
        params.push_back(PgParam{QByteArray(c.data, c.size), m_fields[size_t(k)].typeOid,
                                 false, false});
        // Numbering goes on after the parameters already in the statement: with two SET values
        // firstParam is 3, and a key of two columns gives $3 and $4.
        terms << QStringLiteral("%1 = $%2").arg(column).arg(firstParam + int(params.size()) - 1);
    }
    where = terms.join(QStringLiteral(" AND "));
    return params;
}

void PgQuery::startEdit(DatasetState state, int position)
{
    // Also the way out of editing: called with Browse and -1 it empties the buffer and flags in
    // one step, so no stale value is left for the next edit.
    m_buffer.assign(size_t(fieldCount()), QVariant());
    m_changed.assign(size_t(fieldCount()), false);
    m_modified = false;
    m_editRow = position;
    m_state = state;
}

void PgQuery::edit()
{
    requireActive();
    // A second call keeps the values already set instead of starting the buffer afresh.
    if (m_state == DatasetState::Edit || m_state == DatasetState::Insert)
        return;
    if (m_current < 0)
        throw DbError::layer(DbErrorCode::NoCurrentRow, dbMessage(DbErrorCode::NoCurrentRow),
                             m_sql);
    // Called while still browsing, so an exception thrown by the handler prevents the edit.
    if (beforeEdit)
        beforeEdit(*this);
    startEdit(DatasetState::Edit, m_current);
}

void PgQuery::append()
{
    requireActive();
    checkBrowseMode();
    // The cursor has to be read to its end first, or rows fetched later would land after the new
    // one.
    fetchAll();
    if (beforeInsert)
        beforeInsert(*this);
    const int position = int(m_rows.size());
    notify(PgQueryChange::AboutToInsert, position);
    auto cells = std::make_shared<std::vector<Cell>>(size_t(fieldCount()));
    m_rows.insert(m_rows.begin() + position, Row{-1, 0, cells});
    // The row and its edit state are ready before Inserted is sent, so a listener reading the row
    // at once finds valid cells and an Insert state.
    startEdit(DatasetState::Insert, position);
    notify(PgQueryChange::Inserted, position);
    m_bof = m_eof = false;
    setCurrent(position);
    // Runs in Insert state, so a handler can fill in defaults with setValue(). Those count as
    // changes, and leaving the row then posts it instead of dropping it.
    if (onNewRecord)
        onNewRecord(*this);
    if (afterInsert)
        afterInsert(*this);
}

void PgQuery::insert()
{
    requireActive();
    checkBrowseMode();
    if (beforeInsert)
        beforeInsert(*this);
    // The new row takes the place of the current one and pushes it down; in an empty dataset the
    // index -1 becomes 0.
    const int position = std::max(m_current, 0);
    notify(PgQueryChange::AboutToInsert, position);
    auto cells = std::make_shared<std::vector<Cell>>(size_t(fieldCount()));
    m_rows.insert(m_rows.begin() + position, Row{-1, 0, cells});
    startEdit(DatasetState::Insert, position);
    notify(PgQueryChange::Inserted, position);
    m_bof = m_eof = false;
    m_current = -1; // the row that was current moved down; this one is new
    setCurrent(position);
    if (onNewRecord)
        onNewRecord(*this);
    if (afterInsert)
        afterInsert(*this);
}

void PgQuery::setValue(const QString &fieldName, const QVariant &value)
{
    setValue(field(fieldName).index(), value);
}

void PgQuery::setValue(int column, const QVariant &value)
{
    if (m_state != DatasetState::Edit && m_state != DatasetState::Insert)
        throw DbError::layer(DbErrorCode::WrongState,
                             dbMessage(DbErrorCode::WrongState,
                                       QStringLiteral("l'enregistrement n'est pas en modification")),
                             m_sql);
    field(column); // range check
    // The result is not used: the conversion is tried so that a value that cannot be sent is
    // refused at the field and not later in post().
    toParam(value, std::nullopt, m_fields[size_t(column)].name);
    m_buffer[size_t(column)] = normalized(value);
    // Setting a column marks it changed even if the value is the same as before, and post() then
    // includes it in the statement.
    m_changed[size_t(column)] = true;
    m_modified = true;
    notify(PgQueryChange::RowChanged, m_editRow);
}

void PgQuery::storeReturned(int row, const PGresult *res, bool keepOthersFromBuffer)
{
    // meta() must have run before, as post() and refreshRecord() make sure; otherwise this pointer
    // is null.
    const Meta &m = *m_meta;
    auto cells = std::make_shared<std::vector<Cell>>(size_t(fieldCount()));
    QHash<QString, int> returned;
    for (int i = 0; i < PQnfields(res); ++i)
        returned.insert(QString::fromUtf8(PQfname(res, i)), i);
    for (int col = 0; col < fieldCount(); ++col) {
        Cell &cell = (*cells)[size_t(col)];
        const QString &att = m.attnameOf[size_t(col)];
        // Taking the values from the server picks up column defaults and whatever triggers
        // changed, so the row shows what was really stored.
        const int rc = att.isEmpty() ? -1 : returned.value(att, -1);
        if (rc >= 0) {
            cell.isNull = PQgetisnull(res, 0, rc);
            cell.text = QByteArray(PQgetvalue(res, 0, rc), PQgetlength(res, 0, rc));
            continue;
        }
        // Not a column of the table: keep what the row showed (or what was set on a new row).
        if (keepOthersFromBuffer && row == m_editRow && m_changed[size_t(col)]) {
            const QVariant &v = m_buffer[size_t(col)];
            cell.isNull = v.isNull();
            cell.text = cell.isNull ? QByteArray() : variantText(v).toUtf8();
        } else {
            const Row &r = m_rows[size_t(row)];
            if (r.cells) {
                cell = (*r.cells)[size_t(col)];
            } else {
                const PGresult *old = m_results[size_t(r.result)].get();
                cell.isNull = PQgetisnull(old, r.resultRow, col);
                cell.text = QByteArray(PQgetvalue(old, r.resultRow, col),
                                       PQgetlength(old, r.resultRow, col));
            }
        }
    }
    // Replaced after the loop because the old row is still read there for the columns the table
    // does not have.
    m_rows[size_t(row)] = Row{-1, 0, cells};
}

void PgQuery::post()
{
    if (m_state != DatasetState::Edit && m_state != DatasetState::Insert)
        return;
    // Runs before the changed columns are gathered, so values set by the handler are part of the
    // statement.
    if (beforePost)
        beforePost(*this);
    const Meta &m = meta();
    QStringList columns;
    QStringList placeholders;
    std::vector<PgParam> params;
    for (int col = 0; col < fieldCount(); ++col) {
        // Changed fields that belong to another table or to an expression are not written;
        // storeReturned() still shows the value set for them.
        if (!m_changed[size_t(col)] || m.columnOf[size_t(col)].isEmpty())
            continue;
        // Type left to the server: the value reads as the column's own type, as a literal
        // would (a double goes in its shortest exact text, so numeric columns keep it).
        PgParam p = toParam(m_buffer[size_t(col)], std::nullopt, m_fields[size_t(col)].name);
        p.type = p.binary ? pgtype::Bytea : 0;
        params.push_back(p);
        columns << m.columnOf[size_t(col)];
        placeholders << QStringLiteral("$%1").arg(params.size());
    }
    const bool inserting = m_state == DatasetState::Insert;
    QString sql;
    if (inserting) {
        // With no column set, PostgreSQL needs DEFAULT VALUES, since an empty column list is a
        // syntax error.
        sql = columns.isEmpty()
                  ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING *").arg(m.tableName)
                  : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING *")
                        .arg(m.tableName, columns.join(QStringLiteral(", ")),
                             placeholders.join(QStringLiteral(", ")));
    } else {
        if (columns.isEmpty()) {
            // Nothing of the table changed: no statement, the row just leaves edit state.
            startEdit(DatasetState::Browse, -1);
            notify(PgQueryChange::RowChanged, m_current);
            if (afterPost)
                afterPost(*this);
            return;
        }
        QStringList sets;
        for (int i = 0; i < columns.size(); ++i)
            sets << columns[i] + QStringLiteral(" = ") + placeholders[i];
        QString where;
        // Key parameters follow the new values: with two changed columns they begin at $3, and
        // they are appended in the same order just below.
        std::vector<PgParam> keys = keyParams(m, where, int(params.size()) + 1);
        params.insert(params.end(), keys.begin(), keys.end());
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 RETURNING *")
                  .arg(m.tableName, sets.join(QStringLiteral(", ")), where);
    }
    PgResultPtr res;
    // A key that is not unique would change every row it meets: the UPDATE runs inside a
    // transaction (a savepoint of an open one) that is rolled back when it met several.
    std::optional<DbTransaction> guard;
    if (!inserting)
        guard.emplace(*m_connection);
    try {
        res = m_connection->exec(sql.toUtf8(), params);
    } catch (DbError &e) {
        guard.reset();
        if (!onPostError)
            throw;
        // The handler gets a copy it may alter, and that copy is what is thrown. The row stays in
        // edit state with its values, so the caller can correct them and post again.
        DbError changed = e;
        onPostError(*this, changed);
        throwDbError(changed);
    }
    // For an update this means that no row has the key any more, for instance because it was
    // deleted since it was read. The edit stays open.
    if (PQntuples(res.get()) == 0)
        throw DbError::layer(DbErrorCode::RowNotFound,
                             dbMessage(DbErrorCode::RowNotFound, m.tableName), sql);
    if (guard) {
        if (PQntuples(res.get()) > 1) {
            guard->rollback();
            throw DbError::layer(DbErrorCode::KeyNotUnique,
                                 dbMessage(DbErrorCode::KeyNotUnique, m.tableName), sql);
        }
        // Committed before the row in memory is changed, so a failing commit leaves the edit as it
        // was.
        guard->commit();
    }
    // Kept aside because startEdit() resets m_editRow, while storeReturned() still needs the
    // buffer and so has to run before it.
    const int row = m_editRow;
    storeReturned(row, res.get(), true);
    startEdit(DatasetState::Browse, -1);
    notify(PgQueryChange::RowChanged, row);
    if (afterPost)
        afterPost(*this);
}

// May query the catalogue on its first call. A dataset with no table to write to answers false,
// whereas other errors, such as a lost connection, are passed on.
bool PgQuery::isFieldWritable(int fieldIndex)
{
    field(fieldIndex); // range check
    try {
        return !meta().columnOf[size_t(fieldIndex)].isEmpty();
    } catch (const DbError &e) {
        if (e.code() != DbErrorCode::NotEditable)
            throw;
        return false;
    }
}

void PgQuery::removeRow(int row)
{
    notify(PgQueryChange::AboutToRemove, row);
    // m_current is not adjusted here; callers run moveAfterRemoval() right after.
    m_rows.erase(m_rows.begin() + row);
    notify(PgQueryChange::Removed, row);
}

void PgQuery::cancel()
{
    if (m_state == DatasetState::Insert) {
        const int row = m_editRow;
        // Edit state ends before the row is removed, so the buffer is not taken for the row that
        // moves into its place.
        startEdit(DatasetState::Browse, -1);
        removeRow(row);
        moveAfterRemoval(row);
        scrolled();
    } else if (m_state == DatasetState::Edit) {
        const int row = m_editRow;
        // The stored row was not touched during the edit, so dropping the buffer is enough to
        // bring the old values back.
        startEdit(DatasetState::Browse, -1);
        notify(PgQueryChange::RowChanged, row);
    }
}

void PgQuery::remove()
{
    requireActive();
    // A new row does not exist on the server yet, so cancelling it is the whole deletion.
    if (m_state == DatasetState::Insert) {
        cancel();
        return;
    }
    if (m_state == DatasetState::Edit)
        cancel();
    if (m_current < 0)
        throw DbError::layer(DbErrorCode::NoCurrentRow, dbMessage(DbErrorCode::NoCurrentRow),
                             m_sql);
    if (beforeDelete)
        beforeDelete(*this);
    const Meta &m = meta();
    QString where;
    const std::vector<PgParam> params = keyParams(m, where, 1);
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2").arg(m.tableName, where);
    PgResultPtr res = m_connection->exec(sql.toUtf8(), params);
    // The local row stays when the server deleted nothing; it goes just after a deletion that took
    // effect.
    if (QByteArray(PQcmdTuples(res.get())).toLongLong() == 0)
        throw DbError::layer(DbErrorCode::RowNotFound,
                             dbMessage(DbErrorCode::RowNotFound, m.tableName), sql);
    const int row = m_current;
    removeRow(row);
    moveAfterRemoval(row);
    if (afterDelete)
        afterDelete(*this);
    // Called directly because the index is often the same as before while another row now stands
    // there, which setCurrent() would not report.
    scrolled();
}

void PgQuery::moveAfterRemoval(int row)
{
    if (m_rows.empty()) {
        m_current = -1;
        m_eof = m_bof = true;
    } else {
        // The row after the removed one slides into its index and becomes current. Removing the
        // last of 5 rows, index 4, leaves 4 rows and leads to index 3.
        m_current = std::min(row, int(m_rows.size()) - 1);
    }
}

void PgQuery::scrolled()
{
    notify(PgQueryChange::Scrolled, m_current);
    if (afterScroll)
        afterScroll(*this);
}

void PgQuery::refreshRecord()
{
    requireActive();
    if (m_state != DatasetState::Browse)
        throw DbError::layer(DbErrorCode::WrongState,
                             dbMessage(DbErrorCode::WrongState,
                                       QStringLiteral("relecture pendant une modification")),
                             m_sql);
    if (m_current < 0)
        throw DbError::layer(DbErrorCode::NoCurrentRow, dbMessage(DbErrorCode::NoCurrentRow),
                             m_sql);
    const Meta &m = meta();
    QString where;
    const std::vector<PgParam> params = keyParams(m, where, 1);
    // Reads the table and not the query, so joined or computed fields keep their old values, while
    // the table's own columns become current.
    const QString sql = QStringLiteral("SELECT * FROM %1 WHERE %2").arg(m.tableName, where);
    PgResultPtr res = m_connection->exec(sql.toUtf8(), params);
    if (PQntuples(res.get()) == 0)
        throw DbError::layer(DbErrorCode::RowNotFound,
                             dbMessage(DbErrorCode::RowNotFound, m.tableName), sql);
    storeReturned(m_current, res.get(), false);
    notify(PgQueryChange::RowChanged, m_current);
}

// ---------------------------------------------------------------- master–detail

void PgQuery::setMaster(PgQuery *master)
{
    // The old listener goes first, so that a query follows one master at a time.
    if (m_master)
        m_master->removeListener(m_masterListener);
    m_master = master;
    m_masterListener = -1;
    m_masterLinkValues.clear();
    if (!master)
        return;
    m_masterListener = master->addListener([this](const PgQueryChange &change) {
        switch (change.kind) {
        // Forced, because a reopened master can hold the same key values while the detail's data
        // have changed.
        case PgQueryChange::Reset:
            masterChanged(true);
            break;
        case PgQueryChange::Scrolled:
            masterChanged(false);
            break;
        case PgQueryChange::RowChanged:
            // Only once the master's row is written (or dropped), not on each keystroke.
            if (m_master->state() == DatasetState::Browse && change.row == m_master->m_current)
                masterChanged(false);
            break;
        // The master is going away together with its listener list, so the pointer is just
        // cleared; a later setMaster() then does not reach into it.
        case PgQueryChange::Destroyed:
            m_master = nullptr;
            m_masterListener = -1;
            close();
            break;
        default:
            break;
        }
    });
    if (master->isActive())
        masterChanged(true);
}

void PgQuery::masterChanged(bool force)
{
    if (!m_master)
        return;
    // A closed master has no row to depend on, so the detail closes with it.
    if (!m_master->isActive()) {
        close();
        return;
    }
    QVariantList values;
    QStringList linked;
    // The link is made by name: for a detail using :id and :year with a master that has just an id
    // field, id follows the master and year keeps the value bound by the caller.
    for (const QString &name : paramNames()) {
        const int index = m_master->fieldIndex(name);
        if (index < 0)
            continue;
        linked << name;
        values << m_master->valueAt(m_master->m_current, index);
    }
    // Spares a query when the master moves between rows with equal link values.
    if (!force && isActive() && values == m_masterLinkValues)
        return;
    // Pending changes in the detail are written, or an untouched edit dropped, before the rows
    // change under them.
    checkBrowseMode();
    for (int i = 0; i < linked.size(); ++i)
        bind(linked[i], values[i]);
    // If open() then fails, the detail is left inactive, and the comparison above does not hold
    // back the next attempt.
    m_masterLinkValues = values;
    open();
}

// ---------------------------------------------------------------- listeners

int PgQuery::addListener(std::function<void(const PgQueryChange &)> listener)
{
    // Numbers go up and are not reused, so removing a listener twice cannot hit a later one.
    const int id = m_nextListener++;
    // Held by shared pointer so that a listener removing itself stays alive until its own call
    // returns, through the copy that notify() holds.
    m_listeners.push_back(std::make_shared<Listener>(Listener{id, std::move(listener), false}));
    return id;
}

void PgQuery::removeListener(int id)
{
    std::erase_if(m_listeners, [id](const std::shared_ptr<Listener> &entry) {
        if (entry->id != id)
            return false;
        entry->removed = true; // a notification going on skips it from now on
        return true;
    });
}

void PgQuery::notify(PgQueryChange::Kind kind, int row, int count)
{
    if (m_listeners.empty())
        return;
    const PgQueryChange change{kind, row, count};
    // A listener may remove itself or others (a model being destroyed), or add new ones:
    // the round goes over the listeners of its start, and skips those removed meanwhile.
    const std::vector<std::shared_ptr<Listener>> listeners = m_listeners;
    for (const std::shared_ptr<Listener> &entry : listeners)
        if (!entry->removed)
            entry->call(change);
}

} // namespace kest::db
