/*
 * Shows and edits the royalty rates of one work: its own rows in an editable grid or, when it has
 * none, the rows of its linked agreements in a read-only grid. SetUniqueId stores the work,
 * Instanciate opens the lookups and loads, LoadRows settles modeisreadonly, and ApplyMode then
 * shows the matching grid. Grid columns need an open query, so ensureGrids builds them after the
 * first load. bindVerticalGrid keeps the side panel on the focused row of the grid in use. Copying
 * and duplicating run SQL directly on the table, then read the rows again.
 */
#include "records/frameFicheOeuvreRoyalties.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/VerticalGrid.h"
#include "records/RecordGrids_p.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace kest::records {

using kest::db::PgQuery;
using kest::ui::BandedGrid;
using kest::ui::ColumnDef;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;
using kest::ui::VerticalGrid;

namespace {

const QString kFrameName = QStringLiteral("frmFicheOeuvreRoyalties");
const QString kRateFormat = QStringLiteral("0.00 %");

// Builds the full text key from a short name, so "Hint_Insert" becomes
// "@frameFicheOeuvreRoyalties.Hint_Insert". The French text is decoded as UTF-8 because it carries
// accents, while the name must stay plain Latin-1.
QString rtText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameFicheOeuvreRoyalties.") + QLatin1String(name), QString::fromUtf8(french));
}

// One rate column of royaltiesad. The four tables below drive the grid columns, the bands, the
// captions and the list of fields copied from a holder's defaults, so a rate added here reaches
// all of those.
struct Rate {
    const char *field;
    const char *caption;   // grid
    const char *vgCaption; // vertical grid
};

// The vertical grid does not follow this table for its rows: it lists the local rates by hand and
// puts qpetranger under the foreign category. A rate added here needs a row there too.
const Rate kDomestic[] = {{"qpdep", "DEP", "DEP"},           {"qpdrm", "DRM", "DRM"},
                          {"qpphono", "Phono", "Phono"},     {"qpdivers", "Divers", "Divers"},
                          {"qpetranger", "Étranger", "Étranger"}, {"qppartitions", "Partitions", "Partitions"},
                          {"qprecueils", "Recueils", "Recueils"}, {"qplicences", "Licences", "Licences"}};
const Rate kForeign[] = {{"qpetdep", "ETDEP", "qpEtdep"},           {"qpetdrm", "ETDRM", "qpEtdrm"},
                         {"qpetphono", "ETPhono", "qpEtphono"},     {"qpetdivers", "ETDivers", "qpEtdivers"},
                         {"qpetpartitions", "ETPartitions", "qpEtpartitions"},
                         {"qpetrecueils", "ETRecueils", "qpEtrecueils"}, {"qpetlicences", "ETLicences", "qpEtlicences"}};
const Rate kOther[] = {{"qpautre1", "Autre 1", "qpAutre1"}, {"qpautre2", "Autre 2", "qpAutre2"},
                       {"qpautre3", "Autre 3", "qpAutre3"}, {"qpautre4", "Autre 4", "qpAutre4"},
                       {"qpautre5", "Autre 5", "qpAutre5"}};
const Rate kMaster[] = {{"qpmaster", "qpmaster", "Master"}, {"qpvoisins", "qpvoisins", "Voisins"}};

// The agreements linked to the work through its groups that the tab shows and copies:
// active royalty agreements (types 1 and 8), each once, at the highest level found
// among them. Shown and copied rows must be the same rows.
const char *const kShownAgreements =
    "WITH linked AS ("
    "SELECT DISTINCT a.idagreement, a.etage FROM oegroupes og "
    "JOIN groupes g ON g.idgroupe=og.idgroupe "
    "JOIN agreements a ON a.idagreement=g.idagreement "
    "WHERE og.idoeu=:idoeu AND a.isactive IS TRUE AND a.idtypecontrat IN (1,8)), "
    "shown AS (SELECT idagreement FROM linked "
    "WHERE etage IS NOT DISTINCT FROM (SELECT MAX(etage) FROM linked)) ";

} // namespace

// Built once, on the first call, in the order domestic (8), foreign (7), other (5), master (2), 22
// names in all. setupGrid relies on this order when it takes the first 20 for the footer, so
// master rates must stay last.
const QStringList &TfrmFicheOeuvreRoyalties::RateFields()
{
    static const QStringList fields = [] {
        QStringList out;
        for (const Rate &r : kDomestic)
            out << QString::fromLatin1(r.field);
        for (const Rate &r : kForeign)
            out << QString::fromLatin1(r.field);
        for (const Rate &r : kOther)
            out << QString::fromLatin1(r.field);
        for (const Rate &r : kMaster)
            out << QString::fromLatin1(r.field);
        return out;
    }();
    return fields;
}

// ---------------------------------------------------------------- own rows model

/// The work's own rows: empty texts are stored as NULL, and choosing a rights holder
/// takes over the holder's default rates.
class RoyaltyRowsModel : public kest::db::DatasetModel
{
public:
    RoyaltyRowsModel(PgQuery *query, TfrmFicheOeuvreRoyalties *frame)
        : DatasetModel(query, frame)
        , m_frame(frame)
    {
    }

    // Both the grid and the vertical grid edit through this model, so the two rules below hold
    // wherever the value was typed.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        // Columns past the last field of the query have no field definition, and reading one would
        // run off the end of fields().
        if (!index.isValid() || index.column() >= query()->fieldCount())
            return false;
        const kest::db::FieldDef &field = query()->fields()[size_t(index.column())];
        QVariant v = value;
        // Only a text field that receives an empty string is turned into NULL. This matters for
        // description, whose list of known values leaves out NULL but would show an empty text as
        // an entry.
        if (role == Qt::EditRole && field.type == kest::db::FieldType::Text && v.typeId() == QMetaType::QString
            && v.toString().isEmpty())
            v = QVariant();
        // The holder is stored before its defaults are fetched, because ApplyHolderDefaults does
        // nothing unless the query already has a pending edit to write the rates into.
        if (!DatasetModel::setData(index, v, role))
            return false;
        // A cleared holder takes nothing over: there is no holder to read.
        if (field.name.compare(QStringLiteral("idad"), Qt::CaseInsensitive) == 0 && !kest::ui::isNull(v)
            && role == Qt::EditRole) {
            // When the defaults cannot be read the method reports false, although the holder
            // itself has already been set on the row.
            if (!detail::guarded([this, v] { m_frame->ApplyHolderDefaults(v); }))
                return false;
        }
        return true;
    }

private:
    TfrmFicheOeuvreRoyalties *m_frame;
};

// ---------------------------------------------------------------- frame

