#include "DataGrid.h"
#include "DataGrid_p.h"

#include "CellEditors.h"
#include "DisplayFormat.h"
#include "Dialogs.h"
#include "LookupComboBox.h"
#include "ModelFields.h"
#include "platform/registry/Registry.h"
#include "l10n/LanguageManager.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDrag>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kest::ui {

using l10n::LangText;

namespace {

const QColor kGroupRowColor(0xE4, 0xEA, 0xF2);
const QColor kGroupFooterColor(0xF0, 0xF3, 0xF7);
const QColor kFooterColor(0xEC, 0xEF, 0xF3);

int compareVariants(const QVariant &a, const QVariant &b)
{
    const bool na = isNull(a), nb = isNull(b);
    if (na || nb)
        return na == nb ? 0 : (na ? -1 : 1);
    if (a.metaType().id() == QMetaType::QString || b.metaType().id() == QMetaType::QString) {
        const int c = QString::localeAwareCompare(a.toString().toCaseFolded(), b.toString().toCaseFolded());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (isNumericType(a.metaType().id()) && isNumericType(b.metaType().id())) {
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.metaType().id() == QMetaType::Bool)
        return int(a.toBool()) - int(b.toBool());
    const QPartialOrdering o = QVariant::compare(a, b);
    if (o == QPartialOrdering::Less)
        return -1;
    if (o == QPartialOrdering::Greater)
        return 1;
    return 0;
}

QRegularExpression wildcardPattern(const QString &text, FilterOperator op)
{
    QString rx;
    for (const QChar c : text)
        rx += c == u'*' ? QStringLiteral(".*") : QRegularExpression::escape(QString(c));
    if (op == FilterOperator::BeginsWith)
        rx = u'^' + rx;
    else if (op == FilterOperator::Equals)
        rx = u'^' + rx + u'$';
    return QRegularExpression(rx, QRegularExpression::CaseInsensitiveOption);
}

} // namespace

// ================================================================ summaries

SummaryItem SummaryItem::count(const QString &field, const QString &format)
{
    SummaryItem s;
    s.field = field;
    s.kind = SummaryKind::Count;
    s.format = format;
    return s;
}

SummaryItem SummaryItem::sum(const QString &field, const QString &format)
{
    SummaryItem s;
    s.field = field;
    s.kind = SummaryKind::Sum;
    s.format = format;
    return s;
}

SummaryItem SummaryItem::label(const QString &field, const QString &text, int line)
{
    SummaryItem s;
    s.field = field;
    s.kind = SummaryKind::Custom;
    s.line = line;
    s.custom = [text](const QAbstractItemModel *, const QList<int> &) { return QVariant(text); };
    return s;
}

std::function<std::optional<CellStyle>(const QVariant &)>
targetRule(double target, double orangeTolerance, const CellStyle &red, const CellStyle &orange)
{
    return [=](const QVariant &value) -> std::optional<CellStyle> {
        const std::optional<double> v = toNumber(value);
        if (!v)
            return std::nullopt;
        // Sums of decimal shares carry binary rounding noise (33.34 + 33.33 +
        // 33.33); a difference below a millionth of a point is no difference.
        const double diff = std::fabs(*v - target);
        if (diff < 1e-6)
            return std::nullopt;
        if (diff > orangeTolerance)
            return red;
        return orange;
    };
}

// ================================================================ proxy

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
        f.wildcard = f.text.contains(u'*');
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
    for (const Filter &f : m_filters) {
        if (f.check) {
            const QVariant v = d->sourceValue(sourceRow, f.column);
            const bool wanted = f.text == u"1";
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
        if (a.kind != b.kind)
            c = a.kind == 0 ? -1 : (b.kind == 0 ? 1 : (a.kind < b.kind ? -1 : 1));
        else if (a.kind == 1)
            c = a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
        else if (a.kind == 2)
            c = a.text.compare(b.text);
        else if (a.kind == 3)
            c = compareVariants(a.other, b.other);
        if (c != 0)
            return m_orders.at(i) == Qt::AscendingOrder ? c < 0 : c > 0;
    }
    // Equal rows keep the model's order.
    return left.row() < right.row();
}

void GridFilterProxy::resort()
{
    dropKeys();
    m_orders.clear();
    m_chain = d->sortChain(&m_orders);
    // lessThan reads the whole chain; column 0 only starts the sort.
    sort(-1);
    if (!m_chain.isEmpty())
        sort(0, Qt::AscendingOrder);
}

// ================================================================ model

GridModel::GridModel(DataGridPrivate *d)
    : QAbstractTableModel(d)
    , d(d)
{
}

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
            d->saveFocus();
            beginResetModel();
            return;
        }
        Q_EMIT layoutAboutToBeChanged();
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
            to.append(src.isValid() ? index(src.row(), m_layoutOwn.at(i).column()) : QModelIndex());
        }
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
                        if (r >= 0)
                            Q_EMIT dataChanged(index(r, 0), index(r, columnCount() - 1));
                    }
                    // Group footers follow their rows.
                    for (int r = 0; r < int(m_rows.size()); ++r)
                        if (m_rows[size_t(r)].kind == DataGrid::RowKind::GroupFooter)
                            Q_EMIT dataChanged(index(r, 0), index(r, columnCount() - 1));
                    return;
                }
                Q_EMIT dataChanged(index(tl.row(), 0), index(br.row(), columnCount() - 1));
            });
    connect(p, &QAbstractItemModel::headerDataChanged, this,
            [this](Qt::Orientation o, int, int) {
                if (o == Qt::Horizontal && columnCount() > 0)
                    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
            });
}

void GridModel::beginBatch()
{
    d->saveFocus();
    beginResetModel();
    m_batch = true;
}

void GridModel::endBatch()
{
    m_batch = false;
    build();
    endResetModel();
    d->restoreFocus();
    d->invalidateSummaries();
}

void GridModel::regroup()
{
    d->saveFocus();
    beginResetModel();
    m_grouped = !d->groupColumns.isEmpty();
    build();
    endResetModel();
    d->restoreFocus();
}

void GridModel::columnsChanged()
{
    beginResetModel();
    build();
    endResetModel();
}

void GridModel::build()
{
    m_rows.clear();
    m_groups.clear();
    m_topGroups.clear();
    m_proxyToRow.clear();
    m_groupCache.clear();
    if (!m_grouped || !m_proxy)
        return;
    const int n = m_proxy->rowCount();
    const int levels = int(d->groupColumns.size());
    std::vector<int> open(size_t(levels), -1);
    std::vector<QVariant> openValue;
    openValue.resize(size_t(levels));
    for (int pr = 0; pr < n; ++pr) {
        const int src = d->sourceRowOfProxy(pr);
        int firstNew = levels;
        for (int l = 0; l < levels; ++l) {
            const QVariant v = d->sourceValue(src, d->groupColumns.at(l));
            if (open[size_t(l)] < 0 || compareVariants(v, openValue[size_t(l)]) != 0
                || isNull(v) != isNull(openValue[size_t(l)])) {
                firstNew = l;
                break;
            }
        }
        for (int l = firstNew; l < levels; ++l) {
            if (open[size_t(l)] >= 0)
                m_groups[size_t(open[size_t(l)])].lastProxyRow = pr - 1;
            Group g;
            g.level = l;
            g.parent = l > 0 ? open[size_t(l - 1)] : -1;
            g.firstProxyRow = pr;
            const QVariant v = d->sourceValue(src, d->groupColumns.at(l));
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
    for (int l = 0; l < levels; ++l)
        if (open[size_t(l)] >= 0)
            m_groups[size_t(open[size_t(l)])].lastProxyRow = n - 1;
    m_proxyToRow.assign(size_t(n), -1);
    for (int g : m_topGroups)
        flatten(g, m_rows);
    for (int r = 0; r < int(m_rows.size()); ++r)
        if (m_rows[size_t(r)].kind == DataGrid::RowKind::Data)
            m_proxyToRow[size_t(m_rows[size_t(r)].proxyRow)] = r;
}

int GridModel::footerLines() const
{
    int lines = 0;
    for (const SummaryItem &s : std::as_const(d->groupItems))
        lines = qMax(lines, s.line + 1);
    return lines;
}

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

void GridModel::flatten(int gi, std::vector<Entry> &out)
{
    const Group &g = m_groups[size_t(gi)];
    out.push_back({DataGrid::RowKind::GroupHeader, g.level, -1, gi, 0});
    const bool expanded = m_expandedByDefault != m_toggled.contains(g.path);
    if (expanded) {
        if (g.children.empty()) {
            for (int pr = g.firstProxyRow; pr <= g.lastProxyRow; ++pr)
                out.push_back({DataGrid::RowKind::Data, g.level + 1, pr, gi, 0});
        } else {
            for (int c : g.children)
                flatten(c, out);
        }
    }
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

DataGrid::RowKind GridModel::kind(int row) const
{
    if (!m_grouped || row < 0 || row >= int(m_rows.size()))
        return DataGrid::RowKind::Data;
    return m_rows[size_t(row)].kind;
}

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

int GridModel::rowOfProxyRow(int pr) const
{
    if (!m_grouped)
        return pr;
    return pr >= 0 && pr < int(m_proxyToRow.size()) ? m_proxyToRow[size_t(pr)] : -1;
}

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

void GridModel::setExpanded(int row, bool expanded)
{
    const Group *g = groupOf(row);
    if (!g || isExpanded(row) == expanded)
        return;
    const QString path = g->path;
    if (m_toggled.contains(path))
        m_toggled.remove(path);
    else
        m_toggled.insert(path);
    regroup();
}

void GridModel::setAllExpanded(bool expanded)
{
    m_expandedByDefault = expanded;
    m_toggled.clear();
    if (m_grouped)
        regroup();
}

QVariant GridModel::groupSummary(int row, int itemIndex) const
{
    if (!m_grouped || row < 0 || row >= int(m_rows.size()))
        return {};
    const qint64 key = (qint64(m_rows[size_t(row)].group) << 20) | itemIndex;
    const auto it = m_groupCache.constFind(key);
    if (it != m_groupCache.constEnd())
        return *it;
    const QVariant v = d->computeSummary(d->groupItems.at(itemIndex), groupSourceRows(row));
    m_groupCache.insert(key, v);
    return v;
}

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
        if (d->isCheck(col) || d->kindOf(col) == EditorKind::Button || d->kindOf(col) == EditorKind::Image)
            return {};
        return d->displayText(src, col);
    case Qt::EditRole: return d->sourceValue(src, col);
    case Qt::CheckStateRole:
        if (!d->isCheck(col))
            return {};
        return d->sourceValue(src, col).toBool() ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole: {
        if (c && c->def.alignment)
            return QVariant::fromValue(c->def.alignment | Qt::AlignVCenter);
        if (d->isCheck(col))
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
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
            return d->contentBackground.isValid() ? QVariant(d->contentBackground) : QVariant();
        }
        return st && st->changesFont() ? QVariant(st->applied(QApplication::font())) : QVariant();
    }
    case Qt::ToolTipRole: return {};
    default:
        if (c && c->sourceColumn >= 0)
            return d->source->data(d->source->index(src, c->sourceColumn), role);
        return {};
    }
}

