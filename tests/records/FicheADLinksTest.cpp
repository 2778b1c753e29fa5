// The rights-holder window's heirs, group members, change of type and works tab,
// with the three catalogues of that tab.

#include "RecordsFixture.h"

#include "core/DM_QuickQueries.h"
#include "core/Utils.h"
#include "listviews/dbActInCop.h"
#include "listviews/frameSmartList.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/LookupComboBox.h"
#include "records/ChangeActorType.h"
#include "records/FicheAD.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

using kest::records::TFChangeActorType;
using kest::records::TFSaisieAD;
using kest::ui::Dialogs;
using B = kest::ui::GridNavigator;

namespace {

class FicheADLinksTest : public kest::test::RecordsTest
{
protected:
    // The base class comes first because it provides the connection. The quick-query module and
    // the default connection of the lists are globals that the windows rely on, so both are set
    // before a test opens one.
    void SetUp() override
    {
        RecordsTest::SetUp();
        kest::core::CreateDMQ(module->dm->PgConnection1);
        kest::listviews::DefaultConnection = module->dm->PgConnection1;
    }

    // Undoes SetUp in reverse. Windows go first, while the queries and the connection they use
    // still exist, and the base class goes last.
    void TearDown() override
    {
        // Windows opened by the code under test, such as a work opened from the list, have no
        // owner in the test and are deleted here.
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        kest::core::SetMdiChildHost({});
        kest::listviews::DefaultConnection = nullptr;
        delete kest::core::DMQ;
        // The pointer is global, so it is cleared to keep the next test from finding a deleted
        // object.
        kest::core::DMQ = nullptr;
        RecordsTest::TearDown();
    }

    // The unique_ptr owns the window. Deletion on close is switched off because closing would
    // otherwise destroy it a first time, and some tests look at the window after closing it.
    std::unique_ptr<TFSaisieAD> open(int idad)
    {
        auto w = std::make_unique<TFSaisieAD>(nullptr, idad);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        return w;
    }

    // The second argument is a raw list of SQL assignments, such as "decede=TRUE", applied after
    // the insert; left empty, the holder keeps the defaults.
    int holder(const QString &name, const QString &set = {}) const
    {
        const int id = newHolder(name);
        if (!set.isEmpty())
            db.exec(QStringLiteral("UPDATE ad SET %1 WHERE idad=%2").arg(set).arg(id));
        return id;
    }

    // A group is marked twice, by its type 2 and by its flag, and the fixture sets both so that
    // they agree.
    int group(const QString &name) const { return holder(name, QStringLiteral("actortype=2, isgroupead=TRUE")); }

    void member(int g, int m) const
    {
        db.exec(QStringLiteral("INSERT INTO groupesadlink (idadgroupe, idadmembre) VALUES (%1, %2)").arg(g).arg(m));
    }

    // Takes a query of one text column and joins its rows with spaces. The order is that of text
    // and not of numbers, which matters for ids: "10" sorts before "9". No rows give an empty
    // string.
    QString rows(const QString &sql) const
    {
        const QString s = db.scalar(QStringLiteral("SELECT string_agg(x, ' ' ORDER BY x) FROM (%1) t(x)").arg(sql));
        return s == u"<null>" ? QString() : s;
    }

    /// The names a query holds, sorted, joined by spaces.
    static QString names(kest::db::PgQuery *q, const char *field = "nom")
    {
        QStringList out;
        for (int r = 0; r < q->recordCount(); ++r)
            out << q->valueAt(r, q->fieldIndex(QLatin1String(field))).toString();
        // Sorting makes the result independent of the order in which the query returns its rows.
        out.sort();
        return out.join(QLatin1Char(' '));
    }

    // Reads what the grid displays, not the raw values. After the sort empty texts come first, so
    // a column with one figure in three rows gives two empty entries and then the figure.
    static QStringList columnTexts(const kest::ui::DataGrid *grid, const QString &field)
    {
        QStringList out;
        for (int r = 0; r < grid->rowCount(); ++r)
            out << grid->displayText(r, field);
        out.sort();
        return out;
    }

    // Inserts a list template with its fields and returns its id. The two table names go between
    // quotes as they are, so they must not contain any; the name and the fields pass through
    // literal. The name "default" is the one the window's works lists look up.
    int addTemplate(const char *virtualTable, const char *mainTable, const QStringList &fields,
                    const QString &name = QStringLiteral("default")) const
    {
        const QString id = db.scalar(QStringLiteral("INSERT INTO listtemplates (name, maintable, virtualtablename) "
                                                    "VALUES (%1, '%2', '%3') RETURNING idlisttemplate")
                                         .arg(literal(name), QLatin1String(mainTable), QLatin1String(virtualTable)));
        for (const QString &f : fields)
            db.exec(QStringLiteral("INSERT INTO ltfields (idlisttemplate, fieldname) VALUES (%1, %2)")
                        .arg(id, literal(f)));
        return id.toInt();
    }
};

} // namespace

// ---------------------------------------------------------------- heirs

