// Speed of the chain resolution (findcontracts2) on a seeded catalogue: whole calls
// for third parties covering the World, one country and 12 countries, beside the raw
// read of the same copyright lines, and single-work previews as the copyright preview
// runs them. Prints the ratios against the goals: a call at most 4 times the raw read
// and at most 10 s, a preview's 95th percentile at most 30 ms.
//
// Runs by hand against the server the PG* environment variables name, for example:
//   pg_virtualenv -t build/bench/bench_findcontracts2 [works] [previews]
// It creates (and at the end drops) its own database, built from the program's
// scripts in the build folder; the catalogue comes from tests/fixtures/chains/seed.sql.
// With FC2_BENCH_KEEP=1 in the environment the database stays, for profiling.
//
// With FC2_BENCH_BEFORE=<an older CatalogExports.sql> it compares that script with
// the build folder's on the same catalogue: three rounds, each loading one script
// and then the other (the order alternates from round to round), each side timed in
// a session of its own; then the medians of the World and one-country calls and
// their growth (goal: at most 10 %). The previews run on the build folder's script.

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

const char *kDatabase = "kest_bench_findcontracts2";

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
std::vector<double> timeSide(const QString &all)
{
    db::PgConnectionSettings s;
    s.database = QLatin1String(kDatabase);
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
    const QString folder = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath() + '/';

    db::PgConnection server;
    server.connect();
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
    server.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'")
                    .arg(QLatin1String(kDatabase)));
    std::printf("server %s, %d works, %d previews\n", qPrintable(server.serverVersion()), works, previews);
    {
        core::DM = new core::TDM;
        db::PgConnectionSettings s;
        s.database = QLatin1String(kDatabase);
        core::DM->PgConnection1->setSettings(s);
        core::DM->PgConnection1->afterConnect = nullptr;
        core::DM->PgConnection1->connect();
        db::PgConnection &c = *core::DM->PgConnection1;
        QElapsedTimer t;
        t.start();
        buildSchema(c, folder);
        if (!core::DM->LoadTerritories(folder + "tis2.csv") || !core::DM->LoadSprd(folder + "sprd.csv")) {
            std::fprintf(stderr, "reference files not loaded\n");
            return 1;
        }
        std::printf("schema built in %.2f s\n", seconds(t));
        t.restart();
        runScript(c, readFile(QStringLiteral(KEST_SOURCE_DIR "/tests/fixtures/chains/seed.sql")));
        c.exec(QStringLiteral("SELECT pg_temp.seed_chains(%1, %2, 0.42)").arg(works).arg(std::max(works / 5, 10)));
        c.exec(QStringLiteral("ANALYZE"));
        std::printf("seeded in %.2f s: %s works, %s copyright lines, %s agreements\n", seconds(t),
                    qPrintable(scalar(c, "SELECT count(*) FROM oeu")),
                    qPrintable(scalar(c, "SELECT count(*) FROM copyrightad")),
                    qPrintable(scalar(c, "SELECT count(*) FROM agreements")));

        const QString all = scalar(c, "SELECT array_agg(idoeu ORDER BY idoeu)::text FROM oeu");
        if (scalar(c, "SELECT count(*) FROM oeu").toInt() < works) {
            std::fprintf(stderr, "the catalogue was not seeded\n");
            return 1;
        }
        const QString before = qEnvironmentVariable("FC2_BENCH_BEFORE");
        bool compareOk = true;
        if (!before.isEmpty()) {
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
                    const auto times = timeSide(all);
                    world[side].push_back(times[0]);
                    one[side].push_back(times[1]);
                    std::printf("round %d, %s: World %.3f s, one country %.3f s\n", round + 1,
                                side ? "after" : "before", times[0], times[1]);
                }
            }
            const double growth[2] = {median(world[1]) / median(world[0]) - 1, median(one[1]) / median(one[0]) - 1};
            std::printf("medians: World %.3f s before, %.3f s after (%+.1f %%); one country %.3f s before, "
                        "%.3f s after (%+.1f %%), goal <= +10 %%: %s\n",
                        median(world[0]), median(world[1]), growth[0] * 100, median(one[0]), median(one[1]),
                        growth[1] * 100, growth[0] <= 0.10 && growth[1] <= 0.10 ? "met" : "NOT met");
            compareOk = growth[0] <= 0.10 && growth[1] <= 0.10;
            // The calls below run on the build folder's script, loaded last or now.
            loadSide(sides[1]);
        }
        // The anchor: the copyright lines of the same works with their holders, read raw.
        t.restart();
        const QString rawRows = scalar(c, QStringLiteral(
            "SELECT count(*) FROM (SELECT c.*, ad.nom, ad.codeipi, ad.societede FROM copyrightad c "
            "JOIN ad ON ad.idad = c.idad WHERE c.idoeu = ANY ('%1'::int[])) x").arg(all));
        const double anchor = seconds(t);
        std::printf("anchor (raw copyright read): %.3f s, %s lines\n", anchor, qPrintable(rawRows));

        std::map<QString, double> stages;
        c.noticeHandler = [&stages](const db::PgNotice &n) {
            static const QRegularExpression re(QStringLiteral("^fc2 stage (\\w+) ([0-9.]+) ms$"));
            const auto m = re.match(n.message);
            if (m.hasMatch())
                stages[m.captured(1)] += m.captured(2).toDouble() / 1000.0;
        };
        c.exec(QStringLiteral("SET client_min_messages = debug1"));
        struct Run {
            int tp;
            const char *name;
        };
        bool allOk = true;
        for (const Run &run : {Run{101, "World"}, Run{102, "one country"}, Run{103, "12 countries"}}) {
            stages.clear();
            t.restart();
            const QString rows = scalar(c, QStringLiteral("SELECT count(*) FROM findcontracts2('%1', %2, 'CWR')")
                                               .arg(all).arg(run.tp));
            const double whole = seconds(t);
            const QString recSize = scalar(c, "SELECT pg_size_pretty(pg_total_relation_size('pg_temp.fc_rec'))");
            const bool ok = whole <= 4 * anchor && whole <= 10;
            allOk = allOk && ok;
            std::printf("%-13s %8.3f s, %s rows (%.0f rows/s), rec %s; stages:", run.name, whole, qPrintable(rows),
                        rows.toDouble() / std::max(whole, 1e-9), qPrintable(recSize));
            for (const auto &[stage, secs] : stages)
                std::printf(" %s %.3f s", qPrintable(stage), secs);
            std::printf("\n              %.1f x the anchor (goal <= 4), %.3f s (goal <= 10 s): %s\n",
                        whole / std::max(anchor, 1e-9), whole, ok ? "met" : "NOT met");
        }
        c.exec(QStringLiteral("SET client_min_messages = notice"));
        c.noticeHandler = nullptr;

        // Single-work previews as the copyright preview runs them.
        const int first = scalar(c, "SELECT min(idoeu) FROM oeu").toInt();
        QRandomGenerator rng(42);
        std::vector<double> times;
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
            times.push_back(seconds(t) * 1000.0);
        }
        const double p95 = percentile(times, 0.95);
        std::printf("previews: p50 %.1f ms, p95 %.1f ms (goal <= 30 ms): %s\n", percentile(times, 0.5), p95,
                    p95 <= 30 ? "met" : "NOT met");
        allOk = allOk && p95 <= 30 && compareOk;
        std::printf("%s\n", allOk ? "all goals met" : "some goals NOT met");
    }
    delete core::DM;
    core::DM = nullptr;
    if (qEnvironmentVariable("FC2_BENCH_KEEP") == QLatin1String("1"))
        return 0;
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
    return 0;
}
