/*
 * Drives pages of the configuration window through its grids, actions and datasets, then reads the
 * tables back with SQL. Dialogs are scripted: an answer is queued before the step that asks, and
 * the texts shown are compared afterwards. Some edits wait for the window's OK handler; others,
 * such as the deletion of an exchange rate, are written at once. Several tests also look at the
 * data module, whose datasets and styles must agree with what the window stored.
 */
#include "ConfigFixture.h"

#include "platform/db/DatasetModel.h"
#include "platform/ui/ColorChooser.h"
#include "platform/ui/DataGrid.h"

#include <QLineEdit>
#include <QTableView>

using kest::configuration::TFConfiguration;
using kest::db::DatasetState;
using kest::ui::DataGrid;
using kest::ui::Dialogs;

namespace {
using OwnPages = kest::test::ConfigTest;
}

TEST_F(OwnPages, DeletingAnExchangeRateAsksFirstAndNothingOnAnEmptyTable)
{
    TFConfiguration *w = openWindow();
    click(w, "nbiParites");
    // With no row to delete the action must return before it asks, so no answer is queued here.
    w->AsupprimerparExecute();
    EXPECT_TRUE(Dialogs::shown().isEmpty());

    db.exec("INSERT INTO parites (code, codedest, taux) VALUES ('USD', 'EUR', 0.9)");
    // The row was inserted with plain SQL, which the open dataset does not see until it is read
    // again.
    w->fParites->refresh();
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    w->AsupprimerparExecute();
    // One text only: the call on the empty table left nothing in the list.
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Voulez-vous vraiment supprimer cette parité ?\nCette opération est irréversible."});
    EXPECT_EQ(Dialogs::shown().first().buttons, Dialogs::Buttons::YesCancel);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM parites"), "1");

    Dialogs::queueAnswer(QStringLiteral("Yes"));
    w->AsupprimerparExecute();
    // The row is gone without OK having been clicked, so this deletion does not wait like an
    // ordinary edit.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM parites"), "0");
    EXPECT_EQ(w->fParites->recordCount(), 0);
}

TEST_F(OwnPages, ANewExchangeRateStaysPendingUntilOk)
{
    TFConfiguration *w = openWindow();
    w->Anouvellepar->trigger();
    // The page was never clicked in this test, so the action itself has to leave the dataset open
    // before it inserts.
    EXPECT_TRUE(w->fParites->isActive());
    EXPECT_EQ(w->fParites->state(), DatasetState::Insert);
    w->fParites->setValue(QStringLiteral("code"), QStringLiteral("GBP"));
    w->fParites->setValue(QStringLiteral("taux"), 1.17);
    // The new row lives only in the dataset's insert buffer; a separate query on the table must
    // not find it yet.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM parites"), "0");
    w->BOkClick();
    pump();
    EXPECT_EQ(db.scalar("SELECT code || ' ' || taux FROM parites"), "GBP 1.17");
}

TEST_F(OwnPages, FindHeadingsBothWaysThenReadsThemAgain)
{
    TFConfiguration *w = openWindow();
    click(w, "nbiRubSacem");
    w->aAutofindRub->trigger();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Aucune nouvelle rubrique n'a été trouvée"});
    EXPECT_EQ(w->Trub->recordCount(), 0);

    // Three headings are stored but two are expected below, with P1A among them. So just one of
    // the two repartdg rows is taken; they differ in numrepart, 593 against 592.
    db.exec("INSERT INTO repartdg (rubrique, rubnom, numrepart) VALUES ('0101', 'Radio', 593), ('0102', 'Vieux', 592);"
            "INSERT INTO repartphono (rubrique, rubnom, numrepart) VALUES ('P1A', 'Phono', 700);");
    // Clears the texts shown so far; otherwise the first message would still be in the list
    // compared below.
    Dialogs::resetScript();
    w->aAutofindRub->trigger();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"2 nouvelle(s) rubrique(s) renseignée(s)"});
    EXPECT_EQ(w->Trub->recordCount(), 2);
    EXPECT_TRUE(w->Trub->locate(QStringLiteral("scode"), QStringLiteral("P1A")));
    EXPECT_EQ(w->Trub->field(QStringLiteral("descr")).asString(), "Phono");

    // A description being typed is stored, not lost, when the headings are read again.
    w->Trub->edit();
    w->Trub->setValue(QStringLiteral("descr"), QStringLiteral("Phonogrammes"));
    Dialogs::resetScript();
    w->aAutofindRub->trigger();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Aucune nouvelle rubrique n'a été trouvée"});
    EXPECT_EQ(db.scalar("SELECT descr FROM rubriques WHERE scode = 'P1A'"), "Phonogrammes");
    // Browse, not Edit: the typed description was posted before the headings were read again.
    EXPECT_EQ(w->Trub->state(), DatasetState::Browse);
}

