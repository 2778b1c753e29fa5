/*
 * Exercises the reference pages of the configuration window: heading groups, tags, country groups,
 * lists, document templates, families, business management and clients. A common fixture supplies
 * SQL readers and helpers that focus, select and type in a grid; derived fixtures insert their
 * rows first, then open the window on one page. Tests act through buttons, navigators and drag
 * handlers and compare the page's dataset with the tables. Many of them separate what is written
 * at once, and so survives the window's Cancel, from what waits for a post or OK. Shared datasets
 * of the data module must follow the stored changes.
 */
#include "ConfigFixture.h"

#include "configuration/frameConfigClients.h"
#include "configuration/frameConfigCountryGroups.h"
#include "configuration/frameConfigGroupesRubriquesSacem.h"
#include "configuration/frameConfigLists.h"
#include "configuration/frameConfigReferenceTables.h"
#include "configuration/frameConfigTags.h"
#include "platform/db/DatasetModel.h"
#include "platform/ui/DataGrid.h"
#include "records/FicheAD.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryFile>
#include <QTest>

using kest::configuration::TFConfiguration;
using kest::db::DatasetState;
using kest::db::PgQuery;
using kest::ui::DataGrid;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;

namespace {

// Helpers shared by the page tests. The SQL readers look at the tables and not at a page's
// dataset, so a change still pending in a grid is invisible to them.
class ReferencePages : public kest::test::ConfigTest
{
protected:
    /// The rows of a statement's single column joined by ",".
    QString list(const QString &sql) const
    {
        // The values are sorted as text, so 10 would come before 2; expected lists have to be
        // written in that order. No row gives an empty string, thanks to the COALESCE.
        return db.scalar(QStringLiteral("SELECT COALESCE(string_agg(v::text, ',' ORDER BY v::text), '') FROM (%1) s(v)")
                             .arg(sql));
    }
    // The argument starts at FROM and may carry its own WHERE. The result is text, hence the
    // quoted numbers in the comparisons.
    QString count(const QString &sqlFromWhere) const
    {
        return db.scalar(QStringLiteral("SELECT count(*) ") + sqlFromWhere);
    }

    /// Focuses the row of a grid whose field holds value.
    static void focus(DataGrid *grid, const char *field, const QVariant &value)
    {
        // A failure here ends only the helper; the field and value are added to the message
        // because the line reported is the same for every caller.
        ASSERT_TRUE(grid->locate(QLatin1String(field), value)) << field << " " << value.toString().toStdString();
    }
    /// Selects the rows whose field holds one of the values.
    static void select(DataGrid *grid, const char *field, const QVariantList &values)
    {
        // Rows are gathered by their number in the source model, so sorting or filtering in the
        // grid does not change which ones are meant. Values that match no row are simply not
        // selected.
        QList<int> rows;
        const int column = grid->columnOf(QLatin1String(field));
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            if (values.contains(grid->model()->index(r, column).data(Qt::EditRole)))
                rows << r;
        grid->selectSourceRows(rows);
    }
    /// Sets a cell of the focused row as typing would.
    static void type(DataGrid *grid, const char *field, const QVariant &value)
    {
        // Goes through the grid's model in its default edit role. The row must be focused first,
        // as it is after the navigator's Insert.
        QAbstractItemModel *m = grid->model();
        ASSERT_TRUE(m->setData(m->index(grid->focusedSourceRow(), grid->columnOf(QLatin1String(field))), value));
    }
    /// The value of a field in the focused row of a grid's source.
    static QString cell(DataGrid *grid, int sourceRow, const char *field)
    {
        return grid->model()->index(sourceRow, grid->columnOf(QLatin1String(field))).data(Qt::EditRole).toString();
    }
};

// ---------------------------------------------------------------- groups of headings

class HeadingGroups : public ReferencePages
{
protected:
    // Six headings and two groups: 501 holds 2 and 4, 502 holds 6. Membership rows are deleted
    // before the groups and headings they refer to, and the data is in place before the window
    // opens, with 501 as the current group.
    void SetUp() override
    {
        ReferencePages::SetUp();
        db.exec("DELETE FROM rubsdugroupe; DELETE FROM groupesrubriques; DELETE FROM rubriques;"
                "INSERT INTO rubriques (scode, code, nom) VALUES ('0001', 1, 'Radio'), ('0002', 2, 'Rodéo'),"
                " ('0003', 3, 'Télé'), ('0004', 4, 'Cinéma'), ('0005', 5, 'Phono'), ('0006', 6, 'Concert');"
                "INSERT INTO groupesrubriques (idgrouperub, nom) VALUES (501, 'A'), (502, 'B');"
                "INSERT INTO rubsdugroupe (idgrouperub, coderub) VALUES (501, 2), (501, 4), (502, 6);");
        w = openWindow();
        click(w, "nbiSacemCategoryGroups");
        f = w->frmConfigGroupesRubriquesSacem1;
    }
    // Reads the membership from the table, for comparison with marked(), which reads what the page
    // shows.
    QString members(int group) const
    {
        return list(QStringLiteral("SELECT coderub FROM rubsdugroupe WHERE idgrouperub=%1").arg(group));
    }
    // Collects the codes flagged ismember in the page's dataset, in that dataset's row order and
    // not in the text order used by list().
    QString marked() const
    {
        QStringList out;
        for (int r = 0; r < f->qRubsDuGroupe->recordCount(); ++r)
            if (f->qRubsDuGroupe->valueAt(r, f->qRubsDuGroupe->fieldIndex(QStringLiteral("ismember"))).toBool())
                out << f->qRubsDuGroupe->textAt(r, f->qRubsDuGroupe->fieldIndex(QStringLiteral("code")));
        return out.join(u',');
    }

