/*
 * Builds three configuration pages that edit database tables through grids. In each page a query
 * feeds a dataset model and the model feeds a grid; the constructors only wire these together, and
 * rows are read once the queries are opened. Post, Cancel and OnCloseQuery first settle the open
 * cell editor, then deal with the record being edited. The families page works on a dataset of the
 * shared data module, while the other two own their queries and models and delete them. On the
 * business page two detail queries follow the current activity through the parameter
 * :idbmactivity.
 */
#include "configuration/frameConfigReferenceTables.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QVBoxLayout>

namespace kest::configuration {

using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::DataGrid;
using kest::ui::GridNavigator;

namespace {

// The last argument is decoded as UTF-8, which keeps accents such as those of "Activités";
// property names are plain ASCII, so Latin-1 is enough for them. Despite its name, french also
// carries English wording such as "Choose template".
QString text(const QString &frame, const QString &component, const char *property, const char *french)
{
    return FormText(frame, component, QLatin1String(property), QString::fromUtf8(french));
}
// Builds the key as "@unit.name": res("frameConfigGesco", "Ask_SaveThisProperty", ...) asks for
// "@frameConfigGesco.Ask_SaveThisProperty".
QString res(const char *unit, const char *name, const char *french)
{
    return LangText(QStringLiteral("@") + QLatin1String(unit) + QLatin1Char('.') + QLatin1String(name),
                    QString::fromUtf8(french));
}

// Shared by the navigators of all the grids here. The list is initialised straight from the
// braces, so its backing array lives as long as the constant itself.
const std::initializer_list<int> kButtons{GridNavigator::Insert, GridNavigator::Delete, GridNavigator::Post,
                                          GridNavigator::Cancel, GridNavigator::Refresh};

// The layout makes content a direct child of the box. boxTitle depends on that, because it reaches
// the box through the grid's parent, and on the object name given here, which serves as the
// translation key.
QGroupBox *boxed(const char *name, QWidget *content)
{
    auto *box = new QGroupBox;
    box->setObjectName(QLatin1String(name));
    auto *l = new QVBoxLayout(box);
    l->addWidget(content);
    return box;
}

// Does nothing when the grid does not sit directly in a group box, so putting another widget
// between the two would silently lose the title.
void boxTitle(const QString &frame, DataGrid *grid, const char *french)
{
    if (auto *box = qobject_cast<QGroupBox *>(grid->parentWidget()))
        box->setTitle(text(frame, box->objectName(), "Caption", french));
}

// Prepares a query for editing one table without opening it; key names the field that identifies a
// row when changes are written. The query gets no parent, so the page that asks for it must delete
// it. Without a data module the connection is null, which still lets the page be built.
PgQuery *tableQuery(const QString &sql, const char *table, const char *key)
{
    auto *q = new PgQuery(kest::core::DM ? kest::core::DM->PgConnection1 : nullptr);
    q->setSql(sql);
    q->setUpdatingTable(QLatin1String(table));
    q->setKeyFields({QLatin1String(key)});
    return q;
}

} // namespace

// ---------------------------------------------------------------- families of rights

namespace {
const QString kFamilies = QStringLiteral("frmConfigFamilies");
}

TfrmConfigFamilies::TfrmConfigFamilies(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kFamilies);
    kest::core::TDM *dm = kest::core::DM;
    // The grid is bound to the dataset of the shared data module, so edits made here act on the
    // same rows that the rest of the program reads from it.
    if (dm) {
        vFamiliesOfRights = pagegrid::make(this, QStringLiteral("vFamiliesOfRights"), dm->dsFamiliesOfRights,
                                           QStringLiteral("idfamilyofrights"));
        ColumnDef fr = pagegrid::column("name_fr");
        fr.edit.maxLength = 100;
        ColumnDef en = pagegrid::column("name_en");
        en.edit.maxLength = 100;
        pagegrid::columns(vFamiliesOfRights, {pagegrid::column("idfamilyofrights", true), fr, en}, [this] { retranslate(); });
        pagegrid::navigator(vFamiliesOfRights, dm->dsFamiliesOfRights, kButtons);
    } else {
        // Without the data module a bare grid stands in, because the layout and retranslate below
        // use the pointer unconditionally.
        vFamiliesOfRights = new DataGrid(this);
        vFamiliesOfRights->setObjectName(QStringLiteral("vFamiliesOfRights"));
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(vFamiliesOfRights);
    retranslate();
}

// Only the grid belongs to this page. The query and the model stay with the data module.
TfrmConfigFamilies::~TfrmConfigFamilies()
{
    delete vFamiliesOfRights;
}

// A column's translation key is the grid's name followed by the field's name, as in
// "vFamiliesOfRightsname_fr". The key column simply shows its field name and is not looked up.
void TfrmConfigFamilies::retranslate()
{
    vFamiliesOfRights->setColumnCaption(QStringLiteral("idfamilyofrights"), QStringLiteral("idfamilyofrights"));
    vFamiliesOfRights->setColumnCaption(
        QStringLiteral("name_fr"), text(kFamilies, QStringLiteral("vFamiliesOfRightsname_fr"), "Caption", "Nom"));
    vFamiliesOfRights->setColumnCaption(QStringLiteral("name_en"), text(kFamilies, QStringLiteral("vFamiliesOfRightsname_en"),
                                                                        "Caption", "Nom anglais"));
}

void TfrmConfigFamilies::Post()
{
    PgQuery *q = kest::core::DM->qFamiliesOfRights;
    // The text still in the cell editor has to reach the record before the record is posted,
    // otherwise the last typed value would be left out.
    vFamiliesOfRights->commitEdit();
    PostIfEditing(q);
    // The shared list is opened by the start, in the interface's language.
    if (q->isActive())
        q->refresh();
}

void TfrmConfigFamilies::Cancel()
{
    // The editor is dropped before the record, so that its text cannot be written into a record
    // whose changes have just been cancelled.
    vFamiliesOfRights->cancelEdit();
    CancelIfEditing(kest::core::DM->qFamiliesOfRights);
}

void TfrmConfigFamilies::OnCloseQuery(bool &CanClose)
{
    // Committing first makes a value that is still being typed count as a pending edit. CanClose
    // is handed on by reference, so the outcome of the question reaches the window.
    vFamiliesOfRights->commitEdit();
    AskPendingEdits(kest::core::DM->qFamiliesOfRights,
                    res("frameConfigFamilies", "Ask_SaveFamily", "Enregistrer les modifications apportées à la famille ?"),
                    CanClose);
}

// ---------------------------------------------------------------- document templates

namespace {
const QString kTemplates = QStringLiteral("frmConfigDocumentTemplates");
}

TfrmConfigDocumentTemplates::TfrmConfigDocumentTemplates(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kTemplates);
    // The ORDER BY applies when the rows are read; a template renamed in the grid is not sorted
    // again by the query until the next read.
    qDocTemplates = tableQuery(QStringLiteral("SELECT * FROM documenttemplates ORDER BY name"), "documenttemplates",
                               "iddocumenttemplate");
    dsDocTemplates = new kest::db::DatasetModel(qDocTemplates, this);
    vDocTemplates = pagegrid::make(this, QStringLiteral("vDocTemplates"), dsDocTemplates,
                                   QStringLiteral("iddocumenttemplate"));
    ColumnDef name = pagegrid::column("name");
    name.edit.maxLength = 200;
    ColumnDef path = pagegrid::column("path");
    path.edit.maxLength = 400;
    kest::ui::EditButton choose;
    choose.kind = kest::ui::EditButton::Kind::Ellipsis;
    path.edit.buttons = {choose};
    // The button index is ignored because the cell has a single button. The dialog itself is
    // opened by the method, which works on the focused row.
    path.edit.onButtonClick = [this](int) { Guarded([this] { vDocTemplatespathPropertiesButtonClick(); }); };
    ColumnDef prefix = pagegrid::column("prefix");
    prefix.edit.maxLength = 30;
    ColumnDef format = pagegrid::column("fileformat");
    format.edit.kind = kest::ui::EditorKind::Combo;
    format.edit.lookup = kest::ui::LookupList::fromItems({{QStringLiteral("DOCX"), QStringLiteral("DOCX")},
                                                          {QStringLiteral("PDF"), QStringLiteral("PDF")}});
    // DOCX and PDF are only suggestions: with free text another format can be typed, up to the
    // five characters set below.
    format.edit.lookup.freeText = true;
    format.edit.maxLength = 5;
    ColumnDef type = pagegrid::column("objecttype");
    type.edit.kind = kest::ui::EditorKind::Lookup;
    // The table stores the letter and the cell shows the word, so "D" appears as "Devis". These
    // labels are fixed here and do not go through text(), so retranslate leaves them as they are.
    type.edit.lookup = kest::ui::LookupList::fromItems(
        {{QStringLiteral("W"), QStringLiteral("Oeuvres")}, {QStringLiteral("G"), QStringLiteral("Groupes")},
         {QStringLiteral("D"), QStringLiteral("Devis")}, {QStringLiteral("F"), QStringLiteral("Facture")},
         {QStringLiteral("T"), QStringLiteral("Tag de groupe")}});
    ColumnDef assemble = pagegrid::column("assemble");
    assemble.edit.kind = kest::ui::EditorKind::Check;
    assemble.alignment = Qt::AlignCenter;
    pagegrid::columns(vDocTemplates, {pagegrid::column("iddocumenttemplate", true), name, path, prefix, format, type, assemble}, [this] { retranslate(); });
    // Colours the path cell when its file is missing. Other fields return no style and keep the
    // normal look. The file system is consulted each time the style of a path cell is asked for,
    // so slow drives are felt while the grid is painted.
    vDocTemplates->setCellStyle([this](const QAbstractItemModel *model, int sourceRow,
                                       const QString &field) -> std::optional<kest::ui::CellStyle> {
        if (field.compare(QLatin1String("path"), Qt::CaseInsensitive) != 0)
            return std::nullopt;
        // The column is looked up by field name because the SELECT * makes its position depend on
        // the table. The row is already one of the source model, so it can be used without
        // mapping.
        const int column = qDocTemplates->fieldIndex(QStringLiteral("path"));
        if (column < 0 || !isMissingFile(model->index(sourceRow, column).data(Qt::EditRole)))
            return std::nullopt;
        return kest::core::DM->cxStyleRepository1.cxs_red;
    });
    pagegrid::navigator(vDocTemplates, dsDocTemplates, kButtons);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(vDocTemplates);
    retranslate();
}

