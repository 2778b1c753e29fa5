/*
 * Lists the exports that contain one work in a grid that cannot be edited, filled by a query
 * joined to the grid through a dataset model. The constructor builds and links these without
 * reading anything. SetUniqueId then stores and binds the work's id, and Instanciate opens the
 * query the first time and defines the columns. After that, rows are read again only through the
 * navigator's refresh button.
 */
#include "records/frameFicheOeuvreExports.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "records/RecordGrids_p.h"

#include <QVBoxLayout>

namespace kest::records {

using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::GridNavigator;

namespace {

QString frText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameFicheOeuvreExports.") + QLatin1String(name), QString::fromUtf8(french));
}

} // namespace

TfrmFicheOeuvreExports::TfrmFicheOeuvreExports(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmFicheOeuvreExports"));
    qExports = new PgQuery(kest::core::DM->PgConnection1);
    // The IN subquery keeps one row per export even when exports_oeuvres links the work to the
    // same export more than once; a plain join would repeat it.
    qExports->setSql(QStringLiteral(
        "SELECT e.idexport, e.dateexport, e.observations, e.nomfichier, e.userdescription FROM exports e "
        "WHERE e.idexport IN (SELECT eo.idexport FROM exports_oeuvres eo WHERE eo.idoeu=:idoeu) "
        "ORDER BY e.idexport DESC"));
    dsExports = new kest::db::DatasetModel(qExports, this);
    dsExports->setEditable(false);
    gExports = new kest::ui::DataGrid;
    gExports->setObjectName(QStringLiteral("gExports"));
    gExports->setModel(dsExports);
    gExports->setKeyField(QStringLiteral("idexport"));
    gExports->setEditable(false);
    gExports->setColumnAutoWidth(true);
    GridNavigator *nav = gExports->navigator();
    // Within the range from Insert up to FirstCustom, Refresh alone stays visible, as nothing here
    // can be written.
    for (int b = GridNavigator::Insert; b < GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, b == GridNavigator::Refresh);
    nav->setInfoPanelVisible(true);
    nav->setStandardAction(GridNavigator::Refresh, [this] {
        detail::guarded([this] {
            if (qExports->isActive())
                qExports->refresh();
        });
    });
    nav->show();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gExports);
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

TfrmFicheOeuvreExports::~TfrmFicheOeuvreExports()
{
    // The grid goes first, then the model it shows, then the query the model reads, so none of
    // them outlives what it depends on.
    delete gExports;
    gExports = nullptr;
    delete dsExports;
    delete qExports;
}

void TfrmFicheOeuvreExports::retranslate()
{
    gExports->navigator()->retranslateDefaults();
    // The captions belong to columns that Instanciate sets after opening the query, so the
    // constructor's call stops here.
    if (!qExports->isActive())
        return;
    gExports->setColumnCaption(QStringLiteral("idexport"), frText("Col_idexport", "idExport"));
    gExports->setColumnCaption(QStringLiteral("dateexport"), frText("Col_dateexport", "Date"));
    gExports->setColumnCaption(QStringLiteral("observations"), frText("Col_observations", "Format"));
    gExports->setColumnCaption(QStringLiteral("nomfichier"), frText("Col_nomfichier", "Nom du fichier"));
    gExports->setColumnCaption(QStringLiteral("userdescription"), frText("Col_userdescription", "Description"));
}

void TfrmFicheOeuvreExports::SetUniqueId(int id)
{
    idoeu = id;
    qExports->bind(QStringLiteral("idoeu"), id);
}

void TfrmFicheOeuvreExports::Instanciate()
{
    qExports->bind(QStringLiteral("idoeu"), idoeu);
    // An open query keeps its rows and columns; only the parameter has been bound again.
    if (qExports->isActive())
        return;
    qExports->open();
    QList<ColumnDef> defs;
    for (const char *field : {"idexport", "dateexport", "observations", "nomfichier", "userdescription"}) {
        ColumnDef d;
        d.field = QLatin1String(field);
        d.edit.readOnly = true;
        defs << d;
    }
    gExports->setColumns(defs, true);
    retranslate();
}

} // namespace kest::records
