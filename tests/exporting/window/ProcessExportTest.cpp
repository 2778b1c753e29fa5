// Running one export format from the catalogue export window on a seeded
// database: the CWR file written into the third party's folder and checked by the
// independent reader, the export recorded in exports and Exports_Oeuvres, and
// every way a format ends early, each checked against the files, the rows and the
// file-number lock it leaves.
#include "../../records/RecordsFixture.h"
#include "ExportWindowTestSupport.h"
#include "../CwrFileCheck.h"
#include "../ExportTestSupport.h"

#include "core/DM_QuickQueries.h"
#include "exporting/formats/CWRExporter.h"
#include "exporting/window/ExportCatalogueV3.h"
#include "exporting/window/ExportFormats.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

using namespace kest::exporting;
using kest::test::chainFixture;
using kest::test::FailingUploadWindow;
using kest::ui::Dialogs;

namespace {

/// A CWR exporter that refuses its file name, or whose save writes no file.
class RefusingCwrExporter : public CWRExporter
{
public:
    // The arguments come from the context the window hands to its factory, so this exporter writes
    // for the same company, folder and connection as a run's real one; the -1 and the "000" are
    // fixed here. Only the two flags change its behaviour.
    RefusingCwrExporter(const ExportFormatContext &c, bool refuseName, bool saveNothing)
        : CWRExporter(c.report, c.idThirdParty, c.company.codecae, c.company.cwr_senderid, -1,
                      c.company.cwr_3lettercode, QStringLiteral("000"), c.folder, false, true, c.newStyle, c.connection),
          m_refuseName(refuseName), m_saveNothing(saveNothing)
    {
    }
    // A refused name returns false before the base method is called, so the base never sees the
    // name. Without the flag the answer is the base's own.
    bool DefineFilename(const QString &AFilename) override
    {
        return !m_refuseName && CWRExporter::DefineFilename(AFilename);
    }
    // The count goes up before the base does its work, so it tells that the caller got as far as
    // the headers even if the base then throws.
    void AddFileHeaders() override
    {
        ++headers;
        CWRExporter::AddFileHeaders();
    }
    // With the flag set this returns normally and writes nothing. The caller gets no exception and
    // has to notice from the exporter's state that there is no file.
    void SaveFile() override
    {
        if (!m_saveNothing)
            CWRExporter::SaveFile();
    }
    int headers = 0;

private:
    bool m_refuseName, m_saveNothing;
};

/// A window whose exporter may be a refusing one, and that counts its uploads.
class ScriptedWindow : public TFExportCatalogueV3
{
public:
    using TFExportCatalogueV3::TFExportCatalogueV3;
    // The factory is the point where a test changes the outcome of a run. The flags are read when
    // the exporter is built, so they must be set after the window is opened and before
    // ProcessExport is called.
    std::unique_ptr<AbstractExporter> BuildExporter(const ExportFormatDef &format,
                                                    const ExportFormatContext &context) override
    {
        // The format is not looked at here: with either flag set the result is a CWR exporter
        // whatever was asked for, so the flags suit runs of the CWR format only.
        if (refuseName || saveNothing)
            return std::make_unique<RefusingCwrExporter>(context, refuseName, saveNothing);
        return TFExportCatalogueV3::BuildExporter(format, context);
    }
    // Nothing is sent; the call is only counted, so a test can assert that a run which ended early
    // never came to its upload.
    void SendToQuenz(int, const QString &) override { ++uploads; }
    bool refuseName = false, saveNothing = false;
    int uploads = 0;
};

class ProcessExportTest : public kest::test::RecordsTest
{
protected:
    // The order matters: the quick queries are created on the module's connection before any
    // window exists, dialogs are scripted before anything can show one, and the chain fixtures are
    // loaded before the rows below, which refer to rights holder 11 without creating it.
    void SetUp() override
    {
        RecordsTest::SetUp();
        kest::core::CreateDMQ(module->dm->PgConnection1);
        Dialogs::enableScripting();
        db.exec(chainFixture("world.sql"));
        db.exec(chainFixture("example1.sql"));
        db.exec(chainFixture("example2.sql"));
        // The setting belongs to the session, hence cnx() and not db. The last argument, false,
        // keeps it beyond the current transaction.
        cnx().exec(QStringLiteral("SELECT set_config('myvars.fc2_date', '2026-06-01', false)"));
        db.exec(QStringLiteral(R"SQL(
SELECT setval(pg_get_serial_sequence('copyrightad', 'idcopyright'), 1000);
INSERT INTO societes (idsociete, nom, codecae, cwr_3lettercode, cwr_senderid, scpp_partyid, scpp_partyname,
                      scpp_islicensed, registrationemail) VALUES
    (1, 'Éditions Kest', '123456789', 'KST', NULL, 77, 'Kest', true, 'cwr@kest.example'),
    (2, 'Sans IPI', NULL, 'KST', NULL, NULL, NULL, NULL, NULL),
    (3, 'Sans code', '123456789', ' ', NULL, 77, NULL, NULL, NULL),
    (4, 'Sans adresse', '123456789', 'KST', NULL, 77, 'Kest', NULL, '  ');
INSERT INTO oeu (idoeu, titrelong) VALUES (203, 'Négative');
INSERT INTO copyrightad (idoeu, idad, role, lettrage, iscontrolled, perfowned, mechowned, syncowned) VALUES
    (203, 11, 'CA', 'A', true, 100, -10, 100);
)SQL"));
        kest::core::ProgramVersion = QStringLiteral("12.000.35g");
    }

    // The window goes first, while the quick queries still exist; these go before the base class
    // tears down the module whose connection they were created on. The global is set to null so
    // that no later code finds a deleted object.
    void TearDown() override
    {
        delete window;
        delete kest::core::DMQ;
        kest::core::DMQ = nullptr;
        RecordsTest::TearDown();
    }

    kest::db::PgConnection &cnx() { return *module->dm->PgConnection1; }

    // The list is a temporary table, which PostgreSQL shows only to the session that made it, so
    // it has to be created on the module's connection. Dropping it first lets one test call this
    // several times.
    void select(const std::vector<int> &works)
    {
        cnx().exec(QStringLiteral("DROP TABLE IF EXISTS tmpExportWorkList"));
        QStringList ids;
        for (int id : works)
            ids << QString::number(id);
        // Works 101 and 102 give '{101,102}' and two rows. No works give '{}', which leaves an
        // existing table with its idoeu column and no rows, as the empty selection case needs.
        cnx().exec(QStringLiteral("CREATE TEMP TABLE tmpExportWorkList AS SELECT unnest('{%1}'::int[]) AS idoeu")
                       .arg(ids.join(u',')));
    }

    // The former window is deleted first, so references and exporter pointers taken from it must
    // not be used after a second call. The result is typed as the base class; a test that needs
    // the members of its own window class casts it back.
    template <class Window = TFExportCatalogueV3>
    TFExportCatalogueV3 &open(int company = 1, bool raw = false)
    {
        delete window;
        window = new Window(nullptr);
        window->cbSociete->setValue(company);
        window->cbCopyrightType->setCurrentIndex(
            window->cbCopyrightType->findData(raw ? QStringLiteral("BRUT") : QStringLiteral("CALC")));
        return *window;
    }

    // The slash at the end is needed because file names are appended to this text directly.
    QString folder() const { return m_folder.path() + QStringLiteral("/"); }
    // Only files directly in the folder count, so what a test writes into a subfolder does not
    // change the result.
    QStringList files() const { return QDir(m_folder.path()).entryList(QDir::Files | QDir::NoDotAndDotDot); }
    // An empty log still gives a list holding one empty string, so first() and last() can be
    // called on the result without a check.
    QStringList log() const { return window->mLog->toPlainText().split(u'\n'); }
    int exportRows() const { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM exports")).toInt(); }
    // COALESCE turns the NULL that string_agg gives for no rows into an empty text. Works of all
    // exports are joined together, so a test that wants those of one run deletes the earlier
    // exports first and relies on their work rows going with them.
    QString exportedWorks() const
    {
        return db.scalar(QStringLiteral("SELECT COALESCE(string_agg(idoeu::text, ',' ORDER BY idoeu), '') "
                                        "FROM exports_oeuvres"));
    }
    /// Advisory locks held in this database by any session.
    int locksHeld() const
    {
        // The view pg_locks covers the whole server, so the filter on the database keeps out locks
        // taken by tests that run against other databases.
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE locktype='advisory' "
                                        "AND database=(SELECT oid FROM pg_database WHERE datname=current_database())"))
            .toInt();
    }
    // Gives null both when no exporter was built and when the newest one is not a CWR exporter.
    // The pointer is borrowed from the window's list and must not be deleted.
    CWRExporter *lastCwr() const
    {
        return window->Exp->Count() ? dynamic_cast<CWRExporter *>(window->Exp->Items(window->Exp->Count() - 1))
                                    : nullptr;
    }

