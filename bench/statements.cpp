// Times a period run of calculedecomptes on a generated catalogue, in the same
// session and warm, against three anchors over the same data:
// - the design's anchor: one GROUP BY of rights with the run's filter (the
//   aggregate pass over the lines; goal at most 3 x, kept as a reference);
// - the aggregate of lines x shares per holder: the run's own result rows
//   (zdroits joined to zquoteparts) summed per holder (goal at most 15 x);
// - writing the results once: an INSERT ... SELECT of the same zdroits and
//   zquoteparts rows into UNLOGGED tables of the same columns without
//   indexes, as the published tables are UNLOGGED (goal at most 1.5 x).
// The four sides run in turn, their order reversed from one round to the
// next, median of three rounds (STATEMENTS_BENCH_ROUNDS for more). Prints
// each ratio with "met" or "NOT met", the time of each progress step, the
// rows written, work_mem and the temporary bytes used, then the times of
// calculeestimation and calculeverifs on the result. Exits 1 when the seeding
// or a timed statement fails (a missed goal is printed, not an exit status).
//
// Run by hand on a throw-away server:
//     pg_virtualenv -t build/bench/bench_statements [lines] [works] [program folder]
// It creates the database kest_bench_statements with the program's own start,
// fills it (1,000,000 lines over 50,000 works by default: three copyright
// lines a work, 10 % sharing rows, 20 % agreement works, 10 % default-only,
// 5 % conditional rows, two currencies, 1 % songbook lines) and drops it at
// the end. The program folder defaults to the build tree.
//
// With STATEMENTS_BENCH_FRESH=1 it times instead a period on freshly loaded
// lines (the lines table emptied, analysed empty, then filled again, as a first
// import leaves it before autovacuum passes) against the same lines analysed:
// three runs of each, alternated, the medians compared (goal: within 2 x).
// One line in ten is then a songbook line; for example
//     STATEMENTS_BENCH_FRESH=1 pg_virtualenv -t build/bench/bench_statements 20000 2000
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
#include <map>
#include <vector>

using namespace kest::core;

namespace {

const char *const kDatabase = "kest_bench_statements";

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
    execOnServer("DROP DATABASE IF EXISTS kest_bench_statements");
    if (!execOnServer("CREATE DATABASE kest_bench_statements"))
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

// Set by any statement that fails: the bench then exits 1 rather than timing
// what a failed seeding or computation left.
bool failed = false;

// Runs a statement; returns the first value of its first row ("" on failure, reported).
std::string run(PGconn *conn, const std::string &sql)
{
    PGresult *res = PQexec(conn, sql.c_str());
    std::string out;
    const ExecStatusType status = PQresultStatus(res);
    if (status == PGRES_TUPLES_OK && PQntuples(res) > 0)
        out = PQgetvalue(res, 0, 0);
    else if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "%s\n%s", sql.substr(0, 300).c_str(), PQerrorMessage(conn));
        failed = true;
    }
    PQclear(res);
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Prints a ratio against its goal.
void printRatio(const char *what, double ratio, double goal)
{
    std::printf("ratio to %-31s %7.2f x (goal <= %g x): %s\n", what, ratio, goal, ratio <= goal ? "met" : "NOT met");
}

double timedMs(PGconn *conn, const std::string &sql, std::string *out = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    const std::string value = run(conn, sql);
    if (out)
        *out = value;
    return double(timer.nsecsElapsed()) / 1e6;
}

// The time of each "progress: N" notice since the start of the statement.
struct Progress
{
    QElapsedTimer timer;
    std::map<int, double> at;
};

void onNotice(void *arg, const PGresult *res)
{
    auto *p = static_cast<Progress *>(arg);
    const std::string text = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    if (text.rfind("progress: ", 0) == 0)
        p->at[std::atoi(text.c_str() + 10)] = double(p->timer.nsecsElapsed()) / 1e6;
}

