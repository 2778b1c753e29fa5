/*
 * Drives the agreements list window against a test database and checks both what the window shows
 * and what the tables hold afterwards. Tests insert their agreements with SQL, open the window,
 * and then call its handlers or send it events. The window lists what it read when it was opened
 * or last refreshed, so a row changed by SQL later is still shown in its old state until a
 * refresh. Message boxes are scripted through Dialogs: an answer is queued before the call that
 * asks, and the texts shown are read after it. Windows opened by the code under test are found
 * through ApplicationWindows() and deleted at the end.
 */
#include "ListFixture.h"
#include "OpenWindows.h"

#include "app/Main.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "listviews/ListAgreements.h"
#include "listviews/ListTemplatesEditor.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "records/Agreement.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTableView>

#include <algorithm>

using namespace kest::listviews;
using kest::records::TFAgreement;
using kest::test::ListTest;
using kest::ui::Dialogs;
using B = kest::ui::GridNavigator;

namespace {

// Prepares the shared queries, two persons and a default template, and offers helpers that work
// with agreement ids, so that tests need not know row numbers.
class AgreementsListTest : public ListTest
{
protected:
    void SetUp() override
    {
        ListTest::SetUp();
        kest::core::UserSettingsPrefix = QStringLiteral("00000000000000AA.tester");
        // The shared lists the agreement window reads.
        kest::core::TDM *dm = module->dm.get();
        dm->fCfg->open();
        dm->plsController1LanguageChanged();
        for (kest::db::PgQuery *q : {dm->qThirdParty, dm->qSocietes, dm->qCountryGroups, dm->qLanguages,
                                     dm->qud_amp_persons, dm->qluAdRoy})
            q->open();
        // Alpha is inserted first and so gets the lower id. The duplication test relies on it: its
        // expected texts name alpha before bravo, while the queries sort by id.
        alpha = db.scalar("INSERT INTO ad (nom) VALUES ('Alpha') RETURNING idad").toInt();
        bravo = db.scalar("INSERT INTO ad (nom) VALUES ('Bravo') RETURNING idad").toInt();
        // The columns matter to the tests: focus and ids need idagreement, the refresh test reads
        // libelle, and the editor test looks for nomcedant.
        addTemplate("default", "agreements", {"idagreement", "libelle", "nomcedant"}, "agreements");
    }

    // Agreement windows and template editors opened by the code under test belong to no variable
    // of the test, so they are deleted here. The list windows held by a unique_ptr are already
    // gone, as the test body has ended. Deferred deletions are sent before the base fixture goes
    // down, so that no window outlives what it was built on.
    void TearDown() override
    {
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ListTest::TearDown();
    }

    // Returns the id the server gave. The number goes in first and the quoted label last, so a
    // percent sign followed by a digit in a label is not taken for a marker.
    int agreement(const QString &label, int type = 2) const
    {
        return db.scalar(QStringLiteral("INSERT INTO agreements (idtypecontrat, libelle) VALUES (%1, %2) "
                                        "RETURNING idagreement")
                             .arg(type)
                             .arg(literal(label)))
            .toInt();
    }

    /// An agreement with one row in every table that hangs on an agreement.
    int furnishedAgreement(const QString &label) const
    {
        // Gives fixed counts that rowsOf() can compare: two actors, one society, one publisher,
        // two rates, one group link and the agreement itself. Only alpha is an assignor, so the
        // agreement is listed once.
        const int id = agreement(label, 1);
        const QString a = QString::number(id);
        db.exec("INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (" + a + ", "
                + QString::number(alpha) + ", TRUE), (" + a + ", " + QString::number(bravo) + ", FALSE)");
        db.exec("INSERT INTO agreementcreatorcmos (idagreement, idsprd, include) VALUES (" + a + ", 58, TRUE)");
        db.exec("INSERT INTO agreementpublishers (idagreement, idactor) VALUES (" + a + ", "
                + QString::number(alpha) + ")");
        // An old date and a foreign creator, so that a copied rate can be told from one made anew:
        // the copy must carry the present time and the session's user.
        db.exec("INSERT INTO royaltiesad (idagreement, idad, qpdep, baseredevance, created, creator) VALUES (" + a
                + ", " + QString::number(alpha) + ", 50, 100, '2020-01-01', 'someone'), (" + a + ", "
                + QString::number(bravo) + ", 25, 80, '2020-01-01', 'someone')");
        const QString group = db.scalar("INSERT INTO groupes (nom) VALUES ('G " + label + "') RETURNING idgroupe");
        db.exec("INSERT INTO agreementsgroups (idagreement, idgroupe) VALUES (" + a + ", " + group + ")");
        return id;
    }

