/*
 * Shows a wizard window that takes the user from the choice of export formats, through the choice
 * of works and one options page per ticked format that has one, to a run, its report and a closing
 * page. The constructor builds the pages into one stack whose index doubles as the page number, so
 * the build order, the page enumeration and the table of page texts must stay in step. The Next
 * button drives the flow: it checks the current page, skips hidden option pages, and starts the
 * run when the progress page comes next. Exporters report back through a callback that fills an
 * in-memory table, which the report page shows grouped by work. The chosen works reach the
 * database as a temporary table on the shared connection. Closing is refused during a run;
 * otherwise it saves the settings and frees the exporters before the window is deleted.
 */
#include "exporting/wizard/ExportCatalogueV2.h"

#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/Utils_UI.h"
#include "core/Wtool32.h"
#include "exporting/formats/CWRExporter.h"
#include "exporting/window/ReportRows.h"
#include "groups/Atelier2.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

namespace kest::exporting {

using kest::core::DM;
using kest::db::PgQuery;
using kest::ui::Dialogs;

/// The rows of a list that a condition lets through, read again on refilter().
class RowFilterModel : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // An empty function lets every row through. The argument is a row of the source model, not of
    // the filtered list, and a new condition shows its effect after refilter().
    std::function<bool(int sourceRow)> accept;
    void refilter() { invalidateFilter(); }

protected:
    // The parent index is ignored, which suits a flat list; a tree as source would need it to tell
    // rows of different branches apart.
    bool filterAcceptsRow(int sourceRow, const QModelIndex &) const override
    {
        // The emptiness test comes first because calling an empty std::function throws
        // std::bad_function_call.
        return !accept || accept(sourceRow);
    }
};

namespace {

// Messages the wizard does not show (its formats ask and report through their own
// texts); declared so that the translation pass follows them too.
kest::core::ResourceString Ask_FileAlreadyExistsOverwrite("@ExportCatalogueV2.Ask_FileAlreadyExistsOverwrite",
                                                          "Le fichier %s existe déjà, l'écraser ?");
kest::core::ResourceString Err_FileNotFound("@ExportCatalogueV2.Err_FileNotFound", "Fichier %s introuvable");
kest::core::ResourceString Err_MustSeparateNames(
    "@ExportCatalogueV2.Err_MustSeparateNames",
    "Hmmm, on dirait que vous n'avez pas séparé les noms et prénoms des AD (dans l'atelier)");
kest::core::ResourceString Msg_CatalogExport("@ExportCatalogueV2.Msg_CatalogExport", "Export de catalogue");
kest::core::ResourceString Msg_CWRExportDone("@ExportCatalogueV2.Msg_CWRExportDone", "Export CWR terminé");
kest::core::ResourceString Msg_UniversalChronoExportDone("@ExportCatalogueV2.Msg_UniversalChronoExportDone",
                                                         "Export Universal Chrono terminé");

// Shared key prefix for the window placement, the two saved paths and the format ticks. Changing
// it makes the wizard forget what users have saved.
const QString kPlacePath = QStringLiteral("ExportCatalogueV2\\");

// Fixes the form name, so that callers give just the component, the property and the French text.
QString ft(const QString &component, const QString &property, const QString &french)
{
    return FormText(QStringLiteral("TFExportCatalogueV2"), component, property, french);
}

// Builds the message key from the short name: "Msg_ChooseGroup" becomes
// "@ExportCatalogueV2.Msg_ChooseGroup". The name must be plain Latin-1, while the French text is
// decoded as UTF-8 because of its accents.
QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ExportCatalogueV2.") + QLatin1String(name), QString::fromUtf8(french));
}

// Texts of a page's header. The name is part of the translation key, and an empty description
// hides the description label instead of being looked up.
struct PageTexts {
    const char *name;
    const char *caption;
    const char *description;
};

// Indexed directly by page number in WizardPageChanged(), so the order here must equal the order
// in which the constructor adds the pages to the stack. A page added in one place and not the
// other shifts the headers of those after it.
const PageTexts kPages[] = {
    {"pgWelcome", "Welcome page", "Choisissez le ou les formats d'export"},
    {"pgWhatToExport", "What to export", "Choisissez les œuvres à exporter"},
    {"pgTSULOptions", "Excel horizontal options", ""},
    {"pgCatalogShipmentOptions", "Catalog Shipment options", ""},
    {"pgGenericOptions", "Generic export options", ""},
    {"pgCWROptions", "CWR options", ""},
    {"pgProgress", "Progress", "Export en cours, merci de patienter."},
    {"pgReport", "Report",
     "Corrigez les œuvres qui le nécessitent, puis cliquez sur \"Suivant\" pour valider l'export et créer le "
     "fichier."},
    {"pgFinished", "Finished", ""},
};

/// The statement of the selection. The macros are fragments of the program's own,
/// every value is bound; both creation days count whole.
const char *const SelectionSql = "CREATE TEMP TABLE tmpExportWorkList AS\n"
                                 "SELECT DISTINCT o.idoeu\n"
                                 "FROM oeu o \n"
                                 "LEFT JOIN societes s USING(idsociete) \n"
                                 "&filterbygroup\n"
                                 "&filterbyad\n"
                                 "&filterbygrouptag\n"
                                 "WHERE o.created::DATE BETWEEN :date1::DATE AND :date2::DATE\n"
                                 "&filterdonotexport\n"
                                 "&filterbysoc";

// Finds the widget whose position and size are worth saving: inside an MDI area that is the
// surrounding sub-window, otherwise the widget itself. Saving and restoring both go through here,
// so they act on the same kind of widget.
QWidget *placeCarrier(QWidget *w)
{
    QWidget *p = w->parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : w;
}

/// A lookup box that runs a handler each time its list drops down.
class PopupLookup : public kest::ui::LookupComboBox
{
public:
    explicit PopupLookup(std::function<void()> onPopup, QWidget *parent = nullptr)
        : LookupComboBox(parent), m_onPopup(std::move(onPopup)) {}
    void showPopup() override
    {
        // The base class opens the list first, so whatever the handler does with the focus or the
        // selected text comes after the opening.
        LookupComboBox::showPopup();
        if (m_onPopup)
            m_onPopup();
    }

private:
    std::function<void()> m_onPopup;
};

} // namespace

// ---------------------------------------------------------------- creation

