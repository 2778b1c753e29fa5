/*
 * Runs statements through the background query window against a real PostgreSQL database and
 * checks the outcome, the message and what is left on the server. A query is handed to
 * ExecQueryModal, which works on a copy of its connection and blocks until the window is gone, so
 * a timer set up beforehand has to act on the window from inside that wait. The last tests drive
 * the window directly instead. A second session, the one of the test database, looks at the server
 * independently of the caller's connection.
 */
#include "core/zelExecQuery.h"

#include "CoreFixture.h"

#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace kest::core;
using kest::db::PgQuery;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;

namespace {

/// The background query window on screen, if any.
TfExecQuery *shownWindow()
{
    // The application's list of top-level widgets includes hidden ones, hence the visibility
    // check.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<TfExecQuery *>(w); f && f->isVisible())
            return f;
    return nullptr;
}

/// True while a backend of the test's database runs "SELECT pg_sleep…".
bool sleeping(const TestDatabase &db)
{
    // The pattern is anchored at the start of the text, so this query, which begins with "SELECT
    // count", does not find itself in pg_stat_activity.
    return db.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                     "AND state = 'active' AND query LIKE 'SELECT pg_sleep%'")
           != QStringLiteral("0");
}

/// Once the window shows and its statement runs on the server, does what the
/// test asks of it (interrupt, close) once.
class WhenRunning
{
public:
    // The timer's callback keeps this object and the database by reference, so both must outlive
    // the wait. It fires only while an event loop runs, which the modal call provides.
    WhenRunning(const TestDatabase &db, std::function<void(TfExecQuery *)> act)
    {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, [this, &db, act] {
            TfExecQuery *window = shownWindow();
            if (!window || !window->isRunning() || !sleeping(db))
                return;
            // The timer stops before the action runs, so the action happens once even if it
            // processes events itself.
            m_timer.stop();
            m_sawWindow = true;
            act(window);
        });
        m_timer.start();
    }
    bool acted() const { return m_sawWindow; }

private:
    QTimer m_timer;
    bool m_sawWindow = false;
};

/// Counts the background query windows shown while it lives.
struct ShowCounter : QObject {
    // A filter on the application object sees the events of every widget, so a window created
    // inside ExecQueryModal is counted without access to it.
    ShowCounter() { qApp->installEventFilter(this); }
    ~ShowCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<TfExecQuery *>(watched))
            ++count;
        // False lets the event go on to its receiver; the counter only watches.
        return false;
    }
    int count = 0;
};

class ExecQueryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = std::make_unique<ConnectedModule>(db);
        conn = module->dm->PgConnection1;
        db.exec("CREATE TABLE eq_probe (owner TEXT, schema TEXT, n INT)");
    }
    void TearDown() override
    {
        // The module, and the connection taken from it, go before the database, which is destroyed
        // only after TearDown.
        module.reset();
        kest::ui::Dialogs::resetScript();
    }

    TestDatabase db;
    std::unique_ptr<ConnectedModule> module;
    kest::db::PgConnection *conn = nullptr;
};

} // namespace

TEST_F(ExecQueryTest, AStatementThatEndsAtOnceCommitsOnItsOwnSessionWithItsOwnVariables)
{
    PgQuery q(conn);
    // With true as second argument, current_setting gives NULL for an unset variable instead of an
    // error. The text joined from the row below would then be NULL too, so the comparison fails if
    // the copy lacks its variables.
    q.setSql("INSERT INTO eq_probe VALUES (current_setting('myvars.owner', true), "
             "current_setting('myvars.schema', true), :n)");
    q.bind("n", 7);
    ShowCounter shows;
    QString message = "untouched";
    EXPECT_EQ(ExecQueryModal("Insertion", &q, message), eqrOk);
    EXPECT_EQ(shows.count, 1); // the window showed, briefly
    // Success empties the message, whatever the caller had put in it.
    EXPECT_EQ(message, QString());
    EXPECT_EQ(q.connection(), conn);
    EXPECT_EQ(shownWindow(), nullptr);
    // The copy set the session variables on itself, silently, and committed.
    EXPECT_EQ(db.scalar("SELECT owner || '|' || schema || '|' || n FROM eq_probe"),
              DbOwnerRole + u'|' + DbSchema + QStringLiteral("|7"));
    EXPECT_TRUE(kest::ui::Dialogs::shown().isEmpty());
    EXPECT_FALSE(ConnectRunning);
}

TEST_F(ExecQueryTest, ASyntaxErrorGivesTheServersMessage)
{
    PgQuery q(conn);
    q.setSql("SELEC 1");
    QString message;
    EXPECT_EQ(ExecQueryModal("Erreur", &q, message), eqrError);
    // The message is the server's bare text, without a severity prefix or a position.
    EXPECT_EQ(message, QStringLiteral("syntax error at or near \"SELEC\""));
    EXPECT_EQ(q.connection(), conn);
}

