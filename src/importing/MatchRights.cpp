/*
 * Ties the free-text labels on one import's rights lines (types of rights, families, territories,
 * songbooks) to database ids. The constructor prepares the queries, builds a tab per kind of
 * label, and copies each label query into an editable in-memory table whose new_ column starts
 * with the match remembered for the import's third party. An Apply button writes the chosen ids to
 * the rights lines and to that memory, then reloads the list and recounts what is left. Types,
 * territories and songbooks go through applyLabels in a transaction on the shared connection,
 * while families go as one statement through ExecQueryModal. Most steps share q1, so a step must
 * be done with it before calling another that uses it.
 */
#include "importing/MatchRights.h"

#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "core/Utils.h"
#include "core/zelExecQuery.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/DataGridCheckSelector.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/WaitCursor.h"
#include "platform/ui/WindowPlace.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <stdexcept>

namespace kest::importing {

using kest::core::DM;
using kest::db::MemField;
using kest::db::MemTable;
using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::Dialogs;
using kest::ui::EditorKind;
using kest::ui::LookupList;
namespace pgtype = kest::db::pgtype;

namespace {

// The key is the name under "@MatchRights.", so txt("Msg_Error", ...) asks for
// "@MatchRights.Msg_Error". The literal passes through fromUtf8 because several of these texts
// hold accented letters.
QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@MatchRights.") + QLatin1String(name), QString::fromUtf8(french));
}

// Counterpart of txt for the captions and hints of this form's widgets, looked up by component and
// property under TFMatchRights.
QString ft(const QString &component, const QString &property, const QString &french)
{
    return FormText(QStringLiteral("TFMatchRights"), component, property, french);
}

QString txtImportNotFound() { return txt("Err_ImportNotFound", "Import %d introuvable ?"); }
QString txtNoThirdParty()
{
    return txt("Err_ThirdPartyNotFound", "Tiers %d introuvable, impossible d'établir des correspondances");
}
QString txtHeader() { return txt("Msg_Header", "Import %d, %s [%s]"); }
QString txtEmptyTypeOfRights() { return txt("EmptyTypeOfRights", "Type de droits non défini"); }
QString txtEmptyCountry() { return txt("EmptyCountry", "Pays non renseigné"); }
QString txtTORLeft() { return txt("Msg_TORLeftToMatch", "%d type(s) de droits sans correspondance"); }
QString txtFORLeft() { return txt("Msg_FORLeftToMatch", "%d famille(s) de droits sans correspondance"); }
QString txtTerritoriesLeft() { return txt("Msg_TerritoriesLeftToMatch", "%d territoire(s) sans correspondance"); }
QString txtSongbooksLeft() { return txt("Msg_SongBookLeftToMatch", "%d recueil(s) sans correspondance"); }
// The five %d are filled by position in ShowMatchesLeft: types, families, territories, works,
// songbooks. A translation has to keep that order, or the numbers land beside the wrong words.
QString txtMatchesLeft()
{
    return txt("Msg_MatchesLeft", "Reste : %d type(s) de droits, %d famille(s) de droits, %d territoire(s), "
                                  "%d œuvre(s), %d recueil(s)");
}
QString txtError() { return txt("Msg_Error", "Erreur: %s"); }
QString txtNewFamily() { return txt("Msg_NewFamily", "Voulez-vous créer une nouvelle famille \"%s\" ?"); }
QString txtForceHint()
{
    return txt("Hint_Force", "Mettre le même territoire par défaut pour toutes les nouvelles correspondances vides");
}

/// The songbook group type.
constexpr int SongbookGroupType = 15;

/// Copies every row of an open query into a table, fields by name.
void copyRows(PgQuery &q, MemTable &table)
{
    // Clearing and refilling happen inside one update bracket, and rows already in the table are
    // dropped, including edits that were not applied yet.
    table.beginUpdate();
    table.clear();
    const QList<MemField> &fields = table.fieldDefs();
    // The loop leaves the query past its last row. A caller that reads the query afterwards must
    // call first() again, as LoadTerritoryList does.
    for (q.first(); !q.eof(); q.next()) {
        // The table's field list decides what is copied. A field the query does not return is left
        // out of the record instead of being read.
        QVariantHash values;
        for (const MemField &f : fields)
            if (q.fieldIndex(f.name) >= 0)
                values.insert(f.name, q.value(f.name));
        table.appendRecord(values);
    }
    table.endUpdate();
}

/// A label as it is bound: the empty label stays an empty text (a null text
/// would bind NULL, which matches no line).
QString labelOf(const MemTable &table, int row, const QString &field)
{
    const QString s = table.value(row, field).toString();
    return s.isNull() ? QString::fromLatin1("", 0) : s;
}

/// A TIS-N text that stands for a number: present and not 0.
bool hasTisn(const QVariant &tisn)
{
    if (kest::ui::isNull(tisn))
        return false;
    const QString s = tisn.toString().trimmed();
    if (s.isEmpty())
        return false;
    bool ok = false;
    const qint64 n = s.toLongLong(&ok);
    // Text that is no integer still counts as a number being present; only a parsed zero is
    // refused. So "0" and " 0 " give false, "250" gives true, and so does "A1".
    return !ok || n != 0;
}

/// A label list: its cells can be edited, but the grid can neither add nor
/// drop a row (the rows are the import's labels).
class LabelTable : public MemTable
{
public:
    // Editing is switched on for the whole table. Which columns the user can really change is
    // decided by the read-only flag of the grid columns in buildGrids.
    LabelTable(const QList<MemField> &fields, QObject *parent) : MemTable(fields, parent) { setEditable(true); }
    bool insertRows(int, int, const QModelIndex & = {}) override { return false; }
    bool removeRows(int, int, const QModelIndex & = {}) override { return false; }
};

/// The families table lets the grid hand it a typed text: the window decides
/// whether it becomes a new family.
class FamiliesTable : public LabelTable
{
public:
    FamiliesTable(const QList<MemField> &fields, QObject *parent) : LabelTable(fields, parent) {}
    // Turns a typed name into a family id, or gives nullopt to refuse it. The window sets it right
    // after creating the table; while it is unset, setData refuses typed names.
    std::function<std::optional<int>(const QString &)> newText;

    // Intercepts only text arriving in new_idfamilyofrights. An id picked from the list, and edits
    // of other columns, go straight to the base class.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role == Qt::EditRole && index.isValid() && index.column() == fieldIndex(QStringLiteral("new_idfamilyofrights"))
            && value.typeId() == QMetaType::QString) {
            // Text that parses as an integer is passed on as an id. Typing "12" therefore selects
            // id 12 and does not offer to create a family called "12".
            bool numeric = false;
            value.toString().toInt(&numeric);
            if (!numeric) {
                // A blank entry empties the cell without asking anything, which takes the label
                // out of the next Apply.
                const QString text = value.toString().trimmed();
                if (text.isEmpty())
                    return LabelTable::setData(index, QVariant(), role);
                // Returning false when no id comes back leaves the cell with its former value, so
                // a cancelled question changes nothing.
                const std::optional<int> id = newText ? newText(text) : std::nullopt;
                if (!id)
                    return false;
                return LabelTable::setData(index, *id, role);
            }
        }
        return LabelTable::setData(index, value, role);
    }
};

// The query gets no parent, so whoever calls this owns it; the window deletes its queries in the
// destructor. Without a data module the query is created with no connection.
PgQuery *newQuery()
{
    return new PgQuery(DM ? DM->PgConnection1 : nullptr);
}

} // namespace

// ---------------------------------------------------------------- construction

