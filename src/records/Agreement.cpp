/*
 * Edits one agreement with its detail tables in an MDI window. Each table has a PgQuery and a
 * model over it; the details take qAgreement as master and follow its id. A listener on qAgreement
 * calls ApplyState, ApplyTypeLayout and readActive after a change, which choose the panes, rows
 * and buttons for the contract type and the insert state. Edits wait in the datasets until they
 * are posted by the save button, a navigator or the questions asked on closing. The constructor
 * relies on an order: queries, widgets, opening, columns, then texts.
 */
#include "records/Agreement.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WindowPlace.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/VerticalGrid.h"
#include "platform/ui/WaitCursor.h"
#include "records/RecordGrids_p.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kest::records {

using kest::db::DatasetState;
using kest::db::PgQuery;
using kest::ui::BandedGrid;
using kest::ui::ColumnDef;
using kest::ui::DataGrid;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;
using kest::ui::VerticalGrid;
using K = kest::ui::EditorKind;

namespace {

// Also names the registry key of the window's place and prefixes its per-user settings, so another
// value would lose what users have stored.
const QString kFormName = QStringLiteral("FAgreement");
// Shared by the royalty grid, its footers and the vertical grid beside it, so that a rate reads
// the same in each.
const QString kRateFormat = QStringLiteral("0.00 %");

// The French literal is passed along with the key as UTF-8, because it holds accented letters. The
// name must be the part after "@Agreement.", for example "Caption_IPI".
QString agText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@Agreement.") + QLatin1String(name), QString::fromUtf8(french));
}

QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("FAgreement"), component, property, QString::fromUtf8(french));
}

QString vgVisibleValue()
{
    return kFormName + QStringLiteral("\\RoyaltiesVGVisible");
}
QString groupByDescriptionValue()
{
    return kFormName + QStringLiteral("\\RoyaltiesGroupByDescription");
}

// Decides which half of the window is in use: types 1 and 8 show the royalty pane, other types the
// actors pane. ApplyTypeLayout handles type 7 separately, as a variant of the second group.
bool isRoyaltyType(int type)
{
    return type == 1 || type == 8;
}

// ---- the agreement's vertical grid; a category has a name beginning with "cat".
struct GridRow {
    // The row's key in the grid, the agreement field it shows and, behind "VG_", the name of its
    // caption text.
    const char *name;
    const char *caption;
    // Name of the category above, empty at the top. Rows are added in table order, so a category
    // stands before the rows that name it.
    const char *parent;
    // Not read for a category. Lookup rows get their list in buildVerticalGrid, since it comes
    // from other datasets.
    K kind = K::Auto;
    bool readOnly = false;
    int maxLength = 0;
    // Null leaves the editor's own display format as it is.
    const char *format = nullptr;
};
// The order here is the order on screen. Adding a field takes one entry, plus a lookup call in
// buildVerticalGrid for a K::Lookup row; a row that depends on the contract type also needs a line
// in ApplyTypeLayout. The captions are applied by retranslate, not when the rows are built.
const GridRow kRows[] = {
    {"idtypecontrat", "Type de contrat", "", K::Lookup},
    {"libelle", "Libellé", "", K::Text, false, 200},
    {"soustitre", "sous-titre", "", K::Text, false, 40},
    {"datemin", "Date de début", "", K::Date},
    {"datemax", "Date d'expiration", "", K::Date},
    {"idcountrygroup", "Territoire spécifique", "", K::Lookup},
    {"cancollectcamechshare", "Collecter la part méc. des créateurs", "", K::Check},
    {"preferredforusa", "Préféré pour les USA", "", K::Check},
    {"catRatio", "Ratio sous-éditeur → éditeur original", ""},
    {"ratioperf", "Perf", "catRatio", K::Number, false, 0, ",0.00 %"},
    {"ratiomech", "Mech", "catRatio", K::Number, false, 0, ",0.00 %"},
    {"ratiosync", "Sync", "catRatio", K::Number, false, 0, ",0.00 %"},
    {"catOGC", "Contrat d'OGC", ""},
    {"idsprd", "OGC", "catOGC", K::Lookup},
    {"agreementnumber", "N° de contrat", "catOGC", K::Text},
    {"cwr_agreementtype", "Type CWR", "catOGC", K::Lookup},
    {"catShareKeys", "Clés de partage (pour déclaration)", "catOGC"},
    {"shareperf", "DEP / Perf", "catShareKeys", K::Number, false, 0, "0.00 %"},
    {"sharemech", "Phono / Mech", "catShareKeys", K::Number, false, 0, "0.00 %"},
    {"catOldData", "Anciennes données du contrat", "catOGC"},
    {"nomced", "Cédant", "catOldData", K::Text, true, 40},
    {"codeced", "IPI", "catOldData", K::Text, true, 15},
    {"nomcess", "Cessionnaire", "catOldData", K::Text, true, 40},
    {"codecess", "IPI", "catOldData", K::Text, true, 15},
    {"catReversement", "Contrat de reversement", ""},
    {"idsociete", "Société", "catReversement", K::Lookup},
    {"etage", "Étage", "catReversement", K::Integer},
    {"notes", "Notes", "", K::Memo},
    {"catObsolete", "Obsolète", ""},
    {"territoire", "Territoire", "catObsolete", K::Text, false, 255},
    {"catSacemApi", "SACEM API", ""},
    {"sacemregapi_submitts", "Submit time", "catSacemApi", K::DateTime, true},
    {"sacemregapi_requestnumber", "N° requête interne", "catSacemApi", K::Text, true},
    {"sacemregapi_statusts", "Last status time", "catSacemApi", K::DateTime, true},
    {"sacemregapi_statuscode", "Status code", "catSacemApi", K::Text, true, 2},
    {"sacemregapi_message", "Message", "catSacemApi", K::Text, true, 200},
};

// The prefix is the sole mark of a category, and it is case sensitive: "catRatio" is one,
// "cancollectcamechshare" is a field. A field whose name began with "cat" would be built as a
// category and show no value.
bool isCategory(const GridRow &r)
{
    return QByteArray(r.name).startsWith("cat");
}

// ---- the royalty pane
struct Rate {
    const char *field;
    // An empty caption makes retranslate leave the grid column's caption alone, as for the rates
    // of kMaster.
    const char *caption;   // grid
    const char *vgCaption; // vertical grid
};
// These four tables are the one list of rates: grid columns, footers, vertical grid rows and
// captions are all built from them. Their sizes are 8, 7, 5 and 2, which makes 22 rates.
const Rate kDomestic[] = {{"qpdep", "DEP", "DEP"},           {"qpdrm", "DRM", "DRM"},
                          {"qpphono", "Phono", "Phono"},     {"qpdivers", "Divers", "Divers"},
                          {"qpetranger", "Étranger", "Étranger"}, {"qppartitions", "Partitions", "Partitions"},
                          {"qprecueils", "Recueils", "Recueils"}, {"qplicences", "Licences", "Licences"}};
const Rate kForeign[] = {{"qpetdep", "ETDEP", "ET DEP"},       {"qpetdrm", "ETDRM", "ET DRM"},
                         {"qpetphono", "ETPhono", "ET Phono"}, {"qpetdivers", "ETDivers", "ET Divers"},
                         {"qpetpartitions", "ETPartitions", "ET partitions"},
                         {"qpetrecueils", "ETRecueils", "ET Recueils"}, {"qpetlicences", "ETLicences", "ET Licences"}};
const Rate kOther[] = {{"qpautre1", "Autre 1", "Autre 1"}, {"qpautre2", "Autre 2", "Autre 2"},
                       {"qpautre3", "Autre 3", "Autre 3"}, {"qpautre4", "Autre 4", "Autre 4"},
                       {"qpautre5", "Autre 5", "Autre 5"}};
const Rate kMaster[] = {{"qpmaster", "", "Master"}, {"qpvoisins", "", "Voisins"}};

// Visits the rates in a fixed order with the master ones last. setupRoyaltyGrid depends on it when
// it takes the first 20 names (8 + 7 + 5) to leave out the last two.
template<typename F>
void forEachRate(F f)
{
    for (const Rate &r : kDomestic)
        f(r);
    for (const Rate &r : kForeign)
        f(r);
    for (const Rate &r : kOther)
        f(r);
    for (const Rate &r : kMaster)
        f(r);
}

/// A row's rate × its base / 100; nothing when either is empty.
std::optional<double> weighted(const QAbstractItemModel *model, int row, const QString &field)
{
    // A rate of 50 on a base of 80 gives 50 × 80 / 100 = 40. The values are read with EditRole, as
    // numbers and not as the formatted text. Returning nothing for an empty value differs from
    // returning 0: the row then contributes no value.
    const int rc = kest::ui::fieldColumn(model, field);
    const int bc = kest::ui::fieldColumn(model, QStringLiteral("baseredevance"));
    if (rc < 0 || bc < 0)
        return std::nullopt;
    const std::optional<double> r = kest::ui::toNumber(model->data(model->index(row, rc), Qt::EditRole));
    const std::optional<double> b = kest::ui::toNumber(model->data(model->index(row, bc), Qt::EditRole));
    if (!r || !b)
        return std::nullopt;
    return *r * *b / 100.0;
}

/// The look of a user's colour style (the last of the tag wins).
std::optional<kest::ui::CellStyle> userStyle(const QVariant &idstyle)
{
    if (kest::ui::isNull(idstyle) || !kest::core::DM)
        return std::nullopt;
    // The loop runs to the end without a break, which is what lets a later style with the same tag
    // replace an earlier one. A colour that is not set stays unset in the result, so the grid's
    // own colour can show.
    std::optional<kest::ui::CellStyle> found;
    for (const kest::core::UserStyle &s : kest::core::DM->UserStyles) {
        if (s.tag != idstyle.toInt())
            continue;
        kest::ui::CellStyle style;
        if (s.textColor.isValid())
            style.textColor = detail::colorFromStored(s.textColor.toInt());
        if (s.backgroundColor.isValid())
            style.backgroundColor = detail::colorFromStored(s.backgroundColor.toInt());
        style.bold = s.bold;
        style.italic = s.italic;
        found = style;
    }
    return found;
}

/// The red background of a value that must be set, or of a row that cannot be used.
kest::ui::CellStyle redBackgroundStyle()
{
    return kest::ui::CellStyle::background(QColor(255, 150, 150));
}

/// Ids dropped from another grid as integers; nullopt when one is no integer.
std::optional<QList<int>> validIds(const QVariantList &keys)
{
    // Null keys are skipped and duplicates dropped, keeping the first position: 7, null, 5, 7
    // gives 7, 5. The result may therefore be empty, which differs from nullopt, and callers must
    // handle both.
    QList<int> ids;
    for (const QVariant &k : keys) {
        if (kest::ui::isNull(k))
            continue;
        bool ok = false;
        // Parsed as 64 bits and then checked against the range of int, so that 3000000000 is
        // refused instead of being cut to another id.
        const qlonglong v = k.toString().trimmed().toLongLong(&ok);
        if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return std::nullopt;
        if (!ids.contains(int(v)))
            ids << int(v);
    }
    return ids;
}

} // namespace

// ---------------------------------------------------------------- models

/// A dataset with read-only columns more, each showing another field's value (the
/// holder's IPI through the holder list, the holder's id), and empty texts stored
/// as NULL.
class MirrorModel : public kest::db::DatasetModel
{
public:
    // An extra column: the name it answers to and the dataset field whose value it shows.
    struct Mirror {
        QString name;
        QString source;
    };
    MirrorModel(PgQuery *query, QObject *parent, QList<Mirror> mirrors = {})
        : DatasetModel(query, parent)
        , m_mirrors(std::move(mirrors))
    {
    }

    // The qualified call matters: the override below adds the mirrors, and isMirror needs the
    // number of real fields alone.
    int fieldCount() const { return DatasetModel::columnCount(); }
    // Mirrors stand after the real fields. An invalid index has column -1 and so counts as no
    // mirror, which sends it to the base class.
    bool isMirror(const QModelIndex &index) const { return index.column() >= fieldCount(); }

