// The workshop's actions on actors against a seeded group: the validation, each
// action's effect on the copyright lines of the group's works (and only those), the
// merge, the add panel, and the three share actions of one actor.
#include "WorkshopFixture.h"

#include "groups/frameAtelierActionSurActeurs.h"
#include "groups/frameFicheGroupeAtelier.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/TileBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include <functional>

using kest::groups::TFAtelierCatalogue;
using kest::groups::TfrmAtelierActionSurActeurs;
using kest::ui::Dialogs;

namespace {

class WorkshopActorsTest : public kest::test::WorkshopTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, because the helpers below write to the database it prepares.
        WorkshopTest::SetUp();
        g = newGroup("Catalogue");
        w1 = groupWork(g, "Un");
        w2 = groupWork(g, "Deux");
        outside = newWork("Hors groupe");
        ed = newHolder("ED");
        se = newHolder("SE");
        au = newHolder("AU");
        co = newHolder("CO");
        // The window is opened last, when the group and its works already exist.
        w = open(g);
    }

    // Builds a fresh frame on the workshop window and calls FrameEnter by hand, as no tile is
    // activated here. Rows that its lookups must offer have to be written before this call.
    TfrmAtelierActionSurActeurs *frame()
    {
        auto *f = new TfrmAtelierActionSurActeurs(w);
        f->FrameEnter();
        return f;
    }

    /// A frame set to one actor's scope.
    TfrmAtelierActionSurActeurs *frameFor(int idad)
    {
        TfrmAtelierActionSurActeurs *f = frame();
        f->rbFilterOnlyAD->setChecked(true);
        f->EFilterAD->setValue(idad);
        return f;
    }

    // Kinds are numbered from 1 while list items are numbered from 0, so kind 5 is item 4.
    static void tick(QListWidget *list, int kind) { list->item(kind - 1)->setCheckState(Qt::Checked); }

    // Stores the same text as French and English name, so lookups by name don't depend on the
    // language, and hands back the tisn it was given.
    int territory(int tisn, const QString &name)
    {
        db.exec(QStringLiteral("INSERT INTO territoires (tisn, nom, nom_en) VALUES (%1, %2, %2)").arg(tisn).arg(literal(name)));
        return tisn;
    }

    int agreement(const QString &number)
    {
        // RETURNING yields the generated id in the same statement, with no second query to find
        // the row.
        return db.scalar(QStringLiteral("INSERT INTO agreements (agreementnumber) VALUES (%1) RETURNING idagreement")
                             .arg(literal(number)))
            .toInt();
    }

    // Row ids filled in by SetUp; 0 means not yet created.
    int g = 0, w1 = 0, w2 = 0, outside = 0, ed = 0, se = 0, au = 0, co = 0;
    TFAtelierCatalogue *w = nullptr;
};

TEST_F(WorkshopActorsTest, TheWorkshopTileShowsTheActionsOnActorsFirst)
{
    // The host frame is read only after its tile was activated, and the assertion stops the test
    // before a null host is used.
    ASSERT_TRUE(w->ActivateTile("tbiAtelier"));
    kest::groups::TfrmFicheGroupeAtelier *host = w->frmAtelier;
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->dxTileBar1->activeTile(), "tbiActionsSurActeurs");
    ASSERT_NE(host->frmActionSurActeurs, nullptr);
    EXPECT_EQ(host->frmActionSurActeurs->qAdDuGroupe->recordCount(), 0);
    EXPECT_EQ(host->frmActionSurActeurs->cbAddAdCondition->currentIndex(), 1);
    // The half-ticked state means "not decided". Applying the controlled condition in that state
    // is refused, as the validation test shows.
    EXPECT_EQ(host->frmActionSurActeurs->tsConditionControlled->checkState(), Qt::PartiallyChecked);
    EXPECT_TRUE(host->dxTileBar1->activateTile("tbiActionsSurGroupes"));
    EXPECT_NE(host->frmActionSurGroupes, nullptr);
    EXPECT_TRUE(host->dxTileBar1->activateTile("tbiAssociationDeContrats"));
    EXPECT_NE(host->frmAssociationDeContrats, nullptr);
}

TEST_F(WorkshopActorsTest, LookupsOfTheFrame)
{
    // ED gets one controlled and one uncontrolled line to separate the two counters, and a role
    // code absent from the roles table. CO has a line only on the outside work and must not appear
    // among the group's actors, hence two rows and not three.
    newLine(w1, ed, "E", "iscontrolled=TRUE");
    newLine(w1, ed, "ZZ");
    newLine(w1, au, "A");
    newLine(outside, co, "E");
    db.exec("INSERT INTO countrygroups (name) VALUES ('Europe')");
    territory(9250, "Testland");
    TfrmAtelierActionSurActeurs *f = frame();
    // One row per actor of the group's works; an unknown role reads "?".
    EXPECT_EQ(f->qAdDuGroupe->recordCount(), 2);
    ASSERT_TRUE(f->qAdDuGroupe->locate("idad", ed));
    EXPECT_EQ(f->qAdDuGroupe->field("roles").asString(), "E");
    EXPECT_EQ(f->qAdDuGroupe->field("nbgrpctrl").asInteger(), 1);
    EXPECT_EQ(f->qAdDuGroupe->field("nbgrpnotctrl").asInteger(), 1);
    // A role missing from the roles table is offered as "?? ZZ ??".
    EXPECT_TRUE(f->qAllRoles->locate("libelle", "?? ZZ ??"));
    EXPECT_TRUE(f->qAllRoles->locate("role", "SE"));
    // The agreements' "NULL" row comes first; country groups are marked.
    f->qContratsGeneraux->first();
    // The id -1 stands for "no agreement". Choosing it clears the agreement of the matching lines
    // rather than storing -1.
    EXPECT_EQ(f->qContratsGeneraux->field("idagreement").asInteger(), -1);
    EXPECT_TRUE(f->qTerritoires->locate("nom", "Europe [G]"));
}

