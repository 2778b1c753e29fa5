#pragma once

// A small modal window that runs one prepared statement of a caller's query
// in a background thread, on a private copy of the query's connection, while
// it shows the elapsed time and offers to interrupt the statement.

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QThread;
class QTimer;
class QToolButton;

namespace kest::db {
class PgConnection;
class PgQuery;
}

namespace kest::core {

/// Outcome of a background statement.
enum TExecQueryResult {
    eqrUnknown, ///< no outcome reported (the window was closed during the run)
    eqrOk,      ///< the statement completed
    eqrAbort,   ///< the user interrupted it
    eqrError    ///< the statement failed
};

/// The background query window. One run per window: it starts as soon as the
/// window shows and closes the window when the statement has ended.
class TfExecQuery : public QDialog
{
    Q_OBJECT
public:
    /// Modal results the window closes with (OK, Cancel and Abort).
    enum ModalResult { mrCancel = QDialog::Rejected, mrOk = QDialog::Accepted, mrAbort = 3 };

    /// Shows AName on the name line and moves q onto a connected copy of its
    /// connection (same settings and after-connect step, its own session). Throws
    /// DbError when the copy cannot connect; q is then left on its connection.
    TfExecQuery(QWidget *AOwner, const QString &AName, kest::db::PgQuery *q);
    /// Waits for a run still going (after cancelling it), gives the query its own
    /// connection back and closes the copy's session.
    ~TfExecQuery() override;

    /// 0 opens the query as a result set, 1 executes it as a statement.
    int WantedAction = 0;
    TExecQueryResult FinalResult = eqrUnknown;
    QString FinalMessage;
    /// The statement text has been put into the text box during this run.
    bool QueryShown = false;

    /// The private copy of the query's connection.
    kest::db::PgConnection *Conn() const { return m_conn.get(); }
    /// True while the statement runs.
    bool isRunning() const;
    /// The elapsed time as the window shows it.
    QString elapsedText() const;

    void retranslate();

    // components, named for the tests
    QLabel *lName = nullptr;
    QPlainTextEdit *mSQL = nullptr;
    QLabel *lElapsed = nullptr;
    QPushButton *bAbort = nullptr;
    QToolButton *bShowSQL = nullptr;
    QPushButton *bStart = nullptr;
    QTimer *Timer1 = nullptr;

    void bStartClick();
    void bAbortClick();
    void bShowSQLClick();
    void Timer1Timer();

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void taskMessage(int message, const QString &text);
    void taskTerminated();
    void fitHeight();
    void stopRunningTask();

    std::unique_ptr<kest::db::PgConnection> m_conn;
    kest::db::PgQuery *Query = nullptr;
    kest::db::PgConnection *KeepConn = nullptr;
    QThread *FQueryTask = nullptr;
    std::atomic<bool> m_interrupted{false};
    bool m_started = false;
    bool m_closedDuringRun = false;
    QElapsedTimer TimeStart;
    QString m_statementText;
};

/// Runs the caller's prepared query as a statement in the background window
/// and waits for its end. Returns the outcome; message gets the text that goes
/// with it (empty on success). Throws DbError, before any window shows, when the
/// copy of the connection cannot connect. The query is back on its own
/// connection when this returns.
TExecQueryResult ExecQueryModal(const QString &name, kest::db::PgQuery *query, QString &message);

} // namespace kest::core