const char *const kSteps[] = {"start", "lock", "lines", "songbooks, currencies", "rate rows, payees", "conditions",
                              "copyright per territory", "split checks", "(empty)", "built", "published", "done"};

} // namespace

// The estimation and the checks against their anchors. The seeding adds what
// the estimation reads besides the run: group accounts, deceased holders and
// their heirs, eight past closings for every other holder, payments and
// credits in the period. It comes after the run has been timed. The generated
// catalogue pays every line at 100 % (or below on default rates), so the
// seeding also raises the shares of one work in a hundred by a tenth, as a
// change of its rates after the run would, for the checks to find works in
// error.
bool seedEstimationInputs(PGconn *conn)
{
    const char *const seed[] = {
        "INSERT INTO ad (idad, nom, specialsplit) SELECT 6000 + i, 'Heir ' || i, 0 FROM generate_series(1, 100) i",
        "INSERT INTO ad (idad, nom, isgroupead, specialsplit) SELECT 7000 + g, 'Group ' || g, true, 0 "
        "FROM generate_series(1, 20) g",
        "UPDATE ad SET decede = true WHERE idad <= 5000 AND idad % 100 = 7",
        "INSERT INTO deceasedadlinks (idaddeceased, idadalive, share, is_heir) "
        "SELECT d, 6000 + 2 * (d / 100) + k, CASE k WHEN 1 THEN 60 ELSE 40 END, k = 1 OR d % 200 = 7 "
        "FROM generate_series(7, 5000, 100) d, generate_series(1, 2) k",
        "INSERT INTO groupesadlink (idadgroupe, idadmembre) SELECT 7001 + i % 20, i FROM generate_series(3, 5000, 50) i",
        "INSERT INTO soldes (idad, idsociete, currency, date_closingperiod, newbalance, laststatementnet, "
        "postponed_gross_master, grossamountearnedexternally, isheritier) "
        "SELECT i, 1, 'EUR', DATE '2022-03-31' + (q * 3 || ' months')::interval, (i % 37) - 5, (i % 23) + 0.5, "
        "i % 3, 100 * (i % 7), false FROM generate_series(2, 5000, 2) i, generate_series(0, 7) q",
        "INSERT INTO payments (idad, idsociete, currency, dateinperiod, amount, isheritier) "
        "SELECT i, 1, 'EUR', DATE '2024-02-15', 10 + i % 9, false FROM generate_series(3, 5000, 3) i",
        "INSERT INTO creditsex (idad, idsociete, currency, datecredit, montant, idcredextype, isnet) "
        "SELECT i, 1, 'EUR', DATE '2024-03-01', 5 + i % 4, CASE WHEN i % 8 = 0 THEN 2 ELSE 1 END, i % 16 = 0 "
        "FROM generate_series(4, 5000, 4) i",
        "UPDATE zquoteparts SET selectedqp = selectedqp * 1.1 WHERE idoeu % 100 = 33",
        "ANALYZE",
    };
    for (const char *sql : seed) {
        PGresult *res = PQexec(conn, sql);
        const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
        if (!ok)
            std::fprintf(stderr, "%s\n%s", sql, PQerrorMessage(conn));
        PQclear(res);
        if (!ok)
            return false;
    }
    return run(conn, "SELECT count(*) FROM deceasedadlinks") == "100" && run(conn, "SELECT count(*) FROM soldes") == "20000";
}

// Times a statement inside its own transaction with the work memory the
// server functions give themselves, so that the anchor is not slowed by a
// smaller one. false when the statement fails.
bool timedStatement(PGconn *conn, const std::string &sql, double *ms)
{
    run(conn, "BEGIN");
    run(conn, "SET LOCAL work_mem = '64MB'");
    run(conn, "SET LOCAL jit = off");
    QElapsedTimer timer;
    timer.start();
    PGresult *res = PQexec(conn, sql.c_str());
    *ms = double(timer.nsecsElapsed()) / 1e6;
    const ExecStatusType status = PQresultStatus(res);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok)
        std::fprintf(stderr, "%s\n%s", sql.substr(0, 300).c_str(), PQerrorMessage(conn));
    PQclear(res);
    run(conn, ok ? "COMMIT" : "ROLLBACK");
    return ok;
}

