#include "groups/frameAtelierActionSurActeurs.h"

#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "core/Wtool32.h"
#include "groups/Atelier2.h"
#include "groups/GroupRowEditors_p.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "records/RecordGrids_p.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kest::groups {

using kest::db::PgQuery;
using kest::ui::Dialogs;
using kest::ui::LookupComboBox;
using kest::ui::LookupList;

namespace {

const QString kForm = QStringLiteral("frmAtelierActionSurActeurs");

QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameAtelierActionSurActeurs.") + QLatin1String(name), QString::fromUtf8(french));
}

QString a2Text(const char *name, const char *french)
{
    return LangText(QStringLiteral("@Atelier2.") + QLatin1String(name), QString::fromUtf8(french));
}

QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("frmAtelierActionSurActeurs"), component, property, QString::fromUtf8(french));
}

// These lists are pasted as they stand inside IN (...), hence the quotes and commas.
// RecoverControlledShares uses this one for performance shares, and for mechanical shares too
// unless all actors are chosen.
const QString kPublisherRoles = QStringLiteral("'E','SE','ES','ADM','CE'");
const QString kAllRoles = QStringLiteral("'E','SE','ES','ADM','CE','A','C','CA','AC','AD','AR'");
const QString kGroupLines = QStringLiteral("ca.idoeu IN (SELECT og.idoeu FROM oegroupes og WHERE og.idgroupe=:idgroupe)");

/// The column of a share kind 1 to 10, from the fixed list only: a kind never
/// reaches the statement as text.
QString shareColumn(int kind)
{
    // Kinds count from 1, so 0 is refused as well as 11. The number indexes ShareColumnNames
    // directly, and the check must come before that access.
    if (kind < 1 || kind > 10)
        throw std::invalid_argument("share kind out of range");
    return kest::core::ShareColumnNames[size_t(kind)].toLower();
}

const QString kAllRolesSql = QStringLiteral(
    "SELECT role, libelle FROM (\n"
    "  SELECT DISTINCT ca.role, '?? ' || ca.role || ' ?\?' AS libelle\n"
    "  FROM copyrightad ca JOIN oegroupes og ON og.idoeu=ca.idoeu\n"
    "  WHERE og.idgroupe=:idgr AND NOT EXISTS (SELECT 1 FROM roles r WHERE r.role=ca.role)\n"
    "  UNION SELECT role, &libelle AS libelle FROM roles\n"
    ") x ORDER BY lower(libelle)");

const QString kAdDuGroupeSql = QStringLiteral(
    "WITH &querybotcte lines AS (\n"
    "  SELECT ca.idad, COUNT(*) AS nboeu,\n"
    "    COUNT(*) FILTER (WHERE ca.iscontrolled) AS nbgrpctrl,\n"
    "    COUNT(*) FILTER (WHERE NOT COALESCE(ca.iscontrolled,FALSE)) AS nbgrpnotctrl,\n"
    "    CASE WHEN bool_or(r.type='A') AND bool_or(r.type='E') THEN 'A+E' WHEN bool_or(r.type='A') THEN 'A'\n"
    "         WHEN bool_or(r.type='E') THEN 'E' ELSE '?' END::varchar(3) AS roles\n"
    "  FROM copyrightad ca JOIN oegroupes og ON og.idoeu=ca.idoeu LEFT JOIN roles r ON r.role=ca.role\n"
    "  WHERE og.idgroupe=:idgroupe GROUP BY ca.idad\n"
    ")\n"
    "SELECT a.nom AS nomad, a.lastname, a.firstname, a.controlled, l.nboeu, l.nbgrpctrl, l.nbgrpnotctrl,\n"
    "  l.roles, a.idad, a.codecle, a.codeipi, a.societede, a.societedr\n"
    "FROM ad a JOIN lines l ON l.idad=a.idad &querybotjoin\n"
    "ORDER BY a.nom");

const QString kAdSql = QStringLiteral("SELECT idad, nom, codecle, codeipi, controlled FROM ad ORDER BY nom");

// Names each agreement "assignor -> assignee [society]", taking the first actor on each side by
// idagreementactor and falling back on the name stored in the agreement. The extra row with key -1
// lets the user choose "no agreement"; runAction and BActionOeuAddAdClick turn that key into a
// NULL.
const QString kContratsSql = QStringLiteral(
    "SELECT * FROM (\n"
    "  SELECT g.idagreement, g.agreementnumber, g.nomced, g.nomcess, g.nomsprd,\n"
    "    COALESCE(g.nomced,'') || ' -> ' || COALESCE(g.nomcess,'') || ' [' || COALESCE(g.nomsprd,'') || ']' AS name\n"
    "  FROM (SELECT a.idagreement, a.agreementnumber, COALESCE(ced.nom, a.nomced) AS nomced,\n"
    "          COALESCE(cess.nom, a.nomcess) AS nomcess, s.name AS nomsprd\n"
    "        FROM agreements a\n"
    "        LEFT JOIN LATERAL (SELECT ad.nom FROM agreementsactors aa JOIN ad ON ad.idad=aa.idactor\n"
    "          WHERE aa.idagreement=a.idagreement AND aa.isassignor IS TRUE ORDER BY aa.idagreementactor LIMIT 1) ced ON TRUE\n"
    "        LEFT JOIN LATERAL (SELECT ad.nom FROM agreementsactors aa JOIN ad ON ad.idad=aa.idactor\n"
    "          WHERE aa.idagreement=a.idagreement AND aa.isassignor IS NOT TRUE ORDER BY aa.idagreementactor LIMIT 1) cess ON TRUE\n"
    "        LEFT JOIN sprd s ON s.idsprd=a.idsprd) g\n"
    "  UNION ALL SELECT -1, 'NULL', '', '', '000 NULL', 'NULL'\n"
    ") x ORDER BY nomsprd, nomced, nomcess");

// Territories and country groups share one list and one key column, tisn, so a group's number can
// be stored in the same place as a territory's. The suffix [G] tells them apart on screen.
const QString kTerritoiresSql = QStringLiteral(
    "SELECT * FROM (\n"
    "  SELECT tisn, &nom AS nom FROM territoires WHERE isobsolete IS NOT TRUE\n"
    "  UNION SELECT idcountrygroup AS tisn, name || ' [G]' AS nom FROM countrygroups\n"
    ") t ORDER BY upper(nom)");

// The values are positions in the list returned by actionButtons, because chosenAction returns the
// index of the checked button. A new action must be inserted at the same place in both.
enum Action {
    aNone = -1, aCheckOnly, aModifyRole, aDelete, aMerge, aCopyRates, aAttach, aReplace, aTransfer, aClone,
    aRaise100, aFixedShares, aForceChain, aSetControlled
};

QLineEdit *shareEdit()
{
    auto *e = new QLineEdit;
    // Standard notation refuses exponents, and the C locale makes the point the decimal sign
    // whatever the system's locale. The validator is a child of the edit and is freed with it.
    auto *v = new QDoubleValidator(-1000, 1000, 6, e);
    v->setNotation(QDoubleValidator::StandardNotation);
    v->setLocale(QLocale::c());
    e->setValidator(v);
    e->setMaximumWidth(80);
    return e;
}

// An empty box gives nullopt and not zero, so that "leave this share alone" differs from "set it
// to 0".
std::optional<double> shareValue(const QLineEdit *e)
{
    const QString t = e->text().trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return kest::StrToFloatDotOrComma(t);
}

bool isNull(const QVariant &v)
{
    return kest::core::VarIsNull(v) || !v.isValid();
}

} // namespace

// ---------------------------------------------------------------- construction

