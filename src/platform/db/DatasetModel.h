#pragma once

// A table model over a PgQuery, so grids show and edit datasets.

#include <QAbstractTableModel>
#include <QHash>

#include <exception>
#include <functional>

namespace kest::db {

class PgQuery;

/// Rows and columns of a query as a QAbstractTableModel. Editing goes through the query:
/// setData() puts the row in edit state and sets the value; the row is posted when an
/// edit moves to another row, when submitRow() is called, or by the query's own post().
/// So a grid posts per row, as users of data grids expect. A failing post leaves the row
/// in edit state (nothing lost), returns false from setData() and emits postFailed().
class DatasetModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    /// A model over query (which must outlive it); follows the query's changes.
    explicit DatasetModel(PgQuery *query, QObject *parent = nullptr);
    ~DatasetModel() override;

    PgQuery *query() const { return m_query; }
    /// Header text of a field (by name, any case); the field name when none is set.
    void setCaption(const QString &field, const QString &caption);
    /// Whether setData() is accepted (default true).
    void setEditable(bool editable) { m_editable = editable; }

    /// Posts the row being edited. Returns false (and emits postFailed) on failure.
    bool submitRow();
    /// Cancels the row being edited.
    void cancelRow();
    /// The message of the last failed post; empty when the last post succeeded.
    const QString &lastError() const { return m_lastError; }
    /// The function that turns a failure into the text of postFailed() and lastError(), for
    /// every model; the program sets its one error text there. Default: userErrorText().
    static void setErrorText(std::function<QString(const std::exception &)> errorText);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    /// DisplayRole and EditRole: the typed value (PgQuery::valueAt; NULL → an invalid
    /// QVariant, so views show nothing); Boolean fields answer Qt::CheckStateRole instead.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    /// Sets the value in the query's edit buffer (posting another row being edited first).
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    /// Inserts one new row through the query (count must be 1); it is posted like an edit.
    bool insertRows(int row, int count, const QModelIndex &parent = {}) override;
    /// Deletes rows through the query, one by one; stops at the first failure.
    bool removeRows(int row, int count, const QModelIndex &parent = {}) override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

Q_SIGNALS:
    /// A post failed with this message; the row is still in edit state. The message is
    /// empty for an operation stopped on purpose (OperationAborted), which shows nothing.
    void postFailed(const QString &message);

private:
    void onChange(int kind, int row, int count);
    bool postPending();

    PgQuery *m_query;
    int m_listener = -1;
    QHash<QString, QString> m_captions;
    bool m_editable = true;
    QString m_lastError;
    int m_rows = 0;     // rows announced to views
};

} // namespace kest::db
