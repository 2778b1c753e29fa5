// The layer's safety rules against the real server: one statement per query, NULL and
// NUL in texts, rows whose key is NULL, OIDs, nested guards, listeners removed while
// they are told, and the settings the dump tools receive.

#include "DbTestSupport.h"

#include "platform/db/PgLoader.h"
#include "platform/db/PgQuery.h"
#include "platform/db/PgScript.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::db;
using kest::test::TestDatabase;
using kest::test::connectTo;
using kest::test::settingsFor;

TEST(PgSafety, AQueryRunsOneStatementWhateverItsTextHolds)
{
    TestDatabase db(TestDatabase::Origin::Empty);
    db.exec("CREATE TABLE t (id int); INSERT INTO t VALUES (1)");
    auto conn = connectTo(db);
    const QString smuggled = QStringLiteral("true; DROP TABLE t; --");

    struct Case {
        const char *name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"open", [&] {
             PgQuery q(conn.get());
             q.setSql(QStringLiteral("SELECT * FROM t WHERE &filter"));
             q.setMacro(QStringLiteral("filter"), smuggled);
             q.open();
         }},
        {"execSql", [&] {
             PgQuery q(conn.get());
             q.setSql(QStringLiteral("DELETE FROM t WHERE &filter"));
             q.setMacro(QStringLiteral("filter"), smuggled);
             q.execSql();
         }},
        {"cursor", [&] {
             PgQuery q(conn.get());
             q.setFetchMode(FetchMode::Cursor, 10);
             q.setSql(QStringLiteral("SELECT * FROM t WHERE &filter"));
             q.setMacro(QStringLiteral("filter"), smuggled);
             q.open();
         }},
        {"connection", [&] { conn->exec(QStringLiteral("SELECT 1; DROP TABLE t")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.run();
            ADD_FAILURE() << "two statements were accepted";
        } catch (const DbError &e) {
            EXPECT_EQ(e.kind(), DbErrorKind::Server);
            EXPECT_EQ(e.sqlstate(), "42601") << e.what(); // cannot insert multiple commands
        }
        EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "1");
    }
    // The session is still usable, and a script still runs statement after statement.
    EXPECT_EQ(PQntuples(conn->exec(QStringLiteral("SELECT * FROM t")).get()), 1);
    PgScript script(*conn);
    const ScriptSummary summary = script.run(QStringLiteral("INSERT INTO t VALUES (2); INSERT INTO t VALUES (3);"));
    EXPECT_EQ(summary.failures, 0);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "3");
}

TEST(PgSafety, ANullTextIsNullAnEmptyTextIsEmptyAndANulCharacterIsRefused)
{
    TestDatabase db(TestDatabase::Origin::Empty);
    db.exec("CREATE TABLE n (id int PRIMARY KEY, s text)");
    auto conn = connectTo(db);

    PgQuery probe(conn.get());
    probe.setSql(QStringLiteral("SELECT :p::text IS NULL AS isnull, length(:p::text) AS len"));
    probe.bind("p", QString());
    probe.open();
    EXPECT_TRUE(probe.field("isnull").asBool());
    probe.bind("p", QStringLiteral(""));
    probe.open();
    EXPECT_FALSE(probe.field("isnull").asBool());
    EXPECT_EQ(probe.field("len").asInteger(), 0);

    PgQuery q(conn.get());
    q.setSql(QStringLiteral("SELECT * FROM n ORDER BY id"));
    q.open();
    q.append();
    q.setValue("id", 1);
    q.setValue("s", QString()); // a cleared editor
    EXPECT_TRUE(q.field("s").isNull());
    q.post();
    EXPECT_TRUE(q.field("s").isNull());
    q.append();
    q.setValue("id", 2);
    q.setValue("s", QStringLiteral(""));
    EXPECT_FALSE(q.field("s").isNull());
    q.post();
    EXPECT_EQ(db.scalar("SELECT string_agg(id || '=' || COALESCE('[' || s || ']', 'NULL'), ',' ORDER BY id) FROM n"),
              "1=NULL,2=[]");

    // libpq sends C strings: a NUL would cut the text silently, so it is refused before.
    const QString withNul = QStringLiteral("avant") + QChar(u'\0') + QStringLiteral("après");
    q.append();
    q.setValue("id", 3);
    try {
        q.setValue("s", withNul);
        ADD_FAILURE() << "a NUL character was accepted";
    } catch (const DbError &e) {
        EXPECT_EQ(e.code(), DbErrorCode::UnsupportedValue);
        EXPECT_TRUE(e.message().contains(u"NUL")) << e.what();
        EXPECT_TRUE(e.message().contains(u"s")) << e.what();
    }
    q.cancel();
    probe.setSql(QStringLiteral("SELECT :p::text"));
    EXPECT_THROW(probe.bind("p", withNul), DbError);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM n"), "2");
}