TfrmAtelierActionSurActeurs::TfrmAtelierActionSurActeurs(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(kForm);
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;
    // Creates a query and a read-only model over it. The query is kept by raw pointer and deleted
    // in the destructor, while the model has this widget as parent and is freed by Qt.
    auto makeQuery = [&](PgQuery *&q, kest::db::DatasetModel *&m, const QString &sql) {
        q = new PgQuery(cnx);
        q->setSql(sql);
        m = new kest::db::DatasetModel(q, this);
        m->setEditable(false);
    };
    makeQuery(qAllRoles, m_allRoles, kAllRolesSql);
    makeQuery(qAdDuGroupe, m_adDuGroupe, kAdDuGroupeSql);
    makeQuery(qad, m_ad, kAdSql);
    makeQuery(qContratsGeneraux, m_contrats, kContratsSql);
    makeQuery(qTerritoires, m_territoires, kTerritoiresSql);
    // The macros need a value before the first open. plsController1LanguageChanged replaces them
    // with the column for the current language.
    qAllRoles->setMacro(QStringLiteral("libelle"), QStringLiteral("libelle"));
    qTerritoires->setMacro(QStringLiteral("nom"), QStringLiteral("nom"));
    // Shared with the data module, so it is neither opened nor freed here. Editors that assign a
    // role list these roles, while the condition editor uses m_allRoles, which also has the
    // unknown ones.
    m_roles = kest::core::DM->dsRoles;

    auto lookup = [](const QString &name, kest::db::DatasetModel *model, const QString &key, const QString &display,
                     const QStringList &fields = {}) {
        auto *box = new LookupComboBox;
        box->setObjectName(name);
        LookupList l = LookupList::fromModel(model, key, display, fields);
        box->setLookup(l);
        return box;
    };
    // The two actor lists differ in the name column: the group's query calls it nomad, the full
    // actor list nom. The order of the fields must match the captions that retranslate gives.
    const QStringList adFields{QStringLiteral("nomad"), QStringLiteral("codeipi"), QStringLiteral("codecle")};
    const QStringList qadFields{QStringLiteral("nom"), QStringLiteral("codeipi"), QStringLiteral("codecle")};
    auto named = [](auto *w, const char *name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };

    // ---- scope
    auto *gbScope = named(new QGroupBox, "gbScope");
    rbFilterAll = named(new QRadioButton, "rbFilterAll");
    rbFilterOnlyAD = named(new QRadioButton, "rbFilterOnlyAD");
    EFilterAD = lookup(QStringLiteral("EFilterAD"), m_adDuGroupe, QStringLiteral("idad"), QStringLiteral("nomad"), adFields);
    {
        auto *g = new QGridLayout(gbScope);
        g->addWidget(rbFilterAll, 0, 0, 1, 2);
        g->addWidget(rbFilterOnlyAD, 1, 0);
        g->addWidget(EFilterAD, 1, 1);
        g->setColumnStretch(1, 1);
    }
    auto *scopeGroup = new QButtonGroup(this);
    scopeGroup->addButton(rbFilterAll);
    scopeGroup->addButton(rbFilterOnlyAD);

    // ---- conditions
    auto *gbConditions = named(new QGroupBox, "gbConditions");
    ckConditionHasRole = named(new QCheckBox, "ckConditionHasRole");
    EConditionRole = lookup(QStringLiteral("EConditionRole"), m_allRoles, QStringLiteral("role"), QStringLiteral("libelle"));
    ckConditionControlled = named(new QCheckBox, "ckConditionControlled");
    tsConditionControlled = named(new QCheckBox, "tsConditionControlled");
    ckConditionLettrage = named(new QCheckBox, "ckConditionLettrage");
    EConditionLettrage = named(new QLineEdit, "EConditionLettrage");
    EConditionLettrage->setMaxLength(1);
    EConditionLettrage->setMaximumWidth(40);
    ckConditionMemeLettrage = named(new QCheckBox, "ckConditionMemeLettrage");
    EConditionMemeLettrage = lookup(QStringLiteral("EConditionMemeLettrage"), m_adDuGroupe, QStringLiteral("idad"),
                                    QStringLiteral("nomad"), adFields);
    ckConditionNoCollShare = named(new QCheckBox, "ckConditionNoCollShare");
    ckConditionTerritoire = named(new QCheckBox, "ckConditionTerritoire");
    tglConditionTerritory = named(new QComboBox, "tglConditionTerritory");
    // The items get their texts in retranslate. Their positions carry the meaning: conditionSql
    // reads 0 as "linked to the territory" and 1 as "not linked".
    tglConditionTerritory->addItems({QString(), QString()});
    cbConditionTerritory = lookup(QStringLiteral("cbConditionTerritory"), m_territoires, QStringLiteral("tisn"),
                                  QStringLiteral("nom"));
    {
        auto *g = new QGridLayout(gbConditions);
        g->addWidget(ckConditionHasRole, 0, 0);
        g->addWidget(EConditionRole, 0, 1);
        g->addWidget(ckConditionControlled, 0, 2);
        g->addWidget(tsConditionControlled, 0, 3);
        g->addWidget(ckConditionLettrage, 1, 0);
        g->addWidget(EConditionLettrage, 1, 1, Qt::AlignLeft);
        g->addWidget(ckConditionMemeLettrage, 2, 0);
        g->addWidget(EConditionMemeLettrage, 2, 1, 1, 3);
        g->addWidget(ckConditionNoCollShare, 3, 0, 1, 4);
        g->addWidget(ckConditionTerritoire, 4, 0);
        auto *l = named(new QLabel, "lConditionTerritory");
        m_labels << l;
        auto *row = new QHBoxLayout;
        row->addWidget(tglConditionTerritory);
        row->addWidget(l);
        row->addWidget(cbConditionTerritory, 1);
        g->addLayout(row, 4, 1, 1, 3);
        g->setColumnStretch(1, 1);
    }

    // ---- actions
    auto *gbAction = named(new QGroupBox, "gbAction");
    auto *ga = new QGridLayout(gbAction);
    auto *actionGroup = new QButtonGroup(this);
    int row = 0;
    // Puts the radio button in column 0 and its parameter widgets in column 1, then moves on to
    // the next row. The button joins actionGroup, which makes the actions exclusive and is also
    // the list used below to connect UpdateEnabled.
    auto addAction = [&](QRadioButton *&rb, const char *name, std::initializer_list<QWidget *> params) {
        rb = named(new QRadioButton, name);
        actionGroup->addButton(rb);
        ga->addWidget(rb, row, 0);
        auto *h = new QHBoxLayout;
        for (QWidget *w : params) {
            if (qobject_cast<LookupComboBox *>(w))
                w->setMinimumWidth(220);
            h->addWidget(w);
        }
        h->addStretch(1);
        ga->addLayout(h, row, 1);
        ++row;
    };
    auto label = [&](const char *name) {
        auto *l = named(new QLabel, name);
        m_labels << l;
        return l;
    };
    EActionRole = lookup(QStringLiteral("EActionRole"), m_roles, QStringLiteral("role"), QStringLiteral("libelle"));
    EActionRole2 = lookup(QStringLiteral("EActionRole2"), m_roles, QStringLiteral("role"), QStringLiteral("libelle"));
    cbActionADCopyShareFrom = named(new QComboBox, "cbActionADCopyShareFrom");
    cbActionADCopyShareTo = named(new QComboBox, "cbActionADCopyShareTo");
    cbActionADContratGeneral = lookup(QStringLiteral("cbActionADContratGeneral"), m_contrats,
                                      QStringLiteral("idagreement"), QStringLiteral("name"));
    cbActionADAttachTerritory = lookup(QStringLiteral("cbActionADAttachTerritory"), m_territoires,
                                       QStringLiteral("tisn"), QStringLiteral("nom"));
    cbActionADReplaceByThisAd = lookup(QStringLiteral("cbActionADReplaceByThisAd"), m_ad, QStringLiteral("idad"),
                                       QStringLiteral("nom"), qadFields);
    cbDefCollOwnedCollectable = named(new QComboBox, "cbDefCollOwnedCollectable");
    cbDefCollOwnedCollectable->addItems({QString(), QString()});
    // Adding items to an empty combo box selects the first one. Going back to -1 forces a
    // deliberate choice, which validate checks for this box and for cbDefCollMech.
    cbDefCollOwnedCollectable->setCurrentIndex(-1);
    cbDefCollMech = named(new QComboBox, "cbDefCollMech");
    cbDefCollMech->addItems({QString(), QString()});
    cbDefCollMech->setCurrentIndex(-1);
    ckActionAdTransferShareRespectLettrage = named(new QCheckBox, "ckActionAdTransferShareRespectLettrage");
    cbActionADCloneToActor = lookup(QStringLiteral("cbActionADCloneToActor"), m_ad, QStringLiteral("idad"),
                                    QStringLiteral("nom"), qadFields);
    cbActionADCloneToADRole = lookup(QStringLiteral("cbActionADCloneToADRole"), m_roles, QStringLiteral("role"),
                                     QStringLiteral("libelle"));
    ckActionOnADCloneToADTransfer = named(new QCheckBox, "ckActionOnADCloneToADTransfer");
    QWidget *ratios = new QWidget;
    {
        auto *h = new QHBoxLayout(ratios);
        h->setContentsMargins(0, 0, 0, 0);
        // Holds the addresses of the member pointers, since the edits do not exist yet and the
        // loop below creates them and stores them there.
        const struct {
            QLineEdit **edit;
            const char *name;
            const char *caption;
        } r[] = {{&ECloneActorToMechOwned, "ECloneActorToMechOwned", "MechPoss"},
                 {&ECloneActorToMechColl, "ECloneActorToMechColl", "MechColl"},
                 {&ECloneActorToPerfOwned, "ECloneActorToPerfOwned", "PerfPoss"},
                 {&ECloneActorToPerfColl, "ECloneActorToPerfColl", "PerfColl"},
                 {&ECloneActorToqpdepsacem, "ECloneActorToqpdepsacem", "DEPsacem"},
                 {&ECloneActorToqpdrmsacem, "ECloneActorToqpdrmsacem", "DRMsacem"},
                 {&ECloneActorToqpphonosacem, "ECloneActorToqpphonosacem", "PHONOsacem"}};
        for (const auto &e : r) {
            *e.edit = named(shareEdit(), e.name);
            (*e.edit)->setText(QStringLiteral("0"));
            auto *label = new QLabel(QString::fromUtf8(e.caption));
            // Drops the leading E and puts an l instead: ECloneActorToMechOwned gives
            // lCloneActorToMechOwned. retranslate finds the label by that name, so both spellings
            // must agree.
            label->setObjectName(QLatin1Char('l') + QLatin1String(e.name + 1));
            h->addWidget(label);
            h->addWidget(*e.edit);
        }
    }
    ckcbActionADRaiseShare100percent = named(new QListWidget, "ckcbActionADRaiseShare100percent");
    // One row per share kind, with kind k on row k-1. raiseSharesTo100 relies on this to turn a
    // row back into a column. The texts come later, from plsController1LanguageChanged.
    for (int k = 1; k <= 10; ++k) {
        auto *item = new QListWidgetItem(ckcbActionADRaiseShare100percent);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(Qt::Unchecked);
    }
    ckcbActionADRaiseShare100percent->setMaximumHeight(120);
    lRaiseShareNone = named(new QLabel, "lRaiseShareNone");
    // Shows the "nothing selected" label as long as no box is ticked. Setting an item's text also
    // emits itemChanged, so the label is brought up to date when the captions are filled in too.
    connect(ckcbActionADRaiseShare100percent, &QListWidget::itemChanged, this, [this] {
        bool any = false;
        for (int i = 0; i < ckcbActionADRaiseShare100percent->count(); ++i)
            any = any || ckcbActionADRaiseShare100percent->item(i)->checkState() == Qt::Checked;
        lRaiseShareNone->setVisible(!any);
    });
    EGivePerfOwned = named(shareEdit(), "EGivePerfOwned");
    EGiveMechOwned = named(shareEdit(), "EGiveMechOwned");
    EGivePerfColl = named(shareEdit(), "EGivePerfColl");
    EGiveMechColl = named(shareEdit(), "EGiveMechColl");
    EGiveSyncOwned = named(shareEdit(), "EGiveSyncOwned");
    EGiveSyncColl = named(shareEdit(), "EGiveSyncColl");
    QWidget *fixed = new QWidget;
    {
        auto *g = new QGridLayout(fixed);
        g->setContentsMargins(0, 0, 0, 0);
        const struct {
            QLineEdit *edit;
            const char *caption;
        } f[] = {{EGivePerfOwned, "PerfOwned"}, {EGiveMechOwned, "MechOwned"}, {EGiveSyncOwned, "SyncOwned"},
                 {EGivePerfColl, "PerfColl"},   {EGiveMechColl, "MechColl"},   {EGiveSyncColl, "SyncColl"}};
        // Three pairs of label and edit per row: i=4 lands on row 1, with its label in column 2
        // and its edit in column 3.
        for (int i = 0; i < 6; ++i) {
            auto *label = new QLabel(QLatin1String(f[i].caption));
            label->setObjectName(QLatin1Char('l') + f[i].edit->objectName().mid(1));
            g->addWidget(label, i / 3, (i % 3) * 2);
            g->addWidget(f[i].edit, i / 3, (i % 3) * 2 + 1);
        }
    }
    EActionADForceChain = named(new QLineEdit, "EActionADForceChain");
    EActionADForceChain->setMaxLength(1);
    EActionADForceChain->setMaximumWidth(40);
    // textEdited is emitted for the user's edits and not for setText, so writing the upper-case
    // text back does not call this slot again.
    connect(EActionADForceChain, &QLineEdit::textEdited, this, [this](const QString &t) {
        if (t != t.toUpper())
            EActionADForceChain->setText(t.toUpper());
    });
    tsActionADToggleControlled = named(new QCheckBox, "tsActionADToggleControlled");
    tsActionADToggleControlled->setChecked(true);

    addAction(rbActionCheckOnly, "rbActionCheckOnly", {});
    addAction(rbActionModifyRole, "rbActionModifyRole", {EActionRole});
    addAction(rbActionDeleteAD, "rbActionDeleteAD", {});
    addAction(rbActionADMerge, "rbActionADMerge", {EActionRole2});
    addAction(rbActionAdCopyCopyrightRates, "rbActionAdCopyCopyrightRates",
              {cbActionADCopyShareFrom, label("lCopyShareTo"), cbActionADCopyShareTo});
    addAction(rbActionADAttachAgreementOrTerritory, "rbActionADAttachAgreementOrTerritory",
              {cbActionADContratGeneral, label("lAttachTerritory"), cbActionADAttachTerritory});
    addAction(rbActionADReplaceAD, "rbActionADReplaceAD", {cbActionADReplaceByThisAd});
    addAction(rbActionADDefineCollectibleShare, "rbActionADDefineCollectibleShare",
              {cbDefCollOwnedCollectable, label("lDefCollMech"), cbDefCollMech, ckActionAdTransferShareRespectLettrage});
    addAction(rbActionADCloneActorTo, "rbActionADCloneActorTo",
              {cbActionADCloneToActor, label("lCloneToRole"), cbActionADCloneToADRole});
    ratios->layout()->setContentsMargins(0, 0, 0, 0);
    // The tick box goes in front of the ratio edits it governs. The cast relies on ratios having
    // been given a QHBoxLayout above.
    static_cast<QHBoxLayout *>(ratios->layout())->insertWidget(0, ckActionOnADCloneToADTransfer);
    // The ratios take a row of their own under the clone action, without a radio button, so row is
    // advanced here and not by addAction.
    ga->addWidget(ratios, row++, 1);
    addAction(rbActionADRaiseShareTo100percent, "rbActionADRaiseShareTo100percent",
              {ckcbActionADRaiseShare100percent, lRaiseShareNone});
    addAction(rbActionADGiveFixedShares, "rbActionADGiveFixedShares", {fixed});
    addAction(rbActionADForceChain, "rbActionADForceChain", {EActionADForceChain});
    addAction(rbActionADSetControlled, "rbActionADSetControlled", {tsActionADToggleControlled});
    BApplyAction = named(new QPushButton, "BApplyAction");
    ga->addWidget(BApplyAction, row++, 0);
    ga->setColumnStretch(1, 1);

    // ---- add an actor
    auto *gbAdd = named(new QGroupBox, "gbAddAd");
    EAddAdAd = lookup(QStringLiteral("EAddAdAd"), m_ad, QStringLiteral("idad"), QStringLiteral("nom"),
                      {QStringLiteral("nom"), QStringLiteral("codeipi"), QStringLiteral("codecle"),
                       QStringLiteral("controlled")});
    cbAddAdCondition = named(new QComboBox, "cbAddAdCondition");
    cbAddAdCondition->addItems({QString(), QString(), QString()});
    EAddAdRole = lookup(QStringLiteral("EAddAdRole"), m_roles, QStringLiteral("role"), QStringLiteral("libelle"));
    EAddAdLettrage = named(new QLineEdit, "EAddAdLettrage");
    EAddAdLettrage->setMaxLength(1);
    EAddAdLettrage->setMaximumWidth(40);
    EAddAdMarkControlled = named(new QCheckBox, "EAddAdMarkControlled");
    EAddAdContrat = lookup(QStringLiteral("EAddAdContrat"), m_contrats, QStringLiteral("idagreement"),
                           QStringLiteral("name"));
    EAddAdTerritoire = lookup(QStringLiteral("EAddAdTerritoire"), m_territoires, QStringLiteral("tisn"),
                              QStringLiteral("nom"));
    BActionOeuAddAd = named(new QPushButton, "BActionOeuAddAd");
    {
        auto *g = new QGridLayout(gbAdd);
        // A null label marks the check box, which carries its own caption. The loop still advances
        // the row, so the editors stay aligned with their labels.
        const struct {
            const char *label;
            QWidget *editor;
        } rows[] = {{"lAddAdAd", EAddAdAd},           {"lAddAdCondition", cbAddAdCondition},
                    {"lAddAdRole", EAddAdRole},       {"lAddAdLettrage", EAddAdLettrage},
                    {nullptr, EAddAdMarkControlled},  {"lAddAdContrat", EAddAdContrat},
                    {"lAddAdTerritoire", EAddAdTerritoire}};
        int r = 0;
        for (const auto &e : rows) {
            if (e.label)
                g->addWidget(label(e.label), r, 0);
            g->addWidget(e.editor, r, 1, e.editor == EAddAdLettrage ? Qt::AlignLeft : Qt::Alignment());
            ++r;
        }
        g->addWidget(BActionOeuAddAd, r, 0);
        g->setColumnStretch(1, 1);
    }

    auto *content = new QWidget;
    auto *v = new QVBoxLayout(content);
    v->addWidget(gbScope);
    v->addWidget(gbConditions);
    v->addWidget(gbAction);
    v->addWidget(gbAdd);
    v->addStretch(1);
    // The panels are taller than many windows, so they live in a scroll area whose content follows
    // the available width.
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // ---- wiring
    for (QAbstractButton *b : scopeGroup->buttons())
        connect(b, &QAbstractButton::clicked, this, [this] { UpdateEnabled(); });
    // clicked is not emitted when code checks a button, so code that changes a selection has to
    // call UpdateEnabled itself.
    for (QAbstractButton *b : actionGroup->buttons())
        connect(b, &QAbstractButton::clicked, this, [this] { UpdateEnabled(); });
    for (QCheckBox *c : {ckConditionHasRole, ckConditionControlled, ckConditionLettrage, ckConditionMemeLettrage,
                         ckConditionNoCollShare, ckConditionTerritoire, ckActionOnADCloneToADTransfer})
        connect(c, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    // The controlled condition starts undetermined; a click decides it for good.
    connect(tsConditionControlled, &QCheckBox::clicked, this, [this] {
        // From the partial state Qt's first click leads to Checked. Leaving tristate mode then
        // keeps later clicks between checked and unchecked, until FrameEnter makes the box
        // undetermined again.
        tsConditionControlled->setTristate(false);
        retranslate();
    });
    // The caption states the current value, so it has to be rewritten at each toggle.
    connect(tsActionADToggleControlled, &QCheckBox::toggled, this, [this] { retranslate(); });
    connect(BApplyAction, &QPushButton::clicked, this, [this] { detail::guarded([this] { BApplyActionClick(); }); });
    connect(BActionOeuAddAd, &QPushButton::clicked, this,
            [this] { detail::guarded([this] { BActionOeuAddAdClick(); }); });
    connect(EAddAdAd, &LookupComboBox::valueChanged, this, [this] { EAddAdAdPropertiesChange(); });

    tsConditionControlled->setTristate(true);
    tsConditionControlled->setCheckState(Qt::PartiallyChecked);
    // Runs once the widgets exist, because the texts are assigned through findChild and through
    // fixed item positions. The same two calls are repeated at each language change.
    retranslate();
    plsController1LanguageChanged();
    kest::l10n::registerRetranslate(this, [this] {
        retranslate();
        detail::guarded([this] { plsController1LanguageChanged(); });
    });
    UpdateEnabled();
}

TfrmAtelierActionSurActeurs::~TfrmAtelierActionSurActeurs()
{
    // Held by raw pointers and created in the constructor, so they are deleted by hand. m_roles is
    // absent because it belongs to the data module.
    for (PgQuery *q : {qAllRoles, qAdDuGroupe, qad, qContratsGeneraux, qTerritoires})
        delete q;
}

void TfrmAtelierActionSurActeurs::retranslate()
{
    // Sets the text by widget type: caption for buttons and labels, title for group boxes. A
    // widget of another type is left as it is.
    auto set = [](QWidget *w, const QString &text) {
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            b->setText(text);
        else if (auto *l = qobject_cast<QLabel *>(w))
            l->setText(text);
        else if (auto *g = qobject_cast<QGroupBox *>(w))
            g->setTitle(text);
    };
    setWindowTitle(ft(kForm, QStringLiteral("Caption"), "Actions sur les acteurs"));
    // The captions of the share boxes.
    const struct {
        const char *name;
        const char *french;
    } shares[] = {{"lCloneActorToMechOwned", "MechPoss"},     {"lCloneActorToMechColl", "MechColl"},
                  {"lCloneActorToPerfOwned", "PerfPoss"},     {"lCloneActorToPerfColl", "PerfColl"},
                  {"lCloneActorToqpdepsacem", "DEPsacem"},    {"lCloneActorToqpdrmsacem", "DRMsacem"},
                  {"lCloneActorToqpphonosacem", "PHONOsacem"}, {"lGivePerfOwned", "PerfOwned"},
                  {"lGiveMechOwned", "MechOwned"},            {"lGiveSyncOwned", "SyncOwned"},
                  {"lGivePerfColl", "PerfColl"},              {"lGiveMechColl", "MechColl"},
                  {"lGiveSyncColl", "SyncColl"}};
    // Labels are found by object name, and a name without a widget is skipped silently. Renaming a
    // widget therefore needs the same change in these tables.
    for (const auto &t : shares)
        if (auto *l = findChild<QLabel *>(QLatin1String(t.name)))
            l->setText(ft(QLatin1String(t.name), QStringLiteral("Caption"), t.french));
    // The drop-downs of actors show their columns under captions.
    const QStringList actorCaptions{ft(QStringLiteral("lookupAD_nom"), QStringLiteral("Caption"), "Nom"),
                                    ft(QStringLiteral("lookupAD_codeipi"), QStringLiteral("Caption"), "Code IPI"),
                                    ft(QStringLiteral("lookupAD_codecle"), QStringLiteral("Caption"), "Code clé")};
    for (LookupComboBox *box :
         {EFilterAD, EConditionMemeLettrage, cbActionADReplaceByThisAd, cbActionADCloneToActor, EAddAdAd}) {
        // The lookup is taken as a copy, changed and set again. The selected value is saved before
        // and put back after, so a language change does not depend on what setLookup does to it.
        LookupList l = box->lookup();
        l.listCaptions = actorCaptions;
        if (box == EAddAdAd)
            l.listCaptions << ft(QStringLiteral("lookupAD_controlled"), QStringLiteral("Caption"), "Contrôlé");
        const QVariant value = box->value();
        box->setLookup(l);
        box->setValue(value);
    }
    const struct {
        const char *name;
        const char *french;
    } texts[] = {
        {"gbScope", "À quel(s) acteur(s) appliquer l'action ?"},
        {"rbFilterAll", "Tous les acteurs de ce groupe"},
        {"rbFilterOnlyAD", "Seulement l'acteur"},
        {"gbConditions", "S'il remplit quelle(s) condition(s) ?"},
        {"ckConditionHasRole", "Ayant le rôle"},
        {"ckConditionControlled", "Contrôlé : "},
        {"ckConditionLettrage", "Ayant le lettrage"},
        {"ckConditionMemeLettrage", "Ayant le même lettrage que..."},
        {"ckConditionNoCollShare", "N'ayant pas de part collectable"},
        {"ckConditionTerritoire", "Territoire"},
        {"lConditionTerritory", "au territoire"},
        {"gbAction", "Action"},
        {"rbActionCheckOnly", "Voir l'impact"},
        {"rbActionModifyRole", "Modifier son rôle en "},
        {"rbActionDeleteAD", "Retirer l'ayant droit des oeuvres"},
        {"rbActionADMerge", "Fusionner les lignes d'un même acteur en définissant le rôle à"},
        {"rbActionAdCopyCopyrightRates", "Recopier des parts copyright"},
        {"lCopyShareTo", "vers"},
        {"rbActionADAttachAgreementOrTerritory", "Rattacher un contrat général"},
        {"lAttachTerritory", "et/ou un territoire"},
        {"rbActionADReplaceAD", "Remplacer par l'acteur"},
        {"rbActionADDefineCollectibleShare", "Lui transférer les parts"},
        {"lDefCollMech", "des acteurs contrôlés. Pour les droits mécaniques, collecter la part"},
        {"ckActionAdTransferShareRespectLettrage", "Respecter le lettrage"},
        {"rbActionADCloneActorTo", "Dupliquer vers l'acteur..."},
        {"lCloneToRole", "avec le rôle"},
        {"ckActionOnADCloneToADTransfer", "et lui transférer..."},
        {"rbActionADRaiseShareTo100percent", "Lui donner des parts pour compléter les œuvres à 100%"},
        {"lRaiseShareNone", "Aucune part sélectionnée"},
        {"rbActionADGiveFixedShares", "Donner des parts fixes\n(laisser vide pour ne pas attribuer de part)"},
        {"rbActionADForceChain", "Forcer le lettrage"},
        {"rbActionADSetControlled", "Définir le caractère :"},
        {"BApplyAction", "Démarrer"},
        {"gbAddAd", "Ajouter un acteur à toutes les œuvres du groupe"},
        {"lAddAdAd", "Acteur"},
        {"lAddAdCondition", "Condition"},
        {"lAddAdRole", "Rôle"},
        {"lAddAdLettrage", "Lettrage"},
        {"EAddAdMarkControlled", "Marquer comme contrôlé"},
        {"lAddAdContrat", "Contrat"},
        {"lAddAdTerritoire", "Territoire"},
        {"BActionOeuAddAd", "Démarrer"},
    };
    for (const auto &t : texts) {
        if (QWidget *w = findChild<QWidget *>(QLatin1String(t.name)))
            set(w, ft(QLatin1String(t.name), QStringLiteral("Caption"), t.french));
    }
    const QString controlled = ft(QStringLiteral("tsConditionControlled"), QStringLiteral("StateOn"), "Contrôlé");
    const QString notControlled =
        ft(QStringLiteral("tsConditionControlled"), QStringLiteral("StateOff"), "Non contrôlé");
    // While the condition is undetermined the caption stays empty, so neither answer seems to have
    // been given.
    tsConditionControlled->setText(tsConditionControlled->checkState() == Qt::Checked     ? controlled
                                   : tsConditionControlled->checkState() == Qt::Unchecked ? notControlled
                                                                                          : QString());
    tsActionADToggleControlled->setText(
        tsActionADToggleControlled->isChecked()
            ? ft(QStringLiteral("tsActionADToggleControlled"), QStringLiteral("StateOn"), "Contrôlé")
            : ft(QStringLiteral("tsActionADToggleControlled"), QStringLiteral("StateOff"), "Non-contrôlé"));
    tglConditionTerritory->setItemText(0, ft(QStringLiteral("tglConditionTerritory"), QStringLiteral("StateOn"), "Est lié"));
    tglConditionTerritory->setItemText(
        1, ft(QStringLiteral("tglConditionTerritory"), QStringLiteral("StateOff"), "N'est pas lié"));
    // Position 1 is the owned share, which RecoverControlledShares tests by index. The order of
    // these items, like that of cbDefCollMech and cbAddAdCondition, must not change without the
    // code that reads it.
    cbDefCollOwnedCollectable->setItemText(
        0, ft(QStringLiteral("cbDefCollOwnedCollectable"), QStringLiteral("Item0"), "collectable"));
    cbDefCollOwnedCollectable->setItemText(
        1, ft(QStringLiteral("cbDefCollOwnedCollectable"), QStringLiteral("Item1"), "possédée"));
    cbDefCollMech->setItemText(0, ft(QStringLiteral("cbDefCollMech"), QStringLiteral("Item0"), "des éditeurs seulement"));
    cbDefCollMech->setItemText(1, ft(QStringLiteral("cbDefCollMech"), QStringLiteral("Item1"), "de tous les acteurs"));
    cbAddAdCondition->setItemText(0, ft(QStringLiteral("cbAddAdCondition"), QStringLiteral("Item0"), "Toujours"));
    cbAddAdCondition->setItemText(1, ft(QStringLiteral("cbAddAdCondition"), QStringLiteral("Item1"),
                                        "Seulement si l'AD n'est pas déjà présent dans l'oeuvre"));
    cbAddAdCondition->setItemText(2, ft(QStringLiteral("cbAddAdCondition"), QStringLiteral("Item2"),
                                        "Seulement si l'AD n'est pas déjà présent dans l'oeuvre avec ce rôle"));
}

void TfrmAtelierActionSurActeurs::plsController1LanguageChanged()
{
    for (QComboBox *cb : {cbActionADCopyShareFrom, cbActionADCopyShareTo}) {
        // The lists are rebuilt with the share kind as item data, which runAction passes to
        // shareColumn. The earlier selection is dropped, so after a language change both shares
        // have to be chosen again.
        cb->clear();
        for (int k = 1; k <= 10; ++k)
            cb->addItem(kest::records::detail::shareCaption(k), k);
        cb->setCurrentIndex(-1);
    }
    for (int k = 1; k <= 10; ++k)
        ckcbActionADRaiseShare100percent->item(k - 1)->setText(kest::records::detail::shareCaption(k));
    // Any language other than French uses the _en columns. The macros are set before the queries
    // are opened again below, since they are part of the statement text.
    const bool fr = kest::core::CurrentLanguageCode() == u"fr";
    qAllRoles->setMacro(QStringLiteral("libelle"), fr ? QStringLiteral("libelle") : QStringLiteral("libelle_en"));
    qTerritoires->setMacro(QStringLiteral("nom"), fr ? QStringLiteral("nom") : QStringLiteral("nom_en"));
    // The lookups are read on entry; a language change reads again those that are open.
    if (FicheGroupe) {
        // Without a host window there is no group number to bind, which is the case when the
        // constructor calls this before the first FrameEnter.
        qAllRoles->bind(QStringLiteral("idgr"), FicheGroupe->IdGroupe);
        qAllRoles->open();
        qTerritoires->open();
    }
}

// ---------------------------------------------------------------- entry and enabling

void TfrmAtelierActionSurActeurs::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Each showing of the panel reads the lookups again and resets some choices, so changes made
    // elsewhere to actors or agreements show up on return.
    detail::guarded([this] { FrameEnter(); });
}

