/*
 * Runs the window that exports a catalogue: the user picks works, a format, a sender and third
 * parties, and reads the outcome in a report grid. BuildSelection puts the chosen works in a
 * temporary table on the shared connection, BuildExportWorks drives a TExportWorksBuilder for one
 * exporter and format, and the messages raised come back through ReportCallback as rows of
 * tReports. UpdateReports adds company and publishers to those rows, which can then become a group
 * or an Excel workbook. The widgets are created without texts; retranslate fills them, so it must
 * run after both build methods.
 */
#include "exporting/window/ExportCatalogueV3.h"

#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "core/Utils.h"
#include "core/Utils_UI.h"
#include "core/Wtool32.h"
#include "core/zelExporter.h"
#include "exporting/window/ReportRows.h"
#include "groups/Atelier2.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/CellEditors.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/DataGridCheckSelector.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDate>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>

namespace kest::exporting {

using kest::core::DM;
using kest::db::PgQuery;
using kest::ui::Dialogs;

namespace {

// A count of exported works that the export log does not show; declared so that
// the translation pass follows it like the window's other texts.
kest::core::ResourceString msg_CountWorksExported("@ExportCatalogueV3.msg_CountWorksExported",
                                                  "%d œuvre(s) exportée(s)");

// Text of this window under the key "@ExportCatalogueV3." plus name. The key is plain ASCII, so
// QLatin1String is enough, while the French text holds accents and has to be decoded from UTF-8.
QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ExportCatalogueV3.") + QLatin1String(name), QString::fromUtf8(french));
}

// The component passed is a translation key, not always the widget's object name: the date labels
// use "lDate1" and "lDate2", the format entries "cbFormat_" plus their value.
QString ft(const QString &component, const QString &property, const QString &french)
{
    return FormText(QStringLiteral("TFExportCatalogueV3"), component, property, french);
}

QString txtClickOneLine() { return txt("Msg_PleaseClickErrorLine", "Cliquez sur l'une des lignes de cette œuvre"); }
QString txtGroupNameCaption() { return txt("Str_GroupNameCaption", "Nom du groupe"); }
QString txtGroupNamePrompt() { return txt("Str_GroupNamePrompt", "Indiquez le nom du groupe à créer"); }
QString txtGroupNameProposal() { return txt("Str_GroupNameProposal", "Export - %s"); }
QString txtFileExists()
{
    return LangText(QStringLiteral("@lib_catalogexports.Ask_FileAlreadyExistsOverwrite"),
                    QString::fromUtf8("Le fichier %s existe déjà, l'écraser ?"));
}

const char *const SettingFolderSuffix = ".folder_catalogexports";

// Setting name under which the destination folder is kept. The constructor reads it and closeEvent
// writes it, so both must go through this function to meet on the same key.
QString FolderSettingToken()
{
    return kest::core::UserSettingsPrefix + QLatin1String(SettingFolderSuffix);
}

// The statement of the selection: macros for the joins and conditions, every value bound.
const char *const SelectionSql = "CREATE TEMP TABLE tmpExportWorkList AS SELECT DISTINCT o.idoeu FROM oeu o "
                                 "&filterbygroup &filterbygrouptag "
                                 "WHERE TRUE &filterbydate &filterdonotexport &filterbyidoeu";

/// The export formats of the chooser: value and caption. An entry is enabled once
/// its format's exporter is built (ExportFormats).
struct FormatChoice {
    // The code ExportFormatChoice returns; it also ends the translation key of the entry. The
    // caption beside it is French in UTF-8.
    const char *value;
    const char *caption;
};
// The order here is the order of the list shown, and retranslate pairs row i of the combo box with
// entry i of this table. The first entry is the one preselected.
const FormatChoice kFormats[] = {
    {"TIERS", "Comme configuré pour le(s) tiers"},
    {"CWR", "CWR"},
    {"REX1", "Repertoire EXchange (REX)"},
    {"CHRONO", "Chrono"},
    {"CS", "Catalog shipment"},
    {"TSUL", "Tout sur une ligne"},
    {"MEWO", "MEWO"},
    {"BOEM", "BOEM"},
    {"MLC", "MLC"},
    {"SCPP", "SCPP"},
    {"IRS", "ISWC Resolution Service"},
};

QVariant nullIfInvalid(const QVariant &v)
{
    return v.isValid() && !v.isNull() ? v : QVariant();
}

// Reads a date from one of the two free-standing date editors. An editor that yields no value, or
// a null one, gives an invalid QDate, which BuildSelection takes as "no limit set".
QDate editorDate(QWidget *editor)
{
    const std::optional<QVariant> v = kest::ui::cellEditorValue(editor, kest::ui::EditorKind::Date);
    if (!v || !v->isValid() || v->isNull())
        return {};
    return v->toDate();
}

/// The group chooser reads its list again each time it drops down.
class GroupChooser : public kest::ui::LookupComboBox
{
public:
    explicit GroupChooser(std::function<void()> initPopup, QWidget *parent = nullptr)
        : LookupComboBox(parent), m_initPopup(std::move(initPopup)) {}
    void showPopup() override
    {
        // The groups have to be read before the base class shows the list; the other way round the
        // popup would open on the rows of the previous read.
        if (m_initPopup)
            m_initPopup();
        LookupComboBox::showPopup();
    }

private:
    std::function<void()> m_initPopup;
};

} // namespace

// ---------------------------------------------------------------- creation