bool GridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const int src = sourceRow(index.row());
    const DataGridPrivate::Column *c = d->column(index.column());
    if (src < 0 || !c || c->sourceColumn < 0 || !d->source)
        return false;
    const QModelIndex target = d->source->index(src, c->sourceColumn);
    if (role == Qt::CheckStateRole)
        return d->source->setData(target, value.toInt() == Qt::Checked, Qt::EditRole);
    if (role == Qt::EditRole)
        return d->source->setData(target, value, Qt::EditRole);
    return false;
}

Qt::ItemFlags GridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const DataGrid::RowKind k = kind(index.row());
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
    if (!(sf & Qt::ItemIsEditable))
        return f;
    if (d->isCheck(index.column()))
        return f | Qt::ItemIsUserCheckable;
    return f | Qt::ItemIsEditable;
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    const DataGridPrivate::Column *c = d->column(section);
    if (!c)
        return {};
    switch (role) {
    case Qt::DisplayRole: return d->caption(section);
    case Qt::ToolTipRole: return c->def.hint.isEmpty() ? QVariant() : QVariant(c->def.hint);
    case FieldNameRole: return c->def.field;
    default: return {};
    }
}

QStringList GridModel::mimeTypes() const
{
    return {DataGrid::keyMimeType(), QStringLiteral("text/plain")};
}

QMimeData *GridModel::mimeData(const QModelIndexList &) const
{
    return DataGrid::makeKeyMime(d->keyField, d->q->selectedKeys());
}

// ================================================================ header with filter row

FilterHeader::FilterHeader(DataGridPrivate *d, QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent)
    , d(d)
{
    setSectionsClickable(true);
    setSectionsMovable(true);
    setHighlightSections(false);
    setSortIndicatorShown(true);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(this, &QHeaderView::sectionResized, this, [this] { placeEditors(); });
    connect(this, &QHeaderView::sectionMoved, this, [this] { placeEditors(); });
}

QSize FilterHeader::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    if (m_visible)
        s.setHeight(s.height() + m_editorHeight);
    return s;
}

void FilterHeader::setFilterVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    if (visible)
        rebuildEditors();
    else
        for (QWidget *w : m_editors)
            if (w)
                w->hide();
    updateGeometries();
    placeEditors();
    // The view lays its header out again from the new height.
    Q_EMIT geometriesChanged();
}

void FilterHeader::rebuildEditors()
{
    for (QWidget *w : m_editors)
        delete w;
    m_editors.clear();
    const int n = int(d->columns.size());
    m_editors.assign(size_t(n), nullptr);
    QLineEdit probe;
    m_editorHeight = probe.sizeHint().height();
    for (int c = 0; c < n; ++c) {
        if (d->kindOf(c) == EditorKind::Button)
            continue;
        if (d->isCheck(c)) {
            auto *combo = new QComboBox(this);
            combo->addItem(QString(), QString());
            combo->addItem(LangText(QStringLiteral("@DataGrid.Str_FilterChecked"), QStringLiteral("Oui")),
                           QStringLiteral("1"));
            combo->addItem(LangText(QStringLiteral("@DataGrid.Str_FilterUnchecked"), QStringLiteral("Non")),
                           QStringLiteral("0"));
            combo->setCurrentIndex(qMax(0, combo->findData(d->filterTexts.value(c))));
            connect(combo, QOverload<int>::of(&QComboBox::activated), this, [this, c, combo] {
                d->filterTexts.insert(c, combo->currentData().toString());
                d->filterTimer.start();
            });
            m_editors[size_t(c)] = combo;
        } else {
            auto *edit = new QLineEdit(this);
            edit->setText(d->filterTexts.value(c));
            edit->setPlaceholderText(d->filterHint);
            edit->setClearButtonEnabled(true);
            edit->setObjectName(QStringLiteral("filter_") + d->fieldOf(c));
            connect(edit, &QLineEdit::textEdited, this, [this, c](const QString &text) {
                d->filterTexts.insert(c, text);
                d->filterTimer.start();
            });
            connect(edit, &QLineEdit::textChanged, this, [this, c](const QString &text) {
                // The clear button does not count as typing but clears all the same.
                if (text.isEmpty() && !d->filterTexts.value(c).isEmpty()) {
                    d->filterTexts.insert(c, text);
                    d->filterTimer.start();
                }
            });
            m_editors[size_t(c)] = edit;
        }
        m_editors[size_t(c)]->setVisible(m_visible);
    }
    placeEditors();
}

void FilterHeader::setEditorText(int logical, const QString &text)
{
    if (logical < 0 || logical >= int(m_editors.size()) || !m_editors[size_t(logical)])
        return;
    QWidget *w = m_editors[size_t(logical)];
    if (auto *e = qobject_cast<QLineEdit *>(w))
        e->setText(text);
    else if (auto *c = qobject_cast<QComboBox *>(w))
        c->setCurrentIndex(qMax(0, c->findData(text)));
}

void FilterHeader::updateGeometries()
{
    setViewportMargins(0, 0, 0, m_visible ? m_editorHeight : 0);
    QHeaderView::updateGeometries();
    placeEditors();
}

void FilterHeader::placeEditors()
{
    if (!m_visible)
        return;
    const int y = height() - m_editorHeight;
    for (int c = 0; c < int(m_editors.size()); ++c) {
        QWidget *w = m_editors[size_t(c)];
        if (!w)
            continue;
        if (isSectionHidden(c)) {
            w->hide();
            continue;
        }
        w->setGeometry(sectionViewportPosition(c) + viewport()->x(), y, sectionSize(c), m_editorHeight);
        w->show();
    }
}

void FilterHeader::contextMenuEvent(QContextMenuEvent *event)
{
    const int logical = logicalIndexAt(event->pos());
    if (logical < 0)
        return;
    Q_EMIT d->q->headerContextMenuRequested(d->fieldOf(logical), event->globalPos());
}

// ================================================================ footer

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

// ================================================================ group-by box

GroupByBox::GroupByBox(DataGridPrivate *d, QWidget *parent)
    : QWidget(parent)
    , d(d)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 3, 4, 3);
    layout->setSpacing(4);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kGroupFooterColor);
    setPalette(pal);
}

void GroupByBox::rebuild()
{
    QLayout *l = layout();
    while (QLayoutItem *item = l->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (d->groupColumns.isEmpty()) {
        auto *hint = new QLabel(LangText(QStringLiteral("@DataGrid.Str_GroupByBox"),
                                         QStringLiteral("Choisissez ici les colonnes de regroupement")),
                                this);
        hint->setEnabled(false);
        l->addWidget(hint);
    }
    for (int i = 0; i < d->groupColumns.size(); ++i) {
        const int c = d->groupColumns.at(i);
        auto *chip = new QToolButton(this);
        chip->setText(d->caption(c) + QStringLiteral("  ✕"));
        chip->setToolTip(LangText(QStringLiteral("@DataGrid.Hint_Ungroup"), QStringLiteral("Ne plus grouper par cette colonne")));
        chip->setAutoRaise(false);
        const QString field = d->fieldOf(c);
        QObject::connect(chip, &QToolButton::clicked, d->q, [this, field] { d->q->removeGroupField(field); });
        l->addWidget(chip);
        if (i + 1 < d->groupColumns.size())
            l->addWidget(new QLabel(QStringLiteral("›"), this));
    }
    auto *add = new QToolButton(this);
    add->setText(QStringLiteral("+"));
    add->setToolTip(LangText(QStringLiteral("@DataGrid.Hint_GroupBy"), QStringLiteral("Grouper par...")));
    add->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(add);
    for (int c = 0; c < int(d->columns.size()); ++c) {
        if (d->groupColumns.contains(c) || d->kindOf(c) == EditorKind::Button || d->caption(c).isEmpty())
            continue;
        const QString field = d->fieldOf(c);
        menu->addAction(d->caption(c), d->q, [this, field] { d->q->addGroupField(field); });
    }
    add->setMenu(menu);
    l->addWidget(add);
    static_cast<QHBoxLayout *>(l)->addStretch(1);
}

// ================================================================ view

GridTableView::GridTableView(DataGridPrivate *d, QWidget *parent)
    : QTableView(parent)
    , d(d)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAlternatingRowColors(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

QWidget *GridTableView::openEditor() const
{
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (w->parentWidget() == viewport())
            return w;
    const QModelIndex current = currentIndex();
    return current.isValid() && isPersistentEditorOpen(current) ? indexWidget(current) : nullptr;
}

void GridTableView::commitOpenEditor()
{
    if (QWidget *e = openEditor()) {
        commitData(e);
        closeEditor(e, QAbstractItemDelegate::NoHint);
    }
}

void GridTableView::cancelOpenEditor()
{
    if (QWidget *e = openEditor())
        closeEditor(e, QAbstractItemDelegate::RevertModelCache);
}

void GridTableView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    if (!d->model->grouped())
        return;
    // Group rows run across the whole width, whatever the columns.
    QPainter p(viewport());
    const int first = rowAt(0);
    const int last = rowAt(viewport()->height() - 1);
    const int rows = model()->rowCount();
    const int end = last < 0 ? rows - 1 : last;
    for (int r = qMax(0, first); r <= end && r < rows; ++r) {
        if (d->model->kind(r) != DataGrid::RowKind::GroupHeader)
            continue;
        const QRect band(0, rowViewportPosition(r), viewport()->width(), rowHeight(r));
        const bool selected = selectionModel() && selectionModel()->isRowSelected(r, QModelIndex());
        p.fillRect(band, selected ? palette().color(QPalette::Highlight).lighter(160) : kGroupRowColor);
        p.setPen(palette().color(QPalette::Mid));
        p.drawLine(band.bottomLeft(), band.bottomRight());
        const int level = d->model->groupLevel(r);
        const int indent = 6 + level * 18;
        QStyleOption arrow;
        arrow.rect = QRect(indent, band.top() + (band.height() - 12) / 2, 12, 12);
        arrow.palette = palette();
        style()->drawPrimitive(d->model->isExpanded(r) ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowRight,
                               &arrow, &p, this);
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(band.adjusted(indent + 18, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   model()->index(r, 0).data(Qt::DisplayRole).toString());
    }
}

void GridTableView::mousePressEvent(QMouseEvent *event)
{
    const int row = rowAt(event->position().toPoint().y());
    if (row >= 0 && d->model->kind(row) == DataGrid::RowKind::GroupHeader) {
        const int indent = 6 + d->model->groupLevel(row) * 18;
        if (event->position().x() < indent + 16) {
            d->model->setExpanded(row, !d->model->isExpanded(row));
            return;
        }
    }
    QTableView::mousePressEvent(event);
}

void GridTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && d->model->kind(index.row()) == DataGrid::RowKind::GroupHeader) {
        d->model->setExpanded(index.row(), !d->model->isExpanded(index.row()));
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
    if (index.isValid() && d->model->kind(index.row()) == DataGrid::RowKind::Data && !openEditor())
        Q_EMIT d->q->cellDoubleClicked(d->model->sourceRow(index.row()), d->fieldOf(index.column()));
}

void GridTableView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    if (current.isValid() && d->model->kind(current.row()) == DataGrid::RowKind::GroupHeader) {
        if (event->key() == Qt::Key_Plus || event->key() == Qt::Key_Right) {
            d->model->setExpanded(current.row(), true);
            return;
        }
        if (event->key() == Qt::Key_Minus || event->key() == Qt::Key_Left) {
            d->model->setExpanded(current.row(), false);
            return;
        }
    }
    if (d->enterMovesNext && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && state() != QAbstractItemView::EditingState) {
        const QModelIndex next = moveCursor(QAbstractItemView::MoveNext, event->modifiers());
        if (next.isValid())
            setCurrentIndex(next);
        return;
    }
    QTableView::keyPressEvent(event);
}

