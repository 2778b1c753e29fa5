// Speed of the MLC, catalogue shipment, BOEM, MEWO and REX1 files over the
// catalogue of the CWR benchmark (100,000 works by default): each format is
// named, fed every work as the export window feeds it, and saved into a scratch
// folder. The anchor, measured in the same run before and after each format, is
// the building of the same works without any exporter; a format's own cost is
// its time less the anchor's. Exits non-zero when a file does not hold every work.
//
// Runs by hand:  build/bench/bench_textformats [works]

#include "CatalogueModel.h"

#include "core/DataModule.h"
#include "exporting/formats/BoemExporter.h"
#include "exporting/formats/CatalogShipmentExporter.h"
#include "exporting/formats/MLCDQIExporter.h"
#include "exporting/formats/MewoExporter.h"
#include "exporting/formats/rex1Exporter.h"
#include "platform/ui/Dialogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace kest::exporting;

namespace {


/// The number of lines of a file.
qint64 lineCount(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    qint64 lines = 0;
    while (!f.atEnd())
        if (f.readLine().endsWith('\n'))
            ++lines;
    return lines;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kest::ui::Dialogs::enableScripting();
    kest::core::ProgramVersion = QStringLiteral("12.000.35g");
    const int works = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    if (works <= 0) {
        std::fprintf(stderr, "no works to write\n");
        return 2;
    }
    QTemporaryDir scratch;
    const QString name = scratch.filePath(QStringLiteral("Catalogue"));

    struct Format {
        const char *label;
        std::function<std::unique_ptr<AbstractExporter>()> make;
        /// the lines the file must hold for every work to be in it
        qint64 minimumLines;
    };
    const Format formats[] = {
        {"REX1", [] { return std::make_unique<rex1Exporter>(nullptr, QStringLiteral("Tiers")); },
         9 + 4 * qint64(works)},
        {"catalogue shipment v2",
         [] {
             auto e = std::make_unique<CatalogShipmentExporter>(nullptr, QStringLiteral("Tiers"),
                                                                QStringLiteral("Éditions Kest"), 2);
             e->sprd.insert(58, QStringLiteral("SACEM"));
             return e;
         },
         2 + 14 * qint64(works)},
        {"BOEM", [] { return std::make_unique<BoemExporter>(nullptr, QStringLiteral("Tiers")); },
         1 + 4 * qint64(works)},
        {"MLC (four files)", [] { return std::make_unique<MLCDQIExporter>(nullptr, QStringLiteral("Tiers")); },
         1 + qint64(works)},
        {"MEWO", [] { return std::make_unique<MewoExporter>(nullptr, QStringLiteral("Tiers")); }, 1 + qint64(works)},
    };

    std::printf("works: %d\n", works);
    int failures = 0;
    for (const Format &f : formats) {
        const double before = kest::bench::secondsToBuildWorks(works);
        std::unique_ptr<AbstractExporter> e = f.make();
        const double seconds = kest::bench::secondsToWriteFormat(*e, name, works);
        const double after = kest::bench::secondsToBuildWorks(works);
        const double anchor = (before + after) / 2;
        const qint64 lines = lineCount(e->FFilename);
        std::printf("%-24s %7.3f s  %10.0f works/s   anchor %6.3f s, own cost %7.3f s, %lld lines, %lld bytes\n",
                    f.label, seconds, works / seconds, anchor, seconds - anchor, static_cast<long long>(lines),
                    static_cast<long long>(QFileInfo(e->FFilename).size()));
        if (lines < f.minimumLines) {
            std::fprintf(stderr, "%s: %lld lines, at least %lld expected\n", f.label, static_cast<long long>(lines),
                         static_cast<long long>(f.minimumLines));
            ++failures;
        }
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of the process: %.1f MB\n", usage.ru_maxrss / 1024.0);
    return failures == 0 ? 0 : 1;
}
