/*
 * Builds the page that edits groups of countries through three linked lists: the groups, the
 * territories attached to the current group and the territories it does not hold yet. qIncluded
 * and qAvailable both take qCountryGroups as their master, so the current group decides what they
 * contain. The constructor only prepares the queries; OpenFrame opens them, and until then the two
 * buttons do nothing. BAddClick and BRemoveClick write to tisningroups at once and then call
 * Refresh, which makes the territory change lists. Post, Cancel and OnCloseQuery deal with the
 * groups and the attached territories, the two lists that can be edited.
 */
#include "configuration/frameConfigCountryGroups.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace kest::configuration {

using kest::db::PgQuery;
using kest::ui::DataGrid;
using kest::ui::GridNavigator;

namespace {
// Serves both as the object name of the page and as the form key of its translated captions.
const QString kFrame = QStringLiteral("frmConfigCountryGroups");

// The French text is read as UTF-8, which captions such as "N°" need to keep their accents and
// signs.
QString text(const QString &component, const char *property, const char *french)
{
    return FormText(kFrame, component, QLatin1String(property), QString::fromUtf8(french));
}
QString res(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameConfigCountryGroups.") + QLatin1String(name), QString::fromUtf8(french));
}

// Both territory lists hold only the tisn code; this lookup shows the nom from the shared
// territory list in its place. Without a data module the column is still created, but with no list
// behind it.
kest::ui::ColumnDef territoryColumn()
{
    kest::ui::ColumnDef c = pagegrid::column("tisn");
    c.edit.kind = kest::ui::EditorKind::Lookup;
    if (kest::core::DM) {
        c.edit.lookup = kest::ui::LookupList::fromModel(kest::core::DM->dsLuTerritoires, QStringLiteral("tisn"),
                                                        QStringLiteral("nom"));
        c.edit.lookup.dropDownRows = 30;
    }
    c.width = 200;
    return c;
}

// Reads a query again only if it is already open. A null or closed query is left as it is, so a
// change on this page never opens a list that nobody has asked for.
void refreshShared(PgQuery *q)
{
    if (q && q->isActive())
        q->refresh();
}
} // namespace