TfrmFicheOeuvreRoyalties::TfrmFicheOeuvreRoyalties(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(kFrameName);
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;

    // The work's own rows. The query joins nothing, so each row maps to one row of royaltiesad,
    // identified by idroyalty when it is written back.
    qRoyalties = new PgQuery(cnx);
    qRoyalties->setSql(QStringLiteral("SELECT rad.* FROM royaltiesad rad WHERE rad.idoeu=:idoeu ORDER BY rad.idroyalty"));
    qRoyalties->setUpdatingTable(QStringLiteral("royaltiesad"));
    qRoyalties->setKeyFields({QStringLiteral("idroyalty")});
    // A new row must carry the work's id, or the WHERE clause would not find it at the next read.
    // The lambda reads idoeu when the row is created, so it follows a later SetUniqueId.
    qRoyalties->onNewRecord = [this](PgQuery &q) { q.setValue(QStringLiteral("idoeu"), idoeu); };
    // A description typed for the first time has to show up in the drop-down list of the next row.
    // The list is opened only when the tab is editable, hence the check.
    qRoyalties->afterPost = [this](PgQuery &) {
        if (qDescriptions->isActive())
            qDescriptions->refresh();
    };
    m_model = new RoyaltyRowsModel(qRoyalties, this);
    dsRoyalties = m_model;
    connect(m_model, &kest::db::DatasetModel::postFailed, this, [](const QString &m) { Dialogs::error(m); });

    // The agreements' rows. IS NOT DISTINCT FROM in the shared prefix also matches NULL: with
    // levels 1, 2 and 2 the two agreements at 2 are shown, and when no agreement has a level, all
    // of them are. The CASE avoids a NULL name, since joining a text with a NULL date gives NULL;
    // the period is added only when both dates are known.
    qRoyaltiesContrats = new PgQuery(cnx);
    qRoyaltiesContrats->setSql(QString::fromLatin1(kShownAgreements) + QStringLiteral(
        "SELECT rad.*, a.libelle || CASE WHEN a.datemin IS NULL OR a.datemax IS NULL THEN '' "
        "ELSE ' (' || a.datemin || ' → ' || a.datemax || ')' END AS nomcontrat "
        "FROM royaltiesad rad JOIN shown ON shown.idagreement=rad.idagreement "
        "JOIN agreements a ON a.idagreement=rad.idagreement ORDER BY nomcontrat, rad.idroyalty"));
    dsRoyaltiesContrats = new kest::db::DatasetModel(qRoyaltiesContrats, this);
    dsRoyaltiesContrats->setEditable(false);

    // The descriptions already used on this work, offered as choices in the editable grid.
    qDescriptions = new PgQuery(cnx);
    qDescriptions->setSql(QStringLiteral("SELECT DISTINCT description FROM royaltiesad "
                                         "WHERE idoeu=:idoeu AND description IS NOT NULL ORDER BY description"));
    dsDescriptions = new kest::db::DatasetModel(qDescriptions, this);
    dsDescriptions->setEditable(false);
    qStyles = new PgQuery(cnx);
    qStyles->setSql(QStringLiteral("SELECT idstyle,libelle FROM styles ORDER BY libelle"));
    dsStyles = new kest::db::DatasetModel(qStyles, this);
    dsStyles->setEditable(false);

    // These three queries belong to the data module and are shared with it. The frame owns only
    // the models around them, so the destructor deletes the models and leaves the queries alone.
    m_holders = new kest::db::DatasetModel(kest::core::DM->qluAdRoy, this);
    m_holders->setEditable(false);
    m_companies = new kest::db::DatasetModel(kest::core::DM->qSocietes, this);
    m_companies->setEditable(false);
    m_conditions = new kest::db::DatasetModel(kest::core::DM->qDynConditionsRights, this);
    m_conditions->setEditable(false);

    gRoyalties = new BandedGrid;
    gRoyalties->setObjectName(QStringLiteral("gRoyalties"));
    gRoyalties->setModel(dsRoyalties);
    gRoyalties->setKeyField(QStringLiteral("idroyalty"));
    gRoyaltiesContrats = new BandedGrid;
    gRoyaltiesContrats->setObjectName(QStringLiteral("gRoyaltiesContrats"));
    gRoyaltiesContrats->setModel(dsRoyaltiesContrats);
    gRoyaltiesContrats->setKeyField(QStringLiteral("idroyalty"));
    gRoyaltiesContrats->setEditable(false);
    gRoyaltiesContrats->setContentBackground(detail::yellowBackground());
    // The index comes from the view, so its row counts group headers as well as records.
    // ContratsGroupDoubleClick works with that numbering.
    connect(gRoyaltiesContrats->view(), &QTableView::doubleClicked, this,
            [this](const QModelIndex &index) { detail::guarded([&] { ContratsGroupDoubleClick(index.row()); }); });

    vgRoyalty = new VerticalGrid;
    vgRoyalty->setObjectName(QStringLiteral("vgRoyalty"));
    vgRoyalty->setRowHeaderWidth(150);

    // The warning bar stands above the grids and is visible only while agreement rows are shown.
    // Its two buttons are the ways out of that state: start with an empty list, or copy the
    // agreements' rows.
    lgWarning = new QWidget;
    lgWarning->setObjectName(QStringLiteral("lgWarning"));
    lWarning = new QLabel;
    lWarning->setObjectName(QStringLiteral("lWarning"));
    lWarning->setWordWrap(true);
    bDefineOwn = new QPushButton;
    bDefineOwn->setObjectName(QStringLiteral("bDefineOwn"));
    bCopyFromAgreements = new QPushButton;
    bCopyFromAgreements->setObjectName(QStringLiteral("bCopyFromAgreements"));
    auto *wl = new QHBoxLayout(lgWarning);
    wl->setContentsMargins(4, 2, 4, 2);
    wl->addWidget(lWarning, 1);
    wl->addWidget(bDefineOwn);
    wl->addWidget(bCopyFromAgreements);
    connect(bDefineOwn, &QPushButton::clicked, this, [this] { detail::guarded([this] { DefineOwnClick(); }); });
    connect(bCopyFromAgreements, &QPushButton::clicked, this,
            [this] { detail::guarded([this] { CopyFromAgreementsClick(); }); });

    // Both grids live in one stack, so ApplyMode can swap them without touching the splitter or
    // its sizes.
    m_pages = new QStackedWidget;
    m_pages->addWidget(gRoyalties);
    m_pages->addWidget(gRoyaltiesContrats);
    Splitter = new QSplitter(Qt::Horizontal);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->addWidget(m_pages);
    Splitter->addWidget(vgRoyalty);
    Splitter->setStretchFactor(0, 1);
    Splitter->setSizes({600, 220});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lgWarning);
    layout->addWidget(Splitter, 1);
    lgWarning->hide();

    // All standard buttons are hidden first and five are shown again, so the navigator holds only
    // the actions that make sense here.
    GridNavigator *nav = gRoyalties->navigator();
    for (int b = 0; b < GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, false);
    for (int b : {int(GridNavigator::Insert), int(GridNavigator::Delete), int(GridNavigator::Post),
                  int(GridNavigator::Cancel), int(GridNavigator::Refresh)})
        nav->setButtonVisible(b, true);
    // Custom buttons are numbered from FirstCustom on, and the click handler compares against
    // these stored numbers. Their hints are passed as functions, which is why retranslate sets
    // hints for standard buttons only.
    NavBtn_Duplicate = GridNavigator::FirstCustom + nav->addButton([] { return rtText("Hint_Duplicate", "Dupliquer cet ayant droit"); }, 46);
    NavBtn_Columns = GridNavigator::FirstCustom + nav->addButton([] { return rtText("Hint_Columns", "Colonnes..."); }, 7);
    // The conditions are shared data that may have changed elsewhere, so they are read again
    // before the rows that refer to them. HandleRefresh then also decides the mode anew: once the
    // last own row is gone, the agreements' rows come back.
    detail::bindNavigator(gRoyalties, dsRoyalties, [this] {
        if (kest::core::DM->qDynConditionsRights->isActive())
            kest::core::DM->qDynConditionsRights->refresh();
        else
            kest::core::DM->qDynConditionsRights->open();
        HandleRefresh();
    });
    // Replaces the default insertion, as a row can be appended only once the query has been opened
    // by LoadRows.
    nav->setStandardAction(GridNavigator::Insert, [this] {
        detail::guarded([this] {
            if (qRoyalties->isActive())
                gRoyalties->appendRecord();
        });
    });
    // Setting done marks the click as handled. It stays untouched for the standard buttons, which
    // keep their usual action.
    nav->setClickHandler([this](int button, bool &done) {
        if (button == NavBtn_Duplicate) {
            DuplicateClick();
            done = true;
        } else if (button == NavBtn_Columns) {
            ColumnsClick();
            done = true;
        }
    });
    nav->show();

    // The grids get their columns once their queries have opened (see ensureGrids).
    setupVerticalGrid();
    // Both grids report here. bindVerticalGrid picks the grid by the current mode and not by the
    // sender, so a signal from the hidden grid does no harm to the panel.
    connect(gRoyalties, &kest::ui::DataGrid::focusedRowChanged, this, [this](int) { bindVerticalGrid(); });
    connect(gRoyaltiesContrats, &kest::ui::DataGrid::focusedRowChanged, this, [this](int) { bindVerticalGrid(); });

    // At this point the grids have no columns, so only the warning bar, the vertical grid and the
    // navigator get their texts. ensureGrids calls retranslate again for the columns.
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