    int columnCount(const QModelIndex &parent = {}) const override
    {
        // Without columns in the base, as under a valid parent of a flat table, no mirrors are
        // added either; otherwise they would appear alone.
        const int n = DatasetModel::columnCount(parent);
        return n > 0 ? n + int(m_mirrors.size()) : 0;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!isMirror(index))
            return DatasetModel::data(index, role);
        // Other roles give nothing, so a mirror does not take over colours or alignment from its
        // source.
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return {};
        // With five real fields and the mirrors ipi and idacteur, column 5 reads ipi's source and
        // column 6 idacteur's. The value is fetched on each call, so a mirror follows an edit of
        // its source without being stored. A source that the query lacks gives an empty value.
        const int source = query()->fieldIndex(m_mirrors[index.column() - fieldCount()].source);
        return source < 0 ? QVariant() : DatasetModel::data(this->index(index.row(), source), role);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Views look columns up by field name, so a mirror must report one here although the table
        // has no such field. It is typed as an integer because the mirrors in use show holder ids.
        if (orientation == Qt::Horizontal && section >= fieldCount() && section < columnCount()) {
            if (role == kest::ui::FieldNameRole || role == Qt::DisplayRole)
                return m_mirrors[section - fieldCount()].name;
            if (role == kest::ui::FieldTypeRole)
                return int(QMetaType::Int);
            return {};
        }
        return DatasetModel::headerData(section, orientation, role);
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        // Leaving out ItemIsEditable keeps the views from opening an editor that setData would
        // refuse.
        if (index.isValid() && isMirror(index))
            return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        return DatasetModel::flags(index);
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        // Must come before the field is looked up below: a mirror's column lies beyond the end of
        // query()->fields().
        if (!index.isValid() || isMirror(index))
            return false;
        QVariant v = value;
        const kest::db::FieldDef &field = query()->fields()[size_t(index.column())];
        // Limited to text fields and string values; an empty text meant for a number or a date
        // goes on unchanged. A cleared description thus becomes NULL and stays out of the list of
        // qDescriptions, which skips nulls.
        if (role == Qt::EditRole && field.type == kest::db::FieldType::Text && v.typeId() == QMetaType::QString
            && v.toString().isEmpty())
            v = QVariant();
        return DatasetModel::setData(index, v, role);
    }

private:
    QList<Mirror> m_mirrors;
};

/// The rate rows: empty texts are stored as NULL, and a rights holder chosen in the
/// grid takes over the holder's default rates (not one chosen in the vertical grid,
/// which writes through its own proxy).
class AgreementRoyaltyModel : public MirrorModel
{
public:
    AgreementRoyaltyModel(PgQuery *query, TFAgreement *window)
        : MirrorModel(query, window)
        , m_window(window)
    {
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        // The value is stored first because ApplyHolderDefaults does nothing unless the row has
        // pending edits. A refused value ends here, before any rate is touched.
        if (!MirrorModel::setData(index, value, role))
            return false;
        const kest::db::FieldDef &field = query()->fields()[size_t(index.column())];
        // Clearing the holder loads nothing, so the rates already entered stay. The field name is
        // compared without regard to case.
        if (!m_fromVerticalGrid && role == Qt::EditRole
            && field.name.compare(QStringLiteral("idad"), Qt::CaseInsensitive) == 0 && !kest::ui::isNull(value))
            return detail::guarded([this, value] { m_window->ApplyHolderDefaults(value); });
        return true;
    }

    // True only while VerticalGridProxy is passing a value on. It is read in setData during that
    // same call.
    bool m_fromVerticalGrid = false;

private:
    // Not owned. The window deletes this model in its destructor, so the pointer stays valid for
    // the model's life.
    TFAgreement *m_window;
};

namespace {

/// What the vertical grid of the rates writes goes through here, so that the rows
/// model knows the change did not come from the grid.
class VerticalGridProxy : public QIdentityProxyModel
{
public:
    VerticalGridProxy(AgreementRoyaltyModel *source, QObject *parent)
        : QIdentityProxyModel(parent)
        , m_source(source)
    {
        // An identity proxy keeps rows and columns as they are, so a row number of the source can
        // be used on the proxy without mapping.
        setSourceModel(source);
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        // The flag spans one synchronous call and is reset right after it. Writing to the source
        // directly would load the holder's default rates over those the user has typed.
        m_source->m_fromVerticalGrid = true;
        const bool done = QIdentityProxyModel::setData(index, value, role);
        m_source->m_fromVerticalGrid = false;
        return done;
    }

private:
    AgreementRoyaltyModel *m_source;
};

} // namespace

// ---------------------------------------------------------------- construction

const QStringList &TFAgreement::RateFields()
{
    // Built once, on the first call, in the order of forEachRate. The reference stays valid for
    // the whole run.
    static const QStringList fields = [] {
        QStringList out;
        forEachRate([&out](const Rate &r) { out << QString::fromLatin1(r.field); });
        return out;
    }();
    return fields;
}

QString TFAgreement::LayoutKey()
{
    // saveLayout and restoreLayout must be given the same key. It is separate from the key of the
    // window's place, which is built from kFormName.
    return kest::core::RegistryPrefix + QStringLiteral("\\Agreement3\\groyalties2");
}

// The window deletes itself when it closes, so the caller must not delete it and may use the
// pointer only while the window is open.
TFAgreement *TFAgreement::Create(QWidget *AOwner, int AIdAgreement)
{
    auto *w = new TFAgreement(AOwner, AIdAgreement);
    w->setAttribute(Qt::WA_DeleteOnClose, true);
    kest::core::ShowMdiChild(w);
    return w;
}

