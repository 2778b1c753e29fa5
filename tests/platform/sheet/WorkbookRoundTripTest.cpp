/*
 * Writes workbooks with WorkbookWriter, saves them, and checks what comes back. The RoundTrip
 * tests run once for .xlsx and once for .xls and read the file with WorkbookReader, branching on
 * the format where the two differ. The XlsOutput tests cover what concerns .xls: refused content,
 * and agreement with freexl and LibreOffice as independent readers. The last test calls the title
 * cleaning directly, with no file. Files go to temporary directories made for the test at hand, so
 * no test relies on another.
 */
#include "SheetTestSupport.h"

#include "platform/sheet/WorkbookReader.h"
#include "platform/sheet/WorkbookWriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace kest::sheet;
using kest::test::FreexlCell;

namespace {

using Format = WorkbookWriter::FileFormat;

// Serves as file extension and as the name of the test run. The writer receives nothing but a
// path, so the extension is what selects the format on saving.
const char *suffix(Format f)
{
    return f == Format::Xls ? "xls" : "xlsx";
}

// GoogleTest builds a new fixture for each test and parameter, so every run has its own directory
// and both formats can use the same base names.
class RoundTrip : public ::testing::TestWithParam<Format>
{
protected:
    QString path(const QString &name) const
    {
        return m_dir.filePath(name + u'.' + QLatin1String(suffix(GetParam())));
    }
    // Uses EXPECT because the ASSERT macros return without a value and so do not compile in a
    // function that returns one. Execution therefore goes on after a failure, and callers must
    // check the pointer with ASSERT_TRUE before using it.
    std::unique_ptr<WorkbookReader> saveAndOpen(WorkbookWriter &writer, const QString &name)
    {
        const QString file = path(name);
        const auto saved = writer.save(file);
        EXPECT_TRUE(saved) << saved.error.toStdString();
        auto opened = WorkbookReader::open(file);
        EXPECT_TRUE(opened) << opened.error.toStdString();
        return std::move(opened.workbook);
    }
    // Removed with its files when the fixture is destroyed, which is after the reader held by the
    // test body has gone.
    QTemporaryDir m_dir;
};

// A sheet with every kind of cell the writer makes, at known places.
void fillEveryKind(WorkbookWriter &w, int s)
{
    w.writeText(s, 0, 0, QStringLiteral("Répartition € 日本 \U0001F3B5"));
    w.writeText(s, 0, 1, QStringLiteral("two\nlines"));
    w.writeText(s, 1, 0, QStringLiteral("Groupe"), CellStyle{true, {}});
    w.writeNumber(s, 2, 0, 42);
    w.writeNumber(s, 2, 1, -1234.5678);
    // Too large for a 32-bit integer, with a fraction of 1/8 that binary holds exactly, so this
    // needs a full double in the file.
    w.writeNumber(s, 2, 2, 123456789012.125);
    w.writeNumber(s, 2, 3, 0.125, CellStyle{false, QStringLiteral("0.00%")});
    w.writeNumber(s, 2, 4, 7.25, CellStyle{true, QStringLiteral("#,##0.00")});
    // No style is given for these two, so they get the writer's default formats, which the display
    // texts in EveryCellKindReadsBack pin down.
    w.writeDate(s, 3, 0, QDate(2024, 3, 15));
    w.writeDateTime(s, 3, 1, QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58)));
    w.writeBoolean(s, 4, 0, true);
    w.writeBoolean(s, 4, 1, false);
    // Calls count rows and columns from 0, formulas from 1: A3:B3 is row 2, columns 0 and 1, so
    // the sum is 42 - 1234.5678 = -1192.5678. The leading = is optional, as the next formulas
    // show.
    w.writeFormula(s, 5, 0, QStringLiteral("=SUM(A3:B3)"));
    w.writeFormula(s, 5, 1, QStringLiteral("\"n=\"&A3"));
    w.writeFormula(s, 5, 2, QStringLiteral("A3/0"));
    // Refers to another formula, A6, which is the sum above. Its result has to be known before
    // this one can be worked out.
    w.writeFormula(s, 5, 3, QStringLiteral("(A3+2)*-B5+A6"));
    w.writeBlank(s, 6, 0, CellStyle{true, {}});
    w.writeNumber(s, 7, 5, 3.5); // the last row and column with a value
}

