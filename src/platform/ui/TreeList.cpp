/*
 * Shows a flat table as a tree by matching each row's parent value to another row's key. An
 * internal model stores the links as source row numbers and reads the cell values from the source
 * on demand, so a plain value change needs a repaint while a change of rows, keys or parents
 * rebuilds all links. The view connects the source's signals to that rebuild and translates
 * between tree indexes and source rows for its callers. Each rebuild is a model reset, so the
 * selection, the current row and the expanded state do not survive it.
 */
#include "TreeList.h"

#include "DisplayFormat.h"
#include "ModelFields.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QHash>
#include <QHeaderView>

#include <vector>

namespace kest::ui {

// Every index carries its source row as internalId, whatever its column, and -1 stands for the
// invisible root. The nodes vector is indexed by that same number, so it must be rebuilt when
// source rows move.
class TreeListModel : public QAbstractItemModel
{
public:
    struct Node {
        int parent = -1; // source row
        std::vector<int> children;
    };

    explicit TreeListModel(QObject *parent) : QAbstractItemModel(parent) {}

    // Not owned; the QPointer turns null when the source is destroyed, and data() then returns
    // nothing.
    QPointer<QAbstractItemModel> source;
    QString keyField, parentField;
    QList<ColumnDef> defs;
    std::vector<Node> nodes; // by source row
    std::vector<int> roots;
    std::function<std::optional<CellStyle>(const QAbstractItemModel *, int)> style;

    // Works in passes: index the keys, resolve the parents, cut loops, then fill the child lists.
    // The lists come last because they must be built from the corrected parents.
    void rebuild()
    {
        beginResetModel();
        nodes.clear();
        roots.clear();
        const int n = source ? source->rowCount() : 0;
        nodes.resize(size_t(n));
        const int kc = fieldColumn(source, keyField);
        const int pc = fieldColumn(source, parentField);
        QHash<QString, int> byKey;
        for (int r = 0; r < n && kc >= 0; ++r) {
            const QVariant k = source->data(source->index(r, kc), Qt::EditRole);
            // Rows with a null key cannot be found as parents. Among rows with the same key the
            // last one wins, since insert() replaces the earlier entry.
            if (!isNull(k))
                byKey.insert(lookupKeyString(k), r);
        }
        for (int r = 0; r < n; ++r) {
            int p = -1;
            if (pc >= 0) {
                const QVariant pk = source->data(source->index(r, pc), Qt::EditRole);
                const QString s = lookupKeyString(pk);
                // An empty parent value, or one that matches no key, leaves p at -1 and makes the
                // row a root.
                if (!s.isEmpty())
                    p = byKey.value(s, -1);
            }
            nodes[size_t(r)].parent = p;
        }
        // A chain of parents that comes back on itself is cut: its rows become roots.
        for (int r = 0; r < n; ++r) {
            // Without a loop a walk up takes at most n - 1 steps, so more than n proves one. Later
            // walks see earlier cuts: with two rows naming each other, row 0 counts 3 steps,
            // exceeds 2 and becomes a root; row 1 then reaches it in 1 step and stays its child. A
            // row that is its own parent is cut the same way.
            int steps = 0;
            for (int p = nodes[size_t(r)].parent; p >= 0 && steps <= n; p = nodes[size_t(p)].parent)
                ++steps;
            if (steps > n)
                nodes[size_t(r)].parent = -1;
        }
        // Going through the rows in order keeps siblings in source order.
        for (int r = 0; r < n; ++r) {
            const int p = nodes[size_t(r)].parent;
            (p < 0 ? roots : nodes[size_t(p)].children).push_back(r);
        }
        endResetModel();
    }

    const std::vector<int> &siblingsOf(int parentRow) const
    {
        return parentRow < 0 ? roots : nodes[size_t(parentRow)].children;
    }

    // An index needs the position among siblings, which is found by a linear search, so parent()
    // pays that cost too. An out-of-range row gives an invalid index, and parent() relies on this
    // for roots, whose parent is -1.
    QModelIndex indexOfRow(int sourceRow, int column = 0) const
    {
        if (sourceRow < 0 || sourceRow >= int(nodes.size()))
            return {};
        const std::vector<int> &sib = siblingsOf(nodes[size_t(sourceRow)].parent);
        const auto it = std::find(sib.begin(), sib.end(), sourceRow);
        return createIndex(int(it - sib.begin()), column, quintptr(sourceRow));
    }

    int rowOf(const QModelIndex &i) const { return i.isValid() ? int(i.internalId()) : -1; }

    QVariant valueAt(int sourceRow, const QString &field) const
    {
        const int c = fieldColumn(source, field);
        return c < 0 ? QVariant() : source->data(source->index(sourceRow, c), Qt::EditRole);
    }

