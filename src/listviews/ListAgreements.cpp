/*
 * Shows the agreements in an embedded list frame and turns its menu and navigator clicks into SQL,
 * record windows or calls to the SACEM contract service. Control starts at the first show, which
 * restores the placement and runs aRefreshExecute; that resolves Template to an id and lets the
 * frame build its query. Deleting, duplicating and the registration steps run the same refresh
 * once they have changed rows. q2 reads templates and serves the registration queries, q3 serves
 * deletions and copies, both on the main connection. A registration spans separate user actions
 * linked by columns of the agreements row: the request stores a number, the status call uses it,
 * and the reset clears it.
 */
#include "listviews/ListAgreements.h"

#include "core/DM_QuickQueries.h"
#include "core/DataModule.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "listviews/ListTemplatesEditor.h"
#include "listviews/dbAgreements.h"
#include "listviews/frameSmartList.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"
#include "records/APIContratsSACEM.h"
#include "records/Agreement.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSet>
#include <QVBoxLayout>

namespace kest::listviews {

using kest::db::PgQuery;
using kest::ui::Dialogs;

namespace {

// Also the prefix of the stored ActiveTemplate value and the key of the window title, so a change
// here loses the template each user last had active.
const QString kFormName = QStringLiteral("FListAgreements");
const QString kPlacePath = QStringLiteral("ListAgreements\\");

// The lookup happens at each call. Where a text must follow a later language change, callers pass
// a lambda around this function instead of its result.
QString laText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ListAgreements.") + QLatin1String(name), QString::fromUtf8(french));
}

// The French texts carry accents and are UTF-8 in the source, hence fromUtf8; fromLatin1 would
// garble them.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("FListAgreements"), component, property, QString::fromUtf8(french));
}

// DM is dereferenced without a test, so the data module must exist before the window is
// constructed.
kest::db::PgConnection &mainConnection()
{
    return *kest::core::DM->PgConnection1;
}

} // namespace

// Each part is parsed and written out again from the number, so no character of the input reaches
// the result: "7, 12,7" gives "7,12", while "7,x" gives nothing at all rather than "7". Empty
// parts, as in "7,,12", are skipped.
std::optional<QString> CheckedIdList(const QString &keys)
{
    QStringList ids;
    QSet<qint64> seen;
    for (const QString &part : keys.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 id = part.trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        // The set only answers whether an id was met before; the list keeps the order of first
        // appearance.
        if (!seen.contains(id)) {
            seen.insert(id);
            ids << QString::number(id);
        }
    }
    // An empty string would produce "IN ()", which PostgreSQL rejects, so an empty list is
    // reported as nothing.
    if (ids.isEmpty())
        return std::nullopt;
    return ids.join(QLatin1Char(','));
}