void GridTableView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    const QString field = d->fieldOf(index.column());
    if (d->model->kind(index.row()) == DataGrid::RowKind::GroupFooter)
        Q_EMIT d->q->groupFooterContextMenuRequested(index.row(), field, event->globalPos());
    else
        Q_EMIT d->q->cellContextMenuRequested(index.row(), field, event->globalPos());
}

bool GridTableView::acceptsDrop(const QMimeData *mime) const
{
    return d->keyDropHandler && mime && mime->hasFormat(DataGrid::keyMimeType());
}

void GridTableView::dragEnterEvent(QDragEnterEvent *event)
{
    if (acceptsDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void GridTableView::dragMoveEvent(QDragMoveEvent *event)
{
    if (acceptsDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void GridTableView::dropEvent(QDropEvent *event)
{
    const std::optional<DataGrid::KeyDrop> drop = DataGrid::decodeKeyMime(event->mimeData());
    if (!drop || !d->keyDropHandler) {
        event->ignore();
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    const int target = index.isValid() ? d->model->sourceRow(index.row()) : -1;
    if (d->keyDropHandler(*drop, target))
        event->acceptProposedAction();
    else
        event->ignore();
}

void GridTableView::startDrag(Qt::DropActions)
{
    if (d->keyField.isEmpty())
        return;
    const QVariantList keys = d->q->selectedKeys();
    if (keys.isEmpty())
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(DataGrid::makeKeyMime(d->keyField, keys));
    drag->exec(Qt::CopyAction);
}

void GridTableView::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    if (dx != 0) {
        d->footer->update();
        if (d->topHeader)
            d->topHeader->update();
        static_cast<FilterHeader *>(horizontalHeader())->placeEditors();
    }
}

void GridTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    d->footer->update();
    if (d->topHeader)
        d->topHeader->update();
}

// ================================================================ delegate

GridDelegate::GridDelegate(DataGridPrivate *d, QObject *parent)
    : QStyledItemDelegate(parent)
    , d(d)
{
}

QWidget *GridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                    const QModelIndex &index) const
{
    const DataGridPrivate::Column *c = d->column(index.column());
    if (!c)
        return nullptr;
    const QString field = c->def.field;
    const int column = index.column();
    auto *self = const_cast<GridDelegate *>(this);
    return createCellEditor(
        parent, d->kindOf(column), c->def.edit, [self](QWidget *editor) { Q_EMIT self->commitData(editor); },
        [this, field, column](int button) {
            const int src = d->q->focusedSourceRow();
            const DataGridPrivate::Column *col = d->column(column);
            if (col && col->def.edit.onButtonClick)
                col->def.edit.onButtonClick(button);
            Q_EMIT d->q->editButtonClicked(src, field, button);
        });
}

void GridDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    setCellEditorValue(editor, d->kindOf(index.column()), index.data(Qt::EditRole));
}

void GridDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    const std::optional<QVariant> value = cellEditorValue(editor, d->kindOf(index.column()));
    if (!value)
        return; // not a value of its kind: the cell keeps what it had
    const QVariant old = index.data(Qt::EditRole);
    // An editor left as it was writes nothing, so that the row is not marked modified.
    if (isNull(old) == isNull(*value) && old == *value)
        return;
    if (isNull(old) && value->metaType().id() == QMetaType::QString && value->toString().isEmpty())
        return;
    model->setData(index, *value, Qt::EditRole);
}

void GridDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                        const QModelIndex &) const
{
    QRect r = option.rect;
    if (isMemoEditor(editor))
        r.setHeight(qMax(r.height(), 4 * option.fontMetrics.height() + 8));
    editor->setGeometry(r);
}

QList<QRect> GridDelegate::buttonRects(const QRect &cell, const QList<EditButton> &buttons)
{
    QList<QRect> out;
    int x = cell.left() + 2;
    const int h = cell.height() - 4;
    for (const EditButton &b : buttons) {
        if (!b.visible) {
            out.append(QRect());
            continue;
        }
        const int w = b.width > 0 ? b.width : qMax(h + 4, QFontMetrics(QApplication::font()).horizontalAdvance(editButtonGlyph(b)) + 12);
        out.append(QRect(x, cell.top() + 2, w, h));
        x += w + 2;
    }
    return out;
}

void GridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto kind = DataGrid::RowKind(index.data(RowKindRole).toInt());
    if (kind == DataGrid::RowKind::GroupHeader)
        return; // the view paints group rows across the width
    const int column = index.column();
    if (kind == DataGrid::RowKind::Data && d->isCheck(column)) {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        // Background and selection as any cell, then the box in the middle.
        opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        opt.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        QStyleOptionViewItem box = option;
        const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
        const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, widget);
        box.rect = QRect(option.rect.center().x() - w / 2, option.rect.center().y() - h / 2, w, h);
        box.features |= QStyleOptionViewItem::HasCheckIndicator;
        box.state = (option.state & ~QStyle::State_HasFocus) | QStyle::State_Enabled;
        box.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, widget);
        return;
    }
    if (kind == DataGrid::RowKind::Data && d->kindOf(column) == EditorKind::Image) {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        opt.icon = QIcon();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        const EditProperties &props = d->column(column)->def.edit;
        const QIcon icon = props.imageOf ? props.imageOf(index.data(Qt::EditRole)) : QIcon();
        if (!icon.isNull()) {
            const QSize size(16, 16);
            const QRect r(option.rect.center().x() - size.width() / 2, option.rect.center().y() - size.height() / 2,
                          size.width(), size.height());
            icon.paint(painter, r);
        }
        return;
    }
    if (kind == DataGrid::RowKind::Data && d->kindOf(column) == EditorKind::Button) {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        const QList<EditButton> buttons = d->buttonsOf(column, index.data(SourceRowRole).toInt());
        const QList<QRect> rects = buttonRects(option.rect, buttons);
        for (int i = 0; i < rects.size(); ++i) {
            if (rects.at(i).isNull())
                continue;
            const EditButton &b = buttons.at(i);
            QStyleOptionButton button;
            button.rect = rects.at(i);
            button.state = b.enabled ? QStyle::State_Enabled | QStyle::State_Raised : QStyle::State_Raised;
            const QIcon icon = b.imageIndex >= 0 ? sharedImage(b.imageIndex) : b.icon;
            if (!icon.isNull()) {
                button.icon = icon;
                button.iconSize = QSize(16, 16);
            } else {
                button.text = editButtonGlyph(b);
            }
            style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
        }
        return;
    }
    QStyledItemDelegate::paint(painter, option, index);
}