    TFConfiguration *w = nullptr;
    kest::configuration::TfrmConfigGroupesRubriquesSacem *f = nullptr;
};

// Checks three kinds of selection against group 501: some headings already in, none in, and a
// mixture. Each time just the rows that need a change are touched, with no message.
TEST_F(HeadingGroups, AddingAndRemovingSkipWhatIsAlreadySoAndTheMarksFollowTheGroup)
{
    ASSERT_EQ(w->PC->currentWidget(), f);
    EXPECT_EQ(f->qRubsDuGroupe->recordCount(), 6);
    EXPECT_EQ(marked(), "2,4");

    // Five selected, two already members: three rows inserted.
    select(f->vRubsDuGroupe, "code", {1, 2, 3, 4, 5});
    f->BAddToGroupeRub->click();
    // 2 + 3 = 5: headings 2 and 4 are skipped rather than inserted a second time.
    EXPECT_EQ(count("FROM rubsdugroupe WHERE idgrouperub=501"), "5");
    EXPECT_EQ(marked(), "1,2,3,4,5");
    // The member rows take the members' style.
    EXPECT_TRUE(f->vRubsDuGroupe->cellStyleOf(f->vRubsDuGroupe->gridRowOf(0), QStringLiteral("nom")).has_value());
    // Source row 5 is heading 6, the one heading outside the group. gridRowOf is needed because
    // styles are asked for by the grid's row, which may differ from the source row.
    EXPECT_FALSE(f->vRubsDuGroupe->cellStyleOf(f->vRubsDuGroupe->gridRowOf(5), QStringLiteral("nom")).has_value());

    // Removing headings that are not members changes nothing.
    select(f->vRubsDuGroupe, "code", {6});
    f->BRemoveFromGroupRub->click();
    EXPECT_EQ(members(501), "1,2,3,4,5");
    // Heading 2 is a member of the current group and 6 is not. 6 belongs to group 502, and the
    // check on that group shows that the removal is limited to the current one.
    select(f->vRubsDuGroupe, "code", {2, 6});
    f->BRemoveFromGroupRub->click();
    EXPECT_EQ(members(501), "1,3,4,5");
    EXPECT_EQ(members(502), "6");

    // Another group re-reads the marks.
    focus(f->GGroupesRub, "idgrouperub", 502);
    EXPECT_EQ(marked(), "6");
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(u'|').toStdString();
}

// Makes the server refuse one heading in the middle of a batch. The batch has to be undone as a
// whole, and the user gets a single message carrying the server's text.
TEST_F(HeadingGroups, ARefusedHeadingLeavesTheGroupAsItWasWithOneMessage)
{
    // Refuses headings 4 and 5. A BEFORE row trigger has to return a row for the operation to go
    // on, and a DELETE has no NEW row, hence the choice on TG_OP both in the test and in the
    // return value.
    db.exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "IF (CASE WHEN TG_OP = 'INSERT' THEN NEW.coderub ELSE OLD.coderub END) IN (4, 5) THEN "
            "RAISE EXCEPTION 'rubrique protégée'; END IF; "
            "RETURN CASE WHEN TG_OP = 'INSERT' THEN NEW ELSE OLD END; END $$;"
            "CREATE TRIGGER refuse BEFORE INSERT OR DELETE ON rubsdugroupe FOR EACH ROW EXECUTE FUNCTION refuse()");
    // In each case the refused heading has the highest code, so the others would already have been
    // handled if the work were done in that order without being undone.
    const struct {
        const char *name;
        QVariantList codes;
        QPushButton *button;
    } cases[] = {
        {"adding: 1 and 3 would go in before 5", {1, 3, 5}, f->BAddToGroupeRub},
        {"removing: 2 would go before 4", {2, 4}, f->BRemoveFromGroupRub},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Dialogs::resetScript();
        select(f->vRubsDuGroupe, "code", c.codes);
        c.button->click();
        // The group is back to 2 and 4 after each case, which also lets the second case start from
        // the same state as the first.
        EXPECT_EQ(members(501), "2,4");
        EXPECT_EQ(marked(), "2,4");
        // The count is checked before shown()[0] is read, and it rules out one message per
        // heading.
        ASSERT_EQ(Dialogs::shown().size(), 1) << Dialogs::shownTexts().join(u'|').toStdString();
        EXPECT_TRUE(Dialogs::shown()[0].text.contains(QStringLiteral("rubrique protégée")))
            << Dialogs::shown()[0].text.toStdString();
    }
}

TEST_F(HeadingGroups, HeadingsGoIntoANewGroupBeforeItIsNamed)
{
    f->BNewGroup->click();
    // The group is in the table right after the click, still without a name; its id can therefore
    // be used for memberships.
    EXPECT_EQ(count("FROM groupesrubriques"), "3");
    EXPECT_EQ(marked(), "");
    select(f->vRubsDuGroupe, "code", {3, 5});
    f->BAddToGroupeRub->click();
    // The new id is not known to the test, so the group is found by its missing name.
    EXPECT_EQ(list("SELECT coderub FROM rubsdugroupe r JOIN groupesrubriques g USING (idgrouperub) "
                   "WHERE g.nom IS NULL"),
              "3,5");
    EXPECT_EQ(marked(), "3,5");
}

