/*
 * Shows how the rights in one work are shared out for a chosen third party and export type, as
 * computed by the database function findcontracts2. Opening the window, changing a choice or
 * refreshing all lead to openPreview, which binds the choices and fills the grid, and then to
 * openMessages, which reloads the message list. The focused preview row drives the optional
 * country panel, through its r_rownum, and the double click that opens an actor. Cell hints are
 * built on demand from the row's values. The queries share the application's connection, and each
 * grid reads its query through a DatasetModel.
 */
#include "records/CopyrightPreview.h"

#include "core/DM_QuickQueries.h"
#include "core/DataModule.h"
#include "core/Utils.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/ModelFields.h"
#include "records/RecordGrids_p.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace kest::records {

using kest::db::DatasetModel;
using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::DataGrid;
using kest::ui::SummaryItem;

namespace {

// Serves both as the window's object name and as the first part of its translation keys.
const QString kFormName = QStringLiteral("FCopyrightPreview");

// Builds a dotted key, for example "FCopyrightPreview.lTiers.Caption", and passes the French text
// along with it.
QString ft(const QString &component, const QString &property, const char *french)
{
    return LangText(kFormName + QLatin1Char('.') + component + QLatin1Char('.') + property,
                    QString::fromUtf8(french));
}

// The share columns, in one list used twice: setupColumns gives them a percent format and
// openPreview sums them. A field added here must also be in the column list of setupColumns to be
// displayed.
const char *const kShareFields[] = {"r_perfowned", "r_mechowned", "r_syncowned",
                                    "r_perfcoll",  "r_mechcoll",  "r_synccoll"};

// The preview with the agreement's parties, type and territory beside each row.
const char *const kFindCtrSql =
    "WITH pre AS (SELECT * FROM findcontracts2(:arroeu,:idthirdparty,:etype) ORDER BY r_lettrage, r_level) "
    "SELECT pre.*, aced.nom AS ctr_nomcedant, aces.nom AS ctr_nomcessionnaire, tc.name_en AS ctr_typecontrat, "
    "cg.name AS ctr_nomcg "
    "FROM pre "
    "LEFT JOIN agreements a ON a.idagreement = pre.r_idagreement "
    "LEFT JOIN typescontrats tc ON tc.idtypecontrat = a.idtypecontrat "
    "LEFT JOIN agreementsactors aa1 ON aa1.idagreement = a.idagreement AND aa1.isassignor "
    "LEFT JOIN ad aced ON aced.idad = aa1.idactor "
    "LEFT JOIN agreementsactors aa2 ON aa2.idagreement = a.idagreement AND aa2.isassignor IS NOT TRUE "
    "LEFT JOIN ad aces ON aces.idad = aa2.idactor "
    "LEFT JOIN countrygroups cg ON cg.idcountrygroup = a.idcountrygroup";

// A cell of a model row by field name (NULL when the field is absent).
QVariant fieldValue(const QAbstractItemModel *model, int sourceRow, const QString &field)
{
    // A negative column means the field is absent. That case and a negative row both give NULL, so
    // callers can pass a row without checking it first. EditRole reads the raw value instead of
    // the formatted text.
    const int c = kest::ui::fieldColumn(model, field);
    return c < 0 || sourceRow < 0 ? QVariant() : model->index(sourceRow, c).data(Qt::EditRole);
}

} // namespace

