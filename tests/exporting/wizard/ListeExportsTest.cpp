// The exports list window against a seeded database: its templates, the refresh,
// the read-only navigator, the dynamic groups made from an export, the right-clicks
// and the main window's command.
#include "../../listviews/ListFixture.h"
#include "OpenWindows.h"

#include "app/Main.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "exporting/wizard/ListeExports.h"
#include "groups/Atelier2.h"
#include "listviews/ListTemplatesEditor.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QTableView>

using kest::exporting::TFListeExports;
using kest::listviews::TFListTemplatesEditor;
using kest::test::ListTest;
using kest::ui::Dialogs;
using B = kest::ui::GridNavigator;

namespace {

// Seeds three exports that differ in what they hold, so one list covers a third party, no third
// party, a repeated work and no work at all. The tests open the real window, drive it through its
// public methods or posted events, and compare short strings made by listed() and menuTexts() with
// the database content.
class ExportsListTest : public ListTest
{
protected:
    // The base set-up comes first because db is used right after it. Export 7 records work 2 twice
    // on purpose: the list must still count 2 works for it, and a group made from it must hold
    // work 2 once.
    void SetUp() override
    {
        ListTest::SetUp();
        kest::core::UserSettingsPrefix = QStringLiteral("00000000000000AA.tester");
        // Export 3 as the export window records it (for a third party), 7 as the
        // wizard does (without one), 9 that held no work.
        db.exec(R"(
            INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'Un'), (2, 'Deux'), (3, 'Trois');
            INSERT INTO thirdparty (idthirdparty, nom) VALUES (4, 'Société A');
            INSERT INTO exports (idexport, dateexport, format, nomfichier, observations, userdescription, idthirdparty)
              VALUES (3, '2024-01-05 10:00', 'CWR', 'CW240001.V21', 'CWR', 'Société A', 4),
                     (7, '2024-02-01 11:30', 'CSV', 'catalogue.csv', 'Catalogue', NULL, NULL),
                     (9, '2024-03-01 09:00', 'XLS', 'vide.xlsx', NULL, NULL, NULL);
            INSERT INTO exports_oeuvres (idexport, idoeu) VALUES (3, 3), (7, 1), (7, 2), (7, 2);
        )");
    }

    // Windows opened by a test, such as group windows, are destroyed before the base fixture takes
    // down what they were built on.
    void TearDown() override
    {
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        // A null receiver delivers the pending deletions of whichever objects have them. Without
        // this call, objects released with deleteLater could outlive the base tear-down.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ListTest::TearDown();
    }

    /// A shown window whose list is built.
    static std::unique_ptr<TFListeExports> open()
    {
        auto w = std::make_unique<TFListeExports>(nullptr);
        // The unique_ptr owns the window. If close() also deleted it, a test that closes the
        // window and then lets the pointer go would destroy it twice.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->resize(900, 600);
        w->show();
        // Lets the show and other queued events be handled before a test reads the list or sends
        // clicks to it.
        QApplication::processEvents();
        return w;
    }

    /// "idexport:works" for every listed export, in idexport order.
    static QString listed(const TFListeExports &w)
    {
        // Needs a template that includes the works count, because it reads the exp_nbworks column.
        // An export without works gives an empty text after the colon, hence "9:".
        kest::db::PgQuery *q = w.frmSmartList1->qList;
        QStringList out;
        for (int r = 0; r < q->recordCount(); ++r)
            out << q->textAt(r, q->fieldIndex("idexport")) + ":" + q->textAt(r, q->fieldIndex("exp_nbworks"));
        // The sort compares text, which matches idexport order only while the ids have the same
        // number of digits: "10:1" would come before "3:1".
        out.sort();
        return out.join(' ');
    }

