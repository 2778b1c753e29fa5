/*
 * Holds royalty lines in memory on their way to a PostgreSQL COPY. One line at a time is current:
 * append opens it blank or locate reads it back, setValue converts its fields, and post writes it
 * into the arena. The stored bytes already carry COPY text, so takePending only has to arrange the
 * columns and fill the gaps before it empties the store. m_lineSet lists the filled columns of the
 * current line, so that clearing and encoding need not walk the full field list. Changes made
 * since the last post are lost when another line becomes current.
 */
#include "importing/RightsImport.h"

#include "platform/db/PgLoader.h"

#include <QDateTime>

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

// The royalty lines waiting to be sent. Each stored line is: its idright
// (4 bytes), the number of columns it fills (2 bytes), then per column its
// index (2 bytes), the length of its text (4 bytes) and its COPY text
// (escaped, never "\N": unset columns are simply absent). The arena grows
// until the waiting lines are taken; a line stored again after a reload gets
// a new place and the old one is left unused.

namespace kest::importing {

using kest::db::MemField;

namespace {

struct KeyColumn {
    const char *name;
    QMetaType::Type type;
    int width;
};

// The rights line's own columns, which no field of the catalogue fills.
const KeyColumn KeyColumns[] = {
    {"idright", QMetaType::Int, 0},
    {"idimport", QMetaType::Int, 0},
    {"idthirdparty", QMetaType::Int, 0},
    {"idoeu", QMetaType::Int, 0},
    {"idtypeofright", QMetaType::Int, 0},
    {"idfamilyofrights", QMetaType::Int, 0},
    {"idterritoire", QMetaType::Int, 0},
    {"id_recueil", QMetaType::Int, 0},
    {"idcodeoeuvre", QMetaType::Int, 0},
    {"created", QMetaType::QDateTime, 0},
    {"creator", QMetaType::QString, 0},
    {"date_paid_initial", QMetaType::QDate, 0},
    {"amountgenerated", QMetaType::Double, 0},
    {"songbookname", QMetaType::QString, 40},
    {"amountpaidincurrency", QMetaType::Double, 0},
    {"codetype", QMetaType::QString, 20},
    {"codetype2", QMetaType::QString, 20},
    {"codetype3", QMetaType::QString, 20},
    {"codetype4", QMetaType::QString, 20},
    {"linenumber", QMetaType::Int, 0},
    {"tabname", QMetaType::QString, 100},
    {"debuginfo", QMetaType::QString, 50},
    {"tmpzoneid", QMetaType::QString, 200},
};

QMetaType::Type columnType(kest::importengine::impFieldType t)
{
    using namespace kest::importengine;
    switch (t) {
    case iftInteger: return QMetaType::Int;
    case iftFloat: return QMetaType::Double;
    case iftBoolean: return QMetaType::Bool;
    case iftDate: return QMetaType::QDate;
    default: return QMetaType::QString;
    }
}

void appendBytes(std::string &out, const QByteArray &bytes);

// Escapes the four characters that would break a COPY row: a raw tab would start a new column and
// a raw line feed a new row. The three characters a, tab, b are stored as four bytes: a,
// backslash, t, b.
void appendEscaped(std::string &out, const QByteArray &utf8)
{
    const char *special = "\\\t\n\r";
    if (std::strpbrk(utf8.constData(), special) == nullptr) {
        out.append(utf8.constData(), size_t(utf8.size()));
        return;
    }
    for (const char c : utf8) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}

// Undoes appendEscaped for decode. After a backslash, t, n and r become control characters and
// anything else stands for itself, which turns a doubled backslash into one. A backslash in last
// place is kept.
QByteArray unescape(const char *p, qsizetype n)
{
    QByteArray out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] == '\\' && i + 1 < n) {
            ++i;
            switch (p[i]) {
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default: out += p[i];
            }
        } else {
            out += p[i];
        }
    }
    return out;
}

void appendBytes(std::string &out, const QByteArray &bytes)
{
    out.append(bytes.constData(), size_t(bytes.size()));
}