// Views go first, then the models they show, then the queries the models read. Left to Qt, the
// child widgets would be destroyed after this body, when the queries beneath them were already
// gone.
TfrmFicheOeuvreRoyalties::~TfrmFicheOeuvreRoyalties()
{
    delete gRoyalties;
    gRoyalties = nullptr;
    delete gRoyaltiesContrats;
    gRoyaltiesContrats = nullptr;
    delete vgRoyalty;
    vgRoyalty = nullptr;
    delete m_model;
    delete dsRoyaltiesContrats;
    delete dsDescriptions;
    delete dsStyles;
    delete m_holders;
    delete m_companies;
    delete m_conditions;
    delete qRoyalties;
    delete qRoyaltiesContrats;
    delete qDescriptions;
    delete qStyles;
}

// One key serves both grids: the own grid writes and reads it, the agreements' grid only reads it.
// Both therefore open with the layout the user last left on the own rows.
QString TfrmFicheOeuvreRoyalties::LayoutKey()
{
    return kest::core::RegistryPrefix + QStringLiteral("\\RoyaltiesFrame7\\groyalties");
}

// Builds columns, bands and grouping for either grid. The read-only one gets the extra nomcontrat
// column and leaves early; the editable one goes on to receive the footer totals and the row
// styles.
void TfrmFicheOeuvreRoyalties::setupGrid(BandedGrid *grid, bool readOnly)
{
    // Falls back to the field name as caption. Most of these are replaced by retranslate, which
    // ensureGrids runs right after this method.
    auto def = [](const QString &field, const QString &caption = {}) {
        ColumnDef d;
        d.field = field;
        d.caption = caption.isEmpty() ? field : caption;
        return d;
    };
    auto rate = [&def](const Rate &r) {
        ColumnDef d = def(QString::fromLatin1(r.field), QString::fromUtf8(r.caption));
        d.edit.kind = kest::ui::EditorKind::Number;
        d.edit.displayFormat = kRateFormat;
        d.width = 74;
        return d;
    };

    QList<ColumnDef> defs;
    auto lookup = [this, &def, readOnly](const char *field) {
        ColumnDef d = def(QString::fromLatin1(field));
        d.edit = lookupEdit(d.field, readOnly);
        return d;
    };
    ColumnDef style = lookup("idstyle");
    style.visible = false;
    ColumnDef description = lookup("description");
    description.width = 120;
    ColumnDef holder = lookup("idad");
    holder.width = 170;
    ColumnDef base = def(QStringLiteral("baseredevance"));
    base.edit.kind = kest::ui::EditorKind::Number;
    base.edit.displayFormat = kRateFormat;
    // Hidden but still needed: it is the grid's key field, and focusedId and reReadOwn find rows
    // through it.
    ColumnDef id = def(QStringLiteral("idroyalty"));
    id.visible = false;
    ColumnDef agreement = def(QStringLiteral("idagreement"));
    agreement.visible = false;
    ColumnDef ssd = def(QStringLiteral("ssd"));
    ssd.edit.maxLength = 1;
    ColumnDef ssr = def(QStringLiteral("ssr"));
    ssr.edit.maxLength = 1;
    ColumnDef company = lookup("controllingsoc");
    ColumnDef condition = lookup("iddyncondition");
    ColumnDef split = lookup("copyrightratesforsplit");

    // The fixed band names its fields separately from defs, so a column added to one list has to
    // be added to the other.
    QStringList fixed{QStringLiteral("idstyle"), QStringLiteral("description"), QStringLiteral("idad"),
                      QStringLiteral("baseredevance"), QStringLiteral("idroyalty")};
    defs << style << description << holder << base << id;
    // nomcontrat exists only in the agreements' query. The column is hidden because its value
    // already serves as the outer group heading.
    if (readOnly) {
        ColumnDef name = def(QStringLiteral("nomcontrat"));
        name.visible = false;
        defs << name;
        fixed << QStringLiteral("nomcontrat");
    }
    defs << agreement << ssd << ssr;
    fixed << QStringLiteral("idagreement") << QStringLiteral("ssd") << QStringLiteral("ssr");

    QList<BandedGrid::Band> bands;
    bands.append({QStringLiteral("bandFixed"), QString(), fixed, true});
    // Adds each rate to the column list and to its band in one pass, so the two cannot drift
    // apart. The visible flag applies to the whole band, which is how the master rates start out
    // hidden.
    auto addBand = [&](const QString &name, const Rate *begin, const Rate *end, bool visible) {
        BandedGrid::Band band{name, QString(), {}, visible};
        for (const Rate *r = begin; r != end; ++r) {
            defs << rate(*r);
            band.fields << QString::fromLatin1(r->field);
        }
        bands.append(band);
    };
    addBand(QStringLiteral("bandDomestic"), std::begin(kDomestic), std::end(kDomestic), true);
    addBand(QStringLiteral("bandForeign"), std::begin(kForeign), std::end(kForeign), true);
    addBand(QStringLiteral("bandOther"), std::begin(kOther), std::end(kOther), true);
    addBand(QStringLiteral("bandMaster"), std::begin(kMaster), std::end(kMaster), false);
    defs << company << condition << split;
    bands.append({QStringLiteral("bandConditions"), QString(),
                  {QStringLiteral("controllingsoc"), QStringLiteral("iddyncondition"),
                   QStringLiteral("copyrightratesforsplit")},
                  true});
    // Bookkeeping fields of the table. They are defined as hidden columns and belong to no band.
    for (const char *f : {"idoeu", "idimport", "idthirdparty", "creator", "created"}) {
        ColumnDef d = def(QString::fromLatin1(f));
        d.visible = false;
        defs << d;
    }
    grid->setColumns(defs, true);
    grid->setBands(bands);

    if (readOnly) {
        // Agreement first, then condition. ContratsGroupDoubleClick counts on level 0 being the
        // agreement.
        grid->setGroupFields({QStringLiteral("nomcontrat"), QStringLiteral("iddyncondition")});
        return;
    }
    grid->setEditable(true);
    grid->setFooterVisible(true);
    grid->setGroupFields({QStringLiteral("iddyncondition")});

    QList<kest::ui::SummaryItem> sums;
    // The labels are read as the footer is drawn, so that they follow the language.
    kest::ui::SummaryItem totalRates = kest::ui::SummaryItem::label(QStringLiteral("idad"), {}, 0);
    totalRates.custom = [](const QAbstractItemModel *, const QList<int> &) {
        return QVariant(rtText("Caption_TotalRates", "Total taux"));
    };
    kest::ui::SummaryItem totalRatesBase = kest::ui::SummaryItem::label(QStringLiteral("idad"), {}, 1);
    totalRatesBase.custom = [](const QAbstractItemModel *, const QList<int> &) {
        return QVariant(rtText("Caption_TotalRatesBase", "Total taux x BaseRedevance"));
    };
    sums << totalRates << totalRatesBase;
    const auto rule = kest::ui::targetRule(100, 1, detail::redStyle(), detail::orangeStyle());
    // The first 20 names are the domestic, foreign and other rates (8 + 7 + 5). The two master
    // rates at the end of RateFields get no totals.
    for (const QString &field : RateFields().mid(0, 20)) {
        kest::ui::SummaryItem plain = kest::ui::SummaryItem::sum(field, kRateFormat);
        plain.line = 0;
        plain.style = rule;
        kest::ui::SummaryItem weighted = kest::ui::SummaryItem::sum(field, kRateFormat);
        weighted.line = 1;
        weighted.style = rule;
        // Gives one row's share of the weighted total: a rate of 50 on a base of 80 counts as 50 *
        // 80 / 100 = 40. A row without a rate or without a base yields no value and stays out of
        // the sum. Columns are looked up by name on each call, so the lambda does not depend on
        // their position.
        weighted.rowValue = [field](const QAbstractItemModel *model, int row) -> std::optional<double> {
            const int rc = kest::ui::fieldColumn(model, field);
            const int bc = kest::ui::fieldColumn(model, QStringLiteral("baseredevance"));
            if (rc < 0 || bc < 0)
                return std::nullopt;
            const std::optional<double> r = kest::ui::toNumber(model->data(model->index(row, rc), Qt::EditRole));
            const std::optional<double> b = kest::ui::toNumber(model->data(model->index(row, bc), Qt::EditRole));
            if (!r || !b)
                return std::nullopt;
            return *r * *b / 100.0;
        };
        sums << plain << weighted;
    }
    grid->setFooterSummaries(sums);
    // Colours a row after the style chosen in its idstyle field. The data module is checked on
    // each call because this runs whenever rows are drawn, not only while the frame is being
    // built.
    grid->setRowStyle([](const QAbstractItemModel *model, int row) -> std::optional<kest::ui::CellStyle> {
        const int c = kest::ui::fieldColumn(model, QStringLiteral("idstyle"));
        if (c < 0 || !kest::core::DM)
            return std::nullopt;
        const QVariant v = model->data(model->index(row, c), Qt::EditRole);
        if (kest::ui::isNull(v))
            return std::nullopt;
        std::optional<kest::ui::CellStyle> found;
        for (const kest::core::UserStyle &s : kest::core::DM->UserStyles) {
            // idstyle holds the tag of a user style, not its position in the list.
            if (s.tag != v.toInt())
                continue;
            kest::ui::CellStyle style;
            // A colour that was never set leaves the cell's normal one in place, whereas bold and
            // italic are taken over as they are.
            if (s.textColor.isValid())
                style.textColor = detail::colorFromStored(s.textColor.toInt());
            if (s.backgroundColor.isValid())
                style.backgroundColor = detail::colorFromStored(s.backgroundColor.toInt());
            style.bold = s.bold;
            style.italic = s.italic;
            found = style; // with several styles of the tag the last one wins
        }
        return found;
    });
}

