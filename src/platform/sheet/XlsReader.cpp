#include "XlsReader.h"

#include "Biff.h"
#include "CompoundFile.h"
#include "WorkbookData.h"

#include <QHash>
#include <QtEndian>

#include <cstring>
#include <vector>

namespace kest::sheet::detail {

namespace {

using namespace biff;

quint16 u16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}

quint32 u32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}

double f64(const char *p)
{
    const quint64 bits = qFromLittleEndian<quint64>(p);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// An RK value: a 30-bit integer or the high bits of a double, maybe
// divided by 100.
double rkValue(quint32 rk)
{
    double v;
    if (rk & 2) {
        v = double(qint32(rk) >> 2);
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    if (rk & 1)
        v /= 100;
    return v;
}

struct Record {
    quint16 type = 0;
    qsizetype offset = 0; // of the data, in the stream
    quint16 length = 0;
};

// Walks the records of the workbook stream from a position.
class RecordReader
{
public:
    RecordReader(const QByteArray &stream, qsizetype position)
        : m_stream(stream), m_pos(position) {}

    /// The next record; false at the end of the stream. truncated() tells
    /// whether the stream stopped inside a record.
    bool next(Record &record)
    {
        if (m_pos + 4 > m_stream.size()) {
            m_truncated = m_pos < m_stream.size();
            return false;
        }
        record.type = u16(m_stream.constData() + m_pos);
        record.length = u16(m_stream.constData() + m_pos + 2);
        record.offset = m_pos + 4;
        if (record.offset + record.length > m_stream.size()) {
            m_truncated = true;
            return false;
        }
        m_pos = record.offset + record.length;
        return true;
    }
    /// The type of the record that next() gives next, or 0 at the end.
    quint16 peekType() const
    {
        return m_pos + 4 <= m_stream.size() ? u16(m_stream.constData() + m_pos) : 0;
    }
    qsizetype position() const { return m_pos; }
    bool truncated() const { return m_truncated; }
    const char *data(const Record &r) const { return m_stream.constData() + r.offset; }

private:
    const QByteArray &m_stream;
    qsizetype m_pos;
    bool m_truncated = false;
};

// The data of a record and of the CONTINUE records after it, read as one
// run of bytes. Character data that crosses into a CONTINUE record starts
// there with a new option byte telling whether the characters that follow
// are one or two bytes wide.
class ContinuedData
{
public:
    void add(const char *data, int length) { m_segments.push_back({data, length}); }

    bool skip(qsizetype n)
    {
        while (n > 0) {
            if (!ensure())
                return false;
            const qsizetype take = qMin<qsizetype>(n, m_segments[m_segment].length - m_pos);
            m_pos += take;
            n -= take;
        }
        return true;
    }
    bool u8(quint8 &v)
    {
        char c;
        if (!bytes(&c, 1))
            return false;
        v = quint8(c);
        return true;
    }
    bool u16(quint16 &v)
    {
        char b[2];
        if (!bytes(b, 2))
            return false;
        v = qFromLittleEndian<quint16>(b);
        return true;
    }
    bool u32(quint32 &v)
    {
        char b[4];
        if (!bytes(b, 4))
            return false;
        v = qFromLittleEndian<quint32>(b);
        return true;
    }
    bool characters(int count, bool wide, QString &out)
    {
        out.reserve(out.size() + count);
        while (count > 0) {
            if (m_pos >= m_segments[m_segment].length) {
                // Into the next CONTINUE record: a fresh option byte.
                if (m_segment + 1 >= m_segments.size())
                    return false;
                ++m_segment;
                m_pos = 0;
                quint8 option;
                if (!u8(option))
                    return false;
                wide = option & 1;
            }
            const Segment &s = m_segments[m_segment];
            const int width = wide ? 2 : 1;
            const int fit = int(qMin<qsizetype>(count, (s.length - m_pos) / width));
            if (fit == 0)
                return false; // half a character at the end of a record
            const char *p = s.data + m_pos;
            if (wide) {
                for (int i = 0; i < fit; ++i)
                    out += QChar(qFromLittleEndian<quint16>(p + 2 * i));
            } else {
                for (int i = 0; i < fit; ++i)
                    out += QChar(quint8(p[i]));
            }
            m_pos += qsizetype(fit) * width;
            count -= fit;
        }
        return true;
    }
    /// A string with a 16-bit (or 8-bit) count, its option byte, and the
    /// rich-text and phonetic parts skipped.
    bool unicodeString(QString &out, bool shortCount = false)
    {
        quint16 count = 0;
        if (shortCount) {
            quint8 c;
            if (!u8(c))
                return false;
            count = c;
        } else if (!u16(count)) {
            return false;
        }
        quint8 option;
        if (!u8(option))
            return false;
        quint16 runs = 0;
        quint32 extra = 0;
        if ((option & 0x08) && !u16(runs))
            return false;
        if ((option & 0x04) && !u32(extra))
            return false;
        out.clear();
        if (!characters(count, option & 1, out))
            return false;
        return skip(qsizetype(runs) * 4) && skip(extra);
    }

private:
    struct Segment {
        const char *data;
        qsizetype length;
    };
    bool ensure()
    {
        while (m_segment < m_segments.size() && m_pos >= m_segments[m_segment].length) {
            if (m_segment + 1 >= m_segments.size())
                return false;
            ++m_segment;
            m_pos = 0;
        }
        return m_segment < m_segments.size();
    }
    bool bytes(char *out, qsizetype n)
    {
        while (n > 0) {
            if (!ensure())
                return false;
            const Segment &s = m_segments[m_segment];
            const qsizetype take = qMin(n, s.length - m_pos);
            std::memcpy(out, s.data + m_pos, size_t(take));
            out += take;
            m_pos += take;
            n -= take;
        }
        return true;
    }

    std::vector<Segment> m_segments;
    size_t m_segment = 0;
    qsizetype m_pos = 0;
};

// A record and its CONTINUE records.
ContinuedData gather(RecordReader &reader, const Record &first)
{
    ContinuedData data;
    data.add(reader.data(first), first.length);
    while (reader.peekType() == kContinue) {
        Record more;
        if (!reader.next(more))
            break;
        data.add(reader.data(more), more.length);
    }
    return data;
}

struct SheetEntry {
    QString name;
    quint32 position = 0;
    int kind = 0; // 0 worksheet, 2 chart, 6 module
};

class XlsLoader
{
public:
    XlsLoader(const QByteArray &stream, WorkbookData &out) : m_stream(stream), m_out(out) {}

    QString run()
    {
        const QString globals = readGlobals();
        if (!globals.isEmpty())
            return globals;
        for (const SheetEntry &entry : m_sheets) {
            if (entry.kind != 0)
                continue;
            m_out.sheets.push_back(SheetData{});
            m_out.sheets.back().name = entry.name;
            const QString error = readSheet(entry, m_out.sheets.back());
            if (!error.isEmpty())
                return error;
        }
        return {};
    }

private:
    QString readGlobals()
    {
        RecordReader reader(m_stream, 0);
        Record r;
        if (!reader.next(r) || r.type != kBof || r.length < 4)
            return QStringLiteral("the workbook stream does not begin with a BOF record");
        const quint16 version = u16(reader.data(r));
        if (version != 0x0600)
            return QStringLiteral("this workbook is in an Excel 95 or older format, which is not supported; "
                                  "save it as Excel 97-2003 or later");
        std::vector<int> xfFormats;
        QHash<int, QString> formats;
        while (reader.next(r)) {
            const char *p = reader.data(r);
            switch (r.type) {
            case kEof: {
                m_xfStyles.reserve(xfFormats.size());
                for (int ifmt : xfFormats) {
                    QString code = formats.value(ifmt);
                    if (code.isEmpty())
                        code = builtinNumberFormat(ifmt);
                    m_xfStyles.push_back(m_out.styleFor(code));
                }
                return {};
            }
            case kFilePass:
                return QStringLiteral("the workbook is protected by a password");
            case kDateMode:
                if (r.length >= 2)
                    m_out.date1904 = u16(p) == 1;
                break;
            case kFormat: {
                if (r.length < 2)
                    break;
                ContinuedData data = gather(reader, r);
                quint16 id;
                QString code;
                if (data.u16(id) && data.unicodeString(code))
                    formats.insert(id, code);
                break;
            }
            case kXf:
                if (r.length >= 4)
                    xfFormats.push_back(u16(p + 2));
                break;
            case kBoundSheet: {
                if (r.length < 8)
                    return QStringLiteral("a sheet entry of the workbook is damaged");
                SheetEntry entry;
                entry.position = u32(p);
                entry.kind = quint8(p[5]);
                ContinuedData data;
                data.add(p + 6, r.length - 6);
                if (!data.unicodeString(entry.name, true))
                    return QStringLiteral("a sheet name of the workbook is damaged");
                m_sheets.push_back(entry);
                break;
            }
            case kSst: {
                ContinuedData data = gather(reader, r);
                const QString error = readSharedStrings(data);
                if (!error.isEmpty())
                    return error;
                break;
            }
            default:
                break;
            }
        }
        return QStringLiteral("the workbook is cut short (no end of its global records)");
    }

    QString readSharedStrings(ContinuedData &data)
    {
        quint32 total, unique;
        if (!data.u32(total) || !data.u32(unique))
            return QStringLiteral("the shared strings of the workbook are damaged");
        m_sstBase = int(m_out.strings.size());
        // Never trust the count for the reservation: it may be damaged.
        m_out.strings.reserve(m_out.strings.size() + qMin<quint32>(unique, 1u << 20));
        for (quint32 i = 0; i < unique; ++i) {
            QString text;
            if (!data.unicodeString(text))
                return QStringLiteral("the shared strings of the workbook are damaged (string %1 of %2)")
                    .arg(i + 1).arg(unique);
            m_out.strings.push_back(text);
        }
        m_sstCount = int(unique);
        return {};
    }

    int styleOf(quint16 xf) const
    {
        return xf < m_xfStyles.size() ? m_xfStyles[xf] : 0;
    }

    QString readSheet(const SheetEntry &entry, SheetData &sheet)
    {
        const auto damaged = [&](const QString &what) {
            return QStringLiteral("the sheet \"%1\" is damaged (%2)").arg(entry.name, what);
        };
        if (qsizetype(entry.position) + 4 > m_stream.size())
            return damaged(QStringLiteral("its data lies past the end of the file"));
        RecordReader reader(m_stream, entry.position);
        Record r;
        if (!reader.next(r) || r.type != kBof)
            return damaged(QStringLiteral("no BOF record where its data should begin"));
        int depth = 1;
        // A formula whose text result follows in a STRING record.
        bool pendingString = false;
        size_t pendingIndex = 0;
        const auto add = [&](quint16 row, quint16 column, quint16 xf, CellType type) -> StoredCell * {
            if (column >= kMaxColumns)
                return nullptr;
            if (++m_out.totalCells > kMaxCells)
                return nullptr;
            StoredCell c;
            c.row = row;
            c.column = column;
            c.type = type;
            c.resultType = type;
            c.style = styleOf(xf);
            sheet.add(c);
            return &sheet.cells.back();
        };
        while (reader.next(r)) {
            const char *p = reader.data(r);
            if (r.type == kBof) {
                ++depth;
                continue;
            }
            if (r.type == kEof) {
                if (--depth == 0)
                    return m_out.totalCells > kMaxCells
                               ? QStringLiteral("the workbook holds too many cells to be read") : QString();
                continue;
            }
            if (depth > 1)
                continue; // an embedded chart
            switch (r.type) {
            case kDimensions:
                // The used range, blanks included: room for its cells, within
                // what the stream can hold (a cell record takes 10 bytes or more).
                if (r.length >= 12 && sheet.cells.empty()) {
                    const qint64 rows = qint64(u32(p + 4)) - qint64(u32(p));
                    const qint64 columns = qint64(u16(p + 10)) - qint64(u16(p + 8));
                    if (rows > 0 && columns > 0)
                        sheet.cells.reserve(size_t(qMin<qint64>(rows * columns, m_stream.size() / 10)));
                }
                break;
            case kNumber:
                if (r.length < 14)
                    return damaged(QStringLiteral("short NUMBER record"));
                if (StoredCell *c = add(u16(p), u16(p + 2), u16(p + 4), CellType::Number))
                    c->number = f64(p + 6);
                break;
            case kRk:
                if (r.length < 10)
                    return damaged(QStringLiteral("short RK record"));
                if (StoredCell *c = add(u16(p), u16(p + 2), u16(p + 4), CellType::Number))
                    c->number = rkValue(u32(p + 6));
                break;
            case kMulRk: {
                if (r.length < 6 || (r.length - 6) % 6 != 0)
                    return damaged(QStringLiteral("bad MULRK record"));
                const quint16 row = u16(p);
                const quint16 first = u16(p + 2);
                const int count = (r.length - 6) / 6;
                for (int i = 0; i < count; ++i) {
                    const char *q = p + 4 + 6 * i;
                    if (StoredCell *c = add(row, quint16(first + i), u16(q), CellType::Number))
                        c->number = rkValue(u32(q + 2));
                }
                break;
            }
            case kLabelSst: {
                if (r.length < 10)
                    return damaged(QStringLiteral("short LABELSST record"));
                const quint32 index = u32(p + 6);
                if (StoredCell *c = add(u16(p), u16(p + 2), u16(p + 4), CellType::Text))
                    c->text = index < quint32(m_sstCount) ? m_sstBase + int(index) : -1;
                break;
            }
            case kLabel:
            case kRString: {
                if (r.length < 8)
                    return damaged(QStringLiteral("short LABEL record"));
                ContinuedData data = gather(reader, r);
                data.skip(6);
                QString text;
                if (!data.unicodeString(text) && r.type == kLabel)
                    return damaged(QStringLiteral("bad LABEL record"));
                if (StoredCell *c = add(u16(p), u16(p + 2), u16(p + 4), CellType::Text))
                    c->text = m_out.addString(text);
                break;
            }
            case kBoolErr: {
                if (r.length < 8)
                    return damaged(QStringLiteral("short BOOLERR record"));
                const quint8 value = quint8(p[6]);
                const bool isError = p[7] != 0;
                if (StoredCell *c = add(u16(p), u16(p + 2), u16(p + 4),
                                        isError ? CellType::Error : CellType::Boolean)) {
                    if (isError)
                        c->text = m_out.addString(errorText(value));
                    else
                        c->number = value ? 1 : 0;
                }
                break;
            }
            case kBlank:
                if (r.length < 6)
                    return damaged(QStringLiteral("short BLANK record"));
                add(u16(p), u16(p + 2), u16(p + 4), CellType::Blank);
                break;
            case kMulBlank: {
                if (r.length < 6 || (r.length - 6) % 2 != 0)
                    return damaged(QStringLiteral("bad MULBLANK record"));
                const quint16 row = u16(p);
                const quint16 first = u16(p + 2);
                const int count = (r.length - 6) / 2;
                for (int i = 0; i < count; ++i)
                    add(row, quint16(first + i), u16(p + 4 + 2 * i), CellType::Blank);
                break;
            }
            case kFormula: {
                if (r.length < 20)
                    return damaged(QStringLiteral("short FORMULA record"));
                StoredCell *c = add(u16(p), u16(p + 2), u16(p + 4), CellType::Formula);
                if (!c)
                    break;
                const char *result = p + 6;
                if (quint8(result[6]) == 0xFF && quint8(result[7]) == 0xFF) {
                    switch (quint8(result[0])) {
                    case 0: // the text follows in a STRING record
                        c->resultType = CellType::Text;
                        pendingString = true;
                        pendingIndex = sheet.cells.size() - 1;
                        break;
                    case 1:
                        c->resultType = CellType::Boolean;
                        c->number = result[2] ? 1 : 0;
                        break;
                    case 2:
                        c->resultType = CellType::Error;
                        c->text = m_out.addString(errorText(quint8(result[2])));
                        break;
                    default: // 3: an empty text
                        c->resultType = CellType::Text;
                        c->text = m_out.addString(QString());
                        break;
                    }
                } else {
                    c->resultType = CellType::Number;
                    c->number = f64(result);
                }
                break;
            }
            case kString: {
                if (!pendingString)
                    break;
                ContinuedData data = gather(reader, r);
                QString text;
                if (!data.unicodeString(text))
                    return damaged(QStringLiteral("bad STRING record"));
                sheet.cells[pendingIndex].text = m_out.addString(text);
                pendingString = false;
                break;
            }
            default:
                break;
            }
            if (r.type != kFormula && r.type != kString && r.type != kShrFmla && r.type != kArray
                && r.type != kTable && r.type != kContinue)
                pendingString = false;
        }
        return damaged(QStringLiteral("it is cut short"));
    }

    const QByteArray &m_stream;
    WorkbookData &m_out;
    std::vector<SheetEntry> m_sheets;
    std::vector<int> m_xfStyles;
    int m_sstBase = 0;
    int m_sstCount = 0;
};

} // namespace

QString loadXls(const QByteArray &file, WorkbookData &out)
{
    CompoundFileReader container;
    QString error = container.open(file);
    if (!error.isEmpty())
        return QStringLiteral("the Excel file is damaged: %1").arg(error);
    if (!container.hasStream(QStringLiteral("Workbook"))) {
        if (container.hasStream(QStringLiteral("Book")))
            return QStringLiteral("this workbook is in an Excel 95 or older format, which is not supported; "
                                  "save it as Excel 97-2003 or later");
        if (container.hasStream(QStringLiteral("WordDocument")))
            return QStringLiteral("this is a Word document, not a workbook");
        if (container.hasStream(QStringLiteral("EncryptedPackage")))
            return QStringLiteral("the workbook is protected by a password");
        return QStringLiteral("this compound file holds no workbook");
    }
    const auto stream = container.readStream(QStringLiteral("Workbook"), &error);
    if (!stream)
        return QStringLiteral("the Excel file is damaged: %1").arg(error);
    XlsLoader loader(*stream, out);
    return loader.run();
}

} // namespace kest::sheet::detail
