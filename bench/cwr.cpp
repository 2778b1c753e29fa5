// Speed and memory of the CWR 2.2 file, in two modes.
//
// In memory (the default): builds a catalogue in the export model (each work with
// three share holders, two recordings and one alternative title), hands it to the CWR
// exporter in its two passes as the export window does, and saves the file with
// SaveFile, numbered in a scratch database of the server the PG* variables name.
// Prints works per second for the model, the records and the whole, and the process's
// peak memory (which stays flat with the catalogue's size since the records are
// spooled to the export folder).
//
// From a database (--db): seeds a scratch database built from the program's scripts
// with the same catalogue (100,000 works by default), selects every work into
// tmpExportWorkList and runs the export window's building of the works: the raw
// copyright read once, the works, recordings and alternative titles read once, both
// passes built and handed to the exporter, then SaveFile. A second, smaller run goes
// through findcontracts2 (the computed copyright) when a count is given for it.
//
// Runs by hand:  pg_virtualenv -t build/bench/bench_cwr [works] [folder]
//                pg_virtualenv -t build/bench/bench_cwr --db [works] [computed works]

#include "BenchSchema.h"
#include "CatalogueModel.h"

#include "core/DM_QuickQueries.h"
#include "exporting/formats/CWRExporter.h"
#include "exporting/window/ExportWorks.h"
#include "exporting/model/ExportModel.h"
#include "exporting/model/ExportSink.h"
#include "platform/db/PgConnection.h"

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace kest::exporting;
using kest::bench::fillWork;


int fromDatabase(int argc, char **argv);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--db")
        return fromDatabase(argc, argv);
    const int works = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QTemporaryDir scratch;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : scratch.path();

    // The file number comes from the exports of the database: a scratch one holds them.
    const char *database = "kest_bench_cwr";
    kest::db::PgConnection server;
    server.connect();
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(database)));
    server.exec(QStringLiteral("CREATE DATABASE %1").arg(QLatin1String(database)));
    kest::db::PgConnection connection;
    kest::db::PgConnectionSettings settings;
    settings.database = QLatin1String(database);
    connection.setSettings(settings);
    connection.connect();
    connection.exec(QStringLiteral("CREATE TABLE exports (idexport serial PRIMARY KEY, canonicalname text)"));

    CWRThirdParty tp;
    tp.found = true;
    tp.nom = QStringLiteral("Receiver");
    tp.catexpcwr_receiver = QStringLiteral("58");
    tp.catexpcwr_version = QStringLiteral("2.2");
    tp.aggsprd = QStringLiteral("{58}");
    CWRExporter exporter(nullptr, tp, QStringLiteral("AB123"), QStringLiteral("00123456789"),
                         QStringLiteral("Éditions Kest"), -1, QStringLiteral("KST"),
                         QStringLiteral("000"), folder, false, true, true, &connection);

    // the model alone: what every pass of the export window rebuilds
    const double modelSeconds = kest::bench::secondsToBuildWorks(works);
    QElapsedTimer timer;

    // the whole export: both passes build every work again, then the file is written
    timer.start();
    TWork work;
    exporter.AddFileHeaders();
    for (int pass = 1; pass <= exporter.NumberOfPasses; ++pass) {
        exporter.AddPassHeaders(pass);
        for (int n = 0; n < works; ++n) {
            work.Clear();
            fillWork(work, n);
            exporter.AddWork(pass, work);
        }
        exporter.AddPassFooters(pass);
    }
    exporter.AddFileFooters();
    const double recordsSeconds = timer.nsecsElapsed() / 1e9;
    timer.restart();
    exporter.SaveFile();
    exporter.ReleaseNumberingLock();
    const double writeSeconds = timer.nsecsElapsed() / 1e9;
    const double total = recordsSeconds + writeSeconds;
    const QString output = exporter.FFilename;
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);

    std::printf("works: %d, records: %d, file: %lld bytes (%s)\n", works, exporter.LineCount(),
                static_cast<long long>(QFileInfo(output).size()), qPrintable(output));
    std::printf("peak memory of the process:       %7.1f MB\n", usage.ru_maxrss / 1024.0);
    std::printf("model only (one pass):            %7.3f s  %10.0f works/s\n", modelSeconds,
                works / modelSeconds);
    std::printf("two passes, model and records:    %7.3f s\n", recordsSeconds);
    std::printf("SaveFile (numbering, rest, move): %7.3f s\n", writeSeconds);
    std::printf("whole CWR 2.2 export:             %7.3f s  %10.0f works/s\n", total,
                works / total);
    if (argc <= 2)
        QFile::remove(output);
    connection.close();
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(database)));
    return 0;
}

