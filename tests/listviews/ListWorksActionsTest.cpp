// The works list's actions against a seeded database: the menu and its enabling,
// the navigator, deleting, duplicating, opening, merging, templates, the payout
// check and static groups.
#include "ListFixture.h"
#include "OpenWindows.h"
#include "WorksCatalogue.h"

#include "core/Utils.h"
#include "listviews/ListTemplatesEditor.h"
#include "listviews/ListWorks.h"
#include "platform/ui/DataGrid.h"
#include "records/AppliquerModeleOeuvre.h"
#include "records/FusionnerOeuvres.h"
#include "statements/VerifReversements.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <QPointer>

#include <algorithm>
#include <set>

using namespace kest::listviews;
using kest::test::ListTest;
using kest::ui::Dialogs;

namespace {

// Starts from the seeded catalogue and a "default" template, and replaces the record windows by a
// log, so a test can tell what would have been opened without creating those windows.
class WorksActionsTest : public ListTest
{
protected:
    void SetUp() override
    {
        ListTest::SetUp();
        kest::test::seedWorksCatalogue(db);
        addTemplate("default", "oeu", {"idoeu", "titrelong"});
        // The registered functions note the key and the id, as in "idoeu 3", and return no window.
        for (const char *key : {"idoeu", "idgroupe"})
            kest::core::RegisterRecordForm(QLatin1String(key), [this, key](int id) -> QWidget * {
                opened << QStringLiteral("%1 %2").arg(QLatin1String(key)).arg(id);
                return nullptr;
            });
    }

    void TearDown() override
    {
        // The registered functions and some RunModal handlers capture the fixture or a test's
        // local variables, so they are removed before those objects are gone.
        kest::core::UnregisterRecordForm("idoeu");
        kest::core::UnregisterRecordForm("idgroupe");
        kest::records::TFFusionOeuvres::RunModal = {};
        // Windows opened by an action belong to no unique_ptr in the test, so they are deleted
        // here, before the base class takes its part down.
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        // Objects released with deleteLater live until this event is delivered; sending it here
        // keeps them from outlasting the test.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ListTest::TearDown();
    }

    // The window comes back already searched, so a test can select works at once. Ownership lies
    // with the unique_ptr, hence no delete-on-close.
    std::unique_ptr<TFListWorks> open()
    {
        auto w = std::make_unique<TFListWorks>();
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        EXPECT_TRUE(w->bSearchClick());
        return w;
    }

    static QList<int> ids(const TFListWorks &w)
    {
        QList<int> out;
        kest::db::PgQuery *q = w.frmSmartList1->qList;
        for (int r = 0; r < q->recordCount(); ++r)
            out << q->valueAt(r, q->fieldIndex("idoeu")).toInt();
        // Sorted, so that tests compare which works are listed and not how the list orders them.
        std::sort(out.begin(), out.end());
        return out;
    }

    /// Selects the works, the first one focused.
    static void select(TFListWorks &w, const QList<int> &works)
    {
        kest::ui::DataGrid *v = w.frmSmartList1->vList;
        if (works.isEmpty()) {
            v->clearSelection();
            return;
        }
        QList<int> rows;
        for (int id : works) {
            // A fatal assertion leaves this function only. The calling test goes on, with the
            // selection unchanged, so the failed id is printed here.
            ASSERT_TRUE(v->locate("idoeu", id)) << id;
            // locate moves the focus to the work it finds, which is how its row in the query
            // becomes known. The selection is set once all rows are collected.
            rows << v->focusedSourceRow();
        }
        v->selectSourceRows(rows);
    }

    /// The selected works in the order the grid shows them.
    static QList<int> inGridOrder(TFListWorks &w)
    {
        // Left unsorted, unlike ids, because callers compare it with the order in which works are
        // opened or merged.
        QList<int> out;
        kest::db::PgQuery *q = w.frmSmartList1->qList;
        for (int r : w.frmSmartList1->vList->selectedSourceRows())
            out << q->valueAt(r, q->fieldIndex("idoeu")).toInt();
        return out;
    }

    QString scalar(const QString &sql) const { return db.scalar(sql); }

    // Record windows asked for, in order of opening. Tests clear it between steps when they count
    // from zero.
    QStringList opened;
};

} // namespace