TFExportCatalogueV3::TFExportCatalogueV3(QWidget *AOwner)
    : QWidget(AOwner)
{
    setObjectName(QStringLiteral("FExportCatalogueV3"));
    // Closing destroys the window, so nothing may use it after an accepted close; closeEvent
    // refuses the close while m_running is set.
    setAttribute(Qt::WA_DeleteOnClose);

    kest::db::PgConnection *cnx = DM->PgConnection1;
    qThirdParty = new PgQuery(cnx);
    // A blank receiver becomes '000' and a longer one is cut to 5 characters: '1234567' gives
    // '12345'. In a descending sort PostgreSQL puts true before false and NULL ahead of both, so
    // the third parties that do not receive catalogues, to which the grid gives the disabled
    // style, end up last.
    qThirdParty->setSql(QStringLiteral(
        "SELECT idthirdparty, nom, canreceivecatalogues, catexpChrono, catexpCWR, catexpCS, catexpTSUL, "
        "catexpBOEM, catexpMLC, catexpSCPP, catexpREX1, catexpIRS, catexpMEWO, "
        "LEFT(COALESCE(NULLIF(TRIM(catexpCWR_Receiver),''),'000'),5) AS catexpcwr_receiver, "
        "catexp_quenz_idrealm, catexp_quenz_idactor "
        "FROM thirdparty ORDER BY canreceivecatalogues DESC, nom"));
    qGroupes = new PgQuery(cnx);
    qTags = new PgQuery(cnx);
    qTags->setSql(QStringLiteral("SELECT t.idtag, name FROM tags t WHERE t.objecttype='G' ORDER BY name"));
    // The sending company with what each format needs of it.
    qSocietes = new PgQuery(cnx);
    // cwrok and scppok tell whether the company has what those formats need, and are check columns
    // of the sender list. COALESCE keeps them true or false, not null. cwrok wants a three-letter
    // code and an IPI that is not empty once cleaned; scppok wants both party fields and a known
    // licence flag, where false counts as known. A blank cwr_senderid falls back on the company
    // name, cut to 100 characters.
    qSocietes->setSql(QStringLiteral(
        "SELECT idsociete, nom, NULLIF(LEFT(clean_ipi(codecae),15),'') AS codecae, cwr_3lettercode, "
        "LEFT(COALESCE(NULLIF(TRIM(cwr_senderid),''),nom),100) AS cwr_senderid, "
        "scpp_partyid, scpp_partyname, scpp_islicensed, registrationemail, "
        "(COALESCE(TRIM(cwr_3lettercode),'')<>'' AND COALESCE(clean_ipi(codecae),'')<>'') AS cwrok, "
        "(COALESCE(TRIM(scpp_partyid::TEXT),'')<>'' AND COALESCE(TRIM(scpp_partyname),'')<>'' "
        "AND scpp_islicensed IS NOT NULL) AS scppok "
        "FROM societes ORDER BY nom"));
    qTypesGroupes = new PgQuery(cnx);
    // The added row 0 stands for "all types" and sorts first as long as the real ids are positive;
    // cbGroupesPropertiesInitPopup takes 0 as "no filter". Both halves of the UNION are cast to
    // VARCHAR(30) so that the column has one type. The :alltypes text is bound in openLists,
    // before the query opens.
    qTypesGroupes->setSql(QStringLiteral("SELECT idtypegroupe, nom::VARCHAR(30) FROM typesgroupes "
                                         "UNION SELECT 0,CAST(:alltypes AS VARCHAR(30)) ORDER BY idtypegroupe"));
    qOeuvres = new PgQuery(cnx);
    qOeuvres->setSql(QStringLiteral("SELECT idoeu,TitreLong FROM oeu ORDER BY titreLong"));

    m_thirdPartyModel = new kest::db::DatasetModel(qThirdParty, this);
    m_thirdPartyModel->setEditable(false);
    m_groupModel = new kest::db::DatasetModel(qGroupes, this);
    m_tagModel = new kest::db::DatasetModel(qTags, this);
    m_societeModel = new kest::db::DatasetModel(qSocietes, this);
    m_typeModel = new kest::db::DatasetModel(qTypesGroupes, this);
    m_workModel = new kest::db::DatasetModel(qOeuvres, this);

    // The report table: its texts are cut at their widths.
    tReports = new kest::db::MemTable({{QStringLiteral("ReportType"), QMetaType::Int, 0},
                                       {QStringLiteral("ThirdPartyName"), QMetaType::QString, 50},
                                       {QStringLiteral("Module"), QMetaType::QString, 30},
                                       {QStringLiteral("WorkString"), QMetaType::QString, 200},
                                       {QStringLiteral("WorkId"), QMetaType::Int, 0},
                                       {QStringLiteral("WorkTitle"), QMetaType::QString, 20},
                                       {QStringLiteral("ObjectType"), QMetaType::QString, 20},
                                       {QStringLiteral("ObjectId"), QMetaType::Int, 0},
                                       {QStringLiteral("ObjectName"), QMetaType::QString, 200},
                                       {QStringLiteral("Message"), QMetaType::QString, 200},
                                       {QStringLiteral("ReportClass"), QMetaType::Int, 0},
                                       {QStringLiteral("societe"), QMetaType::QString, 100},
                                       {QStringLiteral("editeurs"), QMetaType::QString, 200}},
                                      this);

    auto *layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setTabPosition(QTabWidget::South);
    layout->addWidget(PageControl);
    buildGeneral();
    buildReports();

    // 1. the lists
    PageControl->setCurrentWidget(tsGeneral);
    openLists();
    // The grid of third parties shows their names alone (the other columns are read
    // for the run).
    kest::ui::ColumnDef name;
    name.field = QStringLiteral("nom");
    vThirdParties->setColumns({name}, true);
    // 2. groups of type 8 until the list is read again
    cbTypeGroupe->setValue(8);
    // Reads the groups of that type now; setting the type does not do it by itself, as no handler
    // is connected to cbTypeGroupe.
    cbGroupesPropertiesInitPopup(cbTypeGroupe);
    // 3. the chooser of the pressed button
    UpdateSelectionLayout();
    // 4. the destination kept from the last time
    if (kest::core::SettingExists(FolderSettingToken()))
        EDestination->setText(kest::core::GetSetting(FolderSettingToken()));
    // 5. exporters, progress bars, report classes
    Exp = std::make_unique<TExportList>();
    pbTiers->hide();
    pbOeuvres->hide();
    m_lProgressTiers->hide();
    m_lProgressOeuvres->hide();
    RegisterExportWindowReportClasses();
    // OnExporterReport writes to this set without a null test, so it has to exist before the first
    // export.
    ReportClassSeen = std::make_unique<QSet<int>>();

    if (DM)
        DM->dxLayoutSkinLookAndFeel1.apply(this);
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
    resize(900, 640);
}

// The models are children of the window and would otherwise be destroyed by the base class, after
// this body has deleted the queries they read. Deleting them here keeps the order models first,
// queries second; a deleted child leaves its parent's list, so it is not freed twice.
TFExportCatalogueV3::~TFExportCatalogueV3()
{
    // The report classes met, then the exporters with every exporter they hold.
    ReportClassSeen.reset();
    Exp.reset();
    delete m_thirdPartyModel;
    delete m_groupModel;
    delete m_tagModel;
    delete m_societeModel;
    delete m_typeModel;
    delete m_workModel;
    for (PgQuery *q : {qThirdParty, qGroupes, qTags, qSocietes, qTypesGroupes, qOeuvres})
        delete q;
}

// Opens the lists needed from the start. Two queries are left out: qGroupes, whose statement
// depends on the chosen type and is opened by cbGroupesPropertiesInitPopup, and qOeuvres, the full
// list of works, which BSelOeuClick opens when first asked for.
void TFExportCatalogueV3::openLists()
{
    // The first choice of the group types, "all", in the language shown.
    qTypesGroupes->bind(QStringLiteral("alltypes"), txt("Str_AllGroupTypes", "Tous"));
    for (PgQuery *q : {qThirdParty, qTags, qSocietes, qTypesGroupes})
        q->open();
}