// Cancel keeps both groups. Yes removes the current group with its memberships, but never the
// headings; the test then goes on to the state without any group.
TEST_F(HeadingGroups, DeletingAGroupAsksAndKeepsTheHeadings)
{
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    f->BDelGroup->click();
    EXPECT_EQ(count("FROM groupesrubriques"), "2");
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_EQ(Dialogs::shownTexts().first(), "Voulez-vous vraiment supprimer ce groupe ?\nCette opération est irréversible.");

    Dialogs::queueAnswer(QStringLiteral("Yes"));
    f->BDelGroup->click();
    // Group 501 was current from the start, so 502 is the one left.
    EXPECT_EQ(list("SELECT idgrouperub FROM groupesrubriques"), "502");
    EXPECT_EQ(members(501), "");
    EXPECT_EQ(members(502), "6");
    EXPECT_EQ(count("FROM rubriques"), "6");

    // Without any group, "Ajouter au groupe" does nothing.
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    f->BDelGroup->click();
    EXPECT_EQ(count("FROM groupesrubriques"), "0");
    select(f->vRubsDuGroupe, "code", {1});
    // Drops the deletion questions from the list, so that the last check concerns the add button
    // alone.
    Dialogs::resetScript();
    f->BAddToGroupeRub->click();
    EXPECT_EQ(count("FROM rubsdugroupe"), "0");
    EXPECT_TRUE(Dialogs::shown().isEmpty());
}

// "?" stands for one character and "*" for a run of them. The pattern may match anywhere in the
// name and ignores case.
TEST_F(HeadingGroups, TheFilterRowTakesBothJokers)
{
    struct Case {
        const char *filter;
        int rows;
    };
    // "r?d" finds Radio and Rodéo, and so does "R*o"; Concert has an r but no o after it. A lone
    // "?" needs just one character, which all six names have.
    for (const Case &c : {Case{"r?d", 2}, Case{"R*o", 2}, Case{"ciné", 1}, Case{"?", 6}}) {
        f->vRubsDuGroupe->setFilterText(QStringLiteral("nom"), QString::fromUtf8(c.filter));
        EXPECT_EQ(f->vRubsDuGroupe->filteredRecordCount(), c.rows) << c.filter;
    }
}

// ---------------------------------------------------------------- tags

class Tags : public ReferencePages
{
protected:
    void SetUp() override
    {
        ReferencePages::SetUp();
        // The shared list of rights tags is opened here, before the window is created.
        module->dm->qRightsTags->open();
        w = openWindow();
        click(w, "nbiTags");
        f = w->frmConfigTags1;
    }
    TFConfiguration *w = nullptr;
    kest::configuration::TfrmConfigTags *f = nullptr;
};

// The user types a name only; the object type comes from the grid used. Three inserts are left
// pending in three datasets, and a single OK has to store them all.
TEST_F(Tags, EachGridGivesItsObjectTypeAndOkStoresThem)
{
    struct Case {
        DataGrid *grid;
        const char *name;
        const char *type;
    };
    for (const Case &c : {Case{f->vWorkTags, "Rock", "W"}, Case{f->vGroupTags, "Compil", "G"},
                          Case{f->vRightsTags, "Litige", "R"}}) {
        c.grid->navigator()->click(GridNavigator::Insert);
        type(c.grid, "name", QLatin1String(c.name));
    }
    w->BOkClick();
    pump();
    // The window has closed, so OK met no refusal on the way.
    EXPECT_EQ(window(), nullptr);
    for (const char *t : {"W", "G", "R"})
        EXPECT_EQ(count(QStringLiteral("FROM tags WHERE objecttype='%1'").arg(QLatin1String(t))), "1") << t;
    // Compares the whole table, so an extra or wrongly typed tag would show up. The order is that
    // of the joined text.
    EXPECT_EQ(list("SELECT name || objecttype FROM tags"), "CompilG,LitigeR,RockW");
}

// Turns tag 801 into a group through the navigator's first custom button. The name "Tag Pop" is
// already taken, so the new group gets a number instead of joining the old one.
TEST_F(Tags, AWorkTagBecomesAGroupNamedApartFromTheTakenName)
{
    db.exec("INSERT INTO tags (idtag, name, objecttype) VALUES (801, 'Pop', 'W'), (802, 'Jazz', 'W');"
            "INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'Un'), (2, 'Deux'), (3, 'Trois');"
            "INSERT INTO taglinks (idtag, idoeu) VALUES (801, 1), (801, 3), (802, 2);"
            "INSERT INTO groupes (nom) VALUES ('Tag Pop');");
    // The tags were inserted after SetUp opened the page, so its dataset has to be read again
    // before one can be focused.
    f->qWorkTags->refresh();
    focus(f->vWorkTags, "idtag", 801);
    f->vWorkTags->navigator()->click(GridNavigator::FirstCustom);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Groupe Tag Pop (2) créé"});
    EXPECT_EQ(db.scalar("SELECT idtypegroupe || ' ' || dynamiccondition FROM groupes WHERE nom='Tag Pop (2)'"),
              "4 TAG=801");
    // Works 1 and 3 carry tag 801; work 2 carries only 802 and must stay out of the group.
    EXPECT_EQ(list("SELECT o.idoeu FROM oegroupes o JOIN groupes g USING (idgroupe) WHERE g.nom='Tag Pop (2)'"), "1,3");
    // The standard buttons keep their action.
    f->vWorkTags->navigator()->click(GridNavigator::Insert);
    EXPECT_EQ(f->qWorkTags->state(), DatasetState::Insert);
}

