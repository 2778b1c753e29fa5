/*
 * Maintains the clients table in the upper grid and shows in the lower one the ad rows linked to
 * the current client. qClients is the master of qLinkedAd and supplies its idclient parameter, so
 * the lower list depends on the upper query's current record. The lower list is never edited in
 * place: a drop or a detach runs an UPDATE on ad and then refreshes qLinkedAd. Drags and the
 * Delete key arrive through eventFilter, navigator clicks and double-clicks through callbacks.
 * OpenFrame has to open the queries first; until then there is no current client and drops are
 * refused.
 */
#include "configuration/frameConfigClients.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "records/FicheAD.h"

#include <QApplication>
#include <QDropEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace kest::configuration {

using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::DataGrid;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;

namespace {
const QString kFrame = QStringLiteral("frmConfigClients");
// This column is also what marks a grid as holding actors: a drag is accepted from another grid
// only if that grid has it.
const QString kIdad = QStringLiteral("idad");

QString text(const QString &component, const char *property, const char *french)
{
    return FormText(kFrame, component, QLatin1String(property), QString::fromUtf8(french));
}
QString res(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameConfigClients.") + QLatin1String(name), QString::fromUtf8(french));
}
} // namespace

TfrmConfigClients::TfrmConfigClients(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kFrame);
    kest::core::TDM *dm = kest::core::DM;
    kest::db::PgConnection *cnx = dm ? dm->PgConnection1 : nullptr;
    qClients = new PgQuery(cnx);
    qClients->setSql(QStringLiteral("SELECT * FROM clients ORDER BY name"));
    qClients->setUpdatingTable(QStringLiteral("clients"));
    qClients->setKeyFields({QStringLiteral("idclient")});
    qClients->afterPost = [this](PgQuery &query) { qClientsAfterPost(query); };
    // The idclient parameter has no value of its own here; it comes from the current record of the
    // master set below.
    qLinkedAd = new PgQuery(cnx);
    qLinkedAd->setSql(QStringLiteral("SELECT idad,idclient,nom FROM ad WHERE idclient=:idclient"));
    qLinkedAd->setMaster(qClients);
    // Has no statement yet; the drop handler gives it its UPDATE.
    q = new PgQuery(cnx);
    dsClients = new kest::db::DatasetModel(qClients, this);
    dsLinkedAd = new kest::db::DatasetModel(qLinkedAd, this);
    dsLinkedAd->setEditable(false);

    vClients = pagegrid::make(this, QStringLiteral("vClients"), dsClients, QStringLiteral("idclient"));
    ColumnDef name = pagegrid::column("name");
    name.edit.maxLength = 200;
    ColumnDef societe = pagegrid::column("idsociete");
    societe.edit.kind = kest::ui::EditorKind::Lookup;
    // The editor picks from the data module's shared list of societies, with idsociete as the key
    // and nom as the text. That is why OpenFrame opens qSocietes as well.
    if (dm) {
        societe.edit.lookup = kest::ui::LookupList::fromModel(dm->dsSocietes, QStringLiteral("idsociete"),
                                                              QStringLiteral("nom"));
        societe.edit.lookup.containsSearch = true;
    }
    ColumnDef isUs = pagegrid::column("is_us");
    isUs.edit.kind = kest::ui::EditorKind::Check;
    isUs.alignment = Qt::AlignCenter;
    pagegrid::columns(vClients, {pagegrid::column("idclient", true), name, societe, isUs}, [this] { retranslate(); });
    vClients->view()->setSelectionMode(QAbstractItemView::SingleSelection);
    pagegrid::navigator(vClients, dsClients,
                        {GridNavigator::Insert, GridNavigator::Delete, GridNavigator::Post, GridNavigator::Cancel,
                         GridNavigator::Refresh});
    // The linked list and the drop handler read the current record of qClients, not the focus of
    // the grid, so the two have to be tied together.
    pagegrid::followFocus(vClients, qClients);
    // A client without a name is refused before the server sees it; the row stays in edit.
    qClients->beforePost = [](PgQuery &query) {
        // Trimming makes a name of spaces only count as empty, so "   " is refused like "".
        if (query.field(QStringLiteral("name")).asString().trimmed().isEmpty())
            throw std::runtime_error(
                Fmt(LangText(QStringLiteral("@Configuration.Err_FieldRequired"),
                             QStringLiteral("Le champ %s doit être renseigné")),
                    QStringLiteral("name"))
                    .toStdString());
    };

    vLinkedActors = pagegrid::make(this, QStringLiteral("vLinkedActors"), dsLinkedAd, QStringLiteral("idad"));
    // The idad column must stay in the grid because the double-click handler reads the focused
    // actor's id from it by name.
    pagegrid::columns(vLinkedActors, {pagegrid::column("idad", true, false), pagegrid::column("idclient", true, false),
                               pagegrid::column("nom", true)}, [this] { retranslate(); });
    vLinkedActors->setEditable(false);
    GridNavigator *nav = vLinkedActors->navigator();
    nav->show();
    for (int b = GridNavigator::First; b <= GridNavigator::Filter; ++b)
        nav->setButtonVisible(b, b == GridNavigator::Delete || b == GridNavigator::Post || b == GridNavigator::Cancel
                                     || b == GridNavigator::Refresh);
    nav->setStandardAction(GridNavigator::Refresh, [this] { Guarded([this] { qLinkedAd->refresh(); }); });
    // Delete in this navigator means detaching the actor, not deleting its ad row, so the click
    // goes to the frame's own handler.
    nav->setClickHandler(
        [this](int button, bool &done) { Guarded([&] { vLinkedActorsNavigatorButtonsButtonClick(button, done); }); });
    vLinkedActors->view()->setAcceptDrops(true);
    vLinkedActors->view()->viewport()->setAcceptDrops(true);
    // Qt delivers the drag and drop events of a scroll area to its viewport but key presses to the
    // view that has the focus, so the filter is installed on both.
    vLinkedActors->view()->viewport()->installEventFilter(this);
    vLinkedActors->view()->installEventFilter(this);
    connect(vLinkedActors, &DataGrid::cellDoubleClicked, this,
            [this](int, const QString &) { Guarded([this] { vLinkedActorsDblClick(); }); });

    // The splitter and the group box are created without a parent; adding them to the layout and
    // to the splitter gives them one, and with it an owner.
    auto *split = new QSplitter(Qt::Vertical);
    split->addWidget(vClients);
    auto *box = new QGroupBox;
    box->setObjectName(QStringLiteral("lgLinkedActors"));
    auto *l = new QVBoxLayout(box);
    l->addWidget(vLinkedActors);
    split->addWidget(box);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);
    retranslate();
}

