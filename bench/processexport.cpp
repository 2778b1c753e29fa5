// One CWR format run of the catalogue export window (ProcessExport) over the seeded
// catalogue of the chain-resolution bench (tests/fixtures/chains/seed.sql), with the
// raw copyright and with the copyright computed by findcontracts2, for the third
// party that covers the world: what a user waits for between the format's line in the
// log and the next one. Prints, for each, the time before the first work (the
// selection put in title order, its rows put aside on the server, for the computed
// copyright the chain computation), the two passes (each reading its works batch by
// batch), the file (footers and SaveFile), the record in exports and Exports_Oeuvres,
// the whole run and works per second, the peak memory of the run, and how the selected
// works divide into the recorded ones and those reported as left out, by report class.
// Each mode runs three times (medians). For the computed copyright the anchor is the
// chain computation alone (findcontracts2 on the same selection), run in turn before
// and after the window's run: the works per second without it are judged against the
// goal of 20,000, as the raw run's are; the peak memory against 150 MB.
//
// Runs by hand against the server the PG* environment variables name:
//   pg_virtualenv -t build/bench/bench_processexport [works] [computed works] [runs]
// It creates (and at the end drops) its own database, built from the program's scripts
// in the build folder. KEST_BENCH_KEEP_DB=1 keeps it. A failed seeding exits with 1.

#include "BenchSchema.h"
#include "PeakMemory.h"

#include "core/DM_QuickQueries.h"
#include "core/DataModule.h"
#include "exporting/window/ExportCatalogueV3.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/registry/Registry.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSet>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace kest;

