#pragma once

// The band report engine: a report is a C++ definition of pages and bands over
// row sources; the engine lays it out into pages (in millimetres) and paints
// those pages on a PDF writer, a printer or the preview. It reads rows through
// RowSource only and holds no database code; number and date formats are the
// report's own functions (the definitions call the program's formatters).

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QPageLayout>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QAbstractItemModel;
class QPagedPaintDevice;
class QPainter;
class QPrinter;

namespace kest::report {

/// A report that cannot be laid out or written (unknown field, file not written).
class ReportError : public std::runtime_error
{
public:
    explicit ReportError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// ---------------------------------------------------------------- rows

/// Rows a data section walks: a count and values by field name.
class RowSource
{
public:
    virtual ~RowSource() = default;
    virtual int rowCount() const = 0;
    /// The value of a field in a row (NULL as an invalid QVariant). Throws
    /// ReportError for a field the rows do not have.
    virtual QVariant value(int row, const QString &field) const = 0;
    /// The fields the rows offer, when known (a layout file's field cells are
    /// checked against them); empty when the source cannot tell.
    virtual QStringList fieldNames() const { return {}; }
};

/// Rows held by the report itself. Field names are kept once (without regard to
/// case); a field some rows lack reads as NULL in those rows.
class ValueRows : public RowSource
{
public:
    ValueRows() = default;
    explicit ValueRows(const std::vector<QVariantHash> &rows);
    /// Rows given by position in the order of these fields.
    explicit ValueRows(const QStringList &fields);
    void append(const QVariantHash &row);
    void appendValues(QVariantList row) { m_rows.push_back(std::move(row)); }
    int rowCount() const override { return int(m_rows.size()); }
    QVariant value(int row, const QString &field) const override;
    QStringList fieldNames() const override { return m_fields.keys(); }

private:
    int fieldIndex(const QString &field, bool add);
    QHash<QString, int> m_fields;
    std::vector<QVariantList> m_rows;
};

/// Rows of a table model (a MemTable, a dataset model): fields are the horizontal
/// header texts, compared without regard to case.
class ModelRows : public RowSource
{
public:
    explicit ModelRows(const QAbstractItemModel &model);
    int rowCount() const override;
    QVariant value(int row, const QString &field) const override;
    QStringList fieldNames() const override { return m_columns.keys(); }

private:
    const QAbstractItemModel &m_model;
    QHash<QString, int> m_columns;
};

/// Rows of a dataset kept client-side, read in place: anything with
/// recordCount(), fieldIndex(name) and valueAt(row, column), such as a PgQuery.
/// The dataset must outlive the layout.
template <class Dataset>
class DatasetRows : public RowSource
{
public:
    explicit DatasetRows(const Dataset &dataset) : m_dataset(dataset) {}
    int rowCount() const override { return m_dataset.recordCount(); }
    QVariant value(int row, const QString &field) const override
    {
        auto it = m_columns.constFind(field);
        if (it == m_columns.cend()) {
            const int column = m_dataset.fieldIndex(field);
            if (column < 0)
                throw ReportError(QStringLiteral("Champ inconnu dans les données du rapport : ") + field);
            it = m_columns.insert(field, column);
        }
        return m_dataset.valueAt(row, *it);
    }
    QStringList fieldNames() const override
    {
        QStringList names;
        if constexpr (requires { m_dataset.fields(); })
            for (const auto &f : m_dataset.fields())
                names << f.name;
        return names;
    }

private:
    const Dataset &m_dataset;
    mutable QHash<QString, int> m_columns;
};

template <class Dataset>
std::shared_ptr<RowSource> rowsOf(const Dataset &dataset)
{
    return std::make_shared<DatasetRows<Dataset>>(dataset);
}

// ---------------------------------------------------------------- values

class LayoutState;

/// What a cell's value, a condition or a hook sees while a band is laid out: the
/// current row, the report's variables and the aggregates of the current scope.
class RenderContext
{
public:
    /// A field of the current row of the innermost data section. In a summary or a
    /// page footer after the data, the last row of the last section. NULL when there
    /// is no row. Throws ReportError for an unknown field.
    QVariant value(const QString &field) const;
    /// The context of the master row of a detail section (itself at the top level).
    RenderContext master() const;
    /// True when a row is current.
    bool hasRow() const;

    /// A typed variable of the report (NULL when it has none of that name).
    QVariant variable(const QString &name) const;

    /// The sum of an aggregate over the current scope: in a group header or footer
    /// the rows of that group, in a section footer, the summary or a page footer the
    /// whole section (the last one that ran); in a data band the running total.
    double sum(const QString &aggregate) const;
    /// The same over every row of the section so far (or of the last section).
    double totalSum(const QString &aggregate) const;
    /// Number of rows in the current scope (as sum()).
    int count() const;
    /// Rank of the current row in its innermost group (from 1); in the whole
    /// section when it has no group.
    int line() const;
    /// Rank of the current row in the whole section (from 1).
    int totalLine() const;

