/*
 * Shows the advertising exploitations of one work: a query feeds a dataset model, the model feeds
 * a read-only grid, and the grid's navigator and double-click lead to the Click methods.
 * SetUniqueId() gives the work's id, and Instanciate() then opens the query and sets up the
 * columns, which depend on the fields of the open query. A query listener and two model signals
 * keep the focused row and the "Dupliquer" button in step with the rows. Editing, deleting and
 * duplicating start from focusedId(), where 0 means there is no row to act on.
 */
#include "records/frameFicheOeuvrePubs.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ModelFields.h"
#include "records/FicheExploitationPub.h"
#include "records/RecordGrids_p.h"

#include <QVBoxLayout>

namespace kest::records {

using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::Dialogs;
using kest::ui::EditorKind;
using kest::ui::GridNavigator;

namespace {

// Looks a text up under this frame's prefix: "Hint_Columns" asks for
// "@frameFicheOeuvrePubs.Hint_Columns". The French text is decoded as UTF-8, which accented
// captions such as "Période" need.
QString frText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameFicheOeuvrePubs.") + QLatin1String(name), QString::fromUtf8(french));
}

// Shared by the query's key fields, the grid's key field and the locate calls, so an id read from
// the grid can be found again in the query.
const QString kKey = QStringLiteral("id_exploit_pub");

} // namespace

TfrmFicheOeuvrePubs::TfrmFicheOeuvrePubs(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmFicheOeuvrePubs"));
    qExploitPub = new PgQuery(kest::core::DM->PgConnection1);
    qExploitPub->setSql(QStringLiteral("SELECT * FROM exploitations_pubs WHERE idoeu=:idoeu ORDER BY id_exploit_pub"));
    qExploitPub->setUpdatingTable(QStringLiteral("exploitations_pubs"));
    qExploitPub->setKeyFields({kKey});
    // The handler reads idoeu when a row is created, not when it is installed, so it follows later
    // calls of SetUniqueId().
    qExploitPub->onNewRecord = [this](PgQuery &q) { q.setValue(QStringLiteral("idoeu"), idoeu); };
    // The focused id must be noted before a reset, while the old rows can still be read; the
    // modelReset handler below uses it to find the row again. On Destroyed it returns at once,
    // because updateButtons() would question the query.
    m_listener = qExploitPub->addListener([this](const kest::db::PgQueryChange &change) {
        if (change.kind == kest::db::PgQueryChange::Destroyed)
            return;
        if (change.kind == kest::db::PgQueryChange::AboutToReset)
            m_focusedBeforeReading = focusedId();
        updateButtons();
    });
    dsExploitPub = new kest::db::DatasetModel(qExploitPub, this);
    connect(dsExploitPub, &kest::db::DatasetModel::postFailed, this, [](const QString &m) { Dialogs::error(m); });

    gExploitPub = new kest::ui::DataGrid;
    gExploitPub->setObjectName(QStringLiteral("gExploitPub"));
    gExploitPub->setModel(dsExploitPub);
    gExploitPub->setKeyField(kKey);
    // Read-only: typing in the list searches the focused column (the view's own
    // incremental search); the rows are edited in their windows.
    gExploitPub->setEditable(false);
    gExploitPub->setGroupByBoxVisible(false);
    gExploitPub->setColumnAutoWidth(true);
    // After every reading the list has a current row while it has rows: the one that
    // was focused when it is still there, else the first.
    connect(dsExploitPub, &QAbstractItemModel::modelReset, this, [this] {
        if (gridRowCount() == 0 || focusedId() > 0)
            return;
        // A stored 0 means no row was focused before, so the search is skipped. With 12 stored and
        // row 12 gone after the reading, locate() fails and the first row is taken.
        if (m_focusedBeforeReading <= 0 || !gExploitPub->locate(kKey, m_focusedBeforeReading))
            gExploitPub->setFocusedSourceRow(0);
    });
    // A deleted row hands the focus to the row that takes its place.
    connect(dsExploitPub, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int) {
        // The index of the removed row now belongs to the row that followed it. Removing the last
        // one needs the clamp: with 5 rows, removing index 4 leaves 4 rows, and min(4, 3) focuses
        // index 3.
        if (gridRowCount() > 0 && focusedId() <= 0)
            gExploitPub->setFocusedSourceRow(qMin(first, gridRowCount() - 1));
    });
    connect(gExploitPub, &kest::ui::DataGrid::cellDoubleClicked, this,
            [this](int, const QString &) { detail::guarded([this] { EditClick(); }); });

    GridNavigator *nav = gExploitPub->navigator();
    // All built-in buttons are hidden first, then the ones this list uses are shown again, so a
    // built-in button has to be named in the second loop to appear.
    for (int b = 0; b < GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, false);
    for (int b : {int(GridNavigator::Insert), int(GridNavigator::Delete), int(GridNavigator::Edit),
                  int(GridNavigator::Post), int(GridNavigator::Cancel), int(GridNavigator::Refresh)})
        nav->setButtonVisible(b, true);
    // The click handler receives numbers counted over all buttons, while addButton() counts only
    // the added ones, hence the offset: with FirstCustom at 16, these two become 16 and 17.
    NavBtn_Duplicate = GridNavigator::FirstCustom + nav->addButton([] { return frText("Hint_Duplicate", "Dupliquer"); }, 46);
    NavBtn_Columns = GridNavigator::FirstCustom + nav->addButton([] { return frText("Hint_Columns", "Colonnes..."); }, 7);
    detail::bindNavigator(gExploitPub, dsExploitPub, [this] { RefreshClick(); });
    // Insert, Edit and Delete are taken over here because rows are typed in their own windows and
    // deleted after a question. Setting done reports the click as handled; for Post, Cancel and
    // Refresh it is left as it came.
    nav->setClickHandler([this](int button, bool &done) {
        if (button == GridNavigator::Insert) {
            detail::guarded([this] { InsertClick(); });
            done = true;
        } else if (button == GridNavigator::Edit) {
            detail::guarded([this] { EditClick(); });
            done = true;
        } else if (button == GridNavigator::Delete) {
            detail::guarded([this] { DeleteClick(); });
            done = true;
        } else if (button == NavBtn_Duplicate) {
            detail::guarded([this] { DuplicateClick(); });
            done = true;
        } else if (button == NavBtn_Columns) {
            ColumnsClick();
            done = true;
        }
    });
    nav->setInfoPanelVisible(true);
    nav->show();
    // The query is still closed, so this disables "Dupliquer" until rows are read. It has to come
    // after NavBtn_Duplicate has received its number.
    updateButtons();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gExploitPub);
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

