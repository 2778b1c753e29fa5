/*
 * Keeps rows as lists of QVariants and serves them to Qt views, with two ways in. Program calls
 * name their field and go through requireField() and stored(), which convert the value or throw
 * std::invalid_argument; edits made in a view come by model index and answer false instead. When
 * index fields are set, placeRow() moves a new or changed record by binary search, which relies on
 * setIndexFieldNames() having sorted the rows. Records added, dropped or moved by the program
 * reach the views as model resets counted by beginUpdate() and endUpdate(); a cell changed in
 * place and the row edits of views send finer signals.
 */
#include "platform/db/MemTable.h"

#include "platform/ui/ModelFields.h"

#include <algorithm>
#include <stdexcept>

namespace kest::db {

namespace {

// A variant can be valid and still null: QVariant(QMetaType(QMetaType::Int)) has a type but no
// value. Both forms count as NULL here.
bool isNullValue(const QVariant &value)
{
    return !value.isValid() || value.isNull();
}

// Three-way order of two cells: NULL goes before a value and equals another NULL, so the sort
// never has to convert one.
int compareValues(const QVariant &a, const QVariant &b)
{
    const bool nullA = isNullValue(a);
    const bool nullB = isNullValue(b);
    if (nullA || nullB)
        return nullA == nullB ? 0 : (nullA ? -1 : 1);
    // One text operand makes both compare as text: 10 against "9" is negative, because '1' comes
    // before '9'.
    if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString)
        return a.toString().compare(b.toString(), Qt::CaseInsensitive);
    const QPartialOrdering order = QVariant::compare(a, b);
    if (order == QPartialOrdering::Less)
        return -1;
    if (order == QPartialOrdering::Greater)
        return 1;
    // Reached by equal values and also by pairs QVariant::compare() calls unordered, such as types
    // it cannot compare.
    return 0;
}

} // namespace

// The fields do not change after this, so a row holds one cell per field and the column numbers in
// m_indexColumns stay valid.
MemTable::MemTable(const QList<MemField> &fields, QObject *parent)
    : QAbstractTableModel(parent)
    , m_fields(fields)
{
}

int MemTable::fieldIndex(const QString &name) const
{
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int MemTable::requireField(const QString &name) const
{
    const int index = fieldIndex(name);
    if (index < 0)
        throw std::invalid_argument("MemTable: no field " + name.toStdString());
    return index;
}

void MemTable::setIndexFieldNames(const QStringList &fields)
{
    // Names are resolved before a member changes: an unknown one throws with the former index
    // still in force.
    std::vector<int> columns;
    for (const QString &field : fields)
        columns.push_back(requireField(field));
    m_indexFields = fields;
    m_indexColumns = columns;
    if (m_indexColumns.empty())
        return;
    beginUpdate();
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [this](const QVariantList &a, const QVariantList &b) { return lessThan(a, b); });
    endUpdate();
}

void MemTable::clear()
{
    beginUpdate();
    m_rows.clear();
    endUpdate();
}

// Gives the form in which a cell is kept: an invalid QVariant for NULL, otherwise a value of the
// field's own type. A text "12" for an Int field becomes 12, while "abc" fails to convert and
// throws.
QVariant MemTable::stored(int column, const QVariant &value) const
{
    const MemField &field = m_fields.at(column);
    if (isNullValue(value))
        return QVariant();
    QVariant converted = value;
    if (converted.typeId() != field.type && !converted.convert(QMetaType(field.type)))
        throw std::invalid_argument("MemTable: a value that field " + field.name.toStdString()
                                    + " cannot hold");
    // With size 4, "ABCDEF" is kept as "ABCD"; the cut is silent.
    if (field.type == QMetaType::QString && field.size > 0)
        converted = converted.toString().left(field.size);
    return converted;
}

// The first index column that differs decides. Rows equal in each of them give false both ways, as
// the standard sort and search algorithms require.
bool MemTable::lessThan(const QVariantList &a, const QVariantList &b) const
{
    for (int column : m_indexColumns) {
        const int c = compareValues(a.at(column), b.at(column));
        if (c != 0)
            return c < 0;
    }
    return false;
}

// Takes the row out before searching, since upper_bound() needs the remaining rows to be in order
// already. The row lands after its equals: with keys 1, 3, 5 and a new 3 at the end, the search
// stops at 5 and the place is 2.
int MemTable::placeRow(int row)
{
    if (m_indexColumns.empty())
        return row;
    QVariantList values = m_rows.at(size_t(row));
    m_rows.erase(m_rows.begin() + row);
    const auto at = std::upper_bound(m_rows.begin(), m_rows.end(), values,
                                     [this](const QVariantList &a, const QVariantList &b) { return lessThan(a, b); });
    const int place = int(at - m_rows.begin());
    m_rows.insert(at, std::move(values));
    return place;
}

int MemTable::appendRecord(const QVariantHash &values)
{
    QVariantList row;
    row.reserve(m_fields.size());
    for (int i = 0; i < m_fields.size(); ++i)
        row.append(QVariant());
    // Cells are converted before beginUpdate(), so an unknown field or an unfit value throws with
    // the table unchanged and no reset begun.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const int column = requireField(it.key());
        row[column] = stored(column, it.value());
    }
    beginUpdate();
    m_rows.push_back(std::move(row));
    const int place = placeRow(int(m_rows.size()) - 1);
    endUpdate();
    return place;
}

