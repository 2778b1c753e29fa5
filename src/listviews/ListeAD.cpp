/*
 * Runs a searchable list window of rights holders (table ad), with a menu and navigator that edit,
 * add, delete, duplicate, merge, group and report on them. The constructor builds widgets and
 * actions from two static tables, then FormCreate fills the criteria grid and reads the active
 * template's name. A search goes through aRefreshExecute, which resolves the template and lets the
 * list frame call back into BuildActorsSearch for the conditions. Actions take the focused key or
 * the selected ids from the frame, and several of them share the query q2, so each must be done
 * with it before another begins. The weighted profitability and balance reports open their query
 * first, build a report over its rows, show it and then close the query.
 */
#include "listviews/ListeAD.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/LangConsts.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "core/Utils_UI.h"
#include "groups/Atelier2.h"
#include "groups/CalculDeRentabilite.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "listviews/ListTemplatesEditor.h"
#include "listviews/dbActors.h"
#include "listviews/frameSmartList.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/WindowPlace.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/VerticalGrid.h"
#include "platform/ui/WaitCursor.h"
#include "records/FicheAD.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace kest::listviews {

using kest::db::PgQuery;
using kest::ui::Dialogs;
using kest::ui::VerticalGrid;

namespace {

// Messages of a check of IPI codes and of an export with a closing message, which
// the list does not have; declared so that the translation pass follows them too.
kest::core::ResourceString Err_InvalidIPIcode("@listead.Err_InvalidIPIcode", "Code IPI invalide : %s");
kest::core::ResourceString Msg_ExportCompleted("@listead.Msg_ExportCompleted", "Export terminé");

// Serves both as the window's object name and as the registry sub-key for its place and active
// template. Changing it would leave the settings users have already saved unread.
const QString kFormName = QStringLiteral("FListeAD");

// Looks a text up under the "@listead." prefix, with the French wording passed along as the
// default. That wording is read as UTF-8 because of its accents, while the key name is plain
// Latin-1.
QString laText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@listead.") + QLatin1String(name), QString::fromUtf8(french));
}

// The same idea as laText, but for a property of a form component, so the key is made of the form,
// the component and the property, for instance FListeAD, aModifier, Caption.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("FListeAD"), component, property, QString::fromUtf8(french));
}

// Fetches the shared connection from the data module at each call. DM must therefore exist before
// the window is constructed, because the constructor creates its queries on this connection.
kest::db::PgConnection *connection()
{
    return kest::core::DM->PgConnection1;
}

// Ties an action's member to its object name and default caption. The pointer to member lets one
// loop create the actions and another caption them, without naming each one twice.
struct ActionDef {
    QAction *TFListeAD::*member;
    const char *name;
    const char *caption;
};

// The constructor creates actions only from this table, and then connects them by member. A new
// action needs an entry here before it can be connected. The order of entries has no effect on the
// menus, which are assembled by hand.
const ActionDef kActions[] = {
    {&TFListeAD::aModifier, "aModifier", "&Modifier un ayant droit"},
    {&TFListeAD::aAjouter, "aAjouter", "&Créer un ayant droit"},
    {&TFListeAD::aSupprimer, "aSupprimer", "Supprimer les ayants droit sélectionnés"},
    {&TFListeAD::aCloneAD, "aCloneAD", "Dupliquer l'ayant droit"},
    {&TFListeAD::aMergeAD, "aMergeAD", "Fusionner deux ayants droit"},
    {&TFListeAD::aCreerGroupe, "aCreerGroupe", "Créer un groupe d'oeuvres"},
    {&TFListeAD::aCreerGroupeCopyright, "aCreerGroupeCopyright", "Créer un groupe d'oeuvres (copyright seulement)"},
    {&TFListeAD::aCreerGroupeCopyrightEditeur, "aCreerGroupeCopyrightEditeur", "Créer un groupe d'oeuvres (Éditeur)"},
    {&TFListeAD::aCreerGroupeCopyrightSousEditeur, "aCreerGroupeCopyrightSousEditeur",
     "Créer un groupe d'oeuvres (Sous-éditeur)"},
    {&TFListeAD::aCreerGroupeCopyrightAdministrateur, "aCreerGroupeCopyrightAdministrateur",
     "Créer un groupe d'oeuvres (Administrateur)"},
    {&TFListeAD::aCalculRentabiliteNette, "aCalculRentabiliteNette", "Calcul de rentabilité nette"},
    {&TFListeAD::aCalculRentabilitePonderee, "aCalculRentabilitePonderee", "Calcul de rentabilité pondérée"},
    {&TFListeAD::aEtatSoldes, "aEtatSoldes", "État des soldes"},
    {&TFListeAD::aEditListTemplates, "aEditListTemplates", "Edit list templates"},
    {&TFListeAD::aRefresh, "aRefresh", "Actualiser"},
};

// Describes one criterion of the search grid. The name is also the key by which Text reads the
// value and by which the caption is translated, so the three uses must keep the same spelling.
struct SearchRow {
    const char *name;
    const char *caption;
    kest::ui::EditorKind kind;
    int tag;
};

// The tag is copied to the grid row. ESearchCodeIPI, one of the rows tagged 1, is the row whose
// visibility tells IsAdvancedSearch which mode is on.
const SearchRow kSearchRows[] = {
    {"ESearchNomAD", "Nom de l'acteur", kest::ui::EditorKind::Text, 0},
    {"ESearchCodeCle", "Code préféré contient", kest::ui::EditorKind::Text, 0},
    {"ESearchCodeIPI", "Code IPI contient", kest::ui::EditorKind::Text, 1},
    {"ESearchProblems", "Problèmes", kest::ui::EditorKind::Lookup, 1},
    {"ESearchRoleType", "Role type", kest::ui::EditorKind::Lookup, 1},
};

} // namespace

