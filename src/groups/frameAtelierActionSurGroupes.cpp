/*
 * Compares the works of the workshop window's group with those of the other groups and creates a
 * new group from a set operation on two of them. Showing the widget runs FrameEnter, which finds
 * the enclosing window, opens the list of groups and calls readDetails to fill the two lower grids
 * for the focused group. Moving the focus calls readDetails again. BActionGroupStartClick takes
 * its operands from the same two places, FicheGroupe and the focused row. FicheGroupe is null
 * until FrameEnter finds a window, so code that needs the current group checks it first.
 */
#include "groups/frameAtelierActionSurGroupes.h"

#include "core/DataModule.h"
#include "groups/Atelier2.h"
#include "groups/GroupRowEditors_p.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "records/FusionnerOeuvres.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace kest::groups {

using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::DataGrid;

namespace {

// Builds the key from a fixed prefix, so "Hint_MergePairs" is looked up as
// "@frameAtelierActionSurGroupes.Hint_MergePairs". The French literals hold accents, hence
// fromUtf8 for them and QLatin1String for the plain ASCII key.
QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameAtelierActionSurGroupes.") + QLatin1String(name), QString::fromUtf8(french));
}

// The form name here equals the object name set in the constructor. For a grid column, the
// component is the grid name followed by the field name: "GMatchGroups" and "nom" give
// "GMatchGroupsnom".
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("frmAtelierActionSurGroupes"), component, property, QString::fromUtf8(french));
}

// The field must be spelled like the column or alias in the grid's SELECT, since the queries at
// the top of the file supply the values.
ColumnDef column(const QString &field, const QString &caption, bool visible = true)
{
    ColumnDef c;
    c.field = field;
    c.caption = caption;
    c.visible = visible;
    return c;
}

// The final SELECT starts from groupes with left joins, so groups with nothing in common stay
// listed. Their nboe becomes 0, but nbsameid and nbsametitle stay null. The current group is
// listed too, with both match counts null, because sid and stt leave it out. nbsametitle counts
// pairs of different works, not works: two works titled "Aria" here and three others with that
// title there count as 6. Titles are compared without regard to case.
const QString kMatchGroupsSql = QStringLiteral(
    "WITH cur AS (SELECT og.idoeu, upper(o.titrelong) AS t FROM oegroupes og JOIN oeu o ON o.idoeu=og.idoeu\n"
    "             WHERE og.idgroupe=:idgroupe),\n"
    "sid AS (SELECT b.idgroupe, COUNT(*) AS n FROM cur JOIN oegroupes b ON b.idoeu=cur.idoeu\n"
    "        WHERE b.idgroupe<>:idgroupe GROUP BY b.idgroupe),\n"
    "stt AS (SELECT b.idgroupe, COUNT(*) AS n FROM cur JOIN oeu ob ON upper(ob.titrelong)=cur.t AND ob.idoeu<>cur.idoeu\n"
    "        JOIN oegroupes b ON b.idoeu=ob.idoeu WHERE b.idgroupe<>:idgroupe GROUP BY b.idgroupe),\n"
    "cnt AS (SELECT idgroupe, COUNT(*) AS n FROM oegroupes GROUP BY idgroupe)\n"
    "SELECT g.idgroupe, g.nom, COALESCE(cnt.n,0) AS nboe, sid.n AS nbsameid, stt.n AS nbsametitle\n"
    "FROM groupes g LEFT JOIN cnt ON cnt.idgroupe=g.idgroupe LEFT JOIN sid ON sid.idgroupe=g.idgroupe\n"
    "LEFT JOIN stt ON stt.idgroupe=g.idgroupe\n"
    "ORDER BY g.nom");

// Works that belong to both groups. If the focused group is the workshop's own, this lists all its
// works; with a null idgroupe the comparison is never true and the grid stays empty.
const QString kMatchIdSql = QStringLiteral(
    "SELECT o.idoeu, o.titrelong FROM oegroupes a JOIN oegroupes b ON b.idoeu=a.idoeu JOIN oeu o ON o.idoeu=a.idoeu\n"
    "WHERE a.idgroupe=:idgrmain AND b.idgroupe=:idgroupe ORDER BY o.titrelong, o.idoeu");

