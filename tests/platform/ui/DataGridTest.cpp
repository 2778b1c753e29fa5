/*
 * Exercises the data grid from outside, over small in-memory models: footers, groups, filters,
 * selection, sorting, stored layouts, editors, styles, buttons, drag data, the navigator and
 * header glyphs. Tests set up a model, configure the grid by field name, then read the result back
 * through the grid's queries, the view's model or simulated mouse and keyboard input. Two
 * numberings run side by side: source rows are those of the model given to the grid, while grid
 * rows also count group headers and footers and follow sorting and filtering. Models are created
 * before their grid and so outlive it, since the grid gets a bare pointer. The dialog script and
 * the registry are shared beyond a single grid, so tests that read shown messages reset the script
 * first.
 */
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/ModelFields.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using namespace kest::ui;

namespace {

// The two styles given to targetRule(): red for a difference beyond the tolerance, orange for one
// within it.
const QColor kRed(255, 0, 0);
const QColor kOrange(236, 112, 0);

// Members stand in the order of the model's columns. Hooks in the tests address columns by number
// (3 is qpdep, 4 is base, 5 is active), so a change of order must be made in makeModel() and in
// those hooks too. The QVariant members can be left empty to stand for NULL.
struct Row {
    int id;
    QString name;
    QVariant cond;
    QVariant qpdep;
    QVariant base;
    bool active;
};

/// A small table: id, name, cond, qpdep, base, active.
std::unique_ptr<QStandardItemModel> makeModel(const QList<Row> &rows)
{
    auto m = std::make_unique<QStandardItemModel>(0, 6);
    // The header texts double as field names: grid calls such as setFilterText("name", ...) find
    // their column through them.
    m->setHorizontalHeaderLabels({"id", "name", "cond", "qpdep", "base", "active"});
    for (const Row &r : rows) {
        QList<QStandardItem *> items;
        for (const QVariant &v : {QVariant(r.id), QVariant(r.name), r.cond, r.qpdep, r.base, QVariant(r.active)}) {
            auto *it = new QStandardItem;
            // Stored as typed values and not as text, so sums, sorting and check boxes work on
            // real numbers and Booleans.
            it->setData(v, Qt::EditRole);
            items.append(it);
        }
        // The model takes ownership of the items here.
        m->appendRow(items);
    }
    return m;
}

QList<DataGrid::RowKind> kinds(const DataGrid &g)
{
    QList<DataGrid::RowKind> out;
    for (int r = 0; r < g.rowCount(); ++r)
        out.append(g.rowKind(r));
    return out;
}

using K = DataGrid::RowKind;

/// Opens the cell's editor and returns it.
QWidget *openEditor(QTableView *view, const QModelIndex &index)
{
    // The cell is made current before it is edited, as a user would do. Only direct children of
    // the viewport are looked at, because an editor such as a combo box holds widgets of its own.
    // Hidden children are passed over. The result is null when no editor opened, so callers check
    // it before use.
    view->setCurrentIndex(index);
    view->edit(index);
    for (QWidget *w : view->viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (w->isVisible())
            return w;
    return nullptr;
}

} // namespace

TEST(DataGridFooter, SumsAreFormattedAndColouredAgainstTheTarget)
{
    struct Case {
        const char *name;
        QList<double> values;
        double tolerance;
        QString text;
        QColor colour; // invalid: no colour
    };
    // Differences from 100 set against the tolerance: 100.5 is 0.5 off, within 1, so orange; 101.5
    // is 1.5 off, so red. With tolerance 0 the thirds, 0.01 off, are red at once, while a sum of
    // doubles that misses 100 by rounding alone must count as equal.
    const QList<Case> cases = {
        {"two halves make 100", {50, 50}, 1, "100,00 %", {}},
        {"thirds are off by a hundredth", {33.33, 33.33, 33.33}, 0, "99,99 %", kRed},
        {"binary noise is no difference", {33.34, 33.33, 33.33}, 0, "100,00 %", {}},
        {"within one point is orange", {100.5}, 1, "100,50 %", kOrange},
        {"under by half a point is orange", {99.5}, 1, "99,50 %", kOrange},
        {"beyond one point is red", {101.5}, 1, "101,50 %", kRed},
        {"no rows gives an empty footer, not a red one", {}, 1, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<Row> rows;
        int id = 1;
        for (double v : c.values)
            rows.append({id++, "x", 1, v, 100.0, true});
        auto model = makeModel(rows);
        DataGrid grid;
        grid.setModel(model.get());
        // The format string uses a point, but the text shown has the French comma: "0.00 %" gives
        // "100,00 %".
        SummaryItem sum = SummaryItem::sum("qpdep", "0.00 %");
        sum.style = targetRule(100, c.tolerance, CellStyle::text(kRed), CellStyle::text(kOrange));
        grid.setFooterSummaries({sum, SummaryItem::count("name")});
        EXPECT_EQ(grid.footerText("qpdep"), c.text);
        const std::optional<CellStyle> st = grid.footerStyle("qpdep");
        // A missing style, or a style without text colour, becomes an invalid QColor, which equals
        // the {} of the table.
        EXPECT_EQ(st && st->textColor ? *st->textColor : QColor(), c.colour);
        // For the case without rows the count still shows "0", whereas the sum shows nothing.
        EXPECT_EQ(grid.footerText("name"), QString::number(c.values.size()));
    }
}

TEST(DataGridFooter, ACaptionRunsOverTheEmptyCellsAfterItAndIsCutOnlyWhenItMust)
{
    auto model = makeModel({{1, "a", 1, 50.0, 100.0, true}});
    DataGrid grid;
    grid.setModel(model.get());
    grid.setFooterVisible(true);
    const QString caption = QStringLiteral("Total taux x BaseRedevance");
    grid.setFooterSummaries({SummaryItem::label("id", caption), SummaryItem::sum("base", "0.00")});
    grid.resize(900, 200);
    // The grid is shown and its events are run so that the footer has real widths before texts are
    // measured against them.
    grid.show();
    QApplication::processEvents();
    const int wide = grid.fontMetrics().horizontalAdvance(caption);
    // A narrow first column: the caption takes the empty cells of name, cond and qpdep.
    grid.setColumnWidth("id", 40);
    // Dividing by 3 loses at most 2 pixels and the margins add 30, so the three empty cells
    // together hold the caption with at least 28 pixels to spare, even without the 40 of its own
    // column.
    for (const char *f : {"name", "cond", "qpdep"})
        grid.setColumnWidth(QLatin1String(f), wide / 3 + 10);
    EXPECT_EQ(grid.footerShownText("id"), caption);
    // With a sum in the cell next to it there is no room to run on: cut, with an ellipsis.
    grid.setFooterSummaries({SummaryItem::label("id", caption), SummaryItem::sum("qpdep", "0.00"),
                             SummaryItem::sum("name", "0")});
    // The new list replaces the old one. The sum now sits in name, right beside the caption, which
    // leaves 40 pixels for a text that needs far more.
    const QString cut = grid.footerShownText("id");
    EXPECT_NE(cut, caption);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    // Cutting affects what is painted, while footerText() goes on returning the full caption.
    EXPECT_EQ(grid.footerText("id"), caption); // the whole text, for the tip
}

TEST(DataGridFooter, RowValueHookWeightsEachRowAndSkipsRowsWithoutBase)
{
    // Second footer line: rate × base / 100; a row without base adds nothing.
    auto model = makeModel({{1, "a", 1, 50.0, 80.0, true}, {2, "b", 1, 50.0, 100.0, true}, {3, "c", 1, 30.0, QVariant(), true}});
    DataGrid grid;
    grid.setModel(model.get());
    SummaryItem weighted = SummaryItem::sum("qpdep", "0.00 %");
    // Footer lines count from 0, so this sum stands under the plain one in the same column.
    weighted.line = 1;
    weighted.rowValue = [](const QAbstractItemModel *m, int row) -> std::optional<double> {
        const QVariant rate = m->index(row, 3).data(Qt::EditRole);
        const QVariant base = m->index(row, 4).data(Qt::EditRole);
        if (rate.isNull() || base.isNull())
            return std::nullopt;
        return rate.toDouble() * base.toDouble() / 100;
    };
    grid.setFooterSummaries({SummaryItem::label("name", "Total taux"), SummaryItem::sum("qpdep", "0.00 %"), weighted});
    EXPECT_EQ(grid.footerText("name"), "Total taux");
    EXPECT_EQ(grid.footerText("qpdep", 0), "130,00 %");
    EXPECT_EQ(grid.footerText("qpdep", 1), "90,00 %");
    // The footer follows edits of the model.
    model->setData(model->index(0, 4), 100.0);
    // With the first base raised from 80 to 100 the weighted sum is 50 + 50 = 100. No refresh is
    // called: the grid must react to the model's change signal.
    EXPECT_EQ(grid.footerText("qpdep", 1), "100,00 %");
}

TEST(DataGridFooter, MinMaxAverageAndCustomSkipNulls)
{
    auto model = makeModel({{1, "a", 1, 10.0, 100.0, true}, {2, "b", 1, QVariant(), 100.0, true}, {3, "c", 1, 40.0, 100.0, true}});
    DataGrid grid;
    grid.setModel(model.get());
    // Each kind goes on a footer line of its own, so all five can share the qpdep column.
    auto item = [](SummaryKind kind, int line) {
        SummaryItem s;
        s.field = "qpdep";
        s.kind = kind;
        s.format = "0.0";
        s.line = line;
        return s;
    };
    SummaryItem custom = item(SummaryKind::Custom, 4);
    // The hook receives the rows themselves, NULL or not: 3 rows × 10 = 30.
    custom.custom = [](const QAbstractItemModel *, const QList<int> &rows) { return QVariant(qlonglong(rows.size() * 10)); };
    SummaryItem count = SummaryItem::count("qpdep");
    count.line = 3;
    grid.setFooterSummaries({item(SummaryKind::Min, 0), item(SummaryKind::Max, 1), item(SummaryKind::Average, 2), count,
                             custom});
    EXPECT_EQ(grid.footerText("qpdep", 0), "10,0");
    EXPECT_EQ(grid.footerText("qpdep", 1), "40,0");
    EXPECT_EQ(grid.footerText("qpdep", 2), "25,0"); // the NULL row is not counted
    EXPECT_EQ(grid.footerText("qpdep", 3), "3");
    EXPECT_EQ(grid.footerValue("qpdep", 4).toInt(), 30);
    grid.setFilterText("name", "zz");
    // With no row left by the filter there is no minimum or average to show, so the text is empty
    // and not "0,0".
    EXPECT_EQ(grid.footerText("qpdep", 0), "");
    EXPECT_EQ(grid.footerText("qpdep", 2), "");
}

TEST(DataGridGroups, GroupRowsAndGroupFootersFollowExpansionAndFilter)
{
    auto model = makeModel({{1, "a", 2, 10.0, 100.0, true},
                            {2, "b", 1, 20.0, 100.0, true},
                            {3, "c", 2, 30.0, 100.0, true},
                            {4, "d", QVariant(), 5.0, 100.0, false}});
    DataGrid grid;
    grid.setModel(model.get());
    grid.setColumnCaption("cond", "Condition");
    grid.setGroupSummaries({SummaryItem::sum("qpdep", "0.00")});
    grid.setGroupFooterMode(GroupFooterMode::WhenExpanded);
    grid.setGroupFields({"cond"});

    // NULL sorts first, then 1, then 2; each group: header, rows, footer.
    EXPECT_EQ(kinds(grid), (QList<K>{K::GroupHeader, K::Data, K::GroupFooter, K::GroupHeader, K::Data, K::GroupFooter,
                                     K::GroupHeader, K::Data, K::Data, K::GroupFooter}));
    // A group row has no field of its own, hence the empty field name; its text joins the column's
    // caption and the group's value.
    EXPECT_EQ(grid.displayText(6, {}), "Condition : 2");
    // Grid rows at this point: 0 to 2 the NULL group, 3 to 5 the group of 1, 6 to 9 the group of
    // 2. Row 9 is the footer of the last one, 10 + 30 = 40, and row 5 that of the single value 20.
    EXPECT_EQ(grid.groupFooterText(9, "qpdep"), "40,00");
    EXPECT_EQ(grid.groupFooterText(5, "qpdep"), "20,00");
    // Grid row 7 is the first data row under the header at 6, which is source row 0. Source row 2
    // follows it at 8.
    EXPECT_EQ(grid.sourceRow(7), 0);
    EXPECT_EQ(grid.gridRowOf(2), 8);

    // Collapsed: header only while footers follow expansion; "Always" keeps them.
    grid.setGroupExpanded(6, false);
    // Collapsing hides two data rows and the footer: 10 - 3 = 7.
    EXPECT_EQ(grid.rowCount(), 7);
    // A source row inside a collapsed group has no grid row, which is reported as -1.
    EXPECT_EQ(grid.gridRowOf(0), -1);
    grid.setGroupFooterMode(GroupFooterMode::Always);
    // With Always the collapsed group gets its footer back directly under its header: 7 + 1 = 8,
    // the footer being row 7.
    EXPECT_EQ(grid.rowCount(), 8);
    EXPECT_EQ(grid.rowKind(7), K::GroupFooter);
    grid.expandAll();
    EXPECT_EQ(grid.rowCount(), 10);

    // A change of a grouping value moves the row; the footers follow.
    model->setData(model->index(1, 2), 2);
    // Source row 1 moves from the group of 1, which then has no rows, to the group of 2. The last
    // footer becomes 10 + 20 + 30 = 60.
    EXPECT_EQ(grid.groupFooterText(grid.rowCount() - 1, "qpdep"), "60,00");

    // Two levels; footers of the inner level hidden.
    grid.setGroupFields({"cond", "active"});
    const int withInner = grid.rowCount();
    // Levels count from 0 at the outside: cond is level 0 and active level 1. After this call any
    // footer still in the grid has to be of level 0.
    grid.setGroupFooterLevelVisible(1, false);
    EXPECT_LT(grid.rowCount(), withInner);
    for (int r = 0; r < grid.rowCount(); ++r)
        if (grid.rowKind(r) == K::GroupFooter)
            EXPECT_EQ(grid.groupLevel(r), 0);

    // Filtering regroups: only the rows that pass make groups.
    grid.setGroupFields({"cond"});
    grid.setFilterText("name", "a");
    EXPECT_EQ(kinds(grid), (QList<K>{K::GroupHeader, K::Data, K::GroupFooter}));
    // An empty list ends grouping. Once the filter is cleared too, the grid shows the four source
    // rows and no headers or footers.
    grid.setGroupFields({});
    grid.clearFilters();
    EXPECT_EQ(grid.rowCount(), 4);
}

TEST(DataGridDetach, ADetachedGridFollowsNothingAndReadsTheModelWholeWithItsSettingsKept)
{
    auto model = makeModel({{1, "a", 2, 10.0, 100.0, true}, {2, "b", 1, 20.0, 100.0, true}});
    DataGrid grid;
    grid.setModel(model.get());
    grid.setColumnCaption("name", "Nom");
    grid.setFilterText("name", "a");
    grid.setGroupFields({"cond"});
    // Counts resets of the model that the view reads, which is the grid's own and not the source
    // model.
    int resets = 0;
    QObject::connect(grid.view()->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });

    grid.detachModel();
    EXPECT_TRUE(grid.isModelDetached());
    EXPECT_EQ(grid.rowCount(), 0);
    // Detaching may itself reset the view's model, so counting starts again here. From now until
    // attachModel() the count must stay at 0.
    resets = 0;
    // Rows added and changed meanwhile reach the grid only when attached again.
    for (int i = 0; i < 50; ++i)
        model->appendRow({new QStandardItem(QString::number(10 + i)), new QStandardItem(i % 2 ? "xa" : "y"),
                          new QStandardItem("3")});
    model->setData(model->index(1, 1), "ba");
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(grid.rowCount(), 0);
    // While detached no source row has a place in the grid, even one that was shown before.
    EXPECT_EQ(grid.gridRowOf(0), -1);

    grid.attachModel();
    EXPECT_FALSE(grid.isModelDetached());
    // The filter set before detaching is applied to the whole model on attaching: 1 + 1 + 25 = 27.
    // Grouping and captions come back in the same way.
    EXPECT_EQ(grid.filteredRecordCount(), 27); // "a", "ba" and the 25 "xa"
    EXPECT_EQ(grid.columnDef("name").caption, "Nom");
    EXPECT_EQ(grid.groupFields(), QStringList{"cond"});
    EXPECT_EQ(grid.rowKind(0), K::GroupHeader);
}

TEST(DataGridFilter, FilterRowMatchesShownTextAndFootersFollow)
{
    auto model = makeModel({{1, "Dupont", 1, 10.0, 100.0, true},
                            {2, "dupuis", 1, 20.0, 100.0, false},
                            {3, "Martin", 1, 30.0, 100.0, true}});
    DataGrid grid;
    grid.setModel(model.get());
    grid.setFooterSummaries({SummaryItem::sum("qpdep", "0")});

    struct Case {
        const char *name;
        const char *field;
        QString text;
        QList<int> rows;
    };
    // "d*is" fits "dupuis" but not "Dupont", which has no "is". Check box columns are matched by 1
    // and 0. For numbers the text shown is searched, so "30" finds the 30 of the third row.
    const QList<Case> cases = {
        {"contains, without regard to case", "name", "DUP", {0, 1}},
        {"star is a wildcard", "name", "d*is", {1}},
        {"numbers match their shown text", "qpdep", "30", {2}},
        {"check box column: ticked", "active", "1", {0, 2}},
        {"check box column: not ticked", "active", "0", {1}},
        {"no match", "name", "zz", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Filters are kept per field, so without this the filter of the previous case could go on
        // hiding rows in the next.
        grid.clearFilters();
        grid.setFilterText(c.field, c.text);
        EXPECT_EQ(grid.filteredSourceRows(), c.rows);
    }
    grid.clearFilters();
    grid.setFilterText("name", "dup");
    // The two names containing "dup" carry 10 and 20; the 30 of Martin is left out.
    EXPECT_EQ(grid.footerText("qpdep"), "30");

    // Typing in the filter row applies after the pause.
    grid.clearFilters();
    grid.setFilterDelay(0);
    grid.setFilterRowVisible(true);
    // The editors of the filter row are found by object name, "filter_" followed by the field.
    auto *edit = grid.findChild<QLineEdit *>("filter_name");
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, "mar");
    // Even with a delay of 0 the filter is applied from the event loop, so the loop has to run
    // before the rows are read.
    QTest::qWait(20);
    EXPECT_EQ(grid.filteredSourceRows(), (QList<int>{2}));
    EXPECT_EQ(grid.filterText("name"), "mar");
}

TEST(DataGridSelection, KeysOfSelectedRowsAndGroups)
{
    auto model = makeModel({{7, "a", 1, 1.0, 1.0, true}, {12, "b", 1, 1.0, 1.0, true}, {20, "c", 2, 1.0, 1.0, true}});
    DataGrid grid;
    grid.setModel(model.get());
    grid.setKeyField("id");

    // With no selection the string and the list of keys are empty, and with no focused row the
    // value is null.
    EXPECT_EQ(grid.selectedKeysAsString(), "");
    EXPECT_TRUE(grid.selectedKeys().isEmpty());
    EXPECT_TRUE(grid.focusedValue("id").isNull());

    grid.selectSourceRows({0, 1});
    EXPECT_EQ(grid.selectedKeysAsString(), "7,12");
    // A new call replaces the earlier selection instead of adding to it.
    grid.selectSourceRows({0});
    EXPECT_EQ(grid.selectedKeysAsString(), "7");
    EXPECT_EQ(grid.focusedValue("id").toInt(), 7);

    // A selected group row brings its rows; selection survives regrouping.
    grid.selectSourceRows({2});
    // Grouping rebuilds the grid rows. Source row 2 moves, yet its key 20 is still the selected
    // one.
    grid.setGroupFields({"cond"});
    EXPECT_EQ(grid.selectedKeysAsString(), "20");
    // Grid row 0 is now the header of the group with cond 1, which holds source rows 0 and 1.
    // Selecting it through the view, as a click would, yields their keys 7 and 12.
    grid.view()->selectionModel()->select(grid.view()->model()->index(0, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(grid.selectedKeysAsString(), "7,12");

    EXPECT_TRUE(grid.locate("id", 12));
    // A successful locate() also moves the focus, here to the source row whose id is 12.
    EXPECT_EQ(grid.focusedSourceRow(), 1);
    EXPECT_FALSE(grid.locate("id", 99));
}

TEST(DataGridSort, SeveralKeysAndLookupsSortByShownText)
{
    auto model = makeModel({{1, "b", 2, 1.0, 1.0, true}, {2, "a", 1, 1.0, 1.0, false}, {3, "c", 1, 1.0, 1.0, true}});
    DataGrid grid;
    grid.setModel(model.get());
    grid.setSortKeys({{"cond", Qt::AscendingOrder}, {"active", Qt::DescendingOrder}});
    // cond comes first: source rows 1 and 2 have 1, row 0 has 2. Between the equal two, active in
    // descending order puts true (row 2) before false (row 1).
    EXPECT_EQ(grid.filteredSourceRows(), (QList<int>{2, 1, 0}));

    // Texts sort without regard to accents or case.
    auto names = makeModel({{1, "Martin", 1, 1.0, 1.0, true}, {2, "école", 1, 1.0, 1.0, true}, {3, "Dupont", 1, 1.0, 1.0, true},
                            {4, "Ecole", 1, 1.0, 1.0, true}, {5, "Éric", 1, 1.0, 1.0, true}});
    DataGrid byName;
    byName.setModel(names.get());
    byName.setSortKeys({{"name", Qt::AscendingOrder}});
    // "école" and "Ecole" compare as equal and keep their source order, 1 then 3. "Éric" sorts
    // after both as if written "Eric", and not behind "Martin" as its character code would have
    // it.
    EXPECT_EQ(byName.filteredSourceRows(), (QList<int>{2, 1, 3, 4, 0}));

    // A lookup column sorts by the text it shows, not by its key.
    ColumnDef cond = grid.columnDef("cond");
    cond.edit.lookup = LookupList::fromItems({{1, "zulu"}, {2, "alpha"}});
    grid.setColumn(cond);
    grid.setSortKeys({{"cond", Qt::AscendingOrder}});
    // Source row 0 has key 2, shown as "alpha", and the other two have key 1, shown as "zulu". By
    // key row 0 would come last.
    EXPECT_EQ(grid.filteredSourceRows().first(), 0);
    EXPECT_EQ(grid.displayText(0, "cond"), "alpha");
}

TEST(DataGridLayout, RoundTripThroughTheRegistry)
{
    auto model = makeModel({{1, "a", 1, 1.0, 1.0, true}, {2, "b", 2, 2.0, 1.0, true}});
    // The name holds a vertical bar, an accent and a backslash, and the backslash splits it into
    // two registry levels.
    const QString key = QStringLiteral("Software\\Zel\\DiDedi\\ListeTest\\vlist|mon\\modèle");
    {
        // This grid is gone before the next one restores, so the values read back can only come
        // from the registry.
        DataGrid grid;
        grid.setLayoutIncludesSummaries(true);
        grid.setModel(model.get());
        grid.setColumnWidth("name", 173);
        grid.setColumnVisible("base", false);
        grid.moveColumn("qpdep", 0);
        grid.setSortKeys({{"name", Qt::DescendingOrder}});
        grid.setGroupFields({"cond"});
        grid.setFooterVisible(true);
        grid.setFooterSummaries({SummaryItem::count("id")});
        grid.setFilterText("name", "a"); // never stored
        grid.saveLayout(key);
    }
    // A template name with a backslash nests its key.
    EXPECT_TRUE(kest::registry::keyExists("Software\\Zel\\DiDedi\\ListeTest\\vlist|mon"));

    DataGrid grid;
    grid.setLayoutIncludesSummaries(true);
    grid.setModel(model.get());
    // Restoring comes after setModel(). If it reports failure the test stops, as the checks below
    // would mean nothing.
    ASSERT_TRUE(grid.restoreLayout(key));
    EXPECT_EQ(grid.columnWidth("name"), 173);
    EXPECT_FALSE(grid.isColumnVisible("base"));
    EXPECT_EQ(grid.visualOrder().first(), "qpdep");
    ASSERT_EQ(grid.sortKeys().size(), 1);
    EXPECT_EQ(grid.sortKeys().first().order, Qt::DescendingOrder);
    EXPECT_EQ(grid.groupFields(), QStringList{"cond"});
    EXPECT_TRUE(grid.isFooterVisible());
    // This grid was never given a summary, so the count of 2 shows that the footer definition
    // travelled with the layout.
    EXPECT_EQ(grid.footerText("id"), "2");
    EXPECT_EQ(grid.filterText("name"), "");

    DataGrid other;
    other.setModel(model.get());
    // A layout that was never saved is reported by the return value.
    EXPECT_FALSE(other.restoreLayout("Software\\Zel\\DiDedi\\ListeTest\\vlist|absent"));
    // A column that may not be shown stays hidden whatever the layout says.
    ColumnDef hiddenForever = other.columnDef("base");
    hiddenForever.visible = false;
    // Hidden and not customizable together rule the column out for the user. The layout saved next
    // says that base is visible, and the column's own definition must win over it.
    hiddenForever.customizable = false;
    other.setColumn(hiddenForever);
    grid.setColumnVisible("base", true);
    grid.saveLayout(key);
    other.restoreLayout(key);
    EXPECT_FALSE(other.isColumnVisible("base"));
}

TEST(DataGridEditors, EditorsWriteTypedValuesIntoTheModel)
{
    auto model = makeModel({{1, "a", 1, 10.0, 100.0, false}});
    DataGrid grid;
    grid.setModel(model.get());
    grid.setEditable(true);
    ColumnDef cond = grid.columnDef("cond");
    cond.edit.lookup = LookupList::fromItems({{1, "un"}, {2, "deux"}});
    grid.setColumn(cond);
    grid.resize(600, 300);
    grid.show();
    QTableView *view = grid.view();
    const int row = grid.gridRowOf(0);

    // The index is looked up anew on each call, since setColumn() and commits may rebuild the
    // grid's rows and columns.
    auto editCell = [&](const QString &field) {
        return openEditor(view, view->model()->index(row, grid.columnOf(field)));
    };

    // Number: French decimal comma.
    auto *number = qobject_cast<QLineEdit *>(editCell("qpdep"));
    ASSERT_NE(number, nullptr);
    number->setText("12,5");
    // setText() changes the editor alone; the model gets the value when the edit is committed.
    grid.commitEdit();
    EXPECT_DOUBLE_EQ(model->index(0, 3).data(Qt::EditRole).toDouble(), 12.5);

    // Emptying a number writes NULL.
    number = qobject_cast<QLineEdit *>(editCell("qpdep"));
    number->clear();
    grid.commitEdit();
    // An empty text must become a null value and not 0, because summaries leave out NULL rows.
    EXPECT_TRUE(model->index(0, 3).data(Qt::EditRole).isNull());

    // Lookup: the chosen key is written at once.
    auto *combo = dynamic_cast<LookupComboBox *>(editCell("cond"));
    ASSERT_NE(combo, nullptr);
    // Setting the index from code does not emit activated(), which Qt keeps for a choice by the
    // user, so the test emits it. Index 1 is the second item, key 2, and it must be in the model
    // before commitEdit() is called.
    combo->setCurrentIndex(1);
    Q_EMIT combo->activated(1);
    EXPECT_EQ(model->index(0, 2).data(Qt::EditRole).toInt(), 2);
    grid.commitEdit();
    EXPECT_EQ(grid.displayText(row, "cond"), "deux");

    // Check box: a click toggles it.
    const QRect cell = view->visualRect(view->model()->index(row, grid.columnOf("active")));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_TRUE(model->index(0, 5).data(Qt::EditRole).toBool());

    // A read-only column opens no editor.
    ColumnDef name = grid.columnDef("name");
    name.edit.readOnly = true;
    grid.setColumn(name);
    // Checked through the item flags: without ItemIsEditable the view has no reason to open an
    // editor, although the grid as a whole is editable.
    EXPECT_FALSE(view->model()->index(row, grid.columnOf("name")).flags() & Qt::ItemIsEditable);
}

TEST(DataGridEditors, ABooleanThatItsModelMarksCheckableTogglesByClickAndSpace)
{
    // A dataset marks its Booleans checkable, not editable; a read-only model marks
    // them neither, and a read-only column keeps its box as it is.
    QStandardItemModel model(3, 1);
    model.setHorizontalHeaderLabels({"iscontrolled"});
    const Qt::ItemFlags checkable = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    const Qt::ItemFlags readOnly = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Rows 0 and 1 can be ticked and row 2 cannot. None of them has ItemIsEditable, so ticking
    // must not depend on that flag.
    for (int r = 0; r < 3; ++r) {
        model.setData(model.index(r, 0), false);
        model.itemFromIndex(model.index(r, 0))->setFlags(r == 2 ? readOnly : checkable);
    }
    DataGrid grid;
    grid.setModel(&model);
    grid.setEditable(true);
    grid.show();
    QTableView *view = grid.view();
    auto cell = [&](int sourceRow) { return view->model()->index(grid.gridRowOf(sourceRow), 0); };
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell(0)).center());
    EXPECT_TRUE(model.index(0, 0).data().toBool());
    view->setCurrentIndex(cell(1));
    // Space acts on the current cell, which is why row 1 is made current first. A second press
    // takes the tick off again.
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_TRUE(model.index(1, 0).data().toBool());
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_FALSE(model.index(1, 0).data().toBool());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell(2)).center());
    // The grid is editable here, yet a cell whose model allows no ticking keeps its value when
    // clicked.
    EXPECT_FALSE(model.index(2, 0).data().toBool());
}

