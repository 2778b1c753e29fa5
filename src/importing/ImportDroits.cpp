/*
 * Drives a wizard that imports rights files: it gathers supplier, files, filter and options, lets
 * a TRightsImport object read the files, shows a report and commits on request. Pages are
 * addressed by their index in Wizard, so the build calls, kPages and the Page values must share
 * one order. The file and sheet grids sit directly on the tables of Import. During a run, Import
 * calls ProcessMessages, which refreshes the labels and lets clicks through, while m_running keeps
 * the window open. commitImport is reached from Next on the report, which a run opens when it ends
 * as Completed.
 */
#include "importing/ImportDroits.h"

#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "core/Utils_UI.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/WaitCursor.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QStackedWidget>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace kest::importing {

using kest::core::DM;
using kest::ui::DataGrid;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;

namespace {

// Messages of steps the import run does not have (its lines go to the server as
// they are read, and works are matched after the import); declared so that the
// translation pass follows them like the wizard's other texts.
kest::core::ResourceString Ask_ReallyImportPeriod500(
    "@ImportDroits.Ask_ReallyImportPeriod500",
    "Voulez-vous vraiment importer une répartition de numéro supérieur à 500 ?");
kest::core::ResourceString Err_UnknownFileName("@ImportDroits.Err_UnknownFileName", "Fichier %s introuvable");
kest::core::ResourceString Msg_CachingWorksMatches("@ImportDroits.Msg_CachingWorksMatches",
                                                   "Mise en cache des correspondances d'œuvres");
kest::core::ResourceString Msg_CleaningImport("@ImportDroits.Msg_CleaningImport", "Nettoyage de l'import");
kest::core::ResourceString Msg_LoadingData("@ImportDroits.Msg_LoadingData", "Chargement des données");
kest::core::ResourceString Msg_PreimportDone("@ImportDroits.Msg_PreimportDone", "Le pré-import est terminé");
kest::core::ResourceString Msg_TransferringToServer("@ImportDroits.Msg_TransferringToServer",
                                                    "Transfert vers le serveur");

const QString kForm = QStringLiteral("TFImportDroits");
// Used both to restore and to save the window's place; the two calls must go on sharing it, or a
// saved place would not be found again.
const QString kPlacePath = QStringLiteral("ImportDroits\\");
// The value kept under this key is the filter's Filename, not its display name; showEvent looks it
// up in that column.
const QString kLastFilter = QStringLiteral("ImportsDroits_Last_Filter");
/// The date "Date des droits" shows as empty: no rights date.
const QDate kNoDate(1900, 1, 1);

// Captions are addressed by component and property; messages go by a name of their own through
// txt.
QString ft(const QString &component, const QString &property, const QString &french)
{
    return FormText(QStringLiteral("TFImportDroits"), component, property, french);
}

QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ImportDroits.") + QLatin1String(name), QString::fromUtf8(french));
}

// Fixed to two decimals and a point, whatever the locale: 100 gives "100.00 %" and 33.333 gives
// "33.33 %". choicesFromPages hands the text on with its percent sign.
QString shareText(double percent) { return QString::number(percent, 'f', 2) + QStringLiteral(" %"); }

// Read by page index in WizardPageChanged, where name also serves as the component in the
// translation lookup. description must point to a string, since its first character is tested; ""
// hides the line.
struct PageTexts {
    const char *name;
    const char *caption;
    const char *description;
};

// The welcome page's description names only what the page holds.
const PageTexts kPages[] = {
    {"pgWelcome", "Sélection du fournisseur, du fichier et du filtre",
     "Choisissez le fournisseur, les fichiers à importer et le filtre qui les lit."},
    {"pgOptions", "Options", ""},
    {"pgProgress", "Import en cours", "Les données sont en cours de lecture, merci de patienter."},
    {"pgCompteRendu", "Compte rendu",
     "Double-cliquez sur une ligne pour voir le détail des droits du fichier/onglet choisi. Cliquez sur "
     "\"Suivant\" pour valider les imports."},
    {"pgFinished", "Import terminé", "Vous pouvez maintenant fermer cet assistant"},
    {"pgPreview", "Aperçu de l'import", ""},
};

// Inside an MDI area the window is wrapped in a QMdiSubWindow, and that frame is what has the
// place and size to save. With no parent, or a parent of another kind, the window is its own
// carrier.
QWidget *placeCarrier(QWidget *w)
{
    QWidget *p = w->parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : w;
}

} // namespace

// ---------------------------------------------------------------- creation

