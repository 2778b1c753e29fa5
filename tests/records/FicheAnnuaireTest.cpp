/*
 * These tests drive the directory entry window, and lastly the main window's directory list,
 * against a real database. The fixture seeds two entries, two holders and their links, then each
 * test opens windows on that data and acts through editors, buttons, navigators or datasets.
 * Results are checked both in the widgets and by SQL, so a value that only looks right on screen
 * is not enough. Questions the window asks are answered from a script, so an answer has to be
 * queued before the action that raises the question.
 */
#include "RecordsFixture.h"

#include "app/Main.h"
#include "core/Utils.h"
#include "listviews/ListeAnnuaire.h"
#include "listviews/frameSmartList.h"
#include "platform/ui/DataGrid.h"
#include "records/FicheAnnuaire.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QValidator>

using kest::records::TFFicheAnnuaire;
using kest::ui::Dialogs;
using B = kest::ui::GridNavigator;

namespace {

// Entry 1 is a company with an IBAN and two links, entry 2 a natural person without IBAN and with
// one link. The expected strings throughout the tests depend on these rows, so changing the seed
// means changing them too.
class DirectoryEntryTest : public kest::test::RecordsTest
{
protected:
    void SetUp() override
    {
        RecordsTest::SetUp();
        db.exec("INSERT INTO ad (idad, nom) VALUES (1, 'Alpha'), (2, 'Bravo')");
        db.exec("INSERT INTO annuaire (idannuaire, fullname, iscompany, isforeign, iban) VALUES"
                " (1, 'Durand SA', true, false, 'DE89370400440532013000'), (2, 'Martin', false, false, NULL)");
        // Rows inserted with explicit ids do not advance the sequence. Set to 2, it gives 3 to the
        // next entry, which the new-entry test expects.
        db.exec("SELECT setval('annuaire_idannuaire_seq', 2)");
        // Holder 2 is linked to both entries, so a delete that matched on the holder alone would
        // also remove entry 2's link and be caught.
        db.exec("INSERT INTO liensacteursannuaire (idannuaire, idacteur, ismain) VALUES"
                " (1, 1, true), (1, 2, false), (2, 2, true)");
    }

    void TearDown() override
    {
        // The windows work on the module's connection, so any still open are deleted before the
        // base class tears down.
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        kest::core::SetMdiChildHost({});
        RecordsTest::TearDown();
    }

    // The caller owns the window through the returned pointer. The orvane flag selects the sibling
    // program's set of pages.
    std::unique_ptr<TFFicheAnnuaire> open(int id, bool orvane = false)
    {
        auto w = std::make_unique<TFFicheAnnuaire>(nullptr, id, true, orvane, false, module->dm->PgConnection1);
        // With delete-on-close left on, closing the window would free it and the unique_ptr would
        // free it a second time.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        return w;
    }

    static bool tabVisible(const TFFicheAnnuaire &w, QWidget *page)
    {
        // A page that is not in the tab widget has index -1, which also reads as not visible.
        return w.pcMain->isTabVisible(w.pcMain->indexOf(page));
    }

    /// Which groups the visibility rule shows: withholding, VAT number, legal
    /// description, natural person.
    static QString shown(const TFFicheAnnuaire &w)
    {
        // The second of the five places is the separator beside the withholding group. isHidden()
        // is used because isVisible() is false for every child of a window not yet shown, and most
        // tests never show it. For example "R|--P" means withholding, separator and natural
        // person.
        return QStringLiteral("%1%2%3%4%5")
            .arg(w.grpRetenues->isHidden() ? "-" : "R", w.sepRetenues->isHidden() ? "-" : "|",
                 w.pnlTvaIntracom->isHidden() ? "-" : "T", w.pnlLegalDescription->isHidden() ? "-" : "L",
                 w.grpPersonnePhysique->isHidden() ? "-" : "P");
    }

    QString links(int idannuaire) const
    {
        // string_agg over no rows yields NULL, so COALESCE turns an entry without links into an
        // empty string. The ORDER BY keeps the result comparable, as in "1,2".
        return db.scalar(QStringLiteral("SELECT COALESCE(string_agg(idacteur::TEXT, ',' ORDER BY idacteur), '') "
                                        "FROM liensacteursannuaire WHERE idannuaire=%1")
                             .arg(idannuaire));
    }
};

} // namespace

