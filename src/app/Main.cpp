/*
 * Builds the main window and runs its commands. A table of actions, looked up by name, feeds the
 * ribbon, the menus and the quick-access bar, so the constructor makes the actions before the
 * ribbon and fills in the texts after both. FormCreate then sets the version and server items; the
 * first show runs FormShow, which restores skin, language and bars and checks the database's
 * constraints. Commands open windows that land in the document area through a host callback set in
 * the constructor. The area's background paints status lines from a few global texts.
 */
#include "app/Main.h"

#include "app/About.h"
#include "configuration/Configuration.h"
#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "core/TranslationFiles.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "core/Wtool32.h"
#include "core/zelPgConnect.h"
#include "core/zelShowMessageUnit.h"
#include "exporting/window/ExportCatalogueV3.h"
#include "exporting/wizard/ExportCatalogueV2.h"
#include "exporting/wizard/ListeExports.h"
#include "documents/ListeBMDocs.h"
#include "groups/AnalyseSacemParGroupes.h"
#include "groups/ImprimeExploitationsPubs_Liste.h"
#include "groups/ListeExploitationsFilms.h"
#include "groups/ListeGroupesDisques.h"
#include "groups/ListeGroupesOeuvres.h"
#include "importing/ChooseFile.h"
#include "importing/INumericaImport.h"
#include "importing/ImportCataloguesWizard.h"
#include "importing/ImportCodesRubriques.h"
#include "importing/ImportContratsGeneraux.h"
#include "importing/ImportDroits.h"
#include "importing/ListeImports.h"
#include "importing/zelBulkImporter.h"
#include "l10n/LanguageManager.h"
#include "l10n/TranslationEditor.h"
#include "listviews/ListAgreements.h"
#include "listviews/ListRights.h"
#include "listviews/ListWorks.h"
#include "listviews/ListeAD.h"
#include "listviews/ListeAnnuaire.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgLoader.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MenuOwner.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Ribbon.h"
#include "platform/ui/SkinController.h"
#include "platform/ui/WaitCursor.h"
#include "platform/ui/WindowPlace.h"
#include "statements/DecomptesV10.h"
#include "tools/AnalyseCopiePrivee.h"
#include "tools/AnalyseSegmentation.h"
#include "tools/Backup.h"
#include "tools/CheckRI.h"
#include "tools/DroitsCollectesParCompte.h"
#include "tools/AttributionsProportionnelles.h"
#include "tools/ImprimeCoeffDEPDRM.h"
#include "tools/ImprimeDRMpurs.h"
#include "tools/ImprimeRembAvance.h"
#include "tools/ListeRepartImport.h"
#include "tools/cumulrepart.h"
#include "tools/ExtractionsCsdem.h"
#include "tools/CalcNetBrut.h"
#include "tools/CalcRepart.h"
#include "tools/HitParade.h"
#include "tools/ImpressionCatalogues.h"
#include "tools/PrepareOeuFilms.h"
#include "tools/RecetteOeuPeriode.h"
#include "tools/RentabiliteOeuvres.h"
#include "tools/Restore.h"
#include "tools/zelMantis.h"
#include "tools/PgSQLquery.h"
#include "tools/zelQueryEditor.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QRegularExpression>
#include <QSet>
#include <QShowEvent>
#include <QSvgRenderer>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

// The resources of the unit live in the static library: name them once so that
// the linker keeps them.
static void initMainResources() { Q_INIT_RESOURCE(Main); }

using namespace kest::core;
using kest::ui::Dialogs;

