/*
 * Builds the configuration window: a navigation tree beside a stack of pages, some made here and
 * the others supplied as frames. The constructor creates datasets and models first, then pages,
 * tree and buttons, then sets the texts and selects the first entry. Single editors made here
 * write into the shared row of DM->fCfg, while the grids work on datasets of the window or of DM,
 * some of which open only when their page is chosen. OK posts and Cancel drops pending edits; both
 * then close the window through closeEvent, which asks about what is still pending and saves the
 * window's place.
 */
#include "configuration/Configuration.h"

#include "configuration/ConfigBindings.h"
#include "configuration/frameConfigAPIs.h"
#include "configuration/frameConfigAdvanced.h"
#include "configuration/frameConfigClients.h"
#include "configuration/frameConfigCompanies.h"
#include "configuration/frameConfigCountryGroups.h"
#include "configuration/frameConfigGroupesRubriquesSacem.h"
#include "configuration/frameConfigLists.h"
#include "configuration/frameConfigReferenceTables.h"
#include "configuration/frameConfigTags.h"
#include "configuration/frameConfigConfig.h"
#include "configuration/frameConfigDynConditions.h"
#include "configuration/frameConfigFolders.h"
#include "configuration/frameConfigPeriodes.h"
#include "configuration/frameConfigPersonalPreferences.h"
#include "configuration/frameConfigThirdParty.h"
#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/ColorChooser.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WindowPlace.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <vector>