// Deletes from the reader down to the source: the grid shows the model and the model reads the
// query. The model is also a child of the page, but left to Qt it would be destroyed after this
// body, when its query is already gone. The query has no parent and must be deleted by hand.
TfrmConfigDocumentTemplates::~TfrmConfigDocumentTemplates()
{
    delete vDocTemplates;
    delete dsDocTemplates;
    delete qDocTemplates;
}

void TfrmConfigDocumentTemplates::retranslate()
{
    // Field names paired with default captions. The field name completes the translation key, so
    // "path" is looked up as "vDocTemplatespath", and a new column needs an entry here to get its
    // caption.
    const std::pair<const char *, const char *> captions[] = {
        {"iddocumenttemplate", "idDocumenttemplate"}, {"name", "Name"}, {"path", "Path"}, {"prefix", "Prefix"},
        {"fileformat", "Format"}, {"objecttype", "Type"}, {"assemble", "Assembler"}};
    // Only the "assemble" column has a header hint; the other columns are given an empty one.
    for (const auto &[field, french] : captions)
        vDocTemplates->setColumnCaption(QLatin1String(field), text(kTemplates, QStringLiteral("vDocTemplates") + QLatin1String(field),
                                                                   "Caption", french),
                                        qstrcmp(field, "assemble") == 0
                                            ? text(kTemplates, QStringLiteral("vDocTemplatesassemble"), "HeaderHint",
                                                   "Generate single documents and assemble them afterwards")
                                            : QString());
    // This is a local copy of the column's definition, so the translated hint takes effect only
    // when the edit settings are handed back to the grid. They go back whole, which keeps the
    // button, its handler and the maximum length.
    ColumnDef path = vDocTemplates->columnDef(QStringLiteral("path"));
    if (!path.edit.buttons.isEmpty()) {
        path.edit.buttons[0].hint = text(kTemplates, QStringLiteral("vDocTemplatespath"), "Hint", "Choose template");
        vDocTemplates->setColumnEdit(QStringLiteral("path"), path.edit);
    }
}