// Sets a colour through the chooser, then clears it from the keyboard. Both changes are posted
// through the page and not through OK.
TEST_F(Tags, ColoursComeFromTheChooserAndBackspaceClearsThem)
{
    db.exec("INSERT INTO tags (idtag, name, objecttype, color) VALUES (811, 'Best of', 'G', 255)");
    f->qGroupTags->refresh();
    focus(f->vGroupTags, "idtag", 811);
    Dialogs::queueAnswer(QStringLiteral("#ffdddd"));
    // Called directly with the grid and its preset colours; the queued answer takes the place of a
    // choice in the dialog.
    f->chooseColor(f->vGroupTags, kest::configuration::TfrmConfigTags::groupTagPresets());
    f->Post();
    // Red and blue change places between the name and the stored number: #ffdddd is red 0xff,
    // green 0xdd, blue 0xdd, stored with red in the low byte as 0xDDDDFF.
    EXPECT_EQ(db.scalar("SELECT color FROM tags WHERE idtag=811"), QString::number(0xDDDDFF));

    DataGrid *g = f->vGroupTags;
    // The key acts on the current cell, so the colour cell of the focused row is made current. The
    // view counts in grid rows, hence gridRowOf.
    g->view()->setCurrentIndex(g->view()->model()->index(g->gridRowOf(g->focusedSourceRow()), g->columnOf("color")));
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so the post below already sees the cleared
    // cell.
    QApplication::sendEvent(g->view(), &backspace);
    f->Post();
    EXPECT_EQ(db.scalar("SELECT color FROM tags WHERE idtag=811"), "<null>");
}

// ---------------------------------------------------------------- country groups

class CountryGroups : public ReferencePages
{
protected:
    // One territory can be offered, 9901. 9902 is obsolete and 9903 has no members, and each has
    // just that one reason to be left out. The shared group list is opened before the window.
    void SetUp() override
    {
        ReferencePages::SetUp();
        db.exec("DELETE FROM tisningroups; DELETE FROM countrygroups;"
                "INSERT INTO territoires (tisn, nom, isobsolete, members) VALUES (9901, 'Zland', false, '9901'),"
                " (9902, 'Vieux pays', true, '9902'), (9903, 'Sans membres', false, NULL);"
                "INSERT INTO countrygroups (idcountrygroup, name) VALUES (701, 'Europe');");
        module->dm->qCountryGroups->open();
        module->dm->plsController1LanguageChanged(); // the territories' lookup, as the start opens it
        w = openWindow();
        click(w, "nbiCountryGroups");
        f = w->frmConfigCountryGroups1;
    }
    // A successful locate also moves the dataset to that row, so this is more than a plain test;
    // the callers focus the row they need afterwards.
    bool available(int tisn) const
    {
        return f->qAvailable->locate(QStringLiteral("tisn"), tisn);
    }
    TFConfiguration *w = nullptr;
    kest::configuration::TfrmConfigCountryGroups *f = nullptr;
};

// Moves one territory to the group and back. After each click the table and both lists must agree:
// a territory is on one side or the other, never on both.
TEST_F(CountryGroups, AnAddedTerritoryLeavesTheAvailableListAndComesBackWhenRemoved)
{
    EXPECT_TRUE(available(9901));
    // Obsolete territories and those without members are never offered.
    EXPECT_FALSE(available(9902));
    EXPECT_FALSE(available(9903));

    // The current row of the available list is what the button adds, to the current country group
    // 701.
    focus(f->vAvailable, "tisn", 9901);
    f->BAdd->click();
    EXPECT_EQ(db.scalar("SELECT tisn || ' ' || include FROM tisningroups WHERE idcountrygroup=701"), "9901 true");
    EXPECT_FALSE(available(9901));
    EXPECT_EQ(f->qIncluded->recordCount(), 1);

    focus(f->cxGrid2DBTableView1, "tisn", 9901);
    f->BRemove->click();
    EXPECT_EQ(count("FROM tisningroups"), "0");
    // Both lists were read again by the removal; no refresh is made by the test.
    EXPECT_TRUE(available(9901));
    EXPECT_EQ(f->qIncluded->recordCount(), 0);
    EXPECT_TRUE(Dialogs::shown().isEmpty());
}

// Territories are stored under the group's id, so the buttons stay off while the group is only
// being inserted and come back once it is posted.
TEST_F(CountryGroups, TheButtonsWaitForANewGroupToBeStoredAndTheSharedListFollows)
{
    EXPECT_TRUE(f->BAdd->isEnabled());
    f->vCountryGroups->navigator()->click(GridNavigator::Insert);
    EXPECT_FALSE(f->BAdd->isEnabled());
    EXPECT_FALSE(f->BRemove->isEnabled());
    type(f->vCountryGroups, "name", QStringLiteral("Asie"));
    f->vCountryGroups->navigator()->click(GridNavigator::Post);
    EXPECT_TRUE(f->BAdd->isEnabled());
    EXPECT_TRUE(f->BRemove->isEnabled());
    // The group was posted through the page's grid; the module's own list must contain it without
    // OK.
    EXPECT_TRUE(module->dm->qCountryGroups->locate(QStringLiteral("name"), QStringLiteral("Asie")));
    // Europe from SetUp and Asie: the new group appears once.
    EXPECT_EQ(module->dm->qCountryGroups->recordCount(), 2);
}