TEST_F(WorkshopActorsTest, ValidationStopsAtTheFirstProblemWithNothingWritten)
{
    // A line that the delete cases would remove if a missing check let the action run.
    const int line = newLine(w1, ed, "E", "lettrage='A'");
    // One incomplete or contradictory setting of the frame and the single message it must produce.
    struct Case {
        const char *name;
        std::function<void(TfrmAtelierActionSurActeurs *)> setup;
        const char *message;
    };
    // The checks run in a fixed order: the action, then the scope, then the details. Each case
    // fills in what the earlier checks ask for, so that exactly one problem is reached.
    const QList<Case> cases = {
        {"no action", [](auto *) {}, "Vous devez choisir une action"},
        {"no scope", [](auto *f) { f->rbActionDeleteAD->setChecked(true); },
         "Vous devez choisir à quel(s) ayant(s) droit s'applique l'action"},
        {"role to set before the actor",
         [](auto *f) {
             // Both the new role and the actor are missing here. Only the role is reported, which
             // fixes the order of these two checks.
             f->rbActionModifyRole->setChecked(true);
             f->rbFilterOnlyAD->setChecked(true);
         },
         "Rôle à définir vide"},
        {"no actor",
         [](auto *f) {
             // The same scope with an action that needs no further input, so the missing actor is
             // now the first problem.
             f->rbActionDeleteAD->setChecked(true);
             f->rbFilterOnlyAD->setChecked(true);
         },
         "Vous n'avez pas précisé l'ayant droit auquel appliquer l'action"},
        {"chain condition without letter",
         [](auto *f) {
             // The condition is ticked but its letter is left empty. Running it anyway would leave
             // unclear which lines are to be deleted.
             f->rbActionDeleteAD->setChecked(true);
             f->rbFilterAll->setChecked(true);
             f->ckConditionLettrage->setChecked(true);
         },
         "Vous n'avez pas indiqué la chaîne  de droits conditionnelle"},
        {"copy onto itself",
         [](auto *f) {
             // Source and target are the same entry, so the copy could change nothing.
             f->rbActionAdCopyCopyrightRates->setChecked(true);
             f->rbFilterAll->setChecked(true);
             f->cbActionADCopyShareFrom->setCurrentIndex(2);
             f->cbActionADCopyShareTo->setCurrentIndex(2);
         },
         "Vous essayez de recopier un taux sur lui-même"},
        {"copy without target",
         [](auto *f) {
             // Only the source is chosen; the target stays as a new frame leaves it.
             f->rbActionAdCopyCopyrightRates->setChecked(true);
             f->rbFilterAll->setChecked(true);
             f->cbActionADCopyShareFrom->setCurrentIndex(2);
         },
         "Vous devez choisir un taux où recopier"},
        {"the NULL agreement to all actors",
         [](auto *f) {
             // The choice -1, which clears the agreement, is refused as well when the scope is all
             // actors. It is accepted for a single actor, as a case of the next test but one
             // shows.
             f->rbActionADAttachAgreementOrTerritory->setChecked(true);
             f->rbFilterAll->setChecked(true);
             f->cbActionADContratGeneral->setValue(-1);
         },
         "Vous ne pouvez pas rattacher le même contrat à tous les ayants droit"},
        {"nothing to attach",
         [](auto *f) {
             // Neither an agreement nor a territory is chosen. A territory alone is enough, and it
             // may go to all actors.
             f->rbActionADAttachAgreementOrTerritory->setChecked(true);
             f->rbFilterAll->setChecked(true);
         },
         "Vous devez choisir un contrat et/ou un territoire"},
        {"replace every actor",
         [](auto *f) {
             // This is refused because of the scope, although the replacing actor is not chosen
             // either.
             f->rbActionADReplaceAD->setChecked(true);
             f->rbFilterAll->setChecked(true);
         },
         "Vous ne voulez sûrement pas remplacer tous les ayants droit par celui-là"},
        {"transfer without share",
         [this](auto *f) {
             // The actor is given so that the check on the scope passes and the missing choice of
             // share is what remains.
             f->rbFilterOnlyAD->setChecked(true);
             f->EFilterAD->setValue(ed);
             f->rbActionADDefineCollectibleShare->setChecked(true);
         },
         "Vous devez choisir la part à transférer (possédée ou collectable)"},
        {"duplicate without role",
         [this](auto *f) {
             // The receiving actor is chosen, so the role for the new line is the one thing
             // missing.
             f->rbFilterOnlyAD->setChecked(true);
             f->EFilterAD->setValue(ed);
             f->rbActionADCloneActorTo->setChecked(true);
             f->cbActionADCloneToActor->setValue(au);
         },
         "Vous devez lui attribuer un rôle"},
        {"no fixed share",
         [](auto *f) {
             // The share fields are left empty, and an empty field means "leave this share alone",
             // so there would be nothing to write.
             f->rbActionADGiveFixedShares->setChecked(true);
             f->rbFilterAll->setChecked(true);
         },
         "Vous n'avez renseigné aucune part"},
        {"no kind to complete",
         [this](auto *f) {
             // The list of kinds has no tick, so there is no share to raise.
             f->rbFilterOnlyAD->setChecked(true);
             f->EFilterAD->setValue(ed);
             f->rbActionADRaiseShareTo100percent->setChecked(true);
         },
         "Aucun droit sélectionné"},
        {"controlled left undetermined",
         [](auto *f) {
             // The condition is switched on while its yes/no box is still half ticked, which would
             // match neither controlled nor uncontrolled lines.
             f->rbActionDeleteAD->setChecked(true);
             f->rbFilterAll->setChecked(true);
             f->ckConditionControlled->setChecked(true);
         },
         "Vous n'avez pas indiqué si l'acteur devait être contrôlé ou non"},
        {"territory condition without territory",
         [](auto *f) {
             // The condition is switched on without a territory to compare with.
             f->rbActionDeleteAD->setChecked(true);
             f->rbFilterAll->setChecked(true);
             f->ckConditionTerritoire->setChecked(true);
         },
         "Veuillez indiquer le territoire auquel s'applique la condition"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the dialogs of the previous case, so that the list compared below holds the
        // messages of this one.
        Dialogs::resetScript();
        const QString before = w->mLogs->toPlainText();
        // A new frame per case starts from untouched widgets, so no tick carries over from one
        // case to the next.
        TfrmAtelierActionSurActeurs *f = frame();
        c.setup(f);
        f->BApplyActionClick();
        // Comparing the whole list proves that the first problem ended the validation and that no
        // confirmation or second message followed.
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(w->mLogs->toPlainText(), before);
        // The seeded line is looked up by its own id, so a deleted line could not be hidden by a
        // new one.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM copyrightad WHERE idcopyright=%1").arg(line)), "1");
        delete f;
    }
}

TEST_F(WorkshopActorsTest, ImpactListsTheMatchingLinesAndChangesNothing)
{
    // ED and AU share chain A on the first work, AU alone has chain B on the second. The line on
    // the outside work matches the scope of the first case and must still be missing from its log.
    newLine(w1, ed, "E", "iscontrolled=TRUE, lettrage='A'");
    newLine(w1, au, "A", "lettrage='A'");
    newLine(w2, au, "C", "lettrage='B'");
    newLine(outside, au, "A");
    // A filter and the end of the log it must leave. The length of the expected list decides how
    // many lines are read back, so a case can also check the heading.
    struct Case {
        const char *name;
        std::function<void(TfrmAtelierActionSurActeurs *)> setup;
        QStringList log;
    };
    const QList<Case> cases = {
        {"one actor", [this](auto *f) { f->rbFilterOnlyAD->setChecked(true); f->EFilterAD->setValue(au); },
         {"Un : AU [A]", "Deux : AU [C]", "2 lignes"}},
        {"same chain as the publisher",
         [this](auto *f) {
             // The chain is compared within a work: ED has letter A on "Un", which brings in AU's
             // line there. ED has no line on "Deux", so AU's line with letter B stays out.
             f->rbFilterAll->setChecked(true);
             f->ckConditionMemeLettrage->setChecked(true);
             f->EConditionMemeLettrage->setValue(ed);
         },
         {"Un : ED [E]", "Un : AU [A]", "2 lignes"}},
        {"not controlled with role C",
         [](auto *f) {
             f->rbFilterAll->setChecked(true);
             f->ckConditionControlled->setChecked(true);
             // Leaving the three-state mode and unticking turns "not decided" into a definite "not
             // controlled".
             f->tsConditionControlled->setTristate(false);
             f->tsConditionControlled->setChecked(false);
             // Conditions add up: AU's line with role A is not controlled either, but fails the
             // role condition, so one line is left.
             f->ckConditionHasRole->setChecked(true);
             f->EConditionRole->setValue("C");
         },
         {"Action sur les ayants droit", "Deux : AU [C]", "1 lignes"}},
        {"nothing matches",
         [](auto *f) {
             // No line has letter Z. The expected log starts with an empty entry, the blank line
             // before the heading, and shows that an empty result still gets its heading and a
             // count of 0.
             f->rbFilterAll->setChecked(true);
             f->ckConditionLettrage->setChecked(true);
             f->EConditionLettrage->setText("Z");
         },
         {"", "Action sur les ayants droit", "0 lignes"}},
    };
    // Each row is turned into text as a whole and joined in id order, so a change in any column of
    // any line would show.
    const QString before = db.scalar("SELECT string_agg(ca::text, ',' ORDER BY idcopyright) FROM copyrightad ca");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TfrmAtelierActionSurActeurs *f = frame();
        // With the check-only action the handler lists the lines that the filter selects and
        // writes nothing to them.
        f->rbActionCheckOnly->setChecked(true);
        c.setup(f);
        f->BApplyActionClick();
        // Ordered by work id, letter and actor id: "Un" and ED were made first.
        EXPECT_EQ(lastLog(w, int(c.log.size())), c.log.join('\n'));
        delete f;
    }
    EXPECT_EQ(db.scalar("SELECT string_agg(ca::text, ',' ORDER BY idcopyright) FROM copyrightad ca"), before);
}

