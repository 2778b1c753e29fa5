// The report designer driven through its methods, its keys and the mouse: a
// cell moved and resized on the grid, its properties changed, cells added and
// deleted, undone and redone, saved as the report's layout and restored.
#include "platform/report/ReportDesigner.h"
#include "platform/ui/Dialogs.h"
#include "SampleReport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kest::report;

namespace {

// Each call builds a new report of the same name. The saved layout is found by that name, so a
// layout saved from one copy applies to the next.
Report sample()
{
    return test::sampleReport(QStringLiteral("EssaiDesigner"));
}

// The layout folder is shared by the whole process. It is pointed at a temporary folder for the
// test and put back afterwards, so saved layouts neither reach the real folder nor pass from one
// test to another.
class ReportDesignerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Read before the folder is changed; TearDown needs the old value.
        previous = layoutFolder();
        setLayoutFolder(folder.path());
        kest::ui::Dialogs::resetScript();
    }
    void TearDown() override { setLayoutFolder(previous); }
    QTemporaryDir folder;
    QString previous;
};

// The key of the band that the tests reach in the definition as pages[0].sections[0].data.
const QString Data = QStringLiteral("s:Lines/data");

} // namespace

TEST_F(ReportDesignerTest, CellsMoveOnTheGridTakeTheirPropertiesAndEveryChangeIsUndone)
{
    ReportDesigner designer(sample());
    // The JSON text stands for the whole definition, so comparing two texts shows whether undo and
    // redo missed any property it holds.
    const QByteArray original = layoutJson(designer.definition());
    ASSERT_TRUE(designer.select(Data, 1));
    // The cell starts at 150 mm: a shift of 2.4 lands on 152 on the grid, and 0.3 falls back to 0.
    designer.moveCell(2.4, 0.3);
    EXPECT_EQ(designer.cell()->rect, QRectF(152, 0, 30, 5));
    designer.setGrid(0.5);
    auto *canvas = designer.findChild<QWidget *>(QStringLiteral("Canvas"));
    ASSERT_NE(canvas, nullptr);
    // An arrow key moves the cell by one grid step, and with Shift it changes the size: x goes
    // from 152 to 152.5 and the height from 5 to 5.5.
    QTest::keyClick(canvas, Qt::Key_Right);
    QTest::keyClick(canvas, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(designer.cell()->rect, QRectF(152.5, 0, 30, 5.5));

    designer.setCellProperty(QStringLiteral("text"), QStringLiteral("Ligne de droits"));
    designer.setCellProperty(QStringLiteral("bold"), true);
    designer.setCellProperty(QStringLiteral("fontSize"), 12.0);
    designer.setCellProperty(QStringLiteral("align"), QStringLiteral("right"));
    designer.setCellProperty(QStringLiteral("bandHeight"), 8.2);
    EXPECT_TRUE(designer.cell()->font.bold());
    // The mask leaves out the vertical flags, which share the same value.
    EXPECT_EQ(designer.cell()->alignment & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // A computed cell keeps its value: its text cannot be typed over.
    ASSERT_TRUE(designer.select(Data, 0));
    designer.setCellProperty(QStringLiteral("text"), QStringLiteral("x"));
    EXPECT_TRUE(designer.cell()->text.isEmpty());

    EXPECT_EQ(designer.fields(), (QStringList{QStringLiteral("montant"), QStringLiteral("titre")}));
    // A field that is not in the list above is refused, and the call returns false.
    EXPECT_FALSE(designer.addFieldCell(QStringLiteral("isrc")));
    EXPECT_TRUE(designer.addFieldCell(QStringLiteral("montant")));
    ASSERT_TRUE(designer.select(QStringLiteral("pageHeader"), 0));
    // The page header has no rows behind it, so it offers no field.
    EXPECT_TRUE(designer.fields().isEmpty());
    designer.deleteCell();
    EXPECT_TRUE(designer.definition().pages[0].pageHeader.cells.empty());

    // layoutReport() takes a report it may change, while definition() hands out a const one.
    const LaidOutReport edited = layoutReport(const_cast<Report &>(designer.definition()));
    const QString text = edited.pageText(0);
    EXPECT_FALSE(text.contains(QStringLiteral("Relevé de droits")));
    EXPECT_TRUE(text.contains(QStringLiteral("Ligne de droits")));
    EXPECT_TRUE(text.contains(QStringLiteral("12.5")));
    const QByteArray changed = layoutJson(designer.definition());

    // The deletion was the last edit, so a single undo brings the header cell back.
    designer.undo();
    EXPECT_EQ(designer.definition().pages[0].pageHeader.cells.size(), 1u);
    while (designer.canUndo())
        designer.undo();
    EXPECT_EQ(layoutJson(designer.definition()), original);
    while (designer.canRedo())
        designer.redo();
    EXPECT_EQ(layoutJson(designer.definition()), changed);
}

TEST_F(ReportDesignerTest, TheMouseDragsACellOnTheGridAtEveryZoom)
{
    ReportDesigner designer(sample());
    designer.resize(1200, 800);
    designer.show();
    auto *canvas = designer.findChild<QWidget *>(QStringLiteral("Canvas"));
    ASSERT_NE(canvas, nullptr);
    for (const double zoom : {2.0, 2.5}) {
        SCOPED_TRACE(zoom);
        // The zoom is reached by steps, and the small tolerance avoids one step too many when the
        // sum is a rounding error short.
        while (designer.zoom() < zoom - 1e-9)
            designer.zoomIn();
        ASSERT_NEAR(designer.zoom(), zoom, 1e-9);
        // Strips: a caption of 16 pixels above each band; the data band after the header.
        const int top = 16 + int(std::lround(10 * zoom)) + 16;
        const QRectF before = designer.definition().pages[0].sections[0].data.cells[1].rect;
        // The cell is taken 2 mm from its left edge and 3 pixels below its top, away from the
        // borders. At zoom 2, with the cell at 150 mm, that is the point (304, 55).
        const QPoint grab(int((before.x() + 2) * zoom), top + int(before.y() * zoom) + 3);
        QTest::mousePress(canvas, Qt::LeftButton, {}, grab);
        // The event names the left button as held and no button as its cause, which is how a
        // widget sees a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(grab + QPoint(int(10.4 * zoom), 0)), canvas->mapToGlobal(QPointF(grab)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, grab + QPoint(int(10.4 * zoom), 0));
        EXPECT_EQ(designer.selectedBand(), Data);
        EXPECT_EQ(designer.selectedCell(), 1);
        // The drag is 20 pixels at zoom 2, exactly 10 mm, and 26 pixels at 2.5, or 10.4 mm, which
        // the grid brings to 10.
        EXPECT_EQ(designer.cell()->rect, before.translated(10, 0));
        // One undo is enough: press, move and release make a single step.
        designer.undo();
        EXPECT_EQ(designer.definition().pages[0].sections[0].data.cells[1].rect, before);
    }
    // An answer is ready in case closing asks a question, so the test does not wait for a user.
    kest::ui::Dialogs::queueAnswer(QStringLiteral("No"));
    designer.close();
}

TEST_F(ReportDesignerTest, SavingWritesTheLayoutTheNextReportUsesAndTheOriginalComesBack)
{
    // The designer is not touched again after close(); from then on the spy and the saved file
    // answer for it.
    auto *designer = new ReportDesigner(sample());
    QSignalSpy closed(designer, &ReportDesigner::closed);
    ASSERT_TRUE(designer->select(Data, 1));
    // Moves the cell from 150 mm to the left edge of its band, which is why it is found on the
    // page margin below.
    designer->moveCell(-150, 0);
    designer->setCellProperty(QStringLiteral("text"), QStringLiteral("Nouvelle ligne"));
    // Closing asks to save the changes.
    kest::ui::Dialogs::queueAnswer(QStringLiteral("Yes"));
    designer->close();
    EXPECT_EQ(closed.count(), 1);
    ASSERT_TRUE(QFile::exists(layoutFileName(QStringLiteral("EssaiDesigner"))));

    Report next = sample();
    // The saved layout is applied to the report in place, so the layout below already shows the
    // new text.
    EXPECT_TRUE(loadSavedLayout(next).isEmpty());
    const LaidOutReport laid = layoutReport(next);
    const auto it = std::find_if(laid.pages[0].items.begin(), laid.pages[0].items.end(),
                                 [](const PlacedItem &i) { return i.text == QStringLiteral("Nouvelle ligne"); });
    ASSERT_NE(it, laid.pages[0].items.end());
    EXPECT_DOUBLE_EQ(it->rect.left(), laid.pages[0].margins.left());

    // A designer opened again shows the saved layout; the original comes back
    // after a confirmation, and the file is gone.
    ReportDesigner again(sample());
    // The designer was given the built-in report and found the saved layout by itself.
    EXPECT_EQ(layoutJson(again.definition()), layoutJson(next));
    kest::ui::Dialogs::queueAnswer(QStringLiteral("No"));
    again.restoreOriginal();
    // After a "No" the saved file is still there; the deletion comes with the "Yes" below.
    EXPECT_TRUE(hasLayout(next));
    kest::ui::Dialogs::queueAnswer(QStringLiteral("Yes"));
    again.restoreOriginal();
    EXPECT_FALSE(hasLayout(next));
    Report builtIn = sample();
    // The fresh report gets its layout keys first, so that it is compared in the same form as the
    // designer's copy.
    stampLayoutKeys(builtIn);
    EXPECT_EQ(layoutJson(again.definition()), layoutJson(builtIn));
    EXPECT_FALSE(again.isModified());
}
