// The band report engine over rows in memory: the layout checked in numbers
// (bands per page, page breaks, group sums, reprinted headers, shading), then
// the PDF read back through Qt PDF and the preview driven through its methods.
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/db/MemTable.h"
#include "platform/ui/Dialogs.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QBuffer>
#include <QLineEdit>
#include <QPrinter>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cmath>

using namespace kest::report;

namespace {

// The cell is 5 mm high and sits at the top of its band. Its text may hold bracketed names, which
// the layout replaces.
Cell textCell(const QString &name, double x, double w, const QString &text)
{
    Cell c;
    c.name = name;
    c.rect = QRectF(x, 0, w, 5);
    c.text = text;
    return c;
}

Cell fieldCell(const QString &name, double x, double w, const QString &field)
{
    Cell c;
    c.name = name;
    c.rect = QRectF(x, 0, w, 5);
    // The field name is captured by value, because the cell is used long after this call has
    // returned. The field itself is read at layout time, from the row then current.
    c.value = [field](const RenderContext &ctx) { return ctx.value(field); };
    return c;
}

Band band(const QString &name, BandKind kind, double height, std::vector<Cell> cells = {})
{
    Band b;
    b.name = name;
    b.kind = kind;
    b.height = height;
    b.cells = std::move(cells);
    return b;
}

/// n rows: id 1..n, grp = (id-1) / perGroup, amount = id.
std::shared_ptr<ValueRows> numberedRows(int n, int perGroup = 1000000)
{
    // The integer division numbers the groups from 0: with three per group, ids 1 to 3 give 0 and
    // id 4 gives 1. The large default keeps the rows of these tests in a single group.
    auto rows = std::make_shared<ValueRows>();
    for (int i = 1; i <= n; ++i)
        rows->append({{"id", i}, {"grp", (i - 1) / perGroup}, {"amount", double(i)}});
    return rows;
}

/// A portrait list: page header 10 mm, page footer "Page [PAGE#] sur [TOTALPAGES]"
/// of 10 mm, data bands of 5 mm. 297 - 20 margins - 10 footer - 10 header = 257 mm
/// leave room for 51 lines on each page.
Report listReport(std::shared_ptr<RowSource> rows)
{
    Report r;
    r.title = QStringLiteral("Liste");
    ReportPage &p = r.addPage();
    p.pageHeader = band("PageHeader1", BandKind::PageHeader, 10, {textCell("mHead", 0, 50, "En-tête")});
    p.pageFooter = band("PageFooter1", BandKind::PageFooter, 10,
                        {textCell("mPage", 0, 80, "Page [PAGE#] sur [TOTALPAGES]")});
    DataSection s;
    s.name = "Master";
    s.rows = std::move(rows);
    s.data = band("MasterData1", BandKind::MasterData, 5, {fieldCell("mId", 0, 20, "id")});
    // Registers a named sum: cells ask for it as sum("amount"), and this function supplies what
    // each row adds.
    s.aggregates.push_back({"amount", [](const RenderContext &c) { return c.value("amount").toDouble(); }});
    // The section is moved into the page, so later changes go through r.pages[0].sections[0].
    p.sections.push_back(std::move(s));
    return r;
}

int countBands(const LaidOutPage &page, const QString &name)
{
    return int(std::count_if(page.bands.begin(), page.bands.end(),
                             [&](const PlacedBand &b) { return b.name == name; }));
}

// Returns texts in the order they were placed. A blanked cell gives an empty string, while a
// hidden cell gives no entry, and tests rely on that difference.
std::vector<QString> textsOf(const LaidOutPage &page, const QString &band)
{
    std::vector<QString> out;
    for (const PlacedItem &i : page.items)
        if (i.band == band && i.type == PlacedItem::Type::Text)
            out.push_back(i.text);
    return out;
}

} // namespace

TEST(ReportLayout, DataBandsFillPagesBetweenHeaderAndFooter)
{
    struct Case { int rows; int pages; int lastPageLines; };
    // The cases sit on both sides of a page break: 51 lines take 255 of the 257 mm and the 52nd
    // needs a new page. An empty list still gives one page with its header and footer.
    for (const Case c : {Case{0, 1, 0}, Case{1, 1, 1}, Case{51, 1, 51}, Case{52, 2, 1}, Case{102, 2, 51},
                         Case{103, 3, 1}}) {
        SCOPED_TRACE(c.rows);
        Report r = listReport(numberedRows(c.rows));
        const LaidOutReport out = layoutReport(r);
        ASSERT_EQ(out.pageCount(), c.pages);
        EXPECT_EQ(countBands(out.pages.back(), "MasterData1"), c.lastPageLines);
        for (const LaidOutPage &page : out.pages) {
            EXPECT_EQ(countBands(page, "PageHeader1"), 1);
            // The footer sits on the bottom margin whatever the page holds.
            const auto footer = std::find_if(page.bands.begin(), page.bands.end(),
                                             [](const PlacedBand &b) { return b.name == "PageFooter1"; });
            ASSERT_NE(footer, page.bands.end());
            EXPECT_DOUBLE_EQ(footer->top, 297 - 10 - 10);
            // A line may end exactly where the footer starts; the tolerance absorbs the rounding
            // from adding heights.
            for (const PlacedBand &b : page.bands)
                if (b.kind == BandKind::MasterData)
                    EXPECT_LE(b.top + b.height, footer->top + 1e-9);
        }
        const QString last = out.pageText(out.pageCount() - 1);
        // One arg() fills both places, so this expects the number of the last page to equal the
        // total, as in "Page 2 sur 2".
        EXPECT_TRUE(last.contains(QStringLiteral("Page %1 sur %1").arg(c.pages))) << last.toStdString();
    }
}