TFImportDroits::TFImportDroits(QWidget *owner)
    : QWidget(owner)
{
    setObjectName(QStringLiteral("FImportDroits"));
    // Comes before the build methods, which hand the addresses of its vtFiles and vtTabs to the
    // grids.
    Import = std::make_unique<TRightsImport>(*DM->PgConnection1);
    Import->OnMessage = [this](const QString &text) { Dialogs::information(text, this); };
    // Called by Import while a run holds the thread. showRunState copies the run's texts to the
    // page, then processEvents lets the timer tick and a click on BInterrupt arrive; without it
    // the window would stand still until the run ends.
    Import->ProcessMessages = [this] {
        showRunState();
        QCoreApplication::processEvents();
    };

    auto *layout = new QVBoxLayout(this);
    LPageCaption = new QLabel(this);
    LPageCaption->setObjectName(QStringLiteral("LPageCaption"));
    QFont big = LPageCaption->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    LPageCaption->setFont(big);
    LPageDescription = new QLabel(this);
    LPageDescription->setObjectName(QStringLiteral("LPageDescription"));
    LPageDescription->setWordWrap(true);
    layout->addWidget(LPageCaption);
    layout->addWidget(LPageDescription);
    Wizard = new QStackedWidget(this);
    Wizard->setObjectName(QStringLiteral("Wizard"));
    layout->addWidget(Wizard, 1);

    // addWidget numbers the pages in the order of these calls, and setPage uses a Page value as
    // that number. Moving one call would show a page under another's caption.
    buildWelcome();
    buildOptions();
    buildProgress();
    buildReport();
    buildFinished();
    buildPreview();

    auto *buttons = new QHBoxLayout;
    auto button = [this](const char *name) {
        auto *b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    BLogs = button("BLogs");
    BPrevious = button("BPrevious");
    BNext = button("BNext");
    BCancel = button("BCancel");
    BFinish = button("BFinish");
    buttons->addWidget(BLogs);
    buttons->addStretch();
    for (QPushButton *b : {BPrevious, BNext, BCancel, BFinish})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(BPrevious, &QPushButton::clicked, this, &TFImportDroits::BPreviousClick);
    connect(BNext, &QPushButton::clicked, this, &TFImportDroits::BNextClick);
    connect(BCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(BFinish, &QPushButton::clicked, this, &QWidget::close);
    connect(BLogs, &QPushButton::clicked, this, &TFImportDroits::BLogsClick);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Five refreshes a second for line, duration and bar. runImport starts and stops the timer, so
    // it is idle on the other pages.
    Timer1->setInterval(200);
    connect(Timer1, &QTimer::timeout, this, &TFImportDroits::Timer1Timer);

    // The filter list is read afresh for every new window.
    try {
        // A failure is shown and the window still opens; the refresh button of the filter list can
        // try again.
        DM->RefreshRightsFiltersList();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    // AddImportFile raises the counter before using it, so the first file gets 1.
    idFileAutoInc = 0;
    setAcceptDrops(true);
    DM->bindNoMouseWheel(ETiers);
    // With a single currency, the lines take the configuration's.
    if (DM->fCfg && DM->fCfg->isActive() && DM->fCfg->recordCount() > 0 && DM->fCfg->fieldIndex(QStringLiteral("multidevise")) >= 0
        && !DM->fCfg->field(QStringLiteral("multidevise")).asBool()
        && !DM->fCfg->field(QStringLiteral("monnaie")).isNull())
        EDevise->setText(DM->fCfg->field(QStringLiteral("monnaie")).asString().toUpper().left(3));

    if (DM)
        DM->dxLayoutSkinLookAndFeel1.apply(this);
    // Needs the pages to be built: it reaches group boxes by object name and form labels through
    // their fields.
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
    setPage(pgWelcome);
    resize(900, 640);
}

TFImportDroits::~TFImportDroits() = default;

// Filters on the left, supplier and files on the right. The page is created without a parent and
// becomes the property of Wizard with addWidget at the end, as in the other build methods.
void TFImportDroits::buildWelcome()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pgWelcome"));
    auto *layout = new QHBoxLayout(page);

    auto *filterBox = new QGroupBox(page);
    filterBox->setObjectName(QStringLiteral("gbFiltre"));
    auto *fl = new QVBoxLayout(filterBox);
    vFiltres = new DataGrid(filterBox);
    vFiltres->setObjectName(QStringLiteral("vFiltres"));
    // The grid shows DM's table itself, so a focused source row is a row number of vtFiltres,
    // which focusedFilterFile and choicesFromPages rely on.
    vFiltres->setModel(DM->vtFiltres);
    kest::ui::ColumnDef over;
    over.field = QStringLiteral("overloaded");
    over.width = 40;
    over.filterable = false;
    over.edit.kind = kest::ui::EditorKind::Image;
    over.edit.imageOf = [](const QVariant &v) { return v.toBool() ? kest::ui::sharedImage(5) : QIcon(); };
    kest::ui::ColumnDef name;
    name.field = QStringLiteral("Name");
    name.width = 260;
    kest::ui::ColumnDef type;
    type.field = QStringLiteral("Type");
    type.width = 50;
    vFiltres->setColumns({over, name, type}, true);
    vFiltres->setKeyField(QStringLiteral("canonicalname"));
    vFiltres->setFilterRowVisible(true);
    vFiltres->setFilterOperator(QStringLiteral("Name"), kest::ui::FilterOperator::Contains);
    // The Type column shows the filter's file name as its hint; other columns get none. The cast
    // holds as long as the grid's model is the MemTable set above; with another kind of model it
    // would be undefined behaviour.
    vFiltres->setCellHint([](const QAbstractItemModel *model, int row, const QString &field) {
        if (field.compare(QStringLiteral("Type"), Qt::CaseInsensitive) != 0)
            return QString();
        return static_cast<const kest::db::MemTable *>(model)->value(row, QStringLiteral("Filename")).toString();
    });
    BRefreshFilterList = new QPushButton(filterBox);
    BRefreshFilterList->setObjectName(QStringLiteral("BRefreshFilterList"));
    connect(BRefreshFilterList, &QPushButton::clicked, this, &TFImportDroits::BRefreshFilterListClick);
    fl->addWidget(vFiltres, 1);
    fl->addWidget(BRefreshFilterList);
    layout->addWidget(filterBox, 1);

    auto *right = new QVBoxLayout;
    auto *tiersBox = new QGroupBox(page);
    tiersBox->setObjectName(QStringLiteral("gbTiers"));
    auto *tl = new QHBoxLayout(tiersBox);
    ETiers = new kest::ui::LookupComboBox(tiersBox);
    ETiers->setObjectName(QStringLiteral("ETiers"));
    ETiers->setLookup(kest::ui::LookupList::fromModel(DM->dsThirdParty, QStringLiteral("idthirdparty"),
                                                      QStringLiteral("nom")));
    // EDistributeurPropertiesChange reads the current record of qThirdParty, so the query is moved
    // to the chosen supplier first. In the other order the page would take the filter and share of
    // the supplier chosen before. An emptied box moves nothing, and the method returns on the null
    // value.
    connect(ETiers, &kest::ui::LookupComboBox::valueChanged, this, [this](const QVariant &key) {
        if (DM->qThirdParty->isActive() && !key.isNull())
            DM->qThirdParty->locate(QStringLiteral("idthirdparty"), key);
        EDistributeurPropertiesChange();
    });
    BRefreshThirdParty = new QToolButton(tiersBox);
    BRefreshThirdParty->setObjectName(QStringLiteral("RefreshThirdParty"));
    BRefreshThirdParty->setIcon(kest::ui::sharedImage(5));
    BRefreshThirdParty->setVisible(false); // added when the window is first shown
    connect(BRefreshThirdParty, &QToolButton::clicked, this, &TFImportDroits::BRefreshThirdPartyClick);
    tl->addWidget(ETiers, 1);
    tl->addWidget(BRefreshThirdParty);
    right->addWidget(tiersBox);

    auto *filesBox = new QGroupBox(page);
    filesBox->setObjectName(QStringLiteral("gbFichiers"));
    auto *fil = new QVBoxLayout(filesBox);
    vFiles = new DataGrid(filesBox);
    vFiles->setObjectName(QStringLiteral("vFiles"));
    // The report grid stands on this same table, so a row added here is the row that later shows
    // the file's amounts and error message.
    vFiles->setModel(&Import->vtFiles());
    kest::ui::ColumnDef id;
    id.field = QStringLiteral("idfile");
    id.width = 40;
    kest::ui::ColumnDef file;
    file.field = QStringLiteral("Filename");
    file.width = 400;
    vFiles->setColumns({id, file}, true);
    vFiles->setKeyField(QStringLiteral("idfile"));
    GridNavigator *nav = vFiles->navigator();
    // Walks the button numbers from First to Filter and leaves Insert and Delete visible; the loop
    // counts on these constants being consecutive.
    for (int b = GridNavigator::First; b <= GridNavigator::Filter; ++b)
        nav->setButtonVisible(b, b == GridNavigator::Insert || b == GridNavigator::Delete);
    nav->setInfoPanelFormat(QStringLiteral("[RecordCount]"));
    nav->setInfoPanelVisible(true);
    // done is set for the two buttons handled here: adding goes through a file dialog and deleting
    // through the table, not through the navigator.
    nav->setClickHandler([this](int b, bool &done) {
        if (b == GridNavigator::Insert) {
            done = true;
            vFilesInsertClick();
        } else if (b == GridNavigator::Delete) {
            done = true;
            vFilesDeleteClick();
        }
    });
    nav->show();
    fil->addWidget(vFiles, 1);
    right->addWidget(filesBox, 1);
    layout->addLayout(right, 1);
    Wizard->addWidget(page);
}

// The captions given to addRow are first texts that retranslate replaces. They still have to be
// given, because addRow then creates the label that retranslate finds through its field.
void TFImportDroits::buildOptions()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pgOptions"));
    auto *form = new QFormLayout(page);
    auto edit = [page](const char *name) {
        auto *e = new QLineEdit(page);
        e->setObjectName(QLatin1String(name));
        return e;
    };
    EContreValeur = edit("EContreValeur");
    EPartAGarder = edit("EPartAGarder");
    // Starts at the whole amount; choosing a supplier overwrites it with that supplier's share.
    EPartAGarder->setText(shareText(100));
    EDevise = edit("EDevise");
    EDevise->setMaxLength(3);
    // textEdited comes from typing and not from setText, so the correction does not call itself.
    // setText would leave the cursor at the end, hence the saved position: after a letter typed in
    // the middle of the code, the cursor stays behind that letter.
    connect(EDevise, &QLineEdit::textEdited, this, [this](const QString &t) {
        if (t != t.toUpper()) {
            const int at = EDevise->cursorPosition();
            EDevise->setText(t.toUpper());
            EDevise->setCursorPosition(at);
        }
    });
    EDateDroits = new QDateEdit(page);
    EDateDroits->setObjectName(QStringLiteral("EDateDroits"));
    EDateDroits->setCalendarPopup(true);
    EDateDroits->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    // QDateEdit shows its special text when the date equals the minimum, so the minimum has to be
    // kNoDate itself. The text is one space because an empty one switches the feature off, and
    // 01/01/1900 would be displayed.
    EDateDroits->setMinimumDate(kNoDate);
    EDateDroits->setSpecialValueText(QStringLiteral(" "));
    EDateDroits->setDate(kNoDate);
    kest::TypeOverEmptyDate(EDateDroits);
    ECondition = new kest::ui::LookupComboBox(page);
    ECondition->setObjectName(QStringLiteral("ECondition"));
    ECondition->setLookup(kest::ui::LookupList::fromModel(DM->dsDynConditionsRights, QStringLiteral("iddyncondition"),
                                                          QStringLiteral("name")));
    ETag = new kest::ui::LookupComboBox(page);
    ETag->setObjectName(QStringLiteral("ETag"));
    ETag->setLookup(kest::ui::LookupList::fromModel(DM->dsRightsTags, QStringLiteral("idtag"),
                                                    QStringLiteral("name")));
    auto *debug = new QGroupBox(page);
    debug->setObjectName(QStringLiteral("gbDebug"));
    auto *dl = new QFormLayout(debug);
    CBDebug = new QCheckBox(debug);
    CBDebug->setObjectName(QStringLiteral("CBDebug"));
    ENbLignesMax = new QLineEdit(debug);
    ENbLignesMax->setObjectName(QStringLiteral("ENbLignesMax"));
    ENbLignesMax->setText(QStringLiteral("0"));
    dl->addRow(CBDebug);
    dl->addRow(QStringLiteral("Nb lignes max."), ENbLignesMax);

    form->addRow(QStringLiteral("Contre valeur"), EContreValeur);
    form->addRow(QStringLiteral("Part à garder"), EPartAGarder);
    form->addRow(QStringLiteral("Devise"), EDevise);
    form->addRow(QStringLiteral("Date des droits"), EDateDroits);
    form->addRow(QStringLiteral("Filtrer sur une condition"), ECondition);
    form->addRow(QStringLiteral("Forcer un tag sur les droits"), ETag);
    form->addRow(debug);
    Wizard->addWidget(page);
}

// The page is fed from two sides: showRunState sets file, sheet, state and memo, while Timer1Timer
// sets line, duration and bar.
void TFImportDroits::buildProgress()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pgProgress"));
    auto *layout = new QVBoxLayout(page);
    auto *form = new QFormLayout;
    auto label = [page](const char *name) {
        auto *l = new QLabel(page);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    LFichier = label("LFichier");
    LOnglet = label("LOnglet");
    LLigne = label("LLigne");
    LDuree = label("LDuree");
    LEtat = label("LEtat");
    form->addRow(QStringLiteral("Fichier"), LFichier);
    form->addRow(QStringLiteral("Onglet"), LOnglet);
    form->addRow(QStringLiteral("Ligne"), LLigne);
    form->addRow(QStringLiteral("Durée"), LDuree);
    form->addRow(QStringLiteral("État"), LEtat);
    layout->addLayout(form);
    auto *bar = new QHBoxLayout;
    pb = new QProgressBar(page);
    pb->setObjectName(QStringLiteral("pb"));
    // A first range; Timer1Timer replaces the maximum once LineMax is above 0.
    pb->setRange(0, 100);
    BInterrupt = new QPushButton(page);
    BInterrupt->setObjectName(QStringLiteral("BInterrupt"));
    connect(BInterrupt, &QPushButton::clicked, this, &TFImportDroits::BInterruptClick);
    bar->addWidget(pb, 1);
    bar->addWidget(BInterrupt);
    layout->addLayout(bar);
    Memo = new QPlainTextEdit(page);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    layout->addWidget(Memo, 1);
    Wizard->addWidget(page);
}

// Files above, the sheets of the focused file below. Both grids stand on Import's tables, so the
// results of a run need no copying; runImport sets the focus and the warnings.
void TFImportDroits::buildReport()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pgCompteRendu"));
    auto *layout = new QVBoxLayout(page);
    LWarnings = new QLabel(page);
    LWarnings->setObjectName(QStringLiteral("LWarnings"));
    LWarnings->setWordWrap(true);
    // A label left to detect the format itself would render a warning that contains something like
    // a tag instead of showing it.
    LWarnings->setTextFormat(Qt::PlainText);
    LWarnings->setStyleSheet(QStringLiteral("color: #a00000; font-weight: bold;"));
    LWarnings->setVisible(false);
    layout->addWidget(LWarnings);
    auto *split = new QSplitter(Qt::Vertical, page);
    vCompteRendu = new DataGrid(split);
    vCompteRendu->setObjectName(QStringLiteral("vCompteRendu"));
    vCompteRendu->setModel(&Import->vtFiles());
    const QString money = QStringLiteral("# ### ##0.00");
    auto col = [](const char *field, const char *caption, int width, const QString &format = {}) {
        kest::ui::ColumnDef c;
        c.field = QLatin1String(field);
        c.caption = QString::fromUtf8(caption);
        c.width = width;
        c.edit.displayFormat = format;
        return c;
    };
    vCompteRendu->setColumns({col("idfile", "idfile", 40), col("Filename", "filename", 260),
                              col("ErrorMessage", "Message", 160), col("nbLines", "Nb lignes", 70),
                              col("Montant", "montant", 100, money), col("montantendevise", "Montant devise", 100, money),
                              col("ActiveZones", "Active zones", 160), col("Onglets", "onglets", 80)},
                             true);
    vCompteRendu->setKeyField(QStringLiteral("idfile"));
    vCompteRendu->setFooterVisible(true);
    vCompteRendu->setFooterSummaries({kest::ui::SummaryItem::sum(QStringLiteral("Montant"), money),
                                      kest::ui::SummaryItem::sum(QStringLiteral("montantendevise"), money)});
    vTabs = new DataGrid(split);
    vTabs->setObjectName(QStringLiteral("vTabs"));
    vTabs->setModel(&Import->vtTabs());
    vTabs->setColumns({col("name", "Name", 160), col("lasterror", "Lasterror", 120), col("amount", "Amount", 100, money),
                       col("activezones", "active zones", 200), col("filenumber", "file number", 70)},
                      true);
    vTabs->setKeyField(QStringLiteral("idtab"));
    // The sheets are the detail of the focused file.
    vTabs->setRowFilter([this](const QAbstractItemModel *, int row) {
        // With no file focused the value is null and the sheet grid stays empty, instead of
        // listing the sheets of all the files together.
        const QVariant file = vCompteRendu->focusedValue(QStringLiteral("idfile"));
        return !file.isNull() && Import->vtTabs().value(row, QStringLiteral("idFile")).toInt() == file.toInt();
    });
    // The row filter depends on the focus of the other grid, so a change there has to make the
    // sheet grid filter again.
    connect(vCompteRendu, &DataGrid::focusedRowChanged, this, [this] { syncTabsToFile(); });
    connect(vCompteRendu, &DataGrid::cellDoubleClicked, this,
            [this](int row, const QString &) { vCompteRenduDblClick(row); });
    connect(vTabs, &DataGrid::cellDoubleClicked, this, [this](int row, const QString &) { vTabsDblClick(row); });
    layout->addWidget(split);
    Wizard->addWidget(page);
}

