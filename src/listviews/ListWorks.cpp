/*
 * Runs the works list window: a grid of search criteria beside a smart list of the works found. A
 * search resolves the user's template by name, hands the list a catalogue of fields, and gets
 * called back in BuildWorksSearch, where the filled criteria become conditions, joins and
 * parameters on the table aliased "o". The menu and navigator actions work on the list's
 * selection, and deleting or merging runs the search again so that the list follows the database.
 * Template and SearchMode are shared between searches, and q2 is a general query reused by several
 * methods. The actions must exist before FormCreate, and the texts are set last.
 */
#include "listviews/ListWorks.h"

#include "core/DM_QuickQueries.h"
#include "core/DataModule.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "core/zelAskText.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "listviews/ListTemplatesEditor.h"
#include "listviews/dbActors.h"
#include "listviews/dbWorks.h"
#include "listviews/frameSmartList.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/WindowPlace.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/VerticalGrid.h"
#include "platform/ui/WaitCursor.h"
#include "records/AppliquerModeleOeuvre.h"
#include "records/FusionnerOeuvres.h"
#include "statements/VerifReversements.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QDate>
#include <QEventLoop>
#include <QMenu>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace kest::listviews {

using kest::db::PgQuery;
using kest::ui::Dialogs;
using kest::ui::VerticalGrid;

namespace {

// Serves as object name, as form name for the captions and as the last part of the settings path,
// so changing it loses the saved position and template.
const QString kFormName = QStringLiteral("FListWorks");
// These two bounds stand for "no limit". BuildCriteria puts them in the date rows, and
// BuildWorksSearch adds a date condition only for a value strictly inside them.
const QDate kNoDateMin(1900, 1, 1);
const QDate kNoDateMax(2099, 12, 31);

// Looks up "@ListWorks." plus the name, so "Caption_Search" becomes "@ListWorks.Caption_Search".
// The text is read as UTF-8 because it holds accents and ligatures.
QString lwText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ListWorks.") + QLatin1String(name), QString::fromUtf8(french));
}

// For captions that belong to a component of the form, kept apart from the free messages read by
// lwText.
QString ft(const char *component, const char *french)
{
    return FormText(kFormName, QString::fromLatin1(component), QStringLiteral("Caption"), QString::fromUtf8(french));
}

// Requires the central data module to exist: unlike the constructor, it doesn't test DM for null.
kest::db::PgConnection &mainConnection()
{
    return *kest::core::DM->PgConnection1;
}

// Ties a member pointer of the window to its name and caption, so that actions can be created and
// retitled in loops.
struct ActionDef {
    QAction *TFListWorks::*member;
    const char *name;
    const char *caption;
};

// Read by BuildActions to create the actions and by plsController1LanguageChanged to caption them.
// A new entry still needs its connection and its place in the menu, which BuildActions sets one by
// one.
const ActionDef kActions[] = {
    {&TFListWorks::aNewWork, "aNewWork", "Créer une œuvre"},
    {&TFListWorks::aEditWork, "aEditWork", "Modifier l'œuvre"},
    {&TFListWorks::aDeleteWorks, "aDeleteWorks", "Supprimer une/des œuvre(s)"},
    {&TFListWorks::aCloneWork, "aCloneWork", "Dupliquer une œuvre"},
    {&TFListWorks::aMergeWorks, "aMergeWorks", "Fusionner des œuvres"},
    {&TFListWorks::aApplyTemplate, "aApplyTemplate", "Appliquer ce modèle"},
    {&TFListWorks::aCreateGroup, "aCreateGroup", "Créer un groupe statique avec les œuvres sélectionnées"},
    {&TFListWorks::aVerifyPayouts, "aVerifyPayouts", "Vérifier les reversements"},
    {&TFListWorks::aEditListTemplates, "aEditListTemplates", "Edit list templates"},
};

// The copy of a work: a new key, the typed title, this session as its author, and
// the columns that identify a registration or a deposit of the source cleared, so
// that the copy neither shares the source's society code or platform identifier nor
// goes out as a revision of a registration it never had.
const char *const kCloneWork =
    "INSERT INTO oeu SELECT (o1).* FROM (   SELECT t #= hstore('idoeu', "
    "nextval(pg_get_serial_sequence('oeu','idoeu'))::TEXT)            #= hstore('titrelong', :titrelong::TEXT)"
    "            #= hstore('creator', SESSION_USER::TEXT)            #= hstore('created', CURRENT_TIMESTAMP::TEXT)"
    "            #= hstore(ARRAY['cocv','datedepotsacem','cotage','iswc','idimport','numexporthrf2',"
    "'repipi1','repnom1','reprole1','repipi2','repnom2','reprole2','repipi3','repnom3','reprole3',"
    "'depotsacem','soustitre','soustitre3','lyrics','codecocv','codezuuwi','alreadyregistered'],"
    " array_fill(NULL::TEXT, ARRAY[22])) AS o1   FROM oeu t   WHERE idoeu = :idoeu) sub RETURNING idoeu ";

const char *const kCloneCopyright =
    "INSERT INTO copyrightad SELECT (c1).* FROM (   SELECT t #= hstore('idcopyright', "
    "nextval(pg_get_serial_sequence('copyrightad','idcopyright'))::TEXT)            #= hstore('idoeu', "
    ":idoeunew::TEXT)            #= hstore('parent', NULL)   AS c1   FROM copyrightad t   WHERE idoeu = :idoeu "
    "ORDER BY idcopyright) sub ";

// Same method for the royalty lines, where only the key and the work's id are replaced.
const char *const kCloneRoyalties =
    "INSERT INTO royaltiesad SELECT (r1).* FROM (   SELECT t #= hstore('idroyalty', "
    "nextval(pg_get_serial_sequence('royaltiesad','idroyalty'))::TEXT)            #= hstore('idoeu', "
    ":idoeunew::TEXT)   AS r1   FROM royaltiesad t   WHERE idoeu = :idoeu ORDER BY idroyalty) sub ";

/// Shows a window modally until it is closed or goes away.
void showModally(QWidget *window)
{
    // Guarded because the window may delete itself while the loop below is running.
    QPointer<QWidget> w(window);
    w->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    // Ends the loop when the window is hidden or closed, whichever comes first.
    struct Watcher : QObject {
        QEventLoop *loop = nullptr;
        bool eventFilter(QObject *, QEvent *e) override
        {
            // A minimised window gets a spontaneous hide: it is still open.
            if ((e->type() == QEvent::Hide && !e->spontaneous()) || e->type() == QEvent::Close)
                loop->quit();
            // The events are only watched; the window still receives them all.
            return false;
        }
    } watcher;
    watcher.loop = &loop;
    w->installEventFilter(&watcher);
    // A window destroyed without a hide or close event would otherwise leave the loop running for
    // ever.
    QObject::connect(w, &QObject::destroyed, &loop, &QEventLoop::quit);
    w->show();
    loop.exec();
    // The guard is null if the window freed itself in the meantime.
    if (w)
        w->removeEventFilter(&watcher);
}

// One row of the criteria grid; simple marks the rows that stay visible in the simple search.
struct Criterion {
    const char *name;
    const char *caption;
    kest::ui::EditorKind kind;
    bool simple;
};