TEST_F(WorksActionsTest, MenuListsTheActionsAndTemplatesAndEnablesThemForTheSelection)
{
    addTemplate("mine", "oeu", {"idoeu", "iswc"});
    // The template without a name must still be offered, under a placeholder text, while the one
    // made for "ad" must not appear among those for works.
    db.exec("INSERT INTO listtemplates (name, maintable) VALUES (NULL, 'oeu'), ('of actors', 'ad')");
    auto w = open();
    // Set after the search in open, so the tick in the menu has to follow this property and not
    // the template the list was built from.
    w->Template = "mine";

    w->PopupActions({}, false);
    QStringList menu;
    for (QAction *a : w->pmActions->actions())
        menu << (a->isSeparator() ? "-" : a->text());
    // The caption of the group action contains the number of selected works, so it is compared
    // with the action itself here and spelled out in the cases below.
    EXPECT_EQ(menu, (QStringList{"Créer une œuvre", "Modifier l'œuvre", "Supprimer une/des œuvre(s)",
                                 "Dupliquer une œuvre", "-", "Fusionner des œuvres", "Appliquer ce modèle",
                                 w->aCreateGroup->text(), "Vérifier les reversements", "-", "List templates"}));
    QStringList templates;
    QString checked;
    for (QAction *a : w->bListTemplates->actions()) {
        templates << (a->isSeparator() ? "-" : a->text());
        // Texts of ticked entries are joined, so a second ticked entry would make the string
        // longer and fail the comparison with "mine".
        if (a->isChecked())
            checked += a->text();
    }
    // The last two entries, the separator and the edit action, are kept out of the sort, so their
    // place at the end is still checked. The upper-case "NO NAME" sorts before the lower-case
    // names.
    std::sort(templates.begin(), templates.end() - 2);
    EXPECT_EQ(templates, (QStringList{"NO NAME (please fix this)", "default", "mine", "-", "Edit list templates"}));
    EXPECT_EQ(checked, "mine");
    // The menu holds the window's own action object, so enabling or renaming aCreateGroup shows in
    // the menu too.
    EXPECT_EQ(w->pmActions->actions().at(7), w->aCreateGroup);

    // Enabling, recomputed at each opening; the group action follows the selection.
    struct Case {
        // Expected state for one selection. Editing, duplicating, applying a template and the
        // payout check need exactly one work; merging is enabled from two on and the group from
        // one on.
        QList<int> selection;
        bool edit, clone, merge, applyTemplate, payouts, group;
        const char *groupCaption;
    };
    const QList<Case> cases = {
        {{}, false, false, false, false, false, false, "Créer un groupe statique avec les 0 œuvre(s) sélectionnée(s)"},
        {{3}, true, true, false, true, true, true, "Créer un groupe statique avec les 1 œuvre(s) sélectionnée(s)"},
        {{1, 3}, false, false, true, false, false, true, "Créer un groupe statique avec les 2 œuvre(s) sélectionnée(s)"},
        {{1, 2, 3}, false, false, true, false, false, true,
         "Créer un groupe statique avec les 3 œuvre(s) sélectionnée(s)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selection.size());
        select(*w, c.selection);
        w->PopupActions({}, false);
        // These three do not depend on the selection. Deleting stays enabled with nothing
        // selected, and the action itself then returns false without asking.
        EXPECT_TRUE(w->aNewWork->isEnabled());
        EXPECT_TRUE(w->aDeleteWorks->isEnabled());
        EXPECT_TRUE(w->aEditListTemplates->isEnabled());
        EXPECT_EQ(w->aEditWork->isEnabled(), c.edit);
        EXPECT_EQ(w->aCloneWork->isEnabled(), c.clone);
        EXPECT_EQ(w->aMergeWorks->isEnabled(), c.merge);
        EXPECT_EQ(w->aApplyTemplate->isEnabled(), c.applyTemplate);
        EXPECT_EQ(w->aVerifyPayouts->isEnabled(), c.payouts);
        EXPECT_EQ(w->aCreateGroup->isEnabled(), c.group);
        EXPECT_EQ(w->aCreateGroup->text(), c.groupCaption);
    }
    // The frame's own menu offers the group too.
    EXPECT_TRUE(w->frmSmartList1->pmSL->actions().contains(w->aCreateGroup));

    // A template of the sub-menu becomes the active one and the list is built from it.
    w->PopupActions({}, false);
    for (QAction *a : w->bListTemplates->actions())
        if (a->text() == "default")
            a->trigger();
    EXPECT_EQ(w->Template, "default");
    // Template alone would change by a plain assignment; the frame's own template name shows that
    // the list was built again.
    EXPECT_EQ(w->frmSmartList1->TemplateName(), "default");
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join("|").toStdString();
}

TEST_F(WorksActionsTest, NavigatorButtonsAreAllTheWindows)
{
    auto w = open();
    // NavBtn_Duplicate is an offset: the hint here and the click further down both address the
    // button as 16 plus it.
    EXPECT_EQ(w->frmSmartList1->vList->navigator()->buttonHint(16 + w->NavBtn_Duplicate), "Dupliquer cette œuvre");
    select(*w, {3});
    for (int button : {6, 9, 12}) {
        // An output parameter through which the handler says that it dealt with the button. It
        // starts as false, so the handler has to set it.
        bool done = false;
        w->WorksNavButtonClick(button, done);
        EXPECT_TRUE(done) << button;
    }
    // Three buttons were handled, yet two record windows were asked for: a button can count as
    // done without opening anything.
    EXPECT_EQ(opened, (QStringList{"idoeu -1", "idoeu 3"}));
    // Delete and duplicate ask first; cancelled, nothing changes.
    Dialogs::queueAnswers({"Cancel", "Cancel"});
    bool done = false;
    w->WorksNavButtonClick(8, done);
    w->WorksNavButtonClick(16 + w->NavBtn_Duplicate, done);
    ASSERT_EQ(Dialogs::shown().size(), 2);
    EXPECT_EQ(Dialogs::shown().at(0).caption, "Suppression d'œuvre(s)");
    EXPECT_EQ(Dialogs::shown().at(1).caption, "Dupliquer une œuvre");
    EXPECT_EQ(scalar("SELECT count(*) FROM oeu"), "12");
}

TEST_F(WorksActionsTest, DeleteRemovesTheSelectedWorksInOneStatementOrNone)
{
    // A log of the rows each DELETE statement removed.
    db.exec(R"(
        CREATE TABLE deletions (ids text);
        CREATE FUNCTION log_deletions() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN INSERT INTO deletions SELECT string_agg(idoeu::text, ',' ORDER BY idoeu) FROM old_rows; RETURN NULL; END $$;
        CREATE TRIGGER oeu_log AFTER DELETE ON oeu REFERENCING OLD TABLE AS old_rows
          FOR EACH STATEMENT EXECUTE FUNCTION log_deletions();
    )");
    auto w = open();

    // Nothing selected: nothing asked, nothing deleted.
    select(*w, {});
    EXPECT_FALSE(w->aDeleteWorksExecute());
    EXPECT_TRUE(Dialogs::shown().isEmpty());

    // Cancel keeps them.
    select(*w, {1, 4, 123});
    Dialogs::queueAnswer("Cancel");
    EXPECT_FALSE(w->aDeleteWorksExecute());
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown().at(0).kind, "confirm");
    EXPECT_EQ(Dialogs::shown().at(0).text,
              "Voulez-vous vraiment supprimer cette/ces œuvre(s) ?\r\nCette opération est irréversible.");
    // A statement trigger fires even when no row is deleted, so an empty log means that no DELETE
    // reached the server at all.
    EXPECT_EQ(scalar("SELECT count(*) FROM deletions"), "0");

    // A refusal by the server on one of them deletes none; the list is searched again.
    db.exec(R"(
        CREATE FUNCTION refuse_four() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN IF OLD.idoeu = 4 THEN RAISE EXCEPTION 'work 4 is kept'; END IF; RETURN OLD; END $$;
        CREATE TRIGGER oeu_refuse BEFORE DELETE ON oeu FOR EACH ROW EXECUTE FUNCTION refuse_four();
        INSERT INTO oeu (idoeu, titrelong) VALUES (300, 'Written meanwhile');
    )");
    // Dialogs shown so far stay in the record until it is reset. After this the count of two means
    // the question and the error message.
    Dialogs::resetScript();
    Dialogs::queueAnswer("Yes");
    EXPECT_FALSE(w->aDeleteWorksExecute());
    ASSERT_EQ(Dialogs::shown().size(), 2);
    EXPECT_TRUE(Dialogs::shown().at(1).text.startsWith("Erreur: ")) << Dialogs::shown().at(1).text.toStdString();
    EXPECT_TRUE(Dialogs::shown().at(1).text.contains("work 4 is kept"));
    EXPECT_EQ(scalar("SELECT string_agg(idoeu::text, ',' ORDER BY idoeu) FROM oeu WHERE idoeu IN (1, 4, 123)"),
              "1,4,123");
    // The list was filled before work 300 existed, so its presence proves a new search after the
    // failed deletion.
    EXPECT_TRUE(ids(*w).contains(300));

    // Accepted: one statement deletes the three (their lines go with them), and the
    // list no longer shows them.
    db.exec("DROP TRIGGER oeu_refuse ON oeu");
    // The list has been searched again since the last selection, so the works are selected anew.
    select(*w, {1, 4, 123});
    Dialogs::resetScript();
    Dialogs::queueAnswer("Yes");
    EXPECT_TRUE(w->aDeleteWorksExecute());
    EXPECT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(scalar("SELECT string_agg(ids, '|') FROM deletions"), "1,4,123");
    EXPECT_EQ(scalar("SELECT count(*) FROM copyrightad WHERE idoeu=1"), "0");
    const QList<int> left = ids(*w);
    for (int id : {1, 4, 123})
        EXPECT_FALSE(left.contains(id)) << id;
    // The default list began with ten works; three were deleted and work 300 was added: 10 - 3 + 1
    // = 8.
    EXPECT_EQ(left.size(), 8);
}

