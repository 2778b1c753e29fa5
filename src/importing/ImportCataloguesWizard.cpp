/*
 * Takes a catalogue file through an eight-page wizard: choice of filter and file, reading,
 * preview, three pages of options, integration, and a closing page. Reading runs on a worker
 * thread that fills the tables held by Import, while a timer on the window's thread copies its
 * progress to the labels; integration then runs on the window's thread itself. Table models show
 * those tables in linked grids, where the focused work selects its lines and the focused line
 * selects its territories and chains. Page changes go through setPage(), which refreshes the
 * header and the buttons. m_running guards the whole: while it is set the window refuses to close
 * or change page, and m_previewAvailable tells whether the tables hold a result worth showing.
 */
#include "importing/ImportCataloguesWizard.h"

#include "importing/ImportCataloguesDialogs.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "core/Utils_UI.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/VerticalGrid.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <thread>

namespace kest::importing {

using kest::core::DM;
using kest::l10n::Fmt;
using kest::l10n::FormText;
using kest::l10n::LangText;
using kest::ui::DataGrid;
using kest::ui::Dialogs;
using kest::ui::LookupComboBox;
using kest::ui::LookupList;

namespace {

// First key of the FormText lookups here; the component's name and the property complete it.
const QString kForm = QStringLiteral("TFImportCatalogues");
/// The property that keeps a choice list's French items.
const char *const kFrenchItems = "frenchItems";
// Shared by showEvent() and closeEvent(), so what one saves the other finds again. The literal
// ends in a single backslash once the escape is read.
const QString kPlacePath = QStringLiteral("ImportCatalogues\\");
// closeEvent() stores the filter's Filename under this key, not its display name, because
// focusFilter() searches the list by Filename.
const QString kLastFilter = QStringLiteral("ImportsCatalogues_Last_Filter");
const QString kFilterPattern = QStringLiteral("*.lekestcatalogfilter*");

// Builds the key "@ImportCatalogues.<name>" and hands over the French text with it. The French
// goes through fromUtf8 because it holds accents; the name goes through QLatin1String and must
// stay plain ASCII.
QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ImportCatalogues.") + QLatin1String(name), QString::fromUtf8(french));
}

// Texts of one page's header. An empty description is a valid value: WizardPageChanged() then
// skips the lookup and hides the label.
struct PageTexts {
    const char *name;
    const char *caption;
    const char *description;
};

// Indexed directly by Page, which is also the page's index in the stacked widget. The rows must
// therefore keep the same order as the build calls in the constructor, or a page would show
// another page's title.
const PageTexts kPages[] = {
    {"pgWelcome", "Sélection du distributeur, du fichier et du filtre", ""},
    {"pgProgress", "Import en cours", "Les données sont en cours de lecture, merci de patienter."},
    {"pgPreview", "Aperçu de l'import", ""},
    {"pgValidationOptions", "Options de validation", ""},
    {"pgMatchingOptions", "Matching options", ""},
    {"pgTerrAndShares", "Territoires et clés de partage", ""},
    {"pgValidationProgress", "Intégration du catalogue", ""},
    {"pgFinished", "Import terminé", ""},
};

/// The ten share boxes: name, the caption's resource token, the share field it maps.
struct ShareBox {
    const char *box;
    const char *item;
    const char *token;
};
// The position in this table carries meaning well beyond the layout: entry i is ShareBoxes[i],
// ShareLabels[i] and shareKeys[i] of the validation options, and its preset key is i + 1. So
// "cbdepsacem" at 0 is preset to key 1 and "cbspecialsplit" at 9 to key 10. Reordering the rows
// would change which share each key is given to.
const ShareBox kShareBoxes[10] = {
    {"cbdepsacem", "lidepsacem", "tor_depdom"},       {"cbdrmsacem", "lidrmsacem", "tor_drmdom"},
    {"cbphonosacem", "liphonosacem", "tor_phodom"},   {"cbperfowned", "liperfowned", "tor_perfowned"},
    {"cbmechowned", "limechowned", "tor_mechowned"},  {"cbperfcoll", "liperfcoll", "tor_perfcoll"},
    {"cbmechcoll", "limechcoll", "tor_mechcoll"},     {"cbsyncowned", "lisyncowned", "tor_syncowned"},
    {"cbsynccoll", "lisynccoll", "tor_synccoll"},     {"cbspecialsplit", "lispecialsplit", "tor_specialsplit"}};

// Inside an MDI area the visible frame is the QMdiSubWindow around the widget, so position and
// size must be read from and restored to that parent. A window with no parent, or with a parent of
// another kind, carries its own placement.
QWidget *placeCarrier(QWidget *w)
{
    QWidget *p = w->parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : w;
}

/// The "Imp" header's glyph: a check box, ticked for 1.
QIcon importGlyph(int tag, const QWidget *widget)
{
    const int size = widget->style()->pixelMetric(QStyle::PM_SmallIconSize);
    QPixmap pixmap(size, size);
    // A new QPixmap has undefined content; without this fill, the pixels the style leaves
    // untouched around the box would show as noise in the header.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QStyleOptionButton option;
    option.rect = QRect(0, 0, size, size);
    option.state = QStyle::State_Enabled | (tag == 1 ? QStyle::State_On : QStyle::State_Off);
    widget->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, widget);
    return QIcon(pixmap);
}

// Returns the same pointer, so a creation can be wrapped in one expression. The name must be set
// before caption() is called, because caption() copies it as the lookup key.
template <class T>
T *named(T *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// The French texts are kept apart from the visible items because a language change overwrites the
// latter; each translation thus starts from the French, not from the previous language. Adding
// items to an empty QComboBox also selects the first one, so a caller that wants an explicit
// choice has to reset the index to -1.
QComboBox *itemsCombo(QWidget *parent, const char *name, std::initializer_list<const char *> items)
{
    auto *c = named(new QComboBox(parent), name);
    QStringList french;
    for (const char *item : items)
        french << QString::fromUtf8(item);
    c->addItems(french);
    c->setProperty(kFrenchItems, french); // for retranslate()
    return c;
}

LookupComboBox *lookupBox(QWidget *parent, const char *name, QAbstractItemModel *model, const char *key,
                          const char *display)
{
    auto *box = named(new LookupComboBox(parent), name);
    box->setLookup(LookupList::fromModel(model, QLatin1String(key), QLatin1String(display)));
    return box;
}

} // namespace

// ---------------------------------------------------------------- TPreviewTableModel

TPreviewTableModel::TPreviewTableModel(TPreviewTable &table, QObject *parent)
    : QAbstractTableModel(parent), m_table(table), m_editable(table.columns().size(), false)
{
}

// The numbers are rows of the underlying table, in the order they should appear: after
// showRows({4, 7}) the model has two rows, and its row 1 is table row 7. An empty list shows
// nothing, which is not the same as showAllRows().
void TPreviewTableModel::showRows(const QVector<int> &rows)
{
    beginResetModel();
    m_rows = rows;
    m_allRows = false;
    endResetModel();
}

// Model row and table row are then the same number and the count is read from the table when
// asked, so no list has to be kept up to date.
void TPreviewTableModel::showAllRows()
{
    beginResetModel();
    m_rows.clear();
    m_allRows = true;
    endResetModel();
}

// Adds a column after the table's own ones. The callback receives a row of the table, already
// translated by tableRow(), not a row of the model. Computed columns stay read-only because
// m_editable covers just the table's own columns.
void TPreviewTableModel::addComputedColumn(const QString &name, QMetaType::Type type,
                                           std::function<QVariant(int)> value)
{
    beginResetModel();
    m_computed.push_back({name, type, std::move(value)});
    endResetModel();
}

void TPreviewTableModel::setColumnEditable(const QString &name) { m_editable[size_t(m_table.col(name))] = true; }

// While suspended the model reports no rows, so the grids on the window's thread do not read a
// table that the worker is filling. It has to be set before the thread starts and lifted after the
// thread has been joined. The row selection itself is kept.
void TPreviewTableModel::setSuspended(bool suspended)
{
    beginResetModel();
    m_suspended = suspended;
    endResetModel();
}

// For callers that wrote to the table directly, without setData(): the model cannot notice such
// changes, so the views are told to read everything again. A reset also drops the views' position,
// which the caller has to restore if it matters.
void TPreviewTableModel::reload()
{
    beginResetModel();
    endResetModel();
}

// Gives -1 for a row below zero or past the end, and also for a suspended model, whose row count
// is 0. Callers use that value as "no row", so a grid without focus can pass its -1 straight in.
int TPreviewTableModel::tableRow(int modelRow) const
{
    if (modelRow < 0 || modelRow >= rowCount())
        return -1;
    return m_allRows ? modelRow : m_rows.at(modelRow);
}

int TPreviewTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent means a child of a cell; a flat table has none, and Qt expects 0 there.
    if (parent.isValid() || m_suspended)
        return 0;
    return m_allRows ? m_table.rowCount() : int(m_rows.size());
}

int TPreviewTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_table.columns().size() + m_computed.size());
}

QVariant TPreviewTableModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const int row = tableRow(index.row());
    if (row < 0)
        return {};
    // Own columns come first and computed ones follow. With 12 own columns, column 11 is read from
    // the table and column 13 calls m_computed[1].
    const int own = int(m_table.columns().size());
    if (index.column() < own)
        return m_table.value(row, index.column());
    return m_computed[size_t(index.column() - own)].value(row);
}

bool TPreviewTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The bound on m_editable refuses computed columns before the flag is looked up, since the
    // vector has no entry for them. dataChanged comes after the write, so that a view reading in
    // response gets the new value.
    const int row = tableRow(index.row());
    if (role != Qt::EditRole || row < 0 || index.column() >= int(m_editable.size()) || !m_editable[size_t(index.column())])
        return false;
    m_table.setValue(row, index.column(), value);
    Q_EMIT dataChanged(index, index);
    return true;
}

// The flag alone does not open a cell for input: the grid must be editable too, which
// buildPreview() sets just for the grid of works.
Qt::ItemFlags TPreviewTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() < int(m_editable.size()) && m_editable[size_t(index.column())])
        f |= Qt::ItemIsEditable;
    return f;
}

