/*
 * Draws a row of captions above a grid's column headers, each over the columns of its band, and
 * orders or hides those columns with their band. The band list held by the grid is the shared
 * state: the setters change it and repaint the header, and painting reads it together with the
 * current order, width and visibility of the sections. No layout is cached, so a column dragged
 * away from its band is drawn as a separate run at the next paint.
 */
#include "BandedGrid.h"

#include <QHeaderView>
#include <QPainter>
#include <QTableView>

namespace kest::ui {

class BandedGrid::BandHeader : public QWidget
{
public:
    explicit BandHeader(BandedGrid *grid)
        : QWidget(grid)
        , m_grid(grid)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return QSize(100, fontMetrics().height() + 8); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QTableView *view = m_grid->view();
        const QHeaderView *h = view->horizontalHeader();
        // Section positions are measured from the viewport's left edge. x0 brings them into this
        // widget's coordinates, and the clip keeps a band whose columns are partly scrolled out
        // from being drawn outside the column area.
        const int x0 = view->viewport()->geometry().x();
        p.fillRect(rect(), palette().color(QPalette::Button));
        p.setClipRect(QRect(x0, 0, view->viewport()->width(), height()));
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        for (const Band &band : std::as_const(m_grid->m_bands)) {
            if (!band.visible)
                continue;
            // A band draws over each run of its visible columns that stand side by side.
            int runStart = -1, runEnd = -1;
            // Draws the run collected so far and closes it. A runStart of -1 means no run is open,
            // so the call after the loop draws nothing if the last run has already ended.
            auto flush = [&] {
                if (runStart < 0)
                    return;
                const QRect r(x0 + runStart, 0, runEnd - runStart, height());
                p.setPen(palette().color(QPalette::Mid));
                p.drawRect(r.adjusted(0, 0, -1, -1));
                p.setPen(palette().color(QPalette::ButtonText));
                p.drawText(r.adjusted(4, 0, -4, 0), Qt::AlignCenter,
                           p.fontMetrics().elidedText(band.caption, Qt::ElideRight, r.width() - 8));
                runStart = -1;
            };
            for (int v = 0; v < h->count(); ++v) {
                const int logical = h->logicalIndex(v);
                // A hidden column does not end a run: its neighbours on both sides stand side by
                // side on screen.
                if (h->isSectionHidden(logical))
                    continue;
                const QString field = m_grid->columnDef(logical).field;
                const bool mine = band.fields.contains(field, Qt::CaseInsensitive);
                if (mine) {
                    const int left = h->sectionViewportPosition(logical);
                    if (runStart < 0)
                        runStart = left;
                    // The run keeps its first left edge and takes the right edge of its latest
                    // column: columns 80 and 60 wide starting at 10 give 10 to 150.
                    runEnd = left + h->sectionSize(logical);
                } else {
                    flush();
                }
            }
            flush();
        }
    }

private:
    BandedGrid *m_grid;
};

BandedGrid::BandedGrid(QWidget *parent)
    : DataGrid(parent)
    , m_header(new BandHeader(this))
{
    setTopHeader(m_header);
    QHeaderView *h = view()->horizontalHeader();
    connect(h, &QHeaderView::sectionResized, m_header, qOverload<>(&QWidget::update));
    connect(h, &QHeaderView::sectionMoved, m_header, qOverload<>(&QWidget::update));
    connect(h, &QHeaderView::geometriesChanged, m_header, qOverload<>(&QWidget::update));
}

BandedGrid::~BandedGrid() = default;

// The first band of that name wins. The setters ignore -1, and isBandVisible answers false for it.
int BandedGrid::bandIndex(const QString &name) const
{
    for (int i = 0; i < m_bands.size(); ++i)
        if (m_bands.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void BandedGrid::setBands(const QList<Band> &bands)
{
    m_bands = bands;
    int visual = 0;
    for (const Band &b : std::as_const(m_bands))
        for (const QString &f : b.fields) {
            // A field without a column uses up no position: with A, B, C listed and B absent, A is
            // sent to 0 and C to 1.
            if (columnOf(f) < 0)
                continue;
            moveColumn(f, visual++);
            if (!b.visible)
                setColumnVisible(f, false);
        }
    m_header->update();
}

void BandedGrid::setBandVisible(const QString &name, bool visible)
{
    const int i = bandIndex(name);
    if (i < 0)
        return;
    m_bands[i].visible = visible;
    for (const QString &f : std::as_const(m_bands[i].fields)) {
        // Showing a band shows the columns its definition allows.
        const ColumnDef def = columnDef(f);
        setColumnVisible(f, visible && (def.visible || def.customizable));
    }
    m_header->update();
}

bool BandedGrid::isBandVisible(const QString &name) const
{
    const int i = bandIndex(name);
    return i >= 0 && m_bands.at(i).visible;
}

void BandedGrid::setBandCaption(const QString &name, const QString &caption)
{
    const int i = bandIndex(name);
    if (i < 0)
        return;
    m_bands[i].caption = caption;
    m_header->update();
}

QString BandedGrid::bandOf(const QString &field) const
{
    for (const Band &b : m_bands)
        if (b.fields.contains(field, Qt::CaseInsensitive))
            return b.name;
    return {};
}

} // namespace kest::ui
