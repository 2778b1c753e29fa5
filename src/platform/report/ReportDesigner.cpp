/*
 * Lets the user rearrange a report by editing a working copy, m_report, that is laid over the
 * untouched m_builtIn. The selection is held as a page index, a band key and a cell index, and
 * bandRef() and cell() turn it into pointers into m_report. Canvas input, tool bar actions and
 * property rows end up in methods that wrap their edit in change(), which stores the layout as
 * JSON for undo, runs the edit and calls refresh() to redraw and refill. Those pointers go stale
 * once m_report is replaced or a band's cell list changes, so edits look them up again. A mouse
 * drag is the exception: it takes one snapshot and then writes to the cell directly.
 */
#include "platform/report/ReportDesigner.h"

#include "l10n/LanguageManager.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/VerticalGrid.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

namespace kest::report {

namespace {

constexpr int TitleHeight = 16; // pixels of a band's caption strip
constexpr int HandleSize = 6;   // pixels of the resize corner

QString ft(const QString &component, const QString &property, const QString &text)
{
    return l10n::FormText(QStringLiteral("ReportDesigner"), component, property, text);
}

// Message texts are looked up under a key built from the given name, so "Str_NewText" becomes
// "@ReportDesigner.Str_NewText". The name is plain ASCII, but the French text holds accents and
// must be decoded as UTF-8.
QString lt(const char *name, const char *french)
{
    return l10n::LangText(QStringLiteral("@ReportDesigner.") + QLatin1String(name), QString::fromUtf8(french));
}

/// What a cell shows in the designer: its static text, its field, or its name.
QString cellCaption(const Cell &cell)
{
    // The order of the tests matters: a field cell made by addFieldCell() has both layoutField and
    // value set, and must show as "[Total]" rather than as the computed form "{mTotal}".
    if (!cell.layoutField.isEmpty())
        return QStringLiteral("[") + cell.layoutField + QStringLiteral("]");
    if (cell.isPicture())
        return QStringLiteral("<") + cell.name + QStringLiteral(">");
    if (cell.value)
        return QStringLiteral("{") + cell.name + QStringLiteral("}");
    return cell.text;
}

} // namespace

// ---------------------------------------------------------------- the canvas

class DesignerCanvas : public QWidget
{
public:
    // The canvas keeps only the state of a drag. The report, selection, zoom and grid are read
    // from the designer on each paint or event, so nothing has to be synchronised between the two.
    explicit DesignerCanvas(ReportDesigner *designer) : QWidget(designer), m_designer(designer)
    {
        setObjectName(QStringLiteral("Canvas"));
        // Without a focus policy that accepts clicks and tabs, the arrow and Delete keys would not
        // reach keyPressEvent().
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(true);
    }

    /// The band strips of the page shown: key and pixel rectangle of the band area.
    std::vector<std::pair<QString, QRect>> strips()
    {
        // Painting, hit testing and sizing share this one computation, so what is clicked is what
        // was drawn. Bands stack downwards, each below its own caption: at 2 pixels per mm a first
        // band of 10 mm has its caption at y 0 to 15 and its area from 16 to 35, and the next area
        // starts at 52.
        std::vector<std::pair<QString, QRect>> out;
        const ReportPage &page = m_designer->m_report.pages[size_t(m_designer->m_page)];
        const double width = page.orientation == QPageLayout::Landscape ? 297 : 210;
        // The printable width is the paper width less the side margins. With margins of 10 on each
        // side, a portrait page at zoom 2 gives (210 - 20) * 2 = 380 pixels.
        const int w = int(std::lround((width - page.margins.left() - page.margins.right()) * m_designer->m_zoom));
        int y = 0;
        for (const BandRef &b : m_designer->bands()) {
            y += TitleHeight;
            // A band of height 0 still gets 4 pixels, so that it stays visible and can be clicked.
            const int h = std::max(4, int(std::lround(b.band->height * m_designer->m_zoom)));
            out.emplace_back(b.key, QRect(0, y, w, h));
            y += h;
        }
        return out;
    }

    QRect cellRect(const QRect &strip, const Cell &cell) const
    {
        // Cell places are in mm from the top left of their band, so zoom is applied to the cell
        // only and the strip's pixel origin is added afterwards. Scaling in floating point and
        // rounding once at the end keeps rounding errors from adding up.
        const double z = m_designer->m_zoom;
        return QRectF(strip.left() + cell.rect.x() * z, strip.top() + cell.rect.y() * z, cell.rect.width() * z,
                      cell.rect.height() * z)
            .toRect();
    }

