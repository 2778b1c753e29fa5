// Speed of "Match only known works" on one import of 1,000,000 royalty lines (by
// default) against a catalogue of 200,000 works: most lines carry a code the
// catalogue knows (in first or second place, some "internal" to the supplier,
// some ISWCs written with separators), some an unknown code, some no code but a
// title-and-authors memory. The user waits for the three calls the command
// makes (automatchworks, createmissingcodes, automatchworks) in one statement,
// as the matching window and the imports list run it in the background window.
//
// Beside it, in the same run and in an order that turns from round to round:
// - the anchor, one join of the same lines to codesoeuvres by the codes'
//   canonical form (goal: the whole path within 5 x the anchor);
// - the floor, writing the matches once: an UPDATE of the same lines' idoeu and
//   idcodeoeuvre from a table of the matches the path made.
// Medians of [runs] rounds (3 by default). Exits non-zero when the seeding or a
// statement fails, or when a round's matches differ from the first round's.
//
// Runs by hand against the server the PG* environment variables name:
//   pg_virtualenv -t build/bench/bench_worksmatch [lines] [runs]
// It creates (and at the end drops, unless WORKSMATCH_BENCH_KEEP=1) the database
// kest_bench_worksmatch, built from the program's scripts in the build folder.
// The audit trail is skipped, as for a bulk load: the bench times the matching,
// not the audit.

#include "BenchSchema.h"

#include "platform/db/PgConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

