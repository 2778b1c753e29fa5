/*
 * Builds the catalogue of rights-holder lists, turns its field names into SQL select expressions,
 * and merges several holders into one. Expansion assumes a query whose ad row has the alias a, and
 * puts the joins it needs on the list frame; two flags shared by all lists keep the directory and
 * client joins to one each per build, so Reset has to come first. A merge starts in
 * AskMergeActors, which hands its queries and MergeActors, as the callback that re-points
 * references, to AskMerge. Both pass the id list through ParseIdList and JoinIds, so only parsed
 * integers reach the SQL macros.
 */
#include "listviews/dbActors.h"

#include "core/DataModule.h"
#include "core/zelMerge.h"
#include "core/zelMergePg.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"

#include <QRegularExpression>

namespace kest::listviews {

namespace {

// One flag for the whole process, not one per Sender: it describes the build under way. If it were
// still set from an earlier build, AddAnnuaire would return early and the new query would select
// ann columns without their join.
bool g_annuaireAdded = false;
// The same rule for the alias cl, kept apart because a list may need either join without the
// other.
bool g_clientAdded = false;

// The text key is the name behind the dbActors prefix, so Ask_Keep is looked up as
// @dbActors.Ask_Keep. The French text goes along as UTF-8, which its accented letters need.
QString daText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@dbActors.") + QLatin1String(name), QString::fromUtf8(french));
}

/// French captions of the catalogue's keys; the translation tables give the others.
const QHash<QString, QString> &captionTexts()
{
    // Built on the first call and shared by reference afterwards. Each key is a field name plus
    // _short or _long, the same pattern BuildActorsTable puts together, so both sides must change
    // together. The bm_ fields stand here without their prefix, for example vatrate_short for
    // bm_vatrate.
    static const QHash<QString, QString> texts = {
        {QStringLiteral("idclient_short"), QStringLiteral("Client")},
        {QStringLiteral("idclient_long"), QStringLiteral("N° de client")},
        {QStringLiteral("codecle_short"), QStringLiteral("Code")},
        {QStringLiteral("codecle_long"), QStringLiteral("Code préféré")},
        {QStringLiteral("isgroupead_short"), QStringLiteral("Groupe")},
        {QStringLiteral("isgroupead_long"), QStringLiteral("Est un groupe")},
        {QStringLiteral("codeipi_short"), QStringLiteral("IPI")},
        {QStringLiteral("codeipi_long"), QStringLiteral("Code IPI")},
        {QStringLiteral("ipiisvalid_short"), QStringLiteral("IPI valide")},
        {QStringLiteral("ipiisvalid_long"), QStringLiteral("Code IPI valide")},
        {QStringLiteral("nbworkscopyright_short"), QStringLiteral("Nb œuvres")},
        {QStringLiteral("nbworkscopyright_long"), QStringLiteral("Nombre d'œuvres (copyright)")},
        {QStringLiteral("decede_short"), QStringLiteral("Décédé")},
        {QStringLiteral("decede_long"), QStringLiteral("Décédé")},
        {QStringLiteral("controlled_short"), QStringLiteral("Contrôlé")},
        {QStringLiteral("controlled_long"), QStringLiteral("Contrôlé")},
        {QStringLiteral("pseudo_short"), QStringLiteral("Pseudo")},
        {QStringLiteral("pseudo_long"), QStringLiteral("Pseudonyme")},
        {QStringLiteral("firstname_short"), QStringLiteral("Prénom")},
        {QStringLiteral("firstname_long"), QStringLiteral("Prénom")},
        {QStringLiteral("lastname_short"), QStringLiteral("Nom de famille")},
        {QStringLiteral("lastname_long"), QStringLiteral("Nom de famille")},
        {QStringLiteral("externalname_short"), QStringLiteral("Nom externe")},
        {QStringLiteral("externalname_long"), QStringLiteral("Nom externe")},
        {QStringLiteral("created_short"), QStringLiteral("Créé le")},
        {QStringLiteral("created_long"), QStringLiteral("Date de création")},
        {QStringLiteral("isheritier_short"), QStringLiteral("Héritier")},
        {QStringLiteral("isheritier_long"), QStringLiteral("Est un héritier")},
        {QStringLiteral("clientname_short"), QStringLiteral("Client")},
        {QStringLiteral("clientname_long"), QStringLiteral("Nom du client")},
        {QStringLiteral("adresse_short"), QStringLiteral("Adresse")},
        {QStringLiteral("adresse_long"), QStringLiteral("Adresse (annuaire)")},
        {QStringLiteral("isunknown_short"), QStringLiteral("Inconnu")},
        {QStringLiteral("isunknown_long"), QStringLiteral("Acteur inconnu")},
        {QStringLiteral("codecomptable_short"), QStringLiteral("Code comptable")},
        {QStringLiteral("codecomptable_long"), QStringLiteral("Code comptable")},
        {QStringLiteral("isinvoiceable_short"), QStringLiteral("Facturable")},
        {QStringLiteral("isinvoiceable_long"), QStringLiteral("Facturable")},
        {QStringLiteral("vatrate_short"), QStringLiteral("TVA")},
        {QStringLiteral("vatrate_long"), QStringLiteral("Taux de TVA")},
        {QStringLiteral("hasannuairerecord_short"), QStringLiteral("Annuaire")},
        {QStringLiteral("hasannuairerecord_long"), QStringLiteral("A une fiche annuaire")},
        {QStringLiteral("tel1_short"), QStringLiteral("Tél.")},
        {QStringLiteral("tel1_long"), QStringLiteral("Téléphone (annuaire)")},
        {QStringLiteral("notesannuaire_short"), QStringLiteral("Notes annuaire")},
        {QStringLiteral("notesannuaire_long"), QStringLiteral("Notes de l'annuaire")},
        // Columns of the rights-holder row outside the catalogue: a stored template may
        // still name them, and its columns then read these captions.
        {QStringLiteral("anneedeces_short"), QStringLiteral("Décès")},
        {QStringLiteral("anneedeces_long"), QStringLiteral("Année de décès")},
        {QStringLiteral("anneenaissance_short"), QStringLiteral("Naissance")},
        {QStringLiteral("anneenaissance_long"), QStringLiteral("Année de naissance")},
        {QStringLiteral("bic_short"), QStringLiteral("BIC")},
        {QStringLiteral("bic_long"), QStringLiteral("BIC")},
        {QStringLiteral("cachersynthese_short"), QStringLiteral("Cacher synthèse")},
        {QStringLiteral("cachersynthese_long"), QStringLiteral("Cacher la synthèse")},
        {QStringLiteral("calculatestatements_short"), QStringLiteral("Décomptes calculés")},
        {QStringLiteral("calculatestatements_long"), QStringLiteral("Calculer des décomptes")},
        {QStringLiteral("codeinterne_short"), QStringLiteral("Code interne")},
        {QStringLiteral("codeinterne_long"), QStringLiteral("Code interne")},
        {QStringLiteral("creator_short"), QStringLiteral("Créé par")},
        {QStringLiteral("creator_long"), QStringLiteral("Créé par l'utilisateur")},
        {QStringLiteral("decvoirdetail_short"), QStringLiteral("Détails")},
        {QStringLiteral("decvoirdetail_long"), QStringLiteral("Voir les détails")},
        {QStringLiteral("decvoirresume_short"), QStringLiteral("Résumé par type")},
        {QStringLiteral("decvoirresume_long"), QStringLiteral("Voir résumé par type de droits")},
        {QStringLiteral("decvoirtotrub_short"), QStringLiteral("Regroupement provenances")},
        {QStringLiteral("decvoirtotrub_long"), QStringLiteral("Voir le regroupement de provenances")},
        {QStringLiteral("decvoirtottype_short"), QStringLiteral("Regroupement types")},
        {QStringLiteral("decvoirtottype_long"), QStringLiteral("Voir le regroupement par type de droits")},
        {QStringLiteral("dernierdecomptetraite_short"), QStringLiteral("Dernier décompte")},
        {QStringLiteral("dernierdecomptetraite_long"), QStringLiteral("Dernier décompte traité")},
        {QStringLiteral("fax1_short"), QStringLiteral("Fax")},
        {QStringLiteral("fax1_long"), QStringLiteral("Fax")},
        {QStringLiteral("forcedecomptesoc_short"), QStringLiteral("Décompte forcé")},
        {QStringLiteral("forcedecomptesoc_long"), QStringLiteral("Toujours forcer un décompte sur la société")},
        {QStringLiteral("gereparkest_short"), QStringLiteral("Géré par le Kest")},
        {QStringLiteral("gereparkest_long"), QStringLiteral("Géré par le Kest")},
        {QStringLiteral("hidepctreceived_short"), QStringLiteral("Masquer % reçu")},
        {QStringLiteral("hidepctreceived_long"), QStringLiteral("Masquer le % reçu")},
        {QStringLiteral("hidestatementdetail_short"), QStringLiteral("Masquer détail")},
        {QStringLiteral("hidestatementdetail_long"), QStringLiteral("Masquer le détail du décompte")},
        {QStringLiteral("hidesummaryforgroups_short"), QStringLiteral("Cacher synthèse groupes")},
        {QStringLiteral("hidesummaryforgroups_long"), QStringLiteral("Cacher la synthèse par catalogue (groupes)")},
        {QStringLiteral("iban_short"), QStringLiteral("IBAN")},
        {QStringLiteral("iban_long"), QStringLiteral("IBAN")},
        {QStringLiteral("idadapayer_short"), QStringLiteral("AD à payer")},
        {QStringLiteral("idadapayer_long"), QStringLiteral("AD à payer")},
        {QStringLiteral("idthirdparty_short"), QStringLiteral("Tiers")},
        {QStringLiteral("idthirdparty_long"), QStringLiteral("Tiers")},
        {QStringLiteral("libelledecompte_short"), QStringLiteral("Libellé")},
        {QStringLiteral("libelledecompte_long"), QStringLiteral("Libellé du décompte")},
        {QStringLiteral("nationalite_short"), QStringLiteral("Nationalité")},
        {QStringLiteral("nationalite_long"), QStringLiteral("Nationalité")},
        {QStringLiteral("nepaspayer_short"), QStringLiteral("Ne pas payer")},
        {QStringLiteral("nepaspayer_long"), QStringLiteral("Ne pas payer")},
        {QStringLiteral("notes_short"), QStringLiteral("Notes")},
        {QStringLiteral("notes_long"), QStringLiteral("Notes")},
        {QStringLiteral("numsecu_short"), QStringLiteral("N° sécu")},
        {QStringLiteral("numsecu_long"), QStringLiteral("N° de sécurité sociale")},
        {QStringLiteral("periodicitedecomptes_short"), QStringLiteral("Périodicité")},
        {QStringLiteral("periodicitedecomptes_long"), QStringLiteral("Périodicité (en jours)")},
        {QStringLiteral("prochainecessioncreance_short"), QStringLiteral("Prochaine cession")},
        {QStringLiteral("prochainecessioncreance_long"), QStringLiteral("Prochaine cession de créance")},
        {QStringLiteral("prochainversement_short"), QStringLiteral("Prochain versement")},
        {QStringLiteral("prochainversement_long"), QStringLiteral("Prochain versement")},
        {QStringLiteral("ptotalpercu_short"), QStringLiteral("Total perçu")},
        {QStringLiteral("ptotalpercu_long"), QStringLiteral("Total perçu")},
        {QStringLiteral("ptotalrembsacem_short"), QStringLiteral("Total remb. SACEM")},
        {QStringLiteral("ptotalrembsacem_long"), QStringLiteral("Total remboursé SACEM")},
        {QStringLiteral("ptotalverse_short"), QStringLiteral("Total versé")},
        {QStringLiteral("ptotalverse_long"), QStringLiteral("Total versé")},
        {QStringLiteral("retenuesource_short"), QStringLiteral("Retenue src")},
        {QStringLiteral("retenuesource_long"), QStringLiteral("Retenue à la source")},
        {QStringLiteral("showcollectedinsummaries_short"), QStringLiteral("Collecté en synthèse")},
        {QStringLiteral("showcollectedinsummaries_long"), QStringLiteral("Montrer le collecté dans les synthèses")},
        {QStringLiteral("societe_short"), QStringLiteral("Société")},
        {QStringLiteral("societe_long"), QStringLiteral("Société")},
        {QStringLiteral("specialsplit_short"), QStringLiteral("Partage spécial")},
        {QStringLiteral("specialsplit_long"), QStringLiteral("Partage spécial")},
        {QStringLiteral("trimestre_short"), QStringLiteral("Trimestre")},
        {QStringLiteral("trimestre_long"), QStringLiteral("Trimestre")},
    };
    return texts;
}

// The order here is the order of the catalogue. A name whose value is not a plain column of the
// query also needs a branch in AddFieldCallback, since that method leaves unknown names as they
// are. The reverse does not hold: codeipi_isbad, issociete and enanglais are expanded there
// without being offered here.
const char *const kFields[] = {
    "idad", "idclient", "nomad", "codecle", "isgroupead", "codeipi", "ipiisvalid", "nbworkscopyright",
    "decede", "controlled", "idimport", "pseudo", "firstname", "lastname", "externalname", "created",
    "isheritier", "clientname", "adresse", "isunknown", "societede", "societedr", "bm_codecomptable",
    "bm_isinvoiceable", "bm_vatrate", "hasannuairerecord", "tel1", "email", "isforeign", "notesannuaire",
};

// Compares whole names without regard to case, so CodeIPI matches codeipi while codeipi_isbad does
// not. The second argument is read as Latin-1, which suits the plain ASCII field names.
bool is(const QString &name, const char *what)
{
    return name.compare(QLatin1String(what), Qt::CaseInsensitive) == 0;
}

// A code of digits only too long for a 64-bit integer is not an IPI number: it is
// answered without reading it as one, so that one wrong code never fails the list.
const char *const kIpiIsValid =
    "CASE WHEN COALESCE(a.codeipi,'')='' THEN TRUE"
    " WHEN a.codeipi ~ '[^0-9]' OR LENGTH(a.codeipi)>18 THEN FALSE"
    " ELSE ipi_key(a.codeipi::BIGINT)=a.codeipi::BIGINT % 100 END AS ipiisvalid";
// Has three results, because the CASE has no ELSE: a missing, empty or non-numeric code gives
// NULL, not TRUE, although ipiisvalid answers FALSE for a code with letters. The limit of 18
// digits keeps the cast within BIGINT, whose largest value has 19 digits. The check number is the
// last two characters, so 00123456789 is compared with 89, the same value as the remainder by 100
// used in ipiisvalid.
const char *const kIpiIsBad =
    "CASE WHEN a.codeipi ~ '^[0-9]+$' THEN"
    " (LENGTH(a.codeipi)>18 OR ipi_key(a.codeipi::BIGINT)<>RIGHT(a.codeipi,2)::INTEGER) END AS codeipi_isbad";

} // namespace

