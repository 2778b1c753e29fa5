/*
 * Builds an editing page with two grids side by side: lists on the left, the key and value items
 * of the current list on the right. The lists come from the dataset qLists of the data module,
 * while the items are the page's own query, tied to it as detail to master. Moving in the left
 * grid moves qLists, which selects the items shown and, through dsListsStateChange, decides
 * whether the right grid is enabled. Post, Cancel and OnCloseQuery treat the list before the item,
 * after settling the open cell editors. Without a data module the constructor still builds a page,
 * with a bare grid for the lists.
 */
#include "configuration/frameConfigLists.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"

#include <QGroupBox>
#include <QSplitter>
#include <QVBoxLayout>

namespace kest::configuration {

using kest::db::PgQuery;
using kest::ui::DataGrid;
using kest::ui::GridNavigator;

namespace {
// Serves both as the page's object name and as the first part of its translation keys.
const QString kFrame = QStringLiteral("frmConfigLists");

QString text(const QString &component, const char *property, const char *french)
{
    return FormText(kFrame, component, QLatin1String(property), QString::fromUtf8(french));
}
QString res(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameConfigLists.") + QLatin1String(name), QString::fromUtf8(french));
}
} // namespace

TfrmConfigLists::TfrmConfigLists(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kFrame);
    kest::core::TDM *dm = kest::core::DM;
    qListItems = new PgQuery(dm ? dm->PgConnection1 : nullptr);
    // The parameter :listname bears the name of the field in qLists, which is made the master
    // below when there is a data module.
    qListItems->setSql(QStringLiteral("SELECT * FROM listitems WHERE listname=:listname"));
    qListItems->setUpdatingTable(QStringLiteral("listitems"));
    qListItems->setKeyFields({QStringLiteral("idlistitem")});
    // Insertions from the navigator and from the copy button both rely on this hook for the list
    // name.
    qListItems->afterInsert = [this](PgQuery &query) { qListItemsAfterInsert(query); };
    dsListItems = new kest::db::DatasetModel(qListItems, this);
    const std::initializer_list<int> buttons{GridNavigator::Insert, GridNavigator::Delete, GridNavigator::Post,
                                             GridNavigator::Cancel, GridNavigator::Refresh};
    if (dm) {
        qListItems->setMaster(dm->qLists);
        vLists = pagegrid::make(this, QStringLiteral("vLists"), dm->dsLists, QStringLiteral("listname"));
        kest::ui::ColumnDef listname = pagegrid::column("listname");
        listname.edit.maxLength = 40;
        pagegrid::columns(vLists, {listname}, [this] { retranslate(); });
        vLists->view()->setSelectionMode(QAbstractItemView::SingleSelection);
        pagegrid::navigator(vLists, dm->dsLists, buttons);
        pagegrid::followFocus(vLists, dm->qLists);
    } else {
        // A bare grid keeps vLists non-null, since the splitter loop and retranslate() use it
        // without a test.
        vLists = new DataGrid(this);
        vLists->setObjectName(QStringLiteral("vLists"));
    }
    vListItems = pagegrid::make(this, QStringLiteral("vListItems"), dsListItems, QStringLiteral("idlistitem"));
    kest::ui::ColumnDef key = pagegrid::column("key");
    key.edit.maxLength = 50;
    kest::ui::ColumnDef value = pagegrid::column("value");
    value.edit.maxLength = 200;
    pagegrid::columns(vListItems, {pagegrid::column("idlistitem", true, false), pagegrid::column("listname", true, false),
                            key, value}, [this] { retranslate(); });
    pagegrid::navigator(vListItems, dsListItems, buttons);
    // This is the button that the click handler knows as FirstCustom; its hint comes from
    // retranslate(), so it is added without text here.
    vListItems->navigator()->addButton(QString());
    vListItems->navigator()->setClickHandler(
        [this](int button, bool &done) { Guarded([&] { vListItemsNavigatorButtonsButtonClick(button, done); }); });
    // The items grid must be switched on and off as the current list changes, for instance when a
    // new list has not been stored yet.
    if (dm)
        m_followers.follow(dm->qLists, [this] { dsListsStateChange(); });

    auto *split = new QSplitter(Qt::Horizontal);
    for (auto [grid, name] : {std::pair{vLists, "lgLists"}, std::pair{vListItems, "lgListItems"}}) {
        auto *box = new QGroupBox;
        box->setObjectName(QLatin1String(name));
        auto *l = new QVBoxLayout(box);
        l->addWidget(grid);
        split->addWidget(box);
    }
    split->setStretchFactor(1, 2);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);
    retranslate();
}