// The words match whatever their case and with or without the number sign. A bracketed name that
// is no page token is left alone, so that text of the report is not lost.
TEST(ReportLayout, PageNumberTokensInEveryFormTheReportsWrite)
{
    EXPECT_EQ(fillPageNumbers("Page [PAGE#] sur [TOTALPAGES]", 2, 7), "Page 2 sur 7");
    EXPECT_EQ(fillPageNumbers("Page [Page#] / [TotalPages#]", 3, 4), "Page 3 / 4");
    EXPECT_EQ(fillPageNumbers("Page [PAGE] / [TotalPages]", 1, 1), "Page 1 / 1");
    EXPECT_EQ(fillPageNumbers("Page [Page]", 12, 30), "Page 12");
    EXPECT_EQ(fillPageNumbers("[Autre] [PAGE#]", 5, 9), "[Autre] 5");
}

TEST(ReportLayout, PageHeaderOnlyOnContinuationPagesAndTitleAboveIt)
{
    Report r = listReport(numberedRows(120));
    ReportPage &p = r.pages[0];
    // The title does not replace the header by itself; this flag is what keeps it off the first
    // page.
    p.pageHeaderOnFirstPage = false;
    p.title = band("ReportTitle1", BandKind::ReportTitle, 20, {textCell("mTitle", 0, 100, "Titre")});
    p.summary = band("Summary1", BandKind::Summary, 6);
    const LaidOutReport out = layoutReport(r);
    ASSERT_GE(out.pageCount(), 2);
    EXPECT_EQ(countBands(out.pages[0], "PageHeader1"), 0);
    EXPECT_EQ(countBands(out.pages[0], "ReportTitle1"), 1);
    EXPECT_EQ(out.pages[0].bands.front().name, "ReportTitle1");
    EXPECT_DOUBLE_EQ(out.pages[0].bands.front().top, 10);
    // 297 - 20 - 10 - 20 title = 247: 49 lines on the first page.
    EXPECT_EQ(countBands(out.pages[0], "MasterData1"), 49);
    EXPECT_EQ(countBands(out.pages[1], "PageHeader1"), 1);
    EXPECT_EQ(countBands(out.pages[1], "ReportTitle1"), 0);
    // The first page takes 49 lines and the second 51, so the summary comes under the remaining 20
    // on the third page.
    EXPECT_EQ(countBands(out.pages.back(), "Summary1"), 1);
}

TEST(ReportLayout, GroupsSumCountAndRankPerGroupAndInTotal)
{
    Report r;
    ReportPage &p = r.addPage();
    DataSection s;
    s.rows = numberedRows(7, 3); // groups 0: 1 2 3, 1: 4 5 6, 2: 7
    s.aggregates.push_back({"amount", [](const RenderContext &c) { return c.value("amount").toDouble(); }});
    Group g;
    g.name = "grp";
    // Rows are not sorted by the group: a new group begins when this key differs from that of the
    // row before, so rows of one group must follow each other.
    g.key = [](const RenderContext &c) { return c.value("grp"); };
    g.header = band("GroupHeader1", BandKind::GroupHeader, 5, {fieldCell("mGrp", 0, 20, "grp")});
    Cell sum = textCell("mSum", 0, 40, "");
    // The footer shows three values: sum and count of the group, then the total so far. The second
    // group gives 15/3/21, since 4+5+6 is 15 and the first six ids add up to 21. The last value is
    // thus a running total, not the final one.
    sum.value = [](const RenderContext &c) {
        return QStringLiteral("%1/%2/%3").arg(c.sum("amount")).arg(c.count()).arg(c.totalSum("amount"));
    };
    g.footer = band("GroupFooter1", BandKind::GroupFooter, 5, {sum});
    s.groups.push_back(g);
    Cell rank = textCell("mRank", 0, 40, "");
    // line() starts again at 1 in each group, while totalLine() goes on: row 4 prints "1-4".
    rank.value = [](const RenderContext &c) { return QStringLiteral("%1-%2").arg(c.line()).arg(c.totalLine()); };
    s.data = band("MasterData1", BandKind::MasterData, 5, {rank});
    p.sections.push_back(s);
    Cell total = textCell("mTotal", 0, 40, "");
    // The same sum() and count() cover the whole section when the summary asks for them, because
    // no group is open there: 28 over 7 rows.
    total.value = [](const RenderContext &c) { return QStringLiteral("%1/%2").arg(c.sum("amount")).arg(c.count()); };
    p.summary = band("Summary1", BandKind::Summary, 5, {total});
    const LaidOutReport out = layoutReport(r);
    ASSERT_EQ(out.pageCount(), 1);
    EXPECT_EQ(textsOf(out.pages[0], "GroupFooter1"), (std::vector<QString>{"6/3/6", "15/3/21", "7/1/28"}));
    EXPECT_EQ(textsOf(out.pages[0], "MasterData1"),
              (std::vector<QString>{"1-1", "2-2", "3-3", "1-4", "2-5", "3-6", "1-7"}));
    EXPECT_EQ(textsOf(out.pages[0], "GroupHeader1"), (std::vector<QString>{"0", "1", "2"}));
    EXPECT_EQ(textsOf(out.pages[0], "Summary1"), (std::vector<QString>{"28/7"}));
    // A switched-off group prints neither header nor footer; ranks run over the section.
    r.pages[0].sections[0].groups[0].enabled = false;
    const LaidOutReport flat = layoutReport(r);
    EXPECT_TRUE(textsOf(flat.pages[0], "GroupFooter1").empty());
    EXPECT_EQ(textsOf(flat.pages[0], "MasterData1").back(), "7-7");
}

