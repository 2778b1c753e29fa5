// Speed of automatchworks() on one import of 1,000,000 royalty lines (by
// default) against a catalogue of 200,000 works: most lines carry a code the
// catalogue knows (in first or second place, some "internal" to the supplier),
// some an unknown code, some no code but a title-and-authors memory. Printed as
// lines per second beside the anchor, one join of the same lines to
// codesoeuvres on their first code.
//
// Runs by hand against the server the PG* environment variables name:
//   pg_virtualenv -t build/bench/bench_worksmatch [lines] [runs]
// It creates (and at the end drops) the database kest_bench_worksmatch, built
// from the program's scripts in the build folder. The audit trail is skipped,
// as for a bulk load: the bench times the matching, not the audit.

#include "BenchSchema.h"

#include "platform/db/PgConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int works = 200000;

    kest::db::PgConnection server;
    server.connect();
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
    server.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(QLatin1String(kDatabase)));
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
        // 80 % a known ISWC first, 8 % a known internal code, 4 % a known
        // ISWC second behind an unknown one, 4 % unknown, 4 % no code.
        db.exec(QStringLiteral(
                    "INSERT INTO rights (idimport, idthirdparty, title, authors, code, codetype, code2, codetype2, "
                    "amountpaid) SELECT 1, 1, 'Work ' || w, 'Author', CASE WHEN k < 80 THEN 'T-' || w WHEN k < 88 "
                    "THEN 'I-' || (1 + 4 * (w / 4)) WHEN k < 96 THEN 'U-' || g END, CASE WHEN k < 80 THEN 'ISWC' "
                    "WHEN k < 88 THEN 'internal' WHEN k < 96 THEN 'ISWC' END, CASE WHEN k BETWEEN 88 AND 91 THEN "
                    "'T-' || w END, CASE WHEN k BETWEEN 88 AND 91 THEN 'ISWC' END, 1 FROM (SELECT g, 1 + ((g::bigint * 7919) "
                    "% %2)::integer AS w, g % 100 AS k FROM generate_series(1, %1) g) s")
                    .arg(lines)
                    .arg(works));
        db.exec(QStringLiteral("ANALYZE"));
        std::printf("catalogue of %d works, %s code rows; %d lines loaded in %.1f s\n", works,
                    qPrintable(first(db, QStringLiteral("SELECT COUNT(*) FROM codesoeuvres"))), lines,
                    load.elapsed() / 1000.0);

        std::vector<double> match, anchor;
        QString matched, joined;
        for (int r = 0; r < runs; ++r) {
            db.exec(QStringLiteral("UPDATE rights SET idoeu = NULL, idcodeoeuvre = NULL WHERE idimport = 1"));
            db.exec(QStringLiteral("VACUUM ANALYZE rights"));
            QElapsedTimer t;
            t.start();
            matched = first(db, QStringLiteral("SELECT automatchworks('{1}')"));
            match.push_back(t.nsecsElapsed() / 1e9);
            t.restart();
            joined = first(db, QStringLiteral("SELECT COUNT(*) FROM rights r JOIN codesoeuvres c ON c.codetype = "
                                              "r.codetype AND c.code = r.code WHERE r.idimport = 1"));
            anchor.push_back(t.nsecsElapsed() / 1e9);
        }
        const double m = median(match), a = median(anchor);
        std::printf("automatchworks                   %8.2f s median  %10.0f lines/s  %s lines matched\n", m,
                    lines / m, qPrintable(matched));
        std::printf("anchor: one join to codesoeuvres %8.2f s median  %10.0f lines/s  %s lines joined\n", a,
                    lines / a, qPrintable(joined));
        std::printf("ratio %.1f\n", m / a);
    }
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
    return 0;
}
