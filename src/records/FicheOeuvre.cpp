/*
 * Edits one work, a row of oeu, with frames for what hangs on it. The constructor builds queries,
 * hooks and pages, and FormCreate opens the row and hands its id to the frames. The first showing
 * instantiates the frames of the first page, and the other pages follow when activated. Editors
 * write through setField and are filled by readEditors, with m_readingEditors stopping the two
 * from answering each other. Posting runs beforePost and afterPost, which pass on a new id.
 * Closing settles the frames, the supports and the work, stores the preferences, then removes a
 * new work left untouched.
 */
#include "records/FicheOeuvre.h"
#include "statements/VerifReversements.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "exporting/window/ExportCatalogueV3.h"
#include "platform/ui/MenuOwner.h"
#include "platform/ui/LookupComboBox.h"
#include "core/Utils_Registry.h"
#include "core/Wtool32.h"
#include "documents/GenDocs.h"
#include "l10n/LanguageManager.h"
#include "listviews/dbWorks.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/text/RtfText.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/CellEditors.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WindowPlace.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/VerticalGrid.h"
#include "platform/ui/WaitCursor.h"
#include "records/CopyrightPreview.h"
#include "records/RecordGrids_p.h"
#include "records/frameArboOeuvre.h"
#include "records/frameFicheOeuTags.h"
#include "records/frameFicheOeuvreCodes.h"
#include "records/frameFicheOeuvreDroits.h"
#include "records/frameFicheOeuvreExports.h"
#include "records/frameFicheOeuvreFactures.h"
#include "records/frameFicheOeuvreGroupes.h"
#include "records/frameFicheOeuvrePubs.h"
#include "records/frameFicheOeuvreRetoursDepots.h"
#include "records/frameFicheOeuvreRoyalties.h"
#include "records/frameFicheOeuvreSubTitles.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMetaMethod>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace kest::records {

using kest::db::DatasetState;
using kest::db::PgQuery;
using kest::ui::Dialogs;
using kest::ui::VerticalGrid;

namespace {

const QString kFormName = QStringLiteral("FFicheOeuvre");

QString foText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@FicheOeuvre.") + QLatin1String(name), QString::fromUtf8(french));
}

QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("FFicheOeuvre"), component, property, QString::fromUtf8(french));
}

// Per-user values of the window under the userconfig key.
const QString kActiveRightsTemplate = QStringLiteral("FicheOeuvre\\ActiveRightsTemplate");
const QString kRoyaltiesVGVisible = QStringLiteral("FicheOeuvre\\RoyaltiesVGVisible");
// Gives "FFicheOeuvre\RoyaltiesGroupByDescription", under the form name with its double F, while
// the two values above sit under "FicheOeuvre". Evening out the spelling would lose the choices
// users have already stored.
QString groupByDescriptionValue()
{
    return kFormName + QStringLiteral("\\RoyaltiesGroupByDescription");
}
// Shared by restorePlace and storePlace, so that a window comes back where it was left.
QString placeKey()
{
    return kest::core::RegistryPrefix + QStringLiteral("\\FicheOeuvre");
}
// The names passed in bring their own leading dot: ".showarbo" is appended directly to the user's
// prefix.
QString userToken(const char *name)
{
    return kest::core::UserSettingsPrefix + QLatin1String(name);
}

// The rows of the vertical grid. A category has an empty field; parent names the
// category a row sits under.
struct GridRow {
    // Doubles as the column name of the row. Names that start with "cat" are taken for categories,
    // so a column with such a name could not be listed here.
    const char *name;
    const char *caption;
    // Empty for a top-level category. A parent is listed before its children, because
    // buildVerticalGrid adds the rows in this order.
    const char *parent;
    kest::ui::EditorKind kind = kest::ui::EditorKind::Auto;
    bool readOnly = false;
    const char *hint = nullptr;
    const char *format = nullptr;
};
using K = kest::ui::EditorKind;
// A row marked Lookup gets its list elsewhere: idsociete, idlanguage and the two persons in
// buildVerticalGrid, the fixed lists cwr_intendedpurpose, bltvr and workstatus in retranslate.
// Categories may nest, as cat1 does under catInfosRepart.
const GridRow kRows[] = {
    {"catGeneral", "Généralités", ""},
    {"idsociete", "Société", "catGeneral", K::Lookup},
    {"interprete", "Interprète(s)", "catGeneral"},
    {"nomauteurs", "Auteurs", "catGeneral"},
    {"territoire", "Territoires", "catGeneral"},
    {"cotage", "N° cotage", "catGeneral"},
    {"iswc", "ISWC", "catGeneral", K::Auto, true},
    {"duree", "Durée", "catGeneral", K::Time},
    {"datedepotsacem", "Date de dépôt", "catGeneral", K::DateTime},
    {"idimport", "N° import", "catGeneral", K::Integer},
    {"contrattiredufilm", "Tirée du film", "catGeneral"},
    {"fromalbum", "Tirée de l'album", "catGeneral"},
    {"idlanguage", "Langue", "catGeneral", K::Lookup},
    {"ismusiclibrary", "Librairie musicale", "catGeneral", K::Check},
    {"ud_tvl_idperson", "Responsable", "catGeneral", K::Lookup},
    {"ud_tvl_idpersonadmin", "Administrateur", "catGeneral", K::Lookup},
    {"catDepotSacem", "Dépôt SACEM", ""},
    {"partagedepcommephono", "Partage DE comme Phono", "catDepotSacem", K::Check},
    {"registerentirework", "Dépôt de l'intégralité de l'œuvre (EntireWork)", "catDepotSacem", K::Check},
    {"catInfosDecl", "Infos déclaration", ""},
    {"donotexport", "Ne pas exporter", "catInfosDecl", K::Check},
    {"alreadyregistered", "AlreadyRegistered", "catInfosDecl", K::Check, false,
     "In CWR will force record to be type REV instead of NWR"},
    {"depotsacem", "Commentaire dépôt", "catInfosDecl", K::Memo, false, "Comments added to registration (CWR and HRF2)"},
    {"genre", "Genre", "catInfosDecl"},
    {"cwr_intendedpurpose", "CWR : utilisation prévue", "catInfosDecl", K::Lookup},
    {"bltvr", "CWR : BLTVR", "catInfosDecl", K::Lookup},
    {"isseriousmusic", "Musique classique", "catInfosDecl", K::Check},
    {"libraryname", "Nom librairie", "catInfosDecl"},
    {"recordref", "Réf. album", "catInfosDecl"},
    {"catContrat", "Contrat", ""},
    {"datecontrat", "Date du (dernier) contrat", "catContrat", K::DateTime},
    {"datepremiercontrat", "Date du premier contrat", "catContrat", K::Date, false,
     "Ce champ se renseigne automatiquement"},
    {"contratarrangeurdetail", "Destination de l'arrangement", "catContrat"},
    {"contratdroitsetranger", "contratdroitsetranger", "catContrat", K::Number},
    {"date_premiereexploitation", "Date de première exploitation", "catContrat", K::Date},
    {"lieu_premiereexploitation", "Lieu de première exploitation", "catContrat"},
    {"catPartsAuteurs", "Parts auteurs", "catContrat"},
    {"sheetrateforcreators", "% partitions", "catPartsAuteurs", K::Number, false,
     "Part des droits graphiques revenant aux créateurs", "0.00 %"},
    {"licencerateforcreators", "% licences", "catPartsAuteurs", K::Number, false, nullptr, "0.00 %"},
    {"subpubrateforcreators", "% sous-édition", "catPartsAuteurs", K::Number, false, nullptr, "0.00 %"},
    {"otherrateforcreators", "% autres", "catPartsAuteurs", K::Number, false, nullptr, "0.00 %"},
    {"catDomainePublic", "Domaine public", ""},
    {"domainepublic", "Domaine public", "catDomainePublic", K::Check},
    {"dp_titre", "Titre de l'œuvre", "catDomainePublic"},
    {"dp_auteur", "Auteur(s)", "catDomainePublic"},
    {"catInfosRepart", "Informations répartition SACEM", ""},
    {"cat1", "1", "catInfosRepart"},
    {"reprole1", "Rôle", "cat1"},
    {"repnom1", "Nom", "cat1"},
    {"repipi1", "Code IPI", "cat1"},
    {"cat2", "2", "catInfosRepart"},
    {"reprole2", "Rôle", "cat2"},
    {"repnom2", "Nom", "cat2"},
    {"repipi2", "Code IPI", "cat2"},
    {"cat3", "3", "catInfosRepart"},
    {"reprole3", "Rôle", "cat3"},
    {"repnom3", "Nom", "cat3"},
    {"repipi3", "Code IPI", "cat3"},
    {"catHRF2", "HRF2", ""},
    {"numexporthrf2", "numexporthrf2", "catHRF2", K::Integer},
    {"causerejet", "causerejet", "catHRF2"},
    {"natsacem", "Nationalité SACEM", "catHRF2"},
    {"catSource", "Source de l'œuvre", ""},
    {"idthirdparty", "idThirdParty", "catSource", K::Integer},
    {"created", "Created", "catSource", K::DateTime, true},
    {"creator", "Creator", "catSource"},
    {"authorsfromrights", "Auteurs (reçu via des droits)", "catSource"},
    {"workstatus", "Statut de l'œuvre", "catSource", K::Lookup, true},
};

// Tells categories by their prefix: "catSource" is one, while "causerejet" starts with "cau" and
// stays a column.
bool isCategory(const GridRow &r)
{
    return QByteArray(r.name).startsWith("cat");
}

} // namespace

// ---------------------------------------------------------------- construction

TFFicheOeuvre *TFFicheOeuvre::Create(QWidget *AOwner, int AIdOeu)
{
    // Kind::Mdi makes the window delete itself on close, so callers must not delete it.
    auto *w = new TFFicheOeuvre(AOwner, AIdOeu, Kind::Mdi);
    kest::core::ShowMdiChild(w);
    return w;
}

// The window comes back unshown and does not delete itself; the caller shows it and frees it.
TFFicheOeuvre *TFFicheOeuvre::CreateNonMDI(QWidget *AOwner, int AIdOeu)
{
    return new TFFicheOeuvre(AOwner, AIdOeu, Kind::NonMdi);
}