bool TfrmConfigDocumentTemplates::isMissingFile(const QVariant &path)
{
    // The null test comes before the conversion to text, so a template without a path is not
    // reported as missing.
    if (path.isNull() || !path.isValid())
        return false;
    const QString p = path.toString();
    // A relative path is tested against the program's current directory, and an existing folder
    // counts as present just like a file.
    return !p.isEmpty() && !QFileInfo::exists(p);
}

// The constructor only prepares the query. Until it is opened here, the path button does nothing,
// because its handler stops at the isActive check.
void TfrmConfigDocumentTemplates::OpenFrame()
{
    pagegrid::openIfClosed(qDocTemplates);
}

// Unlike the families page, this one does not read the rows again after posting.
void TfrmConfigDocumentTemplates::Post()
{
    vDocTemplates->commitEdit();
    PostIfEditing(qDocTemplates);
}

void TfrmConfigDocumentTemplates::Cancel()
{
    vDocTemplates->cancelEdit();
    CancelIfEditing(qDocTemplates);
}

void TfrmConfigDocumentTemplates::OnCloseQuery(bool &CanClose)
{
    vDocTemplates->commitEdit();
    AskPendingEdits(qDocTemplates,
                    res("frameConfigDocumentTemplates", "Ask_SaveTemplate",
                        "Enregistrer les modifications apportées à ce modèle ?"),
                    CanClose);
}

