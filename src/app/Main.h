#pragma once

// The main window: the ribbon with every command of the program, the tabbed
// document area whose background shows the logo and the status lines, skins
// and palettes, the language switch, and the checks of its first show.

#include <QColor>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMdiArea>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QMenu;
class QPainter;
class QScrollArea;
class QToolBar;
class QToolButton;

namespace kest::ui {
class Ribbon;
class RibbonGroup;
}

namespace kest::db {
class DbTransaction;
class MemTable;
class PgQuery;
}

namespace kest::app {

class TFMain;

/// Filled with "Version %s disponible" when the update server knows a newer version.
extern QString NewVersionText;
/// The update server answered with a version that is not newer than this one.
extern bool LatestVersionConfirmed;
/// Filled with "%d contrainte(s) non validées" when constraints stay unvalidated.
extern QString UnvalidatedConstraintsText;

/// Ends the program with exitCode at the next turn of the message loop. Tests
/// install their own handler so that their event loops are left alone.
void terminateApplication(int exitCode = 0);
void setTerminateApplicationHandler(std::function<void(int exitCode)> handler);

/// The program's logo (the resource "LOGO"), loaded on first use and kept for the run.
const QPixmap &programLogo();

/// One line of text on the document area's background.
struct StatusLine {
    QString text;
    QColor colour;
    QRect rect; ///< where it is drawn for the area's current size
};

/// The document area (the MDI client): child windows, or tabs in tabbed mode;
/// its background is painted by the main window.
class TMdiClient : public QMdiArea
{
    Q_OBJECT
public:
    explicit TMdiClient(TFMain *owner);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TFMain *m_owner;
};

class TFMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit TFMain(QWidget *parent = nullptr);
    ~TFMain() override;

    // ---- components
    kest::ui::Ribbon *dxRibbon1 = nullptr;
    QToolBar *barQuickAccess = nullptr;
    QToolButton *applicationButton = nullptr;
    QMenu *dxBarApplicationMenu1 = nullptr;
    TMdiClient *MdiClient = nullptr;
    QMenu *pmWindows = nullptr;
    QMenu *BVorelMenu = nullptr;
    QMenu *barSACEM = nullptr;
    QMenu *bPalettes = nullptr;          ///< the palette sub-menu; bliPalettes is its list
    QActionGroup *bliPalettes = nullptr;
    QMenu *dxSkinChooserGalleryItem2 = nullptr; ///< the skin gallery
    QActionGroup *skinGallery = nullptr;

    /// Every command of the window by its name ("aListWorks", "BDummyTest" …);
    /// nullptr for an unknown name.
    QAction *action(const QString &name) const;
    /// The names of every command, in the order they were made.
    QStringList actionNames() const { return m_actionOrder; }
    /// The sub-menu of that name ("Autres", "Nettoyages", "DANGER", "Analyses" …).
    QMenu *subMenu(const QString &name) const { return m_menus.value(name); }
    /// Every ribbon button bound to the action, on every tab.
    QList<QToolButton *> ribbonButtons(const QAction *action) const;

    // ---- creation and first show
    void FormCreate();
    void FormShow();
    /// Counts the unvalidated constraints, offers to validate them and reports.
    void CheckConstraints();

    // ---- background
    /// Paints the document area's background: the logo centred and the status lines.
    void NewClientWndProc(QPainter &painter, const QRect &clientRect);
    /// The status lines as the background shows them now, the lowest first.
    QList<StatusLine> statusLines(const QRect &clientRect) const;
    /// The texts of the status lines, the lowest first.
    QStringList statusTexts() const;

    // ---- skins and palettes
    void PopulatePalettes();
    void UpdatePalettesVisibility();
    void dxSkinChooserGalleryItem1SkinChanged(const QString &skinName);
    void bliPalettesClick(const QString &paletteName);

