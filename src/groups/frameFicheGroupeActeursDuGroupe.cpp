#include "groups/frameFicheGroupeActeursDuGroupe.h"

#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "core/Wtool32.h"
#include "groups/Atelier2.h"
#include "groups/GroupRowEditors_p.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/ModelFields.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace kest::groups {

using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::EditorKind;

namespace {

// The French texts hold accented letters and reach this helper as UTF-8 bytes, hence fromUtf8.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("frmFicheGroupeActeursDuGroupe"), component, property, QString::fromUtf8(french));
}

const QString kActorsSql = QStringLiteral(
    "WITH &querybotcte coed AS (\n"
    "  SELECT og.idoeu, COUNT(ca.idcopyright) FILTER (WHERE ca.role IN ('E','CE')) AS nbed\n"
    "  FROM oegroupes og LEFT JOIN copyrightad ca ON ca.idoeu=og.idoeu\n"
    "  WHERE og.idgroupe=:idgroupe GROUP BY og.idoeu\n"
    "), lines AS (\n"
    "  SELECT ca.idad,\n"
    "    CASE WHEN bool_or(r.type='A') AND bool_or(r.type='E') THEN 'A+E' WHEN bool_or(r.type='A') THEN 'A'\n"
    "         WHEN bool_or(r.type='E') THEN 'E' ELSE '?' END::varchar(3) AS roles,\n"
    "    COUNT(*) AS nboeu,\n"
    "    COUNT(*) FILTER (WHERE c.nbed>1) AS nbcoed,\n"
    "    COUNT(*) FILTER (WHERE c.nbed<2) AS nbnotcoed,\n"
    "    COUNT(*) FILTER (WHERE ca.iscontrolled) AS nbgrpctrl,\n"
    "    COUNT(*) FILTER (WHERE NOT COALESCE(ca.iscontrolled,FALSE)) AS nbgrpnotctrl\n"
    "  FROM copyrightad ca JOIN coed c ON c.idoeu=ca.idoeu JOIN roles r ON r.role=ca.role\n"
    "  GROUP BY ca.idad\n"
    ")\n"
    "SELECT a.nom AS nomad, a.codeipi, l.roles, a.lastname, a.firstname, a.societede, a.societedr, a.controlled,\n"
    "  l.nboeu, a.idad, l.nbcoed, l.nbnotcoed, l.nbgrpctrl, l.nbgrpnotctrl, a.codecle\n"
    "FROM ad a JOIN lines l ON l.idad=a.idad &querybotjoin\n"
    "ORDER BY a.nom");

// The caption is the French text handed to the translation lookup. Invisible columns are still
// defined, and code can read their fields.
struct Column {
    const char *field;
    const char *caption;
    bool visible;
    bool editable;
};
// The fields match the select list of kActorsSql, except "actions", which exists only in the grid
// and carries the name buttons. nomad is read-only here: the full name changes through the bulk
// actions, not by typing.
const Column kColumns[] = {
    {"nomad", "Nom complet", true, false},      {"codeipi", "Code IPI", true, false},
    {"roles", "Rôles", true, false},            {"lastname", "Nom de famille", true, true},
    {"actions", "Actions", true, false},        {"firstname", "Prénom", true, true},
    {"societede", "Affil. DE", true, true},     {"societedr", "Affil. DR", true, true},
    {"controlled", "Contrôlé", false, false},   {"nboeu", "Nb oeuvres", true, false},
    {"idad", "idad", false, false},             {"nbcoed", "Nb CoEd", true, false},
    {"nbnotcoed", "Nb ed seul", true, false},   {"nbgrpctrl", "Nb ctrl", true, false},
    {"nbgrpnotctrl", "Nb not ctrl", true, false}, {"codecle", "codecle", false, false},
};

// %1 takes the assignment and the two parameters stay bound. The flag goes on the holder's lines
// whatever their role, but only in works of this group; lines in works outside it keep their
// value.
const QString kFlagSql = QStringLiteral(
    "UPDATE copyrightad SET %1 WHERE idad=:idad AND idoeu IN (SELECT idoeu FROM oegroupes WHERE idgroupe=:idgr)");

} // namespace

