#pragma once

// The page "Conditions sur droits" of the configuration window: the dynamic
// conditions on rights lines (named sets of clauses on the fields of a line)
// with their clauses, their duplication, and the refusal to delete a condition
// that royalty rates still use.

#include "platform/ui/EditProperties.h"

#include <QSet>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QSortFilterProxyModel;

namespace kest::db {
class DatasetModel;
class MemTable;
class PgQuery;
enum class DatasetState;
}

namespace kest::ui {
class DataGrid;
}

namespace kest::configuration {

class TfrmConfigDynConditions : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigDynConditions(QWidget *parent = nullptr);
    ~TfrmConfigDynConditions() override;

    /// The sixteen operators: stored value and caption, in the order offered.
    struct Operator {
        const char *condop;
        const char *caption;
    };
    static const Operator kOperators[16];

    // ---- components
    kest::db::PgQuery *qDynCondFields = nullptr;       ///< the clauses of the current condition
    kest::db::DatasetModel *dsDynCondFields = nullptr;
    kest::db::DatasetModel *dsDynConditions = nullptr; ///< on DM->qDynConditionsRights
    kest::ui::DataGrid *GConditions = nullptr;
    kest::ui::DataGrid *GFields = nullptr;
    QLineEdit *ECondName = nullptr;
    QLabel *cxDBLabel1 = nullptr;        ///< the id of the current condition
    QLabel *dxFormattedLabel1 = nullptr; ///< how clauses combine
    kest::db::MemTable *vtFields = nullptr;
    QSortFilterProxyModel *dsFields = nullptr; ///< vtFields by display name
    kest::db::DatasetModel *dsThirdParty = nullptr;
    kest::db::DatasetModel *dsTerritoires = nullptr;
    kest::db::DatasetModel *dsTypesOfRights = nullptr;
    kest::db::DatasetModel *dsFamiliesOfRights = nullptr;
    kest::db::PgQuery *q1 = nullptr; ///< the statements of the duplication
    kest::db::PgQuery *qRightsTags = nullptr;
    kest::db::DatasetModel *dsRightsTags = nullptr;
    kest::ui::EditProperties er1ThirdParty, er1Territoire, er1TisN, er1TypeOfRight, er1Tags, er1Date2,
        er1FamilyOfRights;

    // ---- page protocol
    /// Opens the clauses, rebuilds the list of fields and opens the tags (harmless to repeat).
    void OpenFrame();
    /// Posts the clause, then the condition, when they are being edited.
    void Post();
    /// Cancels the clause, then the condition.
    void Cancel();
    /// Asks about the condition, then the clause; Cancel keeps the window open.
    void OnCloseQuery(bool &CanClose);

    // ---- handlers
    /// Button 16 of the conditions' navigator duplicates the focused condition
    /// (ADone set); the other buttons keep their standard action.
    void vConditionsNavigatorButtonsButtonClick(int AButtonIndex, bool &ADone);
    /// False (editing silently refused) for Value2 unless the row's operator takes two values.
    bool vFieldsInitEdit(int sourceRow, const QString &field);
    /// The value editor of a clause row (also used for Value2); nullptr: plain text.
    /// Called while the grid paints: a clean-up it calls for is queued, never run here.
    const kest::ui::EditProperties *vFieldsvalue1GetProperties(int sourceRow);
    void qDynCondFieldsAfterInsert(kest::db::PgQuery &DataSet);
    void qDynCondFieldsBeforePost(kest::db::PgQuery &DataSet);
    void dsDynConditionsStateChange();

    /// Copies the focused condition with its clauses under new keys and selects the copy.
    /// Throws the server's error (nothing copied) .
    void DuplicateCondition();
    /// Deletes the focused condition after the grid's question, unless royalty rates use it.
    void DeleteCondition();

    void retranslate();

private:
    void setupFieldColumns();
    void fillFields();
    void runCleanup(int sourceRow);
    void conditionChanged();
    static void ensureOpen(kest::db::PgQuery *query);

    int m_conditionsListener = -1;
    kest::db::DatasetState m_lastState;
    bool m_lastIdNull = true;
    bool m_fieldColumnsDone = false;
    QSet<int> m_cleanups; // clause rows whose clean-up is queued
};

} // namespace kest::configuration
