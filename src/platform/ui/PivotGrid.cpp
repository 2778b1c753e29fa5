/*
 * Builds a pivot table from the rows of an item model and shows it in a read-only view. Source
 * rows are grouped into a tree of row values and a tree of column values, sums or counts are
 * gathered at their crossings, and the trees are laid out as a grid of cells that the view, the
 * styling and the workbook export read. Setters that affect the table recompute the whole grid, or
 * only mark it as due between beginUpdate() and endUpdate(). Field indexes are positions in one
 * list, so exclusions keyed by index are renumbered when a field is removed or moved.
 */
#include "platform/ui/PivotGrid.h"

#include "platform/ui/DisplayFormat.h"
#include "platform/ui/GridExport.h"
#include "platform/ui/ModelFields.h"

#include "l10n/LanguageManager.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace kest::ui {

namespace {

QString grandTotalText()
{
    return LangText(QStringLiteral("@PivotGrid.Str_GrandTotal"), QStringLiteral("Total général"));
}

QString totalText(const QString &value)
{
    return LangText(QStringLiteral("@PivotGrid.Str_Total"), QStringLiteral("%1 Total")).arg(value);
}

/// Values of a row or column field sort as numbers, dates or texts (without regard to
/// case, then with it, so the order never depends on the machine's language).
bool valueLess(const QVariant &a, const QVariant &b)
{
    // NULL sorts before every other value, and two NULLs count as equal, as std::sort needs.
    const bool na = isNull(a), nb = isNull(b);
    if (na || nb)
        return na && !nb;
    if (isNumericType(a.typeId()) && isNumericType(b.typeId()))
        return a.toDouble() < b.toDouble();
    // Dates and other values of one type compare by their own order; a pair that the type cannot
    // order falls through to the texts.
    if (a.typeId() == b.typeId() && a.typeId() != QMetaType::QString) {
        const QPartialOrdering o = QVariant::compare(a, b);
        if (o != QPartialOrdering::Unordered)
            return o == QPartialOrdering::Less;
    }
    const QString x = a.toString(), y = b.toString();
    const int c = x.compare(y, Qt::CaseInsensitive);
    // "ABC" and "abc" tie without case, then the code units decide and "ABC" comes first, so two
    // different texts never tie.
    return c != 0 ? c < 0 : x < y;
}

/// What a data field collects at one crossing: the sum of its numbers, or the count of its values.
struct Agg {
    // Stays 0 for a non-numeric field, whose count is shown instead.
    double sum = 0;
    // Counts non-NULL values only. At 0 the cell stays blank, while a sum of 5 and -5 has a count
    // of 2 and shows 0.
    qint64 count = 0;
};

/// A node of the row or column tree: a value of the field at its level.
struct Node {
    QVariant value;
    QString text;
    int level = 0; // 0: the root (grand total); k: the k-th shown field
    // Indexes into the pool that holds the node rather than pointers, because the pool grows while
    // rows are read.
    std::vector<int> children;
    // Finds a child by its exact text; NULL and empty text share one child.
    QHash<QString, int> childByText;
};

/// A row (or column) of the table: a leaf, a subtotal or the grand total.
struct Line {
    // Index in the node pool of the axis and one half of the key of the aggregates; 0 is the root,
    // which gives the grand total.
    int node = 0;
    bool total = false;
    /// Texts of the header cells (one per shown field) and the fields they belong to.
    QStringList texts;
    // -1 where the cell shows no field value, which also keeps total lines from being opened or
    // closed.
    QList<int> fields;
};

QString plainNumber(double v)
{
    // Fifteen significant digits hide binary rounding, so 0.1 + 0.2 reads 0.3. The decimal sign is
    // a point in any locale, and from 1e15 on the exponent form is used.
    return QString::number(v, 'g', 15);
}

} // namespace

struct PivotGrid::Private {
    PivotGrid *q = nullptr;
    QPointer<QAbstractItemModel> model;
    QList<Field> fields;
    // The display texts left out, by field index; a field with no set, or an empty one, filters
    // nothing.
    QHash<int, QSet<QString>> excluded;
    bool rowTotals = true, columnTotals = true, rowGrand = true, columnGrand = true;
    bool headerAreas = true;
    CellDrawHook hook;
    // Depth of nested beginUpdate() calls; while it is above 0, relayout() only sets dirty.
    int updates = 0;
    bool dirty = false;
    int focusRow = -1, focusColumn = -1;

    // The table as last laid out, by row and then column, with the header rows and header columns
    // included.
    std::vector<std::vector<PivotCell>> cells;
    int columns = 0;

    QTableView *view = nullptr;
    class TableModel;
    TableModel *tableModel = nullptr;
    QWidget *headerBox = nullptr;
    QHBoxLayout *filterBar = nullptr;
    QHBoxLayout *columnBar = nullptr;
    QHBoxLayout *rowBar = nullptr;
    // Becomes null when the dialog deletes itself on close.
    QPointer<QDialog> customization;
    // True while code fills or reads the dialog's lists, so that their change signals schedule
    // nothing and changed() does not refill them.
    bool applyingCustomization = false;

