// The one text a user sees for a failure: the server's message, its hint and a detail
// that repeats no row values, the same from a grid as from a handler; an operation
// stopped on purpose shows nothing; the full error goes to the developer's debug output.
#include "CoreFixture.h"

#include "core/DataModule.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kest::core;
using kest::db::DbError;
using kest::db::PgQuery;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;
using kest::ui::Dialogs;

namespace {

// DeveloperMode is a global that these tests write, so TearDown puts it back to false. gtest runs
// TearDown even when a failed ASSERT leaves the test body early, which a reset at the end of the
// body would not survive.
class ErrorTextTest : public ::testing::Test
{
protected:
    void SetUp() override { kest::test::resetCoreGlobals(); }
    void TearDown() override { DeveloperMode = false; }
};

/// The error a statement raises on the module's connection.
DbError failureOf(TDM &dm, const QString &sql)
{
    // Runs the statement through the module's shared qAlter query, replacing whatever SQL it held,
    // and returns a copy of the caught error, so the caller can use it after the handler has
    // ended. A statement that succeeds leads to the runtime_error below, which fails the calling
    // test.
    try {
        dm.qAlter->setSql(sql);
        dm.qAlter->execSql();
    } catch (const DbError &e) {
        return e;
    }
    throw std::runtime_error("the statement succeeded: " + sql.toStdString());
}

// At file scope because qInstallMessageHandler takes a plain function pointer, which cannot carry
// a capture. The handler keeps messages of every type, so a test clears the list before it starts
// recording.
QStringList debugLines;
void captureDebug(QtMsgType, const QMessageLogContext &, const QString &message)
{
    debugLines << message;
}

} // namespace

TEST_F(ErrorTextTest, ShowsMessageHintAndADetailWithoutRowValues)
{
    TestDatabase db;
    // The CHECK wants more than 12 characters: 'S3cret-Pass-long' has 16 and passes, 'S3cret' has
    // 6 and fails. The constraints are unnamed, so PostgreSQL derives acct_pkey, acct_secret_check
    // and acct_parent_fkey from the table and column names; renaming either changes the expected
    // texts below.
    db.exec("CREATE TABLE acct (id int PRIMARY KEY, login text NOT NULL, secret text CHECK (length(secret) > 12),"
            " parent int REFERENCES acct(id));"
            "INSERT INTO acct VALUES (1, 'editeur', 'S3cret-Pass-long', NULL)");
    ConnectedModule module(db);
    TDM &dm = *module.dm;
    struct Case {
        const char *name;
        const char *sql;
        const char *expected;
    };
    // PostgreSQL's detail for a check or not-null failure lists the failing row, so it is dropped
    // whole. For a key it reads "Key (id)=(1) already exists." and just the "=(1)" goes. The
    // unique case fills id and login alone: a null secret passes the CHECK, which leaves the
    // primary key as the one constraint to fail.
    const Case cases[] = {
        {"check: the failing row is left out", "UPDATE acct SET secret='S3cret' WHERE id=1",
         "new row for relation \"acct\" violates check constraint \"acct_secret_check\""},
        {"not null: the same", "UPDATE acct SET login=NULL WHERE id=1",
         "null value in column \"login\" of relation \"acct\" violates not-null constraint"},
        {"unique: the key's columns without its values", "INSERT INTO acct VALUES (1, 'S3cret-Pass-long')",
         "duplicate key value violates unique constraint \"acct_pkey\"\nKey (id) already exists."},
        {"foreign key", "INSERT INTO acct VALUES (2, 'x', 'S3cret-Pass-long', 77)",
         "insert or update on table \"acct\" violates foreign key constraint \"acct_parent_fkey\"\n"
         "Key (parent) is not present in table \"acct\"."},
        {"the program's own texts stay whole, the hint first",
         "DO $$ BEGIN RAISE EXCEPTION 'Contrat introuvable' USING DETAIL = 'Contrat 12', "
         "HINT = 'Vérifiez le numéro'; END $$",
         "Contrat introuvable\nVérifiez le numéro\nContrat 12"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DbError e = failureOf(dm, QString::fromUtf8(c.sql));
        EXPECT_EQ(ErrorText(e), QString::fromUtf8(c.expected)) << e.what();
        EXPECT_FALSE(ErrorText(e).contains("S3cret"));
        // In the first case the failing row also holds the login, which the statement never
        // mentions, so it is looked for as well as the secret.
        EXPECT_FALSE(ErrorText(e).contains("editeur"));
    }

    // A grid's data source tells the same text as a handler would.
    PgQuery accounts(dm.PgConnection1);
    accounts.setSql("SELECT * FROM acct ORDER BY id");
    accounts.open();
    kest::db::DatasetModel model(&accounts);
    // The spy must exist before submitRow, as it records only what is emitted after it connects.
    // setData accepts the short secret because the CHECK is evaluated by the server, when the row
    // is submitted.
    QSignalSpy failed(&model, &kest::db::DatasetModel::postFailed);
    ASSERT_TRUE(model.setData(model.index(0, accounts.fieldIndex("secret")), "S3cret"));
    EXPECT_FALSE(model.submitRow());
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(),
              "new row for relation \"acct\" violates check constraint \"acct_secret_check\"");
    EXPECT_EQ(model.lastError(), failed.at(0).at(0).toString());
}

