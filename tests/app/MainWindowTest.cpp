// The main window: its first show (normal, fatal, backup run), its commands,
// skins and palettes, tab mode, the language switch, the window's place, the
// constraint check and the status lines of its background.
#include "AppFixture.h"
#include "HttpsTestServer.h"

#include "app/Main.h"
#include "configuration/Configuration.h"
#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "core/zelPgConnect.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/MenuOwner.h"
#include "platform/ui/Ribbon.h"
#include "platform/ui/SkinController.h"
#include "tools/Backup.h"
#include "tools/HitParade.h"
#include "tools/DroitsCollectesParCompte.h"
#include "tools/AnalyseCopiePrivee.h"
#include "tools/AnalyseSegmentation.h"
#include "tools/CheckRI.h"
#include "tools/zelMantis.h"
#include "tools/CalcNetBrut.h"
#include "tools/CalcRepart.h"
#include "tools/PrepareOeuFilms.h"
#include "tools/RecetteOeuPeriode.h"
#include "tools/RentabiliteOeuvres.h"
#include "tools/PgSQLquery.h"
#include "importing/ImportCataloguesWizard.h"
#include "listviews/ListRights.h"
#include "platform/db/MemTable.h"
#include "tools/zelQueryEditor.h"
#include "statements/DecomptesV10.h"
#include "groups/AnalyseSacemParGroupes.h"
#include "groups/ImprimeExploitationsPubs_Liste.h"
#include "groups/ListeExploitationsFilms.h"
#include "groups/ListeGroupesDisques.h"
#include "exporting/window/ExportCatalogueV3.h"
#include "importing/ImportDroits.h"
#include "importing/ListeImports.h"
#include "platform/report/ReportPreview.h"

#include "TestDatabase.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QImage>
#include <QMdiSubWindow>
#include <QMenu>
#include <QToolButton>
#include <QSet>
#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>

using namespace kest::core;
using kest::app::TFMain;
using kest::registry::RegistryKey;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;
using kest::ui::Dialogs;
using kest::ui::SkinController;

namespace {

// A resource string of a core unit, to see it follow the language switch.
kest::core::ResourceString greeting("@MainWindowTest.Greeting", "Bonjour");

// The program's registry key. It lies below Software\Zel, which the base set-up deletes, so each
// test starts without stored skin, language or window places.
const QString Prefix = QStringLiteral("Software\\Zel\\DiDedi");

// Tests that need data call connectDatabase() first; the others show the window without a
// connection. The first show does the start-up work: fatal error, backup run, language, skin,
// constraint and version checks. Globals, settings, registry values and queued answers must
// therefore be in place before showWindow().
class MainWindowTest : public kest::test::AppTest
{
protected:
    /// A database of the test's own, its start-up constraints already validated,
    /// and the central data module connected to it.
    void connectDatabase()
    {
        // Loops call this once per case, so the old state is taken down first: the module with its
        // connection, then the pointer to it, then the database. A window from an earlier case
        // must already be destroyed, because it works through DM.
        module.reset();
        DM = nullptr;
        db.reset();
        db = std::make_unique<TestDatabase>();
        kest::test::validateAllConstraints(*db);
        module = std::make_unique<ConnectedModule>(*db);
        DM = module->dm.get();
        DM->fCfg->open(); // the configuration row, as the start opens it
        // Forgets whatever dialogs the connection produced, so that a test sees only those of its
        // own window. Answers have to be queued after this point.
        Dialogs::resetScript();
    }

    // The start-up work is finished when this returns. The window handed back may be hidden: a
    // fatal start and a backup run both end that way, and the recorded exit handler does not stop
    // the test.
    std::unique_ptr<TFMain> showWindow()
    {
        auto window = std::make_unique<TFMain>();
        window->show();
        return window;
    }

    // Reads one row of the settings table by its full token. In these tests the tokens start with
    // "NotUniqueYet", because the test database has no identifier of its own yet.
    QString setting(const QString &name) const
    {
        return db->scalar(QStringLiteral("SELECT value FROM settings WHERE token = '") + name + u'\'');
    }

    // A plain insert with both texts pasted into the statement: they must hold no single quote.
    // Call it before showWindow(), which is when the settings are read.
    void storeSetting(const QString &name, const QString &value) const
    {
        db->exec(QStringLiteral("INSERT INTO settings (token, value) VALUES ('%1', '%2')").arg(name, value));
    }

    // A missing key gives "<no key>", which keeps it apart from a key that exists but holds an
    // empty value or lacks the name asked for.
    static QString registryString(const QString &key, const QString &name)
    {
        RegistryKey k(key, false);
        return k.isOpen() ? k.readString(name) : QStringLiteral("<no key>");
    }

