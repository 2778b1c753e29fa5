// The vertical grid's picture rows (emptied by Backspace, on the row or in its
// editor) and ticked drop-downs (stored value to ticks and back, the text shown).
#include "platform/ui/CellEditors.h"
#include "platform/ui/VerticalGrid.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace kest::ui;

namespace {

// The buffer writes straight into the byte array, so the picture is encoded in memory with no
// file. At 6 by 3 pixels it is far smaller than the row's 60, so a tall row can come only from
// pictureHeight.
QByteArray png()
{
    QImage image(6, 3, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(PictureRows, BackspaceEmptiesThePictureOnTheRowAndInItsEditor)
{
    // A fresh grid is built for each pass, since the first one leaves its value null and would
    // prove nothing for the second.
    for (bool inEditor : {false, true}) {
        SCOPED_TRACE(inEditor ? "editor" : "row");
        VerticalGrid grid;
        // With the triggers off no key press opens an editor by itself: the first pass sends
        // Backspace to the row, and only editRow() opens an editor in the second.
        grid.setEditTriggers(QAbstractItemView::NoEditTriggers);
        VerticalGrid::Row r;
        r.name = "logo";
        r.caption = "Logo";
        r.edit.kind = EditorKind::Picture;
        r.edit.pictureHeight = 60;
        grid.addRow(r);
        grid.setValue("logo", png());
        grid.show();
        EXPECT_GE(grid.rowHeight("logo"), 60);
        EXPECT_EQ(grid.displayText("logo"), QString());
        // Checked before the key is sent, as the final null test would also pass for a picture
        // that was never stored.
        EXPECT_FALSE(pictureOf(grid.value("logo")).isNull());
        grid.setCurrentRow("logo");
        QWidget *target = &grid;
        if (inEditor) {
            grid.editRow("logo");
            target = grid.findChild<QWidget *>(QStringLiteral("kestPictureEdit"));
            ASSERT_NE(target, nullptr);
        }
        QTest::keyClick(target, Qt::Key_Backspace);
        QApplication::processEvents();
        EXPECT_TRUE(grid.value("logo").isNull());
    }
}

TEST(TickedDropDowns, TheValueTicksItemsAndTheTicksGiveTheValue)
{
    EditProperties e;
    e.kind = EditorKind::CheckedCombo;
    e.nullText = "<none>";
    e.lookup = LookupList::fromItems({{1, "One"}, {2, "Two"}, {3, "Three"}});
    // A value is the keys of the ticked items joined with "+".
    e.valueToStates = [](const QVariant &v) {
        // Splitting an empty text gives one empty key, which matches no item, so nothing is
        // ticked. "3+1" gives true, false, true.
        const QStringList keys = v.toString().split(u'+');
        return QList<bool>{keys.contains("1"), keys.contains("2"), keys.contains("3")};
    };
    // States arrive in the order of the items, so the keys are joined in that order whatever the
    // stored one was: true, false, true gives "1+3".
    e.statesToValue = [](const QList<bool> &s) {
        QStringList keys;
        for (int i = 0; i < s.size(); ++i)
            if (s.at(i))
                keys << QString::number(i + 1);
        return QVariant(keys.join(u'+'));
    };
    EXPECT_EQ(checkedItemsText(e, QStringLiteral("3+1")), "One, Three");
    EXPECT_EQ(checkedItemsText(e, QString()), "<none>");

    QWidget parent;
    QWidget *editor = createCellEditor(&parent, EditorKind::CheckedCombo, e, {}, {});
    ASSERT_NE(editor, nullptr);
    setCellEditorValue(editor, EditorKind::CheckedCombo, QStringLiteral("2"));
    EXPECT_EQ(cellEditorValue(editor, EditorKind::CheckedCombo)->toString(), "2");
    // Setting a value replaces the earlier ticks; if item 2 stayed ticked, this would read back as
    // "1+2+3".
    setCellEditorValue(editor, EditorKind::CheckedCombo, QStringLiteral("1+3"));
    EXPECT_EQ(cellEditorValue(editor, EditorKind::CheckedCombo)->toString(), "1+3");
}
