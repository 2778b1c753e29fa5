/*
 * Drives the settings window and its pages against a test database, then queries the tables to see
 * what was loaded and saved. Values land in two places: token/value rows in settings, and columns
 * of config that are edited through a dataset. A typical test seeds rows, opens the window, types
 * or clicks, closes it with OK or Cancel, calls pump() and compares. Cancel saves as OK does, so
 * several tests expect typed values in the tables after BAnnulerClick(). Seeding has to come
 * before the window or page is created, since the expected texts come from rows already stored by
 * then.
 */
#include "ConfigFixture.h"

#include "configuration/frameConfigAPIs.h"
#include "configuration/frameConfigAdvanced.h"
#include "configuration/frameConfigFolders.h"
#include "configuration/frameConfigPersonalPreferences.h"
#include "core/StoredPasswordCipher.h"
#include "core/Utils_Registry.h"
#include "core/zelPgConnect.h"
#include "platform/db/DatasetModel.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/MaskedLineEdit.h"
#include "statements/Zumvelo.h"

#include <QCheckBox>
#include <QStackedWidget>
#include <QLineEdit>
#include <QToolButton>

using kest::configuration::TFConfiguration;
using kest::ui::Dialogs;

namespace {

class SettingsPages : public kest::test::ConfigTest
{
protected:
    // The two helpers build tokens with different owners: api() starts from the database user,
    // user() from the test user. The suffix brings its own dot, so api(".email") gives the
    // database user followed by ".ZumveloAPI.email".
    static QString api(const char *suffix) { return kest::core::DbUser + ".ZumveloAPI" + QLatin1String(suffix); }
    static QString user(const char *suffix) { return kUser + QLatin1String(suffix); }

    // Imitates a user's typing. In Qt, setText() alone does not emit textEdited, so code listening
    // for user edits would miss the change; the signal is therefore emitted by hand, after the
    // text is in place.
    static void type(QLineEdit *edit, const QString &text)
    {
        edit->setText(text);
        Q_EMIT edit->textEdited(text);
    }
    static void type(kest::ui::MaskedLineEdit *edit, const QString &text)
    {
        edit->setText(text);
        Q_EMIT edit->textEdited(text);
    }
};

} // namespace

TEST_F(SettingsPages, TheFirstCloseCreatesTheUserAndWebApiSettings)
{
    openWindow()->BOkClick();
    pump();
    // The helper's result tells a missing row from a blank one: "token=" means the row exists with
    // no value, while "" means there is no row. Closing creates rows for the user and backup
    // folders but none for the catalogue export folder.
    EXPECT_EQ(settings(user(".userdir")), user(".userdir") + "=");
    EXPECT_EQ(settings(user(".BackupFolder")), user(".BackupFolder") + "=");
    EXPECT_EQ(settings(user(".folder_catalogexports")), "");
    EXPECT_EQ(settings(api(".email")), api(".email") + "=");
    // Even an untouched password goes through the cipher before it is stored. Comparing with a
    // fresh encryption works only while the cipher gives the same output for the same input.
    EXPECT_EQ(settings(api(".password")), api(".password") + "=" + kest::EncryptStoredPassword(QString()));
    // The page shows the address and port but never writes them.
    EXPECT_EQ(settings(api(".url")), "");
    EXPECT_EQ(settings(api(".port")), "");
}

TEST_F(SettingsPages, FoldersAndWebApiValuesAreStoredAlsoOnCancel)
{
    // The whole token is seeded in upper case, user part included, so both the page's lookup and
    // its later update must ignore case.
    db.exec(QStringLiteral("INSERT INTO settings (token, value) VALUES ('%1', 'old')").arg(user(".USERDIR").toUpper()));
    TFConfiguration *w = openWindow();
    EXPECT_EQ(w->frmConfigFolders1->EUserDir->text(), "old");
    type(w->frmConfigFolders1->EUserDir, QStringLiteral("/home/tester/kest"));
    type(w->frmConfigFolders1->EFolderCatalogExports, QStringLiteral("/srv/exports"));
    type(w->frmConfigAPIs1->EEmail, QStringLiteral("me@example.org"));
    type(w->frmConfigAPIs1->EPassword, QStringLiteral("sé\"cret"));
    w->BAnnulerClick();
    pump();
    // A fatal check, because the second half proves nothing unless the first window is gone and
    // the next one loads its values from the table.
    ASSERT_EQ(window(), nullptr);
    // A token stored in other letter case is updated, not doubled.
    EXPECT_EQ(settings(user(".userdir")), user(".USERDIR").toUpper() + "=/home/tester/kest");
    EXPECT_EQ(settings(user(".folder_catalogexports")), user(".folder_catalogexports") + "=/srv/exports");
    EXPECT_EQ(settings(api(".email")), api(".email") + "=me@example.org");
    EXPECT_NE(settings(api(".password")).indexOf(kest::EncryptStoredPassword(QStringLiteral("sé\"cret"))), -1);

    // The password reads back as typed.
    TFConfiguration *again = openWindow();
    EXPECT_EQ(again->frmConfigAPIs1->EPassword->text(), "sé\"cret");
    EXPECT_EQ(again->frmConfigAPIs1->EEmail->text(), "me@example.org");
    EXPECT_EQ(again->frmConfigFolders1->EFolderCatalogExports->text(), "/srv/exports");
}

