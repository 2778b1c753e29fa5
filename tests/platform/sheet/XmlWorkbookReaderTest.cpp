// The .xlsx and .ods readers on files written here part by part, with what
// other programs put in them and our writer never does.

#include "SheetTestSupport.h"

#include "platform/sheet/WorkbookReader.h"

#include <gtest/gtest.h>

using namespace kest::sheet;
using kest::test::makeZip;

namespace {

// Gives a default for .xml and names no part, so the workbook and its sheets have to be found by
// relationships or by their usual names.
const QByteArray kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";

// The items are pasted in as they are, so they have to be complete elements such as relation()
// returns. The same wrapper serves the package's relationships and the workbook's.
QByteArray relationships(const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           + items + "</Relationships>";
}

// The type is the last word of the relationship address, for example "worksheet" or "styles".
// Nothing is escaped, so the arguments must not hold quotes or ampersands.
QByteArray relation(const char *id, const char *type, const char *target)
{
    // Starting from a QByteArray makes each + a concatenation; two plain character pointers could
    // not be added.
    return QByteArray("<Relationship Id=\"") + id
           + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type
           + "\" Target=\"" + target + "\"/>";
}

// Rows are pasted in unescaped, so a formula with an ampersand has to be written with its entity
// by the caller.
QByteArray worksheet(const QByteArray &rows)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
           + rows + "</sheetData></worksheet>";
}

// A workbook whose parts sit where another writer might put them: the
// package relationship names the workbook with an absolute target, a sheet
// file has an unusual name, one is reached through "..", and a chart sheet
// sits between them.
QByteArray sampleXlsx()
{
    // The order of the sheet elements gives the order of the sheets, and each r:id leads through
    // the workbook's relationships to a part. The sheet's name and the name of its file are
    // unrelated.
    const QByteArray workbook =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<workbookPr date1904=\"false\"/><sheets>"
        "<sheet name=\"Données\" sheetId=\"1\" r:id=\"rId1\"/>"
        "<sheet name=\"Graphique\" sheetId=\"2\" r:id=\"rId2\"/>"
        "<sheet name=\"Second\" sheetId=\"3\" r:id=\"rId3\"/>"
        "</sheets></workbook>";
    // Cells refer to these by position, 0 to 4. In turn they are a plain text, a text in two
    // formatted runs to be joined, one with a phonetic reading to be left out, one with an escaped
    // carriage return, and a single space that must not be trimmed.
    const QByteArray shared =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"6\" uniqueCount=\"5\">"
        "<si><t>plain</t></si>"
        "<si><r><rPr><b/></rPr><t>Bold</t></r><r><t xml:space=\"preserve\"> and plain</t></r></si>"
        "<si><t>漢字</t><rPh sb=\"0\" eb=\"2\"><t>かんじ</t></rPh></si>"
        "<si><t>a_x000D_b</t></si>"
        "<si><t xml:space=\"preserve\"> </t></si>"
        "</sst>";
    // A cell's s attribute is a position in cellXfs, not a format number: 0 is General, 1 leads to
    // 164 "0.000", 2 to built-in 10, 3 to built-in 14 and 4 to 165. The built-in ones have no
    // numFmt element, so the reader has to know them.
    const QByteArray styles =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"0.000\"/>"
        "<numFmt numFmtId=\"165\" formatCode=\"dd/mm/yyyy hh:mm\"/></numFmts>"
        "<cellXfs count=\"5\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"10\"/>"
        "<xf numFmtId=\"14\"/><xf numFmtId=\"165\"/></cellXfs></styleSheet>";
    // Row 1 uses the shared strings, row 2 the styles and value types, row 3 positions left out,
    // row 5 formulas with each kind of result, row 7 a styled blank and row 8 a date as ISO text.
    // Rows 4 and 6 are absent, so a row's place has to come from its r attribute when it has one.
    const QByteArray data = worksheet(
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
        "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"s\"><v>3</v></c><c r=\"E1\" t=\"s\"><v>4</v></c></row>"
        "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>1.5</v></c><c r=\"B2\" s=\"2\"><v>0.125</v></c>"
        "<c r=\"C2\" s=\"3\"><v>45366</v></c><c r=\"D2\" s=\"4\"><v>45366.5</v></c>"
        "<c r=\"E2\" t=\"b\"><v>1</v></c><c r=\"F2\" t=\"e\"><v>#REF!</v></c></row>"
        // Neither the row nor its cells say where they are: they follow on.
        "<row><c><v>1</v></c><c><v>2</v></c><c r=\"E3\" t=\"inlineStr\"><is><t>inline</t></is></c></row>"
        "<row r=\"5\"><c r=\"A5\"><f>SUM(A2:A3)</f><v>2.5</v></c>"
        "<c r=\"B5\" t=\"str\"><f>\"x\"&amp;A2</f><v>x1.5</v></c>"
        "<c r=\"C5\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
        "<c r=\"D5\"><f>A1</f></c>"
        "<c r=\"E5\" t=\"b\"><f>TRUE()</f><v>1</v></c></row>"
        "<row r=\"7\"><c r=\"G7\" s=\"2\"/></row>"
        "<row r=\"8\"><c r=\"A8\" t=\"d\"><v>2024-03-15T10:30:00</v></c></row>");
    // Elements with a namespace prefix read like the others.
    const QByteArray second =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
        "<x:row r=\"2\"><x:c r=\"B2\"><x:v>7</x:v></x:c></x:row></x:sheetData></x:worksheet>";
    // Targets are resolved against the folder of the part that owns them: "worksheets/data.xml"
    // becomes xl/worksheets/data.xml, and "../xl/worksheets/other.xml" leaves xl and enters it
    // again. A leading slash starts at the root of the package. The chart sheet's target has no
    // entry in the zip, so the reader must manage without it.
    return makeZip({
        {QStringLiteral("[Content_Types].xml"), kContentTypes},
        {QStringLiteral("_rels/.rels"), relationships(relation("rId1", "officeDocument", "/xl/workbook.xml"))},
        {QStringLiteral("xl/workbook.xml"), workbook},
        {QStringLiteral("xl/_rels/workbook.xml.rels"),
         relationships(relation("rId1", "worksheet", "worksheets/data.xml")
                       + relation("rId2", "chartsheet", "chartsheets/sheet1.xml")
                       + relation("rId3", "worksheet", "../xl/worksheets/other.xml")
                       + relation("rId4", "sharedStrings", "sharedStrings.xml")
                       + relation("rId5", "styles", "styles.xml"))},
        {QStringLiteral("xl/sharedStrings.xml"), shared},
        {QStringLiteral("xl/styles.xml"), styles},
        {QStringLiteral("xl/worksheets/data.xml"), data},
        {QStringLiteral("xl/worksheets/other.xml"), second},
    });
}