    // Owned by the fixture: open() replaces it and TearDown() deletes it.
    TFExportCatalogueV3 *window = nullptr;
    QTemporaryDir m_folder;
};

TEST_F(ProcessExportTest, CwrFilesWithRawAndComputedCopyrightAreWrittenNumberedAndRecorded)
{
    // Both passes expect the number 0001, so each starts without export rows, and the files are
    // removed at the end of the pass.
    for (const bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "raw" : "computed");
        db.exec(QStringLiteral("DELETE FROM exports"));
        select({101, 102});
        TFExportCatalogueV3 &w = open(1, raw);
        w.ProcessExport(QStringLiteral("SACEM"), folder(), QStringLiteral("CWR"), 2);
        EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'|').toStdString();

        CWRExporter *cwr = lastCwr();
        ASSERT_NE(cwr, nullptr);
        EXPECT_EQ(cwr->NewStyle, !raw);
        // The lock is checked from both sides: the exporter must no longer believe it holds it,
        // and the server must not list one.
        EXPECT_FALSE(cwr->HoldsNumberingLock());
        EXPECT_EQ(locksHeld(), 0);
        const QString yy = QDate::currentDate().toString(QStringLiteral("yy"));
        // In 2026 this gives CW260001KST_000.V21: two digits of the year, the number on four
        // digits, the company's code, then the receiver, which is 000 because third party 2 has
        // none set.
        const QString name = QStringLiteral("CW") + yy + QStringLiteral("0001KST_000.V21");
        EXPECT_EQ(cwr->FFilename, folder() + name);
        QFile f(cwr->FFilename);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(kest::test::checkCwrFile(f.readAll()), QStringList());

