// The .xls back end of WorkbookWriter: BIFF8 records in a compound file.

#include "Biff.h"
#include "CompoundFile.h"
#include "WriterModel.h"

#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kest::sheet::detail {

namespace {

using namespace biff;

// Turns a WriterModel into the bytes of an .xls workbook. Small helpers encode integers, doubles
// and strings as little-endian BIFF8 records, and XlsBuilder puts those records in order. It first
// checks the model against the sheet limits, then collects the distinct cell texts, because text
// cells are written as indexes into that list. Each sheet becomes a stream of its own. The
// workbook globals are built after them and placed in front, and the offset of each sheet is
// patched into the globals as the sheet is appended. A failure at any stage comes back as an error
// text.
constexpr int kFirstCustomFormat = 164;
constexpr int kDefaultCellXf = 15;

// A growing little-endian buffer for the data of one record. Each append returns the object, so a
// record's fields can be chained in file order. The integer appends keep only the low bits of
// their argument, which lets callers pass values such as 0xFFFF as plain int.
class Bytes
{
public:
    Bytes &u8(int v)
    {
        m_data.append(char(v));
        return *this;
    }
    Bytes &u16(int v)
    {
        char b[2];
        qToLittleEndian(quint16(v), b);
        m_data.append(b, 2);
        return *this;
    }
    Bytes &u32(quint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        m_data.append(b, 4);
        return *this;
    }
    Bytes &f64(double v)
    {
        quint64 bits;
        // Copies the bit pattern rather than converting the value, so the double is stored exactly
        // and only its byte order is adjusted.
        std::memcpy(&bits, &v, sizeof bits);
        char b[8];
        qToLittleEndian(bits, b);
        m_data.append(b, 8);
        return *this;
    }
    Bytes &raw(const QByteArray &bytes)
    {
        m_data.append(bytes);
        return *this;
    }
    // The reference lives only as long as the object. On a temporary, as in Bytes().u16(1).data(),
    // it holds until the end of the full expression, so use it within that call or copy it.
    const QByteArray &data() const { return m_data; }

private:
    QByteArray m_data;
};

// Decides the form of a whole string: one code unit above 0xFF makes every character take two
// bytes. "é" (U+00E9) still fits the one-byte form, while "€" (U+20AC) does not.
bool needsWide(const QString &s)
{
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.unicode() > 0xFF; });
}

// Appends count UTF-16 code units starting at from, low byte first. Without wide the high byte is
// dropped, so wide must come from needsWide on the whole string, not on the slice. U+20AC is
// written as AC 20.
void appendCharacters(QByteArray &out, const QString &s, int from, int count, bool wide)
{
    for (int i = from; i < from + count; ++i) {
        const char16_t c = s.at(i).unicode();
        out.append(char(c & 0xFF));
        if (wide)
            out.append(char(c >> 8));
    }
}

// A string with its count (16 or 8 bits) and option byte, for records that
// hold it whole.
QByteArray unicodeString(const QString &s, bool shortCount = false)
{
    const bool wide = needsWide(s);
    QByteArray out;
    // The short form has room for a count up to 255. Its callers here pass a fixed font name and
    // sheet titles cut to 31 characters.
    if (shortCount) {
        out.append(char(s.size()));
    } else {
        char b[2];
        qToLittleEndian(quint16(s.size()), b);
        out.append(b, 2);
    }
    out.append(char(wide ? 1 : 0));
    appendCharacters(out, s, 0, int(s.size()), wide);
    return out;
}

// Frames data with its type and a 16-bit length. It does not split anything: text that may outgrow
// one record has to go through putStringRecord or putSharedStrings.
void putRecord(QByteArray &out, quint16 type, const QByteArray &data)
{
    char header[4];
    qToLittleEndian(type, header);
    qToLittleEndian(quint16(data.size()), header + 2);
    out.append(header, 4);
    out.append(data);
}