namespace kest::configuration {

using kest::core::DM;
using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::DataGrid;
using kest::ui::Dialogs;
using kest::ui::EditorKind;
using kest::ui::GridNavigator;

namespace {

// Serves as object name, as form name in every text lookup of ctext() and as the last part of
// placeKey(). Changing it would lose both the texts and the saved window place filed under it.
const QString kFormName = QStringLiteral("FConfiguration");
// Valid pages run from 0 to 24. The constructor adds exactly this many widgets to the stack, and
// NBLinkClick refuses any number outside the range.
constexpr int kPageCount = 25;
// Data roles of a navigation item: kTagRole holds its page number, kNameRole the component name by
// which navItem() and NBLinkClick find it again. Group headings carry a name but no page.
constexpr int kTagRole = Qt::UserRole;
constexpr int kNameRole = Qt::UserRole + 1;

// Component and property names are plain ASCII and go through QLatin1String; the French text has
// accents and must be read as UTF-8, or "Décomptes" would come out garbled.
QString ctext(const QString &component, const char *property, const char *french)
{
    return FormText(kFormName, component, QLatin1String(property), QString::fromUtf8(french));
}

// Looks up a message that belongs to no control. The key is the fixed prefix plus the name, so
// "Ask_SaveStyle" is asked for as "@Configuration.Ask_SaveStyle".
QString res(const char *name, const char *french)
{
    return LangText(QStringLiteral("@Configuration.") + QLatin1String(name), QString::fromUtf8(french));
}

// What NBLinkClick does beyond showing the page: nothing, call the frame's OpenFrame(), or open
// the dataset of the parities or of the styles if it is still closed.
enum class Opening { Nothing, Frame, Parites, Styles };

// One entry of the navigation tree. The name is both the lookup key of the item and the component
// name of its caption, so it has to be unique within kNav.
struct NavDef {
    const char *name;
    const char *caption;
    // Index in the page stack, unrelated to the display order: the first entry shows page 18, the
    // second page 0.
    int page;
    Opening opening;
    // When false the item gets no flags at all, so it appears greyed out, and NBLinkClick opens
    // nothing for it.
    bool built;
    // Chooses the heading the item hangs under: nbgSacem when true, otherwise nbgMain.
    bool sacem;
};

// The navigation items in display order. An item whose page is not part of the
// program is shown disabled.
const NavDef kNav[] = {
    {"nbiGeneralConfig", "Généralités", 18, Opening::Nothing, true, false},
    {"nbiParamsNumeriques", "Paramètres numériques", 0, Opening::Nothing, true, false},
    {"nbiLocalParameters", "Paramètres locaux", 12, Opening::Nothing, true, false},
    {"nbiSocietes", "Sociétés", 1, Opening::Frame, true, false},
    {"nbiClients", "Clients", 19, Opening::Frame, true, false},
    {"nbiParites", "Parités", 2, Opening::Parites, true, false},
    {"nbiThirdParties", "Tiers", 4, Opening::Frame, true, false},
    {"nbiPersonalPrefs", "Préférences personnelles", 5, Opening::Frame, true, false},
    {"nbiPeriods", "Périodes", 6, Opening::Frame, true, false},
    {"nbiCondtionsRights", "Conditions sur droits", 10, Opening::Frame, true, false},
    {"nbiStyles", "Styles", 8, Opening::Styles, true, false},
    {"nbiPROs", "SPRD", 11, Opening::Nothing, true, false},
    {"nbiTranslations", "Translations", 13, Opening::Nothing, true, false},
    {"nbiTags", "Tags", 14, Opening::Frame, true, false},
    {"nbiCountryGroups", "Groupes de pays", 15, Opening::Frame, true, false},
    {"nbiAdvancedConfig", "Avancé", 16, Opening::Frame, true, false},
    {"nbiFamilies", "Familles de droits", 17, Opening::Frame, true, false},
    {"nbiDocTemplates", "Modèles de documents", 9, Opening::Frame, true, false},
    {"nbiFolders", "Dossiers", 20, Opening::Frame, true, false},
    {"nbiGesCo", "Gestion commerciale", 21, Opening::Frame, true, false},
    {"nbiLists", "Listes", 22, Opening::Frame, true, false},
    {"nbiAPIs", "APIs", 24, Opening::Nothing, true, false},
    {"nbiRubSacem", "Rubriques SACEM", 3, Opening::Nothing, true, true},
    {"nbiSacemCategoryGroups", "Groupes de rubriques", 7, Opening::Frame, true, true},
};

// The column captions of the window's grids: grid, field, French.
struct ColumnCaption {
    // Must equal a name in the list of grids in retranslate(); an entry naming another grid is
    // passed over silently.
    const char *grid;
    const char *field;
    const char *french;
};
// The text of a column is looked up under grid and field joined without a separator, so the rate
// of the parities is the component "vParitestaux".
const ColumnCaption kColumnCaptions[] = {
    {"vParites", "code", "De"},
    {"vParites", "codedest", "En"},
    {"vParites", "taux", "Coef."},
    {"vParites", "pays", "Pays"},
    {"vParites", "monnaie", "Devise"},
    {"vRub", "scode", "Code"},
    {"vRub", "nom", "Nom"},
    {"vRub", "descr", "Descriptif"},
    {"vStyles", "idstyle", "idStyle"},
    {"vStyles", "libelle", "Libellé"},
    {"vStyles", "textcolor", "Text color"},
    {"vStyles", "backgroundcolor", "Background color"},
    {"vStyles", "isitalic", "Italique"},
    {"vStyles", "isbold", "Gras"},
    {"vSPRD", "idsprd", "idSprd"},
    {"vSPRD", "name", "Nom"},
    {"vSPRD", "country", "Pays"},
    {"vSPRD", "perflocalclaim", "Perf local"},
    {"vSPRD", "mechlocalclaim", "Mech local"},
    {"vSPRD", "perfforeignclaim", "Perf étranger"},
    {"vSPRD", "mechforeignclaim", "Mech étranger"},
    {"vTranslations", "language", "Lang"},
    {"vTranslations", "context", "Context"},
    {"vTranslations", "token", "Token"},
    {"vTranslations", "translation", "Translation"},
};

// Texts of the window's own controls: object, component name, property, French.
struct Caption {
    // A QPointer turns null by itself when the control is destroyed, so an entry may outlive its
    // control and applyCaption simply skips it.
    QPointer<QObject> object;
    QString component;
    const char *property; // "Caption" or "Hint"
    const char *french;
};
// One list of captions for each open window, keyed by its address. The window's destructor removes
// its list; otherwise a later window at the same address would inherit the old entries.
QHash<const QObject *, std::vector<Caption>> &allCaptions()
{
    static QHash<const QObject *, std::vector<Caption>> all;
    return all;
}
std::vector<Caption> &captionsOf(const QObject *window)
{
    // operator[] creates an empty list on first use. The page builders hold on to the returned
    // reference while they add captions, so no list for another window may be created in between:
    // a growing QHash may move its values.
    return allCaptions()[window];
}

void applyCaption(const Caption &c)
{
    if (!c.object)
        return;
    // The lookup happens on each call, so running applyCaption again after a language change is
    // enough to update the control.
    const QString text = ctext(c.component, c.property, c.french);
    // A hint becomes the tool tip. A group box has a title instead of a "text" property and needs
    // its own branch; labels, buttons, check boxes and actions all take "text".
    if (qstrcmp(c.property, "Hint") == 0)
        c.object->setProperty("toolTip", text);
    else if (auto *g = qobject_cast<QGroupBox *>(c.object.data()))
        g->setTitle(text);
    else
        c.object->setProperty("text", text);
}

const char *const kDateFormatHint =
    "Exemples : dd/mm/yyyy ou yyyy-mm-dd\n"
    "d : jour sans zéro initial (1-31)\n"
    "dd : jour avec zéro initial (01-31)\n"
    "ddd : nom abrégé du jour (lun.-dim.)\n"
    "dddd : nom complet du jour (lundi-dimanche)\n"
    "m : mois sans zéro initial (1-12)\n"
    "mm : mois avec zéro initial (01-12)\n"
    "mmm : nom abrégé du mois (janv.-déc.)\n"
    "mmmm : nom complet du mois (janvier-décembre)\n"
    "yy : année sur deux chiffres (00-99)\n"
    "yyyy : année sur quatre chiffres (0000-9999)\n"
    "'xx' : le texte entre apostrophes est écrit tel quel";

const char *const kProvenanceHint =
    "Les macros suivantes sont remplacées :\n"
    "%p% : Provenance telle qu'indiquée dans les droits\n"
    "%tp% : Nom tu tiers\n"
    "%dpi% : date_paid_initial\n"
    "%dpim% : date_paid_initial (seulement si modifiée via un report)";

/// Once its dataset is open, a grid shows only the columns among fields (all when
/// fields is empty); the definitions made before the dataset opened apply by field.
void showOnly(DataGrid *grid, const PgQuery *query, const QStringList &fields)
{
    // An empty list means no restriction: the styles grid passes one and keeps the columns as they
    // were defined.
    if (fields.isEmpty())
        return;
    // The query knows its fields only once it is open, so this has to run after open(). For the
    // headings it hides code, smallscode, isfr and tags, which the query reads but the grid does
    // not offer.
    for (const kest::db::FieldDef &f : query->fields())
        if (!fields.contains(f.name, Qt::CaseInsensitive))
            grid->setColumnVisible(f.name, false);
}

// Columns left visible after the dataset opens. The key idparite is missing on purpose: the grid
// needs it to tell rows apart, the user does not.
const QStringList kParitesColumns{QStringLiteral("code"), QStringLiteral("codedest"), QStringLiteral("taux"),
                                  QStringLiteral("pays"), QStringLiteral("monnaie")};
const QStringList kRubColumns{QStringLiteral("scode"), QStringLiteral("nom"), QStringLiteral("descr")};

} // namespace

// ---------------------------------------------------------------- construction

TFConfiguration::TFConfiguration(QWidget *AOwner)
    : QWidget(AOwner)
{
    setObjectName(kFormName);
    // An accepted close also deletes the window, so nobody may keep using a pointer to it
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    kest::db::PgConnection *cnx = DM->PgConnection1;

    // The dataset is only described here; it opens when the user first chooses its page or adds a
    // parity.
    fParites = new PgQuery(cnx);
    // The columns in the order the grids show them.
    fParites->setSql(QStringLiteral("SELECT idparite, code, codedest, taux, pays, monnaie FROM parites"));
    fParites->setUpdatingTable(QStringLiteral("parites"));
    // The key is read with the row although it is not shown, since an update or delete has to name
    // the stored row.
    fParites->setKeyFields({QStringLiteral("idparite")});
    Trub = new PgQuery(cnx);
    // Selects more than the grid shows; showOnly() hides the surplus columns after opening.
    Trub->setSql(QStringLiteral("SELECT scode, nom, descr, code, smallscode, isfr, tags FROM rubriques"));
    Trub->setUpdatingTable(QStringLiteral("rubriques"));
    Trub->setKeyFields({QStringLiteral("scode")});
    TStyles = new PgQuery(cnx);
    TStyles->setSql(
        QStringLiteral("SELECT idstyle, libelle, textcolor, backgroundcolor, isitalic, isbold FROM styles"));
    TStyles->setUpdatingTable(QStringLiteral("styles"));
    TStyles->setKeyFields({QStringLiteral("idstyle")});
    // The label of a style is required: a blank one is refused before the server
    // sees it, and the row stays in edit.
    TStyles->beforePost = [](PgQuery &q) {
        if (q.field(QStringLiteral("libelle")).asString().trimmed().isEmpty())
            throw std::runtime_error(
                Fmt(res("Err_FieldRequired", "Le champ %s doit être renseigné"), QStringLiteral("libelle"))
                    .toStdString());
    };
    // The models are children of the window, yet the destructor deletes them itself to get the
    // order right.
    dsParites = new kest::db::DatasetModel(fParites, this);
    dsRub = new kest::db::DatasetModel(Trub, this);
    dsStyles = new kest::db::DatasetModel(TStyles, this);
    // A row refused by the server while the user works in a grid is reported here, since no caller
    // is waiting for an exception.
    for (kest::db::DatasetModel *m : {dsParites, dsRub, dsStyles})
        connect(m, &kest::db::DatasetModel::postFailed, this, [](const QString &msg) { Dialogs::error(msg); });

    // The three actions must exist before the pages are built, because the tool buttons of the
    // parities and headings pages take them as default action. Each handler runs through Guarded,
    // so a database error ends in a message box.
    Anouvellepar = new QAction(this);
    Anouvellepar->setObjectName(QStringLiteral("Anouvellepar"));
    connect(Anouvellepar, &QAction::triggered, this, [this] { Guarded([this] { AnouvelleparExecute(); }); });
    Asupprimerpar = new QAction(this);
    Asupprimerpar->setObjectName(QStringLiteral("Asupprimerpar"));
    connect(Asupprimerpar, &QAction::triggered, this, [this] { Guarded([this] { AsupprimerparExecute(); }); });
    aAutofindRub = new QAction(this);
    aAutofindRub->setObjectName(QStringLiteral("aAutofindRub"));
    connect(aAutofindRub, &QAction::triggered, this, [this] { Guarded([this] { aAutofindRubExecute(); }); });
    captionsOf(this).push_back({Anouvellepar, QStringLiteral("Anouvellepar"), "Caption", "Nouvelle parité"});
    captionsOf(this).push_back({Asupprimerpar, QStringLiteral("Asupprimerpar"), "Caption", "Supprimer parité"});
    captionsOf(this).push_back({aAutofindRub, QStringLiteral("aAutofindRub"), "Caption", "Trouver auto."});

    // ---- pages
    PC = new QStackedWidget;
    PC->setObjectName(QStringLiteral("PC"));
    frmConfigAdvanced1 = new TfrmConfigAdvanced;
    frmConfigAdvanced1->setObjectName(QStringLiteral("frmConfigAdvanced1"));
    frmConfigPersonalPreferences1 = new TfrmConfigPersonalPreferences;
    frmConfigPersonalPreferences1->setObjectName(QStringLiteral("frmConfigPersonalPreferences1"));
    frmConfigDynConditions1 = new TfrmConfigDynConditions;
    frmConfigDynConditions1->setObjectName(QStringLiteral("frmConfigDynConditions1"));
    frmConfigFolders1 = new TfrmConfigFolders;
    frmConfigFolders1->setObjectName(QStringLiteral("frmConfigFolders1"));
    frmConfigAPIs1 = new TfrmConfigAPIs;
    frmConfigAPIs1->setObjectName(QStringLiteral("frmConfigAPIs1"));
    frmConfigConfig1 = new TfrmConfigConfig;
    frmConfigConfig1->setObjectName(QStringLiteral("frmConfigConfig1"));
    // The reference pages, each a frame of its own unit.
    auto named = [](auto *frame, const char *name) {
        frame->setObjectName(QLatin1String(name));
        return frame;
    };
    frmConfigTags1 = named(new TfrmConfigTags, "frmConfigTags1");
    frmConfigCountryGroups1 = named(new TfrmConfigCountryGroups, "frmConfigCountryGroups1");
    frmConfigFamilies1 = named(new TfrmConfigFamilies, "frmConfigFamilies1");
    frmConfigDocumentTemplates1 = named(new TfrmConfigDocumentTemplates, "frmConfigDocumentTemplates1");
    frmConfigClients1 = named(new TfrmConfigClients, "frmConfigClients1");
    frmConfigGroupesRubriquesSacem1 = named(new TfrmConfigGroupesRubriquesSacem, "frmConfigGroupesRubriquesSacem1");
    frmConfigGesco1 = named(new TfrmConfigGesco, "frmConfigGesco1");
    frmConfigLists1 = named(new TfrmConfigLists, "frmConfigLists1");
    frmConfigCompanies1 = named(new TfrmConfigCompanies, "frmConfigCompanies1");
    frmConfigThirdParty1 = named(new TfrmConfigThirdParty, "frmConfigThirdParty1");
    frmConfigPeriodes1 = named(new TfrmConfigPeriodes, "frmConfigPeriodes1");
    // Pages are added in strict index order, because the position in the stack is the page number
    // that kNav stores and NBLinkClick passes to setCurrentIndex(). Skipping one would shift all
    // that follow.
    for (int i = 0; i < kPageCount; ++i) {
        QWidget *page = nullptr;
        switch (i) {
        case 0: page = buildNumericPage(); break;
        case 1: page = frmConfigCompanies1; break;
        case 2: page = buildParitesPage(); break;
        case 3: page = buildRubPage(); break;
        case 4: page = frmConfigThirdParty1; break;
        case 5: page = frmConfigPersonalPreferences1; break;
        case 6: page = frmConfigPeriodes1; break;
        case 7: page = frmConfigGroupesRubriquesSacem1; break;
        case 9: page = frmConfigDocumentTemplates1; break;
        case 14: page = frmConfigTags1; break;
        case 15: page = frmConfigCountryGroups1; break;
        case 17: page = frmConfigFamilies1; break;
        case 19: page = frmConfigClients1; break;
        case 21: page = frmConfigGesco1; break;
        case 22: page = frmConfigLists1; break;
        case 8: page = buildStylesPage(); break;
        case 10: page = frmConfigDynConditions1; break;
        case 11: page = buildSprdPage(); break;
        case 12: page = buildLocalPage(); break;
        case 13: page = buildTranslationsPage(); break;
        case 16: page = frmConfigAdvanced1; break;
        case 18: page = frmConfigConfig1; break;
        case 20: page = frmConfigFolders1; break;
        case 24: page = frmConfigAPIs1; break;
        // Reached by index 23 alone, which has no navigation entry; the empty widget keeps page 24
        // at its place.
        default: page = new QWidget; break;
        }
        // Pages built here and frames already carry a name, so only the filler page gets one,
        // "TabSheet23".
        if (page->objectName().isEmpty())
            page->setObjectName(QStringLiteral("TabSheet%1").arg(i));
        PC->addWidget(page);
    }

    buildNavigation();

    Bok = new QPushButton;
    Bok->setObjectName(QStringLiteral("Bok"));
    // As the default button it reacts to Enter in a dialog; keyPressEvent handles the key for the
    // window used in other ways.
    Bok->setDefault(true);
    Bok->setAutoDefault(true);
    connect(Bok, &QPushButton::clicked, this, [this] { BOkClick(); });
    Bannuler = new QPushButton;
    Bannuler->setObjectName(QStringLiteral("Bannuler"));
    connect(Bannuler, &QPushButton::clicked, this, [this] { BAnnulerClick(); });
    captionsOf(this).push_back({Bok, QStringLiteral("Bok"), "Caption", "Ok"});
    captionsOf(this).push_back({Bannuler, QStringLiteral("Bannuler"), "Caption", "Annuler"});

    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("Splitter"));
    splitter->addWidget(NB);
    splitter->addWidget(PC);
    // Extra width goes to the pages; the navigation keeps the width the user gave it.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({210, 790});
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Bok);
    buttons->addWidget(Bannuler);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);

    // Needs the grids and navigation items to exist already, since it dereferences them without a
    // check.
    retranslate();
    // From here on a language change also reaches the frames, through
    // plsController1LanguageChanged.
    kest::l10n::registerRetranslate(this, [this] { plsController1LanguageChanged(); });
    resize(1000, 650);
    // Comes last: it opens the headings and shows the first page, which needs the stack, the tree
    // and the frames complete.
    DoCreate();
}