TFListAgreements::TFListAgreements(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(kFormName);
    setAttribute(Qt::WA_DeleteOnClose);
    q2 = new PgQuery(&mainConnection());
    q3 = new PgQuery(&mainConnection());

    // Created without a parent; adding it to the layout below makes it a child of this window.
    frmSmartList1 = new TfrmSmartList;
    frmSmartList1->setObjectName(QStringLiteral("frmSmartList1"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frmSmartList1);

    // The actions are children of the window and are freed with it, so the destructor leaves them
    // alone.
    auto action = [this](const char *name) {
        auto *a = new QAction(this);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    aModif = action("aModif");
    aEditListTemplates = action("aEditListTemplates");
    aRefresh = action("aRefresh");
    aRegToSACEM = action("aRegToSACEM");
    aGetSacemAPIStatuses = action("aGetSacemAPIStatuses");
    aResetRegToSACEM = action("aResetRegToSACEM");
    connect(aRegToSACEM, &QAction::triggered, this, [this] { aRegToSACEMExecute(); });
    connect(aGetSacemAPIStatuses, &QAction::triggered, this, [this] { aGetSacemAPIStatusesExecute(); });
    connect(aResetRegToSACEM, &QAction::triggered, this, [this] { aResetRegToSACEMExecute(); });
    connect(aModif, &QAction::triggered, this, [this] { aModifExecute(); });
    connect(aEditListTemplates, &QAction::triggered, this, [this] { aEditListTemplatesExecute(); });
    connect(aRefresh, &QAction::triggered, this, [this] { aRefreshExecute(); });

    pmContextMenu = new QMenu(this);
    pmContextMenu->setObjectName(QStringLiteral("pmContextMenu"));
    // This section must stay the first entry of the menu: plsController1LanguageChanged finds it
    // through actions().first() to give it its caption.
    pmContextMenu->addSection(QString());
    pmContextMenu->addAction(aRegToSACEM);
    pmContextMenu->addAction(aGetSacemAPIStatuses);
    pmContextMenu->addAction(aResetRegToSACEM);
    pmContextMenu->addSeparator();
    barListTemplates = pmContextMenu->addMenu(QString());
    barListTemplates->setObjectName(QStringLiteral("barListTemplates"));
    // The submenu reports clicks on its edit entry here too. That entry has its own handler, and
    // without the test its caption would be taken for a template name.
    connect(barListTemplates, &QMenu::triggered, this, [this](QAction *item) {
        if (item != aEditListTemplates)
            TemplateClick(item);
    });

    // The frame, the actions and both menus must exist by now, because FormCreate hooks into the
    // frame and the language method writes captions to all of them.
    FormCreate();
    plsController1LanguageChanged();
    kest::l10n::registerRetranslate(this, [this] { plsController1LanguageChanged(); });
}

TFListAgreements::~TFListAgreements()
{
    // As a child widget the frame would otherwise be deleted by the QWidget destructor, after this
    // class's members are gone. Its callbacks capture this window, so it goes first, while they
    // are still valid. Deleting a child detaches it from its parent, so it is not deleted twice.
    delete frmSmartList1;
    frmSmartList1 = nullptr;
    // The queries were created without a QObject parent, so they are released by hand.
    delete q2;
    delete q3;
}

void TFListAgreements::FormCreate()
{
    // FormClose writes this value back under the same key. A user without a stored name starts on
    // "default".
    Template = kest::core::ReadUserConfigString(kFormName + QStringLiteral("\\ActiveTemplate"));
    if (Template.isEmpty())
        Template = QStringLiteral("default");
    // The returned position is kept because NavButtonClick recognises the button by it. The hint
    // is a lambda, so it can be looked up again in another language.
    NavBtn_Duplicate = frmSmartList1->AddNavButton([] { return laText("hint_cloneagreement", "Dupliquer cet agreement"); }, 46);
    // aRefreshExecute hands the same handler to SetupList. From here on a click can arrive before
    // a list was built, which is why the actions test qList->isActive() first.
    frmSmartList1->SetCBNavButtons(
        [this](TfrmSmartList *, int button, bool &done) { NavButtonClick(button, done); });
    // The frame handles right-clicks on headers and footers itself and none on
    // empty space; a right-click on a data row is the window's.
    connect(frmSmartList1->vList, &kest::ui::DataGrid::cellContextMenuRequested, this,
            [this](int gridRow, const QString &, const QPoint &pos) { vListMouseDown(gridRow, pos); });
    kest::core::StyleSmartListFrame(frmSmartList1);
}

void TFListAgreements::plsController1LanguageChanged()
{
    setWindowTitle(ft(kFormName, QStringLiteral("Caption"), "Liste des Agreements"));
    aModif->setText(ft(QStringLiteral("aModif"), QStringLiteral("Caption"), "Modifier"));
    aEditListTemplates->setText(
        ft(QStringLiteral("aEditListTemplates"), QStringLiteral("Caption"), "Edit list templates"));
    aRefresh->setText(ft(QStringLiteral("aRefresh"), QStringLiteral("Caption"), "Actualiser"));
    aRegToSACEM->setText(
        ft(QStringLiteral("aRegToSACEM"), QStringLiteral("Caption"), "Demander un numéro de contrat à la SACEM"));
    aGetSacemAPIStatuses->setText(ft(QStringLiteral("aGetSacemAPIStatuses"), QStringLiteral("Caption"),
                                     "Récupérer les codes contrats en attente"));
    aResetRegToSACEM->setText(
        ft(QStringLiteral("aResetRegToSACEM"), QStringLiteral("Caption"), "Réinitialiser la demande de contrat"));
    pmContextMenu->actions().first()->setText(
        ft(QStringLiteral("pmContextMenu"), QStringLiteral("GroupCaption"), "Contrats généraux SACEM"));
    barListTemplates->setTitle(ft(QStringLiteral("barListTemplates"), QStringLiteral("Caption"), "List templates"));
    frmSmartList1->plsController1LanguageChanged();
}

// ---------------------------------------------------------------- showing and closing

QWidget *TFListAgreements::placeWidget() const
{
    // Inside an MDI area the subwindow carries the position and size, so its geometry is the one
    // to save and restore; otherwise it is this widget's own. The cast is needed because a const
    // method returns the object itself as modifiable.
    QWidget *p = parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : const_cast<TFListAgreements *>(this);
}

void TFListAgreements::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the window reappears, for instance after being hidden.
    // Without the flag each one would restore the placement again and rebuild the list.
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
}

void TFListAgreements::closeEvent(QCloseEvent *event)
{
    // Runs before the base handler, while the window still has the geometry that is to be saved.
    FormClose();
    QWidget::closeEvent(event);
}

void TFListAgreements::FormShow()
{
    // The placement is optional: without a data module or its storage the window keeps its default
    // geometry and the list is still built.
    if (kest::core::DM && kest::core::DM->ARS)
        kest::core::DM->ARS->RestorePlacement(*placeWidget(), kPlacePath);
    aRefreshExecute();
}

void TFListAgreements::FormClose()
{
    // FormClose is public and closeEvent calls it as well; the flag keeps the settings from being
    // written twice.
    if (m_closed)
        return;
    m_closed = true;
    // Caught here so that a failure to store the template name neither keeps the window from
    // closing nor skips the placement below.
    try {
        kest::core::WriteUserConfigString(kFormName + QStringLiteral("\\ActiveTemplate"), Template);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    // A window that was never shown has no placement chosen by the user, and saving it would
    // overwrite the stored one with default geometry.
    if (m_shownOnce && kest::core::DM && kest::core::DM->ARS)
        kest::core::DM->ARS->SavePlacement(*placeWidget(), kPlacePath);
}

// ---------------------------------------------------------------- templates

int TFListAgreements::TemplateId(const QString &name)
{
    return ListTemplateId(*q2, name, QStringLiteral("agreements"));
}

int TFListAgreements::ActiveTemplateId()
{
    // The default template's columns leave no agreement out (the type would leave out
    // those without a known type).
    const ResolvedListTemplate t = ResolveListTemplate(
        *q2, Template, QStringLiteral("agreements"), QStringLiteral("agreements"),
        {QStringLiteral("idagreement"), QStringLiteral("libelle"), QStringLiteral("agreementnumber"),
         QStringLiteral("nomcedant"), QStringLiteral("nomcessionnaire"), QStringLiteral("datemin"),
         QStringLiteral("datemax")});
    // Template follows the fallback, so the template menu is filled with the name really in use
    // and FormClose does not store one that could not be resolved.
    if (t.fellBack)
        Template = QStringLiteral("default");
    return t.id;
}

bool TFListAgreements::aRefreshExecute()
{
    try {
        kest::ui::WaitCursor wait;
        std::optional<int> focused;
        // The key is read before SetupList rebuilds the list, since the focused row is lost with
        // the old contents. The first refresh has no active query and so nothing to remember.
        if (frmSmartList1->qList->isActive() && frmSmartList1->qList->recordCount() > 0)
            focused = frmSmartList1->GetSelectedPrimaryKey();
        // Must run before SetupList: besides giving the id, it may switch Template to "default".
        const int id = ActiveTemplateId();
        const bool built = frmSmartList1->SetupList(
            id, BuildAgreementsTable(), QStringLiteral("agr"),
            kest::core::RegistryPrefix + QStringLiteral("\\ListAgreements"),
            &TSmartListHelper_Agreements::AddFieldCallback, [](TfrmSmartList *) {},
            [this](TfrmSmartList *, int button, bool &done) { NavButtonClick(button, done); }, {}, {},
            AgreementsResourcePrefix(), {}, false);
        // The focus is found again by key and not by row position, because another template or
        // changed data can move the agreement to a different row.
        if (built && focused)
            frmSmartList1->vList->locate(QStringLiteral("idagreement"), *focused);
        return built;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return false;
}

bool TFListAgreements::vListMouseDown(int gridRow, const QPoint &globalPos, bool showMenu)
{
    // Clicks outside the rows come with a negative index, which has to be ruled out before rowKind
    // is asked about it.
    if (gridRow < 0 || frmSmartList1->vList->rowKind(gridRow) != kest::ui::DataGrid::RowKind::Data)
        return false;
    // Filled again on each right-click, so templates added or renamed since the last one appear,
    // with the current Template passed along.
    FillListTemplatesMenu(barListTemplates, *q2, QStringLiteral("agreements"), Template, aEditListTemplates);
    // Opening concerns a single record: with no row or with two rows selected the action is
    // disabled.
    aModif->setEnabled(frmSmartList1->vList->selectedSourceRows().size() == 1);
    if (showMenu)
        pmContextMenu->popup(globalPos);
    return true;
}

void TFListAgreements::TemplateClick(QAction *item)
{
    if (!item)
        return;
    // The entry's caption is the template's name. A name that no longer resolves is replaced by
    // "default" during the refresh.
    Template = item->text();
    aRefreshExecute();
}

void TFListAgreements::aEditListTemplatesExecute()
{
    try {
        // Unlike the refresh, this does not fall back to the default template: id 0 ends in the
        // message, so the user never edits a different template than the active one without
        // noticing.
        const int id = TemplateId(Template);
        if (!id) {
            Dialogs::message(Fmt(laText("Err_TemplateNotFound", "Template %s not found"), Template),
                             Dialogs::Icon::Information, {}, this);
            return;
        }
        // The editor receives the same table builder and resource prefix as SetupList in
        // aRefreshExecute, so the fields it works on match those of the list. A change to one call
        // has to be made in the other.
        auto *editor = new TFListTemplatesEditor(this, &mainConnection(), QStringLiteral("agreements"),
                                                 [] { return laText("Str_TemplatesListName", "Agreements"); },
                                                 QStringLiteral("agreements"),
                                                 AgreementsResourcePrefix(), &BuildAgreementsTable, id, true);
        kest::core::ShowMdiChild(editor);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// ---------------------------------------------------------------- agreements

void TFListAgreements::aModifExecute()
{
    try {
        if (!frmSmartList1->qList->isActive())
            return;
        // Without a focused agreement there is no key and the action does nothing.
        if (const std::optional<int> id = frmSmartList1->GetSelectedPrimaryKey())
            kest::records::TFAgreement::Create(nullptr, *id);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

void TFListAgreements::NavButtonClick(int button, bool &done)
{
    using B = kest::ui::GridNavigator;
    // Set before the work starts, so an exception in one of the branches cannot leave the click
    // unhandled.
    done = true;
    try {
        if (button == B::Insert) {
            // The window is opened with -1 in place of an existing key, and append() then starts
            // the new record in the window's own query.
            auto *w = kest::records::TFAgreement::Create(nullptr, -1);
            w->qAgreement->append();
        } else if (button == B::Delete) {
            DeleteSelectedAgreements();
        } else if (button == B::Edit) {
            aModifExecute();
        } else if (button == B::Refresh) {
            aRefreshExecute();
        } else if (button == B::FirstCustom + NavBtn_Duplicate) {
            // Added buttons are numbered from FirstCustom on: at position 0 the duplication button
            // arrives as FirstCustom itself, at position 1 as FirstCustom + 1.
            DuplicateAgreement();
        }
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

bool TFListAgreements::DeleteSelectedAgreements()
{
    if (!frmSmartList1->qList->isActive())
        return false;
    // The keys reach the statements as checked integers only; nothing selected,
    // nothing to ask.
    const std::optional<QString> list = CheckedIdList(frmSmartList1->GetSelectionAsString());
    if (!list)
        return false;
    if (Dialogs::confirm(laText("Ask_Delete", "Supprimer cet/ces agreement(s) ?"), Dialogs::Buttons::YesCancel,
                         QStringLiteral(" "), Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return false;
    // Becomes true only after the commit, so a statement or commit that throws makes the method
    // return false.
    bool deleted = false;
    {
        // The block ends the wait cursor before the list is refreshed, which shows its own.
        kest::ui::WaitCursor wait;
        try {
            // Leaving the try block without a commit rolls back, so an error in the last statement
            // also undoes the earlier ones.
            kest::db::DbTransaction tx(mainConnection());
            // Dependent rows go first and the agreements last, so no row is left pointing at an
            // agreement already gone.
            for (const char *sql : {"DELETE FROM AgreementsActors WHERE idagreement IN (&list) ",
                                    "DELETE FROM AgreementCreatorCmos WHERE idagreement IN (&list) ",
                                    "DELETE FROM AgreementPublishers WHERE idagreement IN (&list) ",
                                    "DELETE FROM Agreements WHERE idagreement IN (&list) "}) {
                q3->setSql(QString::fromLatin1(sql));
                // A macro is put into the SQL as text, not sent as a bound value: "7,12" becomes
                // IN (7,12). That is why the list must come from CheckedIdList.
                q3->setMacro(QStringLiteral("list"), *list);
                q3->execSql();
            }
            tx.commit();
            deleted = true;
        } catch (const std::exception &e) {
            Dialogs::message(Fmt(laText("Err_Error", "Erreur: %s"), kest::core::ErrorText(e)),
                             Dialogs::Icon::Error, {}, this);
        }
    }
    // Also runs after a failure, so the list shows what the database really holds.
    aRefreshExecute();
    return deleted;
}

std::optional<int> TFListAgreements::DuplicateAgreement()
{
    if (!frmSmartList1->qList->isActive())
        return std::nullopt;
    const std::optional<int> source = frmSmartList1->GetSelectedPrimaryKey();
    if (!source)
        return std::nullopt;
    std::optional<int> copy;
    try {
        // In the statement below, "t #= hstore(...)" takes the whole source row and replaces just
        // the named fields. A column added to the table later is therefore copied as it is, unless
        // it is named here. Names and values are paired by position, so the two arrays must keep
        // the same length, and the values are text because hstore stores text.
        kest::db::DbTransaction tx(mainConnection());
        kest::ui::WaitCursor wait;
        // The agreement's row with a new key and label; its society number and the
        // registration state belong to the original only.
        q3->setSql(QStringLiteral(
            "INSERT INTO agreements SELECT (x).* FROM ("
            "   SELECT t #= hstore(ARRAY['idagreement','libelle','agreementnumber','codeced','nomced',"
            "'codecess','nomcess','sacemregapi_submitts','sacemregapi_requestnumber','sacemregapi_statusts',"
            "'sacemregapi_statuscode','sacemregapi_message'],"
            " ARRAY[nextval(pg_get_serial_sequence('agreements','idagreement'))::TEXT,"
            " t.libelle || ' ' || :copy, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL])"
            "   AS x"
            "   FROM agreements t"
            "   WHERE idagreement = :idagreement"
            " ) sub RETURNING idagreement"));
        // With the default text, the label "Main" becomes "Main (copy)". A NULL label stays NULL,
        // since || with NULL gives NULL.
        q3->bind(QStringLiteral("copy"), laText("Copy", "(copy)"));
        q3->bind(QStringLiteral("idagreement"), *source);
        // Opened like a query although it is an INSERT, because RETURNING delivers the new key as
        // a row.
        q3->open();
        if (q3->recordCount() > 0)
            copy = q3->field(0).asInteger();
        q3->close();
        if (!copy)
            return std::nullopt; // deleted meanwhile: the guard rolls back
        // Repeats the source's rows of one dependent table, each with a fresh key from that
        // table's own sequence and with idagreement set to the copy. If agreement 7 was copied to
        // 31, its actors are inserted again under 31 while those of 7 stay untouched. Table, key
        // and extra go into the SQL as text and must be constants; the two ids are bound.
        auto copyRows = [this, &source, &copy](const QString &table, const QString &key, const QString &extra) {
            q3->setSql(QStringLiteral("INSERT INTO %1 SELECT (x).* FROM ("
                                      "   SELECT t #= hstore('%2', nextval(pg_get_serial_sequence('%1','%2'))::TEXT)"
                                      "            #= hstore('idagreement', :newcontrat::TEXT)%3"
                                      "   AS x"
                                      "   FROM %1 t"
                                      "   WHERE idagreement = :idagreement"
                                      " ) sub ")
                           .arg(table, key, extra));
            q3->bind(QStringLiteral("newcontrat"), *copy);
            q3->bind(QStringLiteral("idagreement"), *source);
            q3->execSql();
        };
        // Royalty rows also carry a creation time and a creator, which are set to now and the
        // session's user instead of being taken over from the original.
        copyRows(QStringLiteral("royaltiesad"), QStringLiteral("idroyalty"),
                 QStringLiteral(" #= hstore('created', CURRENT_TIMESTAMP::TEXT) #= hstore('creator', SESSION_USER)"));
        copyRows(QStringLiteral("agreementsactors"), QStringLiteral("idagreementactor"), {});
        copyRows(QStringLiteral("agreementcreatorcmos"), QStringLiteral("idagreementcreatorcmos"), {});
        // Committed before the refresh and the record window below, so both find the complete
        // copy.
        tx.commit();
    } catch (const std::exception &e) {
        // The exception may have come between open() and close(), and q3 is reused by later
        // actions.
        q3->close();
        kest::core::ShowErrorBox(e, this);
        return std::nullopt;
    }
    aRefreshExecute();
    // The copy is already committed here. If its window fails to open, the error is shown and the
    // new id is still returned.
    try {
        kest::records::TFAgreement::Create(nullptr, *copy);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return copy;
}

// ---------------------------------------------------------------- society registration

namespace {

/// The selection as an integer-array literal for ":ids::INT[]" (checked integers
/// only; "{}" when nothing is selected).
QString selectedIdsArray(TfrmSmartList *list)
{
    // A key that is not an integer empties the whole array too. "= ANY" on "{}" matches no row, so
    // the statements using it then do nothing, whereas "7,12" gives "{7,12}".
    return QStringLiteral("{") + CheckedIdList(list->GetSelectionAsString()).value_or(QString())
           + QStringLiteral("}");
}

QString configText(const char *field)
{
    // The query is shared through the data module: it is opened on first use and left open, so
    // later calls read the row already loaded.
    kest::db::PgQuery *cfg = kest::core::DM->fCfg;
    if (!cfg->isActive())
        cfg->open();
    return cfg->field(QLatin1String(field)).asString();
}

/// The publisher agreement number of an answer as our key; nothing (and the user
/// told) when it is no number, rather than writing to agreement 0.
std::optional<int> agreementId(const QString &number, QWidget *parent)
{
    bool ok = false;
    const int id = number.trimmed().toInt(&ok);
    // Spaces around the number are accepted, so " 12 " gives 12. "A12", "0", "-3" and a number too
    // large for an int are refused.
    if (ok && id > 0)
        return id;
    Dialogs::message(Fmt(laText("Err_BadAgreementNumber",
                                "Numéro de contrat « %s » reçu de la SACEM : ce n'est pas un contrat du programme."),
                         number),
                     Dialogs::Icon::Warning, {}, parent);
    return std::nullopt;
}

} // namespace

// Works in three stages: all requests are built from the database, then sent in one call, then the
// answers are written back. Since checks come before sending, a missing start date can stop the
// whole batch, while a territory code that is too long leaves out just that agreement.
void TFListAgreements::aRegToSACEMExecute()
{
    using kest::records::TSacemAgreementRequest;
    using kest::records::TSacemParty;
    try {
        QList<TSacemAgreementRequest> requests;
        {
            kest::ui::WaitCursor wait;
            // The inner joins drop an agreement that lacks an assignor or an assignee. Stored
            // shares win over defaults: a NULL shareperf becomes 50, a NULL sharemech becomes 100
            // when cancollectcamechshare is true and 50 otherwise. A party's external name is used
            // unless it is blank, then nom.
            q2->setSql(QStringLiteral(
                "SELECT ag.idagreement, ag.cwr_agreementtype, ag.datemin, ag.idcountrygroup, "
                "COALESCE(ag.shareperf, 50) AS shareperf, "
                "COALESCE(ag.sharemech, CASE WHEN ag.cancollectcamechshare THEN 100 ELSE 50 END) AS sharemech, "
                "COALESCE(NULLIF(TRIM(a1.externalname), ''), a1.nom) AS assignorname, a1.codeipi AS assignoripi, "
                "a1.societede AS assignorsociety, "
                "COALESCE(NULLIF(TRIM(a2.externalname), ''), a2.nom) AS assigneename, a2.codeipi AS assigneeipi, "
                "a2.societede AS assigneesociety "
                "FROM agreements ag "
                "JOIN agreementsactors c1 ON c1.idagreement = ag.idagreement AND c1.isassignor "
                "JOIN ad a1 ON a1.idad = c1.idactor "
                "JOIN agreementsactors c2 ON c2.idagreement = ag.idagreement AND c2.isassignor IS FALSE "
                "JOIN ad a2 ON a2.idad = c2.idactor "
                "WHERE ag.idtypecontrat = 7 AND ag.idsprd = 58 AND ag.cwr_agreementtype IN ('PS','PG') "
                "AND NULLIF(TRIM(ag.agreementnumber), '') IS NULL AND ag.idagreement = ANY(:ids::INT[]) "
                "ORDER BY ag.idagreement"));
            q2->bind(QStringLiteral("ids"), selectedIdsArray(frmSmartList1));
            q2->open();
            // A separate query is needed because q2 is still being stepped through in the loop and
            // holds the current agreement.
            kest::db::PgQuery territories(q2->connection());
            // The rank numbers the territories with included ones first: included 840 with
            // excluded 124 and 250 gives 1, 2 and 3. It is computed by the database and travels
            // with each row, so the order within the excluded rows does not affect it.
            territories.setSql(QStringLiteral(
                "SELECT tisn, include, RANK() OVER (ORDER BY include desc,tisn) AS rang FROM tisningroups "
                "WHERE idcountrygroup = :idcountrygroup ORDER BY include DESC;"));
            for (q2->first(); !q2->eof(); q2->next()) {
                const int idagreement = q2->field(QStringLiteral("idagreement")).asInteger();
                const QVariant start = q2->field(QStringLiteral("datemin")).value();
                if (start.isNull() || !start.toDate().isValid()) {
                    // Nothing is sent without every start date.
                    Dialogs::message(Fmt(laText("Err_NoStartDate",
                                                "Le contrat %d n'a pas de date de début : aucune demande n'est envoyée."),
                                         idagreement),
                                     Dialogs::Icon::Error, {}, this);
                    return;
                }
                TSacemAgreementRequest r;
                // The query admits only PS and PG, so the other case here is PS.
                r.typeOfAgreement =
                    q2->field(QStringLiteral("cwr_agreementtype")).asString() == u"PG" ? QStringLiteral("G")
                                                                                         : QStringLiteral("S");
                // Our own key is sent as the publisher's number. The service returns it with each
                // answer, and agreementId turns it back into the row to update.
                r.publisherAgreementNumber = QString::number(idagreement);
                r.startDate = start.toDate().toString(QStringLiteral("yyyyMMdd"));
                bool tooLong = false;
                if (q2->field(QStringLiteral("idcountrygroup")).isNull()) {
                    // An agreement without a country group gets this one included entry instead of
                    // an empty territory list.
                    r.termTerritories.append({QStringLiteral("I"), 1, QStringLiteral("0250")});
                } else {
                    territories.bind(QStringLiteral("idcountrygroup"),
                                     q2->field(QStringLiteral("idcountrygroup")).asInteger());
                    territories.open();
                    for (territories.first(); !territories.eof(); territories.next()) {
                        const QString tisn = territories.field(QStringLiteral("tisn")).asString();
                        if (tisn.size() > 4) {
                            // Cut to four digits it would name another territory.
                            Dialogs::message(Fmt(laText("Err_TisnTooLong",
                                                        "Le territoire %s du contrat %d n'a pas de code sur quatre "
                                                        "chiffres : ce contrat n'est pas envoyé."),
                                                 tisn, idagreement),
                                             Dialogs::Icon::Warning, {}, this);
                            // The break leaves only the territory loop. The flag carries the
                            // decision past close(), so the query is closed before the next
                            // agreement binds and opens it again.
                            tooLong = true;
                            break;
                        }
                        // Shorter codes are padded on the left to four characters: "40" becomes
                        // "0040". The length test above ensures that nothing longer arrives here.
                        r.termTerritories.append(
                            {territories.field(QStringLiteral("include")).asBool() ? QStringLiteral("I")
                                                                                   : QStringLiteral("E"),
                             territories.field(QStringLiteral("rang")).asInteger(),
                             tisn.rightJustified(4, QLatin1Char('0'))});
                    }
                    territories.close();
                }
                if (tooLong)
                    continue;
                const double perf = q2->field(QStringLiteral("shareperf")).asFloat();
                const double mech = q2->field(QStringLiteral("sharemech")).asFloat();
                // Reads the current row of q2, so it must be called before next(). The prefix
                // selects the column aliases, as in "assignor" + "ipi", and both parties receive
                // the same two shares.
                const auto party = [this, perf, mech](const char *prefix) {
                    const QString p = QLatin1String(prefix);
                    return TSacemParty{q2->field(p + QStringLiteral("name")).asString(),
                                       q2->field(p + QStringLiteral("ipi")).asString(),
                                       q2->field(p + QStringLiteral("society")).asString(), perf, mech};
                };
                r.assignor = party("assignor");
                r.assignee = party("assignee");
                requests.append(r);
            }
            q2->close();
        }
        // Replaces the clipboard's contents with the requests as JSON before they are sent, so the
        // text is at hand even when the call below fails.
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(QString::fromUtf8(kest::records::SacemRequestsJson(requests)));
        const QList<kest::records::TSacemRequestPair> pairs = kest::records::SubmitContract(
            configText("apicontratssacem_login"), configText("apicontratssacem_password"), requests);
        if (pairs.isEmpty())
            return;
        // Every answer is written back: the society has registered each request, and
        // one left unwritten would be sent again.
        for (const kest::records::TSacemRequestPair &pair : pairs) {
            // An answer that cannot be matched is reported and skipped, and the remaining ones are
            // still stored.
            const std::optional<int> id = agreementId(pair.publisherAgreementNumber, this);
            if (!id)
                continue;
            // Code and message of an earlier request are emptied along with the new number,
            // otherwise they would read as the answer to this one.
            kest::core::DMQ->ExecRequeteP(
                QStringLiteral("UPDATE agreements SET sacemregapi_requestnumber=:reqnum, sacemregapi_submitts=now(), "
                               "sacemregapi_statuscode=NULL, sacemregapi_message=NULL WHERE idagreement=:id"),
                {"reqnum", "id"}, {pair.sacemRequestNumber, *id});
        }
        aRefreshExecute();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

void TFListAgreements::aGetSacemAPIStatusesExecute()
{
    try {
        QStringList numbers;
        {
            kest::ui::WaitCursor wait;
            // Only agreements that hold a request number are asked about; one never submitted, or
            // reset since, is left out.
            q2->setSql(QStringLiteral(
                "SELECT idagreement, sacemregapi_requestnumber FROM agreements ag WHERE ag.idtypecontrat=7 "
                "AND ag.idsprd=58 AND ag.idagreement = ANY(:ids::INT[]) AND ag.cwr_agreementtype IN ('PS','PG') "
                "AND sacemregapi_requestnumber IS NOT NULL "));
            q2->bind(QStringLiteral("ids"), selectedIdsArray(frmSmartList1));
            q2->open();
            for (q2->first(); !q2->eof(); q2->next())
                numbers << q2->field(QStringLiteral("sacemregapi_requestnumber")).asString();
            q2->close();
        }
        const QList<kest::records::TSacemRequestStatus> statuses = kest::records::GetContractStatus(
            configText("apicontratssacem_login"), configText("apicontratssacem_password"), numbers);
        if (statuses.isEmpty())
            return;
        for (const kest::records::TSacemRequestStatus &s : statuses) {
            const std::optional<int> id = agreementId(s.publisherAgreementNumber, this);
            if (!id)
                continue;
            // An answer without an agreement number passes a typed NULL, and COALESCE then keeps
            // the number already stored. Code, message and time are overwritten by each answer.
            kest::core::DMQ->ExecRequeteP(
                QStringLiteral("UPDATE agreements SET sacemregapi_statuscode=:status,     sacemregapi_message=:message,"
                               "     sacemregapi_statusts=now(),     "
                               "agreementnumber=COALESCE(:agreementnumber,agreementnumber) WHERE idagreement=:id"),
                {"status", "message", "agreementnumber", "id"},
                {s.status, s.description,
                 s.agreementNumber ? QVariant(*s.agreementNumber) : QVariant(QMetaType::fromType<QString>()), *id});
        }
        aRefreshExecute();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

void TFListAgreements::aResetRegToSACEMExecute()
{
    if (Dialogs::confirm(laText("ask_resetRegToSacem",
                                "Êtes-vous sûr(e) de vouloir réinitialiser la demande de codes contrats ?"),
                         Dialogs::Buttons::YesCancel, QStringLiteral(" "), Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return;
    try {
        // The conditions are checked in the statement itself, so in a mixed selection just the
        // rows with code RJ and a blank agreement number change. With the request number gone, the
        // status action no longer asks about them.
        q2->setSql(QStringLiteral(
            "UPDATE agreements ag SET sacemregapi_requestnumber=NULL, sacemregapi_submitts=NULL, "
            "sacemregapi_statuscode=NULL, sacemregapi_message=NULL WHERE ag.idtypecontrat=7 AND ag.idsprd=58 "
            "AND NULLIF(TRIM(ag.agreementnumber),'') IS NULL AND ag.idagreement = ANY(:ids::INT[]) "
            "AND ag.sacemregapi_statuscode='RJ' "));
        q2->bind(QStringLiteral("ids"), selectedIdsArray(frmSmartList1));
        q2->execSql();
    } catch (const std::exception &e) {
        Dialogs::message(Fmt(laText("Err_Error", "Erreur: %s"), kest::core::ErrorText(e)), Dialogs::Icon::Error, {},
                         this);
        // The statement failed and changed nothing, so the list on screen needs no refresh.
        return;
    }
    aRefreshExecute();
}

} // namespace kest::listviews
