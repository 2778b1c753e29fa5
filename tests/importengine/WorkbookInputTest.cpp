// The workbook engines: one sheet saved as .xls, .xlsx and .ods reads the
// same through the importer, with the typed-cell rules of each engine's
// semantics, and a text filter reads a workbook without changing how the
// next text file is read.

#include "importengine/zelImporter.h"

#include "platform/sheet/WorkbookWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

using namespace kest::importengine;
using kest::sheet::CellStyle;
using kest::sheet::WorkbookWriter;

namespace {

// The sheet every format holds:
//   Titre  | Qté | Taux   | Payé  | Date       | Montant
//   Song A | 12  | 12.5%  | TRUE  | 31/01/2024 | 1234.5
//   "quo"  | 3.7 | 50%    | FALSE | 31/01/2024 (text) | =F2*2
//   (empty row)
//   end
//   "   " (a blank text: no data)
void writeWithWriter(const QString &path)
{
    // Sheets calls this once for ventes.xls and once for ventes.XLSX. The path is the only thing
    // that differs between the two calls, so any difference read back comes from the file format
    // and not from the content.
    WorkbookWriter w;
    const int s = w.addSheet(QStringLiteral("Ventes"));
    // The cells keep the fraction and only the format makes them percentages: 0.125 is written
    // here and a float field must read 12.5. Without this style the float expectations on column 3
    // would have no percent format to act on.
    const CellStyle percent{false, QStringLiteral("0.00%")};
    const QStringList heads = {"Titre", "Qté", "Taux", "Payé", "Date", "Montant"};
    for (int c = 0; c < heads.size(); ++c)
        w.writeText(s, 0, c, heads.at(c));
    w.writeText(s, 1, 0, QStringLiteral("Song A"));
    w.writeNumber(s, 1, 1, 12);
    w.writeNumber(s, 1, 2, 0.125, percent);
    w.writeBoolean(s, 1, 3, true);
    // A real date cell. The row below holds the same day as plain text, so both ways of reading a
    // date are covered.
    w.writeDate(s, 1, 4, QDate(2024, 1, 31));
    w.writeNumber(s, 1, 5, 1234.5);
    w.writeText(s, 2, 0, QStringLiteral("\"quo\""));
    w.writeNumber(s, 2, 1, 3.7);
    w.writeNumber(s, 2, 2, 0.5, percent);
    w.writeBoolean(s, 2, 3, false);
    w.writeText(s, 2, 4, QStringLiteral("31/01/2024"));
    // This goes into F3 and F2 holds 1234.5, so the expected result is 2469. Only the formula is
    // passed here, no result, yet the tests expect every engine to read the number.
    w.writeFormula(s, 2, 5, QStringLiteral("F2*2"));
    // Row 3 is skipped on purpose: the tests need an empty row between two used ones to check that
    // it reads as Null and does not end the sheet.
    w.writeText(s, 4, 0, QStringLiteral("end"));
    // Blank text in row 5 separates two ideas of the last line: eeXlsRW counts this row and
    // returns 5, while the other engine settings stop at "end" and return 4.
    w.writeText(s, 5, 0, QStringLiteral("   "));
    w.addSheet(QStringLiteral("Vide"));
    // ASSERT_TRUE returns from this function only. The Sheets constructor carries on after a
    // failed save, so later failures on the same path may just be consequences of this one.
    ASSERT_TRUE(w.save(path)) << path.toStdString();
}

/// The same sheet as an OpenDocument spreadsheet, written by hand.
void writeOds(const QString &path)
{
    // Escaping matters for the text "quo", whose quotes are part of the value. The bytes are
    // decoded as UTF-8 because of headings such as Qté.
    auto text = [](const char *t) {
        return QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>")
            .arg(QString::fromUtf8(t).toHtmlEscaped());
    };
    // The cell has no text:p child, so its value can come only from the office:value attribute. A
    // percentage is stored as its fraction, as in writeWithWriter.
    auto number = [](const char *type, const char *value) {
        return QStringLiteral("<table:table-cell office:value-type=\"%1\" office:value=\"%2\"/>")
            .arg(QString::fromLatin1(type), QString::fromLatin1(value));
    };
    const QString row0 = text("Titre") + text("Qté") + text("Taux") + text("Payé") + text("Date") + text("Montant");
    const QString row1 = text("Song A") + number("float", "12") + number("percentage", "0.125")
                         + "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>"
                         + "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-01-31\"/>"
                         + number("float", "1234.5");
    // The formula cell carries its own result, 1234.5 * 2 = 2469. Changing the amount in row1
    // means changing this number too, since nothing here calculates it.
    const QString row2 = text("\"quo\"") + number("float", "3.7") + number("percentage", "0.5")
                         + "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"false\"/>"
                         + text("31/01/2024")
                         + "<table:table-cell table:formula=\"of:=[.F2]*2\" office:value-type=\"float\" "
                           "office:value=\"2469\"/>";
    auto row = [](const QString &cells) { return QStringLiteral("<table:table-row>%1</table:table-row>").arg(cells); };
    // Rows are placed by their order alone, so the row with one empty cell is needed to keep "end"
    // at index 4 and the blank text at index 5, as in the other two formats.
    const QString content =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                       "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                       "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                       "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
                       "<office:body><office:spreadsheet><table:table table:name=\"Ventes\">")
        + row(row0) + row(row1) + row(row2) + QStringLiteral("<table:table-row><table:table-cell/></table:table-row>")
        + row(text("end")) + row(text("   "))
        + QStringLiteral("</table:table><table:table table:name=\"Vide\"><table:table-row><table:table-cell/>"
                         "</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>");
    const QByteArray manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
        "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"><manifest:file-entry "
        "manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/></manifest:manifest>";
    // A zip source made with a last argument of 0 does not copy or free its buffer, and libzip
    // reads it as late as zip_close. These bytes must therefore stay alive and unchanged until the
    // archive is closed; static storage covers that.
    static const QByteArray mimetype = "application/vnd.oasis.opendocument.spreadsheet";
    static QByteArray contentBytes;
    static QByteArray manifestBytes;
    contentBytes = content.toUtf8();
    manifestBytes = manifest;