// Writes text as one record of the type, going on in CONTINUE records
// (each with a fresh option byte) when it does not fit in one.
void putStringRecord(QByteArray &out, quint16 type, const QString &text)
{
    const bool wide = needsWide(text);
    const int width = wide ? 2 : 1;
    QByteArray current(2, '\0');
    // The count covers the whole text, not just the part in this record, and appears only in the
    // first one. Continuation records start with the option byte alone.
    qToLittleEndian(quint16(text.size()), current.data());
    current.append(char(wide ? 1 : 0));
    quint16 recordType = type;
    int done = 0;
    for (;;) {
        // Integer division keeps a two-byte character whole: with 5 bytes left, a wide text puts 2
        // characters here and leaves a byte unused.
        const int fit = (kMaxRecordData - int(current.size())) / width;
        const int take = qMin(fit, int(text.size()) - done);
        appendCharacters(current, text, done, take, wide);
        done += take;
        putRecord(out, recordType, current);
        // Tested after the record is written, so an empty text still produces one record with a
        // zero count.
        if (done >= text.size())
            break;
        recordType = kContinue;
        current = QByteArray(1, char(wide ? 1 : 0));
    }
}

// The shared strings and their index (EXTSST): every string once, split
// over CONTINUE records at character boundaries.
void putSharedStrings(QByteArray &out, const std::vector<QString> &strings, quint32 total)
{
    // Strings per index entry: at least 8, and enough to keep the index at 128 entries or fewer.
    // For 2000 strings, (2000 + 127) / 128 = 16, which gives 125 entries.
    const int perBucket = qMax(8, int((strings.size() + 127) / 128));
    struct Place {
        quint32 position;
        quint16 offset;
    };
    std::vector<Place> places;

    QByteArray current;
    {
        Bytes head;
        // The total counts every text cell, repeats included, and the second number counts
        // distinct strings. Cells "a", "b", "a" give 3 and 2.
        head.u32(total).u32(quint32(strings.size()));
        current = head.data();
    }
    quint16 recordType = kSst;
    // Writes the pending data and starts a new record. Only the first flush uses the kSst type;
    // the later ones are CONTINUE records.
    const auto flush = [&]() {
        putRecord(out, recordType, current);
        recordType = kContinue;
        current.clear();
    };
    for (size_t i = 0; i < strings.size(); ++i) {
        const QString &s = strings[i];
        const bool wide = needsWide(s);
        const int width = wide ? 2 : 1;
        // The count and option byte, and the first character, never split.
        if (current.size() + 3 + width > kMaxRecordData)
            flush();
        // Must come after the flush above, or the place would point into the wrong record. The
        // position counts from the start of out and the offset from the start of the current
        // record, both including its 4-byte header. The first string therefore has offset 12: 4
        // for the header and 8 for the two totals.
        if (i % size_t(perBucket) == 0)
            places.push_back({quint32(out.size() + 4 + current.size()), quint16(4 + current.size())});
        char count[2];
        qToLittleEndian(quint16(s.size()), count);
        current.append(count, 2);
        current.append(char(wide ? 1 : 0));
        int done = 0;
        while (done < s.size()) {
            const int fit = (kMaxRecordData - int(current.size())) / width;
            // No whole character fits any more. The rest of the string goes on in a new record,
            // which must repeat the option byte but not the count.
            if (fit == 0) {
                flush();
                current.append(char(wide ? 1 : 0));
                continue;
            }
            const int take = qMin(fit, int(s.size()) - done);
            appendCharacters(current, s, done, take, wide);
            done += take;
        }
    }
    // Writes the last pending record. With no strings at all this is the kSst record holding just
    // its two totals.
    flush();

    Bytes index;
    index.u16(perBucket);
    for (const Place &p : places)
        index.u32(p.position).u16(p.offset).u16(0);
    putRecord(out, kExtSst, index.data());
}

// The record that opens a substream. buildGlobals passes kind 0x0005 and buildSheet passes 0x0010;
// the other fields are the same for both.
QByteArray bof(int kind)
{
    Bytes b;
    b.u16(0x0600).u16(kind).u16(0x0DBB).u16(0x07CC).u32(0).u32(6);
    return b.data();
}

// Font data that varies only in weight, 700 for bold and 400 otherwise. The name goes last, with
// an 8-bit count.
QByteArray font(bool bold)
{
    Bytes b;
    b.u16(200).u16(0).u16(0x7FFF).u16(bold ? 700 : 400).u16(0).u8(0).u8(0).u8(0).u8(0);
    b.raw(unicodeString(QStringLiteral("Arial"), true));
    return b.data();
}

// One 20-byte format record, either a style or a cell format. Cells refer to these records by
// their position in the file, so the order in which buildGlobals writes them matters.
QByteArray xf(int fontIndex, int formatIndex, bool style, int usedAttributes)
{
    Bytes b;
    b.u16(fontIndex).u16(formatIndex).u16(style ? 0xFFF5 : 0x0001);
    b.u8(0x20).u8(0).u8(0).u8(usedAttributes);
    b.u32(0).u32(0).u16(0x20C0);
    return b.data();
}