    // A column with a lookup shows the lookup's text for the value; otherwise the value is
    // formatted with the column's display format.
    QString textAt(int sourceRow, int column) const
    {
        if (column < 0 || column >= defs.size())
            return {};
        const ColumnDef &def = defs.at(column);
        const QVariant v = valueAt(sourceRow, def.field);
        if (def.edit.lookup.isSet())
            return def.edit.lookup.displayText(v);
        return formatDisplay(v, def.edit.displayFormat);
    }

    QModelIndex index(int row, int column, const QModelIndex &parent) const override
    {
        const std::vector<int> &sib = siblingsOf(rowOf(parent));
        if (row < 0 || row >= int(sib.size()) || column < 0 || column >= columnCount({}))
            return {};
        return createIndex(row, column, quintptr(sib[size_t(row)]));
    }
    QModelIndex parent(const QModelIndex &child) const override
    {
        const int r = rowOf(child);
        return r < 0 ? QModelIndex() : indexOfRow(nodes[size_t(r)].parent);
    }
    int rowCount(const QModelIndex &parent) const override
    {
        // By Qt's convention children hang under column 0 alone.
        if (parent.isValid() && parent.column() != 0)
            return 0;
        return int(siblingsOf(rowOf(parent)).size());
    }
    // Reports one column even before any are defined; the reads of defs in data() and headerData()
    // are therefore bounds-checked.
    int columnCount(const QModelIndex &) const override { return qMax(1, int(defs.size())); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const int r = rowOf(index);
        if (r < 0 || !source)
            return {};
        switch (role) {
        case Qt::DisplayRole: return textAt(r, index.column());
        case Qt::EditRole:
            return index.column() < defs.size() ? valueAt(r, defs.at(index.column()).field) : QVariant();
        case Qt::TextAlignmentRole:
            if (index.column() < defs.size() && defs.at(index.column()).alignment)
                return QVariant::fromValue(defs.at(index.column()).alignment | Qt::AlignVCenter);
            return {};
        case Qt::ForegroundRole:
        case Qt::BackgroundRole:
        case Qt::FontRole: {
            // The callback gets the source row and no column, so a style covers the whole row. It
            // runs for each of these roles on each cell asked for, so it should be quick.
            const std::optional<CellStyle> st = style ? style(source, r) : std::nullopt;
            if (!st)
                return {};
            if (role == Qt::ForegroundRole)
                return st->textColor ? QVariant(*st->textColor) : QVariant();
            if (role == Qt::BackgroundRole)
                return st->backgroundColor ? QVariant(*st->backgroundColor) : QVariant();
            return st->changesFont() ? QVariant(st->applied(QApplication::font())) : QVariant();
        }
        default: return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o != Qt::Horizontal || role != Qt::DisplayRole || section >= defs.size())
            return {};
        return defs.at(section).caption.isEmpty() ? defs.at(section).field : defs.at(section).caption;
    }
};

TreeList::TreeList(QWidget *parent)
    : QTreeView(parent)
    , m_model(new TreeListModel(this))
{
    setModel(m_model);
    // Lets the view measure one row and use that height for all, so a node style with a larger
    // font does not make its row taller.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex &i) {
        const int r = sourceRowOf(i);
        if (r >= 0)
            Q_EMIT nodeDoubleClicked(r);
    });
    // Turning off expandable items stops the user but not a collapse() from code, so a collapsed
    // node is opened again here.
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex &i) {
        if (!m_collapsible)
            expand(i);
    });
    // Connected after setModel() so that the view's own reset, which forgets the expanded nodes,
    // runs first; in the other order expandAll() would be undone.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        if (!m_collapsible)
            expandAll();
    });
}

TreeList::~TreeList() = default;

void TreeList::setFlatModel(QAbstractItemModel *model, const QString &keyField, const QString &parentField)
{
    // Drops every connection from the old source to this view. Setting the same model again
    // therefore does not double the rebuilds.
    if (m_model->source)
        disconnect(m_model->source, nullptr, this, nullptr);
    m_model->source = model;
    m_model->keyField = keyField;
    m_model->parentField = parentField;
    if (model) {
        auto rebuild = [this] { m_model->rebuild(); };
        connect(model, &QAbstractItemModel::modelReset, this, rebuild);
        connect(model, &QAbstractItemModel::rowsInserted, this, rebuild);
        connect(model, &QAbstractItemModel::rowsRemoved, this, rebuild);
        connect(model, &QAbstractItemModel::layoutChanged, this, rebuild);
        connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &tl, const QModelIndex &br) {
            // With the key in column 0 and the parent in column 1, a change to columns 1 to 3
            // rebuilds, while one to columns 2 to 3 just repaints. A missing field's negative
            // column never falls in the range.
            const int kc = fieldColumn(m_model->source, m_model->keyField);
            const int pc = fieldColumn(m_model->source, m_model->parentField);
            // A new key or parent moves nodes; any other value is only repainted.
            if ((kc >= tl.column() && kc <= br.column()) || (pc >= tl.column() && pc <= br.column()))
                m_model->rebuild();
            else
                viewport()->update();
        });
    }
    m_model->rebuild();
}

