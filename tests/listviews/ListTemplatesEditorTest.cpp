/*
 * Drives the list template editor against a test database and compares what the editor reports
 * with what the tables listtemplates and ltfields hold. Templates are seeded with addTemplate, an
 * editor is opened on one of them through the fixture, and written data is read back by SQL, so a
 * tick kept in memory but not stored would be caught. The first test carries an edited template on
 * into TfrmSmartList, which ties the ticks to the columns of the generated query. Deletion is
 * checked from the dialog and through DeleteListTemplate, where a server refusal must undo the
 * whole.
 */
#include "ListFixture.h"

#include "listviews/ListTemplatesEditor.h"
#include "listviews/dbWorks.h"
#include "platform/db/DbError.h"
#include "platform/ui/DataGrid.h"

#include <QPointer>

using namespace kest::listviews;
using kest::test::ListTest;
using kest::ui::Dialogs;

namespace {

class EditorTest : public ListTest
{
protected:
    // current is the id of the template to show first; showList=false leaves out the list of
    // templates and ties the window to that one.
    std::unique_ptr<TFListTemplatesEditor> open(int current, bool showList = true)
    {
        auto e = std::make_unique<TFListTemplatesEditor>(nullptr, module->dm->PgConnection1, "oeu",
                                                         [] { return QString::fromUtf8("Œuvres"); }, "oeu", "dbworks", &BuildWorksTable, current, showList);
        // The returned unique_ptr owns the window. With delete-on-close left on, closing it would
        // free it once and the pointer a second time.
        e->setAttribute(Qt::WA_DeleteOnClose, false);
        return e;
    }

    /// The stored fields of a template, sorted.
    QStringList stored(int id)
    {
        // Sorting in SQL keeps the expectations independent of insertion order. SkipEmptyParts
        // makes an empty result an empty list instead of a list holding one empty name.
        return db.scalar(QStringLiteral("SELECT string_agg(fieldname, ',' ORDER BY fieldname) FROM ltfields "
                                        "WHERE idlisttemplate=%1").arg(id))
            .split(',', Qt::SkipEmptyParts);
    }
};

} // namespace

TEST_F(EditorTest, NewTemplateHoldsTheKeyFieldAndTicksRoundTripToTheList)
{
    // A template exists and is shown first, so NewTemplate also has to move the editor over to the
    // new one.
    const int other = addTemplate("zzz", "oeu", {"idoeu"});
    auto editor = open(other);
    EXPECT_EQ(editor->windowTitle(), "List templates for Œuvres");
    const int id = editor->NewTemplate();
    ASSERT_GT(id, 0);
    // In SQL, joining NULL with || gives NULL for the whole text, hence the COALESCE: a new
    // template has no name until RenameTemplate.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT maintable || '/' || virtualtablename || '/' || "
                                       "COALESCE(name, '<null>') FROM listtemplates WHERE idlisttemplate=%1").arg(id)),
              "oeu/oeu/<null>");
    EXPECT_EQ(stored(id), QStringList{"idoeu"});
    EXPECT_TRUE(editor->IsPresent("idoeu"));
    EXPECT_FALSE(editor->IsPresent("titrelong"));
    editor->RenameTemplate("mine");

    // Ticking and unticking leaves nothing; ticking again stores one row.
    EXPECT_TRUE(editor->SetPresent("iswc", true));
    EXPECT_TRUE(editor->SetPresent("iswc", false));
    EXPECT_EQ(stored(id), QStringList{"idoeu"});
    EXPECT_TRUE(editor->SetPresent("titrelong", true));
    EXPECT_TRUE(editor->SetPresent("iswc", true));
    // The names come back alphabetically, so this says what is stored but not in which order it
    // was ticked; the column list below does that.
    EXPECT_EQ(stored(id), (QStringList{"idoeu", "iswc", "titrelong"}));
    // The key field cannot be unticked.
    EXPECT_FALSE(editor->SetPresent("idoeu", false));
    EXPECT_TRUE(editor->IsPresent("idoeu"));
    EXPECT_EQ(stored(id), (QStringList{"idoeu", "iswc", "titrelong"}));

    // The list built from the template shows what was ticked, in the order ticked.
    TfrmSmartList frame;
    TSmartListHelper_Works::Reset();
    db.exec("INSERT INTO oeu (idoeu, titrelong, iswc) VALUES (5, 'Nuit', 'T-1')");
    ASSERT_TRUE(frame.SetupList(id, BuildWorksTable(), "o", "Software\\Zel\\DiDedi\\ListWorks",
                                &TSmartListHelper_Works::AddFieldCallback, {}, {}, {}, {}, "dbWorks", {}, false));
    // Element 1 of the split is the column list. idoeu brings the computed idoeu_islost along, and
    // the highlight column comes last without being in the template. iswc was ticked first, but
    // unticking lost its place, so it follows titrelong.
    EXPECT_EQ(frame.qList->sql().split("\r\n").at(1),
              "o.idoeu, o.workstatus = 1 AS idoeu_islost, o.titrelong, o.iswc, oghl.idgroupe IS NOT NULL AS List_Highlight1");
    EXPECT_EQ(column(frame.qList, "titrelong"), QStringList{"Nuit"});
}

