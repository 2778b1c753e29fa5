/*
 * Shows one row of bmdocs, a quote or an invoice, with its lines, payments and free properties,
 * and stores the changes. An edit in a bound editor goes through editorEdited to SetDocField,
 * which puts qBMdocs in edit state, writes the field, works out dependent amounts and refills the
 * editors. Each posted line feeds its price into the document's gross amount, while the properties
 * live in memory and are written as JSON when the document is posted. The window is built before
 * its queries are opened, and closing asks about pending changes first.
 */
#include "documents/FicheBMdoc.h"

#include "core/DataModule.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/ModelFields.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDate>
#include <QDragEnterEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace kest::documents {

using kest::core::DM;
using kest::db::DatasetModel;
using kest::db::DatasetState;
using kest::db::MemTable;
using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::DataGrid;
using kest::ui::Dialogs;
using kest::ui::EditorKind;
using kest::ui::GridNavigator;
using kest::ui::LookupComboBox;
using kest::ui::LookupList;

namespace {

const QString kForm = QStringLiteral("FicheBMdoc");

QString res(const char *name, const char *french)
{
    return LangText(QStringLiteral("@FicheBMdoc.") + QLatin1String(name), QString::fromUtf8(french));
}

QString caption(const QString &component, const char *french)
{
    return FormText(QStringLiteral("FFicheBMdoc"), component, QStringLiteral("Caption"), QString::fromUtf8(french));
}

QString askDocNotSaved()
{
    return LangText(QStringLiteral("@FicheBMdoc.ask_BMDocsNotSaved"),
                    QStringLiteral("La fiche n'est pas enregistrée. \r\nEnregistrer la fiche ?"));
}

QString askItemsNotSaved()
{
    return LangText(QStringLiteral("@FicheBMdoc.ask_BMDocItemsNotSaved"),
                    QStringLiteral("La fiche n'est pas enregistrée. \r\nEnregistrer la fiche ?"));
}

/// Runs a handler, showing the error of a failed call in the application's error box.
bool guarded(const std::function<void()> &handler)
{
    // Most handlers here run from Qt signals, through which an exception must not travel, so a
    // std::exception ends in the error box. An exception of another type would still pass.
    try {
        handler();
        return true;
    } catch (const std::exception &e) {
        Dialogs::error(kest::core::ErrorText(e));
        // FormCloseQuery relies on this result: after a failed store it keeps the window open with
        // the user's changes.
        return false;
    }
}

/// A fixed-point amount in ten-thousandths, rounded to the nearest unit.
qint64 toUnits(double value)
{
    // Whole units let prices be added and shared out without binary drift: 0.1 + 0.2, held as
    // 0.30000000000000004, becomes 3000. Halves round away from zero.
    return qint64(std::llround(value * 10000.0));
}

/// The key of one row of the work chooser: a work and one of its recordings ("12:34"),
/// or a work without recording ("12:"). The chooser lists a work once per ISRC code, so
/// the work alone cannot tell its rows apart.
QString recordingKey(const QVariant &idoeu, const QVariant &idcodeoeuvre)
{
    // Must give the same text as the recordingkey expression in the SQL of qOeu, including the
    // bare colon for a null recording; otherwise no chooser row would match a line.
    return QStringLiteral("%1:%2").arg(idoeu.toString(), kest::ui::isNull(idcodeoeuvre) ? QString() : idcodeoeuvre.toString());
}

/// The lines: their work column shows and takes the chooser's key, the line's work and
/// recording; choosing a row runs the window's handler with that key.
class ItemsModel : public DatasetModel
{
public:
    /// keyOf gives the chooser's key of a line's work and recording.
    ItemsModel(PgQuery *q, QObject *parent, std::function<void(const QVariant &)> workChosen,
               std::function<QVariant(const QVariant &, const QVariant &)> keyOf)
        : DatasetModel(q, parent), m_workChosen(std::move(workChosen)), m_keyOf(std::move(keyOf))
    {
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Display and edit roles both give the key, as the column's lookup is keyed by it and
        // finds the title from it. A line without a work gives an empty value, not a key such as
        // ":".
        if ((role == Qt::DisplayRole || role == Qt::EditRole) && isWorkColumn(index.column())) {
            const QVariant idoeu = DatasetModel::data(index, Qt::EditRole);
            if (kest::ui::isNull(idoeu))
                return {};
            return m_keyOf(idoeu, DatasetModel::data(index.siblingAtColumn(codeColumn()), Qt::EditRole));
        }
        return DatasetModel::data(index, role);
    }
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role != Qt::EditRole || !isWorkColumn(index.column()))
            return DatasetModel::setData(index, value, role);
        // A chooser key gives the work; a bare work number stands for its first row.
        const QString key = value.toString();
        // The part before the colon is the work, and a text without a colon is taken whole, so
        // "12:34" and "12" both store 12. A null value clears the work.
        const QVariant idoeu = kest::ui::isNull(value) ? QVariant() : QVariant(key.section(u':', 0, 0).toInt());
        if (!DatasetModel::setData(index, idoeu, role))
            return false;
        // Called only after the work is in the row, because the handler fills in the recording and
        // posts the line at once. It gets the full key, since the work number alone no longer says
        // which recording was chosen.
        if (m_workChosen)
            m_workChosen(value);
        return true;
    }

private:
    bool isWorkColumn(int column) const
    {
        return kest::ui::fieldName(this, column).compare(QLatin1String("idoeu"), Qt::CaseInsensitive) == 0;
    }
    int codeColumn() const { return kest::ui::fieldColumn(this, QStringLiteral("idcodeoeuvre")); }

    std::function<void(const QVariant &)> m_workChosen;
    std::function<QVariant(const QVariant &, const QVariant &)> m_keyOf;
};

/// The in-memory properties, editable in their grid.
class PropsTable : public MemTable
{
public:
    // The inserted callback receives the new row; the edited callback receives the changed row, or
    // -1 after a removal, when there is no row left to name.
    PropsTable(QObject *parent, std::function<void(int)> inserted, std::function<void(int)> edited)
        : MemTable({{QStringLiteral("sortorder"), QMetaType::Int, 0},
                    {QStringLiteral("description"), QMetaType::QString, 100},
                    {QStringLiteral("value"), QMetaType::QString, 200},
                    {QStringLiteral("listname"), QMetaType::QString, 40}},
                   parent)
        , m_inserted(std::move(inserted))
        , m_edited(std::move(edited))
    {
    }
    /// Adds a property (the insert handler runs first, then the given values).
    int addProperty(int before, const QVariantHash &values)
    {
        const int row = insertRecord(before, {});
        if (m_inserted)
            m_inserted(row);
        // The given values come after the insert handler so that they win over its defaults. A
        // third property read with sort order 7 first gets 3 from the handler and then 7 from
        // here; without a given order it keeps 3.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            setValue(row, it.key(), it.value());
        return row;
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return MemTable::flags(index) | Qt::ItemIsEditable;
    }
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role != Qt::EditRole || !index.isValid())
            return false;
        const QString field = fieldDefs().at(index.column()).name;
        const int row = setValue(index.row(), field, value);
        if (m_edited)
            m_edited(row);
        return true;
    }
    bool insertRows(int row, int count, const QModelIndex &parent) override
    {
        // Only one top-level row can be inserted per call. It goes through addProperty with no
        // values, so the default sort order applies.
        if (parent.isValid() || count != 1)
            return false;
        addProperty(row, {});
        return true;
    }
    bool removeRows(int row, int count, const QModelIndex &parent) override
    {
        if (parent.isValid())
            return false;
        // The same row number is removed each time because the rows below move up: two rows from
        // row 3 are the old rows 3 and 4.
        for (int i = 0; i < count; ++i)
            if (!removeRecord(row))
                return false;
        if (m_edited)
            m_edited(-1);
        return true;
    }

private:
    std::function<void(int)> m_inserted;
    std::function<void(int)> m_edited;
};

ColumnDef col(const QString &field, const QString &caption = {}, bool visible = true,
              const kest::ui::EditProperties &edit = {}, int width = 0)
{
    ColumnDef def;
    def.field = field;
    def.caption = caption;
    def.visible = visible;
    // A hidden column is also closed to customizing, which keeps technical fields such as idbmdoc
    // out of the user's choice of columns.
    def.customizable = visible;
    def.edit = edit;
    def.width = width;
    return def;
}

QString numberText(const QVariant &v, int decimals)
{
    // A null stays an empty text, so a missing amount is not shown as 0.00. With two decimals,
    // 1234.5 gives "1234.50", always with a point.
    if (kest::ui::isNull(v))
        return {};
    return QString::number(v.toDouble(), 'f', decimals);
}

} // namespace

// ------------------------------------------------------------------ creation

