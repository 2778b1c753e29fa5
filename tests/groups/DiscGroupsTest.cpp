// Disc groups on a seeded database: the phono check's working tables, its two
// reports, the disc drop and detach, the first-tab guard and the deletion of a
// group from the list.
#include "groups/GroupesDisques.h"
#include "groups/ListeGroupesDisques.h"
#include "groups/LegacyRecord_p.h"
#include "groups/VerifGroupeDisques.h"

#include "LegacyFixture.h"

#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/ui/DataGrid.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QTabWidget>
#include <QTreeWidget>

using namespace kest;
using kest::groups::TFGroupesDisques;
using kest::groups::TFListeGroupesDisques;
using kest::groups::TFVerifGroupeDisques;

namespace {

// Fixture around one small group whose lines are chosen to exercise the check: lines to merge,
// lines to keep apart, a cancellation, a foreign reference and a distribution at the far end of
// the range. The tests drive the windows through their own methods, in the order select the group,
// then run Demarre for a range of distributions, then read the tables or build a report. Expected
// dialogs are scripted beforehand and database effects are checked with direct queries.
class DiscGroupsTest : public test::LegacyGroupsTest
{
protected:
    // Group 1 is inserted with an explicit key, which does not advance the sequence; setval does,
    // so a group created by a test gets a key above 10. Of the seven rights lines, six carry the
    // reference of disc 10. The three follow-up messages cover the three states of issecret: true,
    // NULL and false.
    void seed() override
    {
        // Group 1 holds disc 10 (works 1 and 2); disc 11 is in no group.
        db.exec(R"(
            INSERT INTO oeu (idoeu, titrelong, cocv) VALUES (1, 'Chanson A', 'C1'), (2, 'Chanson B', 'C2');
            INSERT INTO disques (id_disque, nom, artiste, refprefixe, refsuffixe) VALUES
              (10, 'Album', 'Artiste', 'REF', '001'), (11, 'Single', 'Artiste', 'REF', '002');
            INSERT INTO doeu (id_disque, idoeu, refprefixe, refsuffixe) VALUES (10, 1, 'REF', '001'), (10, 2, 'REF', '001');
            INSERT INTO groupesdisques (id_groupesdisques, nom, interprete, reference, label, notes)
              VALUES (1, 'Coffret', 'L''artiste', 'CF-1', 'Label X', 'Notes du groupe');
            INSERT INTO groupesdisqueslink (id_groupesdisques, id_disque) VALUES (1, 10);
            SELECT setval('groupesdisques_id_groupesdisques_seq', 10);
            INSERT INTO groupesdisquessuivi (id_groupesdisques, datesuivi, issecret, type, titre, notes) VALUES
              (1, '2024-01-10', true, 1, 'Secret', 'Ne pas diffuser'),
              (1, '2024-02-10', NULL, 2, 'Sans marque', 'Visible sans marque'),
              (1, '2024-03-10', false, 0, 'Public', 'Visible');
            INSERT INTO ad (idad, nom) VALUES (1, 'Auteur Un');
            INSERT INTO copyrightad (idoeu, idad, role, qpdepsacem, qpdrmsacem, qpphonosacem) VALUES (1, 1, 'A', 50, 25, 12.5);
            INSERT INTO rights (idoeu, qty, sharecollected, amountpaid, sacem_refprefixe, sacem_refsuffixe,
                                sacem_numrepart, sacem_repartorigine, sacem_typerepart, sacem_adapayer, sacem_adorigine,
                                sacem_nomadorigine) VALUES
              -- two identical lines: merged
              (1, 100, 50, 10, 'REF', '001', 700, 690, 1, 'P1', '000000000', NULL),
              (1, 100, 50, 12, 'REF', '001', 701, 690, 1, 'P1', '000000000', NULL),
              -- the same payee and share, another quantity: apart
              (1, 40, 50, 4, 'REF', '001', 701, 691, 1, 'P1', '000000000', NULL),
              -- a cancelled sale lowers the quantity
              (1, 30, 50, -3, 'REF', '001', 702, 691, 2, 'P1', '000000000', NULL),
              (2, 5, 100, 1, 'REF', '001', 702, 692, 1, 'P2', '123456789', 'EDITEUR ETRANGER'),
              -- another disc's reference, and a distribution outside the range
              (1, 999, 50, 99, 'REF', '002', 701, 690, 1, 'P1', '000000000', NULL),
              (2, 999, 100, 99, 'REF', '001', 800, 690, 1, 'P2', '000000000', NULL);
        )");
    }

