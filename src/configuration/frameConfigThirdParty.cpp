/*
 * Builds and runs a configuration page with a list of third parties, a vertical form for the
 * current one and a small grid of its society links. The list and the form both work on the data
 * module's qThirdParty, and a listener on that query moves the form to the current record and
 * re-applies the display rules. The form is generated from the kRows table, whose names serve at
 * once as row names, field names and translation keys. The constructor only wires things up;
 * OpenFrame() loads the data and must run before the lookups have content. Post(), Cancel() and
 * OnCloseQuery() settle the cell editors first and the two queries after them.
 */
#include "configuration/frameConfigThirdParty.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/MemTable.h"
#include "platform/ui/VerticalGrid.h"
#include "statements/DM_Zumvelo.h"

#include <QScopeGuard>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace kest::configuration {

using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::Dialogs;
using kest::ui::EditorKind;
using kest::ui::GridNavigator;
using kest::ui::LookupList;
using kest::ui::VerticalGrid;

namespace {

const QString kFrame = QStringLiteral("frmConfigThirdParty");
// Row names that the code looks up again after the form is built. They must stay spelled as in
// kRows, where kSubpub and kTerritories are also dataset fields while kExport is a category
// without a field.
const QString kSubpub = QStringLiteral("catexpidadsousedlist");
const QString kTerritories = QStringLiteral("idcountrygroup");
const QString kExport = QStringLiteral("catExport");

QString text(const QString &component, const char *property, const char *french)
{
    // The French text is UTF-8 with accents, so it goes through fromUtf8; QLatin1String would
    // garble it and is kept for the plain ASCII keys.
    return FormText(QStringLiteral("frmConfigThirdParty"), component, QLatin1String(property), QString::fromUtf8(french));
}
QString res(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameConfigThirdParty.") + QLatin1String(name), QString::fromUtf8(french));
}

// Selects, in the constructor's switch, the editor a row of the form gets. A new kind needs a case
// there, since the switch has no default branch.
enum class Kind {
    Category, Text, Number, Check, Hidden, Filter, CountryGroup, SubPublishers, Actor, Sprd, SprdReceiver,
    CwrVersion, CsVersion, SprdAgency, Realm, QuenzActor
};

// One row of the form. An empty parent puts the row at the top level, and an empty hint makes
// retranslate() skip the hint's translation.
struct RowDef {
    const char *name;
    const char *caption;
    Kind kind;
    const char *parent = "";
    const char *hint = "";
};

// Rows are added in this order, so each parent stands before the rows that name it; keep it so
// when inserting one. Renaming an entry changes its field binding and its translation key
// together: "devise" is bound to the field devise and translated under "vgThirdPartydevise".
const RowDef kRows[] = {
    {"nom", "Nom", Kind::Text},
    {"idthirdparty", "idthirdparty", Kind::Hidden},
    {"idterritoire", "idterritoire", Kind::Hidden},
    {"categories", "Catégories", Kind::Text},
    {"catImport", "Import de droits", Kind::Category},
    {"pcttokeep", "% à garder", Kind::Number, "catImport"},
    {"devise", "Devise", Kind::Text, "catImport"},
    {"variante", "Filtre", Kind::Filter, "catImport"},
    {"canreceivecatalogues", "Peut recevoir des catalogues", Kind::Check},
    {"catExport", "Export de catalogues", Kind::Category},
    {"idcountrygroup", "Territoires", Kind::CountryGroup, "catExport"},
    {"catexpignoreterritories", "Ignorer les territoires", Kind::Check, "idcountrygroup",
     "Pour qu'à l'export, Le Kest n'exclue pas les œuvres que vous ne représentez pas sur ce territoire"},
    {"catexpcollectacmechshares", "Collecter la part méc. des A/C", Kind::Check, "catExport",
     "Collecter la part de droits mécaniques des auteurs/compositeurs"},
    {"catexpidadsousedlist", "Sous-éditeur(s) associé(s)", Kind::SubPublishers, "catExport"},
    {"viewsubpublishers", "Voir sous-éditeurs", Kind::Check, "catExport"},
    {"catexpreplacelastadmwithidad", "Remplacer le dernier ADM par...", Kind::Actor, "catExport"},
    {"catexp_rulesofidsprd", "Mêmes règles que l'OGC...", Kind::Sprd, "catExport"},
    {"catexp_mergecreators", "Fusionner les créateurs", Kind::Check, "catExport",
     "Lorsqu'un créateur (A/C) est présent 2 fois dans la même chaîne, fusionner les 2 lignes pour éviter les "
     "larmes de MusicMaestro notamment."},
    {"catFormats", "Formats souhaités", Kind::Category, "catExport"},
    {"catexpcwr", "CWR", Kind::Check, "catFormats"},
    {"catexpcwr_receiver", "Code receveur", Kind::SprdReceiver, "catexpcwr"},
    {"catexpcwr_version", "Version CWR", Kind::CwrVersion, "catexpcwr"},
    {"registeronlypuresacempublishers", "SACEM : œuvres domestiques", Kind::Check, "catexpcwr",
     "Ne déposer que des œuvres dont tous les éditeurs originaux sont SACEM"},
    {"catexp_sacem_cwr_ignoreornforfilms", "SACEM : ne pas exporter les ORN pour les films", Kind::Check, "catexpcwr",
     "La SACEM ajoute le titre du film en sous-titre de l'oeuvre.\n"
     "Cochez cette case pour éviter d'inclure le champ ORN pour les films"},
    {"catexprex1", "REX", Kind::Check, "catFormats"},
    {"catexpcs", "Catalog Shipment (Maestro)", Kind::Check, "catFormats"},
    {"catexpcs_version", "Version", Kind::CsVersion, "catexpcs"},
    {"catexpmewo", "MEWO", Kind::Check, "catFormats"},
    {"catexpboem", "BOEM", Kind::Check, "catFormats"},
    {"catexpchrono", "Chrono universel", Kind::Check, "catFormats"},
    {"catexptsul", "Tout sur une ligne", Kind::Check, "catFormats"},
    {"catexpscpp", "SCPP", Kind::Check, "catFormats"},
    {"catexpmlc", "MLC", Kind::Check, "catFormats"},
    {"catexpirs", "ISWC Resolution Service", Kind::Check, "catFormats"},
    {"catexpirs_agency", "Agency", Kind::SprdAgency, "catexpirs"},
    {"catQuenz", "Quenz", Kind::Category, "catExport"},
    {"catexp_quenz_idrealm", "Royaume", Kind::Realm, "catQuenz"},
    {"catexp_quenz_idactor", "Acteur", Kind::QuenzActor, "catQuenz"},
};

// Lookup on the data module's shared society list, storing idsprd and showing name. The optional
// fields name the columns of the drop-down and their order, which is why callers pass name and
// idsprd in different orders. Without a data module the lookup is built on a null model.
LookupList sprdLookup(const QStringList &fields = {})
{
    kest::core::TDM *dm = kest::core::DM;
    return LookupList::fromModel(dm ? dm->dsSPRD : nullptr, QStringLiteral("idsprd"), QStringLiteral("name"), fields);
}

// A database NULL counts as unticked, so a third party whose box was never set behaves like one
// whose box is off.
bool isTrue(const QVariant &v)
{
    return v.isValid() && !v.isNull() && v.toBool();
}

} // namespace