TEST_F(OwnPages, HeadingsOnlyTakeADescription)
{
    TFConfiguration *w = openWindow();
    DataGrid *g = w->vRub;
    EXPECT_TRUE(g->columnDef(QStringLiteral("scode")).edit.readOnly);
    EXPECT_TRUE(g->columnDef(QStringLiteral("nom")).edit.readOnly);
    EXPECT_FALSE(g->columnDef(QStringLiteral("descr")).edit.readOnly);
    EXPECT_EQ(g->columnDef(QStringLiteral("descr")).caption, "Descriptif");
    EXPECT_FALSE(g->navigator()->isVisible());
    EXPECT_FALSE(g->isColumnVisible(QStringLiteral("tags")));
}

// Follows a colour from the chooser to the styles table and to the data module's list, then back
// to NULL. The columns' button handlers are called directly, each taking one queued answer.
TEST_F(OwnPages, StyleColoursComeFromTheChooserAndNullColoursGiveAPlainStyle)
{
    // Inserted before the window opens, so the styles grid has this row at source row 0 without a
    // refresh.
    db.exec("INSERT INTO styles (libelle, isitalic, isbold) VALUES ('Sans couleur', false, false)");
    TFConfiguration *w = openWindow();
    click(w, "nbiStyles");
    w->vStyles->setFocusedSourceRow(0);
    Dialogs::queueAnswer(QStringLiteral("Red"));
    w->vStyles->columnDef(QStringLiteral("textcolor")).edit.onButtonClick(0);
    // Red 0x00, green 0xff and blue 0x80 become 0x80 << 16 | 0xff << 8 | 0x00 = 0x80FF00, the
    // second number expected below.
    Dialogs::queueAnswer(QStringLiteral("#00ff80"));
    w->vStyles->columnDef(QStringLiteral("backgroundcolor")).edit.onButtonClick(0);
    EXPECT_EQ(w->TStyles->state(), DatasetState::Edit);
    w->BOkClick();
    pump();
    // Red in the low byte, blue in the third.
    EXPECT_EQ(db.scalar("SELECT textcolor || ' ' || backgroundcolor FROM styles"),
              QString::number(0x0000FF) + " " + QString::number(0x80FF00));
    // OK must also rebuild the module's style list; the assertion stops the test before index 0 is
    // read from an empty vector.
    ASSERT_EQ(module->dm->UserStyles.size(), 1u);
    EXPECT_EQ(module->dm->UserStyles[0].style.textColor, QColor(255, 0, 0));

    // A chooser left with Cancel changes nothing; "no colour" stores NULL.
    TFConfiguration *again = openWindow();
    click(again, "nbiStyles");
    again->vStyles->setFocusedSourceRow(0);
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    again->vStyles->columnDef(QStringLiteral("textcolor")).edit.onButtonClick(0);
    EXPECT_EQ(again->TStyles->state(), DatasetState::Browse);
    // Null strings stand for "no colour", unlike the text "Cancel" above. One is used by each of
    // the two clicks that follow.
    Dialogs::queueAnswers({QString(), QString()});
    again->vStyles->columnDef(QStringLiteral("textcolor")).edit.onButtonClick(0);
    again->vStyles->columnDef(QStringLiteral("backgroundcolor")).edit.onButtonClick(0);
    again->BOkClick();
    pump();
    // In SQL a NULL operand makes the whole concatenation NULL, so each colour is turned into text
    // by its own COALESCE.
    EXPECT_EQ(db.scalar("SELECT COALESCE(textcolor::text, 'null') || COALESCE(backgroundcolor::text, 'null') "
                        "FROM styles"),
              "nullnull");
    ASSERT_EQ(module->dm->UserStyles.size(), 1u);
    EXPECT_TRUE(module->dm->UserStyles[0].style.isEmpty());
}

