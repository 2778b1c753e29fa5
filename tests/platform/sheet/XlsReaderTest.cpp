// The Excel 97 reader on files that other programs write: records our own
// writer never makes, built here record by record.

#include "SheetTestSupport.h"

#include "platform/sheet/CompoundFile.h"
#include "platform/sheet/WorkbookReader.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

using namespace kest::sheet;

namespace {

// The cast keeps the low 16 bits of v, so a length of 65536 would be written as 0 without a
// warning. Counts, indexes and record sizes passed in have to stay below that.
QByteArray le16(int v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(quint16(v), b.data());
    return b;
}

// Takes an unsigned value so that bit patterns such as 0x3FF80000 pass through unchanged, with no
// sign to convert.
QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Copies the bits into an integer first, so that the byte order can be fixed without reading the
// double through a pointer of another type. The eight bytes serve both as the value of a number
// record and as the cached result of a formula.
QByteArray f64(double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, 8);
    QByteArray b(8, '\0');
    qToLittleEndian(bits, b.data());
    return b;
}

// The length field is taken from the data, so it cannot disagree with it. Long data is not split:
// a test that wants a CONTINUE record writes it itself as a further record of type 0x003C.
QByteArray record(int type, const QByteArray &data)
{
    return le16(type) + le16(int(data.size())) + data;
}

// Writes the bare characters, without count or option byte, so that a test can break a string
// across two records. The narrow form drops the high byte and so suits characters up to U+00FF: é
// (0xE9) survives, while Ω (0x03A9) would come out as 0xA9.
QByteArray chars(const QString &s, bool wide)
{
    QByteArray out;
    for (QChar c : s) {
        out.append(char(c.unicode() & 0xFF));
        if (wide)
            out.append(char(c.unicode() >> 8));
    }
    return out;
}

// A string with a 16-bit count and its option byte.
QByteArray string16(const QString &s, bool wide = false)
{
    // The count is in characters, not bytes: "Ω wide" in the wide form has count 6 followed by 12
    // bytes. Bit 0 of the option byte tells the reader which width to use.
    return le16(int(s.size())) + QByteArray(1, char(wide ? 1 : 0)) + chars(s, wide);
}

// The version is the first field of the data. It therefore sits at byte 4 of a stream that starts
// with this record, where the Excel 95 case below overwrites it.
QByteArray bof(int kind, int version = 0x0600)
{
    return record(0x0809, le16(version) + le16(kind) + le16(0x0DBB) + le16(0x07CC) + le32(0) + le32(6));
}

// Has no data, so it takes exactly four bytes in the stream: the type and a zero length. The test
// of a sheet cut short counts on that size.
QByteArray eof()
{
    return record(0x000A, {});
}

// Cells refer to these records by position, so the order in which they are added to the globals is
// what gives each its index.
QByteArray xf(int format)
{
    return record(0x00E0, le16(0) + le16(format) + QByteArray(16, '\0'));
}

// The six bytes that open a record for a single cell. Row and column count from zero, so cell(1,
// 2, 1) is C2 with XF 1.
QByteArray cell(int row, int column, int xfIndex)
{
    return le16(row) + le16(column) + le16(xfIndex);
}

struct SheetSpec {
    // Stored with a one-byte length and one byte per character, so at most 255 characters, none
    // above U+00FF.
    QString name;
    QByteArray records; // between the sheet's BOF and EOF
    int kind = 0;       // 0 worksheet, 2 chart
};

// The Workbook stream: the global records given, a BOUNDSHEET per sheet,
// then the sheets.
QByteArray workbookStream(const QByteArray &globalRecords, const std::vector<SheetSpec> &sheets)
{
    QByteArray globals = bof(0x0005) + globalRecords;
    std::vector<qsizetype> positions;
    for (const SheetSpec &s : sheets) {
        // Remembers where the sheet's offset field will be: the end of the globals so far plus the
        // four-byte record header. With no extra global records the BOF takes 20 bytes, so the
        // first field is at 24.
        positions.push_back(globals.size() + 4);
        // The offset goes in as zero, because a sheet's place is not known until the globals are
        // complete. Filling it in later changes no length, so the remembered positions stay right.
        globals += record(0x0085, le32(0) + QByteArray(1, '\0') + QByteArray(1, char(s.kind))
                                      + QByteArray(1, char(s.name.size())) + QByteArray(1, '\0')
                                      + chars(s.name, false));
    }
    globals += eof();
    QByteArray stream = globals;
    for (size_t i = 0; i < sheets.size(); ++i) {
        // The size of the stream at this moment is where the sheet's BOF is about to go, so the
        // offset has to be filled in before anything is appended.
        qToLittleEndian(quint32(stream.size()), stream.data() + positions[i]);
        // The kind in the sheet's own BOF is kept in step with the kind in its BOUNDSHEET record.
        stream += bof(sheets[i].kind == 2 ? 0x0020 : 0x0010) + sheets[i].records + eof();
    }
    return stream;
}