TFConfiguration::~TFConfiguration()
{
    // Done by hand because the caption lists live outside the window and would otherwise remain
    // after it.
    allCaptions().remove(this);
    // Grids and models go before the datasets they show.
    for (DataGrid *g : {vParites, vRub, vStyles, vSPRD, vTranslations})
        delete g;
    // The base class destroys child widgets only after this body, which would be too late: grids
    // and models would still point at deleted queries. Hence the order grid, model, query. The
    // models of DM shown by vSPRD and vTranslations are shared and stay alive.
    delete dsParites;
    delete dsRub;
    delete dsStyles;
    delete fParites;
    delete Trub;
    delete TStyles;
}

// Fills the tree from kNav under two fixed headings. Items get their captions later, in
// retranslate(), and until then are known by the name stored in kNameRole.
void TFConfiguration::buildNavigation()
{
    NB = new QTreeWidget;
    NB->setObjectName(QStringLiteral("NB"));
    NB->setHeaderHidden(true);
    NB->setRootIsDecorated(false);
    // The headings cannot be folded, so the expandAll() below keeps every entry in view for good.
    NB->setItemsExpandable(false);
    NB->setSelectionMode(QAbstractItemView::SingleSelection);
    nbgMain = new QTreeWidgetItem(NB);
    nbgMain->setData(0, kNameRole, QStringLiteral("nbgMain"));
    nbgSacem = new QTreeWidgetItem(NB);
    nbgSacem->setData(0, kNameRole, QStringLiteral("nbgSacem"));
    for (QTreeWidgetItem *g : {nbgMain, nbgSacem}) {
        // Enabled but not selectable: a heading is drawn normally yet can never become the
        // selected entry.
        g->setFlags(Qt::ItemIsEnabled);
        QFont f = g->font(0);
        f.setBold(true);
        g->setFont(0, f);
    }
    for (const NavDef &n : kNav) {
        auto *item = new QTreeWidgetItem(n.sacem ? nbgSacem : nbgMain);
        item->setData(0, kTagRole, n.page);
        item->setData(0, kNameRole, QLatin1String(n.name));
        item->setFlags(n.built ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags);
    }
    NB->expandAll();
    // Headings are told apart by having no parent and are ignored. Opening a page may query the
    // database, hence Guarded.
    connect(NB, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) {
        if (item && item->parent())
            Guarded([&] { NBLinkClick(item); });
    });
}

QLabel *TFConfiguration::label(const QString &name)
{
    auto *l = new QLabel;
    l->setObjectName(name);
    return l;
}