    /// A shown window whose list is built.
    std::unique_ptr<TFListAgreements> open()
    {
        auto w = std::make_unique<TFListAgreements>(nullptr);
        // The unique_ptr owns the window. With deletion on close, a test that calls close() would
        // have the window deleted twice.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->resize(900, 600);
        w->show();
        QApplication::processEvents();
        return w;
    }

    /// The listed agreement ids, sorted.
    static QList<int> ids(const TFListAgreements &w)
    {
        // Read from the query and sorted, so the order of the list does not matter to the
        // comparison. Repeated ids are kept: an agreement listed twice makes the lists differ.
        QList<int> out;
        kest::db::PgQuery *q = w.frmSmartList1->qList;
        for (int r = 0; r < q->recordCount(); ++r)
            out << q->valueAt(r, q->fieldIndex("idagreement")).toInt();
        std::sort(out.begin(), out.end());
        return out;
    }

    static void focus(TFListAgreements &w, int id)
    {
        // Searches the rows already loaded, so an agreement deleted meanwhile can still be
        // focused. If the id is not listed, the test is marked as failed but goes on.
        ASSERT_TRUE(w.frmSmartList1->vList->locate("idagreement", id));
    }

    // Turns ids into row numbers of the query, which is what selectSourceRows takes. An id that is
    // not listed is passed over in silence, so a test that needs the whole selection has to check
    // its size.
    static void selectIds(TFListAgreements &w, const QList<int> &wanted)
    {
        kest::db::PgQuery *q = w.frmSmartList1->qList;
        QList<int> rows;
        for (int r = 0; r < q->recordCount(); ++r)
            if (wanted.contains(q->valueAt(r, q->fieldIndex("idagreement")).toInt()))
                rows << r;
        w.frmSmartList1->vList->selectSourceRows(rows);
    }

    // Keeps the order of ApplicationWindows(); the navigator test expects the window opened first
    // to come first.
    static QList<TFAgreement *> agreementWindows()
    {
        QList<TFAgreement *> out;
        for (QWidget *w : kest::core::ApplicationWindows())
            if (auto *f = qobject_cast<TFAgreement *>(w))
                out << f;
        return out;
    }

    // Writes a menu as comparable texts: a plain separator is "-", one with a title is "[title]",
    // a checked entry ends in "*" and a disabled one in " (off)". The active template of two thus
    // reads "default*" next to "dates".
    static QStringList menuTexts(const QMenu *menu)
    {
        QStringList items;
        for (QAction *a : menu->actions())
            items << (a->isSeparator() ? (a->text().isEmpty() ? QStringLiteral("-") : "[" + a->text() + "]")
                                       : a->text() + (a->isChecked() ? "*" : "") + (a->isEnabled() ? "" : " (off)"));
        return items;
    }

    /// The rows of the tables hanging on an agreement, "table:count".
    QString rowsOf(int id) const
    {
        // One string for six tables, in a fixed order, so that a single comparison shows which
        // table differs. A deleted agreement reads "agreementsactors:0" and so on, down to
        // "agreements:0".
        QStringList out;
        for (const char *t : {"agreementsactors", "agreementcreatorcmos", "agreementpublishers", "royaltiesad",
                              "agreementsgroups", "agreements"})
            out << QString::fromLatin1(t) + ":"
                       + db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE idagreement=%2").arg(t).arg(id));
        return out.join(' ');
    }

    // Ids from the ad table, set anew by SetUp for each test.
    int alpha = 0;
    int bravo = 0;
};

} // namespace

