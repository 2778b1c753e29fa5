/*
 * Drives the directory list window against a seeded database and checks it from three sides: the
 * query behind the list, the rows left in the tables, and the dialogs shown. The fixture provides
 * five entries, three holders and a default template, and open() gives each test a refreshed
 * window. Tests then focus an entry and call the window's click handlers directly. A dialog's
 * answer has to be queued before the call that asks the question, and a stored active template has
 * to be written before open().
 */
#include "ListFixture.h"
#include "OpenWindows.h"

#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "listviews/ListTemplatesEditor.h"
#include "listviews/ListeAnnuaire.h"
#include "listviews/slh_Annuaire.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/VerticalGrid.h"
#include "records/FicheAnnuaire.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <algorithm>

using namespace kest::listviews;
using kest::records::TFFicheAnnuaire;
using kest::test::ListTest;
using kest::ui::Dialogs;
using B = kest::ui::GridNavigator;

namespace {

class DirectoryListTest : public ListTest
{
protected:
    void SetUp() override
    {
        ListTest::SetUp();
        kest::core::UserSettingsPrefix = QStringLiteral("00000000000000AA.tester");
        db.exec("INSERT INTO ad (idad, nom) VALUES (1, 'Alpha'), (2, 'Bravo'), (3, 'Charlie')");
        db.exec("INSERT INTO annuaire (idannuaire, fullname, email, tel1, iscompany) VALUES"
                " (1, 'Dupont', 'd@x.fr', '01', false), (2, 'Durand SA', NULL, NULL, true),"
                " (3, 'Martin', NULL, NULL, false), (4, 'Petit', NULL, NULL, false), (5, 'Roux', NULL, NULL, false)");
        // The rows above carry explicit ids, which do not advance the sequence. Setting it to 5
        // makes the next generated id 6, so an insert does not collide with a seeded entry.
        db.exec("SELECT setval('annuaire_idannuaire_seq', 5)");
        db.exec("INSERT INTO liensacteursannuaire (idannuaire, idacteur, ismain) VALUES"
                " (1, 1, true), (1, 2, false), (2, 3, true)");
        addTemplate("default", "public.annuaire", {"idannuaire", "fullname", "nbconnectedactors"}, "annuaire");
    }

    void TearDown() override
    {
        // The list window from open() is already gone, as its unique_ptr ends with the test body.
        // This removes windows that the list opened itself, such as entry windows and editors.
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        // Objects passed to deleteLater() wait for an event loop, and none runs here. Sending the
        // event by hand ends them before the base class tears down.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ListTest::TearDown();
    }

    std::unique_ptr<TFListeAnnuaire> open()
    {
        auto w = std::make_unique<TFListeAnnuaire>(nullptr, true, false, false, module->dm->PgConnection1);
        // The unique_ptr owns the window. With delete-on-close left on, a test calling close()
        // would destroy it there and again when the pointer goes.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        EXPECT_TRUE(w->aRefreshExecute());
        return w;
    }

    /// The listed entry ids, sorted.
    static QList<int> ids(const TFListeAnnuaire &w)
    {
        QList<int> out;
        kest::db::PgQuery *q = w.frmSmartList1->qList;
        for (int r = 0; r < q->recordCount(); ++r)
            out << q->valueAt(r, q->fieldIndex("idannuaire")).toInt();
        std::sort(out.begin(), out.end());
        return out;
    }

    static void focus(TFListeAnnuaire &w, int id)
    {
        ASSERT_TRUE(w.frmSmartList1->vList->locate("idannuaire", id));
    }

    static QList<TFFicheAnnuaire *> entryWindows()
    {
        QList<TFFicheAnnuaire *> out;
        for (QWidget *w : kest::core::ApplicationWindows())
            if (auto *f = qobject_cast<TFFicheAnnuaire *>(w))
                out << f;
        return out;
    }

    // string_agg over no rows is NULL, which COALESCE turns into an empty string. The inner ORDER
    // BY makes the text predictable: entry 1 gives "1,2".
    QString links(int idannuaire) const
    {
        return db.scalar(QStringLiteral("SELECT COALESCE(string_agg(idacteur::TEXT, ',' ORDER BY idacteur), '') "
                                        "FROM liensacteursannuaire WHERE idannuaire=%1")
                             .arg(idannuaire));
    }
};

} // namespace