// Lays out the first page. The button and popup handlers that call into the database or the run
// are wrapped in a try that ends in ShowErrorBox, because Qt does not support an exception leaving
// a slot.
void TFExportCatalogueV3::buildGeneral()
{
    tsGeneral = new QWidget;
    tsGeneral->setObjectName(QStringLiteral("tsGeneral"));
    PageControl->addTab(tsGeneral, QString());
    auto *outer = new QHBoxLayout(tsGeneral);
    auto *left = new QVBoxLayout;
    outer->addLayout(left, 3);

    // Works
    auto *gbOeuvres = new QGroupBox;
    gbOeuvres->setObjectName(QStringLiteral("gbOeuvres"));
    auto *works = new QVBoxLayout(gbOeuvres);
    auto *buttons = new QHBoxLayout;
    SelButtons = new QButtonGroup(this);
    // One of the three choices stays pressed at a time. BuildSelection counts on this when it
    // tests the group and tag buttons and treats what remains as a single work.
    SelButtons->setExclusive(true);
    auto makeButton = [&](const char *name) {
        auto *b = new QToolButton;
        b->setObjectName(QLatin1String(name));
        b->setCheckable(true);
        b->setAutoRaise(false);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        SelButtons->addButton(b);
        buttons->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, b] {
            try {
                BSelOeuClick(b);
            } catch (const std::exception &e) {
                kest::core::ShowErrorBox(e, this);
            }
        });
        return b;
    };
    BSelOeu = makeButton("BSelOeu");
    BSelGrp = makeButton("BSelGrp");
    BSelTag = makeButton("BSelTag");
    buttons->addStretch();
    // setChecked does not emit clicked, so BSelOeuClick does not run here and the constructor
    // calls UpdateSelectionLayout itself to show the group chooser.
    BSelGrp->setChecked(true);
    works->addLayout(buttons);

    m_workChooser = new QWidget;
    auto *wl = new QHBoxLayout(m_workChooser);
    wl->setContentsMargins(0, 0, 0, 0);
    lcbOeu = new kest::ui::LookupComboBox;
    lcbOeu->setObjectName(QStringLiteral("lcbOeu"));
    {
        // The field is "titrelong" although the query spells it TitreLong: PostgreSQL folds
        // unquoted names to lower case. The list stays empty until BSelOeuClick opens qOeuvres.
        kest::ui::LookupList l = kest::ui::LookupList::fromModel(m_workModel, QStringLiteral("idoeu"),
                                                                 QStringLiteral("titrelong"));
        l.containsSearch = true;
        lcbOeu->setLookup(l);
    }
    wl->addWidget(lcbOeu);
    works->addWidget(m_workChooser);

    m_groupChooser = new QWidget;
    auto *gl = new QHBoxLayout(m_groupChooser);
    gl->setContentsMargins(0, 0, 0, 0);
    cbTypeGroupe = new kest::ui::LookupComboBox;
    cbTypeGroupe->setObjectName(QStringLiteral("cbTypeGroupe"));
    cbTypeGroupe->setLookup(
        kest::ui::LookupList::fromModel(m_typeModel, QStringLiteral("idtypegroupe"), QStringLiteral("nom")));
    cbGroupes = new GroupChooser([this] {
        try {
            cbGroupesPropertiesInitPopup(cbGroupes);
        } catch (const std::exception &e) {
            kest::core::ShowErrorBox(e, this);
        }
    });
    cbGroupes->setObjectName(QStringLiteral("cbGroupes"));
    {
        kest::ui::LookupList l =
            kest::ui::LookupList::fromModel(m_groupModel, QStringLiteral("idgroupe"), QStringLiteral("nom"));
        l.containsSearch = true;
        cbGroupes->setLookup(l);
    }
    gl->addWidget(cbTypeGroupe, 1);
    gl->addWidget(cbGroupes, 3);
    works->addWidget(m_groupChooser);

    m_tagChooser = new QWidget;
    auto *tl = new QHBoxLayout(m_tagChooser);
    tl->setContentsMargins(0, 0, 0, 0);
    cbTags = new kest::ui::LookupComboBox;
    cbTags->setObjectName(QStringLiteral("cbTags"));
    cbTags->setLookup(kest::ui::LookupList::fromModel(m_tagModel, QStringLiteral("idtag"), QStringLiteral("name")));
    tl->addWidget(cbTags);
    works->addWidget(m_tagChooser);

    auto *dates = new QHBoxLayout;
    m_lDates = new QLabel;
    m_lDates2 = new QLabel;
    // Grid cell editors are used here outside a grid: there is no cell to write back to, so both
    // callbacks do nothing and BuildSelection reads the values itself through editorDate.
    auto noCommit = [](QWidget *) {};
    auto noButton = [](int) {};
    EDate1 = kest::ui::createCellEditor(nullptr, kest::ui::EditorKind::Date, {}, noCommit, noButton);
    EDate1->setObjectName(QStringLiteral("EDate1"));
    EDate2 = kest::ui::createCellEditor(nullptr, kest::ui::EditorKind::Date, {}, noCommit, noButton);
    EDate2->setObjectName(QStringLiteral("EDate2"));
    dates->addWidget(m_lDates);
    dates->addWidget(EDate1);
    dates->addWidget(m_lDates2);
    dates->addWidget(EDate2);
    dates->addStretch();
    works->addLayout(dates);
    ckHonorDoNotExport = new QCheckBox;
    ckHonorDoNotExport->setObjectName(QStringLiteral("ckHonorDoNotExport"));
    ckHonorDoNotExport->setChecked(true);
    works->addWidget(ckHonorDoNotExport);
    left->addWidget(gbOeuvres);

    // Format and options
    auto *form = new QFormLayout;
    m_lFormat = new QLabel;
    cbFormat = new QComboBox;
    cbFormat->setObjectName(QStringLiteral("cbFormat"));
    auto *formats = new QStandardItemModel(cbFormat);
    for (const FormatChoice &f : kFormats) {
        auto *item = new QStandardItem;
        item->setData(QLatin1String(f.value), Qt::UserRole);
        // A format without an exporter stays visible but cannot be picked. The item's text is left
        // empty here and set by retranslate, so code must identify a format by its UserRole value
        // and not by its text.
        item->setEnabled(ExportFormatChoiceBuilt(QLatin1String(f.value)));
        formats->appendRow(item);
    }
    cbFormat->setModel(formats);
    cbFormat->setCurrentIndex(0);
    form->addRow(m_lFormat, cbFormat);

    m_lOptions = new QLabel;
    m_lOptions->setObjectName(QStringLiteral("lOptions"));
    form->addRow(m_lOptions);
    m_lCopyright = new QLabel;
    cbCopyrightType = new QComboBox;
    cbCopyrightType->setObjectName(QStringLiteral("cbCopyrightType"));
    cbCopyrightType->addItem(QString(), QStringLiteral("CALC"));
    cbCopyrightType->addItem(QString(), QStringLiteral("BRUT"));
    cbCopyrightType->setCurrentIndex(0);
    // Connected after the items are added: adding the first item to an empty combo box already
    // changes the current index, and UpdateSelectionLayout would then reach ckHideAdmSeEs, which
    // is created further down.
    connect(cbCopyrightType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { UpdateSelectionLayout(); });
    form->addRow(m_lCopyright, cbCopyrightType);
    ckHideAdmSeEs = new QCheckBox;
    ckHideAdmSeEs->setObjectName(QStringLiteral("ckHideAdmSeEs"));
    form->addRow(ckHideAdmSeEs);

    m_lSociete = new QLabel;
    cbSociete = new kest::ui::LookupComboBox;
    cbSociete->setObjectName(QStringLiteral("cbSociete"));
    form->addRow(m_lSociete, cbSociete);

    m_lDestination = new QLabel;
    EDestination = new QLineEdit;
    EDestination->setObjectName(QStringLiteral("EDestination"));
    QAction *browse = EDestination->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    browse->setObjectName(QStringLiteral("EDestinationButton"));
    connect(browse, &QAction::triggered, this, [this] {
        // An empty result means that no folder was chosen, and the text typed so far is kept.
        const QString folder = Dialogs::chooseFolder(m_lDestination->text(), EDestination->text(), this);
        if (!folder.isEmpty())
            EDestination->setText(folder);
    });
    form->addRow(m_lDestination, EDestination);
    left->addLayout(form);

    BDemarrer = new QPushButton;
    BDemarrer->setObjectName(QStringLiteral("BDemarrer"));
    connect(BDemarrer, &QPushButton::clicked, this, [this] {
        try {
            BDemarrerClick();
        } catch (const std::exception &e) {
            kest::core::ShowErrorBox(e, this);
        }
    });
    left->addWidget(BDemarrer);

    mLog = new QPlainTextEdit;
    mLog->setObjectName(QStringLiteral("mLog"));
    mLog->setReadOnly(true);
    left->addWidget(mLog, 1);
    m_lProgressTiers = new QLabel;
    pbTiers = new QProgressBar;
    pbTiers->setObjectName(QStringLiteral("pbTiers"));
    m_lProgressOeuvres = new QLabel;
    pbOeuvres = new QProgressBar;
    pbOeuvres->setObjectName(QStringLiteral("pbOeuvres"));
    auto *bars = new QFormLayout;
    bars->addRow(m_lProgressTiers, pbTiers);
    bars->addRow(m_lProgressOeuvres, pbOeuvres);
    left->addLayout(bars);

    // Third parties
    auto *right = new QVBoxLayout;
    m_lTiers = new QLabel;
    vThirdParties = new kest::ui::DataGrid;
    vThirdParties->setObjectName(QStringLiteral("vThirdParties"));
    vThirdParties->setModel(m_thirdPartyModel);
    vThirdParties->setEditable(false);
    // TickedThirdParties relies on this key: it reads the selected keys as idthirdparty values.
    vThirdParties->setKeyField(QStringLiteral("idthirdparty"));
    vThirdParties->setColumnAutoWidth(true);
    kest::ui::setCheckSelector(*vThirdParties, true);
    // Gives the disabled style to a third party whose canreceivecatalogues is false; a null flag
    // keeps the normal look. This changes the appearance and nothing else, so such a row is not
    // taken out of the ticked ids here. The cast holds because the grid's model is
    // m_thirdPartyModel, set just above.
    vThirdParties->setRowStyle(
        [](const QAbstractItemModel *model, int row) -> std::optional<kest::ui::CellStyle> {
            const auto *m = static_cast<const kest::db::DatasetModel *>(model);
            const QVariant can = m->query()->valueAt(row, m->query()->fieldIndex(QStringLiteral("canreceivecatalogues")));
            if (can.isValid() && !can.isNull() && !can.toBool() && DM)
                return DM->cxStyleRepository1.cxsDisabled;
            return std::nullopt;
        });
    right->addWidget(m_lTiers);
    right->addWidget(vThirdParties, 1);
    outer->addLayout(right, 2);
}