// A value in COPY text form.
void appendCopyText(std::string &out, const QVariant &v)
{
    char buffer[64];
    switch (v.typeId()) {
    case QMetaType::QString: appendEscaped(out, v.toString().toUtf8()); return;
    case QMetaType::Int: {
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v.toInt());
        out.append(buffer, r.ptr - buffer);
        return;
    }
    case QMetaType::Double: {
        const double d = v.toDouble();
        // decode looks for the words NaN and Infinity, which to_chars does not write, so
        // non-finite values go to the loader's encoder.
        if (!std::isfinite(d)) {
            appendBytes(out, kest::db::PgLoader::encodeValue(v));
            return;
        }
        // Without a precision, to_chars gives the shortest text that reads back as the same
        // double, whatever the locale: 0.1 is stored as 0.1.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, d);
        out.append(buffer, r.ptr - buffer);
        return;
    }
    case QMetaType::Bool: out += v.toBool() ? 't' : 'f'; return;
    case QMetaType::QDate: {
        const QDate d = v.toDate();
        // An invalid QDate has year 0 and earlier eras have negative years; neither fits the
        // four-digit pattern below.
        if (d.year() < 1) {
            appendBytes(out, kest::db::PgLoader::encodeValue(v));
            return;
        }
        const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year(), d.month(), d.day());
        out.append(buffer, n);
        return;
    }
    default: appendBytes(out, kest::db::PgLoader::encodeValue(v));
    }
}