// Makes a text box tied to a column of the configuration row. The name is "E" plus the column, so
// "monnaie" gives "Emonnaie"; configEditor() and the captions rely on that pattern. The FieldLink
// belongs to the box and goes with it.
QLineEdit *TFConfiguration::configText(const QString &column, int maxLength)
{
    auto *e = new QLineEdit;
    e->setObjectName(QStringLiteral("E") + column);
    // Zero or less leaves the length limit of QLineEdit as it is.
    if (maxLength > 0)
        e->setMaxLength(maxLength);
    FieldLink::text(e, DM->fCfg, column);
    return e;
}

// Like configText(), but shown through a display pattern. The limits count only when minimum is
// below maximum; equal limits accept any number.
QLineEdit *TFConfiguration::configNumber(const QString &column, const QString &format, double minimum,
                                         double maximum)
{
    auto *e = new QLineEdit;
    e->setObjectName(QStringLiteral("E") + column);
    e->setAlignment(Qt::AlignRight);
    FieldLink::number(e, DM->fCfg, column, format, minimum, maximum);
    return e;
}

// Stores true or false as soon as the user clicks; a NULL column shows as unchecked.
QCheckBox *TFConfiguration::configCheck(const QString &column)
{
    auto *b = new QCheckBox;
    b->setObjectName(QStringLiteral("E") + column);
    FieldLink::check(b, DM->fCfg, column);
    return b;
}

// Finds an editor made by configText(), configNumber() or configCheck() at any depth below the
// window, or returns nullptr when the column has none.
QWidget *TFConfiguration::configEditor(const QString &column) const
{
    return findChild<QWidget *>(QStringLiteral("E") + column);
}

// The page has no dataset of its own: each editor writes into DM->fCfg, so BOkClick, BAnnulerClick
// and FormCloseQuery settle the whole page by dealing with that one query.
QWidget *TFConfiguration::buildNumericPage()
{
    const QString money = QStringLiteral(",0.00 €;-,0.00 €");
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsParamsNumeriques"));
    auto &caps = captionsOf(this);
    // Creates a group box and records its French title in one go. The text itself is set only when
    // retranslate() runs over the recorded captions.
    auto group = [&](const char *name, const char *french) {
        auto *g = new QGroupBox;
        g->setObjectName(QLatin1String(name));
        caps.push_back({g, QLatin1String(name), "Caption", french});
        return g;
    };
    auto captioned = [&](const char *name, const char *french) {
        QLabel *l = label(QLatin1String(name));
        caps.push_back({l, QLatin1String(name), "Caption", french});
        return l;
    };

    auto *gStatements = group("gbDecomptes", "Décomptes");
    auto *fs = new QGridLayout(gStatements);
    QLineEdit *threshold = configNumber(QStringLiteral("stmt_threshold_topearner"), money);
    // Hints are filed under the editor's object name, here "Estmt_threshold_topearner", while the
    // label beside it uses "l" plus the column.
    caps.push_back({threshold, threshold->objectName(), "Hint",
                    "Montant en-deça duquel le hit parade est masqué sur le décompte"});
    QLineEdit *provenance = configText(QStringLiteral("modele_provenance"), 300);
    caps.push_back({provenance, provenance->objectName(), "Hint", kProvenanceHint});
    QLineEdit *dateFr = configText(QStringLiteral("stmt_dateformatfr"));
    QLineEdit *dateEn = configText(QStringLiteral("stmt_dateformaten"));
    caps.push_back({dateFr, dateFr->objectName(), "Hint", kDateFormatHint});
    caps.push_back({dateEn, dateEn->objectName(), "Hint", kDateFormatHint});
    fs->addWidget(captioned("lstmt_threshold_topearner", "Seuil hit parade"), 0, 0);
    // The grid has four columns because the two date formats share a line; the single editors
    // above them span the last three.
    fs->addWidget(threshold, 0, 1, 1, 3);
    fs->addWidget(captioned("lmodele_provenance", "Modèle de provenance"), 1, 0);
    fs->addWidget(provenance, 1, 1, 1, 3);
    fs->addWidget(captioned("lstmt_dateformatfr", "Format de date : FR"), 2, 0);
    fs->addWidget(dateFr, 2, 1);
    fs->addWidget(captioned("lstmt_dateformaten", "EN :"), 2, 2);
    fs->addWidget(dateEn, 2, 3);

    auto *gDepDrm = group("gbCoherenceDepDrm", "Cohérence DEP/DRM");
    auto *fd = new QHBoxLayout(gDepDrm);
    fd->addWidget(captioned("lcoeffdepdrm", "Coefficient DEP/DRM"));
    fd->addWidget(configNumber(QStringLiteral("coeffdepdrm"), QStringLiteral("0.00")));
    fd->addWidget(captioned("lerreurdepdrm", "Marge d'erreur tolérée  ±"));
    fd->addWidget(configNumber(QStringLiteral("erreurdepdrm"), QStringLiteral("0.00")));

    auto *gDrm = group("gbDrmPurs", "Recherche des DRM purs");
    auto *fp = new QHBoxLayout(gDrm);
    fp->addWidget(captioned("ldrmmini", "Seuil en dessous duquel les anomalies ne sont pas signalées"));
    fp->addWidget(configNumber(QStringLiteral("drmmini"), money));

    auto *gLettrage = group("gbLettrage", "Lettrage");
    auto *fl = new QHBoxLayout(gLettrage);
    QCheckBox *alpha = configCheck(QStringLiteral("lettragealpha"));
    // One control may have several entries: this box has a caption and a hint, told apart by the
    // property name.
    caps.push_back({alpha, alpha->objectName(), "Caption", "Lettrage avec des lettres"});
    caps.push_back({alpha, alpha->objectName(), "Hint",
                    "Par défaut, les lettrages automatiques sont effectués avec des chiffres"});
    fl->addWidget(alpha);

    auto *layout = new QVBoxLayout(page);
    for (QGroupBox *g : {gStatements, gDepDrm, gDrm, gLettrage})
        layout->addWidget(g);
    layout->addStretch(1);
    return page;
}

// Lays out the contribution rates from a table, one line each, with an optional second value to
// the right. As on the numeric page, all editors write into DM->fCfg.
QWidget *TFConfiguration::buildLocalPage()
{
    const QString money = QStringLiteral(",0.00 €;-,0.00 €");
    struct Rate {
        const char *column;
        const char *caption;
        const char *format; // empty: currency
        const char *side;   // the column beside it, or nullptr
        const char *sideCaption;
        const char *sideFormat;
    };
    // Rates in display order, each with its base or ceiling on the same line.
    const Rate rates[] = {
        {"decagessa", "Taux AGESSA", "", nullptr, nullptr, nullptr},
        {"deccsgi", "Taux CSG imposable", "", "decasscsgi", "Assiette", "0.00 %"},
        {"deccsgni", "Taux CSG non imposable", "", "decasscsgni", "Assiette", "0.00 %"},
        {"decrds", "Taux RDS", "", "decassrds", "Assiette", "0.00 %"},
        {"decformpro", "Taux formation professionnelle", "", nullptr, nullptr, nullptr},
        {"tauxtva", "TVA payée (10%)", "##0.00 %", nullptr, nullptr, nullptr},
        {"tauxtvareversee", "TVA reversée aux impôts (9,2%)", "##0.00 %", nullptr, nullptr, nullptr},
        {"decvieillesse", "Assurance vieillesse", "", "decplafondvieillesse", "Plafond", ""},
        {"cotisationagessa", "Cotisation AGESSA", "", nullptr, nullptr, nullptr},
    };
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsLocalParameters"));
    auto &caps = captionsOf(this);
    auto *g = new QGroupBox;
    g->setObjectName(QStringLiteral("gbCotisations"));
    caps.push_back({g, g->objectName(), "Caption", "Cotisations sociales françaises"});
    auto *grid = new QGridLayout(g);
    int row = 0;
    for (const Rate &r : rates) {
        QLabel *l = label(QStringLiteral("l") + QLatin1String(r.column));
        caps.push_back({l, l->objectName(), "Caption", r.caption});
        grid->addWidget(l, row, 0);
        // An empty format means the currency pattern, tested by the first character: "decagessa"
        // gets the money pattern, "tauxtva" its own "##0.00 %".
        grid->addWidget(configNumber(QLatin1String(r.column), *r.format ? QString::fromUtf8(r.format) : money), row,
                        1);
        // Rates without a second column leave the right half of their line empty, and their other
        // side fields, being null, are not read.
        if (r.side) {
            QLabel *sl = label(QStringLiteral("l") + QLatin1String(r.side));
            caps.push_back({sl, sl->objectName(), "Caption", r.sideCaption});
            grid->addWidget(sl, row, 2);
            // A base is a share of the amount, from 1 to 100 %; a ceiling is an amount.
            const bool base = *r.sideFormat != 0;
            // For "decasscsgi" the format is filled, so typing 150 stores 100 and typing 0 stores
            // 1. For "decplafondvieillesse" it is empty, which gives the money pattern and the
            // limits 0 and 0, that is no range at all.
            grid->addWidget(configNumber(QLatin1String(r.side), base ? QString::fromUtf8(r.sideFormat) : money,
                                         base ? 1 : 0, base ? 100 : 0),
                            row, 3);
        }
        ++row;
    }
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(g);
    layout->addStretch(1);
    return page;
}