// With Qt::Window a non-MDI window is a window of its own even though it has a parent. Without the
// flag it would be laid into the parent as a plain child widget.
TFFicheOeuvre::TFFicheOeuvre(QWidget *AOwner, int AIdOeu, Kind kind)
    : QWidget(AOwner, kind == Kind::NonMdi ? Qt::Window : Qt::WindowFlags())
    , m_kind(kind)
{
    setObjectName(kFormName);
    // A child window frees itself when closed; a modal caller frees its own window.
    setAttribute(Qt::WA_DeleteOnClose, kind == Kind::Mdi);
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;

    // The main query receives the work id; nothing is opened yet.
    qOeuvres = new PgQuery(cnx);
    qOeuvres->setSql(QStringLiteral("SELECT o.* FROM oeu o WHERE o.idoeu=:idoeu"));
    qOeuvres->setUpdatingTable(QStringLiteral("oeu"));
    qOeuvres->setKeyFields({QStringLiteral("idoeu")});
    qOeuvres->bind(QStringLiteral("idoeu"), AIdOeu);
    // The hooks hang on the query and not on the buttons, so a post runs them whether it comes
    // from a button, the vertical grid or the close question.
    qOeuvres->onNewRecord = [this](PgQuery &) { fetchServerDefaults(); };
    qOeuvres->beforePost = [this](PgQuery &) { beforePost(); };
    qOeuvres->afterPost = [this](PgQuery &) { afterPost(); };
    // The null test on the buttons matters because this hook is installed before buildHeader
    // creates them.
    qOeuvres->beforeEdit = [this](PgQuery &) {
        // The state changes once the hook returns: the buttons follow it now.
        for (QPushButton *b : {BSave, BCancel, BOk})
            if (b)
                b->setVisible(true);
    };
    dsOeuvres = new kest::db::DatasetModel(qOeuvres, this);
    connect(dsOeuvres, &kest::db::DatasetModel::postFailed, this, [](const QString &m) { Dialogs::error(m); });
    // The returned number is kept because the destructor needs it to take the listener off again.
    m_listener = qOeuvres->addListener([this](const kest::db::PgQueryChange &change) {
        if (change.kind == kest::db::PgQueryChange::Destroyed)
            return;
        // Every change of the dataset may start or end an edit, so visibility of the buttons and
        // the title are worked out anew each time.
        updateButtons();
        // While setField writes a value, the row change it causes comes back here; the flag stops
        // it from refilling the editors the user is typing in.
        if (!m_readingEditors && (change.kind == kest::db::PgQueryChange::Reset
                                  || change.kind == kest::db::PgQueryChange::RowChanged
                                  || change.kind == kest::db::PgQueryChange::Inserted))
            readEditors();
    });
    // A starting value only; FormCreate replaces it with the user's stored choice.
    RoyaltiesVGVisible = true;

    qud_amp_references = new PgQuery(cnx);
    qud_amp_references->setSql(QStringLiteral("SELECT * FROM ud_tvl_references WHERE idoeu=:idoeu ORDER BY idreference"));
    qud_amp_references->setUpdatingTable(QStringLiteral("ud_tvl_references"));
    qud_amp_references->setKeyFields({QStringLiteral("idreference")});
    // A support added in the grid is tied to the work here, as the grid has no column for idoeu.
    qud_amp_references->onNewRecord = [this](PgQuery &q) { q.setValue(QStringLiteral("idoeu"), IdOeu()); };
    dsud_amp_references = new kest::db::DatasetModel(qud_amp_references, this);
    connect(dsud_amp_references, &kest::db::DatasetModel::postFailed, this,
            [](const QString &m) { Dialogs::error(m); });

    // ---- layout
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("pnlHeader"));
    buildHeader(header);
    pcMain = new QTabWidget;
    pcMain->setObjectName(QStringLiteral("pcMain"));
    pcMain->setTabPosition(QTabWidget::South);
    auto page = [](const char *name) {
        auto *w = new QWidget;
        w->setObjectName(QLatin1String(name));
        return w;
    };
    tsGeneralites = buildGeneralites();
    // A page holding one widget, or several side by side or one above the other.
    auto fill = [](QWidget *page, std::initializer_list<QWidget *> widgets, Qt::Orientation orientation) {
        // The casts give both branches of the conditional one common type, the base class of the
        // two layouts.
        auto *l = orientation == Qt::Horizontal ? static_cast<QBoxLayout *>(new QHBoxLayout(page))
                                                : static_cast<QBoxLayout *>(new QVBoxLayout(page));
        l->setContentsMargins(2, 2, 2, 2);
        for (QWidget *w : widgets)
            l->addWidget(w, 1);
    };
    tsCodes = page("tsCodes");
    frmCodes = new TfrmFicheOeuvreCodes;
    fill(tsCodes, {frmCodes}, Qt::Vertical);
    tsNotes = buildNotes();
    tsDroits = page("tsDroits");
    frmDroits = new TfrmFicheOeuvreDroits;
    fill(tsDroits, {frmDroits}, Qt::Vertical);
    tsGroupesTags = page("tsGroupesTags");
    frmGroupes = new TfrmFicheOeuvreGroupe;
    frmTags = new TfrmFicheOeuTags;
    frmTags->setObjectName(QStringLiteral("frmTags"));
    fill(tsGroupesTags, {frmGroupes, frmTags}, Qt::Horizontal);
    tsExports = page("tsExports");
    frmExports = new TfrmFicheOeuvreExports;
    frmRetoursDepots = new TfrmFicheOeuvreRetoursDepots;
    fill(tsExports, {frmExports, frmRetoursDepots}, Qt::Vertical);
    tsSousTitres = page("tsSousTitres");
    frmSubtitles = new TfrmFicheOeuvreSubtitles;
    fill(tsSousTitres, {frmSubtitles}, Qt::Vertical);
    tsSupports = buildSupports();
    tsPubs = page("tsPubs");
    frmPubs = new TfrmFicheOeuvrePubs;
    fill(tsPubs, {frmPubs}, Qt::Vertical);
    tsFactures = page("tsFactures");
    frmFactures = new TfrmFicheOeuvreFactures;
    fill(tsFactures, {frmFactures}, Qt::Vertical);
    // Shown by the layout of a child window only.
    frmFactures->setVisible(false);
    // The order of this list is the order of the tabs. The texts stay empty until retranslate
    // fills them.
    for (QWidget *p : {tsGeneralites, tsCodes, tsNotes, tsDroits, tsGroupesTags, tsExports, tsSousTitres,
                       tsSupports, tsPubs, tsFactures})
        pcMain->addTab(p, QString());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(header);
    layout->addWidget(pcMain, 1);

    // The frames in the order of the close questions. A page instantiates its frames
    // in the order they are added here: the tags before the groups, the exports before
    // the returns. The frames of the first page are instantiated at the first showing.
    AddTabFrame(frmTags, tsGroupesTags);
    AddTabFrame(frmPubs, tsPubs);
    AddTabFrame(frmCodes, tsCodes);
    AddTabFrame(frmGroupes, tsGroupesTags);
    AddTabFrame(frmSubtitles, tsSousTitres);
    // Without a page a frame takes part in the keys and the close questions but is not
    // instantiated by pcMainChange; FormShow does that for these three.
    AddTabFrame(frmCopyright, nullptr);
    AddTabFrame(frmTagsGeneral, nullptr);
    AddTabFrame(frmRoyalties, nullptr);
    AddTabFrame(frmDroits, tsDroits);
    AddTabFrame(frmExports, tsExports);
    AddTabFrame(frmRetoursDepots, tsExports);
    AddTabFrame(frmFactures, tsFactures);

    // Connected after the tabs are added, because adding the first tab already changes the current
    // index and would call the handler too early.
    connect(pcMain, &QTabWidget::currentChanged, this,
            [this](int index) { detail::guarded([&] { pcMainChange(index); }); });

    // The layout that a child window of the main window has and a modal one has not.
    if (m_kind == Kind::Mdi) {
        setUpdatesEnabled(false);
        // Reveals for a child window what the constructor and buildVerticalGrid hide by default; a
        // modal window keeps it hidden.
        frmFactures->setVisible(true);
        vgOeuvre->setRowVisible(QStringLiteral("catDepotSacem"), true);
        vgOeuvre->setRowVisible(QStringLiteral("ud_tvl_idperson"), true);
        vgOeuvre->setRowVisible(QStringLiteral("ud_tvl_idpersonadmin"), true);
        setUpdatesEnabled(true);
    }

    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
    // Comes last because it reads the row into editors, keys the frames and sets their
    // preferences, so all of them must exist.
    FormCreate();
}

TFFicheOeuvre::~TFFicheOeuvre()
{
    // The channel is shared by all work windows and goes on sending after this one is gone.
    QObject::disconnect(mid_CopyrightPreview);
    if (qOeuvres)
        qOeuvres->removeListener(m_listener);
    // The views go before the models and the models before their queries.
    delete pcMain;
    pcMain = nullptr;
    delete dsOeuvres;
    delete dsud_amp_references;
    // Unlike the models, the queries were created without a parent and have to be freed by hand.
    delete qOeuvres;
    delete qud_amp_references;
}

void TFFicheOeuvre::buildHeader(QWidget *header)
{
    ETitre = new QLineEdit;
    ETitre->setObjectName(QStringLiteral("ETitre"));
    ECode = new QLineEdit;
    ECode->setObjectName(QStringLiteral("ECode"));
    // The code is shown but not typed here. It is still bound below, so that readEditors fills it.
    ECode->setReadOnly(true);
    BSave = new QPushButton;
    BSave->setObjectName(QStringLiteral("BSave"));
    BCancel = new QPushButton;
    BCancel->setObjectName(QStringLiteral("BCancel"));
    BOk = new QPushButton;
    BOk->setObjectName(QStringLiteral("BOk"));
    LIdOeu = new QLabel;
    LIdOeu->setObjectName(QStringLiteral("LIdOeu"));
    auto *lTitre = new QLabel;
    lTitre->setObjectName(QStringLiteral("lTitre"));
    auto *lCode = new QLabel;
    lCode->setObjectName(QStringLiteral("lCode"));
    auto *hl = new QHBoxLayout(header);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->addWidget(lTitre);
    hl->addWidget(ETitre, 3);
    hl->addWidget(lCode);
    hl->addWidget(ECode, 1);
    hl->addWidget(BSave);
    hl->addWidget(BCancel);
    hl->addWidget(BOk);
    hl->addWidget(LIdOeu);
    bindLineEdit(ETitre, QStringLiteral("titrelong"));
    bindLineEdit(ECode, QStringLiteral("cocv"));
    connect(BSave, &QPushButton::clicked, this, [this] { detail::guarded([this] { BSaveClick(); }); });
    connect(BOk, &QPushButton::clicked, this, [this] { detail::guarded([this] { BOkClick(); }); });
    connect(BCancel, &QPushButton::clicked, this, [this] { detail::guarded([this] { BCancelClick(); }); });
}

