// The catalogue import's validation on PostgreSQL: catalogues pre-imported
// from CSV files and workbooks made by the tests, validated through the
// wizard or with the options given directly, and every written table read
// back against the file.

#include "../core/CoreFixture.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "importengine/zelImporterScriptFunctions.h"
#include "importing/ImportCataloguesDialogs.h"
#include "importing/ImportCataloguesWizard.h"
#include "platform/db/MemTable.h"
#include "platform/sheet/WorkbookWriter.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include "CatalogueFilters.h"
#include "TestDatabase.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <memory>

using namespace kest::importing;
using namespace kest::importengine;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;
using kest::test::whenModal;
using kest::test::writeCatalogueFile;
using kest::test::Zones;
using kest::ui::Dialogs;
using W = TFImportCatalogues;

namespace {

/// A valid IPI: the base followed by its check key.
QString ipi(const QString &base) { return base + kest::core::ComputeCheckKey101(base + QStringLiteral("00")); }

/// Works with a primary ISWC and an internal code of the supplier, holders
/// with an IPI and a "CoAd" code, lines with territories, recordings and messages.
Zones validationZones()
{
    // Columns count from 1 and the first cell of a row names its zone. In "W;T-1;Song
    // A;00:03:25;;;;Sub A" the cell in column 7 (workcode2) is empty and column 8 gives the
    // subtitle, so the semicolons in the data below must be counted with care.
    Zones z;
    z.filterAttrs = QStringLiteral("name=\"Catalogue\" type=\"csv\" delim=\";\"");
    z.workExtra = QStringLiteral("<field name=\"workcode2\" col=\"7\" keytype=\"unique\" codetype=\"internal\"/>"
                                 "<field name=\"subtitle\" col=\"8\"/>");
    // The IPI is the holder's primary key, read from column 5: "H;Dupont
    // Jean;Dupont;Jean;<ipi>;;CA1;58" puts CA1 in column 7 as the CoAd code and 58 in column 8 as
    // societedr.
    z.shcodeAttrs = QStringLiteral("keytype=\"primary\" codetype=\"IPI\"");
    z.holderExtra = QStringLiteral("<field name=\"shcode2\" col=\"7\" keytype=\"unique\" codetype=\"CoAd\"/>"
                                   "<field name=\"societedr\" col=\"8\"/>");
    // Column 6 of an L row, so "L;C;50;40;;33.34" reads role C, 50 performing, 40 mechanical, an
    // empty cell and 33.34.
    z.lineExtra = QStringLiteral("<field name=\"qpdepsacem\" col=\"6\"/>");
    // T hangs under the line L, while P and M hang under the work W. A T row therefore belongs to
    // the L row above it, but P and M rows may follow holders and lines and still reach their
    // work. Each of these rows makes a new record, without any key to merge on.
    z.more = QStringLiteral(
        "<zone name=\"T\" level=\"shinterritory\" parent=\"L\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^T$\">"
        "<field name=\"tisn\" col=\"2\"/><field name=\"perfcoll\" col=\"3\"/><field name=\"mechcoll\" col=\"4\"/>"
        "<newrec><condition type=\"always\"/></newrec></zone>"
        "<zone name=\"P\" level=\"phono\" parent=\"W\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^P$\">"
        "<field name=\"isrc\" col=\"2\"/><field name=\"versiontitle\" col=\"3\"/>"
        "<newrec><condition type=\"always\"/></newrec></zone>"
        "<zone name=\"M\" level=\"message\" parent=\"W\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^M$\">"
        "<field name=\"msgdate\" col=\"2\"/><field name=\"message\" col=\"3\"/><field name=\"msgresult\" col=\"4\"/>"
        "<field name=\"msgcode\" col=\"5\"/><newrec><condition type=\"always\"/></newrec></zone>");
    return z;
}

/// Every table the validation writes, counted: a failed run leaves them all as they were.
const char *kSnapshot =
    "SELECT concat_ws('|', (SELECT count(*) FROM oeu), (SELECT count(*) FROM ad), (SELECT count(*) FROM codesoeuvres),"
    " (SELECT count(*) FROM codesad), (SELECT count(*) FROM copyrightad), (SELECT count(*) FROM subtitles),"
    " (SELECT count(*) FROM importdetails), (SELECT count(*) FROM imports), (SELECT count(*) FROM groupes),"
    " (SELECT count(*) FROM oegroupes), (SELECT count(*) FROM taglinks),"
    " (SELECT count(*) FROM copyrightad WHERE tmpmatchparent IS NOT NULL))";

// Each test gets its own database, connected module and importer. The usual path is store some
// rows, preImport a small file, change a few options, validate, then compare query results as
// joined text. The wizard tests go through wizardOnShares instead and leave ci unused.
class CatalogueValidation : public ::testing::Test
{
protected:
    // The order matters: the module connects to the database, DM points at the module, and ci
    // works on the module's connection. TearDown undoes these steps in reverse.
    void SetUp() override
    {
        InstallPascalScripts();
        db = std::make_unique<TestDatabase>();
        module = std::make_unique<ConnectedModule>(*db);
        kest::core::DM = module->dm.get();
        // Forgets dialog texts left by an earlier test, since the tests compare shownTexts() as a
        // whole.
        Dialogs::resetScript();
        // Two suppliers: tiers is the one the imports run for, other owns the rows that an import
        // for tiers must tell apart from its own.
        tiers = db->scalar(QStringLiteral("INSERT INTO thirdparty (nom) VALUES ('Fournisseur') RETURNING idthirdparty")).toInt();
        other = db->scalar(QStringLiteral("INSERT INTO thirdparty (nom) VALUES ('Autre') RETURNING idthirdparty")).toInt();
        ci = std::make_unique<CatalogueImport>(module->dm->PgConnection1);
    }
    void TearDown() override
    {
        // The wizard goes first, while DM, the module and the database still exist. The pointer is
        // null in tests that open no wizard, and deleting null does nothing.
        delete wizard.data();
        ci.reset();
        // The script compiler and DM live outside the fixture, so they are cleared by hand. DM is
        // set to null before the module it points to is destroyed.
        setScriptCompiler({});
        kest::core::DM = nullptr;
        module.reset();
        db.reset();
    }

    // Writes the bytes under the test's temporary folder and returns the path to hand to the
    // importer. A second call with the same name replaces the file, which the looping tests rely
    // on.
    QString file(const QString &name, const QByteArray &bytes) { return writeCatalogueFile(dir.filePath(name), bytes); }

    /// The pre-import of data through the filter of z.
    void preImport(const Zones &z, const QByteArray &data, const QString &name = QStringLiteral("catalogue.csv"))
    {
        // The filter is written again at each call, so a test may change its Zones between two
        // pre-imports. The rows read stay in ci, where validate() picks them up and where tests
        // may alter them first.
        PreImportOptions p;
        p.filterName = QStringLiteral("Catalogue");
        p.filterFilename = file(QStringLiteral("f.lekestcatalogfilter"), z.xml().toUtf8());
        // A null array means the file is already in dir, as with the workbook test; an empty but
        // non-null array would be written as an empty file.
        p.fileName = data.isNull() ? dir.filePath(name) : file(name, data);
        const PreImportResult r = ci->RunPreImport(p);
        // On failure the importer's own log is printed too, as the outcome alone doesn't tell
        // which row or zone stopped the reading.
        ASSERT_EQ(r.outcome, PreImportResult::Done) << r.error.toStdString() << "\n" << ci->log.join('\n').toStdString();
    }

    /// A wizard on the territories-and-shares page, data pre-imported through the
    /// catalogue filter of the program folder, the supplier and the title choices made.
    void wizardOnShares(const QByteArray &data, int titleStrategy, int manualMatch = -1)
    {
        // The wizard finds its filters through the program folder, so the folder, with its closing
        // slash, and the filter file must be in place before the wizard is built.
        kest::core::ProgramFolder = program.path() + u'/';
        ASSERT_TRUE(QDir(program.path()).mkpath(QStringLiteral("Filters")));
        writeCatalogueFile(program.filePath(QStringLiteral("Filters/catalogue.lekestcatalogfilter")),
                           validationZones().xml().toUtf8());
        // Held by a QPointer and deleted in TearDown. Should the wizard be destroyed earlier, the
        // pointer turns null and no second delete happens.
        wizard = new W;
        wizard->show();
        // The filter is looked up by its file name in the wizard's table, and the assertion stops
        // here if the list does not hold it, rather than focusing a row that doesn't exist.
        const int filter =
            wizard->vtFiltres->locate(QStringLiteral("canonicalname"), QStringLiteral("catalogue.lekestcatalogfilter"));
        ASSERT_GE(filter, 0);
        wizard->vFiltres->setFocusedSourceRow(filter);
        wizard->EFileName->setText(file(QStringLiteral("catalogue.csv"), data));
        // This click runs the pre-import. If it fails the wizard is not on the preview page, and
        // the log it shows is printed with the failure.
        wizard->BNext->click();
        ASSERT_EQ(wizard->currentPage(), W::pgPreview) << wizard->mLog->toPlainText().toStdString();
        wizard->BNext->click();
        ASSERT_EQ(wizard->currentPage(), W::pgValidationOptions);
        // The supplier is chosen before leaving the page, as the following pages and the
        // validation work for it.
        wizard->CBTiers->setValue(tiers);
        wizard->BNext->click();
        // Both values are combo box indexes. The default manualMatch of -1 leaves that box with no
        // selection.
        wizard->cbWorksStrategyUseTitle->setCurrentIndex(titleStrategy);
        wizard->cbWorksStrategyManualMatch->setCurrentIndex(manualMatch);
        wizard->BNext->click();
        ASSERT_EQ(wizard->currentPage(), W::pgTerrAndShares);
        // The helper stops one click short of the validation: the next press of BNext starts the
        // run, so a test can first take a snapshot or prepare a dialog handler.
        ASSERT_TRUE(wizard->BNext->isEnabled());
    }

