#include "DataGrid.h"
#include "DataGrid_p.h"

#include "CellEditors.h"
#include "DisplayFormat.h"
#include "Dialogs.h"
#include "LookupComboBox.h"
#include "ModelFields.h"
#include "platform/registry/Registry.h"

#include <QContextMenuEvent>
#include <QPainter>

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
    const int h = fontMetrics().height() + 6;
    return QSize(100, h * lineCount() + 2);
}

void FooterBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), kFooterColor);
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(0, 0, width(), 0);
    const QHeaderView *h = d->view->horizontalHeader();
    const int x0 = d->view->viewport()->geometry().x();
    const int lineH = fontMetrics().height() + 6;
    const QList<QVariant> &values = d->footerValues();
    p.setClipRect(QRect(x0, 0, d->view->viewport()->width(), height()));
    for (int i = 0; i < d->footerItems.size(); ++i) {
        const SummaryItem &s = d->footerItems.at(i);
        const int c = d->columnOf(s.field);
        if (c < 0 || h->isSectionHidden(c))
            continue;
        const QRect cell(x0 + h->sectionViewportPosition(c), 1 + s.line * lineH, h->sectionSize(c), lineH);
        const QVariant &v = values.at(i);
        const std::optional<CellStyle> st = s.style ? s.style(v) : std::nullopt;
        QFont f = font();
        if (st)
            f = st->applied(f);
        p.setFont(f);
        if (st && st->backgroundColor)
            p.fillRect(cell.adjusted(1, 1, -1, -1), *st->backgroundColor);
        p.setPen(st && st->textColor ? *st->textColor : palette().color(QPalette::WindowText));
        const bool number = s.kind != SummaryKind::Custom || toNumber(v).has_value();
        p.drawText(cell.adjusted(4, 0, -4, 0),
                   Qt::AlignVCenter | (number && v.metaType().id() != QMetaType::QString ? Qt::AlignRight : Qt::AlignLeft),
                   d->summaryText(s, v));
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
