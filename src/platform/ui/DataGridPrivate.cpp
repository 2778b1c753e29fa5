/*
 * Holds the working state behind a DataGrid: column definitions, cell values, sorting, grouping,
 * summaries and saved focus. Rows have three numberings, those of the source model, of the sorting
 * and filtering proxy, and of the grid model, where a row can lack a source row. resort() and
 * applyFilterRow() update the proxy inside a model batch, and regroup() adds the grouping steps to
 * a resort. Footer summaries are only marked stale on a change and computed when footerValues() is
 * next read.
 */
#include "DataGrid.h"
#include "DataGrid_p.h"

#include "CellEditors.h"
#include "DisplayFormat.h"
#include "Dialogs.h"
#include "LookupComboBox.h"
#include "ModelFields.h"
#include "platform/registry/Registry.h"
#include "l10n/LanguageManager.h"

namespace kest::ui {

using l10n::LangText;

DataGridPrivate::DataGridPrivate(DataGrid *q)
    : q(q)
{
    filterTimer.setSingleShot(true);
    // Starting a running QTimer begins the wait again, so quick successive starts lead to one
    // refilter, 500 ms after the last.
    filterTimer.setInterval(500);
    connect(&filterTimer, &QTimer::timeout, this, [this] { applyFilterRow(); });
}

// Case does not count, and of two equal names the first column wins. An empty or unknown name
// gives -1.
int DataGridPrivate::columnOf(const QString &field) const
{
    if (field.isEmpty())
        return -1;
    for (int c = 0; c < int(columns.size()); ++c)
        if (columns[size_t(c)].def.field.compare(field, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

QString DataGridPrivate::fieldOf(int c) const
{
    const Column *col = column(c);
    return col ? col->def.field : QString();
}

EditorKind DataGridPrivate::kindOf(int c) const
{
    const Column *col = column(c);
    return col ? resolveEditorKind(col->def.edit, col->type) : EditorKind::Text;
}

// Gives the cell's own properties if the cellEdit hook supplies some, else the column's; a
// negative sourceRow skips the hook. The result is a reference, so whatever the hook points to
// must stay alive while the caller uses it.
const EditProperties &DataGridPrivate::editOf(int c, int sourceRow) const
{
    static const EditProperties none;
    const Column *col = column(c);
    if (!col)
        return none;
    if (cellEdit && sourceRow >= 0 && source)
        if (const EditProperties *own = cellEdit(source, sourceRow, col->def.field))
            return *own;
    return col->def.edit;
}

EditorKind DataGridPrivate::kindOf(int c, int sourceRow) const
{
    const Column *col = column(c);
    return col ? resolveEditorKind(editOf(c, sourceRow), col->type) : EditorKind::Text;
}

// Looks at the column's definition, not at properties of single cells. The field type counts only
// under Auto, so a numeric field with an explicit Lookup editor is not numeric here.
bool DataGridPrivate::isNumeric(int c) const
{
    const Column *col = column(c);
    if (!col)
        return false;
    const EditorKind k = col->def.edit.kind;
    return k == EditorKind::Number || k == EditorKind::Integer || (k == EditorKind::Auto && isNumericType(col->type));
}

QVariant DataGridPrivate::sourceValue(int sourceRow, int c) const
{
    const Column *col = column(c);
    // A negative sourceColumn marks a column with no field behind it, such as a leftover kept by
    // rebuildColumns().
    if (!col || col->sourceColumn < 0 || !source)
        return {};
    return source->data(source->index(sourceRow, col->sourceColumn), Qt::EditRole);
}

QString DataGridPrivate::displayText(int sourceRow, int c) const
{
    const Column *col = column(c);
    if (!col)
        return {};
    const QVariant v = sourceValue(sourceRow, c);
    const EditProperties &e = editOf(c, sourceRow);
    // The order of the tests matters: a lookup shows its text instead of the stored key, null is
    // settled before any formatting, and a boolean becomes a word even if a display format is set.
    if (e.lookup.isSet() && (e.kind == EditorKind::Auto || e.kind == EditorKind::Lookup)) {
        if (isNull(v))
            return e.nullText;
        return e.lookup.displayText(v);
    }
    if (isNull(v))
        return e.nullText;
    if (col->type == QMetaType::Bool || v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? LangText(QStringLiteral("@DataGrid.Str_True"), QStringLiteral("Oui"))
                          : LangText(QStringLiteral("@DataGrid.Str_False"), QStringLiteral("Non"));
    if (!e.displayFormat.isEmpty() || isNumericType(v.metaType().id())
        || v.metaType().id() == QMetaType::QDate || v.metaType().id() == QMetaType::QDateTime
        || v.metaType().id() == QMetaType::QTime)
        return formatDisplay(v, e.displayFormat);
    return v.toString();
}

// Lookup cells sort by what the user reads: a key 7 shown as "Lyon" sorts as "Lyon". Other cells
// give their raw value, so numbers and dates need not compare as text.
QVariant DataGridPrivate::sortValue(int sourceRow, int c) const
{
    const Column *col = column(c);
    const EditProperties &e = editOf(c, sourceRow);
    if (col && e.lookup.isSet() && (e.kind == EditorKind::Auto || e.kind == EditorKind::Lookup)) {
        const QVariant v = sourceValue(sourceRow, c);
        // A NULL shown under a text of its own sorts by that text.
        if (isNull(v))
            return e.nullText.isEmpty() ? QVariant() : QVariant(e.nullText);
        return QVariant(e.lookup.displayText(v));
    }
    return sourceValue(sourceRow, c);
}

std::optional<CellStyle> DataGridPrivate::styleOf(int sourceRow, int c) const
{
    std::optional<CellStyle> st;
    if (rowStyle)
        st = rowStyle(source, sourceRow);
    if (cellStyle) {
        const std::optional<CellStyle> cs = cellStyle(source, sourceRow, fieldOf(c));
        // The row style is the base and the cell style is merged into it; either may be missing.
        if (cs)
            st = st ? st->merged(*cs) : *cs;
    }
    return st;
}

QString DataGridPrivate::caption(int c) const
{
    const Column *col = column(c);
    if (!col)
        return {};
    return col->def.caption.isEmpty() ? col->def.field : col->def.caption;
}

// Group columns lead the chain and take the order of their sort key, or ascending without one; the
// other keys follow. Grouping on column 2 with keys on 5 ascending and 2 descending gives the
// chain 2, 5 and the orders descending, ascending. Orders are appended, so the caller must pass an
// empty list to keep the two parallel.
QList<int> DataGridPrivate::sortChain(QList<Qt::SortOrder> *orders) const
{
    QList<int> chain;
    for (int gc : groupColumns) {
        Qt::SortOrder o = Qt::AscendingOrder;
        for (const DataGrid::SortKey &k : sortKeys)
            if (columnOf(k.field) == gc)
                o = k.order;
        chain.append(gc);
        orders->append(o);
    }
    for (const DataGrid::SortKey &k : sortKeys) {
        const int c = columnOf(k.field);
        if (c < 0 || chain.contains(c))
            continue;
        chain.append(c);
        orders->append(k.order);
    }
    return chain;
}

int DataGridPrivate::sourceRowOfProxy(int proxyRow) const
{
    return proxy->mapToSource(proxy->index(proxyRow, 0)).row();
}

QVariant DataGridPrivate::computeSummary(const SummaryItem &item, const QList<int> &sourceRows) const
{
    if (item.kind == SummaryKind::Custom)
        return item.custom ? item.custom(source, sourceRows) : QVariant();
    if (item.kind == SummaryKind::Count)
        return qlonglong(sourceRows.size());
    const int c = columnOf(item.field);
    double sum = 0;
    int n = 0;
    QVariant best;
    for (int r : sourceRows) {
        std::optional<double> v;
        QVariant raw;
        if (item.rowValue) {
            v = item.rowValue(source, r);
        } else {
            raw = sourceValue(r, c);
            v = toNumber(raw);
        }
        // Compares numbers where there are any and raw values otherwise, so dates or text can have
        // a minimum too.
        if (item.kind == SummaryKind::Min || item.kind == SummaryKind::Max) {
            QVariant cand = v ? QVariant(*v) : raw;
            if (isNull(cand))
                continue;
            if (isNull(best)) {
                best = cand;
            } else {
                const int cmp = compareVariants(cand, best);
                if ((item.kind == SummaryKind::Min && cmp < 0) || (item.kind == SummaryKind::Max && cmp > 0))
                    best = cand;
            }
            continue;
        }
        // Rows without a number enter neither the sum nor the divisor: 10, nothing and 20 give a
        // sum of 30 and an average of 15. With no number at all the result is an invalid value,
        // not 0.
        if (!v)
            continue;
        sum += *v;
        ++n;
    }
    switch (item.kind) {
    case SummaryKind::Sum: return n > 0 ? QVariant(sum) : QVariant();
    case SummaryKind::Average: return n > 0 ? QVariant(sum / n) : QVariant();
    default: return best;
    }
}

QString DataGridPrivate::summaryText(const SummaryItem &item, const QVariant &value) const
{
    if (isNull(value))
        return {};
    if (value.metaType().id() == QMetaType::QString)
        return value.toString();
    QString format = item.format;
    // A count is not in the column's unit, so it does not borrow the column's display format.
    if (format.isEmpty() && item.kind != SummaryKind::Count) {
        const Column *col = column(columnOf(item.field));
        if (col)
            format = col->def.edit.displayFormat;
    }
    return formatDisplay(value, format);
}

void DataGridPrivate::invalidateSummaries()
{
    footerDirty = true;
    if (model)
        model->invalidateGroupSummaries();
    if (footer)
        footer->update();
    if (navigator)
        navigator->refreshInfo();
}

const QList<QVariant> &DataGridPrivate::footerValues() const
{
    // The cache runs parallel to footerItems, so an index from footerIndex() fits both, and a
    // change to the items needs invalidateSummaries(). The rows come from the proxy, so the totals
    // follow the filter.
    if (footerDirty) {
        footerCache.clear();
        QList<int> rows;
        if (proxy) {
            const int n = proxy->rowCount();
            rows.reserve(n);
            for (int pr = 0; pr < n; ++pr)
                rows.append(sourceRowOfProxy(pr));
        }
        for (const SummaryItem &s : footerItems)
            footerCache.append(computeSummary(s, rows));
        footerDirty = false;
    }
    return footerCache;
}

int DataGridPrivate::footerIndex(const QString &field, int line) const
{
    for (int i = 0; i < footerItems.size(); ++i)
        if (footerItems.at(i).line == line && footerItems.at(i).field.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void DataGridPrivate::rebuildColumns()
{
    // Definitions already made survive a new model with the same fields.
    std::vector<Column> old = std::move(columns);
    columns.clear();
    auto takeOld = [&old](const QString &field) -> std::optional<ColumnDef> {
        for (auto it = old.begin(); it != old.end(); ++it)
            if (it->def.field.compare(field, Qt::CaseInsensitive) == 0) {
                ColumnDef def = it->def;
                // Each definition is handed out once; what remains in old at the end matched no
                // source field.
                old.erase(it);
                return def;
            }
        return std::nullopt;
    };
    const int n = source ? source->columnCount() : 0;
    for (int c = 0; c < n; ++c) {
        Column col;
        const QString field = fieldName(source, c);
        if (std::optional<ColumnDef> def = takeOld(field)) {
            col.def = *def;
        } else {
            col.def.field = field;
            col.def.caption = source->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        }
        col.sourceColumn = c;
        col.type = fieldType(source, c);
        columns.push_back(col);
    }
    // Of the leftovers, only columns without a source field and button columns are kept, after the
    // source's own. Other definitions are dropped with their vanished field.
    for (const Column &o : old)
        if (o.sourceColumn < 0 || o.def.edit.kind == EditorKind::Button)
            columns.push_back({o.def, -1, 0});
}

void DataGridPrivate::applyColumn(int c)
{
    const Column *col = column(c);
    if (!col || c >= header->count())
        return;
    header->setSectionHidden(c, !col->def.visible);
    if (col->def.width > 0)
        header->resizeSection(c, col->def.width);
}

void DataGridPrivate::resort()
{
    model->beginBatch();
    proxy->resort();
    model->endBatch();
    QList<Qt::SortOrder> orders;
    const QList<int> chain = sortChain(&orders);
    // The indicator shows the first key of the user's own sort.
    int shown = -1;
    Qt::SortOrder order = Qt::AscendingOrder;
    // Only the first key is looked at. With no key, shown stays -1 and Qt displays no arrow.
    for (const DataGrid::SortKey &k : std::as_const(sortKeys)) {
        shown = columnOf(k.field);
        order = k.order;
        break;
    }
    header->setSortIndicator(shown, order);
    Q_UNUSED(chain)
}

void DataGridPrivate::regroup()
{
    // Group columns lead the sort chain, so the sort comes before the model regroups. The signal
    // goes last, once the group box is rebuilt and the summaries are marked stale.
    resort();
    model->regroup();
    groupBox->rebuild();
    invalidateSummaries();
    Q_EMIT q->groupingChanged();
}

void DataGridPrivate::applyFilterRow()
{
    // Stops a pending timeout, so that a direct call is not followed by a second refilter.
    filterTimer.stop();
    model->beginBatch();
    proxy->refilter();
    model->endBatch();
}

// Call this before the grid's rows change, and restoreFocus() after. It remembers records, not
// grid positions: persistent source indexes follow a record when rows are inserted or removed
// around it.
void DataGridPrivate::saveFocus()
{
    savedSelection.clear();
    savedCurrent = QPersistentModelIndex();
    if (!view || !view->selectionModel() || !source)
        return;
    for (const QModelIndex &i : view->selectionModel()->selectedRows()) {
        const int src = model->sourceRow(i.row());
        if (src >= 0)
            savedSelection.append(QPersistentModelIndex(source->index(src, 0)));
    }
    const QModelIndex cur = view->currentIndex();
    savedColumn = cur.isValid() ? cur.column() : 0;
    const int src = cur.isValid() ? model->sourceRow(cur.row()) : -1;
    if (src >= 0)
        savedCurrent = QPersistentModelIndex(source->index(src, 0));
}

void DataGridPrivate::restoreFocus()
{
    if (!view || !view->selectionModel())
        return;
    QItemSelection sel;
    for (const QPersistentModelIndex &p : std::as_const(savedSelection)) {
        // The index turns invalid when its record is removed. A record still in the source but
        // without a grid row is skipped below.
        if (!p.isValid())
            continue;
        const int r = q->gridRowOf(p.row());
        if (r >= 0)
            sel.select(model->index(r, 0), model->index(r, model->columnCount() - 1));
    }
    if (savedCurrent.isValid()) {
        const int r = q->gridRowOf(savedCurrent.row());
        // NoUpdate moves the current cell without touching the selection, which is set separately.
        if (r >= 0)
            view->selectionModel()->setCurrentIndex(model->index(r, savedColumn), QItemSelectionModel::NoUpdate);
    }
    // With nothing to restore, the present selection stays instead of being cleared.
    if (!sel.isEmpty())
        view->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    savedSelection.clear();
    savedCurrent = QPersistentModelIndex();
}

void DataGridPrivate::emitFocused()
{
    Q_EMIT q->focusedRowChanged(q->focusedSourceRow());
}

} // namespace kest::ui