TEST_F(WorkshopActorsTest, OneStatementActionsChangeTheMatchingLinesOfTheGroupOnly)
{
    // The number is the tisn 9250 that ED's line already carries, so one territory serves both as
    // a value to attach and as a condition.
    const int france = territory(9250, "Testland");
    const int ag = agreement("AG-1");
    // An action with its filter, the columns to read back from the first work, their expected text
    // and the logged number of lines. That number also covers the second work, so it can exceed
    // the changes visible in the expected text.
    struct Case {
        const char *name;
        std::function<void(TfrmAtelierActionSurActeurs *)> setup;
        QString columns;
        QString expected; ///< lines of w1 after the action
        int changed;
    };
    const QList<Case> cases = {
        {"role of one actor under a role condition",
         [this](auto *f) {
             // AU has three lines in the group, but just the two with role A match: one on each
             // work. The line with role C keeps its role.
             f->rbFilterOnlyAD->setChecked(true);
             f->EFilterAD->setValue(au);
             f->ckConditionHasRole->setChecked(true);
             f->EConditionRole->setValue("A");
             f->rbActionModifyRole->setChecked(true);
             f->EActionRole->setValue("AC");
         },
         "role", "AU AC | AU C | ED E | SE SE", 2},
        {"delete the not controlled lines",
         [](auto *f) {
             // ED's line is the only controlled one. The other three of the first work and the one
             // of the second go, which makes 4; a line whose flag was never set counts as not
             // controlled.
             f->rbFilterAll->setChecked(true);
             f->ckConditionControlled->setChecked(true);
             f->tsConditionControlled->setTristate(false);
             f->tsConditionControlled->setChecked(false);
             f->rbActionDeleteAD->setChecked(true);
         },
         "role", "ED E", 4},
        {"copy kind 10 into kind 1",
         [](auto *f) {
             // Kinds count from 1 and combo entries from 0, so entry 9 is kind 10 and entry 0 is
             // kind 1. Lines with an empty source get an empty target and are still counted, hence
             // 5.
             f->rbFilterAll->setChecked(true);
             f->rbActionAdCopyCopyrightRates->setChecked(true);
             f->cbActionADCopyShareFrom->setCurrentIndex(9);
             f->cbActionADCopyShareTo->setCurrentIndex(0);
         },
         "qpdepsacem qpspecialsplitrate", "AU 12.50 12.50 | AU - - | ED 25.00 25.00 | SE - -", 5},
        {"a territory to all actors",
         [=](auto *f) {
             // The agreement combo is left empty, so ED keeps the agreement it has while the five
             // lines take the territory.
             f->rbFilterAll->setChecked(true);
             f->rbActionADAttachAgreementOrTerritory->setChecked(true);
             f->cbActionADAttachTerritory->setValue(france);
         },
         "tisn idagreement",
         QStringLiteral("AU %1 - | AU %1 - | ED %1 %2 | SE %1 -").arg(france).arg(ag), 5},
        {"the NULL agreement clears it",
         [this](auto *f) {
             // The value -1 is written as a null agreement, and the scope limits the change to
             // ED's single line.
             f->rbFilterOnlyAD->setChecked(true);
             f->EFilterAD->setValue(ed);
             f->rbActionADAttachAgreementOrTerritory->setChecked(true);
             f->cbActionADContratGeneral->setValue(-1);
         },
         "idagreement", "AU - | AU - | ED - | SE -", 1},
        {"replace an actor",
         [this](auto *f) {
             // SE's line passes to CO and keeps its role; only the actor changes.
             f->rbFilterOnlyAD->setChecked(true);
             f->EFilterAD->setValue(se);
             f->UpdateEnabled();
             f->rbActionADReplaceAD->setChecked(true);
             f->cbActionADReplaceByThisAd->setValue(co);
         },
         "role", "AU A | AU C | CO SE | ED E", 1},
        {"fixed shares leave empty fields alone",
         [](auto *f) {
             // Entry 1 of the toggle reverses the condition: ED's line, which has territory 9250,
             // is left out, and the lines without a territory match. That gives three lines on the
             // first work and one on the second. The decimal comma in "33,5" is read as 33.50, and
             // the empty mechanical field leaves ED's 20 and the others' nulls as they were.
             f->rbFilterAll->setChecked(true);
             f->ckConditionTerritoire->setChecked(true);
             f->tglConditionTerritory->setCurrentIndex(1);
             f->cbConditionTerritory->setValue(9250);
             f->rbActionADGiveFixedShares->setChecked(true);
             f->EGivePerfOwned->setText("33,5");
         },
         "perfowned mechowned", "AU 33.50 - | AU 33.50 - | ED 10.00 20.00 | SE 33.50 -", 4},
        {"force the chain of lines with the same chain as ED",
         [this](auto *f) {
             // Chain A on the first work holds ED, SE and AU's line with role A, so 3 lines get
             // letter C. AU's line on the second work has no letter, and ED isn't there to compare
             // with.
             f->rbFilterAll->setChecked(true);
             f->ckConditionMemeLettrage->setChecked(true);
             f->EConditionMemeLettrage->setValue(ed);
             f->rbActionADForceChain->setChecked(true);
             f->EActionADForceChain->setText("C");
         },
         "lettrage", "AU C | AU B | ED C | SE C", 3},
        {"mark controlled the lines without collectable share",
         [](auto *f) {
             // ED has a performing and AU's role C line a mechanical collectable share, so neither
             // matches. ED reads true because it was controlled before; the 3 changed lines are
             // SE, AU's role A and the one on the second work.
             f->rbFilterAll->setChecked(true);
             f->ckConditionNoCollShare->setChecked(true);
             f->rbActionADSetControlled->setChecked(true);
         },
         "iscontrolled", "AU true | AU false | ED true | SE true", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case has altered or deleted lines, so the same starting set is written
        // again for each one.
        db.exec("DELETE FROM copyrightad");
        newLine(w1, ed, "E", QStringLiteral("iscontrolled=TRUE, lettrage='A', tisn=9250, idagreement=%1, perfowned=10, "
                                            "mechowned=20, qpspecialsplitrate=25, perfcoll=5").arg(ag));
        newLine(w1, se, "SE", "lettrage='A'");
        newLine(w1, au, "A", "lettrage='A', qpspecialsplitrate=12.5");
        newLine(w1, au, "C", "lettrage='B', mechcoll=3");
        newLine(w2, au, "A", "qpspecialsplitrate=1");
        // The outside line has the actor, role and letter that several cases filter on. Only the
        // restriction to the group's works keeps it unchanged.
        newLine(outside, au, "A", "qpspecialsplitrate=7, tisn=1, lettrage='A'");
        // Taken after the seed and before the action, with the role added to the case's own
        // columns, so that a changed or deleted outside line is noticed in each case.
        const QString outsideBefore = actorLines(outside, "role " + c.columns);
        TfrmAtelierActionSurActeurs *f = frame();
        c.setup(f);
        f->BApplyActionClick();
        // These actions run without asking for confirmation; any message would mean that the
        // validation refused the setting.
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{});
        EXPECT_EQ(actorLines(w1, c.columns), c.expected);
        EXPECT_EQ(lastLog(w), QStringLiteral("  Lignes modifiées : %1").arg(c.changed));
        EXPECT_EQ(actorLines(outside, "role " + c.columns), outsideBefore);
        delete f;
    }
}