TEST_P(RoundTrip, EveryCellKindReadsBack)
{
    WorkbookWriter w;
    fillEveryKind(w, w.addSheet(QStringLiteral("Data")));
    const auto book = saveAndOpen(w, QStringLiteral("kinds"));
    ASSERT_TRUE(book);
    ASSERT_EQ(book->sheetCount(), 1);
    EXPECT_EQ(book->sheetName(0), QStringLiteral("Data"));
    // These are the highest indices in use, not counts. The 3.5 at row 7, column 5 sets both.
    EXPECT_EQ(book->lastRow(0), 7);
    EXPECT_EQ(book->lastColumn(0), 5);

    Cell c = book->cell(0, 0, 0);
    EXPECT_EQ(c.type, CellType::Text);
    EXPECT_EQ(c.text, QStringLiteral("Répartition € 日本 \U0001F3B5"));
    EXPECT_EQ(book->cell(0, 0, 1).text, QStringLiteral("two\nlines"));
    EXPECT_EQ(book->cell(0, 1, 0).text, QStringLiteral("Groupe"));

    EXPECT_EQ(book->cell(0, 2, 0).type, CellType::Number);
    EXPECT_EQ(book->cell(0, 2, 0).number, 42);
    EXPECT_EQ(book->cell(0, 2, 0).displayText(), QStringLiteral("42"));
    // Compared exactly, so a file that held fewer digits than the double needs would fail here.
    EXPECT_EQ(book->cell(0, 2, 1).number, -1234.5678);
    EXPECT_EQ(book->cell(0, 2, 2).number, 123456789012.125);

    c = book->cell(0, 2, 3);
    EXPECT_EQ(c.number, 0.125);
    EXPECT_TRUE(c.isPercent());
    EXPECT_EQ(c.numberFormat, QStringLiteral("0.00%"));
    EXPECT_EQ(c.displayText(), QStringLiteral("12.50%"));
    EXPECT_EQ(book->cell(0, 2, 4).displayText(), QStringLiteral("7.25"));
    EXPECT_EQ(book->cell(0, 2, 4).formatKind, FormatKind::Number);

    c = book->cell(0, 3, 0);
    EXPECT_EQ(c.type, CellType::Number);
    EXPECT_EQ(c.formatKind, FormatKind::Date);
    EXPECT_EQ(c.dateTime(), QDateTime(QDate(2024, 3, 15), QTime(0, 0)));
    EXPECT_EQ(c.displayText(), QStringLiteral("15/03/2024"));
    c = book->cell(0, 3, 1);
    EXPECT_EQ(c.formatKind, FormatKind::DateTime);
    EXPECT_EQ(c.dateTime(), QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58)));
    EXPECT_EQ(c.displayText(), QStringLiteral("31/12/1999 23:59:58"));

    EXPECT_EQ(book->cell(0, 4, 0).type, CellType::Boolean);
    EXPECT_TRUE(book->cell(0, 4, 0).boolean());
    EXPECT_EQ(book->cell(0, 4, 0).displayText(), QStringLiteral("TRUE"));
    EXPECT_FALSE(book->cell(0, 4, 1).boolean());

    c = book->cell(0, 5, 0);
    EXPECT_EQ(c.type, CellType::Formula);
    // The type tells that the cell holds a formula, resultType what the formula gave. The value
    // itself sits in number or text, as for a plain cell.
    EXPECT_EQ(c.resultType, CellType::Number);
    // A computed value, so a difference of a few units in the last place is accepted, unlike for
    // the stored numbers above.
    EXPECT_DOUBLE_EQ(c.number, 42 - 1234.5678);
    c = book->cell(0, 5, 1);
    EXPECT_EQ(c.resultType, CellType::Text);
    EXPECT_EQ(c.text, QStringLiteral("n=42"));
    c = book->cell(0, 5, 2);
    EXPECT_EQ(c.type, CellType::Formula);
    // The result type of an error is pinned for .xls alone, while the error text must be the same
    // in both formats.
    if (GetParam() == Format::Xls) {
        EXPECT_EQ(c.resultType, CellType::Error);
    }
    EXPECT_EQ(c.text, QStringLiteral("#DIV/0!"));
    // (42 + 2) * -FALSE + SUM(...): a Boolean counts 0 in arithmetic.
    EXPECT_DOUBLE_EQ(book->cell(0, 5, 3).number, 42 - 1234.5678);

    EXPECT_EQ(book->cell(0, 6, 0).type, CellType::Blank);
    // A styled blank counts as existing, its unwritten neighbour does not. Asking beyond the used
    // area, or for sheet 1 of a workbook with one sheet, also gives a cell that does not exist
    // instead of failing.
    EXPECT_TRUE(book->cell(0, 6, 0).exists());
    EXPECT_FALSE(book->cell(0, 6, 1).exists());
    EXPECT_FALSE(book->cell(0, 100, 100).exists());
    EXPECT_FALSE(book->cell(1, 0, 0).exists());
}

