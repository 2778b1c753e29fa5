/*
 * Supplies the columns of the lists of works (table oeu) and turns the column names of a template
 * into PostgreSQL. BuildWorksTable pairs field names with caption keys and declares the French
 * captions on its first call; AddFieldCallback later receives a field name, rewrites it as a
 * select expression and hands the list frame the joins and WITH queries that expression reads. Two
 * pairs of fields share their SQL pieces, so file-level guards remember which frame and which
 * build already received them, and Reset clears these guards. Apart from the lists,
 * CreateContractForWorks makes a contract from a work by copying the work's royalty lines to it in
 * one transaction.
 */
#include "listviews/dbWorks.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

namespace kest::listviews {

namespace {

// The pieces added once per statement: the flag, and the statement it was set for.
// Reset clears them; a new statement of the frame (its own search button rebuilds
// without the host's Reset) makes them stale too, so the pieces are never missing.
struct OncePerStatement {
    // False in a fresh or reset guard, so isAdded answers false before the frame or its serial is
    // looked at.
    bool added = false;
    // Kept only to be compared with the frame passed in; the guard does not call through this
    // pointer.
    const TfrmSmartList *frame = nullptr;
    // BuildSerial of the frame when the pieces were added. It means something only together with
    // the frame, since two frames may carry the same number.
    int build = 0;

