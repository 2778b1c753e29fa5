// Damaged and foreign files: every one gives a clear error (or, when the
// damage happens to leave a readable file, a workbook), never a crash.

#include "SheetTestSupport.h"

#include "platform/sheet/CompoundFile.h"
#include "platform/sheet/WorkbookReader.h"
#include "platform/sheet/WorkbookWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::sheet;
using kest::test::makeZip;

namespace {

// A small workbook with something of every kind, in the given format.
QByteArray smallWorkbook(WorkbookWriter::FileFormat format)
{
    // Declared first, so destroyed last: the writer and the file are gone before the directory is
    // removed. The caller gets the bytes, not a path, because the file does not outlive this
    // function.
    QTemporaryDir dir;
    WorkbookWriter w;
    const int s = w.addSheet(QStringLiteral("Données"));
    w.writeText(s, 0, 0, QStringLiteral("Titre é"), CellStyle{true, {}});
    w.writeText(s, 0, 1, QStringLiteral("Autre"));
    w.writeNumber(s, 1, 0, 12.5, CellStyle{false, QStringLiteral("0.00%")});
    w.writeDate(s, 1, 1, QDate(2024, 3, 15));
    w.writeBoolean(s, 2, 0, true);
    // One formula yields a number and the next a text, so both kinds of result are in the file.
    w.writeFormula(s, 2, 1, QStringLiteral("SUM(A2:A2)"));
    w.writeFormula(s, 2, 2, QStringLiteral("\"t\"&A1"));
    // The second sheet repeats the text of the first cell, so one string occurs on two sheets.
    w.writeText(w.addSheet(QStringLiteral("Deux")), 0, 0, QStringLiteral("Titre é"));
    // The extension is the only thing that tells save() which format to write; the format
    // parameter is used nowhere else.
    const QString path = dir.filePath(format == WorkbookWriter::FileFormat::Xls ? QStringLiteral("s.xls")
                                                                                : QStringLiteral("s.xlsx"));
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(w.save(path));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// The repeat attributes make the first row element stand for two rows of three cells each. The
// cell text "1,5" differs from its value 1.5 on purpose of the format: the attribute carries the
// number, the paragraph its display. The last row adds a date, a text with a run of two spaces,
// and a time.
const QByteArray kOdsContent =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
    "<office:body><office:spreadsheet><table:table table:name=\"T\">"
    "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell office:value-type=\"float\" "
    "office:value=\"1.5\" table:number-columns-repeated=\"3\"><text:p>1,5</text:p></table:table-cell>"
    "</table:table-row><table:table-row><table:table-cell office:value-type=\"date\" "
    "office:date-value=\"2024-03-15\"/><table:table-cell office:value-type=\"string\"><text:p>a<text:s "
    "text:c=\"2\"/>b</text:p></table:table-cell><table:table-cell office:value-type=\"time\" "
    "office:time-value=\"PT1H\"/></table:table-row></table:table></office:spreadsheet></office:body>"
    "</office:document-content>";

// The mimetype entry comes first, as OpenDocument packages require, and declares a spreadsheet;
// only the content varies between callers.
QByteArray odsOf(const QByteArray &content)
{
    return makeZip({{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.spreadsheet"},
                    {QStringLiteral("content.xml"), content}});
}

// Opens data and reads every cell of what opens. Returns false (with the
// case recorded) when a failure came without a message.
bool openCleanly(const QByteArray &data, int &opened, int &refused)
{
    // The result converts to false on failure, and then only its error may be used; the workbook
    // pointer is followed further down, after that check.
    const auto result = WorkbookReader::openData(data);
    if (!result) {
        // The counters add up over many calls, so the caller sets them to zero and judges the
        // totals itself. A refusal is a good outcome as long as it explains itself.
        ++refused;
        return !result.error.isEmpty();
    }
    ++opened;
    const WorkbookReader &book = *result.workbook;
    for (int s = 0; s < book.sheetCount(); ++s) {
        // Damage can turn a repeat count or a cell reference into a huge range, so at most 51 rows
        // by 51 columns, 2601 cells, are read per sheet. Without the limit one bad file could
        // stall a sweep of thousands. The text is thrown away: what matters is that producing it
        // does not crash.
        for (int r = 0; r <= qMin(book.lastRow(s), 50); ++r)
            for (int c = 0; c <= qMin(book.lastColumn(s), 50); ++c)
                (void)book.cell(s, r, c).displayText();
    }
    return true;
}

TEST(MalformedWorkbook, ForeignFilesGiveTheirReason)
{
    // The part breaks off after 33 bytes, inside the sheet tag. Byte 31, counted from 0, is the S
    // that begins the attribute value, which is the place the expected message names.
    const QByteArray damagedXlsx = makeZip({
        {QStringLiteral("[Content_Types].xml"), "<Types/>"},
        {QStringLiteral("xl/workbook.xml"), "<workbook><sheets><sheet name=\"S\""},
    });
    // Row numbers in cell references start at 1, so A0 names no cell. With no relationships part
    // in the archive, the sheet is still found under xl/worksheets/sheet1.xml, and the message
    // uses its workbook name, "S".
    const QByteArray badReference = makeZip({
        {QStringLiteral("[Content_Types].xml"), "<Types/>"},
        {QStringLiteral("xl/workbook.xml"), "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>"},
        {QStringLiteral("xl/worksheets/sheet1.xml"),
         "<worksheet><sheetData><row r=\"1\"><c r=\"A0\"><v>1</v></c></row></sheetData></worksheet>"},
    });
    // Numbers in sheet XML take a point whatever the locale, so a comma is damage and not a French
    // decimal.
    const QByteArray badNumber = makeZip({
        {QStringLiteral("[Content_Types].xml"), "<Types/>"},
        {QStringLiteral("xl/workbook.xml"), "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>"},
        {QStringLiteral("xl/worksheets/sheet1.xml"),
         "<worksheet><sheetData><row r=\"1\"><c r=\"B1\"><v>1,5</v></c></row></sheetData></worksheet>"},
    });
    // The workbook lists a sheet that the archive does not hold; the error gives the path where it
    // was looked for.
    const QByteArray missingSheet = makeZip({
        {QStringLiteral("[Content_Types].xml"), "<Types/>"},
        {QStringLiteral("xl/workbook.xml"), "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>"},
    });
    // Messages are compared in full, so rewording one in the reader means changing it here too.
    // The early cases are told apart by their content alone, since openData gets no file name. The
    // last one has the eight signature bytes and then 600 zeros: it is recognised as a compound
    // file and long enough for a header, so it fails at the byte order field and not for its size.
    const struct {
        const char *name;
        QByteArray data;
        QString error;
    } cases[] = {
        {"empty", QByteArray(), QStringLiteral("the file is empty")},
        {"plain text", "Titre;Montant\r\nA;1\r\n", QStringLiteral("this is not a workbook (unknown format)")},
        {"web page saved as .xls", "<html><body><table><tr><td>1</td></tr></table></body></html>",
         QStringLiteral("this is a web page (HTML), not a workbook")},
        {"Excel 2003 XML", "<?xml version=\"1.0\"?><Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">",
         QStringLiteral("this is an Excel 2003 XML spreadsheet, which is not supported")},
        {"PDF", "%PDF-1.4\n", QStringLiteral("this is a PDF document, not a workbook")},
        {"zip of something else", makeZip({{QStringLiteral("readme.txt"), "hello"}}),
         QStringLiteral("this zip archive is not a workbook")},
        {"text document", makeZip({{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text"},
                                   {QStringLiteral("content.xml"), "<office:document-content/>"}}),
         QStringLiteral("this is an OpenDocument file, but not a spreadsheet")},
        {"spreadsheet without its body", odsOf("<office:document-content/>"),
         QStringLiteral("this OpenDocument file holds no spreadsheet")},
        {"workbook part cut short", damagedXlsx,
         QStringLiteral("the workbook is damaged: the part xl/workbook.xml is not well-formed XML "
                        "(Error parsing element attribute at byte 31)")},
        {"cell reference of row 0", badReference, QStringLiteral("the sheet \"S\" is damaged: bad cell reference \"A0\"")},
        {"number with a comma", badNumber, QStringLiteral("the sheet \"S\" is damaged: bad number \"1,5\" in cell B1")},
        {"sheet part missing", missingSheet,
         QStringLiteral("the sheet \"S\" is damaged: the part xl/worksheets/sheet1.xml is missing")},
        {"compound file header only", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\0'),
         QStringLiteral("the Excel file is damaged: the compound file header is damaged (byte order)")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = WorkbookReader::openData(c.data);
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.error, c.error);
    }
}

TEST(MalformedWorkbook, FilesThatCannotBeOpenedNameThemselves)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("absent.xlsx"));
    auto opened = WorkbookReader::open(missing);
    EXPECT_FALSE(opened);
    // A missing file is reported with its full path, whereas a file that exists but cannot be
    // understood, further down, is reported by its bare name.
    EXPECT_EQ(opened.error, missing + QStringLiteral(": the file does not exist"));

    const QString text = dir.filePath(QStringLiteral("relevé.xls"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a workbook");
    // Closing writes the buffered bytes to disk; the reader opens the file by path and would
    // otherwise find it empty.
    file.close();
    opened = WorkbookReader::open(text);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.error, QStringLiteral("relevé.xls: this is not a workbook (unknown format)"));

    // A directory exists but is no file. Only the path at the start of the message is checked, the
    // reason after it is left open.
    opened = WorkbookReader::open(dir.path());
    EXPECT_FALSE(opened);
    EXPECT_TRUE(opened.error.startsWith(dir.path())) << opened.error.toStdString();
}

TEST(MalformedWorkbook, TruncatedFilesNeverCrash)
{
    const struct {
        const char *name;
        QByteArray data;
    } files[] = {
        {"xls", smallWorkbook(WorkbookWriter::FileFormat::Xls)},
        {"xlsx", smallWorkbook(WorkbookWriter::FileFormat::Xlsx)},
        {"ods", odsOf(kOdsContent)},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        int opened = 0, refused = 0;
        // The intact file must open first. If it did not, the refusals counted below would prove
        // nothing about cutting it short.
        ASSERT_TRUE(openCleanly(f.data, opened, refused));
        ASSERT_EQ(opened, 1);
        // Tries each proper prefix, from no bytes to one short of the whole. The counters carry on
        // from the intact file, so refused starts at 0. For a file of 5000 bytes the limit below
        // is 4500, so more than 4500 of the 5000 prefixes must be refused.
        for (qsizetype length = 0; length < f.data.size(); ++length)
            EXPECT_TRUE(openCleanly(f.data.left(length), opened, refused)) << length;
        // A zip without its end cannot be read; a compound file without its
        // last sectors neither.
        EXPECT_GT(refused, f.data.size() * 9 / 10);
    }
}

TEST(MalformedWorkbook, ChangedBytesOfAnExcel97FileNeverCrash)
{
    // Each byte costs three full opens, so the running time grows with the size of this workbook;
    // keep additions to smallWorkbook few.
    const QByteArray good = smallWorkbook(WorkbookWriter::FileFormat::Xls);
    int opened = 0, refused = 0;
    for (qsizetype i = 0; i < good.size(); ++i) {
        // 0x00 and 0xFF are the extremes for lengths, offsets and counts, but may equal the byte
        // already there. The XOR with 0x5A is certain to change it.
        for (const char value : {char(0x00), char(0xFF), char(good.at(i) ^ 0x5A)}) {
            QByteArray bad = good;
            bad[i] = value;
            EXPECT_TRUE(openCleanly(bad, opened, refused)) << "byte " << i;
        }
    }
    // Both totals must be above zero, which shows that the sweep reached the error paths as well
    // as the reading of cells.
    EXPECT_GT(refused, 0);
    EXPECT_GT(opened, 0);
}

// pugixml-style: every character of each XML part changed in turn, the
// archive built again and read.
void mutateEveryCharacter(const std::vector<std::pair<QString, QByteArray>> &parts, size_t target)
{
    int opened = 0, refused = 0;
    // Refers to the untouched parts, not to the changed copy, so each round starts from the
    // original text. The target must be a valid index into parts.
    const QByteArray &xml = parts[target].second;
    for (qsizetype i = 0; i < xml.size(); ++i) {
        // "<" breaks the markup, a quote ends or opens an attribute value, "9" often leaves good
        // XML with a different number, and the empty string removes the character. In the
        // OpenDocument content, for instance, a row repeat of "2" becomes 9. These are strings and
        // not characters because of the empty one. A part of n bytes means 4n archives.
        for (const char *replacement : {"<", "\"", "9", ""}) {
            auto changed = parts;
            changed[target].second = xml.left(i) + replacement + xml.mid(i + 1);
            EXPECT_TRUE(openCleanly(makeZip(changed), opened, refused)) << parts[target].first.toStdString()
                                                                               << " character " << i;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(opened, 0);
}

TEST(MalformedWorkbook, ChangedCharactersOfAnOpenDocumentSpreadsheetNeverCrash)
{
    // Index 1 is content.xml. The mimetype stays intact, so the reader keeps treating the archive
    // as a spreadsheet and the damage reaches the XML.
    mutateEveryCharacter({{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.spreadsheet"},
                          {QStringLiteral("content.xml"), kOdsContent}},
                         1);
}

TEST(MalformedWorkbook, ChangedCharactersOfAnOfficeOpenXmlWorkbookNeverCrash)
{
    // The sheet is tied to its part through r:id, which matches rId1 in the relationships below,
    // so damage to either side breaks the link.
    const QByteArray workbook =
        "<workbook xmlns:r=\"r\"><workbookPr date1904=\"0\"/><sheets><sheet name=\"S\" r:id=\"rId1\"/>"
        "</sheets></workbook>";
    // Targets are relative to the xl folder: s.xml means xl/s.xml. The short, unusual names mean
    // that the parts can be found only through these entries.
    const QByteArray rels = "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"s.xml\"/>"
                            "<Relationship Id=\"rId2\" Type=\"x/sharedStrings\" Target=\"t.xml\"/>"
                            "<Relationship Id=\"rId3\" Type=\"x/styles\" Target=\"st.xml\"/></Relationships>";
    // Shared strings are numbered from 0. Number 1 is split into two runs that join to "bc", and
    // cell A1 refers to it.
    const QByteArray strings = "<sst><si><t>a</t></si><si><r><t>b</t></r><r><t>c</t></r></si></sst>";
    // A cell's s attribute is an index into cellXfs, not a format number: s="1" leads to 164, the
    // custom "0.0%", and s="2" to 14, a built-in date format.
    const QByteArray styles = "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.0%\"/></numFmts>"
                              "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"14\"/></cellXfs>"
                              "</styleSheet>";
    // Some cells and the second row have no reference, so their place follows from the one before:
    // the cell after B1 is C1. With style 2 its 45366 is 15 March 2024, as date1904 is 0. The
    // other cells cover a boolean, an inline text, a formula with its stored value and an error
    // value.
    const QByteArray sheet = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c>"
                             "<c r=\"B1\" s=\"1\"><v>0.5</v></c><c s=\"2\"><v>45366</v></c></row>"
                             "<row><c t=\"b\"><v>1</v></c><c t=\"inlineStr\"><is><t>i</t></is></c>"
                             "<c r=\"D2\"><f>A2</f><v>1</v></c><c r=\"E2\" t=\"e\"><v>#N/A</v></c></row>"
                             "</sheetData></worksheet>";
    const std::vector<std::pair<QString, QByteArray>> parts = {
        {QStringLiteral("[Content_Types].xml"), "<Types/>"},
        {QStringLiteral("xl/workbook.xml"), workbook},
        {QStringLiteral("xl/_rels/workbook.xml.rels"), rels},
        {QStringLiteral("xl/t.xml"), strings},
        {QStringLiteral("xl/st.xml"), styles},
        {QStringLiteral("xl/s.xml"), sheet},
    };
    // Starts at 1 to leave out [Content_Types].xml, which stays as it is. Each round damages one
    // part while the others remain whole, so a failure points to the part named in the trace.
    for (size_t target = 1; target < parts.size(); ++target) {
        SCOPED_TRACE(parts[target].first.toStdString());
        mutateEveryCharacter(parts, target);
    }
}

TEST(MalformedWorkbook, ChangedBytesOfZipArchivesNeverCrash)
{
    // Here the archive itself is damaged, headers and compressed data alike, where the XML tests
    // build a well-formed zip around damaged text.
    for (const QByteArray &good : {smallWorkbook(WorkbookWriter::FileFormat::Xlsx), odsOf(kOdsContent)}) {
        int opened = 0, refused = 0;
        for (qsizetype i = 0; i < good.size(); ++i) {
            QByteArray bad = good;
            // Flipping all eight bits is certain to change the byte, so one try for each position
            // is enough.
            bad[i] = char(bad.at(i) ^ 0xFF);
            EXPECT_TRUE(openCleanly(bad, opened, refused)) << "byte " << i;
        }
        // The counters are new for each archive, so both formats must produce refusals of their
        // own.
        EXPECT_GT(refused, 0);
    }
}

} // namespace
