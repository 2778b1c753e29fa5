// Reading speed of the import engine's input engines (run by hand):
//   build/bench/bench_importengine [lines] [rows]
// writes a delimited file of `lines` lines (1,000,000 by default) and a
// workbook of `rows` rows (100,000 by default) in a temporary folder, then
// reads every line or row through each engine as the run does (the text of
// every field of each line, and the amount as a number) and prints lines per second.

#include "importengine/zelImporter.h"

#include "platform/sheet/WorkbookWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace kest::importengine;

namespace {

void writeDelimited(const QString &path, int lines)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray chunk;
    chunk.reserve(1 << 20);
    chunk += "Titre;ISWC;Territoire;Montant;Date;Commentaire\r\n";
    for (int i = 1; i < lines; ++i) {
        chunk += "\"Chanson numéro " + QByteArray::number(i) + "\";T-" + QByteArray::number(100000000 + i)
                 + "-1;FR;" + QByteArray::number(i % 1000) + "," + QByteArray::number(i % 100)
                 + ";2024-01-31;\"un texte; avec séparateur\"\r\n";
        if (chunk.size() > (1 << 20) - 256) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.write(chunk);
}

void writeWorkbook(const QString &path, int rows)
{
    kest::sheet::WorkbookWriter w;
    const int s = w.addSheet(QStringLiteral("Relevé"));
    const QStringList heads = {"Titre", "ISWC", "Territoire", "Montant", "Date", "Commentaire"};
    for (int c = 0; c < heads.size(); ++c)
        w.writeText(s, 0, c, heads.at(c));
    for (int r = 1; r < rows; ++r) {
        w.writeText(s, r, 0, QStringLiteral("Chanson numéro %1").arg(r));
        w.writeText(s, r, 1, QStringLiteral("T-%1-1").arg(100000000 + r));
        w.writeText(s, r, 2, QStringLiteral("FR"));
        w.writeNumber(s, r, 3, (r % 100000) / 100.0);
        w.writeDate(s, r, 4, QDate(2024, 1, 31));
        w.writeText(s, r, 5, QStringLiteral("un texte"));
    }
    const auto saved = w.save(path);
    if (!saved)
        std::fprintf(stderr, "could not write %s: %s\n", qPrintable(path), qPrintable(saved.error));
}

/// Opens the file, then reads every field of every line and its amount as a number;
/// returns lines per second.
double readAll(const char *label, TImporter &imp, const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    imp.OpenInputFile(path);
    if (imp.RealFileType == ftExcel)
        imp.SelectSheet(0);
    const int last = imp.LastLineIndex();
    const qint64 openMs = timer.elapsed();
    const bool fixed = imp.FileType == ftFix;
    qint64 chars = 0;
    for (imp.currligne = 0; imp.currligne <= last; ++imp.currligne) {
        // Every field of the line: the six columns, or the line cut in six for a fixed-width file.
        for (int field = 0; field < 6; ++field)
            chars += imp.GetStringAtPos(fixed ? 1 + 12 * field : field + 1, 12, 0, false).text().size();
        ImpVariant amount;
        imp.ReadFloatCell(4, 6, amount);
    }
    const double seconds = timer.elapsed() / 1000.0;
    const double rate = (last + 1) / seconds;
    std::printf("%-34s %9d lines  open %6lld ms  total %7.2f s  %10.0f lines/s  (%lld chars)\n", label, last + 1,
                static_cast<long long>(openMs), seconds, rate, static_cast<long long>(chars));
    std::fflush(stdout);
    return rate;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 100000;
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("statement.csv"));
    const QString xlsx = dir.filePath(QStringLiteral("statement.xlsx"));
    const QString xls = dir.filePath(QStringLiteral("statement.xls"));

    QElapsedTimer t;
    t.start();
    writeDelimited(csv, lines);
    std::printf("wrote %d delimited lines in %.2f s\n", lines, t.elapsed() / 1000.0);

    for (impEngine engine : {eeFileRead, eeMemoryMap}) {
        TImporter imp;
        imp.FileType = ftCSV;
        imp.Engine = engine;
        imp.csvDelim = QLatin1Char(';');
        imp.strsep = QLatin1Char('"');
        readAll(engine == eeFileRead ? "delimited, fileread UTF-8" : "delimited, memorymap", imp, csv);
    }
    {
        TImporter imp;
        imp.FileType = ftCSV;
        imp.Engine = eeFileRead;
        imp.csvDelim = QChar(0);
        imp.strsep = QLatin1Char('"');
        imp.Encoding = QStringLiteral("CP1252");
        readAll("delimited, fileread CP1252, auto", imp, csv);
    }
    for (impEngine engine : {eeFileRead, eeMemoryMap, eeStreamReader}) {
        TImporter imp;
        imp.FileType = ftFix;
        imp.Engine = engine;
        readAll(engine == eeFileRead     ? "fixed width, fileread"
                : engine == eeMemoryMap ? "fixed width, memorymap"
                                        : "fixed width, stream",
                imp, csv);
    }

    t.restart();
    writeWorkbook(xlsx, rows);
    std::printf("wrote a %d-row .xlsx in %.2f s\n", rows, t.elapsed() / 1000.0);
    // Excel 97 sheets end at row 65,536.
    const int xlsRows = std::min(rows, 65536);
    t.restart();
    writeWorkbook(xls, xlsRows);
    std::printf("wrote a %d-row .xls in %.2f s\n", xlsRows, t.elapsed() / 1000.0);
    for (const QString &path : {xlsx, xls}) {
        for (impEngine engine : {eeCx, eeXlsRW}) {
            TImporter imp;
            imp.FileType = ftExcel;
            imp.Engine = engine;
            const QByteArray label = (path.endsWith(QLatin1String(".xls")) ? QByteArray("workbook .xls, ")
                                                                           : QByteArray("workbook .xlsx, "))
                                     + (engine == eeCx ? "cx" : "xlsrw");
            readAll(label.constData(), imp, path);
        }
    }
    return 0;
}
