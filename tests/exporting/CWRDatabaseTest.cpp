// What the CWR exporter reads and holds in the database: the third party and
// its societies, the database identifier, the yearly file number under its
// lock (two connections), and the tables of the old style.

#include "CwrFileCheck.h"
#include "ExportTestSupport.h"

#include "core/DataModule.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace kest::test;
using namespace kest::exporting;

namespace {

// Builds an exporter on the given connection with fixed sender data and "ARG" as the receiver
// proposed. What the third party's row holds takes precedence over that receiver. The folder may
// stay empty for tests that never save.
std::unique_ptr<CWRExporter> dbExporter(ReportRecorder &recorder, int idThirdParty,
                                        kest::db::PgConnection &connection,
                                        const QString &folder = {}, bool newStyle = true)
{
    auto e = std::make_unique<CWRExporter>(recorder.callback(), idThirdParty, "00123456789",
                                           "Éditions Kest", -1, "KST", "ARG", folder, false, true,
                                           newStyle, connection);
    // The file name carries the year, so the clock is fixed; otherwise the expected "CW25..."
    // names would change with the calendar.
    e->Clock = fixedNow;
    return e;
}

// The export's row as the export window records it, in one transaction.
void recordExport(kest::db::PgConnection &connection, const CWRExporter &exporter)
{
    // The row has to be committed before the numbering lock is released. Another connection sees
    // it only then, and would otherwise count without it and take the same number.
    kest::db::DbTransaction tx(connection);
    kest::db::PgQuery q(&connection);
    q.setSql("INSERT INTO exports (dateexport, observations, format, nomfichier) "
             "VALUES (now(), :type, :format, :name)");
    q.bind("type", exporter.ExportType());
    q.bind("format", exporter.ExportFormat);
    q.bind("name", exporter.FFilename);
    q.execSql();
    tx.commit();
}

} // namespace

TEST(CwrDatabase, ThirdPartySocietiesAndIdentifierAreRead)
{
    TestDatabase db;
    seedCwrDatabase(db);
    // Receiver and version are NULL on purpose: the exporter then falls back to "000" and "2.1",
    // and the "ARG" given by dbExporter is not used. The three societies are inserted out of
    // numeric order, and AggSprd keeps that order.
    db.exec("INSERT INTO thirdparty (idthirdparty, nom, catexpcwr_receiver, catexpcwr_version, "
            "catexp_sacem_cwr_ignoreornforfilms) VALUES (12,'Plain',NULL,NULL,true);"
            "INSERT INTO thirdpartysprd (idthirdparty, idsprd) VALUES (12,99),(12,319),(12,38);");
    auto connection = connectTo(db);
    ReportRecorder recorder;
    auto e = dbExporter(recorder, 12, *connection);
    EXPECT_EQ(e->ThirdPartyName, QStringLiteral("Plain"));
    EXPECT_EQ(e->Receiver_3LetterCode, QStringLiteral("000"));
    EXPECT_EQ(e->CWRVersion, QStringLiteral("2.1"));
    EXPECT_TRUE(e->SacemIgnoreOrnForFilms);
    EXPECT_TRUE(e->tpwantsproagreementnumber);
    EXPECT_TRUE(e->AllowAccentsInTitles);
    EXPECT_EQ(e->AggSprd, QStringLiteral("99,319,38"));
    runWorks(*e, {oneWriterWork});
    const QStringList lines = linesOf(*e);
    EXPECT_EQ(at(lines.first(), 87, 15), QString(15, ' ')); // society 38: no character set
    // The work's identifier 101 is prefixed with the database's own and padded with spaces to the
    // 14 characters of the field.
    EXPECT_EQ(at(recordsOf(lines, "NWR").first(), 82, 14), QStringLiteral("AB123w101     "));

    // a third party without its row keeps the receiver it was given
    db.exec("UPDATE config SET zuudi=NULL");
    // A new exporter is needed to see the cleared identifier and a third party without a row. The
    // work number is then the bare "101", still padded to 14.
    auto unknown = dbExporter(recorder, 999, *connection);
    EXPECT_TRUE(unknown->ThirdPartyName.isEmpty());
    EXPECT_EQ(unknown->Receiver_3LetterCode, QStringLiteral("ARG"));
    EXPECT_FALSE(unknown->tpwantsproagreementnumber);
    EXPECT_TRUE(unknown->AggSprd.isEmpty());
    runWorks(*unknown, {oneWriterWork});
    EXPECT_EQ(at(recordsOf(linesOf(*unknown), "NWR").first(), 82, 14),
              QStringLiteral("101           "));
}

