/*
 * Edits the tags of works, groups and rights in three grids placed one above the other. Work and
 * group tags come from the same table, told apart by objecttype "W" or "G", through queries owned
 * by the page; the rights tags use the dataset of the shared data module. The column builder, the
 * colour painting and the key filter are common to the three grids, so a change there affects all
 * of them. Edits travel from the cell editor to the record and then to the database, and Post,
 * Cancel and OnCloseQuery keep to that order. A work tag can also be turned into a dynamic group.
 */
#include "configuration/frameConfigTags.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/ui/ColorChooser.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QTableView>
#include <QVBoxLayout>

namespace kest::configuration {

using kest::db::PgQuery;
using kest::ui::DataGrid;
using kest::ui::GridNavigator;

namespace {
const QString kFrame = QStringLiteral("frmConfigTags");
const QString kColor = QStringLiteral("color");

// The frame name is fixed here, so callers give only the component, for example "vWorkTagsname"
// for the name column of the work tags.
QString text(const QString &component, const char *property, const char *french)
{
    return FormText(kFrame, component, QLatin1String(property), QString::fromUtf8(french));
}
QString res(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameConfigTags.") + QLatin1String(name), QString::fromUtf8(french));
}

// The letter is placed directly in the SQL, so 'W' gives WHERE objecttype='W'; the callers pass
// constants. The query has no parent and is deleted by the page's destructor.
PgQuery *tagQuery(kest::db::PgConnection *cnx, char type)
{
    auto *q = new PgQuery(cnx);
    q->setSql(QStringLiteral("SELECT * FROM tags WHERE objecttype='%1' ORDER BY name").arg(QLatin1Char(type)));
    q->setUpdatingTable(QStringLiteral("tags"));
    q->setKeyFields({QStringLiteral("idtag")});
    // The row is read again before each edit, so that the edit starts from its stored values.
    q->beforeEdit = [](PgQuery &query) { query.refreshRecord(); };
    return q;
}

// The order of the result matters: tagtype must stay last, because the constructor removes the
// last column for the rights tags.
QList<kest::ui::ColumnDef> tagColumns(const std::function<void()> &choose)
{
    kest::ui::ColumnDef name = pagegrid::column("name");
    name.edit.maxLength = 100;
    kest::ui::ColumnDef color = pagegrid::column("color");
    color.edit.kind = kest::ui::EditorKind::Button;
    kest::ui::EditButton b;
    b.kind = kest::ui::EditButton::Kind::Ellipsis;
    color.edit.buttons = {b};
    // choose is captured by value, since the handler outlives this call and the reference
    // parameter may not.
    color.edit.onButtonClick = [choose](int) { choose(); };
    color.width = 110;
    kest::ui::ColumnDef tagtype = pagegrid::column("tagtype");
    tagtype.edit.maxLength = 50;
    return {pagegrid::column("idtag", true), name, color, tagtype};
}

/// The colour cells show their colour.
void showColors(DataGrid *grid)
{
    grid->setCellStyle([grid](const QAbstractItemModel *model, int sourceRow,
                              const QString &field) -> std::optional<kest::ui::CellStyle> {
        // Only the colour cell is painted; the rest of the row keeps its normal style.
        if (field.compare(kColor, Qt::CaseInsensitive) != 0)
            return std::nullopt;
        const int column = grid->columnOf(kColor);
        if (column < 0)
            return std::nullopt;
        const QColor c = kest::ui::colorOfValue(model->index(sourceRow, column).data(Qt::EditRole));
        // A value that gives no valid colour leaves the default background.
        if (!c.isValid())
            return std::nullopt;
        kest::ui::CellStyle s;
        s.backgroundColor = c;
        return s;
    });
}

} // namespace

// Pale colours, with every component at 0xD5 or above, offered when the colour of a group tag is
// chosen. The other two grids pass an empty list.
QList<QColor> TfrmConfigTags::groupTagPresets()
{
    return {QColor(0xFF, 0xFF, 0xD5), QColor(0xFF, 0xDD, 0xDD), QColor(0xD9, 0xFF, 0xD9), QColor(0xEE, 0xDD, 0xFF),
            QColor(0xD9, 0xF2, 0xFF), QColor(0xFF, 0xD5, 0xD5), QColor(0xEB, 0xD6, 0xD6)};
}

TfrmConfigTags::TfrmConfigTags(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kFrame);
    kest::core::TDM *dm = kest::core::DM;
    kest::db::PgConnection *cnx = dm ? dm->PgConnection1 : nullptr;
    qWorkTags = tagQuery(cnx, 'W');
    // New rows need their letter set by code: the WHERE clause filters what is read but fills in
    // nothing.
    qWorkTags->afterInsert = [this](PgQuery &query) { qWorkTagsAfterInsert(query); };
    qGroupTags = tagQuery(cnx, 'G');
    qGroupTags->afterInsert = [this](PgQuery &query) { qGroupTagsAfterInsert(query); };
    dsWorkTags = new kest::db::DatasetModel(qWorkTags, this);
    dsGroupTags = new kest::db::DatasetModel(qGroupTags, this);