// Builds the widgets first and loads the data last, in FormCreate. The handlers use the grids, the
// panel and the message box, so none of them may run before those exist.
TFCopyrightPreview::TFCopyrightPreview(QWidget *AOwner, int AIdOeu, int AIdThirdParty)
    : QWidget(AOwner)
    , idoeu(AIdOeu)
    , idthirdparty(AIdThirdParty)
{
    setObjectName(kFormName);
    // The window frees itself when closed, so it must be created with new and its pointer must not
    // be used after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    kest::db::PgConnection *connection = kest::core::DM->PgConnection1;

    qFindCtr = std::make_unique<PgQuery>(connection);
    // The joins in this query are LEFT JOINs, so a preview row without an agreement is kept, with
    // NULL in its ctr_ columns. An actor whose isassignor is NULL counts as the assignee, because
    // the test is IS NOT TRUE.
    qFindCtr->setSql(QString::fromLatin1(kFindCtrSql));
    dsFindCtr = new DatasetModel(qFindCtr.get(), this);
    qdebug = std::make_unique<PgQuery>(connection);
    qdebug->setSql(QStringLiteral("SELECT * FROM catexp_debug ORDER BY idcatexpdebug"));
    dsdebug = new DatasetModel(qdebug.get(), this);
    qPays = std::make_unique<PgQuery>(connection);
    // &nom is a macro replaced in the SQL text, while :rn is a bound value. With the macro at
    // nom_en the column reads t.nom_en AS nom, so the result keeps the same field name in either
    // language.
    qPays->setSql(QStringLiteral("WITH p AS (SELECT UNNEST(aggtisn) AS tisn FROM rec WHERE rec.rownum = :rn) "
                                 "SELECT p.tisn, t.smallcode, t.&nom AS nom FROM p "
                                 "LEFT JOIN territoires t ON t.tisn = p.tisn ORDER BY p.tisn"));
    dsPays = new DatasetModel(qPays.get(), this);
    q = std::make_unique<PgQuery>(connection);

    // The choices.
    EThirdParty = new kest::ui::LookupComboBox;
    EThirdParty->setObjectName(QStringLiteral("EThirdParty"));
    // The list's value is idthirdparty, which openPreview binds, and the name is what the user
    // sees.
    kest::ui::LookupList tiers = kest::ui::LookupList::fromModel(
        kest::core::DM->dsThirdParty, QStringLiteral("idthirdparty"), QStringLiteral("nom"),
        {QStringLiteral("nom"), QStringLiteral("idthirdparty"), QStringLiteral("canreceivecatalogues")});
    // Only the third parties that receive catalogues are offered.
    tiers.popupFilter = [](const QAbstractItemModel *model, int row) {
        // The column is searched by field name, so the filter doesn't depend on the order of the
        // model's columns. A NULL flag counts as false, and if the column isn't found the row is
        // left out.
        for (int c = 0; c < model->columnCount(); ++c)
            if (model->headerData(c, Qt::Horizontal, kest::ui::FieldNameRole).toString()
                == u"canreceivecatalogues")
                return model->index(row, c).data(Qt::EditRole).toBool();
        return false;
    };
    EThirdParty->setLookup(tiers);
    EType = new kest::ui::LookupComboBox;
    EType->setObjectName(QStringLiteral("EType"));
    // Each pair is the code bound to :etype and the text shown, for example "CS" and "Catalog
    // shipment".
    EType->setLookup(kest::ui::LookupList::fromItems(
        {{QStringLiteral("CWR"), QStringLiteral("CWR")},
         {QStringLiteral("CS"), QStringLiteral("Catalog shipment")},
         {QStringLiteral("REX"), QStringLiteral("Chrono / REX")}}));
    // Set before the signal is connected, so this first value doesn't start a refresh while the
    // grids are still to be created.
    EType->setValue(QStringLiteral("CWR"));
    connect(EThirdParty, &kest::ui::LookupComboBox::valueChanged, this,
            [this] { detail::guarded([this] { ETypePropertiesCloseUp(); }); });
    connect(EType, &kest::ui::LookupComboBox::valueChanged, this,
            [this] { detail::guarded([this] { ETypePropertiesCloseUp(); }); });
    BRefresh = new QPushButton;
    BRefresh->setObjectName(QStringLiteral("BRefresh"));
    connect(BRefresh, &QPushButton::clicked, this, [this] { detail::guarded([this] { BRefreshClick(); }); });
    BViewCountries = new QToolButton;
    BViewCountries->setObjectName(QStringLiteral("BViewCountries"));
    BViewCountries->setCheckable(true);
    connect(BViewCountries, &QToolButton::toggled, this,
            [this] { detail::guarded([this] { BViewCountriesClick(); }); });

    // The preview grid: grouped by chain, the six shares summed per chain and in all.
    vCopyrightPreview = new DataGrid;
    vCopyrightPreview->setObjectName(QStringLiteral("vCopyrightPreview"));
    vCopyrightPreview->setModel(dsFindCtr);
    vCopyrightPreview->setEditable(false);
    // r_rownum identifies a preview row and is also the number qPays uses to find the row's
    // territories.
    vCopyrightPreview->setKeyField(QStringLiteral("r_rownum"));
    connect(vCopyrightPreview, &DataGrid::focusedRowChanged, this,
            [this] { detail::guarded([this] { vCopyrightPreviewFocusedRecordChanged(); }); });
    connect(vCopyrightPreview, &DataGrid::cellDoubleClicked, this,
            [this] { detail::guarded([this] { vCopyrightPreviewDblClick(); }); });
    vCopyrightPreview->setRowStyle([](const QAbstractItemModel *model, int sourceRow) -> std::optional<kest::ui::CellStyle> {
        // r_ctrl has three states: NULL gives a yellow row, false a greyed one and true the normal
        // style. NULL must be tested first, because toBool turns it into false and the row would
        // be greed out instead.
        const QVariant ctrl = fieldValue(model, sourceRow, QStringLiteral("r_ctrl"));
        if (ctrl.isNull())
            return kest::core::DM->cxStyleRepository1.cxsYellowBackground;
        if (!ctrl.toBool())
            return kest::core::DM->cxStyleRepository1.cxs_Greyedout;
        return std::nullopt;
    });
    vCopyrightPreview->setCellStyle([](const QAbstractItemModel *model, int sourceRow,
                                       const QString &field) -> std::optional<kest::ui::CellStyle> {
        // Picks the collected shares by the end of their names: r_perfcoll, r_mechcoll and
        // r_synccoll. The owned shares keep the row's style.
        if (!field.endsWith(QLatin1String("coll")))
            return std::nullopt;
        // Unlike the row style, a NULL r_ctrl changes nothing here; the cell looks disabled when
        // the flag is present and false.
        const QVariant ctrl = fieldValue(model, sourceRow, QStringLiteral("r_ctrl"));
        if (!ctrl.isNull() && !ctrl.toBool())
            return kest::core::DM->cxStyleRepository1.cxsDisabled;
        return std::nullopt;
    });
    // The hint depends on the column under the mouse. Other columns return an empty string, and
    // the row is a row of the model, as rowValue expects.
    vCopyrightPreview->setCellHint([this](const QAbstractItemModel *, int sourceRow, const QString &field) {
        if (field == u"r_fullname")
            return ActorHint(sourceRow);
        if (field == u"r_aggtisnname")
            return TerritoryHint(sourceRow);
        if (field == u"r_codecg")
            return AgreementHint(sourceRow);
        return QString();
    });

    pnlCountries = new QWidget;
    pnlCountries->setObjectName(QStringLiteral("pnlCountries"));
    vPays = new DataGrid;
    vPays->setObjectName(QStringLiteral("vPays"));
    vPays->setModel(dsPays);
    vPays->setEditable(false);
    auto *pl = new QVBoxLayout(pnlCountries);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->addWidget(vPays);

    grpErrors = new QGroupBox;
    grpErrors->setObjectName(QStringLiteral("grpErrors"));
    vDebug = new DataGrid;
    vDebug->setObjectName(QStringLiteral("vDebug"));
    vDebug->setModel(dsdebug);
    vDebug->setEditable(false);
    // Keeps a long message list from taking the preview's space; the list scrolls inside the box
    // instead.
    grpErrors->setMaximumHeight(180);
    auto *gl = new QVBoxLayout(grpErrors);
    gl->addWidget(vDebug);

    auto *top = new QHBoxLayout;
    auto *lTiers = new QLabel;
    lTiers->setObjectName(QStringLiteral("lTiers"));
    auto *lType = new QLabel;
    lType->setObjectName(QStringLiteral("lType"));
    top->addWidget(lTiers);
    top->addWidget(EThirdParty, 2);
    top->addWidget(lType);
    top->addWidget(EType, 1);
    top->addWidget(BRefresh);
    top->addWidget(BViewCountries);
    top->addStretch();
    auto *middle = new QSplitter(Qt::Horizontal);
    middle->addWidget(vCopyrightPreview);
    middle->addWidget(pnlCountries);
    // The country panel keeps the default factor of 0, so extra width goes to the preview.
    middle->setStretchFactor(0, 4);
    auto *main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addWidget(middle, 1);
    main->addWidget(grpErrors);

    // At this point qFindCtr isn't open, so this call sets the texts and leaves the columns to
    // openPreview.
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
    FormCreate();
}