namespace kest::app {

// Filled by FormCreate when the server names a newer version and empty otherwise. The version
// button and the background's status lines read it.
QString NewVersionText;
// Needed beside the text above, because an empty text can mean either that the program is up to
// date or that no answer came. This flag is set just in the first case.
bool LatestVersionConfirmed = false;
// Written by CheckConstraints, after a refusal with the number found and after a run with the
// number that failed. statusLines shows it in red while it is not empty.
QString UnvalidatedConstraintsText;
// The window built last; its constructor sets this and its destructor clears it.
TFMain *FMain = nullptr;

namespace {

// The handler is made at the first call and returned by reference, which lets
// setTerminateApplicationHandler replace it.
std::function<void(int)> &terminateHandler()
{
    static std::function<void(int)> handler = [](int exitCode) {
        // Queued: the message loop may not run yet when the first show ends the program.
        QMetaObject::invokeMethod(
            qApp, [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
    };
    return handler;
}

std::function<void(const QString &)> &backupRunner();

// ---------------------------------------------------------------- texts

QString txt(const char *name, const char *french)
{
    // Builds the text's key from a short name, "Caption" giving "@Main.Caption". The French
    // wording is decoded as UTF-8 because it holds accented letters; the name is plain ASCII.
    return LangText(QStringLiteral("@Main.") + QLatin1String(name), QString::fromUtf8(french));
}

QString txtAskUnvalidated()
{
    return txt("Ask_UnvalidatedConstraint",
               "%d contrainte(s) non validée(s).\r\nLes contraintes rendent votre base de données plus "
               "sûre, notamment en évitant les données fantôme. \r\nVoulez-vous tenter de valider ces "
               "contraintes maintenant (cela peut prendre quelques secondes à quelques minutes) ?");
}
QString txtConformityTitle() { return txt("title_DatabaseConformity", "Database conformity"); }
// The three placeholders take the numbers found, validated and failed, in that order.
QString txtReport() { return txt("Msg_ReportConstraintValidation", "%d contrainte(s) à valider\r\n%d validée(s)\r\n%d non validée(s)"); }
QString txtAdvice()
{
    // Three separately translated pieces joined into one sentence, with the menu path between
    // quotation marks.
    return txt("Msg_ConstraintAdvice",
               "Pour identifier et corriger le(s) problème(s) qui empêche(nt) de valider toutes les "
               "contraintes, ")
           + txt("Msg_ConstraintAdviceChoose", "choisissez ") + u'"'
           + txt("Msg_ConstraintAdviceMenu", "Utilitaires/Vérifier les contraintes de base de données")
           + u'"';
}
QString txtUnvalidated() { return txt("Err_unvalidatedConstraints", "%d contrainte(s) non validées"); }
QString txtAllValidated() { return txt("msg_AllConstraintsAreValidated", "Toutes les contraintes sont validées"); }
QString txtLatestVersion() { return txt("msg_YouHaveTheLatestVersion", "You have the latest version"); }
QString txtAvailableVersion() { return txt("Msg_AvailableVersion", "Version %s disponible"); }
QString txtAuditActive() { return txt("bgInfo_AuditIsActive", "Audit actif"); }
QString txtAuditInactive() { return txt("bgInfo_AuditIsInactive", "Audit désactivé"); }
QString txtNoUniqueId()
{
    // The sentence stops before its last word on purpose of layout: statusLines appends the
    // support address to it.
    return txt("Err_ZuUdiIsNotDefined", "Cette base de données n'a pas encore d'identifiant unique : demandez-le à ");
}
QString txtRestart() { return txt("Info_RestartDiDedi", "Redémarrez Le Kest"); }
QString txtSequencesFixed() { return txt("Msg_SequencesFixed", "Séquences réparées."); }
QString txtReinitRegistry()
{
    return txt("Ask_ReinitRegistry",
               "Vous allez réinitialiser la position et la taille de toutes les fenêtres et menus du "
               "Kest.\r\nÊtes-vous sûr(e) ?");
}
// The first placeholder takes the full program version, the second the database's name.
QString txtCaption() { return txt("Caption", "Le Kest - %s - %s"); }
QString txtCleanupDisques()
{
    return txt("Ask_CleanupDisques",
               "Cette procédure va supprimer :\r\n* les liens vers des oeuvres inexistantes\r\n* les "
               "disques qui ne sont rattachés à aucune oeuvre\r\n* les espaces surnuméraires dans les "
               "références\r\n* les doublons d'oeuvres dans les disques\r\n* les doublons de "
               "disques\r\nVoulez-vous continuer ?");
}
QString txtCleanupFilms()
{
    return txt("Ask_CleanupFilms",
               "Cette procédure va supprimer :\r\n* les liens vers des oeuvres inexistantes\r\n* les "
               "films qui ne sont rattachés à aucune oeuvre\r\nVoulez-vous continuer ?");
}


QString ft(const QString &component, const QString &property, const QString &french)
{
    return FormText(QStringLiteral("TFMain"), component, property, french);
}

// ---------------------------------------------------------------- the commands

struct ActionDef {
    // The key of the command: it becomes the action's object name, the name action() looks up and
    // the component under which the caption and hint are translated. It must be unique in the
    // table, since a second entry would replace the first in the map.
    const char *name;
    // French text in UTF-8. An empty caption makes retranslate leave the action's text alone,
    // which the items showing the server, version and database need because other code writes
    // theirs.
    const char *caption;
    const char *hint;
    // A key sequence as QKeySequence reads it, such as "Ctrl+I"; empty for none.
    const char *shortcut;
    // The name of an SVG file in the resources, without folder or extension: "works" is read from
    // :/icons/works.svg. Empty means no icon.
    const char *icon;
    bool built; ///< false while the window or routine it runs does not exist
};

// Every command of the window. Those whose window or routine is not part of
// the program yet are present and disabled.
const ActionDef ActionTable[] = {
    // lists and records
    {"aListWorks", "Œuvres", "Liste des œuvres", "", "works", true},
    {"aListeAD", "Acteurs", "Liste des ayants droit", "", "actors", true},
    {"aListAnnuaire", "Zivoziro", "", "", "directory", true},
    {"AListAgreements", "Agreements", "Liste des contrats", "", "agreement", true},
    {"aGroupesOeuvres", "Groupes d'oeuvres", "", "", "groups", true},
    {"aListeFILM", "Films", "", "", "film", true},
    {"aListeDIS", "Disques", "", "", "disc", true},
    {"aListeRecueils", "Recueils", "", "", "songbook", true},
    {"aGroupesDisques", "Groupes de disques", "", "", "disc", true},
    {"aListeExploitationsFilms", "   Liste des exploitations cinématographiques", "", "", "film", true},
    {"aImprimeListeExploitPubs", "   Imprimer la liste des exploitations publicitaires", "", "", "", true},
    {"aAnalyseRentreesSACEMpargroupes", "Analyse des rentrées SACEM par groupes", "", "", "", true},
    // imports
    {"aImportCatalogues", "Import de catalogues", "", "", "import", true},
    {"aImportDroits", "Import de droits", "", "", "import", true},
    {"aListRights", "Visualiser les droits", "", "", "rights-list", true},
    {"aListeImports", "Liste des imports", "", "", "imports-list", true},
    {"aImportContratsGeneraux", "Import des contrats SACEM - CGP1", "", "", "", true},
    {"aImportCodesRubriques", "Importer les codes rubriques", "", "", "", true},
    {"ainumericaImport", "Import des codes ISRC iNumerica", "", "", "", true},
    // statements, exports, billing, configuration
    {"aImprimerDecomptes", "Décomptes de royalties", "", "Ctrl+I", "statements", true},
    {"aListeExports", "Liste des exports", "", "", "exports-list", true},
    {"aCatalogExportv3", "Export de catalogue (new)", "", "", "export", true},
    {"aCatalogExportV2", "Export de catalogue (old)", "", "", "export", true},
    {"aListeDevis", "Devis", "", "", "quote", true},
    {"aListeFactures", "Factures", "", "", "invoice", true},
    {"aConfiguration", "Configuration", "Régler les paramètres d'utilisation du Kest", "", "settings", true},
    // analyses and tools
    {"aHitParade", "Hit parade", "", "", "chart", true},
    {"aRecettesOeuPeriode", "Recettes par oeuvre et par période", "", "", "", true},
    {"aCalculRentabiliteOeuvres", "Calcul de rentabilite des oeuvres", "", "", "", true},
    {"aDroitsGeneresParCompte", "Droits générés par compte", "", "", "", true},
    {"aVerifDRMPurs", "Recherche des DRM p&urs (anomalies)", "Recherche des DRM purs (anomalies)", "", "", true},
    {"aVerifCoeffDEPDRM", "Vérification du &coefficient DEP/DRM", "Vérifier que le rapport DEP/DRM est cohérent", "", "", true},
    {"aListeOeuDEPpurs", "Drois générés par les musiques originales", "", "", "", true},
    {"aAttributionProportionnelles", "Détail des attributions proportionnelles", "", "", "", true},
    {"aCumulRepart", "Cumul des montants bruts sur une/des répartition(s)", "", "", "", true},
    {"aListeRepart", "Liste des répartitions importées", "", "", "", true},
    {"aRembAvance", "Liste des remboursements d'avance", "", "", "", true},
    {"aAnalyseParPeriodeEtProvenance", "Analyse des oeuvres par période et par provenance", "", "", "", true},
    {"aAnalyseCopiePrivee", "Analyse de la copie privée", "", "", "", true},
    {"aCalculetteNetBrut", "Calculette net <-> brut", "", "", "calculator", true},
    {"aCalculetteRepart", "Calculette répartitions", "", "", "calculator", true},
    {"aBackup", "Sauvegarde", "Sauvegarde des données", "", "backup", true},
    {"aRestore", "Restaurer une sauvegarde", "", "", "restore", true},
    {"aCheckRI", "Nettoyer et renforcer la base de données", "", "", "clean", true},
    {"aExtractionCatalogueCsdem", "Extraction catalogues CSDEM", "", "", "", true},
    {"aImpressionCatalogues", "   Impression de catalogues", "", "", "", true},
    {"aRequeteSQL2", "aRequeteSQL2", "Requêtes SQL", "", "sql", true},
    {"aRequeteSQL", "Requête SQL", "Requêtes SQL (ancien)", "", "sql", true},
    {"aMantis", "Créer un ticket Mantis", "", "", "ticket", true},
    {"aAPropos", "A propos...", "A propos du Kest", "", "about", true},
    // maintenance
    {"bBulkImport", "Bulk import", "", "Ctrl+Alt+B", "import", true},
    {"aSaveTranslations", "Enregistrer translations.csv", "", "", "", true},
    {"aSaveLanguages", "Enregistrer le fichier des langues", "", "", "", true},
    {"aGenNewTranslations", "Générer les traductions manquantes", "", "", "", true},
    // commands run in place
    {"aQuitter", "&Quitter", "Quitter le programme", "Alt+X", "exit", true},
    {"aToggleTabbedMDI", "Onglets", "", "", "tabs", true},
    {"WindowTileVertical1", "Mosaïque &verticale", "", "", "", true},
    {"WindowTileHorizontal1", "Mosaïque &horizontale", "", "", "", true},
    {"WindowCascade1", "&Cascade", "", "", "", true},
    {"WindowArrange1", "&Réorganiser", "", "", "", true},
    {"aSwitchLanguageToEnglish", "Switch to english", "", "", "language", true},
    {"aSwitchLanguageToFrench", "Basculer en français", "", "", "language", true},
    {"aSaveBars", "Enregistrer les menus", "", "", "save-layout", true},
    {"aReinitRegistry", "Réinitialiser les préférences personnelles", "", "", "reset", true},
    {"aForceDBUpdate", "Forcer la mise à jour de la base de données", "", "", "db-update", true},
    {"aFixSequences", "Réparer les séquences", "", "", "", true},
    {"aCleanupDisques", "Nettoyer le fichier des disques", "", "", "", true},
    {"aCleanupFilms", "Nettoyer le fichier des films", "", "", "", true},
    {"BRefreshMaterializedViewNomsAd", "Actualiser les noms des acteurs dans les œuvres", "", "", "reload", true},
    {"aImportProdsMarques", "Importer des codes producteurs/marques", "", "", "", true},
    {"aToggleDebugSQL", "Debug SQL", "", "", "", true},
    {"BReloadCode", "Reload code", "", "", "reload", true},
    {"BCheckVersionNumber", "Check version numbers", "", "", "", false}, // no check to run yet
    {"BDummyTest", "DummyTest", "", "", "", true},
    // has no handler: shown disabled
    {"aTestAskIdentifieOeuvres", "Test AskIdentifieOeuvres", "", "", "", false},
    // status items of the group "Système"
    {"StaticPGVersion", "", "", "", "server", true},
    {"BDiDediVersion", "", "", "", "about", true},
    {"StaticDB", "", "", "", "database", true},
    // sub-menus and galleries (their buttons)
    {"bAnalyses", "Analyses", "", "", "analyses", true},
    {"barSACEM", "SACEM", "", "", "", true},
    {"bAutres", "Autres", "", "", "more", true},
    {"bNettoyages", "Nettoyages", "", "", "clean", true},
    {"bDANGER", "DANGER", "", "", "danger", true},
    {"bAutresLogiciels", "Autres logiciels", "", "", "", true},
    {"BVorelMenu", "Maintenance", "", "", "settings", true},
    {"bRapports", "Rapports", "", "", "exports-list", true},
    {"dxSkinChooserGalleryItem2", "Apparence", "", "", "skins", true},
    {"bPalettes", "Palettes", "", "", "palette", true},
    {"bRembAvanceButton", "Détail des remboursements d'avance", "", "", "", true},
};


// A ribbon tab: the fixed name that code uses to find it, and its French caption, which
// retranslate replaces by the current language's.
struct TabDef {
    const char *name;
    const char *caption;
};
// The tabs are added in the order of this table.
const TabDef TabTable[] = {
    {"rtMain", "Fonctions principales"},
    {"rtCopyright", "Copyright & dépôt"},
    {"rtRoyalties", "Royalties & décomptes"},
    {"rtSecondary", "Fonctions secondaires"},
    {"rtObsoleteTools", "Obsolete tools"},
};

struct GroupDef {
    const char *name;
    const char *caption;
};
// Captions by group name. One entry serves a name used on several tabs, such as barSysteme, which
// stands on three of them.
const GroupDef GroupTable[] = {
    {"barBaseDeDonnees", "Base de données"},
    {"barGroups", "Groupes"},
    {"dxBarManager1Bar1", "Catalogues & copyright"},
    {"barDecomptesMini", "Droits et décomptes"},
    {"barGesCo", "Gestion commerciale"},
    {"barAnalysesTracking", "Analyse / tracking"},
    {"barLanguage", "Language"},
    {"barUtilitaires", "Utilitaires"},
    {"barSysteme", "Système"},
    {"barBaseDeDonneesMini", "Base de données "},
    {"barCatalogues", "Catalogues & copyright"},
    {"dxBarManager1Bar2", "Utilitaires"},
    {"dxBarManager1Bar3", "Droits et décomptes"},
    {"barRarementUtilise", "Rarement utilisé"},
    {"barObsoleteGeneral", "General"},
};

QString groupCaption(const QString &name)
{
    // A name that is not in the table is returned as it is, so a group added without an entry
    // shows its internal name.
    for (const GroupDef &g : GroupTable)
        if (name == QLatin1String(g.name))
            return ft(name, QStringLiteral("Caption"), QString::fromUtf8(g.caption));
    return name;
}

/// A caption as a large button shows it: on two lines, broken at the space
/// nearest its middle, once it is too long for one; mnemonics removed.
QString largeButtonText(const QString &caption)
{
    QString text = caption;
    // A doubled "&&" stands for a real ampersand, so it is parked as a control character while the
    // single mnemonic marks are removed, then restored as one "&". Removing the marks directly
    // would lose the ampersand as well.
    text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    text = text.trimmed();
    if (text.size() <= 10)
        return text;
    // Looks for the space closest to the middle; of two equally close, the earlier stays. "Export
    // de catalogue (new)" has 25 characters and its middle at 12; its spaces are at 6, 9 and 19,
    // so 9 wins and the lines are "Export de" and "catalogue (new)".
    int best = -1;
    for (int i = 0; i < text.size(); ++i)
        if (text.at(i) == u' ' && (best < 0 || qAbs(i - text.size() / 2) < qAbs(best - text.size() / 2)))
            best = i;
    // A long single word has no place to break and stays on one line.
    if (best < 0)
        return text;
    return text.left(best) + u'\n' + text.mid(best + 1);
}

/// A caption for the tab bar, which reads "&" as a mnemonic.
QString tabBarText(const QString &caption)
{
    QString text = caption;
    return text.replace(u'&', QLatin1String("&&"));
}

QIcon resourceIcon(const QString &name)
{
    if (name.isEmpty())
        return {};
    return QIcon(QStringLiteral(":/icons/") + name + QStringLiteral(".svg"));
}

/// A small swatch of a palette's colours, for the skin and palette lists.
QIcon paletteSwatch(const QPalette &palette)
{
    // Three layers on a transparent square: a rounded frame in the window colour, a bar in the
    // highlight colour below and one in the base colour above. The frame starts at 0.5 so that its
    // pen, one pixel wide, falls on whole pixels and stays sharp.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette.color(QPalette::WindowText), 1));
    p.setBrush(palette.color(QPalette::Window));
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(palette.color(QPalette::Highlight));
    p.drawRoundedRect(QRectF(3, 9, 10, 4), 1.5, 1.5);
    p.setBrush(palette.color(QPalette::Base));
    p.drawRect(QRectF(3, 3, 10, 4));
    return QIcon(pixmap);
}

// ---------------------------------------------------------------- settings and per-user values

QString userSetting(const QString &name)
{
    // The full name of a setting of the current user, the prefix and the name joined by a dot. It
    // is used with the database's settings, not with the registry keys.
    return UserSettingsPrefix + u'.' + name;
}

bool connected()
{
    // Tested from the outside in, so that it can be asked before the data module or its connection
    // exists.
    return DM && DM->PgConnection1 && DM->PgConnection1->isConnected();
}

// The settings helpers throw on a database error; in the window's own steps
// such an error is shown and the step goes on.
template<typename Fn>
auto guarded(Fn fn, decltype(fn()) fallback = {}) -> decltype(fn())
{
    // Without a connection the function is not called and the fallback comes back, without a
    // message. A default fallback is an empty text or false, so callers read a failure as a
    // setting that is not there.
    if (!connected())
        return fallback;
    try {
        return fn();
    } catch (const std::exception &e) {
        Dialogs::error(ErrorText(e));
        return fallback;
    }
}

bool settingExists(const QString &token)
{
    return guarded([&] { return SettingExists(token); });
}

QString getSetting(const QString &token)
{
    return guarded([&] { return GetSetting(token); });
}

void setSetting(const QString &token, const QString &value)
{
    // The returned true has no meaning to the caller. guarded declares a parameter of the
    // function's result type, and that type cannot be void.
    guarded([&] {
        SetSetting(token, value);
        return true;
    });
}

/// A column of the configuration row the start opened; invalid when it is not open.
QVariant configValue(const QString &column)
{
    // The row must be open and not past its end, and the column must exist, before its value is
    // read. Callers turn the invalid value of the other cases into false or an empty text.
    if (!DM || !DM->fCfg || !DM->fCfg->isActive() || DM->fCfg->eof()
        || DM->fCfg->fieldIndex(column) < 0)
        return {};
    return DM->fCfg->value(column);
}

QString supportEmail()
{
    return InstallationSetting(QStringLiteral("SupportEmail"), QStringLiteral("support@zel.invalid"));
}

const QPixmap &logoPicture()
{
    // Drawn once and kept; a picture that is still null is tried again at the next call. The
    // resources are named here as well as in the constructor, because programLogo can be called
    // before a main window exists.
    static QPixmap logo;
    if (logo.isNull()) {
        initMainResources();
        QSvgRenderer renderer(QStringLiteral(":/LOGO"));
        // A resource that parses as SVG is drawn at its own default size on a transparent ground;
        // another one is loaded as an ordinary picture.
        if (renderer.isValid()) {
            logo = QPixmap(renderer.defaultSize());
            logo.fill(Qt::transparent);
            QPainter p(&logo);
            renderer.render(&p);
        } else {
            logo.load(QStringLiteral(":/LOGO"));
        }
    }
    return logo;
}

std::function<void(const QString &)> &backupRunner()
{
    // Starts as the program's own unattended backup. FormShow calls what is stored here, and
    // setBackupRunner replaces it through the returned reference.
    static std::function<void(const QString &)> runner = kest::tools::RunUnattendedBackup;
    return runner;
}

// A command of the menus whose failure ends in an error box rather than leaving the slot.
void runShowingError(void (*command)(), QWidget *parent)
{
    // Takes a plain function without arguments, which is what the three translation commands have.
    // Without the catch the exception would travel through Qt's signal delivery.
    try {
        command();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, parent);
    }
}

} // namespace

// ---------------------------------------------------------------- program end

const QPixmap &programLogo()
{
    return logoPicture();
}

void terminateApplication(int exitCode)
{
    // With the default handler this returns at once and the exit happens when the message loop
    // comes to the queued call. Code after it still runs, so a caller that must stop has to return
    // by itself, as FormShow does.
    terminateHandler()(exitCode);
}

void setTerminateApplicationHandler(std::function<void(int)> handler)
{
    // The handler must be callable, since terminateApplication calls it without a test.
    terminateHandler() = std::move(handler);
}

void TFMain::setBackupRunner(std::function<void(const QString &)> runner)
{
    // An empty function brings back the program's own backup, so FormShow has something to call.
    backupRunner() = runner ? std::move(runner) : std::function<void(const QString &)>(kest::tools::RunUnattendedBackup);
}

// ---------------------------------------------------------------- document area

TMdiClient::TMdiClient(TFMain *owner)
    : QMdiArea(owner), m_owner(owner)
{
    setObjectName(QStringLiteral("MdiClient"));
}

void TMdiClient::paintEvent(QPaintEvent *event)
{
    // The base class fills the background first, and the logo and status lines go on top; in the
    // other order they would be painted over. The painter is opened on the viewport because that
    // is the widget a scroll area draws in.
    QMdiArea::paintEvent(event);
    QPainter painter(viewport());
    m_owner->NewClientWndProc(painter, viewport()->rect());
}

// ---------------------------------------------------------------- creation

TFMain::TFMain(QWidget *parent)
    : QMainWindow(parent)
{
    // The icons and the logo come from these resources, so they must be registered before the
    // first icon is asked for.
    initMainResources();
    FMain = this;
    setObjectName(QStringLiteral("FMain"));
    setWindowIcon(QIcon(logoPicture()));

    MdiClient = new TMdiClient(this);
    MdiClient->setTabsClosable(true);
    MdiClient->setTabsMovable(true);
    MdiClient->setDocumentMode(true);
    updateAreaBackground();
    // The windows the application owns show themselves in the document area.
    kest::core::SetMdiChildHost([this](QWidget *child) {
        // A window that sets no size of its own (the lists) would open at its small
        // natural size; it opens over most of the area instead, and a place it stored
        // earlier still wins when it is shown.
        const bool sized = child->testAttribute(Qt::WA_Resized);
        // The size attribute was read before this call because laying the child out in its frame
        // can set it, and the test below would then take the window for one that had chosen its
        // own size.
        QMdiSubWindow *sub = MdiClient->addSubWindow(child);
        if (!sized) {
            const QSize area = MdiClient->viewport()->size();
            // At least three quarters of the area, more if the window asks for it, and no more
            // than the area. In an area of 1200 x 800, a hint of 400 x 300 gives 900 x 600, and a
            // hint of 1500 x 300 gives 1200 x 600.
            const QSize wanted = sub->sizeHint().expandedTo(area * 3 / 4).boundedTo(area);
            // An area that has hardly any size yet gives no useful measure; the frame then keeps
            // the placement Qt gives it.
            if (wanted.width() > 50 && wanted.height() > 50) {
                // Placed by hand, in a short cascade that stays inside the area: the
                // area's own placement would put a large window partly out of sight.
                const int step = 24 * int((MdiClient->subWindowList().size() - 1) % 6);
                // The new window is already counted, so the first one starts at 0, the next at 24,
                // up to 120, and the seventh at 0 again. The room left limits the offset: a window
                // as wide as the area stays at the left edge whatever its step.
                sub->setGeometry(QRect(QPoint(std::max(0, std::min(step, area.width() - wanted.width())),
                                              std::max(0, std::min(step, area.height() - wanted.height()))),
                                       wanted));
            }
        }
        // A window that closes itself (saved, cancelled, finished) takes its frame with it:
        // the frame closes once the window is gone, never standing empty in the area.
        sub->setAttribute(Qt::WA_DeleteOnClose);
        // The signal is emitted while the child is still being destroyed. The queued call lets
        // that end before the frame closes and, by its delete-on-close attribute, goes away
        // itself.
        connect(child, &QObject::destroyed, sub, &QWidget::close, Qt::QueuedConnection);
        child->show();
        sub->show();
        MdiClient->setActiveSubWindow(sub);
    });

    // The order is fixed: the ribbon looks up the actions, and the menus made with them, by name.
    buildActions();
    buildRibbon();

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralArea"));
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A window narrower than the ribbon scrolls it instead of squeezing its buttons.
    m_ribbonScroll = new QScrollArea(central);
    m_ribbonScroll->setObjectName(QStringLiteral("ribbonScroll"));
    m_ribbonScroll->setFrameShape(QFrame::NoFrame);
    // The ribbon may grow with the window, but not shrink below the minimum width fitRibbon gives
    // it. From there on the scroll area shows its horizontal bar.
    m_ribbonScroll->setWidgetResizable(true);
    m_ribbonScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_ribbonScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_ribbonScroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_ribbonScroll->setWidget(dxRibbon1);
    // A change of range can mean that the bar appears or goes, and the strip's fixed height has to
    // follow. A change of tab alters the width wanted in the same way.
    connect(m_ribbonScroll->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { fitRibbon(); });
    connect(dxRibbon1, &kest::ui::Ribbon::currentTabChanged, this, [this] { fitRibbon(); });
    // Sizes settle only once the pages are polished and laid out.
    for (const QString &tabName : dxRibbon1->tabNames())
        dxRibbon1->tab(tabName)->installEventFilter(this);
    layout->addWidget(m_ribbonScroll);
    layout->addWidget(MdiClient, 1);
    setCentralWidget(central);

    connect(MdiClient, &QMdiArea::subWindowActivated, this, [this] { updateWindowCommands(); });
    connect(&l10n::LanguageManager::instance(), &l10n::LanguageManager::beforeLanguageChange, this,
            [this](const QString &code) { plsController1BeforeLangChange(code); });

    retranslate();
    // The first pass over the texts was made directly; this one repeats it whenever the language
    // changes.
    l10n::registerRetranslate(this, [this] { retranslate(); });
    updateLanguageActions(l10n::LanguageManager::instance().languageCode());
    updateWindowCommands();

    // The size the window returns to when it leaves the maximised state in which it opens if no
    // earlier place could be restored.
    resize(1280, 800);
    if (!kest::ui::restoreWindowPlace(this, placeKey()))
        setWindowState(Qt::WindowMaximized);

    // Comes last because it reaches into the actions, the ribbon's groups and the menus built
    // above.
    FormCreate();
}

TFMain::~TFMain()
{
    // The document area still reports its windows while the base class takes it down.
    MdiClient->disconnect(this);
    // The host callback holds a pointer to this window, so it is withdrawn before the window is
    // gone.
    kest::core::SetMdiChildHost({});
    // Cleared only while it points here, so that the end of one window does not hide another one
    // built after it.
    if (FMain == this)
        FMain = nullptr;
}

QString TFMain::placeKey() const
{
    // The registry key of the window's position. The constructor reads it and closeEvent writes
    // it, so both must get it from here.
    return RegistryPrefix + u'\\' + objectName();
}

QAction *TFMain::makeAction(const char *name, const QString &iconName, bool enabled)
{
    // The window owns the action. The map finds it by name, and the separate list keeps the order
    // of creation.
    auto *a = new QAction(this);
    a->setObjectName(QString::fromLatin1(name));
    if (!iconName.isEmpty())
        a->setIcon(resourceIcon(iconName));
    a->setEnabled(enabled);
    m_actions.insert(a->objectName(), a);
    m_actionOrder.append(a->objectName());
    return a;
}

QAction *TFMain::action(const QString &name) const
{
    // Gives null for an unknown name. Many callers use the result without a test, so a name
    // written in this class must match its entry in ActionTable letter for letter.
    return m_actions.value(name);
}

void TFMain::buildActions()
{
    // Creates the actions from the table, then ties them to their handlers, then builds the menus,
    // which need the actions to exist. An action whose table entry is not built starts disabled.
    for (const ActionDef &def : ActionTable) {
        QAction *a = makeAction(def.name, QString::fromLatin1(def.icon), def.built);
        if (*def.shortcut)
            a->setShortcut(QKeySequence(QString::fromLatin1(def.shortcut)));
    }
    // Connects a command, found by name, to the method that runs it.
    auto on = [this](const char *name, void (TFMain::*handler)()) {
        connect(action(QString::fromLatin1(name)), &QAction::triggered, this, handler);
    };
    on("aListWorks", &TFMain::aListWorksExecute);
    on("aConfiguration", &TFMain::aConfigurationExecute);
    on("aListAnnuaire", &TFMain::aListAnnuaireExecute);
    on("aListeAD", &TFMain::aListeADExecute);
    on("aGroupesDisques", &TFMain::aGroupesDisquesExecute);
    on("aGroupesOeuvres", &TFMain::aGroupesOeuvresExecute);
    on("aListeFILM", &TFMain::aListeFILMExecute);
    on("aListeDIS", &TFMain::aListeDISExecute);
    on("aListeRecueils", &TFMain::aListeRecueilsExecute);
    on("aListeExploitationsFilms", &TFMain::aListeExploitationsFilmsExecute);
    on("aImprimeListeExploitPubs", &TFMain::aImprimeListeExploitPubsExecute);
    on("aAnalyseRentreesSACEMpargroupes", &TFMain::aAnalyseRentreesSACEMpargroupesExecute);
    on("aHitParade", &TFMain::aHitParadeExecute);
    on("aRecettesOeuPeriode", &TFMain::aRecettesOeuPeriodeExecute);
    on("aAnalyseCopiePrivee", &TFMain::aAnalyseCopiePriveeExecute);
    on("aDroitsGeneresParCompte", &TFMain::aDroitsGeneresParCompteExecute);
    on("aVerifDRMPurs", &TFMain::aVerifDRMPursExecute);
    on("aVerifCoeffDEPDRM", &TFMain::aVerifCoeffDEPDRMExecute);
    on("aAttributionProportionnelles", &TFMain::aAttributionProportionnellesExecute);
    on("aCumulRepart", &TFMain::aCumulRepartExecute);
    on("aListeRepart", &TFMain::aListeRepartExecute);
    on("aRembAvance", &TFMain::aRembAvanceExecute);
    on("aListeOeuDEPpurs", &TFMain::aListeOeuDEPpursExecute);
    on("aAnalyseParPeriodeEtProvenance", &TFMain::aAnalyseParPeriodeEtProvenanceExecute);
    on("aCalculRentabiliteOeuvres", &TFMain::aCalculRentabiliteOeuvresExecute);
    on("aCalculetteNetBrut", &TFMain::aCalculetteNetBrutExecute);
    on("aCalculetteRepart", &TFMain::aCalculetteRepartExecute);
    on("aBackup", &TFMain::aBackupExecute);
    on("aRestore", &TFMain::aRestoreExecute);
    on("aCheckRI", &TFMain::aCheckRIExecute);
    on("aImpressionCatalogues", &TFMain::aImpressionCataloguesExecute);
    on("aExtractionCatalogueCsdem", &TFMain::aExtractionCatalogueCsdemExecute);
    on("aMantis", &TFMain::aMantisExecute);
    on("aRequeteSQL2", &TFMain::aRequeteSQL2Execute);
    on("aRequeteSQL", &TFMain::aRequeteSQLExecute);
    on("aImportContratsGeneraux", &TFMain::aImportContratsGenerauxExecute);
    on("aImportCatalogues", &TFMain::aImportCataloguesExecute);
    on("aImportDroits", &TFMain::aImportDroitsExecute);
    on("aListeImports", &TFMain::aListeImportsExecute);
    on("aListRights", &TFMain::aListRightsExecute);
    on("bBulkImport", &TFMain::bBulkImportClick);
    on("aImportCodesRubriques", &TFMain::aImportCodesRubriquesExecute);
    on("aCatalogExportv3", &TFMain::aCatalogExportv3Execute);
    on("aCatalogExportV2", &TFMain::aCatalogExportV2Execute);
    on("ainumericaImport", &TFMain::ainumericaImportExecute);
    on("aImportProdsMarques", &TFMain::aImportProdsMarquesExecute);
    on("aImprimerDecomptes", &TFMain::aImprimerDecomptesExecute);
    on("AListAgreements", &TFMain::AListAgreementsExecute);
    on("aListeExports", &TFMain::aListeExportsExecute);
    on("aListeDevis", &TFMain::aListeDevisExecute);
    on("aListeFactures", &TFMain::aListeFacturesExecute);
    on("aQuitter", &TFMain::aQuitterExecute);
    on("aAPropos", &TFMain::aAProposExecute);
    on("aToggleTabbedMDI", &TFMain::aToggleTabbedMDIExecute);
    on("aSwitchLanguageToEnglish", &TFMain::aSwitchLanguageToEnglishExecute);
    on("aSwitchLanguageToFrench", &TFMain::aSwitchLanguageToFrenchExecute);
    on("aSaveBars", &TFMain::aSaveBarsExecute);
    on("aReinitRegistry", &TFMain::aReinitRegistryExecute);
    on("aForceDBUpdate", &TFMain::aForceDBUpdateExecute);
    on("aCleanupDisques", &TFMain::aCleanupDisquesExecute);
    on("aFixSequences", &TFMain::aFixSequencesExecute);
    on("aGenNewTranslations", &TFMain::aGenNewTranslationsExecute);
    on("aSaveTranslations", &TFMain::aSaveTranslationsExecute);
    on("aSaveLanguages", &TFMain::aSaveLanguagesExecute);
    on("BReloadCode", &TFMain::BReloadCodeClick);
    on("aCleanupFilms", &TFMain::aCleanupFilmsExecute);
    on("BRefreshMaterializedViewNomsAd", &TFMain::BRefreshMaterializedViewNomsAdClick);
    on("aToggleDebugSQL", &TFMain::aToggleDebugSQLExecute);
    on("BDummyTest", &TFMain::BDummyTestClick);
    on("BCheckVersionNumber", &TFMain::BCheckVersionNumberClick);
    on("WindowTileVertical1", &TFMain::WindowTileVertical1Execute);
    on("WindowTileHorizontal1", &TFMain::WindowTileHorizontal1Execute);
    on("WindowCascade1", &TFMain::WindowCascade1Execute);
    on("WindowArrange1", &TFMain::WindowArrange1Execute);
    // A status item without a handler of its own: it triggers the about command.
    connect(action(QStringLiteral("BDiDediVersion")), &QAction::triggered, this,
            [this] { action(QStringLiteral("aAPropos"))->trigger(); });
    // The same report under a second caption, for its entry in the SACEM menu.
    connect(action(QStringLiteral("bRembAvanceButton")), &QAction::triggered, this,
            [this] { action(QStringLiteral("aRembAvance"))->trigger(); });
    // Qt flips the check mark by itself on a click. The handlers of both commands set it again
    // from the real state, so that mark and state cannot drift apart.
    action(QStringLiteral("aToggleTabbedMDI"))->setCheckable(true);
    action(QStringLiteral("aToggleDebugSQL"))->setCheckable(true);

    // Sub-menus, each behind the action of its button.
    auto menu = [this](const char *name, std::initializer_list<const char *> items) {
        auto *m = new QMenu(this);
        m->setObjectName(QString::fromLatin1(name));
        for (const char *item : items) {
            // An empty name in the list stands for a separator.
            if (!*item) {
                m->addSeparator();
                continue;
            }
            const QString itemName = QString::fromLatin1(item);
            // A menu and the action of its button share one name, so the menus are searched first;
            // otherwise the button's action would be added in place of the sub-menu. An inner menu
            // must therefore be made before the one that holds it: barSACEM before bAnalyses,
            // bAutresLogiciels before bDANGER, and bNettoyages, bDANGER and BVorelMenu before
            // bAutres.
            if (QMenu *sub = m_menus.value(itemName))
                m->addMenu(sub);
            else
                m->addAction(action(itemName));
        }
        QAction *owner = action(QString::fromLatin1(name));
        owner->setMenu(m);
        // The button opens its menu only: usable while one of its items is.
        kest::ui::enableWithItems(owner, m);
        // A sub-menu shows the caption and icon of its button.
        m->menuAction()->setIcon(owner->icon());
        m_menus.insert(m->objectName(), m);
        return m;
    };
    barSACEM = menu("barSACEM",
                    {"aAnalyseRentreesSACEMpargroupes", "aImportContratsGeneraux", "aVerifDRMPurs",
                     "aVerifCoeffDEPDRM", "aListeOeuDEPpurs", "aAttributionProportionnelles",
                     "aCumulRepart", "aListeRepart", "bRembAvanceButton",
                     "aAnalyseParPeriodeEtProvenance", "aAnalyseCopiePrivee"});
    menu("bAnalyses", {"aRecettesOeuPeriode", "aCalculRentabiliteOeuvres", "aDroitsGeneresParCompte",
                       "aRequeteSQL", "", "barSACEM"});
    menu("bNettoyages", {"aCheckRI", "aFixSequences", "aCleanupDisques", "aCleanupFilms"});
    menu("bAutresLogiciels", {"ainumericaImport"});
    menu("bDANGER", {"aRestore", "aExtractionCatalogueCsdem", "aImportCodesRubriques",
                     "aImportProdsMarques", "aToggleDebugSQL", "", "bAutresLogiciels"});
    BVorelMenu = menu("BVorelMenu", {"aGenNewTranslations", "aSaveTranslations", "aSaveLanguages",
                                     "bBulkImport", "", "BCheckVersionNumber", "BDummyTest",
                                     "aTestAskIdentifieOeuvres"});
    menu("bAutres", {"aCalculetteNetBrut", "aCalculetteRepart", "aMantis",
                     "BRefreshMaterializedViewNomsAd", "", "bNettoyages", "bDANGER", "", "BVorelMenu"});
    menu("bRapports", {"aListeExploitationsFilms", "aImprimeListeExploitPubs", "aImpressionCatalogues"});

    pmWindows = new QMenu(this);
    pmWindows->setObjectName(QStringLiteral("pmWindows"));
    for (const char *item : {"WindowTileVertical1", "WindowTileHorizontal1", "WindowCascade1", "WindowArrange1"})
        pmWindows->addAction(action(QString::fromLatin1(item)));
    // Checked again at each opening, since windows may have come or gone since the last
    // activation.
    connect(pmWindows, &QMenu::aboutToShow, this, [this] { updateWindowCommands(); });
    m_menus.insert(pmWindows->objectName(), pmWindows);

    // The skin gallery and the palette list.
    dxSkinChooserGalleryItem2 = new QMenu(this);
    dxSkinChooserGalleryItem2->setObjectName(QStringLiteral("dxSkinChooserGalleryItem2"));
    // An exclusive group shows one skin as checked at a time and reports the clicks of its items
    // through a single signal.
    skinGallery = new QActionGroup(this);
    skinGallery->setExclusive(true);
    for (const kest::ui::Skin &skin : kest::ui::SkinController::skins()) {
        QAction *item = dxSkinChooserGalleryItem2->addAction(skin.name);
        item->setObjectName(QStringLiteral("skin_") + skin.name);
        item->setCheckable(true);
        // The name the handler uses is kept as data, apart from the text on display.
        item->setData(skin.name);
        if (!skin.palettes.isEmpty())
            item->setIcon(paletteSwatch(skin.palettes.first().palette));
        skinGallery->addAction(item);
    }
    connect(skinGallery, &QActionGroup::triggered, this,
            [this](QAction *item) { dxSkinChooserGalleryItem1SkinChanged(item->data().toString()); });
    action(QStringLiteral("dxSkinChooserGalleryItem2"))->setMenu(dxSkinChooserGalleryItem2);
    m_menus.insert(dxSkinChooserGalleryItem2->objectName(), dxSkinChooserGalleryItem2);

    bPalettes = new QMenu(this);
    bPalettes->setObjectName(QStringLiteral("bliPalettes"));
    bliPalettes = new QActionGroup(this);
    bliPalettes->setExclusive(true);
    // The group is connected once, while it is still empty. PopulatePalettes replaces its items at
    // each change of skin, and the new ones need no connection of their own.
    connect(bliPalettes, &QActionGroup::triggered, this,
            [this](QAction *item) { bliPalettesClick(item->data().toString()); });
    action(QStringLiteral("bPalettes"))->setMenu(bPalettes);
    // A skin without palettes leaves the list empty.
    kest::ui::enableWithItems(action(QStringLiteral("bPalettes")), bPalettes);
    m_menus.insert(bPalettes->objectName(), bPalettes);
}

void TFMain::buildSystemGroup(kest::ui::RibbonGroup *group)
{
    // Used on three tabs with the same actions: a text or icon set on the action reaches its
    // button on each of them.
    group->addSmallButton(action(QStringLiteral("StaticPGVersion")));
    group->addSmallButton(action(QStringLiteral("BDiDediVersion")));
    group->addSmallButton(action(QStringLiteral("StaticDB")));
    group->addLargeButton(action(QStringLiteral("aQuitter")));
}

void TFMain::buildUtilitiesGroup(kest::ui::RibbonGroup *group, bool withOthers)
{
    group->addLargeButton(action(QStringLiteral("aConfiguration")));
    group->addSmallButton(action(QStringLiteral("aBackup")));
    // A split button: a click on it switches the tabs on or off, and its arrow opens the menu that
    // arranges the windows.
    QToolButton *tabs = group->addSmallButton(action(QStringLiteral("aToggleTabbedMDI")));
    tabs->setMenu(pmWindows);
    tabs->setPopupMode(QToolButton::MenuButtonPopup);
    if (withOthers)
        group->addMenuButton(action(QStringLiteral("bAutres")), m_menus.value(QStringLiteral("bAutres")), false);
}

void TFMain::buildRibbon()
{
    using kest::ui::RibbonGroup;
    dxRibbon1 = new kest::ui::Ribbon(this);
    dxRibbon1->setObjectName(QStringLiteral("dxRibbon1"));
    for (const TabDef &t : TabTable)
        dxRibbon1->addTab(QString::fromLatin1(t.name), tabBarText(QString::fromUtf8(t.caption)));

    auto a = [this](const char *name) { return action(QString::fromLatin1(name)); };
    // A group is identified by its tab and its name together, which is why a name such as
    // barUtilitaires can return on another tab.
    auto group = [this](const char *tab, const char *name) {
        return dxRibbon1->tab(QString::fromLatin1(tab))->addGroup(QString::fromLatin1(name),
                                                                   groupCaption(QString::fromLatin1(name)));
    };
    auto menuButton = [this, a](RibbonGroup *g, const char *name, bool large) {
        g->addMenuButton(a(name), m_menus.value(QString::fromLatin1(name)), large);
    };

    // "Fonctions principales"
    RibbonGroup *g = group("rtMain", "barBaseDeDonnees");
    g->addLargeButton(a("aListWorks"));
    g->addLargeButton(a("aListeAD"));
    g->addLargeButton(a("aListAnnuaire"));
    g = group("rtMain", "barGroups");
    g->addLargeButton(a("aGroupesOeuvres"));
    g->addSmallButton(a("aListeFILM"));
    g->addSmallButton(a("aListeDIS"));
    g->addSmallButton(a("aListeRecueils"));
    g = group("rtMain", "dxBarManager1Bar1");
    g->addLargeButton(a("AListAgreements"));
    g->addLargeButton(a("aCatalogExportv3"));
    g->addSmallButton(a("aImportCatalogues"));
    g->addSmallButton(a("aListeImports"));
    g->addSmallButton(a("aListeExports"));
    g = group("rtMain", "barDecomptesMini");
    g->addLargeButton(a("aImprimerDecomptes"));
    g->addSmallButton(a("aImportDroits"));
    g->addSmallButton(a("aListRights"));
    g = group("rtMain", "barGesCo");
    g->addLargeButton(a("aListeDevis"));
    g->addLargeButton(a("aListeFactures"));
    g = group("rtMain", "barAnalysesTracking");
    g->addLargeButton(a("aHitParade"));
    menuButton(g, "bAnalyses", true);
    g = group("rtMain", "barLanguage");
    g->addLargeButton(a("aSwitchLanguageToEnglish"));
    g->addLargeButton(a("aSwitchLanguageToFrench"));
    buildUtilitiesGroup(group("rtMain", "barUtilitaires"), true);
    buildSystemGroup(group("rtMain", "barSysteme"));

    // "Copyright & dépôt"
    g = group("rtCopyright", "barBaseDeDonneesMini");
    g->addLargeButton(a("aListWorks"));
    g->addLargeButton(a("aListeAD"));
    g->addSmallButton(a("aListeImports"));
    g = group("rtCopyright", "barCatalogues");
    g->addLargeButton(a("AListAgreements"));
    g->addLargeButton(a("aGroupesOeuvres"));
    g->addLargeButton(a("aCatalogExportv3"));
    g->addSmallButton(a("aListeExports"));
    g->addSmallButton(a("aCatalogExportV2"));
    buildUtilitiesGroup(group("rtCopyright", "dxBarManager1Bar2"), false);
    buildSystemGroup(group("rtCopyright", "barSysteme"));

    // "Royalties & décomptes"
    g = group("rtRoyalties", "barBaseDeDonneesMini");
    g->addLargeButton(a("aListWorks"));
    g->addLargeButton(a("aListeAD"));
    g->addSmallButton(a("aListeImports"));
    g = group("rtRoyalties", "dxBarManager1Bar3");
    g->addLargeButton(a("AListAgreements"));
    g->addLargeButton(a("aImprimerDecomptes"));
    g->addSmallButton(a("aImportDroits"));
    g->addSmallButton(a("aListRights"));
    buildUtilitiesGroup(group("rtRoyalties", "barUtilitaires"), true);
    buildSystemGroup(group("rtRoyalties", "barSysteme"));

    // "Fonctions secondaires"
    g = group("rtSecondary", "barRarementUtilise");
    menuButton(g, "dxSkinChooserGalleryItem2", true);
    menuButton(g, "bPalettes", true);
    g->addSmallButton(a("aSaveBars"));
    g->addSmallButton(a("aReinitRegistry"));
    g->addSmallButton(a("aForceDBUpdate"));

    // "Obsolete tools"
    g = group("rtObsoleteTools", "barObsoleteGeneral");
    g->addLargeButton(a("aGroupesDisques"));
    menuButton(g, "bRapports", true);

    // Actions shown only as large buttons may take two lines of text.
    QSet<QAction *> large;
    // The button's style tells how it is shown: text under the icon means large. An action can end
    // up in both sets when different tabs show it in different sizes.
    QSet<QAction *> small;
    for (const QString &tabName : dxRibbon1->tabNames())
        for (RibbonGroup *grp : dxRibbon1->tab(tabName)->groups())
            for (QToolButton *b : grp->buttons())
                (b->toolButtonStyle() == Qt::ToolButtonTextUnderIcon ? large : small).insert(b->defaultAction());
    // The short text belongs to the action and so to the buttons that show it. A line break suits
    // a large button but would spoil a small one, so an action that is also shown small is left
    // out; retranslate breaks the texts of those kept here.
    for (QAction *act : std::as_const(large))
        if (!small.contains(act))
            m_largeOnly.append(act);

    // Hints stay up long enough to be read; a button shows only while its
    // action is visible.
    for (const QString &tabName : dxRibbon1->tabNames())
        for (RibbonGroup *grp : dxRibbon1->tab(tabName)->groups())
            for (QToolButton *b : grp->buttons()) {
                // Thirty seconds, in milliseconds.
                b->setToolTipDuration(30000);
                QAction *act = b->defaultAction();
                b->setVisible(act->isVisible());
                // A tool button does not hide with its default action by itself. The comparison
                // avoids needless work, as the signal also comes for a new text or icon. It asks
                // for the visibility within the parent, because a button on a tab in the
                // background counts as not visible though nobody has hidden it.
                connect(act, &QAction::changed, b, [b, act] {
                    if (b->isVisibleTo(b->parentWidget()) != act->isVisible())
                        b->setVisible(act->isVisible());
                });
            }
    // The ribbon's own face, narrower than most body fonts.
    QFont ribbonFont = dxRibbon1->font();
    // The first family found on the system is used, with the font's former family as the last
    // resort.
    ribbonFont.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans Condensed"),
                            ribbonFont.family()});
    dxRibbon1->setFont(ribbonFont);