// Besides the caption, the header carries the field's name, type and maximum length under the
// grid's own roles. The plain field name serves as caption until one is set on the grid. A
// computed column reports length 0. The range check must come first, because the section indexes
// two vectors below.
QVariant TPreviewTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    const int own = int(m_table.columns().size());
    const bool computed = section >= own;
    const QString name = computed ? m_computed[size_t(section - own)].name : m_table.columns()[size_t(section)].name;
    switch (role) {
    case Qt::DisplayRole:
    case kest::ui::FieldNameRole: return name;
    case kest::ui::FieldTypeRole:
        return int(computed ? m_computed[size_t(section - own)].type : m_table.columns()[size_t(section)].type);
    case kest::ui::FieldMaxLengthRole: return computed ? 0 : m_table.columns()[size_t(section)].width;
    default: return {};
    }
}

// ---------------------------------------------------------------- creation

TFImportCatalogues::TFImportCatalogues(QWidget *owner)
    : QWidget(owner)
{
    setObjectName(QStringLiteral("FImportCatalogues"));
    // Comes before everything that refers to it: KeepFieldsDS is built on *Import, and the preview
    // models made in buildPreview() are built on its tables.
    Import = std::make_unique<CatalogueImport>(DM->PgConnection1);
    KeepFieldsDS = std::make_unique<TKeepfieldsDS>(*Import);
    vtFiltres = kest::core::TDM::NewFiltersTable(this);
    // The window's own dataset of candidate works for the manual match dialog; the askWork
    // callback copies into it what the run has found so far.
    vFallBackO = new kest::db::MemTable({{QStringLiteral("id"), QMetaType::Int, 0},
                                         {QStringLiteral("key"), QMetaType::QString, 0}},
                                        this);
    vFallBackO->setObjectName(QStringLiteral("vFallBackO"));
    // One list shared by the ten share boxes. It stays empty until a pre-import has told which
    // fields the file offers.
    vtAvailCopFields = new kest::db::MemTable({{QStringLiteral("key"), QMetaType::Int, 0},
                                               {QStringLiteral("name"), QMetaType::QString, 0}},
                                              this);
    vtAvailCopFields->setObjectName(QStringLiteral("vtAvailCopFields"));
    vtAvailCopFields->setIndexFieldNames({QStringLiteral("key")});

    qTags = ownQuery();
    // objecttype is part of the selection because a tag created from the validation page is
    // appended through this query and sets that field.
    qTags->setSql(QStringLiteral("SELECT idtag, name, objecttype FROM tags WHERE objecttype='W' ORDER BY name"));
    qTerritoires = ownQuery();
    qTerritoires->setSql(QStringLiteral("SELECT idterritoire, tisn, &nom AS nom FROM territoires ORDER BY tisn"));
    // &nom is a macro, replaced in the SQL text, because a column name cannot be passed as a bound
    // parameter. It must have a value before openQueries() opens the query.
    qTerritoires->setMacro(QStringLiteral("nom"), QStringLiteral("nom"));
    qStratGroupes = ownQuery();
    qStratGroupes->setSql(QStringLiteral("SELECT idgroupe, nom FROM groupes ORDER BY nom"));
    // A dataset apart from qTags, although it reads the same tags: creating a tag moves and edits
    // qTags, and the matching page's list is not disturbed by it.
    qStratTags = ownQuery();
    qStratTags->setSql(QStringLiteral("SELECT idtag, name FROM tags WHERE objecttype='W' ORDER BY name"));

    auto *layout = new QVBoxLayout(this);
    LPageCaption = named(new QLabel(this), "LPageCaption");
    QFont big = LPageCaption->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    LPageCaption->setFont(big);
    LPageDescription = named(new QLabel(this), "LPageDescription");
    LPageDescription->setWordWrap(true);
    layout->addWidget(LPageCaption);
    layout->addWidget(LPageDescription);
    Wizard = named(new QStackedWidget(this), "Wizard");
    layout->addWidget(Wizard, 1);

    // Each call ends by adding its page to Wizard, so this order gives the pages their index. It
    // must match the Page values and kPages. A new page needs its place in all three.
    buildWelcome();
    buildProgress();
    buildPreview();
    buildValidationOptions();
    buildMatchingOptions();
    buildTerrAndShares();
    buildValidationProgress();
    buildFinished();

    auto *buttons = new QHBoxLayout;
    BRestart = named(new QPushButton(this), "BRestart");
    BPrevious = named(new QPushButton(this), "BPrevious");
    BNext = named(new QPushButton(this), "BNext");
    BCancel = named(new QPushButton(this), "BCancel");
    BFinish = named(new QPushButton(this), "BFinish");
    caption(BRestart, "Recommencer");
    caption(BPrevious, "< Précédent");
    caption(BNext, "Suivant >");
    caption(BCancel, "Annuler");
    caption(BFinish, "Terminer");
    buttons->addWidget(BRestart);
    buttons->addStretch();
    for (QPushButton *b : {BPrevious, BNext, BCancel, BFinish})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(BPrevious, &QPushButton::clicked, this, &TFImportCatalogues::BPreviousClick);
    connect(BNext, &QPushButton::clicked, this, &TFImportCatalogues::BNextClick);
    // Cancel and Finish both go through closeEvent(), which saves the choices and refuses to close
    // during a run.
    connect(BCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(BFinish, &QPushButton::clicked, this, &QWidget::close);
    connect(BRestart, &QPushButton::clicked, this, &TFImportCatalogues::BRestartClick);

    Timer1 = named(new QTimer(this), "Timer1");
    Timer1->setInterval(200);
    connect(Timer1, &QTimer::timeout, this, &TFImportCatalogues::Timer1Timer);

    setAcceptDrops(true);
    // Needs the pages to exist, since it fills their boxes. retranslate() needs even more: it ends
    // by refreshing the page header and the navigation buttons, so both have to be created by
    // then.
    FormCreate();
    DM->dxLayoutSkinLookAndFeel1.apply(this);
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
    setPage(pgWelcome);
    resize(1000, 700);
}

// C++ destroys the members before the QWidget base, and it is the base that deletes the remaining
// children. Without the two explicit deletions, the queries owned by m_queries would be gone while
// boxes and models still pointed at them. Models over these queries must therefore be direct
// children of the window, or the second line does not find them.
TFImportCatalogues::~TFImportCatalogues()
{
    // The grids and boxes, then the models over the window's queries, go before the queries.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    qDeleteAll(findChildren<kest::db::DatasetModel *>(Qt::FindDirectChildrenOnly));
}

// m_queries owns the query; the raw pointer returned stays valid as long as the window, because a
// growing vector moves the unique_ptrs and not the queries they hold.
kest::db::PgQuery *TFImportCatalogues::ownQuery()
{
    m_queries.push_back(std::make_unique<kest::db::PgQuery>(DM->PgConnection1));
    return m_queries.back().get();
}

// Merely records the text; retranslate() puts it on the widget. The object name is copied now, so
// renaming the widget later does not change the key its translation is looked up by.
void TFImportCatalogues::caption(QObject *target, const char *french, const char *property)
{
    m_captions.push_back({target, target->objectName(), QLatin1String(property), QString::fromUtf8(french)});
}

// Puts a label and a field in one widget and returns it, so that a caller can hide or disable both
// together. The widget and its label share the name. The label's caption is the last entry of
// m_captions on return, and two callers rely on that to change or remove it.
QWidget *TFImportCatalogues::labelled(QWidget *page, const char *name, const char *text, QWidget *field)
{
    auto *item = named(new QWidget(page), name);
    auto *row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    auto *label = named(new QLabel(item), name);
    label->setMinimumWidth(180);
    caption(label, text);
    row->addWidget(label);
    row->addWidget(field, 1);
    field->setParent(item);
    return item;
}

// Sets the starting choices. The lists are opened before a value is chosen in them. The update
// choices start on the cautious side: index 0 leaves identified works as they are, and index 3
// adds holders just to works that have none.
void TFImportCatalogues::FormCreate()
{
    BRefreshFilterListClick();
    openQueries();
    ETypeGroupe->setValue(5);
    cbUpdateWorks->setCurrentIndex(0);
    cbUpdateAD->setCurrentIndex(3);
    ckOnlyNewWorksAddedToGroup->setChecked(true);
    ckAddTagToNewWorksOnly->setChecked(true);
    ckDontCreateNewWorks->setEnabled(false);
    const bool developer = kest::core::DeveloperMode;
    // Outside developer mode the title strategy and the manual match stay at -1, and
    // checkPageBeforeNext() then insists on a choice. In developer mode they are preset to "all
    // works" and "only on a title match", so the page can be passed at once.
    if (developer) {
        CBSociete->setValue(1);
        cbWorksStrategyUseTitle->setCurrentIndex(0);
        cbWorksStrategyManualMatch->setCurrentIndex(1);
    }
    liDirtyChains->setVisible(developer);
    tvAd->setColumnVisible(QStringLiteral("DirtyChain"), developer);
    tvAd->setColumnVisible(QStringLiteral("DirtyChain2"), developer);
    // Called by hand because, without the developer presets, the index has not changed since the
    // signal was connected. This first call is what hides the company, group and tag lists.
    cbWorksStrategyUseTitlePropertiesChange();
}

// Each of the window's queries has its own try block, so one that fails does not keep the others
// closed. The data module's datasets share a single block: the first failure there skips the rest.
void TFImportCatalogues::openQueries()
{
    // A list that cannot be read is told; the window opens without it.
    for (kest::db::PgQuery *q : {qTags, qTerritoires, qStratGroupes, qStratTags}) {
        try {
            q->open();
        } catch (const std::exception &e) {
            kest::core::ShowErrorBox(e, this);
        }
    }
    // These datasets belong to the data module and may already be open; they are left as they are
    // in that case.
    try {
        for (kest::db::PgQuery *q : {DM->qSocietes, DM->qThirdParty})
            if (!q->isActive())
                q->open();
        // The territories' names follow the language: the data module opens them.
        if (!DM->qLuTerritoires->isActive() || !DM->qTypesGroupes->isActive())
            DM->plsController1LanguageChanged();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

void TFImportCatalogues::buildWelcome()
{
    auto *page = named(new QWidget, "pgWelcome");
    auto *layout = new QHBoxLayout(page);

    auto *filterBox = named(new QGroupBox(page), "gbFiltre");
    caption(filterBox, "Filtre");
    auto *fl = new QVBoxLayout(filterBox);
    vFiltres = named(new DataGrid(filterBox), "vFiltres");
    vFiltres->setModel(vtFiltres);
    kest::ui::ColumnDef over;
    over.field = QStringLiteral("overloaded");
    over.caption = QStringLiteral("Over");
    over.hint = QStringLiteral("Overloaded filter");
    over.width = 40;
    over.filterable = false;
    over.edit.kind = kest::ui::EditorKind::Image;
    over.edit.imageOf = [](const QVariant &v) { return v.toBool() ? kest::ui::sharedImage(5) : QIcon(); };
    kest::ui::ColumnDef name;
    name.field = QStringLiteral("Name");
    name.caption = QStringLiteral("Filtres");
    name.width = 300;
    kest::ui::ColumnDef type;
    type.field = QStringLiteral("Type");
    type.width = 50;
    vFiltres->setColumns({over, name, type}, true);
    vFiltres->setKeyField(QStringLiteral("canonicalname"));
    vFiltres->setFilterRowVisible(true);
    vFiltres->setFilterDelay(300);
    vFiltres->setFilterOperator(QStringLiteral("Name"), kest::ui::FilterOperator::Contains);
    // Just the Type column has a hint, the path of the filter's file. For other columns the empty
    // string means no hint. The field name is compared without regard to case.
    vFiltres->setCellHint([](const QAbstractItemModel *model, int row, const QString &field) {
        if (field.compare(QStringLiteral("Type"), Qt::CaseInsensitive) != 0)
            return QString();
        // The static cast holds because the grid's model is vtFiltres. Giving the grid another
        // kind of model, such as a proxy, would make this line undefined behaviour.
        return static_cast<const kest::db::MemTable *>(model)->value(row, QStringLiteral("Filename")).toString();
    });
    BRefreshFilterList = named(new QPushButton(filterBox), "BRefreshFilterList");
    caption(BRefreshFilterList, "Actualiser la liste des filtres");
    connect(BRefreshFilterList, &QPushButton::clicked, this, &TFImportCatalogues::BRefreshFilterListClick);
    fl->addWidget(vFiltres, 1);
    fl->addWidget(BRefreshFilterList);
    layout->addWidget(filterBox, 1);

    auto *right = new QVBoxLayout;
    auto *fileBox = named(new QGroupBox(page), "gbFichier");
    caption(fileBox, "Fichier à importer");
    auto *fileRow = new QHBoxLayout(fileBox);
    EFileName = named(new QLineEdit(fileBox), "EFileName");
    EFileNameButton = named(new QToolButton(fileBox), "EFileNameButton");
    EFileNameButton->setText(QStringLiteral("…"));
    connect(EFileNameButton, &QToolButton::clicked, this, &TFImportCatalogues::EFileNamePropertiesButtonClick);
    fileRow->addWidget(EFileName, 1);
    fileRow->addWidget(EFileNameButton);
    right->addWidget(fileBox);

    auto *debugBox = named(new QGroupBox(page), "gbDebug");
    caption(debugBox, "Options");
    auto *dl = new QVBoxLayout(debugBox);
    ckDebug = named(new QCheckBox(debugBox), "ckDebug");
    caption(ckDebug, "Voir les messages de débogage");
    EDebugMaxLines = named(new QLineEdit(debugBox), "EDebugMaxLines");
    EDebugMaxLines->setText(QStringLiteral("0"));
    ckActivateFilterOptions = named(new QCheckBox(debugBox), "ckActivateFilterOptions");
    caption(ckActivateFilterOptions, "Activer les options de filtres");
    dl->addWidget(ckDebug);
    dl->addWidget(labelled(debugBox, "liDebugMaxLines", "Max", EDebugMaxLines));
    dl->addWidget(ckActivateFilterOptions);
    right->addWidget(debugBox);
    right->addStretch();
    layout->addLayout(right, 1);
    Wizard->addWidget(page);
}

// The labels and the bar are filled by Timer1Timer() during the run and not by the run itself,
// which works on another thread.
void TFImportCatalogues::buildProgress()
{
    auto *page = named(new QWidget, "pgProgress");
    auto *layout = new QVBoxLayout(page);
    LStatus = named(new QLabel(page), "LStatus");
    LTab = named(new QLabel(page), "LTab");
    LLine = named(new QLabel(page), "LLine");
    LTime = named(new QLabel(page), "LTime");
    layout->addWidget(labelled(page, "liStatus", "État", LStatus));
    layout->addWidget(labelled(page, "liTab", "Onglet", LTab));
    layout->addWidget(labelled(page, "liLine", "Ligne", LLine));
    layout->addWidget(labelled(page, "liTime", "Durée", LTime));
    auto *bar = new QHBoxLayout;
    ProgressBar1 = named(new QProgressBar(page), "ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    BInterrupt = named(new QPushButton(page), "BInterrupt");
    caption(BInterrupt, "Interrompre");
    connect(BInterrupt, &QPushButton::clicked, this, &TFImportCatalogues::BInterruptClick);
    bar->addWidget(ProgressBar1, 1);
    bar->addWidget(BInterrupt);
    layout->addLayout(bar);
    mLog = named(new QPlainTextEdit(page), "mLog");
    mLog->setReadOnly(true);
    layout->addWidget(mLog, 1);
    Wizard->addWidget(page);
}

void TFImportCatalogues::buildPreview()
{
    auto *page = named(new QWidget, "pgPreview");
    auto *layout = new QVBoxLayout(page);
    LPreviewHeader = named(new QLabel(page), "LPreviewHeader");
    LPreviewHeader->setWordWrap(true);
    layout->addWidget(LPreviewHeader);
    PreviewScroll = named(new QScrollArea(page), "PreviewScroll");
    // Lets the content follow the width of the viewport; without it the grids would stay at the
    // width of their own size hint.
    PreviewScroll->setWidgetResizable(true);
    auto *content = new QWidget;
    auto *cl = new QVBoxLayout(content);
    PreviewScroll->setWidget(content);
    layout->addWidget(PreviewScroll, 1);

    // Builds one titled box with its grid, read-only by default. The box is the grid's
    // parentWidget(), a relation used elsewhere to scroll to a grid or to hide it together with
    // its title.
    auto grid = [content, cl, this](const char *name, const char *boxName, const char *title, TPreviewTableModel *model,
                                     int height) {
        auto *box = named(new QGroupBox(content), boxName);
        caption(box, title);
        auto *bl = new QVBoxLayout(box);
        auto *g = named(new DataGrid(box), name);
        g->setModel(model);
        g->setEditable(false);
        g->setMinimumHeight(height);
        bl->addWidget(g);
        cl->addWidget(box);
        return g;
    };
    dsOeu = new TPreviewTableModel(Import->vOeu, this);
    dsOeu->setColumnEditable(QStringLiteral("importthis"));
    dsAdInOeu = new TPreviewTableModel(Import->vAdInOeu, this);
    // The line's holder: its names and codes from vAd.
    for (const TPreviewTable::Column &c : Import->vAd.columns()) {
        if (Import->vAdInOeu.columnIndex(c.name) >= 0)
            continue;
        // Columns present in both tables, such as idad, were skipped above, so a name appears once
        // in the grid. The index is looked up here once and captured, which relies on the columns
        // of vAd staying the same for the life of the window.
        const int column = Import->vAd.col(c.name);
        const int idad = Import->vAdInOeu.col(QStringLiteral("idad"));
        dsAdInOeu->addComputedColumn(c.name, c.type, [this, column, idad](int line) {
            // Joins the line to its holder: the line's idad is looked up in m_holderRows, which
            // gives the holder's row in vAd. If idad 12 is mapped to row 3, the cell shows row 3
            // of vAd. A holder that is not in the map gives an empty cell. RunPreImport() rebuilds
            // the map after each run.
            const int holder = m_holderRows.value(Import->vAdInOeu.value(line, idad).toLongLong(), -1);
            return holder < 0 ? QVariant() : Import->vAd.value(holder, column);
        });
    }
    dsPhono = new TPreviewTableModel(Import->vPhono, this);
    dsAdInTerr = new TPreviewTableModel(Import->vAdInTerr, this);
    dsAdChains = new TPreviewTableModel(Import->vAdChains, this);
    dsSubtitles = new TPreviewTableModel(Import->vSubtitles, this);
    dsMessages = new TPreviewTableModel(Import->vMessages, this);

    tvOeu = grid("tvOeu", "gbOeu", "Oeuvres", dsOeu, 260);
    // Opens the grid for input, but just the column flagged by setColumnEditable() accepts it; the
    // other cells still refuse through flags() and setData().
    tvOeu->setEditable(true);
    tvOeu->setKeyField(QStringLiteral("id"));
    tvOeu->setColumnCaption(QStringLiteral("importthis"), QStringLiteral("Imp"));
    tvOeu->moveColumn(QStringLiteral("importthis"), 0);
    tvOeu->setHeaderGlyph(QStringLiteral("importthis"), importGlyph(m_importTag, this));
    tvOeu->setFooterVisible(true);
    tvOeu->setFooterSummaries({kest::ui::SummaryItem::count(QStringLiteral("id"))});
    // Rows the score set aside are drawn as disabled.
    tvOeu->setRowStyle([this](const QAbstractItemModel *, int row) -> std::optional<kest::ui::CellStyle> {
        // Only an explicit false greys the row. A missing row or an unset KeepByScore is drawn
        // normally.
        const int work = dsOeu->tableRow(row);
        const QVariant keep = work < 0 ? QVariant() : Import->vOeu.value(work, QStringLiteral("KeepByScore"));
        if (keep.isValid() && !keep.toBool())
            return DM->cxStyleRepository1.cxsDisabled;
        return std::nullopt;
    });
    connect(tvOeu, &DataGrid::headerGlyphClicked, this, &TFImportCatalogues::tvOeuColumnHeaderClick);
    connect(tvOeu, &DataGrid::focusedRowChanged, this, [this] { followWork(); });

    tvAd = grid("tvAd", "gbAd", "Ayants droit", dsAdInOeu, 160);
    connect(tvAd, &DataGrid::focusedRowChanged, this, [this] { followLine(); });
    tvAdInTerr = grid("tvAdInTerr", "gbAdInTerr", "Territoires", dsAdInTerr, 100);
    tvAdChains = grid("tvAdChains", "gbAdChains", "Chaînes", dsAdChains, 100);
    // Takes the whole box, title included, so that FormCreate() can hide it in one step. Its
    // caption was recorded under "gbAdChains" before this renaming and is still looked up under
    // that name.
    liDirtyChains = tvAdChains->parentWidget();
    liDirtyChains->setObjectName(QStringLiteral("liDirtyChains"));
    tvPhono = grid("tvPhono", "gbPhono", "Phonogrammes", dsPhono, 100);
    tvSubtitles = grid("tvSubtitles", "gbSubtitles", "Sous-titres", dsSubtitles, 100);
    tvMessages = grid("tvMessages", "gbMessages", "Messages", dsMessages, 100);
    Wizard->addWidget(page);
}

void TFImportCatalogues::buildValidationOptions()
{
    auto *page = named(new QWidget, "pgValidationOptions");
    auto *layout = new QVBoxLayout(page);
    CBSociete = lookupBox(page, "CBSociete", DM->dsSocietes, "idsociete", "nom");
    CBTiers = lookupBox(page, "CBTiers", DM->dsThirdParty, "idthirdparty", "nom");
    layout->addWidget(labelled(page, "liSociete", "Société", CBSociete));
    layout->addWidget(labelled(page, "liTiers", "Tiers", CBTiers));

    auto *groupBox = named(new QGroupBox(page), "lgGroup");
    caption(groupBox, "Placer les oeuvres dans un groupe");
    auto *gl = new QVBoxLayout(groupBox);
    ETypeGroupe = lookupBox(groupBox, "ETypeGroupe", DM->dsTypesGroupes, "idtypegroupe", "nom");
    EGroupName = named(new QLineEdit(groupBox), "EGroupName");
    ckOnlyNewWorksAddedToGroup = named(new QCheckBox(groupBox), "ckOnlyNewWorksAddedToGroup");
    caption(ckOnlyNewWorksAddedToGroup, "Seulement les nouvelles oeuvres");
    gl->addWidget(labelled(groupBox, "liTypeGroupe", "Type", ETypeGroupe));
    gl->addWidget(labelled(groupBox, "liGroupName", "Nom", EGroupName));
    gl->addWidget(ckOnlyNewWorksAddedToGroup);
    layout->addWidget(groupBox);

    auto *tagBox = named(new QGroupBox(page), "lgTag");
    caption(tagBox, "Ajouter un tag aux oeuvres");
    auto *tl = new QVBoxLayout(tagBox);
    // Its parent is the window, not the page, because the destructor collects these models among
    // the window's direct children.
    auto *dsTags = new kest::db::DatasetModel(qTags, this);
    ETag = named(new LookupComboBox(tagBox), "ETag");
    LookupList tags = LookupList::fromModel(dsTags, QStringLiteral("idtag"), QStringLiteral("name"));
    tags.freeText = true;
    ETag->setLookup(tags);
    // A typed text that names no tag comes as the value itself.
    connect(ETag, &LookupComboBox::valueChanged, this, [this](const QVariant &key) {
        if (key.isValid() && key.typeId() == QMetaType::QString && !qTags->locate(QStringLiteral("idtag"), key))
            ETagPropertiesNewLookupDisplayText(key.toString());
    });
    ckAddTagToNewWorksOnly = named(new QCheckBox(tagBox), "ckAddTagToNewWorksOnly");
    caption(ckAddTagToNewWorksOnly, "Seulement aux nouvelles oeuvres");
    tl->addWidget(labelled(tagBox, "liTag", "Nom", ETag));
    tl->addWidget(ckAddTagToNewWorksOnly);
    layout->addWidget(tagBox);

    lgForceWorkCodeTypes = named(new QGroupBox(page), "lgForceWorkCodeTypes");
    caption(lgForceWorkCodeTypes, "Forcer le type de code pour les œuvres");
    auto *cl = new QGridLayout(lgForceWorkCodeTypes);
    // Nine boxes laid out three to a row: i = 5 lands in row 1, column 2, and is called "Code 6".
    // The button below takes row 3, the first free one.
    for (int i = 0; i < 9; ++i) {
        const QByteArray box = "lcbWorkCode" + QByteArray::number(i + 1);
        const QByteArray item = "liWorkCode" + QByteArray::number(i + 1);
        lcbWorkCode[i] = named(new LookupComboBox(lgForceWorkCodeTypes), box.constData());
        LookupList types = LookupList::fromModel(DM->dsWorkCodesTypes, QStringLiteral("codetype"), QStringLiteral("codetype"));
        types.freeText = true;
        lcbWorkCode[i]->setLookup(types);
        liWorkCode[i] = labelled(lgForceWorkCodeTypes, item.constData(), "", lcbWorkCode[i]);
        // labelled() was given an empty text and has just recorded it as the last caption; the
        // numbered one replaces it here. Nothing may call caption() between the two lines.
        m_captions.back().french = QStringLiteral("Code %1").arg(i + 1);
        cl->addWidget(liWorkCode[i], i / 3, i % 3);
    }
    lgForceWorkCodeTypesButton0 = named(new QPushButton(lgForceWorkCodeTypes), "lgForceWorkCodeTypesButton0");
    caption(lgForceWorkCodeTypesButton0, "Forcer");
    connect(lgForceWorkCodeTypesButton0, &QPushButton::clicked, this,
            &TFImportCatalogues::lgForceWorkCodeTypesButton0Click);
    cl->addWidget(lgForceWorkCodeTypesButton0, 3, 0);
    layout->addWidget(lgForceWorkCodeTypes);

    BChooseKeepFields = named(new QPushButton(page), "BChooseKeepFields");
    BChooseKeepFields->setCheckable(true);
    caption(BChooseKeepFields, "Choisir les champs à conserver");
    connect(BChooseKeepFields, &QPushButton::toggled, this, &TFImportCatalogues::BChooseKeepFieldsClick);
    layout->addWidget(BChooseKeepFields, 0, Qt::AlignLeft);
    lcKeepFields = named(new QWidget(page), "lcKeepFields");
    auto *kl = new QVBoxLayout(lcKeepFields);
    kl->setContentsMargins(0, 0, 0, 0);
    vgKeepFields = named(new kest::ui::VerticalGrid(lcKeepFields), "vgKeepFields");
    connect(vgKeepFields, &kest::ui::VerticalGrid::valueChanged, this, [this](const QString &name, const QVariant &v) {
        // The grid also reports rows that are not editors, and those are ignored. The tag is the
        // number BuildKeepFieldsGrid() gave the field, and it is how KeepFieldsDS knows which flag
        // to set.
        if (vgKeepFields->hasRow(name) && vgKeepFields->row(name).kind == kest::ui::VerticalGrid::Row::Kind::Editor)
            KeepFieldsDS->SetValue(vgKeepFields->row(name).tag, v);
    });
    kl->addWidget(vgKeepFields);
    lcKeepFields->setVisible(false);
    layout->addWidget(lcKeepFields, 1);
    layout->addStretch();
    Wizard->addWidget(page);
}

void TFImportCatalogues::buildMatchingOptions()
{
    auto *page = named(new QWidget, "pgMatchingOptions");
    auto *layout = new QVBoxLayout(page);
    // The index itself is the value used later: 0 all works, 1 a company's, 2 a group's, 3 a
    // tag's, 4 no title search. The page check, the visible lists and the validation options
    // depend on it, so new items cannot be inserted in the middle.
    cbWorksStrategyUseTitle = itemsCombo(page, "cbWorksStrategyUseTitle",
                                         {"Oui, avec toutes les oeuvres", "Oui, avec les oeuvres de la société",
                                          "Oui, avec les oeuvres du groupe", "Oui, avec les oeuvres portant le tag",
                                          "Non"});
    // Undoes the automatic choice of the first item, so that the user has to decide. It is done
    // before the connection because the slot touches the three lists created further down.
    cbWorksStrategyUseTitle->setCurrentIndex(-1);
    connect(cbWorksStrategyUseTitle, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &TFImportCatalogues::cbWorksStrategyUseTitlePropertiesChange);
    layout->addWidget(labelled(page, "liWorksStrategyUseTitle", "Chercher une correspondance sur le titre",
                               cbWorksStrategyUseTitle));
    cbWorksStrategySocietes = lookupBox(page, "cbWorksStrategySocietes", DM->dsSocietes, "idsociete", "nom");
    cbWorksStrategyGroups = lookupBox(page, "cbWorksStrategyGroups", new kest::db::DatasetModel(qStratGroupes, this),
                                      "idgroupe", "nom");
    cbWorksStrategyTags = lookupBox(page, "cbWorksStrategyTags", new kest::db::DatasetModel(qStratTags, this),
                                    "idtag", "name");
    liWorksStrategySocietes = labelled(page, "liWorksStrategySocietes", "Société", cbWorksStrategySocietes);
    liWorksStrategyGroups = labelled(page, "liWorksStrategyGroups", "Groupe", cbWorksStrategyGroups);
    liWorksStrategyTags = labelled(page, "liWorksStrategyTags", "Tag", cbWorksStrategyTags);
    for (QWidget *w : {liWorksStrategySocietes, liWorksStrategyGroups, liWorksStrategyTags})
        layout->addWidget(w);
    ckIgnoreCase = named(new QCheckBox(page), "ckIgnoreCase");
    caption(ckIgnoreCase, "Ignorer majuscules/minuscules");
    layout->addWidget(ckIgnoreCase);
    cbWorksStrategyManualMatch = itemsCombo(page, "cbWorksStrategyManualMatch",
                                            {"Toujours", "Seulement si correspondance de titre", "Jamais"});
    // Left without a choice on purpose: checkPageBeforeNext() asks for one unless the title search
    // is off.
    cbWorksStrategyManualMatch->setCurrentIndex(-1);
    layout->addWidget(labelled(page, "liWorksStrategyManualMatch", "Correspondances manuelles", cbWorksStrategyManualMatch));

    auto *update = named(new QGroupBox(page), "lgUpdate");
    caption(update, "En cas de correspondance trouvée");
    auto *ul = new QVBoxLayout(update);
    // The indexes of these two boxes go unchanged into updateWorks and updateAD of the validation
    // options, so the order of the items is part of their meaning.
    cbUpdateWorks = itemsCombo(update, "cbUpdateWorks",
                               {"Ne pas mettre à jour les oeuvres identifiées", "Remplir seulement les champs vides",
                                "Écraser les données pré-existantes"});
    cbUpdateAD = itemsCombo(update, "cbUpdateAD",
                            {"Ne pas toucher aux ayants droit", "Remplacer les données venant de ce fournisseur",
                             "Remplacer toutes les données copyright", "Ajouter si l'oeuvre n'a pas encore d'ayant droit"});
    ul->addWidget(labelled(update, "liUpdateWorks", "Oeuvres", cbUpdateWorks));
    ul->addWidget(labelled(update, "liUpdateAD", "Ayants droit", cbUpdateAD));
    layout->addWidget(update);
    ckDontCreateNewWorks = named(new QCheckBox(page), "ckDontCreateNewWorks");
    caption(ckDontCreateNewWorks, "Ne pas créer de nouvelles oeuvres");
    layout->addWidget(ckDontCreateNewWorks);
    layout->addStretch();
    Wizard->addWidget(page);
}

void TFImportCatalogues::buildTerrAndShares()
{
    auto *page = named(new QWidget, "pgTerrAndShares");
    auto *layout = new QVBoxLayout(page);
    ckIgnoreTerritories = named(new QCheckBox(page), "ckIgnoreTerritories");
    caption(ckIgnoreTerritories, "Ignorer les territoires");
    layout->addWidget(ckIgnoreTerritories);
    cbRestrictTisn = lookupBox(page, "cbRestrictTisn", DM->dsLuTerritoires, "tisn", "nom");
    layout->addWidget(labelled(page, "liRestrictTisn", "N'importer que les œuvres pour lesquelles on revendique le TISN",
                               cbRestrictTisn));
    auto *shares = named(new QGroupBox(page), "lgShares");
    caption(shares, "Clés de partage");
    auto *sl = new QVBoxLayout(shares);
    for (int i = 0; i < 10; ++i) {
        // The ten boxes read the same dataset, so one refill in FillAvailableShareFields() updates
        // the choices of them all.
        ShareBoxes[i] = lookupBox(shares, kShareBoxes[i].box, vtAvailCopFields, "key", "name");
        QWidget *item = labelled(shares, kShareBoxes[i].item, "", ShareBoxes[i]);
        // Removes the entry that labelled() has just added. If it stayed, retranslate() would look
        // up its empty text and write over the label.
        m_captions.pop_back(); // the captions follow the shared resource strings
        ShareLabels[i] = item->findChild<QLabel *>();
        sl->addWidget(item);
    }
    layout->addWidget(shares);
    layout->addStretch();
    Wizard->addWidget(page);
}

void TFImportCatalogues::buildValidationProgress()
{
    auto *page = named(new QWidget, "pgValidationProgress");
    auto *layout = new QVBoxLayout(page);
    auto bar = [&](const char *name, const char *item, const char *text) {
        auto *b = named(new QProgressBar(page), name);
        // A range of 0 to 0 makes Qt draw a busy bar. It lasts until the run reports a first
        // maximum for that bar.
        b->setRange(0, 0);
        layout->addWidget(labelled(page, item, text, b));
        return b;
    };
    pbOeu = bar("pbOeu", "liOeu", "Ajout des oeuvres");
    pbAd = bar("pbAd", "liAd", "Ajout des ayants droit");
    pbAdInOeu = bar("pbAdInOeu", "liAdInOeu", "Ayants droit dans les oeuvres");
    pbPhono = bar("pbPhono", "liPhono", "Phonogrammes");
    pbSubtitles = bar("pbSubtitles", "liSubtitles", "Sous-titres");
    pbMessages = bar("pbMessages", "liMessages", "Messages");
    BInterruptValidation = named(new QPushButton(page), "BInterruptValidation");
    caption(BInterruptValidation, "Interrompre la validation");
    connect(BInterruptValidation, &QPushButton::clicked, this, &TFImportCatalogues::BInterruptValidationClick);
    layout->addWidget(BInterruptValidation, 0, Qt::AlignLeft);
    LTransferToServer = named(new QLabel(page), "LTransferToServer");
    caption(LTransferToServer, "Transfert des données au serveur, merci de patienter...");
    LTransferToServer->setVisible(false);
    layout->addWidget(LTransferToServer);
    layout->addStretch();
    Wizard->addWidget(page);
}

void TFImportCatalogues::buildFinished()
{
    auto *page = named(new QWidget, "pgFinished");
    auto *layout = new QVBoxLayout(page);
    LFinished = named(new QLabel(page), "LFinished");
    caption(LFinished, "Import terminé\nLes oeuvres ont été ajoutées");
    lTimeValidation = named(new QLabel(page), "lTimeValidation");
    mValidationErrors = named(new QPlainTextEdit(page), "mValidationErrors");
    mValidationErrors->setReadOnly(true);
    layout->addWidget(LFinished);
    layout->addWidget(lTimeValidation);
    layout->addWidget(mValidationErrors, 1);
    Wizard->addWidget(page);
}

// Runs once from the constructor and again at a language change, starting from the recorded French
// texts. It must remain repeatable, and it ends with the share labels and the header of the
// current page, whose texts are not in m_captions.
void TFImportCatalogues::retranslate()
{
    setWindowTitle(FormText(kForm, QStringLiteral("FImportCatalogues"), QStringLiteral("Caption"),
                            QStringLiteral("Import de catalogues")));
    for (const Caption &c : m_captions) {
        const QString text = FormText(kForm, c.name, c.property, c.french);
        if (auto *l = qobject_cast<QLabel *>(c.target))
            l->setText(text);
        else if (auto *b = qobject_cast<QAbstractButton *>(c.target))
            b->setText(text);
        else if (auto *g = qobject_cast<QGroupBox *>(c.target))
            g->setTitle(text);
    }
    vFiltres->setColumnCaption(QStringLiteral("overloaded"),
                               FormText(kForm, QStringLiteral("vFiltresoverloaded"), QStringLiteral("Caption"), QStringLiteral("Over")),
                               FormText(kForm, QStringLiteral("vFiltresoverloaded"), QStringLiteral("HeaderHint"),
                                        QStringLiteral("Overloaded filter")));
    vFiltres->setColumnCaption(QStringLiteral("Type"),
                               FormText(kForm, QStringLiteral("vFiltresType"), QStringLiteral("Caption"), QStringLiteral("Type")));
    vFiltres->setColumnCaption(QStringLiteral("Name"),
                               FormText(kForm, QStringLiteral("vFiltresName"), QStringLiteral("Caption"), QStringLiteral("Filtres")));
    for (QComboBox *combo : {cbWorksStrategyUseTitle, cbWorksStrategyManualMatch, cbUpdateWorks, cbUpdateAD}) {
        // Starts from the stored French and changes the items in place, which keeps the selected
        // index. Clearing and refilling the box would lose the user's choice.
        const QStringList french = combo->property(kFrenchItems).toStringList();
        for (int i = 0; i < french.size() && i < combo->count(); ++i)
            combo->setItemText(i, FormText(kForm, combo->objectName(), QStringLiteral("Items%1").arg(i), french.at(i)));
    }
    tvOeu->setColumnCaption(QStringLiteral("importthis"),
                            FormText(kForm, QStringLiteral("tvOeuimportthis"), QStringLiteral("Caption"), QStringLiteral("Imp")));
    plsController1LanguageChanged();
    WizardPageChanged();
}

void TFImportCatalogues::plsController1LanguageChanged()
{
    // The share names come from resource tokens shared with the engine, which is why these labels
    // have no entry in m_captions.
    for (int i = 0; i < 10; ++i)
        if (ShareLabels[i])
            ShareLabels[i]->setText(CatalogueImport::ShareName(QLatin1String(kShareBoxes[i].token)));
}

// ---------------------------------------------------------------- showing and closing

void TFImportCatalogues::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event again when the window is restored after being minimised or hidden.
    // Without this test the saved placement and file name would then replace what the user has
    // changed since.
    if (m_shown)
        return;
    m_shown = true;
    if (DM->ARS) {
        // Without a stored placement that can be restored, the window is centred.
        if (!DM->ARS->RestorePlacement(*placeCarrier(this), kPlacePath))
            kest::core::CentreWindow(this);
        EFileName->setText(DM->ARS->ReadString(kPlacePath, QStringLiteral("EFileName"), EFileName->text()));
    }
    try {
        // The list of filters was loaded in FormCreate(), so the search can succeed here. If the
        // remembered filter no longer exists, the focus stays where it is.
        const QString last = kest::core::ReadUserConfigString(kLastFilter);
        if (!last.isEmpty())
            focusFilter(last);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

void TFImportCatalogues::closeEvent(QCloseEvent *event)
{
    // The run holds the preview tables: "Interrompre" stops it first.
    if (m_running) {
        event->ignore();
        return;
    }
    // Set after the running test, at the point where the close is going through, so the window is
    // deleted by Qt once closed.
    setAttribute(Qt::WA_DeleteOnClose);
    try {
        const QString file = focusedFilterFile();
        // With no filter focused nothing is written, and the choice remembered from an earlier
        // session survives.
        if (!file.isEmpty())
            kest::core::WriteUserConfigString(kLastFilter, file);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    // A window that was never shown has not restored its placement or file name; saving then would
    // replace the stored ones with defaults.
    if (m_shown && DM->ARS) {
        DM->ARS->SavePlacement(*placeCarrier(this), kPlacePath);
        DM->ARS->WriteString(kPlacePath, QStringLiteral("EFileName"), EFileName->text());
    }
    QWidget::closeEvent(event);
}

void TFImportCatalogues::dragEnterEvent(QDragEnterEvent *event)
{
    // Links are accepted whatever they point to. The drop takes the first local file and, if there
    // is none, leaves the file name unchanged.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TFImportCatalogues::dropEvent(QDropEvent *event)
{
    // The first local file, its path whole.
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile()) {
            EFileName->setText(url.toLocalFile());
            break;
        }
    event->acceptProposedAction();
}

// ---------------------------------------------------------------- filters and first page

QString TFImportCatalogues::focusedFilterFile() const
{
    // The source row is a row of vtFiltres. It differs from the displayed row as soon as the
    // filter row hides something or the grid is sorted.
    const int row = vFiltres->focusedSourceRow();
    return row < 0 ? QString() : vtFiltres->value(row, QStringLiteral("Filename")).toString();
}

void TFImportCatalogues::focusFilter(const QString &filename)
{
    const int row = vtFiltres->locate(QStringLiteral("Filename"), filename);
    if (row >= 0)
        vFiltres->setFocusedSourceRow(row);
}

void TFImportCatalogues::BRefreshFilterListClick()
{
    // The focus is remembered by file name, since a refill may give the same filter another row
    // number. After a failed refresh the method stops before trying to restore it.
    const QString focused = focusedFilterFile();
    try {
        DM->RefreshFiltersList(*vtFiltres, kFilterPattern);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return;
    }
    if (!focused.isEmpty())
        focusFilter(focused);
}

void TFImportCatalogues::EFileNamePropertiesButtonClick()
{
    const QString current = EFileName->text().trimmed();
    // The dialog opens in the folder of the file already named, or in the working folder when the
    // box is empty. Cancelling gives an empty name, which leaves the box as it was.
    const QString folder = current.isEmpty() ? kest::core::WorkingFolder : QFileInfo(current).absolutePath();
    const QString chosen = Dialogs::openFile(txt("Dlg_FileName", "Nom du fichier à importer"), folder, {}, this);
    if (!chosen.isEmpty())
        EFileName->setText(chosen);
}

void TFImportCatalogues::ETagPropertiesNewLookupDisplayText(const QString &AText)
{
    if (Dialogs::confirm(txt("Ask_CreateThisTag", "Voulez-vous créer ce tag ?"), Dialogs::Buttons::YesCancel, {},
                         Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes) {
        ETag->clearValue();
        return;
    }
    try {
        // Creates the tag through the query that feeds the list. idtag is not set here: it is read
        // back from the current row once post() has succeeded, and becomes the value of the box in
        // place of the typed text.
        qTags->append();
        qTags->setValue(QStringLiteral("name"), AText);
        qTags->setValue(QStringLiteral("objecttype"), QStringLiteral("W"));
        qTags->post();
        ETag->setValue(qTags->value(QStringLiteral("idtag")));
    } catch (const std::exception &e) {
        // A post that fails leaves the dataset in the middle of an insertion. It is cancelled so
        // that later searches and appends do not start from an unfinished record.
        if (qTags->state() != kest::db::DatasetState::Browse)
            qTags->cancel();
        ETag->clearValue();
        kest::core::ShowErrorBox(e, this);
    }
}

void TFImportCatalogues::cbWorksStrategyUseTitlePropertiesChange()
{
    // The list that belongs to the chosen strategy is the one shown: index 2 shows the groups.
    // With "Non", index 4, case and manual matching no longer apply and are disabled. With -1, no
    // choice yet, the three lists are hidden and the other two controls stay usable.
    const int v = cbWorksStrategyUseTitle->currentIndex();
    liWorksStrategySocietes->setVisible(v == 1);
    liWorksStrategyGroups->setVisible(v == 2);
    liWorksStrategyTags->setVisible(v == 3);
    cbWorksStrategyManualMatch->setEnabled(v != 4);
    ckIgnoreCase->setEnabled(v != 4);
}

void TFImportCatalogues::lgForceWorkCodeTypesButton0Click()
{
    // Opens the nine boxes whatever the type of their code. The effect lasts until the next
    // successful pre-import, when presetWorkCodeBoxes() locks them again according to the codes
    // read.
    m_forceWorkCodes = true;
    for (QWidget *item : liWorkCode)
        item->setEnabled(true);
}

void TFImportCatalogues::BChooseKeepFieldsClick() { lcKeepFields->setVisible(BChooseKeepFields->isChecked()); }

// A request and not a wait: the worker ends in its own time, and RunPreImport() stays in its event
// loop until then. That loop is also what lets this click arrive.
void TFImportCatalogues::BInterruptClick() { Import->RequestStop(); }

// Runs inside the processEvents() call made by the progress callback, thus on the same thread as
// the validation.
void TFImportCatalogues::BInterruptValidationClick() { Import->ValidationInterrupted = true; }

// ---------------------------------------------------------------- pages and buttons

TFImportCatalogues::Page TFImportCatalogues::currentPage() const { return Page(Wizard->currentIndex()); }

void TFImportCatalogues::setPage(Page page)
{
    // The index has to change first, because WizardPageChanged() reads the current page from the
    // stacked widget.
    Wizard->setCurrentIndex(page);
    WizardPageChanged();
}

// Called at a page change and also by retranslate(), so the work done on entering a page may be
// repeated while the user is on it.
void TFImportCatalogues::WizardPageChanged()
{
    const Page page = currentPage();
    const PageTexts &t = kPages[page];
    LPageCaption->setText(FormText(kForm, QLatin1String(t.name), QStringLiteral("Header.Title"), QString::fromUtf8(t.caption)));
    LPageDescription->setText(*t.description ? FormText(kForm, QLatin1String(t.name), QStringLiteral("Header.Description"),
                                                        QString::fromUtf8(t.description))
                                             : QString());
    LPageDescription->setVisible(*t.description);
    // Only a validation that was committed offers to start again.
    BRestart->setEnabled(page == pgFinished && m_validated && !m_running);
    switch (page) {
    case pgValidationOptions:
        // A single company or third party is the choice.
        if (DM->qSocietes->isActive() && DM->qSocietes->recordCount() == 1)
            CBSociete->setValue(DM->qSocietes->valueAt(0, DM->qSocietes->fieldIndex(QStringLiteral("idsociete"))));
        if (DM->qThirdParty->isActive() && DM->qThirdParty->recordCount() == 1)
            CBTiers->setValue(DM->qThirdParty->valueAt(0, DM->qThirdParty->fieldIndex(QStringLiteral("idthirdparty"))));
        break;
    case pgPreview: {
        // Shows the holders when the file brought some, otherwise the messages, which may then be
        // the more useful part.
        QWidget *target = Import->vAd.rowCount() > 0 ? tvAd->parentWidget() : tvMessages->parentWidget();
        PreviewScroll->ensureWidgetVisible(target);
        break;
    }
    case pgValidationProgress: LTransferToServer->setVisible(false); break;
    default: break;
    }
    updateButtons();
}

void TFImportCatalogues::updateButtons()
{
    const Page page = currentPage();
    BCancel->setVisible(page != pgFinished);
    BFinish->setEnabled(page == pgFinished && !m_running);
    // During a run the navigation is locked and the Interrompre buttons on the pages stay usable,
    // as they are not touched here. The caller has to call this method again after clearing
    // m_running.
    if (m_running) {
        BPrevious->setEnabled(false);
        BNext->setEnabled(false);
        BCancel->setEnabled(false);
        return;
    }
    BCancel->setEnabled(true);
    BPrevious->setEnabled(page != pgWelcome && page != pgFinished);
    switch (page) {
    case pgWelcome:
    case pgValidationOptions:
    case pgMatchingOptions:
    case pgPreview:
    case pgTerrAndShares: BNext->setEnabled(true); break;
    // The preview belongs to a pre-import that ended well.
    case pgProgress: BNext->setEnabled(m_previewAvailable); break;
    // A failed validation starts again from the page before.
    default: BNext->setEnabled(false); break;
    }
}

// Returns false after telling the first obstacle found; the tests are chained, so the user gets
// one message at a time. Pages without a case have nothing to check and pass.
bool TFImportCatalogues::checkPageBeforeNext()
{
    QString refusal;
    switch (currentPage()) {
    case pgWelcome: {
        const QString file = EFileName->text().trimmed();
        if (vFiltres->focusedSourceRow() < 0)
            refusal = txt("Err_MustChooseFilter", "Vous devez choisir un filtre");
        else if (file.isEmpty())
            refusal = txt("Err_EmptyFileName", "Vous devez choisir un fichier à importer");
        else if (!QFileInfo(file).isFile())
            refusal = Fmt(txt("Err_UnknownFileName", "Fichier %s introuvable"), file);
        break;
    }
    case pgValidationOptions:
        // The provider is required; the company may stay empty and goes into the options as a null
        // value.
        if (CBTiers->value().isNull())
            refusal = txt("Err_MustChooseProvider", "Vous devez choisir un fournisseur");
        break;
    case pgMatchingOptions: {
        // What is required depends on the strategy. With 2 a group must be chosen and the company
        // and tag lists are not looked at. With 4 neither a list nor a manual match choice is
        // needed.
        const int title = cbWorksStrategyUseTitle->currentIndex();
        if (cbUpdateWorks->currentIndex() < 0)
            refusal = txt("Err_UpdateWorksOptionInvalid", "Problème de choix de l'option de mise à jour des oeuvres");
        else if (cbUpdateAD->currentIndex() < 0)
            refusal = txt("Err_UpdateSHOptionInvalid", "Problème de choix de l'option de mise à jour des ayants droit");
        else if (title < 0)
            refusal = txt("Err_MustDefineStrategyForTitles",
                          "Vous devez définir une stratégie pour la recherche de correspondance sur le titre");
        else if (title != 4 && cbWorksStrategyManualMatch->currentIndex() < 0)
            refusal = txt("Err_MustDefineStrategyForManualMatch",
                          "Vous devez définir une stratégie pour les correspondances manuelles");
        else if (title == 1 && cbWorksStrategySocietes->value().isNull())
            refusal = txt("Err_WorksStrategyMustSelectCompany", "Vous devez choisir une société");
        else if (title == 2 && cbWorksStrategyGroups->value().isNull())
            refusal = txt("Err_WorksStrategyMustSelectGroup", "Vous devez choisir un groupe");
        else if (title == 3 && cbWorksStrategyTags->value().isNull())
            refusal = txt("Err_WorksStrategyMustSelectTag", "Vous devez choisir un tag");
        break;
    }
    default: break;
    }
    if (refusal.isEmpty())
        return true;
    Dialogs::information(refusal, this);
    return false;
}

void TFImportCatalogues::BNextClick()
{
    // Both runs let the window process events, so a click can arrive while one is in progress.
    // This test keeps a second run from starting inside the first.
    if (m_running || !checkPageBeforeNext())
        return;
    switch (currentPage()) {
    case pgWelcome: RunPreImport(); break;
    case pgProgress:
        if (m_previewAvailable)
            setPage(pgPreview);
        break;
    case pgPreview: setPage(pgValidationOptions); break;
    case pgValidationOptions: setPage(pgMatchingOptions); break;
    case pgMatchingOptions: setPage(pgTerrAndShares); break;
    case pgTerrAndShares:
        // The page is shown before the run so that its bars are visible. RunValidation() returns
        // when the work is over: success leads to the last page, while a failure stays here, where
        // updateButtons() opens the way back.
        setPage(pgValidationProgress);
        if (RunValidation()) {
            setPage(pgFinished);
        } else {
            updateButtons();
        }
        break;
    default: break;
    }
}

void TFImportCatalogues::BPreviousClick()
{
    if (m_running)
        return;
    const Page page = currentPage();
    if (page == pgWelcome || page == pgFinished)
        return;
    // Normally the page before in the enumeration. From the validation options, that is the
    // preview, which is skipped in favour of the progress page when there is nothing to preview.
    setPage(page == pgValidationOptions && !m_previewAvailable ? pgProgress : Page(page - 1));
}

void TFImportCatalogues::BRestartClick()
{
    // The choices of the earlier import are left in the boxes; the next pre-import resets what
    // depends on the file.
    if (!m_running)
        setPage(pgWelcome);
}

// ---------------------------------------------------------------- the pre-import

void TFImportCatalogues::RunPreImport()
{
    setPage(pgProgress);
    mLog->clear();
    LStatus->clear();
    LTab->clear();
    LLine->clear();
    ProgressBar1->setValue(0);
    // Withdrawn before anything can fail, so an error or a cancellation does not leave the Next
    // button open on an earlier preview.
    m_previewAvailable = false;
    {
        QMutexLocker lock(&m_stateLock);
        m_status.clear();
        m_tabName.clear();
    }
    m_line = 0;
    m_lastLine = 0;

    const int filter = vFiltres->focusedSourceRow();
    PreImportOptions o;
    o.filterName = vtFiltres->value(filter, QStringLiteral("Name")).toString();
    // Kept for validationOptions(), because the user can go back and change the filter or the file
    // name without reading the file again.
    m_importedFilter = o.filterName;
    m_importedFile = EFileName->text().trimmed();
    o.filterFilename = vtFiltres->value(filter, QStringLiteral("Filename")).toString();
    o.fileName = EFileName->text().trimmed();
    o.debug = ckDebug->isChecked();
    o.debugMaxLines = EDebugMaxLines->text();
    o.activateFilterOptions = ckActivateFilterOptions->isChecked();
    o.sessionPrepared = true;
    // The callbacks run on the worker thread, where widgets must not be touched. They store the
    // text under the lock, and Timer1Timer() shows it from the window's thread.
    o.onStatus = [this](const QString &text) {
        QMutexLocker lock(&m_stateLock);
        m_status = text;
    };
    o.onTab = [this](const QString &name) {
        QMutexLocker lock(&m_stateLock);
        m_tabName = name;
    };
    o.onProgress = [this](int line, int last) {
        m_line = line;
        m_lastLine = last;
    };
    // The dialog belongs to the window's thread: the run waits for its answer.
    o.askOptions = [this](TImporter &imp) {
        bool ok = false;
        // Blocks the worker until the dialog is closed, which also keeps imp and ok valid for the
        // captured references. It depends on loop.exec() running on the window's thread; called
        // from that thread itself, a blocking queued call would deadlock.
        QMetaObject::invokeMethod(this, [&] { ok = AskImporterOptions(imp, this); }, Qt::BlockingQueuedConnection);
        return ok;
    };

    // Done on the window's thread before the worker starts, which is what sessionPrepared
    // announces. A failure here returns before the models are suspended or m_running is set, so
    // there is nothing to undo.
    try {
        Import->PrepareSession();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        updateButtons();
        return;
    }
    // The grids show nothing while the run fills the tables.
    for (TPreviewTableModel *m : {dsOeu, dsAdInOeu, dsPhono, dsAdInTerr, dsAdChains, dsSubtitles, dsMessages})
        m->setSuspended(true);
    // The map holds row numbers of vAd, and these lose their meaning as soon as the run refills
    // the table.
    m_holderRows.clear();
    m_running = true;
    updateButtons();
    m_started.start();
    Timer1->start();

    PreImportResult result;
    // The loop keeps the window alive during the run: it delivers the timer, the interrupt button
    // and the options dialog. The worker uses result, loop and o by reference, so the method must
    // not return before join().
    QEventLoop loop;
    std::thread worker([&] {
        // The run answers its own errors; whatever else escapes it still ends the wait.
        try {
            result = Import->RunPreImport(o);
        } catch (...) {
            result.outcome = PreImportResult::Failed;
            result.error = QStringLiteral("Erreur inattendue du pré-import");
        }
        // The quit is posted as an event rather than called directly. If the run ends before
        // loop.exec() has begun, the event waits in the queue and still stops the loop; a direct
        // quit() at that moment would be lost and the window would wait for ever.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    // From here on, the result and the preview tables are used by this thread alone.
    worker.join();

    Timer1->stop();
    m_running = false;
    // A last call, for texts that arrived after the final tick. m_running is already false, so the
    // bar is not touched.
    Timer1Timer();
    mLog->setPlainText(Import->log.join(QLatin1Char('\n')));
    // Built before the models are shown again, because the computed columns of the line grid read
    // their holder through this map.
    for (int r = 0; r < Import->vAd.rowCount(); ++r)
        m_holderRows.insert(Import->vAd.value(r, QStringLiteral("idad")).toLongLong(), r);
    for (TPreviewTableModel *m : {dsOeu, dsAdInOeu, dsPhono, dsAdInTerr, dsAdChains, dsSubtitles, dsMessages})
        m->setSuspended(false);
    // Works are shown whole, whereas the other grids wait for followWork() to select the rows of
    // one work.
    dsOeu->showAllRows();

    // A cancellation is the user's own doing and brings no message. Only a run that is done fills
    // the option pages and moves on to the preview.
    switch (result.outcome) {
    case PreImportResult::Cancelled: break;
    case PreImportResult::Failed:
        // The engine's verdict is the last line of the log; an error raised
        // on the way is told as well.
        if (!result.engineVerdict && !result.error.isEmpty()) {
            mLog->appendPlainText(result.error);
            Dialogs::error(result.error, this);
        }
        break;
    case PreImportResult::Done: afterPreImport(); break;
    }
    // During the run the maximum was the number of lines, so it is put back to 100 before the bar
    // is filled.
    ProgressBar1->setMaximum(100);
    ProgressBar1->setValue(100);
    if (result.outcome != PreImportResult::Cancelled)
        LStatus->setText(txt("Msg_ImportationFinished", "Import terminé"));
    updateButtons();
}

// Prepares what depends on the fields found in the file: the fields to keep, the visible columns,
// the shares and the work codes. followWork() is called directly rather than left to the focus
// signal, so the linked grids are also emptied when the file holds no work.
void TFImportCatalogues::afterPreImport()
{
    LStatus->setText(txt("Msg_LoadingData", "Chargement des données"));
    LPreviewHeader->setText(txt("Msg_PreimportIsDone",
                                "Le pré-import est terminé, cliquez sur \"Suivant\" pour ajouter/mettre à jour les "
                                "oeuvres et les ayants droit"));
    BuildKeepFieldsGrid();
    showPreviewColumns();
    FillAvailableShareFields();
    presetWorkCodeBoxes();
    m_previewAvailable = true;
    if (Import->vOeu.rowCount() > 0)
        tvOeu->setFocusedSourceRow(0);
    followWork();
    setPage(pgPreview);
}

void TFImportCatalogues::Timer1Timer()
{
    {
        QMutexLocker lock(&m_stateLock);
        LStatus->setText(m_status);
        LTab->setText(m_tabName);
    }
    const int line = m_line, last = m_lastLine;
    LLine->setText(QString::number(line + 1) + u'/' + QString::number(last + 1));
    // The clock has no valid start before the first run. The elapsed milliseconds are added to
    // midnight to be formatted as a time: 3,725,000 ms reads "01:02:05".
    if (m_started.isValid())
        LTime->setText(QTime(0, 0).addMSecs(int(m_started.elapsed())).toString(QStringLiteral("hh:mm:ss")));
    if (m_running) {
        // At least 1, because a maximum of 0 would turn the bar into a busy indicator while the
        // last line is still unknown. The value is bounded so that it stays within the range.
        ProgressBar1->setMaximum(qMax(last, 1));
        ProgressBar1->setValue(qBound(0, line, qMax(last, 1)));
    }
}

// ---------------------------------------------------------------- validation

ValidationOptions TFImportCatalogues::validationOptions()
{
    // Reads the pages once, before the run starts, so a box changed afterwards has no effect on
    // it. The callbacks capture the window and are to be called on its thread, since they touch
    // widgets directly.
    ValidationOptions o;
    // The imports row names what the pre-import read, whatever was chosen since.
    o.filterName = m_importedFilter;
    o.fileName = m_importedFile;
    o.idsociete = CBSociete->value();
    o.idthirdparty = CBTiers->value();
    o.idtypegroupe = ETypeGroupe->value();
    o.groupName = EGroupName->text();
    o.onlyNewWorksAddedToGroup = ckOnlyNewWorksAddedToGroup->isChecked();
    // A typed text that is no tag (its creation refused) gives no tag.
    const QVariant tag = ETag->value();
    if (tag.isValid() && qTags->locate(QStringLiteral("idtag"), tag))
        o.idtag = tag;
    o.addTagToNewWorksOnly = ckAddTagToNewWorksOnly->isChecked();
    // Gives nine entries, with an empty string for a box without a value, so that entry i still
    // belongs to "workcode" i + 1. Hidden boxes are read as well.
    for (LookupComboBox *box : lcbWorkCode)
        o.workCodeTypes << (box->value().isValid() ? box->value().toString() : QString());
    o.titleStrategy = cbWorksStrategyUseTitle->currentIndex();
    o.strategySociete = cbWorksStrategySocietes->value();
    o.strategyGroup = cbWorksStrategyGroups->value();
    o.strategyTag = cbWorksStrategyTags->value();
    o.ignoreCase = ckIgnoreCase->isChecked();
    o.manualMatch = cbWorksStrategyManualMatch->currentIndex();
    o.updateWorks = cbUpdateWorks->currentIndex();
    o.updateAD = cbUpdateAD->currentIndex();
    o.ignoreTerritories = ckIgnoreTerritories->isChecked();
    o.restrictTisn = cbRestrictTisn->value();
    // 0 stands for "no field" and is also the value PresetShareCombo() falls back on, so an empty
    // box and a box without a matching field come out the same.
    for (int i = 0; i < 10; ++i)
        o.shareKeys[size_t(i)] = ShareBoxes[i]->value().isValid() ? ShareBoxes[i]->value().toInt() : 0;
    o.askWork = [this](int workRow, int suggested) {
        // The candidates grow with the works the run creates.
        const auto &candidates = Import->vFallBackO;
        vFallBackO->beginUpdate();
        // Copies just the candidates added since the last question: with 40 records here and 42 in
        // the list, entries 40 and 41 are appended. This relies on the list growing at its end
        // during a run, and on RunValidation() having emptied the dataset first.
        for (int i = vFallBackO->recordCount(); i < int(candidates.size()); ++i)
            vFallBackO->appendRecord({{QStringLiteral("id"), candidates[size_t(i)].id},
                                      {QStringLiteral("key"), candidates[size_t(i)].key}});
        vFallBackO->endUpdate();
        TFImportCatalogue_AskWork dialog(this, this, workRow);
        return dialog.SelectWork(suggested);
    };
    o.showMessage = [this](const QString &text) { Dialogs::error(text, this); };
    // The order is a contract with the engine, whose progress calls name a bar by its index here.
    QProgressBar *bars[6] = {pbOeu, pbAd, pbAdInOeu, pbPhono, pbSubtitles, pbMessages};
    // Shared ownership, because the callback lives on after this method has returned. Copies of
    // the callback then also measure against the same clock.
    auto repainted = std::make_shared<QElapsedTimer>();
    repainted->start();
    o.onProgress = [bars, repainted](int bar, int position, int maximum) {
        QProgressBar *b = bars[bar];
        // A new maximum or position 0 marks the start of a stage, and the bar goes back to 0
        // before it moves on.
        if (b->maximum() != maximum || position == 0) {
            b->setMaximum(maximum);
            b->setValue(0);
        }
        if (position > 0)
            kest::StepProgressBar(b, position);
        // The window repaints and the interrupt button is pressed here, a few
        // times a second rather than at every row of a large catalogue.
        if (repainted->elapsed() >= 40 || position == maximum) {
            // At 40 ms apart this makes at most 25 passes a second, plus one when a bar is
            // complete so that it is seen full. Clicks are handled inside this call, which is why
            // m_running must be set throughout the run.
            QCoreApplication::processEvents();
            repainted->restart();
        }
    };
    o.onTransfer = [this](bool on) {
        LTransferToServer->setVisible(on);
        // The transfer then occupies this thread; without this call, the label would not be drawn
        // until it was over.
        QCoreApplication::processEvents();
    };
    return o;
}

bool TFImportCatalogues::RunValidation()
{
    // Cleared first so that a failed attempt after a good one does not leave the Restart button
    // enabled.
    m_validated = false;
    vFallBackO->clear();
    mValidationErrors->clear();
    lTimeValidation->clear();
    LTransferToServer->setVisible(false);
    const ValidationOptions o = validationOptions();
    // The run processes events on this thread, so closing the window or pressing Next is possible
    // during the call below; the flag is what makes both refuse.
    m_running = true;
    updateButtons();
    const ValidationResult r = Import->RunValidation(o);
    m_running = false;
    LTransferToServer->setVisible(false);
    mValidationErrors->setPlainText(r.messages.join(u'\n'));
    lTimeValidation->setText(r.totalTime);
    // The run works on the same table as the preview, so the grid is told to read it again,
    // whatever the outcome.
    dsOeu->reload();
    if (!r.ok)
        Dialogs::error(Fmt(txt("Err_ValidationCancelled", "Validation annulée, rien n'a été importé : %s"), r.error), this);
    m_validated = r.ok;
    return r.ok;
}

// ---------------------------------------------------------------- preview

void TFImportCatalogues::BuildKeepFieldsGrid()
{
    vgKeepFields->beginUpdate();
    vgKeepFields->clearRows();
    // One numbering runs through both lists. If three work fields are used they take 0 to 2, and
    // the first holder field used becomes 3, in the row "keep3". The number links the row, its tag
    // and the field's fKeepFieldID.
    int id = 0;
    auto category = [&](const TInternalFieldList &list, const char *name, const char *text) {
        vgKeepFields->addCategory(QLatin1String(name), FormText(kForm, QLatin1String(name), QStringLiteral("Caption"),
                                                                 QString::fromUtf8(text)));
        for (int i = 0; i < list.Count(); ++i) {
            TInternalField *f = list.GetItem(i);
            // Clears the number left by an earlier file, so a field that is not used this time
            // cannot be confused with one that is.
            f->fKeepFieldID = -1;
            if (!f->fused)
                continue;
            f->fKeepFieldID = id;
            kest::ui::VerticalGrid::Row row;
            row.name = QStringLiteral("keep%1").arg(id);
            row.caption = f->fname;
            row.tag = id;
            row.edit.kind = kest::ui::EditorKind::Check;
            vgKeepFields->addRow(row, QLatin1String(name));
            ++id;
        }
    };
    category(Import->workFields, "vgKeepFieldsWorks", "Oeuvres");
    category(Import->shFields, "vgKeepFieldsHolders", "Ayants droit");
    vgKeepFields->endUpdate();
    // The values are the fields' own flags, set without going back to them.
    const QSignalBlocker block(vgKeepFields);
    for (int i = 0; i < id; ++i)
        vgKeepFields->setValue(QStringLiteral("keep%1").arg(i), KeepFieldsDS->GetValue(i));
}

void TFImportCatalogues::showPreviewColumns()
{
    // Shows the columns whose field the filter used and hides the others; a column named in no
    // list keeps its state. With a prefix given, code columns also tell their type, as in
    // "workcode1 (internal)". The grid of lines is passed twice because it mixes fields of the
    // holder with fields of the line.
    auto show = [](DataGrid *grid, const TInternalFieldList &list, const char *coded) {
        for (int i = 0; i < list.Count(); ++i) {
            const TInternalField *f = list.GetItem(i);
            if (grid->columnOf(f->fname) < 0)
                continue;
            grid->setColumnVisible(f->fname, f->fused);
            if (coded && f->fused && f->fname.startsWith(QLatin1String(coded)))
                grid->setColumnCaption(f->fname, f->fname + QStringLiteral(" (") + f->fCodeType + u')');
        }
    };
    show(tvOeu, Import->workFields, "workcode");
    show(tvAd, Import->shFields, "shcode");
    show(tvAd, Import->shInWorkFields, nullptr);
}

void TFImportCatalogues::FillAvailableShareFields()
{
    vtAvailCopFields->beginUpdate();
    vtAvailCopFields->clear();
    for (const auto &[key, name] : Import->vtAvailCopFields)
        vtAvailCopFields->appendRecord({{QStringLiteral("key"), key}, {QStringLiteral("name"), name}});
    vtAvailCopFields->endUpdate();
    // Box i is offered key i + 1 as its preset, so this must come after the dataset has been
    // refilled.
    for (int i = 0; i < 10; ++i)
        PresetShareCombo(ShareBoxes[i], i + 1);
}

void TFImportCatalogues::PresetShareCombo(LookupComboBox *box, int key)
{
    // A field that the file does not provide gives 0, which validationOptions() passes on as no
    // field.
    box->setValue(vtAvailCopFields->locate(QStringLiteral("key"), key) >= 0 ? key : 0);
}

void TFImportCatalogues::presetWorkCodeBoxes()
{
    m_forceWorkCodes = false;
    for (int i = 0; i < 9; ++i) {
        // The fields are numbered from 1 and the boxes from 0. A code the filter did not use hides
        // its box, and find() may return null, hence the tests on f before each use.
        const TInternalField *f = Import->workFields.find(QStringLiteral("workcode%1").arg(i + 1));
        liWorkCode[i]->setVisible(f && f->fused);
        lcbWorkCode[i]->setValue(f && !f->fCodeType.isEmpty() ? QVariant(f->fCodeType) : QVariant());
        // Codes of the publisher's own numbering may change type; others only when forced.
        liWorkCode[i]->setEnabled(f && f->fCodeType == QLatin1String("internal"));
    }
}

void TFImportCatalogues::followWork()
{
    // The focused row is a row of the model, translated to a row of vOeu; -1 means no work, and
    // the four linked grids are then emptied.
    const int work = dsOeu->tableRow(tvOeu->focusedSourceRow());
    const qint64 id = work < 0 ? -1 : Import->vOeu.value(work, QStringLiteral("id")).toLongLong();
    if (work < 0) {
        for (TPreviewTableModel *m : {dsAdInOeu, dsPhono, dsSubtitles, dsMessages})
            m->showRows({});
    } else {
        dsAdInOeu->showRows(Import->vAdInOeu.rowsWhere(QStringLiteral("idoeu"), id));
        dsPhono->showRows(Import->vPhono.rowsWhere(QStringLiteral("idoeu"), id));
        dsSubtitles->showRows(Import->vSubtitles.rowsWhere(QStringLiteral("idoeu"), id));
        dsMessages->showRows(Import->vMessages.rowsWhere(QStringLiteral("idoeu"), id));
    }
    // Starts on the work's first line. followLine() is still called below, because the new line
    // may have the same row number as the old one, and the focus signal cannot be relied on for
    // that.
    if (dsAdInOeu->rowCount() > 0)
        tvAd->setFocusedSourceRow(0);
    followLine();
}

void TFImportCatalogues::followLine()
{
    // Last link of the chain from work to line to territories and chains. With no focused line
    // both lists are emptied, so they do not keep the rows of the previous work.
    const int line = dsAdInOeu->tableRow(tvAd->focusedSourceRow());
    if (line < 0) {
        dsAdInTerr->showRows({});
        dsAdChains->showRows({});
        return;
    }
    const qint64 id = Import->vAdInOeu.value(line, QStringLiteral("id")).toLongLong();
    dsAdInTerr->showRows(Import->vAdInTerr.rowsWhere(QStringLiteral("idadinoeu"), id));
    dsAdChains->showRows(Import->vAdChains.rowsWhere(QStringLiteral("IdAdInOeu"), id));
}

void TFImportCatalogues::tvOeuColumnHeaderClick(const QString &field)
{
    // The signal comes for a glyph in any header; only the tick column acts on it.
    if (field.compare(QStringLiteral("importthis"), Qt::CaseInsensitive) != 0)
        return;
    // The header's tick is a state of its own, not computed from the rows: it flips at each click,
    // and the new state is written to every work, whatever was ticked one by one.
    m_importTag = m_importTag == 1 ? 0 : 1;
    tvOeu->setHeaderGlyph(field, importGlyph(m_importTag, this));
    SetColumnForAllWorks(field, m_importTag == 1);
}

void TFImportCatalogues::SetColumnForAllWorks(const QString &column, bool value)
{
    // The id is kept rather than the row, because the reset made by reload() drops the grid's
    // position.
    const QVariant focused = tvOeu->focusedValue(QStringLiteral("id"));
    try {
        // Writes to the table directly and not through setData(), so a large catalogue costs one
        // reset instead of one signal per row. If a write fails, the rows already changed stay
        // changed, and the reload below still shows them.
        const int c = Import->vOeu.col(column);
        for (int r = 0; r < Import->vOeu.rowCount(); ++r)
            Import->vOeu.setValue(r, c, value);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    // The grid reads the table again and the work that had the focus keeps it.
    dsOeu->reload();
    if (!focused.isNull())
        tvOeu->locate(QStringLiteral("id"), focused);
}

} // namespace kest::importing