    std::vector<std::vector<PivotCell>> compute(bool allExpanded) const;
    void relayout();
    void changed();
    /// Changes one field (an index out of range changes nothing); a change of the field
    /// list (told to the listeners) or of the table only.
    void changeField(int index, const std::function<void(Field &)> &change, bool listChanged)
    {
        if (index < 0 || index >= fields.size())
            return;
        change(fields[index]);
        if (listChanged)
            this->changed();
        else
            relayout();
    }
    void rebuildHeaderBars();
    void fillCustomization();
    void applyCustomization();
};

class PivotGrid::Private::TableModel : public QAbstractTableModel
{
public:
    explicit TableModel(Private *d) : QAbstractTableModel(d->q), d(d) {}
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(d->cells.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : d->columns; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || role != Qt::DisplayRole)
            return {};
        // Cells are read straight from the layout, so there is no second copy to keep in step, but
        // relayout() must call reset() whenever it replaces them.
        const PivotCell &c = d->cells[size_t(index.row())][size_t(index.column())];
        // The sign is added for display only; the cell's own text, which the exports write, stays
        // without it.
        if (c.expandable)
            return (c.expanded ? QStringLiteral("− ") : QStringLiteral("+ ")) + c.text;
        return c.text;
    }
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

private:
    Private *d;
};

namespace {

class PivotDelegate : public QStyledItemDelegate
{
public:
    PivotDelegate(PivotGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        // The base class fills the option first, since styleCell() and the draw hook overwrite
        // parts of it.
        QStyledItemDelegate::initStyleOption(option, index);
        m_grid->styleCell(index.row(), index.column(), *option);
    }

private:
    PivotGrid *m_grid;
};

} // namespace

