/*
 * Shows the recorded exports in a read-only list window and can turn the focused export into a
 * group of its works. The constructor builds the frame, the context menu and the buttons and reads
 * the stored template name, while the list is first loaded when the window is first shown. The
 * first showing, the refresh button and the choice of a template all load it through
 * SetupExportsList(), and they share the name held in Template. Closing stores that name and the
 * window's placement.
 */
#include "exporting/wizard/ListeExports.h"

#include "core/DataModule.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "groups/Atelier2.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "listviews/ListTemplatesEditor.h"
#include "listviews/dbExports.h"
#include "listviews/frameSmartList.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"

#include <QAction>
#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace kest::exporting {

using kest::db::PgQuery;
using kest::listviews::TfrmSmartList;
using kest::ui::Dialogs;

namespace {

// Serves as object name, as the key of the window's caption and as the prefix of the stored
// setting "FListeExports\ActiveTemplate". Changing it would lose the template each user has
// chosen.
const QString kFormName = QStringLiteral("FListeExports");
const QString kPlacePath = QStringLiteral("ListeExports\\");
const QString kMainTable = QStringLiteral("exports");

QString leText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ListeExports.") + QLatin1String(name), QString::fromUtf8(french));
}

// The form name is written out again here, so it has to be changed together with kFormName.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("FListeExports"), component, property, QString::fromUtf8(french));
}

// Dereferences the data module without a test, so the module and its connection must exist before
// this window is created.
kest::db::PgConnection &mainConnection()
{
    return *kest::core::DM->PgConnection1;
}

} // namespace