// Walks kFields once and makes one text field per name, with caption keys derived from that name.
// The table is new on each call, while the captions are registered only once per process.
std::unique_ptr<TSLTable> BuildActorsTable()
{
    // The initialiser of a function-local static runs once, even when several threads make the
    // first call, so later builds skip the registration.
    static const bool declared = [] {
        DeclareCaptionTexts(ActorsResourcePrefix(), captionTexts());
        return true;
    }();
    Q_UNUSED(declared);
    auto table = TSLTable::Create();
    for (const char *name : kFields) {
        const QString f = QString::fromLatin1(name);
        QString keys = f;
        // Only the caption key loses the three characters of the prefix: bm_vatrate keeps its full
        // name as a field but reads vatrate_short and vatrate_long.
        if (f.startsWith(QLatin1String("bm_")))
            keys = f.mid(3);
        // Two fields differ from the rest. The field idad carries the key flag, and codeipi names
        // codeipi_isbad as its companion, a name that AddFieldCallback expands into the check of
        // the IPI number.
        table->Add(TSLField::createFull(f, QStringLiteral("str"), keys + QStringLiteral("_short"),
                                        keys + QStringLiteral("_long"), {}, {}, {},
                                        f == QLatin1String("codeipi") ? QStringLiteral("codeipi_isbad") : QString(),
                                        {}, f == QLatin1String("idad"), false, true, false, {}));
    }
    return table;
}