TEST_F(SettingsPages, AnUnreadableStoredPasswordShowsEmptyAndStaysUntilRetyped)
{
    // The asterisk is outside the base64 alphabet, so this value cannot be decoded.
    db.exec(QStringLiteral("INSERT INTO settings (token, value) VALUES ('%1', 'not*base64')").arg(api(".password")));
    TFConfiguration *w = openWindow();
    EXPECT_EQ(w->frmConfigAPIs1->EPassword->text(), "");
    EXPECT_TRUE(Dialogs::shown().isEmpty());
    // Closing without touching the box must not replace the stored text with an encrypted blank.
    // Only the retyped password in the second window overwrites it.
    w->BOkClick();
    pump();
    EXPECT_EQ(settings(api(".password")), api(".password") + "=not*base64");

    TFConfiguration *again = openWindow();
    type(again->frmConfigAPIs1->EPassword, QStringLiteral("nouveau"));
    again->BOkClick();
    pump();
    EXPECT_EQ(settings(api(".password")), api(".password") + "=" + kest::EncryptStoredPassword(QStringLiteral("nouveau")));
}

TEST_F(SettingsPages, AddressAndPortShowTheirSettingOrTheDefaults)
{
    struct Case {
        const char *name;
        // A null address means neither row is inserted, so the port of that case is not used.
        const char *url;  // nullptr: no setting
        const char *port;
        QString shownUrl;
        QString shownPort;
    };
    // The default address is a global shared with other tests. It is put back at the end, which is
    // reached even after a failed check because the loop uses only non-fatal EXPECT macros; an
    // ASSERT here would return early and leave the changed value behind.
    const QString saved = kest::statements::ZuV0Url;
    kest::statements::ZuV0Url = QStringLiteral("https://v0.example.invalid");
    const QString builtIn = kest::statements::ZuV0Url;
    const Case cases[] = {
        {"none stored", nullptr, nullptr, builtIn, "443"},
        {"blank address, port 0", "  ", "0", builtIn, "443"},
        {"both stored", "https://api.example.org", "8443", "https://api.example.org", "8443"},
        {"port not a number", "https://x.example", "abc", "https://x.example", "443"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's rows, which would otherwise hide the defaults.
        db.exec("DELETE FROM settings");
        if (c.url)
            db.exec(QStringLiteral("INSERT INTO settings (token, value) VALUES ('%1', '%2'), ('%3', '%4')")
                        .arg(api(".url"), QLatin1String(c.url), api(".port"), QLatin1String(c.port)));
        kest::configuration::TfrmConfigAPIs page;
        EXPECT_EQ(page.EUrlZumvelo->text(), c.shownUrl);
        EXPECT_EQ(page.EPortNumber->text(), c.shownPort);
        EXPECT_TRUE(page.EUrlZumvelo->isReadOnly());
    }
    kest::statements::ZuV0Url = saved;
}

TEST_F(SettingsPages, SecretBoxesStayMaskedUntilRevealed)
{
    TFConfiguration *w = openWindow();
    for (kest::ui::MaskedLineEdit *box : {w->frmConfigAPIs1->cxDBTextEdit2, w->frmConfigAPIs1->EPassword,
                                          w->frmConfigPersonalPreferences1->EMantisToken}) {
        EXPECT_EQ(box->lineEdit()->echoMode(), QLineEdit::Password);
        box->revealButton()->click();
        EXPECT_EQ(box->lineEdit()->echoMode(), QLineEdit::Normal);
        box->revealButton()->click();
        EXPECT_EQ(box->lineEdit()->echoMode(), QLineEdit::Password);
    }
    // The society password goes into the configuration row, posted by the window.
    type(w->frmConfigAPIs1->cxDBTextEdit1, QStringLiteral("soc-login"));
    type(w->frmConfigAPIs1->cxDBTextEdit2, QStringLiteral("soc-pass"));
    w->BOkClick();
    pump();
    // In SQL, joining with NULL gives NULL, so the check fails if either column was left unset.
    EXPECT_EQ(db.scalar("SELECT apicontratssacem_login || ' ' || apicontratssacem_password FROM config"),
              "soc-login soc-pass");
}

TEST_F(SettingsPages, PreferencesAreWrittenOnlyOnceThePageWasOpened)
{
    kest::core::WriteUserConfigBool(QStringLiteral("Period_ViewDates"), true);
    kest::core::WriteUserConfigString(QStringLiteral("MantisToken"), QStringLiteral("tok-1"));
    TFConfiguration *w = openWindow();
    // The preferences page has not been opened yet, so this change must be dropped. Otherwise
    // closing would overwrite the stored true with false and create entries for the other boxes.
    w->frmConfigPersonalPreferences1->EPeriodViewDates->setChecked(false);
    w->BOkClick();
    pump();
    EXPECT_TRUE(kest::core::ReadUserConfigBool(QStringLiteral("Period_ViewDates")));
    EXPECT_FALSE(kest::core::UserConfigValueExists(QStringLiteral("Period_ViewPeriods")));

    w = openWindow();
    click(w, "nbiPersonalPrefs");
    EXPECT_EQ(w->PC->currentIndex(), 5);
    auto *prefs = w->frmConfigPersonalPreferences1;
    EXPECT_TRUE(prefs->EPeriodViewDates->isChecked());
    EXPECT_FALSE(prefs->EPeriodViewPeriods->isChecked());
    EXPECT_EQ(prefs->EMantisToken->text(), "tok-1");
    prefs->EPeriodViewSACEMDistNumber->setChecked(true);
    // Plain setText() is enough here, without the textEdited signal that type() adds: the new
    // token is still expected in storage after closing.
    prefs->EMantisToken->setText(QStringLiteral("tok-2"));
    w->BAnnulerClick();
    pump();
    EXPECT_TRUE(kest::core::ReadUserConfigBool(QStringLiteral("Period_ViewDates")));
    EXPECT_TRUE(kest::core::ReadUserConfigBool(QStringLiteral("Period_ViewSACEMDistNumber")));
    // Once the page was opened, closing writes unchanged boxes too: this one was never ticked, yet
    // its entry now exists.
    EXPECT_TRUE(kest::core::UserConfigValueExists(QStringLiteral("Period_ViewPeriods")));
    EXPECT_EQ(kest::core::ReadUserConfigString(QStringLiteral("MantisToken")), "tok-2");
}

TEST_F(SettingsPages, TheAdvancedListShowsDottedTokensReadOnlyAndDeletesAtOnce)
{
    // Inserted out of order and with one undotted token, to show that the list sorts by token and
    // leaves AUDIT_ACTIVE out. The count of two holds because the window has not been closed yet;
    // closing would add dotted rows of its own.
    db.exec("INSERT INTO settings (token, value) VALUES ('b.second', '2'), ('AUDIT_ACTIVE', 'YES'), "
            "('a.first', '1')");
    TFConfiguration *w = openWindow();
    click(w, "nbiAdvancedConfig");
    auto *page = w->frmConfigAdvanced1;
    kest::ui::DataGrid *g = page->vAdvanced;
    ASSERT_EQ(g->rowCount(), 2);
    EXPECT_EQ(g->displayText(0, QStringLiteral("token")), "a.first");
    EXPECT_EQ(g->displayText(1, QStringLiteral("token")), "b.second");
    EXPECT_TRUE(g->columnDef(QStringLiteral("token")).edit.readOnly);
    EXPECT_TRUE(g->columnDef(QStringLiteral("value")).edit.readOnly);
    EXPECT_EQ(g->columnDef(QStringLiteral("token")).caption, "Clé");
    // A second click does not read the list twice over.
    click(w, "nbiAdvancedConfig");
    EXPECT_EQ(g->rowCount(), 2);

    // Focus is set by source row, so displayed row 1, "b.second", is translated first.
    g->setFocusedSourceRow(g->sourceRow(1));
    g->navigator()->click(kest::ui::GridNavigator::Delete);
    EXPECT_TRUE(Dialogs::shown().isEmpty());
    EXPECT_EQ(db.scalar("SELECT count(*) FROM settings WHERE token = 'b.second'"), "0");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM settings WHERE token = 'AUDIT_ACTIVE'"), "1");
    // On failure the message shows the query's record count, the dataset's row count and whether
    // the grid still uses that dataset as its model, which tells where the deleted row lingered.
    EXPECT_EQ(g->rowCount(), 1) << page->q->recordCount() << " " << page->ds->rowCount() << " " << (g->model() == static_cast<QAbstractItemModel *>(page->ds));
}

TEST_F(SettingsPages, BrowsingForAFolderActsAsTyping)
{
    TFConfiguration *w = openWindow();
    auto *folders = w->frmConfigFolders1;
    // The answer must be queued before the handler runs, since the handler asks for the folder
    // during the call.
    Dialogs::queueAnswer(QStringLiteral("/srv/templates"));
    folders->EFolderCatalogExportsPropertiesButtonClick(folders->cxDBButtonEdit2);
    EXPECT_EQ(folders->cxDBButtonEdit2->text(), "/srv/templates");
    // Picking a folder must put the configuration dataset into edit state, as typing would; that
    // is what lets the closing window post the new path.
    EXPECT_EQ(module->dm->fCfg->state(), kest::db::DatasetState::Edit);
    // A cancelled choice leaves the box as it was. The same handler serves several boxes and works
    // on the one passed to it.
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    folders->EFolderCatalogExportsPropertiesButtonClick(folders->EBackupDir);
    EXPECT_EQ(folders->EBackupDir->text(), "");
    w->BOkClick();
    pump();
    EXPECT_EQ(db.scalar("SELECT path_documenttemplates FROM config"), "/srv/templates");
}
