// The restore window: both kinds of backup restored into a new database and over the
// database they came from, the script rules (ownership lines, failing statements), the
// choice of path and the failures.
#include "ToolsFixture.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "core/zelPgConnect.h"
#include "platform/db/PgConnection.h"
#include "platform/ui/Dialogs.h"
#include "tools/Backup.h"
#include "tools/Restore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

using namespace kest::core;
using kest::test::TestDatabase;
using kest::tools::TFBackup;
using kest::tools::TFRestore;
using kest::ui::Dialogs;

namespace {

// Drives the restore window against live PostgreSQL databases and checks what the user sees
// (status, memo, dialogs) as well as what the tables hold. A test makes its backup files with
// backUp() or zipOf(), queues the answers to the dialogs, runs the restore, then compares
// tableDigests() taken before and after. The order counts: the answers must be queued before the
// restore starts, and linkTools() must run before backUp() when a pg_dump archive is wanted.
// Window and DM stand for the program under test, while db is a separate connection that looks at
// the result from outside.
class RestoreTest : public kest::test::ToolsTest
{
protected:
    // The base fixture goes first so the window is built on a finished set-up; TearDown() undoes
    // the two in reverse, so the window is gone before the base takes its own objects down.
    void SetUp() override
    {
        ToolsTest::SetUp();
        window = std::make_unique<TFRestore>();
        window->show();
    }

    void TearDown() override
    {
        window.reset();
        ToolsTest::TearDown();
    }

    /// A backup of the test's database by the backup window: the pg_dump archive when the
    /// program folder holds the tools, the zip archive otherwise.
    QString backUp(const QString &name)
    {
        // The window may delete itself later, so it is held by a QPointer and the file name is
        // read before the pending deletions are carried out.
        QPointer<TFBackup> backup = new TFBackup;
        backup->DoBackup(backupDir.filePath(name));
        const QString file = backup->writtenFile();
        // The test body does not return to the event loop, so a deferred deletion would stay
        // pending; this carries it out at once.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Forgets the dialogs of the backup, so that later counts of shown dialogs cover the
        // restore alone.
        Dialogs::resetScript();
        return file;
    }

    /// The data module connected to another database (the restore's target).
    void connectTo(const TestDatabase &target)
    {
        // The window goes before the module it was opened on, and a new one is built once DM
        // points to the new module. DM only borrows the pointer, module owns the object. The
        // fixture's db stays on the source database, so checks of the restored rows must go
        // through the target.
        window.reset();
        DM = nullptr;
        module = std::make_unique<kest::test::ConnectedModule>(target);
        DM = module->dm.get();
        // Both folder names carry a closing slash, which QTemporaryDir::path() does not give.
        ProgramFolder = programDir.path() + u'/';
        WorkingFolder = workDir.path() + u'/';
        window = std::make_unique<TFRestore>();
        window->show();
    }

    /// A zip archive holding the entries given (name, content), written by python3's zipfile.
    QString zipOf(const QString &name, const QList<QPair<QString, QByteArray>> &entries) const
    {
        // In the script argv[1] is the archive and pairs of entry name and file path follow from
        // argv[2]. With one entry len(sys.argv) is 4, so the loop runs for i = 2 alone and stores
        // the file argv[3] under the name argv[2].
        QStringList args{QStringLiteral("-c"),
                         QStringLiteral("import sys, zipfile\n"
                                        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                        "for i in range(2, len(sys.argv), 2): z.write(sys.argv[i + 1], sys.argv[i])\n"
                                        "z.close()\n"),
                         backupDir.filePath(name)};
        int n = 0;
        for (const auto &[entry, content] : entries) {
            // Contents go through files named entry0, entry1 and so on, counted from 0 in each
            // call. A later call may overwrite them, since the archive has been written by then.
            const QString path = backupDir.filePath(QStringLiteral("entry%1").arg(n++));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(content);
            f.close();
            args << entry << path;
        }
        EXPECT_EQ(run(QStringLiteral("python3"), args), 0);
        return backupDir.filePath(name);
    }

    /// Restores with the warning answered OK.
    void restore(const QString &file)
    {
        // Clears the record and any leftover answer before queueing one, so shown dialogs belong
        // to this run. A restore that asks a second question needs its own queue, as in
        // ARestoreEndsWhatHoldsTheDatabaseFirst.
        Dialogs::resetScript();
        Dialogs::queueAnswer(QStringLiteral("OK"));
        window->EBackupFile->setText(file);
        window->BRestoreClick();
    }

