// The in-memory table: rows kept in the order of their index, texts cut to their
// field's size, look-ups, and the model a grid or a lookup box reads.
#include "platform/db/MemTable.h"

#include "platform/ui/ModelFields.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using kest::db::MemTable;

namespace {

// Column order matters to the tests below: they address Name as column 0 and overloaded as column
// 2. The third value of a field is its size, so a Name is cut to five characters.
MemTable filters()
{
    return MemTable({{"Name", QMetaType::QString, 5}, {"Type", QMetaType::QString, 0},
                     {"overloaded", QMetaType::Bool, 0}});
}

// Reads "name" although the field is declared as "Name", so these checks also rely on field
// look-up ignoring case.
QStringList names(const MemTable &t)
{
    QStringList out;
    for (int row = 0; row < t.recordCount(); ++row)
        out << t.value(row, "name").toString();
    return out;
}

} // namespace

TEST(MemTable, RowsFollowTheIndexAndEqualKeysKeepTheirOrder)
{
    MemTable t = filters();
    t.appendRecord({{"Name", "beta"}, {"Type", "1"}});
    t.appendRecord({{"Name", "Alpha"}});
    t.setIndexFieldNames({"Name"});
    EXPECT_EQ(names(t), QStringList({"Alpha", "beta"}));
    // The index compares without case, so "BETA" equals "beta" and goes behind it, at row 2. The
    // return value is the row where the record landed, not the old count.
    EXPECT_EQ(t.appendRecord({{"Name", "BETA"}, {"Type", "2"}}), 2); // after the equal key
    EXPECT_EQ(t.appendRecord({}), 0);                                // NULL first
    // Row 0 is the NULL record just added. Its new key sorts last, so the others shift up by one
    // and the record ends at row 3. A caller has to go on with the returned row, as the old number
    // now means "Alpha".
    EXPECT_EQ(t.setValue(0, "Name", "Zulu-long"), 3);                // moves, cut to five characters
    EXPECT_EQ(names(t), QStringList({"Alpha", "beta", "BETA", "Zulu-"}));
    EXPECT_EQ(t.value(1, "Type"), QVariant("1"));
    // Unlike the index, locate tells case apart: it passes over "beta" at row 1 and stops at row
    // 2.
    EXPECT_EQ(t.locate("Name", "BETA"), 2);
    EXPECT_EQ(t.locate("Name", "gamma"), -1);
    // Reading is lenient where writing is strict. An unset field and a row out of range both give
    // an invalid QVariant, while an unknown field or row throws on a write.
    EXPECT_FALSE(t.value(0, "overloaded").isValid());
    EXPECT_FALSE(t.value(99, "Name").isValid());
    EXPECT_THROW(t.appendRecord({{"nosuch", 1}}), std::invalid_argument);
    EXPECT_THROW(t.setValue(9, "Name", "x"), std::invalid_argument);
    t.clear();
    EXPECT_EQ(t.recordCount(), 0);
}

TEST(MemTable, ViewsSeeNamedTypedFieldsAndOneResetPerUpdate)
{
    MemTable t = filters();
    QSignalSpy resets(&t, &QAbstractItemModel::modelReset);
    t.beginUpdate();
    t.appendRecord({{"Name", "a"}, {"overloaded", true}});
    t.appendRecord({{"Name", "b"}, {"overloaded", false}});
    t.endUpdate();
    // The two appends between beginUpdate and endUpdate are folded into a single modelReset, so a
    // view reloads once.
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(kest::ui::fieldName(&t, 2), "overloaded");
    EXPECT_EQ(kest::ui::fieldColumn(&t, "NAME"), 0);
    EXPECT_EQ(t.headerData(2, Qt::Horizontal, kest::ui::FieldTypeRole).toInt(), int(QMetaType::Bool));
    EXPECT_EQ(t.data(t.index(0, 2), Qt::CheckStateRole), QVariant(Qt::Checked));
    EXPECT_EQ(t.data(t.index(1, 0)), QVariant("b"));
    EXPECT_EQ(t.rowCount(), 2);
}

TEST(MemTable, EditableTablesTakeViewEditsAndRows)
{
    MemTable t = filters();
    t.appendRecord({{"Name", "a"}});
    EXPECT_FALSE(t.setData(t.index(0, 0), "x")) << "read-only until made editable";
    EXPECT_FALSE(t.insertRows(0, 1));
    t.setEditable(true);
    EXPECT_TRUE(t.flags(t.index(0, 0)) & Qt::ItemIsEditable);
    QSignalSpy changed(&t, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(t.setData(t.index(0, 0), "abcdefgh"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(t.value(0, "Name"), QVariant("abcde")) << "cut to the field's size";
    // A check box hands over its state as an int under CheckStateRole; the table stores it as a
    // bool, as the next check shows.
    EXPECT_TRUE(t.setData(t.index(0, 2), int(Qt::Checked), Qt::CheckStateRole));
    EXPECT_EQ(t.value(0, "overloaded"), QVariant(true));
    ASSERT_TRUE(t.insertRows(1, 2));
    EXPECT_EQ(t.recordCount(), 3);
    EXPECT_FALSE(t.value(2, "Name").isValid());
    // Takes "abcde" and one blank row away, which leaves one blank row. The next call asks for two
    // and is refused as a whole: removeRecord still finds that last row.
    EXPECT_TRUE(t.removeRows(0, 2));
    EXPECT_EQ(t.recordCount(), 1);
    EXPECT_FALSE(t.removeRows(0, 2)) << "beyond the last row";
    EXPECT_TRUE(t.removeRecord(0));
    EXPECT_EQ(t.recordCount(), 0);
}