TEST(DataGridEditors, DateEditorTakesFrenchDatesAndEmptyIsNull)
{
    QStandardItemModel model(1, 1);
    model.setHorizontalHeaderLabels({"datecontrat"});
    model.setData(model.index(0, 0), QDate(2020, 1, 2));
    DataGrid grid;
    grid.setModel(&model);
    grid.setEditable(true);
    grid.show();
    QTableView *view = grid.view();
    const QModelIndex idx = view->model()->index(0, 0);
    EXPECT_EQ(grid.displayText(0, "datecontrat"), "02/01/2020");
    // Both entries go through the same cell in turn, so the empty text is typed over the date
    // stored by the first.
    for (const auto &[typed, expected] :
         QList<std::pair<QString, QVariant>>{{"31/12/2024", QDate(2024, 12, 31)}, {"", QVariant()}}) {
        SCOPED_TRACE(typed.toStdString());
        auto *edit = qobject_cast<QLineEdit *>(openEditor(view, idx));
        ASSERT_NE(edit, nullptr);
        edit->setText(typed);
        // The result tells whether the text was accepted; a text that cannot be read makes it
        // false, as the next test shows.
        EXPECT_TRUE(grid.commitEdit());
        EXPECT_EQ(model.index(0, 0).data(Qt::EditRole), expected);
    }
}