// Builds the grids, the form and the queries without opening any query. The data module may be
// absent here: models are then null, and navigators, binding and listener are left out. The order
// matters near the end, because the listener, retranslate() and followCurrent() all use the
// finished form.
TfrmConfigThirdParty::TfrmConfigThirdParty(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kFrame);
    kest::core::TDM *dm = kest::core::DM;
    kest::db::PgConnection *cnx = dm ? dm->PgConnection1 : nullptr;

    qThirdPartySprd = new PgQuery(cnx);
    // The parameter has the name of the master's key field, and setMaster below ties this query to
    // qThirdParty, so the links shown are those of the current third party.
    qThirdPartySprd->setSql(QStringLiteral("SELECT * FROM thirdpartysprd WHERE idthirdparty=:idthirdparty"));
    qThirdPartySprd->setUpdatingTable(QStringLiteral("thirdpartysprd"));
    qThirdPartySprd->setKeyFields({QStringLiteral("idthirdpartysprd")});
    qThirdPartySprd->afterInsert = [this](PgQuery &q) { qThirdPartySprdAfterInsert(q); };
    if (dm)
        qThirdPartySprd->setMaster(dm->qThirdParty);
    dsThirdPartySprd = new kest::db::DatasetModel(qThirdPartySprd, this);
    qRelatedSubpub = new PgQuery(cnx);
    // DISTINCT is needed because an actor can take part in several agreements and would be offered
    // once for each. NOT isassignor also drops the rows where isassignor is NULL, since the
    // condition is then not true. The sort uses the shortened name, as PostgreSQL lets a DISTINCT
    // query sort only by what it selects.
    qRelatedSubpub->setSql(QStringLiteral("SELECT DISTINCT ad.idad, LEFT(ad.nom, 100) AS nom FROM ad "
                                          "JOIN agreementsactors ON ad.idad = agreementsactors.idactor "
                                          "AND NOT agreementsactors.isassignor ORDER BY nom"));
    qluAd = new PgQuery(cnx);
    // NULL is treated differently by the three conditions: an actor with isgroupead NULL is kept,
    // while NULL in isheritier or specialsplit excludes the actor.
    qluAd->setSql(QStringLiteral("SELECT idad, nom FROM ad WHERE (isgroupead IS NULL OR NOT isgroupead) "
                                 "AND isheritier = false AND specialsplit = 0 ORDER BY nom"));
    dsluAd = new kest::db::DatasetModel(qluAd, this);
    dsluAd->setEditable(false);
    // Starts empty and is filled by OpenFrame(). It is a child of the page, so the destructor does
    // not delete it by hand.
    vtActors = new kest::db::MemTable({{QStringLiteral("idad"), QMetaType::Int},
                                       {QStringLiteral("nom"), QMetaType::QString, 100}},
                                      this);

    // ---- the list
    vThirdParty = pagegrid::make(this, QStringLiteral("vThirdParty"), dm ? dm->dsThirdParty : nullptr,
                                 QStringLiteral("idthirdparty"));
    ColumnDef id = pagegrid::column("idthirdparty", true);
    id.width = 40;
    id.customizable = false;
    ColumnDef catalogues = pagegrid::column("canreceivecatalogues", true);
    catalogues.edit.kind = EditorKind::Check;
    catalogues.width = 40;
    catalogues.alignment = Qt::AlignCenter;
    pagegrid::columns(vThirdParty, {id, pagegrid::column("nom"), pagegrid::column("categories"), catalogues},
                      [this] { retranslate(); });
    vThirdParty->setFilterRowVisible(true);
    vThirdParty->view()->setSelectionMode(QAbstractItemView::SingleSelection);
    if (dm)
        pagegrid::navigator(vThirdParty, dm->dsThirdParty,
                            {GridNavigator::Insert, GridNavigator::Delete, GridNavigator::Post, GridNavigator::Cancel});
    if (dm)
        pagegrid::followFocus(vThirdParty, dm->qThirdParty);

    // ---- the links to societies
    vThirdPartySprd = pagegrid::make(this, QStringLiteral("vThirdPartySprd"), dsThirdPartySprd,
                                     QStringLiteral("idthirdpartysprd"));
    ColumnDef sprd = pagegrid::column("idsprd");
    sprd.edit.kind = EditorKind::Lookup;
    sprd.edit.lookup = sprdLookup();
    pagegrid::columns(vThirdPartySprd, {sprd}, [this] { retranslate(); });
    pagegrid::navigator(vThirdPartySprd, dsThirdPartySprd,
                        {GridNavigator::Insert, GridNavigator::Delete, GridNavigator::Post, GridNavigator::Cancel});

    // ---- the current third party
    vgThirdParty = new VerticalGrid(this);
    vgThirdParty->setObjectName(QStringLiteral("vgThirdParty"));
    vgThirdParty->setRowHeaderWidth(230);
    vgThirdParty->setEnterMovesToNextRow(true);
    for (const RowDef &r : kRows) {
        // A category is only a heading: it has no field and no editor, so it skips the rest of the
        // loop.
        if (r.kind == Kind::Category) {
            vgThirdParty->addCategory(QLatin1String(r.name), QString::fromUtf8(r.caption), QLatin1String(r.parent));
            continue;
        }
        VerticalGrid::Row row;
        row.name = QLatin1String(r.name);
        row.field = row.name;
        row.caption = QString::fromUtf8(r.caption);
        row.hint = QString::fromUtf8(r.hint);
        kest::ui::EditProperties &e = row.edit;
        switch (r.kind) {
        case Kind::Text: e.kind = EditorKind::Text; break;
        case Kind::Number: e.kind = EditorKind::Number; break;
        case Kind::Check: e.kind = EditorKind::Check; break;
        // The row exists and stays bound to its field, so its value can still be read through the
        // form; it is just not displayed.
        case Kind::Hidden: row.visible = false; break;
        case Kind::Filter:
            e.kind = EditorKind::Lookup;
            e.lookup = LookupList::fromModel(dm ? dm->dsFiltres : nullptr, QStringLiteral("canonicalname"),
                                             QStringLiteral("Name"));
            e.lookup.dropDownRows = 30;
            e.lookup.resizableDropDown = true;
            e.lookup.dropDownWidth = 400;
            break;
        case Kind::CountryGroup:
            e.kind = EditorKind::Lookup;
            e.lookup = LookupList::fromModel(dm ? dm->dsCountryGroups : nullptr, QStringLiteral("idcountrygroup"),
                                             QStringLiteral("name"));
            e.lookup.dropDownRows = 30;
            e.lookup.resizableDropDown = true;
            e.lookup.containsSearch = true;
            break;
        case Kind::SubPublishers:
            e.kind = EditorKind::CheckedCombo;
            e.nullText = QStringLiteral("<---Aucun--->");
            // Ticks are matched to actors by position: state i belongs to m_subpubIds[i]. Both
            // conversions and the item list below must therefore use the same order.
            e.valueToStates = [this](const QVariant &v) { return vgThirdPartysousedlistEditPropertiesEditValueToStates(v); };
            e.statesToValue = [this](const QList<bool> &s) { return vgThirdPartysousedlistEditPropertiesStatesToEditValue(s); };
            // The offered actors are read again each time this is called, so an agreement added
            // meanwhile shows up. If the query throws, nothing has been appended and the item list
            // stays empty.
            e.initPopup = [this] {
                QList<kest::ui::LookupItem> items;
                Guarded([&] {
                    vgThirdPartysousedlistEditPropertiesInitPopup();
                    for (int i = 0; i < m_subpubIds.size(); ++i)
                        items.append({m_subpubIds.at(i), m_subpubNames.at(i)});
                });
                return items;
            };
            break;
        case Kind::Actor:
            e.kind = EditorKind::Lookup;
            e.lookup = LookupList::fromModel(dsluAd, QStringLiteral("idad"), QStringLiteral("nom"),
                                             {QStringLiteral("nom"), QStringLiteral("idad")});
            e.lookup.dropDownRows = 30;
            e.lookup.dropDownWidth = 230;
            break;
        case Kind::Sprd:
            e.kind = EditorKind::Lookup;
            e.lookup = sprdLookup();
            e.lookup.dropDownRows = 20;
            e.clearOnDelete = true;
            break;
        case Kind::SprdReceiver:
            e.kind = EditorKind::Lookup;
            e.lookup = sprdLookup({QStringLiteral("idsprd"), QStringLiteral("name")});
            e.lookup.dropDownRows = 20;
            e.lookup.dropDownWidth = 200;
            e.lookup.containsSearch = true;
            break;
        // The stored value is the text itself, "2.1" or "2.2", unlike the next kind, where a
        // number is stored and a label shown: picking "iMaestro (récent)" stores 2.
        case Kind::CwrVersion:
            e.kind = EditorKind::Combo;
            e.lookup = LookupList::fromItems({{QStringLiteral("2.1"), QStringLiteral("2.1")},
                                              {QStringLiteral("2.2"), QStringLiteral("2.2")}});
            break;
        case Kind::CsVersion:
            e.kind = EditorKind::Lookup;
            e.lookup = LookupList::fromItems({{1, QStringLiteral("Compatible Counterpoint (ancien)")},
                                              {2, QStringLiteral("iMaestro (récent)")}});
            break;
        case Kind::SprdAgency:
            e.kind = EditorKind::Lookup;
            e.lookup = sprdLookup({QStringLiteral("name"), QStringLiteral("idsprd")});
            break;
        case Kind::Realm:
            e.kind = EditorKind::Lookup;
            // Read once, at construction: if DMQuenz does not exist at that moment, the row is
            // given a null model.
            e.lookup = LookupList::fromModel(kest::statements::DMQuenz ? kest::statements::DMQuenz->dsRealms : nullptr,
                                             QStringLiteral("idRealm"), QStringLiteral("Name"));
            break;
        // No list yet: OpenFrame() attaches vtActors once it has filled it.
        case Kind::QuenzActor: e.kind = EditorKind::Lookup; break;
        case Kind::Category: break;
        }
        vgThirdParty->addRow(row, QLatin1String(r.parent));
    }
    // Record 0 is only a starting point; followCurrent(), at the end of the constructor, moves the
    // form to the query's real position.
    if (dm)
        vgThirdParty->bindToModel(dm->dsThirdParty, 0);
    // A box that a rule depends on re-applies the rules as soon as it changes.
    connect(vgThirdParty, &VerticalGrid::valueChanged, this, [this](const QString &row, const QVariant &) {
        // The first four boxes show or hide rows. kTerritories hides nothing, but the red header
        // depends on whether it is filled. A field newly used by dsDMThirdPartyDataChange() has to
        // be added here too, or its rule will not follow the edit at once.
        static const QStringList ruled{QStringLiteral("canreceivecatalogues"), QStringLiteral("catexpcwr"),
                                       QStringLiteral("catexpcs"), QStringLiteral("catexpirs"), kTerritories};
        if (ruled.contains(row, Qt::CaseInsensitive))
            dsDMThirdPartyDataChange();
    });

    auto *right = new QSplitter(Qt::Vertical);
    // The form takes the extra height and, in the outer splitter, the right side takes the extra
    // width; the list and the link grid keep their size when the page grows.
    right->addWidget(vgThirdParty);
    right->addWidget(vThirdPartySprd);
    right->setStretchFactor(0, 1);
    auto *split = new QSplitter(Qt::Horizontal);
    split->addWidget(vThirdParty);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    split->setSizes({320, 500});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    if (dm)
        m_listener = dm->qThirdParty->addListener([this](const kest::db::PgQueryChange &c) {
            using K = kest::db::PgQueryChange;
            // The query is going away and its listeners with it. Resetting the number keeps the
            // destructor from calling removeListener on a destroyed query.
            if (c.kind == K::Destroyed) {
                m_listener = -1;
                return;
            }
            // These changes can make another record current, so the form must be repositioned. A
            // plain RowChanged stays on the same record and only needs the rules applied again.
            if (c.kind == K::Scrolled || c.kind == K::Reset || c.kind == K::Inserted || c.kind == K::Removed)
                followCurrent();
            else if (c.kind == K::RowChanged)
                dsDMThirdPartyDataChange();
        });
    retranslate();
    followCurrent();
}