namespace {

const char *kDatabase = "kest_bench_processexport";

QString scalar(db::PgConnection &c, const QString &sql)
{
    auto r = c.exec(sql);
    return PQntuples(r.get()) > 0 ? QString::fromUtf8(PQgetvalue(r.get(), 0, 0)) : QString();
}

struct Stages {
    double read = 0, passes = 0, file = 0, record = 0, total = 0, peakMB = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

const char *verdict(bool met)
{
    return met ? "met" : "NOT met";
}

Stages run(exporting::TFExportCatalogueV3 &w, const QString &folder, bool raw)
{
    w.cbCopyrightType->setCurrentIndex(w.cbCopyrightType->findData(raw ? QStringLiteral("BRUT") : QStringLiteral("CALC")));
    w.pbOeuvres->reset();
    w.mLog->clear();
    QElapsedTimer t;
    double firstStep = -1, lastStep = -1, logged = -1;
    auto onStep = QObject::connect(w.pbOeuvres, &QProgressBar::valueChanged, [&](int value) {
        if (firstStep < 0)
            firstStep = t.nsecsElapsed() / 1e9;
        if (value == w.pbOeuvres->maximum())
            lastStep = t.nsecsElapsed() / 1e9;
    });
    // "Works exported" is logged once the file is saved and uploaded.
    auto onLog = QObject::connect(w.mLog, &QPlainTextEdit::textChanged, [&] {
        if (logged < 0 && w.mLog->toPlainText().contains(QLatin1String("Works exported")))
            logged = t.nsecsElapsed() / 1e9;
    });
    // The grid of the report table is detached for the format, as "Démarrer" does for
    // its run: a grid that follows every report would cost more than the export.
    w.vReports->detachModel();
    bench::resetPeakMemory();
    t.start();
    w.ProcessExport(QStringLiteral("World"), folder, QStringLiteral("CWR"), 101);
    const double total = t.nsecsElapsed() / 1e9;
    w.vReports->attachModel();
    QObject::disconnect(onStep);
    QObject::disconnect(onLog);
    Stages s;
    s.peakMB = bench::peakMemoryMB();
    s.read = firstStep;
    s.passes = lastStep - firstStep;
    s.file = logged - lastStep;
    s.record = total - logged;
    s.total = total;
    return s;
}

/// Every selected work is recorded with the export or reported as left out: the
/// works a report of class 1 (not controlled in the territory), 215 or 216 (a share
/// the file would write negative) names, counted per class.
bool printAccount(int works, const exporting::TFExportCatalogueV3 &w, db::PgConnection &c)
{
    std::map<int, QSet<int>> leftOut;
    QSet<int> all;
    for (int r = 0; r < w.tReports->recordCount(); ++r) {
        const int reportClass = w.tReports->value(r, QStringLiteral("ReportClass")).toInt();
        if (reportClass != 1 && reportClass != 215 && reportClass != 216)
            continue;
        const int work = w.tReports->value(r, QStringLiteral("WorkId")).toInt();
        leftOut[reportClass] << work;
        all << work;
    }
    const int recorded =
        scalar(c, "SELECT count(*) FROM exports_oeuvres WHERE idexport=(SELECT max(idexport) FROM exports)").toInt();
    std::printf("  works selected %d = recorded %d + reported left out %lld (", works, recorded,
                static_cast<long long>(all.size()));
    const char *sep = "";
    for (const auto &[reportClass, ids] : leftOut) {
        std::printf("%sclass %d: %lld", sep, reportClass, static_cast<long long>(ids.size()));
        sep = ", ";
    }
    const bool addsUp = recorded + all.size() == works;
    std::printf(")%s\n", addsUp ? "" : "  DOES NOT ADD UP");
    return addsUp;
}

/// Prints the medians of the runs of one mode and judges the goals; chain holds the
/// anchor's times (the chain computation alone), empty for the raw copyright.
bool print(const char *what, int works, const std::vector<Stages> &runs, const std::vector<double> &chain,
           int reportLines, db::PgConnection &c)
{
    const auto med = [&runs](double Stages::*field) {
        std::vector<double> v;
        for (const Stages &s : runs)
            v.push_back(s.*field);
        return median(v);
    };
    double peak = 0;
    for (const Stages &s : runs)
        peak = std::max(peak, s.peakMB);
    std::printf("%s: %d works selected, %s recorded; medians of %zu runs\n", what, works,
                qPrintable(scalar(c, "SELECT count(*) FROM exports_oeuvres WHERE idexport=(SELECT max(idexport) FROM exports)")),
                runs.size());
    std::printf("  before the first work (order, rows put aside%s): %7.3f s\n", chain.empty() ? "" : ", chains",
                med(&Stages::read));
    std::printf("  two passes, read by batch, works and records:   %7.3f s\n", med(&Stages::passes));
    std::printf("  file (footers, SaveFile):                       %7.3f s\n", med(&Stages::file));
    std::printf("  record (exports, Exports_Oeuvres):              %7.3f s\n", med(&Stages::record));
    const double total = med(&Stages::total);
    std::printf("  whole ProcessExport:                            %7.3f s  %8.0f works/s\n", total, works / total);
    double rest = total;
    if (!chain.empty()) {
        rest = total - median(chain);
        std::printf("  anchor, the chain computation alone:            %7.3f s\n", median(chain));
        std::printf("  everything but the chain computation:           %7.3f s  %8.0f works/s\n", rest, works / rest);
    }
    std::printf("  peak memory of a run:                           %7.1f MB (%d lines in the report table)\n", peak,
                reportLines);
    const bool speedMet = works / rest >= 20000, memoryMet = peak <= 150;
    std::printf("  goal: at least 20,000 works/s%s: %s; at most 150 MB: %s\n",
                chain.empty() ? "" : " but the chain computation", verdict(speedMet), verdict(memoryMet));
    return speedMet && memoryMet;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::Dialogs::enableScripting();
    QTemporaryDir registry;
    registry::setStorageFolder(registry.path());
    const int works = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    // The computed run may take fewer works: findcontracts2 sets its pace.
    const int computedWorks = argc > 2 ? QByteArray(argv[2]).toInt() : works;
    const int runs = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 3;
    bool allMet = true;
    const QString folder = bench::scriptFolder();

    db::PgConnection server;
    server.connect();
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
    server.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'")
                    .arg(QLatin1String(kDatabase)));
    {
        core::DM = new core::TDM;
        db::PgConnectionSettings s;
        s.database = QLatin1String(kDatabase);
        core::DM->PgConnection1->setSettings(s);
        core::DM->PgConnection1->afterConnect = nullptr;
        core::DM->PgConnection1->connect();
        db::PgConnection &c = *core::DM->PgConnection1;
        QElapsedTimer t;
        t.start();
        try {
            bench::buildSchema(c);
            bench::runScript(c, bench::readScript("CatalogExports.sql"));
            if (!core::DM->LoadTerritories(folder + "tis2.csv") || !core::DM->LoadSprd(folder + "sprd.csv")) {
                std::fprintf(stderr, "seeding failed: reference files not loaded\n");
                return 1;
            }
            QFile seed(QStringLiteral(KEST_SOURCE_DIR "/tests/fixtures/chains/seed.sql"));
            if (!seed.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "seeding failed: cannot read the seed\n");
                return 1;
            }
            bench::runScript(c, QString::fromUtf8(seed.readAll()));
            c.exec(QStringLiteral("SELECT pg_temp.seed_chains(%1, %2, 0.42)").arg(std::max(works, computedWorks))
                       .arg(std::max(std::max(works, computedWorks) / 5, 10)));
            c.exec(QStringLiteral("INSERT INTO societes (idsociete, nom, codecae, cwr_3lettercode) "
                                  "VALUES (1, 'Éditions Kest', '123456789', 'KST')"));
            c.exec(QStringLiteral("ANALYZE"));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "seeding failed: %s\n", e.what());
            return 1;
        }
        if (scalar(c, "SELECT count(*) FROM oeu").toInt() < std::max(works, computedWorks)) {
            std::fprintf(stderr, "seeding failed: %s works\n", qPrintable(scalar(c, "SELECT count(*) FROM oeu")));
            return 1;
        }
        std::printf("seeded in %.1f s (not counted): %s works, %s copyright lines\n", t.nsecsElapsed() / 1e9,
                    qPrintable(scalar(c, "SELECT count(*) FROM oeu")),
                    qPrintable(scalar(c, "SELECT count(*) FROM copyrightad")));
        core::CreateDMQ(&c);