TEST(XlsxReader, ReadsWhatOtherWritersPutInTheFile)
{
    const auto opened = WorkbookReader::openData(sampleXlsx());
    // Stops here on failure, because the next line dereferences the workbook.
    ASSERT_TRUE(opened) << opened.error.toStdString();
    const WorkbookReader &book = *opened.workbook;
    EXPECT_EQ(book.fileFormat(), WorkbookReader::FileFormat::Xlsx);
    // Three sheets are listed and two come back. The chart sheet is left out and takes no index,
    // so "Second" is sheet 1.
    ASSERT_EQ(book.sheetCount(), 2);
    EXPECT_EQ(book.sheetName(0), QStringLiteral("Données"));
    EXPECT_EQ(book.sheetName(1), QStringLiteral("Second"));
    EXPECT_FALSE(book.uses1904DateSystem());

    EXPECT_EQ(book.cell(0, 0, 0).text, QStringLiteral("plain"));
    // The runs are joined with nothing between them. The space belongs to the second run, which
    // marks it as preserved.
    EXPECT_EQ(book.cell(0, 0, 1).text, QStringLiteral("Bold and plain"));
    // The reading in the rPh element is not part of the cell's text.
    EXPECT_EQ(book.cell(0, 0, 2).text, QStringLiteral("漢字"));
    // _x000D_ stands for the character with that hexadecimal code, a carriage return.
    EXPECT_EQ(book.cell(0, 0, 3).text, QStringLiteral("a\rb"));
    EXPECT_EQ(book.cell(0, 0, 4).text, QStringLiteral(" "));

    EXPECT_EQ(book.cell(0, 1, 0).displayText(), QStringLiteral("1.500"));
    EXPECT_TRUE(book.cell(0, 1, 1).isPercent());
    // 0.125 is shown as 12.50% because built-in format 10 has two decimals.
    EXPECT_EQ(book.cell(0, 1, 1).displayText(), QStringLiteral("12.50%"));
    EXPECT_EQ(book.cell(0, 1, 2).formatKind, FormatKind::Date);
    EXPECT_EQ(book.cell(0, 1, 2).displayText(), QStringLiteral("15/03/2024"));
    EXPECT_EQ(book.cell(0, 1, 3).formatKind, FormatKind::DateTime);
    // The fraction of a day serial is the time: 45366.5 is noon on the day that 45366 names.
    EXPECT_EQ(book.cell(0, 1, 3).displayText(), QStringLiteral("15/03/2024 12:00"));
    EXPECT_EQ(book.cell(0, 1, 4).type, CellType::Boolean);
    EXPECT_TRUE(book.cell(0, 1, 4).boolean());
    EXPECT_EQ(book.cell(0, 1, 5).type, CellType::Error);
    EXPECT_EQ(book.cell(0, 1, 5).text, QStringLiteral("#REF!"));

    // The row without a number comes after row 2 and so is index 2, and its first two cells take
    // columns 0 and 1.
    EXPECT_EQ(book.cell(0, 2, 0).number, 1);
    EXPECT_EQ(book.cell(0, 2, 1).number, 2);
    // A cell that gives its position is put there even after cells that give none, so E3 lands in
    // column 4 and leaves two columns empty.
    EXPECT_EQ(book.cell(0, 2, 4).text, QStringLiteral("inline"));

    Cell c = book.cell(0, 4, 0);
    EXPECT_EQ(c.type, CellType::Formula);
    // The formula is kept as the file has it, without a leading equals sign.
    EXPECT_EQ(c.formula, QStringLiteral("SUM(A2:A3)"));
    EXPECT_EQ(c.resultType, CellType::Number);
    EXPECT_EQ(c.number, 2.5);
    c = book.cell(0, 4, 1);
    EXPECT_EQ(c.resultType, CellType::Text);
    EXPECT_EQ(c.text, QStringLiteral("x1.5"));
    // The XML entity has been turned back into a plain ampersand.
    EXPECT_EQ(c.formula, QStringLiteral("\"x\"&A2"));
    // An error result keeps its text, so the cell displays the same code that the file holds.
    EXPECT_EQ(book.cell(0, 4, 2).resultType, CellType::Error);
    EXPECT_EQ(book.cell(0, 4, 2).displayText(), QStringLiteral("#DIV/0!"));
    c = book.cell(0, 4, 3);
    EXPECT_EQ(c.type, CellType::Formula);
    EXPECT_EQ(c.resultType, CellType::Empty); // no result kept
    EXPECT_EQ(c.displayText(), QString());
    EXPECT_EQ(book.cell(0, 4, 4).resultType, CellType::Boolean);

    // G7 has a style but no value, so it is a Blank cell that still answers for its format.
    EXPECT_EQ(book.cell(0, 6, 6).type, CellType::Blank);
    EXPECT_TRUE(book.cell(0, 6, 6).isPercent());
    // The ISO text of a cell of type d becomes a real date and time. The cell has no style, so its
    // being a date comes from the type alone.
    EXPECT_EQ(book.cell(0, 7, 0).dateTime(), QDateTime(QDate(2024, 3, 15), QTime(10, 30)));
    EXPECT_TRUE(book.cell(0, 7, 0).isDate());

    // Zero-based: row 7 is the date in A8, and in the next check column 5 is the error in F2.
    EXPECT_EQ(book.lastRow(0), 7);
    EXPECT_EQ(book.lastColumn(0), 5); // the styled blank in G7 holds no value
    EXPECT_EQ(book.cell(1, 1, 1).number, 7);
    // The second sheet starts at row 2, and the empty row before it still counts: the value sits
    // at index 1 and so does the last row.
    EXPECT_EQ(book.lastRow(1), 1);
}