    // Turns a menu into comparable texts: a separator becomes "-" and a checked entry gets a
    // trailing "*", so a menu with the active template first reads "default*", "dates", "-", and
    // so on.
    static QStringList menuTexts(const QMenu *menu)
    {
        QStringList items;
        for (QAction *a : menu->actions())
            items << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isChecked() ? "*" : ""));
        return items;
    }

    // Keeps the order of ApplicationWindows(), which the group test relies on when it compares the
    // ids with those of the groups in the order they were made.
    static QList<kest::groups::TFAtelierCatalogue *> groupWindows()
    {
        QList<kest::groups::TFAtelierCatalogue *> out;
        for (QWidget *w : kest::core::ApplicationWindows())
            if (auto *g = qobject_cast<kest::groups::TFAtelierCatalogue *>(w))
                out << g;
        return out;
    }

    // Lists the fields by idltfield, not by name, so a template saved in another order fails the
    // comparison. The maintable condition keeps out a template of the same name that belongs to
    // another list.
    QString templateFields(const QString &name) const
    {
        return db.scalar("SELECT string_agg(f.fieldname, ',' ORDER BY f.idltfield) FROM ltfields f "
                         "JOIN listtemplates t ON t.idlisttemplate=f.idlisttemplate "
                         "WHERE t.maintable='exports' AND t.name=" + literal(name));
    }
};

} // namespace

