/*
 * Shows the imports recorded in the database and carries the operations on them: matching,
 * locking, changing the rights date or the counter value, creating groups and undoing. One query
 * feeds a dataset model, the model feeds the grid, and the handlers read the focused or selected
 * rows back from the query by source row number. Handlers that alter the data mostly end in
 * aRefreshExecute, which posts a pending edit, rereads the list and enables the actions anew. An
 * undo goes through UnimportImport, one transaction per import, and TFAskDeleteImport only
 * collects the choices for statement imports without running a deletion itself. The constructor
 * opens the query before the grid is built, and the columns must exist before the saved layout is
 * restored.
 */
#include "importing/ListeImports.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/LangConsts.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/zelAskCounterValue.h"
#include "core/zelAskDate.h"
#include "groups/Atelier2.h"
#include "importing/MatchRights.h"
#include "listviews/ListRights.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/VerticalGrid.h"
#include "platform/ui/WaitCursor.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>

#include <libpq-fe.h>

#include <algorithm>

namespace kest::importing {

using kest::core::DM;
using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::DataGrid;
using kest::ui::Dialogs;
using kest::ui::SummaryItem;

namespace {

// Texts of a change of an import's period, which the list does not offer (it
// changes the rights date); declared so that the translation pass follows them.
kest::core::ResourceString Msg_NewPeriod("@ListeImports.Msg_NewPeriod", "Nouvelle période");
kest::core::ResourceString str_ChangePeriod("@ListeImports.str_ChangePeriod", "Changer la période");

// First part of the translation keys that ft builds, so it has to stay in step with the translated
// texts and not with the object name "FImports" set in the constructor.
const QString kForm = QStringLiteral("TFImports");
/// Where the window's size and place are kept in the registry storage.
const QString kPlacePath = QStringLiteral("ListeImports\\");

// Messages of the list are keyed by name alone, so txt("Msg_Cleanup", ...) asks for
// "@ListeImports.Msg_Cleanup". The French literal goes through fromUtf8 because it may hold
// accented letters, which QLatin1String would garble.
QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ListeImports.") + QLatin1String(name), QString::fromUtf8(french));
}

// Captions and hints are keyed by form, component and property. The component is usually an
// action's object name, which ties the object names given in the constructor to the translations.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(kForm, component, property, QString::fromUtf8(french));
}

// Same lookup as ft under the undo dialog's own form name, kept apart because the dialog's
// components are not part of TFImports.
QString dft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("TFAskDeleteImport"), component, property, QString::fromUtf8(french));
}

/// The types whose lines are royalty statement lines.
bool isRightsType(const QString &t)
{
    // This set decides which imports can be matched, have their lines viewed, or get a new date or
    // counter value. Undoing accepts more types than these, see UpdateActions and UnimportImport.
    return t == u"REPARTDG" || t == u"REPARTPHO" || t == u"DDIRECTS" || t == u"RIGHTS";
}

bool isNull(const QVariant &v)
{
    return kest::ui::isNull(v);
}

/// True once a statement of the session's open transaction has failed: the
/// server refuses everything else until the rollback.
bool transactionFailed(const kest::db::PgConnection &conn)
{
    // Without a connection handle the answer is false, so false does not prove that the session
    // can still work. PQTRANS_INERROR is libpq's state for an open transaction that a failed
    // statement has blocked; a transaction that is merely open does not count.
    return conn.handle() && PQtransactionStatus(conn.handle()) == PQTRANS_INERROR;
}

/// An amount typed with either decimal separator.
double parseAmount(const QString &text)
{
    double value = 0;
    // The default settings are tried first, then the invariant ones. With a comma as the default
    // separator, "12,5" is read by the first call and "12.5" by the second. The order matters for
    // a text that both settings accept: the default reading wins.
    if (kest::TryStrToFloat(text, value) || kest::TryStrToFloat(text, value, kest::FormatSettings::invariant()))
        return value;
    return kest::StrToFloat(text); // throws the converter's own message
}

// The two state sub-queries: five counts of what is left to match, in the
// order type of right / family / territory / work / songbook. The fast one
// counts lines, the slow one the distinct labels of the supplier.
const char *const kImportsSql = R"(WITH prestates_fast AS (
  SELECT idimport,
    CAST(COUNT(*) FILTER (WHERE idtypeofright IS NULL) || '/' ||
         COUNT(*) FILTER (WHERE idfamilyofrights IS NULL AND btrim(familyofrights_text) <> '') || '/' ||
         COUNT(*) FILTER (WHERE idterritoire IS NULL) || '/' ||
         COUNT(*) FILTER (WHERE idoeu IS NULL AND COALESCE(btrim(songbook_text),'') = '') || '/' ||
         COUNT(*) FILTER (WHERE idgroupe IS NULL AND btrim(songbook_text) <> '') AS text) AS importstate
  FROM rights GROUP BY idimport
), prestates_slow AS (
  SELECT idimport,
    CAST(COUNT(DISTINCT CASE WHEN idtypeofright IS NULL THEN COALESCE(typeofrights_text,'') END) || '/' ||
         COUNT(DISTINCT CASE WHEN idfamilyofrights IS NULL AND btrim(familyofrights_text) <> ''
                             THEN familyofrights_text END) || '/' ||
         COUNT(DISTINCT CASE WHEN idterritoire IS NULL THEN COALESCE(country_text,'') END) || '/' ||
         COUNT(DISTINCT CASE WHEN idoeu IS NULL AND id_recueil IS NULL AND songbook_text IS NULL
                             THEN COALESCE(code,'') || COALESCE(title,'') || COALESCE(authors,'') END) || '/' ||
         COUNT(DISTINCT CASE WHEN idgroupe IS NULL AND btrim(songbook_text) <> ''
                             THEN btrim(songbook_text) END) AS text) AS importstate
  FROM rights GROUP BY idimport
)
SELECT i.idimport, i.dt, i.itype, i.isubtype, i.nomfic, i.fullfilename, i.libelle, i.montant, i.montantdevise,
       i.notes, i.idthirdparty, i.periode, tp.nom AS lien, i.lockeddate, i.matchesok, i.unimportdate,
       CAST(p.ImportState AS VARCHAR(30)) AS importstate, i.rightsdate, i.filtername
FROM imports i
LEFT JOIN thirdparty tp USING(idthirdparty)
LEFT JOIN &prestates p ON p.idimport=i.idimport
WHERE (:viewinactive OR (i.lockeddate IS NULL AND i.unimportdate IS NULL))
ORDER BY i.idimport DESC)";

// Undoing keeps the row in imports and only dates it, which is what the list's viewinactive
// condition and the row style look at. The parameter is called idimport here, whereas the
// deletions in UnimportImport use id, so the two are run with different parameter names.
const char *const kMarkUndone = "UPDATE imports SET unimportdate=CURRENT_TIMESTAMP WHERE idimport=:idimport";

} // namespace