void TFImportDroits::buildFinished()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pgFinished"));
    auto *layout = new QVBoxLayout(page);
    LFinished = new QLabel(page);
    LFinished->setObjectName(QStringLiteral("LFinished"));
    layout->addWidget(LFinished);
    layout->addStretch();
    Wizard->addWidget(page);
}

// Prepares the query and its model but opens nothing; openPreview sets the condition, and attaches
// the model to the grid on the first successful opening.
void TFImportDroits::buildPreview()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pgPreview"));
    auto *layout = new QVBoxLayout(page);
    vPreview = new kest::ui::BandedGrid(page);
    vPreview->setObjectName(QStringLiteral("vPreview"));
    layout->addWidget(vPreview);
    // The same connection Import was built on: in PostgreSQL a session sees its own uncommitted
    // rows and temporary tables, which another connection would not.
    qPreview = new kest::db::PgQuery(DM->PgConnection1);
    // &where is a macro that openPreview replaces with its condition; TRUE, set below, keeps the
    // statement valid until then. Sorting by idright after linenumber gives rights from the same
    // line a fixed order.
    qPreview->setSql(QStringLiteral("SELECT * FROM tmpdd WHERE &where ORDER BY linenumber, idright"));
    qPreview->setMacro(QStringLiteral("where"), QStringLiteral("TRUE"));
    dsPreview = new kest::db::DatasetModel(qPreview, this);
    Wizard->addWidget(page);
}