    // Declared before module, so destroyed after it: the connection closes before the database
    // goes.
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ConnectedModule> module;
};

// ---------------------------------------------------------------- first show

TEST_F(MainWindowTest, FirstShowOnAFreshInstallation)
{
    connectDatabase();
    auto window = showWindow();

    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(exitCodes.isEmpty());
    // The title is made of the program name, the full version with its build number, and the name
    // of the connected database; the version button below shows the version without the build
    // number.
    EXPECT_EQ(window->windowTitle(), "Le Kest - 12.000.35g.2813  - " + db->name());
    EXPECT_EQ(window->dxRibbon1->currentTab(), "rtMain");
    EXPECT_TRUE(window->isMaximized());
    EXPECT_EQ(window->action(QStringLiteral("BDiDediVersion"))->text(), "12.000.35g");
    // A long database name is shortened on its button and given whole by its tip.
    const QString shown = window->action(QStringLiteral("StaticDB"))->text();
    // The character 0x2026 is the ellipsis. Test databases have long names beginning with KES, so
    // the button must show the start of the name and the mark of the cut.
    EXPECT_TRUE(shown.startsWith("KES") && shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(window->action(QStringLiteral("StaticDB"))->toolTip(), db->name());
    EXPECT_FALSE(window->action(QStringLiteral("StaticPGVersion"))->text().isEmpty());
    // No skin anywhere: the default one is applied and stored in both places.
    EXPECT_EQ(SkinController::instance().skinName(), "Office2007Blue");
    EXPECT_EQ(registryString(Prefix, QStringLiteral("SkinName")), "Office2007Blue");
    EXPECT_EQ(setting(QStringLiteral("NotUniqueYet.skinname")), "Office2007Blue");
    // The palette button is hidden because the default skin offers a single palette, which leaves
    // nothing to choose.
    EXPECT_FALSE(window->action(QStringLiteral("bPalettes"))->isVisible());
    // Nothing to validate: no question, every line in its place.
    EXPECT_TRUE(Dialogs::shown().isEmpty());
    // No update check was made: nothing is said of the version.
    EXPECT_EQ(window->statusTexts(),
              QStringList({"Toutes les contraintes sont validées", "Audit actif",
                           "Cette base de données n'a pas encore d'identifiant unique : demandez-le à "
                           "support@zel.invalid"}));
}

TEST_F(MainWindowTest, AFatalStartEndsTheProgramAtTheFirstShow)
{
    // The start could not connect: no data module session at all.
    FatalStartError = true;
    // The first show sees the fatal error before anything else: it asks for an end with code 1 and
    // stays hidden. No constraint check takes place, so its text remains empty and no dialog
    // appears.
    auto window = showWindow();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(exitCodes, QList<int>{1});
    EXPECT_TRUE(Dialogs::shown().isEmpty());
    EXPECT_TRUE(kest::app::UnvalidatedConstraintsText.isEmpty());
}

TEST_F(MainWindowTest, ABackupRunMakesTheBackupAndClosesTheWindow)
{
    connectDatabase();
    // A backup name on the data module turns the first show into a backup run: the runner gets the
    // name unchanged and the window closes itself afterwards.
    DM->BackupName = QStringLiteral("/backups/kest.backup");
    QStringList backups;
    // The runner is static and refers to a local list, so it must not be called after this test.
    // The base set-up of the next test replaces it.
    TFMain::setBackupRunner([&](const QString &file) { backups.append(file); });
    auto window = showWindow();
    EXPECT_EQ(backups, QStringList{"/backups/kest.backup"});
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, TheBackupSwitchBacksUpUnderTheStartStampAndEndsTheRun)
{
    connectDatabase();
    // A program folder of the test's own, holding the build's pg_dump.
    QTemporaryDir program;
    ASSERT_TRUE(program.isValid());
    // The shared program folder holds pg_dump as a link. Its target is resolved first, so that the
    // new link points at the tool itself rather than at another link.
    const QString tool = QFile::symLinkTarget(kest::test::programFolder() + QStringLiteral("/pg_dump"));
    ASSERT_TRUE(QFile::link(tool, program.filePath(QStringLiteral("pg_dump"))));
    // Paths are built by appending to ProgramFolder, so it has to end with a slash.
    ProgramFolder = program.path() + u'/';
    // %DATE% is replaced while the switches are parsed, not when the backup runs. Taking the time
    // just before and just after that call gives the range in which the stamp must lie, even if
    // the second changes in between.
    const QString before = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    DM->ParseStartSwitches({QStringLiteral("backup=nightly_%DATE%")});
    const QString after = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    TFMain::setBackupRunner(nullptr); // the program's own: the backup window

    auto window = showWindow();

    const QStringList written = QDir(program.path()).entryList({QStringLiteral("nightly_*.backup")});
    ASSERT_EQ(written.size(), 1) << Dialogs::shownTexts().join(u'\n').toStdString();
    // "nightly_" is 8 characters long and the stamp 15: eight digits, a hyphen and six digits.
    // With this fixed width, most significant part first, comparing the texts compares the times.
    const QString stamp = written[0].mid(8, 15);
    EXPECT_TRUE(stamp >= before && stamp <= after) << written[0].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^nightly_\\d{8}-\\d{6}\\.backup$")).match(written[0]).hasMatch());
    EXPECT_EQ(shownOfKind(QStringLiteral("alert")), QStringList{program.filePath(written[0])});
    EXPECT_FALSE(window->isVisible());
    // The backup window lived only for the run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_EQ(w->objectName() == u"FBackup" && w->isVisible(), false);
}

// ---------------------------------------------------------------- commands

TEST_F(MainWindowTest, TheBackupCommandOpensOneBackupWindow)
{
    connectDatabase();
    auto window = showWindow();
    window->action(QStringLiteral("aBackup"))->trigger();
    window->action(QStringLiteral("aBackup"))->trigger();
    int backups = 0;
    // The sub-windows are only frames; the form is the frame's widget. The cast gives null for
    // every other kind of window, so just the backup forms are counted. The second trigger must
    // have reused the first form.
    for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
        backups += qobject_cast<kest::tools::TFBackup *>(sub->widget()) ? 1 : 0;
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(window->MdiClient->activeSubWindow()->widget()->windowTitle(), "Sauvegarde");
}

TEST_F(MainWindowTest, TheQueryCommandOpensANewEditorEachTime)
{
    connectDatabase();
    auto window = showWindow();
    window->action(QStringLiteral("aRequeteSQL2"))->trigger();
    window->action(QStringLiteral("aRequeteSQL2"))->trigger();
    QList<kest::tools::TFzelQueryEditor *> editors;
    for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
        if (auto *e = qobject_cast<kest::tools::TFzelQueryEditor *>(sub->widget()))
            editors.append(e);
    // Unlike most commands, this one never reuses its window: two triggers give two independent
    // editors.
    ASSERT_EQ(editors.size(), 2);
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(u'|').toStdString();
    kest::tools::TFzelQueryEditor *e = editors.first();
    EXPECT_EQ(e->windowTitle(), "Éditeur de requêtes");
    EXPECT_EQ(e->QueriesPath, kest::core::ProgramFolder + "Requetes");
    EXPECT_EQ(e->DefaultExtension, "sql");
    EXPECT_EQ(kest::tools::OfficialPrefix, "DIDEDI_");
    EXPECT_EQ(e->FLookups.Count(), 13);
    // The type chooser offers the 13 lookups declared by the main window plus the five basic types
    // int, str, dat, dbl and boo, which makes 18.
    EXPECT_EQ(e->vtTypes->recordCount(), 18);
    const kest::tools::TLookup *tor = e->FLookups.findByName(QStringLiteral("lu_tor_roy"));
    ASSERT_NE(tor, nullptr);
    // The lookup statements are built with the current language written into them, which is French
    // in this test.
    EXPECT_TRUE(tor->sql.contains("language='fr'")) << tor->sql.toStdString();
    // Every lookup statement runs on the schema.
    for (int i = 0; i < e->FLookups.Count(); ++i) {
        // Opening sends the statement to the server, so a misspelt table or column in any lookup
        // throws here. The typ in the message tells which one failed.
        kest::db::PgQuery q(DM->PgConnection1);
        q.setSql(e->FLookups.Items(i).sql);
        EXPECT_NO_THROW(q.open()) << e->FLookups.Items(i).typ.toStdString();
    }
    // The editor has a second connection of its own, separate from the one of the data module, and
    // it must already be open when the window appears.
    EXPECT_TRUE(e->ThreadConnection && e->ThreadConnection->isConnected());
    for (auto *editor : editors)
        editor->close();
}

TEST_F(MainWindowTest, TheLegacyGroupCommandsEachOpenOneWindow)
{
    connectDatabase();
    auto window = showWindow();
    struct Case {
        const char *action;
        const char *title;
        std::function<bool(QWidget *)> is;
    };
    // Each row pairs a command with its title and a test for its class. Windows of earlier rows
    // stay open, so the count has to pick out one class. The title is read from the active window,
    // so the second trigger must also bring the existing one to the front.
    const Case cases[] = {
        {"aGroupesDisques", "Liste des groupes de disques",
         [](QWidget *w) { return qobject_cast<kest::groups::TFListeGroupesDisques *>(w) != nullptr; }},
        {"aListeExploitationsFilms", "Liste des exploitations cinématographiques",
         [](QWidget *w) { return qobject_cast<kest::groups::TFListeExploitFilms *>(w) != nullptr; }},
        {"aImprimeListeExploitPubs", "Liste des exploitations",
         [](QWidget *w) { return qobject_cast<kest::groups::TFImprimeExploitationsPubs_Liste *>(w) != nullptr; }},
        {"aAnalyseRentreesSACEMpargroupes", "Analyse des rentrées SACEM par groupes",
         [](QWidget *w) { return qobject_cast<kest::groups::TFAnalyseSacemParGroupes *>(w) != nullptr; }},
        {"aImprimerDecomptes", "Décomptes de royalties",
         [](QWidget *w) { return qobject_cast<kest::statements::TFDecomptesV10 *>(w) != nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        window->action(QString::fromLatin1(c.action))->trigger();
        window->action(QString::fromLatin1(c.action))->trigger();
        int count = 0;
        for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
            count += c.is(sub->widget()) ? 1 : 0;
        EXPECT_EQ(count, 1);
        EXPECT_EQ(window->MdiClient->activeSubWindow()->widget()->windowTitle(), QString::fromUtf8(c.title));
    }
}

// These four commands share one window class and differ by the kind of group listed, so the
// windows are told apart by their titles. Two triggers give two windows of each kind.
TEST_F(MainWindowTest, TheGroupsCommandsOpenANewListOfTheirKindAtEachUse)
{
    connectDatabase();
    auto window = showWindow();
    const std::pair<const char *, const char *> cases[] = {
        {"aGroupesOeuvres", "Liste des groupes d'œuvres"},
        {"aListeFILM", "Liste des films"},
        {"aListeDIS", "Liste des disques"},
        {"aListeRecueils", "Liste des recueils"},
    };
    for (const auto &[action, title] : cases) {
        SCOPED_TRACE(action);
        window->action(QString::fromLatin1(action))->trigger();
        window->action(QString::fromLatin1(action))->trigger();
        int count = 0;
        for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
            count += sub->widget()->windowTitle() == QString::fromUtf8(title) ? 1 : 0;
        EXPECT_EQ(count, 2);
    }
}

// The second trigger has to find the open export window and activate it: one window of the class
// remains, and it is the active one.
TEST_F(MainWindowTest, TheCatalogueExportOpensOnce)
{
    connectDatabase();
    auto window = showWindow();
    window->action(QStringLiteral("aCatalogExportv3"))->trigger();
    window->action(QStringLiteral("aCatalogExportv3"))->trigger();
    int count = 0;
    for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
        count += qobject_cast<kest::exporting::TFExportCatalogueV3 *>(sub->widget()) ? 1 : 0;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(window->MdiClient->activeSubWindow()->widget()->windowTitle(), QStringLiteral("Export de catalogue"));
}

TEST_F(MainWindowTest, TheRightsImportOpensOnce)
{
    connectDatabase();
    auto window = showWindow();
    window->action(QStringLiteral("aImportDroits"))->trigger();
    window->action(QStringLiteral("aImportDroits"))->trigger();
    int count = 0;
    for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
        count += qobject_cast<kest::importing::TFImportDroits *>(sub->widget()) ? 1 : 0;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(window->MdiClient->activeSubWindow()->widget()->windowTitle(), QStringLiteral("Import de droits"));
}

TEST_F(MainWindowTest, TheImportsListOpensOnce)
{
    connectDatabase();
    auto window = showWindow();
    window->action(QStringLiteral("aListeImports"))->trigger();
    window->action(QStringLiteral("aListeImports"))->trigger();
    int count = 0;
    for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
        count += qobject_cast<kest::importing::TFImports *>(sub->widget()) ? 1 : 0;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(window->MdiClient->activeSubWindow()->widget()->windowTitle(), QStringLiteral("Liste des imports"));
    // Opening the list on an empty database must not raise a message either.
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
}

TEST_F(MainWindowTest, TheCatalogueImportOpensOnce)
{
    connectDatabase();
    auto window = showWindow();
    window->action(QStringLiteral("aImportCatalogues"))->trigger();
    window->action(QStringLiteral("aImportCatalogues"))->trigger();
    int count = 0;
    for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
        count += qobject_cast<kest::importing::TFImportCatalogues *>(sub->widget()) ? 1 : 0;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(window->MdiClient->activeSubWindow()->widget()->windowTitle(), QStringLiteral("Import de catalogues"));
}

TEST_F(MainWindowTest, TheIntegrityChecksOpenOnceAndTheBugReportNeedsAToken)
{
    connectDatabase();
    auto window = showWindow();
    window->action(QStringLiteral("aCheckRI"))->trigger();
    window->action(QStringLiteral("aCheckRI"))->trigger();
    int count = 0;
    for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
        count += qobject_cast<kest::tools::TFCheckRI *>(sub->widget()) ? 1 : 0;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(window->MdiClient->activeSubWindow()->widget()->windowTitle(),
              QStringLiteral("Test de l'intégrité référentielle"));

    // This local list hides the fixture's member of the same name, which records opened files;
    // here it holds one line per bug report dialog.
    QStringList opened;
    // Takes the place of showing the dialog: it notes the address, project and title the command
    // has prepared, separated by bars, and returns at once.
    kest::tools::SetMantisDialogRunner([&opened](kest::tools::TFMantis &d) {
        opened << d.Url + u'|' + d.Project + u'|' + d.windowTitle();
    });
    Dialogs::resetScript();
    // An empty token makes the command stop with a message before any dialog is prepared, so the
    // runner must not have been called.
    kest::core::WriteUserConfigString(QStringLiteral("MantisToken"), QString());
    window->action(QStringLiteral("aMantis"))->trigger();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(shownOfKind(QStringLiteral("message")),
              QStringList{"Vous devez configurer un jeton d'API pour Mantis. "
                          "[URL=https://wiki.zel.invalid/doku.php?id=lekest:mantis]Cet article pourrait vous "
                          "intéresser[/URL]"});

    Dialogs::resetScript();
    kest::core::WriteUserConfigString(QStringLiteral("MantisToken"), QStringLiteral("Tk-1"));
    window->action(QStringLiteral("aMantis"))->trigger();
    EXPECT_EQ(opened, QStringList{"https://mantis.zel.invalid/api/rest/issues|Kest 12|Créer un ticket Mantis - Kest 12"});
    EXPECT_TRUE(Dialogs::shown().isEmpty());
    // The runner refers to the local list, so it has to be removed before the list goes out of
    // scope.
    kest::tools::SetMantisDialogRunner({});
}

TEST_F(MainWindowTest, TheReceiptsReportAndTheCalculatorsOpenTheirWindows)
{
    connectDatabase();
    auto window = showWindow();
    // The argument only carries the type: a null pointer of the wanted class goes in, its type is
    // taken and it is never dereferenced. Removing the pointer gives the class for the cast.
    auto count = [&](auto *typeTag) {
        using Form = std::remove_pointer_t<decltype(typeTag)>;
        int n = 0;
        for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
            n += qobject_cast<Form *>(sub->widget()) ? 1 : 0;
        return n;
    };
    // All the commands are triggered twice before any counting, so each count also shows that the
    // windows do not disturb one another.
    for (const char *name : {"aRecettesOeuPeriode", "aCalculetteNetBrut", "aCalculetteRepart", "aAnalyseCopiePrivee"}) {
        window->action(QString::fromLatin1(name))->trigger();
        window->action(QString::fromLatin1(name))->trigger();
    }
    // The receipts report and the distribution calculator exist once; each use
    // of the net/gross calculator makes a new one.
    EXPECT_EQ(count(static_cast<kest::tools::TFRecetteOeuPeriode *>(nullptr)), 1);
    EXPECT_EQ(count(static_cast<kest::tools::TFCalcRepart *>(nullptr)), 1);
    EXPECT_EQ(count(static_cast<kest::tools::TFCalcNetBrut *>(nullptr)), 2);
    EXPECT_EQ(count(static_cast<kest::tools::TFAnalyseCopiePrivee *>(nullptr)), 1);
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
}

TEST_F(MainWindowTest, TheFilmAndOriginAnalysesOpenTheirWindowOnce)
{
    connectDatabase();
    auto window = showWindow();
    for (const char *name : {"aListeOeuDEPpurs", "aAnalyseParPeriodeEtProvenance"}) {
        window->action(QString::fromLatin1(name))->trigger();
        window->action(QString::fromLatin1(name))->trigger();
    }
    int films = 0, origins = 0;
    for (QMdiSubWindow *sub : window->MdiClient->subWindowList()) {
        films += qobject_cast<kest::tools::TFPrepareOeuFilms *>(sub->widget()) ? 1 : 0;
        origins += qobject_cast<kest::tools::TFAnalyseSegmentation *>(sub->widget()) ? 1 : 0;
    }
    EXPECT_EQ(films, 1);
    EXPECT_EQ(origins, 1);
}

TEST_F(MainWindowTest, TheWorksProfitabilityCommandOpensOneWindowWithoutMaximiseButton)
{
    connectDatabase();
    auto window = showWindow();
    window->action(QStringLiteral("aCalculRentabiliteOeuvres"))->trigger();
    window->action(QStringLiteral("aCalculRentabiliteOeuvres"))->trigger();
    QList<QMdiSubWindow *> subs;
    for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
        if (qobject_cast<kest::tools::TFRentabiliteOeuvres *>(sub->widget()))
            subs << sub;
    ASSERT_EQ(subs.size(), 1);
    // The flag belongs to the frame in the document area, not to the form inside it, so the frames
    // are collected rather than just counted.
    EXPECT_FALSE(subs[0]->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
}

TEST_F(MainWindowTest, TheOlderSqlCommandOpensANewToolEachTime)
{
    connectDatabase();
    auto window = showWindow();
    window->action(QStringLiteral("aRequeteSQL"))->trigger();
    window->action(QStringLiteral("aRequeteSQL"))->trigger();
    int tools = 0;
    for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
        tools += qobject_cast<kest::tools::TFRequeteSQL *>(sub->widget()) ? 1 : 0;
    // The older SQL tool follows the same rule as the query editor: each use makes a new window,
    // so two triggers leave two.
    EXPECT_EQ(tools, 2);
    EXPECT_EQ(window->MdiClient->activeSubWindow()->widget()->windowTitle(), "Requête SQL");
}

TEST_F(MainWindowTest, TheRightsListOpensOnce)
{
    connectDatabase();
    auto window = showWindow();
    window->action(QStringLiteral("aListRights"))->trigger();
    window->action(QStringLiteral("aListRights"))->trigger();
    int count = 0;
    for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
        count += qobject_cast<kest::listviews::TFRights *>(sub->widget()) ? 1 : 0;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(window->MdiClient->activeSubWindow()->widget()->windowTitle(), QStringLiteral("Rights"));
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
}

TEST_F(MainWindowTest, TheRightsPerAccountCommandOpensItsWindowOnce)
{
    connectDatabase();
    auto window = showWindow();
    window->action(QStringLiteral("aDroitsGeneresParCompte"))->trigger();
    window->action(QStringLiteral("aDroitsGeneresParCompte"))->trigger();
    int n = 0;
    for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
        n += qobject_cast<kest::tools::TFDroitsCollectesParCompte *>(sub->widget()) ? 1 : 0;
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
}

TEST_F(MainWindowTest, TheHitParadeOpensItsWindowOnce)
{
    connectDatabase();
    auto window = showWindow();
    window->action(QStringLiteral("aHitParade"))->trigger();
    window->action(QStringLiteral("aHitParade"))->trigger();
    int n = 0;
    for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
        n += qobject_cast<kest::tools::TFHitParade *>(sub->widget()) ? 1 : 0;
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
}

// ---------------------------------------------------------------- every command

// How the effect of each command the main window enables is seen offscreen. The table
// has one row per enabled command and nothing else: a visible command without a row
// must be disabled (its window or routine is not built), and a row whose command is
// disabled fails, as does a command whose trigger does not show its effect. An issue
// that builds a window enables its command and adds its row, usually
// opens("aCommand", "kest::subsystem::TFWindowClass"). See docs/main-window.md.
struct CommandEffect {
    // Name of the action, as action() takes it. The table's names are also compared with
    // actionNames(), so a misspelt one fails as a missing action.
    const char *command;
    /// What the trigger must have done (EXPECTs), given the window.
    std::function<void(TFMain &)> seen;
    /// Brings the window to where the command is enabled and its effect can be seen.
    std::function<void(TFMain &)> before = {};
};

// Counts the open windows whose class has exactly this qualified name, such as
// "kest::tools::TFBackup"; derived classes do not count. A form can be found both in the document
// area and among the application windows, and the set makes it count once.
int windowsOfClass(TFMain &window, const char *className)
{
    QSet<QWidget *> found;
    for (QMdiSubWindow *sub : window.MdiClient->subWindowList())
        if (sub->widget() && qstrcmp(sub->widget()->metaObject()->className(), className) == 0)
            found.insert(sub->widget());
    for (QWidget *w : kest::core::ApplicationWindows())
        if (qstrcmp(w->metaObject()->className(), className) == 0)
            found.insert(w);
    return int(found.size());
}

/// Closes the document-area windows of that class (so that a command shows it anew).
void closeWindowsOfClass(TFMain &window, const char *className)
{
    // The list is a copy, so deleting frames while walking through it does no harm. Deleting a
    // frame also deletes the form inside it, at once and without asking whether it may close.
    for (QMdiSubWindow *sub : window.MdiClient->subWindowList())
        if (sub->widget() && qstrcmp(sub->widget()->metaObject()->className(), className) == 0)
            delete sub;
}

/// A report preview of that title is open (a report that ran while its window was created).
bool previewShown(const char *title)
{
    // Previews are top-level windows, not children of the document area. A hidden one left from an
    // earlier report is not accepted.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *p = qobject_cast<kest::report::ReportPreview *>(w); p && p->isVisible() && p->report().title == QLatin1String(title))
            return true;
    return false;
}

/// Opens a window of that class in the document area (a single form or one more child).
CommandEffect opens(const char *command, const char *className)
{
    // Both functions of the row share this number: the one run before the trigger stores how many
    // windows of the class exist, the other requires more. With one groups list open, the next
    // command using that class must bring the count from 1 to 2. A window that exists only once
    // must therefore not be open yet when its row runs.
    auto before = std::make_shared<int>(0);
    return {command,
            [className, before](TFMain &w) {
                EXPECT_GT(windowsOfClass(w, className), *before) << "no window " << className;
                EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
            },
            [className, before](TFMain &w) { *before = windowsOfClass(w, className); }};
}

/// The class of each modal dialog the last trigger opened (the test closes them).
QStringList &modalsSeen()
{
    // Shared by the timer that closes the dialogs and the rows that check them. The loop empties
    // it before each trigger.
    static QStringList seen;
    return seen;
}

/// Opens a modal dialog of that class.
CommandEffect opensModal(const char *command, const char *className)
{
    // The whole list is compared, so the trigger must open exactly one modal dialog: none, a
    // second one or another class fails.
    return {command, [className](TFMain &) { EXPECT_EQ(modalsSeen(), QStringList{QLatin1String(className)}); }};
}

/// Shows one box (recorded by the scripted dialogs) of that kind, its text beginning so.
CommandEffect shows(const char *command, const char *kind, const char *textStart)
{
    // Exactly one box may appear. The ASSERT leaves the function when there is none, since first()
    // on an empty list would be invalid. Only the start of the text is compared, which lets a row
    // give a short beginning of a long message.
    return {command, [kind, textStart](TFMain &) {
                ASSERT_EQ(Dialogs::shown().size(), 1) << Dialogs::shownTexts().join(" | ").toStdString();
                EXPECT_EQ(Dialogs::shown().first().kind, QLatin1String(kind));
                EXPECT_TRUE(Dialogs::shown().first().text.startsWith(QString::fromUtf8(textStart)))
                    << Dialogs::shown().first().text.toStdString();
            }};
}

/// A button that opens its menu, which offers an enabled item.
CommandEffect opensMenu(const char *command)
{
    // Triggering such a button is not what is judged: the row passes when the action owns a menu
    // with at least one enabled item, so a menu whose commands are all disabled fails.
    return {command, [command](TFMain &w) {
                QAction *a = w.action(QString::fromLatin1(command));
                ASSERT_NE(a->menu(), nullptr);
                EXPECT_TRUE(kest::ui::anyItemEnabled(a->menu()));
            }};
}

/// Writes a file of that name into the program folder (a folder of the test's own
/// while the command runs).
CommandEffect savesFile(const char *command, const char *fileName)
{
    // Held by a shared pointer because the step before the trigger fills it and the check after it
    // reads it. The temporary folder disappears when the last copy of the row is gone.
    struct Folder {
        QTemporaryDir dir;
        QString saved;
    };
    auto folder = std::make_shared<Folder>();
    return {command,
            [folder, fileName](TFMain &) {
                EXPECT_TRUE(QFile::exists(folder->dir.filePath(QLatin1String(fileName)))) << fileName;
                // The program folder is a global, so it is put back as soon as the file has been
                // looked for. The check above is an EXPECT, which goes on after a failure, so this
                // line is reached in either case.
                kest::core::ProgramFolder = folder->saved;
            },
            [folder](TFMain &) {
                folder->saved = kest::core::ProgramFolder;
                kest::core::ProgramFolder = folder->dir.path() + u'/';
            }};
}

// For effects that fit none of the helpers above. Unlike opens(), it does not check for dialogs,
// so a row that cares must do so in seen.
CommandEffect does(const char *command, std::function<void(TFMain &)> seen, std::function<void(TFMain &)> before = {})
{
    return {command, std::move(seen), std::move(before)};
}

// The children that take part in tiling and cascading: hidden and minimised ones are left out, as
// they would upset the widths and positions compared.
QList<QMdiSubWindow *> shownChildren(TFMain &w)
{
    QList<QMdiSubWindow *> out;
    for (QMdiSubWindow *sub : w.MdiClient->subWindowList())
        if (sub->isVisible() && !sub->isMinimized())
            out << sub;
    return out;
}

// Checks both directions: first that every visible command without a row is disabled, then that
// each row's command is enabled and does what its row says. All rows run in one window on one
// database, so windows, settings and rows left by one are still there for the next.
TEST_F(MainWindowTest, EveryEnabledCommandShowsItsEffectAndTheOthersAreDisabled)
{
    connectDatabase();
    auto window = showWindow();
    TFMain &main = *window;
    Dialogs::resetScript();
    const QString bars = Prefix + QStringLiteral("\\Bars");
    // The state before the toggle, stored by one function of its row and read by the other; only
    // the change counts, not which mode the window starts in.
    auto tabbed = std::make_shared<bool>(false);
    // The order of the rows matters. They share one window, so tiling needs children opened by
    // earlier rows, a window that exists only once has to be absent when its opens() row runs, and
    // the quit command comes last because it hides the main window.
    const CommandEffect table[] = {
        // menus of the ribbon and the quick-access bar
        opensMenu("bAnalyses"), opensMenu("barSACEM"), opensMenu("bAutres"), opensMenu("bNettoyages"),
        opensMenu("bDANGER"), opensMenu("bAutresLogiciels"), opensMenu("bRapports"),
        opensMenu("dxSkinChooserGalleryItem2"),
        // lists and records
        opens("aListWorks", "kest::listviews::TFListWorks"),
        opens("aListeAD", "kest::listviews::TFListeAD"),
        opens("aListAnnuaire", "kest::listviews::TFListeAnnuaire"),
        opens("AListAgreements", "kest::listviews::TFListAgreements"),
        opens("aGroupesOeuvres", "kest::groups::TFListeGroupesOeuvres"),
        opens("aListeFILM", "kest::groups::TFListeGroupesOeuvres"),
        opens("aListeDIS", "kest::groups::TFListeGroupesOeuvres"),
        opens("aListeRecueils", "kest::groups::TFListeGroupesOeuvres"),
        opens("aGroupesDisques", "kest::groups::TFListeGroupesDisques"),
        opens("aListeExploitationsFilms", "kest::groups::TFListeExploitFilms"),
        opens("aImprimeListeExploitPubs", "kest::groups::TFImprimeExploitationsPubs_Liste"),
        opens("aAnalyseRentreesSACEMpargroupes", "kest::groups::TFAnalyseSacemParGroupes"),
        // imports, statements, exports
        opens("aImportDroits", "kest::importing::TFImportDroits"),
        opens("aListeImports", "kest::importing::TFImports"),
        opens("aImportContratsGeneraux", "kest::importing::TFImportContratsGeneraux"),
        opens("aImportCodesRubriques", "kest::importing::TFImportCodesRubriques"),
        opens("ainumericaImport", "kest::importing::TFINumericaImport"),
        opensModal("aImportProdsMarques", "kest::importing::TFChooseFile"),
        opens("aImprimerDecomptes", "kest::statements::TFDecomptesV10"),
        opens("aCatalogExportv3", "kest::exporting::TFExportCatalogueV3"),
        // tools
        opens("aConfiguration", "kest::configuration::TFConfiguration"),
        opens("aBackup", "kest::tools::TFBackup"),
        opens("aRestore", "kest::tools::TFRestore"),
        opens("aRequeteSQL2", "kest::tools::TFzelQueryEditor"),
        opens("aImportCatalogues", "kest::importing::TFImportCatalogues"),
        opens("aListRights", "kest::listviews::TFRights"),
        opensModal("bBulkImport", "kest::importing::TFBulkImporter"),
        opens("aListeExports", "kest::exporting::TFListeExports"),
        opens("aListeDevis", "kest::documents::TFBMdocs"),
        opens("aListeFactures", "kest::documents::TFBMdocs"),
        opens("aCatalogExportV2", "kest::exporting::TFExportCatalogueV2"),
        opens("aRecettesOeuPeriode", "kest::tools::TFRecetteOeuPeriode"),
        opens("aCalculetteNetBrut", "kest::tools::TFCalcNetBrut"),
        opens("aCalculetteRepart", "kest::tools::TFCalcRepart"),
        opens("aAnalyseCopiePrivee", "kest::tools::TFAnalyseCopiePrivee"),
        opens("aListeOeuDEPpurs", "kest::tools::TFPrepareOeuFilms"),
        opens("aAnalyseParPeriodeEtProvenance", "kest::tools::TFAnalyseSegmentation"),
        opens("aCalculRentabiliteOeuvres", "kest::tools::TFRentabiliteOeuvres"),
        opens("aCheckRI", "kest::tools::TFCheckRI"),
        opens("aImpressionCatalogues", "kest::tools::TFImpressionCatalogues"),
        opens("aExtractionCatalogueCsdem", "kest::tools::TFExtractionsCsdem"),
        opens("aRequeteSQL", "kest::tools::TFRequeteSQL"),
        shows("aMantis", "message", "Vous devez configurer un jeton d'API pour Mantis."),
        opens("aDroitsGeneresParCompte", "kest::tools::TFDroitsCollectesParCompte"),
        does("aVerifDRMPurs", [](TFMain &) { EXPECT_TRUE(previewShown("RAPPORT DES DRM PURS")); }),
        does("aVerifCoeffDEPDRM", [](TFMain &) { EXPECT_TRUE(previewShown("RAPPORT DES ERREURS SUR COEFICIENT DEP/DRM")); }),
        opens("aListeRepart", "kest::tools::TFListeRepartImport"),
        opens("aAttributionProportionnelles", "kest::tools::TFAttributionsProportionnelles"),
        opens("aCumulRepart", "kest::tools::TFcumulrepart"),
        opens("aRembAvance", "kest::tools::TFImprimeRembAvance"),
        does("bRembAvanceButton", [](TFMain &w) { EXPECT_EQ(windowsOfClass(w, "kest::tools::TFImprimeRembAvance"), 1); },
             [](TFMain &w) { closeWindowsOfClass(w, "kest::tools::TFImprimeRembAvance"); }),
        // the translation files are written into a program folder of the test's own
        savesFile("aSaveTranslations", "translations.csv"),
        savesFile("aSaveLanguages", "languages.csv"),
        does("aGenNewTranslations", [this](TFMain &) {
            // Counts the types of rights that have no translation row in the language 'lo'. The
            // command must have created all the missing ones, so nothing remains.
            EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM typesofrights t WHERE NOT EXISTS (SELECT 1 FROM "
                                                "translations r WHERE r.token = t.code AND r.language = 'lo')")),
                      "0");
        }),
        opens("aHitParade", "kest::tools::TFHitParade"),
        opensModal("aAPropos", "kest::app::TFAbout"),
        opensModal("BDiDediVersion", "kest::app::TFAbout"),
        // the server's version and the database's name, shown on their buttons
        does("StaticPGVersion", [](TFMain &w) {
            EXPECT_EQ(w.action(QStringLiteral("StaticPGVersion"))->text(), DM->PgConnection1->serverVersion());
        }),
        does("StaticDB", [](TFMain &w) { EXPECT_EQ(w.action(QStringLiteral("StaticDB"))->toolTip(), DbName); }),
        // maintenance
        does("aSaveBars", [&bars](TFMain &) { EXPECT_NE(registryString(bars, QStringLiteral("ToolbarState")), "<no key>"); }),
        shows("aReinitRegistry", "confirm", "Vous allez réinitialiser"),
        shows("aForceDBUpdate", "message", "Redémarrez Le Kest"),
        shows("aFixSequences", "message", "Séquences réparées."),
        shows("aCleanupDisques", "confirm", "Cette procédure va supprimer :\r\n* les liens vers des oeuvres inexistantes\r\n* les disques"),
        shows("aCleanupFilms", "confirm", "Cette procédure va supprimer :\r\n* les liens vers des oeuvres inexistantes\r\n* les films"),
        does("BRefreshMaterializedViewNomsAd",
             [this](TFMain &) { EXPECT_EQ(db->scalar(QStringLiteral("SELECT noms FROM nomsad WHERE idoeu = 9001")), "Nom rafraîchi"); },
             [this](TFMain &) {
                 // The work, the holder and their link are added just before the trigger, so the
                 // name can only be found in nomsad once the command has refreshed it.
                 db->exec(QStringLiteral("INSERT INTO oeu (idoeu, titrelong) VALUES (9001, 'T');"
                                         "INSERT INTO ad (idad, nom) VALUES (9001, 'Nom rafraîchi');"
                                         "INSERT INTO copyrightad (idoeu, idad, role) VALUES (9001, 9001, 'A')"));
             }),
        does("aToggleDebugSQL", [](TFMain &w) { EXPECT_TRUE(w.debugSql()); }),
        shows("BDummyTest", "message", "toto"),
        // the document area
        does("aToggleTabbedMDI", [tabbed](TFMain &w) { EXPECT_NE(w.isTabbedMDI(), *tabbed); },
             [tabbed](TFMain &w) { *tabbed = w.isTabbedMDI(); }),
        does("WindowTileVertical1",
             [](TFMain &w) {
                 // Side by side, each child gets an equal share of the width, rounded down: three
                 // children in a viewport 1000 wide are 333 wide each. At least two are required,
                 // as a single child would fill the area and show nothing.
                 const QList<QMdiSubWindow *> children = shownChildren(w);
                 ASSERT_GE(children.size(), 2);
                 for (QMdiSubWindow *c : children)
                     EXPECT_EQ(c->width(), w.MdiClient->viewport()->width() / int(children.size()));
             },
             [](TFMain &w) { Q_EMIT w.pmWindows->aboutToShow(); }),
        does("WindowTileHorizontal1", [](TFMain &w) {
            // Stacked one above the other, each child takes the full width of the viewport.
            for (QMdiSubWindow *c : shownChildren(w))
                EXPECT_EQ(c->width(), w.MdiClient->viewport()->width());
        }),
        does("WindowCascade1", [](TFMain &w) {
            // In a cascade each child starts further to the right than the one before. The set
            // drops equal positions, so its size matches the number of children only when all the
            // left edges differ.
            const QList<QMdiSubWindow *> children = shownChildren(w);
            QSet<int> lefts;
            for (QMdiSubWindow *c : children)
                lefts.insert(c->x());
            EXPECT_EQ(lefts.size(), children.size());
        }),
        does("WindowArrange1",
             [](TFMain &w) {
                 // Arranging puts minimised children along the bottom edge. The first child was
                 // minimised before the trigger, so its top must lie exactly its own height above
                 // the bottom of the viewport.
                 QMdiSubWindow *first = w.MdiClient->subWindowList().first();
                 EXPECT_EQ(first->y(), w.MdiClient->viewport()->height() - first->height());
             },
             [](TFMain &w) { w.MdiClient->subWindowList().first()->showMinimized(); }),
        does("aSwitchLanguageToEnglish", [](TFMain &w) {
            // (The test has no English texts: the choice is what shows.)
            EXPECT_EQ(ReadUserConfigString(QStringLiteral("language")), "en");
            // Goes back to French, so that the rows after this one meet the language the test
            // started with.
            w.action(QStringLiteral("aSwitchLanguageToFrench"))->trigger();
        }),
        // the windows opened above closed first: one that asks before closing keeps the program open
        does("aQuitter", [](TFMain &w) { EXPECT_FALSE(w.isVisible()); },
             [](TFMain &w) {
                 // The frames are deleted rather than closed, so no window can refuse or ask. The
                 // main window then has nothing left that could keep it open.
                 for (QMdiSubWindow *sub : w.MdiClient->subWindowList())
                     delete sub;
             }),
    };

    // A visible command without a row has no window or routine behind it: disabled.
    QSet<QString> listed;
    for (const CommandEffect &row : table)
        listed.insert(QString::fromLatin1(row.command));
    for (const QString &name : main.actionNames()) {
        QAction *a = main.action(name);
        // Invisible commands are passed over. A visible one that has no row must be disabled, so
        // enabling a new command without adding its row fails here.
        if (!listed.contains(name) && a->isVisible())
            EXPECT_FALSE(a->isEnabled()) << name.toStdString() << " is enabled but has no row";
    }

    // Each row: enabled, and its trigger shows its effect. Modal dialogs are closed
    // as soon as they show.
    QTimer closer;
    // A trigger that opens a modal dialog does not return until the dialog ends. The timer keeps
    // firing in the dialog's own event loop, notes the class and closes it, which lets the trigger
    // return.
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            modalsSeen() << QLatin1String(modal->metaObject()->className());
            // reject() ends a QDialog as cancelled, so nothing is accepted on the way out. Other
            // modal windows are simply closed.
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            else
                modal->close();
        }
    });
    closer.start(20);
    for (const CommandEffect &row : table) {
        SCOPED_TRACE(row.command);
        QAction *a = main.action(QString::fromLatin1(row.command));
        ASSERT_NE(a, nullptr);
        // This runs ahead of the enabled check because it may be what enables the command: the
        // tiling row, for example, first announces that the windows menu is about to show.
        if (row.before)
            row.before(main);
        ASSERT_TRUE(a->isEnabled()) << "a row for a disabled command";
        // Cleared after the preparation and just before the trigger, so that only what the command
        // itself shows is judged.
        Dialogs::resetScript();
        modalsSeen().clear();
        a->trigger();
        row.seen(main);
    }
}