// Defaulted here, where PgQuery is a complete type, which deleting the owned queries requires.
TFCopyrightPreview::~TFCopyrightPreview() = default;

void TFCopyrightPreview::retranslate()
{
    // The two labels are local to the constructor and have no member, so they are found again by
    // object name.
    if (auto *l = findChild<QLabel *>(QStringLiteral("lTiers")))
        l->setText(ft(QStringLiteral("lTiers"), QStringLiteral("Caption"), "Tiers"));
    if (auto *l = findChild<QLabel *>(QStringLiteral("lType")))
        l->setText(ft(QStringLiteral("lType"), QStringLiteral("Caption"), "Type"));
    BRefresh->setText(ft(QStringLiteral("BRefresh"), QStringLiteral("Caption"), "Rafraîchir"));
    BViewCountries->setText(
        ft(QStringLiteral("BViewCountries"), QStringLiteral("Caption"), "Voir les pays associés aux lignes"));
    grpErrors->setTitle(ft(QStringLiteral("grpErrors"), QStringLiteral("Caption"), "Erreurs et avertissements"));

    // Column captions are translated too, so the columns are rebuilt when the language changes
    // while a preview is open.
    if (qFindCtr->isActive())
        setupColumns();
}

// Defines the visible columns, in the order of the table below. Fields left out, such as r_level,
// r_aggtisn and the ctr_ names, stay in the model, where the sort and the hints still read them.
void TFCopyrightPreview::setupColumns()
{
    struct Col {
        const char *field;
        const char *caption;
    };
    const Col cols[] = {{"r_fullname", "Acteur"},         {"r_idsprdde", "Affil. DE"},
                        {"r_idsprddr", "Affil. DR"},      {"r_lettrage", "Lettrage"},
                        {"r_role", "Rôle"},               {"r_ctrl", "Ctrl"},
                        {"r_perfowned", "Perf owned"},    {"r_mechowned", "Mech owned"},
                        {"r_syncowned", "Sync owned"},    {"r_perfcoll", "Perf coll"},
                        {"r_mechcoll", "Mech coll"},      {"r_synccoll", "Sync coll"},
                        {"r_codeipi", "Code IPI"},        {"r_aggtisnname", "Territoire"},
                        {"r_codecg", "Contrat général"},  {"r_idagreement", "idagreement"}};
    QList<ColumnDef> defs;
    for (const Col &c : cols) {
        ColumnDef d;
        d.field = QString::fromLatin1(c.field);
        // Each column has its own translation key, for example
        // "FCopyrightPreview.vCopyrightPreview_r_role.Caption".
        d.caption = ft(QStringLiteral("vCopyrightPreview_") + d.field, QStringLiteral("Caption"), c.caption);
        d.edit.readOnly = true;
        for (const char *share : kShareFields)
            if (d.field == QLatin1String(share))
                d.edit.displayFormat = QStringLiteral("0.00 %");
        defs << d;
    }
    vCopyrightPreview->setColumns(defs, true);
}