TEST(PgSafety, ARowWhoseKeyIsNullIsNeitherWrittenNorDeleted)
{
    TestDatabase db(TestDatabase::Origin::Empty);
    db.exec("CREATE TABLE k (code text, v text); INSERT INTO k VALUES (NULL, 'a'), (NULL, 'b'), ('c', 'c')");
    auto conn = connectTo(db);
    PgQuery q(conn.get());
    q.setSql(QStringLiteral("SELECT * FROM k ORDER BY v"));
    q.setKeyFields({QStringLiteral("code")});
    q.open();
    q.edit();
    q.setValue("v", QStringLiteral("changed"));
    try {
        q.post();
        ADD_FAILURE() << "an UPDATE by a NULL key was sent";
    } catch (const DbError &e) {
        EXPECT_EQ(e.code(), DbErrorCode::NoKeyFields) << e.what();
        EXPECT_TRUE(e.message().contains(u"code")) << e.what();
    }
    EXPECT_EQ(q.state(), DatasetState::Edit); // nothing lost
    q.cancel();
    EXPECT_THROW(q.remove(), DbError);
    EXPECT_THROW(q.refreshRecord(), DbError);
    EXPECT_EQ(db.scalar("SELECT string_agg(v, ',' ORDER BY v) FROM k"), "a,b,c");
    // A key with a value still works.
    q.last();
    q.edit();
    q.setValue("v", QStringLiteral("d"));
    q.post();
    EXPECT_EQ(db.scalar("SELECT string_agg(v, ',' ORDER BY v) FROM k"), "a,b,d");
}

TEST(PgSafety, OidColumnsReadAsUnsigned)
{
    TestDatabase db(TestDatabase::Origin::Empty);
    auto conn = connectTo(db);
    PgQuery q(conn.get());
    q.setSql(QStringLiteral("SELECT 4294967295::oid AS big, 12::oid AS small, NULL::oid AS none"));
    q.open();
    EXPECT_EQ(q.value("big"), QVariant(uint(4294967295u)));
    EXPECT_EQ(q.field("big").asInt64(), 4294967295LL);
    EXPECT_EQ(q.value("small").toUInt(), 12u);
    EXPECT_TRUE(q.value("none").isNull());
    EXPECT_EQ(q.value("none").typeId(), QMetaType::UInt);
}

TEST(DbTransactionNesting, AnInnerGuardIsASavepointOfTheOuterTransaction)
{
    TestDatabase db(TestDatabase::Origin::Empty);
    db.exec("CREATE TABLE g (v text PRIMARY KEY)");
    auto conn = connectTo(db);
    auto insert = [&](const char *v) {
        PgQuery q(conn.get());
        q.setSql(QStringLiteral("INSERT INTO g VALUES (:v)"));
        q.bind("v", QString::fromLatin1(v));
        q.execSql();
    };
    {
        DbTransaction outer(*conn);
        insert("a");
        {
            DbTransaction inner(*conn); // not committed: back to its savepoint
            insert("dropped");
        }
        {
            DbTransaction inner(*conn);
            insert("c");
            inner.commit();
        }
        {
            DbTransaction inner(*conn);
            EXPECT_THROW(insert("a"), UniqueViolation); // the transaction is failed now…
        }
        insert("d"); // … and usable again once the inner guard is gone
        {
            DbTransaction inner(*conn);
            DbTransaction innermost(*conn);
            insert("e");
            innermost.commit();
            inner.rollback(); // takes the innermost's work with it
        }
        EXPECT_TRUE(conn->inTransaction());
        outer.commit();
    }
    EXPECT_FALSE(conn->inTransaction());
    EXPECT_EQ(db.scalar("SELECT string_agg(v, ',' ORDER BY v) FROM g"), "a,c,d");

    // The outer rollback takes what the inner guards committed.
    {
        DbTransaction outer(*conn);
        {
            DbTransaction inner(*conn);
            insert("f");
            inner.commit();
        }
    }
    // An inner commit of a failed transaction throws and goes back to its savepoint.
    {
        DbTransaction outer(*conn);
        insert("g");
        {
            DbTransaction inner(*conn);
            insert("h");
            try {
                insert("a");
            } catch (const DbError &) {
            }
            EXPECT_THROW(inner.commit(), DbError);
        }
        outer.commit();
    }
    EXPECT_EQ(db.scalar("SELECT string_agg(v, ',' ORDER BY v) FROM g"), "a,c,d,g");

    // Inside a transaction that a caller began by hand, the guard nests as well.
    conn->startTransaction();
    {
        DbTransaction inner(*conn);
        insert("i");
    }
    insert("j");
    conn->commit();
    EXPECT_EQ(db.scalar("SELECT string_agg(v, ',' ORDER BY v) FROM g"), "a,c,d,g,j");
    // The connection's own BEGIN still refuses to nest.
    conn->startTransaction();
    EXPECT_THROW(conn->startTransaction(), DbError);
    conn->rollback();
}

