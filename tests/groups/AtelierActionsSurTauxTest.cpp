// The workshop's actions on shares against small seeded groups: the copyright lines
// before and after each action, with the rounding each statement uses, and the log.
#include "WorkshopFixture.h"

#include "groups/frameAtelierActionsSurTaux.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QRadioButton>

using kest::groups::TfrmAtelierActionsSurTaux;
using kest::ui::Dialogs;

namespace {

// Each test seeds works with chosen share columns, runs an action of the frame and compares the
// resulting columns line by line. All lines belong to one shared holder, since the actions here
// tell lines apart by role, letter and controlled flag. Results are read in the order the lines
// were added, '-' standing for NULL and '|' separating lines.
class AtelierActionsSurTauxTest : public kest::test::WorkshopTest
{
protected:
    // The base set-up has to come first, as creating the holder already needs the database it
    // prepares.
    void SetUp() override
    {
        WorkshopTest::SetUp();
        holder = newHolder("Ayant droit");
    }

    // Seed the data, then call this: the tests use frame only after it is set here. It may be
    // called again for another group, and frame then points to the one just opened.
    TfrmAtelierActionsSurTaux *open(int idgroupe)
    {
        frame = openWorkshop(idgroupe, QStringLiteral("tbiActionsSurTaux"))->frmActionsSurTaux;
        EXPECT_NE(frame, nullptr);
        return frame;
    }

    // The columns are given as SQL assignments such as "perfowned=10, iscontrolled=TRUE"; the
    // columns not named are left to the database.
    int line(int idoeu, const QString &role, const QString &columns = {})
    {
        return newLine(idoeu, holder, role, columns);
    }

    // Looks the entry up by its column name, not its visible text. MatchFixedString ignores case,
    // and a name that is not found gives -1, which leaves nothing selected.
    static void choose(QComboBox *list, const QString &column)
    {
        list->setCurrentIndex(list->findData(column, Qt::UserRole, Qt::MatchFixedString));
    }

