/*
 * Shows the holders of one work, with their roles and territories, as a tree built by a recursive
 * query for a chosen third party. The constructor builds the widgets and the query without a
 * connection; initializeFrame must then supply the connection and the two shared lookup datasets,
 * and initializeWork the work and third party. Neither of these loads anything: Fill does, when it
 * is called directly, from the refresh button or by a change of third party. The query feeds a
 * flat model, which the tree nests by key columns. Handlers started by signals run inside
 * detail::guarded, so a failed call ends in an error box.
 */
#include "records/frameArboOeuvre.h"

#include "core/DM_QuickQueries.h"
#include "core/DataModule.h"
#include "core/Utils.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/TreeList.h"
#include "records/CopyrightPreview.h"
#include "records/RecordGrids_p.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace kest::records {

using kest::db::PgQuery;

namespace {

const QString kFrameName = QStringLiteral("frmArboOeuvre");

// Joins the frame name, component and property into the text key, so the refresh button's hint is
// looked up as frmArboOeuvre.BRefresh.Hint, with the French text passed along.
QString ft(const QString &component, const QString &property, const char *french)
{
    return LangText(kFrameName + QLatin1Char('.') + component + QLatin1Char('.') + property,
                    QString::fromUtf8(french));
}

// Each chain from its top level down: a node's key is the path of (role, holder)
// pairs that leads to it, its parent's key that path without its last pair.
const char *const kArboSql =
    "WITH RECURSIVE pre1 AS (SELECT * FROM findcontracts2(:idoeu,:idthirdparty,:exporttype)), "
    "pre2 AS (SELECT pre1.*, MAX(r_level) OVER (PARTITION BY r_lettrage) AS maxlevel FROM pre1), "
    "preroles AS (SELECT role, (ROW_NUMBER() OVER (ORDER BY role))::integer AS roleid FROM roles), "
    "pre3 AS ("
    " SELECT NULL::bigint AS parent, '{}'::integer[] AS chn, ARRAY[pr.roleid, p.r_idad] AS chn2, 0 AS iter, "
    "  p.r_idad, p.r_role, p.r_lettrage, p.r_level, p.r_ctrl, p.r_aggtisnname "
    " FROM pre2 p LEFT JOIN preroles pr ON pr.role = p.r_role WHERE p.r_level = p.maxlevel "
    " UNION ALL "
    " SELECT u.r_idad::bigint, u.chn2, u.chn2 || ARRAY[pr.roleid, l.r_idad], u.iter + 1, "
    "  l.r_idad, l.r_role, l.r_lettrage, l.r_level, l.r_ctrl, l.r_aggtisnname "
    " FROM pre3 u JOIN pre2 l ON l.r_lettrage = u.r_lettrage AND l.r_level = u.r_level - 1 "
    "  AND l.r_role IS NOT NULL "
    " LEFT JOIN preroles pr ON pr.role = l.r_role) "
    "SELECT DISTINCT r_idad, r_role::varchar(3) AS role, chn::text AS chn, chn2::text AS chn2, r_ctrl, "
    " r_aggtisnname::varchar(100) AS r_aggtisnname "
    "FROM pre3 ORDER BY r_ctrl DESC, chn2";

} // namespace