// Mixes two sources: the default currency and the multi-currency box belong to the configuration
// row, the grid below to fParites. They are posted and asked about separately.
QWidget *TFConfiguration::buildParitesPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsParites"));
    auto &caps = captionsOf(this);
    QLabel *lMonnaie = label(QStringLiteral("lmonnaie"));
    caps.push_back({lMonnaie, lMonnaie->objectName(), "Caption", "Monnaie par défaut"});
    QLineEdit *monnaie = configText(QStringLiteral("monnaie"), 3);
    QCheckBox *multi = configCheck(QStringLiteral("multidevise"));
    caps.push_back({multi, multi->objectName(), "Caption", "Mode multidevises"});

    vParites = new DataGrid;
    vParites->setObjectName(QStringLiteral("vParites"));
    vParites->setModel(dsParites);
    vParites->setKeyField(QStringLiteral("idparite"));
    auto col = [](const char *field, int maxLength = 0) {
        ColumnDef c;
        c.field = QLatin1String(field);
        c.edit.maxLength = maxLength;
        return c;
    };
    ColumnDef taux = col("taux");
    taux.edit.kind = EditorKind::Number;
    taux.edit.decimals = 4;
    // Four decimals suit small coefficients: 1/130 is 0.00769 and shows as 0.0077, where two
    // decimals would leave 0.01.
    taux.edit.displayFormat = QStringLiteral("# ### ##0.0000");
    // Set while the dataset is still closed; showOnly() hides the remaining columns once it has
    // opened.
    vParites->setColumns({col("code", 4), col("codedest", 3), taux, col("pays", 30), col("monnaie", 30)}, true);
    vParites->setSortKeys({{QStringLiteral("code"), Qt::DescendingOrder}});
    vParites->setFilterRowVisible(false);

    auto *bNew = new QToolButton;
    // The tool button takes its text and its trigger from the action, so translating the action is
    // enough and the button needs no caption entry.
    bNew->setObjectName(QStringLiteral("bNouvellePar"));
    bNew->setDefaultAction(Anouvellepar);
    bNew->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto *bDel = new QToolButton;
    bDel->setObjectName(QStringLiteral("bSupprimerPar"));
    bDel->setDefaultAction(Asupprimerpar);
    bDel->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QLabel *lRate = label(QStringLiteral("lTauxExplication"));
    lRate->setWordWrap(true);
    caps.push_back({lRate, lRate->objectName(), "Caption",
                    "Le coef. sera multiplié par le montant des droits dans la devise. Ex: si 1€ = 130 yens, "
                    "taux=1/130=0,0077"});

    auto *top = new QHBoxLayout;
    top->addWidget(lMonnaie);
    top->addWidget(monnaie);
    top->addSpacing(20);
    top->addWidget(multi);
    top->addStretch(1);
    auto *actions = new QHBoxLayout;
    actions->addWidget(bNew);
    actions->addWidget(bDel);
    actions->addStretch(1);
    auto *layout = new QVBoxLayout(page);
    layout->addLayout(top);
    layout->addLayout(actions);
    layout->addWidget(vParites, 1);
    layout->addWidget(lRate);
    return page;
}

// Only the description can be edited here. The code is the key of the row and the name is fixed,
// so both are read only.
QWidget *TFConfiguration::buildRubPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsRubSacem"));
    vRub = new DataGrid;
    vRub->setObjectName(QStringLiteral("vRub"));
    vRub->setModel(dsRub);
    vRub->setKeyField(QStringLiteral("scode"));
    ColumnDef scode;
    scode.field = QStringLiteral("scode");
    scode.edit.readOnly = true;
    ColumnDef nom;
    nom.field = QStringLiteral("nom");
    nom.edit.readOnly = true;
    ColumnDef descr;
    descr.field = QStringLiteral("descr");
    descr.edit.maxLength = 50;
    vRub->setColumns({scode, nom, descr}, true);
    vRub->setSortKeys({{QStringLiteral("scode"), Qt::AscendingOrder}});
    vRub->setFilterRowVisible(false);
    auto *bFind = new QToolButton;
    bFind->setObjectName(QStringLiteral("bAutofindRub"));
    bFind->setDefaultAction(aAutofindRub);
    bFind->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto *actions = new QHBoxLayout;
    actions->addWidget(bFind);
    actions->addStretch(1);
    auto *layout = new QVBoxLayout(page);
    layout->addLayout(actions);
    layout->addWidget(vRub, 1);
    return page;
}

// The one grid of the window with colour cells: a button in the cell opens the colour chooser, and
// the cell is painted in the stored colour.
QWidget *TFConfiguration::buildStylesPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsStyles"));
    vStyles = new DataGrid;
    vStyles->setObjectName(QStringLiteral("vStyles"));
    vStyles->setModel(dsStyles);
    vStyles->setKeyField(QStringLiteral("idstyle"));
    ColumnDef id;
    id.field = QStringLiteral("idstyle");
    id.edit.readOnly = true;
    ColumnDef libelle;
    libelle.field = QStringLiteral("libelle");
    libelle.edit.maxLength = 50;
    auto colour = [this](const char *field) {
        ColumnDef c;
        c.field = QLatin1String(field);
        c.edit.kind = EditorKind::Button;
        kest::ui::EditButton b;
        b.kind = kest::ui::EditButton::Kind::Ellipsis;
        c.edit.buttons = {b};
        // The field name is copied into the handler, because the column definition it comes from
        // is a local that ends with this lambda. The button number is ignored, as each cell has a
        // single button.
        c.edit.onButtonClick = [this, f = c.field](int) { Guarded([&] { chooseStyleColor(f); }); };
        c.width = 110;
        return c;
    };
    auto check = [](const char *field) {
        ColumnDef c;
        c.field = QLatin1String(field);
        c.edit.kind = EditorKind::Check;
        c.width = 42;
        c.alignment = Qt::AlignCenter;
        return c;
    };
    vStyles->setColumns({id, libelle, colour("textcolor"), colour("backgroundcolor"), check("isitalic"),
                         check("isbold")},
                        true);
    // The colour cells show their colour.
    vStyles->setCellStyle([this](const QAbstractItemModel *model, int sourceRow,
                                 const QString &field) -> std::optional<kest::ui::CellStyle> {
        // Any other field returns no style and keeps the normal look of the grid.
        if (field.compare(QLatin1String("textcolor"), Qt::CaseInsensitive) != 0
            && field.compare(QLatin1String("backgroundcolor"), Qt::CaseInsensitive) != 0)
            return std::nullopt;
        // The model's columns are numbered like the query's fields, so the index of the field
        // serves as model column. While the field is unknown the result is negative and nothing is
        // painted.
        const int column = TStyles->fieldIndex(field);
        if (column < 0)
            return std::nullopt;
        const QColor color = kest::ui::colorOfValue(model->index(sourceRow, column).data(Qt::EditRole));
        // A value that gives no colour leaves the cell unpainted.
        if (!color.isValid())
            return std::nullopt;
        kest::ui::CellStyle s;
        s.backgroundColor = color;
        return s;
    });
    GridNavigator *nav = vStyles->navigator();
    nav->show();
    // Runs over the whole range of navigator buttons and keeps four, so moving, refreshing and
    // filtering are not offered.
    for (int b = GridNavigator::First; b <= GridNavigator::Filter; ++b)
        nav->setButtonVisible(b, b == GridNavigator::Insert || b == GridNavigator::Delete
                                     || b == GridNavigator::Post || b == GridNavigator::Cancel);
    // The open cell editor has to write its value into the row first; submitting before that would
    // store the row without the last thing typed.
    nav->setStandardAction(GridNavigator::Post, [this] {
        vStyles->commitEdit();
        dsStyles->submitRow();
    });
    // The open editor is dropped before the row, so that it cannot write its text into a row
    // already restored.
    nav->setStandardAction(GridNavigator::Cancel, [this] {
        vStyles->cancelEdit();
        dsStyles->cancelRow();
    });
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(vStyles, 1);
    return page;
}