TEST_F(WorksActionsTest, DuplicateCopiesTheWorkWithItsLinesUnderEachTitle)
{
    // Work 1 with every column the copy clears, a royalty row and a line under another.
    db.exec(R"(
        UPDATE oeu SET codecocv='CC1', codezuuwi='ZW-1', alreadyregistered=TRUE, iswc='T-1', cotage='A12-3',
          datedepotsacem='2024-01-01', depotsacem='D1', numexporthrf2=7, repipi1='1', reprole1='A', repipi2='2',
          repnom2='B', reprole2='C', repipi3='3', repnom3='C', reprole3='E', soustitre='Sous', soustitre3='Sous 3',
          creator='someone', created='2020-01-01' WHERE idoeu=1;
        INSERT INTO royaltiesad (idoeu, idad, qpdep) VALUES (1, 3, 12.5);
        UPDATE copyrightad SET parent=(SELECT min(idcopyright) FROM copyrightad WHERE idoeu=1)
          WHERE idoeu=1 AND idad=4;
    )");
    auto w = open();
    select(*w, {1});

    // One title: one work, no group, its window opened.
    Dialogs::queueAnswer("  La nuit (bis)  \n");
    const QList<int> one = w->aCloneWorkExecute();
    ASSERT_EQ(one.size(), 1);
    const QString copy = QString::number(one.first());
    ASSERT_EQ(Dialogs::shown().size(), 2);
    EXPECT_EQ(Dialogs::shown().at(0).kind, "prompt");
    EXPECT_EQ(Dialogs::shown().at(0).caption, "Dupliquer une œuvre");
    EXPECT_EQ(Dialogs::shown().at(0).text, "Saisissez les titres des œuvres à créer, un par ligne");
    EXPECT_EQ(Dialogs::shown().at(1).kind, "alert");
    EXPECT_EQ(Dialogs::shown().at(1).caption, "Dupliquer une œuvre");
    EXPECT_EQ(Dialogs::shown().at(1).text, "1 œuvre(s) créée(s)");
    EXPECT_EQ(opened, QStringList{"idoeu " + copy});
    // Two groups come with the seeded catalogue. A single copy adds none.
    EXPECT_EQ(scalar("SELECT count(*) FROM groupes"), "2");

    // The copy keeps the work's own data, not its registrations, deposits or author.
    EXPECT_EQ(scalar("SELECT concat_ws('|', titrelong, interprete, fromalbum, contrattiredufilm, idsociete, "
                     "idthirdparty, observations, creator = SESSION_USER, created > now() - interval '1 hour') "
                     "FROM oeu WHERE idoeu=" + copy),
              "La nuit (bis)|Jean Martin|Best of|Le grand film|1|1|note urgente|t|t");
    // concat_ws leaves out NULLs, so an empty result means that none of these columns holds a
    // value. Even alreadyregistered=false would appear, as f.
    EXPECT_EQ(scalar("SELECT concat_ws('|', cocv, codecocv, codezuuwi, alreadyregistered, iswc, cotage, "
                     "datedepotsacem, depotsacem, idimport, numexporthrf2, repipi1, repnom1, reprole1, repipi2, "
                     "repnom2, reprole2, repipi3, repnom3, reprole3, soustitre, soustitre3, lyrics) FROM oeu "
                     "WHERE idoeu=" + copy),
              "");
    // The key belongs to the new title: "La nuit (bis)" without blanks, brackets and capitals. A
    // key copied from the source would read "lanuit".
    EXPECT_EQ(scalar("SELECT titlekey FROM oeu WHERE idoeu=" + copy), "lanuitbis");
    // Its copyright lines are the source's, none under another; its royalty rows too.
    const QString lines = "SELECT string_agg(concat_ws('/', idad, role, perfowned, mechowned), ' ' ORDER BY idad) "
                          "FROM copyrightad WHERE idoeu=";
    EXPECT_EQ(scalar(lines + copy), scalar(lines + "1"));
    // A parent carried over unchanged would point to a line of work 1, so the copied line stands
    // on its own, while the source keeps its link as the next check shows.
    EXPECT_EQ(scalar("SELECT count(*) FROM copyrightad WHERE idoeu=" + copy + " AND parent IS NOT NULL"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM copyrightad WHERE idoeu=1 AND parent IS NOT NULL"), "1");
    EXPECT_EQ(scalar("SELECT string_agg(idad || '/' || qpdep, ' ') FROM royaltiesad WHERE idoeu=" + copy), "3/12.5");
    // The source is untouched.
    EXPECT_EQ(scalar("SELECT concat_ws('|', titrelong, codecocv, codezuuwi, alreadyregistered) FROM oeu WHERE idoeu=1"),
              "La nuit|CC1|ZW-1|t");

    // Three lines, one blank: two works in a new temporary group, whose window opens.
    opened.clear();
    Dialogs::resetScript();
    // Windows line breaks, a line of blanks and blanks around a title in one answer: what remains
    // is "Un" and "Deux".
    Dialogs::queueAnswer("Un\r\n   \r\n Deux ");
    const QList<int> two = w->aCloneWorkExecute();
    ASSERT_EQ(two.size(), 2);
    // Group ids grow, so the highest one is the group just made.
    const QString group = scalar("SELECT max(idgroupe) FROM groupes");
    // With || a boolean is written out as true, whereas concat_ws in the checks above gives t.
    EXPECT_EQ(scalar("SELECT nom || '|' || istemporary FROM groupes WHERE idgroupe=" + group),
              "Duplication de l'œuvre 1|true");
    // Sorted by id, which shows that the works were created in the order in which the titles were
    // typed.
    EXPECT_EQ(scalar("SELECT string_agg(o.titrelong, ',' ORDER BY o.idoeu) FROM oegroupes og JOIN oeu o "
                     "ON o.idoeu=og.idoeu WHERE og.idgroupe=" + group),
              "Un,Deux");
    EXPECT_EQ(scalar(lines + QString::number(two.last())), scalar(lines + "1"));
    EXPECT_EQ(Dialogs::shown().last().text, "2 œuvre(s) créée(s)");
    // With a group, its window is opened in place of one window for each copy.
    EXPECT_EQ(opened, QStringList{"idgroupe " + group});

    // Nothing but blank lines: nothing is made, not even an empty group.
    opened.clear();
    Dialogs::resetScript();
    Dialogs::queueAnswer("\n \n");
    EXPECT_TRUE(w->aCloneWorkExecute().isEmpty());
    // The highest group id is still that of the previous step, so no group was created before the
    // titles were found to be blank. The closing message appears all the same, with a count of 0.
    EXPECT_EQ(scalar("SELECT max(idgroupe) FROM groupes"), group);
    EXPECT_EQ(Dialogs::shown().last().text, "0 œuvre(s) créée(s)");
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(WorksActionsTest, AFailingDuplicateLeavesNothing)
{
    // The trigger lets "Fine" through and rejects "Boom", so the failure comes after one copy has
    // already been inserted.
    db.exec(R"(
        CREATE FUNCTION refuse_boom() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN IF NEW.titrelong = 'Boom' THEN RAISE EXCEPTION 'no boom'; END IF; RETURN NEW; END $$;
        CREATE TRIGGER oeu_boom BEFORE INSERT ON oeu FOR EACH ROW EXECUTE FUNCTION refuse_boom();
    )");
    auto w = open();
    select(*w, {1});
    const QString before = scalar("SELECT (SELECT count(*) FROM oeu) || '/' || (SELECT count(*) FROM groupes) || '/' "
                                  "|| (SELECT count(*) FROM copyrightad) || '/' || (SELECT count(*) FROM oegroupes)");
    Dialogs::queueAnswer("Fine\nBoom");
    EXPECT_TRUE(w->aCloneWorkExecute().isEmpty());
    // The prompt for the titles and the error; no message about created works comes in between.
    ASSERT_EQ(Dialogs::shown().size(), 2);
    EXPECT_EQ(Dialogs::shown().at(1).icon, Dialogs::Icon::Error);
    EXPECT_TRUE(Dialogs::shown().at(1).text.contains("no boom")) << Dialogs::shown().at(1).text.toStdString();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM oeu) || '/' || (SELECT count(*) FROM groupes) || '/' "
                     "|| (SELECT count(*) FROM copyrightad) || '/' || (SELECT count(*) FROM oegroupes)"),
              before);
    // The session is usable afterwards.
    Dialogs::resetScript();
    // After an error PostgreSQL refuses commands until the transaction is rolled back, so a
    // successful copy shows that the rollback took place.
    Dialogs::queueAnswer("Fine");
    EXPECT_EQ(w->aCloneWorkExecute().size(), 1);
}