TEST_F(MainWindowTest, ConfigurationOpensOneChildWindowForTwoUses)
{
    connectDatabase();
    auto window = showWindow();
    QAction *a = window->action(QStringLiteral("aConfiguration"));
    a->trigger();
    a->trigger();
    int count = 0;
    for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
        count += qobject_cast<kest::configuration::TFConfiguration *>(sub->widget()) != nullptr;
    EXPECT_EQ(count, 1);
    auto *active = window->MdiClient->activeSubWindow();
    ASSERT_NE(active, nullptr);
    EXPECT_NE(qobject_cast<kest::configuration::TFConfiguration *>(active->widget()), nullptr);
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
    // Closes the form rather than its frame, as a click inside the window would, before the main
    // window is destroyed.
    active->widget()->close();
}

TEST_F(MainWindowTest, DeveloperModeShowsTheMaintenanceMenu)
{
    // Set before the window is created, so the maintenance menu is there from the first show. No
    // database is connected, which shows that the menu does not depend on one.
    DeveloperMode = true;
    auto window = showWindow();
    EXPECT_TRUE(window->BVorelMenu->menuAction()->isVisible());
    EXPECT_TRUE(window->action(QStringLiteral("BReloadCode"))->isVisible());
    EXPECT_EQ(window->BVorelMenu->actions().size(), 8); // seven items and a separator
}