TFMatchRights::TFMatchRights(QWidget *AOwner, int AIdImport)
    : QWidget(AOwner)
{
    setObjectName(QStringLiteral("FMatchRights"));
    // Closing the window destroys it, so it has to be created with new and must not be used after
    // close().
    setAttribute(Qt::WA_DeleteOnClose);
    idImport = AIdImport;
    q1 = newQuery();
    q2 = newQuery();
    qTypesOfRights = newQuery();
    qRecueils = newQuery();
    qFindTypesOfRights = newQuery();
    qFindMissingFamilies = newQuery();
    qFindTerritories = newQuery();
    qFindSongbooks = newQuery();

    // The :lang parameter is bound in plsController1LanguageChanged, which must run before this
    // query is opened. The left join keeps a type that has no translation; its text is then null.
    qTypesOfRights->setSql(QStringLiteral(
        "SELECT t.idtypeofright, CAST(tr.translation AS varchar(100)) AS tor_text FROM typesofrights t "
        "LEFT JOIN translations tr ON tr.token=t.code AND tr.context='TypeOfRights_Royalties_Long' "
        "AND tr.language=:lang WHERE t.idtypeofright<>5 ORDER BY t.idtypeofright"));
    // Serves as the pick list of both songbook columns, so the list offers only groups of the
    // songbook type.
    qRecueils->setSql(QStringLiteral("SELECT idgroupe, nom FROM groupes WHERE idtypegroupe=%1 ORDER BY nom")
                          .arg(SongbookGroupType));
    // The label lists: one row per distinct label and current value, with the
    // supplier's memory as proposal.
    qFindTypesOfRights->setSql(QStringLiteral(
        "SELECT DISTINCT CAST(COALESCE(r.typeofrights_text,'') AS varchar(100)) AS typeofrights_text, "
        "CAST(COALESCE(r.typeofrights_text,'<--' || :EmptyTypeOfRights || '-->') AS varchar(100)) "
        "AS typeofrights_text_displayed, r.idtypeofright AS saved_idtypeofright, "
        "c.idtypekest AS new_idtypeofright, CAST(c.token AS varchar(100)) AS new_token "
        "FROM rights r JOIN imports i ON i.idimport=r.idimport "
        "LEFT JOIN corresptypesdroits c ON COALESCE(c.libelle,'')=COALESCE(r.typeofrights_text,'') "
        "AND c.idthirdparty=i.idthirdparty "
        "WHERE r.idimport=:idimport ORDER BY typeofrights_text_displayed, saved_idtypeofright"));
    // A label comes once per saved id: if some lines of "Pop" carry family 7 and others none,
    // "Pop" is listed twice, with the same proposal on both rows. Blank labels are left out, as
    // they need no family.
    qFindMissingFamilies->setSql(QStringLiteral(
        "SELECT DISTINCT CAST(r.familyofrights_text AS varchar(100)) AS familyofrights_text, "
        "r.idfamilyofrights AS saved_idfamilyofrights, c.idfamilyofrights AS new_idfamilyofrights, "
        "CAST(c.familyofrights_text AS varchar(60)) AS familyofrights_text_1 "
        "FROM rights r JOIN imports i ON i.idimport=r.idimport "
        "LEFT JOIN correspfamilies c ON c.familyofrights_text=r.familyofrights_text "
        "AND c.idthirdparty=i.idthirdparty "
        "WHERE r.idimport=:idimport AND NULLIF(TRIM(r.familyofrights_text),'') IS NOT NULL "
        "ORDER BY saved_idfamilyofrights, familyofrights_text"));
    // The remembered territory is proposed only where tisn is null, since lines with a TIS-N
    // number are matched by that number in Apply. A tisn of 0 gets no proposal either, but hasTisn
    // still lets its cell be edited.
    qFindTerritories->setSql(QStringLiteral(
        "SELECT DISTINCT CAST(COALESCE(r.country_text,'') AS varchar(40)) AS country_text, "
        "CAST(COALESCE(r.country_text,'<--' || :EmptyCountry || '-->') AS varchar(100)) AS country_text_displayed, "
        "CAST(r.tisn AS varchar(20)) AS tisn, r.idterritoire AS saved_idterritoire, "
        "CASE WHEN r.tisn IS NULL THEN c.idterritoire END AS new_idterritoire "
        "FROM rights r JOIN imports i ON i.idimport=r.idimport "
        "LEFT JOIN corresppays c ON COALESCE(c.libellepays,'')=COALESCE(r.country_text,'') "
        "AND c.idthirdparty=i.idthirdparty "
        "WHERE r.idimport=:idimport ORDER BY country_text_displayed, tisn, saved_idterritoire"));
    // Songbook matches have no memory table of their own: they are kept in codes, as rows of
    // codetype 'T' whose title is the label.
    qFindSongbooks->setSql(QStringLiteral(
        "SELECT DISTINCT CAST(r.songbook_text AS varchar(150)) AS songbook_text, r.idgroupe AS saved_idgroupe, "
        "c.idgroupe AS new_idgroupe "
        "FROM rights r JOIN imports i ON i.idimport=r.idimport "
        "LEFT JOIN codes c ON c.codetype='T' AND c.title=r.songbook_text AND c.idthirdparty=i.idthirdparty "
        "WHERE r.idimport=:idimport AND NULLIF(TRIM(r.songbook_text),'') IS NOT NULL "
        "ORDER BY saved_idgroupe, songbook_text"));

    // These field names must equal the column aliases of qFindTypesOfRights, because copyRows
    // pairs them by name. An alias renamed on one side only would leave its column unfilled.
    vtTypeOfRights = new LabelTable({{QStringLiteral("typeofrights_text"), QMetaType::QString, 100},
                                   {QStringLiteral("typeofrights_text_displayed"), QMetaType::QString, 100},
                                   {QStringLiteral("saved_idtypeofright"), QMetaType::Int},
                                   {QStringLiteral("new_idtypeofright"), QMetaType::Int},
                                   {QStringLiteral("new_token"), QMetaType::QString, 100}},
                                  this);
    // Held in a variable of the derived type so that newText can be set before the table is stored
    // in vtFamilies.
    auto *families = new FamiliesTable({{QStringLiteral("familyofrights_text"), QMetaType::QString, 100},
                                        {QStringLiteral("saved_idfamilyofrights"), QMetaType::Int},
                                        {QStringLiteral("new_idfamilyofrights"), QMetaType::Int},
                                        {QStringLiteral("familyofrights_text_1"), QMetaType::QString, 60}},
                                       this);
    families->newText = [this](const QString &text) {
        return vFamiliesnew_idfamilyofrightsPropertiesNewLookupDisplayText(text);
    };
    vtFamilies = families;
    vtTerritoires = new LabelTable({{QStringLiteral("country_text"), QMetaType::QString, 40},
                                  {QStringLiteral("country_text_displayed"), QMetaType::QString, 100},
                                  {QStringLiteral("saved_idterritoire"), QMetaType::Int},
                                  {QStringLiteral("new_idterritoire"), QMetaType::Int},
                                  {QStringLiteral("tisn"), QMetaType::QString, 20}},
                                 this);
    vtSongbooks = new LabelTable({{QStringLiteral("songbook_text"), QMetaType::QString, 150},
                                {QStringLiteral("saved_idgroupe"), QMetaType::Int},
                                {QStringLiteral("new_idgroupe"), QMetaType::Int}},
                               this);

    // The order matters here: retranslate writes tab titles, button texts and column captions, so
    // the widgets and columns must exist by then.
    buildGrids();
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
    // The names of the types of rights come from the database in one language, so a change of
    // language needs a new read of that list on top of the new captions.
    connect(&l10n::LanguageManager::instance(), &l10n::LanguageManager::languageChanged, this,
            [this] { plsController1LanguageChanged(); });
    resize(900, 600);

    // An import without a third party still returns a row, with -1 as its id, which keeps that
    // case apart from an import that does not exist.
    q1->setSql(QStringLiteral(
        "SELECT COALESCE(i.idthirdparty,-1) AS idthirdparty, tp.nom AS nomprovider, i.nomfic FROM imports i "
        "LEFT JOIN thirdparty tp USING(idthirdparty) WHERE i.idimport=:idimport"));
    q1->bind(QStringLiteral("idimport"), idImport);
    q1->open();
    // With an unknown import the window stays open. The label queries join on the same import id,
    // so their lists come back empty.
    if (q1->recordCount() == 0) {
        Dialogs::warning(Fmt(txtImportNotFound(), idImport), this);
        idThirdParty = -1;
        lHeader->setText(QStringLiteral("???"));
    } else {
        idThirdParty = q1->value(QStringLiteral("idthirdparty")).toInt();
        const QString file = q1->value(QStringLiteral("nomfic")).toString();
        const QString provider = q1->value(QStringLiteral("nomprovider")).toString();
        // Without a third party there is nothing to attach a remembered match to, so the window
        // warns and closes again.
        if (idThirdParty == -1) {
            Dialogs::warning(Fmt(txtNoThirdParty(), -1), this);
            // The close is queued so that it runs from the event loop. The rest of the constructor
            // still works on the object, which close() would put up for deletion.
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        }
        lHeader->setText(Fmt(txtHeader(), idImport, file, provider));
    }
    q1->close();
    // Comes after q1 is closed, and fills the lists. The counters follow later, in FormShow, when
    // the window is first shown.
    FormCreate();
    RefreshPrevWorksMatch();
}

