// Times the database start of the program (TDM::DMCreate) against an up-to-date
// database: the everyday start, which skips the upgrade and reloads the statement
// code, the translations and the lookups. For comparison it also times the first
// start (empty database created and upgraded) and a forced upgrade (developer
// machine), and the everyday start once 200,000 rights holders are stored.
//
// Run by hand on a throw-away server:
//     pg_virtualenv -t build/bench/bench_start [starts] [program folder]
// The program folder defaults to the folder above the benchmark (the build tree).
#include "core/DataModule.h"
#include "core/zelPgConnect.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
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

void report(const char *what, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::printf("%-44s runs %3zu  min %8.1f ms  median %8.1f ms  max %8.1f ms\n", what, times.size(),
                times.front(), times[times.size() / 2], times.back());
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
