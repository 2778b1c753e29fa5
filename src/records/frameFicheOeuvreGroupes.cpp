/*
 * Edits which groups a work belongs to, one grid row per record of oegroupes. Two queries feed the
 * grid: qOeGroupes holds the editable memberships, and Qgroupes is read into m_groups, a cache of
 * group descriptions keyed by idgroupe. OeGroupesModel adds three computed columns to the
 * memberships by asking the frame's InfoOfRow for the row's current group. SetUniqueId must give
 * the work before Instanciate, which loads the cache and then opens the memberships. A changed row
 * is posted when the focus leaves it, and FrameCloseQuery deals with one still pending at closing.
 */
#include "records/frameFicheOeuvreGroupes.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ModelFields.h"
#include "records/RecordGrids_p.h"

#include <QSet>
#include <QVBoxLayout>

#include <memory>

namespace kest::records {

using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;
using K = kest::ui::EditorKind;

namespace {

QString frText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameFicheOeuvreGroupes.") + QLatin1String(name), QString::fromUtf8(french));
}

// Columns shown from the group descriptions, after the memberships' own fields.
const char *const kExtraColumns[] = {"nogroupe", "typegroupe", "nomcontrat"};

} // namespace

/// The memberships with three read-only columns more, read from the description of
/// each row's group: its number, its type and its agreement. They follow a change of
/// group in the row at once.
class OeGroupesModel : public kest::db::DatasetModel
{
public:
    OeGroupesModel(PgQuery *query, TfrmFicheOeuvreGroupe *frame) : DatasetModel(query, frame), m_frame(frame) {}

    // The number of real query fields, which is also the index of the first added column. With the
    // five fields selected by the frame, columns 0 to 4 come from the query, and 5, 6 and 7 are
    // nogroupe, typegroupe and nomcontrat.
    int fieldCount() const { return DatasetModel::columnCount(); }
    bool isExtra(const QModelIndex &index) const { return index.column() >= fieldCount(); }

    int columnCount(const QModelIndex &parent = {}) const override
    {
        // A count of 0 stays 0, so the added columns never appear without the query's own fields
        // beside them.
        const int n = DatasetModel::columnCount(parent);
        return n > 0 ? n + int(std::size(kExtraColumns)) : 0;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!isExtra(index))
            return DatasetModel::data(index, role);
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return {};
        // The group is looked up by field name in the same row, so the added columns do not depend
        // on the order of the SELECT list.
        const int g = query()->fieldIndex(QStringLiteral("idgroupe"));
        const QVariant idgroupe = g < 0 ? QVariant() : DatasetModel::data(this->index(index.row(), g), Qt::EditRole);
        const int extra = index.column() - fieldCount();
        // The first added column, nogroupe, is idgroupe itself, shown as a number beside the
        // lookup column that shows the group's name.
        if (extra == 0)
            return idgroupe;
        if (kest::ui::isNull(idgroupe))
            return {};
        // Goes through the frame's cache, so painting a cell runs no query.
        const TfrmFicheOeuvreGroupe::GroupInfo info = m_frame->InfoOfRow(index.row());
        return extra == 1 ? info.typegroupe : info.nomcontrat;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // The added columns report a field name and type as real fields do, which lets the grid's
        // column definitions and captions refer to them by name.
        if (orientation == Qt::Horizontal && section >= fieldCount() && section < columnCount()) {
            const int extra = section - fieldCount();
            if (role == kest::ui::FieldNameRole || role == Qt::DisplayRole)
                return QString::fromLatin1(kExtraColumns[extra]);
            if (role == kest::ui::FieldTypeRole)
                return int(extra == 0 ? QMetaType::Int : QMetaType::QString);
            return {};
        }
        return DatasetModel::headerData(section, orientation, role);
    }

    // Leaves out the editable flag for the added columns: they have no field in the query that
    // could receive a value.
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (index.isValid() && isExtra(index))
            return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        return DatasetModel::flags(index);
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        // Refuses writes to the added columns even when a caller ignores the flags; passing them
        // on would give the base model a column beyond its fields.
        if (!index.isValid() || isExtra(index))
            return false;
        return DatasetModel::setData(index, value, role);
    }

private:
    TfrmFicheOeuvreGroupe *m_frame;
};