// ---------------------------------------------------------------- lists, families, templates, business management

TEST_F(ReferencePages, ACopiedListItemKeepsTheValueWithoutTheKey)
{
    db.exec("INSERT INTO lists (listname) VALUES ('Couleurs');"
            "INSERT INTO listitems (listname, key, value) VALUES ('Couleurs', 'K', 'V')");
    module->dm->qLists->open();
    TFConfiguration *w = openWindow();
    click(w, "nbiLists");
    auto *f = w->frmConfigLists1;
    focus(f->vLists, "listname", QStringLiteral("Couleurs"));
    EXPECT_TRUE(f->vListItems->isEnabled());
    ASSERT_EQ(f->qListItems->recordCount(), 1);
    f->vListItems->setFocusedSourceRow(0);
    // The first custom button copies the focused item. The value is kept and the key is left NULL.
    f->vListItems->navigator()->click(GridNavigator::FirstCustom);
    EXPECT_EQ(list("SELECT listname || ':' || COALESCE(key, '<null>') || '=' || value FROM listitems"),
              "Couleurs:<null>=V,Couleurs:K=V");
    // Written at once: the window's Cancel keeps it.
    w->BAnnulerClick();
    pump();
    // The original and its copy: Cancel does not take back a row that is already stored.
    EXPECT_EQ(count("FROM listitems"), "2");
}

// Takes the items grid through the three states of its master: no list, a list being inserted, a
// stored list. Only the last one enables it.
TEST_F(ReferencePages, TheItemsGridWaitsForAStoredList)
{
    // Items go first, since they refer to their list by its name.
    db.exec("DELETE FROM listitems; DELETE FROM lists");
    module->dm->qLists->open();
    TFConfiguration *w = openWindow();
    click(w, "nbiLists");
    auto *f = w->frmConfigLists1;
    EXPECT_FALSE(f->vListItems->isEnabled()); // no list
    f->vLists->navigator()->click(GridNavigator::Insert);
    EXPECT_FALSE(f->vListItems->isEnabled()); // a list being inserted
    type(f->vLists, "listname", QStringLiteral("Genres"));
    f->vLists->navigator()->click(GridNavigator::Post);
    EXPECT_TRUE(f->vListItems->isEnabled());
    f->vListItems->navigator()->click(GridNavigator::Insert);
    type(f->vListItems, "key", QStringLiteral("A1"));
    f->Post();
    // The list name was never typed in the items grid; it comes from the current list.
    EXPECT_EQ(list("SELECT listname || ':' || key FROM listitems"), "Genres:A1");
}

TEST_F(ReferencePages, AMovedTemplateFileIsDrawnRedUntilChosenAgain)
{
    // The file exists from open() until this object is destroyed, so it must live as long as the
    // style checks that depend on it.
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    db.exec(QStringLiteral("INSERT INTO documenttemplates (iddocumenttemplate, name, path) VALUES "
                           "(901, 'Moved', '/nowhere/contrat.docx'), (902, 'There', '%1')")
                .arg(file.fileName()));
    TFConfiguration *w = openWindow();
    click(w, "nbiDocTemplates");
    auto *f = w->frmConfigDocumentTemplates1;
    DataGrid *g = f->vDocTemplates;
    // Looks the row up and so moves the focus as a side effect. EXPECT is used because ASSERT
    // cannot be used in a function that returns a value.
    auto redAt = [&](int id) {
        EXPECT_TRUE(g->locate(QStringLiteral("iddocumenttemplate"), id));
        return g->cellStyleOf(g->gridRowOf(g->focusedSourceRow()), QStringLiteral("path")).has_value();
    };
    EXPECT_TRUE(redAt(901));
    EXPECT_FALSE(redAt(902));

    // The last call of redAt left the focus on 902; the button has to act on the moved file's row.
    focus(g, "iddocumenttemplate", 901);
    Dialogs::queueAnswer(file.fileName());
    f->vDocTemplatespathPropertiesButtonClick();
    ASSERT_FALSE(Dialogs::shown().isEmpty());
    EXPECT_EQ(f->qDocTemplates->state(), DatasetState::Edit);
    // The red goes away while the row is still in Edit state: the style follows the path shown in
    // the grid and not the one stored.
    EXPECT_FALSE(redAt(901));
    w->BOkClick();
    pump();
    // The chosen path reaches the table with OK.
    EXPECT_EQ(db.scalar("SELECT path FROM documenttemplates WHERE iddocumenttemplate=901"), file.fileName());
}

// The new family is inserted with SQL behind the open page, so no dataset is pending. The shared
// list can gain it only if OK reads that list again regardless of edits.
TEST_F(ReferencePages, OkRefreshesTheFamiliesEvenWithoutEdits)
{
    module->dm->plsController1LanguageChanged(); // the families' list, as the start opens it
    // Taken after the list was opened, so it includes the families that exist already and the
    // check needs just the difference of one.
    const int before = module->dm->qFamiliesOfRights->recordCount();
    TFConfiguration *w = openWindow();
    click(w, "nbiFamilies");
    db.exec("INSERT INTO familiesofrights (name, name_en) VALUES ('Nouvelle', 'New')");
    w->BOkClick();
    pump();
    EXPECT_EQ(module->dm->qFamiliesOfRights->recordCount(), before + 1);
    EXPECT_TRUE(module->dm->qFamiliesOfRights->locate(QStringLiteral("name_en"), QStringLiteral("New")));
}