int MemTable::insertRecord(int row, const QVariantHash &values)
{
    if (row < 0 || row >= recordCount())
        return appendRecord(values);
    QVariantList cells;
    cells.reserve(m_fields.size());
    for (int i = 0; i < m_fields.size(); ++i)
        cells.append(QVariant());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const int column = requireField(it.key());
        cells[column] = stored(column, it.value());
    }
    beginUpdate();
    m_rows.insert(m_rows.begin() + row, std::move(cells));
    // Without an index this returns row itself; with one, row was only a temporary position.
    const int place = placeRow(row);
    endUpdate();
    return place;
}

bool MemTable::removeRecord(int row)
{
    if (row < 0 || row >= recordCount())
        return false;
    beginUpdate();
    m_rows.erase(m_rows.begin() + row);
    endUpdate();
    return true;
}

int MemTable::setValue(int row, const QString &field, const QVariant &value)
{
    const int column = requireField(field);
    if (row < 0 || row >= recordCount())
        throw std::invalid_argument("MemTable: no row " + std::to_string(row));
    // Inside an open update the model is in the middle of a reset, so the path below is taken
    // instead: its nested beginUpdate() and endUpdate() only count and send nothing.
    if (m_indexColumns.empty() && m_updateDepth == 0) {
        // The row keeps its place: views keep their current cell.
        m_rows[size_t(row)][column] = stored(column, value);
        const QModelIndex cell = index(row, column);
        Q_EMIT dataChanged(cell, cell);
        return row;
    }
    beginUpdate();
    m_rows[size_t(row)][column] = stored(column, value);
    const int place = placeRow(row);
    endUpdate();
    return place;
}

QVariant MemTable::value(int row, const QString &field) const
{
    // The field is checked before the row, so an unknown name throws even when the row is out of
    // range too.
    const int column = requireField(field);
    if (row < 0 || row >= recordCount())
        return QVariant();
    return m_rows.at(size_t(row)).at(column);
}

int MemTable::locate(const QString &field, const QVariant &value) const
{
    const int column = requireField(field);
    for (int row = 0; row < recordCount(); ++row) {
        const QVariant &cell = m_rows.at(size_t(row)).at(column);
        // NULL is found only by NULL; a NULL on one side alone never reaches the comparison.
        if (isNullValue(cell) ? isNullValue(value) : (!isNullValue(value) && cell == value))
            return row;
    }
    return -1;
}

Qt::ItemFlags MemTable::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (m_editable && index.isValid())
        f |= Qt::ItemIsEditable;
    return f;
}

bool MemTable::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!m_editable || !index.isValid() || index.row() >= recordCount() || index.column() >= m_fields.size())
        return false;
    QVariant v = value;
    // Only Qt::Checked (2) gives true; Qt::Unchecked (0) and Qt::PartiallyChecked (1) give false.
    if (role == Qt::CheckStateRole)
        v = value.toInt() == Qt::Checked;
    else if (role != Qt::EditRole)
        return false;
    // Converted here so that an unfit entry is refused with false and no exception reaches the
    // view. The second pass through stored() in setValue() leaves the converted cell as it is.
    QVariant cell;
    try {
        cell = stored(index.column(), v);
    } catch (const std::invalid_argument &) {
        return false;
    }
    if (!m_indexColumns.empty()) {
        // The row may move: the views read the table again.
        setValue(index.row(), m_fields.at(index.column()).name, cell);
        return true;
    }
    m_rows[size_t(index.row())][index.column()] = cell;
    Q_EMIT dataChanged(index, index);
    return true;
}

bool MemTable::insertRows(int row, int count, const QModelIndex &parent)
{
    // row may equal recordCount(), which adds the new rows at the end.
    if (!m_editable || parent.isValid() || row < 0 || row > recordCount() || count < 1)
        return false;
    QVariantList empty;
    for (int i = 0; i < m_fields.size(); ++i)
        empty.append(QVariant());
    // Qt takes the last row inclusively: 3 rows at row 2 are announced as 2 to 4.
    beginInsertRows(parent, row, row + count - 1);
    m_rows.insert(m_rows.begin() + row, size_t(count), empty);
    endInsertRows();
    return true;
}

bool MemTable::removeRows(int row, int count, const QModelIndex &parent)
{
    if (!m_editable || parent.isValid() || row < 0 || count < 1 || row + count > recordCount())
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    m_rows.erase(m_rows.begin() + row, m_rows.begin() + row + count);
    endRemoveRows();
    return true;
}

// Only the step from 0 to 1 opens the reset, so the record methods can call this inside a caller's
// own update. Each call needs its endUpdate(), or the views stay in the reset.
void MemTable::beginUpdate()
{
    if (m_updateDepth++ == 0)
        beginResetModel();
}

// A call without a matching beginUpdate() is ignored and the depth stays at 0.
void MemTable::endUpdate()
{
    if (m_updateDepth > 0 && --m_updateDepth == 0)
        endResetModel();
}

int MemTable::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : recordCount();
}

int MemTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_fields.size());
}

QVariant MemTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= recordCount() || index.column() >= m_fields.size())
        return QVariant();
    const QVariant &cell = m_rows.at(size_t(index.row())).at(index.column());
    const bool isBool = m_fields.at(index.column()).type == QMetaType::Bool;
    // A NULL boolean returns no check state at all, which keeps it distinct from an unchecked one.
    if (role == Qt::CheckStateRole && isBool)
        return isNullValue(cell) ? QVariant() : QVariant(cell.toBool() ? Qt::Checked : Qt::Unchecked);
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return cell;
    return QVariant();
}

QVariant MemTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_fields.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    // Row headers were left to the base class above; a column answers with its field name for
    // display as well as for FieldNameRole.
    if (role == ui::FieldNameRole || role == Qt::DisplayRole || role == Qt::EditRole)
        return m_fields.at(section).name;
    if (role == ui::FieldTypeRole)
        return int(m_fields.at(section).type);
    return QVariant();
}

} // namespace kest::db