TEST(ReportLayout, GroupOptionsNewPageKeepTogetherAndReprintedHeader)
{
    // Each group costs 15 mm beside its lines: 5 for the header, 5 for its child band with the
    // column titles and 5 for the footer. The numbers below follow from this.
    auto make = [](int rows, int perGroup) {
        Report r = listReport(numberedRows(rows, perGroup));
        DataSection &s = r.pages[0].sections[0];
        Group g;
        g.key = [](const RenderContext &c) { return c.value("grp"); };
        g.header = band("GroupHeader1", BandKind::GroupHeader, 5, {fieldCell("mGrp", 0, 20, "grp")});
        // A child band is placed directly under its parent and appears in the page under its own
        // name, so it can be counted separately.
        g.header.children.push_back(band("ColumnTitles", BandKind::Child, 5, {textCell("mCol", 0, 20, "Id")}));
        g.footer = band("GroupFooter1", BandKind::GroupFooter, 5);
        s.groups.push_back(g);
        return r;
    };
    {
        SCOPED_TRACE("new page per group");
        Report r = make(10, 4);
        r.pages[0].sections[0].groups[0].startNewPage = true;
        const LaidOutReport out = layoutReport(r);
        // Ten rows in fours make groups of 4, 4 and 2. The first group does not ask for another
        // page, or there would be four.
        ASSERT_EQ(out.pageCount(), 3);
        for (const LaidOutPage &page : out.pages)
            EXPECT_EQ(countBands(page, "GroupHeader1"), 1);
        EXPECT_EQ(countBands(out.pages[2], "MasterData1"), 2);
    }
    {
        SCOPED_TRACE("keep together");
        // Groups of 30 lines + header, titles and footer = 165 mm: the second one
        // does not fit under the first and starts the next page whole.
        Report r = make(60, 30);
        r.pages[0].sections[0].groups[0].keepTogether = true;
        // The first group leaves 92 of the 257 mm, too little for the 165 mm of the second.
        const LaidOutReport out = layoutReport(r);
        ASSERT_EQ(out.pageCount(), 2);
        EXPECT_EQ(countBands(out.pages[0], "MasterData1"), 30);
        EXPECT_EQ(countBands(out.pages[1], "MasterData1"), 30);
        EXPECT_EQ(countBands(out.pages[1], "GroupHeader1"), 1);
        EXPECT_EQ(textsOf(out.pages[1], "MasterData1").front(), "31");
        // Without the option the second group starts under the first.
        r.pages[0].sections[0].groups[0].keepTogether = false;
        const LaidOutReport loose = layoutReport(r);
        // The 92 mm hold the second header and some of its lines, so both headers are on the first
        // page.
        EXPECT_EQ(countBands(loose.pages[0], "GroupHeader1"), 2);
    }
    {
        SCOPED_TRACE("a group longer than a page is kept on the page it starts");
        Report r = make(120, 120);
        r.pages[0].sections[0].groups[0].keepTogether = true;
        r.pages[0].sections[0].groups[0].reprintHeader = true;
        const LaidOutReport out = layoutReport(r);
        ASSERT_EQ(out.pageCount(), 3);
        // Reprinted header and its column titles at the top of each page, under the page header.
        for (const LaidOutPage &page : out.pages) {
            ASSERT_GE(page.bands.size(), 3u);
            EXPECT_EQ(page.bands[0].name, "PageHeader1");
            EXPECT_EQ(page.bands[1].name, "GroupHeader1");
            EXPECT_EQ(page.bands[2].name, "ColumnTitles");
        }
        // The page header leaves 257 mm, and the reprinted header with its titles takes 10 more.
        // 247 mm hold 49 lines, and the third page gets the last 22.
        EXPECT_EQ(countBands(out.pages[0], "MasterData1"), 49);
        EXPECT_EQ(countBands(out.pages[1], "MasterData1"), 49);

        // Started under a short group, it stays there too instead of leaving the
        // rest of the page blank.
        auto rows = std::make_shared<ValueRows>();
        // Five rows form the short group and the other 120 the long one, which cannot fit on one
        // page wherever it starts.
        for (int i = 1; i <= 125; ++i)
            rows->append({{"id", i}, {"grp", i <= 5 ? 0 : 1}, {"amount", double(i)}});
        r.pages[0].sections[0].rows = rows;
        const LaidOutReport under = layoutReport(r);
        // Moving the long group to page two would not make it whole, so keepTogether gives way and
        // its header stays under the first group.
        EXPECT_EQ(countBands(under.pages[0], "GroupHeader1"), 2);
        EXPECT_EQ(countBands(under.pages[0], "GroupFooter1"), 1);
        // Counting over the pages shows that no line was lost or printed twice at a break.
        int lines = 0;
        for (const LaidOutPage &page : under.pages)
            lines += countBands(page, "MasterData1");
        EXPECT_EQ(lines, 125);
    }
}