// Leaves an activity, a property and a template link pending at once, then closes the window. Each
// one asks separately but with the same words, and three Yes answers store all three.
TEST_F(ReferencePages, BusinessManagementAsksTheSameQuestionForEachPendingDataset)
{
    db.exec("INSERT INTO bmactivities (idbmactivity, description) VALUES (601, 'Édition');"
            "INSERT INTO documenttemplates (iddocumenttemplate, name, path) VALUES (611, 'Devis', '/t/devis.docx')");
    TFConfiguration *w = openWindow();
    click(w, "nbiGesCo");
    auto *f = w->frmConfigGesco1;
    ASSERT_EQ(f->qbmactivities->recordCount(), 1);
    EXPECT_TRUE(f->GPropertiesDBTableView1->isEnabled());
    f->GPropertiesDBTableView1->navigator()->click(GridNavigator::Insert);
    type(f->GPropertiesDBTableView1, "description", QStringLiteral("Tirage"));
    f->GTemplatesDBTableView1->navigator()->click(GridNavigator::Insert);
    type(f->GTemplatesDBTableView1, "iddocumenttemplate", 611);
    // Goes back to the activity and edits a field of it while both detail rows are still being
    // inserted.
    f->cxGrid2DBTableView1->setFocusedSourceRow(0);
    type(f->cxGrid2DBTableView1, "doctitle", QStringLiteral("Contrat d'édition"));
    // Confirms that editing the activity did not post or drop the two inserts, without which three
    // questions could not be expected.
    ASSERT_EQ(f->qbmactproperties->state(), DatasetState::Insert);
    ASSERT_EQ(f->qbmacttemplates->state(), DatasetState::Insert);

    // One answer for each pending dataset; the order does not matter here since all three are the
    // same.
    Dialogs::queueAnswers({QStringLiteral("Yes"), QStringLiteral("Yes"), QStringLiteral("Yes")});
    w->close();
    pump();
    EXPECT_EQ(window(), nullptr);
    const QString question = QStringLiteral("Enregistrer les modifications apportées à cette propriété ?");
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{question, question, question}));
    EXPECT_EQ(db.scalar("SELECT doctitle FROM bmactivities"), "Contrat d'édition");
    // The activity id 601 was not typed in either detail grid; it is filled in from the current
    // activity.
    EXPECT_EQ(db.scalar("SELECT idbmactivity || ' ' || description FROM bmactproperties"), "601 Tirage");
    EXPECT_EQ(db.scalar("SELECT idbmactivity || ' ' || iddocumenttemplate FROM bmacttemplates"), "601 611");
}

// Properties and templates need the id of a stored activity. Their grids are therefore off during
// an insert and on again once it is cancelled and a stored activity is current.
TEST_F(ReferencePages, NewActivitiesKeepTheirDetailsDisabled)
{
    TFConfiguration *w = openWindow();
    click(w, "nbiGesCo");
    auto *f = w->frmConfigGesco1;
    f->cxGrid2DBTableView1->navigator()->click(GridNavigator::Insert);
    EXPECT_FALSE(f->GPropertiesDBTableView1->isEnabled());
    EXPECT_FALSE(f->GTemplatesDBTableView1->isEnabled());
    f->cxGrid2DBTableView1->navigator()->click(GridNavigator::Cancel);
    EXPECT_TRUE(f->GPropertiesDBTableView1->isEnabled());
}

// ---------------------------------------------------------------- clients

class Clients : public ReferencePages
{
protected:
    // Client 401 starts without holders and is focused, while 402 has holder 1004. A separate
    // query and grid, outside the window, play the part of the list from which holders are
    // dragged.
    void SetUp() override
    {
        ReferencePages::SetUp();
        db.exec("INSERT INTO societes (idsociete, nom) VALUES (301, 'Éditions');"
                "INSERT INTO clients (idclient, name, idsociete) VALUES (401, 'Client A', 301), (402, 'Client B', 301);"
                "INSERT INTO ad (idad, nom) VALUES (1001, 'Alpha'), (1002, 'Bravo'), (1003, 'Charlie'),"
                " (1004, 'Delta');"
                "UPDATE ad SET idclient=402 WHERE idad=1004");
        module->dm->qClients->open();
        w = openWindow();
        click(w, "nbiClients");
        f = w->frmConfigClients1;
        focus(f->vClients, "idclient", 401);

        holders.setConnection(module->dm->PgConnection1);
        holders.setSql(QStringLiteral("SELECT nom, idad FROM ad WHERE idad BETWEEN 1001 AND 1004 ORDER BY idad"));
        holders.open();
        // The grid reads through this model and the model through the query, so they are built in
        // this order.
        holdersModel = std::make_unique<kest::db::DatasetModel>(&holders);
        source = std::make_unique<DataGrid>();
        source->setModel(holdersModel.get());
        // The rows are read by their idad column, whatever key the grid drags.
        source->setKeyField(QStringLiteral("nom"));
    }
    // Undone in the reverse order: the grid lets go of the model and the model of the query before
    // each is destroyed. The base TearDown comes last because the query uses the data module's
    // connection.
    void TearDown() override
    {
        source.reset();
        holdersModel.reset();
        holders.close();
        ReferencePages::TearDown();
    }
    // Lists the holders of a client as stored in the table, whatever the page shows.
    QString attached(int client) const
    {
        return list(QStringLiteral("SELECT idad FROM ad WHERE idclient=%1").arg(client));
    }