// Must stay repeatable, as it is registered to be run again. The group boxes are found by object
// name and used without a test, so the names here must match those given in the build methods.
void TFImportDroits::retranslate()
{
    vFiles->setColumnCaption(QStringLiteral("Filename"), ft(QStringLiteral("vFilesFilename"), QStringLiteral("Caption"), QStringLiteral("Fichier")));
    vCompteRendu->setColumnCaption(QStringLiteral("Filename"), ft(QStringLiteral("vCompteRenduFilename"), QStringLiteral("Caption"), QStringLiteral("filename")));
    vCompteRendu->setColumnCaption(QStringLiteral("ErrorMessage"), ft(QStringLiteral("vCompteRenduErrorMessage"), QStringLiteral("Caption"), QStringLiteral("Message")));
    vCompteRendu->setColumnCaption(QStringLiteral("nbLines"), ft(QStringLiteral("vCompteRendunbLines"), QStringLiteral("Caption"), QStringLiteral("Nb lignes")));
    vCompteRendu->setColumnCaption(QStringLiteral("Montant"), ft(QStringLiteral("vCompteRenduMontant"), QStringLiteral("Caption"), QStringLiteral("montant")));
    vCompteRendu->setColumnCaption(QStringLiteral("montantendevise"), ft(QStringLiteral("vCompteRendumontantendevise"), QStringLiteral("Caption"), QStringLiteral("Montant devise")));
    vCompteRendu->setColumnCaption(QStringLiteral("ActiveZones"), ft(QStringLiteral("vCompteRenduActiveZones"), QStringLiteral("Caption"), QStringLiteral("Active zones")));
    vCompteRendu->setColumnCaption(QStringLiteral("Onglets"), ft(QStringLiteral("vCompteRenduOnglets"), QStringLiteral("Caption"), QStringLiteral("onglets")));
    vTabs->setColumnCaption(QStringLiteral("name"), ft(QStringLiteral("vTabsname"), QStringLiteral("Caption"), QStringLiteral("Name")));
    vTabs->setColumnCaption(QStringLiteral("lasterror"), ft(QStringLiteral("vTabslasterror"), QStringLiteral("Caption"), QStringLiteral("Lasterror")));
    vTabs->setColumnCaption(QStringLiteral("amount"), ft(QStringLiteral("vTabsamount"), QStringLiteral("Caption"), QStringLiteral("Amount")));
    vTabs->setColumnCaption(QStringLiteral("activezones"), ft(QStringLiteral("vTabsactivezones"), QStringLiteral("Caption"), QStringLiteral("active zones")));
    vTabs->setColumnCaption(QStringLiteral("filenumber"), ft(QStringLiteral("vTabsfilenumber"), QStringLiteral("Caption"), QStringLiteral("file number")));
    setWindowTitle(ft(QStringLiteral("FImportDroits"), QStringLiteral("Caption"), QStringLiteral("Import de droits")));
    BLogs->setText(ft(QStringLiteral("BLogs"), QStringLiteral("Caption"), QStringLiteral("Logs")));
    BPrevious->setText(ft(QStringLiteral("Wizard"), QStringLiteral("Buttons.Back.Caption"), QStringLiteral("Précédent")));
    BNext->setText(ft(QStringLiteral("Wizard"), QStringLiteral("Buttons.Next.Caption"), QStringLiteral("Suivant")));
    BCancel->setText(ft(QStringLiteral("Wizard"), QStringLiteral("Buttons.Cancel.Caption"), QStringLiteral("Annuler")));
    BFinish->setText(ft(QStringLiteral("Wizard"), QStringLiteral("Buttons.Finish.Caption"), QStringLiteral("Terminer")));
    BRefreshFilterList->setText(ft(QStringLiteral("BRefreshFilterList"), QStringLiteral("Caption"),
                                   QStringLiteral("Actualiser la liste des filtres")));
    BRefreshThirdParty->setToolTip(ft(QStringLiteral("RefreshThirdParty"), QStringLiteral("Caption"),
                                      QStringLiteral("RefreshThirdParty")));
    BInterrupt->setText(ft(QStringLiteral("BInterrupt"), QStringLiteral("Caption"), QStringLiteral("Interrompre")));
    CBDebug->setText(ft(QStringLiteral("CBDebug"), QStringLiteral("Caption"), QStringLiteral("Debug")));
    findChild<QGroupBox *>(QStringLiteral("gbFiltre"))->setTitle(ft(QStringLiteral("gbFiltre"), QStringLiteral("Caption"), QStringLiteral("Filtre")));
    findChild<QGroupBox *>(QStringLiteral("gbTiers"))->setTitle(ft(QStringLiteral("gbTiers"), QStringLiteral("Caption"), QStringLiteral("Tiers")));
    findChild<QGroupBox *>(QStringLiteral("gbFichiers"))->setTitle(ft(QStringLiteral("gbFichiers"), QStringLiteral("Caption"), QStringLiteral("Fichiers")));
    findChild<QGroupBox *>(QStringLiteral("gbDebug"))->setTitle(ft(QStringLiteral("gbDebug"), QStringLiteral("Caption"), QStringLiteral("Débogage")));
    vFiltres->setColumnCaption(QStringLiteral("overloaded"), ft(QStringLiteral("vFiltresOver"), QStringLiteral("Caption"), QStringLiteral("Over")));
    vFiltres->setColumnCaption(QStringLiteral("Name"), ft(QStringLiteral("vFiltresName"), QStringLiteral("Caption"), QStringLiteral("Filtres")));
    vFiltres->setColumnCaption(QStringLiteral("Type"), ft(QStringLiteral("vFiltresType"), QStringLiteral("Caption"), QStringLiteral("Type")));
    // The labels of the option and progress forms.
    struct Row {
        // Pairs a field with the key and French text of its label; the labels were created by
        // addRow and have no member of their own.
        QWidget *field;
        const char *name;
        const char *french;
    };
    const Row rows[] = {{EContreValeur, "lContreValeur", "Contre valeur"},
                        {EPartAGarder, "lPartAGarder", "Part à garder"},
                        {EDevise, "lDevise", "Devise"},
                        {EDateDroits, "lDateDroits", "Date des droits"},
                        {ECondition, "lCondition", "Filtrer sur une condition"},
                        {ETag, "lTag", "Forcer un tag sur les droits"},
                        {ENbLignesMax, "lNbLignesMax", "Nb lignes max."},
                        {LFichier, "lFichier", "Fichier"},
                        {LOnglet, "lOnglet", "Onglet"},
                        {LLigne, "lLigne", "Ligne"},
                        {LDuree, "lDuree", "Durée"},
                        {LEtat, "lEtat", "État"}};
    for (const Row &r : rows) {
        // On the options page and in the debug box the form is the parent's own layout. On the
        // progress page it is nested in a vertical layout: the cast gives null, and the search
        // among the page's children finds it.
        auto *form = qobject_cast<QFormLayout *>(r.field->parentWidget()->layout());
        if (!form)
            form = r.field->parentWidget()->findChild<QFormLayout *>();
        if (form)
            if (auto *l = qobject_cast<QLabel *>(form->labelForField(r.field)))
                l->setText(ft(QLatin1String(r.name), QStringLiteral("Caption"), QString::fromUtf8(r.french)));
    }
    LFinished->setText(ft(QStringLiteral("LFinished"), QStringLiteral("Caption"),
                          QStringLiteral("Import terminé\nLes droits ont été ajoutées")));
    // The page's title and description are translated there, so the current page is given its
    // header again.
    WizardPageChanged();
}

