// The check selector of the grid (ticks bound to the selection), the value lists of
// its filter row and the pictures shown before a column's text.
#include "platform/ui/DataGrid.h"
#include "platform/ui/DataGridCheckSelector.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using namespace kest::ui;

namespace {

/// id, kind, name
std::unique_ptr<QStandardItemModel> makeModel()
{
    auto m = std::make_unique<QStandardItemModel>(0, 3);
    m->setHorizontalHeaderLabels({"id", "kind", "name"});
    const QList<QVariantList> rows = {{7, "b", "Zoé"}, {12, "a", "alain"}, {20, "b", "Bruno"}, {21, "a", "alain"}};
    for (const QVariantList &r : rows) {
        QList<QStandardItem *> items;
        for (const QVariant &v : r) {
            auto *it = new QStandardItem;
            it->setData(v, Qt::EditRole);
            items << it;
        }
        m->appendRow(items);
    }
    return m;
}

} // namespace

TEST(DataGridCheckSelector, TicksAreTheSelectionAndTheHeaderTicksAllOrNone)
{
    auto model = makeModel();
    DataGrid grid;
    grid.setModel(model.get());
    grid.setKeyField("id");
    EXPECT_FALSE(hasCheckSelector(grid));
    setCheckSelector(grid, true);
    ASSERT_TRUE(hasCheckSelector(grid));
    EXPECT_TRUE(grid.view()->verticalHeader()->isVisibleTo(&grid));
    auto *all = grid.findChild<QCheckBox *>("checkSelectorAll");
    ASSERT_NE(all, nullptr);

    EXPECT_EQ(checkSelectorState(grid), Qt::Unchecked);
    // a row's tick adds that row alone, a second click takes it off
    toggleRowCheck(grid, 0);
    toggleRowCheck(grid, 2);
    EXPECT_EQ(grid.selectedKeysAsString(), "7,20");
    EXPECT_EQ(checkSelectorState(grid), Qt::PartiallyChecked);
    EXPECT_EQ(all->checkState(), Qt::PartiallyChecked);
    toggleRowCheck(grid, 0);
    EXPECT_EQ(grid.selectedKeysAsString(), "20");

    // the header's tick: all rows, then none once all are ticked
    toggleCheckSelectorAll(grid);
    EXPECT_EQ(grid.selectedKeysAsString(), "7,12,20,21");
    EXPECT_EQ(all->checkState(), Qt::Checked);
    toggleCheckSelectorAll(grid);
    EXPECT_EQ(grid.selectedKeysAsString(), "");
    EXPECT_EQ(all->checkState(), Qt::Unchecked);

    // a click on the header's box does the same; a selection made otherwise shows
    QTest::mouseClick(all, Qt::LeftButton);
    EXPECT_EQ(grid.selectedKeysAsString(), "7,12,20,21");
    grid.selectSourceRows({1});
    EXPECT_EQ(all->checkState(), Qt::PartiallyChecked);

    // group rows have no tick; every data row ticked is all, whatever the groups
    grid.clearSelection();
    grid.setGroupFields({"kind"});
    ASSERT_EQ(grid.rowKind(0), DataGrid::RowKind::GroupHeader);
    toggleRowCheck(grid, 0);
    EXPECT_EQ(grid.selectedKeysAsString(), "");
    toggleCheckSelectorAll(grid);
    EXPECT_EQ(checkSelectorState(grid), Qt::Checked);

    setCheckSelector(grid, false);
    EXPECT_FALSE(hasCheckSelector(grid));
    EXPECT_EQ(grid.findChild<QCheckBox *>("checkSelectorAll"), nullptr);
}

TEST(DataGridFilterValueLists, TheListOffersEachShownTextOnceAndAChoiceFiltersExactly)
{
    auto model = makeModel();
    DataGrid grid;
    grid.setModel(model.get());
    grid.setFilterDelay(0);
    setFilterValueLists(grid, true);
    grid.setFilterRowVisible(true);
    EXPECT_EQ(filterValueList(grid, "name"), (QStringList{"alain", "Bruno", "Zoé"}));
    EXPECT_EQ(filterValueList(grid, "id"), (QStringList{"7", "12", "20", "21"}));

    auto *combo = grid.findChild<QComboBox *>("filter_name");
    ASSERT_NE(combo, nullptr);
    ASSERT_TRUE(combo->isEditable());
    combo->showPopup();
    EXPECT_EQ(combo->count(), 3);
    combo->hidePopup();
    // a chosen value keeps the rows that show exactly it
    auto *kinds = grid.findChild<QComboBox *>("filter_kind");
    ASSERT_NE(kinds, nullptr);
    kinds->showPopup();
    kinds->hidePopup();
    Q_EMIT kinds->activated(0);
    QTest::qWait(20);
    EXPECT_EQ(grid.filteredSourceRows(), (QList<int>{1, 3}));
    grid.clearFilters();
    // a typed text filters by "contains"
    QTest::keyClicks(combo->lineEdit(), "run");
    QTest::qWait(20);
    EXPECT_EQ(grid.filteredSourceRows(), (QList<int>{2}));
    EXPECT_EQ(grid.filterText("name"), "run");
}

TEST(DataGridLooks, APictureByValueShowsBeforeTheText)
{
    auto model = makeModel();
    DataGrid grid;
    grid.setModel(model.get());
    EditProperties p;
    p.kind = EditorKind::Lookup;
    p.lookup = LookupList::fromItems({{"a", "Alpha"}, {"b", "Bravo"}});
    QPixmap red(8, 8);
    red.fill(Qt::red);
    const QIcon icon(red);
    p.imageOf = [icon](const QVariant &v) { return v.toString() == "a" ? icon : QIcon(); };
    grid.setColumnEdit("kind", p);
    const QModelIndex first = grid.view()->model()->index(grid.gridRowOf(1), grid.columnOf("kind"));
    EXPECT_EQ(first.data(Qt::DisplayRole).toString(), "Alpha");
    EXPECT_FALSE(first.data(Qt::DecorationRole).value<QIcon>().isNull());
    const QModelIndex other = grid.view()->model()->index(grid.gridRowOf(0), grid.columnOf("kind"));
    EXPECT_TRUE(other.data(Qt::DecorationRole).value<QIcon>().isNull());
}
