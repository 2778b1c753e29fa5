// The catalogue pre-import run headless on PostgreSQL: a catalogue filter and
// a file made for the test go through the engine into the preview tables;
// the tables, the field analysis and the log are checked in tables of cases.

#include "importing/ImportCatalogues.h"

#include "core/DataModule.h"
#include "importengine/zelImporterScriptFunctions.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/sheet/WorkbookWriter.h"

#include "CatalogueFilters.h"
#include "TestDatabase.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace kest::importing;
using namespace kest::importengine;
using kest::test::kTwoWorks;
using kest::test::TestDatabase;
using kest::test::writeCatalogueFile;
using kest::test::Zones;

// Runs the catalogue pre-import on a generated filter and data file, then compares the preview
// tables, the log and the result with expected text. The fixture connects a data module to a test
// database, installs the script compiler and keeps one importer per test, so successive runs share
// its tables, its log and the options. A test shapes the filter through Zones, run writes both
// files and starts the engine, and rows and logHas turn the outcome into comparable strings.
// PrintTo stands in the global namespace, where QString lives, so that the test library finds it
// and prints readable text on a failure.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

class CataloguePreImport : public ::testing::Test
{
protected:
    // The order of these members matters: they are destroyed from last to first, so the importer
    // goes before the module whose connection it was given, and the module before the database.
    TestDatabase db;
    std::unique_ptr<kest::core::TDM> module;
    std::unique_ptr<CatalogueImport> ci;
    QTemporaryDir dir;
    // Kept between runs of one test: a case that changes a setting must set it again for the next
    // one, while run replaces the two file names.
    PreImportOptions options;
    QStringList statuses;

    void SetUp() override
    {
        // Must come before a run, because the default holder zone already contains a script
        // helper.
        InstallPascalScripts();
        module = std::make_unique<kest::core::TDM>();
        kest::db::PgConnectionSettings s;
        s.host = db.server().host;
        s.port = db.server().port;
        s.user = db.server().user;
        s.password = db.server().password;
        s.database = db.name();
        s.applicationName = QStringLiteral("kest-test");
        // Cleared before connecting, so that the module's own work after a connection is not
        // started on the test database.
        module->PgConnection1->afterConnect = nullptr;
        module->PgConnection1->setSettings(s);
        module->PgConnection1->connect();
        kest::core::DM = module.get();
        ci = std::make_unique<CatalogueImport>(module->PgConnection1);
        options.filterName = QStringLiteral("Test");
        // The texts gather over the runs of a test; the list is not cleared between them.
        options.onStatus = [this](const QString &t) { statuses << t; };
    }
    void TearDown() override
    {
        kest::core::DM = nullptr;
        // The compiler is global, so it is removed here and does not carry over into tests that
        // have not installed it.
        setScriptCompiler({});
    }

    QString write(const QString &name, const QByteArray &bytes) { return writeCatalogueFile(dir.filePath(name), bytes); }

    // Writes the filter and the data under the same two names each time, replacing those of the
    // previous run, and leaves the other options as the test set them.
    PreImportResult run(const Zones &z, const QByteArray &data)
    {
        options.filterFilename = write(QStringLiteral("f.lekestcatalogfilter"), z.xml().toUtf8());
        options.fileName = write(QStringLiteral("catalogue.csv"), data);
        return ci->RunPreImport(options);
    }

    // Gives one string per row with its cells joined by bars. An invalid value is written as null,
    // so it can be told from an empty string: a work code of "000" becomes empty, while a cell
    // that was not filled shows null.
    QStringList rows(const TPreviewTable &t, const QStringList &columns) const
    {
        QStringList out;
        for (int r = 0; r < t.rowCount(); ++r) {
            QStringList cells;
            for (const QString &c : columns) {
                const QVariant v = t.value(r, c);
                cells << (v.isValid() ? v.toString() : QStringLiteral("null"));
            }
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }
    // Compares the end of a line, so what the log puts in front of the text does not matter.
    bool logHas(const QString &text) const
    {
        for (const QString &l : ci->log)
            if (l.endsWith(text))
                return true;
        return false;
    }
};

} // namespace