TfrmConfigThirdParty::~TfrmConfigThirdParty()
{
    // Comes first, because the listener's lambda uses the page and its form, which are about to be
    // destroyed.
    if (kest::core::DM && m_listener >= 0)
        kest::core::DM->qThirdParty->removeListener(m_listener);
    // Views go before their models, and models before their queries. The models are children of
    // the page, but Qt would delete them only after this body has ended, when the queries they
    // read are already gone; hence the explicit deletes.
    delete vThirdParty;
    delete vgThirdParty;
    delete vThirdPartySprd;
    delete dsThirdPartySprd;
    delete dsluAd;
    delete qThirdPartySprd;
    delete qRelatedSubpub;
    delete qluAd;
}

void TfrmConfigThirdParty::retranslate()
{
    // Needs all three grids, and the form with its rows, to exist. Besides the constructor's own
    // call, it is handed to both list grids as a callback.
    vThirdParty->setColumnCaption(QStringLiteral("idthirdparty"), text(QStringLiteral("vThirdPartyidthirdparty"), "Caption", "Id"));
    vThirdParty->setColumnCaption(QStringLiteral("nom"), text(QStringLiteral("vThirdPartynom"), "Caption", "Nom du tiers"));
    vThirdParty->setColumnCaption(QStringLiteral("categories"),
                                  text(QStringLiteral("vThirdPartycategories"), "Caption", "Catégories"));
    vThirdParty->setColumnCaption(QStringLiteral("canreceivecatalogues"),
                                  text(QStringLiteral("vThirdPartycanreceivecatalogues"), "Caption", "Cat."));
    vThirdPartySprd->setColumnCaption(QStringLiteral("idsprd"),
                                      text(QStringLiteral("vThirdPartySprdidsprd"), "Caption", "Lié à l'OGC"));
    // Covers categories as well as ordinary rows, since both are addressed by name. The caption
    // and the hint share one component key and differ by the property, "Caption" or "Hint".
    for (const RowDef &r : kRows)
        vgThirdParty->setRowCaption(QLatin1String(r.name),
                                    text(QStringLiteral("vgThirdParty") + QLatin1String(r.name), "Caption", r.caption),
                                    *r.hint ? text(QStringLiteral("vgThirdParty") + QLatin1String(r.name), "Hint", r.hint)
                                            : QString());
}