TEST_P(RoundTrip, BuiltInFormatsAndEmptyTextsReadBack)
{
    WorkbookWriter w;
    const int s = w.addSheet();
    // Sets the built-in id and leaves the other style fields at their defaults.
    auto builtin = [](int id) {
        CellStyle style;
        style.builtinFormat = id;
        return style;
    };
    w.writeNumber(s, 0, 0, 45366, builtin(14));
    // The fraction .75 is 18:00. The 0.25 below has no day part and uses a built-in code that
    // shows time alone, so it must read back as Time.
    w.writeNumber(s, 0, 1, 45366.75, builtin(22));
    w.writeNumber(s, 0, 2, 0.25, builtin(20));
    w.writeDateTime(s, 0, 3, QDateTime(QDate(2024, 3, 15), QTime(18, 0)), builtin(14));
    w.writeEmptyText(s, 1, 0);
    // A null text passed to writeText leaves no cell in either format, which the last check
    // confirms.
    w.writeText(s, 1, 1, QString());
    const auto book = saveAndOpen(w, QStringLiteral("builtin"));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->cell(0, 0, 0).formatKind, FormatKind::Date);
    EXPECT_EQ(book->cell(0, 0, 0).displayText(), QStringLiteral("15/03/2024"));
    EXPECT_EQ(book->cell(0, 0, 1).formatKind, FormatKind::DateTime);
    EXPECT_EQ(book->cell(0, 0, 2).formatKind, FormatKind::Time);
    // The built-in id wins over the default format of a date with a time.
    EXPECT_EQ(book->cell(0, 0, 3).displayText(), QStringLiteral("15/03/2024"));
    // The format hides the time of day but the stored value keeps it: 18:00 is 0.75 of a day.
    EXPECT_EQ(book->cell(0, 0, 3).number, 45366.75);
    // An Excel 97 file holds the empty text; libxlsxwriter writes no cell for it.
    const Cell empty = book->cell(0, 1, 0);
    if (GetParam() == Format::Xls) {
        EXPECT_EQ(empty.type, CellType::Text);
        EXPECT_TRUE(empty.text.isEmpty());
    } else {
        EXPECT_FALSE(empty.exists());
    }
    EXPECT_FALSE(book->cell(0, 1, 1).exists());
}

