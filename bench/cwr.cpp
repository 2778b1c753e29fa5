// Speed and memory of the CWR 2.2 file, in two modes.
//
// In memory (the default): builds a catalogue in the export model (each work with
// three share holders, two recordings and one alternative title), hands it to the CWR
// exporter in its two passes as the export window does, and saves the file with
// SaveFile, numbered in a scratch database of the server the PG* variables name.
// Three runs (KEST_BENCH_RUNS), each alternated with the anchor, the model alone built
// once (what every pass rebuilds, untouched by the exporter's code); prints the medians
// of the anchor, of the CWR exporter alone (its time in both passes and SaveFile, the
// model's building left out) with its ratio to the anchor, and of the whole export, and
// the process's peak memory (which stays flat with the catalogue's size since the
// records are spooled to the export folder).
//
// From a database (--db): seeds a scratch database built from the program's scripts
// with the same catalogue, as many works as the largest size asked (100,000 and 300,000
// by default), and for each size selects that many works into tmpExportWorkList and runs
// the export window's building of the works as a user waits for it: the selection put in
// title order and its rows put aside on the server, both passes reading their works batch
// by batch and handing them to the exporter, then SaveFile. The anchor is the in-memory
// export of the same number of works (no database), run in turn with the database run,
// three times each; medians are printed, with the peak memory of each database run (the
// process's high-water mark, reset before the run). A run of the computed copyright
// (findcontracts2) on a smaller selection follows when a count is given for it, with the
// chain computation timed apart. The goals (at most 150 MB at every size, at least 20,000
// works a second from the database) are judged and printed.
//
// Runs by hand:  pg_virtualenv -t build/bench/bench_cwr [works] [folder]
//                pg_virtualenv -t build/bench/bench_cwr --db [works,works…] [computed works]
// KEST_BENCH_KEEP_DB=1 keeps the seeded database; KEST_BENCH_REUSE_DB=1 runs on the one
// kept (no seeding), so that two builds can be measured in turn on the same catalogue.

#include "BenchSchema.h"
#include "CatalogueModel.h"
#include "PeakMemory.h"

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

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kest::exporting;
using kest::bench::fillWork;
using kest::bench::peakMemoryMB;
using kest::bench::resetPeakMemory;


int fromDatabase(int argc, char **argv);

namespace {

/// The catalogue of the model handed to the exporter in its passes as the export window
/// does, every work built again in each pass, and the file's footers. With a clock, the
/// seconds spent in the exporter alone (headers, works, footers) are added to it.
void exportModel(CWRExporter &exporter, int works, double *exporterSeconds = nullptr)
{
    TWork work;
    QElapsedTimer timer;
    qint64 inExporter = 0;
    timer.start();
    exporter.AddFileHeaders();
    for (int pass = 1; pass <= exporter.NumberOfPasses; ++pass) {
        exporter.AddPassHeaders(pass);
        inExporter += timer.nsecsElapsed();
        for (int n = 0; n < works; ++n) {
            work.Clear();
            fillWork(work, n);
            timer.restart();
            exporter.AddWork(pass, work);
            inExporter += timer.nsecsElapsed();
        }
        timer.restart();
        exporter.AddPassFooters(pass);
    }
    exporter.AddFileFooters();
    inExporter += timer.nsecsElapsed();
    if (exporterSeconds)
        *exporterSeconds += inExporter / 1e9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int benchRuns()
{
    return qEnvironmentVariableIsEmpty("KEST_BENCH_RUNS") ? 3 : qEnvironmentVariableIntValue("KEST_BENCH_RUNS");
}

CWRThirdParty receiver()
{
    CWRThirdParty tp;
    tp.found = true;
    tp.nom = QStringLiteral("Receiver");
    tp.catexpcwr_receiver = QStringLiteral("58");
    tp.catexpcwr_version = QStringLiteral("2.2");
    tp.aggsprd = QStringLiteral("{58}");
    return tp;
}

} // namespace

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

