/*
 * These tests drive the configuration window the way a user does and check what reaches the
 * screen, the datasets and the database. A test opens the window, picks pages through the
 * navigation items, leaves edits pending in editors, grids or datasets, then ends with OK, Cancel
 * or a plain close. Message boxes are scripted: answers are queued before the action and the shown
 * texts are read after it. Pending events are pumped before a test looks whether the window is
 * gone. Rows written through the test's own connection bypass the window's datasets, which several
 * tests use to tell a reload from a cached value.
 */
#include "ConfigFixture.h"

#include "configuration/frameConfigAPIs.h"
#include "configuration/frameConfigAdvanced.h"
#include "l10n/FileTranslationSource.h"
#include "configuration/frameConfigFolders.h"
#include "platform/db/DatasetModel.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/VerticalGrid.h"
#include "platform/ui/WindowPlace.h"

#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>

using kest::configuration::TFConfiguration;
using kest::db::DatasetState;
using kest::ui::Dialogs;

namespace {

class ConfigurationWindow : public kest::test::ConfigTest
{
protected:
    /// Types into a configuration editor of the window's own pages.
    static void type(TFConfiguration *w, const QString &column, const QString &text)
    {
        // The cast gives null both for a missing editor and for one that is not a line edit. The
        // assertion then leaves this helper alone; the calling test carries on with its next
        // statement.
        auto *edit = qobject_cast<QLineEdit *>(w->configEditor(column));
        ASSERT_NE(edit, nullptr) << column.toStdString();
        edit->setText(text);
        // QLineEdit::setText emits textChanged but not textEdited, so the signal of a user's
        // typing is sent by hand. Without it the text would change with no sign of a user edit.
        Q_EMIT edit->textEdited(text);
    }

    // Counts the styles held in memory by the data module, not the rows of the table. The two
    // differ until the module reloads, which is how the tests below detect a reload.
    int styleCount() const { return int(module->dm->UserStyles.size()); }
};

} // namespace

TEST_F(ConfigurationWindow, OneWindowForTwoUsesOpeningOnGeneralSettings)
{
    TFConfiguration *w = openWindow();
    ASSERT_NE(w, nullptr);
    // The second way of opening must find the window that is already there. The loop then counts
    // the windows of this type, since comparing pointers alone would miss a second one.
    kest::core::ShowSingleForm<TFConfiguration>();
    int count = 0;
    for (QWidget *x : kest::core::ApplicationWindows())
        count += qobject_cast<TFConfiguration *>(x) != nullptr;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(window(), w);
    EXPECT_EQ(w->windowTitle(), "Configuration");
    EXPECT_EQ(w->PC->count(), 25);
    EXPECT_EQ(w->PC->currentIndex(), 18);
    EXPECT_EQ(w->NB->currentItem(), w->navItem("nbiGeneralConfig"));
    EXPECT_TRUE(w->navItem("nbiGeneralConfig")->isSelected());
    EXPECT_EQ(w->nbgMain->childCount(), 22);
    EXPECT_EQ(w->nbgSacem->childCount(), 2);
    EXPECT_EQ(w->nbgSacem->child(0)->text(0), "Rubriques SACEM");
    // This dataset is already open although its page has not been clicked, unlike the parities and
    // styles, which the next test finds closed at first.
    EXPECT_EQ(w->Trub->state(), DatasetState::Browse);
    // The item names are looked up one by one, so a failure prints the name of the item that is
    // disabled.
    for (const char *on : {"nbiSocietes", "nbiThirdParties", "nbiPeriods", "nbiParamsNumeriques", "nbiLocalParameters", "nbiParites", "nbiPersonalPrefs",
                           "nbiStyles", "nbiPROs", "nbiTranslations", "nbiAdvancedConfig", "nbiFolders",
                           "nbiAPIs", "nbiRubSacem", "nbiClients", "nbiTags", "nbiCountryGroups", "nbiFamilies",
                           "nbiDocTemplates", "nbiGesCo", "nbiLists", "nbiSacemCategoryGroups",
                           "nbiCondtionsRights"})
        EXPECT_TRUE(w->navItem(on)->flags() & Qt::ItemIsEnabled) << on;
    EXPECT_TRUE(Dialogs::shown().isEmpty());
}