        // concat_ws leaves out NULL columns, so a column that was not filled shortens the text and
        // fails the comparison. The last part is a boolean, which PostgreSQL writes as "t".
        EXPECT_EQ(db.scalar(QStringLiteral(
                      "SELECT concat_ws('|', format, observations, userdescription, nomfichier, canonicalname, "
                      "idthirdparty, dateexport IS NOT NULL) FROM exports")),
                  QStringList({"CWR2.1", "CWR", "SACEM", folder() + name, name, "2", "t"}).join(u'|'));
        EXPECT_EQ(cwr->idExport, db.scalar(QStringLiteral("SELECT idexport FROM exports")).toInt());
        EXPECT_EQ(exportedWorks(), QStringLiteral("101,102"));
        // Works spread over two exports would give 2, and works tied to no export row would give
        // 0.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(DISTINCT idexport) FROM exports_oeuvres e "
                                           "JOIN exports x USING (idexport)")),
                  QStringLiteral("1"));
        const QStringList lines = log();
        EXPECT_TRUE(lines.contains(QStringLiteral(" > CWR")));
        EXPECT_TRUE(lines.contains(QStringLiteral("       Works exported: 2/2"))) << lines.join(u'|').toStdString();

        // The next file of the year takes the next number at once.
        select({101});
        // The same window runs again, so its list gains a second exporter. The check that the
        // pointer differs makes sure the name below is read from the new run and not from the
        // first.
        w.ProcessExport(QStringLiteral("SACEM"), folder(), QStringLiteral("CWR"), 2);
        ASSERT_NE(lastCwr(), cwr);
        EXPECT_EQ(lastCwr()->FFilename, folder() + QStringLiteral("CW") + yy + QStringLiteral("0002KST_000.V21"));
        EXPECT_EQ(exportRows(), 2);
        QFile::remove(folder() + name);
        QFile::remove(lastCwr()->FFilename);
    }
}