TfrmConfigCountryGroups::TfrmConfigCountryGroups(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kFrame);
    kest::db::PgConnection *cnx = kest::core::DM ? kest::core::DM->PgConnection1 : nullptr;
    qCountryGroups = new PgQuery(cnx);
    qCountryGroups->setSql(QStringLiteral("SELECT * FROM countrygroups ORDER BY name"));
    qCountryGroups->setUpdatingTable(QStringLiteral("countrygroups"));
    qCountryGroups->setKeyFields({QStringLiteral("idcountrygroup")});
    // The row is read again just before it is edited, so the edit starts from the stored values
    // and not from those loaded when the page was opened.
    qCountryGroups->beforeEdit = [](PgQuery &query) { query.refreshRecord(); };
    qCountryGroups->afterPost = [this](PgQuery &query) { qCountryGroupsAfterPost(query); };
    qCountryGroups->afterDelete = [this](PgQuery &query) { qCountryGroupsAfterDelete(query); };
    qIncluded = new PgQuery(cnx);
    qIncluded->setSql(QStringLiteral(
        "SELECT tisn, idcountrygroup, idtisningroups, include FROM tisningroups WHERE idcountrygroup=:idcountrygroup"));
    qIncluded->setUpdatingTable(QStringLiteral("tisningroups"));
    qIncluded->setKeyFields({QStringLiteral("idtisningroups")});
    qIncluded->beforeEdit = [](PgQuery &query) { query.refreshRecord(); };
    qIncluded->setMaster(qCountryGroups);
    qAvailable = new PgQuery(cnx);
    // EXCEPT takes away the territories that already have a row for the group, whatever their
    // include value. With territories 1, 2 and 3 and a group holding 2 as excluded, the list shows
    // 1 and 3. It also drops duplicates, so a tisn appears once.
    qAvailable->setSql(QStringLiteral(
        "SELECT tisn FROM territoires WHERE NOT isobsolete AND members IS NOT NULL "
        "EXCEPT SELECT tisn FROM tisningroups WHERE idcountrygroup=:idcountrygroup"));
    qAvailable->setMaster(qCountryGroups);
    dsCountryGroups = new kest::db::DatasetModel(qCountryGroups, this);
    dsIncluded = new kest::db::DatasetModel(qIncluded, this);
    dsAvailable = new kest::db::DatasetModel(qAvailable, this);
    // The rows come from a set operation and the query has no updating table, so there is nothing
    // an edit could be stored in.
    dsAvailable->setEditable(false);

    vCountryGroups = pagegrid::make(this, QStringLiteral("vCountryGroups"), dsCountryGroups,
                                    QStringLiteral("idcountrygroup"));
    kest::ui::ColumnDef name = pagegrid::column("name");
    name.edit.maxLength = 150;
    pagegrid::columns(vCountryGroups, {pagegrid::column("idcountrygroup", true), name}, [this] { retranslate(); });
    vCountryGroups->view()->setSelectionMode(QAbstractItemView::SingleSelection);
    pagegrid::navigator(vCountryGroups, dsCountryGroups,
                        {GridNavigator::Insert, GridNavigator::Delete, GridNavigator::Post, GridNavigator::Cancel});
    pagegrid::followFocus(vCountryGroups, qCountryGroups);

    cxGrid2DBTableView1 = pagegrid::make(this, QStringLiteral("cxGrid2DBTableView1"), dsIncluded,
                                         QStringLiteral("idtisningroups"));
    kest::ui::ColumnDef include = pagegrid::column("include");
    include.edit.kind = kest::ui::EditorKind::Check;
    include.alignment = Qt::AlignCenter;
    include.width = 50;
    kest::ui::ColumnDef pays = territoryColumn();
    pagegrid::columns(cxGrid2DBTableView1, {pays, include}, [this] { retranslate(); });
    cxGrid2DBTableView1->view()->setSelectionMode(QAbstractItemView::SingleSelection);

    vAvailable = pagegrid::make(this, QStringLiteral("vAvailable"), dsAvailable, QStringLiteral("tisn"));
    kest::ui::ColumnDef available = territoryColumn();
    available.edit.readOnly = true;
    pagegrid::columns(vAvailable, {available}, [this] { retranslate(); });
    vAvailable->setEditable(false);
    vAvailable->view()->setSelectionMode(QAbstractItemView::SingleSelection);

    BAdd = new QPushButton;
    BAdd->setObjectName(QStringLiteral("BAdd"));
    BRemove = new QPushButton;
    BRemove->setObjectName(QStringLiteral("BRemove"));
    connect(BAdd, &QPushButton::clicked, this, [this] { Guarded([this] { BAddClick(); }); });
    connect(BRemove, &QPushButton::clicked, this, [this] { Guarded([this] { BRemoveClick(); }); });
    // Keeps the two buttons in step with the state of the group query. The destructor calls forget
    // before it deletes that query.
    m_followers.follow(qCountryGroups, [this] { dsCountryGroupsStateChange(); });

    // The grid becomes a direct child of its box, and retranslate relies on this: it finds the box
    // through the parent of the grid. A widget placed between the two would leave the box without
    // a title.
    auto boxed = [](const char *name, QWidget *content) {
        auto *box = new QGroupBox;
        box->setObjectName(QLatin1String(name));
        auto *l = new QVBoxLayout(box);
        l->addWidget(content);
        return box;
    };
    auto *middle = new QWidget;
    auto *buttons = new QVBoxLayout(middle);
    buttons->addStretch(1);
    buttons->addWidget(BAdd);
    buttons->addWidget(BRemove);
    buttons->addStretch(1);
    auto *split = new QSplitter(Qt::Horizontal);
    split->addWidget(boxed("lgCountryGroups", vCountryGroups));
    split->addWidget(boxed("lgIncluded", cxGrid2DBTableView1));
    split->addWidget(middle);
    split->addWidget(boxed("lgAvailable", vAvailable));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);
    // Comes last because it sets texts on the grids, boxes and buttons created above and needs the
    // grids to be in their boxes.
    retranslate();
}