    // Each run writes the whole file with a new exporter; the anchor, the model alone
    // (what every pass of the export window rebuilds), runs in turn with it, each side
    // first as often as the other, so that the machine's load weighs on both.
    const int runs = benchRuns();
    std::vector<double> anchor, inExporter, whole, save;
    int records = 0;
    qint64 bytes = 0;
    QString output;
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 1)
            anchor.push_back(kest::bench::secondsToBuildWorks(works));
        CWRExporter exporter(nullptr, receiver(), QStringLiteral("AB123"), QStringLiteral("00123456789"),
                             QStringLiteral("Éditions Kest"), -1, QStringLiteral("KST"), QStringLiteral("000"),
                             folder, false, true, true, &connection);
        double exporterSeconds = 0;
        QElapsedTimer timer;
        timer.start();
        exportModel(exporter, works, &exporterSeconds);
        QElapsedTimer saving;
        saving.start();
        exporter.SaveFile();
        exporter.ReleaseNumberingLock();
        save.push_back(saving.nsecsElapsed() / 1e9);
        whole.push_back(timer.nsecsElapsed() / 1e9);
        inExporter.push_back(exporterSeconds + save.back());
        records = exporter.LineCount();
        output = exporter.FFilename;
        bytes = QFileInfo(output).size();
        if (argc <= 2 || i + 1 < runs)
            QFile::remove(output);
        if (i % 2 == 0)
            anchor.push_back(kest::bench::secondsToBuildWorks(works));
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);

    const double model = median(anchor), exporterAlone = median(inExporter), total = median(whole);
    std::printf("works: %d, records: %d, file: %lld bytes (%s); medians of %d runs\n", works, records,
                static_cast<long long>(bytes), qPrintable(output), runs);
    std::printf("peak memory of the process:                  %7.1f MB\n", usage.ru_maxrss / 1024.0);
    std::printf("anchor, the model built once:                %7.3f s  %8.0f works/s\n", model, works / model);
    std::printf("CWR exporter alone (both passes, SaveFile):  %7.3f s  %8.0f works/s (%.2f x the anchor)\n",
                exporterAlone, works / exporterAlone, exporterAlone / model);
    std::printf("  of which SaveFile (numbering, rest, move): %7.3f s\n", median(save));
    std::printf("whole export, the model built in each pass:  %7.3f s  %8.0f works/s\n", total, works / total);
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
    double peakMB = 0;
    double total() const { return read + works + passes + save; }
};

/// The anchor: the same number of works built in the model and exported, no database.
double inMemorySeconds(kest::db::PgConnection &c, const QString &folder, int works)
{
    CWRExporter exporter(nullptr, receiver(), QString(), QStringLiteral("00123456789"), QStringLiteral("Éditions Kest"),
                         -1, QStringLiteral("KST"), QStringLiteral("000"), folder, false, true, false, &c);
    QElapsedTimer timer;
    timer.start();
    exportModel(exporter, works);
    exporter.SaveFile();
    exporter.ReleaseNumberingLock();
    const double seconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(exporter.FFilename);
    return seconds;
}

DbRun exportFromDatabase(kest::db::PgConnection &c, const QString &folder, bool raw, int limit)
{
    c.exec(QStringLiteral("DROP TABLE IF EXISTS tmpExportWorkList"));
    c.exec(QStringLiteral("CREATE TEMP TABLE tmpExportWorkList AS SELECT idoeu FROM oeu WHERE idoeu <= %1")
               .arg(limit));
    resetPeakMemory();
    // The export window asks the new style of the computed copyright only.
    CWRExporter exporter(nullptr, receiver(), QString(), QStringLiteral("00123456789"), QStringLiteral("Éditions Kest"),
                         -1, QStringLiteral("KST"), QStringLiteral("000"), folder, false, true, !raw, &c);
    ExportWorksOptions options;
    options.formatCode = QStringLiteral("CWR");
    options.idThirdParty = 1;
    options.rawCopyright = raw;
    options.cwrReceiver = QStringLiteral("058");
    DbRun run;
    {
        TExportWorksBuilder builder(&c, exporter, options, {});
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
    }
    run.peakMB = peakMemoryMB();
    run.records = exporter.LineCount();
    run.bytes = QFileInfo(exporter.FFilename).size();
    QFile::remove(exporter.FFilename);
    return run;
}

const char *verdict(bool met)
{
    return met ? "met" : "NOT met";
}

} // namespace