TEST_P(RoundTrip, SheetsKeepTheirOrderAndCleanedTitles)
{
    WorkbookWriter w;
    w.addSheet(QStringLiteral("Décomptes 2024/T1"));
    // The slash becomes an underscore, which would give two equal names, so the second one gets
    // the suffix (2).
    w.addSheet(QStringLiteral("Décomptes 2024/T1")); // the same title twice
    const int third = w.addSheet();
    // Brackets are replaced as well, and the result is cut to 31 characters: 18 up to the
    // underscore, then 13 for "_with bracket".
    w.setSheetTitle(third, QStringLiteral("A very long title [with brackets] that goes on and on"));
    // Each sheet holds its own position plus one, so the check below notices contents that end up
    // under another title.
    for (int s = 0; s < w.sheetCount(); ++s)
        w.writeNumber(s, 0, 0, s + 1);
    const auto book = saveAndOpen(w, QStringLiteral("sheets"));
    ASSERT_TRUE(book);
    ASSERT_EQ(book->sheetCount(), 3);
    EXPECT_EQ(book->sheetName(0), QStringLiteral("Décomptes 2024_T1"));
    EXPECT_EQ(book->sheetName(1), QStringLiteral("Décomptes 2024_T1 (2)"));
    EXPECT_EQ(book->sheetName(2), QStringLiteral("A very long title _with bracket"));
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(book->cell(s, 0, 0).number, s + 1);
    // The lookup takes the cleaned name, not the title as given, and ignores case. An unknown name
    // gives -1.
    EXPECT_EQ(book->sheetIndex(QStringLiteral("décomptes 2024_t1 (2)")), 1);
    EXPECT_EQ(book->sheetIndex(QStringLiteral("nope")), -1);
}

TEST_P(RoundTrip, LaterWritesReplaceEarlierOnesAtAPlace)
{
    WorkbookWriter w;
    const int s = w.addSheet();
    // Row 3 is written before row 0, so the writer must also cope with places that arrive out of
    // order. The second write to this place changes the type from number to text.
    w.writeNumber(s, 3, 2, 1);
    w.writeText(s, 0, 0, QStringLiteral("first"));
    w.writeText(s, 3, 2, QStringLiteral("second"));
    const auto book = saveAndOpen(w, QStringLiteral("replace"));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->cell(0, 3, 2).text, QStringLiteral("second"));
    EXPECT_EQ(book->cell(0, 0, 0).text, QStringLiteral("first"));
    // Three writes to two places: the replaced number must not remain as a second cell.
    EXPECT_EQ(book->cellCount(0), 2);
}

TEST_P(RoundTrip, SumFormulasOfAStatementTable)
{
    // Headers on row 3, amounts from row 4, totals below: the shape of the
    // profitability workbook, with 3 rows and with none.
    for (int rows : {3, 0}) {
        SCOPED_TRACE(rows);
        WorkbookWriter w;
        const int s = w.addSheet();
        w.writeText(s, 0, 0, QStringLiteral("Titre"));
        w.writeText(s, 2, 3, QStringLiteral("DEP"));
        for (int i = 0; i < rows; ++i)
            w.writeNumber(s, 3 + i, 3, 10.5 * (i + 1));
        // With 3 rows the amounts fill D4 to D6 and the total goes to D7 as SUM(D4:D6), which is
        // 10.5 + 21 + 31.5 = 63. With none the total lands on D4 itself and the range becomes
        // D4:D3, whose ends are reversed; its other cell, D3, holds the header text.
        const int total = rows + 3;
        w.writeFormula(s, total, 3, QStringLiteral("SUM(D4:D%1)").arg(rows + 3));
        const auto book = saveAndOpen(w, QStringLiteral("sum%1").arg(rows));
        ASSERT_TRUE(book);
        const Cell c = book->cell(0, total, 3);
        EXPECT_EQ(c.type, CellType::Formula);
        EXPECT_EQ(c.resultType, CellType::Number);
        // With no rows the range names the total's own cell: a circular
        // reference, whose result is 0.
        EXPECT_DOUBLE_EQ(c.number, rows == 3 ? 63.0 : 0.0);
    }
}