    QStringList memoLines() const
    {
        // Splitting an empty text would give one empty line, so an empty memo is turned into an
        // empty list and size() counts real lines.
        const QString text = window->m->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }

    std::unique_ptr<TFRestore> window;
};

// Digests of every table; the statement work tables of a pg_dump archive come back empty.
QMap<QString, QString> withoutWorkRows(QMap<QString, QString> digests)
{
    // Assigning through operator[] also adds a missing key. The expected map therefore holds both
    // tables in any case, and a restore that lost one of them fails the comparison instead of
    // passing as empty.
    for (const char *table : {"public.zdroits", "public.zquoteparts"})
        digests[QLatin1String(table)] = QStringLiteral("0:d41d8cd98f00b204e9800998ecf8427e");
    return digests;
}

// ---------------------------------------------------------------- round trips

TEST_F(RestoreTest, EachKindOfBackupRestoresIntoANewEmptyDatabase)
{
    seed();
    // Both backups may share the name src because their extensions differ. The order matters: once
    // linkTools() has run, backUp() gives a .backup file instead.
    const QString archive = backUp(QStringLiteral("src")); // no tools yet: the zip archive
    linkTools();
    const QString dump = backUp(QStringLiteral("src"));
    ASSERT_TRUE(archive.endsWith(u".zip") && dump.endsWith(u".backup")) << archive.toStdString();
    const auto source = tableDigests(*db);
    // Makes sure zdroits has rows in the source; with an empty table the difference between the
    // two kinds of backup would go untested.
    ASSERT_TRUE(source.value(QStringLiteral("public.zdroits")).startsWith(u"2:"));

    for (const QString &file : {archive, dump}) {
        SCOPED_TRACE(file.toStdString());
        // A new target for each file, so the second restore also meets an empty database and not
        // the tables of the first.
        const auto target = newDatabase(TestDatabase::Origin::Empty);
        connectTo(*target);
        restore(file);
        EXPECT_TRUE(memoLines().isEmpty()) << window->m->toPlainText().toStdString();
        EXPECT_EQ(window->LStatus->text(), "Restauration effectuée");
        EXPECT_EQ(shownOfKind(QStringLiteral("alert")), QStringList{"Restauration effectuée"});
        // Two dialogs in all: a further question or an error beside the success alert would fail
        // here.
        EXPECT_EQ(Dialogs::shown().size(), 2) << Dialogs::shownTexts().join(u'\n').toStdString(); // warning, alert
        // The zip archive brings the work rows back, the pg_dump archive brings the two work
        // tables back without rows.
        EXPECT_EQ(tableDigests(*target), file == archive ? source : withoutWorkRows(source));
    }
}

TEST_F(RestoreTest, ARestoreOverTheSameDatabaseGivesBackTheBackedUpRows)
{
    seed();
    const QString archive = backUp(QStringLiteral("same"));
    linkTools();
    const QString dump = backUp(QStringLiteral("same"));
    const auto backedUp = tableDigests(*db);
    // Read before the first restore: a pg_dump script empties search_path in the session that runs
    // it, and table names without a schema would then no longer resolve there.
    const QString searchPath = DM->GetValueP(QStringLiteral("SHOW search_path"), {}, {}).toString();

    for (const QString &file : {archive, dump}) {
        SCOPED_TRACE(file.toStdString());
        // Changed, added and deleted rows are all covered, so a restore that merely adds the
        // backup's rows to the present ones, or skips rows that exist, cannot give equal digests.
        db->exec(QStringLiteral("UPDATE settings SET value = 'changé' WHERE token = 'backup.test'"));
        db->exec(QStringLiteral("INSERT INTO settings (token, value) VALUES ('added.after', 'x')"));
        db->exec(QStringLiteral("DELETE FROM zquoteparts"));
        db->exec(QStringLiteral("INSERT INTO zdroits (idzdroits) VALUES (3)"));
        restore(file);
        EXPECT_TRUE(memoLines().isEmpty()) << window->m->toPlainText().toStdString();
        EXPECT_EQ(shownOfKind(QStringLiteral("alert")), QStringList{"Restauration effectuée"});
        EXPECT_EQ(tableDigests(*db), file == archive ? backedUp : withoutWorkRows(backedUp));
        // The program's own session goes on as before, on the restored tables.
        EXPECT_EQ(DM->GetValueP(QStringLiteral("SHOW search_path"), {}, {}).toString(), searchPath);
        EXPECT_EQ(GetSetting(QStringLiteral("backup.test")), "Crème brûlée « été »");
        DM->fCfg->refresh();
        EXPECT_EQ(DM->fCfg->recordCount(), 1);
        EXPECT_TRUE(DM->TableExists(QStringLiteral("oeu")));
        // The next file starts with an empty memo, so a line found there comes from its own
        // restore.
        window->m->clear();
    }
}

// ---------------------------------------------------------------- edge cases

// A script framed as pg_dump frames its plain scripts.
QByteArray framedAsADump(const QByteArray &statements)
{
    return "--\n-- PostgreSQL database dump\n--\n\n\\restrict abc\n\n" + statements
           + "\n--\n-- PostgreSQL database dump complete\n--\n\n\\unrestrict abc\n\n";
}

// Runs one table of cases against the same database. Each case sets up the tools, the tables and
// the dialogs afresh, then checks the messages, how far the status got and whether the rows were
// restored or left alone. The cases call RestoreBackupFile() directly, without the edit field.
TEST_F(RestoreTest, PathsScriptRulesAndFailures)
{
    // Ownership lines in either case would fail here: the role does not exist. A column named
    // "program" is no COPY of a program.
    const QByteArray statements = "CREATE TABLE rt_a (x int);\n"
                                  "ALTER TABLE rt_a OWNER TO no_such_role;\n"
                                  "CREATE TABLE rt_b (x int NOT NULL, program text);\n"
                                  "alter table rt_b owner to no_such_role;\n"
                                  "COPY public.rt_b (x, program) FROM stdin;\n7\tls\n\\.\n"
                                  "ALTER TABLE rt_a ADD COLUMN y int;\n"
                                  "INSERT INTO rt_a VALUES (1, 2);\n";
    // The same with its fifth statement failing: over a database that holds anything, the run
    // stops there and nothing of it stays.
    const QByteArray failing = "CREATE TABLE rt_a (x int);\n"
                               "CREATE TABLE rt_b (x int NOT NULL);\n"
                               "INSERT INTO rt_a VALUES (1);\n"
                               "INSERT INTO rt_b VALUES (NULL);\n"
                               "INSERT INTO rt_a VALUES (2);\n";
    // An old script next to the program must never run in place of the archive's.
    {
        QFile old(programDir.filePath(QStringLiteral("backup.sql")));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(framedAsADump("CREATE TABLE rt_old (x int);\n"));
    }
    const QString good = zipOf(QStringLiteral("good.zip"), {{QStringLiteral("backup.sql"), framedAsADump(statements)}});
    // Zip archives under names that do not end in .zip. Only the lower-case ending .backup is
    // taken for a pg_dump archive, so these two must be read as zip even when pg_restore is there.
    zipOf(QStringLiteral("nightly.BACKUP"), {{QStringLiteral("backup.sql"), framedAsADump(statements)}});
    zipOf(QStringLiteral("nightly"), {{QStringLiteral("backup.sql"), framedAsADump(statements)}});
    const QString bad = zipOf(QStringLiteral("bad.zip"), {{QStringLiteral("backup.sql"), framedAsADump(failing)}});
    // The same statements that restore well in good.zip, but without the frame: the refusal can
    // come only from the missing start of a dump.
    const QString bare = zipOf(QStringLiteral("bare.zip"), {{QStringLiteral("backup.sql"), statements}});
    const QString other = zipOf(QStringLiteral("other.zip"), {{QStringLiteral("readme.txt"), "nothing"}});
    QFile garbage(backupDir.filePath(QStringLiteral("broken.backup")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not an archive");
    garbage.close();

    struct Case {
        const char *label;
        QString file;
        bool tools;            ///< pg_restore in the program folder
        const char *answer;    ///< to the warning
        // Tells where the run ended: "-" is the text set before the call, so it stands for a run
        // that stopped before extraction began.
        const char *status;    ///< LStatus afterwards
        QStringList messages;  ///< errors shown ("…" ends a prefix)
        int memo;              ///< lines of m
        // When true, the success alert and the rows of rt_a and rt_b are expected; when false, the
        // digests must equal those taken before the run.
        bool done;
    };
    const QString broken = garbage.fileName();
    // Begins with a line break because it is joined to the end of a refusal message, which is then
    // compared in full.
    const QString nothing = QStringLiteral("\nRien n'a été restauré : la base est restée telle qu'elle était.");
    const Case cases[] = {
        {"declined", good, false, "Cancel", "-", {}, 0, false},
        {"nightly.backup without pg_restore", backupDir.filePath(QStringLiteral("nightly.backup")), false, "OK", "-",
         {"La sauvegarde ne peut pas être restaurée avec les outils disponibles (pg_restore absent)"}, 0, false},
        {"archive without backup.sql", other, false, "OK", "Extraction de la sauvegarde...",
         {"La sauvegarde ne contient pas de fichier backup.sql"}, 0, false},
        {"not a zip archive", broken + QStringLiteral(".zip"), false, "OK", "Extraction de la sauvegarde...",
         {"Impossible de lire l'archive …"}, 0, false},
        {"not a pg_dump archive", broken, true, "OK", "Extraction de la sauvegarde...",
         {"Impossible de lire l'archive " + broken + " : pg_restore: error: …"}, 0, false},
        {"a script that is no dump", bare, false, "OK", "Extraction de la sauvegarde...",
         {"La sauvegarde n'est pas une sauvegarde complète de la base (son début n'est pas celui d'une "
          "sauvegarde)." + nothing}, 0, false},
        {"zip", good, false, "OK", "Restauration effectuée", {}, 0, true},
        {"nightly.BACKUP is an archive", backupDir.filePath(QStringLiteral("nightly.BACKUP")), true, "OK",
         "Restauration effectuée", {}, 0, true},
        {"no extension is an archive", backupDir.filePath(QStringLiteral("nightly")), true, "OK",
         "Restauration effectuée", {}, 0, true},
        {"a failing statement undoes the run", bad, false, "OK", "Restauration des données",
         {"La restauration a échoué : 1 instruction(s) en échec.\nTout a été annulé : la base est restée telle "
          "qu'elle était.\nLigne 10 : …"}, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Removes what an earlier successful case created; otherwise CREATE TABLE rt_a would meet
        // an existing table, and the row checks could pass on old rows.
        db->exec(QStringLiteral("DROP TABLE IF EXISTS rt_a, rt_b, rt_old"));
        // The tools linked for one case must not reach the next, as their presence changes how a
        // .backup file is treated. Removing a file that is not there does no harm: the call just
        // returns false.
        QFile::remove(programDir.filePath(QStringLiteral("pg_dump")));
        QFile::remove(programDir.filePath(QStringLiteral("pg_restore")));
        if (c.tools)
            linkTools();
        window->LStatus->setText(QStringLiteral("-"));
        window->m->clear();
        Dialogs::resetScript();
        Dialogs::queueAnswer(QString::fromLatin1(c.answer));
        // Taken after the DROP, so it describes the state that this very run must leave untouched
        // when it fails.
        const auto before = tableDigests(*db);
        window->RestoreBackupFile(c.file, false);

        const auto shown = Dialogs::shown();
        // Fatal, because shown[0] is read next; the size check on messages below guards its loop
        // in the same way.
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(shown[0].kind, "confirm");
        EXPECT_EQ(shown[0].text, "ATTENTION\nVous vous apprêtez à vider votre base actuelle pour la remplacer par le "
                                 "contenu de la sauvegarde.\nCet action est irréversible !");
        EXPECT_EQ(window->LStatus->text(), QString::fromUtf8(c.status));
        const QStringList messages = shownOfKind(QStringLiteral("message"));
        ASSERT_EQ(messages.size(), c.messages.size()) << messages.join(u'\n').toStdString();
        for (int i = 0; i < messages.size(); ++i) {
            const QString &expected = c.messages[i];
            // The rest of such a message comes from an outside tool or the server and may differ
            // between machines. The closing mark is a single UTF-16 unit, so chopped(1) leaves
            // just the fixed prefix.
            if (expected.endsWith(u'…'))
                EXPECT_TRUE(messages[i].startsWith(expected.chopped(1))) << messages[i].toStdString();
            else
                EXPECT_EQ(messages[i], expected);
        }
        EXPECT_EQ(shownOfKind(QStringLiteral("alert")).size(), c.done ? 1 : 0);
        EXPECT_EQ(window->lastRunSucceeded(), c.done);
        EXPECT_EQ(memoLines().size(), c.memo) << window->m->toPlainText().toStdString();
        if (c.memo)
            EXPECT_TRUE(memoLines()[0].contains(u"rt_b")) << memoLines()[0].toStdString();
        // The backup.sql lying in the program folder would create rt_old, so a count of 0 shows
        // that it did not run, in failed cases as well.
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM pg_tables WHERE tablename = 'rt_old'")), "0");
        if (c.done) {
            // The value 2 in y shows that the statements after the ownership lines ran, in order:
            // y exists only through the later ADD COLUMN.
            EXPECT_EQ(db->scalar(QStringLiteral("SELECT x || ',' || y FROM rt_a")), "1,2");
            // The row comes from the COPY data block: 7, a tab, ls. It shows that the data lines
            // reached the server and that a column called program did not get the script refused.
            EXPECT_EQ(db->scalar(QStringLiteral("SELECT x || ',' || program FROM rt_b")), "7,ls");
        } else {
            EXPECT_EQ(tableDigests(*db), before);
        }
    }
}

// The counterpart of the undone run above. With nothing to protect in the target, the restore goes
// on after an error, yet still reports failure and shows no success alert.
TEST_F(RestoreTest, IntoAnEmptyDatabaseAFailingStatementLetsTheOthersRunAndTheRunFails)
{
    const QByteArray failing = "CREATE TABLE rt_a (x int);\n"
                               "CREATE TABLE rt_b (x int NOT NULL);\n"
                               "INSERT INTO rt_b VALUES (NULL);\n"
                               "INSERT INTO rt_a VALUES (1);\n"
                               "INSERT INTO rt_a VALUES (2);\n";
    const QString bad = zipOf(QStringLiteral("bad.zip"), {{QStringLiteral("backup.sql"), framedAsADump(failing)}});
    const auto target = newDatabase(TestDatabase::Origin::Empty);
    connectTo(*target);
    restore(bad);
    const QStringList messages = shownOfKind(QStringLiteral("message"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(
        "La restauration a échoué : 1 instruction(s) en échec.\nLa base était vide : la restauration a continué après "
        "chaque erreur, la base ne contient qu'une partie de la sauvegarde.\nLigne 9 : "))
        << messages[0].toStdString();
    EXPECT_EQ(memoLines().size(), 1);
    EXPECT_FALSE(window->lastRunSucceeded());
    EXPECT_TRUE(shownOfKind(QStringLiteral("alert")).isEmpty());
    // Both rows stand after the failing insert in the script, so finding 1,2 proves that the run
    // went on past it and kept its work.
    EXPECT_EQ(target->scalar(QStringLiteral("SELECT string_agg(x::text, ',' ORDER BY x) FROM rt_a")), "1,2");
}

TEST_F(RestoreTest, AHostileScriptIsRefusedBeforeAnythingRuns)
{
    seed();
    // The touch commands and the COPY to a file would all create this file. Its absence shows that
    // no program ran, which the table digests alone could not tell.
    const QString marker = workDir.filePath(QStringLiteral("ran"));
    // Each hostile statement stands after a statement that would change the database.
    struct Case {
        const char *label;
        QByteArray statement;
    };
    const Case cases[] = {
        {"a program through COPY", "COPY settings (token) FROM PROGRAM 'touch " + marker.toUtf8() + "';\n"},
        {"COPY to a program", "copy (SELECT 1) to program 'touch " + marker.toUtf8() + "';\n"},
        {"COPY to a file", "COPY settings TO '" + marker.toUtf8() + "';\n"},
        {"COPY from a file", "COPY settings (token) FROM '/etc/hostname';\n"},
        {"a comment inside the words", "ALTER/* x */SYSTEM SET work_mem = '1MB';\n"},
        {"a role", "CREATE ROLE intruder SUPERUSER LOGIN;\n"},
        {"a role's rights", "ALTER ROLE CURRENT_USER NOSUPERUSER;\n"},
        {"a role granted", "GRANT pg_execute_server_program TO public;\n"},
        {"another role", "SET ROLE postgres;\n"},
        {"another user", "SET SESSION AUTHORIZATION DEFAULT;\n"},
        {"a database", "DROP DATABASE IF EXISTS postgres;\n"},
        {"a DO block", "DO $$ BEGIN PERFORM 1; END $$;\n"},
        {"a library", "LOAD 'plpgsql';\n"},
        {"an end to the transaction", "COMMIT;\n"},
        {"a shell command", "\\! touch " + marker.toUtf8() + "\n"},
        {"another database", "\\connect postgres\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        window->m->clear();
        const QString file = zipOf(QStringLiteral("hostile.zip"),
                                   {{QStringLiteral("backup.sql"),
                                     framedAsADump("DELETE FROM settings;\n" + c.statement + "SELECT 1;\n")}});
        // seed() has put rows into settings, so a DELETE that got through would change these
        // digests.
        const auto before = tableDigests(*db);
        restore(file);
        const QStringList messages = shownOfKind(QStringLiteral("message"));
        ASSERT_EQ(messages.size(), 1);
        // Only the fixed start and end are compared; the text between them depends on the case.
        EXPECT_TRUE(messages[0].startsWith(u"La sauvegarde contient, ligne 8, une instruction qu'aucune sauvegarde du "
                                           "programme ne contient : "))
            << messages[0].toStdString();
        EXPECT_TRUE(messages[0].endsWith(u"Rien n'a été restauré : la base est restée telle qu'elle était."));
        EXPECT_EQ(tableDigests(*db), before);
        EXPECT_FALSE(QFileInfo::exists(marker));
        EXPECT_FALSE(window->lastRunSucceeded());
    }
}

namespace {

// Alters bytes of a file in place.
void damage(const QString &path, qint64 at, int count)
{
    // Turning over every bit makes each byte read differ from what it was, whatever its value.
    // Writing back at the same offset keeps the file's size, so the result is damaged but not cut.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(at);
    QByteArray bytes = f.read(count);
    for (char &b : bytes)
        b = char(~b);
    // Reading moved the position on by the bytes read, so it is set back before writing.
    f.seek(at);
    f.write(bytes);
}

// A copy of a file cut to size bytes.
QString cutCopy(const QString &path, const QString &to, qint64 size)
{
    // QFile::copy() does not overwrite an existing file, so an old copy has to go first. The cut
    // is made on the copy, and the source stays whole for the cases that need it.
    QFile::remove(to);
    QFile::copy(path, to);
    QFile::resize(to, size);
    return to;
}

} // namespace

// Covers two kinds of failure: files that must be refused before the database is touched, and
// sound files whose restore loses its session halfway. Both must leave the same digests, the row
// added after the backup included, with one error message and no success alert.
TEST_F(RestoreTest, ADamagedCutOrInterruptedRestoreLeavesTheDatabaseAsItWas)
{
    seed();
    const QString archive = backUp(QStringLiteral("whole"));
    linkTools();
    const QString dump = backUp(QStringLiteral("whole"));
    ASSERT_TRUE(archive.endsWith(u".zip") && dump.endsWith(u".backup"));
    // What a restore that ran in part would show: rows the backup does not hold.
    db->exec(QStringLiteral("INSERT INTO settings (token, value) VALUES ('after.backup', 'kept')"));
    const auto before = tableDigests(*db);

    // The script of the archive, cut before its first COPY and in its middle, zipped again.
    QByteArray script;
    {
        QByteArray out;
        // sys.stdout.buffer passes the entry on as raw bytes, so accented text and line ends
        // arrive unchanged.
        ASSERT_EQ(run(QStringLiteral("python3"),
                      {QStringLiteral("-c"),
                       QStringLiteral("import sys, zipfile\n"
                                      "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('backup.sql'))"),
                       archive},
                      &out),
                  0);
        script = out;
    }
    // The index found is that of the line break before COPY, and the + 1 below keeps that break.
    // With the break at index 120, left(121) ends on a whole line. Such a script has a proper
    // start and no broken statement, so only the missing end gives it away.
    const qsizetype firstCopy = script.indexOf("\nCOPY ");
    ASSERT_GT(firstCopy, 0);
    const QString beforeCopy = zipOf(QStringLiteral("beforecopy.zip"), {{QStringLiteral("backup.sql"),
                                                                          script.left(firstCopy + 1)}});
    const QString middle = zipOf(QStringLiteral("middle.zip"), {{QStringLiteral("backup.sql"),
                                                                  script.left(script.size() / 2)}});
    const QString crc = backupDir.filePath(QStringLiteral("crc.zip"));
    QFile::copy(archive, crc);
    // Changes 64 bytes from a third of the way in: in a file of 3000 bytes, those at 1000 to 1063.
    // The start and the end of the zip file stay as they were.
    damage(crc, QFileInfo(crc).size() / 3, 64);
    const QString cutDump = cutCopy(dump, backupDir.filePath(QStringLiteral("cut.backup")), QFileInfo(dump).size() / 2);

    struct Case {
        const char *label;
        QString file;
        bool kill;          ///< the restore's session is ended while it runs
        const char *message; ///< start of the error shown
    };
    const Case cases[] = {
        {"damaged zip", crc, false, "Impossible de lire l'archive "},
        {"script cut before its first COPY", beforeCopy, false,
         "La sauvegarde n'est pas une sauvegarde complète de la base (sa fin manque : elle est coupée)."},
        {"script cut in its middle", middle, false,
         "La sauvegarde n'est pas une sauvegarde complète de la base (sa fin manque : elle est coupée)."},
        {"cut pg_dump archive", cutDump, false, "Impossible de lire l'archive "},
        {"script restore killed", archive, true, "La restauration a échoué : 1 instruction(s) en échec.\nTout a été "
                                                 "annulé : la base est restée telle qu'elle était."},
        {"pg_restore killed", dump, true, "La restauration a échoué : 1 instruction(s) en échec.\nTout a été "
                                          "annulé : la base est restée telle qu'elle était."},
    };
    // The server process of the program's own session. It is left out of the kill below, since DM
    // has to outlive the restore's session.
    const QString mainPid = DM->GetValueP(QStringLiteral("SELECT pg_backend_pid()"), {}, {}).toString();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        bool killed = false;
        QMetaObject::Connection hook;
        // The progress bar serves as the clock: its signal arrives in the middle of the restore,
        // which lets the test end the session at a known stage without a second thread.
        if (c.kill)
            hook = QObject::connect(window->pb, &QProgressBar::valueChanged, [&](int percent) {
                // Waits for the data stage and at least 20 percent, so that work has been done
                // which must be undone. Once killed is set, later signals do nothing.
                if (killed || percent < 20 || window->LStatus->text() != u"Restauration des données")
                    return;
                // The sessions are chosen first: the planner may run a condition's function on
                // every row before it filters them.
                killed = db->scalar(QStringLiteral("SELECT count(*) FILTER (WHERE pg_terminate_backend(pid, 10000)) "
                                                   "FROM (SELECT pid FROM pg_stat_activity WHERE datname = "
                                                   "current_database() AND pid NOT IN (pg_backend_pid(), %1) "
                                                   "OFFSET 0) s")
                                        .arg(mainPid))
                         != u"0";
            });
        window->m->clear();
        restore(c.file);
        // The lambda refers to killed, a local of this round, so it must not outlive it. In cases
        // without a kill the connection is empty and disconnecting it has no effect.
        QObject::disconnect(hook);
        // Without this check a restore that ended before the hook took effect would not show that
        // the interruption was missed.
        EXPECT_EQ(killed, c.kill);
        const QStringList messages = shownOfKind(QStringLiteral("message"));
        ASSERT_EQ(messages.size(), 1) << Dialogs::shownTexts().join(u'\n').toStdString();
        EXPECT_TRUE(messages[0].startsWith(QString::fromUtf8(c.message))) << messages[0].toStdString();
        EXPECT_TRUE(messages[0].contains(u"la base est restée telle qu'elle était")) << messages[0].toStdString();
        EXPECT_TRUE(shownOfKind(QStringLiteral("alert")).isEmpty());
        EXPECT_FALSE(window->lastRunSucceeded());
        EXPECT_EQ(tableDigests(*db), before);
    }
}

// Two things stand in the way of replacing the tables: another open session, and a temporary table
// in the program's own session whose key default depends on a sequence the restore has to drop.
// Each file is restored twice, first with the question about other sessions declined, then
// accepted.
TEST_F(RestoreTest, ARestoreEndsWhatHoldsTheDatabaseFirst)
{
    seed();
    const QString archive = backUp(QStringLiteral("held"));
    linkTools();
    const QString dump = backUp(QStringLiteral("held"));
    const auto backedUp = tableDigests(*db);

    for (const QString &file : {archive, dump}) {
        SCOPED_TRACE(file.toStdString());
        // The program's session holds what an import leaves in it: a temporary copy of the
        // distribution lines whose key default is the sequence of rights.
        DM->PgConnection1->exec(QStringLiteral("CREATE TEMP TABLE tmpdd (LIKE rights INCLUDING ALL EXCLUDING INDEXES)"));
        db->exec(QStringLiteral("INSERT INTO settings (token, value) VALUES ('after.backup', 'gone')"));
        // A plain libpq connection owned by the test. It must be ended with PQfinish(), even after
        // the server has closed its side.
        PGconn *other = db->connectRaw();
        ASSERT_EQ(PQstatus(other), CONNECTION_OK);

        // Declined: nothing is done, the other session goes on.
        Dialogs::resetScript();
        // Answers are used in the order queued: OK to the warning, then Cancel to the question
        // about other sessions.
        Dialogs::queueAnswer(QStringLiteral("OK"));
        Dialogs::queueAnswer(QStringLiteral("Cancel"));
        window->RestoreBackupFile(file, false);
        // Fatal, because the second dialog is read on the next line.
        ASSERT_EQ(Dialogs::shown().size(), 2) << Dialogs::shownTexts().join(u'\n').toStdString();
        EXPECT_TRUE(Dialogs::shown()[1].text.startsWith(u"D'autres sessions sont ouvertes sur la base :\n"));
        EXPECT_FALSE(window->lastRunSucceeded());
        // The row added after the backup is still there, so declining stopped the run before any
        // table was replaced.
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM settings WHERE token = 'after.backup'")), "1");
        PGresult *alive = PQexec(other, "SELECT 1");
        EXPECT_EQ(PQresultStatus(alive), PGRES_TUPLES_OK);
        PQclear(alive);

        // Accepted: the other session is ended, the temporary table dropped, the rows and keys
        // restored once.
        Dialogs::resetScript();
        Dialogs::queueAnswer(QStringLiteral("OK"));
        Dialogs::queueAnswer(QStringLiteral("OK"));
        window->RestoreBackupFile(file, false);
        EXPECT_TRUE(window->lastRunSucceeded()) << Dialogs::shownTexts().join(u'\n').toStdString();
        EXPECT_TRUE(memoLines().isEmpty()) << window->m->toPlainText().toStdString();
        EXPECT_EQ(tableDigests(*db), file == archive ? backedUp : withoutWorkRows(backedUp));
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM pg_indexes WHERE indexname = 'rights_pkey'")), "1");
        // On the ended connection PQexec() may give an error result or null. PQresultStatus()
        // reports a fatal error for null and PQclear() accepts it, so both outcomes need no
        // separate handling.
        alive = PQexec(other, "SELECT 1");
        EXPECT_NE(PQresultStatus(alive), PGRES_TUPLES_OK);
        PQclear(alive);
        PQfinish(other);
    }
}

// Builds such an archive by calling pg_dump directly, since backUp() keeps the two tables'
// definitions. The restore must count as a success and say in the memo that the tables were
// created again.
TEST_F(RestoreTest, AnArchiveWithoutTheWorkTablesGetsThemBack)
{
    // Backups of earlier versions left both work tables out altogether.
    seed();
    linkTools();
    const QString file = backupDir.filePath(QStringLiteral("old.backup"));
    QByteArray output;
    // -F c asks for the custom format that pg_restore reads, and each -T leaves out one table
    // together with its definition.
    QStringList args{QStringLiteral("-F"), QStringLiteral("c"), QStringLiteral("-f"), file,
                     QStringLiteral("-T"), QStringLiteral("zdroits"), QStringLiteral("-T"),
                     QStringLiteral("zquoteparts"), QStringLiteral("-d"), db->name()};
    ASSERT_EQ(run(programDir.filePath(QStringLiteral("pg_dump")), args, &output), 0) << output.toStdString();

    const auto target = newDatabase(TestDatabase::Origin::Empty);
    connectTo(*target);
    restore(file);
    // One memo line is expected here although the run succeeds, so an empty memo is no general
    // sign of success.
    EXPECT_EQ(memoLines(), QStringList{"Tables de travail absentes de la sauvegarde (zdroits, zquoteparts) : "
                                       "recréées par la mise à jour de la base"});
    EXPECT_EQ(shownOfKind(QStringLiteral("alert")), QStringList{"Restauration effectuée"});
    // Counts the tables in the target itself, so the memo's claim is checked against the database.
    EXPECT_EQ(target->scalar(QStringLiteral("SELECT count(*) FROM pg_tables WHERE tablename IN "
                                            "('zdroits', 'zquoteparts')")),
              "2");
    EXPECT_EQ(target->scalar(QStringLiteral("SELECT value FROM settings WHERE token = 'backup.test'")),
              "Crème brûlée « été »");
    // The session is back in its own role.
    EXPECT_EQ(DM->GetValueP(QStringLiteral("SELECT current_user = session_user"), {}, {}).toBool(), true);
}

TEST_F(RestoreTest, TheFileButtonChoosesInTheProgramFolder)
{
    // The path need not exist: choosing a file only fills the edit field, and nothing is read
    // until a restore is started.
    Dialogs::queueAnswer(QStringLiteral("/backups/chosen.zip"));
    window->EBackupFilePropertiesButtonClick(0);
    EXPECT_EQ(window->EBackupFile->text(), "/backups/chosen.zip");
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown()[0].kind, "open");
    // Cancelled: the text stays.
    window->EBackupFilePropertiesButtonClick(0);
    EXPECT_EQ(window->EBackupFile->text(), "/backups/chosen.zip");
}

} // namespace
