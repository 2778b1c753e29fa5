// The rights-holder list window against a seeded database: its searches, the
// row menu, deletion, duplication, merge from the selection, dynamic groups and
// the two reports it prints.
#include "ListFixture.h"

#include "core/Utils.h"
#include "groups/Atelier2.h"
#include "listviews/ListeAD.h"
#include "listviews/dbActors.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/VerticalGrid.h"
#include "records/FicheAD.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QRegularExpression>

#include <algorithm>

using namespace kest::listviews;
using kest::test::ListTest;
using kest::ui::Dialogs;

namespace {

// Drives a real list window over a small seeded database and checks the outcome in the grid, in
// the tables, in the scripted dialogs and in the report text. A test gets its window from open,
// narrows it with search or picks rows with select, queues a dialog answer if one will be asked
// for, and then runs an action of the window. The seed is shared, so expected id lists and counts
// depend on its exact rows, and some tests add to it or replace parts of it before opening the
// window. Queued answers must be in place before the action runs, because the action shows its
// dialog during the call. Windows that the actions leave open are destroyed in TearDown, before
// the base class finishes.
class HolderListTest : public ListTest
{
protected:
    void SetUp() override
    {
        ListTest::SetUp();
        kest::core::UserSettingsPrefix = QStringLiteral("00000000000000AA.tester");
        db.exec(R"(
            INSERT INTO annuaire (idannuaire, fullname, lastname, firstname) VALUES (1, 'Durand Zoé', 'Durand', 'Zoé');
            INSERT INTO ad (idad, nom, pseudo, idannuaire_main, isgroupead, specialsplit) VALUES
              (1, 'Alpha', NULL, NULL, false, 0), (2, 'Bravo', 'Alphonse', NULL, false, 0),
              (3, 'Charlie', NULL, 1, false, 0), (4, ' alpha ', NULL, NULL, false, 0),
              (5, 'Groupe', NULL, NULL, true, 0), (6, 'Split null', NULL, NULL, false, NULL),
              (7, 'Used', NULL, NULL, false, 0), (8, 'Balance', NULL, NULL, false, 0),
              (9, 'Invoiced', NULL, NULL, false, 0), (11, 'Member', NULL, NULL, false, 0);
            INSERT INTO oeu (idoeu, titrelong, cocv) VALUES (1, 'Un', 'C1'), (2, 'Deux', 'C2');
            INSERT INTO copyrightad (idoeu, idad, role) VALUES (1, 7, 'A'), (2, 2, 'E');
            INSERT INTO soldes (idad, newbalance) VALUES (8, 10);
            INSERT INTO societes (idsociete, nom) VALUES (9, 'Soc Z');
            INSERT INTO bmdocs (idad, idsociete) VALUES (9, 9);
            INSERT INTO groupesadlink (idadgroupe, idadmembre) VALUES (5, 11);
            INSERT INTO codesad (idad, codetype, code) VALUES
              (1, 'SACEM', 'AB12'), (1, 'IPI', '00099887'), (2, 'SACEM', 'XY12'), (2, 'IPI', '55'),
              (3, 'IPI', '99887'), (4, 'SACEM', '99');
        )");
        // The template supplies columns of the list; idad has to be among them because ids and
        // select look rows up by that name.
        addTemplate("default", "ad", {"idad", "nomad"});
    }

    void TearDown() override
    {
        // The test body's own windows belong to unique_ptr locals and are already gone by now, so
        // this loop removes windows that the actions opened and left behind.
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        // A closed window may only have been scheduled for deletion, and no event loop runs here
        // to carry that out. The null receiver with the explicit event type delivers the pending
        // deletions for all objects before the base class tears down.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ListTest::TearDown();
    }

    std::unique_ptr<TFListeAD> open()
    {
        auto w = std::make_unique<TFListeAD>();
        // The unique_ptr owns the window. If close() also deleted it, a test that closes its
        // window would end in a double delete.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        EXPECT_TRUE(w->aRefreshExecute());
        return w;
    }

    // Reads the query's records rather than the grid's rows, and sorts them so that comparisons
    // don't depend on the order in which the server returns them.
    static QList<int> ids(const TFListeAD &w)
    {
        QList<int> out;
        kest::db::PgQuery *q = w.frmSmartList1->qList;
        for (int r = 0; r < q->recordCount(); ++r)
            out << q->valueAt(r, q->fieldIndex("idad")).toInt();
        std::sort(out.begin(), out.end());
        return out;
    }

    // Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper, not
    // the calling test. The list must not be empty, since its first id is used for the focus.
    static void select(TFListeAD &w, const QList<int> &holders)
    {
        QList<int> rows;
        for (int id : holders) {
            ASSERT_TRUE(w.frmSmartList1->vList->locate("idad", id));
            // locate moves the focus to the holder, so the focused row is read right after each
            // call to turn an id into a source row.
            rows << w.frmSmartList1->vList->focusedSourceRow();
        }
        // The loop leaves the focus on the last holder. Moving it back to the first makes the
        // order of the argument count: with {2, 7} the focused holder is 2, which gives a new
        // group its name. The selection is applied after this last focus move.
        ASSERT_TRUE(w.frmSmartList1->vList->locate("idad", holders.first()));
        w.frmSmartList1->vList->selectSourceRows(rows);
    }

    // Writes each search row, not just those passed in: a name missing from the hash yields an
    // invalid QVariant, which clears what an earlier search left there. This lets several searches
    // share one window.
    QList<int> search(TFListeAD &w, const QHash<QString, QVariant> &rows)
    {
        for (const QString &name : w.vgSearch->rowNames())
            w.vgSearch->setValue(name, rows.value(name));
        EXPECT_TRUE(w.aRefreshExecute());
        return ids(w);
    }

    // Extracts the text of the PDF document itself, page by page, whereas report().pageText reads
    // from the report's own pages. Checking both shows that the content also reaches the PDF.
    static QString pdfText(kest::report::ReportPreview *preview)
    {
        QString text;
        for (int p = 0; p < preview->document()->pageCount(); ++p)
            text += preview->document()->getAllText(p).text() + "\n";
        return text;
    }
};

} // namespace

TEST_F(HolderListTest, OpensInSimpleSearchAndSwitchesToAdvanced)
{
    auto w = open();
    EXPECT_EQ(w->windowTitle(), "Liste des acteurs");
    EXPECT_EQ(w->frmSmartList1->vList->navigator()->buttonHint(16 + w->NavBtn_Duplicate), "Dupliquer cet acteur");
    EXPECT_FALSE(w->IsAdvancedSearch());
    EXPECT_TRUE(w->vgSearch->isRowVisible("ESearchCodeCle"));
    EXPECT_FALSE(w->vgSearch->isRowVisible("ESearchProblems"));
    w->lAdvancedSearchClick();
    EXPECT_TRUE(w->vgSearch->isRowVisible("ESearchRoleType"));
    w->LSimpleSearchClick();
    EXPECT_FALSE(w->vgSearch->isRowVisible("ESearchCodeIPI"));
    // Ten is the whole seed, ids 1 to 9 and 11, so nothing is filtered out after going to the
    // advanced search and back.
    EXPECT_EQ(ids(*w).size(), 10);
    EXPECT_TRUE(w->aCalculRentabiliteNette->isEnabled());
}