TFMatchRights::~TFMatchRights()
{
    // The grids and models read the queries: they go first.
    delete dxLayoutGroup1;
    dxLayoutGroup1 = nullptr;
    delete m_torModel;
    delete m_songbookModel;
    delete m_prevWorksModel;
    delete m_createdWorksModel;
    delete m_matchGroupsModel;
    // These queries were created without a parent, so nothing else frees them. The label tables
    // are children of the window and go after this body, when the grids that show them are already
    // deleted.
    for (PgQuery *q : {q1, q2, qTypesOfRights, qRecueils, qFindTypesOfRights, qFindMissingFamilies, qFindTerritories,
                       qFindSongbooks, qFindMissingWorks, qPrevWorksMatch, qCreatedWorks, qMatchGroups})
        delete q;
}

// Creates the widgets, gives the grids their columns and connects the signals, but sets no
// captions. The models made here wrap qTypesOfRights and qRecueils, so those queries must already
// exist; they may still be closed.
void TFMatchRights::buildGrids()
{
    auto *layout = new QVBoxLayout(this);
    lHeader = new QLabel(this);
    lHeader->setObjectName(QStringLiteral("lHeader"));
    QFont bold = lHeader->font();
    bold.setBold(true);
    lHeader->setFont(bold);
    layout->addWidget(lHeader);
    dxLayoutGroup1 = new QTabWidget(this);
    dxLayoutGroup1->setObjectName(QStringLiteral("dxLayoutGroup1"));
    layout->addWidget(dxLayoutGroup1, 1);

    // Builds one page with the counter on top, the grid in the middle and the Apply button at the
    // bottom. The new widgets are handed back through the reference parameters, and the page
    // itself is the return value.
    auto makeTab = [this](const char *name, QLabel *&counter, kest::ui::DataGrid *&grid, const char *gridName,
                          MemTable *table, QPushButton *&apply, const char *applyName) {
        auto *tab = new QWidget(dxLayoutGroup1);
        tab->setObjectName(QLatin1String(name));
        auto *v = new QVBoxLayout(tab);
        counter = new QLabel(tab);
        // Derived from the tab name, for example "lgTORLeft" for the counter of lgTOR.
        counter->setObjectName(QStringLiteral("%1Left").arg(QLatin1String(name)));
        v->addWidget(counter);
        grid = new kest::ui::DataGrid(tab);
        grid->setObjectName(QLatin1String(gridName));
        grid->setModel(table);
        grid->setEditable(true);
        v->addWidget(grid, 1);
        apply = new QPushButton(tab);
        apply->setObjectName(QLatin1String(applyName));
        auto *h = new QHBoxLayout;
        h->addStretch();
        h->addWidget(apply);
        v->addLayout(h);
        dxLayoutGroup1->addTab(tab, QString());
        return tab;
    };
    // The order of these four calls fixes tab indexes 0 to 3, which retranslate uses to set the
    // titles. Moving one call means changing the indexes there too.
    lgTOR = makeTab("lgTOR", lTORLeft, vTypesOfRights, "vTypesOfRights", vtTypeOfRights, bApplyTORMatchs,
                    "bApplyTORMatchs");
    lgFOR = makeTab("lgFOR", lFORLeft, vFamilies, "vFamilies", vtFamilies, bApplyFamilies, "bApplyFamilies");
    lgTerritories = makeTab("lgTerritories", lTerritoriesLeft, vMatchTerritories, "vMatchTerritories",
                            vtTerritoires, bApplyTerritoriesMatch, "bApplyTerritoriesMatch");
    lgRecueils = makeTab("lgRecueils", lSongbooksLeft, vSongbooks, "vSongbooks", vtSongbooks, bApplyRecueils,
                         "bApplyRecueils");

    // Territories: force one territory on the selected rows, or guess from the labels.
    gbForceTerritory = new QGroupBox(lgTerritories);
    gbForceTerritory->setObjectName(QStringLiteral("gbForceTerritory"));
    auto *fh = new QHBoxLayout(gbForceTerritory);
    cbForceTerritory = new kest::ui::LookupComboBox(gbForceTerritory);
    cbForceTerritory->setObjectName(QStringLiteral("cbForceTerritory"));
    bForceTerritories = new QPushButton(gbForceTerritory);
    bForceTerritories->setObjectName(QStringLiteral("bForceTerritories"));
    fh->addWidget(cbForceTerritory, 1);
    fh->addWidget(bForceTerritories);
    bGuessTerritories = new QPushButton(lgTerritories);
    bGuessTerritories->setObjectName(QStringLiteral("bGuessTerritories"));
    if (auto *v = qobject_cast<QVBoxLayout *>(lgTerritories->layout())) {
        auto *h = new QHBoxLayout;
        h->addWidget(gbForceTerritory, 1);
        h->addWidget(bGuessTerritories);
        // Positions 0 and 1 hold the counter and the grid, so index 2 puts this row under the grid
        // and pushes the Apply row down to 3.
        v->insertLayout(2, h);
    }
    // Starts hidden. LoadTerritoryList and later vMatchTerritoriesSelectionChanged decide when it
    // is shown.
    gbForceTerritory->setVisible(false);

    auto *bottom = new QHBoxLayout;
    lMatchesLeft = new QLabel(this);
    lMatchesLeft->setObjectName(QStringLiteral("lMatchesLeft"));
    bClose = new QPushButton(this);
    bClose->setObjectName(QStringLiteral("bClose"));
    bottom->addWidget(lMatchesLeft, 1);
    bottom->addWidget(bClose);
    layout->addLayout(bottom);

    // The label tables accept edits in every cell, so a column that must not change has to be
    // closed here.
    auto readOnly = [](const char *field, int width = 0) {
        ColumnDef d;
        d.field = QLatin1String(field);
        d.edit.readOnly = true;
        d.width = width;
        return d;
    };
    // Keeps a field among the grid's columns without showing it or offering it to the user as a
    // column to add.
    auto hidden = [](const char *field) {
        ColumnDef d;
        d.field = QLatin1String(field);
        d.visible = false;
        d.customizable = false;
        return d;
    };
    // For a pair of columns on the same list: the saved match is passed with ro set to true, the
    // new match with false. The cell holds the id and shows the matching text.
    auto lookup = [](const char *field, const LookupList &list, bool ro, int rows) {
        ColumnDef d;
        d.field = QLatin1String(field);
        d.width = 220;
        d.edit.kind = EditorKind::Lookup;
        d.edit.lookup = list;
        d.edit.lookup.dropDownRows = rows;
        d.edit.readOnly = ro;
        return d;
    };

    m_torModel = new kest::db::DatasetModel(qTypesOfRights);
    m_songbookModel = new kest::db::DatasetModel(qRecueils);
    const LookupList tor = LookupList::fromModel(m_torModel, QStringLiteral("idtypeofright"),
                                                 QStringLiteral("tor_text"));
    vTypesOfRights->setColumns({readOnly("typeofrights_text_displayed", 260), lookup("saved_idtypeofright", tor, true, 30),
                                lookup("new_idtypeofright", tor, false, 30)},
                               true);

    // Without the data module's family list the grid gets no columns at all, and the rest of the
    // window is still built.
    if (DM && DM->dsFamiliesOfRights) {
        LookupList fam = LookupList::fromModel(DM->dsFamiliesOfRights, QStringLiteral("idfamilyofrights"),
                                               QStringLiteral("name"));
        // Free text is allowed on a copy, so it applies to the new match only. What the user types
        // there ends up in FamiliesTable::setData, which may create the family.
        LookupList famNew = fam;
        famNew.freeText = true;
        vFamilies->setColumns({readOnly("familyofrights_text", 260), lookup("saved_idfamilyofrights", fam, true, 20),
                               lookup("new_idfamilyofrights", famNew, false, 20), hidden("familyofrights_text_1")},
                              true);
    }
    if (DM && DM->dsLuTerritoires) {
        LookupList terr = LookupList::fromModel(DM->dsLuTerritoires, QStringLiteral("idterritoire"),
                                                QStringLiteral("nom"));
        // Set before the list is handed out, so the two grid columns and the cbForceTerritory box
        // all search inside the names.
        terr.containsSearch = true;
        ColumnDef tisn = readOnly("tisn", 60);
        vMatchTerritories->setColumns({readOnly("country_text_displayed", 260), tisn,
                                       lookup("saved_idterritoire", terr, true, 30),
                                       lookup("new_idterritoire", terr, false, 30), hidden("country_text")},
                                      true);
        cbForceTerritory->setLookup(terr);
    }
    const LookupList songbooks = LookupList::fromModel(m_songbookModel, QStringLiteral("idgroupe"),
                                                       QStringLiteral("nom"));
    vSongbooks->setColumns({readOnly("songbook_text", 260), lookup("saved_idgroupe", songbooks, true, 20),
                            lookup("new_idgroupe", songbooks, false, 20)},
                           true);

    kest::ui::setCheckSelector(*vMatchTerritories, true);
    // Refuses to open the new-match cell of a row with a TIS-N number, because Apply would ignore
    // a choice made there.
    vMatchTerritories->setEditStartFilter(
        [this](int sourceRow, const QString &field) { return vMatchTerritoriesInitEdit(sourceRow, field); });
    // Needed for Ctrl+X, which eventFilter takes from the view before the view handles it.
    vMatchTerritories->view()->installEventFilter(this);

    connect(vMatchTerritories, &kest::ui::DataGrid::selectionChanged, this,
            &TFMatchRights::vMatchTerritoriesSelectionChanged);
    // Connected once the four label tabs exist, so adding the first of them does not run the
    // handler.
    connect(dxLayoutGroup1, &QTabWidget::currentChanged, this, [this] { dxLayoutGroup1TabChanged(); });
    connect(bApplyTORMatchs, &QPushButton::clicked, this, &TFMatchRights::bApplyTORMatchsClick);
    connect(bApplyFamilies, &QPushButton::clicked, this, &TFMatchRights::bApplyFamiliesClick);
    connect(bApplyTerritoriesMatch, &QPushButton::clicked, this, &TFMatchRights::bApplyTerritoriesMatchClick);
    connect(bApplyRecueils, &QPushButton::clicked, this, &TFMatchRights::bApplyRecueilsClick);
    connect(bForceTerritories, &QPushButton::clicked, this, &TFMatchRights::bForceTerritoriesClick);
    connect(bGuessTerritories, &QPushButton::clicked, this, &TFMatchRights::bGuessTerritoriesClick);
    connect(bClose, &QPushButton::clicked, this, &TFMatchRights::bCloseClick);
    // Runs last, so further tabs come after the four label tabs and leave their indexes alone.
    buildWorksTabs();
}