    /// Options as the pages preset them, for the supplier.
    ValidationOptions options() const
    {
        // The common base for tests without the wizard. Each test overrides just the fields it is
        // about; those on title matching replace strategy 4 with another.
        ValidationOptions o;
        o.filterName = QStringLiteral("Catalogue");
        o.fileName = dir.filePath(QStringLiteral("catalogue.csv"));
        o.idthirdparty = tiers;
        o.idtypegroupe = 5;
        o.titleStrategy = 4;
        // Messages that would open a box are collected in boxes, so a direct run needs no window
        // and the failure test can count them.
        o.showMessage = [this](const QString &m) { boxes << m; };
        return o;
    }

    // Runs on the rows the last preImport left in ci. The run also writes its findings back into
    // ci->vOeu and ci->vAd (realidoeu, isnew, realidad), which tests read afterwards to see where
    // each file row ended up.
    ValidationResult validate(const ValidationOptions &o)
    {
        const ValidationResult r = ci->RunValidation(o);
        return r;
    }

    /// The rows of a query, cells joined by "|" ("null" for NULL).
    QStringList rows(const QString &sql) const
    {
        // Opens a connection of its own for each query, apart from the importer's. It therefore
        // sees committed data only: a run that wrote rows without committing them would look empty
        // here.
        PGconn *c = db->connectRaw();
        PGresult *r = PQexec(c, sql.toUtf8().constData());
        QStringList out;
        // A refused query is recorded as a failure with the server's message and gives an empty
        // list, so the comparison that called it fails as well but the test goes on.
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            ADD_FAILURE() << PQerrorMessage(c);
        } else {
            for (int i = 0; i < PQntuples(r); ++i) {
                QStringList cells;
                // NULL is spelled out because PQgetvalue returns an empty string for it. "a||b"
                // therefore means an empty text in the middle and "a|null|b" a missing value, a
                // difference several tests check.
                for (int j = 0; j < PQnfields(r); ++j)
                    cells << (PQgetisnull(r, i, j) ? QStringLiteral("null") : QString::fromUtf8(PQgetvalue(r, i, j)));
                out << cells.join(u'|');
            }
        }
        // The result and the connection both belong to this call and are released here, on the
        // failing path too.
        PQclear(r);
        PQfinish(c);
        return out;
    }
    QString scalar(const QString &sql) const { return db->scalar(sql); }
    // extra and values are pasted into the statement as they are: both start with a comma, must
    // name the same number of columns and values, and the caller quotes texts himself. For example
    // ", cotage" goes with ", ''". A title holding a quote would break the SQL.
    int storeWork(const QString &title, const QString &extra = {}, const QString &values = {}) const
    {
        return db->scalar(QStringLiteral("INSERT INTO oeu (titrelong%1) VALUES ('%2'%3) RETURNING idoeu")
                              .arg(extra, title, values))
            .toInt();
    }
    // The three arg calls fill the markers from the lowest number up: idoeu takes %1, the pair
    // takes %2 and %3, and the supplier takes %4. Changing their order would shift the values.
    void storeCode(int idoeu, const QString &type, const QString &code, int thirdparty) const
    {
        db->exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code, idthirdparty) VALUES (%1, '%2', '%3', %4)")
                     .arg(idoeu)
                     .arg(type, code)
                     .arg(thirdparty));
    }
    /// A line of copyright already stored for a work.
    void storeLine(int idoeu, int idad, int thirdparty) const
    {
        // No territory is given, so this counts as a main line. The supplier decides whether an
        // import for tiers treats it as its own.
        db->exec(QStringLiteral("INSERT INTO copyrightad (idoeu, idad, role, perfowned, idthirdparty) "
                                "VALUES (%1, %2, 'C', 100, %3)")
                     .arg(idoeu)
                     .arg(idad)
                     .arg(thirdparty));
    }
    // Stores a name and no code, so a test that wants the holder found by code adds the codesad
    // row itself.
    int storeHolder(const QString &name) const
    {
        return scalar(QStringLiteral("INSERT INTO ad (nom) VALUES ('%1') RETURNING idad").arg(name)).toInt();
    }
    // Compares the start only, since the "Phase" and "Total time" lines end with durations that
    // change from run to run.
    static bool hasLine(const QStringList &lines, const QString &start)
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(start); });
    }

    // Both folders are removed with the fixture. dir holds the imported files; program stands for
    // the program folder and its Filters.
    QTemporaryDir dir;
    QTemporaryDir program;
    // Declared in the order of dependence: db, then the module connected to it, then ci on the
    // module's connection. Members are destroyed from last to first, so the order holds even
    // without TearDown.
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ConnectedModule> module;
    std::unique_ptr<CatalogueImport> ci;
    QPointer<W> wizard;
    int tiers = 0, other = 0;
    // Mutable because options() is const and its lambda still has to append here.
    mutable QStringList boxes;
};

// The check key is computed, not typed in, so both codes pass the importer's check and get stored.
// HoldersAreFoundByCodesAndKeepTheirFilledColumns shows what a wrong key gives.
const QString kIpiA = ipi(QStringLiteral("123456789"));
const QString kIpiB = ipi(QStringLiteral("987654321"));

} // namespace

// ---------------------------------------------------------------- end to end

