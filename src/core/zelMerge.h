#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>

class QAbstractItemModel;
class QLabel;
class QPushButton;

namespace kest {

namespace ui {
class DataGrid;
}

/// Field types as the merge treats them.
enum class MergeFieldType { Text, Integer, SmallInteger, Date, DateTime, Other };

struct MergeField {
    QString name;
    MergeFieldType type = MergeFieldType::Other;
    QVariant value;
};
using MergeRecord = QList<MergeField>;

/// A failure the server reported, with its SQLSTATE and detail.
class MergeSqlError : public std::runtime_error
{
public:
    MergeSqlError(const QString &sqlState, const QString &message, const QString &detail)
        : std::runtime_error(message.toStdString())
        , sqlState(sqlState)
        , message(message)
        , detail(detail)
    {
    }
    QString sqlState, message, detail;
};

/// What the merge needs of the database, on one connection. Statements get
/// the parameter :keep and the macro &list (the validated id list).
class MergeDatabase
{
public:
    virtual ~MergeDatabase() = default;
    /// The candidates, one row per id, with a column "id".
    virtual std::unique_ptr<QAbstractItemModel> candidates(const QString &sql, const QString &list) = 0;
    virtual void startTransaction() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    /// Opens the kept row for editing.
    virtual MergeRecord openKept(const QString &sql, int keep) = 0;
    /// Writes the kept row with its new values.
    virtual void postKept(const MergeRecord &row) = 0;
    /// The other rows, in the statement's order.
    virtual QList<MergeRecord> others(const QString &sql, int keep, const QString &list) = 0;
    virtual void exec(const QString &sql, int keep, const QString &list) = 0;
};

/// Fills the kept row's empty fields from the other rows, the first value
/// met winning: texts that are NULL or empty take a non-empty text, NULL
/// integers (not the 16-bit ones) and dates take a value, other types stay.
/// Returns true when a field changed.
bool MergeIntoKept(MergeRecord &kept, const QList<MergeRecord> &others);

/// The merge window: the candidates, one row each, and "Fusionner".
class TFMerge : public QDialog
{
    Q_OBJECT
public:
    explicit TFMerge(QWidget *owner = nullptr);
    ~TFMerge() override;
    void setCandidates(QAbstractItemModel *model);
    /// The id of the focused candidate; -1 when none.
    int focusedId() const;
    void retranslate();

    QLabel *l1;
    ui::DataGrid *GMerge;
    QPushButton *bMerge;
    QPushButton *bCancel;
};

/// Merges several rows into the one the user keeps: shows the candidates,
/// calls AOnMerge (when given) with the kept id and the list inside the
/// transaction, fills the kept row from the others when AKeepSQL and
/// AOthersSQL are given, runs ADeleteSQL and commits. Returns false when
/// the user cancels or anything fails (the failure is shown and rolled back).
bool AskMerge(MergeDatabase &AConnection, const QString &ACaption, const QString &APrompt, const QString &AList,
              const QString &ACandidatesSQL, const QString &ARowSQL, const QString &AKeepSQL,
              const QString &AOthersSQL, const QString &ADeleteSQL,
              std::function<void(int AKeepId, const QString &AList)> AOnMerge = {});

} // namespace kest
