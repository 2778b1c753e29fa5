// The quick-query data module: its own query on the main connection, and the
// twins of the central module's helpers with their messages.
#include "CoreFixture.h"

#include "core/DM_QuickQueries.h"
#include "core/DataModule.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace kest::core;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;
using kest::ui::Dialogs;

namespace {

// Sets the quick-query module beside the central one on a single connection and compares what both
// do. A test creates the database, connects a central module to it and hands that connection to
// CreateDMQ, which fills the global DMQ. Results come back as values, while SQL failures are read
// from the scripted dialogs, so the script is reset between two failures.
class QuickQueriesTest : public ::testing::Test
{
protected:
    void SetUp() override { kest::test::resetCoreGlobals(); }
};

// Frees DMQ before the connection it uses goes away.
struct DmqGuard {
    // Declare the guard after the ConnectedModule: locals die in reverse order, so DMQ goes first,
    // then the connection, then the database. This holds too when an ASSERT leaves the test early.
    ~DmqGuard()
    {
        delete DMQ;
        // Deleting the object has to clear the global by itself, since nothing here does it.
        EXPECT_EQ(DMQ, nullptr);
    }
};

TEST_F(QuickQueriesTest, CreateDMQBindsItsQueryToTheConnection)
{
    TestDatabase db;
    ConnectedModule module(db);
    CreateDMQ(module.dm->PgConnection1);
    DmqGuard guard;
    ASSERT_NE(DMQ, nullptr);
    // The application owns DMQ, so without the guard it would outlive the connection its query is
    // bound to.
    EXPECT_EQ(DMQ->parent(), QCoreApplication::instance());
    EXPECT_EQ(DMQ->q->connection(), module.dm->PgConnection1);

    // Its rows stay while the central module's query is used.
    module.dm->OpenRequeteP("SELECT 'central' AS who", {}, {});
    DMQ->OpenRequeteP("SELECT g FROM generate_series(1, :n) g", {"n"}, {2});
    // In ":x::text" only :x is a parameter; the double colon is PostgreSQL's cast and must survive
    // the parsing of names.
    EXPECT_EQ(module.dm->GetValueP("SELECT :x::text", {"x"}, {"x"}).toString(), "x");
    EXPECT_EQ(DMQ->q->recordCount(), 2);
    EXPECT_EQ(DMQ->GetValueP("SELECT :a * 2", {"a"}, {21}), QVariant(42));
}

TEST_F(QuickQueriesTest, TwinsReportAsTheCentralHelpersDo)
{
    TestDatabase db;
    db.exec("CREATE TABLE t (id int PRIMARY KEY)");
    db.exec("INSERT INTO t VALUES (1)");
    ConnectedModule module(db);
    CreateDMQ(module.dm->PgConnection1);
    DmqGuard guard;

    // Count errors come before anything runs.
    EXPECT_THROW(DMQ->ExecRequeteP("INSERT INTO t VALUES (:a)", {"a", "b", "c"}, {2, 3}), SqlHelperError);
    // Three names met two values, and the row inserted above is still the only one.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "1");
    // Null binds NULL; an array variant is refused with the parameter's name.
    EXPECT_TRUE(VarIsNull(DMQ->GetValueP("SELECT :v::int", {"v"}, {VarNull()})));
    try {
        DMQ->GetValueP("SELECT :v", {"v"}, {QVariant(QVariantList{1})});
        ADD_FAILURE() << "no error";
    } catch (const SqlHelperError &e) {
        EXPECT_EQ(e.message(), "ExecRequete: type de variant \"QVariantList\" non géré pour v");
    }
    // A query without rows gives Null, whereas a failed one gives Empty, as checked further down;
    // callers can tell the two apart.
    EXPECT_TRUE(VarIsNull(DMQ->GetValueP("SELECT 1 WHERE false", {}, {})));
    // Wrong arguments are thrown to the caller and never shown; errors from the server are shown
    // and not thrown, as the next call proves.
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());

    EXPECT_NO_THROW(DMQ->ExecRequeteP("INSERT INTO t VALUES (:id)", {"id"}, {1}));
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Erreur SQL (23505) : duplicate key value violates unique constraint "
                          "\"t_pkey\" \r\nKey (id) already exists.\r\nINSERT INTO t VALUES (:id)"});

    Dialogs::resetScript();
    // For a failed value query the text differs from the one of ExecRequeteP: no code, and the
    // statement comes before the server's message.
    const QVariant failed = DMQ->GetValueP("SELECT nothing FROM t", {}, {});
    EXPECT_TRUE(VarIsEmpty(failed));
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Erreur SQL\r\nSELECT nothing FROM t\r\ncolumn \"nothing\" does not exist"});

    Dialogs::resetScript();
    DMQ->OpenRequeteP("SELECT nothing FROM t", {}, {});
    // A failed open leaves the query inactive, so rows of an earlier query cannot be taken for its
    // result.
    EXPECT_FALSE(DMQ->q->isActive());
    EXPECT_EQ(Dialogs::shownTexts().size(), 1);

    // A layer error: its message and numeric code.
    Dialogs::resetScript();
    module.dm->PgConnection1->close();
    // With the connection closed the statement never reaches the server, so the number in brackets
    // comes from the database layer and is no SQLSTATE.
    DMQ->ExecRequeteP("SELECT :a", {"a"}, {1});
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().at(0).startsWith("Erreur SQL : "));
    EXPECT_TRUE(Dialogs::shownTexts().at(0).endsWith(" (1001)\r\nSELECT :a"));
}

TEST_F(QuickQueriesTest, TableExistsDefaultsToPublic)
{
    TestDatabase db(TestDatabase::Origin::Empty);
    db.exec("CREATE SCHEMA audit");
    db.exec("CREATE TABLE audit.tableslist (id int)");
    db.exec("CREATE TABLE public.config (id int)");
    db.exec("CREATE TABLE public.a_b (id int)");
    // Created without a schema, this table lands in public, as the last case below confirms.
    db.exec("CREATE TABLE other_only (id int)");
    // Putting audit first makes the two modules disagree: "tableslist" is found by the central
    // module and not by DMQ, "config" the other way round.
    ConnectedModule module(db, {"schema=audit,public"});
    CreateDMQ(module.dm->PgConnection1);
    DmqGuard guard;
    struct Case {
        const char *name;
        bool exists;
    };
    // "Config" finds config, so case is ignored. "axb" and "a%" would both match a_b if the name
    // were used as a LIKE pattern; they must not.
    const Case cases[] = {
        {"audit.tableslist", true}, {"tableslist", false}, // "public", whatever DbSchema says
        {"Config", true},           {"a_b", true},
        {"axb", false},             {"a%", false},
        {"public.other_only", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DMQ->TableExists(c.name), c.exists) << c.name;
    // The central module's twin takes the first schema of DbSchema instead.
    EXPECT_TRUE(module.dm->TableExists("tableslist"));
    EXPECT_FALSE(module.dm->TableExists("config"));
}

} // namespace