// Each case makes ProcessExport stop at a different stage and return without an exception.
// Whatever the stage, the same end state is required: no upload, no file, no export row, no lock.
TEST_F(ProcessExportTest, EarlyEndsLeaveNoFileNoRecordAndNoLock)
{
    const struct Case {
        const char *name;
        int company;
        bool raw;
        std::vector<int> works;
        const char *prepare;    // SQL run before the format, nullptr for none
        const char *shown;      // start of the message shown, nullptr for none
        const char *logLine;    // a line the log must hold, nullptr for none
        bool exporterBuilt;
        bool refuseName = false, saveNothing = false;
        int headers = 0;        // of the refusing exporter
    } cases[] = {
        {"company without IPI", 2, false, {101}, nullptr, "Le code IPI de la société n'est pas renseigné !", nullptr, false},
        {"company without 3-letter code", 3, false, {101}, nullptr,
         "Le code à 3 lettres pour CWR (dans la société) est manquant", nullptr, false},
        {"empty selection", 1, false, {}, nullptr, nullptr, "   Aucune œuvre ne répond aux critères", true},
        // The exporter tells the user itself why it writes nothing.
        {"file name refused", 1, true, {101}, nullptr, nullptr, nullptr, true, true, false, 0},
        {"no file name after the save", 1, true, {101}, nullptr, nullptr, nullptr, true, false, true, 1},
        // Last: it drops a table the others need.
        {"failing findcontracts2", 1, false, {101, 102},
         "DROP TABLE territoires CASCADE",
         "Erreur SQL (42P01) : ", nullptr, true},
    };
    // The script is reset for each case because the count of messages shown is compared with
    // exactly one or none.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dialogs::resetScript();
        Dialogs::enableScripting();
        select(c.works);
        auto &w = static_cast<ScriptedWindow &>(open<ScriptedWindow>(c.company, c.raw));
        w.refuseName = c.refuseName;
        w.saveNothing = c.saveNothing;
        // The SQL runs once the window is built, so it is the format's run, and not the opening of
        // the window, that meets the missing table.
        if (c.prepare)
            db.exec(QLatin1String(c.prepare));
        w.ProcessExport(QStringLiteral("SACEM"), folder(), QStringLiteral("CWR"), 2);
        const QStringList shown = Dialogs::shownTexts();
        if (c.shown) {
            ASSERT_EQ(shown.size(), 1);
            // Only the start is compared, since the server's own text follows the prefix. For the
            // dropped table the code is 42P01, PostgreSQL's undefined table.
            EXPECT_TRUE(shown[0].startsWith(QString::fromUtf8(c.shown))) << shown[0].toStdString();
        } else {
            EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
        }
        if (c.logLine)
            EXPECT_TRUE(log().contains(QString::fromUtf8(c.logLine))) << log().join(u'|').toStdString();
        // The heading is logged before the checks, so it is there even when a company is refused.
        EXPECT_EQ(log().first(), QStringLiteral(" > CWR"));
        // Missing company data is found before an exporter is built; an empty selection, a refused
        // name or a failing query only afterwards.
        EXPECT_EQ(w.Exp->Count(), c.exporterBuilt ? 1 : 0);
        if (c.refuseName || c.saveNothing) {
            ASSERT_EQ(w.Exp->Count(), 1);
            auto *refusing = dynamic_cast<RefusingCwrExporter *>(w.Exp->Items(0));
            ASSERT_NE(refusing, nullptr);
            // A refused name must stop the run with 0 calls. When only the save fails to write,
            // the headers have been added once.
            EXPECT_EQ(refusing->headers, c.headers) << "the works are built only under an accepted name";
            EXPECT_EQ(log(), QStringList{" > CWR"});
        }
        EXPECT_EQ(w.uploads, 0);
        EXPECT_FALSE(log().join(u'\n').contains(QStringLiteral("Works exported"))) << log().join(u'|').toStdString();
        EXPECT_TRUE(files().isEmpty()) << files().join(u'|').toStdString();
        EXPECT_EQ(exportRows(), 0);
        EXPECT_EQ(locksHeld(), 0);
    }
}

