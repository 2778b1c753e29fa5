// The works tile of the group window against a seeded database: the special filters on
// a small catalogue made for them, the acknowledgement filters and their submenus, drops,
// detaching, the secondary list and the templates kept, the shipped checks, an agreement
// made from a work and the extraction into a new group.
#include "../records/RecordsFixture.h"

#include "core/Utils.h"
#include "core/zelQueryBot.h"
#include "groups/Atelier2.h"
#include "groups/frameFicheGroupeActeursDuGroupe.h"
#include "groups/frameFicheGroupeOeuvresDuGroupe.h"
#include "listviews/frameSmartList.h"
#include "platform/db/MemTable.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/TileBar.h"
#include "records/Agreement.h"
#include "records/frameArboOeuvre.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

using kest::groups::TFAtelierCatalogue;
using kest::groups::TfrmFicheGroupeOeuvresDuGroupe;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;

namespace {

// Creates a group in the test database, opens the catalogue window on it and compares what the
// works frame lists with what SQL reads back. The fixture makes the group g, then a test inserts
// its first works and templates before calling open(), which fills w and f from a window that
// loads its list on entry. The helpers listed(), select() and nav() go through the smart list of
// f, so they need open() first. In contrast, members() reads the link table itself and shows what
// was stored, whatever the window displays. Answers to dialogs are queued before the call that
// asks for them.
class GroupWorksTest : public kest::test::RecordsTest
{
protected:
    // The base fixture runs first because module and its data module are used on the very next
    // line.
    void SetUp() override
    {
        RecordsTest::SetUp();
        kest::core::TDM *dm = module->dm.get();
        for (kest::db::PgQuery *q : {dm->qTypesGroupes, dm->qTypesFilms, dm->qLuTerritoires})
            q->open();
        // The shipped rule file, from the sources.
        m_programFolder = kest::core::ProgramFolder;
        // ProgramFolder is a global, so its old value is kept and TearDown puts it back; otherwise
        // later tests in the same process would go on reading from the source tree.
        kest::core::ProgramFolder = QStringLiteral(KEST_FIXTURES_DIR "/../../data/");
        // Both initialisers run by hand, after the folder has been redirected. TearDown clears the
        // works frame factory and the idgroupe record form in return, so the two functions have to
        // stay in step.
        kest::groups::InitFicheGroupeOeuvresDuGroupeUnit();
        kest::groups::InitAtelierCatalogueUnit();
        // The name matters: the temporary group test expects it inside the name built for the new
        // group.
        g = newGroup("Catalogue");
    }

    // Undoes SetUp in reverse: windows go first, while the database and the data module they use
    // still exist, and the base fixture goes last.
    void TearDown() override
    {
        // Deleting outright, rather than closing, leaves no deferred deletion to run after the
        // database is gone. This is also what frees the window held in w.
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        kest::groups::SetGroupWorksFrameFactory({});
        kest::core::UnregisterRecordForm(QStringLiteral("idgroupe"));
        kest::core::ProgramFolder = m_programFolder;
        RecordsTest::TearDown();
    }

    // Sets the name alone, so the remaining columns take their database defaults, and returns the
    // id that PostgreSQL hands back through RETURNING.
    int newGroup(const QString &name)
    {
        return db.scalar(QStringLiteral("INSERT INTO groupes (nom) VALUES (%1) RETURNING idgroupe").arg(literal(name)))
            .toInt();
    }

    // Creates the work first and links it afterwards, since membership is a row of oegroupes and
    // not a column of the work. Tests write expected lists in creation order, which agrees with
    // the sorted result of listed() as long as ids are handed out in ascending order.
    int groupWork(int idgroupe, const QString &title)
    {
        const int id = newWork(title);
        db.exec(QStringLiteral("INSERT INTO oegroupes (idgroupe, idoeu) VALUES (%1, %2)").arg(idgroupe).arg(id));
        return id;
    }

    // The main table says where the rows come from, the virtual table which list the template is
    // offered in: "oegroupes" for the works list, "actorsinworks" for the secondary list below it.
    int listTemplate(const QString &name, const QString &mainTable, const QString &virtualTable,
                     const QStringList &fields)
    {
        const int id = db.scalar(QStringLiteral("INSERT INTO listtemplates (name, maintable, virtualtablename) "
                                                "VALUES (%1, %2, %3) RETURNING idlisttemplate")
                                     .arg(literal(name), literal(mainTable), literal(virtualTable)))
                           .toInt();
        // Fields are inserted one at a time so that their generated ids follow the order given by
        // the caller.
        for (const QString &f : fields)
            db.exec(QStringLiteral("INSERT INTO ltfields (idlisttemplate, fieldname) VALUES (%1, %2)").arg(id).arg(literal(f)));
        return id;
    }