// Works in four passes: choose the fields, read the source rows into the two trees and the
// aggregates, turn each tree into lines, then fill the cells from the lines. It changes no member,
// so writeText() can ask for a fully expanded table while the shown one stays collapsed.
std::vector<std::vector<PivotCell>> PivotGrid::Private::compute(bool allExpanded) const
{
    std::vector<std::vector<PivotCell>> out;
    const QAbstractItemModel *m = model.data();
    // Without a model no field is found, and the result is a 2 by 2 grid: a corner, two grand
    // total headers and a blank data cell.
    auto columnOf = [&](int f) { return m ? fieldColumn(m, fields[f].field) : -1; };

    // The fields shown: visible, present in the model; row and column fields up to the
    // first collapsed one.
    auto shown = [&](PivotArea area, bool cutAtCollapsed) {
        QList<int> list;
        for (const int f : q->areaFields(area)) {
            if (!fields[f].visible || columnOf(f) < 0)
                continue;
            list << f;
            // The collapsed field is still shown, but the fields after it are not grouped: with
            // Year, Month and Day where Month is collapsed, the tree ends at Month and its nodes
            // hold the sums of their days.
            if (cutAtCollapsed && !fields[f].expanded)
                break;
        }
        return list;
    };
    const QList<int> rowFields = shown(PivotArea::Row, !allExpanded);
    const QList<int> colFields = shown(PivotArea::Column, !allExpanded);
    const QList<int> dataFields = shown(PivotArea::Data, false);
    // The uncut lists tell which headers can be opened, since a field hidden below a collapsed one
    // still counts there.
    const QList<int> allRowFields = shown(PivotArea::Row, false);
    const QList<int> allColFields = shown(PivotArea::Column, false);
    const int dR = int(rowFields.size()), dC = int(colFields.size()), nD = int(dataFields.size());

    std::vector<Node> rowNodes(1), colNodes(1);
    QHash<quint64, std::vector<Agg>> aggs;
    std::vector<bool> numeric;
    std::vector<int> dataColumns;
    for (const int f : dataFields) {
        dataColumns.push_back(columnOf(f));
        // Sum or count is decided once for the whole column, not value by value.
        numeric.push_back(isNumericType(fieldType(m, columnOf(f))));
    }
    std::vector<int> rowColumns, colColumns;
    for (const int f : rowFields)
        rowColumns.push_back(columnOf(f));
    for (const int f : colFields)
        colColumns.push_back(columnOf(f));
    // A field with a column in the model filters whatever its area, even when it is not visible.
    QList<QPair<int, QSet<QString>>> filters;
    for (auto it = excluded.cbegin(); it != excluded.cend(); ++it)
        if (!it.value().isEmpty() && it.key() < fields.size() && columnOf(it.key()) >= 0)
            filters.append({columnOf(it.key()), it.value()});

    // Returns the child of a node for a value and adds it when its text is new. Grouping goes by
    // text, so the integer 1 and the text "1" fall together, and the first value met is the one
    // later used for sorting.
    auto descend = [](std::vector<Node> &pool, int parent, const QVariant &v) {
        const QString text = isNull(v) ? QString() : v.toString();
        const auto found = pool[size_t(parent)].childByText.constFind(text);
        if (found != pool[size_t(parent)].childByText.constEnd())
            return *found;
        const int id = int(pool.size());
        Node n;
        n.value = v;
        n.text = text;
        n.level = pool[size_t(parent)].level + 1;
        pool.push_back(std::move(n));
        // The parent is looked up again by index, because push_back may have moved the nodes and a
        // reference taken before it would dangle.
        pool[size_t(parent)].children.push_back(id);
        pool[size_t(parent)].childByText.insert(text, id);
        return id;
    };

    const int sourceRows = m ? m->rowCount() : 0;
    // Slot 0 is the root and slot k + 1 the node of the shown field k, counted from 0, so a path
    // names each total the row counts in.
    std::vector<int> rowPath(static_cast<size_t>(dR) + 1), colPath(static_cast<size_t>(dC) + 1);
    std::vector<double> values(static_cast<size_t>(nD));
    std::vector<bool> present(static_cast<size_t>(nD));
    for (int r = 0; r < sourceRows; ++r) {
        bool keep = true;
        for (const auto &f : std::as_const(filters)) {
            const QVariant v = m->data(m->index(r, f.first), Qt::DisplayRole);
            // NULL is compared as empty text, the same way descend() keys it.
            if (f.second.contains(isNull(v) ? QString() : v.toString())) {
                keep = false;
                break;
            }
        }
        if (!keep)
            continue;
        rowPath[0] = colPath[0] = 0;
        for (int k = 0; k < dR; ++k)
            rowPath[size_t(k) + 1] = descend(rowNodes, rowPath[size_t(k)], m->data(m->index(r, rowColumns[size_t(k)]), Qt::DisplayRole));
        for (int k = 0; k < dC; ++k)
            colPath[size_t(k) + 1] = descend(colNodes, colPath[size_t(k)], m->data(m->index(r, colColumns[size_t(k)]), Qt::DisplayRole));
        for (int k = 0; k < nD; ++k) {
            const QVariant v = m->data(m->index(r, dataColumns[size_t(k)]), Qt::DisplayRole);
            // A NULL is skipped rather than added as 0, so a crossing that holds only NULLs stays
            // blank.
            present[size_t(k)] = !isNull(v);
            values[size_t(k)] = present[size_t(k)] && numeric[size_t(k)] ? v.toDouble() : 0;
        }
        // The row is added at each pair of its row and column nodes: with two row fields and one
        // column field that is 3 x 2 = 6 crossings, from the leaf up to the grand total. Totals
        // are therefore complete after this loop, with no later summing pass.
        for (const int rn : rowPath)
            for (const int cn : colPath) {
                // Both node indexes form one key, the row node in the high 32 bits. The lookup
                // that fills the data cells must build it the same way.
                std::vector<Agg> &a = aggs[(quint64(rn) << 32) | quint64(cn)];
                if (a.empty())
                    a.resize(size_t(nD));
                for (int k = 0; k < nD; ++k)
                    if (present[size_t(k)]) {
                        a[size_t(k)].sum += values[size_t(k)];
                        ++a[size_t(k)].count;
                    }
            }
    }
    // Only the child lists are sorted. The nodes themselves must keep their places, since the
    // aggregate keys hold their indexes.
    for (std::vector<Node> *pool : {&rowNodes, &colNodes})
        for (Node &n : *pool)
            std::sort(n.children.begin(), n.children.end(),
                      [pool](int a, int b) { return valueLess((*pool)[size_t(a)].value, (*pool)[size_t(b)].value); });

    // The lines of one axis: leaves in order, each group's total after it, the grand total last.
    auto lines = [&](const std::vector<Node> &pool, const QList<int> &axisFields, const QList<int> &allFields,
                     bool subtotals, bool grand) {
        std::vector<Line> result;
        const int depth = int(axisFields.size());
        const int width = qMax(depth, 1);
        // An axis without fields has a single line, the root, whether or not grand totals are
        // switched on; without it there would be no data cell on that axis.
        if (depth == 0) {
            Line l;
            l.total = true;
            l.texts = QStringList(width, QString());
            l.fields = QList<int>(width, -1);
            l.texts[0] = grandTotalText();
            result.push_back(l);
            return result;
        }
        // Goes depth first through the children. For a group A with the values x and y it gives
        // the lines (A, x), (blank, y) and, with subtotals on, (A Total, blank).
        std::function<void(int, bool &)> walk = [&](int node, bool &first) {
            for (const int child : pool[size_t(node)].children) {
                const Node &n = pool[size_t(child)];
                const int k = n.level - 1;
                if (n.level == depth) {
                    Line l;
                    l.node = child;
                    l.texts = QStringList(width, QString());
                    l.fields = QList<int>(width, -1);
                    result.push_back(l);
                }
                // The first line under a node shows the node's value.
                const size_t firstLine = result.size() - (n.level == depth ? 1 : 0);
                bool dummy = true;
                if (n.level < depth)
                    walk(child, dummy);
                // Written after the walk, once the group's first line exists: A lands in front of
                // x, and the line of y does not repeat it.
                if (firstLine < result.size()) {
                    result[firstLine].texts[k] = n.text;
                    result[firstLine].fields[k] = axisFields[k];
                }
                // The total line points at the group's own node, whose aggregates already cover
                // everything below it. The deepest level needs no such line, as each leaf is its
                // own total.
                if (n.level < depth && subtotals) {
                    Line l;
                    l.node = child;
                    l.total = true;
                    l.texts = QStringList(width, QString());
                    l.fields = QList<int>(width, -1);
                    l.texts[k] = totalText(n.text);
                    result.push_back(l);
                }
                first = false;
            }
        };
        bool first = true;
        walk(0, first);
        // The line keeps the default node 0, the root, which has collected each source row that
        // passed the filters.
        if (grand) {
            Line l;
            l.total = true;
            l.texts = QStringList(width, QString());
            l.fields = QList<int>(width, -1);
            l.texts[0] = grandTotalText();
            result.push_back(l);
        }
        Q_UNUSED(allFields);
        return result;
    };
    const std::vector<Line> rowLines = lines(rowNodes, rowFields, allRowFields, rowTotals, rowGrand);
    const std::vector<Line> colLines = lines(colNodes, colFields, allColFields, columnTotals, columnGrand);

    const int W = qMax(dR, 1);
    // Several data fields get a caption row below the column values; without column fields the
    // captions take the only header row.
    const bool captionRow = dC == 0 || nD > 1;
    // Two column fields with three data fields give 3 header rows; with one data field there are
    // 2.
    const int H = qMax(dC, 1) + (dC > 0 && nD > 1 ? 1 : 0);
    // Each column line is as wide as the number of data fields, and at least one column. Two row
    // fields, three column lines and two data fields give 2 + 3 x 2 = 8 columns.
    const int span = qMax(nD, 1);
    const int totalColumns = W + int(colLines.size()) * span;
    out.assign(size_t(H) + rowLines.size(), std::vector<PivotCell>(size_t(totalColumns)));

    auto expandable = [&](const QList<int> &all, int field) {
        // Every shown field but the last visible one of its area can be opened and closed.
        return field >= 0 && !all.isEmpty() && all.last() != field;
    };
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            out[size_t(r)][size_t(c)].kind = PivotCell::Kind::Corner;
    for (int li = 0; li < int(colLines.size()); ++li) {
        const Line &l = colLines[size_t(li)];
        const int x = W + li * span;
        if (dC > 0)
            for (int k = 0; k < dC; ++k) {
                PivotCell &c = out[size_t(k)][size_t(x)];
                c.kind = PivotCell::Kind::ColumnHeader;
                c.text = l.texts.value(k);
                c.field = l.fields.value(k);
                c.total = l.total;
                c.expandable = expandable(allColFields, c.field) && !c.text.isEmpty();
                c.expanded = c.field >= 0 && fields[c.field].expanded;
                // The text stands in the first column of the span only; the others still need
                // their kind and total flag for the styling.
                for (int s = 1; s < span; ++s) {
                    out[size_t(k)][size_t(x + s)].kind = PivotCell::Kind::ColumnHeader;
                    out[size_t(k)][size_t(x + s)].total = l.total;
                }
            }
        if (captionRow)
            for (int s = 0; s < span; ++s) {
                PivotCell &c = out[size_t(H - 1)][size_t(x + s)];
                c.kind = PivotCell::Kind::ColumnHeader;
                c.total = l.total;
                // An empty caption falls back to the field's name. With no data field the single
                // column carries the grand total text of the line.
                c.text = s < nD ? (fields[dataFields[s]].caption.isEmpty() ? fields[dataFields[s]].field
                                                                            : fields[dataFields[s]].caption)
                                : l.texts.value(0);
                if (dC > 0 && s == 0 && nD <= 1)
                    c.text = l.texts.value(0);
            }
    }
    for (int ri = 0; ri < int(rowLines.size()); ++ri) {
        const Line &rl = rowLines[size_t(ri)];
        std::vector<PivotCell> &row = out[size_t(H + ri)];
        for (int k = 0; k < W; ++k) {
            PivotCell &c = row[size_t(k)];
            c.kind = PivotCell::Kind::RowHeader;
            c.text = rl.texts.value(k);
            c.field = rl.fields.value(k);
            c.total = rl.total;
            c.expandable = expandable(allRowFields, c.field) && !c.text.isEmpty();
            c.expanded = c.field >= 0 && fields[c.field].expanded;
        }
        for (int li = 0; li < int(colLines.size()); ++li) {
            // A missing key means that no source row fell on this crossing, and its cells stay
            // blank.
            const auto found = aggs.constFind((quint64(rl.node) << 32) | quint64(colLines[size_t(li)].node));
            for (int s = 0; s < span; ++s) {
                PivotCell &c = row[size_t(W + li * span + s)];
                c.kind = PivotCell::Kind::Data;
                c.total = rl.total || colLines[size_t(li)].total;
                // s is tested first: without data fields span is still 1 while the aggregate list
                // is empty, so reading it would go out of range.
                if (s >= nD || found == aggs.constEnd() || (*found)[size_t(s)].count == 0)
                    continue;
                const Agg &a = (*found)[size_t(s)];
                // The raw number is kept for the exports, beside the formatted text that the view
                // shows.
                c.value = numeric[size_t(s)] ? QVariant(a.sum) : QVariant(a.count);
                const QString &format = fields[dataFields[s]].format;
                c.text = !format.isEmpty() ? formatDisplay(c.value, format)
                                           : (numeric[size_t(s)] ? plainNumber(a.sum) : QString::number(a.count));
            }
        }
    }
    return out;
}