// Opens the window three times on one set of user settings: the first chooses a template, the
// second must find it again, and the third must cope with its name having gone from the database.
TEST_F(AgreementsListTest, TheTemplateIsKeptAcrossClosingAndAGoneOneFallsBackToDefault)
{
    agreement("Contrat A");
    addTemplate("dates", "agreements", {"idagreement", "datemin", "datemax"}, "agreements");
    addTemplate("works", "oeu", {"idoeu"}); // another list's template is never offered
    auto w = open();
    EXPECT_EQ(w->windowTitle(), "Liste des Agreements");
    EXPECT_EQ(w->Template, "default");
    EXPECT_EQ(w->frmSmartList1->TemplateName(), "default");

    // The menu of a data row: the society's group, then the templates.
    w->frmSmartList1->vList->selectSourceRows({0});
    // Calls the handler directly for the first row. It must return true, which means that it has
    // prepared the window's menu.
    ASSERT_TRUE(w->vListMouseDown(0, {}, false));
    EXPECT_EQ(menuTexts(w->pmContextMenu),
              (QStringList{"[Contrats généraux SACEM]", "Demander un numéro de contrat à la SACEM",
                           "Récupérer les codes contrats en attente", "Réinitialiser la demande de contrat",
                           "-", "List templates"}));
    EXPECT_EQ(menuTexts(w->barListTemplates), (QStringList{"default*", "dates", "-", "Edit list templates"}));
    // The entry at index 1 is "dates", as the comparison just above has shown.
    w->TemplateClick(w->barListTemplates->actions().at(1));
    EXPECT_EQ(w->Template, "dates");
    EXPECT_EQ(w->frmSmartList1->TemplateName(), "dates");
    w->close();
    // Closing writes the settings, so they are read only afterwards. The template's name lies
    // under FListAgreements, the width under ListAgreements without the F.
    EXPECT_EQ(kest::core::ReadUserConfigString("FListAgreements\\ActiveTemplate"), "dates");
    EXPECT_TRUE(kest::core::DM->ARS->ValueExists("ListAgreements\\", "Width"));

    auto again = open();
    EXPECT_EQ(again->Template, "dates");
    // The default template has no datemin. Finding the column proves that the fields of "dates"
    // were loaded, not just its name.
    EXPECT_GE(again->frmSmartList1->qList->fieldIndex("datemin"), 0);
    again->close();

    // The settings still say "dates", but no template has that name now. The next window must take
    // the default one and show no message about it.
    db.exec("UPDATE listtemplates SET name='periods' WHERE name='dates'");
    auto renamed = open();
    EXPECT_EQ(renamed->Template, "default");
    EXPECT_EQ(renamed->frmSmartList1->TemplateName(), "default");
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST_F(AgreementsListTest, ADatabaseWithoutTemplatesGetsADefaultOneListingEveryAgreement)
{
    // Removes the template made by SetUp. This must come before open(), as the window creates the
    // missing one while it opens.
    db.exec("DELETE FROM listtemplates WHERE maintable='agreements'");
    // Has no idtypecontrat. An inner join on the type would drop this agreement from the list.
    const int untyped = db.scalar("INSERT INTO agreements (libelle) VALUES ('Sans type') RETURNING idagreement").toInt();
    const int typed = agreement("Cession");
    auto w = open();
    EXPECT_EQ(ids(*w), (QList<int>{untyped, typed}));
    // Sorted by idltfield, so the order in which the fields were created is checked along with
    // their names.
    EXPECT_EQ(db.scalar("SELECT string_agg(f.fieldname, ',' ORDER BY f.idltfield) FROM ltfields f "
                        "JOIN listtemplates t ON t.idlisttemplate=f.idlisttemplate "
                        "WHERE t.maintable='agreements' AND t.name='default'"),
              "idagreement,libelle,agreementnumber,nomcedant,nomcessionnaire,datemin,datemax");
}

// Covers three states: the focused row is changed, it is gone while others remain, and the list is
// empty.
TEST_F(AgreementsListTest, ARefreshKeepsTheFocusAndLocatesNothingInAnEmptyList)
{
    agreement("A");
    const int b = agreement("B");
    agreement("C");
    auto w = open();
    focus(*w, b);
    // Changed behind the window's back. The new label in the focused row shows that the refresh
    // read the data again and did not merely keep the old row.
    db.exec(QStringLiteral("UPDATE agreements SET libelle='B changé' WHERE idagreement=%1").arg(b));
    ASSERT_TRUE(w->aRefreshExecute());
    EXPECT_EQ(w->frmSmartList1->GetSelectedPrimaryKey(), b);
    EXPECT_EQ(w->frmSmartList1->vList->focusedValue("libelle").toString(), "B changé");

    // The focused agreement gone: the list still opens.
    db.exec(QStringLiteral("DELETE FROM agreements WHERE idagreement=%1").arg(b));
    ASSERT_TRUE(w->aRefreshExecute());
    EXPECT_FALSE(ids(*w).contains(b));
    // A and C are left, and one of them must take the focus; which one is left open.
    EXPECT_TRUE(w->frmSmartList1->GetSelectedPrimaryKey().has_value());

    db.exec("DELETE FROM agreements");
    ASSERT_TRUE(w->aRefreshExecute());
    EXPECT_EQ(w->frmSmartList1->qList->recordCount(), 0);
    // The first refresh still had a focused row to look for; this one starts from an empty list
    // with no key at all. Both must succeed without a message.
    ASSERT_TRUE(w->aRefreshExecute());
    EXPECT_FALSE(w->frmSmartList1->GetSelectedPrimaryKey().has_value());
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

// Goes through the navigator's button and then compares copy and source table by table, since some
// rows and fields are to be copied and others left behind.
TEST_F(AgreementsListTest, DuplicatingCopiesTheAgreementItsRatesActorsAndSocietiesAndOpensTheCopy)
{
    const int source = furnishedAgreement("Contrat X");
    // Fills both kinds of fields: number, codes, names and SACEM registration must be empty in the
    // copy, while date, etage and notes must be taken over. Were the first kind empty in the
    // source, the test would prove nothing.
    db.exec(QStringLiteral("UPDATE agreements SET agreementnumber='N1', codeced='C1', nomced='Ced', codecess='C2', "
                           "nomcess='Cess', datemin='2020-01-01', etage=3, notes='note', "
                           "sacemregapi_submitts=now(), sacemregapi_requestnumber='R1', sacemregapi_statusts=now(), "
                           "sacemregapi_statuscode='OK', sacemregapi_message='accepté' WHERE idagreement=%1")
                .arg(source));
    auto w = open();
    focus(*w, source);
    bool done = false;
    // The window's own buttons are numbered from FirstCustom upwards, so the offset of the button
    // is added to it.
    w->NavButtonClick(B::FirstCustom + w->NavBtn_Duplicate, done);
    EXPECT_TRUE(done);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();
    // Ids are handed out in rising order, so the highest one is the copy. If nothing was copied it
    // equals the source, and the next line stops the test.
    const int copy = db.scalar("SELECT MAX(idagreement) FROM agreements").toInt();
    ASSERT_NE(copy, source);
    const QString c = QString::number(copy);
    // concat_ws leaves out NULLs, so a field lost in the copy shortens the text and the comparison
    // fails. Each closing "t" stands for a whole group of fields: one that is not NULL turns it
    // into "f".
    EXPECT_EQ(db.scalar("SELECT concat_ws('|', libelle, idtypecontrat, datemin, etage, notes, "
                        "agreementnumber IS NULL AND codeced IS NULL AND nomced IS NULL AND codecess IS NULL "
                        "AND nomcess IS NULL, sacemregapi_submitts IS NULL AND sacemregapi_requestnumber IS NULL "
                        "AND sacemregapi_statusts IS NULL AND sacemregapi_statuscode IS NULL "
                        "AND sacemregapi_message IS NULL) FROM agreements WHERE idagreement=" + c),
              "Contrat X (copy)|1|2020-01-01|3|note|t|t");
    // Rate rows with new ids, made now by the session's user.
    EXPECT_EQ(db.scalar("SELECT string_agg(idad || ':' || qpdep || ':' || baseredevance || ':' || "
                        "(created > now() - interval '1 hour') || ':' || (creator = SESSION_USER), ',' ORDER BY idad) "
                        "FROM royaltiesad WHERE idagreement=" + c),
              QStringLiteral("%1:50:100:true:true,%2:25:80:true:true").arg(alpha).arg(bravo));
    // Joins the rates of both agreements on their own id. A count of 0 means that the copy has
    // rows of its own and shares none.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM royaltiesad a JOIN royaltiesad b ON a.idroyalty=b.idroyalty "
                        "WHERE a.idagreement=" + c + " AND b.idagreement=" + QString::number(source)),
              "0");
    EXPECT_EQ(db.scalar("SELECT string_agg(idactor || ':' || isassignor, ',' ORDER BY idactor) "
                        "FROM agreementsactors WHERE idagreement=" + c),
              QStringLiteral("%1:true,%2:false").arg(alpha).arg(bravo));
    EXPECT_EQ(db.scalar("SELECT string_agg(idsprd || ':' || include, ',') FROM agreementcreatorcmos "
                        "WHERE idagreement=" + c),
              "58:true");
    // The two zeros are intended: publishers and group links are not copied, although the source
    // has one of each.
    EXPECT_EQ(rowsOf(copy), "agreementsactors:2 agreementcreatorcmos:1 agreementpublishers:0 royaltiesad:2 "
                            "agreementsgroups:0 agreements:1");
    EXPECT_EQ(rowsOf(source), "agreementsactors:2 agreementcreatorcmos:1 agreementpublishers:1 royaltiesad:2 "
                              "agreementsgroups:1 agreements:1");
    // The list has been read again after the copy, without a refresh by the test.
    EXPECT_TRUE(ids(*w).contains(copy));
    const auto windows = agreementWindows();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows.first()->IdAgreement(), copy);
    EXPECT_FALSE(module->dm->PgConnection1->inTransaction());
}

