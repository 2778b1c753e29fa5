/*
 * Shows the works of one group in a list, with a second list of rows linked to those works, a tree
 * of the focused work and a panel of checks. The filter state lives on the enclosing
 * TFAtelierCatalogue, found by FrameEnter, which must run before the lists can load. A menu item,
 * a check or the clear button writes whichlist_oeu and its companion fields, then calls
 * aRefreshWorksListExecute, which hands BuildWorksSpecialFilter to the list to turn that state
 * into SQL. The secondary list is set up after the works list and follows the template chosen in
 * its combo. Edits to the group's contents go straight to the oegroupes table.
 */
#include "groups/frameFicheGroupeOeuvresDuGroupe.h"

#include "core/DataModule.h"
#include "core/DataModuleLooks.h"
#include "core/Utils.h"
#include "core/Utils_UI.h"
#include "core/Wtool32.h"
#include "core/zelAskText.h"
#include "core/zelQueryBot.h"
#include "groups/GroupRowEditors_p.h"
#include "groups/frameFicheGroupeActeursDuGroupe.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "listviews/ListAgreements.h"
#include "listviews/ListTemplatesEditor.h"
#include "listviews/dbActInCop.h"
#include "listviews/dbImportDetails.h"
#include "listviews/dbWorks.h"
#include "listviews/frameSmartList.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/CellEditors.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/WaitCursor.h"
#include "records/Agreement.h"
#include "records/FicheOeuvre.h"
#include "records/frameArboOeuvre.h"

#include <QAction>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kest::groups {

using kest::db::PgQuery;
using kest::listviews::TfrmSmartList;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;

namespace {

const QString kFormName = QStringLiteral("frmFicheGroupeOeuvresDuGroupe");

// The French text travels with each lookup, so a caption is identified by component and property
// and its wording stays next to the widget it belongs to.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("frmFicheGroupeOeuvresDuGroupe"), component, property, QString::fromUtf8(french));
}

// Same idea as ft for texts that belong to no component: the key is the unit prefix plus a short
// name, so "Err_Error" becomes "@frameFicheGroupeOeuvresDuGroupe.Err_Error".
QString owText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameFicheGroupeOeuvresDuGroupe.") + QLatin1String(name),
                    QString::fromUtf8(french));
}

QString errorText(const std::exception &e)
{
    return Fmt(owText("Err_Error", "Erreur: %s"), kest::core::ErrorText(e));
}

// The pointer is followed without a test, so the data module must be set up before the first frame
// is built: the constructor already creates a query on this connection.
kest::db::PgConnection *mainConnection()
{
    return kest::core::DM->PgConnection1;
}

/// The ids of a text of keys as an integer-array literal "{1,2}"; empty when a key is no
/// integer or there is none. Only such a literal reaches a statement.
QString idArray(const QString &keys)
{
    // The list of keys gets braces around it, so "12,15" becomes "{12,15}", which PostgreSQL can
    // cast with ::INT[]. Callers test the result with isEmpty(): the actions stop there, while the
    // actor filters replace it with "{}", an array that matches nothing.
    const std::optional<QString> list = kest::listviews::CheckedIdList(keys);
    return list ? QLatin1Char('{') + *list + QLatin1Char('}') : QString();
}

// The named sub-queries and joins of the special filters.
struct SpecialFilter {
    // Compared with whichlist_oeu, case included. The menu items in buildFilterMenu carry the same
    // strings, so a key has to be changed in both places.
    const char *key;
    // A named sub-query without the word WITH, because it is handed to AddWith and may stand
    // beside others.
    const char *with;
    // Joined to the main list through its alias og. As an inner join it drops the works that the
    // sub-query doesn't return.
    const char *join;
};

const SpecialFilter kSpecialFilters[] = {
    {"not100owned",
     "not100owned AS (   SELECT idoeu,COALESCE(ARRONDIS(SUM(ca.mechowned)),0) AS mo         "
     ",COALESCE(ARRONDIS(SUM(ca.perfowned)),0) AS po   FROM oegroupes og   LEFT JOIN copyrightad ca USING(idoeu)   "
     "WHERE og.idgroupe=:idgroupe   GROUP BY idoeu )",
     "JOIN not100owned nho ON (nho.idoeu=og.idoeu) AND (mo<>100 OR po<>100)"},
    {"filtercoeds",
     "filtercoeds AS (   SELECT DISTINCT og.idoeu   FROM oegroupes og   JOIN copyrightad ca ON ca.idoeu=og.idoeu AND "
     "role IN ('E','CE','XE')   WHERE idgroupe=:idgroupe   GROUP BY og.idoeu   HAVING COUNT(DISTINCT ca.idad) > 1 )",
     "JOIN filtercoeds fc ON fc.idoeu=og.idoeu"},
    {"filtercoeds2ormoreOP",
     "filtercoeds2ormoreOP AS (   SELECT DISTINCT og.idoeu   FROM oegroupes og   JOIN copyrightad ca ON "
     "ca.idoeu=og.idoeu AND ca.role IN ('E','CE','XE') AND ca.iscontrolled   WHERE idgroupe=:idgroupe   GROUP BY "
     "og.idoeu   HAVING COUNT(DISTINCT ca.idad) > 1 )",
     "JOIN filtercoeds2ormoreOP fc2ormore ON fc2ormore.idoeu=og.idoeu"},
    {"filtercoeds_onlyonechain",
     "filtercoedsonlyonechain AS (   SELECT DISTINCT og.idoeu   FROM oegroupes og   JOIN copyrightad ca ON "
     "ca.idoeu=og.idoeu AND ca.role IN ('E','CE','XE')   WHERE idgroupe=:idgroupe   GROUP BY og.idoeu   HAVING "
     "COUNT(DISTINCT ca.lettrage) = 1   AND COUNT(DISTINCT ca.idad) > 1 )",
     "JOIN filtercoedsonlyonechain ON filtercoedsonlyonechain.idoeu=og.idoeu"},
    {"filtercoeds_notcoed",
     "filtercoeds_notcoed AS (   SELECT DISTINCT og.idoeu   FROM oegroupes og   JOIN copyrightad ca ON "
     "ca.idoeu=og.idoeu AND ca.role IN ('E','CE','XE')   WHERE idgroupe=:idgroupe   GROUP BY og.idoeu   HAVING "
     "COUNT(DISTINCT ca.idad) = 1 )",
     "JOIN filtercoeds_notcoed fcnc ON fcnc.idoeu=og.idoeu"},
    {"missingchains",
     "missingchains AS (   SELECT DISTINCT idoeu   FROM oegroupes og   LEFT JOIN copyrightad ca USING(idoeu)   WHERE "
     "og.idgroupe=:idgroupe   AND NULLIF(TRIM(ca.lettrage),'') IS NULL   GROUP BY idoeu )",
     "JOIN missingchains missch ON missch.idoeu=og.idoeu"},
    {"noadcontrolled",
     "noadcontrolled AS (   SELECT idoeu FROM oegroupes og WHERE og.idgroupe=:idgroupe     EXCEPT   SELECT DISTINCT "
     "idoeu   FROM oegroupes og   LEFT JOIN copyrightad ca USING(idoeu)   WHERE og.idgroupe=:idgroupe   AND "
     "COALESCE(iscontrolled,false) )",
     "JOIN noadcontrolled noadc ON noadc.idoeu=og.idoeu"},
    {"noOriginalPublisher",
     "nooriginalpublisher AS (   SELECT idoeu FROM oegroupes og WHERE og.idgroupe=:idgroupe     EXCEPT   SELECT "
     "DISTINCT idoeu   FROM oegroupes og   LEFT JOIN copyrightad ca USING(idoeu)   WHERE og.idgroupe=:idgroupe   AND "
     "role='E' )",
     "JOIN nooriginalpublisher noop ON noop.idoeu=og.idoeu"},
    {"noIPI",
     "noIPI AS (   SELECT idoeu FROM oegroupes og WHERE og.idgroupe=:idgroupe     EXCEPT   SELECT idoeu   FROM "
     "oegroupes og   JOIN copyrightad ca USING(idoeu)   JOIN roles r ON ca.role=r.role   JOIN codesad coa "
     "USING(idad)   WHERE coa.codetype='IPI'   AND og.idgroupe=:idgroupe   AND r.type='A' )",
     "JOIN noIPI ON noipi.idoeu=og.idoeu"},
    {"noProAgreement",
     "noProAgreement AS (   SELECT idoeu FROM oegroupes og WHERE og.idgroupe=:idgroupe     EXCEPT   SELECT idoeu   "
     "FROM oegroupes og   JOIN copyrightad ca USING(idoeu)   WHERE ca.idagreement IS NOT NULL   AND "
     "og.idgroupe=:idgroupe )",
     "JOIN noProAgreement ON noProAgreement.idoeu=og.idoeu"},
    {"withProAgreement",
     "withProAgreement AS (   SELECT DISTINCT idoeu   FROM oegroupes og   JOIN copyrightad ca USING(idoeu)   WHERE "
     "ca.idagreement IS NOT NULL   AND og.idgroupe=:idgroupe )",
     "JOIN withProAgreement ON withProAgreement.idoeu=og.idoeu"},
    // An actor marked unknown counts even without any code row: the codes are an outer join.
    {"IPIforAll",
     "ActOfGroup AS (   SELECT DISTINCT idad   FROM oegroupes og   JOIN copyrightad ca USING(idoeu)   WHERE "
     "og.idgroupe=:idgroupe ) , ActWithIPI AS (   SELECT idad   FROM ActOfGroup aog   LEFT JOIN codesad coa USING(idad)   "
     "JOIN ad a USING(idad)   WHERE coa.codetype='IPI'   OR a.isunknown ) , ActWithoutIPI AS (   SELECT idad FROM "
     "ActOfGroup     EXCEPT   SELECT idad FROM ActWithIPI ) , IPIforAll AS (   SELECT idoeu FROM oegroupes og WHERE "
     "og.idgroupe=:idgroupe     EXCEPT   SELECT idoeu   FROM oegroupes og   JOIN copyrightad ca USING(idoeu)   JOIN "
     "ActWithoutIPI awi USING(idad)   WHERE og.idgroupe=:idgroupe )",
     "JOIN IPIforAll ON IPIforAll.idoeu=og.idoeu"},
};

