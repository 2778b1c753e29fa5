// Speed of the TSUL (sub-type 4, 60,000 works by default: an Excel 97 sheet
// holds 65,536 rows) and Chrono (100,000 works) workbooks over the catalogue of
// the CWR benchmark: each is named, fed every work as the export window feeds
// it, and saved into a scratch folder. The anchor, measured in the same run
// before and after each format, is the building of the same works without any
// exporter; a format's own cost is its time less the anchor's. Every file is
// read back afterwards; the run exits non-zero when one does not hold every work.
//
// Runs by hand:  build/bench/bench_workbookformats [tsul-works] [chrono-works]

#include "CatalogueModel.h"

#include "exporting/formats/ChronoExporter.h"
#include "exporting/formats/TSULExporter.h"
#include "platform/sheet/WorkbookReader.h"
#include "platform/ui/Dialogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace kest::exporting;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kest::ui::Dialogs::enableScripting();
    const int tsulWorks = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 60000;
    const int chronoWorks = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 100000;
    if (tsulWorks <= 0 || chronoWorks <= 0 || tsulWorks > 65535) {
        std::fprintf(stderr, "TSUL takes 1 to 65,535 works, Chrono at least one\n");
        return 2;
    }
    QTemporaryDir scratch;
    const QString name = scratch.filePath(QStringLiteral("Catalogue"));

    struct Format {
        const char *label;
        int works;
        std::function<std::unique_ptr<AbstractExporter>()> make;
        /// the last row (from 0) the file must reach for every work to be in it
        int lastRow;
    };
    // Chrono: three header rows, a work row and three holder rows a work (the
    // performer row too), two empty rows and the count.
    const Format formats[] = {
        {"TSUL-4", tsulWorks, [] { return std::make_unique<TSULExporter>(nullptr, QStringLiteral("Tiers"), 4); },
         tsulWorks},
        {"Chrono", chronoWorks,
         [] { return std::make_unique<ChronoExporter>(nullptr, QStringLiteral("Tiers"), QStringLiteral("AB123")); },
         3 + 5 * chronoWorks + 2},
    };

    int failures = 0;
    try {
        for (const Format &f : formats) {
            const double before = kest::bench::secondsToBuildWorks(f.works);
            std::unique_ptr<AbstractExporter> e = f.make();
            const double seconds = kest::bench::secondsToWriteFormat(*e, name, f.works);
            const double after = kest::bench::secondsToBuildWorks(f.works);
            const double anchor = (before + after) / 2;
            auto opened = kest::sheet::WorkbookReader::open(e->FFilename);
            const int lastRow = opened ? opened.workbook->lastRow(0) : -1;
            std::printf("%-8s %7d works %7.3f s  %10.0f works/s   anchor %6.3f s, own cost %7.3f s, "
                        "last row %d, %lld bytes\n",
                        f.label, f.works, seconds, f.works / seconds, anchor, seconds - anchor, lastRow,
                        static_cast<long long>(QFileInfo(e->FFilename).size()));
            if (lastRow != f.lastRow) {
                std::fprintf(stderr, "%s: last row %d, %d expected %s\n", f.label, lastRow, f.lastRow,
                             qPrintable(opened.error));
                ++failures;
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of the process: %.1f MB\n", usage.ru_maxrss / 1024.0);
    return failures == 0 ? 0 : 1;
}