TEST(XlsxReader, CountsDatesFrom1904WhenTheWorkbookSaysSo)
{
    // The flag is written as "1" here and as "false" in sampleXlsx(), so both spellings of an XML
    // Boolean have to be understood. The sheet's r:id has no relationship to lead anywhere.
    const QByteArray workbook =
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<workbookPr date1904=\"1\"/><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    // The cell's s="1" picks the second xf, built-in date format 14. Without it the number would
    // not be displayed as a date.
    const QByteArray styles = "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                              "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
    // No package relationships and no workbook relationships: the usual
    // part names are taken.
    const QByteArray file = makeZip({
        {QStringLiteral("[Content_Types].xml"), kContentTypes},
        {QStringLiteral("xl/workbook.xml"), workbook},
        {QStringLiteral("xl/styles.xml"), styles},
        {QStringLiteral("xl/worksheets/sheet1.xml"), worksheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>43904</v></c></row>")},
    });
    const auto opened = WorkbookReader::openData(file);
    ASSERT_TRUE(opened) << opened.error.toStdString();
    EXPECT_TRUE(opened.workbook->uses1904DateSystem());
    // Day 43904 counted from 1904 is 15 March 2024. Counted from 1900 the same number would fall
    // 1462 days earlier.
    EXPECT_EQ(opened.workbook->cell(0, 0, 0).dateTime().date(), QDate(2024, 3, 15));
    EXPECT_EQ(opened.workbook->cell(0, 0, 0).displayText(), QStringLiteral("15/03/2024"));
}

// Repeats shift the rows, so the indexes the tests use are not the order of the elements: row 0
// holds the titles, 1 to 3 are empty, 4 has one cell of each value type, 5 and 6 are the same row
// of sevens, and 7 has the formulas and special texts. Adding a row or changing a repeat moves
// everything after it. The refusal test also replaces the start of the last row by its exact text,
// so the two have to change together.
QByteArray sampleContent()
{
    // The text starts right after the opening parenthesis because an XML declaration has to be the
    // first thing in a document. A line break before it would make the content malformed.
    return R"xml(<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
  xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
  xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" office:version="1.2">
 <office:automatic-styles>
  <number:number-style style:name="N2"><number:number number:decimal-places="2" number:min-integer-digits="1"/></number:number-style>
  <number:percentage-style style:name="N11"><number:number number:decimal-places="1" number:min-integer-digits="1"/><number:text>%</number:text></number:percentage-style>
  <number:date-style style:name="N37"><number:day number:style="long"/><number:text>/</number:text><number:month number:style="long"/><number:text>/</number:text><number:year number:style="long"/></number:date-style>
  <style:style style:name="ce1" style:family="table-cell" style:data-style-name="N2"/>
  <style:style style:name="ce2" style:family="table-cell" style:data-style-name="N11"/>
  <style:style style:name="ce3" style:family="table-cell" style:data-style-name="N37"/>
  <style:style style:name="ce4" style:family="table-cell" style:parent-style-name="ce1"/>
 </office:automatic-styles>
 <office:body><office:spreadsheet>
  <table:table table:name="Relevé">
   <table:table-column table:number-columns-repeated="2"/>
   <table:table-column table:default-cell-style-name="ce4"/>
   <table:table-row>
    <table:table-cell office:value-type="string"><text:p>Titre</text:p></table:table-cell>
    <table:table-cell table:number-columns-repeated="2"/>
    <table:table-cell office:value-type="string" office:string-value="from attribute"><text:p>shown</text:p></table:table-cell>
   </table:table-row>
   <table:table-row table:number-rows-repeated="3"><table:table-cell table:number-columns-repeated="5"/></table:table-row>
   <table:table-row>
    <table:table-cell table:style-name="ce1" office:value-type="float" office:value="1234.5"><text:p>1234,50</text:p></table:table-cell>
    <table:table-cell table:style-name="ce2" office:value-type="percentage" office:value="0.125"><text:p>12,5 %</text:p></table:table-cell>
    <table:table-cell table:style-name="ce3" office:value-type="date" office:date-value="2024-03-15"><text:p>15/03/2024</text:p></table:table-cell>
    <table:table-cell office:value-type="time" office:time-value="PT36H30M00S"><text:p>36:30:00</text:p></table:table-cell>
    <table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>VRAI</text:p></table:table-cell>
   </table:table-row>
   <table:table-row table:number-rows-repeated="2">
    <table:table-cell office:value-type="float" office:value="7" table:number-columns-repeated="3"><text:p>7</text:p></table:table-cell>
   </table:table-row>
   <table:table-row>
    <table:table-cell table:formula="of:=SUM([.A5:.C6])" office:value-type="float" office:value="42"><text:p>42</text:p></table:table-cell>
    <table:table-cell table:formula="of:=1/0" office:value-type="string" office:string-value="" calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell>
    <table:covered-table-cell/>
    <table:table-cell office:value-type="string"><text:p>line one</text:p><text:p>two<text:s text:c="3"/>spaced<text:tab/>x <text:span>span</text:span></text:p></table:table-cell>
    <table:table-cell office:value-type="currency" office:currency="EUR" office:value="-5.5"><text:p>-5,50 €</text:p></table:table-cell>
    <table:table-cell office:value-type="date" office:date-value="2024-03-15T08:15:00"><text:p>15/03/2024 08:15</text:p></table:table-cell>
   </table:table-row>
   <table:table-row table:number-rows-repeated="1048560"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>
  </table:table>
  <table:table table:name="Vide"/>
  <table:table table:name="Groupes">
   <table:table-header-rows><table:table-row><table:table-cell office:value-type="string"><text:p>H</text:p></table:table-cell></table:table-row></table:table-header-rows>
   <table:table-row-group><table:table-row><table:table-cell table:number-columns-repeated="2"/><table:table-cell office:value-type="float" office:value="1"/></table:table-row></table:table-row-group>
  </table:table>
 </office:spreadsheet></office:body>
</office:document-content>)xml";
}