namespace {

// The catalogue of the in-memory mode as rows: the same titles, shares, recordings and
// alternative titles. The audit trail is off while seeding.
void seed(kest::db::PgConnection &c, int works)
{
    c.exec(QStringLiteral("SELECT set_config('myvars.skipaudit','TRUE',FALSE)"));
    const QString n = QString::number(works - 1);
    const QStringList statements = {
        QStringLiteral("INSERT INTO sprd (idsprd, name) VALUES (58, 'SACEM') ON CONFLICT DO NOTHING"),
        QStringLiteral("INSERT INTO ad (idad, nom, codeipi, societede, societedr) SELECT g + 1, "
                       "'Éditions Kest ' || g, '00012345678', 'SACEM', 'SACEM' FROM generate_series(0, 49) g"),
        QStringLiteral("INSERT INTO ad (idad, nom, lastname, firstname, societede, societedr) SELECT 1000 + g, "
                       "'Auteur' || (1000 + g) || ' Prénom', 'Auteur' || (1000 + g), 'Prénom', 'SACEM', 'SACEM' "
                       "FROM generate_series(0, 19999) g"),
        QStringLiteral("INSERT INTO oeu (idoeu, titrelong, duree, iswc, interprete, alreadyregistered) "
                       "SELECT n + 1, 'Chanson n°' || n || ' – « été »', make_interval(secs => 120 + n % 300)::time, "
                       "'T-' || (100000000 + n) || '-' || (n % 10), 'Interprète ' || (n % 997), n % 5 = 0 "
                       "FROM generate_series(0, %1) n").arg(n),
        QStringLiteral("INSERT INTO copyrightad (idoeu, idad, role, lettrage, iscontrolled, perfowned, mechowned, "
                       "syncowned, perfcoll, mechcoll, synccoll) "
                       "SELECT n + 1, 1 + n % 50, 'E', 'A', true, 33.3334, 50, 50, 50, 100, 100 "
                       "FROM generate_series(0, %1) n UNION ALL "
                       "SELECT n + 1, 1000 + (n * 2 + i) % 20000, CASE i WHEN 0 THEN 'A' ELSE 'C' END, 'A', i = 0, "
                       "33.3333, 25, 25, 33.3333, 25, 25 FROM generate_series(0, %1) n, generate_series(0, 1) i")
            .arg(n),
        QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code, duree, albumtitle, label, albumref) "
                       "SELECT n + 1, 'ISRC', 'FRZ03' || (1000000 + (n * 2 + i) % 9000000), 120 + n % 300, "
                       "'Album ' || n / 12, 'Kest Records', 'KST-' || n / 12 "
                       "FROM generate_series(0, %1) n, generate_series(0, 1) i").arg(n),
        QStringLiteral("INSERT INTO subtitles (idoeu, title) SELECT n + 1, 'Song number ' || n "
                       "FROM generate_series(0, %1) n").arg(n),
        // two countries and the world, for the chain resolution's territories
        QStringLiteral("INSERT INTO territoires (tisn, smallcode, nom, nom_en, members) VALUES "
                       "(250, 'FR', 'France', 'FRANCE', NULL), (276, 'DE', 'Allemagne', 'GERMANY', NULL), "
                       "(2136, '2WL', 'Monde', 'WORLD', '250,276') ON CONFLICT DO NOTHING"),
        QStringLiteral("INSERT INTO thirdparty (idthirdparty, nom, catexpcwr_receiver, catexpcwr_version) "
                       "VALUES (1, 'Receiver', '58', '2.2')"),
        QStringLiteral("ANALYZE"),
    };
    for (const QString &sql : statements)
        c.exec(sql);
    c.exec(QStringLiteral("SELECT set_config('myvars.skipaudit','FALSE',FALSE)"));
}

struct DbRun {
    double read = 0, works = 0, passes = 0, save = 0;
    int handed = 0, records = 0;
    qint64 bytes = 0;
    double total() const { return read + works + passes + save; }
};