TEST_F(MainWindowTest, RepairingTheSequencesMovesThemPastTheLargestKey)
{
    connectDatabase();
    // Giving the key by hand does not move the sequence, so without the repair the next number
    // could lie below 5000 and later run into this row.
    db->exec(QStringLiteral("INSERT INTO oeu (idoeu, titrelong) VALUES (5000, 'Clé posée à la main')"));
    auto window = showWindow();
    Dialogs::resetScript();
    window->action(QStringLiteral("aFixSequences"))->trigger();
    EXPECT_EQ(shownOfKind(QStringLiteral("message")), QStringList{"Séquences réparées."});
    // nextval takes the number a new work would get; after the repair it must be above the largest
    // key, so 5001 or more.
    EXPECT_GT(db->scalar(QStringLiteral("SELECT nextval(pg_get_serial_sequence('oeu', 'idoeu'))")).toInt(), 5000);
}

TEST_F(MainWindowTest, ReloadCodeRunsTheFunctionScriptsAgainInDeveloperMode)
{
    connectDatabase();
    DeveloperMode = true;
    const QString savedOwner = DbOwnerRole;
    // The owner role is a global used by the scripts. For the reload it is set to the user of the
    // test server, and the saved value is put back right after the trigger.
    DbOwnerRole = db->server().user;
    // With the function gone, only a new run of the scripts can bring it back; finding it once at
    // the end proves that they ran.
    db->exec(QStringLiteral("DROP FUNCTION normalizeshares(numeric[], numeric)"));
    auto window = showWindow();
    QAction *reload = window->action(QStringLiteral("BReloadCode"));
    ASSERT_TRUE(reload->isVisible());
    ASSERT_TRUE(reload->isEnabled());
    reload->trigger();
    DbOwnerRole = savedOwner;
    EXPECT_FALSE(FatalStartError);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM pg_proc WHERE proname = 'normalizeshares'")), "1");
}