// A trigger makes the server refuse one step of the copy, then the agreement is deleted behind the
// list. In both cases no value comes back, no window opens and the connection is free again.
TEST_F(AgreementsListTest, ADuplicationThatFailsOrFindsNoAgreementLeavesNothing)
{
    const int source = furnishedAgreement("Contrat X");
    auto w = open();
    const QString before = db.scalar("SELECT COUNT(*) FROM agreements");

    // A refusal of the server at the last copy takes the whole copy back.
    db.exec("CREATE FUNCTION refuse_cmos() RETURNS trigger LANGUAGE plpgsql AS "
            "$$BEGIN RAISE EXCEPTION 'copie refusée'; END$$");
    // Only the societies are refused, so the other inserts succeed first and have to be taken
    // back.
    db.exec("CREATE TRIGGER refuse_cmos BEFORE INSERT ON agreementcreatorcmos FOR EACH ROW "
            "EXECUTE FUNCTION refuse_cmos()");
    focus(*w, source);
    EXPECT_FALSE(w->DuplicateAgreement().has_value());
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().startsWith("copie refusée")) << Dialogs::shownTexts().first().toStdString();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM agreements"), before);
    // The two rates and, below, the two actors are those of the source. Rows of a half-made copy
    // would raise the counts to 4.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM royaltiesad"), "2");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM agreementsactors"), "2");
    // PostgreSQL refuses further statements in a transaction that has failed, so one left open
    // would block whatever uses this connection next.
    EXPECT_FALSE(module->dm->PgConnection1->inTransaction());

    // An agreement deleted meanwhile: nothing copied, nothing shown or opened.
    Dialogs::resetScript();
    // The list is not refreshed, so the row is still there to be focused although the agreement no
    // longer exists.
    db.exec(QStringLiteral("DELETE FROM agreements WHERE idagreement=%1").arg(source));
    focus(*w, source);
    EXPECT_FALSE(w->DuplicateAgreement().has_value());
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM agreements"), "0");
    EXPECT_TRUE(agreementWindows().isEmpty());
    EXPECT_FALSE(module->dm->PgConnection1->inTransaction());
}