TEST_F(WorksActionsTest, OpeningSixWorksOrMoreAsksFirst)
{
    auto w = open();
    // Five is the highest number opened without a question; the sixth work brings it up.
    select(*w, {1, 2, 3, 4, 5});
    w->EditWorks();
    EXPECT_TRUE(Dialogs::shown().isEmpty());
    EXPECT_EQ(opened.size(), 5);

    opened.clear();
    select(*w, {1, 2, 3, 4, 5, 8});
    Dialogs::queueAnswer("Cancel");
    w->EditWorks();
    EXPECT_TRUE(opened.isEmpty());
    Dialogs::queueAnswer("Yes");
    w->EditWorks();
    // The record was not reset between the two calls, so it holds the cancelled question and the
    // accepted one.
    ASSERT_EQ(Dialogs::shown().size(), 2);
    EXPECT_EQ(Dialogs::shown().at(0).text, "Voulez-vous vraiment ouvrir 6 fiches œuvres ?");
    EXPECT_EQ(Dialogs::shown().at(0).caption, "Confirmation");
    QStringList expected;
    // The windows open in the order the grid shows, whatever order the ids were passed to select
    // in.
    for (int id : inGridOrder(*w))
        expected << "idoeu " + QString::number(id);
    EXPECT_EQ(opened, expected);
}