    // Created anew for each test by SetUp.
    int holder = 0;
    TfrmAtelierActionsSurTaux *frame = nullptr;
};

// Covers the three outcomes of the deduction: two thirds to one third becomes half and half, an
// even split is copied as it is, and other totals are left alone.
TEST_F(AtelierActionsSurTauxTest, OwnedSharesFromTheSocietysShares)
{
    // A sub-publisher role of its own type, as some catalogues have it.
    db.exec("INSERT INTO roles (role, libelle, type) VALUES ('SX', 'Sous-éditeur S', 'S')");
    const int g = newGroup();
    const int split = groupWork(g, "66/33");
    // Two creators at 33.33 each make 66.66 against 33.33 for the publisher. Each creator ends at
    // 25 and the publisher at 50, replacing its old value of 1. The phono share 25.004 also checks
    // rounding to two decimals.
    line(split, "C", "qpdepsacem=33.33, qpphonosacem=25.004");
    line(split, "A", "qpdepsacem=33.33, qpphonosacem=25");
    line(split, "E", "qpdepsacem=33.33, qpphonosacem=50, perfowned=1");
    const int even = groupWork(g, "50/50");
    line(even, "A", "qpdepsacem=50, qpphonosacem=50");
    line(even, "E", "qpdepsacem=50, qpphonosacem=50");
    line(even, "ZZ", "qpdepsacem=0, perfowned=7"); // a role not in roles
    // within 1 of an even split; the sub-publisher gets no owned share
    const int sub = groupWork(g, "sous-édition");
    line(sub, "A", "qpdepsacem=50, qpphonosacem=50");
    line(sub, "E", "qpdepsacem=49.5, qpphonosacem=30");
    line(sub, "SX", "qpdepsacem=0.5, qpphonosacem=20, perfowned=10");
    const int shortOf = groupWork(g, "98");
    // 60 + 38 fits neither accepted split, so the seeded 5 and the empty share must both survive.
    line(shortOf, "A", "qpdepsacem=60, qpphonosacem=50");
    line(shortOf, "E", "qpdepsacem=38, qpphonosacem=50, perfowned=5");
    const int outside = newWork("hors groupe");
    line(outside, "A", "qpdepsacem=100, qpphonosacem=100");
    open(g);
    frame->BActionOeuOwnedCollClick();
    EXPECT_EQ(lines(split, "perfowned"), "25|25|50");
    EXPECT_EQ(lines(split, "mechowned"), "25|25|50");
    EXPECT_EQ(lines(even, "perfowned"), "50|50|7");
    // The line with the unknown role keeps its 7 and gets no mechanical share either, so it is
    // skipped as a whole.
    EXPECT_EQ(lines(even, "mechowned"), "50|50|-");
    // The 49.5 is copied unrounded to 50. The sub-publisher loses its old 10 here, yet the next
    // line shows it does receive its mechanical share of 20.
    EXPECT_EQ(lines(sub, "perfowned"), "50|49.5|-");
    EXPECT_EQ(lines(sub, "mechowned"), "50|30|20");
    EXPECT_EQ(lines(shortOf, "perfowned"), "-|5");
    EXPECT_EQ(lines(outside, "perfowned"), "-");
    // Eight is 3 + 2 + 3: all lines of the first and third works and the two known roles of the
    // second. The work at 98 adds none.
    EXPECT_EQ(logLines(), QStringList({"", "Déduire les % possédés à partir des taux SACEM", "  Lignes modifiées : 8"}));
}

// Compares three copies that differ only in which lines they accept: empty targets, lines that are
// not controlled, or all lines.
TEST_F(AtelierActionsSurTauxTest, OwnedCopiedToCollectable)
{
    const int g = newGroup();
    const int w = groupWork(g, "w");
    const int outside = newWork("hors groupe");
    const QString owned = "perfowned=10, mechowned=20, syncowned=30";
    // The three lines cover the flag's values TRUE, NULL and FALSE. The second has a collectable
    // performing share already and the third a mechanical one, so each copy finds exactly two
    // empty targets.
    line(w, "A", owned + ", iscontrolled=TRUE");
    line(w, "E", owned + ", iscontrolled=NULL, perfcoll=1");
    line(w, "E", owned + ", iscontrolled=FALSE, mechcoll=2");
    line(outside, "A", owned);
    open(g);

    frame->BActionOeuCopyOwnedToCollectableIfEmptyClick();
    EXPECT_EQ(lines(w, "perfcoll"), "10|1|10");
    EXPECT_EQ(lines(w, "mechcoll"), "20|20|2");
    // Two statements run, mechanical shares first, and each logs its own title and count.
    EXPECT_EQ(logLines(), QStringList({"", "Recopier les % mechowned dans les zones mechcoll si celles-ci sont vides",
                                       "  Lignes modifiées : 2",
                                       "Recopier les % perfowned dans les zones perfcoll si celles-ci sont vides",
                                       "  Lignes modifiées : 2"}));

    // Empties the targets again, because the copy into empty zones has just filled them all.
    db.exec("UPDATE copyrightad SET perfcoll=NULL, mechcoll=NULL");
    frame->bCopyOwnedToCollectableForNotControlledClick();
    // NULL counts as not controlled, the same as FALSE; only the TRUE line is passed over.
    EXPECT_EQ(lines(w, "perfcoll"), "-|10|10");
    EXPECT_EQ(logLines().last(), "  Lignes modifiées : 2");

    frame->BActionOeuCopyOwnedToCollectableClick();
    EXPECT_EQ(lines(w, "perfcoll") + " " + lines(w, "mechcoll"), "10|10|10 20|20|20");
    // The owned sync share of 30 is never carried over: this copy covers only the performing and
    // mechanical columns.
    EXPECT_EQ(lines(w, "synccoll"), "-|-|-");
    EXPECT_EQ(lines(outside, "perfcoll"), "-");
    EXPECT_EQ(logLines().last(), "  Lignes modifiées : 3");
}

// Both copies share one transaction, so an error in the performing step must also take back the
// mechanical step that had succeeded.
TEST_F(AtelierActionsSurTauxTest, AFailingSecondCopyUndoesTheFirst)
{
    const int g = newGroup();
    const int w = groupWork(g, "w");
    line(w, "A", "perfowned=10, mechowned=20");
    db.exec("CREATE FUNCTION refuse_perfcoll() RETURNS trigger LANGUAGE plpgsql AS "
            "$$BEGIN RAISE EXCEPTION 'perfcoll refusé'; END$$");
    // The trigger fires only when perfcoll changes, which lets the first statement pass and stops
    // the second. IS DISTINCT FROM is needed because the old value is NULL, and a plain <> would
    // then never be true.
    db.exec("CREATE TRIGGER refuse_perfcoll BEFORE UPDATE ON copyrightad FOR EACH ROW "
            "WHEN (NEW.perfcoll IS DISTINCT FROM OLD.perfcoll) EXECUTE FUNCTION refuse_perfcoll()");
    open(g);
    frame->BActionOeuCopyOwnedToCollectableIfEmptyClick();
    // The share of 20 had been written and was rolled back.
    EXPECT_EQ(lines(w, "mechcoll"), "-");
    const QStringList log = logLines();
    // An assertion that ends the test, because the indexes used below need all five lines: blank,
    // title, count, title, error.
    ASSERT_EQ(log.size(), 5);
    // The log still tells of one changed line, although that change was undone afterwards.
    EXPECT_EQ(log.at(2), "  Lignes modifiées : 1");
    EXPECT_EQ(log.at(3), "Recopier les % perfowned dans les zones perfcoll si celles-ci sont vides");
    EXPECT_TRUE(log.at(4).startsWith("Erreur: ")) << log.at(4).toStdString();
    EXPECT_TRUE(log.at(4).contains("perfcoll refusé"));
    // A transaction left open after the failure would affect whatever uses this connection next.
    EXPECT_FALSE(module->dm->PgConnection1->inTransaction());
}

// Runs the four menu items over the same values; each must halve its own column or columns and
// leave the others as they were.
TEST_F(AtelierActionsSurTauxTest, HalvingOwnedShares)
{
    const int g = newGroup();
    const int w = groupWork(g, "w");
    const int outside = newWork("hors groupe");
    const QString owned = "perfowned=33.33, mechowned=50, syncowned=0.05, perfcoll=40";
    line(w, "A", owned);
    line(w, "ZZ", owned); // every role
    line(outside, "A", owned);
    struct Case {
        // A pointer to member lets the table name a menu item of the frame before any frame
        // exists; it is resolved against the open frame inside the loop.
        QAction *TfrmAtelierActionsSurTaux::*item;
        const char *perf, *mech, *sync;
    };
    // ARRONDIS: 2 decimals, a tie to the even neighbour (16.665 -> 16.66, 0.025 -> 0.02).
    const Case cases[] = {
        {&TfrmAtelierActionsSurTaux::Diviserpar2lesperfowned1, "16.66", "50", "0.05"},
        {&TfrmAtelierActionsSurTaux::Diviserpar2lesmechowned1, "33.33", "25", "0.05"},
        {&TfrmAtelierActionsSurTaux::Diviserpar2lessyncowned1, "33.33", "50", "0.02"},
        {&TfrmAtelierActionsSurTaux::Divisertouteslespartsowned1, "16.66", "25", "0.02"},
    };
    open(g);
    for (const Case &c : cases) {
        // Restores the starting values on all lines, the outside work included, since the previous
        // case has halved some of them.
        db.exec("UPDATE copyrightad SET perfowned=33.33, mechowned=50, syncowned=0.05");
        Dialogs::queueAnswer("Yes");
        (frame->*c.item)->trigger();
        EXPECT_EQ(lines(w, "perfowned"), QString("%1|%1").arg(c.perf));
        EXPECT_EQ(lines(w, "mechowned"), QString("%1|%1").arg(c.mech));
        EXPECT_EQ(lines(w, "syncowned"), QString("%1|%1").arg(c.sync));
        EXPECT_EQ(lines(w, "perfcoll"), "40|40");
        // The two columns are joined without a separator: 33.33 followed by 50.
        EXPECT_EQ(lines(outside, "perfowned") + lines(outside, "mechowned"), "33.3350");
        EXPECT_EQ(logLines().last(), "  Lignes modifiées : 2");
    }
    EXPECT_EQ(Dialogs::shownTexts().first(), "Diviser par 2 les parts \"owned\" de tous les acteurs de ce groupe ?");
    Dialogs::queueAnswer("Cancel");
    frame->Divisertouteslespartsowned1->trigger();
    // The last case left 16.66. Had the cancelled action gone through, it would now read 8.33.
    EXPECT_EQ(lines(w, "perfowned"), "16.66|16.66");
}

// The shares of SE, ES and ADM lines are added to the one E or CE with the same letter, and the
// giving lines drop to 0. The works below cover the normal case and the situations in which
// nothing may move.
TEST_F(AtelierActionsSurTauxTest, SubPublisherSharesMoveToThePublisherOfTheirChain)
{
    const int g = newGroup();
    // arg() replaces every %1 at once, so one number fills all eight columns. Seven of them must
    // move; perfcoll is there to show that it does not.
    const QString shares = "qpdepsacem=%1, qpdrmsacem=%1, qpphonosacem=%1, mechowned=%1, perfowned=%1, "
                           "syncowned=%1, qpspecialsplitrate=%1, perfcoll=%1";
    // One E and one SE in chain A; a chain B with an ADM and an ES; NULL letters are one chain.
    const int one = groupWork(g, "un E");
    line(one, "A", shares.arg(50) + ", lettrage='A'");
    line(one, "E", shares.arg(20) + ", lettrage='A'");
    line(one, "SE", shares.arg(30) + ", lettrage='A'");
    // The receiving share is NULL and counts as 0: 0 + 5 + 6 gives the 11 expected below.
    line(one, "E", "perfowned=NULL, lettrage='B'");
    line(one, "ADM", "perfowned=5, lettrage='B'");
    line(one, "ES", "perfowned=6, lettrage='B'");
    const int nullChain = groupWork(g, "sans lettrage");
    line(nullChain, "CE", "perfowned=10");
    line(nullChain, "SE", "perfowned=15");
    // Two E in one chain: the whole work is left alone.
    const int two = groupWork(g, "deux E");
    line(two, "E", "perfowned=10, lettrage='A'");
    line(two, "E", "perfowned=10, lettrage='A'");
    // Letter B alone would qualify, with one SE and one CE. It stays at 5 and 5 because the two E
    // of letter A exclude the whole work.
    line(two, "SE", "perfowned=5, lettrage='B'");
    line(two, "CE", "perfowned=5, lettrage='B'");
    // No E or CE in the chain of the SE: it keeps its shares.
    const int orphan = groupWork(g, "sans E");
    line(orphan, "E", "perfowned=40, lettrage='A'");
    line(orphan, "SE", "perfowned=60, lettrage='B'");
    open(g);
    frame->BReporterPartsSEClick();
    for (const char *column : {"qpdepsacem", "qpdrmsacem", "qpphonosacem", "mechowned", "syncowned",
                               "qpspecialsplitrate"})
        EXPECT_EQ(lines(one, column).section('|', 0, 2), "50|50|0") << column;
    EXPECT_EQ(lines(one, "perfowned"), "50|50|0|11|0|0");
    EXPECT_EQ(lines(one, "perfcoll"), "50|20|30|-|-|-"); // collectable shares stay
    EXPECT_EQ(lines(nullChain, "perfowned"), "25|0");
    EXPECT_EQ(lines(two, "perfowned"), "10|10|5|5");
    EXPECT_EQ(lines(orphan, "perfowned"), "40|60");
    // Seven is five lines of the first work plus two of the unlettered one. The author's line is
    // not counted, as it neither gives nor receives.
    EXPECT_EQ(logLines(), QStringList({"", "Report des parts SE/ES/ADM sur les E/CE du même lettrage",
                                       "  Lignes modifiées : 7"}));
}

// The chosen percentage goes to the creators and the rest to the publishers; inside each side the
// lines keep their proportions. Works that do not total 100, or that have no publisher, are left
// out.
TEST_F(AtelierActionsSurTauxTest, ResplitBetweenCreatorsAndPublishers)
{
    const int g = newGroup();
    // 60/40: creators at 36 + 24, publishers 30 + 10.
    const int w = groupWork(g, "60/40");
    line(w, "C", "qpdepsacem=36, iscontrolled=TRUE");
    line(w, "A", "qpdepsacem=24, iscontrolled=NULL");
    line(w, "E", "qpdepsacem=30, iscontrolled=TRUE");
    line(w, "SE", "qpdepsacem=10, iscontrolled=FALSE");
    const int w99 = groupWork(g, "99");
    line(w99, "A", "qpdepsacem=59");
    line(w99, "E", "qpdepsacem=40");
    const int w101 = groupWork(g, "101");
    line(w101, "A", "qpdepsacem=61");
    line(w101, "E", "qpdepsacem=40");
    const int creatorsOnly = groupWork(g, "créateurs seuls");
    line(creatorsOnly, "A", "qpdepsacem=100");
    struct Case {
        bool controlledOnly;
        const char *expected;
    };
    // Switch on: the controlled pool (36 + 30) is split 50/50, the others keep their share.
    const Case cases[] = {{false, "30|20|37.5|12.5"}, {true, "33|24|33|10"}};
    open(g);
    EXPECT_EQ(frame->cbActionOeuModifRepartSrc->count(), 10);
    EXPECT_EQ(frame->cbActionOeuModifRepartSrc->itemText(0), "DEP (dom)");
    // The destination follows the source while it is empty.
    choose(frame->cbActionOeuModifRepartSrc, "qpdepsacem");
    // Called directly in place of a closing drop-down list, since setting the index from code does
    // not open one.
    frame->cbActionOeuModifRepartSrcPropertiesCloseUp();
    EXPECT_EQ(frame->cbActionOeuModifRepartDest->currentData().toString(), "qpdepsacem");
    choose(frame->cbActionOeuModifRepartDest, "PerfOwned");
    // The destination is filled now, so a second closing of the source list must not overwrite the
    // user's choice.
    frame->cbActionOeuModifRepartSrcPropertiesCloseUp();
    EXPECT_EQ(frame->cbActionOeuModifRepartDest->currentData().toString(), "PerfOwned");
    frame->EActionOeuModifRepartShareCreators->setValue(50);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.controlledOnly);
        frame->togActionOeuModifRepartControlled->setChecked(c.controlledOnly);
        EXPECT_EQ(frame->togActionOeuModifRepartControlled->text(),
                  c.controlledOnly ? "Seulement pour les acteurs contrôlés" : "Pour tous les acteurs");
        frame->BActionOeuModifierRepartCreateursEditeursClick();
        EXPECT_EQ(lines(w, "perfowned"), c.expected);
        // Source and destination differ here, so the source shares remain and the second case
        // starts from the same numbers.
        EXPECT_EQ(lines(w, "qpdepsacem"), "36|24|30|10");
        // Three results joined together: "-|-", "-|-" and "-". None of these works has received an
        // owned share.
        EXPECT_EQ(lines(w99, "perfowned") + lines(w101, "perfowned") + lines(creatorsOnly, "perfowned"), "-|--|--");
    }
    // Unlike the other actions on shares, this one writes nothing to the log.
    EXPECT_TRUE(logLines().isEmpty());
}