    void updateSize()
    {
        const auto s = strips();
        // A page without defined bands has no last strip to measure and gets a fixed 100 by 100
        // area. Otherwise the last strip gives the height: QRect::bottom() is the last pixel
        // inside, so adding 2 leaves one spare pixel row below it.
        setFixedSize(s.empty() ? QSize(100, 100) : QSize(s.back().second.width() + 1, s.back().second.bottom() + 2));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
        for (const auto &[key, strip] : strips()) {
            // The lookup finds its band because the strip keys come from the same bands() list,
            // and nothing changes the report during a paint.
            BandRef b = m_designer->bandRef(key);
            p.fillRect(QRect(strip.left(), strip.top() - TitleHeight, strip.width(), TitleHeight), QColor(220, 220, 230));
            p.setPen(Qt::black);
            p.drawText(QRect(strip.left() + 4, strip.top() - TitleHeight, strip.width(), TitleHeight),
                       Qt::AlignLeft | Qt::AlignVCenter, key);
            p.fillRect(strip, b.band->fill.isValid() ? b.band->fill : QColor(Qt::white));
            // The grid, when it is not too fine to see.
            const double step = m_designer->m_grid * m_designer->m_zoom;
            // Below 6 pixels between dots the grid is left out. The starting grid of 1 mm at zoom
            // 2 gives 2 pixels and no dots; after five zoomIn() calls the step is about 6.1 pixels
            // and they appear.
            if (step >= 6) {
                p.setPen(QColor(225, 225, 225));
                for (double x = strip.left(); x < strip.right(); x += step)
                    for (double y = strip.top(); y < strip.bottom(); y += step)
                        p.drawPoint(QPointF(x, y));
            }
            // Cells are painted in list order, so a later cell covers an earlier one.
            // mousePressEvent() searches the list backwards to match this.
            for (int i = 0; i < int(b.band->cells.size()); ++i) {
                const Cell &cell = b.band->cells[size_t(i)];
                const QRect r = cellRect(strip, cell);
                const bool selected = key == m_designer->m_band && i == m_designer->m_cell;
                if (cell.fill.isValid())
                    p.fillRect(r, cell.fill);
                if (!cell.picture.isNull())
                    p.drawImage(r, cell.picture);
                // The font is resolved for display first, but its size is taken from the cell's
                // own font and scaled with the zoom: 10 points at zoom 2 become 10 * 2 / 3.78,
                // about 5.3 points. The floor of 1 is needed because QFont accepts only positive
                // sizes, and pointSizeF() returns -1 for a font sized in pixels.
                QFont f = resolvedReportFont(cell.font);
                f.setPointSizeF(std::max(1.0, cell.font.pointSizeF() * m_designer->m_zoom / 3.78));
                p.setFont(f);
                // A hidden cell is still drawn, in gray, so that it can be found, selected and
                // made visible again.
                p.setPen(cell.visible ? cell.textColor : QColor(Qt::gray));
                p.drawText(r, int(cell.alignment) | (cell.wordWrap ? Qt::TextWordWrap : 0), cellCaption(cell));
                p.setPen(QPen(selected ? QColor(Qt::blue) : QColor(160, 160, 160), 1,
                              selected ? Qt::SolidLine : Qt::DotLine));
                // A one pixel pen draws a rectangle's right and bottom edges just outside its
                // size, so the outline is pulled in by one pixel to stay within the cell.
                p.drawRect(r.adjusted(0, 0, -1, -1));
                if (selected)
                    p.fillRect(QRect(r.bottomRight() - QPoint(HandleSize, HandleSize), QSize(HandleSize, HandleSize)),
                               Qt::blue);
            }
            p.setPen(QColor(120, 120, 120));
            p.drawRect(strip.adjusted(0, 0, -1, -1));
        }
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // Taking the focus here makes the arrow keys act on the cell just clicked, even when the
        // property grid had the focus before.
        setFocus();
        const QPoint pos = event->position().toPoint();
        for (const auto &[key, strip] : strips()) {
            // The strip is extended upwards by its caption, so a click on the caption selects the
            // band too. No cell is normally found there, which leaves hit at -1 and selects the
            // band alone.
            if (!strip.adjusted(0, -TitleHeight, 0, 0).contains(pos))
                continue;
            BandRef b = m_designer->bandRef(key);
            int hit = -1;
            // The search runs from the last cell to the first and stops at the first match, so
            // where cells overlap the one painted on top is picked.
            for (int i = int(b.band->cells.size()) - 1; i >= 0 && hit < 0; --i)
                if (cellRect(strip, b.band->cells[size_t(i)]).adjusted(0, 0, 1, 1).contains(pos))
                    hit = i;
            m_designer->select(key, hit);
            if (hit >= 0) {
                const QRect r = cellRect(strip, b.band->cells[size_t(hit)]);
                // The grab zone reaches further than the blue square drawn: the horizontal and
                // vertical distances to the corner may add up to 12 pixels. A press 5 left and 6
                // above the corner (11) resizes, one 7 left and 6 above (13) moves.
                m_resizing = (r.bottomRight() - pos).manhattanLength() <= HandleSize * 2;
                m_start = pos;
                m_startRect = b.band->cells[size_t(hit)].rect;
                m_dragging = true;
                m_moved = false;
            }
            return;
        }
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_dragging || !(event->buttons() & Qt::LeftButton))
            return;
        // The distance is measured from the press point and applied to the rectangle saved then,
        // not to the last snapped one. Small mouse steps therefore add up instead of being rounded
        // away one by one: 3 pixels at zoom 2 are 1.5 mm, which moves a cell at 10 to 12 on a 1 mm
        // grid.
        const QPointF delta = QPointF(event->position().toPoint() - m_start) / m_designer->m_zoom;
        QRectF r = m_startRect;
        if (m_resizing)
            r.setSize(QSizeF(m_startRect.width() + delta.x(), m_startRect.height() + delta.y()));
        else
            r.moveTopLeft(m_startRect.topLeft() + delta);
        // The snapshot must be taken before the first write to the cell, and is put off until the
        // mouse moves, so that a plain click to select leaves no undo step and does not mark the
        // report as modified.
        if (!m_moved) {
            // One step of the undo list for the whole drag.
            m_designer->change([] {});
            m_moved = true;
        }
        // The cell is written without change(), which would add an undo step for each mouse move;
        // that is why refresh() has to be called here. The size is held to at least one grid step,
        // so dragging the corner past the opposite one cannot turn the rectangle inside out.
        Cell *cell = m_designer->cell();
        if (cell) {
            cell->rect = QRectF(m_designer->snap(r.x()), m_designer->snap(r.y()),
                                std::max(m_designer->m_grid, m_designer->snap(r.width())),
                                std::max(m_designer->m_grid, m_designer->snap(r.height())));
            m_designer->refresh();
        }
    }