void TfrmAtelierActionSurActeurs::FrameEnter()
{
    // The host is looked up afresh among the ancestors at each entry, nearest first. When none is
    // a TFAtelierCatalogue the pointer stays null, the queries stay as they were, and the two
    // action buttons do nothing.
    FicheGroupe = nullptr;
    for (QWidget *w = parentWidget(); !FicheGroupe && w; w = w->parentWidget())
        FicheGroupe = qobject_cast<TFAtelierCatalogue *>(w);
    if (!FicheGroupe)
        return;
    qAllRoles->bind(QStringLiteral("idgr"), FicheGroupe->IdGroupe);
    qAllRoles->open();
    // These two placeholders stand in the text of kAdDuGroupeSql. They are blanked here so that
    // the plain statement, without an extra CTE or join, is what runs.
    qAdDuGroupe->setMacro(QStringLiteral("querybotcte"), QString());
    qAdDuGroupe->setMacro(QStringLiteral("querybotjoin"), QString());
    qAdDuGroupe->bind(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
    qAdDuGroupe->open();
    qad->open();
    qContratsGeneraux->open();
    qTerritoires->open();
    // The controlled condition becomes undetermined again on each entry. If its box is ticked,
    // validate refuses to run until the user clicks an answer.
    tsConditionControlled->setTristate(true);
    tsConditionControlled->setCheckState(Qt::PartiallyChecked);
    // Preselects "only if the actor is not already on the work", the choice that prevents
    // duplicate lines for an actor.
    cbAddAdCondition->setCurrentIndex(1);
    retranslate();
    UpdateEnabled();
}

// The order is that of the Action enum, and chosenAction depends on it.
QList<QRadioButton *> TfrmAtelierActionSurActeurs::actionButtons() const
{
    return {rbActionCheckOnly,          rbActionModifyRole,
            rbActionDeleteAD,           rbActionADMerge,
            rbActionAdCopyCopyrightRates, rbActionADAttachAgreementOrTerritory,
            rbActionADReplaceAD,        rbActionADDefineCollectibleShare,
            rbActionADCloneActorTo,     rbActionADRaiseShareTo100percent,
            rbActionADGiveFixedShares,  rbActionADForceChain,
            rbActionADSetControlled};
}

// Turns the checked radio button into its Action value by position; aNone (-1) when none is
// checked.
int TfrmAtelierActionSurActeurs::chosenAction() const
{
    const QList<QRadioButton *> buttons = actionButtons();
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons[i]->isChecked())
            return i;
    return aNone;
}