// Followers go first, then the grids, the models they show and finally the queries the models
// read. The two detail queries are deleted before qCountryGroups, their master. Widgets deleted
// here leave their Qt parent by themselves, so they are not deleted a second time.
TfrmConfigCountryGroups::~TfrmConfigCountryGroups()
{
    m_followers.forget();
    delete vCountryGroups;
    delete cxGrid2DBTableView1;
    delete vAvailable;
    delete dsCountryGroups;
    delete dsIncluded;
    delete dsAvailable;
    delete qIncluded;
    delete qAvailable;
    delete qCountryGroups;
}

void TfrmConfigCountryGroups::retranslate()
{
    const auto title = [](QWidget *grid, const QString &text) {
        if (auto *box = qobject_cast<QGroupBox *>(grid->parentWidget()))
            box->setTitle(text);
    };
    title(vCountryGroups, text(QStringLiteral("lgCountryGroups"), "Caption", "Groupes de pays"));
    title(cxGrid2DBTableView1, text(QStringLiteral("lgIncluded"), "Caption", "Pays associés"));
    title(vAvailable, text(QStringLiteral("lgAvailable"), "Caption", "Pays disponibles"));
    vCountryGroups->setColumnCaption(QStringLiteral("idcountrygroup"),
                                     text(QStringLiteral("vCountryGroupsidcountrygroup"), "Caption", "N°"));
    vCountryGroups->setColumnCaption(QStringLiteral("name"),
                                     text(QStringLiteral("vCountryGroupsname"), "Caption", "Nom du groupe"));
    cxGrid2DBTableView1->setColumnCaption(QStringLiteral("tisn"),
                                          text(QStringLiteral("cxGrid2DBTableView1tisn"), "Caption", "Pays"));
    cxGrid2DBTableView1->setColumnCaption(QStringLiteral("include"),
                                          text(QStringLiteral("cxGrid2DBTableView1include"), "Caption", "Inclus"));
    vAvailable->setColumnCaption(QStringLiteral("tisn"), text(QStringLiteral("vAvailabletisn"), "Caption", "pays"));
    BAdd->setText(text(QStringLiteral("BAdd"), "Caption", "Ajouter"));
    BRemove->setText(text(QStringLiteral("BRemove"), "Caption", "Retirer"));
}

// The groups are opened first because the other two queries take idcountrygroup from the current
// group. The sort is set only on a grid that has none, so an order chosen earlier survives the
// next opening.
void TfrmConfigCountryGroups::OpenFrame()
{
    pagegrid::openIfClosed(qCountryGroups);
    pagegrid::openIfClosed(qAvailable);
    pagegrid::openIfClosed(qIncluded);
    // Both lists of territories sort by the shown name (a grid sorts once it knows its columns).
    for (DataGrid *g : {cxGrid2DBTableView1, vAvailable})
        if (g->sortKeys().isEmpty())
            g->setSortKeys({{QStringLiteral("tisn"), Qt::AscendingOrder}});
}

// Text still in a cell editor has to reach its row before the row is posted. The group is stored
// before the territories that refer to it.
void TfrmConfigCountryGroups::Post()
{
    vCountryGroups->commitEdit();
    cxGrid2DBTableView1->commitEdit();
    PostIfEditing(qCountryGroups);
    PostIfEditing(qIncluded);
}