TEST_F(FicheADLinksTest, TheHeirLookupLeavesOutGroupsHoldersWithHeirsAndTheDeceasedItself)
{
    // Of the five holders two remain. The deceased, the one who already has an heir and the group
    // drop out, but Fils stays: being someone's heir does not prevent him from being another's.
    const int deceased = holder(QStringLiteral("Défunt"), QStringLiteral("decede=TRUE"));
    const int withHeirs = holder(QStringLiteral("Testateur"));
    const int heir = holder(QStringLiteral("Fils"));
    holder(QStringLiteral("Ami"));
    group(QStringLiteral("Groupe"));
    db.exec(QStringLiteral("INSERT INTO deceasedadlinks (idaddeceased, idadalive, share) VALUES (%1, %2, 100)")
                .arg(withHeirs)
                .arg(heir));
    auto w = open(deceased);
    w->PC->setCurrentWidget(w->tsSuccession);
    EXPECT_EQ(names(w->qLuAdDAL), QStringLiteral("Ami Fils"));
}

// Follows the heirs through a whole session: the box that opens the grid, the lines, a refused
// closing, the box unticked and the final save.
TEST_F(FicheADLinksTest, HeirsFollowTheDeceasedBoxAndKeepSharesAboveAHundred)
{
    const int deceased = holder(QStringLiteral("Défunt"));
    const int a = holder(QStringLiteral("Aîné"));
    const int b = holder(QStringLiteral("Cadet"));
    auto w = open(deceased);
    w->PC->setCurrentWidget(w->tsSuccession);
    EXPECT_FALSE(w->gHeirs->isEnabled());
    w->cbDecede->click();
    EXPECT_TRUE(w->gHeirs->isEnabled());

    kest::db::PgQuery *q = w->qDeceasedAdLinks;
    // 60 + 70.5 = 130.5. Both lines are accepted and the footer shows the plain sum, so nothing
    // caps the shares at 100.
    for (const auto &[id, share] : {std::pair{a, 60.0}, std::pair{b, 70.5}}) {
        q->append();
        q->setValue(QStringLiteral("idadalive"), id);
        q->setValue(QStringLiteral("share"), share);
        q->post();
    }
    EXPECT_EQ(w->gHeirs->footerValue(QStringLiteral("share")).toDouble(), 130.5);
    EXPECT_EQ(w->gHeirs->displayText(0, QStringLiteral("idadalive")), QStringLiteral("Aîné"));

    // A heir left pending is asked about on closing; Cancel keeps the window.
    q->edit();
    // The share is set to the value it already has. The line is pending all the same, which is
    // enough for the question, and the amounts checked at the end do not change.
    q->setValue(QStringLiteral("share"), 70.5);
    // The questions come in a fixed order, the holder's own record and then the heirs. Yes saves
    // the former, Cancel at the latter stops the closing.
    Dialogs::queueAnswers({QStringLiteral("Yes"), QStringLiteral("Cancel")});
    EXPECT_FALSE(w->FormCloseQuery());
    EXPECT_EQ(Dialogs::shownTexts(),
              (QStringList{"Cette fiche AYANT DROIT n'est pas enregistrée. \r\nEnregistrer la fiche ?",
                           "Les héritiers ne sont pas enregistrés. \r\nEnregistrer la fiche ?"}));
    // The window stays on the tab that holds the unsaved line.
    EXPECT_EQ(w->PC->currentWidget(), w->tsSuccession);
    Dialogs::resetScript();

    // Unticking the box disables the grid and keeps the heirs.
    w->cbDecede->click();
    EXPECT_FALSE(w->gHeirs->isEnabled());
    w->aOkExecute();
    // The test never sets is_heir, yet both lines carry it. The rows are sorted as text and begin
    // with the id.
    EXPECT_EQ(rows(QStringLiteral("SELECT idadalive||':'||share||':'||is_heir FROM deceasedadlinks "
                                  "WHERE idaddeceased=%1")
                       .arg(deceased)),
              QStringLiteral("%1:60:true %2:70.5:true").arg(a).arg(b));
    // A boolean read alone arrives as "f", whereas the one joined into a text above is spelt out
    // as "true".
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT decede FROM ad WHERE idad=%1").arg(deceased)), QStringLiteral("f"));
}

// Works on the grid's model without showing the window, so only the creation of the heir is tested
// and not the keyboard handling.
TEST_F(FicheADLinksTest, ANameTypedAsHeirCreatesAnHeirOnYesOnly)
{
    const int deceased = holder(QStringLiteral("Victor Dupré"), QStringLiteral("decede=TRUE"));
    auto w = open(deceased);
    w->PC->setCurrentWidget(w->tsSuccession);
    auto *model = qobject_cast<kest::db::DatasetModel *>(w->gHeirs->model());
    ASSERT_NE(model, nullptr);
    // The new line is pending and the only one, hence row 0 below. It stays pending after Cancel,
    // so the second attempt uses the same cell.
    w->qDeceasedAdLinks->append();
    const QModelIndex cell = model->index(0, w->qDeceasedAdLinks->fieldIndex(QStringLiteral("idadalive")));

    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    EXPECT_FALSE(model->setData(cell, QStringLiteral("Jeanne Dupré"), Qt::EditRole));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM ad WHERE nom='Jeanne Dupré'"), QStringLiteral("0"));

    Dialogs::resetScript();
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    EXPECT_TRUE(model->setData(cell, QStringLiteral("Jeanne Dupré"), Qt::EditRole));
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Voulez-vous créer un nouvel acteur hériter \"Jeanne Dupré\" ?"});
    const QString created = db.scalar("SELECT idad FROM ad WHERE nom='Jeanne Dupré'");
    // The new heir has no type but carries the heir flag, and the label of its account is built
    // from the name of the deceased.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COALESCE(actortype::TEXT,'-')||' '||isheritier||' '||libelledecompte "
                                       "FROM ad WHERE idad=%1")
                            .arg(created)),
              QStringLiteral("- true Succession de Victor Dupré"));
    EXPECT_EQ(w->qDeceasedAdLinks->field(QStringLiteral("idadalive")).asString(), created);
    // The lookup was read before this heir existed. Unless the new row is found there, the grid
    // has an id with no name to show for it.
    EXPECT_TRUE(w->qLuAdDAL->locate(QStringLiteral("idad"), created.toInt()));
    w->qDeceasedAdLinks->post();
    EXPECT_EQ(w->gHeirs->displayText(0, QStringLiteral("idadalive")), QStringLiteral("Jeanne Dupré"));
}