    int error = 0;
    // ZIP_CREATE makes the file when it is absent and ZIP_TRUNCATE empties one that exists, so no
    // old entry can remain in the archive.
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    // The index returned by zip_file_add is what the compression setting needs, so the entry has
    // to be added before it can be marked as stored.
    auto add = [z](const char *name, const QByteArray &bytes, bool store) {
        zip_source_t *src = zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        const zip_int64_t index = zip_file_add(z, name, src, ZIP_FL_OVERWRITE);
        if (store)
            zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_STORE, 0);
    };
    // OpenDocument packages put the mimetype entry first and uncompressed, so that the type can be
    // recognised from the first bytes of the file. Keep this call ahead of the other two.
    add("mimetype", mimetype, true);
    add("content.xml", contentBytes, false);
    add("META-INF/manifest.xml", manifestBytes, false);
    // libzip writes the archive here and not in the add calls, so this is the check that shows
    // whether the file exists on disk.
    ASSERT_EQ(zip_close(z), 0);
}

// Member order counts: dir is initialised first because the three paths are built from it, and it
// is destroyed last, removing the directory with the files in it.
struct Sheets {
    QTemporaryDir dir;
    QString xls = dir.filePath(QStringLiteral("ventes.xls"));
    // The upper-case extension makes each test on this file also check that the format is
    // recognised whatever the case of the extension.
    QString xlsx = dir.filePath(QStringLiteral("ventes.XLSX"));
    QString ods = dir.filePath(QStringLiteral("ventes.ods"));
    Sheets()
    {
        writeWithWriter(xls);
        writeWithWriter(xlsx);
        writeOds(ods);
    }
};

