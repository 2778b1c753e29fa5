// Times the start of the program against an up-to-date database, twice over:
// - a fresh program process to its main window's first paint (what the user waits
//   for), on an empty catalogue and with 200,000 rights holders, alternated with
//   psql as anchor: a fresh psql process connecting and running one statement, and,
//   when the server loads pg_stat_statements, the server's own time for the
//   statements the program's start sent;
// - the database start alone (TDM::DMCreate) in this process: the everyday start,
//   which skips the upgrade and reloads the statement code, the translations and the
//   lookups, the first start (empty database created and upgraded) and a forced
//   upgrade (developer machine).
//
// Run by hand on a throw-away server:
//     pg_virtualenv -t -o shared_preload_libraries=pg_stat_statements \
//         build/bench/bench_start [starts] [program folder]
// The program folder defaults to the folder above the benchmark (the build tree).
#include "core/DataModule.h"
#include "core/zelPgConnect.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kest::core;

namespace {

bool execOnServer(const char *sql)
{
    PGconn *conn = PQconnectdb("dbname=postgres");
    PGresult *res = PQexec(conn, sql);
    const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    if (!ok)
        std::fprintf(stderr, "%s: %s", sql, PQerrorMessage(conn));
    PQclear(res);
    PQfinish(conn);
    return ok;
}

QStringList switches()
{
    QStringList s{QStringLiteral("db=kest_bench_start")};
    if (!qEnvironmentVariableIsEmpty("PGHOST"))
        s << QStringLiteral("srv=") + qEnvironmentVariable("PGHOST");
    if (!qEnvironmentVariableIsEmpty("PGPORT"))
        s << QStringLiteral("port=") + qEnvironmentVariable("PGPORT");
    if (!qEnvironmentVariableIsEmpty("PGUSER"))
        s << QStringLiteral("user=") + qEnvironmentVariable("PGUSER")
          << QStringLiteral("owner=") + qEnvironmentVariable("PGUSER");
    if (!qEnvironmentVariableIsEmpty("PGPASSWORD"))
        s << QStringLiteral("pwd=") + qEnvironmentVariable("PGPASSWORD");
    return s;
}

// One start; returns its time in milliseconds, or -1 when it failed.
double timedStart(bool developer)
{
    FatalStartError = false;
    DeveloperMode = developer;
    kest::ui::Dialogs::resetScript();
    kest::ui::Dialogs::queueAnswer(QStringLiteral("Yes"));
    QElapsedTimer timer;
    timer.start();
    {
        TDM dm;
        dm.DMCreate(switches());
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (FatalStartError) {
        std::fprintf(stderr, "the start failed:\n%s\n",
                     qPrintable(kest::ui::Dialogs::shownTexts().join(QStringLiteral("\n"))));
        return -1;
    }
    return ms;
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char *what, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::printf("%-44s runs %3zu  min %8.1f ms  median %8.1f ms  max %8.1f ms\n", what, times.size(),
                times.front(), times[times.size() / 2], times.back());
}

// One statement answered by a connection to the postgres database, or "" on failure.
QString askServer(const char *sql)
{
    PGconn *conn = PQconnectdb("dbname=postgres");
    PGresult *res = PQexec(conn, sql);
    QString value;
    if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) > 0)
        value = QString::fromUtf8(PQgetvalue(res, 0, 0));
    PQclear(res);
    PQfinish(conn);
    return value;
}

// Runs a fresh process and returns the milliseconds until it writes `until` on its
// standard output (its end when `until` is empty), or -1 when it fails.
double timedProcess(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                    const QByteArray &until)
{
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    if (!process.waitForStarted(30000))
        return -1;
    QByteArray out;
    double ms = -1;
    if (until.isEmpty()) {
        if (process.waitForFinished(60000) && process.exitCode() == 0)
            ms = double(timer.nsecsElapsed()) / 1e6;
    } else {
        while (!out.contains(until) && process.waitForReadyRead(60000))
            out += process.readAllStandardOutput();
        if (out.contains(until))
            ms = double(timer.nsecsElapsed()) / 1e6;
        process.waitForFinished(60000);
    }
    if (ms < 0)
        std::fprintf(stderr, "%s failed:\n%s\n%s\n", qPrintable(program), out.constData(),
                     process.readAllStandardError().constData());
    return ms;
}

struct FreshStarts {
    std::vector<double> program, psql, server;
    std::vector<double> statements;
    QString costliest; // the start's three costliest statements, last run
};