TEST(ReportLayout, AlternateShadingRestartsAtEachGroupAndPage)
{
    Report r = listReport(numberedRows(7, 3));
    DataSection &s = r.pages[0].sections[0];
    // The last flag restarts the shading at each page. It is off here and on in the second half of
    // the test.
    s.shading = Shading{QColor(220, 220, 220), true, false};
    Group g;
    g.key = [](const RenderContext &c) { return c.value("grp"); };
    g.header = band("GroupHeader1", BandKind::GroupHeader, 5);
    s.groups.push_back(g);
    const LaidOutReport out = layoutReport(r);
    QStringList shaded;
    for (const PlacedItem &i : out.pages[0].items)
        if (i.band == "MasterData1" && i.type == PlacedItem::Type::Text) {
            // Text and shading are separate items. They belong to the same line when their top
            // edges are equal, and the exact comparison works because both were placed for one
            // band.
            const bool fill = std::any_of(out.pages[0].items.begin(), out.pages[0].items.end(), [&](const PlacedItem &f) {
                return f.type == PlacedItem::Type::Fill && f.band == "MasterData1" && f.rect.top() == i.rect.top();
            });
            shaded << (fill ? i.text + "*" : i.text);
        }
    EXPECT_EQ(shaded.join(' '), "1* 2 3* 4* 5 6* 7*");

    // Restarting at each page: 60 lines, page two's first line is shaded again.
    Report paged = listReport(numberedRows(60));
    paged.pages[0].sections[0].shading = Shading{QColor(220, 220, 220), true, true};
    const LaidOutReport two = layoutReport(paged);
    ASSERT_EQ(two.pageCount(), 2);
    auto fills = [](const LaidOutPage &page) {
        return std::count_if(page.items.begin(), page.items.end(),
                             [](const PlacedItem &i) { return i.type == PlacedItem::Type::Fill; });
    };
    EXPECT_EQ(fills(two.pages[0]), 26); // 51 lines: 1st, 3rd … 51st
    EXPECT_EQ(fills(two.pages[1]), 5);  // 9 lines: 52nd, 54th … as 1st, 3rd …
}

TEST(ReportLayout, ConditionsSwitchBandsCellsAndDatasetsPerRun)
{
    Report r = listReport(numberedRows(3));
    r.setVariable("showad", false);
    DataSection &s = r.pages[0].sections[0];
    DataSection detail;
    detail.name = "Detail";
    // Called for each master row, so the detail rows depend on it: id 1 gives 10, id 2 gives 20
    // and 21, id 3 gives 30, 31 and 32.
    detail.rowsFor = [](const RenderContext &master) {
        auto rows = std::make_shared<ValueRows>();
        for (int i = 0; i < master.value("id").toInt(); ++i)
            rows->append({{"sub", master.value("id").toInt() * 10 + i}});
        return rows;
    };
    detail.data = band("DetailData1", BandKind::DetailData, 5, {fieldCell("mSub", 10, 20, "sub")});
    // Printed at the end of the details of each master row, so three rows give three footers and
    // not one.
    detail.footer = band("DetailFooter1", BandKind::ColumnFooter, 1);
    s.details.push_back(detail);
    Cell pct = textCell("mPct", 0, 30, "");
    pct.value = [](const RenderContext &c) { return c.value("amount"); };
    pct.visibleIf = [](const RenderContext &c) { return c.value("amount").toDouble() != 3; };
    r.pages[0].summary = band("Summary1", BandKind::Summary, 5, {pct});

    // The same report is laid out again with another setting, which shows that a switch is read at
    // each layout and that nothing remains from the run before.
    auto run = [&](bool showDetail) {
        r.setVariable("showad", showDetail);
        r.pages[0].sections[0].details[0].enabled = showDetail;
        return layoutReport(r);
    };
    const LaidOutReport shown = run(true);
    EXPECT_EQ(textsOf(shown.pages[0], "DetailData1"), (std::vector<QString>{"10", "20", "21", "30", "31", "32"}));
    EXPECT_EQ(countBands(shown.pages[0], "DetailFooter1"), 3);
    // The summary reads the last row (amount 3), so the percentage is hidden.
    EXPECT_TRUE(textsOf(shown.pages[0], "Summary1").empty());
    const LaidOutReport hidden = run(false);
    // Switching the detail off also removes its footer, while its definition stays in the report.
    EXPECT_EQ(countBands(hidden.pages[0], "DetailData1"), 0);
    EXPECT_EQ(countBands(hidden.pages[0], "DetailFooter1"), 0);

    // A band shown by a condition on the row; a blank-when-zero cell.
    Report z = listReport(std::make_shared<ValueRows>(std::vector<QVariantHash>{
        {{"id", 1}, {"amount", 0.0}}, {{"id", 2}, {"amount", 5.0}}}));
    DataSection &zs = z.pages[0].sections[0];
    zs.data.cells[0].value = [](const RenderContext &c) { return c.value("amount"); };
    zs.data.cells[0].blankWhenZero = true;
    // This would turn zero into "0.00", but the expected text is empty: blankWhenZero looks at the
    // value and wins over the format.
    zs.data.cells[0].format = [](const QVariant &v) { return QString::number(v.toDouble(), 'f', 2); };
    zs.data.cells[0].colorOf = [](const RenderContext &, const QVariant &v) {
        // An invalid colour means no choice, and the cell keeps its own colour, black here.
        return v.toDouble() > 0 ? QColor(Qt::red) : QColor();
    };
    const LaidOutReport zero = layoutReport(z);
    // The blanked cell is still placed, with empty text. That is why the colour list below also
    // has two entries.
    EXPECT_EQ(textsOf(zero.pages[0], "MasterData1"), (std::vector<QString>{"", "5.00"}));
    std::vector<QColor> colours;
    for (const PlacedItem &i : zero.pages[0].items)
        if (i.band == "MasterData1")
            colours.push_back(i.color);
    EXPECT_EQ(colours, (std::vector<QColor>{QColor(Qt::black), QColor(Qt::red)}));
    zs.data.visibleIf = [](const RenderContext &c) { return c.value("id").toInt() == 2; };
    // The condition is asked again for each row, so the band appears for id 2 alone.
    EXPECT_EQ(countBands(layoutReport(z).pages[0], "MasterData1"), 1);
}