TEST_F(ProcessExportTest, SkippedAndLeftOutWorksAreNotRecordedAsExported)
{
    // Ten works without any copyright: computed, every one fails the control test.
    std::vector<int> works;
    for (int i = 0; i < 10; ++i)
        works.push_back(newWork(QStringLiteral("Sans droits %1").arg(i)));
    select(works);
    TFExportCatalogueV3 &w = open(1, false);
    w.ProcessExport(QStringLiteral("World partner"), folder(), QStringLiteral("CWR"), 1);
    EXPECT_EQ(w.pbOeuvres->maximum(), 19);
    EXPECT_TRUE(log().contains(QStringLiteral("       Works exported: 0/10")));
    // A run in which all ten works fail still writes a well-formed file and records an export,
    // only without works.
    ASSERT_EQ(files().size(), 1);
    QFile f(folder() + files().first());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_EQ(kest::test::checkCwrFile(bytes), QStringList());
    EXPECT_TRUE(bytes.startsWith("HDR"));
    EXPECT_EQ(exportRows(), 1);
    EXPECT_EQ(exportedWorks(), QString());

    // Raw: the work with a negative mechanical share is left out of the file and of the record.
    db.exec(QStringLiteral("DELETE FROM exports"));
    // Work 101 is exported next to 203 to show that a left-out work does not hold back the others:
    // one of two is counted and recorded.
    select({101, 203});
    // This deletes the window that w refers to; from here on the test goes through the window
    // member and lastCwr().
    open(1, true).ProcessExport(QStringLiteral("World partner"), folder(), QStringLiteral("CWR"), 1);
    ASSERT_NE(lastCwr(), nullptr);
    EXPECT_TRUE(lastCwr()->LeftOutWorks.contains(203));
    EXPECT_EQ(exportedWorks(), QStringLiteral("101"));
    EXPECT_TRUE(log().contains(QStringLiteral("       Works exported: 1/2"))) << log().join(u'|').toStdString();
    bool reported = false;
    // Leaving out the work must also be told to the user, so at least one row of the reports must
    // have the expected class, wherever it stands in the table.
    for (int r = 0; r < window->tReports->recordCount(); ++r)
        reported |= window->tReports->value(r, QStringLiteral("ReportClass")).toInt() == 215;
    EXPECT_TRUE(reported);
}