// Runs open, check and close once per case on the same database. Each pass resets both inputs, the
// templates of the exports list and the stored name, so the result of one case does not feed the
// next.
TEST_F(ExportsListTest, TheActiveTemplateFallsBackToDefaultAndIsKeptOnClose)
{
    // The fields of the "default" template that the window writes itself when the exports list has
    // none. Templates name the count expnbworks, while the query returns it as exp_nbworks.
    const QString made = "idexport,dateexport,nomfichier,format,observations,userdescription,expnbworks";
    const struct Case {
        const char *label;
        const char *stored;     ///< the name kept from the last run ("" none)
        bool defaultExists;     ///< a "default" template is in the database
        const char *opened;     ///< the template the list is built on
        const char *fields;     ///< the fields of "default" afterwards
    } cases[] = {
        {"nothing stored, no template", "", false, "default", ""},
        {"nothing stored, default present", "", true, "default", "idexport,expnbworks"},
        {"stored template deleted", "gone", true, "default", "idexport,expnbworks"},
        {"stored template deleted, no default", "gone", false, "default", ""},
        {"stored template present", "dates", true, "dates", "idexport,expnbworks"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Limited to the exports list, since that is the only set of templates the cases vary.
        db.exec("DELETE FROM listtemplates WHERE maintable='exports'");
        if (c.defaultExists)
            addTemplate("default", "exports", {"idexport", "expnbworks"});
        addTemplate("dates", "exports", {"idexport", "dateexport", "expnbworks"});
        addTemplate("gone", "oeu", {"idoeu"}); // another list's template of that name is not ours
        // Written before open(), because the window picks its template while it is being built.
        kest::core::WriteUserConfigString("FListeExports\\ActiveTemplate", QString::fromLatin1(c.stored));

        auto w = open();
        EXPECT_EQ(w->windowTitle(), "Liste des exports");
        EXPECT_EQ(w->Template, c.opened);
        EXPECT_EQ(w->frmSmartList1->TemplateName(), c.opened);
        // Every export is listed, with and without a third party, with its distinct works.
        EXPECT_EQ(listed(*w), "3:1 7:2 9:");
        // An empty fields text stands for a "default" that did not exist before, so the window's
        // own field list is expected. Otherwise the existing template must come through untouched.
        EXPECT_EQ(templateFields("default"), *c.fields ? QString::fromLatin1(c.fields) : made);
        // Guards against a second "default" being added beside one already there, which
        // templateFields() would show only as a longer field list.
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM listtemplates WHERE maintable='exports' AND name='default'"), "1");
        w->close();
        // Closing stores the template really used, not the one asked for: after the "gone" cases
        // the kept name is "default".
        EXPECT_EQ(kest::core::ReadUserConfigString("FListeExports\\ActiveTemplate"), c.opened);
        EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();
    }
    EXPECT_TRUE(kest::core::DM->ARS->ValueExists("ListeExports\\", "Width"));
}

// Follows one window from the default template to another, then to the editor, then to the refusal
// once the template's row has been deleted. The steps build on each other, so their order matters.
TEST_F(ExportsListTest, TheTemplateMenuSwitchesTemplatesAndTheEditorOpensOnTheActiveOneOnly)
{
    addTemplate("default", "exports", {"idexport", "expnbworks"});
    const int dates = addTemplate("dates", "exports", {"idexport", "dateexport"});
    // Belongs to the works list and must therefore be absent from the menu checked below.
    addTemplate("works", "oeu", {"idoeu"});
    auto w = open();
    // The menu is filled by this call, so it is made again after the switch before the check mark
    // is read a second time.
    ASSERT_TRUE(w->vListMouseDown(0, {}, false));
    EXPECT_EQ(menuTexts(w->pmContextMenu), QStringList{"List templates"});
    EXPECT_EQ(menuTexts(w->barListTemplates), (QStringList{"default*", "dates", "-", "Edit list templates"}));

    // Entry 1 is "dates", as the menu texts just compared show.
    w->TemplateClick(w->barListTemplates->actions().at(1));
    EXPECT_EQ(w->Template, "dates");
    EXPECT_EQ(w->frmSmartList1->TemplateName(), "dates");
    EXPECT_GE(w->frmSmartList1->qList->fieldIndex("dateexport"), 0);
    // A negative index means the column is absent. The "dates" template has no works count, so
    // this proves the query was rebuilt and not merely relabelled.
    EXPECT_LT(w->frmSmartList1->qList->fieldIndex("exp_nbworks"), 0);
    ASSERT_TRUE(w->vListMouseDown(0, {}, false));
    EXPECT_EQ(menuTexts(w->barListTemplates), (QStringList{"default", "dates*", "-", "Edit list templates"}));

    w->aEditListTemplates->trigger();
    auto editors = kest::test::openWindowsOf<TFListTemplatesEditor>();
    ASSERT_EQ(editors.size(), 1);
    EXPECT_EQ(editors.first()->CurrentTemplateId(), dates);
    EXPECT_TRUE(editors.first()->IsPresent("dateexport"));
    // Removed here so that the later check for no open editor can only be about the second
    // attempt.
    delete editors.first();

    // Deleted while the list shows it: the editor is refused, the list stays as it is.
    db.exec(QStringLiteral("DELETE FROM listtemplates WHERE idlisttemplate=%1").arg(dates));
    // The window still holds the name "dates" while its row is gone, so the lookup has to fail at
    // this moment and not when the list was built.
    w->aEditListTemplatesExecute();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Template dates not found"});
    EXPECT_TRUE(kest::test::openWindowsOf<TFListTemplatesEditor>().isEmpty());
    EXPECT_EQ(w->Template, "dates");
}

// The works count of export 7 is changed behind the window's back, so the refresh has something to
// show. Afterwards the editing buttons and the double click must leave both tables as they were.
TEST_F(ExportsListTest, TheListIsReadOnlyARefreshKeepsTheFocusAndADoubleClickOpensNothing)
{
    auto w = open();
    EXPECT_FALSE(w->frmSmartList1->bCreate->isVisible());
    EXPECT_FALSE(w->frmSmartList1->vList->isEditable());
    ASSERT_TRUE(w->frmSmartList1->vList->locate("idexport", 7));
    db.exec("INSERT INTO exports_oeuvres (idexport, idoeu) VALUES (7, 3)");
    // The handler reports through this flag. It is put back to false before each further button,
    // so a true value can only come from that call.
    bool done = false;
    w->NavButtonClick(B::Refresh, done);
    EXPECT_TRUE(done);
    // The refresh reads the rows again, so the focus has to be found by key: export 7 stays
    // selected while its count goes from 2 to 3.
    EXPECT_EQ(w->frmSmartList1->GetSelectedPrimaryKey(), 7);
    EXPECT_EQ(listed(*w), "3:1 7:3 9:");

    // Puts both row counts in one text, here "3/5": three exports, and four seeded work lines plus
    // the one inserted above.
    const QString before = db.scalar("SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM exports_oeuvres) FROM exports");
    w->frmSmartList1->vListDblClick();
    for (int button : {int(B::Edit), int(B::Insert), int(B::Delete)}) {
        done = false;
        w->NavButtonClick(button, done);
        EXPECT_TRUE(done) << button;
    }
    // Checked while w is still open, so w itself is expected not to be in this list either.
    EXPECT_TRUE(kest::core::ApplicationWindows().isEmpty());
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM exports_oeuvres) FROM exports"), before);
}

