// Speed and memory of the CWR 2.2 file: builds a catalogue in the export model
// (each work with three share holders, two recordings and one alternative title),
// hands it to the CWR exporter in its two passes as the export window does, and
// saves the file with SaveFile, numbered in a scratch database of the server the
// PG* variables name. Prints works per second for the model, the records and the
// whole, and the process's peak memory (which stays flat with the catalogue's size
// since the records are spooled to the export folder).
//
// Runs by hand:  pg_virtualenv -t build/bench/bench_cwr [works] [folder]

#include "exporting/formats/CWRExporter.h"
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

namespace {

// One work of the catalogue, built as the export window builds it from its rows.
void fillWork(TWork &w, int n)
{
    w.idoeu = n + 1;
    w.title = QStringLiteral("Chanson n°%1 – « été »").arg(n);
    w.duration = 120 + n % 300;
    w.iswc = QStringLiteral("T-%1-%2").arg(100000000 + n).arg(n % 10);
    w.interprete = QStringLiteral("Interprète %1").arg(n % 997);
    w.alreadyregistered = n % 5 == 0;

    auto *publisher = new TShareHolder;
    publisher->idad = 1 + n % 50;
    publisher->fullname = QStringLiteral("Éditions Kest %1").arg(n % 50);
    publisher->role = QStringLiteral("E");
    publisher->roletype = QLatin1Char('E');
    publisher->chain = QStringLiteral("A");
    publisher->iscontrolled = true;
    publisher->ipicode = QStringLiteral("00012345678");
    publisher->perfowned = 33.3334;
    publisher->mechowned = publisher->syncowned = 50;
    publisher->perfcoll = 50;
    publisher->mechcoll = publisher->synccoll = 100;
    publisher->idsprdperf = publisher->idsprdmech = 58;
    publisher->aggtisn = QStringLiteral("{2136,250}");
    publisher->tisn_main = 2136;
    publisher->tisn_removed = QStringLiteral("{250}");
    w.shlist.Add(publisher);

    for (int i = 0; i < 2; ++i) {
        auto *writer = new TShareHolder;
        writer->idad = 1000 + (n * 2 + i) % 20000;
        writer->fullname = QStringLiteral("Auteur%1 Prénom").arg(writer->idad);
        writer->lastname = QStringLiteral("Auteur%1").arg(writer->idad);
        writer->firstname = QStringLiteral("Prénom");
        writer->role = i == 0 ? QStringLiteral("A") : QStringLiteral("C");
        writer->roletype = QLatin1Char('A');
        writer->chain = QStringLiteral("A");
        writer->iscontrolled = i == 0;
        writer->perfowned = writer->perfcoll = 33.3333;
        writer->mechowned = writer->mechcoll = 25;
        writer->syncowned = writer->synccoll = 25;
        writer->idsprdperf = writer->idsprdmech = 58;
        w.shlist.Add(writer);
    }
    w.shlist.Sort(CompareShareHolders);

    for (int i = 0; i < 2; ++i) {
        auto *rec = new TRecording;
        rec->ISRC = QStringLiteral("FRZ03%1").arg(1000000 + (n * 2 + i) % 9000000);
        rec->duree = w.duration;
        rec->FirstAlbumTitle = QStringLiteral("Album %1").arg(n / 12);
        rec->FirstAlbumLabel = QStringLiteral("Kest Records");
        rec->FirstReleaseCatalogNumber = QStringLiteral("KST-%1").arg(n / 12);
        w.reclist.Add(rec);
    }
    w.subtitles.Add(new TSubTitle(QStringLiteral("Song number %1").arg(n)));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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
    QElapsedTimer timer;
    timer.start();
    {
        TWork work;
        for (int n = 0; n < works; ++n) {
            work.Clear();
            fillWork(work, n);
        }
    }
    const double modelSeconds = timer.nsecsElapsed() / 1e9;

    // the whole export: both passes build every work again, then the file is written
    timer.restart();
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
