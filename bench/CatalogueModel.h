#pragma once

// The catalogue of the export benchmarks, built in the export model: each work
// with three share holders, two recordings and one alternative title.

#include "exporting/model/AbstractExporter.h"
#include "exporting/model/ExportModel.h"

#include <QElapsedTimer>
#include <QString>

namespace kest::bench {

using namespace kest::exporting;

// One work of the catalogue, built as the export window builds it from its rows.
inline void fillWork(TWork &w, int n)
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

/// The seconds it takes to build the catalogue's first works in one model, as
/// every pass of an export rebuilds them.
inline double secondsToBuildWorks(int works)
{
    QElapsedTimer timer;
    timer.start();
    TWork work;
    for (int n = 0; n < works; ++n) {
        work.Clear();
        fillWork(work, n);
    }
    return timer.nsecsElapsed() / 1e9;
}

/// Names, feeds the catalogue's first works as the export window does, and
/// saves; returns the seconds taken.
inline double secondsToWriteFormat(AbstractExporter &e, const QString &name, int works)
{
    QElapsedTimer timer;
    timer.start();
    e.DefineFilename(name);
    e.AddFileHeaders();
    TWork work;
    for (int n = 0; n < works; ++n) {
        work.Clear();
        fillWork(work, n);
        e.AddWork(1, work);
    }
    e.AddFileFooters();
    e.SaveFile();
    return timer.nsecsElapsed() / 1e9;
}

} // namespace kest::bench