// Each round adds a line to the same deceased and leaves the heir cell in another way; whichever
// it is, the question must come up exactly once.
TEST_F(FicheADLinksTest, AnHeirTypedInTheGridIsCreatedHoweverTheCellIsLeft)
{
    const int deceased = holder(QStringLiteral("Défunt"), QStringLiteral("decede=TRUE"));
    auto w = open(deceased);
    w->resize(900, 500);
    w->show();
    w->PC->setCurrentWidget(w->tsSuccession);
    int n = 0;
    for (const char *leave : {"Tab", "Return", "Post"}) {
        SCOPED_TRACE(leave);
        Dialogs::resetScript();
        w->gHeirs->navigator()->click(B::Insert);
        QTableView *view = w->gHeirs->view();
        const int row = w->gHeirs->gridRowOf(w->qDeceasedAdLinks->recNo() - 1);
        const QModelIndex cell = view->model()->index(row, w->gHeirs->columnOf(QStringLiteral("idadalive")));
        // Qt gives the focus to a widget only in the active window, and the editor is found
        // through the focus a few lines below.
        w->activateWindow();
        QApplication::processEvents();
        view->setFocus();
        view->setCurrentIndex(cell);
        view->edit(cell);
        QApplication::processEvents();
        QWidget *typing = QApplication::focusWidget();
        ASSERT_NE(typing, nullptr);
        ASSERT_TRUE(view->viewport()->isAncestorOf(typing));
        // The name changes at each round, since one created earlier would match an existing holder
        // and raise no question.
        const QString name = QStringLiteral("Heritier %1").arg(++n);
        QTest::keyClicks(typing, name);
        Dialogs::queueAnswer(QStringLiteral("Yes"));
        if (QLatin1String(leave) == u"Tab")
            QTest::keyClick(typing, Qt::Key_Tab);
        else if (QLatin1String(leave) == u"Return")
            QTest::keyClick(typing, Qt::Key_Return);
        else
            w->gHeirs->navigator()->click(B::Post);
        QApplication::processEvents();
        EXPECT_EQ(Dialogs::shownTexts(),
                  QStringList{QStringLiteral("Voulez-vous créer un nouvel acteur hériter \"%1\" ?").arg(name)});
        // A line already written by the navigator is in Browse and must not be posted again.
        if (w->qDeceasedAdLinks->state() != kest::db::DatasetState::Browse)
            w->qDeceasedAdLinks->post();
        // The highest link id is the line added in this round; the earlier rounds have left theirs
        // in the table.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT a.nom FROM deceasedadlinks d JOIN ad a ON a.idad=d.idadalive "
                                           "WHERE d.idaddeceased=%1 ORDER BY d.iddeceasedlink DESC LIMIT 1")
                                .arg(deceased)),
                  name);
    }
}

// Tries a line with nothing filled in and a line that has a share but no heir. The navigator must
// refuse both with the same message and write nothing.
TEST_F(FicheADLinksTest, AnHeirLineWithoutItsHeirIsNotStored)
{
    const int deceased = holder(QStringLiteral("Défunt"), QStringLiteral("decede=TRUE"));
    auto w = open(deceased);
    w->show();
    w->PC->setCurrentWidget(w->tsSuccession);
    for (const char *share : {"", "25"}) {
        SCOPED_TRACE(share);
        Dialogs::resetScript();
        w->gHeirs->navigator()->click(B::Insert);
        if (*share)
            w->qDeceasedAdLinks->setValue(QStringLiteral("share"), QString::fromLatin1(share).toDouble());
        w->gHeirs->navigator()->click(B::Post);
        EXPECT_EQ(Dialogs::shownTexts(),
                  QStringList{QString::fromUtf8("Chaque ligne d'héritier doit nommer son héritier : choisissez-le, ou "
                                                "annulez la ligne.")});
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM deceasedadlinks WHERE idaddeceased=%1").arg(deceased)),
                  "0");
        // The refused line is still pending, so it is dropped before the next round inserts
        // another.
        w->qDeceasedAdLinks->cancel();
    }
}