// Builds in a fixed order: queries, search group, list frame, actions, menus, then FormCreate and
// the texts. Each later step uses pointers set by the earlier ones.
TFListeAD::TFListeAD(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(kFormName);
    // Closing the window also deletes it, so a pointer kept elsewhere becomes invalid once the
    // user closes the list.
    setAttribute(Qt::WA_DeleteOnClose);
    // These four queries have no Qt parent here and are deleted by hand in the destructor. q2 is
    // the general working query, while the other three belong to the reports.
    q2 = new PgQuery(connection());
    qrent = new PgQuery(connection());
    qEtatComptes1 = new PgQuery(connection());
    qECCreditsEx = new PgQuery(connection());

    // ---- search grid
    const TListSearchGroup search = BuildListSearchGroup(
        QStringLiteral("lgSearchAD"), [this] { aRefreshExecute(); }, [this] { lAdvancedSearchClick(); },
        [this] { LSimpleSearchClick(); });
    // The group's widgets come from a helper shared in form with its three callbacks: search, show
    // the advanced rows, show the simple rows. The pointers are kept because later methods fill
    // the grid and toggle the two links.
    vgSearch = search.vgSearch;
    bSearch = search.bSearch;
    lAdvancedSearch = search.lAdvancedSearch;
    LSimpleSearch = search.LSimpleSearch;

    // Created without a parent; adding it to the window's layout below makes the window its
    // parent. The stretch of 1 gives the list the height that the search group does not take.
    frmSmartList1 = new TfrmSmartList;
    frmSmartList1->setObjectName(QStringLiteral("frmSmartList1"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(search.group);
    layout->addWidget(frmSmartList1, 1);

    // ---- actions and the row menu
    for (const ActionDef &d : kActions) {
        auto *a = new QAction(this);
        a->setObjectName(QString::fromLatin1(d.name));
        // Writes the new action into the member named by the table entry, which is what makes
        // aModifier and the others valid for the connections below.
        this->*d.member = a;
    }
    connect(aModifier, &QAction::triggered, this, [this] { aModifierExecute(); });
    connect(aAjouter, &QAction::triggered, this, [this] { aAjouterExecute(); });
    connect(aSupprimer, &QAction::triggered, this, [this] { aSupprimerExecute(); });
    connect(aCloneAD, &QAction::triggered, this, [this] { aCloneADExecute(); });
    connect(aMergeAD, &QAction::triggered, this, [this] { aMergeADExecute(); });
    // The position in this list is the kind passed to CreerGroupe and on to GroupCondition. Index
    // 2, aCreerGroupeCopyrightEditeur, must thus match case 2 there, which adds ROLE=E. Reordering
    // one without the other would create groups with the wrong role.
    const QList<QAction *> groupActions{aCreerGroupe, aCreerGroupeCopyright, aCreerGroupeCopyrightEditeur,
                                        aCreerGroupeCopyrightSousEditeur, aCreerGroupeCopyrightAdministrateur};
    // The index is captured by value, so each action keeps its own kind after the loop has moved
    // on.
    for (int kind = 0; kind < groupActions.size(); ++kind)
        connect(groupActions[kind], &QAction::triggered, this, [this, kind] { CreerGroupe(kind); });
    connect(aCalculRentabiliteNette, &QAction::triggered, this, [this] { aCalculRentabiliteNetteExecute(); });
    connect(aCalculRentabilitePonderee, &QAction::triggered, this, [this] { aCalculRentabilitePondereeExecute(); });
    connect(aEtatSoldes, &QAction::triggered, this, [this] { aEtatSoldesExecute(); });
    connect(aEditListTemplates, &QAction::triggered, this, [this] { aEditListTemplatesExecute(); });
    connect(aRefresh, &QAction::triggered, this, [this] { aRefreshExecute(); });

    pmContextMenu = new QMenu(this);
    pmContextMenu->setObjectName(QStringLiteral("pmContextMenu"));
    pmContextMenu->addAction(aCloneAD);
    pmContextMenu->addAction(aMergeAD);
    // The three sub-menus get an empty title here and their real one in
    // plsController1LanguageChanged, so that the wording is written in one place.
    barGroupes = pmContextMenu->addMenu(QString());
    barGroupes->setObjectName(QStringLiteral("barGroupes"));
    for (QAction *a : groupActions)
        barGroupes->addAction(a);
    barRapports = pmContextMenu->addMenu(QString());
    barRapports->setObjectName(QStringLiteral("barRapports"));
    barRapports->addAction(aCalculRentabiliteNette);
    barRapports->addAction(aCalculRentabilitePonderee);
    barRapports->addSeparator();
    barRapports->addAction(aEtatSoldes);
    pmContextMenu->addSeparator();
    barListTemplates = pmContextMenu->addMenu(QString());
    barListTemplates->setObjectName(QStringLiteral("barListTemplates"));
    // One connection on the menu serves the template items, whose number changes each time the
    // menu is filled. aEditListTemplates is left out because it has its own connection, and its
    // caption would otherwise be taken for a template name.
    connect(barListTemplates, &QMenu::triggered, this, [this](QAction *item) {
        if (item != aEditListTemplates)
            TemplateClick(item);
    });

    // FormCreate has to come first: the language step asks the grid for rows that BuildSearchRows
    // adds there. The same step is then registered so that a change of language can run it again.
    FormCreate();
    plsController1LanguageChanged();
    kest::l10n::registerRetranslate(this, [this] { plsController1LanguageChanged(); });
}

// The frame is deleted by hand and first, because its callbacks capture this window and use q2.
// Left to the QWidget destructor, it would outlive the queries and the window's own members.
// Deleting a child takes it out of its parent, so it is not deleted twice.
TFListeAD::~TFListeAD()
{
    delete frmSmartList1;
    frmSmartList1 = nullptr;
    delete q2;
    delete qrent;
    delete qECCreditsEx;
    delete qEtatComptes1;
}

// Adds the criteria inside one beginUpdate and endUpdate pair, so the grid is told about the whole
// set at once. It is called once; a later change of language alters captions on the existing rows.
void TFListeAD::BuildSearchRows()
{
    vgSearch->beginUpdate();
    for (const SearchRow &s : kSearchRows) {
        VerticalGrid::Row row;
        row.name = QString::fromLatin1(s.name);
        row.caption = laText(s.name, s.caption);
        row.edit.kind = s.kind;
        row.tag = s.tag;
        if (row.name == QLatin1String("ESearchNomAD"))
            row.hint = laText("Hint_ESearchNomAD",
                              "* = joker : une étoile remplace n'importe quelle suite de caractères");
        // The integers are the stored values and the texts are what the user sees. Text turns them
        // into "0", "1" and "2", the strings BuildActorsSearch compares with, so both places must
        // change together.
        if (row.name == QLatin1String("ESearchProblems"))
            row.edit.lookup = kest::ui::LookupList::fromItems(
                {{0, laText("Problem_Unused", "Acteurs non utilisés")},
                 {1, laText("Problem_DuplicateIPI", "Acteurs en doublons de codes IPI")},
                 {2, laText("Problem_DuplicateName", "Acteurs en doublons de nom")}});
        // The letter is bound as is to the roletype parameter and compared with roles.type, so
        // these values must stay those of the table, whatever the language of the labels.
        if (row.name == QLatin1String("ESearchRoleType"))
            row.edit.lookup = kest::ui::LookupList::fromItems(
                {{QStringLiteral("A"), laText("RoleType_A", "Auteur/Compositeur")},
                 {QStringLiteral("E"), laText("RoleType_E", "Éditeur")},
                 {QStringLiteral("S"), laText("RoleType_S", "Spécial")}});
        vgSearch->addRow(row);
    }
    vgSearch->endUpdate();
}

// The part of the set-up that needs the frame and the grid to exist. It wires the frame's
// callbacks, fills the criteria, starts in simple mode and reads the active template. No search
// runs here, so the list stays unbuilt until aRefreshExecute.
void TFListeAD::FormCreate()
{
    kest::core::StyleSmartListFrame(frmSmartList1);
    frmSmartList1->SetCBNavButtons(
        [this](TfrmSmartList *, int button, bool &done) { NavButtonClick(button, done); });
    // The caption is given as a function, so it can be asked for in the current language. The
    // returned index is kept because NavButtonClick recognises the button by it.
    NavBtn_Duplicate = frmSmartList1->AddNavButton([] { return laText("hint_cloneactor", "Dupliquer cet acteur"); }, 46);
    // A right-click on a data cell shows the window's menu; every other press stays
    // the frame's.
    connect(frmSmartList1->vList, &kest::ui::DataGrid::cellContextMenuRequested, this,
            [this](int, const QString &, const QPoint &pos) { vListMouseDown(pos); });
    BuildSearchRows();
    // Must follow BuildSearchRows, since there would be no rows to hide before it.
    LSimpleSearchClick();
    // Reads the value that closeEvent writes at the same path. A user without a saved value gets
    // "default"; a saved name that can no longer be used is dealt with in aRefreshExecute.
    Template = kest::core::ReadUserConfigString(kFormName + QStringLiteral("\\ActiveTemplate"));
    if (Template.isEmpty())
        Template = QStringLiteral("default");
}

// Sets the texts again from the same two tables used at construction, and can run any number of
// times. It needs the menus, the links and the criteria rows to exist already.
void TFListeAD::plsController1LanguageChanged()
{
    setWindowTitle(ft(QStringLiteral("FListeAD"), QStringLiteral("Caption"), "Liste des acteurs"));
    for (const ActionDef &d : kActions)
        (this->*d.member)->setText(ft(QString::fromLatin1(d.name), QStringLiteral("Caption"), d.caption));
    barGroupes->setTitle(ft(QStringLiteral("barGroupes"), QStringLiteral("Caption"), "Créer un groupe d'œuvres"));
    barRapports->setTitle(ft(QStringLiteral("barRapports"), QStringLiteral("Caption"), "&Rapports"));
    barListTemplates->setTitle(ft(QStringLiteral("barListTemplates"), QStringLiteral("Caption"), "List templates"));
    bSearch->setText(laText("Caption_bSearch", "Rechercher"));
    // The anchor makes the label show its text as a clickable link; the words inside come from the
    // translation, so the markup stays out of the translated string.
    lAdvancedSearch->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(laText("Caption_Advanced", "Advanced search")));
    LSimpleSearch->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(laText("Caption_Simple", "Simple search")));
    for (const SearchRow &s : kSearchRows) {
        const QString name = QString::fromLatin1(s.name);
        // The row's present hint is read and handed back with the new caption, so that changing
        // the caption does not drop the hint on ESearchNomAD.
        vgSearch->setRowCaption(name, laText(s.name, s.caption), vgSearch->row(name).hint);
    }
    frmSmartList1->plsController1LanguageChanged();
}

// Qt sends this event at each showing, also when a hidden window comes back. The flag limits the
// restore to the first one; otherwise a later showing would undo a move or resize made by the
// user.
void TFListeAD::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    kest::ui::restoreChildPlace(this, kest::core::RegistryPrefix + QLatin1Char('\\') + kFormName);
}

