// Sessions against the real server: connect values, hooks, notices, cancel from another
// thread, and a connection killed under us.

#include "DbTestSupport.h"

#include "platform/db/PgQuery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kest::db;
using kest::test::TestDatabase;
using kest::test::connectTo;
using kest::test::settingsFor;

TEST(PgConnection, ConnectValuesAreNeverReadAsAConnectionString)
{
    TestDatabase db;
    PgConnectionSettings s = settingsFor(db);
    // A space followed by host= would start a second setting if the value were parsed as a
    // connection string. The server has to quote the whole text back as one database name.
    s.database = QStringLiteral("nosuch host=nowhere.invalid");
    PgConnection conn(s);
    try {
        conn.connect();
        FAIL();
    } catch (const DbError &e) {
        EXPECT_EQ(e.code(), DbErrorCode::ConnectFailed);
        EXPECT_TRUE(e.message().contains(u"\"nosuch host=nowhere.invalid\" does not exist"))
            << e.what();
    }
    EXPECT_FALSE(conn.isConnected());
    // A statement on a closed connection throws; exec does not open the session by itself.
    EXPECT_THROW(conn.exec(QStringLiteral("SELECT 1")), DbError);

    // The TLS mode reaches libpq (the test server has no TLS, so it must refuse).
    s = settingsFor(db);
    s.sslMode = QStringLiteral("require");
    // libpq ignores the TLS mode on Unix-domain sockets, so the test must go through TCP for
    // "require" to have an effect.
    s.host = QStringLiteral("localhost");
    conn.setSettings(s);
    try {
        conn.connect();
        // With TLS on the server the connection succeeds and there is no refusal to look at, hence
        // a skip and not a failure.
        GTEST_SKIP() << "the test server speaks TLS";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.message().contains(u"SSL")) << e.what();
    }
}

TEST(PgConnection, SearchPathHooksVersionAndClone)
{
    TestDatabase db;
    // The table exists in kest_s alone. The query below names it without a schema, so it runs only
    // if the search path from the settings was applied.
    db.exec("CREATE SCHEMA kest_s; CREATE TABLE kest_s.only_here (a int)");
    PgConnectionSettings s = settingsFor(db);
    s.schema = QStringLiteral("kest_s,public");
    PgConnection conn(s);
    int connects = 0;
    // The hook runs when the session can already take statements. The last argument of set_config,
    // false, makes the value last for the session; with true it would end with the hook's own
    // statement.
    conn.afterConnect = [&](PgConnection &c) {
        ++connects;
        c.exec(QStringLiteral("SELECT set_config('myvars.owner', 'me', false)"));
    };
    conn.connect();
    EXPECT_EQ(connects, 1);
    PgQuery q(&conn);
    q.setSql(QStringLiteral("SELECT current_schema() AS s, current_setting('myvars.owner') AS o, "
                            "current_setting('application_name') AS app, "
                            "(SELECT count(*) FROM only_here) AS n"));
    q.open();
    EXPECT_EQ(q.field("s").asString(), QStringLiteral("kest_s"));
    EXPECT_EQ(q.field("o").asString(), QStringLiteral("me"));
    EXPECT_EQ(q.field("app").asString(), QStringLiteral("kest-test"));
    EXPECT_GE(conn.serverVersionNumber(), 90400);
    // The number is the major version times 10000 plus the rest, so 160002 goes with "16.2" and
    // both sides give 16.
    EXPECT_EQ(conn.serverVersion().section(u'.', 0, 0).toInt(), conn.serverVersionNumber() / 10000);

    // A plain clone takes neither the open session nor the hook, so connecting it leaves the
    // counter at 1.
    auto bare = conn.clone();
    EXPECT_FALSE(bare->isConnected());
    EXPECT_FALSE(bare->afterConnect);
    bare->connect();
    EXPECT_EQ(connects, 1);
    // With true the hook is copied too. The copy still refers to this test's counter, which
    // therefore goes to 2.
    auto hooked = conn.clone(true);
    hooked->connect();
    EXPECT_EQ(connects, 2);
    EXPECT_EQ(hooked->settings().schema, s.schema);
}