TEST_F(DirectoryListTest, ListsTheEntriesWithTheirLinkedHolders)
{
    auto w = open();
    EXPECT_EQ(w->windowTitle(), "Zivoziro");
    EXPECT_EQ(w->Template, "default");
    // myselect picks the ids and the count is computed for those alone. The LEFT JOIN with
    // COALESCE is what keeps entries 3 to 5 in the list with a count of 0; an inner join would
    // drop them.
    EXPECT_EQ(w->frmSmartList1->qList->sql(),
              lines({"WITH myselect AS (", "  SELECT ", "ann.idannuaire", "  FROM public.annuaire ann", ") ",
                     ", mynbconnectedactors AS (SELECT laa.idannuaire, COUNT(*) AS nbconnectedactors"
                     " FROM liensacteursannuaire laa JOIN myselect ms ON ms.idannuaire=laa.idannuaire"
                     " GROUP BY laa.idannuaire)",
                     "SELECT ", "ann.idannuaire, ann.fullname, COALESCE(nca.nbconnectedactors,0) AS nbconnectedactors",
                     "FROM public.annuaire ann", "JOIN myselect ON myselect.idannuaire=ann.idannuaire",
                     "LEFT JOIN mynbconnectedactors nca ON nca.idannuaire=ann.idannuaire"}));
    EXPECT_EQ(ids(*w), (QList<int>{1, 2, 3, 4, 5}));
    focus(*w, 1);
    EXPECT_EQ(w->frmSmartList1->vList->focusedValue("nbconnectedactors").toInt(), 2);
    focus(*w, 4);
    EXPECT_EQ(w->frmSmartList1->vList->focusedValue("nbconnectedactors").toInt(), 0);
    EXPECT_EQ(w->frmSmartList1->vList->columnDef("nbconnectedactors").caption, "Nb acteurs");
    // A refresh keeps the focused entry.
    ASSERT_TRUE(w->aRefreshExecute());
    EXPECT_EQ(w->frmSmartList1->GetSelectedPrimaryKey(), 4);
    // The window's own navigator button.
    EXPECT_EQ(w->frmSmartList1->vList->navigator()->buttonHint(16 + w->NavBtn_Duplicate),
              "Dupliquer cette fiche annuaire");
}

TEST_F(DirectoryListTest, TheFieldsSharedWithOtherListsReadTheSharedCaptionsInBothLanguages)
{
    // Each row holds a field name, then its short and long captions in French, then the same pair
    // in English.
    const std::vector<kest::test::FieldCaptions> columns = {
        {"postalrecipient", {"Destinataire postal", "Destinataire postal"}, {"Postal recipient", "Postal recipient"}},
        {"socialsecuritynumber", {"N° sécu", "N° de sécurité sociale"},
         {"Social security no.", "Social security number"}},
        {"intracommunityvatnumber", {"N° TVA", "N° de TVA intracommunautaire"},
         {"VAT no.", "Intra-community VAT number"}},
    };
    // These two are not in the template below, so they have no column in the grid and are checked
    // in the search rows only.
    std::vector<kest::test::FieldCaptions> fields = columns;
    fields.push_back({"issociete", {"Est une société", "Est une société"}, {"Company", "Is a company"}});
    fields.push_back({"enanglais", {"En anglais", "Décomptes en anglais"}, {"In English", "Statements in English"}});
    addTemplate("contacts", "public.annuaire",
                {"idannuaire", "postalrecipient", "socialsecuritynumber", "intracommunityvatnumber"}, "annuaire");
    kest::core::WriteUserConfigString("FListeAnnuaire\\ActiveTemplate", "contacts");
    auto w = open();
    ASSERT_EQ(w->Template, "contacts");
    auto check = [&](bool english) {
        kest::test::expectColumnCaptions(*w->frmSmartList1->vList, columns, english);
        for (const kest::test::FieldCaptions &f : fields) // the search rows show the long captions
            EXPECT_EQ(w->frmSmartList1->vgSearch->row(f.field).caption, f.longText(english)) << f.field;
    };
    // Nothing is reopened or refreshed between the two checks, so the change of language must
    // reach the captions of the existing window.
    check(false);
    useShippedEnglish(); // with the list open
    check(true);
}