// The files are written on the first call and shared by the tests that follow, so a test may read
// them but must not change them.
Sheets &sheets()
{
    static Sheets s;
    return s;
}

// Rows count from 0 and columns from 1: heading c of the sheet is textAt(imp, 0, c + 1). Null
// becomes "<null>" to keep it apart from an empty text. The call leaves currligne on the row it
// read.
QString textAt(TImporter &imp, int row, int column)
{
    imp.currligne = row;
    const ImpVariant v = imp.GetStringAtPos(column, 0, 0, false);
    return v.isNull() ? QStringLiteral("<null>") : v.text();
}

// The start value tells two outcomes apart: a reader that sets Null gives Null, and one that
// leaves its argument alone gives back "unchanged". A field type without a case also returns the
// start value.
ImpVariant typed(TImporter &imp, int row, int column, impFieldType type, ImpVariant start = ImpVariant("unchanged"))
{
    imp.currligne = row;
    ImpVariant v = start;
    switch (type) {
    case iftInteger: imp.ReadIntegerCell(column, 0, v); break;
    case iftFloat: imp.ReadFloatCell(column, 0, v); break;
    case iftDate: imp.ReadDateCell(column, 0, v); break;
    case iftBoolean: imp.ReadBooleanCell(column, 0, v); break;
    default: break;
    }
    return v;
}

} // namespace

TEST(WorkbookEngines, TheSameSheetReadsTheSameInEveryFormat)
{
    for (const QString &path : {sheets().xls, sheets().xlsx, sheets().ods}) {
        SCOPED_TRACE(path.toStdString());
        for (impEngine engine : {eeCx, eeXlsRW, eeAuto}) {
            SCOPED_TRACE(int(engine));
            // A new importer for each of the nine pairs of file and engine, since opening changes
            // fields such as Engine and would otherwise carry over to the next pair.
            TImporter imp;
            imp.FileType = ftExcel;
            imp.Engine = engine;
            imp.OpenInputFile(path);
            EXPECT_EQ(imp.RealFileType, ftExcel);
            // The index counts from 0, so two sheets give 1.
            EXPECT_EQ(imp.MaxSheetIndex, 1);
            // Opening replaces eeAuto by the engine that read the file, so afterwards the field no
            // longer shows that the choice was automatic.
            EXPECT_EQ(imp.Engine, engine == eeAuto ? eeCx : engine);
            EXPECT_EQ(imp.SelectSheet(0), "Ventes");
            EXPECT_EQ(imp.LastLineIndex(), engine == eeXlsRW ? 5 : 4)
                << "the last used row, or the last row with data";
            imp.currligne = 0;
            EXPECT_EQ(imp.ColumnCount(), 6);

            const QStringList header = {"Titre", "Qté", "Taux", "Payé", "Date", "Montant"};
            for (int c = 0; c < header.size(); ++c)
                EXPECT_EQ(textAt(imp, 0, c + 1), header.at(c));
            EXPECT_EQ(textAt(imp, 1, 1), "Song A");
            EXPECT_EQ(textAt(imp, 1, 2), "12");
            EXPECT_EQ(textAt(imp, 1, 4), "TRUE");
            EXPECT_EQ(textAt(imp, 1, 5), "31/01/2024");
            EXPECT_EQ(textAt(imp, 1, 6), "1234.5");
            EXPECT_EQ(textAt(imp, 2, 1), "\"quo\"");
            EXPECT_EQ(textAt(imp, 2, 6), "2469");
            EXPECT_EQ(textAt(imp, 1, 7), "<null>");
            EXPECT_EQ(textAt(imp, 3, 1), "<null>");
            EXPECT_EQ(textAt(imp, 4, 1), "end");
            EXPECT_EQ(textAt(imp, 40, 1), "<null>") << "past the last row";
            imp.currligne = 1;
            // From row 1 an offset of -2 leads to row -1, above the sheet: the answer is Null, as
            // it is below the last row.
            EXPECT_TRUE(imp.GetStringAtPos(1, 0, -2, false).isNull());

            imp.Unquote = true;
            EXPECT_EQ(textAt(imp, 2, 1), "quo");
            // Turned off again so that the typed reads below run with the same setting as the
            // first text reads.
            imp.Unquote = false;

            // Typed values: percent formats read as percentages in float fields.
            EXPECT_EQ(typed(imp, 1, 3, iftFloat), ImpVariant(12.5));
            EXPECT_EQ(typed(imp, 2, 3, iftFloat), ImpVariant(50.0));
            EXPECT_EQ(typed(imp, 1, 6, iftFloat), ImpVariant(1234.5));
            EXPECT_EQ(typed(imp, 2, 6, iftFloat), ImpVariant(2469.0)) << "a formula's cached result";
            // Truncation gives 3 from 3.7 where rounding would give 4. The comparison goes through
            // toInt64 because one engine returns a double and the other an integer.
            EXPECT_EQ(typed(imp, 2, 2, iftInteger).toInt64(), 3) << "numbers are truncated";
            EXPECT_EQ(typed(imp, 1, 4, iftBoolean), ImpVariant(true));
            EXPECT_EQ(typed(imp, 2, 4, iftBoolean), ImpVariant(false));
            EXPECT_EQ(typed(imp, 1, 5, iftDate).toDate(), QDate(2024, 1, 31));
            // Day 31 cannot be a month, so this text has only the day-first reading.
            EXPECT_EQ(typed(imp, 2, 5, iftDate).toDate(), QDate(2024, 1, 31)) << "a date written as text";
            EXPECT_EQ(typed(imp, 1, 1, iftBoolean), ImpVariant(false)) << "text that is no Boolean word";
            EXPECT_TRUE(typed(imp, 3, 1, iftFloat).isNull());
            EXPECT_EQ(typed(imp, 3, 1, iftBoolean), ImpVariant(false));

            EXPECT_EQ(imp.SelectSheet(1), "Vide");
            // An empty sheet gives -1, which keeps it apart from a sheet whose only line is row 0.
            EXPECT_EQ(imp.LastLineIndex(), -1);
        }
    }
}