// Column names cannot be bound as SQL parameters, so they are checked against a fixed list. A
// match is returned in the list's lower-case spelling and anything else throws.
TEST_F(AtelierActionsSurTauxTest, ShareColumnsOutsideTheFixedListAreRefused)
{
    EXPECT_EQ(kest::groups::CheckedShareColumn("MECHOWNED"), "mechowned");
    EXPECT_EQ(kest::groups::CheckedShareColumn("qpspecialsplitrate"), "qpspecialsplitrate");
    // An empty name, a real column that is not a share, and texts that merely begin with a valid
    // name: the whole text has to match.
    for (const char *bad : {"", "idad", "perfowned=0,perfcoll", "perfowned;DROP TABLE oeu"})
        EXPECT_THROW(kest::groups::CheckedShareColumn(bad), std::runtime_error) << bad;
    const int g = newGroup();
    const int w = groupWork(g, "w");
    line(w, "A", "qpdepsacem=60");
    line(w, "E", "qpdepsacem=40");
    open(g);
    // Nothing chosen, or a value that is not a share column: refused before any statement.
    EXPECT_THROW(frame->BActionOeuModifierRepartCreateursEditeursClick(), std::runtime_error);
    // Replaces the value behind the first entry while its visible text stays, to show that the
    // check applies to the value in use at the moment of the click.
    frame->cbActionOeuModifRepartSrc->setItemData(0, "idad");
    frame->cbActionOeuModifRepartSrc->setCurrentIndex(0);
    choose(frame->cbActionOeuModifRepartDest, "qpdepsacem");
    EXPECT_THROW(frame->BActionOeuModifierRepartCreateursEditeursClick(), std::runtime_error);
    EXPECT_EQ(lines(w, "qpdepsacem"), "60|40");
}