TEST_F(EditorTest, TicksFollowTheTemplateShownAndSwitchingNeverWrites)
{
    // One field differs in case from the table's name for it and one is unknown to the works
    // table: the first must count as ticked, the second must not appear.
    const int a = addTemplate("a", "oeu", {"idoeu", "TITRELONG", "nolongerthere"});
    const int b = addTemplate("b", "oeu", {"idoeu", "iswc"});
    addTemplate("rights", "rights", {"idright"});
    auto editor = open(a);
    EXPECT_TRUE(editor->IsPresent("titrelong")); // stored with another case
    EXPECT_FALSE(editor->IsPresent("nolongerthere"));
    for (const auto &r : editor->vtFields->rows())
        EXPECT_NE(r.fieldname, "nolongerthere");
    // There are 36 rows although the template stores three names: the grid shows the fields that
    // can be ticked, not those that are.
    EXPECT_EQ(editor->vtFields->rowCount(), 36);

    // The row ids are part of the text, so fields deleted and inserted again under new ids would
    // show up as a change too.
    const QString before = db.scalar("SELECT string_agg(idltfield || fieldname, ',' ORDER BY idltfield) FROM ltfields");
    ASSERT_TRUE(editor->SelectTemplate(b));
    EXPECT_FALSE(editor->IsPresent("titrelong"));
    EXPECT_TRUE(editor->IsPresent("iswc"));
    ASSERT_TRUE(editor->SelectTemplate(a));
    EXPECT_TRUE(editor->IsPresent("titrelong"));
    EXPECT_FALSE(editor->SelectTemplate(999));
    EXPECT_EQ(db.scalar("SELECT string_agg(idltfield || fieldname, ',' ORDER BY idltfield) FROM ltfields"), before);
    // Only the templates of this kind of list, by name.
    EXPECT_EQ(column(editor->qListTemplates, "name"), (QStringList{"a", "b"}));
}

TEST_F(EditorTest, OpeningWithoutTheListShowsOneTemplateAndAnUnknownIdTheFirst)
{
    addTemplate("b", "oeu", {"idoeu"});
    const int a = addTemplate("a", "oeu", {"idoeu"});
    auto single = open(a, false);
    EXPECT_EQ(single->windowTitle(), "List templates for Œuvres - a");
    EXPECT_FALSE(single->vTemplates->isVisibleTo(single.get()));
    // No template has this id. The editor falls back to the first by name, which is "a" although
    // "b" was added before it.
    auto unknown = open(12345);
    EXPECT_EQ(unknown->CurrentTemplateId(), a);
}

TEST_F(EditorTest, DeletionAsksAndRemovesTheTemplateWithItsFieldsAtOnce)
{
    const int a = addTemplate("a", "oeu", {"idoeu", "titrelong"});
    const int b = addTemplate("b", "oeu", {"idoeu"});
    auto editor = open(a);

    // The question is asked inside DeleteTemplate, so its answer has to be queued before the call.
    Dialogs::queueAnswer("Cancel");
    EXPECT_FALSE(editor->DeleteTemplate());
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Delete this list template ?"});
    EXPECT_EQ(stored(a).size(), 2);

    Dialogs::queueAnswer("Yes");
    EXPECT_TRUE(editor->DeleteTemplate());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM listtemplates WHERE idlisttemplate=%1").arg(a)), "0");
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM ltfields WHERE idlisttemplate=%1").arg(a)), "0");
    EXPECT_EQ(editor->CurrentTemplateId(), b);

    // A refused deletion of the template row keeps its fields too.
    db.exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'locked'; END $$");
    // The trigger makes the delete on listtemplates fail, so fields already removed in the same
    // operation have to come back with the rollback.
    db.exec("CREATE TRIGGER refuse BEFORE DELETE ON listtemplates FOR EACH ROW EXECUTE FUNCTION refuse()");
    EXPECT_THROW(DeleteListTemplate(*module->dm->PgConnection1, b), kest::db::DbError);
    EXPECT_EQ(stored(b), QStringList{"idoeu"});
    // A transaction left open after the error would make PostgreSQL refuse further statements on
    // this connection until a rollback.
    EXPECT_FALSE(module->dm->PgConnection1->inTransaction());
}