// One row for each pair of different works with the same title: idoeu is the focused group's work,
// idoeuori the workshop group's. The join compares whole titles; the cut to 200 characters affects
// only the value shown and the sort. A group compared with itself gives each pair in both
// directions, such as (5, 9) and (9, 5). ORDER BY 2, 1, 3 means title, idoeu, idoeuori.
const QString kMatchTitreSql = QStringLiteral(
    "SELECT ob.idoeu, left(upper(ob.titrelong),200) AS titrelong, oa.idoeu AS idoeuori\n"
    "FROM oegroupes b JOIN oeu ob ON ob.idoeu=b.idoeu\n"
    "JOIN oeu oa ON upper(oa.titrelong)=upper(ob.titrelong) AND oa.idoeu<>ob.idoeu\n"
    "JOIN oegroupes a ON a.idoeu=oa.idoeu AND a.idgroupe=:idgrmain\n"
    "WHERE b.idgroupe=:idgroupe ORDER BY 2, 1, 3");

// The two operands of the new group. Each keeps its own parameter name because they are joined
// into one statement, where idgrori is the workshop's group and idgrselected the focused one.
const QString kWorksOfA = QStringLiteral("SELECT idoeu FROM oegroupes WHERE idgroupe=:idgrori");
const QString kWorksOfB = QStringLiteral("SELECT idoeu FROM oegroupes WHERE idgroupe=:idgrselected");

// The result is rich text, so both parts are escaped to keep a "<" or "&" visible as typed.
// Passing both to one arg() call means that a "%2" inside the header is not replaced.
QString tipText(const kest::core::TScreenTip &tip)
{
    return QStringLiteral("<b>%1</b><br>%2").arg(tip.header.toHtmlEscaped(), tip.description.toHtmlEscaped());
}

} // namespace