// Three attempts on the same selection: cancelled, refused by the server, and carried out. The
// fourth agreement must come through untouched.
TEST_F(AgreementsListTest, DeletingTheSelectedAgreementsGoesAllOrNothing)
{
    const int a = furnishedAgreement("A");
    const int b = furnishedAgreement("B");
    const int c = furnishedAgreement("C");
    const int kept = furnishedAgreement("D");
    // A reference the server refuses to drop.
    db.exec("CREATE TABLE keeper (idagreement int REFERENCES agreements (idagreement) ON DELETE RESTRICT)");
    // Only c is held. The server could delete a and b without trouble, so their survival shows
    // that the deletion is one unit.
    db.exec(QStringLiteral("INSERT INTO keeper VALUES (%1)").arg(c));
    auto w = open();
    selectIds(*w, {a, b, c});
    // Makes sure that the three rows really are selected, as selectIds() passes over ids it does
    // not find.
    ASSERT_EQ(w->frmSmartList1->GetSelectionAsString().split(',').size(), 3);

    Dialogs::queueAnswer("Cancel");
    EXPECT_FALSE(w->DeleteSelectedAgreements());
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown().first().text, "Supprimer cet/ces agreement(s) ?");
    EXPECT_EQ(Dialogs::shown().first().caption, " ");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM agreements"), "4");

    Dialogs::resetScript();
    Dialogs::queueAnswer("Yes");
    EXPECT_FALSE(w->DeleteSelectedAgreements());
    // The question comes first and the error second, hence the index 1 below.
    ASSERT_EQ(Dialogs::shownTexts().size(), 2);
    EXPECT_TRUE(Dialogs::shownTexts().at(1).startsWith("Erreur: ")) << Dialogs::shownTexts().at(1).toStdString();
    EXPECT_TRUE(Dialogs::shownTexts().at(1).contains("keeper"));
    // The rows hanging on the agreements are compared too. If they were deleted before the refusal
    // and not restored, the agreements alone would still look complete.
    for (int id : {a, b, c})
        EXPECT_EQ(rowsOf(id), "agreementsactors:2 agreementcreatorcmos:1 agreementpublishers:1 royaltiesad:2 "
                              "agreementsgroups:1 agreements:1");
    EXPECT_EQ(ids(*w), (QList<int>{a, b, c, kept}));
    EXPECT_FALSE(module->dm->PgConnection1->inTransaction());

    db.exec("DROP TABLE keeper");
    // Selected again, so that the last attempt does not depend on what the failed one left
    // selected.
    selectIds(*w, {a, b, c});
    Dialogs::resetScript();
    Dialogs::queueAnswer("Yes");
    bool done = false;
    // This time through the navigator, which must reach the same question and set done.
    w->NavButtonClick(B::Delete, done);
    EXPECT_TRUE(done);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Supprimer cet/ces agreement(s) ?"});
    for (int id : {a, b, c})
        EXPECT_EQ(rowsOf(id), "agreementsactors:0 agreementcreatorcmos:0 agreementpublishers:0 royaltiesad:0 "
                              "agreementsgroups:0 agreements:0");
    EXPECT_EQ(rowsOf(kept), "agreementsactors:2 agreementcreatorcmos:1 agreementpublishers:1 royaltiesad:2 "
                            "agreementsgroups:1 agreements:1");
    EXPECT_EQ(ids(*w), QList<int>{kept});

    // Nothing selected: nothing asked.
    w->frmSmartList1->vList->clearSelection();
    // Clears the question of the previous attempt. The empty list below then means that nothing
    // was asked this time.
    Dialogs::resetScript();
    EXPECT_FALSE(w->DeleteSelectedAgreements());
    EXPECT_TRUE(Dialogs::shown().isEmpty());
}

