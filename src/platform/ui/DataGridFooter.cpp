/*
 * Draws the strip of summary values under the grid and keeps each value beneath its column. The
 * summary items and their values are two lists held by the private object and matched by index.
 * itemRect turns an item into a rectangle from the view's horizontal header, and painting, eliding
 * and tips all go through it, so they agree on where a text lies. No geometry is kept between
 * calls: it is worked out again from the header each time.
 */
#include "DataGrid.h"
#include "DataGrid_p.h"

#include "CellEditors.h"
#include "DisplayFormat.h"
#include "Dialogs.h"
#include "LookupComboBox.h"
#include "ModelFields.h"
#include "platform/registry/Registry.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QSet>
#include <QToolTip>

namespace kest::ui {

FooterBar::FooterBar(DataGridPrivate *d, QWidget *parent)
    : QWidget(parent)
    , d(d)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int FooterBar::lineCount() const
{
    int lines = 1;
    for (const SummaryItem &s : std::as_const(d->footerItems))
        lines = qMax(lines, s.line + 1);
    return lines;
}

QSize FooterBar::sizeHint() const
{
    // The same line height is computed in itemRect and contextMenuEvent; all three must change
    // together.
    const int h = fontMetrics().height() + 6;
    return QSize(100, h * lineCount() + 2);
}

// Returns an empty rectangle for an item whose field has no column or whose column is hidden;
// callers skip on that.
QRect FooterBar::itemRect(int item) const
{
    const SummaryItem &s = d->footerItems.at(item);
    const int c = d->columnOf(s.field);
    const QHeaderView *h = d->view->horizontalHeader();
    if (c < 0 || h->isSectionHidden(c))
        return {};
    // Section positions count from the viewport's left edge, so x0 adds whatever the view keeps to
    // the left of it.
    const int x0 = d->view->viewport()->geometry().x();
    const int lineH = fontMetrics().height() + 6;
    QRect cell(x0 + h->sectionViewportPosition(c), 1 + s.line * lineH, h->sectionSize(c), lineH);
    const QVariant &v = d->footerValues().at(item);
    const bool label = s.kind == SummaryKind::Custom && !toNumber(v).has_value();
    if (!label)
        return cell;
    // A caption runs on over the next cells of its line that show nothing, as a
    // spreadsheet's text does, so that a narrow first column does not cut it.
    QSet<int> taken;
    // Visual positions are collected, not logical ones, because columns can be moved and the
    // caption grows over its neighbours on screen. Hidden sections are skipped before this set is
    // consulted, so a summary on a hidden column does not stop a caption.
    for (int k = 0; k < d->footerItems.size(); ++k)
        if (k != item && d->footerItems.at(k).line == s.line) {
            const int other = d->columnOf(d->footerItems.at(k).field);
            if (other >= 0)
                taken.insert(h->visualIndex(other));
        }
    for (int visual = h->visualIndex(c) + 1; visual < h->count(); ++visual) {
        const int logical = h->logicalIndex(visual);
        if (h->isSectionHidden(logical))
            continue;
        if (taken.contains(visual))
            break;
        // The 8 pixels are the margins of 4 on both sides that paintEvent leaves around the text.
        const int need = fontMetrics().horizontalAdvance(d->summaryText(s, v)) + 8;
        if (cell.width() >= need)
            break;
        // setRight takes the last pixel inside the rectangle, hence the -1: a section at 100 that
        // is 50 wide ends at 149.
        cell.setRight(x0 + h->sectionViewportPosition(logical) + h->sectionSize(logical) - 1);
    }
    return cell;
}

QString FooterBar::shownText(int item) const
{
    const SummaryItem &s = d->footerItems.at(item);
    const QString text = d->summaryText(s, d->footerValues().at(item));
    const QRect cell = itemRect(item);
    return cell.isEmpty() ? QString() : fontMetrics().elidedText(text, Qt::ElideRight, cell.width() - 8);
}

bool FooterBar::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // A text cut where it is drawn shows whole as a tip.
        auto *help = static_cast<QHelpEvent *>(event);
        for (int i = 0; i < d->footerItems.size(); ++i) {
            const QRect cell = itemRect(i);
            if (!cell.contains(help->pos()))
                continue;
            const QString text = d->summaryText(d->footerItems.at(i), d->footerValues().at(i));
            // Comparing the elided text with the full one tells whether anything was cut, with no
            // second measurement.
            if (shownText(i) != text) {
                QToolTip::showText(help->globalPos(), text, this, cell);
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void FooterBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), kFooterColor);
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(0, 0, width(), 0);
    const int x0 = d->view->viewport()->geometry().x();
    const QList<QVariant> &values = d->footerValues();
    // Set after the top rule is drawn, so the rule spans the whole bar while scrolled cells stay
    // within the view's columns.
    p.setClipRect(QRect(x0, 0, d->view->viewport()->width(), height()));
    for (int i = 0; i < d->footerItems.size(); ++i) {
        const SummaryItem &s = d->footerItems.at(i);
        const QRect cell = itemRect(i);
        if (cell.isEmpty())
            continue;
        const QVariant &v = values.at(i);
        const std::optional<CellStyle> st = s.style ? s.style(v) : std::nullopt;
        QFont f = font();
        if (st)
            f = st->applied(f);
        p.setFont(f);
        if (st && st->backgroundColor)
            p.fillRect(cell.adjusted(1, 1, -1, -1), *st->backgroundColor);
        p.setPen(st && st->textColor ? *st->textColor : palette().color(QPalette::WindowText));
        // A value held as a string is left aligned below whatever its kind; other values go right
        // when they are numeric or come from a built-in summary.
        const bool number = s.kind != SummaryKind::Custom || toNumber(v).has_value();
        p.drawText(cell.adjusted(4, 0, -4, 0),
                   Qt::AlignVCenter | (number && v.metaType().id() != QMetaType::QString ? Qt::AlignRight : Qt::AlignLeft),
                   shownText(i));
    }
}

void FooterBar::contextMenuEvent(QContextMenuEvent *event)
{
    const QHeaderView *h = d->view->horizontalHeader();
    const int x = event->pos().x() - d->view->viewport()->geometry().x();
    const int logical = h->logicalIndexAt(x);
    if (logical < 0)
        return;
    const int lineH = fontMetrics().height() + 6;
    const int line = qBound(0, (event->pos().y() - 1) / lineH, lineCount() - 1);
    Q_EMIT d->q->footerContextMenuRequested(d->fieldOf(logical), line, event->globalPos());
}

} // namespace kest::ui