TEST_F(MainWindowTest, TheDiscCleanUpKeepsTheLowestOfTwinDiscsAndDropsOrphanLinks)
{
    connectDatabase();
    // The replica role switches off the foreign key triggers, which lets link 13 name the missing
    // work 999. Discs 1 and 2 have the same reference once the blanks are trimmed, and disc 3 has
    // no link at all.
    db->exec(QStringLiteral(
        "SET session_replication_role = replica;"
        "INSERT INTO oeu (idoeu) VALUES (1);"
        "INSERT INTO disques (id_disque, refprefixe, refsuffixe) VALUES (1, ' A ', '1'), (2, 'A', '1 '), (3, 'B', '2');"
        "INSERT INTO doeu (iddoeu, id_disque, idoeu, refprefixe, refsuffixe) VALUES"
        " (10, 1, 1, 'A', '1'), (11, 2, 1, 'A', '1'), (12, 1, 1, 'A', '1'), (13, 1, 999, 'A', '1');"
        "SET session_replication_role = DEFAULT;"));
    auto window = showWindow();
    Dialogs::resetScript();
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    window->action(QStringLiteral("aCleanupDisques"))->trigger();
    EXPECT_EQ(shownOfKind(QStringLiteral("confirm")).size(), 1);
    // Of the twins the lower number stays and its reference is stored trimmed, so ' A ' and '1'
    // come back as "1:A1". Disc 3 goes because no work is linked to it.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT string_agg(id_disque || ':' || refprefixe || refsuffixe, ',' "
                                         "ORDER BY id_disque) FROM disques")),
              "1:A1");
    // Link 13 goes with its missing work. Links 10, 11 and 12 all tie work 1 to what is now the
    // same disc, so only the lowest remains.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT string_agg(iddoeu::text, ',' ORDER BY iddoeu) FROM doeu")), "10");
}