// ---------------------------------------------------------------- page protocol

void TfrmConfigThirdParty::OpenFrame()
{
    using kest::statements::DMQuenz;
    // Loads everything the page shows and can be called again to refresh it. Needs the data
    // module. The sub-publisher list and the filters come after the queries, and the display rules
    // last, once the values they read are loaded.
    kest::core::TDM *dm = kest::core::DM;
    if (dm->qThirdParty->isActive())
        dm->qThirdParty->refresh();
    else
        dm->qThirdParty->open();
    pagegrid::openIfClosed(qThirdPartySprd);
    pagegrid::openIfClosed(qluAd);
    if (DMQuenz)
        DMQuenz->RefreshRealmsList();
    if (DMQuenz && kest::statements::QuenzAvailable) {
        vtActors->beginUpdate();
        // Emptied first, otherwise each reopening of the page would add the same actors again.
        vtActors->clear();
        dm->OpenRequeteP(QStringLiteral("SELECT a.idad, a.nom FROM ad a WHERE a.idannuaire_main IS NOT NULL ORDER BY nom"),
                         {}, {});
        // The result is read from the data module's own qAlter, so its rows are copied into a
        // table that belongs to the page and does not depend on what qAlter runs next. If the
        // query is not active, the list stays empty.
        if (dm->qAlter->isActive())
            for (dm->qAlter->first(); !dm->qAlter->eof(); dm->qAlter->next())
                vtActors->appendRecord({{QStringLiteral("idad"), dm->qAlter->value(QStringLiteral("idad"))},
                                        {QStringLiteral("nom"), dm->qAlter->value(QStringLiteral("nom"))}});
        vtActors->endUpdate();
        // The row's settings are taken, only the lookup is replaced, and they are set back; the
        // editor kind chosen in the constructor is thereby kept.
        kest::ui::EditProperties edit = vgThirdParty->row(QStringLiteral("catexp_quenz_idactor")).edit;
        edit.lookup = LookupList::fromModel(vtActors, QStringLiteral("idad"), QStringLiteral("nom"));
        vgThirdParty->setRowEdit(QStringLiteral("catexp_quenz_idactor"), edit);
    } else {
        vgThirdParty->setRowVisible(QStringLiteral("catexp_quenz_idactor"), false);
        vgThirdParty->setRowVisible(QStringLiteral("catexp_quenz_idrealm"), false);
    }
    // Done here as well as when the list drops down: until m_subpubIds is filled, a stored value
    // such as "{7,12}" converts to no ticks at all.
    vgThirdPartysousedlistEditPropertiesInitPopup();
    // Only this step is caught, so a failure in it still lets the rules below be applied. An
    // exception from an earlier step leaves the method.
    try {
        dm->RefreshRightsFiltersList();
    } catch (const std::exception &e) {
        // The page opens with the filters it had.
        Dialogs::error(QStringLiteral("RefreshRightsFiltersList: ") + kest::core::ErrorText(e), this);
    }
    dsDMThirdPartyDataChange();
}