// ---------------------------------------------------------------- showing and closing

void TFImportDroits::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Placing the window and recalling the filter happen at the first show; a later one must not
    // undo what the user has changed since.
    if (m_shown)
        return;
    m_shown = true;
    // The window is centred when RestorePlacement answers false. Without ARS neither is done.
    if (DM->ARS && !DM->ARS->RestorePlacement(*placeCarrier(this), kPlacePath))
        kest::core::CentreWindow(this);
    try {
        // The filter is recalled by file name; if it is no longer in the list, focusFilter finds
        // no row and leaves the focus alone.
        const QString last = kest::core::ReadUserConfigString(kLastFilter);
        if (!last.isEmpty())
            focusFilter(QStringLiteral("Filename"), last);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    BRefreshThirdParty->setVisible(true);
    // In developer mode the query's current supplier is chosen at once. This comes after the
    // recalled filter, so a filter named by the supplier replaces it.
    if (kest::core::DeveloperMode && DM->qThirdParty->isActive() && DM->qThirdParty->recordCount() > 0) {
        ETiers->setValue(DM->qThirdParty->value(QStringLiteral("idthirdparty")));
        EDistributeurPropertiesChange();
    }
}

void TFImportDroits::closeEvent(QCloseEvent *event)
{
    // The run holds the window's lists and the session: "Interrompre" stops it first.
    if (m_running) {
        // Events are let through during a run, so a close can arrive while RunRightsImport is
        // still on the stack; destroying the window then would take Import away under it.
        event->ignore();
        return;
    }
    setAttribute(Qt::WA_DeleteOnClose);
    try {
        // An empty name is not written, so the filter remembered earlier survives a close without
        // a selection. A failed write is shown and the window closes all the same.
        const QString file = focusedFilterFile();
        if (DM->vtFiltres->recordCount() > 0 && !file.isEmpty())
            kest::core::WriteUserConfigString(kLastFilter, file);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    // A window that was not shown has no place worth saving and would overwrite the last one.
    if (m_shown && DM->ARS)
        DM->ARS->SavePlacement(*placeCarrier(this), kPlacePath);
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------- filters and supplier

QString TFImportDroits::focusedFilterFile() const
{
    // The source row counts in vtFiltres, however the grid is sorted or filtered, so it can index
    // the table directly. A negative row means no focus and gives an empty name.
    const int row = vFiltres->focusedSourceRow();
    return row < 0 ? QString() : DM->vtFiltres->value(row, QStringLiteral("Filename")).toString();
}

void TFImportDroits::focusFilter(const QString &column, const QString &value)
{
    // A value that is absent gives a negative row, and the focus stays where it is.
    const int row = DM->vtFiltres->locate(column, value);
    if (row >= 0)
        vFiltres->setFocusedSourceRow(row);
}

void TFImportDroits::BRefreshFilterListClick()
{
    // Row numbers may change with the refresh, so the selection is kept by file name and looked up
    // again afterwards.
    const QString focused = focusedFilterFile();
    try {
        vFiltres->setUpdatesEnabled(false);
        DM->RefreshRightsFiltersList();
    } catch (const std::exception &e) {
        // Painting is switched back on before the message box; since this path returns, the grid
        // would otherwise stay frozen.
        vFiltres->setUpdatesEnabled(true);
        kest::core::ShowErrorBox(e, this);
        return;
    }
    vFiltres->setUpdatesEnabled(true);
    if (!focused.isEmpty())
        focusFilter(QStringLiteral("Filename"), focused);
}

void TFImportDroits::BRefreshThirdPartyClick()
{
    // The refresh can leave the query on another record while the box keeps its value. Locating
    // the supplier again keeps the two together for EDistributeurPropertiesChange.
    const QVariant chosen = ETiers->value();
    try {
        DM->qThirdParty->refresh();
        if (!chosen.isNull())
            DM->qThirdParty->locate(QStringLiteral("idthirdparty"), chosen);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// Copies the supplier's defaults to the wizard: variante names a filter by canonicalname,
// pcttokeep gives the share. A supplier without variante leaves the filter as chosen, but the
// share is overwritten, even one typed by hand.
void TFImportDroits::EDistributeurPropertiesChange()
{
    kest::db::PgQuery *q = DM->qThirdParty;
    if (ETiers->value().isNull() || !q->isActive() || q->recordCount() == 0)
        return;
    const kest::db::PgField variante = q->field(QStringLiteral("variante"));
    if (!variante.isNull())
        focusFilter(QStringLiteral("canonicalname"), variante.asString());
    // A supplier without a share keeps the whole amount: an empty share would
    // leave every line without its amount paid.
    const kest::db::PgField share = q->field(QStringLiteral("pcttokeep"));
    // A null share gives "100.00 %" and 50 gives "50.00 %"; a recorded 0 is not null and stays
    // "0.00 %".
    EPartAGarder->setText(shareText(share.isNull() ? 100.0 : share.asFloat()));
}

// ---------------------------------------------------------------- files

void TFImportDroits::vFilesInsertClick()
{
    const QStringList names = Dialogs::openFiles(txt("Dlg_OpenFiles", "Fichiers à importer"), {}, {}, this);
    for (const QString &name : names)
        AddImportPath(name);
}

// Takes the file off the list, not off the disk. idFileAutoInc is not lowered: with files 1, 2 and
// 3, deleting 3 and adding another gives 4, so a number does not come back in the same window.
void TFImportDroits::vFilesDeleteClick()
{
    kest::db::MemTable &files = Import->vtFiles();
    const int row = vFiles->focusedSourceRow();
    if (files.recordCount() > 0 && row >= 0)
        files.removeRecord(row);
}

// Starts with an empty set of walked folders, so adding a folder a second time finds what is new
// in it; AddImportFile drops the files already listed.
void TFImportDroits::AddImportPath(const QString &path)
{
    QSet<QString> walked;
    addImportPath(path, walked);
}

void TFImportDroits::addImportPath(const QString &path, QSet<QString> &walked)
{
    const QFileInfo info(path);
    // A path that is not a folder goes on as a file, even if nothing exists there. An exception
    // from this call reaches the caller, unlike those caught in the loop below.
    if (!info.isDir()) {
        AddImportFile(path);
        return;
    }
    // A link to a folder already walked (the folder itself, a parent) would
    // list the same files again and again.
    const QString folder = canonicalPath(path);
    if (walked.contains(folder))
        return;
    walked.insert(folder);
    const QDir dir(path);
    // Hidden and system entries are taken in as well. The order by name decides the order in which
    // files receive their idfile.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir()) {
            addImportPath(entry.filePath(), walked);
            continue;
        }
        // The catch sits inside the loop, so one file that fails is reported by name and the rest
        // of the folder is still listed.
        try {
            AddImportFile(entry.filePath());
        } catch (const std::exception &e) {
            Dialogs::information(entry.fileName() + QStringLiteral(": ") + kest::core::ErrorText(e), this);
        }
    }
}

void TFImportDroits::AddImportFile(const QString &fileName)
{
    // suffix() is what follows the last dot, so "rights.v2.zip" gives "ZIP" and is passed over
    // without a message, as a PDF is.
    const QString extension = QFileInfo(fileName).suffix().toUpper();
    if (extension == u"ZIP" || extension == u"PDF")
        return;
    kest::db::MemTable &files = Import->vtFiles();
    // A file reached by two paths (a link, "..") is one statement: listed
    // twice, it would be read and stored twice.
    const QString canonical = canonicalPath(fileName);
    // The comparison is made against the table and not a separate set, so a file deleted from the
    // list can be added again.
    for (int r = 0; r < files.recordCount(); ++r)
        if (canonicalPath(files.value(r, QStringLiteral("Filename")).toString()) == canonical)
            return; // the focused row stays where it was
    ++idFileAutoInc;
    // The path is stored as it was given; its canonical form serves for comparing.
    const int row = files.appendRecord({{QStringLiteral("idfile"), idFileAutoInc}, {QStringLiteral("Filename"), fileName}});
    vFiles->setFocusedSourceRow(row);
    vFiles->navigator()->refreshInfo();
}

// Cached by the path as written, because AddImportFile asks again for the files already listed:
// adding 100 different files makes about 5000 calls, of which about 100 have to look at the disk.
QString TFImportDroits::canonicalPath(const QString &path)
{
    const auto it = m_canonicalPaths.constFind(path);
    if (it != m_canonicalPaths.constEnd())
        return it.value();
    const QFileInfo info(path);
    QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty()) // no such file (yet): its cleaned absolute path
        canonical = QDir::cleanPath(info.absoluteFilePath());
    m_canonicalPaths.insert(path, canonical);
    return canonical;
}

void TFImportDroits::dragEnterEvent(QDragEnterEvent *event)
{
    // URLs are enough to accept the drag; dropEvent then sorts out those that are not local files.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TFImportDroits::dropEvent(QDropEvent *event)
{
    // Folders pass this test too and are walked by AddImportPath; web addresses are passed over.
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            AddImportPath(url.toLocalFile());
    event->acceptProposedAction();
}

// ---------------------------------------------------------------- pages

TFImportDroits::Page TFImportDroits::currentPage() const { return Page(Wizard->currentIndex()); }

// Keeps header and buttons in step with the stack, so pages should be changed through it.
// openPreview sets the index itself and therefore calls WizardPageChanged too.
void TFImportDroits::setPage(Page page)
{
    if (page != pgPreview)
        m_previewVisible = false;
    Wizard->setCurrentIndex(page);
    WizardPageChanged();
}

// Derives header and buttons from the current page alone. It overrides what EnableWizardButtons
// has set for Previous and Next, so the order of the two calls matters in runImport and
// commitImport.
void TFImportDroits::WizardPageChanged()
{
    const Page page = currentPage();
    const PageTexts &t = kPages[page];
    LPageCaption->setText(ft(QLatin1String(t.name), QStringLiteral("Header.Title"), QString::fromUtf8(t.caption)));
    // An empty description is not sent for translation, and its label is hidden so that it takes
    // no room.
    LPageDescription->setText(
        *t.description ? ft(QLatin1String(t.name), QStringLiteral("Header.Description"), QString::fromUtf8(t.description))
                       : QString());
    LPageDescription->setVisible(*t.description);
    BLogs->setVisible(page == pgCompteRendu);
    // Cancel and Finish both close the window; on the last page nothing is left to cancel, so
    // Cancel disappears and Finish becomes usable.
    BCancel->setVisible(page != pgFinished);
    BFinish->setEnabled(page == pgFinished);
    BPrevious->setEnabled(page != pgFinished && page != pgWelcome);
    if (page == pgWelcome || page == pgCompteRendu || page == pgOptions)
        BNext->setEnabled(true);
    else if (page == pgPreview || page == pgProgress || page == pgFinished)
        BNext->setEnabled(false);
}

// BFinish is left out, because WizardPageChanged enables it on pgFinished alone.
void TFImportDroits::EnableWizardButtons(bool enabled)
{
    BPrevious->setEnabled(enabled);
    BNext->setEnabled(enabled);
    BCancel->setEnabled(enabled);
}

// The preview leads back to the report it was opened from. The welcome and finished pages have no
// way back, and WizardPageChanged disables the button there.
void TFImportDroits::BPreviousClick()
{
    switch (currentPage()) {
    case pgOptions: setPage(pgWelcome); break;
    case pgCompteRendu: setPage(pgOptions); break;
    // The report belongs to a run that ended well; after any other run the
    // way back leads to the options, never to a report of a half-read import.
    case pgProgress: setPage(Import->ReportShown ? pgCompteRendu : pgOptions); break;
    case pgPreview: setPage(pgCompteRendu); break;
    default: break;
    }
}

// Three pages answer to Next. On the first, one missing choice is told at a time, in the order
// filter, file, supplier; choicesFromPages relies on this check for a focused filter row.
void TFImportDroits::BNextClick()
{
    const Page page = currentPage();
    if (page == pgWelcome) {
        QString refusal;
        if (vFiltres->focusedSourceRow() < 0)
            refusal = txt("Err_MustChooseFilter", "Vous devez choisir un filtre");
        else if (Import->vtFiles().recordCount() == 0)
            refusal = txt("Err_EmptyFileName", "Vous devez choisir un fichier à importer");
        else if (ETiers->value().isNull())
            refusal = txt("Err_MustChooseProvider", "Vous devez choisir un fournisseur");
        if (!refusal.isEmpty()) {
            Dialogs::information(refusal, this);
            return;
        }
        setPage(pgOptions);
    } else if (page == pgOptions) {
        runImport();
    } else if (page == pgCompteRendu) {
        commitImport();
    }
}

// Takes a snapshot of the widgets before the run. Counter value, share and line limit go on as
// unparsed text; an empty condition or tag becomes 0 through toInt.
RightsImportChoices TFImportDroits::choicesFromPages() const
{
    RightsImportChoices c;
    const int filter = vFiltres->focusedSourceRow();
    c.filterName = DM->vtFiltres->value(filter, QStringLiteral("Name")).toString();
    c.filterFileName = DM->vtFiltres->value(filter, QStringLiteral("Filename")).toString();
    const kest::db::MemTable &files = Import->vtFiles();
    for (int r = 0; r < files.recordCount(); ++r)
        c.files << files.value(r, QStringLiteral("Filename")).toString();
    c.idThirdParty = ETiers->value().toInt();
    c.supplierName = ETiers->displayText();
    c.counterValue = EContreValeur->text();
    c.shareToKeep = EPartAGarder->text();
    c.currency = EDevise->text().trimmed().toUpper();
    // A field that looks empty holds kNoDate; the choice then keeps its default, and 1900 does not
    // go in as a rights date.
    if (EDateDroits->date() != kNoDate)
        c.rightsDate = EDateDroits->date();
    c.idDynCondition = ECondition->value().toInt();
    c.idTag = ETag->value().toInt();
    c.debug = CBDebug->isChecked();
    c.maxLines = ENbLignesMax->text();
    return c;
}

void TFImportDroits::runImport()
{
    EnableWizardButtons(false);
    setPage(pgProgress);
    // Needed a second time: setPage has just gone through WizardPageChanged, which enables
    // BPrevious on this page.
    EnableWizardButtons(false);
    ClearProgressLabels();
    Memo->clear();
    // Counts the lines of Import->Memo already on screen, so it goes back to 0 together with the
    // memo.
    m_memoLines = 0;
    // Lets the progress page be painted before the call that holds the thread.
    QCoreApplication::processEvents();
    Import->Choices = choicesFromPages();
    // Raised before the run and lowered after it, so that closeEvent refuses to close in between.
    m_running = true;
    Timer1->start();
    const RightsRunOutcome outcome = Import->RunRightsImport();
    Timer1->stop();
    m_running = false;
    // The last tick may be up to 200 ms old, and the state may have changed since the last
    // ProcessMessages call, so both refreshes are done once more by hand.
    Timer1Timer();
    showRunState();
    EnableWizardButtons(true);
    LWarnings->setText(Import->ReportWarnings.join(u'\n'));
    // Warnings belong to the report, so a run that did not complete keeps them hidden, and those
    // of an earlier run disappear.
    LWarnings->setVisible(outcome == RightsRunOutcome::Completed && !Import->ReportWarnings.isEmpty());
    if (outcome == RightsRunOutcome::Completed) {
        setPage(pgCompteRendu);
        // Focusing the first file gives the sheet grid something to show; -1 stands for an empty
        // list. syncTabsToFile is called as well, because the focused row may be the same as
        // before the run while the sheets are new.
        vCompteRendu->setFocusedSourceRow(Import->vtFiles().recordCount() > 0 ? 0 : -1);
        syncTabsToFile();
    } else {
        // Nothing of a run that did not end well may be committed.
        BNext->setEnabled(false);
    }
}

void TFImportDroits::commitImport()
{
    EnableWizardButtons(false);
    LEtat->setText(txt("Msg_ValidatingImport", "Validation de l'import"));
    // Without this copy, a showRunState call during the commit would put the old state back on the
    // label.
    Import->Etat = LEtat->text();
    QCoreApplication::processEvents();
    m_running = true;
    const bool stored = Import->CommitRightsImport();
    m_running = false;
    // Comes before setPage; the other way round it would enable Previous and Next on the finished
    // page.
    EnableWizardButtons(true);
    // A failed commit stored nothing and showed its error: the report stays.
    if (stored)
        setPage(pgFinished);
}

// The memo is extended, not rebuilt: with 5 lines shown and 8 in the list, indexes 5 to 7 are
// appended. A list shorter than the count has been started again, so the memo is cleared and
// copied from 0.
void TFImportDroits::showRunState()
{
    LEtat->setText(Import->Etat);
    LFichier->setText(Import->Fichier);
    LOnglet->setText(Import->Onglet);
    const QStringList &lines = Import->Memo;
    if (lines.size() < m_memoLines) {
        Memo->clear();
        m_memoLines = 0;
    }
    for (; m_memoLines < lines.size(); ++m_memoLines)
        Memo->appendPlainText(lines.at(m_memoLines));
}

void TFImportDroits::ClearProgressLabels()
{
    LEtat->clear();
    LFichier->clear();
    LOnglet->clear();
    LLigne->clear();
    // The bar goes back to 0 but keeps its maximum until Timer1Timer meets a different LineMax.
    pb->setValue(0);
}

void TFImportDroits::Timer1Timer()
{
    // Both numbers are shown one higher: CurrentLine 0 with LineMax 99 reads "1/100".
    LLigne->setText(QString::number(Import->CurrentLine + 1) + u'/' + QString::number(Import->LineMax + 1));
    // The elapsed milliseconds are added to midnight: 3725000 ms reads "01:02:05". As a time of
    // day it starts again at 00:00:00 after 24 hours.
    if (Import->StartTime.isValid())
        LDuree->setText(QTime(0, 0).addMSecs(int(Import->StartTime.elapsed())).toString(QStringLiteral("hh:mm:ss")));
    // The maximum is set before the value, since QProgressBar ignores a value outside its range. A
    // position below 0 or above LineMax leaves the bar as it is.
    if (Import->LineMax > 0 && pb->maximum() != Import->LineMax)
        pb->setMaximum(Import->LineMax);
    if (Import->ProgressPosition >= 0 && Import->ProgressPosition <= Import->LineMax)
        pb->setValue(Import->ProgressPosition);
}

// Raises a flag and does not stop anything itself. The click arrives through ProcessMessages, and
// runImport still waits for RunRightsImport to return its outcome.
void TFImportDroits::BInterruptClick() { Import->AskUserAbort = true; }

// The progress page still holds the memo of the last run; Previous leads from there back to the
// report while ReportShown is set.
void TFImportDroits::BLogsClick() { setPage(pgProgress); }

// ---------------------------------------------------------------- report and preview

void TFImportDroits::syncTabsToFile()
{
    // The row filter reads the focused file: clearing a filter applies it again.
    vTabs->clearFilters();
}

void TFImportDroits::vCompteRenduDblClick(int sourceRow)
{
    // The lines in tmpdd are tied to a file by filenumber, not by idfile. A file without one opens
    // nothing; nullptr asks for the lines of all its sheets.
    const QVariant number = Import->vtFiles().value(sourceRow, QStringLiteral("filenumber"));
    if (number.isNull())
        return;
    openPreview(number.toInt(), nullptr);
}

void TFImportDroits::vTabsDblClick(int sourceRow)
{
    const kest::db::MemTable &tabs = Import->vtTabs();
    const QVariant number = tabs.value(sourceRow, QStringLiteral("filenumber"));
    if (number.isNull())
        return;
    const QString name = tabs.value(sourceRow, QStringLiteral("name")).toString();
    // Passing a pointer keeps a sheet with an empty name apart from no sheet at all. It points to
    // a local that lives until the call returns.
    openPreview(number.toInt(), &name);
}

// Shows the lines of a file, or of one of its sheets. Number and name are bound as parameters and
// do not enter the SQL text. If the query fails, the error is shown and the wizard stays on its
// page.
void TFImportDroits::openPreview(int fileNumber, const QString *tabName)
{
    // The origin columns select the lines: names may hold "-", "%" or "_".
    try {
        // Declared inside the try block, so its scope has ended before the catch shows a message
        // box.
        kest::ui::WaitCursor wait;
        qPreview->close();
        // The condition decides which parameters the statement has, so it is set before binding;
        // :tab exists in the longer form alone and is bound only then.
        qPreview->setMacro(QStringLiteral("where"),
                           tabName ? QStringLiteral("tmpfilenumber=:zid AND tmptabname=:tab")
                                   : QStringLiteral("tmpfilenumber=:zid"));
        qPreview->bind(QStringLiteral("zid"), fileNumber, kest::db::pgtype::Int4);
        if (tabName)
            qPreview->bind(QStringLiteral("tab"), *tabName, kest::db::pgtype::Text);
        qPreview->open();
        // The model is attached at the first opening, once the query has its columns; hiding, band
        // and footer all need them. Later openings reuse the same model and skip this set-up.
        if (!vPreview->model()) {
            vPreview->setModel(dsPreview);
            for (const char *origin : {OriginFileColumn, OriginTabColumn, OriginZoneColumn, OriginSerialColumn})
                vPreview->setColumnVisible(QLatin1String(origin), false);
            vPreview->setBands({{QStringLiteral("droits"), QStringLiteral("Droits"), vPreview->visualOrder()}});
            vPreview->setFooterVisible(true);
            vPreview->setFooterSummaries({kest::ui::SummaryItem::sum(QStringLiteral("amountpaid")),
                                          kest::ui::SummaryItem::sum(QStringLiteral("amountpaidincurrency")),
                                          kest::ui::SummaryItem::sum(QStringLiteral("qty")),
                                          kest::ui::SummaryItem::count(QStringLiteral("idright"))});
        }
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return;
    }
    // Raised once the query has opened; setPage lowers it when another page is shown.
    m_previewVisible = true;
    Wizard->setCurrentIndex(pgPreview);
    WizardPageChanged();
}

} // namespace kest::importing
