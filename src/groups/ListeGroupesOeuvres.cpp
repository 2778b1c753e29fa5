/*
 * Builds the window that lists the work groups: a tag tree on the left decides which groups the
 * list on the right shows, and buttons and menus act on the focused or selected groups. Moving in
 * the tree calls RefreshGroupsList, which sets up the smart list and hands it AddGroupsFilter to
 * add the tag and kind conditions. The search box filters rows already read, so its filter is set
 * again after a rebuild. On the first show the tags are opened before the groups, because the
 * filter reads the focused tag. Methods share q1 as a scratch query and close it after reading,
 * while m_readingTags keeps the tree from rebuilding the list while the tags are being read.
 */
#include "groups/ListeGroupesOeuvres.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "core/zelAskText.h"
#include "documents/GenDocs.h"
#include "groups/Atelier2.h"
#include "groups/CalculDeRentabilite.h"
#include "groups/HitParadeGroupes.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "listviews/ListAgreements.h"
#include "listviews/ListTemplatesEditor.h"
#include "listviews/dbGroupes.h"
#include "listviews/frameSmartList.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/MenuOwner.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/ColorChooser.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"
#include "platform/ui/WindowPlace.h"
#include "records/Agreement.h"

#include <QAction>
#include <QTableView>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kest::groups {

using kest::db::PgQuery;
using kest::listviews::TfrmSmartList;
using kest::ui::DataGrid;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;

namespace {

const QString kFormName = QStringLiteral("FListeGroupesOeuvres");

// The French text is decoded as UTF-8 because it holds accents, whereas the name is read as
// Latin-1 and so should stay plain ASCII. For example "Err_Error" asks for the key
// "@ListeGroupesOeuvres.Err_Error".
QString lgText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ListeGroupesOeuvres.") + QLatin1String(name), QString::fromUtf8(french));
}

// Looks up the text of a component's property, such as the "Caption" of "aOpenGroup". The
// component name passed here is part of the lookup, so it must stay the same as in the
// translations.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("FListeGroupesOeuvres"), component, property, QString::fromUtf8(french));
}

// Dereferences the data module at the moment of the call, so the module and its connection must
// exist before a window of this class is created.
kest::db::PgConnection &mainConnection()
{
    return *kest::core::DM->PgConnection1;
}

// The columns of the kind's default template: the name, the type and the counts, so
// that the list opens fast and shows every group.
const QStringList kDefaultGroupFields = {QStringLiteral("idgroupe"), QStringLiteral("nom"),
                                         QStringLiteral("typegroupe"), QStringLiteral("nbworks"),
                                         QStringLiteral("tagnames")};

// A LIKE pattern ("%" any text, "_" one character) as a case-blind expression.
QRegularExpression likePattern(const QString &pattern)
{
    // Builds the expression one character at a time: "%a_b%" becomes ".*a.b.*". Other characters
    // are escaped, so a typed "." or "(" stands for itself and cannot make the expression invalid.
    QString rx;
    for (const QChar c : pattern) {
        if (c == u'%')
            rx += QStringLiteral(".*");
        else if (c == u'_')
            rx += QLatin1Char('.');
        else
            rx += QRegularExpression::escape(QString(c));
    }
    // LIKE compares the whole value, hence the anchors: without them "ab" would also match "cabd".
    // The dot must match line breaks too, or "%" would stop at the end of a line in a name that
    // has several.
    return QRegularExpression(QRegularExpression::anchoredPattern(rx),
                              QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
}

// Puts the exception's text into the translated error line, for the methods that show a plain
// message box instead of ShowErrorBox.
QString errorLine(const std::exception &e)
{
    return Fmt(lgText("Err_Error", "Erreur: %s"), kest::core::ErrorText(e));
}

} // namespace

