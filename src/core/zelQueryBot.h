#pragma once

// A frame that runs the data checks of an XML rule file: each check counts its
// defects with a query, and offers actions that repair them ("exec") or hand
// an SQL fragment to the host window ("cte"), which lists the rows concerned.

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace kest::db {
class MemTable;
class PgConnection;
class PgQuery;
}
namespace kest::ui {
class DataGrid;
}

namespace kest::core {

class TfrmQueryBot;

/// Supplied by the host; called for "cte" actions with the action's parameter
/// and its SQL fragment.
using TQueryBot_CteCallback = std::function<void(TfrmQueryBot *Sender, const QString &param, const QString &sql)>;

class TfrmQueryBot : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmQueryBot(QWidget *AOwner = nullptr);
    ~TfrmQueryBot() override;

    /// Binds both queries to APgCnx, keeps the rule file, the key parameter (empty:
    /// none), its value and the host's callback, shows "Appuyez sur "Tester"" and
    /// loads the rule file.
    void Setup(kest::db::PgConnection *APgCnx, const QString &ARuleFilesName, const QString &AKeyFieldName,
               int AKeyValue, TQueryBot_CteCallback ExecCallBack);

    /// Reads the rule file again: every check untested. A missing or malformed
    /// file leaves the list empty and shows one message naming the file and the
    /// reason; an element the reader needs that lacks a required attribute is
    /// skipped and named in one message.
    void LoadRules();
    /// Counts the defects of every check, in file order, then shows the worst
    /// first. An SQL error stops the run at that check and is shown.
    void TestAll();
    /// Runs the action whose id a button carries.
    void RunAction(int actionId);

    /// The message line's text.
    QString message() const;
    bool initialized() const { return m_initialized; }
    /// The action ids of a check's set of buttons (by its erIndex), in button order.
    QList<int> buttonSet(int erIndex) const;

    void retranslate();

    // components, named for the tests
    kest::db::MemTable *vt1 = nullptr; ///< checks: TestID, TestIcon, QueryName, Hint, TestResult, querySQL, erIndex
    kest::db::MemTable *vt2 = nullptr; ///< actions: id, testid, caption, hint, sql, type, param
    kest::ui::DataGrid *Grid = nullptr;
    QLabel *lMessage = nullptr;
    QPushButton *bReload = nullptr;
    QPushButton *bTest = nullptr;
    std::unique_ptr<kest::db::PgQuery> qSearch;
    std::unique_ptr<kest::db::PgQuery> qFix;

    void bReloadClick() { LoadRules(); }
    void bTestClick() { TestAll(); }

private:
    struct ActionButton {
        int id;
        QString caption;
        QString hint;
    };
    /// The counting of TestAll; false when it stopped before the last check.
    bool runChecks();
    void bindKey(kest::db::PgQuery &query) const;
    void setMessage(const QString &text);
    void fitActionsColumn();

    QString RuleFilesName;
    QString KeyFieldName;
    int KeyValue = -1;
    bool m_initialized = false;
    bool m_testing = false;
    bool m_reloadRequested = false;
    TQueryBot_CteCallback OnQueryBotCte;
    kest::db::PgConnection *PgCnx = nullptr;
    QList<QList<ActionButton>> m_buttonSets;
};

} // namespace kest::core
