/*
 * Presents the fetched rows of a PgQuery to Qt views and sends their edits back to it. Every
 * change of the row set comes in through onChange(), which wraps each update of m_rows in the
 * begin/end calls Qt requires, so rowCount() follows the notices and not the query's own count.
 * The editing methods only drive the query's state (move, edit, insert, post, remove). They turn
 * exceptions into false, m_lastError and postFailed(), with the text made by one function that all
 * models share.
 */
#include "platform/db/DatasetModel.h"

#include "platform/db/PgQuery.h"
#include "platform/ui/ModelFields.h"

namespace kest::db {

namespace {

// A function-local static, built on first use, so setErrorText() works however early it is called,
// even during static initialisation.
std::function<QString(const std::exception &)> &errorTextFunction()
{
    static std::function<QString(const std::exception &)> function = &userErrorText;
    return function;
}

QString errorText(const std::exception &error)
{
    // An empty function set through setErrorText() is tolerated: the default text is used instead
    // of throwing bad_function_call.
    const auto &function = errorTextFunction();
    return function ? function(error) : userErrorText(error);
}

} // namespace

void DatasetModel::setErrorText(std::function<QString(const std::exception &)> errorText)
{
    errorTextFunction() = std::move(errorText);
}


DatasetModel::DatasetModel(PgQuery *query, QObject *parent)
    : QAbstractTableModel(parent), m_query(query)
{
    // Rows fetched before the model existed bring no insert notice, so the count starts from them.
    m_rows = m_query ? m_query->fetchedCount() : 0;
    if (m_query)
        m_listener = m_query->addListener([this](const PgQueryChange &change) {
            onChange(change.kind, change.row, change.count);
        });
}

DatasetModel::~DatasetModel()
{
    // The listener captures this, so it must go before the model does. After Destroyed, m_query is
    // null and there is nothing left to unregister.
    if (m_query)
        m_query->removeListener(m_listener);
}

void DatasetModel::setCaption(const QString &field, const QString &caption)
{
    // Stored in lower case because headerData() looks captions up in lower case. A caption may be
    // set before the query has the field; views are notified only when the column exists.
    m_captions.insert(field.toLower(), caption);
    if (m_query) {
        const int column = m_query->fieldIndex(field);
        if (column >= 0)
            Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
    }
}

// Translates the query's notices into Qt's model protocol. m_rows must change between the begin
// and end calls, because views compare rowCount() before and after them.
void DatasetModel::onChange(int kind, int row, int count)
{
    switch (PgQueryChange::Kind(kind)) {
    case PgQueryChange::AboutToReset:
        beginResetModel();
        break;
    case PgQueryChange::Reset:
        m_rows = m_query->fetchedCount();
        endResetModel();
        break;
    case PgQueryChange::AboutToInsert:
        beginInsertRows({}, row, row);
        break;
    case PgQueryChange::Inserted:
        ++m_rows;
        endInsertRows();
        break;
    case PgQueryChange::AboutToRemove:
        beginRemoveRows({}, row, row);
        break;
    case PgQueryChange::Removed:
        --m_rows;
        endRemoveRows();
        break;
    // Qt takes the last row inclusively: with 100 rows shown and 50 more read, row is 100 and the
    // announced range is 100 to 149, after which m_rows is 150.
    case PgQueryChange::RowsFetched:
        // The rows are read already, but views only see them once m_rows grows.
        beginInsertRows({}, row, row + count - 1);
        m_rows += count;
        endInsertRows();
        break;
    case PgQueryChange::RowChanged:
        // Without columns, index(row, -1) would be invalid, so nothing is emitted then.
        if (row >= 0 && row < m_rows && columnCount() > 0)
            Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
        break;
    case PgQueryChange::Destroyed:
        beginResetModel();
        m_query = nullptr;
        m_rows = 0;
        endResetModel();
        break;
    case PgQueryChange::Scrolled:
        break;
    }
}

int DatasetModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_query ? 0 : m_rows;
}

int DatasetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_query || !m_query->isActive() ? 0 : m_query->fieldCount();
}

QVariant DatasetModel::data(const QModelIndex &index, int role) const
{
    // Bounded by m_rows rather than the query's count, so a row that has not been announced yet is
    // never read.
    if (!m_query || !index.isValid() || index.row() >= m_rows)
        return {};
    const bool boolean = m_query->fields()[size_t(index.column())].type == FieldType::Boolean;
    if (boolean && role == Qt::CheckStateRole) {
        // NULL appears as the third state of the check box, distinct from false.
        if (m_query->isNullAt(index.row(), index.column()))
            return Qt::PartiallyChecked;
        return m_query->valueAt(index.row(), index.column()).toBool() ? Qt::Checked
                                                                      : Qt::Unchecked;
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    // The check box alone shows the value; text would appear beside it. EditRole still returns the
    // boolean.
    if (boolean && role == Qt::DisplayRole)
        return {};
    if (m_query->isNullAt(index.row(), index.column()))
        return {};
    return m_query->valueAt(index.row(), index.column());
}

namespace {

// The meta type a grid uses to pick its editor, format and sums for a column.
int metaTypeOf(FieldType type)
{
    // Numeric and Float both report Double. This is only the column's declared type; data()
    // returns whatever valueAt() gives.
    switch (type) {
    case FieldType::Integer: return QMetaType::Int;
    case FieldType::BigInt: return QMetaType::LongLong;
    case FieldType::Numeric:
    case FieldType::Float: return QMetaType::Double;
    case FieldType::Boolean: return QMetaType::Bool;
    case FieldType::Date: return QMetaType::QDate;
    case FieldType::Time: return QMetaType::QTime;
    case FieldType::DateTime:
    case FieldType::DateTimeTz: return QMetaType::QDateTime;
    case FieldType::Bytes: return QMetaType::QByteArray;
    case FieldType::Text:
    case FieldType::Json: return QMetaType::QString;
    }
    return QMetaType::QString;
}

} // namespace

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!m_query)
        return {};
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
    if (section < 0 || section >= m_query->fieldCount())
        return {};
    const auto &field = m_query->fields()[size_t(section)];
    if (role == ui::FieldNameRole)
        return field.name;
    if (role == ui::FieldTypeRole)
        return metaTypeOf(field.type);
    if (role == ui::FieldMaxLengthRole)
        return field.maxLength;
    if (role != Qt::DisplayRole)
        return {};
    return m_captions.value(field.name.toLower(), field.name);
}