// Holds just the type entry, put first as the format asks, and the content. The styles the cells
// need are therefore the automatic ones inside the content itself.
QByteArray sampleOds(const QByteArray &content)
{
    return makeZip({{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.spreadsheet"},
                    {QStringLiteral("content.xml"), content}});
}

TEST(OdsReader, ReadsRowsCellsAndTheirRepeats)
{
    const auto opened = WorkbookReader::openData(sampleOds(sampleContent()));
    ASSERT_TRUE(opened) << opened.error.toStdString();
    const WorkbookReader &book = *opened.workbook;
    EXPECT_EQ(book.fileFormat(), WorkbookReader::FileFormat::Ods);
    // All three tables count, including "Vide", which has no rows at all.
    ASSERT_EQ(book.sheetCount(), 3);
    EXPECT_EQ(book.sheetName(0), QStringLiteral("Relevé"));
    EXPECT_EQ(book.sheetName(1), QStringLiteral("Vide"));

    EXPECT_EQ(book.cell(0, 0, 0).text, QStringLiteral("Titre"));
    // An empty cell without a style of its own does not exist for the reader, yet its repeat of 2
    // moves the next cell to column 3.
    EXPECT_FALSE(book.cell(0, 0, 1).exists());
    // The string-value attribute wins over the paragraph, which holds "shown".
    EXPECT_EQ(book.cell(0, 0, 3).text, QStringLiteral("from attribute"));
    // Rows 1 to 3 come from a single empty row repeated three times.
    EXPECT_FALSE(book.cell(0, 2, 0).exists());

    // The reader shows numbers by their format, not as the file's text.
    Cell c = book.cell(0, 4, 0);
    EXPECT_EQ(c.number, 1234.5);
    // The format is put together from the number style: two decimals and one digit before the
    // point give "0.00". The cell reaches it through ce1 and then N2.
    EXPECT_EQ(c.numberFormat, QStringLiteral("0.00"));
    // The file's own text is "1234,50", so the point shows that the display was made from the
    // number.
    EXPECT_EQ(c.displayText(), QStringLiteral("1234.50"));
    c = book.cell(0, 4, 1);
    EXPECT_EQ(c.number, 0.125);
    EXPECT_TRUE(c.isPercent());
    // Style N11 asks for one decimal, so 0.125 becomes 12.5%.
    EXPECT_EQ(c.displayText(), QStringLiteral("12.5%"));
    c = book.cell(0, 4, 2);
    EXPECT_EQ(c.formatKind, FormatKind::Date);
    EXPECT_EQ(c.dateTime().date(), QDate(2024, 3, 15));
    EXPECT_EQ(c.displayText(), QStringLiteral("15/03/2024"));
    c = book.cell(0, 4, 3);
    EXPECT_EQ(c.formatKind, FormatKind::Time);
    // A duration is kept as a fraction of a day: 36 hours 30 minutes is 36.5 / 24, about 1.52.
    EXPECT_DOUBLE_EQ(c.number, 36.5 / 24);
    // The hours run past 24 and do not wrap round to 12:30:00.
    EXPECT_EQ(c.displayText(), QStringLiteral("36:30:00"));
    EXPECT_EQ(book.cell(0, 4, 4).type, CellType::Boolean);
    EXPECT_TRUE(book.cell(0, 4, 4).boolean());

    // One cell element repeated over three columns, in a row repeated twice, stands for six cells
    // that each have the value.
    for (int row : {5, 6})
        for (int column : {0, 1, 2})
            EXPECT_EQ(book.cell(0, row, column).number, 7) << row << "," << column;
    EXPECT_FALSE(book.cell(0, 5, 3).exists());

    c = book.cell(0, 7, 0);
    EXPECT_EQ(c.type, CellType::Formula);
    // The "of:=" prefix goes, and the bracketed reference [.A5:.C6] becomes A5:C6, the notation
    // the other formats use.
    EXPECT_EQ(c.formula, QStringLiteral("SUM(A5:C6)"));
    EXPECT_EQ(c.resultType, CellType::Number);
    EXPECT_EQ(c.number, 42);
    c = book.cell(0, 7, 1);
    // The plain value type says string; the extended calcext type is what marks the result as an
    // error. The code itself is read from the paragraph.
    EXPECT_EQ(c.resultType, CellType::Error);
    EXPECT_EQ(c.text, QStringLiteral("#DIV/0!"));
    EXPECT_FALSE(book.cell(0, 7, 2).exists()); // a covered cell holds nothing
    // Paragraphs are joined by a line break, the s element with a count of 3 gives three spaces,
    // the tab element gives a tab, and a span adds its text with nothing around it.
    EXPECT_EQ(book.cell(0, 7, 3).text, QStringLiteral("line one\ntwo   spaced\tx span"));
    // A currency cell is an ordinary number, read from the value attribute and not from the text
    // with its comma and sign.
    EXPECT_EQ(book.cell(0, 7, 4).number, -5.5);
    c = book.cell(0, 7, 5);
    EXPECT_EQ(c.formatKind, FormatKind::DateTime);
    EXPECT_EQ(c.dateTime(), QDateTime(QDate(2024, 3, 15), QTime(8, 15)));

    // A million empty rows at the end hold nothing.
    EXPECT_EQ(book.lastRow(0), 7);
    // Column 5 is the date and time in row 7. The 1024 empty columns of the last row do not count.
    EXPECT_EQ(book.lastColumn(0), 5);
    // A sheet without cells answers -1, so a loop from 0 up to and including lastRow runs zero
    // times.
    EXPECT_EQ(book.lastRow(1), -1);
    // An unstyled cell takes its column's default style.
    EXPECT_EQ(book.cell(0, 5, 0).numberFormat, QStringLiteral("General"));
    // The third column's default is ce4, which has no number format of its own and takes "0.00"
    // from its parent ce1. The same value in the first column stays General, as that column names
    // no default.
    EXPECT_EQ(book.cell(0, 5, 2).numberFormat, QStringLiteral("0.00"));
    EXPECT_EQ(book.cell(0, 5, 2).displayText(), QStringLiteral("7.00"));
    // Rows inside header and group elements count like the others.
    EXPECT_EQ(book.cell(2, 0, 0).text, QStringLiteral("H"));
    // The row in the group follows the header row, so it is index 1, and two empty cells put its
    // value in column 2.
    EXPECT_EQ(book.cell(2, 1, 2).number, 1);
}

// The file stays small while its repeats ask for 1048560 * 16384 cells, about 17 billion. The
// reader has to refuse by counting, before it tries to hold them. Were the replaced text not
// found, the content would stay as it was and the workbook would open, which the assertion
// reports.
TEST(OdsReader, RefusesASpreadsheetOfTooManyCells)
{
    // One cell repeated over every column of a million rows.
    const QByteArray content = sampleContent().replace(
        "<table:table-row table:number-rows-repeated=\"1048560\"><table:table-cell table:number-columns-repeated=\"1024\"/>",
        "<table:table-row table:number-rows-repeated=\"1048560\"><table:table-cell office:value-type=\"float\" "
        "office:value=\"1\" table:number-columns-repeated=\"16384\"/>");
    const auto opened = WorkbookReader::openData(sampleOds(content));
    ASSERT_FALSE(opened);
    // The message names the sheet where the limit was passed, although the limit is for the
    // workbook as a whole.
    EXPECT_EQ(opened.error, QStringLiteral("the sheet \"Relevé\" is damaged: the workbook holds too many cells to be read"));
}

} // namespace
