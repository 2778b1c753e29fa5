/*
 * Lays out a banded report on A4 pages and then paints the result to a PDF, a printer or another
 * paged device. layoutReport() runs a LayoutState over the definition: each visible page
 * definition opens pages, its sections push a frame with their rows, and groups, rows and nested
 * details place bands downward until the page is full. Value and visibility hooks read that
 * running state through RenderContext, so rows, sums and counts must be up to date before a band
 * is placed. The outcome is a LaidOutReport of positioned items in millimetres with its own copies
 * of the cells. Page number tokens stay in the texts until painting, when the final page count is
 * known.
 */
#include "platform/report/ReportEngine.h"

#include <QAbstractItemModel>
#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QRegularExpression>
#include <QSaveFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/Buffer.hh>

#include <cmath>

namespace kest::report {

namespace {

constexpr double A4Short = 210.0;
constexpr double A4Long = 297.0;
constexpr double CellPadding = 0.5; // mm between a cell's edge and its text
// Texts are measured on a 1200 dpi image so that heights do not depend on a screen.
constexpr int MeasureDpi = 1200;

QSizeF pageSizeMm(QPageLayout::Orientation orientation)
{
    return orientation == QPageLayout::Landscape ? QSizeF(A4Long, A4Short) : QSizeF(A4Short, A4Long);
}

const QPaintDevice &measureDevice()
{
    // Built once and shared. The density is set in dots per metre: 1200 / 0.0254 rounds to 47244.
    static QImage image = [] {
        QImage i(1, 1, QImage::Format_RGB32);
        const int dotsPerMeter = int(std::lround(MeasureDpi / 0.0254));
        i.setDotsPerMeterX(dotsPerMeter);
        i.setDotsPerMeterY(dotsPerMeter);
        return i;
    }();
    return image;
}

/// The metric-compatible families that stand for the ones reports name, loaded from
/// their files so that a report is laid out and printed alike on every machine,
/// whatever fontconfig would pick for the name (DejaVu Sans, Nimbus Sans …).
struct ReportFamilies {
    // A name absent from this table keeps the font it came with.
    QHash<QString, QString> familyOf; // lower-case name in a report -> loaded family
};

const ReportFamilies &reportFamilies()
{
    // Runs once, on the first font lookup. Qt needs a QGuiApplication before fonts can be added,
    // so nothing may ask for a report font earlier. A family that cannot be loaded then stays
    // absent for the life of the process.
    static const ReportFamilies families = [] {
        ReportFamilies f;
        // The second folder is the one of the older package (fonts-liberation).
        const QStringList folders = {QStringLiteral("/usr/share/fonts/truetype/liberation2/"),
                                     QStringLiteral("/usr/share/fonts/truetype/liberation/")};
        const struct {
            const char *file;
            QStringList names;
        } faces[] = {
            {"LiberationSans", {QStringLiteral("arial"), QStringLiteral("helvetica"), QStringLiteral("liberation sans")}},
            {"LiberationSerif", {QStringLiteral("times new roman"), QStringLiteral("times"), QStringLiteral("liberation serif")}},
            {"LiberationMono", {QStringLiteral("courier new"), QStringLiteral("courier"), QStringLiteral("liberation mono")}},
        };
        for (const auto &face : faces) {
            for (const QString &folder : folders) {
                QString family;
                for (const char *style : {"-Regular", "-Bold", "-Italic", "-BoldItalic"}) {
                    const int id = QFontDatabase::addApplicationFont(folder + QLatin1String(face.file)
                                                                     + QLatin1String(style) + QStringLiteral(".ttf"));
                    // addApplicationFont() gives -1 for a file it cannot load. A missing style is
                    // skipped, and the first style that loads supplies the family name for the
                    // whole face.
                    const QStringList loaded = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
                    if (family.isEmpty() && !loaded.isEmpty())
                        family = loaded.first();
                }
                // No style loaded from this folder, so the next one is tried. Once a folder has
                // given a family the loop stops, which keeps the styles of one face from being
                // mixed between folders.
                if (family.isEmpty())
                    continue;
                for (const QString &name : face.names)
                    f.familyOf.insert(name, family);
                break;
            }
        }
        return f;
    }();
    return families;
}

// Used both for measuring and for drawing. The two must agree, or the height reserved for a
// wrapped text would not match the lines that are painted.
int textFlags(const Cell &cell)
{
    return int(cell.alignment) | (cell.wordWrap ? Qt::TextWordWrap : 0);
}

/// Height in mm that a wrapped text needs in a cell.
double wrappedHeight(const Cell &cell, const QString &text)
{
    QFontMetricsF metrics(resolvedReportFont(cell.font), const_cast<QPaintDevice *>(&measureDevice()));
    // Pixels per mm, about 47.24. A cell 50 mm wide leaves 49 mm after the padding on both sides,
    // so its text wraps at about 2315 px.
    const double toPx = MeasureDpi / 25.4;
    // The lower bound keeps the width positive for a cell narrower than its padding.
    const double width = std::max(1.0, (cell.rect.width() - 2 * CellPadding) * toPx);
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 1e7), textFlags(cell), text);
    return bounds.height() / toPx + 2 * CellPadding;
}

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Short: case QMetaType::Long:
        return true;
    default:
        return false;
    }
}