// Lays out the second page, a read-only grid on tReports with filters, a row count and a navigator
// reduced to two buttons of its own. Double-clicks are caught on the viewport, since that is the
// widget of an item view that receives mouse events.
void TFExportCatalogueV3::buildReports()
{
    tsReports = new QWidget;
    tsReports->setObjectName(QStringLiteral("tsReports"));
    PageControl->addTab(tsReports, QString());
    auto *layout = new QVBoxLayout(tsReports);
    vReports = new kest::ui::DataGrid;
    vReports->setObjectName(QStringLiteral("vReports"));
    vReports->setModel(tReports);
    vReports->setEditable(false);
    vReports->setFilterRowVisible(true);
    kest::ui::setFilterValueLists(*vReports, true);
    QList<kest::ui::ColumnDef> cols;
    for (const char *f : {"ReportType", "ThirdPartyName", "Module", "WorkId", "WorkTitle", "ObjectId", "ObjectType",
                          "Message", "ObjectName", "WorkString", "ReportClass", "societe", "editeurs"}) {
        kest::ui::ColumnDef c;
        c.field = QLatin1String(f);
        cols << c;
    }
    vReports->setColumns(cols, true);
    {
        kest::ui::EditProperties p;
        p.kind = kest::ui::EditorKind::Lookup;
        // Keys 1 to 4 match what OnExporterReport stores, the report type's value plus one; a
        // change on either side has to be made on both.
        p.lookup = kest::ui::LookupList::fromItems({{1, QStringLiteral("Info")},
                                                    {2, QStringLiteral("Warn")},
                                                    {3, QStringLiteral("Error")},
                                                    {4, QStringLiteral("Fatal")}});
        QStyle *st = style();
        const QIcon icons[] = {st->standardIcon(QStyle::SP_MessageBoxInformation),
                               st->standardIcon(QStyle::SP_MessageBoxWarning),
                               st->standardIcon(QStyle::SP_MessageBoxCritical),
                               st->standardIcon(QStyle::SP_BrowserStop)};
        // The icons are copied into the callback because the local array is gone when the grid
        // paints. Type 3 gives icons[2], the critical icon; a value outside 1 to 4, such as the 0
        // a null cell converts to, gives an empty icon instead of a read past the array.
        p.imageOf = [icons](const QVariant &v) {
            const int t = v.toInt();
            return t >= 1 && t <= 4 ? icons[t - 1] : QIcon();
        };
        vReports->setColumnEdit(QStringLiteral("ReportType"), p);
    }
    vReports->setFooterVisible(true);
    vReports->setFooterSummaries({kest::ui::SummaryItem::count(QStringLiteral("ReportType"))});
    kest::ui::GridNavigator *nav = vReports->navigator();
    nav->show();
    for (int b = 0; b < kest::ui::GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, false);
    // Custom buttons are numbered in the order they are added: "group" becomes FirstCustom and
    // "excel" FirstCustom + 1. retranslate sets the hints by these numbers and
    // vReportsNavigatorButtonsButtonClick tests 0 and 1, so a new button belongs at the end.
    nav->addButton(QStringLiteral("group"), 6);
    nav->addButton(QStringLiteral("excel"), 58);
    nav->setInfoPanelVisible(true);
    nav->setClickHandler([this](int button, bool &done) {
        if (button < kest::ui::GridNavigator::FirstCustom)
            return;
        done = true;
        try {
            vReportsNavigatorButtonsButtonClick(button - kest::ui::GridNavigator::FirstCustom);
        } catch (const std::exception &e) {
            kest::core::ShowErrorBox(e, this);
        }
    });
    vReports->view()->viewport()->installEventFilter(this);
    layout->addWidget(vReports);
}

