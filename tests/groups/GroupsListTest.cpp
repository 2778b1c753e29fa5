// The groups catalogue's statements and the groups list window against a seeded
// database: the tag tree and its pseudo entries, the filters, tags and drops, the
// copies, deletions and dynamic groups, and the kind's templates.
#include "../listviews/ListFixture.h"
#include "OpenWindows.h"
#include "../documents/GenDocsTestSupport.h"

#include "core/Utils.h"
#include "groups/Atelier2.h"
#include "groups/HitParadeGroupes.h"
#include "groups/ListeGroupesOeuvres.h"
#include "listviews/ListTemplatesEditor.h"
#include "listviews/dbGroupes.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/ModelFields.h"
#include "records/Agreement.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>
#include <QMenu>

#include <algorithm>

using kest::groups::TFListeGroupesOeuvres;
using kest::listviews::TfrmSmartList;
using kest::test::ListTest;
using kest::ui::Dialogs;
using B = kest::ui::GridNavigator;

namespace {

// Drives the groups list window through its handlers, menus and navigator buttons and checks the
// effect in the grid, in the tag tree and in the tables. SetUp replaces the stored templates by
// one default template for each of two kinds, so a test knows which columns and menu items to
// expect. A test inserts groups, works and tags with the small SQL helpers, then calls open(),
// because the window reads its tree and list when it is built. The window belongs to the test body
// and is gone before TearDown deletes the others that were opened along the way. Dialog answers
// are scripted in advance and the boxes shown are read back afterwards.
class GroupsListTest : public ListTest
{
protected:
    void SetUp() override
    {
        ListTest::SetUp();
        kest::core::UserSettingsPrefix = QStringLiteral("00000000000000AA.tester");
        kest::core::TDM *dm = module->dm.get();
        dm->fCfg->open();
        dm->plsController1LanguageChanged();
        for (kest::db::PgQuery *q : {dm->qThirdParty, dm->qSocietes, dm->qCountryGroups, dm->qLanguages,
                                     dm->qud_amp_persons, dm->qluAdRoy, dm->qTypesGroupes, dm->qTypesFilms,
                                     dm->qLuTerritoires})
            q->open();
        // Clears the templates that come with the database, so that menus and defaults depend on
        // this fixture alone. The kind "recueils" deliberately receives none; one test relies on
        // that.
        db.exec("DELETE FROM listtemplates WHERE maintable='groupes'");
        for (const char *kind : {"groupes", "films"})
            db.exec(QStringLiteral("INSERT INTO listtemplates (name, maintable, virtualtablename, isdefault) "
                                   "VALUES ('std', 'groupes', '%1', TRUE)")
                        .arg(QLatin1String(kind)));
        // The cross join gives the six fields to both templates, twelve rows in all.
        db.exec("INSERT INTO ltfields (idlisttemplate, fieldname) SELECT idlisttemplate, f FROM listtemplates, "
                "unnest(ARRAY['idgroupe','nom','typegroupe','isdynamic','nbworks','tagnames']) f "
                "WHERE maintable='groupes'");
    }

    // Runs once the test body has destroyed its own windows, so what is left are those opened by
    // the code under test.
    void TearDown() override
    {
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        // Carries out pending deleteLater() calls now; left in the queue, they would run after the
        // base fixture has taken the database away.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ListTest::TearDown();
    }

    // Type and condition are raw SQL: pass "3" or "NULL" for the type, and a condition with its
    // own quotes, as in "'IDSOC=1'". The name, on the other hand, is quoted here.
    int group(const QString &name, const QString &type = "NULL", const QString &condition = "NULL") const
    {
        return db.scalar(QStringLiteral("INSERT INTO groupes (nom, idtypegroupe, dynamiccondition) VALUES (%1, %2, "
                                        "%3) RETURNING idgroupe")
                             .arg(literal(name), type, condition))
            .toInt();
    }
    // Group 0 means that the work is linked to none.
    int work(const QString &title, int idgroupe = 0) const
    {
        const int id = db.scalar("INSERT INTO oeu (titrelong) VALUES (" + literal(title) + ") RETURNING idoeu").toInt();
        if (idgroupe)
            link("oegroupes", "idoeu", id, idgroupe);
        return id;
    }
    // Object type 'G' marks a tag for groups. The colour is raw SQL, so it is a number or "NULL".
    int tag(const QString &name, const QString &color = "NULL") const
    {
        return db.scalar("INSERT INTO tags (name, objecttype, color) VALUES (" + literal(name) + ", 'G', " + color
                         + ") RETURNING idtag")
            .toInt();
    }
    void tagGroup(int idtag, int idgroupe) const { link("taglinks", "idtag", idtag, idgroupe); }
    // Table and column names are pasted in as they are, which lets one helper fill both oegroupes
    // and taglinks.
    void link(const char *table, const char *column, int id, int idgroupe) const
    {
        db.exec(QStringLiteral("INSERT INTO %1 (%2, idgroupe) VALUES (%3, %4)")
                    .arg(QLatin1String(table), QLatin1String(column))
                    .arg(id)
                    .arg(idgroupe));
    }
    // The result is text, which is why counts are compared with strings such as "3".
    QString q(const QString &sql) const { return db.scalar(sql); }

    // Returns a shown window owned by the caller. It goes out of scope with the test body, ahead
    // of TearDown.
    std::unique_ptr<TFListeGroupesOeuvres> open(const QString &kind = "groupes")
    {
        auto w = std::make_unique<TFListeGroupesOeuvres>(nullptr, kind);
        // Closing must not delete the window, since the unique_ptr would then delete it a second
        // time; the placement test closes one and goes on.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->resize(1000, 600);
        w->show();
        // Lets the events of the first show take effect before the test looks at the window.
        QApplication::processEvents();
        return w;
    }

