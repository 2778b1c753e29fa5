#pragma once

// The program's schema in a scratch database of a bench, built from the scripts in
// the build folder as the start builds a new database.

#include "platform/db/PgConnection.h"
#include "platform/db/PgScript.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

namespace kest::bench {

inline QString scriptFolder()
{
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath() + '/';
}

inline QString readScript(const char *name)
{
    QFile f(scriptFolder() + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
        std::exit(1);
    }
    return QString::fromUtf8(f.readAll());
}

// Runs a script of several statements; any failure ends the bench.
inline void runScript(db::PgConnection &c, const QString &text)
{
    db::PgScript runner(c);
    runner.onError = [](const db::ScriptFailure &failure) {
        std::fprintf(stderr, "script statement at line %d failed: %s\n", failure.line, failure.error.what());
        std::exit(1);
    };
    runner.run(text);
}

inline void buildSchema(db::PgConnection &c)
{
    c.exec(QStringLiteral("SELECT set_config('myvars.owner', current_user, false), "
                          "set_config('myvars.schema', 'public', false)"));
    QString empty = readScript("redorerer.sql");
    empty.replace(QRegularExpression(QStringLiteral("^(Alter .* owner to) (.*)$"),
                                     QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption),
                  QStringLiteral("\\1 CURRENT_USER;"));
    runScript(c, empty);
    for (const char *s : {"zelCommonFunctions.sql", "sql-extensions.sql", "sql-functions.sql", "upgradedb.sql"})
        runScript(c, readScript(s));
    c.exec(QStringLiteral("INSERT INTO config (lastversiondbupdate) SELECT 'x' WHERE NOT EXISTS (SELECT 1 FROM config)"));
    runScript(c, readScript("zelaudittrail.sql"));
    c.exec(QStringLiteral("SELECT addaudittrailsupport()"));
    c.exec(QStringLiteral("SELECT upgradedb()"));
    runScript(c, readScript("upgradedb-annuaire.sql"));
    c.exec(QStringLiteral("SELECT upgradedb_annuaire()"));
    for (const char *s : {"sql-functions2.sql", "populate-tables.sql"})
        runScript(c, readScript(s));
}

/// A new database of that name on the server (dropped first when it exists), with the
/// program's schema, db connected to it.
inline void createScratchDatabase(db::PgConnection &server, db::PgConnection &db, const char *name)
{
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(name)));
    server.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(QLatin1String(name)));
    db::PgConnectionSettings settings;
    settings.database = QLatin1String(name);
    db.setSettings(settings);
    db.connect();
    buildSchema(db);
}

} // namespace kest::bench
