/*
 * Presents the rows of a proxy model as the grid's table, either one to one or, when columns are
 * grouped, as a flat list of group headers, data rows and group footers. Three row numbers are in
 * play: the model's own, the proxy's and the source's; proxyRow, sourceRow and rowOfProxyRow
 * convert between them. build cuts the proxy's rows into a tree of groups and flatten writes that
 * tree into m_rows. connectProxy passes the proxy's changes on or rebuilds, while values are read
 * from and written to the source directly. m_rows and m_groups must change only inside a model
 * reset.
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
#include <QMimeData>

namespace kest::ui {

GridModel::GridModel(DataGridPrivate *d)
    : QAbstractTableModel(d)
    , d(d)
{
}

// Replaces the proxy inside one reset. The old proxy's connections are cut first, or its later
// signals would start changes on rows that are no longer shown.
void GridModel::attach(QAbstractItemModel *proxy)
{
    beginResetModel();
    if (m_proxy)
        disconnect(m_proxy, nullptr, this, nullptr);
    m_proxy = proxy;
    m_grouped = !d->groupColumns.isEmpty();
    connectProxy();
    build();
    endResetModel();
}

void GridModel::connectProxy()
{
    QAbstractItemModel *p = m_proxy;
    if (!p)
        return;
    // In flat mode the proxy's changes are passed on one to one, so that the
    // view keeps its editors and selection; grouped rows are rebuilt whole.
    connect(p, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex &, int first, int last) {
        // The batch has already opened a reset, and an insert or a second reset must not begin
        // inside it. Each handler, before and after the change, needs the same test so that begin
        // and end calls stay paired.
        if (m_batch)
            return;
        if (m_grouped)
            beginResetModel();
        else
            beginInsertRows({}, first, last);
    });
    connect(p, &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_batch)
            return;
        if (m_grouped) {
            // The rows are rebuilt while the reset is still open, so views read the finished list
            // when it ends.
            build();
            endResetModel();
        } else {
            endInsertRows();
        }
        d->invalidateSummaries();
    });
    connect(p, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex &, int first, int last) {
        if (m_batch)
            return;
        if (m_grouped)
            beginResetModel();
        else
            beginRemoveRows({}, first, last);
    });
    connect(p, &QAbstractItemModel::rowsRemoved, this, [this] {
        if (m_batch)
            return;
        if (m_grouped) {
            build();
            endResetModel();
        } else {
            endRemoveRows();
        }
        d->invalidateSummaries();
    });
    // The destination row follows the same Qt convention on both sides, so in flat mode it is
    // passed on unchanged.
    connect(p, &QAbstractItemModel::rowsAboutToBeMoved, this,
            [this](const QModelIndex &, int first, int last, const QModelIndex &, int dest) {
                if (m_batch)
                    return;
                if (m_grouped)
                    beginResetModel();
                else
                    beginMoveRows({}, first, last, {}, dest);
            });
    connect(p, &QAbstractItemModel::rowsMoved, this, [this] {
        if (m_batch)
            return;
        if (m_grouped) {
            build();
            endResetModel();
        } else {
            endMoveRows();
        }
        d->invalidateSummaries();
    });
    connect(p, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
        if (m_batch)
            return;
        if (m_grouped) {
            // A reset discards the view's current index, so the focus is saved before it and
            // restored after it.
            d->saveFocus();
            beginResetModel();
            return;
        }
        Q_EMIT layoutAboutToBeChanged();
        // Each persistent index of this model is paired with a persistent index on the same row of
        // the proxy. The proxy moves its own during the sort, and layoutChanged reads the new rows
        // from them.
        m_layoutOwn = persistentIndexList();
        m_layoutSource.clear();
        for (const QModelIndex &i : std::as_const(m_layoutOwn))
            m_layoutSource.append(QPersistentModelIndex(m_proxy->index(i.row(), 0)));
    });
    connect(p, &QAbstractItemModel::layoutChanged, this, [this] {
        if (m_batch)
            return;
        if (m_grouped) {
            build();
            endResetModel();
            d->restoreFocus();
            d->invalidateSummaries();
            return;
        }
        QModelIndexList to;
        for (int i = 0; i < m_layoutOwn.size(); ++i) {
            const QPersistentModelIndex &src = m_layoutSource.at(i);
            // If the proxy moves row 2 to row 5, the index at row 2, column 3 becomes row 5,
            // column 3. A row that has vanished gets an invalid index.
            to.append(src.isValid() ? index(src.row(), m_layoutOwn.at(i).column()) : QModelIndex());
        }
        // Must come before layoutChanged is emitted, so that views find their selection and open
        // editors on the new rows.
        changePersistentIndexList(m_layoutOwn, to);
        m_layoutOwn.clear();
        m_layoutSource.clear();
        Q_EMIT layoutChanged();
        d->invalidateSummaries();
    });
    connect(p, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (!m_batch)
            beginResetModel();
    });
    connect(p, &QAbstractItemModel::modelReset, this, [this] {
        if (m_batch)
            return;
        build();
        endResetModel();
        d->invalidateSummaries();
    });
    connect(p, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &tl, const QModelIndex &br, const QList<int> &) {
                if (m_batch)
                    return;
                d->invalidateSummaries();
                if (m_grouped) {
                    // A new value in a grouping column moves the row to another group.
                    for (int gc : std::as_const(d->groupColumns)) {
                        // Group columns are numbered as grid columns while the signal counts the
                        // model's columns, so the source column is compared. A column without one
                        // gives -1 and does not match.
                        const int sc = d->column(gc) ? d->column(gc)->sourceColumn : -1;
                        if (sc >= tl.column() && sc <= br.column()) {
                            d->saveFocus();
                            beginResetModel();
                            build();
                            endResetModel();
                            d->restoreFocus();
                            return;
                        }
                    }
                    for (int pr = tl.row(); pr <= br.row(); ++pr) {
                        const int r = rowOfProxyRow(pr);
                        // Rows inside a collapsed group have no row here and give -1; their change
                        // shows through the group footers refreshed below.
                        if (r >= 0)
                            Q_EMIT dataChanged(index(r, 0), index(r, columnCount() - 1));
                    }
                    // Group footers follow their rows.
                    for (int r = 0; r < int(m_rows.size()); ++r)
                        if (m_rows[size_t(r)].kind == DataGrid::RowKind::GroupFooter)
                            Q_EMIT dataChanged(index(r, 0), index(r, columnCount() - 1));
                    return;
                }
                // The signal's column numbers are not the grid's, so the whole width of each row
                // is reported.
                Q_EMIT dataChanged(index(tl.row(), 0), index(br.row(), columnCount() - 1));
            });
    connect(p, &QAbstractItemModel::headerDataChanged, this,
            [this](Qt::Orientation o, int, int) {
                // Without columns the last section would be -1, which is no valid range.
                if (o == Qt::Horizontal && columnCount() > 0)
                    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
            });
}

// Opens one reset over many changes in the proxy, whose signals are ignored until endBatch. The
// calls must be paired and must not be nested, because m_batch is a flag and not a counter. Views
// must not read rows in between.
void GridModel::beginBatch()
{
    d->saveFocus();
    beginResetModel();
    m_batch = true;
}

void GridModel::endBatch()
{
    // Cleared first, and the rows are then built once from the proxy's final state. Whether the
    // grid is grouped is not looked up again here; regroup does that.
    m_batch = false;
    build();
    endResetModel();
    d->restoreFocus();
    d->invalidateSummaries();
}

// Rebuilds after the group columns, the expansion or the group footers changed, and keeps the
// focus. Pointers obtained from groupOf are invalid afterwards.
void GridModel::regroup()
{
    d->saveFocus();
    beginResetModel();
    m_grouped = !d->groupColumns.isEmpty();
    build();
    endResetModel();
    d->restoreFocus();
}

// The number of columns may differ now, so a reset is needed even in flat mode, where build only
// clears its lists.
void GridModel::columnsChanged()
{
    beginResetModel();
    build();
    endResetModel();
}

// Cuts the proxy's rows into runs of equal group values in a single pass. It relies on the proxy
// being sorted by the group columns first: equal values that are not adjacent would open separate
// groups with the same path.
void GridModel::build()
{
    m_rows.clear();
    m_groups.clear();
    m_topGroups.clear();
    m_proxyToRow.clear();
    // The cache is keyed by group number, and the groups are numbered anew below.
    m_groupCache.clear();
    if (!m_grouped || !m_proxy)
        return;
    const int n = m_proxy->rowCount();
    const int levels = int(d->groupColumns.size());
    // For each level, the index of the group now being filled, or -1 before the first row;
    // openValue holds the value that group stands for.
    std::vector<int> open(size_t(levels), -1);
    std::vector<QVariant> openValue;
    openValue.resize(size_t(levels));
    for (int pr = 0; pr < n; ++pr) {
        const int src = d->sourceRowOfProxy(pr);
        // Becomes the outermost level at which the row differs from the one before; if it stays at
        // levels, the row belongs to the groups already open.
        int firstNew = levels;
        for (int l = 0; l < levels; ++l) {
            const QVariant v = d->sourceValue(src, d->groupColumns.at(l));
            // Null is tested separately, so that null and a value which compares equal to it still
            // form two groups.
            if (open[size_t(l)] < 0 || compareVariants(v, openValue[size_t(l)]) != 0
                || isNull(v) != isNull(openValue[size_t(l)])) {
                firstNew = l;
                break;
            }
        }
        // A change at one level also closes the levels inside it. For rows (A,1), (A,2), (B,2) the
        // third differs at level 0, so a new B and a new 2 are opened although the inner value is
        // the same, and the group A ends at row 1.
        for (int l = firstNew; l < levels; ++l) {
            if (open[size_t(l)] >= 0)
                m_groups[size_t(open[size_t(l)])].lastProxyRow = pr - 1;
            Group g;
            g.level = l;
            // The loop runs from the outer level inwards, so the parent has already been replaced
            // when its child asks for it.
            g.parent = l > 0 ? open[size_t(l - 1)] : -1;
            g.firstProxyRow = pr;
            const QVariant v = d->sourceValue(src, d->groupColumns.at(l));
            // The path identifies a group by its values, because its number changes with each
            // build; the expansion state hangs on it. The parts are joined by a control character,
            // and null has a mark of its own to tell it from an empty text.
            g.path = (g.parent >= 0 ? m_groups[size_t(g.parent)].path + QChar(0x1F) : QString())
                     + (isNull(v) ? QStringLiteral("\x01") : lookupKeyString(v));
            const int gi = int(m_groups.size());
            m_groups.push_back(g);
            if (g.parent >= 0)
                m_groups[size_t(g.parent)].children.push_back(gi);
            else
                m_topGroups.push_back(gi);
            open[size_t(l)] = gi;
            openValue[size_t(l)] = v;
        }
    }
    // Groups still open after the last row end there. With no rows nothing was opened and the -1
    // entries are skipped.
    for (int l = 0; l < levels; ++l)
        if (open[size_t(l)] >= 0)
            m_groups[size_t(open[size_t(l)])].lastProxyRow = n - 1;
    // Rows hidden in collapsed groups are not in m_rows and keep the -1.
    m_proxyToRow.assign(size_t(n), -1);
    for (int g : m_topGroups)
        flatten(g, m_rows);
    for (int r = 0; r < int(m_rows.size()); ++r)
        if (m_rows[size_t(r)].kind == DataGrid::RowKind::Data)
            m_proxyToRow[size_t(m_rows[size_t(r)].proxyRow)] = r;
}

// Gives 0 without items, unlike FooterBar::lineCount, because a group with nothing to sum up takes
// no footer row.
int GridModel::footerLines() const
{
    int lines = 0;
    for (const SummaryItem &s : std::as_const(d->groupItems))
        lines = qMax(lines, s.line + 1);
    return lines;
}

// A level listed in hiddenFooterLevels, or an empty item list, overrides the footer mode.
bool GridModel::footerShown(const Group &g, bool expanded) const
{
    if (d->hiddenFooterLevels.contains(g.level) || d->groupItems.isEmpty())
        return false;
    switch (d->groupFooterMode) {
    case GroupFooterMode::Hidden: return false;
    case GroupFooterMode::WhenExpanded: return expanded;
    case GroupFooterMode::Always: return true;
    }
    return false;
}

// Writes a group depth first: its header, then its content if expanded, then its footer rows. The
// reference g stays valid through the recursion because m_groups does not grow here.
void GridModel::flatten(int gi, std::vector<Entry> &out)
{
    const Group &g = m_groups[size_t(gi)];
    out.push_back({DataGrid::RowKind::GroupHeader, g.level, -1, gi, 0});
    // m_toggled holds the exceptions to the default. With groups expanded by default, a path in
    // the set is collapsed; with groups collapsed by default, the same entry means expanded.
    const bool expanded = m_expandedByDefault != m_toggled.contains(g.path);
    if (expanded) {
        // Only groups of the innermost level have no children, so the data rows hang there.
        if (g.children.empty()) {
            for (int pr = g.firstProxyRow; pr <= g.lastProxyRow; ++pr)
                out.push_back({DataGrid::RowKind::Data, g.level + 1, pr, gi, 0});
        } else {
            for (int c : g.children)
                flatten(c, out);
        }
    }
    // Comes after the children, so the footer stands below the rows it sums up; in the Always mode
    // it follows directly on the header of a collapsed group.
    if (footerShown(g, expanded)) {
        const int lines = footerLines();
        for (int line = 0; line < lines; ++line)
            out.push_back({DataGrid::RowKind::GroupFooter, g.level, -1, gi, line});
    }
}

int GridModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_proxy)
        return 0;
    return m_grouped ? int(m_rows.size()) : m_proxy->rowCount();
}

int GridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(d->columns.size());
}

// Rows out of range count as Data, as all rows do in flat mode; use proxyRow or sourceRow to learn
// whether a row exists.
DataGrid::RowKind GridModel::kind(int row) const
{
    if (!m_grouped || row < 0 || row >= int(m_rows.size()))
        return DataGrid::RowKind::Data;
    return m_rows[size_t(row)].kind;
}

// Gives -1 for group headers and footers and for rows out of range, which is how callers tell that
// there is no record behind a row.
int GridModel::proxyRow(int row) const
{
    if (!m_grouped)
        return row >= 0 && m_proxy && row < m_proxy->rowCount() ? row : -1;
    if (row < 0 || row >= int(m_rows.size()) || m_rows[size_t(row)].kind != DataGrid::RowKind::Data)
        return -1;
    return m_rows[size_t(row)].proxyRow;
}

int GridModel::sourceRow(int row) const
{
    const int pr = proxyRow(row);
    return pr < 0 ? -1 : d->sourceRowOfProxy(pr);
}

// Gives -1 for a row inside a collapsed group. In flat mode the number comes back without a range
// check.
int GridModel::rowOfProxyRow(int pr) const
{
    if (!m_grouped)
        return pr;
    return pr >= 0 && pr < int(m_proxyToRow.size()) ? m_proxyToRow[size_t(pr)] : -1;
}

// Null in flat mode and for data rows, even though a data entry knows its group. The pointer leads
// into m_groups and is good until the next build.
const GridModel::Group *GridModel::groupOf(int row) const
{
    if (!m_grouped || row < 0 || row >= int(m_rows.size()))
        return nullptr;
    const Entry &e = m_rows[size_t(row)];
    if (e.kind == DataGrid::RowKind::Data)
        return nullptr;
    return &m_groups[size_t(e.group)];
}

int GridModel::groupLevel(int row) const
{
    const Group *g = groupOf(row);
    return g ? g->level : -1;
}

int GridModel::footerLine(int row) const
{
    return m_grouped && row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].line : 0;
}

// Covers the records of nested and collapsed groups too, since a group's first and last proxy rows
// span all of its subgroups.
QList<int> GridModel::groupSourceRows(int row) const
{
    QList<int> out;
    const Group *g = groupOf(row);
    if (!g)
        return out;
    for (int pr = g->firstProxyRow; pr <= g->lastProxyRow; ++pr)
        out.append(d->sourceRowOfProxy(pr));
    return out;
}

bool GridModel::isExpanded(int row) const
{
    const Group *g = groupOf(row);
    return g && (m_expandedByDefault != m_toggled.contains(g->path));
}

// Does nothing for rows that are not group rows or already have the wanted state.
void GridModel::setExpanded(int row, bool expanded)
{
    const Group *g = groupOf(row);
    if (!g || isExpanded(row) == expanded)
        return;
    // The filter can refuse a collapse but is not asked about expanding.
    if (!expanded && d->collapseFilter && !d->collapseFilter(row))
        return;
    // Copied, because regroup clears m_groups, which g points into.
    const QString path = g->path;
    // The state is known to differ from the wanted one, so flipping the exception is enough,
    // whichever default is in force.
    if (m_toggled.contains(path))
        m_toggled.remove(path);
    else
        m_toggled.insert(path);
    regroup();
}

// The filter is asked once with row -1, which stands for all groups. In flat mode the new default
// is kept and applies when columns are grouped later.
void GridModel::setAllExpanded(bool expanded)
{
    if (!expanded && d->collapseFilter && !d->collapseFilter(-1))
        return;
    m_expandedByDefault = expanded;
    // Without exceptions each group follows the new default.
    m_toggled.clear();
    if (m_grouped)
        regroup();
}

QVariant GridModel::groupSummary(int row, int itemIndex) const
{
    if (!m_grouped || row < 0 || row >= int(m_rows.size()))
        return {};
    // The group number sits above the low 20 bits and the item index within them: group 3 and item
    // 2 give 3 * 1048576 + 2 = 3145730. The rows of one group thus share their cached values.
    const qint64 key = (qint64(m_rows[size_t(row)].group) << 20) | itemIndex;
    const auto it = m_groupCache.constFind(key);
    if (it != m_groupCache.constEnd())
        return *it;
    const QVariant v = d->computeSummary(d->groupItems.at(itemIndex), groupSourceRows(row));
    m_groupCache.insert(key, v);
    return v;
}

// Answers by row kind first, since group rows have no record to read. For data rows the grid's own
// rules come first, and roles not settled here go to the source model.
QVariant GridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_proxy)
        return {};
    const int row = index.row();
    const int col = index.column();
    const DataGrid::RowKind k = kind(row);
    if (role == RowKindRole)
        return int(k);
    if (k == DataGrid::RowKind::GroupHeader) {
        const Group *g = groupOf(row);
        switch (role) {
        case GroupLevelRole: return g->level;
        case GroupExpandedRole: return isExpanded(row);
        case Qt::DisplayRole: {
            const int gc = d->groupColumns.value(g->level, -1);
            const int src = d->sourceRowOfProxy(g->firstProxyRow);
            // All rows of a group share the value of its column, so the first one supplies the
            // text.
            return d->caption(gc) + QStringLiteral(" : ") + d->displayText(src, gc);
        }
        default: return {};
        }
    }
    if (k == DataGrid::RowKind::GroupFooter) {
        const int line = footerLine(row);
        switch (role) {
        case GroupLevelRole: return groupOf(row)->level;
        case Qt::BackgroundRole: return kGroupFooterColor;
        case Qt::DisplayRole:
        case Qt::ForegroundRole:
        case Qt::FontRole:
        case Qt::TextAlignmentRole:
            // The four roles need the same item, the one on this footer line under this column; if
            // several match, the first in the list answers.
            for (int i = 0; i < d->groupItems.size(); ++i) {
                const SummaryItem &s = d->groupItems.at(i);
                if (s.line != line || d->columnOf(s.field) != col)
                    continue;
                const QVariant v = groupSummary(row, i);
                if (role == Qt::DisplayRole)
                    return d->summaryText(s, v);
                if (role == Qt::TextAlignmentRole)
                    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
                const std::optional<CellStyle> st = s.style ? s.style(v) : std::nullopt;
                if (role == Qt::ForegroundRole && st && st->textColor)
                    return *st->textColor;
                if (role == Qt::FontRole) {
                    QFont f = QApplication::font();
                    f.setBold(true);
                    return st ? st->applied(f) : f;
                }
                return {};
            }
            return {};
        default: return {};
        }
    }
    const int src = sourceRow(row);
    if (src < 0)
        return {};
    const DataGridPrivate::Column *c = d->column(col);
    switch (role) {
    case SourceRowRole: return src;
    case CellHintRole:
        return d->cellHint ? d->cellHint(d->source, src, d->fieldOf(col)) : QString();
    case Qt::DisplayRole:
        // These kinds give no text, so their raw value does not appear in the cell.
        if (d->isCheck(col) || d->kindOf(col) == EditorKind::Button || d->kindOf(col) == EditorKind::Image)
            return {};
        return d->displayText(src, col);
    case Qt::EditRole: return d->sourceValue(src, col);
    case Qt::CheckStateRole:
        if (!d->isCheck(col))
            return {};
        return d->sourceValue(src, col).toBool() ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole: {
        // An alignment set on the column wins over the rules below.
        if (c && c->def.alignment)
            return QVariant::fromValue(c->def.alignment | Qt::AlignVCenter);
        if (d->isCheck(col))
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        // A lookup column stays left aligned even if its field is numeric.
        if (d->isNumeric(col) && d->kindOf(col) != EditorKind::Lookup)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    case Qt::ForegroundRole:
    case Qt::BackgroundRole:
    case Qt::FontRole: {
        const std::optional<CellStyle> st = d->styleOf(src, col);
        if (role == Qt::ForegroundRole)
            return st && st->textColor ? QVariant(*st->textColor) : QVariant();
        if (role == Qt::BackgroundRole) {
            if (st && st->backgroundColor)
                return *st->backgroundColor;
            // The cell's own style comes first, then the background set for the grid's content,
            // and otherwise the view's own.
            return d->contentBackground.isValid() ? QVariant(d->contentBackground) : QVariant();
        }
        return st && st->changesFont() ? QVariant(st->applied(QApplication::font())) : QVariant();
    }
    // Answered here so that a tip offered by the source model does not get through by the fallback
    // at the end.
    case Qt::ToolTipRole: return {};
    case Qt::DecorationRole: {
        // A column with pictures by value shows its picture before its text.
        const EditProperties &props = d->editOf(col, src);
        if (props.imageOf && d->kindOf(col) != EditorKind::Image && !d->isCheck(col))
            return props.imageOf(d->sourceValue(src, col));
        break;
    }
    default: break;
    }
    if (c && c->sourceColumn >= 0)
        return d->source->data(d->source->index(src, c->sourceColumn), role);
    return {};
}

// Writes to the source model, not to the proxy. No dataChanged is emitted here: the proxy's own
// signal brings the change back through connectProxy, which may then move the row to another
// group.
bool GridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const int src = sourceRow(index.row());
    const DataGridPrivate::Column *c = d->column(index.column());
    if (src < 0 || !c || c->sourceColumn < 0 || !d->source)
        return false;
    const QModelIndex target = d->source->index(src, c->sourceColumn);
    // The check state is turned into a Boolean written under the edit role; anything but Checked
    // becomes false.
    if (role == Qt::CheckStateRole)
        return d->source->setData(target, value.toInt() == Qt::Checked, Qt::EditRole);
    if (role == Qt::EditRole)
        return d->source->setData(target, value, Qt::EditRole);
    return false;
}

// Starts from a selectable cell and adds editing only if the grid, the column and the source model
// all permit it.
Qt::ItemFlags GridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const DataGrid::RowKind k = kind(index.row());
    // A footer row cannot be selected, while a group header can, so that it can take the focus.
    if (k == DataGrid::RowKind::GroupFooter)
        return Qt::ItemIsEnabled;
    if (k == DataGrid::RowKind::GroupHeader)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (d->dragEnabled)
        f |= Qt::ItemIsDragEnabled;
    const DataGridPrivate::Column *c = d->column(index.column());
    if (!c || c->sourceColumn < 0 || !d->editable || c->def.edit.readOnly)
        return f;
    const int src = sourceRow(index.row());
    const Qt::ItemFlags sf = d->source->flags(d->source->index(src, c->sourceColumn));
    if (d->isCheck(index.column())) {
        // A model says a Boolean is writable either way: a dataset marks it checkable
        // rather than editable, so that a plain view gives it no text editor.
        if (!(sf & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)))
            return f;
        // Asked for each cell, so a single record can be kept from being toggled although its
        // column is writable.
        if (d->checkToggleFilter && !d->checkToggleFilter(src, c->def.field))
            return f;
        return f | Qt::ItemIsUserCheckable;
    }
    if (!(sf & Qt::ItemIsEditable))
        return f;
    return f | Qt::ItemIsEditable;
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal) {
        // The row indicator marks the focused row.
        if (d->rowIndicator && role == Qt::DisplayRole)
            return d->view && d->view->currentIndex().row() == section ? QStringLiteral("▸") : QString();
        return {};
    }
    const DataGridPrivate::Column *c = d->column(section);
    if (!c)
        return {};
    switch (role) {
    case Qt::DisplayRole: return d->caption(section);
    case Qt::ToolTipRole: return c->def.hint.isEmpty() ? QVariant() : QVariant(c->def.hint);
    case Qt::DecorationRole: {
        // Looked up in lower case, as FilterHeader::glyphRect does; a key with capitals would not
        // be found.
        const auto glyph = d->headerGlyphs.constFind(c->def.field.toLower());
        return glyph == d->headerGlyphs.constEnd() ? QVariant() : QVariant(*glyph);
    }
    case FieldNameRole: return c->def.field;
    default: return {};
    }
}

QStringList GridModel::mimeTypes() const
{
    return {DataGrid::keyMimeType(), QStringLiteral("text/plain")};
}

// The indexes passed in by the view are not used: a drag carries the keys of the selected records,
// whichever cells it began on.
QMimeData *GridModel::mimeData(const QModelIndexList &) const
{
    return DataGrid::makeKeyMime(d->keyField, d->q->selectedKeys());
}

} // namespace kest::ui