// The three lines are updated by one statement, so an error on one of them must also undo the
// others.
TEST_F(WorkshopActorsTest, AFailedOneStatementActionChangesNothingAndLogsTheError)
{
    newLine(w1, ed, "E", "perfowned=10");
    newLine(w1, se, "SE", "perfowned=20");
    newLine(w1, au, "A", "perfowned=30");
    // The actor's line is refused after the lines before it were updated.
    db.exec("CREATE FUNCTION refuse_au() RETURNS trigger LANGUAGE plpgsql AS "
            "$$BEGIN IF NEW.idad=" + QString::number(au) + " THEN RAISE EXCEPTION 'refusé'; END IF; RETURN NEW; END$$");
    // The trigger reacts to updates only and is created after the seed, so writing the lines above
    // is not affected.
    db.exec("CREATE TRIGGER refuse_au BEFORE UPDATE ON copyrightad FOR EACH ROW EXECUTE FUNCTION refuse_au()");
    const QString before = actorLines(w1, "perfowned");
    TfrmAtelierActionSurActeurs *f = frame();
    f->rbFilterAll->setChecked(true);
    f->rbActionADGiveFixedShares->setChecked(true);
    f->EGivePerfOwned->setText("50");
    f->BApplyActionClick();
    EXPECT_EQ(actorLines(w1, "perfowned"), before);
    const QString log = w->mLogs->toPlainText();
    // The heading with its line break is 28 characters long; skipping it leaves the text logged
    // right after it.
    const QString error = log.mid(log.indexOf("Action sur les ayants droit\n") + 28);
    EXPECT_TRUE(error.startsWith("Erreur: ") && error.contains("refusé")) << log.toStdString();
    // A failure of a one-statement action goes to the log, with no dialog. The duplicate action,
    // tested below, reports its failure in a dialog instead.
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{});
    // An open transaction would keep the error state and make later statements on this connection
    // fail.
    EXPECT_FALSE(kest::core::DM->PgConnection1->inTransaction());
    delete f;
}

