// The royalty statement import run and commit driven without a window on
// PostgreSQL, with filters and statement files (delimited text and workbooks)
// made by the tests.

#include "../core/CoreFixture.h"

#include "core/DataModule.h"
#include "importengine/zelImporter.h"
#include "importengine/zelImporterScriptFunctions.h"
#include "importing/RightsImport.h"
#include "platform/db/PgConnection.h"
#include "platform/sheet/WorkbookWriter.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace kest::importing;
using namespace kest::importengine;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;

namespace {

// Statement columns: Titre;Source;Auteurs;Montant;Code;Origine;DateOrig;Note;
// Rubnom;Rubabr;TypeUtil;CodeUtil;Periode;Num.
QByteArray csvFilter(const QByteArray &bof = {}, const QByteArray &titleCheck = {})
{
    // The zone begins where column 1 reads exactly "Titre", and each line after that gives a
    // record. Column 8 feeds two scratch fields. Column 15 is beyond the header's 14 names, so
    // concertdate stays empty unless the onpost script derives it from a positive int1. The bof
    // text goes in before the zone, which is where tests add on_bof and on_eof scripts.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<lekestfilter>
  <filter type="csv" delim=";" engine="fileread"/>
  <zones>
)" + bof + R"(
    <zone name="Z" level="droits" col="1" ghregex="^Titre$">
      <field name="title" col="1" )" + titleCheck + R"(/>
      <field name="source" col="2"/>
      <field name="authors" col="3"/>
      <field name="amountpaid" col="4"/>
      <field name="code" col="5" keytype="unique" codetype="ISWC"/>
      <field name="SACEM_repartorigine" col="6"/>
      <field name="dateorigin" col="7"/>
      <field name="str1" col="8"/>
      <field name="skipstr1" col="8"/>
      <field name="SACEM_rubnom" col="9"/>
      <field name="SACEM_rubabr" col="10"/>
      <field name="SACEM_felix_typeutil" col="11"/>
      <field name="SACEM_felix_codeutil" col="12"/>
      <field name="SACEM_periode" col="13"/>
      <field name="int1" col="14"/>
      <field name="concertdate" col="15"/>
      <newrec><condition type="always"/></newrec>
      <onpost>begin if int1 > 0 then concertdate := repartsacemtodate(int1); end</onpost>
    </zone>
  </zones>
</lekestfilter>
)";
}

const char *CsvHeader = "Titre;Source;Auteurs;Montant;Code;Origine;DateOrig;Note;Rubnom;Rubabr;TypeUtil;CodeUtil;Periode;Num\n";

// A workbook filter whose zone name holds "-": title in A, amount in B; a
// title beginning with "!" makes the zone invalid for the rest of its sheet.
const char *WorkbookFilter = R"(<?xml version="1.0" encoding="UTF-8"?>
<lekestfilter>
  <filter type="xls"/>
  <zones>
    <zone name="Z-1" level="droits" col="A" ghregex="^Titre$">
      <field name="title" col="A" checktype="regex" checkregex="^[^!]" onfail="ignorezone"/>
      <field name="amountpaid" col="B"/>
      <newrec><condition type="always"/></newrec>
    </zone>
  </zones>
</lekestfilter>
)";

// An import has two steps. RunRightsImport() reads the files into tmpdd, a temporary table of the
// import's own connection, and computes the amounts; CommitRightsImport() then stores the lines in
// imports and rights. Checks on the first step go through session(), on that same connection,
// while checks on stored rows use scalar(), on the test database's connection. Choices persist
// from one run to the next within a test.
class RightsImportTest : public ::testing::Test
{
protected:
    // Runs once for the whole suite, before the first filter containing a script is read.
    static void SetUpTestSuite() { InstallPascalScripts(); }

    void SetUp() override
    {
        // A failure here makes Google Test skip the test body but still call TearDown(), which
        // copes with pointers that were never filled.
        ASSERT_TRUE(files.isValid());
        db = std::make_unique<TestDatabase>();
        module = std::make_unique<ConnectedModule>(*db);
        kest::core::DM = module->dm.get();
        supplier = scalar("INSERT INTO thirdparty (nom) VALUES ('Éditions Payeur') RETURNING idthirdparty").toInt();
        imp = std::make_unique<TRightsImport>(*module->dm->PgConnection1);
        // Without a callback the import runs straight through. Tests that need to act in the
        // middle of a run or a commit install their own.
        imp->ProcessMessages = nullptr;
        imp->Choices.filterName = QStringLiteral("Filtre de test");
        imp->Choices.idThirdParty = supplier;
        imp->Choices.supplierName = QStringLiteral("Éditions Payeur");
        // A default for every test. One that needs another filter calls useFilter() again before
        // its run, which replaces the same file.
        useFilter(csvFilter());
    }