TFAgreement::TFAgreement(QWidget *AOwner, int AIdAgreement) : QWidget(AOwner)
{
    setObjectName(kFormName);
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;
    // Each model made here is recorded in m_models, and the destructor deletes that list before
    // the queries. A model created without this helper needs its own delete there, as
    // m_royaltyModel has.
    auto makeModel = [this](PgQuery *q, QList<MirrorModel::Mirror> mirrors = {}) {
        auto *m = new MirrorModel(q, this, std::move(mirrors));
        connect(m, &kest::db::DatasetModel::postFailed, this, [](const QString &msg) { Dialogs::error(msg); });
        m_models << m;
        return m;
    };
    // The SQL must name its parameter :idagreement, since it is filled from the field of that name
    // in the master's current row. Table and key field tell the query which rows to write when it
    // posts.
    auto detailQuery = [this, cnx](const QString &sql, const QString &table, const QString &key) {
        auto *q = new PgQuery(cnx);
        q->setSql(sql);
        q->setUpdatingTable(table);
        q->setKeyFields({key});
        q->setMaster(qAgreement);
        return q;
    };

    qAgreement = new PgQuery(cnx);
    qAgreement->setSql(QStringLiteral("SELECT * FROM agreements WHERE idagreement=:idagreement"));
    qAgreement->setUpdatingTable(QStringLiteral("agreements"));
    qAgreement->setKeyFields({QStringLiteral("idagreement")});
    // An id of -1 stands for a new agreement: InitAgreementUnit then appends a row once the window
    // exists.
    qAgreement->bind(QStringLiteral("idagreement"), AIdAgreement);
    // Runs when a row is appended, so the form opens with the values the server would have given.
    qAgreement->onNewRecord = [this](PgQuery &) { fetchServerDefaults(); };
    dsAgreement = makeModel(qAgreement);
    m_listeners << qMakePair(qAgreement, 0);
    // The listener's id is kept beside its query, so that the destructor can detach it.
    m_listeners.last().second = qAgreement->addListener([this](const kest::db::PgQueryChange &change) {
        // At these moments the rows are about to change or the query is going away, so its current
        // record must not be read. The change that follows brings another call.
        if (change.kind == kest::db::PgQueryChange::Destroyed || change.kind == kest::db::PgQueryChange::AboutToReset
            || change.kind == kest::db::PgQueryChange::AboutToInsert || change.kind == kest::db::PgQueryChange::AboutToRemove)
            return;
        // The type and the society chosen apply at once, without leaving the row.
        ApplyState();
        ApplyTypeLayout();
        readActive();
    });

    qRoyalties = detailQuery(QStringLiteral("SELECT * FROM royaltiesad WHERE idagreement=:idagreement ORDER BY idroyalty"),
                             QStringLiteral("royaltiesad"), QStringLiteral("idroyalty"));
    // A detail row takes its agreement's id here, because the user has no visible field for it.
    // The base starts at 100, which leaves a rate unchanged when weighted: 50 × 100 / 100 = 50.
    qRoyalties->onNewRecord = [this](PgQuery &q) {
        q.setValue(QStringLiteral("idagreement"), IdAgreement());
        q.setValue(QStringLiteral("baseredevance"), 100);
    };
    // A description typed for the first time joins the choices of the combo column once its row is
    // stored.
    qRoyalties->afterPost = [this](PgQuery &) {
        if (qDescriptions->isActive())
            qDescriptions->refresh();
    };
    m_royaltyModel = new AgreementRoyaltyModel(qRoyalties, this);
    connect(m_royaltyModel, &kest::db::DatasetModel::postFailed, this, [](const QString &m) { Dialogs::error(m); });
    dsRoyalties = m_royaltyModel;

    // Looks the other way round: these are the groups that name this agreement in their own row.
    // The list is for reading and opening, which is why it gets neither a table to update nor a
    // key.
    qGroupesUsing = new PgQuery(cnx);
    qGroupesUsing->setSql(QStringLiteral(
        "SELECT g.idgroupe, g.nom AS nomgroupe, tg.nom AS nomtypegroupe FROM groupes g "
        "LEFT JOIN typesgroupes tg ON tg.idtypegroupe=g.idtypegroupe WHERE g.idagreement=:idagreement "
        "ORDER BY g.nom, g.idgroupe"));
    qGroupesUsing->setMaster(qAgreement);
    m_groupsUsingModel = makeModel(qGroupesUsing);
    m_groupsUsingModel->setEditable(false);

    qStyles = new PgQuery(cnx);
    qStyles->setSql(QStringLiteral("SELECT idstyle,libelle FROM styles ORDER BY libelle"));
    m_stylesModel = makeModel(qStyles);
    m_stylesModel->setEditable(false);

    // Both mirrors read idactor. One is shown as the holder's IPI through a lookup and the other
    // as the bare id, so both change as soon as another holder is chosen.
    const QList<MirrorModel::Mirror> holderMirrors{{QStringLiteral("ipi"), QStringLiteral("idactor")},
                                                   {QStringLiteral("idacteur"), QStringLiteral("idactor")}};
    qPublishers = detailQuery(QStringLiteral("SELECT * FROM agreementpublishers WHERE idagreement=:idagreement "
                                             "ORDER BY idagreementpublisher"),
                              QStringLiteral("agreementpublishers"), QStringLiteral("idagreementpublisher"));
    qPublishers->onNewRecord = [this](PgQuery &q) { q.setValue(QStringLiteral("idagreement"), IdAgreement()); };
    m_publishersModel = makeModel(qPublishers, holderMirrors);

    // Assignors and assignees are rows of one table, told apart by isassignor. The filter of the
    // SELECT and the value set for a new row must agree; otherwise a row added in one grid would
    // turn up in the other after a refresh.
    qAssignors = detailQuery(QStringLiteral("SELECT * FROM agreementsactors WHERE idagreement=:idagreement "
                                            "AND isassignor ORDER BY idagreementactor"),
                             QStringLiteral("agreementsactors"), QStringLiteral("idagreementactor"));
    qAssignors->onNewRecord = [this](PgQuery &q) {
        q.setValue(QStringLiteral("idagreement"), IdAgreement());
        q.setValue(QStringLiteral("isassignor"), true);
    };
    m_assignorsModel = makeModel(qAssignors, holderMirrors);
    qAssignees = detailQuery(QStringLiteral("SELECT * FROM agreementsactors WHERE idagreement=:idagreement "
                                            "AND NOT isassignor ORDER BY idagreementactor"),
                             QStringLiteral("agreementsactors"), QStringLiteral("idagreementactor"));
    qAssignees->onNewRecord = [this](PgQuery &q) {
        q.setValue(QStringLiteral("idagreement"), IdAgreement());
        q.setValue(QStringLiteral("isassignor"), false);
    };
    m_assigneesModel = makeModel(qAssignees, holderMirrors);
    // Rows added, removed or cancelled change whether another may be added, so the insert buttons
    // are worked out again after each change.
    for (PgQuery *q : {qAssignors, qAssignees})
        m_listeners << qMakePair(q, q->addListener([this](const kest::db::PgQueryChange &change) {
            // A query being destroyed can no longer be asked for its row count.
            if (change.kind != kest::db::PgQueryChange::Destroyed)
                updateAssignorButtons();
        }));

    qCreatorCmos = detailQuery(QStringLiteral("SELECT * FROM agreementcreatorcmos WHERE idagreement=:idagreement "
                                              "ORDER BY idagreementcreatorcmos"),
                               QStringLiteral("agreementcreatorcmos"), QStringLiteral("idagreementcreatorcmos"));
    // A new line accepts its society by default; the user clears the box to turn it into an
    // exclusion.
    qCreatorCmos->onNewRecord = [this](PgQuery &q) {
        q.setValue(QStringLiteral("idagreement"), IdAgreement());
        q.setValue(QStringLiteral("include"), true);
    };
    m_creatorCmosModel = makeModel(qCreatorCmos);

    qGroupRestrictions = detailQuery(QStringLiteral("SELECT * FROM agreementsgroups WHERE idagreement=:idagreement "
                                                    "ORDER BY idagreementgroup"),
                                     QStringLiteral("agreementsgroups"), QStringLiteral("idagreementgroup"));
    qGroupRestrictions->onNewRecord = [this](PgQuery &q) { q.setValue(QStringLiteral("idagreement"), IdAgreement()); };
    m_groupRestrictionsModel = makeModel(qGroupRestrictions);

    // Gives the description column its suggestions, from this agreement's own rows only.
    qDescriptions = new PgQuery(cnx);
    qDescriptions->setSql(QStringLiteral("SELECT DISTINCT description FROM royaltiesad WHERE idagreement=:idagreement "
                                         "AND description IS NOT NULL ORDER BY description"));
    qDescriptions->setMaster(qAgreement);
    m_descriptionsModel = makeModel(qDescriptions);
    m_descriptionsModel->setEditable(false);

    // Sub-statements are a choice of the configuration, read once here.
    if (PgQuery *cfg = kest::core::DM->fCfg) {
        if (!cfg->isActive())
            cfg->open();
        // A configuration without this column counts as "no". The value decides whether the ssd
        // and ssr columns and their category appear, and a later change is seen only by windows
        // opened afterwards.
        m_subStatements = cfg->fieldIndex(QStringLiteral("stmt_usesubstatements")) >= 0
                          && cfg->field(QStringLiteral("stmt_usesubstatements")).asBool();
    }

    // ---- layout
    vgAgreement = new VerticalGrid;
    vgAgreement->setObjectName(QStringLiteral("vgAgreement"));
    vgAgreement->setRowHeaderWidth(200);
    cbActive = new QCheckBox;
    cbActive->setObjectName(QStringLiteral("cbActive"));
    // The text changes in both cases, but the value is written only when the user clicked: while
    // readActive sets the box, m_readingActive stops the write. Without that, merely showing a
    // record would mark it as edited.
    connect(cbActive, &QCheckBox::toggled, this, [this](bool on) {
        cbActive->setText(on ? ft(QStringLiteral("cbActive"), QStringLiteral("Caption"), "Actif")
                             : ft(QStringLiteral("cbActive"), QStringLiteral("CaptionOff"), "Désactivé"));
        if (m_readingActive || !qAgreement->isActive() || qAgreement->recordCount() == 0)
            return;
        const int column = qAgreement->fieldIndex(QStringLiteral("isactive"));
        // recNo() counts from 1 and model rows from 0, so record 1 is row 0. Going through the
        // model takes the same way as an edit in the vertical grid.
        detail::guarded([&] { dsAgreement->setData(dsAgreement->index(qAgreement->recNo() - 1, column), on, Qt::EditRole); });
    });
    auto *left = new QWidget;
    auto *ll = new QVBoxLayout(left);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->addWidget(vgAgreement, 1);
    ll->addWidget(cbActive);

    pcMain = new QTabWidget;
    pcMain->setObjectName(QStringLiteral("pcMain"));
    tsGeneralites = new QWidget;
    tsGeneralites->setObjectName(QStringLiteral("tsGeneralites"));
    // The two panes share one place; ApplyTypeLayout brings the right one to the front.
    pcGeneral = new QStackedWidget;
    pcGeneral->setObjectName(QStringLiteral("pcGeneral"));
    tsActors = buildActorsPane();
    tsRoyalties = buildRoyaltyPane();
    pcGeneral->addWidget(tsActors);
    pcGeneral->addWidget(tsRoyalties);
    auto *gl = new QVBoxLayout(tsGeneralites);
    gl->setContentsMargins(0, 0, 0, 0);
    gl->addWidget(pcGeneral);

    tsPublishers = new QWidget;
    tsPublishers->setObjectName(QStringLiteral("tsPublishers"));
    gPublishers = new DataGrid;
    gPublishers->setObjectName(QStringLiteral("gPublishers"));
    gPublishers->setModel(m_publishersModel);
    gPublishers->setKeyField(QStringLiteral("idagreementpublisher"));
    (new QVBoxLayout(tsPublishers))->addWidget(gPublishers);
    tsGroupsUsing = new QWidget;
    tsGroupsUsing->setObjectName(QStringLiteral("tsGroupsUsing"));
    gGroupsUsing = new DataGrid;
    gGroupsUsing->setObjectName(QStringLiteral("gGroupsUsing"));
    gGroupsUsing->setModel(m_groupsUsingModel);
    gGroupsUsing->setKeyField(QStringLiteral("idgroupe"));
    gGroupsUsing->setEditable(false);
    connect(gGroupsUsing, &DataGrid::cellDoubleClicked, this,
            [this](int, const QString &) { detail::guarded([this] { GroupsUsingDoubleClick(); }); });
    (new QVBoxLayout(tsGroupsUsing))->addWidget(gGroupsUsing);
    pcMain->addTab(tsGeneralites, QString());
    pcMain->addTab(tsPublishers, QString());
    pcMain->addTab(tsGroupsUsing, QString());

    auto *split = new QSplitter(Qt::Horizontal);
    split->addWidget(left);
    split->addWidget(pcMain);
    split->setStretchFactor(1, 1);
    split->setSizes({360, 800});

    LIdAgreement = new QLabel;
    LIdAgreement->setObjectName(QStringLiteral("LIdAgreement"));
    BCreate = new QPushButton;
    BCreate->setObjectName(QStringLiteral("BCreate"));
    BCancel = new QPushButton;
    BCancel->setObjectName(QStringLiteral("BCancel"));
    BSave = new QPushButton;
    BSave->setObjectName(QStringLiteral("BSave"));
    // guarded turns an exception into a message. Qt does not let exceptions pass through its event
    // loop, so each click that may reach the database is wrapped.
    connect(BCreate, &QPushButton::clicked, this, [this] { detail::guarded([this] { BCreateClick(); }); });
    connect(BCancel, &QPushButton::clicked, this, [this] { detail::guarded([this] { BCancelClick(); }); });
    connect(BSave, &QPushButton::clicked, this, [this] { detail::guarded([this] { BSaveClick(); }); });
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(LIdAgreement);
    bottom->addStretch(1);
    bottom->addWidget(BCreate);
    bottom->addWidget(BCancel);
    bottom->addWidget(BSave);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(split, 1);
    layout->addLayout(bottom);

    // The agreement, then its details (they follow its id); the grids take their
    // columns from the fields of their open datasets.
    for (PgQuery *shared : {kest::core::DM->qTypesContrats, kest::core::DM->qCountryGroups, kest::core::DM->qSPRD,
                            kest::core::DM->qSocietes, kest::core::DM->qluAdRoy, kest::core::DM->qClients,
                            kest::core::DM->qListeGroupesOeuvres, kest::core::DM->qDynConditionsRights})
        if (shared && !shared->isActive())
            shared->open();
    qAgreement->open();
    qStyles->open();
    // Opened after the master, whose row supplies their parameter. The check leaves alone those
    // that are already active.
    for (PgQuery *q : {qRoyalties, qGroupesUsing, qPublishers, qAssignors, qAssignees, qCreatorCmos,
                       qGroupRestrictions, qDescriptions})
        if (!q->isActive())
            q->open();
    // The royalty grid must come before its vertical grid, which copies several editors from the
    // grid's columns.
    buildVerticalGrid();
    setupDetailGrids();
    setupRoyaltyGrid();
    setupRoyaltyVerticalGrid();

    // The per-user choices of the royalty pane.
    RoyaltiesVGVisible = kest::core::UserConfigValueExists(vgVisibleValue())
                             ? kest::core::ReadUserConfigBool(vgVisibleValue())
                             : true;
    ApplyRoyaltiesVGVisible();
    // A setting never stored means "not grouped", while for the vertical grid above it means
    // "shown".
    m_groupByDescription = kest::core::UserConfigValueExists(groupByDescriptionValue())
                           && kest::core::ReadUserConfigBool(groupByDescriptionValue());
    if (m_groupByDescription)
        vRoyalties->addGroupField(QStringLiteral("description"), 1);

    pcMain->setCurrentIndex(0);

    // Needs the columns, bands and navigator buttons made above, since it addresses them by name
    // and number. The same function is registered to run again when the language changes.
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
    // Applied over the finished window: rows, columns and panes now exist for the contract type to
    // show or hide.
    readActive();
    ApplyTypeLayout();
    ApplyState();
    updateAssignorButtons();
}

TFAgreement::~TFAgreement()
{
    // Detached first, because the deletions below make the queries report changes, and the
    // listeners would then touch widgets already gone.
    for (const auto &[query, id] : std::as_const(m_listeners))
        query->removeListener(id);
    // The views go before the models, the models before their queries, the details
    // before their master.
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    // The proxy goes before the model it reads. Each of these objects has the window as parent,
    // and deleting them by hand takes them off its child list, so QObject does not delete them
    // twice.
    delete m_vgProxy;
    delete m_royaltyModel;
    qDeleteAll(m_models);
    for (PgQuery *q : {qRoyalties, qGroupesUsing, qStyles, qPublishers, qAssignors, qAssignees, qCreatorCmos,
                       qGroupRestrictions, qDescriptions})
        delete q;
    delete qAgreement;
}

// ---------------------------------------------------------------- the vertical grid

void TFAgreement::buildVerticalGrid()
{
    // Fills the grid from kRows, adds the lists of the lookup rows, folds the less used categories
    // and binds the record last. Everything between beginUpdate and endUpdate costs one repaint.
    vgAgreement->beginUpdate();
    for (const GridRow &r : kRows) {
        if (isCategory(r)) {
            // The caption stays empty until retranslate sets it, which also covers a later change
            // of language.
            vgAgreement->addCategory(QLatin1String(r.name), QString(), QLatin1String(r.parent));
            continue;
        }
        VerticalGrid::Row row;
        row.name = QLatin1String(r.name);
        row.field = row.name;
        row.edit.kind = r.kind;
        // Set on the row and on its editor alike, since each carries a flag of its own.
        row.readOnly = r.readOnly;
        row.edit.readOnly = r.readOnly;
        row.edit.maxLength = r.maxLength;
        if (r.format)
            row.edit.displayFormat = QString::fromUtf8(r.format);
        vgAgreement->addRow(row, QLatin1String(r.parent));
    }
    // Reads the row back, completes its editor and stores it again, so the kind and flags taken
    // from kRows survive. The row must already have been added.
    auto lookup = [this](const char *row, QAbstractItemModel *model, const char *key, const char *display) {
        VerticalGrid::Row r = vgAgreement->row(QLatin1String(row));
        r.edit.lookup = kest::ui::LookupList::fromModel(model, QLatin1String(key), QLatin1String(display));
        r.edit.nullText = QString();
        vgAgreement->setRowEdit(r.name, r.edit);
    };
    kest::core::TDM *dm = kest::core::DM;
    lookup("idtypecontrat", dm->dsTypesContrats, "idtypecontrat", "name");
    lookup("idcountrygroup", dm->dsCountryGroups, "idcountrygroup", "name");
    lookup("idsprd", dm->dsSPRD, "idsprd", "name");
    lookup("idsociete", dm->dsSocietes, "idsociete", "nom");
    // The stored value is the two-letter code, the shown one the text beside it. These choices are
    // fixed and not translated.
    VerticalGrid::Row cwr = vgAgreement->row(QStringLiteral("cwr_agreementtype"));
    cwr.edit.lookup = kest::ui::LookupList::fromItems({{QStringLiteral("PG"), QStringLiteral("Subpublishing General")},
                                                       {QStringLiteral("PS"), QStringLiteral("Subpublishing Specific")},
                                                       {QStringLiteral("OG"), QStringLiteral("Original General")},
                                                       {QStringLiteral("OS"), QStringLiteral("Original Specific")}});
    vgAgreement->setRowEdit(cwr.name, cwr.edit);
    vgAgreement->setCategoryExpanded(QStringLiteral("catOldData"), false);
    vgAgreement->setCategoryExpanded(QStringLiteral("catObsolete"), false);
    vgAgreement->setRowVisible(QStringLiteral("catSacemApi"), true);
    vgAgreement->endUpdate();
    // Record 0 is enough: the query selects by key and so holds one agreement at most.
    vgAgreement->bindToModel(dsAgreement, 0);
}