TEST_F(CatalogueValidation, TheWizardWritesTheWholeFileAndTheDatabaseReadsBackAsTheFileSays)
{
    // Two works: the first with a writer in three territories and a publisher,
    // a recording, subtitles and a message; the second with the same writer.
    const QByteArray data = QStringLiteral(
        "W;T-1;Song A;00:03:25;;;;Sub A\n"
        "H;Dupont Jean;Dupont;Jean;%1;;CA1;58\n"
        "L;C;50;40;;33.34\n"
        "T;2136;50;40\nT;250;100;100\nT;276;60;\n"
        "H;Editions X;;;%2;;;\n"
        "L;E;50;60;;66.66\n"
        "T;2136;50;60\n"
        "P;FR-AAA-01-00001;Song A (radio)\n"
        "S;Other title\nS;Song A\n"
        "M;2024-03-15;Accepted;RA;C1\n"
        "W;T-2;Song B\n"
        "H;Dupont Jean;Dupont;Jean;%1;;CA1;58\n"
        "L;C;100;100;;100\n").arg(kIpiA, kIpiB).toUtf8();
    // Strategy 4 with no manual choice. The two works have distinct codes, and the database holds
    // no work yet, so both must be created.
    wizardOnShares(data, 4);
    // An ASSERT that fails inside the helper only leaves the helper. Without this check the test
    // would go on with a wizard on the wrong page, or none at all.
    if (HasFatalFailure())
        return;
    wizard->BNext->click();
    // If the run failed, the texts of the dialogs are the only explanation, so they are printed
    // with the page mismatch.
    ASSERT_EQ(wizard->currentPage(), W::pgFinished) << Dialogs::shownTexts().join('|').toStdString();
    EXPECT_TRUE(wizard->BRestart->isEnabled());
    EXPECT_FALSE(wizard->BPrevious->isEnabled());
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();

    // The test database starts without imports, so the highest number is this run's. It is used
    // below to check that works, lines and messages carry it.
    const QString idimport = scalar(QStringLiteral("SELECT max(idimport) FROM imports"));
    // The query has no WHERE, so it also proves that the run wrote one imports row and no more.
    // The file is stored by name, without its folder.
    EXPECT_EQ(rows(QStringLiteral("SELECT itype, isubtype, nomfic, libelle, filtername, idthirdparty = %1 FROM imports").arg(tiers)),
              QStringList{"CATALOGUE|Principale|catalogue.csv|Catalogue|Catalogue|t"});
    // The ISWC also lands in cocv and the file's subtitle in soustitre. Song B leaves both its
    // duration and subtitle empty, and they are stored as NULL, not as empty text.
    EXPECT_EQ(rows(QStringLiteral("SELECT titrelong, soustitre, cocv, duree, idimport = %1 FROM oeu ORDER BY idoeu").arg(idimport)),
              (QStringList{"Song A|Sub A|T-1|00:03:25|t", "Song B|null|T-2|null|t"}));
    // The P row gives an ISRC code that carries the recording's own title, while the ISWC carries
    // the work's. The empty workcode2 cells give no row, hence three codes for two works.
    EXPECT_EQ(rows(QStringLiteral("SELECT o.titrelong, c.codetype, c.code, c.titre, c.idthirdparty = %1, c.ismain, "
                                  "c.created IS NOT NULL FROM codesoeuvres c JOIN oeu o USING (idoeu) "
                                  "ORDER BY c.codetype, c.code").arg(tiers)),
              (QStringList{"Song A|ISRC|FR-AAA-01-00001|Song A (radio)|t|f|t", "Song A|ISWC|T-1|Song A|t|f|t",
                           "Song B|ISWC|T-2|Song B|t|f|t"}));
    // Dupont Jean appears under both works but is stored once, as his second H row has the same
    // IPI. The 58 of the file is stored as SACEM.
    EXPECT_EQ(rows(QStringLiteral("SELECT nom, lastname, firstname, codecae, codecle, societedr FROM ad ORDER BY idad")),
              (QStringList{QStringLiteral("Dupont Jean|Dupont|Jean|%1|CA1|SACEM").arg(kIpiA),
                           QStringLiteral("Editions X|null|null|%1|null|null").arg(kIpiB)}));
    // The holder's codes are written both here and in the columns of ad checked above: the IPI in
    // codecae, the CoAd code in codecle.
    EXPECT_EQ(rows(QStringLiteral("SELECT a.nom, c.codetype, c.code, c.ismain FROM codesad c JOIN ad a USING (idad) "
                                  "ORDER BY a.idad, c.codetype")),
              (QStringList{"Dupont Jean|CoAd|CA1|f", QStringLiteral("Dupont Jean|IPI|%1|f").arg(kIpiA),
                           QStringLiteral("Editions X|IPI|%1|f").arg(kIpiB)}));
    // The lines: the writer's world line with its two territory lines tied to it.
    EXPECT_EQ(rows(QStringLiteral(
                  "SELECT o.titrelong, a.nom, c.role, c.tisn, c.perfowned, c.mechowned, c.qpdepsacem, c.perfcoll, "
                  "c.mechcoll, c.qpdrmsacem, c.synccoll, p.tisn, p.idad = c.idad, c.tmpmatchparent LIKE '%1-%%', "
                  "c.iscontrolled, c.iscoedmanager, c.created IS NOT NULL AND c.creator IS NOT NULL "
                  "FROM copyrightad c JOIN oeu o USING (idoeu) JOIN ad a USING (idad) "
                  "LEFT JOIN copyrightad p ON p.idcopyright = c.parent ORDER BY c.idoeu, c.idcopyright").arg(idimport)),
              (QStringList{"Song A|Dupont Jean|C|null|50|40|33.34|50|40|null|null|null|null|t|f|f|t",
                           "Song A|Dupont Jean|C|250|null|null|null|100|100|null|null|null|t|t|f|f|t",
                           "Song A|Dupont Jean|C|276|null|null|null|60|null|null|null|null|t|t|f|f|t",
                           "Song A|Editions X|E|null|50|60|66.66|50|60|null|null|null|null|t|f|f|t",
                           "Song B|Dupont Jean|C|null|100|100|100|null|null|null|null|null|null|t|f|f|t"}));
    // Money path: the owned shares of each work's main lines sum as in the file.
    EXPECT_EQ(rows(QStringLiteral("SELECT o.titrelong, round(sum(c.perfowned)::numeric, 2), round(sum(c.mechowned)::numeric, 2), "
                                  "round(sum(c.qpdepsacem)::numeric, 2) "
                                  "FROM copyrightad c JOIN oeu o USING (idoeu) WHERE c.idterritoire IS NULL "
                                  "GROUP BY o.titrelong ORDER BY 1")),
              (QStringList{"Song A|100.00|100.00|100.00", "Song B|100.00|100.00|100.00"}));
    // A line for a territory makes sense only under its main line, so none may be left without a
    // parent.
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM copyrightad WHERE idterritoire IS NOT NULL AND parent IS NULL")),
              QStringList{"0"});
    // Two of the three candidates remain: "Sub A" from the work row and "Other title" from an S
    // row. The S row "Song A" repeats the work's own title and is dropped.
    EXPECT_EQ(rows(QStringLiteral("SELECT o.titrelong, s.title FROM subtitles s JOIN oeu o USING (idoeu) ORDER BY s.title")),
              (QStringList{"Song A|Other title", "Song A|Sub A"}));
    EXPECT_EQ(rows(QStringLiteral("SELECT o.titrelong, d.detaildate::date, d.message, d.ackcode, d.code, "
                                  "d.idimport = %1 FROM importdetails d JOIN oeu o USING (idoeu)").arg(idimport)),
              QStringList{"Song A|2024-03-15|Accepted|RA|C1|t"});
    // Both works go into one group of type 5, the type the wizard presets and options() copies.
    EXPECT_EQ(rows(QStringLiteral("SELECT g.nom, g.idtypegroupe, count(og.idoeu) FROM groupes g "
                                  "JOIN oegroupes og USING (idgroupe) GROUP BY 1, 2")),
              QStringList{"ImportCat Catalogue catalogue|5|2"});

    // Seven lines in a fixed order, with phase 5 reported twice. Adding or removing a log line in
    // the run means changing this list.
    const QStringList log = wizard->mValidationErrors->toPlainText().split(u'\n');
    ASSERT_EQ(log.size(), 7) << log.join('\n').toStdString();
    const QStringList phases{"Phase 1 : ", "Phase 2 : ", "Phase 3 : ", "Phase 4 : ", "Phase 5 : ", "Phase 5 : ",
                             "Total time : "};
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(log[i].startsWith(phases[i])) << log[i].toStdString();
    // The log and the label on the page must show the same total, so the time may not be measured
    // twice.
    EXPECT_EQ(log.last(), QStringLiteral("Total time : ") + wizard->lTimeValidation->text());
    // The last bar has to end full, or a finished run would look as if it had stopped halfway.
    EXPECT_EQ(wizard->pbAdInOeu->value(), wizard->pbAdInOeu->maximum());
}

// ---------------------------------------------------------------- works

TEST_F(CatalogueValidation, WorksAreFoundByTheirCodesWithoutLeadingZeros)
{
    // Four stored works, each reached or missed in its own way. The ISWC belongs to the other
    // supplier and must still match; the internal code 77 belongs to the other supplier and must
    // not; the internal code 88 is the importing supplier's own.
    const int stored = storeWork(QStringLiteral("Stored"));
    storeCode(stored, QStringLiteral("ISWC"), QStringLiteral("000123"), other);
    const int byNumber = storeWork(QStringLiteral("By number"));
    const int foreign = storeWork(QStringLiteral("Foreign"));
    storeCode(foreign, QStringLiteral("internal"), QStringLiteral("77"), other);
    const int mine = storeWork(QStringLiteral("Mine"));
    storeCode(mine, QStringLiteral("internal"), QStringLiteral("88"), tiers);

    Zones z = validationZones();
    // Column 9, so "W;;Three;;;;;;<n>" gives the work number itself as code, with no other code on
    // that row.
    z.workExtra += QStringLiteral("<field name=\"workcode3\" col=\"9\" keytype=\"unique\" codetype=\"ZuUWI\"/>");
    // Rows: a stored code written with zeros; a new code twice (not next to
    // each other, so that the score keeps both); ZuUWI with a work number;
    // another supplier's internal code; the supplier's own.
    preImport(z, QStringLiteral("W;00123;One\nW;00456;Two\nW;;Three;;;;;;%1\nW;0456;Four\nW;;Five;;;;77\n"
                                "W;M-1;Six;;;;88\n")
                     .arg(byNumber)
                     .toUtf8());
    // The last row has an unknown ISWC, M-1, and the supplier's internal code 88: one known code
    // is enough to find the work.
    const ValidationResult r = validate(options());
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // The new works' numbers aren't known in advance, so they are read back by title to build the
    // expected list below.
    const int two = scalar(QStringLiteral("SELECT idoeu FROM oeu WHERE titrelong = 'Two'")).toInt();
    QStringList resolved;
    // One text per row, work number then the isnew flag. The flag is "true" only on the row that
    // created the work: row 4 (0456) reaches the work of row 2 (00456) and shows the same number
    // with an empty flag.
    for (int row = 0; row < ci->vOeu.rowCount(); ++row)
        resolved << ci->vOeu.value(row, QStringLiteral("realidoeu")).toString() + u'/'
                        + ci->vOeu.value(row, QStringLiteral("isnew")).toString();
    const int five = scalar(QStringLiteral("SELECT idoeu FROM oeu WHERE titrelong = 'Five'")).toInt();
    EXPECT_EQ(resolved, (QStringList{QStringLiteral("%1/").arg(stored), QStringLiteral("%1/true").arg(two),
                                     QStringLiteral("%1/").arg(byNumber), QStringLiteral("%1/").arg(two),
                                     QStringLiteral("%1/true").arg(five), QStringLiteral("%1/").arg(mine)}));
    // "456" is stored once; the found works keep their titles (update choice 0).
    EXPECT_EQ(rows(QStringLiteral("SELECT code, count(*) FROM codesoeuvres WHERE codetype = 'ISWC' GROUP BY code ORDER BY code")),
              (QStringList{"000123|1", "456|1", "M-1|1"}));
    // Six rows add two works only. "Four" is absent too: a row that reaches a work created earlier
    // in the same file doesn't rename it here.
    EXPECT_EQ(rows(QStringLiteral("SELECT titrelong FROM oeu ORDER BY idoeu")),
              (QStringList{"Stored", "By number", "Foreign", "Mine", "Two", "Five"}));
    // The other supplier's internal code "77" is now also the supplier's own.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM codesoeuvres WHERE code = '77' AND idthirdparty = %1").arg(tiers)),
              QStringLiteral("1"));
}