void TfrmConfigDocumentTemplates::vDocTemplatespathPropertiesButtonClick()
{
    // With a closed or empty dataset there is no record that could receive a path, so the dialog
    // is not shown at all.
    if (!qDocTemplates->isActive() || qDocTemplates->recordCount() == 0)
        return;
    const int row = vDocTemplates->focusedSourceRow();
    const int column = qDocTemplates->fieldIndex(QStringLiteral("path"));
    if (row < 0 || column < 0)
        return;
    // A path that is still being typed is committed first, so that the dialog starts from what the
    // user sees in the cell and no open editor holds an older text when the chosen path is
    // written.
    vDocTemplates->commitEdit();
    const QVariant current = dsDocTemplates->index(row, column).data(Qt::EditRole);
    QString folder;
    // For "C:/models/quote.docx" the dialog starts in "C:/models". A NULL path leaves folder
    // empty, and the dialog gets no starting folder.
    if (current.isValid() && !current.isNull())
        folder = QFileInfo(current.toString()).absolutePath();
    const QString chosen =
        kest::ui::Dialogs::openFile(text(kTemplates, QStringLiteral("OD1"), "Title", "Choose template"), folder, {}, this);
    // An empty result means that no file was chosen; the existing path is kept.
    if (chosen.isEmpty())
        return;
    // Writes through the model, so the grid shows the new path at once. Nothing is posted here:
    // the record is stored by the navigator, by Post or by the question on closing.
    dsDocTemplates->setData(dsDocTemplates->index(row, column), chosen, Qt::EditRole);
}

// ---------------------------------------------------------------- business management

namespace {
const QString kGesco = QStringLiteral("frmConfigGesco");
}