TEST_F(WorkshopActorsTest, MergeSumsTheLinesOfOneActorAndLeavesSingleLinesAlone)
{
    const int ag = agreement("AG-1");
    // AU's two lines on the first work differ in letter, territory and agreement, and each has a
    // share the other lacks. ED's line and AU's line on the second work stand alone in their work
    // and serve as the lines that must not change.
    newLine(w1, au, "A", QStringLiteral("lettrage='A', tisn=9250, idagreement=%1, qpdepsacem=25, perfowned=10").arg(ag));
    newLine(w1, au, "C", "lettrage='B', qpdepsacem=25, mechcoll=5, iscontrolled=TRUE");
    newLine(w1, ed, "E", "qpdepsacem=50");
    newLine(w2, au, "A", "lettrage='A', qpdepsacem=100");
    TfrmAtelierActionSurActeurs *f = frame();
    f->rbFilterAll->setChecked(true);
    f->rbActionADMerge->setChecked(true);
    f->EActionRole2->setValue("CA");
    f->BApplyActionClick();
    // The shares are summed, an empty one counting as nothing: 25 + 25 = 50, 10 and 5. Letter,
    // territory and agreement, on which the two lines disagree, come out empty. The merged line is
    // controlled because one of the two was, and takes the role chosen in the frame.
    EXPECT_EQ(actorLines(w1, "role qpdepsacem perfowned mechcoll lettrage tisn idagreement iscontrolled"),
              "AU CA 50.00 10.00 5.00 - - - true | ED E 50.00 - - - - - false");
    // A single line keeps its role and letter, so the new role is given to merged lines only.
    EXPECT_EQ(actorLines(w2, "role lettrage"), "AU A A");
    EXPECT_EQ(lastLog(w), "Nouvelles lignes créée(s) : 1");
}