void TfrmConfigThirdParty::Post()
{
    // Text still in an open cell editor has to reach the dataset before the dataset is posted, or
    // it would be missing from what is saved.
    vThirdParty->commitEdit();
    vThirdPartySprd->commitEdit();
    // The third party is posted before its links, because each link carries the third party's id.
    PostIfEditing(kest::core::DM->qThirdParty);
    PostIfEditing(qThirdPartySprd);
}

void TfrmConfigThirdParty::Cancel()
{
    // The open editors are dropped before the datasets are cancelled, so that no half-typed cell
    // outlives the edit it belongs to.
    vThirdParty->cancelEdit();
    vThirdPartySprd->cancelEdit();
    CancelIfEditing(kest::core::DM->qThirdParty);
    CancelIfEditing(qThirdPartySprd);
}

void TfrmConfigThirdParty::OnCloseQuery(bool &CanClose)
{
    // Committing first turns a half-typed cell into a pending edit, so the questions below take it
    // into account. The same CanClose is passed to both, the third party's question coming before
    // the link's.
    vThirdParty->commitEdit();
    vThirdPartySprd->commitEdit();
    AskPendingEdits(kest::core::DM->qThirdParty,
                    res("Ask_SaveThisThirdParty", "Enregistrer les modifications apportées à ce tiers ?"), CanClose);
    AskPendingEdits(qThirdPartySprd,
                    res("Ask_SaveThirdPartySprdLink",
                        "Enregistrer les modifications apportées au lien entre ce tiers et la SPRD ?"),
                    CanClose);
}