// The built-in format of a code that every installation reads alike.
int builtinId(const QString &code)
{
    static const QHash<QString, int> ids = {
        {QStringLiteral("General"), 0}, {QStringLiteral("0"), 1},     {QStringLiteral("0.00"), 2},
        {QStringLiteral("#,##0"), 3},   {QStringLiteral("#,##0.00"), 4}, {QStringLiteral("0%"), 9},
        {QStringLiteral("0.00%"), 10},  {QStringLiteral("0.00E+00"), 11}, {QStringLiteral("@"), 49},
    };
    // A code outside the table gives -1, which tells buildGlobals to define a custom format for
    // it.
    return ids.value(code, -1);
}

// Turns zero-based indexes into a cell name for error texts. The letters have no zero digit, hence
// the c - 1 in each step: column 27 starts as c = 28, gives B, then c = 1 gives A, so row 4,
// column 27 is "AB5".
QString placeName(int row, int column)
{
    QString letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters + QString::number(row + 1);
}

// Holds the model by reference, so the model must outlive the builder. The string table is shared
// state: build fills it, putCell looks indexes up in it and buildGlobals writes it out.
class XlsBuilder
{
public:
    explicit XlsBuilder(const WriterModel &model) : m_model(model) {}

    // Returns an error text, or an empty one on success. out is assigned only at the very end, so
    // a failed build leaves it as it was.
    QString build(QByteArray &out)
    {
        QString error = check();
        if (!error.isEmpty())
            return error;

        // Shared strings, in the order the sheets use them.
        quint32 total = 0;
        // This pass has to finish before buildSheet runs, since putCell takes each text's index
        // from m_stringIndex. Text results of formulas are not collected, because they are stored
        // beside their formula.
        for (const WriterSheet &sheet : m_model.sheets) {
            for (const WriterCell &c : sheet.cells) {
                if (c.kind != WriterCellKind::Text)
                    continue;
                ++total;
                if (!m_stringIndex.contains(c.text)) {
                    m_stringIndex.insert(c.text, int(m_strings.size()));
                    m_strings.push_back(c.text);
                }
            }
        }

        std::vector<QByteArray> sheetStreams;
        for (size_t s = 0; s < m_model.sheets.size(); ++s) {
            QByteArray stream;
            error = buildSheet(m_model.sheets[s], s == 0, stream);
            if (!error.isEmpty())
                return error;
            sheetStreams.push_back(std::move(stream));
        }

        QByteArray globals;
        std::vector<qsizetype> sheetPositionFields;
        buildGlobals(globals, total, sheetPositionFields);

        QByteArray workbook = globals;
        for (size_t s = 0; s < sheetStreams.size(); ++s) {
            // The current size is where the next sheet will start, so the patch must come before
            // the append. The field offsets were taken within globals and stay valid because
            // globals sits at the start of the workbook. With 3000 bytes of globals and a first
            // sheet of 500, the positions are 3000 and 3500.
            qToLittleEndian(quint32(workbook.size()), workbook.data() + sheetPositionFields[s]);
            workbook.append(sheetStreams[s]);
        }
        out = writeCompoundFile({{QStringLiteral("Workbook"), workbook}});
        return {};
    }

private:
    // Runs before anything is written, because rows and columns are later stored in 16-bit fields
    // that would silently wrap. Column widths and row heights are checked as well as cells; their
    // errors name the first cell of that column or row.
    QString check()
    {
        for (const WriterSheet &sheet : m_model.sheets) {
            const auto beyond = [&](int row, int column) {
                return QStringLiteral("the sheet \"%1\" has a cell at %2, beyond what an Excel 97 sheet holds "
                                      "(65,536 rows and 256 columns)")
                    .arg(sheet.title, placeName(row, column));
            };
            for (const WriterCell &c : sheet.cells)
                if (c.row > kMaxRow || c.column > kMaxColumn)
                    return beyond(c.row, c.column);
            for (const auto &[column, width] : sheet.columnWidths)
                if (column > kMaxColumn)
                    return beyond(0, column);
            for (const auto &[row, height] : sheet.rowHeights)
                if (row > kMaxRow)
                    return beyond(row, 0);
        }
        return {};
    }