    // ---- windows
    /// "Œuvres": the works list, once.
    void aListWorksExecute();
    void aConfigurationExecute();
    void AListAgreementsExecute();
    void aListeExportsExecute();
    void aListeDevisExecute();
    void aListeFacturesExecute();
    void aListAnnuaireExecute();
    void aListeADExecute();
    void aGroupesDisquesExecute();
    void aGroupesOeuvresExecute();
    void aListeFILMExecute();
    void aListeDISExecute();
    void aListeRecueilsExecute();
    /// Opens a new groups list of that kind ("groupes", "films", "disques", "recueils").
    void ShowGroupsList(const QString &kind);
    void aListeExploitationsFilmsExecute();
    void aImprimeListeExploitPubsExecute();
    void aAnalyseRentreesSACEMpargroupesExecute();
    void aHitParadeExecute();
    void aRecettesOeuPeriodeExecute();
    void aAnalyseCopiePriveeExecute();
    void aDroitsGeneresParCompteExecute();
    /// The two checks of distribution lines: the window runs its report while
    /// it is created, then is shown and freed.
    void aVerifDRMPursExecute();
    void aVerifCoeffDEPDRMExecute();
    void aAttributionProportionnellesExecute();
    void aCumulRepartExecute();
    void aListeRepartExecute();
    void aRembAvanceExecute();
    void aListeOeuDEPpursExecute();
    void aAnalyseParPeriodeEtProvenanceExecute();
    void aCalculRentabiliteOeuvresExecute();
    void aCalculetteNetBrutExecute();
    void aCalculetteRepartExecute();
    void aBackupExecute();
    void aRestoreExecute();
    void aCheckRIExecute();
    void aImpressionCataloguesExecute();
    void aExtractionCatalogueCsdemExecute();
    void aMantisExecute();
    /// A new query editor at each use.
    void aRequeteSQL2Execute();
    /// "Import de catalogues": the catalogue import wizard, once.
    void aImportCataloguesExecute();
    void aRequeteSQLExecute();
    /// "Import de droits": the royalty statement import wizard, once.
    void aImportDroitsExecute();
    void aListeImportsExecute();
    void aImportContratsGenerauxExecute();
    void aImportCodesRubriquesExecute();
    /// "Export de catalogue (new)": the catalogue export window, once.
    void aCatalogExportv3Execute();
    /// "Export de catalogue (old)": the export wizard, once.
    void aCatalogExportV2Execute();
    void ainumericaImportExecute();
    void aImportProdsMarquesExecute();
    void aImprimerDecomptesExecute();
    /// "Visualiser les droits": the rights list, once.
    void aListRightsExecute();

    // ---- bulk import
    /// "Bulk import": the bulk importer, whose every run writes one "BulkImport" import
    /// with its lines in bulkdata.
    void bBulkImportClick();
    /// Start of a run: its transaction on the main connection and its imports row.
    void BulkImportStart(QObject *Sender, const QString &Filename, const QString &TabName);
    /// One line of the run, kept in vtBulk.
    void BulkImportPost(QObject *Sender, int lineenumber, const QString &json);
    /// End of a run: on success the lines in one bulk load, then the commit; otherwise,
    /// or when the load fails, the rollback. Throws the load's error after rolling back.
    void BulkImportStop(QObject *Sender, bool Success);

    // ---- shell commands
    void aToggleTabbedMDIExecute();
    void aSwitchLanguageToEnglishExecute();
    void aSwitchLanguageToFrenchExecute();
    void aSaveBarsExecute();
    void aReinitRegistryExecute();
    void plsController1BeforeLangChange(const QString &languageCode);
    void aQuitterExecute();
    void aAProposExecute();
    void aForceDBUpdateExecute();
    void aFixSequencesExecute();
    void aGenNewTranslationsExecute();
    void aSaveTranslationsExecute();
    void aSaveLanguagesExecute();
    void BReloadCodeClick();
    void aCleanupDisquesExecute();
    void aCleanupFilmsExecute();
    void BRefreshMaterializedViewNomsAdClick();
    void aToggleDebugSQLExecute();
    void BDummyTestClick();
    void BCheckVersionNumberClick();
    void WindowTileVertical1Execute();
    void WindowTileHorizontal1Execute();
    void WindowCascade1Execute();
    void WindowArrange1Execute();

    void retranslate();

    bool isTabbedMDI() const;
    bool debugSql() const { return m_debugSql; }
    /// The place of the window in the registry ("Software\Zel\DiDedi\FMain").
    QString placeKey() const;

    /// What a backup= run calls with the file name. The default backs up through
    /// the backup window (kest::tools::RunUnattendedBackup); tests put another one
    /// in, and an empty runner puts the default back.
    static void setBackupRunner(std::function<void(const QString &fileName)> runner);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAction *makeAction(const char *name, const QString &iconName = {}, bool enabled = true);
    void buildActions();
    void buildRibbon();
    void buildSystemGroup(kest::ui::RibbonGroup *group);
    void buildUtilitiesGroup(kest::ui::RibbonGroup *group, bool withOthers);
    void setTabbedMDI(bool on);
    void fitRibbon();
    void updateAreaBackground();
    void updateWindowCommands();
    void updateLanguageActions(const QString &languageCode);
    void updateVersionButton();
    void loadBars();
    void runCleanup(const QString &question, const QStringList &statements);

    QScrollArea *m_ribbonScroll = nullptr;
    QHash<QString, QAction *> m_actions;
    QStringList m_actionOrder;
    QHash<QString, QMenu *> m_menus;
    QList<QAction *> m_largeOnly;
    bool m_firstShow = true;
    bool m_debugSql = false;
    bool m_fitPending = false;

    /// The lines of a bulk-import run (idimport, rownumber, data) and its imports row.
    kest::db::MemTable *vtBulk = nullptr;
    int idimport = 0;
    kest::db::PgQuery *m_bulkQuery = nullptr;
    std::unique_ptr<kest::db::DbTransaction> m_bulkTransaction;
};

/// The main window of the program (set by its constructor).
extern TFMain *FMain;

} // namespace kest::app