// ---------------------------------------------------------------- rules

void TfrmConfigThirdParty::followCurrent()
{
    // Brings the form and the list to the query's current record, then applies the rules for it.
    // Called by the listener and once at the end of the constructor.
    kest::core::TDM *dm = kest::core::DM;
    if (!dm)
        return;
    PgQuery *q = dm->qThirdParty;
    // recNo() counts from 1 and the form from 0, so record 3 gives row 2. A closed query gives -1,
    // which means no record.
    const int row = q->isActive() ? q->recNo() - 1 : -1;
    // Both positions are set only when they differ, so a notification about the row already shown
    // does not move anything. The list is left alone when there is no record.
    if (vgThirdParty->record() != row)
        vgThirdParty->setRecord(row);
    if (row >= 0 && vThirdParty->focusedSourceRow() != row)
        vThirdParty->setFocusedSourceRow(row);
    // Needed even when the row number is unchanged: after a reset or a removal the same number can
    // stand for another third party.
    dsDMThirdPartyDataChange();
}

void TfrmConfigThirdParty::setBoolRule(const QString &row, const QString &field)
{
    // Shows the row only while the field is true; NULL hides it. The field is read from the form
    // rather than from the query, so it must be one of the form's rows.
    vgThirdParty->setRowVisible(row, isTrue(vgThirdParty->value(field)));
}