TFListeExports::TFListeExports(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(kFormName);
    // Closing destroys the window, which is why the settings are saved in the close event.
    setAttribute(Qt::WA_DeleteOnClose);
    q2 = new PgQuery(&mainConnection());

    frmSmartList1 = new TfrmSmartList;
    frmSmartList1->setObjectName(QStringLiteral("frmSmartList1"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The frame was created without a parent; adding it to the layout makes it a child of this
    // window.
    layout->addWidget(frmSmartList1);

    aEditListTemplates = new QAction(this);
    aEditListTemplates->setObjectName(QStringLiteral("aEditListTemplates"));
    connect(aEditListTemplates, &QAction::triggered, this, [this] { aEditListTemplatesExecute(); });

    pmContextMenu = new QMenu(this);
    pmContextMenu->setObjectName(QStringLiteral("pmContextMenu"));
    barListTemplates = pmContextMenu->addMenu(QString());
    barListTemplates->setObjectName(QStringLiteral("barListTemplates"));
    // The menu's signal comes for each of its entries, the editing action included. That action
    // has its own handler, and without this test its caption would be taken for a template name.
    connect(barListTemplates, &QMenu::triggered, this, [this](QAction *item) {
        if (item != aEditListTemplates)
            TemplateClick(item);
    });

    // Needs the frame and must run before the captions are set, as those reach into the frame too.
    FormCreate();
    plsController1LanguageChanged();
    kest::l10n::registerRetranslate(this, [this] { plsController1LanguageChanged(); });
}

TFListeExports::~TFListeExports()
{
    // Deleted here and not left to the base class, because the frame holds callbacks into this
    // object, whose members are still alive at this point. A deleted child leaves its parent, so
    // it is not deleted twice.
    delete frmSmartList1;
    frmSmartList1 = nullptr;
    delete q2;
}

void TFListeExports::FormCreate()
{
    Template = kest::core::ReadUserConfigString(kFormName + QStringLiteral("\\ActiveTemplate"));
    if (Template.isEmpty())
        Template = QStringLiteral("default");
    // The list only shows what the export runs recorded: nothing is created, edited
    // or deleted from here.
    frmSmartList1->bCreate->hide();
    frmSmartList1->vList->setEditable(false);
    using B = kest::ui::GridNavigator;
    frmSmartList1->vList->navigator()->setButtonVisible(B::Insert, false);
    frmSmartList1->vList->navigator()->setButtonVisible(B::Delete, false);
    // The frame handles right-clicks on headers and footers itself and none on
    // empty space; a right-click on a data row is the window's.
    connect(frmSmartList1->vList, &kest::ui::DataGrid::cellContextMenuRequested, this,
            [this](int gridRow, const QString &, const QPoint &pos) { vListMouseDown(gridRow, pos); });
    kest::core::StyleSmartListFrame(frmSmartList1);
    // The returned index is kept because NavButtonClick() recognises the button by it. The hint is
    // passed as a function, so its text can be looked up again after a change of language.
    NavBtn_CreateGroup =
        frmSmartList1->AddNavButton([] { return leText("Hint_CreateGroup", "Créer un groupe avec les œuvres de cet export"); }, 13);
    frmSmartList1->SetCBNavButtons(
        [this](TfrmSmartList *, int button, bool &done) { NavButtonClick(button, done); });
}

void TFListeExports::plsController1LanguageChanged()
{
    setWindowTitle(ft(kFormName, QStringLiteral("Caption"), "Liste des exports"));
    aEditListTemplates->setText(
        ft(QStringLiteral("aEditListTemplates"), QStringLiteral("Caption"), "Edit list templates"));
    barListTemplates->setTitle(ft(QStringLiteral("barListTemplates"), QStringLiteral("Caption"), "List templates"));
    frmSmartList1->plsController1LanguageChanged();
}

// ---------------------------------------------------------------- showing and closing

QWidget *TFListeExports::placeWidget() const
{
    // Inside an MDI area the position and size belong to the surrounding sub-window, so that one
    // is saved and restored; otherwise it is the window itself.
    QWidget *p = parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : const_cast<TFListeExports *>(this);
}

void TFListeExports::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event also comes when a hidden window is shown again; only the first may restore the
    // placement and load the list.
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
}

void TFListeExports::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TFListeExports::FormShow()
{
    if (kest::core::DM && kest::core::DM->ARS)
        kest::core::DM->ARS->RestorePlacement(*placeWidget(), kPlacePath);
    SetupExportsList();
}

void TFListeExports::FormClose()
{
    // A window can receive more than one close event; only the first one saves.
    if (m_closed)
        return;
    m_closed = true;
    // A failure to store the template is shown but stops neither the saving of the placement nor
    // the closing.
    try {
        kest::core::WriteUserConfigString(kFormName + QStringLiteral("\\ActiveTemplate"), Template);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    // A window that was never shown has no placement of its own, and saving it would overwrite the
    // stored one.
    if (m_shownOnce && kest::core::DM && kest::core::DM->ARS)
        kest::core::DM->ARS->SavePlacement(*placeWidget(), kPlacePath);
}

// ---------------------------------------------------------------- the list and its templates

int TFListeExports::ActiveTemplateId()
{
    // A database without any exports template still opens its list: the default one
    // shows what identifies an export and how many works it held.
    const kest::listviews::ResolvedListTemplate t = kest::listviews::ResolveListTemplate(
        *q2, Template, kMainTable, QStringLiteral("exports"),
        {QStringLiteral("idexport"), QStringLiteral("dateexport"), QStringLiteral("nomfichier"),
         QStringLiteral("format"), QStringLiteral("observations"), QStringLiteral("userdescription"),
         QStringLiteral("expnbworks")});
    // The name follows the template really used, so that the menu and the stored setting agree
    // with what is on screen.
    if (t.fellBack)
        Template = QStringLiteral("default");
    return t.id;
}

// Builds the list from the active template and answers whether that worked; errors are shown here
// and give false. The focused export is noted beforehand, since rebuilding loses the focus, and is
// looked up again afterwards. On the first load there is none.
bool TFListeExports::SetupExportsList()
{
    try {
        kest::ui::WaitCursor wait;
        std::optional<int> focused;
        if (frmSmartList1->qList->isActive() && frmSmartList1->qList->recordCount() > 0)
            focused = frmSmartList1->GetSelectedPrimaryKey();
        const int id = ActiveTemplateId();
        const bool built = frmSmartList1->SetupList(
            id, kest::listviews::BuildExportsTable(), QStringLiteral("e"),
            kest::core::RegistryPrefix + QStringLiteral("\\ListExports"),
            &kest::listviews::TSmartListHelper_Exports::AddFieldCallback, {},
            [this](TfrmSmartList *, int button, bool &done) { NavButtonClick(button, done); }, {}, {},
            kest::listviews::ExportsResourcePrefix(), {}, false);
        if (built && focused)
            frmSmartList1->vList->locate(QStringLiteral("idexport"), *focused);
        return built;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return false;
}

// Acts on data rows only and answers whether the click was one. With showMenu false the menu is
// filled but not opened.
bool TFListeExports::vListMouseDown(int gridRow, const QPoint &globalPos, bool showMenu)
{
    if (gridRow < 0 || frmSmartList1->vList->rowKind(gridRow) != kest::ui::DataGrid::RowKind::Data)
        return false;
    // Filled at each click, so templates added or renamed since the last one appear.
    kest::listviews::FillListTemplatesMenu(barListTemplates, *q2, kMainTable, Template, aEditListTemplates);
    if (showMenu)
        pmContextMenu->popup(globalPos);
    return true;
}

void TFListeExports::TemplateClick(QAction *item)
{
    if (!item)
        return;
    // The entry's text is itself the template name, so the menu must show names unaltered.
    Template = item->text();
    SetupExportsList();
}

void TFListeExports::aEditListTemplatesExecute()
{
    try {
        const int id = kest::listviews::ListTemplateId(*q2, Template, kMainTable);
        // An id of 0 means that no template has this name, for instance after it was deleted; the
        // editor is then not opened.
        if (!id) {
            Dialogs::message(Fmt(leText("Err_TemplateNotFound", "Template %s not found"), Template),
                             Dialogs::Icon::Information, {}, this);
            return;
        }
        auto *editor = new kest::listviews::TFListTemplatesEditor(
            this, &mainConnection(), kMainTable, [] { return leText("Str_TemplatesListName", "Exports"); },
            QStringLiteral("exports"),
            QStringLiteral("dbexports"), &kest::listviews::BuildExportsTable, id, true);
        kest::core::ShowMdiChild(editor);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// ---------------------------------------------------------------- navigator

void TFListeExports::NavButtonClick(int button, bool &done)
{
    using B = kest::ui::GridNavigator;
    // No navigator action of the frame runs here: a double click (edit) opens nothing.
    done = true;
    // Custom buttons are numbered from FirstCustom, so the index kept in FormCreate() is added to
    // it. Any other button is swallowed without effect.
    if (button == B::Refresh)
        SetupExportsList();
    else if (button == B::FirstCustom + NavBtn_CreateGroup)
        CreateGroupFromFocusedExport();
}

// Answers the id of the new group, or nothing when the list is not open, no export is focused or
// an error was shown.
std::optional<int> TFListeExports::CreateGroupFromFocusedExport()
{
    try {
        if (!frmSmartList1->qList->isActive())
            return std::nullopt;
        const std::optional<int> n = frmSmartList1->GetSelectedPrimaryKey();
        if (!n)
            return std::nullopt;
        int idgroupe = -1;
        // The group is given a condition, not a list of works: export 42 gives the name "Export
        // 42" and the condition "IDEXPORT=42". The new id comes back through idgroupe.
        kest::core::DM->CreerGroupeDynamique(Fmt(QStringLiteral("Export %d"), *n), 13,
                                             Fmt(QStringLiteral("IDEXPORT=%d"), *n), idgroupe);
        kest::core::ShowMdiChild(new kest::groups::TFAtelierCatalogue(nullptr, idgroupe));
        return idgroupe;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return std::nullopt;
}

} // namespace kest::exporting