// The function and its anchor, warmed once each, then three rounds with the
// side that runs first alternating; prints the medians and the ratio (goal:
// at most 2 x). false when a statement fails or leaves nothing.
bool compareToAnchor(PGconn *conn, const char *name, const std::string &function, const std::string &anchor,
                     const std::string &resultCount, const std::string &anchorCount, const char *unit)
{
    double ms = 0;
    if (!timedStatement(conn, function, &ms) || !timedStatement(conn, anchor, &ms))
        return false;
    std::vector<double> f, a;
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 2; ++k) {
            const bool functionSide = (round + k) % 2 == 0;
            if (!timedStatement(conn, functionSide ? function : anchor, &ms))
                return false;
            (functionSide ? f : a).push_back(ms);
        }
    }
    const std::string rows = run(conn, resultCount), anchorRows = run(conn, anchorCount);
    std::sort(f.begin(), f.end());
    std::sort(a.begin(), a.end());
    const double ratio = f[1] / a[1];
    std::printf("%-30s %9.1f ms median of 3 (%.1f to %.1f)   %s %s\n", name, f[1], f[0], f[2], rows.c_str(), unit);
    std::printf("  its anchor                   %9.1f ms median of 3 (%.1f to %.1f)   %s rows\n", a[1], a[0], a[2],
                anchorRows.c_str());
    std::printf("  ratio                        %9.2f x (goal <= 2 x): %s\n", ratio, ratio <= 2 ? "met" : "NOT met");
    return std::atoll(rows.c_str()) > 0 && std::atoll(anchorRows.c_str()) > 0;
}

// The estimation's anchor reads the shares of each holder's statement with
// their lines and rates, rounds each share's amount due with ARRONDIS4 (the
// product cast once: OFFSET 0 keeps the planner from repeating it inside the
// inlined rounding), and writes one row per statement into a table of the
// estimation's columns. The
// checks' anchor reads the lines and the shares of each work (each line's
// total of shares, the lines gathered by work) and writes one row per work
// into a table of the checks' columns.
bool timeEstimationAndChecks(PGconn *conn)
{
    if (!seedEstimationInputs(conn)) {
        std::fprintf(stderr, "the estimation's inputs could not be seeded\n");
        return false;
    }
    run(conn, "CREATE TEMP TABLE bench_estimation (LIKE public.estimation)");
    run(conn, "CREATE TEMP TABLE bench_verifs (LIKE public.verifs)");
    const std::string estimationAnchor =
        "WITH t AS (DELETE FROM bench_estimation) "
        "INSERT INTO bench_estimation (position, idad, idsoc, devise, isheritier, droits) "
        "SELECT s.idad, s.idad, s.idsoc, 'EUR', false, arrondis(sum(arrondis4(s.due))) "
        "FROM (SELECT q.idad, q.idsoc, (q.selectedqp / 100 * COALESCE(p.taux, 1) * d.montant "
        "* q.baseredevance / 100)::numeric AS due "
        "FROM zquoteparts q JOIN zdroits d ON d.idzdroits = q.idzdroits "
        "LEFT JOIN parites p ON upper(p.code) = upper(left(d.devise, 4)) AND upper(p.codedest) = 'EUR' "
        "WHERE q.selectedqp <> 0 OFFSET 0) s GROUP BY s.idad, s.idsoc";
    const std::string checksAnchor =
        "WITH t AS (DELETE FROM bench_verifs) "
        "INSERT INTO bench_verifs (idoeu, montanterreur, minpcterr, maxpcterr) "
        "SELECT d.idoeu, sum(abs(d.montant) * abs(t.total - 100) / 100), min(t.total), max(t.total) "
        "FROM zdroits d JOIN (SELECT q.idzdroits, sum(q.selectedqp * q.baseredevance / 100) AS total "
        "FROM zquoteparts q GROUP BY 1) t ON t.idzdroits = d.idzdroits GROUP BY d.idoeu";
    const bool estimation = compareToAnchor(conn, "calculeestimation(1, 2)", "SELECT calculeestimation(1, 2)",
                                            estimationAnchor, "SELECT count(*) FROM estimation",
                                            "SELECT count(*) FROM bench_estimation", "statements");
    const bool checks = compareToAnchor(conn, "calculeverifs(true, false, 0)", "SELECT calculeverifs(true, false, 0)",
                                        checksAnchor, "SELECT count(*) FROM verifs",
                                        "SELECT count(*) FROM bench_verifs", "works in error");
    return estimation && checks;
}