TEST_F(DirectoryEntryTest, OpensWithItsFieldsAndOnlyThisProgramsPages)
{
    auto w = open(1);
    EXPECT_EQ(w->windowTitle(), "Fiche annuaire");
    EXPECT_EQ(qobject_cast<QLineEdit *>(w->Editor("fullname"))->text(), "Durand SA");
    EXPECT_TRUE(qobject_cast<QCheckBox *>(w->Editor("iscompany"))->isChecked());
    EXPECT_EQ(w->LIdAnnuaire->text(), "1");
    EXPECT_EQ(w->pcMain->currentWidget(), w->tsGeneralites);
    EXPECT_TRUE(tabVisible(*w, w->tsGeneralites));
    EXPECT_TRUE(tabVisible(*w, w->tsBanque));
    EXPECT_TRUE(tabVisible(*w, w->tsActeursLies));
    EXPECT_FALSE(tabVisible(*w, w->tsBeneficiairesLies));
    // The query behind the hidden page is not even opened in this program.
    EXPECT_FALSE(w->qLiensBenefsAnnuaire->isActive());
    EXPECT_EQ(w->qLiensActeursAnnuaire->recordCount(), 2);
    EXPECT_EQ(w->gActeursLies->columnDef("nom").caption, "Nom");
    EXPECT_EQ(w->gActeursLies->columnDef("ismain").caption, "Principal");
    EXPECT_FALSE(w->gActeursLies->isColumnVisible("idacteur"));
    // Only Delete and Refresh in the links' navigator; nothing else is edited there.
    for (int b = B::First; b <= B::Filter; ++b)
        EXPECT_EQ(w->gActeursLies->navigator()->isButtonVisible(b), b == B::Delete || b == B::Refresh) << b;
    EXPECT_FALSE(w->gActeursLies->isEditable());
    EXPECT_TRUE(w->BSave->isHidden());
    EXPECT_TRUE(w->BCancel->isHidden());

    // The sibling program sees its beneficiaries, read-only.
    db.exec("INSERT INTO beneficiaires (idbeneficiaire, nom) VALUES (10, 'Bénéf')");
    // The link is inserted before the second window opens, because its count is checked without
    // any refresh.
    db.exec("INSERT INTO liensbenefsannuaire (idannuaire, idbeneficiaire, ismain) VALUES (1, 10, true)");
    auto orvane = open(1, true);
    EXPECT_TRUE(tabVisible(*orvane, orvane->tsBeneficiairesLies));
    EXPECT_EQ(orvane->qLiensBenefsAnnuaire->recordCount(), 1);
    EXPECT_FALSE(orvane->gBeneficiairesLies->isEditable());
}

TEST_F(DirectoryEntryTest, TheVisibilityRuleHoldsFromOpeningAndFollowsEachBox)
{
    auto company = open(1);
    // A company living here: VAT number and legal description, no natural-person group.
    EXPECT_EQ(shown(*company), "--TL-");
    auto person = open(2);
    EXPECT_EQ(shown(*person), "----P");

    // click() toggles the box and emits its signals as a user's click does, so the rule and the
    // pending-edit state are exercised together.
    person->CBIsCompany->click();
    EXPECT_EQ(shown(*person), "--TL-");
    EXPECT_TRUE(person->HasPendingEdits());
    person->CBIsCompany->click();
    EXPECT_EQ(shown(*person), "----P");
    person->CBIsForeign->click();
    EXPECT_EQ(shown(*person), "R|--P");
    // The three withholding rates are the group the rule shows.
    for (const char *field : {"withholdingtax", "withholdingtaxperf", "withholdingtaxmechperf"})
        EXPECT_TRUE(person->grpRetenues->isAncestorOf(person->Editor(field))) << field;
    // Cancelled, the entry is as it was read, and so are its groups.
    person->qAnnuaire->cancel();
    // Here the boxes change because the dataset goes back, not through a click, so the groups have
    // to follow the data as well as the user.
    EXPECT_EQ(shown(*person), "----P");
    EXPECT_FALSE(person->CBIsForeign->isChecked());
}