TFExportCatalogueV2::TFExportCatalogueV2(QWidget *AOwner)
    : QWidget(AOwner)
{
    setObjectName(QStringLiteral("FExportCatalogueV2"));
    // Closing the window destroys it, so closeEvent() is the last place where settings can be read
    // from the controls and errors shown over a living window.
    setAttribute(Qt::WA_DeleteOnClose);

    // The queries get their SQL here and are opened further down, once the pages exist. They have
    // no owner, which is why the destructor deletes them by hand.
    kest::db::PgConnection *cnx = DM->PgConnection1;
    qTags = new PgQuery(cnx);
    qTags->setSql(QStringLiteral("SELECT idtag, name FROM tags WHERE objecttype='G' ORDER BY name"));
    // Companies that can register works: the three-letter code tells those a
    // collecting society accepts.
    qCWRSoc = new PgQuery(cnx);
    // A company without CAE code is left out altogether. One without three-letter code stays in
    // the list, shown as 'ZZZ' with okforpro false, so the filter in rbOtherPublishersClick() must
    // test okforpro and not whether the displayed code is empty.
    qCWRSoc->setSql(QStringLiteral(
        "SELECT idsociete, nom, codecae, COALESCE(NULLIF(TRIM(cwr_3lettercode),''),'ZZZ') AS cwr_3lettercode, "
        "cwr_senderid, (COALESCE(TRIM(cwr_3lettercode),'')<>'') AS okforpro "
        "FROM societes WHERE COALESCE(TRIM(codecae),'')<>'' ORDER BY nom"));
    qSPRD = new PgQuery(cnx);
    qSPRD->setSql(QStringLiteral("SELECT idsprd, name FROM sprd WHERE doesperf OR doesmech ORDER BY name"));
    m_tagModel = new kest::db::DatasetModel(qTags, this);
    m_cwrSocModel = new kest::db::DatasetModel(qCWRSoc, this);
    m_cwrSocModel->setEditable(false);
    // The registering companies pass from the query through the model and this filter to the
    // lookup box. The filter's condition uses the source row as the record number in qCWRSoc, so
    // nothing that reorders rows may be put between the query and the filter.
    m_cwrSocFilter = new RowFilterModel(this);
    m_cwrSocFilter->setSourceModel(m_cwrSocModel);
    m_sprdModel = new kest::db::DatasetModel(qSPRD, this);

    // Filled by OnExporterReport(). The field names are also used by the grid columns, by the
    // captions in retranslate() and by the code that opens a report row, so a renamed field has to
    // be followed in those places.
    vtReports = new kest::db::MemTable({{QStringLiteral("ReportType"), QMetaType::Int, 0},
                                        {QStringLiteral("Module"), QMetaType::QString, 30},
                                        {QStringLiteral("WorkString"), QMetaType::QString, 200},
                                        {QStringLiteral("WorkId"), QMetaType::Int, 0},
                                        {QStringLiteral("WorkTitle"), QMetaType::QString, 20},
                                        {QStringLiteral("ObjectType"), QMetaType::QString, 20},
                                        {QStringLiteral("ObjectId"), QMetaType::Int, 0},
                                        {QStringLiteral("ObjectName"), QMetaType::QString, 200},
                                        {QStringLiteral("Message"), QMetaType::QString, 200}},
                                       this);
    vtOeuvres = new kest::db::MemTable({{QStringLiteral("idoeu"), QMetaType::Int, 0}}, this);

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

    // Each call appends its pages to the stack, and the resulting index is used as the page
    // number. The order is therefore fixed: welcome, works, three option pages, CWR, then
    // progress, report and finished.
    buildWelcome();
    buildWhatToExport();
    buildOptionPages();
    buildCWROptions();
    buildRunPages();

    auto *buttons = new QHBoxLayout;
    auto button = [this](const char *name, const char *caption) {
        return control<QPushButton>(this, name, caption);
    };
    BOpenGroup = button("BOpenGroup", "Ouvrir le groupe");
    BRefreshAll = button("BRefreshAll", "Tout actualiser");
    BPrevious = button("BPrevious", "Précédent");
    BNext = button("BNext", "Suivant");
    BCancel = button("BCancel", "Annuler");
    BFinish = button("BFinish", "Terminé");
    buttons->addWidget(BOpenGroup);
    buttons->addWidget(BRefreshAll);
    buttons->addStretch();
    for (QPushButton *b : {BPrevious, BNext, BCancel, BFinish})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    // Wraps a member function so that an exception ends in an error box. Qt does not support
    // exceptions that leave a slot, so a new button whose handler can throw should be connected
    // through this too.
    auto guarded = [this](void (TFExportCatalogueV2::*handler)()) {
        return [this, handler] {
            try {
                (this->*handler)();
            } catch (const std::exception &e) {
                kest::core::ShowErrorBox(e, this);
            }
        };
    };
    connect(BOpenGroup, &QPushButton::clicked, this, guarded(&TFExportCatalogueV2::BOpenGroupClick));
    connect(BRefreshAll, &QPushButton::clicked, this, guarded(&TFExportCatalogueV2::BRefreshAllClick));
    connect(BPrevious, &QPushButton::clicked, this, guarded(&TFExportCatalogueV2::BPreviousClick));
    connect(BNext, &QPushButton::clicked, this, guarded(&TFExportCatalogueV2::BNextClick));
    // Cancel and Finish both end in closeEvent(), so leaving half way saves the settings and frees
    // the exporters just as a finished export does.
    connect(BCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(BFinish, &QPushButton::clicked, this, &QWidget::close);
    // Connected without the wrapper because the handler merely sets a flag. The button itself was
    // made by buildRunPages(), which must have run by now.
    connect(BInterrupt, &QPushButton::clicked, this, &TFExportCatalogueV2::BInterruptClick);

    // FormCreate
    BOpenGroup->hide();
    // The company list has to be open before its first row can be offered as the default of cSoc
    // below; an empty list leaves the box without a value.
    DM->qSocietes->open();
    qTags->open();
    if (DM->qSocietes->recordCount() > 0)
        cSoc->setValue(DM->qSocietes->valueAt(0, DM->qSocietes->fieldIndex(QStringLiteral("idsociete"))));
    DM->RefreshViewListeGroupesOeuvres();
    // Opened before rbOtherPublishersClick() is called below, since its filter and its search for
    // the chosen company read this query.
    qCWRSoc->open();
    qSPRD->open();
    EGenericFileName->addItems(GenericConfigurations());
    // No template is preselected, so the generic options page refuses to go on until the user has
    // picked one.
    EGenericFileName->setCurrentIndex(-1);
    // Called by hand to bring the CWR page into line with its initial state. No recipient type is
    // ticked yet and the shares are international, so the list is limited to companies with a
    // three-letter code, the society box is disabled, the receiver stays "000" and the
    // sub-publishers box is ticked.
    rbOtherPublishersClick();

    // The option pages start hidden and are switched on by WizardPageChanging() according to the
    // ticked formats. With the order of the page table, numbers 0, 1, 6, 7 and 8 start visible and
    // 2 to 5 hidden.
    for (int p = 0; p <= pgFinished; ++p)
        m_pageVisible[p] = p < pgTSULOptions || p > pgCWROptions;

    if (DM)
        DM->dxLayoutSkinLookAndFeel1.apply(this);
    // Has to follow the building of the pages, since it writes to their controls. This first call
    // also gives ECwrSoc its list, which buildCWROptions() leaves unset.
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
    // Relies on buildWelcome() having disabled the formats that cannot be used, because a disabled
    // box is not ticked from the saved settings.
    restoreSettings();
    setPage(pgWelcome);
    resize(820, 600);
}

TFExportCatalogueV2::~TFExportCatalogueV2()
{
    // The grid and the lists go before the queries they read.
    delete vReport;
    // eventFilter() tests this pointer, so it is cleared at once in case an event still arrives
    // while the rest is being taken down.
    vReport = nullptr;
    // These models are children of the window and would otherwise be deleted after this body, when
    // the queries they read are already gone. The filter goes before the model it wraps.
    delete m_tagModel;
    delete m_cwrSocFilter;
    delete m_cwrSocModel;
    delete m_sprdModel;
    for (PgQuery *q : {qTags, qCWRSoc, qSPRD})
        delete q;
}

// Falls back to the current directory when no working folder is set, and then adds the closing
// slash itself: "/data/app" gives "/data/app/". A working folder that is set is returned as it
// stands.
QString TFExportCatalogueV2::GenericConfigurationFolder()
{
    return kest::core::WorkingFolder.isEmpty() ? QDir::currentPath() + u'/' : kest::core::WorkingFolder;
}

// Returns bare file names with their extension, sorted by name. These become the entries of
// EGenericFileName, against which pageRefusal() checks the chosen text, so a caller that opens the
// file has to put the folder in front.
QStringList TFExportCatalogueV2::GenericConfigurations()
{
    const QDir folder(GenericConfigurationFolder());
    return folder.entryList({QStringLiteral("*.ecg")}, QDir::Files, QDir::Name);
}

void TFExportCatalogueV2::buildWelcome()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pgWelcome"));
    auto *l = new QVBoxLayout(page);
    auto box = [&](const char *name, const char *caption) {
        auto *c = control<QCheckBox>(page, name, caption);
        l->addWidget(c);
        return c;
    };
    ckExpTypeExcelTSUL = box("ckExpTypeExcelTSUL", "Excel horizontal (tout sur une ligne)");
    ckExpTypeCatalogShipment = box("ckExpTypeCatalogShipment", "Catalog shipment (Counterpoint/Maestro)");
    ckExpTypeGeneric = box("ckExpTypeGeneric", "Générique");
    ckExpTypeCWR = box("ckExpTypeCWR", "CWR");
    ckExpTypeChrono = box("ckExpTypeChrono", "Chrono universel");
    ckExpTypeBOEM = box("ckExpTypeBOEM", "BOEM : la Base d’Œuvres de l’Édition Musicale");
    // A format whose exporter is not part of the program cannot be ticked.
    for (QCheckBox *c : {ckExpTypeExcelTSUL, ckExpTypeCatalogShipment, ckExpTypeGeneric, ckExpTypeCWR,
                         ckExpTypeChrono, ckExpTypeBOEM})
        c->setEnabled(FormatBuilt(c));
    l->addStretch();
    Wizard->addWidget(page);
}