// The criteria rows in display order.
const Criterion kCriteria[] = {
    {"ESearchTitle", "Titre", kest::ui::EditorKind::Text, true},
    {"ESearchCode", "Code", kest::ui::EditorKind::Text, true},
    {"ESearchCotage", "N° cotage", kest::ui::EditorKind::Text, false},
    {"ESearchIdImport", "N° import", kest::ui::EditorKind::Text, false},
    {"ESearchFilm", "Le titre du film contient...", kest::ui::EditorKind::Text, false},
    {"ESearchAlbum", "Le nom de l'album contient...", kest::ui::EditorKind::Text, false},
    {"ESearchInterprete", "Interprète", kest::ui::EditorKind::Text, false},
    {"ESearchGroup", "Groupe", kest::ui::EditorKind::Lookup, false},
    {"ESearchCompany", "Société", kest::ui::EditorKind::Lookup, false},
    {"ESearchNotes", "Notes", kest::ui::EditorKind::Text, false},
    {"ESearchActor", "Acteur", kest::ui::EditorKind::Text, false},
    {"ESearchDuplicates", "Uniquement les doublons", kest::ui::EditorKind::Check, false},
    {"ESearchCreatedSince", "Créées entre le...", kest::ui::EditorKind::Date, false},
    {"ESearchCreatedUntil", "...et le", kest::ui::EditorKind::Date, false},
    {"ESearchProblem", "Problème", kest::ui::EditorKind::Lookup, false},
    {"ESearchTag", "Tag", kest::ui::EditorKind::Lookup, false},
    {"ESearchHighlightGroup", "Mettre en évidence le groupe", kest::ui::EditorKind::Lookup, false},
    {"ESearchByStatus", "Statut de l'œuvre", kest::ui::EditorKind::Lookup, false},
};

// The key and default caption of one check offered by the "Problème" criterion.
struct Problem {
    const char *name;
    const char *caption;
};

// The position in this table is the number stored by the criterion and tested in AddProblem, so
// entry 6, works without ISWC, must match case 6 there. The count of 12 is repeated in
// BuildCriteria and ProblemCaption.
const Problem kProblems[] = {
    {"Problem_NoCopyright", "Œuvres sans copyright"},
    {"Problem_NoRoyalties", "Œuvres sans royalties"},
    {"Problem_NoCopyrightNorRoyalties", "Œuvres sans copyright ni royalties"},
    {"Problem_NoRoyaltiesNorContract", "Œuvres sans royalties ni contrat"},
    {"Problem_DuplicateCodes", "Œuvres en doublons de codes"},
    {"Problem_RoyaltiesInWork", "Œuvres ayant des royalties dans l'œuvre"},
    {"Problem_NoISWC", "Œuvres sans code ISWC"},
    {"Problem_NoRights", "Œuvres sans droits"},
    {"Problem_WithRoyalties", "Œuvres avec des royalties"},
    {"Problem_OneCopyrightLine", "Œuvres avec une seule ligne de copyright"},
    {"Problem_DuplicatesSameShares", "Œuvres en doublon : mêmes acteurs, mêmes parts"},
    {"Problem_DuplicatesOtherShares", "Œuvres en doublon : mêmes acteurs, parts différentes"},
};

// The signatures of the works for the duplicate checks: the owning rights holders and
// their owned shares, each aggregated in the order of the rights holders so that two
// works with the same holders get the same text.
const char *const kPresign =
    "CREATE TEMP TABLE presign AS\r\n"
    "WITH a AS (SELECT DISTINCT idoeu, idad FROM copyrightad WHERE perfowned>0 OR mechowned>0),\r\n"
    "b AS (SELECT a.idoeu, a.idad, SUM(ca.perfowned) AS po, SUM(ca.mechowned) AS mo FROM a\r\n"
    "  JOIN copyrightad ca ON ca.idoeu=a.idoeu AND ca.idad=a.idad\r\n"
    "  WHERE ca.perfowned>0 OR ca.mechowned>0 GROUP BY a.idoeu, a.idad),\r\n"
    "c AS (SELECT idoeu, STRING_AGG(idad::TEXT,'::' ORDER BY idad) AS sign1 FROM a GROUP BY idoeu),\r\n"
    "pre AS (SELECT b.idoeu, MD5(STRING_AGG(b.idad::TEXT||'='||b.po::NUMERIC(8,2)||'/'||b.mo::NUMERIC(8,2),'::'\r\n"
    "  ORDER BY b.idad)) AS sign2 FROM b JOIN c ON c.idoeu=b.idoeu GROUP BY b.idoeu),\r\n"
    "pre2 AS (SELECT o.idoeu, o.titrelong, c.sign1, pre.sign2 FROM oeu o\r\n"
    "  JOIN pre ON pre.idoeu=o.idoeu JOIN c ON c.idoeu=o.idoeu)\r\n"
    "SELECT * FROM pre2";

} // namespace

// Creates the queries and lookup models first, then the widgets, then the actions, and only then
// calls FormCreate, which relies on all of them.
TFListWorks::TFListWorks(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(kFormName);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(lwText("Caption", "Works list"));

    // A connection set in DefaultConnection wins; otherwise the data module's main connection is
    // taken, if there is a module.
    kest::db::PgConnection *cnx = DefaultConnection;
    if (!cnx && kest::core::DM)
        cnx = kest::core::DM->PgConnection1;
    qTags = new PgQuery(cnx);
    dsTags = new kest::db::DatasetModel(qTags, this);
    // Feeds only a drop-down, so the tags can't be changed from here.
    dsTags->setEditable(false);
    q2 = new PgQuery(cnx);
    // The group and company drop-downs show the central module's shared lists.
    if (kest::core::DM) {
        // The list belongs to the whole application, so it is loaded only when nobody has opened
        // it yet.
        if (!kest::core::DM->qListeGroupesOeuvres->isActive())
            kest::core::DM->RefreshViewListeGroupesOeuvres();
        if (!kest::core::DM->qSocietes->isActive())
            kest::core::DM->qSocietes->open();
        // The model is this window's own but the query under it is shared; the destructor
        // therefore deletes the model and leaves the query.
        dsListeGroupesOeuvres = new kest::db::DatasetModel(kest::core::DM->qListeGroupesOeuvres, this);
        dsListeGroupesOeuvres->setEditable(false);
        dsSocietes = new kest::db::DatasetModel(kest::core::DM->qSocietes, this);
        dsSocietes->setEditable(false);
    }

    // ---- criteria
    auto *searchGroup = new QWidget;
    searchGroup->setObjectName(QStringLiteral("lgSearch"));
    auto *sl = new QVBoxLayout(searchGroup);
    sl->setContentsMargins(4, 4, 4, 4);
    auto *header = new QHBoxLayout;
    auto *caption = m_searchCaption = new QLabel;
    // Each of the two buttons names one title search mode. Only the button of the current mode is
    // visible, and clicking either switches to the other mode.
    lgSearchButton0 = new QToolButton;
    lgSearchButton0->setObjectName(QStringLiteral("lgSearchButton0"));
    lgSearchButton1 = new QToolButton;
    lgSearchButton1->setObjectName(QStringLiteral("lgSearchButton1"));
    header->addWidget(caption, 1);
    header->addWidget(lgSearchButton0);
    header->addWidget(lgSearchButton1);
    connect(lgSearchButton0, &QToolButton::clicked, this, [this] { lgSearchButton0Click(); });
    connect(lgSearchButton1, &QToolButton::clicked, this, [this] { lgSearchButton0Click(); });
    vgFilters = new VerticalGrid;
    vgFilters->setObjectName(QStringLiteral("vgFilters"));
    vgFilters->setRowHeaderWidth(170);
    bSearch = new QPushButton;
    bSearch->setObjectName(QStringLiteral("bSearch"));
    bSearch->setDefault(true);
    bSearch->setIcon(kest::ui::sharedImage(6));
    connect(bSearch, &QPushButton::clicked, this, [this] { bSearchClick(); });
    lAdvancedSearch = new QLabel;
    lAdvancedSearch->setObjectName(QStringLiteral("lAdvancedSearch"));
    LSimpleSearch = new QLabel;
    LSimpleSearch->setObjectName(QStringLiteral("LSimpleSearch"));
    // Without link interaction the labels would not emit linkActivated, on which the two handlers
    // below depend.
    for (QLabel *link : {lAdvancedSearch, LSimpleSearch})
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(lAdvancedSearch, &QLabel::linkActivated, this, [this] { lAdvancedSearchClick(); });
    connect(LSimpleSearch, &QLabel::linkActivated, this, [this] { LSimpleSearchClick(); });
    sl->addLayout(header);
    sl->addWidget(vgFilters, 1);
    sl->addWidget(bSearch);
    sl->addWidget(lAdvancedSearch);
    sl->addWidget(LSimpleSearch);
    // Enter in the criteria starts the search, as the window's default button does.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // One shortcut for the main Return key and one for the keypad's Enter. The context limits
        // them to the criteria panel, so that Enter in the list doesn't start a search.
        auto *sc = new QShortcut(QKeySequence(key), searchGroup);
        sc->setContext(Qt::WidgetWithChildrenShortcut);
        connect(sc, &QShortcut::activated, this, [this] { bSearchClick(); });
    }

    frmSmartList1 = new TfrmSmartList;
    frmSmartList1->setObjectName(QStringLiteral("frmSmartList1"));
    dxLayoutGroup1 = new QWidget;
    dxLayoutGroup1->setObjectName(QStringLiteral("dxLayoutGroup1"));
    auto *listLayout = new QVBoxLayout(dxLayoutGroup1);
    listLayout->setContentsMargins(4, 4, 4, 4);
    auto *listHeader = new QHBoxLayout;
    m_listCaption = new QLabel;
    dxLayoutGroup1Button0 = new QToolButton;
    dxLayoutGroup1Button0->setObjectName(QStringLiteral("dxLayoutGroup1Button0"));
    dxLayoutGroup1Button0->setIcon(kest::ui::sharedImage(13));
    connect(dxLayoutGroup1Button0, &QToolButton::clicked, this, [this] { dxLayoutGroup1Button0Click(); });
    listHeader->addWidget(m_listCaption, 1);
    listHeader->addWidget(dxLayoutGroup1Button0);
    listLayout->addLayout(listHeader);
    listLayout->addWidget(frmSmartList1, 1);
    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(searchGroup);
    splitter->addWidget(dxLayoutGroup1);
    // Only the list takes the extra width when the window grows.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({300, 900});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    // The order matters: FormCreate adds aCreateGroup to the list's own menu, so the actions must
    // exist, and the captions need the criteria rows that FormCreate builds.
    BuildActions();
    FormCreate();
    plsController1LanguageChanged();
    // The first call above sets the initial texts; this one repeats it at every change of
    // language.
    kest::l10n::registerRetranslate(this, [this] { plsController1LanguageChanged(); });
}