// The result is a list ready for an SQL IN clause. Repeats are dropped, "7,7,12" giving "7,12",
// and one entry that is no integer rejects the whole text, so "7,x" does not become "7". Empty
// input gives no list at all, because "IN ()" is not valid SQL.
TEST_F(AgreementsListTest, SelectedKeysBecomeCheckedIntegerLists)
{
    struct Case {
        const char *keys;
        std::optional<QString> list;
    } cases[] = {
        {"7,12", QStringLiteral("7,12")},
        {"7,7,12", QStringLiteral("7,12")}, // an agreement listed once per assignor
        {"", std::nullopt},
        {"7,x", std::nullopt},
        {"1) OR (1=1", std::nullopt},
        {"1,2); DROP TABLE agreements; --", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(CheckedIdList(QString::fromLatin1(c.keys)), c.list);
    }
}

// Three places are tried: the column header shows the frame's menu, the area below the rows shows
// none, and a cell shows the window's.
TEST_F(AgreementsListTest, ARightClickOnACellShowsTheWindowsMenuAndElsewhereTheFrames)
{
    agreement("A");
    agreement("B");
    auto w = open();
    QTableView *view = w->frmSmartList1->vList->view();
    // The event goes straight to the widget under the pointer, which for a table and its header is
    // the viewport. Its position is relative to that widget, and the global one is worked out from
    // it.
    auto rightClick = [](QWidget *target, const QPoint &pos) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
        QApplication::sendEvent(target, &event);
        QApplication::processEvents();
    };
    // A menu left open would still count as visible in the next check.
    auto closeMenus = [&] {
        w->pmContextMenu->hide();
        w->frmSmartList1->pmSL->hide();
    };
    // A hidden column has no width and offers nothing to click on, so the first visible one is
    // taken.
    int column = 0;
    while (view->isColumnHidden(column))
        ++column;

    rightClick(view->horizontalHeader()->viewport(), {view->horizontalHeader()->sectionViewportPosition(column) + 5, 5});
    EXPECT_TRUE(w->frmSmartList1->pmSL->isVisible());
    EXPECT_FALSE(w->pmContextMenu->isVisible());
    closeMenus();

    // Five pixels above the lower edge: in a window 600 high, two rows do not reach that far down.
    rightClick(view->viewport(), {5, view->viewport()->height() - 5}); // below the rows
    EXPECT_FALSE(w->frmSmartList1->pmSL->isVisible());
    EXPECT_FALSE(w->pmContextMenu->isVisible());

    w->frmSmartList1->vList->selectSourceRows({0, 1});
    rightClick(view->viewport(), view->visualRect(view->model()->index(0, column)).center());
    EXPECT_TRUE(w->pmContextMenu->isVisible());
    EXPECT_FALSE(w->frmSmartList1->pmSL->isVisible());
    // The click falls on a row that is already selected, and both rows stay selected. With more
    // than one agreement there is no single one to open.
    EXPECT_FALSE(w->aModif->isEnabled()); // two rows selected
    closeMenus();
    w->frmSmartList1->vList->selectSourceRows({1});
    ASSERT_TRUE(w->vListMouseDown(0, {}, false));
    // The handler sets the action's state anew at each call, so the disabled state from the two
    // rows does not stick.
    EXPECT_TRUE(w->aModif->isEnabled());
}

