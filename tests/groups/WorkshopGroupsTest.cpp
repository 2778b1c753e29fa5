// The workshop's set operations between groups and its association with PRO
// agreements, against small seeded groups.
#include "WorkshopFixture.h"

#include "groups/frameAtelierActionSurGroupes.h"
#include "groups/frameAtelierAssociationDeContrats.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/ModelFields.h"
#include "records/FusionnerOeuvres.h"

#include <QApplication>
#include <QClipboard>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

using kest::groups::TFAtelierCatalogue;
using kest::groups::TfrmAtelierActionSurGroupes;
using kest::groups::TfrmAtelierAssociationDeContrats;
using kest::ui::Dialogs;

namespace {

class WorkshopGroupsTest : public kest::test::WorkshopTest
{
protected:
    void SetUp() override
    {
        WorkshopTest::SetUp();
        a = newGroup("A");
        b = newGroup("B");
        // Ids rise in the order of creation, a1 < a2 < a3 < a4 < b1 < b2. The expected lists are
        // written in that order, and the merge test relies on a1 being smaller than b1.
        a1 = groupWork(a, "Alpha");
        a2 = groupWork(a, "Beta");
        a3 = groupWork(a, "Gamma");
        // A second "Gamma" makes a pair of equal titles inside A alone, which must not count as a
        // match with B.
        a4 = groupWork(a, "Gamma");
        // One work in both groups: the match by id.
        addToGroup(b, a2);
        // Another work whose title differs from a1's only in case: a match by title but not by id.
        b1 = groupWork(b, "ALPHA");
        b2 = groupWork(b, "Delta");
        // The callback holds `this`, so it must not outlive the test. The base TearDown()
        // unregisters "idoeu" and "idgroupe"; a further key registered here would have to be added
        // there.
        kest::core::RegisterRecordForm("idoeu", [this](int id) -> QWidget * {
            opened << QStringLiteral("idoeu %1").arg(id);
            return nullptr;
        });
        kest::core::RegisterRecordForm("idgroupe", [this](int id) -> QWidget * {
            opened << QStringLiteral("idgroupe %1").arg(id);
            return nullptr;
        });
        w = open(a);
        f = new TfrmAtelierActionSurGroupes(w);
        // Tests that change groups behind the frame's back call FrameEnter() again before they
        // look at its lists.
        f->FrameEnter();
    }

    // Makes a group the second operand; the first is the group the window is open on. The ASSERT
    // leaves only this helper when the group is missing, so the calling test goes on and its later
    // checks fail too.
    void choose(int idgroupe)
    {
        ASSERT_TRUE(f->GMatchGroups->locate("idgroupe", idgroupe));
    }

    // Gives "title#id" for each work in id order, such as "Alpha#1 Beta#2". string_agg yields NULL
    // over no rows, and COALESCE turns that into the empty text that names() gives for an empty
    // list.
    QString worksOf(int idgroupe)
    {
        return db.scalar(QStringLiteral("SELECT COALESCE(string_agg(o.titrelong || '#' || o.idoeu, ' ' ORDER BY o.idoeu), '') "
                                        "FROM oegroupes og JOIN oeu o ON o.idoeu=og.idoeu WHERE og.idgroupe=%1")
                             .arg(idgroupe));
    }

    // Keeps the order of `ids`, whereas worksOf() sorts by id, so the ids must be passed in
    // ascending order for the two texts to compare equal.
    QString names(const QList<int> &ids)
    {
        QStringList s;
        for (int id : ids)
            s << db.scalar(QStringLiteral("SELECT titrelong || '#' || idoeu FROM oeu WHERE idoeu=%1").arg(id));
        return s.join(' ');
    }

