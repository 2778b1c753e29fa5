// Bulk load and fetch speed of the database layer, against the physical anchors:
// psql's \copy for the load, a bare libpq PQexec for the fetch.
//
// Runs by hand against the server the PG* environment variables name, for example:
//   pg_virtualenv -t build/bench/bench_pgload [rows] [fetchRows]
// It creates and drops its own tables in the database it connects to.

#include "platform/db/PgConnection.h"
#include "platform/db/PgLoader.h"
#include "platform/db/PgQuery.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace kest::db;

namespace {

const char *const Territories[] = {"FR", "BE", "CH", "CA", "LU", "MC", "2WW", "DE", "ES", "IT"};
const char *const Societies[] = {"SACEM", "SABAM", "SUISA", "SOCAN", "GEMA", "SGAE"};

// One rights line: ids, a title, a territory, amounts and the period it pays for.
QVariantList rightsLine(qint64 i)
{
    const QDate start = QDate(2020, 1, 1).addMonths(int(i % 16) * 3);
    return {i,
            int(i % 50000) + 1,
            int(i % 7919) + 1,
            int(i / 100000) + 1,
            QStringLiteral("Chanson n°%1 – « été » \\ %2").arg(i % 50000).arg(i % 7),
            QString::fromLatin1(Territories[i % 10]),
            QString::fromLatin1(Societies[i % 6]),
            double(i % 100000) / 100.0 + 0.0123,
            double(i % 250000) / 10.0 + 0.5,
            (i % 3 == 0) ? 33.3333 : 50.0,
            start,
            start.addMonths(3).addDays(-1),
            int(501 + i % 160)};
}

const char *TableColumns =
    "(id bigint, idoeu int, idad int, idimport int, title text, territory text, society text, "
    "amount numeric(14,4), gross numeric(14,4), share numeric(7,4), period_start date, "
    "period_end date, distribution int)";

void recreate(PgConnection &db, const QString &table)
{
    db.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(table));
    db.exec(QStringLiteral("CREATE TABLE %1 %2").arg(table, QString::fromLatin1(TableColumns)));
    db.exec(QStringLiteral("CHECKPOINT"));
}

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    const int fetchRows = argc > 2 ? QByteArray(argv[2]).toInt() : 100000;

    PgConnection db; // every value from the PG* environment
    try {
        db.connect();
    } catch (const DbError &e) {
        std::fprintf(stderr, "cannot connect: %s\n", e.what());
        return 1;
    }
    std::printf("server %s, %lld rows of 13 columns, fetch of %d rows\n",
                qPrintable(db.serverVersion()), static_cast<long long>(rows), fetchRows);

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

    // Anchor: psql \copy of the file.
    recreate(db, QStringLiteral("bench_rights_psql"));
    QElapsedTimer timer;
    timer.start();
    QProcess psql;
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"),
                QStringLiteral("\\copy bench_rights_psql FROM '%1'").arg(file)});
    psql.waitForFinished(-1);
    const double psqlTime = seconds(timer);
    if (psql.exitCode() != 0) {
        std::fprintf(stderr, "psql failed: %s\n", psql.readAllStandardError().constData());
        return 1;
    }

    // PgLoader, rows built as a caller builds them (QVariant per value).
    recreate(db, QStringLiteral("bench_rights"));
    timer.restart();
    qint64 loaded = 0;
    {
        PgLoader loader(db, QStringLiteral("bench_rights"));
        loader.begin();
        for (qint64 i = 0; i < rows; ++i)
            loader.addRow(rightsLine(i));
        loaded = loader.finish();
    }
    const double loaderTime = seconds(timer);
    if (loaded != rows) {
        std::fprintf(stderr, "loaded %lld rows\n", static_cast<long long>(loaded));
        return 1;
    }
    db.exec(QStringLiteral("ANALYZE bench_rights"));

    // What building the rows costs the caller, without the layer.
    timer.restart();
    qint64 built = 0;
    for (qint64 i = 0; i < rows; ++i)
        built += rightsLine(i).size();
    const double buildTime = seconds(timer);

    std::printf("load  psql \\copy (anchor)   %8.3f s  %9.0f rows/s\n", psqlTime, rows / psqlTime);
    std::printf("load  PgLoader              %8.3f s  %9.0f rows/s  ratio %.2f\n", loaderTime,
                rows / loaderTime, loaderTime / psqlTime);
    std::printf("      of which building the QVariant rows (the caller's part) %.3f s (%lld values)\n",
                buildTime, static_cast<long long>(built));

    const QByteArray select = "SELECT * FROM bench_rights WHERE id < "
                              + QByteArray::number(fetchRows) + " ORDER BY id";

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

    db.exec(QStringLiteral("DROP TABLE bench_rights"));
    db.exec(QStringLiteral("DROP TABLE bench_rights_psql"));
    return 0;
}