// Sets the window's texts and has to stay repeatable, since the constructor calls it once and also
// registers it as a callback. The build methods leave tabs, labels and buttons without text, so a
// widget added there needs a line here too.
void TFExportCatalogueV3::retranslate()
{
    setWindowTitle(ft(QStringLiteral("FExportCatalogueV3"), QStringLiteral("Caption"),
                      QStringLiteral("Export de catalogue")));
    PageControl->setTabText(PageControl->indexOf(tsGeneral),
                            ft(QStringLiteral("tsGeneral"), QStringLiteral("Caption"), QStringLiteral("Général")));
    PageControl->setTabText(PageControl->indexOf(tsReports),
                            ft(QStringLiteral("tsReports"), QStringLiteral("Caption"), QStringLiteral("Compte-rendu")));
    if (auto *gb = tsGeneral->findChild<QGroupBox *>(QStringLiteral("gbOeuvres")))
        gb->setTitle(ft(QStringLiteral("gbOeuvres"), QStringLiteral("Caption"), QStringLiteral("Œuvres...")));
    BSelOeu->setText(ft(QStringLiteral("BSelOeu"), QStringLiteral("Caption"), QStringLiteral("Une œuvre")));
    BSelGrp->setText(ft(QStringLiteral("BSelGrp"), QStringLiteral("Caption"), QStringLiteral("Groupe")));
    BSelTag->setText(ft(QStringLiteral("BSelTag"), QStringLiteral("Caption"), QStringLiteral("Tag")));
    m_lDates->setText(ft(QStringLiteral("lDate1"), QStringLiteral("Caption"), QStringLiteral("Créées entre le")));
    m_lDates2->setText(ft(QStringLiteral("lDate2"), QStringLiteral("Caption"), QStringLiteral("et le")));
    ckHonorDoNotExport->setText(ft(QStringLiteral("ckHonorDoNotExport"), QStringLiteral("Caption"),
                                   QStringLiteral("Honorer \"Ne pas exporter\"")));
    m_lFormat->setText(ft(QStringLiteral("lFormat"), QStringLiteral("Caption"), QStringLiteral("Format d'export")));
    // The cast is valid because buildGeneral gives cbFormat a QStandardItemModel with one row per
    // entry of kFormats, in the same order. The UserRole values are untouched, so the chosen
    // format survives a change of language.
    auto *formats = static_cast<QStandardItemModel *>(cbFormat->model());
    for (int i = 0; i < formats->rowCount(); ++i)
        formats->item(i)->setText(ft(QStringLiteral("cbFormat_") + QLatin1String(kFormats[i].value),
                                     QStringLiteral("Caption"), QString::fromUtf8(kFormats[i].caption)));
    m_lOptions->setText(ft(QStringLiteral("lOptions"), QStringLiteral("Caption"), QStringLiteral("Options")));
    m_lCopyright->setText(
        ft(QStringLiteral("lCopyrightType"), QStringLiteral("Caption"), QStringLiteral("Type de copyright")));
    cbCopyrightType->setItemText(
        0, ft(QStringLiteral("cbCopyrightType_CALC"), QStringLiteral("Caption"), QStringLiteral("Copyright calculé")));
    cbCopyrightType->setItemText(
        1, ft(QStringLiteral("cbCopyrightType_BRUT"), QStringLiteral("Caption"), QStringLiteral("Copyright brut")));
    ckHideAdmSeEs->setText(
        ft(QStringLiteral("ckHideAdmSeEs"), QStringLiteral("Caption"), QStringLiteral("Masquer ADM / SE / ES")));
    m_lSociete->setText(ft(QStringLiteral("lSociete"), QStringLiteral("Caption"), QStringLiteral("Émetteur")));
    {
        // The column captions are part of the lookup, so a new language needs a new LookupList.
        // The chosen company is saved before setLookup and put back after it, so that the swap
        // does not lose it. buildGeneral gives cbSociete no list, so the first call of this method
        // is what fills it.
        kest::ui::LookupList l = kest::ui::LookupList::fromModel(
            m_societeModel, QStringLiteral("idsociete"), QStringLiteral("nom"),
            {QStringLiteral("nom"), QStringLiteral("codecae"), QStringLiteral("cwr_3lettercode"),
             QStringLiteral("cwrok"), QStringLiteral("scppok")});
        l.listCaptions = {ft(QStringLiteral("cbSociete_nom"), QStringLiteral("Caption"), QStringLiteral("Nom")),
                          ft(QStringLiteral("cbSociete_codecae"), QStringLiteral("Caption"), QStringLiteral("IPI")),
                          ft(QStringLiteral("cbSociete_cwr_3lettercode"), QStringLiteral("Caption"),
                             QStringLiteral("CWR SenderID")),
                          ft(QStringLiteral("cbSociete_cwrok"), QStringLiteral("Caption"), QStringLiteral("CWR")),
                          ft(QStringLiteral("cbSociete_scppok"), QStringLiteral("Caption"), QStringLiteral("SCPP"))};
        l.checkFields = {QStringLiteral("cwrok"), QStringLiteral("scppok")};
        l.dropDownWidth = 420;
        // A company created or completed since the window opened is offered.
        l.reload = [this] { qSocietes->refresh(); };
        const QVariant value = cbSociete->value();
        cbSociete->setLookup(l);
        cbSociete->setValue(value);
    }
    m_lDestination->setText(ft(QStringLiteral("lDestination"), QStringLiteral("Caption"), QStringLiteral("Destination")));
    m_lTiers->setText(ft(QStringLiteral("lTiers"), QStringLiteral("Caption"), QStringLiteral("Tiers")));
    vThirdParties->setColumnCaption(QStringLiteral("nom"),
                                    ft(QStringLiteral("vThirdPartiesnom"), QStringLiteral("Caption"), QStringLiteral("Tiers")));
    BDemarrer->setText(ft(QStringLiteral("BDemarrer"), QStringLiteral("Caption"), QStringLiteral("Démarrer")));
    m_lProgressTiers->setText(ft(QStringLiteral("pbTiers"), QStringLiteral("Caption"), QStringLiteral("Tiers")));
    m_lProgressOeuvres->setText(ft(QStringLiteral("pbOeuvres"), QStringLiteral("Caption"), QStringLiteral("Œuvres")));

    // The report grid: types first, the work's company and publishers last.
    vReports->setColumnCaption(QStringLiteral("ReportType"),
                               ft(QStringLiteral("vReportsReportType"), QStringLiteral("Caption"), QStringLiteral("Type")));
    vReports->setColumnCaption(QStringLiteral("ThirdPartyName"),
                               ft(QStringLiteral("vReportsThirdPartyName"), QStringLiteral("Caption"), QStringLiteral("Tiers")));
    vReports->setColumnCaption(QStringLiteral("Module"),
                               ft(QStringLiteral("vReportsModule"), QStringLiteral("Caption"), QStringLiteral("Module")));
    vReports->setColumnCaption(QStringLiteral("WorkId"),
                               ft(QStringLiteral("vReportsWorkId"), QStringLiteral("Caption"), QStringLiteral("IdOeu")));
    vReports->setColumnCaption(QStringLiteral("WorkTitle"),
                               ft(QStringLiteral("vReportsWorkTitle"), QStringLiteral("Caption"), QStringLiteral("Titre")));
    vReports->setColumnCaption(QStringLiteral("ObjectId"),
                               ft(QStringLiteral("vReportsObjectId"), QStringLiteral("Caption"), QStringLiteral("ObjectId")));
    vReports->setColumnCaption(QStringLiteral("ObjectType"),
                               ft(QStringLiteral("vReportsObjectType"), QStringLiteral("Caption"), QStringLiteral("ObjectType")));
    vReports->setColumnCaption(QStringLiteral("Message"),
                               ft(QStringLiteral("vReportsMessage"), QStringLiteral("Caption"), QStringLiteral("Message")));
    vReports->setColumnCaption(QStringLiteral("ObjectName"),
                               ft(QStringLiteral("vReportsObjectName"), QStringLiteral("Caption"), QStringLiteral("ObjectName")));
    vReports->setColumnCaption(QStringLiteral("WorkString"),
                               ft(QStringLiteral("vReportsWorkString"), QStringLiteral("Caption"), QStringLiteral("Œuvre")));
    vReports->setColumnCaption(QStringLiteral("ReportClass"),
                               ft(QStringLiteral("vReportsReportClass"), QStringLiteral("Caption"), QStringLiteral("Class")));
    vReports->setColumnCaption(QStringLiteral("societe"),
                               ft(QStringLiteral("vReportssociete"), QStringLiteral("Caption"), QStringLiteral("Société")));
    vReports->setColumnCaption(QStringLiteral("editeurs"),
                               ft(QStringLiteral("vReportsediteurs"), QStringLiteral("Caption"), QStringLiteral("Éditeurs")));
    kest::ui::GridNavigator *nav = vReports->navigator();
    nav->setButtonHint(kest::ui::GridNavigator::FirstCustom,
                       txt("Hint_CreateGroup", "Créer un groupe avec les œuvres présentant un type d'erreur particulier"));
    nav->setButtonHint(kest::ui::GridNavigator::FirstCustom + 1,
                       txt("Hint_ExportExcel", "Exporter le compte-rendu au format Excel"));
}

