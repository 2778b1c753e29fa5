/*
 * Edits named conditions and the clauses they consist of, each clause being a field, an operator
 * and one or two values. The conditions come from a query shared through the data module, while
 * the clauses sit in qDynCondFields, a detail of that query. OpenFrame opens the datasets, links
 * the two and sets up the clause columns, so it has to run before clauses can be edited. A
 * listener on the conditions leads through conditionChanged to dsDynConditionsStateChange, which
 * locks the clauses while a condition has no stored row. The editor of a value is picked per cell
 * from the clause's field and operator.
 */
#include "configuration/frameConfigDynConditions.h"

#include "configuration/ConfigBindings.h"
#include "core/DataModule.h"
#include "core/Wtool32.h"
#include "core/zelShowMessageUnit.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "listviews/dbRights.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace kest::configuration {

using kest::core::DM;
using kest::db::DatasetState;
using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::DataGrid;
using kest::ui::Dialogs;
using kest::ui::EditorKind;
using kest::ui::EditProperties;
using kest::ui::GridNavigator;
using kest::ui::LookupList;

namespace {

const QString kFrame = QStringLiteral("frmConfigDynConditions");

QString frText(const char *component, const char *property, const char *french)
{
    return FormText(kFrame, QLatin1String(component), QLatin1String(property), QString::fromUtf8(french));
}

// Messages and hints are looked up under a prefix of their own, apart from the captions that
// frText finds under the form name.
QString res(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameConfigDynConditions.") + QLatin1String(name), QString::fromUtf8(french));
}

constexpr int kDuplicateButton = GridNavigator::FirstCustom; // 16: the first after the standard buttons

// The share and amount fields, whose decimal comma becomes a point before a post.
const char *const kDecimalFields[] = {"sharecollected", "sharepaid", "amountpaid", "amountpaidincurrency",
                                      "amountgenerated", "amountcollected"};

// The bracketed tags are not HTML. retranslate passes the text through ZelMarkupToHtml before the
// label receives it.
const char *const kExplanation =
    "Lorsqu'un même champ est indiqué plusieurs fois (pour une même condition), Le Kest considère un "
    "[B]OU[/B] entre les différentes valeurs.\n"
    "Lorsque les champs sont différents, c'est un [B]ET[/B] qui s'applique.\n"
    "\n"
    "[I]Exemple :[/I] pour retenir les lignes dont le numéro d'import est supérieur à 100 et dont le tiers "
    "est 1 ou 2, indiquez trois lignes :\n"
    "    idimport  Supérieur à  100\n"
    "    idthirdparty  Égal à  1\n"
    "    idthirdparty  Égal à  2\n"
    "soit : idimport > 100 [B]ET[/B] (idthirdparty = 1 [B]OU[/B] idthirdparty = 2)";

// Covers both a missing variant and a typed null. An empty but non-null text counts as a value.
bool isNullValue(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

// The key column is what the clause stores and the shown column is what the user reads, so the
// model must contain both.
LookupList lookupOn(QAbstractItemModel *model, const char *key, const char *shown, int rows = 0)
{
    LookupList l = LookupList::fromModel(model, QLatin1String(key), QLatin1String(shown));
    l.dropDownRows = rows;
    return l;
}

} // namespace

// The position of an entry is part of its translation key: BETWEEN stands at index 8 and is looked
// up as Str_Op_8. An entry inserted in the middle would shift the captions of those after it, so
// new ones belong at the end. The first text is the value kept in condop, which other methods
// compare with fixed words such as IN and BETWEEN.
const TfrmConfigDynConditions::Operator TfrmConfigDynConditions::kOperators[16] = {
    {"=", "Égal à"},
    {"<>", "Différent de"},
    {"IS NULL", "Est vide"},
    {"IS NOT NULL", "N'est pas vide"},
    {">", "Supérieur à"},
    {">=", "Supérieur ou égal à"},
    {"<", "Inférieur à"},
    {"<=", "Inférieur ou égal à"},
    {"BETWEEN", "Compris entre"},
    {"IN", "Parmi"},
    {"NOT BETWEEN", "Non compris entre"},
    {"NOT IN", "N'est pas parmi"},
    {"LIKE", "Contient"},
    {"ILIKE", "Contient (ignorer MAJ/min)"},
    {"~", "RegEx"},
    {"~*", "RegEx (ignorer MAJ/min)"},
};

// Needs the data module to exist, because the conditions and several lookup lists are its shared
// queries. Apart from building the widgets, it only prepares the page's own queries; the clauses
// get their master in OpenFrame.
TfrmConfigDynConditions::TfrmConfigDynConditions(QWidget *parent)
    : QWidget(parent)
    , m_lastState(DatasetState::Inactive)
{
    setObjectName(kFrame);
    kest::db::PgConnection *cnx = DM ? DM->PgConnection1 : nullptr;
    PgQuery *conditions = DM->qDynConditionsRights;

    qDynCondFields = new PgQuery(cnx);
    qDynCondFields->setSql(QStringLiteral("SELECT * FROM dyncondfields WHERE iddyncondition=:iddyncondition"));
    qDynCondFields->setUpdatingTable(QStringLiteral("dyncondfields"));
    qDynCondFields->setKeyFields({QStringLiteral("iddyncondfield")});
    // The first handler ties a new clause to the current condition, the second rewrites decimal
    // commas before the row is stored.
    qDynCondFields->afterInsert = [this](PgQuery &q) { qDynCondFieldsAfterInsert(q); };
    qDynCondFields->beforePost = [this](PgQuery &q) { qDynCondFieldsBeforePost(q); };
    dsDynCondFields = new kest::db::DatasetModel(qDynCondFields);
    dsDynConditions = new kest::db::DatasetModel(conditions);
    // Refused posts of either dataset are shown to the user; one that comes without a text stays
    // silent.
    for (kest::db::DatasetModel *m : {dsDynCondFields, dsDynConditions})
        connect(m, &kest::db::DatasetModel::postFailed, this, [](const QString &message) {
            if (!message.isEmpty())
                Dialogs::error(message);
        });

    // Has no statement of its own: DuplicateCondition gives it a new one for each of its two
    // steps.
    q1 = new PgQuery(cnx);
    qRightsTags = new PgQuery(cnx);
    qRightsTags->setSql(QStringLiteral("SELECT idtag,name FROM tags WHERE objecttype='R' ORDER BY name"));
    dsRightsTags = new kest::db::DatasetModel(qRightsTags);
    dsRightsTags->setEditable(false);
    // These models belong to the page but the queries beneath them belong to the data module, so
    // the destructor deletes only the models. They are made read-only below because the page uses
    // them just for lookups.
    dsThirdParty = new kest::db::DatasetModel(DM->qThirdParty);
    dsTerritoires = new kest::db::DatasetModel(DM->qLuTerritoires);
    dsTypesOfRights = new kest::db::DatasetModel(DM->qTypesOfRights);
    dsFamiliesOfRights = new kest::db::DatasetModel(DM->qFamiliesOfRights);
    for (kest::db::DatasetModel *m : {dsThirdParty, dsTerritoires, dsTypesOfRights, dsFamiliesOfRights})
        m->setEditable(false);

    vtFields = new kest::db::MemTable(
        {{QStringLiteral("fieldname"), QMetaType::QString, 40}, {QStringLiteral("displayname"), QMetaType::QString, 60}},
        this);
    vtFields->setObjectName(QStringLiteral("vtFields"));
    dsFields = new QSortFilterProxyModel(this);
    dsFields->setSourceModel(vtFields);
    dsFields->setSortCaseSensitivity(Qt::CaseInsensitive);
    dsFields->setSortLocaleAware(true);
    // Column 1 is displayname, so the drop-down list is ordered by the caption the user sees.
    // Changing the order of the columns in vtFields means changing this number too.
    dsFields->sort(1, Qt::AscendingOrder);

    // The value editors.
    er1ThirdParty.lookup = lookupOn(dsThirdParty, "idthirdparty", "nom", 20);
    // This editor and the next show the same names from the same list but store different keys:
    // idterritoire here, tisn there. The field of the clause decides which one is right.
    er1Territoire.lookup = lookupOn(dsTerritoires, "idterritoire", "nom", 20);
    er1TisN.lookup = lookupOn(dsTerritoires, "tisn", "nom", 20);
    er1TypeOfRight.lookup = lookupOn(dsTypesOfRights, "idtypeofright", "name", 20);
    er1FamilyOfRights.lookup = lookupOn(dsFamiliesOfRights, "idfamilyofrights", "name");
    er1Tags.lookup = lookupOn(dsRightsTags, "idtag", "name");
    // The editors are members because vFieldsvalue1GetProperties hands out pointers to them, which
    // must stay valid after it returns.
    for (EditProperties *e : {&er1ThirdParty, &er1Territoire, &er1TisN, &er1TypeOfRight, &er1FamilyOfRights, &er1Tags})
        e->kind = EditorKind::Lookup;
    er1Date2.kind = EditorKind::Masked;
    // The date is typed in the order year, month, day, for example 2024-03-31, whatever the
    // language of the interface.
    er1Date2.inputPattern = QStringLiteral("\\d\\d\\d\\d-\\d\\d-\\d\\d");
    er1Date2.placeholder = QStringLiteral("yyyy-mm-dd");

    // ---- the conditions
    GConditions = new DataGrid;
    GConditions->setObjectName(QStringLiteral("GConditions"));
    GConditions->setModel(dsDynConditions);
    GConditions->setKeyField(QStringLiteral("iddyncondition"));
    GConditions->setEditable(true);
    GConditions->setFilterRowVisible(true);
    GConditions->setFilterDelay(300);
    {
        ColumnDef id;
        id.field = QStringLiteral("iddyncondition");
        id.edit.readOnly = true;
        id.filterable = false;
        id.width = 50;
        ColumnDef name;
        name.field = QStringLiteral("name");
        name.edit.maxLength = 200;
        name.width = 180;
        GConditions->setColumns({id, name}, true);
        GConditions->setFilterOperator(name.field, kest::ui::FilterOperator::Contains);
        GConditions->setSortKeys({{name.field, Qt::AscendingOrder}});
    }
    GridNavigator *nav = GConditions->navigator();
    // Only the standard buttons are visited, so the custom one added below keeps its own
    // visibility.
    for (int b = 0; b < GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, b == GridNavigator::Insert || b == GridNavigator::Delete || b == GridNavigator::Post
                                     || b == GridNavigator::Cancel || b == GridNavigator::Refresh);
    // Must remain the first button added: kDuplicateButton counts on it having the number
    // FirstCustom, both in the click handler and when retranslate sets the hint.
    nav->addButton([] { return res("hint_Duplicate", "Dupliquer cette condition"); }, 46);
    nav->setClickHandler([this](int button, bool &done) { vConditionsNavigatorButtonsButtonClick(button, done); });
    nav->setStandardAction(GridNavigator::Insert, [this] {
        Guarded([this] {
            if (DM->qDynConditionsRights->isActive())
                GConditions->appendRecord();
        });
    });
    // Deletion goes through DeleteCondition, which first checks whether rates still use the
    // condition.
    nav->setStandardAction(GridNavigator::Delete, [this] { Guarded([this] { DeleteCondition(); }); });
    nav->setStandardAction(GridNavigator::Post, [this] {
        Guarded([this] {
            GConditions->commitEdit();
            PostIfEditing(DM->qDynConditionsRights);
        });
    });
    nav->setStandardAction(GridNavigator::Cancel, [this] {
        GConditions->cancelEdit();
        CancelIfEditing(DM->qDynConditionsRights);
    });
    // A closed list is opened here, whereas the refresh button of the clauses only reads an open
    // one again, because the clauses depend on the master that OpenFrame sets.
    nav->setStandardAction(GridNavigator::Refresh, [this] {
        Guarded([this] {
            GConditions->commitEdit();
            PgQuery *c = DM->qDynConditionsRights;
            if (c->isActive())
                c->refresh();
            else
                c->open();
        });
    });
    nav->show();

    ECondName = new QLineEdit;
    ECondName->setObjectName(QStringLiteral("ECondName"));
    ECondName->setMaxLength(200);
    // Edits the same name field as the grid column, which is why both stop at 200 characters.
    FieldLink::text(ECondName, conditions, QStringLiteral("name"));
    cxDBLabel1 = new QLabel;
    cxDBLabel1->setObjectName(QStringLiteral("cxDBLabel1"));

    // ---- the clauses
    GFields = new DataGrid;
    GFields->setObjectName(QStringLiteral("GFields"));
    GFields->setModel(dsDynCondFields);
    GFields->setKeyField(QStringLiteral("iddyncondfield"));
    GFields->setEditable(true);
    // value1 and value2 share one choice of editor, so both bounds of a BETWEEN are entered in the
    // same way. The other columns get nullptr and keep the editor of their column definition.
    GFields->setCellEditProperties([this](const QAbstractItemModel *, int sourceRow, const QString &field) {
        const bool value = field.compare(QLatin1String("value1"), Qt::CaseInsensitive) == 0
                           || field.compare(QLatin1String("value2"), Qt::CaseInsensitive) == 0;
        return value ? vFieldsvalue1GetProperties(sourceRow) : nullptr;
    });
    GFields->setEditStartFilter([this](int sourceRow, const QString &field) { return vFieldsInitEdit(sourceRow, field); });
    GridNavigator *fnav = GFields->navigator();
    for (int b = 0; b < GridNavigator::FirstCustom; ++b)
        fnav->setButtonVisible(b, b == GridNavigator::Insert || b == GridNavigator::Delete || b == GridNavigator::Post
                                      || b == GridNavigator::Cancel || b == GridNavigator::Refresh);
    // The button obeys the locks set by dsDynConditionsStateChange: no clause can be started while
    // the condition itself is still being inserted.
    fnav->setStandardAction(GridNavigator::Insert, [this] {
        Guarded([this] {
            if (qDynCondFields->isActive() && GFields->isEnabled() && GFields->isEditable())
                GFields->appendRecord();
        });
    });
    fnav->setStandardAction(GridNavigator::Post, [this] {
        Guarded([this] {
            GFields->commitEdit();
            PostIfEditing(qDynCondFields);
        });
    });
    fnav->setStandardAction(GridNavigator::Cancel, [this] {
        GFields->cancelEdit();
        CancelIfEditing(qDynCondFields);
    });
    fnav->setStandardAction(GridNavigator::Refresh, [this] {
        Guarded([this] {
            GFields->commitEdit();
            if (qDynCondFields->isActive())
                qDynCondFields->refresh();
        });
    });
    fnav->show();

    dxFormattedLabel1 = new QLabel;
    dxFormattedLabel1->setObjectName(QStringLiteral("dxFormattedLabel1"));
    dxFormattedLabel1->setWordWrap(true);
    // Set explicitly so that Qt does not have to guess from the content whether the converted
    // explanation is HTML.
    dxFormattedLabel1->setTextFormat(Qt::RichText);

    // ---- layout: the list of conditions on the left, the current one on the right
    auto *nameRow = new QHBoxLayout;
    auto *nameLabel = new QLabel;
    nameLabel->setObjectName(QStringLiteral("lbCondName"));
    nameLabel->setBuddy(ECondName);
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(ECondName, 1);
    nameRow->addWidget(cxDBLabel1);
    auto *right = new QWidget;
    auto *rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->addLayout(nameRow);
    rl->addWidget(GFields, 1);
    rl->addWidget(dxFormattedLabel1);
    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("Splitter"));
    splitter->addWidget(GConditions);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({260, 540});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    // The state of the current condition decides whether its clauses can be edited.
    m_conditionsListener = conditions->addListener([this](const kest::db::PgQueryChange &change) {
        // When the shared query goes away first, the number is reset so that the destructor does
        // not try to remove a listener that no longer exists.
        if (change.kind == kest::db::PgQueryChange::Destroyed) {
            m_conditionsListener = -1;
            return;
        }
        conditionChanged();
    });
    // The listener hears only later changes, so the number label and the locks are brought up to
    // date once by hand.
    conditionChanged();

    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

// The listener holds a pointer to this page and has to be removed while the shared query lives on.
// vtFields and dsFields are not deleted here because the page is their Qt parent and takes them
// along.
TfrmConfigDynConditions::~TfrmConfigDynConditions()
{
    // The shared list of conditions outlives the page.
    if (m_conditionsListener >= 0 && DM && DM->qDynConditionsRights)
        DM->qDynConditionsRights->removeListener(m_conditionsListener);
    // Grids and models go before the datasets they show.
    delete GConditions;
    delete GFields;
    for (kest::db::DatasetModel *m :
         {dsDynCondFields, dsDynConditions, dsRightsTags, dsThirdParty, dsTerritoires, dsTypesOfRights, dsFamiliesOfRights})
        delete m;
    delete qDynCondFields;
    delete qRightsTags;
    delete q1;
}

// Runs from the constructor, from setupFieldColumns and on each change of language. The
// constructor's call comes before the clause columns are defined, which is why the operator list
// waits for m_fieldColumnsDone.
void TfrmConfigDynConditions::retranslate()
{
    if (auto *l = findChild<QLabel *>(QStringLiteral("lbCondName")))
        l->setText(frText("lbCondName", "Caption", "Nom"));
    GConditions->setColumnCaption(QStringLiteral("iddyncondition"),
                                  frText("vConditionsiddyncondition", "Caption", "N°"));
    GConditions->setColumnCaption(QStringLiteral("name"), frText("vConditionsname", "Caption", "Conditions"));
    GConditions->navigator()->setButtonHint(kDuplicateButton, res("hint_Duplicate", "Dupliquer cette condition"));
    GFields->setColumnCaption(QStringLiteral("fieldname"), frText("vFieldsfieldname", "Caption", "FieldName"));
    GFields->setColumnCaption(QStringLiteral("condop"), frText("vFieldscondop", "Caption", "Operator"));
    GFields->setColumnCaption(QStringLiteral("value1"), frText("vFieldsvalue1", "Caption", "Value1"));
    GFields->setColumnCaption(QStringLiteral("value2"), frText("vFieldsvalue2", "Caption", "Value2"));
    GFields->setColumnCaption(QStringLiteral("nullvalue"),
                              frText("vFieldsnullvalue", "Caption", "Remplacer valeur nulle par"));
    dxFormattedLabel1->setText(
        kest::ZelMarkupToHtml(frText("dxFormattedLabel1", "Caption", kExplanation)));
    if (m_fieldColumnsDone) {
        // The operators' captions are in the current language too.
        EditProperties op = GFields->columnDef(QStringLiteral("condop")).edit;
        QList<kest::ui::LookupItem> items;
        // The index in the key comes from the distance to the start of the array: for IN it is 9,
        // which gives Str_Op_9.
        for (const Operator &o : kOperators)
            items.append({QString::fromLatin1(o.condop),
                          res((QByteArray("Str_Op_") + QByteArray::number(int(&o - kOperators))).constData(),
                              o.caption)});
        op.lookup = LookupList::fromItems(items);
        op.lookup.dropDownRows = 16;
        // The properties above are a copy, so the new list takes effect only once they are handed
        // back to the column.
        GFields->setColumnEdit(QStringLiteral("condop"), op);
        // The field captions follow the language once the page has listed them.
        if (vtFields->recordCount() > 0)
            fillFields();
    }
}

// Rebuilds the list of fields from nothing in the current language. The table of rights fields is
// created for this call only, and the name and caption of each usable field are copied into
// vtFields.
void TfrmConfigDynConditions::fillFields()
{
    vtFields->beginUpdate();
    vtFields->clear();
    const std::unique_ptr<kest::listviews::TSLTable> table = kest::listviews::BuildRightsTable();
    table->TranslateFields(kest::listviews::RightsResourcePrefix());
    for (int i = 0; i < table->Count(); ++i) {
        const kest::listviews::TSLField *f = table->GetField(i);
        // Only fields marked as usable in a condition are offered in the drop-down list.
        if (!f->canbeacondition)
            continue;
        // A field whose caption has no text shows its name rather than its caption key.
        const QString shown = f->descr_long_translated == f->descr_long ? f->fieldname : f->descr_long_translated;
        vtFields->appendRecord({{QStringLiteral("fieldname"), f->fieldname}, {QStringLiteral("displayname"), shown}});
    }
    vtFields->endUpdate();
}

void TfrmConfigDynConditions::ensureOpen(PgQuery *query)
{
    if (query && !query->isActive())
        query->open();
}

// Does its work on the first call only; later openings of the page keep the columns as they are.
void TfrmConfigDynConditions::setupFieldColumns()
{
    if (m_fieldColumnsDone)
        return;
    // Has to be set before the call to retranslate at the end, since that call fills the operator
    // list only when the flag is true.
    m_fieldColumnsDone = true;
    ColumnDef id;
    id.field = QStringLiteral("iddyncondfield");
    id.visible = false;
    ColumnDef cond;
    cond.field = QStringLiteral("iddyncondition");
    cond.visible = false;
    ColumnDef field;
    field.field = QStringLiteral("fieldname");
    field.width = 200;
    field.edit.kind = EditorKind::Lookup;
    field.edit.lookup = LookupList::fromModel(dsFields, QStringLiteral("fieldname"), QStringLiteral("displayname"));
    field.edit.lookup.dropDownRows = 20;
    field.edit.lookup.dropDownWidth = 200;
    ColumnDef op;
    op.field = QStringLiteral("condop");
    op.width = 150;
    // No list is given here; retranslate supplies the operators with their translated captions.
    op.edit.kind = EditorKind::Lookup;
    ColumnDef v1;
    v1.field = QStringLiteral("value1");
    v1.width = 150;
    ColumnDef v2;
    v2.field = QStringLiteral("value2");
    v2.width = 150;
    ColumnDef nv;
    nv.field = QStringLiteral("nullvalue");
    nv.width = 150;
    nv.edit.nullText = QStringLiteral("<NULL>");
    GFields->setColumns({field, op, v1, v2, nv, id, cond}, true);
    retranslate();
}

// ---------------------------------------------------------------- page protocol

void TfrmConfigDynConditions::OpenFrame()
{
    // The conditions are opened before the clauses are linked to them, so that there is a current
    // condition to read clauses for.
    PgQuery *conditions = DM->qDynConditionsRights;
    ensureOpen(conditions);
    // The shared lookups the value editors show; the data module opens the
    // language-dependent ones for the current language.
    ensureOpen(DM->qThirdParty);
    // A single closed lookup among the three is enough to ask the data module to open them.
    if (!DM->qLuTerritoires->isActive() || !DM->qTypesOfRights->isActive() || !DM->qFamiliesOfRights->isActive())
        DM->plsController1LanguageChanged();
    // Linked on the first opening only. Later visits find the same master and do not attach it
    // again.
    if (qDynCondFields->master() != conditions)
        qDynCondFields->setMaster(conditions); // opens the clauses of the current condition
    ensureOpen(qDynCondFields);
    setupFieldColumns();

    // Needed on each opening. During the first one the retranslate call made by setupFieldColumns
    // skips this step, as vtFields is still empty then.
    fillFields();

    // Tags are read again on each visit, so tags created or renamed since the last one show up.
    // The other lookups are only opened if closed.
    if (qRightsTags->isActive())
        qRightsTags->refresh();
    else
        qRightsTags->open();
    // Called directly because conditionChanged returns early when neither the state nor the
    // presence of an id has changed since the last time.
    dsDynConditionsStateChange();
}

// Clauses can be stored first because they are locked while their condition is being inserted, so
// a pending clause belongs to a condition that is already stored.
void TfrmConfigDynConditions::Post()
{
    GFields->commitEdit();
    GConditions->commitEdit();
    PostIfEditing(qDynCondFields);
    PostIfEditing(DM->qDynConditionsRights);
}

// Cell editors are closed before the datasets are cancelled; otherwise their text could still end
// up in a row afterwards.
void TfrmConfigDynConditions::Cancel()
{
    GFields->cancelEdit();
    GConditions->cancelEdit();
    CancelIfEditing(qDynCondFields);
    CancelIfEditing(DM->qDynConditionsRights);
}

// Both grids are committed first, so that text left in an open cell counts as a change. The
// condition is asked about before the clause.
void TfrmConfigDynConditions::OnCloseQuery(bool &CanClose)
{
    GFields->commitEdit();
    GConditions->commitEdit();
    AskPendingEdits(DM->qDynConditionsRights,
                    res("Ask_SaveChangesToCondition", "Enregistrer les modifications apportées à la condition ?"),
                    CanClose);
    AskPendingEdits(qDynCondFields, res("Ask_SaveChangesToField", "Enregistrer les modifications apportées au champ ?"),
                    CanClose);
}

// ---------------------------------------------------------------- clauses

const EditProperties *TfrmConfigDynConditions::vFieldsvalue1GetProperties(int sourceRow)
{
    try {
        // The grid may ask about a row that is no longer there, for instance when the clauses have
        // just been read again, so the row is checked before its values are fetched.
        if (!qDynCondFields->isActive() || sourceRow < 0 || sourceRow >= qDynCondFields->recordCount())
            return nullptr;
        const auto at = [&](const char *name) {
            return qDynCondFields->valueAt(sourceRow, qDynCondFields->fieldIndex(QLatin1String(name)));
        };
        const QVariant fieldValue = at("fieldname");
        const QVariant opValue = at("condop");
        if (isNullValue(fieldValue) || isNullValue(opValue))
            return nullptr;
        // Field and operator are compared in lower case, so the stored operator NOT IN matches
        // "not in" below.
        const QString field = fieldValue.toString().toLower();
        const QString op = opValue.toString().toLower();
        if (field == u"idthirdparty") {
            // IN and NOT IN take a list of numbers, which a lookup that picks one third party
            // could not hold, so the plain editor stays.
            if (op == u"in" || op == u"not in")
                return nullptr;
            // A list left over from "IN" reads as 0: it is cleared and the clause
            // posted, once the grid has finished painting.
            const QVariant v1 = at("value1");
            // Painting asks for the same cell again and again; m_cleanups remembers the rows
            // already queued, so each waits for one cleanup only. With = as operator, a value of
            // 12 is kept, while a text that does not read as a number, such as a former list, is
            // queued.
            if (!isNullValue(v1) && StrToIntOrZero(v1.toString()) == 0 && !m_cleanups.contains(sourceRow)) {
                m_cleanups.insert(sourceRow);
                QPointer<TfrmConfigDynConditions> self(this);
                QTimer::singleShot(0, this, [self, sourceRow] {
                    if (self)
                        self->runCleanup(sourceRow);
                });
            }
            return &er1ThirdParty;
        }
        if (field == u"idterritoire")
            return &er1Territoire;
        if (field == u"tisn")
            return &er1TisN;
        if (field == u"idtypeofright")
            return &er1TypeOfRight;
        if (field == u"idfamilyofrights")
            return &er1FamilyOfRights;
        if (field == u"idtag")
            return &er1Tags;
        // Date clauses get the masked editor whatever their operator is.
        if (field == u"date_paid" || field == u"date_origin")
            return &er1Date2;
        return nullptr;
    } catch (const std::exception &e) {
        // Never a window while the grid paints: the message waits its turn.
        const QString message = QString::fromUtf8(e.what());
        QTimer::singleShot(0, this, [message] { kest::core::ShowMessage(QStringLiteral("Erreur ") + message); });
        return nullptr;
    }
}

void TfrmConfigDynConditions::runCleanup(int sourceRow)
{
    // Taken off the list before the checks, so the row can be queued again later even if this run
    // ends early.
    m_cleanups.remove(sourceRow);
    try {
        PgQuery *q = qDynCondFields;
        if (!q->isActive() || sourceRow >= q->recordCount())
            return;
        // The row may have changed since it was painted: it is looked at again.
        const auto at = [&](const char *name) { return q->valueAt(sourceRow, q->fieldIndex(QLatin1String(name))); };
        const QString field = at("fieldname").toString().toLower();
        const QString op = at("condop").toString().toLower();
        const QVariant v1 = at("value1");
        if (field != u"idthirdparty" || isNullValue(at("condop")) || op == u"in" || op == u"not in"
            || isNullValue(v1) || StrToIntOrZero(v1.toString()) != 0)
            return;
        // If the user is already editing this very row, the value is cleared within that edit.
        // Otherwise the cursor is moved to the row first: source row 2 is record 3.
        const bool editingIt = (q->state() == DatasetState::Edit || q->state() == DatasetState::Insert)
                               && q->recNo() == sourceRow + 1;
        if (!editingIt) {
            q->setRecNo(sourceRow + 1);
            q->edit();
        }
        // An empty variant stores null, after which the check in vFieldsvalue1GetProperties no
        // longer finds anything to clean up.
        q->setValue(QStringLiteral("value1"), QVariant());
        // Runs from a timer, so an error raised by the post is caught below and shown; Qt does not
        // let exceptions pass through its event loop.
        q->post();
    } catch (const std::exception &e) {
        kest::core::ShowMessage(QStringLiteral("Erreur ") + QString::fromUtf8(e.what()));
    }
}

// Limits only value2, the second bound, which has a meaning just for BETWEEN and NOT BETWEEN. A
// clause without an operator gives an empty text here, so its value2 stays closed until an
// operator is chosen.
bool TfrmConfigDynConditions::vFieldsInitEdit(int sourceRow, const QString &field)
{
    if (field.compare(QLatin1String("value2"), Qt::CaseInsensitive) != 0)
        return true;
    if (!qDynCondFields->isActive() || sourceRow < 0 || sourceRow >= qDynCondFields->recordCount())
        return false;
    const QString op = qDynCondFields->valueAt(sourceRow, qDynCondFields->fieldIndex(QStringLiteral("condop")))
                           .toString()
                           .toUpper();
    return op == u"BETWEEN" || op == u"NOT BETWEEN";
}

// Fills in the link to the current condition, a column that is hidden in the grid and that the
// user therefore cannot enter.
void TfrmConfigDynConditions::qDynCondFieldsAfterInsert(PgQuery &DataSet)
{
    DataSet.setValue(QStringLiteral("iddyncondition"), DM->qDynConditionsRights->value(QStringLiteral("iddyncondition")));
}

// For a share or amount field, "12,5" is stored as "12.5" in either value. Clauses on other fields
// are left alone, since a comma there may separate the items of a list.
void TfrmConfigDynConditions::qDynCondFieldsBeforePost(PgQuery &DataSet)
{
    const QString field = DataSet.value(QStringLiteral("fieldname")).toString().toLower();
    bool decimal = false;
    for (const char *f : kDecimalFields)
        decimal = decimal || field == QLatin1String(f);
    if (!decimal)
        return;
    for (const QString &name : {QStringLiteral("value1"), QStringLiteral("value2")}) {
        const QVariant v = DataSet.value(name);
        if (isNullValue(v))
            continue;
        QString text = v.toString();
        // Only the first comma is replaced, and a value without one is not written back.
        const qsizetype comma = text.indexOf(u',');
        if (comma < 0)
            continue;
        text[comma] = u'.';
        DataSet.setValue(name, text);
    }
}

// ---------------------------------------------------------------- conditions

void TfrmConfigDynConditions::conditionChanged()
{
    // Called for each change of the shared query, but passes on only a change of state or of
    // having an id. Moving from one stored condition to another changes neither: the label gets
    // the new number, and the clauses follow through their master.
    PgQuery *c = DM->qDynConditionsRights;
    const bool current = c->isActive() && c->recordCount() > 0 && c->recNo() > 0;
    const QVariant id = current ? c->value(QStringLiteral("iddyncondition")) : QVariant();
    cxDBLabel1->setText(isNullValue(id) ? QString() : id.toString());
    // A new row is told before it becomes current: its missing id counts as a change too.
    if (c->state() == m_lastState && isNullValue(id) == m_lastIdNull)
        return;
    // Both values are remembered before the call below, so that a change reported while it runs is
    // compared with the new state and not with the old one.
    m_lastState = c->state();
    m_lastIdNull = isNullValue(id);
    dsDynConditionsStateChange();
}

// Without a stored id there is nothing a clause could belong to, so the clause grid is disabled.
// This part also works before the clauses are open; the rest needs them open.
void TfrmConfigDynConditions::dsDynConditionsStateChange()
{
    PgQuery *c = DM->qDynConditionsRights;
    const bool current = c->isActive() && c->recordCount() > 0 && c->recNo() > 0;
    const bool hasId = current && !isNullValue(c->value(QStringLiteral("iddyncondition")));
    GFields->setEnabled(hasId);
    if (!qDynCondFields->isActive())
        return;
    const bool inserting = c->state() == DatasetState::Insert;
    // Model and grid are locked together, so that neither accepts a change while the condition is
    // being inserted.
    dsDynCondFields->setEditable(!inserting);
    GFields->setEditable(!inserting);
    qDynCondFields->refresh();
}

void TfrmConfigDynConditions::vConditionsNavigatorButtonsButtonClick(int AButtonIndex, bool &ADone)
{
    if (AButtonIndex != kDuplicateButton)
        return;
    // Tells the navigator that the click has been dealt with. For other buttons ADone is left
    // untouched.
    ADone = true;
    Guarded([this] { DuplicateCondition(); });
}

void TfrmConfigDynConditions::DuplicateCondition()
{
    PgQuery *conditions = DM->qDynConditionsRights;
    // A condition not stored yet has no id and cannot be copied in the database, so the method
    // ends here.
    const QVariant oldId = GConditions->focusedValue(QStringLiteral("iddyncondition"));
    if (isNullValue(oldId))
        return;
    kest::ui::WaitCursor wait;
    int newId = 0;
    {
        // Both inserts run in one transaction, so the new condition and its clauses are stored
        // together at the commit.
        kest::db::DbTransaction tx(*DM->PgConnection1);
        // In PostgreSQL, #= replaces the fields of a row that are named in the hstore and keeps
        // the others, so the columns need not be listed and a column added later is copied too.
        // The copy takes a new id from the sequence, and a condition named "Export" becomes
        // "Export (copy)" when that is the translated suffix.
        q1->setSql(QStringLiteral(
            "INSERT INTO dynconditions SELECT (d1).* FROM ("
            "SELECT t #= hstore('iddyncondition', nextval(pg_get_serial_sequence('dynconditions','iddyncondition'))::TEXT)"
            " #= hstore('name', t.name || ' ' || :copy::TEXT) AS d1"
            " FROM dynconditions t WHERE iddyncondition = :id) sub RETURNING iddyncondition"));
        q1->bind(QStringLiteral("copy"), LangText(QStringLiteral("@GlobalResourceStrings.glob_copy"), QStringLiteral("(copy)")));
        q1->bind(QStringLiteral("id"), oldId.toInt());
        q1->open();
        if (q1->recordCount() == 0) {
            // The condition is gone meanwhile: nothing to copy, nothing kept.
            q1->close();
            tx.rollback();
            conditions->refresh();
            return;
        }
        // The new id is fetched before q1 is closed, because the same query object then runs the
        // second insert.
        newId = q1->field(QStringLiteral("iddyncondition")).asInteger();
        q1->close();
        // Each clause gets its own new id and the id of the copy. If condition 7 has three clauses
        // and its copy is 12, three rows with iddyncondition 12 are added and those of 7 stay as
        // they are.
        q1->setSql(QStringLiteral(
            "INSERT INTO dyncondfields SELECT (ad1).* FROM (   SELECT t #= hstore('iddyncondfield', "
            "nextval(pg_get_serial_sequence('dyncondfields','iddyncondfield'))::TEXT)            #= "
            "hstore('iddyncondition', :idnew::TEXT)   AS ad1   FROM dyncondfields t   WHERE iddyncondition = :idold) sub "));
        q1->bind(QStringLiteral("idnew"), newId);
        q1->bind(QStringLiteral("idold"), oldId.toInt());
        q1->execSql();
        tx.commit();
    }
    conditions->refresh();
    // The dataset is positioned first and the grid only if the row was found there, so the user
    // ends up on the copy.
    if (conditions->locate(QStringLiteral("iddyncondition"), newId))
        GConditions->locate(QStringLiteral("iddyncondition"), newId);
}

// Works on the focused row. Use by rates is checked before the confirmation, so the user is not
// asked about a deletion that would then be refused.
void TfrmConfigDynConditions::DeleteCondition()
{
    PgQuery *conditions = DM->qDynConditionsRights;
    const int row = GConditions->focusedSourceRow();
    if (!conditions->isActive() || row < 0)
        return;
    const QVariant id = conditions->valueAt(row, conditions->fieldIndex(QStringLiteral("iddyncondition")));
    // A row still being inserted has no id, so no rate can refer to it and the count is skipped.
    if (!isNullValue(id)) {
        // Rates with this condition would otherwise apply, without it, to every line.
        PgQuery count(DM->PgConnection1);
        count.setSql(QStringLiteral("SELECT count(*) AS n FROM royaltiesad WHERE iddyncondition = :id"));
        count.bind(QStringLiteral("id"), id.toInt());
        count.open();
        const int n = count.field(QStringLiteral("n")).asInteger();
        // One rate is enough to refuse: the warning states the number found and the condition
        // stays.
        if (n > 0) {
            Dialogs::warning(Fmt(res("Err_ConditionUsedByRates",
                                     "Cette condition est utilisée par %d taux de droits : elle ne peut pas être "
                                     "supprimée."),
                                 n));
            return;
        }
    }
    if (Dialogs::confirm(LangText(QStringLiteral("@DataGrid.Ask_DeleteRecord"), QStringLiteral("Supprimer l'enregistrement ?")),
                         Dialogs::Buttons::OkCancel, {}, Dialogs::Icon::Question, this)
        != Dialogs::Answer::Ok)
        return;
    // An open cell editor is closed without saving, then the cursor is set to the record of the
    // focused row, which counts from 1, because remove acts on the current record.
    GConditions->cancelEdit();
    conditions->setRecNo(row + 1);
    conditions->remove();
}

} // namespace kest::configuration