TEST(DataGridEditors, TextThatIsNoValueIsToldAndKeptForCorrection)
{
    // However the cell is left (Tab, Return, the navigator's post), a text that does
    // not read as its column's kind says why and stays in its editor; Escape gives the
    // old value back.
    struct Case {
        const char *name;
        QVariant old;
        QString typed;
        QString message;
    };
    // The message names the field, quotes the text as typed and ends with the kind expected, which
    // follows from the old value's type. The last text has twenty digits, more than a 64-bit
    // integer can hold (at most 9223372036854775807).
    const Case cases[] = {
        {"a date that does not exist", QDate(2020, 1, 2), "31/02/2024",
         "Conversion impossible : v = « 31/02/2024 » (date)"},
        {"a time out of range", QTime(10, 0), "99:99:99", "Conversion impossible : v = « 99:99:99 » (heure)"},
        {"a sign alone", 12.5, "-", "Conversion impossible : v = « - » (nombre)"},
        {"an integer too large", qlonglong(7), "99999999999999999999",
         "Conversion impossible : v = « 99999999999999999999 » (nombre entier)"},
    };
    enum class Leave { Tab, Return, Post };
    for (const Case &c : cases) {
        // Four texts times three ways of leaving make twelve runs. Each has its own grid and a
        // cleared dialog script, so a message counted below belongs to this run.
        for (const Leave leave : {Leave::Tab, Leave::Return, Leave::Post}) {
            SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(int(leave)));
            Dialogs::resetScript();
            QStandardItemModel model(1, 2);
            model.setHorizontalHeaderLabels({"v", "w"});
            model.setData(model.index(0, 0), c.old);
            DataGrid grid;
            grid.setModel(&model);
            grid.setEditable(true);
            grid.resize(400, 200);
            grid.show();
            QTableView *view = grid.view();
            const QModelIndex idx = view->model()->index(0, 0);
            auto *edit = qobject_cast<QLineEdit *>(openEditor(view, idx));
            ASSERT_NE(edit, nullptr);
            edit->setFocus();
            // With the old text selected the first key replaces it, and the editor then holds just
            // what was typed.
            edit->selectAll();
            QTest::keyClicks(edit, c.typed);
            switch (leave) {
            case Leave::Tab: QTest::keyClick(edit, Qt::Key_Tab); break;
            case Leave::Return: QTest::keyClick(edit, Qt::Key_Return); break;
            // The grid's own commit reports the refusal by returning false. Tab and Return have no
            // result to look at, so for them the checks below decide.
            case Leave::Post: EXPECT_FALSE(grid.commitEdit()); break;
            }
            QApplication::processEvents();
            // Exactly one message: leaving a cell can touch several paths that commit, and the
            // user must not be told twice.
            EXPECT_EQ(Dialogs::shownTexts(), QStringList{c.message});
            EXPECT_EQ(model.index(0, 0).data(Qt::EditRole), c.old);
            // Asking for the editor again must return the same widget. A new one would mean the
            // refused text had been thrown away.
            ASSERT_TRUE(view->isPersistentEditorOpen(idx) || openEditor(view, idx) == edit)
                << "the editor was closed";
            EXPECT_EQ(edit->text(), c.typed);
            EXPECT_EQ(view->currentIndex(), idx);

            QTest::keyClick(edit, Qt::Key_Escape);
            QApplication::processEvents();
            EXPECT_EQ(model.index(0, 0).data(Qt::EditRole), c.old);
            // Escape gives up the typed text without another attempt to convert it, so no second
            // message appears.
            EXPECT_EQ(Dialogs::shownTexts().size(), 1);
        }
    }
}