// The listener goes first because it calls back into the grid; then the grid, its model and the
// query are deleted, each before what it reads from. The model is also a child of this frame, but
// deleting it here takes it off the child list, so Qt does not delete it a second time.
TfrmFicheOeuvrePubs::~TfrmFicheOeuvrePubs()
{
    qExploitPub->removeListener(m_listener);
    delete gExploitPub;
    gExploitPub = nullptr;
    delete dsExploitPub;
    delete qExploitPub;
}

void TfrmFicheOeuvrePubs::retranslate()
{
    GridNavigator *nav = gExploitPub->navigator();
    nav->retranslateDefaults();
    nav->setButtonHint(NavBtn_Duplicate, frText("Hint_Duplicate", "Dupliquer"));
    nav->setButtonHint(NavBtn_Columns, frText("Hint_Columns", "Colonnes..."));
    // The columns are defined only once the query is open, so the constructor's call stops here
    // and Instanciate() calls this method again after defining them.
    if (!qExploitPub->isActive())
        return;
    auto caption = [this](const char *field, const QString &text) {
        gExploitPub->setColumnCaption(QLatin1String(field), text);
    };
    caption("dateautorisation", frText("Col_dateautorisation", "Date"));
    caption("editeur", frText("Col_editeur", "Editeur"));
    caption("titrespot", frText("Col_titrespot", "Spot"));
    caption("titrecampagne", frText("Col_titrecampagne", "Campagne"));
    caption("agence", frText("Col_agence", "Agence/Client"));
    caption("media", frText("Col_media", "Media"));
    caption("montant", frText("Col_montant", "Montant"));
    caption("periode", frText("Col_periode", "Période"));
    caption("territoires", frText("Col_territoires", "Territoires"));
    caption("duree", frText("Col_duree", "Durée"));
}

void TfrmFicheOeuvrePubs::SetUniqueId(int id)
{
    idoeu = id;
    qExploitPub->bind(QStringLiteral("idoeu"), id);
}

void TfrmFicheOeuvrePubs::Instanciate()
{
    qExploitPub->bind(QStringLiteral("idoeu"), idoeu);
    // Later calls only read the rows again. Skipping the setup below avoids putting the default
    // columns back over the user's choices.
    if (qExploitPub->isActive()) {
        qExploitPub->refresh();
        return;
    }
    qExploitPub->open();
    QList<ColumnDef> defs;
    // Returns a reference to the entry just added so the caller can adjust it. The next append may
    // move the list's storage, so the reference must be used within the same statement.
    auto col = [&defs](const char *field, EditorKind kind = EditorKind::Auto) -> ColumnDef & {
        ColumnDef d;
        d.field = QLatin1String(field);
        d.edit.kind = kind;
        d.edit.readOnly = true;
        defs << d;
        return defs.last();
    };
    col("dateautorisation", EditorKind::Date);
    col("editeur");
    col("titrespot");
    col("titrecampagne");
    col("agence");
    col("media");
    col("montant", EditorKind::Number).edit.displayFormat = QStringLiteral(",0.00 €;-,0.00 €");
    col("periode").visible = false;
    col("territoires").visible = false;
    col("duree", EditorKind::Integer);
    // The other columns of the row are never shown, nor offered by "Colonnes...".
    QStringList listed;
    for (const ColumnDef &d : std::as_const(defs))
        listed << d.field;
    // SELECT * also brings fields such as idoeu, created and the key. Their definitions are taken
    // from the grid and appended as hidden; listed holds only the names chosen above, so none of
    // those is added twice.
    for (int c = 0; c < gExploitPub->columnCount(); ++c) {
        ColumnDef d = gExploitPub->columnDef(c);
        if (d.field.isEmpty() || listed.contains(d.field))
            continue;
        d.visible = false;
        d.customizable = false;
        defs << d;
    }
    gExploitPub->setColumns(defs, true);
    retranslate();
}