void TFExportCatalogueV2::buildWhatToExport()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pgWhatToExport"));
    auto *l = new QVBoxLayout(page);
    auto *works = new QGroupBox(page);
    works->setObjectName(QStringLiteral("gbWorks"));
    // Texts listed here are set by retranslate(), which is why the control is created without one.
    // An entry marked "Hint" becomes a tooltip; the others become a caption or title.
    m_texts.push_back({works, "gbWorks", "Works to export..."});
    auto *grid = new QFormLayout(works);
    // The group is exclusive, so one way of choosing the works applies at a time.
    // SelectExportWorks() depends on this: its fragments for a group and for a tag use the same
    // table alias and could not stand in one statement.
    SelectionChoices = new QButtonGroup(this);
    auto choice = [&](const char *name, const char *caption) {
        auto *r = control<QRadioButton>(works, name, caption);
        SelectionChoices->addButton(r);
        return r;
    };
    RBall = choice("RBall", "Toute la base");
    grid->addRow(RBall);
    RBsoc = choice("RBsoc", "Œuvres de la société");
    cSoc = new kest::ui::LookupComboBox(works);
    cSoc->setObjectName(QStringLiteral("cSoc"));
    cSoc->setLookup(kest::ui::LookupList::fromModel(DM->dsSocietes, QStringLiteral("idsociete"), QStringLiteral("nom")));
    grid->addRow(RBsoc, cSoc);
    RBgrp = choice("RBgrp", "Œuvres du groupe");
    // The default choice is a group, but no group is preselected, so the page refuses to go on
    // until one is picked or another choice is made.
    RBgrp->setChecked(true);
    // The handler reads the member when the list opens, not while the box is being built, so it
    // can refer to the very box under construction. The box has no parent yet; adding it to the
    // form layout gives it one.
    lcbGroupesOeuvres = new PopupLookup([this] {
        // The list opens for typing a part of the group's name.
        if (QLineEdit *edit = lcbGroupesOeuvres->lineEdit()) {
            edit->setFocus();
            edit->selectAll();
        }
    });
    lcbGroupesOeuvres->setObjectName(QStringLiteral("lcbGroupesOeuvres"));
    {
        kest::ui::LookupList list = kest::ui::LookupList::fromModel(DM->dsListeGroupesOeuvres,
                                                                    QStringLiteral("idgroupe"), QStringLiteral("nom"));
        list.containsSearch = true;
        lcbGroupesOeuvres->setLookup(list);
    }
    grid->addRow(RBgrp, lcbGroupesOeuvres);
    rbTagGrp = choice("rbTagGrp", "Œuvres des groupes portant le tag");
    cbTagGrp = new kest::ui::LookupComboBox(works);
    cbTagGrp->setObjectName(QStringLiteral("cbTagGrp"));
    cbTagGrp->setLookup(kest::ui::LookupList::fromModel(m_tagModel, QStringLiteral("idtag"), QStringLiteral("name")));
    grid->addRow(rbTagGrp, cbTagGrp);
    RBad = choice("RBad", "Œuvres de l'ayant droit");
    eNomAd = new QLineEdit(works);
    eNomAd->setObjectName(QStringLiteral("eNomAd"));
    m_texts.push_back({eNomAd, "eNomAd", "Indiquez le début du nom de l'ayant droit", "Hint"});
    grid->addRow(RBad, eNomAd);
    // buttonClicked follows a user's click and not setChecked(), so the default ticked above does
    // not arrive here. FormShow() makes the first update.
    connect(SelectionChoices, &QButtonGroup::buttonClicked, this, [this] { UpdateSelectionControls(); });
    l->addWidget(works);

    auto *form = new QFormLayout;
    auto label = [&](const char *name, const char *caption) {
        return control<QLabel>(page, name, caption);
    };
    auto *dates = new QHBoxLayout;
    // The default range runs from 2000 to 2099 and is applied even when untouched, so a work
    // created in 1999 is left out until the user moves the start date.
    EDateDu = new QDateEdit(QDate(2000, 1, 1), page);
    EDateDu->setObjectName(QStringLiteral("EDateDu"));
    EDateDu->setCalendarPopup(true);
    EDateAu = new QDateEdit(QDate(2099, 12, 31), page);
    EDateAu->setObjectName(QStringLiteral("EDateAu"));
    EDateAu->setCalendarPopup(true);
    for (QDateEdit *e : {EDateDu, EDateAu})
        e->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    dates->addWidget(EDateDu);
    dates->addWidget(label("lDateAu", "et le..."));
    dates->addWidget(EDateAu);
    dates->addStretch();
    form->addRow(label("lDateDu", "Œuvres créées entre le..."), dates);

    auto *sort = new QHBoxLayout;
    // A second group of its own, so that choosing the sort order does not untick the choice of
    // works.
    auto *sortChoices = new QButtonGroup(this);
    RBtriIdoeu = control<QRadioButton>(page, "RBtriIdoeu", "Numéro d'oeuvre (idoeu)");
    RBtriTitre = control<QRadioButton>(page, "RBtriTitre", "Titre de l'oeuvre");
    sortChoices->addButton(RBtriIdoeu);
    sortChoices->addButton(RBtriTitre);
    RBtriTitre->setChecked(true);
    sort->addWidget(RBtriIdoeu);
    sort->addWidget(RBtriTitre);
    sort->addStretch();
    connect(sortChoices, &QButtonGroup::buttonClicked, this, [this] { UpdateSelectionControls(); });
    form->addRow(label("lTri", "Sort by.."), sort);

    ETerritoire = new kest::ui::LookupComboBox(page);
    ETerritoire->setObjectName(QStringLiteral("ETerritoire"));
    ETerritoire->setLookup(
        kest::ui::LookupList::fromModel(DM->dsCountryGroups, QStringLiteral("idcountrygroup"), QStringLiteral("name")));
    form->addRow(label("lTerritoire", "Territory"), ETerritoire);

    EFichier = new QLineEdit(page);
    EFichier->setObjectName(QStringLiteral("EFichier"));
    QAction *browse = EFichier->addAction(style()->standardIcon(QStyle::SP_DialogSaveButton), QLineEdit::TrailingPosition);
    browse->setObjectName(QStringLiteral("EFichierButton"));
    connect(browse, &QAction::triggered, this, [this] { cxButtonEdit1PropertiesButtonClick(); });
    form->addRow(label("lFichier", "Fichier à créer"), EFichier);
    ELibelleExport = new QLineEdit(page);
    ELibelleExport->setObjectName(QStringLiteral("ELibelleExport"));
    form->addRow(label("lLibelleExport", "Libellé pour l'export"), ELibelleExport);
    ckHonorDoNotExport = control<QCheckBox>(page, "ckHonorDoNotExport", "Honorer \"Ne pas exporter\"");
    ckHonorDoNotExport->setChecked(true);
    form->addRow(ckHonorDoNotExport);
    l->addLayout(form);
    l->addStretch();
    Wizard->addWidget(page);
}