// For each work, the date of its latest detail row without a third party, which is what counts as
// a manual entry here. The ack filter ignores returns that are not later than this date; a work
// without such a row keeps all its returns, since the date is then null after the outer join.
const char kLastManualAck[] =
    "lastmanualack AS (      SELECT idoeu, detaildate      FROM (             SELECT idoeu, detaildate, RANK() OVER "
    "(PARTITION BY idoeu ORDER BY idimport DESC, detaildate DESC) AS rang             FROM oegroupes og             "
    "JOIN importdetails id USING(idoeu)             WHERE og.idgroupe=:idgroupe             AND idthirdparty IS NULL "
    "     ) sub2      WHERE rang=1 )";

// Counts works by their latest return. &fieldname is a macro because a column name can't be a
// bound parameter. lastackbytp ranks per work and third party, lastack per work alone: if party 3
// sent A for a work and party 4 sent B in a later import, the work counts under A for 3 and B for
// 4, but only under B in the overall rows. Overall rows have a null third party and sortorder 1,
// so they come before the rows per party.
const char kAckMenuSql[] =
    "WITH lastmanualack AS (   SELECT idoeu, detaildate   FROM (     SELECT idoeu, detaildate, RANK() OVER (PARTITION "
    "BY idoeu ORDER BY idimport DESC, detaildate DESC) AS rang     FROM oegroupes og     JOIN importdetails id "
    "USING(idoeu)     WHERE og.idgroupe=:idgroupe     AND idthirdparty IS NULL   ) sub2   WHERE rang=1 ) ,lastackbytp "
    "AS (      SELECT DISTINCT idoeu,idthirdparty,&fieldname AS fieldname      FROM (             SELECT "
    "idoeu,idthirdparty,&fieldname,RANK() OVER (PARTITION BY idoeu,idthirdparty ORDER BY idimport DESC, id.detaildate "
    "DESC) AS rang             FROM oegroupes og             JOIN importdetails id USING(idoeu)             LEFT JOIN "
    "lastmanualack lma USING(idoeu)             WHERE og.idgroupe=:idgroupe             AND "
    "NULLIF(TRIM(id.&fieldname),'') IS NOT NULL             AND (lma.detaildate IS NULL OR "
    "id.detaildate>lma.detaildate)             AND NULLIF(TRIM(ackcode),'') IS NOT NULL      ) sub1      WHERE rang=1 ) "
    ",lastack AS (      SELECT DISTINCT idoeu,&fieldname AS fieldname      FROM (             SELECT "
    "idoeu,&fieldname,RANK() OVER (PARTITION BY idoeu ORDER BY idimport DESC, id.detaildate DESC) AS rang             "
    "FROM oegroupes og             JOIN importdetails id USING(idoeu)             LEFT JOIN lastmanualack lma "
    "USING(idoeu)             WHERE og.idgroupe=:idgroupe             AND NULLIF(TRIM(id.&fieldname),'') IS NOT NULL "
    "            AND (lma.detaildate IS NULL OR id.detaildate>lma.detaildate)             AND "
    "NULLIF(TRIM(ackcode),'') IS NOT NULL      ) sub1      WHERE rang=1 ) SELECT tp.nom AS "
    "nomtiers,la.idthirdparty,fieldname,2 AS sortorder,count(*) cnt FROM lastackbytp la LEFT JOIN thirdparty tp ON "
    "tp.idthirdparty=la.idthirdparty GROUP BY tp.nom,la.idthirdparty,fieldname   UNION SELECT NULL::VARCHAR(100), "
    "NULL::INTEGER, fieldname,1 AS sortorder,count(*) cnt FROM lastack la GROUP BY fieldname ORDER BY "
    "sortorder,fieldname ";

const char *const kShareColumns[] = {"mechowned", "mechcoll",   "perfowned",  "perfcoll",    "syncowned",
                                     "synccoll",  "qpdepsacem", "qpdrmsacem", "qpphonosacem"};

// Fields handed to ResolveListTemplate for the case where it has to make a "default" template.
// idoeu matters most: selection, deletion and the tree all read that column.
const QStringList kDefaultWorksFields = {QStringLiteral("idoeu"), QStringLiteral("titrelong"),
                                         QStringLiteral("codecocv"), QStringLiteral("iswc")};

} // namespace

// ---------------------------------------------------------------- construction

