// Bulk load and fetch speed of the database layer, against the physical anchors:
// psql's \copy for the load, a bare libpq PQexec for the fetch. The load goes into
// the program's own `rights` table, with its indexes, foreign keys and triggers, in
// a scratch database built from the program's scripts, with the audit trail
// skipped as a bulk import skips it; the two sides alternate,
// each round on an emptied table, and the medians are compared.
//
// Runs by hand against the server the PG* environment variables name, for example:
//   pg_virtualenv -t build/bench/bench_pgload [rows] [fetchRows] [rounds]
// It creates and drops its own database.

#include "BenchSchema.h"

#include "platform/db/PgConnection.h"
#include "platform/db/PgLoader.h"
#include "platform/db/PgQuery.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kest::db;

namespace {

const char *const Territories[] = {"FR", "BE", "CH", "CA", "LU", "MC", "2WW", "DE", "ES", "IT"};
const char *const Currencies[] = {"EUR", "CHF", "CAD", "USD"};

const QStringList Columns = {"idimport",   "idoeu",       "linenumber", "code",     "codetype",
                             "recordtitle", "country_text", "currency",   "qty",      "amountgenerated",
                             "amountcollected", "amountpaid", "date_origin", "date_paid"};

// One rights line as the rights import writes it: its import, its work, codes, a
// title, a territory, amounts and the dates of the period it pays for.
QVariantList rightsLine(qint64 i)
{
    const QDate start = QDate(2020, 1, 1).addMonths(int(i % 16) * 3);
    return {1,
            int(i % 50000) + 1,
            int(i + 1),
            QStringLiteral("W%1").arg(i % 50000),
            QStringLiteral("ISWC"),
            QStringLiteral("Chanson n°%1 – « été » \\ %2").arg(i % 50000).arg(i % 7),
            QString::fromLatin1(Territories[i % 10]),
            QString::fromLatin1(Currencies[i % 4]),
            int(i % 90),
            double(i % 250000) / 10.0 + 0.5,
            double(i % 100000) / 100.0 + 0.0123,
            (i % 3 == 0) ? 33.3333 : double(i % 800) + 0.25,
            start,
            start.addMonths(3).addDays(-1)};
}

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

const char *kDatabase = "kest_bench_pgload";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    const int fetchRows = argc > 2 ? QByteArray(argv[2]).toInt() : 100000;
    const int rounds = argc > 3 ? QByteArray(argv[3]).toInt() : 5;