    /// The listed group ids, sorted; only the rows the quick filter lets through.
    static QList<int> listed(const TFListeGroupesOeuvres &w)
    {
        QList<int> out;
        kest::db::PgQuery *ql = w.frmSmartList1->qList;
        for (int r : w.frmSmartList1->vList->filteredSourceRows())
            out << ql->valueAt(r, ql->fieldIndex("idgroupe")).toInt();
        std::sort(out.begin(), out.end());
        return out;
    }
    // Keeps the order of the query, because the position of the pseudo entries before the tags is
    // part of what is tested.
    static QStringList tree(const TFListeGroupesOeuvres &w)
    {
        QStringList out;
        for (int r = 0; r < w.qTags->recordCount(); ++r)
            out << w.qTags->textAt(r, w.qTags->fieldIndex("name"));
        return out;
    }
    // Focuses the first wanted group and selects all the wanted ones. An empty list leaves the
    // focus alone.
    static void selectIds(TFListeGroupesOeuvres &w, const QList<int> &wanted)
    {
        kest::db::PgQuery *ql = w.frmSmartList1->qList;
        QList<int> rows;
        for (int id : wanted)
            for (int r = 0; r < ql->recordCount(); ++r)
                if (ql->valueAt(r, ql->fieldIndex("idgroupe")).toInt() == id)
                    rows << r;
        // The focus is placed before the selection is made, so the selection set last is the one
        // that stands.
        if (!wanted.isEmpty())
            ASSERT_TRUE(w.frmSmartList1->vList->locate("idgroupe", wanted.first()));
        w.frmSmartList1->vList->selectSourceRows(rows);
    }
    // A checked item gets "*" and a disabled one " (off)", so one string comparison covers text,
    // order and state.
    static QStringList menuTexts(const QMenu *menu)
    {
        QStringList items;
        for (QAction *a : menu->actions())
            items << (a->isSeparator() ? QStringLiteral("-")
                                       : a->text() + (a->isChecked() ? "*" : "") + (a->isEnabled() ? "" : " (off)"));
        return items;
    }
    // Formats a dialog as "kind:caption|text"; the callers compare the end of it and so leave the
    // kind open.
    static QStringList shownKinds()
    {
        QStringList out;
        for (const Dialogs::Shown &s : Dialogs::shown())
            out << s.kind + ":" + s.caption + "|" + s.text;
        return out;
    }
};

// ---------------------------------------------------------------- the catalogue

TEST_F(GroupsListTest, TheCatalogueComputesTheDynamicFlagCountsTagsTypeAndAgreement)
{
    // Two agreements, with and without a floor: the first appears as "Edition [2]", while the
    // expected row for the second holds NULL even though the group is linked to it.
    const int agreement = q("INSERT INTO agreements (libelle, etage) VALUES ('Edition', 2) RETURNING idagreement").toInt();
    const int noFloor = q("INSERT INTO agreements (libelle, etage) VALUES ('Sans étage', NULL) RETURNING idagreement").toInt();
    // The four groups cover the possible conditions: NULL, empty, blanks only, and a real one. The
    // last alone counts as dynamic.
    const int gNull = group("null");
    const int gEmpty = group("empty", "3", "''");
    const int gBlank = group("blank", "NULL", "'   '");
    const int gDyn = group("dyn", "NULL", "'IDSOC=1'");
    db.exec(QStringLiteral("UPDATE groupes SET idagreement=%1 WHERE idgroupe=%2").arg(agreement).arg(gDyn));
    db.exec(QStringLiteral("UPDATE groupes SET idagreement=%1 WHERE idgroupe=%2").arg(noFloor).arg(gBlank));
    // Two works and two tags on the same group: a statement that joined both tables directly would
    // count 2 x 2 = 4 works instead of 2.
    work("A", gDyn);
    work("B", gDyn);
    tagGroup(tag("Rock"), gDyn);
    tagGroup(tag("Pop"), gDyn);
    const int id = addTemplate("all", "groupes", {"idgroupe", "nom", "typegroupe", "agreement", "isdynamic",
                                                  "nbworks", "tagnames"});
    // The list frame is set up without the groups window, so what is tested is the catalogue and
    // its callbacks alone.
    TfrmSmartList frame;
    ASSERT_TRUE(frame.SetupList(id, kest::listviews::BuildGroupesTable(), "g", "Software\\Test\\Groups",
                                &kest::listviews::TSmartListHelper_Groupes::AddFieldCallback, {}, {},
                                &kest::listviews::TSmartListHelper_Groupes::SetupColumnCallback, {}, "dbGroupes", {},
                                false));
    kest::db::PgQuery *ql = frame.qList;
    // Turns a group's row into five cells separated by "|", with NULL written out so that it
    // differs from an empty string. A group that is not listed gives "missing".
    auto row = [&](int idgroupe) {
        for (int r = 0; r < ql->recordCount(); ++r)
            if (ql->valueAt(r, ql->fieldIndex("idgroupe")).toInt() == idgroupe) {
                QStringList cells;
                for (const char *f : {"idtypegroupe", "agreement", "isdynamic", "nbworks", "tagnames"}) {
                    const QVariant v = ql->valueAt(r, ql->fieldIndex(f));
                    cells << (kest::ui::isNull(v) ? QStringLiteral("NULL") : v.toString());
                }
                return cells.join('|');
            }
        return QStringLiteral("missing");
    };
    EXPECT_EQ(row(gNull), "NULL|NULL|false|0|NULL");
    EXPECT_EQ(row(gEmpty), "Films|NULL|false|0|NULL");
    EXPECT_EQ(row(gBlank), "NULL|NULL|false|0|NULL");
    const QString dyn = row(gDyn);
    // Both orders are accepted because the test does not rely on how the tag names are ordered.
    EXPECT_TRUE(dyn == "NULL|Edition [2]|true|2|Rock, Pop" || dyn == "NULL|Edition [2]|true|2|Pop, Rock")
        << dyn.toStdString();
    // The type comes back under the type column's name, captioned "Type".
    EXPECT_LT(ql->fieldIndex("typegroupe"), 0);
    EXPECT_EQ(frame.vList->columnDef("idtypegroupe").caption, "Type");
    EXPECT_EQ(frame.vList->columnDef("nbworks").caption, "Nb works");
}

// Puts the whole catalogue into one template, so a field whose expression or join is wrong makes
// the statement fail.
TEST_F(GroupsListTest, EveryCatalogueFieldIsAColumnOfTheStatement)
{
    const auto table = kest::listviews::BuildGroupesTable();
    // Adding a field to the catalogue means changing this number and the column count further
    // down.
    ASSERT_EQ(table->Count(), 46);
    QStringList all;
    for (int i = 0; i < table->Count(); ++i)
        all << table->GetField(i)->fieldname;
    EXPECT_TRUE(table->FindField("idgroupe")->primarykey);
    // The agreement id is fetched although hidden; the contract entry of the row menu needs it
    // even when the template does not name it.
    EXPECT_TRUE(table->FindField("idagreement")->ishidden && table->FindField("idagreement")->alwaysincluded);
    EXPECT_TRUE(table->FindField("nom")->alwaysincluded);
    EXPECT_EQ(table->FindField("isdynamic")->fieldtype, kest::listviews::TSlFieldType::slftBoolean);
    group("g");
    TfrmSmartList frame;
    ASSERT_TRUE(frame.SetupList(addTemplate("all", "groupes", all), kest::listviews::BuildGroupesTable(), "g",
                                "Software\\Test\\Groups", &kest::listviews::TSmartListHelper_Groupes::AddFieldCallback,
                                {}, {}, {}, {}, "dbGroupes", {}, false));
    // One group must give one row, which shows that none of the joined tables multiplies it.
    EXPECT_EQ(frame.qList->recordCount(), 1);
    EXPECT_EQ(frame.qList->fieldCount(), 46);
    // A statement that failed would have been reported in a dialog.
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

// ---------------------------------------------------------------- tree and filters

TEST_F(GroupsListTest, TheTreeCountsEveryGroupAndOnlyTheTagsThatHaveGroups)
{
    const int a = group("A");
    const int film = group("F", "3");
    group("C");
    // 255 stands for red because red occupies the low byte of the stored colour; read as an
    // ordinary RGB value it would be blue.
    const int rock = tag("Rock", "255");
    tag("Unused");
    tagGroup(rock, a);
    tagGroup(rock, film);
    auto w = open();
    EXPECT_EQ(w->windowTitle(), "Liste des groupes d'œuvres");
    // Three groups in total, two under Rock and so one without a tag. The entry for the latest
    // groups carries no count.
    EXPECT_EQ(tree(*w), (QStringList{"● Tous les groupes ● (3)", "● 20 derniers groupes créés ●",
                                     "● Groupes sans tag associé ● (1)", "Rock (2)"}));
    // The unused tag is offered in the menu, not in the tree.
    EXPECT_EQ(menuTexts(w->siTags), (QStringList{"Rock", "Unused"}));
    ASSERT_TRUE(w->vTagsStylesGetContentStyle(rock).has_value());
    EXPECT_EQ(*w->vTagsStylesGetContentStyle(rock)->backgroundColor, QColor(Qt::red));
    // Pseudo entries have negative ids and get no colour.
    EXPECT_FALSE(w->vTagsStylesGetContentStyle(-1).has_value());
}

// 22 groups are just enough for the entry of the 20 latest to leave out two, G0 and G1. Films are
// placed at 0, 5 and 21, so one of them lies outside those 20.
TEST_F(GroupsListTest, TheTreeEntryAndTheKindFilterTheList)
{
    QList<int> ids;
    for (int i = 0; i < 22; ++i)
        ids << group(QStringLiteral("G%1").arg(i), i == 0 || i == 5 || i == 21 ? "3" : "NULL");
    // The tag covers one film and one group of no type, so combining the tag with the kind "films"
    // leaves G0 alone.
    const int rock = tag("Rock");
    tagGroup(rock, ids[0]);
    tagGroup(rock, ids[3]);
    const QList<int> all = ids;
    const QList<int> untagged = [&] {
        QList<int> l = ids;
        l.removeAll(ids[0]);
        l.removeAll(ids[3]);
        return l;
    }();
    struct Case {
        const char *kind;
        int entry;
        QList<int> expected;
    };
    // The negative ids are the pseudo entries of the tree: -1 for all groups, -2 for the 20
    // latest, -3 for those without a tag.
    const Case cases[] = {
        {"groupes", -1, all},
        {"groupes", -2, ids.mid(2)},
        {"groupes", -3, untagged},
        {"groupes", rock, {ids[0], ids[3]}},
        {"films", -1, {ids[0], ids[5], ids[21]}},
        // The 20 newest of every type, then the kind: the old film is left out.
        {"films", -2, {ids[5], ids[21]}},
        {"films", rock, {ids[0]}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.entry));
        // A fresh window per case keeps the entry chosen before from having an influence.
        auto w = open(c.kind);
        ASSERT_TRUE(w->gTags->locate("idtag", c.entry));
        EXPECT_EQ(listed(*w), c.expected);
    }
    // Among the 20 newest, possibly no film at all.
    db.exec(QStringLiteral("UPDATE groupes SET idtypegroupe=NULL WHERE idgroupe IN (%1,%2)").arg(ids[5]).arg(ids[21]));
    // Only G0 is still a film now, and it is older than the 20 latest, so the list must be empty
    // without raising an error.
    auto films = open("films");
    ASSERT_TRUE(films->gTags->locate("idtag", -2));
    EXPECT_TRUE(listed(*films).isEmpty());
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();
}

TEST_F(GroupsListTest, TheQuickFilterMatchesNamesAndForDigitsTheId)
{
    // The ids are given explicitly because the filter compares them with the digits typed.
    db.exec("INSERT INTO groupes (idgroupe, nom) VALUES (12, 'Douze'), (112, 'Album 12'), (212, 'album 12A'), "
            "(13, 'Album 13'), (5, 'x12y'), (120, 'Autre')");
    auto w = open();
    struct Case {
        const char *text;
        QList<int> expected;
    };
    // For "12" group 12 is found by its id, as its name has no digits, and 5, 112 and 212 by their
    // names. In "Album 1_" the underscore matches any one character, which is how "Album 12",
    // "album 12A" and "Album 13" are found although no name contains an underscore.
    const Case cases[] = {
        {"12", {5, 12, 112, 212}}, // the id 12 or a name holding 12 (not the id 120)
        {"12a", {212}},            // the name only, whatever the case
        {"Album 1_", {112, 212, 13}},
        {"", {5, 12, 13, 112, 120, 212}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        w->ESearch->setText(QString::fromUtf8(c.text));
        // Sorted like the result of listed(), so the table above can be written in any order.
        QList<int> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed(*w), expected);
    }
}

// ---------------------------------------------------------------- tags

TEST_F(GroupsListTest, DropsLinkOnlyTheMissingGroupsAndRefreshTheTreeOnlyThen)
{
    const int a = group("A");
    const int b = group("B");
    const int c = group("C");
    const int rock = tag("Rock");
    tagGroup(rock, a);
    auto w = open();
    // Tags come after the pseudo entries, and this is the only one, so its row is the last.
    const int rockRow = w->qTags->recordCount() - 1;
    ASSERT_EQ(tree(*w).last(), "Rock (1)");
    // A link made elsewhere shows only once the tree is read again.
    tagGroup(rock, c);
    using Drop = kest::ui::DataGrid::KeyDrop;
    // A drop outside the rows has no tag to link to and is refused.
    EXPECT_FALSE(w->vTagsDragDrop(Drop{"idgroupe", {a}, nullptr}, -1)); // outside any row
    EXPECT_TRUE(w->vTagsDragDrop(Drop{"idgroupe", {a}, nullptr}, rockRow));
    // The drop was accepted but A was already linked, so there was nothing to add and the tree was
    // not read again: it still says 1 although the table holds two links.
    EXPECT_EQ(tree(*w).last(), "Rock (1)");
    // Of the three groups B alone lacks the link, so the result is 1. That one addition triggers
    // the refresh, which then also reveals the link made for C.
    EXPECT_EQ(w->LinkGroupsToTag(rock, {a, b, c}), 1);
    EXPECT_EQ(tree(*w).last(), "Rock (3)");
    EXPECT_EQ(q(QStringLiteral("SELECT COUNT(*) FROM taglinks WHERE idtag=%1").arg(rock)), "3");
    // Only group keys are accepted.
    EXPECT_FALSE(w->gTags->acceptsKeyDrop(kest::ui::DataGrid::makeKeyMime("idoeu", {1})));
    // The key's name decides, not its value: the grid accepts "idgroupe" and turned down "idoeu"
    // just above.
    EXPECT_TRUE(w->gTags->acceptsKeyDrop(kest::ui::DataGrid::makeKeyMime("idgroupe", {a})));
}

TEST_F(GroupsListTest, TagsAreCreatedRenamedAddedAndRemoved)
{
    const int a = group("A");
    const int b = group("B");
    auto w = open();
    Dialogs::queueAnswer("Jazz");
    bool done = false;
    // The first custom button of the tag navigator asks for a name and creates the tag.
    w->TagsNavButtonClick(B::FirstCustom, done);
    EXPECT_TRUE(done);
    // The object type is part of the search because the new tag must be one for groups.
    const int jazz = q("SELECT idtag FROM tags WHERE name='Jazz' AND objecttype='G'").toInt();
    ASSERT_GT(jazz, 0);
    ASSERT_EQ(menuTexts(w->siTags), (QStringList{"Jazz"}));

    // Added to the selection, each link once.
    tagGroup(jazz, a);
    selectIds(*w, {a, b});
    // A is linked already and B is not; the query below would show A twice if the link were added
    // blindly.
    w->AddTagItemClick(w->siTags->actions().first());
    EXPECT_EQ(q(QStringLiteral("SELECT string_agg(idgroupe::text, ',' ORDER BY idgroupe) FROM taglinks WHERE idtag=%1")
                    .arg(jazz)),
              QStringLiteral("%1,%2").arg(a).arg(b));
    EXPECT_TRUE(shownKinds().last().endsWith("Ajout d'un tag|Le tag Jazz a bien été ajouté"));

    // Renamed from the tree, with the old name offered.
    w->RefreshTags();
    // A tag appears in the tree once it has groups, and Jazz had none when it was created, so the
    // tree has to be read again before it can be found.
    ASSERT_TRUE(w->gTags->locate("idtag", jazz));
    Dialogs::resetScript();
    Dialogs::queueAnswer("Blues");
    w->BRenameTagClick();
    // The question names both the old name and the id of the tag.
    EXPECT_EQ(Dialogs::shown().first().text, QStringLiteral("Nouveau nom pour le tag Jazz (%1)").arg(jazz));
    EXPECT_EQ(q(QStringLiteral("SELECT name FROM tags WHERE idtag=%1").arg(jazz)), "Blues");
    EXPECT_EQ(menuTexts(w->siTags), (QStringList{"Blues"}));
    // An empty answer changes nothing; a pseudo entry cannot be renamed.
    Dialogs::queueAnswer("");
    w->BRenameTagClick();
    EXPECT_EQ(q(QStringLiteral("SELECT name FROM tags WHERE idtag=%1").arg(jazz)), "Blues");
    ASSERT_TRUE(w->gTags->locate("idtag", -1));
    Dialogs::resetScript();
    w->BRenameTagClick();
    // No dialog at all: for a pseudo entry the method gives up before asking for a name.
    EXPECT_TRUE(Dialogs::shown().isEmpty());

    // Removed from the focused group only.
    ASSERT_TRUE(w->frmSmartList1->vList->locate("idgroupe", b));
    // The submenu is filled when it opens, from the tags of the focused group, so the focus must
    // be set beforehand.
    w->siRemoveTagPopup();
    ASSERT_EQ(menuTexts(w->siRemoveTag), (QStringList{"Blues"}));
    w->RemoveTagItemClick(w->siRemoveTag->actions().first());
    // The link of A survives, which shows that the removal is limited to one group and does not
    // touch the tag as a whole.
    EXPECT_EQ(q(QStringLiteral("SELECT string_agg(idgroupe::text, ',') FROM taglinks WHERE idtag=%1").arg(jazz)),
              QString::number(a));
    EXPECT_TRUE(shownKinds().last().endsWith("Suppression de tag|Le tag Blues a bien été retiré"));
}

// The new group is defined by a condition on the tag, and its works are filled in straight away.
TEST_F(GroupsListTest, ADynamicGroupIsMadeFromATag)
{
    const int a = group("A");
    const int rock = tag("Rock");
    tagGroup(rock, a);
    work("W1", a);
    auto w = open();
    ASSERT_TRUE(w->gTags->locate("idtag", rock));
    // Answers the box announcing the new group; with "No" the group is nevertheless kept and its
    // id returned.
    Dialogs::queueAnswer("No");
    const std::optional<int> id = w->dxBarButton3Click();
    ASSERT_TRUE(id.has_value());
    // The name takes over the tree's label, count included, and the condition refers to the tag by
    // id, so it does not depend on the tag's name.
    EXPECT_EQ(q(QStringLiteral("SELECT concat_ws('|', nom, idtypegroupe, dynamiccondition) FROM groupes "
                               "WHERE idgroupe=%1")
                    .arg(*id)),
              QStringLiteral("Tag: Rock (1)|1|IDTAGGRP=%1").arg(rock));
    EXPECT_EQ(q(QStringLiteral("SELECT COUNT(*) FROM oegroupes WHERE idgroupe=%1").arg(*id)), "1");
    EXPECT_EQ(Dialogs::shown().last().caption, QStringLiteral("Groupe Tag: Rock (1) créé ! (%1)").arg(*id));
}

// ---------------------------------------------------------------- groups

TEST_F(GroupsListTest, CloneCopiesNameWorksAndConditionButNoTypeAllOrNothing)
{
    // The group has a type, a condition, two works and a tag, so the copy shows which of these are
    // carried over.
    const int film = group("Film", "3", "'IDSOC=4'");
    work("W1", film);
    work("W2", film);
    tagGroup(tag("Rock"), film);
    auto films = open("films");
    ASSERT_TRUE(films->frmSmartList1->vList->locate("idgroupe", film));
    bool done = false;
    films->GroupsNavButtonClick(B::FirstCustom + films->NavBtn_Duplicate, done);
    EXPECT_TRUE(done);
    // The copy is the newest group and therefore has the highest id; the next line makes sure that
    // a copy was made at all.
    const int copy = q("SELECT MAX(idgroupe) FROM groupes").toInt();
    ASSERT_NE(copy, film);
    // The COALESCE is needed because concat_ws skips NULLs, and a missing type would shift the
    // other cells. The copy keeps the condition and both works but has no type and 0 tags.
    EXPECT_EQ(q(QStringLiteral("SELECT concat_ws('|', nom, COALESCE(idtypegroupe::text, 'none'), dynamiccondition, "
                               "(SELECT COUNT(*) FROM oegroupes WHERE idgroupe=g.idgroupe), "
                               "(SELECT COUNT(*) FROM taglinks WHERE idgroupe=g.idgroupe)) FROM groupes g "
                               "WHERE idgroupe=%1")
                    .arg(copy)),
              "Dupli_Film|none|IDSOC=4|2|0");
    // Listed by the groups window only.
    EXPECT_FALSE(listed(*films).contains(copy));
    // Having lost its type, the copy no longer belongs to the films and shows up in the window
    // that lists groups of any type.
    EXPECT_TRUE(listed(*open("groupes")).contains(copy));

    // A failing copy of the works leaves no copy behind.
    db.exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$");
    // The refusal strikes while the works are being copied, after the new group's own row, so an
    // unchanged number of groups means that the row was rolled back.
    db.exec("CREATE TRIGGER refuse BEFORE INSERT ON oegroupes FOR EACH ROW EXECUTE FUNCTION refuse()");
    const QString before = q("SELECT COUNT(*) FROM groupes");
    Dialogs::resetScript();
    EXPECT_FALSE(films->BDupliquerClick().has_value());
    EXPECT_EQ(q("SELECT COUNT(*) FROM groupes"), before);
    // The failure is reported once, not again by each layer it passes through.
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().startsWith("Erreur: ")) << Dialogs::shownTexts().first().toStdString();
}