// The program from its launch to the first paint of its main window, alternated with
// psql; the server's share is read from pg_stat_statements when the server keeps it.
bool timeFreshStarts(int starts, const QString &registryFolder, FreshStarts &out)
{
    const QString program = ProgramFolder + QStringLiteral("lekest");
    const QString psql = QStandardPaths::findExecutable(QStringLiteral("psql"));
    if (!QFile::exists(program) || psql.isEmpty()) {
        std::fprintf(stderr, "no program at %s or no psql: fresh starts not timed\n", qPrintable(program));
        return false;
    }
    const bool statementStats =
        askServer("SELECT current_setting('shared_preload_libraries')").contains(QLatin1String("pg_stat_statements"));
    if (statementStats)
        execOnServer("CREATE EXTENSION IF NOT EXISTS pg_stat_statements");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KEST_EXIT_AT_FIRST_PAINT"), QStringLiteral("1"));
    env.insert(QStringLiteral("KEST_REGISTRY_DIR"), registryFolder);
    // No dialog may wait for a user: any shown one is written to stderr and answered.
    env.insert(QStringLiteral("LEKEST_SCRIPTED_DIALOGS"), QStringLiteral("/dev/null"));
    if (env.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    const QStringList psqlArgs{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-d"),
                               QStringLiteral("kest_bench_start"), QStringLiteral("-c"),
                               QStringLiteral("SELECT 1")};
    for (int i = 0; i < starts; ++i) {
        if (statementStats)
            askServer("SELECT pg_stat_statements_reset()::text");
        const double ms = timedProcess(program, switches(), env, "first paint");
        if (ms < 0)
            return false;
        out.program.push_back(ms);
        if (statementStats) {
            const QString sums = askServer(
                "SELECT coalesce(sum(total_exec_time), 0) || ' ' || coalesce(sum(calls), 0) "
                "FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid "
                "WHERE d.datname = 'kest_bench_start'");
            out.server.push_back(sums.section(u' ', 0, 0).toDouble());
            out.statements.push_back(sums.section(u' ', 1, 1).toDouble());
            out.costliest = askServer(
                "SELECT string_agg(format('    %s ms  %s', round(t::numeric, 1), q), E'\\n' ORDER BY t DESC) FROM ("
                "SELECT total_exec_time AS t, left(regexp_replace(query, '\\s+', ' ', 'g'), 90) AS q "
                "FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid "
                "WHERE d.datname = 'kest_bench_start' ORDER BY total_exec_time DESC LIMIT 3) top");
        }
        const double anchor = timedProcess(psql, psqlArgs, env, {});
        if (anchor < 0)
            return false;
        out.psql.push_back(anchor);
    }
    return true;
}

void reportFreshStarts(const char *what, const FreshStarts &f)
{
    std::printf("%s\n", what);
    report("  program launch to main window's first paint", f.program);
    report("  psql launch, connection and one statement", f.psql);
    std::printf("  ratio program / psql (medians)                 %6.1f\n", median(f.program) / median(f.psql));
    if (!f.server.empty()) {
        report("  server time of the start's statements", f.server);
        std::printf("  statements sent by the start (median)         %7.0f\n", median(f.statements));
        std::printf("  costliest statements of the last start:\n%s\n", qPrintable(f.costliest));
    } else {
        std::printf("  (the server does not load pg_stat_statements: its time is not shown)\n");
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ZelBench"));
    QApplication::setApplicationName(QStringLiteral("DiDediBench"));
    kest::ui::Dialogs::enableScripting();
    QTemporaryDir registry;
    kest::registry::setStorageFolder(registry.path());

    const int starts = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    InitConnectionUnit();
    InitDataModuleUnit();
    ProgramFolder = argc > 2 ? QDir(QString::fromLocal8Bit(argv[2])).absolutePath() + u'/'
                             : QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath() + u'/';
    SetInstallationSettingsFile(ProgramFolder + QStringLiteral("installation.ini"));

    execOnServer("DROP DATABASE IF EXISTS kest_bench_start");
    if (!execOnServer("CREATE DATABASE kest_bench_start"))
        return 1;

    const double first = timedStart(false);
    if (first < 0)
        return 1;
    report("first start (empty database created)", {first});

    std::vector<double> everyday;
    for (int i = 0; i < starts; ++i) {
        const double ms = timedStart(false);
        if (ms < 0)
            return 1;
        everyday.push_back(ms);
    }
    report("start on an up-to-date database", everyday);

    FreshStarts emptyCatalogue;
    const bool fresh = timeFreshStarts(std::max(5, starts / 4), registry.path(), emptyCatalogue);
    if (fresh)
        reportFreshStarts("fresh program, empty catalogue:", emptyCatalogue);

    // The everyday start again, on a catalogue of 200,000 rights holders.
    {
        PGconn *conn = PQconnectdb("dbname=kest_bench_start");
        PGresult *res = PQexec(conn, "INSERT INTO ad (nom, shortname, codeipi) SELECT 'AYANT DROIT ' || g, 'AD' || g, "
                                     "lpad(g::text, 11, '0') FROM generate_series(1, 200000) g");
        if (PQresultStatus(res) != PGRES_COMMAND_OK)
            std::fprintf(stderr, "seeding failed: %s", PQerrorMessage(conn));
        PQclear(res);
        PQclear(PQexec(conn, "VACUUM ANALYZE ad"));
        PQfinish(conn);
    }
    std::vector<double> holders;
    for (int i = 0; i < starts; ++i) {
        const double ms = timedStart(false);
        if (ms < 0)
            return 1;
        holders.push_back(ms);
    }
    report("start with 200,000 rights holders", holders);

    FreshStarts manyHolders;
    if (fresh && timeFreshStarts(std::max(5, starts / 4), registry.path(), manyHolders))
        reportFreshStarts("fresh program, 200,000 rights holders:", manyHolders);

    std::vector<double> forced;
    for (int i = 0; i < std::max(1, starts / 4); ++i) {
        const double ms = timedStart(true);
        if (ms < 0)
            return 1;
        forced.push_back(ms);
    }
    report("start with the upgrade forced (developer)", forced);

    execOnServer("DROP DATABASE IF EXISTS kest_bench_start");
    return 0;
}