TfrmFicheOeuvreGroupe::TfrmFicheOeuvreGroupe(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmFicheOeuvreGroupe"));
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;

    qOeGroupes = new PgQuery(cnx);
    // Both joins are left joins, so a membership stays listed when its group has no agreement.
    qOeGroupes->setSql(QStringLiteral(
        "SELECT og.idoegroupe, og.idgroupe, og.idoeu, g.idagreement, a.isactive AS agreementisactive "
        "FROM oegroupes og LEFT JOIN groupes g ON g.idgroupe=og.idgroupe "
        "LEFT JOIN agreements a ON a.idagreement=g.idagreement "
        "WHERE og.idoeu=:idoeu ORDER BY og.idoegroupe"));
    // The SELECT spans three tables, but a post writes to oegroupes alone, with idoegroupe
    // identifying the row.
    qOeGroupes->setUpdatingTable(QStringLiteral("oegroupes"));
    qOeGroupes->setKeyFields({QStringLiteral("idoegroupe")});
    // The work is read from the frame when the row is created, so a new membership belongs to the
    // work set last by SetUniqueId.
    qOeGroupes->onNewRecord = [this](PgQuery &q) { q.setValue(QStringLiteral("idoeu"), idoeu); };
    // Reads the record again before an edit starts, so the user changes its current values rather
    // than those of the last refresh.
    qOeGroupes->beforeEdit = [](PgQuery &q) {
        if (q.recNo() > 0)
            q.refreshRecord();
    };
    dsOeGroupes = new OeGroupesModel(qOeGroupes, this);
    connect(dsOeGroupes, &kest::db::DatasetModel::postFailed, this, [](const QString &m) { Dialogs::error(m); });

    Qgroupes = new PgQuery(cnx);
    // In SQL a null part makes the whole concatenation null, which COALESCE turns into an empty
    // text. Type 1 with libelle "Alpha" and etage 2 gives "Alpha [2]"; without etage, or with a
    // type other than 1 and 8, the result is empty. CellDoubleClick relies on that empty text to
    // open nothing.
    Qgroupes->setSql(QStringLiteral(
        "SELECT g.idgroupe, g.nom, tg.nom AS typegroupe, "
        "CASE WHEN a.idtypecontrat IN (1,8) THEN COALESCE(a.libelle||' ['||a.etage||']','') ELSE '' END AS nomcontrat, "
        "g.idagreement, a.isactive AS agreementisactive "
        "FROM groupes g LEFT JOIN typesgroupes tg ON tg.idtypegroupe=g.idtypegroupe "
        "LEFT JOIN agreements a ON a.idagreement=g.idagreement ORDER BY g.idgroupe"));

    gGroupes = new kest::ui::DataGrid;
    gGroupes->setObjectName(QStringLiteral("gGroupes"));
    gGroupes->setModel(dsOeGroupes);
    gGroupes->setKeyField(QStringLiteral("idoegroupe"));
    gGroupes->setEditable(true);
    gGroupes->setColumnAutoWidth(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gGroupes);

    GridNavigator *nav = gGroupes->navigator();
    // Hides all the standard buttons first, then shows the three this list supports.
    for (int b = 0; b < GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, false);
    for (int b : {int(GridNavigator::Insert), int(GridNavigator::Delete), int(GridNavigator::Refresh)})
        nav->setButtonVisible(b, true);
    // Called before the actions below, so that the frame's own Insert, Append and Delete are the
    // ones set last.
    detail::bindNavigator(gGroupes, dsOeGroupes, [this] { Refresh(); });
    nav->setStandardAction(GridNavigator::Insert, [this] {
        detail::guarded([this] {
            if (qOeGroupes->isActive())
                gGroupes->appendRecord();
        });
    });
    // Append is sent through the Insert button, so both ways of adding a row share the same check
    // and error handling.
    nav->setStandardAction(GridNavigator::Append, [this] { gGroupes->navigator()->click(GridNavigator::Insert); });
    nav->setStandardAction(GridNavigator::Delete, [this] { detail::guarded([this] { DetachClick(); }); });
    nav->show();

    // The post and cancel buttons are hidden: a membership is written when the user
    // leaves its row.
    connect(gGroupes, &kest::ui::DataGrid::focusedRowChanged, this, [this](int sourceRow) {
        // recNo counts from 1 and sourceRow from 0. With record 3 pending, focus on source row 2
        // is still the same row and posts nothing; focus on row 4 submits it.
        if (detail::hasPendingEdits(qOeGroupes) && qOeGroupes->recNo() != sourceRow + 1)
            dsOeGroupes->submitRow();
    });
    connect(gGroupes, &kest::ui::DataGrid::cellDoubleClicked, this,
            [this](int sourceRow, const QString &field) { detail::guarded([&] { CellDoubleClick(sourceRow, field); }); });
    // An inactive agreement's name in the disabled look.
    gGroupes->setCellStyle([this](const QAbstractItemModel *, int sourceRow, const QString &field)
                               -> std::optional<kest::ui::CellStyle> {
        if (field != u"nomcontrat")
            return std::nullopt;
        // Uses the cached description rather than the row's joined agreementisactive, which dates
        // from the last read and would not follow a group just chosen in the row.
        const GroupInfo info = InfoOfRow(sourceRow);
        // A null flag must be ruled out before toBool, which would turn it into false and show the
        // agreement as inactive.
        if (!kest::ui::isNull(info.idagreement) && !kest::ui::isNull(info.agreementisactive)
            && !info.agreementisactive.toBool())
            return detail::disabledStyle();
        return std::nullopt;
    });

    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

TfrmFicheOeuvreGroupe::~TfrmFicheOeuvreGroupe()
{
    // The grid's style callback and the model both reach qOeGroupes, so the grid and then the
    // model are deleted before the queries.
    delete gGroupes;
    gGroupes = nullptr;
    delete dsOeGroupes;
    delete qOeGroupes;
    delete Qgroupes;
}

void TfrmFicheOeuvreGroupe::retranslate()
{
    GridNavigator *nav = gGroupes->navigator();
    nav->setButtonHint(GridNavigator::Insert, frText("Hint_Insert", "Placer l'oeuvre dans un groupe"));
    nav->setButtonHint(GridNavigator::Delete, frText("Hint_Delete", "Détacher l'oeuvre du groupe"));
    nav->retranslateDefaults();
    // The hints above apply from the start, but the captions need the columns that Instanciate
    // creates.
    if (!qOeGroupes->isActive())
        return;
    gGroupes->setColumnCaption(QStringLiteral("nogroupe"), frText("Col_nogroupe", "N°"));
    gGroupes->setColumnCaption(QStringLiteral("typegroupe"), frText("Col_typegroupe", "Type de groupe"));
    gGroupes->setColumnCaption(QStringLiteral("idgroupe"), frText("Col_idgroupe", "Groupes de l'œuvre"));
    gGroupes->setColumnCaption(QStringLiteral("nomcontrat"), frText("Col_nomcontrat", "Contrat"));
}

void TfrmFicheOeuvreGroupe::SetUniqueId(int id)
{
    idoeu = id;
    // Only binds the parameter; the rows are read by Instanciate or Refresh.
    qOeGroupes->bind(QStringLiteral("idoeu"), id);
}

void TfrmFicheOeuvreGroupe::readDescriptions()
{
    // Closing and opening again forces a fresh read. The cache is cleared only after the open, so
    // a failure there leaves the previous descriptions in place.
    Qgroupes->close();
    Qgroupes->open();
    m_groups.clear();
    for (Qgroupes->first(); !Qgroupes->eof(); Qgroupes->next()) {
        GroupInfo info;
        info.nom = Qgroupes->field(QStringLiteral("nom")).asString();
        info.typegroupe = Qgroupes->field(QStringLiteral("typegroupe")).asString();
        info.nomcontrat = Qgroupes->field(QStringLiteral("nomcontrat")).asString();
        // Kept as variants so that a missing agreement or flag stays null, which InfoOfRow's
        // callers test; converted to a number or boolean it would look like 0 or false.
        info.idagreement = Qgroupes->value(QStringLiteral("idagreement"));
        info.agreementisactive = Qgroupes->value(QStringLiteral("agreementisactive"));
        m_groups.insert(Qgroupes->field(QStringLiteral("idgroupe")).asInteger(), info);
    }
}

// Takes a row counted from 0 and returns an empty description when the query is closed, the row is
// out of range or no group is chosen. A group absent from the cache, such as one created since the
// last readDescriptions, also gives an empty description until Refresh.
TfrmFicheOeuvreGroupe::GroupInfo TfrmFicheOeuvreGroupe::InfoOfRow(int sourceRow) const
{
    if (!qOeGroupes->isActive() || sourceRow < 0 || sourceRow >= qOeGroupes->recordCount())
        return {};
    const int g = qOeGroupes->fieldIndex(QStringLiteral("idgroupe"));
    const QVariant idgroupe = qOeGroupes->valueAt(sourceRow, g);
    if (kest::ui::isNull(idgroupe))
        return {};
    return m_groups.value(idgroupe.toInt());
}

void TfrmFicheOeuvreGroupe::Instanciate()
{
    qOeGroupes->bind(QStringLiteral("idoeu"), idoeu);
    // The rows read at the first activation stay; the navigator's refresh reads them again.
    if (qOeGroupes->isActive())
        return;
    kest::core::TDM *dm = kest::core::DM;
    // The list of groups belongs to the data module and is loaded here only if it is not open yet.
    if (!dm->qListeGroupesOeuvres->isActive())
        dm->RefreshViewListeGroupesOeuvres();
    // The cache is filled before the memberships open, so the rows have their descriptions the
    // first time the grid shows them.
    readDescriptions();
    qOeGroupes->open();

    auto col = [](const char *field, K kind = K::Auto, bool readOnly = false) {
        ColumnDef d;
        d.field = QLatin1String(field);
        d.edit.kind = kind;
        d.edit.readOnly = readOnly;
        return d;
    };
    ColumnDef group = col("idgroupe", K::Lookup);
    group.width = 240;
    // The cell stores idgroupe and shows the matching nom from the shared list.
    group.edit.lookup = kest::ui::LookupList::fromModel(dm->dsListeGroupesOeuvres, QStringLiteral("idgroupe"),
                                                        QStringLiteral("nom"));
    group.edit.lookup.containsSearch = true;
    group.edit.lookup.dropDownRows = 30;
    group.edit.lookup.dropDownWidth = 400;
    // The shared list has a row per group and tag: each group is offered once.
    group.edit.lookup.popupFilter = kest::ui::LookupList::firstRowOfEachKey(QStringLiteral("idgroupe"));
    ColumnDef idoegroupe = col("idoegroupe");
    idoegroupe.visible = false;
    ColumnDef idagreement = col("idagreement");
    idagreement.visible = false;
    ColumnDef active = col("agreementisactive");
    active.visible = false;
    // The three hidden columns come last; idoegroupe is among them because the grid uses it as its
    // key field and Refresh uses it to find the row again.
    gGroupes->setColumns({col("nogroupe", K::Integer, true), col("typegroupe", K::Text, true), group,
                          col("nomcontrat", K::Text, true), idoegroupe, idagreement, active},
                         true);
    retranslate();
}

void TfrmFicheOeuvreGroupe::FrameCloseQuery(bool &CanClose)
{
    // Takes the value still in the open cell editor into the record first; otherwise the check for
    // pending edits could miss it. The answer comes back through CanClose.
    gGroupes->commitEdit();
    detail::askPendingEdits(qOeGroupes,
                            frText("Ask_SaveChanges", "Enregistrer les modifications apportées aux groupes ?"),
                            CanClose);
}

void TfrmFicheOeuvreGroupe::Refresh()
{
    if (!qOeGroupes->isActive())
        return;
    // The descriptions are read again before the rows, so groups added or renamed since are known
    // when the grid is redrawn.
    readDescriptions();
    // The key is saved rather than the row number, because rows added or removed in the table can
    // shift positions. It is null when no saved row has the focus, and then no row is searched
    // for.
    const QVariant focused = gGroupes->focusedValue(QStringLiteral("idoegroupe"));
    qOeGroupes->refresh();
    if (!kest::ui::isNull(focused))
        gGroupes->locate(QStringLiteral("idoegroupe"), focused);
}

void TfrmFicheOeuvreGroupe::DetachClick()
{
    if (!qOeGroupes->isActive())
        return;
    const int row = gGroupes->focusedSourceRow();
    if (row < 0)
        return;
    // Removes the focused membership only, whatever else is selected; the group and the work
    // themselves are not deleted here.
    gGroupes->removeSourceRows({row});
}

// Opens the agreement from nomcontrat or the group from idgroupe and returns the window. Other
// columns, and cells with nothing to open, return nullptr.
QWidget *TfrmFicheOeuvreGroupe::CellDoubleClick(int sourceRow, const QString &field)
{
    if (field == u"nomcontrat") {
        // An empty "Contrat" (a group without agreement, or with one that is not a
        // royalty agreement) opens nothing.
        const GroupInfo info = InfoOfRow(sourceRow);
        if (!kest::ui::isNull(info.idagreement) && !info.nomcontrat.isEmpty())
            return kest::core::OpenRecordForm(QStringLiteral("idagreement"), info.idagreement.toInt());
    } else if (field == u"idgroupe" && qOeGroupes->isActive() && sourceRow >= 0
               && sourceRow < qOeGroupes->recordCount()) {
        // The bounds checked above protect this direct read by row. The id comes from the row
        // itself, so a group missing from the cache can still be opened.
        const QVariant idgroupe = qOeGroupes->valueAt(sourceRow, qOeGroupes->fieldIndex(QStringLiteral("idgroupe")));
        if (!kest::ui::isNull(idgroupe))
            return kest::core::OpenRecordForm(QStringLiteral("idgroupe"), idgroupe.toInt());
    }
    return nullptr;
}

} // namespace kest::records