// Recomputes and shows the whole table or, while updates are held back, only notes that it is due.
// Call it for a change of data or options, and changed() when listeners must also hear that the
// field list changed.
void PivotGrid::Private::relayout()
{
    if (updates > 0) {
        dirty = true;
        return;
    }
    dirty = false;
    cells = compute(false);
    columns = cells.empty() ? 0 : int(cells.front().size());
    // A focus that now lies outside the table is dropped; otherwise it keeps its row and column
    // numbers, even if other values stand there now.
    if (focusRow >= int(cells.size()) || focusColumn >= columns)
        focusRow = focusColumn = -1;
    // The view asks for the counts and the data again after the reset, so cells and columns must
    // both be in place by now.
    tableModel->reset();
    rebuildHeaderBars();
}

void PivotGrid::Private::changed()
{
    relayout();
    // While updates are held back nobody is told; the outermost endUpdate() calls changed() again
    // for all of them.
    if (updates == 0) {
        Q_EMIT q->fieldsChanged();
        // A change that comes from the dialog does not refill it, since its lists already show
        // that change.
        if (customization && !applyingCustomization)
            fillCustomization();
    }
}

void PivotGrid::Private::rebuildHeaderBars()
{
    // takeAt() hands over the layout item, which does not own its widget, so both are deleted. A
    // stretch has no widget, and deleting null does nothing.
    for (QHBoxLayout *bar : {filterBar, columnBar, rowBar}) {
        while (QLayoutItem *item = bar->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }
    auto add = [this](QHBoxLayout *bar, PivotArea area) {
        for (const int f : q->areaFields(area)) {
            if (!fields[f].visible)
                continue;
            auto *b = new QToolButton(headerBox);
            b->setText(fields[f].caption.isEmpty() ? fields[f].field : fields[f].caption);
            b->setObjectName(QStringLiteral("pivotField_") + fields[f].field);
            // The click opens the dialog without a relayout, which would delete this button inside
            // its own signal.
            QObject::connect(b, &QToolButton::clicked, q, [this] { q->showCustomization(); });
            bar->addWidget(b);
        }
        bar->addStretch(1);
    };
    add(filterBar, PivotArea::Filter);
    // Data and column fields share the middle bar, data first, each group followed by its own
    // stretch.
    add(columnBar, PivotArea::Data);
    add(columnBar, PivotArea::Column);
    add(rowBar, PivotArea::Row);
}

PivotGrid::PivotGrid(QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<Private>())
{
    // Set before the table model is created, which takes q as its parent, and before relayout(),
    // which asks q for the fields of an area.
    d->q = this;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    d->headerBox = new QWidget(this);
    d->headerBox->setObjectName(QStringLiteral("pivotHeaderAreas"));
    auto *bars = new QVBoxLayout(d->headerBox);
    bars->setContentsMargins(2, 2, 2, 2);
    d->filterBar = new QHBoxLayout;
    d->columnBar = new QHBoxLayout;
    d->rowBar = new QHBoxLayout;
    bars->addLayout(d->filterBar);
    bars->addLayout(d->columnBar);
    bars->addLayout(d->rowBar);
    layout->addWidget(d->headerBox);
    d->view = new QTableView(this);
    d->view->setObjectName(QStringLiteral("pivotView"));
    d->view->horizontalHeader()->hide();
    d->view->verticalHeader()->hide();
    d->view->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    d->view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    d->view->setSelectionMode(QAbstractItemView::SingleSelection);
    d->tableModel = new Private::TableModel(d.get());
    d->view->setModel(d->tableModel);
    d->view->setItemDelegate(new PivotDelegate(this));
    layout->addWidget(d->view, 1);
    // The view gets a selection model along with its model, so this must follow setModel(). Later
    // relayouts reset the table model but do not replace it, and the connection holds.
    connect(d->view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { setFocusedCell(current.row(), current.column()); });
    connect(d->view, &QTableView::clicked, this, [this](const QModelIndex &index) {
        // Works on a copy, because the relayout started below replaces the stored cells. The open
        // state belongs to the field, so a click on one value opens or closes all values of that
        // field.
        const PivotCell c = cell(index.row(), index.column());
        if (c.expandable)
            setFieldExpanded(c.field, !c.expanded);
    });
    d->relayout();
}

PivotGrid::~PivotGrid()
{
    // The dialog's handlers use d, which is destroyed before QWidget deletes its children, so the
    // dialog has to go first. The pointer is null when no dialog is open.
    delete d->customization.data();
}

void PivotGrid::setModel(QAbstractItemModel *model)
{
    // Without this the old model's changes would go on recomputing the table.
    if (d->model)
        disconnect(d->model, nullptr, this, nullptr);
    d->model = model;
    if (model) {
        // Each of these signals recomputes the whole table. A long run of model changes is cheaper
        // between beginUpdate() and endUpdate().
        connect(model, &QAbstractItemModel::modelReset, this, [this] { d->relayout(); });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { d->relayout(); });
        connect(model, &QAbstractItemModel::dataChanged, this, [this] { d->relayout(); });
        connect(model, &QAbstractItemModel::rowsInserted, this, [this] { d->relayout(); });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { d->relayout(); });
    }
    d->relayout();
}