    void TearDown() override
    {
        // The import was built on the module's connection, so it must be destroyed before the
        // module, and the module before the database.
        imp.reset();
        kest::core::DM = nullptr;
        module.reset();
        db.reset();
    }

    QString scalar(const char *sql) const { return db->scalar(QString::fromUtf8(sql)); }
    QString scalar(const QString &sql) const { return db->scalar(sql); }
    QString scalar(const QByteArray &sql) const { return db->scalar(QString::fromUtf8(sql)); }
    /// First value of a query on the import's own session, where tmpdd lives.
    QString session(const QString &sql) const
    {
        const kest::db::PgResultPtr r = module->dm->PgConnection1->exec(sql);
        // Three results are told apart: no row gives a null string, SQL NULL gives "<null>", and
        // anything else gives its text.
        return PQntuples(r.get()) == 0 ? QString()
               : PQgetisnull(r.get(), 0, 0) ? QStringLiteral("<null>")
                                            : QString::fromUtf8(PQgetvalue(r.get(), 0, 0));
    }

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = files.filePath(name);
        QFile f(path);
        // EXPECT and not ASSERT, because an ASSERT needs a function returning void. The file is
        // closed, and so flushed, when f goes out of scope, before a caller hands the path to the
        // import.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    void useFilter(const QByteArray &text)
    {
        imp->Choices.filterFileName = write(QStringLiteral("test.lekestrightsfilter"), text);
    }

    /// A statement of lines "title;amount" (other columns empty).
    QString statement(const QString &name, const QList<std::pair<QString, QString>> &lines)
    {
        // The title goes to column 1 and the amount to column 4: "A1" and "10" give "A1;;;10"
        // followed by empty columns. A title must not contain a semicolon, or its amount would
        // move to another column.
        QByteArray text = CsvHeader;
        for (const auto &[title, amount] : lines)
            text += (title + u';' + u';' + u';' + amount + QStringLiteral(";;;;;;;;;;\n")).toUtf8();
        return write(name, text);
    }

    RightsRunOutcome run(const QStringList &paths)
    {
        imp->Choices.files = paths;
        return imp->RunRightsImport();
    }

    QString fileValue(int row, const char *field) { return imp->vtFiles().value(row, QLatin1String(field)).toString(); }

    QTemporaryDir files;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ConnectedModule> module;
    std::unique_ptr<TRightsImport> imp;
    int supplier = 0;
};

} // namespace