void TfrmAtelierActionSurActeurs::UpdateEnabled()
{
    // Brings the enabled state of the widgets in line with the choices. It only reads the current
    // state, so it can be called at any time and any number of times.
    const bool one = rbFilterOnlyAD->isChecked();
    EFilterAD->setEnabled(one);
    EConditionRole->setEnabled(ckConditionHasRole->isChecked());
    tsConditionControlled->setEnabled(ckConditionControlled->isChecked());
    EConditionLettrage->setEnabled(ckConditionLettrage->isChecked());
    EConditionMemeLettrage->setEnabled(ckConditionMemeLettrage->isChecked());
    tglConditionTerritory->setEnabled(ckConditionTerritoire->isChecked());
    cbConditionTerritory->setEnabled(ckConditionTerritoire->isChecked());

    const int a = chosenAction();
    EActionRole->setEnabled(a == aModifyRole);
    EActionRole2->setEnabled(a == aMerge);
    for (QWidget *w : {static_cast<QWidget *>(cbActionADCopyShareFrom), static_cast<QWidget *>(cbActionADCopyShareTo)})
        w->setEnabled(a == aCopyRates);
    cbActionADContratGeneral->setEnabled(a == aAttach);
    cbActionADAttachTerritory->setEnabled(a == aAttach);
    cbActionADReplaceByThisAd->setEnabled(a == aReplace);
    cbDefCollOwnedCollectable->setEnabled(a == aTransfer);
    cbDefCollMech->setEnabled(a == aTransfer);
    ckActionAdTransferShareRespectLettrage->setEnabled(a == aTransfer);
    cbActionADCloneToActor->setEnabled(a == aClone);
    cbActionADCloneToADRole->setEnabled(a == aClone);
    ckActionOnADCloneToADTransfer->setEnabled(a == aClone);
    // The ratios need both the clone action and its transfer box. With the box alone, or with
    // another action, they stay disabled.
    const bool ratios = a == aClone && ckActionOnADCloneToADTransfer->isChecked();
    for (QLineEdit *e : {ECloneActorToMechOwned, ECloneActorToMechColl, ECloneActorToPerfOwned, ECloneActorToPerfColl,
                         ECloneActorToqpdepsacem, ECloneActorToqpdrmsacem, ECloneActorToqpphonosacem})
        e->setEnabled(ratios);
    ckcbActionADRaiseShare100percent->setEnabled(a == aRaise100);
    for (QLineEdit *e : {EGivePerfOwned, EGiveMechOwned, EGivePerfColl, EGiveMechColl, EGiveSyncOwned, EGiveSyncColl})
        e->setEnabled(a == aFixedShares);
    EActionADForceChain->setEnabled(a == aForceChain);
    tsActionADToggleControlled->setEnabled(a == aSetControlled);
    // These four work on one actor only.
    for (QRadioButton *rb : {rbActionADReplaceAD, rbActionADDefineCollectibleShare, rbActionADCloneActorTo,
                             rbActionADRaiseShareTo100percent})
        rb->setEnabled(one);
}