DbRun exportFromDatabase(kest::db::PgConnection &c, const QString &folder, bool raw, int limit)
{
    c.exec(QStringLiteral("DROP TABLE IF EXISTS tmpExportWorkList"));
    c.exec(QStringLiteral("CREATE TEMP TABLE tmpExportWorkList AS SELECT idoeu FROM oeu WHERE idoeu <= %1")
               .arg(limit));
    CWRThirdParty tp;
    tp.found = true;
    tp.nom = QStringLiteral("Receiver");
    tp.catexpcwr_receiver = QStringLiteral("58");
    tp.catexpcwr_version = QStringLiteral("2.2");
    tp.aggsprd = QStringLiteral("{58}");
    // The export window asks the new style of the computed copyright only.
    CWRExporter exporter(nullptr, tp, QString(), QStringLiteral("00123456789"), QStringLiteral("Éditions Kest"), -1,
                         QStringLiteral("KST"), QStringLiteral("000"), folder, false, true, !raw, &c);
    ExportWorksOptions options;
    options.formatCode = QStringLiteral("CWR");
    options.idThirdParty = 1;
    options.rawCopyright = raw;
    options.cwrReceiver = QStringLiteral("058");
    TExportWorksBuilder builder(&c, exporter, options, {});
    DbRun run;
    QElapsedTimer timer;
    timer.start();
    if (!builder.ReadCopyright()) {
        std::fprintf(stderr, "the computed copyright could not be read\n");
        std::exit(1);
    }
    run.read = timer.nsecsElapsed() / 1e9;
    timer.restart();
    builder.OpenWorks();
    run.works = timer.nsecsElapsed() / 1e9;
    timer.restart();
    const ExportWorksResult result = builder.Run();
    exporter.AddFileFooters();
    run.passes = timer.nsecsElapsed() / 1e9;
    timer.restart();
    exporter.SaveFile();
    exporter.ReleaseNumberingLock();
    run.save = timer.nsecsElapsed() / 1e9;
    run.handed = result.exported;
    run.records = exporter.LineCount();
    run.bytes = QFileInfo(exporter.FFilename).size();
    QFile::remove(exporter.FFilename);
    return run;
}

void print(const char *what, int works, const DbRun &r)
{
    std::printf("%s: %d works (%d handed over), %d records, %lld bytes\n", what, works, r.handed, r.records,
                static_cast<long long>(r.bytes));
    std::printf("  reading the copyright:          %7.3f s\n", r.read);
    std::printf("  reading works, recordings, titles: %4.3f s\n", r.works);
    std::printf("  two passes, works and records:  %7.3f s\n", r.passes);
    std::printf("  SaveFile:                       %7.3f s\n", r.save);
    std::printf("  whole export:                   %7.3f s  %10.0f works/s\n", r.total(), works / r.total());
}

} // namespace

int fromDatabase(int argc, char **argv)
{
    const int works = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 100000;
    const int computedWorks = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 0;
    QTemporaryDir scratch;
    const char *database = "kest_bench_cwr_db";
    kest::db::PgConnection server;
    server.connect();
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(database)));
    server.exec(QStringLiteral("CREATE DATABASE %1").arg(QLatin1String(database)));
    {
        kest::db::PgConnection c;
        kest::db::PgConnectionSettings settings;
        settings.database = QLatin1String(database);
        c.setSettings(settings);
        c.connect();
        kest::bench::buildSchema(c);
        kest::bench::runScript(c, kest::bench::readScript("CatalogExports.sql"));
        QElapsedTimer timer;
        timer.start();
        seed(c, works);
        std::printf("seeding %d works: %.1f s (not counted)\n", works, timer.nsecsElapsed() / 1e9);
        kest::core::CreateDMQ(&c);

        const DbRun rawRun = exportFromDatabase(c, scratch.path(), true, works);
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        print("raw copyright", works, rawRun);
        std::printf("peak memory of the process:       %7.1f MB\n", usage.ru_maxrss / 1024.0);
        if (computedWorks > 0) {
            const DbRun computedRun = exportFromDatabase(c, scratch.path(), false, computedWorks);
            print("computed copyright (findcontracts2)", computedWorks, computedRun);
        }
        delete kest::core::DMQ;
        kest::core::DMQ = nullptr;
        c.close();
    }
    // KEST_BENCH_KEEP_DB keeps the seeded database for a look at the plans.
    if (qEnvironmentVariableIsEmpty("KEST_BENCH_KEEP_DB"))
        server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(database)));
    return 0;
}