// A read-only view on a model of DM: the window neither owns nor posts its dataset, and the
// destructor removes the grid alone.
QWidget *TFConfiguration::buildSprdPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsSPRD"));
    vSPRD = new DataGrid;
    vSPRD->setObjectName(QStringLiteral("vSPRD"));
    vSPRD->setModel(DM->dsSPRD);
    vSPRD->setKeyField(QStringLiteral("idsprd"));
    QList<ColumnDef> cols;
    for (const char *f : {"idsprd", "name", "country", "perflocalclaim", "mechlocalclaim", "perfforeignclaim",
                          "mechforeignclaim"}) {
        ColumnDef c;
        c.field = QLatin1String(f);
        c.edit.readOnly = true;
        // Matches the four share columns, such as perflocalclaim, by their ending; name and
        // country keep the plain display.
        if (QByteArray(f).endsWith("claim"))
            c.edit.displayFormat = QStringLiteral("0.00 %");
        cols << c;
    }
    vSPRD->setColumns(cols, true);
    // Locks the grid as a whole, in addition to the read-only columns.
    vSPRD->setEditable(false);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(vSPRD, 1);
    return page;
}

// Shows the translations of DM in a grid where only the translation column can be changed;
// language, context and token identify the text and stay read only.
QWidget *TFConfiguration::buildTranslationsPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsTranslations"));
    vTranslations = new DataGrid;
    vTranslations->setObjectName(QStringLiteral("vTranslations"));
    vTranslations->setModel(DM->dsTranslations);
    vTranslations->setKeyField(QStringLiteral("idtrad"));
    ColumnDef id;
    id.field = QStringLiteral("idtrad");
    // The key stays out of sight but has to be among the columns, because the sort order set below
    // uses it.
    id.visible = false;
    id.customizable = false;
    QList<ColumnDef> cols{id};
    for (const char *f : {"language", "context", "token"}) {
        ColumnDef c;
        c.field = QLatin1String(f);
        c.edit.readOnly = true;
        cols << c;
    }
    ColumnDef translation;
    translation.field = QStringLiteral("translation");
    // A memo editor gives room for texts of several lines.
    translation.edit.kind = EditorKind::Memo;
    cols << translation;
    vTranslations->setColumns(cols, true);
    // Descending by key, so the rows with the highest numbers come first.
    vTranslations->setSortKeys({{QStringLiteral("idtrad"), Qt::DescendingOrder}});
    vTranslations->setFilterRowVisible(true);
    // No waiting time between typing in the filter row and filtering.
    vTranslations->setFilterDelay(0);
    // "Contains" finds a fragment anywhere in the text, so typing "style" also finds
    // "hint_StyleInsert" if case is ignored.
    for (const char *f : {"language", "context", "token", "translation"})
        vTranslations->setFilterOperator(QLatin1String(f), kest::ui::FilterOperator::Contains);
    vTranslations->setEnterMovesToNextCell(true);
    GridNavigator *nav = vTranslations->navigator();
    nav->show();
    for (int b = GridNavigator::First; b <= GridNavigator::Filter; ++b)
        nav->setButtonVisible(b, b == GridNavigator::Insert || b == GridNavigator::Delete
                                     || b == GridNavigator::Post || b == GridNavigator::Cancel);
    // Same order as for the styles: editor into row, then row into the dataset, here through the
    // model that belongs to DM.
    nav->setStandardAction(GridNavigator::Post, [this] {
        vTranslations->commitEdit();
        DM->dsTranslations->submitRow();
    });
    nav->setStandardAction(GridNavigator::Cancel, [this] {
        vTranslations->cancelEdit();
        DM->dsTranslations->cancelRow();
    });
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(vTranslations, 1);
    return page;
}

// Searches the two headings and their direct children by component name, which does not change
// with the language as the visible text does. Returns nullptr when no item has the name.
QTreeWidgetItem *TFConfiguration::navItem(const QString &name) const
{
    for (QTreeWidgetItem *g : {nbgMain, nbgSacem}) {
        if (g->data(0, kNameRole).toString() == name)
            return g;
        for (int i = 0; i < g->childCount(); ++i)
            if (g->child(i)->data(0, kNameRole).toString() == name)
                return g->child(i);
    }
    return nullptr;
}

// Used for both reading and saving the place, so the two cannot drift apart. The result is the
// registry prefix, a backslash and "FConfiguration".
QString TFConfiguration::placeKey()
{
    return kest::core::RegistryPrefix + QLatin1Char('\\') + kFormName;
}

// ---------------------------------------------------------------- texts

void TFConfiguration::retranslate()
{
    // The window's own title is filed under the form name in place of a component name.
    setWindowTitle(ctext(kFormName, "Caption", "Configuration"));
    nbgMain->setText(0, ctext(QStringLiteral("nbgMain"), "Caption", "Configuration"));
    nbgSacem->setText(0, ctext(QStringLiteral("nbgSacem"), "Caption", "SACEM"));
    // Every text is looked up afresh with its French original, so the method can run any number of
    // times and depends on no earlier text.
    for (const NavDef &n : kNav)
        if (QTreeWidgetItem *item = navItem(QLatin1String(n.name)))
            item->setText(0, ctext(QLatin1String(n.name), "Caption", n.caption));
    for (const Caption &c : captionsOf(this))
        applyCaption(c);
    const std::pair<const char *, DataGrid *> grids[] = {
        {"vParites", vParites}, {"vRub", vRub}, {"vStyles", vStyles}, {"vSPRD", vSPRD}, {"vTranslations", vTranslations}};
    // Pairs each caption with its grid by name. With five grids and a short table the nested
    // search costs little, and no order between the two lists is required.
    for (const ColumnCaption &c : kColumnCaptions)
        for (const auto &[name, grid] : grids)
            if (qstrcmp(name, c.grid) == 0)
                grid->setColumnCaption(QLatin1String(c.field),
                                       ctext(QLatin1String(c.grid) + QLatin1String(c.field), "Caption", c.french));
    // Only the styles navigator gets hints worded for its rows.
    GridNavigator *nav = vStyles->navigator();
    nav->setButtonHint(GridNavigator::Insert, res("hint_StyleInsert", "Nouveau style"));
    nav->setButtonHint(GridNavigator::Delete, res("hint_StyleDelete", "Supprimer le style"));
    nav->setButtonHint(GridNavigator::Post, res("hint_StylePost", "Enregistrer le style"));
    nav->setButtonHint(GridNavigator::Cancel, res("hint_StyleCancel", "Annuler les modifications du style"));
}