// Sets the starting state, then loads the preview and its messages once.
void TFCopyrightPreview::FormCreate()
{
    pnlCountries->setVisible(false);
    // The combo's signal is already connected, so without the block setting the third party would
    // load the preview here and again at the end of this method.
    EThirdParty->blockSignals(true);
    EThirdParty->setValue(idthirdparty);
    EThirdParty->blockSignals(false);
    const QVariant title = kest::core::DM->GetValueP(QStringLiteral("SELECT titrelong FROM oeu WHERE idoeu=:idoeu"),
                                                     {kest::core::TaggedValue(QStringLiteral("idoeu"))},
                                                     {kest::core::TaggedValue(idoeu)});
    setWindowTitle(Fmt(QStringLiteral("%s (%d)"), title.toString(), idoeu));
    openPreview();
    openMessages();
}

// Reruns the query with the current choices. It is called at opening and for each refresh, so it
// must also work when a result is already open.
void TFCopyrightPreview::openPreview()
{
    qFindCtr->close();
    // The function takes an array of works, so the single id is written as a PostgreSQL array
    // literal: work 12 becomes "{12}".
    qFindCtr->bind(QStringLiteral("arroeu"), QStringLiteral("{%1}").arg(idoeu));
    const QVariant tp = EThirdParty->value();
    // With no third party chosen, -1 is sent rather than NULL.
    qFindCtr->bind(QStringLiteral("idthirdparty"), tp.isNull() ? QVariant(-1) : QVariant(tp.toInt()));
    qFindCtr->bind(QStringLiteral("etype"), EType->value().toString());
    qFindCtr->open();
    setupColumns();
    // Runs while the grid has no grouping: at the first opening, and again if the grouping has
    // been removed since. Otherwise a refresh leaves the grid's sort and grouping alone.
    if (vCopyrightPreview->groupFields().isEmpty()) {
        // The ORDER BY in the SQL sits inside the WITH part, and SQL doesn't promise that order
        // after the joins. Sorting here is what puts the rows of a chain together, by level.
        vCopyrightPreview->setSortKeys({{QStringLiteral("r_lettrage")}, {QStringLiteral("r_level")}});
        vCopyrightPreview->setGroupFields({QStringLiteral("r_lettrage")});
        vCopyrightPreview->setGroupFooterMode(kest::ui::GroupFooterMode::Always);
        vCopyrightPreview->setFooterVisible(true);
        QList<SummaryItem> sums;
        for (const char *share : kShareFields) {
            SummaryItem s = SummaryItem::sum(QString::fromLatin1(share), QStringLiteral("# ##0.00 %"));
            s.style = [](const QVariant &) -> std::optional<kest::ui::CellStyle> {
                return kest::ui::CellStyle::boldText();
            };
            sums << s;
        }
        // The same sums serve the grand total and each chain's footer, so the two always cover the
        // same fields.
        vCopyrightPreview->setFooterSummaries(sums);
        vCopyrightPreview->setGroupSummaries(sums);
    }
    // Done after each load, outside the test above, so that a refresh also ends with every chain
    // open.
    vCopyrightPreview->expandAll();
}