TEST(PgSafety, AListenerRemovedWhileTheQueryTellsIsNotCalled)
{
    TestDatabase db(TestDatabase::Origin::Empty);
    auto conn = connectTo(db);
    // The listeners count into these until the query is gone (its destruction tells
    // them too), so they are declared before it.
    int laterCalls = 0;
    int later = -1;
    int self = -1;
    int selfCalls = 0;
    int addedCalls = 0;
    auto q = std::make_unique<PgQuery>(conn.get());
    q->setSql(QStringLiteral("SELECT 1 AS a"));
    // The first listener stands for a view that drops another one (a model being
    // destroyed) in the middle of a notification.
    q->addListener([&](const PgQueryChange &) {
        if (later >= 0) {
            q->removeListener(later);
            later = -1;
        }
    });
    later = q->addListener([&](const PgQueryChange &) { ++laterCalls; });
    q->open();
    EXPECT_EQ(laterCalls, 0);
    q->close();
    EXPECT_EQ(laterCalls, 0);

    // A listener that removes itself and one added meanwhile are fine too.
    self = q->addListener([&](const PgQueryChange &) {
        ++selfCalls;
        q->removeListener(self);
        q->addListener([&](const PgQueryChange &) { ++addedCalls; });
    });
    q->open();
    EXPECT_EQ(selfCalls, 1);
    EXPECT_GT(addedCalls, 0);
}

TEST(PgSafety, TheDumpToolsGetTheSessionsOwnKeywords)
{
    // A stand-in for pg_dump writes down what it was given.
    QTemporaryDir tools;
    const QString script = tools.filePath(QStringLiteral("pg_dump"));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n"
                "out=\"$(dirname \"$0\")/seen.txt\"\n"
                "env | grep '^PG' | sort > \"$out\"\n"
                "if [ -n \"$PGSERVICEFILE\" ]; then echo '--' >> \"$out\"; cat \"$PGSERVICEFILE\" >> \"$out\"; fi\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    PgConnectionSettings s;
    s.host = QStringLiteral("db.example.org");
    s.port = 6543;
    s.database = QStringLiteral("kest");
    s.user = QStringLiteral("editeur");
    s.password = QStringLiteral("pw");
    s.sslMode = QStringLiteral("verify-full");
    s.sslRootCert = QStringLiteral("/certs/root.crt");
    s.sslCert = QStringLiteral("/certs/me.crt");
    s.sslKey = QStringLiteral("/certs/me.key");
    s.sslPassword = QStringLiteral("key pass");
    s.extra = {{QStringLiteral("connect_timeout"), QStringLiteral("7")},
               {QStringLiteral("keepalives_idle"), QStringLiteral("30")}};
    PgDump dump(s);
    dump.setToolFolder(tools.path());
    dump.dump(tools.filePath(QStringLiteral("out.dump")), PgDump::Format::Custom);

    QFile seen(tools.filePath(QStringLiteral("seen.txt")));
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(seen.readAll());
    for (const char *expected : {"PGHOST=db.example.org", "PGPORT=6543", "PGDATABASE=kest", "PGUSER=editeur",
                                 "PGPASSWORD=pw", "PGSSLMODE=verify-full", "PGSSLROOTCERT=/certs/root.crt",
                                 "PGSSLCERT=/certs/me.crt", "PGSSLKEY=/certs/me.key",
                                 "PGCLIENTENCODING=UTF8", "PGCONNECT_TIMEOUT=7",
                                 // keywords without an environment variable go in a private service file
                                 "sslpassword=key pass", "keepalives_idle=30"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(expected))) << expected << "\n" << text.toStdString();
    // The service file is gone once the tool has finished.
    const QString serviceLine = text.section(QStringLiteral("PGSERVICEFILE="), 1).section(u'\n', 0, 0);
    ASSERT_FALSE(serviceLine.isEmpty()) << text.toStdString();
    EXPECT_FALSE(QFile::exists(serviceLine));
}