TEST_F(WorksActionsTest, AWorkTheMergeDeletedLeavesTheList)
{
    auto w = open();
    // Takes the place of showing the merge dialog and deletes a work as a merge would. What
    // remains under test is what the list does once the dialog has closed.
    kest::records::TFFusionOeuvres::RunModal = [this](kest::records::TFFusionOeuvres &) {
        db.exec("DELETE FROM oeu WHERE idoeu = 8");
    };
    select(*w, {8, 3});
    EXPECT_TRUE(w->aMergeWorksExecute());
    // The function captures the fixture, so it is dropped as soon as it has served; TearDown
    // clears it again in case an assertion ends the test earlier.
    kest::records::TFFusionOeuvres::RunModal = nullptr;
    // The row was deleted on the server and not through the list, so it can have gone only by a
    // new search.
    EXPECT_FALSE(ids(*w).contains(8));
    EXPECT_TRUE(ids(*w).contains(3));
}

TEST_F(WorksActionsTest, MergeTemplatePayoutsAndGroupActOnTheSelectedWorks)
{
    auto w = open();

    // Merge: exactly two rows, given in the grid's order.
    QList<int> merged;
    // Notes the two works the dialog was given. They are read from positions 1 and 2 of
    // DesOeuvres, not from 0.
    kest::records::TFFusionOeuvres::RunModal = [&merged](kest::records::TFFusionOeuvres &d) {
        merged = {d.DesOeuvres[1].idoeu, d.DesOeuvres[2].idoeu};
    };
    select(*w, {8, 1, 3});
    w->PopupActions({}, false);
    EXPECT_TRUE(w->aMergeWorks->isEnabled());
    // The menu enables merging from two works on, but the action demands exactly two. With three
    // selected it is therefore enabled, explains itself in a message and returns false without
    // opening the dialog.
    EXPECT_FALSE(w->aMergeWorksExecute());
    ASSERT_EQ(Dialogs::shownTexts(), QStringList{"Vous devez sélectionner exactement 2 oeuvres (avec Ctrl + clic)"});
    EXPECT_TRUE(merged.isEmpty());
    select(*w, {8, 3});
    // Read before the merge, because the list is searched again afterwards and its selection need
    // not survive that.
    const QList<int> order = inGridOrder(*w);
    w->aMergeWorksExecute();
    EXPECT_EQ(merged, order);
    // Comparing with order alone would also hold if both lists were wrong in the same way, for
    // instance empty; the set fixes which works are meant.
    EXPECT_EQ(std::set<int>(merged.begin(), merged.end()), (std::set<int>{3, 8}));

    // Apply template: the focused work is the template.
    select(*w, {3});
    w->aApplyTemplateExecute();
    kest::records::TFAppliquerModeleOeuvre *apply = nullptr;
    // The action does not hand back the window it opens, so it is looked up among the
    // application's windows. TearDown deletes it.
    for (QWidget *x : kest::core::ApplicationWindows())
        if (auto *a = qobject_cast<kest::records::TFAppliquerModeleOeuvre *>(x))
            apply = a;
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->qOeuSrc->field("idoeu").asInteger(), 3);

    // Payout check of the focused work, shown and freed.
    int checked = 0;
    // A QPointer becomes null when its object is destroyed. It can therefore show that the form is
    // gone after the action without touching freed memory.
    QPointer<QWidget> shown;
    // Called with the prepared form in place of showing it. The local variables it captures by
    // reference live as long as the window w is used here.
    w->runPayoutCheck = [&](kest::statements::TFVerifReversements &v) {
        checked = v.idoeu;
        shown = &v;
    };
    select(*w, {2});
    w->aVerifyPayoutsExecute();
    EXPECT_EQ(checked, 2);
    EXPECT_TRUE(shown.isNull());

    // Static group of the selection.
    select(*w, {2, 3});
    w->aCreateGroupExecute();
    const QString group = scalar("SELECT max(idgroupe) FROM groupes");
    // A NULL in istemporary would turn the whole joined text into NULL, so COALESCE reads it as
    // false. A group made from a selection must not be temporary, unlike the one made by
    // duplicating.
    EXPECT_EQ(scalar("SELECT nom || '|' || COALESCE(istemporary, false) FROM groupes WHERE idgroupe=" + group),
              "Nouveau groupe|false");
    EXPECT_EQ(scalar("SELECT string_agg(idoeu::text, ',' ORDER BY idoeu) FROM oegroupes WHERE idgroupe=" + group),
              "2,3");
    EXPECT_EQ(opened, QStringList{"idgroupe " + group});
}

TEST_F(WorksActionsTest, EditListTemplatesOpensTheActiveTemplateOrRefuses)
{
    const int mine = addTemplate("mine", "oeu", {"idoeu", "iswc"});
    addTemplate("other", "ad", {"idad"});
    auto w = open();
    // A template of this name exists, but for the table "ad", so for the works list it counts as
    // not found.
    w->Template = "other";
    w->aEditListTemplatesExecute();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Template other not found"});
    EXPECT_TRUE(kest::test::openWindowsOf<TFListTemplatesEditor>().isEmpty());

    w->Template = "mine";
    w->aEditListTemplatesExecute();
    const QList<TFListTemplatesEditor *> editors = kest::test::openWindowsOf<TFListTemplatesEditor>();
    ASSERT_EQ(editors.size(), 1);
    // The active template is held by name and the editor works by id, so this checks that the one
    // was resolved to the other.
    EXPECT_EQ(editors.first()->CurrentTemplateId(), mine);
    EXPECT_TRUE(editors.first()->IsPresent("iswc"));
    EXPECT_TRUE(editors.first()->isVisible());
}