TEST_F(GroupsListTest, DeletingTheSelectedGroupsAsksAndAnEmptySelectionDeletesNothing)
{
    const int a = group("A");
    const int b = group("B");
    const int c = group("C");
    work("W", a);
    auto w = open();
    selectIds(*w, {a, b});
    Dialogs::queueAnswer("Cancel");
    // The result tells whether the user went through with it, so a refusal gives false.
    EXPECT_FALSE(w->aDeleteGroupsExecute());
    EXPECT_EQ(q("SELECT COUNT(*) FROM groupes"), "3");
    EXPECT_EQ(Dialogs::shownTexts().first(),
              "Supprimer ce(s) groupe(s) et ses/leurs associations\n(Ne détruit pas les oeuvres)");
    Dialogs::queueAnswer("Yes");
    bool done = false;
    // This time the deletion goes through the navigator, which must lead to the same question.
    w->GroupsNavButtonClick(B::Delete, done);
    EXPECT_TRUE(done);
    EXPECT_EQ(q("SELECT string_agg(idgroupe::text, ',') FROM groupes"), QString::number(c));
    EXPECT_EQ(q("SELECT COUNT(*) FROM oeu"), "1"); // the works stay
    EXPECT_EQ(listed(*w), (QList<int>{c}));

    // Without a selection the focused group must not be used in its place: even after "Yes" the
    // last group is still there, and the method returns true because nothing failed.
    w->frmSmartList1->vList->clearSelection();
    ASSERT_EQ(w->frmSmartList1->GetSelectionAsString(), "");
    Dialogs::queueAnswer("Yes");
    EXPECT_TRUE(w->aDeleteGroupsExecute());
    EXPECT_EQ(q("SELECT COUNT(*) FROM groupes"), "1");
}