        QTemporaryDir out;
        auto *w = new exporting::TFExportCatalogueV3(nullptr);
        w->cbSociete->setValue(1);
        for (const bool raw : {true, false}) {
            const int n = raw ? works : computedWorks;
            if (n <= 0)
                continue;
            c.exec(QStringLiteral("DROP TABLE IF EXISTS tmpExportWorkList"));
            c.exec(QStringLiteral("CREATE TEMP TABLE tmpExportWorkList AS SELECT idoeu FROM oeu ORDER BY idoeu LIMIT %1")
                       .arg(n));
            const QString chainCall = QStringLiteral(
                "SELECT count(*) FROM findcontracts2((SELECT ARRAY_AGG(idoeu) FROM tmpExportWorkList)::text, 101, 'CWR')");
            const auto timeChains = [&] {
                QElapsedTimer chainTimer;
                chainTimer.start();
                c.exec(chainCall);
                return chainTimer.nsecsElapsed() / 1e9;
            };
            std::vector<Stages> stages;
            std::vector<double> chain;
            bool addsUp = true;
            for (int i = 0; i < runs; ++i) {
                // the anchor before the window's run, then after it, in turn
                if (!raw && i % 2 == 0)
                    chain.push_back(timeChains());
                w->tReports->clear();
                stages.push_back(run(*w, out.path() + QStringLiteral("/"), raw));
                if (!raw && i % 2 == 1)
                    chain.push_back(timeChains());
                if (i == runs - 1)
                    addsUp = printAccount(n, *w, c);
                for (const QString &f : QDir(out.path()).entryList(QDir::Files))
                    QFile::remove(out.path() + QStringLiteral("/") + f);
            }
            allMet = print(raw ? "raw copyright" : "computed copyright (findcontracts2)", n, stages, chain,
                           w->tReports->recordCount(), c)
                     && allMet
                     && addsUp;
        }
        if (!ui::Dialogs::shownTexts().isEmpty())
            std::printf("shown: %s\n", qPrintable(ui::Dialogs::shownTexts().join(u'|')));
        delete w;
        delete core::DMQ;
        core::DMQ = nullptr;
        c.close();
    }
    delete core::DM;
    core::DM = nullptr;
    if (qEnvironmentVariableIsEmpty("KEST_BENCH_KEEP_DB"))
        server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
    std::printf("goals %s\n", allMet ? "met" : "NOT met");
    return 0;
}