    // The quick-access toolbar, with the application menu in front.
    barQuickAccess = new QToolBar(this);
    // The name is more than a label: saveState and restoreState recognise a toolbar by it, so a
    // layout stored by aSaveBars would no longer apply to this bar under another name.
    barQuickAccess->setObjectName(QStringLiteral("barQuickAccess"));
    barQuickAccess->setMovable(false);
    barQuickAccess->setFloatable(false);
    barQuickAccess->setIconSize(QSize(16, 16));
    barQuickAccess->setToolButtonStyle(Qt::ToolButtonIconOnly);
    dxBarApplicationMenu1 = new QMenu(this);
    dxBarApplicationMenu1->setObjectName(QStringLiteral("dxBarApplicationMenu1"));
    for (const char *item : {"aListAnnuaire", "AListAgreements", "aGroupesOeuvres", "aImportCatalogues",
                             "aListRights", "aListeImports", "aImprimerDecomptes", "aListeExports",
                             "aConfiguration"})
        dxBarApplicationMenu1->addAction(a(item));
    applicationButton = new QToolButton(barQuickAccess);
    applicationButton->setObjectName(QStringLiteral("applicationButton"));
    applicationButton->setMenu(dxBarApplicationMenu1);
    applicationButton->setPopupMode(QToolButton::InstantPopup);
    kest::ui::enableWithItems(applicationButton);
    applicationButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    applicationButton->setStyleSheet(QStringLiteral(
        "QToolButton { color: white; background-color: #2f6db5; border: none; border-radius: 3px;"
        " padding: 2px 12px; font-weight: bold; }"
        "QToolButton:hover { background-color: #3b7fcc; }"
        "QToolButton::menu-indicator { image: none; width: 0px; }"));
    barQuickAccess->addWidget(applicationButton);
    barQuickAccess->addSeparator();
    for (const char *item : {"aListWorks", "aListeAD", "aListAnnuaire", "AListAgreements", "aGroupesOeuvres",
                             "aListeFILM", "aListeDIS", "aConfiguration", "aRequeteSQL2", "BReloadCode"})
        barQuickAccess->addAction(a(item));
    addToolBar(Qt::TopToolBarArea, barQuickAccess);
}