void TfrmConfigThirdParty::dsDMThirdPartyDataChange()
{
    // Hidden rows keep their stored values.
    setBoolRule(kExport, QStringLiteral("canreceivecatalogues"));
    // With catexpcwr ticked these three rows appear, and unticking it hides them together.
    for (const char *row : {"catexpcwr_receiver", "catexpcwr_version", "registeronlypuresacempublishers"})
        setBoolRule(QLatin1String(row), QStringLiteral("catexpcwr"));
    setBoolRule(QStringLiteral("catexpcs_version"), QStringLiteral("catexpcs"));
    setBoolRule(QStringLiteral("catexpirs_agency"), QStringLiteral("catexpirs"));
    // A catalogue receiver without a country group: its "Territoires" caption in red.
    const QVariant territories = vgThirdParty->value(kTerritories);
    // Only a missing value counts as unset: with canreceivecatalogues ticked, a NULL territory
    // gives red, while a group with id 0 would not.
    const bool red = isTrue(vgThirdParty->value(QStringLiteral("canreceivecatalogues")))
                     && (!territories.isValid() || territories.isNull());
    // The style is set on each call, not just when red: the empty style removes the red left by
    // the third party shown before.
    vgThirdParty->setRowHeaderStyle(kTerritories, red && kest::core::DM
                                                      ? kest::core::DM->cxStyleRepository1.cxs_RedBackground
                                                      : kest::ui::CellStyle());
}