// Has to run before the first field of a build is expanded, and not again during it: a reset
// halfway would let the next directory or client field add a second join under the same alias.
void TSmartListHelper_Acteurs::Reset()
{
    g_annuaireAdded = false;
    g_clientAdded = false;
}

// The first call of a build decides for the rest: once the flag is set, a later call returns at
// once and its AddToWith has no effect. Code that needs ann inside the key sub-query must
// therefore ask for it before any directory field is expanded, because AddFieldCallback passes
// false.
void TSmartListHelper_Acteurs::AddAnnuaire(TfrmSmartList *Sender, bool AddToWith)
{
    if (g_annuaireAdded)
        return;
    // A left join, so that a holder without a main directory entry stays in the list with empty
    // directory columns.
    Sender->AddJoin(QStringLiteral("LEFT JOIN annuaire ann ON ann.idannuaire=a.idannuaire_main"), AddToWith);
    g_annuaireAdded = true;
}

// Follows the same first-call rule as AddAnnuaire: whoever needs cl in the key sub-query must call
// this with true before clientname is expanded.
void TSmartListHelper_Acteurs::AddClient(TfrmSmartList *Sender, bool AddToWith)
{
    if (g_clientAdded)
        return;
    // A left join again, because a rights holder need not be a client; clientname is then NULL and
    // the row remains.
    Sender->AddJoin(QStringLiteral("LEFT JOIN clients cl ON cl.idclient=a.idclient"), AddToWith);
    g_clientAdded = true;
}