TEST(CwrDatabase, OnTheMainConnectionWorkIdentifiersComeFromTheDataModule)
{
    TestDatabase db;
    seedCwrDatabase(db);
    kest::core::TDM module;
    // The hook is removed before connecting, so that connecting does nothing beyond opening the
    // session.
    module.PgConnection1->afterConnect = nullptr;
    module.PgConnection1->setSettings(settingsOf(db));
    module.PgConnection1->connect();
    // The exporter below runs on the module's own connection, and the global has to point at the
    // module while it works.
    kest::core::DM = &module;
    ReportRecorder recorder;
    CWRExporter e(recorder.callback(), 11, "00123456789", "S", -1, "KST", "ARG", "", false, true,
                  true, *module.PgConnection1);
    EXPECT_EQ(e.CWRVersion, QStringLiteral("2.2"));
    runWorks(e, {oneWriterWork});
    EXPECT_EQ(at(recordsOf(linesOf(e), "NWR").first(), 82, 14), QStringLiteral("AB123w101     "));
    // The module is a local variable, so the global pointer is cleared before it goes out of
    // scope.
    kest::core::DM = nullptr;
}

TEST(CwrNumbering, TheNumberFollowsThisYearsRecordedCwrFiles)
{
    TestDatabase db;
    seedCwrDatabase(db);
    auto connection = connectTo(db);
    QTemporaryDir folder;
    ReportRecorder recorder;
    {
        // The inner block destroys this exporter at its end, and the number it holds goes with it.
        auto first = dbExporter(recorder, 10, *connection, folder.path());
        runWorks(*first, {});
        first->SaveFile();
        EXPECT_EQ(first->FileSequenceNumber(), 1);
        // After "CW" come two digits for the year and four for the number: 25 and 0001.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files),
                  QStringList({"CW250001KST_058.V21"}));
    }
    // the database keeps the name without its folder, whatever the separators
    db.exec("INSERT INTO exports (nomfichier) VALUES "
            "('C:\\Exports\\Tiers\\CW250041KST_058.V21'), ('/srv/exports/CW250007ABC_319.V22'),"
            "('CW240099KST_058.V21'), ('cw250050KST_058.V21'), ('CWR - Sélection.txt'),"
            "('TSUL - CW259999.xlsx'), (NULL)");
    EXPECT_EQ(db.scalar("SELECT canonicalname FROM exports WHERE nomfichier LIKE 'C:%'"),
              QStringLiteral("CW250041KST_058.V21"));
    // The blanks after the folder must be cut, as the file name expected below shows.
    auto next = dbExporter(recorder, 10, *connection, folder.path() + "  ");
    runWorks(*next, {oneWriterWork});
    next->SaveFile();
    // The highest number of 2025 is the 41 stored with a Windows path. The 99 belongs to 2024,
    // "cw250050" is in lower case and the TSUL file does not begin with "CW", so none of them
    // counts, nor does the NULL name. 41 + 1 gives 42.
    EXPECT_EQ(next->FileSequenceNumber(), 42);
    EXPECT_EQ(next->FFilename, folder.path() + "/CW250042KST_058.V21");
    QFile written(next->FFilename);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), bytesOf(*next));

    // a new year starts again from 1
    auto nextYear = dbExporter(recorder, 11, *connection, folder.path());
    // This exporter saves while the previous one still holds the lock. Both use one connection,
    // and PostgreSQL lets a session take its own advisory lock again.
    nextYear->Clock = [] { return QDateTime(QDate(2026, 1, 2), QTime(8, 0)); };
    runWorks(*nextYear, {});
    nextYear->SaveFile();
    // No recorded file carries year 26, so the number is 0001; the ending V22 follows third party
    // 11's version 2.2.
    EXPECT_EQ(nextYear->FFilename, folder.path() + "/CW260001KST_058.V22");
}

TEST(CwrNumbering, ABlankFolderMeansTheWorkingFolder)
{
    TestDatabase db;
    seedCwrDatabase(db);
    auto connection = connectTo(db);
    QTemporaryDir folder;
    // The working folder ends with a slash, which must not appear twice in the file name.
    kest::core::WorkingFolder = folder.path() + "/";
    ReportRecorder recorder;
    auto e = dbExporter(recorder, 10, *connection, "   ");
    runWorks(*e, {});
    e->SaveFile();
    EXPECT_EQ(e->FFilename, folder.path() + "/CW250001KST_058.V21");
    EXPECT_TRUE(QFile::exists(e->FFilename));
}