    int a = 0, b = 0, a1 = 0, a2 = 0, a3 = 0, a4 = 0, b1 = 0, b2 = 0;
    QStringList opened;
    TFAtelierCatalogue *w = nullptr;
    TfrmAtelierActionSurGroupes *f = nullptr;
};

TEST_F(WorkshopGroupsTest, CountsAndDetailsOfTheChosenGroup)
{
    kest::db::PgQuery *q = f->qMatchGroups;
    ASSERT_TRUE(q->locate("idgroupe", a));
    EXPECT_EQ(q->field("nboe").asInteger(), 4);
    // The current group is not compared with itself.
    EXPECT_TRUE(q->field("nbsameid").isNull());
    EXPECT_TRUE(q->field("nbsametitle").isNull());
    ASSERT_TRUE(q->locate("idgroupe", b));
    // Only a2 is shared by id. The title count is also 1, for Alpha and ALPHA: case is ignored,
    // and Beta, being the same work on both sides, is not counted as a title match.
    EXPECT_EQ(q->field("nbsameid").asInteger(), 1);
    EXPECT_EQ(q->field("nbsametitle").asInteger(), 1);

    choose(b);
    ASSERT_EQ(f->qMatchId->recordCount(), 1);
    EXPECT_EQ(f->qMatchId->field("idoeu").asInteger(), a2);
    ASSERT_EQ(f->qMatchTitre->recordCount(), 1);
    EXPECT_EQ(f->qMatchTitre->field("titrelong").asString(), "ALPHA");
    EXPECT_EQ(f->qMatchTitre->field("idoeu").asInteger(), b1);
    // `idoeu` is the work of the chosen group and `idoeuori` its counterpart in the current group.
    // The double click and the merge button both take the pair in that order.
    EXPECT_EQ(f->qMatchTitre->field("idoeuori").asInteger(), a1);
    EXPECT_EQ(f->GMemeTitre->cellHint(0, "titrelong"), "Double cliquez pour ouvrir les 2 oeuvres");
    EXPECT_EQ(f->GMemeTitre->navigator()->addedButtonCount(), 1);
    EXPECT_TRUE(f->GMemeTitre->navigator()->isButtonEnabled(kest::ui::GridNavigator::FirstCustom));
}

TEST_F(WorkshopGroupsTest, TheMergeButtonOpensTheMergeDialogOnThePair)
{
    QList<int> pair;
    // Stands in for the modal loop: it notes the pair the dialog was given, in slots 1 and 2, then
    // presses the merge button itself. Without it the click below would wait for a user.
    kest::records::TFFusionOeuvres::RunModal = [&](kest::records::TFFusionOeuvres &d) {
        pair = {d.DesOeuvres[1].idoeu, d.DesOeuvres[2].idoeu};
        d.BMergeClick();
    };
    choose(b);
    f->GMemeTitre->setFocusedSourceRow(0);
    f->GMemeTitre->navigator()->click(kest::ui::GridNavigator::FirstCustom);
    // The hook is static and refers to the local `pair`, so it has to be cleared before the test
    // ends.
    kest::records::TFFusionOeuvres::RunModal = nullptr;
    // The chosen group's work first, the current group's second; the smaller (a1) is kept.
    EXPECT_EQ(pair, (QList<int>{b1, a1}));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM oeu WHERE idoeu IN (%1,%2)").arg(a1).arg(b1)), "1");
    // B held a2, b1 and b2. The merge drops b1 and puts a1 in its place, so membership follows the
    // work that is kept.
    EXPECT_EQ(worksOf(b), names({a1, a2, b2}));
    // The pair is gone from the list read again.
    EXPECT_EQ(f->qMatchTitre->recordCount(), 0);
}

TEST_F(WorkshopGroupsTest, DoubleClicksOpenTheGroupAndTheWorks)
{
    choose(b);
    f->GMatchGroupsViewDblClick();
    f->GMemeIdoeu->setFocusedSourceRow(0);
    f->GMemeIdoeuViewDblClick();
    f->GMemeTitre->setFocusedSourceRow(0);
    // One double click on a title match opens two records, b1 and then a1, which is why four
    // entries are expected from three clicks.
    f->GMemeTitreViewDblClick();
    EXPECT_EQ(opened, (QStringList{QStringLiteral("idgroupe %1").arg(b), QStringLiteral("idoeu %1").arg(a2),
                                   QStringLiteral("idoeu %1").arg(b1), QStringLiteral("idoeu %1").arg(a1)}));
    // An empty list opens nothing.
    opened.clear();
    choose(a);
    // Taking a4 out leaves A with Alpha, Beta and a single Gamma, so no two of its works share a
    // title when A is chosen against itself.
    db.exec(QStringLiteral("DELETE FROM oegroupes WHERE idoeu=%1").arg(a4));
    f->FrameEnter();
    choose(a);
    f->GMemeTitreViewDblClick();
    EXPECT_EQ(opened, QStringList{});
}

TEST_F(WorkshopGroupsTest, TheFirstFourOperationsCarryTheirScreenTips)
{
    const kest::core::TDM *dm = kest::core::DM;
    // The tip is held by reference, so the table reads the data module's own texts and copies
    // nothing.
    const struct {
        QRadioButton *button;
        const kest::core::TScreenTip &tip;
    } tips[] = {{f->rbUnion, dm->tip_Atelier_ActionSurGroupes_Union},
                {f->rbIntersect, dm->tip_Atelier_ActionSurGroupes_Intersection},
                {f->rbDifference, dm->tip_Atelier_ActionSurGroupes_Difference},
                {f->rbDifferenceSymetrique, dm->tip_Atelier_ActionSurGroupes_DifferenceSymetrique}};
    for (const auto &t : tips) {
        SCOPED_TRACE(t.button->objectName().toStdString());
        // Needed before the next check, because contains() is true for an empty text and a blank
        // header would pass unnoticed.
        EXPECT_FALSE(t.tip.header.isEmpty());
        // Tool tips hold HTML, so the plain text of the tip has to be escaped before it is
        // searched for; an "&" appears there as "&amp;".
        EXPECT_TRUE(t.button->toolTip().contains(t.tip.header.toHtmlEscaped()));
        EXPECT_TRUE(t.button->toolTip().contains(t.tip.description.toHtmlEscaped()));
    }
    EXPECT_EQ(dm->tip_Atelier_ActionSurGroupes_Intersection.header, "Intersection");
    EXPECT_TRUE(f->rbSameTitle->toolTip().isEmpty());
}

TEST_F(WorkshopGroupsTest, SetOperationsMakeANewGroup)
{
    // A group holding the same four works as A under another id, so that A minus this group is
    // empty although the two groups differ.
    const int c = newGroup("Tout A");
    for (int id : {a1, a2, a3, a4})
        addToGroup(c, id);
    f->FrameEnter();
    struct Case {
        const char *name;
        QRadioButton *op;
        int other;
        QList<int> works;
    };
    // The operand order is A, then the chosen group. With A = {a1,a2,a3,a4} and B = {a2,b1,b2},
    // the first four operations go by id: b1 does not stand in for a1, so the intersection is just
    // a2. "Same title" keeps both sides of a match, a1 and b1, and leaves out a2, which is one
    // work and not a pair.
    const QList<Case> cases = {
        {"union", f->rbUnion, b, {a1, a2, a3, a4, b1, b2}},
        {"intersection", f->rbIntersect, b, {a2}},
        {"difference", f->rbDifference, b, {a1, a3, a4}},
        {"symmetric difference", f->rbDifferenceSymetrique, b, {a1, a3, a4, b1, b2}},
        // Two works of A with one title and no match in B stay out.
        {"same title", f->rbSameTitle, b, {a1, b1}},
        {"union with itself", f->rbUnion, a, {a1, a2, a3, a4}},
        {"intersection with itself", f->rbIntersect, a, {a1, a2, a3, a4}},
        {"difference with itself", f->rbDifference, a, {}},
        {"symmetric difference with itself", f->rbDifferenceSymetrique, a, {}},
        {"same title with itself", f->rbSameTitle, a, {}},
        {"difference with a group holding all of A", f->rbDifference, c, {}},
    };
    // Off during the loop, so that `opened` staying empty shows that no case opened its new group.
    f->ckOpenInWorkshop->setChecked(false);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        choose(k.other);
        k.op->setChecked(true);
        f->EGroupName->setText(QString::fromUtf8(k.name));
        const int id = f->BActionGroupStartClick();
        // The click returns the new group's id, or 0 when none was made. Cases with an empty
        // result still expect a group, only without works.
        ASSERT_GT(id, 0);
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT nom FROM groupes WHERE idgroupe=%1").arg(id)), k.name);
        EXPECT_EQ(worksOf(id), names(k.works));
    }
    EXPECT_EQ(opened, QStringList{});
    // The shared groups list shows the new groups.
    EXPECT_TRUE(kest::core::DM->qListeGroupesOeuvres->locate("nom", "difference with itself"));
    f->ckOpenInWorkshop->setChecked(true);
    f->EGroupName->setText("Ouvert");
    const int id = f->BActionGroupStartClick();
    EXPECT_EQ(opened, QStringList{QStringLiteral("idgroupe %1").arg(id)});
}