TEST(DataGridEditors, TextEditorsStopAtTheLengthTheirFieldHolds)
{
    QStandardItemModel model(1, 1);
    model.setHorizontalHeaderLabels({"code"});
    // The limit comes from the model's header data, as a property of the field and not of the
    // grid's column.
    model.setHeaderData(0, Qt::Horizontal, 5, FieldMaxLengthRole);
    model.setData(model.index(0, 0), QStringLiteral("ab"));
    DataGrid grid;
    grid.setModel(&model);
    grid.setEditable(true);
    grid.show();
    QTableView *view = grid.view();
    const QModelIndex idx = view->model()->index(0, 0);

    Dialogs::resetScript();
    auto *edit = qobject_cast<QLineEdit *>(openEditor(view, idx));
    ASSERT_NE(edit, nullptr);
    // Moves the cursor behind "ab" without selecting it, so typing adds to the text.
    edit->end(false);
    QTest::keyClicks(edit, "cdefg");
    EXPECT_EQ(edit->text(), "abcde"); // typing stops at the limit, silently
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    // A paste that does not fit is cut where it goes, and said: here nothing fits.
    edit->setCursorPosition(1);
    // insert() stands in for a paste. The field already holds 5 of 5 characters, so none of the
    // six fits, the text stays as it was and a message says so.
    edit->insert(QStringLiteral("123456"));
    QApplication::processEvents();
    EXPECT_EQ(edit->text(), "abcde");
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Le texte dépasse 5 caractères : sa fin a été coupée."});
    edit->selectAll();
    edit->insert(QStringLiteral("123456789"));
    QApplication::processEvents();
    // The selected text is replaced, which frees all 5 places: the first five of nine digits stay,
    // and the loss of the rest is told in a second message.
    EXPECT_EQ(edit->text(), "12345");
    EXPECT_EQ(Dialogs::shownTexts().size(), 2);
    EXPECT_TRUE(grid.commitEdit());
    EXPECT_EQ(model.index(0, 0).data(Qt::EditRole).toString(), "12345");
}

