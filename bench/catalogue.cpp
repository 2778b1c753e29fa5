// Times the catalogue import of a generated catalogue: the pre-import (no
// database), then the validation into a scratch database that already holds
// as many works. Each imported work has two codes, three rights holders with
// their shares and a world territory row, a recording and a subtitle.
// Printed as works per second for the pre-import, the validation and both,
// beside the anchor: the same number of works inserted one statement each,
// the floor of any writer that takes each new work's id at once. Anchor and
// validation alternate; between rounds the import is deleted again.
//
// Runs by hand against the server the PG* environment variables name:
//   pg_virtualenv -t build/bench/bench_catalogue [works] [rounds]
// It creates (and at the end drops) the database kest_bench_catalogue.

#include "BenchSchema.h"

#include "importing/ImportCatalogues.h"
#include "platform/db/PgConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace kest::importing;

namespace {

// The name goes into SQL without quotes, where PostgreSQL folds it to lower case, and into the
// connection settings as it stands, so it has to stay lower case for both to mean the same
// database.
const char *const kDatabase = "kest_bench_catalogue";

// The first column holds a letter that picks the zone, so the fields start at column 2. Zones nest
// W > H > L > T, with P and S directly under W. The columns must match the lines main() writes: in
// "W;T-1;I-1;Title 1;00:03:11", column 2 is the ISWC, 3 the internal code, 4 the title and 5 the
// duration.
const char *const kFilter =
    "<f><filter type=\"csv\" delim=\";\" engine=\"memorymap\"/><zones>"
    "<zone name=\"W\" level=\"work\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^W$\">"
    "<field name=\"workcode1\" col=\"2\" keytype=\"primary\" codetype=\"ISWC\"/>"
    "<field name=\"workcode2\" col=\"3\" keytype=\"unique\" codetype=\"internal\"/><field name=\"title\" col=\"4\"/>"
    "<field name=\"duration\" col=\"5\"/><newrec><condition type=\"always\"/></newrec></zone>"
    "<zone name=\"H\" level=\"shareholder\" parent=\"W\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^H$\">"
    "<field name=\"name\" col=\"2\"/><field name=\"shcode1\" col=\"3\" keytype=\"unique\" codetype=\"CoAd\"/>"
    "<newrec><condition type=\"always\"/></newrec></zone>"
    "<zone name=\"L\" level=\"shinwork\" parent=\"H\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^L$\">"
    "<field name=\"role\" col=\"2\"/><field name=\"perfowned\" col=\"3\"/><field name=\"mechowned\" col=\"4\"/>"
    "<newrec><condition type=\"always\"/></newrec></zone>"
    "<zone name=\"T\" level=\"shinterritory\" parent=\"L\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^T$\">"
    "<field name=\"tisn\" col=\"2\"/><field name=\"perfcoll\" col=\"3\"/><field name=\"mechcoll\" col=\"4\"/>"
    "<newrec><condition type=\"always\"/></newrec></zone>"
    "<zone name=\"P\" level=\"phono\" parent=\"W\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^P$\">"
    "<field name=\"isrc\" col=\"2\"/><field name=\"versiontitle\" col=\"3\"/>"
    "<newrec><condition type=\"always\"/></newrec></zone>"
    "<zone name=\"S\" level=\"subtitles\" parent=\"W\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^S$\">"
    "<field name=\"sttitle\" col=\"2\"/><newrec><condition type=\"always\"/></newrec></zone>"
    "</zones></f>";

// Returns the first column of the first row as text. No row and an SQL NULL both come back as an
// empty string, which toInt() turns into 0.
QString first(kest::db::PgConnection &c, const QString &sql)
{
    const kest::db::PgResultPtr r = c.exec(sql);
    return PQntuples(r.get()) > 0 ? QString::fromUtf8(PQgetvalue(r.get(), 0, 0)) : QString();
}

/// The anchor: works inserted one statement each, rolled back.
double anchor(kest::db::PgConnection &db, int works)
{
    // The clock also covers opening the transaction and rolling it back, not only the inserts.
    QElapsedTimer clock;
    clock.start();
    db.startTransaction();
    for (int w = 1; w <= works; ++w)
        db.exec(QStringLiteral("INSERT INTO oeu (titrelong, idimport) VALUES ($1, 0) RETURNING idoeu"),
                {kest::db::PgParam{QByteArray("Anchor ") + QByteArray::number(w), 0, false, false}});
    // The rollback keeps the work count as seeded, so the validation that follows does not meet
    // the anchor's rows.
    db.rollback();
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before buildSchema(), which finds the SQL scripts from the application's folder.
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, and max raises that to 1, so "abc" runs with one
    // work.
    const int works = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;

    // Declared ahead of the import so that it is destroyed after it: the folder and both files are
    // deleted with this object.
    QTemporaryDir dir;
    const QString filter = dir.filePath(QStringLiteral("bench.lekestcatalogfilter"));
    const QString data = dir.filePath(QStringLiteral("catalogue.csv"));
    {
        // Both files live in this block only, so they are flushed and closed before the pre-import
        // opens them.
        QFile f(filter);
        f.open(QIODevice::WriteOnly);
        f.write(kFilter);
        QFile d(data);
        d.open(QIODevice::WriteOnly);
        QByteArray out;
        for (int w = 1; w <= works; ++w) {
            const QByteArray n = QByteArray::number(w);
            // Writers and composers come back every few thousand works, publishers every hundred.
            const QByteArray writer = QByteArray::number(w % 5000), publisher = QByteArray::number(w % 100);
            // The seconds run from 10 to 59, which keeps them at two digits and below a minute:
            // work 1 gets 00:03:11, work 49 gets 00:03:59.
            out += "W;T-" + n + ";I-" + n + ";Title " + n + ";00:03:" + QByteArray::number(10 + w % 50) + "\n";
            // L and T lines carry no work or holder code, so only their place after their W and H
            // lines ties them to these. The shares of the three holders add up to 100 (25 + 25 +
            // 50). With 100,000 works the codes name 5,000 writers, 5,000 composers and 100
            // publishers.
            out += "H;Writer " + writer + ";W" + writer + "\nL;A;25;25\nT;2136;25;25\n";
            out += "H;Composer " + writer + ";C" + writer + "\nL;C;25;25\nT;2136;25;25\n";
            out += "H;Publisher " + publisher + ";P" + publisher + "\nL;E;50;50\nT;2136;50;50\n";
            out += "P;FR-B" + n + ";Title " + n + " (radio)\nS;Sub " + n + "\n";
            // Written out in pieces of about 1 MiB, so memory does not grow with the number of
            // works; the write after the loop takes the remainder.
            if (out.size() > (1 << 20)) {
                d.write(out);
                out.clear();
            }
        }
        d.write(out);
    }

    // A second connection is needed because PostgreSQL cannot drop the database a session is
    // connected to.
    kest::db::PgConnection server;
    server.connect();
    // Also clears what a run that ended early left behind; FORCE ends sessions still open on it.
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
    // template0 accepts an encoding other than the server's default one, which template1 may
    // refuse.
    server.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(QLatin1String(kDatabase)));
    int status = 0;
    {
        kest::db::PgConnection db;
        kest::db::PgConnectionSettings settings;
        settings.database = QLatin1String(kDatabase);
        db.setSettings(settings);
        db.connect();
        kest::bench::buildSchema(db);
        // The works already there, with their codes, a holder and a line each.
        db.exec(QStringLiteral("SELECT set_config('myvars.skipaudit','TRUE',false)"));
        // The validation names this row through idthirdparty = 1.
        db.exec(QStringLiteral("INSERT INTO thirdparty (idthirdparty, nom) VALUES (1, 'Supplier')"));
        db.exec(QStringLiteral("INSERT INTO oeu (titrelong) SELECT 'Stored ' || g FROM generate_series(1, %1) g").arg(works));
        // The stored codes begin with S- and those of the file with T-, so no imported work shares
        // an ISWC with a stored one.
        db.exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code) SELECT idoeu, 'ISWC', 'S-' || idoeu FROM oeu"));
        db.exec(QStringLiteral("INSERT INTO ad (nom) SELECT 'Stored holder ' || g FROM generate_series(1, %1) g").arg(works / 10));
        // Spreads the works over the holders, ten to each: with 100,000 works there are 10,000
        // holders, and work 12345 gets holder 2346. This relies on holder ids running from 1, as
        // the join leaves out a work whose holder is absent.
        db.exec(QStringLiteral("INSERT INTO copyrightad (idoeu, idad, role, perfowned) "
                               "SELECT o.idoeu, a.idad, 'C', 100 FROM oeu o JOIN ad a ON a.idad = 1 + o.idoeu % %1")
                    .arg(works / 10));
        // Auditing is on again before anything is timed, so the anchor and the validation both run
        // with it.
        db.exec(QStringLiteral("SELECT set_config('myvars.skipaudit','FALSE',false)"));
        // Gives the planner statistics on the rows just loaded, so the first round is not planned
        // without them.
        db.exec(QStringLiteral("ANALYZE"));
        if (first(db, QStringLiteral("SELECT count(*) FROM oeu")).toInt() != works) {
            std::fprintf(stderr, "seeding failed\n");
            return 1;
        }