// The holder is added to the table behind the window's back. Finding it in the list shows that the
// lookup is read again after the window has opened.
TEST_F(FicheADLinksTest, AHolderCreatedSinceTheWindowOpenedIsOfferedAsHeir)
{
    const int deceased = holder(QStringLiteral("Défunt"), QStringLiteral("decede=TRUE"));
    auto w = open(deceased);
    w->resize(900, 500);
    w->show();
    w->PC->setCurrentWidget(w->tsSuccession);
    // Created elsewhere while the window is open.
    holder(QStringLiteral("Venu après"));
    w->gHeirs->navigator()->click(B::Insert);
    QTableView *view = w->gHeirs->view();
    const QModelIndex cell = view->model()->index(w->gHeirs->gridRowOf(w->qDeceasedAdLinks->recNo() - 1),
                                                  w->gHeirs->columnOf(QStringLiteral("idadalive")));
    view->setCurrentIndex(cell);
    view->edit(cell);
    QApplication::processEvents();
    // The combo box is the cell's editor and exists only while the cell is being edited.
    auto *box = view->viewport()->findChild<kest::ui::LookupComboBox *>();
    ASSERT_NE(box, nullptr);
    box->showPopup();
    QStringList offered;
    for (int i = 0; i < box->count(); ++i)
        offered << box->itemText(i);
    box->hidePopup();
    EXPECT_TRUE(offered.contains(QStringLiteral("Venu après"))) << offered.join(u'|').toStdString();
    // Reading the list again must apply the same exclusions as the first time, so the deceased is
    // still left out.
    EXPECT_FALSE(offered.contains(QStringLiteral("Défunt")));
}

// The base fixture adds no list template, so each list has to create its own default one before it
// can open.
TEST_F(FicheADLinksTest, TheWorksTabOpensItsListsOnADatabaseWithoutTemplates)
{
    const int id = holder(QStringLiteral("Nouveau"));
    auto w = open(id);
    w->show();
    w->PC->setCurrentWidget(w->tsOeuvres);
    for (int list : {TFSaisieAD::wlCopyright, TFSaisieAD::wlRoyalties, TFSaisieAD::wlContrats}) {
        SCOPED_TRACE(list);
        EXPECT_TRUE(w->ShowWorksList(list));
        // The three lists take turns in the same frame, so its query is checked after each switch.
        EXPECT_TRUE(w->frmWorks->qList->isActive());
    }
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'|').toStdString();
    // Made once each: a second opening finds them.
    w->ShowWorksList(TFSaisieAD::wlCopyright);
    // A template made twice would appear twice in this text, so comparing the whole string also
    // proves that reopening a list creates nothing.
    EXPECT_EQ(db.scalar("SELECT string_agg(virtualtablename || ':' || name, ',' ORDER BY virtualtablename) "
                        "FROM listtemplates WHERE virtualtablename LIKE 'actin%'"),
              "actincop:default,actinctr:default,actinroy:default");
}

// ---------------------------------------------------------------- group members

TEST_F(FicheADLinksTest, MembersAreAddedAndRemovedAndGroupsAreNeverOffered)
{
    const int g = group(QStringLiteral("Le Groupe"));
    const int m1 = holder(QStringLiteral("Membre"));
    holder(QStringLiteral("Libre"));
    group(QStringLiteral("Autre groupe"));
    member(g, m1);
    auto w = open(g);
    // A group cannot leave heirs, so its succession tab is hidden, while the box for group
    // agreements becomes available.
    EXPECT_FALSE(w->PC->isTabVisible(w->PC->indexOf(w->tsSuccession)));
    EXPECT_TRUE(w->cbGroupAgreements->isEnabled());
    w->PC->setCurrentWidget(w->tsRegroupement);
    EXPECT_EQ(names(w->qInGroup), QStringLiteral("Membre"));
    // Neither the other group nor the group itself is offered, and the present member is not
    // either.
    EXPECT_EQ(names(w->qOutGroup), QStringLiteral("Libre"));

    // The button acts on the focused row of the grid of outsiders; removal works the same way from
    // the grid of members.
    ASSERT_TRUE(w->gOutGroup->locate(QStringLiteral("nom"), QStringLiteral("Libre")));
    w->BAddToGroup->click();
    EXPECT_EQ(names(w->qInGroup), QStringLiteral("Libre Membre"));
    EXPECT_EQ(names(w->qOutGroup), QString());

    ASSERT_TRUE(w->gInGroup->locate(QStringLiteral("nom"), QStringLiteral("Membre")));
    w->BRemoveFromGroup->click();
    EXPECT_EQ(names(w->qInGroup), QStringLiteral("Libre"));
    EXPECT_EQ(names(w->qOutGroup), QStringLiteral("Membre"));
    // Besides the two grids the link table is checked, where one row must be left, that of Libre.
    EXPECT_EQ(rows(QStringLiteral("SELECT idadmembre::TEXT FROM groupesadlink WHERE idadgroupe=%1").arg(g)),
              db.scalar("SELECT idad FROM ad WHERE nom='Libre'"));

    // Closing lets the member lists go.
    w->close();
    // The window object survives its closing here, which is what allows its grids to be examined
    // afterwards.
    EXPECT_EQ(w->gInGroup->model(), nullptr);
    EXPECT_EQ(w->gOutGroup->model(), nullptr);
}

