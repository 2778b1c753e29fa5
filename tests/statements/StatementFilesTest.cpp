// The statement files of one statement (the worked example's holder 10 with
// lines for the edge cases) written in every format and read back: the text
// files byte for byte against golden files, the workbooks through our reader,
// freexl and LibreOffice; then the file names, the English labels and the
// errors.
#include "../core/CoreFixture.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "platform/db/PgQuery.h"
#include "platform/sheet/WorkbookReader.h"
#include "statements/Datamodule_Decomptes.h"
#include "statements/RoyRecord.h"

#include "TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <freexl.h>
#include <gtest/gtest.h>

using namespace kest::test;
using kest::db::PgQuery;
using kest::sheet::CellType;
using kest::sheet::WorkbookReader;
using kest::statements::TDMDecomptes;

namespace {

// Throws when the file can't be opened instead of returning an empty array: two unreadable files
// would otherwise compare equal in expectSameBytes, and a missing SQL fixture would run as an
// empty script.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

QString fixture(const char *name)
{
    return QString::fromUtf8(readBytes(fixturePath(QStringLiteral("statements/") + QString::fromLatin1(name))));
}

/// Where two byte strings first differ, for a readable failure.
std::string firstDifference(const QByteArray &got, const QByteArray &want)
{
    qsizetype i = 0;
    // Stops at the end of the shorter string too, so when one file is a prefix of the other the
    // reported index is the shorter length and one of the two quoted excerpts is empty.
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return "first difference at byte " + std::to_string(i) + ": got \"" + got.mid(i, 40).toStdString()
           + "\", want \"" + want.mid(i, 40).toStdString() + "\"";
}

// Compares inside EXPECT_TRUE so that a failure prints the 40 bytes around the difference, not two
// whole files. The streamed message is evaluated only when the comparison fails, so
// firstDifference never sees equal input.
void expectSameBytes(const QString &path, const char *golden)
{
    const QByteArray got = readBytes(path);
    const QByteArray want = readBytes(fixturePath(QStringLiteral("statements/") + QString::fromLatin1(golden)));
    EXPECT_TRUE(got == want) << golden << ": " << firstDifference(got, want);
}

/// One row of a sheet as "type:value" cells up to the last column given.
QStringList sheetRow(const WorkbookReader &book, int row, int columns)
{
    QStringList out;
    for (int c = 0; c < columns; ++c) {
        const kest::sheet::Cell cell = book.cell(0, row, c);
        // The prefix keeps the cell's type in the comparison: a number -5 gives "n:-5" and the
        // text "-5" gives "t:-5". An empty cell gives an empty string, while a text cell holding
        // no characters would give "t:". No expected row contains a bare "?", so any other cell
        // type fails the test.
        switch (cell.type) {
        case CellType::Empty: out << QString(); break;
        case CellType::Text: out << QStringLiteral("t:") + cell.text; break;
        case CellType::Number:
            // Dates are numbers with a date format, hence the test within the Number case. Fifteen
            // significant digits print -12.34 as written, where seventeen would show the binary
            // rounding error.
            out << (cell.isDate() ? QStringLiteral("d:") + cell.dateTime().date().toString(Qt::ISODate)
                                  : QStringLiteral("n:") + QString::number(cell.number, 'g', 15));
            break;
        default: out << QStringLiteral("?"); break;
        }
    }
    return out;
}

/// The cells of the first sheet of an .xls file as freexl reads them.
QList<QStringList> freexlRows(const QString &path)
{
    const void *handle = nullptr;
    // A file freexl can't open comes back as no rows, which the caller's check on the row count
    // reports.
    if (freexl_open(QFile::encodeName(path).constData(), &handle) != FREEXL_OK)
        return {};
    QList<QStringList> rows;
    // The dimensions and cell calls below work on the active worksheet, so it has to be selected
    // first.
    freexl_select_active_worksheet(handle, 0);
    unsigned int nrows = 0;
    unsigned short ncols = 0;
    freexl_worksheet_dimensions(handle, &nrows, &ncols);
    for (unsigned int r = 0; r < nrows; ++r) {
        QStringList row;
        for (unsigned short c = 0; c < ncols; ++c) {
            FreeXL_CellValue v;
            QString text;
            if (freexl_get_cell_value(handle, r, c, &v) == FREEXL_OK) {
                switch (v.type) {
                // Integers get their own prefix here, unlike in sheetRow. An expected "n:-5"
                // therefore also demands that freexl reads the cell as a double.
                case FREEXL_CELL_INT: text = QStringLiteral("i:%1").arg(v.value.int_value); break;
                case FREEXL_CELL_DOUBLE: text = QStringLiteral("n:") + QString::number(v.value.double_value, 'g', 15); break;
                case FREEXL_CELL_TEXT:
                // fromUtf8 makes a copy of the text, so the returned rows don't depend on the
                // handle that is closed at the end.
                case FREEXL_CELL_SST_TEXT: text = QStringLiteral("t:") + QString::fromUtf8(v.value.text_value); break;
                case FREEXL_CELL_NULL: break;
                default: text = QStringLiteral("?"); break;
                }
            }
            row << text;
        }
        rows << row;
    }
    freexl_close(handle);
    return rows;
}

/// A comma-separated file as LibreOffice writes it: fields in double quotes
/// when needed, quotes doubled.
QList<QStringList> parseCsv(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    // True between an opening and a closing quote. While it is set, commas and line breaks belong
    // to the field, so one row may span several lines of the file.
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted field stands for one quote and both characters are
            // consumed: "Radio ""FM""" becomes Radio "FM". This has to be tested before the single
            // quote, which would end the field at the first of the pair.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\n') {
            row << field;
            field.clear();
            rows << row;
            // A carriage return outside quotes is dropped, so CRLF and LF files give the same
            // rows. Inside quotes it is kept as part of the field.
            row.clear();
        } else if (c != u'\r') {
            field += c;
        }
    }
    // Adds a last line that has no line break. A text that ends in a line break leaves both empty
    // here and gets no extra row, which the exact row counts in the tests rely on.
    if (!field.isEmpty() || !row.isEmpty())
        rows << (row << field);
    return rows;
}