TEST_F(DirectoryEntryTest, DetachingRemovesExactlyTheFocusedLink)
{
    auto w = open(1);
    // The navigator's Delete acts on the focused row, so the focus is moved to holder 2 first.
    ASSERT_TRUE(w->gActeursLies->locate("idacteur", 2));
    Dialogs::queueAnswer("Cancel");
    w->gActeursLies->navigator()->click(B::Delete);
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown().first().text, "Détacher l'acteur sélectionné de cette fiche annuaire ?");
    EXPECT_EQ(Dialogs::shown().first().buttons, Dialogs::Buttons::YesCancel);
    EXPECT_EQ(Dialogs::shown().first().caption, " ");
    EXPECT_EQ(links(1), "1,2");

    // There is no second locate: the refused delete has left the focus on holder 2, and the
    // remaining link "1" proves it.
    Dialogs::queueAnswer("Yes");
    w->gActeursLies->navigator()->click(B::Delete);
    EXPECT_EQ(links(1), "1");
    EXPECT_EQ(links(2), "2");                                  // the other entry keeps its link
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM ad"), "2");       // the holder stays
    EXPECT_EQ(w->qLiensActeursAnnuaire->recordCount(), 1);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM annuaire"), "2");

    // Refresh reads the links again.
    db.exec("INSERT INTO liensacteursannuaire (idannuaire, idacteur) VALUES (1, 2)");
    // The row was added by SQL behind the window's back, so the count returns to 2 only if the
    // query is really run again.
    w->gActeursLies->navigator()->click(B::Refresh);
    EXPECT_EQ(w->qLiensActeursAnnuaire->recordCount(), 2);
}

TEST_F(DirectoryEntryTest, AnIbanTypedWithBlanksIsStoredCompact)
{
    auto w = open(2);
    // A widget on a hidden page cannot take the focus, so the page is made current and the window
    // shown first.
    w->pcMain->setCurrentWidget(w->tsBanque);
    w->show();
    w->EIban->setFocus();
    w->EIban->setCursorPosition(0);
    QTest::keyClicks(w->EIban, "fr76 3000 6000 0112 3456 7890 189");
    // The field is already compact and in capitals before saving, so the conversion happens while
    // typing, not on the post.
    EXPECT_EQ(w->qAnnuaire->field("iban").asString(), "FR7630006000011234567890189");
    EXPECT_FALSE(w->BSave->isHidden());
    w->BSaveClick();
    EXPECT_EQ(db.scalar("SELECT iban FROM annuaire WHERE idannuaire=2"), "FR7630006000011234567890189");

    // A stored IBAN is shown through the mask, and read back the same.
    auto again = open(1);
    // Groups of the mask left unfilled can leave trailing blanks, hence trimmed(). This IBAN has
    // 22 characters: five groups of four and one of two.
    EXPECT_EQ(again->EIban->text().trimmed(), "DE89 3704 0044 0532 0130 00");
    EXPECT_EQ(kest::records::CompactIban(again->EIban->text()), "DE89370400440532013000");
    // The displayed text differs from the stored one by its blanks, and that difference must not
    // count as an edit.
    EXPECT_FALSE(again->HasPendingEdits());
}

TEST_F(DirectoryEntryTest, AnIbanThatFailsItsCheckIsRefusedAndNothingIsLost)
{
    // By the IBAN standard the first four characters move to the end, letters become 10 to 35, and
    // the remainder modulo 97 must be 1. The first value gives 1; with its last digit 8 instead of
    // 9 it gives 71. Blanks are accepted, while the last value has the right characters with the
    // country code in the wrong place.
    for (const auto &[iban, valid] : {std::pair{"FR7630006000011234567890189", true},
                                      std::pair{"DE89 3704 0044 0532 0130 00", true},
                                      std::pair{"FR7630006000011234567890188", false}, // one digit off
                                      std::pair{"FR76300060", false},                  // too short
                                      std::pair{"7630006000011234567890189FR", false}})
        EXPECT_EQ(kest::records::IbanIsValid(QLatin1String(iban)), valid) << iban;

    auto w = open(2);
    w->pcMain->setCurrentWidget(w->tsBanque);
    w->show();
    w->EIban->setFocus();
    w->EIban->setCursorPosition(0);
    QTest::keyClicks(w->EIban, "fr76 3000 6000 0112 3456 7890 188");
    w->BSave->click();
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{QString::fromUtf8("L'IBAN FR7630006000011234567890188 n'est pas valide (longueur ou clé de "
                                            "contrôle) : corrigez-le ou videz-le.")});
    // The '-' stands for NULL, which is what entry 2 held before: the refused value never reached
    // the table.
    EXPECT_EQ(db.scalar("SELECT COALESCE(iban, '-') FROM annuaire WHERE idannuaire=2"), "-");
    // The typed value stays in the window to be corrected.
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->qAnnuaire->field("iban").asString(), "FR7630006000011234567890188");
    w->qAnnuaire->cancel();
}