TFListeGroupesOeuvres::TFListeGroupesOeuvres(QWidget *AOwner, const QString &AVirtualTableName)
    : QWidget(AOwner), VirtualTableName(AVirtualTableName)
{
    // RegistryKey reads this name back, so it has to be set before the window place is restored or
    // saved.
    setObjectName(kFormName);
    // Closing the window deletes it, so code that keeps a pointer to it must not use that pointer
    // after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(625);
    // Neither this query nor qTags is given a Qt parent here; the destructor deletes both.
    q1 = new PgQuery(&mainConnection());

    // ---- the tag tree
    qTags = new PgQuery(&mainConnection());
    // Three fixed entries with negative ids come first: -1 for all groups, -2 for the latest ones
    // and -3 for groups without a tag. The tags follow with their own ids. Sorting by column 1 and
    // then 3 keeps the fixed entries on top and the tags in name order. The inner join on taglinks
    // leaves out tags that have no link. "name" carries the count, as in "Jazz (12)", while
    // "realname" is the bare name that renaming needs.
    qTags->setSql(QStringLiteral(
        "SELECT 1 AS orderby, -1 AS idtag, (:allgroups || ' (' || (SELECT COUNT(*) FROM groupes) || ')')::VARCHAR(200) "
        "AS name, :allgroups::VARCHAR(100) AS realname, NULL::INTEGER AS tagcolor "
        "UNION ALL "
        "SELECT 2, -2, :last10::VARCHAR(200), :last10::VARCHAR(100), NULL "
        "UNION ALL "
        "SELECT 3, -3, (:notag || ' (' || (SELECT COUNT(*) FROM groupes g WHERE NOT EXISTS "
        "(SELECT 1 FROM taglinks tl WHERE tl.idgroupe=g.idgroupe)) || ')')::VARCHAR(200), :notag::VARCHAR(100), NULL "
        "UNION ALL "
        "SELECT 4, t.idtag, (t.name || ' (' || COUNT(tl.idtaglink) || ')')::VARCHAR(200), t.name::VARCHAR(100), "
        "t.color FROM tags t JOIN taglinks tl ON tl.idtag=t.idtag WHERE t.objecttype='G' "
        "GROUP BY t.idtag, t.name, t.color "
        "ORDER BY 1, 3"));
    // The model reads from qTags, so the query has to outlive it; the destructor keeps to that
    // order.
    dsTags = new kest::db::DatasetModel(qTags, this);
    dsTags->setEditable(false);
    gTags = new DataGrid;
    gTags->setObjectName(QStringLiteral("gTags"));
    gTags->setModel(dsTags);
    gTags->setKeyField(QStringLiteral("idtag"));
    gTags->setEditable(false);
    gTags->setFixedWidth(205);
    gTags->setColumnAutoWidth(true);
    GridNavigator *tagNav = gTags->navigator();
    // Hides the standard buttons apart from Refresh. The loop relies on the button numbers running
    // without a gap from First to Filter.
    for (int b = GridNavigator::First; b <= GridNavigator::Filter; ++b)
        tagNav->setButtonVisible(b, b == GridNavigator::Refresh);
    // This first added button is the one TagsNavButtonClick knows as FirstCustom; a button added
    // before it would take that number. The hint is passed as a function, so its text is not fixed
    // to the language in force at construction.
    tagNav->addButton([] { return lgText("Hint_CreateTag", "Créer un nouveau tag de groupe"); }, 2);
    tagNav->setInfoPanelVisible(true);
    tagNav->show();
    tagNav->setClickHandler([this](int button, bool &done) { TagsNavButtonClick(button, done); });
    // Gives a tag row the colour stored for its tag. The row is checked against the record count
    // because the query may hold fewer rows than the grid asks about, and an empty result leaves
    // the row in its normal style.
    gTags->setRowStyle([this](const QAbstractItemModel *, int row) -> std::optional<kest::ui::CellStyle> {
        if (row < 0 || row >= qTags->recordCount())
            return std::nullopt;
        return vTagsStylesGetContentStyle(qTags->valueAt(row, qTags->fieldIndex(QStringLiteral("idtag"))).toInt());
    });
    // Lets the tree take drops of group keys and refuse other fields. vTagsDragDrop tests the
    // field name again, since it can also be called directly.
    gTags->setKeyDropFilter([](const QString &field) { return field.compare(u"idgroupe", Qt::CaseInsensitive) == 0; });
    gTags->setKeyDropHandler(
        [this](const DataGrid::KeyDrop &drop, int row) { return vTagsDragDrop(drop, row); });
    // Two conditions hold the refresh back: the tags being read, when the focus moves by itself,
    // and a list not yet open, whose first opening belongs to FormShow. The handler uses
    // frmSmartList1, which is created further down, so the focus must not move before that.
    connect(gTags, &DataGrid::focusedRowChanged, this, [this](int) {
        // qTagsAfterScroll: the list follows the chosen entry once it is open.
        if (!m_readingTags && frmSmartList1->qList->isActive())
            RefreshGroupsList();
    });
    connect(gTags, &DataGrid::cellContextMenuRequested, this,
            [this](int gridRow, const QString &, const QPoint &pos) { vTagsMouseDown(gridRow, pos); });

    // ---- the list and its button row
    frmSmartList1 = new TfrmSmartList;
    frmSmartList1->setObjectName(QStringLiteral("frmSmartList1"));

    // Creates an action owned by the window and names it. The caption stays empty here and is set
    // by plsController1LanguageChanged, so that a language change goes through the same code.
    auto action = [this](const char *name, bool enabled = true) {
        auto *a = new QAction(this);
        a->setObjectName(QLatin1String(name));
        a->setEnabled(enabled);
        return a;
    };
    aCreateGroup = action("aCreateGroup");
    aOpenGroup = action("aOpenGroup");
    aDeleteGroups = action("aDeleteGroups");
    aEditListTemplates = action("aEditListTemplates");
    // Not built yet: the document generator.
    aCalculDeRentabilite = action("aCalculDeRentabilite", false); // on with a focused group
    aHitParadeGroupes = action("aHitParadeGroupes");
    aRebuildAllDynamicgroups = action("aRebuildAllDynamicgroups");
    SupprimerlesoeuvresdugroupeDANGER1 = action("SupprimerlesoeuvresdugroupeDANGER1");
    connect(aCreateGroup, &QAction::triggered, this, [this] { aCreateGroupExecute(); });
    connect(aOpenGroup, &QAction::triggered, this, [this] { aOpenGroupExecute(); });
    connect(aDeleteGroups, &QAction::triggered, this, [this] { aDeleteGroupsExecute(); });
    connect(aEditListTemplates, &QAction::triggered, this, [this] { aEditListTemplatesExecute(); });
    connect(aCalculDeRentabilite, &QAction::triggered, this, [this] { aCalculDeRentabiliteExecute(); });
    connect(aHitParadeGroupes, &QAction::triggered, this, [this] { aHitParadeGroupesExecute(); });
    connect(aRebuildAllDynamicgroups, &QAction::triggered, this, [this] { aRebuildAllDynamicgroupsExecute(); });
    connect(SupprimerlesoeuvresdugroupeDANGER1, &QAction::triggered, this,
            [this] { SupprimerlesoeuvresdugroupeDANGER1Click(); });

    // With a default action the button takes its text, tooltip and enabled state from that action.
    // UpdateFocusedActions therefore greys the button by disabling the action alone.
    auto toolButton = [this](const char *name, QAction *a = nullptr) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        if (a)
            b->setDefaultAction(a);
        return b;
    };
    BShowHideSearchPanel = toolButton("BShowHideSearchPanel");
    BShowHideSearchPanel->setCheckable(true);
    BShowHideSearchPanel->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    connect(BShowHideSearchPanel, &QToolButton::toggled, this, [this] { BShowHideSearchPanelClick(); });
    lFiltrer = new QLabel(this);
    ESearch = new QLineEdit(this);
    ESearch->setObjectName(QStringLiteral("ESearch"));
    // textChanged also reports pasted text and text set by code, so the filter follows the box
    // however it is changed.
    connect(ESearch, &QLineEdit::textChanged, this, [this] { ESearchKeyUp(); });
    bCalculDeRentabilite = toolButton("bCalculDeRentabilite", aCalculDeRentabilite);
    bHitParadeGroupes = toolButton("bHitParadeGroupes", aHitParadeGroupes);
    bRebuildAllDynamicgroups = toolButton("bRebuildAllDynamicgroups", aRebuildAllDynamicgroups);
    bGenDocs = toolButton("bGenDocs");
    bGenDocs->setPopupMode(QToolButton::InstantPopup);
    auto *genDocsMenu = new QMenu(bGenDocs);
    // The sub-menu starts without title or items: the title comes with the captions, and the items
    // are read when the menu opens.
    siGenOneDocPerGroup = genDocsMenu->addMenu(QString());
    siGenOneDocPerGroup->setObjectName(QStringLiteral("siGenOneDocPerGroup"));
    // The menu's own action stands for the sub-menu in its parent, so setting the text of
    // bGenOneDocPerGroup renames the sub-menu.
    bGenOneDocPerGroup = siGenOneDocPerGroup->menuAction();
    bGenOneDocPerGroup->setObjectName(QStringLiteral("bGenOneDocPerGroup"));
    bGenDocs->setMenu(genDocsMenu);
    bDanger = toolButton("bDanger");
    bDanger->setPopupMode(QToolButton::InstantPopup);
    auto *dangerMenu = new QMenu(bDanger);
    dangerMenu->addAction(SupprimerlesoeuvresdugroupeDANGER1);
    bDanger->setMenu(dangerMenu);
    // "DANGER" opens its menu only: it is usable while its item is. The templates of
    // "GenDocs" are read when its sub-menu opens, so the button stays usable.
    kest::ui::enableWithItems(bDanger);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(BShowHideSearchPanel);
    buttons->addWidget(lFiltrer);
    buttons->addWidget(ESearch, 1);
    for (QToolButton *b : {bCalculDeRentabilite, bHitParadeGroupes, bRebuildAllDynamicgroups, bGenDocs, bDanger})
        buttons->addWidget(b);
    auto *right = new QWidget;
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addLayout(buttons);
    rightLayout->addWidget(frmSmartList1, 1);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gTags);
    layout->addWidget(right, 1);

    // ---- the row menu
    pm = new QMenu(this);
    pm->setObjectName(QStringLiteral("pm"));
    siTags = pm->addMenu(QString());
    siTags->setObjectName(QStringLiteral("siTags"));
    // The connection is on the menu and not on its items, because FillTagsMenu clears and
    // recreates the items; the clicked one arrives as the argument.
    connect(siTags, &QMenu::triggered, this, [this](QAction *item) { AddTagItemClick(item); });
    siRemoveTag = pm->addMenu(QString());
    siRemoveTag->setObjectName(QStringLiteral("siRemoveTag"));
    // The tags that can be removed depend on the focused group, so this menu is read when it
    // opens, unlike siTags, which FillTagsMenu fills ahead of time.
    connect(siRemoveTag, &QMenu::aboutToShow, this, [this] { siRemoveTagPopup(); });
    connect(siRemoveTag, &QMenu::triggered, this, [this](QAction *item) { RemoveTagItemClick(item); });
    pm->addSeparator();
    siGenDocs = pm->addMenu(QString());
    siGenDocs->setObjectName(QStringLiteral("siGenDocs"));
    siGenMultiDocs = pm->addMenu(QString());
    siGenMultiDocs->setObjectName(QStringLiteral("siGenMultiDocs"));
    pm->addSeparator();
    bViewContract = pm->addAction(QString());
    bViewContract->setObjectName(QStringLiteral("bViewContract"));
    connect(bViewContract, &QAction::triggered, this, [this] { bViewContractClick(); });
    bRebuildThisGroup = pm->addAction(QString());
    bRebuildThisGroup->setObjectName(QStringLiteral("bRebuildThisGroup"));
    connect(bRebuildThisGroup, &QAction::triggered, this, [this] { bRebuildThisGroupClick(); });
    pm->addSeparator();
    barListTemplates = pm->addMenu(QString());
    barListTemplates->setObjectName(QStringLiteral("barListTemplates"));
    // aEditListTemplates is handed to FillListTemplatesMenu for this menu and has its own handler.
    // Without the test its caption would be taken for a template name.
    connect(barListTemplates, &QMenu::triggered, this, [this](QAction *item) {
        if (item != aEditListTemplates)
            ListTemplateItemClick(item);
    });

    // ---- the tag menu
    pmTags = new QMenu(this);
    pmTags->setObjectName(QStringLiteral("pmTags"));
    BRenameTag = pmTags->addAction(QString());
    BRenameTag->setObjectName(QStringLiteral("BRenameTag"));
    connect(BRenameTag, &QAction::triggered, this, [this] { BRenameTagClick(); });
    dxBarButton3 = pmTags->addAction(QString());
    dxBarButton3->setObjectName(QStringLiteral("dxBarButton3"));
    connect(dxBarButton3, &QAction::triggered, this, [this] { dxBarButton3Click(); });
    pmTags->addSeparator();
    barGenOneDocForTag = pmTags->addMenu(QString());
    barGenOneDocForTag->setObjectName(QStringLiteral("barGenOneDocForTag"));
    // The template sub-menus, filled each time they open.
    const auto templates = [this](QMenu *menu, QChar objecttype, void (TFListeGroupesOeuvres::*routine)(int, const QString &)) {
        // menu and objecttype are captured by value because the handler runs long after this
        // helper has returned. Errors are caught here, since Qt does not support exceptions that
        // leave a slot.
        connect(menu, &QMenu::aboutToShow, this, [this, menu, objecttype] {
            try {
                FillDocumentTemplatesMenu(menu, objecttype);
            } catch (const std::exception &e) {
                kest::core::ShowErrorBox(e, this);
            }
        });
        connect(menu, &QMenu::triggered, this, [this, routine](QAction *item) {
            // FillDocumentTemplatesMenu stores a list of two values in each item, the template id
            // and then its path. An action without such a pair is not a template and is ignored.
            const QVariantList data = item->data().toList();
            if (data.size() < 2)
                return;
            // The generating methods do not catch their own errors; what they or the database
            // calls throw ends up here as an error box.
            try {
                (this->*routine)(data[0].toInt(), data[1].toString());
            } catch (const std::exception &e) {
                kest::core::ShowErrorBox(e, this);
            }
        });
    };
    // The letter selects the templates by their objecttype: 'G' templates are run for groups, 'W'
    // ones for works and 'T' ones for a tag. Two menus share 'G', one for the focused group and
    // one for the groups in the list.
    templates(siGenDocs, u'G', &TFListeGroupesOeuvres::GenDoc);
    templates(siGenMultiDocs, u'W', &TFListeGroupesOeuvres::GenMultiDoc);
    templates(siGenOneDocPerGroup, u'G', &TFListeGroupesOeuvres::GenOneDocPerGroup);
    templates(barGenOneDocForTag, u'T', &TFListeGroupesOeuvres::GenOneDocPerTag);

    // These calls come last because they use the widgets, menus and actions created above.
    // Registering the language handler after them means a later change finds a complete window.
    FormCreate();
    plsController1LanguageChanged();
    kest::l10n::registerRetranslate(this, [this] { plsController1LanguageChanged(); });
}