// Reads the messages again after a preview has been loaded. The whole message box disappears when
// there are none, which leaves its height to the grids.
void TFCopyrightPreview::openMessages()
{
    qdebug->close();
    qdebug->open();
    vDebug->setColumnWidth(QStringLiteral("message"), 700);
    grpErrors->setVisible(qdebug->recordCount() > 0);
}

// The last call is needed because the country panel would otherwise keep the territories of a row
// from the preceding result. It also hides the panel if the button isn't checked.
void TFCopyrightPreview::BRefreshClick()
{
    openPreview();
    openMessages();
    vCopyrightPreviewFocusedRecordChanged();
}

// Both combos end up here, so changing the third party or the type reloads everything, as the
// refresh button does.
void TFCopyrightPreview::ETypePropertiesCloseUp()
{
    BRefreshClick();
}

// Names the column of territoires to read: nom_en when the interface is in English, nom for any
// other language. It fills the &nom macro of qPays and TerritoryHint.
QString TFCopyrightPreview::nameMacro() const
{
    return kest::l10n::LanguageManager::instance().languageCode() == u"en" ? QStringLiteral("nom_en")
                                                                           : QStringLiteral("nom");
}

// The handler below reads the button's state itself, so showing and hiding the panel both go
// through it.
void TFCopyrightPreview::BViewCountriesClick()
{
    vCopyrightPreviewFocusedRecordChanged();
}