TEST(ReportLayout, NamedPagesVariablesAndTwoPasses)
{
    Report r;
    // A cell that reads totalPages() while it is laid out needs the number of pages beforehand;
    // the first pass finds it and the second uses it.
    r.twoPass = true;
    r.setVariable("Societe", QStringLiteral("L'Étoile d'or"));
    r.setVariable("annee", 2025);
    for (const char *name : {"Cover", "Legend", "Detail"}) {
        ReportPage &p = r.addPage();
        p.name = name;
        Cell c = textCell(QString("m") + name, 0, 150, "[Societe] [annee] [inconnu]");
        Cell total = textCell("mTotal", 0, 40, "");
        total.value = [](const RenderContext &ctx) { return QStringLiteral("%1/%2").arg(ctx.page()).arg(ctx.totalPages()); };
        // Puts the second cell below the first, which ends at 5 mm, inside the band of 12 mm.
        total.rect.moveTop(6);
        p.title = band("Title", BandKind::ReportTitle, 12, {c, total});
    }
    r.setPageVisible("Legend", false);
    r.setPageVisible("NoSuchPage", false); // skipped
    const LaidOutReport out = layoutReport(r);
    // The hidden page is left out of the numbering too: the last page prints "2/2", not "3/3".
    ASSERT_EQ(out.pageCount(), 2);
    EXPECT_EQ(out.pages[0].pageName, "Cover");
    EXPECT_EQ(out.pages[1].pageName, "Detail");
    // A variable holding a single quote prints as typed; unknown names stay.
    EXPECT_EQ(textsOf(out.pages[1], "Title"), (std::vector<QString>{"L'Étoile d'or 2025 [inconnu]", "2/2"}));
    // Stable names for translation, in report order.
    QStringList names;
    for (Cell *c : r.textBoxes())
        names << c->name;
    // The hidden page is in the list as well, since textBoxes() walks the definition and not the
    // laid-out pages. A name may occur more than once: mTotal is on each page.
    EXPECT_EQ(names.join(','), "mCover,mTotal,mLegend,mTotal,mDetail,mTotal");
}

TEST(ReportLayout, TitlePageAndPicturesDrawnByTheirHookInTheFinalPass)
{
    Report r = listReport(numberedRows(3));
    r.twoPass = true;
    ReportPage &p = r.pages[0];
    p.title = band("ReportTitle1", BandKind::ReportTitle, 30, {textCell("mTitle", 0, 100, "Relevé")});
    // Forces a page break after the title, although its 30 mm would leave room for the three rows.
    p.titleOnOwnPage = true;
    int drawn = 0, skipped = 0;
    Cell chart;
    chart.name = "Picture3";
    chart.rect = QRectF(30, 0, 40, 5);
    // The hook runs in both passes. An expensive picture can return a null image in the first one
    // and be drawn in the final pass alone. The counters are captured by reference and must live
    // until the layout is done.
    chart.beforePrint = [&](const RenderContext &c) {
        if (!c.finalPass()) {
            ++skipped;
            return QImage();
        }
        ++drawn;
        // The width tells which row the picture was drawn for: ids 1 to 3 give 10, 20 and 30
        // pixels.
        QImage image(10 * c.value("id").toInt(), 10, QImage::Format_RGB32);
        image.fill(Qt::blue);
        return image;
    };
    p.sections[0].data.cells.push_back(chart);
    const LaidOutReport out = layoutReport(r);
    ASSERT_EQ(out.pageCount(), 2);
    // The title page holds the title alone (and the page footer).
    EXPECT_EQ(countBands(out.pages[0], "ReportTitle1"), 1);
    EXPECT_EQ(countBands(out.pages[0], "PageHeader1"), 0);
    EXPECT_EQ(countBands(out.pages[0], "MasterData1"), 0);
    EXPECT_EQ(out.pages[1].bands.front().name, "PageHeader1");
    EXPECT_EQ(countBands(out.pages[1], "MasterData1"), 3);
    // Three rows give three calls in each pass; a higher count would mean that pictures are drawn
    // more than once.
    EXPECT_EQ(skipped, 3);
    EXPECT_EQ(drawn, 3);
    std::vector<int> widths;
    for (const PlacedItem &i : out.pages[1].items)
        if (i.type == PlacedItem::Type::Picture)
            widths.push_back(i.picture.width());
    EXPECT_EQ(widths, (std::vector<int>{10, 20, 30}));
    // Pictures are not text boxes: translation never sees them.
    for (Cell *c : r.textBoxes())
        EXPECT_NE(c->name, "Picture3");
}

