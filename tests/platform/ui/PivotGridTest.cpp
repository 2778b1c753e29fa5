// The pivot of the widget kit: sums by row and column values with their totals, fields
// expanded and collapsed, excluded values, the customization form and the TAB export; the
// quoting of TAB text; and the grid's incremental search and filter operators.

#include "platform/db/MemTable.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/GridExport.h"
#include "platform/ui/PivotGrid.h"

#include <QFile>
#include <QListWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using kest::db::MemTable;
using kest::ui::PivotArea;
using kest::ui::PivotGrid;

namespace {

std::unique_ptr<MemTable> sales()
{
    auto t = std::make_unique<MemTable>(QList<kest::db::MemField>{{QStringLiteral("region"), QMetaType::QString, 0},
                                                                  {QStringLiteral("year"), QMetaType::Int, 0},
                                                                  {QStringLiteral("amount"), QMetaType::Double, 0},
                                                                  {QStringLiteral("who"), QMetaType::QString, 0}});
    const struct {
        const char *region;
        int year;
        double amount;
        const char *who;
    } rows[] = {{"Sud", 2024, 2, "b"}, {"Nord", 2023, 10.5, "a"}, {"Nord", 2024, 4, "a"},
                {"Sud", 2023, 1, "c"}, {"Nord", 2024, 0.25, "b"}};
    for (const auto &r : rows)
        t->appendRecord({{QStringLiteral("region"), QString::fromLatin1(r.region)},
                         {QStringLiteral("year"), r.year},
                         {QStringLiteral("amount"), r.amount},
                         {QStringLiteral("who"), QString::fromLatin1(r.who)}});
    return t;
}

/// The table as shown, one line of cells joined by "|" per row.
QStringList shown(const PivotGrid &p)
{
    // Empty cells are kept as empty texts between the bars, so a line such as "|b||0.25|0.25"
    // still shows which column has no sum.
    QStringList lines;
    for (int r = 0; r < p.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < p.columnCount(); ++c)
            cells << p.cellText(r, c);
        lines << cells.join(u'|');
    }
    return lines;
}

} // namespace

TEST(PivotGrid, SumsByRowAndColumnWithTotalsThatCanBeSwitchedOff)
{
    auto table = sales();
    PivotGrid p;
    p.setModel(table.get());
    // Every field starts in the filter area, where it splits no sum. The order of the moves below
    // then sets the nesting: region goes to the rows before who, so it is the outer field.
    for (const char *f : {"region", "year", "amount", "who"})
        p.addField(QLatin1String(f), PivotArea::Filter);
    p.setFieldArea(p.fieldIndex(QStringLiteral("region")), PivotArea::Row);
    p.setFieldArea(p.fieldIndex(QStringLiteral("who")), PivotArea::Row);
    p.setFieldArea(p.fieldIndex(QStringLiteral("year")), PivotArea::Column);
    p.setFieldArea(p.fieldIndex(QStringLiteral("amount")), PivotArea::Data);
    // A pair of values with no record gives an empty cell, not 0: Nord has no sale by "b" in 2023.
    // The total line of Nord adds both people, 4 + 0.25 = 4.25 for 2024.
    EXPECT_EQ(shown(p), (QStringList{"||2023|2024|Total général",   //
                                     "Nord|a|10.5|4|14.5",         //
                                     "|b||0.25|0.25",              //
                                     "Nord Total||10.5|4.25|14.75", //
                                     "Sud|b||2|2",                 //
                                     "|c|1||1",                    //
                                     "Sud Total||1|2|3",           //
                                     "Total général||11.5|6.25|17.75"}));

    // Collapsing the outer row field shows its sums; the last field of an area has no button.
    EXPECT_TRUE(p.cell(1, 0).expandable);
    EXPECT_FALSE(p.cell(1, 1).expandable);
    // Once region is collapsed the column of who disappears as well, and each region's line takes
    // over the numbers of its former total line.
    p.setFieldExpanded(p.fieldIndex(QStringLiteral("region")), false);
    EXPECT_EQ(shown(p), (QStringList{"|2023|2024|Total général", "Nord|10.5|4.25|14.75", "Sud|1|2|3",
                                     "Total général|11.5|6.25|17.75"}));

    // The two switches are made inside one update, and the table is read only after endUpdate()
    // has closed it.
    p.beginUpdate();
    p.setRowGrandTotalVisible(false);
    p.setColumnGrandTotalVisible(false);
    p.endUpdate();
    EXPECT_EQ(shown(p), (QStringList{"|2023|2024", "Nord|10.5|4.25", "Sud|1|2"}));

    // Excluded values leave their rows out of every sum; a text field counts its values.
    p.setFieldExpanded(p.fieldIndex(QStringLiteral("region")), true);
    p.setRowTotalsVisible(false);
    // The exclusion belongs to the field, not to its area: it still holds when who moves to the
    // data area on the next line.
    p.setExcludedValues(p.fieldIndex(QStringLiteral("who")), {QStringLiteral("a")});
    p.setFieldArea(p.fieldIndex(QStringLiteral("who")), PivotArea::Data);
    // Two data fields add a second header line, with amount first because it was in the area
    // first. Without "a", Nord keeps only the 0.25 of 2024, counted as one value of who, and has
    // nothing in 2023.
    EXPECT_EQ(shown(p), (QStringList{"|2023||2024|", "|amount|who|amount|who", "Nord|||0.25|1", "Sud|1|1|2|1"}));
}