// Saves the active template and the window's place, then lets the close go on. A failure to write
// is shown to the user but does not keep the window open.
void TFListeAD::closeEvent(QCloseEvent *event)
{
    try {
        kest::core::WriteUserConfigString(kFormName + QStringLiteral("\\ActiveTemplate"), Template);
        // Inside an MDI area it is the sub-window that has the place on screen; this widget's own
        // position is relative to it and would hardly change when the user drags the window.
        // Outside an MDI area the widget itself is measured.
        const QWidget *w = parentWidget() && parentWidget()->inherits("QMdiSubWindow") ? parentWidget() : this;
        kest::registry::RegistryKey key(kest::core::RegistryPrefix + QLatin1Char('\\') + kFormName, true);
        key.writeInteger(QStringLiteral("Left"), w->x());
        key.writeInteger(QStringLiteral("Top"), w->y());
        key.writeInteger(QStringLiteral("Width"), w->width());
        key.writeInteger(QStringLiteral("Height"), w->height());
        key.flush();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------- search

bool TFListeAD::IsAdvancedSearch() const
{
    // One row stands for the whole mode: ESearchCodeIPI is an advanced criterion, so its
    // visibility follows the two link handlers. Renaming that row would break this test.
    return vgSearch->isRowVisible(QStringLiteral("ESearchCodeIPI"));
}

// Shows the full set of criteria and swaps the links, so that the one left visible is the way back
// to the other mode.
void TFListeAD::lAdvancedSearchClick()
{
    kest::ShowAllRows(vgSearch);
    lAdvancedSearch->hide();
    LSimpleSearch->show();
}

// The reverse of lAdvancedSearchClick. It changes visibility and clears no value here, and
// BuildActorsSearch reads the criteria without asking whether their rows are visible.
void TFListeAD::LSimpleSearchClick()
{
    kest::HideRowsOfKind(vgSearch);
    lAdvancedSearch->show();
    LSimpleSearch->hide();
}

// Turns typed text into an ILIKE pattern that is open at the end, and with around also at the
// start. "Mart*n" without around becomes "Mart*n%" and then "Mart%n%". "*son" with around becomes
// "%*son%", "%%son%" and then "%son%". Stars are replaced before doubled signs are merged, as a
// star next to an added sign creates such a pair. Callers leave out empty values, which would give
// a bare "%".
QString TFListeAD::SearchPattern(const QString &value, bool around)
{
    QString s = (around ? QStringLiteral("%") : QString()) + value + QLatin1Char('%');
    s.replace(QLatin1Char('*'), QLatin1Char('%'));
    s.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return s;
}

// Reads a criterion as text, with an unset or null value as an empty string, which callers take to
// mean no condition. The lookup value 0 becomes "0", not an empty string, so the first quality
// check still counts as chosen.
QString TFListeAD::Text(const QString &row) const
{
    const QVariant v = vgSearch->value(row);
    if (!v.isValid() || v.isNull())
        return {};
    return v.toString();
}

// Called by SetupList while the list statement is being put together. Each filled criterion adds
// its condition and its parameter, and an empty one adds nothing. Typed values travel as named
// parameters, never as part of the SQL text.
void TFListeAD::BuildActorsSearch(TfrmSmartList *Sender)
{
    // Every build, whichever control starts it, begins without the joins.
    TSmartListHelper_Acteurs::Reset();
    if (const QString name = Text(QStringLiteral("ESearchNomAD")); !name.isEmpty()) {
        // The condition below uses the alias ann, so the directory table has to be joined before
        // the statement can run.
        TSmartListHelper_Acteurs::AddAnnuaire(Sender, true);
        Sender->AddWhere(QStringLiteral("(a.nom ILIKE :nomad OR a.pseudo ILIKE :nomad OR ann.lastname ILIKE :nomad "
                                        "OR ann.firstname ILIKE :nomad)"));
        // Names match from their start, unlike the codes below. "dup" becomes "dup%"; a user who
        // wants it anywhere types "*dup", which becomes "%dup%".
        Sender->AddParam(QStringLiteral("nomad"), SearchPattern(name, false));
    }
    if (const QString code = Text(QStringLiteral("ESearchCodeCle")); !code.isEmpty()) {
        // A sub-select rather than a join: a holder with several matching codes still appears once
        // in the list.
        Sender->AddWhere(QStringLiteral("a.idad IN (SELECT idad FROM codesad WHERE code ILIKE :codecle)"));
        Sender->AddParam(QStringLiteral("codecle"), SearchPattern(code, true));
    }
    if (const QString ipi = Text(QStringLiteral("ESearchCodeIPI")); !ipi.isEmpty()) {
        Sender->AddWhere(
            QStringLiteral("a.idad IN (SELECT idad FROM codesad WHERE codetype='IPI' AND code ILIKE :codeipi)"));
        Sender->AddParam(QStringLiteral("codeipi"), SearchPattern(ipi, true));
    }
    if (const QString role = Text(QStringLiteral("ESearchRoleType")); !role.isEmpty()) {
        Sender->AddWith(QStringLiteral("filterbyroletype AS (SELECT DISTINCT idad FROM copyrightad ca "
                                       "JOIN roles r ON ca.role=r.role AND r.type=:roletype)"));
        Sender->AddJoin(QStringLiteral("JOIN filterbyroletype fbrt ON fbrt.idad=a.idad"), false);
        Sender->AddParam(QStringLiteral("roletype"), role);
    }
    // Holds "0", "1" or "2" from the lookup. With nothing chosen it is empty, matches no branch
    // and adds no condition.
    const QString problem = Text(QStringLiteral("ESearchProblems"));
    if (problem == QLatin1String("0")) {
        // An accounting history (balances, payments, credits, invoices) is a use too.
        Sender->AddWhere(QStringLiteral(
            "(COALESCE(a.isgroupead,FALSE)=FALSE AND a.specialsplit=0"
            " AND a.idad NOT IN (SELECT idad FROM copyrightad WHERE idad IS NOT NULL)"
            " AND a.idad NOT IN (SELECT idactor FROM agreementsactors WHERE idactor IS NOT NULL)"
            " AND a.idad NOT IN (SELECT idadmembre FROM groupesadlink WHERE idadmembre IS NOT NULL)"
            " AND a.idad NOT IN (SELECT idad FROM royaltiesad WHERE idad IS NOT NULL)"
            " AND a.idad NOT IN (SELECT idaddeceased FROM deceasedadlinks WHERE idaddeceased IS NOT NULL)"
            " AND a.idad NOT IN (SELECT idad FROM soldes WHERE idad IS NOT NULL)"
            " AND a.idad NOT IN (SELECT idad FROM payments WHERE idad IS NOT NULL)"
            " AND a.idad NOT IN (SELECT idad FROM reglements WHERE idad IS NOT NULL)"
            " AND a.idad NOT IN (SELECT idad FROM creditsex WHERE idad IS NOT NULL)"
            " AND a.idad NOT IN (SELECT idad FROM bmdocs WHERE idad IS NOT NULL))"));
    } else if (problem == QLatin1String("1")) {
        // Compares the codes after clean_ipi has been applied to both sides, so that two spellings
        // of one code can meet. Requiring different idad values leaves out a holder that merely
        // has the same code twice. The join works in both directions, so both holders of a pair
        // are listed.
        Sender->AddWhere(QStringLiteral(
            "a.idad IN (SELECT c1.idad FROM codesad c1 JOIN codesad c2 ON c2.codetype='IPI'"
            " AND clean_ipi(c2.code)=clean_ipi(c1.code) AND c2.idad<>c1.idad AND c2.idcodead<>c1.idcodead"
            " WHERE c1.codetype='IPI')"));
    } else if (problem == QLatin1String("2")) {
        // Names are compared without outer spaces or case, so " Dupont" and "DUPONT" count as
        // duplicates and both are listed.
        Sender->AddWhere(QStringLiteral(
            "a.idad IN (SELECT a1.idad FROM ad a1 JOIN ad a2 ON UPPER(TRIM(a2.nom))=UPPER(TRIM(a1.nom))"
            " AND a2.idad<>a1.idad)"));
    }
}

// Finds a template's id among those of table ad. The one caller here treats 0 as not found. It
// runs on q2, so no other use of q2 may be in progress.
int TFListeAD::TemplateId(const QString &name)
{
    return ListTemplateId(*q2, name, QStringLiteral("ad"));
}

// The one path that builds the list, used by the search button, the navigator, the template menu
// and the methods that change data. It returns false when the list was not built, including after
// an error, which is shown here rather than thrown to the caller.
bool TFListeAD::aRefreshExecute()
{
    try {
        kest::ui::WaitCursor wait;
        // The focused key is noted before the list is rebuilt, since the rebuild loses the
        // position. With no list yet, or an empty one, there is nothing to remember.
        std::optional<int> focused;
        if (frmSmartList1->qList->isActive() && frmSmartList1->qList->recordCount() > 0)
            focused = frmSmartList1->GetSelectedPrimaryKey();
        const ResolvedListTemplate t = ResolveListTemplate(
            *q2, Template, QStringLiteral("ad"), QStringLiteral("ad"),
            {QStringLiteral("idad"), QStringLiteral("nomad"), QStringLiteral("codecle"), QStringLiteral("pseudo"),
             QStringLiteral("codeipi"), QStringLiteral("created")});
        // When the wanted template could not be used, the window takes the name of the one that
        // was. The template menu and the value saved on closing then agree with what the list
        // shows.
        if (t.fellBack)
            Template = QStringLiteral("default");
        const int id = t.id;
        TSmartListHelper_Acteurs::Reset();
        // Hands the frame the template, the table description with its alias a, and the callbacks
        // that complete the statement and the columns. The conditions in BuildActorsSearch rely on
        // that alias.
        const bool built = frmSmartList1->SetupList(
            id, BuildActorsTable(), QStringLiteral("a"), kest::core::RegistryPrefix + QStringLiteral("\\ListActors"),
            &TSmartListHelper_Acteurs::AddFieldCallback, [this](TfrmSmartList *s) { BuildActorsSearch(s); },
            [this](TfrmSmartList *, int button, bool &done) { NavButtonClick(button, done); },
            &TSmartListHelper_Acteurs::SetupColumnCallback, {}, ActorsResourcePrefix(), {}, false);
        // Goes back to the same holder by key, not by row number, as the new result may be sorted
        // or filtered differently.
        if (built && focused)
            frmSmartList1->vList->locate(QStringLiteral("idad"), *focused);
        return built;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return false;
}

// ---------------------------------------------------------------- menu and navigator

void TFListeAD::vListMouseDown(const QPoint &globalPos, bool showMenu)
{
    // Filled again at each opening, so that templates created or renamed meanwhile appear.
    FillListTemplatesMenu(barListTemplates, *q2, QStringLiteral("ad"), Template, aEditListTemplates);
    const qsizetype selected = frmSmartList1->vList->selectedSourceRows().size();
    // With no row selected, all three actions are disabled. With one, editing and duplicating are
    // enabled; with two, merging takes their place. The other actions are not touched here and
    // test the selection themselves when run.
    aMergeAD->setEnabled(selected > 1);
    aModifier->setEnabled(selected == 1);
    aCloneAD->setEnabled(selected == 1);
    if (showMenu)
        pmContextMenu->popup(globalPos);
}

// The item's text is used as the template name, so items must be labelled with the name itself.
// The choice takes effect through the search that follows and is written to the user's settings
// when the window closes.
void TFListeAD::TemplateClick(QAction *item)
{
    if (!item)
        return;
    Template = item->text();
    aRefreshExecute();
}

// Sends the navigator's buttons to the same methods as the menu actions. Buttons added by
// AddNavButton are numbered from 16 on, so an index of 0 in NavBtn_Duplicate is reported as button
// 16.
void TFListeAD::NavButtonClick(int button, bool &done)
{
    using B = kest::ui::GridNavigator;
    // Set before the tests, so that even a button without a branch here is reported as handled.
    done = true;
    if (button == B::Insert)
        aAjouterExecute();
    else if (button == B::Delete)
        aSupprimerExecute();
    else if (button == B::Edit)
        aModifierExecute();
    else if (button == B::Refresh)
        aRefreshExecute();
    else if (button == 16 + NavBtn_Duplicate)
        aCloneADExecute();
}

void TFListeAD::aEditListTemplatesExecute()
{
    try {
        // The id is looked up at each call, because the active template may have been renamed or
        // deleted since the last search. Zero ends in a message instead of an editor without a
        // template.
        const int id = TemplateId(Template);
        if (!id) {
            Dialogs::message(Fmt(laText("Err_TemplateNotFound", "Template %s not found"), Template),
                             Dialogs::Icon::Information, {}, this);
            return;
        }
        // The editor is given BuildActorsTable, the same description that aRefreshExecute passes
        // to the list, so the fields offered for a template are those the list knows. Its title is
        // a function, so that it can follow the language.
        auto *editor = new TFListTemplatesEditor(this, connection(), QStringLiteral("ad"),
                                                 [] { return laText("Str_TemplatesListName", "Acteurs"); },
                                                 QStringLiteral("ad"), QStringLiteral("dbactors"), &BuildActorsTable,
                                                 id, true);
        kest::core::ShowMdiChild(editor);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// ---------------------------------------------------------------- rights holders

void TFListeAD::aModifierExecute()
{
    try {
        if (!frmSmartList1->qList->isActive())
            return;
        if (const std::optional<int> id = frmSmartList1->GetSelectedPrimaryKey())
            kest::records::TFSaisieAD::Create(nullptr, *id);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// Opens the record window with -1 instead of a holder's id, then appends a row to its dataset, so
// the user starts on an empty record. The list is not refreshed here.
void TFListeAD::aAjouterExecute()
{
    try {
        kest::records::TFSaisieAD *w = kest::records::TFSaisieAD::Create(nullptr, -1);
        w->qAd->append();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// Deletes the selected holders and their directory links, after a confirmation and a check for
// works that still use them. It returns true only once the deletion is committed. Refusals before
// the transaction return early without a new search, as nothing has changed.
bool TFListeAD::aSupprimerExecute()
{
    if (!frmSmartList1->qList->isActive())
        return false;
    // The selection reaches the statements as integers only.
    const std::optional<QList<int>> ids = ParseIdList(frmSmartList1->GetSelectionAsString());
    // Stops before the question is asked when the selection does not give a list of ids.
    if (!ids)
        return false;
    if (Dialogs::confirm(laText("Ask_DeleteThisShareholder", "Voulez-vous vraiment supprimer cet/ces ayant(s) droit ?\r\n"
                                              "Cette opération est irréversible."),
                         Dialogs::Buttons::YesCancel, QStringLiteral(" "), Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return false;
    bool deleted = false;
    try {
        // A holder still on works is named with them, not left to the server's
        // foreign-key message.
        const QString used = WorksUsingHolders(*ids);
        if (!used.isEmpty()) {
            Dialogs::message(Fmt(laText("Err_HolderInWorks", "Suppression impossible : des œuvres utilisent encore "
                                                             "cet/ces ayant(s) droit.\r\n%s"),
                                 used),
                             Dialogs::Icon::Warning, {}, this);
            return false;
        }
        kest::ui::WaitCursor wait;
        // Both deletions stand or fall together. If one throws, the guard goes out of scope
        // without a commit and rolls back before the handlers run, so q2 can be used again for the
        // search at the end.
        kest::db::DbTransaction tx(*connection());
        // Links go before holders, so that no link is left pointing to a deleted holder when the
        // second statement runs.
        q2->setSql(QStringLiteral("DELETE FROM liensacteursannuaire WHERE idacteur = ANY(:idad::INT[])"));
        // Builds a PostgreSQL array literal: the ids 3 and 8 become {3,8}, bound as one value and
        // cast to INT[] by the statement.
        q2->bind(QStringLiteral("idad"), QStringLiteral("{") + JoinIds(*ids) + QStringLiteral("}"));
        q2->execSql();
        q2->setSql(QStringLiteral("DELETE FROM ad WHERE idad IN (&idad); "));
        // A macro is placed in the SQL as text, unlike a bound value. This relies on the ids
        // having been parsed to integers above.
        q2->setMacro(QStringLiteral("idad"), JoinIds(*ids));
        q2->execSql();
        tx.commit();
        // Set right after the commit and before the lookup refresh: if the refresh fails, its
        // error is shown but the method still reports the deletion.
        deleted = true;
        kest::core::DM->RefreshLookupAD();
    } catch (const kest::db::DbError &e) {
        // 23503 is PostgreSQL's code for a foreign key violation: some other table still refers to
        // a holder. The user gets an explanation instead of the server's wording, and other
        // database errors are shown as they come.
        if (e.sqlstate() == u"23503")
            Dialogs::message(laText("Err_HolderStillUsed",
                                    "Suppression impossible : cet/ces ayant(s) droit sont encore utilisés (paiements, "
                                    "soldes, contrats, liens d'héritiers ou de groupes…). Rien n'a été supprimé."),
                             Dialogs::Icon::Warning, {}, this);
        else
            kest::core::ShowErrorBox(e, this);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    // Runs after a failure too, so that the list shows what is really in the database.
    aRefreshExecute();
    return deleted;
}

QString TFListeAD::WorksUsingHolders(const QList<int> &ids)
{
    q2->setSql(QStringLiteral(
        "SELECT a.nom, string_agg(DISTINCT o.titrelong, ', ' ORDER BY o.titrelong) AS works, count(DISTINCT o.idoeu) AS n"
        "  FROM ad a"
        "  JOIN (SELECT idad, idoeu FROM copyrightad UNION SELECT idad, idoeu FROM royaltiesad) u ON u.idad = a.idad"
        "  JOIN oeu o ON o.idoeu = u.idoeu"
        " WHERE a.idad = ANY(:idad::INT[])"
        " GROUP BY a.idad, a.nom ORDER BY a.nom"));
    q2->bind(QStringLiteral("idad"), QStringLiteral("{") + JoinIds(ids) + QStringLiteral("}"));
    q2->open();
    QStringList lines;
    for (; !q2->eof(); q2->next())
        lines << Fmt(laText("Msg_HolderWorks", "%s : %s"), q2->field(QStringLiteral("nom")).asString(),
                     q2->field(QStringLiteral("works")).asString());
    q2->close();
    return lines.join(QStringLiteral("\r\n"));
}

// Duplicates the focused holder and opens the copy. The result is empty when nothing was copied.
// Once the copy is committed its id is returned, even if a later step fails.
std::optional<int> TFListeAD::aCloneADExecute()
{
    if (!frmSmartList1->qList->isActive())
        return std::nullopt;
    const std::optional<int> id = frmSmartList1->GetSelectedPrimaryKey();
    if (!id)
        return std::nullopt;
    std::optional<int> copy;
    try {
        kest::ui::WaitCursor wait;
        kest::db::DbTransaction tx(*connection());
        // Copies the row as a whole without naming its columns: each #= hstore(...) replaces one
        // field of the record. A column added to ad later is thus copied with no change here, but
        // one that must be unique or start afresh needs its own replacement, as idad, created,
        // creator and codecle have.
        q2->setSql(QStringLiteral(
            "INSERT INTO ad SELECT (ad1).* FROM (   SELECT t #= hstore('idad', "
            "nextval(pg_get_serial_sequence('ad','idad'))::TEXT)            #= hstore('nom', nom || ' ('||:copy||')')"
            "            #= hstore('created', CURRENT_TIMESTAMP::TEXT)            #= hstore('creator', SESSION_USER)"
            "            #= hstore('codecle', NULL)   AS ad1   FROM ad t   WHERE idad = :idad) sub RETURNING idad "));
        // The type is stated because :copy stands only inside a concatenation, where no column
        // tells the server what type to expect.
        q2->bind(QStringLiteral("copy"), laText("Txt_Copy", "(copy)"), kest::db::pgtype::Text);
        q2->bind(QStringLiteral("idad"), *id);
        q2->open();
        // No row comes back when the holder has been deleted since the list was loaded.
        if (q2->recordCount() > 0)
            copy = q2->field(0).asInteger();
        q2->close();
        if (!copy)
            return std::nullopt; // deleted meanwhile: the guard rolls back
        // If the original is a group of holders, the copy receives the same members. Groups to
        // which the original itself belongs are not copied, as the filter is on idadgroupe. For a
        // holder without members this inserts nothing.
        q2->setSql(QStringLiteral("INSERT INTO groupesadlink(idadgroupe, idadmembre, idagreement) SELECT :idadnew, "
                                  "idadmembre, idagreement FROM groupesadlink WHERE idadgroupe=:idadold "));
        q2->bind(QStringLiteral("idadnew"), *copy);
        q2->bind(QStringLiteral("idadold"), *id);
        q2->execSql();
        tx.commit();
    } catch (const std::exception &e) {
        // The error may have come while q2 was open, and the next action shares that query, so it
        // is closed here.
        q2->close();
        kest::core::ShowErrorBox(e, this);
        return std::nullopt;
    }
    // Kept apart from the transaction's try block: the copy already exists, so a failure in the
    // refresh, the notice or the opening is shown without hiding the new id from the caller.
    try {
        kest::core::DM->RefreshLookupAD();
        // The notice window may be absent, in which case this step is simply left out.
        if (kest::core::DM->Alert)
            kest::core::DM->Alert->show(laText("title_cloneactor", "Duplication d'ayant droit"),
                                        laText("Msg_ActorDuplicated", "L'acteur a été dupliqué, actualisez la liste pour le voir"));
        kest::records::TFSaisieAD::Create(nullptr, *copy);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return copy;
}

// Checks the selection, leaves the merge itself to AskMergeActors and searches again once it
// reports success, since the merged rows have changed. It returns false when refused or after an
// error.
bool TFListeAD::aMergeADExecute()
{
    try {
        const QString selection = frmSmartList1->qList->isActive() ? frmSmartList1->GetSelectionAsString() : QString();
        const std::optional<QList<int>> ids = ParseIdList(selection);
        // An inactive list gives an empty selection, which ends at this same message, so the
        // action can be started before any search.
        if (!ids || ids->size() < 2) {
            Dialogs::message(laText("Err_YouMustSelectTwoShareholders", "Vous devez sélectionner exactement 2 ayants droit "
                                                          "(avec Ctrl + clic)"),
                             Dialogs::Icon::Information, {}, this);
            return false;
        }
        if (!AskMergeActors(JoinIds(*ids)))
            return false;
        aRefreshExecute();
        return true;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return false;
}

// Builds the condition text for a dynamic group. Kind 2 with the selection 12,15 gives
// IDADCOPYRIGHT=12,15&ROLE=E. Kind 0 filters on IDAD without a role, and kind 1 on IDADCOPYRIGHT
// without a role. A kind outside 0 to 4 gives an empty text.
QString TFListeAD::GroupCondition(int kind, const QString &selection)
{
    switch (kind) {
    case 0: return QStringLiteral("IDAD=") + selection;
    case 1: return QStringLiteral("IDADCOPYRIGHT=") + selection;
    case 2: return QStringLiteral("IDADCOPYRIGHT=") + selection + QStringLiteral("&ROLE=E");
    case 3: return QStringLiteral("IDADCOPYRIGHT=") + selection + QStringLiteral("&ROLE=SE");
    case 4: return QStringLiteral("IDADCOPYRIGHT=") + selection + QStringLiteral("&ROLE=ADM");
    default: return {};
    }
}

// Creates a group of works from the selected holders, offers to open it and returns its id. The
// answer to the question does not affect the result: declining leaves the group in place.
std::optional<int> TFListeAD::CreerGroupe(int kind)
{
    try {
        if (!frmSmartList1->qList->isActive())
            return std::nullopt;
        const std::optional<QList<int>> ids = ParseIdList(frmSmartList1->GetSelectionAsString());
        // Two readings of the selection are needed: all selected ids go into the group's
        // condition, while the focused holder alone gives the group its name.
        const std::optional<int> focused = frmSmartList1->GetSelectedPrimaryKey();
        if (!ids || !focused)
            return std::nullopt;
        // A query of its own, so q2 is not involved.
        PgQuery q(connection());
        q.setSql(QStringLiteral("SELECT nom FROM ad WHERE idad=:idad"));
        q.bind(QStringLiteral("idad"), *focused);
        q.open();
        QString name = q.recordCount() > 0 ? q.field(0).asString() : QString();
        q.close();
        // Marks a group made from several holders. With Dupont focused and two rows selected, the
        // name is "Dupont++".
        if (ids->size() > 1)
            name += QStringLiteral("++");
        // Filled in by CreerGroupeDynamique through a reference. The returned text is the name of
        // the created group, which is shown in the title of the question together with this id.
        int idgroupe = -1;
        const QString created =
            kest::core::DM->CreerGroupeDynamique(name, 4, GroupCondition(kind, JoinIds(*ids)), idgroupe);
        // The shared question after a group is created.
        const QString openIt = LangText(QStringLiteral("@GlobalResourceStrings.Ask_OpenGroup"),
                                        QStringLiteral("Voulez-vous ouvrir sa fiche ?"));
        if (Dialogs::confirm(openIt, Dialogs::Buttons::YesNo,
                             Fmt(laText("Caption_GroupCreated", "Groupe %s créé ! (%d)"), created, idgroupe),
                             Dialogs::Icon::Question, this)
            == Dialogs::Answer::Yes)
            kest::core::ShowMdiChild(new kest::groups::TFAtelierCatalogue(nullptr, idgroupe));
        return idgroupe;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- reports

namespace {

using namespace kest::report;

// Makes a cell with fixed text, which may hold variables in square brackets such as [nomad].
// Positions are relative to the band, in the same unit as the page margins.
Cell textCell(const QString &name, double x, double y, double w, double h, const QString &t,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    Cell c;
    c.name = name;
    c.rect = QRectF(x, y, w, h);
    c.text = t;
    c.alignment = align;
    return c;
}

// Makes a cell whose content is computed by a function while the report is rendered. It is
// right-aligned unless told otherwise, as amounts are the common case, and an empty format leaves
// the value unformatted.
Cell valueCell(const QString &name, double x, double y, double w, double h, ValueFunction value,
               std::function<QString(const QVariant &)> format = {},
               Qt::Alignment align = Qt::AlignRight | Qt::AlignVCenter)
{
    Cell c = textCell(name, x, y, w, h, {}, align);
    c.value = std::move(value);
    c.format = std::move(format);
    return c;
}

bool isNullValue(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

// The percentage was already computed by the statement, so 50 is printed as 50 with two decimals
// and a sign, without multiplying by 100.
QString share(const QVariant &v)
{
    return isNullValue(v) ? QString() : kest::FormatFloat(QStringLiteral("0.00"), v.toDouble()) + QStringLiteral(" %");
}

QString amount(const QVariant &v)
{
    return isNullValue(v) ? QString() : kest::FormatFloat(QStringLiteral("0.00"), v.toDouble());
}

// Unlike amount, this has no test for null: a column total without any amounts is printed as zero
// rather than left blank.
QString euros(const QVariant &v)
{
    return kest::FormatFloat(QStringLiteral("### ##0.00 €"), v.toDouble());
}

// Takes the time once, so the date and time in a report belong to the same moment. The date is
// kept as a QDate and formatted by variableText when printed, while the time is stored as text and
// passes through unchanged.
void setDateVariables(Report &rep)
{
    const QDateTime now = QDateTime::currentDateTime();
    rep.setVariable(QStringLiteral("DATE"), now.date());
    rep.setVariable(QStringLiteral("Time"), kest::TimeToStr(now.time()));
    rep.variableText = [](const QVariant &v) {
        return v.typeId() == QMetaType::QDate ? kest::DateToStr(v.toDate()) : v.toString();
    };
}

// One row per work of the holder. qp adds up the shares of the author roles (ac) and of the holder
// (ad), and droits adds up the amounts paid for right types 1, 2 and 3. With 25 of 50 author
// shares and 200 paid, the part is 50 and the prorata 100. NULLIF turns a zero author share into a
// null result instead of a division error. The LEFT JOIN keeps works with no payments, whose
// amounts are null and print blank.
const char *const kRentSql =
    "WITH oeuvres AS (SELECT DISTINCT idoeu FROM copyrightad WHERE idad=:idad),\r\n"
    "qp AS (SELECT ca.idoeu,\r\n"
    "  SUM(CASE WHEN ca.role IN ('A','C','AC','CA','AR','AD') THEN ca.qpdepsacem ELSE 0 END) AS qpdepac,\r\n"
    "  SUM(CASE WHEN ca.role IN ('A','C','AC','CA','AR','AD') THEN ca.qpdrmsacem ELSE 0 END) AS qpdrmac,\r\n"
    "  SUM(CASE WHEN ca.role IN ('A','C','AC','CA','AR','AD') THEN ca.qpphonosacem ELSE 0 END) AS qpphoac,\r\n"
    "  SUM(CASE WHEN ca.idad=:idad THEN ca.qpdepsacem ELSE 0 END) AS qpdepad,\r\n"
    "  SUM(CASE WHEN ca.idad=:idad THEN ca.qpdrmsacem ELSE 0 END) AS qpdrmad,\r\n"
    "  SUM(CASE WHEN ca.idad=:idad THEN ca.qpphonosacem ELSE 0 END) AS qpphoad\r\n"
    "  FROM copyrightad ca JOIN oeuvres w ON w.idoeu=ca.idoeu GROUP BY ca.idoeu),\r\n"
    "droits AS (SELECT r.idoeu,\r\n"
    "  SUM(CASE WHEN r.idtypeofright=1 THEN r.amountpaid END) AS dep,\r\n"
    "  SUM(CASE WHEN r.idtypeofright=2 THEN r.amountpaid END) AS drm,\r\n"
    "  SUM(CASE WHEN r.idtypeofright=3 THEN r.amountpaid END) AS pho\r\n"
    "  FROM rights r JOIN oeuvres w ON w.idoeu=r.idoeu GROUP BY r.idoeu)\r\n"
    "SELECT o.idoeu, o.cocv, o.titrelong,\r\n"
    "  qp.qpdepac, qp.qpdepad, d.dep, ARRONDIS(qp.qpdepad*100/NULLIF(qp.qpdepac,0)) AS partdep,\r\n"
    "  ARRONDIS(d.dep*qp.qpdepad/NULLIF(qp.qpdepac,0)) AS proratadep,\r\n"
    "  qp.qpdrmac, qp.qpdrmad, d.drm, ARRONDIS(qp.qpdrmad*100/NULLIF(qp.qpdrmac,0)) AS partdrm,\r\n"
    "  ARRONDIS(d.drm*qp.qpdrmad/NULLIF(qp.qpdrmac,0)) AS proratadrm,\r\n"
    "  qp.qpphoac, qp.qpphoad, d.pho, ARRONDIS(qp.qpphoad*100/NULLIF(qp.qpphoac,0)) AS partpho,\r\n"
    "  ARRONDIS(d.pho*qp.qpphoad/NULLIF(qp.qpphoac,0)) AS proratapho\r\n"
    "FROM oeuvres w JOIN oeu o ON o.idoeu=w.idoeu JOIN qp ON qp.idoeu=w.idoeu\r\n"
    "LEFT JOIN droits d ON d.idoeu=w.idoeu\r\n"
    "ORDER BY o.titrelong, o.cocv";

// Keeps the latest balance of each holder with each company. The COALESCE makes an undated balance
// the oldest; without it, PostgreSQL would put nulls first in descending order and the undated one
// would win. RANK gives equal dates the same rank, so two balances closed on the same day both
// appear.
const char *const kEtatComptesSql =
    "SELECT a.nom, s.nom AS nomsoc, r.date_closingperiod, r.newbalance, r.idad, r.idsociete, r.currency\r\n"
    "FROM (SELECT so.*, RANK() OVER (PARTITION BY so.idad, so.idsociete\r\n"
    "        ORDER BY COALESCE(so.date_closingperiod,'1900-01-01') DESC) AS rk FROM soldes so) r\r\n"
    "JOIN ad a ON a.idad=r.idad\r\n"
    "LEFT JOIN societes s ON s.idsociete=r.idsociete\r\n"
    "WHERE r.rk=1\r\n"
    "ORDER BY s.nom, a.nom";

// A balance without company lists the credits without company.
const char *const kCreditsSql =
    "SELECT idsociete, datecredit, montant, libelle FROM creditsex\r\n"
    "WHERE idad=:idad AND idsociete IS NOT DISTINCT FROM :idsociete\r\n"
    "ORDER BY idsociete, datecredit";

} // namespace

// Lays out the weighted profitability report over qrent, which must already be open with kRentSql.
// The caller keeps it open until the report has been shown.
std::unique_ptr<Report> TFListeAD::BuildRentReport(const QString &name)
{
    auto rep = std::make_unique<Report>();
    rep->name = QStringLiteral("reprent");
    rep->title = laText("Caption_RentReport", "Rentabilité des oeuvres");
    rep->subject = rep->title;
    // Supplies the [nomad] in the page title.
    rep->setVariable(QStringLiteral("nomad"), name);
    setDateVariables(*rep);

    ReportPage &page = rep->addPage();
    page.orientation = QPageLayout::Landscape;
    page.margins = QMarginsF(10, 10, 10, 10);
    // The usable width: 297 mm for landscape A4 less two margins of 10.
    const double w = 277;

    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 12;
    Cell title = textCell(QStringLiteral("mTitle"), 0, 0, w, 10, QStringLiteral("Rentabilité des oeuvres pour : [nomad]"),
                          Qt::AlignHCenter | Qt::AlignVCenter);
    title.font.setPointSize(14);
    title.font.setBold(true);
    page.title.addCell(title);

    // Columns: title, work code, then share and amount for each type, and the total.
    const double xTitle = 0, wTitle = 80, xCode = 80, wCode = 30, wShare = 22, wAmount = 25, xTotal = 251, wTotal = 26;
    // Each type takes 22 for the share and 25 for the amount, 47 in all: 110, 157, 204, then 251
    // where the total begins. The total's 26 ends at 277, the page width. Changing one width means
    // moving every column after it.
    const double xType[3] = {110, 157, 204};
    // These are the endings of the statement's fields: "dep" gives partdep and proratadep. The
    // order must match xType and headers.
    const char *const types[3] = {"dep", "drm", "pho"};
    const char *const headers[3] = {"DEP ", "DRM ", "PHONO "};

    DataSection list;
    list.name = QStringLiteral("MasterData1");
    list.rows = rowsOf(*qrent);
    list.header.name = QStringLiteral("Header1");
    list.header.kind = BandKind::ColumnHeader;
    list.header.height = 7;
    list.reprintHeader = true;
    // The heading cells are collected first, so that one loop gives them all the same bold font
    // and rule before they go into the band.
    std::vector<Cell> head{textCell(QStringLiteral("mHeadTitre"), xTitle, 0, wTitle, 7, QStringLiteral("Titre")),
                           textCell(QStringLiteral("mHeadCode"), xCode, 0, wCode, 7, QStringLiteral("Code oeuvre"))};
    for (int t = 0; t < 3; ++t)
        head.push_back(textCell(QStringLiteral("mHead") + QString::fromLatin1(types[t]).toUpper(), xType[t], 0,
                                wShare + wAmount, 7, QString::fromLatin1(headers[t]), Qt::AlignHCenter | Qt::AlignVCenter));
    head.push_back(textCell(QStringLiteral("mHeadTotal"), xTotal, 0, wTotal, 7, QStringLiteral("TOTAL"),
                            Qt::AlignRight | Qt::AlignVCenter));
    for (Cell &c : head) {
        c.font.setBold(true);
        c.border = Border::bottomLine(0.3);
        list.header.addCell(c);
    }

    list.data.name = QStringLiteral("MasterData1");
    list.data.kind = BandKind::MasterData;
    list.data.height = 5.5;
    list.data.addCell(valueCell(QStringLiteral("mTitre"), xTitle, 0, wTitle, 5.5,
                                [](const RenderContext &c) { return c.value(QStringLiteral("titrelong")); }, {},
                                Qt::AlignLeft | Qt::AlignVCenter));
    list.data.addCell(valueCell(QStringLiteral("mCode"), xCode, 0, wCode, 5.5,
                                [](const RenderContext &c) { return c.value(QStringLiteral("cocv")); }, {},
                                Qt::AlignLeft | Qt::AlignVCenter));
    for (int t = 0; t < 3; ++t) {
        const QString type = QString::fromLatin1(types[t]);
        // type is captured by value: the function runs when the report is rendered, after this
        // loop variable has gone.
        list.data.addCell(valueCell(QStringLiteral("mPart") + type, xType[t], 0, wShare, 5.5,
                                    [type](const RenderContext &c) { return c.value(QStringLiteral("part") + type); },
                                    share));
        list.data.addCell(valueCell(QStringLiteral("mProrata") + type, xType[t] + wShare, 0, wAmount, 5.5,
                                    [type](const RenderContext &c) { return c.value(QStringLiteral("prorata") + type); },
                                    amount));
        // Declares the running total that the footer asks for with c.sum under the same name, so
        // the two spellings must agree. A null amount counts as 0 here and leaves the total
        // unchanged.
        list.aggregates.push_back({QStringLiteral("prorata") + type, [type](const RenderContext &c) {
                                       return c.value(QStringLiteral("prorata") + type).toDouble();
                                   }});
    }
    // The line's total: nothing when no type has an amount.
    list.data.addCell(valueCell(QStringLiteral("mTotalLigne"), xTotal, 0, wTotal, 5.5, [](const RenderContext &c) {
        // Stays invalid until a first amount is found. With 10, null and 5 it ends at 15; with
        // three nulls it remains invalid and amount prints a blank, not 0.00.
        QVariant total;
        for (const char *field : {"proratadep", "proratadrm", "proratapho"}) {
            const QVariant v = c.value(QString::fromLatin1(field));
            if (!isNullValue(v))
                total = total.toDouble() + v.toDouble();
        }
        return total;
    }, amount));
    list.shading = Shading{QColor(228, 228, 228), false, false};

    list.footer.name = QStringLiteral("Footer1");
    list.footer.kind = BandKind::ColumnFooter;
    list.footer.height = 7;
    Cell totalLabel = textCell(QStringLiteral("mTotalLabel"), xTitle, 0, wTitle + wCode, 7, QStringLiteral("TOTAL"));
    totalLabel.font.setBold(true);
    totalLabel.border = Border::topLine(0.3);
    list.footer.addCell(totalLabel);
    for (int t = 0; t < 3; ++t) {
        const QString type = QString::fromLatin1(types[t]);
        // Spans the share and amount columns, since shares of different works cannot be added up
        // and only the amounts have a total.
        Cell sum = valueCell(QStringLiteral("mSum") + type, xType[t], 0, wShare + wAmount, 7,
                             [type](const RenderContext &c) { return c.sum(QStringLiteral("prorata") + type); }, euros);
        sum.font.setBold(true);
        sum.border = Border::topLine(0.3);
        list.footer.addCell(sum);
    }
    // Adds the three column totals. As nulls count for nothing both here and in the line totals,
    // the result agrees with the sum of the printed lines before rounding.
    Cell grand = valueCell(QStringLiteral("mSumTotal"), xTotal, 0, wTotal, 7, [](const RenderContext &c) {
        return c.sum(QStringLiteral("proratadep")) + c.sum(QStringLiteral("proratadrm"))
               + c.sum(QStringLiteral("proratapho"));
    }, euros);
    grand.font.setBold(true);
    grand.border = Border::topLine(0.3);
    list.footer.addCell(grand);
    // The section is moved into the page and must not be used afterwards, so its bands have to be
    // complete by now.
    page.sections.push_back(std::move(list));

    page.pageFooter.name = QStringLiteral("PageFooter1");
    page.pageFooter.kind = BandKind::PageFooter;
    page.pageFooter.height = 6;
    page.pageFooter.addCell(textCell(QStringLiteral("mPrinted"), 0, 0, 150, 6, QStringLiteral(" Imprimé le [DATE]")));
    page.pageFooter.addCell(textCell(QStringLiteral("mPage"), 150, 0, 127, 6,
                                     QStringLiteral("Page [PAGE#] sur [TOTALPAGES] "), Qt::AlignRight | Qt::AlignVCenter));
    // Comes last, when the texts to translate are all in place.
    kest::core::TranslateReport(*rep, QStringLiteral("TFListeAD"));
    return rep;
}

// Lays out the balances with, under each one, the matching exceptional credits. The balances come
// from qEtatComptes1, which the caller must have opened, and the credits are fetched during
// rendering.
std::unique_ptr<Report> TFListeAD::BuildEtatComptesReport()
{
    auto rep = std::make_unique<Report>();
    rep->name = QStringLiteral("repEtatComptes");
    rep->title = laText("Caption_EtatComptes", "Etat des comptes");
    rep->subject = rep->title;
    setDateVariables(*rep);
    // This report's page footer writes [Date], while setDateVariables sets DATE, so the variable
    // is also set in that spelling.
    rep->setVariable(QStringLiteral("Date"), QDate::currentDate());

    ReportPage &page = rep->addPage();
    page.orientation = QPageLayout::Portrait;
    page.margins = QMarginsF(10, 10, 10, 10);
    const double w = 190;

    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 12;
    Cell title = textCell(QStringLiteral("mECTitle"), 0, 0, w, 10, QStringLiteral("Etat des comptes"),
                          Qt::AlignHCenter | Qt::AlignVCenter);
    title.font.setPointSize(14);
    title.font.setBold(true);
    page.title.addCell(title);

    DataSection list;
    list.name = QStringLiteral("MasterData1");
    list.rows = rowsOf(*qEtatComptes1);
    list.header.name = QStringLiteral("Header1");
    list.header.kind = BandKind::ColumnHeader;
    list.header.height = 7;
    list.reprintHeader = true;
    // Describes a column once for both its heading and its data cell. The same type serves the
    // balances and, further down, the credits.
    struct Column {
        const char *cell;
        const char *caption;
        const char *field;
        double x, w;
        Qt::Alignment align;
    };
    // The balance ends at 150 and the date begins at 152: the gap keeps a right-aligned amount
    // from touching the left-aligned date. The last column ends at 190, the usable width.
    const Column columns[] = {
        {"Idad", "N°", "idad", 0, 15, Qt::AlignLeft | Qt::AlignVCenter},
        {"Nom", "Nom", "nom", 15, 75, Qt::AlignLeft | Qt::AlignVCenter},
        {"Soc", "Soc", "nomsoc", 90, 35, Qt::AlignLeft | Qt::AlignVCenter},
        {"Solde", "Solde", "newbalance", 125, 25, Qt::AlignRight | Qt::AlignVCenter},
        {"Date", "Date", "date_closingperiod", 152, 23, Qt::AlignLeft | Qt::AlignVCenter},
        {"Devise", "Devise", "currency", 175, 15, Qt::AlignLeft | Qt::AlignVCenter},
    };
    list.data.name = QStringLiteral("MasterData1");
    list.data.kind = BandKind::MasterData;
    list.data.height = 5.5;
    for (const Column &col : columns) {
        Cell h = textCell(QStringLiteral("mHead") + QLatin1String(col.cell), col.x, 0, col.w, 7,
                          QString::fromUtf8(col.caption), col.align);
        h.font.setBold(true);
        h.border = Border::bottomLine(0.3);
        list.header.addCell(h);
        const QString field = QString::fromLatin1(col.field);
        // Left empty for plain text fields. Amounts and dates get a function that prints a missing
        // value as a blank, where a direct conversion of a null amount would show 0.00.
        std::function<QString(const QVariant &)> format;
        if (field == QLatin1String("newbalance"))
            format = [](const QVariant &v) {
                return isNullValue(v) ? QString() : kest::Format(QStringLiteral("%2.2f"), {v.toDouble()});
            };
        else if (field == QLatin1String("date_closingperiod"))
            format = [](const QVariant &v) { return isNullValue(v) ? QString() : kest::DateToStr(v.toDate()); };
        Cell c = valueCell(QStringLiteral("m") + QLatin1String(col.cell), col.x, 0, col.w, 5.5,
                           [field](const RenderContext &ctx) { return ctx.value(field); }, format, col.align);
        c.font.setBold(true);
        list.data.addCell(c);
    }

    // One group per rights holder, kept together on a page.
    Group byHolder;
    byHolder.name = QStringLiteral("GroupHeader1");
    // Consecutive rows with the same idad form a group; the order of the rows is set by
    // kEtatComptesSql, not by the grouping.
    byHolder.key = [](const RenderContext &c) { return c.value(QStringLiteral("idad")); };
    byHolder.keepTogether = true;
    byHolder.header.name = QStringLiteral("GroupHeader1");
    byHolder.header.kind = BandKind::GroupHeader;
    // No cell is added to this header, so its height is only a thin space above the group.
    byHolder.header.height = 1;
    list.groups.push_back(std::move(byHolder));

    // The exceptional credits of the balance's rights holder and company.
    DataSection credits;
    credits.name = QStringLiteral("DetailData1");
    // Called for each balance as it is rendered. The credits are copied into rows of their own,
    // because the next balance runs the same query again. It uses a member query, so the window
    // must still exist while the report is rendered.
    credits.rowsFor = [this](const RenderContext &master) -> std::shared_ptr<RowSource> {
        auto rows = std::make_shared<ValueRows>(
            QStringList{QStringLiteral("idsociete"), QStringLiteral("datecredit"), QStringLiteral("montant"),
                        QStringLiteral("libelle")});
        qECCreditsEx->close();
        qECCreditsEx->setSql(QString::fromLatin1(kCreditsSql));
        qECCreditsEx->bind(QStringLiteral("idad"), master.value(QStringLiteral("idad")));
        const QVariant soc = master.value(QStringLiteral("idsociete"));
        // A balance without company binds a null, and IS NOT DISTINCT FROM in the statement
        // matches it with credits that have none; an ordinary equals sign would find nothing. The
        // type is stated because a null value carries none of its own.
        qECCreditsEx->bind(QStringLiteral("idsociete"), isNullValue(soc) ? QVariant() : QVariant(soc.toInt()),
                           kest::db::pgtype::Int4);
        qECCreditsEx->open();
        for (qECCreditsEx->first(); !qECCreditsEx->eof(); qECCreditsEx->next())
            rows->appendValues({qECCreditsEx->value(QStringLiteral("idsociete")),
                                qECCreditsEx->value(QStringLiteral("datecredit")),
                                qECCreditsEx->value(QStringLiteral("montant")),
                                qECCreditsEx->value(QStringLiteral("libelle"))});
        qECCreditsEx->close();
        return rows;
    };
    credits.header.name = QStringLiteral("Header2");
    credits.header.kind = BandKind::ColumnHeader;
    credits.header.height = 5;
    // The credits start at 20, indented under their balance, and end at the same 190. Their small
    // type sets them apart from the bold balance lines.
    const Column creditColumns[] = {
        {"CreditSoc", "Soc", "idsociete", 20, 20, Qt::AlignLeft | Qt::AlignVCenter},
        {"CreditDate", "Date", "datecredit", 40, 25, Qt::AlignLeft | Qt::AlignVCenter},
        {"CreditMontant", "Montant", "montant", 65, 25, Qt::AlignRight | Qt::AlignVCenter},
        {"CreditLibelle", "Libellé - Crédits Exceptionnels", "libelle", 95, 95, Qt::AlignLeft | Qt::AlignVCenter},
    };
    credits.data.name = QStringLiteral("DetailData1");
    credits.data.kind = BandKind::DetailData;
    credits.data.height = 5;
    for (const Column &col : creditColumns) {
        Cell h = textCell(QStringLiteral("mHead") + QLatin1String(col.cell), col.x, 0, col.w, 5,
                          QString::fromUtf8(col.caption), col.align);
        h.font.setItalic(true);
        h.font.setPointSize(8);
        credits.header.addCell(h);
        const QString field = QString::fromLatin1(col.field);
        std::function<QString(const QVariant &)> format;
        if (field == QLatin1String("montant"))
            format = [](const QVariant &v) {
                return isNullValue(v) ? QString() : kest::Format(QStringLiteral("%2.2f"), {v.toDouble()});
            };
        else if (field == QLatin1String("datecredit"))
            format = [](const QVariant &v) { return isNullValue(v) ? QString() : kest::DateToStr(v.toDate()); };
        Cell c = valueCell(QStringLiteral("m") + QLatin1String(col.cell), col.x, 0, col.w, 5,
                           [field](const RenderContext &ctx) { return ctx.value(field); }, format, col.align);
        c.font.setPointSize(8);
        credits.data.addCell(c);
    }
    // The credits must be attached before the list is moved into the page on the next line, after
    // which list is no longer usable.
    list.details.push_back(std::move(credits));
    page.sections.push_back(std::move(list));

    page.pageFooter.name = QStringLiteral("PageFooter1");
    page.pageFooter.kind = BandKind::PageFooter;
    page.pageFooter.height = 6;
    page.pageFooter.addCell(textCell(QStringLiteral("mECPrinted"), 0, 0, 130, 6,
                                     QStringLiteral("Etat des comptes - Imprimé le [Date] à [Time]")));
    page.pageFooter.addCell(textCell(QStringLiteral("mECPage"), 130, 0, 60, 6, QStringLiteral("Page [Page#]"),
                                     Qt::AlignRight | Qt::AlignVCenter));
    kest::core::TranslateReport(*rep, QStringLiteral("TFListeAD"));
    return rep;
}

// Shows the net profitability of the focused holder's works. The statement, its parameter and its
// value are passed on to the calculation window, which does the rest.
void TFListeAD::aCalculRentabiliteNetteExecute()
{
    if (!frmSmartList1->qList->isActive())
        return;
    const std::optional<int> id = frmSmartList1->GetSelectedPrimaryKey();
    if (!id)
        return;
    // The holder lives for this call only: the modal preview has its own copy of the pages.
    auto calc = std::make_unique<kest::groups::TFCalculDeRentabilite>(this);
    // The last argument is a function that supplies the subtitle, the holder's preferred code and
    // name joined by a dash. It reads them through q2 at the time it is called, and gives an empty
    // text if the holder has gone.
    calc->PreviewWorksOf(QStringLiteral("SELECT DISTINCT idoeu,''::VARCHAR(100) AS nom,''::VARCHAR(100) "
                                        "AS codecomptable1 FROM copyrightad WHERE idad=:idad"),
                         QStringLiteral("idad"), *id, [this, id = *id] {
                             q2->setSql(QStringLiteral("SELECT codecle,nom FROM ad WHERE idad=:idad"));
                             q2->bind(QStringLiteral("idad"), id);
                             q2->open();
                             const QString subtitle =
                                 q2->recordCount() > 0 ? q2->field(QStringLiteral("codecle")).asString()
                                                             + QStringLiteral(" - ")
                                                             + q2->field(QStringLiteral("nom")).asString()
                                                       : QString();
                             q2->close();
                             return subtitle;
                         });
}

// Opens qrent for the focused holder, builds the report over it, shows it and closes the query, in
// that order, because the report reads its rows from the open query.
void TFListeAD::aCalculRentabilitePondereeExecute()
{
    try {
        if (!frmSmartList1->qList->isActive())
            return;
        const std::optional<int> id = frmSmartList1->GetSelectedPrimaryKey();
        if (!id)
            return;
        QString name;
        {
            // The inner block ends the wait cursor before the preview appears, so the user does
            // not face a busy pointer in the report.
            kest::ui::WaitCursor wait;
            q2->setSql(QStringLiteral("SELECT nom FROM ad WHERE idad=:idad"));
            q2->bind(QStringLiteral("idad"), *id);
            q2->open();
            name = q2->recordCount() > 0 ? q2->field(0).asString() : QString();
            q2->close();
            // The query may have been used for an earlier report, so it is closed before it gets
            // its statement and parameter again.
            qrent->close();
            qrent->setSql(QString::fromLatin1(kRentSql));
            qrent->bind(QStringLiteral("idad"), *id);
            qrent->open();
        }
        std::unique_ptr<Report> rep = BuildRentReport(name);
        // The report and the query both end with this method, while the pointer to the preview is
        // kept for lastPreview.
        m_preview = ReportPreview::showReport(*rep, false);
        qrent->close();
    } catch (const std::exception &e) {
        qrent->close();
        // One handler serves all errors, so that qrent is closed in a single place. A ReportError
        // brings its own message for the user and is shown as a plain error; anything else goes to
        // the common error box.
        if (const auto *r = dynamic_cast<const ReportError *>(&e))
            Dialogs::error(r->message(), this);
        else
            kest::core::ShowErrorBox(e, this);
    }
}

// Covers the latest balances of all holders, so unlike the two profitability reports it needs
// neither an active list nor a selected row. The order is the same: open, build, show, close.
void TFListeAD::aEtatSoldesExecute()
{
    try {
        {
            kest::ui::WaitCursor wait;
            qEtatComptes1->close();
            qEtatComptes1->setSql(QString::fromLatin1(kEtatComptesSql));
            qEtatComptes1->open();
        }
        std::unique_ptr<Report> rep = BuildEtatComptesReport();
        m_preview = ReportPreview::showReport(*rep, false);
        qEtatComptes1->close();
    } catch (const std::exception &e) {
        // Closed after a failure as well, so that no open result is left behind for the next
        // report.
        qEtatComptes1->close();
        if (const auto *r = dynamic_cast<const ReportError *>(&e))
            Dialogs::error(r->message(), this);
        else
            kest::core::ShowErrorBox(e, this);
    }
}

} // namespace kest::listviews

// Gives access to the preview last shown by the weighted profitability or balance report. The net
// profitability report does not set it, as its preview belongs to the calculation window.
kest::report::ReportPreview *kest::listviews::TFListeAD::lastPreview() const
{
    return m_preview.data();
}