// Called through registerRetranslate when the language changes. The frames keep their own
// captions, which retranslate() of the window does not know, so each one is told separately.
void TFConfiguration::plsController1LanguageChanged()
{
    retranslate();
    frmConfigConfig1->retranslate();
    frmConfigFolders1->retranslate();
    frmConfigAPIs1->retranslate();
    frmConfigPersonalPreferences1->retranslate();
    frmConfigAdvanced1->retranslate();
    frmConfigTags1->retranslate();
    frmConfigCountryGroups1->retranslate();
    frmConfigFamilies1->retranslate();
    frmConfigDocumentTemplates1->retranslate();
    frmConfigClients1->retranslate();
    frmConfigGroupesRubriquesSacem1->retranslate();
    frmConfigGesco1->retranslate();
    frmConfigLists1->retranslate();
    frmConfigCompanies1->retranslate();
    frmConfigThirdParty1->retranslate();
    frmConfigPeriodes1->retranslate();
}

// ---------------------------------------------------------------- creation and navigation

void TFConfiguration::FormCreate()
{
    // Puts the shared query back on its first row, so that the editors bound to it show the
    // configuration row. A closed query is left closed.
    if (DM->fCfg->isActive())
        DM->fCfg->first();
    // Opened at once, unlike the parities and the styles, because its navigation entry has
    // Opening::Nothing and would never open it.
    Trub->open();
    showOnly(vRub, Trub, kRubColumns);
    // The page area has no tabs: the navigation list chooses the page.
    QTreeWidgetItem *first = nbgMain->child(0);
    // Selecting an item in code does not emit itemClicked, so the page has to be shown by the
    // direct call to NBLinkClick below.
    NB->setCurrentItem(first);
    first->setSelected(true);
    NBLinkClick(first);
    frmConfigPersonalPreferences1->Instantiate();
}

// Restores the saved place only after everything is built. The geometry is kept as well, because
// inside a document area it has to be applied to the surrounding sub-window, which showEvent does
// later.
void TFConfiguration::DoCreate()
{
    FormCreate();
    m_placeRestored = kest::ui::restoreWindowPlace(this, placeKey());
    if (m_placeRestored)
        m_place = geometry();
}

void TFConfiguration::NBLinkClick(QTreeWidgetItem *link)
{
    // Ignores headings here too, since the method is also called directly and not just from the
    // click handler.
    if (!link || !link->parent())
        return;
    const int page = link->data(0, kTagRole).toInt();
    // An unknown page number leaves the current page in view.
    if (page < 0 || page >= kPageCount)
        return;
    // The page is shown before its data is opened, so if opening fails the message appears over
    // the page the user chose.
    PC->setCurrentIndex(page);
    // Keeps the highlighted entry in step when the call does not come from a click.
    if (NB->currentItem() != link)
        NB->setCurrentItem(link);
    const QString name = link->data(0, kNameRole).toString();
    for (const NavDef &n : kNav) {
        if (name != QLatin1String(n.name) || !n.built)
            continue;
        switch (n.opening) {
        case Opening::Nothing: break;
        case Opening::Parites:
            // Opened on the first visit only; coming back finds the query active and keeps its
            // current row and pending edits.
            if (!fParites->isActive()) {
                fParites->open();
                showOnly(vParites, fParites, kParitesColumns);
            }
            break;
        case Opening::Styles:
            if (!TStyles->isActive()) {
                TStyles->open();
                showOnly(vStyles, TStyles, {});
            }
            break;
        case Opening::Frame:
            // Each entry marked Opening::Frame needs a branch here; without one its page would
            // appear but never load. OpenFrame() is called on every visit, not just the first.
            if (page == 1)
                frmConfigCompanies1->OpenFrame();
            else if (page == 4)
                frmConfigThirdParty1->OpenFrame();
            else if (page == 6)
                frmConfigPeriodes1->OpenFrame();
            else if (page == 5)
                frmConfigPersonalPreferences1->OpenFrame();
            else if (page == 10)
                frmConfigDynConditions1->OpenFrame();
            else if (page == 16)
                frmConfigAdvanced1->OpenFrame();
            else if (page == 20)
                frmConfigFolders1->OpenFrame();
            else if (page == 7)
                frmConfigGroupesRubriquesSacem1->OpenFrame();
            else if (page == 9)
                frmConfigDocumentTemplates1->OpenFrame();
            else if (page == 14)
                frmConfigTags1->OpenFrame();
            else if (page == 15)
                frmConfigCountryGroups1->OpenFrame();
            else if (page == 17)
                frmConfigFamilies1->OpenFrame();
            else if (page == 19)
                frmConfigClients1->OpenFrame();
            else if (page == 21)
                frmConfigGesco1->OpenFrame();
            else if (page == 22)
                frmConfigLists1->OpenFrame();
            break;
        }
    }
}

// ---------------------------------------------------------------- OK, Cancel, closing

void TFConfiguration::BOkClick()
{
    const bool stored = Guarded([this] {
        // An editor still open in a grid holds its value until written.
        for (DataGrid *g : {vParites, vRub, vStyles})
            g->commitEdit();
        // Queries without pending edits are passed over, so pressing OK with nothing changed posts
        // none of these.
        for (PgQuery *q : {fParites, Trub, DM->fCfg, DM->qThirdParty, TStyles})
            PostIfEditing(q);
        frmConfigTags1->Post();
        frmConfigCountryGroups1->Post();
        frmConfigAdvanced1->Post();
        frmConfigCompanies1->Post();
        frmConfigPersonalPreferences1->Post();
        frmConfigDynConditions1->Post();
        frmConfigPeriodes1->Post();
        frmConfigFamilies1->Post();
        frmConfigDocumentTemplates1->Post();
        frmConfigClients1->Post();
        frmConfigGroupesRubriquesSacem1->Post();
        frmConfigThirdParty1->Post();
        frmConfigFolders1->Post();
        frmConfigGesco1->Post();
        frmConfigLists1->Post();
        frmConfigAPIs1->Post();
        // Comes after the posts so that the styles are loaded with the changes just stored.
        DM->LoadUserStyles();
    });
    // Closing runs FormCloseQuery as usual; the queries posted above have nothing pending by then
    // and raise no question.
    if (stored)
        close();
}

// Drops edits without asking and closes. Changes already posted, for instance by a navigator
// button, stay stored.
void TFConfiguration::BAnnulerClick()
{
    // The cell editors close first, so that they cannot put their text back into a row that has
    // been cancelled.
    for (DataGrid *g : {vParites, vRub})
        g->cancelEdit();
    for (PgQuery *q : {fParites, Trub, DM->fCfg})
        CancelIfEditing(q);
    frmConfigGroupesRubriquesSacem1->Cancel();
    frmConfigTags1->Cancel();
    frmConfigCountryGroups1->Cancel();
    frmConfigAdvanced1->Cancel();
    frmConfigCompanies1->Cancel();
    frmConfigPersonalPreferences1->Cancel();
    frmConfigDynConditions1->Cancel();
    frmConfigPeriodes1->Cancel();
    frmConfigFamilies1->Cancel();
    frmConfigDocumentTemplates1->Cancel();
    frmConfigClients1->Cancel();
    frmConfigThirdParty1->Cancel();
    frmConfigFolders1->Cancel();
    frmConfigLists1->Cancel();
    frmConfigGesco1->Cancel();
    frmConfigAPIs1->Cancel();
    close();
}