// Runs from the outside in: grids, then the models they show, then the queries behind the models.
// Left to the automatic deletion of children, grids and models would outlive their queries.
// qLinkedAd goes before qClients, its master.
TfrmConfigClients::~TfrmConfigClients()
{
    delete vClients;
    delete vLinkedActors;
    delete dsClients;
    delete dsLinkedAd;
    delete qLinkedAd;
    delete qClients;
    delete q;
}

void TfrmConfigClients::retranslate()
{
    vClients->setColumnCaption(QStringLiteral("idclient"), text(QStringLiteral("vClientsidclient"), "Caption", "idClient"));
    vClients->setColumnCaption(QStringLiteral("name"), text(QStringLiteral("vClientsname"), "Caption", "Name"));
    vClients->setColumnCaption(QStringLiteral("idsociete"), text(QStringLiteral("vClientsidsociete"), "Caption", "Société"));
    vClients->setColumnCaption(QStringLiteral("is_us"), text(QStringLiteral("vClientsis_us"), "Caption", "C'est nous !"));
    vLinkedActors->setColumnCaption(QStringLiteral("nom"), text(QStringLiteral("vLinkedActorsnom"), "Caption", "Nom"));
    // The group box is reached as the direct parent of the grid. With another widget between them
    // the cast would give null and the title would not be set.
    if (auto *box = qobject_cast<QGroupBox *>(vLinkedActors->parentWidget()))
        box->setTitle(text(QStringLiteral("lgLinkedActors"), "Caption", "Acteurs rattachés"));
    GridNavigator *nav = vClients->navigator();
    nav->setButtonHint(GridNavigator::Insert, text(QStringLiteral("vClientsInsert"), "Hint", "Create a new client"));
    nav->setButtonHint(GridNavigator::Delete, text(QStringLiteral("vClientsDelete"), "Hint", "Delete this client"));
    nav->setButtonHint(GridNavigator::Post, text(QStringLiteral("vClientsPost"), "Hint", "Save"));
    nav->setButtonHint(GridNavigator::Cancel, text(QStringLiteral("vClientsCancel"), "Hint", "Cancel"));
    nav->setButtonHint(GridNavigator::Refresh, text(QStringLiteral("vClientsRefresh"), "Hint", "Refresh list"));
}