QAbstractItemModel *PivotGrid::model() const { return d->model.data(); }

int PivotGrid::fieldCount() const { return int(d->fields.size()); }
const PivotGrid::Field &PivotGrid::fieldAt(int index) const { return d->fields.at(index); }

int PivotGrid::fieldIndex(const QString &field) const
{
    // The name must match exactly, case included, while compute() finds the model's column without
    // regard to case. The first of several equal names wins.
    for (int i = 0; i < d->fields.size(); ++i)
        if (d->fields[i].field == field)
            return i;
    return -1;
}

int PivotGrid::addField(const QString &field, PivotArea area, bool visible)
{
    Field f;
    f.field = field;
    f.area = area;
    f.visible = visible;
    d->fields.append(f);
    d->changed();
    // The index holds only until a field before it is removed or fields are moved.
    return int(d->fields.size()) - 1;
}

void PivotGrid::removeField(int index)
{
    if (index < 0 || index >= d->fields.size())
        return;
    d->fields.removeAt(index);
    // Fields behind the removed one move down by one, and their exclusions must follow: with field
    // 1 removed, the set of field 3 goes to 2 and that of field 1 is dropped.
    QHash<int, QSet<QString>> moved;
    for (auto it = d->excluded.cbegin(); it != d->excluded.cend(); ++it)
        if (it.key() != index)
            moved.insert(it.key() > index ? it.key() - 1 : it.key(), it.value());
    d->excluded = moved;
    d->changed();
}