TEST_F(WorkshopGroupsTest, ANameIsNeededAndAFailureLeavesNoGroup)
{
    const QString before = db.scalar("SELECT COUNT(*) FROM groupes");
    f->EGroupName->clear();
    EXPECT_EQ(f->BActionGroupStartClick(), 0);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Vous devez donner un nom à ce groupe"});
    // The trigger refuses new members for groups other than A and B, so the failure comes when
    // works are added to the new group. It fires per row, so the operation must yield at least one
    // work for the error to occur.
    db.exec(QStringLiteral("CREATE FUNCTION refuse_og() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
                           "IF NEW.idgroupe NOT IN (%1,%2) THEN RAISE EXCEPTION 'refusé'; END IF; RETURN NEW; END$$")
                .arg(a)
                .arg(b));
    db.exec("CREATE TRIGGER refuse_og BEFORE INSERT ON oegroupes FOR EACH ROW EXECUTE FUNCTION refuse_og()");
    choose(b);
    f->EGroupName->setText("Jamais");
    EXPECT_THROW(f->BActionGroupStartClick(), kest::db::DbError);
    // The row in `groupes` must be undone along with its members: the same count and no open
    // transaction show that the error was followed by a rollback before it reached the caller.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM groupes"), before);
    EXPECT_FALSE(kest::core::DM->PgConnection1->inTransaction());
}