    // Flattens the working table in its own row order, so a comparison checks the sorting as well
    // as the values.
    static QString rows(const db::MemTable &t, const QStringList &fields)
    {
        QStringList out;
        for (int r = 0; r < t.recordCount(); ++r) {
            QStringList cells;
            for (const QString &f : fields)
                cells << t.value(r, f).toString();
            out << cells.join(' ');
        }
        return out.join(" | ");
    }
};

} // namespace

TEST_F(DiscGroupsTest, TheCheckMergesIdenticalLinesAndSumsEachWork)
{
    auto *w = new TFVerifGroupeDisques;
    ASSERT_TRUE(w->GotoGroupe(1));
    w->Demarre(1, 700, 0); // 0: up to 999
    // Seven lines are seeded, and the one with the reference REF 002 belongs to another disc. The
    // count is taken before merging, so the two identical lines still count as two.
    ASSERT_EQ(w->qDetail->recordCount(), 6);
    // Lines of one work and payee: the two identical ones merged, the others apart;
    // the cancelled sale counts its quantity negative.
    EXPECT_EQ(rows(*w->kbmad, {"idoeu", "adapayer", "qp", "qte", "montant", "iflocal"}),
              "1 P1 50 -30 -3 *Local* | 1 P1 50 40 4 *Local* | 1 P1 50 200 22 *Local* | "
              "2 P2 100 5 1 EDITEUR ETRANGER | 2 P2 100 999 99 *Local*");
    // Work 1 adds up its three merged lines: 200 + 40 - 30 = 210 for the quantity and 22 + 4 - 3 =
    // 23 for the amount. Work 2 gives 5 + 999 = 1004 and 1 + 99 = 100.
    EXPECT_EQ(rows(*w->kbmoe, {"idoeu", "cocv", "adapayer", "qte", "montant"}), "1 C1 P1 210 23 | 2 C2 P2 1004 100");
    EXPECT_EQ(w->Lresume->text(), " Groupe : Coffret (L'artiste)\r\n Répartitions:  700 à 999");
    // The tree has one branch per work, closed at first, with the merged lines of that work below
    // it: three for work 1.
    ASSERT_EQ(w->tvResume->topLevelItemCount(), 2);
    EXPECT_EQ(w->tvResume->topLevelItem(0)->childCount(), 3);
    EXPECT_FALSE(w->tvResume->topLevelItem(0)->isExpanded());
    // The footer totals the detail over both works: 23 + 100 = 123.
    EXPECT_DOUBLE_EQ(w->gDetail->footerValue("montant").toDouble(), 123);

    // A narrower range leaves the distribution 800 out.
    w->Demarre(1, 700, 702);
    // Running the check again replaces the previous contents. Work 1 is unchanged, as its
    // distributions go from 700 to 702, and work 2 keeps its first line alone.
    EXPECT_EQ(rows(*w->kbmoe, {"idoeu", "qte", "montant"}), "1 210 23 | 2 5 1");
    w->close();
}

