// Numbering of recordings for the sound-recording declaration: 50,000 ISRCs given
// their numbers through ScppExporter::GetRegTrackSeq (look-up, lock, look-up
// again, insert, each new number committed at once), into an empty
// registrationtracking and into one that already holds 500,000 numbers of the same
// third party and party and as many of others. The anchor is the bare look-up and
// insert of the same numbers through libpq, without lock or transaction; the two
// sides alternate, each round on the same table, and the medians are compared.
//
// Runs by hand against the server the PG* environment variables name:
//   pg_virtualenv -t build/bench/bench_scpp_numbering [recordings] [full rows] [rounds]
// It creates and drops its own database, built from the program's scripts.

#include "BenchSchema.h"

#include "exporting/formats/ScppExporter.h"
#include "exporting/model/ExportModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <vector>

using namespace kest;
using namespace kest::db;

namespace {

const char *kDatabase = "kest_bench_scpp_numbering";

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QString isrc(int round, int i)
{
    return QStringLiteral("FRB%1%2").arg(round % 100, 2, 10, QLatin1Char('0')).arg(i, 7, 10, QLatin1Char('0'));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int recordings = argc > 1 ? QByteArray(argv[1]).toInt() : 50000;
    const int fullRows = argc > 2 ? QByteArray(argv[2]).toInt() : 500000;
    const int rounds = argc > 3 ? QByteArray(argv[3]).toInt() : 3;

    PgConnection server;
    try {
        server.connect();
        server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
        server.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(QLatin1String(kDatabase)));
    } catch (const DbError &e) {
        std::fprintf(stderr, "cannot create the database: %s\n", e.what());
        return 1;
    }
    PgConnection db;
    PgConnectionSettings settings;
    settings.database = QLatin1String(kDatabase);
    db.setSettings(settings);
    db.connect();
    bench::buildSchema(db);
    db.exec(QStringLiteral("INSERT INTO thirdparty (idthirdparty, nom) VALUES (1, 'SCPP'), (2, 'Autre')"));

    exporting::ScppExporter exporter(nullptr, 1, QStringLiteral("SCPP"), 77, QStringLiteral("Kest"), true, db);
    // The anchor: the two statements alone, bound the same way, one round trip each.
    auto bare = [&](const QString &value) {
        std::vector<PgParam> params(3);
        params[0].value = "1";
        params[1].value = "77";
        params[2].value = value.toUtf8();
        for (PgParam &p : params)
            p.isNull = false;
        auto found = db.exec(QStringLiteral("SELECT seq FROM public.registrationtracking WHERE idthirdparty=$1::int "
                                            "AND regtype='ISRC' AND partner=$2 AND regvalue=$3"),
                             params);
        if (PQntuples(found.get()) > 0)
            return;
        db.exec(QStringLiteral("INSERT INTO public.registrationtracking (idthirdparty, partner, regtype, regvalue, seq) "
                               "VALUES ($1::int, $2::VARCHAR, 'ISRC', $3, (SELECT COALESCE(MAX(seq),0) FROM "
                               "public.registrationtracking WHERE idthirdparty=$1::int AND regtype='ISRC' AND "
                               "partner=$2)+1) RETURNING seq"),
                params);
    };
    auto ours = [&](const QString &value) {
        exporting::TRecording r;
        r.ISRC = value;
        exporter.GetRegTrackSeq(r);
    };

    auto seedFull = [&] {
        db.exec(QStringLiteral("TRUNCATE registrationtracking"));
        if (fullRows > 0)
            db.exec(QStringLiteral("INSERT INTO registrationtracking (idthirdparty, partner, regtype, regvalue, seq) "
                                   "SELECT t, p, 'ISRC', 'FRZ' || lpad(g::text, 9, '0'), g "
                                   "FROM generate_series(1, %1) g, (VALUES (1, '77'), (2, '77'), (1, '78')) v(t, p)")
                        .arg(fullRows));
        db.exec(QStringLiteral("VACUUM ANALYZE registrationtracking"));
        const int held = QString::fromUtf8(PQgetvalue(db.exec(QStringLiteral(
            "SELECT COUNT(*) FROM registrationtracking")).get(), 0, 0)).toInt();
        if (held != 3 * fullRows) {
            std::fprintf(stderr, "seeding failed: %d rows instead of %d\n", held, 3 * fullRows);
            std::exit(1);
        }
    };
    auto restore = [&](bool full) {
        if (full)
            db.exec(QStringLiteral("DELETE FROM registrationtracking WHERE regvalue LIKE 'FRB%'"));
        else
            db.exec(QStringLiteral("TRUNCATE registrationtracking"));
    };
    auto side = [&](const std::function<void(const QString &)> &number, int round, bool full) {
        restore(full);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < recordings; ++i)
            number(isrc(round, i));
        const double s = double(t.nsecsElapsed()) / 1e9;
        const int added = QString::fromUtf8(PQgetvalue(db.exec(QStringLiteral(
            "SELECT COUNT(*) FROM registrationtracking WHERE regvalue LIKE 'FRB%'")).get(), 0, 0)).toInt();
        if (added != recordings) {
            std::fprintf(stderr, "numbering failed: %d numbers instead of %d\n", added, recordings);
            std::exit(1);
        }
        return s;
    };

    std::printf("server %s, %d recordings numbered per side, %d rounds, full table: %d rows of the party\n",
                qPrintable(db.serverVersion()), recordings, rounds, fullRows);
    for (bool full : {false, true}) {
        if (full)
            seedFull();
        else
            db.exec(QStringLiteral("TRUNCATE registrationtracking"));
        // One untimed pass of each side first: a fresh cluster is slow for its first
        // thousands of commits, whichever side makes them.
        const int measured = recordings;
        recordings = std::max(1, measured / 10);
        side(bare, 98, full);
        side(ours, 99, full);
        recordings = measured;
        std::vector<double> anchor, program;
        for (int round = 0; round < rounds; ++round) {
            // alternate which side goes first
            if (round % 2 == 0) {
                anchor.push_back(side(bare, round, full));
                program.push_back(side(ours, round, full));
            } else {
                program.push_back(side(ours, round, full));
                anchor.push_back(side(bare, round, full));
            }
        }
        for (int round = 0; round < rounds; ++round)
            std::printf("  round %d: anchor %.2f s, GetRegTrackSeq %.2f s\n", round + 1, anchor[size_t(round)],
                        program[size_t(round)]);
        const double a = median(anchor), p = median(program);
        std::printf("%s table: anchor %.2f s (%.0f recordings/s), GetRegTrackSeq %.2f s (%.0f recordings/s), "
                    "ratio %.2f\n",
                    full ? "full " : "empty", a, recordings / a, p, recordings / p, p / a);
    }
    db.close();
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
    return 0;
}