TEST_F(DirectoryEntryTest, SavingCancellingAndTheCloseQuestion)
{
    auto w = open(2);
    auto *name = qobject_cast<QLineEdit *>(w->Editor("fullname"));
    auto *notes = qobject_cast<QPlainTextEdit *>(w->Editor("notes"));
    auto *rate = qobject_cast<QLineEdit *>(w->Editor("withholdingtax"));
    ASSERT_TRUE(name && notes && rate);
    // The name stops at 100 characters, the e-mail (a text column) nowhere.
    for (const auto &[editor, limit] : {std::pair{name, 100}, std::pair{qobject_cast<QLineEdit *>(w->Editor("email")), 0}}) {
        ASSERT_NE(editor, nullptr);
        // validate() takes the string by reference and may shorten it: 120 characters come back as
        // 100 for the name. A limit of 0 means no limit, so the e-mail stays at 120.
        QString typed(120, u'x');
        int pos = 0;
        if (editor->validator())
            editor->validator()->validate(typed, pos);
        EXPECT_EQ(typed.size(), limit ? limit : 120) << editor->objectName().toStdString();
    }

    name->setText("Martin Paul");
    // setText() does not emit textEdited, so the signal is sent by hand to make the window treat
    // the text as typed.
    Q_EMIT name->textEdited("Martin Paul");
    EXPECT_FALSE(w->BSave->isHidden());
    EXPECT_FALSE(w->BCancel->isHidden());
    // Cancel keeps the window and its edits; No drops them.
    Dialogs::queueAnswer("Cancel");
    EXPECT_FALSE(w->FormCloseQuery());
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Voulez-vous enregistrer cette fiche annuaire ?"});
    EXPECT_TRUE(w->HasPendingEdits());
    Dialogs::queueAnswer("No");
    // No lets the window close, but only after the edits are dropped, so the editor shows the
    // stored name again.
    EXPECT_TRUE(w->FormCloseQuery());
    EXPECT_EQ(name->text(), "Martin");
    EXPECT_EQ(db.scalar("SELECT fullname FROM annuaire WHERE idannuaire=2"), "Martin");

    // Yes posts, the rate typed as a French number included.
    name->setText("Martin Paul");
    Q_EMIT name->textEdited("Martin Paul");
    // setPlainText() emits textChanged itself, so unlike the line edits the notes need no signal
    // sent by hand.
    notes->setPlainText("Appeler le matin");
    rate->setText("12,5");
    // setText() clears the modified flag, so it has to be set after the text, as typing would
    // leave it. "12,5" is then displayed as "12,50 %" and stored as 12.5.
    rate->setModified(true);
    Q_EMIT rate->editingFinished();
    EXPECT_EQ(rate->text(), "12,50 %");
    Dialogs::resetScript();
    Dialogs::queueAnswer("Yes");
    EXPECT_TRUE(w->FormCloseQuery());
    EXPECT_EQ(db.scalar("SELECT fullname || '/' || notes || '/' || withholdingtax FROM annuaire WHERE idannuaire=2"),
              "Martin Paul/Appeler le matin/12.5");
    EXPECT_TRUE(w->BSave->isHidden());

    // A name emptied is refused: the entry stays in editing with its other values.
    name->clear();
    Q_EMIT name->textEdited("");
    // The script is reset so that shownTexts() holds only the message of this save, not the
    // earlier close questions.
    Dialogs::resetScript();
    // The handler is called directly, so the exception reaches the test.
    EXPECT_THROW(w->BSaveClick(), kest::db::OperationAborted);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Le champ « Nom complet » doit être renseigné."});
    EXPECT_TRUE(w->HasPendingEdits());
    EXPECT_EQ(db.scalar("SELECT fullname FROM annuaire WHERE idannuaire=2"), "Martin Paul");
    w->BCancelClick();
    EXPECT_FALSE(w->HasPendingEdits());
    EXPECT_EQ(name->text(), "Martin Paul");
}