void TFExportCatalogueV2::buildOptionPages()
{
    {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("pgTSULOptions"));
        auto *l = new QVBoxLayout(page);
        auto *group = new QButtonGroup(page);
        auto choice = [&](const char *name, const char *caption) {
            auto *r = control<QRadioButton>(page, name, caption);
            group->addButton(r);
            l->addWidget(r);
            return r;
        };
        rbTSUL1 = choice("rbTSUL1", "Excel horizontal 1 (titre et part PHONO locale uniquement)");
        rbTSUL2 = choice("rbTSUL2", "Excel horizontal 2 (titre+COCV+Cotage et parts locales)");
        rbTSUL3 = choice("rbTSUL3", "Excel horizontal 3 (titre+COCV+Cotage+Interprète+Film et parts locales)");
        rbTSUL3->setChecked(true);
        l->addStretch();
        Wizard->addWidget(page);
    }
    {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("pgCatalogShipmentOptions"));
        auto *l = new QFormLayout(page);
        cbCatShipSociete = new kest::ui::LookupComboBox(page);
        cbCatShipSociete->setObjectName(QStringLiteral("cbCatShipSociete"));
        cbCatShipSociete->setLookup(
            kest::ui::LookupList::fromModel(DM->dsSocietes, QStringLiteral("idsociete"), QStringLiteral("nom")));
        auto *lb = new QLabel(page);
        m_texts.push_back({lb, "lCatShipSociete", "Créer le fichier au nom de la société"});
        l->addRow(lb, cbCatShipSociete);
        Wizard->addWidget(page);
    }
    {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("pgGenericOptions"));
        auto *l = new QFormLayout(page);
        EGenericFileName = new QComboBox(page);
        EGenericFileName->setObjectName(QStringLiteral("EGenericFileName"));
        EGenericFileName->setEditable(true);
        // A typed name is not added to the list. pageRefusal() counts on this: it accepts a text
        // that is found in the list, and the list must keep to the template files that were found.
        EGenericFileName->setInsertPolicy(QComboBox::NoInsert);
        auto *lb = new QLabel(page);
        m_texts.push_back({lb, "lGenericFileName", "Generic export"});
        l->addRow(lb, EGenericFileName);
        Wizard->addWidget(page);
    }
}

void TFExportCatalogueV2::buildCWROptions()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pgCWROptions"));
    auto *l = new QVBoxLayout(page);
    auto *form = new QFormLayout;
    auto label = [&](const char *name, const char *caption) {
        return control<QLabel>(page, name, caption);
    };
    ECWRDestDir = new QLineEdit(page);
    ECWRDestDir->setObjectName(QStringLiteral("ECWRDestDir"));
    QAction *browse = ECWRDestDir->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    browse->setObjectName(QStringLiteral("ECWRDestDirButton"));
    connect(browse, &QAction::triggered, this, [this] { ECWRDestDirPropertiesButtonClick(); });
    form->addRow(label("lCWRDestDir", "Destination directory"), ECWRDestDir);
    // The starting code for recipients without one particular society. rbOtherPublishersClick()
    // writes the same value back when publishers or several societies are chosen.
    EReceiver = new QLineEdit(QStringLiteral("000"), page);
    EReceiver->setObjectName(QStringLiteral("EReceiver"));
    EReceiver->setMaxLength(3);
    m_texts.push_back({EReceiver, "EReceiver",
                       "Code de la société (080 pour SUISA par exemple) ou code à 3 lettres pour les éditeurs", "Hint"});
    form->addRow(label("lReceiver", "Receiver"), EReceiver);
    // Gets no list here: its column captions are translated, so retranslate() builds the list and
    // gives it to the box again on each call.
    ECwrSoc = new kest::ui::LookupComboBox(page);
    ECwrSoc->setObjectName(QStringLiteral("ECwrSoc"));
    m_texts.push_back({ECwrSoc, "ECwrSoc", "Le code CAE doit être indiqué", "Hint"});
    form->addRow(label("lCwrSoc", "Registering company"), ECwrSoc);
    ESprd = new kest::ui::LookupComboBox(page);
    ESprd->setObjectName(QStringLiteral("ESprd"));
    ESprd->setLookup(kest::ui::LookupList::fromModel(m_sprdModel, QStringLiteral("idsprd"), QStringLiteral("name")));
    connect(ESprd, &kest::ui::LookupComboBox::valueChanged, this, [this] { ESprdPropertiesChange(); });
    form->addRow(label("lSprd", "Society (PRO)"), ESprd);
    l->addLayout(form);

    auto *recipients = new QGroupBox(page);
    m_texts.push_back({recipients, "gbRecipient", "A qui allez-vous envoyer ce fichier"});
    auto *rl = new QVBoxLayout(recipients);
    auto *rg = new QButtonGroup(page);
    // Used for the recipient and the share buttons alike. Both lead to the same handler because
    // the tick for sub-publishers depends on the two choices together.
    auto choice = [&](QWidget *parent, QVBoxLayout *into, QButtonGroup *group, const char *name, const char *caption) {
        auto *r = control<QRadioButton>(parent, name, caption);
        group->addButton(r);
        into->addWidget(r);
        connect(r, &QRadioButton::clicked, this, [this] { rbOtherPublishersClick(); });
        return r;
    };
    // None of the three is ticked at first. This forces a deliberate choice, since pageRefusal()
    // stops the user on this page until one is set.
    rbOtherPublishers = choice(recipients, rl, rg, "rbOtherPublishers", "Un/des éditeur(s)");
    rbSeveralPROs = choice(recipients, rl, rg, "rbSeveralPROs", "Plusieurs SPRD");
    rbOnePRO = choice(recipients, rl, rg, "rbOnePRO", "Une seule SPRD");
    l->addWidget(recipients);

    auto *shares = new QGroupBox(page);
    m_texts.push_back({shares, "gbShares", "Dépôt international / dépôt local"});
    auto *sl = new QVBoxLayout(shares);
    auto *sg = new QButtonGroup(page);
    rbDomesticShares = choice(shares, sl, sg, "rbDomesticShares",
                              "Parts locales (DEP/Phono SACEM, les sous-éditeurs éventuels seront masqués)\n"
                              "ATTENTION : peu de SPRD acceptent les dépôts d'oeuvres locales par CWR");
    rbInternationalShares = choice(shares, sl, sg, "rbInternationalShares", "Parts internationales (Perf/Mech Owned/Coll)");
    // Set in code, so no click handler runs; the constructor's own call to
    // rbOtherPublishersClick() takes this default into account later.
    rbInternationalShares->setChecked(true);
    l->addWidget(shares);

    auto *bottom = new QFormLayout;
    ckIncludeSE = control<QCheckBox>(page, "ckIncludeSE", "Inclure les sous-éditeurs");
    bottom->addRow(ckIncludeSE);
    cbTiers = new kest::ui::LookupComboBox(page);
    cbTiers->setObjectName(QStringLiteral("cbTiers"));
    {
        kest::ui::LookupList list =
            kest::ui::LookupList::fromModel(DM->dsThirdParty, QStringLiteral("idthirdparty"), QStringLiteral("nom"));
        list.containsSearch = true;
        cbTiers->setLookup(list);
    }
    bottom->addRow(label("lTiers", "Third party"), cbTiers);
    l->addLayout(bottom);
    l->addStretch();
    Wizard->addWidget(page);
}