TEST_F(HolderListTest, SearchRowsFindTheirHolders)
{
    auto w = open();
    struct Case {
        const char *what;
        QHash<QString, QVariant> rows;
        QList<int> expected;
    };
    const Case cases[] = {
        // The name matches from its start, on the name, the pseudonym and the directory.
        {"name start", {{"ESearchNomAD", "alph"}}, {1, 2}},
        {"leading star", {{"ESearchNomAD", "*lph"}}, {1, 2, 4}},
        {"double percent is one", {{"ESearchNomAD", "Al%%h"}}, {1, 2}},
        {"directory names", {{"ESearchNomAD", "zo"}}, {3}},
        // Both code rows at once, each with its own text.
        {"preferred code", {{"ESearchCodeCle", "12"}}, {1, 2}},
        {"both codes", {{"ESearchCodeCle", "12"}, {"ESearchCodeIPI", "998"}}, {1}},
        {"ipi only", {{"ESearchCodeIPI", "998"}}, {1, 3}},
        {"role type", {{"ESearchRoleType", "E"}}, {2}},
        // Unused: neither a group, nor a NULL split, nor any use or accounting history.
        {"unused", {{"ESearchProblems", 0}}, {1, 3, 4}},
        {"duplicate ipi", {{"ESearchProblems", 1}}, {1, 3}},
        {"duplicate names", {{"ESearchProblems", 2}}, {1, 4}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(search(*w, c.rows), c.expected) << c.what;
    // Every pattern is a bound value, never part of the statement.
    search(*w, {{"ESearchNomAD", "x' OR 1=1 --"}});
    // search has already checked that the refresh succeeded, so an empty list means that no name
    // matched, not that the statement failed on the quote.
    EXPECT_TRUE(ids(*w).isEmpty());
}

TEST_F(HolderListTest, RowMenuEnablesByTheSelection)
{
    addTemplate("second", "ad", {"idad", "nomad", "pseudo"});
    auto w = open();
    select(*w, {1});
    // The actions are enabled or disabled in this handler, so it has to run again after each
    // change of selection before their state is checked.
    w->vListMouseDown({}, false);
    EXPECT_FALSE(w->aMergeAD->isEnabled());
    EXPECT_TRUE(w->aModifier->isEnabled());
    EXPECT_TRUE(w->aCloneAD->isEnabled());
    QStringList entries;
    // Flattens the menu into strings, "-" for a separator and a trailing "*" for the checked
    // template, so that one comparison covers order, separator and check mark.
    for (QAction *a : w->barListTemplates->actions())
        entries << (a->isSeparator() ? "-" : a->text() + (a->isChecked() ? "*" : ""));
    EXPECT_EQ(entries, (QStringList{"default*", "second", "-", "Edit list templates"}));
    select(*w, {1, 2});
    w->vListMouseDown({}, false);
    EXPECT_TRUE(w->aMergeAD->isEnabled());
    EXPECT_FALSE(w->aModifier->isEnabled());
    EXPECT_FALSE(w->aCloneAD->isEnabled());
    // Choosing a template shows it and keeps it for the next window.
    w->TemplateClick(w->barListTemplates->actions().at(1));
    EXPECT_EQ(w->Template, "second");
    EXPECT_GE(w->frmSmartList1->qList->fieldIndex("pseudo"), 0);
    // Closing does not destroy w here, because open turned off deletion on close. The second
    // window must therefore get the template from what was stored, not from its own default.
    w->close();
    auto again = open();
    EXPECT_EQ(again->Template, "second");
}

TEST_F(HolderListTest, DeletionTakesTheLinksAlongOrNothing)
{
    db.exec("INSERT INTO liensacteursannuaire (idacteur, idannuaire, ismain) VALUES (1, 1, true), (4, 1, false), (7, 1, false)");
    auto w = open();
    // Cancelled: nothing happens.
    select(*w, {1, 4});
    Dialogs::queueAnswer("Cancel");
    EXPECT_FALSE(w->aSupprimerExecute());
    EXPECT_EQ(db.scalar("SELECT count(*) FROM liensacteursannuaire"), "3");
    // A holder still used by copyright lines is refused with its works named, and
    // its company loses nothing; one used elsewhere is refused in plain words.
    select(*w, {1, 7});
    Dialogs::resetScript();
    Dialogs::queueAnswer("Yes");
    EXPECT_FALSE(w->aSupprimerExecute());
    EXPECT_EQ(Dialogs::shownTexts().last(), QString::fromUtf8("Suppression impossible : des œuvres utilisent encore "
                                                              "cet/ces ayant(s) droit.\r\nUsed : Un"));
    EXPECT_EQ(db.scalar("SELECT string_agg(idacteur::text, ',' ORDER BY idacteur) FROM liensacteursannuaire"), "1,4,7");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM ad WHERE idad IN (1,7)"), "2");
    select(*w, {8});
    Dialogs::resetScript();
    Dialogs::queueAnswer("Yes");
    EXPECT_FALSE(w->aSupprimerExecute());
    EXPECT_TRUE(Dialogs::shownTexts().last().startsWith(
        QString::fromUtf8("Suppression impossible : cet/ces ayant(s) droit sont encore utilisés")))
        << Dialogs::shownTexts().last().toStdString();
    EXPECT_EQ(db.scalar("SELECT count(*) FROM ad WHERE idad = 8"), "1");
    select(*w, {1, 4});
    Dialogs::queueAnswer("Yes");
    EXPECT_TRUE(w->aSupprimerExecute());
    // The links of 1 and 4 went with their holders; the remaining one belongs to 7, which was not
    // selected this time.
    EXPECT_EQ(db.scalar("SELECT string_agg(idacteur::text, ',') FROM liensacteursannuaire"), "7");
    EXPECT_FALSE(ids(*w).contains(1));
    EXPECT_FALSE(ids(*w).contains(4));
}

TEST_F(HolderListTest, DuplicationCopiesTheRowAndAGroupsMembersOnly)
{
    // The seed inserts explicit ids, which do not advance the sequence. Setting it to 100 makes
    // the next generated id 101, clear of the seeded rows. codecle is filled in so that the test
    // can see it left out of the copy, while notes is carried over.
    db.exec("UPDATE ad SET codecle='K5', notes='n' WHERE idad=5; SELECT setval('ad_id_seq', 100)");
    auto w = open();
    select(*w, {5});
    const std::optional<int> copy = w->aCloneADExecute();
    ASSERT_TRUE(copy);
    // COALESCE is needed because a NULL codecle would turn the whole concatenated string into
    // NULL.
    EXPECT_EQ(db.scalar(QString("SELECT nom||'|'||COALESCE(codecle,'-')||'|'||notes||'|'||isgroupead FROM ad WHERE idad=%1").arg(*copy)),
              "Groupe ((copy))|-|n|true");
    EXPECT_EQ(db.scalar(QString("SELECT string_agg(idadmembre::text, ',') FROM groupesadlink WHERE idadgroupe=%1").arg(*copy)), "11");
    // The copy's record window is open.
    bool opened = false;
    for (QWidget *win : kest::core::ApplicationWindows())
        if (auto *f = qobject_cast<kest::records::TFSaisieAD *>(win))
            opened = opened || f->qAd->value("idad").toInt() == *copy;
    EXPECT_TRUE(opened);

    // A normal holder: its codes, lines and links stay its own.
    select(*w, {1});
    const std::optional<int> plain = w->aCloneADExecute();
    ASSERT_TRUE(plain);
    // Holder 1 has two codes in the seed, so a sum of zero proves that they were not copied. The
    // second count looks at both sides of the group link, as group and as member.
    EXPECT_EQ(db.scalar(QString("SELECT (SELECT count(*) FROM codesad WHERE idad=%1) + (SELECT count(*) FROM groupesadlink "
                                "WHERE %1 IN (idadgroupe, idadmembre))").arg(*plain)),
              "0");
}

TEST_F(HolderListTest, MergeNeedsTwoRowsAndRefreshesAfterward)
{
    auto w = open();
    select(*w, {1});
    EXPECT_FALSE(w->aMergeADExecute());
    EXPECT_EQ(Dialogs::shownTexts().join('\n'), "Vous devez sélectionner exactement 2 ayants droit (avec Ctrl + clic)");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM ad"), "10");
    Dialogs::resetScript();
    select(*w, {1, 4});
    // The answer names the holder to keep, by id and name. Holder 4 is merged into 1, so its code
    // 99 ends up beside the two codes that 1 already had.
    Dialogs::queueAnswer("1 - Alpha");
    EXPECT_TRUE(w->aMergeADExecute());
    EXPECT_FALSE(ids(*w).contains(4));
    EXPECT_EQ(db.scalar("SELECT string_agg(code, ',' ORDER BY code) FROM codesad WHERE idad=1"), "00099887,99,AB12");
}

TEST_F(HolderListTest, DynamicGroupsAreNamedAfterTheFocusedHolder)
{
    auto w = open();
    select(*w, {2});
    Dialogs::queueAnswer("No");
    const std::optional<int> one = w->CreerGroupe(2);
    ASSERT_TRUE(one);
    ASSERT_FALSE(Dialogs::shown().isEmpty());
    EXPECT_EQ(Dialogs::shown().last().caption, QString("Groupe Bravo créé ! (%1)").arg(*one));
    EXPECT_EQ(Dialogs::shown().last().text, "Voulez-vous ouvrir sa fiche ?");
    EXPECT_EQ(db.scalar(QString("SELECT nom||'|'||idtypegroupe||'|'||dynamiccondition FROM groupes WHERE idgroupe=%1").arg(*one)),
              "Bravo|4|IDADCOPYRIGHT=2&ROLE=E");
    EXPECT_EQ(db.scalar(QString("SELECT string_agg(idoeu::text, ',') FROM oegroupes WHERE idgroupe=%1").arg(*one)), "2");

    select(*w, {2, 7});
    Dialogs::queueAnswer("Yes");
    // With two holders selected the name is that of the focused one plus "++", and type 0 gives a
    // condition on IDAD with both ids instead of IDADCOPYRIGHT with a role.
    const std::optional<int> two = w->CreerGroupe(0);
    ASSERT_TRUE(two);
    // The ids come in the list's order, which the query leaves to the server.
    EXPECT_EQ(db.scalar(QString("SELECT nom||'|'||split_part(dynamiccondition,'=',1)||'='||"
                                "(SELECT string_agg(x, ',' ORDER BY x::int) FROM "
                                "unnest(string_to_array(split_part(dynamiccondition,'=',2),',')) x) "
                                "FROM groupes WHERE idgroupe=%1").arg(*two)),
              "Bravo++|IDAD=2,7");
    bool opened = false;
    for (QWidget *win : kest::core::ApplicationWindows())
        if (auto *g = qobject_cast<kest::groups::TFAtelierCatalogue *>(win))
            opened = opened || g->IdGroupe == *two;
    EXPECT_TRUE(opened);
    // GroupCondition is static and needs no window, so the remaining types are checked directly: 3
    // and 4 add a role, 1 adds none.
    EXPECT_EQ(TFListeAD::GroupCondition(3, "1"), "IDADCOPYRIGHT=1&ROLE=SE");
    EXPECT_EQ(TFListeAD::GroupCondition(4, "1"), "IDADCOPYRIGHT=1&ROLE=ADM");
    EXPECT_EQ(TFListeAD::GroupCondition(1, "1"), "IDADCOPYRIGHT=1");
}

TEST_F(HolderListTest, WeightedProfitabilityReport)
{
    // Work 1: authors 7 (60) and 1 (40) on DEP; rights lines on DEP only.
    // Work 2: no rights lines; 7 is the only author. Work 3: 7 is a publisher, no authors.
    db.exec(R"(
        INSERT INTO oeu (idoeu, titrelong, cocv) VALUES (3, 'Trois', 'C3');
        DELETE FROM copyrightad;
        INSERT INTO copyrightad (idoeu, idad, role, qpdepsacem, qpdrmsacem, qpphonosacem) VALUES
          (1, 7, 'A', 60, 50, 0), (1, 1, 'C', 40, 50, 0), (2, 7, 'AC', 100, 100, 100), (3, 7, 'E', 50, 50, 50);
        INSERT INTO rights (idoeu, idtypeofright, amountpaid) VALUES (1, 1, 100), (1, 1, 50), (1, 2, 10), (3, 1, 80);
    )");
    auto w = open();
    select(*w, {7});
    w->aCalculRentabilitePonderee->trigger();
    ASSERT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();
    kest::report::ReportPreview *preview = w->lastPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->report().pages[0].orientation == QPageLayout::Landscape);
    const QString text = preview->report().pageText(0);
    // For work 1, holder 7 has 60 of the 100 DEP points, hence 60,00 %. The type 1 rights are 100
    // + 50 = 150, of which 60 % is 90,00. The type 2 rights are 10, of which its 50 % is 5,00.
    // Together they make 95,00, which is also the grand total because the other two works add no
    // amount.
    for (const char *expected : {"Rentabilité des oeuvres pour : Used", "Titre", "Code oeuvre", "PHONO", "Deux", "C2",
                                 "100,00 %", "Un", "60,00 %", "90,00", "5,00", "95,00", "TOTAL", "90,00 €", "95,00 €",
                                 "Page 1 sur 1"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    // Work 3 has no authors: neither a share nor an amount is computed for it.
    EXPECT_TRUE(text.contains("Trois")) << text.toStdString();
    EXPECT_FALSE(text.contains("80,00"));
    // Work 2 has no rights lines: its shares and no amount, not even a zero total.
    const QString lines = text.split(QRegularExpression("\\s*[\r\n]+\\s*")).join('|');
    EXPECT_TRUE(lines.contains(QString::fromUtf8("Deux|C2|100,00 %|100,00 %|100,00 %|Trois|C3|Un"))) << lines.toStdString();
    EXPECT_TRUE(pdfText(preview).contains(QString::fromUtf8("95,00 €")));
    preview->close();

    // A holder without copyright lines: an empty report with zero totals.
    select(*w, {3});
    w->aCalculRentabilitePondereeExecute();
    ASSERT_NE(w->lastPreview(), nullptr);
    const QString empty = w->lastPreview()->report().pageText(0);
    EXPECT_TRUE(empty.contains("Rentabilité des oeuvres pour : Charlie"));
    EXPECT_FALSE(empty.contains("Un\n"));
    // Shares are printed only on work lines, so the absence of a percent sign means that no work
    // was listed.
    EXPECT_FALSE(empty.contains("%"));
    w->lastPreview()->close();
}

TEST_F(HolderListTest, StateOfBalancesReport)
{
    db.exec(R"(
        DELETE FROM soldes;
        INSERT INTO societes (idsociete, nom) VALUES (1, 'Soc A'), (2, 'Soc B');
        INSERT INTO soldes (idad, idsociete, date_closingperiod, newbalance, currency) VALUES
          (1, 1, '2024-12-31', 11, 'EUR'), (1, 1, '2025-06-30', 22.5, 'EUR'), (1, 1, '2025-06-30', 33, 'EUR'),
          (2, 2, '2025-06-30', 44, 'USD'), (3, NULL, NULL, 55, 'EUR');
        INSERT INTO creditsex (idad, idsociete, datecredit, montant, libelle) VALUES
          (1, 1, '2025-01-15', 7, 'Avance Alpha'), (1, 2, '2025-01-15', 8, 'Autre société'),
          (3, NULL, '2025-02-01', 9, 'Sans société');
    )");
    auto w = open();
    w->aEtatSoldes->trigger();
    ASSERT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();
    kest::report::ReportPreview *preview = w->lastPreview();
    ASSERT_NE(preview, nullptr);
    const QString text = preview->report().pageText(0);
    for (const char *expected : {"Etat des comptes", "N°", "Solde", "Devise", "Libellé - Crédits Exceptionnels",
                                 "22,50", "33,00", "44,00", "55,00", "Avance Alpha", "Sans société", "Page 1"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    // Only the latest balances; a credit of another company stays under its own balance.
    EXPECT_FALSE(text.contains("11,00"));
    // This credit is for holder 1 with company 2, a pair that has no balance to be listed under.
    // The credit without company does appear, under the balance of holder 3 that has no company
    // either, so two NULL companies must count as a match.
    EXPECT_FALSE(text.contains(QString::fromUtf8("Autre société")));
    // Two balances of one latest date are both listed; a balance without company
    // has an empty company cell.
    EXPECT_EQ(text.count("Soc A"), 2);
    // The split swallows runs of blank lines, so an empty company cell vanishes and the name is
    // followed directly by the amount.
    const QString lines = text.split(QRegularExpression("\\s*[\r\n]+\\s*")).join('|');
    EXPECT_TRUE(lines.contains("3|Charlie|55,00|EUR")) << lines.toStdString();
    EXPECT_TRUE(pdfText(preview).contains("Avance Alpha"));
    preview->close();
}

TEST_F(HolderListTest, NavigatorOpensTheRecordWindow)
{
    auto w = open();
    // Collects the record windows afresh on each call, so the counts below follow the windows as
    // they open.
    auto windows = [] {
        QList<kest::records::TFSaisieAD *> out;
        for (QWidget *win : kest::core::ApplicationWindows())
            if (auto *f = qobject_cast<kest::records::TFSaisieAD *>(win))
                out << f;
        return out;
    };
    bool done = false;
    w->NavButtonClick(kest::ui::GridNavigator::Insert, done);
    EXPECT_TRUE(done);
    ASSERT_EQ(windows().size(), 1);
    // The new record is still in insert state: the window opens on an unsaved row and not on an
    // existing holder.
    EXPECT_TRUE(windows().first()->qAd->state() == kest::db::DatasetState::Insert);
    select(*w, {3});
    w->NavButtonClick(kest::ui::GridNavigator::Edit, done);
    ASSERT_EQ(windows().size(), 2);
    // Edit opens the selected holder in a second window beside the first. The check relies on the
    // newest window coming last in the list.
    EXPECT_EQ(windows().last()->qAd->value("idad").toInt(), 3);
}