TEST(WorkbookEngines, EachEngineKeepsItsOwnCellRules)
{
    // Both importers open the same file and stay open together, so each pair of expectations below
    // compares the engines on one identical cell.
    TImporter rw;
    rw.FileType = ftExcel;
    rw.Engine = eeXlsRW;
    rw.OpenInputFile(sheets().xlsx);
    rw.SelectSheet(0);
    TImporter cx;
    cx.FileType = ftExcel;
    cx.Engine = eeCx;
    cx.OpenInputFile(sheets().xlsx);
    cx.SelectSheet(0);

    // Integers: the first engine keeps a double and reads text as a float.
    EXPECT_EQ(typed(rw, 2, 2, iftInteger).type(), ImpVariant::Type::Double);
    EXPECT_EQ(typed(cx, 2, 2, iftInteger).type(), ImpVariant::Type::Int64);
    EXPECT_TRUE(typed(rw, 1, 1, iftInteger).isNull());
    EXPECT_TRUE(typed(cx, 1, 1, iftInteger).isNull());
    // A cell of another kind: Null for the first engine, left as it was for the second.
    EXPECT_TRUE(typed(rw, 1, 4, iftFloat).isNull());
    EXPECT_EQ(typed(cx, 1, 4, iftFloat), ImpVariant("unchanged"));
    EXPECT_EQ(typed(cx, 1, 4, iftDate), ImpVariant("unchanged"));
    EXPECT_TRUE(typed(rw, 1, 4, iftDate).isNull());
    // Dates: a date cell is a day number for the first engine, a date for the second.
    EXPECT_EQ(typed(rw, 1, 5, iftDate).type(), ImpVariant::Type::Double);
    EXPECT_EQ(typed(cx, 1, 5, iftDate).type(), ImpVariant::Type::Date);
    EXPECT_EQ(typed(cx, 1, 2, iftBoolean), ImpVariant("unchanged"));
    EXPECT_EQ(typed(rw, 1, 2, iftBoolean), ImpVariant(false));
    // No cell: Null, and false for Booleans, for both.
    EXPECT_TRUE(typed(cx, 3, 2, iftInteger).isNull());
    EXPECT_EQ(typed(cx, 3, 2, iftBoolean), ImpVariant(false));
}