void TFExportCatalogueV2::buildRunPages()
{
    {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("pgProgress"));
        auto *l = new QVBoxLayout(page);
        lCurrentTitle = new QLabel(page);
        lCurrentTitle->setObjectName(QStringLiteral("lCurrentTitle"));
        ProgBar = new QProgressBar(page);
        ProgBar->setObjectName(QStringLiteral("ProgBar"));
        lNbErrors = new QLabel(page);
        lNbErrors->setObjectName(QStringLiteral("lNbErrors"));
        // Not among the buttons that setRunButtonsEnabled() switches, so it stays usable while
        // those are disabled for a run.
        BInterrupt = control<QPushButton>(page, "BInterrupt", "Interrompre l'export");
        l->addWidget(lCurrentTitle);
        l->addWidget(ProgBar);
        l->addWidget(lNbErrors);
        l->addWidget(BInterrupt, 0, Qt::AlignLeft);
        l->addStretch();
        Wizard->addWidget(page);
    }
    {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("pgReport"));
        auto *l = new QVBoxLayout(page);
        vReport = new kest::ui::DataGrid(page);
        vReport->setObjectName(QStringLiteral("vReport"));
        vReport->setModel(vtReports);
        vReport->setEditable(false);
        vReport->view()->setSelectionMode(QAbstractItemView::SingleSelection);
        vReport->view()->setSelectionBehavior(QAbstractItemView::SelectRows);
        QList<kest::ui::ColumnDef> cols;
        // WorkId and WorkTitle are not shown as columns but remain in vtReports, which
        // vReportDblClick() hands over together with the grid. Each field listed here also needs
        // its caption in retranslate().
        for (const char *f : {"ReportType", "Module", "WorkString", "Message", "ObjectType", "ObjectId", "ObjectName"}) {
            kest::ui::ColumnDef c;
            c.field = QLatin1String(f);
            cols << c;
        }
        vReport->setColumns(cols, true);
        {
            kest::ui::EditProperties p;
            p.kind = kest::ui::EditorKind::Lookup;
            // The values are one higher than the report type's number, because OnExporterReport()
            // stores int(ReportType) + 1. A change to either side has to be made in both.
            p.lookup = kest::ui::LookupList::fromItems(
                {{1, QStringLiteral("Info")}, {2, QStringLiteral("Warn")}, {3, QStringLiteral("Error")}});
            QStyle *st = style();
            const QIcon icons[] = {st->standardIcon(QStyle::SP_MessageBoxInformation),
                                   st->standardIcon(QStyle::SP_MessageBoxWarning),
                                   st->standardIcon(QStyle::SP_MessageBoxCritical)};
            // The icon array is captured by value, since the local one is gone when the grid
            // draws. Value 2 picks icons[1], the warning; anything outside 1 to 3, such as an
            // empty cell read as 0, gets no icon instead of reading past the array.
            p.imageOf = [icons](const QVariant &v) {
                const int t = v.toInt();
                return t >= 1 && t <= 3 ? icons[t - 1] : QIcon();
            };
            vReport->setColumnEdit(QStringLiteral("ReportType"), p);
        }
        // One group per work, always open: the rows of a work stay in sight.
        vReport->setGroupFields({QStringLiteral("WorkString")});
        vReport->setGroupCollapseFilter([](int) { return false; });
        // Mouse events of a scrolling view arrive at its viewport, not at the view itself, so the
        // filter for double clicks has to sit there.
        vReport->view()->viewport()->installEventFilter(this);
        lNoReport = new QLabel(page);
        lNoReport->setObjectName(QStringLiteral("lNoReport"));
        lNoReport->setAlignment(Qt::AlignCenter);
        m_texts.push_back({lNoReport, "lNoReport", "Aucune erreur détectée"});
        l->addWidget(vReport, 1);
        l->addWidget(lNoReport);
        // Appending, resetting and removing are followed separately because a model announces each
        // with its own signal. Without one of them the "no error" label could stay beside a filled
        // table, or an empty grid could stay in sight.
        connect(vtReports, &QAbstractItemModel::rowsInserted, this, [this] { updateNoReport(); });
        connect(vtReports, &QAbstractItemModel::modelReset, this, [this] { updateNoReport(); });
        connect(vtReports, &QAbstractItemModel::rowsRemoved, this, [this] { updateNoReport(); });
        // The table is still empty and has sent no signal, so the first state has to be set by
        // hand.
        updateNoReport();
        Wizard->addWidget(page);
    }
    {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("pgFinished"));
        auto *l = new QVBoxLayout(page);
        lFinished = new QLabel(page);
        lFinished->setObjectName(QStringLiteral("lFinished"));
        QFont big = lFinished->font();
        big.setPointSizeF(big.pointSizeF() * 2);
        lFinished->setFont(big);
        m_texts.push_back({lFinished, "lFinished", "All imports are finished"});
        lNbWorksExported = new QLabel(page);
        lNbWorksExported->setObjectName(QStringLiteral("lNbWorksExported"));
        l->addWidget(lFinished);
        l->addWidget(lNbWorksExported);
        l->addStretch();
        Wizard->addWidget(page);
    }
}

// Written to be run again at any time: it sets texts afresh and keeps the user's choices. It needs
// the complete set of controls, so it must not be registered before the pages are built.
void TFExportCatalogueV2::retranslate()
{
    setWindowTitle(ft(QStringLiteral("FExportCatalogueV2"), QStringLiteral("Caption"),
                      QStringLiteral("Export de catalogue")));
    for (const ControlText &t : m_texts) {
        const QString text = ft(QLatin1String(t.name), QLatin1String(t.property), QString::fromUtf8(t.french));
        // Text fields and lookups carry a hint; the others a caption.
        if (qstrcmp(t.property, "Hint") == 0) {
            // The cast is unchecked, so an entry marked "Hint" must refer to a widget.
            static_cast<QWidget *>(t.control)->setToolTip(text);
            continue;
        }
        const QString &caption = text;
        // QAbstractButton covers push buttons, check boxes and radio buttons alike. A control of a
        // kind not tried here is passed over in silence, so listing such a control calls for
        // another branch.
        if (auto *b = qobject_cast<QAbstractButton *>(t.control))
            b->setText(caption);
        else if (auto *lb = qobject_cast<QLabel *>(t.control))
            lb->setText(caption);
        else if (auto *g = qobject_cast<QGroupBox *>(t.control))
            g->setTitle(caption);
    }
    // The same seven fields as the columns set in buildRunPages(); a column added there stays
    // without a translated caption until it is listed here.
    const std::pair<const char *, const char *> columns[] = {
        {"ReportType", "Type"},         {"Module", "Module"},         {"WorkString", "Œuvre"},
        {"Message", "Message"},         {"ObjectType", "ObjectType"}, {"ObjectId", "ObjectId"},
        {"ObjectName", "ObjectName"}};
    for (const auto &[field, caption] : columns)
        vReport->setColumnCaption(QLatin1String(field), ft(QStringLiteral("vReport") + QLatin1String(field),
                                                           QStringLiteral("Caption"), QString::fromUtf8(caption)));
    {
        // The list is built anew because its column captions are part of it. It reads through the
        // filter, so the companies offered still follow the recipient type.
        kest::ui::LookupList list = kest::ui::LookupList::fromModel(
            m_cwrSocFilter, QStringLiteral("idsociete"), QStringLiteral("nom"),
            {QStringLiteral("nom"), QStringLiteral("codecae"), QStringLiteral("cwr_3lettercode")});
        list.listCaptions = {ft(QStringLiteral("ECwrSoc_nom"), QStringLiteral("Caption"), QStringLiteral("Nom")),
                             ft(QStringLiteral("ECwrSoc_codecae"), QStringLiteral("Caption"), QStringLiteral("CAE")),
                             ft(QStringLiteral("ECwrSoc_cwr_3lettercode"), QStringLiteral("Caption"),
                                QStringLiteral("Code"))};
        list.dropDownWidth = 360;
        // The value is read before the list is replaced and put back afterwards, so that a change
        // of language does not cost the user the chosen company.
        const QVariant value = ECwrSoc->value();
        ECwrSoc->setLookup(list);
        ECwrSoc->setValue(value);
    }
    // The header depends on the current page, which indexes the page table. The test makes sure
    // the stack is complete; an empty stack has the index -1.
    if (Wizard->count() > pgFinished)
        WizardPageChanged();
}

// ---------------------------------------------------------------- settings, showing, closing

void TFExportCatalogueV2::restoreSettings()
{
    // Without a settings store the controls keep the defaults they were built with.
    if (!DM->ARS)
        return;
    ECWRDestDir->setText(DM->ARS->ReadString(kPlacePath, QStringLiteral("ECWRDestDir")));
    EFichier->setText(DM->ARS->ReadString(kPlacePath, QStringLiteral("EFichier")));
    // The object name is the settings key, so renaming a box loses its saved tick. A saved tick
    // for a format that is disabled now is ignored; otherwise the user would have a ticked box
    // that cannot be unticked.
    for (QCheckBox *c : {ckExpTypeExcelTSUL, ckExpTypeCatalogShipment, ckExpTypeGeneric, ckExpTypeCWR, ckExpTypeChrono,
                         ckExpTypeBOEM})
        c->setChecked(c->isEnabled() && DM->ARS->ReadBoolean(kPlacePath, c->objectName(), false));
}