TEST_F(OwnPages, TheSocietiesListIsReadOnly)
{
    TFConfiguration *w = openWindow();
    EXPECT_FALSE(w->vSPRD->isEditable());
    EXPECT_EQ(w->vSPRD->columnDef(QStringLiteral("perflocalclaim")).caption, "Perf local");
    EXPECT_EQ(w->vSPRD->columnDef(QStringLiteral("perflocalclaim")).edit.displayFormat, "0.00 %");
    // The grid shows the module's own model rather than a copy made by the window.
    EXPECT_EQ(w->vSPRD->model(), module->dm->dsSPRD);
}

TEST_F(OwnPages, TranslationsShowTheNewestFirstAndFilterOnPartsOfWords)
{
    db.exec("INSERT INTO translations (language, context, token, translation) VALUES "
            "('en', 'TestCtx', 'Premier', 'First'), ('en', 'TestCtx', 'Second', 'Second one')");
    // The shared dataset is read again before the window opens, so that the grid starts with both
    // new rows.
    module->dm->qTranslations->refresh();
    TFConfiguration *w = openWindow();
    DataGrid *g = w->vTranslations;
    EXPECT_TRUE(g->isFilterRowVisible());
    EXPECT_FALSE(g->isColumnVisible(QStringLiteral("idtrad")));
    EXPECT_EQ(g->displayText(0, QStringLiteral("token")), "Second");
    // Matches "TestCtx" in both rows: the filter ignores case and accepts a part of a word.
    g->setFilterText(QStringLiteral("context"), QStringLiteral("testc"));
    EXPECT_EQ(g->filteredRecordCount(), 2);
    // The context filter is still set, so both conditions apply; only "Second one" contains "one".
    g->setFilterText(QStringLiteral("translation"), QStringLiteral("ONE"));
    EXPECT_EQ(g->filteredRecordCount(), 1);
    EXPECT_TRUE(g->columnDef(QStringLiteral("token")).edit.readOnly);
    EXPECT_FALSE(g->columnDef(QStringLiteral("translation")).edit.readOnly);
}

// Runs each typed text through a fresh window and OK, then compares the stored percentage. A
// ceiling edited in the same pass shows that the range belongs to the percentage and not to every
// local parameter.
TEST_F(OwnPages, LocalParametersKeepABaseBetweenOneAndAHundred)
{
    struct Case {
        const char *typed;
        const char *stored; // decasscsgi after OK
    };
    // 150 is brought down to 100 and 0,5 up to 1. Comma and point both work as decimal separators.
    // Text that is no number keeps the old value, whereas an empty text stores NULL.
    const Case cases[] = {
        {"80", "80"}, {"150", "100"}, {"0,5", "1"}, {"12.5", "12.5"}, {"abc", "<unchanged>"}, {"", "<null>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // Puts the percentage back to 42 before each case, so that "unchanged" has a known value
        // and no case depends on the one before.
        db.exec("UPDATE config SET decasscsgi = 42, decvieillesse = 7");
        module->dm->fCfg->refresh();
        TFConfiguration *w = openWindow();
        click(w, "nbiLocalParameters");
        auto *edit = qobject_cast<QLineEdit *>(w->configEditor(QStringLiteral("decasscsgi")));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), "42,00 %");
        edit->setText(QString::fromUtf8(c.typed));
        // setText emits textChanged but not textEdited, so the signal of real typing has to be
        // sent by hand for the editor to take the value.
        Q_EMIT edit->textEdited(edit->text());
        // A ceiling is an amount and has no such range.
        auto *ceiling = qobject_cast<QLineEdit *>(w->configEditor(QStringLiteral("decplafondvieillesse")));
        ceiling->setText(QStringLiteral("5000"));
        Q_EMIT ceiling->textEdited(ceiling->text());
        w->BOkClick();
        pump();
        // The marker "<unchanged>" becomes the 42 set at the top of the loop; "<null>" is the text
        // that the COALESCE below returns.
        const QString expected = qstrcmp(c.stored, "<unchanged>") == 0 ? QStringLiteral("42") : QString::fromUtf8(c.stored);
        EXPECT_EQ(db.scalar("SELECT COALESCE(decasscsgi::text, '<null>') || ' ' || decplafondvieillesse FROM config"),
                  expected + " 5000");
    }
}