TEST_F(DirectoryListTest, TemplatesComeFromTheUserValueAndTheMenu)
{
    addTemplate("contacts", "public.annuaire", {"idannuaire", "email", "tel1", "issociete", "enanglais"}, "annuaire");
    addTemplate("autre", "oeu", {"idoeu"}); // another list's template is never offered
    kest::core::WriteUserConfigString("FListeAnnuaire\\ActiveTemplate", "disparu");
    auto w = open();
    // A template that no longer exists falls back to "default".
    EXPECT_EQ(w->Template, "default");

    // A right-click on a cell fills the menu with the directory's templates.
    w->frmSmartList1->vList->selectSourceRows({0});
    // This handler fills the template menu and also decides which actions are enabled, so both are
    // read only after it has run: aModif is on with one row selected and off with two.
    w->vListMouseDown({}, false);
    QStringList items;
    for (QAction *a : w->barListTemplates->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isChecked() ? "*" : ""));
    EXPECT_EQ(items, (QStringList{"default*", "contacts", "-", "Edit list templates"}));
    EXPECT_TRUE(w->aModif->isEnabled());
    w->frmSmartList1->vList->selectSourceRows({0, 1});
    w->vListMouseDown({}, false);
    EXPECT_FALSE(w->aModif->isEnabled());

    w->TemplateClick(w->barListTemplates->actions().at(1));
    EXPECT_EQ(w->Template, "contacts");
    // Section 1 is the second line of the query. No field here needs a sub-query, so no WITH part
    // comes first and that line holds the columns. The template's issociete and enanglais are read
    // from iscompany and wantsenglish, hence the column name used below.
    EXPECT_EQ(lines({w->frmSmartList1->qList->sql().section("\r\n", 1, 1)}),
              "ann.idannuaire, ann.email, ann.tel1, ann.iscompany, ann.wantsenglish");
    focus(*w, 2);
    EXPECT_EQ(w->frmSmartList1->vList->focusedValue("iscompany"), QVariant(true));
    w->close();
    EXPECT_EQ(kest::core::ReadUserConfigString("FListeAnnuaire\\ActiveTemplate"), "contacts");
}

TEST_F(DirectoryListTest, TheTemplateEditorOpensOnTheActiveTemplateOnly)
{
    auto w = open();
    w->Template = "disparu";
    w->aEditListTemplatesExecute();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Template disparu not found"});
    EXPECT_EQ(kest::test::openWindowsOf<TFListTemplatesEditor>().size(), 0);

    // It opens in the document area, as every window does, not as a window of its own.
    QList<QWidget *> hosted;
    kest::core::SetMdiChildHost([&hosted](QWidget *child) {
        hosted << child;
        child->show();
    });
    w->Template = "default";
    w->aEditListTemplatesExecute();
    // The host holds a reference to the local list hosted, so it must be removed before the test
    // returns; a window opened later would write to a dead object.
    kest::core::SetMdiChildHost({});
    const auto editors = kest::test::openWindowsOf<TFListTemplatesEditor>();
    ASSERT_EQ(editors.size(), 1);
    EXPECT_EQ(hosted, QList<QWidget *>{editors.first()});
    EXPECT_EQ(editors.first()->parentWidget(), nullptr);
    EXPECT_EQ(editors.first()->CurrentTemplateId(), w->TemplateId("default"));
    EXPECT_TRUE(editors.first()->IsPresent("nbconnectedactors"));
    EXPECT_FALSE(editors.first()->IsPresent("iban"));
}