void TFExportCatalogueV2::saveSettings()
{
    if (!DM->ARS)
        return;
    // A window that was never shown has no placement of its own, and saving it would overwrite the
    // one stored by an earlier window.
    if (m_shown)
        DM->ARS->SavePlacement(*placeCarrier(this), kPlacePath);
    DM->ARS->WriteString(kPlacePath, QStringLiteral("ECWRDestDir"), ECWRDestDir->text());
    DM->ARS->WriteString(kPlacePath, QStringLiteral("EFichier"), EFichier->text());
    for (QCheckBox *c : {ckExpTypeExcelTSUL, ckExpTypeCatalogShipment, ckExpTypeGeneric, ckExpTypeCWR, ckExpTypeChrono,
                         ckExpTypeBOEM})
        DM->ARS->WriteBoolean(kPlacePath, c->objectName(), c->isChecked());
}

// Qt can send several show events in a window's life. The flag lets the first one alone restore
// the placement and set up the controls, so that a later one does not move a window the user has
// placed.
void TFExportCatalogueV2::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    // The window is centred when there is a settings store but the placement could not be restored
    // from it. Without a store it stays where it was put.
    if (DM->ARS && !DM->ARS->RestorePlacement(*placeCarrier(this), kPlacePath))
        kest::core::CentreWindow(this);
    FormShow();
}

// Makes up for the radio button ticked in code, which sends no click: it enables the group box and
// disables the other three inputs.
void TFExportCatalogueV2::FormShow() { UpdateSelectionControls(); }