// Returns the window it opened, or nullptr. IdOeu gives 0 for a work that is still being inserted,
// so the payouts are verified only for a work already stored.
QWidget *TFFicheOeuvre::aVerifyPayoutsExecute()
{
    const int id = IdOeu();
    if (id <= 0)
        return nullptr;
    try {
        return kest::statements::TFVerifReversements::Create(nullptr, id);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return nullptr;
    }
}

// Opens the export window with this work preselected. w is declared outside the try block so that
// a failure halfway can close the window already shown; it is still null when the constructor
// itself threw.
QWidget *TFFicheOeuvre::aExportWorkExecute()
{
    using kest::exporting::TFExportCatalogueV3;
    TFExportCatalogueV3 *w = nullptr;
    try {
        w = new TFExportCatalogueV3(nullptr);
        kest::core::ShowMdiChild(w);
        w->BSelOeu->setChecked(true);
        // Checking a button from code emits no clicked signal, so its click handler is run by hand
        // to put the window in the mode for single works.
        w->BSelOeuClick(w->BSelOeu);
        w->lcbOeu->setValue(IdOeu());
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        if (w)
            w->close();
        return nullptr;
    }
    return w;
}

QWidget *TFFicheOeuvre::buildGeneralites()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsGeneralites"));

    BMenu = new QToolButton;
    BMenu->setObjectName(QStringLiteral("BMenu"));
    BMenu->setPopupMode(QToolButton::InstantPopup);
    pmMenu = new QMenu(this);
    pmMenu->setObjectName(QStringLiteral("pmMenu"));
    aVerifyPayouts = pmMenu->addAction(QString());
    aVerifyPayouts->setObjectName(QStringLiteral("aVerifyPayouts"));
    mGenerateDocuments = pmMenu->addMenu(QString());
    mGenerateDocuments->setObjectName(QStringLiteral("mGenerateDocuments"));
    aExportWork = pmMenu->addAction(QString());
    aExportWork->setObjectName(QStringLiteral("aExportWork"));
    connect(aVerifyPayouts, &QAction::triggered, this, [this] { aVerifyPayoutsExecute(); });
    connect(aExportWork, &QAction::triggered, this, [this] { aExportWorkExecute(); });
    // The submenu is filled each time it is about to open, so a template added in the meantime
    // appears without reopening the window.
    connect(mGenerateDocuments, &QMenu::aboutToShow, this,
            [this] { detail::guarded([this] { mGenerateDocumentsPopup(); }); });
    // One connection on the menu serves all its entries, however often they are rebuilt; the entry
    // clicked carries its template in its data.
    connect(mGenerateDocuments, &QMenu::triggered, this,
            [this](QAction *item) { detail::guarded([this, item] { mGenerateDocumentsItemClick(item); }); });
    BMenu->setMenu(pmMenu);
    kest::ui::enableWithItems(BMenu);

    pcGeneral = new QTabWidget;
    pcGeneral->setObjectName(QStringLiteral("pcGeneral"));
    pcGeneral->setTabPosition(QTabWidget::South);
    tsDetail = new QWidget;
    tsDetail->setObjectName(QStringLiteral("tsDetail"));
    tsArborescence = new QWidget;
    tsArborescence->setObjectName(QStringLiteral("tsArborescence"));
    frmArbo = new TfrmArboOeuvre;
    auto *al = new QVBoxLayout(tsArborescence);
    al->setContentsMargins(0, 0, 0, 0);
    al->addWidget(frmArbo);
    tsTags = new QWidget;
    tsTags->setObjectName(QStringLiteral("tsTags"));
    vgOeuvre = new VerticalGrid;
    vgOeuvre->setObjectName(QStringLiteral("vgOeuvre"));
    vgOeuvre->setRowHeaderWidth(256);
    // Binds the grid to dsOeuvres, which the constructor therefore creates before it builds any
    // page.
    buildVerticalGrid();
    auto *dl = new QVBoxLayout(tsDetail);
    dl->setContentsMargins(0, 0, 0, 0);
    dl->addWidget(vgOeuvre);
    pcGeneral->addTab(tsDetail, QString());
    pcGeneral->addTab(tsArborescence, QString());
    pcGeneral->addTab(tsTags, QString());
    // A second tag frame, apart from frmTags on the page of groups and tags. The different object
    // names tell the two apart.
    frmTagsGeneral = new TfrmFicheOeuTags;
    frmTagsGeneral->setObjectName(QStringLiteral("frmTagsGeneral"));
    {
        auto *tl = new QVBoxLayout(tsTags);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->addWidget(frmTagsGeneral);
    }

    MObservations = new QPlainTextEdit;
    MObservations->setObjectName(QStringLiteral("MObservations"));
    MObservations->setMaximumHeight(90);
    // The same column is also bound to MNotesObservations on the notes page; setField keeps the
    // two texts equal while one is typed in.
    bindMemo(MObservations, QStringLiteral("observations"));

    auto *left = new QWidget;
    auto *ll = new QVBoxLayout(left);
    ll->setContentsMargins(0, 0, 0, 0);
    auto *menuRow = new QHBoxLayout;
    menuRow->addWidget(BMenu);
    menuRow->addStretch(1);
    ll->addLayout(menuRow);
    ll->addWidget(pcGeneral, 1);
    ll->addWidget(MObservations);

    frmCopyright = new TfrmFicheOeuvreCopyright11;
    frmRoyalties = new TfrmFicheOeuvreRoyalties;
    grpCopyright = new QGroupBox;
    grpCopyright->setObjectName(QStringLiteral("grpCopyright"));
    auto *cl = new QVBoxLayout(grpCopyright);
    cl->setContentsMargins(2, 2, 2, 2);
    cl->addWidget(frmCopyright);
    grpRoyalties = new QGroupBox;
    grpRoyalties->setObjectName(QStringLiteral("grpRoyalties"));
    auto *rl = new QVBoxLayout(grpRoyalties);
    rl->setContentsMargins(2, 2, 2, 2);
    auto *buttons = new QHBoxLayout;
    // Creates a button in the member passed by reference and connects it to a method of this
    // class. The method pointer is captured by value, because the connection outlives this
    // lambda's call.
    auto tool = [this, buttons](QToolButton *&b, const char *name, void (TFFicheOeuvre::*handler)()) {
        b = new QToolButton;
        b->setObjectName(QLatin1String(name));
        buttons->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, handler] { detail::guarded([&] { (this->*handler)(); }); });
    };
    tool(BCreateContract, "BCreateContract", &TFFicheOeuvre::BCreateContractClick);
    tool(BHideVG, "BHideVG", &TFFicheOeuvre::BHideVGClick);
    tool(BShowVG, "BShowVG", &TFFicheOeuvre::BShowVGClick);
    tool(BGroupByDescription, "BGroupByDescription", &TFFicheOeuvre::BGroupByDescriptionClick);
    buttons->addStretch(1);
    rl->addLayout(buttons);
    rl->addWidget(frmRoyalties, 1);
    // Needs BCreateContract and frmCopyright, both created above. FormCreate calls it again once
    // the preview signal has its receiver.
    updateEntryPoints();
    connect(&kest::core::RecordFormRegistry::instance(), &kest::core::RecordFormRegistry::registrationChanged, this,
            [this] { updateEntryPoints(); });

    SplitterRights = new QSplitter(Qt::Vertical);
    SplitterRights->setObjectName(QStringLiteral("SplitterRights"));
    SplitterRights->addWidget(grpCopyright);
    SplitterRights->addWidget(grpRoyalties);
    auto *main = new QSplitter(Qt::Horizontal);
    main->setObjectName(QStringLiteral("SplitterGeneral"));
    main->addWidget(left);
    main->addWidget(SplitterRights);
    // The left side keeps stretch factor 0, so a wider window gives its extra room to the rights
    // on the right.
    main->setStretchFactor(1, 2);
    main->setSizes({420, 900});
    auto *pl = new QVBoxLayout(page);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->addWidget(main);
    return page;
}