    TFConfiguration *w = nullptr;
    kest::configuration::TfrmConfigClients *f = nullptr;
    PgQuery holders;
    std::unique_ptr<kest::db::DatasetModel> holdersModel;
    std::unique_ptr<DataGrid> source;
};

// Drops three holders at once on client 401, then one on client 402 from the same grid in single
// selection. The linked list is read again once per drop and not once per holder.
TEST_F(Clients, ThreeHoldersDraggedFromAMultiSelectGridAreAttachedWithOneRefresh)
{
    // Holder 1003 is left out so that it is still free for the single drop; 1004 belongs to client
    // 402.
    select(source.get(), "idad", {1001, 1002, 1004});
    int resets = 0;
    // Counts the Reset notices of the linked list, which is how a complete new reading shows
    // itself to a listener.
    const int id = f->qLinkedAd->addListener([&](const kest::db::PgQueryChange &c) {
        if (c.kind == kest::db::PgQueryChange::Reset)
            ++resets;
    });
    bool accept = false;
    f->vLinkedActorsDragOver(source->view(), accept);
    EXPECT_TRUE(accept);
    f->vLinkedActorsDragDrop(source->view());
    // The listener refers to the local counter, so it is removed before that variable goes out of
    // scope.
    f->qLinkedAd->removeListener(id);
    EXPECT_EQ(resets, 1);
    // A holder attached to another client moves to this one.
    EXPECT_EQ(attached(401), "1001,1002,1004");
    // Each holder has one idclient, so attaching 1004 to 401 also takes it away from 402.
    EXPECT_EQ(attached(402), "");
    EXPECT_EQ(f->qLinkedAd->recordCount(), 3);

    // A grid taking one row at a time gives its focused row only.
    source->view()->setSelectionMode(QAbstractItemView::SingleSelection);
    // The query is ordered by idad from 1001, so source row 2 is holder 1003.
    source->setFocusedSourceRow(2);
    focus(f->vClients, "idclient", 402);
    f->vLinkedActorsDragDrop(source->view());
    EXPECT_EQ(attached(402), "1003");

    // Written at once: the window's Cancel keeps them.
    w->BAnnulerClick();
    pump();
    // These links were written by the drop itself, so Cancel has nothing to undo.
    EXPECT_EQ(attached(401), "1001,1002,1004");
    EXPECT_TRUE(Dialogs::shown().isEmpty());
}

// Checks the drag handler against four sources, then against an empty client list. Only a grid
// that lacks the idad column gets an explanation; the other refusals are silent.
TEST_F(Clients, DragsAreRefusedFromOtherSourcesAndWithoutAClient)
{
    PgQuery other(module->dm->PgConnection1);
    // A valid grid source, but with no idad column, so its rows cannot be read as holders.
    other.setSql(QStringLiteral("SELECT idclient, name FROM clients"));
    other.open();
    kest::db::DatasetModel otherModel(&other);
    DataGrid noActor;
    noActor.setModel(&otherModel);
    QLineEdit notAGrid;
    struct Case {
        const char *name;
        QObject *source;
        bool accepted;
        int messages;
    };
    // Each case gives the source, whether it is accepted and how many messages are expected.
    for (const Case &c : {Case{"holders grid", source->view(), true, 0},
                          Case{"grid without idad", noActor.view(), false, 1},
                          Case{"not a grid", &notAGrid, false, 0}, Case{"nothing", nullptr, false, 0}}) {
        Dialogs::resetScript();
        // Starts as the opposite of the expected answer, so a handler that leaves the flag
        // untouched fails the case.
        bool accept = !c.accepted;
        f->vLinkedActorsDragOver(c.source, accept);
        EXPECT_EQ(accept, c.accepted) << c.name;
        EXPECT_EQ(Dialogs::shown().size(), c.messages) << c.name;
        if (c.messages)
            EXPECT_EQ(Dialogs::shownTexts().first(), "Vous devez faire glisser un acteur ici");
    }

    // No client: refused without a message, and a drop changes nothing.
    db.exec("DELETE FROM clients WHERE idclient=401");
    f->qClients->refresh();
    // Holders are detached first, so the count below starts at zero and any link found there could
    // only come from the drop.
    db.exec("UPDATE ad SET idclient=NULL; DELETE FROM clients");
    f->qClients->refresh();
    ASSERT_EQ(f->qClients->recordCount(), 0);
    Dialogs::resetScript();
    // One holder is selected, so the refusal is due to the missing client and not to an empty
    // selection.
    select(source.get(), "idad", {1001});
    bool accept = true;
    f->vLinkedActorsDragOver(source->view(), accept);
    EXPECT_FALSE(accept);
    // Called even though the drag was refused: the drop has to check for a client by itself.
    f->vLinkedActorsDragDrop(source->view());
    EXPECT_EQ(count("FROM ad WHERE idclient IS NOT NULL"), "0");
    EXPECT_TRUE(Dialogs::shown().isEmpty());
}