TEST(DataGridLooks, RowAndCellStylesReachTheView)
{
    auto model = makeModel({{1, "a", 1, 1.0, 1.0, true}, {2, "b", 1, 1.0, 1.0, false}});
    DataGrid grid;
    grid.setModel(model.get());
    // Style hooks are given the source model and a source row. An empty optional means no style,
    // and the view then gets no value for that role, as the first check shows.
    grid.setRowStyle([](const QAbstractItemModel *m, int row) -> std::optional<CellStyle> {
        if (!m->index(row, 5).data(Qt::EditRole).toBool())
            return CellStyle::background(Qt::yellow);
        return std::nullopt;
    });
    grid.setCellStyle([](const QAbstractItemModel *, int row, const QString &field) -> std::optional<CellStyle> {
        if (row == 1 && field == u"name")
            return CellStyle::text(Qt::red);
        return std::nullopt;
    });
    const QAbstractItemModel *m = grid.view()->model();
    EXPECT_FALSE(m->index(0, 1).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(m->index(1, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::yellow));
    EXPECT_EQ(m->index(1, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    // The name cell of row 1 has both styles: the cell's red text is added to the row's yellow
    // background and does not replace it.
    EXPECT_EQ(m->index(1, 1).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::yellow));
    // A Boolean column offers a check state to the view, which is what draws its box.
    EXPECT_EQ(m->index(0, 5).data(Qt::CheckStateRole).toInt(), Qt::Checked);
}

TEST(DataGridButtons, EachRowShowsItsOwnButtonsAndHintsAndImagesShowNoText)
{
    auto model = makeModel({{1, "a", 1, 10.0, 100.0, true}, {2, "b", 2, 20.0, 100.0, false}});
    DataGrid grid;
    grid.setModel(model.get());
    ColumnDef actions;
    // The model has no such field, so this column lives in the grid alone and gets its content
    // from the hook.
    actions.field = "actions";
    actions.edit.kind = EditorKind::Button;
    actions.edit.rowButtons = [](const QAbstractItemModel *m, int row) {
        QList<EditButton> out;
        // Row 0 gets one button, "a0", and row 1 gets two, "b0" and "b1". At 30 pixels each they
        // fit in the column's 100.
        for (int i = 0; i <= row; ++i) {
            EditButton b;
            b.kind = EditButton::Kind::Text;
            b.caption = m->index(row, 1).data().toString() + QString::number(i);
            b.width = 30;
            out.append(b);
        }
        return out;
    };
    actions.width = 100;
    grid.setColumn(actions);
    ColumnDef state = grid.columnDef("cond");
    state.edit.kind = EditorKind::Image;
    // Even an empty icon counts as the picture: the cell must not fall back to showing its value
    // as text.
    state.edit.imageOf = [](const QVariant &) { return QIcon(); };
    grid.setColumn(state);
    grid.setCellHint([](const QAbstractItemModel *m, int row, const QString &field) {
        return field == "name" ? "hint " + m->index(row, 1).data().toString() : QString();
    });
    grid.resize(600, 200);
    grid.show();
    QApplication::processEvents();

    EXPECT_EQ(grid.rowButtons(0, "actions").size(), 1);
    ASSERT_EQ(grid.rowButtons(1, "actions").size(), 2);
    EXPECT_EQ(grid.rowButtons(1, "actions").at(1).caption, "b1");
    EXPECT_EQ(grid.cellHint(1, "name"), "hint b");
    EXPECT_EQ(grid.cellHint(1, "id"), QString());
    QTableView *view = grid.view();
    const QModelIndex image = view->model()->index(0, grid.columnOf("cond"));
    // The value is withheld from display only; the edit role still gives 1.
    EXPECT_FALSE(image.data(Qt::DisplayRole).isValid());
    EXPECT_EQ(image.data(Qt::EditRole).toInt(), 1);

    QList<QPair<int, int>> clicks;
    QObject::connect(&grid, &DataGrid::rowButtonClicked,
                     [&](int row, const QString &, int button) { clicks.append({row, button}); });
    // The rectangle is in viewport coordinates, ready for the click. Asking for a button the row
    // does not have gives an empty one, as row 0 shows.
    const QRect second = grid.rowButtonRect(1, "actions", 1);
    ASSERT_FALSE(second.isEmpty());
    EXPECT_TRUE(grid.rowButtonRect(0, "actions", 1).isEmpty());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, second.center());
    // The signal carries the source row and the button's place in that row, both counted from 0.
    // The click also moves the focus to the row.
    EXPECT_EQ(clicks, (QList<QPair<int, int>>{{1, 1}}));
    EXPECT_EQ(grid.focusedSourceRow(), 1);
}

TEST(DataGridDrag, KeyMimeCarriesFieldAndKeys)
{
    // makeKeyMime() leaves the object to the caller, hence the unique_ptr.
    std::unique_ptr<QMimeData> mime(DataGrid::makeKeyMime("idoeu", {7, 12}));
    EXPECT_EQ(mime->text(), "7,12");
    const auto drop = DataGrid::decodeKeyMime(mime.get());
    ASSERT_TRUE(drop.has_value());
    EXPECT_EQ(drop->field, "idoeu");
    EXPECT_EQ(drop->keys, (QVariantList{7, 12}));
    QMimeData plain;
    plain.setText("7");
    // Text alone is not taken for keys, even when it looks like one: the field name has to be
    // there for a drop to be understood.
    EXPECT_FALSE(DataGrid::decodeKeyMime(&plain).has_value());
}

TEST(DataGridNavigator, AddedButtonsAndTheHostsHandler)
{
    Dialogs::resetScript();
    auto model = makeModel({{1, "a", 1, 1.0, 1.0, true}, {2, "b", 1, 1.0, 1.0, true}});
    DataGrid grid;
    grid.setModel(model.get());
    GridNavigator *nav = grid.navigator();
    const int first = nav->addButton("Enregistrer la configuration des colonnes", 48);
    EXPECT_EQ(nav->addButton("Optimiser la largeur de toutes les colonnes", 69), first + 1);
    // The same caption and picture number again gives back the first button's index and adds
    // nothing, so a host may repeat its setup.
    EXPECT_EQ(nav->addButton("Enregistrer la configuration des colonnes", 48), first);
    EXPECT_EQ(nav->addedButtonCount(), 2);

    QList<int> seen;
    nav->setClickHandler([&](int button, bool &done) {
        seen.append(button);
        // Setting done tells the navigator that the host has dealt with the click, and its own
        // action is then skipped. For other buttons done is false.
        done = button == GridNavigator::Delete;
    });
    nav->click(GridNavigator::FirstCustom + first);
    grid.setFocusedSourceRow(0);
    nav->click(GridNavigator::Delete); // taken by the host: nothing deleted
    // The handler sees added buttons and built-in ones alike: 16 is FirstCustom + first, 8 is
    // Delete.
    EXPECT_EQ(seen, (QList<int>{16, 8}));
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(nav->infoText(), "2");

    // The grid's own delete asks first; Cancel keeps the row.
    nav->setClickHandler({});
    Dialogs::queueAnswer("Cancel");
    nav->click(GridNavigator::Delete);
    EXPECT_EQ(model->rowCount(), 2);
    Dialogs::queueAnswer("OK");
    nav->click(GridNavigator::Delete);
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{"Supprimer l'enregistrement ?", "Supprimer l'enregistrement ?"}));
    // The script outlives this test, so it is cleared for those that follow.
    Dialogs::resetScript();
}