// ---------------------------------------------------------------- sub-publishers

void TfrmConfigThirdParty::vgThirdPartysousedlistEditPropertiesInitPopup()
{
    // Refills the two parallel lists and hands them to the row as its items. The guard ends the
    // form's update even when the query throws, which would otherwise leave it suspended.
    vgThirdParty->beginUpdate();
    const auto done = qScopeGuard([this] { vgThirdParty->endUpdate(); });
    // Cleared before the query runs, so a failure leaves both lists empty rather than of different
    // lengths.
    m_subpubIds.clear();
    m_subpubNames.clear();
    if (qRelatedSubpub->isActive())
        qRelatedSubpub->refresh();
    else
        qRelatedSubpub->open();
    for (qRelatedSubpub->first(); !qRelatedSubpub->eof(); qRelatedSubpub->next()) {
        // Id and name are appended in the same pass, which keeps index i pointing to the same
        // actor in both lists.
        m_subpubIds.append(qRelatedSubpub->value(QStringLiteral("idad")));
        m_subpubNames.append(qRelatedSubpub->field(QStringLiteral("nom")).asString());
    }
    kest::ui::EditProperties edit = vgThirdParty->row(kSubpub).edit;
    QList<kest::ui::LookupItem> items;
    for (int i = 0; i < m_subpubIds.size(); ++i)
        items.append({m_subpubIds.at(i), m_subpubNames.at(i)});
    edit.lookup = LookupList::fromItems(items);
    vgThirdParty->setRowEdit(kSubpub, edit);
}

QList<QVariant> TfrmConfigThirdParty::subPublisherIds() const
{
    return m_subpubIds;
}

QList<bool> TfrmConfigThirdParty::vgThirdPartysousedlistEditPropertiesEditValueToStates(const QVariant &value) const
{
    // One state per offered actor, all false at first, so NULL, an empty text and "{}" each give a
    // list of the right length with nothing ticked.
    QList<bool> states(m_subpubIds.size(), false);
    QString list = value.isValid() && !value.isNull() ? value.toString() : QString();
    if (list.isEmpty() || list == QLatin1String("{}"))
        return states;
    // The braces are removed only when both are there; a bare "7,12" is read the same way.
    if (list.startsWith(u'{') && list.endsWith(u'}'))
        list = list.mid(1, list.size() - 2);
    // Every id of the list is read, however long it is: a write-back of the ticks
    // would otherwise drop the ids that were not looked at.
    const QStringList fields = list.split(u',');
    // Whole fields are compared, so 1 does not match 12. With 7, 9 and 12 offered, "{7,12}" gives
    // true, false, true.
    for (int i = 0; i < m_subpubIds.size(); ++i)
        states[i] = fields.contains(m_subpubIds.at(i).toString());
    return states;
}

QVariant TfrmConfigThirdParty::vgThirdPartysousedlistEditPropertiesStatesToEditValue(const QList<bool> &states) const
{
    QStringList ids;
    // The reverse of the conversion above: true, false, true over 7, 9 and 12 gives "{7,12}". The
    // double bound keeps the index valid if the ticks and the offered actors differ in number.
    for (int i = 0; i < states.size() && i < m_subpubIds.size(); ++i)
        if (states.at(i))
            ids.append(QString::number(m_subpubIds.at(i).toLongLong()));
    return QStringLiteral("{") + ids.join(u',') + QStringLiteral("}");
}

void TfrmConfigThirdParty::qThirdPartySprdAfterInsert(PgQuery &DataSet)
{
    kest::core::TDM *dm = kest::core::DM;
    // The id is taken from the row focused in the list, read by position, without moving
    // qThirdParty.
    const int row = vThirdParty->focusedSourceRow();
    const int column = dm->qThirdParty->fieldIndex(QStringLiteral("idthirdparty"));
    // With no focused row, no such field, or a focus beyond the loaded records, the new link is
    // left without a third party id.
    if (row < 0 || column < 0 || row >= dm->qThirdParty->recordCount())
        return;
    DataSet.setValue(QStringLiteral("idthirdparty"), dm->qThirdParty->valueAt(row, column));
}

} // namespace kest::configuration