// Teardown runs from the watchers to the source. The followers go first, because qLists belongs to
// the data module and could otherwise still call into a page being destroyed; then the grids, the
// model they display, and last the query under that model.
TfrmConfigLists::~TfrmConfigLists()
{
    m_followers.forget();
    delete vLists;
    delete vListItems;
    delete dsListItems;
    delete qListItems;
}

void TfrmConfigLists::retranslate()
{
    vLists->setColumnCaption(QStringLiteral("listname"),
                             text(QStringLiteral("vListslistname"), "Caption", "Nom de la liste"));
    vListItems->setColumnCaption(QStringLiteral("key"), text(QStringLiteral("vListItemskey"), "Caption", "Clé"));
    vListItems->setColumnCaption(QStringLiteral("value"), text(QStringLiteral("vListItemsvalue"), "Caption", "Valeur"));
    vListItems->navigator()->setButtonHint(GridNavigator::FirstCustom, res("hint_CopyItem", "Copier l'élément"));
    // Adding a grid to its box's layout made the box its parent, so the box is found from the grid
    // and needs no member of its own.
    const auto title = [](QWidget *grid, const QString &text) {
        if (auto *box = qobject_cast<QGroupBox *>(grid->parentWidget()))
            box->setTitle(text);
    };
    title(vLists, text(QStringLiteral("lgLists"), "Caption", "Listes"));
    title(vListItems, text(QStringLiteral("lgListItems"), "Caption", "Éléments"));
}

void TfrmConfigLists::OpenFrame()
{
    // The lists are opened before the items, whose query depends on the current list.
    if (kest::core::DM)
        pagegrid::openIfClosed(kest::core::DM->qLists);
    pagegrid::openIfClosed(qListItems);
}

void TfrmConfigLists::Post()
{
    // Text still in a cell editor has to reach the dataset before the dataset is posted, or the
    // last typed cell would be left out.
    vLists->commitEdit();
    vListItems->commitEdit();
    // The list goes before the item because the item refers to it by name.
    PostIfEditing(kest::core::DM->qLists);
    PostIfEditing(qListItems);
}

void TfrmConfigLists::Cancel()
{
    vLists->cancelEdit();
    vListItems->cancelEdit();
    CancelIfEditing(kest::core::DM->qLists);
    CancelIfEditing(qListItems);
}

void TfrmConfigLists::OnCloseQuery(bool &CanClose)
{
    vLists->commitEdit();
    vListItems->commitEdit();
    // Both questions share CanClose, so a refusal about the list or about the item can hold the
    // page open.
    AskPendingEdits(kest::core::DM->qLists,
                    res("Ask_SaveThisList", "Enregistrer les modifications apportées à cette liste ?"), CanClose);
    AskPendingEdits(qListItems, res("Ask_SaveThisListItem", "Enregistrer les modifications apportées à cet élément ?"),
                    CanClose);
}

void TfrmConfigLists::dsListsStateChange()
{
    vListItems->setEnabled(kest::core::DM && pagegrid::hasStoredCurrent(kest::core::DM->qLists));
}

// Fills in the column that the query filters on. An item without it would not match its list at
// the next reading. With no current list (recNo 0) the field is left alone.
void TfrmConfigLists::qListItemsAfterInsert(PgQuery &DataSet)
{
    PgQuery *lists = kest::core::DM->qLists;
    if (lists->isActive() && lists->recNo() > 0)
        DataSet.setValue(QStringLiteral("listname"), lists->field(QStringLiteral("listname")).value());
}

// ADone is left untouched for the standard buttons. For the copy button it is set before the
// checks, so the click counts as handled even when there is nothing to copy.
void TfrmConfigLists::vListItemsNavigatorButtonsButtonClick(int AButtonIndex, bool &ADone)
{
    if (AButtonIndex != GridNavigator::FirstCustom)
        return;
    ADone = true;
    if (!qListItems->isActive() || qListItems->recordCount() == 0)
        return;
    const int row = vListItems->focusedSourceRow();
    if (row < 0)
        return;
    // The pending edit is stored first, so the copy takes the value just typed and the append
    // starts with no edit open.
    vListItems->commitEdit();
    PostIfEditing(qListItems);
    const QVariant value = qListItems->valueAt(row, qListItems->fieldIndex(QStringLiteral("value")));
    // Just the value is set here: the list name comes from qListItemsAfterInsert, and the key
    // stays unset for the user to fill in.
    qListItems->append();
    qListItems->setValue(QStringLiteral("value"), value);
    qListItems->post();
    // Record numbers start at 1 and grid rows at 0, so a copy that is record 6 gets the focus on
    // row 5.
    vListItems->setFocusedSourceRow(qListItems->recNo() - 1);
}

} // namespace kest::configuration