TEST(DataGridPaint, GroupedGridWithFootersPaints)
{
    // Painting runs every delegate path (group rows, check boxes, buttons,
    // footers); set KEST_UI_SNAPSHOT_DIR to keep the picture for a look.
    auto model = makeModel({{1, "Dupont Jean", 1, 50.0, 80.0, true},
                            {2, "Martin Anne", 1, 50.0, 100.0, false},
                            {3, "Éditions du Nord", 2, 33.33, 100.0, true},
                            {4, "Durand Paul", 2, 33.33, 100.0, true},
                            {5, "Leroy Marc", 2, 33.33, QVariant(), false}});
    DataGrid grid;
    grid.setModel(model.get());
    grid.setColumnCaption("name", "Ayants droit");
    grid.setColumnCaption("cond", "Condition");
    grid.setColumnCaption("qpdep", "DEP");
    grid.setColumnCaption("base", "Base redevance");
    grid.setColumnCaption("active", "Ctrl");
    ColumnDef dep = grid.columnDef("qpdep");
    dep.edit.displayFormat = "0.00 %";
    grid.setColumn(dep);
    ColumnDef cond = grid.columnDef("cond");
    cond.edit.lookup = LookupList::fromItems({{1, "Toutes lignes"}, {2, "Phono seulement"}});
    grid.setColumn(cond);
    ColumnDef open;
    // Another column without a field in the model, here with one fixed set of buttons for all
    // rows.
    open.field = "open";
    open.caption = " ";
    open.edit.kind = EditorKind::Button;
    // The values fill the button's members in the order they are declared, so a new member in the
    // middle would shift them.
    open.edit.buttons = {EditButton{EditButton::Kind::Ellipsis, "Ouvrir", "Ouvrir la fiche", -1, {}, false, 0, true}};
    open.width = 40;
    grid.setColumn(open);
    SummaryItem sum = SummaryItem::sum("qpdep", "0.00 %");
    sum.style = targetRule(100, 1, CellStyle::text(kRed), CellStyle::text(kOrange));
    grid.setFooterSummaries({SummaryItem::label("name", "Total taux"), sum, SummaryItem::count("id")});
    grid.setFooterVisible(true);
    grid.setGroupSummaries({SummaryItem::sum("qpdep", "0.00 %")});
    grid.setGroupFooterMode(GroupFooterMode::WhenExpanded);
    grid.setGroupFields({"cond"});
    grid.setGroupByBoxVisible(true);
    grid.setFilterRowVisible(true);
    grid.navigator()->show();
    grid.setKeyField("id");
    grid.selectSourceRows({2});
    grid.resize(760, 380);
    grid.show();
    // Lets the layout settle before the picture is taken.
    QApplication::processEvents();
    const QPixmap shot = grid.grab();
    // No pixel is compared. The test fails if painting crashes or gives no picture; the look is
    // left to a person.
    EXPECT_FALSE(shot.isNull());
    const QString dir = qEnvironmentVariable("KEST_UI_SNAPSHOT_DIR");
    if (!dir.isEmpty())
        shot.save(dir + "/datagrid.png");
}