// ---------------------------------------------------------------- detail grids

QWidget *TFAgreement::buildActorsPane()
{
    // Makes the widgets and gives them their models; the columns follow in setupDetailGrids, once
    // the datasets are open.
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("tsActors"));
    gAssignors = new DataGrid;
    gAssignors->setObjectName(QStringLiteral("gAssignors"));
    gAssignors->setModel(m_assignorsModel);
    gAssignors->setKeyField(QStringLiteral("idagreementactor"));
    gAssignees = new DataGrid;
    gAssignees->setObjectName(QStringLiteral("gAssignees"));
    gAssignees->setModel(m_assigneesModel);
    gAssignees->setKeyField(QStringLiteral("idagreementactor"));
    gCreatorCmos = new DataGrid;
    gCreatorCmos->setObjectName(QStringLiteral("gCreatorCmos"));
    gCreatorCmos->setModel(m_creatorCmosModel);
    gCreatorCmos->setKeyField(QStringLiteral("idagreementcreatorcmos"));
    gGroupRestrictions = new DataGrid;
    gGroupRestrictions->setObjectName(QStringLiteral("gGroupRestrictions"));
    gGroupRestrictions->setModel(m_groupRestrictionsModel);
    gGroupRestrictions->setKeyField(QStringLiteral("idagreementgroup"));

    // The names matter: retranslate finds grpCreatorCmos and grpGroupRestrictions by them to set
    // their titles. The other two boxes keep no title.
    auto box = [](const char *name, DataGrid *grid) {
        auto *b = new QGroupBox;
        b->setObjectName(QLatin1String(name));
        auto *l = new QVBoxLayout(b);
        l->setContentsMargins(2, 2, 2, 2);
        l->addWidget(grid);
        return b;
    };
    auto *top = new QHBoxLayout;
    top->addWidget(box("grpAssignors", gAssignors));
    top->addWidget(box("grpAssignees", gAssignees));
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(box("grpCreatorCmos", gCreatorCmos));
    bottom->addWidget(box("grpGroupRestrictions", gGroupRestrictions));
    auto *l = new QVBoxLayout(pane);
    l->setContentsMargins(0, 0, 0, 0);
    l->addLayout(top, 1);
    l->addLayout(bottom, 1);
    return pane;
}

// Gives the detail grids their columns, navigators and drop handlers. It runs after the datasets
// are open and before retranslate, which replaces the field names used here as captions.
void TFAgreement::setupDetailGrids()
{
    kest::core::TDM *dm = kest::core::DM;
    auto col = [](const char *field, K kind = K::Auto, int width = 0) {
        ColumnDef d;
        d.field = QLatin1String(field);
        d.caption = d.field;
        d.edit.kind = kind;
        d.width = width;
        return d;
    };
    // Used for three grids. Assignors get the filtered holder list and a client column; assignees
    // and publishers get neither. The ipi and idacteur columns are the mirrors of MirrorModel and
    // exist only in models built with holderMirrors.
    auto holderColumns = [&](bool assignor) {
        QList<ColumnDef> defs;
        ColumnDef actor = col("idactor", K::Lookup, 220);
        actor.edit.lookup = kest::ui::LookupList::fromModel(dm->dsluAdRoy, QStringLiteral("idad"), QStringLiteral("nom"));
        if (assignor) {
            // Groups of rights holders may be assignors only when usable in agreements;
            // the list is filtered each time it opens.
            actor.edit.lookup.popupFilter = [](const QAbstractItemModel *model, int row) {
                // A list without the isgroupead column has no groups and shows each holder. With
                // it, a group is offered only when the second column exists and is true; single
                // holders pass in either case.
                const int g = kest::ui::fieldColumn(model, QStringLiteral("isgroupead"));
                const int u = kest::ui::fieldColumn(model, QStringLiteral("group_canbeusedforagreements"));
                const bool group = g >= 0 && model->data(model->index(row, g), Qt::EditRole).toBool();
                const bool usable = u >= 0 && model->data(model->index(row, u), Qt::EditRole).toBool();
                return !group || usable;
            };
        }
        defs << actor;
        if (assignor) {
            ColumnDef client = col("idclient", K::Lookup, 160);
            client.edit.lookup = kest::ui::LookupList::fromModel(dm->dsClients, QStringLiteral("idclient"), QStringLiteral("name"));
            defs << client;
        }
        // The mirror delivers the holder's id and the lookup turns it into that holder's codeipi.
        // With idactor 12, the cell looks up idad 12 and shows its code.
        ColumnDef ipi = col("ipi", K::Lookup, 100);
        ipi.edit.lookup = kest::ui::LookupList::fromModel(dm->dsluAdRoy, QStringLiteral("idad"), QStringLiteral("codeipi"));
        ipi.edit.readOnly = true;
        ipi.edit.nullText = QString();
        ColumnDef id = col("idacteur", K::Integer, 70);
        id.edit.readOnly = true;
        defs << ipi << id;
        return defs;
    };
    // Hides the standard buttons first and then shows the four in use, so a button added to the
    // navigator later stays hidden here until it is listed.
    auto navigate = [](DataGrid *grid, kest::db::DatasetModel *model, PgQuery *query) {
        GridNavigator *nav = grid->navigator();
        for (int b = 0; b < GridNavigator::FirstCustom; ++b)
            nav->setButtonVisible(b, false);
        for (int b : {int(GridNavigator::Insert), int(GridNavigator::Delete), int(GridNavigator::Post),
                      int(GridNavigator::Cancel)})
            nav->setButtonVisible(b, true);
        // The refresh function is handed over although the refresh button is hidden in these
        // grids.
        detail::bindNavigator(grid, model, [query] { query->refresh(); });
        nav->setStandardAction(GridNavigator::Insert, [grid, query] {
            detail::guarded([&] {
                if (query->isActive())
                    grid->appendRecord();
            });
        });
        nav->show();
    };

    gAssignors->setColumns(holderColumns(true), true);
    gAssignors->setEditable(true);
    // The popup filter only limits new choices. This colours rows already stored whose group has
    // since become, or was always, unusable. It runs for each drawn row and searches the holders
    // from the start, so keep it light.
    gAssignors->setRowStyle([](const QAbstractItemModel *model, int row) -> std::optional<kest::ui::CellStyle> {
        // A group of rights holders that agreements may not use.
        const int c = kest::ui::fieldColumn(model, QStringLiteral("idactor"));
        const QVariant idad = c < 0 ? QVariant() : model->data(model->index(row, c), Qt::EditRole);
        if (kest::ui::isNull(idad) || !kest::core::DM || !kest::core::DM->qluAdRoy->isActive())
            return std::nullopt;
        PgQuery *holders = kest::core::DM->qluAdRoy;
        const int key = holders->fieldIndex(QStringLiteral("idad"));
        const int g = holders->fieldIndex(QStringLiteral("isgroupead"));
        const int u = holders->fieldIndex(QStringLiteral("group_canbeusedforagreements"));
        for (int r = 0; r < holders->recordCount(); ++r) {
            if (holders->valueAt(r, key).toInt() != idad.toInt())
                continue;
            if (holders->valueAt(r, g).toBool() && !holders->valueAt(r, u).toBool())
                return redBackgroundStyle();
            // Ids are unique in the holder list as far as this search goes: the first match
            // decides and the scan stops.
            break;
        }
        return std::nullopt;
    });
    gAssignees->setColumns(holderColumns(false), true);
    gAssignees->setEditable(true);
    navigate(gAssignors, m_assignorsModel, qAssignors);
    navigate(gAssignees, m_assigneesModel, qAssignees);

    QList<ColumnDef> publishers = holderColumns(false);
    gPublishers->setColumns(publishers, true);
    gPublishers->setEditable(true);
    navigate(gPublishers, m_publishersModel, qPublishers);
    // A result of 0 still counts as taken: the keys were understood, though none was added. Only
    // -1, for another field, an unsaved agreement or an unreadable key, refuses the drop. The
    // value stays false when an exception is shown by guarded.
    gPublishers->setKeyDropHandler([this](const DataGrid::KeyDrop &drop, int) {
        bool taken = false;
        detail::guarded([&] { taken = DropPublishers(drop.field, drop.keys) >= 0; });
        return taken;
    });

    ColumnDef sprd = col("idsprd", K::Lookup, 160);
    sprd.edit.lookup = kest::ui::LookupList::fromModel(dm->dsSPRD, QStringLiteral("idsprd"), QStringLiteral("name"));
    gCreatorCmos->setColumns({sprd, col("include", K::Check, 60)}, true);
    gCreatorCmos->setEditable(true);
    navigate(gCreatorCmos, m_creatorCmosModel, qCreatorCmos);
    ColumnDef group = col("idgroupe", K::Lookup, 240);
    group.edit.lookup = kest::ui::LookupList::fromModel(dm->dsListeGroupesOeuvres, QStringLiteral("idgroupe"),
                                                        QStringLiteral("nom"));
    gGroupRestrictions->setColumns({group}, true);
    gGroupRestrictions->setEditable(true);
    navigate(gGroupRestrictions, m_groupRestrictionsModel, qGroupRestrictions);
    // Takes group ids dragged from another grid. An exception leaves the drop marked as not taken.
    gGroupRestrictions->setKeyDropHandler([this](const DataGrid::KeyDrop &drop, int) {
        bool taken = false;
        detail::guarded([&] { taken = DropGroups(drop.field, drop.keys); });
        return taken;
    });
    gCreatorCmos->setFooterVisible(true);
    // Counts the rows that have a society; the footer must be made visible for it to show.
    gCreatorCmos->setFooterSummaries({kest::ui::SummaryItem::count(QStringLiteral("idsprd"))});
    gGroupRestrictions->setFooterVisible(true);
    gGroupRestrictions->setFooterSummaries({kest::ui::SummaryItem::count(QStringLiteral("idgroupe"))});

    gGroupsUsing->setColumns({col("nomgroupe", K::Text, 240), col("nomtypegroupe", K::Text, 160)}, true);
}

// Safe to call at any time after the grids are set or still null, as the listeners may report
// changes while the window is being built.
void TFAgreement::updateAssignorButtons()
{
    // One assignor and one assignee at most: a row can be added only to an empty grid.
    if (gAssignors)
        gAssignors->navigator()->setButtonEnabled(GridNavigator::Insert, CanInsertAssignor());
    if (gAssignees)
        gAssignees->navigator()->setButtonEnabled(GridNavigator::Insert, CanInsertAssignee());
}

// The id is 0 while the agreement is unsaved, so no assignor can be added before the agreement has
// a row that it can refer to.
bool TFAgreement::CanInsertAssignor() const
{
    return qAssignors->isActive() && qAssignors->recordCount() == 0 && IdAgreement() > 0;
}

bool TFAgreement::CanInsertAssignee() const
{
    return qAssignees->isActive() && qAssignees->recordCount() == 0 && IdAgreement() > 0;
}

// ---------------------------------------------------------------- royalty pane