TEST(PivotGrid, TheCustomizationFormMovesFieldsBetweenAreas)
{
    auto table = sales();
    PivotGrid p;
    p.setModel(table.get());
    for (const char *f : {"region", "year", "amount"})
        p.addField(QLatin1String(f), PivotArea::Filter);
    QWidget *form = p.showCustomization();
    // The form's lists are found by object name, one per area. The test moves items between them
    // as a drag would, without calling the pivot.
    auto *filters = form->findChild<QListWidget *>(QStringLiteral("lFilter"));
    auto *rows = form->findChild<QListWidget *>(QStringLiteral("lRow"));
    auto *data = form->findChild<QListWidget *>(QStringLiteral("lData"));
    ASSERT_TRUE(filters && rows && data);
    ASSERT_EQ(filters->count(), 3);
    // Taking an item out gives up its ownership and the receiving list takes it over. It also
    // shifts the rest: after region leaves, year is at 0 and amount at 1, hence the index on the
    // next line.
    rows->addItem(filters->takeItem(0));   // region
    data->addItem(filters->takeItem(1));   // amount
    // Runs the event loop for a moment, so that anything the form puts off until later has reached
    // the pivot before it is read.
    QTest::qWait(10);
    EXPECT_EQ(p.areaFields(PivotArea::Row), QList<int>{p.fieldIndex(QStringLiteral("region"))});
    EXPECT_EQ(p.areaFields(PivotArea::Data), QList<int>{p.fieldIndex(QStringLiteral("amount"))});
    EXPECT_EQ(shown(p), (QStringList{"|amount", "Nord|14.75", "Sud|3", "Total général|17.75"}));
    // Unticking hides a field without taking it out of its area.
    rows->item(0)->setCheckState(Qt::Unchecked);
    QTest::qWait(10);
    EXPECT_FALSE(p.fieldAt(p.fieldIndex(QStringLiteral("region"))).visible);
    // With region hidden no row field is left to split the records, so the grand total line stands
    // alone.
    EXPECT_EQ(shown(p), (QStringList{"|amount", "Total général|17.75"}));
}