TEST_F(CatalogueValidation, InternalNumbersResolveStoredWorksOnly)
{
    const int stored = storeWork(QStringLiteral("Stored"));
    Zones z = validationZones();
    // The file's first column is now the database's own work number. Such a number can only point
    // at a stored work; an unknown one must not create a work under it.
    z.workKey = QStringLiteral("keytype=\"primary\" codetype=\"idoeu\" allowemptypkey=\"1\"");
    preImport(z, QStringLiteral("W;%1;Renamed\nW;999999;Unknown\nH;Nobody;;;;;;\nL;C;100;100;;\nM;2024-01-01;x;y;z\n")
                     .arg(stored)
                     .toUtf8());
    ValidationOptions o = options();
    // Choice 2 lets the file's title replace the stored one, which shows that the first row did
    // reach the work.
    o.updateWorks = 2;
    o.idtag = scalar(QStringLiteral("INSERT INTO tags (name, objecttype) VALUES ('t', 'W') RETURNING idtag")).toInt();
    // With this off the tag also goes to found works, so the stored work gets it although the run
    // creates none.
    o.addTagToNewWorksOnly = false;
    const ValidationResult r = validate(o);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // The unknown number is reported as a message and does not fail the run: the other rows are
    // still written.
    EXPECT_TRUE(r.messages.contains(QStringLiteral("Oeuvre inconnue : 999999"))) << r.messages.join('\n').toStdString();
    EXPECT_EQ(rows(QStringLiteral("SELECT idoeu, titrelong FROM oeu")), QStringList{QStringLiteral("%1|Renamed").arg(stored)});
    EXPECT_EQ(rows(QStringLiteral("SELECT idoeu FROM taglinks")), QStringList{QString::number(stored)});
    // The unknown work gets nothing: no code, line, message or group link; its holder is still created.
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM codesoeuvres UNION ALL SELECT count(*) FROM copyrightad "
                                  "UNION ALL SELECT count(*) FROM importdetails UNION ALL SELECT count(*) FROM oegroupes "
                                  "UNION ALL SELECT count(*) FROM ad")),
              (QStringList{"0", "0", "0", "0", "1"}));
}