TEST_F(MainWindowTest, TheFilmCleanUpDropsLinksToMissingWorksThenFilmsWithoutWorks)
{
    connectDatabase();
    // KEPT has one valid link and one to the missing work 998, GONE has only a link to the missing
    // work 999, and ORPHAN has none. The replica role allows the links to missing works.
    db->exec(QStringLiteral(
        "SET session_replication_role = replica;"
        "INSERT INTO oeu (idoeu) VALUES (1);"
        "INSERT INTO films (codefilm) VALUES ('KEPT'), ('ORPHAN'), ('GONE');"
        "INSERT INTO foeu (codefilm, idoeu) VALUES ('KEPT', 1), ('GONE', 999), ('KEPT', 998);"
        "SET session_replication_role = DEFAULT;"));
    auto window = showWindow();
    Dialogs::resetScript();
    // Declined: nothing changes.
    Dialogs::queueAnswer(QStringLiteral("No"));
    window->action(QStringLiteral("aCleanupFilms"))->trigger();
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM films")), "3");
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    window->action(QStringLiteral("aCleanupFilms"))->trigger();
    EXPECT_EQ(shownOfKind(QStringLiteral("confirm")).size(), 2);
    // The links are cleaned before the films. GONE loses its only link in the first step and then
    // counts as a film without works; in the opposite order it would still have a link and stay.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT string_agg(codefilm, ',' ORDER BY codefilm) FROM films")), "KEPT");
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT string_agg(codefilm || ':' || idoeu, ',' ORDER BY idoeu) FROM foeu")),
              "KEPT:1");
}

TEST_F(MainWindowTest, ForcingTheUpgradeResetsTheRecordedVersion)
{
    connectDatabase();
    auto window = showWindow();
    window->action(QStringLiteral("aForceDBUpdate"))->trigger();
    // The recorded version falls back to the start of the 12 series, which is what the next start
    // compares with; hence the request to restart.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT lastversiondbupdate FROM config")), "12.000");
    EXPECT_EQ(shownOfKind(QStringLiteral("message")), QStringList{"Redémarrez Le Kest"});
}

// ---------------------------------------------------------------- skins, palettes, tabs

TEST_F(MainWindowTest, TheStoredSkinAndPaletteComeBack)
{
    struct Case {
        const char *name;
        QString settingSkin;  // empty: no setting
        QString settingPalette;
        QString registrySkin; // empty: no registry value
        QString registryPalette;
        QString skin;
        QString palette;
        int palettes;
    };
    // The settings of the database win over the registry: WXI is taken although the registry says
    // Office2007Silver. With no setting the registry decides. An unknown name in either place
    // leads to the default skin, which has one palette where WXI has four.
    const Case cases[] = {
        {"from the settings", "WXI", "Darkness", "Office2007Silver", "", "WXI", "Darkness", 4},
        {"from the registry", "", "", "WXI", "Freshness", "WXI", "Freshness", 4},
        {"unknown skin in the registry", "", "", "NoSuchSkin", "", "Office2007Blue", "", 1},
        {"unknown skin in the settings", "NoSuchSkin", "", "", "", "Office2007Blue", "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        connectDatabase();
        // The window of the previous case stored its skin under this key. The settings need no
        // such step, since each case gets a new database.
        kest::registry::deleteKey(Prefix);
        if (!c.settingSkin.isEmpty()) {
            storeSetting(QStringLiteral("NotUniqueYet.skinname"), c.settingSkin);
            storeSetting(QStringLiteral("NotUniqueYet.skinpalettename"), c.settingPalette);
        }
        if (!c.registrySkin.isEmpty()) {
            RegistryKey key(Prefix, true);
            key.writeString(QStringLiteral("SkinName"), c.registrySkin);
            if (!c.registryPalette.isEmpty())
                key.writeString(QStringLiteral("SkinPaletteName"), c.registryPalette);
            key.flush();
        }
        auto window = showWindow();
        auto &skins = SkinController::instance();
        EXPECT_EQ(skins.skinName(), c.skin);
        // An empty palette in the table means that the case makes no claim about it.
        if (!c.palette.isEmpty())
            EXPECT_EQ(skins.activePalette()->name, c.palette);
        EXPECT_EQ(window->bliPalettes->actions().size(), c.palettes);
        EXPECT_EQ(window->action(QStringLiteral("bPalettes"))->isVisible(), c.palettes > 1);
        // When the default skin was the fallback, it is also stored, so an unknown name in the
        // settings is overwritten and not met again at the next start.
        if (c.skin == "Office2007Blue")
            EXPECT_EQ(setting(QStringLiteral("NotUniqueYet.skinname")), "Office2007Blue");
    }
}

TEST_F(MainWindowTest, TheMainTabFitsA1600PixelScreen)
{
    connectDatabase();
    // Built by hand instead of with showWindow(), because the size has to be set before the first
    // show; a fresh window would otherwise open maximised.
    auto window = std::make_unique<TFMain>();
    window->setWindowState(Qt::WindowNoState);
    window->resize(1600, 1000);
    window->show();
    QApplication::processEvents();
    // The database name of the tests is long: its button shortens it.
    EXPECT_LE(window->dxRibbon1->tab(QStringLiteral("rtMain"))->sizeHint().width(), 1600);
    EXPECT_LE(window->dxRibbon1->width(), window->width());
}

TEST_F(MainWindowTest, ASkinSwitchRestylesEveryOpenWindowBothWays)
{
    connectDatabase();
    auto window = showWindow();
    window->action(QStringLiteral("aListWorks"))->trigger();
    QApplication::processEvents();
    ASSERT_FALSE(window->MdiClient->subWindowList().isEmpty());
    QWidget *child = window->MdiClient->subWindowList().first()->widget();
    // The chooser's actions are named "skin_" followed by the skin's name. The events are
    // processed afterwards so that the new palette has reached every widget before it is read.
    auto skin = [&](const char *name) {
        window->dxSkinChooserGalleryItem2->findChild<QAction *>(QStringLiteral("skin_") + QLatin1String(name))
            ->trigger();
        QApplication::processEvents();
    };
    // Every widget of the open window takes the skin's colours, and takes them back.
    auto colours = [&] {
        // Collects the distinct window colours of the visible widgets inside the child window. As
        // a set it ignores how many widgets have a colour, which is enough to find one that kept
        // the old skin.
        QSet<QRgb> out;
        for (QWidget *w : child->findChildren<QWidget *>())
            if (w->isVisible())
                out.insert(w->palette().color(QPalette::Window).rgb());
        return out;
    };
    skin("WXI");
    const QSet<QRgb> light = colours();
    const QRgb lightWindow = QApplication::palette().color(QPalette::Window).rgb();
    EXPECT_TRUE(light.contains(lightWindow));
    skin("Office2007Black");
    const QRgb darkWindow = QApplication::palette().color(QPalette::Window).rgb();
    // Without two different colours the comparisons that follow would prove nothing, so the test
    // stops here if the skins do not differ.
    ASSERT_NE(darkWindow, lightWindow);
    EXPECT_FALSE(colours().contains(lightWindow));
    EXPECT_TRUE(colours().contains(darkWindow));
    skin("WXI");
    // The complete set must match the first one: a widget that kept any colour of the dark skin
    // would add an entry.
    EXPECT_EQ(colours(), light);
    EXPECT_FALSE(colours().contains(darkWindow));
}

TEST_F(MainWindowTest, ChoosingASkinAndAPaletteStoresThemInBothPlaces)
{
    connectDatabase();
    auto window = showWindow();
    window->dxSkinChooserGalleryItem2->findChild<QAction *>(QStringLiteral("skin_WXI"))->trigger();
    EXPECT_EQ(SkinController::instance().skinName(), "WXI");
    EXPECT_EQ(registryString(Prefix, QStringLiteral("SkinName")), "WXI");
    EXPECT_EQ(setting(QStringLiteral("NotUniqueYet.skinname")), "WXI");
    EXPECT_TRUE(window->action(QStringLiteral("bPalettes"))->isVisible());

    QAction *darkness = nullptr;
    // The palette's name is read from the action's data, not from its caption. If no action
    // carries it, the check below stops the test before the null pointer is used.
    for (QAction *a : window->bliPalettes->actions())
        if (a->data().toString() == "Darkness")
            darkness = a;
    ASSERT_NE(darkness, nullptr);
    darkness->trigger();
    EXPECT_EQ(SkinController::instance().activePalette()->name, "Darkness");
    EXPECT_EQ(registryString(Prefix, QStringLiteral("SkinPaletteName")), "Darkness");
    EXPECT_EQ(setting(QStringLiteral("NotUniqueYet.skinpalettename")), "Darkness");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              SkinController::instance().activePalette()->palette.color(QPalette::Window));
}