// Called by the constructor and again through registerRetranslate. It touches captions only and
// reads nothing from the database, so edits in the grids survive it.
void TFMatchRights::retranslate()
{
    setWindowTitle(ft(QStringLiteral("FMatchRights"), QStringLiteral("Caption"), QStringLiteral("Match Rights")));
    dxLayoutGroup1->setTabText(0, ft(QStringLiteral("lgTOR"), QStringLiteral("Caption"), QStringLiteral("Types of rights")));
    dxLayoutGroup1->setTabText(1, ft(QStringLiteral("lgFOR"), QStringLiteral("Caption"),
                                     QStringLiteral("Families of rights")));
    dxLayoutGroup1->setTabText(2, ft(QStringLiteral("lgTerritories"), QStringLiteral("Caption"),
                                     QStringLiteral("Territories")));
    dxLayoutGroup1->setTabText(3, ft(QStringLiteral("lgRecueils"), QStringLiteral("Caption"), QStringLiteral("Recueils")));
    retranslateWorks();
    const QString apply = QStringLiteral("Apply");
    bApplyTORMatchs->setText(ft(QStringLiteral("bApplyTORMatchs"), QStringLiteral("Caption"), apply));
    bApplyFamilies->setText(ft(QStringLiteral("bApplyFamilies"), QStringLiteral("Caption"), apply));
    bApplyTerritoriesMatch->setText(ft(QStringLiteral("bApplyTerritoriesMatch"), QStringLiteral("Caption"), apply));
    bApplyRecueils->setText(ft(QStringLiteral("bApplyRecueils"), QStringLiteral("Caption"), apply));
    gbForceTerritory->setTitle(ft(QStringLiteral("gbForceTerritory"), QStringLiteral("Caption"),
                                  QStringLiteral("Forcer un territoire")));
    gbForceTerritory->setToolTip(txtForceHint());
    cbForceTerritory->setToolTip(txtForceHint());
    bForceTerritories->setText(ft(QStringLiteral("bForceTerritories"), QStringLiteral("Caption"), QStringLiteral("Forcer")));
    bForceTerritories->setToolTip(txtForceHint());
    bGuessTerritories->setText(ft(QStringLiteral("bGuessTerritories"), QStringLiteral("Caption"), QStringLiteral("Deviner")));
    bGuessTerritories->setToolTip(ft(QStringLiteral("bGuessTerritories"), QStringLiteral("Hint"),
                                     QStringLiteral("Deviner les territoires en fonction des codes ISO internationaux")));
    bClose->setText(ft(QStringLiteral("bClose"), QStringLiteral("Caption"), QStringLiteral("Close")));

    // The component name is the grid name directly followed by the field name, such as
    // "vTypesOfRights" plus "saved_idtypeofright". The column itself is addressed by field, so the
    // order of columns does not matter.
    vTypesOfRights->setColumnCaption(QStringLiteral("typeofrights_text_displayed"),
                             ft(QStringLiteral("vTypesOfRightstypeofrights_text_displayed"), QStringLiteral("Caption"), QStringLiteral("Type indiqué")));
    vTypesOfRights->setColumnCaption(QStringLiteral("saved_idtypeofright"),
                             ft(QStringLiteral("vTypesOfRightssaved_idtypeofright"), QStringLiteral("Caption"), QStringLiteral("Correspondance")));
    vTypesOfRights->setColumnCaption(QStringLiteral("new_idtypeofright"),
                             ft(QStringLiteral("vTypesOfRightsnew_idtypeofright"), QStringLiteral("Caption"), QStringLiteral("Nouvelle correspondance")));
    vFamilies->setColumnCaption(QStringLiteral("familyofrights_text"),
                             ft(QStringLiteral("vFamiliesfamilyofrights_text"), QStringLiteral("Caption"), QStringLiteral("Family in the file")));
    vFamilies->setColumnCaption(QStringLiteral("saved_idfamilyofrights"),
                             ft(QStringLiteral("vFamiliessaved_idfamilyofrights"), QStringLiteral("Caption"), QStringLiteral("Match found")));
    vFamilies->setColumnCaption(QStringLiteral("new_idfamilyofrights"),
                             ft(QStringLiteral("vFamiliesnew_idfamilyofrights"), QStringLiteral("Caption"), QStringLiteral("Match with family...")));
    vMatchTerritories->setColumnCaption(QStringLiteral("country_text_displayed"),
                             ft(QStringLiteral("vMatchTerritoriescountry_text_displayed"), QStringLiteral("Caption"), QStringLiteral("Pays dans le fichier")));
    vMatchTerritories->setColumnCaption(QStringLiteral("tisn"),
                             ft(QStringLiteral("vMatchTerritoriestisn"), QStringLiteral("Caption"), QStringLiteral("TisN")));
    vMatchTerritories->setColumnCaption(QStringLiteral("saved_idterritoire"),
                             ft(QStringLiteral("vMatchTerritoriessaved_idterritoire"), QStringLiteral("Caption"), QStringLiteral("Correspondances enregistrées")));
    vMatchTerritories->setColumnCaption(QStringLiteral("new_idterritoire"),
                             ft(QStringLiteral("vMatchTerritoriesnew_idterritoire"), QStringLiteral("Caption"), QStringLiteral("Nouvelles correspondances")));
    vSongbooks->setColumnCaption(QStringLiteral("songbook_text"),
                             ft(QStringLiteral("vSongbookssongbook_text"), QStringLiteral("Caption"), QStringLiteral("Songbook name")));
    vSongbooks->setColumnCaption(QStringLiteral("saved_idgroupe"),
                             ft(QStringLiteral("vSongbookssaved_idgroupe"), QStringLiteral("Caption"), QStringLiteral("Correspondance")));
    vSongbooks->setColumnCaption(QStringLiteral("new_idgroupe"),
                             ft(QStringLiteral("vSongbooksnew_idgroupe"), QStringLiteral("Caption"), QStringLiteral("Nouvelle correspondance")));
}