TFFicheBMdoc::TFFicheBMdoc(QWidget *AOwner, const QString &Adoctype, int idbmdoc)
    : QWidget(AOwner)
    , m_idbmdoc(idbmdoc)
{
    setObjectName(QStringLiteral("FFicheBMdoc"));
    // All queries of the window run on the data module's connection, so there is nothing to build
    // without it.
    if (!DM)
        throw std::runtime_error("TFFicheBMdoc: no database");
    QString type = Adoctype;
    // An empty type means the window was opened by its key alone. The type is then read from the
    // stored row, and an id without a row ends the construction before any member query is made.
    if (type.isEmpty()) {
        PgQuery q(DM->PgConnection1);
        q.setSql(QStringLiteral("SELECT doctype FROM bmdocs WHERE idbmdoc=:id"));
        q.bind(QStringLiteral("id"), idbmdoc);
        q.open();
        if (q.recordCount() == 0)
            throw std::runtime_error(Fmt(QStringLiteral("Unknown DocType bmdoc=%d"), idbmdoc).toStdString());
        type = q.field(0).asString();
    }
    // Only the first letter counts. D makes the window a quote; any other letter, or none, makes
    // it an invoice.
    DocType = type.isEmpty() ? QChar() : type.at(0);

    qBMdocs = new PgQuery(DM->PgConnection1);
    qBMdocs->setSql(QStringLiteral("SELECT * FROM bmdocs WHERE idbmdoc=:id"));
    qBMdocs->bind(QStringLiteral("id"), idbmdoc);
    qBMDocItems = new PgQuery(DM->PgConnection1);
    qBMDocItems->setSql(QStringLiteral("SELECT * FROM bmdocitem WHERE idbmdoc=:idbmdoc ORDER BY idbmdocitem"));
    qPayments = new PgQuery(DM->PgConnection1);
    qPayments->setSql(
        QStringLiteral("SELECT * FROM bmdocspayments WHERE idbmdoc=:idbmdoc ORDER BY datepaid, idbmdocspayment"));
    qActivities = new PgQuery(DM->PgConnection1);
    qActivities->setSql(QStringLiteral("SELECT * FROM bmactivities ORDER BY description"));
    qOeu = new PgQuery(DM->PgConnection1);
    // One row per work and ISRC recording. The left join keeps a work without a recording, with a
    // null idcodeoeuvre and a key such as "12:". A recording's own title, in capitals, goes before
    // the title of the work, and works with a workstatus are left out.
    qOeu->setSql(QStringLiteral(
        "SELECT o.idoeu || ':' || COALESCE(c.idcodeoeuvre::text, '') AS recordingkey, o.idoeu, "
        "left(COALESCE(upper(c.titre), o.titrelong), 200) AS titrelong, c.albumref, "
        "c.idcodeoeuvre, left((SELECT string_agg(DISTINCT a.shortname, ', ') FROM copyrightad ca "
        "JOIN ad a ON a.idad = ca.idad WHERE ca.idoeu = o.idoeu AND ca.role IN ('A','C','CA','AD','AR')), 200) "
        "AS names FROM oeu o LEFT JOIN codesoeuvres c ON c.idoeu = o.idoeu AND c.codetype = 'ISRC' "
        "WHERE o.workstatus IS NULL ORDER BY titrelong"));
    qListItems = new PgQuery(DM->PgConnection1);
    qListItems->setSql(QStringLiteral("SELECT * FROM listitems ORDER BY listname, value"));
    vtProps = new PropsTable(
        this, [this](int row) { vtPropsAfterInsert(row); }, [this](int row) { vtPropsAfterEdit(row); });

    // The hooks are set while the queries are still closed, so that no insert or post can pass
    // without its defaults, its checks or the new total.
    qBMdocs->afterInsert = [this](PgQuery &) { qBMdocsAfterInsert(); };
    qBMdocs->beforePost = [this](PgQuery &) { qBMdocsBeforePost(); };
    qBMDocItems->afterInsert = [this](PgQuery &) { qBMDocItemsAfterInsert(); };
    qBMDocItems->beforePost = [this](PgQuery &) { qBMDocItemsBeforePost(); };
    qBMDocItems->afterPost = [this](PgQuery &) { qBMDocItemsAfterPost(); };
    // Keeps the form in step with the query, whoever changes it: checkState handles the buttons
    // and mode, readEditors the values. While m_reading is set the editors are already being
    // filled, so a change heard then must not start a second filling.
    m_docListener = qBMdocs->addListener([this](const kest::db::PgQueryChange &c) {
        if (c.kind == kest::db::PgQueryChange::Destroyed)
            return;
        checkState();
        if (!m_reading)
            readEditors();
    });

    try {
        // The widgets and models must exist first, since FormCreate opens the queries and then
        // fills the editors and lays out the grid columns.
        buildWindow();
        FormCreate();
    } catch (...) {
        releaseAll(); // no destructor runs for a window that was never made
        throw;
    }
    // checkState acts only on a difference from m_lastState, so the first state has to be recorded
    // and applied by hand.
    m_lastState = qBMdocs->state();
    dsBMDocsStateChange();
    kest::l10n::registerRetranslate(this, [this] { plsController1LanguageChanged(); });
    // The window frees itself when it closes, which brings the destructor and releaseAll; a
    // pointer kept elsewhere is then no longer valid.
    setAttribute(Qt::WA_DeleteOnClose);
    kest::core::ShowMdiChild(this);
}

TFFicheBMdoc::~TFFicheBMdoc()
{
    releaseAll();
}

void TFFicheBMdoc::releaseAll()
{
    // qBMdocs doubles as the sign that there is something to release. It is set to null at the
    // end, so a second call does nothing.
    if (!qBMdocs)
        return;
    // The listener goes first, as the deletions below could otherwise call back into editors that
    // are already gone.
    if (m_docListener >= 0)
        qBMdocs->removeListener(m_docListener);
    m_docListener = -1;
    // The views go before the models, the models before their queries, the details
    // before their master.
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    qDeleteAll(findChildren<DatasetModel *>(QString(), Qt::FindDirectChildrenOnly));
    delete qBMDocItems;
    delete qPayments;
    delete qBMdocs;
    delete qActivities;
    delete qOeu;
    delete qListItems;
    qBMDocItems = qPayments = qBMdocs = qActivities = qOeu = qListItems = nullptr;
}

