// The check selector of DataGrid (ticks on the rows and in the header, bound to
// the selection) and the value lists of the filter row.

#include "DataGridCheckSelector.h"
#include "DataGrid.h"
#include "DataGrid_p.h"

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace kest::ui {

// ---------------------------------------------------------------- row ticks

CheckSelectorHeader::CheckSelectorHeader(DataGridPrivate *d, QWidget *parent)
    : QHeaderView(Qt::Vertical, parent)
    , d(d)
{
    setSectionsClickable(false);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Fixed);
}

// The width is the style's tick width plus 10, and 12 more for the row indicator: a 13 pixel tick
// gives 23, or 35 with the indicator. The 12 must match the strip paintSection cuts off for the
// mark.
QSize CheckSelectorHeader::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    // The row indicator, when shown, sits on the left of the tick.
    s.setWidth(style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) + 10 + (d->rowIndicator ? 12 : 0));
    return s;
}

void CheckSelectorHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    painter->fillRect(rect, palette().base());
    // Group rows get the background and no tick, in step with toggleRow, which ignores them.
    if (d->model->kind(logicalIndex) != DataGrid::RowKind::Data)
        return;
    QRect boxArea = rect;
    if (d->rowIndicator) {
        const QRect mark(rect.left(), rect.top(), 12, rect.height());
        if (d->view->currentIndex().row() == logicalIndex)
            painter->drawText(mark, Qt::AlignCenter, QStringLiteral("▸"));
        // QRect::right() is left plus width minus 1, so a strip that starts at 0 ends at 11 and
        // the tick's area begins at 12.
        boxArea.setLeft(mark.right() + 1);
    }
    QStyleOptionButton box;
    const int w = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
    const int h = style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this);
    box.rect = QRect(boxArea.center().x() - w / 2, boxArea.center().y() - h / 2, w, h);
    // The tick is read from the selection at each paint and stored nowhere, so a change of
    // selection needs only a repaint to show.
    const bool on = d->view->selectionModel() && d->view->selectionModel()->isRowSelected(logicalIndex, {});
    box.state = QStyle::State_Enabled | (on ? QStyle::State_On : QStyle::State_Off);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, this);
}

// The base handler is not called, so a press here does none of the header's own selecting or
// resizing. Below the last row logicalIndexAt gives -1 and nothing happens.
void CheckSelectorHeader::mousePressEvent(QMouseEvent *event)
{
    const int row = logicalIndexAt(event->position().toPoint());
    if (row >= 0)
        d->toggleRow(row);
}

void CheckSelectorHeader::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A quick second click is a second tick, not an edit.
    mousePressEvent(event);
}

void DataGridPrivate::updateCheckSelector()
{
    // Testing checkAll covers checkHeader too: setCheckSelector sets the header before the tick
    // and clears it after.
    if (!checkAll)
        return;
    const QHeaderView *vh = view->verticalHeader();
    const QHeaderView *hh = view->horizontalHeader();
    const int frame = view->frameWidth();
    const QSize hint = checkAll->sizeHint();
    const int width = vh->width();
    const int height = hh->isVisible() ? hh->height() : hint.height();
    // Over the corner, at the height of the captions (the filter row is below them).
    const int captionHeight = qMin(height, hh->QHeaderView::sizeHint().height());
    // Centred over the corner: a tick 20 wide over a header 35 wide starts 7 pixels in. When the
    // tick is larger than the corner, qMax keeps it from starting outside the frame and qMin cuts
    // its size down.
    checkAll->setGeometry(frame + qMax(0, (width - hint.width()) / 2), frame + qMax(0, (captionHeight - hint.height()) / 2),
                          qMin(width, hint.width()), qMin(captionHeight, hint.height()));
    // Setting the state from code would emit toggled and stateChanged; while blocked, the box does
    // not report it as a change.
    const QSignalBlocker block(checkAll);
    checkAll->setCheckState(checkState());
    checkAll->raise();
    checkAll->show();
    checkHeader->viewport()->update();
}

void setCheckSelector(DataGrid &grid, bool on)
{
    DataGridPrivate *d = DataGridPrivate::of(grid);
    // Without this stop, a second call with true would build another header and another tick.
    if (on == hasCheckSelector(grid))
        return;
    if (on) {
        d->checkHeader = new CheckSelectorHeader(d, d->view);
        d->view->setVerticalHeader(d->checkHeader);
        d->checkHeader->setDefaultSectionSize(d->view->fontMetrics().height() + 8);
        d->checkHeader->show();
        d->view->setCornerButtonEnabled(false);
        d->checkAll = new QCheckBox(d->view);
        d->checkAll->setObjectName(QStringLiteral("checkSelectorAll"));
        d->checkAll->setTristate(true);
        d->checkAll->setFocusPolicy(Qt::NoFocus);
        // A click moves the tristate box to its own next state (from unticked to partly) before
        // clicked is emitted. toggleAll does not look at that state; it goes by the selection and
        // ends by setting the box from it.
        QObject::connect(d->checkAll, &QCheckBox::clicked, d, [d] { d->toggleAll(); });
        QObject::connect(&grid, &DataGrid::selectionChanged, d, [d] { d->updateCheckSelector(); });
        QObject::connect(d->model, &QAbstractItemModel::modelReset, d, [d] { d->updateCheckSelector(); });
        QObject::connect(d->model, &QAbstractItemModel::rowsInserted, d, [d] { d->updateCheckSelector(); });
        QObject::connect(d->model, &QAbstractItemModel::rowsRemoved, d, [d] { d->updateCheckSelector(); });
        d->updateCheckSelector();
    } else {
        delete d->checkAll;
        d->checkAll = nullptr;
        // The view deletes the header it replaces when that is its own child, so checkHeader is
        // only cleared below, not deleted.
        auto *plain = new QHeaderView(Qt::Vertical, d->view);
        d->view->setVerticalHeader(plain);
        plain->hide();
        // The same row height as with the selector on, so that switching it leaves the rows as
        // tall as they were.
        plain->setDefaultSectionSize(d->view->fontMetrics().height() + 8);
        plain->setSectionResizeMode(QHeaderView::Fixed);
        d->checkHeader = nullptr;
        d->view->setCornerButtonEnabled(true);
    }
}