        // One object serves the whole run: the pre-import fills it once, and every round validates
        // from it.
        CatalogueImport ci(&db);
        PreImportOptions p;
        p.filterName = QStringLiteral("bench");
        p.filterFilename = filter;
        p.fileName = data;
        QElapsedTimer clock;
        clock.start();
        const PreImportResult pre = ci.RunPreImport(p);
        const double preSeconds = clock.nsecsElapsed() / 1e9;
        if (pre.outcome != PreImportResult::Done) {
            std::fprintf(stderr, "pre-import failed: %s\n", qPrintable(pre.error));
            return 1;
        }
        std::printf("%d works, %d rights holders, %d lines, %d territory rows, %d recordings, %d subtitles\n",
                    ci.vOeu.rowCount(), ci.vAd.rowCount(), ci.vAdInOeu.rowCount(), ci.vAdInTerr.rowCount(),
                    ci.vPhono.rowCount(), ci.vSubtitles.rowCount());
        std::printf("pre-import:  %.2f s (%.0f works/s)\n", preSeconds, works / preSeconds);

        ValidationOptions o;
        // The clean-up below finds groups by 'ImportCat bench%', so a change of this name has to
        // be carried there.
        o.filterName = QStringLiteral("bench");
        o.fileName = data;
        o.idthirdparty = 1;
        o.idtypegroupe = 5;
        o.titleStrategy = 4;
        o.updateAD = 3;
        for (int round = 1; round <= rounds; ++round) {
            const double anchored = anchor(db, works);
            clock.restart();
            const ValidationResult r = ci.RunValidation(o);
            const double seconds = clock.nsecsElapsed() / 1e9;
            if (!r.ok) {
                std::fprintf(stderr, "validation failed: %s\n", qPrintable(r.error));
                status = 1;
                // Leaves the loop instead of returning, so the database is still dropped before
                // the exit with status 1.
                break;
            }
            // Read after the clock has stopped. The file holds three L lines for each work, so
            // 100,000 works should show 300,000 here.
            const QString lines = first(db, QStringLiteral("SELECT count(*) FROM copyrightad WHERE idimport = %1").arg(r.idimport));
            // The pre-import ran once, and its time is added to each round's: 2 s before and 8 s
            // of validation for 100,000 works give 10,000 works/s for both.
            std::printf("round %d: anchor %.2f s (%.0f works/s); validation %.2f s (%.0f works/s, %s lines); "
                        "both %.0f works/s\n",
                        round, anchored, works / anchored, seconds, works / seconds, qPrintable(lines),
                        works / (seconds + preSeconds));
            std::printf("          %s\n", qPrintable(r.messages.join(QStringLiteral(", "))));
            // The next round imports into the same database state.
            db.exec(QStringLiteral("SELECT set_config('myvars.skipaudit','TRUE',false)"));
            // Only rows stamped with this round's import id go; the seeded works and holders were
            // inserted without one.
            db.exec(QStringLiteral("DELETE FROM oeu WHERE idimport = %1").arg(r.idimport));
            db.exec(QStringLiteral("DELETE FROM ad WHERE idimport = %1").arg(r.idimport));
            db.exec(QStringLiteral("DELETE FROM groupes WHERE nom LIKE 'ImportCat bench%'"));
            db.exec(QStringLiteral("SELECT set_config('myvars.skipaudit','FALSE',false)"));
        }
    }
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
    return status;
}