// The trigger refuses the rows of the works, so the record fails after the file has been saved.
// The rollback takes back the database rows but cannot touch the file on disk.
TEST_F(ProcessExportTest, AFailedRecordIsRolledBackShownAndFreesTheNumberAtOnce)
{
    db.exec(QStringLiteral(R"SQL(
CREATE FUNCTION refuse_export() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN RAISE EXCEPTION 'export refused'; END $$;
CREATE TRIGGER refuse_export BEFORE INSERT ON exports_oeuvres FOR EACH ROW EXECUTE FUNCTION refuse_export();
)SQL"));
    select({101, 102});
    TFExportCatalogueV3 &w = open(1, true);
    w.ProcessExport(QStringLiteral("SACEM"), folder(), QStringLiteral("CWR"), 2);
    const QStringList shown = Dialogs::shownTexts();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Erreur pendant l'export : "))) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(QStringLiteral("export refused"))) << shown[0].toStdString();
    EXPECT_EQ(exportRows(), 0) << "the export row goes with its works";
    EXPECT_EQ(files().size(), 1) << "the file stays";
    EXPECT_EQ(locksHeld(), 0);

    // Another session numbers its file at once, not after the lock's time-out.
    db.exec(QStringLiteral("DROP TRIGGER refuse_export ON exports_oeuvres"));
    // A second connection is needed because a PostgreSQL session can take again an advisory lock
    // it already holds; only another session would be stopped by one left behind.
    auto other = kest::test::connectTo(db);
    kest::test::ReportRecorder recorder;
    CWRExporter next(recorder.callback(), 2, QStringLiteral("00123456789"), QStringLiteral("Kest"), -1,
                     QStringLiteral("KST"), QStringLiteral("000"), m_folder.path() + QStringLiteral("/other"),
                     false, true, true, *other);
    // The exporter saves into a subfolder, which must exist before SaveFile() is called.
    QDir().mkpath(m_folder.path() + QStringLiteral("/other"));
    // With no waiting time, a lock still held would make SaveFile() fail at once instead of
    // passing after a delay.
    next.NumberingLockTimeoutMs = 0;
    next.AddFileHeaders();
    next.AddFileFooters();
    EXPECT_NO_THROW(next.SaveFile());
    // The number is 1 again because the failed export left no row, even though its file is still
    // in the parent folder.
    EXPECT_EQ(next.FileSequenceNumber(), 1);
}

// One file and no row show where the upload stands: after the save and before the record. The
// exception reaches the caller, and the numbering lock must be released on that way out too.
TEST_F(ProcessExportTest, AnUploadErrorEndsTheRunBeforeTheRecordAndFreesTheNumber)
{
    select({101});
    TFExportCatalogueV3 &w = open<FailingUploadWindow>(1, true);
    EXPECT_THROW(w.ProcessExport(QStringLiteral("SACEM"), folder(), QStringLiteral("CWR"), 2), std::runtime_error);
    EXPECT_EQ(files().size(), 1);
    EXPECT_EQ(exportRows(), 0);
    ASSERT_NE(lastCwr(), nullptr);
    EXPECT_FALSE(lastCwr()->HoldsNumberingLock());
    EXPECT_EQ(locksHeld(), 0);
}

// Companies that lack several things show the order of the checks. Company 2 has neither codecae
// nor email, yet IRS names only the IPI; it has no SCPP data at all, yet only the party id is
// reported. The email of company 4 is two spaces and counts as missing.
TEST_F(ProcessExportTest, OtherFormatsRunTheirChecksFirst)
{
    const struct Case {
        const char *code;
        int company;
        const char *shown;
    } cases[] = {
        {"IRS", 2, "Le code IPI de la société n'est pas renseigné !"},
        {"IRS", 4, "Il manque une adresse email pour cette société"},
        {"SCPP", 2, "L'émetteur que vous avez choisi (Sans IPI) n'a pas de SCPP_PartyID défini."},
        {"SCPP", 3, "L'émetteur que vous avez choisi (Sans code) n'a pas de SCPP_PartyName défini."},
        {"SCPP", 4, "L'émetteur que vous avez choisi (Sans adresse) n'a pas de SCPP_isLicensed défini."},
    };
    select({101});
    for (const Case &c : cases) {
        const QString code = QLatin1String(c.code);
        SCOPED_TRACE(code.toStdString() + " company " + std::to_string(c.company));
        Dialogs::resetScript();
        Dialogs::enableScripting();
        TFExportCatalogueV3 &w = open(c.company, false);
        w.ProcessExport(QStringLiteral("World partner"), folder(), code, 1);
        // The whole list is compared, so a second message after the first failed check would fail
        // the test.
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{QString::fromUtf8(c.shown)});
        EXPECT_EQ(log(), QStringList{QStringLiteral(" > ") + code});
        EXPECT_EQ(w.Exp->Count(), 0);
        EXPECT_TRUE(files().isEmpty());
        EXPECT_EQ(exportRows(), 0);
    }
    // Codes are compared exactly.
    open(1, false).ProcessExport(QStringLiteral("World partner"), folder(), QStringLiteral("cwr"), 1);
    // An unknown code builds no exporter and shows up as the last line of the log.
    EXPECT_EQ(window->Exp->Count(), 0);
    EXPECT_EQ(log().last(), QStringLiteral("   Format inconnu : cwr"));
}