TfrmConfigGesco::TfrmConfigGesco(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kGesco);
    kest::core::TDM *dm = kest::core::DM;
    cxDBCurrencyEdit1 = new QLineEdit;
    cxDBCurrencyEdit1->setObjectName(QStringLiteral("cxDBCurrencyEdit1"));
    cxDBCurrencyEdit1->setAlignment(Qt::AlignRight);
    cxDBCurrencyEdit1->setMaximumWidth(120);
    // The rate is a field of the shared configuration row, not of a query of this page, so Post,
    // Cancel and OnCloseQuery below do not deal with it. Without a data module the field stays
    // unlinked.
    if (dm)
        FieldLink::number(cxDBCurrencyEdit1, dm->fCfg, QStringLiteral("gesco_tauxtva"), QStringLiteral("0.00 %"));

    qbmactivities = tableQuery(QStringLiteral("SELECT * FROM bmactivities"), "bmactivities", "idbmactivity");
    // :idbmactivity is not set anywhere in this page by hand: it takes its value from the master
    // query set below, which limits the rows to the current activity.
    qbmactproperties = tableQuery(QStringLiteral("SELECT * FROM bmactproperties WHERE idbmactivity=:idbmactivity"),
                                  "bmactproperties", "idbmactproperty");
    // Rereads the row before it is edited, so that the edit starts from the stored values and not
    // from those loaded when the page was opened.
    qbmactproperties->beforeEdit = [](PgQuery &query) { query.refreshRecord(); };
    // The WHERE clause only filters what is read; a new row gets its activity from this handler.
    qbmactproperties->afterInsert = [this](PgQuery &query) { qbmactpropertiesAfterInsert(query); };
    qbmactproperties->setMaster(qbmactivities);
    qbmacttemplates = tableQuery(QStringLiteral("SELECT * FROM bmacttemplates WHERE idbmactivity=:idbmactivity"),
                                 "bmacttemplates", "idbmacttemplate");
    qbmacttemplates->afterInsert = [this](PgQuery &query) { qbmacttemplatesAfterInsert(query); };
    qbmacttemplates->setMaster(qbmactivities);
    // A reading query of its own, with just the key and the name, for the drop-down of the
    // templates grid. It is separate from the query of the document templates page, and its model
    // is made read-only.
    qDocumentTemplates = new PgQuery(dm ? dm->PgConnection1 : nullptr);
    qDocumentTemplates->setSql(QStringLiteral("SELECT iddocumenttemplate,name FROM documenttemplates ORDER BY name"));
    dsbmactivities = new kest::db::DatasetModel(qbmactivities, this);
    dsbmactproperties = new kest::db::DatasetModel(qbmactproperties, this);
    dsbmacttemplates = new kest::db::DatasetModel(qbmacttemplates, this);
    dsDocumentTemplates = new kest::db::DatasetModel(qDocumentTemplates, this);
    dsDocumentTemplates->setEditable(false);

    cxGrid2DBTableView1 = pagegrid::make(this, QStringLiteral("cxGrid2DBTableView1"), dsbmactivities,
                                         QStringLiteral("idbmactivity"));
    ColumnDef description = pagegrid::column("description");
    description.edit.maxLength = 100;
    ColumnDef doctitle = pagegrid::column("doctitle");
    doctitle.edit.maxLength = 200;
    pagegrid::columns(cxGrid2DBTableView1, {description, doctitle}, [this] { retranslate(); });
    // The details show the rows of one activity, so only one can be selected.
    cxGrid2DBTableView1->view()->setSelectionMode(QAbstractItemView::SingleSelection);
    pagegrid::navigator(cxGrid2DBTableView1, dsbmactivities, kButtons);
    // Ties the query's current record to the focused row. The detail queries and both AfterInsert
    // handlers read the activity from that record, not from the grid.
    pagegrid::followFocus(cxGrid2DBTableView1, qbmactivities);

    GPropertiesDBTableView1 = pagegrid::make(this, QStringLiteral("GPropertiesDBTableView1"), dsbmactproperties,
                                             QStringLiteral("idbmactproperty"));
    ColumnDef pdescription = pagegrid::column("description");
    pdescription.edit.maxLength = 100;
    ColumnDef listname = pagegrid::column("listname");
    listname.edit.kind = kest::ui::EditorKind::Lookup;
    // The list name is both the stored value and the text shown. Without the data module the
    // column keeps an empty lookup.
    if (dm)
        listname.edit.lookup =
            kest::ui::LookupList::fromModel(dm->dsLists, QStringLiteral("listname"), QStringLiteral("listname"));
    pagegrid::columns(GPropertiesDBTableView1, {pdescription, listname, pagegrid::column("sortorder")}, [this] { retranslate(); });
    pagegrid::navigator(GPropertiesDBTableView1, dsbmactproperties, kButtons);

    GTemplatesDBTableView1 = pagegrid::make(this, QStringLiteral("GTemplatesDBTableView1"), dsbmacttemplates,
                                            QStringLiteral("idbmacttemplate"));
    ColumnDef templ = pagegrid::column("iddocumenttemplate");
    templ.edit.kind = kest::ui::EditorKind::Lookup;
    // The row stores the template's key while the user sees and picks its name.
    templ.edit.lookup = kest::ui::LookupList::fromModel(dsDocumentTemplates, QStringLiteral("iddocumenttemplate"),
                                                        QStringLiteral("name"));
    templ.edit.lookup.dropDownRows = 30;
    pagegrid::columns(GTemplatesDBTableView1, {templ}, [this] { retranslate(); });
    pagegrid::navigator(GTemplatesDBTableView1, dsbmacttemplates, kButtons);
    // Reacts to changes of the activities query by enabling or disabling the detail grids. The
    // callback captures the page, so it has to be withdrawn before the grids are destroyed.
    m_followers.follow(qbmactivities, [this] { dsbmactivitiesStateChange(); });

    auto *vat = new QFormLayout;
    auto *vatLabel = new QLabel;
    // The label has no member; retranslate finds it again by this object name.
    vatLabel->setObjectName(QStringLiteral("lTauxTva"));
    vat->addRow(vatLabel, cxDBCurrencyEdit1);
    auto *details = new QSplitter(Qt::Vertical);
    details->addWidget(boxed("lgProperties", GPropertiesDBTableView1));
    details->addWidget(boxed("lgTemplates", GTemplatesDBTableView1));
    auto *split = new QSplitter(Qt::Horizontal);
    split->addWidget(boxed("lgActivities", cxGrid2DBTableView1));
    split->addWidget(details);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(vat);
    layout->addWidget(split, 1);
    retranslate();
}