TEST_F(CataloguePreImport, RecordsAreNormalisedNamedAndLinkedToTheirParents)
{
    // A work table left in the session by an earlier import is dropped.
    kest::db::PgQuery q(module->PgConnection1);
    // Temporary tables belong to the session, and the importer uses this same connection, so it
    // meets this one.
    q.setSql(QStringLiteral("CREATE TEMP TABLE tmp_tmpoe (x integer)"));
    q.execSql();
    const PreImportResult r = run(Zones(), kTwoWorks);
    // to_regclass gives null for a missing table where a plain cast to regclass would raise an
    // error.
    q.setSql(QStringLiteral("SELECT to_regclass('tmp_tmpoe') IS NULL AS gone"));
    q.open();
    EXPECT_TRUE(q.field(QStringLiteral("gone")).asBool());
    ASSERT_EQ(r.outcome, PreImportResult::Done) << r.error.toStdString() << "\n" << ci->log.join('\n').toStdString();
    EXPECT_EQ(r.status, prsOk);
    // "000" is no code; " 0042 " is 42; durations as time and as a fraction of a day.
    EXPECT_EQ(rows(ci->vOeu, {"id", "workcode1", "title", "duree", "score", "importthis", "KeepByScore", "Onglet"}),
              (QStringList{"1||Song A|00:03:25.000|5|true|true|null", "2|42|Song B|12:00:00.000|9|true|true|null"}));
    // Names built from last and first name, or kept; the complement corrects the
    // holder whose code is 42; the society number becomes its name.
    EXPECT_EQ(rows(ci->vAd, {"idad", "idoeu", "name", "lastname", "shcode1", "societede"}),
              (QStringList{"1|1|Dupont Jean|Durand|42|SACEM", "2|1|Kept Name|Martin|null|null",
                           "3|2|Solo|Solo|null|null"}));
    EXPECT_EQ(rows(ci->vAdInOeu, {"id", "idad", "idoeu", "role", "perfowned"}),
              (QStringList{"1|1|1|C|40", "2|2|1|A|60", "3|3|2|C|100"}));
    // A subtitle twice in one work is kept once; in two works twice.
    EXPECT_EQ(rows(ci->vSubtitles, {"id", "idoeu", "title"}), (QStringList{"1|1|Sub one", "3|2|Sub one"}));
    // The complement has been used up on its holder and leaves no row of its own.
    EXPECT_EQ(ci->vshComp.rowCount(), 0);
    // Details through their index.
    EXPECT_EQ(ci->vAd.rowsWhere(QStringLiteral("idoeu"), 1), (QVector<int>{0, 1}));
    // No phono zone: no recording, FilterHasPhonos false.
    EXPECT_EQ(ci->vPhono.rowCount(), 0);
    EXPECT_FALSE(ci->FilterHasPhonos);
    // Scratch fields reach no table.
    TInternalField *wstr1 = ci->workFields.find(QStringLiteral("wstr1"));
    ASSERT_NE(wstr1, nullptr);
    // A field without a preview column has the link -1; the loop below then looks through each
    // cell, so a copy landing in a wrong column would be noticed as well.
    EXPECT_EQ(wstr1->flink, -1);
    for (int row = 0; row < ci->vOeu.rowCount(); ++row)
        for (int c = 0; c < int(ci->vOeu.columns().size()); ++c)
            EXPECT_NE(ci->vOeu.value(row, c).toString(), "scratch");

    // The analysis: use, key and code types, the default fall-backs.
    TInternalField *code = ci->workFields.find(QStringLiteral("workcode1"));
    // A field counts as used once a zone of the filter binds it; album is defined but bound
    // nowhere, so it stays unused.
    EXPECT_TRUE(code->fused);
    EXPECT_EQ(code->fKeyType, ktPrimary);
    EXPECT_EQ(code->fCodeType, "ISWC");
    ASSERT_NE(code->fFieldDef, nullptr);
    EXPECT_NE(code->fFieldDef, code->engineDef);   // a copy that outlives the engine
    EXPECT_EQ(code->fFieldDef->fname, "workcode1");
    EXPECT_FALSE(ci->workFields.find(QStringLiteral("album"))->fused);
    // The filter names no fall-back key, so the title serves for works and the name for holders.
    EXPECT_EQ(ci->workFields.FallBackField, ci->workFields.find(QStringLiteral("title")));
    EXPECT_EQ(ci->shFields.FallBackField, ci->shFields.find(QStringLiteral("name")));
    EXPECT_TRUE(ci->shInWorkFields.find(QStringLiteral("perfowned"))->fused);
    // The choices depend on the bound fields: perfowned and mechowned bring the entries 4 and 5.
    // The territory test gets entry 6 by binding perfcoll.
    EXPECT_EQ(ci->vtAvailCopFields, (std::vector<std::pair<int, QString>>{
                                        {0, "Not assigned"}, {4, "DEP possédés"}, {5, "PHONO possédés"}}));

    // The log: the run's own lines and no debug line.
    EXPECT_TRUE(logHas(QStringLiteral("Fichier : ") + options.fileName));
    EXPECT_TRUE(logHas(QStringLiteral("Filtre : Test (") + options.filterFilename + QLatin1Char(')')));
    // The zones are listed in the order in which the filter declares them.
    EXPECT_TRUE(logHas(QStringLiteral("En-têtes trouvés, zones: W,H,L,C,S,X")));
    EXPECT_TRUE(logHas(QStringLiteral("Import terminé")));
    for (const QString &l : ci->log)
        EXPECT_FALSE(l.contains(QStringLiteral("Post("))) << l.toStdString();
    EXPECT_EQ(statuses.first(), "Chargement du filtre");
    EXPECT_EQ(statuses.last(), "Import terminé");
}