// Copies raw bytes in the machine's own byte order. That is enough because get reads them in the
// same process; takePending passes on the texts alone.
template <typename T>
void put(std::string &out, T v)
{
    out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

// Reads one value and moves p past it. The memcpy is needed because texts of odd length leave the
// numbers after them unaligned.
template <typename T>
T get(const char *&p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

QString shown(const QVariant &v)
{
    return v.toString();
}

// The entire trimmed text must be used up: 12 passes, while 12a, +5 and an empty text do not. The
// 64-bit result lets setValue report 3000000000 as out of range and not as malformed.
bool readInteger(const QString &text, qint64 &out)
{
    const QByteArray s = text.trimmed().toLatin1();
    if (s.isEmpty())
        return false;
    const auto [ptr, ec] = std::from_chars(s.constData(), s.constData() + s.size(), out);
    return ec == std::errc() && ptr == s.constData() + s.size();
}

// Takes a decimal comma or point: 12,50 gives 12.5. Thousands separators are not understood, so
// 1.234,56 turns into 1.234.56 and is refused.
bool readDouble(const QString &text, double &out)
{
    QString s = text.trimmed();
    s.replace(u',', u'.');
    bool ok = false;
    out = s.toDouble(&ok);
    return ok && !s.isEmpty();
}

} // namespace

// Stored lines refer to columns by their index in m_fields, so this list must not change while
// lines are waiting.
TRightsLines::TRightsLines()
{
    for (const KeyColumn &k : KeyColumns)
        m_fields.append(MemField{QString::fromLatin1(k.name), k.type, k.width});
    for (const RightsFieldSpec &f : RightsImportFieldCatalogue()) {
        if (!f.column)
            continue;
        const QString name = QString::fromLatin1(f.column);
        // A catalogue field may name a column that is already listed; the first definition wins,
        // with its type and width.
        bool known = false;
        for (const MemField &m : m_fields)
            known = known || m.name == name;
        if (!known)
            m_fields.append(MemField{name, columnType(f.type), f.columnWidth});
    }
    m_fields.append(MemField{QString::fromLatin1(OriginFileColumn), QMetaType::Int, 0});
    m_fields.append(MemField{QString::fromLatin1(OriginTabColumn), QMetaType::QString, 0});
    m_fields.append(MemField{QString::fromLatin1(OriginZoneColumn), QMetaType::QString, 0});
    m_fields.append(MemField{QString::fromLatin1(OriginSerialColumn), QMetaType::Int, 0});
    for (int i = 0; i < m_fields.size(); ++i)
        m_index.insert(m_fields.at(i).name, i);
    m_idrightColumn = fieldIndex(QStringLiteral("idright"));
    m_serialColumn = fieldIndex(QLatin1String(OriginSerialColumn));
    m_line.assign(m_fields.size(), QVariant());
    m_used.assign(m_fields.size(), false);
}

// Only the name asked for is lowercased, so a column has to be stored in lower case to be found.
// An unknown name gives -1.
int TRightsLines::fieldIndex(const QString &name) const
{
    return m_index.value(name.toLower(), -1);
}

QStringList TRightsLines::committedColumns() const
{
    QStringList out;
    for (const MemField &f : m_fields) {
        if (f.name == u"idright" || f.name == u"created" || f.name == u"creator" || f.name == QLatin1String(OriginFileColumn)
            || f.name == QLatin1String(OriginTabColumn) || f.name == QLatin1String(OriginZoneColumn)
            || f.name == QLatin1String(OriginSerialColumn))
            continue;
        out << f.name;
    }
    return out;
}

// Unlike takePending, this gives the arena's memory back and forgets which columns were used.
void TRightsLines::clear()
{
    m_arena.clear();
    m_arena.squeeze();
    m_offsets.clear();
    m_serials.clear();
    m_serialsSorted = true;
    m_used.assign(m_fields.size(), false);
    for (int c : m_lineSet)
        m_line[c] = QVariant();
    m_lineSet.clear();
    m_currentRow = -1;
    m_currentSent = false;
}

// Opens a blank line; nothing is stored until post. The id goes to two places: idright travels in
// the stored line's header, while the serial column is an ordinary one through which the id can
// reach the loader.
void TRightsLines::append(int idright)
{
    for (int c : m_lineSet)
        m_line[c] = QVariant();
    m_lineSet.clear();
    m_currentRow = -1;
    m_currentSent = false;
    m_line[m_idrightColumn] = idright;
    m_line[m_serialColumn] = idright;
    m_lineSet.push_back(m_serialColumn);
}

// Makes a waiting line current again so that it can be changed and posted. For an id that is not
// waiting it returns false and leaves the current line as it was.
bool TRightsLines::locate(int idright)
{
    const int row = rowOf(idright);
    if (row < 0)
        return false;
    decode(m_offsets[row]);
    m_currentRow = row;
    m_currentSent = false;
    return true;
}

// Ids posted in rising order allow a binary search. Once one arrives out of order, lookups scan
// from the start until the store is emptied, and a repeated id finds its first row.
int TRightsLines::rowOf(int idright) const
{
    int row = -1;
    if (m_serialsSorted) {
        const auto it = std::lower_bound(m_serials.begin(), m_serials.end(), idright);
        if (it != m_serials.end() && *it == idright)
            row = int(it - m_serials.begin());
    } else {
        for (size_t i = 0; i < m_serials.size(); ++i)
            if (m_serials[i] == idright) {
                row = int(i);
                break;
            }
    }
    return row;
}

// A line that already has a row gets its offset pointed at the new bytes and so keeps its place in
// the output. Any other is added at the end and becomes the current row, so a second post replaces
// it.
void TRightsLines::post()
{
    // Room for the line grown by doubling, so that appending never copies the arena line by line.
    if (m_arena.capacity() - m_arena.size() < 65536)
        m_arena.reserve(std::max<qsizetype>(m_arena.capacity() * 2, qsizetype(1) << 20));
    const qint64 offset = m_arena.size();
    m_scratch.clear();
    encodeCurrent(m_scratch);
    m_arena.append(m_scratch.data(), qsizetype(m_scratch.size()));
    const int idright = m_line[m_idrightColumn].toInt();
    m_currentSent = false;
    if (m_currentRow >= 0) {
        m_offsets[m_currentRow] = offset;
        return;
    }
    if (!m_serials.empty() && idright <= m_serials.back())
        m_serialsSorted = false;
    m_offsets.push_back(offset);
    m_serials.push_back(idright);
    m_currentRow = int(m_offsets.size()) - 1;
}

// Converts value to the column's type for the current line. The line is touched only after the
// conversion, so when that throws, the old value stays. A null value empties the column.
void TRightsLines::setValue(int column, const QVariant &value)
{
    const MemField &f = m_fields.at(column);
    QVariant stored;
    if (!value.isNull()) {
        switch (f.type) {
        case QMetaType::QString: {
            QString s = value.toString();
            // Text over its width is cut, not refused: 25 characters for codetype are stored as
            // the first 20.
            if (f.size > 0 && s.size() > f.size)
                s.truncate(f.size);
            stored = s;
            break;
        }
        case QMetaType::Int: {
            qint64 n = 0;
            if (value.typeId() == QMetaType::Double) {
                // A double passes as an integer when it has no fraction: 12.0 gives 12, while 12.5
                // throws.
                const double d = value.toDouble();
                if (!std::isfinite(d) || d != std::floor(d))
                    throw std::invalid_argument("'" + shown(value).toStdString() + "' is not a valid integer value");
                n = qint64(d);
            } else if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong
                       || value.typeId() == QMetaType::Bool) {
                n = value.toLongLong();
            } else if (!readInteger(value.toString(), n)) {
                throw std::invalid_argument("'" + shown(value).toStdString() + "' is not a valid integer value");
            }
            if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
                throw std::invalid_argument("'" + shown(value).toStdString() + "' is out of the integer range");
            stored = int(n);
            break;
        }
        case QMetaType::Double: {
            double d = 0;
            if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Int
                || value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Bool)
                d = value.toDouble();
            else if (!readDouble(value.toString(), d))
                throw std::invalid_argument("'" + shown(value).toStdString() + "' is not a valid floating point value");
            stored = d;
            break;
        }
        case QMetaType::Bool: {
            if (value.typeId() == QMetaType::QString) {
                const QString s = value.toString().trimmed().toLower();
                if (s == u"true" || s == u"1" || s == u"oui" || s == u"yes" || s == u"t")
                    stored = true;
                else if (s == u"false" || s == u"0" || s == u"non" || s == u"no" || s == u"f")
                    stored = false;
                else
                    throw std::invalid_argument("'" + shown(value).toStdString() + "' is not a valid boolean value");
            } else {
                stored = value.toBool();
            }
            break;
        }
        case QMetaType::QDate: {
            QDate d;
            if (value.typeId() == QMetaType::QDate)
                d = value.toDate();
            else if (value.typeId() == QMetaType::QDateTime)
                d = value.toDateTime().date();
            else {
                const QString s = value.toString().trimmed();
                d = QDate::fromString(s, Qt::ISODate);
                if (!d.isValid())
                    d = QDate::fromString(s, QStringLiteral("dd/MM/yyyy"));
            }
            if (!d.isValid())
                throw std::invalid_argument("'" + shown(value).toStdString() + "' is not a valid date");
            stored = d;
            break;
        }
        default: stored = value;
        }
    }
    // Each filled column except idright must be in m_lineSet, or encodeCurrent would leave it out
    // and the next append would not blank it. A column emptied later stays listed and is passed
    // over when encoding.
    if (m_line[column].isNull() && !stored.isNull())
        m_lineSet.push_back(column);
    m_line[column] = stored;
}

