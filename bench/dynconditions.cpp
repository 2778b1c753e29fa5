// Times dynamiccondition_byid() on a large table of rights lines against the
// same condition written by hand as a WHERE clause (the anchor): the function
// reads its clauses, checks them and builds one statement, so both should read
// the lines the same way.
//
// Run by hand on a throw-away server:
//     pg_virtualenv -t build/bench/bench_dynconditions [lines] [runs] [program folder]
// It creates the database kest_bench_dyncond with the program's own start,
// fills rights with generated lines (1,000,000 by default) and drops the
// database at the end. The program folder defaults to the build tree.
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
#include <string>
#include <vector>

using namespace kest::core;

namespace {

const char *const kDatabase = "kest_bench_dyncond";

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
    QStringList s{QStringLiteral("db=") + QString::fromLatin1(kDatabase)};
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

// The schema, made as a user's first start makes it.
bool createSchema()
{
    execOnServer("DROP DATABASE IF EXISTS kest_bench_dyncond");
    if (!execOnServer("CREATE DATABASE kest_bench_dyncond"))
        return false;
    FatalStartError = false;
    kest::ui::Dialogs::resetScript();
    kest::ui::Dialogs::queueAnswer(QStringLiteral("Yes"));
    {
        TDM dm;
        dm.DMCreate(switches());
    }
    if (FatalStartError) {
        std::fprintf(stderr, "the start failed:\n%s\n",
                     qPrintable(kest::ui::Dialogs::shownTexts().join(QStringLiteral("\n"))));
        return false;
    }
    return true;
}

// Set by any statement that fails: the bench then exits non-zero rather than
// timing a table it could not fill.
bool g_failed = false;

// Runs a statement; returns the first value of its first row ("" on failure,
// reported and remembered in g_failed).
std::string run(PGconn *conn, const std::string &sql)
{
    PGresult *res = PQexec(conn, sql.c_str());
    std::string out;
    const ExecStatusType status = PQresultStatus(res);
    if (status == PGRES_TUPLES_OK && PQntuples(res) > 0)
        out = PQgetvalue(res, 0, 0);
    else if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "%s\n%s", sql.c_str(), PQerrorMessage(conn));
        g_failed = true;
    }
    PQclear(res);
    return out;
}

struct Timing
{
    double median = 0;
    double min = 0;
    std::string rows;
};

Timing timed(PGconn *conn, const std::string &sql, int runs)
{
    std::vector<double> ms;
    Timing t;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        t.rows = run(conn, sql);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    t.median = ms[ms.size() / 2];
    t.min = ms.front();
    return t;
}