    // Maps a model style to its cell format record. Records 0 to 14 are style records and 15 is
    // the default cell format, so style 0 gives 15 and style 3 gives 18. This must match the order
    // written by buildGlobals.
    int xfOf(int style)
    {
        return style == 0 ? kDefaultCellXf : kDefaultCellXf + style;
    }

    void buildGlobals(QByteArray &g, quint32 totalStrings, std::vector<qsizetype> &sheetPositionFields)
    {
        putRecord(g, kBof, bof(0x0005));
        putRecord(g, kCodePage, Bytes().u16(1200).data());
        putRecord(g, kWindow1, Bytes().u16(0).u16(0).u16(0x4000).u16(0x2000).u16(0x0038)
                                   .u16(0).u16(0).u16(1).u16(0x0258).data());
        putRecord(g, kDateMode, Bytes().u16(0).data());
        putRecord(g, kPrecision, Bytes().u16(1).data());
        putRecord(g, kBookBool, Bytes().u16(0).data());
        // Fonts 0 to 3 (a reader counts the fifth record as font 5); font 1 is bold.
        putRecord(g, kFont, font(false));
        putRecord(g, kFont, font(true));
        putRecord(g, kFont, font(false));
        putRecord(g, kFont, font(false));

        // Number formats: built-in ids where a code has one, others numbered from 164.
        std::vector<int> formatOfStyle;
        QHash<QString, int> custom;
        int nextCustom = kFirstCustomFormat;
        // Every style gets an entry, style 0 included, so that formatOfStyle can be indexed by
        // style number. An explicit builtinFormat wins over the code, and equal custom codes share
        // one record: "0.00", "yyyy-mm-dd", "yyyy-mm-dd" give 2, 164, 164.
        for (const CellStyle &style : m_model.styles) {
            const QString code = style.numberFormat.isEmpty() ? QStringLiteral("General") : style.numberFormat;
            int id = style.builtinFormat >= 0 ? style.builtinFormat : builtinId(code);
            if (id < 0) {
                id = custom.value(code, -1);
                if (id < 0) {
                    id = nextCustom++;
                    custom.insert(code, id);
                    putRecord(g, kFormat, Bytes().u16(id).raw(unicodeString(code.left(255))).data());
                }
            }
            formatOfStyle.push_back(id);
        }

        // 15 style records (the Normal style and its 14 built-in companions),
        // the default cell format, then one cell format per style in use.
        putRecord(g, kXf, xf(0, 0, true, 0x00));
        for (int i = 1; i < 15; ++i)
            putRecord(g, kXf, xf(0, 0, true, 0xF4));
        putRecord(g, kXf, xf(0, 0, false, 0x00));
        // Starts at 1 because style 0 is served by the default cell format just written.
        for (size_t s = 1; s < m_model.styles.size(); ++s)
            putRecord(g, kXf, xf(m_model.styles[s].bold ? 1 : 0, formatOfStyle[s], false, 0xFC));
        putRecord(g, kStyle, Bytes().u16(0x8000).u8(0).u8(0xFF).data());

        for (const WriterSheet &sheet : m_model.sheets) {
            Bytes b;
            b.u32(0).u8(0).u8(0).raw(unicodeString(sheet.title.left(31), true));
            // The sheet position is the first field of the record, right after the 4-byte header.
            // It is written as 0 above and filled in by build, so its place must be noted before
            // the record is appended.
            sheetPositionFields.push_back(g.size() + 4);
            putRecord(g, kBoundSheet, b.data());
        }
        putRecord(g, kCountry, Bytes().u16(1).u16(33).data());
        // The strings are appended to g itself, not to a separate buffer, because the index stores
        // positions counted from the start of the stream.
        putSharedStrings(g, m_strings, totalStrings);
        putRecord(g, kEof, {});
    }

