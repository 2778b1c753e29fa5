/*
 * Runs the directory list from first display to closing: the context menu, the template menu and
 * the navigator buttons all end in methods here that read the focused key from the frame and act
 * on it. Template decides what the list shows: it is read from the user's configuration at
 * construction, resolved to an id at each refresh and written back on close. Deleting and
 * duplicating finish with aRefreshExecute, which rebuilds the list and looks for the previously
 * focused entry. Template lookups, deletions and copies share the single query q2, so one use has
 * to be finished before the next sets its SQL.
 */
#include "listviews/ListeAnnuaire.h"

#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "listviews/ListTemplatesEditor.h"
#include "listviews/frameSmartList.h"
#include "listviews/slh_Annuaire.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"
#include "records/FicheAnnuaire.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QVBoxLayout>

namespace kest::listviews {

using kest::db::PgQuery;
using kest::ui::Dialogs;

namespace {

// The duplicate opens in its record window with no message, so this title is not
// shown; declared so that the translation pass follows it.
kest::core::ResourceString title_cloneannuaire("@ListeAnnuaire.title_cloneannuaire", "Duplication de fiche annuaire");

// Also part of the configuration key that holds the active template, so changing it would leave
// the templates users have saved unread.
const QString kFormName = QStringLiteral("FListeAnnuaire");
// The template lookups below spell out the same table as a literal; the two must stay equal.
const QString kMainTable = QStringLiteral("public.annuaire");

// The key is built from the short name: "Ask_Delete" is looked up as "@ListeAnnuaire.Ask_Delete".
// The default text is read as UTF-8 so that its accents survive.
QString laText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ListeAnnuaire.") + QLatin1String(name), QString::fromUtf8(french));
}

QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("FListeAnnuaire"), component, property, QString::fromUtf8(french));
}

} // namespace