// One work, found by its ISWC, is imported under each of the three choices with a file that
// differs in every column compared.
TEST_F(CatalogueValidation, TheWorksUpdateChoiceDecidesWhatAFoundWorkKeeps)
{
    const int societe = scalar(QStringLiteral("INSERT INTO societes (nom) VALUES ('Ed') RETURNING idsociete")).toInt();
    struct Case {
        int update;
        const char *expected;   // titrelong|soustitre|cotage|idsociete is ours|libraryname|cocv
    };
    // Choice 0 keeps the work as it is. Choice 1 fills only what is missing: the NULL subtitle,
    // the empty cotage and the NULL idsociete, while title, library and cocv stay. Choice 2 takes
    // all from the file, so cocv goes from OLD to T-9.
    const Case cases[] = {
        {0, "Old title|null||f|Old lib|OLD"},
        {1, "Old title|New sub|New cotage|t|Old lib|OLD"},
        {2, "New title|New sub|New cotage|t|New lib|T-9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.update);
        // Every case starts from a fresh work, as the one before has changed it. Rows that point
        // to works are deleted before the works.
        db->exec(QStringLiteral("DELETE FROM codesoeuvres; DELETE FROM oegroupes; DELETE FROM oeu"));
        // cotage is stored as an empty text, not NULL, so that choice 1 also proves that empty
        // counts as missing. The code added next is what makes the file's T-9 find this work.
        const int work = storeWork(QStringLiteral("Old title"), QStringLiteral(", cotage, libraryname, cocv"),
                                   QStringLiteral(", '', 'Old lib', 'OLD'"));
        storeCode(work, QStringLiteral("ISWC"), QStringLiteral("T-9"), tiers);
        Zones z = validationZones();
        z.workExtra += QStringLiteral("<field name=\"cotage\" col=\"9\"/><field name=\"libraryname\" col=\"10\"/>");
        preImport(z, "W;T-9;New title;;;;;New sub;New cotage;New lib\n");
        ValidationOptions o = options();
        o.updateWorks = c.update;
        o.idsociete = societe;
        ASSERT_TRUE(validate(o).ok);
        // IS NOT DISTINCT FROM gives f for a NULL idsociete, where a plain equals sign would give
        // NULL and hide the difference in the expected text.
        EXPECT_EQ(rows(QStringLiteral("SELECT titrelong, soustitre, cotage, idsociete IS NOT DISTINCT FROM %1, libraryname, "
                                      "cocv FROM oeu").arg(societe)),
                  QStringList{QString::fromLatin1(c.expected)});
        // The title differs from the stored one, so a row that missed the work would have added a
        // second one.
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM oeu")), QStringLiteral("1"));
    }
}

TEST_F(CatalogueValidation, TitlesMatchByStrategyAndManualMode)
{
    const int societe = scalar(QStringLiteral("INSERT INTO societes (nom) VALUES ('Ed') RETURNING idsociete")).toInt();
    // Three works, each marked for one restricted strategy: s1 belongs to the société, s2 is in
    // the group, and "Other" has the tag. s1 and s2 differ only by case, so ignoring case makes
    // both candidates for the same row.
    const int s1 = storeWork(QStringLiteral("Song"), QStringLiteral(", idsociete"), QStringLiteral(", %1").arg(societe));
    const int s2 = storeWork(QStringLiteral("song"));
    const int so = storeWork(QStringLiteral("Other"));
    const int group = scalar(QStringLiteral("INSERT INTO groupes (nom) VALUES ('G') RETURNING idgroupe")).toInt();
    db->exec(QStringLiteral("INSERT INTO oegroupes (idoeu, idgroupe) VALUES (%1, %2)").arg(s2).arg(group));
    const int tag = scalar(QStringLiteral("INSERT INTO tags (name, objecttype) VALUES ('T', 'W') RETURNING idtag")).toInt();
    db->exec(QStringLiteral("INSERT INTO taglinks (idoeu, idtag) VALUES (%1, %2)").arg(so).arg(tag));
    // The fifth row has the title of a work the third one creates.
    const QByteArray data = "W;N1;Song\nW;N2;SONG\nW;N3;Fresh\nW;N4;x\nW;N5;Fresh\n";
    // One run over the five rows above with a strategy, a manual mode and a case rule, and what
    // must come out of it.
    struct Case {
        int strategy, manual;
        bool ignoreCase;
        int answer;            // of the dialog; 1 stands for s2
        const char *asked;     // the rows' titles the dialog was shown for
        const char *resolved;  // s1, s2, or nK: the work created for row K
    };
    // Manual 2 does not ask, 1 asks for rows whose title matches, 0 asks for each row. With
    // strategy 0 and case respected, SONG matches nothing and becomes n2; ignoring case it gives
    // s1. Strategy 1 searches in the société, 2 in the group (s2), 3 among tagged works: "Other"
    // doesn't match, so row 1 creates a work and row 2, SONG, joins it as n1. The second Fresh
    // gives n3 unless the user answers otherwise.
    const Case cases[] = {
        {0, 2, false, -1, "", "s1,n2,n3,n4,n3"},
        {0, 2, true, -1, "", "s1,s1,n3,n4,n3"},
        {0, 1, false, -1, "Song,Fresh", "n1,n2,n3,n4,n5"},
        {0, 0, false, 1, "Song,SONG,Fresh,x,Fresh", "s2,s2,s2,s2,s2"},
        {1, 2, true, -1, "", "s1,s1,n3,n4,n3"},
        {2, 2, true, -1, "", "s2,s2,n3,n4,n3"},
        {3, 2, true, -1, "", "n1,n1,n3,n4,n3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(c.strategy).arg(c.manual).arg(c.ignoreCase).toStdString());
        // Clears what the previous case created, but keeps the three stored works and the link of
        // s2 to its group. Without that link strategy 2 would have nothing to find.
        db->exec(QStringLiteral("DELETE FROM codesoeuvres; DELETE FROM oegroupes WHERE idgroupe <> %1; "
                                "DELETE FROM oeu WHERE idoeu NOT IN (%2, %3, %4)")
                     .arg(group)
                     .arg(s1)
                     .arg(s2)
                     .arg(so));
        preImport(validationZones(), data);
        ValidationOptions o = options();
        o.titleStrategy = c.strategy;
        o.manualMatch = c.manual;
        o.ignoreCase = c.ignoreCase;
        // All three are set in each case, so the outcome depends on the strategy alone picking the
        // right one.
        o.strategySociete = societe;
        o.strategyGroup = group;
        o.strategyTag = tag;
        QStringList asked;
        // The callback receives the row and a suggested work, and returns the chosen work's
        // number, -1 to create a new one, or 0 to stop the run, as the failure test does. No row
        // here comes with a suggestion.
        o.askWork = [&](int row, int suggested) {
            EXPECT_EQ(suggested, -1);
            asked << ci->vOeu.value(row, QStringLiteral("title")).toString();
            // The table can't hold a real work number, so its 1 is translated to s2 here and -1
            // passes through.
            return c.answer == 1 ? s2 : c.answer;
        };
        const ValidationResult r = validate(o);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(asked.join(u','), QString::fromLatin1(c.asked));
        QStringList resolved;
        for (int row = 0; row < ci->vOeu.rowCount(); ++row) {
            // Turns work numbers into stable names, since new works get different numbers in each
            // case.
            const int id = ci->vOeu.value(row, QStringLiteral("realidoeu")).toInt();
            if (id == s1 || id == s2) {
                resolved << (id == s1 ? QStringLiteral("s1") : QStringLiteral("s2"));
                continue;
            }
            // Searches for the first row with the same work; it stops at the current row at the
            // latest, as that row holds the number. For row 5, Fresh, it stops at index 2, which
            // gives n3: the work created by row 3.
            int first = 0;
            while (ci->vOeu.value(first, QStringLiteral("realidoeu")).toInt() != id)
                ++first;
            resolved << QStringLiteral("n%1").arg(first + 1);
        }
        EXPECT_EQ(resolved.join(u','), QString::fromLatin1(c.resolved));
    }
}

TEST_F(CatalogueValidation, TitlesCompareWholeAndCodeTypesComeFromTheBoxes)
{
    // Titles that one code page would make equal.
    const int greek = storeWork(QStringLiteral("Ωμέγα"));
    // The two Greek titles differ in their last letter only. A comparison that loses such letters
    // would tie the first row to the stored work too.
    preImport(validationZones(), QStringLiteral("W;N1;Ωμέγο;;;;G-1\nW;N2;Ωμέγα\n").toUtf8());
    ValidationOptions o = options();
    // Strategy 0 without questions, so the title alone decides and no askWork is needed.
    o.titleStrategy = 0;
    o.manualMatch = 2;
    // The first code box forces ISWC on workcode1 into "CoCv"; the second empties workcode2's type.
    o.workCodeTypes = QStringList{QStringLiteral("CoCv"), QString()};
    ASSERT_TRUE(validate(o).ok);
    QStringList resolved;
    // Row 1 must get a work of its own and row 2 the stored one.
    for (int row = 0; row < 2; ++row)
        resolved << ci->vOeu.value(row, QStringLiteral("realidoeu")).toString();
    EXPECT_NE(resolved[0], QString::number(greek));
    EXPECT_EQ(resolved[1], QString::number(greek));
    // G-1 keeps an empty type, shown as nothing before the bar and not as "null". N2 is stored
    // under CoCv although its work was found by title.
    EXPECT_EQ(rows(QStringLiteral("SELECT codetype, code FROM codesoeuvres ORDER BY code")),
              (QStringList{"|G-1", "CoCv|N1", "CoCv|N2"}));
}

TEST_F(CatalogueValidation, TheWizardAsksForAMatchAndCreatesTheWorkOnCreer)
{
    // The one stored work makes the first row a match. The second row, "Other", matches nothing,
    // so in manual mode 1 it brings no dialog.
    storeWork(QStringLiteral("Song"));
    wizardOnShares("W;N1;Song\nW;N2;Other\n", 0, 1);
    if (HasFatalFailure())
        return;
    QStringList candidates;
    // The handler must be in place before the click: the dialog is modal and the click does not
    // return until it is closed. It notes the candidates listed and the title shown, then presses
    // the button that creates a new work.
    whenModal<TFImportCatalogue_AskWork>([&](TFImportCatalogue_AskWork *d) {
        for (int r = 0; r < wizard->vFallBackO->recordCount(); ++r)
            candidates << wizard->vFallBackO->value(r, QStringLiteral("key")).toString();
        candidates << d->ETitre->text();
        d->BNewWork->click();
    });
    wizard->BNext->click();
    ASSERT_EQ(wizard->currentPage(), W::pgFinished) << Dialogs::shownTexts().join('|').toStdString();
    EXPECT_EQ(candidates, (QStringList{"Song", "Song"}));
    // Creating on request leaves the stored "Song" alone and adds a second one with the same
    // title.
    EXPECT_EQ(rows(QStringLiteral("SELECT titrelong, count(*) FROM oeu GROUP BY 1 ORDER BY 1")),
              (QStringList{"Other|1", "Song|2"}));
}

TEST_F(CatalogueValidation, RecordingsBringTheISRCsUnlessThereAreNone)
{
    Zones z = validationZones();
    // A second way for an ISRC to come in, as a work key in column 9, next to the P rows of the
    // filter.
    z.workExtra += QStringLiteral("<field name=\"workcode3\" col=\"9\" keytype=\"unique\" codetype=\"ISRC\"/>");
    // With recordings, the ISRC key is not a work code; the recording without ISRC is ignored.
    preImport(z, "W;T-1;One;;;;;;FR-KEY-00-00001\nP;FR-REC-00-00001;Radio\nP;;No isrc\n");
    ASSERT_TRUE(validate(options()).ok);
    // FR-KEY-00-00001 is absent: the file has recordings, so only their ISRCs are stored, with the
    // recording's title.
    EXPECT_EQ(rows(QStringLiteral("SELECT codetype, code, titre FROM codesoeuvres ORDER BY codetype, code")),
              (QStringList{"ISRC|FR-REC-00-00001|Radio", "ISWC|T-1|One"}));
    // Without recordings it is a work code; a second run finds the work and adds nothing.
    z.more.clear();
    // The first run creates the work and stores both codes, the second must find it by them and
    // store nothing again.
    for (int run = 0; run < 2; ++run) {
        preImport(z, "W;T-2;Two;;;;;;FR-KEY-00-00002\n");
        ASSERT_TRUE(validate(options()).ok);
    }
    // The patterns pick the codes ending in 2, so the ones stored by the first part of the test,
    // ending in 1, stay out.
    EXPECT_EQ(rows(QStringLiteral("SELECT codetype, code FROM codesoeuvres WHERE code LIKE '%-2' OR code LIKE '%2' "
                                  "ORDER BY codetype")),
              (QStringList{"ISRC|FR-KEY-00-00002", "ISWC|T-2"}));
    // "One" from the first part and "Two", which two runs have created only once.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM oeu")), QStringLiteral("2"));
}

TEST_F(CatalogueValidation, TwoSheetsMakeTwoGroupsAndNAThePlainName)
{
    // The block below ends the writer's life before the importer opens the file.
    const QString book = dir.filePath(QStringLiteral("book.xlsx"));
    {
        kest::sheet::WorkbookWriter w;
        // Runs on across the sheets: Pop holds T-1 and T-2, Autre T-3 and T-4. The writer counts
        // columns from 0, the filter from 1, so cell 0 is the zone mark.
        int n = 0;
        for (const char *name : {"Pop", "Autre"}) {
            const int s = w.addSheet(QString::fromLatin1(name));
            for (int r = 0; r < 2; ++r) {
                ++n;
                w.writeText(s, r, 0, QStringLiteral("W"));
                w.writeText(s, r, 1, QStringLiteral("T-%1").arg(n));
                w.writeText(s, r, 2, QStringLiteral("Title %1").arg(n));
            }
        }
        ASSERT_TRUE(w.save(book));
    }
    Zones z = validationZones();
    // Replaces the whole CSV description, delimiter included; the type "xls" also reads the .xlsx
    // book.
    z.filterAttrs = QStringLiteral("type=\"xls\"");
    // The null array tells preImport to take the book already saved in dir.
    preImport(z, QByteArray(), QStringLiteral("book.xlsx"));
    // A sheet name no workbook may hold, as a filter may give it.
    ASSERT_EQ(ci->vOeu.value(2, QStringLiteral("Onglet")).toString(), QStringLiteral("Autre"));
    // Rows 2 and 3 are those of the second sheet, as the assertion above confirms. They are
    // changed in memory after the pre-import and before the validation, which reads the sheet name
    // from here.
    for (int row : {2, 3})
        ci->vOeu.setValue(row, QStringLiteral("Onglet"), QStringLiteral("N/A"));
    ValidationOptions o = options();
    o.fileName = book;
    // The blanks around the name must go: the groups are "Lot - Pop" and, for N/A, plain "Lot".
    o.groupName = QStringLiteral("  Lot  ");
    ASSERT_TRUE(validate(o).ok);
    EXPECT_EQ(rows(QStringLiteral("SELECT g.nom, string_agg(o.titrelong, ',' ORDER BY o.titrelong) FROM groupes g "
                                  "JOIN oegroupes og USING (idgroupe) JOIN oeu o USING (idoeu) GROUP BY g.idgroupe, g.nom "
                                  "ORDER BY g.idgroupe")),
              (QStringList{"Lot - Pop|Title 1,Title 2", "Lot|Title 3,Title 4"}));
}

TEST_F(CatalogueValidation, TwoRowsOnOneWorkGiveTheLaterRowsLines)
{
    // A created work reached again, and a stored one reached twice: the later row's holders count.
    const int stored = storeWork(QStringLiteral("Stored"));
    storeCode(stored, QStringLiteral("ISWC"), QStringLiteral("S-1"), tiers);
    // N-1 and S-1 each come twice, apart from one another, with a different holder each time. The
    // first pair shares a work the run creates, the second a work already stored.
    const QByteArray data = "W;N-1;New\nH;First;;;;;;\nL;C;100;100;;\n"
                            "W;S-1;Stored\nH;Early;;;;;;\nL;C;100;100;;\n"
                            "W;X;Between\n"
                            "W;N-1;New again\nH;Second;;;;;;\nL;C;100;100;;\n"
                            "W;S-1;Stored again\nH;Late;;;;;;\nL;C;100;100;;\n";
    // Choice 0 gives lines to new works only, so Stored gets none. Choice 3 also serves a found
    // work that has no line yet, so Stored gets "Late" and not "Early".
    for (int update : {0, 3}) {
        SCOPED_TRACE(update);
        // Stored keeps its code S-1, or the next run would create a second work instead of finding
        // it. Deleting N-1 makes New a new work again in each round.
        db->exec(QStringLiteral("DELETE FROM copyrightad; DELETE FROM codesoeuvres WHERE code <> 'S-1'; "
                                "DELETE FROM oegroupes; DELETE FROM oeu WHERE idoeu <> %1").arg(stored));
        preImport(validationZones(), data);
        ValidationOptions o = options();
        o.updateAD = update;
        ASSERT_TRUE(validate(o).ok);
        const QStringList expected = update == 0 ? QStringList{"New|Second|100"}
                                                 : QStringList{"Stored|Late|100", "New|Second|100"};
        // The count of lines matters as much as the names: the earlier row's line must not remain
        // beside the later one.
        EXPECT_EQ(rows(QStringLiteral("SELECT o.titrelong, a.nom, c.perfowned FROM copyrightad c JOIN oeu o USING (idoeu) "
                                      "JOIN ad a USING (idad) ORDER BY o.idoeu")),
                  expected);
    }
}

// ---------------------------------------------------------------- rights holders and lines

TEST_F(CatalogueValidation, TheRightsHoldersUpdateChoiceDecidesTheFoundWorksLines)
{
    // One run with a holders update choice, and the lines each of three works must end with: Found
    // has lines, Bare has none, New is created by the run.
    struct Case {
        int update;
        QStringList lines;   // work|holder|supplier is ours
    };
    // Choice 0 leaves found works alone, even Bare. Choice 1 replaces the supplier's own lines and
    // keeps those of others. Choice 2 replaces them all. Choice 3 writes only where a work has no
    // line. New gets its line under each choice.
    const Case cases[] = {
        {0, {"Found|Mine|t", "Found|Theirs|f", "Bare|null|null", "New|Imported|t"}},
        {1, {"Found|Theirs|f", "Found|Imported|t", "Bare|Imported|t", "New|Imported|t"}},
        {2, {"Found|Imported|t", "Bare|Imported|t", "New|Imported|t"}},
        {3, {"Found|Mine|t", "Found|Theirs|f", "Bare|Imported|t", "New|Imported|t"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.update);
        db->exec(QStringLiteral("DELETE FROM copyrightad; DELETE FROM codesoeuvres; DELETE FROM codesad; "
                                "DELETE FROM oegroupes; DELETE FROM oeu; DELETE FROM ad"));
        const int found = storeWork(QStringLiteral("Found"));
        const int bare = storeWork(QStringLiteral("Bare"));
        storeCode(found, QStringLiteral("ISWC"), QStringLiteral("F-1"), tiers);
        storeCode(bare, QStringLiteral("ISWC"), QStringLiteral("B-1"), tiers);
        // One line of each supplier on the same work, which is what tells choice 1 from choice 2.
        storeLine(found, storeHolder(QStringLiteral("Mine")), tiers);
        storeLine(found, storeHolder(QStringLiteral("Theirs")), other);
        preImport(validationZones(), "W;F-1;Found\nH;Imported;;;;;;\nL;C;100;100;;\n"
                                     "W;B-1;Bare\nH;Imported;;;;;;\nL;C;100;100;;\n"
                                     "W;N-1;New\nH;Imported;;;;;;\nL;C;100;100;;\n");
        ValidationOptions o = options();
        o.updateAD = c.update;
        ASSERT_TRUE(validate(o).ok);
        // The left joins keep a work without lines in the result, as "Bare|null|null".
        EXPECT_EQ(rows(QStringLiteral("SELECT o.titrelong, a.nom, c.idthirdparty = %1 FROM oeu o "
                                      "LEFT JOIN copyrightad c USING (idoeu) LEFT JOIN ad a USING (idad) "
                                      "ORDER BY o.idoeu, c.idcopyright").arg(tiers)),
                  c.lines);
        // The holder is found by name for every work: created once.
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ad WHERE nom = 'Imported'")), QStringLiteral("1"));
    }
}

TEST_F(CatalogueValidation, HoldersAreFoundByCodesAndKeepTheirFilledColumns)
{
    // Stored: an IPI with leading zeros, a holder with a name and no first name.
    const QString shortIpi = ipi(QStringLiteral("12345678"));
    const int zeros = storeHolder(QStringLiteral("Zeros"));
    // Stored with three leading zeros and without a supplier. The file writes the same code with
    // zeros too, and both must meet.
    db->exec(QStringLiteral("INSERT INTO codesad (idad, codetype, code) VALUES (%1, 'IPI', '000%2')").arg(zeros).arg(shortIpi));
    const int named = storeHolder(QStringLiteral("Named"));
    // The first name is missing and codecle is filled, so one holder shows both sides of a filling
    // update. The marker %1 appears twice and one arg fills both.
    db->exec(QStringLiteral("UPDATE ad SET codecle = 'OLD' WHERE idad = %1; "
                            "INSERT INTO codesad (idad, codetype, code, idthirdparty) VALUES (%1, 'CoAd', 'K-1', %2)")
                 .arg(named)
                 .arg(tiers));
    // Too long for the code column: the import has to report it and store nothing, since a cut
    // code would be a different code.
    const QString longCode = QStringLiteral("CODE-OF-TWENTY-FIVE-CHARS");
    // Guards the test itself: if this number happened to have a right check key, the "Bad key" row
    // would prove nothing.
    ASSERT_FALSE(kest::core::IsCheckKey101Valid(QStringLiteral("12345678999")));
    struct Case {
        int updateAD, updateWorks;
        const char *named;   // nom|firstname|codecle of the holder found by its CoAd code
    };
    // The two choices differ in each case, so a holder following the works' choice by mistake
    // would show. 0 changes nothing, 1 fills the missing first name and keeps OLD, 2 also puts K-1
    // over OLD. The name stays "Named" throughout, although the file says "Renamed".
    const Case cases[] = {{0, 1, "Named|null|OLD"}, {1, 0, "Named|Paul|OLD"}, {2, 1, "Named|Paul|K-1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.updateAD * 10 + c.updateWorks);
        // Puts the holder back to its starting state, as the previous case may have filled it. The
        // works and other holders stay from one case to the next.
        db->exec(QStringLiteral("UPDATE ad SET firstname = NULL, codecle = 'OLD' WHERE idad = %1").arg(named));
        preImport(validationZones(),
                  QStringLiteral("W;T-1;One\n"
                                 "H;Other name;;;000%1;;;\nL;C;25;25;;\n"       // the IPI stored with zeros
                                 "H;Renamed;;Paul;;;K-1;\nL;C;25;25;;\n"        // the CoAd code
                                 "H;Bad key;;;12345678999;;;58\nL;A;25;25;;\n"  // a wrong check key
                                 "H;Long;;;;;%2;99999\nL;A;25;25;;\n")
                      .arg(shortIpi, longCode)
                      .toUtf8());
        ValidationOptions o = options();
        o.updateAD = c.updateAD;
        o.updateWorks = c.updateWorks;
        const ValidationResult r = validate(o);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(rows(QStringLiteral("SELECT nom, firstname, codecle FROM ad WHERE idad = %1").arg(named)),
                  QStringList{QString::fromLatin1(c.named)});
        // Found by its code, the holder keeps its name although the file gives "Other name".
        EXPECT_EQ(scalar(QStringLiteral("SELECT nom FROM ad WHERE idad = %1").arg(zeros)), QStringLiteral("Zeros"));
        // vAd holds the holders in file order: 0 is the IPI with zeros, 1 the CoAd code, 2 the bad
        // key, 3 the long code.
        QStringList holders;
        for (int row = 0; row < ci->vAd.rowCount(); ++row)
            holders << ci->vAd.value(row, QStringLiteral("realidad")).toString();
        EXPECT_EQ(holders[0], QString::number(zeros));
        EXPECT_EQ(holders[1], QString::number(named));
        // New holders: the bad key is neither looked up nor stored; the long code is told, not cut.
        EXPECT_EQ(rows(QStringLiteral("SELECT nom, societedr, codecae FROM ad WHERE idad = ANY('{%1,%2}') ORDER BY idad")
                           .arg(holders[2], holders[3])),
                  (QStringList{"Bad key|SACEM|null", "Long|99999|null"}));
        // Neither the wrong IPI nor the long code may slip into the code table, whole or
        // shortened.
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM codesad WHERE idad IN (%1, %2)").arg(holders[2], holders[3])),
                  QStringLiteral("0"));
        EXPECT_TRUE(r.messages.contains(
            QStringLiteral("Code trop long, non enregistré : Long (CoAd : %1)").arg(longCode)))
            << r.messages.join('\n').toStdString();
    }
    // After three runs there is still one row: the IPI written with zeros was recognised and not
    // added under another spelling.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM codesad WHERE idad = %1").arg(zeros)), QStringLiteral("1"));
}

TEST_F(CatalogueValidation, TerritoriesSharesAndTheRestriction)
{
    // 2136 stands for the world, 250 for France. The first work has both, the second the world
    // only, the third no territory row at all.
    const QByteArray data = "W;T-1;France\nH;A;;;;;;\nL;C;60;60;;50\nT;250;100;90\nT;2136;40;30\n"
                            "W;T-2;World\nH;B;;;;;;\nL;C;100;100;;\nT;2136;100;100\n"
                            "W;T-3;None\nH;C;;;;;;\nL;C;100;100;;\n";
    // One run over the three works with a territory setting, and the lines it must give.
    struct Case {
        const char *name;
        bool ignore;
        int restrict;    // 0: none
        int perfBox;     // the key of the perfowned box
        QStringList lines;   // title|tisn|perfowned|perfcoll|mechcoll|qpdepsacem|has a parent
    };
    // A 2136 row fills the main line (40 and 30); 250 makes a line of its own (100 and 90).
    // Ignoring territories, the main line takes 100 and 90 and no territory line remains.
    // Restricting to 250 keeps only the work with a row for it: the world row of the second
    // doesn't count. Restricting to 392, which no row claims, gives the same lines as no
    // restriction.
    const Case cases[] = {
        {"territories", false, 0, 4,
         {"France|null|60|40|30|50|f", "France|250|null|100|90|null|t", "World|null|100|100|100|null|f",
          "None|null|100|null|null|null|f"}},
        {"ignored", true, 0, 4,
         {"France|null|60|100|90|50|f", "World|null|100|100|100|null|f", "None|null|100|null|null|null|f"}},
        {"not assigned", false, 0, 0,
         {"France|null|null|40|30|50|f", "France|250|null|100|90|null|t", "World|null|null|100|100|null|f",
          "None|null|null|null|null|null|f"}},
        {"France only", false, 250, 4, {"France|null|60|40|30|50|f", "France|250|null|100|90|null|t"}},
        {"Japan claimed nowhere", false, 392, 4,
         {"France|null|60|40|30|50|f", "France|250|null|100|90|null|t", "World|null|100|100|100|null|f",
          "None|null|100|null|null|null|f"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db->exec(QStringLiteral("DELETE FROM copyrightad; DELETE FROM codesoeuvres; DELETE FROM codesad; "
                                "DELETE FROM oegroupes; DELETE FROM oeu; DELETE FROM ad"));
        preImport(validationZones(), data);
        ValidationOptions o = options();
        o.ignoreTerritories = c.ignore;
        // The option is left untouched for 0, so those cases run with its default and not with a
        // territory numbered 0.
        if (c.restrict)
            o.restrictTisn = c.restrict;
        // Index 3 is the box for perfowned: 4 assigns the file's share to it, 0 assigns nothing
        // and the column stays NULL while the others are written.
        o.shareKeys[3] = c.perfBox;
        ASSERT_TRUE(validate(o).ok);
        EXPECT_EQ(rows(QStringLiteral("SELECT o.titrelong, c.tisn, c.perfowned, c.perfcoll, c.mechcoll, c.qpdepsacem, "
                                      "c.parent IS NOT NULL FROM copyrightad c JOIN oeu o USING (idoeu) ORDER BY c.idoeu, c.idcopyright")),
                  c.lines);
        // Each territory line names its holder's main line of the same work and role.
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM copyrightad c JOIN copyrightad p ON p.idcopyright = c.parent "
                                        "WHERE p.idoeu = c.idoeu AND p.idad = c.idad AND p.role = c.role "
                                        "AND p.idterritoire IS NULL AND c.idterritoire IS NOT NULL")),
                  scalar(QStringLiteral("SELECT count(*) FROM copyrightad WHERE idterritoire IS NOT NULL")));
    }
}

TEST_F(CatalogueValidation, NoHolderNoRetainedRow)
{
    // Without rights holders: works, codes, recordings and messages, no line and no phase 2 or 3.
    const int stored = storeWork(QStringLiteral("Stored"));
    // The stored work is found by its code and already has a line, which the import below must
    // leave in place.
    storeCode(stored, QStringLiteral("ISWC"), QStringLiteral("S-1"), tiers);
    storeLine(stored, storeHolder(QStringLiteral("Kept")), tiers);
    preImport(validationZones(), "W;S-1;Stored\nW;T-1;One\nP;FR-X-1;R\nM;2024-01-01;m;r;c\n");
    ValidationOptions o = options();
    // Choice 2 would replace every line of a found work. As the file has no holder there is
    // nothing to replace them with, and the old line must survive.
    o.updateAD = 2;
    ValidationResult r = validate(o);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // With no holder in the file the run skips the phases on holders and lines, and their log
    // lines don't appear.
    EXPECT_FALSE(hasLine(r.messages, QStringLiteral("Phase 2 : ")));
    EXPECT_FALSE(hasLine(r.messages, QStringLiteral("Phase 3 : ")));
    // One line kept; three codes: S-1, T-1 and the recording's FR-X-1; one message.
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM copyrightad UNION ALL SELECT count(*) FROM codesoeuvres "
                                  "UNION ALL SELECT count(*) FROM importdetails")),
              (QStringList{"1", "3", "1"}));

    // No retained row: an imports row, the holders, nothing else.
    preImport(validationZones(), "W;T-5;Five\nH;Holder;;;;;;\nL;C;100;100;;\n");
    // Unticks the only work after the pre-import, as a user might in the preview. The run must
    // then succeed with nothing to write for works.
    ci->vOeu.setValue(0, QStringLiteral("importthis"), false);
    // The group of the first run is already there, so the count is compared before and after
    // instead of with zero.
    const QString groups = scalar(QStringLiteral("SELECT count(*) FROM groupes"));
    r = validate(options());
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM oeu WHERE titrelong = 'Five'")), QStringLiteral("0"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM groupes")), groups);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ad WHERE nom = 'Holder'")), QStringLiteral("1"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM copyrightad")), QStringLiteral("1"));
    // The import is still recorded, under the number the result returns.
    EXPECT_EQ(scalar(QStringLiteral("SELECT itype FROM imports WHERE idimport = %1").arg(r.idimport)), QStringLiteral("CATALOGUE"));
}