// Third party 1 has values that need adjusting, third party 2 has NULL, so both the conversion and
// the default of each input are seen.
TEST_F(ProcessExportTest, TheFormatsReadWhatTheirConstructorsTake)
{
    db.exec(QStringLiteral("UPDATE thirdparty SET catexpirs_agency='58', catexpignoreterritories=NULL, "
                           "catexpcwr_receiver='1234', catexpcs_version=3 WHERE idthirdparty=1;"
                           "UPDATE thirdparty SET catexpirs_agency=NULL, catexpignoreterritories=true, "
                           "catexpcwr_receiver=NULL WHERE idthirdparty=2"));
    const ExportFormatInputs irs1 = ReadFormatInputs(cnx(), QStringLiteral("IRS"), 1);
    // The agency is padded with zeros to three digits, so 58 becomes 058, and the receiver 1234 is
    // cut to 123. A NULL gives 000 for both, and a NULL switch counts as false.
    EXPECT_EQ(irs1.irsAgency, QStringLiteral("058"));
    EXPECT_FALSE(irs1.ignoreTerritories);
    EXPECT_EQ(irs1.cwrReceiver, QStringLiteral("123"));
    const ExportFormatInputs irs2 = ReadFormatInputs(cnx(), QStringLiteral("IRS"), 2);
    EXPECT_EQ(irs2.irsAgency, QStringLiteral("000"));
    EXPECT_TRUE(irs2.ignoreTerritories);
    EXPECT_EQ(ReadFormatInputs(cnx(), QStringLiteral("CWR"), 2).cwrReceiver, QStringLiteral("000"));
    // The switch is the ISWC submissions' only.
    EXPECT_FALSE(ReadFormatInputs(cnx(), QStringLiteral("CWR"), 2).ignoreTerritories);
    const ExportFormatInputs cs = ReadFormatInputs(cnx(), QStringLiteral("CS"), 1);
    EXPECT_EQ(cs.csVersion.toInt(), 3);
    // The map leads from a society's number to its name; one entry alone would not show that the
    // whole list is read.
    EXPECT_EQ(cs.sprd.value(58), QStringLiteral("SACEM"));
    EXPECT_EQ(cs.sprd.value(900), QStringLiteral("NORDSOC"));
    // The chooser offers the formats whose exporter is built.
    EXPECT_TRUE(ExportFormatChoiceBuilt(QStringLiteral("TIERS")));
    EXPECT_TRUE(ExportFormatChoiceBuilt(QStringLiteral("CWR")));
    EXPECT_TRUE(ExportFormatChoiceBuilt(QStringLiteral("CHRONO")));
    EXPECT_TRUE(ExportFormatChoiceBuilt(QStringLiteral("TSUL")));
}

} // namespace

namespace {

/// The file with the header's creation and transmission dates blanked to zeros.
QByteArray withoutHeaderDates(QByteArray bytes)
{
    // Bytes 64 to 85 are replaced by as many zeros, so the length and every later position stay
    // the same and the rest can be compared byte for byte. A file shorter than 86 bytes does not
    // hold the whole range and is returned unchanged.
    if (bytes.size() >= 86)
        bytes.replace(64, 22, QByteArray(22, '0'));
    return bytes;
}

TEST_F(ProcessExportTest, TheTwoWorkedChainExamplesGiveTheirHandCheckedFiles)
{
    const struct Case {
        const char *fixture;
        int work;
        int thirdParty;
        const char *thirdPartyName;
    } cases[] = {
        // one writer and one publisher, sub-published in Scandinavia, for the world
        {"chain_example1.V21", 101, 1, "World partner"},
        // two chains, chain B sub-published to us in France, for the French society
        {"chain_example2.V21", 102, 2, "SACEM"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        // Without this the second example would start with the record of the first one still
        // there, and exportedWorks() would mix both.
        db.exec(QStringLiteral("DELETE FROM exports"));
        select({c.work});
        TFExportCatalogueV3 &w = open(1, false);
        w.ProcessExport(QString::fromUtf8(c.thirdPartyName), folder(), QStringLiteral("CWR"), c.thirdParty);
        ASSERT_NE(lastCwr(), nullptr);
        QFile f(lastCwr()->FFilename);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_EQ(kest::test::checkCwrFile(bytes), QStringList());
        // With this variable set, the stored file is overwritten with the output of this run
        // before it is read below. The comparison then says nothing about correctness, so the new
        // file has to be checked by hand.
        if (qEnvironmentVariableIsSet("KEST_WRITE_GOLDEN")) {
            QFile out(QStringLiteral(KEST_FIXTURES_DIR "/exporting/cwr/") + QLatin1String(c.fixture));
            if (out.open(QIODevice::WriteOnly))
                out.write(withoutHeaderDates(bytes));
        }
        const QByteArray golden = kest::test::readFixture(QStringLiteral("exporting/cwr/") + QLatin1String(c.fixture));
        // An empty expected file stops the test here, with a clearer failure than a comparison
        // against nothing.
        ASSERT_FALSE(golden.isEmpty());
        EXPECT_EQ(withoutHeaderDates(bytes).toStdString(), golden.toStdString());
        EXPECT_EQ(exportedWorks().split(u',').last(), QString::number(c.work));
        QFile::remove(lastCwr()->FFilename);
    }
}

} // namespace