// The list goes first, then the lookup models, then the queries owned here. The group and company
// models are null when there was no data module, which delete accepts.
TFListWorks::~TFListWorks()
{
    delete frmSmartList1;
    frmSmartList1 = nullptr;
    delete dsTags;
    delete dsListeGroupesOeuvres;
    delete dsSocietes;
    delete qTags;
    delete q2;
}

// Adds one grid row per entry of kCriteria and gives the lookup rows their lists. qTags is opened
// before this call, because the tag row reads its model.
void TFListWorks::BuildCriteria()
{
    vgFilters->beginUpdate();
    for (const Criterion &c : kCriteria) {
        VerticalGrid::Row row;
        row.name = QString::fromLatin1(c.name);
        row.caption = lwText(c.name, c.caption);
        row.edit.kind = c.kind;
        // The tag remembers the kind of row: 0 for simple, 1 for advanced. LSimpleSearchClick
        // hides by this value.
        row.tag = c.simple ? 0 : 1;
        const QString name = row.name;
        if (name == QLatin1String("ESearchTitle"))
            row.hint = lwText("Hint_ESearchTitle", "Début du titre, *Titre contient, =numéro d'œuvre");
        // The criterion that filters and the one that only highlights pick from the same list of
        // groups; the stored value is idgroupe and the shown text is nom.
        if (name == QLatin1String("ESearchGroup") || name == QLatin1String("ESearchHighlightGroup")) {
            row.edit.lookup = kest::ui::LookupList::fromModel(
                dsListeGroupesOeuvres, QStringLiteral("idgroupe"), QStringLiteral("nom"),
                {QStringLiteral("idgroupe"), QStringLiteral("nom"), QStringLiteral("tagname"),
                 QStringLiteral("grouptype"), QStringLiteral("nboe")});
            row.edit.lookup.dropDownRows = 30;
        } else if (name == QLatin1String("ESearchCompany")) {
            row.edit.lookup = kest::ui::LookupList::fromModel(dsSocietes, QStringLiteral("idsociete"),
                                                              QStringLiteral("nom"));
            row.edit.lookup.dropDownRows = 30;
        } else if (name == QLatin1String("ESearchTag")) {
            row.edit.lookup = kest::ui::LookupList::fromModel(dsTags, QStringLiteral("idtag"), QStringLiteral("name"));
        } else if (name == QLatin1String("ESearchProblem")) {
            QList<kest::ui::LookupItem> items;
            // The stored value is the problem's index, which AddProblem later receives as its case
            // number.
            for (int i = 0; i < 12; ++i)
                items.append({i, ProblemCaption(i)});
            row.edit.lookup = kest::ui::LookupList::fromItems(items);
            row.edit.lookup.dropDownRows = 20;
        } else if (name == QLatin1String("ESearchByStatus")) {
            // BuildWorksSearch knows the values 0 and 1 and adds no condition for 2, which
            // therefore shows works of every status.
            row.edit.lookup = kest::ui::LookupList::fromItems(
                {{0, lwText("Status_Active", "Actives")}, {1, lwText("Status_Inactive", "Inactives")},
                 {2, lwText("Status_All", "Toutes")}});
            // An empty status would filter nothing, just like the value 2.
            row.edit.clearOnDelete = false;
        }
        vgFilters->addRow(row);
    }
    // Starting values that filter nothing: no duplicates check, and dates at their outer bounds.
    // The status gets its own default in FormCreate.
    vgFilters->setValue(QStringLiteral("ESearchDuplicates"), false);
    vgFilters->setValue(QStringLiteral("ESearchCreatedSince"), kNoDateMin);
    vgFilters->setValue(QStringLiteral("ESearchCreatedUntil"), kNoDateMax);
    vgFilters->endUpdate();
}

// The loop fills the member pointers first, because the connections and menus below use them. The
// texts come later from plsController1LanguageChanged.
void TFListWorks::BuildActions()
{
    for (const ActionDef &d : kActions) {
        auto *a = new QAction(this);
        a->setObjectName(QString::fromLatin1(d.name));
        // Writes the new action into the window's member named by the table entry.
        this->*d.member = a;
    }
    connect(aNewWork, &QAction::triggered, this, [this] { aNewWorkExecute(); });
    // EditWorks lets its exceptions through, so they are caught here; nothing may be thrown out of
    // a signal handler.
    connect(aEditWork, &QAction::triggered, this, [this] {
        try {
            EditWorks();
        } catch (const std::exception &e) {
            kest::core::ShowErrorBox(e, this);
        }
    });
    connect(aDeleteWorks, &QAction::triggered, this, [this] { aDeleteWorksExecute(); });
    connect(aCloneWork, &QAction::triggered, this, [this] { aCloneWorkExecute(); });
    connect(aMergeWorks, &QAction::triggered, this, [this] { aMergeWorksExecute(); });
    connect(aApplyTemplate, &QAction::triggered, this, [this] { aApplyTemplateExecute(); });
    connect(aCreateGroup, &QAction::triggered, this, [this] { aCreateGroupExecute(); });
    connect(aVerifyPayouts, &QAction::triggered, this, [this] { aVerifyPayoutsExecute(); });
    connect(aEditListTemplates, &QAction::triggered, this, [this] { aEditListTemplatesExecute(); });
    // Nothing is selected yet; vListSelectionChanged enables it from then on.
    aCreateGroup->setEnabled(false);

    pmActions = new QMenu(this);
    pmActions->setObjectName(QStringLiteral("pmActions"));
    pmActions->addAction(aNewWork);
    pmActions->addAction(aEditWork);
    pmActions->addAction(aDeleteWorks);
    pmActions->addAction(aCloneWork);
    pmActions->addSeparator();
    pmActions->addAction(aMergeWorks);
    pmActions->addAction(aApplyTemplate);
    pmActions->addAction(aCreateGroup);
    pmActions->addAction(aVerifyPayouts);
    pmActions->addSeparator();
    // Created without title or entries: the title is set with the other captions, and PopupActions
    // fills the menu each time before it is shown.
    bListTemplates = pmActions->addMenu(QString());
    bListTemplates->setObjectName(QStringLiteral("bListTemplates"));
    // The submenu reports every entry, including the one that opens the editor. That action has
    // its own connection and must not be taken for a template's name.
    connect(bListTemplates, &QMenu::triggered, this, [this](QAction *item) {
        if (item != aEditListTemplates)
            TemplateClick(item);
    });
}

