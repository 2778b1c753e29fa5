// The merge on a real database: the kept row takes the others' missing values,
// the others go, and a failure leaves everything as it was.
#include "core/zelMergePg.h"
#include "platform/db/PgConnection.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <gtest/gtest.h>

using namespace kest;
using kest::test::TestDatabase;
using kest::ui::Dialogs;

namespace {

// The connection is declared after the database, so it is destroyed first and does not outlive it.
struct MergeFixture {
    MergeFixture()
    {
        // Row 1 lacks a code and a date, which row 2 can supply, and row 3 stays outside the
        // merges. The foreign key in ref has no ON DELETE action, so a reference to a row blocks
        // its deletion.
        db.exec("CREATE TABLE m (id int PRIMARY KEY, nom text, code text, born date);"
                "INSERT INTO m VALUES (1, 'Dupont', NULL, NULL), (2, '', 'X1', '1970-05-01'), (3, 'Autre', 'Z', NULL);"
                "CREATE TABLE ref (idm int REFERENCES m(id));");
        const auto &s = db.server();
        db::PgConnectionSettings settings;
        settings.host = s.host;
        settings.port = s.port;
        settings.user = s.user;
        settings.password = s.password;
        settings.database = db.name();
        connection.setSettings(settings);
        connection.connect();
        // Drops answers and shown texts from earlier tests, which would otherwise answer or fail
        // this one.
        Dialogs::resetScript();
    }
    // In the statements, &list stands for the ids passed in and :keep for the id of the chosen
    // candidate. With "1,2" and id 1 kept, the last statement deletes row 2 only.
    bool merge(const QString &list)
    {
        PgMergeDatabase mdb(connection);
        return AskMerge(mdb, QStringLiteral("Fusion"), QStringLiteral("Lequel garder ?"), list,
                        QStringLiteral("SELECT id, nom FROM m WHERE id IN (&list) ORDER BY id"), {},
                        QStringLiteral("SELECT * FROM m WHERE id=:keep"),
                        QStringLiteral("SELECT * FROM m WHERE id IN (&list) AND id<>:keep ORDER BY id"),
                        QStringLiteral("DELETE FROM m WHERE id IN (&list) AND id<>:keep"));
    }
    TestDatabase db;
    db::PgConnection connection;
};

} // namespace

TEST(PgMergeDatabase, KeptRowTakesMissingValuesAndOthersGo)
{
    MergeFixture f;
    Dialogs::queueAnswer(QStringLiteral("0")); // keep the first candidate, id 1
    ASSERT_TRUE(f.merge(QStringLiteral("1,2")));
    // In SQL, joining with a NULL gives NULL, so this comparison also proves that code and date
    // were both filled. The name was present and stays "Dupont".
    EXPECT_EQ(f.db.scalar("SELECT nom || '|' || code || '|' || born FROM m WHERE id=1"),
              QStringLiteral("Dupont|X1|1970-05-01"));
    EXPECT_EQ(f.db.scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM m"), QStringLiteral("1,3"));
}

TEST(PgMergeDatabase, ServerFailureRollsBackAndShowsItsSqlState)
{
    MergeFixture f;
    f.db.exec("INSERT INTO ref VALUES (2)"); // row 2 cannot be deleted
    Dialogs::queueAnswer(QStringLiteral("0"));
    EXPECT_FALSE(f.merge(QStringLiteral("1,2")));
    ASSERT_FALSE(Dialogs::shownTexts().isEmpty());
    // 23503 is PostgreSQL's code for a foreign key violation, here raised by the row in ref.
    EXPECT_TRUE(Dialogs::shownTexts().last().startsWith(QStringLiteral("Erreur SQL (23503)")))
        << Dialogs::shownTexts().last().toStdString();
    // Nothing changed: not even the kept row's filled values.
    EXPECT_EQ(f.db.scalar("SELECT coalesce(code, '<null>') FROM m WHERE id=1"), QStringLiteral("<null>"));
    EXPECT_EQ(f.db.scalar("SELECT count(*) FROM m"), QStringLiteral("3"));
}

TEST(PgMergeDatabase, InsideACallersTransactionTheMergeIsASavepoint)
{
    MergeFixture f;
    // The caller's transaction decides: rolled back, the merge goes with it.
    {
        db::DbTransaction outer(f.connection);
        Dialogs::queueAnswer(QStringLiteral("0"));
        ASSERT_TRUE(f.merge(QStringLiteral("1,2"))) << Dialogs::shownTexts().join("|").toStdString();
        // The merge must not have ended the caller's transaction. The block then closes without a
        // commit, and all three rows are back.
        EXPECT_TRUE(f.connection.inTransaction());
    }
    EXPECT_EQ(f.db.scalar("SELECT count(*) FROM m"), QStringLiteral("3"));
    // A failed merge takes only its own work back; the caller's goes on and commits.
    {
        db::DbTransaction outer(f.connection);
        f.connection.exec(QStringLiteral("UPDATE m SET nom='Caller' WHERE id=3"));
        // Goes through the test database's own session, not the caller's, so the outer transaction
        // has no part in it.
        f.db.exec("INSERT INTO ref VALUES (2)");
        Dialogs::queueAnswer(QStringLiteral("0"));
        EXPECT_FALSE(f.merge(QStringLiteral("1,2")));
        // After an error PostgreSQL refuses further statements until a rollback. This one succeeds
        // only if the failed merge went back to its savepoint.
        f.connection.exec(QStringLiteral("UPDATE m SET code='after' WHERE id=3"));
        outer.commit();
    }
    EXPECT_EQ(f.db.scalar("SELECT nom || '|' || code FROM m WHERE id=3"), QStringLiteral("Caller|after"));
    EXPECT_EQ(f.db.scalar("SELECT coalesce(code, '<null>') FROM m WHERE id=1"), QStringLiteral("<null>"));
    EXPECT_EQ(f.db.scalar("SELECT count(*) FROM m"), QStringLiteral("3"));
}
