// Lays out a 2,000-page band report (groups, shading, sums, page numbers),
// writes it to PDF and prints pages per second for each step.
// Run by hand: QT_QPA_PLATFORM=offscreen build/bench/bench_report [pages] [file.pdf]

#include "platform/report/ReportEngine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

using namespace kest::report;

namespace {

// The cell sits at the top of its band with a height of 5, the same as the MasterData1 band.
// `align` needs only the horizontal part, since vertical centring is added here.
Cell cell(const QString &name, double x, double w, ValueFunction value, Qt::Alignment align = Qt::AlignLeft)
{
    Cell c;
    c.name = name;
    c.rect = QRectF(x, 0, w, 5);
    c.value = std::move(value);
    c.alignment = align | Qt::AlignVCenter;
    return c;
}

Report makeReport(int rows)
{
    auto data = std::make_shared<ValueRows>(QStringList{"groupe", "titre", "code", "montant"});
    // The values must follow the order of the column names above. Integer division puts 40 rows in
    // a group: row 85 gets group 2, code T-000000085 and montant 116.45.
    for (int i = 0; i < rows; ++i)
        data->appendValues(QVariantList{i / 40, QStringLiteral("Œuvre numéro %1").arg(i),
                                  QStringLiteral("T-%1").arg(i, 9, 10, QLatin1Char('0')), i * 1.37});
    Report r;
    r.title = QStringLiteral("Banc d'essai");
    r.subject = QStringLiteral("2 000 pages");
    // p refers to the page held by r, so what is set through it below ends up in the returned
    // report.
    ReportPage &p = r.addPage();
    p.pageHeader.name = "PageHeader1";
    p.pageHeader.height = 8;
    Cell head;
    head.name = "mHead";
    head.rect = QRectF(0, 0, 190, 8);
    head.text = "Titre                     Code                     Montant";
    head.font.setBold(true);
    p.pageHeader.addCell(head);
    p.pageFooter.name = "PageFooter1";
    p.pageFooter.height = 6;
    Cell footer;
    footer.name = "mPage";
    footer.rect = QRectF(0, 0, 190, 6);
    footer.text = "Page [PAGE#] sur [TOTALPAGES]";
    footer.alignment = Qt::AlignRight | Qt::AlignVCenter;
    p.pageFooter.addCell(footer);

    DataSection s;
    s.rows = data;
    s.shading = Shading{QColor(235, 235, 235), true, false};
    // The group footer asks for this sum by name through c.sum, so both strings must stay equal.
    s.aggregates.push_back({"montant", [](const RenderContext &c) { return c.value("montant").toDouble(); }});
    Group g;
    // The key i / 40 never falls from one row to the next, so the rows of a group already lie
    // together.
    g.key = [](const RenderContext &c) { return c.value("groupe"); };
    g.header.name = "GroupHeader1";
    g.header.height = 6;
    g.header.addCell(cell("mGroupe", 0, 100, [](const RenderContext &c) {
        return QStringLiteral("Groupe %1").arg(c.value("groupe").toInt());
    }));
    g.footer.name = "GroupFooter1";
    g.footer.height = 6;
    g.footer.addCell(cell("mSum", 120, 70, [](const RenderContext &c) {
        return QString::number(c.sum("montant"), 'f', 2);
    }, Qt::AlignRight));
    g.reprintHeader = true;
    // push_back copies g, so its key, bands and flags must be complete by now.
    s.groups.push_back(g);
    s.data.name = "MasterData1";
    s.data.height = 5;
    // The columns span 0 to 90, 90 to 140 and 140 to 190, the width of the page header cell. mSum
    // also ends at 190 (120 + 70), which lines the sums up with the amounts.
    s.data.addCell(cell("mTitre", 0, 90, [](const RenderContext &c) { return c.value("titre"); }));
    s.data.addCell(cell("mCode", 90, 50, [](const RenderContext &c) { return c.value("code"); }));
    s.data.addCell(cell("mMontant", 140, 50, [](const RenderContext &c) {
        return QString::number(c.value("montant").toDouble(), 'f', 2);
    }, Qt::AlignRight));
    p.sections.push_back(std::move(s));
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt's font classes need this object to exist, and makeReport already sets a cell's font.
    QGuiApplication app(argc, argv);
    const int pages = argc > 1 ? std::atoi(argv[1]) : 2000;
    const QString file = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    // About 44 lines a page once group headers and footers are counted.
    int rows = pages * 44;
    Report report = makeReport(rows);
    QElapsedTimer timer;
    timer.start();
    LaidOutReport laid = layoutReport(report);
    // Adjust to the asked number of pages (the first layout tells the density).
    if (laid.pageCount() != pages && laid.pageCount() > 0) {
        // Scales the rows once by the density found: if 88,000 rows gave 2,200 pages, 2,000 pages
        // need 80,000. The product is 64-bit because 8,000 pages (352,000 rows) would already
        // overflow an int.
        rows = int(qint64(rows) * pages / laid.pageCount());
        report = makeReport(rows);
        // Restarting here leaves the first layout and the building of the new rows out of the
        // figure.
        timer.restart();
        laid = layoutReport(report);
    }
    const double layoutSeconds = timer.nsecsElapsed() / 1e9;
    timer.restart();
    // The PDF is made in memory and its time read before the file is written, so disk speed does
    // not count.
    const QByteArray pdf = pdfBytes(laid);
    const double pdfSeconds = timer.nsecsElapsed() / 1e9;
    if (!file.isEmpty()) {
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(pdf);
    }
    std::printf("%d rows, %d pages\n", rows, laid.pageCount());
    std::printf("layout: %.2f s, %.0f pages/s\n", layoutSeconds, laid.pageCount() / layoutSeconds);
    std::printf("pdf:    %.2f s, %.0f pages/s, %.1f MB\n", pdfSeconds, laid.pageCount() / pdfSeconds,
                pdf.size() / 1e6);
    // Pages over the summed times, not a mean of the two rates: 2,000 pages at 2 s and 2 s give
    // 500 pages/s.
    std::printf("total:  %.0f pages/s\n", laid.pageCount() / (layoutSeconds + pdfSeconds));
    return 0;
}
