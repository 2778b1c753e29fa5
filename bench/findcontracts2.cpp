// Speed of the chain resolution (findcontracts2) on two seeded catalogues: the plain
// one, and one where half the works also have a sub-publisher for a country group, a
// co-publisher handing on through an agreement or two links in a chain. On each,
// whole calls for third parties covering the World and one country, each call
// alternated with the raw read of the same copyright lines (the anchor) and with the
// floor (the same lines written once into a session table: no call that resolves the
// chains in session tables can cost less), three rounds and their medians; the
// temporary files each call wrote (inside its statements, and the result set it
// hands back); the works left to the per-work path, by shape; and single-work
// previews as the copyright preview runs them. Goals: a call at most 10 s, a
// preview's 95th percentile at most 20 ms. The ratios to the anchor and to the floor
// are printed, not judged.
//
// Runs by hand against the server the PG* environment variables name, for example:
//   pg_virtualenv -t build/bench/bench_findcontracts2 [works] [previews] [catalogues]
// catalogues: "both" (default), "plain" or "complex". FC2_BENCH_ROUNDS sets the rounds
// (3). It creates (and at the end drops) a database per catalogue, built from the
// program's scripts in the build folder; the catalogues come from
// tests/fixtures/chains/seed.sql. With FC2_BENCH_KEEP=1 the databases stay, for
// profiling. A catalogue that fails to seed ends the run with exit status 1.
//
// With FC2_BENCH_BEFORE=<an older CatalogExports.sql> it compares that script with
// the build folder's on the same catalogue: three rounds, each loading one script
// and then the other (the order alternates from round to round), each side timed in
// a session of its own; then the medians of the World and one-country calls and
// their growth (goal: at most 10 %), on the plain catalogue. The calls and previews
// run on the build folder's script.

#include "core/DataModule.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgScript.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace kest;

namespace {


double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

QString readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::exit(1);
    }
    return QString::fromUtf8(f.readAll());
}

void runScript(db::PgConnection &c, const QString &text)
{
    db::PgScript runner(c);
    runner.onError = [](const db::ScriptFailure &failure) {
        std::fprintf(stderr, "script statement at line %d failed: %s\n", failure.line, failure.error.what());
        std::exit(1);
    };
    runner.run(text);
}

void buildSchema(db::PgConnection &c, const QString &folder)
{
    c.exec(QStringLiteral("SELECT set_config('myvars.owner', current_user, false), "
                          "set_config('myvars.schema', 'public', false)"));
    QString empty = readFile(folder + "redorerer.sql");
    empty.replace(QRegularExpression(QStringLiteral("^(Alter .* owner to) (.*)$"),
                                     QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption),
                  QStringLiteral("\\1 CURRENT_USER;"));
    runScript(c, empty);
    for (const char *s : {"zelCommonFunctions.sql", "sql-extensions.sql", "sql-functions.sql", "upgradedb.sql"})
        runScript(c, readFile(folder + s));
    c.exec(QStringLiteral("INSERT INTO config (lastversiondbupdate) SELECT 'x' WHERE NOT EXISTS (SELECT 1 FROM config)"));
    runScript(c, readFile(folder + "zelaudittrail.sql"));
    c.exec(QStringLiteral("SELECT addaudittrailsupport()"));
    c.exec(QStringLiteral("SELECT upgradedb()"));
    runScript(c, readFile(folder + "CatalogExports.sql"));
    runScript(c, readFile(folder + "upgradedb-annuaire.sql"));
    c.exec(QStringLiteral("SELECT upgradedb_annuaire()"));
    for (const char *s : {"sql-functions2.sql", "populate-tables.sql"})
        runScript(c, readFile(folder + s));
}

QString scalar(db::PgConnection &c, const QString &sql)
{
    auto r = c.exec(sql);
    return PQntuples(r.get()) > 0 ? QString::fromUtf8(PQgetvalue(r.get(), 0, 0)) : QString();
}

