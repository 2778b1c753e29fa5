/*
 * Lists the rows of the settings table whose token contains a point and lets the user delete them.
 * The query q feeds the model ds, which feeds the grid; the constructor only connects them, and
 * OpenFrame runs the query. All three columns are read-only, so deletion is the change the grid
 * offers. Post, Cancel and OnCloseQuery hand any pending edit of q to the shared helpers.
 */
#include "configuration/frameConfigAdvanced.h"

#include "configuration/ConfigBindings.h"
#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"

#include <QVBoxLayout>

namespace kest::configuration {

using kest::ui::DataGrid;
using kest::ui::GridNavigator;

namespace {
const QString kFrame = QStringLiteral("frmConfigAdvanced");

QString advText(const char *component, const char *property, const char *french)
{
    return FormText(kFrame, QLatin1String(component), QLatin1String(property), QString::fromUtf8(french));
}
} // namespace

TfrmConfigAdvanced::TfrmConfigAdvanced(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kFrame);
    q = new kest::db::PgQuery(kest::core::DM ? kest::core::DM->PgConnection1 : nullptr);
    // The point is an ordinary character in LIKE, so a token "a.b" is listed and "ab" is not. The
    // casts cut longer texts to 200 characters; if the value column were made editable, an edit
    // would start from the shortened text.
    q->setSql(QStringLiteral("SELECT idsetting, token::VARCHAR(200), value::VARCHAR(200) FROM settings "
                             "WHERE token LIKE '%.%' ORDER BY UPPER(token)"));
    q->setUpdatingTable(QStringLiteral("settings"));
    q->setKeyFields({QStringLiteral("idsetting")});
    ds = new kest::db::DatasetModel(q, this);
    connect(ds, &kest::db::DatasetModel::postFailed, this, [](const QString &m) { kest::ui::Dialogs::error(m); });
    vAdvanced = new DataGrid(this);
    vAdvanced->setObjectName(QStringLiteral("vAdvanced"));
    vAdvanced->setModel(ds);
    vAdvanced->setKeyField(QStringLiteral("idsetting"));
    kest::ui::ColumnDef token;
    token.field = QStringLiteral("token");
    token.edit.readOnly = true;
    kest::ui::ColumnDef value;
    value.field = QStringLiteral("value");
    value.edit.readOnly = true;
    kest::ui::ColumnDef id;
    id.field = QStringLiteral("idsetting");
    id.edit.readOnly = true;
    vAdvanced->setColumns({token, value, id}, true);
    vAdvanced->setSortKeys({{QStringLiteral("token"), Qt::AscendingOrder}});
    GridNavigator *nav = vAdvanced->navigator();
    nav->show();
    // Walks the button numbers from First to Filter, so it relies on the enumeration being
    // contiguous; every button but these three is hidden.
    for (int b = GridNavigator::First; b <= GridNavigator::Filter; ++b)
        nav->setButtonVisible(b, b == GridNavigator::Delete || b == GridNavigator::Post
                                     || b == GridNavigator::Cancel);
    nav->setStandardAction(GridNavigator::Delete, [this] { Guarded([this] { DeleteFocused(); }); });
    nav->setStandardAction(GridNavigator::Post, [this] { Guarded([this] { Post(); }); });
    nav->setStandardAction(GridNavigator::Cancel, [this] { Cancel(); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(vAdvanced);
    retranslate();
}

TfrmConfigAdvanced::~TfrmConfigAdvanced()
{
    // The grid and the model go before the query they show.
    delete vAdvanced;
    // The model is also a child of this widget, but children are destroyed only after this body
    // ends, when q would already be gone. Deleting a child here removes it from its parent, so it
    // is not deleted twice.
    delete ds;
    delete q;
}

void TfrmConfigAdvanced::retranslate()
{
    vAdvanced->setColumnCaption(QStringLiteral("token"), advText("vAdvancedtoken", "Caption", "Clé"));
    vAdvanced->setColumnCaption(QStringLiteral("value"), advText("vAdvancedvalue", "Caption", "Valeur"));
    vAdvanced->setColumnCaption(QStringLiteral("idsetting"), QStringLiteral("idsetting"));
}

void TfrmConfigAdvanced::OpenFrame()
{
    // A list that is already open keeps its rows; coming back to the page does not read the
    // settings again.
    if (q->isActive())
        return;
    q->open();
}

void TfrmConfigAdvanced::Post()
{
    PostIfEditing(q);
}

void TfrmConfigAdvanced::Cancel()
{
    CancelIfEditing(q);
}

void TfrmConfigAdvanced::OnCloseQuery(bool &CanClose)
{
    AskPendingEdits(q, LangText(QStringLiteral("@frameConfigAdvanced.Ask_SaveSetting"),
                                QStringLiteral("Enregistrer les modifications apportées à ce réglage ?")),
                    CanClose);
}

void TfrmConfigAdvanced::DeleteFocused()
{
    if (!q->isActive() || q->recordCount() == 0)
        return;
    const int row = vAdvanced->focusedSourceRow();
    if (row < 0)
        return;
    // The grid counts source rows from 0 and the query counts records from 1, so focused row 0 is
    // record 1. The source row is used because the grid sorts by itself and the position on screen
    // may differ.
    q->setRecNo(row + 1);
    q->remove();
}

} // namespace kest::configuration
