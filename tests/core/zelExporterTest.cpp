/*
 * Drives the table exporter as a caller would and checks what it leaves on disk. A run adds
 * columns, may write a header, sets values by token, ends a line with NewLine and finishes with
 * SaveFile, which also writes a line still pending. Text output is compared byte for byte, so the
 * mark, the quoting and the line ends all count; workbook output is reopened through
 * WorkbookReader and checked cell by cell. QuoteCsvField and TExportField are also tested alone,
 * from tables of cases. The exporters share no state: each test or table case makes its own, and
 * saved files go to a temporary folder.
 */
#include "core/zelExporter.h"

#include "platform/sheet/WorkbookReader.h"

#include <QDate>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace kest;
using kest::sheet::CellType;
using kest::sheet::WorkbookReader;

// QString in the failure messages.
static void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Returns the raw bytes. The file is opened without text translation, so CR LF arrives unchanged.
// A file that cannot be opened gives an empty array, which then shows up as a failed comparison.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// googletest builds a new fixture object for each test, so each has an empty folder of its own,
// removed with the fixture.
class ZelExporterTest : public ::testing::Test
{
protected:
    // Only joins the names and creates nothing: "missing/out.xlsx" gives a path whose folder does
    // not exist, which FileErrorsPassToTheCaller relies on.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(ZelExporterTest, WritesDelimitedTextWithAMarkAndCrLf)
{
    TZelExporter e;
    // Set explicitly because an untouched exporter separates columns with a tab, as
    // LinesWithoutValuesAreNotWritten expects.
    e.FDelimiter = u';';
    e.FFileName = path(QStringLiteral("out.csv"));
    e.AddString(QStringLiteral("Titre"), QStringLiteral("Titre"));
    // This caption contains the delimiter, so the header line must quote it just as a value would
    // be quoted.
    e.AddFloat(QStringLiteral("Montant"), QStringLiteral("Montant; net"));
    e.AddInteger(QStringLiteral("Nb"), QStringLiteral("Nombre"));
    e.AddDate(QStringLiteral("Date"), QStringLiteral("Date"));
    e.AddBoolean(QStringLiteral("Ok"), QStringLiteral("OK"));
    e.WriteHeader();
    // The tokens are given in lower case here although the columns were declared with capitals.
    // The inner quotes are doubled and the whole field is quoted.
    e.SetValue(QStringLiteral("titre"), QStringLiteral("Répartition \"A\""));
    e.SetValue(QStringLiteral("montant"), 2.5);
    e.SetValue(QStringLiteral("nb"), 3);
    e.SetValue(QStringLiteral("date"), QDate(2024, 3, 15));
    e.SetValue(QStringLiteral("ok"), true);
    e.NewLine();
    // A line with a single value: the other columns are empty.
    e.SetValue(QStringLiteral("montant"), -0.25);
    // There is no NewLine before this call: the line holding -0.25 is still pending, and SaveFile
    // has to write it.
    e.SaveFile();
    // The bytes EF BB BF are the UTF-8 mark. The last line has five columns and so four
    // delimiters: one before -0.25 for the empty first column, three after it for the empty ones.
    EXPECT_EQ(readAll(e.FFileName),
              QByteArray("\xEF\xBB\xBF" "Titre;\"Montant; net\";Nombre;Date;OK\r\n"
                         "\"Répartition \"\"A\"\"\";2.5;3;2024-03-15;True\r\n"
                         ";-0.25;;;\r\n"));
}

// In Windows-1252, Œ is 8C, € is 80, é is E9 and the long dash is 97. The Japanese character has
// no place in that code page and becomes a question mark.
TEST_F(ZelExporterTest, WindowsCodePageOutputHasNoMark)
{
    TZelExporter e;
    e.FCsvUTF8 = false;
    e.FFileName = path(QStringLiteral("ansi.txt"));
    e.AddString(QStringLiteral("t"), QStringLiteral("Œuvre"));
    e.WriteHeader();
    e.SetValue(QStringLiteral("t"), QStringLiteral("10 € é — 日"));
    e.SaveFile();
    EXPECT_EQ(readAll(e.FFileName), QByteArray("\x8C" "uvre\r\n10 \x80 \xE9 \x97 ?\r\n"));
}

// A field is quoted when it holds the delimiter, a quote, a CR or an LF. Spaces at the ends do not
// count, and an empty text stays empty without quotes.
TEST(QuoteCsvField, QuotesOnlyWhatNeedsQuoting)
{
    const struct {
        // Part of each case because the answer depends on it: "a;b" is quoted when the delimiter
        // is a semicolon and left alone when it is a tab.
        QChar delimiter;
        QString text;
        QString expected;
    } cases[] = {
        {u';', QStringLiteral("plain"), QStringLiteral("plain")},
        {u';', QStringLiteral("a;b"), QStringLiteral("\"a;b\"")},
        {u';', QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        {u';', QStringLiteral("two\nlines"), QStringLiteral("\"two\nlines\"")},
        {u';', QStringLiteral("cr\r"), QStringLiteral("\"cr\r\"")},
        {u';', QStringLiteral("  leading and trailing  "), QStringLiteral("  leading and trailing  ")},
        {u';', QString(), QString()},
        {u';', QStringLiteral("tab\there"), QStringLiteral("tab\there")},
        {u'\t', QStringLiteral("tab\there"), QStringLiteral("\"tab\there\"")},
        {u'\t', QStringLiteral("a;b"), QStringLiteral("a;b")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(QuoteCsvField(c.delimiter, c.text), c.expected);
    }
}

TEST(TExportField, TextFormOfEachType)
{
    // The decimal point is "." whatever the locale.
    const QLocale saved;
    // French writes 2.5 as "2,5", so a conversion that followed the default locale would fail the
    // float cases.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // Floats keep at most eight decimals, without trailing zeros, exponent or "-0".
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it shows that integers do not
    // pass through floating point. Day 45366 counted from 30 December 1899 is 15 March 2024, and
    // the .75 of a day is dropped. A null gives an empty text even for the unknown type X.
    const struct {
        const char *name;
        QChar type;
        QVariant value;
        QString expected;
    } cases[] = {
        {"float with decimals", u'F', 2.5, QStringLiteral("2.5")},
        {"float whole", u'F', 3.0, QStringLiteral("3")},
        {"float tenth", u'F', 0.1, QStringLiteral("0.1")},
        {"float negative", u'F', -0.25, QStringLiteral("-0.25")},
        {"float zero", u'F', 0.0, QStringLiteral("0")},
        {"float below the eighth decimal", u'F', 1e-9, QStringLiteral("0")},
        {"negative float below the eighth decimal", u'F', -1e-9, QStringLiteral("0")},
        {"float rounded at the eighth decimal", u'F', 123456789.123456789, QStringLiteral("123456789.12345679")},
        {"float large", u'F', 1e15, QStringLiteral("1000000000000000")},
        {"float from text", u'F', QStringLiteral("2.50"), QStringLiteral("2.5")},
        {"integer 64-bit", u'I', QVariant(qint64(9007199254740993)), QStringLiteral("9007199254740993")},
        {"integer from float rounds half to even", u'I', 2.5, QStringLiteral("2")},
        {"integer from float rounds", u'I', 3.5, QStringLiteral("4")},
        {"date", u'D', QDate(2024, 3, 15), QStringLiteral("2024-03-15")},
        {"date of a date and time", u'D', QDateTime(QDate(2024, 3, 15), QTime(23, 59)), QStringLiteral("2024-03-15")},
        {"date of a day number", u'D', 45366.75, QStringLiteral("2024-03-15")},
        {"Boolean true", u'B', true, QStringLiteral("True")},
        {"Boolean false", u'B', false, QStringLiteral("False")},
        {"text", u'S', QStringLiteral("  as is "), QStringLiteral("  as is ")},
        {"text of a number", u'S', 2.5, QStringLiteral("2.5")},
        {"null text", u'S', QVariant(), QString()},
        {"null float", u'F', QVariant(), QString()},
        {"null date", u'D', QVariant(), QString()},
        {"null Boolean", u'B', QVariant(), QString()},
        {"null of an unknown type", u'X', QVariant(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The field is filled by hand, without an exporter, so only the conversion in Write is
        // under test.
        TExportField f;
        f.FType = c.type;
        f.FValue = c.value;
        EXPECT_EQ(f.Write(), c.expected);
    }
    // The default locale belongs to the whole process. The checks above are EXPECTs, which do not
    // leave the function, so a failed case still reaches this line.
    QLocale::setDefault(saved);
}

TEST_F(ZelExporterTest, LinesWithoutValuesAreNotWritten)
{
    TZelExporter e;
    e.FFileName = path(QStringLiteral("sparse.csv"));
    e.AddString(QStringLiteral("a"), QStringLiteral("A"));
    e.AddString(QStringLiteral("b"), QStringLiteral("B"));
    // Values set before the header stay, but the header does not write them.
    e.SetValue(QStringLiteral("a"), QStringLiteral("early"));
    // The header leaves "early" readable but no longer pending: the NewLine that follows clears
    // it, and the saved file has no line with it.
    e.WriteHeader();
    EXPECT_EQ(e.GetValue(QStringLiteral("a")).toString(), QStringLiteral("early"));
    e.NewLine();
    EXPECT_TRUE(e.GetValue(QStringLiteral("a")).isNull());
    // Nothing has been set since the last NewLine, so this one adds no empty line to the file.
    e.NewLine();
    e.SetValue(QStringLiteral("b"), QStringLiteral("x"));
    e.NewLine();
    e.NewLine();
    e.SaveFile();
    // The literal is split after BF because a hex escape takes in all the hex digits that follow,
    // and the A would become part of it.
    EXPECT_EQ(readAll(e.FFileName), QByteArray("\xEF\xBB\xBF" "A\tB\r\n\tx\r\n"));
}

TEST_F(ZelExporterTest, TokensIgnoreTheCaseOfAsciiLettersOnly)
{
    TZelExporter e;
    const TExportField *f = e.AddString(QStringLiteral("WorkTitle"), QStringLiteral("Titre"));
    // The token is stored in lower case, and the tokens passed to SetValue and GetValue match it
    // in either case.
    EXPECT_EQ(f->FName, QStringLiteral("worktitle"));
    e.SetValue(QStringLiteral("worktitle"), QStringLiteral("a"));
    EXPECT_EQ(e.GetValue(QStringLiteral("WORKTITLE")).toString(), QStringLiteral("a"));
    e.AddString(QStringLiteral("Élan"), QStringLiteral("É"));
    // Column tokens may hold accented letters. They match only when written alike, since the
    // lowering touches A to Z alone.
    e.SetValue(QStringLiteral("Élan"), 1);
    try {
        e.SetValue(QStringLiteral("élan"), 1);
        FAIL() << "an accented capital is not folded";
    } catch (const EZelExportError &error) {
        EXPECT_STREQ(error.what(), "zelCSV.SetValue: unknown field élan");
    }
    // The first column of a token wins.
    e.AddString(QStringLiteral("worktitle"), QStringLiteral("Second"));
    // A repeated token is accepted when the column is added, but lookup stops at the first match.
    // Column 0 takes "b", and column 2, the duplicate, stays null.
    e.SetValue(QStringLiteral("WorkTitle"), QStringLiteral("b"));
    EXPECT_EQ(e.FFields[0]->FValue.toString(), QStringLiteral("b"));
    EXPECT_TRUE(e.FFields[2]->FValue.isNull());
}

TEST_F(ZelExporterTest, ClearFieldsWritesThePendingLineFirst)
{
    TZelExporter e;
    e.FFileName = path(QStringLiteral("clear.csv"));
    e.AddString(QStringLiteral("a"), QStringLiteral("A"));
    e.SetValue(QStringLiteral("a"), QStringLiteral("1"));
    // The pending "1" must be written before its column goes, or the value would be lost. Later
    // lines follow in the same file under the new columns, which gives "1" and then "2".
    e.ClearFields();
    EXPECT_TRUE(e.FFields.empty());
    // With the columns gone, setting a value is a misuse error rather than an unknown token.
    EXPECT_THROW(e.SetValue(QStringLiteral("a"), 2), EZelAssertionFailed);
    e.AddInteger(QStringLiteral("n"), QStringLiteral("N"));
    e.SetValue(QStringLiteral("n"), 2);
    e.SaveFile();
    EXPECT_EQ(readAll(e.FFileName), QByteArray("\xEF\xBB\xBF" "1\r\n2\r\n"));
}

TEST_F(ZelExporterTest, MisuseIsReportedWithTheUnitsMessages)
{
    const auto withColumn = [](TZelExporter &e) { e.AddString(QStringLiteral("a"), QStringLiteral("A")); };
    const struct {
        const char *name;
        std::function<void(TZelExporter &)> action;
        // Tells which class must arrive: true for EZelAssertionFailed, for calls made in a wrong
        // state, false for EZelExportError, for a bad token or type.
        bool assertion;
        const char *message;
    } cases[] = {
        {"header without columns", [](TZelExporter &e) { e.WriteHeader(); }, true,
         "zelCSV.WriteHeader: No fields defined"},
        {"set without columns", [](TZelExporter &e) { e.SetValue(QStringLiteral("a"), 1); }, true,
         "zelCSV: No fields defined"},
        {"get without columns", [](TZelExporter &e) { e.GetValue(QStringLiteral("a")); }, true,
         "zelCSV: No fields defined"},
        {"new line without columns", [](TZelExporter &e) { e.NewLine(); }, true, "zelCSV.NewLine: No fields defined"},
        {"clear values without columns", [](TZelExporter &e) { e.ClearValues(); }, true,
         "zelCSV.NewLine: No fields defined"},
        {"clear fields without columns", [](TZelExporter &e) { e.ClearFields(); }, true,
         "zelCSV.NewLine: No fields defined"},
        {"pending line whose columns went",
         [&](TZelExporter &e) {
             withColumn(e);
             e.SetValue(QStringLiteral("a"), 1);
             // Empties the list directly. ClearFields would write the pending line first, and
             // WriteLine would then not meet a line without columns.
             e.FFields.clear();
             e.WriteLine();
         },
         true, "zelCSV.WriteLine: No fields defined"},
        {"set of an unknown token",
         [&](TZelExporter &e) {
             withColumn(e);
             // The message names the token in its lowered form, "nope", not as the caller typed
             // it.
             e.SetValue(QStringLiteral("Nope"), 1);
         },
         false, "zelCSV.SetValue: unknown field nope"},
        {"get of an unknown token",
         [&](TZelExporter &e) {
             withColumn(e);
             e.GetValue(QStringLiteral("NOPE"));
         },
         false, "zelCSV.GetValue: unknown field nope"},
        {"save without a name", [](TZelExporter &e) { e.SaveFile(); }, true, "zelCSV.SaveFile: No file name set"},
        {"unknown type in text output",
         [](TZelExporter &e) {
             // An unknown type is accepted when the column is added and when its value is set. The
             // error comes only when NewLine turns the value into text.
             e.AddField(u'X', QStringLiteral("x"), QStringLiteral("X"));
             e.SetValue(QStringLiteral("x"), 1);
             e.NewLine();
         },
         false, "csvField.Write: unknown type X"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TZelExporter e;
        try {
            c.action(e);
            ADD_FAILURE() << "no error";
        } catch (const EZelAssertionFailed &error) {
            // A matching text is not enough: the class that was caught must agree with the table
            // as well.
            EXPECT_TRUE(c.assertion);
            EXPECT_STREQ(error.what(), c.message);
        } catch (const EZelExportError &error) {
            EXPECT_FALSE(c.assertion);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST_F(ZelExporterTest, FileErrorsPassToTheCaller)
{
    // Runs once for text and once for a workbook. The folder "missing" does not exist, so neither
    // output can create its file.
    for (bool workbook : {false, true}) {
        SCOPED_TRACE(workbook);
        TZelExporter e;
        e.FWantExcel = workbook;
        e.FFileName = path(QStringLiteral("missing/out.xlsx"));
        e.AddString(QStringLiteral("a"), QStringLiteral("A"));
        e.WriteHeader();
        try {
            e.SaveFile();
            ADD_FAILURE() << "no error";
        } catch (const EZelExportError &error) {
            // indexOf gives -1 when the path is absent, so this requires the message to name the
            // file that failed.
            EXPECT_NE(QString::fromUtf8(error.what()).indexOf(e.FFileName), -1) << error.what();
        }
    }
}

// The parameter is the file extension, and each TEST_P below runs once for each one listed in
// INSTANTIATE_TEST_SUITE_P.
class ZelExporterWorkbook : public ZelExporterTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(ZelExporterWorkbook, WritesTypedCellsAndSheets)
{
    TZelExporter e;
    e.FWantExcel = true;
    // The name is all that differs between the two runs, so the extension selects the workbook
    // format.
    e.FFileName = path(QStringLiteral("table.") + QLatin1String(GetParam()));
    e.AddString(QStringLiteral("titre"), QStringLiteral("Titre"));
    e.AddFloat(QStringLiteral("montant"), QStringLiteral("Montant"));
    e.AddInteger(QStringLiteral("nb"), QStringLiteral("Nombre"));
    e.AddDate(QStringLiteral("date"), QStringLiteral("Date"));
    e.AddBoolean(QStringLiteral("ok"), QStringLiteral("OK"));
    // Comes back as "Relevé 2024_T1 des droits de re": the slash, which sheet names may not hold,
    // becomes an underscore, and the rest is cut at the 31 characters Excel allows.
    e.SetSheetTitle(QStringLiteral("Relevé 2024/T1 des droits de reproduction mécanique"));
    e.WriteHeader();
    e.SetValue(QStringLiteral("titre"), QStringLiteral("Œuvre"));
    e.SetValue(QStringLiteral("montant"), 12.5);
    e.SetValue(QStringLiteral("nb"), 7);
    // A workbook date keeps its time of day, unlike the text form, which writes the date alone.
    e.SetValue(QStringLiteral("date"), QDateTime(QDate(2024, 3, 15), QTime(10, 30)));
    e.SetValue(QStringLiteral("ok"), true);
    e.NewLine();
    e.SetValue(QStringLiteral("montant"), 1.25); // the others stay unset
    e.NewLine();
    e.WriteRaw(QStringLiteral("Total"));
    // The new sheet starts without the five earlier columns, so "n" lands in its column 0. No
    // header is written there, and its first row is data.
    e.NewSheet(QStringLiteral("Détail"));
    e.AddInteger(QStringLiteral("n"), QStringLiteral("N"));
    e.SetValue(QStringLiteral("n"), 5);
    e.SaveFile();

    const auto opened = WorkbookReader::open(e.FFileName);
    // An ASSERT, because the next line dereferences the workbook, which is not there when opening
    // failed.
    ASSERT_TRUE(opened) << opened.error.toStdString();
    const WorkbookReader &book = *opened.workbook;
    ASSERT_EQ(book.sheetCount(), 2);
    EXPECT_EQ(book.sheetName(0), QStringLiteral("Relevé 2024_T1 des droits de re"));
    EXPECT_EQ(book.sheetName(1), QStringLiteral("Détail"));

    // The arguments are sheet, row and column, counted from 0. Row 0 is the header, row 1 the full
    // line, row 2 the sparse one and row 3 the raw "Total".
    EXPECT_EQ(book.cell(0, 0, 0).text, QStringLiteral("Titre"));
    EXPECT_EQ(book.cell(0, 0, 4).text, QStringLiteral("OK"));
    EXPECT_EQ(book.cell(0, 1, 0).text, QStringLiteral("Œuvre"));
    EXPECT_EQ(book.cell(0, 1, 1).number, 12.5);
    EXPECT_EQ(book.cell(0, 1, 2).number, 7);
    EXPECT_TRUE(book.cell(0, 1, 3).isDate());
    EXPECT_EQ(book.cell(0, 1, 3).dateTime(), QDateTime(QDate(2024, 3, 15), QTime(10, 30)));
    EXPECT_EQ(book.cell(0, 1, 4).type, CellType::Boolean);
    EXPECT_TRUE(book.cell(0, 1, 4).boolean());
    // Unset: a Boolean is false, the others hold nothing.
    EXPECT_FALSE(book.cell(0, 2, 0).exists());
    EXPECT_EQ(book.cell(0, 2, 1).number, 1.25);
    EXPECT_FALSE(book.cell(0, 2, 2).exists());
    EXPECT_FALSE(book.cell(0, 2, 3).exists());
    EXPECT_EQ(book.cell(0, 2, 4).type, CellType::Boolean);
    EXPECT_FALSE(book.cell(0, 2, 4).boolean());
    EXPECT_EQ(book.cell(0, 3, 0).text, QStringLiteral("Total"));
    // lastRow is an index, not a count: 3 means four rows.
    EXPECT_EQ(book.lastRow(0), 3);

    EXPECT_EQ(book.cell(1, 0, 0).number, 5);
    EXPECT_EQ(book.lastRow(1), 0);
}

TEST_P(ZelExporterWorkbook, IntegersBeyond32BitsAreRefused)
{
    TZelExporter e;
    e.FWantExcel = true;
    e.FFileName = path(QStringLiteral("big.") + QLatin1String(GetParam()));
    e.AddInteger(QStringLiteral("n"), QStringLiteral("N"));
    // Setting the value succeeds. 5000000000 is above 2147483647, and the range is checked when
    // NewLine writes the line.
    e.SetValue(QStringLiteral("n"), qint64(5000000000));
    try {
        e.NewLine();
        ADD_FAILURE() << "no error";
    } catch (const EZelExportError &error) {
        EXPECT_STREQ(error.what(), "zelCSV.WriteLine: the value 5000000000 of field n is outside the 32-bit "
                                   "integer range");
    }
}

// Without this line the TEST_P bodies above would have no parameters to run with.
INSTANTIATE_TEST_SUITE_P(BothFormats, ZelExporterWorkbook, ::testing::Values("xlsx", "xls"));

TEST_F(ZelExporterTest, TextOutputTakes64BitIntegers)
{
    TZelExporter e;
    e.FFileName = path(QStringLiteral("big.csv"));
    e.AddInteger(QStringLiteral("n"), QStringLiteral("N"));
    // The same number that a workbook refuses is written in full here, since text output has no
    // 32-bit limit.
    e.SetValue(QStringLiteral("n"), qint64(5000000000));
    e.SaveFile();
    EXPECT_EQ(readAll(e.FFileName), QByteArray("\xEF\xBB\xBF" "5000000000\r\n"));
}

} // namespace