// The queries are still closed here, so the line and payment grids get their columns later in
// setupGridColumns. The properties grid gets its own at once, because PropsTable fixes its fields.
// retranslate comes last, as it uses nearly all the widgets.
void TFFicheBMdoc::buildWindow()
{
    auto lineEdit = [this](const char *name, int maxLength = 0) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        if (maxLength > 0)
            e->setMaxLength(maxLength);
        return e;
    };
    eNumber = lineEdit("eNumber");
    eNumber->setReadOnly(true);
    eOrderNumber = lineEdit("eOrderNumber", 30);
    cxDBLookupComboBox2 = new LookupComboBox(this);
    cxDBLookupComboBox2->setObjectName(QStringLiteral("cxDBLookupComboBox2"));
    cxDBLookupComboBox1 = new LookupComboBox(this);
    cxDBLookupComboBox1->setObjectName(QStringLiteral("cxDBLookupComboBox1"));
    lOldClientName = new QLabel(this);
    lOldClientName->setObjectName(QStringLiteral("lOldClientName"));
    // Plain text keeps a stored client name that contains markup characters from being read as
    // rich text.
    lOldClientName->setTextFormat(Qt::PlainText);
    cxDBLookupComboBox3 = new LookupComboBox(this);
    cxDBLookupComboBox3->setObjectName(QStringLiteral("cxDBLookupComboBox3"));
    eTitle = lineEdit("eTitle", 200);
    eDateDoc = lineEdit("eDateDoc");
    eDateDue = lineEdit("eDateDue");
    eDatePaid = lineEdit("eDatePaid");
    cbHideWorks = new QCheckBox(this);
    cbHideWorks->setObjectName(QStringLiteral("cbHideWorks"));
    cbGenerateRights = new QCheckBox(this);
    cbGenerateRights->setObjectName(QStringLiteral("cbGenerateRights"));
    cbTag = new LookupComboBox(this);
    cbTag->setObjectName(QStringLiteral("cbTag"));
    eCurrency = lineEdit("eCurrency", 3);
    eCurrencyRate = lineEdit("eCurrencyRate");
    eAmountGross = lineEdit("eAmountGross");
    eVatRate = lineEdit("eVatRate");
    eAmountVat = lineEdit("eAmountVat");
    eAmountIt = lineEdit("eAmountIt");
    eAmountPaid = lineEdit("eAmountPaid");

    // Choosers: the shared lists of the data module.
    LookupList company = LookupList::fromModel(DM->dsSocietes, QStringLiteral("idsociete"), QStringLiteral("nom"));
    // A company is offered only when its caninvoice flag is true. A null flag counts as false, and
    // if the column cannot be found no row is offered.
    company.popupFilter = [](const QAbstractItemModel *m, int row) {
        const int c = kest::ui::fieldColumn(m, QStringLiteral("caninvoice"));
        return c >= 0 && m->index(row, c).data(Qt::EditRole).toBool();
    };
    cxDBLookupComboBox2->setLookup(company);
    // The shared list of holders is in key order; the chooser lists them by name.
    auto *byName = new QSortFilterProxyModel(this);
    byName->setSourceModel(DM->dsluAdRoy);
    byName->setSortCaseSensitivity(Qt::CaseInsensitive);
    byName->setSortRole(Qt::EditRole);
    byName->setDynamicSortFilter(true);
    auto sortByName = [byName] {
        // The column is looked up at each sort, because the shared list may have no fields yet
        // when the window opens. In that case nothing is sorted until the list's next reset calls
        // this again.
        const int nom = kest::ui::fieldColumn(byName->sourceModel(), QStringLiteral("nom"));
        if (nom >= 0)
            byName->sort(nom);
    };
    sortByName();
    connect(DM->dsluAdRoy, &QAbstractItemModel::modelReset, byName, sortByName);
    LookupList client = LookupList::fromModel(byName, QStringLiteral("idad"), QStringLiteral("nom"));
    client.popupFilter = [](const QAbstractItemModel *m, int row) {
        const int c = kest::ui::fieldColumn(m, QStringLiteral("bm_isinvoiceable"));
        return c >= 0 && m->index(row, c).data(Qt::EditRole).toBool();
    };
    cxDBLookupComboBox1->setLookup(client);
    cbTag->setLookup(LookupList::fromModel(DM->dsRightsTags, QStringLiteral("idtag"), QStringLiteral("name")));
    auto *activities = new DatasetModel(qActivities, this);
    cxDBLookupComboBox3->setLookup(
        LookupList::fromModel(activities, QStringLiteral("idbmactivity"), QStringLiteral("description")));

    // The fourth argument matters for line editors only: 1 is a date, 2 a number shown with the
    // given decimals, and anything else plain text. Check boxes and choosers are recognised by
    // their class, not by 3 or 4.
    bind(QStringLiteral("number"), eNumber, 0);
    bind(QStringLiteral("ordernumber"), eOrderNumber, 0);
    bind(QStringLiteral("idsociete"), cxDBLookupComboBox2, 4);
    bind(QStringLiteral("idad"), cxDBLookupComboBox1, 4);
    bind(QStringLiteral("idbmactivity"), cxDBLookupComboBox3, 4);
    bind(QStringLiteral("title"), eTitle, 0);
    bind(QStringLiteral("datedoc"), eDateDoc, 1);
    bind(QStringLiteral("datedue"), eDateDue, 1);
    bind(QStringLiteral("datepaid"), eDatePaid, 1);
    bind(QStringLiteral("hideworks"), cbHideWorks, 3);
    bind(QStringLiteral("generaterights"), cbGenerateRights, 3);
    bind(QStringLiteral("idtag"), cbTag, 4);
    bind(QStringLiteral("currency"), eCurrency, 0);
    bind(QStringLiteral("currency_rate"), eCurrencyRate, 2, 4);
    bind(QStringLiteral("amountgross"), eAmountGross, 2);
    bind(QStringLiteral("vatrate"), eVatRate, 2);
    bind(QStringLiteral("amountvat"), eAmountVat, 2);
    bind(QStringLiteral("amountit"), eAmountIt, 2);
    bind(QStringLiteral("amountpaid"), eAmountPaid, 2);
    // bind already stores the chosen activity through valueChanged. This second link adds what
    // follows from a choice, the default title and the activity's properties.
    connect(cxDBLookupComboBox3, &LookupComboBox::chosen, this,
            [this](const QVariant &id) { guarded([&] { cxDBLookupComboBox3PropertiesCloseUp(id); }); });

    // Properties.
    vProprietes = new DataGrid(this);
    vProprietes->setObjectName(QStringLiteral("vProprietes"));
    vProprietes->setModel(vtProps);
    vProprietes->setEditable(true);
    vProprietes->setSortKeys({{QStringLiteral("sortorder"), Qt::AscendingOrder}});
    kest::ui::EditProperties valueEdit;
    valueEdit.kind = EditorKind::Combo;
    valueEdit.maxLength = 200;
    auto *listItems = new DatasetModel(qListItems, this);
    valueEdit.lookup = LookupList::fromModel(listItems, QStringLiteral("value"), QStringLiteral("value"));
    // Values that are not in the list may be typed too.
    valueEdit.lookup.freeText = true;
    valueEdit.lookup.popupFilter = [this](const QAbstractItemModel *m, int row) {
        // The filter is refreshed at each tested row, so the list follows the property being
        // edited. A property with an empty listname is offered the values of all lists, any other
        // only those of its own list.
        vProprietesvaluePropertiesInitPopup();
        if (m_propListFilter.isEmpty())
            return true;
        const int c = kest::ui::fieldColumn(m, QStringLiteral("listname"));
        return c >= 0 && m->index(row, c).data(Qt::EditRole).toString() == m_propListFilter;
    };
    vProprietes->setColumns({col(QStringLiteral("description")), col(QStringLiteral("value"), {}, true, valueEdit),
                             col(QStringLiteral("sortorder")), col(QStringLiteral("listname"), {}, false)},
                            true);
    GridNavigator *propNav = vProprietes->navigator();
    propNav->show();
    for (int b : {int(GridNavigator::First), int(GridNavigator::PriorPage), int(GridNavigator::Prior),
                  int(GridNavigator::Next), int(GridNavigator::NextPage), int(GridNavigator::Last),
                  int(GridNavigator::Append), int(GridNavigator::Edit), int(GridNavigator::Post),
                  int(GridNavigator::Cancel), int(GridNavigator::Refresh), int(GridNavigator::SaveBookmark),
                  int(GridNavigator::GotoBookmark), int(GridNavigator::Filter)})
        propNav->setButtonVisible(b, false);
    // addButton gives the place among the custom buttons; adding FirstCustom gives the number the
    // click handler receives. The hint is passed as a function, so its text can be fetched again
    // in another language.
    NavBtn_DuplicateProperty = GridNavigator::FirstCustom
                               + propNav->addButton([] { return res("Hint_DuplicateProperty", "Dupliquer la propriété sélectionnée"); });
    propNav->setClickHandler([this](int button, bool &done) {
        guarded([&] { vProprietesNavigatorButtonsButtonClick(button, done); });
    });

    // Lines.
    dsBMDocItems = new ItemsModel(qBMDocItems, this, [this](const QVariant &key) {
        // The row of that key; a bare work number stands for the work's first row.
        const bool bare = !key.toString().contains(u':');
        // "12:34" is looked up among the recording keys, "12" among the work numbers, where the
        // first hit is the work's first row in title order.
        const int c = qOeu->fieldIndex(bare ? QStringLiteral("idoeu") : QStringLiteral("recordingkey"));
        int chooserRow = -1;
        for (int r = 0; c >= 0 && r < qOeu->recordCount(); ++r)
            if (qOeu->valueAt(r, c).toString() == key.toString()) {
                chooserRow = r;
                break;
            }
        // With no match the handler gets -1 and posts the line with its recording unchanged.
        guarded([&] { vItemsidoeuPropertiesEditValueChanged(chooserRow); });
    }, [this](const QVariant &idoeu, const QVariant &idcodeoeuvre) -> QVariant {
        // A line without its recording among the chooser's rows (dropped from a list,
        // or a recording gone) shows its work's first row, as a bare work number does.
        const QString key = recordingKey(idoeu, idcodeoeuvre);
        const int k = qOeu->fieldIndex(QStringLiteral("recordingkey"));
        const int w = qOeu->fieldIndex(QStringLiteral("idoeu"));
        int first = -1;
        // One pass looks for the exact key and remembers the work's first row on the way. If
        // recording 99 of work 12 is not listed and the first row of work 12 is "12:34", the line
        // shows that row; if the work is not listed at all, the key "12:99" itself is returned.
        // The stored recording is not touched, as this serves display only.
        for (int r = 0; k >= 0 && r < qOeu->recordCount(); ++r) {
            if (qOeu->valueAt(r, k).toString() == key)
                return key;
            if (first < 0 && qOeu->valueAt(r, w) == idoeu)
                first = r;
        }
        return first >= 0 ? qOeu->valueAt(first, k) : QVariant(key);
    });
    // A post made by the model reports its failure through this signal, which is why submitRow
    // below is called without guarded.
    connect(dsBMDocItems, &DatasetModel::postFailed, this, [](const QString &m) { Dialogs::error(m); });
    vItems = new DataGrid(this);
    vItems->setObjectName(QStringLiteral("vItems"));
    vItems->setModel(dsBMDocItems);
    vItems->setEditable(true);
    vItems->setKeyField(QStringLiteral("idbmdocitem"));
    vItems->setFooterVisible(true);
    vItems->setFooterSummaries({kest::ui::SummaryItem::sum(QStringLiteral("price"), QStringLiteral("0.00"))});
    GridNavigator *itemNav = vItems->navigator();
    itemNav->show();
    for (int b : {int(GridNavigator::First), int(GridNavigator::PriorPage), int(GridNavigator::Prior),
                  int(GridNavigator::Next), int(GridNavigator::NextPage), int(GridNavigator::Last),
                  int(GridNavigator::Append), int(GridNavigator::Edit), int(GridNavigator::SaveBookmark),
                  int(GridNavigator::GotoBookmark), int(GridNavigator::Filter)})
        itemNav->setButtonVisible(b, false);
    itemNav->setInfoPanelVisible(true);
    NavBtn_SpreadByDuration =
        GridNavigator::FirstCustom
        + itemNav->addButton([] { return res("Hint_SpreadByDuration", "Recalculer le prix de chaque ligne en fonction du total et "
                                                          "des durées (prorata temporis)"); });
    NavBtn_SpreadByTitles =
        GridNavigator::FirstCustom
        + itemNav->addButton([] { return res("Hint_SpreadByTitles", "Recalculer le prix de chaque ligne en fonction du total et "
                                                        "du nombre de titres (prorata titulis)"); });
    itemNav->setStandardAction(GridNavigator::Post, [this] {
        // The open cell editor must hand its text to the model before the row is submitted, or the
        // last typed value would be missing from the post.
        vItems->commitEdit();
        dsBMDocItems->submitRow();
    });
    itemNav->setStandardAction(GridNavigator::Cancel, [this] {
        vItems->cancelEdit();
        dsBMDocItems->cancelRow();
    });
    itemNav->setStandardAction(GridNavigator::Refresh, [this] { guarded([this] { qBMDocItems->refresh(); }); });
    itemNav->setClickHandler([this](int button, bool &done) {
        guarded([&] { vItemsNavigatorButtonsButtonClick(button, done); });
    });
    vItems->view()->setAcceptDrops(true);
    // Drag events of an item view arrive at its viewport, so the viewport has to accept drops and
    // is the object the event filter watches.
    vItems->view()->viewport()->setAcceptDrops(true);
    m_itemsViewport = vItems->view()->viewport();
    m_itemsViewport->installEventFilter(this);

    // Payments.
    dsPayments = new DatasetModel(qPayments, this);
    connect(dsPayments, &DatasetModel::postFailed, this, [](const QString &m) { Dialogs::error(m); });
    vPayments = new DataGrid(this);
    vPayments->setObjectName(QStringLiteral("vPayments"));
    vPayments->setModel(dsPayments);
    vPayments->setEditable(true);
    GridNavigator *payNav = vPayments->navigator();
    payNav->show();
    // Unlike the lines' navigator, this one also hides Insert, so it offers no button that adds a
    // payment.
    for (int b : {int(GridNavigator::First), int(GridNavigator::PriorPage), int(GridNavigator::Prior),
                  int(GridNavigator::Next), int(GridNavigator::NextPage), int(GridNavigator::Last),
                  int(GridNavigator::Insert), int(GridNavigator::Append), int(GridNavigator::Edit),
                  int(GridNavigator::SaveBookmark), int(GridNavigator::GotoBookmark), int(GridNavigator::Filter)})
        payNav->setButtonVisible(b, false);
    payNav->setStandardAction(GridNavigator::Post, [this] {
        vPayments->commitEdit();
        dsPayments->submitRow();
    });
    payNav->setStandardAction(GridNavigator::Cancel, [this] {
        vPayments->cancelEdit();
        dsPayments->cancelRow();
    });
    payNav->setStandardAction(GridNavigator::Refresh, [this] { guarded([this] { qPayments->refresh(); }); });

    // Layout.
    auto label = [this](const char *name) {
        // The labels are made empty; retranslate finds them by this name and gives them their
        // text, so both lists of names must agree.
        auto *l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    auto *header = new QFormLayout;
    auto *numberRow = new QHBoxLayout;
    numberRow->addWidget(eNumber);
    numberRow->addWidget(label("lOrderNumber"));
    numberRow->addWidget(eOrderNumber);
    header->addRow(label("lNumber"), numberRow);
    header->addRow(label("lCompany"), cxDBLookupComboBox2);
    auto *clientRow = new QHBoxLayout;
    clientRow->addWidget(cxDBLookupComboBox1, 1);
    clientRow->addWidget(lOldClientName);
    header->addRow(label("lClient"), clientRow);
    header->addRow(label("lActivity"), cxDBLookupComboBox3);
    header->addRow(label("lTitle"), eTitle);
    auto *dates = new QHBoxLayout;
    dates->addWidget(eDateDoc);
    dates->addWidget(label("lDateDue"));
    dates->addWidget(eDateDue);
    dates->addWidget(label("lDatePaid"));
    dates->addWidget(eDatePaid);
    header->addRow(label("lDateDoc"), dates);

    auto *flags = new QGroupBox(this);
    flags->setObjectName(QStringLiteral("gbFlags"));
    auto *flagsLayout = new QFormLayout(flags);
    flagsLayout->addRow(cbHideWorks);
    auto *rightsRow = new QHBoxLayout;
    rightsRow->addWidget(cbGenerateRights);
    rightsRow->addWidget(label("lGenerateRightsFor"));
    rightsRow->addWidget(label("lWithTag"));
    rightsRow->addWidget(cbTag, 1);
    flagsLayout->addRow(rightsRow);
    flagsLayout->addRow(label("lCurrency"), eCurrency);
    flagsLayout->addRow(label("lCurrencyRate"), eCurrencyRate);

    auto *amounts = new QGroupBox(this);
    amounts->setObjectName(QStringLiteral("gbAmounts"));
    auto *amountsLayout = new QFormLayout(amounts);
    amountsLayout->addRow(label("lAmountGross"), eAmountGross);
    auto *vatRow = new QHBoxLayout;
    vatRow->addWidget(eVatRate);
    vatRow->addWidget(label("lAmountVat"));
    vatRow->addWidget(eAmountVat);
    amountsLayout->addRow(label("lVatRate"), vatRow);
    amountsLayout->addRow(label("lAmountIt"), eAmountIt);
    auto *separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    amountsLayout->addRow(separator);
    amountsLayout->addRow(label("lAmountPaid"), eAmountPaid);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(flags, 1);
    bottom->addWidget(amounts, 1);

    tsGeneral = new QWidget(this);
    tsGeneral->setObjectName(QStringLiteral("tsGeneral"));
    auto *general = new QVBoxLayout(tsGeneral);
    general->addLayout(header);
    general->addWidget(label("lProperties"));
    general->addWidget(vProprietes, 1);
    general->addWidget(label("lItems"));
    general->addWidget(vItems, 2);
    general->addLayout(bottom);
    tsPayments = new QWidget(this);
    tsPayments->setObjectName(QStringLiteral("tsPayments"));
    auto *payments = new QVBoxLayout(tsPayments);
    payments->addWidget(vPayments);
    pcMain = new QTabWidget(this);
    pcMain->setObjectName(QStringLiteral("pcMain"));
    pcMain->setTabPosition(QTabWidget::South);
    // The order of the two tabs is fixed: retranslate titles them by index and dsBMDocsStateChange
    // returns to index 0.
    pcMain->addTab(tsGeneral, QString());
    pcMain->addTab(tsPayments, QString());

    BCreate = new QPushButton(this);
    BCreate->setObjectName(QStringLiteral("BCreate"));
    BCancel = new QPushButton(this);
    BCancel->setObjectName(QStringLiteral("BCancel"));
    BOk = new QPushButton(this);
    BOk->setObjectName(QStringLiteral("BOk"));
    connect(BCreate, &QPushButton::clicked, this, [this] { guarded([this] { BCreateClick(); }); });
    connect(BCancel, &QPushButton::clicked, this, [this] { guarded([this] { BCancelClick(); }); });
    connect(BOk, &QPushButton::clicked, this, [this] { guarded([this] { BOkClick(); }); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BCreate);
    buttons->addWidget(BCancel);
    buttons->addWidget(BOk);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(pcMain, 1);
    layout->addLayout(buttons);
    resize(820, 760);
    retranslate();
}

void TFFicheBMdoc::setupGridColumns()
{
    // Columns are laid out once their dataset has its fields.
    kest::ui::EditProperties readOnly;
    readOnly.readOnly = true;
    // Runs from FormCreate and again when the payments are first opened. The flags lay out each
    // grid only once, so the second run does not reset the lines' columns.
    if (qBMDocItems->isActive() && !m_itemColumnsSet) {
        m_itemColumnsSet = true;
        kest::ui::EditProperties workEdit;
        workEdit.kind = EditorKind::Lookup;
        auto *works = new DatasetModel(qOeu, this);
        // The lookup key must be recordingkey, because ItemsModel gives and takes that key in the
        // idoeu column; the user sees the title, the names and the album reference.
        workEdit.lookup = LookupList::fromModel(works, QStringLiteral("recordingkey"), QStringLiteral("titrelong"),
                                                {QStringLiteral("titrelong"), QStringLiteral("names"),
                                                 QStringLiteral("albumref")});
        workEdit.lookup.containsSearch = true;
        vItems->setColumns({col(QStringLiteral("idbmdocitem"), QStringLiteral("idBmdocitem"), true, readOnly),
                            col(QStringLiteral("idoeu"), QStringLiteral("Titre"), true, workEdit, 260),
                            col(QStringLiteral("oldsongref")), col(QStringLiteral("duration"), QStringLiteral("Duration")),
                            col(QStringLiteral("unitprice"), QStringLiteral("Unit price")),
                            col(QStringLiteral("units"), QStringLiteral("Units")),
                            col(QStringLiteral("price"), QStringLiteral("Price")), col(QStringLiteral("idcodeoeuvre"))},
                           true);
    }
    if (qPayments->isActive() && !m_paymentColumnsSet) {
        m_paymentColumnsSet = true;
        vPayments->setColumns({col(QStringLiteral("datepaid"), QStringLiteral("Date")),
                               col(QStringLiteral("description"), QStringLiteral("Libellé")),
                               col(QStringLiteral("amount"), QStringLiteral("Montant")),
                               col(QStringLiteral("created"), {}, true, readOnly),
                               col(QStringLiteral("creator"), {}, true, readOnly),
                               col(QStringLiteral("idbmdocspayment"), {}, false), col(QStringLiteral("idbmdoc"), {}, false)},
                              true);
    }
    captionGridColumns();
}

// Needed both on a change of language and after the columns are laid out, since the first
// retranslate runs before the line and payment grids have columns. The text's key joins grid and
// field, for example "vItemsprice".
void TFFicheBMdoc::captionGridColumns()
{
    const struct {
        const char *grid;
        const char *field;
        const char *french;
    } columns[] = {{"vItems", "idbmdocitem", "idBmdocitem"}, {"vItems", "idoeu", "Titre"},
                   {"vItems", "duration", "Duration"},       {"vItems", "unitprice", "Unit price"},
                   {"vItems", "units", "Units"},             {"vItems", "price", "Price"},
                   {"vPayments", "datepaid", "Date"},        {"vPayments", "description", "Libellé"},
                   {"vPayments", "amount", "Montant"}};
    for (const auto &c : columns) {
        kest::ui::DataGrid *grid = qstrcmp(c.grid, "vItems") == 0 ? vItems : vPayments;
        grid->setColumnCaption(QLatin1String(c.field),
                               caption(QLatin1String(c.grid) + QLatin1String(c.field), c.french));
    }
}

void TFFicheBMdoc::bind(const QString &field, QWidget *editor, int kind, int decimals)
{
    m_bindings.append({field, editor, kind, decimals});
    // The handlers capture a copy, because the list may move its elements as further bindings are
    // added. Each handler does nothing while m_reading is set, so values written by readEditors
    // are not taken for the user's input.
    const Binding b = m_bindings.last();
    if (auto *e = qobject_cast<QLineEdit *>(editor))
        connect(e, &QLineEdit::editingFinished, this, [this, b] {
            if (!m_reading)
                guarded([&] { editorEdited(b); });
        });
    else if (auto *c = qobject_cast<QCheckBox *>(editor))
        connect(c, &QCheckBox::toggled, this, [this, b] {
            if (!m_reading)
                guarded([&] { editorEdited(b); });
        });
    else if (auto *l = qobject_cast<LookupComboBox *>(editor))
        connect(l, &LookupComboBox::valueChanged, this, [this, b] {
            if (!m_reading)
                guarded([&] { editorEdited(b); });
        });
}

// Turns what an editor holds into a value of the field's kind and passes it to SetDocField, unless
// nothing changed. Without an open query or a current row there is nothing to write to.
void TFFicheBMdoc::editorEdited(const Binding &b)
{
    if (!qBMdocs->isActive() || qBMdocs->recNo() == 0)
        return;
    QVariant value;
    if (auto *e = qobject_cast<QLineEdit *>(b.editor)) {
        if (e->isReadOnly())
            return;
        const QString text = e->text().trimmed();
        if (b.kind == 1) {
            if (!text.isEmpty()) {
                const QDate d = QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
                // The day-first form is tried before the ISO form, so "05/03/2024" and
                // "2024-03-05" both give 5 March 2024. A text that fits neither is dropped and the
                // stored value is shown again.
                value = d.isValid() ? QVariant(d) : QVariant(QDate::fromString(text, Qt::ISODate));
                if (!value.toDate().isValid()) {
                    readEditors();
                    return;
                }
            } else {
                // An emptied editor writes a typed null, which clears the date, rather than an
                // empty text.
                value = QVariant(QMetaType(QMetaType::QDate));
            }
        } else if (b.kind == 2) {
            value = text.isEmpty() ? QVariant(QMetaType(QMetaType::Double))
                                   : QVariant(kest::StrToFloatDotOrComma(text));
        } else {
            value = e->text();
        }
        // An editor left as it was writes nothing.
        const QVariant old = qBMdocs->value(b.field);
        if (kest::ui::isNull(old) && kest::ui::isNull(value))
            return;
        // Numbers are compared as numbers, because a stored 12.5 is shown as "12.50" and would
        // differ as text. When just one side is null the value counts as changed. Without this
        // test, merely leaving an editor would put the document in edit state.
        if (!kest::ui::isNull(old) && !kest::ui::isNull(value)
            && (b.kind == 2 ? old.toDouble() == value.toDouble() : old.toString() == value.toString()))
            return;
    } else if (auto *c = qobject_cast<QCheckBox *>(b.editor)) {
        value = c->isChecked();
    } else if (auto *l = qobject_cast<LookupComboBox *>(b.editor)) {
        value = l->value();
    }
    SetDocField(b.field, value);
}

void TFFicheBMdoc::readEditors()
{
    if (!qBMdocs->isActive())
        return;
    // Filling a check box or chooser can emit the same signals as the user does. The flag keeps
    // those from being stored back and keeps the query's listener from calling in again.
    m_reading = true;
    // With no current row, or a field that the query lacks, the editors are emptied rather than
    // left with old values.
    const bool row = qBMdocs->recNo() > 0;
    for (const Binding &b : std::as_const(m_bindings)) {
        const QVariant v = row && qBMdocs->fieldIndex(b.field) >= 0 ? qBMdocs->value(b.field) : QVariant();
        if (auto *e = qobject_cast<QLineEdit *>(b.editor)) {
            QString text;
            if (b.kind == 1)
                text = kest::ui::isNull(v) ? QString() : v.toDate().toString(QStringLiteral("dd/MM/yyyy"));
            else if (b.kind == 2)
                text = numberText(v, b.decimals);
            else
                text = v.toString();
            // setText would move the cursor and drop the undo history, so an editor that already
            // shows the right text is left alone.
            if (e->text() != text)
                e->setText(text);
        } else if (auto *c = qobject_cast<QCheckBox *>(b.editor)) {
            c->setChecked(v.toBool());
        } else if (auto *l = qobject_cast<LookupComboBox *>(b.editor)) {
            l->setValue(v);
        }
    }
    lOldClientName->setText(row ? qBMdocs->field(QStringLiteral("oldclientname")).asString() : QString());
    m_reading = false;
}

// ------------------------------------------------------------------ opening and modes

void TFFicheBMdoc::FormCreate()
{
    // The document must be open before the lines, which take their idbmdoc from its row. If there
    // is no row, the id given to the constructor is used.
    qBMdocs->open();
    qBMDocItems->setMaster(qBMdocs);
    qBMDocItems->bind(QStringLiteral("idbmdoc"), qBMdocs->recordCount() > 0 ? qBMdocs->value(QStringLiteral("idbmdoc"))
                                                                              : QVariant(m_idbmdoc));
    qBMDocItems->open();
    qActivities->open();
    qOeu->open();
    qListItems->open();
    vtProps->clear();
    // Column layout needs the fields of an open query, so it follows the opening; the payments are
    // added later, when dsBMDocsStateChange opens them.
    setupGridColumns();
    readEditors();
}

void TFFicheBMdoc::FormShow()
{
    // A new document has no stored attributes to read, and without a row there is no field to read
    // them from.
    if (qBMdocs->recordCount() == 0 || qBMdocs->state() == DatasetState::Insert)
        return;
    ReadAttributes(qBMdocs->field(QStringLiteral("attributes")).asString());
}

void TFFicheBMdoc::showEvent(QShowEvent *event)
{
    // Only the first showing counts. ReadAttributes adds to the list without clearing it, so
    // running FormShow again would list each property twice.
    if (!m_shown) {
        m_shown = true;
        DM->ARS->RestorePlacement(*placeWidget(), PlacePath());
        guarded([this] { FormShow(); });
    }
    QWidget::showEvent(event);
}

void TFFicheBMdoc::checkState()
{
    const DatasetState s = qBMdocs->state();
    if (s == m_lastState)
        return;
    // Recorded before the call, because dsBMDocsStateChange writes fields of a new document and
    // those changes can come back here through the listener. The state then compares equal and the
    // chain ends.
    m_lastState = s;
    dsBMDocsStateChange();
}

void TFFicheBMdoc::applyModeCaptions()
{
    const bool quote = DocType == u'D';
    if (qBMdocs->state() == DatasetState::Insert) {
        BCreate->setText(LangText(QStringLiteral("@GlobalResourceStrings.button_create"), QStringLiteral("Créer")));
        setWindowTitle(quote ? res("StrNewDevis", "Nouveau devis") : res("StrNewFacture", "Nouvelle facture"));
    } else {
        BCreate->setText(LangText(QStringLiteral("@GlobalResourceStrings.button_SaveWithoutClosing"),
                                  QStringLiteral("Enregistrer sans fermer")));
        setWindowTitle(quote ? res("StrFicheDevis", "Fiche devis") : res("StrFicheFacture", "Fiche facture"));
    }
}

void TFFicheBMdoc::dsBMDocsStateChange()
{
    const DatasetState s = qBMdocs->state();
    const bool editing = s == DatasetState::Edit || s == DatasetState::Insert;
    BOk->setVisible(editing);
    BCancel->setVisible(editing);
    BCreate->setVisible(editing);
    const bool quote = DocType == u'D';
    applyModeCaptions();
    if (s == DatasetState::Insert) {
        qBMdocs->setValue(QStringLiteral("doctype"), QString(DocType));
        qBMdocs->setValue(QStringLiteral("datedoc"), QDate::currentDate());
        // Lines belong to a stored document, so their grid stays disabled until the new row has
        // been posted.
        vItems->setEnabled(false);
    } else {
        vItems->setEnabled(true);
    }
    // Every change of state brings the general page back, so a quote, whose tab bar is hidden,
    // cannot remain on the payments.
    pcMain->setCurrentIndex(0);
    pcMain->tabBar()->setVisible(!quote);
    // The payments are opened once, on the first state change of an invoice; a quote does not load
    // them at all. Their columns can only be laid out after that.
    if (!quote && !qPayments->isActive()) {
        qPayments->setMaster(qBMdocs);
        qPayments->bind(QStringLiteral("idbmdoc"), qBMdocs->recordCount() > 0
                                                       ? qBMdocs->value(QStringLiteral("idbmdoc"))
                                                       : QVariant(m_idbmdoc));
        qPayments->open();
        setupGridColumns();
    }
}

void TFFicheBMdoc::plsController1LanguageChanged()
{
    // The captions of the mode only: a date typed in a new document stays.
    retranslate();
    applyModeCaptions();
}

void TFFicheBMdoc::retranslate()
{
    for (QLineEdit *e : {eDateDoc, eDateDue, eDatePaid})
        e->setPlaceholderText(LangText(QStringLiteral("@CellEditors.Str_DateMask"), QStringLiteral("jj/mm/aaaa")));
    captionGridColumns();
    auto set = [this](const char *name, const char *french) {
        if (auto *l = findChild<QLabel *>(QLatin1String(name)))
            l->setText(caption(QLatin1String(name), french));
    };
    set("lNumber", "Numéro");
    set("lOrderNumber", "Bon de commande n°");
    set("lCompany", "Société");
    set("lClient", "Client");
    set("lActivity", "Activité");
    set("lTitle", "Titre");
    set("lDateDoc", "Date du document");
    set("lDateDue", "Date d'échéance");
    set("lDatePaid", "Date de règlement");
    set("lProperties", "Propriétés");
    set("lItems", "Titres");
    set("lGenerateRightsFor", "(pour les auteurs/clients)");
    set("lWithTag", "avec le tag");
    set("lCurrency", "Devise");
    set("lCurrencyRate", "Taux de change");
    set("lAmountGross", "Montant HT");
    set("lVatRate", "TVA");
    set("lAmountVat", "Montant TVA");
    set("lAmountIt", "Total TTC");
    set("lAmountPaid", "Acompte");
    cbHideWorks->setText(caption(QStringLiteral("cbHideWorks"), "Masquer les œuvres"));
    cbHideWorks->setToolTip(FormText(QStringLiteral("FFicheBMdoc"), QStringLiteral("cbHideWorks"),
                                     QStringLiteral("Hint"), QStringLiteral("Masquer les œuvres sur la facture")));
    cbGenerateRights->setText(caption(QStringLiteral("cbGenerateRights"), "Générer des droits"));
    findChild<QGroupBox *>(QStringLiteral("gbAmounts"))->setTitle(caption(QStringLiteral("gbAmounts"), "Montants"));
    pcMain->setTabText(0, caption(QStringLiteral("tsGeneral"), "Généralités"));
    pcMain->setTabText(1, caption(QStringLiteral("tsPayments"), "Règlements"));
    BCancel->setText(caption(QStringLiteral("BCancel"), "Annuler"));
    BOk->setText(caption(QStringLiteral("BOk"), "Ok"));
    vProprietes->setColumnCaption(QStringLiteral("description"), caption(QStringLiteral("colDescription"), "Description"));
    vProprietes->setColumnCaption(QStringLiteral("value"), caption(QStringLiteral("colValue"), "Valeur"));
    vProprietes->setColumnCaption(QStringLiteral("sortorder"), caption(QStringLiteral("colSortOrder"), "Tri"));
    cxDBLookupComboBox1->setToolTip(caption(QStringLiteral("FilterInvoiceable"), "Facturable"));
    cxDBLookupComboBox2->setToolTip(caption(QStringLiteral("FilterCanInvoice"), "Peut facturer"));
}

// ------------------------------------------------------------------ the document

QWidget *TFFicheBMdoc::placeWidget()
{
    // Inside the main window the sub-window holds the place.
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget()))
        return sub;
    return this;
}