// One importer opens three files in turn. Each opening may replace Engine and RealFileType, so
// what is tested is that the text settings come back after the workbooks.
TEST(WorkbookEngines, ATextFilterReadsWorkbooksAndThenTextAgain)
{
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("after.csv"));
    {
        // The inner block closes the file, and so flushes it, before the importer opens it.
        QFile f(csv);
        f.open(QIODevice::WriteOnly);
        f.write("a,b\n1,2\n");
    }
    TImporter imp;
    imp.FileType = ftCSV;
    imp.Engine = eeFileRead;
    imp.xlsEngine = eeXlsRW;
    // No delimiter is given, so the comma expected at the end must have been found in the text
    // file itself.
    imp.csvDelim = QChar(0);
    imp.strsep = QLatin1Char('"');

    imp.OpenInputFile(sheets().xlsx);
    EXPECT_EQ(imp.RealFileType, ftExcel);
    EXPECT_EQ(imp.Engine, eeXlsRW);
    imp.OpenInputFile(sheets().ods);
    // The xlsEngine setting still says eeXlsRW here; for this format it is not followed.
    EXPECT_EQ(imp.Engine, eeCx) << "an .ods file met by a text filter";
    imp.OpenInputFile(csv);
    EXPECT_EQ(imp.RealFileType, ftCSV);
    EXPECT_EQ(imp.Engine, eeFileRead) << "the text file after a workbook is read as text";
    EXPECT_EQ(imp.csvDelim, QLatin1Char(','));
    EXPECT_EQ(textAt(imp, 1, 2), "2");
}

TEST(WorkbookEngines, UnreadableWorkbooks)
{
    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("bad.xlsx"));
    {
        QFile f(bad);
        f.open(QIODevice::WriteOnly);
        f.write("this is no workbook");
    }
    TImporter cx;
    cx.FileType = ftExcel;
    cx.Engine = eeCx;
    EXPECT_THROW(cx.OpenInputFile(bad), EImporterException);
    EXPECT_EQ(cx.status_lastresult, prsFileLoadError);
    EXPECT_FALSE(cx.status_lasterror.isEmpty());
    EXPECT_EQ(cx.MaxSheetIndex, 0);

    TImporter autoEngine;
    autoEngine.FileType = ftExcel;
    autoEngine.Engine = eeAuto;
    // The message has to be examined, which EXPECT_THROW does not allow; ADD_FAILURE covers the
    // case where nothing is thrown.
    try {
        autoEngine.OpenInputFile(bad);
        ADD_FAILURE() << "no error";
    } catch (const EImporterException &e) {
        // The reason is taken from the importer and not written out. It fills both places marked
        // %1, so the two engines must have failed with the same reason.
        const QString reason = autoEngine.status_lasterror;
        // The message goes through the language, which turns the two characters "\n" into a line break.
        EXPECT_EQ(e.message(), QStringLiteral("XLS readfile : no filter suitable : cx=%1, xlsrw=%1. \nTry opening the "
                                              "file in Excel and save it from there")
                                   .arg(reason));
    }
    EXPECT_EQ(autoEngine.status_lastresult, prsFileLoadError);
}