QAbstractItemModel *TreeList::flatModel() const { return m_model->source; }

void TreeList::setColumns(const QList<ColumnDef> &columns)
{
    m_model->defs = columns;
    // The reset gives the header its new sections, which must exist before they are hidden or
    // resized below. A width of 0 or less leaves the section as it is.
    m_model->rebuild();
    for (int c = 0; c < columns.size(); ++c) {
        setColumnHidden(c, !columns.at(c).visible);
        if (columns.at(c).width > 0)
            header()->resizeSection(c, columns.at(c).width);
    }
}

QList<ColumnDef> TreeList::columns() const { return m_model->defs; }

void TreeList::setNodeStyle(std::function<std::optional<CellStyle>(const QAbstractItemModel *, int)> style)
{
    m_model->style = std::move(style);
    viewport()->update();
}

void TreeList::setCollapsible(bool on)
{
    m_collapsible = on;
    setItemsExpandable(on);
    setRootIsDecorated(on);
    // Turning collapsing off opens everything; turning it on leaves the nodes as they are.
    if (!on)
        expandAll();
}

int TreeList::sourceRowOf(const QModelIndex &index) const { return m_model->rowOf(index); }
QModelIndex TreeList::indexOfSourceRow(int sourceRow) const { return m_model->indexOfRow(sourceRow); }

int TreeList::focusedSourceRow() const { return m_model->rowOf(currentIndex()); }

QVariant TreeList::focusedValue(const QString &field) const
{
    const int r = focusedSourceRow();
    return r < 0 ? QVariant() : m_model->valueAt(r, field);
}

// Compares values in their lookup key form and takes the first match in source order. When nothing
// matches, the current row stays.
bool TreeList::locate(const QString &field, const QVariant &value)
{
    const QString wanted = lookupKeyString(value);
    for (int r = 0; r < int(m_model->nodes.size()); ++r)
        if (lookupKeyString(m_model->valueAt(r, field)) == wanted) {
            const QModelIndex i = m_model->indexOfRow(r);
            // The row may lie under collapsed nodes, so each ancestor is opened before scrolling
            // to it.
            for (QModelIndex p = i.parent(); p.isValid(); p = p.parent())
                expand(p);
            setCurrentIndex(i);
            scrollTo(i);
            return true;
        }
    return false;
}

QList<int> TreeList::rootRows() const { return QList<int>(m_model->roots.begin(), m_model->roots.end()); }

QList<int> TreeList::childRows(int sourceRow) const
{
    if (sourceRow < 0 || sourceRow >= int(m_model->nodes.size()))
        return {};
    const auto &c = m_model->nodes[size_t(sourceRow)].children;
    return QList<int>(c.begin(), c.end());
}

// Both a root and an out-of-range row give -1.
int TreeList::parentRow(int sourceRow) const
{
    return sourceRow < 0 || sourceRow >= int(m_model->nodes.size()) ? -1 : m_model->nodes[size_t(sourceRow)].parent;
}

// A field without a column of its own is still read from the source, with an empty display format.
QString TreeList::displayText(int sourceRow, const QString &field) const
{
    for (int c = 0; c < m_model->defs.size(); ++c)
        if (m_model->defs.at(c).field.compare(field, Qt::CaseInsensitive) == 0)
            return m_model->textAt(sourceRow, c);
    return formatDisplay(m_model->valueAt(sourceRow, field), {});
}

void TreeList::saveLayout(const QString &registryKey) const
{
    registry::RegistryKey key(registryKey, true);
    key.writeBinary(QStringLiteral("Header"), header()->saveState());
    key.flush();
}

// Returns false when the key does not open, holds no saved header, or Qt rejects the stored bytes.
// Call it after setColumns(), which would otherwise overwrite the restored visibility and widths.
bool TreeList::restoreLayout(const QString &registryKey)
{
    registry::RegistryKey key(registryKey, false);
    if (!key.isOpen() || !key.valueExists(QStringLiteral("Header")))
        return false;
    return header()->restoreState(key.readBinary(QStringLiteral("Header")));
}

} // namespace kest::ui
