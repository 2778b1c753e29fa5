/*
 * Extends a source model with four added columns whose values are kept here, one entry of m_values
 * per row. Reads of the source's own columns are forwarded with the same row and column; the added
 * ones sit after them, so their positions follow the source's column count. The source's signals
 * are relayed, and row insertions and removals reshape m_values so that an entry stays with its
 * row. Setters write an entry and report it through changed(), which beginUpdate() and endUpdate()
 * can hold back. A view writes through setData(), which calls the flag setters and then emits
 * flagEdited.
 */
#include "statements/EstimList.h"

#include "platform/ui/ModelFields.h"

namespace kest::statements {

// Serves as the header text and the field name of an added column; a number outside the four gives
// a null string.
QString EstimListModel::extraField(int extra)
{
    switch (extra) {
    case Valider: return QStringLiteral("vEstimValider");
    case WePay: return QStringLiteral("vEstimWePay");
    case PayAmount: return QStringLiteral("vEstimPayAmount");
    case PostponeAmount: return QStringLiteral("vEstimPostponeAmount");
    default: return {};
    }
}

// The source is used without a null check and is not owned, so it must exist before this model and
// outlive its use.
EstimListModel::EstimListModel(QAbstractItemModel *source, QObject *parent)
    : QAbstractTableModel(parent), m_source(source)
{
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::modelReset, this, [this] {
        // A new reading of the dataset starts with every value empty.
        m_values.clear();
        // The source already has its new row count here. The entries must exist before
        // endResetModel(), because views read the model again from then on.
        resize();
        endResetModel();
    });
    // The source's columns come first in this model, so its positions hold here unshifted.
    connect(source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &tl, const QModelIndex &br, const QList<int> &roles) {
                Q_EMIT dataChanged(index(tl.row(), tl.column()), index(br.row(), br.column()), roles);
            });
    connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex &, int first, int last) { beginInsertRows({}, first, last); });
    connect(source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        // Puts empty entries at the place of the new rows: inserting rows 1 to 2 moves the entry
        // of old row 1 to row 3. Without this, flags and amounts would slide onto other rows. The
        // qMin keeps the position inside the vector.
        m_values.insert(m_values.begin() + qMin<size_t>(size_t(first), m_values.size()), size_t(last - first + 1), Values{});
        endInsertRows();
    });
    connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) { beginRemoveRows({}, first, last); });
    connect(source, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        // The end of erase() is exclusive, hence last + 1: removing rows 1 to 2 erases entries 1
        // and 2. Both ends are kept within the vector.
        if (size_t(first) < m_values.size())
            m_values.erase(m_values.begin() + first, m_values.begin() + qMin<size_t>(size_t(last + 1), m_values.size()));
        endRemoveRows();
    });
    // A change in the source's columns moves the added ones: with 10 source columns PayAmount is
    // column 12, with 11 it is 13. A reset makes views ask for the whole layout again; m_values
    // stays, since it is kept by row.
    connect(source, &QAbstractItemModel::columnsAboutToBeInserted, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::columnsInserted, this, [this] { endResetModel(); });
    connect(source, &QAbstractItemModel::columnsAboutToBeRemoved, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::columnsRemoved, this, [this] { endResetModel(); });
    connect(source, &QAbstractItemModel::layoutChanged, this, [this] { Q_EMIT layoutChanged(); });
    resize();
}

void EstimListModel::resize()
{
    // A negative count would turn into a huge size_t, so it is taken as 0. Added entries start
    // unchecked and with invalid amounts.
    m_values.resize(size_t(qMax(0, m_source->rowCount())));
}

int EstimListModel::extraColumn(int extra) const
{
    return m_source->columnCount() + extra;
}

bool EstimListModel::valider(int row) const
{
    // The row is tested for being negative before the cast to size_t; a row without an entry reads
    // as unchecked.
    return row >= 0 && size_t(row) < m_values.size() && m_values[size_t(row)].valider;
}

bool EstimListModel::wePay(int row) const
{
    return row >= 0 && size_t(row) < m_values.size() && m_values[size_t(row)].wePay;
}

QVariant EstimListModel::payAmount(int row) const
{
    return row >= 0 && size_t(row) < m_values.size() ? m_values[size_t(row)].pay : QVariant();
}

QVariant EstimListModel::postponeAmount(int row) const
{
    return row >= 0 && size_t(row) < m_values.size() ? m_values[size_t(row)].postpone : QVariant();
}

void EstimListModel::beginUpdate()
{
    // Calls may nest; only the outermost endUpdate() reports. The values themselves are written at
    // once, so reads in between see them.
    ++m_updating;
}