int main(int argc, char **argv)
{
    // Each round's line shows as it ends, also into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ZelBench"));
    QApplication::setApplicationName(QStringLiteral("DiDediBench"));
    kest::ui::Dialogs::enableScripting();
    QTemporaryDir registry;
    kest::registry::setStorageFolder(registry.path());

    const long long lines = argc > 1 ? std::max(100LL, atoll(argv[1])) : 1000000;
    const long long works = argc > 2 ? std::max(20LL, atoll(argv[2])) : 50000;
    const bool fresh = qEnvironmentVariable("STATEMENTS_BENCH_FRESH") == QLatin1String("1");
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
    Progress progress;
    PQsetNoticeReceiver(conn, onNotice, &progress);
    const std::string L = std::to_string(lines), W = std::to_string(works);
    const std::string songbookEvery = fresh ? "10" : "100";
    std::printf("server %s, %s lines over %s works, work_mem %s\n", run(conn, "SHOW server_version").c_str(),
                L.c_str(), W.c_str(), run(conn, "SHOW work_mem").c_str());

    QElapsedTimer fill;
    fill.start();
    const std::vector<std::string> setup = {
        "UPDATE config SET monnaie = 'EUR', multidevise = false, tauxtva = 10, tauxtvareversee = 9.2, decagessa = 0.4, "
        "deccsgi = 6.8, deccsgni = 2.4, decrds = 0.5, decasscsgi = 98.25, decasscsgni = 98.25, decassrds = 98.25, "
        "decformpro = 0.35",
        "INSERT INTO societes (idsociete, nom, seuillocal) VALUES (1, 'Soc', 10)",
        "INSERT INTO parites (code, codedest, taux) VALUES ('USD', 'EUR', 0.9)",
        "INSERT INTO ad (idad, nom, specialsplit) SELECT i, 'Holder ' || i, 0 FROM generate_series(1, 5000) i",
        "INSERT INTO ad (idad, nom, actortype, specialsplit) VALUES (9001, 'Creators', 1, 1), (9002, 'All', 1, 3)",
        "INSERT INTO oeu (idoeu, titrelong, idsociete) SELECT w, 'Work ' || w, 1 FROM generate_series(1, " + W + ") w",
        "INSERT INTO copyrightad (idoeu, idad, role, iscontrolled, qpdepsacem, qpdrmsacem, qpphonosacem, mechowned, "
        "perfowned, syncowned, mechcoll, perfcoll, synccoll, qpspecialsplitrate) "
        "SELECT w, 1 + (w * 3 + k) % 5000, (ARRAY['A', 'C', 'E'])[k + 1], true, v, v, v, v, v, v, v, v, v, v "
        "FROM generate_series(1, " + W + ") w, generate_series(0, 2) k, "
        "LATERAL (SELECT (ARRAY[25, 25, 50])[k + 1]::float8 AS v) x",
        "INSERT INTO dynconditions (iddyncondition, name, tablename, primarykey) VALUES (1, 'Small', 'rights', 'idright')",
        "INSERT INTO dyncondfields (iddyncondition, fieldname, condop, value1) VALUES (1, 'amountpaid', '<', '5')",
        // Works 0-9 of every 100: a sharing row and the publisher's; 10-59 person rows;
        // 60-64 a conditional row besides; 65-84 an agreement; 85-94 defaults only.
        "INSERT INTO royaltiesad (idoeu, idad, iddyncondition, qpdep, qpdrm, qpphono, qpetranger, qpmaster) "
        "SELECT w, 9001, NULL::integer, 50, 50, 50, 40, 30 FROM generate_series(1, " + W + ") w WHERE w % 100 < 10 "
        "UNION ALL SELECT w, 1 + (w * 3 + 2) % 5000, NULL, 50, 50, 50, 60, 70 FROM generate_series(1, " + W + ") w "
        "WHERE w % 100 < 65 "
        "UNION ALL SELECT w, 1 + (w * 3) % 5000, NULL, 25, 25, 25, 20, 15 FROM generate_series(1, " + W + ") w "
        "WHERE w % 100 BETWEEN 10 AND 64 "
        "UNION ALL SELECT w, 1 + (w * 3 + 1) % 5000, NULL, 25, 25, 25, 20, 15 FROM generate_series(1, " + W + ") w "
        "WHERE w % 100 BETWEEN 10 AND 64 "
        "UNION ALL SELECT w, 1 + (w * 3) % 5000, 1, 100, 100, 100, 100, 100 FROM generate_series(1, " + W + ") w "
        "WHERE w % 100 BETWEEN 60 AND 64",
        "INSERT INTO agreements (idagreement, libelle, idtypecontrat, isactive, etage) "
        "SELECT a, 'Agreement ' || a, 1, true, 1 FROM generate_series(1, 100) a",
        "INSERT INTO groupes (idgroupe, nom, idagreement) SELECT a, 'Group ' || a, a FROM generate_series(1, 100) a",
        "INSERT INTO groupes (idgroupe, nom) SELECT 100 + s, 'Songbook ' || s FROM generate_series(1, 500) s",
        "INSERT INTO oegroupes (idoeu, idgroupe) SELECT w, 1 + w % 100 FROM generate_series(1, " + W + ") w "
        "WHERE w % 100 BETWEEN 65 AND 84 "
        "UNION ALL SELECT w, 101 + (w / 10) % 500 FROM generate_series(1, " + W + ") w WHERE w % 10 = 0",
        "INSERT INTO royaltiesad (idagreement, idad, qpdep, qpdrm, qpphono, qpetranger, qpmaster) "
        "SELECT a, 9002, 100, 100, 100, 100, 100 FROM generate_series(1, 100) a",
        "INSERT INTO royaltiesad (idad, qpdep, qpdrm, qpphono, qpetranger, qpmaster) "
        "SELECT i, 50, 50, 50, 30, 20 FROM generate_series(1, 5000, 2) i",
        "INSERT INTO rights (idright, idoeu, idgroupe, idtypeofright, amountpaid, currency, date_paid, tisn) "
        "SELECT n, CASE WHEN n % " + songbookEvery + " = 0 THEN NULL ELSE 1 + n % " + W + " END, "
        "CASE WHEN n % " + songbookEvery + " = 0 THEN 101 + n % 500 END, (ARRAY[1, 2, 3, 9, 10, 21])[1 + n % 6], "
        "round((n % 997) * 0.37 + 0.01, 2), CASE WHEN n % 5 = 0 THEN 'USD' ELSE 'EUR' END, "
        "DATE '2024-01-01' + n % 90, CASE WHEN n % 3 = 0 THEN 276 ELSE 250 END "
        "FROM generate_series(1, " + L + ") n",
        "INSERT INTO periodes (idperiode, title, datemin, datemax, typesofrights) "
        "VALUES (1, 'Q1', '2024-01-01', '2024-03-31', 0)",
        "VACUUM ANALYZE",
    };
    for (const std::string &sql : setup) {
        run(conn, sql);
        if (failed)
            return 1;
    }
    if (run(conn, "SELECT count(*) FROM rights") != L) {
        std::fprintf(stderr, "the seeding left %s lines, not %s\n", run(conn, "SELECT count(*) FROM rights").c_str(),
                     L.c_str());
        return 1;
    }
    std::printf("catalogue generated in %.1f s\n\n", double(fill.nsecsElapsed()) / 1e9);

    const std::string filter = "WHERE date_paid BETWEEN '2024-01-01' AND '2024-03-31' "
                               "AND idtypeofright = ANY ('{1,2,3,5,9,10,21}') AND amountpaid IS NOT NULL "
                               "AND (idoeu IS NOT NULL OR idgroupe IS NOT NULL)";
    const std::string anchor = "SELECT count(*) FROM (SELECT idoeu, idtypeofright, count(*), sum(amountpaid) "
                               "FROM rights " + filter + " GROUP BY 1, 2) a";
    const std::string calc = "SELECT r_lines || ' lines, ' || r_shares || ' shares' FROM calculedecomptes("
                             "'2024-01-01', '2024-03-31', NULL, true, true, true, false, false, false, false, true, "
                             "true, false, false, false, false, false, false, false, false, false, false, true, "
                             "false, false)";
    if (fresh) {
        // The lines are kept aside once; each run loads them again, the
        // analysed side analyses them before the run.
        run(conn, "CREATE TABLE bench_lines AS SELECT * FROM rights");
        std::vector<double> t[2];
        std::string out;
        for (int round = 0; round < 3; ++round) {
            for (int k = 0; k < 2; ++k) {
                const int side = (round + k) % 2; // 0 fresh, 1 analysed
                run(conn, "DELETE FROM zquoteparts");
                run(conn, "DELETE FROM zdroits");
                run(conn, "TRUNCATE rights");
                run(conn, "ANALYZE rights");
                run(conn, "INSERT INTO rights SELECT * FROM bench_lines");
                if (side == 1)
                    run(conn, "ANALYZE rights");
                t[side].push_back(timedMs(conn, calc, &out));
                std::printf("round %d, %-9s %9.1f ms   %s\n", round + 1, side ? "analysed" : "fresh", t[side].back(),
                            out.c_str());
                if (out.empty() || failed)
                    return 1;
            }
        }
        std::sort(t[0].begin(), t[0].end());
        std::sort(t[1].begin(), t[1].end());
        const double ratio = t[0][1] / t[1][1];
        std::printf("medians: fresh %.1f ms, analysed %.1f ms, ratio %.2f (goal <= 2): %s\n", t[0][1], t[1][1], ratio,
                    ratio <= 2 ? "met" : "NOT met");
        PQfinish(conn);
        if (qEnvironmentVariableIsEmpty("KEST_BENCH_KEEP"))
            execOnServer("DROP DATABASE IF EXISTS kest_bench_statements");
        return ratio <= 2 ? 0 : 2;
    }
    // The run's own result rows summed per holder, and the same rows written
    // once into UNLOGGED tables of their columns without indexes (LIKE copies
    // neither indexes nor defaults), in one transaction as the run publishes.
    const std::string shareAggregate =
        "SELECT count(*) FROM (SELECT q.idad, sum(d.montant * q.selectedqp / 100 * q.baseredevance / 100) "
        "FROM zquoteparts q JOIN zdroits d ON d.idzdroits = q.idzdroits GROUP BY q.idad) a";
    run(conn, "CREATE UNLOGGED TABLE bench_zdroits (LIKE zdroits)");
    run(conn, "CREATE UNLOGGED TABLE bench_zquoteparts (LIKE zquoteparts)");
    const std::string writeOnce = "BEGIN; TRUNCATE bench_zdroits, bench_zquoteparts; "
                                  "INSERT INTO bench_zdroits SELECT * FROM zdroits; "
                                  "INSERT INTO bench_zquoteparts SELECT * FROM zquoteparts; COMMIT";
    if (failed)
        return 1;
    struct Side
    {
        const char *name;
        const std::string &sql;
        std::vector<double> ms;
    };
    std::vector<Side> sides = {{"anchor (aggregate pass)", anchor, {}},
                               {"lines x shares per holder", shareAggregate, {}},
                               {"writing the results once", writeOnce, {}},
                               {"calculedecomptes (period)", calc, {}}};
    const int calcSide = 3;
    // Warm every side once (the run first: the other sides read its results),
    // then time them in turn, the order reversed from one round to the next.
    std::string rows;
    timedMs(conn, calc, &rows);
    if (rows.empty())
        return 1;
    for (int k = 0; k < calcSide; ++k)
        timedMs(conn, sides[k].sql);
    const int rounds = std::max(3, qEnvironmentVariableIntValue("STATEMENTS_BENCH_ROUNDS"));
    std::map<int, double> steps;
    const std::string tempBefore = run(conn, "SELECT temp_bytes FROM pg_stat_database WHERE datname = current_database()");
    for (int i = 0; i < rounds; ++i) {
        for (int k = 0; k < int(sides.size()); ++k) {
            Side &side = sides[i % 2 == 0 ? k : int(sides.size()) - 1 - k];
            progress.at.clear();
            progress.timer.start();
            std::string out;
            side.ms.push_back(timedMs(conn, side.sql, &out));
            if (&side == &sides[calcSide]) {
                steps = progress.at;
                rows = out;
            }
            std::printf("round %d  %-28s %9.1f ms\n", i + 1, side.name, side.ms.back());
            if (failed || (&side == &sides[calcSide] && out.empty()))
                return 1;
        }
    }
    const double anchorMs = median(sides[0].ms), sharesMs = median(sides[1].ms), writeMs = median(sides[2].ms),
                 calcMs = median(sides[calcSide].ms);
    std::printf("\n");
    for (const Side &side : sides)
        std::printf("%-30s %9.1f ms median of %d\n", side.name, median(side.ms), rounds);
    std::printf("calculedecomptes wrote %s\n", rows.c_str());
    printRatio("the anchor (design, 3 x)", calcMs / anchorMs, 3);
    printRatio("lines x shares per holder", calcMs / sharesMs, 15);
    printRatio("writing the results once", calcMs / writeMs, 1.5);
    std::printf("temporary bytes written      %s over %d runs (work_mem %s)\n",
                std::to_string(std::atoll(run(conn, "SELECT temp_bytes FROM pg_stat_database "
                                                    "WHERE datname = current_database()").c_str())
                               - std::atoll(tempBefore.c_str())).c_str(),
                rounds, run(conn, "SHOW work_mem").c_str());
    std::printf("steps of the last run (ms since the start, ms of the step):\n");
    double previous = 0;
    for (const auto &[step, at] : steps) {
        std::printf("  %2d %-26s %9.1f %9.1f\n", step, step >= 0 && step <= 11 ? kSteps[step] : "?", at, at - previous);
        previous = at;
    }
    std::printf("rows written: zdroits %s, zquoteparts %s\n", run(conn, "SELECT count(*) FROM zdroits").c_str(),
                run(conn, "SELECT count(*) FROM zquoteparts").c_str());
    if (failed)
        return 1;

    if (!timeEstimationAndChecks(conn)) {
        PQfinish(conn);
        return 1;
    }

    PQfinish(conn);
    // KEST_BENCH_KEEP=1 keeps the database for a look at the plans.
    if (qEnvironmentVariableIsEmpty("KEST_BENCH_KEEP"))
        execOnServer("DROP DATABASE IF EXISTS kest_bench_statements");
    return 0;
}