bool TFFicheBMdoc::hasPendingEdits(const PgQuery *q) const
{
    return q && (q->state() == DatasetState::Edit || q->state() == DatasetState::Insert);
}

// Moves the document from Browse to Edit and shows the save and cancel buttons through checkState.
// A row already in Edit or Insert is left as it is, so this may be called before each change.
void TFFicheBMdoc::EditDocument()
{
    if (!qBMdocs->isActive() || qBMdocs->recNo() == 0)
        return;
    if (qBMdocs->state() == DatasetState::Browse) {
        qBMdocs->edit();
        checkState();
    }
}

void TFFicheBMdoc::SetDocField(const QString &field, const QVariant &value)
{
    EditDocument();
    // EditDocument does nothing without a current row, so the state is tested again before the
    // write.
    if (!hasPendingEdits(qBMdocs))
        return;
    qBMdocs->setValue(field, value);
    const QString f = field.toLower();
    if (f == u"idad")
        qBMdocsidadChange();
    else if (f == u"amountgross" || f == u"vatrate")
        // A new rate changes the VAT and the total as a new amount does, so that the
        // stored totals, the amount due and the payment preset stay right.
        qBMdocsamountgrossChange();
    // Shows the derived values as well: a client chosen changes the VAT rate, the VAT and the
    // total, all with their own editors.
    readEditors();
}