void TFListWorks::FormCreate()
{
    // The frame's styling and navigator; a right-click on a data cell shows the
    // window's menu (every other press stays the frame's), and the frame's own menu
    // can make a group of the selection.
    kest::core::StyleSmartListFrame(frmSmartList1);
    // The same handler is handed over again in each SetupList call made by bSearchClick.
    frmSmartList1->SetCBNavButtons(
        [this](TfrmSmartList *, int button, bool &done) { WorksNavButtonClick(button, done); });
    frmSmartList1->pmSL->addAction(aCreateGroup);
    connect(frmSmartList1->vList, &kest::ui::DataGrid::cellContextMenuRequested, this,
            [this](int, const QString &, const QPoint &pos) { vListMouseDown(pos); });
    connect(frmSmartList1->vList, &kest::ui::DataGrid::selectionChanged, this, [this] { vListSelectionChanged(); });
    // The caption is a function, so it can be read again in another language. The returned number
    // is added to FirstCustom in WorksNavButtonClick to recognise the button.
    NavBtn_Duplicate = frmSmartList1->AddNavButton([] { return lwText("hint_clonework", "Dupliquer cette œuvre"); }, 46);
    // Only tags meant for works; opened before BuildCriteria, which builds the drop-down on them.
    qTags->setSql(QStringLiteral("SELECT idtag, name FROM tags WHERE objecttype='W' ORDER BY name"));
    qTags->open();
    BuildCriteria();
    // The window starts with the simple criteria only.
    LSimpleSearchClick();
    // The name is kept, not the id, and is resolved at each search. "default" is used when nothing
    // has been saved for the user.
    Template = kest::core::ReadUserConfigString(kFormName + QStringLiteral("\\ActiveTemplate"));
    if (Template.isEmpty())
        Template = QStringLiteral("default");
    // 0 is the active status, so a first search leaves out works that have a WorkStatus.
    vgFilters->setValue(QStringLiteral("ESearchByStatus"), 0);
}

// Sets every text of the window, both at the end of the constructor and after a change of
// language, so it must be safe to call repeatedly.
void TFListWorks::plsController1LanguageChanged()
{
    m_searchCaption->setText(QStringLiteral("<b>%1</b>").arg(lwText("Caption_Search", "Recherche")));
    setWindowTitle(lwText("Caption", "Works list"));
    bSearch->setText(lwText("Caption_bSearch", "Rechercher"));
    // The dummy target only makes the text a link; the click is handled through linkActivated and
    // the address is not used.
    lAdvancedSearch->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(lwText("Caption_Advanced", "Recherche avancée")));
    LSimpleSearch->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(lwText("Caption_Simple", "Recherche simple")));
    lgSearchButton0->setText(lwText("Caption_SearchMode0", "Titre : début ou motif"));
    lgSearchButton1->setText(lwText("Caption_SearchMode1", "Titre : plein texte"));
    m_listCaption->setText(QStringLiteral("<b>%1</b>").arg(ft("dxLayoutGroup1", "Liste")));
    for (const ActionDef &d : kActions)
        (this->*d.member)->setText(ft(d.name, d.caption));
    bListTemplates->setTitle(ft("bListTemplates", "List templates"));
    // The loop above gave aCreateGroup its plain caption again, so the one with the number of
    // selected works has to be put back.
    if (frmSmartList1->qList->isActive())
        vListSelectionChanged();
    for (const Criterion &c : kCriteria) {
        const QString name = QString::fromLatin1(c.name);
        // The row's present hint is passed back, because this call sets caption and hint together.
        vgFilters->setRowCaption(name, lwText(c.name, c.caption), vgFilters->row(name).hint);
    }
    // Every criterion's caption whole, in either language; the panel keeps room for
    // the values beside them.
    const int captions = qMax(170, vgFilters->captionWidthHint());
    vgFilters->setRowHeaderWidth(captions);
    if (QWidget *panel = vgFilters->parentWidget())
        panel->setMinimumWidth(captions + 130);
    frmSmartList1->plsController1LanguageChanged();
}

QString TFListWorks::ProblemCaption(int check)
{
    // Outside 0 to 11 the caption is empty, which keeps the access to kProblems within the table.
    if (check < 0 || check >= 12)
        return {};
    return lwText(kProblems[check].name, kProblems[check].caption);
}

// No flag holds the mode: it is read from the visibility of ESearchCotage, which must therefore
// stay an advanced row.
bool TFListWorks::IsAdvancedSearch() const
{
    return vgFilters->isRowVisible(QStringLiteral("ESearchCotage"));
}

void TFListWorks::lAdvancedSearchClick()
{
    // Shows every row, the simple ones included, so the tag needs no test here.
    for (const QString &name : vgFilters->rowNames())
        vgFilters->setRowVisible(name, true);
    lAdvancedSearch->hide();
    LSimpleSearch->show();
}

void TFListWorks::LSimpleSearchClick()
{
    // Changes visibility only. No value is cleared, and BuildWorksSearch reads the rows without
    // asking whether they are visible.
    for (const QString &name : vgFilters->rowNames())
        if (vgFilters->row(name).tag == 1)
            vgFilters->setRowVisible(name, false);
    lAdvancedSearch->show();
    LSimpleSearch->hide();
}

void TFListWorks::ShowSearchMode()
{
    // Exactly one of the buttons is visible, and its text names the mode in force. Mode 0 compares
    // the title with a pattern, mode 1 uses the full-text search.
    lgSearchButton0->setVisible(SearchMode == 0);
    lgSearchButton1->setVisible(SearchMode == 1);
}

void TFListWorks::lgSearchButton0Click()
{
    // Switches between 0 and 1. The change takes effect at the next search, as none is started
    // here.
    SearchMode = SearchMode == 0 ? 1 : 0;
    ShowSearchMode();
}

// Called once per window, from the first show event. The title mode is not saved, so it starts as
// pattern search.
void TFListWorks::FormShow()
{
    kest::ui::restoreChildPlace(this, kest::core::RegistryPrefix + QLatin1Char('\\') + kFormName);
    SearchMode = 0;
    ShowSearchMode();
}

// Saves the active template for the user, and the window's place under the same path that FormShow
// restores from.
void TFListWorks::FormClose()
{
    kest::core::WriteUserConfigString(kFormName + QStringLiteral("\\ActiveTemplate"), Template);
    // Inside an MDI area the surrounding subwindow carries the position and size; this widget's
    // own coordinates would only be relative to that frame.
    const QWidget *w = parentWidget() && parentWidget()->inherits("QMdiSubWindow") ? parentWidget() : this;
    kest::registry::RegistryKey key(kest::core::RegistryPrefix + QLatin1Char('\\') + kFormName, true);
    key.writeInteger(QStringLiteral("Left"), w->x());
    key.writeInteger(QStringLiteral("Top"), w->y());
    key.writeInteger(QStringLiteral("Width"), w->width());
    key.writeInteger(QStringLiteral("Height"), w->height());
    key.flush();
}

void TFListWorks::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown many times, for instance after being hidden. Without the flag each
    // time would move the window back to its saved place and reset SearchMode.
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
}