// Removing a row from the linked list means clearing the holder's idclient. Both the Delete key
// and the navigator's button go that way, and the ad row itself has to survive.
TEST_F(Clients, DeleteDetachesAfterConfirmationAndNeverDeletesTheHolder)
{
    focus(f->vClients, "idclient", 402);
    ASSERT_EQ(f->qLinkedAd->recordCount(), 1);
    f->vLinkedActors->setFocusedSourceRow(0);
    // Sends the key straight to the view, so the window needs neither to be visible nor to have
    // the keyboard focus.
    auto pressDelete = [&] {
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(f->vLinkedActors->view(), &del);
    };
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    pressDelete();
    // After Cancel the link is still stored; the key alone changes nothing.
    EXPECT_EQ(attached(402), "1004");
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Voulez-vous détacher cet acteur de ce client ?"});

    Dialogs::queueAnswer(QStringLiteral("Yes"));
    pressDelete();
    EXPECT_EQ(attached(402), "");
    EXPECT_EQ(count("FROM ad WHERE idad=1004"), "1");
    EXPECT_EQ(f->qLinkedAd->recordCount(), 0);

    // The navigator's Delete detaches too.
    db.exec("UPDATE ad SET idclient=402 WHERE idad=1001");
    // The holder was attached with SQL, so the list is read again before its first row can be
    // focused.
    f->qLinkedAd->refresh();
    f->vLinkedActors->setFocusedSourceRow(0);
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    f->vLinkedActors->navigator()->click(GridNavigator::Delete);
    EXPECT_EQ(attached(402), "");
    EXPECT_EQ(count("FROM ad WHERE idad=1001"), "1");
}

// Double-clicks first in the header and then in a cell, and counts the holder windows after each.
TEST_F(Clients, ADoubleClickOpensTheHolderOnlyFromACell)
{
    auto holderWindows = [] {
        int n = 0;
        // The cast leaves out the configuration window and any other kind of window.
        for (QWidget *x : kest::core::ApplicationWindows())
            if (qobject_cast<kest::records::TFSaisieAD *>(x))
                ++n;
        return n;
    };
    focus(f->vClients, "idclient", 402);
    w->resize(1000, 700);
    // The clicks below go to real positions, so the window is shown and its events processed to
    // lay the grid out first.
    w->show();
    QApplication::processEvents();
    QTableView *view = f->vLinkedActors->view();
    // The header has a viewport of its own; a click on the table's viewport would land in the rows
    // instead.
    QTest::mouseDClick(view->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
    pump();
    EXPECT_EQ(holderWindows(), 0);
    // Client 402 has one holder, so row 0 is its row. The rectangle is in the coordinates of the
    // view's viewport, where the second double-click is sent.
    const QRect cellRect = view->visualRect(view->model()->index(0, f->vLinkedActors->columnOf("nom")));
    ASSERT_TRUE(cellRect.isValid());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cellRect.center());
    pump();
    EXPECT_EQ(holderWindows(), 1);
}

// Compares two references to a client: a holder's link is cleared when the client goes, while an
// agreement's party makes the server refuse the deletion.
TEST_F(Clients, DeletingAClientDetachesItsHoldersUnlessAnAgreementNamesIt)
{
    // A client deleted with a holder attached: the holder stays, detached.
    focus(f->vClients, "idclient", 402);
    // Deletes through the dataset, so the navigator's question is not part of this half.
    f->qClients->remove();
    EXPECT_EQ(count("FROM clients WHERE idclient=402"), "0");
    EXPECT_EQ(db.scalar("SELECT COALESCE(idclient::text, 'none') FROM ad WHERE idad=1004"), "none");

    // A client named by an agreement's parties is refused by the server and kept.
    db.exec("INSERT INTO agreements (idagreement, libelle) VALUES (51, 'Contrat');"
            "INSERT INTO agreementsactors (idagreement, idactor, isassignor, idclient) VALUES (51, 1001, true, 401)");
    focus(f->vClients, "idclient", 401);
    Dialogs::resetScript();
    Dialogs::queueAnswer(QStringLiteral("OK"));
    f->vClients->navigator()->click(GridNavigator::Delete);
    // Two dialogs in all, the second being the message. The size is asserted first because at(1)
    // is read right after.
    ASSERT_EQ(Dialogs::shown().size(), 2);
    EXPECT_EQ(Dialogs::shown().at(1).kind, "message");
    // The message has to carry the name of the table that still refers to the client, so the user
    // can tell why it stays.
    EXPECT_TRUE(Dialogs::shown().at(1).text.contains("agreementsactors")) << Dialogs::shown().at(1).text.toStdString();
    EXPECT_EQ(count("FROM clients WHERE idclient=401"), "1");
    // The refused client must be in the page's dataset too, not only in the table.
    EXPECT_TRUE(f->qClients->locate(QStringLiteral("idclient"), 401));
    EXPECT_EQ(count("FROM agreementsactors WHERE idclient=401"), "1");
}

// Types a name and a company, then leaves the posting to OK and checks the stored row as well as
// the module's client list.
TEST_F(Clients, ANewClientIsStoredByOkAndTheSharedListFollows)
{
    f->vClients->navigator()->click(GridNavigator::Insert);
    type(f->vClients, "name", QStringLiteral("Client C"));
    type(f->vClients, "idsociete", 301);
    w->BOkClick();
    pump();
    // is_us was not typed, yet it is stored as false; a NULL would make the whole text NULL and
    // fail the comparison.
    EXPECT_EQ(db.scalar("SELECT idsociete || ' ' || is_us FROM clients WHERE name='Client C'"), "301 false");
    EXPECT_TRUE(module->dm->qClients->locate(QStringLiteral("name"), QStringLiteral("Client C")));
}

} // namespace