void PivotGrid::clearFields()
{
    d->fields.clear();
    d->excluded.clear();
    d->changed();
}

QList<int> PivotGrid::areaFields(PivotArea area) const
{
    // A field's place in its area is its place in the list.
    QList<int> out;
    for (int i = 0; i < d->fields.size(); ++i)
        if (d->fields[i].area == area)
            out << i;
    return out;
}

void PivotGrid::setFieldArea(int index, PivotArea area, int areaIndex)
{
    if (index < 0 || index >= d->fields.size())
        return;
    // The field is taken out and inserted again, because the order within an area is the order in
    // the list. Its index may change, so callers must look it up afterwards.
    Field f = d->fields[index];
    f.area = area;
    const QSet<QString> excludedTexts = d->excluded.take(index);
    d->fields.removeAt(index);
    QHash<int, QSet<QString>> moved;
    for (auto it = d->excluded.cbegin(); it != d->excluded.cend(); ++it)
        moved.insert(it.key() > index ? it.key() - 1 : it.key(), it.value());
    const QList<int> others = areaFields(area);
    // areaIndex counts the other fields of the area. A negative or too large one puts the field
    // behind the last of them, and an empty area puts it at the end of the list. With A and B in
    // Row and C in Column, moving C to Row at 0 gives C, A, B.
    int at = int(d->fields.size());
    if (areaIndex >= 0 && areaIndex < others.size())
        at = others[areaIndex];
    else if (!others.isEmpty())
        at = others.last() + 1;
    d->fields.insert(at, f);
    d->excluded.clear();
    // The second shift makes room for the insertion: in the example the set of A goes from 0 to 1
    // and that of B from 1 to 2.
    for (auto it = moved.cbegin(); it != moved.cend(); ++it)
        d->excluded.insert(it.key() >= at ? it.key() + 1 : it.key(), it.value());
    if (!excludedTexts.isEmpty())
        d->excluded.insert(at, excludedTexts);
    d->changed();
}

void PivotGrid::setFieldVisible(int index, bool visible)
{
    d->changeField(index, [visible](Field &f) { f.visible = visible; }, true);
}

void PivotGrid::setFieldCaption(int index, const QString &caption)
{
    d->changeField(index, [&caption](Field &f) { f.caption = caption; }, true);
}

void PivotGrid::setFieldFormat(int index, const QString &format)
{
    // Only the table changes, so fieldsChanged is not emitted here; inside an update, though,
    // endUpdate() emits it.
    d->changeField(index, [&format](Field &f) { f.format = format; }, false);
}

void PivotGrid::setFieldExpanded(int index, bool expanded)
{
    d->changeField(index, [expanded](Field &f) { f.expanded = expanded; }, false);
}

void PivotGrid::setExcludedValues(int index, const QSet<QString> &texts)
{
    if (index < 0 || index >= d->fields.size())
        return;
    // Replaces the earlier set, and an empty set lifts the filter. The texts must equal the
    // model's display texts, case included.
    d->excluded.insert(index, texts);
    d->relayout();
}

QSet<QString> PivotGrid::excludedValues(int index) const { return d->excluded.value(index); }

void PivotGrid::setRowTotalsVisible(bool on) { d->rowTotals = on; d->relayout(); }
bool PivotGrid::rowTotalsVisible() const { return d->rowTotals; }
void PivotGrid::setColumnTotalsVisible(bool on) { d->columnTotals = on; d->relayout(); }
bool PivotGrid::columnTotalsVisible() const { return d->columnTotals; }
void PivotGrid::setRowGrandTotalVisible(bool on) { d->rowGrand = on; d->relayout(); }
bool PivotGrid::rowGrandTotalVisible() const { return d->rowGrand; }
void PivotGrid::setColumnGrandTotalVisible(bool on) { d->columnGrand = on; d->relayout(); }
bool PivotGrid::columnGrandTotalVisible() const { return d->columnGrand; }