// ---------------------------------------------------------------- conditions

QString TfrmAtelierActionSurActeurs::conditionSql(unsigned which, const QString &lettrageParam) const
{
    // Returns fragments that each start with AND, to be added after a condition on the alias ca.
    // `which` selects the conditions a statement supports, and the tick boxes decide which of
    // those apply. With one actor and a role ticked it gives " AND ca.idad=:idad AND
    // ca.role=:oldrole". The query must then go through bindConditions with the same mask and
    // letter parameter, before the widgets change, or parameters and text no longer match.
    QString sql;
    if ((which & cScope) && rbFilterOnlyAD->isChecked())
        sql += QStringLiteral(" AND ca.idad=:idad");
    if ((which & cRole) && ckConditionHasRole->isChecked())
        sql += QStringLiteral(" AND ca.role=:oldrole");
    // The parameter name is given by the caller, so that a statement which uses the letter
    // elsewhere too can share one parameter.
    if ((which & cLettrage) && ckConditionLettrage->isChecked())
        sql += QStringLiteral(" AND ca.lettrage=:") + lettrageParam;
    // Compares letters within the same work: the line must carry a letter that the given actor
    // also has there. Lines without a letter do not match, because IN does not equate NULLs.
    if ((which & cMemeLettrage) && ckConditionMemeLettrage->isChecked())
        sql += QStringLiteral(" AND ca.lettrage IN (SELECT ml.lettrage FROM copyrightad ml "
                              "WHERE ml.idoeu=ca.idoeu AND ml.idad=:idadmemelettrage)");
    // A missing flag counts as not controlled. Both forms are fixed text without a parameter,
    // which is why bindConditions has no branch for this condition.
    if ((which & cControlled) && ckConditionControlled->isChecked())
        sql += tsConditionControlled->checkState() == Qt::Checked
                   ? QStringLiteral(" AND ca.iscontrolled")
                   : QStringLiteral(" AND NOT COALESCE(ca.iscontrolled,FALSE)");
    // An empty share counts as zero. The performance and mechanical collected shares are tested,
    // the synchronisation share is not.
    if ((which & cNoCollShare) && ckConditionNoCollShare->isChecked())
        sql += QStringLiteral(" AND COALESCE(ca.perfcoll,0)=0 AND COALESCE(ca.mechcoll,0)=0");
    // The negative form names NULL explicitly, since tisn<>x is not true for a line without a
    // territory and such lines would drop out.
    if ((which & cTerritory) && ckConditionTerritoire->isChecked())
        sql += tglConditionTerritory->currentIndex() == 0
                   ? QStringLiteral(" AND ca.tisn=:conditiontisn")
                   : QStringLiteral(" AND (ca.tisn IS NULL OR ca.tisn<>:conditiontisn)");
    return sql;
}