// Builds a fresh database with a calculated statement, and a temporary export folder, for each
// test. A test changes rows with db.exec, calls statement() so that the queries read them, then
// calls an export on dm. The data module under test works through the global kest::core::DM, so
// that pointer has to be valid for as long as dm and period live.
class StatementFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = std::make_unique<ConnectedModule>(db);
        kest::core::DM = module->dm.get();
        db.exec(fixture("royalty-example.sql"));
        // Calculates the first quarter of 2024 from the worked example, which is why the file
        // names carry 2024T1, or 2024Q1 in English.
        db.exec(QStringLiteral("SELECT calculedecomptes('2024-01-01', '2024-03-31', NULL, false, true, false, false,"
                               " false, false, false, true, false, false, false, false, false, false, false, false,"
                               " false, false, false, false, false, false)"));
        // Loaded after the calculation, so the calculation runs on the worked example alone and
        // these rows reach the exports as the script leaves them.
        db.exec(fixture("statement-files.sql"));
        // The configuration query was connected before the scripts ran. Reopening it makes it
        // fetch the row as it is now; tests that update config have to do the same.
        kest::core::DM->fCfg->close();
        kest::core::DM->fCfg->open();
        dm = std::make_unique<TDMDecomptes>();
        period = std::make_unique<PgQuery>(kest::core::DM->PgConnection1);
        period->setSql(QStringLiteral("SELECT * FROM periodes WHERE idperiode = 1"));
        period->open();
        // A plain pointer: period keeps the ownership. TearDown therefore destroys dm before
        // period, and both before the module whose connection they use.
        dm->qPeriodes = period.get();
        ASSERT_TRUE(dir.isValid());
        dm->ExportDir = dir.path();
    }
    void TearDown() override
    {
        dm.reset();
        period.reset();
        kest::core::DM = nullptr;
        module.reset();
    }
    /// Prepares the statement of a holder of company 1 in the full form, as
    /// the files are written.
    void statement(int idad, int idsoc = 1)
    {
        dm->PrepareQBM(idad, idsoc, QStringLiteral("EUR"), false);
        // Set between preparing the query and opening it, so that the rows are fetched in the full
        // form.
        dm->QBMSetCompactMode(false);
        dm->qbm->open();
        // Closed before the new company is bound, since an earlier call may have left the query
        // open on another one. Besides the default company 1, the file name test passes 2 to 4.
        dm->qSoc->close();
        dm->qSoc->bind(QStringLiteral("idsoc"), idsoc);
        dm->qSoc->open();
    }
    // Row 1010 of annuaire is where holder 10's name and language come from. The change shows only
    // after the next call of statement().
    void setEnglish(bool english)
    {
        db.exec(QStringLiteral("UPDATE annuaire SET wantsenglish = %1 WHERE idannuaire = 1010")
                    .arg(english ? QStringLiteral("true") : QStringLiteral("false")));
    }

    // Declared first and so destroyed last, after the module that is connected to it.
    TestDatabase db;
    std::unique_ptr<ConnectedModule> module;
    std::unique_ptr<TDMDecomptes> dm;
    std::unique_ptr<PgQuery> period;
    QTemporaryDir dir;
};

} // namespace