TEST(ReportLayout, WrappedTextGrowsItsBandAndWideBandsFitTheWidth)
{
    // Sixty letters with a space after each fifth give the text places to break. The cell is 20 mm
    // wide, so they need several lines.
    Report r = listReport(std::make_shared<ValueRows>(std::vector<QVariantHash>{
        {{"id", QString(60, u'x').replace(QRegularExpression("(.{5})"), "\\1 ")}, {"amount", 1.0}},
        {{"id", "court"}, {"amount", 2.0}}}));
    Cell &c = r.pages[0].sections[0].data.cells[0];
    c.wordWrap = true;
    const LaidOutReport out = layoutReport(r);
    std::vector<double> heights;
    for (const PlacedBand &b : out.pages[0].bands)
        if (b.name == "MasterData1")
            heights.push_back(b.height);
    ASSERT_EQ(heights.size(), 2u);
    // The band has grown to more than twice its set height, while the next one is back at 5 mm:
    // growth belongs to one row and does not change the definition.
    EXPECT_GT(heights[0], 10.0);
    EXPECT_DOUBLE_EQ(heights[1], 5.0);

    Report wide = listReport(numberedRows(1));
    wide.pages[0].fitToWidth = true;
    wide.pages[0].sections[0].data.cells.push_back(textCell("mFar", 300, 80, "loin"));
    // The far cell ends at 300 + 80 = 380 mm and the page offers 210 less 20 of margins, so the
    // scale is one half.
    EXPECT_DOUBLE_EQ(layoutReport(wide).pages[0].scale, 190.0 / 380.0);
    wide.pages[0].fitToWidth = false;
    EXPECT_DOUBLE_EQ(layoutReport(wide).pages[0].scale, 1.0);
}

TEST(ReportLayout, TheFamiliesReportsNameAreTheLiberationFacesWhateverTheMachinePicks)
{
    // The faces come from their files (installed by the install script): fontconfig
    // would give "Arial" DejaVu Sans on one machine and Nimbus Sans on another.
    ASSERT_TRUE(reportFamiliesLoaded());
    // The last row is the counter-case: a family outside the replaced names keeps its own face.
    const struct {
        const char *named;
        const char *used;
    } cases[] = {{"Arial", "Liberation Sans"},       {"Helvetica", "Liberation Sans"},
                 {"Times New Roman", "Liberation Serif"}, {"Courier New", "Liberation Mono"},
                 {"DejaVu Serif", "DejaVu Serif"}};
    for (const auto &c : cases) {
        QFont named(QString::fromLatin1(c.named));
        // The replacement must change the family and nothing else; bold stands for the other
        // attributes of the font.
        named.setBold(true);
        const QFont used = resolvedReportFont(named);
        EXPECT_EQ(QFontInfo(used).family(), c.used) << c.named;
        EXPECT_TRUE(used.bold()) << c.named;
    }
    EXPECT_EQ(QFontInfo(resolvedReportFont(Cell::defaultFont())).family(), "Liberation Sans");
    // Liberation Sans has Arial's widths: ten digits at 10 pt are 55.6 pt wide.
    QFont ten = resolvedReportFont(Cell::defaultFont());
    ten.setPointSizeF(10);
    // The width is measured on an image of 1200 dots per inch, so that rounding to whole pixels
    // hardly counts. The resolution is set in dots per metre, hence the division by 0.0254.
    QImage device(10, 10, QImage::Format_RGB32);
    device.setDotsPerMeterX(int(std::lround(1200 / 0.0254)));
    device.setDotsPerMeterY(int(std::lround(1200 / 0.0254)));
    // Pixels become points by 72/1200. Each digit is 0.556 of the font size wide, so ten of them
    // at 10 points give 55.6.
    const double widthPt = QFontMetricsF(ten, &device).horizontalAdvance(QStringLiteral("0123456789")) * 72.0 / 1200.0;
    EXPECT_NEAR(widthPt, 55.6, 0.2);
}

TEST(ReportLayout, RowsOfATableModelAndUnknownFields)
{
    kest::db::MemTable table({{"nom", QMetaType::QString}, {"montant", QMetaType::Double}});
    table.appendRecord({{"nom", "B"}, {"montant", 2.5}});
    table.appendRecord({{"nom", "A"}, {"montant", 1.0}});
    // Rows come in the order of the table, B before A, and field names are found whatever their
    // case.
    ModelRows rows(table);
    EXPECT_EQ(rows.rowCount(), 2);
    EXPECT_EQ(rows.value(0, "NOM").toString(), "B");
    EXPECT_DOUBLE_EQ(rows.value(1, "montant").toDouble(), 1.0);
    EXPECT_THROW(rows.value(0, "absent"), ReportError);

    Report r = listReport(numberedRows(2));
    r.pages[0].sections[0].data.cells[0] = fieldCell("mBad", 0, 20, "absent");
    // An unknown field stops the whole layout with the same error, so a misspelt name cannot pass
    // as an empty cell.
    EXPECT_THROW(layoutReport(r), ReportError);
}