namespace {

const char *const kDatabase = "kest_bench_worksmatch";

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QString first(kest::db::PgConnection &c, const QString &sql)
{
    const kest::db::PgResultPtr r = c.exec(sql);
    return PQntuples(r.get()) > 0 ? QString::fromUtf8(PQgetvalue(r.get(), 0, 0)) : QString();
}

double timed(kest::db::PgConnection &c, const QString &sql, QString *answer = nullptr)
{
    QElapsedTimer t;
    t.start();
    const QString a = first(c, sql);
    const double s = t.nsecsElapsed() / 1e9;
    if (answer)
        *answer = a;
    return s;
}

// The state a side starts from: no line matched and, before the command, no code
// row made by it (the floor writes the matches of the last command, whose code
// rows stay); the tables vacuumed so that no round pays for the dead rows of the
// last.
void reset(kest::db::PgConnection &db, bool codes)
{
    db.exec(QStringLiteral("UPDATE rights SET idoeu = NULL, idcodeoeuvre = NULL WHERE idimport = 1 AND idoeu IS NOT NULL"));
    if (codes)
        db.exec(QStringLiteral("DELETE FROM codesoeuvres WHERE idimport = 1"));
    db.exec(QStringLiteral("VACUUM ANALYZE rights"));
    db.exec(QStringLiteral("VACUUM ANALYZE codesoeuvres"));
}

int fail(const char *what)
{
    std::fprintf(stderr, "bench_worksmatch: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // a run of many minutes shows where it stands
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 3;
    const int works = 200000;
    if (lines < 1000)
        return fail("at least 1000 lines");

    try {
        kest::db::PgConnection server;
        server.connect();
        server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
        server.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(QLatin1String(kDatabase)));
        bool ok = true;
        {
            kest::db::PgConnection db;
            kest::db::PgConnectionSettings settings;
            settings.database = QLatin1String(kDatabase);
            db.setSettings(settings);
            db.connect();
            kest::bench::buildSchema(db);
            db.exec(QStringLiteral("SELECT set_config('myvars.skipaudit','TRUE',false)"));

            QElapsedTimer load;
            load.start();
            db.exec(QStringLiteral("INSERT INTO thirdparty (idthirdparty, nom) VALUES (1, 'Supplier')"));
            db.exec(QStringLiteral("INSERT INTO imports (idimport, itype, idthirdparty) VALUES (1, 'RIGHTS', 1)"));
            db.exec(QStringLiteral("INSERT INTO oeu (idoeu, titrelong) SELECT g, 'Work ' || g FROM generate_series(1, %1) g")
                        .arg(works));
            db.exec(QStringLiteral(
                        "INSERT INTO codesoeuvres (idoeu, codetype, code, idthirdparty) SELECT g, 'ISWC', 'T-' || g, NULL "
                        "FROM generate_series(1, %1) g UNION ALL SELECT g, 'internal', 'I-' || g, 1 FROM "
                        "generate_series(1, %1, 4) g UNION ALL SELECT g, 'T+A', '', 1 FROM generate_series(1, %1, 50) g")
                        .arg(works));
            db.exec(QStringLiteral("UPDATE codesoeuvres SET titre = 'Work ' || idoeu, auteur = 'Author' WHERE codetype = 'T+A'"));
            // 70 % a known ISWC first, 10 % the same written "t-<n>." (another
            // writing of one code), 8 % a known internal code, 4 % an unknown
            // code first and a known ISWC second (the command gives the work the
            // unknown code), 4 % that unknown code alone (found by the last call
            // when a line of the work gave it), 4 % no code, half of them with
            // the title and authors of a title-and-authors row. The group of a
            // line is drawn from its number, so that one work's lines fall in
            // different groups.
            db.exec(QStringLiteral(
                        "INSERT INTO rights (idimport, idthirdparty, title, authors, code, codetype, code2, codetype2, "
                        "amountpaid) SELECT 1, 1, 'Work ' || CASE WHEN k IN (96, 97) THEN 1 + 50 * ((w - 1) / 50) ELSE w "
                        "END, 'Author', CASE WHEN k < 70 THEN 'T-' || w WHEN k < 80 THEN 't-' || w || '.' WHEN k < 88 "
                        "THEN 'I-' || (1 + 4 * ((w - 1) / 4)) WHEN k < 96 THEN 'U-' || w END, CASE WHEN k < 80 THEN "
                        "'ISWC' WHEN k < 88 THEN 'internal' WHEN k < 96 THEN 'ISWC' END, CASE WHEN k BETWEEN 88 AND 91 "
                        "THEN 'T-' || w END, CASE WHEN k BETWEEN 88 AND 91 THEN 'ISWC' END, 1 "
                        "FROM (SELECT g, 1 + ((g::bigint * 7919) % %2)::integer AS w, (hashint4(g)::bigint + 2147483648) % 100 AS k "
                        "FROM generate_series(1, %1) g) s")
                        .arg(lines)
                        .arg(works));
            db.exec(QStringLiteral("ANALYZE"));
            const QString loaded = first(db, QStringLiteral("SELECT COUNT(*) FROM rights WHERE idimport = 1"));
            const QString codes = first(db, QStringLiteral("SELECT COUNT(*) FROM codesoeuvres"));
            if (loaded.toInt() != lines || codes.toInt() < works)
                return fail("the data set was not seeded");
            std::printf("catalogue of %d works, %s code rows; %d lines loaded in %.1f s\n", works, qPrintable(codes),
                        lines, load.elapsed() / 1000.0);

            const QString path = QStringLiteral("SELECT automatchworks('{1}') || ' ' || createmissingcodes('{1}') || ' ' "
                                                "|| automatchworks('{1}')");
            const QString anchorSql = QStringLiteral(
                "SELECT COUNT(*) FROM rights r JOIN codesoeuvres c ON c.codetype = r.codetype "
                "AND zel_codekey(c.codetype, c.code) = zel_codekey(r.codetype, r.code) WHERE r.idimport = 1");
            const QString floorSql = QStringLiteral(
                "UPDATE rights r SET idoeu = m.idoeu, idcodeoeuvre = m.idcodeoeuvre FROM zbench_matches m "
                "WHERE r.idright = m.idright");
            // What the path left: the work and code row of every line (a row the
            // command made gets a new id each round: it is compared by what it holds).
            const QString state = QStringLiteral(
                "SELECT md5(string_agg(r.idright || ':' || r.idoeu || ':' || COALESCE(c.idoeu || c.codetype || c.code "
                "|| COALESCE(c.idthirdparty, 0) || COALESCE(c.idimport, 0), '-'), ',' ORDER BY r.idright)) || ' ' || "
                "(SELECT COUNT(*) FROM codesoeuvres WHERE idimport = 1) FROM rights r LEFT JOIN codesoeuvres c ON "
                "c.idcodeoeuvre = r.idcodeoeuvre WHERE r.idimport = 1 AND r.idoeu IS NOT NULL");

            std::vector<double> whole, anchor, floor;
            QString counts, joined, firstState;
            for (int r = 0; r < runs; ++r) {
                // Three sides, each round starting one further along.
                for (int s = 0; s < 3; ++s) {
                    switch ((r + s) % 3) {
                    case 0: {
                        reset(db, true);
                        whole.push_back(timed(db, path, &counts));
                        const QString now = first(db, state);
                        if (firstState.isEmpty())
                            firstState = now;
                        else if (now != firstState) {
                            std::fprintf(stderr, "round %d matched otherwise than the first\n", r + 1);
                            ok = false;
                        }
                        db.exec(QStringLiteral("DROP TABLE IF EXISTS zbench_matches"));
                        db.exec(QStringLiteral("CREATE TABLE zbench_matches AS SELECT idright, idoeu, idcodeoeuvre "
                                               "FROM rights WHERE idimport = 1 AND idoeu IS NOT NULL"));
                        db.exec(QStringLiteral("ANALYZE zbench_matches"));
                        break;
                    }
                    case 1: anchor.push_back(timed(db, anchorSql, &joined)); break;
                    case 2:
                        if (firstState.isEmpty())
                            continue; // the matches to write come from the first path
                        reset(db, false);
                        floor.push_back(timed(db, floorSql));
                        break;
                    }
                }
            }
            // The round that ran the floor before the first path ran it after.
            while (floor.size() < whole.size()) {
                reset(db, false);
                floor.push_back(timed(db, floorSql));
            }
            const double m = median(whole), a = median(anchor), f = median(floor);
            std::printf("three calls (match, codes, match) %8.2f s median  %10.0f lines/s  %s (matched, codes made, "
                        "matched)\n",
                        m, lines / m, qPrintable(counts));
            std::printf("anchor: join by canonical code    %8.2f s median  %10.0f lines/s  %s lines joined\n", a,
                        lines / a, qPrintable(joined));
            std::printf("floor: write the matches once     %8.2f s median\n", f);
            std::printf("ratio to the anchor %.1f (goal <= 5): %s\n", m / a, m <= 5 * a ? "met" : "NOT met");
            std::printf("ratio to the floor  %.2f\n", m / f);
        }
        if (qEnvironmentVariable("WORKSMATCH_BENCH_KEEP") != QLatin1String("1"))
            server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
        return ok ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_worksmatch: %s\n", e.what());
        return 1;
    }
}