// Seven holders are dropped: five persons, two of them already members, plus the group itself and
// another group. That leaves 5 - 2 = 3 to add.
TEST_F(FicheADLinksTest, ADropAddsTheNewMembersOnceAndRefusesTheGroupItselfAndGroups)
{
    const int g = group(QStringLiteral("Le Groupe"));
    const int other = group(QStringLiteral("Autre groupe"));
    QList<int> dropped;
    for (const char *n : {"Un", "Deux", "Trois", "Quatre", "Cinq"})
        dropped << holder(QLatin1String(n));
    member(g, dropped[0]);
    member(g, dropped[1]);
    auto w = open(g);
    w->PC->setCurrentWidget(w->tsRegroupement);

    // The source: a list of holders with an idad column, every row selected.
    kest::db::PgQuery source(module->dm->PgConnection1);
    source.setSql(QStringLiteral("SELECT idad, nom FROM ad WHERE idad = ANY(:ids::INT[]) ORDER BY idad"));
    QStringList ids;
    for (int id : dropped + QList<int>{g, other})
        ids << QString::number(id);
    // The ids travel as one parameter holding the text of a PostgreSQL array, such as {3,4,5},
    // which the query casts to INT[].
    source.bind(QStringLiteral("ids"), QStringLiteral("{%1}").arg(ids.join(QLatin1Char(','))));
    source.open();
    kest::db::DatasetModel sourceModel(&source);
    kest::ui::DataGrid sourceGrid;
    sourceGrid.setModel(&sourceModel);
    sourceGrid.setKeyField(QStringLiteral("idad"));
    sourceGrid.selectAll();

    int reads = 0;
    // Counts how often the member list is re-read. Adding three members must cause one reading at
    // the end and not one per member; resets that arrive while the query is closed are ignored.
    const int listener = w->qInGroup->addListener([&](const kest::db::PgQueryChange &c) {
        if (c.kind == kest::db::PgQueryChange::Reset && w->qInGroup->isActive())
            ++reads;
    });
    EXPECT_EQ(w->DropOnMembers(&sourceGrid), 3);
    EXPECT_EQ(reads, 1);
    // The listener refers to a local counter that is destroyed before the window, so it must not
    // stay registered until then.
    w->qInGroup->removeListener(listener);
    EXPECT_EQ(names(w->qInGroup), QStringLiteral("Cinq Deux Quatre Trois Un"));
    // Neither group may have become a member of anything.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM groupesadlink WHERE idadmembre IN (%1,%2)").arg(g).arg(other)),
              QStringLiteral("0"));
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());

    // A grid without holders is refused with a word.
    kest::db::PgQuery works(module->dm->PgConnection1);
    works.setSql(QStringLiteral("SELECT 1 AS idoeu"));
    works.open();
    kest::db::DatasetModel worksModel(&works);
    kest::ui::DataGrid worksGrid;
    worksGrid.setModel(&worksModel);
    worksGrid.selectAll();
    // The result is the number of members added, and -1 stands for a refusal: this list has no
    // idad column, so nothing in it can be read as a holder.
    EXPECT_EQ(w->DropOnMembers(&worksGrid), -1);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Vous devez faire glisser un acteur ici"});
}

// ---------------------------------------------------------------- change of type

TEST_F(FicheADLinksTest, TheTypeDialogShowsFiveOptionsWithTheTemplateDisabled)
{
    // Opened on type 3, the dialog starts with that option checked. Options are addressed by the
    // number of their type.
    TFChangeActorType d(nullptr, 3);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Changer le type d'acteur"));
    EXPECT_EQ(d.CheckedType(), 3);
    EXPECT_EQ(d.Option(1)->text(), QStringLiteral("Partage entre acteurs..."));
    EXPECT_EQ(d.Explanation(4)->text(), QStringLiteral("Inutilisé pour le moment"));
    EXPECT_FALSE(d.Option(4)->isEnabled());
    // Selecting a disabled option fails and leaves the former choice in place, so the caller can
    // rely on the result.
    EXPECT_FALSE(d.SetCheckedType(4));
    EXPECT_EQ(d.CheckedType(), 3);
    // A type for which there is no option leaves nothing checked, reported as -1.
    EXPECT_EQ(TFChangeActorType(nullptr, 7).CheckedType(), -1);
}

// Runs the change of type from the button to the stored row, with the dialog replaced by a
// function and the questions answered from the table.
TEST_F(FicheADLinksTest, ChangingTheTypeWritesItsFlags)
{
    struct Case {
        const char *from; // SQL set of the holder
        int to;
        const char *answers;
        bool changed;
        // A "-" stands for NULL. In the cases below a changed row ends with a specialsplit of 1 or
        // NULL and an untouched one keeps 0, so the third value also tells whether the row was
        // written.
        const char *flags; // isgroupead isheritier specialsplit actortype, then the members left
    };
    const Case cases[] = {
        {"specialsplit=0", 1, "Yes", true, "f f 1 1 0"},
        {"actortype=1, specialsplit=1", 0, "Yes", true, "f f - - 0"},
        {"actortype=3, isheritier=TRUE", 0, "Yes", true, "f f - - 0"},
        {"specialsplit=0", 2, "Yes", true, "t f - 2 0"},
        {"specialsplit=0", 3, "Yes", true, "f t - 3 0"},
        // The current type, or a question cancelled, changes nothing.
        {"actortype=3, isheritier=TRUE", 3, "", false, "f t 0 3 0"},
        {"specialsplit=0", 1, "Cancel", false, "f f 0 - 0"},
        {"actortype=2, isgroupead=TRUE", 0, "Yes Yes", true, "f f - - 0"},
        {"actortype=2, isgroupead=TRUE", 0, "Yes Cancel", false, "t f 0 2 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + std::to_string(c.to));
        Dialogs::resetScript();
        const int id = holder(QStringLiteral("Type"), QLatin1String(c.from));
        // Every holder first gets two members, and those that are not groups lose them again just
        // below. A group that gives up its type asks a second question about them, and Cancel
        // there must keep both.
        member(id, holder(QStringLiteral("M1")));
        member(id, holder(QStringLiteral("M2")));
        if (!QLatin1String(c.from).contains(QLatin1String("isgroupead")))
            db.exec(QStringLiteral("DELETE FROM groupesadlink WHERE idadgroupe=%1").arg(id));
        auto w = open(id);
        // Stands in for the user: it checks the wanted option and accepts. The second condition
        // also accepts when the wanted type is already the checked one, as in the case that goes
        // from 3 to 3.
        w->RunChangeTypeDialog = [&](TFChangeActorType &d) { return d.SetCheckedType(c.to) || d.CheckedType() == c.to; };
        // An empty text gives no answers at all, which fits the case where no question should
        // come.
        Dialogs::queueAnswers(QString::fromLatin1(c.answers).split(QLatin1Char(' '), Qt::SkipEmptyParts));
        EXPECT_EQ(w->BChangeActorTypeClick(), c.changed);
        // Gathers the flags and the number of members into one text. Missing flags count as false,
        // and true and false are shortened to match the table of cases.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT COALESCE(isgroupead,FALSE)||' '||COALESCE(isheritier,FALSE)||' '||COALESCE(specialsplit::TEXT,'-')"
                                           "||' '||COALESCE(actortype::TEXT,'-')||' '||(SELECT COUNT(*) FROM "
                                           "groupesadlink WHERE idadgroupe=%1) FROM ad WHERE idad=%1")
                                .arg(id))
                      .replace(QLatin1String("true"), QLatin1String("t"))
                      .replace(QLatin1String("false"), QLatin1String("f")),
                  QLatin1String(c.flags));
        // The layout follows the new type.
        EXPECT_EQ(w->PC->isTabVisible(w->PC->indexOf(w->tsRegroupement)),
                  QLatin1String(c.flags).startsWith(QLatin1String("t")));
    }
}