// Deletes the works themselves, not just their links, so the test looks at both tables after a
// failure and after a success.
TEST_F(GroupsListTest, DeletingTheWorksOfAGroupIsAllOrNothing)
{
    const int g = group("Mon groupe");
    const int other = group("Autre");
    const int w1 = work("W1", g);
    work("W2", g);
    // W1 is also in a second group, whose link has to disappear together with the work.
    link("oegroupes", "idoeu", w1, other);
    work("Free");
    auto w = open();
    ASSERT_TRUE(w->frmSmartList1->vList->locate("idgroupe", g));

    db.exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$");
    // Works cannot be deleted while this trigger exists. The two links must still be there
    // afterwards, whether or not they were removed before the refusal.
    db.exec("CREATE TRIGGER refuse BEFORE DELETE ON oeu FOR EACH ROW EXECUTE FUNCTION refuse()");
    Dialogs::queueAnswer("Yes");
    EXPECT_FALSE(w->SupprimerlesoeuvresdugroupeDANGER1Click());
    EXPECT_EQ(q("SELECT COUNT(*) FROM oeu"), "3");
    EXPECT_EQ(q(QStringLiteral("SELECT COUNT(*) FROM oegroupes WHERE idgroupe=%1").arg(g)), "2");
    EXPECT_EQ(Dialogs::shownTexts().first(), "Supprimer les oeuvres inscrites au groupe Mon groupe ?\n"
                                             "(DANGER : détruit les oeuvres)");
    EXPECT_TRUE(Dialogs::shownTexts().last().startsWith("Erreur: "));

    // Lifts the refusal, so that the same call can now succeed.
    db.exec("DROP TRIGGER refuse ON oeu");
    Dialogs::queueAnswer("Yes");
    EXPECT_TRUE(w->SupprimerlesoeuvresdugroupeDANGER1Click());
    // The group stays, empty; its works went, those another group holds too.
    EXPECT_EQ(q(QStringLiteral("SELECT COUNT(*) FROM groupes WHERE idgroupe=%1").arg(g)), "1");
    EXPECT_EQ(q("SELECT string_agg(titrelong, ',') FROM oeu"), "Free");
    // Zero over the whole table, so the link between W1 and the other group is gone too.
    EXPECT_EQ(q("SELECT COUNT(*) FROM oegroupes"), "0");
}