    vWorkTags = pagegrid::make(this, QStringLiteral("vWorkTags"), dsWorkTags, QStringLiteral("idtag"));
    QList<kest::ui::ColumnDef> work = tagColumns([this] { Guarded([this] { chooseColor(vWorkTags, {}); }); });
    // Only the work grid has this column. Since its query selects "W", a tag switched to "Groupe"
    // leaves this list at the next read and belongs to the group tags.
    kest::ui::ColumnDef objecttype = pagegrid::column("objecttype", false, false);
    objecttype.edit.kind = kest::ui::EditorKind::Lookup;
    objecttype.edit.lookup = kest::ui::LookupList::fromItems({{QStringLiteral("W"), QStringLiteral("Oeuvre")},
                                                              {QStringLiteral("G"), QStringLiteral("Groupe")}});
    objecttype.customizable = true;
    work << objecttype;
    pagegrid::columns(vWorkTags, work, [this] { retranslate(); });
    vGroupTags = pagegrid::make(this, QStringLiteral("vGroupTags"), dsGroupTags, QStringLiteral("idtag"));
    pagegrid::columns(vGroupTags, 
        tagColumns([this] { Guarded([this] { chooseColor(vGroupTags, groupTagPresets()); }); }), [this] { retranslate(); });
    // Without the data module a bare grid takes the place of the rights grid, so that the loops
    // below and retranslate can treat the three alike.
    if (!dm) {
        vRightsTags = new DataGrid(this);
        vRightsTags->setObjectName(QStringLiteral("vRightsTags"));
    } else {
        vRightsTags = pagegrid::make(this, QStringLiteral("vRightsTags"), dm->dsRightsTags, QStringLiteral("idtag"));
        QList<kest::ui::ColumnDef> rights = tagColumns([this] { Guarded([this] { chooseColor(vRightsTags, {}); }); });
        rights.removeLast(); // the rights tags have no category
        pagegrid::columns(vRightsTags, rights, [this] { retranslate(); });
    }
    const std::initializer_list<int> buttons{GridNavigator::Insert, GridNavigator::Delete, GridNavigator::Post,
                                             GridNavigator::Cancel, GridNavigator::Refresh};
    pagegrid::navigator(vWorkTags, dsWorkTags, buttons);
    pagegrid::navigator(vGroupTags, dsGroupTags, buttons);
    if (dm)
        pagegrid::navigator(vRightsTags, dm->dsRightsTags, buttons);
    // This extra button is the one reported as GridNavigator::FirstCustom. Its hint is empty here
    // and is set by retranslate.
    vWorkTags->navigator()->addButton(QString());
    vWorkTags->navigator()->setClickHandler(
        [this](int button, bool &done) { Guarded([&] { vWorkTagsNavigatorButtonsButtonClick(button, done); }); });
    for (DataGrid *g : {vWorkTags, vGroupTags, vRightsTags}) {
        showColors(g);
        // Key presses arrive at the inner table view, not at the grid around it, so the filter is
        // installed there and eventFilter compares against the same view.
        g->view()->installEventFilter(this);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Each grid becomes a direct child of its box, which is how retranslate finds the box to
    // title. The boxes share the height equally.
    for (auto [grid, name] : {std::pair{vWorkTags, "lgWorkTags"}, std::pair{vGroupTags, "lgGroupTags"},
                              std::pair{vRightsTags, "lgRightsTags"}}) {
        auto *box = new QGroupBox;
        box->setObjectName(QLatin1String(name));
        auto *l = new QVBoxLayout(box);
        l->addWidget(grid);
        layout->addWidget(box, 1);
    }
    retranslate();
}

// Grids, then models, then queries, so that nothing outlives what it reads from. The model and
// query of the rights tags belong to the data module and are left alone.
TfrmConfigTags::~TfrmConfigTags()
{
    delete vWorkTags;
    delete vGroupTags;
    delete vRightsTags;
    delete dsWorkTags;
    delete dsGroupTags;
    delete qWorkTags;
    delete qGroupTags;
}

void TfrmConfigTags::retranslate()
{
    // Each grid by its name and the name of its box.
    const auto tagGrid = [](DataGrid *grid, const char *name, const char *box, const char *french) {
        if (auto *b = qobject_cast<QGroupBox *>(grid->parentWidget()))
            b->setTitle(text(QLatin1String(box), "Caption", french));
        // Keys are the grid's name plus the field, such as "vGroupTagsidtag", so the same field
        // can be captioned differently in each grid.
        grid->setColumnCaption(QStringLiteral("idtag"), text(QLatin1String(name) + QStringLiteral("idtag"), "Caption", "idTag"));
        grid->setColumnCaption(QStringLiteral("name"), text(QLatin1String(name) + QStringLiteral("name"), "Caption", "Nom"));
        grid->setColumnCaption(kColor, text(QLatin1String(name) + QStringLiteral("color"), "Caption", "Couleur"));
        grid->setColumnCaption(QStringLiteral("tagtype"),
                               text(QLatin1String(name) + QStringLiteral("tagtype"), "Caption", "Type de tag"));
    };
    tagGrid(vWorkTags, "vWorkTags", "lgWorkTags", "Tags d'oeuvres");
    tagGrid(vGroupTags, "vGroupTags", "lgGroupTags", "Tags de groupes");
    tagGrid(vRightsTags, "vRightsTags", "lgRightsTags", "Tags de droits");
    vWorkTags->setColumnCaption(QStringLiteral("objecttype"),
                                text(QStringLiteral("vWorkTagsobjecttype"), "Caption", "Type d'objet"));
    vWorkTags->navigator()->setButtonHint(GridNavigator::FirstCustom,
                                          res("hint_CreateGroupFromTag", "Créer un groupe avec les oeuvres portant ce tag"));
}

void TfrmConfigTags::OpenFrame()
{
    pagegrid::openIfClosed(qWorkTags);
    pagegrid::openIfClosed(qGroupTags);
    if (kest::core::DM)
        pagegrid::openIfClosed(kest::core::DM->qRightsTags);
}

void TfrmConfigTags::Post()
{
    // All editors are committed before the first post, so that a value still being typed is stored
    // too.
    for (DataGrid *g : {vWorkTags, vGroupTags, vRightsTags})
        g->commitEdit();
    PostIfEditing(qWorkTags);
    PostIfEditing(qGroupTags);
    PostIfEditing(kest::core::DM->qRightsTags);
}

void TfrmConfigTags::Cancel()
{
    // Closing the editors first keeps their text from reaching a record that has just been
    // cancelled.
    for (DataGrid *g : {vWorkTags, vGroupTags, vRightsTags})
        g->cancelEdit();
    CancelIfEditing(qWorkTags);
    CancelIfEditing(qGroupTags);
    CancelIfEditing(kest::core::DM->qRightsTags);
}

void TfrmConfigTags::OnCloseQuery(bool &CanClose)
{
    for (DataGrid *g : {vWorkTags, vGroupTags, vRightsTags})
        g->commitEdit();
    // Each kind of tag has its own question, and CanClose is passed by reference through all three
    // calls.
    AskPendingEdits(qWorkTags, res("Ask_SaveWorkTag", "Enregistrer les modifications apportées à ce tag d'œuvre ?"),
                    CanClose);
    AskPendingEdits(qGroupTags, res("Ask_SaveGroupTag", "Enregistrer les modifications apportées à ce tag de groupe ?"),
                    CanClose);
    AskPendingEdits(kest::core::DM->qRightsTags,
                    res("Ask_SaveRightsTag", "Enregistrer les modifications apportées à ce tag de droits ?"), CanClose);
}

void TfrmConfigTags::qWorkTagsAfterInsert(PgQuery &DataSet)
{
    // Without this letter the new tag would not match the query's condition and would be missing
    // from the grid after the next read.
    DataSet.setValue(QStringLiteral("objecttype"), QStringLiteral("W"));
}

void TfrmConfigTags::qGroupTagsAfterInsert(PgQuery &DataSet)
{
    DataSet.setValue(QStringLiteral("objecttype"), QStringLiteral("G"));
}

void TfrmConfigTags::vWorkTagsNavigatorButtonsButtonClick(int AButtonIndex, bool &ADone)
{
    if (AButtonIndex != GridNavigator::FirstCustom)
        return;
    // Set before the checks below, so the click counts as handled even when there is no tag to
    // work on.
    ADone = true;
    if (!qWorkTags->isActive() || qWorkTags->recordCount() == 0)
        return;
    const int row = vWorkTags->focusedSourceRow();
    if (row < 0)
        return;
    // A tag being typed is stored first: the group is made from its stored id and name.
    vWorkTags->commitEdit();
    PostIfEditing(qWorkTags);
    // Rows count from 0 and records from 1, so row 3 is record 4. The query is moved only if it
    // stands elsewhere after the post, and the row is checked against the record count first.
    if (qWorkTags->recNo() != row + 1 && row < qWorkTags->recordCount())
        qWorkTags->setRecNo(row + 1);
    // The group's condition refers to the tag by its key, so a tag without one cannot be used.
    if (qWorkTags->field(QStringLiteral("idtag")).isNull())
        return;
    // A tag "Jazz" with idtag 12 gives the name "Tag Jazz" and the condition "TAG=12".
    const QString name = QStringLiteral("Tag ") + qWorkTags->field(QStringLiteral("name")).asString();
    const QString condition = QStringLiteral("TAG=") + QString::number(qWorkTags->field(QStringLiteral("idtag")).asInteger());
    int idgroupe = 0;
    const QString given = kest::core::DM->CreerGroupeDynamique(name, 4, condition, idgroupe);
    // Shows the name returned by the call, not the one that was asked for.
    kest::ui::Dialogs::information(Fmt(res("msg_GroupWasCreated", "Groupe %s créé"), given), this);
}

void TfrmConfigTags::chooseColor(DataGrid *grid, const QList<QColor> &presets)
{
    auto *model = grid->model();
    const int row = grid->focusedSourceRow();
    const int column = grid->columnOf(kColor);
    // Without a focused row or a colour column there is no cell to change, and no dialog is shown.
    if (!model || row < 0 || column < 0)
        return;
    const QModelIndex index = model->index(row, column);
    const auto choice = kest::ui::chooseStoredColor(index.data(Qt::EditRole), this, presets);
    // With no choice made, the cell keeps its colour. Otherwise the value goes into the record
    // through the model and still has to be posted.
    if (choice)
        model->setData(index, *choice, Qt::EditRole);
}

bool TfrmConfigTags::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Backspace) {
        for (DataGrid *g : {vWorkTags, vGroupTags, vRightsTags}) {
            if (watched != g->view())
                continue;
            const QModelIndex current = g->view()->currentIndex();
            const int row = g->focusedSourceRow();
            const int column = g->columnOf(kColor);
            // Leaves the loop when the current cell is not a colour cell, so that Backspace keeps
            // its usual effect there through the base class.
            if (!current.isValid() || row < 0 || column < 0 || g->columnOf(kColor) != current.column())
                break;
            // An invalid QVariant empties the colour. Returning true consumes the key, so the view
            // does not act on it as well.
            g->model()->setData(g->model()->index(row, column), QVariant(), Qt::EditRole);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kest::configuration