void TFCopyrightPreview::vCopyrightPreviewFocusedRecordChanged()
{
    // With the button off, the query isn't run at all, so moving through the preview costs nothing
    // extra.
    if (!BViewCountries->isChecked()) {
        pnlCountries->setVisible(false);
        return;
    }
    pnlCountries->setVisible(true);
    qPays->close();
    // Set at each load, so the names follow a language changed since the last one.
    qPays->setMacro(QStringLiteral("nom"), nameMacro());
    const int row = vCopyrightPreview->focusedSourceRow();
    // Without a focused row NULL is bound. In SQL a comparison with NULL is never true, so the
    // panel is simply empty.
    qPays->bind(QStringLiteral("rn"), row < 0 ? QVariant() : rowValue(row, QStringLiteral("r_rownum")));
    qPays->open();
}

void TFCopyrightPreview::vCopyrightPreviewDblClick()
{
    const int row = vCopyrightPreview->focusedSourceRow();
    // Does nothing when no row is focused or when no form is registered for actors under "idad".
    if (row < 0 || !kest::core::IsRecordFormRegistered(QStringLiteral("idad")))
        return;
    kest::core::OpenRecordForm(QStringLiteral("idad"), rowValue(row, QStringLiteral("r_idad")));
}

// sourceRow counts rows of dsFindCtr, not lines on the screen, which differ once the grid is
// sorted and grouped.
QVariant TFCopyrightPreview::rowValue(int sourceRow, const QString &field) const
{
    return fieldValue(dsFindCtr, sourceRow, field);
}

// Gives the actor's id as text; a NULL id gives an empty string and so no hint text.
QString TFCopyrightPreview::ActorHint(int sourceRow) const
{
    return rowValue(sourceRow, QStringLiteral("r_idad")).toString();
}

QString TFCopyrightPreview::TerritoryHint(int sourceRow) const
{
    // q is a work query reused at each call, so it is closed before its SQL is replaced and again
    // once the text has been read.
    q->close();
    // Turns the row's territory numbers into a list of names sorted by name. A number without a
    // name is shown as it is, and comes last because PostgreSQL sorts NULL after other values: for
    // {1,2}, where just 2 is named "B", the result is "B, 1".
    q->setSql(QStringLiteral("WITH x AS (SELECT UNNEST(:aggname::INT[]) tisn) "
                             "SELECT STRING_AGG(COALESCE(&nom,tisn::TEXT),', ' ORDER BY &nom) AS terr "
                             "FROM x LEFT JOIN territoires t USING(tisn)"));
    q->setMacro(QStringLiteral("nom"), nameMacro());
    q->bind(QStringLiteral("aggname"), rowValue(sourceRow, QStringLiteral("r_aggtisn")).toString());
    q->open();
    const QString out = q->recordCount() > 0 ? q->field(QStringLiteral("terr")).asString() : QString();
    q->close();
    return out;
}

QString TFCopyrightPreview::AgreementHint(int sourceRow) const
{
    const QVariant id = rowValue(sourceRow, QStringLiteral("r_idagreement"));
    // NULL and 0 both mean that the row has no agreement, so no hint is built.
    if (id.isNull() || id.toInt() == 0)
        return {};
    // Reads as id (type): assignor → assignee (territory group), for example "12 (T): A → B (G)".
    // The names were already fetched with the preview, so unlike TerritoryHint this runs no query.
    return Fmt(QStringLiteral("%d (%s): %s → %s (%s)"), id.toInt(),
               rowValue(sourceRow, QStringLiteral("ctr_typecontrat")).toString(),
               rowValue(sourceRow, QStringLiteral("ctr_nomcedant")).toString(),
               rowValue(sourceRow, QStringLiteral("ctr_nomcessionnaire")).toString(),
               rowValue(sourceRow, QStringLiteral("ctr_nomcg")).toString());
}

} // namespace kest::records