// ---------------------------------------------------------------- PRO agreements

class AssociationTest : public kest::test::WorkshopTest
{
protected:
    // Seeds one publisher per situation: p1 has one active agreement, p2 has two, p3 has only an
    // inactive one. The sub-publisher s also has an agreement, `old`, used for a line that is
    // already linked.
    void SetUp() override
    {
        WorkshopTest::SetUp();
        g = newGroup("Catalogue");
        p1 = newHolder("P1 EDITIONS");
        p2 = newHolder("P2 EDITIONS");
        p3 = newHolder("P3 EDITIONS");
        s = newHolder("SOUS EDITEUR");
        ag1 = agreementOf(p1);
        ag2 = agreementOf(p2);
        ag3 = agreementOf(p2);
        agreementOf(p3, "FALSE");  // inactive: not a candidate
        old = agreementOf(s);
        struct Work {
            int publisher;
            const char *subLetter;
            // Each work gets a publisher line with letter A and a sub-publisher line with
            // `subLetter`; equal letters put them in one chain. The order of the rows matters,
            // since `sub` and the text of links() follow it.
            bool linked;
        } works[] = {{p1, "A", false}, {p1, "A", true}, {p1, "B", false}, {p3, "A", false}, {p2, "A", false}};
        for (const Work &k : works) {
            const int id = groupWork(g, "W");
            newLine(id, k.publisher, "E", "iscontrolled=TRUE, lettrage='A'");
            sub << newLine(id, s, "SE",
                           QStringLiteral("iscontrolled=TRUE, lettrage='%1'%2")
                               .arg(QLatin1String(k.subLetter))
                               .arg(k.linked ? QStringLiteral(", idagreement=%1").arg(old) : QString()));
        }
        w = open(g);
        f = new TfrmAtelierAssociationDeContrats(w);
        f->FrameEnter();
    }

    // An agreement counts for a publisher through its assignor row in `agreementsactors`, so both
    // rows are needed before it can show up as a candidate.
    int agreementOf(int assignor, const QString &active = QStringLiteral("TRUE"))
    {
        const int id = db.scalar(QStringLiteral("INSERT INTO agreements (agreementnumber, idtypecontrat, isactive) "
                                                "VALUES ('G', 7, %1) RETURNING idagreement").arg(active))
                           .toInt();
        db.exec(QStringLiteral("INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (%1, %2, TRUE)")
                    .arg(id)
                    .arg(assignor));
        return id;
    }

    // Gives a row number for value() and setValue(), not a yes or no; a negative number means the
    // holder is not listed.
    int rowOf(int idad) const { return f->vtCtrSearch->locate("idad", idad); }