void PivotGrid::setHeaderAreasVisible(bool visible)
{
    // Kept apart from the widget, whose isVisible() is also false while a parent is hidden;
    // writeWorkbook() goes by this flag.
    d->headerAreas = visible;
    d->headerBox->setVisible(visible);
}

bool PivotGrid::headerAreasVisible() const { return d->headerAreas; }

void PivotGrid::setCellDrawHook(CellDrawHook hook)
{
    d->hook = std::move(hook);
    // The hook alters only the drawing, so a repaint is enough and nothing is recomputed.
    d->view->viewport()->update();
}

void PivotGrid::styleCell(int row, int column, QStyleOptionViewItem &option) const
{
    const PivotCell c = cell(row, column);
    switch (c.kind) {
    case PivotCell::Kind::Data:
        option.displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
        break;
    case PivotCell::Kind::ColumnHeader:
    case PivotCell::Kind::RowHeader:
    case PivotCell::Kind::Corner:
        option.backgroundBrush = QColor(0xE4, 0xEA, 0xF2);
        break;
    case PivotCell::Kind::Empty: break;
    }
    if (c.total)
        option.font.setBold(true);
    // The hook runs last, so it can override the alignment, the background and the bold of totals.
    if (d->hook)
        d->hook(c, option);
}

void PivotGrid::beginUpdate() { ++d->updates; }

void PivotGrid::endUpdate()
{
    // Calls nest, and only the outermost one acts. A surplus call is ignored, so the counter
    // cannot go below 0. All changes held back end in one recomputation and one fieldsChanged,
    // even when just an option changed.
    if (d->updates > 0 && --d->updates == 0 && d->dirty)
        d->changed();
}

void PivotGrid::refresh() { d->relayout(); }

int PivotGrid::rowCount() const { return int(d->cells.size()); }
int PivotGrid::columnCount() const { return d->columns; }

PivotCell PivotGrid::cell(int row, int column) const
{
    // A position outside the table, such as the -1 of an invalid index, gives a default cell.
    if (row < 0 || column < 0 || row >= int(d->cells.size()) || column >= d->columns)
        return {};
    PivotCell c = d->cells[size_t(row)][size_t(column)];
    // The focus flags are set on the copy and not stored, so moving the focus needs a repaint but
    // no recomputation.
    c.focusedRow = row == d->focusRow;
    c.focused = c.focusedRow && column == d->focusColumn;
    return c;
}

void PivotGrid::setFocusedCell(int row, int column)
{
    // Ends the round trip with the view: setCurrentIndex() below fires currentChanged, which calls
    // this method again with the position just stored. That is why the position is stored first,
    // and why focusedCellChanged comes once per move.
    if (row == d->focusRow && column == d->focusColumn)
        return;
    d->focusRow = row;
    d->focusColumn = column;
    const QModelIndex index = d->tableModel->index(row, column);
    if (index.isValid() && d->view->currentIndex() != index)
        d->view->setCurrentIndex(index);
    // The whole viewport is repainted, since every cell of the old and the new row changes its
    // focusedRow flag.
    d->view->viewport()->update();
    Q_EMIT focusedCellChanged(row, column);
}

int PivotGrid::focusedRow() const { return d->focusRow; }
int PivotGrid::focusedColumn() const { return d->focusColumn; }
QTableView *PivotGrid::view() const { return d->view; }

// ---------------------------------------------------------------- customization

namespace {
// Matched by position with kAreaNames and with the captions in showCustomization(), so the order
// must be changed in all three together.
const PivotArea kAreas[] = {PivotArea::Filter, PivotArea::Row, PivotArea::Column, PivotArea::Data};
const char *const kAreaNames[] = {"lFilter", "lRow", "lColumn", "lData"};
}

QWidget *PivotGrid::showCustomization()
{
    // Built on first use and again after a close, which deletes the dialog and nulls the pointer.
    if (!d->customization) {
        auto *dlg = new QDialog(this, Qt::Tool);
        dlg->setObjectName(QStringLiteral("PivotCustomization"));
        dlg->setWindowTitle(LangText(QStringLiteral("@PivotGrid.Title_Customization"), QStringLiteral("Personnalisation")));
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        auto *grid = new QGridLayout(dlg);
        const QString captions[] = {LangText(QStringLiteral("@PivotGrid.Str_FilterArea"), QStringLiteral("Filtres")),
                                    LangText(QStringLiteral("@PivotGrid.Str_RowArea"), QStringLiteral("Lignes")),
                                    LangText(QStringLiteral("@PivotGrid.Str_ColumnArea"), QStringLiteral("Colonnes")),
                                    LangText(QStringLiteral("@PivotGrid.Str_DataArea"), QStringLiteral("Données"))};
        for (int i = 0; i < 4; ++i) {
            // The four areas stand two by two, each label above its list: the last one has its
            // label in row 2 and its list in row 3 of column 1.
            grid->addWidget(new QLabel(captions[i], dlg), (i / 2) * 2, i % 2);
            auto *list = new QListWidget(dlg);
            list->setObjectName(QLatin1String(kAreaNames[i]));
            list->setDragDropMode(QAbstractItemView::DragDrop);
            list->setDefaultDropAction(Qt::MoveAction);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            grid->addWidget(list, (i / 2) * 2 + 1, i % 2);
            auto schedule = [this] {
                // The change is applied from the event loop, once the list has returned from the
                // signal that reports it. Changes made by fillCustomization() are not scheduled at
                // all.
                if (!d->applyingCustomization)
                    QTimer::singleShot(0, this, [this] { d->applyCustomization(); });
            };
            connect(list->model(), &QAbstractItemModel::rowsInserted, this, schedule);
            connect(list->model(), &QAbstractItemModel::rowsRemoved, this, schedule);
            connect(list->model(), &QAbstractItemModel::dataChanged, this, schedule);
        }
        // Stored before the filling, as fillCustomization() does nothing while the pointer is
        // null.
        d->customization = dlg;
        d->fillCustomization();
    }
    d->customization->show();
    d->customization->raise();
    return d->customization;
}