TEST_F(MainWindowTest, TabModeComesBackOnlyWithAStoredSkin)
{
    struct Case {
        const char *name;
        QString tabmode;
        bool skinStored;
        bool tabbed;
    };
    // The stored tab mode is only looked at when a skin is stored as well: "YES" alone leaves the
    // window with free children, and "YES" with WXI brings the tabs back.
    const Case cases[] = {
        {"YES without a skin setting", "YES", false, false},
        {"YES with a skin setting", "YES", true, true},
        {"NO with a skin setting", "NO", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        connectDatabase();
        storeSetting(QStringLiteral("NotUniqueYet.tabmode"), c.tabmode);
        if (c.skinStored)
            storeSetting(QStringLiteral("NotUniqueYet.skinname"), QStringLiteral("WXI"));
        auto window = showWindow();
        EXPECT_EQ(window->isTabbedMDI(), c.tabbed);
        EXPECT_EQ(window->action(QStringLiteral("aToggleTabbedMDI"))->isChecked(), c.tabbed);
    }

    connectDatabase();
    auto window = showWindow();
    // Each toggle stores the new mode at once, as YES or NO, without waiting for the window to
    // close.
    window->action(QStringLiteral("aToggleTabbedMDI"))->trigger();
    EXPECT_TRUE(window->isTabbedMDI());
    EXPECT_EQ(setting(QStringLiteral("NotUniqueYet.tabmode")), "YES");
    window->action(QStringLiteral("aToggleTabbedMDI"))->trigger();
    EXPECT_EQ(setting(QStringLiteral("NotUniqueYet.tabmode")), "NO");
}

TEST_F(MainWindowTest, ResettingThePreferencesDeletesTheWholeKeyOnlyOnYes)
{
    {
        // The value is put in a subkey, so the check after Yes also shows that the key is removed
        // together with everything below it.
        RegistryKey key(Prefix + QStringLiteral("\\userconfig"), true);
        key.writeString(QStringLiteral("language"), QStringLiteral("en"));
        key.flush();
    }
    auto window = showWindow();
    Dialogs::resetScript();
    Dialogs::queueAnswer(QStringLiteral("No"));
    window->action(QStringLiteral("aReinitRegistry"))->trigger();
    EXPECT_TRUE(kest::registry::keyExists(Prefix));
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    window->action(QStringLiteral("aReinitRegistry"))->trigger();
    // The key must be absent altogether, so the command may not write anything back under it once
    // it has deleted it.
    EXPECT_FALSE(kest::registry::keyExists(Prefix));
    EXPECT_EQ(shownOfKind(QStringLiteral("confirm")).last(),
              "Vous allez réinitialiser la position et la taille de toutes les fenêtres et menus du "
              "Kest.\r\nÊtes-vous sûr(e) ?");
}

// ---------------------------------------------------------------- language

class LanguageTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        // The base set-up resets the language manager, so the source must be installed after it or
        // it would be lost.
        MainWindowTest::SetUp();
        auto source = std::make_shared<kest::l10n::MemoryTranslationSource>();
        // Only a few texts have an English version. That is deliberate: the others must keep their
        // French text when the language changes.
        source->setLanguage(QStringLiteral("en"),
                            {{"@MainWindowTest.Greeting", "Hello"},
                             {"TFMain.rtMain.Caption", "Main functions"},
                             {"TFMain.aListWorks.Caption", "Works"},
                             {"TFMain.aListWorks.Hint", "List of works"},
                             {"TFMain.barBaseDeDonnees.Caption", "Database"},
                             {"@Main.msg_AllConstraintsAreValidated", "All constraints are validated"}});
        kest::l10n::LanguageManager::instance().setSource(source);
        // As the program block does: the core units' resource strings ask the manager.
        kest::core::SetLanguageTextLookup([](const QString &key, const QString &defaultText) {
            // Connects the resource strings of the core units to the manager, which returns the
            // default text for a key it does not know. This is how greeting becomes "Hello".
            return kest::l10n::LanguageManager::instance().langText(key, defaultText);
        });
    }

    void TearDown() override
    {
        // Done before the base class finishes, so that no English resource string reaches the
        // tests that follow.
        kest::core::ResetResourceStrings();
        MainWindowTest::TearDown();
    }

    static QString tabCaption(TFMain &w) { return w.dxRibbon1->tabCaption(QStringLiteral("rtMain")); }
    static QString groupCaption(TFMain &w)
    {
        return w.dxRibbon1->tab(QStringLiteral("rtMain"))->group(QStringLiteral("barBaseDeDonnees"))->caption();
    }
};

TEST_F(LanguageTest, TheSwitchRetranslatesTheRibbonAndOffersTheOtherLanguage)
{
    auto window = showWindow();
    QAction *works = window->action(QStringLiteral("aListWorks"));
    QAction *toEnglish = window->action(QStringLiteral("aSwitchLanguageToEnglish"));
    QAction *toFrench = window->action(QStringLiteral("aSwitchLanguageToFrench"));
    EXPECT_EQ(tabCaption(*window), "Fonctions principales");
    EXPECT_EQ(works->text(), "Œuvres");
    // Just one of the two language commands is visible at a time: the one for the language not in
    // use.
    EXPECT_TRUE(toEnglish->isVisible());
    EXPECT_FALSE(toFrench->isVisible());

    toEnglish->trigger();
    EXPECT_EQ(tabCaption(*window), "Main functions");
    EXPECT_EQ(groupCaption(*window), "Database");
    EXPECT_EQ(works->text(), "Works");
    EXPECT_EQ(works->toolTip(), "List of works");
    EXPECT_EQ(window->statusTexts().at(0), "All constraints are validated"); // no update check made
    // greeting belongs to no window. It follows the switch because its text is looked up through
    // the manager, not because the ribbon is translated again.
    EXPECT_EQ(greeting.text(), "Hello");
    // A text the language lacks keeps the one it had.
    EXPECT_EQ(window->action(QStringLiteral("aListeAD"))->text(), "Acteurs");
    EXPECT_FALSE(toEnglish->isVisible());
    EXPECT_TRUE(toFrench->isVisible());
    EXPECT_EQ(registryString(Prefix + QStringLiteral("\\userconfig"), QStringLiteral("language")), "en");

    toFrench->trigger();
    EXPECT_EQ(tabCaption(*window), "Fonctions principales");
    // Going back must restore the original French captions although the source holds no French
    // texts, so the window has to know them itself.
    EXPECT_EQ(works->text(), "Œuvres");
    EXPECT_TRUE(toEnglish->isVisible());
    EXPECT_EQ(registryString(Prefix + QStringLiteral("\\userconfig"), QStringLiteral("language")), "fr");
}

TEST_F(LanguageTest, TheStoredLanguageIsAppliedAtTheFirstShow)
{
    {
        // The scope closes the key before the window is created. The first show reads the
        // language, so no command is needed to get the English captions.
        RegistryKey key(Prefix + QStringLiteral("\\userconfig"), true);
        key.writeString(QStringLiteral("language"), QStringLiteral("en"));
        key.flush();
    }
    auto window = showWindow();
    EXPECT_EQ(tabCaption(*window), "Main functions");
    EXPECT_TRUE(window->action(QStringLiteral("aSwitchLanguageToFrench"))->isVisible());
    EXPECT_FALSE(window->action(QStringLiteral("aSwitchLanguageToEnglish"))->isVisible());
}

// ---------------------------------------------------------------- place

TEST_F(MainWindowTest, TheWindowComesBackWhereItWasClosed)
{
    {
        auto window = showWindow();
        // A fresh window opens maximised, so it is brought back to normal before it gets a place.
        // Closing it is what stores the geometry.
        window->showNormal();
        window->setGeometry(120, 90, 900, 640);
        window->close();
    }
    EXPECT_EQ(registryString(Prefix + QStringLiteral("\\FMain"), QStringLiteral("Width")), "900");
    {
        TFMain window;
        // Checked before show(), since the place is restored when the window is created. It was
        // closed in the normal state, so it is not maximised.
        EXPECT_EQ(window.geometry(), QRect(120, 90, 900, 640));
        EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
        window.show();
        // Closing a maximised window must store the state but keep the earlier normal place. The
        // third window shows both: it is maximised, and its normal geometry is still 120, 90, 900
        // by 640.
        window.showMaximized();
        window.close();
    }
    TFMain window;
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(window.normalGeometry(), QRect(120, 90, 900, 640));
}

// ---------------------------------------------------------------- constraints

class ConstraintTest : public MainWindowTest
{
protected:
    /// Three constraints added without checking the rows: one of them is broken
    /// by a row, one belongs to a table outside the search path.
    void addUnvalidatedConstraints()
    {
        // NOT VALID adds a constraint without checking existing rows, so ck_b can hold -1 against
        // x > 0. Validation must then succeed for ck_a and for the empty table elsewhere, whose
        // names only work when quoted and given with their schema, and fail for ck_b: two out of
        // three.
        db->exec(QStringLiteral(
            "CREATE TABLE ck_a (x int); INSERT INTO ck_a VALUES (5);"
            "ALTER TABLE ck_a ADD CONSTRAINT ck_a_positive CHECK (x > 0) NOT VALID;"
            "CREATE TABLE ck_b (x int); INSERT INTO ck_b VALUES (-1);"
            "ALTER TABLE ck_b ADD CONSTRAINT ck_b_positive CHECK (x > 0) NOT VALID;"
            "CREATE SCHEMA elsewhere; CREATE TABLE elsewhere.\"Mixed Case\" (x int);"
            "ALTER TABLE elsewhere.\"Mixed Case\" ADD CONSTRAINT \"Odd name\" CHECK (x > 0) NOT VALID;"));
    }