QWidget *TFFicheOeuvre::buildNotes()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsNotes"));
    auto label = [](const char *name) {
        auto *l = new QLabel;
        l->setObjectName(QLatin1String(name));
        return l;
    };
    MNotesSousEditeurs = new QPlainTextEdit;
    MNotesSousEditeurs->setObjectName(QStringLiteral("MNotesSousEditeurs"));
    MNotesObservations = new QPlainTextEdit;
    MNotesObservations->setObjectName(QStringLiteral("MNotesObservations"));
    RTFNotes = new QTextEdit;
    RTFNotes->setObjectName(QStringLiteral("RTFNotes"));
    RTFNotes->setAcceptRichText(true);
    MLyrics = new QPlainTextEdit;
    MLyrics->setObjectName(QStringLiteral("MLyrics"));
    ENotesDecompte = new QLineEdit;
    ENotesDecompte->setObjectName(QStringLiteral("ENotesDecompte"));
    bindMemo(MNotesSousEditeurs, QStringLiteral("notes_soused"));
    bindMemo(MNotesObservations, QStringLiteral("observations"));
    bindMemo(MLyrics, QStringLiteral("lyrics"));
    bindLineEdit(ENotesDecompte, QStringLiteral("notesdecompte"));
    // The rich text is not among the bound editors: its column holds a blob that must be
    // converted, so typing only raises a flag and beforePost writes the column.
    connect(RTFNotes->document(), &QTextDocument::contentsChanged, this, [this] {
        // readRtf changes the document too and fires this signal; the flag keeps a mere load from
        // counting as typing.
        if (m_readingEditors || !qOeuvres->isActive() || qOeuvres->recordCount() == 0)
            return;
        // The blob is written again only when the user changed the text; the
        // conversion happens once, when the row is posted.
        m_rtfEdited = true;
        detail::guarded([this] {
            // Puts the row in edit although no column has changed yet, which brings up the save
            // buttons. A row already in edit or insert needs nothing more.
            if (qOeuvres->state() == DatasetState::Browse)
                qOeuvres->edit();
        });
    });

    // The rich text's own styles: bold, italic, underline on the selection.
    auto *styles = new QHBoxLayout;
    styles->setContentsMargins(0, 0, 0, 0);
    styles->addWidget(label("lCommentaires"));
    styles->addStretch(1);
    // Each style pairs a function that sets it with one that reads it back. The letters are the
    // French initials of the hints given in retranslate: Gras, Italique, Souligné.
    const struct {
        const char *name;
        const char *glyph;
        std::function<void(QTextCharFormat &, bool)> apply;
        std::function<bool(const QTextCharFormat &)> read;
    } kinds[] = {
        {"BRtfBold", "G", [](QTextCharFormat &f, bool on) { f.setFontWeight(on ? QFont::Bold : QFont::Normal); },
         [](const QTextCharFormat &f) { return f.fontWeight() >= QFont::Bold; }},
        {"BRtfItalic", "I", [](QTextCharFormat &f, bool on) { f.setFontItalic(on); },
         [](const QTextCharFormat &f) { return f.fontItalic(); }},
        {"BRtfUnderline", "S", [](QTextCharFormat &f, bool on) { f.setFontUnderline(on); },
         [](const QTextCharFormat &f) { return f.fontUnderline(); }},
    };
    for (const auto &k : kinds) {
        auto *b = new QToolButton;
        b->setObjectName(QLatin1String(k.name));
        b->setText(QLatin1String(k.glyph));
        b->setCheckable(true);
        b->setAutoRaise(true);
        styles->addWidget(b);
        // Copied out of the local array, which is gone when the connected lambdas run.
        const auto apply = k.apply;
        const auto read = k.read;
        connect(b, &QToolButton::clicked, this, [this, apply](bool on) {
            // The format starts empty and receives one property, so merging it leaves the others
            // alone: bold applied to italic text keeps the italic.
            QTextCharFormat f;
            apply(f, on);
            RTFNotes->mergeCurrentCharFormat(f);
            RTFNotes->setFocus();
        });
        // The button follows the text under the caret. setChecked emits no clicked signal, so this
        // does not apply the style again.
        connect(RTFNotes, &QTextEdit::currentCharFormatChanged, b,
                [b, read](const QTextCharFormat &f) { b->setChecked(read(f)); });
    }

    auto *group = new QWidget;
    auto *gl = new QVBoxLayout(group);
    gl->setContentsMargins(0, 0, 0, 0);
    gl->addWidget(label("lNotesObservations"));
    gl->addWidget(MNotesObservations, 1);
    gl->addLayout(styles);
    gl->addWidget(RTFNotes, 2);
    auto *lyrics = new QWidget;
    auto *lyl = new QVBoxLayout(lyrics);
    lyl->setContentsMargins(0, 0, 0, 0);
    lyl->addWidget(label("lLyrics"));
    lyl->addWidget(MLyrics, 1);
    auto *side = new QSplitter(Qt::Horizontal);
    side->addWidget(group);
    side->addWidget(lyrics);
    auto *pl = new QVBoxLayout(page);
    pl->addWidget(label("lNotesSousEditeurs"));
    pl->addWidget(MNotesSousEditeurs);
    pl->addWidget(side, 1);
    pl->addWidget(label("lNotesDecompte"));
    pl->addWidget(ENotesDecompte);
    return page;
}

QWidget *TFFicheOeuvre::buildSupports()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsSupports"));
    gSupports = new kest::ui::DataGrid;
    gSupports->setObjectName(QStringLiteral("gSupports"));
    gSupports->setModel(dsud_amp_references);
    gSupports->setKeyField(QStringLiteral("idreference"));
    gSupports->setEditable(true);
    kest::ui::GridNavigator *nav = gSupports->navigator();
    // All standard buttons are hidden first and five are then shown by name, so a further button
    // of the navigator stays hidden until it is listed here.
    for (int b = 0; b < kest::ui::GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, false);
    for (int b : {int(kest::ui::GridNavigator::Insert), int(kest::ui::GridNavigator::Delete),
                  int(kest::ui::GridNavigator::Post), int(kest::ui::GridNavigator::Cancel),
                  int(kest::ui::GridNavigator::Refresh)})
        nav->setButtonVisible(b, true);
    detail::bindNavigator(gSupports, dsud_amp_references, [this] {
        if (qud_amp_references->isActive())
            qud_amp_references->refresh();
    });
    // A new support is added through the grid's appendRecord, and only on an open query;
    // FormCreate opens it after the pages are built.
    nav->setStandardAction(kest::ui::GridNavigator::Insert, [this] {
        if (qud_amp_references->isActive())
            gSupports->appendRecord();
    });
    nav->show();
    auto *pl = new QVBoxLayout(page);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->addWidget(gSupports);
    return page;
}

void TFFicheOeuvre::buildVerticalGrid()
{
    vgOeuvre->beginUpdate();
    for (const GridRow &r : kRows) {
        if (isCategory(r)) {
            // Categories get an empty caption here because retranslate captions every entry of
            // kRows, categories included.
            vgOeuvre->addCategory(QLatin1String(r.name), QString(), QLatin1String(r.parent));
            continue;
        }
        VerticalGrid::Row row;
        row.name = QLatin1String(r.name);
        row.field = row.name;
        row.edit.kind = r.kind;
        row.readOnly = r.readOnly;
        row.edit.readOnly = r.readOnly;
        if (r.format)
            row.edit.displayFormat = QString::fromUtf8(r.format);
        vgOeuvre->addRow(row, QLatin1String(r.parent));
    }
    // The row is fetched as a copy, given its list and handed back with setRowEdit; changing the
    // copy alone would have no effect.
    auto lookup = [this](const QString &row, QAbstractItemModel *model, const QString &key, const QString &display) {
        VerticalGrid::Row r = vgOeuvre->row(row);
        r.edit.kind = kest::ui::EditorKind::Lookup;
        r.edit.lookup = kest::ui::LookupList::fromModel(model, key, display);
        r.edit.nullText = QString();
        vgOeuvre->setRowEdit(row, r.edit);
    };
    auto shared = [this](PgQuery *q) {
        // The model belongs to this window and the query to the data module. Being read-only, the
        // model cannot change the common list from a drop-down.
        auto *m = new kest::db::DatasetModel(q, this);
        m->setEditable(false);
        return m;
    };
    lookup(QStringLiteral("idsociete"), shared(kest::core::DM->qSocietes), QStringLiteral("idsociete"),
           QStringLiteral("nom"));
    lookup(QStringLiteral("idlanguage"), shared(kest::core::DM->qLanguages), QStringLiteral("idlanguage"),
           QStringLiteral("name_en"));
    // One model serves both person rows, since they choose from the same list.
    auto *persons = shared(kest::core::DM->qud_amp_persons);
    lookup(QStringLiteral("ud_tvl_idperson"), persons, QStringLiteral("idperson"), QStringLiteral("initials"));
    lookup(QStringLiteral("ud_tvl_idpersonadmin"), persons, QStringLiteral("idperson"), QStringLiteral("initials"));
    vgOeuvre->setCategoryExpanded(QStringLiteral("catHRF2"), false);
    // Shown by the layout of a child window of the main window only.
    vgOeuvre->setRowVisible(QStringLiteral("catDepotSacem"), false);
    vgOeuvre->setRowVisible(QStringLiteral("ud_tvl_idperson"), false);
    vgOeuvre->setRowVisible(QStringLiteral("ud_tvl_idpersonadmin"), false);
    vgOeuvre->endUpdate();
    // Binding waits until the rows and their visibility are settled. The work is selected by its
    // id, so it is row 0.
    vgOeuvre->bindToModel(dsOeuvres, 0);
}