// The removal of the members and the change of the row have to succeed or fail together. Here the
// row is refused after both questions were answered with Yes.
TEST_F(FicheADLinksTest, ARefusedRowKeepsTheMembershipsAndTheGroupType)
{
    const int g = group(QStringLiteral("Groupe"));
    member(g, holder(QStringLiteral("M1")));
    auto w = open(g);
    w->qAd->edit();
    // A name of 101 characters makes the database refuse the row, whatever the change of type
    // does.
    w->qAd->setValue(QStringLiteral("nom"), QString(101, QLatin1Char('x')));
    w->RunChangeTypeDialog = [](TFChangeActorType &d) { return d.SetCheckedType(0); };
    Dialogs::queueAnswers({QStringLiteral("Yes"), QStringLiteral("Yes")});
    EXPECT_THROW(w->BChangeActorTypeClick(), kest::db::DbError);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM groupesadlink WHERE idadgroupe=%1").arg(g)),
              QStringLiteral("1"));
    // The row keeps its pending name and its type fields as they were.
    EXPECT_EQ(w->qAd->state(), kest::db::DatasetState::Edit);
    EXPECT_EQ(w->qAd->field(QStringLiteral("actortype")).asInteger(), 2);
    EXPECT_TRUE(w->qAd->field(QStringLiteral("isgroupead")).asBool());
    // With an acceptable name the same pending row can be posted, and it still carries type 2: the
    // failed change has left nothing behind in it.
    w->qAd->setValue(QStringLiteral("nom"), QStringLiteral("Groupe bis"));
    w->qAd->post();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT nom||' '||actortype FROM ad WHERE idad=%1").arg(g)),
              QStringLiteral("Groupe bis 2"));
}

// ---------------------------------------------------------------- works tab

class FicheADWorksTest : public FicheADLinksTest
{
protected:
    // The actor has three lines on two works, one rate attached to a work and one attached to an
    // agreement. The coauthor shares the first work only, which makes the names of the two works'
    // actors differ.
    void SetUp() override
    {
        FicheADLinksTest::SetUp();
        actor = holder(QStringLiteral("Auteur"), QStringLiteral("shortname='AUT'"));
        const int coauthor = holder(QStringLiteral("Coauteur"), QStringLiteral("shortname='CO'"));
        w1 = newWork(QStringLiteral("Première"));
        w2 = newWork(QStringLiteral("Seconde"));
        newLine(w1, actor, QStringLiteral("A"), QStringLiteral("mechowned=12.5"));
        newLine(w1, actor, QStringLiteral("C"));
        newLine(w1, coauthor, QStringLiteral("A"));
        newLine(w2, actor, QStringLiteral("A"));
        ag = db.scalar("INSERT INTO agreements (libelle) VALUES ('Contrat d''édition') RETURNING idagreement").toInt();
        db.exec(QStringLiteral("INSERT INTO royaltiesad (idad, idoeu) VALUES (%1, %2)").arg(actor).arg(w1));
        db.exec(QStringLiteral("INSERT INTO royaltiesad (idad, idagreement) VALUES (%1, %2)").arg(actor).arg(ag));
        // Each list gets a small default template, so the tests know which columns to expect.
        addTemplate("actincop", "copyrightad", {"idcopyright", "titrelong", "mechowned", "actorsnames"});
        addTemplate("actinroy", "royaltiesad", {"idroyalty", "titrelong"});
        addTemplate("actinctr", "royaltiesad", {"idroyalty", "idagreement", "nomcontratgeneral"});
    }

    int actor = 0, w1 = 0, w2 = 0, ag = 0;
};