namespace {
/// A table whose columns arrive only when it opens, as a query opened after its grid was made.
class LateModel : public QAbstractTableModel
{
public:
    void open()
    {
        // The reset signals tell the grid that columns and rows have appeared, and without them it
        // would go on seeing an empty table.
        beginResetModel();
        m_open = true;
        endResetModel();
    }
    // A valid parent has no children, as a flat table requires; before open() the table is empty
    // at the top level as well.
    int rowCount(const QModelIndex &p = {}) const override { return p.isValid() || !m_open ? 0 : 2; }
    int columnCount(const QModelIndex &p = {}) const override { return p.isValid() || !m_open ? 0 : 3; }
    QVariant data(const QModelIndex &i, int role) const override
    {
        // i is not checked: the cells table has 2 rows and 3 columns, so a change of the counts
        // above must be made here too.
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return {};
        static const char *cells[2][3] = {{"1", "a.first", "x"}, {"2", "b.second", "y"}};
        return QString::fromLatin1(cells[i.row()][i.column()]);
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        static const char *names[] = {"idsetting", "token", "value"};
        // Names are returned even before open(), though columnCount() is 0 then and gives no
        // section to ask about.
        if (o != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::EditRole) || section > 2)
            return {};
        return QString::fromLatin1(names[section]);
    }

private:
    bool m_open = false;
};
} // namespace