    void mouseReleaseEvent(QMouseEvent *) override { m_dragging = false; }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Arrow keys work in whole grid steps, with Shift changing the size instead of the place.
        // Each key press goes through setCellRect() and is an undo step of its own, unlike a drag.
        const double g = m_designer->m_grid;
        double dx = 0, dy = 0;
        switch (event->key()) {
        case Qt::Key_Left: dx = -g; break;
        case Qt::Key_Right: dx = g; break;
        case Qt::Key_Up: dy = -g; break;
        case Qt::Key_Down: dy = g; break;
        case Qt::Key_Delete: m_designer->deleteCell(); return;
        default: QWidget::keyPressEvent(event); return;
        }
        if (event->modifiers() & Qt::ShiftModifier)
            m_designer->resizeCell(dx, dy);
        else
            m_designer->moveCell(dx, dy);
    }

private:
    ReportDesigner *m_designer;
    bool m_dragging = false, m_resizing = false, m_moved = false;
    // The press point is in canvas pixels while m_startRect, saved with it, is in mm;
    // mouseMoveEvent() divides by the zoom before combining them.
    QPoint m_start;
    QRectF m_startRect;
};

// ---------------------------------------------------------------- the window

ReportDesigner::ReportDesigner(Report builtIn, QWidget *parent)
    : QWidget(parent), m_builtIn(std::move(builtIn))
{
    setObjectName(QStringLiteral("ReportDesigner"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The keys are stamped before the copy is made, so that m_builtIn and m_report carry the same
    // ones. The saved layout goes over the copy only, because restore() and restoreOriginal() need
    // the plain definition to start from.
    stampLayoutKeys(m_builtIn);
    m_report = m_builtIn;
    loadSavedLayout(m_report);

    m_bar = new QToolBar(this);
    // Actions start without text. The object name given here is what retranslate() uses to look up
    // each caption, so renaming an action also changes its translation key.
    auto add = [this](const char *name, auto slot) {
        QAction *a = m_bar->addAction(QString());
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    m_save = add("aSave", [this] { save(); });
    m_undoAction = add("aUndo", &ReportDesigner::undo);
    m_redoAction = add("aRedo", &ReportDesigner::redo);
    m_bar->addSeparator();
    m_pages = new QComboBox(this);
    m_pages->setObjectName(QStringLiteral("cbPage"));
    // A page without a name is listed by its number, counted from 1.
    for (size_t i = 0; i < m_report.pages.size(); ++i)
        m_pages->addItem(m_report.pages[i].name.isEmpty() ? QString::number(i + 1) : m_report.pages[i].name);
    m_bar->addWidget(m_pages);
    m_zoomIn = add("aZoomIn", &ReportDesigner::zoomIn);
    m_zoomOut = add("aZoomOut", &ReportDesigner::zoomOut);
    m_bar->addSeparator();
    m_addText = add("aAddText", &ReportDesigner::addTextCell);
    m_addField = add("aAddField", [this] {
        const QStringList list = fields();
        if (list.isEmpty()) {
            ui::Dialogs::information(lt("Str_NoFields", "Cette bande ne lit aucune donnée : choisissez une bande de données."), this);
            return;
        }
        const int chosen = ui::Dialogs::choose(lt("Str_ChooseField", "Champ à ajouter :"), list, windowTitle(), this);
        if (chosen >= 0)
            addFieldCell(list.at(chosen));
    });
    m_addPicture = add("aAddPicture", [this] {
        const QString file = ui::Dialogs::openFile(lt("Str_ChoosePicture", "Image à ajouter"), {},
                                                   QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp)"), this);
        if (file.isEmpty())
            return;
        QImageReader reader(file);
        const QImage image = reader.read();
        if (image.isNull())
            ui::Dialogs::error(lt("Str_BadPicture", "L'image %1 ne peut pas être lue : %2").arg(file, reader.errorString()), this);
        else
            addPictureCell(image);
    });
    m_copy = add("aCopy", &ReportDesigner::copyCell);
    m_delete = add("aDelete", &ReportDesigner::deleteCell);
    m_bar->addSeparator();
    m_original = add("aOriginal", &ReportDesigner::restoreOriginal);
    m_close = add("aClose", &QWidget::close);

    m_canvas = new DesignerCanvas(this);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidget(m_canvas);
    m_props = new ui::VerticalGrid(this);
    m_props->setObjectName(QStringLiteral("vgProperties"));
    auto *split = new QSplitter(this);
    split->addWidget(m_scroll);
    split->addWidget(m_props);
    split->setStretchFactor(0, 3);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_bar);
    layout->addWidget(split);

    // Connected only after the combo box is filled: adding the first item to an empty combo box
    // changes its current index, which would call setPage() while the canvas and property grid do
    // not exist yet.
    connect(m_pages, &QComboBox::currentIndexChanged, this, [this](int i) { setPage(i); });
    // The connection is queued because setCellProperty() leads to refresh(), which clears and
    // rebuilds the grid's rows. Called directly, that would happen while the grid is still inside
    // its own signal.
    connect(m_props, &ui::VerticalGrid::valueChanged, this, [this](const QString &name, const QVariant &value) {
        if (!m_filling)
            setCellProperty(name, value);
    }, Qt::QueuedConnection);
    resize(1100, 800);
    retranslate();
    // The callback runs the same retranslate() as the construction, so captions follow a change of
    // language while the window is open.
    l10n::LanguageManager::instance().registerRetranslate(this, [this] { retranslate(); });
    refresh();
}

ReportDesigner::~ReportDesigner() = default;

void ReportDesigner::retranslate()
{
    const QString caption = ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Conception du rapport"));
    setWindowTitle(m_report.title.isEmpty() ? caption : caption + QStringLiteral(" - ") + m_report.title);
    const auto set = [](QAction *a, const char *french) {
        a->setText(ft(a->objectName(), QStringLiteral("Caption"), QString::fromUtf8(french)));
    };
    set(m_save, "Enregistrer");
    set(m_undoAction, "Annuler");
    set(m_redoAction, "Refaire");
    set(m_zoomIn, "Zoom +");
    set(m_zoomOut, "Zoom -");
    set(m_addText, "Ajouter un texte");
    set(m_addField, "Ajouter un champ");
    set(m_addPicture, "Ajouter une image");
    set(m_copy, "Copier");
    set(m_delete, "Supprimer");
    set(m_original, "Rétablir le modèle d'origine");
    set(m_close, "Fermer");
    // Row captions are read when the rows are built, so the property grid has to be refilled to
    // show them in the new language.
    fillProperties();
}

// Bands that are not defined are left out, so they can be neither drawn nor selected. The entries
// point into m_report: editing through them edits the report, and they must not be kept once
// restore() or restoreOriginal() replaces it.
std::vector<BandRef> ReportDesigner::bands()
{
    std::vector<BandRef> out;
    if (m_report.pages.empty())
        return out;
    for (const BandRef &b : bandsOf(m_report.pages[size_t(m_page)]))
        if (b.band->defined())
            out.push_back(b);
    return out;
}

BandRef ReportDesigner::bandRef(const QString &key)
{
    for (const BandRef &b : bands())
        if (b.key == key)
            return b;
    // An empty reference has a null band, which callers test before they use it.
    return {};
}

void ReportDesigner::setPage(int page)
{
    if (page < 0 || page >= int(m_report.pages.size()))
        return;
    m_page = page;
    // The band key and cell index belong to the page being left, so both are cleared before
    // refresh() reads them.
    m_band.clear();
    m_cell = -1;
    // When the call did not come from the combo box, this brings the box in line. Its signal calls
    // setPage() again with the same page, but the index then matches and the recursion ends there.
    if (m_pages->currentIndex() != page)
        m_pages->setCurrentIndex(page);
    refresh();
}

bool ReportDesigner::select(const QString &bandKey, int cell)
{
    // Everything is checked before the selection is touched, so a refused call keeps the old one.
    // The cell index is tested only against its upper limit: a negative one is accepted and means
    // the band alone.
    const BandRef b = bandRef(bandKey);
    if (!b.band || cell >= int(b.band->cells.size()))
        return false;
    m_band = bandKey;
    m_cell = cell;
    refresh();
    return true;
}

// The selection is checked again at each call, so an index that no longer fits gives null instead
// of a wrong cell. The pointer holds only until cells are added or removed or the report is
// replaced.
Cell *ReportDesigner::cell()
{
    const BandRef b = bandRef(m_band);
    if (!b.band || m_cell < 0 || m_cell >= int(b.band->cells.size()))
        return nullptr;
    return &b.band->cells[size_t(m_cell)];
}

double ReportDesigner::snap(double mm) const
{
    // Rounds to the nearest multiple of the grid step, halves away from zero. With a 5 mm grid,
    // 12.4 gives 10 and 12.5 gives 15. setGrid() replaces a step that is not positive by 1, so the
    // division is by a positive number.
    return std::round(mm / m_grid) * m_grid;
}

void ReportDesigner::change(const std::function<void()> &edit)
{
    // The snapshot has to be taken before the edit runs, since it is the state undo() returns to.
    // A new edit starts another line of history, so the redo steps are dropped.
    m_undo.push_back(layoutJson(m_report));
    m_redo.clear();
    edit();
    m_modified = true;
    refresh();
}

void ReportDesigner::restore(const QByteArray &json)
{
    // A snapshot is a layout, not a whole report, so it is applied to a fresh copy of the built-in
    // definition. Working on a local copy means that a layout refused with ReportError leaves
    // m_report as it was.
    Report report = m_builtIn;
    try {
        applyLayout(report, json, layoutFolder());
    } catch (const ReportError &e) {
        ui::Dialogs::error(e.message(), this);
        return;
    }
    m_report = std::move(report);
    // The selection is kept by index where it still fits. Undoing an added last cell, for example,
    // leaves m_cell equal to the cell count, and it is reset to -1.
    const BandRef b = bandRef(m_band);
    if (!b.band || m_cell >= int(b.band->cells.size()))
        m_cell = -1;
    // Undo and redo count as modifications too, even when they lead back to the state last saved.
    m_modified = true;
    refresh();
}

void ReportDesigner::undo()
{
    if (m_undo.isEmpty())
        return;
    // The current state goes onto the other list before the report is replaced, which is what lets
    // redo() return to it. redo() mirrors this with the lists exchanged.
    m_redo.push_back(layoutJson(m_report));
    restore(m_undo.takeLast());
}

void ReportDesigner::redo()
{
    if (m_redo.isEmpty())
        return;
    m_undo.push_back(layoutJson(m_report));
    restore(m_redo.takeLast());
}

void ReportDesigner::moveCell(double dx, double dy)
{
    // The sum is snapped, not the step, so a cell off the grid is drawn onto it: at 10.3 on a 1 mm
    // grid, a move by 1 gives 11.3 and lands at 11.
    if (Cell *c = cell())
        setCellRect(c->rect.translated(dx, dy));
}

void ReportDesigner::resizeCell(double dw, double dh)
{
    if (Cell *c = cell())
        setCellRect(QRectF(c->rect.topLeft(), QSizeF(c->rect.width() + dw, c->rect.height() + dh)));
}

void ReportDesigner::setCellRect(const QRectF &rect)
{
    if (!cell())
        return;
    // Width and height never go below one grid step, so a cell cannot shrink to nothing: a width
    // of 0.2 on a 1 mm grid snaps to 0 and is raised to 1.
    change([this, rect] {
        cell()->rect = QRectF(snap(rect.x()), snap(rect.y()), std::max(m_grid, snap(rect.width())),
                              std::max(m_grid, snap(rect.height())));
    });
}

QVariant ReportDesigner::cellProperty(const QString &name)
{
    // Band properties come first because they need no selected cell. keepTogether exists only for
    // a band that belongs to a group. An unknown name, or a cell property with no cell selected,
    // gives an invalid QVariant.
    const BandRef b = bandRef(m_band);
    if (b.band && name == u"bandHeight")
        return b.band->height;
    if (b.band && name == u"startNewPage")
        return b.band->startNewPage;
    if (b.group && name == u"keepTogether")
        return b.group->keepTogether;
    const Cell *c = cell();
    if (!c)
        return {};
    // The table is built once, on the first call that has a cell selected. Its names are those of
    // the rows made in fillProperties() and of the branches in setCellProperty(), so a new
    // property needs an entry in all three.
    static const QHash<QString, std::function<QVariant(const Cell &)>> get{
        {QStringLiteral("text"), [](const Cell &c) { return QVariant(c.text); }},
        {QStringLiteral("field"), [](const Cell &c) { return QVariant(c.layoutField); }},
        {QStringLiteral("format"), [](const Cell &c) { return QVariant(c.layoutFormat); }},
        {QStringLiteral("left"), [](const Cell &c) { return QVariant(c.rect.x()); }},
        {QStringLiteral("top"), [](const Cell &c) { return QVariant(c.rect.y()); }},
        {QStringLiteral("width"), [](const Cell &c) { return QVariant(c.rect.width()); }},
        {QStringLiteral("height"), [](const Cell &c) { return QVariant(c.rect.height()); }},
        {QStringLiteral("fontFamily"), [](const Cell &c) { return QVariant(c.font.family()); }},
        {QStringLiteral("fontSize"), [](const Cell &c) { return QVariant(c.font.pointSizeF()); }},
        {QStringLiteral("bold"), [](const Cell &c) { return QVariant(c.font.bold()); }},
        {QStringLiteral("italic"), [](const Cell &c) { return QVariant(c.font.italic()); }},
        {QStringLiteral("underline"), [](const Cell &c) { return QVariant(c.font.underline()); }},
        {QStringLiteral("align"), [](const Cell &c) {
             // Left is the answer whenever neither the centre nor the right flag is set.
             return QVariant(c.alignment & Qt::AlignHCenter ? QStringLiteral("center")
                             : c.alignment & Qt::AlignRight  ? QStringLiteral("right")
                                                             : QStringLiteral("left")); }},
        {QStringLiteral("frame"), [](const Cell &c) { return QVariant(c.border.any()); }},
        {QStringLiteral("color"), [](const Cell &c) { return QVariant(c.textColor.name()); }},
        {QStringLiteral("fill"), [](const Cell &c) { return QVariant(c.fill.isValid() ? c.fill.name() : QString()); }},
        {QStringLiteral("visible"), [](const Cell &c) { return QVariant(c.visible); }},
        {QStringLiteral("wordWrap"), [](const Cell &c) { return QVariant(c.wordWrap); }},
        {QStringLiteral("stretch"), [](const Cell &c) { return QVariant(c.stretchPicture); }},
    };
    const auto it = get.constFind(name);
    return it == get.cend() ? QVariant() : (*it)(*c);
}

void ReportDesigner::setCellProperty(const QString &name, const QVariant &value)
{
    const BandRef b = bandRef(m_band);
    // Setting a value the property already has ends here, so it makes no undo step and does not
    // mark the report as modified.
    if (!b.band || cellProperty(name) == value)
        return;
    if (name == u"bandHeight") {
        // A band may have height 0, unlike a cell, whose size stops at one grid step; a negative
        // entry becomes 0.
        change([&] { b.band->height = std::max(0.0, snap(value.toDouble())); });
        return;
    }
    if (name == u"startNewPage") {
        change([&] { b.band->startNewPage = value.toBool(); });
        return;
    }
    if (name == u"keepTogether" && b.group) {
        change([&] { b.group->keepTogether = value.toBool(); });
        return;
    }
    Cell *c = cell();
    if (!c)
        return;
    // A computed cell keeps its value; a field and its format are chosen from
    // the report's own lists only.
    if (name == u"text" && (c->value || c->isPicture()))
        return;
    // An empty format is accepted and removes the current one; any other must be in the report's
    // list, whatever its case. A cell that is not bound to a field takes no format.
    if (name == u"format" && (c->layoutField.isEmpty()
                              || (!value.toString().isEmpty() && !m_report.fieldFormats.contains(value.toString(), Qt::CaseInsensitive))))
        return;
    // The value is parsed as a colour whatever the property, but the result counts for color and
    // fill only. An empty text is valid for fill, where it means no background, and refused for
    // color.
    const QColor colour = QColor::fromString(value.toString());
    if ((name == u"color" && !colour.isValid()) || (name == u"fill" && !value.toString().isEmpty() && !colour.isValid()))
        return;
    // The refusals above come before this point because change() records an undo step even if the
    // edit does nothing. In the frame branch the border width is read before the border is
    // replaced, so turning the frame on keeps the width the cell had.
    change([&] {
        Cell &x = *cell();
        // The place properties alter this copy, which is written back at the end; for the others
        // it goes back unchanged. Moving left or top keeps the size, and setting width or height
        // keeps the top left corner.
        QRectF r = x.rect;
        if (name == u"text") x.text = value.toString();
        else if (name == u"format") {
            x.layoutFormat = value.toString();
            // The formatter and the format name are copied into the closure, so the cell can be
            // formatted without reaching back into the designer or into m_report, which undo may
            // replace.
            auto formatter = m_report.formatField;
            const QString format = x.layoutFormat;
            x.format = format.isEmpty() ? std::function<QString(const QVariant &)>()
                                        : [formatter, format](const QVariant &v) { return formatter(format, v); };
        }
        else if (name == u"left") r.moveLeft(snap(value.toDouble()));
        else if (name == u"top") r.moveTop(snap(value.toDouble()));
        else if (name == u"width") r.setWidth(std::max(m_grid, snap(value.toDouble())));
        else if (name == u"height") r.setHeight(std::max(m_grid, snap(value.toDouble())));
        else if (name == u"fontFamily") x.font.setFamily(value.toString());
        else if (name == u"fontSize") x.font.setPointSizeF(std::clamp(value.toDouble(), 1.0, 400.0));
        else if (name == u"bold") x.font.setBold(value.toBool());
        else if (name == u"italic") x.font.setItalic(value.toBool());
        else if (name == u"underline") x.font.setUnderline(value.toBool());
        else if (name == u"align") {
            // Only the horizontal part is replaced; the vertical flags are masked out of the old
            // value and kept. A word other than "center" or "right" gives left.
            const QString a = value.toString();
            x.alignment = (x.alignment & Qt::AlignVertical_Mask)
                          | (a == u"center" ? Qt::AlignHCenter : a == u"right" ? Qt::AlignRight : Qt::AlignLeft);
        }
        else if (name == u"frame") { const double w = x.border.width; x.border = value.toBool() ? Border::all(w) : Border(); }
        else if (name == u"color") x.textColor = colour;
        else if (name == u"fill") x.fill = value.toString().isEmpty() ? QColor() : colour;
        else if (name == u"visible") x.visible = value.toBool();
        else if (name == u"wordWrap") x.wordWrap = value.toBool();
        else if (name == u"stretch") x.stretchPicture = value.toBool();
        x.rect = r;
    });
}

void ReportDesigner::addTextCell()
{
    if (!bandRef(m_band).band)
        return;
    change([this] {
        // The band is looked up inside the edit, and the new cell is appended last, so it is
        // painted on top and becomes the selection. fromLayout marks it as added by the user,
        // which deleteCell() relies on.
        Band &band = *bandRef(m_band).band;
        Cell c;
        c.fromLayout = true;
        // The number is the cell count plus one: in a band of three cells the new one is called
        // mTexte4.
        c.name = QStringLiteral("mTexte%1").arg(band.cells.size() + 1);
        c.text = lt("Str_NewText", "Texte");
        c.rect = QRectF(0, 0, 40, 5);
        band.cells.push_back(c);
        m_cell = int(band.cells.size()) - 1;
    });
}

QStringList ReportDesigner::fields()
{
    const BandRef b = bandRef(m_band);
    // Field names come from the rows of the band's section. A band without a section or without
    // rows gives an empty list, which makes addFieldCell() refuse whatever it is given.
    QStringList list = b.section && b.section->rows ? b.section->rows->fieldNames() : QStringList();
    list.sort(Qt::CaseInsensitive);
    return list;
}

bool ReportDesigner::addFieldCell(const QString &field)
{
    // The name is matched without regard to case but stored as the caller spelled it.
    if (!fields().contains(field, Qt::CaseInsensitive))
        return false;
    change([this, field] {
        Band &band = *bandRef(m_band).band;
        Cell c;
        c.fromLayout = true;
        c.name = QStringLiteral("m") + field;
        c.layoutField = field;
        // The value is read from the context each time the cell is rendered, so it follows the
        // current row. The field name is captured by value because the closure outlives this call.
        c.value = [field](const RenderContext &ctx) { return ctx.value(field); };
        c.rect = QRectF(0, 0, 40, 5);
        band.cells.push_back(c);
        m_cell = int(band.cells.size()) - 1;
    });
    return true;
}

void ReportDesigner::addPictureCell(const QImage &picture)
{
    if (!bandRef(m_band).band || picture.isNull())
        return;
    change([this, picture] {
        Band &band = *bandRef(m_band).band;
        Cell c;
        c.fromLayout = true;
        c.name = QStringLiteral("Picture%1").arg(band.cells.size() + 1);
        c.picture = picture;
        c.rect = QRectF(0, 0, 30, 20);
        band.cells.push_back(c);
        m_cell = int(band.cells.size()) - 1;
    });
}

void ReportDesigner::copyCell()
{
    const Cell *c = cell();
    if (!c)
        return;
    change([this] {
        Band &band = *bandRef(m_band).band;
        // Copied by value before the append, since adding to the list may move its cells and leave
        // a reference dangling. The layout key is cleared below so that the copy does not share
        // the identity of its source.
        Cell copy = band.cells[size_t(m_cell)];
        // The copy is the user's own cell; a computed cell of the definition
        // cannot be duplicated into the file, so its copy is its field or text.
        copy.fromLayout = true;
        copy.layoutKey.clear();
        if (copy.layoutField.isEmpty() && (copy.value || copy.beforePrint)) {
            copy.value = {};
            copy.beforePrint = {};
            copy.format = {};
            // The caption is taken from the source cell because the copy has just lost its value:
            // a computed cell named mTotal gives the fixed text "{mTotal}", where the copy itself
            // would give only its plain text.
            copy.text = copy.isPicture() ? QString() : cellCaption(band.cells[size_t(m_cell)]);
        }
        copy.name += QStringLiteral("_copie");
        // Shifted by two grid steps so that the copy does not hide its source.
        copy.rect.translate(m_grid * 2, m_grid * 2);
        band.cells.push_back(copy);
        m_cell = int(band.cells.size()) - 1;
    });
}

void ReportDesigner::deleteCell()
{
    if (!cell())
        return;
    change([this] {
        Band &band = *bandRef(m_band).band;
        const Cell &c = band.cells[size_t(m_cell)];
        // A cell of the definition is still present in m_builtIn, so its key is noted in
        // removedCells to record the removal. A cell the user added exists only in the layout and
        // is simply dropped. The key has to be worked out before the erase, while m_cell still
        // points at the cell.
        if (!c.fromLayout)
            band.removedCells << (c.layoutKey.isEmpty() ? cellKey(band, m_cell) : c.layoutKey);
        band.cells.erase(band.cells.begin() + m_cell);
        m_cell = -1;
    });
}

void ReportDesigner::zoomIn()
{
    // The zoom is a matter of display and bypasses change(), so it is neither undone nor saved as
    // a modification. After the upper limit the steps are no longer the same on the way back: from
    // 14.9 it goes to 16, and then down to 12.8.
    m_zoom = std::min(16.0, m_zoom * 1.25);
    refresh();
}

void ReportDesigner::zoomOut()
{
    m_zoom = std::max(0.5, m_zoom / 1.25);
    refresh();
}

bool ReportDesigner::save()
{
    try {
        saveLayout(m_report);
        // Reached only if saveLayout() did not throw, so a failed save keeps the report marked as
        // modified. The undo history is kept after saving.
        m_modified = false;
        return true;
    } catch (const ReportError &e) {
        ui::Dialogs::error(e.message(), this);
        return false;
    }
}

void ReportDesigner::restoreOriginal()
{
    if (ui::Dialogs::confirm(lt("Str_ConfirmOriginal",
                                "Supprimer la mise en page enregistrée et revenir au modèle d'origine du rapport ?"),
                             ui::Dialogs::Buttons::YesNo, windowTitle(), ui::Dialogs::Icon::Question, this)
        != ui::Dialogs::Answer::Yes)
        return;
    removeLayout(m_report);
    // The layout on screen is recorded before it is replaced, so undo() can bring it back in the
    // designer although its file is deleted; it must then be saved again to be written.
    m_undo.push_back(layoutJson(m_report));
    m_redo.clear();
    m_report = m_builtIn;
    m_cell = -1;
    // With the layout file removed and the built-in definition shown, there is nothing to save, so
    // closing now does not ask.
    m_modified = false;
    refresh();
}

void ReportDesigner::closeEvent(QCloseEvent *event)
{
    if (m_modified) {
        const auto answer = ui::Dialogs::confirm(lt("Str_SaveChanges", "Enregistrer les modifications de la mise en page ?"),
                                                 ui::Dialogs::Buttons::YesNoCancel, windowTitle(),
                                                 ui::Dialogs::Icon::Question, this);
        // The window stays open on Cancel, and also when the user wants to save but save() fails,
        // so the changes are not lost. Answering No closes and drops them.
        if (answer == ui::Dialogs::Answer::Cancel || (answer == ui::Dialogs::Answer::Yes && !save())) {
            event->ignore();
            return;
        }
    }
    event->accept();
    // The widget still exists here: WA_DeleteOnClose has it deleted only after the close event is
    // accepted and handled, so receivers of the signal can still read from it.
    emit closed();
}

void ReportDesigner::refresh()
{
    if (m_canvas)
        m_canvas->updateSize();
    // One test stands for all the actions, because the constructor creates them together before
    // its first refresh().
    if (m_undoAction) {
        m_undoAction->setEnabled(canUndo());
        m_redoAction->setEnabled(canRedo());
        const bool hasCell = cell() != nullptr;
        m_copy->setEnabled(hasCell);
        m_delete->setEnabled(hasCell);
        const bool hasBand = bandRef(m_band).band != nullptr;
        m_addText->setEnabled(hasBand);
        m_addField->setEnabled(hasBand);
        m_addPicture->setEnabled(hasBand);
    }
    fillProperties();
}

void ReportDesigner::fillProperties()
{
    if (!m_props)
        return;
    m_filling = true;
    // The rows are rebuilt from nothing on each refresh, since which ones exist and which are
    // read-only depends on the selection. This also shows values as they were stored: an entry of
    // 12.4 on a 5 mm grid reappears as 10.
    m_props->clearRows();
    const BandRef b = bandRef(m_band);
    if (b.band) {
        m_props->addCategory(QStringLiteral("catBand"), ft(QStringLiteral("catBand"), QStringLiteral("Caption"), QStringLiteral("Bande")));
        // The row name serves as translation key, as the name passed to cellProperty() and as the
        // one that comes back with valueChanged. The row must be added before its value is set,
        // because the value is addressed by that name.
        auto row = [this](const QString &name, const char *french, const QString &parent, bool readOnly = false) {
            ui::VerticalGrid::Row r;
            r.name = name;
            r.caption = ft(name, QStringLiteral("Caption"), QString::fromUtf8(french));
            r.readOnly = readOnly;
            m_props->addRow(r, parent);
            m_props->setValue(name, cellProperty(name));
        };
        row(QStringLiteral("bandHeight"), "Hauteur (mm)", QStringLiteral("catBand"));
        row(QStringLiteral("startNewPage"), "Nouvelle page", QStringLiteral("catBand"));
        if (b.group)
            row(QStringLiteral("keepTogether"), "Garder ensemble", QStringLiteral("catBand"));
        if (const Cell *c = cell()) {
            m_props->addCategory(QStringLiteral("catCell"), ft(QStringLiteral("catCell"), QStringLiteral("Caption"), QStringLiteral("Cellule")));
            const QString cat = QStringLiteral("catCell");
            // The read-only conditions for text and format match the refusals in
            // setCellProperty(), which still guards direct callers. The field is shown for
            // information and stays read-only for every cell.
            row(QStringLiteral("text"), "Texte", cat, bool(c->value) || c->isPicture());
            row(QStringLiteral("field"), "Champ", cat, true);
            row(QStringLiteral("format"), "Format", cat, c->layoutField.isEmpty());
            row(QStringLiteral("left"), "Gauche (mm)", cat);
            row(QStringLiteral("top"), "Haut (mm)", cat);
            row(QStringLiteral("width"), "Largeur (mm)", cat);
            row(QStringLiteral("height"), "Hauteur (mm)", cat);
            row(QStringLiteral("fontFamily"), "Police", cat);
            row(QStringLiteral("fontSize"), "Taille", cat);
            row(QStringLiteral("bold"), "Gras", cat);
            row(QStringLiteral("italic"), "Italique", cat);
            row(QStringLiteral("underline"), "Souligné", cat);
            row(QStringLiteral("align"), "Alignement", cat);
            row(QStringLiteral("frame"), "Cadre", cat);
            row(QStringLiteral("color"), "Couleur", cat);
            row(QStringLiteral("fill"), "Fond", cat);
            row(QStringLiteral("visible"), "Visible", cat);
            row(QStringLiteral("wordWrap"), "Retour à la ligne", cat);
            row(QStringLiteral("stretch"), "Étirer", cat);
        }
    }
    m_filling = false;
}

} // namespace kest::report