void TFFicheBMdoc::qBMdocsAfterInsert()
{
    PgQuery q(DM->PgConnection1);
    // The key is drawn from the sequence at insert time rather than by the post, so the row
    // already carries its id while it is being filled in.
    q.setSql(QStringLiteral("SELECT nextval('bmdocs_idbmdoc_seq') AS id"));
    q.open();
    qBMdocs->setValue(QStringLiteral("idbmdoc"), q.field(0).asInteger());
    qBMdocs->setValue(QStringLiteral("hideworks"), false);
    qBMdocs->setValue(QStringLiteral("generaterights"), true);
    // The configuration's currency is a preset only. Each step is tested because the configuration
    // may be closed, empty or without that column; the field then stays unset.
    if (DM->fCfg && DM->fCfg->isActive() && DM->fCfg->recordCount() > 0
        && DM->fCfg->fieldIndex(QStringLiteral("monnaie")) >= 0) {
        const QString currency = DM->fCfg->field(QStringLiteral("monnaie")).asString();
        if (!currency.isEmpty())
            qBMdocs->setValue(QStringLiteral("currency"), currency);
    }
    readEditors();
}

void TFFicheBMdoc::qBMdocsBeforePost()
{
    // Throwing stops the post, and the message reaches the user through the guarded call around
    // the store.
    if (qBMdocs->field(QStringLiteral("idsociete")).isNull())
        throw std::runtime_error(
            Fmt(LangText(QStringLiteral("@DataModule.Err_FieldRequired"), QStringLiteral("Le champ %s doit être renseigné")),
                QStringLiteral("idsociete"))
                .toStdString());
    // The properties enter the row only here, just before it is written; until then vtProps is
    // their working copy.
    qBMdocs->setValue(QStringLiteral("attributes"), AttributesText());
}