void TfrmAtelierActionSurActeurs::bindConditions(PgQuery &q, unsigned which, const QString &lettrageParam) const
{
    // Bound whatever the mask, because kGroupLines is part of the statements that come here.
    // FicheGroupe must not be null, which BApplyActionClick ensures before running an action.
    q.bind(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
    if ((which & cScope) && rbFilterOnlyAD->isChecked())
        q.bind(QStringLiteral("idad"), EFilterAD->value().toInt());
    if ((which & cRole) && ckConditionHasRole->isChecked())
        q.bind(QStringLiteral("oldrole"), EConditionRole->value().toString());
    if ((which & cLettrage) && ckConditionLettrage->isChecked())
        q.bind(lettrageParam, EConditionLettrage->text());
    if ((which & cMemeLettrage) && ckConditionMemeLettrage->isChecked())
        q.bind(QStringLiteral("idadmemelettrage"), EConditionMemeLettrage->value().toInt());
    if ((which & cTerritory) && ckConditionTerritoire->isChecked())
        q.bind(QStringLiteral("conditiontisn"), cbConditionTerritory->value().toInt());
}

// ---------------------------------------------------------------- the main panel

void TfrmAtelierActionSurActeurs::message(const QString &text, QWidget *focus)
{
    if (focus)
        focus->setFocus();
    Dialogs::warning(text, this);
}

void TfrmAtelierActionSurActeurs::log(const QString &line)
{
    // Without a host window or its log box the line is dropped silently.
    if (FicheGroupe && FicheGroupe->mLogs)
        FicheGroupe->mLogs->appendPlainText(line);
}

// Stops at the first problem, shows its message and returns false. message returns nothing, so
// "return message(...), false" uses the comma operator to show the text and yield false. runAction
// counts on these checks, for instance on a SET list that is not empty.
bool TfrmAtelierActionSurActeurs::validate()
{
    const int a = chosenAction();
    const bool one = rbFilterOnlyAD->isChecked();
    if (a == aNone)
        return message(txt("Err_YouMustChooseAnAction", "Vous devez choisir une action")), false;
    if (!rbFilterAll->isChecked() && !one)
        return message(txt("Err_ChooseShareholderToWhichApplyAction", "Vous devez choisir à quel(s) ayant(s) droit s'applique l'action")),
               false;
    if (a == aModifyRole && isNull(EActionRole->value()))
        return message(txt("Msg_EmptyRole", "Rôle à définir vide")), false;
    if (one && isNull(EFilterAD->value()))
        return message(txt("Err_MustChooseShareholderToWhichApplyAction", "Vous n'avez pas précisé l'ayant droit auquel appliquer l'action")), false;
    if (ckConditionHasRole->isChecked() && isNull(EConditionRole->value()))
        return message(txt("Err_ConditionalRoleNotDefined", "Vous n'avez pas précisé le rôle conditionnel")), false;
    if (ckConditionLettrage->isChecked() && EConditionLettrage->text().isEmpty())
        return message(txt("Err_ConditionalChainNotDefined", "Vous n'avez pas indiqué la chaîne  de droits conditionnelle")),
               false;
    if (ckConditionMemeLettrage->isChecked() && isNull(EConditionMemeLettrage->value()))
        return message(txt("Err_ConditionalSameChainNotDefined", "Vous n'avez pas indiqué l'acteur qui conditionne le lettrage")),
               false;
    if (a == aMerge && isNull(EActionRole2->value()))
        return message(txt("Msg_EmptyRole", "Rôle à définir vide")), false;
    if (a == aCopyRates) {
        if (cbActionADCopyShareFrom->currentIndex() < 0)
            return message(txt("Err_MustChooseARateToCopyFrom", "Vous devez choisir un taux à recopier")), false;
        if (cbActionADCopyShareTo->currentIndex() < 0)
            return message(txt("Err_MustChooseARateToCopyTo", "Vous devez choisir un taux où recopier")), false;
        if (cbActionADCopyShareFrom->currentData() == cbActionADCopyShareTo->currentData())
            return message(txt("Err_YouTryToCopyARoleToItself", "Vous essayez de recopier un taux sur lui-même")), false;
    }
    if (a == aAttach) {
        // The "NULL" row with key -1 counts as a choice of agreement here, so it can be used alone
        // to clear the agreement of the lines.
        const bool agreement = !isNull(cbActionADContratGeneral->value());
        // An agreement needs a single actor as scope, while a territory alone may be given to all
        // the actors of the group.
        if (agreement && rbFilterAll->isChecked())
            return message(txt("Err_CantAttacheSameAgreementToAllShareholders",
                               "Vous ne pouvez pas rattacher le même contrat à tous les ayants droit")),
                   false;
        if (!agreement && isNull(cbActionADAttachTerritory->value()))
            return message(txt("Err_MustChoosePROAgreementOrTerritory", "Vous devez choisir un contrat et/ou un territoire")), false;
    }
    if (a == aReplace) {
        if (rbFilterAll->isChecked())
            return message(txt("Err_CantReplaceAllAdByThisOne",
                               "Vous ne voulez sûrement pas remplacer tous les ayants droit par celui-là")),
                   false;
        if (isNull(cbActionADReplaceByThisAd->value()))
            return message(txt("Err_MustChooseADForReplace", "Vous devez choisir un ayant droit !")), false;
    }
    if (a == aTransfer) {
        if (cbDefCollOwnedCollectable->currentIndex() < 0)
            return message(txt("Err_ChooseShareToTransfer",
                               "Vous devez choisir la part à transférer (possédée ou collectable)"),
                           cbDefCollOwnedCollectable),
                   false;
        if (cbDefCollMech->currentIndex() < 0)
            return message(txt("Err_ChooseMechSharesToClaim", "Vous devez choisir quelle part de droits mécaniques à revendiquer"),
                           cbDefCollMech),
                   false;
    }
    if (a == aClone) {
        // The source actor is checked on its own, because cloneActor uses EFilterAD directly and
        // not through the scope condition.
        if (isNull(EFilterAD->value()))
            return message(txt("Err_ChooseActorToClone", "Vous devez choisir l'acteur à cloner")), false;
        if (isNull(cbActionADCloneToActor->value()))
            return message(txt("Err_ChooseActorToCreate", "Vous devez choisir l'acteur à créer")), false;
        if (isNull(cbActionADCloneToADRole->value()))
            return message(txt("Err_ChooseARole", "Vous devez lui attribuer un rôle")), false;
    }
    if (a == aForceChain && EActionADForceChain->text().isEmpty())
        return message(txt("Err_ChainIsEmpty", "Vous devez indiquer un lettrage")), false;
    if (a == aFixedShares) {
        // One filled box is enough, and a typed 0 counts as filled. Blank boxes mean that the
        // column is left untouched.
        bool any = false;
        for (QLineEdit *e : {EGivePerfOwned, EGiveMechOwned, EGivePerfColl, EGiveMechColl, EGiveSyncOwned, EGiveSyncColl})
            any = any || !e->text().trimmed().isEmpty();
        if (!any)
            return message(txt("Err_ActionADGiveFixedShares_NoSharesGiven", "Vous n'avez renseigné aucune part")), false;
    }
    if (a == aRaise100) {
        bool any = false;
        for (int i = 0; i < ckcbActionADRaiseShare100percent->count(); ++i)
            any = any || ckcbActionADRaiseShare100percent->item(i)->checkState() == Qt::Checked;
        if (!any)
            return message(txt("Err_ActionADRaiseShare100percent_NoShareSelected", "Aucun droit sélectionné")), false;
    }
    // Needed because conditionSql treats any state other than Checked as "not controlled", so an
    // undetermined box would pick lines the user never asked for.
    if (ckConditionControlled->isChecked() && tsConditionControlled->checkState() == Qt::PartiallyChecked)
        return message(txt("Err_BadControlledCondition",
                           "Vous n'avez pas indiqué si l'acteur devait être contrôlé ou non")),
               false;
    if (ckConditionTerritoire->isChecked() && isNull(cbConditionTerritory->value()))
        return message(txt("Err_TerritoryMissingInCondition", "Veuillez indiquer le territoire auquel s'applique la condition")),
               false;
    return true;
}

void TfrmAtelierActionSurActeurs::BApplyActionClick()
{
    // Tries again to find the host if the panel has none yet. Without one there is neither group
    // nor log, so nothing is run.
    if (!FicheGroupe)
        FrameEnter();
    if (!FicheGroupe || !validate())
        return;
    log(QString());
    log(a2Text("Msg_ActionOnShareholders", "Action sur les ayants droit"));
    runAction();
    // Database errors that an action catches itself still lead here. An exception that leaves
    // runAction, as raiseSharesTo100 allows, skips the refresh.
    FicheGroupe->RefreshWorksList();
}

// Runs one UPDATE or DELETE over the group's lines that meet the conditions in force. setClause
// must not be empty for an update, and its column names go unqualified on the left of the equal
// sign. bindSet fills its parameters, which need names other than those of the conditions, hence
// newrole beside oldrole and newidad beside idad.
void TfrmAtelierActionSurActeurs::runUpdate(const QString &setClause,
                                            const std::function<void(PgQuery &)> &bindSet, bool isDelete)
{
    PgQuery q(kest::core::DM->PgConnection1);
    q.setSql((isDelete ? QStringLiteral("DELETE FROM copyrightad ca WHERE ")
                       : QStringLiteral("UPDATE copyrightad ca SET ") + setClause + QStringLiteral(" WHERE ")) +
             kGroupLines + conditionSql(cAll));
    try {
        // The conditions are bound inside the try block, like the statement itself, so that a
        // DbError from either is logged and not passed on.
        bindConditions(q, cAll);
        if (bindSet)
            bindSet(q);
        const qint64 n = q.execSql();
        log(Fmt(a2Text("Msg_LinesModified", "  Lignes modifiées : %d"), int(n)));
    } catch (const kest::db::DbError &e) {
        log(Fmt(a2Text("Err_ErrorMessage", "Erreur: %s"), kest::core::ErrorText(e)));
    }
}

void TfrmAtelierActionSurActeurs::runAction()
{
    switch (chosenAction()) {
    case aCheckOnly:
        checkOnly();
        break;
    case aModifyRole:
        runUpdate(QStringLiteral("role=:newrole"),
                  [this](PgQuery &q) { q.bind(QStringLiteral("newrole"), EActionRole->value().toString()); });
        break;
    case aDelete:
        runUpdate({}, {}, true);
        break;
    case aMerge:
        mergeLines();
        break;
    case aCopyRates: {
        const QString from = shareColumn(cbActionADCopyShareFrom->currentData().toInt());
        const QString to = shareColumn(cbActionADCopyShareTo->currentData().toInt());
        // Both names come from the fixed list of shareColumn, giving a clause such as
        // perfcoll=ca.perfowned. An empty source share empties the target as well.
        runUpdate(to + QStringLiteral("=ca.") + from, {});
        break;
    }
    case aAttach: {
        const QVariant agreement = cbActionADContratGeneral->value();
        const QVariant territory = cbActionADAttachTerritory->value();
        // Either part may be missing, and validate has made sure that at least one is there. The
        // binding below repeats the same tests, since a parameter can be bound only if its clause
        // was added.
        QStringList set;
        if (!isNull(agreement))
            set << QStringLiteral("idagreement=:idagreement");
        if (!isNull(territory))
            set << QStringLiteral("tisn=:tisn");
        runUpdate(set.join(QLatin1Char(',')), [&](PgQuery &q) {
            // Key -1 is the "NULL" row of the agreement list and clears the column. The type is
            // stated because an empty QVariant has none of its own.
            if (!isNull(agreement))
                q.bind(QStringLiteral("idagreement"), agreement.toInt() == -1 ? QVariant() : QVariant(agreement.toInt()),
                       kest::db::pgtype::Int4);
            if (!isNull(territory))
                q.bind(QStringLiteral("tisn"), territory.toInt());
        });
        break;
    }
    case aReplace:
        runUpdate(QStringLiteral("idad=:newidad"), [this](PgQuery &q) {
            q.bind(QStringLiteral("newidad"), cbActionADReplaceByThisAd->value().toInt());
        });
        break;
    case aTransfer:
        // The role is passed on when its condition is ticked. There it restricts the works by the
        // role the actor holds in them, and does not filter the lines that give up their shares.
        RecoverControlledShares(EFilterAD->value().toInt(),
                                ckConditionHasRole->isChecked() ? EConditionRole->value().toString() : QString());
        break;
    case aClone:
        cloneActor();
        break;
    case aRaise100:
        raiseSharesTo100();
        break;
    case aFixedShares: {
        const struct {
            QLineEdit *edit;
            const char *column;
        } f[] = {{EGivePerfOwned, "perfowned"}, {EGiveMechOwned, "mechowned"}, {EGivePerfColl, "perfcoll"},
                 {EGiveMechColl, "mechcoll"},   {EGiveSyncOwned, "syncowned"}, {EGiveSyncColl, "synccoll"}};
        // Each parameter is named after its column, as in perfowned=:perfowned. With 50 in one box
        // and the others blank, a single column is set; validate has refused the case where all
        // are blank.
        QStringList set;
        for (const auto &e : f)
            if (shareValue(e.edit))
                set << QStringLiteral("%1=:%1").arg(QLatin1String(e.column));
        runUpdate(set.join(QLatin1Char(',')), [&](PgQuery &q) {
            for (const auto &e : f)
                if (const auto v = shareValue(e.edit))
                    q.bind(QLatin1String(e.column), *v);
        });
        break;
    }
    case aForceChain:
        runUpdate(QStringLiteral("lettrage=:newlettrage"), [this](PgQuery &q) {
            q.bind(QStringLiteral("newlettrage"), EActionADForceChain->text().toUpper());
        });
        break;
    case aSetControlled:
        runUpdate(QStringLiteral("iscontrolled=:iscontrolled"), [this](PgQuery &q) {
            q.bind(QStringLiteral("iscontrolled"), tsActionADToggleControlled->isChecked());
        });
        break;
    default:
        break;
    }
}

void TfrmAtelierActionSurActeurs::checkOnly()
{
    PgQuery q(kest::core::DM->PgConnection1);
    // Uses the same WHERE clause as runUpdate, so for the plain updates and the delete these are
    // the lines that would be changed. Merging, cloning, raising and transferring select their
    // lines with conditions of their own. The left join keeps lines whose actor is not found.
    q.setSql(QStringLiteral("SELECT o.titrelong, a.nom, ca.role FROM copyrightad ca JOIN oeu o ON o.idoeu=ca.idoeu "
                            "LEFT JOIN ad a ON a.idad=ca.idad WHERE ") +
             kGroupLines + conditionSql(cAll) + QStringLiteral(" ORDER BY ca.idoeu, ca.lettrage, ca.idad"));
    try {
        bindConditions(q, cAll);
        q.open();
        const QString line = txt("Log_ImpactLine", "%s : %s [%s]");
        for (q.first(); !q.eof(); q.next())
            log(Fmt(line, q.field(QStringLiteral("titrelong")).asString(), q.field(QStringLiteral("nom")).asString(),
                    q.field(QStringLiteral("role")).asString()));
        log(Fmt(a2Text("Msg_NbLines", "%d lignes"), q.recordCount()));
    } catch (const kest::db::DbError &e) {
        log(Fmt(a2Text("Err_ErrorMessage", "Erreur: %s"), kest::core::ErrorText(e)));
    }
}

void TfrmAtelierActionSurActeurs::mergeLines()
{
    // Lines are merged per work and actor; the new line carries the sums and only the
    // role chosen, so its letter, territory and agreement take their defaults.
    QStringList sums;
    QStringList cols;
    // Sums all ten share kinds. An empty share counts as 0, so a merged line has 0 where all its
    // sources were empty.
    for (int k = 1; k <= 10; ++k) {
        cols << shareColumn(k);
        sums << QStringLiteral("SUM(COALESCE(%1,0))").arg(shareColumn(k));
    }
    // The territory condition is taken out of the mask, so lines of different territories are
    // merged together. The same mask must serve for the text and for the binding.
    const unsigned which = cAll & ~unsigned(cTerritory);
    PgQuery q(kest::core::DM->PgConnection1);
    // m holds the matching lines, p the pairs of work and actor with more than one of them, and d
    // deletes those and passes them to the INSERT. Lines of 30 and 20 become one of 50, controlled
    // if either was. A single line is not touched and keeps its role. IS NOT DISTINCT FROM also
    // pairs up lines without an actor, which a plain equality would miss.
    q.setSql(QStringLiteral(
                 "WITH m AS (SELECT ca.* FROM copyrightad ca WHERE %1%2),\n"
                 "p AS (SELECT idoeu, idad FROM m GROUP BY idoeu, idad HAVING COUNT(*)>1),\n"
                 "d AS (DELETE FROM copyrightad c USING m JOIN p ON p.idoeu=m.idoeu AND p.idad IS NOT DISTINCT FROM m.idad\n"
                 "      WHERE c.idcopyright=m.idcopyright RETURNING c.*)\n"
                 "INSERT INTO copyrightad (idoeu, idad, role, %3, iscontrolled)\n"
                 "SELECT idoeu, idad, :newrole, %4, bool_or(COALESCE(iscontrolled,FALSE)) FROM d GROUP BY idoeu, idad")
                 .arg(kGroupLines, conditionSql(which, QStringLiteral("oldlettrage")), cols.join(QStringLiteral(", ")),
                      sums.join(QStringLiteral(", "))));
    kest::db::PgConnection &cnx = *kest::core::DM->PgConnection1;
    try {
        kest::db::DbTransaction tx(cnx);
        bindConditions(q, which, QStringLiteral("oldlettrage"));
        q.bind(QStringLiteral("newrole"), EActionRole2->value().toString());
        // The count is that of the rows inserted, one per merged pair of work and actor, and not
        // that of the lines deleted. The commit follows only if the statement did not throw.
        const qint64 n = q.execSql();
        tx.commit();
        log(Fmt(a2Text("Msg_XNewLinesCreated", "Nouvelles lignes créée(s) : %d"), int(n)));
    } catch (const kest::db::DbError &e) {
        Dialogs::error(kest::core::ErrorText(e), this);
    }
}

// ---------------------------------------------------------------- shares of one actor

void TfrmAtelierActionSurActeurs::raiseSharesTo100()
{
    // For each work, t1 to t10 hold what the other actors have of each share kind. All ten are
    // computed even if few are ticked, which keeps the numbering equal to the kind.
    QStringList totals;
    for (int k = 1; k <= 10; ++k)
        totals << QStringLiteral("arrondis(COALESCE(SUM(o.%1),0)) AS t%2").arg(shareColumn(k)).arg(k);
    QStringList set;
    for (int i = 0; i < ckcbActionADRaiseShare100percent->count(); ++i) {
        if (ckcbActionADRaiseShare100percent->item(i)->checkState() != Qt::Checked)
            continue;
        const int k = i + 1;
        // If the others hold 70 the actor gets 30, and if they hold nothing, 100. At 100 or more,
        // or below 0, the CASE has no branch and the share becomes NULL, so an earlier value is
        // cleared.
        set << QStringLiteral("%1=CASE WHEN t.t%2>=0 AND t.t%2<100 THEN 100-t.t%2 END").arg(shareColumn(k)).arg(k);
    }
    // The chosen actor always restricts these lines, whatever the scope buttons say.
    const unsigned works = cRole | cLettrage | cMemeLettrage | cControlled;
    // Two masks: `works` chooses the works through the actor's lines, `lines` chooses which of the
    // actor's lines are written. Scope is in neither, since the actor is fixed in the statement
    // itself.
    const unsigned lines = cNoCollShare | cRole | cLettrage | cMemeLettrage | cTerritory;
    PgQuery q(kest::core::DM->PgConnection1);
    // IS DISTINCT FROM also counts lines without an actor among the others. The LEFT JOIN keeps
    // works where the chosen actor stands alone, which would otherwise vanish instead of getting
    // their 100.
    q.setSql(QStringLiteral("WITH w AS (SELECT DISTINCT ca.idoeu FROM copyrightad ca WHERE %1 AND ca.idad=:idad%2),\n"
                            "t AS (SELECT w.idoeu, %3 FROM w LEFT JOIN copyrightad o ON o.idoeu=w.idoeu "
                            "AND o.idad IS DISTINCT FROM :idad GROUP BY w.idoeu)\n"
                            "UPDATE copyrightad ca SET %4 FROM t WHERE ca.idoeu=t.idoeu AND ca.idad=:idad AND %1%5")
                 .arg(kGroupLines, conditionSql(works), totals.join(QStringLiteral(", ")), set.join(QLatin1Char(',')),
                      conditionSql(lines)));
    // Errors go to the application's error box: the works list is not refreshed then.
    bindConditions(q, works | lines);
    q.bind(QStringLiteral("idad"), EFilterAD->value().toInt());
    const qint64 n = q.execSql();
    log(Fmt(a2Text("Msg_LinesModified", "  Lignes modifiées : %d"), int(n)));
}

void TfrmAtelierActionSurActeurs::RecoverControlledShares(int idad, const QString &role)
{
    // Chooses the columns the sums are read from. The result is written to perfcoll and mechcoll
    // in both cases, and the owned shares are not changed.
    const bool owned = cbDefCollOwnedCollectable->currentIndex() == 1;
    const QString perf = owned ? QStringLiteral("perfowned") : QStringLiteral("perfcoll");
    const QString mech = owned ? QStringLiteral("mechowned") : QStringLiteral("mechcoll");
    const QString mechRoles = cbDefCollMech->currentIndex() == 1 ? kAllRoles : kPublisherRoles;
    const bool respect = ckActionAdTransferShareRespectLettrage->isChecked();
    // A ticked letter condition also limits the lines that are summed. Both places use
    // :andlettrage, so bindConditions fills them with a single value.
    const bool chain = ckConditionLettrage->isChecked();
    // With the letter respected the sums are kept per letter; otherwise a constant puts all the
    // lines of a work in one group. COALESCE gives lines without a letter a common value that
    // compares as equal, and it has two characters, while the letter boxes here accept one.
    const QString letter = respect ? QStringLiteral("COALESCE(c.lettrage,'ZZ')") : QStringLiteral("''");

    // w finds the works where the actor is controlled, p sums the controlled shares in them, and
    // the UPDATE gives the sums to the actor and zeroes the others. If publishers X and Y are
    // controlled with perfcoll 20 and 30, choosing Y leaves Y with 50 and X with 0. The actor's
    // own share is part of the sum when its role is in the list. Performance shares are taken from
    // publisher roles alone, so another role loses only its mechanical share.
    QString sql = QStringLiteral(
        "WITH w AS (SELECT DISTINCT ca.idoeu FROM copyrightad ca WHERE %1 AND ca.idad=:idad AND ca.iscontrolled%2),\n"
        "p AS (SELECT c.idoeu, %3 AS lettre,\n"
        "  SUM(CASE WHEN c.role IN (%4) THEN COALESCE(c.%5,0) ELSE 0 END) AS perfpart,\n"
        "  SUM(CASE WHEN c.role IN (%6) THEN COALESCE(c.%7,0) ELSE 0 END) AS mechpart\n"
        "  FROM copyrightad c JOIN w ON w.idoeu=c.idoeu WHERE c.iscontrolled%8 GROUP BY 1, 2)\n"
        "UPDATE copyrightad ca SET\n"
        "  perfcoll=CASE WHEN ca.idad=:idad THEN p.perfpart WHEN ca.role IN (%4) THEN 0 ELSE ca.perfcoll END,\n"
        "  mechcoll=CASE WHEN ca.idad=:idad THEN p.mechpart ELSE 0 END\n"
        "FROM p WHERE ca.idoeu=p.idoeu AND ca.iscontrolled AND (ca.idad=:idad OR ca.role IN (%6))%9")
                      .arg(kGroupLines, role.isEmpty() ? QString() : QStringLiteral(" AND ca.role=:role"), letter,
                           kPublisherRoles, perf, mechRoles, mech,
                           chain ? QStringLiteral(" AND c.lettrage=:andlettrage") : QString(),
                           conditionSql(cLettrage | cMemeLettrage | cTerritory, QStringLiteral("andlettrage")));
    // A line is matched with the sum of its own letter, and only where the actor has a line under
    // that letter. Without the EXISTS test, shares under other letters would be set to zero with
    // nobody receiving them.
    if (respect)
        sql += QStringLiteral(" AND COALESCE(ca.lettrage,'ZZ')=p.lettre AND EXISTS (SELECT 1 FROM copyrightad x "
                              "WHERE x.idoeu=ca.idoeu AND x.idad=:idad AND COALESCE(x.lettrage,'ZZ')=p.lettre)");
    log(QString());
    log(a2Text("str_ClaimControlledActorsShares", "Récupération de la part des AD contrôlés"));
    PgQuery q(kest::core::DM->PgConnection1);
    q.setSql(sql);
    try {
        bindConditions(q, cLettrage | cMemeLettrage | cTerritory, QStringLiteral("andlettrage"));
        q.bind(QStringLiteral("idad"), idad);
        // The parameter is present in the statement only when a role was given, so it is bound
        // under the same test.
        if (!role.isEmpty())
            q.bind(QStringLiteral("role"), role);
        const qint64 n = q.execSql();
        log(Fmt(a2Text("Msg_LinesModified", "  Lignes modifiées : %d"), int(n)));
    } catch (const kest::db::DbError &e) {
        log(Fmt(a2Text("Err_ErrorMessage", "Erreur: %s"), kest::core::ErrorText(e)));
    }
}

void TfrmAtelierActionSurActeurs::cloneActor()
{
    const bool transfer = ckActionOnADCloneToADTransfer->isChecked();
    const struct {
        QLineEdit *edit;
        const char *column;
    } ratios[] = {{ECloneActorToMechOwned, "mechowned"},   {ECloneActorToMechColl, "mechcoll"},
                  {ECloneActorToPerfOwned, "perfowned"},   {ECloneActorToPerfColl, "perfcoll"},
                  {ECloneActorToqpdepsacem, "qpdepsacem"}, {ECloneActorToqpdrmsacem, "qpdrmsacem"},
                  {ECloneActorToqpphonosacem, "qpphonosacem"}};
    // The copy is the source row with a new key and the replaced columns, so that every
    // other column follows whatever the table holds.
    QStringList newValues{QStringLiteral("'idcopyright', nextval('copyrightad_id_seq')"),
                          QStringLiteral("'idad', :target::integer"), QStringLiteral("'role', :targetrole::text"),
                          QStringLiteral("'syncowned', NULL"), QStringLiteral("'synccoll', NULL")};
    QStringList reduce;
    if (transfer) {
        // Splits each share between copy and source: with a ratio of 25, a share of 40 gives 10 to
        // the copy and leaves 30. The same parameter, r plus the column name, serves on both
        // sides. Without the transfer the copy keeps the source's full values and the source is
        // not changed.
        for (const auto &r : ratios) {
            const QString c = QLatin1String(r.column);
            newValues << QStringLiteral("'%1', arrondis(COALESCE(src.%1,0)*:r%1/100)").arg(c);
            reduce << QStringLiteral("%1=arrondis(COALESCE(s.%1,0)*(100-:r%1)/100)").arg(c);
        }
    }
    // The scope is left out because the statement names the source actor itself, and the condition
    // on collected shares is not applied to cloning.
    const unsigned which = cRole | cLettrage | cMemeLettrage | cControlled | cTerritory;
    QString sql = QStringLiteral(
                      "WITH src AS (SELECT ca.* FROM copyrightad ca WHERE %1 AND ca.idad=:idad%2),\n"
                      "ins AS (INSERT INTO copyrightad SELECT (jsonb_populate_record(NULL::copyrightad, "
                      "to_jsonb(src) || jsonb_build_object(%3))).* FROM src RETURNING 1)")
                      .arg(kGroupLines, conditionSql(which), newValues.join(QStringLiteral(", ")));
    // PostgreSQL runs all parts of the statement on one snapshot, so the copy and the reduction
    // both start from the shares as they were before, in whatever order they run.
    if (transfer)
        sql += QStringLiteral(",\nupd AS (UPDATE copyrightad c SET %1 FROM src s WHERE c.idcopyright=s.idcopyright "
                              "RETURNING 1)")
                   .arg(reduce.join(QStringLiteral(", ")));
    // The INSERT and UPDATE inside WITH are carried out even though this SELECT does not read
    // them. It returns the number of source lines, which is also the number of copies.
    sql += QStringLiteral("\nSELECT COUNT(*) FROM src");

    log(QStringLiteral("CloneToActor"));
    PgQuery q(kest::core::DM->PgConnection1);
    q.setSql(sql);
    try {
        kest::db::DbTransaction tx(*kest::core::DM->PgConnection1);
        bindConditions(q, which);
        q.bind(QStringLiteral("idad"), EFilterAD->value().toInt());
        q.bind(QStringLiteral("target"), cbActionADCloneToActor->value().toInt());
        q.bind(QStringLiteral("targetrole"), cbActionADCloneToADRole->value().toString());
        // These parameters exist only when the transfer was built into the statement.
        if (transfer)
            for (const auto &r : ratios)
                q.bind(QStringLiteral("r") + QLatin1String(r.column), kest::StrToFloatDotOrComma(r.edit->text()));
        // Opened and not executed, because the statement returns a row, the count. The result is
        // read and closed before the commit.
        q.open();
        const int n = q.field(0).asInteger();
        q.close();
        tx.commit();
        log(Fmt(a2Text("Msg_NbLines", "%d lignes"), n));
    } catch (const kest::db::DbError &e) {
        Dialogs::error(Fmt(txt("Msg_CloneError", "Erreur : %s"), kest::core::ErrorText(e)), this);
    }
}

// ---------------------------------------------------------------- the add panel

void TfrmAtelierActionSurActeurs::BActionOeuAddAdClick()
{
    // Works apart from the main panel: neither the scope nor the conditions above apply here, only
    // the editors of this group box.
    if (!FicheGroupe)
        FrameEnter();
    if (!FicheGroupe)
        return;
    if (isNull(EAddAdAd->value()))
        return message(txt("Err_MustChooseAnActor", "Vous devez choisir un acteur"), EAddAdAd);
    if (isNull(EAddAdRole->value()))
        return message(txt("Msg_EmptyRole", "Rôle à définir vide"), EAddAdRole);
    if (Dialogs::confirm(txt("ask_AddActor", "Ajouter l'ayant droit ?"), Dialogs::Buttons::YesCancel, {},
                         Dialogs::Icon::Warning, this) != Dialogs::Answer::Yes)
        return;
    // An extra test per work, by item position: 0 adds in every case, 1 skips works where the
    // actor already has a line, 2 skips only those where the actor has it with the same role. With
    // 2, an actor present as 'A' can still be added as 'E'.
    QString except;
    switch (cbAddAdCondition->currentIndex()) {
    case 0:
        break;
    case 1:
        except = QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM copyrightad c WHERE c.idoeu=og.idoeu AND c.idad=:idad)");
        break;
    case 2:
        except = QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM copyrightad c WHERE c.idoeu=og.idoeu AND c.idad=:idad "
                                "AND c.role=:role)");
        break;
    default:
        // Reached when no item is selected. It is thrown before the INSERT is built, so nothing
        // has been written.
        throw std::runtime_error(
            txt("Msg_BadCondition", "La condition n'est pas correctement renseignée").toStdString());
    }
    const QVariant agreement = EAddAdContrat->value();
    const QVariant territory = EAddAdTerritoire->value();
    const QString letter = EAddAdLettrage->text().trimmed();
    log(QString());
    log(a2Text("msg_addActor", "Ajout d'un acteur"));
    PgQuery q(kest::core::DM->PgConnection1);
    // Inserts one line per row of the group in oegroupes, so a single statement serves the whole
    // group. No share column is named, so the shares take the table's defaults.
    q.setSql(QStringLiteral("INSERT INTO copyrightad (idoeu, idad, role, iscontrolled, tisn, idagreement, lettrage) "
                            "SELECT og.idoeu, :idad, :role, :iscontrolled, :tisn, :idagreement, :lettrage "
                            "FROM oegroupes og WHERE og.idgroupe=:idgroupe") +
             except);
    try {
        q.bind(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
        q.bind(QStringLiteral("idad"), EAddAdAd->value().toInt());
        // The types are stated because these parameters stand in a SELECT list, where the server
        // cannot take them from a target column, and because some of them may be NULL.
        q.bind(QStringLiteral("role"), EAddAdRole->value().toString(), kest::db::pgtype::Varchar);
        q.bind(QStringLiteral("iscontrolled"), EAddAdMarkControlled->isChecked());
        q.bind(QStringLiteral("tisn"), isNull(territory) ? QVariant() : QVariant(territory.toInt()), kest::db::pgtype::Int4);
        // An empty choice and the "NULL" row with key -1 both leave the line without an agreement.
        q.bind(QStringLiteral("idagreement"),
               isNull(agreement) || agreement.toInt() == -1 ? QVariant() : QVariant(agreement.toInt()),
               kest::db::pgtype::Int4);
        q.bind(QStringLiteral("lettrage"), letter.isEmpty() ? QString() : letter, kest::db::pgtype::Text);
        const qint64 n = q.execSql();
        log(Fmt(a2Text("Msg_LinesModified", "  Lignes modifiées : %d"), int(n)));
    } catch (const kest::db::DbError &e) {
        log(Fmt(a2Text("Err_ErrorMessage", "Erreur: %s"), kest::core::ErrorText(e)));
    }
}

void TfrmAtelierActionSurActeurs::EAddAdAdPropertiesChange()
{
    const QVariant id = EAddAdAd->value();
    // Nothing to copy without an actor, or before FrameEnter has opened the list. The tick box
    // then keeps its state.
    if (isNull(id) || !qad->isActive())
        return;
    if (qad->fieldIndex(QStringLiteral("controlled")) < 0) {
        Dialogs::error(QStringLiteral("Field controlled not found"), this);
        return;
    }
    // Proposes the controlled flag recorded for the actor, which the user can still change before
    // adding. An actor that is not found or has no flag leaves the box as it was. locate moves the
    // current row of qad.
    if (qad->locate(QStringLiteral("idad"), id) && !qad->field(QStringLiteral("controlled")).isNull())
        EAddAdMarkControlled->setChecked(qad->field(QStringLiteral("controlled")).asBool());
}

} // namespace kest::groups