TEST_P(RoundTrip, LongTextIsCutToWhatACellHolds)
{
    WorkbookWriter w;
    const int s = w.addSheet();
    // Cut at 32,767 characters, the most a cell takes. The save succeeds and the rest of the text
    // is dropped.
    w.writeText(s, 0, 0, QString(40000, u'x'));
    // At 18,000 characters this stays below the limit and must return whole. In an .xls file é
    // fits one byte and U+65E5 needs two, so the text mixes both widths while being split over
    // records.
    w.writeText(s, 1, 0, QString(9000, u'é') + QString(9000, QChar(0x65E5))); // crosses several records
    const auto book = saveAndOpen(w, QStringLiteral("long"));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->cell(0, 0, 0).text, QString(32767, u'x'));
    EXPECT_EQ(book->cell(0, 1, 0).text, QString(9000, u'é') + QString(9000, QChar(0x65E5)));
}

TEST_P(RoundTrip, EmptyWorkbookGetsOneEmptySheet)
{
    WorkbookWriter w;
    // No sheet was added. A workbook needs at least one, so saving supplies it under the name
    // Sheet1.
    const auto book = saveAndOpen(w, QStringLiteral("empty"));
    ASSERT_TRUE(book);
    ASSERT_EQ(book->sheetCount(), 1);
    EXPECT_EQ(book->sheetName(0), QStringLiteral("Sheet1"));
    // With no cells the last index is -1, so adding 1 still gives the right count and a loop up to
    // it does not run.
    EXPECT_EQ(book->lastRow(0), -1);
    EXPECT_EQ(book->lastColumn(0), -1);
}

TEST_P(RoundTrip, MissingFolderIsAClearError)
{
    WorkbookWriter w;
    w.writeNumber(w.addSheet(), 0, 0, 1);
    // The writer must report the missing directory instead of creating it. Only the path is looked
    // for in the message, so its other words may change freely.
    const auto saved = w.save(m_dir.filePath(QStringLiteral("missing/folder/x.") + QLatin1String(suffix(GetParam()))));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error.indexOf(QStringLiteral("missing/folder/x.")), -1) << saved.error.toStdString();
}

TEST_P(RoundTrip, FormulaTextIsKeptWhereTheFormatHoldsIt)
{
    WorkbookWriter w;
    const int s = w.addSheet();
    w.writeNumber(s, 0, 0, 2);
    // The leading = does not belong to the formula text and is gone when the text is read back.
    w.writeFormula(s, 1, 0, QStringLiteral("=SUM(A1:A1)*3"));
    const auto book = saveAndOpen(w, QStringLiteral("text"));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->cell(0, 1, 0).number, 6);
    // An .xls file keeps the parsed form only.
    EXPECT_EQ(book->cell(0, 1, 0).formula,
              GetParam() == Format::Xlsx ? QStringLiteral("SUM(A1:A1)*3") : QString());
}

// Names the runs xlsx and xls instead of numbering them, which makes them easy to read and to
// filter. GoogleTest needs these names to be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(BothFormats, RoundTrip, ::testing::Values(Format::Xlsx, Format::Xls),
                         [](const auto &info) { return std::string(suffix(info.param)); });

TEST(XlsOutput, RefusedWorkbookLeavesTheOldFileAsItWas)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("kept.xls"));
    {
        // The block closes the file before the save, so the old content is on disk by then.
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old content");
    }
    WorkbookWriter w;
    // Row 70000 counted from 0 is row 70001 in the message, past the 65,536 rows of the old
    // format.
    w.writeNumber(w.addSheet(QStringLiteral("Big")), 70000, 0, 1);
    const auto saved = w.save(file);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error, QStringLiteral("the sheet \"Big\" has a cell at A70001, beyond what an Excel 97 sheet "
                                          "holds (65,536 rows and 256 columns)"));
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // The refusal has to come before the target file is touched: truncating it first would lose
    // the old content.
    EXPECT_EQ(old.readAll(), QByteArray("old content"));
}