// ---------------------------------------------------------------- undo dialog

TFAskDeleteImport::TFAskDeleteImport(QWidget *AOwner, int idimport)
    : QDialog(AOwner)
{
    setObjectName(QStringLiteral("FAskDeleteImport"));
    // A PgQuery of the dialog's own, used for the three readings below and freed in the
    // destructor. It works on the shared connection, so when UnimportImport opens the dialog these
    // readings take part in the transaction already open there.
    q1 = new PgQuery(DM ? DM->PgConnection1 : nullptr);
    lAsk = new QLabel(this);
    lAsk->setObjectName(QStringLiteral("lAsk"));
    lAsk->setWordWrap(true);
    // The box and label members are passed by reference to pointer because they are created in
    // here; the lambda fills the members themselves. Both boxes start unchecked, so created works
    // and codes are kept unless the user asks for their deletion.
    auto toggle = [this](const char *name, QCheckBox *&box, QLabel *&item, QLabel *&state) {
        item = new QLabel(this);
        box = new QCheckBox(this);
        box->setObjectName(QLatin1String(name));
        box->setChecked(false);
        state = new QLabel(this);
        // The yes or no text beside a box is a separate label, so it has to be rewritten at each
        // toggle. Both boxes call the same method, which sets both labels.
        connect(box, &QCheckBox::toggled, this, [this] { showStates(); });
    };
    toggle("swDeleteWorks", swDeleteWorks, liDeleteWorks, lDeleteWorksState);
    toggle("swDeleteCodes", swDeleteCodes, liDeleteCodes, lDeleteCodesState);
    bCancel = new QPushButton(this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    bGo = new QPushButton(this);
    bGo->setObjectName(QStringLiteral("bGo"));
    bGo->setDefault(true);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(bGo, &QPushButton::clicked, this, &QDialog::accept);

    auto *form = new QFormLayout;
    auto row = [form](QLabel *item, QCheckBox *box, QLabel *state) {
        auto *line = new QHBoxLayout;
        line->addWidget(box);
        line->addWidget(state);
        line->addStretch(1);
        form->addRow(item, line);
    };
    row(liDeleteWorks, swDeleteWorks, lDeleteWorksState);
    row(liDeleteCodes, swDeleteCodes, lDeleteCodesState);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bCancel);
    buttons->addWidget(bGo);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lAsk);
    layout->addLayout(form);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    // The number, file name and counts are read once here and kept in members, because retranslate
    // formats them again whenever the texts are rebuilt. They describe the database at the moment
    // the dialog is built.
    m_idimport = idimport;
    q1->setSql(QStringLiteral("SELECT nomfic FROM imports WHERE idimport=:idimport"));
    q1->bind(QStringLiteral("idimport"), idimport);
    q1->open();
    // An import that is not found gives an empty file name instead of a read on a missing row. The
    // two counts below need no such test, since COUNT(*) without GROUP BY returns one row even
    // when nothing matches.
    m_fileName = q1->recordCount() > 0 ? q1->field(0).asString() : QString();
    q1->close();
    q1->setSql(QStringLiteral("SELECT COUNT(*) cnt FROM oeu WHERE idimport=:idimport"));
    q1->bind(QStringLiteral("idimport"), idimport);
    q1->open();
    m_works = q1->field(0).asInteger();
    q1->close();
    q1->setSql(QStringLiteral("SELECT COUNT(*) cnt FROM codesoeuvres WHERE idimport=:idimport"));
    q1->bind(QStringLiteral("idimport"), idimport);
    q1->open();
    m_codes = q1->field(0).asInteger();
    q1->close();
    // Has to come after the readings: the question and the two box texts are formatted with
    // m_idimport, m_fileName, m_works and m_codes. With 3 works the first box reads "- 3 œuvre(s)"
    // in French.
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

TFAskDeleteImport::~TFAskDeleteImport()
{
    delete q1;
}

void TFAskDeleteImport::retranslate()
{
    setWindowTitle(dft(QStringLiteral("TFAskDeleteImport"), QStringLiteral("Caption"), "Suppression d'import"));
    liDeleteWorks->setText(dft(QStringLiteral("liDeleteWorks"), QStringLiteral("Caption"), "Supprimer les œuvres créées"));
    liDeleteCodes->setText(dft(QStringLiteral("liDeleteCodes"), QStringLiteral("Caption"),
                               "Supprimer les codes œuvres / correspondances"));
    bCancel->setText(dft(QStringLiteral("bCancel"), QStringLiteral("Caption"), "Annuler"));
    bGo->setText(dft(QStringLiteral("bGo"), QStringLiteral("Caption"), "Désimporter"));
    lAsk->setText(Fmt(LangText(QStringLiteral("@AskDeleteImport.Msg_Caption"),
                               QString::fromUtf8("Vous allez supprimer l'import n°%d : %s")),
                      m_idimport, m_fileName));
    swDeleteWorks->setText(Fmt(dft(QStringLiteral("swDeleteWorks"), QStringLiteral("Caption"), "- %d œuvre(s)"), m_works));
    swDeleteCodes->setText(Fmt(dft(QStringLiteral("swDeleteCodes"), QStringLiteral("Caption"), "- %d code(s)"), m_codes));
    // The state texts are translated too, so they are rewritten with the captions. This call also
    // gives the labels their first text, as setChecked(false) on a box that is already unchecked
    // emits no toggled signal.
    showStates();
}

void TFAskDeleteImport::showStates()
{
    // The two words are looked up under swDeleteWorks and serve both boxes, so a translation of
    // them changes both labels at once.
    const QString yes = dft(QStringLiteral("swDeleteWorks"), QStringLiteral("StateCaptionChecked"), "Oui");
    const QString no = dft(QStringLiteral("swDeleteWorks"), QStringLiteral("StateCaptionUnchecked"), "Non");
    lDeleteWorksState->setText(swDeleteWorks->isChecked() ? yes : no);
    lDeleteCodesState->setText(swDeleteCodes->isChecked() ? yes : no);
}

// ---------------------------------------------------------------- construction