TEST(CwrNumbering, TwoExportsNeverTakeTheSameNumber)
{
    TestDatabase db;
    seedCwrDatabase(db);
    // Two connections are essential: an advisory lock belongs to a session, and on a shared one
    // the second export would get it at once.
    auto c1 = connectTo(db);
    auto c2 = connectTo(db);
    QTemporaryDir folder;
    ReportRecorder r1, r2;
    auto a = dbExporter(r1, 10, *c1, folder.path());
    auto b = dbExporter(r2, 10, *c2, folder.path());
    runWorks(*a, {oneWriterWork});
    runWorks(*b, {publisherWork});

    a->SaveFile();
    // Asserted, because without the lock the wait tested below would mean nothing.
    ASSERT_TRUE(a->HoldsNumberingLock());
    // Atomic because the main thread reads it while the other may be writing. The error text needs
    // no such care, being read only after the join.
    std::atomic<bool> bSaved{false};
    std::optional<std::string> bError;
    std::thread other([&] {
        // An exception leaving a thread's function would end the whole test program, so it is kept
        // as text and examined after the join.
        try {
            b->SaveFile();
        } catch (const std::exception &error) {
            bError = error.what();
        }
        bSaved = true;
    });
    // the second export waits while the first one's number is not recorded
    QThread::msleep(500);
    // Half a second was enough for the thread to reach the lock, yet it has not returned. The
    // pause has to stay shorter than the exporter's own lock timeout.
    EXPECT_FALSE(bSaved.load());
    // The order matters: record first, release after. The waiting export works out its number once
    // it has the lock, and must find number 1 recorded to take 2.
    recordExport(*c1, *a);
    a->ReleaseNumberingLock();
    other.join();
    ASSERT_FALSE(bError.has_value()) << *bError;
    EXPECT_EQ(a->FileSequenceNumber(), 1);
    EXPECT_EQ(b->FileSequenceNumber(), 2);
    EXPECT_NE(a->FFilename, b->FFilename);
    recordExport(*c2, *b);
    b->ReleaseNumberingLock();
    // Sorted by row identifier, the names appear in the order in which the exports were recorded.
    EXPECT_EQ(db.scalar("SELECT string_agg(canonicalname, ',' ORDER BY idexport) FROM exports"),
              QStringLiteral("CW250001KST_058.V21,CW250002KST_058.V21"));
}

TEST(CwrNumbering, AHeldNumberStopsTheOtherExportAfterItsWaitWithAMessage)
{
    TestDatabase db;
    seedCwrDatabase(db);
    auto c1 = connectTo(db);
    auto c2 = connectTo(db);
    QTemporaryDir folder;
    ReportRecorder r1, r2;
    auto a = dbExporter(r1, 10, *c1, folder.path());
    // Saved without any work; holding the number is what counts here. It is neither recorded nor
    // released.
    a->SaveFile();
    auto b = dbExporter(r2, 10, *c2, folder.path());
    // Shortened to 200 ms so that the test need not sit through the normal wait.
    b->NumberingLockTimeoutMs = 200;
    try {
        b->SaveFile();
        FAIL() << "the number is held";
    } catch (const ExportError &error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("La numérotation des fichiers CWR est retenue par un autre "
                                 "export en cours ; réessayez quand il sera terminé."));
    }
    EXPECT_TRUE(b->FFilename.isEmpty());
    // The one file is the first export's; the failed one has left nothing.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 1);
    // an exporter that goes away lets the number go with it
    a.reset();
    // The same exporter can try again after its failure.
    b->SaveFile();
    // Number 1 again, although a file with it lies in the folder: numbers come from the recorded
    // exports, and the first one was never recorded.
    EXPECT_EQ(b->FileSequenceNumber(), 1);
}

