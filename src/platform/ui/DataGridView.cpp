/*
 * Handles the table's painting, input, editing and key drops on top of QTableView. Rows here are
 * grid rows, which include group headers and footers, so handlers ask d->model for a row's kind
 * and translate to a source row where data is meant. Editors pass through m_guard on commit and
 * close, which can keep one open. Scrolling and resizing also refresh the footer and the optional
 * top header, so d->footer must exist before either happens.
 */
#include "DataGrid.h"
#include "DataGrid_p.h"
#include "platform/db/DbError.h"

#include "CellEditors.h"
#include "DisplayFormat.h"
#include "Dialogs.h"
#include "LookupComboBox.h"
#include "ModelFields.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <QScopeGuard>

#include <QTimer>

namespace kest::ui {

GridTableView::GridTableView(DataGridPrivate *d, QWidget *parent)
    : QTableView(parent)
    , d(d)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAlternatingRowColors(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // With no triggers set, user input opens no editor until other code sets some; edit() below
    // reads the same setting.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

// Focus may sit in a child of a composite editor, so the walk goes up to the widget lying directly
// in the viewport. If focus is elsewhere, the current cell's editor is used, or null when it has
// none.
QWidget *GridTableView::openEditor() const
{
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (w->parentWidget() == viewport())
            return w;
    const QModelIndex current = currentIndex();
    return current.isValid() && isPersistentEditorOpen(current) ? indexWidget(current) : nullptr;
}

bool GridTableView::commitOpenEditor()
{
    if (QWidget *e = openEditor()) {
        commitData(e);
        // commitData() returns nothing, so a refusal is read from the guard. Closing after one
        // would lose the text still to be corrected.
        if (e == m_guard.refused())
            return false;
        closeEditor(e, QAbstractItemDelegate::NoHint);
    }
    return true;
}

void GridTableView::commitData(QWidget *editor)
{
    const QPersistentModelIndex index = editorIndex(editor);
    // The source row is passed along because a row can have its own editor kind, different from
    // its column's. An editor without a valid index skips the check.
    if (index.isValid()
        && !m_guard.allowCommit(this, editor, d->kindOf(index.column(), index.data(SourceRowRole).toInt()),
                                d->caption(index.column())))
        return;
    QTableView::commitData(editor);
}

bool GridTableView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    if (index.isValid() && d->editStartFilter && d->model->kind(index.row()) == DataGrid::RowKind::Data
        && (index.flags() & Qt::ItemIsEditable) && !isPersistentEditorOpen(index)) {
        // Only an edit that would open an editor is asked about: a click that
        // merely selects goes on as usual.
        const bool opens = trigger == AllEditTriggers || (editTriggers() & trigger);
        // AllEditTriggers is what a programmatic edit(index) passes, so such calls are asked about
        // too, even while the view's own triggers are off.
        if (opens && !d->editStartFilter(d->model->sourceRow(index.row()), d->fieldOf(index.column())))
            return false;
    }
    return QTableView::edit(index, trigger, event);
}

void GridTableView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (m_guard.allowClose(this, editor, hint))
        QTableView::closeEditor(editor, hint);
}

void GridTableView::cancelOpenEditor()
{
    // This is the hint the standard delegate sends for Escape. Nothing is committed first, so the
    // model keeps its old value.
    if (QWidget *e = openEditor())
        closeEditor(e, QAbstractItemDelegate::RevertModelCache);
}

void GridTableView::paintEvent(QPaintEvent *event)
{
    // The cells are painted first so that the bands cover them in group rows.
    QTableView::paintEvent(event);
    if (!d->model->grouped())
        return;
    // Group rows run across the whole width, whatever the columns.
    QPainter p(viewport());
    const int first = rowAt(0);
    const int last = rowAt(viewport()->height() - 1);
    const int rows = model()->rowCount();
    // rowAt() gives -1 when the rows end above the bottom edge, so painting then runs to the last
    // row. With no rows the end is -1 and the loop does not start.
    const int end = last < 0 ? rows - 1 : last;
    for (int r = qMax(0, first); r <= end && r < rows; ++r) {
        if (d->model->kind(r) != DataGrid::RowKind::GroupHeader)
            continue;
        const QRect band(0, rowViewportPosition(r), viewport()->width(), rowHeight(r));
        const bool selected = selectionModel() && selectionModel()->isRowSelected(r, QModelIndex());
        p.fillRect(band, selected ? palette().color(QPalette::Highlight).lighter(160) : kGroupRowColor);
        p.setPen(palette().color(QPalette::Mid));
        p.drawLine(band.bottomLeft(), band.bottomRight());
        const int level = d->model->groupLevel(r);
        // Each level indents by 18 pixels: level 2 puts the arrow at x = 42 and the text at 60.
        // mousePressEvent() repeats this formula for its click area, so change both together.
        const int indent = 6 + level * 18;
        QStyleOption arrow;
        arrow.rect = QRect(indent, band.top() + (band.height() - 12) / 2, 12, 12);
        arrow.palette = palette();
        style()->drawPrimitive(d->model->isExpanded(r) ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowRight,
                               &arrow, &p, this);
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(band.adjusted(indent + 18, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   model()->index(r, 0).data(Qt::DisplayRole).toString());
    }
}

void GridTableView::mousePressEvent(QMouseEvent *event)
{
    const int row = rowAt(event->position().toPoint().y());
    if (row >= 0 && d->model->kind(row) == DataGrid::RowKind::GroupHeader) {
        const int indent = 6 + d->model->groupLevel(row) * 18;
        // Everything left of the arrow toggles too, plus 4 pixels to its right: at level 2 that is
        // x below 58. Bands do not scroll sideways, so the viewport position needs no offset.
        if (event->position().x() < indent + 16) {
            d->model->setExpanded(row, !d->model->isExpanded(row));
            return;
        }
    }
    QTableView::mousePressEvent(event);
}

void GridTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && d->model->kind(index.row()) == DataGrid::RowKind::GroupHeader) {
        d->model->setExpanded(index.row(), !d->model->isExpanded(index.row()));
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
    // The base handler runs first because it may open an editor; the signal goes out only if none
    // is open afterwards.
    if (index.isValid() && d->model->kind(index.row()) == DataGrid::RowKind::Data && !openEditor())
        Q_EMIT d->q->cellDoubleClicked(d->model->sourceRow(index.row()), d->fieldOf(index.column()));
}