void TSmartListHelper_Acteurs::SetupColumnCallback(TfrmSmartList *, const QString &) {}

// Works in two steps: names from the directory table share one join and return at once, and the
// others go through the chain of comparisons. The parameter is both input and output, so the
// caller finds the expression where it had put the name. A computed or renamed column must come
// back under the field's own name, which is why the expressions end in an alias or select a column
// already called that.
void TSmartListHelper_Acteurs::AddFieldCallback(TfrmSmartList *Sender, QString &fieldname)
{
    const QString f = fieldname;
    struct Directory {
        const char *name;
        const char *expression;
    };
    // Maps a field name to the differently named column of the directory entry and aliases it
    // back, so adresse becomes ann.address AS adresse. A new directory field needs only a row
    // here, since the loop below adds the join for whichever row matches.
    static const Directory directory[] = {
        {"adresse", "ann.address AS adresse"},       {"tel1", "ann.tel1 AS tel1"},
        {"email", "ann.email AS email"},             {"isforeign", "ann.isforeign AS isforeign"},
        {"notesannuaire", "ann.notes AS notesannuaire"}, {"issociete", "ann.iscompany AS issociete"},
        {"enanglais", "ann.wantsenglish AS enanglais"},
    };
    for (const Directory &d : directory)
        if (is(f, d.name)) {
            fieldname = QString::fromLatin1(d.expression);
            // Asking for adresse, tel1 and email in one list calls this three times, but only the
            // first call adds the join. It stays out of the key sub-query because the values are
            // only displayed.
            AddAnnuaire(Sender, false);
            return;
        }
    if (is(f, "nomad")) {
        fieldname = QStringLiteral("a.nom AS nomad");
    } else if (is(f, "codeipi")) {
        // Strips leading zeros for display only, so 00123456789 is shown as 123456789 and a code
        // made of zeros alone becomes empty. The two validity expressions read the stored
        // a.codeipi and are not affected.
        fieldname = QStringLiteral("REGEXP_REPLACE(a.codeipi,'^0+','','') AS codeipi");
    } else if (is(f, "ipiisvalid")) {
        fieldname = QString::fromLatin1(kIpiIsValid);
    } else if (is(f, "codeipi_isbad")) {
        fieldname = QString::fromLatin1(kIpiIsBad);
    } else if (is(f, "nbworkscopyright")) {
        // Needs no alias, because the sub-query added below already names its column
        // nbworkscopyright.
        fieldname = QStringLiteral("nwc.nbworkscopyright");
        Sender->AddWith(QStringLiteral(
            "mynbworkscopyright AS (SELECT ca.idad, COUNT(DISTINCT ca.idoeu) AS nbworkscopyright"
            " FROM copyrightad ca JOIN myselect ms ON ms.idad=ca.idad GROUP BY ca.idad)"));
        Sender->AddJoin(QStringLiteral("LEFT JOIN mynbworkscopyright nwc ON nwc.idad=a.idad"), false);
    } else if (is(f, "clientname")) {
        fieldname = QStringLiteral("cl.name AS clientname");
        AddClient(Sender, false);
    } else if (is(f, "hasannuairerecord")) {
        // Tests only the link column on the holder's own row, so this field needs no directory
        // join.
        fieldname = QStringLiteral("a.idannuaire_main IS NOT NULL AS hasannuairerecord");
    }
}