TEST(CwrNumbering, AFileThatCannotBeWrittenKeepsNoNumber)
{
    TestDatabase db;
    seedCwrDatabase(db);
    auto connection = connectTo(db);
    ReportRecorder recorder;
    // The folder does not exist, so the save fails when it comes to writing the file.
    auto e = dbExporter(recorder, 10, *connection, "/nonexistent/folder/for/sure");
    runWorks(*e, {});
    EXPECT_THROW(e->SaveFile(), ExportError);
    // A failed save has to undo what it had begun: lock released, number back to 0, name empty.
    // Otherwise other exports would wait for a number nobody uses.
    EXPECT_FALSE(e->HoldsNumberingLock());
    EXPECT_EQ(e->FileSequenceNumber(), 0);
    EXPECT_TRUE(e->FFilename.isEmpty());
    // The lock is tried from a second session, since the first could take its own lock again and
    // prove nothing.
    auto other = connectTo(db);
    // The key has to equal the one the exporter locks, or the check would pass whatever happened.
    // The text is copied before the query result, a temporary, is freed at the end of the
    // expression.
    EXPECT_EQ(QString::fromUtf8(PQgetvalue(
                  other->exec(QStringLiteral("SELECT pg_try_advisory_lock(%1)")
                                  .arg(0x4B65737443575231LL))
                      .get(),
                  0, 0)),
              QStringLiteral("t"));
}

TEST(CwrDatabase, NewStyleAsksTheDatabaseForSeveralCodesWithoutMainTerritory)
{
    TestDatabase db;
    seedCwrDatabase(db);
    auto connection = connectTo(db);
    ReportRecorder recorder;
    auto e = dbExporter(recorder, 11, *connection);
    runWorks(*e, {[](TWork &w) {
        oneWriterWork(w);
        // A PostgreSQL array literal with three codes. Each gives its own SWT record, in the order
        // of the array, as "I" and four digits: 40 becomes "I0040".
        w.shlist.Items(0)->aggtisn = "{276,250,40}";
    }});
    QStringList codes;
    for (const QString &l : recordsOf(linesOf(*e), "SWT"))
        codes << at(l, 44, 5);
    EXPECT_EQ(codes, QStringList({"I0276", "I0250", "I0040"}));

    auto broken = dbExporter(recorder, 11, *connection);
    // The steps are called by hand, so that the exception is pinned to AddWork.
    broken->AddFileHeaders();
    TWork w;
    oneWriterWork(w);
    // "x" is no integer, so the database refuses the array and its error reaches the caller
    // unchanged.
    w.shlist.Items(0)->aggtisn = "{276,x}";
    EXPECT_THROW(broken->AddWork(1, w), kest::db::DbError);
}

TEST(CwrDatabase, OldStyleReportsAWriterWithoutOriginalPublisherOfItsChain)
{
    TestDatabase db;
    seedCwrDatabase(db);
    // The only publisher stored for work 101 is in chain B, and the territory tables are reduced
    // to a single entry, so the second work's code 4242 cannot be found.
    db.exec("INSERT INTO oeu (idoeu, titrelong) VALUES (101,'Chanson');"
            "INSERT INTO ad (idad, nom) VALUES (501,'Dupont Jean'),(801,'Pub');"
            "INSERT INTO copyrightad (idoeu, idad, role, lettrage) VALUES (101,801,'E','B');"
            "DELETE FROM tisningroups; DELETE FROM territoires;"
            "INSERT INTO territoires (tisn, nom, isobsolete) VALUES (2136,'WORLD',NULL);");
    auto connection = connectTo(db);
    // A temporary table is visible only to the session that made it, so it is created on the
    // exporter's connection and not through the test database's.
    connection->exec(QStringLiteral("CREATE TEMP TABLE tmpExportWorkList (idoeu integer)"));
    connection->exec(QStringLiteral("INSERT INTO tmpExportWorkList VALUES (101)"));
    ReportRecorder recorder;
    auto e = dbExporter(recorder, 10, *connection, {}, false);
    runWorks(*e, {oneWriterWork, [](TWork &w) {
                      oneWriterWork(w);
                      w.shlist.Items(0)->tisn = 4242; // a code the tables do not know
                  }});
    const QStringList lines = linesOf(*e);
    EXPECT_TRUE(recordsOf(lines, "PWR").isEmpty());
    // Two works but one SWT record: the unknown territory of the second gives none.
    EXPECT_EQ(recordsOf(lines, "SWT").size(), 1);
    // Both works are reported with class 204, so the unknown territory does not hide the missing
    // publisher.
    ASSERT_EQ(recorder.classes(), (std::vector<int>{204, 204}));
    EXPECT_EQ(recorder.reports[0].objectId, 501);
    // Despite the reports, the file has to pass the format check without a remark.
    EXPECT_EQ(checkCwrFile(bytesOf(*e)), QStringList());
}