void TFFicheOeuvre::retranslate()
{
    // Must bear being run repeatedly: the constructor, FormCreate and each language change call
    // it.
    SetCaption();
    const struct {
        QWidget *page;
        const char *name;
        const char *caption;
    } tabs[] = {{tsGeneralites, "tsGeneralites", "Généralités"}, {tsCodes, "tsCodes", "Codes"},
                {tsNotes, "tsNotes", "Notes"},                  {tsDroits, "tsDroits", "Droits"},
                {tsGroupesTags, "tsGroupesTags", "Groupes et tags"},
                {tsExports, "tsExports", "Exports et retours"},  {tsSousTitres, "tsSousTitres", "Sous-titres"},
                {tsSupports, "tsSupports", "Supports"},         {tsPubs, "tsPubs", "Pubs"},
                {tsFactures, "tsFactures", "Factures"}};
    for (const auto &t : tabs)
        pcMain->setTabText(pcMain->indexOf(t.page), ft(QLatin1String(t.name), QStringLiteral("Caption"), t.caption));
    // These indexes follow the order in which buildGeneralites adds the three tabs.
    pcGeneral->setTabText(0, ft(QStringLiteral("tsDetail"), QStringLiteral("Caption"), "Détail"));
    pcGeneral->setTabText(1, ft(QStringLiteral("tsArborescence"), QStringLiteral("Caption"), "Arborescence"));
    pcGeneral->setTabText(2, ft(QStringLiteral("tsTags"), QStringLiteral("Caption"), "Tags"));

    // The two labels are local to buildHeader and are found again by object name. The result is
    // used unchecked, so those names must not change on one side only.
    findChild<QLabel *>(QStringLiteral("lTitre"))->setText(ft(QStringLiteral("lTitre"), QStringLiteral("Caption"), "Titre"));
    findChild<QLabel *>(QStringLiteral("lCode"))->setText(ft(QStringLiteral("lCode"), QStringLiteral("Caption"), "Code"));
    BSave->setText(ft(QStringLiteral("BSave"), QStringLiteral("Caption"), "Enregistrer"));
    BSave->setToolTip(ft(QStringLiteral("BSave"), QStringLiteral("Hint"), "Enregistrer sans fermer"));
    BCancel->setText(ft(QStringLiteral("BCancel"), QStringLiteral("Caption"), "Annuler"));
    BOk->setText(ft(QStringLiteral("BOk"), QStringLiteral("Caption"), "Ok"));
    BMenu->setText(ft(QStringLiteral("BMenu"), QStringLiteral("Caption"), "Menu"));
    aVerifyPayouts->setText(ft(QStringLiteral("aVerifyPayouts"), QStringLiteral("Caption"), "Verify payouts"));
    mGenerateDocuments->setTitle(ft(QStringLiteral("mGenerateDocuments"), QStringLiteral("Caption"), "Générer des documents"));
    aExportWork->setText(ft(QStringLiteral("aExportWork"), QStringLiteral("Caption"), "Exporter l'œuvre"));
    grpCopyright->setTitle(ft(QStringLiteral("grpCopyright"), QStringLiteral("Caption"), "Copyright"));
    grpRoyalties->setTitle(ft(QStringLiteral("grpRoyalties"), QStringLiteral("Caption"), "Royalties"));
    BCreateContract->setText(
        ft(QStringLiteral("BCreateContract"), QStringLiteral("Caption"), "Créer un contrat à partir des royalties de cette oeuvre"));
    BHideVG->setText(ft(QStringLiteral("BHideVG"), QStringLiteral("Caption"), "Masquer la grille verticale"));
    BShowVG->setText(ft(QStringLiteral("BShowVG"), QStringLiteral("Caption"), "Montrer la grille verticale"));
    BGroupByDescription->setText(ft(QStringLiteral("BGroupByDescription"), QStringLiteral("Caption"), "Grouper par descriptions"));
    const struct {
        const char *name;
        const char *caption;
    } labels[] = {{"lNotesSousEditeurs", "Notes s/s éditeurs"}, {"lNotesObservations", "Notes / observations"},
                  {"lCommentaires", "Commentaires"},           {"lLyrics", "Lyrics / paroles"},
                  {"lNotesDecompte", "Notes décomptes"}};
    for (const auto &l : labels)
        if (auto *w = findChild<QLabel *>(QLatin1String(l.name)))
            w->setText(ft(QLatin1String(l.name), QStringLiteral("Caption"), l.caption));
    const struct {
        const char *name;
        const char *hint;
    } styleHints[] = {{"BRtfBold", "Gras"}, {"BRtfItalic", "Italique"}, {"BRtfUnderline", "Souligné"}};
    for (const auto &h : styleHints)
        if (auto *b = findChild<QToolButton *>(QLatin1String(h.name)))
            b->setToolTip(ft(QLatin1String(h.name), QStringLiteral("Hint"), h.hint));

    // Each row is looked up as "vg_" and its name, for example vg_iswc. A row without a hint gets
    // an empty one and causes no lookup for it.
    for (const GridRow &r : kRows)
        vgOeuvre->setRowCaption(QLatin1String(r.name), ft(QStringLiteral("vg_") + QLatin1String(r.name), QStringLiteral("Caption"), r.caption),
                                r.hint ? ft(QStringLiteral("vg_") + QLatin1String(r.name), QStringLiteral("Hint"), r.hint)
                                       : QString());
    // Fixed lists carry their texts inside the items, so a language change replaces the whole list
    // and not just the captions.
    auto items = [this](const QString &row, const QList<kest::ui::LookupItem> &list, const QString &nullText = {}) {
        VerticalGrid::Row r = vgOeuvre->row(row);
        r.edit.kind = kest::ui::EditorKind::Lookup;
        r.edit.lookup = kest::ui::LookupList::fromItems(list);
        r.edit.nullText = nullText;
        vgOeuvre->setRowEdit(row, r.edit);
    };
    // The stored value is the three-letter code; only the text beside it changes with the
    // language.
    items(QStringLiteral("cwr_intendedpurpose"),
          {{QStringLiteral("COM"), foText("Purpose_COM", "Publicité / Jingle / Trailer")},
           {QStringLiteral("FIL"), foText("Purpose_FIL", "Film")},
           {QStringLiteral("GEN"), foText("Purpose_GEN", "Général")},
           {QStringLiteral("LIB"), foText("Purpose_LIB", "Librairie")},
           {QStringLiteral("MUL"), foText("Purpose_MUL", "Multimedia")},
           {QStringLiteral("RAD"), foText("Purpose_RAD", "Radio")},
           {QStringLiteral("TEL"), foText("Purpose_TEL", "Télévision")},
           {QStringLiteral("THR"), foText("Purpose_THR", "Théâtre")},
           {QStringLiteral("VID"), foText("Purpose_VID", "Vidéo")}});
    items(QStringLiteral("bltvr"), {{QStringLiteral("B"), QStringLiteral("Background")},
                                    {QStringLiteral("L"), QStringLiteral("Logo")},
                                    {QStringLiteral("T"), QStringLiteral("Theme")},
                                    {QStringLiteral("V"), QStringLiteral("Visual")},
                                    {QStringLiteral("R"), QStringLiteral("Rolled-up cues")}});
    // The column stores the number. 4 is the status ApplyStatusLayout tests for, and a work
    // without a status reads as "Normal".
    items(QStringLiteral("workstatus"),
          {{1, foText("Status_1", "Perdue")},
           {2, foText("Status_2", "En attente d'import")},
           {3, foText("Status_3", "OffGrid")},
           {4, foText("Status_4", "Modèle")}},
          foText("Status_Null", "Normal"));

    const struct {
        const char *field;
        const char *caption;
    } supports[] = {{"reftype", "Type"}, {"reference", "Référence"}, {"producer", "Producteur"}, {"storage", "Stockage"}};
    // The columns are set at the end of FormCreate, so on the first call from the constructor none
    // is found and the captions wait for the second call.
    for (const auto &s : supports)
        if (gSupports->columnOf(QLatin1String(s.field)) >= 0)
            gSupports->setColumnCaption(QLatin1String(s.field),
                                        ft(QStringLiteral("gSupports_") + QLatin1String(s.field), QStringLiteral("Caption"), s.caption));
}

// ---------------------------------------------------------------- editors bound to the row

void TFFicheOeuvre::setField(const QString &field, const QVariant &value, QWidget *source)
{
    // Without a current row there is nowhere to write, and what was typed is dropped.
    if (!qOeuvres->isActive() || qOeuvres->recordCount() == 0)
        return;
    // A column the result does not have is passed over, so an editor may be bound to a field the
    // table lacks.
    const int column = qOeuvres->fieldIndex(field);
    if (column < 0)
        return;
    // Raised before the write, because setData makes the listener fire at once. recNo counts from
    // 1 and model rows from 0, so record 1 is written as row 0.
    m_readingEditors = true;
    // A refused value is told by the model's postFailed.
    dsOeuvres->setData(dsOeuvres->index(qOeuvres->recNo() - 1, column), value, Qt::EditRole);
    // Another editor of the same field (the observations have two) follows at once.
    const QString text = value.toString();
    for (const BoundEditor &e : std::as_const(m_editors)) {
        // The editor typed in is skipped: setting its text again would move the caret.
        if (!e.widget || e.widget == source || e.field != field)
            continue;
        // Compared first so that a field already showing the value is not touched.
        if (auto *line = qobject_cast<QLineEdit *>(e.widget.data()); line && line->text() != text)
            line->setText(text);
        else if (auto *memo = qobject_cast<QPlainTextEdit *>(e.widget.data()); memo && memo->toPlainText() != text)
            memo->setPlainText(text);
    }
    m_readingEditors = false;
}

// textEdited fires for typing and not for setText, so this binding needs no test of
// m_readingEditors, unlike bindMemo.
void TFFicheOeuvre::bindLineEdit(QLineEdit *edit, const QString &field)
{
    m_editors.append({edit, field});
    connect(edit, &QLineEdit::textEdited, this,
            [this, edit, field](const QString &text) { setField(field, text, edit); });
}

void TFFicheOeuvre::bindMemo(QPlainTextEdit *memo, const QString &field)
{
    m_editors.append({memo, field});
    // textChanged fires for text set from code as well; without the test, filling the memo in
    // readEditors would write back to the row and put it in edit.
    connect(memo, &QPlainTextEdit::textChanged, this, [this, memo, field] {
        if (!m_readingEditors)
            setField(field, memo->toPlainText(), memo);
    });
}

void TFFicheOeuvre::readEditors()
{
    const bool hasRow = qOeuvres->isActive() && qOeuvres->recordCount() > 0;
    m_readingEditors = true;
    for (const BoundEditor &e : std::as_const(m_editors)) {
        if (!e.widget)
            continue;
        // Without a row every editor is emptied, so nothing remains from a work shown before.
        const QString text = hasRow ? qOeuvres->field(e.field).asString() : QString();
        if (auto *line = qobject_cast<QLineEdit *>(e.widget.data())) {
            // The column's own length, so that nothing typed is cut when it is saved.
            if (qOeuvres->isActive() && qOeuvres->fieldIndex(e.field) >= 0)
                kest::ui::limitTextLength(line, qOeuvres->field(e.field).maxLength());
            if (line->text() != text)
                line->setText(text);
        } else if (auto *memo = qobject_cast<QPlainTextEdit *>(e.widget.data())) {
            // An equal text is left alone, since setting it would throw away the caret and the
            // undo steps of the memo.
            if (memo->toPlainText() != text)
                memo->setPlainText(text);
        }
    }
    m_readingEditors = false;
    // Formatted text the user has typed is not in the row until the post, so reading the stored
    // blob now would overwrite it.
    if (!m_rtfEdited)
        readRtf();
    LIdOeu->setText(hasRow && !qOeuvres->field(QStringLiteral("idoeu")).isNull()
                        ? QString::number(qOeuvres->field(QStringLiteral("idoeu")).asInteger())
                        : QString());
}