TEST_F(StatementFilesTest, TextFilesMatchTheirGoldenFiles)
{
    statement(10);
    const QString csv = dm->ExportCSV(false, QStringLiteral("EUR"));
    EXPECT_EQ(csv, dir.filePath(QStringLiteral("EX_Zoë Dupré_{10}_Note d'auteur_2024T1_EUR.csv")));
    expectSameBytes(csv, "statement-lines.csv");

    const QString side = dir.filePath(QStringLiteral("Le Kest - ROY types of rights.xlsx"));
    const QString roy = dir.filePath(QStringLiteral("EX_Zoë Dupré_{10}_Note d'auteur_2024T1_EUR.roy"));
    // The result holds two paths in one string: the types workbook, "¤ROYTOR¶", then the .roy
    // file. Other tests take it apart with section() at those two characters.
    EXPECT_EQ(dm->ExportMaestro(QStringLiteral("EUR"), false), side + QStringLiteral("¤ROYTOR¶") + roy);
    expectSameBytes(roy, "statement-standard.roy");
    // Both variants write to the same path, so the first file has to be compared before this call
    // replaces it.
    EXPECT_EQ(dm->ExportMaestro(QStringLiteral("EUR"), true), side + QStringLiteral("¤ROYTOR¶") + roy);
    expectSameBytes(roy, "statement-as400.roy");

    // In English: the territory's English name, the types of rights of the
    // holder's language and the English period label.
    setEnglish(true);
    // The holder's language and the flag on ad are both switched, and the statement is opened
    // again to pick them up. For this holder, who is a person, the title in the file name stays
    // French and only the period changes from T1 to Q1.
    db.exec(QStringLiteral("UPDATE ad SET enanglais = true WHERE idad = 10"));
    statement(10);
    const QString english = dm->ExportCSV(false, QStringLiteral("EUR"));
    EXPECT_EQ(QFileInfo(english).fileName(), QStringLiteral("EX_Zoë Dupré_{10}_Note d'auteur_2024Q1_EUR.csv"));
    expectSameBytes(english, "statement-lines-en.csv");
}

