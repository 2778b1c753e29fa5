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
#include <QPushButton>

using namespace kest::core;
using kest::test::TestDatabase;
using kest::tools::TFBackup;
using kest::tools::TFRestore;
using kest::ui::Dialogs;

namespace {

class RestoreTest : public kest::test::ToolsTest
{
protected:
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
        QPointer<TFBackup> backup = new TFBackup;
        backup->DoBackup(backupDir.filePath(name));
        const QString file = backup->writtenFile();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Dialogs::resetScript();
        return file;
    }

    /// The data module connected to another database (the restore's target).
    void connectTo(const TestDatabase &target)
    {
        window.reset();
        DM = nullptr;
        module = std::make_unique<kest::test::ConnectedModule>(target);
        DM = module->dm.get();
        ProgramFolder = programDir.path() + u'/';
        WorkingFolder = workDir.path() + u'/';
        window = std::make_unique<TFRestore>();
        window->show();
    }

    /// A zip archive holding the entries given (name, content), written by python3's zipfile.
    QString zipOf(const QString &name, const QList<QPair<QString, QByteArray>> &entries) const
    {
        QStringList args{QStringLiteral("-c"),
                         QStringLiteral("import sys, zipfile\n"
                                        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                        "for i in range(2, len(sys.argv), 2): z.write(sys.argv[i + 1], sys.argv[i])\n"
                                        "z.close()\n"),
                         backupDir.filePath(name)};
        int n = 0;
        for (const auto &[entry, content] : entries) {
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
        Dialogs::resetScript();
        Dialogs::queueAnswer(QStringLiteral("OK"));
        window->EBackupFile->setText(file);
        window->BRestoreClick();
    }

    QStringList memoLines() const
    {
        const QString text = window->m->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }

    std::unique_ptr<TFRestore> window;
};

// Digests of every table; the statement work tables of a pg_dump archive come back empty.
QMap<QString, QString> withoutWorkRows(QMap<QString, QString> digests)
{
    for (const char *table : {"public.zdroits", "public.zquoteparts"})
        digests[QLatin1String(table)] = QStringLiteral("0:d41d8cd98f00b204e9800998ecf8427e");
    return digests;
}

// ---------------------------------------------------------------- round trips

TEST_F(RestoreTest, EachKindOfBackupRestoresIntoANewEmptyDatabase)
{
    seed();
    const QString archive = backUp(QStringLiteral("src")); // no tools yet: the zip archive
    linkTools();
    const QString dump = backUp(QStringLiteral("src"));
    ASSERT_TRUE(archive.endsWith(u".zip") && dump.endsWith(u".backup")) << archive.toStdString();
    const auto source = tableDigests(*db);
    ASSERT_TRUE(source.value(QStringLiteral("public.zdroits")).startsWith(u"2:"));

    for (const QString &file : {archive, dump}) {
        SCOPED_TRACE(file.toStdString());
        const auto target = newDatabase(TestDatabase::Origin::Empty);
        connectTo(*target);
        restore(file);
        EXPECT_TRUE(memoLines().isEmpty()) << window->m->toPlainText().toStdString();
        EXPECT_EQ(window->LStatus->text(), "Restauration effectuée");
        EXPECT_EQ(shownOfKind(QStringLiteral("alert")), QStringList{"Restauration effectuée"});
        EXPECT_EQ(Dialogs::shown().size(), 2) << Dialogs::shownTexts().join(u'\n').toStdString(); // warning, alert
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
    const QString searchPath = DM->GetValueP(QStringLiteral("SHOW search_path"), {}, {}).toString();

    for (const QString &file : {archive, dump}) {
        SCOPED_TRACE(file.toStdString());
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
        window->m->clear();
    }
}

// ---------------------------------------------------------------- edge cases

TEST_F(RestoreTest, PathsScriptRulesAndFailures)
{
    // Ownership lines in either case would fail here: the role does not exist.
    const QByteArray script = "CREATE TABLE rt_a (x int);\n"
                              "ALTER TABLE rt_a OWNER TO no_such_role;\n"
                              "CREATE TABLE rt_b (x int NOT NULL);\n"
                              "alter table rt_b owner to no_such_role;\n"
                              "INSERT INTO rt_b VALUES (NULL);\n"
                              "ALTER TABLE rt_a ADD COLUMN y int;\n"
                              "INSERT INTO rt_a VALUES (1, 2);\n";
    // An old script next to the program must never run in place of the archive's.
    {
        QFile old(programDir.filePath(QStringLiteral("backup.sql")));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("CREATE TABLE rt_old (x int);\n");
    }
    const QString good = zipOf(QStringLiteral("good.zip"), {{QStringLiteral("backup.sql"), script}});
    zipOf(QStringLiteral("nightly.BACKUP"), {{QStringLiteral("backup.sql"), script}});
    zipOf(QStringLiteral("nightly"), {{QStringLiteral("backup.sql"), script}});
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
        const char *status;    ///< LStatus afterwards
        QStringList messages;  ///< errors shown ("…" ends a prefix)
        int memo;              ///< lines of m
        bool done;
    };
    const QString broken = garbage.fileName();
    const Case cases[] = {
        {"declined", good, false, "Cancel", "-", {}, 0, false},
        {"nightly.backup without pg_restore", backupDir.filePath(QStringLiteral("nightly.backup")), false, "OK", "-",
         {"La sauvegarde ne peut pas être restaurée avec les outils disponibles (pg_restore absent)"}, 0, false},
        {"archive without backup.sql", other, false, "OK", "Extraction de la sauvegarde...",
         {"La sauvegarde ne contient pas de fichier backup.sql"}, 0, false},
        {"not a zip archive", broken + QStringLiteral(".zip"), false, "OK", "Extraction de la sauvegarde...",
         {"Impossible de lire l'archive …"}, 0, false},
        {"failing pg_restore", broken, true, "OK", "Restauration des données", {"pg_restore (1) : …"}, 0, false},
        {"zip", good, false, "OK", "Restauration effectuée", {}, 1, true},
        {"nightly.BACKUP is an archive", backupDir.filePath(QStringLiteral("nightly.BACKUP")), true, "OK",
         "Restauration effectuée", {}, 1, true},
        {"no extension is an archive", backupDir.filePath(QStringLiteral("nightly")), true, "OK",
         "Restauration effectuée", {}, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        db->exec(QStringLiteral("DROP TABLE IF EXISTS rt_a, rt_b, rt_old"));
        QFile::remove(programDir.filePath(QStringLiteral("pg_dump")));
        QFile::remove(programDir.filePath(QStringLiteral("pg_restore")));
        if (c.tools)
            linkTools();
        window->LStatus->setText(QStringLiteral("-"));
        window->m->clear();
        Dialogs::resetScript();
        Dialogs::queueAnswer(QString::fromLatin1(c.answer));
        window->RestoreBackupFile(c.file, false);

        const auto shown = Dialogs::shown();
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(shown[0].kind, "confirm");
        EXPECT_EQ(shown[0].text, "ATTENTION\nVous vous apprêtez à vider votre base actuelle pour la remplacer par le "
                                 "contenu de la sauvegarde.\nCet action est irréversible !");
        EXPECT_EQ(window->LStatus->text(), QString::fromUtf8(c.status));
        const QStringList messages = shownOfKind(QStringLiteral("message"));
        ASSERT_EQ(messages.size(), c.messages.size()) << messages.join(u'\n').toStdString();
        for (int i = 0; i < messages.size(); ++i) {
            const QString &expected = c.messages[i];
            if (expected.endsWith(u'…'))
                EXPECT_TRUE(messages[i].startsWith(expected.chopped(1))) << messages[i].toStdString();
            else
                EXPECT_EQ(messages[i], expected);
        }
        EXPECT_EQ(shownOfKind(QStringLiteral("alert")).size(), c.done ? 1 : 0);
        EXPECT_EQ(window->lastRunSucceeded(), c.done);
        // The third of five statements failed alone; the fourth and fifth ran.
        EXPECT_EQ(memoLines().size(), c.memo) << window->m->toPlainText().toStdString();
        if (c.memo)
            EXPECT_TRUE(memoLines()[0].contains(u"rt_b")) << memoLines()[0].toStdString();
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM pg_tables WHERE tablename = 'rt_old'")), "0");
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM pg_tables WHERE tablename IN ('rt_a', 'rt_b')")),
                  c.done ? "2" : "0");
        if (c.done)
            EXPECT_EQ(db->scalar(QStringLiteral("SELECT x || ',' || y FROM rt_a")), "1,2");
    }
}

TEST_F(RestoreTest, AnArchiveWithoutTheWorkTablesGetsThemBack)
{
    // Backups of earlier versions left both work tables out altogether.
    seed();
    linkTools();
    const QString file = backupDir.filePath(QStringLiteral("old.backup"));
    QByteArray output;
    QStringList args{QStringLiteral("-F"), QStringLiteral("c"), QStringLiteral("-f"), file,
                     QStringLiteral("-T"), QStringLiteral("zdroits"), QStringLiteral("-T"),
                     QStringLiteral("zquoteparts"), QStringLiteral("-d"), db->name()};
    ASSERT_EQ(run(programDir.filePath(QStringLiteral("pg_dump")), args, &output), 0) << output.toStdString();

    const auto target = newDatabase(TestDatabase::Origin::Empty);
    connectTo(*target);
    restore(file);
    EXPECT_EQ(memoLines(), QStringList{"Tables de travail absentes de la sauvegarde (zdroits, zquoteparts) : "
                                       "recréées par la mise à jour de la base"});
    EXPECT_EQ(shownOfKind(QStringLiteral("alert")), QStringList{"Restauration effectuée"});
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