void TFExportCatalogueV2::closeEvent(QCloseEvent *event)
{
    // The run in progress uses the window's exporters, model and queries.
    if (m_running) {
        event->ignore();
        Dialogs::information(txt("Msg_CloseDuringRun",
                                 "Un export est en cours : attendez qu'il soit terminé pour fermer cette fenêtre"),
                             this);
        return;
    }
    // A failure to save is shown but does not keep the window open; the exporters are freed and
    // the close goes on.
    try {
        saveSettings();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    // Done here and not left to the destructor, because it may show error boxes that need the
    // window as parent. It also releases the numbering locks as soon as the window closes.
    FreeExporters();
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------- selection page

QVariant TFExportCatalogueV2::chosen(const kest::ui::LookupComboBox *box)
{
    // A variant can be valid and still null, for example a typed but empty integer. Both cases
    // come back as an invalid variant, so callers need to test isValid() and nothing more.
    const QVariant v = box->value();
    return v.isValid() && !v.isNull() ? v : QVariant();
}

// Enables the input that belongs to the ticked choice and disables the others; the whole catalogue
// has none. A disabled input keeps its value, which is why SelectExportWorks() goes by the radio
// buttons and not by which boxes are filled.
void TFExportCatalogueV2::UpdateSelectionControls()
{
    cSoc->setEnabled(RBsoc->isChecked());
    lcbGroupesOeuvres->setEnabled(RBgrp->isChecked());
    eNomAd->setEnabled(RBad->isChecked());
    cbTagGrp->setEnabled(rbTagGrp->isChecked());
}

void TFExportCatalogueV2::cxButtonEdit1PropertiesButtonClick()
{
    const QString name = Dialogs::saveFile(txt("Str_FileCaption", "Fichier à créer"), EFichier->text(), {}, this);
    // An empty answer means the dialog was cancelled, and the name already entered stays.
    if (!name.isEmpty())
        EFichier->setText(name);
}

// Leaves the selection as the temporary table tmpExportWorkList instead of returning it. Such a
// table belongs to one database session, so whoever reads it must use the same connection. The
// steps are: drop the old table, put the fragments into the statement, bind the values, run.
void TFExportCatalogueV2::SelectExportWorks()
{
    kest::db::PgConnection *cnx = DM->PgConnection1;
    PgQuery drop(cnx);
    // The table of an earlier run in the same session still exists, and creating it a second time
    // would fail.
    drop.setSql(QStringLiteral("DROP TABLE IF EXISTS tmpExportWorkList;"));
    drop.execSql();

    PgQuery q(cnx);
    q.setSql(QString::fromLatin1(SelectionSql));
    // All five placeholders are emptied first, so that those no choice fills below vanish from the
    // statement instead of reaching the server as text.
    for (const char *macro : {"filterbysoc", "filterbyad", "filterdonotexport", "filterbygroup", "filterbygrouptag"})
        q.setMacro(QLatin1String(macro), QString());
    QList<QPair<QString, QVariant>> binds;
    // An empty choice is bound as a null integer. In SQL a comparison with NULL is not true for
    // any row, so choosing "works of the company" without a company selects nothing rather than
    // the whole catalogue. For a group or a tag, pageRefusal() has stopped the user before this.
    auto orNull = [](const QVariant &v) { return v.isValid() ? v : QVariant(QMetaType(QMetaType::Int)); };
    if (RBsoc->isChecked()) {
        q.setMacro(QStringLiteral("filterbysoc"), QStringLiteral("AND s.idsociete=:socid"));
        binds.append({QStringLiteral("socid"), orNull(chosen(cSoc))});
    }
    if (RBad->isChecked()) {
        // A match on the start of the name, regardless of case: "dup" is bound as "dup%" and finds
        // "Dupont". An empty text becomes "%" and accepts each holder that has a name. A work with
        // two matching holders comes out of the join twice, and the DISTINCT of the statement
        // reduces it to one row.
        q.setMacro(QStringLiteral("filterbyad"),
                   QStringLiteral("JOIN copyrightad ca USING(idoeu) JOIN AD a ON a.idad=ca.idad AND a.nom ILIKE :nomad"));
        binds.append({QStringLiteral("nomad"), eNomAd->text() + QLatin1Char('%')});
    }
    if (ckHonorDoNotExport->isChecked())
        q.setMacro(QStringLiteral("filterdonotexport"), QStringLiteral("AND NOT donotexport"));
    if (RBgrp->isChecked()) {
        q.setMacro(QStringLiteral("filterbygroup"),
                   QStringLiteral("JOIN OeGroupes og ON og.idoeu=o.idoeu AND og.idgroupe=:idgr"));
        binds.append({QStringLiteral("idgr"), orNull(chosen(lcbGroupesOeuvres))});
    }
    // A work that sits in three groups with the tag comes out of these joins three times; the
    // statement's DISTINCT keeps one. The alias og is also used by the fragment for a single
    // group, so the two must stay mutually exclusive.
    if (rbTagGrp->isChecked()) {
        q.setMacro(QStringLiteral("filterbygrouptag"),
                   QStringLiteral("JOIN OeGroupes og ON og.idoeu=o.idoeu JOIN taglinks tl ON tl.idgroupe=og.idgroupe "
                                  "AND tl.idtag=:idtag"));
        binds.append({QStringLiteral("idtag"), orNull(chosen(cbTagGrp))});
    }
    binds.append({QStringLiteral("date1"), EDateDu->date()});
    binds.append({QStringLiteral("date2"), EDateAu->date()});
    // Values are collected first and bound after the fragments are in place, because a parameter
    // such as :idgr exists in the statement only through its fragment.
    for (const auto &[name, value] : binds)
        q.bind(name, value);
    // What was run, for whoever checks a selection by hand.
    if (QClipboard *clip = QGuiApplication::clipboard())
        clip->setText(q.expandedSql());
    q.execSql();
}

// ---------------------------------------------------------------- CWR page

int TFExportCatalogueV2::chosenCwrSocRow() const
{
    // Searches the whole query and not the filtered list, so the result is a record number of
    // qCWRSoc and can go straight to its valueAt() or to the filter's condition. The answer is -1
    // when nothing is chosen, when the query is closed or when the company is no longer in it.
    const QVariant id = chosen(ECwrSoc);
    if (!id.isValid() || !qCWRSoc->isActive())
        return -1;
    const int col = qCWRSoc->fieldIndex(QStringLiteral("idsociete"));
    for (int r = 0; r < qCWRSoc->recordCount(); ++r)
        if (qCWRSoc->valueAt(r, col).toInt() == id.toInt())
            return r;
    return -1;
}

// Brings the dependent controls of the CWR page into line with the recipient and share buttons. It
// overwrites the sub-publishers tick on each call and often the receiver code, so a value set
// there by hand lasts until the next click on one of those buttons.
void TFExportCatalogueV2::rbOtherPublishersClick()
{
    // 1. a publisher takes any registering company, a society only those it knows
    if (rbOtherPublishers->isChecked()) {
        m_cwrSocFilter->accept = nullptr;
    } else {
        m_cwrSocFilter->accept = [this](int row) {
            return qCWRSoc->valueAt(row, qCWRSoc->fieldIndex(QStringLiteral("okforpro"))).toBool();
        };
    }
    m_cwrSocFilter->refilter();
    // A company the new list leaves out is no longer chosen.
    const int row = chosenCwrSocRow();
    // The condition can be asked directly because the row is a source row. A company it rejects is
    // cleared, which pageRefusal() then reports as missing; in the other cases, including no
    // choice at all, the box is given its own value again over the changed list.
    if (row >= 0 && m_cwrSocFilter->accept && !m_cwrSocFilter->accept(row))
        ECwrSoc->clearValue();
    else
        ECwrSoc->setValue(ECwrSoc->value());
    // 2. 3. the society and the receiver code
    ESprd->setEnabled(rbOnePRO->isChecked());
    // With a single society the code comes from the society box. If no recipient type is ticked,
    // or no society is chosen yet, the receiver keeps the text it had.
    if (rbOtherPublishers->isChecked() || rbSeveralPROs->isChecked())
        EReceiver->setText(QStringLiteral("000"));
    else if (rbOnePRO->isChecked())
        ESprdPropertiesChange();
    // 4. sub-publishers go to the societies of the international shares
    ckIncludeSE->setChecked(!rbOtherPublishers->isChecked() && !rbDomesticShares->isChecked());
}

// Turns the society's number into a receiver code of at least three digits: 80 becomes "080" and
// 58 becomes "058". Without a chosen society the code is left alone. Runs both when the society
// changes and when the recipient type becomes a single society.
void TFExportCatalogueV2::ESprdPropertiesChange()
{
    const QVariant id = chosen(ESprd);
    if (id.isValid())
        EReceiver->setText(kest::PadLeft(QString::number(id.toInt()), QLatin1Char('0'), 3));
}

void TFExportCatalogueV2::ECWRDestDirPropertiesButtonClick()
{
    const QString folder =
        Dialogs::chooseFolder(txt("Str_DestDirCaption", "Destination directory"), ECWRDestDir->text(), this);
    if (!folder.isEmpty())
        ECWRDestDir->setText(folder);
}

// ---------------------------------------------------------------- pages

TFExportCatalogueV2::Page TFExportCatalogueV2::currentPage() const { return Page(Wizard->currentIndex()); }

bool TFExportCatalogueV2::isPageVisible(Page page) const { return m_pageVisible[page]; }

// Page changes go through here. Moving the stack alone would leave the caption, the description
// and the state of the buttons as they were for the page before.
void TFExportCatalogueV2::setPage(Page page)
{
    Wizard->setCurrentIndex(page);
    WizardPageChanged();
}

// Walks in the given direction, 1 or -1, past hidden pages. With CWR as the only ticked format,
// going forward from page 1 passes over 2, 3 and 4 and stops at 5. If there is no visible page
// that way, the starting page comes back.
TFExportCatalogueV2::Page TFExportCatalogueV2::neighbourPage(Page from, int step) const
{
    for (int p = int(from) + step; p >= 0 && p <= pgFinished; p += step)
        if (m_pageVisible[p])
            return Page(p);
    return from;
}

// Turns the ticked formats into visible option pages and returns false when nothing is ticked,
// which keeps the user on the welcome page. It has to run before neighbourPage() looks for the
// next page. The Chrono and BOEM formats have no options page, so they count for the test alone.
bool TFExportCatalogueV2::WizardPageChanging()
{
    const bool any = ckExpTypeExcelTSUL->isChecked() || ckExpTypeCatalogShipment->isChecked()
                     || ckExpTypeGeneric->isChecked() || ckExpTypeCWR->isChecked() || ckExpTypeChrono->isChecked()
                     || ckExpTypeBOEM->isChecked();
    if (!any)
        return false;
    m_pageVisible[pgTSULOptions] = ckExpTypeExcelTSUL->isChecked();
    m_pageVisible[pgCatalogShipmentOptions] = ckExpTypeCatalogShipment->isChecked();
    m_pageVisible[pgGenericOptions] = ckExpTypeGeneric->isChecked();
    m_pageVisible[pgCWROptions] = ckExpTypeCWR->isChecked();
    return true;
}

// Sets the header and the buttons from the current page and the current choices. It changes no
// choice itself, so setPage(), retranslate() and setRunButtonsEnabled() can call it as often as
// they need.
void TFExportCatalogueV2::WizardPageChanged()
{
    const Page page = currentPage();
    const PageTexts &t = kPages[page];
    LPageCaption->setText(ft(QLatin1String(t.name), QStringLiteral("Header.Title"), QString::fromUtf8(t.caption)));
    LPageDescription->setText(*t.description ? ft(QLatin1String(t.name), QStringLiteral("Header.Description"),
                                                  QString::fromUtf8(t.description))
                                             : QString());
    LPageDescription->setVisible(*t.description);
    // Evaluated when this method runs and not when the group box changes, so a group picked on the
    // works page shows the button at the next page change.
    BOpenGroup->setVisible(RBgrp->isChecked() && chosen(lcbGroupesOeuvres).isValid());
    BCancel->setVisible(page != pgFinished);
    BFinish->setEnabled(page == pgFinished);
    BPrevious->setEnabled(page != pgWelcome && page != pgFinished);
    // On the progress page Next is off but Previous stays on: after a failed run, which leaves the
    // user there, that is the way back. On the report page Next stays on because it starts the
    // validation.
    BNext->setEnabled(page != pgProgress && page != pgFinished);
}

// Returns the reason why the current page cannot be left, or an empty text if it can. It shows
// nothing itself; BNextClick() does that. A new condition for going forward belongs here, under
// the case of its page.
QString TFExportCatalogueV2::pageRefusal() const
{
    switch (currentPage()) {
    case pgWhatToExport:
        if (RBgrp->isChecked() && !chosen(lcbGroupesOeuvres).isValid())
            return txt("Msg_ChooseGroup", "Vous devez choisir un groupe à exporter");
        if (rbTagGrp->isChecked() && !chosen(cbTagGrp).isValid())
            return txt("Msg_ChooseTag", "Vous devez choisir un tag de groupes à exporter");
        break;
    case pgGenericOptions:
        // Only a configuration of the list: a name typed by hand names no template.
        if (EGenericFileName->currentText().isEmpty()
            || EGenericFileName->findText(EGenericFileName->currentText(), Qt::MatchExactly) < 0)
            return txt("Err_Generic_MustChooseTemplate", "Vous devez choisir un modèle d'export");
        break;
    case pgCWROptions: {
        if (!rbOtherPublishers->isChecked() && !rbSeveralPROs->isChecked() && !rbOnePRO->isChecked())
            return txt("Err_RecipientTypeMustBeChosen", "Vous devez choisir le type de destinataire");
        // Looks the company up by its identifier, so a company that vanished from the query after
        // a refresh counts as not chosen.
        const int row = chosenCwrSocRow();
        if (row < 0)
            return txt("Err_RegisteringCompanyMustBeChosen", "La société effectuant le dépôt doit être indiquée");
        if (qCWRSoc->textAt(row, qCWRSoc->fieldIndex(QStringLiteral("codecae"))).trimmed().isEmpty())
            return txt("Err_RegisteringCompanyMustHaveAnIPICode", "La société effectuant le dépôt doit avoir un code CAE");
        break;
    }
    default: break;
    }
    return {};
}

// The order matters: the option pages are settled first, the report page goes to validation
// instead of a neighbour, the page's own conditions come next, and only then is the next page
// worked out. When that is the progress page, the run starts from here.
void TFExportCatalogueV2::BNextClick()
{
    if (m_running)
        return;
    const Page page = currentPage();
    if (page == pgWelcome && !WizardPageChanging())
        return;
    if (page == pgReport) {
        // If the validation does not succeed, the user stays on the report page and can try again.
        if (ValidateExport())
            setPage(pgFinished);
        return;
    }
    if (const QString refusal = pageRefusal(); !refusal.isEmpty()) {
        Dialogs::information(refusal, this);
        return;
    }
    const Page next = neighbourPage(page, 1);
    if (next == pgProgress) {
        // Exporters of an earlier attempt are still held, for instance after going back from the
        // report. They go first, so that the numbering locks they keep are released before the new
        // run.
        FreeExporters();
        setPage(pgProgress);
        // LastRun is read right after this call, so the run has to be finished and its outcome set
        // by the time it returns.
        RunCatalogueExport();
        // A refused run did nothing: the user stays where he was. A failed one
        // stays on the progress page with its error.
        if (LastRun == RunOutcome::Refused)
            setPage(page);
        else if (LastRun != RunOutcome::Failed)
            setPage(pgReport);
        return;
    }
    setPage(next);
}

void TFExportCatalogueV2::BPreviousClick()
{
    if (m_running)
        return;
    // From the report page the first step back lands on the progress page, so a second step
    // follows. With CWR ticked, the user returns from the report to the CWR options, and with no
    // options page to the choice of works.
    Page previous = neighbourPage(currentPage(), -1);
    // The progress page is only passed through by a run.
    if (previous == pgProgress)
        previous = neighbourPage(pgProgress, -1);
    setPage(previous);
}

void TFExportCatalogueV2::BOpenGroupClick()
{
    const QVariant id = chosen(lcbGroupesOeuvres);
    if (RBgrp->isChecked() && id.isValid())
        kest::core::ShowMdiChild(new kest::groups::TFAtelierCatalogue(nullptr, id.toInt()));
}

// Reads the companies again and then applies the filter anew, since a company may have gained or
// lost its three-letter code in the meantime. The lists of groups and tags are not read again
// here.
void TFExportCatalogueV2::BRefreshAllClick()
{
    qCWRSoc->refresh();
    DM->qSocietes->refresh();
    m_cwrSocFilter->refilter();
}

// Stops nothing by itself: the flag is a request that the running export has to look at.
void TFExportCatalogueV2::BInterruptClick() { Interrupt = true; }

// ---------------------------------------------------------------- run and validation

void TFExportCatalogueV2::FreeExporters()
{
    // Taken by reference, because the exporter is destroyed in place. An error with one is shown
    // and the loop carries on, so a failing exporter does not keep the others from being released.
    // An empty pointer passes through, as the cast then gives null.
    for (std::unique_ptr<AbstractExporter> &e : Exp) {
        try {
            // The file number a CWR file took stays locked until released.
            if (auto *cwr = dynamic_cast<CWRExporter *>(e.get()))
                cwr->ReleaseNumberingLock();
        } catch (const std::exception &err) {
            Dialogs::error(Fmt(txt("Msg_FreeError", "Erreur pendant la libération de l'export %s : %s"),
                               e->ExportType(), kest::core::ErrorText(err)),
                           this);
        }
        // Stands outside the try block so that the exporter is destroyed even if releasing its
        // lock failed.
        e.reset();
    }
    Exp.clear();
}

void TFExportCatalogueV2::setRunButtonsEnabled(bool on)
{
    for (QPushButton *b : {BPrevious, BNext, BCancel, BOpenGroup, BRefreshAll})
        b->setEnabled(on);
    // Plain enabling would also switch on buttons that the current page forbids, such as Next on
    // the progress page, so the page's own rules are applied again at the end.
    if (on)
        WizardPageChanged();
}

// ---------------------------------------------------------------- reports

TReportCallback TFExportCatalogueV2::ReportCallback()
{
    // The callback holds a bare pointer to the window, so an exporter that keeps it must not
    // outlive the window. closeEvent() respects this by freeing the exporters before the window
    // goes.
    return [this](AbstractExporter *Sender, const QString &ThirdPartyName, TReportType ReportType, int ReportClass,
                  const QString &Module, int WorkId, const QString &WorkTitle, int ObjectId,
                  const QString &ObjectType, const QString &ObjectName, const QString &Message) {
        OnExporterReport(Sender, ThirdPartyName, ReportType, ReportClass, Module, WorkId, WorkTitle, ObjectId,
                         ObjectType, ObjectName, Message);
    };
}

// Counts the report and appends it as one row. Sender and third party are accepted to fit the
// callback but not used. Information rows are listed without being counted, and the counters are
// not reset here.
void TFExportCatalogueV2::OnExporterReport(AbstractExporter *, const QString &, TReportType ReportType,
                                           int ReportClass, const QString &Module, int WorkId,
                                           const QString &WorkTitle, int ObjectId, const QString &ObjectType,
                                           const QString &ObjectName, const QString &Message)
{
    if (ReportType == TReportType::rtWarning)
        ++NbWarnings;
    else if (ReportType == TReportType::rtError)
        ++NbErrors;
    QVariantHash row;
    // Shifted by one to match the values 1 to 3 that the report grid translates into text and
    // icon.
    row.insert(QStringLiteral("ReportType"), int(ReportType) + 1);
    row.insert(QStringLiteral("Module"), Module);
    row.insert(QStringLiteral("WorkId"), WorkId);
    row.insert(QStringLiteral("WorkTitle"), WorkTitle);
    // This is the text the grid groups by. Title "Aurore" with number 12 gives "Aurore [12]",
    // which keeps it apart from another "Aurore" with number 15.
    row.insert(QStringLiteral("WorkString"), Fmt(QStringLiteral("%s [%d]"), WorkTitle, WorkId));
    // An exporter's report names its problem by its class, with the detail in the
    // class's text; the wizard's own checks (no class) give their whole text.
    row.insert(QStringLiteral("Message"),
               ReportClass > 0 ? Fmt(ReportClassMessage(ReportClass), Message) : Message);
    PutReportObject(row, WorkId, WorkTitle, ObjectId, ObjectType, ObjectName);
    // The append makes the table announce the new row, and updateNoReport() then swaps the "no
    // error" label for the grid.
    vtReports->appendRecord(row);
}

// Shows either the grid or the label, never both, depending on whether the report table has rows.
void TFExportCatalogueV2::updateNoReport()
{
    const bool empty = vtReports->recordCount() == 0;
    lNoReport->setVisible(empty);
    vReport->setVisible(!empty);
}

bool TFExportCatalogueV2::eventFilter(QObject *watched, QEvent *event)
{
    if (vReport && watched == vReport->view()->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        auto *me = static_cast<QMouseEvent *>(event);
        // The event comes from the viewport, so its position is already in the coordinates rowAt()
        // expects. A double click below the last row gives -1 and is left alone.
        const int gridRow = vReport->view()->rowAt(me->position().toPoint().y());
        if (gridRow >= 0) {
            try {
                vReportDblClick(gridRow);
            } catch (const std::exception &e) {
                kest::core::ShowErrorBox(e, this);
            }
        }
    }
    // The double click is passed on and not consumed, so the grid still gets it.
    return QWidget::eventFilter(watched, event);
}

// The row number is the one seen in the grid, which also has rows that head a group. Translating
// it into a record of vtReports is left to OpenReportRow(), which shows the text given here when
// the row carries no data.
void TFExportCatalogueV2::vReportDblClick(int gridRow)
{
    OpenReportRow(*vReport, *vtReports, gridRow,
                  txt("Msg_PleaseClickErrorLine", "Cliquez sur l'une des lignes de cette œuvre"), this);
}

} // namespace kest::exporting