    /// Number of the page being laid out (from 1, over the whole report).
    int page() const;
    /// Total of pages: known in the second pass of a two-pass report, else 0.
    int totalPages() const;
    /// False in the first pass of a two-pass report (what is laid out then is
    /// thrown away: hooks that draw pictures can wait for the final pass).
    bool finalPass() const;

private:
    friend class LayoutState;
    RenderContext(const LayoutState *state, int frame, int groupLevel)
        : m_state(state), m_frame(frame), m_groupLevel(groupLevel) {}
    const LayoutState *m_state;
    int m_frame;      // index in the state's frame stack; -1: the finished section
    int m_groupLevel; // group whose header or footer is laid out; -1: none
};

using ValueFunction = std::function<QVariant(const RenderContext &)>;
using Condition = std::function<bool(const RenderContext &)>;

// ---------------------------------------------------------------- layout

/// Lines drawn around a cell.
struct Border {
    bool left = false, top = false, right = false, bottom = false;
    double width = 0.2; // mm
    QColor color = Qt::black;
    /// Corner radius in mm of a frame on all four sides (a rounded rectangle).
    double radius = 0;
    static Border all(double width = 0.2) { return {true, true, true, true, width}; }
    static Border topLine(double width = 0.2) { return {false, true, false, false, width}; }
    static Border bottomLine(double width = 0.2) { return {false, false, false, true, width}; }
    bool any() const { return left || top || right || bottom; }
};

/// The font a report cell is measured and painted with: a family the reports name
/// (Arial, Helvetica, Times New Roman, Times, Courier New, Courier) becomes the
/// metric-compatible Liberation face loaded from its file (Liberation Sans, Serif,
/// Mono), so that a report has the same layout on every machine; any other family,
/// or every one when the Liberation files are missing, is left as it is.
QFont resolvedReportFont(const QFont &font);
/// True when the Liberation faces were found and stand for the report families.
bool reportFamiliesLoaded();

/// A text box or a picture of a band.
struct Cell {
    /// Stable name: translations of the static text are found by it.
    QString name;
    /// Place in the band, in mm from the band's top-left corner.
    QRectF rect;
    /// Static text; "[name]" is replaced by the report variable of that name and
    /// [PAGE#], [PAGE], [TOTALPAGES] (any case, # optional) by the page numbers.
    QString text;
    /// Computed value; when set it replaces the static text.
    ValueFunction value;
    /// Text of the computed value (default: QVariant's own text).
    std::function<QString(const QVariant &)> format;
    /// A numeric value of 0 prints as nothing.
    bool blankWhenZero = false;

    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    /// Long texts wrap on several lines; the cell and its band grow to hold them.
    bool wordWrap = false;
    QFont font = defaultFont();
    QColor textColor = Qt::black;
    /// Colour chosen by value (overrides textColor when it returns a valid colour).
    std::function<QColor(const RenderContext &, const QVariant &)> colorOf;
    QColor fill; // invalid: no shading
    Border border;

    bool visible = true;
    Condition visibleIf;

    /// A picture cell shows this image (scaled into the cell, proportions kept
    /// unless stretchPicture) or the one its before-print hook returns (a null
    /// image from the hook leaves this one).
    QImage picture;
    std::function<QImage(const RenderContext &)> beforePrint;
    bool stretchPicture = false;
    bool isPicture() const { return !picture.isNull() || bool(beforePrint); }

    /// A cell a layout file added (not one of the definition's own), with the
    /// field it prints and the display format the file gave it.
    bool fromLayout = false;
    /// Key of one of the definition's cells in a layout file (stampLayoutKeys).
    QString layoutKey;
    QString layoutField;
    QString layoutFormat;

    static QFont defaultFont();
};

enum class BandKind {
    ReportTitle, PageHeader, ColumnHeader, GroupHeader, MasterData, DetailData,
    GroupFooter, ColumnFooter, Summary, PageFooter, Child
};

struct Band {
    QString name;
    BandKind kind = BandKind::MasterData;
    double height = 0; // mm
    std::vector<Cell> cells;
    QColor fill; // shading of the whole band width
    bool visible = true;
    Condition visibleIf;
    bool startNewPage = false;
    /// Printed right after this band, in order (column titles under a header).
    std::vector<Band> children;
    /// Keys of the definition's cells a layout removed from the band.
    QStringList removedCells;