// Takes the views down before the data they read.
TFListeGroupesOeuvres::~TFListeGroupesOeuvres()
{
    // Grid, model and query go in that order, as each reads from the next. Deleting a child widget
    // here also takes it out of its parent's list, so the QWidget destructor does not delete it a
    // second time.
    delete frmSmartList1;
    frmSmartList1 = nullptr;
    delete gTags;
    gTags = nullptr;
    delete dsTags;
    dsTags = nullptr;
    delete qTags;
    delete q1;
}

// Finishes the set-up that needs the smart list to exist: its buttons, its right-click and focus
// handlers, and the first state of the tag menu and the actions.
void TFListeGroupesOeuvres::FormCreate()
{
    kest::core::StyleSmartListFrame(frmSmartList1);
    frmSmartList1->SetCBNavButtons(
        [this](TfrmSmartList *, int button, bool &done) { GroupsNavButtonClick(button, done); });
    // The frame keeps right-clicks on headers and footers; those on data rows are ours.
    connect(frmSmartList1->vList, &DataGrid::cellContextMenuRequested, this,
            [this](int gridRow, const QString &, const QPoint &pos) { vGroupesMouseDown(gridRow, pos); });
    connect(frmSmartList1->vList, &DataGrid::focusedRowChanged, this, [this](int) { UpdateFocusedActions(); });
    // AddNavButton returns an index among the added buttons. The button's number in clicks is
    // GridNavigator::FirstCustom plus this index, which is how GroupsNavButtonClick and
    // UpdateFocusedActions address it.
    NavBtn_Duplicate = frmSmartList1->AddNavButton(
        [] { return LangText(QStringLiteral("@ListeGroupesOeuvres.Hint_Duplicate"), QStringLiteral("Clone")); }, 46);
    // The order matters for the second call: UpdateFocusedActions reads NavBtn_Duplicate, so the
    // button must have been added already.
    FillTagsMenu();
    UpdateFocusedActions();
}

// The kind is not part of the key, so the lists of films, discs and collections share one saved
// window place. The list settings do differ by kind; see the key built in RefreshGroupsList.
QString TFListeGroupesOeuvres::RegistryKey() const
{
    return kest::core::RegistryPrefix + QStringLiteral("\\") + objectName();
}

// Chooses the window title from VirtualTableName; an empty or unknown name gives the general
// title, in line with KindType returning 0.
QString TFListeGroupesOeuvres::KindCaption() const
{
    if (VirtualTableName == u"films")
        return lgText("Text_caption_FilmsVirtualName", "Liste des films");
    if (VirtualTableName == u"disques")
        return lgText("Text_caption_DisquesVirtualName", "Liste des disques");
    if (VirtualTableName == u"recueils")
        return lgText("Text_caption_RecueilsVirtualName", "Liste des recueils");
    return lgText("Text_caption_Default", "Liste des groupes d'œuvres");
}

// Maps the kind to the value stored in groupes.idtypegroupe, "films" giving 3 for example. 0 means
// no kind: AddGroupsFilter then adds no type condition and aCreateGroupExecute leaves the column
// out. A new kind needs an entry both here and in KindCaption.
int TFListeGroupesOeuvres::KindType() const
{
    if (VirtualTableName == u"films")
        return 3;
    if (VirtualTableName == u"disques")
        return 2;
    if (VirtualTableName == u"recueils")
        return 15;
    return 0;
}

// Sets the texts anew from the current language. It runs at the end of the constructor, on a
// language change and once more at the end of FormShow, so it must stay repeatable.
void TFListeGroupesOeuvres::plsController1LanguageChanged()
{
    frmSmartList1->plsController1LanguageChanged();
    // Pending events are handled at this point, so other handlers can run before the captions
    // below are set.
    QApplication::processEvents();
    setWindowTitle(KindCaption());
    // An omitted hint leaves the tooltip alone; an action that was never given one lets Qt derive
    // it from its text.
    auto set = [](QAction *a, const QString &text, const QString &hint = {}) {
        a->setText(text);
        if (!hint.isEmpty())
            a->setToolTip(hint);
    };
    set(aCreateGroup, ft("aCreateGroup", "Caption", "Créer"), ft("aCreateGroup", "Hint", "Créer un groupe"));
    set(aOpenGroup, ft("aOpenGroup", "Caption", "Ouvrir"), ft("aOpenGroup", "Hint", "Ouvrir la fiche du groupe"));
    set(aDeleteGroups, ft("aDeleteGroups", "Caption", "Supprimer"),
        ft("aDeleteGroups", "Hint", "Supprimer les groupes sélectionnés"));
    set(aEditListTemplates, ft("aEditListTemplates", "Caption", "List templates..."),
        ft("aEditListTemplates", "Hint", "Edit list templates"));
    set(aHitParadeGroupes, ft("aHitParadeGroupes", "Caption", "Hit parade"),
        ft("aHitParadeGroupes", "Hint", "Hit parade des groupes"));
    set(aRebuildAllDynamicgroups,
        ft("aRebuildAllDynamicgroups", "Caption", "Reconstruire tous les groupes dynamiques"));
    // A tool button shows the icon text of its default action, which is why the sign is set there
    // and not as the action's text.
    aCalculDeRentabilite->setIconText(QStringLiteral("€"));
    set(bGenOneDocPerGroup, ft("bGenOneDocPerGroup", "Caption", "Générer un document par groupe visible"));
    set(SupprimerlesoeuvresdugroupeDANGER1, ft("SupprimerlesoeuvresdugroupeDANGER1", "Caption",
                                               "Supprimer les oeuvres contenues dans le groupe"));
    BShowHideSearchPanel->setToolTip(ft("BShowHideSearchPanel", "Hint", "Afficher le panneau de recherche"));
    lFiltrer->setText(ft("lFiltrer", "Caption", "Filtrer"));
    bGenDocs->setText(ft("bGenDocs", "Caption", "GenDocs"));
    bDanger->setText(ft("bDanger", "Caption", "Danger"));
    siTags->setTitle(ft("siTags", "Caption", "Associer le tag"));
    siRemoveTag->setTitle(ft("siRemoveTag", "Caption", "Retirer le tag..."));
    siGenDocs->setTitle(ft("siGenDocs", "Caption", "Générer un seul document"));
    siGenMultiDocs->setTitle(ft("siGenMultiDocs", "Caption", "Générer un document par œuvre"));
    set(bViewContract, ft("bViewContract", "Caption", "Voir le contrat"));
    set(bRebuildThisGroup, ft("bRebuildThisGroup", "Caption", "Rebuild this/these dynamic group(s)"),
        ft("bRebuildThisGroup", "Hint", "Rebuild the selected dynamic group(s)"));
    barListTemplates->setTitle(ft("barListTemplates", "Caption", "List templates..."));
    set(BRenameTag, ft("BRenameTag", "Caption", "Renommer le tag"));
    set(dxBarButton3, ft("dxBarButton3", "Caption",
                         "Créer un groupe (dynamique) avec les œuvres liées aux groupes portant ce tag"));
    barGenOneDocForTag->setTitle(
        ft("barGenOneDocForTag", "Caption", "Générer un seul document pour l'ensemble des groupes de ce tag"));
    // The tree has a single column, the label with its count. It is defined again here because its
    // caption is translated.
    kest::ui::ColumnDef tags;
    tags.field = QStringLiteral("name");
    tags.caption = ft("vTagsname", "Caption", "Tags");
    gTags->setColumns({tags}, true);
}

// ---------------------------------------------------------------- showing and closing

void TFListeGroupesOeuvres::showEvent(QShowEvent *event)
{
    // A widget gets a show event again each time it is hidden and shown, so the flag keeps the
    // opening work to the first one.
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
}

// Saves the window place once, even if close is called again. It is saved before the base class
// handles the event, while the window still stands in its place.
void TFListeGroupesOeuvres::closeEvent(QCloseEvent *event)
{
    if (!m_closed) {
        m_closed = true;
        kest::ui::saveChildPlace(this, RegistryKey());
    }
    QWidget::closeEvent(event);
}

