// Bulk loads through COPY: awkward values arrive intact, refused data loads nothing and
// says why; pg_dump / pg_restore run with progress.

#include "DbTestSupport.h"

#include "platform/db/PgLoader.h"
#include "platform/db/PgQuery.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace kest::db;
using kest::test::TestDatabase;
using kest::test::connectTo;
using kest::test::settingsFor;

TEST(PgLoader, AwkwardValuesLoadAsTheyAre)
{
    TestDatabase db;
    // The mixed-case name has to stay quoted wherever it is used, or the server folds it to lower
    // case. The column extra is left out of the loader's list, so each loaded row must get its
    // default.
    db.exec("CREATE TABLE \"Lines\" (n int, txt text, amount numeric, d date, ok bool, raw bytea, "
            "extra text DEFAULT 'default')");
    auto conn = connectTo(db);
    // Each awkward text meets a rule of COPY's text format: a tab separates columns, a line break
    // ends a row, a backslash starts an escape, \N alone means NULL and \. alone ends the data.
    // The empty text must not turn into NULL.
    const QStringList texts{QStringLiteral("tab\there"), QStringLiteral("line\nbreak\r\nCRLF"),
                            QStringLiteral("back\\slash \\N \\t"), QString(""),
                            QStringLiteral("œuvre « été » ♪"), QStringLiteral("\\.")};
    PgLoader loader(*conn, QStringLiteral("public.\"Lines\""),
                    {"n", "txt", "amount", "d", "ok", "raw"});
    loader.begin();
    // The byte value needs its explicit length of 4, because its first byte is zero and would end
    // a C string. The amounts end in .125, which a double holds exactly, so the comparison by text
    // below is fair.
    for (int i = 0; i < texts.size(); ++i)
        loader.addRow({i, texts[i], 1234567.125 + i, QDate(2024, 1, 1 + i), i % 2 == 0,
                       QByteArray("\x00\t\\\n", 4)});
    // The number 99 sorts this row of NULLs last, which is where the reading loop below leaves the
    // query.
    loader.addRow({99, QVariant(), QVariant(), QVariant(), QVariant(), QVariant()});
    // One value for six columns is refused at once without spoiling the load. The row is not
    // counted either: finish gives 6 texts + 1 = 7.
    EXPECT_THROW(loader.addRow({1}), DbError);
    EXPECT_EQ(loader.finish(), texts.size() + 1);

    PgQuery q(conn.get());
    q.setSql(QStringLiteral("SELECT * FROM \"Lines\" ORDER BY n"));
    q.open();
    ASSERT_EQ(q.recordCount(), texts.size() + 1);
    for (int i = 0; i < texts.size(); ++i, q.next()) {
        SCOPED_TRACE(i);
        EXPECT_EQ(q.field("txt").asString(), texts[i]);
        EXPECT_FALSE(q.field("txt").isNull());
        // For i = 2 this expects "1234569.125": the numeric comes back with its three decimals and
        // no exponent.
        EXPECT_EQ(q.field("amount").asString(), QString::number(1234567.125 + i, 'f', 3));
        EXPECT_EQ(q.field("d").asDate(), QDate(2024, 1, 1 + i));
        EXPECT_EQ(q.field("ok").asBool(), i % 2 == 0);
        EXPECT_EQ(q.value("raw").toByteArray(), QByteArray("\x00\t\\\n", 4));
        EXPECT_EQ(q.field("extra").asString(), QStringLiteral("default"));
    }
    // After as many steps as there are texts, the query stands on row 99. NULL has to be told
    // apart from the empty text that was checked in the loop.
    for (const char *f : {"txt", "amount", "d", "ok", "raw"})
        EXPECT_TRUE(q.field(f).isNull()) << f;
}

TEST(PgLoader, RefusedDataLoadsNothingAndGivesTheServersMessage)
{
    TestDatabase db;
    db.exec("CREATE TABLE t (n int NOT NULL, s text)");
    auto conn = connectTo(db);
    {
        // Without a column list the values follow the table's own columns, here n and then s.
        PgLoader loader(*conn, QStringLiteral("t"));
        loader.begin();
        loader.addRow({1, QStringLiteral("fine")});
        // addRow takes the text without complaint; it is the server that cannot read it as an int,
        // and in this small load the refusal comes out of finish.
        loader.addRow({QStringLiteral("not a number"), QStringLiteral("bad")});
        try {
            loader.finish();
            FAIL();
        } catch (const DbError &e) {
            EXPECT_EQ(e.sqlstate(), QStringLiteral("22P02"));
            EXPECT_TRUE(e.message().contains(u"not a number")) << e.what();
        }
    }
    // COPY is one statement, so the valid first row is gone together with the bad one.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0");
    {
        // An unknown column makes the server reject the COPY statement itself, so the error comes
        // from begin, before any row is given.
        PgLoader loader(*conn, QStringLiteral("t"), {"n", "nosuch"});
        try {
            loader.begin();
            FAIL();
        } catch (const DbError &e) {
            EXPECT_EQ(e.sqlstate(), QStringLiteral("42703"));
        }
    }
    {
        PgLoader abandoned(*conn, QStringLiteral("t"));
        abandoned.begin();
        abandoned.addRow({5, QStringLiteral("never")});
    } // destroyed without finish(): aborted
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0");
    PgQuery q(conn.get());
    q.setSql(QStringLiteral("SELECT 1 AS one"));
    q.open(); // the session is usable after each failure
    EXPECT_EQ(q.field("one").asInteger(), 1);
}

