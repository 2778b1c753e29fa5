#pragma once

// An in-memory table: named, typed fields, rows kept in the order of an index,
// shown by grids and lookups as a table model. For the small lists a program
// builds itself (filter files, code types), not for database rows.

#include <QAbstractTableModel>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace kest::db {

/// One field of a MemTable.
struct MemField {
    QString name;
    QMetaType::Type type = QMetaType::QString;
    /// Texts longer than this are cut when stored (0: no limit).
    int size = 0;
};

class MemTable : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit MemTable(const QList<MemField> &fields, QObject *parent = nullptr);

    const QList<MemField> &fieldDefs() const { return m_fields; }
    /// Index of a field, names compared without regard to case; -1 when absent.
    int fieldIndex(const QString &name) const;

    /// Keeps the rows ordered by these fields (texts without regard to case, NULL
    /// first); rows that compare equal keep the order they were added in. Empty:
    /// the order of addition.
    void setIndexFieldNames(const QStringList &fields);
    const QStringList &indexFieldNames() const { return m_indexFields; }

    int recordCount() const { return int(m_rows.size()); }
    /// Drops every row.
    void clear();
    /// Adds a row (values by field name; fields not given are NULL) and returns its
    /// place once ordered. Throws std::invalid_argument for an unknown field.
    int appendRecord(const QVariantHash &values);
    /// Same, the row going before row (at the end when row is out of range); with an
    /// index the row still goes to its place in the order.
    int insertRecord(int row, const QVariantHash &values);
    /// Drops a row; false when there is no such row.
    bool removeRecord(int row);
    /// Sets a field of a row; the row moves to its place in the order. Returns its new
    /// place. Throws std::invalid_argument for an unknown field or a row out of range.
    int setValue(int row, const QString &field, const QVariant &value);
    /// The value of a field in a row (NULL as an invalid QVariant). Throws
    /// std::invalid_argument for an unknown field; an invalid QVariant for a bad row.
    QVariant value(int row, const QString &field) const;
    /// The first row whose field equals value (texts compared exactly); -1 when none.
    int locate(const QString &field, const QVariant &value) const;

    /// Changes made between beginUpdate and endUpdate reach the views as one reset,
    /// as a table filled "with its controls disabled". Calls nest.
    void beginUpdate();
    void endUpdate();

    /// Lets views edit the rows: cells through setData, rows added by insertRows (NULL
    /// everywhere) and dropped by removeRows. Off by default.
    void setEditable(bool on) { m_editable = on; }
    bool isEditable() const { return m_editable; }

    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    bool insertRows(int row, int count, const QModelIndex &parent = {}) override;
    bool removeRows(int row, int count, const QModelIndex &parent = {}) override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    int requireField(const QString &name) const;
    QVariant stored(int column, const QVariant &value) const;
    bool lessThan(const QVariantList &a, const QVariantList &b) const;
    int placeRow(int row);

    QList<MemField> m_fields;
    QStringList m_indexFields;
    std::vector<int> m_indexColumns;
    std::vector<QVariantList> m_rows;
    int m_updateDepth = 0;
    bool m_editable = false;
};

} // namespace kest::db