TEST(DataGridColumns, DefinitionsMadeBeforeTheFieldsExistApplyOnceTheModelOpens)
{
    LateModel model;
    DataGrid grid;
    grid.setModel(&model);
    ColumnDef token;
    token.field = "token";
    token.caption = "Clé";
    token.edit.readOnly = true;
    ColumnDef value;
    value.field = "value";
    ColumnDef id;
    id.field = "idsetting";
    // As many definitions as the model will have fields.
    grid.setColumns({token, value, id}, true);
    // The definitions come in the order token, value, idsetting, but the model has idsetting
    // first. With equal counts, a check of the number of columns would see no difference, so
    // fields must be matched by name: by position token would show "2" in row 1 and not
    // "b.second".
    model.open();
    ASSERT_EQ(grid.rowCount(), 2);
    EXPECT_EQ(grid.displayText(1, "token"), "b.second");
    EXPECT_EQ(grid.displayText(0, "value"), "x");
    EXPECT_EQ(grid.columnDef("token").caption, "Clé");
    EXPECT_TRUE(grid.columnDef("token").edit.readOnly);
}

TEST(DataGridHeader, AClickOnAHeaderGlyphIsTheHostsAndDoesNotSort)
{
    auto model = makeModel({{1, "b", {}, {}, {}, true}, {2, "a", {}, {}, {}, false}});
    DataGrid grid;
    grid.setModel(model.get());
    grid.resize(900, 300);
    grid.show();
    // A column without a glyph gives an empty rectangle, which means that no part of its header is
    // reserved.
    EXPECT_TRUE(grid.headerGlyphRect("active").isEmpty());
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    grid.setHeaderGlyph("active", QIcon(pixmap));
    EXPECT_FALSE(grid.headerGlyph("active").isNull());
    const QRect glyph = grid.headerGlyphRect("active");
    ASSERT_FALSE(glyph.isEmpty());
    EXPECT_FALSE(grid.view()->model()->headerData(grid.columnOf("active"), Qt::Horizontal, Qt::DecorationRole).isNull());
    QStringList clicks, glyphClicks;
    QObject::connect(&grid, &DataGrid::headerClicked, [&](const QString &f) { clicks << f; });
    QObject::connect(&grid, &DataGrid::headerGlyphClicked, [&](const QString &f) { glyphClicks << f; });

    // Aimed at the middle of the glyph. The host is told by headerGlyphClicked and the sort order
    // must stay empty.
    QTest::mouseClick(grid.headerViewport(), Qt::LeftButton, {}, glyph.center());
    EXPECT_EQ(glyphClicks, QStringList{"active"});
    EXPECT_TRUE(grid.sortKeys().isEmpty());
    // Beside the glyph the click sorts, as on any caption.
    QTest::mouseClick(grid.headerViewport(), Qt::LeftButton, {}, QPoint(glyph.right() + 20, glyph.center().y()));
    // headerClicked comes for both clicks, the one on the glyph included, so a host that tells
    // them apart has to use headerGlyphClicked.
    EXPECT_EQ(clicks, (QStringList{"active", "active"}));
    EXPECT_EQ(glyphClicks.size(), 1);
    ASSERT_EQ(grid.sortKeys().size(), 1);
    EXPECT_EQ(grid.sortKeys().first().field, "active");
    // Without its glyph the column sorts from anywhere.
    grid.setHeaderGlyph("active", QIcon());
    EXPECT_TRUE(grid.headerGlyphRect("active").isEmpty());
}