void TFFicheBMdoc::qBMdocsamountgrossChange()
{
    if (!hasPendingEdits(qBMdocs))
        return;
    const double gross = qBMdocs->field(QStringLiteral("amountgross")).asFloat();
    const double rate = qBMdocs->field(QStringLiteral("vatrate")).asFloat();
    // A gross of 200 at a rate of 5.5 gives 200 * 5.5 / 100 = 11 of VAT and a total of 211. A rate
    // of zero or less gives no VAT, and the total equals the gross.
    const double vat = rate > 0 ? gross * rate / 100.0 : 0.0;
    qBMdocs->setValue(QStringLiteral("amountvat"), vat);
    qBMdocs->setValue(QStringLiteral("amountit"), gross + vat);
}

// The VAT rate comes from the client if that client has one, else from the configuration, else it
// is null. It replaces the rate that was there, and the amounts are worked out again in the same
// call.
void TFFicheBMdoc::qBMdocsidadChange()
{
    if (!hasPendingEdits(qBMdocs))
        return;
    QVariant rate;
    const QVariant idad = qBMdocs->value(QStringLiteral("idad"));
    PgQuery *ad = DM->qluAdRoy;
    if (!kest::ui::isNull(idad) && ad && ad->isActive()) {
        const int key = ad->fieldIndex(QStringLiteral("idad"));
        const int vat = ad->fieldIndex(QStringLiteral("bm_vatrate"));
        for (int r = 0; key >= 0 && vat >= 0 && r < ad->recordCount(); ++r)
            if (ad->valueAt(r, key).toInt() == idad.toInt()) {
                if (!ad->isNullAt(r, vat))
                    rate = ad->valueAt(r, vat).toDouble();
                break;
            }
    }
    if (kest::ui::isNull(rate) && DM->fCfg && DM->fCfg->isActive() && DM->fCfg->recordCount() > 0
        && DM->fCfg->fieldIndex(QStringLiteral("gesco_tauxtva")) >= 0)
        rate = DM->fCfg->value(QStringLiteral("gesco_tauxtva"));
    qBMdocs->setValue(QStringLiteral("vatrate"), kest::ui::isNull(rate) ? QVariant(QMetaType(QMetaType::Double)) : rate);
    qBMdocsamountgrossChange();
}

void TFFicheBMdoc::storeDocument()
{
    if (!hasPendingEdits(qBMdocs))
        return;
    // Has to be read before the post, which ends the Insert state.
    const bool inserting = qBMdocs->state() == DatasetState::Insert;
    qBMdocs->post();
    // Read back what the database gave the row (its number) after every store: a
    // copy gets its number when it is first given a date.
    qBMdocs->refreshRecord();
    // A new document has its definite id from here on; FormCreate and the payments fall back on
    // this member when there is no row.
    if (inserting)
        m_idbmdoc = qBMdocs->field(QStringLiteral("idbmdoc")).asInteger();
    checkState();
    readEditors();
}

void TFFicheBMdoc::BOkClick()
{
    // A failed store throws out of this method into guarded, so close is not reached and the
    // window stays with the changes.
    storeDocument();
    close();
}