Qt::ItemFlags DatasetModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!m_query || !index.isValid() || !m_editable)
        return f;
    // A boolean is toggled through its check box, matching the CheckStateRole of data(), so no
    // text editor is offered.
    if (m_query->fields()[size_t(index.column())].type == FieldType::Boolean)
        return f | Qt::ItemIsUserCheckable;
    return f | Qt::ItemIsEditable;
}

bool DatasetModel::postPending()
{
    // m_lastError is cleared only once post() has succeeded, so an older message stays until then.
    try {
        m_query->post();
        m_lastError.clear();
        return true;
    } catch (const std::exception &e) {
        m_lastError = errorText(e);
        Q_EMIT postFailed(m_lastError);
        return false;
    }
}

bool DatasetModel::submitRow()
{
    return m_query && postPending();
}

void DatasetModel::cancelRow()
{
    if (m_query)
        m_query->cancel();
}

bool DatasetModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!m_query || !m_editable || !index.isValid() || index.row() >= m_rows)
        return false;
    if (role != Qt::EditRole && role != Qt::CheckStateRole && role != Qt::DisplayRole)
        return false;
    const FieldDef &field = m_query->fields()[size_t(index.column())];
    QVariant v = value;
    // Only Checked gives true: PartiallyChecked, the way NULL is shown, is written as false.
    if (role == Qt::CheckStateRole)
        v = value.toInt() == Qt::Checked;
    else if (v.typeId() == QMetaType::QString && v.toString().isEmpty()
             && field.type != FieldType::Text && field.type != FieldType::Json)
        v = QVariant(); // an emptied cell of a number or a date is NULL
    // recNo() counts from 1 and model rows from 0: the cell in row 4 belongs to record 5. A
    // pending edit on another record is posted first, and if that fails the query is not moved, so
    // the user can correct that record.
    const DatasetState state = m_query->state();
    const bool editingOther = (state == DatasetState::Edit || state == DatasetState::Insert)
                              && m_query->recNo() != index.row() + 1;
    if (editingOther && !postPending())
        return false;
    try {
        if (m_query->recNo() != index.row() + 1)
            m_query->setRecNo(index.row() + 1);
        // edit() is called only from Browse; a row already in Edit or Insert state keeps the
        // values entered so far. dataChanged is not emitted here but in onChange().
        if (m_query->state() == DatasetState::Browse)
            m_query->edit();
        m_query->setValue(index.column(), v);
    } catch (const std::exception &e) {
        m_lastError = errorText(e);
        Q_EMIT postFailed(m_lastError);
        return false;
    }
    return true;
}

bool DatasetModel::insertRows(int row, int count, const QModelIndex &parent)
{
    if (!m_query || parent.isValid() || count != 1 || !m_editable)
        return false;
    try {
        // A position at or past the last announced row appends; otherwise the record now at that
        // position is made current before insert().
        if (row >= m_rows) {
            m_query->append();
        } else {
            m_query->setRecNo(row + 1);
            m_query->insert();
        }
    } catch (const std::exception &e) {
        m_lastError = errorText(e);
        Q_EMIT postFailed(m_lastError);
        return false;
    }
    return true;
}

bool DatasetModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (!m_query || parent.isValid() || !m_editable || row < 0 || row + count > m_rows)
        return false;
    try {
        // The record number stays the same because the following rows move up after each removal:
        // for row 3 and count 2, record 4 is removed twice. Rows removed before a failure are not
        // restored here.
        for (int i = 0; i < count; ++i) {
            m_query->setRecNo(row + 1);
            m_query->remove();
        }
    } catch (const std::exception &e) {
        m_lastError = errorText(e);
        Q_EMIT postFailed(m_lastError);
        return false;
    }
    return true;
}

bool DatasetModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_query && m_query->canFetchMore();
}

void DatasetModel::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid() || !m_query)
        return;
    // The exception must not reach the view that asked for more rows, so it ends here as
    // m_lastError, without postFailed().
    try {
        m_query->fetchMore();
    } catch (const std::exception &e) {
        m_lastError = errorText(e);
    }
}

} // namespace kest::db