TEST_F(RightsImportTest, TheCatalogueDeclaresItsFieldsAndGlobalsInOrder)
{
    TImporter engine;
    // Both variables are set before the declaration and read again after it, because declaring the
    // fields for a new run must not reset them.
    imp->gstr1 = ImpVariant(QStringLiteral("gardé"));
    imp->gint2 = ImpVariant(7);
    imp->DeclareRightsImportFields(engine);

    // Stops the test if the count is wrong, as the table below reaches index 195, the last one.
    ASSERT_EQ(engine.FieldDefs.Count(), 196);
    ASSERT_NE(imp->rightLevel, nullptr);
    EXPECT_EQ(imp->rightLevel->fname, "droits");
    // The sample pins positions as well as properties. Dates and unbound fields have a maximum of
    // 0, and the scratch fields str1, skipstr1 and dat1 are linked to no line column. Names are
    // expected in lower case, although the filters write SACEM_rubnom.
    struct Expected {
        int index;
        const char *name;
        impFieldType type;
        int max;
        bool bound;
    };
    const Expected cases[] = {
        {0, "skipstr1", iftString, 0, false},   {3, "date_paid", iftDate, 0, true},
        {6, "title", iftString, 100, true},     {13, "source", iftString, 80, true},
        {34, "dateorigin", iftDate, 0, true},   {54, "sacem_rubnom", iftString, 50, true},
        {82, "sacem_periode", iftString, 17, true}, {177, "sacem_numerocatalogue", iftString, 30, true},
        {178, "str1", iftString, 0, false},     {195, "dat1", iftDate, 0, false},
    };
    for (const Expected &c : cases) {
        SCOPED_TRACE(c.name);
        const TImpFieldDef *d = engine.FieldDefs.GetItem(c.index);
        EXPECT_EQ(d->fname, c.name);
        EXPECT_EQ(d->ftype, c.type);
        EXPECT_EQ(d->fMaxLength, c.max);
        EXPECT_EQ(d->fFieldLink != nullptr, c.bound);
    }
    QStringList globals;
    for (const TImpGlobalField *g : engine.GlobalFields)
        if (g->fname != u"currentlinenumber") // the engine's own
            globals << g->fname;
    EXPECT_EQ(globals.join(u','), "gstr1,gstr2,gstr3,gint1,gint2,gint3,gflt1,gflt2,gflt3,forcerightsdate,"
                                  "force_sacem_numrepart");
    // The free variables survive the declaration of a new run.
    EXPECT_EQ(imp->gstr1.text(), "gardé");
    EXPECT_EQ(imp->gint2.toInt(), 7);

    // Every line column is a column of rights, idgroupe and idbmdoc excepted.
    const QString missing = scalar(
        QStringLiteral("SELECT coalesce(string_agg(c, ','), '') FROM unnest('{%1}'::text[]) c "
                       "WHERE c NOT IN (SELECT column_name FROM information_schema.columns WHERE table_name='rights')")
            .arg(imp->vtDroits.committedColumns().join(u',')));
    EXPECT_EQ(missing, "");
    EXPECT_FALSE(imp->vtDroits.committedColumns().contains("idgroupe"));
    EXPECT_FALSE(imp->vtDroits.committedColumns().contains("idbmdoc"));

    // What a line column refuses (the post then reports the field and the line).
    TRightsLines &line = imp->vtDroits;
    line.append(1);
    struct Refusal {
        const char *column;
        QVariant value;
    };
    // For qty these are trailing text, a number too large for 32 bits and a fraction. The others
    // are a day that does not exist, a word that is no boolean and an amount in words.
    for (const Refusal &r : {Refusal{"qty", QStringLiteral("12x")}, Refusal{"qty", 3e10}, Refusal{"qty", 2.5},
                             Refusal{"date_paid", QStringLiteral("31/02/2020")},
                             Refusal{"isblackbox", QStringLiteral("peut-être")},
                             Refusal{"amountpaid", QStringLiteral("douze")}}) {
        SCOPED_TRACE(r.column);
        EXPECT_THROW(line.setValue(line.fieldIndex(r.column), r.value), std::invalid_argument);
    }
    // Text that is too long is not refused but cut, here from 150 to 100 characters. Numbers
    // accept surrounding spaces and a decimal comma: " 12 " gives 12 and "1,5" gives 1.5.
    line.setValue(line.fieldIndex("tabname"), QString(150, u'x'));
    line.setValue(line.fieldIndex("qty"), QStringLiteral(" 12 "));
    line.setValue(line.fieldIndex("amountpaid"), QStringLiteral("1,5"));
    line.post();
    // Adding another line moves away from the first, so locate(1) really has to bring the posted
    // values back.
    line.append(2);
    ASSERT_TRUE(line.locate(1));
    EXPECT_EQ(line.value("tabname").toString().size(), 100);
    EXPECT_EQ(line.value("qty").toInt(), 12);
    EXPECT_EQ(line.value("amountpaid").toDouble(), 1.5);
    EXPECT_FALSE(line.locate(3));
}

TEST_F(RightsImportTest, LinesAreCutToTheirMaximaAndScratchFieldsNeverStored)
{
    // Title, source and authors exceed their maxima of 100, 80 and 50. The columns from Rubnom to
    // Periode are filled exactly to theirs and must come through whole, which would reveal a limit
    // one too short. The Note column goes to scratch fields, and the final 0 keeps the onpost
    // script from setting a date.
    const QString longTitle = QString(120, u't');
    const QString line = longTitle + u';' + QString(90, u's') + u';' + QString(60, u'a') + QStringLiteral(";12.5;T-1;;;")
                         + QStringLiteral("SCRATCHNOTE;") + QString(50, u'r') + u';' + QString(6, u'b') + u';'
                         + QString(200, u'u') + u';' + QString(200, u'c') + u';' + QString(17, u'p') + QStringLiteral(";0\n");
    const QString file = write(QStringLiteral("long.csv"), QByteArray(CsvHeader) + line.toUtf8());
    imp->Choices.filterName = QString(60, u'F');
    imp->Choices.currency = QStringLiteral("EUR");
    ASSERT_EQ(run({file}), RightsRunOutcome::Completed) << imp->LastMessage.toStdString();
    ASSERT_TRUE(imp->CommitRightsImport()) << imp->LastMessage.toStdString();

    struct Case {
        const char *column;
        int length;
    };
    for (const Case c : {Case{"title", 100}, Case{"source", 80}, Case{"authors", 50}, Case{"sacem_rubnom", 50},
                         Case{"sacem_rubabr", 6}, Case{"sacem_felix_typeutil", 200}, Case{"sacem_felix_codeutil", 200},
                         Case{"sacem_periode", 17}}) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(scalar(QStringLiteral("SELECT length(%1) FROM rights").arg(QLatin1String(c.column))),
                  QString::number(c.length));
    }
    // Casting the whole row to text searches every column at once, so the scratch note would be
    // found wherever it had been stored.
    EXPECT_EQ(scalar("SELECT count(*) FROM rights r WHERE r::text LIKE '%SCRATCH%'"), "0");
    // The zone id "0--Z" has an empty sheet name between its dashes, as the file is delimited
    // text. With no share or counter value set here by the test, the amount paid equals the amount
    // in currency.
    EXPECT_EQ(scalar("SELECT concat_ws('|', code, codetype, amountpaid, amountpaidincurrency, currency, linenumber, "
                     "debuginfo, tmpzoneid, tabname IS NULL, idthirdparty=" + QByteArray::number(supplier) + ") FROM rights"),
              "T-1|ISWC|12.5|12.5|EUR|2|     2|0--Z|t|t");

    // The import row: its key and time from their defaults, the filter's
    // name cut to the subtype's column and whole in filtername.
    EXPECT_EQ(scalar("SELECT concat_ws('|', itype, length(isubtype), length(filtername), libelle, nomfic, "
                     "fullfilename=" + QByteArray("'") + file.toUtf8() + "', montant, montantdevise, "
                     "idimport=(SELECT last_value FROM imports_id_seq), dt > now() - interval '1 minute', "
                     "idthirdparty=" + QByteArray::number(supplier) + ") FROM imports"),
              "RIGHTS|50|60|Éditions Payeur|long.csv|t|12.5|12.5|t|t|t");
    EXPECT_EQ(scalar("SELECT count(*) FROM rights WHERE idimport=(SELECT idimport FROM imports)"), "1");
    // A successful commit leaves no lines behind in tmpdd, unlike a failed one.
    EXPECT_EQ(session(QStringLiteral("SELECT count(*) FROM tmpdd")), "0");
}