// The order matters: the societies come first for the lookup column, then the clients, and the
// linked actors last because their parameter comes from the current client.
void TfrmConfigClients::OpenFrame()
{
    if (kest::core::DM)
        pagegrid::openIfClosed(kest::core::DM->qSocietes);
    pagegrid::openIfClosed(qClients);
    pagegrid::openIfClosed(qLinkedAd);
}

void TfrmConfigClients::Post()
{
    // Text still in an open cell editor has to reach the dataset first, or the post would miss it.
    vClients->commitEdit();
    PostIfEditing(qClients);
}

void TfrmConfigClients::Cancel()
{
    // The cell editor is closed first, so that its text cannot go into the row after the edit has
    // been cancelled.
    vClients->cancelEdit();
    CancelIfEditing(qClients);
}

void TfrmConfigClients::OnCloseQuery(bool &CanClose)
{
    // Committing the open cell first makes a change that is still being typed count as a pending
    // edit, so the question is asked for it too.
    vClients->commitEdit();
    AskPendingEdits(qClients, res("Ask_SaveThisClient", "Enregistrer les modifications apportées à ce client ?"),
                    CanClose);
}

// The data module holds its own clients query, which does not see rows posted through this one. It
// is re-read only when open; a closed one is left closed.
void TfrmConfigClients::qClientsAfterPost(PgQuery &)
{
    PgQuery *shared = kest::core::DM ? kest::core::DM->qClients : nullptr;
    if (shared && shared->isActive())
        shared->refresh();
}

// An open query is not enough: the list may be empty, or the current row may be new and still have
// a null idclient, and then there is no id to write into ad.
bool TfrmConfigClients::hasCurrentClient() const
{
    return qClients->isActive() && qClients->recordCount() > 0 && qClients->recNo() > 0
           && !qClients->field(QStringLiteral("idclient")).isNull();
}

DataGrid *TfrmConfigClients::sourceGrid(QObject *Source)
{
    // A drag usually starts from a view or viewport inside the grid, so the search climbs the
    // parents, beginning with the object itself. Qt gives a null source for a drag from another
    // application, and the result is then null.
    for (QObject *o = Source; o; o = o->parent())
        if (auto *g = qobject_cast<DataGrid *>(o))
            return g;
    return nullptr;
}

void TfrmConfigClients::vLinkedActorsDragOver(QObject *Source, bool &Accept, bool message)
{
    Accept = false;
    if (!hasCurrentClient())
        return;
    DataGrid *grid = sourceGrid(Source);
    if (!grid || grid == vLinkedActors)
        return;
    // Only a grid without the idad column gets the message. A missing client, a source outside any
    // grid and a drag from this list itself are refused silently.
    if (grid->columnOf(kIdad) >= 0) {
        Accept = true;
        return;
    }
    if (message)
        Dialogs::information(LangText(QStringLiteral("@GlobalResourceStrings.err_MustDropAnActorHere"),
                                      QStringLiteral("Vous devez faire glisser un acteur ici")),
                             this);
}