TEST_F(GroupsListTest, RebuildingTheSelectedGroupsIsOfferedWhenOneIsDynamic)
{
    const int soc = q("INSERT INTO societes (nom) VALUES ('S') RETURNING idsociete").toInt();
    const QString cond = QStringLiteral("'IDSOC=%1'").arg(soc);
    const int dyn = group("Dyn", "NULL", cond);
    // Has the same condition as the first dynamic group but stays out of the first rebuild, to
    // show that this one is limited to the selection.
    const int dyn2 = group("Dyn2", "NULL", cond);
    const int plain = group("Plain");
    const int wk = work("W");
    // The work belongs to the company named in the condition, so both dynamic groups should
    // contain it once they are rebuilt.
    db.exec(QStringLiteral("UPDATE oeu SET idsociete=%1 WHERE idoeu=%2").arg(soc).arg(wk));
    auto w = open();
    struct Case {
        QList<int> selection;
        bool offered;
    };
    // One dynamic group in the selection is enough to offer the command, even next to an ordinary
    // one.
    for (const Case &c : {Case{{plain}, false}, Case{{plain, dyn}, true}, Case{{dyn2}, true}}) {
        selectIds(*w, c.selection);
        // The mouse handler is what updates the actions, so it is called after each change of
        // selection.
        ASSERT_TRUE(w->vGroupesMouseDown(w->frmSmartList1->vList->gridRowOf(
                                             w->frmSmartList1->vList->selectedSourceRows().first()),
                                         {}, false));
        EXPECT_EQ(w->bRebuildThisGroup->isEnabled(), c.offered);
    }
    selectIds(*w, {plain, dyn});
    w->bRebuildThisGroupClick();
    // Three facts in one line: Dyn received the work, Plain was left alone and Dyn2 was not
    // rebuilt.
    EXPECT_EQ(q("SELECT string_agg(idgroupe::text, ',') FROM oegroupes"), QString::number(dyn));
    // The focus returns to the group that had it before the list was refreshed.
    EXPECT_EQ(w->frmSmartList1->GetSelectedPrimaryKey(), plain);
    Dialogs::queueAnswer("Yes");
    w->aRebuildAllDynamicgroupsExecute();
    EXPECT_EQ(q("SELECT string_agg(idgroupe::text, ',' ORDER BY idgroupe) FROM oegroupes"),
              QStringLiteral("%1,%2").arg(dyn).arg(dyn2));
    EXPECT_TRUE(shownKinds().last().endsWith("Actualisation des groupes dynamiques|Actualisation terminée"));
}