const QRegularExpression &pageTokens()
{
    // Matches [PAGE] and [TOTALPAGES] in either case, with an optional # before the closing
    // bracket. The captured word tells the two apart.
    static const QRegularExpression re(QStringLiteral("\\[(PAGE|TOTALPAGES)#?\\]"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

// ---------------------------------------------------------------- rows

ValueRows::ValueRows(const std::vector<QVariantHash> &rows)
{
    m_rows.reserve(rows.size());
    for (const QVariantHash &row : rows)
        append(row);
}

// Declares the fields without adding a row, so that value() knows these names even when the data
// is empty and does not throw for them.
ValueRows::ValueRows(const QStringList &fields)
{
    for (const QString &f : fields)
        fieldIndex(f, true);
}

// Returns the column of a field, ignoring case. An unknown name gets the next free index when add
// is set and -1 otherwise. Indexes are never reassigned, so rows stored earlier stay valid when
// fields are added later.
int ValueRows::fieldIndex(const QString &field, bool add)
{
    const QString key = field.toLower();
    auto it = m_fields.constFind(key);
    if (it != m_fields.cend())
        return *it;
    if (!add)
        return -1;
    const int index = int(m_fields.size());
    m_fields.insert(key, index);
    return index;
}

void ValueRows::append(const QVariantHash &row)
{
    QVariantList values;
    for (auto it = row.cbegin(); it != row.cend(); ++it) {
        const int index = fieldIndex(it.key(), true);
        // A row's list reaches only to its highest field index. If the first row has only A and
        // the second has A and B, the first keeps one value, and value() answers its missing B
        // with an invalid QVariant.
        if (values.size() <= index)
            values.resize(index + 1);
        values[index] = it.value();
    }
    m_rows.push_back(std::move(values));
}

// The field is checked before the row, so a misspelt name throws even on empty data, while a row
// out of range just gives an invalid value.
QVariant ValueRows::value(int row, const QString &field) const
{
    auto it = m_fields.constFind(field.toLower());
    if (it == m_fields.cend())
        throw ReportError(QStringLiteral("Champ inconnu dans les données du rapport : ") + field);
    if (row < 0 || row >= int(m_rows.size()))
        return {};
    const QVariantList &values = m_rows[size_t(row)];
    return *it < values.size() ? values[*it] : QVariant();
}

// The model is held by reference and must outlive this object. Column names come from the
// horizontal headers and are read once, here. When two headers differ only in case, the later
// column wins.
ModelRows::ModelRows(const QAbstractItemModel &model) : m_model(model)
{
    for (int c = 0; c < model.columnCount(); ++c)
        m_columns.insert(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toLower(), c);
}

int ModelRows::rowCount() const
{
    return m_model.rowCount();
}

QVariant ModelRows::value(int row, const QString &field) const
{
    auto it = m_columns.constFind(field.toLower());
    if (it == m_columns.cend())
        throw ReportError(QStringLiteral("Champ inconnu dans les données du rapport : ") + field);
    // EditRole asks for the underlying value rather than the display text, so that sums and cell
    // formats have something to work on.
    return m_model.data(m_model.index(row, *it), Qt::EditRole);
}

// ---------------------------------------------------------------- definitions

QFont resolvedReportFont(const QFont &font)
{
    const QString family = reportFamilies().familyOf.value(font.family().toLower());
    if (family.isEmpty())
        return font;
    // A character the face lacks (a Japanese title) still comes from another font.
    QFont resolved = font;
    // Only the family is replaced; size, weight and the other attributes of the requested font
    // remain.
    resolved.setFamilies({family});
    return resolved;
}

bool reportFamiliesLoaded()
{
    // Checks the sans-serif face only. It says nothing about the serif and monospaced ones.
    return reportFamilies().familyOf.contains(QStringLiteral("arial"));
}

QFont Cell::defaultFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(9);
    return font;
}

double ReportPage::printableWidth() const
{
    return pageSizeMm(orientation).width() - margins.left() - margins.right();
}

// Ignores case and returns the first page with that name, or null when there is none. The pointer
// leads into pages, so changing that list can invalidate it.
ReportPage *Report::page(const QString &pageName)
{
    for (ReportPage &p : pages)
        if (p.name.compare(pageName, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

void Report::setPageVisible(const QString &pageName, bool visible)
{
    // An unknown page name is ignored without an error.
    if (ReportPage *p = page(pageName))
        p->visible = visible;
}

namespace {

void collectBand(Band &band, std::vector<Cell *> &out)
{
    // Cells without a name and pictures are left out. Visibility is not looked at, so hidden cells
    // are listed too.
    for (Cell &cell : band.cells)
        if (!cell.name.isEmpty() && !cell.isPicture())
            out.push_back(&cell);
    for (Band &child : band.children)
        collectBand(child, out);
}

// Follows printing order: group headers from the outermost inward, then data and details, then
// group footers from the innermost outward. Disabled groups and sections are included.
void collectSection(DataSection &section, std::vector<Cell *> &out)
{
    collectBand(section.header, out);
    for (Group &g : section.groups)
        collectBand(g.header, out);
    collectBand(section.data, out);
    for (DataSection &d : section.details)
        collectSection(d, out);
    for (auto g = section.groups.rbegin(); g != section.groups.rend(); ++g)
        collectBand(g->footer, out);
    collectBand(section.footer, out);
}

} // namespace

// The pointers lead into the report's own cells, so a change made through them affects the next
// layout. They hold only as long as the report's pages and bands are not restructured.
std::vector<Cell *> Report::textBoxes()
{
    std::vector<Cell *> out;
    for (ReportPage &p : pages) {
        collectBand(p.title, out);
        collectBand(p.pageHeader, out);
        for (DataSection &s : p.sections)
            collectSection(s, out);
        collectBand(p.summary, out);
        collectBand(p.pageFooter, out);
    }
    return out;
}

// ---------------------------------------------------------------- layout state

/// The walk over a report: pages made so far, the sections being printed (a stack
/// of frames, master first) and their sums.
class LayoutState
{
public:
    LayoutState(Report &report, int totalPagesHint, bool finalPass)
        : m_report(report), m_totalPagesHint(totalPagesHint), m_finalPass(finalPass)
    {
        // Beyond this depth push_back moves the frames. Code that runs a nested section must
        // therefore fetch its frame again, by index or back(), instead of keeping a reference.
        m_frames.reserve(16);
    }

    LaidOutReport run();

private:
    friend class RenderContext;

    struct Frame {
        const DataSection *section = nullptr;
        std::shared_ptr<RowSource> rows;
        // Set to the first row for the section header and to the last for its footer. Key, value
        // and visibility hooks read whatever row is set here.
        int row = -1;
        std::vector<const Group *> groups; // the enabled ones
        // sums and counts: [0] the section, [1 + level] the open group of that level
        std::vector<std::vector<double>> sums;
        // Indexed like the sums: with two enabled groups there are three counts, and counts[2]
        // belongs to the inner group.
        std::vector<int> counts;
        std::vector<int> groupLines; // rank within the open group per level
        // Number of data bands placed since the shading last restarted; 0 means that the next one
        // is a first line.
        int shadeLine = 0;
    };
    // A header to repeat at the top of each new page. The frame is an index rather than a pointer,
    // because frames may move while the entry is waiting.
    struct Reprint {
        const Band *band;
        int frame;
        int groupLevel;
    };
    // What a kept-together group needs to be undone. Output only grows while bands are placed, so
    // the sizes are enough to cut it back; the frame is copied whole because its sums and counts
    // change in place.
    struct Snapshot {
        size_t pages, items, bands;
        double y, bodyTop;
        int pageInDef;
        Frame frame;
        size_t reprints;
    };

    // The context of the innermost open section. With no section open the frame is -1, and
    // RenderContext falls back on m_finished.
    RenderContext context(int groupLevel = -1) const
    {
        return RenderContext(this, m_frames.empty() ? -1 : int(m_frames.size()) - 1, groupLevel);
    }
    int aggregateIndex(const Frame &frame, const QString &name) const;

    void runPage(const ReportPage &page);
    void newPage();
    void finishPage();
    // True while nothing stands below the page's headers. Page breaks are refused in that case: a
    // band taller than a page would otherwise ask for new pages without end.
    bool atPageTop() const { return m_y <= m_bodyTop + 1e-9; }
    double bottomLimit() const;

    /// Places a band (and its children) at the current place, breaking the page
    /// first when it does not fit. Returns false when it is hidden.
    bool placeBand(const Band &band, int groupLevel = -1, QColor shade = {}, bool breakable = true);
    bool placeBand(const Band &band, const RenderContext &ctx, QColor shade, bool breakable);
    void emitBand(const Band &band, const RenderContext &ctx, double top, QColor shade, double &height);

    void runSection(const DataSection &section);
    void runRows(int level, int begin, int end);
    void runGroup(int level, int begin, int end);
    void printRow(int row);
    Snapshot snapshot() const;
    void restore(const Snapshot &snap);

    QString fillVariables(const QString &text) const;

    Report &m_report;
    int m_totalPagesHint = 0;
    bool m_finalPass = true;
    LaidOutReport m_out;
    /// The laid-out report's own copy of each cell placed so far.
    QHash<const Cell *, const Cell *> m_ownCells;
    // Placed items point to these copies, so a laid-out report stays usable after the Report
    // changes or is gone. The copy lives behind a shared pointer, so its address holds when the
    // list grows or is moved. A cell repeated on many rows is copied once.
    const Cell *ownCell(const Cell *cell)
    {
        auto it = m_ownCells.constFind(cell);
        if (it != m_ownCells.cend())
            return *it;
        m_out.cells.push_back(std::make_shared<const Cell>(*cell));
        return *m_ownCells.insert(cell, m_out.cells.back().get());
    }
    const ReportPage *m_page = nullptr;
    // Pages made for the current page definition; 1 is the page that carries the title.
    int m_pageInDef = 0;
    // Positions are in design millimetres, that is, before the page's scale is applied.
    double m_y = 0, m_bodyTop = 0;
    bool m_pageOpen = false;
    std::vector<Frame> m_frames;
    std::vector<Reprint> m_reprints;
    // The last top-level section that ran: the summary reads its sums and last row.
    std::optional<Frame> m_finished;
    int m_shadeFrame = -1; // frame whose data band is being placed with shading
};

double LayoutState::bottomLimit() const
{
    const QSizeF size = pageSizeMm(m_page->orientation);
    const LaidOutPage &p = m_out.pages.back();
    // Dividing by the scale turns paper into design millimetres. A4 portrait with a 10 mm bottom
    // margin at scale 0.8 ends at 287 / 0.8 = 358.75.
    double limit = (size.height() - m_page->margins.bottom()) / p.scale;
    // Space for the footer is kept even on pages where its visibleIf hides it.
    if (m_page->pageFooter.defined())
        limit -= m_page->pageFooter.height;
    return limit;
}

void LayoutState::newPage()
{
    // The old page gets its footer first, while it is still the last one in the list.
    if (m_pageOpen)
        finishPage();
    LaidOutPage p;
    p.pageName = m_page->name;
    p.orientation = m_page->orientation;
    p.size = pageSizeMm(m_page->orientation);
    p.margins = m_page->margins;
    // Finds the rightmost cell edge over all bands, hidden ones included, and shrinks the page if
    // that edge passes the printable width. With 190 mm printable and a cell ending at 237.5 the
    // scale is 0.8. A narrower design is never enlarged.
    if (m_page->fitToWidth) {
        double designWidth = 0;
        auto widen = [&](const Band &b, auto &&self) -> void {
            for (const Cell &c : b.cells)
                designWidth = std::max(designWidth, c.rect.right());
            for (const Band &child : b.children)
                self(child, self);
        };
        auto widenSection = [&](const DataSection &s, auto &&self) -> void {
            widen(s.header, widen);
            widen(s.data, widen);
            widen(s.footer, widen);
            for (const Group &g : s.groups) {
                widen(g.header, widen);
                widen(g.footer, widen);
            }
            for (const DataSection &d : s.details)
                self(d, self);
        };
        for (const Band *b : {&m_page->title, &m_page->pageHeader, &m_page->summary, &m_page->pageFooter})
            widen(*b, widen);
        for (const DataSection &s : m_page->sections)
            widenSection(s, widenSection);
        if (designWidth > m_page->printableWidth())
            p.scale = m_page->printableWidth() / designWidth;
    }
    m_out.pages.push_back(std::move(p));
    m_pageOpen = true;
    ++m_pageInDef;
    m_y = m_page->margins.top() / m_out.pages.back().scale;
    m_bodyTop = m_y;
    // A line moved to this page must see the restarted count, so this comes before any band is
    // placed here.
    for (Frame &f : m_frames)
        if (f.section->shading && f.section->shading->restartEachPage)
            f.shadeLine = 0;
    // Bands placed from here on are not breakable. Otherwise a header that does not fit would call
    // newPage() again from inside itself.
    if (m_pageInDef == 1 && m_page->title.defined()) {
        // The report title stands above the page header of the first page.
        placeBand(m_page->title, context(), {}, false);
        if (m_page->titleOnOwnPage) {
            // The nested call closes the title page and makes the next one complete, with page
            // header and reprints. m_pageInDef is then 2, so the title is not placed again.
            newPage();
            return;
        }
    }
    if (m_page->pageHeader.defined() && (m_pageInDef > 1 || m_page->pageHeaderOnFirstPage))
        placeBand(m_page->pageHeader, context(), {}, false);
    // Each header is rendered with the frame and group it was registered for, since the innermost
    // section may be another one by now.
    for (const Reprint &r : m_reprints)
        placeBand(*r.band, RenderContext(this, r.frame, r.groupLevel), {}, false);
    // Everything so far counts as the top of the page, so a band that directly follows is not
    // pushed on to yet another page.
    m_bodyTop = m_y;
}

void LayoutState::finishPage()
{
    if (m_page->pageFooter.defined()) {
        const Band &footer = m_page->pageFooter;
        // In the middle of a section the footer reads the current row and running sums of the
        // innermost frame. After the last section it reads m_finished.
        RenderContext ctx = context();
        if (footer.visible && (!footer.visibleIf || footer.visibleIf(ctx))) {
            const QSizeF size = pageSizeMm(m_page->orientation);
            // The footer is anchored to the bottom margin and does not follow m_y, so its place is
            // the same on a full and on a nearly empty page.
            const double top = (size.height() - m_page->margins.bottom()) / m_out.pages.back().scale - footer.height;
            double h = 0;
            emitBand(footer, ctx, top, {}, h);
        }
    }
    m_pageOpen = false;
}

// Replaces [name] with the report variable of that name. The scan runs over the original text, so
// brackets inside an inserted value are not expanded in turn.
QString LayoutState::fillVariables(const QString &text) const
{
    if (!text.contains(u'['))
        return text;
    static const QRegularExpression re(QStringLiteral("\\[([^\\[\\]]+)\\]"));
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString name = m.captured(1);
        const QVariant v = m_report.variable(name);
        if (!v.isValid())
            continue; // page numbers and unknown names stay as written
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += m_report.variableText ? m_report.variableText(v) : v.toString();
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// Works in two steps: first every visible cell gets its content and height, then the items are
// placed, because the background needs the final band height. The band goes at the given top
// without moving m_y. Hooks may run several times for one row, since moved bands, retried groups
// and the second pass all come through here again.
void LayoutState::emitBand(const Band &band, const RenderContext &ctx, double top, QColor shade, double &height)
{
    LaidOutPage &page = m_out.pages.back();
    const double left = m_page->margins.left() / page.scale;
    struct Prepared {
        const Cell *cell;
        QString text;
        QImage picture;
        QColor color;
        double height;
    };
    std::vector<Prepared> prepared;
    prepared.reserve(band.cells.size());
    height = band.height;
    for (const Cell &cell : band.cells) {
        if (!cell.visible || (cell.visibleIf && !cell.visibleIf(ctx)))
            continue;
        Prepared p{&cell, {}, {}, cell.textColor, cell.rect.height()};
        if (cell.isPicture()) {
            // A hook that gives no image leaves the cell's own picture.
            if (cell.beforePrint)
                p.picture = cell.beforePrint(ctx);
            if (p.picture.isNull())
                p.picture = cell.picture;
        } else {
            QVariant v;
            if (cell.value) {
                v = cell.value(ctx);
                if (cell.blankWhenZero && isNumber(v) && v.toDouble() == 0)
                    p.text.clear();
                else if (cell.format)
                    p.text = cell.format(v);
                else
                    p.text = v.toString();
            } else {
                p.text = fillVariables(cell.text);
            }
            if (cell.colorOf) {
                // A cell with fixed text has no value, so its hook receives an invalid QVariant.
                const QColor c = cell.colorOf(ctx, v);
                if (c.isValid())
                    p.color = c;
            }
            if (cell.wordWrap && !p.text.isEmpty())
                p.height = std::max(p.height, wrappedHeight(cell, p.text));
        }
        // The band grows to hold its lowest cell: a 5 mm band with a cell at 1 mm whose text needs
        // 8.2 mm becomes 9.2 mm high. The other cells keep their own height.
        height = std::max(height, cell.rect.top() + p.height);
        prepared.push_back(std::move(p));
    }
    const double width = m_page->printableWidth() / page.scale;
    page.bands.push_back({band.name, band.kind, top, height});
    // The address test limits shading to the data band itself. A page break during its placement
    // also brings headers through here, and they must not be shaded.
    if (m_shadeFrame >= 0 && &band == &m_frames[size_t(m_shadeFrame)].section->data) {
        const Frame &f = m_frames[size_t(m_shadeFrame)];
        const bool odd = (f.shadeLine % 2) == 0; // first, third … line
        if (odd == f.section->shading->firstLineShaded)
            shade = f.section->shading->color;
    }
    // A row's shade takes precedence over the band's own fill. The item is added before the cells,
    // so it is painted beneath them.
    const QColor fill = shade.isValid() ? shade : band.fill;
    if (fill.isValid()) {
        PlacedItem item;
        item.type = PlacedItem::Type::Fill;
        item.rect = QRectF(left, top, width, height);
        item.fill = fill;
        item.band = band.name;
        page.items.push_back(std::move(item));
    }
    for (Prepared &p : prepared) {
        PlacedItem item;
        // A picture cell that ended up without an image becomes a text item with empty text, so
        // its fill and border are still painted.
        item.type = p.picture.isNull() ? PlacedItem::Type::Text : PlacedItem::Type::Picture;
        QRectF r = p.cell->rect.translated(left, top);
        r.setHeight(p.height);
        item.rect = r;
        item.text = std::move(p.text);
        item.picture = std::move(p.picture);
        item.fill = p.cell->fill;
        item.color = p.color;
        item.cell = ownCell(p.cell);
        item.band = band.name;
        page.items.push_back(std::move(item));
    }
}

bool LayoutState::placeBand(const Band &band, int groupLevel, QColor shade, bool breakable)
{
    return placeBand(band, context(groupLevel), shade, breakable);
}

// A hidden or undefined band takes no space, and its children are skipped with it. Children stand
// below their parent and are fitted one by one, so a page break may fall between them.
bool LayoutState::placeBand(const Band &band, const RenderContext &ctx, QColor shade, bool breakable)
{
    if (!band.defined())
        return false;
    if (!band.visible || (band.visibleIf && !band.visibleIf(ctx)))
        return false;
    if (breakable && band.startNewPage && !atPageTop())
        newPage();
    const size_t items = m_out.pages.back().items.size();
    const size_t bands = m_out.pages.back().bands.size();
    double height = 0;
    emitBand(band, ctx, m_y, shade, height);
    if (breakable && m_y + height > bottomLimit() + 1e-9 && !atPageTop()) {
        // Does not fit: take it back and lay it out again on a new page.
        LaidOutPage &page = m_out.pages.back();
        // This must happen before newPage(), which adds the footer to this page and may move the
        // page list. Afterwards, the cut would remove that footer through a stale reference.
        page.items.resize(items);
        page.bands.resize(bands);
        newPage();
        emitBand(band, ctx, m_y, shade, height);
    }
    m_y += height;
    for (const Band &child : band.children)
        placeBand(child, ctx, {}, breakable);
    return true;
}

int LayoutState::aggregateIndex(const Frame &frame, const QString &name) const
{
    const auto &aggs = frame.section->aggregates;
    for (size_t i = 0; i < aggs.size(); ++i)
        if (aggs[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

void LayoutState::runPage(const ReportPage &page)
{
    m_page = &page;
    m_pageInDef = 0;
    // Nothing carries over from one page definition to the next, so a summary without any printed
    // section sees sums of 0 and no row.
    m_reprints.clear();
    m_finished.reset();
    newPage();
    for (const DataSection &s : page.sections)
        runSection(s);
    // No frame is open any more, so the summary's context reads m_finished.
    if (page.summary.defined())
        placeBand(page.summary);
    finishPage();
}

void LayoutState::runSection(const DataSection &section)
{
    if (!section.enabled)
        return;
    std::shared_ptr<RowSource> rows = section.rows;
    // Called before the new frame is pushed, so rowsFor sees the current row of the enclosing
    // section. Fixed rows take precedence over it.
    if (!rows && section.rowsFor)
        rows = section.rowsFor(context());
    // A section without rows prints nothing at all, not even its header and footer.
    if (!rows || rows->rowCount() <= 0)
        return;
    Frame f;
    f.section = &section;
    f.rows = rows;
    for (const Group &g : section.groups)
        if (g.enabled)
            f.groups.push_back(&g);
    f.sums.assign(f.groups.size() + 1, std::vector<double>(section.aggregates.size(), 0.0));
    f.counts.assign(f.groups.size() + 1, 0);
    f.groupLines.assign(f.groups.size(), 0);
    m_frames.push_back(std::move(f));
    const int frameIndex = int(m_frames.size()) - 1;
    const int n = rows->rowCount();
    m_frames.back().row = 0;
    placeBand(section.header);
    const size_t reprints = m_reprints.size();
    // Registered only after the header has been placed. If placing it breaks the page, it would
    // otherwise appear twice at the top of the new one.
    if (section.reprintHeader && section.header.defined())
        m_reprints.push_back({&section.header, frameIndex, -1});
    runRows(0, 0, n);
    m_reprints.resize(reprints);
    m_frames.back().row = n - 1;
    placeBand(section.footer);
    // Only top-level sections are kept for the summary. A detail section's sums are gone once its
    // frame is popped.
    if (m_frames.size() == 1)
        m_finished = m_frames.back();
    m_frames.pop_back();
}

// Handles the rows begin to end, end excluded. Below the last group level the rows are printed;
// above it they are cut into runs of equal keys, each of which comes back here one level deeper
// through runGroup().
void LayoutState::runRows(int level, int begin, int end)
{
    Frame &f = m_frames.back();
    if (level >= int(f.groups.size())) {
        for (int row = begin; row < end; ++row)
            printRow(row);
        return;
    }
    const Group &g = *f.groups[size_t(level)];
    int i = begin;
    while (i < end) {
        m_frames.back().row = i;
        const QVariant key = g.key ? g.key(context()) : QVariant();
        // Only neighbouring rows are compared, so the data must arrive sorted by the key. Keys A A
        // B A give three groups: rows 0-1, row 2 and row 3. A group without a key function takes
        // all the rows as one.
        int j = i + 1;
        for (; j < end; ++j) {
            m_frames.back().row = j;
            if ((g.key ? g.key(context()) : QVariant()) != key)
                break;
        }
        runGroup(level, i, j);
        i = j;
    }
}

LayoutState::Snapshot LayoutState::snapshot() const
{
    const LaidOutPage &p = m_out.pages.back();
    return {m_out.pages.size(), p.items.size(), p.bands.size(), m_y, m_bodyTop, m_pageInDef,
            m_frames.back(), m_reprints.size()};
}

// Only valid with the same stack of frames as when the snapshot was taken, since just the top one
// is put back. Footers added since then are cut off as well, so the restored page counts as open
// again.
void LayoutState::restore(const Snapshot &snap)
{
    m_out.pages.resize(snap.pages);
    m_out.pages.back().items.resize(snap.items);
    m_out.pages.back().bands.resize(snap.bands);
    m_y = snap.y;
    m_bodyTop = snap.bodyTop;
    m_pageInDef = snap.pageInDef;
    m_frames.back() = snap.frame;
    m_reprints.resize(snap.reprints);
    m_pageOpen = true;
}

void LayoutState::runGroup(int level, int begin, int end)
{
    const Group &g = *m_frames.back().groups[size_t(level)];
    const int frameIndex = int(m_frames.size()) - 1;
    if (g.startNewPage && !atPageTop())
        newPage();
    // At the top of a page a fresh page would gain nothing, so no snapshot is taken.
    const bool keep = g.keepTogether && !atPageTop();
    std::optional<Snapshot> snap;
    if (keep)
        snap = snapshot();
    // May run up to three times, so it sets all the group's own state itself: sums, count, line
    // rank, shading and row. The section's totals are put back by restore() between the attempts,
    // or rows would be added twice.
    auto print = [&] {
        Frame &f = m_frames.back();
        std::fill(f.sums[size_t(level) + 1].begin(), f.sums[size_t(level) + 1].end(), 0.0);
        f.counts[size_t(level) + 1] = 0;
        f.groupLines[size_t(level)] = 0;
        f.shadeLine = 0;
        f.row = begin;
        placeBand(g.header, level);
        if (g.reprintHeader && g.header.defined())
            m_reprints.push_back({&g.header, frameIndex, level});
        runRows(level + 1, begin, end);
        // Removed before the footer, so a footer that moves to a new page does not bring the group
        // header along.
        if (g.reprintHeader && g.header.defined())
            m_reprints.pop_back();
        m_frames.back().row = end - 1;
        placeBand(g.footer, level);
    };
    print();
    // For a group starting halfway down page 3, a fourth page triggers the retry. It then starts
    // at the top of page 4, and if that attempt reaches page 5, the group is printed from page 3
    // after all.
    if (snap && m_out.pages.size() > snap->pages) {
        // The group ran onto another page: start it on a fresh page instead,
        // unless it does not fit a whole page either; then it runs on from where
        // it started rather than leaving the rest of that page blank.
        restore(*snap);
        newPage();
        const size_t fresh = m_out.pages.size();
        print();
        if (m_out.pages.size() > fresh) {
            restore(*snap);
            print();
        }
    }
}

void LayoutState::printRow(int row)
{
    Frame &f = m_frames.back();
    f.row = row;
    const RenderContext ctx = context();
    // Sums and counts are raised before the band is placed, so a row's own cells see running
    // totals that include it. Each value goes to the section and to every open group at once. With
    // 10 and 20 in one group and 5 in the next, the section ends at 35 and the second group at 5.
    for (size_t a = 0; a < f.section->aggregates.size(); ++a) {
        const Aggregate &agg = f.section->aggregates[a];
        const double v = agg.value ? agg.value(ctx) : 0.0;
        for (auto &scope : f.sums)
            scope[a] += v;
    }
    for (int &c : f.counts)
        ++c;
    for (int &l : f.groupLines)
        ++l;
    const DataSection *section = f.section; // runSection below may move the frames
    // The shade is chosen once the page of the line is known: a page that
    // restarts the count makes the moved line its first.
    m_shadeFrame = section->shading ? int(m_frames.size()) - 1 : -1;
    const bool placed = placeBand(section->data, -1, {});
    m_shadeFrame = -1;
    // Only lines that were really placed advance the count, so hidden rows do not disturb the
    // alternation.
    if (placed && section->shading)
        ++m_frames.back().shadeLine;
    // Details run while this row is still current, which lets their rowsFor and master() read it.
    for (const DataSection &detail : section->details)
        runSection(detail);
}

LaidOutReport LayoutState::run()
{
    m_out.title = m_report.title;
    m_out.pdfVersion = m_report.pdfVersion;
    m_out.subject = m_report.subject;
    m_out.author = m_report.author;
    for (const ReportPage &page : m_report.pages)
        if (page.visible)
            runPage(page);
    // The output is moved out, so a LayoutState serves for one run only.
    return std::move(m_out);
}

// ---------------------------------------------------------------- context

namespace {
const char *const UnknownAggregate = "Agrégat inconnu dans le rapport : ";
}

QVariant RenderContext::value(const QString &field) const
{
    if (m_frame >= 0) {
        const auto &f = m_state->m_frames[size_t(m_frame)];
        return f.row >= 0 ? f.rows->value(f.row, field) : QVariant();
    }
    if (m_state->m_finished && m_state->m_finished->row >= 0)
        return m_state->m_finished->rows->value(m_state->m_finished->row, field);
    return {};
}

bool RenderContext::hasRow() const
{
    if (m_frame >= 0)
        return m_state->m_frames[size_t(m_frame)].row >= 0;
    return m_state->m_finished && m_state->m_finished->row >= 0;
}

RenderContext RenderContext::master() const
{
    // The context of the enclosing section, with that section's totals rather than a group's. The
    // outermost section has no master and answers with itself.
    return RenderContext(m_state, m_frame > 0 ? m_frame - 1 : m_frame, -1);
}

QVariant RenderContext::variable(const QString &name) const
{
    return m_state->m_report.variable(name);
}

double RenderContext::sum(const QString &aggregate) const
{
    const LayoutState::Frame *f = m_frame >= 0 ? &m_state->m_frames[size_t(m_frame)]
                                               : (m_state->m_finished ? &*m_state->m_finished : nullptr);
    // Without any section the sum is 0 and the name is not checked. As soon as there is a frame,
    // an unknown aggregate throws.
    if (!f)
        return 0;
    const int a = m_state->aggregateIndex(*f, aggregate);
    if (a < 0)
        throw ReportError(QString::fromUtf8(UnknownAggregate) + aggregate);
    // Index 0 is the section and level + 1 the group: in the footer of the outermost group, level
    // 0, this reads sums[1].
    return f->sums[m_groupLevel >= 0 ? size_t(m_groupLevel) + 1 : 0][size_t(a)];
}

double RenderContext::totalSum(const QString &aggregate) const
{
    return RenderContext(m_state, m_frame, -1).sum(aggregate);
}

int RenderContext::count() const
{
    const LayoutState::Frame *f = m_frame >= 0 ? &m_state->m_frames[size_t(m_frame)]
                                               : (m_state->m_finished ? &*m_state->m_finished : nullptr);
    if (!f)
        return 0;
    return f->counts[m_groupLevel >= 0 ? size_t(m_groupLevel) + 1 : 0];
}

int RenderContext::line() const
{
    if (m_frame < 0)
        return 0;
    const auto &f = m_state->m_frames[size_t(m_frame)];
    // The rank within the innermost group, whatever group the context belongs to. Without groups
    // it is the rank within the section.
    return f.groupLines.empty() ? f.counts[0] : f.groupLines.back();
}

int RenderContext::totalLine() const
{
    return m_frame < 0 ? 0 : m_state->m_frames[size_t(m_frame)].counts[0];
}

int RenderContext::page() const
{
    // The new page is added before its bands are placed, so this is the number of the current
    // page, counted from 1 over all page definitions.
    return m_state->m_out.pageCount();
}

int RenderContext::totalPages() const
{
    // 0 during the first pass, and throughout when the report is not two-pass; a hook that divides
    // by it must allow for that.
    return m_state->m_totalPagesHint;
}

bool RenderContext::finalPass() const
{
    return m_state->m_finalPass;
}

// ---------------------------------------------------------------- entry points

LaidOutReport layoutReport(Report &report)
{
    // The first pass serves a two-pass report only for its page count, and all its hooks run again
    // in the second. A single pass is already the final one.
    LaidOutReport first = LayoutState(report, 0, !report.twoPass).run();
    if (!report.twoPass)
        return first;
    return LayoutState(report, first.pageCount(), true).run();
}

QString fillPageNumbers(const QString &text, int page, int totalPages)
{
    if (!text.contains(u'['))
        return text;
    QString out = text;
    qsizetype offset = 0;
    auto it = pageTokens().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const bool total = m.captured(1).compare(QLatin1String("TOTALPAGES"), Qt::CaseInsensitive) == 0;
        const QString number = QString::number(total ? totalPages : page);
        out.replace(m.capturedStart() + offset, m.capturedLength(), number);
        // Matches are positions in the original text, so the shift is carried along. For page 3 of
        // 12, "[PAGE]/[TOTALPAGES]" first loses 5 characters; the second token then starts at 2
        // instead of 7, and the result is "3/12".
        offset += number.size() - m.capturedLength();
    }
    return out;
}

QString LaidOutReport::pageText(int index) const
{
    QStringList lines;
    for (const PlacedItem &item : pages.at(size_t(index)).items)
        if (item.type == PlacedItem::Type::Text)
            lines << fillPageNumbers(item.text, index + 1, pageCount());
    return lines.join(u'\n');
}

void paintPage(QPainter &painter, const LaidOutReport &report, int index)
{
    const LaidOutPage &page = report.pages.at(size_t(index));
    // Device pixels per design millimetre. At 600 dpi that is about 23.6, and 18.9 on a page
    // scaled to 0.8.
    const double px = painter.device()->logicalDpiX() / 25.4 * page.scale;
    const double py = painter.device()->logicalDpiY() / 25.4 * page.scale;
    auto toDevice = [&](const QRectF &r) {
        return QRectF(r.x() * px, r.y() * py, r.width() * px, r.height() * py);
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const PlacedItem &item : page.items) {
        const QRectF r = toDevice(item.rect);
        if (item.fill.isValid())
            painter.fillRect(r, item.fill);
        if (item.type == PlacedItem::Type::Picture) {
            if (item.picture.isNull())
                continue;
            QRectF target = r;
            if (!item.cell->stretchPicture) {
                // Fits the picture inside the cell and centres it: 200 by 100 pixels in a 40 by 40
                // mm cell are drawn 40 mm wide and 20 mm high.
                QSizeF s = QSizeF(item.picture.size()).scaled(r.size(), Qt::KeepAspectRatio);
                target = QRectF(r.center() - QPointF(s.width() / 2, s.height() / 2), s);
            }
            painter.drawImage(target, item.picture);
        } else if (item.type == PlacedItem::Type::Text) {
            const Cell &cell = *item.cell;
            if (!item.text.isEmpty()) {
                QFont font = resolvedReportFont(cell.font);
                // The painter itself is not scaled, so the font has to shrink with the page for
                // the lines to break as measured. The size is read from the cell's own font.
                font.setPointSizeF(cell.font.pointSizeF() * page.scale);
                painter.setFont(font);
                painter.setPen(item.color);
                const double pad = CellPadding * px;
                painter.drawText(r.adjusted(pad, 0, -pad, 0), textFlags(cell),
                                 fillPageNumbers(item.text, index + 1, report.pageCount()));
            }
        }
        // Band fills are placed without a cell and have no border. Borders come after the content,
        // so they stay visible over a fill or a picture.
        if (item.cell && item.cell->border.any()) {
            const Border &b = item.cell->border;
            QPen pen(b.color);
            pen.setWidthF(b.width * px);
            painter.setPen(pen);
            // Rounded corners need all four sides. With a side missing the radius is ignored and
            // the remaining sides are drawn as straight lines.
            if (b.radius > 0 && b.left && b.top && b.right && b.bottom) {
                painter.setRenderHint(QPainter::Antialiasing, true);
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(r, b.radius * px, b.radius * py);
                painter.setRenderHint(QPainter::Antialiasing, false);
                continue;
            }
            if (b.top)
                painter.drawLine(r.topLeft(), r.topRight());
            if (b.bottom)
                painter.drawLine(r.bottomLeft(), r.bottomRight());
            if (b.left)
                painter.drawLine(r.topLeft(), r.bottomLeft());
            if (b.right)
                painter.drawLine(r.topRight(), r.bottomRight());
        }
    }
    painter.restore();
}

namespace {

QPageLayout fullPageLayout(QPageLayout::Orientation orientation)
{
    // No margins here, because the item positions already include those of the report page.
    return QPageLayout(QPageSize(QPageSize::A4), orientation, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

/// Paints the pages first..last (from 0, both included) on the device.
void paintAll(QPagedPaintDevice &device, const LaidOutReport &report, int first = 0, int last = -1)
{
    // A negative or too large last means the final page. Asking for pages from index 4 on in a
    // three-page report leaves first above last, and nothing is painted.
    if (last < 0 || last >= report.pageCount())
        last = report.pageCount() - 1;
    first = std::max(0, first);
    if (first > last)
        return;
    // The layout must be set before the painter starts, and for later pages before newPage(),
    // because it applies to the page that is opened next. This lets portrait and landscape pages
    // share a document.
    device.setPageLayout(fullPageLayout(report.pages[size_t(first)].orientation));
    QPainter painter;
    if (!painter.begin(&device))
        throw ReportError(QStringLiteral("Impossible d'imprimer le rapport"));
    for (int i = first; i <= last; ++i) {
        if (i > first) {
            device.setPageLayout(fullPageLayout(report.pages[size_t(i)].orientation));
            device.newPage();
        }
        paintPage(painter, report, i);
    }
    painter.end();
}

} // namespace

void paintReport(QPagedPaintDevice &device, const LaidOutReport &report)
{
    paintAll(device, report);
}

QByteArray pdfBytes(const LaidOutReport &report)
{
    QByteArray raw;
    {
        // The inner scope ends the writer and closes the document before raw is read below. A
        // ReportError from painting passes through unchanged, since the try block starts later.
        QBuffer buffer(&raw);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(600);
        writer.setTitle(report.title);
        writer.setCreator(report.author);
        if (report.pages.empty()) {
            // A report without pages still makes a valid document of one blank page.
            QPainter painter(&writer);
        } else {
            paintAll(writer, report);
        }
    }
    // Qt writes title and creator; the author and the subject go into the
    // document information dictionary afterwards.
    try {
        QPDF pdf;
        // QPDF reads from this memory without copying it, so raw has to live as long as pdf.
        pdf.processMemoryFile("report", raw.constData(), size_t(raw.size()));
        QPDFObjectHandle trailer = pdf.getTrailer();
        QPDFObjectHandle info = trailer.getKey("/Info");
        if (!info.isDictionary()) {
            // The trailer refers to the information dictionary as an indirect object, so a missing
            // one is created in that form.
            info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            trailer.replaceKey("/Info", info);
        }
        info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString(report.author.toStdString()));
        if (!report.subject.isEmpty())
            info.replaceKey("/Subject", QPDFObjectHandle::newUnicodeString(report.subject.toStdString()));
        QPDFWriter out(pdf);
        out.setOutputMemory();
        if (!report.pdfVersion.isEmpty())
            out.setMinimumPDFVersion(report.pdfVersion.toStdString());
        out.write();
        auto buffer = out.getBufferSharedPointer();
        // The bytes are copied here, since QPDF's buffer is released on return.
        return QByteArray(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize()));
    } catch (const std::exception &e) {
        throw ReportError(QStringLiteral("Le document PDF du rapport n'a pas pu être écrit : ") +
                          QString::fromUtf8(e.what()));
    }
}

void savePdf(const LaidOutReport &report, const QString &fileName)
{
    // The document is produced in full before the file is opened, so a failure in rendering does
    // not touch the disk.
    const QByteArray bytes = pdfBytes(report);
    QSaveFile file(fileName);
    // QSaveFile writes to a temporary file and replaces the target only in commit(). After a
    // failed or short write, an existing file keeps its contents.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw ReportError(QStringLiteral("Impossible d'écrire le fichier %1 : %2").arg(fileName, file.errorString()));
}

void printReport(const LaidOutReport &report, QPrinter &printer)
{
    // Puts the origin at the corner of the paper instead of the printable area, which the
    // positions in the report assume.
    printer.setFullPage(true);
    printer.setDocName(report.title);
    // The range chosen in the printer dialog (0: every page).
    const int from = printer.fromPage(), to = printer.toPage();
    if (printer.printRange() == QPrinter::PageRange && from > 0)
        paintAll(printer, report, from - 1, to > 0 ? to - 1 : -1);
    else
        paintAll(printer, report);
}

} // namespace kest::report