TEST_F(DirectoryEntryTest, ARefusedPostNamesNoBankDataNorSocialSecurityNumber)
{
    // Existing rows have a NULL bic, and a CHECK that evaluates to NULL passes, so the constraint
    // can be added. The 13-character bic typed below breaks it.
    db.exec("ALTER TABLE annuaire ADD CONSTRAINT short_bic CHECK (length(bic) < 12)");
    auto w = open(1);
    auto *ssn = qobject_cast<QLineEdit *>(w->Editor("socialsecuritynumber"));
    auto *bic = qobject_cast<QLineEdit *>(w->Editor("bic"));
    ssn->setText("1850775123456");
    Q_EMIT ssn->textEdited("1850775123456");
    bic->setText("AGRIFRPPXXXXX");
    Q_EMIT bic->textEdited("AGRIFRPPXXXXX");
    try {
        w->qAnnuaire->post();
        FAIL() << "the server should refuse the row";
    } catch (const kest::db::DbError &e) {
        // PostgreSQL's detail for a failed CHECK lists the whole failing row, including the IBAN
        // that was not touched here. The error text must keep the constraint's name for diagnosis
        // yet carry none of those values.
        const QString text = QString::fromUtf8(e.what());
        EXPECT_TRUE(text.contains("short_bic")) << text.toStdString();
        for (const char *secret : {"1850775123456", "DE89370400440532013000", "AGRIFRPPXXXXX"})
            EXPECT_FALSE(text.contains(secret)) << text.toStdString();
    }
    EXPECT_TRUE(w->HasPendingEdits());
    // Through the window's own button the user sees the server's primary message.
    w->BSave->click();
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_FALSE(Dialogs::shown().first().text.contains("1850775123456"));
}

TEST_F(DirectoryEntryTest, ANewEntryTakesTheDefaultsAndItsLink)
{
    // No entry has the id -1, so the window opens without a row and append() starts a new one.
    auto w = open(-1);
    w->qAnnuaire->append();
    EXPECT_EQ(w->qAnnuaire->state(), kest::db::DatasetState::Insert);
    EXPECT_EQ(w->qAnnuaire->field("isforeign").value(), QVariant(false));
    EXPECT_TRUE(w->qAnnuaire->field("idannuaire").isNull()); // the number comes with the insert
    EXPECT_EQ(shown(*w), "----P");
    EXPECT_FALSE(w->BSave->isHidden());
    auto *name = qobject_cast<QLineEdit *>(w->Editor("fullname"));
    name->setText("Nouvelle");
    Q_EMIT name->textEdited("Nouvelle");
    w->qAnnuaire->post();
    // The number is read back into the label after the post; it is 3 because the fixture left the
    // sequence at 2.
    EXPECT_EQ(w->LIdAnnuaire->text(), "3");
    EXPECT_EQ(db.scalar("SELECT fullname || '/' || iscompany FROM annuaire WHERE idannuaire=3"), "Nouvelle/false");
    // A caller (the rights-holder window) links its holder through the window's links.
    w->qLiensActeursAnnuaire->append();
    // Only the holder is set. The link still ends up on entry 3, so the window supplies the
    // entry's number, which exists only once the entry has been posted.
    w->qLiensActeursAnnuaire->setValue("idacteur", 1);
    w->qLiensActeursAnnuaire->post();
    EXPECT_EQ(links(3), "1");
}

TEST_F(DirectoryEntryTest, TheMainWindowOpensOneMoreDirectoryListAtEachUse)
{
    // The default connection and the termination handler are global, so both are set before the
    // main window is built and put back at the end for the tests that follow.
    kest::listviews::DefaultConnection = module->dm->PgConnection1;
    kest::app::setTerminateApplicationHandler([](int) {});
    auto main = std::make_unique<kest::app::TFMain>();
    QAction *directory = main->action(QStringLiteral("aListAnnuaire"));
    ASSERT_TRUE(directory->isEnabled());
    directory->trigger();
    directory->trigger();
    // Two triggers must give two child windows: the action does not bring an already open list to
    // the front instead.
    ASSERT_EQ(main->MdiClient->subWindowList().size(), 2);
    for (QMdiSubWindow *sub : main->MdiClient->subWindowList()) {
        auto *list = qobject_cast<kest::listviews::TFListeAnnuaire *>(sub->widget());
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->IsDidedi);
        EXPECT_FALSE(list->IsOrvane);
        EXPECT_FALSE(list->IsBelmis);
        EXPECT_EQ(list->PgConnection, module->dm->PgConnection1);
    }
    for (QWidget *w : kest::core::ApplicationWindows())
        delete w;
    // The lists are deleted first, then the main window, and only then are the global handler and
    // connection cleared, so no window outlives them.
    main.reset();
    kest::app::setTerminateApplicationHandler({});
    kest::listviews::DefaultConnection = nullptr;
}