TEST_F(GroupsListTest, TheRowMenuFollowsTheSelectionAndTheAgreement)
{
    const int agreement = q("INSERT INTO agreements (libelle) VALUES ('C') RETURNING idagreement").toInt();
    const int a = group("A");
    const int b = group("B");
    db.exec(QStringLiteral("UPDATE groupes SET idagreement=%1 WHERE idgroupe=%2").arg(agreement).arg(a));
    // One more template of the same kind and one of another kind; the second must not appear in
    // the menu.
    addTemplate("other", "groupes", {"idgroupe"}, "groupes");
    addTemplate("film list", "groupes", {"idgroupe"}, "films");
    auto w = open();
    EXPECT_EQ(w->Template, "std");
    kest::ui::DataGrid *v = w->frmSmartList1->vList;
    struct Case {
        QList<int> selection;
        bool contract;
        bool open;
    };
    // Opening needs exactly one selected group, and viewing the contract also needs that group to
    // have an agreement. With A and B together both are off, although A has one.
    for (const Case &c : {Case{{a}, true, true}, Case{{b}, false, true}, Case{{a, b}, false, false}}) {
        selectIds(*w, c.selection);
        ASSERT_TRUE(w->vGroupesMouseDown(v->gridRowOf(v->focusedSourceRow()), {}, false));
        EXPECT_EQ(w->bViewContract->isEnabled(), c.contract);
        EXPECT_EQ(w->aOpenGroup->isEnabled(), c.open);
    }
    // The kind's templates only.
    EXPECT_EQ(menuTexts(w->barListTemplates), (QStringList{"std*", "other", "-", "List templates..."}));
    // Position 1 is "other", after the checked "std"; the separator and the editor entry follow.
    w->ListTemplateItemClick(w->barListTemplates->actions().at(1));
    EXPECT_EQ(w->frmSmartList1->TemplateName(), "other");

    selectIds(*w, {a});
    w->bViewContractClick();
    int agreements = 0;
    for (QWidget *win : kest::core::ApplicationWindows())
        agreements += qobject_cast<kest::records::TFAgreement *>(win) ? 1 : 0;
    EXPECT_EQ(agreements, 1);

    // The editor opens on the template in use; a template gone is named.
    w->aEditListTemplatesExecute();
    EXPECT_EQ(kest::test::openWindowsOf<kest::listviews::TFListTemplatesEditor>().size(), 1);
    // Sets a name that matches no template, as if it had been deleted in the meantime.
    w->Template = "gone";
    Dialogs::resetScript();
    w->aEditListTemplatesExecute();
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{"Template gone not found"}));
    // Puts back the template really in use, so that the refresh further down finds it.
    w->Template = "other";

    // The hit parade opens once.
    w->aHitParadeGroupes->trigger();
    // The second trigger must bring up the window that is already open.
    w->aHitParadeGroupes->trigger();
    int parades = 0;
    for (QWidget *win : kest::core::ApplicationWindows())
        parades += qobject_cast<kest::groups::TFHitParadeGroupes *>(win) ? 1 : 0;
    EXPECT_EQ(parades, 1);

    // Without rows, the actions on the focused group are off.
    db.exec("DELETE FROM groupes");
    // The rows were deleted behind the window's back, so the list has to be read again before the
    // actions can notice.
    ASSERT_TRUE(w->RefreshGroupsList());
    EXPECT_FALSE(w->aOpenGroup->isEnabled());
    EXPECT_FALSE(w->SupprimerlesoeuvresdugroupeDANGER1->isEnabled());
    // A button that only opens a menu of disabled items is disabled with them: "DANGER"
    // without a focused group. "GenDocs" stays usable (its templates for the visible
    // groups), while the documents of the focused group wait for one.
    EXPECT_TRUE(w->bGenDocs->isEnabled());
    EXPECT_FALSE(w->siGenDocs->menuAction()->isEnabled());
    EXPECT_FALSE(w->siGenMultiDocs->menuAction()->isEnabled());
    EXPECT_FALSE(w->bDanger->isEnabled());
    EXPECT_FALSE(v->navigator()->isButtonEnabled(B::FirstCustom + w->NavBtn_Duplicate));
    EXPECT_FALSE(w->BDupliquerClick().has_value());
}