void GridTableView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    if (current.isValid() && d->model->kind(current.row()) == DataGrid::RowKind::GroupHeader) {
        if (event->key() == Qt::Key_Plus || event->key() == Qt::Key_Right) {
            d->model->setExpanded(current.row(), true);
            return;
        }
        if (event->key() == Qt::Key_Minus || event->key() == Qt::Key_Left) {
            d->model->setExpanded(current.row(), false);
            return;
        }
    }
    // While an editor is open, Enter falls through to the base class. Otherwise the key is
    // consumed here even when there is no next cell.
    if (d->enterMovesNext && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && state() != QAbstractItemView::EditingState) {
        const QModelIndex next = moveCursor(QAbstractItemView::MoveNext, event->modifiers());
        if (next.isValid())
            setCurrentIndex(next);
        return;
    }
    QTableView::keyPressEvent(event);
}

void GridTableView::keyboardSearch(const QString &search)
{
    if (!d->incrementalSearch) {
        QTableView::keyboardSearch(search);
        return;
    }
    // Keys typed in quick succession make one text; a pause starts a new one.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - d->searchTime > QApplication::keyboardInputInterval())
        d->searchText.clear();
    d->searchTime = now;
    d->searchText += search;
    // Keys that lead to no match are taken off again: if "Sm" was found and "x" fails, a following
    // "i" searches for "Smi".
    if (!d->q->searchIncrementally(d->searchText))
        d->searchText.chop(search.size());
}

void GridTableView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    // Both signals below carry the grid row, unlike cellDoubleClicked, which carries the source
    // row. Group header rows are reported as cells.
    const QString field = d->fieldOf(index.column());
    if (d->model->kind(index.row()) == DataGrid::RowKind::GroupFooter)
        Q_EMIT d->q->groupFooterContextMenuRequested(index.row(), field, event->globalPos());
    else
        Q_EMIT d->q->cellContextMenuRequested(index.row(), field, event->globalPos());
}

bool GridTableView::acceptsDrop(const QMimeData *mime) const
{
    if (!d->keyDropHandler || !mime || !mime->hasFormat(DataGrid::keyMimeType()))
        return false;
    if (!d->keyDropFilter)
        return true;
    // The keys are decoded only when a filter needs their field; without a filter the format alone
    // decides.
    const std::optional<DataGrid::KeyDrop> drop = DataGrid::decodeKeyMime(mime);
    return drop && d->keyDropFilter(drop->field);
}

void GridTableView::dragEnterEvent(QDragEnterEvent *event)
{
    if (acceptsDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void GridTableView::dragMoveEvent(QDragMoveEvent *event)
{
    if (acceptsDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void GridTableView::dropEvent(QDropEvent *event)
{
    std::optional<DataGrid::KeyDrop> drop = DataGrid::decodeKeyMime(event->mimeData());
    // The drag starts in an inner view, so its parents are searched for the grid that owns it. A
    // drag from another application has no source object, and the loop does not run.
    for (QObject *o = event->source(); drop && o; o = o->parent())
        if (auto *grid = qobject_cast<DataGrid *>(o)) {
            drop->source = grid;
            break;
        }
    if (!drop || !d->keyDropHandler || (d->keyDropFilter && !d->keyDropFilter(drop->field))) {
        event->ignore();
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    // The target is -1 for a drop outside the rows or on a group row, so the handler must expect
    // it.
    const int target = index.isValid() ? d->model->sourceRow(index.row()) : -1;
    // The handler has the last word: if it returns false, the drop is reported as ignored.
    if (d->keyDropHandler(*drop, target))
        event->acceptProposedAction();
    else
        event->ignore();
}

void GridTableView::startDrag(Qt::DropActions)
{
    if (d->keyField.isEmpty())
        return;
    const QVariantList keys = d->q->selectedKeys();
    if (keys.isEmpty())
        return;
    // Qt deletes the drag object after exec(), and the drag owns its mime data, so neither is
    // freed here.
    auto *drag = new QDrag(this);
    drag->setMimeData(DataGrid::makeKeyMime(d->keyField, keys));
    drag->exec(Qt::CopyAction);
}

void GridTableView::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    // Only a sideways move shifts the columns, which the footer, top header and filter editors
    // must follow. The cast requires the horizontal header to be a FilterHeader.
    if (dx != 0) {
        d->footer->update();
        if (d->topHeader)
            d->topHeader->update();
        static_cast<FilterHeader *>(horizontalHeader())->placeEditors();
    }
}

void GridTableView::updateGeometries()
{
    QTableView::updateGeometries();
    // The tick lies over the header corner, so it is placed again whenever the view lays out its
    // headers.
    if (d->checkAll)
        d->updateCheckSelector();
}

void GridTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    d->footer->update();
    if (d->topHeader)
        d->topHeader->update();
}

} // namespace kest::ui