// Opens the pick lists and fills the four label tables. Types of rights need the language step
// first, since that is where qTypesOfRights is bound and opened.
void TFMatchRights::FormCreate()
{
    qRecueils->open();
    LoadTerritoryList();
    plsController1LanguageChanged();
    LoadTypeOfRightsList();
    LoadFamilyList();
    LoadSongbookList();
}

void TFMatchRights::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the window is shown again, for instance after being hidden.
    // Without this flag the user would be thrown back to the first tab and the saved position
    // would be applied again.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

// The part of the start-up that waits for the first display. Each counter also rewrites the
// summary line, so the line holds its full values only after the fifth call.
void TFMatchRights::FormShow()
{
    CountTerritoriesLeft();
    CountTypesOfRightsLeft();
    CountFamiliesLeft();
    CountWorksLeft();
    CountSongbooksLeft();
    dxLayoutGroup1->setCurrentWidget(lgTOR);
    // Must use the same key as closeEvent, or the position saved there would not be found.
    kest::ui::restoreChildPlace(this, kest::core::RegistryPrefix + QStringLiteral("\\MatchRights"));
    vPrevWorksMatch->restoreLayout(PrevWorksMatchLayoutKey());
}

// One place for the key, so restoring in FormShow and saving in closeEvent cannot drift apart.
QString TFMatchRights::PrevWorksMatchLayoutKey()
{
    return kest::core::RegistryPrefix + QStringLiteral("\\MatchRights\\vPrevWorksMatch");
}

void TFMatchRights::closeEvent(QCloseEvent *event)
{
    // Saved before the base class handles the event, while the window and its grid still exist;
    // closing leads to their deletion.
    kest::ui::saveChildPlace(this, kest::core::RegistryPrefix + QStringLiteral("\\MatchRights"));
    vPrevWorksMatch->saveLayout(PrevWorksMatchLayoutKey());
    QWidget::closeEvent(event);
}

// The signal is connected before buildWorksTabs runs, so lgCreatedWorks is tested for null before
// it is compared.
void TFMatchRights::dxLayoutGroup1TabChanged()
{
    // The created works are read when their tab is shown.
    if (lgCreatedWorks && dxLayoutGroup1->currentWidget() == lgCreatedWorks)
        RefreshCreatedWorks();
}

// Reloads the translated names of the types of rights. It runs once from FormCreate, where it is
// also the first opening of the query, and then at each change of language.
void TFMatchRights::plsController1LanguageChanged()
{
    // Two languages are asked for: French for "fr", English for anything else. A code such as "de"
    // therefore reads the "en" texts.
    const bool french = kest::core::CurrentLanguageCode() == u"fr";
    qTypesOfRights->close();
    qTypesOfRights->bind(QStringLiteral("lang"), french ? QStringLiteral("fr") : QStringLiteral("en"), pgtype::Text);
    qTypesOfRights->open();
}