// Builds the side panel, which shows one record with a field per line. It runs in the constructor
// because its rows have fixed names and, unlike the grid columns, do not wait for an open query.
void TfrmFicheOeuvreRoyalties::setupVerticalGrid()
{
    // The row name doubles as the field name and as a temporary caption. retranslate later finds
    // the row by that same name.
    auto row = [this](const QString &name, const QString &parent = {}) {
        VerticalGrid::Row r;
        r.name = name;
        r.field = name;
        r.caption = name;
        if (RateFields().contains(name) || name == u"baseredevance") {
            r.edit.kind = kest::ui::EditorKind::Number;
            r.edit.displayFormat = kRateFormat;
        }
        vgRoyalty->addRow(r, parent);
    };
    vgRoyalty->beginUpdate();
    for (const char *f : {"idad", "iddyncondition", "baseredevance", "controllingsoc", "copyrightratesforsplit"})
        row(QString::fromLatin1(f));
    // A category must exist before rows are added under it. Its name is also what
    // applySubStatements uses to hide ssd and ssr together.
    vgRoyalty->addCategory(QStringLiteral("catSubStatements"), QString());
    row(QStringLiteral("ssd"), QStringLiteral("catSubStatements"));
    row(QStringLiteral("ssr"), QStringLiteral("catSubStatements"));
    vgRoyalty->addCategory(QStringLiteral("catLocal"), QString());
    // Seven of the eight domestic rates, in an order of their own; the eighth, qpetranger, opens
    // the foreign category below.
    for (const char *f : {"qpdep", "qpdrm", "qpphono", "qpdivers", "qplicences", "qprecueils", "qppartitions"})
        row(QString::fromLatin1(f), QStringLiteral("catLocal"));
    vgRoyalty->addCategory(QStringLiteral("catForeign"), QString());
    row(QStringLiteral("qpetranger"), QStringLiteral("catForeign"));
    for (const Rate &r : kForeign)
        row(QString::fromLatin1(r.field), QStringLiteral("catForeign"));
    vgRoyalty->addCategory(QStringLiteral("catOther"), QString());
    for (const Rate &r : kOther)
        row(QString::fromLatin1(r.field), QStringLiteral("catOther"));
    vgRoyalty->addCategory(QStringLiteral("catMaster"), QString());
    for (const Rate &r : kMaster)
        row(QString::fromLatin1(r.field), QStringLiteral("catMaster"));

    // These rows were added with the default editor and now get the same lookups as the grid
    // columns, so a value is chosen the same way in both places.
    for (const char *f : {"idad", "iddyncondition", "controllingsoc", "copyrightratesforsplit"}) {
        const QString field = QString::fromLatin1(f);
        vgRoyalty->setRowEdit(field, lookupEdit(field, false));
    }
    vgRoyalty->endUpdate();
}