void TFFicheOeuvre::readRtf()
{
    const bool hasRow = qOeuvres->isActive() && qOeuvres->recordCount() > 0;
    // Null and empty blobs compare equal as byte arrays, so the test below also compares isNull to
    // notice a change from one to the other.
    const QByteArray stored = hasRow ? qOeuvres->value(QStringLiteral("rtfnotes")).toByteArray() : QByteArray();
    // Other fields change far more often than the notes: read them only when they differ.
    if (m_rtfRead && stored == m_rtfStored && stored.isNull() == m_rtfStored.isNull())
        return;
    // Clearing this flag elsewhere forces the next read. After a cancel the stored blob is
    // unchanged while the document still shows the dropped text, so the comparison alone would
    // skip the reload.
    m_rtfRead = true;
    m_readingEditors = true;
    m_rtfStored = stored;
    // Loading fires contentsChanged, which is why m_readingEditors is raised around it.
    kest::text::readRtf(stored, RTFNotes->document());
    m_rtfEdited = false;
    m_readingEditors = false;
}

// Called for each change of the dataset: the three buttons show only while something is pending,
// and the title follows the id and the title column. The null test covers changes that come before
// buildHeader.
void TFFicheOeuvre::updateButtons()
{
    const bool pending = HasPendingEdits();
    for (QPushButton *b : {BSave, BCancel, BOk})
        if (b)
            b->setVisible(pending);
    SetCaption();
}

// ---------------------------------------------------------------- creation handler

void TFFicheOeuvre::FormCreate()
{
    // The work row, and the layout by status for a child window.
    qOeuvres->open();
    readEditors();
    // A modal window keeps all its pages whatever the status of the work.
    if (m_kind == Kind::Mdi)
        ApplyStatusLayout();
    // The frames learn the work id (0 without a row).
    m_frames.keyFrames(IdOeu());
    SetCaption();
    // Preferences of the user.
    // The rights tab's template outlives the window: it is stored at close.
    frmDroits->Template = kest::core::ReadUserConfigString(kActiveRightsTemplate);
    // The frame needs a template name, so an empty or missing preference falls back to "default".
    if (frmDroits->Template.isEmpty())
        frmDroits->Template = QStringLiteral("default");
    // A missing value differs from a stored false: a user who never chose sees the vertical grid,
    // one who hid it does not.
    RoyaltiesVGVisible = kest::core::UserConfigValueExists(kRoyaltiesVGVisible)
                             ? kest::core::ReadUserConfigBool(kRoyaltiesVGVisible)
                             : true;
    // Here a missing value means ungrouped, the opposite default of the setting above.
    if (kest::core::UserConfigValueExists(groupByDescriptionValue())
        && kest::core::ReadUserConfigBool(groupByDescriptionValue()))
        frmRoyalties->SetGroupByDescription(true);
    else
        frmRoyalties->SetGroupByDescription(false);
    // The royalties area.
    LayoutRoyaltiesArea();
    // The work tree: the main connection, the rights holders and the third parties.
    frmArbo->initializeFrame(kest::core::DM->PgConnection1, kest::core::DM->dsluAdRoy,
                             kest::core::DM->dsThirdParty);
    // This window opens the previews its frames ask for.
    connect(this, &TFFicheOeuvre::copyrightPreviewOpened, this, [](int idoeu, int idthirdparty) {
        detail::guarded([&] { kest::core::ShowMdiChild(new TFCopyrightPreview(nullptr, idoeu, idthirdparty)); });
    });
    // Repeated because the signal has just got its receiver: the same check made in
    // buildGeneralites found none.
    updateEntryPoints();
    // Copyright-preview requests.
    mid_CopyrightPreview = connect(&CopyrightPreviewChannel::instance(), &CopyrightPreviewChannel::message, this,
                                   [this](QObject *sender, const TCopyrightPreview &request) {
                                       // Only the window holding the sending frame answers.
                                       if (m_frames.frames().contains(sender))
                                           CopyrightPreview(request);
                                   });
    // The supports.
    qud_amp_references->bind(QStringLiteral("idoeu"), IdOeu());
    // The id is bound before the query opens, so the first read already brings the supports of
    // this work.
    qud_amp_references->open();
    QList<kest::ui::ColumnDef> supports;
    for (const char *field : {"reftype", "reference", "producer", "storage"}) {
        kest::ui::ColumnDef d;
        d.field = QLatin1String(field);
        // The type holds short words and gets 90 pixels, the other three columns 200.
        d.width = d.field == u"reftype" ? 90 : 200;
        supports << d;
    }
    // Index 0 is reftype because it comes first in the list above; moving it there would put this
    // drop-down on another column.
    supports[0].edit.kind = kest::ui::EditorKind::Combo;
    supports[0].edit.lookup = kest::ui::LookupList::fromItems({{QStringLiteral("Bande"), QStringLiteral("Bande")},
                                                               {QStringLiteral("CD"), QStringLiteral("CD")},
                                                               {QStringLiteral("DVD"), QStringLiteral("DVD")},
                                                               {QStringLiteral("DAT"), QStringLiteral("DAT")}});
    // The four types are suggestions, and another one can be typed.
    supports[0].edit.lookup.freeText = true;
    gSupports->setColumns(supports, true);
    retranslate();
}

// A template, status 4, keeps the general page and the notes and loses the other tabs, the menu,
// the tree and two categories. A work without a row or without a status counts as an ordinary one.
void TFFicheOeuvre::ApplyStatusLayout()
{
    const bool isTemplate = qOeuvres->isActive() && qOeuvres->recordCount() > 0
                            && !qOeuvres->field(QStringLiteral("workstatus")).isNull()
                            && qOeuvres->field(QStringLiteral("workstatus")).asInteger() == 4;
    for (QWidget *page : {tsCodes, tsDroits, tsGroupesTags, tsSupports, tsPubs, tsFactures, tsExports, tsSousTitres})
        pcMain->setTabVisible(pcMain->indexOf(page), !isTemplate);
    BMenu->setVisible(!isTemplate);
    // FormShow checks this visibility before it returns to the tree, so a template does not open
    // on a hidden tab.
    pcGeneral->setTabVisible(pcGeneral->indexOf(tsArborescence), !isTemplate);
    vgOeuvre->setRowVisible(QStringLiteral("catInfosRepart"), !isTemplate);
    vgOeuvre->setRowVisible(QStringLiteral("catInfosDecl"), !isTemplate);
    vgOeuvre->setRowVisible(QStringLiteral("catHRF2"), true);
}

void TFFicheOeuvre::LayoutRoyaltiesArea()
{
    vgOeuvre->setRowVisible(QStringLiteral("catHRF2"), true);
    // The member RoyaltiesVGVisible decides all three: grid shown means the hide button is
    // offered, grid hidden means the show button, never both.
    frmRoyalties->SetVerticalGridVisible(RoyaltiesVGVisible);
    BHideVG->setVisible(RoyaltiesVGVisible);
    BShowVG->setVisible(!RoyaltiesVGVisible);
}

// Gives "12 - Title" for work 12, "12 - NEW" while it is being inserted, and the plain form title
// when no row is open. A null id is shown as 0.
void TFFicheOeuvre::SetCaption()
{
    if (!qOeuvres)
        return;
    const int id = qOeuvres->isActive() && qOeuvres->recordCount() > 0
                           && !qOeuvres->field(QStringLiteral("idoeu")).isNull()
                       ? qOeuvres->field(QStringLiteral("idoeu")).asInteger()
                       : 0;
    if (qOeuvres->state() == DatasetState::Insert)
        setWindowTitle(QString::number(id) + QStringLiteral(" - NEW"));
    else if (qOeuvres->isActive() && qOeuvres->recordCount() > 0)
        setWindowTitle(QStringLiteral("%1 - %2").arg(id).arg(qOeuvres->field(QStringLiteral("titrelong")).asString()));
    else
        setWindowTitle(ft(kFormName, QStringLiteral("Caption"), "Fiche œuvre"));
}

// ---------------------------------------------------------------- the work row

int TFFicheOeuvre::IdOeu() const
{
    // Returns 0 during an insert even though the row already carries an id from the defaults: the
    // table does not hold that work yet, and frames keyed on it could not attach rows to it.
    if (!qOeuvres->isActive() || qOeuvres->recordCount() == 0 || qOeuvres->state() == DatasetState::Insert)
        return 0;
    return qOeuvres->field(QStringLiteral("idoeu")).asInteger();
}

bool TFFicheOeuvre::HasPendingEdits() const
{
    return detail::hasPendingEdits(qOeuvres);
}

// Asks the PostgreSQL catalogue for the default expression of each column of oeu, evaluates them
// in a single SELECT and writes the results into the row being inserted.
void TFFicheOeuvre::fetchServerDefaults()
{
    // The new row shows the server's defaults (its id among them) while it is
    // inserted, as the columns' own definitions give them.
    PgQuery defaults(qOeuvres->connection());
    // Dropped columns are left out, and so are stored generated ones, whose value the server
    // computes and which cannot be written. If the table is not found, to_regclass gives null and
    // the result is empty.
    defaults.setSql(QStringLiteral(
        "SELECT a.attname, pg_get_expr(d.adbin, d.adrelid) AS expr FROM pg_attrdef d "
        "JOIN pg_attribute a ON a.attrelid=d.adrelid AND a.attnum=d.adnum "
        "WHERE d.adrelid=to_regclass('oeu') AND NOT a.attisdropped AND a.attgenerated<>'s' ORDER BY a.attnum"));
    defaults.open();
    QStringList exprs;
    QStringList names;
    for (defaults.first(); !defaults.eof(); defaults.next()) {
        const QString name = defaults.field(0).asString();
        // A default is of use only for a column the main query has.
        if (qOeuvres->fieldIndex(name) < 0)
            continue;
        names << name;
        // The expressions come from the catalogue of the server, not from a user.
        exprs << QStringLiteral("(%1) AS %2").arg(defaults.field(1).asString(),
                                                  qOeuvres->connection()->quoteIdentifier(name));
    }
    // Without any expression the SELECT below would have nothing to evaluate.
    if (exprs.isEmpty())
        return;
    PgQuery values(qOeuvres->connection());
    // Each expression takes the form "(expression) AS column". A default drawn from a sequence is
    // consumed here, once, and the value drawn goes into the row.
    values.setSql(QStringLiteral("SELECT ") + exprs.join(QStringLiteral(", ")));
    values.open();
    for (const QString &name : std::as_const(names))
        qOeuvres->setValue(name, values.field(name).value());
}