// Relies on SetUp leaving this kind without templates, and on type 15 being the one the window
// filters by and gives to new groups.
TEST_F(GroupsListTest, AKindWithoutTemplatesGetsADefaultOneAndCreatesGroupsOfItsType)
{
    const int a = group("A", "15");
    group("B");
    auto w = open("recueils");
    EXPECT_EQ(w->windowTitle(), "Liste des recueils");
    EXPECT_EQ(w->Template, "default");
    EXPECT_EQ(listed(*w), (QList<int>{a}));
    // The template is written to the database and not just used in memory, with its fields in this
    // order and its default flag set.
    EXPECT_EQ(q("SELECT concat_ws('|', t.maintable, t.isdefault, string_agg(f.fieldname, ',' ORDER BY f.idltfield)) "
                "FROM listtemplates t JOIN ltfields f USING (idlisttemplate) WHERE t.virtualtablename='recueils' "
                "GROUP BY t.idlisttemplate"),
              "groupes|t|idgroupe,nom,typegroupe,nbworks,tagnames");
    // The next windows use it, by its default flag, else by its name.
    db.exec("UPDATE listtemplates SET isdefault=NULL WHERE virtualtablename='recueils'");
    // With the flag gone, the name "default" still identifies the template.
    EXPECT_EQ(open("recueils")->Template, "default");
    // Now the other way round: the name no longer helps and the flag has to do.
    db.exec("UPDATE listtemplates SET name='mine', isdefault=TRUE WHERE virtualtablename='recueils'");
    auto again = open("recueils");
    EXPECT_EQ(again->Template, "mine");
    // Still one template after four windows would not hold if a lookup had failed, since a failed
    // lookup creates another.
    EXPECT_EQ(q("SELECT COUNT(*) FROM listtemplates WHERE virtualtablename='recueils'"), "1");

    bool done = false;
    again->GroupsNavButtonClick(B::Insert, done);
    EXPECT_TRUE(done);
    // The highest id is the group just inserted, and it carries the type of the window's kind.
    EXPECT_EQ(q("SELECT concat_ws('|', nom, idtypegroupe) FROM groupes ORDER BY idgroupe DESC LIMIT 1"),
              "Nouveau groupe|15");
    int groupWindows = 0;
    for (QWidget *win : kest::core::ApplicationWindows())
        groupWindows += qobject_cast<kest::groups::TFAtelierCatalogue *>(win) ? 1 : 0;
    EXPECT_EQ(groupWindows, 1);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();

    // The place is kept for the next window.
    again->resize(777, 555);
    // Closing is the moment at which the size has to be saved; the window object itself lives on.
    again->close();
    auto third = open("recueils");
    // The helper asks for 1000 x 600 before showing the window, so this size can only come from
    // the stored placement.
    EXPECT_EQ(third->size(), QSize(777, 555));
}