TEST_F(WorkshopActorsTest, AddingAnActorFollowsItsCondition)
{
    // A third work without any line, where each of the three conditions lets the actor be added.
    const int w3 = groupWork(g, "Trois");
    struct Case {
        int condition;
        QString expected; ///< the works (in order w1 w2 w3) that got the line
    };
    // Condition 0 adds the line to each work. Condition 1 skips works where the actor already
    // appears, leaving the third. Condition 2 skips works where the actor already has this role:
    // the first work has AU as A and gets the line, the second has AU as C and doesn't.
    const QList<Case> cases = {{0, "1 1 1"}, {1, "0 0 1"}, {2, "1 0 1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.condition);
        db.exec("DELETE FROM copyrightad");
        newLine(w1, au, "A");
        newLine(w2, au, "C");
        TfrmAtelierActionSurActeurs *f = frame();
        f->EAddAdAd->setValue(au);
        f->EAddAdRole->setValue("C");
        // A blank letter and the agreement -1 must both be stored as null, which the count below
        // requires.
        f->EAddAdLettrage->setText(" ");
        f->EAddAdMarkControlled->setChecked(true);
        f->EAddAdContrat->setValue(-1);
        f->cbAddAdCondition->setCurrentIndex(c.condition);
        // The answer has to be queued before the click, because the handler asks for confirmation
        // while it runs.
        Dialogs::queueAnswer("Yes");
        f->BActionOeuAddAdClick();
        // The query asks for a controlled line, so AU's seeded line with role C on the second
        // work, which is not controlled, can't be taken for a new one.
        QStringList got;
        for (int work : {w1, w2, w3})
            got << db.scalar(QStringLiteral("SELECT COUNT(*) FROM copyrightad WHERE idoeu=%1 AND role='C' "
                                            "AND iscontrolled AND lettrage IS NULL AND idagreement IS NULL")
                                 .arg(work));
        EXPECT_EQ(got.join(' '), c.expected);
        // The logged number is the count of works that received the line, the number of 1s in the
        // expected text.
        EXPECT_EQ(lastLog(w, 2), QStringLiteral("Ajout d'un acteur\n  Lignes modifiées : %1").arg(c.expected.count('1')));
        delete f;
    }
}

TEST_F(WorkshopActorsTest, TheAddPanelAsksItsQuestions)
{
    // Each click gets one step further: no actor, then no role, then the confirmation, which is
    // cancelled. The dialogs are not cleared in between, so the list below gives the three texts
    // in order.
    TfrmAtelierActionSurActeurs *f = frame();
    f->BActionOeuAddAdClick();
    f->EAddAdAd->setValue(au);
    f->BActionOeuAddAdClick();
    f->EAddAdRole->setValue("A");
    Dialogs::queueAnswer("Cancel");
    f->BActionOeuAddAdClick();
    EXPECT_EQ(Dialogs::shownTexts(),
              (QStringList{"Vous devez choisir un acteur", "Rôle à définir vide", "Ajouter l'ayant droit ?"}));
    // Cancelling the confirmation must leave the table empty.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM copyrightad"), "0");
    // The actor's own flag becomes the controlled box.
    db.exec(QStringLiteral("UPDATE ad SET controlled=TRUE WHERE idad=%1").arg(co));
    // The actor's flag was changed after the frame had loaded its lookups, so they are loaded
    // again before the actor is chosen.
    f->FrameEnter();
    // Unticked first, so that the tick found below can only come from the change handler.
    f->EAddAdMarkControlled->setChecked(false);
    f->EAddAdAd->setValue(co);
    f->EAddAdAdPropertiesChange();
    EXPECT_TRUE(f->EAddAdMarkControlled->isChecked());
}

// ---------------------------------------------------------------- shares of one actor

TEST_F(WorkshopActorsTest, CompletionGivesTheActorWhatTheOthersLeave)
{
    // A third work for the case where the other actors' total is negative.
    const int w3 = groupWork(g, "Trois");
    newLine(w1, ed, "E", "qpdepsacem=40, perfowned=70");           // only ED: 100 each
    newLine(w2, ed, "E", "qpdepsacem=1");                          // two lines of ED
    newLine(w2, ed, "SE", "qpdepsacem=2");
    newLine(w2, au, "A", "qpdepsacem=33.333, perfowned=100");      // others hold 33.33 and 100
    newLine(w3, au, "A", "qpdepsacem=-5");                         // a negative total: missing
    newLine(w3, ed, "E", "qpdepsacem=9, perfowned=9");
    newLine(outside, ed, "E", "qpdepsacem=1");
    // The scope is ED, so the shares to complete are ED's and the other actors' lines are only
    // read to find what remains.
    TfrmAtelierActionSurActeurs *f = frameFor(ed);
    f->UpdateEnabled();
    f->rbActionADRaiseShareTo100percent->setChecked(true);
    // Kinds 1 and 5 are the two columns read back below, qpdepsacem and perfowned.
    tick(f->ckcbActionADRaiseShare100percent, 1);
    tick(f->ckcbActionADRaiseShare100percent, 5);
    f->BApplyActionClick();
    EXPECT_EQ(actorLines(w1, "qpdepsacem perfowned"), "ED 100.00 100.00");
    // AU holds 33.33, so 66.67 remains, and each of ED's two lines gets that full remainder in
    // place of its old 1 and 2. AU's performing share of 100 leaves nothing, which is stored as
    // null and not as 0.
    EXPECT_EQ(actorLines(w2, "role qpdepsacem perfowned"), "AU A 33.33 100.00 | ED E 66.67 - | ED SE 66.67 -");
    // AU's total of -5 gives no usable remainder, so ED's 9 is replaced by null rather than by
    // 105. No one else has a performing share here, so ED gets 100.
    EXPECT_EQ(actorLines(w3, "qpdepsacem perfowned"), "AU -5.00 - | ED - 100.00");
    EXPECT_EQ(actorLines(outside, "qpdepsacem"), "ED 1.00");
    // ED has one line on the first work, two on the second and one on the third; the outside line
    // is not counted.
    EXPECT_EQ(lastLog(w), "  Lignes modifiées : 4");
}

// ED collects the collectable shares of controlled actors: the sum is written to ED's own lines
// and the lines it came from drop to 0, so that a share is not left with both.
TEST_F(WorkshopActorsTest, TransferOfControlledShares)
{
    struct Case {
        const char *name;
        bool respectChain;
        int mechFrom; ///< 0 publishers only, 1 every actor
        QString expected; ///< perfcoll mechcoll of w1's lines
    };
    // Per work, the controlled publishers hold 20 + 10 + 30 = 60 performing and 20 + 0 + 30 = 50
    // mechanical, and both lines of ED show those sums. Per chain, A gives 20 + 30 = 50 for each
    // and B gives 10 and 0. Taking the mechanical share from every actor adds AU's 30, making 80,
    // and sets AU's to 0 while the performing shares stay as in the first case.
    const QList<Case> cases = {
        {"per work", false, 0,
         "AU A 40.00 30.00 | CO E 10.00 10.00 | ED E 60.00 50.00 | ED SE 60.00 50.00 | SE SE 0.00 0.00"},
        {"per chain", true, 0,
         "AU A 40.00 30.00 | CO E 10.00 10.00 | ED E 50.00 50.00 | ED SE 10.00 0.00 | SE SE 0.00 0.00"},
        {"mechanical share of every actor", false, 1,
         "AU A 40.00 0.00 | CO E 10.00 10.00 | ED E 60.00 80.00 | ED SE 60.00 80.00 | SE SE 0.00 0.00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db.exec("DELETE FROM copyrightad");
        newLine(w1, ed, "E", "iscontrolled=TRUE, lettrage='A', perfcoll=20, mechcoll=20");
        newLine(w1, ed, "SE", "iscontrolled=TRUE, lettrage='B', perfcoll=10, mechcoll=0");
        newLine(w1, se, "SE", "iscontrolled=TRUE, lettrage='A', perfcoll=30, mechcoll=30");
        newLine(w1, au, "A", "iscontrolled=TRUE, lettrage='A', perfcoll=40, mechcoll=30");
        // CO is a publisher in the same chain but not controlled, so its 10 and 10 must stay out
        // of the sums.
        newLine(w1, co, "E", "iscontrolled=FALSE, lettrage='A', perfcoll=10, mechcoll=10");
        newLine(w2, co, "E", "iscontrolled=TRUE, perfcoll=50");
        TfrmAtelierActionSurActeurs *f = frameFor(ed);
        f->UpdateEnabled();
        f->rbActionADDefineCollectibleShare->setChecked(true);
        // One of the two shares must be chosen, otherwise the validation stops the action before
        // anything is transferred.
        f->cbDefCollOwnedCollectable->setCurrentIndex(0);
        f->cbDefCollMech->setCurrentIndex(c.mechFrom);
        f->ckActionAdTransferShareRespectLettrage->setChecked(c.respectChain);
        f->BApplyActionClick();
        EXPECT_EQ(actorLines(w1, "role perfcoll mechcoll"), c.expected);
        // A work where the actor has no controlled line is left alone.
        EXPECT_EQ(actorLines(w2, "perfcoll"), "CO 50.00");
        // Only the heading is compared; the second of the two lines read is left unchecked.
        EXPECT_EQ(lastLog(w, 2).section('\n', 0, 0), "Récupération de la part des AD contrôlés");
        delete f;
    }
}

// A copy of ED's line is made for AU, either with the shares split between the two or without
// touching ED.
TEST_F(WorkshopActorsTest, DuplicateToAnotherActor)
{
    struct Case {
        const char *name;
        bool transfer;
        QString expected;
    };
    // With the transfer, the 100 is split into 30 for AU and 70 for ED, and the mechanical share,
    // for which no figure is entered, becomes 0 on both lines. Without it, the figure 30 is
    // ignored: AU's line repeats the 100 and ED's stays as it was. In both cases the
    // synchronisation shares stay with ED and are empty for AU.
    const QList<Case> cases = {
        {"with 30 % of the performing share", true,
         "AU A 30.00 0.00 - - | ED E 70.00 0.00 20.00 5.00"},
        {"without transfer", false, "AU A 100.00 - - - | ED E 100.00 - 20.00 5.00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db.exec("DELETE FROM copyrightad");
        newLine(w1, ed, "E", "iscontrolled=TRUE, lettrage='A', perfowned=100, syncowned=20, synccoll=5");
        newLine(outside, ed, "E", "perfowned=100");
        TfrmAtelierActionSurActeurs *f = frameFor(ed);
        f->UpdateEnabled();
        f->rbActionADCloneActorTo->setChecked(true);
        f->cbActionADCloneToActor->setValue(au);
        f->cbActionADCloneToADRole->setValue("A");
        f->ckActionOnADCloneToADTransfer->setChecked(c.transfer);
        // The figure is entered in both cases, so the second one proves that it has no effect
        // while the transfer box is off.
        f->ECloneActorToPerfOwned->setText("30");
        f->BApplyActionClick();
        EXPECT_EQ(actorLines(w1, "role perfowned mechowned syncowned synccoll"), c.expected);
        // The letter and the controlled flag are taken over from ED's line, whereas the role comes
        // from the frame.
        EXPECT_EQ(actorLines(w1, "lettrage iscontrolled"), "AU A true | ED A true");
        // ED also has a line on the outside work, which is neither split nor copied.
        EXPECT_EQ(actorLines(outside, "perfowned"), "ED 100.00");
        EXPECT_EQ(lastLog(w, 2), "CloneToActor\n1 lignes");
        delete f;
    }
}

// Duplicating with a transfer both adds AU's line and lowers ED's share, so a failure between the
// two must undo whatever was already written.
TEST_F(WorkshopActorsTest, AFailedDuplicateLeavesNothingBehind)
{
    newLine(w1, ed, "E", "perfowned=100");
    db.exec("CREATE FUNCTION refuse_au() RETURNS trigger LANGUAGE plpgsql AS "
            "$$BEGIN IF NEW.idad=" + QString::number(au) + " THEN RAISE EXCEPTION 'refusé'; END IF; RETURN NEW; END$$");
    // The trigger fires after the insertion of AU's line, so the error comes when a row has
    // already been written in the running statement.
    db.exec("CREATE TRIGGER refuse_au AFTER INSERT ON copyrightad FOR EACH ROW EXECUTE FUNCTION refuse_au()");
    TfrmAtelierActionSurActeurs *f = frameFor(ed);
    f->UpdateEnabled();
    f->rbActionADCloneActorTo->setChecked(true);
    f->cbActionADCloneToActor->setValue(au);
    f->cbActionADCloneToADRole->setValue("A");
    f->ckActionOnADCloneToADTransfer->setChecked(true);
    f->ECloneActorToPerfOwned->setText("30");
    f->BApplyActionClick();
    // Stops the test before the first text is read from an empty list.
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts()[0].startsWith("Erreur : ")) << Dialogs::shownTexts()[0].toStdString();
    EXPECT_TRUE(Dialogs::shownTexts()[0].contains("refusé"));
    // ED still has the full 100 and AU has no line, so neither half of the operation survived.
    EXPECT_EQ(actorLines(w1, "perfowned"), "ED 100.00");
    EXPECT_FALSE(kest::core::DM->PgConnection1->inTransaction());
}

} // namespace