QWidget *TFAgreement::buildRoyaltyPane()
{
    // Builds the pane's widgets only. Columns, bands and the link between the two grids are made
    // later by setupRoyaltyGrid and setupRoyaltyVerticalGrid.
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("tsRoyalties"));
    vRoyalties = new BandedGrid;
    vRoyalties->setObjectName(QStringLiteral("vRoyalties"));
    vRoyalties->setModel(dsRoyalties);
    vRoyalties->setKeyField(QStringLiteral("idroyalty"));
    vgRoyalties = new VerticalGrid;
    vgRoyalties->setObjectName(QStringLiteral("vgRoyalties"));
    vgRoyalties->setRowHeaderWidth(150);
    auto tool = [](const char *name, int image) {
        auto *b = new QToolButton;
        b->setObjectName(QLatin1String(name));
        b->setIcon(kest::ui::sharedImage(image));
        b->setAutoRaise(true);
        return b;
    };
    // The last two buttons take turns: ApplyRoyaltiesVGVisible shows the one that applies and
    // hides the other.
    lgRoyaltiesButton0 = tool("lgRoyaltiesButton0", 7);
    lgRoyaltiesButtonHideVGrid = tool("lgRoyaltiesButtonHideVGrid", 38);
    lgRoyaltiesButtonShowVGrid = tool("lgRoyaltiesButtonShowVGrid", 37);
    connect(lgRoyaltiesButton0, &QToolButton::clicked, this, [this] { lgRoyaltiesButton0Click(); });
    connect(lgRoyaltiesButtonHideVGrid, &QToolButton::clicked, this, [this] { lgRoyaltiesButtonHideVGridClick(); });
    connect(lgRoyaltiesButtonShowVGrid, &QToolButton::clicked, this, [this] { lgRoyaltiesButtonShowVGridClick(); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(lgRoyaltiesButton0);
    buttons->addWidget(lgRoyaltiesButtonHideVGrid);
    buttons->addWidget(lgRoyaltiesButtonShowVGrid);
    RoyaltiesSplitter = new QSplitter(Qt::Horizontal);
    RoyaltiesSplitter->setObjectName(QStringLiteral("RoyaltiesSplitter"));
    RoyaltiesSplitter->addWidget(vRoyalties);
    RoyaltiesSplitter->addWidget(vgRoyalties);
    // Extra width goes to the banded grid, while the vertical grid keeps its own.
    RoyaltiesSplitter->setStretchFactor(0, 1);
    RoyaltiesSplitter->setSizes({600, 220});
    auto *l = new QVBoxLayout(pane);
    l->setContentsMargins(0, 0, 0, 0);
    l->addLayout(buttons);
    l->addWidget(RoyaltiesSplitter, 1);
    return pane;
}

// Builds the banded royalty grid. The column list and the bands are filled side by side, because a
// band names its columns by field and those fields need a definition. Footers, row colours and the
// navigator follow once both lists are set.
void TFAgreement::setupRoyaltyGrid()
{
    kest::core::TDM *dm = kest::core::DM;
    auto def = [](const QString &field) {
        ColumnDef d;
        d.field = field;
        d.caption = field;
        return d;
    };
    QList<ColumnDef> defs;
    QList<BandedGrid::Band> bands;

    // The column is hidden at first, yet the row colours work: the row style below reads the field
    // from the model and not from the column.
    ColumnDef style = def(QStringLiteral("idstyle"));
    style.visible = false;
    style.edit.kind = K::Lookup;
    style.edit.lookup = kest::ui::LookupList::fromModel(m_stylesModel, QStringLiteral("idstyle"), QStringLiteral("libelle"));
    ColumnDef description = def(QStringLiteral("description"));
    description.width = 120;
    // With freeText a description outside the list is accepted. The list itself grows when the row
    // is posted, through afterPost of qRoyalties.
    description.edit.kind = K::Combo;
    description.edit.maxLength = 100;
    description.edit.lookup = kest::ui::LookupList::fromModel(m_descriptionsModel, QStringLiteral("description"),
                                                              QStringLiteral("description"));
    description.edit.lookup.freeText = true;
    ColumnDef holder = def(QStringLiteral("idad"));
    holder.width = 170;
    holder.edit.kind = K::Lookup;
    holder.edit.lookup = kest::ui::LookupList::fromModel(dm->dsluAdRoy, QStringLiteral("idad"), QStringLiteral("nom"));
    // Groupings of rights holders receive no rates of their own.
    holder.edit.lookup.popupFilter = [](const QAbstractItemModel *model, int row) {
        const int c = kest::ui::fieldColumn(model, QStringLiteral("isgroupead"));
        // A list without the isgroupead column is not filtered.
        return c < 0 || !model->data(model->index(row, c), Qt::EditRole).toBool();
    };
    ColumnDef base = def(QStringLiteral("baseredevance"));
    base.edit.kind = K::Number;
    base.edit.displayFormat = kRateFormat;
    ColumnDef condition = def(QStringLiteral("iddyncondition"));
    condition.edit.kind = K::Lookup;
    condition.edit.lookup = kest::ui::LookupList::fromModel(dm->dsDynConditionsRights, QStringLiteral("iddyncondition"),
                                                            QStringLiteral("name"));
    condition.edit.lookup.containsSearch = true;
    ColumnDef id = def(QStringLiteral("idroyalty"));
    id.visible = false;
    QList<ColumnDef> subStatements;
    // Both columns depend on m_subStatements, and the vertical grid hides their category by the
    // same flag.
    for (const char *f : {"ssd", "ssr"}) {
        ColumnDef d = def(QLatin1String(f));
        d.edit.maxLength = 1;
        // Without sub-statements the columns cannot even be chosen.
        d.visible = m_subStatements;
        d.customizable = m_subStatements;
        subStatements << d;
    }
    defs << style << description << holder << base << condition << id << subStatements;
    bands.append({QStringLiteral("bandFixed"), QString(),
                  {QStringLiteral("idstyle"), QStringLiteral("description"), QStringLiteral("idad"),
                   QStringLiteral("baseredevance"), QStringLiteral("iddyncondition"), QStringLiteral("idroyalty"),
                   QStringLiteral("ssd"), QStringLiteral("ssr")},
                  true});
    // Takes the half-open range from begin to end, and adds each rate to the column list and to
    // its band in one go, so the two cannot differ.
    auto addBand = [&](const QString &name, const Rate *begin, const Rate *end, bool visible) {
        BandedGrid::Band band{name, QString(), {}, visible};
        for (const Rate *r = begin; r != end; ++r) {
            ColumnDef d = def(QString::fromLatin1(r->field));
            d.edit.kind = K::Number;
            d.edit.displayFormat = kRateFormat;
            d.width = 74;
            defs << d;
            band.fields << d.field;
        }
        bands.append(band);
    };
    addBand(QStringLiteral("bandDomestic"), std::begin(kDomestic), std::end(kDomestic), true);
    addBand(QStringLiteral("bandForeign"), std::begin(kForeign), std::end(kForeign), true);
    // This band and the next start hidden, as their rates are less used columns; the user's stored
    // layout may show them, being restored later.
    addBand(QStringLiteral("bandOther"), std::begin(kOther), std::end(kOther), false);
    addBand(QStringLiteral("bandMaster"), std::begin(kMaster), std::end(kMaster), false);
    ColumnDef company = def(QStringLiteral("controllingsoc"));
    company.edit.kind = K::Lookup;
    company.edit.lookup = kest::ui::LookupList::fromModel(dm->dsSocietes, QStringLiteral("idsociete"), QStringLiteral("nom"));
    // Has no list of choices yet. Their texts depend on the language, so retranslate builds them
    // for both grids.
    ColumnDef split = def(QStringLiteral("copyrightratesforsplit"));
    split.edit.kind = K::Lookup;
    defs << company << split;
    bands.append({QStringLiteral("bandConditions"), QString(),
                  {QStringLiteral("controllingsoc"), QStringLiteral("copyrightratesforsplit")}, true});
    // Defined but hidden and in no band.
    for (const char *f : {"idoeu", "idagreement", "idimport", "idthirdparty", "creator", "created"}) {
        ColumnDef d = def(QLatin1String(f));
        d.visible = false;
        defs << d;
    }
    vRoyalties->setColumns(defs, true);
    vRoyalties->setBands(bands);
    vRoyalties->setEditable(true);
    vRoyalties->setEnterMovesToNextCell(true);
    // The condition is the first grouping level, and FormShow puts it back there after restoring a
    // stored layout. The description, when grouped, is added at level 1 below it.
    vRoyalties->setGroupFields({QStringLiteral("iddyncondition")});
    vRoyalties->setGroupFooterMode(kest::ui::GroupFooterMode::WhenExpanded);
    // The footers under the rows of a third grouping level are not drawn.
    vRoyalties->setGroupFooterLevelVisible(2, false);

    // Footers: the plain sums (tag 0), the sums of rate × base / 100 (tag 1), and
    // per condition the weighted sums of the 22 rates (tag 2, never coloured).
    vRoyalties->setFooterVisible(true);
    QList<kest::ui::SummaryItem> sums;
    // The labels start without text; retranslate finds them by field and fills them in.
    sums << kest::ui::SummaryItem::label(QStringLiteral("idad"), QString(), 0)
         << kest::ui::SummaryItem::label(QStringLiteral("idad"), QString(), 1);
    const auto rule = kest::ui::targetRule(100, 1, detail::redStyle(), detail::orangeStyle());
    // The first 20 names are the domestic, foreign and other rates. The two master rates get no
    // footer total, but do appear in the group sums below.
    for (const QString &field : RateFields().mid(0, 20)) {
        kest::ui::SummaryItem plain = kest::ui::SummaryItem::sum(field, kRateFormat);
        plain.line = 0;
        plain.tag = 0;
        plain.style = rule;
        kest::ui::SummaryItem byBase = kest::ui::SummaryItem::sum(field, kRateFormat);
        byBase.line = 1;
        byBase.tag = 1;
        byBase.style = rule;
        byBase.rowValue = [field](const QAbstractItemModel *model, int row) { return weighted(model, row, field); };
        sums << plain << byBase;
    }
    vRoyalties->setFooterSummaries(sums);
    QList<kest::ui::SummaryItem> groupSums;
    // Covers all 22 rates, and has no style rule, unlike the footer totals.
    for (const QString &field : RateFields()) {
        kest::ui::SummaryItem s = kest::ui::SummaryItem::sum(field, kRateFormat);
        s.tag = 2;
        s.rowValue = [field](const QAbstractItemModel *model, int row) { return weighted(model, row, field); };
        groupSums << s;
    }
    vRoyalties->setGroupSummaries(groupSums);
    vRoyalties->setRowStyle([](const QAbstractItemModel *model, int row) -> std::optional<kest::ui::CellStyle> {
        const int c = kest::ui::fieldColumn(model, QStringLiteral("idstyle"));
        // Without the style field the row keeps the grid's look, as it does when no user style
        // matches.
        return c < 0 ? std::nullopt : userStyle(model->data(model->index(row, c), Qt::EditRole));
    });

    GridNavigator *nav = vRoyalties->navigator();
    for (int b = 0; b < GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, false);
    for (int b : {int(GridNavigator::Insert), int(GridNavigator::Delete), int(GridNavigator::Post),
                  int(GridNavigator::Cancel), int(GridNavigator::Refresh)})
        nav->setButtonVisible(b, true);
    // addButton returns a position among the added buttons. Adding FirstCustom gives the number
    // that the click handler receives and that setButtonHint expects.
    NavBtn_Duplicate = GridNavigator::FirstCustom + nav->addButton(QString(), 46);
    NavBtn_Columns = GridNavigator::FirstCustom + nav->addButton(QString(), 7);
    // Conditions are reloaded before the rows, so that a condition created elsewhere already has
    // its name when the rows naming it are drawn.
    detail::bindNavigator(vRoyalties, dsRoyalties, [this] {
        PgQuery *conditions = kest::core::DM->qDynConditionsRights;
        if (conditions->isActive())
            conditions->refresh();
        else
            conditions->open();
        reReadRoyalties();
    });
    nav->setStandardAction(GridNavigator::Insert, [this] {
        detail::guarded([this] {
            if (qRoyalties->isActive())
                vRoyalties->appendRecord();
        });
    });
    nav->setClickHandler([this](int button, bool &done) {
        // The handler sets done only for the two added buttons; for the standard ones it leaves
        // the flag as it came.
        if (button == NavBtn_Duplicate) {
            DuplicateClick();
            done = true;
        } else if (button == NavBtn_Columns) {
            ColumnsClick();
            done = true;
        }
    });
    nav->show();
}

// Shows the focused royalty row vertically. It uses the same field names as the grid, copies the
// editors of four columns from it, and writes through a proxy of its own.
void TFAgreement::setupRoyaltyVerticalGrid()
{
    auto row = [this](const QString &name, const QString &parent = {}) {
        VerticalGrid::Row r;
        r.name = name;
        r.field = name;
        r.caption = name;
        // Rates and the base are numbers with the common format; the other rows keep the default
        // editor unless one is copied below.
        if (RateFields().contains(name) || name == u"baseredevance") {
            r.edit.kind = K::Number;
            r.edit.displayFormat = kRateFormat;
        }
        vgRoyalties->addRow(r, parent);
    };
    vgRoyalties->beginUpdate();
    for (const char *f : {"idad", "iddyncondition", "description", "baseredevance", "controllingsoc",
                          "copyrightratesforsplit"})
        row(QLatin1String(f));
    vgRoyalties->addCategory(QStringLiteral("catSubStatements"), QString());
    row(QStringLiteral("ssd"), QStringLiteral("catSubStatements"));
    row(QStringLiteral("ssr"), QStringLiteral("catSubStatements"));
    vgRoyalties->addCategory(QStringLiteral("catDomestic"), QString());
    for (const char *f : {"qpdep", "qpdrm", "qpphono", "qpdivers", "qppartitions", "qplicences", "qprecueils"})
        row(QLatin1String(f), QStringLiteral("catDomestic"));
    vgRoyalties->addCategory(QStringLiteral("catForeign"), QString());
    // This rate belongs to kDomestic and stands in that band of the grid, but here it opens the
    // foreign category. It is named by hand for that reason, as is the domestic list above.
    row(QStringLiteral("qpetranger"), QStringLiteral("catForeign"));
    for (const Rate &r : kForeign)
        row(QLatin1String(r.field), QStringLiteral("catForeign"));
    vgRoyalties->addCategory(QStringLiteral("catOther"), QString());
    for (const Rate &r : kOther)
        row(QLatin1String(r.field), QStringLiteral("catOther"));
    vgRoyalties->addCategory(QStringLiteral("catMaster"), QString());
    for (const Rate &r : kMaster)
        row(QLatin1String(r.field), QStringLiteral("catMaster"));
    // Copying keeps the lists, the holder filter and the free text of the description the same in
    // both places. The split key is missing from this list because retranslate sets it on both
    // grids.
    for (const char *f : {"idad", "iddyncondition", "controllingsoc", "description"})
        vgRoyalties->setRowEdit(QLatin1String(f), vRoyalties->columnDef(QLatin1String(f)).edit);
    vgRoyalties->setRowVisible(QStringLiteral("catSubStatements"), m_subStatements);
    vgRoyalties->endUpdate();

    // Binding to m_royaltyModel directly would make a holder chosen here load the default rates,
    // as in the grid.
    m_vgProxy = new VerticalGridProxy(m_royaltyModel, this);
    // No focused row gives a negative number, which is raised to record 0.
    vgRoyalties->bindToModel(m_vgProxy, qMax(0, vRoyalties->focusedSourceRow()));
    // The signal's own argument is not used: the record must be a row of the source model, which
    // differs from the grid's row when it is sorted or grouped.
    connect(vRoyalties, &DataGrid::focusedRowChanged, this,
            [this](int) { vgRoyalties->setRecord(qMax(0, vRoyalties->focusedSourceRow())); });
}

void TFAgreement::ApplyRoyaltiesVGVisible()
{
    vgRoyalties->setVisible(RoyaltiesVGVisible);
    // Handle 1 is the bar between the two grids; handle 0 is the one Qt keeps hidden before the
    // first widget. Hiding the bar with the grid lets the banded grid use the whole width.
    if (RoyaltiesSplitter->count() > 1 && RoyaltiesSplitter->handle(1))
        RoyaltiesSplitter->handle(1)->setVisible(RoyaltiesVGVisible);
    lgRoyaltiesButtonHideVGrid->setVisible(RoyaltiesVGVisible);
    lgRoyaltiesButtonShowVGrid->setVisible(!RoyaltiesVGVisible);
}

// Switches the second grouping level on and off. The state is not stored here but read back from
// the grid when the window closes.
void TFAgreement::lgRoyaltiesButton0Click()
{
    if (vRoyalties->groupIndex(QStringLiteral("description")) < 0)
        vRoyalties->addGroupField(QStringLiteral("description"), 1);
    else
        vRoyalties->removeGroupField(QStringLiteral("description"));
}

void TFAgreement::lgRoyaltiesButtonHideVGridClick()
{
    // Only the field and the widgets change; FormClose stores the choice.
    RoyaltiesVGVisible = false;
    ApplyRoyaltiesVGVisible();
}

void TFAgreement::lgRoyaltiesButtonShowVGridClick()
{
    RoyaltiesVGVisible = true;
    ApplyRoyaltiesVGVisible();
}

bool TFAgreement::IsGroupedByDescription() const
{
    // Counts only a grouping below another one: index 1 gives true, while 0 and the -1 of an
    // ungrouped field give false.
    return vRoyalties->groupIndex(QStringLiteral("description")) > 0;
}

void TFAgreement::ApplyHolderDefaults(const QVariant &idad)
{
    // Without pending edits there is no row being changed that the defaults could go into.
    if (kest::ui::isNull(idad) || !detail::hasPendingEdits(qRoyalties))
        return;
    PgQuery defaults(qRoyalties->connection());
    // A holder's default rates are a row of the same table that belongs to no work and no
    // agreement.
    defaults.setSql(QStringLiteral("SELECT * FROM royaltiesad WHERE idoeu IS NULL AND idagreement IS NULL AND idad=:idad"));
    defaults.bind(QStringLiteral("idad"), idad.toInt());
    defaults.open();
    // A holder without defaults leaves the rates as they are.
    if (defaults.recordCount() == 0)
        return;
    defaults.first();
    // Written to the query and not through the model, so AgreementRoyaltyModel::setData does not
    // run again for this field.
    if (!defaults.field(QStringLiteral("idad")).isNull())
        qRoyalties->setValue(QStringLiteral("idad"), defaults.field(QStringLiteral("idad")).value());
    // Replaces each of the 22 rates, also with an empty value where the default has none, so
    // nothing of the former holder's rates remains. The base, condition and description are not
    // touched.
    for (const QString &field : RateFields())
        qRoyalties->setValue(field, defaults.field(field).value());
}

// The focus is remembered by key and not by position, because rows may have been added or removed
// in between. A row that no longer exists simply cannot be found again.
void TFAgreement::reReadRoyalties()
{
    const QVariant focused = vRoyalties->focusedValue(QStringLiteral("idroyalty"));
    qRoyalties->refresh();
    if (!kest::ui::isNull(focused))
        vRoyalties->locate(QStringLiteral("idroyalty"), focused);
    if (qDescriptions->isActive())
        qDescriptions->refresh();
}

void TFAgreement::DuplicateClick()
{
    // The copy is made by the server from the stored row, so the open editor and the pending edits
    // must be written first. A refused post ends the click; copying then would take the old
    // values.
    vRoyalties->commitEdit();
    if (!detail::guarded([this] {
            if (detail::hasPendingEdits(qRoyalties))
                qRoyalties->post();
        }))
        return;
    // The focused row, or the dataset's current row when the grid focuses none.
    QVariant row = vRoyalties->focusedValue(QStringLiteral("idroyalty"));
    if (kest::ui::isNull(row) && qRoyalties->isActive() && qRoyalties->recNo() > 0)
        row = qRoyalties->field(QStringLiteral("idroyalty")).value();
    if (kest::ui::isNull(row))
        return;
    detail::guarded([&] {
        PgQuery q(qRoyalties->connection());
        // The operator #= replaces single fields in a whole row, so the columns need not be listed
        // and one added to the table later is copied as well. The copy gets a fresh id from the
        // table's sequence, the current time and database user as its origin, and no work. The
        // hstore extension must be installed.
        q.setSql(QStringLiteral(
            "INSERT INTO royaltiesad SELECT (ad1).* FROM ("
            "   SELECT t #= hstore('idroyalty', nextval(pg_get_serial_sequence('royaltiesad','idroyalty'))::TEXT)"
            "            #= hstore('created', CURRENT_TIMESTAMP::TEXT)"
            "            #= hstore('creator', SESSION_USER)"
            "            #= hstore('idoeu', NULL)"
            "   AS ad1"
            "   FROM royaltiesad t"
            "   WHERE idroyalty = :id"
            " ) sub "));
        q.bind(QStringLiteral("id"), row.toInt());
        q.execSql();
        // Shows the new row. The query sorts by idroyalty and the focus is kept by key, so the
        // original row stays selected.
        reReadRoyalties();
    });
}

void TFAgreement::ColumnsClick()
{
    vRoyalties->showColumnCustomization();
}

// ---------------------------------------------------------------- agreement row

int TFAgreement::IdAgreement() const
{
    // Returns 0 for "no stored agreement", including during an insert, when the sequence has not
    // yet given an id. Callers use the test above 0 to decide whether details may be added.
    if (!qAgreement || !qAgreement->isActive() || qAgreement->recordCount() == 0
        || qAgreement->state() == DatasetState::Insert)
        return 0;
    return qAgreement->field(QStringLiteral("idagreement")).asInteger();
}

int TFAgreement::TypeContrat() const
{
    // Unlike IdAgreement, this also answers during an insert, so the window takes the layout of
    // the chosen type before the agreement is saved. Without a record the type is 0.
    if (!qAgreement || !qAgreement->isActive() || qAgreement->recordCount() == 0)
        return 0;
    return qAgreement->field(QStringLiteral("idtypecontrat")).asInteger();
}

void TFAgreement::fetchServerDefaults()
{
    // A new agreement shows the columns' defaults; its id comes from the sequence
    // when it is posted.
    PgQuery defaults(qAgreement->connection());
    // Reads the default expressions of the table from the catalogue. Generated columns are left
    // out because they cannot be written, and expressions calling nextval because reading them
    // would use up sequence numbers.
    defaults.setSql(QStringLiteral(
        "SELECT a.attname, pg_get_expr(d.adbin, d.adrelid) AS expr FROM pg_attrdef d "
        "JOIN pg_attribute a ON a.attrelid=d.adrelid AND a.attnum=d.adnum "
        "WHERE d.adrelid=to_regclass('agreements') AND NOT a.attisdropped AND a.attgenerated<>'s' "
        "AND a.attname<>'idagreement' AND pg_get_expr(d.adbin, d.adrelid) NOT ILIKE '%nextval(%' ORDER BY a.attnum"));
    defaults.open();
    QStringList exprs;
    QStringList names;
    for (defaults.first(); !defaults.eof(); defaults.next()) {
        const QString name = defaults.field(0).asString();
        // Both lists grow together, so a skipped column is missing from the two of them.
        if (qAgreement->fieldIndex(name) < 0)
            continue;
        names << name;
        // The expressions come from the server's catalogue, not from a user.
        exprs << QStringLiteral("(%1) AS %2").arg(defaults.field(1).asString(),
                                                  qAgreement->connection()->quoteIdentifier(name));
    }
    // Without this check the statement below would be a SELECT with nothing to select.
    if (exprs.isEmpty())
        return;
    // The server evaluates the expressions in one statement. A default of true on isactive would
    // become (true) AS isactive, with the name quoted, and is then read back under that name.
    PgQuery values(qAgreement->connection());
    values.setSql(QStringLiteral("SELECT ") + exprs.join(QStringLiteral(", ")));
    values.open();
    for (const QString &name : std::as_const(names))
        qAgreement->setValue(name, values.field(name).value());
}

void TFAgreement::readActive()
{
    if (!cbActive)
        return;
    // Raised around setChecked, whose toggled signal would otherwise write the value straight back
    // into the record.
    m_readingActive = true;
    // An empty isactive counts as active; only a stored false shows the agreement as disabled.
    // Without a record the box is cleared.
    const bool active = qAgreement->isActive() && qAgreement->recordCount() > 0
                        && (qAgreement->field(QStringLiteral("isactive")).isNull()
                            || qAgreement->field(QStringLiteral("isactive")).asBool());
    cbActive->setChecked(active);
    // Set here as well because toggled is not emitted when the state stays the same, for instance
    // when only the language has changed.
    cbActive->setText(active ? ft(QStringLiteral("cbActive"), QStringLiteral("Caption"), "Actif")
                             : ft(QStringLiteral("cbActive"), QStringLiteral("CaptionOff"), "Désactivé"));
    cbActive->setEnabled(qAgreement->isActive() && qAgreement->recordCount() > 0);
    m_readingActive = false;
}

void TFAgreement::ApplyTypeLayout()
{
    // The dataset's listener may call this before the panes exist.
    if (!vgAgreement || !pcGeneral || !gAssignors)
        return;
    // Types 1 and 8 show the royalty pane, the row of the reversal contract and the tab of groups.
    // Other types show the actors pane, the ratios and the publishers tab. Type 7 belongs to the
    // second set, but also shows catOGC and hides the title, the subtitle and the client column.
    // Type 0, with no record, is laid out like the second set.
    const int type = TypeContrat();
    const bool royalty = isRoyaltyType(type);
    const bool society = type == 7;
    const bool publishing = !royalty;
    for (const char *row : {"idcountrygroup", "cancollectcamechshare", "preferredforusa", "catRatio"})
        vgAgreement->setRowVisible(QLatin1String(row), publishing);
    vgAgreement->setRowVisible(QStringLiteral("catOGC"), society);
    vgAgreement->setRowVisible(QStringLiteral("catReversement"), royalty);
    vgAgreement->setRowVisible(QStringLiteral("libelle"), !society);
    vgAgreement->setRowVisible(QStringLiteral("soustitre"), !society);
    gAssignors->setColumnVisible(QStringLiteral("idclient"), !society);
    pcGeneral->setCurrentWidget(royalty ? tsRoyalties : tsActors);
    pcMain->setTabVisible(pcMain->indexOf(tsPublishers), publishing);
    pcMain->setTabVisible(pcMain->indexOf(tsGroupsUsing), royalty);
    // The society of a society agreement must be chosen.
    const bool noSociety = society && qAgreement->field(QStringLiteral("idsprd")).isNull();
    // An empty style takes the red away again, so the mark disappears as soon as a society is
    // chosen.
    vgAgreement->setRowHeaderStyle(QStringLiteral("idsprd"), noSociety ? redBackgroundStyle() : kest::ui::CellStyle());
}

void TFAgreement::ApplyState()
{
    if (!BCreate)
        return;
    // During an insert the detail grids are disabled, since their rows need the id that posting
    // the agreement brings. The create button is shown only then, and BCreateClick calls this
    // again to unlock the grids.
    const bool inserting = qAgreement->state() == DatasetState::Insert;
    BCreate->setVisible(inserting);
    for (QWidget *grid : std::initializer_list<QWidget *>{vRoyalties, gAssignors, gAssignees, gPublishers,
                                                          gCreatorCmos, gGroupRestrictions})
        if (grid)
            grid->setEnabled(!inserting);
    const int id = IdAgreement();
    // Empty instead of 0 while the agreement has no id.
    LIdAgreement->setText(id > 0 ? QString::number(id) : QString());
    updateAssignorButtons();
}

// ---------------------------------------------------------------- drops

int TFAgreement::DropPublishers(const QString &field, const QVariantList &keys)
{
    // Only holder ids can become publishers, and they need a stored agreement to point to.
    // Returning -1 tells the drop handler that nothing here was meant for this grid.
    if (field.compare(QStringLiteral("idad"), Qt::CaseInsensitive) != 0 || IdAgreement() <= 0)
        return -1;
    const std::optional<QList<int>> ids = validIds(keys);
    if (!ids)
        return -1;
    kest::ui::WaitCursor wait;
    int added = 0;
    // All the dropped publishers or none: a refusal leaves the agreement as it was, told once.
    try {
        kest::db::DbTransaction tx(*qPublishers->connection());
        PgQuery count(qPublishers->connection());
        count.setSql(QStringLiteral("SELECT COUNT(*) AS nb FROM AgreementPublishers cas "
                                    "WHERE cas.idactor=:idad AND cas.idagreement=:idagreement"));
        PgQuery insert(qPublishers->connection());
        insert.setSql(QStringLiteral("INSERT INTO AgreementPublishers (idagreement,idactor) VALUES (:idagreement,:idad)"));
        // Publishers already linked are skipped. Dropping 5, 7 and 7 when 5 is already there
        // leaves 5 and 7 after validIds, inserts 7 and returns 1.
        for (int idad : *ids) {
            count.bind(QStringLiteral("idad"), idad);
            count.bind(QStringLiteral("idagreement"), IdAgreement());
            count.open();
            if (count.field(QStringLiteral("nb")).asInteger() != 0)
                continue;
            insert.bind(QStringLiteral("idagreement"), IdAgreement());
            insert.bind(QStringLiteral("idad"), idad);
            insert.execSql();
            ++added;
        }
        tx.commit();
    } catch (const std::exception &e) {
        // The counter may already be above 0 when a later insert is refused. Resetting it keeps
        // the result true to what was stored and avoids a needless refresh.
        added = 0;
        detail::showError(e);
    }
    if (added > 0)
        qPublishers->refresh();
    return added;
}

bool TFAgreement::DropGroups(const QString &field, const QVariantList &keys)
{
    // Accepts group ids only, and only for a stored agreement. Unlike DropPublishers it lets a
    // database error pass to its caller, where guarded shows it.
    if (field.compare(QStringLiteral("idgroupe"), Qt::CaseInsensitive) != 0 || IdAgreement() <= 0)
        return false;
    const std::optional<QList<int>> ids = validIds(keys);
    if (!ids)
        return false;
    // Happens when the dropped keys were all null: the drop is accepted, with nothing to insert.
    if (ids->isEmpty())
        return true;
    QStringList literal;
    // Ids 3 and 8 give the array literal {3,8}, which UNNEST turns into two rows. A single
    // statement thus adds them together, and ON CONFLICT skips those that violate a unique key.
    for (int id : *ids)
        literal << QString::number(id);
    kest::ui::WaitCursor wait;
    PgQuery insert(qGroupRestrictions->connection());
    // The ids are integers checked above; the array is their literal.
    insert.setSql(QStringLiteral("INSERT INTO AgreementsGroups (idAgreement,idgroupe) SELECT :idagreement,UNNEST('{")
                  + literal.join(QLatin1Char(',')) + QStringLiteral("}'::int[]) ON CONFLICT DO NOTHING;"));
    insert.bind(QStringLiteral("idagreement"), IdAgreement());
    insert.execSql();
    qGroupRestrictions->refresh();
    return true;
}

// Opens the group's own window through the form registered for idgroupe. A double click with no
// row focused does nothing.
void TFAgreement::GroupsUsingDoubleClick()
{
    const QVariant id = gGroupsUsing->focusedValue(QStringLiteral("idgroupe"));
    if (!kest::ui::isNull(id))
        kest::core::OpenRecordForm(QStringLiteral("idgroupe"), id);
}

// ---------------------------------------------------------------- buttons

void TFAgreement::BCreateClick()
{
    vgAgreement->setFocus(); // the open editor writes its value first
    if (detail::hasPendingEdits(qAgreement))
        qAgreement->post();
    // After the post the dataset has left the insert state, so this hides the button, shows the
    // new id and enables the detail grids. If the post throws, this line is not reached and the
    // form stays as it was.
    ApplyState();
}

void TFAgreement::BSaveClick()
{
    // Values still in open editors are not yet in the datasets, and the test for pending edits
    // below would miss them.
    for (DataGrid *g : std::initializer_list<DataGrid *>{vRoyalties, gAssignors, gAssignees, gPublishers,
                                                         gCreatorCmos, gGroupRestrictions})
        g->commitEdit();
    // The agreement first: the details need its id.
    for (PgQuery *q : {qAgreement, qCreatorCmos, qRoyalties, qAssignors, qAssignees, qGroupRestrictions, qPublishers})
        if (detail::hasPendingEdits(q))
            q->post();
    // Reached only when no post has thrown. Nothing is pending by then, so closing asks no
    // questions. What was posted before a refusal stays stored.
    close();
}

void TFAgreement::BCancelClick()
{
    // Editors are cancelled before the datasets, so that none writes its value back into a row
    // already restored.
    for (DataGrid *g : std::initializer_list<DataGrid *>{vRoyalties, gAssignors, gAssignees, gPublishers,
                                                         gCreatorCmos, gGroupRestrictions})
        g->cancelEdit();
    // Only pending edits are dropped; rows already posted, by a navigator for instance, stay as
    // stored. With nothing pending, closing asks no questions.
    for (PgQuery *q : {qAgreement, qRoyalties, qCreatorCmos, qAssignors, qAssignees, qGroupRestrictions, qPublishers})
        if (detail::hasPendingEdits(q))
            q->cancel();
    close();
}

// ---------------------------------------------------------------- show and close

void TFAgreement::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again each time the window is hidden and shown. Restoring on those would
    // throw away the place and layout the user has changed since.
    if (!m_shown) {
        m_shown = true;
        detail::guarded([this] { FormShow(); });
    }
}