TEST_F(StatementFilesTest, WorkbooksHoldTypedCells)
{
    statement(10);
    const auto open = [](const QString &path) {
        auto opened = WorkbookReader::open(path);
        if (!opened)
            throw std::runtime_error(opened.error.toStdString());
        return std::move(opened.workbook);
    };

    // The lines as a workbook: the columns of the text file, typed.
    const QString xlsx = dm->ExportCSV(true, QStringLiteral("EUR"));
    EXPECT_TRUE(xlsx.endsWith(QStringLiteral("_2024T1_EUR.xlsx")));
    auto lines = open(xlsx);
    // Rows count from 0: the header is row 0 and the six statement lines are rows 1 to 6. Row 6 is
    // the hard one, with quotes, a tab, letters outside windows-1252 and negative amounts.
    EXPECT_EQ(lines->lastRow(0), 6);
    EXPECT_EQ(sheetRow(*lines, 0, 30).mid(24), QStringList({"t:Units", "t:ShareCollected", "t:AmountCollected",
                                                            "t:YourShare", "t:AmountDue", "t:Currency"}));
    // Numbers and dates have to arrive typed, and missing values as empty cells. 1899-12-30 is day
    // zero of spreadsheet and Delphi dates, and the cell must still be a date and not a plain
    // number.
    EXPECT_EQ(sheetRow(*lines, 6, 30),
              QStringList({"t:10", "t:Zoë Dupré", "t:10", "t:A", "t:ZuUWI", "", "t:ISWC", "", "t:SACEMcode", "",
                           "t:Œuvre très longue « soixante » pour 5 € et Łódź, fin ici !!!", "t:Müller, Ørsted", "",
                           "t:Côte d'Ivoire", "n:9384", "d:1899-12-30", "t:Diffuseur", "t:Synchro",
                           "t:Synchronisation", "", "t:Radio \"FM\"\tnuit", "t:ALB-01", "t:Le Film", "t:Épisode 1",
                           "n:-5", "", "n:-12.34", "n:100", "n:-12.34", "t:EUR"}));
    // A line without a territory leaves columns 13 and 14 empty; column 14 must not turn into a 0.
    EXPECT_EQ(sheetRow(*lines, 1, 30).mid(13, 3), QStringList({"", "", "d:2024-02-15"}));

    // Counterpoint: 38 headers, columns C to K, N, T and V filled.
    const QString xls = dm->ExportExcelCounterpoint(QStringLiteral("EUR"));
    EXPECT_TRUE(xls.endsWith(QStringLiteral("_2024T1_EUR-maestro.xls")));
    auto cp = open(xls);
    EXPECT_EQ(cp->fileFormat(), WorkbookReader::FileFormat::Xls);
    // Reads one column more than the 38 headers, so that the empty entry at index 38 shows that
    // the header row ends there.
    const QStringList cpHeaders = sheetRow(*cp, 0, 39);
    EXPECT_EQ(cpHeaders.first(), QStringLiteral("t:Member Reference"));
    EXPECT_EQ(cpHeaders[37], QStringLiteral("t:Owner Role"));
    EXPECT_EQ(cpHeaders[38], QString());
    const QStringList negative{"", "", "", "t:Œuvre très longue « soixante » pour 5 € et Łódź, fin ici !!!",
                               "t:Müller, Ørsted", "t:ALB-01", "n:-5", "t:Radio \"FM\"\tnuit", "n:0", "t:SYN",
                               "n:-12.34", "", "", "t:Côte d'Ivoire", "", "", "", "", "", "t:Le Film", "",
                               "t:Épisode 1"};
    EXPECT_EQ(sheetRow(*cp, 6, 22), negative);
    EXPECT_EQ(cp->lastColumn(0), 37);
    EXPECT_EQ(sheetRow(*cp, 1, 11).mid(2), QStringList({"t:ZU100", "t:Chanson exemple", "t:A, C", "", "n:0", "",
                                                        "n:0", "t:DRM", "n:200"}));
    // freexl reads the same file.
    const QList<QStringList> fx = freexlRows(xls);
    // Header plus six lines, as in the other workbooks. It is an ASSERT because the checks below
    // index into the rows.
    ASSERT_EQ(fx.size(), 7);
    EXPECT_EQ(fx[0][9], QStringLiteral("t:Income Type"));
    EXPECT_EQ(fx[6].mid(3, 9), QStringList({"t:Œuvre très longue « soixante » pour 5 € et Łódź, fin ici !!!",
                                            "t:Müller, Ørsted", "t:ALB-01", "n:-5", "t:Radio \"FM\"\tnuit", "n:0",
                                            "t:SYN", "n:-12.34", ""}));

    // ZePublisher: texts, integers, numbers and percentages as texts.
    const QString zp = dm->ExportZePub(QStringLiteral("EUR"));
    EXPECT_TRUE(zp.endsWith(QStringLiteral("_2024T1_EUR_zp.xlsx")));
    auto zep = open(zp);
    EXPECT_EQ(sheetRow(*zep, 0, 25).first(), QStringLiteral("t:ZPDBID"));
    EXPECT_EQ(sheetRow(*zep, 0, 25).last(), QStringLiteral("t:CueExport"));
    // The second field joins the period label and the holder's number: 2024T1 and 10 give
    // "2024T110". Identifiers and dates such as 20240101 are texts, so a spreadsheet can't
    // reformat them, while amounts stay numbers.
    EXPECT_EQ(sheetRow(*zep, 6, 25),
              QStringList({"t:Zoë Dupré", "t:2024T110", "t:10", "t:Zoë Dupré", "t:10", "t:A", "t:20240101",
                           "t:20240331", "t:idoeu101", "t:Œuvre très longue « soixante » pour 5 € et Łódź, fin ici !!!",
                           "t:Müller, Ørsted", "t:80", "t:Synchronisation", "t:Synchro", "t:ALB-01",
                           "t:Radio \"FM\"\tnuit", "", "n:-5", "", "n:-12.34", "t:0", "n:-12.34", "t:100.0000%",
                           "n:-12.34", "n:1"}));
    // Percentages are texts with four decimals, so 12.345 becomes "12.3450%". They appear in two
    // columns, 18 here and 22 in the next check.
    EXPECT_EQ(sheetRow(*zep, 3, 25)[18], QStringLiteral("t:12.3450%"));
    EXPECT_EQ(sheetRow(*zep, 4, 25)[22], QStringLiteral("t:12.5000%"));

    // The side workbook of the types of rights, from row 4 on, all texts.
    dm->ExportMaestro(QStringLiteral("EUR"), false);
    auto types = open(dir.filePath(QStringLiteral("Le Kest - ROY types of rights.xlsx")));
    EXPECT_EQ(sheetRow(*types, 2, 5), QStringList({"t:Type of Right", "t:English code", "t:English description",
                                                   "t:Local code", "t:Local description"}));
    // The workbook lists types by the number used in the .roy file, which is the type's id plus
    // 20: the last row shows 100 for type 80, the type the ZePublisher export above writes as
    // "80".
    EXPECT_EQ(sheetRow(*types, 3, 5), QStringList({"t:21", "t:DEP", "t:DEP", "t:DEP", "t:DEP"}));
    EXPECT_EQ(sheetRow(*types, types->lastRow(0), 5),
              QStringList({"t:100", "t:Sync", "t:SYN", "t:Synchro", "t:Synchronisation"}));
}