bool TFMatchRights::eventFilter(QObject *watched, QEvent *event)
{
    // Ctrl+X in the territories grid empties the new match of the focused row. The modifiers are
    // compared for equality, so Ctrl+Shift+X is left to the view.
    if (watched == vMatchTerritories->view() && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_X && key->modifiers() == Qt::ControlModifier) {
            // The row is tested twice: it must be a data row, and its new match must be open to
            // editing, so the key cannot change a row that has a TIS-N number.
            const int row = vMatchTerritories->focusedSourceRow();
            if (row >= 0 && vMatchTerritoriesInitEdit(row, QStringLiteral("new_idterritoire")))
                vtTerritoires->setValue(row, QStringLiteral("new_idterritoire"), QVariant());
            // The key is swallowed even when nothing was cleared, so the view does not run its own
            // action for it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- lists

void TFMatchRights::LoadTypeOfRightsList()
{
    // Closed first so that the next open runs the query again. On the shared connection this also
    // shows changes not committed yet, which applyLabels counts on when it reloads before its
    // commit.
    qFindTypesOfRights->close();
    qFindTypesOfRights->bind(QStringLiteral("idimport"), idImport);
    // The text shown for a line without a type is bound at each load, so it follows the language
    // in use at that moment. The raw label stays in typeofrights_text, which is what Apply
    // compares.
    qFindTypesOfRights->bind(QStringLiteral("EmptyTypeOfRights"), txtEmptyTypeOfRights(), pgtype::Text);
    qFindTypesOfRights->open();
    copyRows(*qFindTypesOfRights, *vtTypeOfRights);
}

void TFMatchRights::LoadFamilyList()
{
    qFindMissingFamilies->close();
    qFindMissingFamilies->bind(QStringLiteral("idimport"), idImport);
    qFindMissingFamilies->open();
    copyRows(*qFindMissingFamilies, *vtFamilies);
}

void TFMatchRights::LoadTerritoryList()
{
    qFindTerritories->close();
    qFindTerritories->bind(QStringLiteral("idimport"), idImport);
    qFindTerritories->bind(QStringLiteral("EmptyCountry"), txtEmptyCountry(), pgtype::Text);
    qFindTerritories->open();
    copyRows(*qFindTerritories, *vtTerritoires);
    // copyRows has left the query at its end, so it must go back before the first row's tisn is
    // read.
    qFindTerritories->first();
    // Only the first row decides: the box is shown when there is a row and that row has no TIS-N
    // number. From the next selection change on, the selection decides instead.
    gbForceTerritory->setVisible(qFindTerritories->recordCount() > 0
                                 && !hasTisn(qFindTerritories->value(QStringLiteral("tisn"))));
}

void TFMatchRights::LoadSongbookList()
{
    qFindSongbooks->close();
    qFindSongbooks->bind(QStringLiteral("idimport"), idImport);
    qFindSongbooks->open();
    copyRows(*qFindSongbooks, *vtSongbooks);
}

// ---------------------------------------------------------------- counters

int TFMatchRights::count(const QString &sql)
{
    // The SQL passed in must use :idimport and give its number in the first column. Since q1 is
    // reused here, no caller may be reading from q1 or still need the SQL set on it.
    q1->close();
    q1->setSql(sql);
    q1->bind(QStringLiteral("idimport"), idImport);
    q1->open();
    const int n = q1->recordCount() > 0 ? q1->field(0).asInteger() : 0;
    q1->close();
    return n;
}

void TFMatchRights::CountTypesOfRightsLeft()
{
    // Counts labels, not lines, and takes null and empty text as one label. Unmatched lines with
    // null, '', 'X' and 'X' give 2.
    nbTORMatchLeft = count(QStringLiteral("SELECT COUNT(DISTINCT COALESCE(typeofrights_text,'')) FROM rights "
                                          "WHERE idimport=:idimport AND idtypeofright IS NULL"));
    lTORLeft->setText(Fmt(txtTORLeft(), nbTORMatchLeft));
    ShowMatchesLeft();
}

void TFMatchRights::CountFamiliesLeft()
{
    // Unlike the count of types, lines with a blank family are left out, in step with the list in
    // qFindMissingFamilies. The text is counted untrimmed, so 'Pop' and 'Pop ' are two labels.
    nbFORMatchLeft = count(QStringLiteral(
        "SELECT COUNT(DISTINCT familyofrights_text) FROM rights WHERE idimport=:idimport AND idfamilyofrights IS "
        "NULL AND NULLIF(TRIM(familyofrights_text),'') IS NOT NULL"));
    lFORLeft->setText(Fmt(txtFORLeft(), nbFORMatchLeft));
    ShowMatchesLeft();
}

void TFMatchRights::CountTerritoriesLeft()
{
    // A missing country counts as one label to match, as the list also shows it as a row. Lines
    // with a TIS-N number count too as long as they have no territory.
    nbTerritoriesMatchLeft = count(QStringLiteral("SELECT COUNT(DISTINCT COALESCE(country_text,'')) FROM rights "
                                                  "WHERE idimport=:idimport AND idterritoire IS NULL"));
    lTerritoriesLeft->setText(Fmt(txtTerritoriesLeft(), nbTerritoriesMatchLeft));
    ShowMatchesLeft();
}

void TFMatchRights::CountWorksLeft()
{
    // A work is a distinct set of code, title and authors, so ten lines of the same work count
    // once. Lines with a group or a songbook name are left out: the songbooks tab deals with
    // those.
    nbWorksMatchLeft = count(QStringLiteral(
        "SELECT COUNT(*) FROM (   SELECT DISTINCT code,title,authors   FROM rights   WHERE idimport=:idimport AND "
        "idoeu IS NULL AND idgroupe IS NULL AND NULLIF(TRIM(songbook_text),'') IS NULL ) x"));
    if (lWorksMatchLeft)
        lWorksMatchLeft->setText(Fmt(txt("Msg_WorksLeftToMatch", "%d œuvre(s) sans correspondance"), nbWorksMatchLeft));
    ShowMatchesLeft();
}

void TFMatchRights::CountSongbooksLeft()
{
    // Here the label is trimmed before counting, so ' A' and 'A' are one songbook, whereas the
    // list shows them as two rows.
    nbSongbooksMatchLeft = count(QStringLiteral(
        "SELECT COUNT(DISTINCT NULLIF(TRIM(songbook_text),'')) FROM rights WHERE idimport=:idimport AND idgroupe IS "
        "NULL AND NULLIF(TRIM(songbook_text),'') IS NOT NULL"));
    lSongbooksLeft->setText(Fmt(txtSongbooksLeft(), nbSongbooksMatchLeft));
    ShowMatchesLeft();
}

void TFMatchRights::ShowMatchesLeft()
{
    // Reads the last known numbers from the fields, so after one Apply only that kind has to be
    // counted again to refresh the whole line.
    lMatchesLeft->setText(Fmt(txtMatchesLeft(), nbTORMatchLeft, nbFORMatchLeft, nbTerritoriesMatchLeft,
                              nbWorksMatchLeft, nbSongbooksMatchLeft));
}

// ---------------------------------------------------------------- Apply

void TFMatchRights::applyLabels(const std::function<void()> &body, const std::function<void()> &reload,
                                bool translatedError)
{
    // Runs body and reload in one transaction with auditing skipped, and shows at most one error
    // at the end. The data module must exist at this point, since its connection is used without a
    // test.
    kest::db::PgConnection &conn = *DM->PgConnection1;
    QString error;
    {
        // Lives in the inner block so that the normal cursor is back before the error box opens.
        kest::ui::WaitCursor wait;
        // The outer try catches errors of the two audit calls themselves; errors of the work are
        // caught by the inner one.
        try {
            kest::core::SkipAuditOn();
            // The inner try makes sure SkipAuditOff is reached after a failed body. Otherwise the
            // shared session would go on working with auditing skipped.
            try {
                kest::db::DbTransaction tx(conn);
                body();
                // Reloading before the commit means that a failing reload also keeps the changes
                // from being committed. It runs on the same connection, so it already sees the new
                // matches.
                reload();
                tx.commit();
            } catch (const std::exception &e) {
                error = kest::core::ErrorText(e);
            }
            kest::core::SkipAuditOff();
        } catch (const std::exception &e) {
            // The first error is kept. A failure while switching auditing back on is reported only
            // when the work itself went well.
            if (error.isEmpty())
                error = kest::core::ErrorText(e);
        }
    }
    if (!error.isEmpty())
        Dialogs::error(Fmt(translatedError ? txtError() : QStringLiteral("Erreur: %s"), error), this);
}

void TFMatchRights::writeMemory(const QString &countSql, const QString &deleteSql, const QString &insertSql,
                                const QString &label, const QString &valueParam, const QVariant &value)
{
    // Works on q2 because the callers keep their UPDATE in q1 across all rows. Using q1 here would
    // replace that statement after the first row.
    q2->close();
    q2->setSql(countSql);
    q2->bind(QStringLiteral("libelle"), label, pgtype::Text);
    q2->bind(QStringLiteral("idthirdparty"), idThirdParty);
    q2->open();
    const int existing = q2->recordCount() > 0 ? q2->field(0).asInteger() : 0;
    q2->close();
    // The old memory is deleted rather than updated, so a label ends up with exactly one entry:
    // two old rows for "Mech" are replaced by a single new one.
    if (existing > 0) {
        q2->setSql(deleteSql);
        q2->bind(QStringLiteral("libelle"), label, pgtype::Text);
        q2->bind(QStringLiteral("idthirdparty"), idThirdParty);
        q2->execSql();
    }
    // The insert must name its parameters :idtp and :libelle. The id's parameter differs by table
    // and is passed in as valueParam, for example "idterr".
    q2->setSql(insertSql);
    q2->bind(QStringLiteral("idtp"), idThirdParty);
    q2->bind(QStringLiteral("libelle"), label, pgtype::Text);
    q2->bind(valueParam, value);
    // Only the insert for types of rights has a :token parameter; the statements for territories
    // and songbooks have none to bind.
    if (q2->paramNames().contains(QStringLiteral("token"), Qt::CaseInsensitive))
        q2->bind(QStringLiteral("token"), QString(), pgtype::Text);
    q2->execSql();
}

void TFMatchRights::bApplyTORMatchsClick()
{
    // Moves a value still being edited in a cell into the table. Without it the loop below would
    // read the old value of that cell.
    vTypesOfRights->commitEdit();
    applyLabels(
        [this] {
            // The update goes by third party and label, not by import, so a match also reaches the
            // lines of that supplier's other imports. The IS NULL test is needed because a null
            // never satisfies <>, and lines that already have the right id are not written again.
            q1->close();
            q1->setSql(QStringLiteral(
                "UPDATE rights r SET idtypeofright=:idtor WHERE COALESCE(typeofrights_text,'')=:text AND "
                "idthirdparty=:idthirdparty AND (idtypeofright IS NULL OR idtypeofright<>:idtor)"));
            for (int row = 0; row < vtTypeOfRights->recordCount(); ++row) {
                const QVariant value = vtTypeOfRights->value(row, QStringLiteral("new_idtypeofright"));
                // An empty new match means no change: clearing a cell removes neither the saved
                // match nor the remembered one.
                if (kest::ui::isNull(value))
                    continue;
                const QString label = labelOf(*vtTypeOfRights, row, QStringLiteral("typeofrights_text"));
                // Rows are written in list order. If a label is listed twice with ids 3 and 4, its
                // lines and its memory end with 4.
                q1->bind(QStringLiteral("idtor"), value.toInt());
                q1->bind(QStringLiteral("text"), label, pgtype::Text);
                q1->bind(QStringLiteral("idthirdparty"), idThirdParty);
                q1->execSql();
                // The token is left NULL: this window never writes one.
                writeMemory(QStringLiteral("SELECT COUNT(*) cnt FROM corresptypesdroits WHERE COALESCE(libelle,'')=:libelle "
                                           "AND idthirdparty=:idthirdparty"),
                            QStringLiteral("DELETE FROM corresptypesdroits WHERE COALESCE(libelle,'')=:libelle AND "
                                           "idthirdparty=:idthirdparty"),
                            QStringLiteral("INSERT INTO corresptypesdroits (idthirdparty,libelle,idtypekest,token) VALUES "
                                           "(:idtp,:libelle,:idtor,:token)"),
                            label, QStringLiteral("idtor"), value.toInt());
            }
        },
        [this] {
            // Part of the transaction, and placed after the loop because both calls fetch data
            // again and the counter replaces the SQL in q1.
            LoadTypeOfRightsList();
            CountTypesOfRightsLeft();
        },
        true);
}

void TFMatchRights::bApplyFamiliesClick()
{
    vFamilies->commitEdit();
    // Every line update and every memory row go in one statement, run by the
    // background runner on its own session: it commits as a whole, and an
    // interruption or an error leaves the lines and the memory as they were.
    // Rows are taken in list order; of a label listed twice the last row wins.
    QJsonArray rows;
    // Collects only rows with a choice. The rest keep their saved family and their memory.
    for (int row = 0; row < vtFamilies->recordCount(); ++row) {
        const QVariant value = vtFamilies->value(row, QStringLiteral("new_idfamilyofrights"));
        if (kest::ui::isNull(value))
            continue;
        // The keys "l" and "v" are the ones the SQL below reads, for the label and the family id.
        rows.append(QJsonObject{{QStringLiteral("l"), vtFamilies->value(row, QStringLiteral("familyofrights_text")).toString()},
                                {QStringLiteral("v"), value.toInt()}});
    }
    // With nothing chosen no statement is sent; the list and the counter are just read again.
    if (rows.isEmpty()) {
        LoadFamilyList();
        CountFamiliesLeft();
        return;
    }
    QString message;
    kest::core::TExecQueryResult result = kest::core::eqrUnknown;
    QString error;
    {
        kest::ui::WaitCursor wait;
        try {
            PgQuery q(DM->PgConnection1);
            // src unpacks the JSON with its position, and last keeps the highest position for each
            // label: A to 3 followed by A to 5 leaves A to 5. upd then changes the lines, del
            // removes the old memory and the final insert writes the new one. The two counts hold
            // for any number of rows; reading them makes the insert wait until upd and del are
            // finished. The skipaudit setting is local to the transaction, so it needs no
            // switching off.
            q.setSql(QStringLiteral(
                "WITH src AS ("
                " SELECT e.value->>'l' AS libelle, (e.value->>'v')::int AS idfor, e.ord,"
                " set_config('myvars.skipaudit','TRUE',true) AS skip"
                " FROM jsonb_array_elements(CAST(:rows AS jsonb)) WITH ORDINALITY AS e(value, ord)"
                "), last AS ("
                " SELECT DISTINCT ON (libelle) libelle, idfor FROM src ORDER BY libelle, ord DESC"
                "), upd AS ("
                " UPDATE rights r SET idfamilyofrights=l.idfor FROM last l"
                " WHERE r.familyofrights_text=l.libelle AND r.idthirdparty=:idthirdparty"
                " AND (r.idfamilyofrights IS NULL OR r.idfamilyofrights<>l.idfor) RETURNING 1"
                "), del AS ("
                " DELETE FROM correspfamilies c USING last l"
                " WHERE c.familyofrights_text=l.libelle AND c.idthirdparty=:idthirdparty RETURNING 1"
                ") INSERT INTO correspfamilies (idthirdparty,familyofrights_text,idfamilyofrights)"
                " SELECT :idthirdparty, l.libelle, l.idfor FROM last l"
                " WHERE (SELECT count(*) FROM del) >= 0 AND (SELECT count(*) FROM upd) >= 0"));
            q.bind(QStringLiteral("rows"), QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact)),
                   pgtype::Text);
            q.bind(QStringLiteral("idthirdparty"), idThirdParty);
            // The title shows chosen rows against listed rows, so four choices in a list of ten
            // read "Apply familyofrights 4/10".
            result = kest::core::ExecQueryModal(Fmt(QStringLiteral("Apply familyofrights %d/%d"), int(rows.size()),
                                                    vtFamilies->recordCount()),
                                                &q, message);
        } catch (const std::exception &e) {
            error = kest::core::ErrorText(e);
        }
    }
    if (!error.isEmpty()) {
        Dialogs::error(Fmt(QStringLiteral("Erreur: %s"), error), this);
        return;
    }
    // After an interruption the list is not reloaded, so the user's choices stay in the grid and
    // can be applied again.
    if (result == kest::core::eqrAbort)
        return;
    if (result == kest::core::eqrError) {
        Dialogs::error(message, this);
        return;
    }
    // The statement is finished by now, so an error here concerns only the refresh of the screen
    // and does not undo the matches.
    try {
        LoadFamilyList();
        CountFamiliesLeft();
    } catch (const std::exception &e) {
        Dialogs::error(Fmt(QStringLiteral("Erreur: %s"), kest::core::ErrorText(e)), this);
    }
}