bool GridDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                               const QModelIndex &index)
{
    const auto kind = DataGrid::RowKind(index.data(RowKindRole).toInt());
    if (kind != DataGrid::RowKind::Data)
        return false;
    const int column = index.column();
    if (d->kindOf(column) == EditorKind::Button) {
        if (event->type() != QEvent::MouseButtonRelease)
            return event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
        const auto *me = static_cast<QMouseEvent *>(event);
        const EditProperties &props = d->column(column)->def.edit;
        const int src = index.data(SourceRowRole).toInt();
        const QList<EditButton> buttons = d->buttonsOf(column, src);
        const QList<QRect> rects = buttonRects(option.rect, buttons);
        for (int i = 0; i < rects.size(); ++i) {
            if (!rects.at(i).contains(me->position().toPoint()))
                continue;
            if (!buttons.at(i).enabled)
                return true;
            d->q->setFocusedSourceRow(src);
            if (props.onButtonClick)
                props.onButtonClick(i);
            Q_EMIT d->q->rowButtonClicked(src, d->fieldOf(column), i);
            return true;
        }
        return true;
    }
    if (d->isCheck(column)) {
        if (!(index.flags() & Qt::ItemIsUserCheckable))
            return false;
        bool toggle = false;
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *me = static_cast<QMouseEvent *>(event);
            toggle = me->button() == Qt::LeftButton && option.rect.contains(me->position().toPoint());
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            return true;
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            toggle = key == Qt::Key_Space || key == Qt::Key_Select;
        }
        if (!toggle)
            return false;
        const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool GridDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                             const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip) {
        const QString hint = index.data(CellHintRole).toString();
        if (!hint.isEmpty()) {
            QToolTip::showText(event->globalPos(), hint, view);
            return true;
        }
        const QString text = index.data(Qt::DisplayRole).toString();
        QFont font = option.font;
        const QVariant f = index.data(Qt::FontRole);
        if (f.isValid())
            font = f.value<QFont>();
        // Only a cut text shows itself whole.
        if (!text.isEmpty() && QFontMetrics(font).horizontalAdvance(text) + 8 > option.rect.width()) {
            QToolTip::showText(event->globalPos(), text, view);
            return true;
        }
        QToolTip::hideText();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// ================================================================ private

DataGridPrivate::DataGridPrivate(DataGrid *q)
    : q(q)
{
    filterTimer.setSingleShot(true);
    filterTimer.setInterval(500);
    connect(&filterTimer, &QTimer::timeout, this, [this] { applyFilterRow(); });
}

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
    const EditProperties &e = col->def.edit;
    if (e.lookup.isSet() && (e.kind == EditorKind::Auto || e.kind == EditorKind::Lookup)) {
        if (isNull(v))
            return e.nullText;
        return e.lookup.displayText(v);
    }
    if (isNull(v))
        return {};
    if (col->type == QMetaType::Bool || v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? LangText(QStringLiteral("@DataGrid.Str_True"), QStringLiteral("Oui"))
                          : LangText(QStringLiteral("@DataGrid.Str_False"), QStringLiteral("Non"));
    if (!e.displayFormat.isEmpty() || isNumericType(v.metaType().id())
        || v.metaType().id() == QMetaType::QDate || v.metaType().id() == QMetaType::QDateTime
        || v.metaType().id() == QMetaType::QTime)
        return formatDisplay(v, e.displayFormat);
    return v.toString();
}

QVariant DataGridPrivate::sortValue(int sourceRow, int c) const
{
    const Column *col = column(c);
    if (col && col->def.edit.lookup.isSet()
        && (col->def.edit.kind == EditorKind::Auto || col->def.edit.kind == EditorKind::Lookup)) {
        const QVariant v = sourceValue(sourceRow, c);
        return isNull(v) ? QVariant() : QVariant(col->def.edit.lookup.displayText(v));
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
    resort();
    model->regroup();
    groupBox->rebuild();
    invalidateSummaries();
    Q_EMIT q->groupingChanged();
}

void DataGridPrivate::applyFilterRow()
{
    filterTimer.stop();
    model->beginBatch();
    proxy->refilter();
    model->endBatch();
}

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
        if (!p.isValid())
            continue;
        const int r = q->gridRowOf(p.row());
        if (r >= 0)
            sel.select(model->index(r, 0), model->index(r, model->columnCount() - 1));
    }
    if (savedCurrent.isValid()) {
        const int r = q->gridRowOf(savedCurrent.row());
        if (r >= 0)
            view->selectionModel()->setCurrentIndex(model->index(r, savedColumn), QItemSelectionModel::NoUpdate);
    }
    if (!sel.isEmpty())
        view->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    savedSelection.clear();
    savedCurrent = QPersistentModelIndex();
}

void DataGridPrivate::emitFocused()
{
    Q_EMIT q->focusedRowChanged(q->focusedSourceRow());
}

// ================================================================ grid

DataGrid::DataGrid(QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<DataGridPrivate>(this))
{
    d->proxy = new GridFilterProxy(d.get());
    d->proxy->setParent(d.get());
    d->proxy->setDynamicSortFilter(true);
    d->model = new GridModel(d.get());
    d->view = new GridTableView(d.get(), this);
    d->view->setObjectName(QStringLiteral("gridView"));
    d->header = new FilterHeader(d.get(), d->view);
    d->view->setHorizontalHeader(d->header);
    d->delegate = new GridDelegate(d.get(), d->view);
    d->view->setItemDelegate(d->delegate);
    d->view->setModel(d->model);
    d->model->attach(d->proxy);
    d->footer = new FooterBar(d.get(), this);
    d->footer->hide();
    d->groupBox = new GroupByBox(d.get(), this);
    d->groupBox->hide();
    d->groupBox->rebuild();
    d->navigator = new GridNavigator(this);
    d->navigator->hide();

    d->layout = new QVBoxLayout(this);
    d->layout->setContentsMargins(0, 0, 0, 0);
    d->layout->setSpacing(0);
    d->layout->addWidget(d->groupBox);
    d->layout->addWidget(d->view, 1);
    d->layout->addWidget(d->footer);
    d->layout->addWidget(d->navigator);
    setFocusProxy(d->view);

    connect(d->header, &QHeaderView::sectionClicked, this, [this](int logical) {
        if (logical < 0 || d->kindOf(logical) == EditorKind::Button)
            return;
        const QString field = d->fieldOf(logical);
        QList<SortKey> keys = d->sortKeys;
        const bool extend = QApplication::keyboardModifiers() & Qt::ShiftModifier;
        auto it = std::find_if(keys.begin(), keys.end(),
                               [&](const SortKey &k) { return k.field.compare(field, Qt::CaseInsensitive) == 0; });
        if (extend) {
            if (it != keys.end())
                it->order = it->order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
            else
                keys.append({field, Qt::AscendingOrder});
        } else {
            const Qt::SortOrder order = it != keys.end() && it == keys.begin() && it->order == Qt::AscendingOrder
                                            ? Qt::DescendingOrder
                                            : Qt::AscendingOrder;
            keys = {{field, order}};
        }
        setSortKeys(keys);
    });
    connect(d->header, &QHeaderView::sectionResized, d->footer, qOverload<>(&QWidget::update));
    connect(d->header, &QHeaderView::sectionMoved, d->footer, qOverload<>(&QWidget::update));
    connect(d->model, &QAbstractItemModel::modelReset, this, [this] {
        connect(d->view->selectionModel(), &QItemSelectionModel::currentRowChanged, d.get(),
                &DataGridPrivate::emitFocused, Qt::UniqueConnection);
        connect(d->view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &DataGrid::selectionChanged, Qt::UniqueConnection);
    });
    connect(d->view->selectionModel(), &QItemSelectionModel::currentRowChanged, d.get(), &DataGridPrivate::emitFocused,
            Qt::UniqueConnection);
    connect(d->view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &DataGrid::selectionChanged,
            Qt::UniqueConnection);
    connect(d->view->selectionModel(), &QItemSelectionModel::currentRowChanged, d->navigator,
            &GridNavigator::refreshInfo);
    // The grid's own texts follow the language; captions are the host's.
    l10n::registerRetranslate(this, [this] {
        d->groupBox->rebuild();
        d->navigator->retranslateDefaults();
        if (d->header->filterVisible())
            d->header->rebuildEditors();
    });
}

DataGrid::~DataGrid()
{
    // The view goes first: its editors and delegate reach into d.
    delete d->view;
    d->view = nullptr;
}

void DataGrid::setModel(QAbstractItemModel *model)
{
    if (d->source)
        disconnect(d->source, nullptr, this, nullptr);
    d->source = model;
    d->groupColumns.clear();
    d->filterTexts.clear();
    d->filterOps.clear();
    d->rebuildColumns();
    d->proxy->setSourceModel(model);
    d->proxy->refilter();
    d->proxy->resort();
    d->model->attach(d->proxy);
    if (model) {
        // Columns that arrive later (a query opened after the grid was made)
        // get their definitions then.
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            if (int(d->columns.size()) - 0 < d->source->columnCount() || d->columns.empty()) {
                d->rebuildColumns();
                d->model->columnsChanged();
                for (int c = 0; c < columnCount(); ++c)
                    d->applyColumn(c);
            } else {
                for (auto &col : d->columns)
                    if (col.type == QMetaType::UnknownType && col.sourceColumn >= 0)
                        col.type = fieldType(d->source, col.sourceColumn);
            }
        });
        connect(model, &QAbstractItemModel::columnsInserted, this, [this] {
            d->rebuildColumns();
            d->model->columnsChanged();
        });
        connect(model, &QAbstractItemModel::columnsRemoved, this, [this] {
            d->rebuildColumns();
            d->model->columnsChanged();
        });
    }
    for (int c = 0; c < columnCount(); ++c)
        d->applyColumn(c);
    if (d->header->filterVisible())
        d->header->rebuildEditors();
    d->groupBox->rebuild();
    d->invalidateSummaries();
}

QAbstractItemModel *DataGrid::model() const { return d->source; }
QTableView *DataGrid::view() const { return d->view; }
GridNavigator *DataGrid::navigator() const { return d->navigator; }

int DataGrid::columnCount() const { return int(d->columns.size()); }
int DataGrid::columnOf(const QString &field) const { return d->columnOf(field); }

ColumnDef DataGrid::columnDef(int column) const
{
    const DataGridPrivate::Column *c = d->column(column);
    return c ? c->def : ColumnDef();
}

int DataGrid::setColumn(const ColumnDef &def)
{
    int c = d->columnOf(def.field);
    if (c < 0) {
        DataGridPrivate::Column col;
        col.def = def;
        col.sourceColumn = -1;
        d->columns.push_back(col);
        d->model->columnsChanged();
        c = int(d->columns.size()) - 1;
    } else {
        auto &col = d->columns[size_t(c)];
        col.def = def;
        Q_EMIT d->model->headerDataChanged(Qt::Horizontal, c, c);
        Q_EMIT d->model->dataChanged(d->model->index(0, c), d->model->index(d->model->rowCount() - 1, c));
    }
    d->applyColumn(c);
    if (d->header->filterVisible())
        d->header->rebuildEditors();
    d->invalidateSummaries();
    return c;
}