QList<QToolButton *> TFMain::ribbonButtons(const QAction *act) const
{
    // One action can have a button on several tabs, so the result is a list. updateVersionButton
    // uses it to colour them together.
    QList<QToolButton *> out;
    for (const QString &tabName : dxRibbon1->tabNames())
        for (kest::ui::RibbonGroup *grp : dxRibbon1->tab(tabName)->groups())
            for (QToolButton *b : grp->buttons())
                if (b->defaultAction() == act)
                    out.append(b);
    return out;
}

void TFMain::fitRibbon()
{
    // The ribbon never gets narrower than the current tab wants, so no caption
    // is cut; the scroll area makes room below it for its bar when needed.
    int wanted = 0;
    if (kest::ui::RibbonTab *tab = dxRibbon1->tab(dxRibbon1->currentTab()))
        wanted = tab->sizeHint().width();
    // Set only when it differs. A new minimum width causes a layout request, which eventFilter
    // turns into another call of this method; without the test the two could go on calling each
    // other.
    if (dxRibbon1->minimumWidth() != wanted)
        dxRibbon1->setMinimumWidth(wanted);
    const QScrollBar *bar = m_ribbonScroll->horizontalScrollBar();
    // A maximum above 0 means that there is something to scroll, and the bar's height is added
    // below the ribbon. With a ribbon of 120 pixels and a bar of 14, the strip is 134 high while
    // it scrolls and 120 otherwise.
    const int height = dxRibbon1->sizeHint().height() + (bar->maximum() > 0 ? bar->sizeHint().height() : 0);
    if (m_ribbonScroll->height() != height)
        m_ribbonScroll->setFixedHeight(height);
}

