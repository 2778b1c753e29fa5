#pragma once

// Shared set-up of the backup and restore tests: a database of the test's own with
// the data module connected to it, a program folder and a working folder of the
// test's own (the program folder with or without links to the PostgreSQL tools),
// and the libpq variables of the test command removed from the environment, so that
// a tool reaches the server only through what the program hands it.

#include "../core/CoreFixture.h"

#include "core/DataModule.h"
#include "core/zelPgConnect.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <memory>

namespace kest::test {

/// The cells of a workbook converted by LibreOffice to comma-separated UTF-8 text, one line
/// per row (the converter's error text when it wrote nothing).
inline QStringList convertedLines(const QString &file, const QString &folder)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        return {QStringLiteral("soffice missing")};
    QProcess convert;
    convert.setWorkingDirectory(folder);
    convert.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + folder + QStringLiteral("/profile"),
                            QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                            QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,false"),
                            QStringLiteral("--outdir"), folder + QStringLiteral("/csv"), file});
    convert.waitForFinished(180000);
    QFile csv(folder + QStringLiteral("/csv/") + QFileInfo(file).completeBaseName() + QStringLiteral(".csv"));
    if (!csv.open(QIODevice::ReadOnly))
        return {QString::fromUtf8(convert.readAllStandardError())};
    QStringList lines = QString::fromUtf8(csv.readAll()).split(u'\n');
    for (QString &l : lines)
        l = l.trimmed();
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

class ToolsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid() && workDir.isValid() && backupDir.isValid());
        db = std::make_unique<TestDatabase>();
        module = std::make_unique<ConnectedModule>(*db);
        kest::core::DM = module->dm.get();
        kest::core::DM->fCfg->open();
        kest::core::ProgramFolder = programDir.path() + u'/';
        kest::core::WorkingFolder = workDir.path() + u'/';
        kest::registry::deleteKey(QStringLiteral("Software\\Zel"));
        kest::ui::Alert().closeAll();
        kest::ui::Dialogs::resetScript();
        for (const char *name : {"PGHOST", "PGPORT", "PGUSER", "PGPASSWORD", "PGDATABASE", "PGSERVICE"}) {
            saved.insert(name, qgetenv(name));
            qunsetenv(name);
        }
    }

    void TearDown() override
    {
        for (auto it = saved.cbegin(); it != saved.cend(); ++it)
            if (!it.value().isNull())
                qputenv(it.key().constData(), it.value());
        kest::core::DM = nullptr;
        module.reset();
        db.reset();
    }

    /// Another database of the test's own (made with the test command's variables).
    std::unique_ptr<TestDatabase> newDatabase(TestDatabase::Origin origin) const
    {
        for (auto it = saved.cbegin(); it != saved.cend(); ++it)
            if (!it.value().isNull())
                qputenv(it.key().constData(), it.value());
        auto out = std::make_unique<TestDatabase>(origin);
        for (auto it = saved.cbegin(); it != saved.cend(); ++it)
            qunsetenv(it.key().constData());
        return out;
    }

    /// Links the build's pg_dump and pg_restore into the test's program folder.
    void linkTools() const
    {
        for (const char *tool : {"pg_dump", "pg_restore"}) {
            const QString target = QFile::symLinkTarget(programFolder() + u'/' + QLatin1String(tool));
            ASSERT_FALSE(target.isEmpty()) << "the build links " << tool << " into the program folder";
            ASSERT_TRUE(QFile::link(target, programDir.filePath(QLatin1String(tool))));
        }
    }

    /// Environment that reaches the test server, for the checking tools (psql).
    QProcessEnvironment serverEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGHOST"), db->server().host);
        env.insert(QStringLiteral("PGPORT"), QString::number(db->server().port));
        env.insert(QStringLiteral("PGUSER"), db->server().user);
        if (!db->server().password.isEmpty())
            env.insert(QStringLiteral("PGPASSWORD"), db->server().password);
        return env;
    }

    /// Runs a program to its end; gives its exit code, its output in out.
    int run(const QString &program, const QStringList &args, QByteArray *out = nullptr) const
    {
        QProcess p;
        p.setProcessEnvironment(serverEnvironment());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForFinished(180000))
            return -2;
        if (out)
            *out = p.readAll();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    /// Every table of a database (outside the system schemas) with the digest of its rows.
    static QMap<QString, QString> tableDigests(const TestDatabase &database)
    {
        QMap<QString, QString> out;
        PGconn *conn = database.connectRaw();
        PGresult *tables = PQexec(conn,
            "SELECT quote_ident(n.nspname) || '.' || quote_ident(c.relname) FROM pg_class c "
            "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind = 'r' "
            "AND n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg\\_toast%' "
            "ORDER BY 1");
        for (int i = 0; i < PQntuples(tables); ++i) {
            const QByteArray name = PQgetvalue(tables, i, 0);
            PGresult *digest = PQexec(conn, "SELECT count(*) || ':' || md5(coalesce(string_agg(t::text, "
                                            "E'\\n' ORDER BY t::text), '')) FROM " + name + " t");
            out.insert(QString::fromUtf8(name), QString::fromUtf8(PQgetvalue(digest, 0, 0)));
            PQclear(digest);
        }
        PQclear(tables);
        PQfinish(conn);
        return out;
    }

    /// A few rows of the program's own, work tables included, one text with accents.
    void seed() const
    {
        db->exec(QStringLiteral(
            "INSERT INTO settings (token, value) VALUES ('backup.test', 'Crème brûlée « été »')"));
        db->exec(QStringLiteral("INSERT INTO zdroits (idzdroits, libelle1, montant) VALUES (1, 'ligne', 12.5), "
                                "(2, 'autre', 3)"));
        db->exec(QStringLiteral("INSERT INTO zquoteparts (idzdroits, idad, selectedqp) VALUES (1, 7, 50)"));
    }

    static QStringList shownOfKind(const QString &kind)
    {
        QStringList out;
        for (const auto &s : kest::ui::Dialogs::shown())
            if (s.kind == kind)
                out.append(s.text);
        return out;
    }

    QTemporaryDir programDir;
    QTemporaryDir workDir;
    QTemporaryDir backupDir;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ConnectedModule> module;
    QMap<QByteArray, QByteArray> saved;
};

} // namespace kest::test