TfrmArboOeuvre::TfrmArboOeuvre(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kFrameName);
    qArbo2 = std::make_unique<PgQuery>();
    qArbo2->setSql(QString::fromLatin1(kArboSql));

    ckThirdParty = new kest::ui::LookupComboBox;
    ckThirdParty->setObjectName(QStringLiteral("ckThirdParty"));
    // A change of third party reloads the tree, which is why the code that sets up this box blocks
    // its signals first.
    connect(ckThirdParty, &kest::ui::LookupComboBox::valueChanged, this,
            [this] { detail::guarded([this] { Fill(); }); });

    tlArbo2 = new kest::ui::TreeList;
    tlArbo2->setObjectName(QStringLiteral("tlArbo2"));
    tlArbo2->setCollapsible(false);
    tlArbo2->setHeaderHidden(true);
    tlArbo2->setRootIsDecorated(false);
    tlArbo2->setItemsExpandable(false);
    // Never collapsing, the nodes show no expand buttons.
    tlArbo2->setStyleSheet(QStringLiteral("QTreeView::branch { image: none; border-image: none; }"));
    tlArbo2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tlArbo2->setNodeStyle([](const QAbstractItemModel *model, int row) -> std::optional<kest::ui::CellStyle> {
        // Gives an invalid QVariant when the model has no such column. That counts as null in the
        // tests below, so a missing field leaves the row unstyled.
        auto value = [&](const char *field) {
            const int c = kest::ui::fieldColumn(model, QLatin1String(field));
            return c < 0 ? QVariant() : model->index(row, c).data(Qt::EditRole);
        };
        // Only an explicit false greys the row; a null r_ctrl does not. This test comes first, so
        // an SE row whose r_ctrl is false is greyed, not bold.
        const QVariant ctrl = value("r_ctrl");
        if (!ctrl.isNull() && !ctrl.toBool())
            return kest::core::DM->cxStyleRepository1.cxsDisabled;
        if (value("role").toString() == u"SE")
            return kest::core::DM->cxStyleRepository1.cxsBold;
        return std::nullopt;
    });

    // The tree's navigator: refresh and the copyright preview.
    BRefresh = new QToolButton;
    BRefresh->setObjectName(QStringLiteral("BRefresh"));
    BRefresh->setText(QStringLiteral("⟳"));
    connect(BRefresh, &QToolButton::clicked, this, [this] { detail::guarded([this] { Fill(); }); });
    BCopyrightPreview = new QToolButton;
    BCopyrightPreview->setObjectName(QStringLiteral("BCopyrightPreview"));
    connect(BCopyrightPreview, &QToolButton::clicked, this,
            [this] { detail::guarded([this] { BCopyrightPreviewClick(); }); });
    lblErrors = new QLabel;
    lblErrors->setObjectName(QStringLiteral("lblErrors"));
    lblErrors->setStyleSheet(QStringLiteral("color: red"));
    // Stays hidden until a fill counts at least one logged error.
    lblErrors->setVisible(false);

    auto *top = new QHBoxLayout;
    top->addWidget(ckThirdParty, 1);
    top->addWidget(lblErrors);
    auto *nav = new QHBoxLayout;
    nav->addWidget(BRefresh);
    nav->addWidget(BCopyrightPreview);
    nav->addStretch();
    auto *main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->addLayout(top);
    main->addWidget(tlArbo2, 1);
    main->addLayout(nav);
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

TfrmArboOeuvre::~TfrmArboOeuvre()
{
    // The tree's model goes before the query it reads.
    tlArbo2->setFlatModel(nullptr, QString(), QString());
    // The model was created without a parent, so it is freed here by hand. qArbo2 is a member and
    // outlives this body, so the query is still there while its model is destroyed.
    delete dsArbo2;
    dsArbo2 = nullptr;
}

void TfrmArboOeuvre::retranslate()
{
    BRefresh->setToolTip(ft(QStringLiteral("BRefresh"), QStringLiteral("Hint"), "Rafraîchir"));
    BCopyrightPreview->setText(ft(QStringLiteral("BCopyrightPreview"), QStringLiteral("Caption"), "Copyright preview"));
    lblErrors->setText(ft(QStringLiteral("lblErrors"), QStringLiteral("Caption"), "Erreurs détectées"));
}