bool hasCheckSelector(const DataGrid &grid) { return DataGridPrivate::of(grid)->checkHeader != nullptr; }

Qt::CheckState checkSelectorState(const DataGrid &grid) { return DataGridPrivate::of(grid)->checkState(); }

void toggleCheckSelectorAll(DataGrid &grid) { DataGridPrivate::of(grid)->toggleAll(); }

void toggleRowCheck(DataGrid &grid, int gridRow) { DataGridPrivate::of(grid)->toggleRow(gridRow); }

// Counts the data rows and those selected among them; group rows count for neither. With 4 data
// rows and 1 group row, 4 selected give Checked and 3 give PartiallyChecked.
Qt::CheckState DataGridPrivate::checkState() const
{
    int data = 0, ticked = 0;
    const QItemSelectionModel *sel = view->selectionModel();
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->kind(r) != DataGrid::RowKind::Data)
            continue;
        ++data;
        if (sel && sel->isRowSelected(r, {}))
            ++ticked;
    }
    // This test comes first so that a grid without data rows, where both counts are 0, is
    // Unchecked and not Checked.
    if (ticked == 0)
        return Qt::Unchecked;
    return ticked == data ? Qt::Checked : Qt::PartiallyChecked;
}

void DataGridPrivate::toggleAll()
{
    // A partly ticked state selects the rest; only a full one clears.
    if (checkState() == Qt::Checked)
        q->clearSelection();
    else
        q->selectAll();
    // Needed even when the selection did not change and so sent no signal: on an empty grid the
    // click has already moved the box to partly, and this puts it back to unticked.
    updateCheckSelector();
}

void DataGridPrivate::toggleRow(int gridRow)
{
    if (gridRow < 0 || gridRow >= model->rowCount() || model->kind(gridRow) != DataGrid::RowKind::Data)
        return;
    QItemSelectionModel *sel = view->selectionModel();
    if (!sel)
        return;
    const QModelIndex index = model->index(gridRow, 0);
    // Toggle without Clear leaves the other rows' selection alone, and Rows widens the one index
    // to its whole row.
    sel->select(index, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
    // NoUpdate moves the current row without touching the selection just made.
    sel->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    updateCheckSelector();
}

// ---------------------------------------------------------------- filter value lists

QStringList DataGridPrivate::valueList(int column) const
{
    QStringList values;
    if (!source || column < 0 || column >= int(columns.size()))
        return values;
    // Texts are compared exactly, so "Oslo" and "oslo" are both offered. Empty texts are left out.
    QSet<QString> seen;
    const int n = source->rowCount();
    for (int r = 0; r < n; ++r) {
        const QString text = displayText(r, column);
        if (text.isEmpty() || seen.contains(text))
            continue;
        seen.insert(text);
        values << text;
    }
    // A lookup column shows texts even where its stored values are numbers, so it is sorted as
    // text.
    if (isNumeric(column) && kindOf(column) != EditorKind::Lookup) {
        // Numbers shown with a decimal comma sort by their value.
        std::stable_sort(values.begin(), values.end(), [](const QString &a, const QString &b) {
            // Non-breaking spaces go and the comma becomes a point, so "1 234,5" with such a space
            // counts as 1234.5, and 9 comes before 10. A text that does not parse counts as 0, and
            // the stable sort keeps equal values in row order.
            return QString(a).remove(QChar(0xA0)).replace(u',', u'.').toDouble()
                   < QString(b).remove(QChar(0xA0)).replace(u',', u'.').toDouble();
        });
    } else {
        // As the grid sorts its texts.
        std::stable_sort(values.begin(), values.end(), [](const QString &a, const QString &b) {
            return QString::localeAwareCompare(a.toCaseFolded(), b.toCaseFolded()) < 0;
        });
    }
    return values;
}

void setFilterValueLists(DataGrid &grid, bool on)
{
    DataGridPrivate *d = DataGridPrivate::of(grid);
    d->filterValueLists = on;
    // With the filter row hidden only the flag is stored; there are no shown editors to rebuild.
    if (d->header->filterVisible())
        d->header->rebuildEditors();
}

bool filterValueLists(const DataGrid &grid) { return DataGridPrivate::of(grid)->filterValueLists; }

// valueList answers a column index out of range with an empty list, so the result of columnOf is
// not tested here.
QStringList filterValueList(const DataGrid &grid, const QString &field)
{
    const DataGridPrivate *d = DataGridPrivate::of(grid);
    return d->valueList(d->columnOf(field));
}

} // namespace kest::ui