    // Writes one sheet's whole substream into s. It relies on sheet.cells being sorted by row and,
    // within a row, by column. On an error s is left incomplete, and build discards it.
    QString buildSheet(const WriterSheet &sheet, bool first, QByteArray &s)
    {
        putRecord(s, kBof, bof(0x0010));
        putRecord(s, kCalcMode, Bytes().u16(1).data());
        putRecord(s, kCalcCount, Bytes().u16(100).data());
        putRecord(s, kRefMode, Bytes().u16(1).data());
        putRecord(s, kIteration, Bytes().u16(0).data());
        putRecord(s, kDelta, Bytes().f64(0.001).data());
        putRecord(s, kSaveRecalc, Bytes().u16(1).data());
        putRecord(s, kDefaultRowHeight, Bytes().u16(0).u16(255).data());
        putRecord(s, kWsBool, Bytes().u16(0x04C1).data());
        putRecord(s, kDefColWidth, Bytes().u16(8).data());
        for (const auto &[column, width] : sheet.columnWidths) {
            // The stored width counts the cell margins (about 0.71 character).
            const int units = width <= 0 ? 0 : int(std::lround((width + 0.71) * 256));
            putRecord(s, kColInfo, Bytes().u16(column).u16(column).u16(qMin(units, 65535)).u16(kDefaultCellXf)
                                       .u16(width <= 0 ? 1 : 0).u16(0).data());
        }

        // -1 means no cell has been seen yet, and then the dimensions are all zero. Otherwise the
        // stored ends are one past the last cell: rows 2 to 9 and columns 1 to 3 are written as 2,
        // 10, 1, 4.
        int firstRow = -1, lastRow = -1, firstColumn = -1, lastColumn = -1;
        for (const WriterCell &c : sheet.cells) {
            firstRow = firstRow < 0 ? c.row : qMin(firstRow, c.row);
            lastRow = qMax(lastRow, c.row);
            firstColumn = firstColumn < 0 ? c.column : qMin(firstColumn, c.column);
            lastColumn = qMax(lastColumn, c.column);
        }
        Bytes dimensions;
        if (firstRow < 0)
            dimensions.u32(0).u32(0).u16(0).u16(0).u16(0);
        else
            dimensions.u32(quint32(firstRow)).u32(quint32(lastRow + 1)).u16(firstColumn).u16(lastColumn + 1).u16(0);
        putRecord(s, kDimensions, dimensions.data());

        // Rows in blocks of 32: the row records of a block, then its cells.
        std::vector<int> rows;
        for (const WriterCell &c : sheet.cells)
            if (rows.empty() || rows.back() != c.row)
                rows.push_back(c.row);
        // Rows with a height but no cells need a row record too. They arrive out of order and may
        // repeat rows that have cells, hence the sort and unique.
        for (const auto &[row, height] : sheet.rowHeights)
            rows.push_back(row);
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

        size_t cell = 0;
        size_t r = 0;
        while (r < rows.size()) {
            const int block = rows[r] / 32;
            size_t end = r;
            while (end < rows.size() && rows[end] / 32 == block)
                ++end;
            // A separate cursor for the row records. It runs ahead over the block's cells while
            // cell stays at the first one still to be written.
            size_t scan = cell;
            for (size_t k = r; k < end; ++k)
                putRecord(s, kRow, rowRecord(sheet, rows[k], scan));
            // For row 70 the block is 70 / 32 = 2, covering rows 64 to 95, so cells are written up
            // to but not including row 96.
            const int blockEnd = (block + 1) * 32;
            while (cell < sheet.cells.size() && sheet.cells[cell].row < blockEnd) {
                const QString error = putCell(s, sheet, sheet.cells[cell]);
                if (!error.isEmpty())
                    return error;
                ++cell;
            }
            r = end;
        }

        const int options = first ? 0x06B6 : 0x00B6;
        putRecord(s, kWindow2, Bytes().u16(options).u16(0).u16(0).u16(0x40).u16(0).u16(0).u16(0).u32(0).data());
        putRecord(s, kEof, {});
        return {};
    }

    // scan walks the sorted cells to find the first and last column of row.
    QByteArray rowRecord(const WriterSheet &sheet, int row, size_t &scan)
    {
        while (scan < sheet.cells.size() && sheet.cells[scan].row < row)
            ++scan;
        int first = 0, last = 0;
        if (scan < sheet.cells.size() && sheet.cells[scan].row == row) {
            first = sheet.cells[scan].column;
            size_t k = scan;
            while (k < sheet.cells.size() && sheet.cells[k].row == row)
                ++k;
            // One past the last column: cells in columns 2 and 5 give first 2 and last 6. A row
            // without cells keeps 0 and 0.
            last = sheet.cells[k - 1].column + 1;
        }
        // The same default that buildSheet writes in kDefaultRowHeight. A hidden row keeps it too,
        // while a set height is stored times 20, so 15 becomes 300.
        int height = 255;
        int flags = 0x0100;
        const auto custom = sheet.rowHeights.find(row);
        if (custom != sheet.rowHeights.end()) {
            flags |= 0x40; // the height was set
            if (custom->second <= 0)
                flags |= 0x20; // hidden
            else
                height = qBound(1, int(std::lround(custom->second * 20)), 8192);
        }
        return Bytes().u16(row).u16(first).u16(last).u16(height).u16(0).u16(0).u16(flags).u16(kDefaultCellXf).data();
    }

