// Times the catalogue pre-import of a generated catalogue: works with two
// rights holders, their lines (with chain identifiers, so that the chains are
// built) and a subtitle. Run by hand: build/bench/bench_catalogue [works]

#include "importing/ImportCatalogues.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

using namespace kest::importing;

namespace {

const char *const kFilter =
    "<f><filter type=\"csv\" delim=\";\" engine=\"memorymap\"/><zones>"
    "<zone name=\"W\" level=\"work\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^W$\">"
    "<field name=\"workcode1\" col=\"2\" keytype=\"primary\" codetype=\"ISWC\"/><field name=\"title\" col=\"3\"/>"
    "<field name=\"duration\" col=\"4\"/><newrec><condition type=\"always\"/></newrec></zone>"
    "<zone name=\"H\" level=\"shareholder\" parent=\"W\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^H$\">"
    "<field name=\"lastname\" col=\"2\"/><field name=\"firstname\" col=\"3\"/><field name=\"shcode1\" col=\"4\"/>"
    "<newrec><condition type=\"always\"/></newrec></zone>"
    "<zone name=\"L\" level=\"shinwork\" parent=\"H\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^L$\">"
    "<field name=\"role\" col=\"2\"/><field name=\"perfowned\" col=\"3\"/><field name=\"dirtychain\" col=\"4\"/>"
    "<newrec><condition type=\"always\"/></newrec></zone>"
    "<zone name=\"S\" level=\"subtitles\" parent=\"W\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^S$\">"
    "<field name=\"sttitle\" col=\"2\"/><newrec><condition type=\"always\"/></newrec></zone>"
    "</zones></f>";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int works = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    const QString filter = dir.filePath(QStringLiteral("bench.lekestcatalogfilter"));
    const QString data = dir.filePath(QStringLiteral("catalogue.csv"));
    {
        QFile f(filter);
        f.open(QIODevice::WriteOnly);
        f.write(kFilter);
        QFile d(data);
        d.open(QIODevice::WriteOnly);
        QByteArray out;
        for (int w = 1; w <= works; ++w) {
            const QByteArray n = QByteArray::number(w);
            out += "W;T" + n + ";Title " + n + ";00:03:" + QByteArray::number(w % 60) + "\n";
            out += "H;Writer" + n + ";Jean;00" + n + "\nL;C;50;\n";
            out += "H;Publisher" + n + ";;;\nL;E;50;X" + n + "\n";
            out += "S;Sub " + n + "\n";
            if (out.size() > (1 << 20)) {
                d.write(out);
                out.clear();
            }
        }
        d.write(out);
    }
    CatalogueImport ci(nullptr);
    PreImportOptions o;
    o.filterName = QStringLiteral("bench");
    o.filterFilename = filter;
    o.fileName = data;
    const auto start = std::chrono::steady_clock::now();
    const PreImportResult r = ci.RunPreImport(o);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.outcome != PreImportResult::Done) {
        std::printf("pre-import failed: %s\n", qPrintable(r.error));
        return 1;
    }
    std::printf("%d works, %d rights holders, %d lines, %d subtitles: %.2f s (%.0f works/s)\n", ci.vOeu.rowCount(),
                ci.vAd.rowCount(), ci.vAdInOeu.rowCount(), ci.vSubtitles.rowCount(), s, works / s);
    return 0;
}