    // One entry per seeded work, in the order of `works`, with "-" for a line that has no
    // agreement. "5 9 - - -" would mean that the first two lines are linked.
    QString links() const
    {
        QStringList v;
        for (int id : sub)
            v << db.scalar(QStringLiteral("SELECT COALESCE(idagreement::text,'-') FROM copyrightad WHERE idcopyright=%1")
                               .arg(id));
        return v.join(' ');
    }

    int g = 0, p1 = 0, p2 = 0, p3 = 0, s = 0, ag1 = 0, ag2 = 0, ag3 = 0, old = 0;
    QList<int> sub;
    TFAtelierCatalogue *w = nullptr;
    TfrmAtelierAssociationDeContrats *f = nullptr;
};

TEST_F(AssociationTest, CandidatesAndTheirPreselection)
{
    EXPECT_EQ(f->vtCtrSearch->recordCount(), 3);
    const int r1 = rowOf(p1), r2 = rowOf(p2), r3 = rowOf(p3);
    ASSERT_GE(r1, 0);
    // A single candidate is chosen in advance. With two, as for p2, the choice stays NULL until
    // the user makes it.
    EXPECT_EQ(f->vtCtrSearch->value(r1, "contrat").toInt(), ag1);
    EXPECT_EQ(f->vtCtrSearch->value(r1, "nboeu").toInt(), 3);
    EXPECT_TRUE(f->vtCtrSearch->value(r2, "contrat").isNull());
    EXPECT_EQ(f->RowCandidates(r2), (QList<int>{ag2, ag3}));
    EXPECT_EQ(f->vtCtrSearch->value(r3, "nbcontrats").toInt(), 0);
    // With no candidate the list is an array holding one NULL, not an empty array, so
    // RowCandidates() has to drop that entry.
    EXPECT_EQ(f->vtCtrSearch->value(r3, "contrats").toString(), "{NULL}");
    EXPECT_TRUE(f->RowCandidates(r3).isEmpty());
    // No candidate, no editing; the editor of another row offers its candidates only.
    EXPECT_FALSE(f->GSetAgreements->canStartEdit(r3, "contrat"));
    EXPECT_TRUE(f->GSetAgreements->canStartEdit(r2, "contrat"));
    EXPECT_FALSE(f->GSetAgreements->canStartEdit(r2, "nom"));
    const kest::ui::EditProperties e = f->GSetAgreements->cellEditProperties(r2, "contrat");
    // The filter is called directly below, so an unset one must stop the test here.
    ASSERT_TRUE(bool(e.lookup.popupFilter));
    QList<int> offered;
    QAbstractItemModel *m = e.lookup.model;
    for (int row = 0; row < m->rowCount(); ++row)
        if (e.lookup.popupFilter(m, row))
            offered << m->index(row, kest::ui::fieldColumn(m, "idagreement")).data(Qt::EditRole).toInt();
    EXPECT_EQ(offered.size(), 2);
    EXPECT_TRUE(offered.contains(ag2) && offered.contains(ag3));
    // Entries that are not positive numbers are skipped and spaces are tolerated: "x" and "-3" go,
    // " 7" gives 7.
    EXPECT_EQ(kest::groups::AgreementIdsOf("{12,x,-3, 7}"), (QList<int>{12, 7}));
}

TEST_F(AssociationTest, AssociationLinksOnlyFreeSubPublisherLinesOfTheSameChain)
{
    EXPECT_EQ(f->BCWRFindPROAgreementsClick(), 1);
    // Linked; kept; another letter; a publisher without agreement; no choice made.
    EXPECT_EQ(links(), QStringLiteral("%1 %2 - - -").arg(ag1).arg(old));
    ASSERT_FALSE(Dialogs::shown().isEmpty());
    EXPECT_EQ(Dialogs::shown().last().caption, "Association de contrats");
    EXPECT_EQ(Dialogs::shown().last().text, "1 contrat(s) associé(s)");
    EXPECT_FALSE(f->lgProgress->isVisibleTo(f));
    EXPECT_TRUE(f->BCWRFindPROAgreements->isEnabled());

    f->vtCtrSearch->setValue(rowOf(p2), "contrat", ag3);
    // Again 1 and not 2: the line linked by the first run is no longer free, so only p2's line is
    // counted.
    EXPECT_EQ(f->BCWRFindPROAgreementsClick(), 1);
    EXPECT_EQ(links(), QStringLiteral("%1 %2 - - %3").arg(ag1).arg(old).arg(ag3));
    EXPECT_FALSE(kest::core::DM->PgConnection1->inTransaction());
}