// The order matters: the frame must exist before FormCreate adds a button to it, and the actions
// and menus before plsController1LanguageChanged sets their texts. No list is built here; that
// waits for the first show event.
TFListeAnnuaire::TFListeAnnuaire(QWidget *AOwner, bool AIsDidedi, bool AIsOrvane, bool AIsBelmis,
                                 kest::db::PgConnection *APgConnection)
    : QWidget(AOwner)
    , PgConnection(APgConnection)
    , IsDidedi(AIsDidedi)
    , IsOrvane(AIsOrvane)
    , IsBelmis(AIsBelmis)
{
    setObjectName(kFormName);
    // Closing destroys the window, so a pointer to it must not be used after that, and closeEvent
    // is where the template name gets saved.
    setAttribute(Qt::WA_DeleteOnClose);
    q2 = new PgQuery(PgConnection);

    // Created without a parent; adding it to the window's layout makes it a child of the window.
    frmSmartList1 = new TfrmSmartList;
    frmSmartList1->setObjectName(QStringLiteral("frmSmartList1"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frmSmartList1);

    aModif = new QAction(this);
    aModif->setObjectName(QStringLiteral("aModif"));
    aEditListTemplates = new QAction(this);
    aEditListTemplates->setObjectName(QStringLiteral("aEditListTemplates"));
    aRefresh = new QAction(this);
    aRefresh->setObjectName(QStringLiteral("aRefresh"));
    connect(aModif, &QAction::triggered, this, [this] { aModifExecute(); });
    connect(aEditListTemplates, &QAction::triggered, this, [this] { aEditListTemplatesExecute(); });
    connect(aRefresh, &QAction::triggered, this, [this] { aRefreshExecute(); });
    pmContextMenu = new QMenu(this);
    pmContextMenu->setObjectName(QStringLiteral("pmContextMenu"));
    pmContextMenu->addAction(aModif);
    barListTemplates = pmContextMenu->addMenu(QString());
    barListTemplates->setObjectName(QStringLiteral("barListTemplates"));
    connect(barListTemplates, &QMenu::triggered, this, [this](QAction *item) {
        // The editor's action is handed to FillListTemplatesMenu with this menu and already has
        // its own handler. Without this test its caption would be taken for a template name.
        if (item != aEditListTemplates)
            TemplateClick(item);
    });

    FormCreate();
    plsController1LanguageChanged();
    kest::l10n::registerRetranslate(this, [this] { plsController1LanguageChanged(); });
}

TFListeAnnuaire::~TFListeAnnuaire()
{
    // Deleted by hand, while q2 and the other members its callbacks can reach through this still
    // exist. A deleted child leaves its parent, so the QWidget destructor does not free it again.
    delete frmSmartList1;
    frmSmartList1 = nullptr;
    delete q2;
}

void TFListeAnnuaire::FormCreate()
{
    Template = kest::core::ReadUserConfigString(kFormName + QStringLiteral("\\ActiveTemplate"));
    // An empty saved name would match no template, so the list starts on "default".
    if (Template.isEmpty())
        Template = QStringLiteral("default");
    // The hint is passed as a function, so its text is looked up when asked for rather than fixed
    // here. The returned position is what NavButtonClick later compares with.
    NavBtn_Duplicate = frmSmartList1->AddNavButton([] { return laText("hint_cloneannuaire", "Dupliquer cette fiche annuaire"); }, 46);
    // SetupList receives the same handler at every refresh; this call covers the time before the
    // first one.
    frmSmartList1->SetCBNavButtons(
        [this](TfrmSmartList *, int button, bool &done) { NavButtonClick(button, done); });
    // A right-click on a data cell shows the window's menu; every other press stays
    // the frame's.
    connect(frmSmartList1->vList, &kest::ui::DataGrid::cellContextMenuRequested, this,
            [this](int, const QString &, const QPoint &pos) { vListMouseDown(pos); });
}

// Runs once from the constructor and again through the registered retranslation, so it may only
// set texts.
void TFListeAnnuaire::plsController1LanguageChanged()
{
    setWindowTitle(ft(kFormName, QStringLiteral("Caption"), "Zivoziro"));
    aModif->setText(ft(QStringLiteral("aModif"), QStringLiteral("Caption"), "Modifier"));
    aEditListTemplates->setText(ft(QStringLiteral("aEditListTemplates"), QStringLiteral("Caption"), "Edit list templates"));
    aRefresh->setText(ft(QStringLiteral("aRefresh"), QStringLiteral("Caption"), "Actualiser"));
    barListTemplates->setTitle(ft(QStringLiteral("barListTemplates"), QStringLiteral("Caption"), "List templates"));
    frmSmartList1->plsController1LanguageChanged();
}

void TFListeAnnuaire::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        // Set before the list is built, so that another show event arriving meanwhile, or a later
        // one when the window is shown again, does not start a second first load.
        m_shownOnce = true;
        FormShow();
    }
}

void TFListeAnnuaire::closeEvent(QCloseEvent *event)
{
    // Saves before the base class handles the event, while the window is still whole.
    FormClose();
    QWidget::closeEvent(event);
}

void TFListeAnnuaire::FormShow()
{
    aRefreshExecute();
}