void compare(PGconn *conn, const char *what, const std::string &condition, const std::string &anchor, int runs)
{
    const std::string id = run(conn, condition);
    const Timing byFunction = timed(
        conn, "SELECT count(*) FROM dynamiccondition_byid(" + id + ", NULL, NULL, NULL)", runs);
    const Timing byHand = timed(conn, "SELECT count(*) FROM rights t " + anchor, runs);
    // The same hand-written WHERE returned by a PL/pgSQL set function, as the function
    // returns its lines: what the set-returning call itself costs.
    run(conn, "CREATE OR REPLACE FUNCTION bench_anchor() RETURNS TABLE (id integer) LANGUAGE plpgsql STABLE "
              "AS $f$ BEGIN RETURN QUERY EXECUTE $q$SELECT t.idright FROM rights t " + anchor + "$q$; END $f$");
    const Timing bySetFunction = timed(conn, "SELECT count(*) FROM bench_anchor()", runs);
    // The way the rights list uses it: joined on the key.
    const Timing joined = timed(conn,
                                "SELECT count(*) FROM rights r JOIN dynamiccondition_byid(" + id
                                    + ", NULL, NULL, NULL) dc ON dc.id = r.idright",
                                runs);
    std::printf("%s\n", what);
    std::printf("  dynamiccondition_byid            %8.1f ms median  %8.1f ms min  %s lines\n", byFunction.median,
                byFunction.min, byFunction.rows.c_str());
    std::printf("  joined to rights on its key      %8.1f ms median  %8.1f ms min  %s lines\n", joined.median,
                joined.min, joined.rows.c_str());
    std::printf("  anchor: the WHERE written by hand %7.1f ms median  %8.1f ms min  %s lines\n", byHand.median,
                byHand.min, byHand.rows.c_str());
    std::printf("  anchor in a PL/pgSQL set function %7.1f ms median  %8.1f ms min  %s lines\n", bySetFunction.median,
                bySetFunction.min, bySetFunction.rows.c_str());
    if (byFunction.rows != byHand.rows || joined.rows != byHand.rows || bySetFunction.rows != byHand.rows) {
        std::printf("  MISMATCH: the function and the anchor do not select the same lines\n");
        g_failed = true;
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

    const long long lines = argc > 1 ? std::max(1LL, atoll(argv[1])) : 1000000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 7;
    InitConnectionUnit();
    InitDataModuleUnit();
    ProgramFolder = argc > 3 ? QDir(QString::fromLocal8Bit(argv[3])).absolutePath() + u'/'
                             : QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath() + u'/';
    SetInstallationSettingsFile(ProgramFolder + QStringLiteral("installation.ini"));

    if (!createSchema())
        return 1;
    PGconn *conn = PQconnectdb((std::string("dbname=") + kDatabase).c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "cannot connect: %s", PQerrorMessage(conn));
        return 1;
    }
    PQsetNoticeProcessor(conn, [](void *, const char *) {}, nullptr);
    std::printf("server %s, %lld rights lines, %d runs each\n", run(conn, "SHOW server_version").c_str(), lines, runs);

    QElapsedTimer fill;
    fill.start();
    run(conn, "INSERT INTO imports (idimport, itype, nomfic) "
              "SELECT i, 'RIGHTS', 'statement_' || i || CASE WHEN i % 4 = 0 THEN '.csv' ELSE '.txt' END "
              "FROM generate_series(1, 200) i");
    // The third parties the lines name (rights.idthirdparty is a foreign key).
    run(conn, "INSERT INTO thirdparty (idthirdparty, nom) SELECT i, 'Tiers ' || i FROM generate_series(1, 7) i "
              "ON CONFLICT (idthirdparty) DO NOTHING");
    run(conn, "INSERT INTO rights (idright, idimport, idthirdparty, idtypeofright, qty, amountpaid, date_paid, "
              "notes, title, tisn) "
              "SELECT g, 1 + g % 200, 1 + g % 7, 1 + g % 22, g % 50, (g % 10000) / 100.0, "
              "date '2019-01-01' + (g % 2000), "
              "CASE g % 5 WHEN 0 THEN 'Radio ' || g WHEN 1 THEN NULL ELSE 'TV ' || g END, "
              "'Title ' || (g % 50000), CASE WHEN g % 3 = 0 THEN 250 ELSE 56 END "
              "FROM generate_series(1, " + std::to_string(lines) + ") g");
    run(conn, "VACUUM ANALYZE rights");
    run(conn, "ANALYZE imports");
    const std::string filled = run(conn, "SELECT count(*) FROM rights");
    if (g_failed || filled != std::to_string(lines)) {
        std::fprintf(stderr, "seeding failed: %s of %lld lines in rights\n", filled.c_str(), lines);
        PQfinish(conn);
        execOnServer("DROP DATABASE IF EXISTS kest_bench_dyncond");
        return 1;
    }
    std::printf("lines generated in %.1f s\n\n", double(fill.nsecsElapsed()) / 1e9);

    // Three clauses on three fields.
    compare(conn, "third party IN (1,3,5), date paid between 2021-01-01 and 2022-12-31, amount paid > 10",
            "WITH c AS (INSERT INTO dynconditions (name, tablename, primarykey) VALUES ('bench 1', 'rights', 'idright') "
            "RETURNING iddyncondition), "
            "f AS (INSERT INTO dyncondfields (iddyncondition, fieldname, condop, value1, value2) "
            "SELECT iddyncondition, v.* FROM c, (VALUES ('idthirdparty', 'IN', '1,3,5', NULL), "
            "('date_paid', 'BETWEEN', '2021-01-01', '2022-12-31'), ('amountpaid', '>', '10', NULL)) "
            "AS v(fieldname, condop, value1, value2)) "
            "SELECT iddyncondition FROM c",
            "WHERE t.idthirdparty IN (1, 3, 5) AND t.date_paid BETWEEN '2021-01-01' AND '2022-12-31' "
            "AND t.amountpaid > 10",
            runs);
    // Two clauses on one field (OR), a text search and the file name of the import.
    compare(conn, "tisn 250 or 56 (one field, OR), notes contain 'radio' (any case), import file name ~ '\\.csv$'",
            "WITH c AS (INSERT INTO dynconditions (name, tablename, primarykey) VALUES ('bench 2', 'rights', 'idright') "
            "RETURNING iddyncondition), "
            "f AS (INSERT INTO dyncondfields (iddyncondition, fieldname, condop, value1) "
            "SELECT iddyncondition, v.* FROM c, (VALUES ('tisn', '=', '250'), ('tisn', '=', '56'), "
            "('notes', 'ILIKE', 'radio'), ('imports.nomfic', '~', '\\.csv$')) "
            "AS v(fieldname, condop, value1)) "
            "SELECT iddyncondition FROM c",
            "LEFT JOIN imports i ON i.idimport = t.idimport "
            "WHERE (t.tisn = 250 OR t.tisn = 56) AND t.notes ILIKE '%radio%' AND i.nomfic ~ '\\.csv$'",
            runs);

    PQfinish(conn);
    execOnServer("DROP DATABASE IF EXISTS kest_bench_dyncond");
    if (g_failed)
        std::fprintf(stderr, "a statement of the bench failed: its figures are not to be read\n");
    return g_failed ? 1 : 0;
}