TEST_F(FicheADWorksTest, TheTabCountsWorksOnceAndShowsItsThreeLists)
{
    auto w = open(actor);
    w->PC->setCurrentWidget(w->tsOeuvres);
    // The three counters read together: 2 works although there are three lines, 1 work with a
    // rate, 1 agreement.
    EXPECT_EQ(w->LCntCop->text() + w->LCntRoy->text() + w->LCntCtr->text(), QStringLiteral("211"));
    kest::ui::DataGrid *view = w->frmWorks->vList;
    EXPECT_EQ(view->rowCount(), 3);
    // Two decimals, with the decimal comma of the French interface.
    EXPECT_EQ(columnTexts(view, QStringLiteral("mechowned")), (QStringList{QString(), QString(), QStringLiteral("12,50 %")}));
    // Sorted, the second work comes first with "AUT" alone; both lines of the first work show
    // "AUT, CO".
    EXPECT_EQ(columnTexts(view, QStringLiteral("actorsnames")).value(0), QStringLiteral("AUT"));
    EXPECT_EQ(columnTexts(view, QStringLiteral("actorsnames")).value(2), QStringLiteral("AUT, CO"));
    B *nav = view->navigator();
    EXPECT_TRUE(nav->isButtonVisible(w->NavBtn_Works_CopMakeGroup));
    // The lines belong to the works, so this list offers neither insertion nor deletion.
    EXPECT_FALSE(nav->isButtonVisible(B::Insert));
    EXPECT_FALSE(nav->isButtonVisible(B::Delete));
    EXPECT_TRUE(w->aMakeGroup->isEnabled());

    // The contract list shows no rate line of a work, and the agreement's label.
    w->BContrats->click();
    // The actor has two rate rows, and only the one tied to the agreement is listed here.
    EXPECT_EQ(columnTexts(view, QStringLiteral("nomcontratgeneral")), QStringList{"Contrat d'édition"});
    EXPECT_FALSE(nav->isButtonVisible(w->NavBtn_Works_CopMakeGroup));
    EXPECT_FALSE(w->aMakeGroup->isEnabled());
    // Each list has its own menu for data cells, so pmClick has to be switched together with the
    // list.
    EXPECT_EQ(w->pmClick, w->pmCtr);

    w->BRoyalties->click();
    EXPECT_EQ(columnTexts(view, QStringLiteral("titrelong")).contains(QStringLiteral("Première")), true);
    EXPECT_TRUE(nav->isButtonVisible(w->NavBtn_Works_CopMakeGroup));
    EXPECT_TRUE(w->aMakeGroup->isEnabled());
    w->BCopyright->click();
    EXPECT_EQ(view->rowCount(), 3);
    EXPECT_EQ(w->pmClick, w->pmCop);
}