void TfrmConfigClients::vLinkedActorsDragDrop(QObject *Source)
{
    DataGrid *grid = sourceGrid(Source);
    // Repeats the drag-over conditions because the code below uses the column and the client id
    // without further checks.
    if (!grid || grid == vLinkedActors || grid->columnOf(kIdad) < 0 || !hasCurrentClient())
        return;
    QList<int> rows;
    const auto mode = grid->view()->selectionMode();
    // Grids with multiple selection give all their selected rows, the others just the focused one.
    // With focused row 4 the list is {4}; with no focus it stays empty and nothing is updated.
    if (mode == QAbstractItemView::ExtendedSelection || mode == QAbstractItemView::MultiSelection
        || mode == QAbstractItemView::ContiguousSelection)
        rows = grid->selectedSourceRows();
    else if (grid->focusedSourceRow() >= 0)
        rows = {grid->focusedSourceRow()};
    QAbstractItemModel *model = grid->model();
    const int column = grid->columnOf(kIdad);
    // Read once before the loop, so every dropped actor goes to the same client.
    const int idclient = qClients->field(QStringLiteral("idclient")).asInteger();
    // The list shows the result once, after every holder is attached.
    vLinkedActors->setUpdatesEnabled(false);
    int count = 0;
    try {
        // The former idclient is not looked at, so an actor attached to another client moves to
        // this one without a question. The statement is set once and only its values change in the
        // loop.
        q->setSql(QStringLiteral("UPDATE ad SET idclient=:idclient WHERE idad=:idad"));
        for (int row : rows) {
            const QVariant idad = model->index(row, column).data(Qt::EditRole);
            if (!idad.isValid() || idad.isNull())
                continue;
            q->bind(QStringLiteral("idclient"), idclient);
            q->bind(QStringLiteral("idad"), idad.toInt());
            q->execSql();
            ++count;
        }
    } catch (...) {
        // If the third of five rows fails, count is 2 and the list is read again to show what the
        // database now holds. Painting is then switched back on before the error goes to the
        // caller, or the grid would stay frozen.
        if (count > 0)
            qLinkedAd->refresh();
        vLinkedActors->setUpdatesEnabled(true);
        throw;
    }
    if (count > 0)
        qLinkedAd->refresh();
    vLinkedActors->setUpdatesEnabled(true);
}

void TfrmConfigClients::DetachLinkedActor()
{
    if (!qLinkedAd->isActive() || qLinkedAd->recordCount() == 0)
        return;
    const int row = vLinkedActors->focusedSourceRow();
    if (row < 0)
        return;
    if (Dialogs::confirm(res("Ask_DetachActor", "Voulez-vous détacher cet acteur de ce client ?"),
                         Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Question, this)
        != Dialogs::Answer::Yes)
        return;
    // valueAt takes the row counted from 0, as the grid gives it, so nothing is added here and the
    // query's current record does not move.
    const int idad = qLinkedAd->valueAt(row, qLinkedAd->fieldIndex(kIdad)).toInt();
    // Clearing idclient breaks only the link; the actor's own row stays in ad.
    kest::core::DM->ExecRequeteP(QStringLiteral("UPDATE ad SET idclient=NULL WHERE idad=:idad"), {"idad"}, {idad});
    qLinkedAd->refresh();
}

void TfrmConfigClients::vLinkedActorsDblClick()
{
    const QVariant idad = vLinkedActors->focusedValue(kIdad);
    if (!idad.isValid() || idad.isNull())
        return;
    kest::records::TFSaisieAD::Create(nullptr, idad.toInt());
}

void TfrmConfigClients::vLinkedActorsKeyDown(int &Key)
{
    if (Key != Qt::Key_Delete)
        return;
    // The key is marked as used before the question, so it stays used even if the user cancels or
    // the update fails.
    Key = 0;
    DetachLinkedActor();
}

void TfrmConfigClients::vLinkedActorsNavigatorButtonsButtonClick(int AButtonIndex, bool &ADone)
{
    if (AButtonIndex != GridNavigator::Delete)
        return;
    // Set before detaching, so that the navigator does not go on with its own delete, even when
    // the user answers Cancel. For other buttons ADone is left as it came.
    ADone = true;
    DetachLinkedActor();
}

// Returning true ends the event here. Drag and drop on the viewport and Delete on the view stop
// this way; everything else goes on to the widget as usual.
bool TfrmConfigClients::eventFilter(QObject *watched, QEvent *event)
{
    QWidget *viewport = vLinkedActors->view()->viewport();
    if (watched == viewport) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
            auto *e = static_cast<QDragMoveEvent *>(event);
            bool accept = false;
            // The refusal is told once, as the drag comes in, not at every move.
            Guarded([&] { vLinkedActorsDragOver(e->source(), accept, event->type() == QEvent::DragEnter); });
            if (accept)
                e->acceptProposedAction();
            else
                e->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto *e = static_cast<QDropEvent *>(event);
            QObject *source = e->source();
            bool accept = false;
            // The conditions are tested again at the moment of the drop, this time without a
            // message because the refusal was already told when the drag came in.
            vLinkedActorsDragOver(source, accept, false);
            if (!accept) {
                e->ignore();
                return true;
            }
            e->acceptProposedAction();
            Guarded([&] { vLinkedActorsDragDrop(source); });
            return true;
        }
        default: break;
        }
    } else if (watched == vLinkedActors->view() && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Delete) {
            Guarded([&] { vLinkedActorsKeyDown(key); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kest::configuration