void TFFicheOeuvre::beforePost()
{
    // The first contract's date is filled once, from the (last) contract's.
    if (qOeuvres->field(QStringLiteral("datepremiercontrat")).isNull()
        && !qOeuvres->field(QStringLiteral("datecontrat")).isNull())
        qOeuvres->setValue(QStringLiteral("datepremiercontrat"),
                           qOeuvres->field(QStringLiteral("datecontrat")).asDateTime().date());
    // Converted before the test of modified() below, so a change made only in the formatted notes
    // also counts as something typed.
    if (m_rtfEdited) {
        const QByteArray rtf = kest::text::writeRtf(RTFNotes->document());
        qOeuvres->setValue(QStringLiteral("rtfnotes"), rtf);
    }
    // Remembered for afterPost, which runs when the row has left the insert state.
    m_postingInsert = qOeuvres->state() == DatasetState::Insert;
    // A new work is kept once it is saved with something the user typed.
    if (!m_postingInsert && m_newWorkId > 0 && qOeuvres->modified())
        m_newWorkKept = true;
}

// Brings the window in line with the stored row: notes the id of a new work, drops the flag on the
// notes and keys the frames again. A work inserted in this window has an id to give from here on.
void TFFicheOeuvre::afterPost()
{
    // Remembered for child windows only, and once, so that closing can remove the work if nothing
    // was typed in it.
    if (m_postingInsert && m_kind == Kind::Mdi && m_newWorkId == 0)
        m_newWorkId = qOeuvres->field(QStringLiteral("idoeu")).asInteger();
    m_postingInsert = false;
    m_rtfEdited = false;
    // Taken from the row just written, so the next readRtf finds no difference and leaves the
    // document and its caret alone.
    m_rtfStored = qOeuvres->value(QStringLiteral("rtfnotes")).toByteArray();
    // The frames learn the (possibly new) id.
    m_frames.keyFrames(IdOeu());
    // A support in the middle of an edit keeps its binding; the id is changed only when the grid
    // is at rest or not open.
    if (qud_amp_references->state() == DatasetState::Browse || !qud_amp_references->isActive())
        qud_amp_references->bind(QStringLiteral("idoeu"), IdOeu());
    SetCaption();
}

// Posts the new work at once, with nothing but the server's defaults, so that it has a stored id
// the frames can attach rows to, then goes back to edit for the user. The row therefore exists
// from the first moment; deleteAbandonedNewWork takes it away if it stays untouched.
void TFFicheOeuvre::NewWork()
{
    if (!qOeuvres->isActive())
        qOeuvres->open();
    qOeuvres->append();
    qOeuvres->post();
    qOeuvres->edit();
    updateButtons();
}

// True for a work inserted by this window and not posted again since with a change.
bool TFFicheOeuvre::IsAbandonableNewWork() const
{
    return m_newWorkId > 0 && !m_newWorkKept;
}

void TFFicheOeuvre::FormSave()
{
    if (HasPendingEdits())
        qOeuvres->post();
}

void TFFicheOeuvre::FormRefresh()
{
    // Reads the row again only when it is at rest, so that a refresh does not discard values being
    // typed.
    if (qOeuvres->isActive() && qOeuvres->recordCount() > 0 && qOeuvres->state() == DatasetState::Browse) {
        qOeuvres->refreshRecord();
        readEditors();
    }
}

// Enters the frame in m_frames, in charge of keys and close questions, and with a page also in the
// list pcMainChange goes through. The order of the calls therefore decides the order of both.
void TFFicheOeuvre::AddTabFrame(QObject *frame, QWidget *page)
{
    if (!frame)
        return;
    m_frames.addFrame(frame);
    if (page)
        m_pageFrames[page].append(frame);
}

// ---------------------------------------------------------------- buttons

void TFFicheOeuvre::BSaveClick()
{
    // Keeps the window open. The listener hides the buttons after the post, and a refusal leaves
    // the edit pending.
    if (HasPendingEdits())
        qOeuvres->post();
}

// A refused post throws before close() is reached, so the window stays open with the typed values.
void TFFicheOeuvre::BOkClick()
{
    if (HasPendingEdits())
        qOeuvres->post();
    close();
}

// Drops the edits first so that close() finds none to ask about. The frames may still raise their
// own questions.
void TFFicheOeuvre::BCancelClick()
{
    if (HasPendingEdits()) {
        qOeuvres->cancel();
        m_rtfEdited = false;
        // The stored notes have not changed, so readRtf would see no difference; clearing the flag
        // makes it put the stored text back over the dropped one.
        m_rtfRead = false;
        readEditors();
    }
    close();
}

// ---------------------------------------------------------------- showing and pages

void TFFicheOeuvre::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The event comes again each time the window is shown, but place, page and frames are set up
    // only the first time.
    if (!m_shown) {
        m_shown = true;
        detail::guarded([this] { FormShow(); });
    }
}

// Work left until the window appears: its place, the starting pages, the work tree and the frames
// of the first page.
void TFFicheOeuvre::FormShow()
{
    kest::ui::WaitCursor wait;
    restorePlace();
    pcMain->setCurrentWidget(tsGeneralites);
    // The third party of the work tree: the one stored last, else the current
    // third party of the shared list (a country group's id is no third party).
    const QString territory = userToken(".defaultterritory");
    if (kest::core::SettingExists(territory)) {
        bool ok = false;
        const int id = kest::core::GetSetting(territory).trimmed().toInt(&ok);
        // A setting that is not a number becomes 0, which still counts as a value and not as an
        // absent choice.
        m_treeThirdParty = ok ? id : 0;
    } else if (PgQuery *tiers = kest::core::DM->qThirdParty; tiers && tiers->isActive() && tiers->recordCount() > 0
               && tiers->recNo() > 0) {
        m_treeThirdParty = tiers->field(QStringLiteral("idthirdparty")).asInteger();
    } else {
        // An empty optional means that no third party is known; it goes to the tree as -1 and the
        // tree's field is cleared.
        m_treeThirdParty.reset();
    }
    frmArbo->initializeWork(IdOeu(), m_treeThirdParty.value_or(-1));
    if (!m_treeThirdParty)
        frmArbo->ckThirdParty->clearValue();
    detail::guarded([this] { frmArbo->Fill(); });
    // The page the user left the last window on.
    const QString showArbo = userToken(".showarbo");
    if (kest::core::SettingExists(showArbo) && kest::core::GetSetting(showArbo) == u"Y"
        && pcGeneral->isTabVisible(pcGeneral->indexOf(tsArborescence)))
        pcGeneral->setCurrentWidget(tsArborescence);
    else
        pcGeneral->setCurrentWidget(tsDetail);
    SetCaption();
    // The frames of the first page.
    TFrameHost::instanciate(frmCopyright);
    TFrameHost::instanciate(frmRoyalties);
    TFrameHost::instanciate(frmTagsGeneral);
}

void TFFicheOeuvre::pcMainChange(int index)
{
    // A page without registered frames, such as the notes, gives an empty list, and so does the
    // null widget of an index out of range.
    QWidget *page = pcMain->widget(index);
    // Every activation instantiates the frames of the tab; each frame decides
    // whether that re-reads its rows.
    for (const QPointer<QObject> &frame : m_pageFrames.value(page))
        if (frame)
            TFrameHost::instanciate(frame.data());
}

// ---------------------------------------------------------------- royalties area

void TFFicheOeuvre::BHideVGClick()
{
    // Changes this window only; FormClose stores the choice for the next one.
    RoyaltiesVGVisible = false;
    LayoutRoyaltiesArea();
}

void TFFicheOeuvre::BShowVGClick()
{
    RoyaltiesVGVisible = true;
    LayoutRoyaltiesArea();
}

void TFFicheOeuvre::BGroupByDescriptionClick()
{
    // The frame holds the state, and the toggle reads it from there as FormClose does, so no
    // second copy can drift away from it.
    frmRoyalties->SetGroupByDescription(!frmRoyalties->IsGroupedByDescription());
}

void TFFicheOeuvre::updateEntryPoints()
{
    BCreateContract->setEnabled(kest::core::IsRecordFormRegistered(QStringLiteral("idagreement")));
    frmCopyright->SetPreviewAvailable(
        isSignalConnected(QMetaMethod::fromSignal(&TFFicheOeuvre::copyrightPreviewOpened)));
}

// Qt calls these with the object's connection lock held, so the state is read
// again from the event loop, not here.
void TFFicheOeuvre::connectNotify(const QMetaMethod &signal)
{
    // A new receiver can make the preview available.
    if (signal == QMetaMethod::fromSignal(&TFFicheOeuvre::copyrightPreviewOpened))
        QMetaObject::invokeMethod(this, &TFFicheOeuvre::updateEntryPoints, Qt::QueuedConnection);
}

// Counterpart of connectNotify: when a receiver leaves, the state is worked out again, and the
// preview is withdrawn once none remains.
void TFFicheOeuvre::disconnectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&TFFicheOeuvre::copyrightPreviewOpened))
        QMetaObject::invokeMethod(this, &TFFicheOeuvre::updateEntryPoints, Qt::QueuedConnection);
}

void TFFicheOeuvre::BCreateContractClick()
{
    const int idagreement = kest::listviews::CreateContractForWorks(IdOeu());
    // A negative result stands for no contract, so there is no window to open.
    if (idagreement >= 0)
        kest::core::OpenRecordForm(QStringLiteral("idagreement"), idagreement);
}

// ---------------------------------------------------------------- documents

void TFFicheOeuvre::mGenerateDocumentsPopup()
{
    // Emptied first, because the menu is built anew on each opening and the templates would
    // otherwise pile up.
    mGenerateDocuments->clear();
    PgQuery q(qOeuvres->connection());
    q.setSql(QStringLiteral("SELECT iddocumenttemplate, name, path FROM documenttemplates "
                            "WHERE objecttype='W' ORDER BY name"));
    q.open();
    for (q.first(); !q.eof(); q.next()) {
        QAction *a = mGenerateDocuments->addAction(q.field(QStringLiteral("name")).asString());
        // The order id, then path, is what mGenerateDocumentsItemClick reads back by position.
        a->setData(QVariantList{q.field(QStringLiteral("iddocumenttemplate")).asInteger(),
                                q.field(QStringLiteral("path")).asString()});
    }
}