void DataGrid::setColumns(const QList<ColumnDef> &defs, bool hideOthers)
{
    QSet<int> listed;
    for (int i = 0; i < defs.size(); ++i) {
        const int c = setColumn(defs.at(i));
        listed.insert(c);
        d->header->moveSection(d->header->visualIndex(c), i);
    }
    if (hideOthers)
        for (int c = 0; c < columnCount(); ++c)
            if (!listed.contains(c)) {
                d->columns[size_t(c)].def.visible = false;
                d->applyColumn(c);
            }
}

void DataGrid::setColumnVisible(const QString &field, bool visible)
{
    const int c = d->columnOf(field);
    if (c < 0)
        return;
    d->columns[size_t(c)].def.visible = visible;
    d->applyColumn(c);
    d->header->placeEditors();
    d->footer->update();
}

bool DataGrid::isColumnVisible(const QString &field) const
{
    const int c = d->columnOf(field);
    return c >= 0 && !d->header->isSectionHidden(c);
}

void DataGrid::setColumnWidth(const QString &field, int width)
{
    const int c = d->columnOf(field);
    if (c < 0)
        return;
    d->columns[size_t(c)].def.width = width;
    d->header->resizeSection(c, width);
}

int DataGrid::columnWidth(const QString &field) const
{
    const int c = d->columnOf(field);
    return c < 0 ? 0 : d->header->sectionSize(c);
}

void DataGrid::setColumnCaption(const QString &field, const QString &caption, const QString &hint)
{
    const int c = d->columnOf(field);
    if (c < 0)
        return;
    d->columns[size_t(c)].def.caption = caption;
    if (!hint.isNull())
        d->columns[size_t(c)].def.hint = hint;
    Q_EMIT d->model->headerDataChanged(Qt::Horizontal, c, c);
    if (d->groupColumns.contains(c)) {
        d->groupBox->rebuild();
        d->view->viewport()->update();
    }
}

void DataGrid::setColumnEdit(const QString &field, const EditProperties &edit)
{
    const int c = d->columnOf(field);
    if (c < 0)
        return;
    ColumnDef def = d->columns[size_t(c)].def;
    def.edit = edit;
    setColumn(def);
}

bool DataGrid::isNumericColumn(const QString &field) const
{
    const int c = d->columnOf(field);
    return c >= 0 && d->isNumeric(c);
}

int DataGrid::fieldTypeOf(const QString &field) const
{
    const DataGridPrivate::Column *c = d->column(d->columnOf(field));
    return c ? c->type : 0;
}

QStringList DataGrid::visualOrder() const
{
    QStringList out;
    for (int v = 0; v < d->header->count(); ++v)
        out.append(d->fieldOf(d->header->logicalIndex(v)));
    return out;
}

void DataGrid::moveColumn(const QString &field, int visualIndex)
{
    const int c = d->columnOf(field);
    if (c < 0)
        return;
    d->header->moveSection(d->header->visualIndex(c), qBound(0, visualIndex, d->header->count() - 1));
}

void DataGrid::setColumnAutoWidth(bool on)
{
    d->autoWidth = on;
    d->header->setStretchLastSection(on);
}

bool DataGrid::columnAutoWidth() const { return d->autoWidth; }

void DataGrid::bestFitColumns()
{
    const bool stretch = d->header->stretchLastSection();
    d->header->setStretchLastSection(false);
    d->view->resizeColumnsToContents();
    d->header->setStretchLastSection(stretch);
}

QWidget *DataGrid::showColumnCustomization()
{
    if (d->customization) {
        d->customization->raise();
        d->customization->activateWindow();
        return d->customization;
    }
    auto *dlg = new QDialog(this, Qt::Tool);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setObjectName(QStringLiteral("columnCustomization"));
    dlg->setWindowTitle(LangText(QStringLiteral("@DataGrid.Str_Customization"), QStringLiteral("Personnalisation")));
    auto *layout = new QVBoxLayout(dlg);
    layout->addWidget(new QLabel(LangText(QStringLiteral("@DataGrid.Str_CustomizationHint"),
                                          QStringLiteral("Cochez les colonnes à afficher ; faites-les glisser pour les ordonner.")),
                                 dlg));
    auto *list = new QListWidget(dlg);
    list->setObjectName(QStringLiteral("columns"));
    list->setDragDropMode(QAbstractItemView::InternalMove);
    for (int v = 0; v < d->header->count(); ++v) {
        const int c = d->header->logicalIndex(v);
        const DataGridPrivate::Column *col = d->column(c);
        const bool hidden = d->header->isSectionHidden(c);
        if (!col || (hidden && !col->def.customizable) || d->caption(c).isEmpty())
            continue;
        auto *item = new QListWidgetItem(d->caption(c), list);
        item->setData(Qt::UserRole, col->def.field);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
        item->setCheckState(hidden ? Qt::Unchecked : Qt::Checked);
    }
    layout->addWidget(list, 1);
    auto apply = [this, list] {
        int visual = 0;
        for (int i = 0; i < list->count(); ++i) {
            const QString field = list->item(i)->data(Qt::UserRole).toString();
            setColumnVisible(field, list->item(i)->checkState() == Qt::Checked);
            // Columns the list leaves out keep their places around the listed ones.
            const int c = d->columnOf(field);
            while (visual < d->header->count() && d->header->visualIndex(c) != visual) {
                const int other = d->header->logicalIndex(visual);
                bool listedOther = false;
                for (int j = 0; j < list->count(); ++j)
                    listedOther = listedOther || list->item(j)->data(Qt::UserRole).toString() == d->fieldOf(other);
                if (!listedOther) {
                    ++visual;
                    continue;
                }
                d->header->moveSection(d->header->visualIndex(c), visual);
            }
            ++visual;
        }
    };
    connect(list, &QListWidget::itemChanged, this, apply);
    connect(list->model(), &QAbstractItemModel::rowsMoved, this, apply);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dlg);
    buttons->button(QDialogButtonBox::Close)->setText(LangText(QStringLiteral("@DataGrid.Str_Close"), QStringLiteral("Fermer")));
    connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::close);
    layout->addWidget(buttons);
    dlg->resize(260, 380);
    d->customization = dlg;
    dlg->show();
    return dlg;
}

void DataGrid::setEditable(bool on)
{
    d->editable = on;
    d->view->setEditTriggers(on ? QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                                      | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                                : QAbstractItemView::NoEditTriggers);
    if (d->model->rowCount() > 0)
        Q_EMIT d->model->dataChanged(d->model->index(0, 0),
                                     d->model->index(d->model->rowCount() - 1, d->model->columnCount() - 1));
}

bool DataGrid::isEditable() const { return d->editable; }
void DataGrid::setEnterMovesToNextCell(bool on) { d->enterMovesNext = on; }

int DataGrid::appendRecord()
{
    if (!d->source)
        return -1;
    d->view->commitOpenEditor();
    const int row = d->source->rowCount();
    if (!d->source->insertRows(row, 1))
        return -1;
    setFocusedSourceRow(row);
    const int r = gridRowOf(row);
    if (r >= 0) {
        for (int v = 0; v < d->header->count(); ++v) {
            const int c = d->header->logicalIndex(v);
            const QModelIndex idx = d->model->index(r, c);
            if (!d->header->isSectionHidden(c) && (idx.flags() & Qt::ItemIsEditable)) {
                d->view->setCurrentIndex(idx);
                d->view->scrollTo(idx);
                break;
            }
        }
    }
    return row;
}

int DataGrid::removeSourceRows(QList<int> rows)
{
    if (!d->source)
        return 0;
    d->view->cancelOpenEditor();
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    int removed = 0;
    for (int r : std::as_const(rows))
        if (d->source->removeRows(r, 1))
            ++removed;
    return removed;
}

void DataGrid::commitEdit() { d->view->commitOpenEditor(); }
void DataGrid::cancelEdit() { d->view->cancelOpenEditor(); }

void DataGrid::setSortKeys(const QList<SortKey> &keys)
{
    d->sortKeys.clear();
    for (const SortKey &k : keys)
        if (d->columnOf(k.field) >= 0)
            d->sortKeys.append(k);
    d->resort();
}

QList<DataGrid::SortKey> DataGrid::sortKeys() const { return d->sortKeys; }

void DataGrid::setGroupFields(const QStringList &fields)
{
    d->groupColumns.clear();
    for (const QString &f : fields) {
        const int c = d->columnOf(f);
        if (c >= 0 && !d->groupColumns.contains(c))
            d->groupColumns.append(c);
    }
    d->regroup();
}

QStringList DataGrid::groupFields() const
{
    QStringList out;
    for (int c : std::as_const(d->groupColumns))
        out.append(d->fieldOf(c));
    return out;
}

void DataGrid::addGroupField(const QString &field, int index)
{
    const int c = d->columnOf(field);
    if (c < 0)
        return;
    d->groupColumns.removeAll(c);
    if (index < 0 || index > d->groupColumns.size())
        d->groupColumns.append(c);
    else
        d->groupColumns.insert(index, c);
    d->regroup();
}

void DataGrid::removeGroupField(const QString &field)
{
    const int c = d->columnOf(field);
    if (c < 0 || !d->groupColumns.removeAll(c))
        return;
    d->regroup();
}

int DataGrid::groupIndex(const QString &field) const
{
    const int c = d->columnOf(field);
    return c < 0 ? -1 : int(d->groupColumns.indexOf(c));
}

void DataGrid::expandAll() { d->model->setAllExpanded(true); }
void DataGrid::collapseAll() { d->model->setAllExpanded(false); }
void DataGrid::setGroupExpanded(int gridRow, bool expanded) { d->model->setExpanded(gridRow, expanded); }
bool DataGrid::isGroupExpanded(int gridRow) const { return d->model->isExpanded(gridRow); }

