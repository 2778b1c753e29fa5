/*
 * Lists the invoice lines that bill one work and opens the invoice of the focused row on a
 * double-click. The constructor prepares the query, model and grid, SetUniqueId binds the work's
 * id, and Instanciate opens the query once and sets the columns. The navigator is hidden, so this
 * frame offers no button to read the rows again.
 */
#include "records/frameFicheOeuvreFactures.h"

#include "core/DataModule.h"
#include "documents/FicheBMdoc.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/ModelFields.h"
#include "records/RecordGrids_p.h"

#include <QVBoxLayout>

namespace kest::records {

using kest::db::PgQuery;
using kest::ui::ColumnDef;

namespace {

QString frText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameFicheOeuvreFactures.") + QLatin1String(name), QString::fromUtf8(french));
}

} // namespace

TfrmFicheOeuvreFactures::TfrmFicheOeuvreFactures(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmFicheOeuvreFactures"));
    qFactures = new PgQuery(kest::core::DM->PgConnection1);
    // One row per item of the work: an invoice billing the work twice is listed twice.
    qFactures->setSql(QStringLiteral("SELECT b.*, ad.nom FROM bmdocs b JOIN bmdocitem i ON i.idbmdoc=b.idbmdoc "
                                     "LEFT JOIN ad ON ad.idad=b.idad "
                                     "WHERE b.doctype='F' AND i.idoeu=:idoeu ORDER BY b.datedoc DESC, b.idbmdoc DESC"));
    dsFactures = new kest::db::DatasetModel(qFactures, this);
    dsFactures->setEditable(false);
    gFactures = new kest::ui::DataGrid;
    gFactures->setObjectName(QStringLiteral("gFactures"));
    gFactures->setModel(dsFactures);
    gFactures->setEditable(false);
    gFactures->setColumnAutoWidth(true);
    gFactures->navigator()->hide();
    // The cell passed by the signal is ignored: OpenFocusedInvoice works from the grid's focused
    // row, so every column opens the same invoice.
    connect(gFactures, &kest::ui::DataGrid::cellDoubleClicked, this,
            [this](int, const QString &) { detail::guarded([this] { OpenFocusedInvoice(); }); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gFactures);
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

TfrmFicheOeuvreFactures::~TfrmFicheOeuvreFactures()
{
    // Deleted from the user to the used: grid, model, query. The base destructor would otherwise
    // delete the grid and model only after the query had gone.
    delete gFactures;
    gFactures = nullptr;
    delete dsFactures;
    delete qFactures;
}

void TfrmFicheOeuvreFactures::retranslate()
{
    // Before the first Instanciate there are no columns to caption; that method calls here again
    // once they exist.
    if (!qFactures->isActive())
        return;
    gFactures->setColumnCaption(QStringLiteral("datedoc"), frText("Col_datedoc", "Date"));
    gFactures->setColumnCaption(QStringLiteral("number"), frText("Col_number", "Numéro"));
    gFactures->setColumnCaption(QStringLiteral("nom"), frText("Col_nom", "Client"));
    gFactures->setColumnCaption(QStringLiteral("title"), frText("Col_title", "Titre"));
}

void TfrmFicheOeuvreFactures::SetUniqueId(int id)
{
    idoeu = id;
    qFactures->bind(QStringLiteral("idoeu"), id);
}

void TfrmFicheOeuvreFactures::Instanciate()
{
    qFactures->bind(QStringLiteral("idoeu"), idoeu);
    if (qFactures->isActive())
        return;
    qFactures->open();
    QList<ColumnDef> defs;
    // The query returns all of bmdocs, but the grid gets these five columns. The client's name
    // comes from a left join, so an invoice without a matching client is still listed, with an
    // empty name.
    for (const char *field : {"idbmdoc", "datedoc", "number", "nom", "title"}) {
        ColumnDef d;
        d.field = QLatin1String(field);
        d.edit.readOnly = true;
        defs << d;
    }
    gFactures->setColumns(defs, true);
    retranslate();
}

QWidget *TfrmFicheOeuvreFactures::OpenFocusedInvoice()
{
    if (!qFactures->isActive() || gFactures->focusedSourceRow() < 0)
        return nullptr;
    // The key is read from the focused row. When invoice 12 bills the work on two items, both rows
    // carry 12 and open the same document.
    const QVariant id = gFactures->focusedValue(QStringLiteral("idbmdoc"));
    if (kest::ui::isNull(id))
        return nullptr;
    // The type "F" repeats the query's own filter on doctype. The window gets no owner from this
    // frame, and the caller receives the pointer.
    return new kest::documents::TFFicheBMdoc(nullptr, QStringLiteral("F"), id.toInt());
}

} // namespace kest::records
