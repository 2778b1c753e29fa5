/*
 * Builds the queries a royalty statement reads: the holder, the company, the earlier balance, the
 * detail lines, the summaries with their chart figures, the credits, the payments and the net
 * computation. Most of the SQL is put together once in the constructor, and what varies by
 * statement is left to macros and bound parameters. The lines and the summaries share the same
 * amount and currency fragments and rely on the aliases a and dal that AdjoinMacro supplies.
 * PrepareQBM must run before qbm is opened for a statement: it loads the holder first, because
 * that row decides the macros.
 */
#include "statements/Datamodule_Decomptes.h"

#include <QWidget>

#include "core/DataModule.h"
#include "core/Wtool32.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"

namespace kest::statements {

using kest::db::PgQuery;

TDMDecomptes *DMDecomptes = nullptr;

namespace {

// The amounts of one computed share. The rate is the exchange rate of the
// line's currency (the royalty rate is inside selectedqp); h is the heir's part
// (1 outside an heir statement). The royalty base is read the same way in
// every query, so that the lines and the summaries of a statement agree.
const char *const kHeir = "COALESCE(dal.share / 100, 1)";
// The amount due for one line. With selectedqp 50, no pair, no heir, montant 200 and baseredevance
// 80 the product is 0.5 * 1 * 1 * 200 * 80 / 100 = 80; for an heir with a share of 25 it is 20. A
// missing rate or share counts as 1 and a missing base as 100.
const char *const kDue =
    "ARRONDIS4((q.selectedqp / 100) * COALESCE(p.taux, 1) * COALESCE(dal.share / 100, 1) * d.montant"
    " * COALESCE(q.baseredevance, 100) / 100)";
// The amount before the holder's percentage and the heir's part: 200 at base 80 gives 160. Keep
// the outer parentheses: qbmSql writes a function name directly in front of this text, as in
// SUM%2, and they become the call's own.
const char *const kCollectedRaw = "(COALESCE(p.taux, 1) * d.montant * COALESCE(q.baseredevance, 100) / 100)";

// Currency: with one currency every line counts and converts into the
// configured one (at 1 without a pair); with several, only the statement's
// currency counts and nothing converts.
const char *const kLineCurrency =
    "LEFT(CASE WHEN :multidevise::boolean THEN d.devise ELSE :defaultdevise::text END, 4)::varchar(4)";
// With several currencies, a line without a currency is dropped, because comparing NULL gives
// NULL. With one currency the first half is true and the line passes whatever it holds.
const char *const kCurrencyFilter = "(NOT :multidevise::boolean OR upper(d.devise) = upper(:wanteddevise::text))";
// The lines' pair: none at all with several currencies.
const char *const kLinePair =
    "LEFT JOIN parites p ON NOT :multidevise::boolean AND upper(p.code) = upper(d.devise)"
    " AND upper(p.codedest) = upper(:defaultdevise::text)";
// The summaries' pair: with several currencies, a pair from the line's
// currency to itself when one exists.
const char *const kSummaryPair =
    "LEFT JOIN parites p ON upper(p.code) = upper(d.devise)"
    " AND upper(p.codedest) = upper(CASE WHEN :multidevise::boolean THEN d.devise ELSE :defaultdevise::text END)";

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// A statement of no company (a database without one: its list row has none,
// passed here as 0) reads the lines, balances, credits and payments of no
// company, as the computation groups them.
QString qbmSql()
{
    // NULLIF turns 0 into NULL and IS NOT DISTINCT FROM lets NULL equal NULL, so 0 selects the
    // lines without a company; a plain = would find none. The test on selectedqp also drops lines
    // where it is NULL.
    const QString where = QStringLiteral("q.idsoc IS NOT DISTINCT FROM NULLIF(:idsoc::int, 0) AND q.selectedqp <> 0 AND a.idad = :idad AND ") + s(kCurrencyFilter);
    const QString from = QStringLiteral("FROM zquoteparts q JOIN zdroits d ON d.idzdroits = q.idzdroits &adjoin ") + s(kLinePair);
    const QString qp = QStringLiteral("ARRONDIS(") + s(kHeir) + QStringLiteral(" * q.selectedqp)");
    return QStringLiteral(
               "WITH prezq AS (\n"
               "  SELECT DISTINCT q.idoeu FROM zquoteparts q &adjoin WHERE a.idad = :idad\n"
               "     AND q.idsoc IS NOT DISTINCT FROM NULLIF(:idsoc::int, 0)),\n"
               "copad AS (\n"
               "  SELECT DISTINCT ca.idoeu, ca.idad, TRIM(ca.role) AS role FROM copyrightad ca JOIN prezq z ON z.idoeu = ca.idoeu),\n"
               "nomsauts AS (\n"
               "  SELECT c.idoeu,\n"
               "    string_agg(CASE WHEN c.role IN ('A', 'C', 'CA') THEN sn.surname END, ', ' ORDER BY sn.surname) AS createurs,\n"
               "    string_agg(CASE WHEN c.role IN ('AD', 'AR') THEN sn.surname END, ', ' ORDER BY sn.surname) AS adaptateurs,\n"
               "    string_agg(CASE WHEN c.role IN ('E', 'CE') THEN au.nom END, ', ' ORDER BY au.nom) AS editeurs\n"
               "    FROM copad c JOIN ad au ON au.idad = c.idad\n"
               "    CROSS JOIN LATERAL (SELECT CASE WHEN TRIM(COALESCE(au.lastname, '')) <> '' THEN TRIM(au.lastname)\n"
               "                                    ELSE split_part(TRIM(COALESCE(au.nom, '')), ' ', 1) END AS surname) sn\n"
               "   GROUP BY c.idoeu),\n"
               "tors AS (\n"
               "  SELECT tor.idtypeofright, tor.code,\n"
               "    (SELECT NULLIF(TRIM(t.translation), '') FROM translations t WHERE t.context = 'Statement'\n"
               "        AND t.token = '_tor_long_' || tor.code AND t.language = lg.l LIMIT 1) AS torlong,\n"
               "    (SELECT NULLIF(TRIM(t.translation), '') FROM translations t WHERE t.context = 'Statement'\n"
               "        AND t.token = '_tor_' || tor.code AND t.language = lg.l LIMIT 1) AS torshort\n"
               "    FROM typesofrights tor\n"
               "    CROSS JOIN (SELECT CASE WHEN COALESCE((SELECT enanglais FROM ad WHERE idad = :idad), false)\n"
               "                            THEN 'en' ELSE 'lo' END AS l) lg),\n"
               "agg AS (\n"
               "&begin_full\n"
               "  SELECT d.idoeu, d.typedroits, d.date_paid_initial, d.qte::bigint AS quantite, d.idterritoire,\n"
               "         d.idfamilyofrights, d.qprecue, d.provenance::varchar(80) AS provenance, %1 AS qp,\n"
               "         ARRONDIS4%2 AS montant, d.date_paid, %3 AS du, d.filmtitle::varchar(100) AS filmtitle,\n"
               "         d.episodetitle::varchar(100) AS episodetitle, d.refalbum::varchar(50) AS refalbum, d.idthirdparty,\n"
               "         q.idad, %4 AS devise, d.libelle1::varchar(200) AS libelle1, d.libelle2::varchar(200) AS libelle2,\n"
               "         d.accountpaidcode::varchar(30) AS accountpaidcode, d.accountcode::varchar(200) AS accountcode,\n"
               "         COALESCE(d.dateorigine, d.date_paid) AS dateorigine\n"
               "    %5\n"
               "   WHERE %6\n"
               "&end_full\n"
               "&begin_compact\n"
               "  SELECT d.idoeu, d.typedroits, d.date_paid_initial, SUM(d.qte)::bigint AS quantite, d.idterritoire,\n"
               "         d.idfamilyofrights, d.qprecue, d.provenance::varchar(80) AS provenance, %1 AS qp,\n"
               "         ARRONDIS4(SUM%2) AS montant, NULL::date AS date_paid, ARRONDIS4(SUM(%3)) AS du,\n"
               "         d.filmtitle::varchar(100) AS filmtitle, d.episodetitle::varchar(100) AS episodetitle,\n"
               "         d.refalbum::varchar(50) AS refalbum, d.idthirdparty, q.idad, %4 AS devise,\n"
               "         NULL::varchar(200) AS libelle1, NULL::varchar(200) AS libelle2, NULL::varchar(30) AS accountpaidcode,\n"
               "         NULL::varchar(200) AS accountcode, COALESCE(d.dateorigine, d.date_paid) AS dateorigine\n"
               "    %5\n"
               "   WHERE %6\n"
               "   GROUP BY 1, 2, 3, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17, 18, 23\n"
               "&end_compact\n"
               "),\n"
               "extracode AS (\n"
               "  SELECT idoeu, code FROM (\n"
               "    SELECT x.idoeu, x.code, row_number() OVER (PARTITION BY x.idoeu ORDER BY x.rk, x.ismain DESC, x.idcodeoeuvre) AS rn\n"
               "      FROM (SELECT o.idoeu, o.codezuuwi::varchar(40) AS code, 0 AS rk, true AS ismain, 0 AS idcodeoeuvre\n"
               "              FROM oeu o JOIN prezq z ON z.idoeu = o.idoeu\n"
               "             WHERE :codetype::text = 'ZuUWI' AND :idthirdparty::int IS NULL AND TRIM(COALESCE(o.codezuuwi, '')) <> ''\n"
               "            UNION ALL\n"
               "            SELECT co.idoeu, co.code::varchar(40), 1, COALESCE(co.ismain, false), co.idcodeoeuvre\n"
               "              FROM codesoeuvres co JOIN prezq z ON z.idoeu = co.idoeu\n"
               "             WHERE &extracode) x) y\n"
               "   WHERE rn = 1)\n"
               "SELECT g.*, o.cocv, o.codecocv::varchar(40) AS codecocv, o.titrelong::varchar(80) AS titrefull,\n"
               "       o.iswc::varchar(40) AS codeiswc, o.contrattiredufilm::varchar(60) AS contrattiredufilm,\n"
               "       o.notesdecompte::varchar(250) AS notesdecompte,\n"
               "       LEFT(COALESCE(NULLIF(TRIM(o.nomauteurs), ''), na.createurs, na.adaptateurs), 40)::varchar(40) AS nomsauteurs,\n"
               "       LEFT(na.editeurs, 40)::varchar(40) AS nomsediteurs,\n"
               "       COALESCE(t.code, '\?\?\?')::varchar(20) AS codetypedroits,\n"
               "       COALESCE(t.torshort, t.code, '\?\?\?')::varchar(20) AS torshort,\n"
               "       COALESCE(t.torlong, t.code, '\?\?\?')::varchar(200) AS torlong,\n"
               "       ter.nom::varchar(50) AS nompays, ter.nom_en::varchar(100) AS nompays_en,\n"
               "       ter.smallcode::varchar(3) AS codeterr, ter.tisn, ter.longcode::varchar(8) AS terr3lettercode,\n"
               "       f.&family_name::varchar(100) AS familyname, COALESCE(tp.nom, '') AS nomtiers,\n"
               "       ar.nom AS nomadreel, g.idad AS idadreel, :codetype::varchar(40) AS extracodetype,\n"
               "       x.code::varchar(40) AS extracode\n"
               "  FROM agg g JOIN oeu o ON o.idoeu = g.idoeu\n"
               "  LEFT JOIN nomsauts na ON na.idoeu = g.idoeu\n"
               "  LEFT JOIN tors t ON t.idtypeofright = g.typedroits\n"
               "  LEFT JOIN territoires ter ON ter.idterritoire = g.idterritoire\n"
               "  LEFT JOIN familiesofrights f ON f.idfamilyofrights = g.idfamilyofrights\n"
               "  LEFT JOIN thirdparty tp ON tp.idthirdparty = g.idthirdparty\n"
               "  LEFT JOIN ad ar ON ar.idad = g.idad\n"
               "  LEFT JOIN extracode x ON x.idoeu = g.idoeu\n"
               " ORDER BY &orderby titrefull, g.idoeu, o.cocv, &orderbypays codetypedroits, g.provenance")
        .arg(qp, s(kCollectedRaw), s(kDue), s(kLineCurrency), from, where);
}

/// One summary of a statement: the amounts per key, each key's percentage of
/// the whole, and the keys under 2 percent gathered under a rest key for the
/// chart (tmp, tmp2, tmp3).
struct Summary {
    QString key;          ///< key expression over q, d (and the extra join)
    // Must have the same type as key, since one CASE returns either of them, and a value that no
    // real key takes, or the rest would merge with that key.
    QString restKey;      ///< key of the chart's rest row
    QString restLabel;
    QString label;        ///< label expression over z.kk, the row's key
    QString labelName;    ///< column name of the label
    QString extraJoin;
    QString extraWhere;
    bool perCurrency = true;
    int top = 0;          ///< tmp2 keeps only so many keys of highest percentage (0: all)
};

// With keys whose du is 90, 9 and 1, tmp2 gives pct 90, 9 and 1; tmp3 keeps the first two and
// moves the third to the rest key, as 1 is under 2. The full join then returns four rows: two with
// intable and ingraph both true, the small key with intable only, and the rest row with ingraph
// only. When the total due is 0, each pct is 0 and all keys fall into the rest.
QString summarySql(const Summary &m)
{
    const QString currency = m.perCurrency ? s(kLineCurrency) : QStringLiteral("''::varchar(4)");
    // The first arg call fills %1 to %9 and the second the markers left, %10 to %13, so no
    // inserted fragment may contain a percent sign followed by a digit. The window sums are
    // computed before LIMIT applies: with top set, pct still refers to all keys, while the rest
    // row gathers only keys that were kept. The total spans the selected currencies together, but
    // a rest row is made per currency.
    return QStringLiteral(
               "WITH lines AS (\n"
               "  SELECT %1 AS k, %2 AS devise, %3 AS du, %4 AS montant\n"
               "    FROM zquoteparts q JOIN zdroits d ON d.idzdroits = q.idzdroits &adjoin %5 %6\n"
               "   WHERE q.idsoc IS NOT DISTINCT FROM NULLIF(:idsoc::int, 0) AND q.selectedqp <> 0 AND a.idad = :idad AND %7 %8),\n"
               "tmp AS (SELECT k, devise, SUM(du) AS du, SUM(montant) AS montant FROM lines GROUP BY k, devise),\n"
               "tmp2 AS (SELECT k, devise, du, montant,\n"
               "                CASE WHEN SUM(du) OVER () = 0 THEN 0 ELSE 100 * du / SUM(du) OVER () END AS pct,\n"
               "                true AS intable\n"
               "           FROM tmp %9),\n"
               "tmp3 AS (SELECT CASE WHEN pct < 2 THEN %10 ELSE k END AS k, devise, SUM(du) AS du,\n"
               "                SUM(montant) AS montant, SUM(pct) AS pct, true AS ingraph\n"
               "           FROM tmp2 GROUP BY 1, devise)\n"
               "SELECT CASE WHEN t2.k IS NULL THEN %11 ELSE %12 END AS %13,\n"
               "       COALESCE(t2.pct, t3.pct) AS pct, ARRONDIS(COALESCE(t2.du, t3.du)) AS du,\n"
               "       ARRONDIS(COALESCE(t2.montant, t3.montant)) AS montant,\n"
               "       COALESCE(t2.intable, false) AS intable, COALESCE(t3.ingraph, false) AS ingraph\n"
               "  FROM tmp2 t2 FULL JOIN tmp3 t3 ON t3.k = t2.k AND t3.devise = t2.devise\n"
               " CROSS JOIN LATERAL (SELECT COALESCE(t2.k, t3.k) AS kk) z\n"
               " ORDER BY 3 DESC")
        .arg(m.key, currency, s(kDue), s(kCollectedRaw), s(kSummaryPair), m.extraJoin,
             QStringLiteral("%1").arg(s(kCurrencyFilter)), m.extraWhere,
             m.top > 0 ? QStringLiteral("ORDER BY pct DESC LIMIT %1").arg(m.top) : QString())
        .arg(m.restKey, m.restLabel, m.label, m.labelName);
}

// Chooses the language of the country names from the holder's main directory entry;
// kHolderEnAnglais reads the holder's own record and serves the family names. A missing entry or a
// NULL flag means not English.
const char *const kHolderWantsEnglish =
    "COALESCE((SELECT ann.wantsenglish FROM ad a1 JOIN annuaire ann ON ann.idannuaire = a1.idannuaire_main"
    " WHERE a1.idad = :idad), false)";
const char *const kHolderEnAnglais = "COALESCE((SELECT a1.enanglais FROM ad a1 WHERE a1.idad = :idad), false)";

// Credits of the period: the holder's own on his own statement, the credits of
// each deceased he inherits from, weighted by his part, on his heir statement.
// Every row counts, identical ones too.
QString creditsSql(const QString &condition, bool withCurrency)
{
    const QString currency = withCurrency
                                 ? QStringLiteral(" AND (upper(ce.currency) = upper(:currency::text) OR ce.currency IS NULL)")
                                 : QString();
    const QString common = QStringLiteral("ce.idsociete IS NOT DISTINCT FROM NULLIF(:soc::int, 0) AND ce.datecredit BETWEEN :datemin AND :datemax AND ")
                           + condition + currency;
    // The flag :isheritier lets just one half of the union return rows, with NULL treated as
    // false. For an heir with a share of 25, a credit of 100 on the deceased counts as 25. UNION
    // ALL is needed, as UNION would merge equal credits. The conditions go in at both places of
    // %1.
    return QStringLiteral(
               "SELECT libelle, montant, datecredit FROM (\n"
               "  SELECT COALESCE(ce.libelle, '')::varchar(200) AS libelle, ce.montant, ce.datecredit\n"
               "    FROM creditsex ce WHERE NOT COALESCE(:isheritier::boolean, false) AND ce.idad = :idad AND %1\n"
               "  UNION ALL\n"
               "  SELECT COALESCE(ce.libelle, '')::varchar(200), ce.montant * COALESCE(dal.share / 100, 1), ce.datecredit\n"
               "    FROM creditsex ce JOIN deceasedadlinks dal ON dal.idaddeceased = ce.idad\n"
               "   WHERE COALESCE(:isheritier::boolean, false) AND dal.idadalive = :idad AND %1) c\n"
               " ORDER BY datecredit")
        .arg(common);
}

} // namespace

// Each variant must define a, the holder the statement is for, and dal, whose share weighs the
// amounts. For a group, a is the group and q.idad the member, so the lines of its members come in.
// For an heir, a is the living heir and q.idad the deceased. Without an heir, dal is joined ON
// FALSE: it adds no row and its share is NULL, which the amounts read as 1. isgroup wins when both
// flags are set.
QString TDMDecomptes::AdjoinMacro(bool isgroup, bool isheritier)
{
    if (isgroup)
        return QStringLiteral("JOIN groupesadlink gl ON gl.idadmembre=q.idad JOIN ad a on a.idad=gl.idadgroupe "
                              "LEFT JOIN deceasedadlinks dal ON FALSE");
    if (isheritier)
        return QStringLiteral("JOIN deceasedadlinks dal ON dal.idaddeceased=q.idad JOIN ad a ON a.idad=dal.idadalive");
    return QStringLiteral("JOIN ad a ON a.idad=q.idad LEFT JOIN deceasedadlinks dal ON FALSE");
}

TDMDecomptes::TDMDecomptes(QObject *owner)
    : QObject(owner)
{
    setObjectName(QStringLiteral("DMDecomptes"));
    kest::db::PgConnection *c = kest::core::DM ? kest::core::DM->PgConnection1 : nullptr;
    auto make = [c](const QString &sql) {
        auto *query = new PgQuery(c);
        query->setSql(sql);
        return query;
    };

    // The name and address: the main directory entry, else the link marked
    // main, else the holder's first link (the one a statement run creates),
    // else the holder's own record, so that a statement always names and
    // addresses him. What changes amounts (company, foreign, dispenses,
    // withholding) stays the main entry's, as the computation reads it.
    qAD = make(QStringLiteral(
        "SELECT a1.idad, a1.codecle::varchar(10) AS codecle, COALESCE(ent.fullname, a1.nom)::varchar(40) AS nom,"
        " CASE WHEN ent.idannuaire IS NULL THEN a1.adresse ELSE ent.address END AS adresse,"
        " ann.wantsenglish AS enanglais, a1.decede, ann.iscompany AS issociete, ann.isforeign AS etranger,"
        " (CASE WHEN ent.idannuaire IS NULL THEN a1.numsecu ELSE ent.SocialSecurityNumber END)::varchar(15) AS NumSecu,"
        " a1.DecVoirResume, a1.DecVoirDetail, a1.DecVoirTotRub, a1.DecVoirTotType,"
        " (CASE WHEN ent.idannuaire IS NULL THEN a1.destinatairepostal ELSE ent.postalrecipient END)::varchar(40)"
        " AS destinatairePostal,"
        " COALESCE(ann.WithholdingTax, 0) AS retenuesource, ann.WithholdingTaxPerf AS retenuesourceDEP,"
        " ann.WithholdingTaxMechPerf AS retenuesourceDRM, a1.hidepctreceived, a1.isgroupead, a1.hidesummaryforgroups,"
        " a1.showcollectedinsummaries, a1.hidestatementdetail, a1.cachersynthese, a1.stmt_showfrenchvat,"
        " a1.libelledecompte::varchar(255) AS libelledecompte, a1.messagedecompte,"
        " ann.DispenseRetenueTVA AS stmt_DispenseRetenueTVA, ann.DispensePrecompteAGESSA AS stmt_DispensePrecompteAGESSA,"
        " a1.stmt_noautomessages, a1.ispayable, a1.stmt_showfrenchvat AS isfrench, a1.stmt_compactmode,"
        " a1.stmt_alwaysshowmastertotals, a1.stmt_codetype, a1.stmt_internalcode_idthirdparty"
        " FROM ad a1 LEFT JOIN annuaire ann ON a1.idannuaire_main = ann.idannuaire"
        " LEFT JOIN annuaire ent ON ent.idannuaire = COALESCE(a1.idannuaire_main,"
        "   (SELECT min(la.idannuaire) FROM liensacteursannuaire la WHERE la.idacteur = a1.idad AND la.ismain),"
        "   (SELECT min(la.idannuaire) FROM liensacteursannuaire la WHERE la.idacteur = a1.idad))"
        " WHERE a1.idad = :idad"));

    qSoc = make(QStringLiteral(
        "SELECT idsociete, Nom, Ville, FichierLogoHaut, FichierLogoBas, COALESCE(header,'') AS header,"
        " COALESCE(footer,'') AS footer, COALESCE(NULLIF(TRIM(initiales),''),nom)::varchar(100) as initiales,"
        " COALESCE(seuillocal,0) AS seuillocal, COALESCE(seuiletranger,0) AS seuiletranger, imgTop, imgBottom,"
        " stmt_AlwaysUseRoyaltyStatementTitle, stmt_NeverApplyFrenchSocialSecurityCalculations,"
        " stmt_EveryoneWantsEnglish FROM societes WHERE idsociete = :idsoc"));

    // Takes the newest balance closed strictly before :datemin. A balance without a closing date
    // also qualifies, but NULLS LAST makes it the choice only when no dated one exists. A row
    // without a currency fits any :currency.
    qCompte = make(QStringLiteral(
        "SELECT date_closingperiod, newbalance, postponed_gross_master, soldenet, laststatementnet,"
        " GrossAmountEarnedExternally, currency FROM soldes"
        " WHERE idad = :idad AND idsociete IS NOT DISTINCT FROM NULLIF(:idsoc::int, 0) AND (date_closingperiod < :datemin OR date_closingperiod IS NULL)"
        " AND (upper(currency) = upper(:currency::text) OR currency IS NULL) AND isheritier = :isheritier"
        " ORDER BY date_closingperiod DESC NULLS LAST LIMIT 1"));

    qbm = make(qbmSql());
    qbm->setMacro(QStringLiteral("adjoin"), AdjoinMacro(false, false));
    qbm->setMacro(QStringLiteral("family_name"), QStringLiteral("name"));
    qbm->setMacro(QStringLiteral("orderby"), QString());
    qbm->setMacro(QStringLiteral("orderbypays"), QString());
    qbm->setMacro(QStringLiteral("extracode"), QStringLiteral("codetype=:codetype"));
    QBMSetCompactMode(false);

    const QString code = QStringLiteral("code");
    const QString name = QStringLiteral("name");
    const QString rest = QStringLiteral("'*rest*'");
    qSumByTypeOfRights = make(summarySql({QStringLiteral("tor.code"), QStringLiteral("'rest'"), QStringLiteral("'rest'"),
                                          QStringLiteral("z.kk"), code,
                                          QStringLiteral("JOIN typesofrights tor ON tor.idtypeofright = d.typedroits"),
                                          QString(), false, 0}));
    // Keyed on q.idad, not a.idad: a group statement therefore gets a row per member, and an heir
    // statement a row per deceased, in each currency.
    qbmsummary = make(summarySql({QStringLiteral("q.idad"), QStringLiteral("-1"), rest,
                                  QStringLiteral("(SELECT an.nom FROM ad an WHERE an.idad = z.kk)::varchar(100)"), name,
                                  QString(), QString(), true, 0}));
    // Lines without a territory gather under key 0. A NULL key would not match itself in the full
    // join, so it would come out as two separate rows. The families below use 0 for the same
    // reason.
    qSumByCountry = make(summarySql(
        {QStringLiteral("COALESCE(d.idterritoire, 0)"), QStringLiteral("-1"), rest,
         QStringLiteral("(SELECT CASE WHEN %1 THEN te.nom_en ELSE te.nom END FROM territoires te"
                        " WHERE te.idterritoire = z.kk)::varchar(100)").arg(s(kHolderWantsEnglish)),
         name, QString(), QString(), true, 0}));
    qSumByFamily = make(summarySql(
        {QStringLiteral("COALESCE(d.idfamilyofrights, 0)"), QStringLiteral("-1"), rest,
         QStringLiteral("(SELECT CASE WHEN %1 THEN fa.name_en ELSE fa.name END FROM familiesofrights fa"
                        " WHERE fa.idfamilyofrights = z.kk)::varchar(100)").arg(s(kHolderEnAnglais)),
         name, QString(), QString(), true, 0}));
    // Keeps the ten entries with the highest pct. If eight of them reach 2 percent, the chart gets
    // those eight and a rest row for the other two, not for the works beyond ten.
    qTopEarner = make(summarySql({QStringLiteral("d.idoeu"), QStringLiteral("-1"), rest,
                                  QStringLiteral("(SELECT ow.titrelong FROM oeu ow WHERE ow.idoeu = z.kk)::varchar(100)"),
                                  QStringLiteral("title"), QString(), QString(), true, 10}));
    // Works with a blank contrattiredufilm are filtered out before the sums, so pct is a part of
    // the amounts tied to a film, not of the whole statement.
    qSumByFilm = make(summarySql({QStringLiteral("TRIM(o.contrattiredufilm)"), rest, rest, QStringLiteral("z.kk"), name,
                                  QStringLiteral("JOIN oeu o ON o.idoeu = d.idoeu"),
                                  QStringLiteral("AND TRIM(COALESCE(o.contrattiredufilm, '')) <> ''"), true, 0}));
    // PrepareQBM replaces adjoin on qbm only. For a group or an heir, the matching AdjoinMacro has
    // to be set on these queries too, or their figures differ from the lines.
    for (PgQuery *summary : summaries())
        summary->setMacro(QStringLiteral("adjoin"), AdjoinMacro(false, false));

    qSummaryCrossTab = make(QString());
    PrepareSummaryCrossTab(0, 0);

    // Returns the gross amounts passed in beside the results of calculate_net, so one row holds
    // both. brutperiode and brutperiodemaster are only echoed; the function itself receives
    // brutperiodedep and brutperiodedrm.
    qCotisations = make(QStringLiteral(
        "SELECT *, CAST(:brut AS FLOAT) AS brut, CAST(:brutperiode AS FLOAT) AS brutperiode,"
        " CAST(:brutmaster AS FLOAT) AS brutmaster, CAST(:brutperiodemaster AS FLOAT) AS brutperiodemaster"
        " FROM calculate_net(:idad,:idsociete,:brut,:brutperiodedep,:brutperiodedrm,:brutmaster,"
        ":GrossAmountEarnedExternally,:isheritier)"));

    qHeritiers = make(QStringLiteral(
        "SELECT a.nom::varchar(100) AS nom, dal.share, dal.is_heir FROM ad a"
        " JOIN deceasedadlinks dal ON dal.idadalive=a.idad WHERE dal.idaddeceased=:idad"));
    qHeritiers->setMaster(qAD);

    // The three credit queries share no row. Net credits go to qAvances, gross ones of type 2 to
    // qCredExMaster, and other gross ones below type 1000 to qCreditsEx; gross credits of type
    // 1000 and above are read by none of them. A NULL isnet counts as gross and a NULL type as 0.
    const QString grossCredit = QStringLiteral("NOT COALESCE(ce.isnet, false)");
    qCreditsEx = make(creditsSql(grossCredit + QStringLiteral(" AND COALESCE(ce.idcredextype,0) < 1000"
                                                              " AND COALESCE(ce.idcredextype,0) <> 2"),
                                 true));
    qCredExMaster = make(creditsSql(grossCredit + QStringLiteral(" AND ce.idcredextype = 2"), true));
    qAvances = make(creditsSql(QStringLiteral("COALESCE(ce.isnet, false)"), true));

    // A payment dated :datemin is left out and one dated :datemax is included, so adjoining
    // periods that share a boundary date do not count it twice. The credits differ: their BETWEEN
    // includes both ends.
    qPayments = make(QStringLiteral(
        "select COALESCE(NULLIF(TRIM(description),''),'')::VARCHAR(200) AS description, amount, paymentdate"
        " from payments where idsociete IS NOT DISTINCT FROM NULLIF(:soc::int, 0) and idad=:idad and dateinperiod > :datemin and dateinperiod <= :datemax"
        " AND (upper(currency)=upper(:currency::text) OR currency IS NULL) AND isheritier=:isheritier"
        " ORDER BY paymentdate"));

    q1 = new PgQuery(c);

    vChartValues = new kest::db::MemTable({{QStringLiteral("chartname"), QMetaType::QString, 40},
                                           {QStringLiteral("label"), QMetaType::QString, 40},
                                           {QStringLiteral("value"), QMetaType::Double, 0},
                                           {QStringLiteral("value2"), QMetaType::Double, 0},
                                           {QStringLiteral("ingraph"), QMetaType::Bool, 0},
                                           {QStringLiteral("intable"), QMetaType::Bool, 0}},
                                          this);
    vChartValues->setObjectName(QStringLiteral("vChartValues"));
    vChartValues->setIndexFieldNames({QStringLiteral("chartname")});
}

TDMDecomptes::~TDMDecomptes()
{
    if (DMDecomptes == this)
        DMDecomptes = nullptr;
    delete m_ownChart;
    // The detail first, so that it lets go of its master.
    delete qHeritiers;
    // The constructor gives these queries no parent, so a query added there must be added here
    // too, or it leaks. vChartValues is left to its QObject parent.
    for (PgQuery *query : {qAD, qSoc, qCompte, qbm, qSumByTypeOfRights, qbmsummary, qSumByCountry, qSumByFamily,
                           qTopEarner, qSumByFilm, qSummaryCrossTab, qCotisations, qCreditsEx, qCredExMaster,
                           qAvances, qPayments, q1})
        delete query;
}

QList<PgQuery *> TDMDecomptes::summaries() const
{
    return {qSumByTypeOfRights, qbmsummary, qSumByCountry, qSumByFamily, qTopEarner, qSumByFilm};
}

void TDMDecomptes::QBMSetCompactMode(bool ACompactMode)
{
    qbm->setMacro(QStringLiteral("begin_compact"), ACompactMode ? QString() : QStringLiteral("/*"));
    qbm->setMacro(QStringLiteral("end_compact"), ACompactMode ? QString() : QStringLiteral("*/"));
    qbm->setMacro(QStringLiteral("begin_full"), ACompactMode ? QStringLiteral("/*") : QString());
    qbm->setMacro(QStringLiteral("end_full"), ACompactMode ? QStringLiteral("*/") : QString());
}

// Writes the ids into the SQL as digits, because the source query is itself a quoted string, where
// a parameter would be plain text.
void TDMDecomptes::PrepareSummaryCrossTab(int idsoc, int idad)
{
    // Quotes are doubled since this text ends up inside a quoted literal: ''td'' reaches the inner
    // query as 'td', and '''' as an empty string. CROSSTAB expects the row name, the category and
    // the value in that order, with rows of one name next to each other, hence ORDER BY 1.
    const QString source =
        QStringLiteral("SELECT COALESCE(a.nom, '''')::varchar(100), ''td'' || d.typedroits,"
                       " SUM(ARRONDIS4(q.selectedqp / 100 * d.montant * COALESCE(q.baseredevance, 100) / 100))::numeric(10,2)"
                       " FROM zquoteparts q JOIN zdroits d ON d.idzdroits = q.idzdroits"
                       " JOIN groupesadlink gl ON gl.idadmembre = q.idad LEFT JOIN ad a ON a.idad = q.idad"
                       " WHERE gl.idadgroupe = %1 AND q.idsoc IS NOT DISTINCT FROM NULLIF(%2, 0) AND q.selectedqp <> 0"
                       " GROUP BY d.devise, 1, d.typedroits ORDER BY 1, d.devise")
            .arg(QString::number(idad), QString::number(idsoc));
    QStringList columns{QStringLiteral("nomadreel VARCHAR(100)")};
    // Fifteen columns to match the category query, which stops at idtypeofright 15 and sorts by
    // number, so td2 comes before td10. CROSSTAB fails when the category count differs from the
    // column count, so that query must return exactly 15 rows. Amounts of higher types are left
    // out.
    for (int i = 1; i <= 15; ++i)
        columns << QStringLiteral("td%1 NUMERIC(10,2)").arg(i);
    qSummaryCrossTab->setSql(QStringLiteral("SELECT * FROM CROSSTAB('%1', 'SELECT ''td''||idtypeofright FROM typesofrights"
                                            " WHERE idtypeofright<=15 ORDER BY idtypeofright') AS ct(%2)")
                                 .arg(source, columns.join(QStringLiteral(", "))));
}

// Makes qbm ready for one holder, company and currency but does not open it; that is up to the
// caller. qAD stays open on the holder's row.
void TDMDecomptes::PrepareQBM(int idad, int idsoc, const QString &wanteddevise, bool isheritier)
{
    DebugOut(QStringLiteral("PrepareQBM"));
    qAD->close();
    qAD->bind(QStringLiteral("idad"), idad);
    qAD->open();

    qbm->close();
    // The parameters in the SQL change with the extracode macro, so old bindings go first;
    // otherwise an idthirdpartycode from the previous holder could remain where the SQL no longer
    // has it.
    qbm->clearBindings();
    qbm->setMacro(QStringLiteral("family_name"), QStringLiteral("name"));
    qbm->setMacro(QStringLiteral("orderby"), QString());
    qbm->setMacro(QStringLiteral("orderbypays"), QString());
    qbm->setMacro(QStringLiteral("adjoin"), AdjoinMacro(qAD->field(QStringLiteral("isgroupead")).asBool(), isheritier));
    QBMSetCompactMode(qAD->field(QStringLiteral("stmt_compactmode")).asBool());

    // The extra code each line carries: the platform's work code unless the
    // holder asks for another kind; "internal" codes are the chosen supplier's.
    const bool typeNull = qAD->field(QStringLiteral("stmt_codetype")).isNull();
    const QString codeType = qAD->field(QStringLiteral("stmt_codetype")).asString();
    const bool thirdPartyNull = qAD->field(QStringLiteral("stmt_internalcode_idthirdparty")).isNull();
    QVariant idThirdPartyCode; // NULL
    QString codeTypeParam = codeType;
    bool withThirdParty = true;
    // No kind set, or ZuUWI without a supplier, gives ZuUWI with a NULL supplier; as an equality
    // with NULL is never true, no row of codesoeuvres then qualifies. For internal codes a missing
    // supplier becomes 0. Other combinations, ZuUWI with a supplier included, select by codetype
    // alone.
    if (typeNull || (codeType == QLatin1String("ZuUWI") && thirdPartyNull)) {
        codeTypeParam = QStringLiteral("ZuUWI");
    } else if (codeType == QLatin1String("internal")) {
        idThirdPartyCode = thirdPartyNull ? 0 : qAD->field(QStringLiteral("stmt_internalcode_idthirdparty")).asInteger();
    } else {
        withThirdParty = false;
    }
    qbm->setMacro(QStringLiteral("extracode"), withThirdParty
                                                   ? QStringLiteral("codetype=:codetype AND idthirdparty=:idthirdpartycode::INT")
                                                   : QStringLiteral("codetype=:codetype"));

    qbm->bind(QStringLiteral("idad"), idad);
    qbm->bind(QStringLiteral("idsoc"), idsoc);
    qbm->bind(QStringLiteral("wanteddevise"), wanteddevise);
    // The configuration row must be loaded by now, since it gives the default currency and says
    // whether there are several.
    const kest::db::PgQuery *cfg = kest::core::DM->fCfg;
    qbm->bind(QStringLiteral("defaultdevise"), cfg->field(QStringLiteral("monnaie")).asString());
    qbm->bind(QStringLiteral("multidevise"), cfg->field(QStringLiteral("multidevise")).asBool());
    qbm->bind(QStringLiteral("codetype"), codeTypeParam);
    // Bound only where the macro has put the parameter into the SQL.
    if (withThirdParty)
        qbm->bind(QStringLiteral("idthirdpartycode"), idThirdPartyCode);
}

} // namespace kest::statements