void DataGrid::setGroupFooterMode(GroupFooterMode mode)
{
    d->groupFooterMode = mode;
    if (d->model->grouped())
        d->model->regroup();
}

GroupFooterMode DataGrid::groupFooterMode() const { return d->groupFooterMode; }

void DataGrid::setGroupFooterLevelVisible(int level, bool visible)
{
    if (visible)
        d->hiddenFooterLevels.remove(level);
    else
        d->hiddenFooterLevels.insert(level);
    if (d->model->grouped())
        d->model->regroup();
}

void DataGrid::setGroupByBoxVisible(bool visible) { d->groupBox->setVisible(visible); }
bool DataGrid::isGroupByBoxVisible() const { return !d->groupBox->isHidden(); }

void DataGrid::setFooterVisible(bool visible)
{
    d->footerVisible = visible;
    d->footer->setVisible(visible);
    d->footer->updateGeometry();
}

bool DataGrid::isFooterVisible() const { return d->footerVisible; }

void DataGrid::setFooterSummaries(const QList<SummaryItem> &items)
{
    d->footerItems = items;
    d->invalidateSummaries();
    d->footer->updateGeometry();
    Q_EMIT footerChanged();
}

QList<SummaryItem> DataGrid::footerSummaries() const { return d->footerItems; }

void DataGrid::addFooterSummary(const SummaryItem &item)
{
    d->footerItems.append(item);
    d->invalidateSummaries();
    d->footer->updateGeometry();
    Q_EMIT footerChanged();
}

void DataGrid::removeFooterSummaries(const QString &field)
{
    d->footerItems.removeIf([&](const SummaryItem &s) {
        return field.isEmpty() || s.field.compare(field, Qt::CaseInsensitive) == 0;
    });
    d->invalidateSummaries();
    d->footer->updateGeometry();
    Q_EMIT footerChanged();
}

QVariant DataGrid::footerValue(const QString &field, int line) const
{
    const int i = d->footerIndex(field, line);
    return i < 0 ? QVariant() : d->footerValues().at(i);
}

QString DataGrid::footerText(const QString &field, int line) const
{
    const int i = d->footerIndex(field, line);
    return i < 0 ? QString() : d->summaryText(d->footerItems.at(i), d->footerValues().at(i));
}

std::optional<CellStyle> DataGrid::footerStyle(const QString &field, int line) const
{
    const int i = d->footerIndex(field, line);
    if (i < 0 || !d->footerItems.at(i).style)
        return std::nullopt;
    return d->footerItems.at(i).style(d->footerValues().at(i));
}

void DataGrid::setGroupSummaries(const QList<SummaryItem> &items)
{
    d->groupItems = items;
    if (d->model->grouped())
        d->model->regroup();
    d->invalidateSummaries();
}

QList<SummaryItem> DataGrid::groupSummaries() const { return d->groupItems; }

void DataGrid::addGroupSummary(const SummaryItem &item)
{
    QList<SummaryItem> items = d->groupItems;
    items.append(item);
    setGroupSummaries(items);
}

void DataGrid::removeGroupSummaries(const QString &field)
{
    QList<SummaryItem> items = d->groupItems;
    items.removeIf([&](const SummaryItem &s) {
        return field.isEmpty() || s.field.compare(field, Qt::CaseInsensitive) == 0;
    });
    setGroupSummaries(items);
}

QVariant DataGrid::groupFooterValue(int gridRow, const QString &field, int line) const
{
    if (rowKind(gridRow) != RowKind::GroupFooter && rowKind(gridRow) != RowKind::GroupHeader)
        return {};
    for (int i = 0; i < d->groupItems.size(); ++i)
        if (d->groupItems.at(i).line == line && d->groupItems.at(i).field.compare(field, Qt::CaseInsensitive) == 0)
            return d->model->groupSummary(gridRow, i);
    return {};
}

QString DataGrid::groupFooterText(int gridRow, const QString &field, int line) const
{
    for (int i = 0; i < d->groupItems.size(); ++i)
        if (d->groupItems.at(i).line == line && d->groupItems.at(i).field.compare(field, Qt::CaseInsensitive) == 0)
            return d->summaryText(d->groupItems.at(i), groupFooterValue(gridRow, field, line));
    return {};
}

void DataGrid::setFilterRowVisible(bool visible) { d->header->setFilterVisible(visible); }
bool DataGrid::isFilterRowVisible() const { return d->header->filterVisible(); }

void DataGrid::setFilterText(const QString &field, const QString &text)
{
    const int c = d->columnOf(field);
    if (c < 0)
        return;
    if (text.isEmpty())
        d->filterTexts.remove(c);
    else
        d->filterTexts.insert(c, text);
    d->header->setEditorText(c, text);
    d->applyFilterRow();
}

QString DataGrid::filterText(const QString &field) const { return d->filterTexts.value(d->columnOf(field)); }

void DataGrid::setFilterOperator(const QString &field, FilterOperator op)
{
    const int c = d->columnOf(field);
    if (c >= 0)
        d->filterOps.insert(c, op);
}

void DataGrid::clearFilters()
{
    for (auto it = d->filterTexts.cbegin(); it != d->filterTexts.cend(); ++it)
        d->header->setEditorText(it.key(), {});
    d->filterTexts.clear();
    d->applyFilterRow();
}

void DataGrid::setFilterDelay(int ms) { d->filterTimer.setInterval(ms); }

void DataGrid::setFilterRowHint(const QString &hint)
{
    d->filterHint = hint;
    if (d->header->filterVisible())
        d->header->rebuildEditors();
}

void DataGrid::setRowFilter(std::function<bool(const QAbstractItemModel *, int)> filter)
{
    d->rowFilter = std::move(filter);
    d->applyFilterRow();
}

int DataGrid::filteredRecordCount() const { return d->proxy->rowCount(); }

int DataGrid::rowCount() const { return d->model->rowCount(); }
DataGrid::RowKind DataGrid::rowKind(int gridRow) const { return d->model->kind(gridRow); }
int DataGrid::sourceRow(int gridRow) const { return d->model->sourceRow(gridRow); }

int DataGrid::gridRowOf(int sourceRow) const
{
    if (!d->source || sourceRow < 0 || sourceRow >= d->source->rowCount())
        return -1;
    const QModelIndex p = d->proxy->mapFromSource(d->source->index(sourceRow, 0));
    return p.isValid() ? d->model->rowOfProxyRow(p.row()) : -1;
}

int DataGrid::groupLevel(int gridRow) const { return d->model->groupLevel(gridRow); }

QString DataGrid::displayText(int gridRow, const QString &field) const
{
    if (rowKind(gridRow) == RowKind::GroupHeader)
        return d->model->index(gridRow, 0).data(Qt::DisplayRole).toString();
    if (rowKind(gridRow) == RowKind::GroupFooter)
        return d->model->index(gridRow, d->columnOf(field)).data(Qt::DisplayRole).toString();
    const int src = sourceRow(gridRow);
    return src < 0 ? QString() : d->displayText(src, d->columnOf(field));
}

QVariant DataGrid::value(int gridRow, const QString &field) const
{
    const int src = sourceRow(gridRow);
    return src < 0 ? QVariant() : d->sourceValue(src, d->columnOf(field));
}

QList<int> DataGrid::filteredSourceRows() const
{
    QList<int> out;
    const int n = d->proxy->rowCount();
    out.reserve(n);
    for (int pr = 0; pr < n; ++pr)
        out.append(d->sourceRowOfProxy(pr));
    return out;
}

void DataGrid::setKeyField(const QString &field) { d->keyField = field; }
QString DataGrid::keyField() const { return d->keyField; }

int DataGrid::focusedSourceRow() const
{
    const QModelIndex cur = d->view->currentIndex();
    return cur.isValid() ? d->model->sourceRow(cur.row()) : -1;
}

void DataGrid::setFocusedSourceRow(int sourceRow)
{
    const int r = gridRowOf(sourceRow);
    if (r < 0)
        return;
    const QModelIndex cur = d->view->currentIndex();
    const int col = cur.isValid() ? cur.column() : d->header->logicalIndex(0);
    const QModelIndex idx = d->model->index(r, qMax(0, col));
    d->view->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    d->view->scrollTo(idx);
}

bool DataGrid::locate(const QString &field, const QVariant &value)
{
    const int c = d->columnOf(field);
    if (c < 0 || !d->source)
        return false;
    const QString wanted = lookupKeyString(value);
    for (int src : filteredSourceRows()) {
        const QVariant v = d->sourceValue(src, c);
        if (isNull(v) == isNull(value) && lookupKeyString(v) == wanted) {
            // A row inside a collapsed group opens its group.
            if (gridRowOf(src) < 0)
                expandAll();
            setFocusedSourceRow(src);
            return true;
        }
    }
    return false;
}

QVariant DataGrid::focusedValue(const QString &field) const
{
    const int src = focusedSourceRow();
    return src < 0 ? QVariant() : d->sourceValue(src, d->columnOf(field));
}

QList<int> DataGrid::selectedSourceRows() const
{
    QList<int> out;
    QSet<int> seen;
    if (!d->view->selectionModel())
        return out;
    QModelIndexList rows = d->view->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &i : std::as_const(rows)) {
        const RowKind k = rowKind(i.row());
        const QList<int> srcs = k == RowKind::Data ? QList<int>{sourceRow(i.row())}
                                                   : d->model->groupSourceRows(i.row());
        for (int s : srcs)
            if (s >= 0 && !seen.contains(s)) {
                seen.insert(s);
                out.append(s);
            }
    }
    return out;
}

QVariantList DataGrid::selectedKeys() const
{
    QVariantList out;
    const int c = d->columnOf(d->keyField);
    if (c < 0)
        return out;
    for (int src : selectedSourceRows())
        out.append(d->sourceValue(src, c));
    return out;
}

QString DataGrid::selectedKeysAsString() const
{
    QStringList parts;
    for (const QVariant &k : selectedKeys())
        if (!isNull(k))
            parts.append(QString::number(k.toLongLong()));
    return parts.join(u',');
}

