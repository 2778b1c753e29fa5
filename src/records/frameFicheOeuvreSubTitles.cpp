/*
 * Shows and edits the rows of subtitles that belong to one work, in a grid bound through a model
 * to a single query. The key arrives through SetUniqueId, which reads nothing; Instanciate then
 * opens the query and builds the columns, and only from that point can captions be set.
 * FrameCloseQuery brings up the edits still pending when the window closes.
 */
#include "records/frameFicheOeuvreSubTitles.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "records/RecordGrids_p.h"

#include <QVBoxLayout>

namespace kest::records {

using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;

namespace {

QString frText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameFicheOeuvreSubTitles.") + QLatin1String(name), QString::fromUtf8(french));
}

} // namespace

TfrmFicheOeuvreSubtitles::TfrmFicheOeuvreSubtitles(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmFicheOeuvreSubtitles"));
    qSubtitles = new PgQuery(kest::core::DM->PgConnection1);
    qSubtitles->setSql(QStringLiteral("SELECT * FROM subtitles WHERE idoeu=:idoeu ORDER BY idsubtitle"));
    qSubtitles->setUpdatingTable(QStringLiteral("subtitles"));
    qSubtitles->setKeyFields({QStringLiteral("idsubtitle")});
    // The handler reads idoeu when a row is created, not when the handler is installed, so a new
    // row takes the key last given to SetUniqueId.
    qSubtitles->onNewRecord = [this](PgQuery &q) { q.setValue(QStringLiteral("idoeu"), idoeu); };
    dsSubtitles = new kest::db::DatasetModel(qSubtitles, this);
    connect(dsSubtitles, &kest::db::DatasetModel::postFailed, this, [](const QString &m) { Dialogs::error(m); });
    gSubtitles = new kest::ui::DataGrid;
    gSubtitles->setObjectName(QStringLiteral("gSubtitles"));
    gSubtitles->setModel(dsSubtitles);
    gSubtitles->setKeyField(QStringLiteral("idsubtitle"));
    gSubtitles->setEditable(true);
    gSubtitles->setColumnAutoWidth(true);
    GridNavigator *nav = gSubtitles->navigator();
    // Hides the standard buttons first, so that just the five listed below come back.
    for (int b = 0; b < GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, false);
    for (int b : {int(GridNavigator::Insert), int(GridNavigator::Delete), int(GridNavigator::Post),
                  int(GridNavigator::Cancel), int(GridNavigator::Refresh)})
        nav->setButtonVisible(b, true);
    nav->setInfoPanelVisible(true);
    detail::bindNavigator(gSubtitles, dsSubtitles, [this] {
        if (qSubtitles->isActive())
            qSubtitles->refresh();
    });
    nav->setStandardAction(GridNavigator::Insert, [this] {
        detail::guarded([this] {
            // Before Instanciate the query is closed and the grid has no columns, so an insert is
            // ignored.
            if (qSubtitles->isActive())
                gSubtitles->appendRecord();
        });
    });
    nav->show();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gSubtitles);
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

TfrmFicheOeuvreSubtitles::~TfrmFicheOeuvreSubtitles()
{
    // The grid goes before the model, and the model before the query it reads. Left to its parent,
    // the model would outlive qSubtitles, as child objects are destroyed after this body has run.
    delete gSubtitles;
    gSubtitles = nullptr;
    delete dsSubtitles;
    delete qSubtitles;
}

void TfrmFicheOeuvreSubtitles::retranslate()
{
    gSubtitles->navigator()->retranslateDefaults();
    // The columns exist only once Instanciate has opened the query; the constructor's call ends
    // here.
    if (!qSubtitles->isActive())
        return;
    gSubtitles->setColumnCaption(QStringLiteral("idsubtitle"), frText("Col_idsubtitle", "idSubtitle"));
    gSubtitles->setColumnCaption(QStringLiteral("title"), frText("Col_title", "Title"));
}

void TfrmFicheOeuvreSubtitles::SetUniqueId(int id)
{
    idoeu = id;
    qSubtitles->bind(QStringLiteral("idoeu"), id);
}

void TfrmFicheOeuvreSubtitles::Instanciate()
{
    qSubtitles->bind(QStringLiteral("idoeu"), idoeu);
    if (qSubtitles->isActive())
        return;
    qSubtitles->open();
    ColumnDef id;
    id.field = QStringLiteral("idsubtitle");
    id.width = 80;
    id.edit.readOnly = true;
    ColumnDef title;
    title.field = QStringLiteral("title");
    title.edit.maxLength = 200;
    gSubtitles->setColumns({id, title}, true);
    // Must follow setColumns, since the captions go to the columns just made.
    retranslate();
}

void TfrmFicheOeuvreSubtitles::FrameCloseQuery(bool &CanClose)
{
    // Comes first so that a cell still being typed counts among the pending edits asked about.
    gSubtitles->commitEdit();
    detail::askPendingEdits(qSubtitles,
                            frText("Ask_SaveChanges", "Enregistrer les modifications apportées aux sous-titres ?"),
                            CanClose);
}

} // namespace kest::records
