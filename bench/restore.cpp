// Speed and memory of the script restore (the zip backup's backup.sql), against psql -f of
// the same script as the anchor.
//
// Runs by hand against the server the PG* environment variables name, for example:
//   pg_virtualenv -t build/bench/bench_restore [rows]
// It creates a source database holding [rows] distribution lines (1,000,000 by default),
// dumps it as a plain script with pg_dump (as the backup does), restores that script into
// two new databases, once with the restore's runner and once with psql, and drops all three.

#include "platform/db/PgConnection.h"
#include "platform/db/PgScript.h"
#include "tools/Restore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

using namespace kest::db;

namespace {

// These names go unquoted into SQL, where PostgreSQL folds them to lower case, but unchanged into
// connection settings, so they must stay plain lower-case identifiers. A database already bearing
// one of them is dropped.
const char *Source = "kest_bench_restore_src";
const char *ByRunner = "kest_bench_restore_runner";
const char *ByPsql = "kest_bench_restore_psql";

PgConnectionSettings on(const char *database)
{
    PgConnectionSettings s;
    s.database = QString::fromLatin1(database);
    s.applicationName = QStringLiteral("kest-bench");
    return s;
}

// `server` must be connected to another database, as PostgreSQL refuses to drop the current one or
// one with open sessions. The two statements are sent separately because neither may run inside a
// transaction block. template0 keeps local additions to template1 out of the new database.
void recreateDatabase(PgConnection &server, const char *name)
{
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(QLatin1String(name)));
    server.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0").arg(QLatin1String(name)));
}