bool TFMain::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::Show:
    case QEvent::FontChange:
    case QEvent::StyleChange:
        // One show or change of font sends a burst of these events through the tabs. The flag lets
        // the first one queue a single fitting, which runs after the burst, when the sizes have
        // settled.
        if (!m_fitPending) {
            m_fitPending = true;
            QMetaObject::invokeMethod(this, [this] {
                // Lowered before the fitting, so that an event the fitting itself causes can ask
                // for one more pass.
                m_fitPending = false;
                fitRibbon();
            }, Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    // The events are only watched here; the tabs still receive them.
    return QMainWindow::eventFilter(watched, event);
}

void TFMain::retranslate()
{
    for (const ActionDef &def : ActionTable) {
        QAction *a = action(QString::fromLatin1(def.name));
        // The items for the server, the version and the database have no caption in the table, and
        // this test keeps the text they were given elsewhere.
        if (*def.caption)
            a->setText(ft(a->objectName(), QStringLiteral("Caption"), QString::fromUtf8(def.caption)));
        const QString hint = *def.hint ? ft(a->objectName(), QStringLiteral("Hint"), QString::fromUtf8(def.hint))
                                        : QString();
        // Without a hint no tip is set, and Qt shows one made from the action's text.
        if (!hint.isEmpty())
            a->setToolTip(hint);
    }
    // Must follow the loop above, because the broken text is made from the caption just
    // translated. Once set, the short text no longer follows the action's text on its own.
    for (QAction *a : std::as_const(m_largeOnly))
        a->setIconText(largeButtonText(a->text()));
    // A menu takes the text of the action that has its name. One without such an action, like
    // pmWindows, is passed over.
    for (auto it = m_menus.cbegin(); it != m_menus.cend(); ++it)
        if (QAction *owner = action(it.key()))
            it.value()->setTitle(owner->text());
    for (const TabDef &t : TabTable)
        dxRibbon1->setTabCaption(QString::fromLatin1(t.name),
                                 tabBarText(ft(QString::fromLatin1(t.name), QStringLiteral("Caption"),
                                               QString::fromUtf8(t.caption))));
    for (const QString &tabName : dxRibbon1->tabNames())
        for (kest::ui::RibbonGroup *grp : dxRibbon1->tab(tabName)->groups())
            grp->setCaption(groupCaption(grp->name()));
    applicationButton->setText(ft(QStringLiteral("applicationButton"), QStringLiteral("Caption"), QStringLiteral("Le Kest")));
    barQuickAccess->setWindowTitle(ft(QStringLiteral("barQuickAccess"), QStringLiteral("Caption"), QStringLiteral("Accès rapide")));
    // Also after the actions, since the version's tip may be the hint of the about command in the
    // new language.
    updateVersionButton();
    fitRibbon();
    // Until the first show the title is left to FormShow. Later the area is repainted as well,
    // because the status lines look up their fixed texts while they are painted.
    if (!m_firstShow && isVisible()) {
        setWindowTitle(Fmt(txtCaption(), ProgramFullVersion, DbName));
        MdiClient->viewport()->update();
    }
}

void TFMain::FormCreate()
{
    kest::l10n::TranslationEditor::installShortcut(this);
    barSACEM->menuAction()->setVisible(true);
    dxRibbon1->tab(QStringLiteral("rtMain"))->group(QStringLiteral("barGesCo"))->setVisible(true);
    action(QStringLiteral("BReloadCode"))->setVisible(DeveloperMode);

    QString latest;
    // The server is asked only when the start succeeded and the configuration row says so. If that
    // row is not open, the value is invalid and reads as false.
    if (!FatalStartError && configValue(QStringLiteral("checkautoupdate")).toBool())
        latest = CheckLatestVersion().section(u'\t', 0, 0);

    // "latest version" is said only when the server answered: a check that failed
    // (or was not made) says nothing rather than something it does not know.
    NewVersionText.clear();
    LatestVersionConfirmed = false;
    if (!latest.isEmpty()) {
        // Three outcomes: a greater version gives the notice, an equal or older one confirms the
        // running version, and an empty answer leaves both cleared as set above.
        if (IsVersionGreater(latest, ProgramVersion))
            NewVersionText = Fmt(txtAvailableVersion(), latest);
        else
            LatestVersionConfirmed = true;
    }
    updateVersionButton();

    QAction *pg = action(QStringLiteral("StaticPGVersion"));
    QAction *db = action(QStringLiteral("StaticDB"));
    if (DM && DM->PgConnection1) {
        pg->setText(DM->PgConnection1->serverVersion());
        pg->setToolTip(DM->PgConnection1->settings().host);
    }
    // A long database name is shortened on its button (the tip gives it whole), so that
    // the main tab still fits its screen.
    const QFontMetrics metrics(font());
    // The middle is cut out when the upper-case name is wider than 64 pixels, so its beginning and
    // its end both stay readable.
    db->setText(metrics.elidedText(DbName.toUpper(), Qt::ElideMiddle, 64));
    db->setToolTip(DbName);
    if (!SslPrefix.isEmpty())
        db->setIcon(resourceIcon(QStringLiteral("database-lock")));
}

void TFMain::updateVersionButton()
{
    QAction *version = action(QStringLiteral("BDiDediVersion"));
    version->setText(ProgramVersion);
    // A newer version takes over the tip; without one the item says what the about command says.
    version->setToolTip(NewVersionText.isEmpty() ? action(QStringLiteral("aAPropos"))->toolTip() : NewVersionText);
    const QString highlight = NewVersionText.isEmpty()
                                  ? QString()
                                  : QStringLiteral("QToolButton { color: white; background-color: #e07b00;"
                                                   " border-radius: 3px; font-weight: bold; }");
    // The colour goes on the buttons, as an action has no style of its own. An empty style sheet
    // takes an earlier highlight away.
    for (QToolButton *b : ribbonButtons(version))
        b->setStyleSheet(highlight);
}

void TFMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_firstShow)
        return;
    // Lowered before FormShow and not after it, because that method can hide the window, open
    // dialogs or run the backup, and a further show event must not start it again.
    m_firstShow = false;
    FormShow();
}

void TFMain::FormShow()
{
    if (FatalStartError) {
        // The window never shows its content: the start has failed.
        hide();
        terminateApplication(1);
        return;
    }

    dxRibbon1->setCurrentTab(QStringLiteral("rtMain"));
    setWindowTitle(Fmt(txtCaption(), ProgramFullVersion, DbName));

    // The skin's setting in the database decides where the look comes from. If it exists, the
    // skin, the palette and the tab mode are read from the database; if not, the skin and palette
    // come from the registry, and the default skin is used when there is nothing there.
    const QString skinSetting = userSetting(QStringLiteral("skinname"));
    const bool skinStored = settingExists(skinSetting);
    if (skinStored && guarded([] { return GetSettingBool(userSetting(QStringLiteral("tabmode"))); }))
        setTabbedMDI(true);

    auto &skins = kest::ui::SkinController::instance();
    if (skinStored) {
        // The skin is named before its palette, since the palettes belong to a skin.
        skins.setSkinName(getSetting(skinSetting));
        skins.setPaletteName(getSetting(userSetting(QStringLiteral("skinpalettename"))));
    } else {
        registry::RegistryKey key(RegistryPrefix, false);
        if (key.isOpen()) {
            skins.setSkinName(key.readString(QStringLiteral("SkinName")));
            if (skins.skinName().isEmpty())
                dxSkinChooserGalleryItem1SkinChanged(QStringLiteral("Office2007Blue"));
        } else {
            dxSkinChooserGalleryItem1SkinChanged(QStringLiteral("Office2007Blue"));
        }
        registry::RegistryKey paletteKey(RegistryPrefix, false);
        if (paletteKey.isOpen())
            skins.setPaletteName(paletteKey.readString(QStringLiteral("SkinPaletteName")));
    }
    // A stored skin the program does not know falls back as an empty one does.
    if (skins.skinName().isEmpty())
        dxSkinChooserGalleryItem1SkinChanged(QStringLiteral("Office2007Blue"));
    skins.setNativeStyle(false);
    // Applied once, after skin, palette and style have been chosen. The two calls that follow then
    // build the palette list for the skin that is really in use.
    skins.apply();
    PopulatePalettes();
    UpdatePalettesVisibility();

    const QString language = ReadUserConfigString(QStringLiteral("language"));
    // An empty entry keeps the language the program started with. Otherwise the change runs
    // through the language manager, which brings up to date the texts already on the ribbon.
    if (!language.isEmpty())
        l10n::LanguageManager::instance().setLanguage(language);

    // The maintenance menu hangs in another menu through its own menu action, a different object
    // from the button's action, so both are hidden or shown.
    BVorelMenu->menuAction()->setVisible(DeveloperMode);
    action(QStringLiteral("BVorelMenu"))->setVisible(DeveloperMode);
    loadBars();

    // With a backup name set, the backup is run under that name and the window is then asked to
    // close.
    if (DM && !DM->BackupName.isEmpty()) {
        backupRunner()(DM->BackupName);
        close();
    }

    CheckConstraints();
}

void TFMain::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // The palette can change while the window is still being built, before there is an area to
    // colour.
    if (event->type() == QEvent::PaletteChange && MdiClient)
        updateAreaBackground();
}

void TFMain::updateAreaBackground()
{
    // The document area a shade apart from the ribbon, whichever the palette.
    const QColor window = palette().color(QPalette::Window);
    // A light window gets a slightly darker area, a dark one a lighter area: a grey of 240 becomes
    // about 231, a grey of 40 becomes 50.
    MdiClient->setBackground(window.lightness() > 128 ? window.darker(104) : window.lighter(125));
    MdiClient->viewport()->update();
}