TEST(PgLoader, LoadsOfManyChunksAreSentWhileTheNextRowsAreMadeAndFailWhole)
{
    TestDatabase db;
    db.exec("CREATE TABLE t (n int NOT NULL, s text)");
    auto conn = connectTo(db);
    const QString text(200, u'x');
    const int rows = 40000; // about 8 MB: many chunks, more than the queue holds
    {
        PgLoader loader(*conn, QStringLiteral("t"));
        loader.begin();
        for (int i = 0; i < rows; ++i)
            loader.addRow({i, text});
        EXPECT_EQ(loader.finish(), rows);
    }
    // The numbers 0 to 39999 add up to 40000 * 39999 / 2 = 799980000. Count and sum together would
    // show a chunk that was lost or sent twice.
    EXPECT_EQ(db.scalar("SELECT count(*) || '/' || sum(n) FROM t"), QStringLiteral("40000/799980000"));
    db.exec("TRUNCATE t");

    // Refused early: the server stops reading while rows keep coming.
    {
        PgLoader loader(*conn, QStringLiteral("t"));
        loader.begin();
        // The refusal may come out of an addRow or wait for finish, depending on how far the
        // sending has got, so the try covers both and the flag proves that one of them threw.
        bool refused = false;
        try {
            // The bad value is in the very first row, with some 8 MB still to come. The loader
            // must not block on a queue nobody empties, and must still pass on the server's own
            // SQLSTATE.
            loader.addRow({QStringLiteral("early"), text});
            for (int i = 0; i < rows; ++i)
                loader.addRow({i, text});
            loader.finish();
        } catch (const DbError &e) {
            refused = true;
            EXPECT_EQ(e.sqlstate(), QStringLiteral("22P02")) << e.what();
        }
        EXPECT_TRUE(refused);
    }
    // Given up half-way by the caller (the engine failed): nothing either.
    {
        PgLoader loader(*conn, QStringLiteral("t"));
        loader.begin();
        for (int i = 0; i < rows / 2; ++i)
            loader.addRow({i, text});
        loader.abort();
    }
    // The table was truncated before both failed loads, so any row found here would have leaked
    // from one of them.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0");
    PgQuery q(conn.get());
    q.setSql(QStringLiteral("SELECT 1 AS one"));
    q.open();
    EXPECT_EQ(q.field("one").asInteger(), 1);
}

TEST(PgLoader, RowsHandedOverEarlyReachTheServerBeforeTheLoadEnds)
{
    TestDatabase db;
    db.exec("CREATE TABLE t (n int NOT NULL)");
    auto conn = connectTo(db);
    PgLoader loader(*conn, QStringLiteral("t"));
    loader.begin();
    loader.addRow({1});
    loader.addRow({2});
    // Pushes out the two short rows while the COPY stays open; more rows may follow, as the third
    // one does.
    loader.sendBuffered();
    // The server has read both rows of the COPY still open.
    QString seen;
    // The server reads on its own time, so the test polls up to 500 times, 20 ms apart, or about
    // 10 seconds.
    for (int i = 0; i < 500 && seen != u"2"; ++i) {
        // The view has a row only while a COPY is running. max with coalesce turns "no such row"
        // into 0, so the loop goes on instead of meeting a NULL.
        seen = db.scalar("SELECT coalesce(max(tuples_processed), 0) FROM pg_stat_progress_copy");
        if (seen != u"2")
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(seen, "2");
    loader.addRow({3});
    // The total includes the rows that were sent early: 2 + 1 = 3.
    EXPECT_EQ(loader.finish(), 3);
    EXPECT_EQ(db.scalar("SELECT string_agg(n::text, ',' ORDER BY n) FROM t"), "1,2,3");
}

TEST(PgDump, DumpAndRestoreReportProgress)
{
    TestDatabase source(TestDatabase::Origin::Empty);
    source.exec("CREATE TABLE a (x int); INSERT INTO a SELECT generate_series(1, 100);"
                "CREATE TABLE b (y text); INSERT INTO b VALUES ('z')");
    QTemporaryDir dir;
    const QString file = dir.filePath("backup.dump");
    QList<int> progress;
    PgDump dumper(settingsFor(source));
    // The dump is told of its two tables, a and b; the restore further down gets no such count and
    // must report progress without it.
    dumper.setTableCount(2);
    dumper.onProgress = [&](int p) { progress << p; };
    dumper.dump(file);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    // More than two entries means that something was reported besides the first 0 and the closing
    // 100.
    EXPECT_GT(progress.size(), 2);

    TestDatabase target(TestDatabase::Origin::Empty);
    // IF EXISTS lets this run whether or not the new database came with these extensions.
    target.exec("DROP EXTENSION IF EXISTS hstore; DROP EXTENSION IF EXISTS unaccent; "
                "DROP EXTENSION IF EXISTS tablefunc");
    // Emptied so that the checks below see the restore's reports and not the dump's closing 100.
    progress.clear();
    PgDump restorer(settingsFor(target));
    restorer.onProgress = [&](int p) { progress << p; };
    restorer.restore(file, {"--no-owner"});
    // The numbers 1 to 100 add up to 5050, so the data arrived and not just the table.
    EXPECT_EQ(target.scalar("SELECT sum(x) FROM a"), "5050");
    EXPECT_EQ(progress.back(), 100);
    EXPECT_GT(progress.size(), 3);

    try {
        restorer.restore(dir.filePath("missing.dump"));
        FAIL();
    } catch (const DbError &e) {
        // A failure of the external program reaches the caller as a DbError with its own code and
        // some text to show.
        EXPECT_EQ(e.code(), DbErrorCode::ProcessFailed);
        EXPECT_FALSE(e.message().isEmpty());
    }
}