// ---------------------------------------------------------------- merge

std::optional<QList<int>> ParseIdList(const QString &list)
{
    // The pattern settles the shape before any conversion: spaces around items and a minus sign
    // pass, as in " 7, -12 ", while an empty text, "7," and "7 12" are refused.
    static const QRegularExpression ids(QStringLiteral("^\\s*-?\\d+(\\s*,\\s*-?\\d+)*\\s*$"));
    if (!ids.match(list).hasMatch())
        return std::nullopt;
    QList<int> out;
    for (const QString &item : list.split(QLatin1Char(','))) {
        bool ok = false;
        const int id = item.trimmed().toInt(&ok);
        // Digits alone do not make an int: 3000000000 passes the pattern but overflows here. One
        // such item rejects the whole list, so a merge never runs on only some of the ids it was
        // given.
        if (!ok)
            return std::nullopt;
        // Order and repeats are kept, so "7,7" gives two entries.
        out << id;
    }
    return out;
}

// Writes plain digits and commas without spaces, whatever the spacing of the text that was parsed.
// An empty list gives an empty string, which ParseIdList would refuse.
QString JoinIds(const QList<int> &ids)
{
    QStringList parts;
    for (const int id : ids)
        parts << QString::number(id);
    return parts.join(QLatin1Char(','));
}