void TFListeGroupesOeuvres::FormShow()
{
    // Shown, the window stands in its child window, which carries the place.
    kest::ui::restoreChildPlace(this, RegistryKey());
    // The tags are read first because RefreshGroupsList asks for the focused tag through
    // AddGroupsFilter. OpenTags itself does not rebuild the list, so the groups are read once
    // here.
    OpenTags();
    RefreshGroupsList();
    ESearch->setFocus();
    plsController1LanguageChanged();
}

void TFListeGroupesOeuvres::OpenTags()
{
    // Marks the fixed entries so that they stand apart from real tags. The query then adds the
    // count where there is one, giving for example "● Tous les groupes ● (42)".
    const auto bullet = [](const QString &text) {
        return QStringLiteral("\u25CF ") + text + QStringLiteral(" \u25CF");
    };
    // The labels are query parameters, bound again on each call, so a refresh after a language
    // change brings them in the new language.
    qTags->bind(QStringLiteral("allgroups"), bullet(LangText(QStringLiteral("@DataModule.text_listegroupes_AllGroups"),
                                                             QString::fromUtf8("Tous les groupes"))));
    // The parameter is called last10, but the entry stands for 20 groups: the text key says so and
    // AddGroupsFilter uses LIMIT 20.
    qTags->bind(QStringLiteral("last10"), bullet(lgText("Last20Groups", "20 derniers groupes créés")));
    qTags->bind(QStringLiteral("notag"), bullet(LangText(QStringLiteral("@DataModule.text_listegroupes_notag"),
                                                         QString::fromUtf8("Groupes sans tag associé"))));
    // Opening or refreshing moves the focus in the tree, and without the flag that would rebuild
    // the group list in the middle of the read.
    m_readingTags = true;
    try {
        if (qTags->isActive())
            qTags->refresh();
        else
            qTags->open();
    } catch (const std::exception &e) {
        // The flag must be dropped on failure too, otherwise moving in the tree would no longer
        // refresh the list.
        m_readingTags = false;
        kest::core::ShowErrorBox(e, this);
        return;
    }
    m_readingTags = false;
    gTags->navigator()->refreshInfo();
}

void TFListeGroupesOeuvres::RefreshTags()
{
    // The focused tag is remembered by id, because its row number can change when tags appear,
    // vanish or sort differently.
    const std::optional<int> focused = FocusedTag();
    m_readingTags = true;
    OpenTags();
    // OpenTags clears the flag before it returns, so it is set again; otherwise the locate call
    // below would count as a move by the user and rebuild the list.
    m_readingTags = true;
    const bool kept = focused && gTags->locate(QStringLiteral("idtag"), *focused);
    m_readingTags = false;
    // With the same tag focused again its filter is unchanged and the list is left alone. If the
    // tag is gone, for example because its last link was removed, the focus stands on another
    // entry and the list has to follow it.
    if (!kept && frmSmartList1->qList->isActive())
        RefreshGroupsList();
}

// Can return the negative ids of the fixed entries as well as real tags. A caller that needs a
// real tag has to test for a value above 0, as BRenameTagClick does.
std::optional<int> TFListeGroupesOeuvres::FocusedTag() const
{
    if (!qTags->isActive() || gTags->focusedSourceRow() < 0)
        return std::nullopt;
    const QVariant v = gTags->focusedValue(QStringLiteral("idtag"));
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toInt();
}

// Gives the id of the focused group, or nothing when the list is closed or has no key to read. The
// methods that act on one group start with this test and simply return without a group.
std::optional<int> TFListeGroupesOeuvres::FocusedGroup() const
{
    if (!frmSmartList1->qList->isActive() || frmSmartList1->GetPrimaryKeyindex() < 0)
        return std::nullopt;
    return frmSmartList1->GetSelectedPrimaryKey();
}

// Runs when the focus in the list moves and after each rebuild, since a rebuild can leave the list
// empty.
void TFListeGroupesOeuvres::UpdateFocusedActions()
{
    // The actions on the focused group wait for a focused row.
    const bool focused = FocusedGroup().has_value();
    aOpenGroup->setEnabled(focused);
    aCalculDeRentabilite->setEnabled(focused);
    siGenDocs->menuAction()->setEnabled(focused);
    siGenMultiDocs->menuAction()->setEnabled(focused);
    SupprimerlesoeuvresdugroupeDANGER1->setEnabled(focused);
    siRemoveTag->setEnabled(focused);
    frmSmartList1->vList->navigator()->setButtonEnabled(GridNavigator::FirstCustom + NavBtn_Duplicate, focused);
}

// ---------------------------------------------------------------- the list