TEST_F(CataloguePreImport, DebugLinesAndTheLineLimit)
{
    struct Case {
        const char *name;
        bool debug;
        const char *max;
        int works;
        bool debugLines;
    };
    const Case cases[] = {{"all lines, no debug", false, "0", 2, false},
                          {"debug asked", true, "0", 2, true},
                          {"first three lines", false, "3", 1, false},
                          {"not a number reads all", false, "x", 2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        options.debug = c.debug;
        options.debugMaxLines = QString::fromLatin1(c.max);
        const PreImportResult r = run(Zones(), kTwoWorks);
        ASSERT_EQ(r.outcome, PreImportResult::Done) << r.error.toStdString();
        EXPECT_EQ(ci->vOeu.rowCount(), c.works);
        // Debug lines show the posting of a record and its field values; without the option
        // neither may appear, whatever the number of works.
        EXPECT_EQ(logHas(QStringLiteral("--- Post(W) ---")), c.debugLines);
        EXPECT_EQ(logHas(QStringLiteral("  title: Song A")), c.debugLines);
    }
}

TEST_F(CataloguePreImport, KeysAndFallBacksDecideWhetherThePreImportGoesOn)
{
    struct Case {
        // Each case gives its own filter and data; the error is compared in full, the log line by
        // its ending.
        const char *name;
        Zones zones;
        QByteArray data;
        PreImportResult::Outcome outcome;
        const char *error;     // the result's error text
        const char *logLine;   // a line the log ends with
    };
    // Without allowemptypkey the code "000", which is normalised to an empty string, is an error
    // for a primary key.
    Zones noEmpty;
    noEmpty.workKey = QStringLiteral("keytype=\"primary\"");
    Zones noKey;
    // A unique key does not identify works well enough for the import: the work level needs a
    // primary or a fall-back key.
    noKey.workKey = QStringLiteral("keytype=\"unique\"");
    Zones twoFallBacks;
    twoFallBacks.workKey = QStringLiteral("keytype=\"fallback\"");
    twoFallBacks.titleAttrs = QStringLiteral("keytype=\"fallback\"");
    // The two fall-backs sit in different zones of the same level, so the check has to look at the
    // whole level and not at one zone.
    Zones holderFallBacks;
    holderFallBacks.holderAttrs = QStringLiteral("keytype=\"fallback\"");
    holderFallBacks.more = QStringLiteral(
        "<zone name=\"G\" level=\"shareholder\" parent=\"W\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^G$\">"
        "<field name=\"externalname\" col=\"2\" keytype=\"fallback\"/><newrec><condition type=\"always\"/></newrec></zone>");
    // Here two zones bind the very same field as fall-back, which counts as one key and is
    // allowed.
    Zones sameFieldTwice;
    sameFieldTwice.workKey = QStringLiteral("keytype=\"unique\"");
    sameFieldTwice.titleAttrs = QStringLiteral("keytype=\"fallback\" codetype=\"first\"");
    sameFieldTwice.more = QStringLiteral(
        "<zone name=\"V\" level=\"work\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^V$\">"
        "<field name=\"title\" col=\"2\" keytype=\"fallback\" codetype=\"second\"/>"
        "<newrec><condition type=\"always\"/></newrec></zone>");

    // The log line shows when each check takes place. An empty primary code stops the run while
    // the work is posted; two fall-backs are found after the engine has finished, so the log still
    // ends with "Import terminé" although the outcome is Failed. The missing key gives a general
    // error text and leaves the detail to the log.
    const Case cases[] = {
        {"an empty primary code stops", noEmpty, "W;000;Song A\n", PreImportResult::Failed,
         "Empty code for a \"primary\" key (workcode1). Please ask technical support to change the keytype to "
         "\"unique\" in the filter",
         "--- EXCEPTION : Post(W) --- Empty code for a \"primary\" key (workcode1). Please ask technical support to "
         "change the keytype to \"unique\" in the filter"},
        {"allowed by allowemptypkey", Zones(), "W;000;Song A\n", PreImportResult::Done, "", "Import terminé"},
        {"no primary or fall-back key", noKey, "W;1;Song A\n", PreImportResult::Failed, "Erreur fatale",
         "Fatal error : oeuvres n'ont aucune clé PRIMAIRE ou FALLBACK"},
        {"two work fall-backs", twoFallBacks, "W;1;Song A\n", PreImportResult::Failed,
         "Oeuvres: Un seul index Fallback autorisé", "Import terminé"},
        {"two holder fall-backs", holderFallBacks, "W;1;Song A\nH;N\nG;Last\n", PreImportResult::Failed,
         "Ayants droit: Un seul index Fallback autorisé : name + externalname", "Import terminé"},
        {"one field in two zones", sameFieldTwice, "W;1;Song A\nV;Song B\n", PreImportResult::Done, "",
         "Import terminé"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PreImportResult r = run(c.zones, c.data);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.error, QString::fromUtf8(c.error));
        EXPECT_TRUE(logHas(QString::fromUtf8(c.logLine))) << ci->log.join('\n').toStdString();
    }
    // The field bound in two zones takes its key and code type from the first.
    TInternalField *title = ci->workFields.find(QStringLiteral("title"));
    EXPECT_EQ(title->fKeyType, ktFallback);
    EXPECT_EQ(title->fCodeType, "first");
    EXPECT_EQ(ci->workFields.FallBackField, title);
    // An error after the run leaves the preview usable.
    run(twoFallBacks, "W;1;Song A\n");
    // The outcome is Failed, yet the rows read by the engine are still in the table.
    EXPECT_EQ(rows(ci->vOeu, {"id", "title"}), QStringList{QStringLiteral("1|Song A")});
}

TEST_F(CataloguePreImport, ChainsFromThePartnersChainIdentifiers)
{
    // Work 1: publishers X (30) and Y (20); a creator of 50 in both chains.
    // Work 2: publishers P and Q open and join X, R opens Y, S opens Z; creator
    // K is in X only, creator M in X, Y and Z.
    const QByteArray data =
        "W;1;Split\n"
        "H;PubX\nL;E;30;0;X\n"
        "H;PubY\nL;E;20;0;Y\n"
        "H;Writer\nL;C;50;0;\nC;X\nC;Y\n"
        "W;2;Three\n"
        "H;P\nL;E;25;0;X\n"
        "H;Q\nL;E;25;0;X\n"
        "H;R\nL;E;30;0;Y\n"
        "H;S\nL;E;20;0;Z\n"
        "H;K\nL;A;40;0;\nC;X\n"
        "H;M\nL;C;60;0;\nC;X\nC;Y\nC;Z\n";
    const PreImportResult r = run(Zones(), data);
    ASSERT_EQ(r.outcome, PreImportResult::Done) << r.error.toStdString() << "\n" << ci->log.join('\n').toStdString();
    // The test does not set this: it is found switched on after a run whose lines carry chain
    // identifiers.
    EXPECT_TRUE(ci->MakeChainsFromDirtyChains);
    // A creator's share is divided in proportion to the publishers' shares per chain. In work 2
    // the chains hold 25 + 25 = 50, 30 and 20 out of 100, so the 60 of M become 30, 18 and 12.
    // Letters follow the order in which the chains open: X is A, Y is B, Z is C. The original line
    // keeps its id and takes the last chain; the lines added for the other chains have no id yet,
    // hence null.
    EXPECT_EQ(rows(ci->vAdInOeu, {"idoeu", "id", "idad", "role", "chain", "perfowned"}),
              (QStringList{
                  // 50 = 30 + 20: the line keeps 20 in the last chain, a new line of 30 in the first
                  "1|1|1|E|A|30", "1|2|2|E|B|20", "1|3|3|C|B|20", "1|null|3|C|A|30",
                  // the joining publisher shares the entry; K keeps its share and letter A;
                  // M gets the letter of its last chain and two new lines
                  "2|4|4|E|A|25", "2|5|5|E|A|25", "2|6|6|E|B|30", "2|7|7|E|C|20", "2|8|8|A|A|40",
                  "2|9|9|C|C|12", "2|null|9|C|A|30", "2|null|9|C|B|18"}));
}

TEST_F(CataloguePreImport, MoreThanAHundredChainsInAWorkEndThePreImportNamingTheLine)
{
    QByteArray data = "W;1;Many\n";
    // Each publisher opens a chain of its own, so the 101st passes the limit of 100.
    for (int i = 1; i <= 101; ++i)
        data += "H;P" + QByteArray::number(i) + "\nL;E;1;0;X" + QByteArray::number(i) + "\n";
    data += "W;2;Next\n";
    const PreImportResult r = run(Zones(), data);
    EXPECT_EQ(r.outcome, PreImportResult::Failed);
    EXPECT_EQ(r.error, "Plus de 100 chaînes ou lignes de chaîne dans l'oeuvre 1 (ligne 204 du fichier)");
    EXPECT_TRUE(logHas(QStringLiteral("--- EXCEPTION : Post(W) --- ") + r.error));
}

TEST_F(CataloguePreImport, TerritoriesChainRowsAndMessagesCarryEveryParentId)
{
    Zones z;
    // The added zones hang at different depths: a territory under a holder's line, a message
    // directly under the work. A child record must find the ids of the parents open at that
    // moment.
    z.more = QStringLiteral(
        "<zone name=\"T\" level=\"shinterritory\" parent=\"L\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^T$\">"
        "<field name=\"tisn\" col=\"2\"/><field name=\"perfcoll\" col=\"3\"/>"
        "<newrec><condition type=\"always\"/></newrec></zone>"
        "<zone name=\"M\" level=\"message\" parent=\"W\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^M$\">"
        "<field name=\"msgdate\" col=\"2\"/><field name=\"message\" col=\"3\"/><field name=\"msgcode\" col=\"4\"/>"
        "<newrec><condition type=\"always\"/></newrec></zone>");
    const QByteArray data = "W;1;One\nH;A\nL;C;50;0;\nT;250;100\nT;2136;50\nC;X\n"
                            "H;B\nL;E;50;0;X\nT;250;100\n"
                            "M;2024-03-15;Accepted;RA\n";
    const PreImportResult r = run(z, data);
    ASSERT_EQ(r.outcome, PreImportResult::Done) << r.error.toStdString() << "\n" << ci->log.join('\n').toStdString();
    // The third territory follows the second holder's line and takes ids 2 and 2, while its own id
    // goes on counting through the work.
    EXPECT_EQ(rows(ci->vAdInTerr, {"id", "idoeu", "idad", "idadinoeu", "tisn", "perfcoll"}),
              (QStringList{"1|1|1|1|250|100", "2|1|1|1|2136|50", "3|1|2|2|250|100"}));
    EXPECT_EQ(ci->vAdInTerr.rowsWhere(QStringLiteral("idadinoeu"), 1).size(), 2);
    EXPECT_EQ(rows(ci->vAdChains, {"id", "idoeu", "idad", "IdAdInOeu", "DirtyChain"}), QStringList{"1|1|1|1|X"});
    // The field names of the filter differ from the columns they fill: msgdate goes to detaildate
    // and msgcode to code.
    EXPECT_EQ(rows(ci->vMessages, {"id", "idoeu", "detaildate", "message", "code"}),
              QStringList{"1|1|2024-03-15|Accepted|RA"});
    EXPECT_TRUE(ci->shInTerritoryFields.find(QStringLiteral("perfcoll"))->fused);
    EXPECT_EQ(ci->vtAvailCopFields.back(), (std::pair<int, QString>{6, "DEP collectables"}));
}

TEST_F(CataloguePreImport, SharesAdjustedToAHundredAndDuplicatesChosenByScore)
{
    Zones z;
    // The adjustment is asked for by a named helper on perfowned alone, so mechowned has to stay
    // as read.
    z.perfHelper = QStringLiteral("<helper type=\"userdefined\" when=\"userdefined\" udname=\"adjustsharesto100\"/>");
    const QByteArray data =
        "W;77;T1;;5\nH;A\nL;C;40;10;\nH;B\nL;A;40;10;\n"
        "W;77;T2;;9\nH;C\nL;C;0;30;\nH;D\nL;A;0;30;\n"
        "W;77;T3;;9\n"
        "W;88;T4;;1\n";
    const PreImportResult r = run(z, data);
    ASSERT_EQ(r.outcome, PreImportResult::Done) << r.error.toStdString();
    // 40 + 40 becomes 50 + 50; a zero total and the unmarked mechowned stay.
    EXPECT_EQ(rows(ci->vAdInOeu, {"idoeu", "perfowned", "mechowned"}),
              (QStringList{"1|50|10", "1|50|10", "2|0|30", "2|0|30"}));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Ajustement des parts")));
    // Scores 5, 9, 9 under one code keep the second; another code is kept.
    EXPECT_EQ(rows(ci->vOeu, {"workcode1", "score", "KeepByScore"}),
              (QStringList{"77|5|false", "77|9|true", "77|9|false", "88|1|true"}));

    // A primary key that is not a work code groups on its own column.
    z.workKey = QStringLiteral("keytype=\"unique\"");
    // The codes 1 and 2 differ, so the two works named Same compete only because the title is now
    // the primary key; the score of 4 beats 3.
    z.titleAttrs = QStringLiteral("keytype=\"primary\"");
    ASSERT_EQ(run(z, "W;1;Same;;3\nW;2;Same;;4\nW;3;Other;;1\n").outcome, PreImportResult::Done);
    EXPECT_EQ(rows(ci->vOeu, {"title", "KeepByScore"}), (QStringList{"Same|false", "Same|true", "Other|true"}));
}

TEST_F(CataloguePreImport, SheetNamesPhonosAndTheOptionsAnswer)
{
    const QString book = dir.filePath(QStringLiteral("two.xlsx"));
    {
        kest::sheet::WorkbookWriter w;
        // Both sheets carry the work code 1 and differ in their titles, so a row can be traced
        // back to its sheet.
        for (const char *name : {"Un", "Deux"}) {
            const int s = w.addSheet(QString::fromLatin1(name));
            w.writeText(s, 0, 0, QStringLiteral("W"));
            w.writeText(s, 0, 1, QStringLiteral("1"));
            w.writeText(s, 0, 2, QStringLiteral("Title ") + QString::fromLatin1(name));
            w.writeText(s, 1, 0, QStringLiteral("P"));
            w.writeText(s, 1, 1, QStringLiteral("FR-ABC-01-00001"));
        }
        ASSERT_TRUE(w.save(book));
    }
    Zones z;
    z.filterAttrs = QStringLiteral("type=\"xls\"");
    z.more = QStringLiteral(
        "<zone name=\"P\" level=\"phono\" parent=\"W\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^P$\">"
        "<field name=\"isrc\" col=\"2\"/><newrec><condition type=\"always\"/></newrec></zone>");
    z.root = QStringLiteral("<option name=\"mode\" type=\"string\" defaultvalue=\"a\"/>");
    // Written by hand because run would also write a CSV file and point the options at it in place
    // of the workbook.
    options.filterFilename = write(QStringLiteral("f.lekestcatalogfilter"), z.xml().toUtf8());
    options.fileName = book;
    options.activateFilterOptions = true;

    // Refused: the pre-import ends silently before the file is read.
    int asked = 0;
    // The answer decides whether the import goes on: false means the user refused. The importer
    // handed over has its filter loaded already, so the declared option can be counted.
    options.askOptions = [&](TImporter &imp) {
        ++asked;
        EXPECT_EQ(imp.Options.Count(), 1);
        return false;
    };
    PreImportResult r = ci->RunPreImport(options);
    EXPECT_EQ(r.outcome, PreImportResult::Cancelled);
    // A refusal is no failure: the outcome is Cancelled and there is no error text to show.
    EXPECT_TRUE(r.error.isEmpty());
    EXPECT_EQ(ci->vOeu.rowCount(), 0);

    // The increment makes the comparison true, so this version counts the call and accepts.
    options.askOptions = [&](TImporter &) { return ++asked > 0; };
    r = ci->RunPreImport(options);
    ASSERT_EQ(r.outcome, PreImportResult::Done) << r.error.toStdString() << "\n" << ci->log.join('\n').toStdString();
    // One question per run, refused and accepted: the second sheet does not ask again.
    EXPECT_EQ(asked, 2);
    // Ids go on from one sheet to the next in the same table, and Onglet keeps the sheet each work
    // came from.
    EXPECT_EQ(rows(ci->vOeu, {"id", "title", "Onglet"}), (QStringList{"1|Title Un|Un", "2|Title Deux|Deux"}));
    EXPECT_EQ(rows(ci->vPhono, {"idoeu", "isrc"}), (QStringList{"1|FR-ABC-01-00001", "2|FR-ABC-01-00001"}));
    EXPECT_TRUE(ci->FilterHasPhonos);
    EXPECT_TRUE(logHas(QStringLiteral("Onglet : Deux")));
}

TEST_F(CataloguePreImport, TheStopRequestEndsTheRunAndTheTablesAreRebuiltEachTime)
{
    options.onProgress = [this](int line, int) {
        if (line >= 2)
            ci->AskUserAbort = true;
    };
    PreImportResult r = run(Zones(), kTwoWorks);
    EXPECT_EQ(r.outcome, PreImportResult::Failed);
    EXPECT_EQ(r.status, prsUserAbort);
    EXPECT_TRUE(r.error.startsWith(QStringLiteral("Interruption utilisateur ligne"))) << r.error.toStdString();

    // From another thread while a filter script loops: the script stops at
    // once and the run ends.
    options.onProgress = nullptr;
    Zones looping;
    // Each turn scans a megabyte, so the loop cannot reach the step limit before
    // the stop arrives: the stop lands inside the script, not between two lines.
    looping.titleHelper = QStringLiteral("<helper type=\"code\" when=\"afterread\">"
                                         "var n, i: Integer; s: String; begin s := 'x';"
                                         " for i := 1 to 20 do s := s + s;"
                                         " while True do n := Pos('y', s); end</helper>");
    QByteArray many;
    for (int i = 0; i < 50; ++i)
        many += "W;" + QByteArray::number(i) + ";T\n";
    std::atomic<bool> done{false};
    // The first request waits a little to let the script start, and requests are then repeated
    // until the run has returned, so one that comes too early does no harm to the test.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        while (!done) {
            ci->RequestStop();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto started = std::chrono::steady_clock::now();
    r = run(looping, many);
    // Has to be set before the join, as the other thread leaves its loop on this flag alone.
    done = true;
    stopper.join();
    EXPECT_EQ(r.status, prsUserAbort);
    // The bound only tells a stopped loop from one that never ends: it is not a speed
    // measure, and a loaded machine may take a while.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // The status alone could also come from a stop between two lines; the log entry naming the
    // helper and its field proves that the script itself was interrupted.
    bool interrupted = false;
    for (const QString &l : ci->log)
        interrupted = interrupted || l.contains(QStringLiteral("Exécution interrompue pour le helper \"code\" de W.title"));
    EXPECT_TRUE(interrupted) << ci->log.join('\n').toStdString();

    // A request may still have arrived after the stopped run returned, so a new run must start
    // with the stop cleared. The second run checks that the tables are filled afresh: two works,
    // not four.
    ASSERT_EQ(run(Zones(), kTwoWorks).outcome, PreImportResult::Done);
    ASSERT_EQ(run(Zones(), kTwoWorks).outcome, PreImportResult::Done);
    EXPECT_EQ(ci->vOeu.rowCount(), 2);
    EXPECT_EQ(ci->vAd.rowsWhere(QStringLiteral("idoeu"), 1).size(), 2);
}

TEST(CatalogueFields, LevelsFieldsAndWidths)
{
    // No connection is needed here: defining the levels and fields does not use the database, so
    // this test does without the fixture.
    CatalogueImport ci(nullptr);
    TImporter imp;
    ci.DefineInternalFields(imp);
    QStringList levels;
    // Writes each level as its name, a < and its parent's name; a level with no parent ends at the
    // sign, as "work<" does.
    for (TImpLevel *l : {ci.workLevel, ci.shLevel, ci.shInWorkLevel, ci.shChainsLevel, ci.shInTerritoryLevel,
                         ci.subtitlesLevel, ci.phonoLevel, ci.messageLevel, ci.shCompLevel})
        levels << l->fname + QLatin1Char('<') + (l->fParent ? l->fParent->fname : QString());
    EXPECT_EQ(levels, (QStringList{"work<", "shareholder<work", "shinwork<shareholder", "shchains<shinwork",
                                   "shinterritory<shinwork", "subtitles<work", "phono<work", "message<work",
                                   "shcomplement<work"}));
    // The counts notice a field that is added or lost without this test being changed with it.
    EXPECT_EQ(ci.workFields.Count(), 39);
    EXPECT_EQ(ci.shFields.Count(), 13);
    EXPECT_EQ(ci.shInWorkFields.Count(), 23);
    for (const char *g : {"gstr1", "gstr2", "gstr3", "gint1", "gint2", "gint3", "gflt1", "gflt2", "gflt3", "gstr4",
                          "gstr5", "gstr6", "gstr7"})
        EXPECT_NE(imp.GlobalFields.findByName(QString::fromLatin1(g)), nullptr) << g;
    // Each preview column is as wide as its field's maximum and its database column.
    struct Width {
        TPreviewTable *table;
        const char *column;
        int width;
    };
    for (const Width &w : {Width{&ci.vAd, "name", 100}, Width{&ci.vAd, "aka", 100}, Width{&ci.vAd, "externalname", 60},
                           Width{&ci.vOeu, "territoire", 255}, Width{&ci.vOeu, "notes", 0},
                           Width{&ci.vOeu, "workcode9", 50}}) {
        SCOPED_TRACE(w.column);
        EXPECT_EQ(w.table->columns()[size_t(w.table->col(QString::fromLatin1(w.column)))].width, w.width);
    }
    // A value that is too long is cut to the column's width instead of being refused: 150
    // characters become 100.
    EXPECT_EQ(ci.vAd.converted(ci.vAd.col(QStringLiteral("name")), QString(150, QLatin1Char('n'))).toString().size(), 100);
    TInternalField *title = ci.workFields.find(QStringLiteral("title"));
    EXPECT_EQ(title->fMaxLength, 100);
    EXPECT_EQ(title->fFinalFieldName, "titrelong");
    // The limit of 100 is held by the internal field; the definition handed to the engine keeps 0.
    EXPECT_EQ(title->fFieldDef->fMaxLength, 0);
    EXPECT_EQ(ci.shInWorkFields.find(QStringLiteral("specialsplit"))->fFinalFieldName, "qpspecialsplitrate");
    // Surrounding white space goes first, tabs and line ends included, then the leading zeros; a
    // code made of zeros alone ends up empty and so counts as no code.
    EXPECT_EQ(CatalogueImport::NormalizeCode(QStringLiteral("000")), "");
    EXPECT_EQ(CatalogueImport::NormalizeCode(QStringLiteral(" 0042 ")), "42");
    EXPECT_EQ(CatalogueImport::NormalizeCode(QStringLiteral("\t07\r\n")), "7");
}