void TFMain::closeEvent(QCloseEvent *event)
{
    // The document windows are closed first, and one that refuses, for example to keep unsaved
    // work, stays in the list. The main window then stays open too, and its place is stored only
    // when it does close.
    MdiClient->closeAllSubWindows();
    if (!MdiClient->subWindowList().isEmpty()) {
        event->ignore();
        return;
    }
    kest::ui::saveWindowPlace(this, placeKey());
    QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------- constraints

void TFMain::CheckConstraints()
{
    if (!connected())
        return;
    // Counts first, so that a database with nothing to validate asks the user no question.
    DM->OpenRequeteP(QStringLiteral("SELECT COUNT(*) AS cnt FROM pg_constraint WHERE NOT convalidated"), {}, {});
    if (!DM->qAlter->isActive())
        return;
    // The count is taken before the query is closed, because qAlter is used again for the list
    // below.
    const int found = DM->qAlter->field(QStringLiteral("cnt")).asInteger();
    DM->qAlter->close();
    if (found == 0)
        return;

    if (Dialogs::confirm(Fmt(txtAskUnvalidated(), QString::number(found)), Dialogs::Buttons::YesNo,
                         txtConformityTitle(), Dialogs::Icon::Question, this)
        != Dialogs::Answer::Yes) {
        // Nothing was validated: the background says so instead of claiming the opposite.
        UnvalidatedConstraintsText = Fmt(txtUnvalidated(), QString::number(found));
        MdiClient->viewport()->update();
        return;
    }

    int validated = 0;
    int failed = 0;
    {
        // Limited to the inner block, so that the normal cursor is back before the report is
        // shown.
        kest::ui::WaitCursor wait;
        // The schema goes with the table: a constraint of a table outside the
        // search path is validated too.
        DM->OpenRequeteP(QStringLiteral("SELECT ns.nspname AS schemaname, cl.relname AS tablename, "
                                        "conname AS ConstraintName FROM pg_constraint co "
                                        "JOIN pg_class cl ON cl.oid=co.conrelid "
                                        "JOIN pg_namespace ns ON ns.oid=cl.relnamespace "
                                        "WHERE NOT convalidated "),
                         {}, {});
        if (DM->qAlter->isActive()) {
            kest::db::PgConnection *connection = DM->PgConnection1;
            // qAlter walks the list while each statement runs on the other query, q; running it on
            // qAlter would replace the result being read. A constraint that the data violates
            // raises an error, is counted, and leaves the following ones their turn.
            for (DM->qAlter->first(); !DM->qAlter->eof(); DM->qAlter->next()) {
                try {
                    const QString table = connection->quoteIdentifier(DM->qAlter->field(QStringLiteral("schemaname")).asString())
                                          + u'.'
                                          + connection->quoteIdentifier(DM->qAlter->field(QStringLiteral("tablename")).asString());
                    // The alias ConstraintName is written without quotes in the query, so
                    // PostgreSQL returns it in lower case, and that is the name asked for here.
                    // Quoting schema, table and constraint lets names with capitals or spaces
                    // through.
                    DM->q->setSql(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" VALIDATE CONSTRAINT ")
                                  + connection->quoteIdentifier(DM->qAlter->field(QStringLiteral("constraintname")).asString()));
                    DM->q->execSql();
                    ++validated;
                } catch (const std::exception &) {
                    ++failed;
                }
            }
            DM->qAlter->close();
        }
    }

    // With 5 found, 3 validated and 2 refused, the report gives the three numbers and the advice,
    // and the background keeps the 2. When nothing failed, the text is cleared and the background
    // changes to the green line.
    QString report = Fmt(txtReport(), QString::number(found), QString::number(validated), QString::number(failed));
    if (failed > 0) {
        report += QStringLiteral("\r\n\r\n") + txtAdvice();
        UnvalidatedConstraintsText = Fmt(txtUnvalidated(), QString::number(failed));
    } else {
        UnvalidatedConstraintsText.clear();
    }
    MdiClient->viewport()->update();
    Dialogs::information(report, this);
}

// ---------------------------------------------------------------- background

QList<StatusLine> TFMain::statusLines(const QRect &clientRect) const
{
    // One possible line: the condition picks the green text or the red one. An empty text on the
    // chosen side means that there is nothing to say, as when the database has its identifier or
    // when the version check gave no answer.
    struct Candidate {
        QString whenTrue;
        QString whenFalse;
        bool condition;
    };
    const Candidate candidates[] = {
        {LatestVersionConfirmed ? txtLatestVersion() : QString(), NewVersionText, NewVersionText.isEmpty()},
        {txtAllValidated(), UnvalidatedConstraintsText, UnvalidatedConstraintsText.isEmpty()},
        {txtAuditActive(), txtAuditInactive(), AuditActive},
        {QString(), txtNoUniqueId() + supportEmail(),
         !configValue(QStringLiteral("zuudi")).toString().trimmed().isEmpty()},
    };
    // The same bold font as NewClientWndProc paints with; the widths measured here would not fit
    // the text otherwise.
    QFont font = MdiClient->font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    QList<StatusLine> lines;
    int n = 0;
    for (const Candidate &c : candidates) {
        const QString text = c.condition ? c.whenTrue : c.whenFalse;
        if (text.isEmpty())
            continue;
        // Counted after the empty texts are skipped, so that they leave no gap in the stack.
        ++n;
        const int height = metrics.height();
        const int width = metrics.horizontalAdvance(text);
        // The lines are stacked upwards from the bottom. In an area 600 high with a font height of
        // 16, the first line starts at 570 and the second at 550, so the version's line, first
        // among the candidates, is the lowest.
        const int top = clientRect.height() - (height + 4) * n - 10;
        // The text is right-aligned by its measured width, ending about 10 pixels from the edge.
        const QRect rect(clientRect.right() - 10 - width, top, width, height);
        lines.append(StatusLine{text, c.condition ? QColor(0, 128, 0) : QColor(255, 0, 0), rect});
    }
    return lines;
}

QStringList TFMain::statusTexts() const
{
    // Takes the lines from the same method the painting uses, so the texts are those of the
    // background, from the lowest line up.
    QStringList out;
    for (const StatusLine &line : statusLines(MdiClient->viewport()->rect()))
        out.append(line.text);
    return out;
}

void TFMain::NewClientWndProc(QPainter &painter, const QRect &clientRect)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QPixmap &logo = logoPicture();
    // The logo is centred at its own size and lies under the status lines, which are painted after
    // it.
    if (!logo.isNull()) {
        const int left = clientRect.width() / 2 - logo.width() / 2;
        const int top = clientRect.height() / 2 - logo.height() / 2;
        painter.drawPixmap(left, top, logo);
    }
    QFont font = MdiClient->font();
    font.setBold(true);
    painter.setFont(font);
    const QColor panel = kest::ui::SkinController::instance().panelColor();
    for (const StatusLine &line : statusLines(clientRect)) {
        // A panel behind the text keeps it readable over the logo. It reaches one pixel above and
        // below, and the lines are four apart, so two pixels stay free between neighbours.
        const QRectF back = QRectF(line.rect).adjusted(-6, -1, 6, 1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(panel);
        painter.drawRoundedRect(back, 3, 3);
        // Green and red as given read poorly on dark palettes: lighten them there.
        QColor colour = line.colour;
        // The green component tells the two colours apart. Green at 128 has room to brighten by
        // 190 percent, to about 243; red is already at full value, so Qt makes it paler instead,
        // and a smaller factor is enough.
        if (panel.lightness() < 110)
            colour = colour.lighter(line.colour.green() > 0 ? 190 : 130);
        painter.setPen(colour);
        painter.drawText(line.rect, Qt::AlignRight | Qt::AlignVCenter, line.text);
    }
}

// ---------------------------------------------------------------- skins and palettes

void TFMain::dxSkinChooserGalleryItem1SkinChanged(const QString &skinName)
{
    // Handles a click in the gallery and also the fallback in FormShow. The skin is applied before
    // the palette list is rebuilt, because the list is made from the skin then in use.
    auto &skins = kest::ui::SkinController::instance();
    skins.setNativeStyle(false);
    skins.setSkinName(skinName);
    skins.apply();
    PopulatePalettes();
    UpdatePalettesVisibility();
    {
        // The name is kept twice: in the registry, which FormShow reads when the database has no
        // skin setting, and in the user's settings in the database, which come first when they
        // exist.
        registry::RegistryKey key(RegistryPrefix, true);
        if (key.isOpen()) {
            key.writeString(QStringLiteral("SkinName"), skinName);
            key.flush();
        }
    }
    setSetting(userSetting(QStringLiteral("skinname")), skinName);
    // The marks are set by hand because this method also runs without a click. They follow the
    // skin the controller holds, compared without regard to case.
    for (QAction *item : skinGallery->actions())
        item->setChecked(item->data().toString().compare(skins.skinName(), Qt::CaseInsensitive) == 0);
}

void TFMain::PopulatePalettes()
{
    auto &skins = kest::ui::SkinController::instance();
    // The loop runs over a copy of the list, so taking items out of the group while it goes on is
    // allowed. Deleting an item also takes it out of the menu.
    for (QAction *item : bliPalettes->actions()) {
        bliPalettes->removeAction(item);
        delete item;
    }
    bPalettes->clear();
    const kest::ui::Skin *skin = kest::ui::SkinController::findSkin(skins.skinName());
    // A skin that is not known leaves the palette menu empty.
    if (!skin)
        return;
    for (const kest::ui::SkinPalette &p : skin->palettes) {
        QAction *item = bPalettes->addAction(paletteSwatch(p.palette), p.name);
        item->setObjectName(QStringLiteral("palette_") + p.name);
        item->setCheckable(true);
        item->setData(p.name);
        // Compared without regard to case, since the stored palette name may be written
        // differently from the skin's own list.
        item->setChecked(p.name.compare(skins.paletteName(), Qt::CaseInsensitive) == 0);
        bliPalettes->addAction(item);
    }
    // Repeated here because FormShow sets a stored skin directly, without passing through the
    // click handler.
    for (QAction *item : skinGallery->actions())
        item->setChecked(item->data().toString().compare(skins.skinName(), Qt::CaseInsensitive) == 0);
}

void TFMain::UpdatePalettesVisibility()
{
    // With a single palette there is nothing to choose, so the button is hidden.
    action(QStringLiteral("bPalettes"))->setVisible(kest::ui::SkinController::instance().paletteNames().size() > 1);
}

void TFMain::bliPalettesClick(const QString &paletteName)
{
    if (paletteName.isEmpty())
        return;
    auto &skins = kest::ui::SkinController::instance();
    skins.setPaletteName(paletteName);
    skins.apply();
    {
        registry::RegistryKey key(RegistryPrefix, true);
        // What is stored is the name the controller holds after the change, not the one passed in,
        // so that the next start restores what was really applied. As for the skin, the registry
        // and the user's settings both get it.
        key.writeString(QStringLiteral("SkinPaletteName"), skins.paletteName());
        key.flush();
    }
    setSetting(userSetting(QStringLiteral("skinpalettename")), skins.paletteName());
    for (QAction *item : bliPalettes->actions())
        item->setChecked(item->data().toString() == paletteName);
}

// ---------------------------------------------------------------- language

void TFMain::aSwitchLanguageToEnglishExecute()
{
    // Stored before the switch; FormShow reads the same entry at the next start.
    WriteUserConfigString(QStringLiteral("language"), QStringLiteral("en"));
    l10n::LanguageManager::instance().setLanguage(QStringLiteral("en"));
}

void TFMain::aSwitchLanguageToFrenchExecute()
{
    WriteUserConfigString(QStringLiteral("language"), QStringLiteral("fr"));
    l10n::LanguageManager::instance().setLanguage(QStringLiteral("fr"));
}

void TFMain::plsController1BeforeLangChange(const QString &languageCode)
{
    // The language manager has already run its own pass over the texts read
    // through LangText; the resource strings of the core units follow here.
    kest::core::SetCurrentLanguageCode(languageCode);
    // The language code is set on the line before because this call takes no language argument.
    kest::core::TranslateResourceStrings();
    updateLanguageActions(languageCode);
}

void TFMain::updateLanguageActions(const QString &languageCode)
{
    // The button offers the other language: French while English is in use, and English for every
    // other code, French among them.
    const bool english = languageCode == QLatin1String("en");
    action(QStringLiteral("aSwitchLanguageToFrench"))->setVisible(english);
    action(QStringLiteral("aSwitchLanguageToEnglish"))->setVisible(!english);
}

// ---------------------------------------------------------------- tabbed MDI and bars

bool TFMain::isTabbedMDI() const
{
    return MdiClient->viewMode() == QMdiArea::TabbedView;
}

void TFMain::setTabbedMDI(bool on)
{
    // Also called by FormShow for the stored mode, so the check mark is set here and not left to
    // the click. Setting the mark does not trigger the command again.
    MdiClient->setViewMode(on ? QMdiArea::TabbedView : QMdiArea::SubWindowView);
    action(QStringLiteral("aToggleTabbedMDI"))->setChecked(on);
    if (on) {
        // The area creates its tab bar only for the tabbed view, so it can be looked up only after
        // the switch above.
        if (auto *bar = MdiClient->findChild<QTabBar *>()) {
            // A drag held over a tab brings its page to the front.
            bar->setChangeCurrentOnDrag(true);
            bar->setAcceptDrops(true);
        }
    }
    updateWindowCommands();
}

void TFMain::aToggleTabbedMDIExecute()
{
    // Turns round the area's real mode rather than reading the action's mark, which Qt has already
    // flipped by the time this runs. The answer stored as YES or NO is read at start, together
    // with a stored skin.
    setTabbedMDI(!isTabbedMDI());
    setSetting(userSetting(QStringLiteral("tabmode")),
               isTabbedMDI() ? QStringLiteral("YES") : QStringLiteral("NO"));
}

void TFMain::updateWindowCommands()
{
    const bool any = !MdiClient->subWindowList().isEmpty();
    for (const char *name : {"WindowTileVertical1", "WindowTileHorizontal1", "WindowCascade1", "WindowArrange1"})
        action(QString::fromLatin1(name))->setEnabled(any);
    // A tab's hint is its window's hint.
    if (auto *bar = MdiClient->findChild<QTabBar *>()) {
        // The tabs stand in the order of this list, so one index serves both. The loop stops at
        // the shorter of the two, for the moments when a tab or a window is already gone.
        const auto windows = MdiClient->subWindowList(QMdiArea::CreationOrder);
        for (int i = 0; i < bar->count() && i < windows.size(); ++i)
            if (QWidget *w = windows.at(i)->widget())
                bar->setTabToolTip(i, w->toolTip());
    }
}