QVariant TRightsLines::value(const QString &name) const
{
    const int c = fieldIndex(name);
    return c < 0 ? QVariant() : m_line.at(c);
}

// The column count and the text lengths are known only afterwards, so zeros are written first and
// patched by offset, as out may move while it grows. A line for idright 7 with nothing else set
// takes 13 bytes: 4 for the id, 2 for the count, then 2, 4 and 1 for the serial column's index,
// length and digit.
void TRightsLines::encodeCurrent(std::string &out)
{
    put<qint32>(out, m_line[m_idrightColumn].toInt());
    const qsizetype countAt = out.size();
    put<quint16>(out, 0);
    quint16 count = 0;
    for (int c : m_lineSet) {
        const QVariant &v = m_line[c];
        if (v.isNull() || c == m_idrightColumn)
            continue;
        put<quint16>(out, quint16(c));
        const qsizetype lengthAt = out.size();
        put<quint32>(out, 0);
        const qsizetype start = out.size();
        appendCopyText(out, v);
        const quint32 length = quint32(out.size() - start);
        std::memcpy(out.data() + lengthAt, &length, sizeof length);
        ++count;
        m_used[c] = true;
    }
    std::memcpy(out.data() + countAt, &count, sizeof count);
}

// Each case below has to read the form that appendCopyText writes for its type.
void TRightsLines::decode(qint64 offset)
{
    for (int c : m_lineSet)
        m_line[c] = QVariant();
    m_lineSet.clear();
    const char *p = m_arena.constData() + offset;
    m_line[m_idrightColumn] = int(get<qint32>(p));
    const quint16 count = get<quint16>(p);
    for (quint16 i = 0; i < count; ++i) {
        const int c = get<quint16>(p);
        const quint32 length = get<quint32>(p);
        const QByteArray text = unescape(p, length);
        p += length;
        QVariant v;
        switch (m_fields.at(c).type) {
        case QMetaType::Int: v = text.toInt(); break;
        case QMetaType::Double:
            if (text == "NaN")
                v = std::numeric_limits<double>::quiet_NaN();
            else if (text == "Infinity" || text == "-Infinity")
                v = text.startsWith('-') ? -std::numeric_limits<double>::infinity()
                                         : std::numeric_limits<double>::infinity();
            else
                v = text.toDouble();
            break;
        case QMetaType::Bool: v = text == "t"; break;
        case QMetaType::QDate: v = QDate::fromString(QString::fromLatin1(text), Qt::ISODate); break;
        // This text comes from PgLoader::encodeValue, whose form for a date and time must stay one
        // that ISODateWithMs reads.
        case QMetaType::QDateTime: v = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs); break;
        default: v = QString::fromUtf8(text);
        }
        m_line[c] = v;
        m_lineSet.push_back(c);
    }
}