// Refuses to close during a run, a request that can arrive because BuildExportWorks calls
// processEvents. Otherwise stores the destination for the next opening; an empty field leaves the
// stored folder as it was, and a failed save is shown but does not hold the window open.
void TFExportCatalogueV3::closeEvent(QCloseEvent *event)
{
    // The run in progress uses the window's exporters, choices and report table.
    if (m_running) {
        event->ignore();
        Dialogs::information(txt("Msg_CloseDuringRun",
                                 "Un export est en cours : attendez qu'il soit terminé pour fermer cette fenêtre"),
                             this);
        return;
    }
    if (!EDestination->text().isEmpty()) {
        try {
            kest::core::SetSetting(FolderSettingToken(), EDestination->text());
        } catch (const std::exception &e) {
            kest::core::ShowErrorBox(e, this);
        }
    }
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------- selection

void TFExportCatalogueV3::BSelOeuClick(QAbstractButton *Sender)
{
    UpdateSelectionLayout();
    // The list of works is read on the first press of BSelOeu and not again while the query is
    // active, which keeps this full read away from exports by group or tag.
    if (Sender == BSelOeu && !qOeuvres->isActive())
        qOeuvres->open();
}

void TFExportCatalogueV3::cbGroupesPropertiesInitPopup(QObject *)
{
    // Reads the groups again for the type now chosen, whichever widget asked. Type 0 or no type
    // lists every group: the statement then has no :idtypegroupe, so nothing is bound. With type 8
    // it becomes "SELECT idgroupe, nom FROM groupes WHERE idtypegroupe=:idtypegroupe ORDER BY
    // nom".
    const QVariant type = cbTypeGroupe->value();
    const int idtype = type.isValid() && !type.isNull() ? type.toInt() : 0;
    // Taken before the query is reopened and set again afterwards, so that dropping the list down
    // does not by itself clear the group already chosen.
    const QVariant chosen = cbGroupes->value();
    QString sql = QStringLiteral("SELECT idgroupe, nom FROM groupes ");
    if (idtype != 0)
        sql += QStringLiteral("WHERE idtypegroupe=:idtypegroupe ");
    sql += QStringLiteral("ORDER BY nom");
    qGroupes->setSql(sql);
    if (idtype != 0)
        qGroupes->bind(QStringLiteral("idtypegroupe"), idtype);
    qGroupes->open();
    cbGroupes->setValue(chosen);
}

void TFExportCatalogueV3::UpdateSelectionLayout()
{
    m_workChooser->setVisible(BSelOeu->isChecked());
    m_groupChooser->setVisible(BSelGrp->isChecked());
    m_tagChooser->setVisible(BSelTag->isChecked());
    ckHideAdmSeEs->setEnabled(RawCopyright());
}

bool TFExportCatalogueV3::RawCopyright() const
{
    return cbCopyrightType->currentData().toString() == u"BRUT";
}

QString TFExportCatalogueV3::ExportFormatChoice() const
{
    return cbFormat->currentData(Qt::UserRole).toString();
}

QList<int> TFExportCatalogueV3::TickedThirdParties() const
{
    QList<int> ids;
    for (const QVariant &v : vThirdParties->selectedKeys())
        ids << v.toInt();
    return ids;
}

// Fills tmpExportWorkList with the ids of the works to export and returns readable lines that
// describe the choice, ending with the number of works. A temporary table belongs to one database
// session, so whatever reads it has to use DM->PgConnection1 too. Nothing is caught here: an
// exception goes to the caller.
QStringList TFExportCatalogueV3::BuildSelection()
{
    QStringList options;
    PgQuery drop(DM->PgConnection1);
    // The table of the previous run is still there while the session lasts, and CREATE TEMP TABLE
    // would fail on it.
    drop.setSql(QStringLiteral("DROP TABLE IF EXISTS tmpExportWorkList;"));
    drop.execSql();

    PgQuery q(DM->PgConnection1);
    q.setSql(QString::fromLatin1(SelectionSql));
    const bool oneWork = BSelOeu->isChecked();
    // Every macro is set at every run, to its fragment or to nothing.
    q.setMacro(QStringLiteral("filterbygroup"), QString());
    q.setMacro(QStringLiteral("filterbygrouptag"), QString());
    q.setMacro(QStringLiteral("filterbydate"), QString());
    q.setMacro(QStringLiteral("filterdonotexport"), QString());
    q.setMacro(QStringLiteral("filterbyidoeu"), QString());
    // Values are gathered first and bound after the macros are set, because the macros decide
    // which parameters the statement contains.
    QHash<QString, QVariant> binds;
    if (BSelGrp->isChecked()) {
        q.setMacro(QStringLiteral("filterbygroup"),
                   QStringLiteral("JOIN OeGroupes og ON og.idoeu=o.idoeu AND og.idgroupe=:idgr"));
        // With no group chosen the id is invalid: the option line shows "Group #0" and the null
        // bound further down makes the condition og.idgroupe=NULL, which matches no row. The
        // selection is then empty rather than the whole catalogue.
        const QVariant id = nullIfInvalid(cbGroupes->value());
        binds.insert(QStringLiteral("idgr"), id);
        options << Fmt(QStringLiteral("Selection : Group #%d %s"), id.toInt(), cbGroupes->displayText());
    } else if (BSelTag->isChecked()) {
        // A work can sit in several groups that carry the tag, and the DISTINCT of SelectionSql
        // brings it down to one row. For a work in groups 3 and 7, both tagged, the join yields it
        // twice and the table holds it once.
        q.setMacro(QStringLiteral("filterbygrouptag"),
                   QStringLiteral("JOIN OeGroupes og ON og.idoeu=o.idoeu JOIN taglinks tl ON tl.idgroupe=og.idgroupe "
                                  "AND tl.idtag=:idtag"));
        const QVariant id = nullIfInvalid(cbTags->value());
        binds.insert(QStringLiteral("idtag"), id);
        options << Fmt(QStringLiteral("Selection : Tag #%d %s"), id.toInt(), cbTags->displayText());
    } else {
        q.setMacro(QStringLiteral("filterbyidoeu"), QStringLiteral("AND o.idoeu=:idoeu"));
        const QVariant id = nullIfInvalid(lcbOeu->value());
        binds.insert(QStringLiteral("idoeu"), id);
        options << Fmt(QStringLiteral("Selection : Work #%d %s"), id.toInt(), lcbOeu->displayText());
    }
    // A work picked by name is exported whatever its donotexport mark, and the date filter below
    // skips it too: the explicit choice wins over the filters.
    if (ckHonorDoNotExport->isChecked() && !oneWork) {
        q.setMacro(QStringLiteral("filterdonotexport"), QStringLiteral("AND NOT donotexport"));
        options << QStringLiteral("Option : filter DoNotExport");
    }
    const QDate d1 = editorDate(EDate1);
    const QDate d2 = editorDate(EDate2);
    // Both dates are needed; with one alone there is no date filter. The bounds are included and
    // the time of day is cast away: from 2024-03-01 to 2024-03-31, a work created on 31 March at
    // 18:00 is kept. A first date later than the second selects nothing, as BETWEEN does not swap
    // its bounds.
    if (!oneWork && d1.isValid() && d2.isValid()) {
        q.setMacro(QStringLiteral("filterbydate"),
                   QStringLiteral("AND o.created::DATE BETWEEN :date1::DATE AND :date2::DATE"));
        binds.insert(QStringLiteral("date1"), d1);
        binds.insert(QStringLiteral("date2"), d2);
        options << QStringLiteral("Option : filter By date ") + d1.toString(QStringLiteral("yyyy-MM-dd"))
                       + QStringLiteral(" - ") + d2.toString(QStringLiteral("yyyy-MM-dd"));
    }
    // An absent id is bound as a null of type Int, so the parameter has a type even without a
    // value. The dates do not come this way, as they are inserted after an isValid test.
    for (auto it = binds.cbegin(); it != binds.cend(); ++it)
        q.bind(it.key(), it.value().isValid() ? it.value() : QVariant(QMetaType(QMetaType::Int)));
    q.execSql();

    options << (RawCopyright() ? QStringLiteral("Option : raw copyright")
                               : QStringLiteral("Option : calculated copyright"));
    // Counted from the table itself, so the figure reflects the filters. Zero is not treated as an
    // error here and is left to the caller.
    const QVariant count = DM->GetValueP(QStringLiteral("SELECT COUNT(*) FROM tmpExportWorkList"), {}, {});
    options << Fmt(QStringLiteral("Works selected : %d"), count.toInt());
    return options;
}

// ---------------------------------------------------------------- works of one format

bool TFExportCatalogueV3::BuildExportWorks(AbstractExporter &exporter, const QString &formatCode,
                                           int AIdThirdParty, const QString &cwrReceiver,
                                           ExportWorksResult &result, bool ignoreTerritories)
{
    // Runs one exporter over the selected works and hands the outcome back in result. Returns
    // false, leaving result as it was, when ReadCopyright does. The works have to be opened before
    // they are counted, and counted before the run, since the count sets the range of the progress
    // bar.
    ExportWorksOptions options;
    options.formatCode = formatCode;
    options.idThirdParty = AIdThirdParty;
    options.rawCopyright = RawCopyright();
    options.hideAdmSeEs = options.rawCopyright && ckHideAdmSeEs->isChecked();
    options.cwrReceiver = cwrReceiver;
    // The switch only matters to the ISWC submissions, which are not checked for control.
    options.ignoreTerritories = formatCode == u"IRS" && ignoreTerritories;
    TExportWorksBuilder builder(DM->PgConnection1, exporter, options, ReportCallback(), this);
    if (!builder.ReadCopyright())
        return false;
    builder.OpenWorks();
    const int count = builder.WorkCount();
    // One bar covers the passes end to end. With 50 works and 2 passes the maximum is 99, and
    // index 49 of pass 2 gives 50 * 1 + 49 = 99, the full bar. An empty selection gives 0 instead
    // of -1.
    pbOeuvres->setMaximum(std::max(0, count * exporter.NumberOfPasses - 1));
    result = builder.Run([this, count](int pass, int index) {
        kest::StepProgressBar(pbOeuvres, count * (pass - 1) + index);
        // Lets the window repaint during the long loop. It also delivers clicks and close requests
        // in the middle of the run, so handlers of this window can start from here; closeEvent
        // guards against the close.
        QCoreApplication::processEvents();
    });
    return true;
}

// ---------------------------------------------------------------- reports

TReportCallback TFExportCatalogueV3::ReportCallback()
{
    // The callback holds a bare pointer to the window, so it must not be called once the window is
    // gone.
    return [this](AbstractExporter *Sender, const QString &ThirdPartyName, TReportType ReportType, int ReportClass,
                  const QString &Module, int WorkId, const QString &WorkTitle, int ObjectId,
                  const QString &ObjectType, const QString &ObjectName, const QString &Message) {
        OnExporterReport(Sender, ThirdPartyName, ReportType, ReportClass, Module, WorkId, WorkTitle, ObjectId,
                         ObjectType, ObjectName, Message);
    };
}

// Turns one message into a row of tReports and remembers its class for BuildReportGroupMenu. The
// table cuts texts, so WorkTitle keeps 20 characters of the title while WorkString holds up to 200
// with the id: "Boléro" and work 42 give "Boléro [42]". The company and publisher columns stay
// empty until UpdateReports.
void TFExportCatalogueV3::OnExporterReport(AbstractExporter *, const QString &ThirdPartyName,
                                           TReportType ReportType, int ReportClass, const QString &Module,
                                           int WorkId, const QString &WorkTitle, int ObjectId,
                                           const QString &ObjectType, const QString &ObjectName,
                                           const QString &Message)
{
    QVariantHash row;
    row.insert(QStringLiteral("ThirdPartyName"), ThirdPartyName);
    row.insert(QStringLiteral("Module"), Module);
    // Shifted by one to meet the keys of the grid's lookup: a type whose value is 0 is stored as
    // 1, shown as "Info".
    row.insert(QStringLiteral("ReportType"), int(ReportType) + 1);
    row.insert(QStringLiteral("ReportClass"), ReportClass);
    ReportClassSeen->insert(ReportClass);
    row.insert(QStringLiteral("WorkId"), WorkId);
    row.insert(QStringLiteral("WorkTitle"), WorkTitle);
    row.insert(QStringLiteral("WorkString"), Fmt(QStringLiteral("%s [%d]"), WorkTitle, WorkId));
    // Class 4 carries the server's own text; every other class shows its text with
    // the detail in its "%s" (a text without one shows without the detail).
    if (ReportClass == 4)
        row.insert(QStringLiteral("Message"), Message);
    else
        row.insert(QStringLiteral("Message"), Fmt(ReportClassMessage(ReportClass), Message));
    PutReportObject(row, WorkId, WorkTitle, ObjectId, ObjectType, ObjectName);
    tReports->appendRecord(row);
}

void TFExportCatalogueV3::UpdateReports()
{
    // A set, because a work can have several messages while the query needs its id once.
    std::set<int> ids;
    for (int r = 0; r < tReports->recordCount(); ++r) {
        const QVariant v = tReports->value(r, QStringLiteral("WorkId"));
        if (v.isValid() && !v.isNull())
            ids.insert(v.toInt());
    }
    if (ids.empty())
        return;
    QStringList parts;
    for (int id : ids)
        parts << QString::number(id);
    PgQuery q(DM->PgConnection1);
    q.setSql(QStringLiteral(
        "SELECT idoeu,STRING_AGG(a.nom,'/') AS editeurs, s.nom AS societe FROM copyrightad ca JOIN ad a "
        "using(idad) JOIN oeu o using(idoeu) JOIN societes s USING(idsociete) WHERE ca.role in ('E','CE') AND "
        "idoeu = ANY (:idoeu::INT[]) GROUP BY idoeu, s.nom "));
    // The ids travel as one PostgreSQL array text: works 12 and 57 give "{12,57}", cast to INT[]
    // in the statement.
    q.bind(QStringLiteral("idoeu"), QStringLiteral("{") + parts.join(u',') + QStringLiteral("}"));
    q.open();
    // Keyed by work, with the company first and the publishers second. Publishers A and B arrive
    // joined as "A/B", in an order the statement does not fix.
    QHash<int, QPair<QString, QString>> found;
    for (q.first(); !q.eof(); q.next())
        found.insert(q.field(QStringLiteral("idoeu")).asInteger(),
                     {q.field(QStringLiteral("societe")).asString(), q.field(QStringLiteral("editeurs")).asString()});
    tReports->beginUpdate();
    for (int r = 0; r < tReports->recordCount(); ++r) {
        const auto it = found.constFind(tReports->value(r, QStringLiteral("WorkId")).toInt());
        if (it == found.constEnd())
            continue;
        tReports->setValue(r, QStringLiteral("societe"), it->first);
        tReports->setValue(r, QStringLiteral("editeurs"), it->second);
    }
    tReports->endUpdate();
}

// Watches double-clicks in the report grid. rowAt gives -1 below the last row, and such a click is
// ignored. The event goes on to the base class afterwards, so the grid's own handling is kept, and
// errors are stopped here because an exception must not pass through Qt's event delivery.
bool TFExportCatalogueV3::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == vReports->view()->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        auto *me = static_cast<QMouseEvent *>(event);
        const int gridRow = vReports->view()->rowAt(me->position().toPoint().y());
        if (gridRow >= 0) {
            try {
                vReportsDblClick(gridRow);
            } catch (const std::exception &e) {
                kest::core::ShowErrorBox(e, this);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFExportCatalogueV3::vReportsDblClick(int gridRow)
{
    OpenReportRow(*vReports, *tReports, gridRow, txtClickOneLine(), this);
}

void TFExportCatalogueV3::vReportsNavigatorButtonsButtonClick(int customIndex)
{
    if (customIndex == 0) {
        QMenu *menu = BuildReportGroupMenu();
        // popup returns at once, unlike exec, so the menu cannot be freed after the call; the
        // attribute has it delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(QCursor::pos());
    } else if (customIndex == 1) {
        SaveReportsToExcel();
    }
}

// One entry for each class in ReportClassSeen, sorted because a QSet has no order of its own.
// OnExporterReport fills that set apart from the rows of tReports, so code that empties one must
// think of the other.
QMenu *TFExportCatalogueV3::BuildReportGroupMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("pmReportClasses"));
    QList<int> classes(ReportClassSeen->cbegin(), ReportClassSeen->cend());
    std::sort(classes.begin(), classes.end());
    for (int c : classes) {
        const QString caption = ReportClassMessage(c);
        QAction *a = menu->addAction(caption);
        a->setData(c);
        connect(a, &QAction::triggered, this, [this, c, caption] { CreateReportGroupClick(c, caption); });
    }
    return menu;
}

// Creates a group of the works that have a message of the given class, then opens it. Returns the
// new group's id, or 0 when the prompt is cancelled or the database work fails. The whole table is
// searched, including rows hidden by the grid's filter, unlike the Excel export.
int TFExportCatalogueV3::CreateReportGroupClick(int reportClass, const QString &caption)
{
    const std::optional<QString> name =
        Dialogs::prompt(txtGroupNameCaption(), txtGroupNamePrompt(), Fmt(txtGroupNameProposal(), caption), this);
    if (!name)
        return 0;
    // Rows without a work (the platform's reports carry -1) have nothing to link.
    std::set<int> works;
    for (int r = 0; r < tReports->recordCount(); ++r)
        if (tReports->value(r, QStringLiteral("ReportClass")).toInt() == reportClass) {
            const int id = tReports->value(r, QStringLiteral("WorkId")).toInt();
            if (id > 0)
                works.insert(id);
        }
    int idgroupe = 0;
    try {
        // The group and its links together: a failure leaves no half-filled group.
        kest::db::DbTransaction tx(*DM->PgConnection1);
        PgQuery ins(DM->PgConnection1);
        ins.setSql(QStringLiteral("INSERT INTO groupes (nom) VALUES (:nom) RETURNING idgroupe"));
        ins.bind(QStringLiteral("nom"), *name);
        // open and not execSql, because RETURNING sends back a row with the id the database gave.
        ins.open();
        idgroupe = ins.field(QStringLiteral("idgroupe")).asInteger();
        PgQuery link(DM->PgConnection1);
        link.setSql(QStringLiteral(
            "INSERT INTO oegroupes (idgroupe,idoeu) VALUES (:idgroupe,:idoeu) ON CONFLICT DO NOTHING"));
        // The statement is kept and bound again for each work. With no works the loop is skipped
        // and the group is created empty.
        for (int id : works) {
            link.bind(QStringLiteral("idgroupe"), idgroupe);
            link.bind(QStringLiteral("idoeu"), id);
            link.execSql();
        }
        tx.commit();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return 0;
    }
    // A separate try, as the group is already committed: if its window cannot open, the error is
    // shown and the id is still returned.
    try {
        kest::core::ShowMdiChild(new kest::groups::TFAtelierCatalogue(nullptr, idgroupe));
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return idgroupe;
}

// Asks for a file and writes the report there. Returns the path written, or an empty string when
// the user gives up or the write fails. The dialog is given the destination folder of the first
// page.
QString TFExportCatalogueV3::SaveReportsToExcel()
{
    QString fileName = Dialogs::saveFile(txt("Str_SaveReportsCaption", "Exporter le compte-rendu"), EDestination->text(),
                                         QStringLiteral("Excel (*.xlsx)"), this);
    if (fileName.isEmpty())
        return {};
    if (!fileName.toLower().contains(QLatin1String(".xlsx")))
        fileName += QStringLiteral(".xlsx");
    const QFileInfo info(fileName);
    const QString folder = info.path();
    // The name alone is cleaned, so that the separators of the folder are left as they are. The
    // test for an existing file comes after this, because cleaning can turn the name into one the
    // save dialog did not ask about.
    fileName = kest::IncludeTrailingBackslashEx(folder) + kest::CleanFileName(info.fileName());
    if (QFileInfo::exists(fileName)
        && Dialogs::confirm(Fmt(txtFileExists(), fileName), Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning,
                            this)
               != Dialogs::Answer::Yes)
        return {};
    try {
        WriteReportsWorkbook(fileName);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return {};
    }
    return fileName;
}

// Writes the rows that pass the grid's filter with ten of the table's columns; WorkString, societe
// and editeurs are not written. An exception reaches SaveReportsToExcel, which shows it.
void TFExportCatalogueV3::WriteReportsWorkbook(const QString &fileName)
{
    kest::TZelExporter x;
    x.FWantExcel = true;
    x.FFileName = fileName;
    // The columns are declared before WriteHeader, and their names are the tokens the map below
    // uses, so a new column has to be added in both places.
    x.AddInteger(QStringLiteral("reporttype"), QStringLiteral("Type"));
    x.AddString(QStringLiteral("thirdparty"), QStringLiteral("Tiers"));
    x.AddString(QStringLiteral("module"), QStringLiteral("Module"));
    x.AddInteger(QStringLiteral("idoeu"), QStringLiteral("IdOeu"));
    x.AddString(QStringLiteral("title"), QStringLiteral("Titre"));
    x.AddString(QStringLiteral("objecttype"), QStringLiteral("ObjectType"));
    x.AddInteger(QStringLiteral("objectid"), QStringLiteral("ObjectId"));
    x.AddString(QStringLiteral("objectname"), QStringLiteral("ObjectName"));
    x.AddString(QStringLiteral("message"), QStringLiteral("Message"));
    x.AddInteger(QStringLiteral("reportclass"), QStringLiteral("Class"));
    x.WriteHeader();
    const std::pair<const char *, const char *> map[] = {
        {"reporttype", "ReportType"}, {"thirdparty", "ThirdPartyName"}, {"module", "Module"},
        {"idoeu", "WorkId"},          {"title", "WorkTitle"},           {"objecttype", "ObjectType"},
        {"objectid", "ObjectId"},     {"objectname", "ObjectName"},     {"message", "Message"},
        {"reportclass", "ReportClass"}};
    // These are row numbers of tReports, not positions in the grid, so they can be passed to its
    // value method directly.
    for (int row : vReports->filteredSourceRows()) {
        // Values go out as stored: ReportType is written as its number, 1 to 4, and not as the
        // word the grid shows.
        for (const auto &[token, field] : map)
            x.SetValue(QLatin1String(token), tReports->value(row, QLatin1String(field)));
        x.NewLine();
    }
    x.SaveFile();
}

} // namespace kest::exporting