    // True only if the flag, the frame and the build number all match. If a frame's pieces were
    // added at serial 7, a second field of the same build finds 7 and skips them; once the serial
    // is 8 the guard no longer matches and they are added again.
    bool isAdded(const TfrmSmartList *f) const
    {
        return added && frame == f && build == f->BuildSerial();
    }
    // Call this right after adding the pieces. The guard has one slot, so it replaces whatever
    // frame and build were recorded before.
    void set(const TfrmSmartList *f)
    {
        added = true;
        frame = f;
        build = f->BuildSerial();
    }
};

// Shared by cwrackok and cwracknotok, which read two columns of the same WITH query.
OncePerStatement g_cwrAckAdded;
// Shared by hrfexport_dateexport and hrfexport_observations, which read two columns of the same
// join. It is separate from the other guard because a list may ask for either pair without the
// other.
OncePerStatement g_hrfExportAdded;

/// French captions of the catalogue's keys; the translation tables give the others.
const QHash<QString, QString> &captionTexts()
{
    // Built on the first call and then kept for the life of the program, which makes the returned
    // reference lasting. Keys follow the spelling that shortKey and longKey produce, mixed case
    // included. "nomtiers" is not in kFields: it is the alias under which AddFieldCallback selects
    // idthirdparty.
    static const QHash<QString, QString> texts = {
        {QStringLiteral("iswc_short"), QStringLiteral("ISWC")},
        {QStringLiteral("iswc_long"), QStringLiteral("Code ISWC")},
        {QStringLiteral("soustitre_short"), QStringLiteral("Sous-titre")},
        {QStringLiteral("soustitre_long"), QStringLiteral("Sous-titre")},
        {QStringLiteral("cotage_short"), QStringLiteral("Cotage")},
        {QStringLiteral("cotage_long"), QStringLiteral("N° de cotage")},
        {QStringLiteral("cotageinteger_short"), QStringLiteral("Cotage (n°)")},
        {QStringLiteral("cotageinteger_long"), QStringLiteral("N° de cotage (chiffres seuls)")},
        {QStringLiteral("datedepotsacem_short"), QStringLiteral("Dépôt")},
        {QStringLiteral("datedepotsacem_long"), QStringLiteral("Date de dépôt SACEM")},
        {QStringLiteral("datecontrat_short"), QStringLiteral("Contrat")},
        {QStringLiteral("datecontrat_long"), QStringLiteral("Date du contrat")},
        {QStringLiteral("observations_short"), QStringLiteral("Notes")},
        {QStringLiteral("observations_long"), QStringLiteral("Observations")},
        {QStringLiteral("soustitre3_short"), QStringLiteral("Sous-titre 3")},
        {QStringLiteral("soustitre3_long"), QStringLiteral("Troisième sous-titre")},
        {QStringLiteral("donotexport_short"), QStringLiteral("Ne pas exporter")},
        {QStringLiteral("donotexport_long"), QStringLiteral("Ne pas exporter")},
        {QStringLiteral("performernames_short"), QStringLiteral("Interprètes")},
        {QStringLiteral("performernames_long"), QStringLiteral("Interprètes du copyright")},
        {QStringLiteral("publishernames_short"), QStringLiteral("Éditeurs")},
        {QStringLiteral("publishernames_long"), QStringLiteral("Éditeurs du copyright")},
        {QStringLiteral("actorsnamesinfosrepart_short"), QStringLiteral("Ayants droit (répartition)")},
        {QStringLiteral("actorsnamesinfosrepart_long"), QStringLiteral("Ayants droit des informations de répartition")},
        {QStringLiteral("haslyrics_short"), QStringLiteral("Paroles")},
        {QStringLiteral("haslyrics_long"), QStringLiteral("A des paroles")},
        {QStringLiteral("hasisrc_short"), QStringLiteral("ISRC")},
        {QStringLiteral("hasisrc_long"), QStringLiteral("A un code ISRC")},
        {QStringLiteral("hasrights_short"), QStringLiteral("Droits")},
        {QStringLiteral("hasrights_long"), QStringLiteral("A des droits")},
        {QStringLiteral("IsMusicLibrary_short"), QStringLiteral("Illustration")},
        {QStringLiteral("IsMusicLibrary_Long"), QStringLiteral("Musique d'illustration")},
        {QStringLiteral("cwrackok_short"), QStringLiteral("CWR acceptée")},
        {QStringLiteral("cwrackok_Long"), QStringLiteral("CWR acceptée par")},
        {QStringLiteral("cwracknotok_short"), QStringLiteral("CWR refusée")},
        {QStringLiteral("cwracknotok_Long"), QStringLiteral("CWR refusée par")},
        {QStringLiteral("cwrexports_short"), QStringLiteral("Exports CWR")},
        {QStringLiteral("cwrexports_Long"), QStringLiteral("Exportée en CWR vers")},
        {QStringLiteral("partageDEcommePhono_short"), QStringLiteral("DEP comme PHONO")},
        {QStringLiteral("partageDEcommePhono_long"), QStringLiteral("Partage DEP comme PHONO")},
        {QStringLiteral("bltvr_short"), QStringLiteral("BLTVR")},
        {QStringLiteral("bltvr_long"), QStringLiteral("Code BLTVR")},
        {QStringLiteral("workstatus_short"), QStringLiteral("Statut")},
        {QStringLiteral("workstatus_long"), QStringLiteral("Statut de l'œuvre")},
        {QStringLiteral("nomtiers_short"), QStringLiteral("Tiers")},
        {QStringLiteral("nomtiers_long"), QStringLiteral("Nom du tiers")},
        // Columns of oeu outside the catalogue: a stored template may still name them,
        // and its columns then read these captions.
        {QStringLiteral("benefcontrat_short"), QStringLiteral("Bénéf. contrat")},
        {QStringLiteral("benefcontrat_long"), QStringLiteral("Bénéficiaire du contrat")},
        {QStringLiteral("compte_short"), QStringLiteral("Compte")},
        {QStringLiteral("compte_long"), QStringLiteral("Compte")},
        {QStringLiteral("contratarrangeur_short"), QStringLiteral("Contrat arrangeur")},
        {QStringLiteral("contratarrangeur_long"), QStringLiteral("Contrat d'arrangeur")},
        {QStringLiteral("contratarrangeurdetail_short"), QStringLiteral("Destination arrangement")},
        {QStringLiteral("contratarrangeurdetail_long"), QStringLiteral("Destination de l'arrangement")},
        {QStringLiteral("contratcoedlicences_short"), QStringLiteral("Coédition licences")},
        {QStringLiteral("contratcoedlicences_long"), QStringLiteral("Contrat de coédition (licences)")},
        {QStringLiteral("contratcoedsoused_short"), QStringLiteral("Coédition sous-édition")},
        {QStringLiteral("contratcoedsoused_long"), QStringLiteral("Contrat de coédition (sous-édition)")},
        {QStringLiteral("contratcondpart1_short"), QStringLiteral("Conditions 1")},
        {QStringLiteral("contratcondpart1_long"), QStringLiteral("Conditions particulières 1")},
        {QStringLiteral("contratcondpart2_short"), QStringLiteral("Conditions 2")},
        {QStringLiteral("contratcondpart2_long"), QStringLiteral("Conditions particulières 2")},
        {QStringLiteral("contratcondpartmemo_short"), QStringLiteral("Conditions (notes)")},
        {QStringLiteral("contratcondpartmemo_long"), QStringLiteral("Conditions particulières (notes)")},
        {QStringLiteral("contratdroitsetranger_short"), QStringLiteral("Droits étranger")},
        {QStringLiteral("contratdroitsetranger_long"), QStringLiteral("Droits étranger du contrat")},
        {QStringLiteral("contratfragmentation_short"), QStringLiteral("Fragmentation")},
        {QStringLiteral("contratfragmentation_long"), QStringLiteral("Fragmentation (contrat)")},
        {QStringLiteral("datefincontrat_short"), QStringLiteral("Fin de contrat")},
        {QStringLiteral("datefincontrat_long"), QStringLiteral("Date de fin du contrat")},
        {QStringLiteral("depotsacem_short"), QStringLiteral("Commentaire dépôt")},
        {QStringLiteral("depotsacem_long"), QStringLiteral("Commentaire dépôt")},
        {QStringLiteral("domainepublic_short"), QStringLiteral("Domaine public")},
        {QStringLiteral("domainepublic_long"), QStringLiteral("Domaine public")},
        {QStringLiteral("duree_short"), QStringLiteral("Durée")},
        {QStringLiteral("duree_long"), QStringLiteral("Durée")},
        {QStringLiteral("genre_short"), QStringLiteral("Genre")},
        {QStringLiteral("genre_long"), QStringLiteral("Genre")},
        {QStringLiteral("genreinstru_short"), QStringLiteral("Genre instru.")},
        {QStringLiteral("genreinstru_long"), QStringLiteral("Genre instrumental")},
        {QStringLiteral("idcontrat_short"), QStringLiteral("Contrat")},
        {QStringLiteral("idcontrat_long"), QStringLiteral("N° de contrat")},
        {QStringLiteral("infosdecl1_short"), QStringLiteral("Infos décl. 1")},
        {QStringLiteral("infosdecl1_long"), QStringLiteral("Infos déclaration 1")},
        {QStringLiteral("infosdecl2_short"), QStringLiteral("Infos décl. 2")},
        {QStringLiteral("infosdecl2_long"), QStringLiteral("Infos déclaration 2")},
        {QStringLiteral("lyrics_short"), QStringLiteral("Lyrics")},
        {QStringLiteral("lyrics_long"), QStringLiteral("Lyrics / paroles")},
        {QStringLiteral("natsacem_short"), QStringLiteral("Nationalité")},
        {QStringLiteral("natsacem_long"), QStringLiteral("Nationalité SACEM")},
        {QStringLiteral("nomauteurs_short"), QStringLiteral("Auteurs")},
        {QStringLiteral("nomauteurs_long"), QStringLiteral("Nom des auteurs")},
        {QStringLiteral("notes_soused_short"), QStringLiteral("Notes s/s éditeurs")},
        {QStringLiteral("notes_soused_long"), QStringLiteral("Notes s/s éditeurs")},
        {QStringLiteral("notesdecompte_short"), QStringLiteral("Notes décomptes")},
        {QStringLiteral("notesdecompte_long"), QStringLiteral("Notes décomptes")},
        {QStringLiteral("reprole1_short"), QStringLiteral("Rôle 1")},
        {QStringLiteral("reprole1_long"), QStringLiteral("Rôle 1 (répartition SACEM)")},
        {QStringLiteral("repnom1_short"), QStringLiteral("Nom 1")},
        {QStringLiteral("repnom1_long"), QStringLiteral("Nom 1 (répartition SACEM)")},
        {QStringLiteral("repipi1_short"), QStringLiteral("IPI 1")},
        {QStringLiteral("repipi1_long"), QStringLiteral("Code IPI 1 (répartition SACEM)")},
        {QStringLiteral("reprole2_short"), QStringLiteral("Rôle 2")},
        {QStringLiteral("reprole2_long"), QStringLiteral("Rôle 2 (répartition SACEM)")},
        {QStringLiteral("repnom2_short"), QStringLiteral("Nom 2")},
        {QStringLiteral("repnom2_long"), QStringLiteral("Nom 2 (répartition SACEM)")},
        {QStringLiteral("repipi2_short"), QStringLiteral("IPI 2")},
        {QStringLiteral("repipi2_long"), QStringLiteral("Code IPI 2 (répartition SACEM)")},
        {QStringLiteral("reprole3_short"), QStringLiteral("Rôle 3")},
        {QStringLiteral("reprole3_long"), QStringLiteral("Rôle 3 (répartition SACEM)")},
        {QStringLiteral("repnom3_short"), QStringLiteral("Nom 3")},
        {QStringLiteral("repnom3_long"), QStringLiteral("Nom 3 (répartition SACEM)")},
        {QStringLiteral("repipi3_short"), QStringLiteral("IPI 3")},
        {QStringLiteral("repipi3_long"), QStringLiteral("Code IPI 3 (répartition SACEM)")},
        {QStringLiteral("reversexcept_short"), QStringLiteral("Reversement except.")},
        {QStringLiteral("reversexcept_long"), QStringLiteral("Reversement exceptionnel")},
        {QStringLiteral("tags_short"), QStringLiteral("Tags")},
        {QStringLiteral("tags_long"), QStringLiteral("Tags")},
    };
    return texts;
}

// Fields whose value is the column of oeu of the same name.
const char *const kFields[] = {
    "idoeu", "titrelong", "favcode", "codecocv", "iswc", "soustitre", "cotage", "cotageinteger",
    "interprete", "datedepotsacem", "datecontrat", "idsociete", "observations",
    "contrattiredufilm", "idimport", "soustitre3", "donotexport", "idthirdparty", "created",
    "actorsnames", "authorsnames", "performernames", "publishernames", "companyname",
    "actorsnamesinfosrepart", "fromalbum", "haslyrics", "hasisrc", "hasrights", "ismusiclibrary",
    "cwrackok", "cwracknotok", "cwrexports", "partagedepcommephono", "bltvr", "workstatus",
};

// Ignores case because a field name may reach the callback in another spelling than the lower case
// of kFields: "CwrAckOk" and "cwrackok" take the same branch.
bool is(const QString &name, const char *what)
{
    return name.compare(QLatin1String(what), Qt::CaseInsensitive) == 0;
}

/// The caption keys spelled otherwise than "<field>_short" / "<field>_long".
struct KeySpelling {
    // Must be written in lower case as in kFields, because shortKey and longKey compare it
    // exactly, case included.
    const char *field;
    // Must equal the matching key in captionTexts, as must the long one; change both places
    // together.
    const char *shortKey;
    const char *longKey;
};
const KeySpelling kKeySpellings[] = {
    {"ismusiclibrary", "IsMusicLibrary_short", "IsMusicLibrary_Long"},
    {"cwrackok", "cwrackok_short", "cwrackok_Long"},
    {"cwracknotok", "cwracknotok_short", "cwracknotok_Long"},
    {"cwrexports", "cwrexports_short", "cwrexports_Long"},
    {"partagedepcommephono", "partageDEcommePhono_short", "partageDEcommePhono_long"},
};

// Looks for an irregular spelling first and otherwise appends the suffix: "iswc" gives
// "iswc_short", while "ismusiclibrary" gives "IsMusicLibrary_short".
QString shortKey(const QString &field)
{
    for (const KeySpelling &k : kKeySpellings)
        if (field == QLatin1String(k.field))
            return QLatin1String(k.shortKey);
    return field + QStringLiteral("_short");
}

// Works like shortKey, but the irregular suffix is not uniform: "cwrackok" gives "cwrackok_Long"
// and "partagedepcommephono" gives "partageDEcommePhono_long".
QString longKey(const QString &field)
{
    for (const KeySpelling &k : kKeySpellings)
        if (field == QLatin1String(k.field))
            return QLatin1String(k.longKey);
    return field + QStringLiteral("_long");
}

} // namespace

// Each call builds a separate table that the caller owns, with the fields in the order of kFields.
// The captions are declared only once, before the first table is filled.
std::unique_ptr<TSLTable> BuildWorksTable()
{
    // The initialiser of a function-local static runs once, even if several threads make the first
    // call, so later tables do not declare the captions again.
    static const bool declared = [] {
        DeclareCaptionTexts(WorksResourcePrefix(), captionTexts());
        return true;
    }();
    // The variable exists only for the side effect of its initialiser; its value is not read.
    Q_UNUSED(declared);
    auto table = TSLTable::Create();
    // Being listed here does not make a field a plain column: several names, such as hasisrc or
    // companyname, get their value from an expression in AddFieldCallback. A computed field added
    // here needs a branch there, or it is read as a column of oeu.
    for (const char *name : kFields) {
        const QString f = QString::fromLatin1(name);
        // Only idoeu names a companion field, "idoeu_islost". That name is not in kFields, but
        // AddFieldCallback has a branch that computes it from workstatus.
        if (f == QLatin1String("idoeu"))
            table->Add(TSLField::createFull(f, QStringLiteral("str"), QStringLiteral("idoeu_short"),
                                            QStringLiteral("idoeu_long"), QStringLiteral("idoeu_islost"),
                                            {}, {}, {}, {}, true, false, true, false, {}));
        else
            table->Add(TSLField::create(f, shortKey(f), longKey(f), false));
    }
    return table;
}

// Puts both guards back to their initial state, so the next field of either pair adds its SQL
// pieces again whatever frame asks.
void TSmartListHelper_Works::Reset()
{
    g_cwrAckAdded = {};
    g_hrfExportAdded = {};
}

// fieldname goes in as a name and comes out as SQL for the outer select, where o is the alias of
// oeu. The first matching branch wins. Most WITH queries join myselect, which has to exist in the
// statement and supply idoeu, so that they aggregate only the works it holds. The joins are LEFT
// joins on one row per work or on a looked-up record, so a work with no match stays in the list.
void TSmartListHelper_Works::AddFieldCallback(TfrmSmartList *Sender, QString &fieldname)
{
    // The copy is needed because branches overwrite fieldname and then still test or append the
    // original name.
    const QString f = fieldname;
    if (is(f, "idoeu") || is(f, "idoegroupe"))
        return; // qualified by the list's own alias
    // The value lives in column cocv; the alias gives the result the field's own name back.
    if (is(f, "favcode")) {
        fieldname = QStringLiteral("o.cocv AS favcode");
    } else if (is(f, "cotageinteger")) {
        // The 'g' flag removes every non-digit, not just the first: 'A-12/3' becomes '123', then
        // 123. A cotage without digits becomes '', which NULLIF turns into NULL; casting '' to
        // INTEGER would make the whole statement fail.
        fieldname = QStringLiteral(
            "NULLIF(REGEXP_REPLACE(o.cotage,'[^0-9]','','g'),'')::INTEGER AS cotageinteger");
    } else if (is(f, "idthirdparty")) {
        // The result column is called nomtiers, not idthirdparty, because it holds the name and
        // not the number. Captions exist under that alias, so renaming it means renaming their
        // keys too.
        fieldname = QStringLiteral("tp.nom AS nomtiers");
        Sender->AddJoin(QStringLiteral("LEFT JOIN thirdparty tp ON tp.idthirdparty=o.idthirdparty"), false);
    } else if (is(f, "actorsnames")) {
        fieldname = QStringLiteral("na.aggname AS actorsnames");
        Sender->AddWith(QStringLiteral(
            "nomsad2 AS (SELECT o.idoeu, STRING_AGG(DISTINCT a.shortname, ', ' ORDER BY a.shortname)"
            "::VARCHAR(200) AS aggname FROM oeu o JOIN myselect ms ON ms.idoeu=o.idoeu"
            " JOIN copyrightad ca ON ca.idoeu=o.idoeu LEFT JOIN ad a ON a.idad=ca.idad"
            " GROUP BY o.idoeu)"));
        Sender->AddJoin(QStringLiteral("LEFT JOIN nomsad2 na ON na.idoeu=o.idoeu"), false);
    } else if (is(f, "authorsnames")) {
        // Built like actorsnames but limited to five roles. It has its own query name and alias
        // (na2), so a list can show both columns in one statement.
        fieldname = QStringLiteral("na2.names AS authorsnames");
        Sender->AddWith(QStringLiteral(
            "authorsnames2 AS (SELECT o.idoeu, STRING_AGG(DISTINCT a.shortname, ', ' ORDER BY a.shortname)"
            "::VARCHAR(200) AS names FROM oeu o JOIN myselect ms ON ms.idoeu=o.idoeu"
            " JOIN copyrightad ca ON ca.idoeu=o.idoeu LEFT JOIN ad a ON a.idad=ca.idad"
            " WHERE ca.role IN ('A','C','CA','AD','AR') GROUP BY o.idoeu)"));
        Sender->AddJoin(QStringLiteral("LEFT JOIN authorsnames2 na2 ON na2.idoeu=o.idoeu"), false);
    } else if (is(f, "performernames")) {
        fieldname = QStringLiteral("withperformernames.performernames");
        Sender->AddWith(QStringLiteral(
            "withperformernames AS (SELECT ca.idoeu, STRING_AGG(DISTINCT a.nom, ', ' ORDER BY a.nom)"
            " AS performernames FROM copyrightad ca JOIN ad a ON a.idad=ca.idad"
            " WHERE ca.role='I' GROUP BY ca.idoeu)"));
        Sender->AddJoin(QStringLiteral(
            "LEFT JOIN withperformernames ON withperformernames.idoeu=o.idoeu"), false);
    } else if (is(f, "publishernames")) {
        // Same full names as for performers, for roles 'E' and 'CE'. Someone holding both roles on
        // a work is named once.
        fieldname = QStringLiteral("withpublishernames.publishernames");
        Sender->AddWith(QStringLiteral(
            "withpublishernames AS (SELECT ca.idoeu, STRING_AGG(DISTINCT a.nom, ', ' ORDER BY a.nom)"
            " AS publishernames FROM copyrightad ca JOIN myselect ms ON ms.idoeu=ca.idoeu"
            " JOIN ad a ON a.idad=ca.idad WHERE ca.role IN ('E','CE') GROUP BY ca.idoeu)"));
        Sender->AddJoin(QStringLiteral(
            "LEFT JOIN withpublishernames ON withpublishernames.idoeu=o.idoeu"), false);
    } else if (is(f, "companyname")) {
        fieldname = QStringLiteral("s.nom AS companyname");
        Sender->AddJoin(QStringLiteral("LEFT JOIN societes s ON s.idsociete=o.idsociete"), false);
    } else if (is(f, "actorsnamesinfosrepart")) {
        // In SQL ' / '||NULL is NULL, so COALESCE drops the separator together with a missing
        // name: 'A', NULL, 'C' gives 'A / C'. Without the COALESCE calls a single NULL would make
        // the whole value NULL.
        fieldname = QStringLiteral(
            "COALESCE(TRIM(o.repnom1),'')||COALESCE(' / '||TRIM(o.repnom2),'')"
            "||COALESCE(' / '||TRIM(o.repnom3),'') AS actorsnamesinfosrepart");
    } else if (is(f, "haslyrics")) {
        // NULL, an empty text and a text of spaces only all give false, because TRIM and NULLIF
        // reduce them to NULL first.
        fieldname = QStringLiteral("NULLIF(TRIM(o.lyrics),'') IS NOT NULL AS haslyrics");
    } else if (is(f, "hasisrc")) {
        // The test on the joined key gives true or false, never NULL. DISTINCT matters here: a
        // work with three ISRC codes would otherwise match three rows and appear three times in
        // the list.
        fieldname = QStringLiteral("hisrc.idoeu IS NOT NULL AS hasisrc");
        Sender->AddWith(QStringLiteral(
            "withhasisrc AS (SELECT DISTINCT c.idoeu FROM codesoeuvres c"
            " JOIN myselect ms ON ms.idoeu=c.idoeu WHERE c.codetype='ISRC')"));
        Sender->AddJoin(QStringLiteral("LEFT JOIN withhasisrc hisrc ON hisrc.idoeu=o.idoeu"), false);
    } else if (is(f, "hasrights")) {
        // EXISTS stops at the first rights line and adds no rows, so a work with many lines still
        // comes out once.
        fieldname = QStringLiteral("hrights.idoeu IS NOT NULL AS hasrights");
        Sender->AddWith(QStringLiteral(
            "withhasrights AS (SELECT ms.idoeu FROM myselect ms"
            " WHERE EXISTS (SELECT 1 FROM rights r WHERE r.idoeu=ms.idoeu))"));
        Sender->AddJoin(QStringLiteral("LEFT JOIN withhasrights hrights ON hrights.idoeu=o.idoeu"), false);
    } else if (is(f, "cwrackok") || is(f, "cwracknotok")) {
        // The expression is set outside the guard below because each of the two columns needs its
        // own, while the query behind them is wanted once.
        fieldname = is(f, "cwrackok") ? QStringLiteral("withcwrack.CwrAckOk AS CwrAckOk")
                                      : QStringLiteral("withcwrack.CwrAckNotOk AS CwrAckNotOk");
        // With both columns in a template, the second must not add the queries again: PostgreSQL
        // rejects a statement that defines the same WITH name twice.
        if (!g_cwrAckAdded.isAdded(Sender)) {
            // The code of the latest import that acknowledged the work, per third party.
            Sender->AddWith(QStringLiteral(
                "withcwrack0 AS (SELECT idoeu, idthirdparty, ackcode FROM (SELECT d.idoeu,"
                " d.idthirdparty, d.ackcode, RANK() OVER (PARTITION BY d.idoeu, d.idthirdparty"
                " ORDER BY d.idimport DESC) AS rk FROM importdetails d"
                " JOIN myselect ms ON ms.idoeu=d.idoeu"
                " WHERE COALESCE(d.ackcode,'') NOT IN ('RA','')) ranked WHERE rk=1)"));
            // Must be added after withcwrack0, since in a plain WITH a query can read only those
            // defined before it. For one third party with import 10 'RJ', import 12 'AS' and
            // import 13 'RA', the 'RA' is filtered out before ranking, so 12 ranks first and the
            // name goes to CwrAckOk only. A latest code found in neither list puts the name in
            // neither column.
            Sender->AddWith(QStringLiteral(
                "withcwrack AS (SELECT w.idoeu,"
                " STRING_AGG(DISTINCT tp.nom, ', ' ORDER BY tp.nom)"
                " FILTER (WHERE w.ackcode IN ('AS','AC','NP','DU')) AS CwrAckOk,"
                " STRING_AGG(DISTINCT tp.nom, ', ' ORDER BY tp.nom)"
                " FILTER (WHERE w.ackcode IN ('CO','RJ','RC')) AS CwrAckNotOk"
                " FROM withcwrack0 w JOIN thirdparty tp ON tp.idthirdparty=w.idthirdparty"
                " GROUP BY w.idoeu)"));
            Sender->AddJoin(QStringLiteral("LEFT JOIN withcwrack ON withcwrack.idoeu=o.idoeu"), false);
            g_cwrAckAdded.set(Sender);
        }
    } else if (is(f, "cwrexports")) {
        // Counts only exports whose observations are exactly 'CWR' and whose third party has a row
        // in thirdpartysprd. DISTINCT names a third party once however often the work was exported
        // to it. The separator is a comma without a space, unlike the other name lists.
        fieldname = QStringLiteral("withcwrexports.cwrexports AS cwrexports");
        Sender->AddWith(QStringLiteral(
            "withcwrexports AS (SELECT eo.idoeu, STRING_AGG(DISTINCT tp.nom, ',' ORDER BY tp.nom)"
            " AS cwrexports FROM exports e JOIN exports_oeuvres eo ON eo.idexport=e.idexport"
            " JOIN myselect ms ON ms.idoeu=eo.idoeu"
            " JOIN thirdparty tp ON tp.idthirdparty=e.idthirdparty"
            " WHERE e.observations='CWR'"
            " AND EXISTS (SELECT 1 FROM thirdpartysprd tps WHERE tps.idthirdparty=tp.idthirdparty)"
            " GROUP BY eo.idoeu)"));
        Sender->AddJoin(QStringLiteral("LEFT JOIN withcwrexports ON withcwrexports.idoeu=o.idoeu"), false);
    } else if (is(f, "idoeu_islost")) {
        // Asked for through the companion key of idoeu in BuildWorksTable. A NULL workstatus gives
        // NULL here, not false.
        fieldname = QStringLiteral("o.workstatus = 1 AS idoeu_islost");
    } else if (f == QLatin1String("List_Highlight1")) {
        // True when the work belongs to the group given by the parameter :hl1idgr, which must be
        // bound before the statement runs. The group test sits in the join condition; in a WHERE
        // clause it would remove the works outside the group instead of leaving them unmarked.
        // This name is matched with its exact case.
        fieldname = QStringLiteral("oghl.idgroupe IS NOT NULL AS ") + f;
        Sender->AddJoin(QStringLiteral(
            "LEFT JOIN oegroupes oghl ON o.idoeu=oghl.idoeu AND oghl.idgroupe=:hl1idgr"), false);
    } else if (is(f, "hrfexport_dateexport") || is(f, "hrfexport_observations")) {
        fieldname = is(f, "hrfexport_dateexport") ? QStringLiteral("hrfex.dateexport")
                                                  : QStringLiteral("hrfex.observations");
        // Either field may come first or alone; whichever does adds the join, and the alias hrfex
        // then serves both.
        if (!g_hrfExportAdded.isAdded(Sender)) {
            Sender->AddJoin(QStringLiteral(
                "LEFT JOIN hrfexports hrfex ON hrfex.numexport=o.numexporthrf2"), false);
            g_hrfExportAdded.set(Sender);
        }
    } else {
        // The remaining names are taken as columns of oeu: "iswc" becomes "o.iswc". The prefix
        // avoids ambiguity with joined tables that have a column of the same name. A name that is
        // not a column of oeu makes the database refuse the statement.
        fieldname = QStringLiteral("o.") + f;
    }
}

// Asks for a name, creates the agreement, then copies to it the royaltiesad lines of the work
// idoeu. Returns the new idagreement, or -1 if the user cancels, leaves the name empty or a
// database error occurs; only the last shows a message. A work without royalty lines still gets a
// contract, just an empty one.
int CreateContractForWorks(int idoeu)
{
    using kest::ui::Dialogs;
    // Asked before the transaction starts, so no transaction stays open while the user is typing.
    const std::optional<QString> name = Dialogs::prompt(
        LangText(QStringLiteral("@dbWorks.Caption_CreateContract"), QStringLiteral("Créer un contrat")),
        LangText(QStringLiteral("@dbWorks.Prompt_ContractName"), QStringLiteral("Donnez un nom au contrat")));
    if (!name || name->isEmpty())
        return -1;
    // The data module must already exist, as it is dereferenced without a test.
    kest::db::PgConnection &cnx = *kest::core::DM->PgConnection1;
    try {
        // Covers both inserts: commit is reached only if the copy succeeded too, so a contract is
        // not committed without the lines it should have received.
        kest::db::DbTransaction tx(cnx);
        kest::db::PgQuery q(&cnx);
        // RETURNING makes the insert yield a row with the generated number, which is why it is run
        // with open and not execSql.
        q.setSql(QStringLiteral(
            "INSERT INTO agreements(idtypecontrat,libelle) VALUES (1,:nomcontrat) RETURNING idagreement"));
        q.bind(QStringLiteral("nomcontrat"), *name);
        q.open();
        // Read before the query is closed and given its next text, since the copy below needs the
        // number.
        const int idagreement = q.field(QStringLiteral("idagreement")).asInteger();
        q.close();
        // The hstore operator #= replaces the named fields of a whole row, so the other columns
        // are copied without being listed, including columns added later. The copy needs a new
        // idroyalty or it would repeat its source's. Setting idoeu to NULL and filling idagreement
        // ties it to the contract instead of the work. For a work with three lines, three rows are
        // added and the originals stay as they were. The hstore extension must be installed.
        q.setSql(QStringLiteral(
            "INSERT INTO royaltiesad SELECT (x).* FROM (SELECT r"
            " #= hstore('idroyalty', nextval(pg_get_serial_sequence('royaltiesad','idroyalty'))::TEXT)"
            " #= hstore('created', CURRENT_TIMESTAMP::TEXT)"
            " #= hstore('creator', SESSION_USER::TEXT)"
            " #= hstore('idoeu', NULL::TEXT)"
            " #= hstore('idagreement', :idagreement::TEXT) AS x"
            " FROM royaltiesad r WHERE r.idoeu=:idoeu) sub"));
        q.bind(QStringLiteral("idagreement"), idagreement);
        q.bind(QStringLiteral("idoeu"), idoeu);
        q.execSql();
        tx.commit();
        return idagreement;
    } catch (const kest::db::DbError &e) {
        // Only DbError is handled here; another kind of exception passes on to the caller.
        Dialogs::message(Fmt(LangText(QStringLiteral("@dbWorks.Err_Error"), QStringLiteral("Erreur: %s")),
                             kest::core::ErrorText(e)),
                         Dialogs::Icon::Error);
        return -1;
    }
}

} // namespace kest::listviews