void TFMain::WindowTileVertical1Execute()
{
    // Minimised and hidden windows take no part, so they get no empty column.
    QList<QMdiSubWindow *> windows;
    for (QMdiSubWindow *w : MdiClient->subWindowList())
        if (!w->isMinimized() && w->isVisible())
            windows.append(w);
    if (windows.isEmpty())
        return;
    const QRect area = MdiClient->viewport()->rect();
    // Columns of equal width: three windows in an area of 1200 pixels stand at 0, 400 and 800.
    // What the whole-number division leaves over stays free at the right, one pixel for three
    // windows in 1000.
    const int width = area.width() / int(windows.size());
    for (int i = 0; i < windows.size(); ++i) {
        // A maximised window is brought back to its normal state first, since it would not keep
        // the geometry given next.
        windows.at(i)->showNormal();
        windows.at(i)->setGeometry(i * width, 0, width, area.height());
    }
}

void TFMain::WindowTileHorizontal1Execute()
{
    QList<QMdiSubWindow *> windows;
    for (QMdiSubWindow *w : MdiClient->subWindowList())
        if (!w->isMinimized() && w->isVisible())
            windows.append(w);
    if (windows.isEmpty())
        return;
    const QRect area = MdiClient->viewport()->rect();
    // The same division in rows: three windows in a height of 800 get 266 pixels each, and two
    // stay free at the bottom.
    const int height = area.height() / int(windows.size());
    for (int i = 0; i < windows.size(); ++i) {
        windows.at(i)->showNormal();
        windows.at(i)->setGeometry(0, i * height, area.width(), height);
    }
}

void TFMain::WindowCascade1Execute()
{
    MdiClient->cascadeSubWindows();
}

void TFMain::WindowArrange1Execute()
{
    // The minimised windows in a row along the bottom of the area.
    const QRect area = MdiClient->viewport()->rect();
    // The left edge of the next minimised window; it moves on by the width of the one just placed,
    // so the windows touch without overlapping.
    int x = 0;
    for (QMdiSubWindow *w : MdiClient->subWindowList()) {
        if (!w->isMinimized())
            continue;
        w->move(x, area.height() - w->height());
        x += w->width();
    }
}

void TFMain::aSaveBarsExecute()
{
    // Stores the folded state of the ribbon and Qt's own record of the toolbars under a key of
    // their own, from which loadBars reads them at the next start. The bars are saved by this
    // command alone, not at closing.
    registry::RegistryKey key(RegistryPrefix + QStringLiteral("\\Bars"), true);
    key.writeBool(QStringLiteral("RibbonMinimized"), dxRibbon1->isMinimized());
    key.writeBinary(QStringLiteral("ToolbarState"), saveState());
    key.flush();
}

void TFMain::loadBars()
{
    registry::RegistryKey key(RegistryPrefix + QStringLiteral("\\Bars"), false);
    // No key means that the bars were never saved, and the built-in layout stays.
    if (!key.isOpen())
        return;
    dxRibbon1->setMinimized(key.readBool(QStringLiteral("RibbonMinimized")));
    const QByteArray state = key.readBinary(QStringLiteral("ToolbarState"));
    // An empty record is not passed on, so the toolbars keep the layout they were built with.
    if (!state.isEmpty())
        restoreState(state);
}

void TFMain::aReinitRegistryExecute()
{
    // The prefix deleted is the one under which the window keeps its place, skin, palette and
    // bars. The skin and palette names in the database's settings are not touched, and closing the
    // window later writes its place again.
    if (Dialogs::confirm(txtReinitRegistry(), Dialogs::Buttons::YesNo, {}, Dialogs::Icon::Warning, this)
        == Dialogs::Answer::Yes)
        DeleteRegistryKey(RegistryPrefix);
}

// ---------------------------------------------------------------- commands run in place

void TFMain::aListWorksExecute()
{
    // Most list and tool commands open their window through this helper. Those that want a further
    // window at each use create it themselves and pass it to ShowMdiChild.
    kest::core::ShowSingleForm<kest::listviews::TFListWorks>();
}

void TFMain::aListeADExecute()
{
    kest::core::ShowSingleForm<kest::listviews::TFListeAD>();
}

void TFMain::aGroupesDisquesExecute()
{
    kest::core::ShowSingleForm<kest::groups::TFListeGroupesDisques>();
}

void TFMain::aListeExploitationsFilmsExecute()
{
    kest::core::ShowSingleForm<kest::groups::TFListeExploitFilms>();
}

void TFMain::aImprimeListeExploitPubsExecute()
{
    kest::core::ShowSingleForm<kest::groups::TFImprimeExploitationsPubs_Liste>();
}

void TFMain::aAnalyseRentreesSACEMpargroupesExecute()
{
    kest::core::ShowSingleForm<kest::groups::TFAnalyseSacemParGroupes>();
}

void TFMain::aHitParadeExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFHitParade>();
}

void TFMain::aRecettesOeuPeriodeExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFRecetteOeuPeriode>();
}

void TFMain::aCalculetteNetBrutExecute()
{
    // Several calculators may be open at once.
    auto *w = new kest::tools::TFCalcNetBrut(nullptr);
    kest::core::ShowMdiChild(w);
    kest::core::CentreWindow(w);
}

void TFMain::aAnalyseCopiePriveeExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFAnalyseCopiePrivee>();
}

void TFMain::aDroitsGeneresParCompteExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFDroitsCollectesParCompte>();
}

void TFMain::aVerifDRMPursExecute()
{
    // The report runs while the window is created; the window goes with it.
    auto *w = new kest::tools::TFImprimeDRMpurs(nullptr);
    w->show();
    delete w;
}

void TFMain::aVerifCoeffDEPDRMExecute()
{
    // As in aVerifDRMPursExecute, the window is deleted in the same call that shows it, so its
    // report has to be finished by then.
    auto *w = new kest::tools::TFImprimeCoeffDEPDRM(nullptr);
    w->show();
    delete w;
}

void TFMain::aAttributionProportionnellesExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFAttributionsProportionnelles>();
}

void TFMain::aCumulRepartExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFcumulrepart>();
}

void TFMain::aListeRepartExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFListeRepartImport>();
}

void TFMain::aRembAvanceExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFImprimeRembAvance>();
}

void TFMain::aListeOeuDEPpursExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFPrepareOeuFilms>();
}

void TFMain::aAnalyseParPeriodeEtProvenanceExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFAnalyseSegmentation>();
}

void TFMain::aCalculRentabiliteOeuvresExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFRentabiliteOeuvres>();
}

void TFMain::aCalculetteRepartExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFCalcRepart>();
}

void TFMain::aConfigurationExecute()
{
    kest::core::ShowSingleForm<kest::configuration::TFConfiguration>();
}

// Shared by the four commands for groups, films, discs and songbooks, which differ just in the
// word they pass as the kind.
void TFMain::ShowGroupsList(const QString &kind)
{
    // One more groups list of that kind at each use.
    kest::core::ShowMdiChild(new kest::groups::TFListeGroupesOeuvres(nullptr, kind));
}

void TFMain::aGroupesOeuvresExecute()
{
    ShowGroupsList(QStringLiteral("groupes"));
}

void TFMain::aListeFILMExecute()
{
    ShowGroupsList(QStringLiteral("films"));
}

void TFMain::aListeDISExecute()
{
    ShowGroupsList(QStringLiteral("disques"));
}

void TFMain::aListeRecueilsExecute()
{
    ShowGroupsList(QStringLiteral("recueils"));
}

void TFMain::AListAgreementsExecute()
{
    kest::core::ShowSingleForm<kest::listviews::TFListAgreements>();
}

void TFMain::aListeExportsExecute()
{
    kest::core::ShowSingleForm<kest::exporting::TFListeExports>();
}

void TFMain::aListeDevisExecute()
{
    // Quotes and invoices use the same window, told apart by one letter: D here, F in the command
    // for invoices.
    kest::core::ShowMdiChild(new kest::documents::TFBMdocs(nullptr, QStringLiteral("D")));
}

void TFMain::aListeFacturesExecute()
{
    kest::core::ShowMdiChild(new kest::documents::TFBMdocs(nullptr, QStringLiteral("F")));
}

void TFMain::aListAnnuaireExecute()
{
    // One more directory list at each use, for this program, on the main connection.
    auto *w = new kest::listviews::TFListeAnnuaire(nullptr, true, false, false, DM->PgConnection1);
    // The look is applied before the window is shown. The data module must exist, as this command
    // uses it without a test.
    DM->dxLayoutSkinLookAndFeel1.apply(w);
    kest::core::ShowMdiChild(w);
}

void TFMain::aBackupExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFBackup>();
}

void TFMain::aRestoreExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFRestore>();
}

void TFMain::aCheckRIExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFCheckRI>();
}

void TFMain::aImpressionCataloguesExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFImpressionCatalogues>();
}

void TFMain::aExtractionCatalogueCsdemExecute()
{
    kest::core::ShowSingleForm<kest::tools::TFExtractionsCsdem>();
}

void TFMain::aMantisExecute()
{
    const QString token = kest::core::ReadUserConfigString(QStringLiteral("MantisToken"));
    // Without a token the dialog could send nothing, so the user is told to set one up and the
    // command ends there.
    if (token.isEmpty()) {
        kest::ZelShowMessage(Fmt(txt("Err_YouMustConfigureAMantisToken",
                                     "Vous devez configurer un jeton d'API pour Mantis. "
                                     "[URL=%s]Cet article pourrait vous intéresser[/URL]"),
                                 InstallationSetting(QStringLiteral("MantisHelpAddress"),
                                                     QStringLiteral("https://wiki.zel.invalid/doku.php?id=lekest:mantis"))));
        return;
    }
    QString base = InstallationSetting(QStringLiteral("MantisBaseAddress"), QStringLiteral("https://mantis.zel.invalid"));
    // The path added below starts with a slash, so trailing slashes of the configured base are
    // taken off, however many there are.
    while (base.endsWith(u'/'))
        base.chop(1);
    kest::tools::TFMantis dialog(this, base + QStringLiteral("/api/rest/issues"), token, QStringLiteral("Kest 12"));
    DM->dxLayoutSkinLookAndFeel1.apply(&dialog);
    kest::tools::RunMantisDialog(dialog);
}

void TFMain::aRequeteSQL2Execute()
{
    using kest::tools::TFzelQueryEditor;
    TFzelQueryEditor *w = nullptr;
    // The flag is raised while the editor is created and set back to its former value, not simply
    // to false, in case this runs inside an operation that had already raised it. Both ways out
    // restore it, the failing one before the error box opens.
    const bool wasRunning = kest::core::ConnectRunning;
    kest::core::ConnectRunning = true;
    try {
        w = new TFzelQueryEditor(
            nullptr, true, DM->PgConnection1,
            [](const QString &key, QVariant &value) { kest::core::OpenRecordForm(key, value); }, DM->ARS,
            QStringLiteral("DIDEDI_"), QString(),
            kest::IncludeTrailingBackslashEx(kest::core::ProgramFolder) + QStringLiteral("Requetes"),
            QStringLiteral("sql"), kest::core::CurrentLanguageCode() == u"en");
    } catch (const std::exception &e) {
        kest::core::ConnectRunning = wasRunning;
        Dialogs::error(kest::core::ErrorText(e), this);
        return;
    }
    kest::core::ConnectRunning = wasRunning;
    DM->dxLayoutSkinLookAndFeel1.apply(w->dxLayoutControl1);
    // Reduced to one of two words, so a language other than English gets the French names. The
    // statement for the types of rights below is built with it.
    const QString language = kest::core::CurrentLanguageCode() == u"en" ? QStringLiteral("en") : QStringLiteral("fr");
    // Each row holds the name of the lookup, its French caption and the query that fills it. The
    // queries return two columns, named id and name.
    const char *const lookups[][3] = {
        {"lu_idgroupe", "Liste des groupes", "SELECT idgroupe AS id,nom AS name FROM groupes ORDER BY nom"},
        {"lu_idcontrat", "Liste des contrats", "SELECT idagreement AS id,libelle AS name FROM agreements ORDER BY libelle"},
        {"lu_iddyncondition", "Liste des conditions", "SELECT iddyncondition AS id,name FROM dynconditions ORDER BY name"},
        {"lu_exa", "Liste des AD en attente", "SELECT id,nom AS name FROM ExtAD ORDER BY nom"},
        {"lu_idad", "Liste des AD", "SELECT idad AS id,nom || COALESCE(' (' || codecle || ')','') AS name FROM ad ORDER BY nom"},
        {"lu_idgrprub", "Liste des groupes de rubriques", "SELECT id,nom AS name FROM groupesrubriques ORDER BY nom"},
        {"lu_idtaggrp", "Liste des tags de groupes", "SELECT idtag AS id,name FROM tags WHERE objecttype='G' ORDER BY name"},
        {"lu_idtagoeu", "Liste des tags d'œuvres", "SELECT idtag AS id,name FROM tags WHERE objecttype='W' ORDER BY name"},
        {"lu_idimport", "Liste des imports",
         "SELECT idimport AS id,idimport||' - '||dt||' - '||nomfic AS name FROM imports ORDER BY idimport DESC"},
        {"lu_idtp", "Liste des tiers", "SELECT idthirdparty AS id,nom AS name FROM thirdparty ORDER BY nom"},
        {"lu_idper", "Liste des périodes", "SELECT idperiode AS id,subtitle_lo AS name FROM periodes ORDER BY subtitle_lo"},
        {"lu_ctrygroup", "Liste des groupes de territoires",
         "SELECT idcountrygroup AS id,name AS name FROM countrygroups ORDER BY name"},
    };
    // The captions are decoded as UTF-8 because some hold accented letters; the lookup names are
    // plain ASCII.
    for (const auto &l : lookups)
        w->AddLookup(QString::fromLatin1(l[0]), QString::fromUtf8(l[1]), QString::fromUtf8(l[2]));
    // The language is one of two fixed words written into the statement.
    w->AddLookup(QStringLiteral("lu_tor_roy"), QStringLiteral("Liste des types de droits royalties"),
                 QStringLiteral("SELECT idtypeofright AS id,t.translation AS name FROM typesofrights tor JOIN translations t "
                                "ON t.token=tor.code AND language='")
                     + language + QStringLiteral("' AND context='TypeOfRights_Royalties_Long' ORDER BY idtypeofright"));
    // Comes after the last AddLookup, so that the complete set of lookups is registered by then.
    w->PrepareTypesCombo();
    kest::core::ShowMdiChild(w);
}

