/*
 * Draws the cells of the grid, runs their editors, and turns clicks and keys on tick and button
 * cells into model writes, callbacks and signals. An edit goes from createEditor through
 * setEditorData to setModelData, which passes on only a value that differs from the old one. The
 * open editor and a flag for a write in progress are shared between these steps: they decide
 * whether a choice commits at once and whether the editor's focus loss and keys are swallowed.
 * Painting and clicking both place buttons with buttonRects, so the two agree on where a button
 * is. Cells without special drawing are left to QStyledItemDelegate.
 */
#include "DataGrid.h"
#include "DataGrid_p.h"

#include "CellEditors.h"
#include "DisplayFormat.h"
#include "Dialogs.h"
#include "LookupComboBox.h"
#include "ModelFields.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <QScopeGuard>

namespace kest::ui {

GridDelegate::GridDelegate(DataGridPrivate *d, QObject *parent)
    : QStyledItemDelegate(parent)
    , d(d)
{
}

QWidget *GridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                    const QModelIndex &index) const
{
    const DataGridPrivate::Column *c = d->column(index.column());
    if (!c)
        return nullptr;
    const QString field = c->def.field;
    const int column = index.column();
    // The kind and properties of an editor can depend on the row, so the source row is passed
    // along here, and setEditorData and setModelData ask for the kind with the same row.
    const int sourceRow = index.data(SourceRowRole).toInt();
    // createEditor is const, but the callback below emits commitData, which is a non-const signal.
    auto *self = const_cast<GridDelegate *>(this);
    // This is a copy, so the length filled in below does not reach the column's own settings. A
    // maxLength of 0 or less means none was given, and the field's own limit is used.
    EditProperties edit = d->editOf(column, sourceRow);
    if (edit.maxLength <= 0)
        edit.maxLength = fieldMaxLength(d->source, c->sourceColumn);
    // m_editor is set only after this call returns, so a change reported while the new editor is
    // still being built commits nothing. The callbacks outlive this method and therefore capture
    // the field and column by value.
    QWidget *editor = createCellEditor(
        parent, d->kindOf(column, sourceRow), edit,
        [self](QWidget *editor) {
            // A choice made in the editor is written at once, unless the editor is
            // already being written or has been closed.
            if (editor == self->m_editor && !self->m_writing)
                Q_EMIT self->commitData(editor);
        },
        [this, field, column](int button) {
            // The row is looked up when the button is clicked, not when the editor is made. The
            // column's callback runs before the signal is emitted.
            const int src = d->q->focusedSourceRow();
            const EditProperties &props = d->editOf(column, src);
            if (props.onButtonClick)
                props.onButtonClick(button);
            Q_EMIT d->q->editButtonClicked(src, field, button);
        });
    if (editor) {
        setEditorIndex(editor, index);
        m_editor = editor;
    }
    return editor;
}

void GridDelegate::destroyEditor(QWidget *editor, const QModelIndex &index) const
{
    // Only the registered editor is forgotten, so destroying an older one leaves a newer one able
    // to commit. Once cleared, late changes from the closing editor no longer write.
    if (editor == m_editor)
        m_editor = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
}

bool GridDelegate::eventFilter(QObject *object, QEvent *event)
{
    // While the value is written (and a question it asks is open) the editor's
    // loss of focus is not a second way out of it.
    if (m_writing && (event->type() == QEvent::FocusOut || event->type() == QEvent::KeyPress))
        return true;
    return QStyledItemDelegate::eventFilter(object, event);
}

void GridDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    setCellEditorValue(editor, d->kindOf(index.column(), index.data(SourceRowRole).toInt()),
                       index.data(Qt::EditRole));
}

void GridDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    const std::optional<QVariant> value =
        cellEditorValue(editor, d->kindOf(index.column(), index.data(SourceRowRole).toInt()));
    if (!value)
        return; // not a value of its kind: the cell keeps what it had
    const QVariant old = index.data(Qt::EditRole);
    // An editor left as it was writes nothing, so that the row is not marked modified.
    if (isNull(old) == isNull(*value) && old == *value)
        return;
    // An empty text box over a null cell leaves it null. A cell that held "abc" and was emptied
    // does get the empty text.
    if (isNull(old) && value->metaType().id() == QMetaType::QString && value->toString().isEmpty())
        return;
    // Set before setData because that call can open a question and take the focus from the editor.
    // The guard resets the flag however the method is left; if it stayed set, later choices would
    // not commit and the editor's keys would be swallowed.
    m_writing = true;
    const auto done = qScopeGuard([this] { m_writing = false; });
    model->setData(index, *value, Qt::EditRole);
}

void GridDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                        const QModelIndex &) const
{
    QRect r = option.rect;
    // A memo gets room for at least four lines and may hang over the rows below: with a font 16
    // high and a row of 24 it becomes 72 high.
    if (isMemoEditor(editor))
        r.setHeight(qMax(r.height(), 4 * option.fontMetrics.height() + 8));
    editor->setGeometry(r);
}

// Lays the buttons out from the left, 2 pixels from the edge and 2 apart. The result has one entry
// for each button, since paint and editorEvent use the same index for both lists.
QList<QRect> GridDelegate::buttonRects(const QRect &cell, const QList<EditButton> &buttons)
{
    QList<QRect> out;
    int x = cell.left() + 2;
    const int h = cell.height() - 4;
    for (const EditButton &b : buttons) {
        if (!b.visible) {
            // A hidden button takes no space but keeps its place in the list as a null rectangle,
            // which paint skips and which contains no point.
            out.append(QRect());
            continue;
        }
        // A width of 0 or less means automatic: the glyph plus 12, but at least 4 more than the
        // height. In a cell 24 high starting at 100, a narrow glyph gives a button 20 high and 24
        // wide at 102, and the next starts at 128.
        const int w = b.width > 0 ? b.width : qMax(h + 4, QFontMetrics(QApplication::font()).horizontalAdvance(editButtonGlyph(b)) + 12);
        out.append(QRect(x, cell.top() + 2, w, h));
        x += w + 2;
    }
    return out;
}

void GridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto kind = DataGrid::RowKind(index.data(RowKindRole).toInt());
    if (kind == DataGrid::RowKind::GroupHeader)
        return; // the view paints group rows across the width
    const int column = index.column();
    if (kind == DataGrid::RowKind::Data && d->isCheck(column)) {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        // Background and selection as any cell, then the box in the middle.
        opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        opt.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        // When the filter says no, the cell keeps its background and selection but shows no box.
        if (d->checkDrawFilter && !d->checkDrawFilter(index.data(SourceRowRole).toInt(), d->fieldOf(column)))
            return;
        QStyleOptionViewItem box = option;
        const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
        const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, widget);
        box.rect = QRect(option.rect.center().x() - w / 2, option.rect.center().y() - h / 2, w, h);
        box.features |= QStyleOptionViewItem::HasCheckIndicator;
        // The focus was part of the cell drawn above, so the box leaves it out. The box is drawn
        // as enabled whatever the option's state.
        box.state = (option.state & ~QStyle::State_HasFocus) | QStyle::State_Enabled;
        box.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, widget);
        return;
    }
    if (kind == DataGrid::RowKind::Data && d->kindOf(column) == EditorKind::Image) {
        QStyleOptionViewItem opt = option;
        // initStyleOption fills in text and icon from the model, so they are cleared after it;
        // clearing them earlier would have no effect.
        initStyleOption(&opt, index);
        opt.text.clear();
        opt.icon = QIcon();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        const EditProperties &props = d->column(column)->def.edit;
        // Without an imageOf function, or with a null icon from it, the cell stays blank.
        const QIcon icon = props.imageOf ? props.imageOf(index.data(Qt::EditRole)) : QIcon();
        if (!icon.isNull()) {
            const QSize size(16, 16);
            const QRect r(option.rect.center().x() - size.width() / 2, option.rect.center().y() - size.height() / 2,
                          size.width(), size.height());
            icon.paint(painter, r);
        }
        return;
    }
    if (kind == DataGrid::RowKind::Data && d->kindOf(column) == EditorKind::Button) {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        const QList<EditButton> buttons = d->buttonsOf(column, index.data(SourceRowRole).toInt());
        const QList<QRect> rects = buttonRects(option.rect, buttons);
        for (int i = 0; i < rects.size(); ++i) {
            if (rects.at(i).isNull())
                continue;
            const EditButton &b = buttons.at(i);
            QStyleOptionButton button;
            button.rect = rects.at(i);
            button.state = b.enabled ? QStyle::State_Enabled | QStyle::State_Raised : QStyle::State_Raised;
            // A shared image index of 0 or more wins over the button's own icon; the glyph is
            // drawn only when the chosen icon is null.
            const QIcon icon = b.imageIndex >= 0 ? sharedImage(b.imageIndex) : b.icon;
            if (!icon.isNull()) {
                button.icon = icon;
                button.iconSize = QSize(16, 16);
            } else {
                button.text = editButtonGlyph(b);
            }
            style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
        }
        return;
    }
    QStyledItemDelegate::paint(painter, option, index);
}