void TfrmFicheOeuvrePubs::FrameCloseQuery(bool &CanClose)
{
    detail::askPendingEdits(qExploitPub,
                            frText("ask_SaveChanges",
                                   "Enregistrer les modifications apportées à cette exploitation publicitaire ?"),
                            CanClose);
}

void TfrmFicheOeuvrePubs::updateButtons()
{
    // "Dupliquer" needs a row to copy: it follows every reading of the list.
    gExploitPub->navigator()->setButtonEnabled(NavBtn_Duplicate,
                                               qExploitPub->isActive() && qExploitPub->recordCount() > 0);
}

// A closed query counts as empty, so callers need no test of their own.
int TfrmFicheOeuvrePubs::gridRowCount() const
{
    return qExploitPub->isActive() ? qExploitPub->recordCount() : 0;
}

// Returns 0 alike for a closed list, an empty list and a null key. Callers treat 0 or less as no
// row, which relies on real keys starting at 1.
int TfrmFicheOeuvrePubs::focusedId() const
{
    if (!qExploitPub->isActive() || qExploitPub->recordCount() == 0)
        return 0;
    const QVariant id = gExploitPub->focusedValue(kKey);
    return kest::ui::isNull(id) ? 0 : id.toInt();
}

TFExploitationPub *TfrmFicheOeuvrePubs::InsertClick()
{
    // Nothing is written before the window's "Ok": the row is typed there.
    TFExploitationPub *w = TFExploitationPub::Create(nullptr, -1);
    w->qExploitPub->append();
    // The onNewRecord handler set in the constructor belongs to this frame's query, not to the
    // window's, so the work's id is given here explicitly.
    w->qExploitPub->setValue(QStringLiteral("idoeu"), idoeu);
    return w;
}

TFExploitationPub *TfrmFicheOeuvrePubs::EditClick()
{
    const int id = focusedId();
    if (id <= 0)
        return nullptr;
    return TFExploitationPub::Create(nullptr, id);
}

bool TfrmFicheOeuvrePubs::DeleteClick()
{
    const int id = focusedId();
    if (id <= 0)
        return false;
    if (Dialogs::confirm(frText("Ask_RemoveThisAdvertizingUse", "Supprimer cette exploitation publicitaire ?"),
                         Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Question, this)
        != Dialogs::Answer::Yes)
        return false;
    // Found again by the id read before the question, so the row removed is the one the user was
    // asked about, even if the focus moved meanwhile. If it is no longer in the list, nothing is
    // deleted.
    if (!qExploitPub->locate(kKey, id))
        return false;
    qExploitPub->remove();
    return true;
}

TFExploitationPub *TfrmFicheOeuvrePubs::DuplicateClick()
{
    const int id = focusedId();
    if (id <= 0)
        return nullptr;
    // One statement: every column copied, a new key from the table's sequence and the
    // copy's own creation stamp.
    PgQuery q(qExploitPub->connection());
    // The hstore operator #= replaces the named fields of row e and takes its values as text,
    // hence the casts. The subquery builds the changed row x once, so nextval runs once, and (x).*
    // spreads it in the table's own column order; a column added to the table later is copied
    // without changing this statement.
    q.setSql(QStringLiteral(
        "INSERT INTO exploitations_pubs SELECT (x).* FROM (SELECT e"
        " #= hstore('id_exploit_pub', nextval(pg_get_serial_sequence('exploitations_pubs','id_exploit_pub'))::TEXT)"
        " #= hstore('created', CURRENT_TIMESTAMP::TEXT)"
        " #= hstore('creator', SESSION_USER::TEXT) AS x"
        " FROM exploitations_pubs e WHERE e.id_exploit_pub=:id) sub RETURNING id_exploit_pub"));
    q.bind(QStringLiteral("id"), id);
    // RETURNING makes the insert give back a row as a select would, so it is run with open(). That
    // row's one field is the new key, and 0 stands for no copy.
    q.open();
    const int copy = q.recordCount() > 0 ? q.field(0).asInteger() : 0;
    q.close();
    // A row deleted meanwhile copies nothing; the list shows it is gone.
    TFExploitationPub *w = copy > 0 ? TFExploitationPub::Create(nullptr, copy) : nullptr;
    RefreshClick();
    return w;
}

void TfrmFicheOeuvrePubs::ColumnsClick()
{
    gExploitPub->showColumnCustomization();
}

// A closed query stays closed: the first opening belongs to Instanciate(), which also defines the
// columns.
void TfrmFicheOeuvrePubs::RefreshClick()
{
    if (qExploitPub->isActive())
        qExploitPub->refresh();
}

} // namespace kest::records