// Each share becomes its part of the work's total, scaled to 100 and rounded to two decimals. The
// column set is picked by a radio button, and a confirmation comes first.
TEST_F(AtelierActionsSurTauxTest, NormalisationRescalesEachWorkTo100InLineOrder)
{
    const int g = newGroup();
    const int w = groupWork(g, "w");
    line(w, "A", "perfowned=20, perfcoll=50, qpdepsacem=10");
    line(w, "C", "perfowned=10, perfcoll=50, qpdepsacem=10");
    // A NULL share must stay NULL: the other two perfcoll values already make 100, so that column
    // should come out unchanged.
    line(w, "E", "perfowned=30, perfcoll=NULL, qpdepsacem=10");
    const int zero = groupWork(g, "zéro");
    // A total of 0 cannot be scaled, and dividing by it would fail; the work has to pass through
    // untouched.
    line(zero, "A", "perfowned=0, mechowned=100");
    const int outside = newWork("hors groupe");
    line(outside, "A", "perfowned=50");
    open(g);
    Dialogs::queueAnswer("Cancel");
    frame->BNormalizeClick();
    EXPECT_EQ(lines(w, "perfowned"), "20|10|30");

    Dialogs::queueAnswer("Yes");
    frame->BNormalizeClick();
    // The total is 60, so 20, 10 and 30 become 33.33, 16.67 and 50, which add up to exactly 100.
    EXPECT_EQ(lines(w, "perfowned"), "33.33|16.67|50");
    EXPECT_EQ(lines(w, "perfcoll"), "50|50|-");
    EXPECT_EQ(lines(w, "qpdepsacem"), "10|10|10"); // not in "Owned + collectable"
    EXPECT_EQ(lines(zero, "perfowned") + " " + lines(zero, "mechowned"), "0 100");
    EXPECT_EQ(lines(outside, "perfowned"), "50");
    // Normalising adds the blank line but no title or count.
    EXPECT_EQ(logLines(), QStringList({""}));

    frame->rbNormDepDrmPhono->setChecked(true);
    Dialogs::queueAnswer("Yes");
    frame->BNormalizeClick();
    // Three equal parts of 33.33 make only 99.99. The missing 0.01 goes to the first line, so the
    // work still totals 100.
    EXPECT_EQ(lines(w, "qpdepsacem"), "33.34|33.33|33.33");
    EXPECT_EQ(Dialogs::shownTexts().first(), "Normaliser les parts des ayants droit ?");
}

