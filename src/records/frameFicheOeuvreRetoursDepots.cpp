/*
 * Shows the registration returns of one work in a grid whose cells are edited in place. The query
 * joins each return to its third party's name, but writes go to importdetails alone. A corrected
 * row is written when the focus moves to another row, or by FrameCloseQuery() on closing.
 * SetUniqueId() has to come before Instanciate(), which reads the rows once and then keeps them.
 */
#include "records/frameFicheOeuvreRetoursDepots.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "records/RecordGrids_p.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kest::records {

using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;

namespace {

QString frText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameFicheOeuvreRetoursDepots.") + QLatin1String(name),
                    QString::fromUtf8(french));
}

} // namespace

TfrmFicheOeuvreRetoursDepots::TfrmFicheOeuvreRetoursDepots(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmFicheOeuvreRetoursDepots"));
    qRetours = new PgQuery(kest::core::DM->PgConnection1);
    qRetours->setSql(QStringLiteral("SELECT d.*, tp.nom AS nomtiers FROM importdetails d "
                                    "LEFT JOIN thirdparty tp ON tp.idthirdparty=d.idthirdparty "
                                    "WHERE d.idoeu=:idoeu ORDER BY d.idimport DESC, d.idimportdetail"));
    qRetours->setUpdatingTable(QStringLiteral("importdetails"));
    qRetours->setKeyFields({QStringLiteral("idimportdetail")});
    dsRetours = new kest::db::DatasetModel(qRetours, this);
    // The result of submitRow() is not examined below, so this signal is what brings a failed
    // write to the user.
    connect(dsRetours, &kest::db::DatasetModel::postFailed, this, [](const QString &m) { Dialogs::error(m); });
    gRetours = new kest::ui::DataGrid;
    gRetours->setObjectName(QStringLiteral("gRetours"));
    gRetours->setModel(dsRetours);
    gRetours->setKeyField(QStringLiteral("idimportdetail"));
    gRetours->setEditable(true);
    gRetours->setColumnAutoWidth(true);
    gRetours->navigator()->hide();
    // A corrected row is written when the user leaves it.
    connect(gRetours, &kest::ui::DataGrid::focusedRowChanged, this, [this](int sourceRow) {
        // recNo() counts from 1 and sourceRow from 0: moving to row 3 means record 4. If the
        // pending record is still the focused one, nothing is written and the correction goes on.
        if (detail::hasPendingEdits(qRetours) && qRetours->recNo() != sourceRow + 1)
            dsRetours->submitRow();
    });
    auto *caption = new QLabel;
    caption->setObjectName(QStringLiteral("lRetours"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(caption);
    layout->addWidget(gRetours, 1);
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

// The grid is deleted before its model, and the model before the query it reads.
TfrmFicheOeuvreRetoursDepots::~TfrmFicheOeuvreRetoursDepots()
{
    delete gRetours;
    gRetours = nullptr;
    delete dsRetours;
    delete qRetours;
}

void TfrmFicheOeuvreRetoursDepots::retranslate()
{
    // The label is found by its object name, so this name must match the one set in the
    // constructor. Escaping keeps a "<" or "&" in a translation from being read as markup inside
    // the bold tags.
    if (auto *l = findChild<QLabel *>(QStringLiteral("lRetours")))
        l->setText(QStringLiteral("<b>%1</b>").arg(frText("Caption", "Retours de dépôts").toHtmlEscaped()));
    // Column captions wait for the open query; Instanciate() calls this again once the columns are
    // defined.
    if (!qRetours->isActive())
        return;
    gRetours->setColumnCaption(QStringLiteral("nomtiers"), frText("Col_nomtiers", "Tiers"));
    gRetours->setColumnCaption(QStringLiteral("detaildate"), frText("Col_detaildate", "Date"));
}

void TfrmFicheOeuvreRetoursDepots::SetUniqueId(int id)
{
    idoeu = id;
    qRetours->bind(QStringLiteral("idoeu"), id);
}

void TfrmFicheOeuvreRetoursDepots::Instanciate()
{
    qRetours->bind(QStringLiteral("idoeu"), idoeu);
    if (qRetours->isActive())
        return;
    qRetours->open();
    auto col = [](const char *field, bool visible = true) {
        ColumnDef d;
        d.field = QLatin1String(field);
        d.visible = visible;
        return d;
    };
    ColumnDef tiers = col("nomtiers");
    // A name of the joined third party, not a column of the returns.
    tiers.edit.readOnly = true;
    gRetours->setColumns({col("idimport"), tiers, col("detaildate"), col("ackcode"), col("code"), col("message"),
                          col("idimportdetail", false), col("idoeu", false)},
                         true);
    retranslate();
}

void TfrmFicheOeuvreRetoursDepots::FrameCloseQuery(bool &CanClose)
{
    // The cell editor is committed first, so that a value still being typed counts as a pending
    // edit in the test below.
    gRetours->commitEdit();
    if (detail::hasPendingEdits(qRetours))
        qRetours->post();
}

} // namespace kest::records