    PgConnection server; // every value from the PG* environment
    try {
        server.connect();
    } catch (const DbError &e) {
        std::fprintf(stderr, "cannot connect: %s\n", e.what());
        return 1;
    }
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
    server.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(QLatin1String(kDatabase)));
    PgConnection db;
    PgConnectionSettings settings;
    settings.database = QLatin1String(kDatabase);
    db.setSettings(settings);
    db.connect();
    kest::bench::buildSchema(db);
    // A bulk import writes without the audit trail (both sides do the same).
    db.exec(QStringLiteral("SELECT set_config('myvars.skipaudit','TRUE',false)"));
    db.exec(QStringLiteral("INSERT INTO oeu (idoeu, titrelong) SELECT g, 'Chanson ' || g FROM generate_series(1, 50000) g"));
    db.exec(QStringLiteral("VACUUM ANALYZE oeu"));
    std::printf("server %s, %lld rows of %lld columns into rights (%d rounds), fetch of %d rows\n",
                qPrintable(db.serverVersion()), static_cast<long long>(rows),
                static_cast<long long>(Columns.size()), rounds, fetchRows);

    // The same rows as a COPY file for psql.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("rights.copy"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        QByteArray buffer;
        for (qint64 i = 0; i < rows; ++i) {
            const QVariantList line = rightsLine(i);
            for (qsizetype c = 0; c < line.size(); ++c) {
                if (c)
                    buffer += '\t';
                buffer += PgLoader::encodeValue(line[c]);
            }
            buffer += '\n';
            if (buffer.size() > (1 << 20)) {
                out.write(buffer);
                buffer.clear();
            }
        }
        out.write(buffer);
    }

    auto empty = [&] {
        db.exec(QStringLiteral("TRUNCATE rights"));
        db.exec(QStringLiteral("CHECKPOINT"));
    };
    auto viaPsql = [&] {
        empty();
        QElapsedTimer timer;
        timer.start();
        QProcess psql;
        psql.start(QStringLiteral("psql"),
                   {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-d"), QLatin1String(kDatabase),
                    QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"),
                    QStringLiteral("SELECT set_config('myvars.skipaudit','TRUE',false)"), QStringLiteral("-c"),
                    QStringLiteral("\\copy rights (%1) FROM '%2'").arg(Columns.join(QStringLiteral(", ")), file)});
        psql.waitForFinished(-1);
        if (psql.exitCode() != 0) {
            std::fprintf(stderr, "psql failed: %s\n", psql.readAllStandardError().constData());
            std::exit(1);
        }
        return seconds(timer);
    };
    // PgLoader, rows built as a caller builds them (QVariant per value).
    auto viaLoader = [&] {
        empty();
        QElapsedTimer timer;
        timer.start();
        PgLoader loader(db, QStringLiteral("rights"), Columns);
        loader.begin();
        for (qint64 i = 0; i < rows; ++i)
            loader.addRow(rightsLine(i));
        const qint64 loaded = loader.finish();
        if (loaded != rows) {
            std::fprintf(stderr, "loaded %lld rows\n", static_cast<long long>(loaded));
            std::exit(1);
        }
        return seconds(timer);
    };
    std::vector<double> psqlTimes, loaderTimes;
    for (int r = 0; r < rounds; ++r) {
        // The sides alternate: psql first in even rounds, PgLoader first in odd ones.
        if (r % 2 == 0) {
            psqlTimes.push_back(viaPsql());
            loaderTimes.push_back(viaLoader());
        } else {
            loaderTimes.push_back(viaLoader());
            psqlTimes.push_back(viaPsql());
        }
    }
    db.exec(QStringLiteral("ANALYZE rights"));
    const double psqlTime = median(psqlTimes);
    const double loaderTime = median(loaderTimes);

    // What building the rows costs the caller, without the layer.
    QElapsedTimer timer;
    timer.start();
    qint64 built = 0;
    for (qint64 i = 0; i < rows; ++i)
        built += rightsLine(i).size();
    const double buildTime = seconds(timer);

    std::printf("load  psql \\copy (anchor)   %8.3f s  %9.0f rows/s\n", psqlTime, rows / psqlTime);
    std::printf("load  PgLoader              %8.3f s  %9.0f rows/s  ratio %.2f (speed %.2f of COPY)\n", loaderTime,
                rows / loaderTime, loaderTime / psqlTime, psqlTime / loaderTime);
    std::printf("      of which building the QVariant rows (the caller's part) %.3f s (%lld values)\n",
                buildTime, static_cast<long long>(built));

    const QByteArray select = "SELECT * FROM rights ORDER BY idright LIMIT " + QByteArray::number(fetchRows);

    // Anchor: bare libpq, every cell touched.
    timer.restart();
    qint64 bytes = 0;
    {
        PGresult *res = PQexec(db.handle(), select.constData());
        const int n = PQntuples(res);
        const int f = PQnfields(res);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < f; ++c)
                bytes += PQgetlength(res, r, c) + (PQgetisnull(res, r, c) ? 0 : *PQgetvalue(res, r, c) != 0);
        PQclear(res);
    }
    const double rawTime = seconds(timer);

    auto fetch = [&](FetchMode mode, qint64 &checksum) {
        QElapsedTimer t;
        t.start();
        PgQuery q(&db);
        q.setFetchMode(mode, 10000);
        q.setSql(QString::fromUtf8(select));
        q.open();
        const int fields = q.fieldCount();
        for (; !q.eof(); q.next())
            for (int c = 0; c < fields; ++c)
                checksum += q.field(c).value().isNull() ? 0 : 1;
        return seconds(t);
    };
    qint64 checkAll = 0;
    qint64 checkCursor = 0;
    const double queryTime = fetch(FetchMode::All, checkAll);
    const double cursorTime = fetch(FetchMode::Cursor, checkCursor);

    std::printf("fetch libpq PQexec (anchor)  %8.3f s  (%lld bytes)\n", rawTime,
                static_cast<long long>(bytes));
    std::printf("fetch PgQuery, typed values %8.3f s  ratio %.2f\n", queryTime, queryTime / rawTime);
    std::printf("fetch PgQuery, cursor 10000 %8.3f s  ratio %.2f\n", cursorTime,
                cursorTime / rawTime);
    if (checkAll != checkCursor)
        std::fprintf(stderr, "cursor read %lld values, plain %lld\n",
                     static_cast<long long>(checkCursor), static_cast<long long>(checkAll));

    db.close();
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
    return 0;
}