void PivotGrid::Private::fillCustomization()
{
    if (!customization)
        return;
    // clear() and the new items fire the same signals as a drag by the user; the flag keeps them
    // from scheduling applyCustomization().
    applyingCustomization = true;
    for (int i = 0; i < 4; ++i) {
        auto *list = customization->findChild<QListWidget *>(QLatin1String(kAreaNames[i]));
        list->clear();
        for (const int f : q->areaFields(kAreas[i])) {
            auto *item = new QListWidgetItem(fields[f].caption.isEmpty() ? fields[f].field : fields[f].caption, list);
            // The field name identifies the item when the lists are read back, since the visible
            // text may be a caption.
            item->setData(Qt::UserRole, fields[f].field);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
            item->setCheckState(fields[f].visible ? Qt::Checked : Qt::Unchecked);
        }
    }
    applyingCustomization = false;
}

void PivotGrid::Private::applyCustomization()
{
    if (!customization || applyingCustomization)
        return;
    applyingCustomization = true;
    // Each move and each check mark would otherwise recompute the table; held back, they cost one
    // recomputation in endUpdate().
    q->beginUpdate();
    for (int i = 0; i < 4; ++i) {
        auto *list = customization->findChild<QListWidget *>(QLatin1String(kAreaNames[i]));
        for (int r = 0; r < list->count(); ++r) {
            const int f = q->fieldIndex(list->item(r)->data(Qt::UserRole).toString());
            if (f < 0)
                continue;
            // Items 0 to r - 1 already stand in their places, so r is the place of this one among
            // the fields of its area.
            q->setFieldArea(f, kAreas[i], r);
            // Looked up by name again, because the move may have changed the index.
            q->setFieldVisible(q->fieldIndex(list->item(r)->data(Qt::UserRole).toString()),
                               list->item(r)->checkState() == Qt::Checked);
        }
    }
    q->endUpdate();
    // Cleared after endUpdate(), whose call of changed() would otherwise refill the lists.
    applyingCustomization = false;
}

// ---------------------------------------------------------------- exports

QString PivotGrid::writeWorkbook(const QString &fileName, kest::sheet::WorkbookWriter::FileFormat format,
                                 const QString &sheetName) const
{
    // Writes the table as last laid out, with collapsed fields left collapsed, and returns the
    // error reported by the save.
    kest::sheet::WorkbookWriter book;
    const int s = book.addSheet(sheetName);
    const kest::sheet::CellStyle bold{true, {}};
    int top = 0;
    if (d->headerAreas) {
        // The filter area as shown above the table.
        int c = 0;
        for (const int f : areaFields(PivotArea::Filter))
            if (d->fields[f].visible)
                book.writeText(s, 0, c++, d->fields[f].caption.isEmpty() ? d->fields[f].field : d->fields[f].caption, bold);
        // The table starts one row lower only when at least one filter caption was written above
        // it.
        top = c > 0 ? 1 : 0;
    }
    for (int r = 0; r < int(d->cells.size()); ++r)
        for (int c = 0; c < d->columns; ++c) {
            const PivotCell &cell = d->cells[size_t(r)][size_t(c)];
            if (cell.kind == PivotCell::Kind::Data) {
                // Numbers are written without the field's display format, and blank crossings are
                // left out so that they do not turn into 0.
                if (!isNull(cell.value))
                    book.writeNumber(s, top + r, c, cell.value.toDouble(), cell.total ? bold : kest::sheet::CellStyle{});
            } else if (!cell.text.isEmpty()) {
                book.writeText(s, top + r, c, cell.text, bold);
            }
        }
    book.fitColumnWidths(s, 0, qMax(0, d->columns - 1), 6, 50);
    return book.save(fileName, format).error;
}

QString PivotGrid::writeText(const QString &fileName) const
{
    // Computed apart from the shown cells: collapsed fields are opened, while hidden fields,
    // exclusions and the choice of totals apply as in the view.
    const auto all = d->compute(true);
    QList<QStringList> lines;
    for (const auto &row : all) {
        QStringList line;
        // Data cells give their plain number without the field's format, and a blank crossing
        // still gives an empty field, so the columns stay aligned.
        for (const PivotCell &c : row)
            line << tabTextField(c.kind == PivotCell::Kind::Data
                                     ? (isNull(c.value) ? QString() : plainNumber(c.value.toDouble()))
                                     : c.text);
        lines << line;
    }
    return writeTabText(fileName, lines);
}

} // namespace kest::ui
