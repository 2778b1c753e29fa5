// Writes a 100,000-row workbook in each format, reads it back and prints
// rows per second. Run by hand: build/bench/bench_workbooks [rows] [folder]
// An Excel 97 sheet holds 65,536 rows, so the .xls workbook spreads the rows
// over two sheets of equal halves.

#include "platform/sheet/WorkbookReader.h"
#include "platform/sheet/WorkbookWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace kest::sheet;

namespace {

// Used only in the printed summary, so it must be changed by hand when fill() gains or loses a
// column.
constexpr int kColumns = 7;

// Fills one sheet: a bold heading in row 0, data in rows 1 to rows, and a total below. firstRow
// shifts only the values, not the position, so a second sheet can carry on the numbering of the
// first.
void fill(WorkbookWriter &w, int sheet, int firstRow, int rows)
{
    const CellStyle percent{false, QStringLiteral("0.00%")};
    const CellStyle bold{true, {}};
    w.writeText(sheet, 0, 0, QStringLiteral("Titre"), bold);
    w.writeText(sheet, 0, 1, QStringLiteral("Code"), bold);
    w.writeText(sheet, 0, 2, QStringLiteral("Montant"), bold);
    w.writeText(sheet, 0, 3, QStringLiteral("Part"), bold);
    w.writeText(sheet, 0, 4, QStringLiteral("Date"), bold);
    w.writeText(sheet, 0, 5, QStringLiteral("Contrôlé"), bold);
    w.writeText(sheet, 0, 6, QStringLiteral("Nombre"), bold);
    const QDate start(2020, 1, 1);
    for (int i = 0; i < rows; ++i) {
        const int n = firstRow + i;
        const int row = i + 1;
        // Titles repeat every 5,000 rows, as works do across statement lines.
        w.writeText(sheet, row, 0, QStringLiteral("Œuvre numéro %1").arg(n % 5000));
        w.writeText(sheet, row, 1, QStringLiteral("T-%1").arg(n, 9, 10, QLatin1Char('0')));
        w.writeNumber(sheet, row, 2, n * 1.37);
        // The cell holds the fraction and the style shows it as a percentage: n = 137 gives 0.37,
        // displayed as 37.00%.
        w.writeNumber(sheet, row, 3, (n % 100) / 100.0, percent);
        w.writeDate(sheet, row, 4, start.addDays(n % 1500));
        w.writeBoolean(sheet, row, 5, n % 3 == 0);
        w.writeNumber(sheet, row, 6, n);
    }
    // Writer rows count from 0 and formula rows from 1. With 100,000 rows the data sits in Excel
    // rows 2 to 100,001, so the formula is SUM(C2:C100001) and lands just below, at index 100,001.
    w.writeFormula(sheet, rows + 1, 2, QStringLiteral("SUM(C2:C%1)").arg(rows + 1));
}

void run(const QString &folder, WorkbookWriter::FileFormat format, int rows)
{
    const bool xls = format == WorkbookWriter::FileFormat::Xls;
    const char *name = xls ? "xls " : "xlsx";
    const QString path = folder + (xls ? QStringLiteral("/bench.xls") : QStringLiteral("/bench.xlsx"));

    QElapsedTimer timer;
    timer.start();
    {
        // The writer lives in its own block, so its destruction is part of the write time.
        WorkbookWriter w;
        if (xls) {
            // An odd count leaves the extra row to the second sheet: 100,001 gives 50,000 and
            // 50,001. Each sheet also needs a heading and a total row, which caps this split at
            // 131,068 rows in all.
            const int half = rows / 2;
            fill(w, w.addSheet(QStringLiteral("Lignes 1")), 0, half);
            fill(w, w.addSheet(QStringLiteral("Lignes 2")), half, rows - half);
        } else {
            fill(w, w.addSheet(QStringLiteral("Lignes")), 0, rows);
        }
        const auto saved = w.save(path);
        if (!saved) {
            std::printf("%s: %s\n", name, qPrintable(saved.error));
            return;
        }
    }
    const double writeSeconds = timer.nsecsElapsed() / 1e9;
    const double megabytes = QFileInfo(path).size() / 1e6;
    std::printf("%s write %d rows x %d columns: %6.2f s  %9.0f rows/s  (%.1f MB)\n", name, rows, kColumns,
                writeSeconds, rows / writeSeconds, megabytes);

    timer.restart();
    const auto opened = WorkbookReader::open(path);
    if (!opened) {
        std::printf("%s: %s\n", name, qPrintable(opened.error));
        return;
    }
    // The timer keeps running from here, so the read time printed at the end includes the opening.
    const double openSeconds = timer.nsecsElapsed() / 1e9;
    // Every cell taken as the import engine takes it: its value and its text.
    qint64 characters = 0;
    int rowsRead = 0;
    const WorkbookReader &book = *opened.workbook;
    for (int s = 0; s < book.sheetCount(); ++s) {
        // Starts below the heading but runs to the last row, so the total row of each sheet is
        // read and counted along with the data.
        for (int r = 1; r <= book.lastRow(s); ++r) {
            for (int c = 0; c <= book.lastColumn(s); ++c)
                characters += book.cell(s, r, c).displayText().size();
            // Counted apart from the requested number, so the read rate rests on the rows actually
            // found.
            ++rowsRead;
        }
    }
    const double readSeconds = timer.nsecsElapsed() / 1e9;
    std::printf("%s read  %d rows (open %.2f s, every cell's text): %6.2f s  %9.0f rows/s  [%lld characters]\n",
                name, rowsRead, openSeconds, readSeconds, rowsRead / readSeconds, characters);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QTemporaryDir scratch;
    // A folder given by the caller keeps both workbooks after the run; the scratch folder is
    // removed with them when main ends.
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : scratch.path();
    run(folder, WorkbookWriter::FileFormat::Xlsx, rows);
    run(folder, WorkbookWriter::FileFormat::Xls, rows);
    return 0;
}