TfrmAtelierActionSurGroupes::TfrmAtelierActionSurGroupes(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmAtelierActionSurGroupes"));
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;
    // The pointers are taken by reference so that one call sets the query, model and grid members
    // together. The model gets this widget as parent, while the grid gets its parent later from a
    // splitter. Nothing is opened here; that waits for FrameEnter, when the group number is known.
    auto makeGrid = [&](PgQuery *&q, kest::db::DatasetModel *&m, DataGrid *&g, const QString &sql, const char *name) {
        q = new PgQuery(cnx);
        q->setSql(sql);
        m = new kest::db::DatasetModel(q, this);
        m->setEditable(false);
        g = new DataGrid;
        g->setObjectName(QLatin1String(name));
        g->setModel(m);
        g->setEditable(false);
    };
    makeGrid(qMatchGroups, m_groups, GMatchGroups, kMatchGroupsSql, "GMatchGroups");
    makeGrid(qMatchId, m_sameId, GMemeIdoeu, kMatchIdSql, "GMemeIdoeu");
    makeGrid(qMatchTitre, m_sameTitle, GMemeTitre, kMatchTitreSql, "GMemeTitre");
    GMatchGroups->setFilterRowVisible(true);
    GMatchGroups->setFilterDelay(300);
    GMatchGroups->setKeyField(QStringLiteral("idgroupe"));
    GMemeIdoeu->setKeyField(QStringLiteral("idoeu"));
    GMemeTitre->navigator()->setInfoPanelFormat(QStringLiteral("[RecordIndex] / [RecordCount]"));
    GMemeTitre->navigator()->setInfoPanelVisible(true);
    GMemeTitre->navigator()->show();
    // addButton's result is offset by FirstCustom to give the number that the click handler
    // compares with its button argument.
    const int merge = kest::ui::GridNavigator::FirstCustom + GMemeTitre->navigator()->addButton(
                                                     [] { return txt("Hint_MergePairs", "Fusionner les couples d'oeuvres sélectionnés"); });
    // Clicks on other buttons return with done untouched; only the merge button sets it. The local
    // merge is captured by value because the handler outlives the constructor.
    GMemeTitre->navigator()->setClickHandler([this, merge](int button, bool &done) {
        if (button != merge)
            return;
        done = true;
        detail::guarded([this] { GMemeTitreViewNavigatorButtonsButtonClick(); });
    });
    GMemeTitre->setCellHint([](const QAbstractItemModel *, int, const QString &field) {
        return field == u"titrelong" ? txt("Hint_OpenBoth", "Double cliquez pour ouvrir les 2 oeuvres") : QString();
    });

    // Each change of focus runs both detail queries again for the newly focused group.
    connect(GMatchGroups, &DataGrid::focusedRowChanged, this, [this] { detail::guarded([this] { readDetails(); }); });
    connect(GMatchGroups, &DataGrid::cellDoubleClicked, this,
            [this] { detail::guarded([this] { GMatchGroupsViewDblClick(); }); });
    connect(GMemeIdoeu, &DataGrid::cellDoubleClicked, this,
            [this] { detail::guarded([this] { GMemeIdoeuViewDblClick(); }); });
    connect(GMemeTitre, &DataGrid::cellDoubleClicked, this,
            [this] { detail::guarded([this] { GMemeTitreViewDblClick(); }); });

    // Returns the pointer with its own type, so a widget can be created, named and stored in one
    // expression. The names matter: retranslate finds the label lGroupName by its name.
    auto named = [](auto *w, const char *name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    rbUnion = named(new QRadioButton, "rbUnion");
    rbIntersect = named(new QRadioButton, "rbIntersect");
    rbDifference = named(new QRadioButton, "rbDifference");
    rbDifferenceSymetrique = named(new QRadioButton, "rbDifferenceSymetrique");
    rbSameTitle = named(new QRadioButton, "rbSameTitle");
    rbIntersect->setChecked(true);
    EGroupName = named(new QLineEdit, "EGroupName");
    ckOpenInWorkshop = named(new QCheckBox, "ckOpenInWorkshop");
    ckOpenInWorkshop->setChecked(true);
    BActionGroupStart = named(new QPushButton, "BActionGroupStart");
    connect(BActionGroupStart, &QPushButton::clicked, this,
            [this] { detail::guarded([this] { BActionGroupStartClick(); }); });

    auto *box = named(new QGroupBox, "gbOperation");
    m_operationBox = box;
    {
        auto *v = new QVBoxLayout(box);
        auto *ops = new QHBoxLayout;
        // Once the layout is in place, the five buttons share the group box as parent, and Qt then
        // lets only one of them be checked at a time.
        for (QRadioButton *rb : {rbUnion, rbIntersect, rbDifference, rbDifferenceSymetrique, rbSameTitle})
            ops->addWidget(rb);
        ops->addStretch(1);
        v->addLayout(ops);
        auto *name = new QHBoxLayout;
        name->addWidget(named(new QLabel, "lGroupName"));
        name->addWidget(EGroupName, 1);
        v->addLayout(name);
        v->addWidget(ckOpenInWorkshop);
        v->addWidget(BActionGroupStart, 0, Qt::AlignLeft);
    }
    auto *details = new QSplitter(Qt::Horizontal);
    details->addWidget(GMemeIdoeu);
    details->addWidget(GMemeTitre);
    auto *split = new QSplitter(Qt::Vertical);
    split->addWidget(GMatchGroups);
    split->addWidget(details);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split, 1);
    layout->addWidget(box);

    // Must come after the layouts are assembled: findChild in retranslate reaches lGroupName only
    // once the box is a descendant of this widget, and every other control it touches must exist.
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

// The queries are created with only the connection as argument and are released here, unlike the
// models, which have this widget as parent.
TfrmAtelierActionSurGroupes::~TfrmAtelierActionSurGroupes()
{
    for (PgQuery *q : {qMatchGroups, qMatchId, qMatchTitre})
        delete q;
}

void TfrmAtelierActionSurGroupes::retranslate()
{
    // idgroupe is hidden but must remain among the columns, as readDetails, the double click and
    // the creation of a group all ask the grid for its focused value.
    GMatchGroups->setColumns({column(QStringLiteral("idgroupe"), QStringLiteral("idgroupe"), false),
                              column(QStringLiteral("nom"), ft(QStringLiteral("GMatchGroupsnom"), QStringLiteral("Caption"), "Nom")),
                              column(QStringLiteral("nboe"), ft(QStringLiteral("GMatchGroupsnboe"), QStringLiteral("Caption"), "Nb oeuvres")),
                              column(QStringLiteral("nbsameid"), ft(QStringLiteral("GMatchGroupsnbsameid"), QStringLiteral("Caption"), "Même ID")),
                              column(QStringLiteral("nbsametitle"), ft(QStringLiteral("GMatchGroupsnbsametitle"), QStringLiteral("Caption"), "Même titre"))},
                             true);
    GMatchGroups->setColumnWidth(QStringLiteral("nom"), 320);
    GMemeIdoeu->setColumnAutoWidth(true);
    GMemeTitre->setColumnAutoWidth(true);
    GMatchGroups->setFilterRowHint(ft(QStringLiteral("GMatchGroups"), QStringLiteral("FilterRowHint"), "Définissez un filtre ici"));
    GMemeIdoeu->setColumns({column(QStringLiteral("idoeu"), ft(QStringLiteral("GMemeIdoeuidoeu"), QStringLiteral("Caption"), "IdOeu")),
                            column(QStringLiteral("titrelong"), ft(QStringLiteral("GMemeIdoeutitrelong"), QStringLiteral("Caption"), "Titre"))},
                           true);
    GMemeTitre->setColumns({column(QStringLiteral("idoeu"), ft(QStringLiteral("GMemeTitreidoeu"), QStringLiteral("Caption"), "IdOeu")),
                            column(QStringLiteral("titrelong"), ft(QStringLiteral("GMemeTitretitrelong"), QStringLiteral("Caption"), "Titres en commun")),
                            column(QStringLiteral("idoeuori"), ft(QStringLiteral("GMemeTitreidoeuori"), QStringLiteral("Caption"), "IdOeu d'origine"))},
                           true);
    // The cast is unchecked; it holds because the constructor stores a QGroupBox in
    // m_operationBox.
    static_cast<QGroupBox *>(m_operationBox)
        ->setTitle(ft(QStringLiteral("gbOperation"), QStringLiteral("Caption"),
                      "Créer un groupe d'oeuvres en effectuant l'opération suivante avec le groupe sélectionné"));
    rbUnion->setText(ft(QStringLiteral("rbUnion"), QStringLiteral("Caption"), "Union"));
    rbIntersect->setText(ft(QStringLiteral("rbIntersect"), QStringLiteral("Caption"), "Intersection"));
    rbDifference->setText(ft(QStringLiteral("rbDifference"), QStringLiteral("Caption"), "Différence"));
    rbDifferenceSymetrique->setText(
        ft(QStringLiteral("rbDifferenceSymetrique"), QStringLiteral("Caption"), "Différence symétrique"));
    rbSameTitle->setText(ft(QStringLiteral("rbSameTitle"), QStringLiteral("Caption"), "Même titre"));
    findChild<QLabel *>(QStringLiteral("lGroupName"))
        ->setText(ft(QStringLiteral("lGroupName"), QStringLiteral("Caption"), "Nom du groupe"));
    EGroupName->setPlaceholderText(ft(QStringLiteral("EGroupName"), QStringLiteral("TextHint"), "Nom du groupe à créer"));
    ckOpenInWorkshop->setText(ft(QStringLiteral("ckOpenInWorkshop"), QStringLiteral("Caption"),
                                 "Ouvrir le groupe dans l'atelier après la création"));
    BActionGroupStart->setText(ft(QStringLiteral("BActionGroupStart"), QStringLiteral("Caption"), "Créer le groupe"));
    kest::core::TDM *dm = kest::core::DM;
    rbUnion->setToolTip(tipText(dm->tip_Atelier_ActionSurGroupes_Union));
    rbIntersect->setToolTip(tipText(dm->tip_Atelier_ActionSurGroupes_Intersection));
    rbDifference->setToolTip(tipText(dm->tip_Atelier_ActionSurGroupes_Difference));
    rbDifferenceSymetrique->setToolTip(tipText(dm->tip_Atelier_ActionSurGroupes_DifferenceSymetrique));
}

// Runs at each showing, not just the first, so the list follows changes made to groups while the
// widget was hidden.
void TfrmAtelierActionSurGroupes::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    detail::guarded([this] { FrameEnter(); });
}