// The generator windows alive (shown or not yet deleted).
QList<kest::documents::TFGenDocs *> generators()
{
    // Only visible windows are returned; one that is closed and waiting for its deferred deletion
    // is left out.
    QList<kest::documents::TFGenDocs *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *g = qobject_cast<kest::documents::TFGenDocs *>(w); g && g->isVisible())
            out << g;
    return out;
}

TEST_F(GroupsListTest, TheDocumentMenusGenerateForAGroupItsWorksTheShownGroupsAndATag)
{
    QTemporaryDir folder;
    const int a = group("A"), b = group("B");
    const int zebre = work("Zèbre", a), alpha = work("Alpha", a);
    const int t = tag("T");
    // B is linked before A on purpose: the order of the links then differs from that of the ids
    // and names, which the PDF at the end depends on.
    tagGroup(t, b);
    tagGroup(t, a);
    namespace gd = kest::test::gendocs;
    const QString groupTemplate = gd::writeDocument(folder.filePath("g.docx"), {"Groupe {champ nom}"});
    const QString workTemplate = gd::writeDocument(folder.filePath("w.docx"), {"Œuvre {champ titre}"});
    // The type letter says what a template is for: 'G' a group, 'W' a work, 'T' a tag. With
    // assemble set, the documents of a tag's groups end up in one file.
    const auto templ = [&](const char *name, const QString &path, const char *format, char type, bool assemble) {
        return q(QStringLiteral("INSERT INTO documenttemplates (name, path, fileformat, objecttype, assemble) VALUES "
                                "(%1, %2, '%3', '%4', %5) RETURNING iddocumenttemplate")
                     .arg(literal(name), literal(path), QLatin1String(format), QChar(type))
                     .arg(assemble ? "true" : "false"))
            .toInt();
    };
    const int gDoc = templ("Fiche groupe", groupTemplate, "DOCX", 'G', false);
    const int wDoc = templ("Fiche œuvre", workTemplate, "DOCX", 'W', false);
    const int tPdf = templ("Dossier", groupTemplate, "PDF", 'T', true);
    db.exec(QStringLiteral("UPDATE config SET path_documents=%1").arg(literal(folder.filePath("docs"))));
    QDir().mkpath(folder.filePath("docs"));
    // The configuration query is already open and would keep the old folder without this.
    module->dm->fCfg->refresh();
    // Returns the text of a generated document, or "<no name>" when the file is missing, so that a
    // failed comparison tells which file was expected.
    const auto docText = [&](const QString &name) {
        const QString file = folder.filePath("docs/" + name);
        return QFileInfo::exists(file) ? kest::docx::bodyText(kest::docx::DocxPackage::load(file))
                                       : QStringLiteral("<no %1>").arg(name);
    };

    auto w = open();
    ASSERT_TRUE(w->frmSmartList1->vList->locate("idgroupe", a));
    EXPECT_TRUE(w->siGenDocs->menuAction()->isEnabled());
    EXPECT_TRUE(w->siGenMultiDocs->menuAction()->isEnabled());
    EXPECT_TRUE(w->bGenDocs->isEnabled());
    // The menu is filled for one type letter, so the group and tag templates must not appear in
    // it.
    w->FillDocumentTemplatesMenu(w->siGenMultiDocs, u'W');
    EXPECT_EQ(menuTexts(w->siGenMultiDocs), QStringList{"Fiche œuvre"});

    // One document per work of the group, each window closed after its document.
    w->GenMultiDoc(wDoc, workTemplate);
    QApplication::processEvents();
    // Processing events does not by itself run deletions requested with deleteLater(), hence the
    // explicit call, repeated after the later steps.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // File names are made of the type letter, the id and the title, with accents kept.
    EXPECT_EQ(docText(QStringLiteral("W%1_Alpha.docx").arg(alpha)), QStringLiteral("Œuvre Alpha"));
    EXPECT_EQ(docText(QStringLiteral("W%1_Zèbre.docx").arg(zebre)), QStringLiteral("Œuvre Zèbre"));
    EXPECT_TRUE(generators().isEmpty());
    // One document for the group, its window left open.
    w->GenDoc(gDoc, groupTemplate);
    EXPECT_EQ(docText(QStringLiteral("G%1_A.docx").arg(a)), QStringLiteral("Groupe A"));
    ASSERT_EQ(generators().size(), 1);
    // Closed by hand so that the next check for remaining windows starts from none.
    generators().first()->close();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // One per group the list shows.
    w->ESearch->setText("B");
    w->ESearchKeyUp();
    // Removes the document made earlier for A; if it exists again afterwards, the quick filter was
    // ignored.
    QFile::remove(folder.filePath(QStringLiteral("docs/G%1_A.docx").arg(a)));
    w->GenOneDocPerGroup(gDoc, groupTemplate);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(docText(QStringLiteral("G%1_B.docx").arg(b)), QStringLiteral("Groupe B"));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("docs/G%1_A.docx").arg(a))));
    EXPECT_TRUE(generators().isEmpty());

    // A tag whose template assembles: its groups' pages in link order, in one PDF.
    ASSERT_TRUE(w->gTags->locate("idtag", t));
    w->GenOneDocPerTag(tPdf, groupTemplate);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The file name contains the tree's label of the tag, so the number of groups, 2, is part of
    // it.
    const QString pdf = folder.filePath(QStringLiteral("docs/T%1_T (2).pdf").arg(t));
    ASSERT_TRUE(QFileInfo::exists(pdf)) << pdf.toStdString();
    const QString text = gd::tool("pdftotext", {pdf, "-"});
    EXPECT_LT(text.indexOf("Groupe B"), text.indexOf("Groupe A"));
    // Needed besides the comparison above, because a missing text gives -1 and would pass as
    // coming first.
    EXPECT_GE(text.indexOf("Groupe B"), 0);
    // Two pages, one per group of the tag, which shows that the documents were joined and not
    // overwritten.
    EXPECT_EQ(gd::tool("pdfinfo", {pdf}).contains(QRegularExpression("Pages:\\s+2\\n")), true);
    EXPECT_TRUE(generators().isEmpty());
}

} // namespace