TEST_F(ConfigurationWindow, ClicksShowTheItemsPageAndOpenItsDataEveryTime)
{
    TFConfiguration *w = openWindow();
    // The data of this page is opened by the click, not with the window. The styles must stay
    // closed after it, as a click opens the data of its own page.
    EXPECT_FALSE(w->fParites->isActive());
    click(w, "nbiParites");
    EXPECT_EQ(w->PC->currentIndex(), 2);
    EXPECT_TRUE(w->fParites->isActive());
    EXPECT_FALSE(w->TStyles->isActive());
    click(w, "nbiStyles");
    EXPECT_EQ(w->PC->currentIndex(), 8);
    EXPECT_TRUE(w->TStyles->isActive());
    // A second click opens again without losing a pending row.
    w->TStyles->append();
    // The row is left in insert on purpose: closing and reopening the dataset on the second click
    // would drop it and bring the state back to Browse.
    w->TStyles->setValue(QStringLiteral("libelle"), QStringLiteral("En cours"));
    click(w, "nbiStyles");
    EXPECT_EQ(w->TStyles->state(), DatasetState::Insert);
    click(w, "nbiRubSacem");
    EXPECT_EQ(w->PC->currentIndex(), 3);
    click(w, "nbiAPIs");
    EXPECT_EQ(w->PC->currentIndex(), 24);
}

TEST_F(ConfigurationWindow, OkWithNoPageOpenedAsksNothingReloadsStylesAndCloses)
{
    TFConfiguration *w = openWindow();
    // QPointer turns null when the window is destroyed, so it can be tested safely after the
    // close, where the plain pointer w would dangle.
    QPointer<TFConfiguration> guard(w);
    // Inserted behind the module's back, so the count taken next does not include it. It reaches
    // before + 1 only if OK reads the styles again.
    db.exec("INSERT INTO styles (libelle, textcolor) VALUES ('Rouge', 255)");
    const int before = styleCount();
    w->BOkClick();
    pump();
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
    EXPECT_EQ(styleCount(), before + 1);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(ConfigurationWindow, OkStopsAtAStyleWithoutLabelAfterStoringTheConfiguration)
{
    TFConfiguration *w = openWindow();
    QPointer<TFConfiguration> guard(w);
    click(w, "nbiParites");
    // A change on another page, left pending, shows how far OK gets before the style stops it.
    type(w, QStringLiteral("monnaie"), QStringLiteral("CHF"));
    click(w, "nbiStyles");
    w->TStyles->append();
    // This row is a probe: it is in the table but not in memory. As long as OK is stopped, the
    // count must stay at its old value, which proves that the styles were not reloaded.
    db.exec("INSERT INTO styles (libelle) VALUES ('Stockée à part')");
    const int before = styleCount();

    w->BOkClick();
    pump();
    ASSERT_FALSE(guard.isNull());
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Le champ libelle doit être renseigné"});
    // The currency is already stored although the window stays open: OK posts the configuration
    // before it reaches the styles, and the refusal does not undo it.
    EXPECT_EQ(db.scalar("SELECT monnaie FROM config"), "CHF");
    EXPECT_EQ(w->TStyles->state(), DatasetState::Insert);
    EXPECT_EQ(styleCount(), before);

    // Once corrected, OK stores the style and closes.
    w->TStyles->setValue(QStringLiteral("libelle"), QStringLiteral("Bleu"));
    Dialogs::resetScript();
    w->BOkClick();
    pump();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(db.scalar("SELECT count(*) FROM styles WHERE libelle = 'Bleu'"), "1");
    // Two more than before: the probe row inserted by SQL and the corrected style, both read by
    // the reload that now takes place.
    EXPECT_EQ(styleCount(), before + 2);
}

TEST_F(ConfigurationWindow, CancelWithAStyleInEditAsksAndKeepsItOnCancel)
{
    // The single row of the table, so the queries below can read it without a WHERE clause.
    db.exec("INSERT INTO styles (libelle) VALUES ('Ancien')");
    TFConfiguration *w = openWindow();
    QPointer<TFConfiguration> guard(w);
    click(w, "nbiStyles");
    w->TStyles->edit();
    w->TStyles->setValue(QStringLiteral("libelle"), QStringLiteral("Nouveau"));

    // Answering Cancel keeps the window open, the row in Edit and the table unchanged. The second
    // pass answers Yes to the same question, which posts the row and lets the window go.
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    w->BAnnulerClick();
    pump();
    ASSERT_FALSE(guard.isNull());
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Enregistrer les modifications apportées à ce style ?"});
    EXPECT_EQ(w->TStyles->state(), DatasetState::Edit);
    EXPECT_EQ(db.scalar("SELECT libelle FROM styles"), "Ancien");

    Dialogs::resetScript();
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    w->BAnnulerClick();
    pump();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(db.scalar("SELECT libelle FROM styles"), "Nouveau");
}

TEST_F(ConfigurationWindow, CloseAsksTheFourQuestionsInOrderWhateverTheAnswers)
{
    db.exec("INSERT INTO parites (code, codedest, taux) VALUES ('USD', 'EUR', 0.9);"
            "INSERT INTO rubriques (scode, code, nom, descr) VALUES ('0101', 101, 'Radio', 'Radio');"
            "INSERT INTO styles (libelle) VALUES ('Ancien')");
    // COALESCE makes a null currency readable as a marker, so the comparison after the close also
    // tells null from an empty text.
    const QString monnaie = db.scalar("SELECT COALESCE(monnaie, '<null>') FROM config");
    TFConfiguration *w = openWindow();
    QPointer<TFConfiguration> guard(w);
    click(w, "nbiParites");
    // Four edits are now left pending in turn: configuration, parity, rubric and style. None is
    // posted before the close, so each has its question to ask.
    type(w, QStringLiteral("monnaie"), QStringLiteral("JPY"));
    w->fParites->edit();
    w->fParites->setValue(QStringLiteral("taux"), 0.5);
    w->Trub->edit();
    w->Trub->setValue(QStringLiteral("descr"), QStringLiteral("Radio FM"));
    click(w, "nbiStyles");
    w->TStyles->edit();
    w->TStyles->setValue(QStringLiteral("libelle"), QStringLiteral("Nouveau"));

    // The answers are taken in the order of the questions. No leaves the currency as it was,
    // Cancel keeps the parity in Edit at 0.9, and both Yes answers still post their rows. A Cancel
    // therefore does not cut the series short, but it is enough to keep the window open.
    Dialogs::queueAnswers({"No", "Cancel", "Yes", "Yes"});
    w->close();
    pump();
    ASSERT_FALSE(guard.isNull());
    EXPECT_EQ(Dialogs::shownTexts(), QStringList({"Enregistrer les modifications apportées à la configuration ?",
                                                  "Enregistrer les modifications apportées à cette parité ?",
                                                  "Enregistrer les modifications apportées à cette rubrique ?",
                                                  "Enregistrer les modifications apportées à ce style ?"}));
    EXPECT_EQ(db.scalar("SELECT COALESCE(monnaie, '<null>') FROM config"), monnaie);
    EXPECT_EQ(w->fParites->state(), DatasetState::Edit);
    EXPECT_EQ(db.scalar("SELECT taux FROM parites"), "0.9");
    EXPECT_EQ(db.scalar("SELECT descr FROM rubriques"), "Radio FM");
    EXPECT_EQ(db.scalar("SELECT libelle FROM styles"), "Nouveau");
}

TEST_F(ConfigurationWindow, TheWindowComesBackWhereItWasLeft)
{
    TFConfiguration *w = openWindow();
    w->setGeometry(60, 70, 640, 480);
    w->BOkClick();
    pump();
    // The first window has to be gone, otherwise openWindow() could hand back the same one and the
    // stored place would not be tested.
    ASSERT_EQ(window(), nullptr);
    kest::registry::RegistryKey key(TFConfiguration::placeKey(), false);
    ASSERT_TRUE(key.isOpen());
    EXPECT_EQ(key.readInteger(QStringLiteral("Width")), 640);

    TFConfiguration *again = openWindow();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->size(), QSize(640, 480));
    // The stored place is the window's frame: the position comes back within its border.
    EXPECT_LE((again->pos() - QPoint(60, 70)).manhattanLength(), 8);
}

