/*
 * Feeds two read-only lists from the database: work groups with their tags, and companies by name.
 * The constructor sets each statement once, wraps each query in a model and opens both. A group
 * refresh closes the query, binds the two pseudo tag labels and reopens it, so it serves the first
 * load as well as later reloads.
 */
#include "listviews/ListLookups.h"

#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"

namespace kest::listviews {

namespace {

// The columns of one part of the groups list; the two parts differ by the groups
// they take and the tag they show.
const char *const kGroupColumns =
    "g.idgroupe, g.nom, g.notes, tg.nom AS grouptype,"
    " COALESCE(g.dynamiccondition,'') AS dynamiccondition,"
    " COALESCE(g.dynamiccondition,'')<>'' AS isauto, COALESCE(n.nboe,0) AS nboe,"
    " a.libelle||COALESCE(' - '||a.soustitre,'')||' ['||a.etage||']' AS nomcontrat,"
    " g.idagreement";
// Works are counted in a sub-query, so a group of 30 works stays one row with nboe 30 instead of
// becoming 30 rows.
const char *const kGroupJoins =
    " LEFT JOIN typesgroupes tg ON tg.idtypegroupe=g.idtypegroupe"
    " LEFT JOIN (SELECT idgroupe, COUNT(*) AS nboe FROM oegroupes GROUP BY idgroupe) n"
    " ON n.idgroupe=g.idgroupe"
    " LEFT JOIN agreements a ON a.idagreement=g.idagreement";

} // namespace

TListLookups::TListLookups(kest::db::PgConnection *connection, QObject *parent) : QObject(parent)
{
    qListeGroupesOeuvres = new kest::db::PgQuery(connection);
    // The first half gives one row per group and tag link, with tagid 0 for a group without tag.
    // The second repeats the latest groups, also under tagid 0, so tagname alone tells the two
    // pseudo tags apart. ORDER BY counts columns (2 is nom, 1 idgroupe, 10 tagname), so
    // kGroupColumns must keep its order.
    qListeGroupesOeuvres->setSql(
        QStringLiteral("SELECT %1, COALESCE(t.name, :notag::text) AS tagname, COALESCE(t.idtag, 0) AS tagid"
                       " FROM groupes g%2"
                       " LEFT JOIN taglinks tl ON tl.idgroupe=g.idgroupe LEFT JOIN tags t ON t.idtag=tl.idtag"
                       " UNION"
                       " SELECT %1, :last10::text AS tagname, 0 AS tagid"
                       " FROM (SELECT * FROM groupes gg WHERE EXISTS (SELECT 1 FROM oegroupes og"
                       " WHERE og.idgroupe=gg.idgroupe) ORDER BY gg.idgroupe DESC LIMIT 10) g%2"
                       " ORDER BY 2, 1, 10")
            .arg(QLatin1String(kGroupColumns), QLatin1String(kGroupJoins)));
    dsListeGroupesOeuvres = new kest::db::DatasetModel(qListeGroupesOeuvres, this);
    dsListeGroupesOeuvres->setEditable(false);
    qSocietes = new kest::db::PgQuery(connection);
    qSocietes->setSql(QStringLiteral("SELECT idsociete, nom, caninvoice FROM societes ORDER BY nom"));
    dsSocietes = new kest::db::DatasetModel(qSocietes, this);
    dsSocietes->setEditable(false);
    RefreshViewListeGroupesOeuvres();
    qSocietes->open();
}

TListLookups::~TListLookups()
{
    // Each model goes before the query it was built on, so no model is left pointing at a freed
    // query.
    delete dsListeGroupesOeuvres;
    delete dsSocietes;
    delete qListeGroupesOeuvres;
    delete qSocietes;
}

void TListLookups::RefreshViewListeGroupesOeuvres()
{
    qListeGroupesOeuvres->close();
    qListeGroupesOeuvres->bind(
        QStringLiteral("notag"),
        QStringLiteral("● ") + LangText(QStringLiteral("@DataModule.text_listegroupes_notag"),
                                        QStringLiteral("Groupes sans tag associé"))
            + QStringLiteral(" ●"));
    qListeGroupesOeuvres->bind(
        QStringLiteral("last10"),
        QStringLiteral("● ") + LangText(QStringLiteral("@DataModule.text_listegroupes_last10"),
                                        QStringLiteral("20 derniers groupes créés"))
            + QStringLiteral(" ●"));
    qListeGroupesOeuvres->open();
}

} // namespace kest::listviews