TEST(PgConnection, CancelFromAnotherThreadStopsTheStatement)
{
    TestDatabase db;
    auto conn = connectTo(db);
    // Read before the thread starts, while the connection is idle; the thread needs it to find
    // this session among the server's others.
    const int pid = PQbackendPID(conn->handle());
    std::atomic<bool> sent{false};
    // The thread watches through a raw connection of its own because conn is busy with the
    // sleeping statement. The cancel call is the one use of conn made from here.
    std::thread canceller([&] {
        // Wait until the server is really running the statement, then cancel it.
        PGconn *watch = db.connectRaw();
        // The state matters: a cancel sent while the session is still idle would have nothing to
        // stop, and the statement would then sleep its full time.
        const QByteArray sql = "SELECT 1 FROM pg_stat_activity WHERE state = 'active' AND pid = "
                               + QByteArray::number(pid);
        // Gives up after 600 polls, at 50 ms each about 30 seconds, so that join below returns
        // even if the statement never shows up. A cancel that reports false is tried again.
        for (int i = 0; i < 600 && !sent; ++i) {
            PGresult *res = PQexec(watch, sql.constData());
            const bool running = PQntuples(res) == 1;
            PQclear(res);
            if (running)
                sent = conn->cancel();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        PQfinish(watch);
    });
    PgQuery q(conn.get());
    q.setSql(QStringLiteral("SELECT pg_sleep(60)"));
    EXPECT_THROW(q.execSql(), QueryCanceled);
    // Joined before the flag is read and before the captured locals go away. Destroying a thread
    // that is still joinable would end the program.
    canceller.join();
    EXPECT_TRUE(sent);
    // The cancel ends the statement, not the session: the same query object runs again at once.
    q.setSql(QStringLiteral("SELECT 2 AS n"));
    q.open();
    EXPECT_EQ(q.field("n").asInteger(), 2);
}

// The handler cancels the very statement that raised the notice: that only ends the
// statement early if the notice arrives while it still runs.
TEST(PgConnection, NoticesArriveWhileTheStatementRuns)
{
    TestDatabase db;
    auto conn = connectTo(db);
    QList<PgNotice> notices;
    conn->noticeHandler = [&](const PgNotice &n) {
        notices << n;
        conn->cancel();
        // The exception has to stop at the connection. The caller must still get QueryCanceled
        // from exec, not this runtime_error.
        throw std::runtime_error("a throwing handler must not break anything");
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(conn->exec(QStringLiteral(
                     "DO $$ BEGIN RAISE NOTICE 'progress %', 1 USING HINT = 'h'; "
                     "PERFORM pg_sleep(60); END $$")),
                 QueryCanceled);
    // The limit lies below the 60 seconds of pg_sleep, so a notice delivered only after the
    // statement had finished would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].severity, QStringLiteral("NOTICE"));
    EXPECT_EQ(notices[0].message, QStringLiteral("progress 1"));
    EXPECT_EQ(notices[0].hint, QStringLiteral("h"));
}

TEST(PgConnection, LostConnectionSurfacesAsTheNextStatementsErrorAndFiresTheHook)
{
    TestDatabase db;
    auto conn = connectTo(db);
    QStringList lost;
    conn->connectionLost = [&](PgConnection &c, const DbError &e) {
        lost << e.message();
        // The connection already counts as closed when the hook is called.
        EXPECT_FALSE(c.isConnected());
    };
    int connects = 0;
    // Set after connectTo has opened the session, so the counter sees just the reconnect at the
    // end of the test.
    conn->afterConnect = [&](PgConnection &) { ++connects; };
    // The server ends the session from outside. conn learns of it only when it next talks to the
    // server, which is why the error comes with q's statement.
    db.exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(PQbackendPID(conn->handle())));

    PgQuery q(conn.get());
    q.setSql(QStringLiteral("SELECT 1 AS n"));
    try {
        q.open();
        FAIL() << "statement on a killed session succeeded";
    } catch (const ConnectionLost &e) {
        EXPECT_EQ(e.kind(), DbErrorKind::ConnectionLost);
        EXPECT_EQ(e.code(), DbErrorCode::ConnectionLost);
        EXPECT_EQ(e.statement(), q.sql());
    }
    EXPECT_EQ(lost.size(), 1);
    EXPECT_FALSE(conn->isConnected());
    EXPECT_FALSE(q.isActive());
    try {
        // The second attempt finds a connection known to be closed, so it gives NotConnected and
        // not ConnectionLost, and the hook is not called again: lost keeps its single entry.
        q.open();
        FAIL();
    } catch (const DbError &e) {
        EXPECT_EQ(e.code(), DbErrorCode::NotConnected);
    }
    EXPECT_EQ(lost.size(), 1);

    // Nothing reconnects by itself; the count of 1 comes from this explicit call. The query has
    // kept its SQL and only needs to be opened again.
    conn->connect();
    EXPECT_EQ(connects, 1);
    q.open();
    EXPECT_EQ(q.field("n").asInteger(), 1);
}