TEST_F(StatementFilesTest, LibreOfficeReadsTheWorkbooks)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    // Skipping keeps the suite usable on machines without LibreOffice; the other readers still
    // check the same workbooks.
    if (soffice.isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    statement(10);
    const QStringList books{dm->ExportCSV(true, QStringLiteral("EUR")),
                            dm->ExportExcelCounterpoint(QStringLiteral("EUR")), dm->ExportZePub(QStringLiteral("EUR")),
                            dm->ExportMaestro(QStringLiteral("EUR"), false).section(u'¤', 0, 0)};
    QTemporaryDir out;
    QProcess convert;
    // A private profile in the temporary folder keeps the conversion apart from a LibreOffice the
    // user already has running. In the filter options, 44 and 34 are the character codes of the
    // comma and the double quote that parseCsv expects.
    convert.start(soffice, QStringList{QStringLiteral("-env:UserInstallation=file://") + out.filePath(QStringLiteral("profile")),
                                       QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                                       QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,false"),
                                       QStringLiteral("--outdir"), out.path()}
                           + books);
    // Waits up to two minutes and checks only that the process ended. A workbook that wasn't
    // converted has no csv file, and readBytes then throws.
    ASSERT_TRUE(convert.waitForFinished(120000));
    // LibreOffice names each csv after the workbook without its last extension. The four books
    // have different base names, such as ..._EUR, ..._EUR-maestro and ..._EUR_zp, so none
    // overwrites another in the shared output folder.
    const auto rowsOf = [&out](const QString &book) {
        return parseCsv(QString::fromUtf8(readBytes(out.filePath(QFileInfo(book).completeBaseName() + QStringLiteral(".csv")))));
    };

    const QList<QStringList> lines = rowsOf(books[0]);
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0].size(), 30);
    EXPECT_EQ(lines[6].mid(24), QStringList({"-5", "", "-12.34", "100", "-12.34", "EUR"}));
    // The line break inside the cell comes back as a single LF. parseCsv keeps a CR within quotes,
    // so one in the csv would show up here.
    EXPECT_EQ(lines[5][20], QStringLiteral("Concert\r\nsalle").remove(u'\r'));

    const QList<QStringList> cp = rowsOf(books[1]);
    ASSERT_EQ(cp.size(), 7);
    EXPECT_EQ(cp[0].size(), 38);
    EXPECT_EQ(cp[0][37], QStringLiteral("Owner Role"));
    EXPECT_EQ(cp[6].mid(2, 9), QStringList({"", "Œuvre très longue « soixante » pour 5 € et Łódź, fin ici !!!",
                                            "Müller, Ørsted", "ALB-01", "-5", "Radio \"FM\"\tnuit", "0", "SYN",
                                            "-12.34"}));

    const QList<QStringList> zp = rowsOf(books[2]);
    ASSERT_EQ(zp.size(), 7);
    EXPECT_EQ(zp[6].mid(17), QStringList({"-5", "", "-12.34", "0", "-12.34", "100.0000%", "-12.34", "1"}));

    const QList<QStringList> types = rowsOf(books[3]);
    // Only a minimum, because the number of types depends on the fixture data; the checks need the
    // header at index 2 and the first type at index 3.
    ASSERT_GE(types.size(), 4);
    EXPECT_EQ(types[2], QStringList({"Type of Right", "English code", "English description", "Local code",
                                     "Local description"}));
    EXPECT_EQ(types[3], QStringList({"21", "DEP", "DEP", "DEP", "DEP"}));
}