void TFAgreement::FormShow()
{
    // Done at the first showing and not in the constructor, because the place is that of the MDI
    // sub-window, which wraps the form only after it is built.
    restorePlace();
    // The stored layout holds a grouping too: the condition stays the first one and
    // the user's choice of the description grouping holds over the layout's.
    vRoyalties->restoreLayout(LayoutKey());
    // Covers a layout without the condition as well as one that has it at another level. It is
    // removed and put back at level 0.
    if (vRoyalties->groupIndex(QStringLiteral("iddyncondition")) != 0) {
        vRoyalties->removeGroupField(QStringLiteral("iddyncondition"));
        vRoyalties->addGroupField(QStringLiteral("iddyncondition"), 0);
    }
    // When the layout already groups by description, it stays as restored, at the level stored.
    if (m_groupByDescription && vRoyalties->groupIndex(QStringLiteral("description")) < 0)
        vRoyalties->addGroupField(QStringLiteral("description"), 1);
    else if (!m_groupByDescription)
        vRoyalties->removeGroupField(QStringLiteral("description"));
    ApplyTypeLayout();
}

bool TFAgreement::FormCloseQuery()
{
    // The order here is the order of the questions. Each dataset with pending edits gets its own,
    // so the user can keep some changes and drop others.
    const struct {
        PgQuery *query;
        const char *name;
        const char *question;
    } datasets[] = {
        {qRoyalties, "AskSaveEditRoyalties", "Enregistrer les modifications apportées à ces reversements ?"},
        {qAssignors, "AskSaveEditAssignors", "Enregistrer les modifications apportées aux cédants ?"},
        {qAssignees, "AskSaveEditAssignees", "Enregistrer les modifications apportées aux cessionnaires ?"},
        {qAgreement, "AskSaveEditAgreement", "Enregistrer les modifications apportées à ce contrat ?"},
        {qCreatorCmos, "AskSaveEditCreatorCMOs", "Enregistrer les modifications apportées aux spécificités des créateurs ?"},
        {qGroupRestrictions, "AskSaveEditAgreementsGroups", "Enregistrer les modifications apportées à ce groupe ?"},
        {qPublishers, "Ask_SavePublishers", "Enregistrer les modifications apportées aux éditeurs liés ?"},
    };
    // Writes open editors into their datasets first, so that a value just typed is asked about
    // too.
    for (DataGrid *g : std::initializer_list<DataGrid *>{vRoyalties, gAssignors, gAssignees, gPublishers,
                                                         gCreatorCmos, gGroupRestrictions})
        g->commitEdit();
    bool canClose = true;
    for (const auto &d : datasets) {
        if (!detail::hasPendingEdits(d.query))
            continue;
        switch (Dialogs::confirm(agText(d.name, d.question), Dialogs::Buttons::YesNoCancel, QStringLiteral(" "),
                                 Dialogs::Icon::Warning, this)) {
        case Dialogs::Answer::Yes:
            // A refused post is shown; the dataset stays as it was and the window open.
            if (!detail::guarded([&] { d.query->post(); }))
                canClose = false;
            break;
        case Dialogs::Answer::No:
            // Takes effect at once: these edits are gone even when another answer keeps the window
            // open.
            d.query->cancel();
            break;
        default:
            canClose = false; // the other questions are still asked
            break;
        }
    }
    // One refusal or one cancel is enough to keep the window open, after the remaining questions
    // have been asked.
    return canClose;
}