int fromDatabase(int argc, char **argv)
{
    std::vector<int> sizes;
    for (const QString &size : QString::fromLocal8Bit(argc > 2 ? argv[2] : "100000,300000").split(u','))
        sizes.push_back(size.toInt());
    const int computedWorks = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 0;
    const int largest = std::max(*std::max_element(sizes.begin(), sizes.end()), computedWorks);
    QTemporaryDir scratch;
    const char *database = "kest_bench_cwr_db";
    kest::db::PgConnection server;
    server.connect();
    // KEST_BENCH_REUSE_DB takes the database a run with KEST_BENCH_KEEP_DB left, seeded
    // with at least as many works, so that a change can be measured without seeding again.
    const bool reuse = !qEnvironmentVariableIsEmpty("KEST_BENCH_REUSE_DB");
    if (!reuse) {
        server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(database)));
        server.exec(QStringLiteral("CREATE DATABASE %1").arg(QLatin1String(database)));
    }
    bool allMet = true;
    {
        kest::db::PgConnection c;
        kest::db::PgConnectionSettings settings;
        settings.database = QLatin1String(database);
        c.setSettings(settings);
        c.connect();
        QElapsedTimer timer;
        timer.start();
        try {
            if (!reuse) {
                kest::bench::buildSchema(c);
                kest::bench::runScript(c, kest::bench::readScript("CatalogExports.sql"));
                seed(c, largest);
            }
        } catch (const std::exception &e) {
            std::fprintf(stderr, "seeding failed: %s\n", e.what());
            return 1;
        }
        auto count = c.exec(QStringLiteral("SELECT count(*) FROM oeu"));
        const int seeded = QByteArray(PQgetvalue(count.get(), 0, 0)).toInt();
        if (reuse ? seeded < largest : seeded != largest) {
            std::fprintf(stderr, "seeding failed: %s works instead of %d\n", PQgetvalue(count.get(), 0, 0), largest);
            return 1;
        }
        std::printf("seeding %d works: %.1f s (not counted)\n", largest, timer.nsecsElapsed() / 1e9);
        kest::core::CreateDMQ(&c);

        const int Runs = benchRuns();
        for (const int works : sizes) {
            std::vector<double> db, anchor, read, order, passes, peaks;
            DbRun last;
            for (int i = 0; i < Runs; ++i) {
                // the sides in turn, each first once as often as the other
                if (i % 2 == 1)
                    anchor.push_back(inMemorySeconds(c, scratch.path(), works));
                last = exportFromDatabase(c, scratch.path(), true, works);
                db.push_back(last.total());
                read.push_back(last.read);
                order.push_back(last.works);
                passes.push_back(last.passes + last.save);
                peaks.push_back(last.peakMB);
                if (i % 2 == 0)
                    anchor.push_back(inMemorySeconds(c, scratch.path(), works));
            }
            const double whole = median(db), peak = *std::max_element(peaks.begin(), peaks.end());
            std::printf("raw copyright, %d works (%d handed over), %d records, %lld bytes; medians of %d\n", works,
                        last.handed, last.records, static_cast<long long>(last.bytes), Runs);
            std::printf("  copyright put aside on the server:       %7.3f s\n", median(read));
            std::printf("  works, recordings, titles put aside:     %7.3f s\n", median(order));
            std::printf("  two passes read by batch, built, written: %6.3f s\n", median(passes));
            std::printf("  whole export from the database:          %7.3f s  %8.0f works/s\n", whole, works / whole);
            std::printf("  anchor, the same export from the model:  %7.3f s  %8.0f works/s (database / model %.2f)\n",
                        median(anchor), works / median(anchor), whole / median(anchor));
            std::printf("  peak memory of a run:                    %7.1f MB\n", peak);
            const bool memoryMet = peak <= 150, speedMet = works / whole >= 20000;
            std::printf("  goal: at most 150 MB: %s; at least 20,000 works/s: %s\n", verdict(memoryMet),
                        verdict(speedMet));
            allMet = allMet && memoryMet && speedMet;
        }
        if (computedWorks > 0) {
            const DbRun r = exportFromDatabase(c, scratch.path(), false, computedWorks);
            const double rest = r.total() - r.read;
            std::printf("computed copyright, %d works (%d handed over), %d records\n", computedWorks, r.handed,
                        r.records);
            std::printf("  chain computation (findcontracts2, put aside): %7.3f s\n", r.read);
            std::printf("  everything else:                   %7.3f s  %8.0f works/s\n", rest, computedWorks / rest);
            std::printf("  peak memory of the run:            %7.1f MB\n", r.peakMB);
        }
        delete kest::core::DMQ;
        kest::core::DMQ = nullptr;
        c.close();
    }
    // KEST_BENCH_KEEP_DB keeps the seeded database for a look at the plans.
    if (qEnvironmentVariableIsEmpty("KEST_BENCH_KEEP_DB"))
        server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(database)));
    std::printf("goals %s\n", allMet ? "met" : "NOT met");
    return 0;
}