// Deletion is limited to royalties of the group's works, and it happens only after a Yes.
TEST_F(AtelierActionsSurTauxTest, RoyaltiesOfTheGroupAreDeleted)
{
    const int empty = newGroup("vide");
    const int g = newGroup("plein");
    const int w = groupWork(g, "w");
    const int outside = newWork("hors groupe");
    // Four rows: two on the group's work, one on a work outside and one tied to no work at all.
    db.exec(QStringLiteral("INSERT INTO royaltiesad (idoeu, idad) VALUES (%1,%3),(%1,%3),(%2,%3),(NULL,%3)")
                .arg(w)
                .arg(outside)
                .arg(holder));
    // The empty group comes first: a confirmed deletion there must report 0 and leave all four
    // rows for the next part.
    open(empty);
    Dialogs::queueAnswer("Yes");
    frame->bDeleteAllRoyaltiesClick();
    EXPECT_EQ(logLines(), QStringList({"", "Supprimer les royalties de toutes les oeuvres du groupe",
                                       "  Lignes modifiées : 0"}));
    open(g);
    Dialogs::queueAnswer("No");
    frame->bDeleteAllRoyaltiesClick();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM royaltiesad"), "4");
    Dialogs::queueAnswer("Yes");
    frame->bDeleteAllRoyaltiesClick();
    // The two rows left are those of the outside work and the one whose work is NULL.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM royaltiesad"), "2");
    EXPECT_EQ(logLines().last(), "  Lignes modifiées : 2");
}

} // namespace