TEST_F(ConfigurationWindow, TheGeneralSettingsGridEditsTheConfigurationRowThatTheWindowPosts)
{
    TFConfiguration *w = openWindow();
    auto *grid = w->findChild<kest::ui::VerticalGrid *>(QStringLiteral("vgConfig"));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->row(QStringLiteral("stmt_usesubstatements")).hint,
              "Si vous établissez les décomptes des ayants droit de vos clients");
    ASSERT_TRUE(grid->setValue(QStringLiteral("prefixbackup"), QStringLiteral("Maison")));
    ASSERT_TRUE(grid->setValue(QStringLiteral("decagessa"), 1.1));
    // Setting values in the grid puts the shared configuration row in Edit without posting it; the
    // database gets them with OK.
    EXPECT_EQ(module->dm->fCfg->state(), DatasetState::Edit);
    // Enter and Tab go down the rows, over the categories, and leave the window open.
    QPointer<TFConfiguration> guard(w);
    grid->setFocus();
    // The starting row is chosen so that the next two key presses go to stmt_usesubstatements and
    // then messagebelowthreshold. OK must not be triggered by Enter here, unlike in the currency
    // box of the last test.
    grid->setCurrentRow(QStringLiteral("stmt_storeinsubdirbycompany"));
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_EQ(grid->currentRowName(), "stmt_usesubstatements");
    QTest::keyClick(grid, Qt::Key_Tab);
    EXPECT_EQ(grid->currentRowName(), "messagebelowthreshold");
    ASSERT_FALSE(guard.isNull());
    // This row is taller than an ordinary one by exactly one line of text in the grid's font.
    EXPECT_EQ(grid->rowHeight(QStringLiteral("messagebelowthreshold")),
              grid->rowHeight(QStringLiteral("prefixbackup")) + grid->fontMetrics().height());
    w->BOkClick();
    pump();
    // In SQL, joining with a null gives null, so this one comparison fails if either value was not
    // stored.
    EXPECT_EQ(db.scalar("SELECT prefixbackup || ' ' || decagessa FROM config"), "Maison 1.1");
}