    int unvalidated() const
    {
        // Counts over the whole database. connectDatabase() has validated the constraints of the
        // schema, so only those added by the test can appear here.
        return db->scalar(QStringLiteral("SELECT COUNT(*) FROM pg_constraint WHERE NOT convalidated")).toInt();
    }
};

TEST_F(ConstraintTest, ValidatingReportsWhatFailedAndKeepsItForTheBackground)
{
    connectDatabase();
    addUnvalidatedConstraints();
    // The question is asked during the first show, so the answer has to be queued before the
    // window exists.
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    auto window = showWindow();

    ASSERT_EQ(Dialogs::shown().size(), 2);
    EXPECT_EQ(Dialogs::shown().at(0).kind, "confirm");
    EXPECT_EQ(Dialogs::shown().at(0).caption, "Database conformity");
    EXPECT_EQ(Dialogs::shown().at(0).text,
              "3 contrainte(s) non validée(s).\r\nLes contraintes rendent votre base de données plus sûre, "
              "notamment en évitant les données fantôme. \r\nVoulez-vous tenter de valider ces contraintes "
              "maintenant (cela peut prendre quelques secondes à quelques minutes) ?");
    EXPECT_EQ(Dialogs::shown().at(1).text,
              "3 contrainte(s) à valider\r\n2 validée(s)\r\n1 non validée(s)\r\n\r\nPour identifier et corriger "
              "le(s) problème(s) qui empêche(nt) de valider toutes les contraintes, choisissez "
              "\"Utilitaires/Vérifier les contraintes de base de données\"");
    // One failure does not undo the others: the two good constraints stay validated and only the
    // one on ck_b remains.
    EXPECT_EQ(unvalidated(), 1);
    EXPECT_EQ(kest::app::UnvalidatedConstraintsText, "1 contrainte(s) non validées");
    // The lines are laid out for the rectangle passed in and come with text and colour, so the
    // background can be checked without painting it. Red marks the open constraints, green the
    // line after it.
    const auto lines = window->statusLines(window->MdiClient->viewport()->rect());
    ASSERT_GE(lines.size(), 2);
    // No update check was made: the constraints come first.
    EXPECT_EQ(lines.at(0).text, "1 contrainte(s) non validées");
    EXPECT_EQ(lines.at(0).colour, QColor(255, 0, 0));
    EXPECT_EQ(lines.at(1).colour, QColor(0, 128, 0));
}

TEST_F(ConstraintTest, AllValidatedLeavesTheLineGreen)
{
    connectDatabase();
    db->exec(QStringLiteral("CREATE TABLE ck_a (x int); INSERT INTO ck_a VALUES (5);"
                            "ALTER TABLE ck_a ADD CONSTRAINT ck_a_positive CHECK (x > 0) NOT VALID;"));
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    auto window = showWindow();
    EXPECT_EQ(shownOfKind(QStringLiteral("message")),
              QStringList{"1 contrainte(s) à valider\r\n1 validée(s)\r\n0 non validée(s)"});
    // The count in the database confirms what the message says: nothing is left open, so the
    // status line returns to the text for a fully validated database.
    EXPECT_EQ(unvalidated(), 0);
    EXPECT_EQ(window->statusTexts().at(0), "Toutes les contraintes sont validées");
}

TEST_F(ConstraintTest, DecliningTheValidationShowsHowManyStayUnvalidated)
{
    connectDatabase();
    addUnvalidatedConstraints();
    Dialogs::queueAnswer(QStringLiteral("No"));
    auto window = showWindow();

    EXPECT_EQ(shownOfKind(QStringLiteral("confirm")).size(), 1);
    EXPECT_TRUE(shownOfKind(QStringLiteral("message")).isEmpty());
    // Declining changes nothing in the database. All three constraints are counted in the red
    // line, and no result message follows the question.
    EXPECT_EQ(unvalidated(), 3);
    const auto lines = window->statusLines(window->MdiClient->viewport()->rect());
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.at(0).text, "3 contrainte(s) non validées");
    EXPECT_EQ(lines.at(0).colour, QColor(255, 0, 0));
}

// ---------------------------------------------------------------- version check and background

TEST_F(MainWindowTest, ANewerVersionOnTheServerHighlightsTheVersionButton)
{
    kest::test::TestCertificates certs;
    certs.trustAuthority();
    struct Case {
        const char *name;
        QByteArray latest;
        QString newVersionText;
    };
    // This check asks for a higher version, not just a different one: with 12.000.35g running,
    // 12.000.36 is announced while 12.000.35, without the letter, counts as older. The empty
    // answer stands for a server without the route.
    const Case cases[] = {
        {"newer", "12.000.36", "Version 12.000.36 disponible"},
        {"same", "12.000.35g", ""},
        {"older", "12.000.35", ""},
        {"no answer", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        connectDatabase();
        // The automatic check is off by default, so it is switched on here; zuudi gives the
        // database its identifier, which removes the status line asking for one.
        db->exec(QStringLiteral("UPDATE config SET checkautoupdate = true, zuudi = 'ZU1'"));
        // The configuration row was read when the database was connected, so it is reopened to
        // pick up the changed values.
        DM->fCfg->close();
        DM->fCfg->open();
        kest::test::HttpsTestServer server(certs);
        if (!c.latest.isEmpty())
            server.routeText("/files/didedi/program/v12/latest", c.latest + "\tsetup.exe\n");
        UpdateBaseAddress = server.baseAddress();
        auto window = showWindow();
        EXPECT_EQ(server.targets().size(), 1);
        // The text is a global that is cleared only in the set-up. The second case therefore also
        // shows that a check without a newer version removes the text of the first.
        EXPECT_EQ(kest::app::NewVersionText, c.newVersionText);
        QAction *version = window->action(QStringLiteral("BDiDediVersion"));
        const QList<QToolButton *> buttons = window->ribbonButtons(version);
        // The version command appears on three ribbon buttons. Only the first is checked for the
        // highlight: it has a style sheet of its own exactly when a newer version was found.
        ASSERT_EQ(buttons.size(), 3);
        EXPECT_EQ(buttons.first()->styleSheet().isEmpty(), c.newVersionText.isEmpty());
        if (!c.newVersionText.isEmpty())
            EXPECT_EQ(version->toolTip(), c.newVersionText);
        const QStringList texts = window->statusTexts();
        // "latest version" only when the server answered with a version that is not newer.
        const QString first = !c.newVersionText.isEmpty() ? c.newVersionText
                              : c.latest.isEmpty()       ? QStringLiteral("Toutes les contraintes sont validées")
                                                         : QStringLiteral("You have the latest version");
        EXPECT_EQ(texts.first(), first);
        // Two lines are always there, constraints and audit. An answer from the server adds the
        // version line, which makes three.
        EXPECT_EQ(texts.size(), c.latest.isEmpty() ? 2 : 3); // the database has its identifier: no fourth line
    }
}

TEST_F(MainWindowTest, TheBackgroundShowsTheLogoAndTheStatusLines)
{
    connectDatabase();
    auto window = showWindow();
    window->showNormal();
    window->resize(1280, 800);
    const QImage image = window->grab().toImage();
    // When the variable KEST_SCREENSHOT holds a path, the picture is also saved there to be looked
    // at; the checks do not depend on it.
    const QString shot = qEnvironmentVariable("KEST_SCREENSHOT");
    if (!shot.isEmpty())
        image.save(shot);

    // The picture covers the whole window, while the status lines are given relative to the
    // viewport. This rectangle moves positions from one to the other.
    const QRect area(window->MdiClient->mapTo(window.get(), QPoint(0, 0)), window->MdiClient->viewport()->size());
    // A point 5 pixels inside the upper left corner is taken as the plain background, so neither
    // the logo nor the status lines may reach that far.
    const QColor background = image.pixelColor(area.left() + 5, area.top() + 5);
    // The logo sits in the middle of the area.
    int logoPixels = 0;
    // Looks along the middle row, 150 pixels to either side of the centre. In steps of 3 that is
    // 100 samples, and more than 10 of them must differ from the background.
    for (int x = area.center().x() - 150; x < area.center().x() + 150; x += 3)
        if (image.pixelColor(x, area.center().y()) != background)
            ++logoPixels;
    EXPECT_GT(logoPixels, 10);
    // The lowest status line is green, at the lower right.
    const auto lines = window->statusLines(window->MdiClient->viewport()->rect());
    ASSERT_FALSE(lines.isEmpty());
    // The lines are listed from the bottom up, so the first is the lowest. It must end at least 9
    // pixels before the right edge and begin within the last 60 pixels of the height.
    const QRect lowest = lines.first().rect.translated(area.topLeft());
    EXPECT_LE(lowest.right(), area.right() - 9);
    EXPECT_GT(lowest.top(), area.bottom() - 60);
    int green = 0;
    for (int x = lowest.left(); x <= lowest.right(); ++x)
        for (int y = lowest.top(); y <= lowest.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            // The text colour is 0, 128, 0, but smoothed letter edges mix with the background. The
            // limits accept pixels that are clearly green rather than one exact colour.
            if (c.green() > 90 && c.red() < 80 && c.blue() < 80)
                ++green;
        }
    EXPECT_GT(green, 20);
}

} // namespace