// Checks that the window takes over the buttons of the navigator: done must come back true even
// for those tried at the end.
TEST_F(AgreementsListTest, TheNavigatorCreatesAndOpensAgreementsAndHandlesEveryClick)
{
    const int a = agreement("Contrat A");
    auto w = open();
    focus(*w, a);
    bool done = false;
    w->NavButtonClick(B::Edit, done);
    EXPECT_TRUE(done);
    // done is passed by reference, so a true left from the previous click would hide a button that
    // does not set it.
    done = false;
    w->NavButtonClick(B::Insert, done);
    EXPECT_TRUE(done);
    const auto windows = agreementWindows();
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows.at(0)->IdAgreement(), a);
    // The new agreement exists only in the window's query, in insert state. It has not been
    // posted, which is why the table still counts one row at the end.
    EXPECT_EQ(windows.at(1)->qAgreement->state(), kest::db::DatasetState::Insert);
    // The frame's own action never runs, whatever the button.
    for (int button : {int(B::First), int(B::Post), int(B::Refresh)}) {
        done = false;
        w->NavButtonClick(button, done);
        EXPECT_TRUE(done) << button;
    }
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM agreements"), "1");
}

TEST_F(AgreementsListTest, TheTemplateEditorOpensOnTheActiveTemplateOnly)
{
    auto w = open();
    // Set directly to a name that no template has. The editor must not open on another template
    // instead: the window names the missing one and stops.
    w->Template = "disparu";
    w->aEditListTemplatesExecute();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Template disparu not found"});
    EXPECT_TRUE(kest::test::openWindowsOf<TFListTemplatesEditor>().isEmpty());

    w->Template = "default";
    w->aEditListTemplatesExecute();
    const auto editors = kest::test::openWindowsOf<TFListTemplatesEditor>();
    ASSERT_EQ(editors.size(), 1);
    // Compared by id, so the editor is on the very row the window is using.
    EXPECT_EQ(editors.first()->CurrentTemplateId(), w->TemplateId("default"));
    EXPECT_TRUE(editors.first()->IsPresent("nomcedant"));
    // clientname is not among the columns SetUp gave the template, so the editor must not report
    // it as present.
    EXPECT_FALSE(editors.first()->IsPresent("clientname"));
}

TEST_F(AgreementsListTest, TheMainWindowsCommandOpensTheListOnce)
{
    // Put in place before the main window exists, so that a request to end the application does
    // nothing while this test runs.
    kest::app::setTerminateApplicationHandler([](int) {});
    auto main = std::make_unique<kest::app::TFMain>();
    QAction *command = main->action(QStringLiteral("AListAgreements"));
    ASSERT_TRUE(command->isEnabled());
    command->trigger();
    // The second call must find the window that is already open; a second subwindow would make the
    // count 2.
    command->trigger();
    ASSERT_EQ(main->MdiClient->subWindowList().size(), 1);
    EXPECT_NE(qobject_cast<TFListAgreements *>(main->MdiClient->subWindowList().first()->widget()), nullptr);
    // The child windows go first, while the main window that holds them still exists.
    for (QWidget *w : kest::core::ApplicationWindows())
        delete w;
    main.reset();
    // Given back only once the main window is gone, since its destruction is still to run with the
    // empty handler.
    kest::app::setTerminateApplicationHandler({});
}