TFImports::TFImports(QWidget *AOwner)
    : QWidget(AOwner)
{
    setObjectName(QStringLiteral("FImports"));
    // Closing destroys the window, so whatever has to outlive it (pending edit, grid layout,
    // placement) is stored in closeEvent, while the grid and model still exist.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *conn = DM ? DM->PgConnection1 : nullptr;
    qImports = new PgQuery(conn);
    qImports->setSql(QString::fromUtf8(kImportsSql));
    // The list joins other sources to imports, so the table and the key for edited rows are named
    // explicitly. idimport must therefore stay among the selected columns.
    qImports->setUpdatingTable(QStringLiteral("imports"));
    qImports->setKeyFields({QStringLiteral("idimport")});
    q1 = new PgQuery(conn);

    // The name becomes the object name, and retranslate uses that object name as the key for the
    // caption and hint. Renaming an action here therefore detaches it from its translations.
    auto action = [this](const char *name) {
        auto *a = new QAction(this);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    aRefresh = action("aRefresh");
    aDoMatch = action("aDoMatch");
    aViewRights = action("aViewRights");
    aLock = action("aLock");
    aUnlock = action("aUnlock");
    aUnimport = action("aUnimport");
    aCleanup = action("aCleanup");
    aColonnes = action("aColonnes");
    aChangeDate = action("aChangeDate");
    aChangeCounterValue = action("aChangeCounterValue");
    aCreateGroup = action("aCreateGroup");
    aAutoMatchWorks = action("aAutoMatchWorks");
    BDetailedStatus = action("BDetailedStatus");
    BDetailedStatus->setCheckable(true);
    BDetailedStatus->setChecked(false);
    bDistractionFreeMode = action("bDistractionFreeMode");
    bDistractionFreeMode->setCheckable(true);
    // Checked at the start to agree with the first reading, which lists active imports only.
    // Setting it here triggers no refresh, because the refresh is connected to triggered, which
    // setChecked does not emit.
    bDistractionFreeMode->setChecked(true);
    connect(aRefresh, &QAction::triggered, this, [this] { aRefreshExecute(); });
    connect(aDoMatch, &QAction::triggered, this, [this] { aDoMatchExecute(); });
    connect(aViewRights, &QAction::triggered, this, [this] { aViewRightsExecute(); });
    connect(aLock, &QAction::triggered, this, [this] { aLockExecute(); });
    connect(aUnlock, &QAction::triggered, this, [this] { aUnlockExecute(); });
    connect(aUnimport, &QAction::triggered, this, [this] { aUnimportExecute(); });
    connect(aCleanup, &QAction::triggered, this, [this] { aCleanupExecute(); });
    connect(aColonnes, &QAction::triggered, this, [this] { aColonnesExecute(); });
    connect(aChangeDate, &QAction::triggered, this, [this] { aChangeDateExecute(); });
    connect(aChangeCounterValue, &QAction::triggered, this, [this] { aChangeCounterValueExecute(); });
    connect(aCreateGroup, &QAction::triggered, this, [this] { aCreateGroupExecute(); });
    connect(aAutoMatchWorks, &QAction::triggered, this, [this] { aAutoMatchWorksExecute(); });
    // Qt flips a checkable action before it emits triggered, so aRefreshExecute already sees the
    // new state of the switch. The same holds for bDistractionFreeMode below.
    connect(BDetailedStatus, &QAction::triggered, this, [this] { aRefreshExecute(); });
    connect(bDistractionFreeMode, &QAction::triggered, this, [this] { aRefreshExecute(); });

    barImports = new QToolBar(this);
    barImports->setObjectName(QStringLiteral("barImports"));
    barImports->setToolButtonStyle(Qt::ToolButtonTextOnly);
    for (QAction *a : {aRefresh, aDoMatch, aViewRights, aLock, aUnlock, aUnimport, aCleanup, BDetailedStatus,
                       bDistractionFreeMode})
        barImports->addAction(a);

    pmGrid = new QMenu(this);
    pmGrid->setObjectName(QStringLiteral("pmGrid"));
    pmGrid->addAction(aColonnes);
    pmGrid->addSeparator();
    for (QAction *a : {aUnimport, aChangeDate, aChangeCounterValue, aCreateGroup})
        pmGrid->addAction(a);
    pmGrid->addSeparator();
    pmGrid->addAction(aAutoMatchWorks);
    pmGrid->addAction(aViewRights);

    // The first reading: the fast states and an unassigned switch, which lists
    // the active imports only. The grid takes its columns from the open query.
    qImports->setMacro(QStringLiteral("prestates"), QStringLiteral("prestates_fast"));
    try {
        // A failed reading is shown and construction goes on, so the window still gets its grid,
        // actions and texts, and the user can try again with the refresh action.
        qImports->open();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    buildGrid();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(barImports);
    layout->addWidget(gImports, 1);

    // The first call also creates the grid's columns, so it must precede restoreLayout, which has
    // nothing to apply a saved layout to before that. UpdateActions comes last because it reads
    // the grid's selection and focus.
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
    gImports->restoreLayout(LayoutKey());
    UpdateActions();
}

TFImports::~TFImports()
{
    delete gImports; // before the model it shows
    gImports = nullptr;
    // The model was built on qImports and the row style reads through it as well, so the query may
    // only go after the grid and the model.
    delete mImports;
    delete qImports;
    delete q1;
}

QString TFImports::LayoutKey()
{
    // Restoring in the constructor and saving in closeEvent both use this key; a change here makes
    // the layouts saved so far unreachable.
    return kest::core::RegistryPrefix + QStringLiteral("\\ListImports\\gimports");
}

void TFImports::buildGrid()
{
    mImports = new kest::db::DatasetModel(qImports);
    // A refused row write is reported through this signal. An empty message opens no box.
    connect(mImports, &kest::db::DatasetModel::postFailed, this, [this](const QString &message) {
        if (!message.isEmpty())
            Dialogs::error(message, this);
    });
    gImports = new DataGrid;
    gImports->setObjectName(QStringLiteral("gimports"));
    gImports->setModel(mImports);
    gImports->setKeyField(QStringLiteral("idimport"));
    // Editing is switched on for the grid as a whole and then closed column by column: retranslate
    // makes the columns read-only except fullfilename, notes and filtername.
    gImports->setEditable(true);
    gImports->setFilterRowVisible(true);
    gImports->setFilterDelay(500);
    for (const char *f : {"fullfilename", "libelle", "notes", "filtername"})
        gImports->setFilterOperator(QLatin1String(f), kest::ui::FilterOperator::Contains);
    gImports->setFooterVisible(true);
    gImports->setFooterSummaries({SummaryItem::count(QStringLiteral("idimport")),
                                  SummaryItem::sum(QStringLiteral("montant"), QStringLiteral("0.00")),
                                  SummaryItem::sum(QStringLiteral("montantdevise"), QStringLiteral("0.00"))});
    gImports->setGroupSummaries({SummaryItem::sum(QStringLiteral("montant"), QStringLiteral("0.00"))});
    // Imports are grouped by dragging a column into the box; each group shows its total.
    gImports->setGroupByBoxVisible(true);
    gImports->setGroupFooterMode(kest::ui::GroupFooterMode::WhenExpanded);
    // The grid orders by import date, newest first, whereas the query orders by idimport. Code
    // that needs a row of the query must therefore use source row numbers, not positions on the
    // screen.
    gImports->setSortKeys({{QStringLiteral("dt"), Qt::DescendingOrder}});

    gImports->setRowStyle([this](const QAbstractItemModel *, int row) -> std::optional<kest::ui::CellStyle> {
        if (!DM)
            return std::nullopt;
        const auto &styles = DM->cxStyleRepository1;
        // The order of the tests sets the priority: an undone import keeps its style even if it is
        // also locked, and the matching state only counts for imports that are neither.
        if (!isNull(rowValue(row, QStringLiteral("unimportdate"))))
            return styles.cxsDeleted;
        if (!isNull(rowValue(row, QStringLiteral("lockeddate"))))
            return styles.cxsDisabled;
        const QString state = rowValue(row, QStringLiteral("importstate")).toString();
        // An import without lines in rights has no state, because the state sub-query is left
        // joined; it gets no style, just like one with nothing left to match.
        if (state.isEmpty() || state == u"0/0/0/0/0")
            return std::nullopt;
        // The state reads right type/family/territory/work/songbook. "0/2/1/0/0" matches, since
        // only families and territories are open, and gets cxs_orange; "0/0/0/3/0" or "1/0/0/0/0"
        // does not and gets cxs_BoldRed. The pattern is static so that it is compiled once and not
        // for each row painted.
        static const QRegularExpression onlyFamiliesOrTerritories(QStringLiteral("^0/\\d+/\\d+/0/0$"));
        if (onlyFamiliesOrTerritories.match(state).hasMatch())
            return styles.cxs_orange;
        return styles.cxs_BoldRed;
    });
    connect(gImports, &DataGrid::cellDoubleClicked, this, [this](int, const QString &) { aDoMatchExecute(); });
    // Both signals are needed: UpdateActions looks at the number of selected rows and at the type
    // and dates of the focused row, and either can change without the other.
    connect(gImports, &DataGrid::selectionChanged, this, [this] { UpdateActions(); });
    connect(gImports, &DataGrid::focusedRowChanged, this, [this](int) { UpdateActions(); });
    connect(gImports, &DataGrid::cellContextMenuRequested, this,
            [this](int, const QString &, const QPoint &pos) { pmGrid->popup(pos); });
}

void TFImports::retranslate()
{
    setWindowTitle(ft(kForm, QStringLiteral("Caption"), "Liste des imports"));
    // The action's object name is the translation key. An empty hint makes the tooltip repeat the
    // caption just set, so setText has to come first.
    auto set = [](QAction *a, const char *caption, const char *hint = "") {
        a->setText(ft(a->objectName(), QStringLiteral("Caption"), caption));
        a->setToolTip(*hint ? ft(a->objectName(), QStringLiteral("Hint"), hint) : a->text());
    };
    set(aRefresh, "Actualiser", "Actualiser la liste");
    set(aDoMatch, "Correspondances", "Établir les correspondances d'œuvres, de types de droits et de territoires");
    set(aViewRights, "Voir les droits");
    set(aLock, "Verrouiller", "Verrouiller les imports pour qu'ils ne soient plus désimportables");
    set(aUnlock, "Déverrouiller");
    set(aUnimport, "Désimporter");
    set(aCleanup, "Nettoyer", "Marquer comme \"désimportés\" les imports qui ne sont pas liés à des droits");
    set(aColonnes, "Colonnes");
    set(aChangeDate, "Changer la date des droits");
    set(aChangeCounterValue, "Changer la contre valeur");
    set(aCreateGroup, "Créer un groupe");
    // Shown only in the grid's menu, under its longer text.
    set(aAutoMatchWorks, "Établir les correspondances automatiques d'œuvres");
    aAutoMatchWorks->setIconText(ft(QStringLiteral("aAutoMatchWorks"), QStringLiteral("ShortCaption"),
                                    "Établir les correspondances d'œuvres"));
    set(BDetailedStatus, "États détaillés");
    set(bDistractionFreeMode, "No distraction");

    // One table serves both the first build and later language changes. A field is the column's
    // name in the query, and its caption key is "gimports" plus that name, so dt is looked up as
    // "gimportsdt".
    struct Col {
        const char *field;
        const char *caption;
        bool editable;
        bool visible;
    };
    static const Col cols[] = {
        {"idimport", "IdImport", false, true},       {"dt", "Date", false, true},
        {"itype", "Type", false, true},              {"isubtype", "Sous-type", false, true},
        {"nomfic", "Nom de fichier", false, true},   {"fullfilename", "Nom complet", true, true},
        {"libelle", "Libellé", false, true},         {"montant", "Montant", false, true},
        {"montantdevise", "Montant en devise", false, true}, {"notes", "Notes", true, true},
        {"idthirdparty", "idThirdParty", false, false}, {"periode", "Période", false, false},
        {"lien", "Tiers", false, true},              {"lockeddate", "lockeddate", false, true},
        {"matchesok", "matchesok", false, false},    {"unimportdate", "Unimport date", false, true},
        {"importstate", "Etat", false, true},        {"rightsdate", "Date des droits", false, true},
        {"filtername", "filtername", true, true},
    };
    QList<ColumnDef> defs;
    for (const Col &c : cols) {
        const QString field = QLatin1String(c.field);
        const QString caption = ft(QStringLiteral("gimports") + field, QStringLiteral("Caption"), c.caption);
        // Once the columns exist only their captions are replaced. Setting the columns again would
        // put definitions from this table in place of what restoreLayout and the user have
        // changed.
        if (m_columnsBuilt) {
            gImports->setColumnCaption(field, caption);
            continue;
        }
        ColumnDef d;
        d.field = field;
        d.caption = caption;
        d.visible = c.visible;
        d.edit.readOnly = !c.editable;
        if (field == u"montant")
            d.edit.displayFormat = QStringLiteral(",0.00 €;-,0.00 €");
        defs << d;
    }
    // The flag is raised only after the columns are set, so the first pass collects the
    // definitions and later passes go through the caption branch alone.
    if (!m_columnsBuilt) {
        gImports->setColumns(defs, true);
        m_columnsBuilt = true;
    }
}

// ---------------------------------------------------------------- showing and closing

void TFImports::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The placement is restored at the first showing only; a window that is hidden and shown again
    // stays where the user put it. m_shown also tells closeEvent that there is a real placement to
    // save.
    if (!m_shown) {
        m_shown = true;
        if (DM && DM->ARS) {
            // Inside an MDI area the frame around this widget is what has the position and size on
            // the screen, so the placement belongs to the parent; elsewhere the widget carries it
            // itself. closeEvent makes the same choice, so both sides treat the same window.
            QWidget *carrier = qobject_cast<QMdiSubWindow *>(parentWidget()) ? parentWidget() : this;
            DM->ARS->RestorePlacement(*carrier, kPlacePath);
        }
    }
}

void TFImports::closeEvent(QCloseEvent *event)
{
    // Qt can deliver more than one close event to a window, and the flag keeps the posting and
    // saving to the first. commitEdit moves the text of an open cell editor into the model, then
    // submitRow posts the row; in the reverse order the cell still being edited would be left out
    // of the post.
    if (!m_closed) {
        m_closed = true;
        gImports->commitEdit();
        mImports->submitRow();
        gImports->saveLayout(LayoutKey());
        if (m_shown && DM && DM->ARS) {
            QWidget *carrier = qobject_cast<QMdiSubWindow *>(parentWidget()) ? parentWidget() : this;
            DM->ARS->SavePlacement(*carrier, kPlacePath);
        }
    }
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------- rows

QVariant TFImports::rowValue(int sourceRow, const QString &field) const
{
    // A row out of range, including a negative one for "no focus", and an unknown field name both
    // give an invalid QVariant, so callers need no range test of their own. Converting it to int
    // reports failure, which focusedId and selectedIds rely on.
    if (sourceRow < 0 || sourceRow >= qImports->recordCount())
        return {};
    const int column = qImports->fieldIndex(field);
    return column < 0 ? QVariant() : qImports->valueAt(sourceRow, column);
}

QVariant TFImports::focusedValue(const QString &field) const
{
    // Follows the focused row, which need not be the only selected one. Operations on several
    // imports use selectedIds instead.
    return rowValue(gImports->focusedSourceRow(), field);
}

QList<int> TFImports::selectedIds() const
{
    QList<int> ids;
    for (int row : gImports->selectedSourceRows()) {
        bool ok = false;
        const int id = rowValue(row, QStringLiteral("idimport")).toInt(&ok);
        // Values that are not numbers are left out and an id is taken once, so the handlers that
        // loop over the result treat an import a single time. The order is that in which the grid
        // returns the selected rows.
        if (ok && !ids.contains(id))
            ids << id;
    }
    return ids;
}

int TFImports::focusedId() const
{
    bool ok = false;
    const int id = focusedValue(QStringLiteral("idimport")).toInt(&ok);
    // 0 stands for "no import"; callers test for values above 0 before they use it.
    return ok ? id : 0;
}

QString TFImports::IdArrayLiteral(const QList<int> &ids)
{
    // Writes a PostgreSQL array literal: ids 3, 7 and 12 give "{3,7,12}", an empty list gives
    // "{}". The parts are numbers, so none needs quoting.
    QStringList parts;
    for (int id : ids)
        parts << QString::number(id);
    return u'{' + parts.join(u',') + u'}';
}

// ---------------------------------------------------------------- refresh and enabling

void TFImports::aRefreshExecute()
{
    // A pending edit is posted before the query closes, since the rows it belongs to are replaced
    // by the new reading.
    gImports->commitEdit();
    mImports->submitRow();
    // The id is kept and not the row number, because a new reading can add, drop or move rows. It
    // is used after the query is open again to put the focus back on the same import.
    const int focused = focusedId();
    qImports->close();
    // With distraction free mode checked the parameter is false and the condition leaves imports
    // that are neither locked nor undone; unchecked it is true and lets all imports through.
    qImports->bind(QStringLiteral("viewinactive"), !bDistractionFreeMode->isChecked());
    // The macro replaces &prestates in the text, which is why it is set while the query is closed.
    // PostgreSQL does not evaluate a WITH query of this kind that nothing refers to, so the slow
    // distinct counts cost nothing while the fast ones are chosen.
    qImports->setMacro(QStringLiteral("prestates"),
                       BDetailedStatus->isChecked() ? QStringLiteral("prestates_slow")
                                                    : QStringLiteral("prestates_fast"));
    {
        kest::ui::WaitCursor wait;
        try {
            qImports->open();
        } catch (const std::exception &e) {
            kest::core::ShowErrorBox(e, this);
        }
    }
    if (focused > 0)
        gImports->locate(QStringLiteral("idimport"), focused);
    UpdateActions();
}

void TFImports::UpdateActions()
{
    const QList<int> selected = gImports->selectedSourceRows();
    // Without rows, selection or focus there is no type to judge by, so the four actions that
    // depend on one are switched off. The other actions are not touched here; their handlers cope
    // with an empty selection or do not use one.
    if (qImports->recordCount() == 0 || selected.isEmpty() || gImports->focusedSourceRow() < 0) {
        aDoMatch->setEnabled(false);
        aViewRights->setEnabled(false);
        aChangeDate->setEnabled(false);
        aUnimport->setEnabled(false);
        return;
    }
    const QString t = focusedValue(QStringLiteral("itype")).toString();
    // Matching opens one window for one import, hence the test for a single selected row. Viewing
    // the rights follows the same rule and copies the result.
    aDoMatch->setEnabled(selected.size() == 1 && isRightsType(t));
    aViewRights->setEnabled(aDoMatch->isEnabled());
    aChangeDate->setEnabled(isRightsType(t));
    const bool active = isNull(focusedValue(QStringLiteral("lockeddate")))
                        && isNull(focusedValue(QStringLiteral("unimportdate")));
    // These cases mirror the branches of UnimportImport, and a type added to one has to be added
    // to the other. Only the focused row is judged here; UnimportImport reads the lock and type of
    // each selected import again, so a mixed selection is sorted out there.
    const bool undoable = isRightsType(t) || t == u"BulkImport"
                          || (t == u"CATALOGUE" && focusedValue(QStringLiteral("isubtype")).toString() == u"Principale");
    aUnimport->setEnabled(active && undoable);
}

// ---------------------------------------------------------------- matching

void TFImports::aDoMatchExecute()
{
    const int id = focusedId();
    // A double click in the grid calls this directly and not through the action, so the missing
    // focus is caught here and not only by the action's enabled state.
    if (id <= 0)
        return;
    kest::core::ShowMdiChild(new TFMatchRights(nullptr, id));
}

kest::listviews::TFRights *TFImports::aViewRightsExecute()
{
    const int id = focusedId();
    if (id <= 0)
        return nullptr;
    // A window of its own for this import, beside the main window's single list.
    auto *rights = new kest::listviews::TFRights(nullptr);
    // The search field is filled before the search is started below, so the new window lists the
    // lines of this import alone. The window is returned to the caller, or nullptr when no import
    // has the focus.
    rights->vgSearch->setValue(QStringLiteral("EIdImport"), QString::number(id));
    kest::core::ShowMdiChild(rights);
    rights->bSearchClick();
    return rights;
}

void TFImports::aAutoMatchWorksExecute()
{
    QList<int> ids = selectedIds();
    if (ids.isEmpty())
        return;
    // The ids go over in ascending order whatever the order of selection, and as one array, so the
    // matching handles them in a single call. The refresh afterwards shows the states it has
    // changed.
    std::sort(ids.begin(), ids.end());
    MatchKnownWorks(IdArrayLiteral(ids), this);
    aRefreshExecute();
}

// ---------------------------------------------------------------- lock, unlock, cleanup

void TFImports::setLocks(bool lock)
{
    {
        kest::ui::WaitCursor wait;
        // The loop goes over rows and not ids because it needs each row's lockeddate. No
        // transaction surrounds it: an import that fails does not take back those already done.
        for (int row : gImports->selectedSourceRows()) {
            bool ok = false;
            const int id = rowValue(row, QStringLiteral("idimport")).toInt(&ok);
            // Skips rows already in the wanted state. When locking, a row with a date gives false
            // != true and is passed over, so its first lock date survives; when unlocking, a row
            // without a date gives true != false and is passed over too.
            if (!ok || isNull(rowValue(row, QStringLiteral("lockeddate"))) != lock)
                continue;
            try {
                DM->ExecRequeteP(lock ? QStringLiteral("UPDATE imports SET lockeddate=CURRENT_DATE WHERE idimport=:idimport")
                                      : QStringLiteral("UPDATE imports SET lockeddate=NULL WHERE idimport=:idimport"),
                                 {"idimport"}, {id});
            } catch (const std::exception &) {
                // shown by the helper; the next import still runs
            }
        }
    }
    aRefreshExecute();
}

void TFImports::aLockExecute()
{
    setLocks(true);
}

void TFImports::aUnlockExecute()
{
    setLocks(false);
}

void TFImports::aCleanupExecute()
{
    try {
        // The left join keeps imports that have no line in rights, and COUNT(r.*) does not count
        // the empty joined row, so such an import yields 0 and passes the HAVING test. COUNT(*)
        // would give 1 and find none. Imports of types other than RIGHTS are not considered.
        DM->ExecRequete(QStringLiteral(
            "WITH avirer AS (   SELECT i.idimport,COUNT(r.*) cnt   FROM imports i   LEFT JOIN rights r USING(idimport)   "
            "WHERE i.itype='RIGHTS'   GROUP BY i.idimport   HAVING COUNT(r.*)=0 ) UPDATE imports SET "
            "unimportdate=CURRENT_TIMESTAMP WHERE idimport IN ( SELECT idimport FROM avirer )"));
    } catch (const std::exception &) {
        return; // the helper showed the statement and the message
    }
    DM->Alert->show(txt("Msg_Cleanup", "Nettoyage"), txt("Msg_CleanupComplete", "La liste des imports a été nettoyée"));
}

void TFImports::aColonnesExecute()
{
    gImports->showColumnCustomization();
}

// ---------------------------------------------------------------- rights date

void TFImports::aChangeDateExecute()
{
    if (!isRightsType(focusedValue(QStringLiteral("itype")).toString())) {
        Dialogs::error(txt("Err_WrongImportType", "Type d'import incorrect"), this);
        return;
    }
    const std::optional<QDate> date =
        kest::AskDate(txt("Ask_ChangeRightsDate", "Changer la date des droits"),
                      txt("Ask_EnterNewRightsDate", "Indiquez la nouvelle date à laquelle associer ces droits"));
    // No date means that the question was cancelled, and nothing has been written yet.
    if (!date)
        return;
    const QList<int> ids = selectedIds();
    auto *conn = DM->PgConnection1;
    try {
        kest::ui::WaitCursor wait;
        // The date is held twice, on the import and on each of its lines, and one transaction
        // covers both updates for all the selected imports. Either all of them move to the new
        // date or none does.
        kest::db::DbTransaction tx(*conn);
        for (int id : ids) {
            DM->ExecRequeteP(QStringLiteral("UPDATE imports SET rightsdate=:date WHERE idimport=:idimport"),
                             {"idimport", "date"}, {id, *date});
            DM->ExecRequeteP(QStringLiteral("UPDATE rights SET date_paid=:date WHERE idimport=:idimport"),
                             {"idimport", "date"}, {id, *date});
            // A refused statement was shown by the helper; the rest would be refused too.
            if (transactionFailed(*conn))
                break;
        }
        // The loop can end early on a refused statement without an exception, so the state is
        // asked again here to choose between undoing and keeping the run.
        if (transactionFailed(*conn))
            tx.rollback();
        else
            tx.commit();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    aRefreshExecute();
}

// ---------------------------------------------------------------- counter value

void TFImports::aChangeCounterValueExecute()
{
    const QList<int> rows = gImports->selectedSourceRows();
    // Exactly one import is accepted, because the amount entered is the total of one import and is
    // spread over its lines by a single coefficient.
    if (rows.size() != 1) {
        Dialogs::error(QStringLiteral("SelectedRecordCount <> 1"), this);
        return;
    }
    if (!isRightsType(rowValue(rows.first(), QStringLiteral("itype")).toString())) {
        Dialogs::error(txt("Err_WrongImportType", "Type d'import incorrect"), this);
        return;
    }
    bool ok = false;
    const int id = rowValue(rows.first(), QStringLiteral("idimport")).toInt(&ok);
    if (!ok)
        return;

    TFAskCounterValue dlg(this);
    dlg.setWindowTitle(txt("Ask_ChangeAmount", "Changer le montant"));
    dlg.l1->setText(txt("Ask_NewCounterValue", "Indiquez la nouvelle contre valeur à associer à ces droits"));
    dlg.liAmount->setText(txt("Item_Amount", "Montant"));
    dlg.liCurrency->setText(txt("Item_Currency", "Devise"));

    double amountInCurrency = 0;
    try {
        // The currency is proposed only when every line carries the same one:
        // lines without currency or with several leave the field empty.
        q1->close();
        // SUM over no lines is NULL, so COALESCE turns it into 0, and an import without lines ends
        // at the refusal below. The currency needs both counts: 10 lines of which 8 carry EUR give
        // 8 against 10 and leave it NULL, although only one distinct currency occurs.
        q1->setSql(QStringLiteral(
            "SELECT COALESCE(SUM(amountpaid::NUMERIC),0) AS amount, COALESCE(SUM(amountpaidincurrency),0) AS "
            "amountincurrency, CASE WHEN COUNT(currency)=COUNT(*) AND COUNT(DISTINCT currency)=1 "
            "THEN MIN(currency) END AS currency from rights where idimport=:idimport"));
        q1->bind(QStringLiteral("idimport"), id);
        q1->open();
        dlg.EMontant->setText(kest::FloatToStr(q1->field(QStringLiteral("amount")).asFloat()));
        // Kept outside the dialog because it becomes the divisor of the coefficient. The user sees
        // and changes the counter value, not this total.
        amountInCurrency = q1->field(QStringLiteral("amountincurrency")).asFloat();
        dlg.EDevise->setText(q1->field(QStringLiteral("currency")).asString());
        q1->close();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return;
    }
    // Checked before the dialog opens: the coefficient divides by this total, so nothing could be
    // computed from an answer.
    if (amountInCurrency == 0) {
        Dialogs::error(txt("Err_NullAmountInCurrency", "Le montant en devises est nul, opération impossible."), this);
        return;
    }
    bool validated = false;
    // A callback, when set, replaces the dialog and may fill its fields; a scripted session gets a
    // plain confirmation that leaves the proposed values as they are; otherwise the dialog itself
    // is shown. All three end in the same reading of the two fields.
    if (askCounterValue)
        validated = askCounterValue(dlg);
    else if (Dialogs::isScripted())
        validated = Dialogs::confirm(dlg.l1->text(), Dialogs::Buttons::OkCancel, dlg.windowTitle(),
                                     Dialogs::Icon::Question, this)
                    == Dialogs::Answer::Ok;
    else
        validated = dlg.execCentred();
    if (!validated)
        return;

    const QString amountText = dlg.EMontant->text().trimmed();
    const QString currencyText = dlg.EDevise->text().trimmed();
    auto *conn = DM->PgConnection1;
    try {
        // Read before the transaction begins, so a text that is no number throws into the handler
        // below without having touched the database. An empty field is no error, it means that the
        // amounts stay.
        const double amount = amountText.isEmpty() ? 0 : parseAmount(amountText);
        kest::db::DbTransaction tx(*conn);
        QStringList importsSet;
        QStringList rightsSet;
        // The import's total and its lines change together or not at all. The lines are computed
        // from amountpaidincurrency and not from the present amountpaid, so repeated changes do
        // not build on one another.
        if (!amountText.isEmpty()) {
            importsSet << QStringLiteral("montant=:montant");
            rightsSet << QStringLiteral("amountpaid=amountpaidincurrency * :coeff");
        }
        if (!currencyText.isEmpty())
            rightsSet << QStringLiteral("currency=:currency");
        PgQuery q(conn);
        if (!importsSet.isEmpty()) {
            q.setSql(QStringLiteral("UPDATE imports SET ") + importsSet.join(u',')
                     + QStringLiteral(" WHERE idimport=:idimport"));
            q.bind(QStringLiteral("montant"), amount);
            q.bind(QStringLiteral("idimport"), id);
            q.execSql();
        }
        if (!rightsSet.isEmpty()) {
            q.setSql(QStringLiteral("UPDATE rights SET ") + rightsSet.join(u',')
                     + QStringLiteral(" WHERE idimport=:idimport"));
            // The coefficient is the new total over the total in currency. With 200 in currency
            // and 150 entered it is 0.75, and a line of 40 becomes 30. The tests on the two texts
            // repeat those that built the SET list, so each placeholder in the text gets its
            // value.
            if (!amountText.isEmpty())
                q.bind(QStringLiteral("coeff"), amount / amountInCurrency);
            if (!currencyText.isEmpty())
                q.bind(QStringLiteral("currency"), currencyText);
            q.bind(QStringLiteral("idimport"), id);
            q.execSql();
        }
        tx.commit();
    } catch (const std::exception &e) {
        Dialogs::error(Fmt(QStringLiteral("Exception: %s"), kest::core::ErrorText(e)), this);
        return;
    }
    // Reached also when both fields were left empty; no update has run then and the refresh shows
    // the same figures.
    aRefreshExecute();
}

// ---------------------------------------------------------------- group per import

void TFImports::aCreateGroupExecute()
{
    const QList<int> ids = selectedIds();
    if (ids.isEmpty())
        return;
    auto *conn = DM->PgConnection1;
    int last = -1;
    int created = 0;
    try {
        kest::ui::WaitCursor wait;
        // One transaction spans all the groups, so a failure at the third import also takes back
        // the first two.
        kest::db::DbTransaction tx(*conn);
        for (int id : ids) {
            // A missing label or file name (a bulk import has no label) leaves
            // its part of the name empty.
            DM->qAlter->setSql(QStringLiteral(
                "INSERT INTO groupes (nom,dynamiccondition,idtypegroupe) VALUES ('Import ' || :idimport || ' - ' || "
                "COALESCE((SELECT libelle FROM imports WHERE idimport=:idimport2),'') || ' - ' || "
                "COALESCE((SELECT nomfic FROM imports WHERE idimport=:idimport2),''), 'IDIMPORT=' || :idimport, 9) "
                "RETURNING idgroupe"));
            // The same number is bound twice with different types: as text where it is joined into
            // the name and the condition, as an integer where it is compared with the idimport
            // column. Import 12 labelled "A" from file b.xls gives the name "Import 12 - A -
            // b.xls" and the condition "IDIMPORT=12".
            DM->qAlter->bind(QStringLiteral("idimport"), QString::number(id), kest::db::pgtype::Text);
            DM->qAlter->bind(QStringLiteral("idimport2"), id);
            // Opened as a reading and not executed as a plain statement, because RETURNING hands
            // back the id of the new group as a row.
            DM->qAlter->open();
            last = DM->qAlter->field(QStringLiteral("idgroupe")).asInteger();
            DM->qAlter->close();
            ++created;
            // The new group starts with just its condition; the server function is called with its
            // id right away, inside the same transaction that created it.
            DM->ExecRequete1(QStringLiteral("SELECT * FROM rebuilddynamicgroup(:id,true)"), QStringLiteral("id"), last);
            if (transactionFailed(*conn))
                break; // the commit below refuses the run
        }
        tx.commit();
    } catch (const std::exception &e) {
        Dialogs::error(Fmt(txt("Err_Error", "Erreur: %s"), kest::core::ErrorText(e)), this);
        return;
    }
    // A single group needs no message, since its window opens next. With several, the message
    // gives the number and only the group created last is opened.
    if (created > 1)
        Dialogs::information(Fmt(txt("Msg_GroupsCreated", "%d groupes créés"), created), this);
    try {
        kest::core::ShowMdiChild(new kest::groups::TFAtelierCatalogue(nullptr, last));
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// ---------------------------------------------------------------- undo

void TFImports::aUnimportExecute()
{
    const QList<int> ids = selectedIds();
    {
        kest::ui::WaitCursor wait;
        // True means that the loop may go on, not that the import was undone: a refusal by the
        // user or a locked import also returns true and leads to the next one. Imports undone
        // earlier in the loop stay undone, as each has its own transaction.
        for (int id : ids)
            if (!UnimportImport(id))
                return; // without a connection a refresh would only add error boxes
    }
    aRefreshExecute();
}

bool TFImports::UnimportImport(int idimport)
{
    auto *conn = DM->PgConnection1;
    auto ask = [this](const QString &text) {
        return Dialogs::confirm(text, Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this)
               == Dialogs::Answer::Yes;
    };
    try {
        // Leaving this block without commit rolls the transaction back, and the early returns
        // below depend on that. A path added here needs no clean-up of its own, but must reach
        // commit if its work is to last.
        kest::db::DbTransaction tx(*conn);
        PgQuery q(conn);
        // The last argument FALSE makes the setting last for the session and not just for the
        // transaction. After a successful undo it would therefore stay on, which is why it is set
        // back just before the commit.
        q.setSql(QStringLiteral("SELECT set_config('myvars.skipaudit','TRUE',FALSE);"));
        q.execSql();
        // Lock and type are read from the server and not from the list, which may be older than
        // what another session has done since.
        q.setSql(QStringLiteral("SELECT lockeddate,itype,isubtype FROM imports WHERE idimport=:idimport"));
        q.bind(QStringLiteral("idimport"), idimport);
        q.open();
        // A locked import is never undone; the rollback also puts the audit back.
        if (q.recordCount() == 0 || !q.field(QStringLiteral("lockeddate")).isNull())
            return true;
        const QString itype = q.field(QStringLiteral("itype")).asString();
        const QString isubtype = q.field(QStringLiteral("isubtype")).asString();
        q.close();

        const QString confirmText = txt("askUnimportFile", "Désimporter ce fichier ?");
        // The branches only collect statements and ask their questions; nothing is deleted until
        // the loop further down. A branch can therefore still be left at any question with the
        // data untouched. The collected statements share the single parameter :id.
        QStringList statements;
        if (itype == u"REPARTDG" || itype == u"REPARTPHO" || itype == u"BulkImport") {
            if (!ask(confirmText))
                return true;
            if (itype == u"REPARTDG")
                statements << QStringLiteral("DELETE FROM repartdg WHERE idimport=:id")
                           << QStringLiteral("DELETE FROM rights WHERE idimport=:id");
            else if (itype == u"REPARTPHO")
                statements << QStringLiteral("DELETE FROM repartphono WHERE idimport=:id")
                           << QStringLiteral("DELETE FROM rights WHERE idimport=:id");
            else
                statements << QStringLiteral("DELETE FROM bulkdata WHERE idimport=:id");
        } else if (itype == u"CATALOGUE" && isubtype == u"Principale") {
            if (!ask(confirmText))
                return true;
            // Counts the rights lines of whichever import that are attached to works of this
            // catalogue. If there are some, a second question follows the first, because undoing
            // the catalogue detaches them.
            q1->close();
            q1->setSql(QStringLiteral("SELECT COUNT(*) cnt FROM rights r JOIN oeu o USING(idoeu) WHERE o.idimport=:id"));
            q1->bind(QStringLiteral("id"), idimport);
            q1->open();
            const qint64 matched = q1->field(0).asInt64();
            q1->close();
            if (matched != 0
                && !ask(txt("Ask_ImportWillUnmatchRights",
                            "Des œuvres de cet import ont des droits rattachés, le désimport de ce catalogue va "
                            "annuler les correspondances de ces droits. Voulez-vous désimporter malgré tout ?")))
                return true;
            statements << QStringLiteral("DELETE FROM codesad WHERE idimport=:id")
                       << QStringLiteral("DELETE FROM importdetails WHERE idimport=:id")
                       << QStringLiteral("DELETE FROM copyrightad WHERE idimport=:id")
                       // Actors of this import that still carry copyright lines of another
                       // import (or of none) stay, detached from it.
                       << QStringLiteral("WITH anullifier AS (   SELECT a.idad   FROM ad a   JOIN copyrightad ca "
                                         "USING(idad)   WHERE a.idimport=:id   AND (ca.idimport<>:id OR ca.idimport "
                                         "IS NULL) ) UPDATE ad a SET idimport=NULL FROM anullifier an WHERE "
                                         "an.idad=a.idad")
                       << QStringLiteral("DELETE FROM ad WHERE idimport=:id")
                       << QStringLiteral("DELETE FROM codesoeuvres co WHERE co.idimport=:id ")
                       << QStringLiteral("UPDATE rights r SET idoeu=NULL FROM oeu o WHERE o.idoeu=r.idoeu AND "
                                         "o.idimport=:id")
                       << QStringLiteral("DELETE FROM oeu WHERE idimport=:id");
        } else if (itype == u"DDIRECTS" || itype == u"RIGHTS") {
            // The dialog reads its counts while being built, and an exception from it ends in the
            // handlers below. Its boxes are looked at only after the user has agreed, to decide
            // which statements are added.
            TFAskDeleteImport dlg(this, idimport);
            bool go = false;
            if (askDeleteImport)
                go = askDeleteImport(dlg);
            else if (Dialogs::isScripted())
                go = Dialogs::confirm(dlg.lAsk->text(), Dialogs::Buttons::OkCancel, dlg.windowTitle(),
                                      Dialogs::Icon::Warning, this)
                     == Dialogs::Answer::Ok;
            else {
                // The size has to be settled before the move, since centring subtracts half the
                // width and half the height from the middle of the screen.
                dlg.adjustSize();
                if (QScreen *screen = QGuiApplication::primaryScreen())
                    dlg.move(screen->availableGeometry().center() - QPoint(dlg.width() / 2, dlg.height() / 2));
                go = dlg.exec() == QDialog::Accepted;
            }
            if (!go)
                return true;
            // The import's own lines go first. If works are to be deleted as well, the update that
            // follows only has to detach lines that came with other imports.
            statements << QStringLiteral("DELETE FROM rights WHERE idimport=:id");
            if (dlg.swDeleteWorks->isChecked())
                statements << QStringLiteral("WITH avirer AS (  SELECT idoeu FROM oeu WHERE idimport=:id )      "
                                             "UPDATE rights r SET idoeu=NULL FROM avirer a WHERE a.idoeu=r.idoeu AND "
                                             "r.idimport IS NOT NULL ")
                           << QStringLiteral("DELETE FROM oeu WHERE idimport=:id");
            // Codes are independent of the works box: either can be removed while the other is
            // kept.
            if (dlg.swDeleteCodes->isChecked())
                statements << QStringLiteral("DELETE FROM codesoeuvres WHERE idimport=:id");
        } else {
            return true; // nothing to undo for that type
        }

        // The first failure ends the undo: the helper showed a refusal (the rest of
        // the transaction would be refused too) or the connection's loss was told,
        // and the rollback leaves the import as it was.
        for (const QString &sql : statements)
            if (!DM->TryExecRequete1(sql, QStringLiteral("id"), idimport))
                return conn->isConnected();
        // Marked as undone in the same transaction as the deletions, so the date never appears on
        // an import whose data is still there.
        if (!DM->TryExecRequete1(QLatin1String(kMarkUndone), QStringLiteral("idimport"), idimport))
            return conn->isConnected();
        // Has to run before the commit so that the session leaves the transaction with the setting
        // back at FALSE. On a failure it is not reached, and the rollback restores the earlier
        // value instead.
        q.setSql(QStringLiteral("SELECT set_config('myvars.skipaudit','FALSE',FALSE);"));
        q.execSql();
        tx.commit();
    } catch (const kest::db::DbError &e) {
        // A lost connection gets no second box here; the return value below tells the caller to
        // stop the loop.
        if (e.code() != kest::db::DbErrorCode::ConnectionLost)
            kest::core::ShowErrorBox(e, this);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    // Reached after a commit as well as after an error that was shown. An undo that failed on a
    // live connection therefore returns true and lets the next import have its turn.
    return conn->isConnected();
}

} // namespace kest::importing