kest::documents::TFGenDocs *TFFicheOeuvre::mGenerateDocumentsItemClick(QAction *item)
{
    const QVariantList data = item->data().toList();
    // An entry that does not carry the pair of id and path is not a template and is ignored.
    if (data.size() < 2)
        return nullptr;
    const int iddocumenttemplate = data[0].toInt();
    kest::documents::TFGenDocs *w = kest::documents::ShowGenDocsWindow();
    // The template is read again by its id for its file format, which the menu entry does not
    // carry.
    const kest::documents::DocumentTemplate t =
        kest::documents::ReadDocumentTemplate(qOeuvres->connection(), iddocumenttemplate);
    w->Generate(data[1].toString(), DocumentFolder() + DocumentFileName(iddocumenttemplate), QStringLiteral("oeuvre"),
                t.fileformat, IdOeu(), false);
    return w;
}

QString TFFicheOeuvre::DocumentFileName(int iddocumenttemplate)
{
    const kest::documents::DocumentTemplate t =
        kest::documents::ReadDocumentTemplate(qOeuvres->connection(), iddocumenttemplate);
    // A template deleted since the menu was opened gives an empty name.
    if (!t.found)
        return {};
    // Work 12 is passed on as "W12" together with its title. The namespace is spelled out because
    // the member function has the same name and would hide the other.
    return kest::documents::DocumentFileName(QStringLiteral("W") + QString::number(IdOeu()), qOeuvres->field(QStringLiteral("titrelong")).asString(), t);
}

QString TFFicheOeuvre::DocumentFolder()
{
    return kest::documents::DocumentsFolder();
}

// ---------------------------------------------------------------- copyright preview

void TFFicheOeuvre::CopyrightPreview(const TCopyrightPreview &request)
{
    // The third party chosen in the work tree; none (-1) when the tree shows none.
    const QVariant chosen = frmArbo->ThirdParty();
    // A null choice in the tree becomes -1, so that the receiver can tell it from an id.
    const int thirdParty = chosen.isNull() ? -1 : chosen.toInt();
    // The preview window belongs to the rights-lines work; it opens here then.
    Q_EMIT copyrightPreviewOpened(request.idoeu, thirdParty);
}

// ---------------------------------------------------------------- closing

bool TFFicheOeuvre::FormCloseQuery()
{
    // Settles things from the outside in: the frames, then the supports, then the work. Each step
    // may stop the close, by a refusal or by an exception, before the next one is touched.
    bool CanClose = true;
    // CanClose is passed by reference and turned to false by a frame that refuses.
    m_frames.closeQuery(CanClose);
    if (!CanClose)
        return false;
    // A support being typed is written like any grid row the user leaves.
    if (detail::hasPendingEdits(qud_amp_references))
        qud_amp_references->post();
    if (HasPendingEdits()) {
        switch (Dialogs::confirm(foText("Ask_SaveModificationsToThisWork", "Enregistrer les modifications apportées à cette œuvre ?"),
                                 Dialogs::Buttons::YesNoCancel, {}, Dialogs::Icon::Warning, this)) {
        case Dialogs::Answer::Yes:
            // A refused post throws from here, and closeEvent takes that as a reason to keep the
            // window open.
            qOeuvres->post();
            break;
        case Dialogs::Answer::No:
            // Undoes the edits in the same way as BCancelClick, formatted notes included, so the
            // window shows the stored row if a later step of the close fails.
            qOeuvres->cancel();
            m_rtfEdited = false;
            m_rtfRead = false;
            readEditors();
            break;
        default:
            return false;
        }
    }
    return true;
}

// Tells whether any row elsewhere points to the work. The tables are read from the foreign keys of
// the database, so a table added later is covered without a change here.
bool TFFicheOeuvre::workHasDependentRows(int idoeu)
{
    // Every table that refers to works (their foreign keys say which), so that a work
    // holding anything the user saved in a tab is never taken for an empty one.
    PgQuery refs(qOeuvres->connection());
    // Only foreign keys of a single column are taken, which is why conkey[1] is the whole key.
    refs.setSql(QStringLiteral(
        "SELECT c.conrelid::regclass::TEXT AS tablename, a.attname AS columnname FROM pg_constraint c "
        "JOIN pg_attribute a ON a.attrelid=c.conrelid AND a.attnum=c.conkey[1] "
        "WHERE c.contype='f' AND c.confrelid=to_regclass('oeu') AND array_length(c.conkey,1)=1"));
    refs.open();
    QStringList exists;
    for (refs.first(); !refs.eof(); refs.next()) {
        // regclass text is already quoted where needed; the column is quoted here.
        exists << QStringLiteral("EXISTS (SELECT 1 FROM %1 WHERE %2=:idoeu)")
                      .arg(refs.field(0).asString(), qOeuvres->connection()->quoteIdentifier(refs.field(1).asString()));
    }
    // No table refers to works, so nothing can depend on this one, and the query below would have
    // no condition.
    if (exists.isEmpty())
        return false;
    PgQuery check(qOeuvres->connection());
    // Two referring tables give "SELECT EXISTS (...) OR EXISTS (...) AS used", a single row with a
    // single truth value. The one parameter idoeu serves all the conditions.
    check.setSql(QStringLiteral("SELECT ") + exists.join(QStringLiteral(" OR ")) + QStringLiteral(" AS used"));
    check.bind(QStringLiteral("idoeu"), idoeu);
    check.open();
    return check.field(0).asBool();
}

// Deletes the work NewWork stored if the user left without typing anything in it. Returns true
// only when the row was deleted; an error is shown and does not stop the window from closing.
bool TFFicheOeuvre::deleteAbandonedNewWork()
{
    if (!IsAbandonableNewWork())
        return false;
    const int id = m_newWorkId;
    // Cleared before the attempt, so a further call does nothing, whatever the outcome of this
    // one.
    m_newWorkId = 0;
    kest::db::PgConnection &cnx = *qOeuvres->connection();
    try {
        // The check and the delete share one transaction. Rows entered in a tab count as use, so
        // such a work stays even if its own fields were never touched.
        kest::db::DbTransaction tx(cnx);
        if (workHasDependentRows(id))
            return false;
        PgQuery del(&cnx);
        del.setSql(QStringLiteral("DELETE FROM oeu WHERE idoeu=:idoeu"));
        del.bind(QStringLiteral("idoeu"), id);
        del.execSql();
        tx.commit();
        return true;
    } catch (const std::exception &e) {
        detail::showError(e);
        return false;
    }
}

void TFFicheOeuvre::closeEvent(QCloseEvent *event)
{
    if (m_closed) {
        event->accept();
        return;
    }
    bool canClose = false;
    // canClose starts as false, so an exception in the question counts as a refusal. FormClose
    // runs last, and only when the question has allowed the close.
    if (!detail::guarded([&] { canClose = FormCloseQuery(); }) || !canClose || !FormClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

// Finishes the close after the question: preferences, settings, then the removal of an untouched
// work and the end of the frames. Returns false, with nothing undone, when the preferences cannot
// be stored.
bool TFFicheOeuvre::FormClose()
{
    if (m_closed)
        return true;
    // The preferences first, while nothing of the window is undone: when the
    // store refuses them the error is shown and the window stays open as it was.
    const bool stored = detail::guarded([this] {
        kest::core::WriteUserConfigString(kActiveRightsTemplate, frmDroits->Template);
        kest::core::WriteUserConfigBool(kRoyaltiesVGVisible, RoyaltiesVGVisible);
        kest::core::WriteUserConfigBool(groupByDescriptionValue(),
                                        frmRoyalties->IsGroupedByDescription());
        storePlace();
    });
    if (!stored)
        return false;
    // The page of "Généralités" is a database setting: a failure there is shown
    // and the window closes all the same, as the work itself is saved.
    detail::guarded([this] {
        // With no third party chosen the earlier setting is kept and not overwritten.
        const QVariant tiers = frmArbo->ThirdParty();
        if (!tiers.isNull())
            kest::core::SetSetting(userToken(".defaultterritory"), QString::number(tiers.toInt()));
        // FormShow reads this value back: "N" opens the next window on the detail page.
        kest::core::SetSetting(userToken(".showarbo"),
                               pcGeneral->currentWidget() == tsDetail ? QStringLiteral("N") : QStringLiteral("Y"));
    });
    // Set before the steps that tear the window down, so a further close event is accepted and
    // does not run them twice.
    m_closed = true;
    // No more preview requests.
    QObject::disconnect(mid_CopyrightPreview);
    // A new work left without anything typed in it goes again.
    deleteAbandonedNewWork();
    // The frames end last, after the removal of the new work, whose check for dependent rows reads
    // what they have saved.
    m_frames.closeFrames();
    return true;
}

QWidget *TFFicheOeuvre::placeWidget() const
{
    // The cast is needed because the method is const while placeCarrier takes a modifiable widget.
    return kest::ui::placeCarrier(const_cast<TFFicheOeuvre *>(this));
}

void TFFicheOeuvre::restorePlace()
{
    kest::ui::restoreChildPlace(this, placeKey());
}

void TFFicheOeuvre::storePlace()
{
    kest::ui::saveChildPlace(this, placeKey());
}

// ---------------------------------------------------------------- registration

void InitFicheOeuvreUnit()
{
    // Makes the work window available to callers that know only the key name idoeu, such as the
    // button on the work row of TFFicheDroit, which is enabled by this registration.
    kest::core::RegisterRecordForm(QStringLiteral("idoeu"), [](int id) -> QWidget * {
        TFFicheOeuvre *w = TFFicheOeuvre::Create(nullptr, id);
        // An id of -1 asks for a new work. If it cannot be inserted, the error is handled here and
        // the window is still returned.
        if (id == -1)
            detail::guarded([w] { w->NewWork(); });
        return w;
    });
}

} // namespace kest::records