TEST(ReportOutput, PdfReadsBackWithPagesTextAndMetadata)
{
    Report r = listReport(numberedRows(60));
    r.title = QStringLiteral("Hit parade des groupes");
    r.subject = QStringLiteral("Périodes 01/01/2025 à 31/12/2025");
    // On its side the page is 210 mm high, and 170 remain after margins, header and footer. That
    // holds 34 lines, so 60 rows take two pages.
    r.pages[0].orientation = QPageLayout::Landscape;
    // Keeps the default orientation, which shows that the page layout can change within one PDF.
    ReportPage &second = r.addPage();
    second.title = band("Photo", BandKind::ReportTitle, 10, {textCell("mPortrait", 0, 80, "Portrait")});
    const LaidOutReport out = layoutReport(r);
    const QByteArray pdf = pdfBytes(out);
    QBuffer buffer;
    buffer.setData(pdf);
    // The document reads from this device, so it has to be open before load() and stay so while
    // pages are read.
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument doc;
    doc.load(&buffer);
    ASSERT_EQ(doc.status(), QPdfDocument::Status::Ready);
    ASSERT_EQ(doc.pageCount(), out.pageCount());
    ASSERT_EQ(doc.pageCount(), 3);
    EXPECT_EQ(doc.metaData(QPdfDocument::MetaDataField::Title).toString(), r.title);
    EXPECT_EQ(doc.metaData(QPdfDocument::MetaDataField::Author).toString(), "Le Kest");
    EXPECT_EQ(doc.metaData(QPdfDocument::MetaDataField::Subject).toString(), r.subject);
    // Page sizes in points: landscape, landscape, portrait A4.
    EXPECT_NEAR(doc.pagePointSize(0).width(), 297 / 25.4 * 72, 1);
    EXPECT_NEAR(doc.pagePointSize(2).width(), 210 / 25.4 * 72, 1);
    // Pages are counted from 0 in the document, so index 1 is the page printed as number 2.
    const QString page2 = doc.getAllText(1).text();
    EXPECT_TRUE(page2.contains("Page 2 sur 3")) << page2.toStdString();
    EXPECT_TRUE(page2.contains("En-tête"));
    EXPECT_TRUE(doc.getAllText(2).text().contains("Portrait"));
    // Fonts are embedded (a FontFile2 stream per font).
    EXPECT_TRUE(pdf.contains("/FontFile2"));

    QTemporaryDir dir;
    const QString file = dir.filePath("r.pdf");
    savePdf(out, file);
    QPdfDocument fromFile;
    EXPECT_EQ(fromFile.load(file), QPdfDocument::Error::None);
    EXPECT_EQ(fromFile.pageCount(), 3);
    // Missing folders are not created; the failure reaches the caller as an exception and not as a
    // silent loss of the file.
    EXPECT_THROW(savePdf(out, dir.filePath("no/such/folder/r.pdf")), ReportError);
}

TEST(ReportOutput, PreviewNavigatesZoomsAndSaves)
{
    // With scripting on, dialogs take their answers from the queue and are recorded, so nothing
    // waits for a user. The reset drops what an earlier test left there.
    kest::ui::Dialogs::enableScripting();
    kest::ui::Dialogs::resetScript();
    Report r = listReport(numberedRows(150));
    ReportPreview *preview = ReportPreview::showReport(r, false);
    ASSERT_NE(preview, nullptr);
    // 150 rows fill two pages of 51 lines and leave 48 for the third.
    EXPECT_EQ(preview->pageCount(), 3);
    EXPECT_EQ(preview->currentPage(), 0);
    preview->nextPage();
    EXPECT_EQ(preview->currentPage(), 1);
    // A page beyond the end is brought back to the last one, index 2.
    preview->goToPage(99);
    EXPECT_EQ(preview->currentPage(), 2);
    preview->previousPage();
    EXPECT_EQ(preview->currentPage(), 1);
    const double before = preview->zoomFactor();
    preview->zoomIn();
    EXPECT_GT(preview->zoomFactor(), before);
    preview->zoomOut();
    // One step out undoes one step in, within rounding.
    EXPECT_NEAR(preview->zoomFactor(), before, 1e-9);

    QTemporaryDir dir;
    const QString file = dir.filePath("saved.pdf");
    // The file name is queued first, because saveAsPdf() asks for it at once.
    kest::ui::Dialogs::queueAnswer(file);
    preview->saveAsPdf();
    QPdfDocument saved;
    ASSERT_EQ(saved.load(file), QPdfDocument::Error::None);
    EXPECT_EQ(saved.pageCount(), 3);
    preview->print(); // scripted: recorded, no printer chosen
    EXPECT_EQ(kest::ui::Dialogs::shown().back().kind, "print");
    preview->pageSetup(); // scripted too
    EXPECT_EQ(kest::ui::Dialogs::shown().back().kind, "pagesetup");

    // Search: the next page holding the text, from the first again after the last.
    preview->goToPage(0);
    preview->searchBox()->setText("page 3 SUR");
    // The case is ignored: "page 3 SUR" finds "Page 3 sur 3". The result is the page index from 0,
    // and the preview moves there.
    EXPECT_EQ(preview->findNext(), 2);
    EXPECT_EQ(preview->currentPage(), 2);
    preview->searchBox()->setText("page 1 sur");
    // The search starts after the current page, the last one here, and goes on from the first.
    EXPECT_EQ(preview->findNext(), 0);
    preview->searchBox()->setText("no such text");
    EXPECT_EQ(preview->findNext(), -1);
    // A failed search leaves the preview where it was and tells the user in a message.
    EXPECT_EQ(preview->currentPage(), 0);
    EXPECT_EQ(kest::ui::Dialogs::shown().back().text, "Texte introuvable");
    preview->close();

    // Printing through QPrinter to a PDF file gives the same pages.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("printed.pdf"));
    printReport(layoutReport(r), printer);
    QPdfDocument printed;
    ASSERT_EQ(printed.load(dir.filePath("printed.pdf")), QPdfDocument::Error::None);
    EXPECT_EQ(printed.pageCount(), 3);
    EXPECT_TRUE(printed.getAllText(2).text().contains("Page 3 sur 3"));
    // A page range chosen in the printer dialog prints those pages only.
    QPrinter range(QPrinter::HighResolution);
    range.setOutputFormat(QPrinter::PdfFormat);
    range.setOutputFileName(dir.filePath("range.pdf"));
    range.setPrintRange(QPrinter::PageRange);
    // The range counts from 1 and includes both ends, so it means the second and third pages.
    range.setFromTo(2, 3);
    printReport(layoutReport(r), range);
    QPdfDocument part;
    ASSERT_EQ(part.load(dir.filePath("range.pdf")), QPdfDocument::Error::None);
    ASSERT_EQ(part.pageCount(), 2);
    // The first printed page still says 2 of 3: numbers come from the whole report, not from the
    // chosen range.
    EXPECT_TRUE(part.getAllText(0).text().contains("Page 2 sur 3"));
}