void TFListWorks::closeEvent(QCloseEvent *event)
{
    // Saved before the base class handles the event, while the window still has its place and its
    // parent.
    FormClose();
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------- search

QString TFListWorks::SearchPattern(const QString &value)
{
    // Turns typed text into a LIKE pattern that matches the beginning unless a star says
    // otherwise: "Le" becomes "Le%" and "*amour" becomes "%amour%". "amour*" first gives
    // "amour%%", which the last replacement reduces to "amour%".
    QString s = value + QLatin1Char('%');
    s.replace(QLatin1Char('*'), QLatin1Char('%'));
    s.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return s;
}

// Gives a criterion as text, empty when it has no value; BuildWorksSearch uses that emptiness to
// tell which criteria are unset.
QString TFListWorks::Text(const QString &row) const
{
    const QVariant v = vgFilters->value(row);
    if (!v.isValid() || v.isNull())
        return {};
    // A fixed ISO form, independent of the user's regional settings.
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().toString(Qt::ISODate);
    return v.toString();
}

// Looked up again at each search, so a template renamed or deleted in the editor is noticed. It
// runs its lookups on q2, which must not be in use at that moment.
int TFListWorks::ActiveTemplateId()
{
    // The works list keeps the user's template name when it falls back, so that a
    // template restored later is found again.
    return ResolveListTemplate(*q2, Template, QStringLiteral("oeu"), QStringLiteral("oeu"),
                               {QStringLiteral("idoeu"), QStringLiteral("titrelong"), QStringLiteral("codecocv"),
                                QStringLiteral("iswc"), QStringLiteral("interprete"), QStringLiteral("created")})
        .id;
}

// Rebuilds the list from the current template and criteria. The result is that of SetupList; any
// exception is shown to the user and gives false.
bool TFListWorks::bSearchClick()
{
    try {
        const int id = ActiveTemplateId();
        // The helper is static and shared, so it is reset before SetupList is given its
        // AddFieldCallback again.
        TSmartListHelper_Works::Reset();
        // The "o" passed here is the alias that every condition in BuildWorksSearch and AddProblem
        // relies on. SetupList gets BuildWorksSearch as a callback, which receives the frame to
        // fill.
        return frmSmartList1->SetupList(
            id, BuildWorksTable(), QStringLiteral("o"), kest::core::RegistryPrefix + QStringLiteral("\\ListWorks"),
            &TSmartListHelper_Works::AddFieldCallback, [this](TfrmSmartList *s) { BuildWorksSearch(s); },
            [this](TfrmSmartList *, int button, bool &done) { WorksNavButtonClick(button, done); },
            {}, {}, WorksResourcePrefix(), {}, false);
    } catch (const std::exception &e) {
        Dialogs::message(kest::core::ErrorText(e), Dialogs::Icon::Error, {}, this);
    }
    return false;
}

void TFListWorks::WorksNavButtonClick(int button, bool &done)
{
    using B = kest::ui::GridNavigator;
    // Every button is the window's: the frame's own insert, delete and edit must
    // never act on works behind the window's back.
    done = true;
    // One handler for all the buttons: some of these actions catch their own errors, but EditWorks
    // doesn't.
    try {
        if (button == B::Insert)
            aNewWorkExecute();
        else if (button == B::Delete)
            aDeleteWorksExecute();
        else if (button == B::Edit)
            EditWorks();
        else if (button == B::Refresh)
            bSearchClick();
        else if (button == B::FirstCustom + NavBtn_Duplicate)
            aCloneWorkExecute();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// Opens the record of each selected work. With at most one work selected it takes the focused row,
// for two to five it opens them directly, and from six on it asks first.
void TFListWorks::EditWorks()
{
    QList<int> works;
    // The selection arrives as comma-separated keys; skipping empty parts makes an empty selection
    // give no work instead of a work 0.
    for (const QString &key : frmSmartList1->GetSelectionAsString().split(QLatin1Char(','), Qt::SkipEmptyParts))
        works.append(key.toInt());
    if (works.size() <= 1) {
        // Without a focused row there is no key, and the call does nothing.
        if (const std::optional<int> focused = frmSmartList1->GetSelectedPrimaryKey())
            kest::core::OpenRecordForm(QStringLiteral("idoeu"), *focused);
        return;
    }
    // The number is put into the text by replacing "%d", so the translated sentences must keep
    // that mark.
    if (works.size() >= 6
        && Dialogs::confirm(lwText("ask_OpenSeveralWorks", "Voulez-vous vraiment ouvrir %d fiches œuvres ?")
                                .replace(QStringLiteral("%d"), QString::number(works.size())),
                            Dialogs::Buttons::YesCancel, lwText("Caption_Confirmation", "Confirmation"),
                            Dialogs::Icon::Question, this)
               != Dialogs::Answer::Yes)
        return;
    for (const int id : works)
        kest::core::OpenRecordForm(QStringLiteral("idoeu"), id);
}

// ---------------------------------------------------------------- menu

int TFListWorks::SelectedCount() const
{
    // Before the first search the list has no open query, and the grid is not asked for its rows.
    if (!frmSmartList1->qList->isActive())
        return 0;
    return int(frmSmartList1->vList->selectedSourceRows().size());
}

// Brings the template submenu and the enabled state of the actions up to date, then shows the
// menu. With showMenu false only the update takes place.
void TFListWorks::PopupActions(const QPoint &globalPos, bool showMenu)
{
    // The template entries belong to the submenu and are deleted by this. aEditListTemplates
    // belongs to the window, so it survives and can be added again below.
    bListTemplates->clear();
    try {
        // A template without a name gets a visible placeholder, so that its entry is not blank.
        q2->setSql(QStringLiteral("SELECT idlisttemplate,COALESCE(name,'NO NAME (please fix this)') AS name FROM "
                                  "listtemplates WHERE maintable='oeu' "));
        q2->open();
        for (q2->first(); !q2->eof(); q2->next()) {
            QAction *item = bListTemplates->addAction(q2->field(QStringLiteral("name")).asString());
            item->setData(q2->field(QStringLiteral("idlisttemplate")).asInteger());
            item->setCheckable(true);
            // The active template is recognised by name, as everywhere in this window, so two
            // templates with the same name would both be ticked.
            item->setChecked(item->text() == Template);
        }
        q2->close();
    } catch (const std::exception &e) {
        // Closed on this path as well, since q2 is reused by other methods. The menu still opens,
        // with whatever entries were read.
        q2->close();
        kest::core::ShowErrorBox(e, this);
    }
    bListTemplates->addSeparator();
    bListTemplates->addAction(aEditListTemplates);

    // aCreateGroup follows the selection itself.
    const int selected = SelectedCount();
    // Editing, copying, applying a template and checking payouts need exactly one selected work.
    // Merging is offered from two on, and aMergeWorksExecute itself insists on exactly two and
    // says so.
    aNewWork->setEnabled(true);
    aEditWork->setEnabled(selected == 1);
    aDeleteWorks->setEnabled(true);
    aCloneWork->setEnabled(selected == 1);
    aMergeWorks->setEnabled(selected > 1);
    aApplyTemplate->setEnabled(selected == 1);
    aVerifyPayouts->setEnabled(selected == 1);
    aEditListTemplates->setEnabled(true);
    if (showMenu)
        pmActions->popup(globalPos);
}

void TFListWorks::vListMouseDown(const QPoint &globalPos)
{
    PopupActions(globalPos);
}

void TFListWorks::dxLayoutGroup1Button0Click()
{
    // The button has no click position of its own to pass, so the menu opens at the mouse pointer.
    PopupActions(QCursor::pos());
}

// Keeps the group action in step with the selection, including the number in its caption: with
// three works selected the text says 3. It also runs after a language change, which resets that
// caption.
void TFListWorks::vListSelectionChanged()
{
    const int selected = SelectedCount();
    aCreateGroup->setEnabled(selected >= 1);
    aCreateGroup->setText(Fmt(lwText("Str_CreateGroupWithSelectedWorks", "Créer un groupe statique avec les %d œuvre(s) "
                                                            "sélectionnée(s)"),
                              selected));
}

void TFListWorks::TemplateClick(QAction *item)
{
    if (!item)
        return;
    // The name is remembered for later searches and saved by FormClose; the search then shows the
    // list with the new columns.
    Template = item->text();
    bSearchClick();
}

// ---------------------------------------------------------------- actions

void TFListWorks::aNewWorkExecute()
{
    // This method doesn't run the search again, so the list is not refreshed from here after a
    // work is created.
    try {
        // The work window creates the work itself for the id -1.
        kest::core::OpenRecordForm(QStringLiteral("idoeu"), -1);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// Returns true only once the deletion is committed; false covers no list, no selection, a refusal
// and an error.
bool TFListWorks::aDeleteWorksExecute()
{
    if (!frmSmartList1->qList->isActive())
        return false;
    // The selection reaches the statement as integers only; nothing selected,
    // nothing to ask.
    const std::optional<QList<int>> ids = ParseIdList(frmSmartList1->GetSelectionAsString());
    // A selection that can't be read as numbers is treated like an empty one: nothing is deleted.
    if (!ids || ids->isEmpty())
        return false;
    if (Dialogs::confirm(lwText("Ask_ReallyWantToDeleteThisWork", "Voulez-vous vraiment supprimer cette/ces œuvre(s) ?\r\n"
                                              "Cette opération est irréversible."),
                         Dialogs::Buttons::YesCancel, lwText("Warn_WorkDeletion", "Suppression d'œuvre(s)"),
                         Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return false;
    bool deleted = false;
    {
        // The inner block ends the wait cursor before the search below starts.
        kest::ui::WaitCursor wait;
        try {
            kest::db::DbTransaction tx(mainConnection());
            // &list is a macro put into the text of the statement, not a bound parameter. That is
            // why it is filled from parsed integers, for example "12,15", and not from the
            // selection's raw text.
            q2->setSql(QStringLiteral("DELETE FROM oeu WHERE idoeu IN (&list) "));
            q2->setMacro(QStringLiteral("list"), JoinIds(*ids));
            q2->execSql();
            tx.commit();
            // Set after the commit, so a failing commit is reported as not deleted.
            deleted = true;
        } catch (const std::exception &e) {
            Dialogs::message(Fmt(lwText("Err_Error", "Erreur: %s"), kest::core::ErrorText(e)), Dialogs::Icon::Error,
                             {}, this);
        }
    }
    // Runs after a failure too, so the list shows what the database really holds.
    bSearchClick();
    return deleted;
}

// Creates one copy of the focused work per title typed and returns the new ids. All copies, their
// lines and their group share one transaction, so either everything is created or nothing is.
QList<int> TFListWorks::aCloneWorkExecute()
{
    if (!frmSmartList1->qList->isActive())
        return {};
    const std::optional<int> source = frmSmartList1->GetSelectedPrimaryKey();
    if (!source)
        return {};
    const QString caption = lwText("title_clonework", "Dupliquer une œuvre");
    const std::optional<QString> typed =
        kest::AskMemo(caption, lwText("ask_inputtitles", "Saisissez les titres des œuvres à créer, un par ligne"));
    // No value means the dialog was cancelled. A confirmed but empty text goes on and simply
    // creates nothing.
    if (!typed)
        return {};
    const QStringList lines = kest::MemoLines(*typed);
    // Blank lines are dropped and the others trimmed, so every entry here is a usable title.
    QStringList titles;
    for (const QString &line : lines)
        if (!line.trimmed().isEmpty())
            titles << line.trimmed();

    QList<int> created;
    std::optional<int> group;
    // Without a title there is nothing to copy, and no group to hold the copies.
    if (!titles.isEmpty()) {
        try {
            kest::ui::WaitCursor wait;
            kest::db::DbTransaction tx(mainConnection());
            PgQuery q(&mainConnection());
            // When several lines were typed, a temporary group named after the source's id is
            // created to hold the copies, so that they can be opened together at the end.
            if (lines.size() >= 2) {
                q.setSql(QStringLiteral("INSERT INTO groupes(nom,istemporary) VALUES (:nom,TRUE) RETURNING idgroupe"));
                q.bind(QStringLiteral("nom"),
                       Fmt(lwText("str_cloneofwork", "Duplication de l'œuvre %d"), *source), kest::db::pgtype::Text);
                // RETURNING makes the INSERT give back a row, so it is opened like a query and not
                // merely executed.
                q.open();
                group = q.field(0).asInteger();
                q.close();
            }
            for (const QString &title : titles) {
                // The statement is set again for each title, because q is also used for the lines
                // and the group inside this loop.
                q.setSql(QString::fromLatin1(kCloneWork));
                q.bind(QStringLiteral("titrelong"), title, kest::db::pgtype::Text);
                q.bind(QStringLiteral("idoeu"), *source);
                q.open();
                // The INSERT selects from the source, so a source deleted in the meantime copies
                // no row and returns none. The exception leaves before the commit and abandons the
                // copies already made.
                if (q.recordCount() == 0)
                    throw std::runtime_error(Fmt(lwText("Err_CloneGone", "L'œuvre %d n'existe plus"), *source)
                                                 .toStdString());
                const int id = q.field(0).asInteger();
                q.close();
                // Both statements take the same two parameters: the new work, which receives the
                // lines, and the source they are read from.
                for (const char *sql : {kCloneCopyright, kCloneRoyalties}) {
                    q.setSql(QString::fromLatin1(sql));
                    q.bind(QStringLiteral("idoeunew"), id);
                    q.bind(QStringLiteral("idoeu"), *source);
                    q.execSql();
                }
                if (group) {
                    q.setSql(QStringLiteral("INSERT INTO oegroupes (idgroupe,idoeu) VALUES (:idgroupe,:idoeu) "));
                    q.bind(QStringLiteral("idgroupe"), *group);
                    q.bind(QStringLiteral("idoeu"), id);
                    q.execSql();
                }
                created << id;
            }
            // The copies become real only here; until then the ids in created are provisional.
            tx.commit();
        } catch (const std::exception &e) {
            // The cursor and the transaction are back before the message shows.
            kest::core::ShowErrorBox(e, this);
            // The ids collected so far belong to copies that were not committed, so an empty list
            // is returned instead of them.
            return {};
        }
    }
    // The notification is optional, and the count is 0 when no title was given.
    if (kest::core::DM->Alert)
        kest::core::DM->Alert->show(caption, Fmt(lwText("msg_CountWorksCreated", "%d œuvre(s) créée(s)"), int(created.size())));
    // The copies are already committed, so a failure to open a window is only shown and the ids
    // are still returned.
    try {
        // Several copies are reached through their group. Without a group the last copy is opened
        // directly.
        if (group && !created.isEmpty())
            kest::core::OpenRecordForm(QStringLiteral("idgroupe"), *group);
        else if (!created.isEmpty())
            kest::core::OpenRecordForm(QStringLiteral("idoeu"), created.last());
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return created;
}

bool TFListWorks::aMergeWorksExecute()
{
    try {
        // SelectedCount gives 0 when no search has been run, which leads to the same message as a
        // wrong selection.
        const QList<int> rows = SelectedCount() > 0 ? frmSmartList1->vList->selectedSourceRows() : QList<int>();
        if (rows.size() != 2) {
            Dialogs::message(lwText("Msg_YouMustSelectExactlyTwoWorks", "Vous devez sélectionner exactement 2 oeuvres "
                                                          "(avec Ctrl + clic)"),
                             Dialogs::Icon::Information, {}, this);
            return false;
        }
        // The grid gives row positions, not keys, so the two ids are read from the list's query at
        // those rows.
        kest::db::PgQuery *q = frmSmartList1->qList;
        const int column = q->fieldIndex(QStringLiteral("idoeu"));
        const bool shown = kest::records::TFFusionOeuvres::Execute(this, q->valueAt(rows[0], column).toInt(),
                                                                   q->valueAt(rows[1], column).toInt());
        // A merge deletes one of the two works: the list must not keep showing it.
        if (shown)
            bSearchClick();
        return shown;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return false;
}

void TFListWorks::aApplyTemplateExecute()
{
    try {
        // Before the first search there is no focused work to apply the template from.
        if (!frmSmartList1->qList->isActive())
            return;
        if (const std::optional<int> id = frmSmartList1->GetSelectedPrimaryKey())
            kest::records::TFAppliquerModeleOeuvre::Create(nullptr,
                                                           kest::records::TFAppliquerModeleOeuvre::TemplateFilter(*id));
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

void TFListWorks::aVerifyPayoutsExecute()
{
    try {
        if (!frmSmartList1->qList->isActive())
            return;
        // No focused row means no work to check, and no window is opened.
        const std::optional<int> id = frmSmartList1->GetSelectedPrimaryKey();
        if (!id)
            return;
        // The window frees itself when closed; what is left of it afterwards goes here.
        QPointer<kest::statements::TFVerifReversements> w = new kest::statements::TFVerifReversements(nullptr, *id);
        // When runPayoutCheck is set it takes the window over instead of the modal loop, and this
        // method still cleans up afterwards.
        if (runPayoutCheck)
            runPayoutCheck(*w);
        else
            showModally(w);
        // Null if the window has already freed itself, and deleting null does nothing.
        delete w.data();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

void TFListWorks::aCreateGroupExecute()
{
    try {
        // Takes the grid itself, so the selection is read at the moment the group is created.
        if (frmSmartList1->qList->isActive())
            kest::core::CreateGroupFromSelection(frmSmartList1->vList, lwText("Str_DefaultGroupName", "Nouveau groupe"), false);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

void TFListWorks::aEditListTemplatesExecute()
{
    try {
        // The editor needs an existing template to start from; the lookup by name gives 0 when
        // there is none.
        const int id = ListTemplateId(*q2, Template, QStringLiteral("oeu"));
        if (!id) {
            Dialogs::message(Fmt(lwText("Err_TemplateNotFound", "Template %s not found"), Template),
                             Dialogs::Icon::Information, {}, this);
            return;
        }
        // The title is passed as a function so that the editor can read it again in another
        // language. The last argument makes the grid of templates visible beside the fields.
        auto *editor = new TFListTemplatesEditor(this, &mainConnection(), QStringLiteral("oeu"),
                                                 [] { return lwText("Str_TemplatesListName", "Œuvres"); },
                                                 QStringLiteral("oeu"),
                                                 QStringLiteral("dbworks"), &BuildWorksTable, id, true);
        // The editor deletes itself when closed, so no pointer to it is kept.
        kest::core::ShowMdiChild(editor);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// Builds afresh the temporary table that problems 10 and 11 compare. PostgreSQL shows a temporary
// table only to the session that created it, so the list's query has to run on the same
// connection.
void TFListWorks::BuildPresign()
{
    kest::core::TDMQ *dmq = kest::core::DMQ;
    // The three statements must go through the same module, the quick-queries one when it exists
    // and the central one otherwise.
    auto run = [dmq](const QString &sql) {
        if (dmq)
            dmq->ExecRequeteP(sql, {}, {});
        else
            kest::core::DM->ExecRequeteP(sql, {}, {});
    };
    // pg_temp: without a temporary presign, a bare name would drop a permanent table.
    run(QStringLiteral("DROP TABLE IF EXISTS pg_temp.presign"));
    // Created from scratch at each search, so the signatures reflect the shares as they are now.
    run(QString::fromLatin1(kPresign));
    // PostgreSQL's autovacuum doesn't analyse temporary tables, so without this the planner would
    // have no statistics for the self-join.
    run(QStringLiteral("ANALYZE pg_temp.presign"));
}

// Adds to the search the condition of one entry of kProblems. An unknown number adds nothing, so
// the list is then not narrowed.
void TFListWorks::AddProblem(TfrmSmartList *Sender, int check)
{
    switch (check) {
    case 0:
        // This case and the next two start from all the works and take away those that have lines
        // in the tables concerned; what is left are the works without any.
        Sender->AddWhere(QStringLiteral("o.idoeu IN (SELECT idoeu FROM oeu EXCEPT SELECT idoeu FROM copyrightad)"));
        break;
    case 1:
        Sender->AddWhere(QStringLiteral("o.idoeu IN (SELECT idoeu FROM oeu EXCEPT SELECT idoeu FROM royaltiesad)"));
        break;
    case 2:
        Sender->AddWhere(QStringLiteral("o.idoeu IN (SELECT idoeu FROM oeu EXCEPT SELECT idoeu FROM copyrightad "
                                        "EXCEPT SELECT idoeu FROM royaltiesad)"));
        break;
    case 3:
        // Takes away two sets: works with royalty lines, and works belonging to a group that has
        // an agreement.
        Sender->AddWhere(QStringLiteral(
            "o.idoeu IN (SELECT idoeu FROM oeu EXCEPT SELECT idoeu FROM royaltiesad EXCEPT SELECT DISTINCT "
            "og.idoeu FROM groupes g JOIN oegroupes og ON og.idgroupe=g.idgroupe WHERE g.idagreement IS NOT NULL)"));
        break;
    case 4:
        // The self-join pairs different code rows with the same type and value. Empty and null
        // codes are left out, otherwise works with blank codes would count as duplicates of each
        // other.
        Sender->AddWhere(QStringLiteral(
            "o.idoeu IN (SELECT DISTINCT a.idoeu FROM codesoeuvres a JOIN codesoeuvres b ON a.codetype=b.codetype "
            "AND a.code=b.code AND a.idcodeoeuvre<>b.idcodeoeuvre WHERE a.code IS NOT NULL AND a.code<>'')"));
        break;
    case 5:
        Sender->AddWhere(QStringLiteral("o.idoeu IN (SELECT DISTINCT idoeu FROM royaltiesad)"));
        break;
    case 6:
        // Done with a named subquery and a join instead of IN. EXCEPT gives each work once, so the
        // join doesn't repeat rows in the list.
        Sender->AddWith(QStringLiteral("workswithoutiswc AS (   SELECT idoeu FROM oeu   EXCEPT   SELECT idoeu "
                                       "FROM codesoeuvres WHERE codetype='ISWC' ) "));
        Sender->AddJoin(QStringLiteral("JOIN workswithoutiswc wwiswc ON wwiswc.idoeu=o.idoeu"), false);
        break;
    case 7:
        // Built like the ISWC check, here with the works that have no row in rights.
        Sender->AddWith(QStringLiteral("workswithoutrights AS (   SELECT idoeu FROM oeu   EXCEPT   SELECT idoeu "
                                       "FROM rights ) "));
        Sender->AddJoin(QStringLiteral("JOIN workswithoutrights wwrights ON wwrights.idoeu=o.idoeu"), false);
        break;
    case 8:
        Sender->AddWhere(QStringLiteral("o.idoeu IN (SELECT idoeu FROM royaltiesad)"));
        break;
    case 9:
        Sender->AddWhere(QStringLiteral("o.idoeu IN (SELECT idoeu FROM copyrightad GROUP BY idoeu HAVING COUNT(*)=1)"));
        break;
    case 10:
    case 11:
        // Must come before the list's statement is run, as that statement reads presign. Works
        // without an owned share have no signature and so never appear in these two checks.
        BuildPresign();
        // Pairs different works with the same title and the same rights holders (sign1). %1 then
        // compares the shares (sign2): "=" for problem 10, same shares, and "<>" for problem 11,
        // different shares.
        Sender->AddWhere(QStringLiteral(
                             "o.idoeu IN (SELECT DISTINCT a.idoeu FROM presign a JOIN presign b ON a.idoeu<>b.idoeu "
                             "AND a.titrelong=b.titrelong AND a.sign1=b.sign1 AND a.sign2%1b.sign2)")
                             .arg(check == 10 ? QStringLiteral("=") : QStringLiteral("<>")));
        break;
    default:
        break;
    }
}

// Called back by SetupList during bSearchClick. Each criterion that is filled in adds its
// condition and its parameter to the frame, and an empty one adds nothing.
void TFListWorks::BuildWorksSearch(TfrmSmartList *Sender)
{
    // 1. Status.
    const QString status = Text(QStringLiteral("ESearchByStatus"));
    // An active work is one whose WorkStatus is null, not 0. The value 2 and an empty criterion
    // match neither test and leave the status open.
    if (status == QLatin1String("0"))
        Sender->AddWhere(QStringLiteral("o.WorkStatus IS NULL"));
    else if (status == QLatin1String("1"))
        Sender->AddWhere(QStringLiteral("o.WorkStatus=1"));

    // 2. Creation dates: each bound that was moved from its default applies, the
    // second one up to the end of its day.
    const QDate since = vgFilters->value(QStringLiteral("ESearchCreatedSince")).toDate();
    const QDate until = vgFilters->value(QStringLiteral("ESearchCreatedUntil")).toDate();
    // The default lower bound is not greater than itself, so an untouched row adds no condition; a
    // cleared row gives an invalid date and is skipped as well.
    if (since.isValid() && since > kNoDateMin) {
        Sender->AddWhere(QStringLiteral("o.created >= :datemin"));
        Sender->AddParam(QStringLiteral("datemin"), since);
    }
    if (until.isValid() && until < kNoDateMax) {
        // With 5 March as the last day the test is "before 6 March", so works created at any time
        // on the 5th are included. Comparing with <= would stop at midnight at the start of that
        // day.
        Sender->AddWhere(QStringLiteral("o.created < :datemax::date + 1"));
        Sender->AddParam(QStringLiteral("datemax"), until);
    }

    // 3. Title.
    const QString title = Text(QStringLiteral("ESearchTitle"));
    if (!title.isEmpty()) {
        // "=123" asks for work 123 in either search mode, because this test comes before the mode
        // is looked at. The anchors leave a title such as "=123 bis" to the normal search. Static,
        // so the expression is compiled once.
        static const QRegularExpression workNumber(QStringLiteral("^=\\d+$"));
        if (workNumber.match(title).hasMatch()) {
            Sender->AddWhere(QStringLiteral("o.idoeu=:idoeu "));
            // mid(1) drops the equals sign, so that only the digits are converted.
            Sender->AddParam(QStringLiteral("idoeu"), title.mid(1).toLongLong());
        } else if (SearchMode == 1) {
            // Parses the typed text once and exposes the result as the column query, which the
            // condition below compares with calc_search.
            Sender->AddJoin(QStringLiteral("CROSS JOIN LATERAL (   SELECT websearch_to_tsquery('english',:tsquery) "
                                           "query ) tsquery"),
                            true);
            Sender->AddWhere(QStringLiteral("query @@ calc_search"));
            Sender->AddParam(QStringLiteral("tsquery"), title);
        } else {
            // The database keeps the comparison key of every title (titlekey):
            // only the pattern's key is worked out here, once. The alternative
            // titles come as an array so that both sides of the OR are index
            // conditions of one scan of oeu.
            Sender->AddWhere(QStringLiteral(
                "(o.titlekey LIKE titlekey(:titre) OR o.idoeu = ANY (ARRAY(SELECT st.idoeu FROM subtitles st "
                "WHERE st.titlekey LIKE titlekey(:titre))))"));
            // One parameter serves both places in the condition, the main title and the
            // alternative titles.
            Sender->AddParam(QStringLiteral("titre"), SearchPattern(title));
        }
    }

    // 4. The other criteria, in the order of the rows.
    struct Simple {
        const char *row;
        const char *condition;
        const char *param;
        bool pattern;
    };
    // The last value tells how the text is bound. With true it goes through SearchPattern for
    // ILIKE; with false it goes as typed, either for an exact comparison or for ~*, which reads it
    // as a regular expression without regard to case.
    const Simple simple[] = {
        {"ESearchCode", "o.idoeu IN (SELECT idoeu FROM codesoeuvres WHERE /* codetype=:codetype AND */ code ILIKE :code)",
         "code", true},
        {"ESearchCotage", "o.cotage ILIKE :cotage", "cotage", true},
        {"ESearchIdImport", "o.idimport=:idimport", "idimport", false},
        {"ESearchFilm", "o.contrattiredufilm ~* :titrefilm", "titrefilm", false},
        {"ESearchAlbum", "o.fromalbum ~* :nomalbum", "nomalbum", false},
        {"ESearchInterprete", "o.interprete ~* :interprete", "interprete", false},
    };
    for (const Simple &s : simple) {
        const QString v = Text(QString::fromLatin1(s.row));
        if (v.isEmpty())
            continue;
        Sender->AddWhere(QString::fromLatin1(s.condition));
        Sender->AddParam(QString::fromLatin1(s.param), s.pattern ? SearchPattern(v) : v);
    }
    // Text only tells whether a group is chosen; the parameter takes the lookup's own value, so
    // the key keeps its type. The company, tag and highlight criteria do the same.
    if (!Text(QStringLiteral("ESearchGroup")).isEmpty()) {
        Sender->AddWhere(QStringLiteral("o.idoeu in (SELECT idoeu FROM oegroupes WHERE idgroupe=:idgr)"));
        Sender->AddParam(QStringLiteral("idgr"), vgFilters->value(QStringLiteral("ESearchGroup")));
    }
    if (!Text(QStringLiteral("ESearchCompany")).isEmpty()) {
        Sender->AddWhere(QStringLiteral("o.idsociete=:idsoc"));
        Sender->AddParam(QStringLiteral("idsoc"), vgFilters->value(QStringLiteral("ESearchCompany")));
    }
    if (const QString notes = Text(QStringLiteral("ESearchNotes")); !notes.isEmpty()) {
        // The notes are searched as a case-insensitive regular expression, found anywhere in the
        // text, so no wildcard is added.
        Sender->AddWhere(QStringLiteral("o.observations ~* :obs"));
        Sender->AddParam(QStringLiteral("obs"), notes);
    }
    if (const QString actor = Text(QStringLiteral("ESearchActor")); !actor.isEmpty()) {
        Sender->AddWhere(QStringLiteral(
            "o.idoeu in (SELECT idoeu FROM copyrightad ca JOIN ad a ON a.idad=ca.idad WHERE a.nom ILIKE :nomad)"));
        Sender->AddParam(QStringLiteral("nomad"), SearchPattern(actor));
    }
    // Read as a bool and not through Text, where an unticked box would give the non-empty text
    // "false". Titles count as equal regardless of case and outer spaces, and a work is never its
    // own duplicate.
    if (vgFilters->value(QStringLiteral("ESearchDuplicates")).toBool())
        Sender->AddWhere(QStringLiteral("o.idoeu IN (SELECT a.idoeu FROM oeu a JOIN oeu b ON "
                                        "UPPER(TRIM(a.titrelong))=UPPER(TRIM(b.titrelong)) WHERE a.idoeu<>b.idoeu)"));
    // The first problem has the number 0, whose text "0" is not empty, so it is told apart from no
    // choice at all.
    if (const QString problem = Text(QStringLiteral("ESearchProblem")); !problem.isEmpty())
        AddProblem(Sender, problem.toInt());
    if (!Text(QStringLiteral("ESearchTag")).isEmpty()) {
        // Keeps the works linked to the chosen tag in taglinks.
        Sender->AddWhere(QStringLiteral("o.idoeu IN (select idoeu from taglinks WHERE idtag=:idtag)"));
        Sender->AddParam(QStringLiteral("idtag"), vgFilters->value(QStringLiteral("ESearchTag")));
    }

    // 5. Rows of the highlighted group; -1 marks none once the statement holds the join.
    if (!Text(QStringLiteral("ESearchHighlightGroup")).isEmpty())
        Sender->AddParam(QStringLiteral("hl1idgr"), vgFilters->value(QStringLiteral("ESearchHighlightGroup")));
    else if (Sender->qList->paramNames().contains(QStringLiteral("hl1idgr"), Qt::CaseInsensitive))
        Sender->AddParam(QStringLiteral("hl1idgr"), -1);
}

} // namespace kest::listviews