TfrmConfigGesco::~TfrmConfigGesco()
{
    // Must come first: the callback uses the two detail grids, and deleting the objects below
    // could otherwise still trigger it.
    m_followers.forget();
    // Grids go before models and models before queries, since each uses the next. The templates
    // grid also reads dsDocumentTemplates for its lookup, and the two detail queries are deleted
    // before qbmactivities, their master.
    delete cxGrid2DBTableView1;
    delete GPropertiesDBTableView1;
    delete GTemplatesDBTableView1;
    delete dsbmactivities;
    delete dsbmactproperties;
    delete dsbmacttemplates;
    delete dsDocumentTemplates;
    delete qbmactproperties;
    delete qbmacttemplates;
    delete qbmactivities;
    delete qDocumentTemplates;
}

void TfrmConfigGesco::retranslate()
{
    // Searched by name, so renaming the label in the constructor alone would leave it without
    // text.
    if (auto *l = findChild<QLabel *>(QStringLiteral("lTauxTva")))
        l->setText(text(kGesco, QStringLiteral("lTauxTva"), "Caption", "Taux de TVA"));
    // These titles need the grids to be already placed in their boxes, which is why the
    // constructor calls retranslate last.
    boxTitle(kGesco, cxGrid2DBTableView1, "Activités");
    boxTitle(kGesco, GPropertiesDBTableView1, "Propriétés par défaut");
    boxTitle(kGesco, GTemplatesDBTableView1, "Modèles de documents");
    cxGrid2DBTableView1->setColumnCaption(QStringLiteral("description"),
                                          text(kGesco, QStringLiteral("cxGrid2DBTableView1description"), "Caption", "Description"));
    cxGrid2DBTableView1->setColumnCaption(QStringLiteral("doctitle"), text(kGesco, QStringLiteral("cxGrid2DBTableView1doctitle"),
                                                                           "Caption", "Titre du document"));
    GPropertiesDBTableView1->setColumnCaption(
        QStringLiteral("description"), text(kGesco, QStringLiteral("GPropertiesDBTableView1description"), "Caption", "Description"));
    GPropertiesDBTableView1->setColumnCaption(
        QStringLiteral("listname"), text(kGesco, QStringLiteral("GPropertiesDBTableView1listname"), "Caption", "Liste"));
    GPropertiesDBTableView1->setColumnCaption(
        QStringLiteral("sortorder"), text(kGesco, QStringLiteral("GPropertiesDBTableView1sortorder"), "Caption", "Tri"));
    GTemplatesDBTableView1->setColumnCaption(QStringLiteral("iddocumenttemplate"),
                                             text(kGesco, QStringLiteral("GTemplatesDBTableView1iddocumenttemplate"),
                                                  "Caption", "Modèles"));
}