TEST(XlsOutput, FormulaOutsideTheSmallLanguageIsRefusedWithItsPlace)
{
    QTemporaryDir dir;
    WorkbookWriter w;
    const int s = w.addSheet(QStringLiteral("Totaux"));
    // Row 4, column 1 is B5. The message names that cell, the sheet, the formula and the position
    // where the unsupported function starts, so a user can find it.
    w.writeFormula(s, 4, 1, QStringLiteral("VLOOKUP(A1,C1:D9,2)"));
    const auto saved = w.save(dir.filePath(QStringLiteral("f.xls")));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error, QStringLiteral("the formula in B5 of the sheet \"Totaux\" cannot be written in an Excel 97 "
                                          "workbook: formula \"VLOOKUP(A1,C1:D9,2)\": function VLOOKUP is not "
                                          "supported at position 1"));
    // An .xlsx file takes any formula text: the spreadsheet computes it.
    EXPECT_TRUE(w.save(dir.filePath(QStringLiteral("f.xlsx"))));
}

// Saves one file and compares it cell by cell as read by freexl and by WorkbookReader. An error
// shared by our writer and reader would pass the RoundTrip tests, but not a reader written
// independently.
TEST(XlsOutput, FreexlReadsWhatOurReaderReads)
{
    QTemporaryDir dir;
    WorkbookWriter w;
    fillEveryKind(w, w.addSheet(QStringLiteral("Data")));
    const int second = w.addSheet(QStringLiteral("Zweite"));
    // The 300 rows hold 40 different strings, so most text cells refer to one already stored. The
    // numbers alternate between whole and half values.
    for (int i = 0; i < 300; ++i) {
        w.writeText(second, i, 0, QStringLiteral("ligne %1 é").arg(i % 40)); // repeated strings share
        w.writeNumber(second, i, 1, i * 0.5);
    }
    const QString file = dir.filePath(QStringLiteral("check.xls"));
    ASSERT_TRUE(w.save(file));

    QString error;
    const auto freexl = kest::test::readWithFreexl(file, &error);
    ASSERT_TRUE(freexl) << error.toStdString();
    const auto ours = WorkbookReader::open(file);
    ASSERT_TRUE(ours) << ours.error.toStdString();
    ASSERT_EQ(int(freexl->size()), ours.workbook->sheetCount());

    int compared = 0;
    for (int s = 0; s < ours.workbook->sheetCount(); ++s) {
        const auto &sheet = (*freexl)[size_t(s)];
        EXPECT_EQ(sheet.name, ours.workbook->sheetName(s));
        // freexl reports a count of rows, our reader the last index, hence the 1.
        EXPECT_EQ(int(sheet.rows), ours.workbook->lastRow(s) + 1);
        for (unsigned r = 0; r < sheet.rows; ++r) {
            for (unsigned col = 0; col < sheet.columns; ++col) {
                SCOPED_TRACE(QStringLiteral("sheet %1 row %2 column %3").arg(s).arg(r).arg(col).toStdString());
                const FreexlCell &f = sheet.cells[r][col];
                const Cell c = ours.workbook->cell(s, int(r), int(col));
                switch (f.kind) {
                case FreexlCell::Kind::Null:
                    // freexl shows neither formulas nor blank cells.
                    EXPECT_TRUE(c.type == CellType::Empty || c.type == CellType::Blank || c.isFormula());
                    // Goes on with the next column and skips the counter below, so cells without a
                    // value in freexl do not count as compared.
                    continue;
                case FreexlCell::Kind::Text:
                    EXPECT_EQ(c.type, CellType::Text);
                    EXPECT_EQ(c.text, f.text);
                    break;
                case FreexlCell::Kind::Integer:
                case FreexlCell::Kind::Double:
                    // freexl gives Booleans as integers.
                    EXPECT_TRUE(c.type == CellType::Number || c.type == CellType::Boolean);
                    // This holds for Booleans too, so their number must be 1 for TRUE and 0 for
                    // FALSE.
                    EXPECT_EQ(c.number, f.number);
                    break;
                case FreexlCell::Kind::Date:
                    EXPECT_TRUE(c.isDate());
                    EXPECT_EQ(c.dateTime().date().toString(Qt::ISODate), f.text);
                    break;
                case FreexlCell::Kind::DateTime:
                    EXPECT_TRUE(c.isDate());
                    EXPECT_EQ(c.dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), f.text);
                    break;
                case FreexlCell::Kind::Time:
                    EXPECT_TRUE(c.isDate());
                    // For a bare time the kind alone is checked; the text from freexl is not
                    // compared.
                    break;
                }
                ++compared;
            }
        }
    }
    // Guards against a loop that passes because freexl found nothing. The second sheet alone gives
    // 300 rows of 2 values, which is 600, and the first sheet adds more.
    EXPECT_GT(compared, 600);
}