// A malformed list returns false before any question is asked. Otherwise the work is left to
// AskMerge, which receives the ids rewritten by JoinIds, the queries for the choice and the rows,
// and MergeActors as the step specific to rights holders.
bool AskMergeActors(const QString &list)
{
    const std::optional<QList<int>> ids = ParseIdList(list);
    if (!ids)
        return false;
    // Wraps the same shared connection on which MergeActors opens its own query. That is what
    // places the statements of MergeActors inside the merge's transaction.
    kest::PgMergeDatabase connection(*kest::core::DM->PgConnection1);
    // In these queries &list stands for all the chosen ids, the kept one included. The conditions
    // on :keep in the last two are therefore essential: without the one in the DELETE, the kept
    // holder would be removed along with the others.
    const bool merged = kest::AskMerge(
        connection, daText("Caption_Merge", "Fusion d'acteurs"),
        daText("Ask_Keep", "Veuillez sélectionner l'acteur que vous souhaitez conserver."), JoinIds(*ids),
        QStringLiteral("SELECT idad AS id, nom AS name FROM ad WHERE idad in (&list)"),
        QStringLiteral("SELECT * FROM ad WHERE idad=:id"), QStringLiteral("SELECT * FROM ad WHERE idad=:keep"),
        QStringLiteral("SELECT * FROM ad WHERE idad IN (&list) AND idad<>:keep"),
        QStringLiteral("DELETE FROM ad WHERE idad IN (&list) AND idad<>:keep"), &MergeActors);
    // The shared lookup would otherwise still hold the merged holders, whose rows are gone. When
    // nothing was merged it is still right and is not reloaded.
    if (merged)
        kest::core::DM->RefreshLookupAD();
    return merged;
}