    // Appends the record for one cell and returns an error text only for a formula that cannot be
    // encoded. The cell records share the same first six bytes: row, column and format index.
    QString putCell(QByteArray &s, const WriterSheet &sheet, const WriterCell &c)
    {
        const int xfIndex = xfOf(c.style);
        Bytes head;
        head.u16(c.row).u16(c.column).u16(xfIndex);
        switch (c.kind) {
        case WriterCellKind::Text:
            putRecord(s, kLabelSst, Bytes().raw(head.data()).u32(quint32(m_stringIndex.value(c.text))).data());
            break;
        case WriterCellKind::Number:
            putRecord(s, kNumber, Bytes().raw(head.data()).f64(c.number).data());
            break;
        case WriterCellKind::Boolean:
            // This record type serves both booleans and error values; the final 0 byte marks the
            // value as a boolean.
            putRecord(s, kBoolErr, Bytes().raw(head.data()).u8(c.number != 0 ? 1 : 0).u8(0).data());
            break;
        case WriterCellKind::Blank:
            // A blank without a format is no cell at all (as in .xlsx files).
            if (c.style != 0)
                putRecord(s, kBlank, head.data());
            break;
        case WriterCellKind::Formula: {
            // c.result indexes both sheet.formulas and sheet.results, so the two must stay
            // parallel.
            const Formula &formula = sheet.formulas[size_t(c.result)];
            QString reason;
            const QByteArray tokens = formula.isValid() ? formula.biffTokens(&reason) : QByteArray();
            // An empty token array is the sign of failure. An invalid formula never reached
            // biffTokens, so it is parsed again just to obtain the reason for the message.
            if (tokens.isEmpty()) {
                if (!formula.isValid())
                    Formula::parse(c.text, &reason);
                return QStringLiteral("the formula in %1 of the sheet \"%2\" cannot be written in an Excel 97 "
                                      "workbook: %3")
                    .arg(placeName(c.row, c.column), sheet.title, reason);
            }
            const FormulaValue &v = sheet.results[size_t(c.result)];
            Bytes record;
            record.raw(head.data());
            bool textFollows = false;
            // The cached result fills 8 bytes. A number is a plain double; anything else puts
            // 0xFFFF in the last two bytes and its kind in the first: 0 text, 1 boolean, 2 error,
            // 3 empty text. True is 01 00 01 00 00 00 FF FF.
            switch (v.type) {
            case FormulaValue::Type::Text:
                if (v.text.isEmpty()) {
                    record.u8(3).u8(0).u8(0).u8(0).u8(0).u8(0).u16(0xFFFF);
                } else {
                    record.u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u16(0xFFFF);
                    textFollows = true;
                }
                break;
            case FormulaValue::Type::Boolean:
                record.u8(1).u8(0).u8(v.number != 0 ? 1 : 0).u8(0).u8(0).u8(0).u16(0xFFFF);
                break;
            case FormulaValue::Type::Error:
                record.u8(2).u8(0).u8(errorCode(v.text)).u8(0).u8(0).u8(0).u16(0xFFFF);
                break;
            default:
                record.f64(v.number);
                break;
            }
            record.u16(0).u32(0).u16(int(tokens.size())).raw(tokens);
            putRecord(s, kFormula, record.data());
            // The formula record only announces a text result. The text itself must come in the
            // very next record, cut to 32767 characters.
            if (textFollows)
                putStringRecord(s, kString, v.text.left(32767));
            break;
        }
        }
        return {};
    }

    const WriterModel &m_model;
    // Distinct cell texts in order of first use; a text's position here is the index stored in its
    // cells.
    std::vector<QString> m_strings;
    // Finds a text's position in m_strings, so the two must be extended together.
    QHash<QString, int> m_stringIndex;
};

} // namespace

QString writeXls(const WriterModel &model, QByteArray &out)
{
    XlsBuilder builder(model);
    return builder.build(out);
}

} // namespace kest::sheet::detail