// The cell editors are closed first, so that their text cannot reach a row whose changes have just
// been dropped.
void TfrmConfigCountryGroups::Cancel()
{
    vCountryGroups->cancelEdit();
    cxGrid2DBTableView1->cancelEdit();
    CancelIfEditing(qCountryGroups);
    CancelIfEditing(qIncluded);
}

// The cell editors are committed first, so a value typed but not yet left counts as a pending
// change when the questions are asked.
void TfrmConfigCountryGroups::OnCloseQuery(bool &CanClose)
{
    vCountryGroups->commitEdit();
    cxGrid2DBTableView1->commitEdit();
    AskPendingEdits(qCountryGroups, res("Ask_SaveCountryGroup", "Enregistrer les modifications apportées au groupe de pays ?"),
                    CanClose);
    AskPendingEdits(qIncluded, res("Ask_SaveIncluded", "Enregistrer les modifications apportées aux pays associés ?"),
                    CanClose);
}

void TfrmConfigCountryGroups::BAddClick()
{
    if (!qAvailable->isActive() || !qIncluded->isActive())
        return;
    const int available = vAvailable->focusedSourceRow();
    // A territory always belongs to a stored group: without one there is nothing to add to.
    if (available < 0 || !pagegrid::hasStoredCurrent(qCountryGroups)
        || qCountryGroups->field(QStringLiteral("idcountrygroup")).isNull())
        return;
    // The code is copied out now because the row number is only valid until Refresh reads the
    // available list again.
    const QVariant tisn = qAvailable->valueAt(available, qAvailable->fieldIndex(QStringLiteral("tisn")));
    // A change still open in the attached list, such as a ticked box, is stored before the new row
    // is started.
    cxGrid2DBTableView1->commitEdit();
    PostIfEditing(qIncluded);
    qIncluded->append();
    qIncluded->setValue(QStringLiteral("tisn"), tisn);
    // The link to the group is set by hand, as qIncluded has no insert handler that would fill it
    // in.
    qIncluded->setValue(QStringLiteral("idcountrygroup"),
                        qCountryGroups->field(QStringLiteral("idcountrygroup")).asInteger());
    qIncluded->post();
    Refresh();
}

// Unlike BAddClick, this drops a pending edit in the list instead of storing it, since the row
// being edited may be the one about to be deleted.
void TfrmConfigCountryGroups::BRemoveClick()
{
    if (!qIncluded->isActive() || qIncluded->recordCount() == 0)
        return;
    const int row = cxGrid2DBTableView1->focusedSourceRow();
    if (row < 0)
        return;
    cxGrid2DBTableView1->cancelEdit();
    CancelIfEditing(qIncluded);
    // Grid rows count from 0 and records from 1, so the focused row 2 is record 3.
    qIncluded->setRecNo(row + 1);
    qIncluded->remove();
    Refresh();
}

// A group being inserted has no stored row yet that a tisningroups row could refer to, so nothing
// can be added or removed until it is posted.
void TfrmConfigCountryGroups::dsCountryGroupsStateChange()
{
    const bool inserting = qCountryGroups->state() == kest::db::DatasetState::Insert;
    BAdd->setEnabled(!inserting);
    BRemove->setEnabled(!inserting);
}

// The data module keeps its own query of the groups, apart from the one on this page; it is read
// again to pick up a new or renamed group.
void TfrmConfigCountryGroups::qCountryGroupsAfterPost(PgQuery &)
{
    refreshShared(kest::core::DM ? kest::core::DM->qCountryGroups : nullptr);
}

// Takes the deleted group out of the shared list as well, if that list is open.
void TfrmConfigCountryGroups::qCountryGroupsAfterDelete(PgQuery &)
{
    refreshShared(kest::core::DM ? kest::core::DM->qCountryGroups : nullptr);
}

// Both lists have to be read again after an addition or a removal, because the available one is
// computed from the rows of the other.
void TfrmConfigCountryGroups::Refresh()
{
    refreshShared(qAvailable);
    refreshShared(qIncluded);
}

} // namespace kest::configuration