// ---------------------------------------------------------------- failures

TEST_F(CatalogueValidation, AFailedRunLeavesTheDatabaseAsItWasAndTheNextRunStartsClean)
{
    // A stored work with a line that choice 2 would delete, so a failed run has something to lose
    // and not only things to add.
    const int stored = storeWork(QStringLiteral("Stored"));
    storeCode(stored, QStringLiteral("ISWC"), QStringLiteral("S-1"), tiers);
    storeLine(stored, storeHolder(QStringLiteral("Old")), tiers);
    // A mark from an earlier import. The run writes to this column, so it shows whether an update
    // was rolled back, which the counts alone would not.
    db->exec(QStringLiteral("UPDATE copyrightad SET tmpmatchparent = '1-1'"));
    // Touches each table the snapshot counts except codes of holders and tags: a found work, a new
    // one, lines, a territory, a subtitle, a recording and a message.
    const QByteArray good = "W;S-1;Stored\nH;A;;;;;;\nL;C;100;100;;\nT;250;100;100\n"
                            "W;T-1;New\nH;B;;;;;;\nL;C;100;100;;\nS;Sub\nP;FR-1;R\nM;2024-01-01;m;r;c\n";
    // One way to make a run fail: rows added after the good ones, so that work is under way when
    // the failure comes, a change made just before the run, and the text the error must contain.
    struct Case {
        const char *name;
        QByteArray extra;
        std::function<void(ValidationOptions &)> arrange;
        QString error;
    };
    // Failures at different depths: in the data, by the user during the run or in the match
    // dialog, by the server on a work or on a line, and by a duplicate key. Each must end the same
    // way.
    const Case cases[] = {
        {"unknown TIS-N", "W;T-2;Bad\nH;C;;;;;;\nL;C;100;100;;\nT;9999;100;100\n", {}, QStringLiteral("Unknown TisN : 9999")},
        {"interrupted", "",
         [this](ValidationOptions &o) {
             // Raises the flag from inside the run, on the second step of the holders' bar, so the
             // stop comes after some of the work has been done.
             o.onProgress = [this](int bar, int position, int) {
                 if (bar == vbHolders && position == 1)
                     ci->ValidationInterrupted = true;
             };
         },
         QStringLiteral("Interruption utilisateur")},
        {"interrupted in the manual match", "",
         [](ValidationOptions &o) {
             // Manual mode 0 asks for each row, and the answer 0 stands for the user giving up.
             o.titleStrategy = 0;
             o.manualMatch = 0;
             o.askWork = [](int, int) { return 0; };
         },
         QStringLiteral("Interruption utilisateur")},
        {"refused by the database", "W;T-3;Refused\nH;D;;;;;;\nL;C;100;100;;\n",
         [this](ValidationOptions &) {
             // The trigger stays for the later cases but reacts only to the title "Refused", which
             // none of them has. It is dropped after the loop.
             db->exec(QStringLiteral("CREATE OR REPLACE FUNCTION refuse_title() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                     "IF NEW.titrelong = 'Refused' THEN RAISE EXCEPTION 'titre refusé'; END IF; "
                                     "RETURN NEW; END $$; "
                                     "CREATE TRIGGER refuse_title BEFORE INSERT ON oeu FOR EACH ROW "
                                     "EXECUTE FUNCTION refuse_title()"));
         },
         QStringLiteral("titre refusé")},
        {"a line refused by the database", "W;T-4;Line\nH;E;;;;;;\nL;X;100;100;;\n",
         [this](ValidationOptions &) {
             // Same idea one step later: the works go in and the server refuses a line, through
             // role X, which no other case uses.
             db->exec(QStringLiteral("CREATE OR REPLACE FUNCTION refuse_line() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                     "IF NEW.role = 'X' THEN RAISE EXCEPTION 'ligne refusée'; END IF; "
                                     "RETURN NEW; END $$; "
                                     "CREATE TRIGGER refuse_line BEFORE INSERT ON copyrightad FOR EACH ROW "
                                     "EXECUTE FUNCTION refuse_line()"));
         },
         QStringLiteral("ligne refusée")},
        {"a fall-back name twice, not looked up", "W;T-5;Dup\nH;Same;;;;;;\nL;C;50;50;;\nH;Same;;;;;;\nL;C;50;50;;\n",
         [this](ValidationOptions &) { ci->shFields.find(QStringLiteral("name"))->fKeepMe = false; },
         QStringLiteral("Clé de correspondance en double : Same (Fallback sur le champ nom, idad=")},
    };
    // Taken once, before the loop: each case is compared with the first state, so a small leak in
    // one case would also show in the next ones.
    const QString before = scalar(QString::fromLatin1(kSnapshot));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        preImport(validationZones(), good + c.extra);
        ValidationOptions o = options();
        o.updateAD = 2;
        // Runs after the pre-import, because the last case changes a field of the list that ci
        // holds for this file. The first case has nothing to arrange.
        if (c.arrange)
            c.arrange(o);
        const ValidationResult r = validate(o);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(c.error)) << r.error.toStdString();
        // The closing line is logged on failure as well, so the log always tells that the run has
        // ended.
        EXPECT_TRUE(hasLine(r.messages, QStringLiteral("Total time : ")));
        EXPECT_EQ(scalar(QString::fromLatin1(kSnapshot)), before);
        EXPECT_EQ(scalar(QStringLiteral("SELECT tmpmatchparent FROM copyrightad")), QStringLiteral("1-1"));
    }
    // Only the duplicate key opens a box. The other failures are reported through the result
    // alone.
    EXPECT_TRUE(boxes.size() == 1 && boxes[0].startsWith(QStringLiteral("Clé de correspondance en double : Same")))
        << boxes.join('|').toStdString();
    db->exec(QStringLiteral("DROP TRIGGER refuse_title ON oeu; DROP TRIGGER refuse_line ON copyrightad"));

    // After the failures, a run writes the file once, and the old lines of the found work go.
    preImport(validationZones(), good);
    // The same importer object goes on after six failures, which proves that no open transaction,
    // flag or half-filled table is left in it.
    ValidationOptions o = options();
    o.updateAD = 2;
    const ValidationResult r = validate(o);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // The line of "Old" is gone, replaced by those of A, and the 250 row follows its main line.
    EXPECT_EQ(rows(QStringLiteral("SELECT o.titrelong, a.nom, c.tisn, c.perfowned, c.perfcoll FROM copyrightad c "
                                  "JOIN oeu o USING (idoeu) JOIN ad a USING (idad) ORDER BY c.idcopyright")),
              (QStringList{"Stored|A|null|100|null", "Stored|A|250|null|100", "New|B|null|100|null"}));
    // One imports row in all: the failed runs left none behind.
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM oeu UNION ALL SELECT count(*) FROM subtitles "
                                  "UNION ALL SELECT count(*) FROM importdetails UNION ALL SELECT count(*) FROM imports")),
              (QStringList{"2", "1", "1", "1"}));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM copyrightad WHERE tmpmatchparent LIKE '%1-%'").arg(r.idimport)),
              QStringLiteral("3"));
}