void TFFicheBMdoc::BCancelClick()
{
    if (hasPendingEdits(qBMdocs)) {
        // Dropping the document's changes first means that closing will not ask about them. A line
        // still being edited is asked about as usual.
        qBMdocs->cancel();
        checkState();
    }
    close();
}

void TFFicheBMdoc::BCreateClick()
{
    storeDocument();
}

bool TFFicheBMdoc::FormCloseQuery()
{
    // Returns false only for Yes, which tells the caller to store. No drops the changes and
    // returns true; any other answer also returns true but clears canClose, so the later questions
    // are skipped and the window stays.
    auto ask = [](PgQuery *q, const QString &text, bool &canClose) {
        if (!q->isActive() || !(q->state() == DatasetState::Edit || q->state() == DatasetState::Insert))
            return true;
        switch (Dialogs::confirm(text, Dialogs::Buttons::YesNoCancel, {}, Dialogs::Icon::Warning)) {
        case Dialogs::Answer::Yes: return false; // store
        case Dialogs::Answer::No: q->cancel(); return true;
        default: canClose = false; return true;
        }
    };
    bool canClose = true;
    if (!ask(qBMdocs, askDocNotSaved(), canClose)) {
        if (!guarded([this] { storeDocument(); }))
            return false;
    }
    checkState();
    if (canClose) {
        // Text still in an open cell has to reach the row first, otherwise the line could look
        // unchanged and be closed without a question.
        vItems->commitEdit();
        if (!ask(qBMDocItems, askItemsNotSaved(),
                 canClose)) {
            if (!guarded([this] { qBMDocItems->post(); }))
                return false;
        }
    }
    // A line stored just now changes the document's total: the document is asked
    // about again rather than closed with that total unsaved.
    if (canClose && hasPendingEdits(qBMdocs)
        && !ask(qBMdocs, askDocNotSaved(), canClose)) {
        if (!guarded([this] { storeDocument(); }))
            return false;
    }
    checkState();
    return canClose;
}

void TFFicheBMdoc::closeEvent(QCloseEvent *event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    // The placement is saved only when the window really closes, not when the user chooses to
    // stay.
    DM->ARS->SavePlacement(*placeWidget(), PlacePath());
    event->accept();
}

// ------------------------------------------------------------------ properties

QString TFFicheBMdoc::AttributesText() const
{
    // Writes one JSON object per property in the table's row order, with the sort order as a
    // quoted number and 0 for a null; no properties give "[]". The four texts go into a single arg
    // call, so a "%1" typed by the user is not replaced in turn.
    QStringList objects;
    for (int r = 0; r < vtProps->recordCount(); ++r) {
        const QVariant order = vtProps->value(r, QStringLiteral("sortorder"));
        objects << QStringLiteral("{\"description\": \"%1\", \"value\": \"%2\", \"listname\": \"%3\", \"sortorder\": \"%4\"}")
                       .arg(kest::JsonEscape(vtProps->value(r, QStringLiteral("description")).toString()),
                            kest::JsonEscape(vtProps->value(r, QStringLiteral("value")).toString()),
                            kest::JsonEscape(vtProps->value(r, QStringLiteral("listname")).toString()),
                            QString::number(kest::ui::isNull(order) ? 0 : order.toInt()));
    }
    return u'[' + objects.join(u',') + u']';
}

// Adds the stored properties to the list, and leaves the list as it is when the text is not a JSON
// array. Elements that are not objects are skipped.
void TFFicheBMdoc::ReadAttributes(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isArray())
        return;
    auto member = [](const QJsonObject &o, const char *name) {
        const QJsonValue v = o.value(QLatin1String(name));
        if (v.isString())
            return v.toString();
        // AttributesText writes the sort order as a string, but a plain number is accepted too: 3
        // becomes "3". A missing member, a null or any other type becomes an empty text.
        if (v.isDouble())
            return QString::number(v.toDouble(), 'g', 17);
        return QString();
    };
    vtProps->beginUpdate();
    for (const QJsonValue &element : doc.array()) {
        if (!element.isObject())
            continue;
        const QJsonObject o = element.toObject();
        QVariantHash values{{QStringLiteral("description"), member(o, "description")},
                            {QStringLiteral("value"), member(o, "value")},
                            {QStringLiteral("sortorder"), kest::StrToIntOrZero(member(o, "sortorder"))}};
        // An absent listname stays unset instead of becoming an empty text.
        if (o.contains(QLatin1String("listname")))
            values.insert(QStringLiteral("listname"), member(o, "listname"));
        static_cast<PropsTable *>(vtProps)->addProperty(-1, values);
    }
    vtProps->endUpdate();
}

void TFFicheBMdoc::vtPropsAfterInsert(int row)
{
    // The new row is already counted, so a property added to two others gets sort order 3.
    // addProperty writes its given values after this and may replace the number.
    if (row >= 0)
        vtProps->setValue(row, QStringLiteral("sortorder"), vtProps->recordCount());
    EditDocument();
}

void TFFicheBMdoc::vtPropsAfterEdit(int)
{
    EditDocument();
}

void TFFicheBMdoc::cxDBLookupComboBox3PropertiesCloseUp(const QVariant &idbmactivity)
{
    if (kest::ui::isNull(idbmactivity))
        return;
    const int key = qActivities->fieldIndex(QStringLiteral("idbmactivity"));
    for (int r = 0; key >= 0 && r < qActivities->recordCount(); ++r) {
        if (qActivities->valueAt(r, key).toInt() != idbmactivity.toInt())
            continue;
        const QString docTitle = qActivities->textAt(r, qActivities->fieldIndex(QStringLiteral("doctitle")));
        // The activity's title fills only a blank title, so one already typed is kept. The
        // properties, by contrast, are replaced on every choice.
        if (qBMdocs->field(QStringLiteral("title")).asString().trimmed().isEmpty() && !docTitle.isEmpty())
            SetDocField(QStringLiteral("title"), docTitle);
        break;
    }
    refillPropertiesFromActivity(idbmactivity);
}

void TFFicheBMdoc::refillPropertiesFromActivity(const QVariant &idbmactivity)
{
    PgQuery q(DM->PgConnection1);
    q.setSql(QStringLiteral("SELECT * FROM bmactproperties WHERE idbmactivity=:id ORDER BY sortorder NULLS LAST, description"));
    q.bind(QStringLiteral("id"), idbmactivity.toInt());
    q.open();
    vtProps->beginUpdate();
    // The current properties are dropped, typed values included, and the activity's own list takes
    // their place with empty values.
    vtProps->clear();
    for (q.first(); !q.eof(); q.next()) {
        QVariantHash values{{QStringLiteral("value"), QString()}};
        // Null fields are left out so that the defaults of the insert handler stay: a second
        // property without a sort order keeps 2.
        for (const char *name : {"description", "listname", "sortorder"})
            if (!q.field(QLatin1String(name)).isNull())
                values.insert(QLatin1String(name), q.value(QLatin1String(name)));
        static_cast<PropsTable *>(vtProps)->addProperty(-1, values);
    }
    vtProps->endUpdate();
    // Needed for an activity without properties, where no insert handler runs although the list
    // has just been emptied.
    EditDocument();
}

void TFFicheBMdoc::vProprietesNavigatorButtonsButtonClick(int button, bool &done)
{
    if (button != NavBtn_DuplicateProperty)
        return;
    // Marks the click as handled, even when no property is focused and nothing is copied.
    done = true;
    const int focused = vProprietes->focusedSourceRow();
    if (focused < 0)
        return;
    QVariantHash values;
    for (const char *name : {"sortorder", "description", "value", "listname"})
        values.insert(QLatin1String(name), vtProps->value(focused, QLatin1String(name)));
    // The copy goes in front of the focused row. Since given values win over the insert handler,
    // it keeps the sort order of the original.
    static_cast<PropsTable *>(vtProps)->addProperty(focused, values);
}

void TFFicheBMdoc::vProprietesvaluePropertiesInitPopup()
{
    const int focused = vProprietes->focusedSourceRow();
    m_propListFilter = focused >= 0 ? vtProps->value(focused, QStringLiteral("listname")).toString() : QString();
}

// ------------------------------------------------------------------ lines

void TFFicheBMdoc::qBMDocItemsAfterInsert()
{
    qBMDocItems->setValue(QStringLiteral("idbmdoc"), qBMdocs->value(QStringLiteral("idbmdoc")));
}

void TFFicheBMdoc::qBMDocItemsBeforePost()
{
    // The price is worked out only when both factors are there: 2.5 for 4 units gives 10. If
    // either is null, the price in the row is stored as it stands.
    if (!qBMDocItems->field(QStringLiteral("unitprice")).isNull() && !qBMDocItems->field(QStringLiteral("units")).isNull())
        qBMDocItems->setValue(QStringLiteral("price"), qBMDocItems->field(QStringLiteral("unitprice")).asFloat()
                                                           * qBMDocItems->field(QStringLiteral("units")).asInteger());
}

void TFFicheBMdoc::qBMDocItemsAfterPost()
{
    RecalcItemsTotal();
}