void TfrmConfigGesco::OpenFrame()
{
    // The lists feed the "listname" drop-down of the properties grid. They belong to the data
    // module and may already be open for another user of them.
    if (kest::core::DM)
        pagegrid::openIfClosed(kest::core::DM->qLists);
    // The master is opened before its details, so that a current activity exists when they ask for
    // :idbmactivity.
    pagegrid::openIfClosed(qbmactivities);
    pagegrid::openIfClosed(qbmactproperties);
    pagegrid::openIfClosed(qbmacttemplates);
    pagegrid::openIfClosed(qDocumentTemplates);
}

void TfrmConfigGesco::Post()
{
    // All three editors are settled before the first post, so that each record is complete when
    // its turn comes.
    for (DataGrid *g : {cxGrid2DBTableView1, GPropertiesDBTableView1, GTemplatesDBTableView1})
        g->commitEdit();
    PostIfEditing(qbmactproperties);
    PostIfEditing(qbmactivities);
    PostIfEditing(qbmacttemplates);
}

void TfrmConfigGesco::Cancel()
{
    // As on the other pages, the editors are closed before the records are cancelled, here for all
    // three grids.
    for (DataGrid *g : {cxGrid2DBTableView1, GPropertiesDBTableView1, GTemplatesDBTableView1})
        g->cancelEdit();
    CancelIfEditing(qbmactproperties);
    CancelIfEditing(qbmactivities);
    CancelIfEditing(qbmacttemplates);
}

void TfrmConfigGesco::OnCloseQuery(bool &CanClose)
{
    for (DataGrid *g : {cxGrid2DBTableView1, GPropertiesDBTableView1, GTemplatesDBTableView1})
        g->commitEdit();
    const QString question =
        res("frameConfigGesco", "Ask_SaveThisProperty", "Enregistrer les modifications apportées à cette propriété ?");
    // The same wording serves activities, properties and templates. Each dataset gets its own
    // call, so more than one question can appear when several have pending edits.
    AskPendingEdits(qbmactivities, question, CanClose);
    AskPendingEdits(qbmactproperties, question, CanClose);
    AskPendingEdits(qbmacttemplates, question, CanClose);
}

// Detail rows take their key from the current activity, so they have to wait until a new activity
// is stored. Starting an insertion disables both detail grids, and leaving that state by posting
// or cancelling enables them again.
void TfrmConfigGesco::dsbmactivitiesStateChange()
{
    const bool inserting = qbmactivities->state() == kest::db::DatasetState::Insert;
    GPropertiesDBTableView1->setEnabled(!inserting);
    GTemplatesDBTableView1->setEnabled(!inserting);
}

void TfrmConfigGesco::qbmactpropertiesAfterInsert(PgQuery &DataSet)
{
    // Record numbers start at 1, so 0 means that there is no current activity; the key is then
    // left unset. With activity 7 current, the new property gets idbmactivity 7 and belongs to the
    // rows that the detail query selects for it.
    if (qbmactivities->isActive() && qbmactivities->recNo() > 0)
        DataSet.setValue(QStringLiteral("idbmactivity"), qbmactivities->field(QStringLiteral("idbmactivity")).value());
}

// Gives a new template row the key of the current activity, under the same condition as for the
// properties.
void TfrmConfigGesco::qbmacttemplatesAfterInsert(PgQuery &DataSet)
{
    if (qbmactivities->isActive() && qbmactivities->recNo() > 0)
        DataSet.setValue(QStringLiteral("idbmactivity"), qbmactivities->field(QStringLiteral("idbmactivity")).value());
}

} // namespace kest::configuration