// ru_maxrss is a high-water mark, in kilobytes on Linux: it never goes down during the life of the
// process, so a reading includes whatever ran before it.
long peakKb(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// The connection is local to the call, since an open session on the database would block its later
// DROP. count(*) returns exactly one row, even for an empty table, so cell 0, 0 exists.
qint64 rowsOf(const char *database)
{
    PgConnection c(on(database));
    c.connect();
    const PgResultPtr r = c.exec(QStringLiteral("SELECT count(*) FROM distribution_lines"));
    return QByteArray(PQgetvalue(r.get(), 0, 0)).toLongLong();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    // Removes the directory and the script in it when main returns, on the error paths too.
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("backup.sql"));

    try {
        PgConnection server; // the maintenance database of the PG* variables
        server.connect();
        recreateDatabase(server, Source);
        {
            // The inner block ends this connection's life before the dump starts.
            PgConnection src(on(Source));
            src.connect();
            src.exec(QStringLiteral(
                "CREATE TABLE distribution_lines (id bigint PRIMARY KEY, idoeu int, idad int, idimport int, "
                "title text, territory text, society text, amount numeric(14,4), gross numeric(14,4), "
                "share numeric(7,4), period_start date, period_end date, distribution int)"));
            // The arrays count from 1, hence the + 1 after each modulo. Row 5 gets territory MC,
            // society SGAE, amount 0.0623, share 50 and the period 2021-04-01 to 2021-06-30. The
            // quotes, accents and backslash in the title make the dump and both restores handle
            // escaping and multibyte text. Keep the space after each modulo sign: QString::arg
            // would take a percent sign followed directly by a digit for a placeholder.
            src.exec(QStringLiteral(
                         "INSERT INTO distribution_lines SELECT i, i % 50000 + 1, i % 7919 + 1, i / 100000 + 1, "
                         "'Chanson n°' || (i % 50000) || ' – « été » \\ ' || (i % 7), "
                         "(ARRAY['FR','BE','CH','CA','LU','MC','2WW','DE','ES','IT'])[i % 10 + 1], "
                         "(ARRAY['SACEM','SABAM','SUISA','SOCAN','GEMA','SGAE'])[i % 6 + 1], "
                         "(i % 100000) / 100.0 + 0.0123, (i % 250000) / 10.0 + 0.5, "
                         "CASE WHEN i % 3 = 0 THEN 33.3333 ELSE 50 END, "
                         "date '2020-01-01' + ((i % 16) * 3) * interval '1 month', "
                         "(date '2020-04-01' + ((i % 16) * 3) * interval '1 month')::date - 1, 501 + i % 160 "
                         "FROM generate_series(1, %1) i")
                         .arg(rows));
        }
        QProcess dump;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the child process sees this value. pg_dump gets no database argument and takes it
        // from here, while the other PG* variables are inherited.
        env.insert(QStringLiteral("PGDATABASE"), QString::fromLatin1(Source));
        dump.setProcessEnvironment(env);
        // With --clean the script begins by dropping its objects; --if-exists keeps those drops
        // from failing in the new, empty databases.
        dump.start(QStringLiteral("pg_dump"), {QStringLiteral("--format=plain"), QStringLiteral("--clean"),
                                               QStringLiteral("--if-exists"), QStringLiteral("--file=") + script});
        // -1 lifts the default limit of 30 seconds, which a large dump could exceed. The wait also
        // returns false when pg_dump cannot be started.
        if (!dump.waitForFinished(-1) || dump.exitCode() != 0) {
            std::fprintf(stderr, "pg_dump failed: %s\n", dump.readAllStandardError().constData());
            return 1;
        }
        const qint64 bytes = QFileInfo(script).size();
        std::printf("server %s, %lld distribution lines, plain script of %.1f MB\n",
                    qPrintable(server.serverVersion()), static_cast<long long>(rows), double(bytes) / 1e6);

        // The restore's runner, streaming the script.
        recreateDatabase(server, ByRunner);
        // Read just before the run, because the later peak also covers this process's earlier
        // work. Equal figures mean the runner stayed below the earlier peak.
        const long before = peakKb(RUSAGE_SELF);
        QElapsedTimer t;
        {
            PgConnection target(on(ByRunner));
            target.connect();
            QFile input(script);
            input.open(QIODevice::ReadOnly);
            int failures = 0;
            // Started once the connection and the file are open, so neither is timed.
            t.start();
            // Failures are all counted but only the first three printed; lost rows show up in the
            // count compared at the end.
            kest::tools::RunRestoreScript(target, input, bytes, [&](const ScriptFailure &f) {
                if (++failures <= 3)
                    std::fprintf(stderr, "  %s\n", qPrintable(f.error.message()));
            }, {});
        }
        const double runner = seconds(t);
        const long after = peakKb(RUSAGE_SELF);
        // Counted after the time and the peak are read, so this query affects neither.
        const qint64 restored = rowsOf(ByRunner);

        // The anchor: psql -f of the same script, its peak memory measured by time(1).
        recreateDatabase(server, ByPsql);
        QProcess psql;
        // The program name heads the list so that the same list can follow the options of time;
        // without time it is split into program and arguments.
        const QStringList psqlArgs{QStringLiteral("psql"), QStringLiteral("-X"), QStringLiteral("-q"),
                                   QStringLiteral("-d"), QString::fromLatin1(ByPsql), QStringLiteral("-f"), script};
        const bool timed = QFileInfo::exists(QStringLiteral("/usr/bin/time"));
        // Restarts the same timer. Unlike the runner's figure, this one includes starting the
        // process and connecting.
        t.start();
        if (timed)
            psql.start(QStringLiteral("/usr/bin/time"), QStringList{QStringLiteral("-f"), QStringLiteral("%M")} + psqlArgs);
        else
            psql.start(psqlArgs.first(), psqlArgs.mid(1));
        psql.waitForFinished(-1);
        const double anchor = seconds(t);
        const QList<QByteArray> psqlErr = psql.readAllStandardError().trimmed().split('\n');
        // time writes its %M figure, the peak in kilobytes, to stderr after psql has ended, so it
        // is the last line whatever psql printed before. -1 stands for not measured.
        const long psqlPeak = timed ? psqlErr.last().trimmed().toLong() : -1;
        const qint64 restoredByPsql = rowsOf(ByPsql);

        std::printf("%-24s %10s %14s %16s\n", "restore", "seconds", "rows/s", "peak memory");
        // The rates divide the rows actually found in each database, not the number asked for, by
        // the seconds.
        std::printf("%-24s %10.2f %14.0f %13ld KB (before %ld KB)\n", "RunRestoreScript", runner,
                    double(restored) / runner, after, before);
        std::printf("%-24s %10.2f %14.0f %13ld KB\n", "psql -f", anchor, double(restoredByPsql) / anchor,
                    psqlPeak);
        if (restored != rows || restoredByPsql != rows)
            std::printf("rows restored: %lld by the runner, %lld by psql (expected %lld)\n",
                        static_cast<long long>(restored), static_cast<long long>(restoredByPsql),
                        static_cast<long long>(rows));

        // Works from the maintenance connection, after the connections to these three databases
        // have gone out of scope.
        for (const char *name : {Source, ByRunner, ByPsql})
            server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(QLatin1String(name)));
    } catch (const DbError &e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
