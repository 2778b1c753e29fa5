/*
 * Filters and orders the source rows for the grid. Filter texts and the sort chain live in the
 * shared private object d and are copied here by refilter() and resort(), so a change to them
 * takes effect only after the matching call. Filtering tests each row against the prepared copies,
 * while sorting compares cached keys that lessThan() fetches through key(). Keys are indexed by
 * source row, so filtering leaves them valid, but a change of the source rows or of the chain must
 * drop them.
 */
#include "DataGrid.h"
#include "DataGrid_p.h"

#include "CellEditors.h"
#include "DisplayFormat.h"
#include "Dialogs.h"
#include "LookupComboBox.h"
#include "ModelFields.h"
#include "platform/registry/Registry.h"

namespace kest::ui {

void GridFilterProxy::refilter()
{
    m_filters.clear();
    for (auto it = d->filterTexts.cbegin(); it != d->filterTexts.cend(); ++it) {
        if (it.value().isEmpty() || !d->column(it.key()))
            continue;
        Filter f;
        f.column = it.key();
        f.text = it.value();
        f.op = d->filterOps.value(it.key(), FilterOperator::Contains);
        f.check = d->isCheck(it.key());
        // A wildcard replaces the plain comparison, and the operator then only anchors the
        // pattern: "a*b" becomes "^a.*b" for BeginsWith, "^a.*b$" for Equals and stays unanchored
        // for Contains.
        f.wildcard = f.text.contains(u'*') || f.text.contains(u'?');
        if (f.wildcard)
            f.pattern = wildcardPattern(f.text, f.op);
        m_filters.append(f);
    }
    invalidateFilter();
}

bool GridFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (d->rowFilter && !d->rowFilter(sourceModel(), sourceRow))
        return false;
    // Filters combine with AND, so the first one that fails rejects the row.
    for (const Filter &f : m_filters) {
        if (f.check) {
            const QVariant v = d->sourceValue(sourceRow, f.column);
            const bool wanted = f.text == u"1";
            // Null counts as unticked: it fails a filter of "1" and passes one of any other text.
            if (isNull(v) ? wanted : v.toBool() != wanted)
                return false;
            continue;
        }
        const QString shown = d->displayText(sourceRow, f.column);
        if (f.wildcard) {
            if (!f.pattern.match(shown).hasMatch())
                return false;
            continue;
        }
        bool ok = false;
        switch (f.op) {
        case FilterOperator::Contains: ok = shown.contains(f.text, Qt::CaseInsensitive); break;
        case FilterOperator::BeginsWith: ok = shown.startsWith(f.text, Qt::CaseInsensitive); break;
        case FilterOperator::Equals: ok = shown.compare(f.text, Qt::CaseInsensitive) == 0; break;
        }
        if (!ok)
            return false;
    }
    return true;
}

void GridFilterProxy::setSourceModel(QAbstractItemModel *model)
{
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    // Connected before the base class connects its own handlers, so that the
    // keys are gone when a change sorts the rows again.
    if (model) {
        connect(model, &QAbstractItemModel::dataChanged, this, [this] { dropKeys(); });
        connect(model, &QAbstractItemModel::rowsInserted, this, [this] { dropKeys(); });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { dropKeys(); });
        connect(model, &QAbstractItemModel::rowsMoved, this, [this] { dropKeys(); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { dropKeys(); });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { dropKeys(); });
    }
    dropKeys();
    QSortFilterProxyModel::setSourceModel(model);
}

const GridFilterProxy::SortKey &GridFilterProxy::key(int chainIndex, int sourceRow) const
{
    const int rows = sourceModel() ? sourceModel()->rowCount() : 0;
    // dropKeys() empties only m_keys. The size mismatch that leaves resets the made flags here
    // too, so no stale flag can vouch for an empty key.
    if (m_keys.size() != size_t(m_chain.size())) {
        m_keys.assign(size_t(m_chain.size()), {});
        m_keyMade.assign(size_t(m_chain.size()), {});
    }
    std::vector<SortKey> &keys = m_keys[size_t(chainIndex)];
    std::vector<bool> &made = m_keyMade[size_t(chainIndex)];
    if (keys.size() != size_t(rows)) {
        keys.assign(size_t(rows), {});
        made.assign(size_t(rows), false);
    }
    SortKey &k = keys[size_t(sourceRow)];
    if (!made[size_t(sourceRow)]) {
        const QVariant v = d->sortValue(sourceRow, m_chain.at(chainIndex));
        if (isNull(v)) {
            k.kind = 0;
        } else if (isNumericType(v.metaType().id()) || v.metaType().id() == QMetaType::Bool) {
            k.kind = 1;
            k.number = v.toDouble();
        } else if (v.metaType().id() == QMetaType::QString) {
            // Neither accents nor case set texts apart: "école" sorts with "Ecole".
            k.kind = 2;
            QString folded = v.toString().normalized(QString::NormalizationForm_D);
            folded.removeIf([](QChar c) { return c.category() == QChar::Mark_NonSpacing; });
            k.text = folded.toCaseFolded();
        } else {
            k.kind = 3;
            k.other = v;
        }
        made[size_t(sourceRow)] = true;
    }
    return k;
}

bool GridFilterProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    for (int i = 0; i < m_chain.size(); ++i) {
        const SortKey &a = key(i, left.row());
        const SortKey &b = key(i, right.row());
        int c = 0;
        // Null sorts before everything else when ascending, then numbers and booleans, then texts,
        // then other types.
        if (a.kind != b.kind)
            c = a.kind == 0 ? -1 : (b.kind == 0 ? 1 : (a.kind < b.kind ? -1 : 1));
        else if (a.kind == 1)
            c = a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
        else if (a.kind == 2)
            c = a.text.compare(b.text);
        else if (a.kind == 3)
            c = compareVariants(a.other, b.other);
        // The direction is applied per column, so one chain can mix both. With c = -1 the left row
        // comes first when ascending and last when descending.
        if (c != 0)
            return m_orders.at(i) == Qt::AscendingOrder ? c < 0 : c > 0;
    }
    // Equal rows keep the model's order.
    return left.row() < right.row();
}

void GridFilterProxy::resort()
{
    // key() notices only a change in the chain's length. Going from column 2 to column 5 keeps the
    // length at 1, and the old column's keys would be used again.
    dropKeys();
    m_orders.clear();
    m_chain = d->sortChain(&m_orders);
    // lessThan reads the whole chain; column 0 only starts the sort.
    sort(-1);
    if (!m_chain.isEmpty())
        sort(0, Qt::AscendingOrder);
}

} // namespace kest::ui