// Columns filled in at least one posted line since the last clear. takePending does not reset
// them, so a later batch may list columns that none of its own lines fill.
QList<int> TRightsLines::usedColumns() const
{
    QList<int> out;
    for (int c = 0; c < int(m_used.size()); ++c)
        if (m_used[c] && c != m_idrightColumn)
            out << c;
    return out;
}

// Builds the row without decoding: the escaped texts are found in the arena and copied as they
// stand. slotOf gives a column's position in the row, or -1 when it is not wanted.
void TRightsLines::appendCopyRow(int row, const std::vector<int> &slotOf, int columnCount, std::string &out) const
{
    // Each column's text where the loader expects it, "\N" where the line has none.
    std::pair<const char *, quint32> cells[512];
    for (int i = 0; i < columnCount; ++i)
        cells[i] = {nullptr, 0};
    const char *p = m_arena.constData() + m_offsets[row];
    get<qint32>(p);
    const quint16 count = get<quint16>(p);
    for (quint16 i = 0; i < count; ++i) {
        const int c = get<quint16>(p);
        const quint32 length = get<quint32>(p);
        if (slotOf[c] >= 0)
            cells[slotOf[c]] = {p, length};
        p += length;
    }
    for (int i = 0; i < columnCount; ++i) {
        if (i)
            out += '\t';
        if (cells[i].first)
            out.append(cells[i].first, cells[i].second);
        else
            out += "\\N";
    }
    out += '\n';
}

// Returns the waiting lines in the order they were first posted, with fields in the order of
// columns, and empties the store.
QByteArray TRightsLines::takePending(const QList<int> &columns)
{
    std::vector<int> slotOf(m_fields.size(), -1);
    for (int i = 0; i < columns.size(); ++i)
        slotOf[columns[i]] = i;
    std::string rows;
    // An upper bound, so rows need not be reallocated: a set field costs its text, already counted
    // in the arena, plus a separator, and an unset one costs three bytes, backslash, N and
    // separator.
    rows.reserve(size_t(m_arena.size()) + m_offsets.size() * columns.size() * 3);
    for (size_t r = 0; r < m_offsets.size(); ++r)
        appendCopyRow(int(r), slotOf, int(columns.size()), rows);
    m_arena.resize(0);
    m_offsets.clear();
    m_serials.clear();
    m_serialsSorted = true;
    // The current line went out with the others, and its row number no longer leads to an entry in
    // m_offsets.
    if (m_currentRow >= 0)
        setCurrentSent();
    return QByteArray(rows.data(), qsizetype(rows.size()));
}

} // namespace kest::importing