// Runs from the constructor, at each language change, and from ensureGrids whenever a grid has
// just received its columns. It must therefore cope with grids that are still empty.
void TfrmFicheOeuvreRoyalties::retranslate()
{
    lWarning->setText(
        rtText("Caption_Warning",
               "ATTENTION : les données affichées sont celles des contrats liés à l'œuvre via les groupes"));
    bDefineOwn->setText(rtText("Caption_DefineOwn", "Définir des royalties spécifiques à cette œuvre"));
    bCopyFromAgreements->setText(rtText("Caption_CopyFromAgreements", "Recopier les royalties depuis le(s) contrat(s)"));

    for (BandedGrid *g : {gRoyalties, gRoyaltiesContrats}) {
        // Any column would do for this test; a missing one means setupGrid has not yet run for
        // this grid.
        if (g->columnOf(QStringLiteral("copyrightratesforsplit")) < 0)
            continue; // columns come with the first rows
        // The split keys name the copyright share columns they stand for.
        ColumnDef split = g->columnDef(QStringLiteral("copyrightratesforsplit"));
        // The captions of the ten split keys are fixed when the list is built, so a new language
        // needs a new list.
        split.edit = lookupEdit(split.field, g == gRoyaltiesContrats);
        g->setColumn(split);
        const struct {
            const char *field;
            const char *caption;
        } captions[] = {{"idstyle", "Style"}, {"description", "Description"}, {"idad", "Ayants droit"},
                        {"baseredevance", "Base redevance"}, {"iddyncondition", "Condition"},
                        {"ssd", "SSD"}, {"ssr", "SSR"}, {"controllingsoc", "Contrôlé par"},
                        {"copyrightratesforsplit", "Clé de partage copyright"}, {"nomcontrat", "Contrat"}};
        // The text key is made from the field name, for example "Caption_idad" for the holder.
        // Renaming a field thus also changes the key under which its translation is found.
        for (const auto &c : captions)
            g->setColumnCaption(QString::fromLatin1(c.field),
                                rtText((QByteArray("Caption_") + c.field).constData(), c.caption));
        for (const auto &list : {std::pair(std::begin(kDomestic), std::end(kDomestic)),
                                 std::pair(std::begin(kForeign), std::end(kForeign)),
                                 std::pair(std::begin(kOther), std::end(kOther))})
            for (const Rate *r = list.first; r != list.second; ++r)
                g->setColumnCaption(QString::fromLatin1(r->field),
                                    rtText((QByteArray("Caption_") + r->field).constData(), r->caption));
        g->setBandCaption(QStringLiteral("bandDomestic"),
                          rtText("Band_Domestic", "Reversements sur droits domestiques"));
        g->setBandCaption(QStringLiteral("bandForeign"), rtText("Band_Foreign", "Droits étrangers"));
        g->setBandCaption(QStringLiteral("bandOther"), rtText("Band_Other", "Autres droits"));
        g->setBandCaption(QStringLiteral("bandMaster"), rtText("Band_Master", "Droits master"));
        g->setBandCaption(QStringLiteral("bandConditions"), rtText("Band_Conditions", "Conditions"));
        if (!g->footerSummaries().isEmpty())
            g->setFooterSummaries(g->footerSummaries()); // the labels in the new language
    }
    // The vertical grid holds its own copy of the split key list, so it is rebuilt here as well.
    vgRoyalty->setRowEdit(QStringLiteral("copyrightratesforsplit"),
                          lookupEdit(QStringLiteral("copyrightratesforsplit"), false));

    const struct {
        const char *row;
        const char *caption;
    } rows[] = {{"idad", "Ayant droit"},          {"iddyncondition", "Condition"},
                {"baseredevance", "Base de redevance"}, {"controllingsoc", "Contrôlé par"},
                {"copyrightratesforsplit", "Clé de partage copyright"},
                {"catSubStatements", "Sous-décomptes"}, {"ssd", "Donneur (SSD)"}, {"ssr", "Receveur (SSR)"},
                {"catLocal", "Droits locaux"},      {"catForeign", "Droits étrangers"},
                {"catOther", "Autres"},             {"catMaster", "Droits master"}};
    for (const auto &r : rows)
        vgRoyalty->setRowCaption(QString::fromLatin1(r.row), rtText((QByteArray("VG_") + r.row).constData(), r.caption));
    // The panel uses keys starting with "VG_" and the second caption of each rate, so it can word
    // a field differently from the grid. For qpetdep the grid has "ETDEP" and the panel "qpEtdep".
    for (const Rate &r : kDomestic)
        vgRoyalty->setRowCaption(QString::fromLatin1(r.field), rtText((QByteArray("VG_") + r.field).constData(), r.vgCaption));
    for (const auto &list : {std::pair(std::begin(kForeign), std::end(kForeign)),
                             std::pair(std::begin(kOther), std::end(kOther)),
                             std::pair(std::begin(kMaster), std::end(kMaster))})
        for (const Rate *r = list.first; r != list.second; ++r)
            vgRoyalty->setRowCaption(QString::fromLatin1(r->field),
                                     rtText((QByteArray("VG_") + r->field).constData(), r->vgCaption));

    GridNavigator *nav = gRoyalties->navigator();
    nav->setButtonHint(GridNavigator::Insert, rtText("Hint_Insert", "Ajouter un ayant droit"));
    nav->setButtonHint(GridNavigator::Delete, rtText("Hint_Delete", "Supprimer cette ligne de royalties"));
    nav->setButtonHint(GridNavigator::Post, rtText("Hint_Post", "Enregistrer les modifications"));
    nav->setButtonHint(GridNavigator::Cancel, rtText("Hint_Cancel", "Annuler la saisie"));
}