    // Called after the rows a test needs at first load. It returns void because a fatal gtest
    // assertion cannot be used in a function that returns a value.
    void open()
    {
        w = new TFAtelierCatalogue(nullptr, g);
        // The window is handed over to the application's window list, from which TearDown deletes
        // it; tests must not delete w themselves.
        kest::core::ShowMdiChild(w);
        pump();
        // The cast checks that the frame built for the tile is the real works frame, which the
        // helpers need for its list and menus.
        f = dynamic_cast<TfrmFicheGroupeOeuvresDuGroupe *>(w->frmOeuvres);
        ASSERT_NE(f, nullptr);
    }

    /// The works listed, in id order.
    QList<int> listed() const
    {
        // Rows are read from the query behind the list and not from the grid, so the grid's own
        // sorting or filtering has no influence.
        QList<int> ids;
        kest::db::PgQuery *q = f->frmSmartList1->qList;
        // A closed query counts as an empty list here, not as an error.
        if (!q->isActive())
            return ids;
        const int c = q->fieldIndex(QStringLiteral("idoeu"));
        for (int r = 0; r < q->recordCount(); ++r)
            ids << q->valueAt(r, c).toInt();
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Focuses and selects the rows of the given works, as some actions use the focused work and
    // others the selection.
    void select(const QList<int> &works)
    {
        kest::db::PgQuery *q = f->frmSmartList1->qList;
        const int c = q->fieldIndex(QStringLiteral("idoeu"));
        QList<int> rows;
        for (int r = 0; r < q->recordCount(); ++r)
            if (works.contains(q->valueAt(r, c).toInt()))
                rows << r;
        // Stops before touching the grid when a work is not listed, for example because a special
        // filter still hides it.
        ASSERT_EQ(rows.size(), works.size());
        // The focused row is the first match in list order, which need not be the first id in the
        // argument.
        f->frmSmartList1->vList->setFocusedSourceRow(rows.first());
        f->frmSmartList1->vList->selectSourceRows(rows);
    }

    // Gives the ids in ascending order, so works 3 and 7 read "3,7". For a group without works the
    // aggregate is NULL, not an empty string.
    QString members(int idgroupe) const
    {
        return db.scalar(QStringLiteral("SELECT string_agg(idoeu::TEXT, ',' ORDER BY idoeu) FROM oegroupes WHERE "
                                        "idgroupe=%1").arg(idgroupe));
    }

    // Calls the navigator handler directly instead of simulating a mouse click, and checks that it
    // reports the button as handled. Custom buttons are numbered from GridNavigator::FirstCustom,
    // so callers add the frame's NavBtn index to that base.
    void nav(int button)
    {
        bool done = false;
        f->frmSmartList1->vListNavigatorButtonsButtonClick(button, done);
        EXPECT_TRUE(done);
    }

    QStringList menuTexts(QMenu *menu) const
    {
        QStringList out;
        for (QAction *a : menu->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }

    // The text must match exactly, count included, so "AC (2)" no longer finds its item once the
    // count has changed.
    QAction *menuItem(QMenu *menu, const QString &text) const
    {
        for (QAction *a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }

    // Id of the group made in SetUp, on which open() builds the window.
    int g = 0;
    TFAtelierCatalogue *w = nullptr;
    // Belongs to the window in w and dies with it.
    TfrmFicheGroupeOeuvresDuGroupe *f = nullptr;

private:
    QString m_programFolder;
};

// ---------------------------------------------------------------- special filters

TEST_F(GroupWorksTest, EachSpecialFilterListsItsWorksOfTheGroupOnly)
{
    // Both publishers and the first creator get an IPI code below; the second creator and the
    // unknown holder stay without one.
    const int ed1 = newHolder("ED UN"), ed2 = newHolder("ED DEUX"), aut = newHolder("AUTEUR IPI"),
              autNoIpi = newHolder("AUTEUR SANS IPI"), unknown = newHolder("INCONNU");
    // This flag is why W3 still passes "IPIforAll" although its creator has no code.
    db.exec(QStringLiteral("UPDATE ad SET isunknown=TRUE WHERE idad=%1").arg(unknown));
    db.exec(QStringLiteral("INSERT INTO codesad (idad, codetype, code) VALUES (%1,'IPI','1'),(%2,'IPI','2'),(%3,'IPI','3')")
                .arg(ed1).arg(ed2).arg(aut));
    const int agreement =
        db.scalar("INSERT INTO agreements (idtypecontrat, libelle) VALUES (1, 'SPRD') RETURNING idagreement").toInt();
    // W1: one controlled publisher with an agreement, a creator with IPI, 100 %.
    const int w1 = groupWork(g, "W1");
    // The agreement sits on the publisher's line, not on the work, and is what separates
    // "withProAgreement" from "noProAgreement" in the table.
    newLine(w1, ed1, "E", QStringLiteral("mechowned=50,perfowned=50,iscontrolled=TRUE,lettrage='A',idagreement=%1").arg(agreement));
    newLine(w1, aut, "A", "mechowned=50,perfowned=50,lettrage='A'");
    // W2: two controlled publishers on one chain, a creator without IPI nor chain, 99.99 % performing.
    const int w2 = groupWork(g, "W2");
    newLine(w2, ed1, "E", "mechowned=30,perfowned=30,iscontrolled=TRUE,lettrage='A'");
    newLine(w2, ed2, "E", "mechowned=30,perfowned=30,iscontrolled=TRUE,lettrage='A'");
    // Mechanical shares add up to 30 + 30 + 40 = 100, performing shares to 30 + 30 + 39.99 =
    // 99.99, so W2 fails the ownership check by one hundredth on one side only. The missing
    // lettrage also puts it under "missingchains".
    newLine(w2, autNoIpi, "C", "mechowned=40,perfowned=39.99");
    // W3: two uncontrolled co-publishers on two chains, no original publisher, an unknown creator.
    const int w3 = groupWork(g, "W3");
    // The roles CE and XE make W3 co-published without giving it an original publisher, since that
    // takes role E. Its shares total 20 + 20 + 60 = 100 on both sides.
    newLine(w3, ed1, "CE", "mechowned=20,perfowned=20,lettrage='A'");
    newLine(w3, ed2, "XE", "mechowned=20,perfowned=20,lettrage='B'");
    newLine(w3, unknown, "A", "mechowned=60,perfowned=60,lettrage='A'");
    // W4: no line at all.
    const int w4 = groupWork(g, "W4");
    // Outside the group: co-published, never listed.
    const int other = newWork("Hors groupe");
    // Two publishers and no shares would satisfy several of the filters, so this work would turn
    // up at once if a filter forgot the group condition.
    newLine(other, ed1, "E");
    newLine(other, ed2, "E");
    open();

    // A database without a works template of the groups gets a "default" one.
    EXPECT_EQ(db.scalar("SELECT string_agg(fieldname, ',' ORDER BY idltfield) FROM ltfields JOIN listtemplates "
                        "USING(idlisttemplate) WHERE name='default' AND maintable='oegroupes'"),
              "idoeu,titrelong,codecocv,iswc");
    EXPECT_EQ(f->TemplateOeu(), "default");
    EXPECT_EQ(listed(), QList<int>({w1, w2, w3, w4}));
    // Visibility is asked relative to the frame, so the answer does not depend on whether the
    // window itself is on screen.
    EXPECT_FALSE(f->lgSpecialFilter->isVisibleTo(f));

    // W4, having no lines, falls under the filters that look for something absent, and under
    // "IPIforAll" because no creator contradicts it. W3 is in both "IPIforAll" and "noIPI": its
    // creator has no code but is flagged unknown. An unrecognised key such as "bogus" restricts
    // nothing, yet the warning row still appears.
    const struct {
        const char *key;
        QList<int> works;
    } cases[] = {
        {"not100owned", {w2, w4}},
        {"noadcontrolled", {w3, w4}},
        {"filtercoeds", {w2, w3}},
        {"filtercoeds2ormoreOP", {w2}},
        {"filtercoeds_onlyonechain", {w2}},
        {"filtercoeds_notcoed", {w1}},
        {"missingchains", {w2, w4}},
        {"noOriginalPublisher", {w3, w4}},
        {"withProAgreement", {w1}},
        {"noProAgreement", {w2, w3, w4}},
        {"IPIforAll", {w1, w3, w4}},
        {"noIPI", {w2, w3, w4}},
        {"bogus", {w1, w2, w3, w4}},
    };
    // The filters follow one another without being cleared, which also proves that a new one
    // replaces the last: "noadcontrolled" after "not100owned" gives W3 and W4, where a combination
    // of the two would leave W4 alone.
    for (const auto &c : cases) {
        f->SetSpecialFilter(QLatin1String(c.key));
        EXPECT_EQ(listed(), c.works) << c.key;
        EXPECT_TRUE(f->lgSpecialFilter->isVisibleTo(f)) << c.key;
    }

    // The actors tile's filters, with the warning row too; ids that are not integers list nothing.
    w->whichlist_oeu = "actor";
    // These two fields of the window carry the filter from the actors tile, and RefreshWorksList
    // applies them. ED DEUX has a line in W2 and in W3; the work outside the group stays out here
    // too.
    w->whichlist_oeu_ids = QString::number(ed2);
    w->RefreshWorksList();
    EXPECT_EQ(listed(), QList<int>({w2, w3}));
    EXPECT_TRUE(f->lgSpecialFilter->isVisibleTo(f));
    // The role follows the equals sign in the key itself. The holder id is still set, and W3 is
    // the work where ED DEUX has the role XE.
    w->whichlist_oeu = "actorsare=XE";
    w->RefreshWorksList();
    EXPECT_EQ(listed(), QList<int>({w3}));
    w->whichlist_oeu = "actor";
    // Pasted unchanged into a condition, this text would close the bracket and let every work
    // through; the empty list shows that it is not used that way.
    w->whichlist_oeu_ids = QStringLiteral("%1) OR (1=1").arg(ed2);
    w->RefreshWorksList();
    EXPECT_EQ(listed(), QList<int>());

    f->BClearSpecialFilterOnWorks->click();
    EXPECT_TRUE(w->whichlist_oeu.isEmpty());
    EXPECT_EQ(listed(), QList<int>({w1, w2, w3, w4}));
    EXPECT_FALSE(f->lgSpecialFilter->isVisibleTo(f));
    EXPECT_EQ(f->frmSmartList1->vList->navigator()->isButtonVisible(GridNavigator::Insert), false);
}

// ---------------------------------------------------------------- acknowledgements

TEST_F(GroupWorksTest, AcknowledgementFiltersFollowTheLatestAckSinceTheLatestMilestone)
{
    const int tp1 = db.scalar("INSERT INTO thirdparty (nom) VALUES ('SOC1') RETURNING idthirdparty").toInt();
    const int tp2 = db.scalar("INSERT INTO thirdparty (nom) VALUES ('SOC2') RETURNING idthirdparty").toInt();
    const int w1 = groupWork(g, "W1"), w2 = groupWork(g, "W2"), w3 = groupWork(g, "W3"), w4 = groupWork(g, "W4");
    // The import id and third party are raw SQL, so "NULL" can be passed for them. A null QString
    // as code becomes SQL NULL while an empty one becomes an empty string, and the difference
    // counts: the milestone row below has no import, no company and a NULL code.
    auto ack = [this](int idoeu, const QString &idimport, const QString &tp, const QString &date, const QString &code,
                      const QString &message) {
        // The last five values go in with one arg() call, so a percent sign inside a message
        // cannot be taken for a placeholder.
        db.exec(QStringLiteral("INSERT INTO importdetails (idoeu, idimport, idthirdparty, detaildate, ackcode, message) "
                               "VALUES (%1, %2, %3, '%4', %5, %6)")
                    .arg(idoeu)
                    .arg(idimport, tp, date, code.isNull() ? "NULL" : literal(code), literal(message)));
    };
    ack(w1, "1", QString::number(tp1), "2024-01-10", "AC", "ok");
    ack(w2, "1", QString::number(tp1), "2024-01-10", "RJ", "bad");
    // W2 was rejected by SOC1 and later accepted by SOC2. Overall its latest status is AC, but per
    // company it counts once under RJ for SOC1 and once under AC for SOC2.
    ack(w2, "2", QString::number(tp2), "2024-02-10", "AC", "fine");
    ack(w3, "1", QString::number(tp1), "2020-01-10", "AC", "old");
    ack(w3, "NULL", "NULL", "2021-01-01", QString(), "");  // a milestone after W3's only ack
    ack(w4, "3", QString::number(tp1), "2024-03-01", "", "no status"); // a row without status
    open();

    f->pmFilterWorksListPopup();
    QStringList status = menuTexts(f->bsiAckStatus);
    // Guards the iterator arithmetic below: the first three entries have a fixed place, and the
    // rest are sorted because their order is not what is being tested. After sorting, the second
    // separator comes first, as "-" precedes the letters.
    ASSERT_GE(status.size(), 3);
    std::sort(status.begin() + 3, status.end());
    EXPECT_EQ(status, QStringList({"No status", "-", "AC (2)", "-", "AC pour SOC1 (1)", "AC pour SOC2 (1)",
                                   "RJ pour SOC1 (1)"}));
    QStringList messages = menuTexts(f->bsiAckMessage);
    EXPECT_EQ(messages.first(), "No message");
    EXPECT_TRUE(messages.contains("fine (1)") && messages.contains("ok (1)") && !messages.contains("old (1)"));

    // Picks an item by its full text and returns the list that results. If the item is missing the
    // expectation fails and the list comes back as the previous filter left it.
    auto choose = [&](QMenu *menu, const QString &text, bool byStatus) {
        QAction *a = menuItem(menu, text);
        EXPECT_NE(a, nullptr) << text.toStdString();
        if (a)
            f->FilterByAckClick(a, byStatus);
        return listed();
    };
    // W3 is here because its acknowledgement predates its milestone, W4 because its only row has
    // an empty code.
    EXPECT_EQ(choose(f->bsiAckStatus, "No status", true), QList<int>({w3, w4}));
    EXPECT_TRUE(f->lgSpecialFilter->isVisibleTo(f));
    EXPECT_EQ(choose(f->bsiAckStatus, "AC (2)", true), QList<int>({w1, w2}));
    EXPECT_EQ(choose(f->bsiAckStatus, "RJ pour SOC1 (1)", true), QList<int>({w2}));
    EXPECT_EQ(choose(f->bsiAckStatus, "AC pour SOC1 (1)", true), QList<int>({w1}));
    EXPECT_EQ(choose(f->bsiAckMessage, "fine (1)", false), QList<int>({w2}));
    // The menu is refilled each time it opens: the active filter still holds.
    f->pmFilterWorksListPopup();
    f->aRefreshWorksListExecute();
    EXPECT_EQ(listed(), QList<int>({w2}));

    // A milestone on W1: its acknowledgement no longer counts.
    f->BClearSpecialFilterOnWorksClick();
    // The clearing above is needed first: under the message filter W2 was the only work listed, so
    // W1 could not be selected.
    select({w1});
    EXPECT_EQ(f->aInsertRegistrationMilestoneExecute(), 1);
    f->pmFilterWorksListPopup();
    status = menuTexts(f->bsiAckStatus);
    std::sort(status.begin() + 3, status.end());
    // Compared with the first menu, the overall AC count drops from 2 to 1 and the AC entry for
    // SOC1 disappears, while W2's two entries are unchanged.
    EXPECT_EQ(status, QStringList({"No status", "-", "AC (1)", "-", "AC pour SOC2 (1)", "RJ pour SOC1 (1)"}));
    EXPECT_EQ(choose(f->bsiAckStatus, "No status", true), QList<int>({w1, w3, w4}));
}

// ---------------------------------------------------------------- drop and detach

TEST_F(GroupWorksTest, DropsLeaveOutTemplatesAndWorksAlreadyThere)
{
    const int inside = groupWork(g, "Dedans");
    const int fresh = newWork("Nouvelle");
    const int model = newWork("Modèle");
    // This status alone distinguishes the model from the fresh work, and it keeps the model out of
    // both drops.
    db.exec(QStringLiteral("UPDATE oeu SET workstatus=4 WHERE idoeu=%1").arg(model));
    open();
    // Nothing qualifies: the first work is already a member, the second is a template and the
    // third value is not an integer. The result is the number of works actually linked.
    EXPECT_EQ(f->AddWorksToGroup({inside, model, QStringLiteral("1; DROP TABLE oeu")}), 0);
    EXPECT_EQ(members(g), QString::number(inside));
    EXPECT_EQ(f->AddWorksToGroup({inside, fresh, model}), 1);
    EXPECT_EQ(members(g), QStringLiteral("%1,%2").arg(inside).arg(fresh));
    // No refresh is requested by the test, so the frame has to reload its list after a successful
    // drop.
    EXPECT_EQ(listed(), QList<int>({inside, fresh}));
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

// A is put in a second group as well, which shows whether links are removed by work and group or
// by work alone.
TEST_F(GroupWorksTest, DetachingSeveralWorksRemovesThemFromTheGroupOnly)
{
    const int a = groupWork(g, "A"), b = groupWork(g, "B"), c = groupWork(g, "C");
    const int other = newGroup("Autre");
    db.exec(QStringLiteral("INSERT INTO oegroupes (idgroupe, idoeu) VALUES (%1, %2)").arg(other).arg(a));
    open();
    select({a, b});
    // Refusing first proves that nothing is removed before the question has been answered.
    Dialogs::queueAnswer("No");
    nav(GridNavigator::Delete);
    EXPECT_EQ(listed(), QList<int>({a, b, c}));
    select({a, b});
    Dialogs::queueAnswer("Yes");
    nav(GridNavigator::Delete);
    EXPECT_EQ(Dialogs::shown().last().text, "Détacher cette/ces oeuvre(s) du groupe ?");
    EXPECT_EQ(members(g), QString::number(c));
    EXPECT_EQ(members(other), QString::number(a));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM oeu WHERE idoeu IN (%1,%2)").arg(a).arg(b)), "2");
    EXPECT_EQ(listed(), QList<int>({c}));
}

// ---------------------------------------------------------------- secondary list and templates

TEST_F(GroupWorksTest, SecondaryListDashRemovesTheDetailRowsAndIsKeptForTheNextEntry)
{
    const int work = groupWork(g, "Avec lignes");
    const int holder = newHolder("ED");
    newLine(work, holder, "E", "mechowned=40,perfowned=60");
    // The empty role is deliberate and is looked for again when the cell styles are checked.
    newLine(work, holder, "", "mechowned=10");
    const int second = groupWork(g, "Deuxième");
    newLine(second, holder, "E", "mechowned=100");
    listTemplate("copyright", "copyrightad", "actorsinworks",
                 {"idcopyright", "idoeu", "role", "mechowned", "perfowned"});
    // Offered in the secondary list like any other template, but its main table is not one the
    // frame can read.
    listTemplate("bizarre", "autretable", "actorsinworks", {"id"});
    open();
    EXPECT_EQ(f->TemplateAct(), "copyright");
    kest::db::PgQuery *q2 = f->frmSmartList1->qList2;
    ASSERT_TRUE(q2->isActive());
    // The query holds the detail rows of both works, two plus one; the grid then narrows them to
    // the focused work.
    EXPECT_EQ(q2->recordCount(), 3);
    kest::ui::DataGrid *v2 = f->frmSmartList1->vList2;
    // The detail rows follow the focused work; "expand all" shows those of every work.
    select({work});
    EXPECT_EQ(v2->filteredRecordCount(), 2);
    nav(GridNavigator::FirstCustom + f->NavBtn_ExpandAll);
    EXPECT_EQ(v2->filteredRecordCount(), 3);
    nav(GridNavigator::FirstCustom + f->NavBtn_CollapseAll);
    EXPECT_EQ(v2->filteredRecordCount(), 2);
    // The tree shows the focused work once the timer fires, and the timer stops.
    f->Timer1->start();
    // The handler is called directly so that the test does not have to wait for the interval.
    f->Timer1Timer();
    EXPECT_EQ(f->frmArboOeuvre1->idoeu, work);
    EXPECT_FALSE(f->Timer1->isActive());
    EXPECT_TRUE(v2->isEditable());
    EXPECT_EQ(v2->columnDef("mechowned").edit.displayFormat, "0.00 %");
    // 40 + 10 for the focused work; the 100 of the second work would make it 150 if the footer
    // ignored the grid's filter.
    EXPECT_DOUBLE_EQ(v2->footerValue("mechowned").toDouble(), 50.0); // the focused work's lines
    // The line without role shows its role cell in red.
    for (int r = 0; r < q2->recordCount(); ++r) {
        // A negative grid row means that the line is filtered out, here the one belonging to the
        // second work, and there is no cell to inspect.
        if (v2->gridRowOf(r) < 0)
            continue;
        const bool empty = q2->valueAt(r, q2->fieldIndex("role")).toString().isEmpty();
        EXPECT_EQ(v2->cellStyleOf(v2->gridRowOf(r), "role").has_value(), empty) << r;
    }

    // The value of this combo box is a position in SecondaryTemplates(), whereas the works combo
    // box takes a template id. Setting it does not stand for a user's choice, so the close-up
    // handler is called as well.
    auto chooseSecondary = [&](const QString &name) {
        const auto &items = f->SecondaryTemplates();
        for (int i = 0; i < items.size(); ++i)
            if (items[i].name == name) {
                f->cbChooseSecondaryListTemplate->setValue(i);
                f->cbChooseSecondaryListTemplatePropertiesCloseUp();
                return;
            }
        ADD_FAILURE() << name.toStdString();
    };
    chooseSecondary("bizarre");
    EXPECT_EQ(Dialogs::shown().last().text, "MainTable \"autretable\" inconnue pour ActorsInWorks");
    // A refused template leaves the previous detail list open instead of closing it.
    EXPECT_TRUE(q2->isActive());

    // The royalty rates name their actor; acknowledgements are read-only and have an
    // editor only when the "messages" template exists.
    db.exec(QStringLiteral("INSERT INTO royaltiesad (idoeu, idad) VALUES (%1, %2)").arg(work).arg(holder));
    db.exec(QStringLiteral("INSERT INTO importdetails (idoeu, ackcode) VALUES (%1, 'AC')").arg(work));
    listTemplate("taux", "royaltiesad", "actorsinworks", {"idroyalty", "idoeu", "actorname"});
    listTemplate("suivi", "importdetails", "actorsinworks", {"idimportdetail", "idoeu", "ackcode"});
    // Leaving the tile and entering it again makes the frame read the templates anew, so that
    // "taux" and "suivi" can be chosen.
    w->ActivateTile("tbiActeurDuGroupe");
    w->ActivateTile("tbiOeuvresDuGroupe");
    chooseSecondary("taux");
    ASSERT_TRUE(q2->isActive());
    // The royalty row stores the holder's id, so the name has to be joined in.
    EXPECT_EQ(q2->valueAt(0, q2->fieldIndex("actorname")).toString(), "ED");
    EXPECT_TRUE(v2->isEditable());
    EXPECT_EQ(f->EditSecondaryListTemplateClick(), nullptr);
    chooseSecondary("suivi");
    EXPECT_EQ(q2->valueAt(0, q2->fieldIndex("ackcode")).toString(), "AC");
    EXPECT_FALSE(v2->isEditable());
    EXPECT_EQ(f->EditSecondaryListTemplateClick(), nullptr);
    EXPECT_EQ(Dialogs::shown().last().text, "EditListTemplateActorsClick: actorsinworks/messages: template not found");

    chooseSecondary("---");
    EXPECT_FALSE(q2->isActive());
    EXPECT_FALSE(v2->isVisibleTo(f));
    // Stored at once: the next entry selects "---" again.
    EXPECT_EQ(w->jvfs.value("ActiveTemplateActors"), "---");
    w->ActivateTile("tbiActeurDuGroupe");
    w->ActivateTile("tbiOeuvresDuGroupe");
    EXPECT_EQ(f->ChosenSecondaryTemplate()->name, "---");
    EXPECT_FALSE(q2->isActive());

    // A stored name that no template has also shows "---".
    w->jvfs["ActiveTemplateActors"] = "disparu";
    // The name was changed in the window's stored values, behind the combo box's back, and is read
    // back on this entry.
    w->ActivateTile("tbiActeurDuGroupe");
    w->ActivateTile("tbiOeuvresDuGroupe");
    EXPECT_EQ(f->ChosenSecondaryTemplate()->name, "---");
}

// Choosing a works template changes the frame only, while choosing a secondary one writes both
// names to the settings; the test goes through re-entry in both situations.
TEST_F(GroupWorksTest, AChosenWorksTemplateHoldsUntilTheNextEntryUnlessThePlacementWasSaved)
{
    groupWork(g, "Une");
    listTemplate("default", "oegroupes", "oegroupes", {"idoeu", "titrelong"});
    const int wide = listTemplate("large", "oegroupes", "oegroupes", {"idoeu", "titrelong", "iswc"});
    const int copyright = listTemplate("copyright", "copyrightad", "actorsinworks", {"idcopyright", "idoeu"});
    Q_UNUSED(copyright);
    open();
    EXPECT_EQ(f->TemplateOeu(), "default");
    f->cbChooseWorkListTemplate->setValue(wide);
    f->cbChooseWorkListTemplatePropertiesCloseUp();
    EXPECT_EQ(f->TemplateOeu(), "large");
    EXPECT_EQ(f->frmSmartList1->TemplateName(), "large");
    // Not stored yet: the next entry reads "default" back.
    w->ActivateTile("tbiActeurDuGroupe");
    w->ActivateTile("tbiOeuvresDuGroupe");
    EXPECT_EQ(f->TemplateOeu(), "default");
    EXPECT_EQ(f->frmSmartList1->TemplateName(), "default");

    // Choosing a secondary template saves the placement, works template included.
    f->cbChooseWorkListTemplate->setValue(wide);
    f->cbChooseWorkListTemplatePropertiesCloseUp();
    f->cbChooseSecondaryListTemplate->setValue(1);
    f->cbChooseSecondaryListTemplatePropertiesCloseUp();
    // Read from the settings store itself, to show that the works template was written along with
    // the secondary one.
    EXPECT_EQ(kest::core::DM->ARS->ReadString("AtelierCatalogue", "ActiveTemplateOeu"), "large");
    EXPECT_EQ(kest::core::DM->ARS->ReadString("AtelierCatalogue", "ActiveTemplateActors"), "copyright");
    w->ActivateTile("tbiActeurDuGroupe");
    w->ActivateTile("tbiOeuvresDuGroupe");
    EXPECT_EQ(f->TemplateOeu(), "large");
    EXPECT_EQ(f->cbChooseWorkListTemplate->value().toInt(), wide);

    // The royalty rates have no template editor; "---" none either.
    f->cbChooseSecondaryListTemplate->setValue(0);
    EXPECT_EQ(f->EditSecondaryListTemplateClick(), nullptr);
    QWidget *editor = f->EditWorksListTemplateClick();
    ASSERT_NE(editor, nullptr);
    // The editor is no part of the frame's later checks and is removed here at once.
    delete editor;
}

// ---------------------------------------------------------------- checks

TEST_F(GroupWorksTest, TheShippedChecksShowWorksAndActors)
{
    const int ok = groupWork(g, "Complète");
    const int half = groupWork(g, "Moitié");
    const int noIpi = newHolder("SANS IPI");
    const int withIpi = newHolder("AVEC IPI");
    db.exec(QStringLiteral("INSERT INTO codesad (idad, codetype, code) VALUES (%1,'IPI','123')").arg(withIpi));
    // This work satisfies both checks examined below; the next one fails both, with shares of 50
    // and a creator without a code.
    newLine(ok, withIpi, "A", "mechowned=100,perfowned=100");
    newLine(half, noIpi, "C", "mechowned=50,perfowned=50");
    open();
    kest::core::TfrmQueryBot *bot = f->frmQueryBot1;
    ASSERT_TRUE(bot->initialized());
    // Runs the checks and fills the result columns, which the loop at the end of the test reads.
    bot->bTest->click();
    // The run says what it found, not only counts in a column.
    EXPECT_TRUE(bot->message().contains(QString::fromUtf8(" en défaut, en tête de liste.")))
        << bot->message().toStdString();
    // Finds a check by its displayed name, then the action of that check with the given parameter:
    // "oeu" lists works, "act" lists actors. It gives -1 when either is missing, so renaming a
    // check in the rule file makes the assertions below fail.
    auto actionOf = [bot](const QString &check, const QString &param) {
        int test = -1;
        for (int r = 0; r < bot->vt1->recordCount(); ++r)
            if (bot->vt1->value(r, "QueryName").toString() == check)
                test = bot->vt1->value(r, "TestID").toInt();
        for (int r = 0; r < bot->vt2->recordCount(); ++r)
            if (bot->vt2->value(r, "testid").toInt() == test && bot->vt2->value(r, "param").toString() == param)
                return bot->vt2->value(r, "id").toInt();
        return -1;
    };
    const int shares = actionOf("Parts owned différentes de 100 %", "oeu");
    ASSERT_GE(shares, 0);
    // The action hands its result to the window's works filter, which is why whichlist_oeu changes
    // and the warning row shows.
    bot->RunAction(shares);
    EXPECT_EQ(w->whichlist_oeu, "querybot");
    EXPECT_EQ(listed(), QList<int>({half}));
    EXPECT_TRUE(f->lgSpecialFilter->isVisibleTo(f));

    const int creators = actionOf("Créateurs sans code IPI", "act");
    ASSERT_GE(creators, 0);
    bot->RunAction(creators);
    // An action on actors switches tiles by itself, and the actors frame is looked at only after
    // that.
    EXPECT_EQ(w->dxTileBar1->activeTile(), "tbiActeurDuGroupe");
    ASSERT_NE(w->frmActeurs, nullptr);
    EXPECT_TRUE(w->frmActeurs->HasSpecialFilter());
    kest::db::PgQuery *actors = w->frmActeurs->qAdDuGroupe;
    ASSERT_EQ(actors->recordCount(), 1);
    EXPECT_EQ(actors->valueAt(0, actors->fieldIndex("idad")).toInt(), noIpi);

    // Every check of the file runs on this database.
    for (int r = 0; r < bot->vt1->recordCount(); ++r)
        EXPECT_FALSE(bot->vt1->value(r, "TestResult").isNull()) << bot->vt1->value(r, "QueryName").toString().toStdString();
}

// ---------------------------------------------------------------- agreement, temporary group, extraction

TEST_F(GroupWorksTest, AnAgreementMadeFromTheFocusedWorkOpensItsWindow)
{
    const int work = groupWork(g, "Avec redevances");
    const int holder = newHolder("AUTEUR");
    db.exec(QStringLiteral("INSERT INTO royaltiesad (idoeu, idad) VALUES (%1, %2)").arg(work).arg(holder));
    open();
    select({work});
    Dialogs::queueAnswer("Contrat du test");
    nav(GridNavigator::FirstCustom + f->NavBtn_CreateContractFromWork);
    const QString id = db.scalar("SELECT idagreement FROM agreements WHERE libelle='Contrat du test'");
    // "<null>" is how the fixture's scalar() reports a missing value, so this means that an
    // agreement was really created.
    ASSERT_NE(id, "<null>");
    // Making the agreement must also give it a royalty line for the work's holder, not just a
    // title.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM royaltiesad WHERE idagreement=%1 AND idad=%2").arg(id).arg(holder)),
              "1");
    bool opened = false;
    for (QWidget *win : kest::core::ApplicationWindows())
        opened = opened || qobject_cast<kest::records::TFAgreement *>(win);
    EXPECT_TRUE(opened);
}

// The same selection mechanism serves a copy and a move: the temporary group leaves the source
// group as it is, the extraction takes the works out of it.
TEST_F(GroupWorksTest, TheTemporaryGroupAndTheExtractionTakeTheSelection)
{
    const int a = groupWork(g, "A"), b = groupWork(g, "B"), c = groupWork(g, "C");
    open();
    // B, between the two, is left out so that a range from first to last row would be noticed.
    select({a, c});
    const int temp = f->aWorksCreateTempGroupExecute();
    ASSERT_GT(temp, 0);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT nom||'|'||istemporary FROM groupes WHERE idgroupe=%1").arg(temp)),
              "Sélection dans le groupe Catalogue|true");
    EXPECT_EQ(members(temp), QStringLiteral("%1,%2").arg(a).arg(c));
    EXPECT_EQ(members(g), QStringLiteral("%1,%2,%3").arg(a).arg(b).arg(c));

    // A failure in the middle leaves both groups as they were and makes no group.
    db.exec("CREATE FUNCTION pg_temp_refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'refusé'; END $$");
    // The refusal comes at the step that removes works from the old group, so whatever was written
    // for the new group before it has to be rolled back.
    db.exec("CREATE TRIGGER refuse BEFORE DELETE ON oegroupes FOR EACH ROW EXECUTE FUNCTION pg_temp_refuse()");
    const QString groups = db.scalar("SELECT COUNT(*) FROM groupes");
    select({a, b});
    // Forgets earlier dialogs and unused answers, so the box examined next belongs to this
    // attempt.
    Dialogs::resetScript();
    Dialogs::queueAnswer("Extrait");
    EXPECT_EQ(f->aWorkExtractWorksToAnotherGroupExecute(), 0);
    EXPECT_TRUE(Dialogs::shown().last().text.startsWith("Erreur: refusé"));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM groupes"), groups);
    EXPECT_EQ(members(g), QStringLiteral("%1,%2,%3").arg(a).arg(b).arg(c));
    // Without this the successful extraction below would be refused as well.
    db.exec("DROP TRIGGER refuse ON oegroupes");

    // An empty name does nothing; a name moves the works.
    select({a, b});
    Dialogs::queueAnswer("");
    EXPECT_EQ(f->aWorkExtractWorksToAnotherGroupExecute(), 0);
    Dialogs::resetScript();
    Dialogs::queueAnswer("Extrait");
    const int extract = f->aWorkExtractWorksToAnotherGroupExecute();
    ASSERT_GT(extract, 0);
    EXPECT_EQ(Dialogs::shown().first().text, "Nom du nouveau groupe");
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT nom||'|'||istemporary FROM groupes WHERE idgroupe=%1").arg(extract)),
              "Extrait|false");
    // Taken together, these checks describe a move: A and B are now in the new group, and C alone
    // remains in the old one and in the refreshed list.
    EXPECT_EQ(members(extract), QStringLiteral("%1,%2").arg(a).arg(b));
    EXPECT_EQ(members(g), QString::number(c));
    EXPECT_EQ(listed(), QList<int>({c}));
}

} // namespace