TEST(ReportOutput, ALaidOutReportStillPaintsOnceItsDefinitionIsGone)
{
    // A modeless preview outlives the report its window built: printing or
    // saving from it paints the laid-out pages with their cells' fonts, frames
    // and flags, which must not be read from the freed definition.
    std::unique_ptr<Report> r = std::make_unique<Report>(listReport(numberedRows(60)));
    // Gives the cells a frame, so that painting has to read more from them than their text.
    for (ReportPage &page : r->pages)
        for (DataSection &s : page.sections)
            for (Cell &c : s.data.cells)
                c.border = Border::all(0.3);
    LaidOutReport out = layoutReport(*r);
    // From here on the laid-out report stands alone, as it does in a preview whose window is gone.
    r.reset();
    // Whatever takes the freed memory must not change what is painted.
    std::vector<std::unique_ptr<Report>> filler;
    for (int i = 0; i < 20; ++i)
        filler.push_back(std::make_unique<Report>(listReport(numberedRows(5))));
    QPdfDocument pdf;
    QByteArray bytes = pdfBytes(out);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    pdf.load(&buffer);
    ASSERT_EQ(pdf.pageCount(), out.pageCount());
    EXPECT_TRUE(pdf.getAllText(out.pageCount() - 1).text().contains(
        QStringLiteral("Page %1 sur %1").arg(out.pageCount())));
    for (const LaidOutPage &page : out.pages)
        for (const PlacedItem &item : page.items)
            if (item.cell) {
                // An item points at its cell without owning it. The pointer stays valid because
                // the laid-out report holds the cells itself, so each one must be found in
                // out.cells. Items without a cell are passed over.
                const bool owned = std::any_of(out.cells.cbegin(), out.cells.cend(),
                                               [&](const auto &c) { return c.get() == item.cell; });
                EXPECT_TRUE(owned) << item.text.toStdString();
            }
}

TEST(ReportOutput, APreviewOfAPdfMadeElsewhereSearchesAndPrintsItsPages)
{
    kest::ui::Dialogs::enableScripting();
    kest::ui::Dialogs::resetScript();
    QByteArray bytes;
    {
        // The block sets the order of the ends: the painter goes first and finishes the document,
        // then the writer, then the buffer. The bytes are complete only after the closing brace.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
        painter.drawText(QPointF(500, 1000), QStringLiteral("Alpha"));
        writer.newPage();
        painter.drawText(QPointF(500, 1000), QStringLiteral("Beta"));
    }
    // This preview has no report behind it, just the bytes of a PDF, so page count, search and
    // printing must work from the document alone.
    ReportPreview preview(bytes, QStringLiteral("Document"));
    EXPECT_EQ(preview.pageCount(), 2);
    EXPECT_EQ(preview.windowTitle(), QStringLiteral("Aperçu - Document"));
    preview.searchBox()->setText("beta");
    EXPECT_EQ(preview.findNext(), 1);

    QTemporaryDir dir;
    // Prints the preview to a file and returns the number of pages found in it. A first page of 0
    // leaves the print range unset, which means the whole document.
    const auto printed = [&](const QString &name, int from, int to) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath(name));
        if (from > 0) {
            printer.setPrintRange(QPrinter::PageRange);
            printer.setFromTo(from, to);
        }
        preview.printPages(printer);
        QPdfDocument out;
        EXPECT_EQ(out.load(dir.filePath(name)), QPdfDocument::Error::None);
        return out.pageCount();
    };
    EXPECT_EQ(printed("all.pdf", 0, 0), 2);
    // From 2 to 2 is a range of one page, which a wrong count of the ends would make empty or
    // double.
    EXPECT_EQ(printed("second.pdf", 2, 2), 1);
}