void TfrmArboOeuvre::initializeFrame(kest::db::PgConnection *pgc, kest::db::DatasetModel *AqAd,
                                     kest::db::DatasetModel *AqCountryGroups)
{
    // The query is closed before it changes connection, and stays closed until Fill opens it.
    qArbo2->close();
    qArbo2->setConnection(pgc);
    dsAd = AqAd;
    dsCountryGroups = AqCountryGroups;
    // Replacing the lookup must not start Fill through valueChanged, since the tree's model and
    // columns are only set further down.
    ckThirdParty->blockSignals(true);
    ckThirdParty->setLookup(kest::ui::LookupList::fromModel(AqCountryGroups, QStringLiteral("idthirdparty"),
                                                            QStringLiteral("nom")));
    ckThirdParty->blockSignals(false);
    // Created once and reused, so a second call to initializeFrame keeps the same model over the
    // same query.
    if (!dsArbo2)
        dsArbo2 = new kest::db::DatasetModel(qArbo2.get());
    // chn2 is a node's own key and chn its parent's. A top node with role number 3 and holder 12
    // has chn {} and chn2 {3,12}; a node below it with role number 5 and holder 40 has chn {3,12}
    // and chn2 {3,12,5,40}. The whole path is the key because one holder can appear in several
    // places.
    tlArbo2->setFlatModel(dsArbo2, QStringLiteral("chn2"), QStringLiteral("chn"));
    QList<kest::ui::ColumnDef> columns;
    kest::ui::ColumnDef holder;
    holder.field = QStringLiteral("r_idad");
    // The query returns only the holder's id; the name comes from this lookup, so Fill opens its
    // dataset first.
    holder.edit.lookup = kest::ui::LookupList::fromModel(AqAd, QStringLiteral("idad"), QStringLiteral("nom"));
    holder.width = 220;
    kest::ui::ColumnDef role;
    role.field = QStringLiteral("role");
    role.alignment = Qt::AlignCenter;
    role.width = 50;
    kest::ui::ColumnDef territory;
    territory.field = QStringLiteral("r_aggtisnname");
    kest::ui::ColumnDef ctrl;
    ctrl.field = QStringLiteral("r_ctrl");
    // Not shown as a column: its value appears through the node style, as grey text.
    ctrl.visible = false;
    columns << holder << role << territory << ctrl;
    tlArbo2->setColumns(columns);
}

void TfrmArboOeuvre::initializeWork(int Aidoeu, int Aidthirdparty)
{
    // Only records the choice. Signals are blocked while the box is set, so the caller must run
    // Fill to load the new work.
    idoeu = Aidoeu;
    ckThirdParty->blockSignals(true);
    ckThirdParty->setValue(Aidthirdparty);
    ckThirdParty->blockSignals(false);
}

QVariant TfrmArboOeuvre::ThirdParty() const
{
    return ckThirdParty->value();
}

void TfrmArboOeuvre::Fill()
{
    // A call that arrives while a fill is running is dropped, not queued.
    if (m_filling)
        return;
    m_filling = true;
    // The flag belongs to this frame and is cleared however the fill ends, so
    // that a failed fill never blocks the next one.
    struct Clear {
        // Being a reference, it resets the member itself, on the early return below as well as on
        // an exception.
        bool &flag;
        ~Clear() { flag = false; }
    } clear{m_filling};

    // The holders' names are a shared lookup no one may have read yet; without a
    // third party chosen (a new database has none) the tree is the world's.
    for (kest::db::DatasetModel *m : {dsAd, dsCountryGroups})
        if (m && m->query() && !m->query()->isActive())
            m->query()->open();
    const auto isOpen = [](kest::db::DatasetModel *m) { return m && m->query() && m->query()->isActive(); };
    // Without both lookups open, as before initializeFrame, the tree is left as it was.
    if (!isOpen(dsAd) || !isOpen(dsCountryGroups))
        return;
    qArbo2->close();
    // The id is passed as a PostgreSQL array literal: work 57 is bound as {57}.
    qArbo2->bind(QStringLiteral("idoeu"), QStringLiteral("{%1}").arg(idoeu));
    qArbo2->bind(QStringLiteral("exporttype"), QStringLiteral("CWR"));
    const QVariant thirdParty = ckThirdParty->value();
    // No third party is passed as -1.
    qArbo2->bind(QStringLiteral("idthirdparty"), thirdParty.isNull() ? -1 : thirdParty.toInt());
    // Outside the try block, so a failure of the main query reaches the caller, while one in the
    // steps below is swallowed.
    qArbo2->open();
    try {
        tlArbo2->expandAll();
        // The count has no filter on work or third party: it covers every E, W or F row of the
        // table.
        const QString count = QStringLiteral("SELECT COUNT(*) FROM catexp_debug WHERE severity IN ('E','W','F') ");
        const QVariant n = kest::core::DMQ ? kest::core::DMQ->GetValueP(count, {}, {})
                                           : kest::core::DM->GetValueP(count, {}, {});
        lblErrors->setVisible(n.toLongLong() > 0);
    } catch (const std::exception &) {
        // The tree stands without its error label.
    }
}

void TfrmArboOeuvre::BCopyrightPreviewClick()
{
    const QVariant tp = ckThirdParty->value();
    // Uses the work set by initializeWork and the same -1 for no third party as Fill.
    kest::core::ShowMdiChild(new TFCopyrightPreview(nullptr, idoeu, tp.isNull() ? -1 : tp.toInt()));
}

} // namespace kest::records