TEST_F(ErrorTextTest, TheHelpersOwnFormsFilterTheDetailAlike)
{
    TestDatabase db;
    db.exec("CREATE TABLE acct (id int PRIMARY KEY, secret text CHECK (length(secret) > 12));"
            "INSERT INTO acct VALUES (1, 'S3cret-Pass-long')");
    ConnectedModule module(db);
    const QString sql = "UPDATE acct SET secret=:s WHERE id=1";
    // Names and values pair up by position. The expected text shows the SQL with :s still in it,
    // so the bound value does not appear through the statement either; 23514 is PostgreSQL's
    // SQLSTATE for a check violation.
    module.dm->ExecRequeteP(sql, {"s"}, {QString("S3cret")});
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_EQ(Dialogs::shownTexts().at(0),
              "Erreur SQL (23514) : new row for relation \"acct\" violates check constraint "
              "\"acct_secret_check\" \r\n\r\n" + sql);
}

TEST_F(ErrorTextTest, AnOperationStoppedOnPurposeShowsNothing)
{
    const kest::db::OperationAborted aborted;
    EXPECT_EQ(ErrorText(aborted), QString());
    // Both dialog calls show nothing for an empty text, so a handler can pass ErrorText straight
    // on without testing for an abort first.
    Dialogs::error(ErrorText(aborted));
    Dialogs::message(ErrorText(aborted), Dialogs::Icon::Error);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join("|").toStdString();
    // Other errors keep their text.
    EXPECT_EQ(ErrorText(std::runtime_error("plain")), "plain");
}

TEST_F(ErrorTextTest, DeveloperModeWritesTheWholeErrorToTheDebugOutput)
{
    TestDatabase db;
    db.exec("CREATE TABLE acct (id int PRIMARY KEY, secret text CHECK (length(secret) > 12))");
    ConnectedModule module(db);
    // One error serves both passes: DeveloperMode counts when ErrorText is called, not when the
    // error is raised.
    const DbError e = failureOf(*module.dm, "INSERT INTO acct VALUES (1, 'S3cret')");
    for (const bool developer : {false, true}) {
        SCOPED_TRACE(developer);
        DeveloperMode = developer;
        debugLines.clear();
        // Recording covers the ErrorText call alone, and the previous handler is back before the
        // checks, which keeps their output out of debugLines.
        const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
        const QString text = ErrorText(e);
        qInstallMessageHandler(previous);
        EXPECT_FALSE(text.contains("S3cret"));
        const QString debug = debugLines.join('\n');
        // Comparing with developer tests both directions in one line: the row must be missing when
        // it is false and present when it is true.
        EXPECT_EQ(debug.contains("Failing row contains (1, S3cret)"), developer) << debug.toStdString();
        EXPECT_EQ(debug.contains("INSERT INTO acct VALUES (1, 'S3cret')"), developer) << debug.toStdString();
    }
    // The helpers' own forms send it there too, and show none of it.
    DeveloperMode = true;
    debugLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
    // The id is 2 so that this row cannot be mistaken for that of the earlier error, whose id was
    // 1.
    module.dm->ExecRequeteP("INSERT INTO acct VALUES (:id, :s)", {"id", "s"}, {2, QString("S3cret")});
    qInstallMessageHandler(previous);
    EXPECT_TRUE(debugLines.join('\n').contains("Failing row contains (2, S3cret)")) << debugLines.join('\n').toStdString();
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_FALSE(Dialogs::shownTexts().at(0).contains("S3cret"));
}