TEST_F(DirectoryListTest, ADatabaseWithoutTemplatesGetsADefaultOne)
{
    // Removes the template added by SetUp(), so opening the list has to create and store one
    // before it can show anything.
    db.exec("DELETE FROM listtemplates WHERE maintable='public.annuaire'");
    auto w = open();
    EXPECT_EQ(w->Template, "default");
    EXPECT_EQ(ids(*w), (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(db.scalar("SELECT string_agg(f.fieldname, ',' ORDER BY f.idltfield) FROM ltfields f "
                        "JOIN listtemplates t ON t.idlisttemplate=f.idlisttemplate "
                        "WHERE t.maintable='public.annuaire' AND t.virtualtablename='annuaire'"),
              "idannuaire,fullname,email,tel1,nbconnectedactors");
}

TEST_F(DirectoryListTest, DeletingRemovesOnlyTheFocusedEntryWithItsLinks)
{
    auto w = open();
    // Five rows selected, the focus on entry 1.
    w->frmSmartList1->vList->selectAll();
    focus(*w, 1);
    // Selected again after the focus has moved, so that five rows are selected when the deletion
    // starts. It must follow the focus, not the selection: four entries survive.
    w->frmSmartList1->vList->selectAll();
    ASSERT_EQ(w->frmSmartList1->GetSelectionAsString().split(',').size(), 5);

    Dialogs::queueAnswer("Cancel");
    EXPECT_FALSE(w->DeleteFocusedEntry());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM annuaire"), "5");

    // Drops the question recorded for the cancelled attempt, so the count of one below covers this
    // deletion alone.
    Dialogs::resetScript();
    Dialogs::queueAnswer("Yes");
    bool done = false;
    w->NavButtonClick(B::Delete, done);
    EXPECT_TRUE(done);
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown().first().text, "Supprimer cette fiche annuaire ?");
    EXPECT_EQ(Dialogs::shown().first().buttons, Dialogs::Buttons::YesCancel);
    EXPECT_EQ(Dialogs::shown().first().caption, " ");
    EXPECT_EQ(ids(*w), (QList<int>{2, 3, 4, 5}));
    EXPECT_EQ(links(1), "");
    EXPECT_EQ(links(2), "3");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM ad"), "3"); // the holders stay
}

TEST_F(DirectoryListTest, DeletingWorksWithoutTheBeneficiaryLinks)
{
    // In PostgreSQL a statement on a missing table fails and aborts its transaction, so the
    // deletion must get by without touching this one.
    db.exec("DROP TABLE liensbenefsannuaire CASCADE");
    auto w = open();
    focus(*w, 1);
    Dialogs::queueAnswer("Yes");
    EXPECT_TRUE(w->DeleteFocusedEntry());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM annuaire WHERE idannuaire=1"), "0");
    EXPECT_EQ(links(1), "");
    EXPECT_EQ(Dialogs::shown().size(), 1); // the question only
}

TEST_F(DirectoryListTest, ARefusedDeletionKeepsTheLinks)
{
    // Another table that still refers to the entry makes the server refuse it.
    db.exec("CREATE TABLE keeper (idannuaire bigint REFERENCES annuaire (idannuaire) ON DELETE RESTRICT)");
    db.exec("INSERT INTO keeper VALUES (1)");
    auto w = open();
    focus(*w, 1);
    Dialogs::queueAnswer("Yes");
    EXPECT_FALSE(w->DeleteFocusedEntry());
    ASSERT_EQ(Dialogs::shown().size(), 2);
    EXPECT_TRUE(Dialogs::shown().at(1).text.contains("keeper")) << Dialogs::shown().at(1).text.toStdString();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM annuaire WHERE idannuaire=1"), "1");
    // Entry and links go together or not at all: a refused entry leaves links 1 and 2 in place.
    EXPECT_EQ(links(1), "1,2");
    EXPECT_EQ(ids(*w), (QList<int>{1, 2, 3, 4, 5}));
    // PostgreSQL rejects further statements in a failed transaction until it is rolled back, so
    // one left open would block later work on this connection.
    EXPECT_FALSE(module->dm->PgConnection1->inTransaction());
}

TEST_F(DirectoryListTest, DuplicatingCopiesTheRowWithoutItsLinksAndOpensIt)
{
    auto w = open();
    focus(*w, 1);
    bool done = false;
    // The window's own buttons are addressed as 16 plus their index, as in the hint check of the
    // first test; built-in ones such as B::Delete are passed unchanged.
    w->NavButtonClick(16 + w->NavBtn_Duplicate, done);
    EXPECT_TRUE(done);
    const QString copy = db.scalar("SELECT MAX(idannuaire) FROM annuaire");
    EXPECT_EQ(copy, "6");
    // In SQL, || gives NULL as soon as one part is NULL, so this comparison fails if any of the
    // three columns was not copied.
    EXPECT_EQ(db.scalar("SELECT fullname || '/' || email || '/' || tel1 FROM annuaire WHERE idannuaire=6"),
              "Dupont/d@x.fr/01");
    EXPECT_EQ(links(6), "");
    EXPECT_EQ(links(1), "1,2");
    // The test does not refresh the list, so the duplication must have done it for entry 6 to
    // appear.
    EXPECT_EQ(ids(*w), (QList<int>{1, 2, 3, 4, 5, 6}));
    const auto windows = entryWindows();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows.first()->qAnnuaire->field("idannuaire").asInteger(), 6);
    EXPECT_EQ(windows.first()->qLiensActeursAnnuaire->recordCount(), 0);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST_F(DirectoryListTest, TheNavigatorOpensAndCreatesEntries)
{
    auto w = open();
    focus(*w, 2);
    bool done = false;
    w->NavButtonClick(B::Edit, done);
    EXPECT_TRUE(done);
    w->NavButtonClick(B::Insert, done);
    const auto windows = entryWindows();
    // The edited entry's window stays open while Insert adds a second one, and the checks rely on
    // their order of opening.
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows.at(0)->qAnnuaire->field("fullname").asString(), "Durand SA");
    EXPECT_TRUE(windows.at(0)->IsDidedi);
    EXPECT_FALSE(windows.at(0)->IsOrvane);
    EXPECT_EQ(windows.at(1)->qAnnuaire->state(), kest::db::DatasetState::Insert);
    // Every click is the window's: the grid's own deletion never runs.
    w->NavButtonClick(B::Refresh, done);
    EXPECT_TRUE(done);
}