// ---------------------------------------------------------------- protocol

void TfrmFicheOeuvreRoyalties::SetUniqueId(int id)
{
    // Only stores and binds the work's id; nothing is read until Instanciate or HandleRefresh. The
    // agreements' query is bound later, in LoadRows, when it turns out to be needed.
    idoeu = id;
    qRoyalties->bind(QStringLiteral("idoeu"), id);
    qDescriptions->bind(QStringLiteral("idoeu"), id);
}

// Shows or hides the ssd and ssr fields according to the configuration. Without a configuration
// query, or when the setting's field is absent from it, they are hidden.
void TfrmFicheOeuvreRoyalties::applySubStatements()
{
    bool use = false;
    if (kest::core::DM->fCfg) {
        PgQuery *cfg = kest::core::DM->fCfg;
        if (!cfg->isActive())
            cfg->open();
        use = cfg->fieldIndex(QStringLiteral("stmt_usesubstatements")) >= 0
              && cfg->field(QStringLiteral("stmt_usesubstatements")).asBool();
    }
    for (BandedGrid *g : {gRoyalties, gRoyaltiesContrats}) {
        for (const QString &field : {QStringLiteral("ssd"), QStringLiteral("ssr")}) {
            // Called from ensureGrids while the other grid may still have no columns; that grid is
            // handled when its own turn comes.
            if (g->columnOf(field) < 0)
                continue;
            ColumnDef d = g->columnDef(field);
            d.visible = use;
            // Clearing this as well as visible keeps the user from bringing the column back
            // through the column chooser.
            d.customizable = use;
            g->setColumn(d);
        }
    }
    vgRoyalty->setRowVisible(QStringLiteral("catSubStatements"), use);
}

void TfrmFicheOeuvreRoyalties::Instanciate()
{
    // The lookup lists are opened before the rows, so that ids can be shown as names as soon as
    // the grids fill. Queries that are already open are left as they are, since other screens may
    // be using the shared ones.
    if (!qStyles->isActive())
        qStyles->open();
    for (PgQuery *shared : {kest::core::DM->qluAdRoy, kest::core::DM->qSocietes, kest::core::DM->qDynConditionsRights})
        if (!shared->isActive())
            shared->open();
    LoadRows();
    ApplyMode();
    m_instanciated = true;
}

// Asks about unsaved changes on the own rows only, as the agreements' rows cannot be edited. The
// answer comes back through CanClose.
void TfrmFicheOeuvreRoyalties::FrameCloseQuery(bool &CanClose)
{
    detail::askPendingEdits(qRoyalties,
                            rtText("Ask_SaveChanges", "Enregistrer les modifications apportées aux royalties ?"),
                            CanClose);
}

void TfrmFicheOeuvreRoyalties::FrameClose()
{
    // A grid that never got its columns has no layout worth keeping, and saving it would replace
    // the stored one.
    if (m_ownReady)
        gRoyalties->saveLayout(LayoutKey());
}

// Sets up each grid once, the first time its query is open. The order inside matters: columns
// first, then the stored layout on top of them, then the groupings that must hold whatever that
// layout says, and last the texts and the sub-statement columns.
void TfrmFicheOeuvreRoyalties::ensureGrids()
{
    // A grid takes its column definitions from the fields of its open query.
    if (!m_ownReady && qRoyalties->isActive()) {
        setupGrid(gRoyalties, false);
        gRoyalties->restoreLayout(LayoutKey());
        // A stored layout may lack the grouping by condition, which the own grid is meant to have
        // at its outermost level.
        if (gRoyalties->groupIndex(QStringLiteral("iddyncondition")) < 0)
            gRoyalties->addGroupField(QStringLiteral("iddyncondition"), 0);
        // SetGroupByDescription may have been called before the grid existed. The remembered
        // choice is applied here and overrides the stored layout in both directions.
        if (m_groupByDescription)
            gRoyalties->addGroupField(QStringLiteral("description"), 2);
        else
            gRoyalties->removeGroupField(QStringLiteral("description"));
        // Set before the calls below, and never cleared, so later loads leave the user's column
        // changes alone.
        m_ownReady = true;
        retranslate();
        applySubStatements();
    }
    if (!m_contratsReady && qRoyaltiesContrats->isActive()) {
        setupGrid(gRoyaltiesContrats, true);
        gRoyaltiesContrats->restoreLayout(LayoutKey());
        // The agreements' grid keeps its own grouping whatever the stored layout says.
        gRoyaltiesContrats->setGroupFields({QStringLiteral("nomcontrat"), QStringLiteral("iddyncondition")});
        m_contratsReady = true;
        retranslate();
        applySubStatements();
    }
}

void TfrmFicheOeuvreRoyalties::SetGroupByDescription(bool on)
{
    // Remembered even when the grid is not ready yet; ensureGrids then applies it.
    m_groupByDescription = on;
    if (!m_ownReady)
        return;
    if (on)
        gRoyalties->addGroupField(QStringLiteral("description"), 2);
    else
        gRoyalties->removeGroupField(QStringLiteral("description"));
}

// Once the grid exists it is asked directly, since its grouping can change without going through
// SetGroupByDescription. Only an index of 1 or more counts, that is, description grouped below
// another level.
bool TfrmFicheOeuvreRoyalties::IsGroupedByDescription() const
{
    return m_ownReady ? gRoyalties->groupIndex(QStringLiteral("description")) > 0 : m_groupByDescription;
}