void TFFicheBMdoc::RecalcItemsTotal()
{
    const QVariant current = qBMDocItems->recNo() > 0 ? qBMDocItems->value(QStringLiteral("idbmdocitem")) : QVariant();
    const int price = qBMDocItems->fieldIndex(QStringLiteral("price"));
    // Adding whole ten-thousandths avoids the drift of doubles: three lines at 0.1 give 3000
    // units, which is exactly the amount written as 0.3. Lines without a price are left out.
    qint64 sum = 0;
    for (int r = 0; price >= 0 && r < qBMDocItems->recordCount(); ++r)
        if (!qBMDocItems->isNullAt(r, price))
            sum += toUnits(qBMDocItems->valueAt(r, price).toDouble());
    // A sum of zero leaves the gross amount alone, so a total typed for lines without prices is
    // not wiped out.
    if (sum != 0)
        SetDocField(QStringLiteral("amountgross"), double(sum) / 10000.0);
    if (!kest::ui::isNull(current))
        qBMDocItems->locate(QStringLiteral("idbmdocitem"), current);
}

void TFFicheBMdoc::vItemsidoeuPropertiesEditValueChanged(int chooserRow)
{
    // In Browse no line is being edited, so there is nothing to complete or post.
    if (qBMDocItems->state() == DatasetState::Browse || qBMDocItems->recNo() == 0)
        return;
    // The line takes the recording of the row chosen, none for a work without one.
    if (chooserRow >= 0 && chooserRow < qOeu->recordCount()) {
        const int code = qOeu->fieldIndex(QStringLiteral("idcodeoeuvre"));
        qBMDocItems->setValue(QStringLiteral("idcodeoeuvre"),
                              qOeu->isNullAt(chooserRow, code) ? QVariant() : qOeu->valueAt(chooserRow, code));
    }
    // Posting at once stores the chosen work without a further step by the user and brings the
    // document's total up to date through the afterPost hook.
    qBMDocItems->post();
}

void TFFicheBMdoc::vItemsNavigatorButtonsButtonClick(int button, bool &done)
{
    if (button == NavBtn_SpreadByDuration || button == NavBtn_SpreadByTitles) {
        done = true;
        spreadLines(button == NavBtn_SpreadByDuration);
    }
}

// Shares the gross amount out over the lines in ten-thousandths, by duration or equally. For
// 100.00 over three titles the first two get 333333 units rounded to 333300, or 33.33, and the
// last gets the remaining 333400, or 33.34. By duration, lines of 60 and 180 get 25.00 and 75.00.
void TFFicheBMdoc::spreadLines(bool byDuration)
{
    if (!qBMDocItems->isActive() || qBMDocItems->recordCount() == 0)
        return;
    // A pending line is stored first so that its duration takes part and the row can be left.
    if (hasPendingEdits(qBMDocItems))
        qBMDocItems->post();
    // Must be read before the loop: each post there runs RecalcItemsTotal, which rewrites the
    // gross amount while only some lines have their new price.
    const qint64 total = toUnits(qBMdocs->field(QStringLiteral("amountgross")).asFloat());
    const int duration = qBMDocItems->fieldIndex(QStringLiteral("duration"));
    QList<int> rows;
    qint64 weightSum = 0;
    for (int r = 0; r < qBMDocItems->recordCount(); ++r) {
        // A line without a duration has no weight; it gets no share and keeps its price.
        if (byDuration && qBMDocItems->isNullAt(r, duration))
            continue;
        rows << r;
        weightSum += byDuration ? qint64(qBMDocItems->valueAt(r, duration).toInt()) : 1;
    }
    // Durations adding up to nothing (or no line) give no shares: nothing changes.
    if (rows.isEmpty() || weightSum == 0)
        return;
    const QVariant current = qBMDocItems->recNo() > 0 ? qBMDocItems->value(QStringLiteral("idbmdocitem")) : QVariant();
    QList<QVariant> keys;
    // The lines are remembered by key, not by row number, because the posts and searches of the
    // loop below may move the rows.
    for (int r : rows)
        keys << qBMDocItems->valueAt(r, qBMDocItems->fieldIndex(QStringLiteral("idbmdocitem")));
    qint64 given = 0;
    for (int i = 0; i < keys.size(); ++i) {
        if (!qBMDocItems->locate(QStringLiteral("idbmdocitem"), keys.at(i)))
            continue;
        qint64 share;
        if (i + 1 < keys.size()) {
            const qint64 weight = byDuration ? qint64(qBMDocItems->field(QStringLiteral("duration")).asInteger()) : 1;
            const double raw = double(weight) * double(total) / double(weightSum);
            share = kest::RoundCurrency2(kest::Currency::fromRaw(std::llround(raw))).raw();
            given += share;
        } else {
            // The last line takes what is left, so the rounding of the others does not change the
            // sum of the shares.
            share = total - given;
        }
        qBMDocItems->edit();
        qBMDocItems->setValue(QStringLiteral("price"), double(share) / 10000.0);
        qBMDocItems->post();
    }
    // Puts the cursor back on the line that was current before the loop moved it.
    if (!kest::ui::isNull(current))
        qBMDocItems->locate(QStringLiteral("idbmdocitem"), current);
}

// ------------------------------------------------------------------ drag and drop

namespace {

DataGrid *gridOf(QObject *source)
{
    // A drag starts from the view or viewport inside a grid, so the search climbs the parents. A
    // drag from another application has no source object and gives null.
    for (QObject *o = source; o; o = o->parent())
        if (auto *g = qobject_cast<DataGrid *>(o))
            return g;
    return nullptr;
}

} // namespace

bool TFFicheBMdoc::vItemsDragOver(QObject *source)
{
    // A line needs a stored document to belong to, so drops are refused while the document is new,
    // as the line grid is disabled then.
    if (!qBMdocs->isActive() || qBMdocs->recNo() == 0 || qBMdocs->field(QStringLiteral("idbmdoc")).isNull()
        || qBMdocs->state() == DatasetState::Insert)
        return false;
    DataGrid *grid = gridOf(source);
    // Lines cannot be dropped on their own grid, though it has an idoeu column as well.
    if (!grid || grid == vItems)
        return false;
    if (kest::ui::fieldColumn(grid->model(), QStringLiteral("idoeu")) >= 0)
        return true;
    // One drag asks this question many times; the flag limits the warning to once until the next
    // drag enters or drops.
    if (!m_dragRefused) {
        m_dragRefused = true;
        Dialogs::warning(res("Err_MustDragWorksHere", "Vous devez faire glisser une/des œuvre(s) ici"), this);
    }
    return false;
}

int TFFicheBMdoc::vItemsDragDrop(QObject *source)
{
    m_dragRefused = false;
    DataGrid *grid = gridOf(source);
    if (!grid || !vItemsDragOver(source))
        return 0;
    const QAbstractItemModel *model = grid->model();
    const int column = kest::ui::fieldColumn(model, QStringLiteral("idoeu"));
    QList<int> rows = grid->selectedSourceRows();
    // Without a selection, the focused row alone is taken.
    if (rows.isEmpty() && grid->focusedSourceRow() >= 0)
        rows << grid->focusedSourceRow();
    PgQuery ins(DM->PgConnection1);
    // A line that would break a unique constraint is passed over instead of failing the whole
    // drop.
    ins.setSql(QStringLiteral("INSERT INTO bmdocitem (idbmdoc, idoeu) VALUES (:idbmdoc, :idoeu) ON CONFLICT DO NOTHING"));
    int ran = 0;
    int added = 0;
    for (int r : rows) {
        const QVariant idoeu = model->index(r, column).data(Qt::EditRole);
        if (kest::ui::isNull(idoeu))
            continue;
        ins.bind(QStringLiteral("idbmdoc"), qBMdocs->field(QStringLiteral("idbmdoc")).asInteger());
        ins.bind(QStringLiteral("idoeu"), idoeu.toInt());
        added += int(ins.execSql());
        ++ran;
    }
    // The lines are inserted by a separate query, past the hooks of qBMDocItems, so that query has
    // to be read again to show them. The refresh follows any insert that ran, even if it added
    // nothing.
    if (ran > 0)
        qBMDocItems->refresh();
    return added;
}

bool TFFicheBMdoc::eventFilter(QObject *watched, QEvent *event)
{
    if (m_itemsViewport && watched == m_itemsViewport) {
        switch (event->type()) {
        case QEvent::DragEnter: {
            m_dragRefused = false;
            auto *e = static_cast<QDragEnterEvent *>(event);
            if (vItemsDragOver(e->source()))
                e->acceptProposedAction();
            else
                e->ignore();
            return true;
        }
        case QEvent::DragMove: {
            auto *e = static_cast<QDragMoveEvent *>(event);
            // The column is tested before vItemsDragOver so that moving the pointer does not raise
            // the warning; a grid without works is simply refused here.
            if (gridOf(e->source()) && kest::ui::fieldColumn(gridOf(e->source())->model(), QStringLiteral("idoeu")) >= 0
                && vItemsDragOver(e->source()))
                e->acceptProposedAction();
            else
                e->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto *e = static_cast<QDropEvent *>(event);
            QObject *source = e->source();
            // The action is accepted when the drop ran without an error, even if no line was
            // added. Returning true in these cases keeps the view from handling the event itself.
            if (guarded([&] { vItemsDragDrop(source); }))
                e->acceptProposedAction();
            return true;
        }
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void InitFicheBMdocUnit()
{
    // Opened by its key, the window reads the document's type itself.
    kest::core::RegisterRecordForm(QStringLiteral("idbmdoc"),
                                   [](int id) -> QWidget * { return new TFFicheBMdoc(nullptr, QString(), id); });
}

} // namespace kest::documents