void TFAgreement::closeEvent(QCloseEvent *event)
{
    // Once FormClose has succeeded, a further close event is accepted without asking and storing
    // again.
    if (m_closed) {
        event->accept();
        return;
    }
    // FormClose runs only when the datasets are settled, so nothing is stored for a window that
    // stays open.
    if (!FormCloseQuery() || !FormClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

// Stores layout, the two choices and the place together under one guard. An exception is shown and
// keeps the window open, so m_closed is set only after everything was stored.
bool TFAgreement::FormClose()
{
    const bool stored = detail::guarded([this] {
        vRoyalties->saveLayout(LayoutKey());
        kest::core::WriteUserConfigBool(vgVisibleValue(), RoyaltiesVGVisible);
        kest::core::WriteUserConfigBool(groupByDescriptionValue(), IsGroupedByDescription());
        storePlace();
    });
    if (!stored)
        return false;
    m_closed = true;
    return true;
}

// placeCarrier takes a non-const widget, hence the cast; it only looks at the parent.
QWidget *TFAgreement::placeWidget() const
{
    return kest::ui::placeCarrier(const_cast<TFAgreement *>(this));
}

void TFAgreement::restorePlace()
{
    // The result is not needed: when nothing is stored, or the document area rules the geometry,
    // the window keeps the place it has.
    kest::ui::restoreChildPlace(this, kest::core::RegistryPrefix + QLatin1Char('\\') + kFormName);
}

void TFAgreement::storePlace()
{
    kest::ui::saveChildPlace(this, kest::core::RegistryPrefix + QLatin1Char('\\') + kFormName);
}

// ---------------------------------------------------------------- texts

void TFAgreement::retranslate()
{
    // Runs once at the end of construction and again at each change of language, so it only
    // replaces texts and lists and adds nothing. A new visible text belongs here and not where its
    // widget is made.
    setWindowTitle(ft(kFormName, QStringLiteral("Caption"), "Fiche contrat"));
    // Categories and rows alike get their captions here. The key of ratioperf, for example, is
    // "@Agreement.VG_ratioperf".
    for (const GridRow &r : kRows)
        vgAgreement->setRowCaption(QLatin1String(r.name), agText((QByteArray("VG_") + r.name).constData(), r.caption));
    pcMain->setTabText(pcMain->indexOf(tsGeneralites), ft(QStringLiteral("tsGeneralites"), QStringLiteral("Caption"), "Généralités"));
    pcMain->setTabText(pcMain->indexOf(tsPublishers),
                       ft(QStringLiteral("tsPublishers"), QStringLiteral("Caption"), "Éditeurs liés au contrat"));
    pcMain->setTabText(pcMain->indexOf(tsGroupsUsing),
                       ft(QStringLiteral("tsGroupsUsing"), QStringLiteral("Caption"), "Utilisé par les groupes"));
    BCreate->setText(ft(QStringLiteral("BCreate"), QStringLiteral("Caption"), "Créer"));
    BCancel->setText(ft(QStringLiteral("BCancel"), QStringLiteral("Caption"), "Annuler les modifications"));
    BSave->setText(ft(QStringLiteral("BSave"), QStringLiteral("Caption"), "Enregistrer la fiche"));
    // The check box has two texts, and which one applies depends on the record.
    readActive();

    // The group boxes are kept in no member, so they are found by the object names given in
    // buildActorsPane.
    if (auto *b = findChild<QGroupBox *>(QStringLiteral("grpCreatorCmos")))
        b->setTitle(ft(QStringLiteral("grpCreatorCmos"), QStringLiteral("Caption"),
                       "Vous pouvez appliquer ici des restrictions quant aux créateurs acceptés/rejetés par ce contrat"));
    if (auto *b = findChild<QGroupBox *>(QStringLiteral("grpGroupRestrictions")))
        b->setTitle(ft(QStringLiteral("grpGroupRestrictions"), QStringLiteral("Caption"),
                       "Vous pouvez restreindre ce contrat à certains groupes d'œuvres"));
    // One text may serve several grids: Caption_IPI and Caption_IdActor each appear three times,
    // so a translation is needed only once.
    const struct {
        DataGrid *grid;
        const char *field;
        const char *name;
        const char *caption;
    } captions[] = {
        {gAssignors, "idactor", "Caption_Assignor", "Acteur cédant"},
        {gAssignors, "idclient", "Caption_AssignorClient", "Client cédant"},
        {gAssignors, "ipi", "Caption_IPI", "IPI"},
        {gAssignors, "idacteur", "Caption_IdActor", "idActeur"},
        {gAssignees, "idactor", "Caption_Assignee", "Acteur cessionnaire"},
        {gAssignees, "ipi", "Caption_IPI", "IPI"},
        {gAssignees, "idacteur", "Caption_IdActor", "idActeur"},
        {gPublishers, "idactor", "Caption_Publisher", "Éditeur"},
        {gPublishers, "ipi", "Caption_IPI", "IPI"},
        {gPublishers, "idacteur", "Caption_IdActor", "idActeur"},
        {gCreatorCmos, "idsprd", "Caption_Cmo", "OGC"},
        {gCreatorCmos, "include", "Caption_Include", "Inclus"},
        {gGroupRestrictions, "idgroupe", "Caption_Groups", "Groupes"},
        {gGroupsUsing, "nomgroupe", "Caption_GroupName", "Nom du groupe"},
        {gGroupsUsing, "nomtypegroupe", "Caption_GroupType", "Type de groupe"},
    };
    for (const auto &c : captions)
        c.grid->setColumnCaption(QLatin1String(c.field), agText(c.name, c.caption));

    // ---- royalty pane
    const struct {
        const char *field;
        const char *caption;
    } columns[] = {{"idstyle", "Style"}, {"description", "Description"}, {"idad", "Ayants droit"},
                   {"baseredevance", "BaseRedevance"}, {"iddyncondition", "Condition"}, {"ssd", "SSD"},
                   {"ssr", "SSR"}, {"controllingsoc", "Contrôlé par"},
                   {"copyrightratesforsplit", "CopyrightRatesForSplit"}};
    for (const auto &c : columns)
        vRoyalties->setColumnCaption(QLatin1String(c.field), agText((QByteArray("Caption_") + c.field).constData(), c.caption));
    // The master rates have an empty grid caption: their columns keep the field name, while the
    // vertical grid still gets its own caption for them.
    forEachRate([this](const Rate &r) {
        if (*r.caption)
            vRoyalties->setColumnCaption(QLatin1String(r.field),
                                         agText((QByteArray("Caption_") + r.field).constData(), r.caption));
        vgRoyalties->setRowCaption(QLatin1String(r.field), agText((QByteArray("VG_") + r.field).constData(), r.vgCaption));
    });
    vRoyalties->setBandCaption(QStringLiteral("bandDomestic"), agText("Band_Domestic", "Reversements sur droits domestiques"));
    vRoyalties->setBandCaption(QStringLiteral("bandForeign"), agText("Band_Foreign", "Droits étrangers"));
    vRoyalties->setBandCaption(QStringLiteral("bandOther"), agText("Band_Other", "Autres droits"));
    vRoyalties->setBandCaption(QStringLiteral("bandMaster"), agText("Band_Master", "Droits master"));
    vRoyalties->setBandCaption(QStringLiteral("bandConditions"), agText("Band_Conditions", "Conditions"));
    const struct {
        const char *row;
        const char *caption;
    } rows[] = {{"idad", "Ayant droit"}, {"iddyncondition", "Condition"}, {"description", "Description"},
                {"baseredevance", "Base de redevance"}, {"controllingsoc", "Contrôlé par"},
                {"copyrightratesforsplit", "Clé de partage copyright"}, {"catSubStatements", "Sous-décomptes"},
                {"ssd", "Donneur (ssd)"}, {"ssr", "Receveur (ssr)"}, {"catDomestic", "Droits domestiques"},
                {"catForeign", "Droits étrangers"}, {"catOther", "Autres"}, {"catMaster", "Droits master"}};
    for (const auto &r : rows)
        vgRoyalties->setRowCaption(QLatin1String(r.row), agText((QByteArray("VG_") + r.row).constData(), r.caption));

    // The split keys name the copyright shares they stand for, in the current language.
    kest::ui::EditProperties split = vRoyalties->columnDef(QStringLiteral("copyrightratesforsplit")).edit;
    QList<kest::ui::LookupItem> keys;
    // The stored value is k, from 1 to 10. The two tables are counted differently: ShareKindKeys
    // is read at k and kShareCaptions at k - 1, so k = 1 pairs ShareKindKeys[1] with
    // kShareCaptions[0].
    for (int k = 1; k <= 10; ++k)
        keys.append({k, LangText(QStringLiteral("@GlobalResourceStrings.") + kest::core::ShareKindKeys[size_t(k)],
                                 QString::fromUtf8(detail::kShareCaptions[k - 1].french))});
    split.kind = K::Lookup;
    split.lookup = kest::ui::LookupList::fromItems(keys);
    split.clearOnDelete = true;
    // Given to both grids, so that the list of keys and its language are the same in each.
    vRoyalties->setColumnEdit(QStringLiteral("copyrightratesforsplit"), split);
    vgRoyalties->setRowEdit(QStringLiteral("copyrightratesforsplit"), split);

    // Works on a copy of the footer items, which is why the list is set again after the loop.
    QList<kest::ui::SummaryItem> sums = vRoyalties->footerSummaries();
    for (kest::ui::SummaryItem &s : sums) {
        // Picks out the two labels made in setupRoyaltyGrid by kind and field, and leaves the sums
        // alone. The line tells them apart: 0 is the plain total, 1 the total weighted by the
        // base.
        if (s.kind != kest::ui::SummaryKind::Custom || s.field != u"idad")
            continue;
        s = kest::ui::SummaryItem::label(QStringLiteral("idad"),
                                         s.line == 0 ? agText("Caption_TotalRates", "Total taux")
                                                     : agText("Caption_TotalRatesBase", "Total taux x Base redevance"),
                                         s.line);
    }
    vRoyalties->setFooterSummaries(sums);

    GridNavigator *nav = vRoyalties->navigator();
    nav->setButtonHint(GridNavigator::Insert, agText("Hint_Insert", "Ajouter un ayant droit"));
    nav->setButtonHint(GridNavigator::Delete, agText("Hint_Delete", "Supprimer l'ayant droit sélectionné"));
    nav->setButtonHint(GridNavigator::Post, agText("Hint_Post", "Valider"));
    nav->setButtonHint(GridNavigator::Cancel, agText("Hint_Cancel", "Annuler la saisie"));
    // These numbers are assigned in setupRoyaltyGrid, which therefore has to run before the first
    // call.
    nav->setButtonHint(NavBtn_Duplicate, agText("Hint_Duplicate", "Dupliquer la ligne en cours"));
    nav->setButtonHint(NavBtn_Columns, agText("Hint_Columns", "Colonnes"));
    lgRoyaltiesButton0->setToolTip(agText("Hint_GroupByDescriptions", "Group by descriptions"));
    lgRoyaltiesButtonHideVGrid->setToolTip(agText("Hint_HideVGrid", "Cacher la grille verticaale"));
    lgRoyaltiesButtonShowVGrid->setToolTip(agText("Hint_ShowVGrid", "Montrer la grille verticale"));
}

// ---------------------------------------------------------------- registration

void InitAgreementUnit()
{
    // Lets OpenRecordForm reach this window by the field name alone, without knowing its class.
    kest::core::RegisterRecordForm(QStringLiteral("idagreement"), [](int id) -> QWidget * {
        TFAgreement *w = TFAgreement::Create(nullptr, id);
        // The query for id -1 is opened first and the row appended afterwards, which puts the
        // dataset in the insert state, fills in the server's defaults and, through the listener,
        // shows the create button.
        if (id == -1)
            detail::guarded([w] { w->qAgreement->append(); });
        return w;
    });
}

} // namespace kest::records
