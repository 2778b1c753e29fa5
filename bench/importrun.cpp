// Throughput of a whole import run (run by hand):
//   build/bench/bench_importrun [lines] [engine] [log|nolog] [noscript]
// writes a delimited royalty statement of `lines` data lines (1,000,000 by
// default) under one header line in a temporary folder, then runs it through
// a filter of twelve fields found by their headers, two helpers and a posting
// script, records handed to a callback that only counts them. `engine` is
// "memorymap" (default) or "fileread"; `log` ("log") adds a log callback that
// drops every line, as the import windows' detail filter does, so that the
// cost of building the log texts shows; "noscript" leaves the posting script
// out, to tell its share. Prints lines per second and the peak
// resident memory, before the run (file written, filter loaded) and after.

#include "importengine/zelImporter.h"
#include "importengine/zelImporterScriptFunctions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

using namespace kest::importengine;

namespace {

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void writeStatement(const QString &path, int lines)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray chunk;
    chunk.reserve(1 << 20);
    chunk += "Titre;Interprète;ISWC;Code oeuvre;Territoire;Période;Support;Quantité;Taux;Montant brut;"
             "Montant net;Devise\r\n";
    static const char *const territories[] = {"FR", "BE", "CH", "CA", "LU"};
    for (int i = 1; i <= lines; ++i) {
        chunk += "\"Chanson numéro " + QByteArray::number(i) + "\";Interprète " + QByteArray::number(i % 977)
                 + ";T-" + QByteArray::number(100000000 + i) + "-1;W" + QByteArray::number(i % 50000) + ";"
                 + territories[i % 5] + ";2024T" + QByteArray::number(1 + i % 4) + ";CD;"
                 + QByteArray::number(i % 90) + ";" + QByteArray::number(i % 10) + ",5;"
                 + QByteArray::number(i % 1000) + "," + QByteArray::number(i % 100) + ";"
                 + (i % 7 == 0 ? QByteArray() : QByteArray::number(i % 800) + ",25") + ";EUR\r\n";
        if (chunk.size() > (1 << 20) - 512) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.write(chunk);
}

QByteArray filterText(const QByteArray &engine, bool withScript)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<f>\n"
           "<lookups><lookup name=\"pays\" valuetype=\"string\">"
           "<entry key=\"FR\" value=\"France\"/><entry key=\"BE\" value=\"Belgique\"/>"
           "<entry key=\"CH\" value=\"Suisse\"/><entry key=\"CA\" value=\"Canada\"/></lookup></lookups>\n"
           "<filter type=\"csv\" delim=\";\" engine=\"") + engine + "\"/>\n"
           "<zones><zone name=\"Ligne\" level=\"ligne\" col=\"auto\" ghregex=\"^Titre$\">\n"
           "  <field name=\"title\" col=\"auto\" ghregex=\"^Titre$\"/>\n"
           "  <field name=\"artist\" col=\"auto\" ghregex=\"^Interpr\"/>\n"
           "  <field name=\"iswc\" col=\"auto\" ghregex=\"^ISWC$\">\n"
           "    <helper type=\"regex\" when=\"afterread\" find=\"[^0-9T]\" replace=\"\"/></field>\n"
           "  <field name=\"workcode\" col=\"auto\" ghregex=\"^Code\"/>\n"
           "  <field name=\"territory\" col=\"auto\" ghregex=\"^Territoire$\">\n"
           "    <helper type=\"lookup\" when=\"afterread\" lookup=\"pays\" keep=\"1\"/></field>\n"
           "  <field name=\"period\" col=\"auto\" ghregex=\"^P.riode$\"/>\n"
           "  <field name=\"medium\" col=\"auto\" ghregex=\"^Support$\"/>\n"
           "  <field name=\"qty\" col=\"auto\" ghregex=\"^Quantit\"/>\n"
           "  <field name=\"rate\" col=\"auto\" ghregex=\"^Taux$\"/>\n"
           "  <field name=\"gross\" col=\"auto\" ghregex=\"^Montant brut$\"/>\n"
           "  <field name=\"net\" col=\"auto\" ghregex=\"^Montant net$\"/>\n"
           "  <field name=\"currency\" col=\"auto\" ghregex=\"^Devise$\"/>\n"
           "  <newrec><condition type=\"always\"/></newrec>\n"
           + (withScript ? QByteArray("  <onpost>begin if net = 0 then net := gross * rate / 100; "
                                      "if qty = 0 then qty := 1; end</onpost>\n")
                         : QByteArray())
           + "</zone></zones></f>\n";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const QByteArray engine = argc > 2 ? QByteArray(argv[2]) : QByteArray("memorymap");
    const bool withLog = argc > 3 && QByteArray(argv[3]) == "log";
    const bool withScript = !(argc > 4 && QByteArray(argv[4]) == "noscript");

    InstallPascalScripts();
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("statement.csv"));
    const QString filter = dir.filePath(QStringLiteral("statement.lekestrightsfilter"));
    writeStatement(data, lines);
    {
        QFile f(filter);
        f.open(QIODevice::WriteOnly);
        f.write(filterText(engine, withScript));
    }

    TImporter imp;
    TImpLevel *ligne = imp.AddLevel(nullptr, QStringLiteral("ligne"));
    const struct {
        const char *name;
        impFieldType type;
    } fields[] = {
        {"title", iftString},   {"artist", iftString}, {"iswc", iftString},    {"workcode", iftString},
        {"territory", iftString}, {"period", iftString}, {"medium", iftString}, {"qty", iftInteger},
        {"rate", iftFloat},     {"gross", iftFloat},   {"net", iftFloat},      {"currency", iftString},
    };
    for (const auto &f : fields)
        imp.AddFieldDef(ligne, QString::fromLatin1(f.name), f.type, QString::fromLatin1(f.name).toUpper());
    imp.LoadFilter(filter);
    imp.AddFileName(data);

    const long before = peakKilobytes();
    qint64 records = 0;
    qint64 logLines = 0;
    QElapsedTimer timer;
    timer.start();
    const impProcessResultStatus result = imp.DoImport(
        false, 0,
        withLog ? TImporterLogCallback([&](TImporter *, const QString &, bool, int) { ++logLines; })
                : TImporterLogCallback(),
        {},
        [&](TImporter *, TImpZone *) { ++records; });
    const double seconds = timer.elapsed() / 1000.0;
    const long after = peakKilobytes();

    std::printf("engine %s%s: %d lines, %lld records, result %d (%s)\n", engine.constData(),
                withLog ? " with log" : "", lines, static_cast<long long>(records), int(result),
                qPrintable(imp.status_action));
    std::printf("  %.2f s, %.0f lines/s, %lld log lines\n", seconds, lines / seconds,
                static_cast<long long>(logLines));
    std::printf("  file %.1f MB; peak resident %.1f MB before the run, %.1f MB after\n",
                QFile(data).size() / 1048576.0, before / 1024.0, after / 1024.0);
    return result == prsOk ? 0 : 1;
}
