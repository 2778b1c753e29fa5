// The table model over a query: what views see, and editing that posts per row.

#include "DbTestSupport.h"

#include "platform/db/DatasetModel.h"
#include "platform/ui/ModelFields.h"
#include "platform/db/PgQuery.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kest::db;
using kest::test::TestDatabase;
using kest::test::connectTo;

namespace {

// Gives each test its own two-row table and an open query on it, with id, title, share and active
// as columns 0 to 3. Members are destroyed in reverse order, so the query goes before its
// connection and the connection before the database; keep them declared in this order.
struct ModelFixture {
    TestDatabase db;
    std::unique_ptr<PgConnection> conn;
    PgQuery query;
    ModelFixture()
    {
        db.exec("CREATE TABLE w (id serial PRIMARY KEY, title text NOT NULL, "
                "share numeric DEFAULT 50, active bool DEFAULT true);"
                "INSERT INTO w (title, share, active) VALUES ('One', 10, true), ('Two', NULL, false)");
        conn = connectTo(db);
        query.setConnection(conn.get());
        query.setSql(QStringLiteral("SELECT * FROM w ORDER BY id"));
        query.open();
    }
};

} // namespace

TEST(DatasetModel, ShowsRowsTypedValuesAndCaptions)
{
    ModelFixture f;
    DatasetModel model(&f.query);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The caption is set under TITLE and shows on the column title: field names match without
    // regard to case.
    model.setCaption(QStringLiteral("TITLE"), QStringLiteral("Titre"));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Titre"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("share"));
    // Grids read the field's own name and type, whatever the caption says.
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, kest::ui::FieldNameRole).toString(), QStringLiteral("title"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, kest::ui::FieldTypeRole).toInt(), int(QMetaType::Double));
    EXPECT_EQ(model.data(model.index(0, 2)), QVariant(10.0));
    EXPECT_FALSE(model.data(model.index(1, 2)).isValid()); // NULL shows nothing
    EXPECT_EQ(model.data(model.index(1, 3), Qt::CheckStateRole), QVariant(Qt::Unchecked));

    // The model isn't told about the new statement. It follows the query when that is reopened,
    // and its row and column counts change with it.
    f.query.setSql(QStringLiteral("SELECT title FROM w WHERE false"));
    f.query.open();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 1);
}

TEST(DatasetModel, EditsArePostedWhenAnotherRowIsEdited)
{
    ModelFixture f;
    DatasetModel model(&f.query);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy failed(&model, &DatasetModel::postFailed);

    EXPECT_TRUE(model.setData(model.index(0, 1), QStringLiteral("One, edited")));
    EXPECT_TRUE(model.setData(model.index(0, 2), QString())); // emptied number → NULL
    // Both edits of the first row are still pending, so the server has the old title. Editing the
    // second row posts them together.
    EXPECT_EQ(f.db.scalar("SELECT title FROM w WHERE id = 1"), "One");
    EXPECT_TRUE(model.setData(model.index(1, 3), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(f.db.scalar("SELECT title || '/' || coalesce(share::text, 'null') FROM w WHERE id = 1"),
              "One, edited/null");
    EXPECT_TRUE(model.submitRow());
    EXPECT_EQ(f.db.scalar("SELECT active FROM w WHERE id = 2"), "t");

    // A refused post keeps the edit and says why.
    EXPECT_TRUE(model.setData(model.index(1, 1), QVariant()));
    EXPECT_FALSE(model.submitRow());
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(model.lastError().contains(u"title")) << model.lastError().toStdString();
    EXPECT_EQ(f.query.state(), DatasetState::Edit);
    // Moving to another row would first have to post the pending one, which is still refused, so
    // this edit fails until cancelRow drops the change and brings "Two" back.
    EXPECT_FALSE(model.setData(model.index(0, 1), QStringLiteral("blocked")));
    model.cancelRow();
    EXPECT_EQ(model.data(model.index(1, 1)).toString(), QStringLiteral("Two"));
}

TEST(DatasetModel, InsertAndRemoveRowsGoThroughTheQuery)
{
    ModelFixture f;
    DatasetModel model(&f.query);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(model.insertRows(2, 1));
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_TRUE(model.setData(model.index(2, 1), QStringLiteral("Three")));
    EXPECT_TRUE(model.submitRow());
    // Just the title was set. The serial had given 1 and 2 to the seed rows, so the new row reads
    // back id 3.
    EXPECT_EQ(model.data(model.index(2, 0)), QVariant(3));
    EXPECT_EQ(model.data(model.index(2, 2)), QVariant(50.0)); // server default read back
    // Removal deletes the rows on the server at once, without a submit.
    ASSERT_TRUE(model.removeRows(0, 2));
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(f.db.scalar("SELECT string_agg(title, ',') FROM w"), "Three");
}