void DataGrid::selectSourceRows(const QList<int> &sourceRows)
{
    QItemSelection sel;
    for (int s : sourceRows) {
        const int r = gridRowOf(s);
        if (r >= 0)
            sel.select(d->model->index(r, 0), d->model->index(r, d->model->columnCount() - 1));
    }
    d->view->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    if (!sourceRows.isEmpty() && gridRowOf(sourceRows.first()) >= 0)
        d->view->selectionModel()->setCurrentIndex(d->model->index(gridRowOf(sourceRows.first()), 0),
                                                   QItemSelectionModel::NoUpdate);
}

void DataGrid::selectAll() { d->view->selectAll(); }
void DataGrid::clearSelection() { d->view->clearSelection(); }

void DataGrid::setRowStyle(std::function<std::optional<CellStyle>(const QAbstractItemModel *, int)> style)
{
    d->rowStyle = std::move(style);
    d->view->viewport()->update();
}

void DataGrid::setCellStyle(std::function<std::optional<CellStyle>(const QAbstractItemModel *, int, const QString &)> style)
{
    d->cellStyle = std::move(style);
    d->view->viewport()->update();
}

void DataGrid::setCellHint(std::function<QString(const QAbstractItemModel *, int, const QString &)> hint)
{
    d->cellHint = std::move(hint);
}

QString DataGrid::cellHint(int gridRow, const QString &field) const
{
    const int src = sourceRow(gridRow);
    if (src < 0 || !d->cellHint)
        return {};
    return d->cellHint(d->source, src, field);
}

QList<EditButton> DataGrid::rowButtons(int gridRow, const QString &field) const
{
    const int src = sourceRow(gridRow);
    const int c = columnOf(field);
    if (src < 0 || c < 0)
        return {};
    return d->buttonsOf(c, src);
}

QRect DataGrid::rowButtonRect(int gridRow, const QString &field, int buttonIndex) const
{
    const int c = columnOf(field);
    if (sourceRow(gridRow) < 0 || c < 0 || d->kindOf(c) != EditorKind::Button)
        return {};
    const QRect cell = d->view->visualRect(d->view->model()->index(gridRow, c));
    const QList<QRect> rects = GridDelegate::buttonRects(cell, rowButtons(gridRow, field));
    return buttonIndex >= 0 && buttonIndex < rects.size() ? rects.at(buttonIndex) : QRect();
}

QList<EditButton> DataGridPrivate::buttonsOf(int c, int sourceRow) const
{
    const Column *col = column(c);
    if (!col)
        return {};
    if (col->def.edit.rowButtons)
        return sourceRow >= 0 ? col->def.edit.rowButtons(source, sourceRow) : QList<EditButton>();
    return col->def.edit.buttons;
}

void DataGrid::setContentBackground(const QColor &color)
{
    d->contentBackground = color;
    d->view->viewport()->update();
}

QMimeData *DataGrid::makeKeyMime(const QString &field, const QVariantList &keys)
{
    auto *mime = new QMimeData;
    QJsonArray values;
    QStringList text;
    for (const QVariant &k : keys) {
        values.append(QJsonValue::fromVariant(k));
        text.append(lookupKeyString(k));
    }
    const QJsonObject o{{QStringLiteral("field"), field}, {QStringLiteral("keys"), values}};
    mime->setData(keyMimeType(), QJsonDocument(o).toJson(QJsonDocument::Compact));
    mime->setText(text.join(u','));
    return mime;
}

std::optional<DataGrid::KeyDrop> DataGrid::decodeKeyMime(const QMimeData *mime)
{
    if (!mime || !mime->hasFormat(keyMimeType()))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(mime->data(keyMimeType()));
    if (!doc.isObject())
        return std::nullopt;
    KeyDrop drop;
    drop.field = doc.object().value(QStringLiteral("field")).toString();
    for (const QJsonValue &v : doc.object().value(QStringLiteral("keys")).toArray())
        drop.keys.append(v.toVariant());
    return drop;
}

void DataGrid::setDragEnabled(bool on)
{
    d->dragEnabled = on;
    d->view->setDragEnabled(on);
    d->view->setDragDropMode(d->keyDropHandler ? QAbstractItemView::DragDrop
                                               : (on ? QAbstractItemView::DragOnly : QAbstractItemView::NoDragDrop));
}

void DataGrid::setKeyDropHandler(std::function<bool(const KeyDrop &, int)> handler)
{
    d->keyDropHandler = std::move(handler);
    d->view->setAcceptDrops(bool(d->keyDropHandler));
    d->view->viewport()->setAcceptDrops(bool(d->keyDropHandler));
    d->view->setDropIndicatorShown(bool(d->keyDropHandler));
    setDragEnabled(d->dragEnabled);
}

// ---- layout

namespace {

QString kindName(SummaryKind k)
{
    switch (k) {
    case SummaryKind::Count: return QStringLiteral("count");
    case SummaryKind::Sum: return QStringLiteral("sum");
    case SummaryKind::Min: return QStringLiteral("min");
    case SummaryKind::Max: return QStringLiteral("max");
    case SummaryKind::Average: return QStringLiteral("avg");
    case SummaryKind::Custom: return QStringLiteral("custom");
    }
    return {};
}

std::optional<SummaryKind> kindFromName(const QString &n)
{
    if (n == u"count") return SummaryKind::Count;
    if (n == u"sum") return SummaryKind::Sum;
    if (n == u"min") return SummaryKind::Min;
    if (n == u"max") return SummaryKind::Max;
    if (n == u"avg") return SummaryKind::Average;
    return std::nullopt;
}

QJsonArray summariesToJson(const QList<SummaryItem> &items)
{
    QJsonArray out;
    for (const SummaryItem &s : items)
        if (s.stored())
            out.append(QJsonObject{{QStringLiteral("field"), s.field},
                                   {QStringLiteral("kind"), kindName(s.kind)},
                                   {QStringLiteral("format"), s.format},
                                   {QStringLiteral("line"), s.line}});
    return out;
}

QList<SummaryItem> summariesFromJson(const QJsonArray &a)
{
    QList<SummaryItem> out;
    for (const QJsonValue &v : a) {
        const QJsonObject o = v.toObject();
        const std::optional<SummaryKind> k = kindFromName(o.value(QStringLiteral("kind")).toString());
        if (!k)
            continue;
        SummaryItem s;
        s.field = o.value(QStringLiteral("field")).toString();
        s.kind = *k;
        s.format = o.value(QStringLiteral("format")).toString();
        s.line = o.value(QStringLiteral("line")).toInt();
        out.append(s);
    }
    return out;
}

const QString kLayoutValue = QStringLiteral("Layout");

} // namespace