// Gives the editor for a field, shared by both grids and the vertical grid. Lookups store the id
// and display the name; a field not named here gets the automatic editor. readOnly changes the
// result for description only.
kest::ui::EditProperties TfrmFicheOeuvreRoyalties::lookupEdit(const QString &field, bool readOnly) const
{
    kest::ui::EditProperties e;
    e.kind = kest::ui::EditorKind::Lookup;
    if (field == u"idad") {
        e.lookup = kest::ui::LookupList::fromModel(m_holders, QStringLiteral("idad"), QStringLiteral("nom"));
        // Groupings of rights holders receive no rates of their own.
        e.lookup.popupFilter = [](const QAbstractItemModel *model, int row) {
            // Returning true keeps the row in the list. If the holders' query has no isgroupead
            // field, every holder is offered.
            const int c = kest::ui::fieldColumn(model, QStringLiteral("isgroupead"));
            return c < 0 || !model->data(model->index(row, c), Qt::EditRole).toBool();
        };
    } else if (field == u"iddyncondition") {
        e.lookup = kest::ui::LookupList::fromModel(m_conditions, QStringLiteral("iddyncondition"), QStringLiteral("name"));
    } else if (field == u"controllingsoc") {
        e.lookup = kest::ui::LookupList::fromModel(m_companies, QStringLiteral("idsociete"), QStringLiteral("nom"));
    } else if (field == u"idstyle") {
        e.lookup = kest::ui::LookupList::fromModel(dsStyles, QStringLiteral("idstyle"), QStringLiteral("libelle"));
    } else if (field == u"copyrightratesforsplit") {
        QList<kest::ui::LookupItem> keys;
        // The stored value is the number itself, 1 to 10; shareCaption supplies the text shown for
        // it.
        for (int k = 1; k <= 10; ++k)
            keys.append({k, detail::shareCaption(k)});
        e.lookup = kest::ui::LookupList::fromItems(keys);
    } else if (field == u"description") {
        // In the read-only grid the description is plain text, as there is nothing to choose.
        if (readOnly) {
            e.kind = kest::ui::EditorKind::Text;
        } else {
            // A description already used on the work, or a new one.
            e.kind = kest::ui::EditorKind::Combo;
            e.lookup = kest::ui::LookupList::fromModel(dsDescriptions, QStringLiteral("description"),
                                                       QStringLiteral("description"));
            e.lookup.freeText = true;
            e.lookup.dropDownRows = 30;
        }
    } else {
        e.kind = kest::ui::EditorKind::Auto;
    }
    return e;
}

// ---------------------------------------------------------------- rows and mode

void TfrmFicheOeuvreRoyalties::LoadRows()
{
    // Decides the mode afresh at each load. Own rows win: the agreements are queried only when the
    // work has none, and the tab turns read-only only if they have rows to show. With neither, it
    // stays editable and empty.
    modeisreadonly = false;
    qRoyalties->bind(QStringLiteral("idoeu"), idoeu);
    if (qRoyalties->isActive())
        qRoyalties->refresh();
    else
        qRoyalties->open();
    // Closed in every case, so rows of a previous work or an earlier state cannot linger once own
    // rows exist.
    qRoyaltiesContrats->close();
    if (qRoyalties->recordCount() == 0) {
        qRoyaltiesContrats->bind(QStringLiteral("idoeu"), idoeu);
        qRoyaltiesContrats->open();
        if (qRoyaltiesContrats->recordCount() > 0)
            modeisreadonly = true;
    }
    // Closed and opened again so that the list is read for the work just bound. In read-only mode
    // it is not needed, and DefineOwnClick opens it if the user switches over.
    if (!modeisreadonly) {
        qDescriptions->bind(QStringLiteral("idoeu"), idoeu);
        qDescriptions->close();
        qDescriptions->open();
    }
    // Comes last because each grid can be set up only after its query has been opened above.
    ensureGrids();
}

// Brings the widgets in line with modeisreadonly and reads no own or agreement rows itself.
// LoadRows or DefineOwnClick must have set the flag first.
void TfrmFicheOeuvreRoyalties::ApplyMode()
{
    // Painting is held back while page, warning bar and footer change, so the user sees one switch
    // and not several partial ones.
    setUpdatesEnabled(false);
    m_pages->setCurrentWidget(modeisreadonly ? static_cast<QWidget *>(gRoyaltiesContrats) : gRoyalties);
    lgWarning->setVisible(modeisreadonly);
    gRoyalties->setEditable(!modeisreadonly);
    gRoyalties->navigator()->setVisible(!modeisreadonly);
    gRoyalties->setFooterVisible(!modeisreadonly);
    // The user may have removed this grouping since the last load; it is put back each time the
    // editable grid is shown.
    if (!modeisreadonly && m_ownReady && gRoyalties->groupIndex(QStringLiteral("iddyncondition")) < 0)
        gRoyalties->addGroupField(QStringLiteral("iddyncondition"), 0);
    setUpdatesEnabled(true);
    // Last, because the panel has to follow the grid that has just become current.
    bindVerticalGrid();
}

// Points the side panel at the focused record of the grid in use. It is called at each change of
// focus and of mode.
void TfrmFicheOeuvreRoyalties::bindVerticalGrid()
{
    BandedGrid *grid = modeisreadonly ? gRoyaltiesContrats : gRoyalties;
    QAbstractItemModel *model = modeisreadonly ? dsRoyaltiesContrats : static_cast<QAbstractItemModel *>(dsRoyalties);
    // The model is bound again only when the mode has changed it; otherwise moving to another
    // record is enough. With no record in focus the source row can be negative, and qMax then
    // falls back to row 0.
    if (vgRoyalty->boundModel() != model)
        vgRoyalty->bindToModel(model, qMax(0, grid->focusedSourceRow()));
    else
        vgRoyalty->setRecord(qMax(0, grid->focusedSourceRow()));
    vgRoyalty->setReadOnly(modeisreadonly);
}

// The order is fixed: LoadRows sets the mode that ApplyMode displays.
void TfrmFicheOeuvreRoyalties::HandleRefresh()
{
    LoadRows();
    ApplyMode();
}

// Reads the own rows again and returns to the row that had the focus. The row is found by its id,
// since its position may have shifted.
void TfrmFicheOeuvreRoyalties::reReadOwn()
{
    const int focused = focusedId();
    qRoyalties->refresh();
    if (focused > 0)
        gRoyalties->locate(QStringLiteral("idroyalty"), focused);
}

// Returns 0 when no row has the focus or the row has no id yet. Callers treat 0 as "no row".
int TfrmFicheOeuvreRoyalties::focusedId() const
{
    const QVariant id = gRoyalties->focusedValue(QStringLiteral("idroyalty"));
    return kest::ui::isNull(id) ? 0 : id.toInt();
}

// Switches to the empty editable grid without writing anything. LoadRows is deliberately not
// called: as long as no own row has been saved it would find none and return to the agreements'
// rows. A refresh before the first save has that same effect.
void TfrmFicheOeuvreRoyalties::DefineOwnClick()
{
    qRoyaltiesContrats->close();
    modeisreadonly = false;
    // LoadRows skipped this list while the tab was read-only, so it is read now for the
    // description column.
    qDescriptions->bind(QStringLiteral("idoeu"), idoeu);
    qDescriptions->close();
    qDescriptions->open();
    ApplyMode();
}