// Runs in three stages: check the ids, refuse if a holder to be merged has invoices, then execute
// the statements in order. It deletes no row of ad itself; that is left to the DELETE given to
// AskMerge, and the references have to be moved before it.
void MergeActors(int keep, const QString &list)
{
    const std::optional<QList<int>> ids = ParseIdList(list);
    // The kept id must be in the list because the statements look for its rows through the list as
    // well. With 7 kept and only 12 listed, a directory link of 7 would not be ranked against the
    // same link of 12, and both would remain after the move.
    if (!ids || !ids->contains(keep))
        throw kest::core::SqlHelperError(QStringLiteral("MergeActors: not a list of ids holding the kept one"));
    // This text is inserted into the SQL as a macro and not bound as a value, so it is rebuilt
    // from the parsed integers instead of reusing the caller's string.
    const QString all = JoinIds(*ids);
    kest::db::PgQuery q(kest::core::DM->PgConnection1);

    // Invoices keep their client: a merged rights holder who is one stops the merge
    // before anything changes, with a message that says why.
    q.setSql(QStringLiteral("SELECT DISTINCT a.nom FROM bmdocs d JOIN ad a ON a.idad=d.idad"
                            " WHERE d.idad IN (&AList) AND d.idad<>:keep ORDER BY a.nom"));
    q.setMacro(QStringLiteral("AList"), all);
    q.bind(QStringLiteral("keep"), keep);
    q.open();
    // Holds the names of the merged holders that have invoices, each name once and sorted by the
    // query. Invoices of the kept holder do not count, as the query leaves out :keep.
    QStringList invoiced;
    for (q.first(); !q.eof(); q.next())
        invoiced << q.field(0).asString();
    q.close();
    // Only a SELECT has run so far, so refusing here leaves the references untouched. All the
    // names go into one message, which spares the user a new attempt for each of them.
    if (!invoiced.isEmpty())
        throw kest::core::SqlHelperError(Fmt(
            daText("Err_MergeInvoiced", "Fusion impossible : des factures sont établies au nom de %s. "
                                        "Un client facturé ne peut pas être fusionné dans un autre acteur."),
            invoiced.join(QStringLiteral(", "))));

    // Where a reference may hold a merged rights holder on either side (memberships,
    // heirs, agreement publishers), the rows that would repeat another once re-pointed
    // are folded into the one that stays (the kept holder's own row first), and a row
    // that would point the kept holder at itself is dropped.
    const char *const statements[] = {
        "UPDATE codesad SET idad=:keep, ismain=FALSE WHERE idad IN (&AList)",
        "UPDATE soldes SET idad=:keep WHERE idad IN (&AList)",
        "UPDATE copyrightad SET idad=:keep WHERE idad IN (&AList)",
        "UPDATE creditsex SET idad=:keep WHERE idad IN (&AList)",
        "UPDATE reglements SET idad=:keep WHERE idad IN (&AList)",
        "UPDATE royaltiesad SET idad=:keep WHERE idad IN (&AList)",
        "UPDATE payments SET idad=:keep WHERE idad IN (&AList)",
        // Memberships: self-memberships, then repeats, then both sides re-pointed.
        "DELETE FROM groupesadlink WHERE idadgroupe IN (&AList) AND idadmembre IN (&AList)",
        "WITH m AS (SELECT id_groupesadlink AS id,"
        " CASE WHEN idadgroupe IN (&AList) THEN :keep ELSE idadgroupe END AS g,"
        " CASE WHEN idadmembre IN (&AList) THEN :keep ELSE idadmembre END AS mb,"
        " (idadgroupe IN (&AList) AND idadgroupe<>:keep) OR (idadmembre IN (&AList) AND idadmembre<>:keep) AS moved"
        " FROM groupesadlink WHERE idadgroupe IN (&AList) OR idadmembre IN (&AList)),"
        " r AS (SELECT id, ROW_NUMBER() OVER (PARTITION BY g, mb ORDER BY moved, id) AS rn FROM m"
        " WHERE g IS NOT NULL AND mb IS NOT NULL)"
        " DELETE FROM groupesadlink WHERE id_groupesadlink IN (SELECT id FROM r WHERE rn>1)",
        "UPDATE groupesadlink SET idadgroupe=:keep WHERE idadgroupe IN (&AList)",
        "UPDATE agreementsactors SET idactor=:keep WHERE idactor IN (&AList)",
        // Directory links: one link per entry; the kept holder's own link stays and is
        // its main one when either link was, unless another of its links already is.
        "WITH r AS (SELECT idlienacteurannuaire AS id, idacteur=:keep AS own,"
        " ROW_NUMBER() OVER (PARTITION BY idannuaire ORDER BY idacteur<>:keep, idlienacteurannuaire) AS rn,"
        " BOOL_OR(COALESCE(ismain, FALSE)) OVER (PARTITION BY idannuaire) AS anymain"
        " FROM liensacteursannuaire WHERE idacteur IN (&AList))"
        " UPDATE liensacteursannuaire l SET ismain=TRUE FROM r WHERE r.id=l.idlienacteurannuaire AND r.rn=1"
        " AND r.own AND r.anymain AND NOT COALESCE(l.ismain, FALSE) AND NOT EXISTS (SELECT 1 FROM"
        " liensacteursannuaire o WHERE o.idacteur=:keep AND o.ismain AND o.idlienacteurannuaire<>l.idlienacteurannuaire)",
        "WITH r AS (SELECT idlienacteurannuaire AS id, ROW_NUMBER() OVER (PARTITION BY idannuaire"
        " ORDER BY idacteur<>:keep, idlienacteurannuaire) AS rn FROM liensacteursannuaire WHERE idacteur IN (&AList))"
        " DELETE FROM liensacteursannuaire WHERE idlienacteurannuaire IN (SELECT id FROM r WHERE rn>1)",
        "UPDATE liensacteursannuaire SET idacteur=:keep, ismain=FALSE WHERE idacteur IN (&AList) AND idacteur<>:keep",
        "UPDATE groupesadlink SET idadmembre=:keep WHERE idadmembre IN (&AList)",
        // Heirs: a link between two merged holders goes; two links of one pair become
        // one holding both shares.
        "DELETE FROM deceasedadlinks WHERE idadalive IN (&AList) AND idaddeceased IN (&AList)",
        "WITH m AS (SELECT iddeceasedlink AS id, share,"
        " CASE WHEN idadalive IN (&AList) THEN :keep ELSE idadalive END AS alive,"
        " CASE WHEN idaddeceased IN (&AList) THEN :keep ELSE idaddeceased END AS dead,"
        " (idadalive IN (&AList) AND idadalive<>:keep) OR (idaddeceased IN (&AList) AND idaddeceased<>:keep) AS moved"
        " FROM deceasedadlinks WHERE idadalive IN (&AList) OR idaddeceased IN (&AList)),"
        " r AS (SELECT id, ROW_NUMBER() OVER (PARTITION BY alive, dead ORDER BY moved, id) AS rn,"
        " SUM(share) OVER (PARTITION BY alive, dead) AS total, COUNT(*) OVER (PARTITION BY alive, dead) AS n"
        " FROM m WHERE alive IS NOT NULL AND dead IS NOT NULL)"
        " UPDATE deceasedadlinks d SET share=r.total FROM r WHERE r.id=d.iddeceasedlink AND r.rn=1 AND r.n>1",
        "WITH m AS (SELECT iddeceasedlink AS id,"
        " CASE WHEN idadalive IN (&AList) THEN :keep ELSE idadalive END AS alive,"
        " CASE WHEN idaddeceased IN (&AList) THEN :keep ELSE idaddeceased END AS dead,"
        " (idadalive IN (&AList) AND idadalive<>:keep) OR (idaddeceased IN (&AList) AND idaddeceased<>:keep) AS moved"
        " FROM deceasedadlinks WHERE idadalive IN (&AList) OR idaddeceased IN (&AList)),"
        " r AS (SELECT id, ROW_NUMBER() OVER (PARTITION BY alive, dead ORDER BY moved, id) AS rn FROM m"
        " WHERE alive IS NOT NULL AND dead IS NOT NULL)"
        " DELETE FROM deceasedadlinks WHERE iddeceasedlink IN (SELECT id FROM r WHERE rn>1)",
        "UPDATE deceasedadlinks SET idadalive=:keep WHERE idadalive IN (&AList)",
        "UPDATE deceasedadlinks SET idaddeceased=:keep WHERE idaddeceased IN (&AList)",
        // Publishers of agreements: one row per agreement and publisher.
        "WITH r AS (SELECT idagreementpublisher AS id, ROW_NUMBER() OVER (PARTITION BY idagreement"
        " ORDER BY idactor<>:keep, idagreementpublisher) AS rn FROM agreementpublishers WHERE idactor IN (&AList))"
        " DELETE FROM agreementpublishers WHERE idagreementpublisher IN (SELECT id FROM r WHERE rn>1)",
        "UPDATE agreementpublishers SET idactor=:keep WHERE idactor IN (&AList)",
        // Payees and templates: the merged rows themselves lose theirs, so that the kept
        // row never takes one pointing at itself when its empty columns are completed.
        "UPDATE ad SET idadapayer=CASE WHEN idad IN (&AList) THEN NULL ELSE :keep END WHERE idadapayer IN (&AList)",
        "UPDATE ad SET idactor_template=CASE WHEN idad IN (&AList) THEN NULL ELSE :keep END"
        " WHERE idactor_template IN (&AList)",
        "UPDATE annuaire SET idad=:keep WHERE idad IN (&AList)",
        "UPDATE thirdparty SET catexp_quenz_idactor=:keep WHERE catexp_quenz_idactor IN (&AList)",
        "UPDATE thirdparty SET catexpreplacelastadmwithidad=:keep WHERE catexpreplacelastadmwithidad IN (&AList)",
        "UPDATE societes SET idactorsolorealm=:keep WHERE idactorsolorealm IN (&AList)",
    };
    // The order of the list matters: rows that would repeat are folded before the update that
    // makes them equal. Say 7 is kept, 12 is merged, and heir 30 has a share of 25 from each. Both
    // links map to the pair 30 and 7; the one already on 7 has moved false, ranks first and takes
    // the total of 50, and the next statement deletes the other. Deleting first would lose 25.
    // Both statements must keep the same ranking, or the row deleted could be the one holding the
    // sum.
    for (const char *sql : statements) {
        // For payees, the CASE separates listed holders from outsiders. With 7 kept and 12 merged,
        // holder 50 who pays through 12 now pays through 7, while 12 paying through 7, or 7
        // through 12, is set to NULL and no holder ends up as its own payee.
        q.setSql(QString::fromLatin1(sql));
        // The list includes the kept id, so a plain update such as the one on soldes also rewrites
        // the kept holder's rows, with the value they already have. Statements that must spare
        // those rows say so with a condition on :keep, as the update of directory links does to
        // preserve their main flag.
        q.setMacro(QStringLiteral("AList"), all);
        // Some statements, such as the removal of memberships between two listed holders, use only
        // the list and have no :keep. The parameter is bound only where the text names it, so a
        // new statement may do without it.
        if (q.paramNames().contains(QStringLiteral("keep"), Qt::CaseInsensitive))
            q.bind(QStringLiteral("keep"), keep);
        // A server error throws and ends the loop, leaving the later statements unexecuted.
        // Nothing here opens, commits or rolls back a transaction, so undoing the earlier
        // statements depends on the one the caller holds.
        q.execSql();
    }
}

} // namespace kest::listviews