// ---------------------------------------------------------------- name buttons

bool MoveFirstFirstNameToLastName(QString &lastname, QString &firstname)
{
    // With "DE" and "LA CRUZ Juan" the result is "DE LA" and "CRUZ Juan". When there is no first
    // piece to move, both strings stay as they were and false tells the caller not to write.
    const QString first = kest::GetDelimitedField(firstname, 1, QLatin1Char(' '));
    if (first.isEmpty())
        return false;
    lastname = lastname + QLatin1Char(' ') + first;
    firstname = kest::GetAfterDelimiter(firstname, 1, QLatin1Char(' '));
    return true;
}

bool MoveLastLastNameToFirstName(QString &lastname, QString &firstname)
{
    // With "DUPONT Jean" and "Paul" the last space is at 6, giving "DUPONT" and "Jean Paul". A
    // one-word last name has no space and is left in place, as is one that ends in a space, where
    // the piece to move would be empty.
    const int space = lastname.lastIndexOf(QLatin1Char(' '));
    if (space < 0 || space == lastname.size() - 1)
        return false;
    firstname = lastname.mid(space + 1).trimmed() + QLatin1Char(' ') + firstname;
    lastname = lastname.left(space).trimmed();
    return true;
}

// ---------------------------------------------------------------- construction

TfrmFicheGroupeActeursDuGroupe::TfrmFicheGroupeActeursDuGroupe(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmFicheGroupeActeursDuGroupe"));
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;
    qAdDuGroupe = new PgQuery(cnx);
    qAdDuGroupe->setSql(kActorsSql);
    // Both macros start empty, so the query reads all the holders of the group until
    // SetSpecialFilter gives them a text.
    qAdDuGroupe->setMacro(QStringLiteral("querybotcte"), QString());
    qAdDuGroupe->setMacro(QStringLiteral("querybotjoin"), QString());
    // The query joins ad with computed counts, so the table and key that receive an edited row
    // have to be named: edits go to ad, by idad.
    qAdDuGroupe->setUpdatingTable(QStringLiteral("ad"));
    qAdDuGroupe->setKeyFields({QStringLiteral("idad")});
    dsAdDuGroupe = new kest::db::DatasetModel(qAdDuGroupe, this);
    connect(dsAdDuGroupe, &kest::db::DatasetModel::postFailed, this, [](const QString &m) { kest::ui::Dialogs::error(m); });
    // The query and model pointers are taken by reference because the helper creates both and
    // stores them in the members. The flag is a column name put straight into the SQL, so it must
    // stay a literal from this code.
    auto lookupList = [this, cnx](PgQuery *&q, kest::db::DatasetModel *&m, const char *flag) {
        q = new PgQuery(cnx);
        q->setSql(QStringLiteral("SELECT name FROM sprd WHERE %1 ORDER BY name").arg(QLatin1String(flag)));
        m = new kest::db::DatasetModel(q, this);
        m->setEditable(false);
    };
    lookupList(qSprdPerf, dsSprdPerf, "doesperf");
    lookupList(qSprdMech, dsSprdMech, "doesmech");

    lSpecialFilter = new QLabel;
    lSpecialFilter->setObjectName(QStringLiteral("lSpecialFilter"));
    lSpecialFilter->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
    BClearSpecialFilterOnActors = new QPushButton;
    BClearSpecialFilterOnActors->setObjectName(QStringLiteral("BClearSpecialFilterOnActors"));
    connect(BClearSpecialFilterOnActors, &QPushButton::clicked, this,
            [this] { detail::guarded([this] { BClearSpecialFilterOnActorsClick(); }); });

    gAdDuGroupe = new kest::ui::DataGrid;
    gAdDuGroupe->setObjectName(QStringLiteral("gAdDuGroupe"));
    gAdDuGroupe->setModel(dsAdDuGroupe);
    gAdDuGroupe->setKeyField(QStringLiteral("idad"));
    gAdDuGroupe->setEditable(true);
    gAdDuGroupe->setDragEnabled(true);
    kest::ui::GridNavigator *nav = gAdDuGroupe->navigator();
    // The standard buttons are all hidden first, then the three that make sense here are shown
    // again. Adding or deleting a row has no button.
    for (int b = 0; b < kest::ui::GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, false);
    for (int b : {int(kest::ui::GridNavigator::Post), int(kest::ui::GridNavigator::Cancel),
                  int(kest::ui::GridNavigator::Refresh)})
        nav->setButtonVisible(b, true);
    nav->setButtonImage(kest::ui::GridNavigator::Refresh, 5);
    // The open cell editor is committed first, so that its value is part of the row when the row
    // is submitted. Cancel follows the same order with the reverse effect.
    nav->setStandardAction(kest::ui::GridNavigator::Post, [this] {
        gAdDuGroupe->commitEdit();
        dsAdDuGroupe->submitRow();
    });
    nav->setStandardAction(kest::ui::GridNavigator::Cancel, [this] {
        gAdDuGroupe->cancelEdit();
        dsAdDuGroupe->cancelRow();
    });
    nav->setStandardAction(kest::ui::GridNavigator::Refresh,
                           [this] { detail::guarded([this] { aRefreshActorsListExecute(); }); });
    nav->setInfoPanelFormat(QStringLiteral("[RecordIndex] / [RecordCount]"));
    nav->setInfoPanelVisible(true);
    nav->show();
    connect(gAdDuGroupe, &kest::ui::DataGrid::cellDoubleClicked, this,
            [this] { detail::guarded([this] { vAdDuGroupeDblClick(); }); });
    // The column name is ignored, since "actions" is the only column defined with buttons; the
    // button number alone picks the change.
    connect(gAdDuGroupe, &kest::ui::DataGrid::rowButtonClicked, this,
            [this](int sourceRow, const QString &, int button) {
                detail::guarded([&] { NameButtonClick(sourceRow, button); });
            });
    connect(gAdDuGroupe, &kest::ui::DataGrid::cellContextMenuRequested, this,
            [this](int, const QString &, const QPoint &pos) { pmActors->popup(pos); });

    pmActors = new QMenu(this);
    pmActors->setObjectName(QStringLiteral("pmActors"));
    // Creates an action without text, which retranslate fills in later, and runs its handler
    // inside detail::guarded. An image of -1 means no icon.
    auto action = [this](QAction *&a, const char *name, int image, void (TfrmFicheGroupeActeursDuGroupe::*handler)()) {
        a = pmActors->addAction(QString());
        a->setObjectName(QLatin1String(name));
        if (image >= 0)
            a->setIcon(kest::ui::sharedImage(image));
        connect(a, &QAction::triggered, this, [this, handler] { detail::guarded([&] { (this->*handler)(); }); });
    };
    using F = TfrmFicheGroupeActeursDuGroupe;
    action(aMarkAllControlled, "aMarkAllControlled", 77, &F::aMarkAllControlledExecute);
    action(aMarkAllUncontrolled, "aMarkAllUncontrolled", 76, &F::aMarkAllUncontrolledExecute);
    pmActors->addSeparator();
    action(aSplitName, "aSplitName", 75, &F::aSplitNameExecute);
    action(aRegenName, "aRegenName", -1, &F::aRegenNameExecute);
    pmActors->addSeparator();
    action(aADForceCaps, "aADForceCaps", -1, &F::aADForceCapsExecute);
    pmActors->addSeparator();
    action(aSetCoedManager, "aSetCoedManager", 77, &F::aSetCoedManagerExecute);
    action(aUnsetCoedManager, "aUnsetCoedManager", 76, &F::aUnsetCoedManagerExecute);
    pmActors->addSeparator();
    action(aAdShowThisSHworks, "aAdShowThisSHworks", 47, &F::aAdShowThisSHworksExecute);
    bsiADViewWorksOfActorRoles = pmActors->addMenu(QString());
    bsiADViewWorksOfActorRoles->setObjectName(QStringLiteral("bsiADViewWorksOfActorRoles"));
    // The submenu depends on the selected holders, so it is filled each time it is about to open
    // rather than here.
    connect(bsiADViewWorksOfActorRoles, &QMenu::aboutToShow, this,
            [this] { detail::guarded([this] { bsiADViewWorksOfActorRolesPopup(); }); });

    auto *notice = new QHBoxLayout;
    notice->addWidget(lSpecialFilter);
    notice->addWidget(BClearSpecialFilterOnActors);
    notice->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(notice);
    layout->addWidget(gAdDuGroupe, 1);
    updateNotice();
    retranslate();
    // The texts are set once above and again through this callback, so a caption added to the form
    // belongs in retranslate.
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

TfrmFicheGroupeActeursDuGroupe::~TfrmFicheGroupeActeursDuGroupe()
{
    // The order matters: the grid goes before the models it shows, and the models before the
    // queries they were built on. Left to the QWidget destructor, the child models would go only
    // after the queries had been deleted here. The remaining widgets and the menu are freed by
    // their Qt parents.
    delete gAdDuGroupe;
    gAdDuGroupe = nullptr;
    delete dsAdDuGroupe;
    delete dsSprdPerf;
    delete dsSprdMech;
    delete qAdDuGroupe;
    delete qSprdPerf;
    delete qSprdMech;
}

void TfrmFicheGroupeActeursDuGroupe::defineColumns()
{
    // Runs after the first opening of the query and does nothing later, so refreshes keep the
    // column set as it is.
    if (m_columnsSet)
        return;
    // Set before the retranslate call below, which skips the grid captions and button hints while
    // this is false.
    m_columnsSet = true;
    QList<ColumnDef> defs;
    for (const Column &c : kColumns) {
        ColumnDef d;
        d.field = QLatin1String(c.field);
        d.visible = c.visible;
        d.edit.readOnly = !c.editable;
        if (d.field == u"roles")
            d.alignment = Qt::AlignCenter;
        if (d.field == u"societede" || d.field == u"societedr") {
            d.edit.kind = EditorKind::Lookup;
            // The name serves both as the stored value and as the text shown. The DE column offers
            // the societies flagged doesperf, the DR column those flagged doesmech.
            d.edit.lookup = kest::ui::LookupList::fromModel(d.field == u"societede" ? dsSprdPerf : dsSprdMech,
                                                            QStringLiteral("name"), QStringLiteral("name"));
        }
        if (d.field == u"actions") {
            d.edit.kind = EditorKind::Button;
            // The order of the buttons is a contract: swap, first name to last name, last name to
            // first name. The hints in retranslate and the cases of NameButtonClick follow the
            // same order 0, 1, 2.
            for (int image : {91, 92, 93}) {
                kest::ui::EditButton b;
                b.kind = kest::ui::EditButton::Kind::Glyph;
                b.imageIndex = image;
                b.caption = image == 91 ? QStringLiteral("⇄") : image == 92 ? QStringLiteral("→") : QStringLiteral("←");
                d.edit.buttons << b;
            }
            d.width = 80;
        }
        defs << d;
    }
    gAdDuGroupe->setColumns(defs, true);
    gAdDuGroupe->setCellHint([](const QAbstractItemModel *, int, const QString &) { return QString(); });
    retranslate();
}

void TfrmFicheGroupeActeursDuGroupe::retranslate()
{
    lSpecialFilter->setText(ft(QStringLiteral("lSpecialFilter"), QStringLiteral("Caption"), "ATTENTION : filtre actif !"));
    BClearSpecialFilterOnActors->setText(ft(QStringLiteral("BClearSpecialFilterOnActors"), QStringLiteral("Caption"),
                                            "Retirer le filtre spécial sur les acteurs"));
    const struct {
        QAction *action;
        const char *name;
        const char *caption;
        const char *hint;
    } actions[] = {
        {aMarkAllControlled, "aMarkAllControlled", "Marquer contrôlés", nullptr},
        {aMarkAllUncontrolled, "aMarkAllUncontrolled", "Marquer non contrôlés", nullptr},
        {aSplitName, "aSplitName", "Séparer nom/prénom", nullptr},
        {aRegenName, "aRegenName", "Refabriquer nom complet",
         "Refabriquer le nom complet des ayants droit sélectionné à partir de Nom + Prénom"},
        {aADForceCaps, "aADForceCaps", "Forcer majuscules", nullptr},
        {aSetCoedManager, "aSetCoedManager", "Marquer comme gestionnaire de la co-édition", nullptr},
        {aUnsetCoedManager, "aUnsetCoedManager", "Marquer comme NON-gestionnaire de la co-édition", nullptr},
        {aAdShowThisSHworks, "aAdShowThisSHworks", "Voir les oeuvres de cet acteur", nullptr},
    };
    for (const auto &a : actions) {
        a.action->setText(ft(QLatin1String(a.name), QStringLiteral("Caption"), a.caption));
        if (a.hint)
            a.action->setToolTip(ft(QLatin1String(a.name), QStringLiteral("Hint"), a.hint));
    }
    bsiADViewWorksOfActorRoles->setTitle(ft(QStringLiteral("bsiADViewWorksOfActorRoles"), QStringLiteral("Caption"),
                                            "Voir les œuvres où cet acteur est..."));
    // The constructor calls this before the grid has columns; defineColumns calls it again once
    // they exist.
    if (!m_columnsSet)
        return;
    for (const Column &c : kColumns)
        gAdDuGroupe->setColumnCaption(QLatin1String(c.field),
                                      ft(QStringLiteral("vAdDuGroupe_") + QLatin1String(c.field), QStringLiteral("Caption"), c.caption));
    // The column's edit settings are read, given their hints and written back whole, so the button
    // images and captions set in defineColumns survive a language change.
    kest::ui::EditProperties edit = gAdDuGroupe->columnDef(QStringLiteral("actions")).edit;
    const QString hints[] = {
        ft(QStringLiteral("vAdDuGroupeActions_0"), QStringLiteral("Hint"), "Échanger le nom et le prénom"),
        ft(QStringLiteral("vAdDuGroupeActions_1"), QStringLiteral("Hint"), "Passer le premier prénom à la fin du nom"),
        ft(QStringLiteral("vAdDuGroupeActions_2"), QStringLiteral("Hint"), "Passer le dernier nom au début du prénom")};
    for (int i = 0; i < edit.buttons.size() && i < 3; ++i)
        edit.buttons[i].hint = hints[i];
    gAdDuGroupe->setColumnEdit(QStringLiteral("actions"), edit);
}

// ---------------------------------------------------------------- the list

void TfrmFicheGroupeActeursDuGroupe::FrameEnter()
{
    // The parent chain is climbed again on each entry, so the frame may be placed in its window
    // after construction. Without a TFAtelierCatalogue above it, nothing is bound or read, and the
    // group actions return at once.
    FicheGroupe = nullptr;
    for (QWidget *w = parentWidget(); !FicheGroupe && w; w = w->parentWidget())
        FicheGroupe = qobject_cast<TFAtelierCatalogue *>(w);
    if (!FicheGroupe)
        return;
    // The group id must be bound before the refresh, which opens the query with it. A special
    // filter set earlier is kept on entry.
    qAdDuGroupe->bind(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
    aRefreshActorsListExecute();
    for (PgQuery *q : {qSprdPerf, qSprdMech}) {
        if (q->isActive())
            q->refresh();
        else
            q->open();
    }
}

void TfrmFicheGroupeActeursDuGroupe::updateNotice()
{
    lSpecialFilter->setVisible(!m_querybotcte.isEmpty());
    BClearSpecialFilterOnActors->setVisible(!m_querybotcte.isEmpty());
}

void TfrmFicheGroupeActeursDuGroupe::aRefreshActorsListExecute()
{
    // The macros are set again on each refresh, even when empty, because that is how a cleared
    // filter leaves the SQL. As they alter the query text, an active query is closed and opened
    // anew. The columns come after the opening.
    updateNotice();
    qAdDuGroupe->setMacro(QStringLiteral("querybotcte"), m_querybotcte);
    qAdDuGroupe->setMacro(QStringLiteral("querybotjoin"), m_querybotjoin);
    if (qAdDuGroupe->isActive())
        qAdDuGroupe->close();
    qAdDuGroupe->open();
    defineColumns();
    gAdDuGroupe->navigator()->refreshInfo();
}

void TfrmFicheGroupeActeursDuGroupe::SetSpecialFilter(const QList<int> &idads)
{
    // An empty list means no filter, not an empty result. This method only stores the texts: the
    // list and the notice change at the next aRefreshActorsListExecute, which the caller has to
    // run.
    if (idads.isEmpty()) {
        m_querybotcte.clear();
        m_querybotjoin.clear();
        return;
    }
    // The macros are built from integers only.
    QStringList ids;
    for (int id : idads)
        ids << QString::number(id);
    // For 12 and 15 this gives " querybotcte AS (SELECT idad FROM ad WHERE idad IN (12,15)), ".
    // The closing comma links it to the "coed" part that follows WITH in kActorsSql.
    m_querybotcte = QStringLiteral(" querybotcte AS (SELECT idad FROM ad WHERE idad IN (") + ids.join(QLatin1Char(','))
                    + QStringLiteral(")), ");
    m_querybotjoin = QStringLiteral("JOIN querybotcte qbc ON qbc.idad=a.idad ");
}

void TfrmFicheGroupeActeursDuGroupe::BClearSpecialFilterOnActorsClick()
{
    SetSpecialFilter({});
    aRefreshActorsListExecute();
}

void TfrmFicheGroupeActeursDuGroupe::vAdDuGroupeDblClick()
{
    const QVariant idad = gAdDuGroupe->focusedValue(QStringLiteral("idad"));
    if (kest::ui::isNull(idad))
        return;
    kest::core::OpenRecordForm(QStringLiteral("idad"), idad.toInt());
}

// ---------------------------------------------------------------- bulk actions

void TfrmFicheGroupeActeursDuGroupe::runBulk(const QString &sql, bool withGroup)
{
    // Runs one statement per selected holder, bound to :idad. withGroup must be true exactly when
    // the SQL contains :idgr.
    if (!FicheGroupe || !detail::hasRow(qAdDuGroupe))
        return;
    QList<int> ids;
    for (int row : gAdDuGroupe->selectedSourceRows())
        ids << qAdDuGroupe->valueAt(row, qAdDuGroupe->fieldIndex(QStringLiteral("idad"))).toInt();
    if (ids.isEmpty())
        return;
    // Typed changes are saved first, so the statement works on them and the refresh at the end
    // does not drop them when it reopens the query.
    if (detail::hasPendingEdits(qAdDuGroupe))
        qAdDuGroupe->post();
    // All the selected holders change, or none: an error rolls every one back.
    {
        kest::db::DbTransaction tx(*qAdDuGroupe->connection());
        PgQuery q(qAdDuGroupe->connection());
        q.setSql(sql);
        for (int id : std::as_const(ids)) {
            q.bind(QStringLiteral("idad"), id);
            if (withGroup)
                q.bind(QStringLiteral("idgr"), FicheGroupe->IdGroupe);
            q.execSql();
        }
        tx.commit();
    }
    // Outside the block above, so the transaction is over before the list is read again. An error
    // leaves the method earlier, and the list is then not reread.
    aRefreshActorsListExecute();
}

void TfrmFicheGroupeActeursDuGroupe::aMarkAllControlledExecute()
{
    runBulk(kFlagSql.arg(QStringLiteral("iscontrolled=TRUE")), true);
}

void TfrmFicheGroupeActeursDuGroupe::aMarkAllUncontrolledExecute()
{
    runBulk(kFlagSql.arg(QStringLiteral("iscontrolled=FALSE")), true);
}

void TfrmFicheGroupeActeursDuGroupe::aSetCoedManagerExecute()
{
    runBulk(kFlagSql.arg(QStringLiteral("iscoedmanager=TRUE")), true);
}

void TfrmFicheGroupeActeursDuGroupe::aUnsetCoedManagerExecute()
{
    runBulk(kFlagSql.arg(QStringLiteral("iscoedmanager=FALSE")), true);
}

void TfrmFicheGroupeActeursDuGroupe::aADForceCapsExecute()
{
    // Works on the holder's own record, not on lines of the group, so the change shows wherever
    // that holder is used. NULL parts stay NULL under UPPER.
    runBulk(QStringLiteral("UPDATE ad SET lastname=UPPER(lastname), firstname=UPPER(firstname), nom=UPPER(nom) "
                           "WHERE idad=:idad "),
            false);
}

void TfrmFicheGroupeActeursDuGroupe::aSplitNameExecute()
{
    // The text before the first space becomes the last name and what follows it the first name,
    // each losing its first separator character: "DUPONT, Jean Paul" gives "DUPONT" and "Jean
    // Paul". The full name itself is not changed.
    runBulk(QStringLiteral("UPDATE ad SET lastname=regexp_replace( split_part(nom,' ',1) , '[,;/|]' , '') "
                           ",firstname=regexp_replace( regexp_replace(nom,'.*?\\s+(.*)','\\1') , '[,;/|]' , '') "
                           "WHERE idad=:idad "),
            false);
}

// Blank parts become NULL, which CONCAT_WS leaves out along with their space. The WHERE clause
// passes over a holder with both parts blank, whose full name would otherwise be replaced by an
// empty text.
void TfrmFicheGroupeActeursDuGroupe::aRegenNameExecute()
{
    // The parts that are there are joined: a missing first or last name leaves the other.
    runBulk(QStringLiteral("UPDATE ad SET nom=CONCAT_WS(' ',NULLIF(TRIM(lastname),''),NULLIF(TRIM(firstname),'')) "
                           "WHERE idad=:idad AND ( NULLIF(TRIM(lastname),'') IS NOT NULL OR "
                           "NULLIF(TRIM(firstname),'') IS NOT NULL ) "),
            false);
}

// ---------------------------------------------------------------- name buttons

void TfrmFicheGroupeActeursDuGroupe::NameButtonClick(int sourceRow, int button)
{
    if (!detail::hasRow(qAdDuGroupe) || sourceRow < 0 || sourceRow >= qAdDuGroupe->recordCount())
        return;
    // Pending edits are posted before the record pointer moves, so they are saved on the row where
    // they were typed, and the names read below include them.
    if (detail::hasPendingEdits(qAdDuGroupe))
        qAdDuGroupe->post();
    // Grid rows count from 0 and records from 1: row 0 is record 1.
    qAdDuGroupe->setRecNo(sourceRow + 1);
    QString lastname = qAdDuGroupe->field(QStringLiteral("lastname")).asString();
    QString firstname = qAdDuGroupe->field(QStringLiteral("firstname")).asString();
    bool changed = false;
    switch (button) {
    case 0:
        std::swap(lastname, firstname);
        changed = true;
        break;
    case 1: changed = MoveFirstFirstNameToLastName(lastname, firstname); break;
    case 2: changed = MoveLastLastNameToFirstName(lastname, firstname); break;
    default: break;
    }
    if (!changed)
        return;
    // The strings are already swapped here while the fields still hold the old values, so the new
    // last name is tested against the old first name. With "Paul" and NULL, the swap writes NULL
    // as last name and "Paul" as first name, rather than an empty text. The other two buttons
    // write the strings as they are.
    const QVariant last = qAdDuGroupe->field(QStringLiteral("firstname")).isNull() && button == 0
                              ? QVariant()
                              : QVariant(lastname);
    const QVariant first = qAdDuGroupe->field(QStringLiteral("lastname")).isNull() && button == 0
                               ? QVariant()
                               : QVariant(firstname);
    qAdDuGroupe->edit();
    qAdDuGroupe->setValue(QStringLiteral("lastname"), last);
    qAdDuGroupe->setValue(QStringLiteral("firstname"), first);
    try {
        qAdDuGroupe->post();
    } catch (...) {
        // Takes the query out of edit mode after a failed post, so the rejected names do not stay
        // pending; the error then goes on to the guard around the click.
        qAdDuGroupe->cancel();
        throw;
    }
    aRefreshActorsListExecute();
}

// ---------------------------------------------------------------- works of the selected actors

QString TfrmFicheGroupeActeursDuGroupe::SelectedIds() const
{
    // Gives the ids as "12,15", or an empty string without rows or selection, which the callers
    // take as nothing to do.
    if (!detail::hasRow(qAdDuGroupe))
        return {};
    QStringList ids;
    const int column = qAdDuGroupe->fieldIndex(QStringLiteral("idad"));
    for (int row : gAdDuGroupe->selectedSourceRows())
        ids << QString::number(qAdDuGroupe->valueAt(row, column).toInt());
    return ids.join(QLatin1Char(','));
}

void TfrmFicheGroupeActeursDuGroupe::aAdShowThisSHworksExecute()
{
    const QString ids = SelectedIds();
    if (ids.isEmpty() || !FicheGroupe)
        return;
    // The kind of list and the ids belong together: both are set before the refresh, so the works
    // list is not reloaded with one new and one old value.
    FicheGroupe->whichlist_oeu = QStringLiteral("actor");
    FicheGroupe->whichlist_oeu_ids = ids;
    FicheGroupe->RefreshWorksList();
}

void TfrmFicheGroupeActeursDuGroupe::bsiADViewWorksOfActorRolesPopup()
{
    const QString ids = SelectedIds();
    if (ids.isEmpty() || !FicheGroupe)
        return;
    // The entries of the previous opening are removed first, otherwise roles would pile up. The
    // list holds the distinct roles of the selected holders within this group's works.
    bsiADViewWorksOfActorRoles->clear();
    PgQuery q(qAdDuGroupe->connection());
    q.setSql(QStringLiteral("SELECT DISTINCT r.role, CASE WHEN :isen THEN r.libelle_en ELSE r.libelle END AS libelle "
                            "FROM copyrightad ca JOIN oegroupes og USING(idoeu) JOIN roles r USING(role) "
                            "WHERE og.idgroupe=:idgroupe AND ca.idad=ANY(:idads::INT[]) ORDER BY r.role"));
    // Any language other than French gets the English role labels.
    q.bind(QStringLiteral("isen"), kest::core::CurrentLanguageCode() != u"fr");
    q.bind(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
    // Adding braces turns "12,15" into "{12,15}", the array text that the INT[] cast in the query
    // reads.
    q.bind(QStringLiteral("idads"), QStringLiteral("{") + ids + QStringLiteral("}"));
    q.open();
    for (q.first(); !q.eof(); q.next()) {
        QAction *a = bsiADViewWorksOfActorRoles->addAction(q.field(QStringLiteral("libelle")).asString());
        const QString role = q.field(QStringLiteral("role")).asString();
        a->setData(role);
        // The role is captured by value because the action fires after this loop and its local
        // variables are gone.
        connect(a, &QAction::triggered, this, [this, role] { detail::guarded([&] { ViewWorksOfActorRoleClick(role); }); });
    }
}

void TfrmFicheGroupeActeursDuGroupe::ViewWorksOfActorRoleClick(const QString &role)
{
    // The selection is read at the click, not taken from the opening of the menu. For role "E" the
    // works list gets "actorsare=E" together with the holders' ids.
    const QString ids = SelectedIds();
    if (ids.isEmpty() || !FicheGroupe)
        return;
    FicheGroupe->whichlist_oeu = QStringLiteral("actorsare=") + role;
    FicheGroupe->whichlist_oeu_ids = ids;
    FicheGroupe->RefreshWorksList();
}

} // namespace kest::groups