TfrmFicheGroupeOeuvresDuGroupe::TfrmFicheGroupeOeuvresDuGroupe(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(kFormName);
    kest::core::TDM *dm = kest::core::DM;
    // Created without a parent, so the destructor deletes it.
    qAck = new PgQuery(mainConnection());

    // ---- warning row
    lgSpecialFilter = new QWidget;
    lgSpecialFilter->setObjectName(QStringLiteral("lgSpecialFilter"));
    lSpecialFilter = new QLabel;
    lSpecialFilter->setObjectName(QStringLiteral("lSpecialFilter"));
    lSpecialFilter->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
    BClearSpecialFilterOnWorks = new QPushButton;
    BClearSpecialFilterOnWorks->setObjectName(QStringLiteral("BClearSpecialFilterOnWorks"));
    // The click handlers here run inside detail::guarded, because an exception must not escape
    // from a slot into Qt's event loop.
    connect(BClearSpecialFilterOnWorks, &QPushButton::clicked, this,
            [this] { detail::guarded([this] { BClearSpecialFilterOnWorksClick(); }); });
    auto *warning = new QHBoxLayout(lgSpecialFilter);
    warning->setContentsMargins(0, 0, 0, 0);
    warning->addWidget(lSpecialFilter);
    warning->addWidget(BClearSpecialFilterOnWorks);
    warning->addStretch(1);
    // Stays hidden until updateWarningRow finds an active filter.
    lgSpecialFilter->hide();

    // ---- the two template combos, each with its edit button
    auto combo = [this](kest::ui::LookupComboBox *&box, const char *name, std::function<void()> closeUp,
                        std::function<void()> edit) {
        // Builds one combo with its editor frame. The member pointer comes in by reference because
        // the lambda fills it, while the widget to place in the layout is the return value, which
        // may be a container around the combo.
        kest::ui::EditProperties props;
        props.kind = kest::ui::EditorKind::Lookup;
        props.clearOnDelete = false;
        // The edit function is copied into the button handler, as the handler is called long after
        // this lambda has returned.
        kest::FindOrAddEditButton(props, kest::ui::EditButton::Kind::Glyph, 3, QStringLiteral("Edit list template"),
                                  false, 0, [edit](int) { detail::guarded([&] { edit(); }); });
        QWidget *w = kest::ui::createCellEditor(this, kest::ui::EditorKind::Lookup, props, {},
                                                props.onButtonClick);
        // createCellEditor may give back the combo itself or a wrapper with the combo inside, so
        // both cases are tried before the pointer is used.
        box = qobject_cast<kest::ui::LookupComboBox *>(w);
        if (!box)
            box = w->findChild<kest::ui::LookupComboBox *>();
        box->setObjectName(QLatin1String(name));
        w->setMinimumWidth(220);
        // valueChanged also fires when code sets a value, not just when the user picks one. That
        // is why the two fill methods block the combo's signals while they load it.
        connect(box, &kest::ui::LookupComboBox::valueChanged, this,
                [closeUp](const QVariant &) { detail::guarded([&] { closeUp(); }); });
        return w;
    };
    QWidget *worksCombo = combo(cbChooseWorkListTemplate, "cbChooseWorkListTemplate",
                                [this] { cbChooseWorkListTemplatePropertiesCloseUp(); },
                                [this] { EditWorksListTemplateClick(); });
    QWidget *secondaryCombo = combo(cbChooseSecondaryListTemplate, "cbChooseSecondaryListTemplate",
                                    [this] { cbChooseSecondaryListTemplatePropertiesCloseUp(); },
                                    [this] { EditSecondaryListTemplateClick(); });
    lChooseWorkListTemplate = new QLabel;
    lChooseWorkListTemplate->setObjectName(QStringLiteral("lChooseWorkListTemplate"));
    lChooseSecondaryListTemplate = new QLabel;
    lChooseSecondaryListTemplate->setObjectName(QStringLiteral("lChooseSecondaryListTemplate"));
    auto *combos = new QHBoxLayout;
    combos->addWidget(lChooseWorkListTemplate);
    combos->addWidget(worksCombo);
    combos->addSpacing(12);
    combos->addWidget(lChooseSecondaryListTemplate);
    combos->addWidget(secondaryCombo);
    combos->addStretch(1);

    // ---- list, tree and checks
    frmSmartList1 = new TfrmSmartList;
    frmArboOeuvre1 = new kest::records::TfrmArboOeuvre;
    frmArboOeuvre1->setObjectName(QStringLiteral("frmArboOeuvre1"));
    frmQueryBot1 = new kest::core::TfrmQueryBot;
    frmQueryBot1->setObjectName(QStringLiteral("frmQueryBot1"));
    tabsRight = new QTabWidget;
    tabsRight->setObjectName(QStringLiteral("tabsRight"));
    tabsRight->setTabPosition(QTabWidget::South);
    // The tabs start without titles. retranslate sets them by position, 0 for the tree and 1 for
    // the checks, so the order of these two calls matters.
    tabsRight->addTab(frmArboOeuvre1, QString());
    tabsRight->addTab(frmQueryBot1, QString());
    auto *split = new QSplitter(Qt::Horizontal);
    split->addWidget(frmSmartList1);
    split->addWidget(tabsRight);
    // Extra width is shared 3 to 1 in favour of the lists.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);

    // The widgets above were made without a parent. Adding them to this layout makes them children
    // of the frame, which then deletes them with itself.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(lgSpecialFilter);
    layout->addLayout(combos);
    layout->addWidget(split, 1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // A delay of 300 ms before the tree is loaded. Each change of the focused row restarts it, so
    // moving through five rows at 100 ms each loads the tree once, 300 ms after the last move.
    Timer1->setInterval(300);
    // The timer repeats, so Timer1Timer has to stop it as its first step.
    Timer1->setSingleShot(false);
    connect(Timer1, &QTimer::timeout, this, [this] { detail::guarded([this] { Timer1Timer(); }); });

    // ---- creation
    dm->dxLayoutSkinLookAndFeel1.apply(frmArboOeuvre1);
    // Runs before the default third party is set below, so that the value is given to a frame that
    // already has its connection and data sources.
    frmArboOeuvre1->initializeFrame(mainConnection(), dm->dsluAdRoy, dm->dsThirdParty);
    // A missing or non-numeric setting is meant to come out as 0, and just a positive id is
    // preselected.
    const int defaultThirdParty =
        kest::StrToIntOrZero(kest::core::GetSetting(kest::core::UserSettingsPrefix + QStringLiteral(".defaultthirdparty")));
    if (defaultThirdParty > 0)
        frmArboOeuvre1->ckThirdParty->setValue(defaultThirdParty);

    // The returned index is kept because the navigator numbers these buttons from
    // GridNavigator::FirstCustom. retranslate and WorksNavButtonsCallback both add that offset to
    // recognise them.
    NavBtn_ExpandAll = frmSmartList1->AddNavButton(QString(), 52);
    NavBtn_CollapseAll = frmSmartList1->AddNavButton(QStringLiteral(" "), 51);
    NavBtn_FilterWorksList = frmSmartList1->AddNavButton(QStringLiteral("  "), 50);
    NavBtn_CreateContractFromWork = frmSmartList1->AddNavButton(QStringLiteral("   "), 28);
    // Both lists restart the timer, but Timer1Timer reads the focused work from the first one.
    for (kest::ui::DataGrid *g : {frmSmartList1->vList, frmSmartList1->vList2})
        connect(g, &kest::ui::DataGrid::focusedRowChanged, this, [this](int) {
            Timer1->stop();
            Timer1->start();
        });
    dm->dxLayoutSkinLookAndFeel2.apply(frmArboOeuvre1);

    // Drops of works from any grid of works.
    kest::ui::DataGrid *vList = frmSmartList1->vList;
    // Accepts a drop just when the dragged key field is idoeu, whatever its case, so rows keyed by
    // another field can't be taken for works.
    vList->setKeyDropFilter([](const QString &field) { return field.compare(u"idoeu", Qt::CaseInsensitive) == 0; });
    // ok becomes true only after AddWorksToGroup has returned, so an exception there leaves the
    // drop reported as refused. A drop that adds nothing, for example works already in the group,
    // still counts as accepted.
    vList->setKeyDropHandler([this](const kest::ui::DataGrid::KeyDrop &drop, int) {
        bool ok = false;
        detail::guarded([&] {
            AddWorksToGroup(drop.keys);
            ok = true;
        });
        return ok;
    });

    pmWorks = new QMenu(this);
    pmWorks->setObjectName(QStringLiteral("pmWorks"));
    // Takes the member by reference to fill it, and copies run into the connection because the
    // local function object is gone once the constructor ends. Captions stay empty until
    // retranslate.
    auto action = [this](QAction *&a, const char *name, std::function<void()> run) {
        a = pmWorks->addAction(QString());
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, [run] { detail::guarded([&] { run(); }); });
    };
    action(aInsertRegistrationMilestone, "aInsertRegistrationMilestone", [this] { aInsertRegistrationMilestoneExecute(); });
    pmWorks->addSeparator();
    action(aWorksCreateTempGroup, "aWorksCreateTempGroup", [this] { aWorksCreateTempGroupExecute(); });
    action(aWorkExtractWorksToAnotherGroup, "aWorkExtractWorksToAnotherGroup",
           [this] { aWorkExtractWorksToAnotherGroupExecute(); });
    connect(vList, &kest::ui::DataGrid::cellContextMenuRequested, this,
            [this](int, const QString &, const QPoint &pos) { pmWorks->popup(pos); });

    // Must come before retranslate, which sets titles on the submenus and captions on the items
    // created here.
    buildFilterMenu();
    kest::core::StyleSmartListFrame(frmSmartList1);
    retranslate();
    // Registers the same method for later language changes, so a new text belongs in retranslate
    // and not in the constructor.
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

TfrmFicheGroupeOeuvresDuGroupe::~TfrmFicheGroupeOeuvresDuGroupe()
{
    // Stops a pending tick first, so that Timer1Timer doesn't run on a frame that is being taken
    // apart.
    Timer1->stop();
    delete qAck;
}

// Adds a fixed filter to a menu. The object name is what retranslate uses to find the caption, and
// the key is what BuildWorksSpecialFilter looks up in kSpecialFilters. A key missing from that
// table would show the warning row while the list stayed unfiltered.
void TfrmFicheGroupeOeuvresDuGroupe::addFilterItem(QMenu *menu, const char *name, const char *key)
{
    QAction *a = menu->addAction(QString());
    a->setObjectName(QLatin1String(name));
    const QString k = QLatin1String(key);
    connect(a, &QAction::triggered, this, [this, k] { detail::guarded([&] { SetSpecialFilter(k); }); });
    // Kept in one list across all submenus, so retranslate can set the captions without walking
    // the menus.
    m_filterItems << a;
}

// Builds the part of the menu that never changes. The two ack submenus are created empty, since
// their items depend on the group's data.
void TfrmFicheGroupeOeuvresDuGroupe::buildFilterMenu()
{
    pmFilterWorksList = new QMenu(this);
    pmFilterWorksList->setObjectName(QStringLiteral("pmFilterWorksList"));
    addFilterItem(pmFilterWorksList, "BFilterNot100ownedcoll", "not100owned");
    addFilterItem(pmFilterWorksList, "BFilterNoADControlled", "noadcontrolled");
    bsiCoeds = pmFilterWorksList->addMenu(QString());
    bsiCoeds->setObjectName(QStringLiteral("bsiCoeds"));
    addFilterItem(bsiCoeds, "BFilterCoeds", "filtercoeds");
    addFilterItem(bsiCoeds, "BFilterCoeds2ormorecontrolled", "filtercoeds2ormoreOP");
    addFilterItem(bsiCoeds, "BFilterCoedsOnlyOneChain", "filtercoeds_onlyonechain");
    bsiCoeds->addSeparator();
    addFilterItem(bsiCoeds, "BFilterCoeds_notcoed", "filtercoeds_notcoed");
    addFilterItem(pmFilterWorksList, "BFilterMissingChains", "missingchains");
    addFilterItem(pmFilterWorksList, "BFilterWorksWithNoPublisher", "noOriginalPublisher");
    addFilterItem(pmFilterWorksList, "BFilterWorksWithProAgreement", "withProAgreement");
    addFilterItem(pmFilterWorksList, "BFilterWorksNoProAgreement", "noProAgreement");
    bsiIPI = pmFilterWorksList->addMenu(QString());
    bsiIPI->setObjectName(QStringLiteral("bsiIPI"));
    addFilterItem(bsiIPI, "bFilterWorksIPIForAllActors", "IPIforAll");
    addFilterItem(bsiIPI, "bFilterWorksNoIPI", "noIPI");
    bsiAck = pmFilterWorksList->addMenu(QString());
    bsiAck->setObjectName(QStringLiteral("bsiAck"));
    bsiAckStatus = bsiAck->addMenu(QString());
    bsiAckStatus->setObjectName(QStringLiteral("bsiAckStatus"));
    bsiAckMessage = bsiAck->addMenu(QString());
    bsiAckMessage->setObjectName(QStringLiteral("bsiAckMessage"));
    // The ack items are read again each time the menu opens, so their counts follow the data.
    connect(pmFilterWorksList, &QMenu::aboutToShow, this, [this] { detail::guarded([this] { pmFilterWorksListPopup(); }); });
}

// Sets the texts owned by this frame. It runs at the end of the constructor and again through the
// registered callback, so it must be repeatable and needs all widgets, actions and menus to exist.
void TfrmFicheGroupeOeuvresDuGroupe::retranslate()
{
    lSpecialFilter->setText(ft(QStringLiteral("lSpecialFilter"), QStringLiteral("Caption"), "ATTENTION : filtre actif !"));
    BClearSpecialFilterOnWorks->setText(ft(QStringLiteral("BClearSpecialFilterOnWorks"), QStringLiteral("Caption"),
                                           "Retirer le filtre spécial sur les œuvres"));
    lChooseWorkListTemplate->setText(
        ft(QStringLiteral("cbChooseWorkListTemplate"), QStringLiteral("Caption"), "Modèle de liste d'œuvres"));
    lChooseSecondaryListTemplate->setText(
        ft(QStringLiteral("cbChooseSecondaryListTemplate"), QStringLiteral("Caption"), "Modèle de liste secondaire"));
    // The edit buttons are found by object name under the combo's parent, because the constructor
    // keeps no pointer to them.
    for (kest::ui::LookupComboBox *box : {cbChooseWorkListTemplate, cbChooseSecondaryListTemplate})
        for (QWidget *b : box->parentWidget()->findChildren<QWidget *>(QStringLiteral("editbutton_0")))
            b->setToolTip(owText("Hint_EditListTemplate", "Edit list template"));
    tabsRight->setTabText(0, ft(QStringLiteral("lgArbo"), QStringLiteral("Caption"), "Arborescence"));
    tabsRight->setTabText(1, ft(QStringLiteral("lgQueryBot"), QStringLiteral("Caption"), "Vérif. avant export"));
    GridNavigator *nav = frmSmartList1->vList->navigator();
    // The indexes are those returned by AddNavButton at run time, so this table can't be static.
    const struct {
        int index;
        const char *name;
        const char *hint;
    } buttons[] = {
        {NavBtn_ExpandAll, "hint_ExpandAll", "Déployer toutes les œuvres"},
        {NavBtn_CollapseAll, "hint_CollapseAll", "Replier toutes les œuvres"},
        {NavBtn_FilterWorksList, "hint_FilterWorksList", "Filtrer la liste des œuvres"},
        {NavBtn_CreateContractFromWork, "hint_CreateContractFromWork", "Créer un contrat à partir de l'oeuvre"},
    };
    for (const auto &b : buttons)
        nav->setButtonHint(GridNavigator::FirstCustom + b.index, owText(b.name, b.hint));
    const struct {
        QAction *action;
        const char *name;
        const char *caption;
    } actions[] = {
        {aInsertRegistrationMilestone, "aInsertRegistrationMilestone", "Ajouter un évènement clé pour les dépôts"},
        {aWorksCreateTempGroup, "aWorksCreateTempGroup", "Créer un groupe temporaire contenant les oeuvres sélectionnées"},
        {aWorkExtractWorksToAnotherGroup, "aWorkExtractWorksToAnotherGroup",
         "Extraire les œuvres vers un nouveau groupe (les détacher du groupe actuel)"},
    };
    for (const auto &a : actions)
        a.action->setText(ft(QLatin1String(a.name), QStringLiteral("Caption"), a.caption));
    aInsertRegistrationMilestone->setToolTip(
        ft(QStringLiteral("aInsertRegistrationMilestone"), QStringLiteral("Hint"),
           "Permet d'indiquer que les retours de dépôts ont été pris en compte (et vraisemblablement que l'œuvre peut "
           "être redéposée)"));
    const struct {
        const char *name;
        const char *caption;
    } items[] = {
        {"BFilterNot100ownedcoll", "Oeuvres dont les parts owned diffèrent de 100%"},
        {"BFilterNoADControlled", "Oeuvres dans lesquelles aucun AD n'est contrôlé"},
        {"BFilterCoeds", "Oeuvres en co-édition"},
        {"BFilterCoeds2ormorecontrolled", "Œuvres dans lesquelles on contrôle au moins 2 éditeurs"},
        {"BFilterCoedsOnlyOneChain", "Œuvres en co-édition avec un seul lettrage"},
        {"BFilterCoeds_notcoed", "Œuvres qui ne sont PAS en co-édition"},
        {"BFilterMissingChains", "Oeuvres pour lesquelles le lettrage est incomplet"},
        {"BFilterWorksWithNoPublisher", "Œuvres sans éditeur original"},
        {"BFilterWorksWithProAgreement", "Œuvres ayant un contrat avec une SPRD (via un sous-éditeur)"},
        {"BFilterWorksNoProAgreement", "Œuvres sans contrat avec une SPRD (via un sous-éditeur)"},
        {"bFilterWorksIPIForAllActors", "Œuvres pour lesquelles on dispose de codes IPI pour tous les acteurs"},
        {"bFilterWorksNoIPI", "Œuvres pour lesquelles aucun créateur n'a de code IPI"},
    };
    // Pairs captions with actions by object name. An item added in addFilterItem needs a row in
    // this table, or it appears in the menu without text.
    for (const auto &i : items)
        for (QAction *a : std::as_const(m_filterItems))
            if (a->objectName() == QLatin1String(i.name))
                a->setText(ft(QLatin1String(i.name), QStringLiteral("Caption"), i.caption));
    bsiCoeds->setTitle(ft(QStringLiteral("bsiCoeds"), QStringLiteral("Caption"), "Œuvres en co-édition..."));
    bsiIPI->setTitle(ft(QStringLiteral("bsiIPI"), QStringLiteral("Caption"), "Filtrer en fonction des codes IPI..."));
    bsiAck->setTitle(ft(QStringLiteral("bsiAck"), QStringLiteral("Caption"), "Filtrer par retour de dépôt"));
    bsiAckStatus->setTitle(ft(QStringLiteral("bsiAckStatus"), QStringLiteral("Caption"), "Filtrer par statut"));
    bsiAckMessage->setTitle(ft(QStringLiteral("bsiAckMessage"), QStringLiteral("Caption"), "Filtrer par message"));
}

// Passes the language change to the two embedded frames; the frame's own texts are handled by
// retranslate.
void TfrmFicheGroupeOeuvresDuGroupe::plsController1LanguageChanged()
{
    frmSmartList1->plsController1LanguageChanged();
    frmQueryBot1->retranslate();
}

// ---------------------------------------------------------------- entry

void TfrmFicheGroupeOeuvresDuGroupe::FrameEnter()
{
    // The owner is looked up afresh at each entry by climbing the parent chain. The frame
    // therefore has to be placed inside the window first; if no such window is found, nothing is
    // loaded.
    FicheGroupe = nullptr;
    for (QWidget *w = parentWidget(); !FicheGroupe && w; w = w->parentWidget())
        FicheGroupe = qobject_cast<TFAtelierCatalogue *>(w);
    if (!FicheGroupe)
        return;
    kest::core::TDM *dm = kest::core::DM;
    dm->dxLayoutSkinLookAndFeel1.apply(frmQueryBot1);
    // The checks are tied to this group's id, and a chosen check comes back through
    // WorksQueryBotCallback with its SQL fragment.
    frmQueryBot1->Setup(mainConnection(), kest::core::ProgramFolder + QStringLiteral("qb_atelier.xml"),
                        QStringLiteral("idgroupe"), FicheGroupe->IdGroupe,
                        [this](kest::core::TfrmQueryBot *sender, const QString &param, const QString &sql) {
                            detail::guarded([&] { WorksQueryBotCallback(sender, param, sql); });
                        });
    m_templateOeu = FicheGroupe->jvfs.value(QStringLiteral("ActiveTemplateOeu"));
    if (m_templateOeu.isEmpty())
        m_templateOeu = QStringLiteral("default");
    m_templateAct = FicheGroupe->jvfs.value(QStringLiteral("ActiveTemplateActors"));
    if (m_templateAct.isEmpty())
        m_templateAct = QStringLiteral("copyright");
    // The order counts: each combo is filled before its list is built, because SetupSecondaryList
    // reads the combo, and the works list comes first because the secondary list is linked to it
    // by idoeu.
    fillWorksTemplates();
    aRefreshWorksListExecute();
    fillSecondaryTemplates();
    SetupSecondaryList();
}

void TfrmFicheGroupeOeuvresDuGroupe::FocusWorksGrid()
{
    frmSmartList1->vList->setFocus();
}

// Loads the works templates into m_works and the combo, and selects the one named in
// m_templateOeu. Without a match the combo gets a null value, which
// cbChooseWorkListTemplatePropertiesCloseUp ignores.
void TfrmFicheGroupeOeuvresDuGroupe::fillWorksTemplates()
{
    PgQuery q(mainConnection());
    q.setSql(QStringLiteral("SELECT idlisttemplate,name FROM listtemplates WHERE maintable='oegroupes' "));
    q.open();
    m_works.clear();
    QList<kest::ui::LookupItem> items;
    QVariant chosen;
    for (q.first(); !q.eof(); q.next()) {
        const int id = q.field(0).asInteger();
        const QString name = q.field(1).asString();
        m_works.append({id, name});
        items.append({id, name});
        // If several templates bear the same name, the first row read is chosen.
        if (!chosen.isValid() && name == m_templateOeu)
            chosen = id;
    }
    // Without the blocker, setting the value would emit valueChanged and refresh the works list,
    // which may itself have called this method.
    const QSignalBlocker block(cbChooseWorkListTemplate);
    cbChooseWorkListTemplate->setLookup(kest::ui::LookupList::fromItems(items));
    cbChooseWorkListTemplate->setValue(chosen);
}

// Loads the templates of the secondary list. The combo's values are positions in m_secondary
// rather than template ids, so the vector and the combo must be filled together.
void TfrmFicheGroupeOeuvresDuGroupe::fillSecondaryTemplates()
{
    PgQuery q(mainConnection());
    q.setSql(QStringLiteral(
        "SELECT idlisttemplate,MainTable,name FROM listtemplates WHERE virtualtablename='actorsinworks' "));
    q.open();
    m_secondary.clear();
    // Position 0 is an entry of its own with id -1; choosing it closes the secondary list.
    m_secondary.append({-1, QString(), QStringLiteral("---")});
    for (q.first(); !q.eof(); q.next())
        m_secondary.append({q.field(0).asInteger(), q.field(1).asString(), q.field(2).asString()});
    QList<kest::ui::LookupItem> items;
    int chosen = -1;
    for (int i = 0; i < m_secondary.size(); ++i) {
        items.append({i, m_secondary[i].name});
        if (chosen < 0 && m_secondary[i].name == m_templateAct)
            chosen = i;
    }
    // A stored name that matches no template shows "---": the list needs a choice.
    if (chosen < 0)
        chosen = 0;
    // Keeps setValue from starting SetupSecondaryList and from saving the placement; FrameEnter
    // sets up the list itself afterwards.
    const QSignalBlocker block(cbChooseSecondaryListTemplate);
    cbChooseSecondaryListTemplate->setLookup(kest::ui::LookupList::fromItems(items));
    cbChooseSecondaryListTemplate->setValue(chosen);
}

std::optional<TfrmFicheGroupeOeuvresDuGroupe::SecondaryTemplate>
TfrmFicheGroupeOeuvresDuGroupe::ChosenSecondaryTemplate() const
{
    // An empty result means that nothing valid is selected. That differs from the "---" entry,
    // which is returned as a normal template with id -1 and has to be tested for by the caller.
    const QVariant v = cbChooseSecondaryListTemplate->value();
    if (kest::ui::isNull(v))
        return std::nullopt;
    const int i = v.toInt();
    // Guards the vector access in case the combo holds a position that m_secondary doesn't have.
    if (i < 0 || i >= m_secondary.size())
        return std::nullopt;
    return m_secondary[i];
}

// ---------------------------------------------------------------- the works list

void TfrmFicheGroupeOeuvresDuGroupe::updateWarningRow()
{
    // Any non-empty whichlist_oeu counts as an active filter, including those set from outside
    // this frame's menu, such as an actor filter.
    lgSpecialFilter->setVisible(FicheGroupe && !FicheGroupe->whichlist_oeu.isEmpty());
}

// Turns the template name into an id. When the name can't be resolved, m_templateOeu moves to
// "default" so that later calls and the combo agree with the list shown.
int TfrmFicheGroupeOeuvresDuGroupe::worksTemplateId()
{
    PgQuery q(mainConnection());
    // A database without a "default" works template gets one, as the works list does.
    const kest::listviews::ResolvedListTemplate t = kest::listviews::ResolveListTemplate(
        q, m_templateOeu, QStringLiteral("oegroupes"), QStringLiteral("oegroupes"), kDefaultWorksFields);
    if (t.fellBack)
        m_templateOeu = QStringLiteral("default");
    return t.id;
}

// Rebuilds the works list from the current template and filter, and puts the focus back on the
// same work. It is the one path by which a filter change becomes visible, so whichlist_oeu and its
// companion fields must be set before the call.
void TfrmFicheGroupeOeuvresDuGroupe::aRefreshWorksListExecute()
{
    if (!FicheGroupe)
        return;
    updateWarningRow();
    // Read before SetupList replaces the query. The three tests avoid asking for a value when the
    // list is closed or empty or its template has no idoeu column.
    QVariant focused;
    kest::ui::DataGrid *vList = frmSmartList1->vList;
    if (frmSmartList1->qList->isActive() && frmSmartList1->qList->recordCount() > 0 && vList->columnOf(QStringLiteral("idoeu")) >= 0)
        focused = vList->focusedValue(QStringLiteral("idoeu"));
    const int id = worksTemplateId();
    bool known = false;
    for (const auto &w : std::as_const(m_works))
        known = known || w.first == id;
    // worksTemplateId may have resolved to a template that the combo doesn't know yet, such as a
    // "default" made a moment ago. The combo is then loaded again so that it can show it.
    if (!known)
        fillWorksTemplates();
    // The works helper is shared static state, so it is reset before SetupList starts to call
    // AddFieldCallback for the new set of fields.
    kest::listviews::TSmartListHelper_Works::Reset();
    // The alias "og" given here is the one used by the filter joins and sub-queries, so the two
    // must change together.
    frmSmartList1->SetupList(
        id, kest::listviews::BuildWorksTable(), QStringLiteral("og"),
        kest::core::RegistryPrefix + QStringLiteral("\\FicheGroupeOeuvresDuGroupe"),
        &kest::listviews::TSmartListHelper_Works::AddFieldCallback,
        [this](TfrmSmartList *s) { BuildWorksSpecialFilter(s); },
        [this](TfrmSmartList *s, int button, bool &done) { WorksNavButtonsCallback(s, button, done); }, {}, {},
        QStringLiteral("dbWorks"), {}, true);
    GridNavigator *nav = vList->navigator();
    // Works are added by dropping them on the grid, and WorksNavButtonsCallback has no branch for
    // these two buttons.
    nav->setButtonVisible(GridNavigator::Insert, false);
    nav->setButtonVisible(GridNavigator::Append, false);
    // The focused work may have left the list through the new filter or a deletion, in which case
    // there is no row to return to.
    if (!kest::ui::isNull(focused))
        vList->locate(QStringLiteral("idoeu"), focused);
}

// Adds the conditions for the current filter while the list builds its statement. The group
// condition is added first and always applies; whichlist_oeu then selects at most one further
// restriction. An empty or unknown value adds none, and the list shows all works of the group.
void TfrmFicheGroupeOeuvresDuGroupe::BuildWorksSpecialFilter(TfrmSmartList *Sender)
{
    if (!FicheGroupe)
        return;
    Sender->AddWhere(QStringLiteral("(og.idgroupe=:idgroupe)"));
    // The same parameter also serves the named sub-queries, which repeat :idgroupe in their own
    // text.
    Sender->AddParam(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
    const QString &which = FicheGroupe->whichlist_oeu;
    // The ids are passed as one array parameter, so the statement text stays the same for one
    // actor or twenty.
    const QString actorsJoin = QStringLiteral("JOIN copyrightad ca ON og.idoeu=ca.idoeu AND (ca.idad=ANY(:idads::INT[]))");
    // The actors' ids are checked integers: a list that is not gives no works.
    const QString idads = idArray(FicheGroupe->whichlist_oeu_ids);
    if (which == u"actor") {
        Sender->AddJoin(actorsJoin, false);
        // ANY over the empty array is true for no row, so a list of ids that failed the check
        // gives an empty list instead of an unfiltered one.
        Sender->AddParam(QStringLiteral("idads"), idads.isEmpty() ? QStringLiteral("{}") : idads);
    } else if (which.startsWith(u"actorsare=")) {
        Sender->AddJoin(actorsJoin + QStringLiteral(" AND (role=:role)"), false);
        Sender->AddParam(QStringLiteral("idads"), idads.isEmpty() ? QStringLiteral("{}") : idads);
        // "actorsare=" has 10 characters, so "actorsare=CE" leaves "CE". The rest is bound as a
        // parameter and never joined into the SQL.
        Sender->AddParam(QStringLiteral("role"), which.mid(10));
    } else if (which == u"ByACK" || which == u"ByACKMessage") {
        // The filter's details sit on the menu item that was clicked. If the item is missing,
        // value is empty and tag is -1, which leads to the branch for works without an
        // acknowledgement.
        auto *item = qobject_cast<QAction *>(FicheGroupe->whichlist_sender.data());
        // The column name is one of two literals, as it has to be pasted into the statement text
        // below.
        const QString column = which == u"ByACK" ? QStringLiteral("ackcode") : QStringLiteral("message");
        const QString value = item ? item->property("ackDescription").toString() : QString();
        const int tag = item ? item->property("ackTag").toInt() : -1;
        QString with = QLatin1String(kLastManualAck);
        // The first item of each ack submenu has no description and arrives here. The works are
        // found by subtraction: all works of the group, minus those with a non-blank ackcode later
        // than the last manual entry.
        if (value.isEmpty()) {
            with += QStringLiteral(
                ",WorksWithACK AS (      SELECT idoeu FROM oegroupes WHERE idgroupe=:idgroupe        EXCEPT      "
                "SELECT idoeu      FROM oegroupes og      JOIN importdetails id USING(idoeu)      LEFT JOIN "
                "lastmanualack lma USING(idoeu)      WHERE og.idgroupe=:idgroupe      AND (lma.detaildate IS NULL OR "
                "id.detaildate>lma.detaildate)      AND NULLIF(TRIM(ackcode),'') IS NOT NULL ) ");
        } else {
            // Ranks the returns of each work from newest to oldest and keeps the work if the
            // newest one carries the wanted value. An older return with that value doesn't count.
            with += QStringLiteral(",WorksWithACK AS (      SELECT idoeu      FROM (           SELECT idoeu,") + column
                    + QStringLiteral(",RANK() OVER (PARTITION BY idoeu ORDER BY idimport DESC, id.detaildate DESC) AS "
                                     "rang ")
                    + QStringLiteral("          FROM oegroupes og ") + QStringLiteral("          JOIN importdetails id USING(idoeu) ")
                    + QStringLiteral("          LEFT JOIN lastmanualack lma USING(idoeu) ")
                    + QStringLiteral("          WHERE og.idgroupe=:idgroupe ");
            // The party test comes before the ranking, so the newest return of that party decides.
            // If party 3 sent A and party 4 later sent B, the item "A" for party 3 still finds the
            // work, while the overall item "A", with tag -1, does not.
            if (tag >= 1) {
                with += QStringLiteral("          AND id.idthirdparty=:idtp ");
                Sender->AddParam(QStringLiteral("idtp"), tag);
            }
            with += QStringLiteral("          AND (lma.detaildate IS NULL OR id.detaildate>lma.detaildate) ")
                    + QStringLiteral("          AND NULLIF(TRIM(ackcode),'') IS NOT NULL ") + QStringLiteral("     ) sub1 ")
                    + QStringLiteral("     WHERE rang=1 ") + QStringLiteral("     AND ") + column
                    + QStringLiteral("=:ackcode ") + QStringLiteral(") ");
            Sender->AddParam(QStringLiteral("ackcode"), value);
        }
        // lastmanualack and WorksWithACK go in as one text, in this order, because the second
        // reads the first.
        Sender->AddWith(with);
        Sender->AddJoin(QStringLiteral("JOIN WorksWithACK wwa ON wwa.idoeu=og.idoeu"), false);
    } else if (which == u"querybot") {
        // The fragment is a rule of the program folder's check file, handed over by the
        // check list; nothing typed by the user gets here.
        if (!FicheGroupe->whichlist_querybotcte.isEmpty()) {
            // The fragment has to define a sub-query named querybotcte with an idoeu column, as
            // the join below relies on both names.
            Sender->AddWith(FicheGroupe->whichlist_querybotcte);
            Sender->AddJoin(QStringLiteral("JOIN querybotcte qbc ON qbc.idoeu=og.idoeu"), false);
        }
    } else {
        for (const SpecialFilter &f : kSpecialFilters)
            if (which == QLatin1String(f.key)) {
                Sender->AddWith(QLatin1String(f.with));
                Sender->AddJoin(QLatin1String(f.join), false);
                break;
            }
    }
    // Joined last for all filters, so the alias o is available to the list's fields whichever
    // branch was taken.
    Sender->AddJoin(QStringLiteral("JOIN oeu o ON o.idoeu=og.idoeu"), false);
}

void TfrmFicheGroupeOeuvresDuGroupe::SetSpecialFilter(const QString &key)
{
    if (!FicheGroupe)
        return;
    // The key is stored on the window and not in the frame, so the filter survives later refreshes
    // and is replaced by the next one chosen.
    FicheGroupe->whichlist_oeu = key;
    aRefreshWorksListExecute();
}

void TfrmFicheGroupeOeuvresDuGroupe::FilterByAckClick(QAction *item, bool byStatus)
{
    if (!FicheGroupe)
        return;
    // Both fields must be set before the refresh: the first picks the ack branch and its column,
    // the second supplies the value and the third party.
    FicheGroupe->whichlist_oeu = byStatus ? QStringLiteral("ByACK") : QStringLiteral("ByACKMessage");
    FicheGroupe->whichlist_sender = item;
    aRefreshWorksListExecute();
    SetupSecondaryList();
}

void TfrmFicheGroupeOeuvresDuGroupe::BClearSpecialFilterOnWorksClick()
{
    if (!FicheGroupe)
        return;
    FicheGroupe->whichlist_oeu.clear();
    // Letting go of the item also allows FillAckSubmenu to delete it the next time it empties the
    // menu.
    FicheGroupe->whichlist_sender = nullptr;
    aRefreshWorksListExecute();
    SetupSecondaryList();
}

// ---------------------------------------------------------------- acknowledgement submenus

void TfrmFicheGroupeOeuvresDuGroupe::pmFilterWorksListPopup()
{
    if (!FicheGroupe)
        return;
    // Both submenus go through the same query object one after the other, which works because
    // FillAckSubmenu closes it before returning.
    FillAckSubmenu(bsiAckStatus, QStringLiteral("ackcode"), QStringLiteral("No status"), true);
    FillAckSubmenu(bsiAckMessage, QStringLiteral("message"), QStringLiteral("No message"), false);
}

// Empties and refills one ack submenu. The column name steers both the query and, through
// byStatus, the filter that a click on an item will start.
void TfrmFicheGroupeOeuvresDuGroupe::FillAckSubmenu(QMenu *menu, const QString &fieldname, const QString &firstCaption,
                                                    bool byStatus)
{
    qAck->close();
    qAck->setSql(QLatin1String(kAckMenuSql));
    // Set after the SQL text, since the macro is part of that text, and before the query is
    // opened.
    qAck->setMacro(QStringLiteral("fieldname"), fieldname);
    // The chosen item stays alive after the menu is refilled: the active filter reads
    // its status and third party at every refresh.
    const QList<QAction *> old = menu->actions();
    // Walks a copy of the action list, because removeAction changes the menu's own list during the
    // loop.
    for (QAction *a : old) {
        menu->removeAction(a);
        if (a != FicheGroupe->whichlist_sender.data())
            delete a;
    }
    // The items belong to the frame and not to the menu, so taking one out of the menu doesn't
    // destroy it. Value and party are stored as properties because the caption also holds the
    // count: the item shown as "A (12)" must filter on "A".
    auto add = [this, menu, byStatus](const QString &caption, int tag, const QString &description) {
        auto *a = new QAction(caption, this);
        a->setProperty("ackTag", tag);
        a->setProperty("ackDescription", description);
        menu->addAction(a);
        connect(a, &QAction::triggered, this, [this, a, byStatus] { detail::guarded([&] { FilterByAckClick(a, byStatus); }); });
    };
    // The empty description is the signal for works without an acknowledgement, and -1 stands for
    // no particular third party.
    add(firstCaption, -1, QString());
    qAck->bind(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
    qAck->open();
    bool anyGlobal = false;
    bool anyParty = false;
    for (qAck->first(); !qAck->eof(); qAck->next()) {
        const QString value = qAck->field(QStringLiteral("fieldname")).asString();
        const int count = qAck->field(QStringLiteral("cnt")).asInteger();
        // The query sorts overall rows before rows per party. The two flags therefore put one
        // separator before each block, and none before a block that has no rows.
        if (qAck->field(QStringLiteral("idthirdparty")).isNull()) {
            if (!anyGlobal)
                menu->addSeparator();
            anyGlobal = true;
            add(Fmt(QStringLiteral("%s (%d)"), value, count), -1, value);
        } else {
            if (!anyParty)
                menu->addSeparator();
            anyParty = true;
            add(Fmt(owText("Fmt_AckOfParty", "%s pour %s (%d)"), value, qAck->field(QStringLiteral("nomtiers")).asString(), count),
                qAck->field(QStringLiteral("idthirdparty")).asInteger(), value);
        }
    }
    qAck->close();
}

// ---------------------------------------------------------------- secondary list

void TfrmFicheGroupeOeuvresDuGroupe::CloseSecondaryList()
{
    // Closes the detail query before its grid is hidden, and clears the key field so that the next
    // template can set its own.
    frmSmartList1->qList2->close();
    frmSmartList1->vList2->setKeyField(QString());
    frmSmartList1->vList2->hide();
}

void TfrmFicheGroupeOeuvresDuGroupe::SecondaryGroupFilter(TfrmSmartList *Sender)
{
    if (!FicheGroupe)
        return;
    // aiw is the alias that SetupListDetail is given for the main table of the secondary list. The
    // subquery limits the rows to works of the whole group, whatever special filter the works list
    // has.
    Sender->AddWhere(QStringLiteral("(aiw.idoeu IN (SELECT DISTINCT idoeu FROM oegroupes WHERE idgroupe=:idgroupe))"));
    Sender->AddParam(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
}

void TfrmFicheGroupeOeuvresDuGroupe::SecondaryActorNameField(TfrmSmartList *Sender, QString &fieldname)
{
    // Rewrites the field name in place, so that the name stored in the template selects a column
    // of another table. The join is added just when a template asks for this field, and as a left
    // join it keeps royalty rows without a matching actor.
    if (fieldname == u"actorname") {
        fieldname = QStringLiteral("a.nom AS actorname");
        Sender->AddJoin(QStringLiteral("LEFT JOIN ad a ON a.idad=aiw.idad"), false);
    }
}

void TfrmFicheGroupeOeuvresDuGroupe::SetupSecondaryList()
{
    kest::ui::DataGrid *vList2 = frmSmartList1->vList2;
    vList2->setCellStyle({});
    const std::optional<SecondaryTemplate> chosen = ChosenSecondaryTemplate();
    if (!chosen)
        return;
    // The entry "---" closes the list. Its name is remembered, so a later fill selects it again.
    if (chosen->idlisttemplate == -1) {
        CloseSecondaryList();
        m_templateAct = chosen->name;
        return;
    }
    auto filter = [this](TfrmSmartList *s) { SecondaryGroupFilter(s); };
    const QString table = chosen->maintable;
    if (table == u"copyrightad") {
        // When the detail list can't be set up, the method leaves at once: the query has no fields
        // to configure, and m_templateAct is not changed here.
        if (!frmSmartList1->SetupListDetail(chosen->idlisttemplate, QStringLiteral("idcopyright"), QStringLiteral("aiw"),
                                            &kest::listviews::TSmartListHelper_ActInCop::AddFieldCallback, filter, {},
                                            QStringLiteral("dbActInCop"), QStringLiteral("idoeu"),
                                            QStringLiteral("idoeu"), false))
            return;
        PgQuery *q2 = frmSmartList1->qList2;
        // The list's query joins other tables, so edits need to know which table to write to and
        // which key finds the row.
        q2->setUpdatingTable(QStringLiteral("copyrightad"));
        q2->setKeyFields({QStringLiteral("idcopyright")});
        frmSmartList1->dsList2->setEditable(true);
        vList2->setEditable(true);
        for (const auto &f : q2->fields()) {
            kest::ui::EditProperties edit = vList2->columnDef(f.name).edit;
            // actorname comes from a joined table and idcopyright is the key used to write the row
            // back, so neither may be edited. The loop sets both states explicitly, which also
            // releases a column that was read-only before.
            edit.readOnly = f.name == u"actorname" || f.name == u"idcopyright";
            vList2->setColumnEdit(f.name, edit);
        }
        // The totals are added again below. Without this step, each new setup would stack another
        // set on the footer.
        vList2->removeFooterSummaries();
        for (const char *c : kShareColumns) {
            const QString field = QLatin1String(c);
            if (vList2->columnOf(field) < 0)
                continue;
            // Starts from the column's present editor and changes only these properties, so its
            // other settings are kept.
            kest::ui::EditProperties edit = vList2->columnDef(field).edit;
            edit.kind = kest::ui::EditorKind::Number;
            edit.displayFormat = QStringLiteral("0.00 %");
            edit.readOnly = false;
            vList2->setColumnEdit(field, edit);
            vList2->addFooterSummary(kest::ui::SummaryItem::sum(field, QStringLiteral("0.00 %")));
        }
        vList2->setFooterVisible(true);
        // Captures nothing, because the grid calls it while painting, long after this method has
        // ended. An empty role gets the red background, and a row number outside the model gets
        // the style for deleted rows, so no invalid index is read.
        vList2->setCellStyle([](const QAbstractItemModel *m, int row, const QString &field) -> std::optional<kest::ui::CellStyle> {
            if (field != u"role")
                return std::nullopt;
            const int c = kest::ui::fieldColumn(m, QStringLiteral("role"));
            if (c < 0 || row < 0 || row >= m->rowCount())
                return kest::core::DM->cxStyleRepository1.cxsDeleted;
            if (m->index(row, c).data(Qt::EditRole).toString().isEmpty())
                return kest::core::DM->cxStyleRepository1.cxs_RedBackground;
            return std::nullopt;
        });
    } else if (table == u"royaltiesad") {
        if (!frmSmartList1->SetupListDetail(chosen->idlisttemplate, QStringLiteral("idroyalty"), QStringLiteral("aiw"),
                                            &SecondaryActorNameField, filter, {}, QStringLiteral("dbRoyalties"),
                                            QStringLiteral("idoeu"), QStringLiteral("idoeu"), false))
            return;
        PgQuery *q2 = frmSmartList1->qList2;
        q2->setUpdatingTable(QStringLiteral("royaltiesad"));
        q2->setKeyFields({QStringLiteral("idroyalty")});
        frmSmartList1->dsList2->setEditable(true);
        vList2->setEditable(true);
        for (const auto &f : q2->fields()) {
            kest::ui::EditProperties edit = vList2->columnDef(f.name).edit;
            edit.readOnly = f.name == u"actorname" || f.name == u"idroyalty";
            vList2->setColumnEdit(f.name, edit);
        }
    } else if (table == u"importdetails") {
        if (!frmSmartList1->SetupListDetail(chosen->idlisttemplate, QStringLiteral("idimportdetail"),
                                            QStringLiteral("aiw"), &kest::listviews::TSmartListHelper_Messages::AddFieldCallback,
                                            filter, {}, QStringLiteral("dbImportDetails"), QStringLiteral("idoeu"),
                                            QStringLiteral("idoeu"), false))
            return;
        // Must be switched off explicitly, as one of the editable templates may have been shown
        // before on the same grid.
        frmSmartList1->dsList2->setEditable(false);
        vList2->setEditable(false);
    } else {
        Dialogs::message(Fmt(owText("Err_UnknownMainTable", "MainTable \"%s\" inconnue pour ActorsInWorks"), table));
        return;
    }
    // Reached after a successful setup only, so the name kept is that of the list on screen.
    m_templateAct = chosen->name;
}

void TfrmFicheGroupeOeuvresDuGroupe::aManualExpandAllExecute()
{
    frmSmartList1->SetDetailShowsAll(true);
}

void TfrmFicheGroupeOeuvresDuGroupe::aManualCollapseAllExecute()
{
    frmSmartList1->SetDetailShowsAll(false);
}

// ---------------------------------------------------------------- combos and editors

void TfrmFicheGroupeOeuvresDuGroupe::cbChooseWorkListTemplatePropertiesCloseUp()
{
    const QVariant v = cbChooseWorkListTemplate->value();
    if (kest::ui::isNull(v))
        return;
    // The combo gives an id, but the frame remembers the name, as worksTemplateId resolves the
    // template by name on each refresh.
    for (const auto &w : std::as_const(m_works))
        if (w.first == v.toInt()) {
            m_templateOeu = w.second;
            aRefreshWorksListExecute();
            return;
        }
}

void TfrmFicheGroupeOeuvresDuGroupe::cbChooseSecondaryListTemplatePropertiesCloseUp()
{
    const std::optional<SecondaryTemplate> chosen = ChosenSecondaryTemplate();
    if (!chosen)
        return;
    m_templateAct = chosen->name;
    SetupSecondaryList();
    if (FicheGroupe) {
        // Stored under the key that FrameEnter reads, so the choice is restored on the next visit.
        // This is also done for "---".
        FicheGroupe->jvfs[QStringLiteral("ActiveTemplateActors")] = m_templateAct;
        FicheGroupe->SavePlacement();
    }
}

QWidget *TfrmFicheGroupeOeuvresDuGroupe::EditWorksListTemplateClick()
{
    // Resolves the name first, so the editor opens on the template the list uses, even if that is
    // a "default" made just now.
    const int id = worksTemplateId();
    auto *editor = new kest::listviews::TFListTemplatesEditor(
        this, mainConnection(), QStringLiteral("oegroupes"),
        [] { return owText("Str_TemplatesListName", "Œuvres dans les groupes"); },
        QStringLiteral("oegroupes"), QStringLiteral("dbworks"), &kest::listviews::BuildWorksTable, id, false);
    // The editor has this frame as its parent; the window flag is what makes it a window of its
    // own instead of a child drawn inside the frame.
    editor->setWindowFlag(Qt::Window);
    kest::core::ShowMdiChild(editor);
    return editor;
}

QWidget *TfrmFicheGroupeOeuvresDuGroupe::EditSecondaryListTemplateClick()
{
    const std::optional<SecondaryTemplate> chosen = ChosenSecondaryTemplate();
    // There is nothing to edit when no entry is selected or when it is "---". Callers get a null
    // pointer in both cases.
    if (!chosen || chosen->idlisttemplate == -1)
        return nullptr;
    // What differs between the template editors, one entry for each main table of the secondary
    // list that can be edited.
    struct Def {
        const char *mainTable;
        const char *templateName;
        QString (*niceName)(); ///< the list's name in the template editor's title
        const char *prefix;
        kest::listviews::TSLTableCreatorCallback build;
    };
    static const Def defs[] = {
        {"copyrightad", "copyright", [] { return owText("Str_CopyrightListName", "Acteurs dans le copyright"); },
         "dbactincop", &kest::listviews::BuildActInCopTable},
        {"importdetails", "messages", [] { return owText("Str_MessagesListName", "Suivi de dépôts"); },
         "dbimportdetails", &kest::listviews::BuildImportDetailsTable},
    };
    // The royalty rates have no template editor.
    if (chosen->maintable == u"royaltiesad")
        return nullptr;
    for (const Def &d : defs) {
        if (chosen->maintable != QLatin1String(d.mainTable))
            continue;
        PgQuery q(mainConnection());
        q.setSql(QStringLiteral(
            "SELECT idlisttemplate FROM listtemplates WHERE name=:templatename AND virtualtablename=:vtname "));
        q.bind(QStringLiteral("templatename"), QLatin1String(d.templateName));
        q.bind(QStringLiteral("vtname"), QStringLiteral("actorsinworks"));
        q.open();
        // Tested before field(0) is read further down, as without a row there is no template id to
        // open.
        if (q.recordCount() == 0) {
            Dialogs::message(QStringLiteral("EditListTemplateActorsClick: actorsinworks/%1: template not found")
                                 .arg(QLatin1String(d.templateName)));
            return nullptr;
        }
        auto *editor = new kest::listviews::TFListTemplatesEditor(
            this, mainConnection(), QLatin1String(d.mainTable), d.niceName,
            QStringLiteral("actorsinworks"), QLatin1String(d.prefix), d.build, q.field(0).asInteger(), false);
        editor->setWindowFlag(Qt::Window);
        kest::core::ShowMdiChild(editor);
        return editor;
    }
    // Reached when the template's main table is in none of the entries above.
    Dialogs::message(Fmt(QStringLiteral("EditListTemplateActorsClick: MainTable \"%s\" inconnue pour ActorsInWorks"),
                         chosen->maintable));
    return nullptr;
}

// ---------------------------------------------------------------- work tree

std::optional<int> TfrmFicheGroupeOeuvresDuGroupe::TreeThirdParty() const
{
    // Separates no choice from a chosen id, so that Timer1Timer knows when to fall back on the
    // settings.
    const QVariant v = frmArboOeuvre1->ThirdParty();
    if (kest::ui::isNull(v))
        return std::nullopt;
    return v.toInt();
}

void TfrmFicheGroupeOeuvresDuGroupe::Timer1Timer()
{
    // The timer repeats every 300 ms. Without this stop, the tree would be loaded again and again
    // for the same work.
    Timer1->stop();
    kest::ui::DataGrid *vList = frmSmartList1->vList;
    if (!frmSmartList1->qList->isActive())
        return;
    // The third party is taken from the tree's own choice, else from the user's setting, else from
    // the current row of the third party query; with none of these it stays 0.
    int thirdParty = 0;
    if (const std::optional<int> chosen = TreeThirdParty()) {
        thirdParty = *chosen;
    } else {
        const QString token = kest::core::UserSettingsPrefix + QStringLiteral(".defaultthirdparty");
        // Tests for existence and not for a value: a setting that exists but reads as 0 is used as
        // it is, and the third party query is not consulted.
        if (kest::core::SettingExists(token)) {
            thirdParty = kest::StrToIntOrZero(kest::core::GetSetting(token));
        } else {
            PgQuery *tp = kest::core::DM->qThirdParty;
            if (tp && tp->isActive() && tp->recordCount() > 0)
                thirdParty = tp->field(QStringLiteral("idthirdparty")).asInteger();
        }
    }
    // The column depends on the template chosen by the user, so it may be absent; the tree then
    // keeps what it shows.
    if (vList->columnOf(QStringLiteral("idoeu")) < 0)
        return;
    const QVariant idoeu = vList->focusedValue(QStringLiteral("idoeu"));
    if (kest::ui::isNull(idoeu))
        return;
    frmArboOeuvre1->initializeWork(idoeu.toInt(), thirdParty);
    frmArboOeuvre1->Fill();
}

// ---------------------------------------------------------------- drop and navigator

int TfrmFicheGroupeOeuvresDuGroupe::AddWorksToGroup(const QVariantList &keys)
{
    // Adds dropped works to the group and gives back the result of the insert. It returns 0 when
    // there is no group or no usable key.
    if (!FicheGroupe)
        return 0;
    QStringList parts;
    for (const QVariant &k : keys)
        parts << k.toString();
    // Only integers become the array of works.
    QStringList ids;
    for (const QString &p : std::as_const(parts)) {
        bool ok = false;
        // Keys that are no integer are skipped and the others still go in: "12", " 15 " and "x"
        // give "{12,15}".
        const qint64 id = p.trimmed().toLongLong(&ok);
        if (ok)
            ids << QString::number(id);
    }
    if (ids.isEmpty())
        return 0;
    kest::ui::WaitCursor wait;
    PgQuery q(mainConnection());
    // The join with oeu drops ids that don't exist. IS DISTINCT FROM 4 lets a null status through,
    // which <> would reject. ON CONFLICT DO NOTHING passes over rows that would break a unique
    // rule, so dropping a work twice raises no error.
    q.setSql(QStringLiteral("WITH un AS (   SELECT UNNEST(:ids::INT[]) idoeu ) INSERT INTO oegroupes (idoeu,idgroupe) "
                            "SELECT un.idoeu, :idgroupe FROM un JOIN oeu o ON un.idoeu=o.idoeu WHERE o.workstatus IS "
                            "DISTINCT FROM 4 ON CONFLICT DO NOTHING;"));
    q.bind(QStringLiteral("ids"), QLatin1Char('{') + ids.join(QLatin1Char(',')) + QLatin1Char('}'));
    q.bind(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
    const int added = int(q.execSql());
    // A refresh of the open query is enough here, since template and filter haven't changed.
    if (frmSmartList1->qList->isActive())
        frmSmartList1->qList->refresh();
    return added;
}

QString TfrmFicheGroupeOeuvresDuGroupe::selectedWorksArray() const
{
    return idArray(frmSmartList1->GetSelectionAsString());
}

bool TfrmFicheGroupeOeuvresDuGroupe::hasWorkColumn() const
{
    // The precondition for reading a work from the list: the query is open and the template
    // includes idoeu. The actions test it before they use the selection or the focused row.
    return frmSmartList1->qList->isActive() && frmSmartList1->vList->columnOf(QStringLiteral("idoeu")) >= 0;
}

void TfrmFicheGroupeOeuvresDuGroupe::WorksNavButtonsCallback(TfrmSmartList *, int AButtonIndex, bool &ADone)
{
    // Set before the branches, so the early returns also report the button as handled.
    ADone = true;
    try {
        if (AButtonIndex == GridNavigator::Delete) {
            // Removes the link between works and group in oegroupes; the works themselves stay in
            // oeu. The ids are read before the question is asked, so the deletion covers what was
            // selected at that moment.
            if (!FicheGroupe || !hasWorkColumn())
                return;
            const QString ids = selectedWorksArray();
            if (ids.isEmpty())
                return;
            if (Dialogs::confirm(owText("askDetacherCetteOeuvre", "Détacher cette/ces oeuvre(s) du groupe ?"), Dialogs::Buttons::YesNo,
                                 {}, Dialogs::Icon::Warning, this)
                != Dialogs::Answer::Yes)
                return;
            kest::ui::WaitCursor wait;
            // Has its own handler, so a failed deletion shows its message and skips the refresh.
            // Without the commit, the change is not kept.
            try {
                kest::db::DbTransaction tx(*mainConnection());
                PgQuery q(mainConnection());
                q.setSql(QStringLiteral("DELETE FROM oegroupes WHERE idgroupe=:idgroupe AND idoeu = ANY (:ids::INT[]) "));
                q.bind(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
                q.bind(QStringLiteral("ids"), ids);
                q.execSql();
                tx.commit();
            } catch (const std::exception &e) {
                Dialogs::message(errorText(e), Dialogs::Icon::Error, {}, this);
                return;
            }
            aRefreshWorksListExecute();
        } else if (AButtonIndex == GridNavigator::Edit) {
            if (!hasWorkColumn())
                return;
            const QVariant idoeu = frmSmartList1->vList->focusedValue(QStringLiteral("idoeu"));
            if (!kest::ui::isNull(idoeu))
                kest::records::TFFicheOeuvre::Create(nullptr, idoeu.toInt());
        } else if (AButtonIndex == GridNavigator::Refresh) {
            aRefreshWorksListExecute();
            // The list is built anew, not merely reloaded, so the secondary list is set up again
            // after it.
            SetupSecondaryList();
        } else if (AButtonIndex == GridNavigator::FirstCustom + NavBtn_ExpandAll) {
            aManualExpandAllExecute();
        } else if (AButtonIndex == GridNavigator::FirstCustom + NavBtn_CollapseAll) {
            aManualCollapseAllExecute();
        } else if (AButtonIndex == GridNavigator::FirstCustom + NavBtn_FilterWorksList) {
            // Opening the menu triggers pmFilterWorksListPopup, which fills the ack submenus
            // before they can be opened.
            pmFilterWorksList->popup(QCursor::pos());
        } else if (AButtonIndex == GridNavigator::FirstCustom + NavBtn_CreateContractFromWork) {
            if (!hasWorkColumn())
                return;
            const QVariant idoeu = frmSmartList1->vList->focusedValue(QStringLiteral("idoeu"));
            if (kest::ui::isNull(idoeu))
                return;
            const int idagreement = kest::listviews::CreateContractForWorks(idoeu.toInt());
            // A negative result means there is no contract to show.
            if (idagreement >= 0)
                kest::records::TFAgreement::Create(nullptr, idagreement);
        }
    } catch (const std::exception &e) {
        // Catches what the branches let through, such as an error while a list is rebuilt, so it
        // doesn't travel back into the navigator.
        kest::core::ShowErrorBox(e, this);
    }
}

// ---------------------------------------------------------------- popup actions

int TfrmFicheGroupeOeuvresDuGroupe::aInsertRegistrationMilestoneExecute()
{
    // Adds one dated row per selected work and returns how many were written. The rows name no
    // third party, which is how the ack queries recognise a manual entry: returns dated up to that
    // moment stop counting in the filters and menus.
    if (!hasWorkColumn())
        return 0;
    // Uses the checked list and not selectedWorksArray, because the ids are needed one by one and
    // without braces.
    const std::optional<QString> list = kest::listviews::CheckedIdList(frmSmartList1->GetSelectionAsString());
    if (!list)
        return 0;
    kest::ui::WaitCursor wait;
    int count = 0;
    try {
        kest::db::DbTransaction tx(*mainConnection());
        PgQuery q(mainConnection());
        // In PostgreSQL, NOW() is the start of the transaction, so all works marked in one go get
        // the same date.
        q.setSql(QStringLiteral("INSERT INTO importdetails (idoeu,detaildate) VALUES(:idoeu,NOW())"));
        for (const QString &id : list->split(QLatin1Char(','))) {
            q.bind(QStringLiteral("idoeu"), id.toInt());
            q.execSql();
            ++count;
        }
        tx.commit();
    } catch (const std::exception &e) {
        Dialogs::message(errorText(e), Dialogs::Icon::Error, {}, this);
        // Returns 0 and not count, since rows inserted before the error are not committed.
        return 0;
    }
    return count;
}

// Shared by the two actions that turn a selection into a group. ids must be a non-empty array
// literal from selectedWorksArray, and FicheGroupe must be set when moveOut is true; both callers
// check this. Returns the new group's id, or 0 after an error.
int TfrmFicheGroupeOeuvresDuGroupe::groupFromSelection(const QString &name, bool temporary, const QString &ids,
                                                       bool moveOut)
{
    // The new group and its works, and with moveOut their removal from this group,
    // in one transaction: a failure leaves both groups as they were.
    int idgroupe = 0;
    try {
        kest::db::DbTransaction tx(*mainConnection());
        PgQuery q(mainConnection());
        q.setSql(QStringLiteral("INSERT INTO groupes (nom,istemporary) VALUES (:nom,:temporary) RETURNING idgroupe"));
        q.bind(QStringLiteral("nom"), name);
        q.bind(QStringLiteral("temporary"), temporary);
        // Opened and not executed, because RETURNING gives back a row with the new id.
        q.open();
        idgroupe = q.field(0).asInteger();
        q.close();
        // UNNEST yields one row per id: group 31 with "{4,9}" inserts (31,4) and (31,9).
        q.setSql(QStringLiteral("INSERT INTO oegroupes (idgroupe,idoeu) VALUES (:idgroupe,UNNEST(:idoeus::INT[]))"));
        q.bind(QStringLiteral("idgroupe"), idgroupe);
        q.bind(QStringLiteral("idoeus"), ids);
        q.execSql();
        if (moveOut) {
            // The condition names the current group, so the rows just written for the new group
            // are left alone.
            q.setSql(QStringLiteral("DELETE FROM oegroupes WHERE idgroupe=:idgroupe AND idoeu = ANY (:idoeus::INT[])"));
            q.bind(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
            q.bind(QStringLiteral("idoeus"), ids);
            q.execSql();
        }
        tx.commit();
    } catch (const std::exception &e) {
        Dialogs::message(errorText(e), Dialogs::Icon::Error, {}, this);
        return 0;
    }
    // PostgreSQL refuses VACUUM inside a transaction block, so it has to follow the commit. An
    // error here is not caught by the handler above, and the new group exists by then.
    PgQuery vacuum(mainConnection());
    vacuum.setSql(QStringLiteral("VACUUM ANALYZE oegroupes"));
    vacuum.execSql();
    // The works list changes only when works were taken out of this group; a plain copy leaves it
    // as it is.
    if (moveOut)
        aRefreshWorksListExecute();
    // Refreshes the list of groups before the new one is opened, so that it is already there.
    kest::core::DM->RefreshViewListeGroupesOeuvres();
    kest::core::OpenRecordForm(QStringLiteral("idgroupe"), idgroupe);
    return idgroupe;
}

int TfrmFicheGroupeOeuvresDuGroupe::aWorksCreateTempGroupExecute()
{
    if (!FicheGroupe || !hasWorkColumn())
        return 0;
    const QString ids = selectedWorksArray();
    if (ids.isEmpty())
        return 0;
    // The name is built from the current group and not asked for: a group named "Jazz" gives
    // "Sélection dans le groupe Jazz" in French.
    const QString name = Fmt(LangText(QStringLiteral("@Atelier2.text_SelectionInGroup"),
                                      QString::fromUtf8("Sélection dans le groupe %s")),
                             FicheGroupe->qGroupe->field(QStringLiteral("nom")).asString());
    // Marked as temporary, and the works stay in the current group as well.
    return groupFromSelection(name, true, ids, false);
}

int TfrmFicheGroupeOeuvresDuGroupe::aWorkExtractWorksToAnotherGroupExecute()
{
    if (!FicheGroupe || !hasWorkColumn())
        return 0;
    const QString ids = selectedWorksArray();
    if (ids.isEmpty())
        return 0;
    // The question opens with a name derived from the current group, such as "Extract Jazz", which
    // the user can change.
    const QString name = kest::AskText(LangText(QStringLiteral("@GlobalResourceStrings.caption_newgroup"),
                                                QString::fromUtf8("Nouveau groupe")),
                                       LangText(QStringLiteral("@GlobalResourceStrings.ask_newgroupname"),
                                                QString::fromUtf8("Nom du nouveau groupe")),
                                       Fmt(owText("Fmt_ExtractName", "Extract %s"),
                                           FicheGroupe->qGroupe->field(QStringLiteral("nom")).asString()));
    // An empty answer creates nothing, and the works stay where they are.
    if (name.isEmpty())
        return 0;
    // A lasting group, with the works removed from the current one in the same transaction.
    return groupFromSelection(name, false, ids, true);
}

// ---------------------------------------------------------------- checks

void TfrmFicheGroupeOeuvresDuGroupe::WorksQueryBotCallback(kest::core::TfrmQueryBot *, const QString &param,
                                                           const QString &sql)
{
    // Receives a check from the query bot. "act" sends the result to the actors' frame, "oeu" or
    // an empty parameter filters the works here, and other values are ignored.
    if (!FicheGroupe)
        return;
    if (param == u"act") {
        // The tile is activated before frmActeurs is read further down, and that pointer is still
        // tested before use.
        FicheGroupe->ActivateTile(QStringLiteral("tbiActeurDuGroupe"));
        PgQuery q(mainConnection());
        // The fragment comes without the word WITH, which is added here, while in the works branch
        // it goes to AddWith as it is. It must define querybotcte with an idad column. The
        // aggregate always returns one row, so field(0) can be read even when no actor matches.
        q.setSql(QStringLiteral("WITH ") + sql + QStringLiteral(" SELECT STRING_AGG(idad::TEXT,',') AS list FROM querybotcte "));
        q.bind(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
        q.open();
        QList<int> ids;
        // With no match the aggregate is null, and SkipEmptyParts keeps the resulting empty text
        // from becoming an id.
        for (const QString &s : q.field(0).asString().split(QLatin1Char(','), Qt::SkipEmptyParts))
            ids << s.toInt();
        // No actor: the list shows none rather than every actor.
        if (ids.isEmpty())
            ids << 0;
        if (TfrmFicheGroupeActeursDuGroupe *actors = FicheGroupe->frmActeurs) {
            actors->SetSpecialFilter(ids);
            actors->aRefreshActorsListExecute();
        }
    } else if (param.isEmpty() || param == u"oeu") {
        // Both fields are set before the refresh. The fragment stays on the window, so later
        // refreshes apply the same check until another filter is chosen.
        FicheGroupe->whichlist_oeu = QStringLiteral("querybot");
        FicheGroupe->whichlist_querybotcte = sql;
        aRefreshWorksListExecute();
    }
}

// ---------------------------------------------------------------- unit

void InitFicheGroupeOeuvresDuGroupeUnit()
{
    // Registers the constructor as a factory, so the code that shows the group window can create
    // this frame without knowing its class. It has to run before that window first asks for the
    // frame.
    SetGroupWorksFrameFactory([](QWidget *parent) -> QWidget * { return new TfrmFicheGroupeOeuvresDuGroupe(parent); });
}

} // namespace kest::groups