TEST_F(ConfigurationWindow, ALanguageChangeTranslatesTheWindowAndEveryPage)
{
    auto &lm = kest::l10n::LanguageManager::instance();
    // Reads the translations from the source tree. The window is opened before the language
    // changes, so the test covers widgets that already exist rather than ones built in the new
    // language.
    lm.setSource(std::make_shared<kest::l10n::FileTranslationSource>(QStringLiteral(KEST_SOURCE_DIR "/data/lang")));
    TFConfiguration *w = openWindow();
    ASSERT_TRUE(lm.setLanguage(QStringLiteral("en")));
    EXPECT_EQ(w->navItem("nbiGeneralConfig")->text(0), "General");
    EXPECT_EQ(w->Bannuler->text(), "Cancel");
    EXPECT_EQ(w->vParites->columnDef(QStringLiteral("taux")).caption, "Coef.");
    EXPECT_EQ(w->vStyles->columnDef(QStringLiteral("isbold")).caption, "Bold");
    auto *grid = w->findChild<kest::ui::VerticalGrid *>(QStringLiteral("vgConfig"));
    EXPECT_EQ(grid->row(QStringLiteral("prefixbackup")).caption, "Backup prefix");
    // Searches all labels below the window by exact text, at any depth. The pages need not be
    // shown first, so labels on pages that were not clicked are covered too.
    auto labelled = [w](const char *text) {
        for (QLabel *l : w->findChildren<QLabel *>())
            if (l->text() == QLatin1String(text))
                return true;
        return false;
    };
    for (const char *text : {"User directory", "Mantis API token", "Zumvelo API URL", "Default currency"})
        EXPECT_TRUE(labelled(text)) << text;
    EXPECT_EQ(w->frmConfigAdvanced1->vAdvanced->columnDef(QStringLiteral("token")).caption, "Key");
    // Going back to French checks that the texts can be translated again from English, not just
    // once from their initial state.
    ASSERT_TRUE(lm.setLanguage(QStringLiteral("fr")));
    EXPECT_EQ(w->navItem("nbiGeneralConfig")->text(0), "Généralités");
    EXPECT_EQ(grid->row(QStringLiteral("prefixbackup")).caption, "Préfixe de sauvegarde");
}

TEST_F(ConfigurationWindow, EnterInABoxRunsOkAndEscapeRunsCancel)
{
    TFConfiguration *w = openWindow();
    QPointer<TFConfiguration> guard(w);
    click(w, "nbiParites");
    auto *monnaie = qobject_cast<QLineEdit *>(w->configEditor(QStringLiteral("monnaie")));
    ASSERT_NE(monnaie, nullptr);
    // Real key events emit textEdited themselves, so the type() helper is not needed here.
    QTest::keyClicks(monnaie, QStringLiteral("GBP"));
    QTest::keyClick(monnaie, Qt::Key_Return);
    pump();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(db.scalar("SELECT monnaie FROM config"), "GBP");

    w = openWindow();
    // The guard now follows the second window; it was null after the first one closed.
    guard = w;
    click(w, "nbiParites");
    monnaie = qobject_cast<QLineEdit *>(w->configEditor(QStringLiteral("monnaie")));
    QTest::keyClicks(monnaie, QStringLiteral("X"));
    // This answer must stay unused. If Escape did raise the question, Yes would store the extra X
    // and the last check on GBP would fail as well.
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    QTest::keyClick(monnaie, Qt::Key_Escape);
    pump();
    // Cancel drops the edit of the configuration row: nothing to ask.
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(db.scalar("SELECT monnaie FROM config"), "GBP");
}