TEST_F(CatalogueValidation, TheWizardStaysOnTheProgressPageWhenTheRunFails)
{
    // The wizard's failure paths: the message, the page kept, Next disabled and Back offered.
    wizardOnShares("W;T-1;One\nH;A;;;;;;\nL;C;100;100;;\nT;9999;1;1\n", 4);
    if (HasFatalFailure())
        return;
    // Nothing has been validated yet, so both failures below are measured against this state.
    const QString before = scalar(QString::fromLatin1(kSnapshot));
    const QString interrupted = QStringLiteral("Validation annulée, rien n'a été importé : Interruption utilisateur");
    const QString unknown = QStringLiteral("Validation annulée, rien n'a été importé : Unknown TisN : 9999");
    // The order counts: the interruption comes first and stops the run before the unknown
    // territory is reported. The second round is left alone and runs into 9999. Both use the same
    // pre-import, so the wizard must be able to start again after a failure.
    for (const QString &expected : {interrupted, unknown}) {
        SCOPED_TRACE(expected.toStdString());
        // Clears the texts of the previous round, so that exactly one message is expected in each.
        Dialogs::resetScript();
        // The button is pressed while the run lets the window repaint.
        if (expected == interrupted)
            QTimer::singleShot(0, wizard, [this] {
                // Checked from inside the run: the user can interrupt it but can't go back while
                // it is working.
                EXPECT_TRUE(wizard->BInterruptValidation->isVisible());
                EXPECT_FALSE(wizard->BPrevious->isEnabled());
                wizard->BInterruptValidation->click();
            });
        wizard->BNext->click();
        // The page with the log stays in view, so the user can read why the run stopped.
        EXPECT_EQ(wizard->currentPage(), W::pgValidationProgress);
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{expected});
        EXPECT_FALSE(wizard->BNext->isEnabled());
        EXPECT_TRUE(wizard->BPrevious->isEnabled());
        EXPECT_EQ(scalar(QString::fromLatin1(kSnapshot)), before);
        // Going back reaches the page where BNext starts the validation, which the next round
        // needs.
        wizard->BPrevious->click();
        EXPECT_EQ(wizard->currentPage(), W::pgTerrAndShares);
    }
}