// The machine's load average over the last minute, printed beside each
// timing: the calls are long, and other work on the machine moves them.
double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readLine().split(' ').value(0).toDouble() : -1;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The World and one-country calls of one side, in a session of their own (the
// session tables of the other side's script stay out of it).
std::vector<double> timeSide(const QString &database, const QString &all)
{
    db::PgConnectionSettings s;
    s.database = database;
    db::PgConnection c(s);
    c.connect();
    std::vector<double> out;
    for (int tp : {101, 102}) {
        QElapsedTimer t;
        t.start();
        c.exec(QStringLiteral("SELECT count(*) FROM findcontracts2('%1', %2, 'CWR')").arg(all).arg(tp));
        out.push_back(seconds(t));
    }
    c.close();
    return out;
}

struct Catalogue {
    const char *name;
    const char *database;
    double complex;
};

// Why each work the set-based steps left went the per-work way, first match.
const char *kShapes =
    "WITH w AS (SELECT o.idoeu FROM oeu o WHERE NOT EXISTS (SELECT 1 FROM pg_temp.fc_done d WHERE d.idoeu = o.idoeu)), "
    "ch AS (SELECT c.idoeu, COALESCE(btrim(c.lettrage), '') AS chain, "
    " bool_or(ad.actortype = 1) AS sharing, "
    " count(DISTINCT c.idad) FILTER (WHERE upper(btrim(c.role)) IN ('E', 'CE') "
    "                                 AND ad.actortype IS DISTINCT FROM 1) > 1 AS copub, "
    " count(*) FILTER (WHERE upper(btrim(c.role)) IN ('SE', 'ADM', 'ES')) > 1 "
    "  OR bool_or(upper(btrim(c.role)) IN ('SE', 'ADM', 'ES') AND EXISTS (SELECT 1 FROM agreementsactors a "
    "             WHERE a.idactor = c.idad AND a.isassignor)) AS links, "
    " count(*) > count(DISTINCT (c.idad, upper(btrim(c.role)))) AS twice "
    " FROM copyrightad c JOIN w ON w.idoeu = c.idoeu LEFT JOIN ad ON ad.idad = c.idad GROUP BY 1, 2), "
    "k AS (SELECT CASE WHEN bool_or(sharing) THEN 'sharing holder' WHEN bool_or(copub) THEN 'co-publishers' "
    " WHEN bool_or(links) THEN 'several links' WHEN bool_or(twice) THEN 'holder twice in a chain' "
    " ELSE 'other' END AS shape FROM ch GROUP BY idoeu) "
    "SELECT COALESCE(string_agg(shape || ' ' || n, ', ' ORDER BY n DESC, shape), 'none') "
    "FROM (SELECT shape, count(*) AS n FROM k GROUP BY 1) x";

struct CallTimes {
    std::vector<double> call, anchor, floor;
    double tempInside = 0, tempResult = 0; // MB, of the last round
    QString rows, perWork, shapes;
    std::map<QString, double> stages;      // of the last round
};

// One catalogue: its own database, seeded, then the rounds and the previews.
// Returns false when a goal is not met; exits with 1 when seeding fails.
bool runCatalogue(const Catalogue &cat, int works, int previews, const QString &folder, db::PgConnection &server)
{
    const QString database = QLatin1String(cat.database);
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(database));
    server.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'")
                    .arg(database));
    std::printf("\n== catalogue: %s\n", cat.name);
    bool allOk = true;
    {
        core::DM = new core::TDM;
        db::PgConnectionSettings s;
        s.database = database;
        core::DM->PgConnection1->setSettings(s);
        core::DM->PgConnection1->afterConnect = nullptr;
        core::DM->PgConnection1->connect();
        db::PgConnection &c = *core::DM->PgConnection1;
        QElapsedTimer t;
        t.start();
        buildSchema(c, folder);
        if (!core::DM->LoadTerritories(folder + "tis2.csv") || !core::DM->LoadSprd(folder + "sprd.csv")) {
            std::fprintf(stderr, "reference files not loaded\n");
            std::exit(1);
        }
        std::printf("schema built in %.2f s\n", seconds(t));
        t.restart();
        runScript(c, readFile(QStringLiteral(KEST_SOURCE_DIR "/tests/fixtures/chains/seed.sql")));
        c.exec(QStringLiteral("SELECT pg_temp.seed_chains(%1, %2, 0.42, %3)")
                   .arg(works)
                   .arg(std::max(works / 5, 10))
                   .arg(cat.complex));
        c.exec(QStringLiteral("ANALYZE"));
        std::printf("seeded in %.2f s: %s works, %s copyright lines, %s agreements\n", seconds(t),
                    qPrintable(scalar(c, "SELECT count(*) FROM oeu")),
                    qPrintable(scalar(c, "SELECT count(*) FROM copyrightad")),
                    qPrintable(scalar(c, "SELECT count(*) FROM agreements")));

        const QString all = scalar(c, "SELECT array_agg(idoeu ORDER BY idoeu)::text FROM oeu");
        if (scalar(c, "SELECT count(*) FROM oeu").toInt() < works) {
            std::fprintf(stderr, "the catalogue was not seeded\n");
            std::exit(1);
        }
        const QString before = qEnvironmentVariable("FC2_BENCH_BEFORE");
        if (!before.isEmpty() && cat.complex == 0) {
            const QString sides[2] = {readFile(before), readFile(folder + "CatalogExports.sql")};
            // The two scripts' helpers may differ in their result columns,
            // which CREATE OR REPLACE cannot change: they go first.
            const auto loadSide = [&c](const QString &script) {
                c.exec(QStringLiteral(
                    "DO $$DECLARE f regprocedure; BEGIN FOR f IN SELECT p.oid::regprocedure FROM pg_proc p "
                    "WHERE p.proname LIKE 'fc2\\_%' OR p.proname = 'findcontracts2' LOOP "
                    "EXECUTE 'DROP FUNCTION ' || f; END LOOP; END$$"));
                runScript(c, script);
            };
            std::vector<double> world[2], one[2];
            for (int round = 0; round < 3; ++round) {
                for (int k = 0; k < 2; ++k) {
                    const int side = (round + k) % 2;
                    loadSide(sides[side]);
                    const auto times = timeSide(database, all);
                    world[side].push_back(times[0]);
                    one[side].push_back(times[1]);
                    std::printf("round %d, %s: World %.3f s, one country %.3f s, load %.1f\n", round + 1,
                                side ? "after" : "before", times[0], times[1], loadAverage());
                }
            }
            const double growth[2] = {median(world[1]) / median(world[0]) - 1, median(one[1]) / median(one[0]) - 1};
            const bool ok = growth[0] <= 0.10 && growth[1] <= 0.10;
            std::printf("medians: World %.3f s before, %.3f s after (%+.1f %%); one country %.3f s before, "
                        "%.3f s after (%+.1f %%), goal <= +10 %%: %s\n",
                        median(world[0]), median(world[1]), growth[0] * 100, median(one[0]), median(one[1]),
                        growth[1] * 100, ok ? "met" : "NOT met");
            allOk = allOk && ok;
            // The calls below run on the build folder's script, loaded last or now.
            loadSide(sides[1]);
        }

        // The anchor: the copyright lines of the same works with their holders,
        // read raw. The floor: the same rows written once into a session table.
        const QString lines = QStringLiteral(
            "SELECT c.*, ad.nom, ad.codeipi, ad.societede FROM copyrightad c "
            "JOIN ad ON ad.idad = c.idad WHERE c.idoeu = ANY ('%1'::int[])").arg(all);
        const auto anchorOnce = [&c, &lines](CallTimes &into) {
            QElapsedTimer a;
            a.start();
            c.exec("SELECT count(*) FROM (" + lines + ") x");
            into.anchor.push_back(seconds(a));
            a.restart();
            c.exec("CREATE TEMPORARY TABLE fc2_bench_floor AS " + lines);
            into.floor.push_back(seconds(a));
            c.exec(QStringLiteral("DROP TABLE fc2_bench_floor"));
        };

        // Stage times come as DEBUG lines; temporary files as LOG lines, those
        // before the output stage's line from the call's own statements, the
        // others from the result set handed back.
        std::map<QString, double> stages;
        double tempInside = 0, tempResult = 0;
        bool outputSeen = false;
        c.noticeHandler = [&](const db::PgNotice &n) {
            static const QRegularExpression stage(QStringLiteral("^fc2 stage (\\w+) ([0-9.]+) ms$"));
            static const QRegularExpression temp(QStringLiteral("^temporary file: .*size ([0-9]+)$"));
            if (const auto m = stage.match(n.message); m.hasMatch()) {
                stages[m.captured(1)] += m.captured(2).toDouble() / 1000.0;
                outputSeen = outputSeen || m.captured(1) == QLatin1String("output");
            } else if (const auto m2 = temp.match(n.message); m2.hasMatch()) {
                (outputSeen ? tempResult : tempInside) += m2.captured(1).toDouble() / 1048576.0;
            }
        };
        c.exec(QStringLiteral("SET client_min_messages = debug1"));
        bool tempLogged = true;
        try {
            c.exec(QStringLiteral("SET log_temp_files = 0"));
        } catch (const std::exception &) {
            tempLogged = false; // not a superuser: the temporary files go unmeasured
        }
        struct Run {
            int tp;
            const char *name;
        };
        const Run runs[] = {{101, "World"}, {102, "one country"}};
        CallTimes times[2];
        int rounds = qEnvironmentVariableIntValue("FC2_BENCH_ROUNDS");
        if (rounds < 1)
            rounds = 3;
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < 2; ++k) {
                // The order of the two calls alternates from round to round.
                const int i = (round + k) % 2;
                anchorOnce(times[i]);
                stages.clear();
                tempInside = tempResult = 0;
                outputSeen = false;
                t.restart();
                times[i].rows = scalar(c, QStringLiteral("SELECT count(*) FROM findcontracts2('%1', %2, 'CWR')")
                                              .arg(all).arg(runs[i].tp));
                times[i].call.push_back(seconds(t));
                times[i].stages = stages;
                times[i].tempInside = tempInside;
                times[i].tempResult = tempResult;
                times[i].perWork = scalar(c, "SELECT count(*) FROM oeu o WHERE NOT EXISTS "
                                             "(SELECT 1 FROM pg_temp.fc_done d WHERE d.idoeu = o.idoeu)");
                if (round == 0)
                    times[i].shapes = scalar(c, QLatin1String(kShapes));
                std::printf("round %d, %-11s %8.3f s (anchor %.3f s, floor %.3f s), load %.1f\n", round + 1,
                            runs[i].name, times[i].call.back(), times[i].anchor.back(), times[i].floor.back(),
                            loadAverage());
            }
        }
        c.exec(QStringLiteral("SET client_min_messages = notice"));
        c.noticeHandler = nullptr;
        for (int i = 0; i < 2; ++i) {
            const CallTimes &r = times[i];
            const double whole = median(r.call), anchor = median(r.anchor), floor = median(r.floor);
            const bool ok = whole <= 10;
            allOk = allOk && ok;
            std::printf("%-11s median %.3f s, %s rows (%.0f rows/s); anchor %.3f s, floor %.3f s (%.1f x the anchor)\n"
                        "            %.1f x the anchor, %.1f x the floor; %.3f s (goal <= 10 s): %s\n",
                        runs[i].name, whole, qPrintable(r.rows), r.rows.toDouble() / std::max(whole, 1e-9), anchor,
                        floor, floor / std::max(anchor, 1e-9), whole / std::max(anchor, 1e-9),
                        whole / std::max(floor, 1e-9), whole, ok ? "met" : "NOT met");
            std::printf("            stages (last round):");
            for (const auto &[stage, secs] : r.stages)
                std::printf(" %s %.3f s", qPrintable(stage), secs);
            if (tempLogged)
                std::printf("\n            temporary files (last round): %.1f MB in the call's statements, "
                            "%.1f MB for the result set",
                            r.tempInside, r.tempResult);
            std::printf("\n            works resolved one by one: %s (%s)\n", qPrintable(r.perWork),
                        qPrintable(r.shapes));
        }

        // Single-work previews as the copyright preview runs them.
        const int first = scalar(c, "SELECT min(idoeu) FROM oeu").toInt();
        QRandomGenerator rng(42);
        std::vector<double> previewTimes;
        for (int i = 0; i < previews; ++i) {
            const int w = first + int(rng.bounded(works));
            t.restart();
            c.exec(QStringLiteral(
                "WITH pre AS (SELECT * FROM findcontracts2('{%1}', 101, 'CWR') ORDER BY r_lettrage, r_level) "
                "SELECT pre.*, aced.nom, aces.nom, tc.name_en, cg.name FROM pre "
                "LEFT JOIN agreements a ON a.idagreement = pre.r_idagreement "
                "LEFT JOIN typescontrats tc ON tc.idtypecontrat = a.idtypecontrat "
                "LEFT JOIN agreementsactors aa1 ON aa1.idagreement = a.idagreement AND aa1.isassignor "
                "LEFT JOIN ad aced ON aced.idad = aa1.idactor "
                "LEFT JOIN agreementsactors aa2 ON aa2.idagreement = a.idagreement AND aa2.isassignor IS NOT TRUE "
                "LEFT JOIN ad aces ON aces.idad = aa2.idactor "
                "LEFT JOIN countrygroups cg ON cg.idcountrygroup = a.idcountrygroup").arg(w));
            previewTimes.push_back(seconds(t) * 1000.0);
        }
        if (previews > 0) {
            const double p95 = percentile(previewTimes, 0.95);
            std::printf("previews: p50 %.1f ms, p95 %.1f ms (goal <= 20 ms): %s, load %.1f\n",
                        percentile(previewTimes, 0.5), p95, p95 <= 20 ? "met" : "NOT met", loadAverage());
            allOk = allOk && p95 <= 20;
        }
    }
    delete core::DM;
    core::DM = nullptr;
    if (qEnvironmentVariable("FC2_BENCH_KEEP") != QLatin1String("1"))
        server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(database));
    return allOk;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Line by line, so that a long run can be followed in a log file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ui::Dialogs::enableScripting();
    QTemporaryDir registry;
    registry::setStorageFolder(registry.path());
    const int works = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const int previews = argc > 2 ? QByteArray(argv[2]).toInt() : 1000;
    const QByteArray which = argc > 3 ? QByteArray(argv[3]) : QByteArray("both");
    const QString folder = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath() + '/';

    db::PgConnection server;
    server.connect();
    std::printf("server %s, %d works, %d previews\n", qPrintable(server.serverVersion()), works, previews);
    const Catalogue catalogues[] = {
        {"plain (the seed's shapes)", "kest_bench_findcontracts2", 0},
        {"complex (half the works with a country-group sub-publisher, a co-publisher or two links)",
         "kest_bench_findcontracts2_complex", 0.5},
    };
    bool allOk = true;
    for (const Catalogue &cat : catalogues) {
        if (which != "both" && (which == "plain") != (cat.complex == 0))
            continue;
        allOk = runCatalogue(cat, works, previews, folder, server) && allOk;
    }
    std::printf("%s\n", allOk ? "all goals met" : "some goals NOT met");
    return 0;
}