// Has LibreOffice convert a small .xls to CSV and checks the lines of text. The test is skipped
// where the program is not installed.
TEST(XlsOutput, OpensInLibreOffice)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    QTemporaryDir dir;
    WorkbookWriter w;
    const int s = w.addSheet(QStringLiteral("Calcul"));
    w.writeText(s, 0, 0, QStringLiteral("Titre é"), CellStyle{true, {}});
    w.writeNumber(s, 1, 0, 10.5);
    w.writeNumber(s, 2, 0, 2.25);
    w.writeFormula(s, 3, 0, QStringLiteral("SUM(A2:A3)"));
    w.writeDate(s, 4, 0, QDate(2024, 3, 15));
    w.setColumnWidth(s, 0, 20);
    ASSERT_TRUE(w.save(dir.filePath(QStringLiteral("lo.xls"))));

    QProcess convert;
    convert.setWorkingDirectory(dir.path());
    // A profile of its own, inside the temporary directory, keeps the run apart from the user's
    // settings and from a LibreOffice that is already open.
    convert.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                            QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                            QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,false"),
                            QStringLiteral("--outdir"), dir.path(), dir.filePath(QStringLiteral("lo.xls"))});
    // Waits up to three minutes, as a first start with a new profile can be slow.
    ASSERT_TRUE(convert.waitForFinished(180000));
    QFile csv(dir.filePath(QStringLiteral("lo.csv")));
    // Success is judged by the output file. If it is missing, what the converter wrote to standard
    // error goes into the failure message.
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << convert.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Must stop the test when lines are missing, since the indexing below would otherwise run past
    // the end.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0].trimmed(), QStringLiteral("Titre é"));
    EXPECT_EQ(lines[1].trimmed(), QStringLiteral("10.5"));
    // Row 3 holds SUM(A2:A3), so 10.5 + 2.25 = 12.75.
    EXPECT_EQ(lines[3].trimmed(), QStringLiteral("12.75"));
}

TEST(SheetTitle, CleanedOfWhatAWorkbookRefuses)
{
    // The limit of 31 counts UTF-16 units. In the last row 30 letters and a surrogate pair make 32
    // units; a cut at 31 would leave half a pair, so the whole character goes and 30 letters
    // remain. A title with nothing left becomes Sheet, and the reserved name is recognised in
    // lower case too.
    const struct {
        const char *name;
        QString title;
        QString expected;
    } cases[] = {
        {"plain", QStringLiteral("Décomptes"), QStringLiteral("Décomptes")},
        {"refused characters", QStringLiteral("a[b]c:d*e?f/g\\h"), QStringLiteral("a_b_c_d_e_f_g_h")},
        {"cut to 31", QString(40, u'x'), QString(31, u'x')},
        {"exactly 31", QString(31, u'y'), QString(31, u'y')},
        {"apostrophes at the ends", QStringLiteral("'quoted'"), QStringLiteral("quoted")},
        {"inner apostrophe kept", QStringLiteral("l'année"), QStringLiteral("l'année")},
        {"empty", QString(), QStringLiteral("Sheet")},
        {"only apostrophes", QStringLiteral("''"), QStringLiteral("Sheet")},
        {"control characters", QStringLiteral("a\tb"), QStringLiteral("a b")},
        {"reserved name", QStringLiteral("history"), QStringLiteral("history_")},
        {"surrogate pair not split", QString(30, u'z') + QStringLiteral("\U0001F3B5"), QString(30, u'z')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cleanSheetTitle(c.title), c.expected);
    }
}

} // namespace