TEST(CwrDatabase, OldStyleNeedsTheRunsWorkList)
{
    TestDatabase db;
    seedCwrDatabase(db);
    auto connection = connectTo(db);
    ReportRecorder recorder;
    auto e = dbExporter(recorder, 10, *connection, {}, false);
    TWork w;
    oneWriterWork(w);
    // No work list was created on this connection, and the first work already fails on the missing
    // table. A driver has to fill the list before it adds works.
    EXPECT_THROW(e->AddWork(1, w), kest::db::DbError);
}

TEST(CwrNumbering, ALargeFileIsSpooledInItsFolderAndMovedIntoPlace)
{
    TestDatabase db;
    seedCwrDatabase(db);
    auto c1 = connectTo(db);
    auto c2 = connectTo(db);
    QTemporaryDir folder;
    ReportRecorder r1, r2;
    // Enough works for the records to leave memory several times.
    const std::vector<WorkBuilder> many(3000, publisherWork);
    // The reference gets no folder and is never saved, so it takes no number; it only supplies the
    // expected bytes.
    auto reference = dbExporter(r1, 10, *c1);
    runWorks(*reference, many);
    const QByteArray expected = bytesOf(*reference);
    // More than 2 MiB (2 << 20 is 2,097,152 bytes), so that the content cannot have stayed in
    // memory.
    ASSERT_GT(expected.size(), 2 << 20);

    auto a = dbExporter(r1, 10, *c1, folder.path());
    runWorks(*a, many);
    EXPECT_EQ(bytesOf(*a), expected); // also while spooled
    // While the number is held elsewhere the export fails and leaves no file behind.
    auto holder = dbExporter(r2, 10, *c2, folder.path() + "/other");
    // The subfolder must exist before the holder saves, because a failed save would give up the
    // lock this part relies on.
    QDir(folder.path()).mkdir("other");
    holder->SaveFile();
    a->NumberingLockTimeoutMs = 100;
    EXPECT_THROW(a->SaveFile(), ExportError);
    EXPECT_TRUE(a->FFilename.isEmpty());
    holder.reset();
    // The same exporter saves again after its failure, so the spooled records must have outlived
    // the first attempt.
    a->SaveFile();
    // Hidden files are listed too, so that a leftover spool with a hidden name would show. The
    // subfolder "other" is not listed, as only files are asked for.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"CW250001KST_058.V21"});
    QFile written(a->FFilename);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), expected);

    // An export given up before its file is saved takes its spool away.
    auto dropped = dbExporter(r1, 10, *c1, folder.path());
    runWorks(*dropped, many);
    dropped.reset();
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"CW250001KST_058.V21"});
}

TEST(CwrNumbering, ALargeFileAndASmallOneGetTheModeOfAnyNewFileOfTheFolder)
{
    TestDatabase db;
    seedCwrDatabase(db);
    auto connection = connectTo(db);
    QTemporaryDir folder;
    ReportRecorder recorder;
    // A umask that leaves the group and the others something to read, so that a
    // private spool would show.
    const mode_t umaskBefore = ::umask(022);
    auto large = dbExporter(recorder, 10, *connection, folder.path());
    runWorks(*large, std::vector<WorkBuilder>(2000, publisherWork));
    large->SaveFile();
    // Recording the large file makes the small one take the next number. Without the row both
    // would be called CW250001 and the second would replace the first.
    recordExport(*connection, *large);
    large->ReleaseNumberingLock();
    auto small = dbExporter(recorder, 10, *connection, folder.path());
    runWorks(*small, {publisherWork});
    small->SaveFile();
    small->ReleaseNumberingLock();
    // An ordinary file made in the same folder under the same umask serves as the yardstick for
    // the permissions.
    QFile probe(folder.path() + "/probe.txt");
    ASSERT_TRUE(probe.open(QIODevice::WriteOnly));
    probe.close();
    ::umask(umaskBefore);

    // The two sizes must lie on either side of 1 MiB (1,048,576 bytes), so that the test covers a
    // large and a small file.
    ASSERT_GT(QFileInfo(large->FFilename).size(), 1 << 20);
    ASSERT_LT(QFileInfo(small->FFilename).size(), 1 << 20);
    EXPECT_NE(large->FFilename, small->FFilename);
    EXPECT_EQ(QFileInfo(large->FFilename).permissions(), QFileInfo(probe).permissions());
    EXPECT_EQ(QFileInfo(small->FFilename).permissions(), QFileInfo(probe).permissions());
    // Equal permissions alone would also hold if the probe were private; this makes sure that
    // others really can read the file.
    EXPECT_TRUE(QFileInfo(large->FFilename).permissions().testFlag(QFileDevice::ReadOther));
}