TEST_F(AssociationTest, InterruptingRollsTheRunBackAndOnlyInterruptTakesInput)
{
    f->vtCtrSearch->setValue(rowOf(p2), "contrat", ag3);
    auto *elsewhere = new QLineEdit(w);
    elsewhere->show();
    bool progressShown = false;
    // A zero delay timer fires once events are processed, which happens inside the run started
    // below. Uninterrupted, that run would link two lines, the first and the fifth.
    QTimer::singleShot(0, f, [&] {
        progressShown = f->lgProgress->isVisibleTo(f) && !f->BCWRFindPROAgreements->isEnabled();
        // Typed into a field outside the frame while the run is on; the text must stay empty,
        // whereas the click on the interrupt button gets through.
        QTest::keyClicks(elsewhere, "x");
        f->bInterrupt->click();
    });
    EXPECT_EQ(f->BCWRFindPROAgreementsClick(), -1);
    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(elsewhere->text().isEmpty());
    EXPECT_EQ(Dialogs::shownTexts().last(), "Association annulée");
    // Only the link that existed before the run is left, so -1 means that nothing of the run was
    // kept, unlike 0, which is a finished run without links.
    EXPECT_EQ(links(), QStringLiteral("- %1 - - -").arg(old));
    EXPECT_FALSE(kest::core::DM->PgConnection1->inTransaction());
    // The block on input must end with the run, even an interrupted one.
    QTest::keyClicks(elsewhere, "y");
    EXPECT_EQ(elsewhere->text(), "y");
}

TEST_F(AssociationTest, AnEmptyGroupReportsNoLink)
{
    const int empty = newGroup("Vide");
    TFAtelierCatalogue *other = open(empty);
    auto *e = new TfrmAtelierAssociationDeContrats(other);
    e->FrameEnter();
    EXPECT_EQ(e->vtCtrSearch->recordCount(), 0);
    EXPECT_EQ(e->BCWRFindPROAgreementsClick(), 0);
    EXPECT_EQ(Dialogs::shown().last().text, "0 contrat(s) associé(s)");
}

TEST_F(AssociationTest, DetachingClearsEveryLineOfTheGroupAfterYes)
{
    const int outside = newWork("Hors groupe");
    const int kept = newLine(outside, s, "SE", QStringLiteral("idagreement=%1").arg(old));
    // Links the five publisher lines as well. With the linked sub-publisher line and `kept`, that
    // makes the 7 counted after the refusal. `kept` has role SE, so this update does not touch it.
    db.exec(QStringLiteral("UPDATE copyrightad SET idagreement=%1 WHERE role='E'").arg(ag1));
    // Answers are queued before the click, because the question is asked and answered within the
    // call.
    Dialogs::queueAnswer("Cancel");
    f->BCwrClearPROagreementsClick();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM copyrightad WHERE idagreement IS NOT NULL"), "7");
    Dialogs::queueAnswer("Yes");
    f->BCwrClearPROagreementsClick();
    EXPECT_EQ(Dialogs::shownTexts().last(), "Détacher les contrats généraux pour toutes les oeuvres de ce groupe ?");
    // Lines of both roles in the group are cleared, and the one outside it keeps its agreement.
    EXPECT_EQ(db.scalar("SELECT string_agg(idcopyright::text, ',') FROM copyrightad WHERE idagreement IS NOT NULL"),
              QString::number(kept));
}

TEST_F(AssociationTest, CopyTheList)
{
    f->CopyList();
    const QString text = QApplication::clipboard()->text();
    // Columns are separated by tabs and rows by line feeds, with the captions as the first row.
    EXPECT_TRUE(text.startsWith("idAd\tNom\tCode IPI\tŒuvres\tNb contrats\tContrats\tContrat\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("P1 EDITIONS"));
    EXPECT_EQ(Dialogs::shown().last().caption, "Copy");
    EXPECT_EQ(Dialogs::shown().last().text, "La liste a été copiée dans le presse-papier");
}

} // namespace