TEST_F(DiscGroupsTest, TheDetailReportPrintsEachLineAndTheTotals)
{
    auto *w = new TFVerifGroupeDisques;
    w->GotoGroupe(1);
    // The range stops before distribution 800, so the general total expected below is 23 + 1 = 24
    // and not 123.
    w->Demarre(1, 700, 702);
    w->BDetailClick();
    // The window remembers the preview it opened last. It is null if the report failed, and the
    // dialogs shown are then printed to explain why.
    report::ReportPreview *preview = w->lastPreview();
    ASSERT_NE(preview, nullptr) << ui::Dialogs::shownTexts().join('\n').toStdString();
    const QString text = preview->report().pageText(0);
    for (const char *expected :
         {"VERIFICATION DU GROUPE (détail)", "Coffret (L'artiste) CF-1", "Repartitions 700 à 702", "Chanson A", "C1",
          "Ayant droit", "Réf SACEM", "P1 *Local*", "-30", "-3,00 €", "50,00 %", "(702)", "REF001", "23,00 €", "210",
          "P2 EDITEUR ETRANGER", "TOTAL GÉNÉRAL", "24,00 €", "Page 1 sur 1"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    // The checks above read the laid-out report; this one confirms that the text also reaches the
    // generated PDF.
    EXPECT_TRUE(preview->document()->getAllText(0).text().contains(QString::fromUtf8("TOTAL GÉNÉRAL")));
    w->close();
}

TEST_F(DiscGroupsTest, TheSummaryLeavesConfidentialMessagesOutUnlessAsked)
{
    auto *w = new TFVerifGroupeDisques;
    w->GotoGroupe(1);
    w->Demarre(1, 700, 702);
    // The report is built without opening a preview, so the test can lay it out itself.
    std::unique_ptr<report::Report> rep = w->BuildResumeReport();
    QString text = report::layoutReport(*rep).pageText(0);
    for (const char *expected :
         {"ANALYSE DU GROUPE DE DISQUES", "Repartitions 700 à 702", "Coffret", "L'artiste", "Label X", "CF-1",
          "Auteur Un", "50,00", "12,50", "Notes du groupe", "Chanson A", "210", "23,00 €", "Total :", "24,00 €",
          "Réclamations / Suivi", "Public", "Visible", "Sans marque", "Note", "RV SACEM"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    // The message marked confidential is left out with both its title and its notes. The one whose
    // mark is NULL is among the texts expected above: a missing mark counts as not confidential.
    EXPECT_FALSE(text.contains("Secret"));
    EXPECT_FALSE(text.contains("Ne pas diffuser"));
    // Newest first.
    EXPECT_LT(text.indexOf("Public"), text.indexOf("Sans marque"));

    // The box is read while the report is being built, so a new report is needed after ticking it;
    // the one built before would not change.
    w->CBShowSecret->setChecked(true);
    rep = w->BuildResumeReport();
    text = report::layoutReport(*rep).pageText(0);
    EXPECT_TRUE(text.contains("Secret"));
    EXPECT_TRUE(text.contains("Email SACEM"));
    // The preview's PDF carries the text.
    w->BResumeClick();
    ASSERT_NE(w->lastPreview(), nullptr);
    EXPECT_TRUE(w->lastPreview()->document()->getAllText(0).text().contains(QString::fromUtf8("Réclamations / Suivi")));
    w->close();
}

TEST_F(DiscGroupsTest, ADiscDroppedTwiceIsLinkedOnceAndDetachAsks)
{
    auto *w = new TFGroupesDisques;
    ASSERT_TRUE(w->GotoGroupe(1));
    EXPECT_EQ(w->gDisquesRattaches->rowCount(), 1);
    // The drop takes only disc keys.
    EXPECT_TRUE(w->gDisquesRattaches->acceptsKeyDrop(ui::DataGrid::makeKeyMime("id_disque", {11})));
    // The key name decides: a work's key is refused although its payload has the same form as a
    // disc's.
    EXPECT_FALSE(w->gDisquesRattaches->acceptsKeyDrop(ui::DataGrid::makeKeyMime("idoeu", {1})));
    // The return value counts the links added. Disc 11 is new and gives 1; dropping it again
    // together with disc 10, which is already linked, gives 0 and the table keeps its two rows.
    EXPECT_EQ(w->DropDisques({11}), 1);
    EXPECT_EQ(w->DropDisques({11, 10}), 0);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM groupesdisqueslink WHERE id_groupesdisques = 1"), "2");
    EXPECT_EQ(w->gDisquesRattaches->rowCount(), 2);

    // Detaching acts on the focused row, so the last disc of the list is focused first.
    w->gDisquesRattaches->setFocusedSourceRow(w->qDisques->recordCount() - 1);
    // The answer is queued before the call because the question is asked and answered inside it.
    ui::Dialogs::queueAnswer("No");
    w->aDetacherExecute();
    EXPECT_EQ(ui::Dialogs::shown().last().text, "Détacher ce disque du groupe ?");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM groupesdisqueslink"), "2");
    ui::Dialogs::queueAnswer("Yes");
    // After Yes, one link is gone from the table and the grid has been reloaded to match.
    w->aDetacherExecute();
    EXPECT_EQ(db.scalar("SELECT count(*) FROM groupesdisqueslink"), "1");
    EXPECT_EQ(w->gDisquesRattaches->rowCount(), 1);
    w->close();
}

TEST_F(DiscGroupsTest, ANewGroupMustExistBeforeItsDiscs)
{
    auto *w = new TFGroupesDisques;
    w->NewGroupe();
    w->fields->write("nom", "Nouveau");
    // Changing the page raises the question at once, so the answer must already be waiting.
    ui::Dialogs::queueAnswer("Cancel");
    w->pc->setCurrentWidget(w->tsDisques);
    EXPECT_EQ(ui::Dialogs::shown().last().text,
              "Vous devez créer le groupe avant d'accéder aux autres onglets.\r\n"
              "Souhaitez-vous créer le groupe maintenant ?");
    // Refusing brings the window back to the first page, and the table still holds just the seeded
    // group.
    EXPECT_EQ(w->pc->currentWidget(), w->tsGeneralites);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM groupesdisques"), "1");
    // Other pages are open to a new group.
    w->pc->setCurrentWidget(w->tsOeuvres);
    EXPECT_EQ(w->pc->currentWidget(), w->tsOeuvres);
    // Goes back to the first page so that the next change starts from the same place as the
    // refused one.
    w->pc->setCurrentWidget(w->tsGeneralites);
    ui::Dialogs::queueAnswer("Yes");
    w->pc->setCurrentWidget(w->tsDisques);
    EXPECT_EQ(w->pc->currentWidget(), w->tsDisques) << ui::Dialogs::shownTexts().join('\n').toStdString();
    // Accepting writes the group with the name entered earlier and then lets the page open. The
    // seeded group has key 1, so the condition singles out the new one.
    EXPECT_EQ(db.scalar("SELECT nom FROM groupesdisques WHERE id_groupesdisques <> 1"), "Nouveau");
    EXPECT_NE(w->CurrentGroupe(), 0);
    w->close();
}

TEST_F(DiscGroupsTest, DeletingAGroupRemovesItsLinksInOneGo)
{
    // A second group with its own link shows that the deletion is limited to the chosen group.
    // Both rows exist before the list window is created, which reads them without an explicit
    // refresh.
    db.exec("INSERT INTO groupesdisques (id_groupesdisques, nom) VALUES (2, 'Autre');"
            "INSERT INTO groupesdisqueslink (id_groupesdisques, id_disque) VALUES (2, 11);");
    auto *w = new TFListeGroupesDisques;
    ASSERT_EQ(w->qListe->recordCount(), 2);
    w->grid->locate("id_groupesdisques", 1);
    ui::Dialogs::queueAnswer("No");
    w->aSupprimerExecute();
    EXPECT_EQ(db.scalar("SELECT count(*) FROM groupesdisques"), "2");
    ui::Dialogs::queueAnswer("Yes");
    w->aSupprimerExecute();
    // The confirmation is still the last dialog shown, so no error followed it.
    EXPECT_EQ(ui::Dialogs::shown().last().text, "Voulez-vous supprimer ce groupe ainsi que les liens vers les disques ?");
    // Here "2" is the key of the remaining group, not a number of rows; the same goes for its link
    // in the next check.
    EXPECT_EQ(db.scalar("SELECT string_agg(id_groupesdisques::text, ',') FROM groupesdisques"), "2");
    EXPECT_EQ(db.scalar("SELECT string_agg(id_groupesdisques::text, ',') FROM groupesdisqueslink"), "2");
    EXPECT_EQ(w->qListe->recordCount(), 1);

    // A failure deletes nothing: the links stay with the row that stays.
    db.exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'refusé'; END$$;"
            "CREATE TRIGGER refuse BEFORE DELETE ON groupesdisques FOR EACH ROW EXECUTE FUNCTION refuse();");
    // The trigger above makes the server refuse to delete a group row. The link count at the end
    // can stay at 1 only if the links' deletion is undone, or not reached, when the group's
    // deletion fails.
    w->grid->locate("id_groupesdisques", 2);
    ui::Dialogs::queueAnswer("Yes");
    w->aSupprimerExecute();
    // The server's own message reaches the user in a dialog.
    EXPECT_TRUE(ui::Dialogs::shown().last().text.contains("refusé")) << ui::Dialogs::shown().last().text.toStdString();
    EXPECT_EQ(db.scalar("SELECT count(*) FROM groupesdisqueslink"), "1");
    w->close();
}

TEST_F(DiscGroupsTest, AnalyseOpensTheCheckOnTheGroupAndItsRange)
{
    auto *w = new TFGroupesDisques;
    w->GotoGroupe(1);
    // The two boxes hold free text, and what they contain becomes the range of the check: 701 is
    // taken as it is, and the unreadable upper bound opens the range to 999.
    w->ERepartDe->setText("701");
    w->ERepartA->setText("abc"); // not a number: up to 999
    TFVerifGroupeDisques *check = w->BAnalyseClick();
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->Lresume->text().endsWith("701 à 999"));
    // Of the six lines with the disc's reference, the one from distribution 700 falls below the
    // range, which leaves five.
    EXPECT_EQ(check->qDetail->recordCount(), 5);
    check->close();
    w->close();
}
