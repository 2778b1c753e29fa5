// The backup window: pg_dump archives when the program folder holds the tool, zip
// archives of a plain script otherwise; the composed names, the folders, what the
// tool is handed, and the failures.
#include "ToolsFixture.h"

#include "core/DataModule.h"
#include "core/Utils_Registry.h"
#include "core/zelPgConnect.h"
#include "platform/db/PgConnection.h"
#include "platform/ui/Dialogs.h"
#include "tools/Backup.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace kest::core;
using kest::tools::TFBackup;
using kest::ui::Dialogs;

namespace {

// The permission bits of a file (-1 when it cannot be read).
int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

class BackupTest : public kest::test::ToolsTest
{
protected:
    /// Runs one backup in a new window and lets the window go; gives the file written.
    QString backUp(const QString &name = {})
    {
        QPointer<TFBackup> window = new TFBackup;
        window->show();
        if (name.isEmpty())
            window->BGoClick();
        else
            window->DoBackup(name);
        const QString written = window->writtenFile();
        // The window closed itself and is freed once events run.
        EXPECT_FALSE(window->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
        return written;
    }

    void setPrefix(const QString &prefix) const
    {
        db->exec(prefix.isNull() ? QStringLiteral("UPDATE config SET prefixbackup = NULL")
                                 : QStringLiteral("UPDATE config SET prefixbackup = '%1'").arg(prefix));
    }

    /// A pg_dump of the test's own in the program folder: it writes its arguments and
    /// the connection variables it was given to call.txt, creates its output file, writes
    /// two lines to its error output and exits with the code in the file "exit".
    void installFakeDump() const
    {
        QFile script(programDir.filePath(QStringLiteral("pg_dump")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "d=$(dirname \"$0\")\n"
                     "{ for a in \"$@\"; do echo \"ARG $a\"; done\n"
                     "  echo \"PGPORT=$PGPORT\"; echo \"PGSSLCERT=$PGSSLCERT\"; echo \"PGSSLKEY=$PGSSLKEY\"\n"
                     "  echo \"PGPASSWORD=$PGPASSWORD\"; echo \"PWD=$(pwd)\"; } > \"$d/call.txt\"\n"
                     "for a in \"$@\"; do case \"$a\" in --file=*) : > \"${a#--file=}\";; esac; done\n"
                     "echo 'pg_dump: reading schemas' >&2\n"
                     "echo 'pg_dump: error: query failed' >&2\n"
                     "exit $(cat \"$d/exit\" 2>/dev/null || echo 0)\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void setFakeExitCode(int code) const
    {
        QFile f(programDir.filePath(QStringLiteral("exit")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(code));
    }

    QString fakeCall() const
    {
        QFile f(programDir.filePath(QStringLiteral("call.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    static QString readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
    }
};

// ---------------------------------------------------------------- the two paths

TEST_F(BackupTest, TheToolArchiveHoldsEveryTableAndNoRowsOfTheWorkTables)
{
    seed();
    linkTools();
    setPrefix(QStringLiteral("ACME"));
    WriteUserConfigString(QStringLiteral("BackupFolder"), backupDir.path());
    // The server listens on the test cluster's port, which the tool knows only from the session.
    ASSERT_TRUE(qgetenv("PGPORT").isEmpty());

    const QString file = backUp();

    ASSERT_FALSE(file.isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();
    EXPECT_EQ(QFileInfo(file).absolutePath(), QDir(backupDir.path()).absolutePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ACME__%1_\\d{14}\\.backup$").arg(DbName))
                    .match(QFileInfo(file).fileName()).hasMatch())
        << file.toStdString();
    EXPECT_EQ(shownOfKind(QStringLiteral("alert")), QStringList{file});
    EXPECT_EQ(Dialogs::shown().size(), 1);
    // The archive holds every secret of the database: its owner alone reads it.
    EXPECT_EQ(modeOf(file), 0600);

    QByteArray list;
    ASSERT_EQ(run(programDir.filePath(QStringLiteral("pg_restore")), {QStringLiteral("--list"), file}, &list), 0);
    const QString toc = QString::fromUtf8(list);
    for (const QString &table : tableDigests(*db).keys()) {
        const QString bare = table.section(u'.', 1);
        const QString schema = table.section(u'.', 0, 0);
        EXPECT_TRUE(toc.contains(QStringLiteral(" TABLE %1 %2 ").arg(schema, bare))) << table.toStdString();
        const bool hasData = toc.contains(QStringLiteral(" TABLE DATA %1 %2 ").arg(schema, bare));
        EXPECT_EQ(hasData, bare != u"zdroits" && bare != u"zquoteparts") << table.toStdString();
    }
    // The tool's listing went to the log, next to the backup; no password anywhere in it.
    const QString log = readFile(backupDir.filePath(QStringLiteral("backup.log")));
    EXPECT_TRUE(log.contains(QLatin1String("dumping contents of table"))) << log.toStdString();
    if (!DbPassword.isEmpty())
        EXPECT_FALSE(log.contains(DbPassword));
}

TEST_F(BackupTest, TheScriptArchiveHoldsOneScriptThatRebuildsTheDatabase)
{
    seed();
    setPrefix(QString());
    DefaultBackupPrefix = QStringLiteral("Dummy");
    WriteUserConfigString(QStringLiteral("BackupFolder"), backupDir.path());
    QPointer<TFBackup> window = new TFBackup;
    QList<int> percents;
    QObject::connect(window->pb, &QProgressBar::valueChanged, [&](int v) { percents.append(v); });
    window->show();
    window->BGoClick();
    const QString file = window->writtenFile();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    ASSERT_FALSE(file.isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Dummy_%1_\\d{14}\\.zip$").arg(DbName))
                    .match(QFileInfo(file).fileName()).hasMatch())
        << file.toStdString();
    EXPECT_EQ(shownOfKind(QStringLiteral("alert")), QStringList{file});
    // Progress moved through the tables up to the end.
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_GT(percents.size(), 3);
    EXPECT_EQ(percents.last(), 100);

    QByteArray names;
    ASSERT_EQ(run(QStringLiteral("python3"),
                  {QStringLiteral("-c"),
                   QStringLiteral("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                  "print('|'.join(i.filename + ':' + str(i.compress_type) for i in z.infolist()))"),
                   file},
                  &names),
              0);
    EXPECT_EQ(names.trimmed(), "backup.sql:8"); // one entry, deflated
    // The database in clear does not stay beside the archive, which its owner alone reads.
    EXPECT_FALSE(QFileInfo::exists(backupDir.filePath(QStringLiteral("backup.sql"))));
    EXPECT_EQ(modeOf(file), 0600);
    // The script holds each ownership statement on a line.
    const QString extracted = workDir.filePath(QStringLiteral("extracted.sql"));
    ASSERT_EQ(run(QStringLiteral("python3"),
                  {QStringLiteral("-c"),
                   QStringLiteral("import sys, zipfile\n"
                                  "open(sys.argv[2], 'wb').write(zipfile.ZipFile(sys.argv[1]).read('backup.sql'))"),
                   file, extracted}),
              0);
    const QString script = readFile(extracted);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ALTER TABLE \\S+\\.settings OWNER TO \\S+;$"),
                                   QRegularExpression::MultilineOption)
                    .match(script).hasMatch());

    // Loaded into an empty database, it gives back every table with the same rows
    // (the work tables too: this path leaves nothing out).
    const auto target = newDatabase(kest::test::TestDatabase::Origin::Empty);
    QByteArray output;
    ASSERT_EQ(run(QStringLiteral("psql"),
                  {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                   QStringLiteral("-d"), target->name(), QStringLiteral("-f"), extracted},
                  &output),
              0)
        << output.toStdString();
    const auto source = tableDigests(*db);
    EXPECT_EQ(tableDigests(*target), source);
    EXPECT_TRUE(source.value(QStringLiteral("public.zdroits")).startsWith(u"2:"));
}

// ---------------------------------------------------------------- names, folders, tool set-up, failures

TEST_F(BackupTest, NamesFoldersAndWhatTheToolIsHanded)
{
    struct Case {
        const char *label;
        bool fakeTool;           ///< a pg_dump of the test's own; else none (script path)
        const char *prefix;      ///< prefixbackup; nullptr: NULL
        const char *customer;    ///< DefaultBackupPrefix
        const char *userFolder;  ///< per-user BackupFolder: "backup" = the test's folder, "" none
        const char *settingFolder; ///< the folders page's setting, likewise
        const char *given;       ///< name handed to DoBackup; "" composes one
        int exitCode;            ///< of the fake tool
        const char *expected;    ///< pattern of the file, from "<prog>", "<work>" or "<backup>"
        const char *message;     ///< pattern of the error shown ("" none)
        const char *log;         ///< "<prog>/backup.log" … where the log lands ("" none)
    };
    const Case cases[] = {
        {"prefix ACME on music", true, "ACME", "Cust", "backup", "", "", 0,
         "<backup>/ACME__music_\\d{14}\\.backup", "", "<backup>/backup.log"},
        {"a prefix naming another folder stays a name", true, "../escaped/x", "Cust", "backup", "", "", 0,
         "<backup>/\\.\\._escaped_x__music_\\d{14}\\.backup", "", "<backup>/backup.log"},
        {"no prefix, no customer name", true, nullptr, "", "backup", "", "", 0,
         "<backup>/_music_\\d{14}\\.backup", "", "<backup>/backup.log"},
        {"empty prefix takes the customer name", true, "", "Cust", "backup", "", "", 0,
         "<backup>/Cust_music_\\d{14}\\.backup", "", "<backup>/backup.log"},
        {"no folder: a folder of the user's data, not the working folder", true, "ACME", "", "", "", "", 0,
         "<data>/ACME__music_\\d{14}\\.backup", "", "<data>/backup.log"},
        {"the folders page's folder", true, "ACME", "", "", "backup", "", 0,
         "<backup>/ACME__music_\\d{14}\\.backup", "", "<backup>/backup.log"},
        {"relative name, tool: the program folder", true, "ACME", "", "backup", "", "nightly", 0,
         "<prog>/nightly\\.backup", "", "<prog>/backup.log"},
        {"relative name, script: the working folder", false, "ACME", "", "backup", "", "nightly", 0,
         "<work>/nightly\\.zip", "", ""},
        {"failing tool", true, "ACME", "", "backup", "", "", 3, "",
         "Il semble qu'une erreur se soit produite pendant la sauvegarde : résultat = 3\n"
         "Le fichier \"<backup>/backup.log\" contient un diagnostic",
         "<backup>/backup.log"},
        {"failing tool, given name: the log's bare name", true, "ACME", "", "backup", "", "nightly", 2, "",
         "Il semble qu'une erreur se soit produite pendant la sauvegarde : résultat = 2\n"
         "Le fichier \"backup.log\" contient un diagnostic",
         "<prog>/backup.log"},
    };
    const QString prog = QDir(programDir.path()).absolutePath();
    const QString work = QDir(workDir.path()).absolutePath();
    const QString backup = QDir(backupDir.path()).absolutePath();
    // The user's data folder, of the test's own.
    QTemporaryDir dataHome;
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/Sauvegardes");
    ASSERT_TRUE(data.startsWith(dataHome.path())) << data.toStdString();
    auto expand = [&](QString text) {
        return text.replace(QLatin1String("<prog>"), prog)
            .replace(QLatin1String("<work>"), work)
            .replace(QLatin1String("<backup>"), backup)
            .replace(QLatin1String("<data>"), data);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QDir(prog).removeRecursively();
        QDir(work).removeRecursively();
        QDir(backup).removeRecursively();
        QDir().mkpath(prog);
        QDir().mkpath(work);
        QDir().mkpath(backup);
        Dialogs::resetScript();
        if (c.fakeTool) {
            installFakeDump();
            setFakeExitCode(c.exitCode);
        }
        setPrefix(c.prefix ? QString::fromUtf8(c.prefix) : QString());
        DefaultBackupPrefix = QString::fromUtf8(c.customer);
        DbName = QStringLiteral("music");
        WriteUserConfigString(QStringLiteral("BackupFolder"), *c.userFolder ? backup : QString());
        DM->ExecRequete(QStringLiteral("DELETE FROM settings WHERE token = 'NotUniqueYet.BackupFolder'"));
        if (*c.settingFolder)
            DM->ExecRequete(QStringLiteral("INSERT INTO settings (token, value) VALUES ('NotUniqueYet.BackupFolder', '%1')")
                                .arg(backup));

        const QString file = backUp(QString::fromUtf8(c.given));

        if (*c.expected) {
            EXPECT_TRUE(QRegularExpression(u'^' + expand(QString::fromUtf8(c.expected)) + u'$').match(file).hasMatch())
                << file.toStdString();
            EXPECT_TRUE(QFileInfo::exists(file));
            EXPECT_EQ(shownOfKind(QStringLiteral("alert")), QStringList{file});
        } else {
            EXPECT_TRUE(file.isEmpty());
            EXPECT_TRUE(shownOfKind(QStringLiteral("alert")).isEmpty());
        }
        EXPECT_EQ(shownOfKind(QStringLiteral("message")),
                  *c.message ? QStringList{expand(QString::fromUtf8(c.message))} : QStringList{});
        if (*c.log) {
            const QString log = readFile(expand(QString::fromUtf8(c.log)));
            EXPECT_EQ(log, "pg_dump: reading schemas\npg_dump: error: query failed\n");
        }
        if (!c.fakeTool) {
            // The script of a given name, written in the program folder, is gone with the run.
            EXPECT_FALSE(QFileInfo::exists(prog + QStringLiteral("/backup.sql")));
            continue;
        }
        // The tool gets the archive's arguments and the session's own server, port and
        // database; the password only through its environment.
        const QString call = fakeCall();
        const QStringList args = call.split(u'\n').filter(QRegularExpression(QStringLiteral("^ARG ")));
        EXPECT_EQ(args.mid(0, 2), QStringList({"ARG --verbose", "ARG --format=c"}));
        EXPECT_TRUE(args.contains(QStringLiteral("ARG -Z9")));
        EXPECT_TRUE(args.contains(QStringLiteral("ARG --exclude-table-data=zdroits")));
        EXPECT_TRUE(args.contains(QStringLiteral("ARG --exclude-table-data=zquoteparts")));
        EXPECT_EQ(args.filter(QStringLiteral("--file=")).size(), 1);
        EXPECT_TRUE(call.contains(QStringLiteral("PGPORT=%1\n").arg(db->server().port)));
        EXPECT_TRUE(call.contains(QStringLiteral("PGPASSWORD=%1\n").arg(DM->PgConnection1->settings().password)));
        if (!DM->PgConnection1->settings().password.isEmpty())
            EXPECT_FALSE(args.join(u' ').contains(DM->PgConnection1->settings().password));
    }
    if (oldDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldDataHome);
}

TEST_F(BackupTest, TheToolGetsTheCertificateFilesAndFailsOnAWrongPort)
{
    installFakeDump();
    WriteUserConfigString(QStringLiteral("BackupFolder"), backupDir.path());
    // The certificate files of the session reach the tool through its environment.
    kest::db::PgConnectionSettings settings = DM->PgConnection1->settings();
    settings.sslCert = QStringLiteral("/certs/client.crt");
    settings.sslKey = QStringLiteral("/certs/client.key");
    DM->PgConnection1->setSettings(settings);
    EXPECT_FALSE(backUp().isEmpty());
    const QString call = fakeCall();
    EXPECT_TRUE(call.contains(QLatin1String("PGSSLCERT=/certs/client.crt\n"))) << call.toStdString();
    EXPECT_TRUE(call.contains(QLatin1String("PGSSLKEY=/certs/client.key\n")));
    EXPECT_FALSE(call.contains(QLatin1String("ARG -U")) || call.contains(QLatin1String("ARG -h")));

    // The real tool on a port where nothing listens fails instead of reaching another
    // server: the message gives its code, the log its error.
    QFile::remove(programDir.filePath(QStringLiteral("pg_dump")));
    linkTools();
    settings.sslCert.clear();
    settings.sslKey.clear();
    settings.port = 1;
    DM->PgConnection1->setSettings(settings);
    Dialogs::resetScript();
    EXPECT_TRUE(backUp().isEmpty());
    const QStringList messages = shownOfKind(QStringLiteral("message"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(
        QStringLiteral("Il semble qu'une erreur se soit produite pendant la sauvegarde : résultat = 1\n")))
        << messages[0].toStdString();
    const QString log = readFile(backupDir.filePath(QStringLiteral("backup.log")));
    EXPECT_TRUE(log.contains(QLatin1String("port 1 failed")) || log.contains(QLatin1String(".s.PGSQL.1\"")))
        << log.toStdString();

    // A session value the tool cannot be handed stops the run before the tool: its own
    // message, not an exit code.
    settings.port = db->server().port;
    settings.extra.append({QStringLiteral("keepalives_idle"), QStringLiteral("1\n2")});
    DM->PgConnection1->setSettings(settings);
    Dialogs::resetScript();
    EXPECT_TRUE(backUp().isEmpty());
    const QStringList refused = shownOfKind(QStringLiteral("message"));
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused[0].contains(QLatin1String("keepalives_idle"))) << refused[0].toStdString();
    EXPECT_FALSE(refused[0].contains(QLatin1String("résultat")));
}

TEST_F(BackupTest, AToolThatCannotStartIsNamedAndReportedAsAFailure)
{
    // A pg_dump that is not executable.
    QFile tool(programDir.filePath(QStringLiteral("pg_dump")));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    WriteUserConfigString(QStringLiteral("BackupFolder"), backupDir.path());

    EXPECT_TRUE(backUp().isEmpty());
    EXPECT_EQ(shownOfKind(QStringLiteral("message")),
              QStringList({QStringLiteral("Error starting ") + programDir.filePath(QStringLiteral("pg_dump")),
                           QStringLiteral("Il semble qu'une erreur se soit produite pendant la sauvegarde : "
                                          "résultat = -1\nLe fichier \"")
                               + QDir(backupDir.path()).absolutePath() + QStringLiteral("/backup.log\" contient un diagnostic")}));
    EXPECT_TRUE(shownOfKind(QStringLiteral("alert")).isEmpty());
}

} // namespace