void TFMain::aImportCataloguesExecute()
{
    kest::core::ShowSingleForm<kest::importing::TFImportCatalogues>();
}

void TFMain::aRequeteSQLExecute()
{
    kest::tools::TFRequeteSQL *w = nullptr;
    try {
        // The editor receives two callbacks: one opens a record from its key and value, the other
        // supplies a lookup query by name. If its creation fails, the message is shown and no
        // window is left in the area.
        w = kest::tools::TFRequeteSQL::CreateMDI(
            nullptr, DM->PgConnection1,
            [](const QString &key, QVariant &value) { kest::core::OpenRecordForm(key, value); },
            [](const QString &name) { return kest::core::LookupQueries(name); }, DM->ARS, QStringLiteral("DIDEDI_"),
            QString());
    } catch (const std::exception &e) {
        Dialogs::error(kest::core::ErrorText(e), this);
        return;
    }
    kest::core::ShowMdiChild(w);
}

void TFMain::aImportDroitsExecute()
{
    kest::core::ShowSingleForm<kest::importing::TFImportDroits>();
}

void TFMain::aListeImportsExecute()
{
    kest::core::ShowSingleForm<kest::importing::TFImports>();
}

void TFMain::aListRightsExecute()
{
    kest::core::ShowSingleForm<kest::listviews::TFRights>();
}

void TFMain::bBulkImportClick()
{
    kest::importing::TFBulkImporter importer(this);
    if (DM) {
        DM->dxLayoutSkinLookAndFeel1.apply(&importer);
        importer.Storage = DM->ARS;
    }
    // Holds the lines in memory for the length of the import. The importer calls three methods of
    // this class: BulkImportStart opens the transaction and the import's row, BulkImportPost adds
    // a line here, and BulkImportStop writes the lot or drops it.
    vtBulk = new kest::db::MemTable({{QStringLiteral("idimport"), QMetaType::Int},
                                     {QStringLiteral("rownumber"), QMetaType::Int},
                                     {QStringLiteral("data"), QMetaType::QString}});
    importer.DoImport([this](QObject *sender, const QString &file, const QString &tab) { BulkImportStart(sender, file, tab); },
                      [this](QObject *sender, int line, const QString &json) { BulkImportPost(sender, line, json); },
                      [this](QObject *sender, bool success) { BulkImportStop(sender, success); });
    // A run left open by a window closed in its middle is not kept.
    m_bulkTransaction.reset();
    // After a run that ended normally BulkImportStop has already done this, and deleting a null
    // pointer does nothing.
    delete m_bulkQuery;
    m_bulkQuery = nullptr;
    delete vtBulk;
    vtBulk = nullptr;
}

void TFMain::BulkImportStart(QObject *, const QString &Filename, const QString &TabName)
{
    delete m_bulkQuery;
    m_bulkQuery = new kest::db::PgQuery(DM->PgConnection1);
    // One importer window can start more than one run, and the lines of the run before must not go
    // into the new import.
    vtBulk->clear();
    // Opened before the imports row is inserted, so that this row and its lines are kept or
    // dropped together.
    m_bulkTransaction = std::make_unique<kest::db::DbTransaction>(*DM->PgConnection1);
    // The file name is bound once and fills two columns, because its placeholder stands twice in
    // the statement.
    m_bulkQuery->setSql(QStringLiteral("INSERT INTO imports (itype,nomfic,fullfilename,tabname) values "
                                       "(:type,:filename,:filename,:tabname) RETURNING idimport"));
    m_bulkQuery->bind(QStringLiteral("type"), QStringLiteral("BulkImport"));
    m_bulkQuery->bind(QStringLiteral("filename"), Filename);
    // A text file read in a fresh window has no sheet: an empty name, not NULL.
    m_bulkQuery->bind(QStringLiteral("tabname"), TabName.isNull() ? QStringLiteral("") : TabName);
    // Opened as a query and not merely executed, because RETURNING sends back a row with the new
    // import's number.
    m_bulkQuery->open();
    // BulkImportPost puts this number on the lines that follow, which ties them to the imports
    // row.
    idimport = m_bulkQuery->field(0).asInteger();
    m_bulkQuery->close();
}

void TFMain::BulkImportPost(QObject *, int lineenumber, const QString &json)
{
    // Nothing goes to the server here. The line waits in memory until BulkImportStop loads the
    // whole set at once.
    vtBulk->appendRecord({{QStringLiteral("idimport"), idimport},
                          {QStringLiteral("rownumber"), lineenumber},
                          {QStringLiteral("data"), json}});
}

void TFMain::BulkImportStop(QObject *, bool Success)
{
    // An error is kept until the transaction and the query are gone, then passed on. Leaving at
    // the throw would keep the transaction open on the connection the rest of the program uses.
    std::exception_ptr failure;
    if (Success && m_bulkTransaction) {
        try {
            // One load of every line; the key keeps its server default.
            kest::db::PgLoader loader(*DM->PgConnection1, QStringLiteral("bulkdata"),
                                      {QStringLiteral("idimport"), QStringLiteral("rownumber"), QStringLiteral("data")});
            loader.begin();
            // The values are given in the order of the columns named to the loader.
            for (int r = 0; r < vtBulk->recordCount(); ++r)
                loader.addRow({vtBulk->value(r, QStringLiteral("idimport")), vtBulk->value(r, QStringLiteral("rownumber")),
                               vtBulk->value(r, QStringLiteral("data"))});
            loader.finish();
            // Reached only when the loader has finished without an error, so a partly loaded file
            // is not committed.
            m_bulkTransaction->commit();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Not committed: neither the imports row nor any line of the run stays.
    m_bulkTransaction.reset();
    delete m_bulkQuery;
    m_bulkQuery = nullptr;
    if (failure)
        std::rethrow_exception(failure);
}

void TFMain::aImportContratsGenerauxExecute()
{
    kest::core::ShowSingleForm<kest::importing::TFImportContratsGeneraux>();
}

void TFMain::aCatalogExportv3Execute()
{
    // An error raised while the window is created is shown here instead of leaving the slot.
    try {
        kest::core::ShowSingleForm<kest::exporting::TFExportCatalogueV3>();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

void TFMain::aCatalogExportV2Execute()
{
    try {
        kest::core::ShowSingleForm<kest::exporting::TFExportCatalogueV2>();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

void TFMain::aImportCodesRubriquesExecute()
{
    kest::core::ShowSingleForm<kest::importing::TFImportCodesRubriques>();
}

void TFMain::ainumericaImportExecute()
{
    kest::core::ShowSingleForm<kest::importing::TFINumericaImport>();
}

void TFMain::aImprimerDecomptesExecute()
{
    kest::core::ShowSingleForm<kest::statements::TFDecomptesV10>();
}

void TFMain::aImportProdsMarquesExecute()
{
    kest::importing::TFChooseFile chooser(this);
    // The texts sit in a function so that they can be set now and again after a change of
    // language. It refers to the chooser on the stack, which is still there while the dialog runs.
    auto texts = [&chooser] {
        chooser.setWindowTitle(txt("Caption_ImportProdsMarques", "Import de codes producteurs/marques"));
        chooser.Label1->setText(txt("Label_ImportProdsMarques",
                                    "Choisissez le fichier de codes producteurs/marques à importer\r\n"
                                    "Normalement vous n'avez pas à utiliser cette fonction"));
    };
    texts();
    kest::l10n::registerRetranslate(&chooser, texts);
    if (chooser.exec() != QDialog::Accepted)
        return;
    // Started after the dialog is closed, so the waiting cursor covers the import and not the
    // choice of the file.
    kest::ui::WaitCursor wait;
    DM->RemplisProdMarques(chooser.EFileName->text());
}

void TFMain::aQuitterExecute()
{
    // Goes through closeEvent, so a document window that refuses to close keeps the program open.
    close();
}

void TFMain::aAProposExecute()
{
    // The about window asks the update server while it is being built, so a slow answer delays its
    // opening.
    TFAbout about(this);
    about.exec();
}

void TFMain::aForceDBUpdateExecute()
{
    try {
        // Changes nothing but the version recorded in the configuration; the message that follows
        // asks for a restart.
        DM->ExecRequete(QStringLiteral("UPDATE config SET lastversiondbupdate='12.000' "));
    } catch (const std::exception &) {
        return; // shown by the helper
    }
    Dialogs::information(txtRestart(), this);
}

void TFMain::aFixSequencesExecute()
{
    try {
        // Declared inside the try block, so that the normal cursor is back before the message or
        // the error box appears.
        kest::ui::WaitCursor wait;
        DM->fixsequences();
    } catch (const std::exception &e) {
        Dialogs::error(ErrorText(e), this);
        return;
    }
    Dialogs::information(txtSequencesFixed(), this);
}

void TFMain::aGenNewTranslationsExecute()
{
    runShowingError(kest::core::GenerateMissingTranslations, this);
}

void TFMain::aSaveTranslationsExecute()
{
    runShowingError(kest::core::SaveTranslationsFile, this);
}

void TFMain::aSaveLanguagesExecute()
{
    runShowingError(kest::core::SaveLanguagesFile, this);
}

void TFMain::BReloadCodeClick()
{
    // A failing statement of a script is shown by the script runner and the others go on.
    try {
        kest::ui::WaitCursor wait;
        DM->ReloadCode();
    } catch (const std::exception &e) {
        Dialogs::error(ErrorText(e), this);
    }
}

void TFMain::runCleanup(const QString &question, const QStringList &statements)
{
    if (Dialogs::confirm(question, Dialogs::Buttons::YesNo, {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return;
    kest::ui::WaitCursor wait;
    // No transaction: what ran stays done when a later statement fails.
    for (const QString &sql : statements) {
        try {
            // The statements run one at a time in the order given, since later ones may count on
            // what earlier ones did. The first failure is shown and the rest are left out.
            DM->qAlter->setSql(sql);
            DM->qAlter->execSql();
        } catch (const std::exception &e) {
            Dialogs::error(ErrorText(e), this);
            return;
        }
    }
}

void TFMain::aCleanupDisquesExecute()
{
    // Trimming comes first, so that references that differed only by outer spaces are equal when
    // the duplicates are looked for. The joins of a table with itself delete a row when another
    // with the same key has a lower number: of duplicates numbered 4, 7 and 9, number 4 stays.
    runCleanup(txtCleanupDisques(),
               {QStringLiteral("UPDATE repartphono SET refprefixe=TRIM(refprefixe),refsuffixe=TRIM(refsuffixe)"),
                QStringLiteral("UPDATE disques SET refprefixe=TRIM(refprefixe),refsuffixe=TRIM(refsuffixe)"),
                QStringLiteral("DELETE FROM doeu WHERE idoeu NOT IN (SELECT o.idoeu FROM oeu o)"),
                QStringLiteral("DELETE FROM disques WHERE refprefixe||refsuffixe not in (   SELECT distinct "
                               "refprefixe||refsuffixe   FROM doeu )"),
                QStringLiteral("DELETE FROM doeu WHERE iddoeu IN (   SELECT a.iddoeu FROM doeu a JOIN doeu b "
                               "USING (id_disque,idoeu) WHERE a.iddoeu>b.iddoeu )"),
                QStringLiteral("DELETE from disques WHERE id_disque IN (   SELECT a.id_disque FROM disques a "
                               "JOIN disques b USING (refprefixe,refsuffixe) WHERE a.id_disque>b.id_disque )")});
}

void TFMain::aCleanupFilmsExecute()
{
    // The links go first: a film whose links all pointed at missing works has none left when the
    // second statement looks for films without links.
    runCleanup(txtCleanupFilms(),
               {QStringLiteral("DELETE FROM foeu WHERE idoeu NOT IN (SELECT o.idoeu FROM oeu o)"),
                QStringLiteral("DELETE FROM films f WHERE codefilm not in (   SELECT codefilm FROM foeu )")});
}

void TFMain::BRefreshMaterializedViewNomsAdClick()
{
    try {
        DM->ExecRequete(QStringLiteral("REFRESH MATERIALIZED VIEW nomsad"));
    } catch (const std::exception &) {
        // shown by the helper
    }
}

void TFMain::aToggleDebugSQLExecute()
{
    m_debugSql = !m_debugSql;
    // The mark is set from the field, which holds the state, whatever Qt did to it on the click.
    action(QStringLiteral("aToggleDebugSQL"))->setChecked(m_debugSql);
}

void TFMain::BDummyTestClick()
{
    // The folder part of a fixed Windows-style path.
    const QString path = QStringLiteral("toto\\blabla.doc");
    // The last backslash is at position 4, so the first four characters are kept and the message
    // shows "toto".
    Dialogs::information(path.left(path.lastIndexOf(u'\\')), this);
}

void TFMain::BCheckVersionNumberClick()
{
}

} // namespace kest::app