// Turns the agreements' rows into own rows of the work with one INSERT. It uses the same selection
// as the display, so what the user saw is what gets copied.
void TfrmFicheOeuvreRoyalties::CopyFromAgreementsClick()
{
    kest::db::PgConnection &cnx = *qRoyalties->connection();
    try {
        kest::db::DbTransaction tx(cnx);
        PgQuery q(&cnx);
        // The #= operator replaces named fields of a whole row, and the other columns are copied
        // without being listed. A row with idagreement 12 and idroyalty 300, copied for work 7,
        // gets a new idroyalty, idoeu 7, the current time and user, and an idagreement of NULL.
        // That NULL detaches the copy from the agreement.
        q.setSql(QString::fromLatin1(kShownAgreements) + QStringLiteral(
            "INSERT INTO royaltiesad SELECT (x).* FROM (SELECT r"
            " #= hstore('idroyalty', nextval(pg_get_serial_sequence('royaltiesad','idroyalty'))::TEXT)"
            " #= hstore('idoeu', :idoeu::TEXT)"
            " #= hstore('created', CURRENT_TIMESTAMP::TEXT)"
            " #= hstore('creator', SESSION_USER::TEXT)"
            " #= hstore('idagreement', NULL::TEXT) AS x"
            " FROM royaltiesad r WHERE r.idagreement IN (SELECT idagreement FROM shown)"
            " ORDER BY r.idagreement, r.idroyalty) sub"));
        q.bind(QStringLiteral("idoeu"), idoeu);
        q.execSql();
        tx.commit();
    } catch (const kest::db::DbError &e) {
        Dialogs::error(kest::core::ErrorText(e));
        return;
    }
    qRoyaltiesContrats->close();
    // The work now has own rows, so this load comes back in editable mode; if nothing was copied,
    // the agreements' rows stay on screen.
    HandleRefresh();
}

// Copies the focused row inside the database, which means only saved values can be copied. Pending
// input is therefore posted first.
void TfrmFicheOeuvreRoyalties::DuplicateClick()
{
    // Read before posting. A new row that has no id yet gives 0, and nothing is duplicated.
    const int id = focusedId();
    if (id <= 0 || modeisreadonly)
        return;
    // Moves the text of an open cell editor into the row; without it the last cell typed would be
    // missing from the post and from the copy.
    gRoyalties->commitEdit();
    // If posting fails the row in the database is out of date, so the duplication is dropped.
    if (!detail::guarded([this] {
            if (detail::hasPendingEdits(qRoyalties))
                qRoyalties->post();
        }))
        return;
    kest::db::PgConnection &cnx = *qRoyalties->connection();
    try {
        kest::db::DbTransaction tx(cnx);
        PgQuery q(&cnx);
        // Only the key is replaced. Unlike the copy from agreements, the duplicate keeps the other
        // values as they are, created and creator included.
        q.setSql(QStringLiteral(
            "INSERT INTO royaltiesad SELECT (x).* FROM (SELECT r"
            " #= hstore('idroyalty', nextval(pg_get_serial_sequence('royaltiesad','idroyalty'))::TEXT) AS x"
            " FROM royaltiesad r WHERE r.idroyalty=:idroyalty) sub"));
        q.bind(QStringLiteral("idroyalty"), id);
        q.execSql();
        tx.commit();
    } catch (const kest::db::DbError &e) {
        Dialogs::error(kest::core::ErrorText(e));
        return;
    }
    // The focus stays on the original row, as reReadOwn looks for the id that was focused before
    // the refresh.
    detail::guarded([this] { reReadOwn(); });
}

void TfrmFicheOeuvreRoyalties::ColumnsClick()
{
    gRoyalties->showColumnCustomization();
}

// Opens the agreement whose group heading was double-clicked. gridRow counts the rows of the view,
// headings included, so it must be translated before it can be used on the query.
void TfrmFicheOeuvreRoyalties::ContratsGroupDoubleClick(int gridRow)
{
    if (!modeisreadonly || gridRow < 0 || gridRow >= gRoyaltiesContrats->rowCount())
        return;
    // Only the outer heading stands for an agreement; level 1 is a condition, and plain records
    // are ignored.
    if (gRoyaltiesContrats->rowKind(gridRow) != kest::ui::DataGrid::RowKind::GroupHeader
        || gRoyaltiesContrats->groupLevel(gridRow) != 0)
        return;
    // The agreement of the group is the one of its first row.
    for (int r = gridRow + 1; r < gRoyaltiesContrats->rowCount(); ++r) {
        // Rows with a negative source carry no record and are passed over. If the agreement
        // heading is row 0 and a condition heading row 1, the first record is row 2, and its
        // idagreement is the one opened.
        const int source = gRoyaltiesContrats->sourceRow(r);
        if (source < 0)
            continue;
        const int column = qRoyaltiesContrats->fieldIndex(QStringLiteral("idagreement"));
        kest::core::OpenRecordForm(QStringLiteral("idagreement"), qRoyaltiesContrats->valueAt(source, column));
        return;
    }
}

// Called by RoyaltyRowsModel when a holder is chosen. It writes into the row being edited, so it
// does nothing when no edit is pending.
void TfrmFicheOeuvreRoyalties::ApplyHolderDefaults(const QVariant &idad)
{
    if (kest::ui::isNull(idad) || !detail::hasPendingEdits(qRoyalties))
        return;
    PgQuery defaults(qRoyalties->connection());
    // A holder's default rates are the rows tied to neither a work nor an agreement. Should there
    // be several, the ordering puts the lowest idroyalty first.
    defaults.setSql(QStringLiteral("SELECT * FROM royaltiesad WHERE idoeu IS NULL AND idagreement IS NULL "
                                   "AND idad=:idad ORDER BY idroyalty"));
    defaults.bind(QStringLiteral("idad"), idad.toInt());
    defaults.open();
    // A holder without defaults leaves the rates already on the row as they were.
    if (defaults.recordCount() == 0)
        return;
    // All 22 rates are overwritten, also by NULL where the defaults have none, so no rate of the
    // previous holder remains. baseredevance is not among them and keeps its value.
    for (const QString &field : RateFields())
        qRoyalties->setValue(field, defaults.field(field).value());
}

void TfrmFicheOeuvreRoyalties::SetVerticalGridVisible(bool visible)
{
    // Kept in a field because a Qt widget reports itself as not visible while its parent is
    // hidden; IsVerticalGridVisible must give the user's choice even then.
    m_vgVisible = visible;
    vgRoyalty->setVisible(visible);
    // In a QSplitter, handle 1 is the bar between the first and second widgets. It is hidden with
    // the panel so that no bar remains beside the grid.
    if (Splitter->count() > 1 && Splitter->handle(1))
        Splitter->handle(1)->setVisible(visible);
}

bool TfrmFicheOeuvreRoyalties::IsVerticalGridVisible() const
{
    return m_vgVisible;
}

} // namespace kest::records