TEST_F(StatementFilesTest, FileNamesFollowTheHolderCompanyAndLanguage)
{
    // Company names that are awkward as folders: one with a colon, and two made only of dots.
    // Blank and NULL initials both have to fall back to the company's name in the file name.
    db.exec(QStringLiteral("INSERT INTO societes (idsociete, nom, initiales) VALUES (2, 'Autre: Société', ' '),"
                           " (3, '..', NULL), (4, '....', 'Q')"));
    struct Case {
        const char *what;
        bool subFolders;
        int idsoc;
        const char *holder;
        const char *label;
        bool company;
        bool english;
        const char *expected;
    };
    // A slash or colon becomes "_" in file and folder names, so "AC/DC: Live" gives "AC_DC_ Live"
    // and no extra folder. A company folder that would come out as ".." or "." becomes "_", since
    // those names would lead out of, or back to, the export folder.
    const Case cases[] = {
        {"own folder", false, 1, "Zoë Dupré", "", false, false, "EX_Zoë Dupré_{10}_Note d'auteur_2024T1_EUR.pdf"},
        {"statement label", false, 1, "Zoë Dupré", "Compte 2", false, false,
         "EX_Zoë Dupré - Compte 2_{10}_Note d'auteur_2024T1_EUR.pdf"},
        {"slash and colon", false, 1, "AC/DC: Live", "", false, false, "EX_AC_DC_ Live_{10}_Note d'auteur_2024T1_EUR.pdf"},
        {"company in English", false, 1, "Zoë Dupré", "", true, true,
         "EX_Zoë Dupré_{10}_Royalty statement_2024Q1_EUR.pdf"},
        {"first company's folder", true, 1, "Zoë Dupré", "", false, false,
         "Éditions Exemple/EX_Zoë Dupré_{10}_Note d'auteur_2024T1_EUR.pdf"},
        {"second company's folder, no initials", true, 2, "Zoë Dupré", "", false, false,
         "Autre_ Société/Autre_ Société_Zoë Dupré_{10}_Note d'auteur_2024T1_EUR.pdf"},
        {"company named ..", true, 3, "Zoë Dupré", "", false, false,
         "_/.._Zoë Dupré_{10}_Note d'auteur_2024T1_EUR.pdf"},
        {"company cleaned to .", true, 4, "Zoë Dupré", "", false, false,
         "_/Q_Zoë Dupré_{10}_Note d'auteur_2024T1_EUR.pdf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        db.exec(QStringLiteral("UPDATE config SET stmt_storeinsubdirbycompany = %1").arg(c.subFolders ? "true" : "false"));
        // The case texts are pasted between SQL quotes, so a new case with an apostrophe has to
        // double it. The three-value form of arg() fills all places in one pass and leaves a "%1"
        // inside a name alone.
        db.exec(QStringLiteral("UPDATE annuaire SET fullname = '%1', iscompany = %2, wantsenglish = %3 WHERE idannuaire = 1010")
                    .arg(QString::fromUtf8(c.holder), c.company ? "true" : "false", c.english ? "true" : "false"));
        db.exec(QStringLiteral("UPDATE ad SET libelledecompte = '%1' WHERE idad = 10").arg(QString::fromUtf8(c.label)));
        // The folder setting is read from this query, so it has to be reopened after the update
        // and before the name is built.
        kest::core::DM->fCfg->close();
        kest::core::DM->fCfg->open();
        statement(10, c.idsoc);
        const QString name = dm->ExportFileName(QStringLiteral("EUR"), QStringLiteral(".pdf"));
        EXPECT_EQ(name, dir.path() + u'/' + QString::fromUtf8(c.expected));
        // Asking for a name already creates the company folder; no export has run at this point.
        EXPECT_TRUE(QFileInfo(name).dir().exists());
    }
    // Nothing was made above the export folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList({"_", "Autre_ Société", "Éditions Exemple"}));
}

TEST_F(StatementFilesTest, LabelsTurnEnglishOnlyInEnglish)
{
    struct Case {
        const char *local;
        const char *english;
    };
    // Labels translate only as a whole and in exact case: "dep" and "DEP " with a trailing space
    // stay as they are. "SYN" and the empty label have no English form and come back unchanged.
    const Case cases[] = {{"DEP", "PERF"},           {"ETDRM", "MCHPRF"}, {"ETPHONO", "MECH"},   {"DIV", "OTHER"},
                          {"ETR", "FORGN"},          {"PAP", "SHEET"},    {"ETALB", "FOLIO"},    {"LIC", "LICEN"},
                          {"Répartition", "Distribution"}, {"% reçu", "% received"}, {"Montant dû", "Amount due"},
                          {"COCV", "Sacem Code"},    {"dep", "dep"},      {"DEP ", "DEP "},      {"SYN", "SYN"},
                          {"", ""}};
    statement(10);
    for (const Case &c : cases)
        EXPECT_EQ(dm->TranslateLabel(QString::fromUtf8(c.local)), QString::fromUtf8(c.local)) << c.local;
    // The company's choice makes every statement English.
    db.exec(QStringLiteral("UPDATE societes SET stmt_everyonewantsenglish = true WHERE idsociete = 1"));
    // The company row is read again here; without this call the update above would go unnoticed.
    // The holder's own language setting is not touched in this test.
    statement(10);
    ASSERT_TRUE(dm->StatementInEnglish());
    for (const Case &c : cases)
        EXPECT_EQ(dm->TranslateLabel(QString::fromUtf8(c.local)), QString::fromUtf8(c.english)) << c.local;
}

TEST_F(StatementFilesTest, ATypeOfRightAbove235CannotBeWritten)
{
    // Row 9001 is the line with ALB-01, the text by which its record is found below. 235 is the
    // highest type that can still be written.
    db.exec(QStringLiteral("UPDATE zdroits SET typedroits = 235 WHERE idzdroits = 9001"));
    statement(10);
    const QString roy = dm->ExportMaestro(QStringLiteral("EUR"), false).section(u'¶', 1);
    QByteArray record;
    // Looks for the record by its content, not its position. If no line matches, record stays
    // empty and the comparison below fails.
    for (const QByteArray &line : readBytes(roy).split('\n'))
        if (line.contains("ALB-01"))
            record = line;
    // The type takes two bytes at offset 149. Type 79 is the last that fits as digits, being
    // written as 79 + 20 = 99; for 235 the field holds "++".
    EXPECT_EQ(record.mid(149, 2), QByteArray("++"));

    db.exec(QStringLiteral("UPDATE zdroits SET typedroits = 236 WHERE idzdroits = 9001"));
    statement(10);
    EXPECT_THROW(dm->ExportMaestro(QStringLiteral("EUR"), true), kest::ERangeError);
}

TEST_F(StatementFilesTest, TheTypesWorkbookStaysInTheExportFolderAndIsRewritten)
{
    db.exec(QStringLiteral("UPDATE config SET stmt_storeinsubdirbycompany = true"));
    kest::core::DM->fCfg->close();
    kest::core::DM->fCfg->open();
    const QString side = dir.filePath(QStringLiteral("Le Kest - ROY types of rights.xlsx"));
    statement(10);
    QString result = dm->ExportMaestro(QStringLiteral("EUR"), false);
    EXPECT_EQ(result.section(u'¤', 0, 0), side);
    EXPECT_TRUE(result.section(u'¶', 1).startsWith(dir.filePath(QStringLiteral("Éditions Exemple/EX_Zoë Dupré_{10}"))));

    // Added between two exports so that the second shows whether the workbook is written anew.
    // Only the code is given, and the export uses it for all four text columns; the number is 81 +
    // 20 = 101.
    db.exec(QStringLiteral("INSERT INTO typesofrights (idtypeofright, code) VALUES (81, 'NEW')"));
    statement(12);
    result = dm->ExportMaestro(QStringLiteral("EUR"), false);
    EXPECT_EQ(result.section(u'¤', 0, 0), side);
    EXPECT_TRUE(result.section(u'¶', 1).contains(QStringLiteral("{12}")));
    auto types = WorkbookReader::open(side);
    ASSERT_TRUE(types) << types.error.toStdString();
    EXPECT_EQ(sheetRow(*types.workbook, types.workbook->lastRow(0), 5),
              QStringList({"t:101", "t:NEW", "t:NEW", "t:NEW", "t:NEW"}));
}

TEST_F(StatementFilesTest, AFolderOrFileThatCannotBeWrittenRaises)
{
    statement(10);
    // The export folder lies under a file: it cannot be created.
    QFile blocker(dir.filePath(QStringLiteral("plain.txt")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A path below a regular file can't be created whatever rights the user has, so the test also
    // works when run as root.
    dm->ExportDir = dir.filePath(QStringLiteral("plain.txt/statements"));
    EXPECT_THROW(dm->ExportCSV(false, QStringLiteral("EUR")), kest::UtilityError);
    EXPECT_THROW(dm->ExportExcelCounterpoint(QStringLiteral("EUR")), kest::UtilityError);
    EXPECT_THROW(dm->ExportZePub(QStringLiteral("EUR")), kest::UtilityError);
    EXPECT_THROW(dm->ExportMaestro(QStringLiteral("EUR"), false), kest::UtilityError);

    // A missing export folder is made; a folder in the file's place refuses the file.
    dm->ExportDir = dir.filePath(QStringLiteral("new"));
    const QString csv = dm->ExportCSV(false, QStringLiteral("EUR"));
    EXPECT_TRUE(QFileInfo(csv).isFile());
    // The same statement gives the same file name, so a folder put at this path makes the next
    // export fail when it opens the file, not when it creates the export folder.
    QFile::remove(csv);
    ASSERT_TRUE(QDir().mkdir(csv));
    EXPECT_THROW(dm->ExportCSV(false, QStringLiteral("EUR")), kest::UtilityError);
    // ExportFileName gives the path that ExportMaestro will use for its .roy file, so the folder
    // stands exactly in its way.
    ASSERT_TRUE(QDir().mkdir(dm->ExportFileName(QStringLiteral("EUR"), QStringLiteral(".roy"))));
    EXPECT_THROW(dm->ExportMaestro(QStringLiteral("EUR"), true), kest::UtilityError);
}

TEST(RoyRecordFields, NumbersAreScaledRoundedAndPadded)
{
    namespace roy = kest::statements::roy;
    struct Case {
        const char *decimal;
        int shift;
        const char *digits;
    };
    // Scaled drops the sign, moves the decimal point by shift and rounds to a whole number, with
    // exact halves going to the even digit: 0.125 gives 12.5 and so 12, 0.135 gives 13.5 and so
    // 14. Halves are judged on the decimal text, as 9.995 has no exact binary form. Exponents are
    // accepted, and 1e+20 shifted by 2 exceeds a 64-bit integer. An empty text counts as 0.
    const Case cases[] = {
        {"-12.34", 2, "1234"}, {"0.125", 2, "12"},        {"0.135", 2, "14"},  {"9.995", 2, "1000"},
        {"2.5", 0, "2"},       {"3.5", 0, "4"},           {"2.5000001", 0, "3"}, {"", 2, "0"},
        {"-0", 2, "0"},        {"1e+20", 2, "10000000000000000000000"},          {"1.5e-05", 3, "0"},
        {"6.5e-05", 5, "6"},   {"100", 3, "100000"},      {"12.345", 2, "1234"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(roy::Scaled(QString::fromLatin1(c.decimal), c.shift), QString::fromLatin1(c.digits)) << c.decimal;
    // These have no digits to write, so they raise instead of putting something else in the
    // record.
    EXPECT_THROW(roy::Scaled(QStringLiteral("NaN"), 2), kest::ERangeError);
    EXPECT_THROW(roy::Scaled(QStringLiteral("Infinity"), 2), kest::ERangeError);

    // Number pads with zeros on the left and doesn't move the minus sign to the front. A text
    // longer than the width keeps its last characters, so the leading digits are lost.
    EXPECT_EQ(roy::Number(QStringLiteral("-5"), 10), QByteArray("00000000-5"));
    EXPECT_EQ(roy::Number(QStringLiteral("12345678901234"), 10), QByteArray("5678901234"));
    // The sign follows the value, not the text: negative zero is "+". A tiny negative amount keeps
    // "-" even where its scaled digits would round to 0.
    EXPECT_EQ(roy::Sign(QStringLiteral("-0.000")), QByteArray("+"));
    EXPECT_EQ(roy::Sign(QStringLiteral("-1e-05")), QByteArray("-"));
    EXPECT_EQ(roy::TypeNumber(0), QByteArray("20"));
    EXPECT_EQ(roy::TypeNumber(79), QByteArray("99"));
    EXPECT_EQ(roy::TypeNumber(80), QByteArray("++"));
    EXPECT_THROW(roy::TypeNumber(236), kest::ERangeError);
    // Measured in windows-1252 bytes: a character outside it is one "?".
    EXPECT_EQ(roy::Text(QStringLiteral("Œ€ł😀\r\nz"), 8), QByteArray("\x8C\x80??  z "));
}