// A failed open is reported with the reader's message but does not stop the test, since
// EXPECT_TRUE carries on. The result may then be null, which is why callers assert it before use.
std::unique_ptr<WorkbookReader> openStream(const QByteArray &stream)
{
    const QByteArray file = kest::sheet::detail::writeCompoundFile({{QStringLiteral("Workbook"), stream}});
    auto opened = WorkbookReader::openData(file);
    EXPECT_TRUE(opened) << opened.error.toStdString();
    return std::move(opened.workbook);
}

// The counterpart of openStream for files that must be refused. It takes a whole file, not a
// stream, so that a case can choose the stream's name too.
QString openError(const QByteArray &file)
{
    const auto opened = WorkbookReader::openData(file);
    EXPECT_FALSE(opened);
    return opened.error;
}

// XF 0 General, 1 custom "0.000", 2 built-in percent, 3 built-in date (no FORMAT records for those).
QByteArray standardFormats()
{
    // The order fixes the indexes that the tests pass to cell(), so a further XF belongs at the
    // end. XF 1 works through the FORMAT record, which ties number 164 to "0.000".
    return record(0x041E, le16(164) + string16(QStringLiteral("0.000"))) + xf(0) + xf(164) + xf(9) + xf(14);
}

// Each row of the sheet gathers one family of records: RK in row 0, MULRK in row 1, labels in row
// 2, Booleans and errors in row 3, blanks in row 4, a plain number in row 5 and formulas in rows 6
// and 7. The checks further down go through them in the same order.
TEST(XlsReader, ReadsTheCellRecordsOfOtherWriters)
{
    QByteArray cells;
    // The low two bits of an RK value are flags: 2 marks an integer, 1 a value to be divided by
    // 100. Here 42 is stored as 170.
    cells += record(0x027E, cell(0, 0, 0) + le32((42u << 2) | 2));            // RK integer
    // Both flags are set: 4939 shifted right by two is 1234, and a hundredth of that is 12.34.
    cells += record(0x027E, cell(0, 1, 0) + le32((1234u << 2) | 3));          // RK integer / 100
    // With both flags clear, the value is the upper half of a double whose lower half is zero:
    // 0x3FF8000000000000 is 1.5.
    cells += record(0x027E, cell(0, 2, 0) + le32(0x3FF80000u));               // RK double 1.5
    // The reader has to shift with the sign kept. The stored 0xFFFFFFE6 then gives -7, where an
    // unsigned shift would give 1073741817.
    cells += record(0x027E, cell(0, 3, 0) + le32(quint32(-7 << 2) | 2));      // RK negative
    // A run of cells gives row and first column once, then a pair of XF and RK for each cell, then
    // the last column. left(4) drops the XF that cell() adds. Columns 2 to 4 make three pairs: 5
    // with XF 1, 25/100 with XF 2 and 45366 with XF 3.
    cells += record(0x00BD, cell(1, 2, 1).left(4) + le16(1) + le32((5u << 2) | 2) + le16(2)
                                + le32((25u << 2) | 3) + le16(3) + le32((45366u << 2) | 2) + le16(4)); // MULRK C2:E2
    cells += record(0x0204, cell(2, 0, 0) + string16(QStringLiteral("Label")));
    cells += record(0x0204, cell(2, 1, 0) + string16(QStringLiteral("Ω wide"), true));
    // The second byte says how to read the first: 0 for a Boolean, 1 for an error code.
    cells += record(0x0205, cell(3, 0, 0) + QByteArray("\x01\x00", 2));        // Boolean true
    cells += record(0x0205, cell(3, 1, 0) + QByteArray("\x2A\x01", 2));        // error #N/A
    cells += record(0x0201, cell(4, 0, 1));                                    // BLANK
    // Laid out like MULRK but with XF indexes alone: row 4, first column 1, two XFs, last column
    // 2.
    cells += record(0x00BE, le16(4) + le16(1) + le16(1) + le16(1) + le16(2));  // MULBLANK B5:C5
    cells += record(0x0203, cell(5, 0, 1) + f64(3.14159));
    // Formulas with each kind of cached result; a text result follows in
    // a STRING record, here after a shared-formula record.
    const QByteArray tokens = le16(3) + QByteArray("\x1E\x01\x00", 3);
    // The eight bytes of the result are either a double or, when the last two are FF FF, a tagged
    // value: byte 0 gives the kind and byte 2 the Boolean or error code. A double ending in FF FF
    // would be a NaN, so an ordinary number is not mistaken for a tag.
    const auto formula = [&](int row, int column, const QByteArray &result) {
        return record(0x0006, cell(row, column, 0) + result + le16(0) + le32(0) + tokens);
    };
    cells += formula(6, 0, f64(2.5));
    cells += formula(6, 1, QByteArray("\x01\x00\x01\x00\x00\x00\xFF\xFF", 8));
    cells += formula(6, 2, QByteArray("\x02\x00\x07\x00\x00\x00\xFF\xFF", 8));
    // Kind 3 is an empty text, which has no STRING record after it. Kind 0, in the next formula,
    // says that the text is still to come.
    cells += formula(6, 3, QByteArray("\x03\x00\x00\x00\x00\x00\xFF\xFF", 8));
    cells += formula(6, 4, QByteArray("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8));
    // The reader has to remember the waiting formula cell across this record, or "abc" would have
    // no cell to go to.
    cells += record(0x04BC, QByteArray(10, '\0'));
    cells += record(0x0207, string16(QStringLiteral("abc")));
    // A long text result going on in a CONTINUE record, there two bytes wide.
    cells += formula(7, 0, QByteArray("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8));
    // The count of 6 is for the whole text, though three characters fit here. The reader has to
    // carry on into the next record for the rest.
    cells += record(0x0207, le16(6) + QByteArray(1, '\0') + chars(QStringLiteral("abc"), false));
    // Characters that go on in a CONTINUE record start with a new option byte. Its width applies
    // from there, so the two halves of one text may differ.
    cells += record(0x003C, QByteArray(1, '\x01') + chars(QStringLiteral("déf"), true));

    const auto book = openStream(workbookStream(standardFormats(), {{QStringLiteral("Feuil1"), cells}}));
    ASSERT_TRUE(book);
    ASSERT_EQ(book->sheetCount(), 1);
    EXPECT_EQ(book->sheetName(0), QStringLiteral("Feuil1"));
    EXPECT_EQ(book->fileFormat(), WorkbookReader::FileFormat::Xls);

    EXPECT_EQ(book->cell(0, 0, 0).number, 42);
    // Compared with a tolerance because the value comes from a division by 100. The values around
    // it are exact in binary.
    EXPECT_DOUBLE_EQ(book->cell(0, 0, 1).number, 12.34);
    EXPECT_EQ(book->cell(0, 0, 2).number, 1.5);
    EXPECT_EQ(book->cell(0, 0, 3).number, -7);

    EXPECT_EQ(book->cell(0, 1, 2).number, 5);
    EXPECT_EQ(book->cell(0, 1, 2).displayText(), QStringLiteral("5.000"));
    EXPECT_DOUBLE_EQ(book->cell(0, 1, 3).number, 0.25);
    EXPECT_TRUE(book->cell(0, 1, 3).isPercent());
    EXPECT_EQ(book->cell(0, 1, 3).numberFormat, QStringLiteral("0%"));
    EXPECT_EQ(book->cell(0, 1, 3).displayText(), QStringLiteral("25%"));
    // Day 45366 counted from 1900 is 15 March 2024, and the date kind comes from built-in format
    // 14 alone.
    EXPECT_EQ(book->cell(0, 1, 4).formatKind, FormatKind::Date);
    EXPECT_EQ(book->cell(0, 1, 4).displayText(), QStringLiteral("15/03/2024"));

    EXPECT_EQ(book->cell(0, 2, 0).text, QStringLiteral("Label"));
    EXPECT_EQ(book->cell(0, 2, 1).text, QStringLiteral("Ω wide"));
    EXPECT_EQ(book->cell(0, 3, 0).type, CellType::Boolean);
    EXPECT_TRUE(book->cell(0, 3, 0).boolean());
    EXPECT_EQ(book->cell(0, 3, 1).type, CellType::Error);
    EXPECT_EQ(book->cell(0, 3, 1).text, QStringLiteral("#N/A"));
    // A blank cell is still reported, as type Blank, because its record gives it a format.
    for (int column : {0, 1, 2})
        EXPECT_EQ(book->cell(0, 4, column).type, CellType::Blank) << column;
    EXPECT_EQ(book->cell(0, 5, 0).displayText(), QStringLiteral("3.142"));

    EXPECT_EQ(book->cell(0, 6, 0).resultType, CellType::Number);
    EXPECT_EQ(book->cell(0, 6, 0).number, 2.5);
    EXPECT_EQ(book->cell(0, 6, 1).resultType, CellType::Boolean);
    EXPECT_TRUE(book->cell(0, 6, 1).boolean());
    EXPECT_EQ(book->cell(0, 6, 2).resultType, CellType::Error);
    EXPECT_EQ(book->cell(0, 6, 2).text, QStringLiteral("#DIV/0!"));
    EXPECT_EQ(book->cell(0, 6, 3).resultType, CellType::Text);
    EXPECT_EQ(book->cell(0, 6, 3).text, QString());
    EXPECT_EQ(book->cell(0, 6, 4).text, QStringLiteral("abc"));
    EXPECT_EQ(book->cell(0, 7, 0).text, QStringLiteral("abcdéf"));
    // A formula cell keeps type Formula whatever its result, and resultType tells what the result
    // is.
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(book->cell(0, 6, column).type, CellType::Formula);

    // Blank cells hold no value: they do not extend the sheet.
    EXPECT_EQ(book->lastRow(0), 7);
    // These are zero-based indexes, not counts. Row 7 comes from the continued text, column 4 from
    // E2 and E7.
    EXPECT_EQ(book->lastColumn(0), 4);
}

TEST(XlsReader, SharedStringsCrossContinueRecords)
{
    // String 0 plain; string 1 starts narrow in the SST record and goes on
    // wide in a CONTINUE record; string 2 has rich-text runs and phonetic
    // data, which straddle the next CONTINUE record.
    QByteArray sst = le32(4) + le32(3);
    // The header above gives four uses and three distinct strings. Cells name a string by its
    // position, so misjudging where one ends would spoil those after it.
    sst += string16(QStringLiteral("Titre"));
    sst += le16(6) + QByteArray(1, '\0') + chars(QStringLiteral("abc"), false);
    // The leading 1 is the new option byte, needed because the break falls between the characters
    // of string 1.
    QByteArray continued = QByteArray(1, '\x01') + chars(QStringLiteral("Ωβγ"), true);
    // Option byte 0x0C announces two extras, whose sizes come before the characters: 2 formatting
    // runs of four bytes each and 6 bytes of phonetic data. The first run closes this record.
    continued += le16(2) + QByteArray(1, '\x0C') + le16(2) + le32(6) + chars(QStringLiteral("ok"), false)
                 + le32(0x00010000);
    // No option byte leads here, since the break falls after the characters. A reader that
    // expected one would be a byte off.
    QByteArray last = le32(0x00020001) + QByteArray(6, '\x55');
    const QByteArray globals = standardFormats() + record(0x00FC, sst) + record(0x003C, continued)
                               + record(0x003C, last);
    QByteArray cells;
    cells += record(0x00FD, cell(0, 0, 0) + le32(0));
    cells += record(0x00FD, cell(0, 1, 0) + le32(1));
    cells += record(0x00FD, cell(1, 0, 0) + le32(2));
    cells += record(0x00FD, cell(1, 1, 0) + le32(0));
    cells += record(0x00FD, cell(2, 0, 0) + le32(99)); // no such string

    const auto book = openStream(workbookStream(globals, {{QStringLiteral("S"), cells}}));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->cell(0, 0, 0).text, QStringLiteral("Titre"));
    EXPECT_EQ(book->cell(0, 0, 1).text, QStringLiteral("abcΩβγ"));
    EXPECT_EQ(book->cell(0, 1, 0).text, QStringLiteral("ok"));
    EXPECT_EQ(book->cell(0, 1, 1).text, QStringLiteral("Titre"));
    // With three strings in the table, index 99 gives an empty text cell and the workbook still
    // opens.
    EXPECT_EQ(book->cell(0, 2, 0).type, CellType::Text);
    EXPECT_EQ(book->cell(0, 2, 0).text, QString());
}

// The 1904 count starts 1462 days after the 1900 one, so 43904 here is the same day as 45366 in
// the first test. The cell keeps the number as stored, and the shift shows up in the date and the
// display.
TEST(XlsReader, CountsDatesFrom1904WhenTheWorkbookSaysSo)
{
    const QByteArray globals = record(0x0022, le16(1)) + standardFormats();
    const QByteArray cells = record(0x0203, cell(0, 0, 3) + f64(43904));
    const auto book = openStream(workbookStream(globals, {{QStringLiteral("S"), cells}}));
    ASSERT_TRUE(book);
    EXPECT_TRUE(book->uses1904DateSystem());
    const Cell c = book->cell(0, 0, 0);
    EXPECT_EQ(c.number, 43904);
    EXPECT_EQ(c.dateTime().date(), QDate(2024, 3, 15));
    EXPECT_EQ(c.displayText(), QStringLiteral("15/03/2024"));
}

TEST(XlsReader, LeavesOutChartSheetsAndEmbeddedCharts)
{
    // A chart embedded in a worksheet is a BOF..EOF run of its own whose
    // records are not cells of the sheet.
    const QByteArray embedded = bof(0x0020) + record(0x0203, cell(9, 9, 0) + f64(99)) + eof();
    // The second cell comes after the embedded chart, so a reader that ended the sheet at the
    // first EOF would lose it. The chart's own cell in row 9 would push lastRow to 9 if it were
    // let in.
    const QByteArray cells = record(0x0203, cell(0, 0, 0) + f64(1)) + embedded
                             + record(0x0203, cell(1, 0, 0) + f64(2));
    // The chart sheet is put first, so that "Data" gets index 0 only if charts are left out of the
    // numbering.
    const auto book = openStream(workbookStream(standardFormats(), {{QStringLiteral("Chart1"), {}, 2},
                                                                    {QStringLiteral("Data"), cells}}));
    ASSERT_TRUE(book);
    ASSERT_EQ(book->sheetCount(), 1);
    EXPECT_EQ(book->sheetName(0), QStringLiteral("Data"));
    EXPECT_EQ(book->cell(0, 1, 0).number, 2);
    EXPECT_FALSE(book->cell(0, 9, 9).exists());
    EXPECT_EQ(book->lastRow(0), 1);
}

// A compound file whose one stream is small enough to live in the mini
// stream, as some writers make them.
QByteArray miniStreamFile(const QString &name, const QByteArray &stream)
{
    // Rounds up to mini sectors of 64 bytes, and below to sectors of 512. A stream of 600 bytes
    // takes 10 mini sectors, 640 bytes, and so a container of two sectors, 1024 bytes.
    const int miniSectors = int((stream.size() + 63) / 64);
    QByteArray container = stream;
    container.append(QByteArray(miniSectors * 64 - stream.size(), '\0'));
    const int containerSectors = int((container.size() + 511) / 512);
    container.append(QByteArray(containerSectors * 512 - container.size(), '\0'));
    // Sectors: 0 allocation table, 1 directory, 2 mini table, 3.. the mini stream.
    QByteArray fat(512, '\xFF');
    const auto setFat = [&](int i, quint32 v) { qToLittleEndian(v, fat.data() + 4 * i); };
    // The table's own sector carries a special mark. The directory and the mini table are chains
    // of one sector, so their entries are end marks at once.
    setFat(0, 0xFFFFFFFD);
    setFat(1, 0xFFFFFFFE);
    setFat(2, 0xFFFFFFFE);
    // Links the container's sectors in order: with two of them, entry 3 holds 4 and entry 4 holds
    // the end mark.
    for (int i = 0; i < containerSectors; ++i)
        setFat(3 + i, i + 1 < containerSectors ? quint32(4 + i) : 0xFFFFFFFE);
    QByteArray miniFat(512, '\xFF');
    // The same kind of chain, but numbered from 0 inside the mini stream. One sector holds 128
    // entries, enough for 8192 bytes.
    for (int i = 0; i < miniSectors; ++i)
        qToLittleEndian(i + 1 < miniSectors ? quint32(i + 1) : 0xFFFFFFFEu, miniFat.data() + 4 * i);
    QByteArray directory(512, '\0');
    // Fills one of the four 128-byte entries. The name's length is in bytes and counts the closing
    // zero, which the cleared buffer already holds: "Workbook" gives 2 * (8 + 1) = 18.
    const auto entry = [&](int index, const QString &entryName, int type, quint32 child, quint32 start, quint32 size) {
        char *e = directory.data() + 128 * index;
        for (int i = 0; i < entryName.size(); ++i)
            qToLittleEndian(quint16(entryName.at(i).unicode()), e + 2 * i);
        qToLittleEndian(quint16(2 * (entryName.size() + 1)), e + 0x40);
        e[0x42] = char(type);
        e[0x43] = 1;
        qToLittleEndian(0xFFFFFFFFu, e + 0x44);
        qToLittleEndian(0xFFFFFFFFu, e + 0x48);
        qToLittleEndian(child, e + 0x4C);
        qToLittleEndian(start, e + 0x74);
        qToLittleEndian(size, e + 0x78);
    };
    // The root entry leads to the mini stream's container at sector 3, and the stream's entry
    // starts at mini sector 0 within it. The stream keeps its true size, without the padding.
    entry(0, QStringLiteral("Root Entry"), 5, 1, 3, quint32(miniSectors * 64));
    entry(1, name, 2, 0xFFFFFFFF, 0, quint32(stream.size()));
    for (int i = 2; i < 4; ++i)
        for (int k : {0x44, 0x48, 0x4C})
            qToLittleEndian(0xFFFFFFFFu, directory.data() + 128 * i + k);
    QByteArray header(512, '\0');
    header.replace(0, 8, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    qToLittleEndian(quint16(0x3E), header.data() + 0x18);
    qToLittleEndian(quint16(3), header.data() + 0x1A);
    qToLittleEndian(quint16(0xFFFE), header.data() + 0x1C);
    // Sector sizes are stored as powers of two: 9 for 512 bytes and 6 for 64.
    qToLittleEndian(quint16(9), header.data() + 0x1E);
    qToLittleEndian(quint16(6), header.data() + 0x20);
    qToLittleEndian(1u, header.data() + 0x2C);
    qToLittleEndian(1u, header.data() + 0x30);
    // Streams shorter than this are looked up in the mini stream, the others in ordinary sectors.
    qToLittleEndian(4096u, header.data() + 0x38);
    qToLittleEndian(2u, header.data() + 0x3C);
    qToLittleEndian(1u, header.data() + 0x40);
    qToLittleEndian(0xFFFFFFFEu, header.data() + 0x44);
    // The header has room for 109 allocation sectors. The first slot names sector 0 and the rest
    // are marked free.
    for (int i = 0; i < 109; ++i)
        qToLittleEndian(i == 0 ? 0u : 0xFFFFFFFFu, header.data() + 0x4C + 4 * i);
    // The order has to match the sector numbers used above: sector n begins at byte 512 * (n + 1),
    // after the header.
    return header + fat + directory + miniFat + container;
}

TEST(XlsReader, ReadsASmallWorkbookFromTheMiniStream)
{
    const QByteArray stream = workbookStream(standardFormats(),
                                             {{QStringLiteral("Mini"), record(0x0203, cell(2, 1, 1) + f64(0.5))}});
    // At 4096 bytes or more the reader would look for the stream in ordinary sectors, and the file
    // built here would no longer fit the test.
    ASSERT_LT(stream.size(), 4096);
    const auto opened = WorkbookReader::openData(miniStreamFile(QStringLiteral("Workbook"), stream));
    ASSERT_TRUE(opened) << opened.error.toStdString();
    EXPECT_EQ(opened.workbook->sheetName(0), QStringLiteral("Mini"));
    EXPECT_EQ(opened.workbook->cell(0, 2, 1).displayText(), QStringLiteral("0.500"));
}

TEST(CompoundFile, LargeStreamsReadBackWhole)
{
    // Past 109 allocation sectors (about 7 MB) their places go on in DIFAT
    // sectors; a short stream is padded to leave the mini stream unused.
    QByteArray large(9 * 1024 * 1024 + 123, '\0');
    // The bytes change from one sector to the next, so neighbouring sectors read in the wrong
    // order would show.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char((i * 7919) >> 3);
    const QByteArray small("short stream");
    const QByteArray file = kest::sheet::detail::writeCompoundFile(
        {{QStringLiteral("Workbook"), large}, {QStringLiteral("Other"), small}});
    kest::sheet::detail::CompoundFileReader reader;
    ASSERT_EQ(reader.open(file), QString());
    EXPECT_EQ(reader.streamNames(), QStringList({QStringLiteral("Workbook"), QStringLiteral("Other")}));
    QString error;
    // Asks in lower case for a stream stored as "Workbook", so names have to match without regard
    // to case.
    const auto back = reader.readStream(QStringLiteral("workbook"), &error);
    ASSERT_TRUE(back) << error.toStdString();
    // Compared inside EXPECT_TRUE so that a failure does not print two arrays of 9 MB.
    EXPECT_TRUE(*back == large);
    const auto padded = reader.readStream(QStringLiteral("Other"), &error);
    ASSERT_TRUE(padded) << error.toStdString();
    // The 12 bytes come back as 4096: the padding becomes part of the stream, and its true length
    // is not kept.
    EXPECT_EQ(padded->size(), 4096);
    EXPECT_TRUE(padded->startsWith(small));
    EXPECT_FALSE(reader.readStream(QStringLiteral("Missing"), &error));
    EXPECT_EQ(error, QStringLiteral("the stream Missing is missing"));
}

TEST(XlsReader, RefusesWhatItCannotReadWithTheReason)
{
    using kest::sheet::detail::writeCompoundFile;
    const QByteArray sheet = record(0x0203, cell(0, 0, 0) + f64(1));
    const QByteArray good = workbookStream(standardFormats(), {{QStringLiteral("S"), sheet}});
    // The record's presence among the globals is enough for the refusal, even with zeros as its
    // data.
    const QByteArray protectedBook = workbookStream(record(0x002F, QByteArray(6, '\0')) + standardFormats(),
                                                    {{QStringLiteral("S"), sheet}});
    QByteArray old = good;
    // Byte 4 is just past the first BOF's record header, where the version is. 0x0600 becomes
    // 0x0500.
    qToLittleEndian(quint16(0x0500), old.data() + 4);
    QByteArray cutSheet = good;
    cutSheet.chop(4); // the sheet's EOF record

    // Several cases wrap the same good stream under another name, so there the stream's name alone
    // decides which message comes back.
    const struct {
        const char *name;
        QByteArray file;
        QString error;
    } cases[] = {
        {"password", writeCompoundFile({{QStringLiteral("Workbook"), protectedBook}}),
         QStringLiteral("the workbook is protected by a password")},
        {"Excel 95 records", writeCompoundFile({{QStringLiteral("Workbook"), old}}),
         QStringLiteral("this workbook is in an Excel 95 or older format, which is not supported; "
                        "save it as Excel 97-2003 or later")},
        {"Excel 95 stream", writeCompoundFile({{QStringLiteral("Book"), good}}),
         QStringLiteral("this workbook is in an Excel 95 or older format, which is not supported; "
                        "save it as Excel 97-2003 or later")},
        {"Word document", writeCompoundFile({{QStringLiteral("WordDocument"), good}}),
         QStringLiteral("this is a Word document, not a workbook")},
        {"encrypted package", writeCompoundFile({{QStringLiteral("EncryptedPackage"), good}}),
         QStringLiteral("the workbook is protected by a password")},
        {"sheet cut short", writeCompoundFile({{QStringLiteral("Workbook"), cutSheet}}),
         QStringLiteral("the sheet \"S\" is damaged (it is cut short)")},
        {"no workbook stream", writeCompoundFile({{QStringLiteral("Other"), good}}),
         QStringLiteral("this compound file holds no workbook")},
    };
    for (const auto &c : cases) {
        // The checks are shared by all cases, one of them inside openError, so the trace is what
        // tells which case failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openError(c.file), c.error);
    }
}

} // namespace