    bool defined() const { return height > 0 || !cells.empty(); }
    Cell &addCell(Cell cell) { cells.push_back(std::move(cell)); return cells.back(); }
};

/// Every second data line shaded; counting restarts at each section, group and,
/// when asked, page.
struct Shading {
    QColor color;
    bool firstLineShaded = true;
    bool restartEachPage = false;
};

struct Group {
    QString name;
    /// Rows of equal keys (in row order) make one group.
    ValueFunction key;
    Band header;
    Band footer;
    bool enabled = true;
    bool startNewPage = false;
    /// A group that would break across pages starts on a new page (unless it does
    /// not fit a whole page either).
    bool keepTogether = false;
    /// The header is printed again at the top of each page the group runs onto.
    bool reprintHeader = false;
};

/// A sum (and count) kept per group and over the section.
struct Aggregate {
    QString name;
    std::function<double(const RenderContext &)> value;
};

/// A master data band over rows, with its groups, details and sub-reports.
struct DataSection {
    QString name;
    /// The rows; for a detail or sub-report, rowsFor gives them per master row.
    std::shared_ptr<RowSource> rows;
    std::function<std::shared_ptr<RowSource>(const RenderContext &master)> rowsFor;
    /// False: the dataset is detached, nothing of the section prints.
    bool enabled = true;
    std::vector<Group> groups; // outermost first
    Band header;               // before the first row (not printed without rows)
    bool reprintHeader = false;
    Band data;
    std::vector<DataSection> details; // printed under each row
    Band footer;                      // after the last row
    std::optional<Shading> shading;
    std::vector<Aggregate> aggregates;
};

struct ReportPage {
    QString name;
    bool visible = true;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    QMarginsF margins{10, 10, 10, 10}; // mm
    /// Bands wider than the printable width are scaled down to fit it.
    bool fitToWidth = false;
    Band title;
    bool titleOnOwnPage = false;
    Band pageHeader;
    bool pageHeaderOnFirstPage = true;
    std::vector<DataSection> sections; // one after the other
    Band summary;
    Band pageFooter;

    /// Width of the printable area in mm (A4 less the margins).
    double printableWidth() const;
};

class Report
{
public:
    QString name;
    QString title;
    QString subject;
    QString author = QStringLiteral("Le Kest");
    /// Least PDF version the document declares ("1.7"); empty: as Qt writes it.
    QString pdfVersion;
    std::vector<ReportPage> pages;
    /// Lay out twice, so that values can read RenderContext::totalPages().
    bool twoPass = false;
    /// Text of a variable in a static text (default: QVariant's own text).
    std::function<QString(const QVariant &)> variableText;
    /// Name of the report's layout file in the user's layout folder (without
    /// extension); empty: the report cannot be adapted by its user.
    QString layoutKey;
    /// Text of a field cell of a layout file that names a display format (a
    /// report function such as FCURR).
    std::function<QString(const QString &format, const QVariant &value)> formatField;
    /// The format names formatField knows; a layout file naming another is refused.
    QStringList fieldFormats;

    void setVariable(const QString &name, const QVariant &value) { m_variables.insert(name.toLower(), value); }
    QVariant variable(const QString &name) const { return m_variables.value(name.toLower()); }

    ReportPage &addPage(ReportPage page = {}) { pages.push_back(std::move(page)); return pages.back(); }
    /// The page of that name, nullptr when none.
    ReportPage *page(const QString &name);
    /// Shows or hides a named page; a name the report lacks is skipped.
    void setPageVisible(const QString &name, bool visible);

    /// Every named text cell (not pictures), page by page, band by band, in order.
    std::vector<Cell *> textBoxes();

private:
    QHash<QString, QVariant> m_variables;
};

// ---------------------------------------------------------------- output

/// A band as placed, for checks of the layout.
struct PlacedBand {
    QString name;
    BandKind kind;
    double top = 0;
    double height = 0;
};

struct PlacedItem {
    enum class Type { Fill, Text, Picture };
    Type type = Type::Text;
    QRectF rect; // mm from the page's top-left corner, before the page scale
    QString text;
    QImage picture;
    QColor fill;
    QColor color;
    /// The cell as it was laid out: a copy the laid-out report owns, so that a
    /// preview can still paint and print once the report definition is gone.
    const Cell *cell = nullptr; // null for band fills
    QString band;
};

struct LaidOutPage {
    QString pageName;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    QSizeF size;       // mm
    QMarginsF margins; // mm
    double scale = 1;  // fit to width
    std::vector<PlacedBand> bands;
    std::vector<PlacedItem> items;
};

struct LaidOutReport {
    QString title, subject, author, pdfVersion;
    std::vector<LaidOutPage> pages;
    /// The copies of the cells the items point to, one per cell of the definition.
    std::vector<std::shared_ptr<const Cell>> cells;
    int pageCount() const { return int(pages.size()); }
    /// The texts of a page, page numbers filled in, one per line in placing order.
    QString pageText(int index) const;
};

/// Lays a report out into pages. Throws ReportError.
LaidOutReport layoutReport(Report &report);

/// Replaces the page-number tokens of a text.
QString fillPageNumbers(const QString &text, int page, int totalPages);

/// Paints one laid-out page on a device page whose origin is the paper's corner.
void paintPage(QPainter &painter, const LaidOutReport &report, int index);
/// Paints every page on a paged device (a PDF writer, a printer) set to full-page
/// mode: orientation follows each page.
void paintReport(QPagedPaintDevice &device, const LaidOutReport &report);

/// The report as a PDF document: title, author, subject, fonts embedded.
QByteArray pdfBytes(const LaidOutReport &report);
/// Writes the PDF to a file. Throws ReportError when it cannot be written.
void savePdf(const LaidOutReport &report, const QString &fileName);
/// Prints on a printer (full-page mode is set): every page, or the page range the
/// printer dialog left on it.
void printReport(const LaidOutReport &report, QPrinter &printer);

} // namespace kest::report