// Covers the normal case twice, then an export without works, then an empty list. The group counts
// add up over the steps, which is why the last check expects 3.
TEST_F(ExportsListTest, TheGroupButtonMakesADynamicGroupOfTheExportsWorksEachTime)
{
    auto w = open();
    ASSERT_TRUE(w->frmSmartList1->vList->locate("idexport", 7));
    // The navigator numbers its added buttons from FirstCustom, so the window's own button index
    // has to be shifted by it for both the hint and the click.
    const int button = B::FirstCustom + w->NavBtn_CreateGroup;
    EXPECT_EQ(w->frmSmartList1->vList->navigator()->buttonHint(button),
              "Créer un groupe avec les œuvres de cet export");
    for (int i = 0; i < 2; ++i) {
        bool done = false;
        w->NavButtonClick(button, done);
        EXPECT_TRUE(done);
    }
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();
    // One text per group: name, type, condition and sorted works. The second click must take a new
    // name, "Export 7 (2)", with the same condition, and work 2 appears once in each although the
    // export records it twice.
    EXPECT_EQ(db.scalar("SELECT string_agg(g.nom || '|' || g.idtypegroupe || '|' || g.dynamiccondition || '|' || "
                        "(SELECT string_agg(og.idoeu::text, ',' ORDER BY og.idoeu) FROM oegroupes og "
                        "WHERE og.idgroupe=g.idgroupe), ' ; ' ORDER BY g.idgroupe) FROM groupes g"),
              "Export 7|13|IDEXPORT=7|1,2 ; Export 7 (2)|13|IDEXPORT=7|1,2");
    QList<int> opened;
    for (auto *g : groupWindows())
        opened << g->IdGroupe;
    // Compares ids in creation order, which shows that each click opened a window on its own group
    // and did not reuse the first.
    EXPECT_EQ(opened, (QList<int>{db.scalar("SELECT idgroupe FROM groupes WHERE nom='Export 7'").toInt(),
                                  db.scalar("SELECT idgroupe FROM groupes WHERE nom='Export 7 (2)'").toInt()}));
    // A transaction left open would keep the new groups uncommitted and affect whatever uses this
    // connection next.
    EXPECT_FALSE(module->dm->PgConnection1->inTransaction());

    // An export without works gives an empty group; an empty list gives none.
    ASSERT_TRUE(w->frmSmartList1->vList->locate("idexport", 9));
    // The result has a value even with no work to add: the group exists, only its oegroupes rows
    // are missing.
    ASSERT_TRUE(w->CreateGroupFromFocusedExport().has_value());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM oegroupes og JOIN groupes g USING (idgroupe) WHERE g.nom='Export 9'"),
              "0");
    db.exec("DELETE FROM exports");
    // Rebuilds the list after the rows were deleted directly in the database. It must succeed with
    // zero rows, leaving no focused export for the click that follows.
    ASSERT_TRUE(w->SetupExportsList());
    ASSERT_EQ(w->frmSmartList1->qList->recordCount(), 0);
    bool done = false;
    w->NavButtonClick(button, done);
    EXPECT_TRUE(done);
    // Two groups for export 7 and one for export 9. The click on the empty list added none and
    // showed no message.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM groupes"), "3");
    EXPECT_EQ(groupWindows().size(), 3);
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();
}