// Gives every frame and then the window's own queries a chance to object. All share the one flag,
// and AskPendingEdits can only set it to false. A failed post throws out of the method and is
// handled in closeEvent.
void TFConfiguration::FormCloseQuery(bool &CanClose)
{
    frmConfigTags1->OnCloseQuery(CanClose);
    frmConfigAdvanced1->OnCloseQuery(CanClose);
    frmConfigCompanies1->OnCloseQuery(CanClose);
    frmConfigPersonalPreferences1->OnCloseQuery(CanClose);
    frmConfigCountryGroups1->OnCloseQuery(CanClose);
    frmConfigDynConditions1->OnCloseQuery(CanClose);
    frmConfigPeriodes1->OnCloseQuery(CanClose);
    frmConfigFamilies1->OnCloseQuery(CanClose);
    frmConfigDocumentTemplates1->OnCloseQuery(CanClose);
    frmConfigClients1->OnCloseQuery(CanClose);
    frmConfigGroupesRubriquesSacem1->OnCloseQuery(CanClose);
    frmConfigThirdParty1->OnCloseQuery(CanClose);
    frmConfigFolders1->OnCloseQuery(CanClose);
    frmConfigGesco1->OnCloseQuery(CanClose);
    frmConfigLists1->OnCloseQuery(CanClose);
    frmConfigAPIs1->OnCloseQuery(CanClose);
    // Moves the value of an open cell editor into the row; without this the question about the
    // styles could miss the last change.
    vStyles->commitEdit();
    AskPendingEdits(DM->fCfg, res("Ask_SaveConfig", "Enregistrer les modifications apportées à la configuration ?"),
                    CanClose);
    AskPendingEdits(fParites, res("Ask_SaveParite", "Enregistrer les modifications apportées à cette parité ?"),
                    CanClose);
    AskPendingEdits(Trub, res("Ask_SaveRubrique", "Enregistrer les modifications apportées à cette rubrique ?"),
                    CanClose);
    AskPendingEdits(TStyles, res("Ask_SaveStyle", "Enregistrer les modifications apportées à ce style ?"), CanClose);
}

// Saves the window's place once. Inside a document area the surrounding sub-window is what the
// user moves and resizes, so its geometry is saved in place of this widget's.
void TFConfiguration::FormClose()
{
    if (m_closed)
        return;
    m_closed = true;
    QWidget *placed = this;
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget()))
        placed = sub;
    kest::ui::saveWindowPlace(placed, placeKey());
}

void TFConfiguration::closeEvent(QCloseEvent *event)
{
    // A second close after the first was accepted goes straight through, without repeating the
    // questions or saving again.
    if (m_closed) {
        event->accept();
        return;
    }
    bool canClose = true;
    // A question answered Yes whose post fails keeps the window open.
    if (!Guarded([&] { FormCloseQuery(canClose); }) || !canClose) {
        // Refusing the event keeps the window and all edits that are still pending.
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TFConfiguration::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again, for instance when a hidden window reappears; placing it then would
    // undo what the user has arranged since.
    if (m_shown)
        return;
    m_shown = true;
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget())) {
        if (kest::ui::isPlacedByDocumentArea(sub)) {
            // A maximised or tabbed window fills the area as it is.
        } else if (m_placeRestored) {
            // The place read in DoCreate was applied to this widget, which has since been put into
            // a sub-window, so it is applied again to the outer frame.
            sub->setGeometry(m_place);
        } else if (QWidget *area = sub->parentWidget()) {
            // Centres the sub-window but never beyond the top left corner. A 1000 by 650 frame in
            // an 800 by 500 area would start at -100, -75; both become 0, which keeps the title
            // bar within reach.
            QRect frame = sub->geometry();
            frame.moveCenter(area->rect().center());
            sub->move(qMax(0, frame.left()), qMax(0, frame.top()));
        }
    } else if (!m_placeRestored && isWindow()) {
        // A free window without a saved place goes to the middle of its screen, leaving out the
        // space taken by task bars.
        if (QScreen *screen = this->screen())
            move(screen->availableGeometry().center() - rect().center());
    }
}

// Enter acts as OK and Escape as Cancel. The keys arrive here only when the focused control has
// not used them itself, so an editor that handles Enter keeps it.
void TFConfiguration::keyPressEvent(QKeyEvent *event)
{
    // Enter on the numeric keypad carries the keypad modifier and must count as a plain key;
    // combinations such as Ctrl+Enter go on to the base class.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Accepted before the call, which may close the window, and not passed on, so no
            // parent handles the same key again.
            event->accept();
            BOkClick();
            return;
        case Qt::Key_Escape:
            event->accept();
            BAnnulerClick();
            return;
        default: break;
        }
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------- the window's own pages

void TFConfiguration::AnouvelleparExecute()
{
    // The page normally opens the dataset already; this covers the action being triggered before
    // that.
    if (!fParites->isActive()) {
        fParites->open();
        showOnly(vParites, fParites, kParitesColumns);
    }
    fParites->append();
    // Record numbers start at 1 and source rows at 0, so record 5 is source row 4.
    vParites->setFocusedSourceRow(fParites->recNo() - 1);
    vParites->setFocus();
    const int column = vParites->columnOf(QStringLiteral("code"));
    const int src = fParites->recNo() - 1;
    if (column >= 0 && src >= 0) {
        // The grid is sorted, so the row's position on screen differs from its position in the
        // dataset and has to be translated. A negative result means the row is not shown, and the
        // cursor is left alone.
        const int gridRow = vParites->gridRowOf(src);
        if (gridRow >= 0)
            vParites->view()->setCurrentIndex(vParites->view()->model()->index(gridRow, column));
    }
}

void TFConfiguration::AsupprimerparExecute()
{
    // Nothing to delete, so the user is not asked either.
    if (!fParites->isActive() || fParites->recordCount() == 0)
        return;
    const QString question = res("Ask_DeleteThisCurrency", "Voulez-vous vraiment supprimer cette parité ?")
                             + QLatin1Char('\n')
                             + res("Msg_IrreversibleOperation", "Cette opération est irréversible.");
    if (Dialogs::confirm(question, Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this) != Dialogs::Answer::Yes)
        return;
    // The row the user sees as focused need not be the dataset's current one, so the dataset is
    // moved there first: focused row 2 becomes record 3. While a row is being edited or inserted
    // the dataset stays on it.
    const int focused = vParites->focusedSourceRow();
    if (focused >= 0 && fParites->state() == kest::db::DatasetState::Browse)
        fParites->setRecNo(focused + 1);
    if (fParites->state() == kest::db::DatasetState::Insert) {
        // A row never stored goes away as it came.
        fParites->cancel();
        return;
    }
    // A row still being inserted has already returned above, so this drops the changes of an
    // edited row before it is deleted.
    CancelIfEditing(fParites);
    fParites->remove();
    // Reads the rows again so that the grid matches what the table holds after the deletion.
    fParites->refresh();
}

void TFConfiguration::aAutofindRubExecute()
{
    // A description being typed is stored before the headings are read again.
    vRub->commitEdit();
    // If this post is refused the exception ends the method, so the search does not run and the
    // typed description stays in edit.
    PostIfEditing(Trub);
    DM->FindRubriques();
    Trub->refresh();
}

// Called by the button in a colour cell of the styles grid; field is textcolor or backgroundcolor.
// Without rows, a focused row or such a field nothing happens.
void TFConfiguration::chooseStyleColor(const QString &field)
{
    if (!TStyles->isActive() || TStyles->recordCount() == 0)
        return;
    const int row = vStyles->focusedSourceRow();
    const int column = TStyles->fieldIndex(field);
    if (row < 0 || column < 0)
        return;
    // Combines the grid's source row with the query's field index, the same numbering the cell
    // painting relies on, so the colour is read and written in the very cell that was clicked.
    const QModelIndex index = dsStyles->index(row, column);
    const auto choice = kest::ui::chooseStoredColor(index.data(Qt::EditRole), this);
    // Leaving the chooser without a choice keeps the stored colour. An empty choice is tested on
    // the optional, not on the value inside it.
    if (!choice)
        return;
    dsStyles->setData(index, *choice, Qt::EditRole);
}

} // namespace kest::configuration