// Walks up the parents and stops at the nearest TFAtelierCatalogue. The pointer is cleared first,
// so a widget that has moved never keeps its former window. Without such an ancestor nothing is
// opened.
void TfrmAtelierActionSurGroupes::FrameEnter()
{
    FicheGroupe = nullptr;
    for (QWidget *w = parentWidget(); !FicheGroupe && w; w = w->parentWidget())
        FicheGroupe = qobject_cast<TFAtelierCatalogue *>(w);
    if (!FicheGroupe)
        return;
    qMatchGroups->bind(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
    qMatchGroups->open();
    // Called directly so that the lower grids are filled even if opening the list does not move
    // the focus.
    readDetails();
}

void TfrmAtelierActionSurGroupes::readDetails()
{
    if (!FicheGroupe)
        return;
    const QVariant chosen = GMatchGroups->focusedValue(QStringLiteral("idgroupe"));
    for (PgQuery *q : {qMatchId, qMatchTitre}) {
        q->bind(QStringLiteral("idgrmain"), FicheGroupe->IdGroupe);
        // With no focused group, a null is bound and both grids come back empty instead of keeping
        // the previous group's rows. The type is stated because a null QVariant carries none.
        q->bind(QStringLiteral("idgroupe"), chosen.isValid() && !chosen.isNull() ? QVariant(chosen.toInt()) : QVariant(),
                kest::db::pgtype::Int4);
        q->open();
    }
}

// With no focused row the value is invalid or null, and nothing is opened.
void TfrmAtelierActionSurGroupes::GMatchGroupsViewDblClick()
{
    const QVariant id = GMatchGroups->focusedValue(QStringLiteral("idgroupe"));
    if (id.isValid() && !id.isNull())
        kest::core::OpenRecordForm(QStringLiteral("idgroupe"), id.toInt());
}

void TfrmAtelierActionSurGroupes::GMemeIdoeuViewDblClick()
{
    const QVariant id = GMemeIdoeu->focusedValue(QStringLiteral("idoeu"));
    if (id.isValid() && !id.isNull())
        kest::core::OpenRecordForm(QStringLiteral("idoeu"), id.toInt());
}

// Opens the focused group's work first, then the workshop group's work with the same title.
void TfrmAtelierActionSurGroupes::GMemeTitreViewDblClick()
{
    if (!qMatchTitre->isActive() || qMatchTitre->recordCount() == 0 || GMemeTitre->focusedSourceRow() < 0)
        return;
    kest::core::OpenRecordForm(QStringLiteral("idoeu"), GMemeTitre->focusedValue(QStringLiteral("idoeu")).toInt());
    kest::core::OpenRecordForm(QStringLiteral("idoeu"), GMemeTitre->focusedValue(QStringLiteral("idoeuori")).toInt());
}

// Returns true only when the merge was carried out. The focused group's work is passed first and
// the workshop's second; keep that order, since the two arguments have the same type and a swap
// would compile.
bool TfrmAtelierActionSurGroupes::GMemeTitreViewNavigatorButtonsButtonClick()
{
    if (!qMatchTitre->isActive() || qMatchTitre->recordCount() == 0 || GMemeTitre->focusedSourceRow() < 0)
        return false;
    if (!kest::records::TFFusionOeuvres::Execute(nullptr, GMemeTitre->focusedValue(QStringLiteral("idoeu")).toInt(),
                                                 GMemeTitre->focusedValue(QStringLiteral("idoeuori")).toInt()))
        return false;
    // A merged pair has one work less: the pairs are read again.
    readDetails();
    return true;
}

// Returns the number of the new group, or 0 when nothing was created. FrameEnter is tried here as
// well, so the method also works before the widget has been shown.
int TfrmAtelierActionSurGroupes::BActionGroupStartClick()
{
    if (!FicheGroupe)
        FrameEnter();
    if (!FicheGroupe)
        return 0;
    if (EGroupName->text().isEmpty()) {
        kest::ui::Dialogs::warning(txt("Msg_NameTheGroup", "Vous devez donner un nom à ce groupe"), this);
        return 0;
    }
    // With A = {1, 2, 3} and B = {2, 3, 4}, union gives 1 to 4, intersection 2 and 3, difference
    // 1, and symmetric difference 1 and 4. For the same-title case, "Aria" as work 5 in A and
    // "ARIA" as work 9 in B puts both in the result, while a work in both groups with no other
    // namesake stays out. Each form ends in a set operation that drops duplicates, so a work is
    // inserted once.
    QString works;
    if (rbUnion->isChecked())
        works = kWorksOfA + QStringLiteral(" UNION ") + kWorksOfB;
    else if (rbIntersect->isChecked())
        works = kWorksOfA + QStringLiteral(" INTERSECT ") + kWorksOfB;
    else if (rbDifference->isChecked())
        works = kWorksOfA + QStringLiteral(" EXCEPT ") + kWorksOfB;
    else if (rbDifferenceSymetrique->isChecked())
        works = QStringLiteral("(%1 UNION %2) EXCEPT (%1 INTERSECT %2)").arg(kWorksOfA, kWorksOfB);
    else
        // A work of one group whose title another work of the other group bears; a group
        // compared with itself gives nothing.
        works = QStringLiteral(
            "SELECT a.idoeu FROM oegroupes a JOIN oeu oa ON oa.idoeu=a.idoeu WHERE a.idgroupe=:idgrori\n"
            "  AND :idgrori<>:idgrselected AND EXISTS (SELECT 1 FROM oegroupes b JOIN oeu ob ON ob.idoeu=b.idoeu\n"
            "  WHERE b.idgroupe=:idgrselected AND ob.idoeu<>oa.idoeu AND upper(ob.titrelong)=upper(oa.titrelong))\n"
            "UNION\n"
            "SELECT b.idoeu FROM oegroupes b JOIN oeu ob ON ob.idoeu=b.idoeu WHERE b.idgroupe=:idgrselected\n"
            "  AND :idgrori<>:idgrselected AND EXISTS (SELECT 1 FROM oegroupes a JOIN oeu oa ON oa.idoeu=a.idoeu\n"
            "  WHERE a.idgroupe=:idgrori AND oa.idoeu<>ob.idoeu AND upper(oa.titrelong)=upper(ob.titrelong))");
    const QVariant chosen = GMatchGroups->focusedValue(QStringLiteral("idgroupe"));
    // Without a focused group B is null and acts as an empty set: union and both differences give
    // the works of A, intersection and same title give none.
    const QVariant b = chosen.isValid() && !chosen.isNull() ? QVariant(chosen.toInt()) : QVariant();

    // The group and its works together: a failed insert of the works leaves no empty group.
    kest::db::PgConnection &cnx = *kest::core::DM->PgConnection1;
    kest::db::DbTransaction tx(cnx);
    PgQuery q(&cnx);
    // RETURNING makes the insert yield a row, so it is run with open() and the new number is read
    // from field 0.
    q.setSql(QStringLiteral("INSERT INTO groupes (nom) VALUES (:nom) RETURNING idgroupe"));
    q.bind(QStringLiteral("nom"), EGroupName->text());
    q.open();
    const int id = q.field(0).asInteger();
    q.close();
    // The operation becomes a subquery, so the server copies the works in one statement. If it
    // yields no rows, the insert still succeeds and the new group is created empty.
    q.setSql(QStringLiteral("INSERT INTO oegroupes (idoeu, idgroupe) SELECT s.idoeu, :idnew FROM (") + works +
             QStringLiteral(") s"));
    q.bind(QStringLiteral("idnew"), id);
    // Every form of the operation mentions both operands, so the two parameters are bound
    // whichever button is checked.
    q.bind(QStringLiteral("idgrori"), FicheGroupe->IdGroupe);
    q.bind(QStringLiteral("idgrselected"), b, kest::db::pgtype::Int4);
    q.execSql();
    tx.commit();

    // Comes after the commit, so the refreshed list and the opened form can read the new group.
    kest::core::DM->RefreshViewListeGroupesOeuvres();
    if (ckOpenInWorkshop->isChecked())
        kest::core::OpenRecordForm(QStringLiteral("idgroupe"), id);
    return id;
}

} // namespace kest::groups