TEST_F(RightsImportTest, TheShareAndTheCounterValueSetTheAmountPaid)
{
    const QString a = statement(QStringLiteral("a.csv"), {{"A1", "100"}, {"A2", "100"}});
    const QString b = statement(QStringLiteral("b.csv"), {{"B1", "300"}});
    struct Case {
        const char *share;
        const char *counter;
        double ratio;
    };
    // The files total 200 and 300, so 500 in currency. A counter value of 1000 gives 1000 / 500 =
    // 2 for each unit; a share of 50 halves that to 1. Without a counter value the ratio is the
    // share alone, 0.5 for 50. The spaces around the last value must be ignored.
    for (const Case c : {Case{"100", "", 1.0}, Case{"50", "", 0.5}, Case{"100", "1000", 2.0}, Case{"50", " 1000 ", 1.0}}) {
        SCOPED_TRACE(std::string(c.share) + " / " + c.counter);
        imp->Choices.shareToKeep = QLatin1String(c.share);
        imp->Choices.counterValue = QLatin1String(c.counter);
        ASSERT_EQ(run({a, b}), RightsRunOutcome::Completed) << imp->LastMessage.toStdString();
        // Every line of every file: the counter value is spread over the run.
        EXPECT_EQ(session(QStringLiteral("SELECT count(*) FROM tmpdd WHERE abs(amountpaid - %1 * amountpaidincurrency) > 1e-9")
                             .arg(c.ratio)),
                  "0");
        EXPECT_DOUBLE_EQ(imp->vtFiles().value(0, "Montant").toDouble(), 200 * c.ratio);
        EXPECT_DOUBLE_EQ(imp->vtFiles().value(1, "Montant").toDouble(), 300 * c.ratio);
        // The amount in currency stays as read, 300, whatever the ratio. Each pass runs the same
        // files again, so lines left over from the previous pass would show up in these totals.
        EXPECT_DOUBLE_EQ(imp->vtFiles().value(1, "montantendevise").toDouble(), 300);
        EXPECT_TRUE(imp->NextEnabled);
    }
    // Commits the result of the last case, whose ratio is 1: the amounts stored are again 200 and
    // 300.
    ASSERT_TRUE(imp->CommitRightsImport());
    EXPECT_EQ(scalar("SELECT string_agg(concat_ws('|', nomfic, montant, montantdevise), ',' ORDER BY idimport) FROM imports"),
              "a.csv|200|200,b.csv|300|300");
}