void EstimListModel::endUpdate()
{
    // A surplus endUpdate() is ignored, and nothing is emitted when no setter reported a change.
    if (m_updating > 0 && --m_updating == 0 && m_pending) {
        m_pending = false;
        // Which rows changed is not recorded, so the signal spans the four added columns over all
        // rows. With no rows there is no valid index to report.
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0, extraColumn(0)), index(rowCount() - 1, extraColumn(ExtraCount - 1)));
    }
}

void EstimListModel::changed(int row, int extra)
{
    if (m_updating > 0) {
        m_pending = true;
        return;
    }
    const QModelIndex i = index(row, extraColumn(extra));
    Q_EMIT dataChanged(i, i);
}

void EstimListModel::setValider(int row, bool on)
{
    // Setting a flag to the value it already has ends here, so it sends no signal.
    if (row < 0 || size_t(row) >= m_values.size() || m_values[size_t(row)].valider == on)
        return;
    m_values[size_t(row)].valider = on;
    changed(row, Valider);
}

void EstimListModel::setWePay(int row, bool on)
{
    if (row < 0 || size_t(row) >= m_values.size() || m_values[size_t(row)].wePay == on)
        return;
    m_values[size_t(row)].wePay = on;
    changed(row, WePay);
}

void EstimListModel::setPayAmount(int row, const QVariant &amount)
{
    if (row < 0 || size_t(row) >= m_values.size())
        return;
    // Amounts are stored without comparison, so setting an equal one is reported too.
    m_values[size_t(row)].pay = amount;
    changed(row, PayAmount);
}

void EstimListModel::setPostponeAmount(int row, const QVariant &amount)
{
    if (row < 0 || size_t(row) >= m_values.size())
        return;
    m_values[size_t(row)].postpone = amount;
    changed(row, PostponeAmount);
}

void EstimListModel::clearAll()
{
    beginResetModel();
    // Keeps one entry per row and replaces its content; the reset tells views to reread
    // everything.
    m_values.assign(m_values.size(), Values{});
    endResetModel();
}

int EstimListModel::rowCount(const QModelIndex &parent) const
{
    // The model is a flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : m_source->rowCount();
}

int EstimListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_source->columnCount() + ExtraCount;
}

QVariant EstimListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const int own = m_source->columnCount();
    if (index.column() < own)
        return m_source->data(m_source->index(index.row(), index.column()), role);
    const int extra = index.column() - own;
    if (size_t(index.row()) >= m_values.size())
        return {};
    const Values &v = m_values[size_t(index.row())];
    // A flag is shown by its check state alone. It gives a bool for editing and nothing for
    // display, so no text appears beside the box.
    if (extra == Valider || extra == WePay) {
        const bool on = extra == Valider ? v.valider : v.wePay;
        if (role == Qt::CheckStateRole)
            return on ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::EditRole)
            return on;
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    return extra == PayAmount ? v.pay : v.postpone;
}

QVariant EstimListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const int own = m_source->columnCount();
    // Row headers come from the source as well, since both models have the same rows.
    if (orientation == Qt::Vertical || section < own)
        return m_source->headerData(section, orientation, role);
    const int extra = section - own;
    if (role == kest::ui::FieldNameRole || role == Qt::DisplayRole || role == Qt::EditRole)
        return extraField(extra);
    // The type is announced by column, so it is known even while the amounts are empty.
    if (role == kest::ui::FieldTypeRole)
        return extra == Valider || extra == WePay ? int(QMetaType::Bool) : int(QMetaType::Double);
    return {};
}

Qt::ItemFlags EstimListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Negative for the source's own columns, which therefore match neither flag and stay
    // read-only.
    const int extra = index.column() - m_source->columnCount();
    if (extra == Valider || extra == WePay)
        f |= Qt::ItemIsUserCheckable | Qt::ItemIsEditable;
    return f;
}

bool EstimListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || size_t(index.row()) >= m_values.size())
        return false;
    const int extra = index.column() - m_source->columnCount();
    if (extra != Valider && extra != WePay)
        return false;
    // A check state arrives as a number, and only Qt::Checked turns the flag on; a partial check
    // counts as off. Other roles are read as a bool.
    const bool on = role == Qt::CheckStateRole ? value.toInt() == Qt::Checked : value.toBool();
    if (extra == Valider)
        setValider(index.row(), on);
    else
        setWePay(index.row(), on);
    // Comes after the setter, so a receiver that reads the flag back finds the new value.
    Q_EMIT flagEdited(index.row(), extra);
    return true;
}

} // namespace kest::statements