// The same Edit button opens a different window depending on the list that is shown.
TEST_F(FicheADWorksTest, EditOpensTheWorkOrTheAgreement)
{
    auto w = open(actor);
    w->PC->setCurrentWidget(w->tsOeuvres);
    // Returns the titles of the open windows of a class; the tests below use only their number.
    // TearDown deletes these windows.
    auto windows = [](const char *className) {
        QStringList out;
        for (QWidget *win : kest::core::ApplicationWindows())
            if (win->inherits(className))
                out << win->windowTitle();
        return out;
    };
    ASSERT_TRUE(w->frmWorks->vList->locate(QStringLiteral("idoeu"), w2));
    w->frmWorks->vList->navigator()->click(B::Edit);
    EXPECT_EQ(windows("kest::records::TFFicheOeuvre").size(), 1);
    w->BContrats->click();
    w->frmWorks->vList->setFocusedSourceRow(0);
    w->frmWorks->vList->navigator()->click(B::Edit);
    EXPECT_EQ(windows("kest::records::TFAgreement").size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(QLatin1Char('|')).toStdString();
}

// All three lines are selected, two of them on the same work, and the group must receive that work
// a single time.
TEST_F(FicheADWorksTest, TheGroupTakesTheSelectedWorksOnce)
{
    auto w = open(actor);
    w->PC->setCurrentWidget(w->tsOeuvres);
    w->frmWorks->vList->selectAll();
    w->aMakeGroup->trigger();
    // The group is named after the holder and marked as temporary.
    const QString idgroupe = db.scalar("SELECT idgroupe FROM groupes WHERE nom='Œuvres de Auteur' AND istemporary");
    ASSERT_NE(idgroupe, QStringLiteral("<null>"));
    EXPECT_EQ(rows(QStringLiteral("SELECT idoeu::TEXT FROM oegroupes WHERE idgroupe=%1").arg(idgroupe)),
              QStringLiteral("%1 %2").arg(w1).arg(w2));
}

TEST_F(FicheADWorksTest, OnlyADataCellShowsTheListsMenuAndAMissingTemplateIsSaid)
{
    auto w = open(actor);
    w->show();
    w->PC->setCurrentWidget(w->tsOeuvres);
    kest::ui::DataGrid *view = w->frmWorks->vList;
    // The grid's signals are sent directly, which spares the test from aiming a right click at a
    // header or a cell.
    Q_EMIT view->headerContextMenuRequested(QStringLiteral("titrelong"), QPoint(10, 10));
    EXPECT_FALSE(w->pmCop->isVisible());
    // A click on the header may bring up the list's own menu, which is closed before the cell's
    // menu is tried.
    w->frmWorks->pmSL->hide();
    Q_EMIT view->cellContextMenuRequested(0, QStringLiteral("titrelong"), QPoint(10, 10));
    EXPECT_TRUE(w->pmCop->isVisible());
    w->pmCop->hide();

    QWidget *editor = w->EditWorksListTemplate();
    ASSERT_NE(editor, nullptr);
    // The test deletes the editor it was handed before it removes the template that the editor was
    // opened on.
    delete editor;
    // Opening a list creates a missing template, but editing one does not: the call returns null
    // and names the template it could not find.
    db.exec("DELETE FROM listtemplates WHERE virtualtablename='actincop'");
    EXPECT_EQ(w->EditWorksListTemplate(), nullptr);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Template ActInCop.default not found"});
}

// ---------------------------------------------------------------- the copyright catalogue's statement

TEST_F(FicheADWorksTest, TheCopyrightCatalogueJoinsOnceAndNamesTheGeneralAgreement)
{
    // Prepares two general agreements, one with a society and one without, to cover both forms of
    // the label: "SOC:G-1" and plain "G-2".
    const int sacem = db.scalar("INSERT INTO sprd (idsprd, name) VALUES (901, 'SOC') RETURNING idsprd").toInt();
    const int withSociety = db.scalar(QStringLiteral("INSERT INTO agreements (idtypecontrat, agreementnumber, idsprd) "
                                                     "VALUES (7, 'G-1', %1) RETURNING idagreement")
                                          .arg(sacem))
                                .toInt();
    const int without =
        db.scalar("INSERT INTO agreements (idtypecontrat, agreementnumber) VALUES (7, 'G-2') RETURNING idagreement")
            .toInt();
    // Only the actor's line with role C gets this agreement. The line with role A stays without
    // any and yields the empty label in the result.
    db.exec(QStringLiteral("UPDATE copyrightad SET idagreement=%1 WHERE idoeu=%2 AND role='C'").arg(withSociety).arg(w1));
    db.exec(QStringLiteral("UPDATE copyrightad SET idagreement=%1 WHERE idoeu=%2").arg(without).arg(w2));
    // A name of its own keeps this template apart from the "default" one that SetUp created for
    // the same list.
    const int id = addTemplate("actincop", "copyrightad",
                               {"idcopyright", "titrelong", "favcode", "nomsociete", "nomcontratgeneral"},
                               QStringLiteral("statement"));
    // The frame is set up directly, without the holder's window, so that the statement it builds
    // can be read.
    kest::listviews::TfrmSmartList frame;
    ASSERT_TRUE(frame.SetupList(
        id, kest::listviews::BuildActInCopTable(), QStringLiteral("aiw"), QStringLiteral("Software\\Test"),
        &kest::listviews::TSmartListHelper_ActInCop::AddFieldCallback,
        [this](kest::listviews::TfrmSmartList *s) {
            // The condition and its parameter go together: the name after the colon must be the
            // one passed to AddParam.
            s->AddWhere(QStringLiteral("aiw.idad=:idad"));
            s->AddParam(QStringLiteral("idad"), actor);
        },
        {}, {}, {}, kest::listviews::ActInCopResourcePrefix(), {}, true));
    const QString sql = frame.qList->sql();
    // However many of the chosen fields draw on a joined table, its JOIN may be written once only;
    // a repeated alias would make PostgreSQL reject the statement.
    EXPECT_EQ(sql.count(QStringLiteral("JOIN oeu o ON")), 1);
    EXPECT_EQ(sql.count(QStringLiteral("LEFT JOIN societes s ON")), 1);
    EXPECT_EQ(columnTexts(frame.vList, QStringLiteral("nomcontratgeneral")),
              (QStringList{QString(), QStringLiteral("G-2"), QStringLiteral("SOC:G-1")}));
}

TEST_F(FicheADWorksTest, TheAmountGeneratedCountsEachWorksRightsOnce)
{
    // A second rate row of the same work: the work's rights are summed once.
    db.exec(QStringLiteral("INSERT INTO royaltiesad (idad, idoeu) VALUES (%1, %2)").arg(actor).arg(w1));
    // 10 + 2.5 = 12.5 for the work. Both of its rate rows must show that sum; joining rates and
    // rights before adding up would count every payment twice, 25 in all.
    db.exec(QStringLiteral("INSERT INTO rights (idoeu, amountpaid) VALUES (%1, 10), (%1, 2.5)").arg(w1));
    // Replaces the title by the amount in the template. This is done before the window opens
    // because the list's columns come from the template.
    db.exec("UPDATE ltfields SET fieldname='amountgenerated' WHERE fieldname='titrelong' AND idlisttemplate="
            "(SELECT idlisttemplate FROM listtemplates WHERE virtualtablename='actinroy')");
    auto w = open(actor);
    w->PC->setCurrentWidget(w->tsOeuvres);
    ASSERT_TRUE(w->ShowWorksList(TFSaisieAD::wlRoyalties));
    QStringList amounts;
    kest::db::PgQuery *q = w->frmWorks->qList;
    // The list also serves rates without a work, so the rows of the first work are picked out by
    // idoeu, which the query supplies although the template does not name it.
    for (int r = 0; r < q->recordCount(); ++r)
        if (q->valueAt(r, q->fieldIndex(QStringLiteral("idoeu"))).toInt() == w1)
            amounts << q->valueAt(r, q->fieldIndex(QStringLiteral("amountgenerated"))).toString();
    EXPECT_EQ(amounts, (QStringList{QStringLiteral("12.5"), QStringLiteral("12.5")}));
}