bool TFListeGroupesOeuvres::RefreshGroupsList()
{
    // Returns what SetupList reports, or false after an error, which is shown here and not passed
    // on.
    try {
        // Declared inside the try block, so the normal cursor is back before the catch block shows
        // its error box.
        kest::ui::WaitCursor wait;
        PgQuery q(&mainConnection());
        // A kind without its template nor a default one gets a "default" template.
        const kest::listviews::ResolvedListTemplate t = kest::listviews::ResolveListTemplate(
            q, Template, QStringLiteral("groupes"), VirtualTableName, kDefaultGroupFields,
            kest::listviews::ListTemplateKey::VirtualTable);
        // Keeps the name of the template really used, so the next refresh and the template menu
        // start from it and not from a name that was not found.
        if (t.fellBack)
            Template = t.name;
        // "g" is the alias of the groupes table that the conditions in AddGroupsFilter rely on.
        // The settings key ends with the kind, as in "\\ListGroups|films", so each kind keeps its
        // own entry.
        const bool built = frmSmartList1->SetupList(
            t.id, kest::listviews::BuildGroupesTable(), QStringLiteral("g"),
            kest::core::RegistryPrefix + QStringLiteral("\\ListGroups|") + VirtualTableName,
            &kest::listviews::TSmartListHelper_Groupes::AddFieldCallback,
            [this](TfrmSmartList *s) { AddGroupsFilter(s); },
            [this](TfrmSmartList *, int button, bool &done) { GroupsNavButtonClick(button, done); },
            &kest::listviews::TSmartListHelper_Groupes::SetupColumnCallback, {},
            kest::listviews::GroupesResourcePrefix(), {}, false);
        // The row filter holds column positions of the earlier statement. It is built again
        // because another template can put the name and the id in other columns, or leave them
        // out.
        ESearchKeyUp();
        UpdateFocusedActions();
        return built;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    UpdateFocusedActions();
    return false;
}

// Turns the focused tree entry into a named sub-query plus an inner join on it, which narrows the
// list without touching the template's own columns. With entry -1, or with no entry focused, no
// tag condition is added. The kind condition is independent and is combined with the tag.
void TFListeGroupesOeuvres::AddGroupsFilter(TfrmSmartList *Sender)
{
    if (qTags->isActive()) {
        if (const std::optional<int> tag = FocusedTag()) {
            if (*tag == -2) {
                // The newest groups are those with the highest ids. The limit applies before the
                // join, so the kind condition afterwards can leave fewer than 20 rows.
                Sender->AddWith(QStringLiteral(
                    "latest AS (   SELECT g.idgroupe FROM groupes g ORDER BY g.idgroupe DESC LIMIT 20 )"));
                Sender->AddJoin(QStringLiteral("JOIN latest ON latest.idgroupe=g.idgroupe"), false);
            } else if (*tag == -3) {
                // EXCEPT returns distinct ids, so this join cannot repeat a group.
                Sender->AddWith(QStringLiteral("notag AS (   SELECT idgroupe FROM groupes EXCEPT SELECT idgroupe "
                                               "FROM taglinks WHERE idgroupe IS NOT NULL )"));
                Sender->AddJoin(QStringLiteral("JOIN notag ON notag.idgroupe=g.idgroupe"), false);
            } else if (*tag != -1) {
                // A group linked twice to the tag would be listed twice by this join. That is one
                // reason why the methods that add links count the existing ones first.
                Sender->AddWith(
                    QStringLiteral("selectedtag AS (   SELECT idgroupe FROM taglinks WHERE idtag=:idtag )"));
                Sender->AddJoin(QStringLiteral("JOIN selectedtag ON selectedtag.idgroupe=g.idgroupe"), false);
                Sender->AddParam(QStringLiteral("idtag"), *tag);
            }
        }
    }
    // Qualified: the type column's join brings a second idtypegroupe into the statement.
    if (const int type = KindType())
        Sender->AddWhere(QStringLiteral("g.idtypegroupe=%1").arg(type));
}

void TFListeGroupesOeuvres::GroupsNavButtonClick(int AButtonIndex, bool &ADone)
{
    // Set for whatever button was clicked, including those the switch does nothing for, whereas
    // TagsNavButtonClick sets it just for its own two.
    ADone = true;
    switch (AButtonIndex) {
    case GridNavigator::Insert:
        aCreateGroupExecute();
        break;
    case GridNavigator::Delete:
        aDeleteGroupsExecute();
        break;
    case GridNavigator::Edit:
        aOpenGroupExecute();
        break;
    case GridNavigator::Refresh:
        RefreshGroupsList();
        break;
    default:
        // The number of the duplicate button is known at run time only, so it cannot be a case
        // label.
        if (AButtonIndex == GridNavigator::FirstCustom + NavBtn_Duplicate)
            BDupliquerClick();
        break;
    }
}

void TFListeGroupesOeuvres::ListTemplateItemClick(QAction *item)
{
    if (!item)
        return;
    // The item's text is the template's name, and RefreshGroupsList looks the template up by it.
    Template = item->text();
    RefreshGroupsList();
}

void TFListeGroupesOeuvres::aEditListTemplatesExecute()
{
    try {
        // The lookup is limited to the templates of this kind; 0 means that no template has this
        // name, and the user is told instead of getting an empty editor.
        const int id = kest::listviews::ListTemplateId(*q1, Template, VirtualTableName,
                                                       kest::listviews::ListTemplateKey::VirtualTable);
        if (!id) {
            Dialogs::message(Fmt(lgText("Err_TemplateNotFound", "Template %s not found"), Template),
                             Dialogs::Icon::Information, {}, this);
            return;
        }
        auto *editor = new kest::listviews::TFListTemplatesEditor(
            this, &mainConnection(), QStringLiteral("groupes"),
            [] { return lgText("Str_TemplatesListName", "Groupes"); }, VirtualTableName,
            QStringLiteral("dbgroupes"), &kest::listviews::BuildGroupesTable, id, true);
        kest::core::ShowMdiChild(editor);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// ---------------------------------------------------------------- groups

std::optional<int> TFListeGroupesOeuvres::aCreateGroupExecute()
{
    // Inserts a group with a default name and opens its window for editing. Returns the new id, or
    // nothing when the insert gave none.
    const QString name = lgText("Text_NewGroup", "Nouveau groupe");
    const int type = KindType();
    // Without a kind the type column is left out of the statement, so the database fills in its
    // default. In the films list the type bound is 3, so the new group meets that list's own
    // condition.
    const QVariant id =
        type == 0 ? kest::core::DM->GetValueP(
                        QStringLiteral("INSERT INTO groupes (nom) VALUES(:nom) RETURNING idgroupe"), {"nom"}, {name})
                  : kest::core::DM->GetValueP(QStringLiteral("INSERT INTO groupes (nom, idtypegroupe) "
                                                             "VALUES(:nom, NULLIF(:type,0)) RETURNING idgroupe"),
                                              {"nom", "type"}, {name, type});
    kest::core::DM->qAlter->close();
    if (!id.isValid() || id.isNull())
        return std::nullopt;
    // The group already exists at this point. A failure to refresh or to open its window is shown,
    // but the id is still returned.
    try {
        kest::core::DM->RefreshViewListeGroupesOeuvres();
        kest::core::ShowMdiChild(new TFAtelierCatalogue(nullptr, id.toInt()));
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return id.toInt();
}

void TFListeGroupesOeuvres::aOpenGroupExecute()
{
    const std::optional<int> id = FocusedGroup();
    if (!id)
        return;
    try {
        // The group's window gets no parent here, so it is not destroyed along with this list.
        kest::core::ShowMdiChild(new TFAtelierCatalogue(nullptr, *id));
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// Copies the focused group and its links to works, and returns the id of the copy. The works
// themselves are not copied: both groups point to the same ones.
std::optional<int> TFListeGroupesOeuvres::BDupliquerClick()
{
    const std::optional<int> source = FocusedGroup();
    if (!source)
        return std::nullopt;
    std::optional<int> copy;
    try {
        // The copy and its works together: a copy without its works is never left.
        kest::db::DbTransaction tx(mainConnection());
        PgQuery q(&mainConnection());
        // Takes over the name and the dynamic condition and no other column: "Jazz" gives
        // "Dupli_Jazz". RETURNING hands back the new id, and no row comes back if the source has
        // been deleted since the list was read.
        q.setSql(QStringLiteral("INSERT INTO Groupes (nom,dynamiccondition) SELECT 'Dupli_'||nom,dynamiccondition "
                                "FROM groupes WHERE idgroupe=:idgr RETURNING idgroupe"));
        q.bind(QStringLiteral("idgr"), *source);
        q.open();
        if (q.recordCount() > 0)
            copy = q.field(0).asInteger();
        // The result is closed before the same query object is given its next statement.
        q.close();
        if (!copy)
            return std::nullopt; // gone meanwhile
        q.setSql(QStringLiteral(
            "INSERT INTO OeGroupes (idoeu,idgroupe) SELECT idoeu,:newid FROM OeGroupes WHERE idgroupe=:oldgr"));
        q.bind(QStringLiteral("newid"), *copy);
        q.bind(QStringLiteral("oldgr"), *source);
        q.execSql();
        tx.commit();
    } catch (const std::exception &e) {
        Dialogs::message(errorLine(e), Dialogs::Icon::Error, {}, this);
        return std::nullopt;
    }
    // Done after the commit, outside the transaction, so the list is read with the copy complete.
    RefreshGroupsList();
    // The copy is already committed, so an error in this refresh is reported separately and does
    // not change the result.
    try {
        kest::core::DM->RefreshViewListeGroupesOeuvres();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return copy;
}

// Deletes the selected groups after a question. True means that the statement was committed, not
// that a given number of groups was removed.
bool TFListeGroupesOeuvres::aDeleteGroupsExecute()
{
    if (Dialogs::confirm(lgText("ask_deletegroup", "Supprimer ce(s) groupe(s) et ses/leurs associations")
                             + QLatin1Char('\n') + lgText("Ask_DeleteGroups2", "(Ne détruit pas les oeuvres)"),
                         Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return false;
    bool deleted = false;
    try {
        // Builds an array literal for a single parameter: "4,9" becomes "{4,9}". When
        // CheckedIdList returns nothing the literal is "{}", an empty array that matches no group,
        // so the statement deletes nothing.
        const QString ids = QStringLiteral("{")
                            + kest::listviews::CheckedIdList(frmSmartList1->GetSelectionAsString()).value_or(QString())
                            + QStringLiteral("}");
        kest::db::DbTransaction tx(mainConnection());
        PgQuery q(&mainConnection());
        q.setSql(QStringLiteral("DELETE FROM groupes WHERE idgroupe = ANY(:idgroups::INT[])"));
        q.bind(QStringLiteral("idgroups"), ids);
        q.execSql();
        tx.commit();
        deleted = true;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    // The list is read again after a failure as well, so it shows what the database really holds.
    RefreshGroupsList();
    return deleted;
}

// Deletes the works of the focused group and the group's links, but keeps the group itself. A work
// that also belongs to other groups is deleted all the same, since the statement looks at this
// group's links alone.
bool TFListeGroupesOeuvres::SupprimerlesoeuvresdugroupeDANGER1Click()
{
    const std::optional<int> id = FocusedGroup();
    if (!id)
        return false;
    const QString name = frmSmartList1->vList->focusedValue(QStringLiteral("nom")).toString();
    if (Dialogs::confirm(Fmt(lgText("ask_deleteworksofgroup", "Supprimer les oeuvres inscrites au groupe %s ?"), name)
                             + QLatin1Char('\n') + lgText("Ask_DeleteWorks2", "(DANGER : détruit les oeuvres)"),
                         Dialogs::Buttons::YesNo, {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return false;
    try {
        // Both or neither: a group must not lose its links to works that stay.
        kest::db::DbTransaction tx(mainConnection());
        PgQuery q(&mainConnection());
        // The order is fixed: the first statement finds the works through oegroupes, so deleting
        // the links first would leave it nothing to find.
        for (const char *sql : {"DELETE FROM oeu WHERE idoeu IN (SELECT idoeu FROM oegroupes where idgroupe=:idgr)",
                                "DELETE FROM oegroupes WHERE idgroupe=:idgr"}) {
            q.setSql(QString::fromLatin1(sql));
            q.bind(QStringLiteral("idgr"), *id);
            q.execSql();
        }
        tx.commit();
    } catch (const std::exception &e) {
        Dialogs::message(errorLine(e), Dialogs::Icon::Error, {}, this);
        return false;
    }
    return true;
}

void TFListeGroupesOeuvres::aRebuildAllDynamicgroupsExecute()
{
    if (Dialogs::confirm(lgText("ask_rebuildDynamicgroup", "Voulez-vous vraiment reconstituer les groupes dynamiques ?"),
                         Dialogs::Buttons::YesNo, {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return;
    bool ok = false;
    {
        // The wait cursor lasts for this block and is gone before the list is refreshed; ok
        // carries the result out of the block.
        kest::ui::WaitCursor wait;
        try {
            PgQuery *q = kest::core::DM->qAlter;
            // qAlter belongs to the data module and is shared, so it is closed before it gets
            // another statement and again after use.
            q->close();
            q->setSql(QStringLiteral("SELECT * FROM rebuildalldynamicgroups();"));
            q->open();
            q->close();
            ok = true;
        } catch (const std::exception &e) {
            // Closes the shared query after a failure too, so its next user does not find it open.
            kest::core::DM->qAlter->close();
            kest::core::ShowErrorBox(e, this);
        }
    }
    RefreshGroupsList();
    if (ok)
        kest::core::DM->Alert->show(lgText("Alert_RebuildCaption", "Actualisation des groupes dynamiques"),
                                    lgText("Alert_RebuildDone", "Actualisation terminée"));
}

// Rebuilds the selected groups one after the other, then returns to the group that had the focus.
void TFListeGroupesOeuvres::bRebuildThisGroupClick()
{
    DataGrid *v = frmSmartList1->vList;
    const QList<int> rows = v->selectedSourceRows();
    if (rows.isEmpty())
        return;
    // The focused id and the selected ids are copied before anything runs, because
    // RefreshGroupsList replaces the rows they are read from.
    const std::optional<int> focused = FocusedGroup();
    PgQuery *list = frmSmartList1->qList;
    const int key = list->fieldIndex(QStringLiteral("idgroupe"));
    QList<int> ids;
    for (int r : rows)
        ids << list->valueAt(r, key).toInt();
    kest::ui::WaitCursor wait;
    try {
        PgQuery q(&mainConnection());
        q.setSql(QStringLiteral("SELECT * FROM rebuilddynamicgroup(:id,true);"));
        for (int id : ids) {
            // One statement serves for all ids: the parameter is bound anew, and the result is
            // closed before the next round. The try block surrounds the loop, so the first error
            // ends it and the remaining groups are not rebuilt.
            q.bind(QStringLiteral("id"), id);
            q.open();
            q.close();
        }
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    RefreshGroupsList();
    // Looks the group up by id, as its row can be elsewhere after the refresh.
    if (focused)
        v->locate(QStringLiteral("idgroupe"), *focused);
}

std::optional<int> TFListeGroupesOeuvres::dxBarButton3Click()
{
    const std::optional<int> tag = FocusedTag();
    if (!tag)
        return std::nullopt;
    try {
        int idgroupe = -1;
        // The new group's condition names the tag by id, so tag 12 gives "IDTAGGRP=12". Its
        // requested name comes from the label shown in the tree, which includes the count. The new
        // id comes back through the last argument.
        const QString name = kest::core::DM->CreerGroupeDynamique(
            QStringLiteral("Tag: ") + gTags->focusedValue(QStringLiteral("name")).toString(), 1,
            QStringLiteral("IDTAGGRP=") + QString::number(*tag), idgroupe);
        // The shared question after a group is created.
        const QString openIt = LangText(QStringLiteral("@GlobalResourceStrings.Ask_OpenGroup"),
                                        QStringLiteral("Voulez-vous ouvrir sa fiche ?"));
        if (Dialogs::confirm(openIt, Dialogs::Buttons::YesNo,
                             Fmt(lgText("Caption_GroupCreated", "Groupe %s créé ! (%d)"), name, idgroupe),
                             Dialogs::Icon::Question, this)
            == Dialogs::Answer::Yes)
            kest::core::ShowMdiChild(new TFAtelierCatalogue(nullptr, idgroupe));
        return idgroupe;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return std::nullopt;
}

void TFListeGroupesOeuvres::aCalculDeRentabiliteExecute()
{
    const std::optional<int> idgroupe = FocusedGroup();
    if (!idgroupe)
        return;
    // The holder lives for this call only; its report is laid out before it goes.
    auto calc = std::make_unique<TFCalculDeRentabilite>(this);
    // Passes a statement for the group's works, the name and value of its parameter, and a
    // function that supplies the subtitle. The function captures the id by value, so it does not
    // depend on the focus staying where it is.
    calc->PreviewWorksOf(QStringLiteral("select distinct idoeu,''::VARCHAR(100) AS nom from oegroupes "
                                        "where idgroupe=:idgr"),
                         QStringLiteral("idgr"), *idgroupe, [this, id = *idgroupe] {
                             q1->setSql(QStringLiteral("SELECT nom FROM groupes WHERE idgroupe=:id"));
                             q1->bind(QStringLiteral("id"), id);
                             q1->open();
                             // A group deleted meanwhile gives an empty name in the subtitle, not
                             // an error.
                             const QString nom = q1->recordCount() > 0 ? q1->field(0).asString() : QString();
                             q1->close();
                             return Fmt(lgText("Str_GroupeSubtitle", "Groupe %s"), nom);
                         });
}

void TFListeGroupesOeuvres::aHitParadeGroupesExecute()
{
    kest::core::ShowSingleForm<TFHitParadeGroupes>();
}

// ---------------------------------------------------------------- documents

void TFListeGroupesOeuvres::FillDocumentTemplatesMenu(QMenu *menu, QChar objecttype)
{
    // The menu is filled again at each opening; without clearing it, the templates would be listed
    // once more every time.
    menu->clear();
    PgQuery q(kest::core::DM->PgConnection1);
    q.setSql(QStringLiteral("SELECT iddocumenttemplate, name, path FROM documenttemplates WHERE objecttype=:objecttype "
                            "ORDER BY name"));
    q.bind(QStringLiteral("objecttype"), QString(objecttype));
    q.open();
    for (q.first(); !q.eof(); q.next()) {
        QAction *a = menu->addAction(q.field(QStringLiteral("name")).asString());
        // The order of the two values is fixed: the handler set up in the constructor reads the id
        // first and the path second.
        a->setData(QVariantList{q.field(QStringLiteral("iddocumenttemplate")).asInteger(),
                                q.field(QStringLiteral("path")).asString()});
        a->setStatusTip(q.field(QStringLiteral("path")).asString());
    }
}

namespace {

// Reads the name from the database and not from the list, because a template may not include that
// column. An unknown id gives an empty string.
QString groupName(int idgroupe)
{
    PgQuery q(kest::core::DM->PgConnection1);
    q.setSql(QStringLiteral("SELECT nom FROM groupes WHERE idgroupe=:id"));
    q.bind(QStringLiteral("id"), idgroupe);
    q.open();
    return q.recordCount() > 0 ? q.field(QStringLiteral("nom")).asString() : QString();
}

// One document of the template for one object into the documents folder.
QString generateInto(kest::documents::TFGenDocs *w, const QString &path, const kest::documents::DocumentTemplate &t,
                     QChar letter, int id, const QString &label, const QString &context)
{
    // Letter and id together mark the object in the file name: work 17 yields "W17", passed on
    // with its label. The letter keeps a group and a work with the same id apart.
    return w->Generate(path, kest::documents::DocumentsFolder() + kest::documents::DocumentFileName(letter + QString::number(id), label, t),
                       context, t.fileformat, id, false);
}

} // namespace

void TFListeGroupesOeuvres::GenDoc(int iddocumenttemplate, const QString &path)
{
    const std::optional<int> group = FocusedGroup();
    if (!group)
        return;
    // The window stays open after this single document, whereas the methods that make a series
    // close it after each one.
    kest::documents::TFGenDocs *w = kest::documents::ShowGenDocsWindow();
    const auto t = kest::documents::ReadDocumentTemplate(kest::core::DM->PgConnection1, iddocumenttemplate);
    generateInto(w, path, t, u'G', *group, groupName(*group), QStringLiteral("groupe"));
}

// Makes one document for each work of the focused group. The template is read once, before the
// loop, because it is the same for the whole series.
void TFListeGroupesOeuvres::GenMultiDoc(int iddocumenttemplate, const QString &path)
{
    const std::optional<int> group = FocusedGroup();
    if (!group)
        return;
    const auto t = kest::documents::ReadDocumentTemplate(kest::core::DM->PgConnection1, iddocumenttemplate);
    PgQuery q(kest::core::DM->PgConnection1);
    q.setSql(QStringLiteral("SELECT idoeu, titrelong FROM oegroupes og JOIN oeu o USING(idoeu) WHERE idgroupe=:idgroupe "
                            "ORDER BY titrelong"));
    q.bind(QStringLiteral("idgroupe"), *group);
    q.open();
    for (q.first(); !q.eof(); q.next()) {
        // The window can be closed, and so destroyed, while a document is being made. QPointer
        // then becomes null and the close below is skipped instead of reaching a dead object.
        QPointer<kest::documents::TFGenDocs> w = kest::documents::ShowGenDocsWindow();
        generateInto(w, path, t, u'W', q.field(QStringLiteral("idoeu")).asInteger(),
                     q.field(QStringLiteral("titrelong")).asString(), QStringLiteral("oeuvre"));
        if (w)
            w->close();
    }
}

void TFListeGroupesOeuvres::GenOneDocPerGroup(int iddocumenttemplate, const QString &path)
{
    DataGrid *grid = frmSmartList1->vList;
    // The ids are gathered before the first document is made, so later changes in the grid cannot
    // alter the series halfway.
    QList<int> groups;
    // Walks the rows of the grid and not those of the query, so the series follows what the grid
    // holds. Rows that are not data rows and rows without an id are passed over.
    for (int row = 0; row < grid->rowCount(); ++row) {
        if (grid->rowKind(row) != DataGrid::RowKind::Data)
            continue;
        const QVariant id = grid->value(row, frmSmartList1->primarykey);
        if (!kest::ui::isNull(id))
            groups << id.toInt();
    }
    if (groups.isEmpty())
        return;
    const auto t = kest::documents::ReadDocumentTemplate(kest::core::DM->PgConnection1, iddocumenttemplate);
    for (const int group : groups) {
        QPointer<kest::documents::TFGenDocs> w = kest::documents::ShowGenDocsWindow();
        generateInto(w, path, t, u'G', group, groupName(group), QStringLiteral("groupe"));
        if (w)
            w->close();
    }
}

void TFListeGroupesOeuvres::GenOneDocPerTag(int iddocumenttemplate, const QString &path)
{
    const std::optional<int> tag = FocusedTag();
    if (!tag)
        return;
    const QString label = gTags->focusedValue(QStringLiteral("name")).toString();
    QPointer<kest::documents::TFGenDocs> w = kest::documents::ShowGenDocsWindow();
    const auto t = kest::documents::ReadDocumentTemplate(kest::core::DM->PgConnection1, iddocumenttemplate);
    // A template that is not assembled gives one document for the tag itself. An assembled one
    // gives a temporary document per group of the tag, joined below into one file marked "T" plus
    // the tag's id.
    if (!t.assemble) {
        generateInto(w, path, t, u'T', *tag, label, QStringLiteral("tag"));
        return;
    }
    PgQuery q(kest::core::DM->PgConnection1);
    q.setSql(QStringLiteral("SELECT idgroupe FROM taglinks WHERE idtag = :idtag"));
    q.bind(QStringLiteral("idtag"), *tag);
    q.open();
    QStringList files;
    // Removes the temporary files on leaving the method, also when an exception is thrown. It is
    // declared after the list it refers to, so it is destroyed first and the reference is still
    // valid.
    struct Cleanup {
        QStringList &files;
        ~Cleanup()
        {
            for (const QString &f : files)
                QFile::remove(f);
        }
    } cleanup{files};
    // Testing w ends the series once the window has been closed, as there is nothing left to
    // generate with.
    for (q.first(); !q.eof() && w; q.next()) {
        // The name is added to the list before the document is made, so that a file left by a
        // failed Generate is removed as well.
        files << kest::MakeTempFileName();
        w->Generate(path, files.last(), QStringLiteral("groupe"), t.fileformat, q.field(QStringLiteral("idgroupe")).asInteger(),
                    true);
    }
    kest::documents::AssembleDocuments(t.fileformat,
                                       kest::documents::DocumentsFolder()
                                           + kest::documents::DocumentFileName(QStringLiteral("T") + QString::number(*tag), label, t),
                                       files);
    if (w)
        w->close();
}

void TFListeGroupesOeuvres::bViewContractClick()
{
    PgQuery *list = frmSmartList1->qList;
    // The list contains idagreement only when the current template asks for it, and a negative
    // index means that the column is absent. A group without a contract has a null value and is
    // skipped below.
    if (!list->isActive() || list->fieldIndex(QStringLiteral("idagreement")) < 0)
        return;
    const QVariant id = frmSmartList1->vList->focusedValue(QStringLiteral("idagreement"));
    if (!id.isValid() || id.isNull())
        return;
    try {
        kest::records::TFAgreement::Create(nullptr, id.toInt());
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// ---------------------------------------------------------------- tags

void TFListeGroupesOeuvres::FillTagsMenu()
{
    // Fills the menu and the colours together, from one read. Tags without links are included
    // here, unlike in the tree, so a new tag can be given to its first group.
    siTags->clear();
    m_tagStyles.clear();
    try {
        q1->setSql(QStringLiteral(
            "SELECT idtag,COALESCE(name,'SansNom') AS name,color FROM tags WHERE objecttype='G' ORDER BY name"));
        q1->open();
        for (q1->first(); !q1->eof(); q1->next()) {
            const int idtag = q1->field(QStringLiteral("idtag")).asInteger();
            QAction *item = siTags->addAction(q1->field(QStringLiteral("name")).asString());
            item->setData(idtag);
            // A tag without a colour gets no entry, and vTagsStylesGetContentStyle then leaves its
            // row in the normal style.
            if (!q1->field(QStringLiteral("color")).isNull())
                m_tagStyles.insert(idtag, kest::ui::CellStyle::background(kest::ui::colorFromStoredValue(
                                              quint32(q1->field(QStringLiteral("color")).asInteger()))));
        }
        q1->close();
    } catch (const std::exception &e) {
        // q1 is shared by several methods, so it is closed on failure too.
        q1->close();
        kest::core::ShowErrorBox(e, this);
    }
    // The row colours are looked up while the tree is drawn, so it has to be repainted after the
    // map has changed.
    gTags->view()->viewport()->update();
}

std::optional<kest::ui::CellStyle> TFListeGroupesOeuvres::vTagsStylesGetContentStyle(int idtag) const
{
    // The fixed entries have negative ids and no stored colour.
    if (idtag <= 0)
        return std::nullopt;
    const auto it = m_tagStyles.constFind(idtag);
    if (it == m_tagStyles.constEnd())
        return std::nullopt;
    return *it;
}

void TFListeGroupesOeuvres::TagsNavButtonClick(int AButtonIndex, bool &ADone)
{
    if (AButtonIndex == GridNavigator::Refresh) {
        // Set for the two buttons handled here and left untouched for others.
        ADone = true;
        // The colours are read before the tree, so the refreshed rows are drawn with the new ones.
        FillTagsMenu();
        RefreshTags();
    } else if (AButtonIndex == GridNavigator::FirstCustom) {
        ADone = true;
        CreateTag();
    }
}

void TFListeGroupesOeuvres::CreateTag()
{
    const QString name = kest::AskText(lgText("Caption_CreateTag", "Créer un tag"),
                                       lgText("Prompt_CreateTag", "Nom du tag à créer"), QString());
    // An empty answer creates nothing, which keeps tags without a name out of the table.
    if (name.isEmpty())
        return;
    kest::core::DM->ExecRequete1(QStringLiteral("INSERT INTO tags (name,objecttype) VALUES (:tagname,'G')"),
                                 QStringLiteral("tagname"), name);
    // The new tag appears in the menu straight away. The tree shows tags that have a link, so it
    // lists this one once a group carries it.
    FillTagsMenu();
    RefreshTags();
}

void TFListeGroupesOeuvres::BRenameTagClick()
{
    const std::optional<int> tag = FocusedTag();
    // The fixed entries are not rows of the tags table and cannot be renamed.
    if (!tag || *tag <= 0)
        return;
    // Offers the bare name, "Jazz" and not "Jazz (12)", otherwise the count would be saved as part
    // of the name.
    const QString realname = gTags->focusedValue(QStringLiteral("realname")).toString();
    const QString name =
        kest::AskText(lgText("Caption_RenameTag", "Renommer un tag"),
                      Fmt(lgText("Prompt_RenameTag", "Nouveau nom pour le tag %s (%d)"), realname, *tag), realname);
    if (name.isEmpty())
        return;
    try {
        PgQuery q(&mainConnection());
        q.setSql(QStringLiteral("UPDATE tags SET name=:name WHERE idtag=:idtag"));
        q.bind(QStringLiteral("name"), name);
        q.bind(QStringLiteral("idtag"), *tag);
        q.execSql();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return;
    }
    // The group list can show tag names in its tagnames column, so it is read again along with the
    // menu.
    RefreshGroupsList();
    FillTagsMenu();
}

// Links the selected groups to the clicked tag, passing over those that already carry it.
void TFListeGroupesOeuvres::AddTagItemClick(QAction *item)
{
    if (!item || !frmSmartList1->qList->isActive())
        return;
    const int idtag = item->data().toInt();
    PgQuery *list = frmSmartList1->qList;
    const int key = list->fieldIndex(QStringLiteral("idgroupe"));
    try {
        PgQuery q(&mainConnection());
        // These are row numbers of the query, not positions in the sorted or filtered grid, so
        // they can be used directly with valueAt.
        for (int r : frmSmartList1->vList->selectedSourceRows()) {
            const int idgroupe = list->valueAt(r, key).toInt();
            // The statement is set again in each round because the same query object is also used
            // for the insert. A count above 0 means the link exists, and a second one would make
            // the group appear twice under the tag.
            q.setSql(QStringLiteral("SELECT COUNT(*) cnt FROM taglinks WHERE idtag=:idtag AND idgroupe=:idgroupe"));
            q.bind(QStringLiteral("idtag"), idtag);
            q.bind(QStringLiteral("idgroupe"), idgroupe);
            q.open();
            const int count = q.field(0).asInteger();
            q.close();
            if (count == 0) {
                q.setSql(QStringLiteral("INSERT INTO taglinks (idtag,idgroupe) VALUES (:idtag,:idgroupe)"));
                q.bind(QStringLiteral("idtag"), idtag);
                q.bind(QStringLiteral("idgroupe"), idgroupe);
                q.execSql();
            }
        }
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return;
    }
    kest::core::DM->QuickAlert->show(lgText("Alert_TagAdded", "Ajout d'un tag"),
                                     Fmt(lgText("Alert_TagAddedText", "Le tag %s a bien été ajouté"), item->text()));
}

// Links the given groups to a tag and returns how many links were added: five groups of which two
// already carry the tag give 3.
int TFListeGroupesOeuvres::LinkGroupsToTag(int idtag, const QVariantList &groups)
{
    int inserted = 0;
    {
        kest::ui::WaitCursor wait;
        // Counting and inserting have a query each, so the statements are set once and just bound
        // again for each group.
        PgQuery count(&mainConnection());
        count.setSql(QStringLiteral("SELECT COUNT(*) AS nb FROM taglinks WHERE idtag=:idtag AND idgroupe=:idgroupe"));
        PgQuery insert(&mainConnection());
        insert.setSql(QStringLiteral("INSERT INTO taglinks (idgroupe,idtag) VALUES (:idgroupe,:idtag)"));
        for (const QVariant &g : groups) {
            // The try block is inside the loop, so a group that fails is reported and the next
            // ones are still linked. AddTagItemClick, in contrast, stops at the first error.
            try {
                count.bind(QStringLiteral("idtag"), idtag);
                count.bind(QStringLiteral("idgroupe"), g.toInt());
                count.open();
                const int nb = count.field(0).asInteger();
                count.close();
                if (nb == 0) {
                    insert.bind(QStringLiteral("idgroupe"), g.toInt());
                    insert.bind(QStringLiteral("idtag"), idtag);
                    insert.execSql();
                    ++inserted;
                }
            } catch (const std::exception &e) {
                // The failure may have come while the count was open, and it must be closed before
                // the next group opens it again.
                count.close();
                Dialogs::message(kest::core::ErrorText(e), Dialogs::Icon::Error, {}, this);
            }
        }
    }
    // The counts in the tree change only when a link was added. The refresh stands outside the
    // block, after the wait cursor has gone.
    if (inserted > 0)
        RefreshTags();
    return inserted;
}

// Accepts group keys dropped on an existing row of the tree. The result says that the drop was
// handled, even when the groups already had the tag and no link was added.
bool TFListeGroupesOeuvres::vTagsDragDrop(const DataGrid::KeyDrop &drop, int targetSourceRow)
{
    if (targetSourceRow < 0 || targetSourceRow >= qTags->recordCount()
        || drop.field.compare(u"idgroupe", Qt::CaseInsensitive) != 0)
        return false;
    const int idtag = qTags->valueAt(targetSourceRow, qTags->fieldIndex(QStringLiteral("idtag"))).toInt();
    LinkGroupsToTag(idtag, drop.keys);
    return true;
}

void TFListeGroupesOeuvres::siRemoveTagPopup()
{
    siRemoveTag->clear();
    const std::optional<int> id = FocusedGroup();
    if (!id)
        return;
    try {
        // Reads the id of the link and not that of the tag, so that removing an item deletes
        // exactly this group's link. COALESCE gives an unnamed tag a text that can be seen and
        // clicked.
        q1->setSql(QStringLiteral("SELECT tl.idtaglink,COALESCE(t.name,'SansNom') AS name FROM tags t JOIN taglinks tl "
                                  "ON tl.idtag=t.idtag WHERE t.objecttype='G' AND tl.idgroupe=:idgroupe ORDER BY t.name"));
        q1->bind(QStringLiteral("idgroupe"), *id);
        q1->open();
        for (q1->first(); !q1->eof(); q1->next())
            siRemoveTag->addAction(q1->field(QStringLiteral("name")).asString())
                ->setData(q1->field(QStringLiteral("idtaglink")).asInteger());
        q1->close();
    } catch (const std::exception &e) {
        q1->close();
        kest::core::ShowErrorBox(e, this);
    }
}

void TFListeGroupesOeuvres::RemoveTagItemClick(QAction *item)
{
    if (!item)
        return;
    try {
        PgQuery q(&mainConnection());
        q.setSql(QStringLiteral("DELETE FROM taglinks WHERE idtaglink = ANY(:idtl::INT[])"));
        // Passes the link id as an array with one element: link 57 becomes "{57}".
        q.bind(QStringLiteral("idtl"), QStringLiteral("{%1}").arg(item->data().toInt()));
        q.execSql();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return;
    }
    kest::core::DM->QuickAlert->show(lgText("title_TagRemoval", "Suppression de tag"),
                                     Fmt(lgText("msg_TagRemoved", "Le tag %s a bien été retiré"), item->text()));
}

// ---------------------------------------------------------------- menus and filter

bool TFListeGroupesOeuvres::vGroupesMouseDown(int gridRow, const QPoint &globalPos, bool showMenu)
{
    // Prepares the row menu for the current selection and shows it if asked. With showMenu false
    // the states are set without a popup, and the result still tells whether the row was a data
    // row.
    DataGrid *v = frmSmartList1->vList;
    if (gridRow < 0 || v->rowKind(gridRow) != DataGrid::RowKind::Data)
        return false;
    // The menu is refilled at each right-click, so it reflects the present templates and the one
    // in use.
    kest::listviews::FillListTemplatesMenu(barListTemplates, *q1, VirtualTableName, Template, aEditListTemplates,
                                           kest::listviews::ListTemplateKey::VirtualTable);
    const QList<int> selected = v->selectedSourceRows();
    // Opening is for one group, so this is stricter than UpdateFocusedActions, which just asks for
    // a focused row.
    aOpenGroup->setEnabled(selected.size() == 1);
    PgQuery *list = frmSmartList1->qList;
    const int agreement = list->fieldIndex(QStringLiteral("idagreement"));
    // The value is read from the focused row, hence the demand for a single selected one. Without
    // the column in the template the item is disabled.
    bViewContract->setEnabled(agreement >= 0 && selected.size() == 1
                              && !kest::ui::isNull(v->focusedValue(QStringLiteral("idagreement"))));
    const int dynamic = list->fieldIndex(QStringLiteral("isdynamic"));
    bool anyDynamic = false;
    for (int r : selected)
        anyDynamic = anyDynamic || (dynamic >= 0 && list->valueAt(r, dynamic).toBool());
    // One dynamic group in the selection is enough to enable the item, although
    // bRebuildThisGroupClick then passes the whole selection to the database function. Without the
    // isdynamic column it stays disabled.
    bRebuildThisGroup->setEnabled(anyDynamic);
    if (showMenu)
        pm->popup(globalPos);
    return true;
}

bool TFListeGroupesOeuvres::vTagsMouseDown(int gridRow, const QPoint &globalPos, bool showMenu)
{
    // A click outside the data rows returns false and opens no menu.
    if (gridRow < 0 || gTags->rowKind(gridRow) != DataGrid::RowKind::Data)
        return false;
    if (showMenu)
        pmTags->popup(globalPos);
    return true;
}

// Filters the rows already loaded and sends nothing to the database. It runs when the search text
// changes and after a successful rebuild.
void TFListeGroupesOeuvres::ESearchKeyUp()
{
    DataGrid *v = frmSmartList1->vList;
    const QString text = ESearch->text();
    if (text.isEmpty()) {
        // An empty function removes the filter; a filter for "%%" would give the same rows but
        // test each of them.
        v->setRowFilter({});
        return;
    }
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    const bool numeric = digits.match(text).hasMatch();
    // The text may stand anywhere in the name. A "%" or "_" typed by the user keeps its LIKE
    // meaning, so "a_c" finds "abc".
    const QRegularExpression name = likePattern(QLatin1Char('%') + text + QLatin1Char('%'));
    PgQuery *list = frmSmartList1->qList;
    const int nameColumn = list->fieldIndex(QStringLiteral("nom"));
    const int keyColumn = list->fieldIndex(QStringLiteral("idgroupe"));
    // The filter outlives this call, so the values are captured by copy; the column positions hold
    // until the list is rebuilt. A missing column has a negative position and simply never
    // matches.
    v->setRowFilter([list, nameColumn, keyColumn, numeric, name, text](const QAbstractItemModel *, int row) {
        const bool nameMatches = nameColumn >= 0 && name.match(list->valueAt(row, nameColumn).toString()).hasMatch();
        if (!numeric)
            return nameMatches;
        // Digits also match the id, but as a whole and as text: "12" finds group 12 and names
        // containing 12, not group 123 by its id, and "012" does not find group 12 by its id.
        return nameMatches || (keyColumn >= 0 && list->valueAt(row, keyColumn).toString() == text);
    });
}

void TFListeGroupesOeuvres::BShowHideSearchPanelClick()
{
    // The button's checked state decides, so the panel and the button stay in step when the button
    // is toggled.
    frmSmartList1->SetSearchPanelVisible(BShowHideSearchPanel->isChecked());
}

} // namespace kest::groups