TEST_F(DirectoryListTest, ArtistNamesOfTheLinkedBeneficiaries)
{
    db.exec("INSERT INTO artists (idad, nom) VALUES (1, 'Zazie'), (2, 'Anna'), (3, 'Solo')");
    db.exec("INSERT INTO beneficiaires (idbeneficiaire, idad, nom) VALUES (10, 1, 'B1'), (11, 2, 'B2'), (12, 3, 'B3')");
    // Entry 1 reaches Zazie and Anna through beneficiaries 10 and 11 and shows them sorted by
    // name, not by link. Entry 3 reaches Solo, and entry 2 has no link, which gives an empty text
    // and a count of 0.
    db.exec("INSERT INTO liensbenefsannuaire (idannuaire, idbeneficiaire) VALUES (1, 10), (1, 11), (3, 12)");
    addTemplate("artistes", "public.annuaire", {"idannuaire", "artistsnames", "nbconnectedbenefs"}, "annuaire");
    kest::core::WriteUserConfigString("FListeAnnuaire\\ActiveTemplate", "artistes");
    auto w = open();
    const QString sql = w->frmSmartList1->qList->sql();
    // The sub-queries follow the key sub-query, in the order of the template.
    EXPECT_LT(sql.indexOf("myselect AS"), sql.indexOf("myartists AS"));
    EXPECT_LT(sql.indexOf("myartists AS"), sql.indexOf("mynbconnectedbenefs AS"));
    auto value = [&](int id, const char *field) {
        focus(*w, id);
        return w->frmSmartList1->vList->focusedValue(field).toString();
    };
    EXPECT_EQ(value(1, "artistsnames"), "Anna, Zazie");
    EXPECT_EQ(value(3, "artistsnames"), "Solo");
    EXPECT_EQ(value(2, "artistsnames"), "");
    EXPECT_EQ(value(1, "nbconnectedbenefs"), "2");
    EXPECT_EQ(value(2, "nbconnectedbenefs"), "0");

    // A database without the beneficiaries' side shows empty names and no count.
    db.exec("DROP TABLE liensbenefsannuaire CASCADE");
    // The query is built again on refresh, for the database as it is now; keeping the one from
    // open() would fail on the dropped table.
    ASSERT_TRUE(w->aRefreshExecute());
    EXPECT_FALSE(w->frmSmartList1->qList->sql().contains("liensbenefsannuaire"));
    EXPECT_EQ(value(1, "artistsnames"), "");
    EXPECT_EQ(value(1, "nbconnectedbenefs"), "0");
}