// Called from FamiliesTable::setData when a name that is not a number is typed. The family is
// inserted at once, not at Apply, because the cell needs an id to hold.
std::optional<int> TFMatchRights::vFamiliesnew_idfamilyofrightsPropertiesNewLookupDisplayText(const QString &text)
{
    if (Dialogs::confirm(Fmt(txtNewFamily(), text), Dialogs::Buttons::YesCancel, QString(),
                         Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return std::nullopt;
    try {
        PgQuery q(DM->PgConnection1);
        // The typed text serves as both names. Because RETURNING gives back a row with the new id,
        // the statement is run with open() and not with execSql().
        q.setSql(QStringLiteral("INSERT INTO familiesofrights (name,name_en) VALUES (:s,:s) RETURNING idfamilyofrights"));
        q.bind(QStringLiteral("s"), text, pgtype::Text);
        q.open();
        const int id = q.field(0).asInteger();
        q.close();
        // The pick list must contain the new family before its id is put in the cell, otherwise
        // the cell would have no name to show for it.
        if (DM->qFamiliesOfRights->isActive())
            DM->qFamiliesOfRights->refresh();
        else
            DM->qFamiliesOfRights->open();
        return id;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return std::nullopt;
    }
}

void TFMatchRights::bApplyTerritoriesMatchClick()
{
    vMatchTerritories->commitEdit();
    applyLabels(
        [this] {
            // Lines with a TIS-N number take the territory of that number first, wherever they are.
            q1->close();
            // Takes in all lines with a positive TIS-N number, of whatever import or supplier, and
            // compares numbers only. It uses no parameter, so it runs once, before q1 gets the
            // label update.
            q1->setSql(QStringLiteral(
                "UPDATE rights r SET idterritoire=t.idterritoire FROM territoires t WHERE t.tisn=r.tisn AND "
                "r.tisn>0 AND (r.idterritoire IS NULL OR r.idterritoire<>t.idterritoire)"));
            q1->execSql();
            q1->setSql(QStringLiteral(
                "UPDATE rights r SET idterritoire=:idterritoire WHERE COALESCE(country_text,'')=:text AND "
                "idthirdparty=:idthirdparty AND (idterritoire IS NULL OR idterritoire<>:idterritoire)"));
            const int rows = vtTerritoires->recordCount();
            for (int row = 0; row < rows; ++row) {
                const QVariant value = vtTerritoires->value(row, QStringLiteral("new_idterritoire"));
                // Rows with a TIS-N number are passed over even if they hold a new match, as the
                // statement above has dealt with them; no memory is written for them either.
                if (kest::ui::isNull(value) || hasTisn(vtTerritoires->value(row, QStringLiteral("tisn"))))
                    continue;
                // Shows progress in place of the counter, for example "3 / 40".
                // CountTerritoriesLeft writes the usual text back when the list is reloaded.
                lTerritoriesLeft->setText(Fmt(QStringLiteral("%d / %d"), row + 1, rows));
                // Only a repaint: no other event may run while the shared session's transaction is open.
                lTerritoriesLeft->repaint();
                const QString label = labelOf(*vtTerritoires, row, QStringLiteral("country_text"));
                q1->bind(QStringLiteral("idterritoire"), value.toInt());
                q1->bind(QStringLiteral("text"), label, pgtype::Text);
                q1->bind(QStringLiteral("idthirdparty"), idThirdParty);
                q1->execSql();
                writeMemory(QStringLiteral("SELECT COUNT(*) cnt FROM corresppays WHERE COALESCE(libellepays,'')=:libelle "
                                           "AND idthirdparty=:idthirdparty"),
                            QStringLiteral("DELETE FROM corresppays WHERE COALESCE(libellepays,'')=:libelle AND "
                                           "idthirdparty=:idthirdparty"),
                            QStringLiteral("INSERT INTO corresppays (idthirdparty,libellepays,idterritoire) VALUES "
                                           "(:idtp,:libelle,:idterr)"),
                            label, QStringLiteral("idterr"), value.toInt());
            }
        },
        [this] {
            LoadTerritoryList();
            CountTerritoriesLeft();
        },
        true);
}

bool TFMatchRights::vMatchTerritoriesInitEdit(int sourceRow, const QString &field) const
{
    // Other columns get true here, which does not open them: their own read-only flag still
    // applies. The name is compared without regard to case.
    if (field.compare(QLatin1String("new_idterritoire"), Qt::CaseInsensitive) != 0)
        return true;
    return !hasTisn(vtTerritoires->value(sourceRow, QStringLiteral("tisn")));
}

void TFMatchRights::vMatchTerritoriesSelectionChanged()
{
    // The forcing box works on the selected rows, so it is shown only while there are some.
    gbForceTerritory->setVisible(!vMatchTerritories->selectedSourceRows().isEmpty());
}

void TFMatchRights::bForceTerritoriesClick()
{
    // With no territory chosen, the selected cells are emptied. Setting values here does not pass
    // through the edit filter, so rows with a TIS-N number are filled too, but Apply leaves them
    // out.
    const QVariant chosen = cbForceTerritory->value();
    const QList<int> rows = vMatchTerritories->selectedSourceRows();
    // Cell by cell, not as one reset: the rows stay selected for the next choice.
    for (int row : rows)
        vtTerritoires->setValue(row, QStringLiteral("new_idterritoire"), kest::ui::isNull(chosen) ? QVariant() : chosen);
}

void TFMatchRights::bGuessTerritoriesClick()
{
    // Uses the data module's shared territory list, opened on first need and left open. The
    // guesses only fill the grid; nothing is saved before Apply.
    PgQuery *lu = DM->qLuTerritoires;
    if (!lu->isActive())
        lu->open();
    // Scans the list from the top and gives the territory id of the first match, or a null value
    // when there is none.
    auto find = [lu](const QString &column, const QString &label) -> QVariant {
        for (int i = 0; i < lu->recordCount(); ++i) {
            const QVariant v = lu->valueAt(i, lu->fieldIndex(column));
            // The whole text must be equal apart from case, and nothing is trimmed: "france" finds
            // "France", but "France " does not.
            if (!kest::ui::isNull(v) && v.toString().compare(label, Qt::CaseInsensitive) == 0)
                return lu->valueAt(i, lu->fieldIndex(QStringLiteral("idterritoire")));
        }
        return {};
    };
    vtTerritoires->beginUpdate();
    for (int row = 0; row < vtTerritoires->recordCount(); ++row) {
        // Keeps remembered proposals and choices made by hand; only empty cells are guessed.
        if (!kest::ui::isNull(vtTerritoires->value(row, QStringLiteral("new_idterritoire"))))
            continue;
        const QString label = labelOf(*vtTerritoires, row, QStringLiteral("country_text"));
        if (label.isEmpty())
            continue;
        // The order is the priority: both names are tried before the two codes, and the first hit
        // ends the search. A label "FR" that equals no name is thus looked up in smallcode, then
        // in longcode.
        for (const char *column : {"nom_fr", "nom_en", "smallcode", "longcode"}) {
            const QVariant id = find(QLatin1String(column), label);
            if (!kest::ui::isNull(id)) {
                vtTerritoires->setValue(row, QStringLiteral("new_idterritoire"), id);
                break;
            }
        }
    }
    vtTerritoires->endUpdate();
}

void TFMatchRights::bApplyRecueilsClick()
{
    vSongbooks->commitEdit();
    applyLabels(
        [this] {
            q1->close();
            // As for the other kinds, the songbook goes to lines of the same third party in all
            // its imports, not just this one.
            q1->setSql(QStringLiteral(
                "UPDATE rights r SET idgroupe=:idgroupe WHERE COALESCE(songbook_text,'')=:text AND "
                "idthirdparty=:idthirdparty AND (idgroupe IS NULL OR idgroupe<>:idgroupe)"));
            for (int row = 0; row < vtSongbooks->recordCount(); ++row) {
                const QVariant value = vtSongbooks->value(row, QStringLiteral("new_idgroupe"));
                if (kest::ui::isNull(value))
                    continue;
                const QString label = labelOf(*vtSongbooks, row, QStringLiteral("songbook_text"));
                q1->bind(QStringLiteral("idgroupe"), value.toInt());
                q1->bind(QStringLiteral("text"), label, pgtype::Text);
                q1->bind(QStringLiteral("idthirdparty"), idThirdParty);
                q1->execSql();
                // All three statements are limited to codetype 'T', so replacing the remembered
                // songbook leaves codes of other types with the same title alone.
                writeMemory(QStringLiteral("SELECT COUNT(*) cnt FROM codes WHERE COALESCE(title,'')=:libelle AND "
                                           "idthirdparty=:idthirdparty AND codetype='T'"),
                            QStringLiteral("DELETE FROM codes WHERE COALESCE(title,'')=:libelle AND "
                                           "idthirdparty=:idthirdparty AND codetype='T'"),
                            QStringLiteral("INSERT INTO codes (idthirdparty,codetype,title,idgroupe) VALUES "
                                           "(:idtp,'T',:libelle,:idgroupe)"),
                            label, QStringLiteral("idgroupe"), value.toInt());
            }
        },
        [this] {
            LoadSongbookList();
            CountSongbooksLeft();
        },
        false);
}

void TFMatchRights::bCloseClick()
{
    // Goes through closeEvent, which saves the position and the grid layout before the window is
    // destroyed.
    close();
}

} // namespace kest::importing