// Returning true tells the view that the event is used up, so it does not go on to open an editor
// for it.
bool GridDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                               const QModelIndex &index)
{
    const auto kind = DataGrid::RowKind(index.data(RowKindRole).toInt());
    if (kind != DataGrid::RowKind::Data)
        return false;
    const int column = index.column();
    if (d->kindOf(column) == EditorKind::Button) {
        // The button acts on release. Press and double click are swallowed, while other events,
        // such as keys, are passed back as unused.
        if (event->type() != QEvent::MouseButtonRelease)
            return event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
        const auto *me = static_cast<QMouseEvent *>(event);
        const EditProperties &props = d->column(column)->def.edit;
        const int src = index.data(SourceRowRole).toInt();
        const QList<EditButton> buttons = d->buttonsOf(column, src);
        const QList<QRect> rects = buttonRects(option.rect, buttons);
        for (int i = 0; i < rects.size(); ++i) {
            if (!rects.at(i).contains(me->position().toPoint()))
                continue;
            // A disabled button uses up the click without moving the focus or calling anything.
            if (!buttons.at(i).enabled)
                return true;
            // The focus moves first, so a handler that asks for the focused row gets the row of
            // the clicked button.
            d->q->setFocusedSourceRow(src);
            if (props.onButtonClick)
                props.onButtonClick(i);
            Q_EMIT d->q->rowButtonClicked(src, d->fieldOf(column), i);
            return true;
        }
        // A release beside the buttons is used up as well.
        return true;
    }
    if (d->isCheck(column)) {
        if (!(index.flags() & Qt::ItemIsUserCheckable))
            return false;
        bool toggle = false;
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *me = static_cast<QMouseEvent *>(event);
            toggle = me->button() == Qt::LeftButton && option.rect.contains(me->position().toPoint());
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            // The release after a double click toggles on its own, so two quick clicks toggle
            // twice and end where they began.
            return true;
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            toggle = key == Qt::Key_Space || key == Qt::Key_Select;
        }
        if (!toggle)
            return false;
        // Anything but Checked turns to Checked, a partly ticked value included. The result of
        // setData is passed on, so a write the model refuses counts as unused.
        const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool GridDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                             const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip) {
        // A hint given by the model comes before the cell's text and is shown even if the text
        // fits.
        const QString hint = index.data(CellHintRole).toString();
        if (!hint.isEmpty()) {
            QToolTip::showText(event->globalPos(), hint, view);
            return true;
        }
        const QString text = index.data(Qt::DisplayRole).toString();
        QFont font = option.font;
        // The text is measured in the cell's own font if the model gives one, as a bold text may
        // be cut where a plain one fits. With the margin of 8, a text 95 wide in a cell of 100
        // counts as cut.
        const QVariant f = index.data(Qt::FontRole);
        if (f.isValid())
            font = f.value<QFont>();
        // Only a cut text shows itself whole.
        if (!text.isEmpty() && QFontMetrics(font).horizontalAdvance(text) + 8 > option.rect.width()) {
            QToolTip::showText(event->globalPos(), text, view);
            return true;
        }
        // Takes away a tip left from the cell before; returning true keeps the base class from
        // showing its own.
        QToolTip::hideText();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace kest::ui