// Makes the insert of the group's works fail, not that of the group itself, so that a group row
// already written would be caught if it stayed behind.
TEST_F(ExportsListTest, AGroupTheServerRefusesIsShownAndLeavesNothing)
{
    db.exec("CREATE FUNCTION refuse_groups() RETURNS trigger LANGUAGE plpgsql AS "
            "$$BEGIN RAISE EXCEPTION 'groupe refusé'; END$$");
    // A row trigger fires only when there is a row to insert, so the test needs an export with
    // works: export 7, not export 9.
    db.exec("CREATE TRIGGER refuse_groups BEFORE INSERT ON oegroupes FOR EACH ROW EXECUTE FUNCTION refuse_groups()");
    auto w = open();
    ASSERT_TRUE(w->frmSmartList1->vList->locate("idexport", 7));
    // The failure is reported as an empty result together with one dialog carrying the server's
    // text. No exception may reach the caller.
    EXPECT_FALSE(w->CreateGroupFromFocusedExport().has_value());
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().contains("groupe refusé")) << Dialogs::shownTexts().first().toStdString();
    // Together with the closed transaction checked below, this shows that the whole creation was
    // undone.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM groupes"), "0");
    EXPECT_TRUE(groupWindows().isEmpty());
    EXPECT_FALSE(module->dm->PgConnection1->inTransaction());
}

// Uses real context menu events instead of calling the handler, so it also covers how the grid
// tells its header from its cells.
TEST_F(ExportsListTest, ARightClickOnACellShowsTheTemplateMenuAndOnAHeaderTheFrames)
{
    auto w = open();
    QTableView *view = w->frmSmartList1->vList->view();
    // The event goes straight to the viewport with its local and global positions, as Qt would
    // deliver it. Events are then processed so that the popup's visibility can be read.
    auto rightClick = [](QWidget *target, const QPoint &pos) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
        QApplication::sendEvent(target, &event);
        QApplication::processEvents();
    };
    // Looks for the first visible column, because a hidden one has no area to click on. It relies
    // on at least one column being shown.
    int column = 0;
    while (view->isColumnHidden(column))
        ++column;

    rightClick(view->horizontalHeader()->viewport(), {view->horizontalHeader()->sectionViewportPosition(column) + 5, 5});
    EXPECT_TRUE(w->frmSmartList1->pmSL->isVisible());
    EXPECT_FALSE(w->pmContextMenu->isVisible());
    // Hidden before the next click, so that the check on pmSL further down is about the cell click
    // and not a menu left open.
    w->frmSmartList1->pmSL->hide();

    rightClick(view->viewport(), view->visualRect(view->model()->index(0, column)).center());
    EXPECT_TRUE(w->pmContextMenu->isVisible());
    EXPECT_FALSE(w->frmSmartList1->pmSL->isVisible());
    // No template was seeded here, so the only entry is the "default" the window made when it
    // opened.
    EXPECT_EQ(menuTexts(w->barListTemplates), (QStringList{"default*", "-", "Edit list templates"}));
    w->pmContextMenu->hide();
}

// Triggers the command twice with another window activated in between, then counts the list
// windows in the MDI area.
TEST_F(ExportsListTest, TheMainWindowsCommandOpensTheListOnce)
{
    // Stays in place for the whole life of the main window and is taken away only after main has
    // been destroyed.
    kest::app::setTerminateApplicationHandler([](int) {});
    auto main = std::make_unique<kest::app::TFMain>();
    QAction *command = main->action(QStringLiteral("aListeExports"));
    ASSERT_TRUE(command->isEnabled());
    command->trigger();
    QMdiSubWindow *first = main->MdiClient->activeSubWindow();
    // Takes the activation away from the list. Without it, a second command that did nothing would
    // still leave the list active and pass.
    main->MdiClient->addSubWindow(new QWidget)->show();
    command->trigger();
    int count = 0;
    for (QMdiSubWindow *sub : main->MdiClient->subWindowList())
        count += qobject_cast<TFListeExports *>(sub->widget()) ? 1 : 0;
    EXPECT_EQ(count, 1);
    // The same sub-window must come back to the front, so the pointer kept from the first command
    // is compared, not just the type.
    EXPECT_EQ(main->MdiClient->activeSubWindow(), first);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(qobject_cast<TFListeExports *>(first->widget()), nullptr);
    // The remaining windows go first, while the main window still exists, then the main window,
    // then the handler.
    for (QWidget *w : kest::core::ApplicationWindows())
        delete w;
    main.reset();
    kest::app::setTerminateApplicationHandler({});
}