void TFListeAnnuaire::FormClose()
{
    try {
        // Template may have become "default" through a fallback, and that is then what is
        // remembered. A failed write is shown but does not keep the window from closing.
        kest::core::WriteUserConfigString(kFormName + QStringLiteral("\\ActiveTemplate"), Template);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// ---------------------------------------------------------------- templates

int TFListeAnnuaire::TemplateId(const QString &name)
{
    return ListTemplateId(*q2, name, QStringLiteral("public.annuaire"));
}

int TFListeAnnuaire::ActiveTemplateId()
{
    // The default template: main columns and the linked holders' count.
    const ResolvedListTemplate t = ResolveListTemplate(
        *q2, Template, QStringLiteral("public.annuaire"), QStringLiteral("annuaire"),
        {QStringLiteral("idannuaire"), QStringLiteral("fullname"), QStringLiteral("email"), QStringLiteral("tel1"),
         QStringLiteral("nbconnectedactors")});
    // The name follows the fallback, so the menu, the editor and the saved setting agree with the
    // list on screen. If Template is "Contacts" and the lookup falls back, it becomes "default"
    // here.
    if (t.fellBack)
        Template = QStringLiteral("default");
    return t.id;
}

bool TFListeAnnuaire::aRefreshExecute()
{
    try {
        // Lives inside the try block, so the normal cursor is back before an error box opens.
        kest::ui::WaitCursor wait;
        // Read before SetupList replaces the rows. On the first refresh the query is not active
        // yet and this stays empty.
        std::optional<int> focused;
        if (frmSmartList1->qList->isActive() && frmSmartList1->qList->recordCount() > 0)
            focused = frmSmartList1->GetSelectedPrimaryKey();
        const int id = ActiveTemplateId();
        const bool built = frmSmartList1->SetupList(
            id, BuildAnnuaireTable(), QStringLiteral("ann"), kest::core::RegistryPrefix + QStringLiteral("\\ListAnnuaire"),
            &TSmartListHelper_Annuaire::AddFieldCallback, {},
            [this](TfrmSmartList *, int button, bool &done) { NavButtonClick(button, done); }, {}, {},
            AnnuaireResourcePrefix(), {}, false);
        // The result is not checked: after a deletion the key is no longer there to be found.
        if (built && focused)
            frmSmartList1->vList->locate(QStringLiteral("idannuaire"), *focused);
        return built;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return false;
}

void TFListeAnnuaire::vListMouseDown(const QPoint &globalPos, bool showMenu)
{
    // Filled again at each right-click, so templates added or removed since the last one are taken
    // into account.
    FillListTemplatesMenu(barListTemplates, *q2, QStringLiteral("public.annuaire"), Template, aEditListTemplates);
    // The record window opens on a single entry, so with no row or with three rows selected the
    // action is disabled.
    aModif->setEnabled(frmSmartList1->vList->selectedSourceRows().size() == 1);
    if (showMenu)
        pmContextMenu->popup(globalPos);
}

void TFListeAnnuaire::TemplateClick(QAction *item)
{
    if (!item)
        return;
    // The menu text is itself the template name, so entries must bear the exact name. The choice
    // reaches the user's configuration when the window closes.
    Template = item->text();
    aRefreshExecute();
}

void TFListeAnnuaire::aEditListTemplatesExecute()
{
    try {
        const int id = TemplateId(Template);
        // Zero means that no template bears the name. Unlike a refresh, this does not fall back to
        // "default": the user is told and the editor stays closed.
        if (!id) {
            Dialogs::message(Fmt(laText("Err_TemplateNotFound", "Template %s not found"), Template),
                             Dialogs::Icon::Information, {}, this);
            return;
        }
        auto *editor = new TFListTemplatesEditor(this, PgConnection, kMainTable,
                                                 [] { return ft(kFormName, QStringLiteral("Caption"), "Zivoziro"); },
                                                 QStringLiteral("annuaire"), QStringLiteral("dbannuaire"),
                                                 &BuildAnnuaireTable, id, true);
        kest::core::ShowMdiChild(editor);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// ---------------------------------------------------------------- entries

void TFListeAnnuaire::aModifExecute()
{
    try {
        if (!frmSmartList1->qList->isActive())
            return;
        // The navigator's edit button comes here too, without the single-row test of the context
        // menu.
        if (const std::optional<int> id = frmSmartList1->GetSelectedPrimaryKey())
            kest::records::TFFicheAnnuaire::Create(nullptr, *id, IsDidedi, IsOrvane, IsBelmis, PgConnection);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

void TFListeAnnuaire::NavButtonClick(int button, bool &done)
{
    using B = kest::ui::GridNavigator;
    // Set before anything else, so a click counts as handled even when the action fails or no
    // branch below matches.
    done = true;
    try {
        if (button == B::Insert) {
            // There is no existing entry to open, so -1 stands in for the key, and the window's
            // own query is then put on a new row.
            auto *w = kest::records::TFFicheAnnuaire::Create(nullptr, -1, IsDidedi, IsOrvane, IsBelmis, PgConnection);
            w->qAnnuaire->append();
        } else if (button == B::Delete) {
            DeleteFocusedEntry();
        } else if (button == B::Edit) {
            aModifExecute();
        } else if (button == B::Refresh) {
            aRefreshExecute();
        } else if (button == 16 + NavBtn_Duplicate) {
            // Added buttons are numbered from 16 on: the one at position 0 arrives as 16, the one
            // at position 2 as 18.
            DuplicateFocusedEntry();
        }
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

bool TFListeAnnuaire::DeleteFocusedEntry()
{
    if (!frmSmartList1->qList->isActive())
        return false;
    // One entry, the focused one, whatever else is selected.
    const std::optional<int> id = frmSmartList1->GetSelectedPrimaryKey();
    if (!id)
        return false;
    // Asked before the transaction opens, so no transaction stays open while the user decides. Any
    // answer but Yes leaves the entry alone.
    if (Dialogs::confirm(laText("Ask_Delete", "Supprimer cette fiche annuaire ?"), Dialogs::Buttons::YesCancel,
                         QStringLiteral(" "), Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return false;
    bool deleted = false;
    try {
        kest::ui::WaitCursor wait;
        // The links and the entry go together: an entry the server refuses to delete
        // keeps its links.
        kest::db::DbTransaction tx(*PgConnection);
        // Each statement run through this must contain :id, which is bound to the entry's key.
        auto run = [this, &id](const QString &sql) {
            q2->setSql(sql);
            q2->bind(QStringLiteral("id"), *id);
            q2->execSql();
        };
        // A link table may be absent from a database. In PostgreSQL a DELETE on a missing table
        // would fail and abort the whole transaction, hence the test first.
        if (kest::core::sqlhelpers::tableExists(*q2, QStringLiteral("public.liensacteursannuaire"), QStringLiteral("public")))
            run(QStringLiteral("DELETE FROM liensacteursannuaire WHERE idannuaire=:id"));
        if (kest::core::sqlhelpers::tableExists(*q2, QStringLiteral("public.liensbenefsannuaire"), QStringLiteral("public")))
            run(QStringLiteral("DELETE FROM liensbenefsannuaire WHERE idannuaire=:id"));
        run(QStringLiteral("DELETE FROM annuaire WHERE idannuaire=:id"));
        tx.commit();
        // Reached only once the commit has gone through, so true means the deletion is final.
        deleted = true;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    // Done after a refusal as well, once the transaction is over, so the list shows what the
    // database really holds.
    aRefreshExecute();
    return deleted;
}

std::optional<int> TFListeAnnuaire::DuplicateFocusedEntry()
{
    if (!frmSmartList1->qList->isActive())
        return std::nullopt;
    const std::optional<int> id = frmSmartList1->GetSelectedPrimaryKey();
    if (!id)
        return std::nullopt;
    std::optional<int> copy;
    try {
        // The hstore operator replaces only idannuaire in the whole row, so columns need not be
        // listed and later ones are copied too. Entry 12, with 345 as the next sequence value,
        // gives an identical row numbered 345, and RETURNING hands back 345. The hstore extension
        // must be installed.
        q2->setSql(QStringLiteral(
            "INSERT INTO public.annuaire SELECT (x).* FROM (   SELECT t #= hstore('idannuaire', "
            "nextval(pg_get_serial_sequence('annuaire','idannuaire'))::TEXT)   AS x   FROM annuaire t   "
            "WHERE idannuaire = :id ) sub RETURNING idannuaire "));
        q2->bind(QStringLiteral("id"), *id);
        q2->open();
        if (q2->recordCount() > 0)
            copy = q2->field(0).asInteger();
        q2->close();
    } catch (const std::exception &e) {
        // q2 is shared, so it is closed on the failure path as well.
        q2->close();
        kest::core::ShowErrorBox(e, this);
        return std::nullopt;
    }
    if (!copy)
        return std::nullopt; // the entry was deleted meanwhile
    // Kept apart from the copy: the new row already exists, so if its window fails to open the
    // error is shown, but the list is still refreshed and the new id returned.
    try {
        kest::records::TFFicheAnnuaire::Create(nullptr, *copy, IsDidedi, IsOrvane, IsBelmis, PgConnection);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    aRefreshExecute();
    return copy;
}

} // namespace kest::listviews