TEST(PivotGrid, TextExportExpandsEveryFieldAndQuotesWhatWouldBreakALine)
{
    auto table = sales();
    // Record 0 is the Sud sale of 2 by "b". Its new region holds a tab and quotes, and makes a
    // third region apart from plain Sud.
    table->setValue(0, QStringLiteral("region"), QStringLiteral("Sud\t\"bis\""));
    PivotGrid p;
    p.setModel(table.get());
    p.addField(QStringLiteral("region"), PivotArea::Row);
    p.addField(QStringLiteral("who"), PivotArea::Row);
    p.addField(QStringLiteral("amount"), PivotArea::Data);
    // Field 0 is region, the first one added. It is collapsed on purpose: the export must write
    // the lines of who all the same.
    p.setFieldExpanded(0, false);
    p.setRowTotalsVisible(false);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.csv"));
    // An empty result is what a successful write returns, so on failure the assertion prints the
    // text that came back.
    ASSERT_EQ(p.writeText(file), QString());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The text is UTF-8 with CR LF line ends, and a region is written only on its first line. No
    // year field splits the sums, so Nord's "a" gets 10.5 + 4 = 14.5. In the quoted region the tab
    // stays as it is and each quote is doubled.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("\t\tamount\r\n"
                                                             "Nord\ta\t14.5\r\n"
                                                             "\tb\t0.25\r\n"
                                                             "Sud\tc\t1\r\n"
                                                             "\"Sud\t\"\"bis\"\"\"\tb\t2\r\n"
                                                             "Total général\t\t17.75\r\n"));

    // A tab, a line feed, a carriage return or a quote puts the field in quotes; an empty text or
    // an accented one is written as it stands.
    const struct {
        const char *value, *written;
    } fields[] = {{"plain", "plain"},  {"", ""},          {"a\tb", "\"a\tb\""},
                  {"a\nb", "\"a\nb\""}, {"a\rb", "\"a\rb\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
                  {"l'œuvre", "l'œuvre"}};
    for (const auto &c : fields)
        EXPECT_EQ(kest::ui::tabTextField(QString::fromUtf8(c.value)), QString::fromUtf8(c.written)) << c.value;
}

TEST(DataGridSearch, TypingFindsARowAndTheFilterOperatorIsTheColumns)
{
    auto table = sales();
    kest::ui::DataGrid grid;
    grid.setModel(table.get());
    grid.resize(500, 300);
    grid.show();
    grid.setIncrementalSearch(true);
    // The search looks in the current cell's column, here who. From row 0 the "C" finds the "c" of
    // row 3, so case does not count.
    grid.view()->setCurrentIndex(grid.view()->model()->index(0, 3));
    EXPECT_TRUE(grid.searchIncrementally(QStringLiteral("C")));
    EXPECT_EQ(grid.focusedSourceRow(), 3);
    // A text that is not found reports false and leaves the focus on the last row found.
    EXPECT_FALSE(grid.searchIncrementally(QStringLiteral("z")));
    EXPECT_EQ(grid.focusedSourceRow(), 3);
    // Typed keys make one text.
    grid.view()->setCurrentIndex(grid.view()->model()->index(0, 0));
    // The search starts from Sud on row 0, in the region column; "n" followed by "o" has to reach
    // Nord on row 1.
    QTest::keyClicks(grid.view(), QStringLiteral("no"));
    EXPECT_EQ(grid.focusedSourceRow(), 1);

    grid.setFilterOperatorChoice(true);
    EXPECT_TRUE(grid.filterOperatorChoice());
    const struct {
        kest::ui::FilterOperator op;
        const char *text;
        int rows;
    } cases[] = {{kest::ui::FilterOperator::Contains, "ud", 2},
                 {kest::ui::FilterOperator::BeginsWith, "ud", 0},
                 {kest::ui::FilterOperator::Equals, "nord", 3}};
    // The same column is filtered anew each time, so a case replaces the one before it. Of the
    // five records two contain "ud", none begins with it, and three equal "nord" when case is
    // ignored.
    for (const auto &c : cases) {
        grid.setFilterOperator(QStringLiteral("region"), c.op);
        EXPECT_EQ(grid.filterOperator(QStringLiteral("region")), c.op);
        grid.setFilterText(QStringLiteral("region"), QLatin1String(c.text));
        EXPECT_EQ(grid.filteredRecordCount(), c.rows) << c.text;
    }
    grid.setRowIndicatorVisible(true);
    EXPECT_TRUE(grid.isRowIndicatorVisible());
}