TEST_F(ExecQueryTest, InterruptingCancelsOnTheServerAndLeavesTheCallersTransactionAlone)
{
    // The open transaction with its uncommitted row is the witness: a statement cancelled on this
    // same session would have put the transaction in a failed state.
    conn->startTransaction();
    PgQuery mine(conn);
    mine.setSql("INSERT INTO eq_probe (n) VALUES (1)");
    mine.execSql();

    PgQuery q(conn);
    q.setSql("SELECT pg_sleep(60)");
    // This must exist before ExecQueryModal is called, since that call does not return until the
    // window has closed.
    WhenRunning interrupt(db, [](TfExecQuery *window) { window->bAbort->click(); });
    QElapsedTimer clock;
    clock.start();
    QString message;
    EXPECT_EQ(ExecQueryModal("Longue", &q, message), eqrAbort);
    // The window waits for the statement's thread, which ends only when the
    // server has given up the statement.
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_TRUE(interrupt.acted());
    EXPECT_EQ(message, QStringLiteral("Abort!!"));
    EXPECT_EQ(q.connection(), conn);
    EXPECT_FALSE(sleeping(db));

    // The caller's session still has its open transaction and its row.
    ASSERT_TRUE(conn->inTransaction());
    // The check runs on the caller's own session, which sees its uncommitted row and counts 1.
    // After the rollback the other session counts 0.
    PgQuery check(conn);
    check.setSql("SELECT count(*) AS c FROM eq_probe");
    check.open();
    EXPECT_EQ(check.field("c").asInteger(), 1);
    conn->rollback();
    EXPECT_EQ(db.scalar("SELECT count(*) FROM eq_probe"), QStringLiteral("0"));
}

TEST_F(ExecQueryTest, ClosingTheWindowDuringARunGivesNoOutcome)
{
    PgQuery q(conn);
    q.setSql("SELECT pg_sleep(60)");
    WhenRunning closeIt(db, [](TfExecQuery *window) { window->close(); });
    QElapsedTimer clock;
    clock.start();
    QString message = "untouched";
    // Closing differs from interrupting: the result is eqrUnknown with an empty message, not
    // eqrAbort with "Abort!!". The statement is stopped on the server all the same.
    EXPECT_EQ(ExecQueryModal("Fermée", &q, message), eqrUnknown);
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_TRUE(closeIt.acted());
    EXPECT_EQ(message, QString());
    EXPECT_EQ(q.connection(), conn);
    EXPECT_FALSE(sleeping(db));
}

TEST_F(ExecQueryTest, ACopyThatCannotConnectThrowsBeforeAnyWindow)
{
    kest::db::PgConnectionSettings settings = conn->settings();
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = 1; // nothing listens there
    kest::db::PgConnection unreachable(settings);
    PgQuery q(&unreachable);
    q.setSql("SELECT 1");
    QString message;
    bool threw = false;
    // The connection error passes through ExecQueryModal to the caller instead of becoming
    // eqrError. Even then the query is back on its own connection and ConnectRunning is false.
    try {
        ExecQueryModal("Jamais", &q, message);
    } catch (const kest::db::DbError &) {
        threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(q.connection(), &unreachable);
    EXPECT_FALSE(ConnectRunning);
}

TEST_F(ExecQueryTest, TheStatementButtonAddsTheExpandedTextOncePerRun)
{
    PgQuery q(conn);
    // The macro &secs is replaced in the text itself, while :n is a bound parameter. The text
    // shown later therefore contains 60 but still reads :n.
    q.setSql("SELECT pg_sleep(&secs) WHERE :n > 0");
    q.setMacro("secs", "60");
    q.bind("n", 1);
    TfExecQuery window(nullptr, "Texte", &q);
    // Set before the window shows, because the run starts without a click on bStart.
    window.WantedAction = 1;
    window.show();
    QElapsedTimer clock;
    clock.start();
    // show() returns at once, unlike exec(), so the test processes events itself until the server
    // reports the statement as running, for 10 seconds at most.
    while ((!window.isRunning() || !sleeping(db)) && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(window.isRunning());
    EXPECT_FALSE(window.bStart->isEnabled());
    EXPECT_TRUE(window.bAbort->isEnabled());

    window.bShowSQL->click(); // shows, adds the text
    window.bShowSQL->click(); // hides
    window.bShowSQL->click(); // shows again, adds nothing
    EXPECT_TRUE(window.mSQL->isVisible());
    EXPECT_EQ(window.mSQL->toPlainText(), QStringLiteral("SELECT pg_sleep(60) WHERE :n > 0"));

    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < 600)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (const QString dir = qEnvironmentVariable("KEST_UI_SNAPSHOT_DIR"); !dir.isEmpty())
        window.grab().save(dir + "/execquery.png");
    // Hours, minutes, seconds and three digits of milliseconds, all separated by colons, as in
    // 00:00:01:234.
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d$").match(window.elapsedText()).hasMatch())
        << window.elapsedText().toStdString();

    window.bAbort->click();
    // The clock has run since the window was shown, so the 20 seconds include the steps above and
    // stay well below the 60 of the sleep.
    while (window.isVisible() && clock.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), int(TfExecQuery::mrAbort));
    EXPECT_EQ(window.FinalResult, eqrAbort);
    EXPECT_FALSE(window.bAbort->isEnabled());
}

TEST_F(ExecQueryTest, AnUnknownWantedActionIsAnError)
{
    PgQuery q(conn);
    q.setSql("INSERT INTO eq_probe (n) VALUES (1)");
    TfExecQuery window(nullptr, "Action", &q);
    window.WantedAction = 2;
    window.exec();
    EXPECT_EQ(window.FinalResult, eqrError);
    EXPECT_EQ(window.FinalMessage, QStringLiteral("WantedAction inconnue"));
    // The dialog code and FinalResult are separate: the window ends as cancelled while the outcome
    // is an error. The empty table shows that the statement never took effect.
    EXPECT_EQ(window.result(), int(TfExecQuery::mrCancel));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM eq_probe"), QStringLiteral("0"));
}