QByteArray DataGrid::layoutState() const
{
    QJsonArray cols;
    for (int v = 0; v < d->header->count(); ++v) {
        const int c = d->header->logicalIndex(v);
        const QString field = d->fieldOf(c);
        if (field.isEmpty())
            continue;
        cols.append(QJsonObject{{QStringLiteral("field"), field},
                                {QStringLiteral("width"), d->header->sectionSize(c)},
                                {QStringLiteral("visible"), !d->header->isSectionHidden(c)}});
    }
    QJsonArray sort;
    for (const SortKey &k : d->sortKeys)
        sort.append(QJsonObject{{QStringLiteral("field"), k.field},
                                {QStringLiteral("descending"), k.order == Qt::DescendingOrder}});
    QJsonObject o{{QStringLiteral("version"), 1},
                  {QStringLiteral("columns"), cols},
                  {QStringLiteral("sort"), sort},
                  {QStringLiteral("group"), QJsonArray::fromStringList(groupFields())},
                  {QStringLiteral("footer"), d->footerVisible},
                  {QStringLiteral("groupFooters"), int(d->groupFooterMode)},
                  {QStringLiteral("groupByBox"), isGroupByBoxVisible()}};
    if (d->layoutSummaries) {
        o.insert(QStringLiteral("footerSummaries"), summariesToJson(d->footerItems));
        o.insert(QStringLiteral("groupSummaries"), summariesToJson(d->groupItems));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

bool DataGrid::restoreLayoutState(const QByteArray &state)
{
    const QJsonDocument doc = QJsonDocument::fromJson(state);
    if (!doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    int visual = 0;
    for (const QJsonValue &v : o.value(QStringLiteral("columns")).toArray()) {
        const QJsonObject c = v.toObject();
        const QString field = c.value(QStringLiteral("field")).toString();
        const int col = d->columnOf(field);
        if (col < 0)
            continue; // a field the list no longer has
        DataGridPrivate::Column &column = d->columns[size_t(col)];
        const bool visible = c.value(QStringLiteral("visible")).toBool(true);
        // A column that may not be shown stays hidden whatever the layout says.
        column.def.visible = visible && (column.def.customizable || column.def.visible);
        const int width = c.value(QStringLiteral("width")).toInt();
        if (width > 0)
            column.def.width = width;
        d->applyColumn(col);
        d->header->moveSection(d->header->visualIndex(col), visual++);
    }
    QList<SortKey> sort;
    for (const QJsonValue &v : o.value(QStringLiteral("sort")).toArray()) {
        const QJsonObject k = v.toObject();
        sort.append({k.value(QStringLiteral("field")).toString(),
                     k.value(QStringLiteral("descending")).toBool() ? Qt::DescendingOrder : Qt::AscendingOrder});
    }
    d->sortKeys.clear();
    for (const SortKey &k : std::as_const(sort))
        if (d->columnOf(k.field) >= 0)
            d->sortKeys.append(k);
    d->groupColumns.clear();
    for (const QJsonValue &v : o.value(QStringLiteral("group")).toArray()) {
        const int c = d->columnOf(v.toString());
        if (c >= 0 && !d->groupColumns.contains(c))
            d->groupColumns.append(c);
    }
    setFooterVisible(o.value(QStringLiteral("footer")).toBool(d->footerVisible));
    d->groupFooterMode = GroupFooterMode(qBound(0, o.value(QStringLiteral("groupFooters")).toInt(int(d->groupFooterMode)), 2));
    setGroupByBoxVisible(o.value(QStringLiteral("groupByBox")).toBool(isGroupByBoxVisible()));
    if (d->layoutSummaries) {
        // Summaries made in code (callbacks) stay; the stored ones come back.
        auto keepCode = [](QList<SummaryItem> items) {
            items.removeIf([](const SummaryItem &s) { return s.stored(); });
            return items;
        };
        if (o.contains(QStringLiteral("footerSummaries"))) {
            QList<SummaryItem> items = keepCode(d->footerItems);
            items.append(summariesFromJson(o.value(QStringLiteral("footerSummaries")).toArray()));
            d->footerItems = items;
        }
        if (o.contains(QStringLiteral("groupSummaries"))) {
            QList<SummaryItem> items = keepCode(d->groupItems);
            items.append(summariesFromJson(o.value(QStringLiteral("groupSummaries")).toArray()));
            d->groupItems = items;
        }
        d->footer->updateGeometry();
    }
    d->regroup();
    d->header->placeEditors();
    Q_EMIT footerChanged();
    return true;
}

void DataGrid::saveLayout(const QString &registryKey) const
{
    registry::RegistryKey key(registryKey, true);
    key.writeString(kLayoutValue, QString::fromUtf8(layoutState()));
    key.flush();
}

bool DataGrid::restoreLayout(const QString &registryKey)
{
    registry::RegistryKey key(registryKey, false);
    if (!key.isOpen() || !key.valueExists(kLayoutValue))
        return false;
    return restoreLayoutState(key.readString(kLayoutValue).toUtf8());
}

void DataGrid::setLayoutIncludesSummaries(bool on) { d->layoutSummaries = on; }

void DataGrid::setTopHeader(QWidget *widget)
{
    if (d->topHeader)
        d->layout->removeWidget(d->topHeader);
    d->topHeader = widget;
    if (widget)
        d->layout->insertWidget(d->layout->indexOf(d->view), widget);
}

// ================================================================ navigator

GridNavigator::GridNavigator(DataGrid *grid)
    : QWidget(grid)
    , m_grid(grid)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(2, 2, 2, 2);
    m_layout->setSpacing(1);
    static const char *const glyphs[] = {"⏮", "⏪", "◀", "▶", "⏩", "⏭", "+", "⊕",
                                         "−", "✎", "✓", "✗", "⟳", "☆", "★", "⚲"};
    for (int i = 0; i < 16; ++i) {
        QToolButton *b = makeButton(i, QString::fromUtf8(glyphs[i]), QString());
        m_standard.append(b);
        m_layout->addWidget(b);
    }
    retranslateDefaults();
    for (int i : {First, PriorPage, Prior, Next, NextPage, Last, Append, SaveBookmark, GotoBookmark, Filter})
        m_standard.at(i)->hide();
    m_info = new QLabel(this);
    m_info->setObjectName(QStringLiteral("navigatorInfo"));
    m_info->setContentsMargins(6, 0, 6, 0);
    m_layout->addWidget(m_info);
    m_layout->addStretch(1);
    refreshInfo();
}

QToolButton *GridNavigator::makeButton(int number, const QString &glyph, const QString &hint)
{
    auto *b = new QToolButton(this);
    b->setText(glyph);
    b->setToolTip(hint);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setObjectName(QStringLiteral("navButton%1").arg(number));
    b->setFixedSize(24, 22);
    connect(b, &QToolButton::clicked, this, [this, number] { click(number); });
    return b;
}

static QToolButton *buttonOf(const QList<QToolButton *> &standard, const QList<QToolButton *> &added, int n)
{
    if (n >= 0 && n < standard.size())
        return standard.at(n);
    const int i = n - GridNavigator::FirstCustom;
    return i >= 0 && i < added.size() ? added.at(i) : nullptr;
}

void GridNavigator::retranslateDefaults()
{
    static const char *const keys[][2] = {
        {"Hint_First", "Premier"}, {"Hint_PriorPage", "Page précédente"}, {"Hint_Prior", "Précédent"},
        {"Hint_Next", "Suivant"}, {"Hint_NextPage", "Page suivante"}, {"Hint_Last", "Dernier"},
        {"Hint_Insert", "Insérer"}, {"Hint_Append", "Ajouter"}, {"Hint_Delete", "Supprimer"},
        {"Hint_Edit", "Modifier"}, {"Hint_Post", "Valider"}, {"Hint_Cancel", "Annuler"},
        {"Hint_Refresh", "Actualiser"}, {"Hint_SaveBookmark", "Marquer"}, {"Hint_GotoBookmark", "Aller au signet"},
        {"Hint_Filter", "Filtrer"},
    };
    // Hints a host gave stay; the host translates them itself.
    for (int i = 0; i < 16; ++i)
        if (!m_hostHints.contains(i))
            m_standard.at(i)->setToolTip(LangText(QStringLiteral("@DataGrid.") + QLatin1String(keys[i][0]),
                                                  QString::fromUtf8(keys[i][1])));
}

void GridNavigator::setButtonVisible(int button, bool visible)
{
    if (QToolButton *b = buttonOf(m_standard, m_added, button))
        b->setVisible(visible);
}

bool GridNavigator::isButtonVisible(int button) const
{
    QToolButton *b = buttonOf(m_standard, m_added, button);
    return b && !b->isHidden();
}

void GridNavigator::setButtonHint(int button, const QString &hint)
{
    if (button >= 0 && button < 16)
        m_hostHints.insert(button);
    if (QToolButton *b = buttonOf(m_standard, m_added, button))
        b->setToolTip(hint);
}

QString GridNavigator::buttonHint(int button) const
{
    QToolButton *b = buttonOf(m_standard, m_added, button);
    return b ? b->toolTip() : QString();
}

void GridNavigator::setButtonImage(int button, int imageIndex)
{
    QToolButton *b = buttonOf(m_standard, m_added, button);
    const QIcon icon = sharedImage(imageIndex);
    if (b && !icon.isNull()) {
        b->setIcon(icon);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
}

void GridNavigator::setButtonEnabled(int button, bool enabled)
{
    if (QToolButton *b = buttonOf(m_standard, m_added, button))
        b->setEnabled(enabled);
}

bool GridNavigator::isButtonEnabled(int button) const
{
    QToolButton *b = buttonOf(m_standard, m_added, button);
    return b && b->isEnabled();
}

int GridNavigator::addButton(const QString &hint, int imageIndex)
{
    for (int i = 0; i < m_added.size(); ++i)
        if (m_added.at(i)->toolTip() == hint)
            return i;
    const int n = int(m_added.size());
    QToolButton *b = makeButton(FirstCustom + n, QStringLiteral("•"), hint);
    m_added.append(b);
    m_layout->insertWidget(int(m_standard.size() + m_added.size() - 1), b);
    setButtonImage(FirstCustom + n, imageIndex);
    return n;
}

int GridNavigator::addedButtonCount() const { return int(m_added.size()); }

void GridNavigator::setInfoPanelFormat(const QString &format)
{
    m_infoFormat = format;
    refreshInfo();
}

void GridNavigator::setInfoPanelVisible(bool visible) { m_info->setVisible(visible); }
QString GridNavigator::infoText() const { return m_info->text(); }

void GridNavigator::refreshInfo()
{
    QString t = m_infoFormat;
    const int count = m_grid ? m_grid->filteredRecordCount() : 0;
    t.replace(QStringLiteral("[RecordCount]"), QString::number(count));
    if (t.contains(QStringLiteral("[RecordIndex]"))) {
        const int src = m_grid ? m_grid->focusedSourceRow() : -1;
        const int index = src < 0 ? 0 : int(m_grid->filteredSourceRows().indexOf(src)) + 1;
        t.replace(QStringLiteral("[RecordIndex]"), QString::number(index));
    }
    m_info->setText(t);
}

void GridNavigator::setClickHandler(ClickHandler handler) { m_handler = std::move(handler); }

void GridNavigator::setStandardAction(int button, std::function<void()> action)
{
    m_actions.insert(button, std::move(action));
}

void GridNavigator::click(int button)
{
    // As the user would: a disabled button does nothing.
    if (QToolButton *b = buttonOf(m_standard, m_added, button); b && !b->isEnabled())
        return;
    Q_EMIT buttonClicked(button);
    bool done = false;
    if (m_handler)
        m_handler(button, done);
    if (!done)
        runStandard(button);
}

void GridNavigator::runStandard(int button)
{
    if (const auto it = m_actions.constFind(button); it != m_actions.constEnd() && *it) {
        (*it)();
        return;
    }
    DataGrid *g = m_grid;
    const QList<int> rows = g->filteredSourceRows();
    const int current = int(rows.indexOf(g->focusedSourceRow()));
    const int page = qMax(1, g->view()->viewport()->height() / qMax(1, g->view()->verticalHeader()->defaultSectionSize()));
    auto go = [&](int i) {
        if (!rows.isEmpty())
            g->setFocusedSourceRow(rows.at(qBound(0, i, int(rows.size()) - 1)));
    };
    switch (button) {
    case First: go(0); break;
    case PriorPage: go(current - page); break;
    case Prior: go(current - 1); break;
    case Next: go(current + 1); break;
    case NextPage: go(current + page); break;
    case Last: go(int(rows.size()) - 1); break;
    case Insert:
    case Append: g->appendRecord(); break;
    case Delete: {
        const QList<int> selected = g->selectedSourceRows().isEmpty() && g->focusedSourceRow() >= 0
                                        ? QList<int>{g->focusedSourceRow()}
                                        : g->selectedSourceRows();
        if (selected.isEmpty())
            break;
        if (Dialogs::confirm(LangText(QStringLiteral("@DataGrid.Ask_DeleteRecord"), QStringLiteral("Supprimer l'enregistrement ?")),
                             Dialogs::Buttons::OkCancel, {}, Dialogs::Icon::Question, this)
            == Dialogs::Answer::Ok)
            g->removeSourceRows(selected);
        break;
    }
    case Edit: {
        const QModelIndex cur = g->view()->currentIndex();
        if (cur.isValid())
            g->view()->edit(cur);
        break;
    }
    case Post: g->commitEdit(); break;
    case Cancel: g->cancelEdit(); break;
    default: break;
    }
    refreshInfo();
}

} // namespace kest::ui