TEST_F(RightsImportTest, OptionsThatCannotBeComputedAreRefusedAndNothingIsCommitted)
{
    const QString zero = statement(QStringLiteral("zero.csv"), {{"A", "0"}, {"B", "0"}});
    struct Case {
        const char *share;
        const char *counter;
        const char *message;
    };
    // An empty share and a word are both refused as not being numbers, and the message repeats the
    // value between brackets. The last case has valid options, but the counter value would have to
    // be divided by a currency total of 0.
    for (const Case c : {Case{"", "", "La part à garder doit être un nombre ()"},
                         Case{"abc", "", "La part à garder doit être un nombre (abc)"},
                         Case{"100", "mille", "La contre valeur doit être un nombre (mille)"},
                         Case{"100", "1000", "Le montant en devises est nul, opération impossible."}}) {
        SCOPED_TRACE(c.message);
        imp->Choices.shareToKeep = QString::fromUtf8(c.share);
        imp->Choices.counterValue = QLatin1String(c.counter);
        EXPECT_EQ(run({zero}), RightsRunOutcome::Refused);
        EXPECT_EQ(imp->LastMessage, QString::fromUtf8(c.message));
        EXPECT_FALSE(imp->NextEnabled);
        EXPECT_EQ(imp->Etat, "Import interrompu");
        EXPECT_EQ(fileValue(0, "ErrorCode"), "1");
    }
    // The zero total is found before any update: the amounts are as read.
    EXPECT_EQ(session(QStringLiteral("SELECT count(*) FROM tmpdd WHERE amountpaid IS NULL OR amountpaid <> 0")), "0");
    // The lines are still in tmpdd, yet a commit after a refused run must fail and store nothing.
    EXPECT_FALSE(imp->CommitRightsImport());
    EXPECT_EQ(scalar("SELECT count(*) FROM imports"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM rights"), "0");
}

TEST_F(RightsImportTest, ForcedDatesAndDistributionNumbersApplyToTheirFileOnly)
{
    // The script runs at the beginning of each file but sets the two globals for b.csv alone. They
    // must then apply to that file's lines and not to those of a.csv.
    useFilter(csvFilter(R"(<on_bof>begin if GetString('%filename') = 'b.csv' then begin
      PutDate('%forcerightsdate', EncodeDate(2024, 3, 31)); PutInteger('%force_sacem_numrepart', 777); end; end</on_bof>)"));
    // Origine is 668 and the last column, Num, is 669. The onpost script turns 669 into the
    // concert date 2025-01-01, expected below.
    const QString a = write(QStringLiteral("a.csv"), QByteArray(CsvHeader) + "A;;;10;;668;15/01/2020;;;;;;;669\n");
    // The three lines differ in Origine: a number that gives a date, none, and 100, which gives no
    // date here. All three state the same original date, 15/01/2020.
    const QString b = write(QStringLiteral("b.csv"), QByteArray(CsvHeader)
                                                         + "B668;;;10;;668;15/01/2020;;;;;;;\n"
                                                           "Bnone;;;10;;;15/01/2020;;;;;;;\n"
                                                           "B100;;;10;;100;15/01/2020;;;;;;;\n");
    // The date chosen for the whole run. It holds for a.csv, while b.csv replaces it by the date
    // from its script.
    imp->Choices.rightsDate = QDate(2023, 6, 30);
    ASSERT_EQ(run({a, b}), RightsRunOutcome::Completed) << imp->LastMessage.toStdString();
    EXPECT_EQ(fileValue(1, "ForceRightsDate"), "2024-03-31");
    EXPECT_EQ(fileValue(1, "force_sacem_numrepart"), "777");
    EXPECT_EQ(fileValue(0, "ForceRightsDate"), "");
    // In b.csv, 668 replaces the stated original date by 2024-10-01; the lines with no number or
    // with 100 keep 2020-01-15. Line A also has 668 but keeps its date, as its file has no forced
    // distribution number. The coalesce calls hold the positions, since concat_ws drops NULLs, and
    // the "C" collation makes the order independent of the server.
    EXPECT_EQ(session(QStringLiteral("SELECT string_agg(concat_ws('|', title, date_paid, date_origin, coalesce(sacem_numrepart, 0), "
                     "coalesce(concertdate::text, '-')), ',' ORDER BY title COLLATE \"C\") FROM tmpdd")),
              "A|2023-06-30|2020-01-15|0|2025-01-01,"
              "B100|2024-03-31|2020-01-15|777|-,"
              "B668|2024-03-31|2024-10-01|777|-,"
              "Bnone|2024-03-31|2020-01-15|777|-");
    EXPECT_EQ(fileValue(1, "date_paid"), "2024-03-31");
}

TEST_F(RightsImportTest, SheetsAndZonesKeepTheirLinesWhateverTheirNames)
{
    useFilter(WorkbookFilter);
    kest::sheet::WorkbookWriter book;
    // Writes a sheet with the two headings on row 0 and one line per pair below. Most amounts are
    // distinct powers of two, so a total tells which lines it includes: 48 can only be 16 + 32.
    auto sheet = [&](const QString &title, const QList<std::pair<QString, double>> &lines) {
        const int s = book.addSheet(title);
        book.writeText(s, 0, 0, QStringLiteral("Titre"));
        book.writeText(s, 0, 1, QStringLiteral("Montant"));
        int row = 1;
        for (const auto &[t, amount] : lines) {
            book.writeText(s, row, 0, t);
            book.writeNumber(s, row++, 1, amount);
        }
    };
    // "!stop" fails the title check and invalidates the zone for this sheet. Lines "a" and "b",
    // read before it, must go as well as "c" after it, so the sheet's total is 0 and not 3.
    sheet(QStringLiteral("détail-1"), {{"a", 1}, {"b", 2}, {"!stop", 4}, {"c", 8}});
    // The name contains the dash that separates the parts of a zone id, and % and _, which are
    // wildcards in LIKE. Matching lines by such a name must take these characters literally.
    sheet(QStringLiteral("a-b%_c"), {{"d", 16}, {"e", 32}});
    sheet(QStringLiteral("a_b"), {{"f", 64}});
    QList<std::pair<QString, double>> many;
    for (int i = 0; i < 15; ++i)
        many.append({QStringLiteral("m%1").arg(i), 1});
    sheet(QStringLiteral("long"), many);
    const QString file = files.filePath(QStringLiteral("book.xlsx"));
    ASSERT_TRUE(book.save(file));

    // The limit counts rows of each sheet, heading included. The short sheets stay below it and
    // only "long", with 15 lines, is cut.
    imp->Choices.maxLines = QStringLiteral("10");
    ASSERT_EQ(run({file}), RightsRunOutcome::Completed) << imp->LastMessage.toStdString();
    // The zone made invalid on the first sheet loses its lines there.
    EXPECT_EQ(session(QStringLiteral("SELECT string_agg(t, ',' ORDER BY t) FROM (SELECT DISTINCT tabname COLLATE \"C\" AS t FROM tmpdd) s")), "a-b%_c,a_b,long");
    // The id is a number, the sheet name and the zone name joined by dashes. As both names contain
    // dashes themselves, it cannot be split back into its parts reliably.
    EXPECT_EQ(session(QStringLiteral("SELECT string_agg(tmpzoneid, ',' ORDER BY linenumber) FROM tmpdd WHERE tabname='a-b%_c'")),
              "0-a-b%_c-Z-1,0-a-b%_c-Z-1");
    // "Nb lignes max." 10: the header and nine lines of the long sheet.
    EXPECT_EQ(session(QStringLiteral("SELECT count(*) FROM tmpdd WHERE tabname='long'")), "9");

    QStringList totals;
    for (int r = 0; r < imp->vtTabs().recordCount(); ++r)
        totals << imp->vtTabs().value(r, "name").toString() + u'=' + imp->vtTabs().value(r, "amount").toString();
    EXPECT_EQ(totals.join(u','), "détail-1=0,a-b%_c=48,a_b=64,long=9");
    // 12 is 2 + 1 + 9 lines and 121 is 48 + 64 + 9; the invalidated first sheet adds nothing to
    // either.
    EXPECT_EQ(fileValue(0, "nbLines"), "12");
    EXPECT_EQ(fileValue(0, "Montant"), "121");

    ASSERT_TRUE(imp->CommitRightsImport());
    EXPECT_EQ(scalar("SELECT count(*) FROM rights WHERE tabname='a-b%_c' AND tmpzoneid='0-a-b%_c-Z-1'"), "2");
    EXPECT_EQ(scalar("SELECT montant FROM imports"), "121");
}

TEST_F(RightsImportTest, ADynamicConditionKeepsEachSatisfyingLineOnce)
{
    const QString a = statement(QStringLiteral("a.csv"), {{"Alpha", "10"}, {"Beta", "20"}});
    const QString b = statement(QStringLiteral("b.csv"), {{"Gamma", "30"}});
    // A stored condition asking for the title "Zeta", which none of the three lines has.
    const int none = scalar("INSERT INTO dynconditions (name, tablename, primarykey) VALUES ('aucune', 'rights', 'idright') "
                            "RETURNING iddyncondition").toInt();
    db->exec(QStringLiteral("INSERT INTO dyncondfields (iddyncondition, fieldname, condop, value1) VALUES (%1, 'title', '=', 'Zeta')")
                 .arg(none));

    imp->Choices.idDynCondition = none;
    // Keeping no line is not a failed run: it completes, and each file is marked with an error
    // code instead. The refusal comes at the commit.
    ASSERT_EQ(run({a, b}), RightsRunOutcome::Completed) << imp->LastMessage.toStdString();
    EXPECT_EQ(session(QStringLiteral("SELECT count(*) FROM tmpdd")), "0");
    EXPECT_EQ(fileValue(0, "ErrorCode"), "1");
    EXPECT_EQ(fileValue(1, "ErrorCode"), "1");
    // Nothing to store is a failure, told as such.
    EXPECT_FALSE(imp->CommitRightsImport());
    EXPECT_EQ(imp->LastMessage, QString::fromUtf8("Aucune ligne à importer : aucun fichier n'a de ligne retenue, rien n'a été ajouté."));
    EXPECT_EQ(scalar("SELECT count(*) FROM imports"), "0");

    // A condition function that names a line twice keeps it once.
    db->exec(QStringLiteral("CREATE OR REPLACE FUNCTION dynamiccondition_byid(iddyncondition bigint, p2 text, p3 text, "
                            "tablename text) RETURNS TABLE (id integer) LANGUAGE plpgsql AS $$ BEGIN RETURN QUERY "
                            "SELECT idright FROM pg_temp.tmpdd WHERE title LIKE 'A%' UNION ALL "
                            "SELECT idright FROM pg_temp.tmpdd WHERE title LIKE 'A%'; END $$"));
    // The condition chosen above is still set, so this run calls the replaced function. It returns
    // the id of Alpha twice, and a plain join on its result would double the line.
    ASSERT_EQ(run({a, b}), RightsRunOutcome::Completed) << imp->LastMessage.toStdString();
    EXPECT_EQ(session(QStringLiteral("SELECT string_agg(title, ',') FROM tmpdd")), "Alpha");
    EXPECT_EQ(fileValue(0, "nbLines"), "1");
    EXPECT_EQ(fileValue(1, "ErrorCode"), "1");
    ASSERT_TRUE(imp->CommitRightsImport());
    // Only a.csv gets an import row: b.csv kept no line and is passed over by the commit.
    EXPECT_EQ(scalar("SELECT string_agg(concat_ws('|', i.nomfic, r.title), ',') FROM rights r JOIN imports i USING (idimport)"),
              "a.csv|Alpha");
}

TEST_F(RightsImportTest, ARunThatCannotFinishIsInterruptedAndReported)
{
    const QString a = statement(QStringLiteral("a.csv"), {{"A", "10"}});
    // Headers not found: the run stops on the progress page.
    const QString other = write(QStringLiteral("other.csv"), "Autre;chose\n1;2\n");
    EXPECT_EQ(run({other}), RightsRunOutcome::Interrupted);
    EXPECT_EQ(imp->Etat, "Import interrompu");
    EXPECT_FALSE(imp->NextEnabled);
    EXPECT_TRUE(imp->Memo.join(u'\n').contains("En-têtes non trouvés")) << imp->Memo.join(u'\n').toStdString();

    // A stop asked while reading.
    imp->ProcessMessages = [this] { imp->AskUserAbort = true; };
    EXPECT_EQ(run({a}), RightsRunOutcome::Interrupted);
    // An interrupted run must not be committable, even though some lines may already have been
    // read.
    EXPECT_FALSE(imp->CommitRightsImport());
    EXPECT_EQ(scalar("SELECT count(*) FROM imports"), "0");
}

TEST_F(RightsImportTest, ACommitCutOffMidwayLeavesNothingAndTheFileImportsAgain)
{
    const QString a = statement(QStringLiteral("a.csv"), {{"A1", "10"}, {"A2", "20"}});
    const QString b = statement(QStringLiteral("b.csv"), {{"B1", "30"}});
    // A reference to the import's own connection, needed to learn which server process serves it
    // and to reconnect after that process is ended.
    kest::db::PgConnection &connection = *module->dm->PgConnection1;
    ASSERT_EQ(run({a, b}), RightsRunOutcome::Completed) << imp->LastMessage.toStdString();

    // Read before the commit starts, on the very connection to be cut; the callback then ends it
    // from the test database's session.
    const QString pid = QString::fromUtf8(PQgetvalue(connection.exec(QStringLiteral("SELECT pg_backend_pid()")).get(), 0, 0));
    int copied = 0;
    imp->ProcessMessages = [&] {
        // After the first file's lines are copied, the server loses the session.
        if (++copied == 1)
            db->exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid));
    };
    kest::ui::Dialogs::resetScript();
    EXPECT_FALSE(imp->CommitRightsImport());
    EXPECT_TRUE(imp->LastMessage.startsWith("Erreur: ")) << imp->LastMessage.toStdString();
    // The server rolls back the open transaction of a lost session, so even the first file,
    // already copied, leaves no import and no line.
    EXPECT_EQ(scalar("SELECT count(*) FROM imports"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM rights"), "0");

    // The temporary table vanished with the old session. Reconnecting is therefore not enough, and
    // the files have to be run again before the commit.
    connection.connect();
    imp->ProcessMessages = nullptr;
    ASSERT_EQ(run({a, b}), RightsRunOutcome::Completed) << imp->LastMessage.toStdString();
    ASSERT_TRUE(imp->CommitRightsImport()) << imp->LastMessage.toStdString();
    // Each line appears once, which shows that the interrupted commit left nothing for the second
    // one to duplicate.
    EXPECT_EQ(scalar("SELECT string_agg(concat_ws('|', i.nomfic, r.title, r.amountpaid), ',' ORDER BY r.title) "
                     "FROM rights r JOIN imports i USING (idimport)"),
              "a.csv|A1|10,a.csv|A2|20,b.csv|B1|30");
    // The audit works again once the commit is over.
    EXPECT_EQ(QString::fromUtf8(PQgetvalue(
                  connection.exec(QStringLiteral("SELECT current_setting('myvars.skipaudit', true)")).get(), 0, 0)),
              "FALSE");
}

TEST_F(RightsImportTest, AFailedCommitKeepsTheLinesOfTheRun)
{
    const QString a = statement(QStringLiteral("a.csv"), {{"A1", "10"}});
    ASSERT_EQ(run({a}), RightsRunOutcome::Completed);
    // The run is over and accepted, so the constraint strikes only when the commit writes the line
    // to rights. Its name is what the error message is searched for.
    db->exec(QStringLiteral("ALTER TABLE rights ADD CONSTRAINT no_a1 CHECK (title <> 'A1')"));
    EXPECT_FALSE(imp->CommitRightsImport());
    EXPECT_TRUE(imp->LastMessage.contains("no_a1")) << imp->LastMessage.toStdString();
    EXPECT_EQ(scalar("SELECT count(*) FROM imports"), "0");
    kest::db::PgConnection &connection = *module->dm->PgConnection1;
    // The line is still in tmpdd after the failure, on a connection that still answers, so the
    // user does not lose what the run read.
    EXPECT_EQ(QString::fromUtf8(PQgetvalue(connection.exec(QStringLiteral("SELECT count(*) FROM tmpdd")).get(), 0, 0)), "1");
    // The setting must be back to FALSE on the error path too, or the session's later writes would
    // go on with it changed.
    EXPECT_EQ(QString::fromUtf8(PQgetvalue(
                  connection.exec(QStringLiteral("SELECT current_setting('myvars.skipaudit', true)")).get(), 0, 0)),
              "FALSE");
}

TEST_F(RightsImportTest, AFilterScriptReloadsAndStoresAgainAnEarlierLine)
{
    // At the end of the file the script goes back to the first record and changes its title.
    useFilter(csvFilter(R"(<on_eof>begin if reload('Z', 1) then begin PutString('title', 'Repris'); resave; end;
      if reload('Z', 99999) then PutString('title', 'jamais'); end</on_eof>)"));
    const QString a = statement(QStringLiteral("a.csv"), {{"Premier", "10"}, {"Second", "20"}});
    ASSERT_EQ(run({a}), RightsRunOutcome::Completed) << imp->LastMessage.toStdString();
    // Only the title changed: the amount 10 and the zone id came back with the reloaded record and
    // were stored again. The word "jamais" is missing because reloading record 99999, which does
    // not exist, returns false.
    EXPECT_EQ(session(QStringLiteral("SELECT string_agg(concat_ws('|', title, amountpaid, tmpzoneid), ',' "
                                     "ORDER BY amountpaid) FROM tmpdd")),
              "Repris|10|0--Z,Second|20|0--Z");

    // A long statement: its first line went to tmpdd long before the end of
    // the file, and comes back from there, stored again once.
    QList<std::pair<QString, QString>> lines;
    for (int i = 1; i <= 3000; ++i)
        lines.append({QStringLiteral("Titre numéro %1 d'un long relevé").arg(i), QString::number(i % 97) + QStringLiteral(".25")});
    const QString b = statement(QStringLiteral("b.csv"), lines);
    ASSERT_EQ(run({b}), RightsRunOutcome::Completed) << imp->LastMessage.toStdString();
    // As many distinct line numbers as lines means that the reloaded line replaced its first copy;
    // an extra copy would give 3001 and 3000. The unchanged sum shows that its amount survived the
    // round trip.
    EXPECT_EQ(session(QStringLiteral("SELECT concat_ws('|', count(*), count(DISTINCT linenumber), sum(amountpaid), "
                                     "count(*) FILTER (WHERE title = 'Repris')) FROM tmpdd")),
              "3000|3000|144525|1");
    EXPECT_EQ(session(QStringLiteral("SELECT concat_ws('|', title, amountpaid, amountpaidincurrency, linenumber, "
                                     "tmpzoneid, idthirdparty=%1) FROM tmpdd WHERE linenumber = 2").arg(supplier)),
              "Repris|1.25|1.25|2|0--Z|t");
    // What the statement says is what rights and its import hold.
    ASSERT_TRUE(imp->CommitRightsImport()) << imp->LastMessage.toStdString();
    // The join repeats the import's total on each of the 3000 lines, so min() reads it once where
    // sum() would multiply it.
    EXPECT_EQ(scalar("SELECT concat_ws('|', count(*), sum(r.amountpaid), min(i.montant), count(*) FILTER (WHERE title = 'Repris')) "
                     "FROM rights r JOIN imports i USING (idimport)"),
              "3000|144525|144525|1");
}
