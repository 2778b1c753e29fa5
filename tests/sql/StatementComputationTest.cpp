// The statement computation on the server: calculedecomptes fills zdroits and
// zquoteparts, calculeestimation one row per statement, calculate_net the
// taxes and charges, calculeverifs and calculeverifsdetails the payout
// checks. Results are read the way the statements window reads them.
#include "SqlSession.h"
#include "TestDatabase.h"

#include <QFile>

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <chrono>
#include <thread>

using namespace kest::test;

namespace {

QString fixture(const char *name)
{
    return fixtureText(QStringLiteral("statements/") + QLatin1String(name));
}

// The call of a run: flag i of the mask is bit i - 1 (DEP = 1, DRM = 2, …).
QString runSql(const char *datemin, const char *datemax, unsigned mask, const char *idoeu = "NULL",
               bool ignorecp = false)
{
    QStringList flags;
    for (int i = 0; i < 21; ++i)
        flags << ((mask >> i) & 1u ? QStringLiteral("true") : QStringLiteral("false"));
    auto date = [](const char *d) {
        return d ? QStringLiteral("DATE '%1'").arg(QString::fromLatin1(d)) : QStringLiteral("NULL");
    };
    return QStringLiteral("SELECT r_lines FROM calculedecomptes(%1, %2, %3, %4, %5)")
        .arg(date(datemin), date(datemax), QString::fromLatin1(idoeu), flags.join(u','),
             ignorecp ? QStringLiteral("true") : QStringLiteral("false"));
}

constexpr unsigned kAll = (1u << 21) - 1;
constexpr unsigned kExampleMask = 130; // DRM and ETDEP

// The shares of each line, as "idright: idad/selectedqp/base/level/holder/company …".
const char *const kSharesByLine =
    "SELECT d.idright || ':' || COALESCE(string_agg(q.idad || '/' || q.selectedqp || '/' || q.baseredevance || '/'"
    "       || q.niveau || '/' || q.idadregle || '/' || COALESCE(q.idsoc::text, '-'), ' '"
    "       ORDER BY q.idad, q.idroyalty), '')"
    "  FROM zdroits d LEFT JOIN zquoteparts q ON q.idzdroits = d.idzdroits"
    " GROUP BY d.idright, d.idzdroits ORDER BY d.idright, d.idzdroits";

// The amounts of one statement line by line as the statements window
// computes them: the rate of the pair to the configured currency, the heir's
// part h, due, collected and the share shown.
QString clientAmounts(int idad, bool heir)
{
    const QString join = heir ? QStringLiteral("JOIN deceasedadlinks dl ON dl.idaddeceased = q.idad AND dl.idadalive = %1")
                                    .arg(idad)
                              : QStringLiteral("LEFT JOIN deceasedadlinks dl ON false");
    const QString where = heir ? QStringLiteral("true") : QStringLiteral("q.idad = %1").arg(idad);
    return QStringLiteral(
               "SELECT d.idright || ' ' || ARRONDIS4(q.selectedqp / 100 * COALESCE(p.taux, 1) * COALESCE(dl.share / 100, 1)"
               "       * d.montant * q.baseredevance / 100)::numeric(14, 4)"
               "       || ' ' || ARRONDIS4(COALESCE(p.taux, 1) * d.montant * q.baseredevance / 100)::numeric(14, 4)"
               "       || ' ' || ARRONDIS(COALESCE(dl.share / 100, 1) * q.selectedqp)::numeric(14, 2)"
               "  FROM zquoteparts q JOIN zdroits d ON d.idzdroits = q.idzdroits %1"
               "  LEFT JOIN parites p ON p.code = d.devise AND p.codedest = (SELECT monnaie FROM config)"
               " WHERE %2 AND q.selectedqp <> 0 AND q.idsoc = 1 ORDER BY d.idright")
        .arg(join, where);
}

// Every amount due by statement (own, group account, heir), kind by kind, as
// the window adds it up: the base of the identities on the estimation.
const char *const kClientDue =
    "CREATE TEMP TABLE clientdue AS "
    "WITH s AS ("
    "  SELECT q.idad AS stmt, false AS heir, 1::float8 AS h, q.* FROM zquoteparts q"
    "  UNION ALL SELECT gl.idadgroupe, false, 1, q.* FROM zquoteparts q"
    "    JOIN groupesadlink gl ON gl.idadmembre = q.idad JOIN ad g ON g.idad = gl.idadgroupe AND g.isgroupead"
    "  UNION ALL SELECT dl.idadalive, true, dl.share / 100, q.* FROM zquoteparts q"
    "    JOIN deceasedadlinks dl ON dl.idaddeceased = q.idad)"
    "SELECT s.stmt, s.heir, s.idsoc, d.typedroits,"
    "       ARRONDIS4(s.selectedqp / 100 * COALESCE(p.taux, 1) * s.h * d.montant * s.baseredevance / 100)::numeric AS due"
    "  FROM s JOIN zdroits d ON d.idzdroits = s.idzdroits"
    "  LEFT JOIN parites p ON p.code = d.devise AND p.codedest = (SELECT monnaie FROM config)"
    " WHERE s.selectedqp <> 0";

// calculate_net called with a row of the estimation, as the report calls it.
const char *const kNetOfRow =
    "calculate_net(e.idad, e.idsoc, e.montantdu, e.droitsdep, e.droitsdrm, e.montantdumaster,"
    "  COALESCE((SELECT so.grossamountearnedexternally FROM soldes so WHERE so.idad = e.idad"
    "    AND so.idsociete = e.idsoc AND so.date_closingperiod < (SELECT datemin FROM periodes WHERE idperiode = 1)"
    "    ORDER BY so.date_closingperiod DESC LIMIT 1), 0), e.cotisationsheritier)";

// Checks the identities that tie the estimation to the shares and to
// calculate_net; returns the rows that break one ("" when none).
void expectIdentities(const SqlSession &s)
{
    s.exec(QString::fromUtf8(kClientDue));
    const QString droits = QStringLiteral(
        "SELECT string_agg(e.idad || '/' || e.isheritier, ' ') FROM estimation e"
        " LEFT JOIN LATERAL (SELECT ARRONDIS(COALESCE(sum(c.due) FILTER (WHERE c.typedroits NOT IN (21, 22)), 0)) AS d,"
        "                           ARRONDIS(COALESCE(sum(c.due) FILTER (WHERE c.typedroits IN (21, 22)), 0)) AS m"
        "                      FROM clientdue c WHERE c.stmt = e.idad AND c.heir = e.isheritier"
        "                       AND c.idsoc IS NOT DISTINCT FROM e.idsoc) x ON true"
        " WHERE x.d <> e.droits::numeric OR x.m <> e.droitsmaster::numeric");
    EXPECT_EQ(s.scalar(droits), QStringLiteral("<null>")) << "I2: droits, droitsmaster";
    const QString dues = QStringLiteral(
        "SELECT string_agg(e.idad || '/' || e.isheritier, ' ') FROM estimation e"
        " WHERE e.montantdu::numeric <> ARRONDIS((e.newbalance + e.droits + e.credex)::numeric)"
        "    OR e.openingbalance::numeric <> ARRONDIS((e.laststatementnet - e.totpayments)::numeric)");
    EXPECT_EQ(s.scalar(dues), QStringLiteral("<null>")) << "I3, I6: montantdu, openingbalance";
    const QString net = QStringLiteral(
        "SELECT string_agg(e.idad || '/' || e.isheritier, ' ') FROM estimation e, LATERAL %1 n"
        " WHERE (n.tvaplus, n.tvamoins, n.agessa, n.csgi, n.csgni, n.rds, n.formpro, n.vieillesse, n.netpayable,"
        "        n.witholdingtaxdep, n.witholdingtaxdrm, n.witholdingtaxrest, n.csgimaster, n.csgnimaster,"
        "        n.rdsmaster, n.pusmaster, n.deductions, n.paymentthreshold)"
        "  IS DISTINCT FROM (e.tvaplus, e.tvamoins, e.agessa, e.csgi, e.csgni, e.rds, e.formpro, e.vieillesse,"
        "        e.netpayable, e.witholdingtaxdep, e.witholdingtaxdrm, e.witholdingtaxrest, e.csgimaster,"
        "        e.csgnimaster, e.rdsmaster, e.pusmaster, e.deductions, e.paymentthreshold)"
        "    OR abs(e.netpayable - (e.montantdu + e.montantdumaster + e.tvaplus - e.deductions)) > 0.001"
        "    OR abs(e.deductions - (e.tvamoins + e.witholdingtaxdep + e.witholdingtaxdrm + e.witholdingtaxrest"
        "        + e.agessa + e.csgi + e.csgni + e.rds + e.formpro + e.vieillesse + e.csgimaster + e.csgnimaster"
        "        + e.rdsmaster + e.pusmaster)) > 0.001")
                            .arg(QString::fromUtf8(kNetOfRow));
    EXPECT_EQ(s.scalar(net), QStringLiteral("<null>")) << "I4, I5: calculate_net, netpayable, deductions";
    // No amount of a statement is NULL (the batch payment would write NULL).
    EXPECT_EQ(s.scalar("SELECT count(*) FROM estimation e WHERE num_nulls(e.agessa, e.apayer, e.areporter,"
                       " e.assiettewtdep, e.assiettewtdrm, e.assiettewtrest, e.avances, e.collecte, e.collectepondere,"
                       " e.credex, e.csgi, e.csgimaster, e.csgni, e.csgnimaster, e.deductions, e.droits, e.droitsdep,"
                       " e.droitsdrm, e.droitsmaster, e.formpro, e.laststatementnet, e.montantdu, e.montantdumaster,"
                       " e.netpayable, e.newbalance, e.openingbalance, e.paymentthreshold, e.postponed_gross_master,"
                       " e.pusmaster, e.rds, e.rdsmaster, e.totpayments, e.tvamoins, e.tvaplus, e.vieillesse,"
                       " e.witholdingtaxdep, e.witholdingtaxdrm, e.witholdingtaxrest, e.ispayable,"
                       " e.isgroup, e.isheritier, e.cotisationsheritier, e.devise, e.nomad, e.idcalc) > 0"),
              QStringLiteral("0"));
    EXPECT_EQ(s.scalar("SELECT count(*) FROM zquoteparts WHERE selectedqp IS NULL OR selectedqp = 0"
                       " OR baseredevance IS NULL"),
              QStringLiteral("0"))
        << "I8";
    s.exec("DROP TABLE clientdue");
}

} // namespace

TEST(StatementComputation, WorkedExampleSharesAmountsAndStatements)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(fixture("royalty-example.sql"));
    EXPECT_EQ(s.scalar(runSql("2024-01-01", "2024-03-31", kExampleMask)), QStringLiteral("2"));
    EXPECT_EQ(s.rows("SELECT idright || ' ' || idoeu || ' ' || typedroits || ' ' || montant || ' ' || devise"
                     "  FROM zdroits ORDER BY idright, idzdroits"),
              QStringList({"1001 100 2 1000 EUR", "1002 100 9 200 USD"}));
    // The sharing holder's 50 % (DRM) and 40 % (foreign, catch-all rate for a
    // NULL ETDEP rate) split between the two controlled creators; the
    // publisher's own row; the heir derived by the window, never stored.
    EXPECT_EQ(s.rows(QString::fromUtf8(kSharesByLine)),
              QStringList({"1001:10/25/80/O/10/1 11/25/80/O/11/1 12/60/100/O/12/1",
                           "1002:10/20/80/O/10/1 11/20/80/O/11/1 12/68/100/O/12/1"}));
    EXPECT_EQ(s.scalar("SELECT count(*) FROM zquoteparts WHERE idoeu IS DISTINCT FROM 100 OR idroyalty IS NULL"),
              QStringLiteral("0"));
    EXPECT_EQ(s.scalar("SELECT array_to_string(warnings, ' | ') FROM zcalcinfo"),
              QStringLiteral("Succession de C : parts des héritiers = 50 %"));
    EXPECT_EQ(s.rows(clientAmounts(10, false)),
              QStringList({"1001 200.0000 800.0000 25.00", "1002 28.8000 144.0000 20.00"}));
    EXPECT_EQ(s.rows(clientAmounts(13, true)),
              QStringList({"1001 100.0000 800.0000 12.50", "1002 14.4000 144.0000 10.00"}));
    EXPECT_EQ(s.rows(clientAmounts(12, false)),
              QStringList({"1001 600.0000 1000.0000 60.00", "1002 122.4000 180.0000 68.00"}));

    s.exec("SELECT calculeestimation(1, 0)");
    // P is managed by the publisher, C has heirs: two statements, A then H.
    EXPECT_EQ(s.rows("SELECT concat_ws(' ', position, idad, isheritier, cotisationsheritier, droits, droitsdep, droitsdrm,"
                     " collecte, collectepondere, montantdu, tvaplus, tvamoins, agessa, csgi, csgni, rds, formpro,"
                     " deductions, netpayable, apayer, areporter) FROM estimation ORDER BY position"),
              QStringList({"1 10 f f 228.8 28.8 200 1180 944 228.8 22.88 21.05 0.92 15.29 5.4 1.12 0.8 44.58 207.1 207.1 0",
                           "2 13 t t 114.4 14.4 100 1180 944 114.4 11.44 10.52 0.46 0 0 0 0 10.98 114.86 114.86 0"}));
    EXPECT_EQ(s.scalar("SELECT idannuaire || ' ' || idannuaires || ' ' || nomad || ' ' || nomsociete || ' ' || idcalc"
                       "  FROM estimation WHERE idad = 10"),
              QStringLiteral("1010 {1010} A Éditions Exemple 1"));
    // I7: French natural person, VAT shown, no exemption.
    EXPECT_LE(std::abs(s.scalar("SELECT netpayable - 228.80 * (1 + 0.10 - 0.092 - 0.004 - 0.982500 * (0.068 + 0.024"
                                " + 0.005) - 0.0035) FROM estimation WHERE idad = 10")
                           .toDouble()),
              0.05);
    expectIdentities(s);

    s.exec("SELECT calculeverifs(true, false, 0)");
    EXPECT_EQ(s.scalar("SELECT count(*) FROM verifs"), QStringLiteral("0"));
    // Without the publisher's row, both lines pay back only the creators'.
    s.exec("DELETE FROM royaltiesad WHERE idroyalty = 502");
    s.exec(runSql("2024-01-01", "2024-03-31", kExampleMask));
    s.exec("SELECT calculeverifs(true, false, 0)");
    EXPECT_EQ(s.rows("SELECT concat_ws(' ', idoeu, montanterreur, minpcterr, maxpcterr, idrights, idsocori, nomsociete)"
                     "  FROM verifs"),
              QStringList({"100 722.4 32 40 {1001,1002} 1 Éditions Exemple"}));
}

TEST(StatementComputation, LinesTakenByDatesKindsHeadingsAndSongbooks)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(fixture("lines-taken.sql"));
    const QString taken = QStringLiteral("SELECT string_agg(idright::text, ',' ORDER BY idright) FROM zdroits");
    struct Case
    {
        const char *what;
        const char *datemin;
        const char *datemax;
        unsigned mask;
        const char *idoeu;
        bool ignorecp;
        const char *lines;
    };
    const Case cases[] = {
        {"bounds included", "2024-02-01", "2024-02-29", 1u << 1, "NULL", false,
         "2,32,33,41,42,43,44,45,46,53,53,53,54"},
        {"no lower bound", nullptr, "2024-02-01", 1u << 1, "NULL", false, "31,32"},
        {"no bounds", nullptr, nullptr, 1u << 1, "NULL", false,
         "2,31,32,33,34,41,42,43,44,45,46,53,53,53,54"},
        {"private copy left out, no heading kept", "2024-02-11", "2024-02-11", 1u << 1, "NULL", true, "44,45,46"},
        {"one work, its part of the songbook", "2024-02-12", "2024-02-12", 1u << 1, "2", false, "53,54"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s.exec(runSql(c.datemin, c.datemax, c.mask, c.idoeu, c.ignorecp));
        const bool single = QByteArray(c.idoeu) != "NULL";
        EXPECT_EQ(s.scalar(single ? QStringLiteral("SELECT string_agg(idright::text, ',' ORDER BY idright)"
                                                   " FROM zdroits_oeuvre")
                                  : taken),
                  QString::fromLatin1(c.lines));
    }
    // Each flag alone takes its kind; every foreign flag also the catch-all
    // foreign kind 5.
    for (int bit = 0; bit < 21; ++bit) {
        SCOPED_TRACE(bit);
        s.exec(runSql("2024-02-10", "2024-02-10", 1u << bit));
        const int kind = bit < 4 ? bit + 1 : bit + 2;
        const QString expected = bit >= 7 && bit <= 13 ? QStringLiteral("5,%1").arg(kind) : QString::number(kind);
        EXPECT_EQ(s.scalar(taken), expected);
    }
    // The songbook line spread in equal parts, the last taking the remainder,
    // under the songbook's name.
    s.exec(runSql("2024-02-12", "2024-02-12", kAll));
    EXPECT_EQ(s.rows("SELECT idright || ' ' || idoeu || ' ' || montant || ' ' || COALESCE(libelle1, '-') FROM zdroits"
                     " ORDER BY idright, idoeu"),
              QStringList({"53 1 33.3333 Songbook", "53 2 33.3333 Songbook", "53 3 33.3334 Songbook", "54 2 5 -"}));
}

TEST(StatementComputation, RatesAndSharesFromEachLevel)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(fixture("rates-and-shares.sql"));
    s.exec(runSql("2024-01-01", "2024-12-31", kAll));
    EXPECT_EQ(s.rows(QString::fromUtf8(kSharesByLine)),
              QStringList({
                  // own row; a NULL foreign twin rate takes the catch-all foreign rate
                  "11:10/30/90/O/10/1", "12:10/15/90/O/10/1",
                  // the highest active agreement level, its company
                  "21:11/40/100/C/11/2",
                  // two agreements at the top level both apply
                  "31:10/20/100/C/10/1 11/30/100/C/11/1",
                  // default rates: the holder's lowest row, pro rata among his role type
                  "41:10/30/100/D/10/1 12/30/100/D/12/1",
                  // no rate at all
                  "51:",
                  // conditions: the lowest one satisfied, else the rows without condition
                  "61:10/100/100/O/10/1", "62:11/100/100/O/11/1", "63:12/100/100/O/12/1",
                  // creators on the row's key (perfowned), publishers on the kind's default key
                  "71:10/37.5/100/O/10/1 11/12.5/100/O/11/1 12/20/100/O/12/1",
                  // a sharing holder without class, and one whose class has nobody
                  "81:",
                  // Germany: the territory line's collected share beats the world one
                  "91:10/40/100/O/10/1 11/25/100/O/11/1", "92:10/32.5/100/O/10/1 11/32.5/100/O/11/1",
                  // a payee named by the holder; a group never stands as payee
                  "101:14/10/100/O/15/1 16/5/100/O/16/1",
                  // forced company, the row's company, the work's
                  "111:10/20/100/O/10/3 11/30/100/O/11/1 17/10/100/O/17/2",
              }));
    const QString warnings = s.scalar("SELECT array_to_string(warnings, ' | ') FROM zcalcinfo");
    EXPECT_TRUE(warnings.contains(QStringLiteral("Œuvre 8 : le partage « No class »"))) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains(QStringLiteral("Œuvre 8 : le partage « Creators »"))) << warnings.toStdString();
}

TEST(StatementComputation, SlotsSplitKeysAndTheDefaultsOfOldData)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(fixture("slots.sql"));
    s.exec(runSql("2024-01-01", "2024-12-31", kAll));
    EXPECT_EQ(s.rows(QString::fromUtf8(kSharesByLine) + QStringLiteral(" LIMIT 8")),
              QStringList({
                  // a creator line under the publisher's line is a slot of its own
                  "11:10/30/100/O/10/1 11/30/100/O/11/1 12/40/100/O/12/1",
                  // and, alone of its role type, takes its whole default rate
                  "21:10/50/100/D/10/1 12/30/100/D/12/1",
                  // Germany named by its territory only, inside a group whose include
                  // is NULL: the territory line's collected share (80 against 50)
                  "31:10/40/100/O/10/1 11/25/100/O/11/1", "32:10/32.5/100/O/10/1 11/32.5/100/O/11/1",
                  // the split rate is the main line's (30 against 10), never the territory line's
                  "33:10/30/100/O/10/1 11/10/100/O/11/1",
                  // split keys 0 and 11 are no key: the DRM column, 75 against 25
                  "41:10/45/100/O/10/1 11/15/100/O/11/1", "51:10/45/100/O/10/1 11/15/100/O/11/1",
                  // an agreement with no level and no active flag is at level 1 and active
                  "61:10/20/100/C/10/1 11/30/100/C/11/1",
              }));
    // Two holders of one sharing row paid to one payee keep a row each.
    EXPECT_EQ(s.rows("SELECT q.idad || '/' || q.selectedqp || '/' || q.idadregle FROM zquoteparts q"
                     " JOIN zdroits d ON d.idzdroits = q.idzdroits WHERE d.idright = 71 ORDER BY q.idadregle"),
              QStringList({"14/30/15", "14/30/16"}));
    // The money: every line pays out what its rows give, nothing lost.
    EXPECT_EQ(s.rows("SELECT d.idright || ' ' || sum(q.selectedqp) FROM zdroits d JOIN zquoteparts q"
                     " ON q.idzdroits = d.idzdroits GROUP BY d.idright ORDER BY d.idright"),
              QStringList({"11 100", "21 80", "31 65", "32 65", "33 40", "41 60", "51 60", "61 50", "71 60"}));
    // The heirs' parts of a holder not marked deceased are checked too.
    EXPECT_EQ(s.scalar("SELECT array_to_string(warnings, ' | ') FROM zcalcinfo"),
              QStringLiteral("Succession de A : parts des héritiers = 50 %"));
}

TEST(StatementComputation, IdentitiesOnAGeneratedCatalogue)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(fixture("generated.sql"));
    s.exec(runSql("2024-01-01", "2024-03-31", kAll));
    // I1: the work's total is the sum of its taken lines.
    EXPECT_EQ(s.scalar("SELECT count(*) FROM (SELECT idoeu, sum(amountpaid) AS t FROM rights GROUP BY 1) r"
                       " FULL JOIN (SELECT idoeu, sum(montant) AS t FROM zdroits GROUP BY 1) z USING (idoeu)"
                       " WHERE abs(COALESCE(r.t, 0) - COALESCE(z.t, 0)) > 0.00001"),
              QStringLiteral("0"));
    for (int dodaz : {2, 0}) {
        SCOPED_TRACE(dodaz);
        s.exec(QStringLiteral("SELECT calculeestimation(1, %1)").arg(dodaz));
        EXPECT_GT(s.scalar("SELECT count(*) FILTER (WHERE isheritier) * count(*) FILTER (WHERE isgroup)"
                           " * count(*) FILTER (WHERE credex <> 0) * count(*) FILTER (WHERE witholdingtaxrest <> 0)"
                           " * count(*) FILTER (WHERE openingbalance <> 0) FROM estimation")
                      .toInt(),
                  0)
            << "the fixture no longer reaches every kind of statement";
        expectIdentities(s);
    }
    // Identical credits both count; the heirs see the deceased's credits
    // (two identical ones and another) in their part on their heir
    // statement, never on their own.
    EXPECT_EQ(s.scalar("SELECT credex FROM estimation WHERE idad = 1 AND idsoc = 1 AND NOT isheritier"), QStringLiteral("20"));
    EXPECT_EQ(s.rows("SELECT idad || ' ' || isheritier || ' ' || credex FROM estimation WHERE idad IN (6, 7)"
                     " AND idsoc = 1 ORDER BY idad, isheritier"),
              QStringList({"6 false 0", "6 true 19.2", "7 false 0", "7 true 12.8"}));
    // I9: with the smallest threshold a work is missing from the checks
    // exactly when each of its lines pays 100 % (at most 100 % on defaults).
    s.exec("SELECT calculeverifs(false, false, 0)");
    EXPECT_EQ(s.scalar("WITH t AS (SELECT d.idoeu, d.idzdroits, COALESCE(sum(q.selectedqp * q.baseredevance / 100), 0) AS t,"
                       "                  min(q.niveau) AS niveau"
                       "             FROM zdroits d LEFT JOIN zquoteparts q ON q.idzdroits = d.idzdroits GROUP BY 1, 2),"
                       " bad AS (SELECT DISTINCT idoeu FROM t WHERE CASE WHEN niveau = 'D' THEN t > 100.0001"
                       "                                                 ELSE abs(t - 100) > 0.0001 END)"
                       " SELECT count(*) FROM bad FULL JOIN verifs v USING (idoeu) WHERE bad.idoeu IS NULL OR v.idoeu IS NULL"),
              QStringLiteral("0"));
    EXPECT_GT(s.scalar("SELECT count(*) FROM verifs").toInt(), 0);
}

TEST(StatementComputation, ArgumentErrorsAndTheStampRefusal)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(fixture("royalty-example.sql"));
    EXPECT_TRUE(s.error(runSql("2024-03-31", "2024-01-01", kExampleMask))
                    .contains(QStringLiteral("La date de début (31/03/2024) est postérieure à la date de fin (01/01/2024)")));
    EXPECT_TRUE(s.error(runSql("2024-01-01", "2024-03-31", 0)).contains(QStringLiteral("Aucun type de droits à calculer")));
    // No run yet, then a run of other dates: the estimation refuses both.
    EXPECT_TRUE(s.error("SELECT calculeestimation(1, 0)").contains(QStringLiteral("viennent d'un autre calcul")));
    s.exec(runSql("2024-01-01", "2024-02-29", kExampleMask));
    EXPECT_TRUE(s.error("SELECT calculeestimation(1, 0)")
                    .contains(QStringLiteral("Les résultats en base viennent d'un autre calcul (01/01/2024 → 29/02/2024, par ")));
    s.exec(runSql("2024-01-01", "2024-03-31", kExampleMask));
    EXPECT_EQ(s.error("SELECT calculeestimation(1, 0)"), QString());
}

namespace {

// A second session whose notices are kept, for the runs that run at the
// same time as another one.
struct Listener
{
    explicit Listener(const TestDatabase &db)
        : conn(db.connectRaw())
    {
        PQsetNoticeReceiver(
            conn,
            [](void *self, const PGresult *res) {
                static_cast<Listener *>(self)->notices << QString::fromUtf8(PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY));
            },
            this);
    }
    ~Listener() { PQfinish(conn); }
    int pid() const { return PQbackendPID(conn); }
    // Waits for the query sent last; "" on success, else the server's message.
    QString finish()
    {
        QString error;
        while (PGresult *res = PQgetResult(conn)) {
            if (PQresultStatus(res) != PGRES_TUPLES_OK && PQresultStatus(res) != PGRES_COMMAND_OK)
                error = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
            PQclear(res);
        }
        return error;
    }
    PGconn *conn;
    QStringList notices;
};

// Waits until the backend pid waits on a lock (at most about 20 s).
bool waitsOnALock(const SqlSession &s, int pid)
{
    for (int i = 0; i < 200; ++i) {
        if (s.scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1 AND wait_event_type = 'Lock'")
                         .arg(pid)) == u"1")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace

TEST(StatementComputation, ConcurrentRunsFollowOneAnotherAndTheLastReplacesAll)
{
    TestDatabase db;
    SqlSession first(db);
    SqlSession watcher(db);
    first.exec(fixture("royalty-example.sql"));
    first.exec("BEGIN");
    first.exec(runSql("2024-01-01", "2024-03-31", 1u << 1)); // DRM only, not yet published
    Listener second(db);
    ASSERT_EQ(PQsendQuery(second.conn, runSql("2024-01-01", "2024-03-31", 1u << 7).toUtf8().constData()), 1);
    ASSERT_TRUE(waitsOnALock(watcher, second.pid()));
    first.exec("COMMIT");
    EXPECT_EQ(second.finish(), QString());
    EXPECT_TRUE(second.notices.contains(QStringLiteral("Un autre calcul est en cours, attente de sa fin…")));
    // The second run's lines only (ETDEP), with its own stamp: never a mix.
    EXPECT_EQ(watcher.scalar("SELECT string_agg(idright::text, ',') FROM zdroits"), QStringLiteral("1002"));
    EXPECT_EQ(watcher.scalar("SELECT count(*) FROM zquoteparts q JOIN zdroits d USING (idzdroits)"),
              watcher.scalar("SELECT count(*) FROM zquoteparts"));
    EXPECT_EQ(watcher.scalar("SELECT idcalc || ' ' || typesmask FROM zcalcinfo"), QStringLiteral("2 128"));
}

TEST(StatementComputation, ACancelledRunLeavesThePreviousResultsAndStamp)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(fixture("royalty-example.sql"));
    s.exec(runSql("2024-01-01", "2024-03-31", kExampleMask));
    const QString before = s.scalar("SELECT (SELECT string_agg(d::text, ';' ORDER BY idzdroits) FROM zdroits d)"
                                    " || (SELECT string_agg(q::text, ';' ORDER BY idzdroits, idad) FROM zquoteparts q)"
                                    " || (SELECT string_agg(z::text, ';') FROM zcalcinfo z)");
    // Another session holds the shares table: the run computes everything
    // and stops at the publication, where it is cancelled.
    SqlSession holder(db);
    holder.exec("BEGIN; LOCK TABLE zquoteparts IN ACCESS SHARE MODE");
    Listener run(db);
    s.exec("DELETE FROM royaltiesad WHERE idroyalty = 502");
    ASSERT_EQ(PQsendQuery(run.conn, runSql("2024-01-01", "2024-03-31", kExampleMask).toUtf8().constData()), 1);
    ASSERT_TRUE(waitsOnALock(s, run.pid()));
    PQconsumeInput(run.conn);
    PQisBusy(run.conn); // parses what arrived: the notices so far
    EXPECT_TRUE(run.notices.contains(QStringLiteral("progress: 9")));
    PGcancel *cancel = PQgetCancel(run.conn);
    char err[256];
    ASSERT_EQ(PQcancel(cancel, err, sizeof err), 1);
    PQfreeCancel(cancel);
    EXPECT_TRUE(run.finish().contains(QStringLiteral("cancel")));
    holder.exec("ROLLBACK");
    EXPECT_EQ(s.scalar("SELECT (SELECT string_agg(d::text, ';' ORDER BY idzdroits) FROM zdroits d)"
                       " || (SELECT string_agg(q::text, ';' ORDER BY idzdroits, idad) FROM zquoteparts q)"
                       " || (SELECT string_agg(z::text, ';') FROM zcalcinfo z)"),
              before);
}

TEST(StatementComputation, ASingleWorkRunKeepsToItsSessionAndDoesNotWait)
{
    TestDatabase db;
    SqlSession period(db);
    period.exec(fixture("royalty-example.sql"));
    period.exec("INSERT INTO oeu (idoeu, titrelong, idsociete) VALUES (200, 'Other', 1);"
                "INSERT INTO royaltiesad (idroyalty, idoeu, idad, qpdrm) VALUES (601, 200, 10, 70);"
                "INSERT INTO rights (idright, idoeu, idtypeofright, amountpaid, currency, date_paid)"
                "  VALUES (2001, 200, 2, 50, 'EUR', '2024-02-01')");
    period.exec(runSql("2024-01-01", "2024-03-31", kExampleMask));
    const QString shared = period.scalar("SELECT idcalc || ' ' || (SELECT count(*) FROM zdroits) || ' '"
                                         " || (SELECT count(*) FROM zquoteparts) FROM zcalcinfo");
    EXPECT_EQ(shared, QStringLiteral("1 3 7"));
    // A period run in progress elsewhere holds the lock.
    period.exec("BEGIN");
    period.exec(runSql("2024-01-01", "2024-03-31", kExampleMask));

    SqlSession check(db);
    check.exec("SET statement_timeout = '20s'");
    check.exec("UPDATE royaltiesad SET qpdrm = 80 WHERE idroyalty = 601");
    EXPECT_EQ(check.scalar(runSql("1899-12-30", "9999-12-31", kAll, "200")), QStringLiteral("1"));
    EXPECT_EQ(check.scalar("SELECT string_agg(idad || '/' || selectedqp, ' ') FROM zquoteparts_oeuvre"),
              QStringLiteral("10/80"));
    // The detail of that work reads the session's run once, then the shared one.
    check.exec("SELECT calculeverifsdetails(200, true, false, NULL)");
    EXPECT_EQ(check.scalar("SELECT string_agg(selectedqp || ' ' || diag, ';') FROM verifsdetails"),
              QStringLiteral("80 Total 80.00 % (< 100 %)"));
    period.exec("ROLLBACK");
    EXPECT_EQ(check.scalar("SELECT idcalc || ' ' || (SELECT count(*) FROM zdroits) || ' '"
                           " || (SELECT count(*) FROM zquoteparts) FROM zcalcinfo"),
              shared);
    check.exec("SELECT calculeverifsdetails(200, true, false, NULL)");
    EXPECT_EQ(check.scalar("SELECT string_agg(selectedqp || ' ' || diag, ';') FROM verifsdetails"),
              QStringLiteral("70 Total 70.00 % (< 100 %)"));
}

// The heirs' parts are checked only for the deceased holders the run pays:
// another deceased whose heirs do not make 100 % is not named, in a period
// run (kept in the stamp) as in a single-work run (raised only).
TEST(StatementComputation, TheHeirsWarningNamesOnlyTheDeceasedTheRunPays)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(fixture("royalty-example.sql"));
    s.exec("INSERT INTO ad (idad, nom, specialsplit, decede) VALUES (30, 'Z', 0, true);"
           "INSERT INTO deceasedadlinks (idaddeceased, idadalive, share, is_heir) VALUES (30, 13, 30, true)");
    s.exec(runSql("2024-01-01", "2024-03-31", kExampleMask));
    EXPECT_EQ(s.scalar("SELECT array_to_string(warnings, ' | ') FROM zcalcinfo"),
              QStringLiteral("Succession de C : parts des héritiers = 50 %"));

    Listener work(db);
    ASSERT_EQ(PQsendQuery(work.conn, runSql("1899-12-30", "9999-12-31", kAll, "100").toUtf8().constData()), 1);
    EXPECT_EQ(work.finish(), QString());
    EXPECT_TRUE(work.notices.contains(QStringLiteral("Succession de C : parts des héritiers = 50 %")));
    EXPECT_TRUE(work.notices.filter(QStringLiteral("Succession de Z")).isEmpty()) << work.notices.join(u' ').toStdString();
}

TEST(StatementComputation, CalculateNetChargesByKindOfHolder)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(fixture("royalty-example.sql"));
    s.exec("UPDATE config SET decvieillesse = 6.9, decmasterpreluniquesolidarite = 1;"
           "UPDATE annuaire SET withholdingtax = NULL, withholdingtaxperf = NULL");
    struct Case
    {
        const char *what;
        const char *setup;
        const char *call; // brut, dep, drm, master, outside, heir
        const char *expected;
    };
    // tvaplus tvamoins agessa csgi csgni rds formpro vieillesse | wt dep drm rest (bases) |
    // master csgi csgni rds pus | deductions netpayable threshold
    const char *const french = "100 92 4 66.81 23.58 4.91 3.5 69 | 0 0 0 (0 0 0) | 0 0 0 0 | 263.8 836.2 50";
    const Case cases[] = {
        {"French natural person", "", "1000, 100, 500, 0, 0, false", french},
        {"pension capped by the earnings elsewhere", "UPDATE config SET decplafondvieillesse = 1200",
         "1000, 100, 500, 0, 500, false", "100 92 4 66.81 23.58 4.91 3.5 48.3 | 0 0 0 (0 0 0) | 0 0 0 0 | 243.1 856.9 50"},
        {"cap already reached", "UPDATE config SET decplafondvieillesse = 1200", "1000, 100, 500, 0, 2000, false",
         "100 92 4 66.81 23.58 4.91 3.5 0 | 0 0 0 (0 0 0) | 0 0 0 0 | 194.8 905.2 50"},
        {"heir: VAT and AGESSA only", "", "1000, 100, 500, 0, 0, true",
         "100 92 4 0 0 0 0 0 | 0 0 0 (0 0 0) | 0 0 0 0 | 96 1004 50"},
        {"deceased: VAT only", "UPDATE ad SET decede = true WHERE idad = 10", "1000, 100, 500, 0, 0, false",
         "100 92 0 0 0 0 0 0 | 0 0 0 (0 0 0) | 0 0 0 0 | 92 1008 50"},
        {"AGESSA exemption", "UPDATE annuaire SET dispenseprecompteagessa = true WHERE idannuaire = 1010",
         "1000, 100, 500, 0, 0, false", "100 92 0 0 0 0 0 0 | 0 0 0 (0 0 0) | 0 0 0 0 | 92 1008 50"},
        {"VAT not withheld", "UPDATE annuaire SET dispenseretenuetva = true WHERE idannuaire = 1010",
         "1000, 100, 500, 0, 0, false", "100 0 4 66.81 23.58 4.91 3.5 69 | 0 0 0 (0 0 0) | 0 0 0 0 | 171.8 928.2 50"},
        {"VAT not shown", "UPDATE ad SET stmt_showfrenchvat = false WHERE idad = 10", "1000, 100, 500, 0, 0, false",
         "0 0 4 66.81 23.58 4.91 3.5 69 | 0 0 0 (0 0 0) | 0 0 0 0 | 171.8 828.2 50"},
        {"company", "UPDATE annuaire SET iscompany = true WHERE idannuaire = 1010", "1000, 100, 500, 0, 0, false",
         "0 0 0 0 0 0 0 0 | 0 0 0 (0 0 0) | 0 0 0 0 | 0 1000 50"},
        {"not payable", "UPDATE ad SET nepaspayer = true WHERE idad = 10", "1000, 100, 500, 0, 0, false",
         "0 0 0 0 0 0 0 0 | 0 0 0 (0 0 0) | 0 0 0 0 | 0 1000 50"},
        {"company that never applies French charges",
         "UPDATE societes SET stmt_neverapplyfrenchsocialsecuritycalculations = true", "1000, 100, 500, 0, 0, false",
         "0 0 0 0 0 0 0 0 | 0 0 0 (0 0 0) | 0 0 0 0 | 0 1000 50"},
        {"nothing earned", "", "-10, 0, 0, 0, 0, false", "0 0 0 0 0 0 0 0 | 0 0 0 (0 0 0) | 0 0 0 0 | 0 -10 50"},
        {"master charges", "", "0, 0, 0, 200, 0, false",
         "0 0 0 0 0 0 0 0 | 0 0 0 (0 0 0) | 13.6 4.8 1 2 | 21.4 178.6 50"},
        {"abroad, one rate", "UPDATE annuaire SET isforeign = true, withholdingtax = 15 WHERE idannuaire = 1010",
         "1000, 100, 500, 0, 0, false", "0 0 0 0 0 0 0 0 | 0 0 150 (0 0 1000) | 0 0 0 0 | 150 850 100"},
        {"abroad, a rate for performance",
         "UPDATE annuaire SET isforeign = true, withholdingtax = 15, withholdingtaxperf = 10 WHERE idannuaire = 1010",
         "1000, 100, 500, 0, 0, false", "0 0 0 0 0 0 0 0 | 10 0 135 (100 0 900) | 0 0 0 0 | 145 855 100"},
        {"unknown holder", "", "1000, 100, 500, 0, 0, false", "0 0 0 0 0 0 0 0 | 0 0 0 (0 0 0) | 0 0 0 0 | 0 1000 50"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s.exec("BEGIN");
        if (*c.setup)
            s.exec(QString::fromUtf8(c.setup));
        const int idad = QByteArray(c.what) == "unknown holder" ? 999 : 10;
        EXPECT_EQ(s.scalar(QStringLiteral(
                               "SELECT concat_ws(' ', tvaplus, tvamoins, agessa, csgi, csgni, rds, formpro, vieillesse, '|',"
                               " witholdingtaxdep, witholdingtaxdrm, witholdingtaxrest,"
                               " '(' || assiettewtdep, assiettewtdrm, assiettewtrest || ')', '|',"
                               " csgimaster, csgnimaster, rdsmaster, pusmaster, '|', deductions, netpayable, paymentthreshold)"
                               " FROM calculate_net(%1, 1, %2)")
                               .arg(idad)
                               .arg(QString::fromUtf8(c.call))),
                  QString::fromUtf8(c.expected));
        s.exec("ROLLBACK");
    }
}

TEST(StatementComputation, ChecksByThresholdImportAndCompany)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(fixture("royalty-example.sql"));
    s.exec("DELETE FROM royaltiesad WHERE idroyalty = 502;"
           "INSERT INTO thirdparty (idthirdparty, nom) VALUES (1, 'SACEM');"
           "INSERT INTO imports (idimport, itype, nomfic, idthirdparty) VALUES (1, 'RIGHTS', 'a.txt', 1), (2, 'RIGHTS', 'b.txt', 1);"
           "UPDATE rights SET idimport = idright - 1000");
    s.exec(runSql("2024-01-01", "2024-03-31", kExampleMask));
    struct Case
    {
        const char *call;
        const char *rows;
    };
    const Case cases[] = {
        {"calculeverifs(true, false, 722.4)", ""},   // strictly above the threshold
        {"calculeverifs(true, false, 722.39)", "100 722.4 - - 1 Éditions Exemple"},
        {"calculeverifs(false, false, 0)", "100 722.4 - - - -"},
        {"calculeverifs(false, true, 0)", "100 600 1 SACEM - -;100 122.4 2 SACEM - -"},
        {"calculeverifs(false, true, 200)", "100 600 1 SACEM - -"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        s.exec(QStringLiteral("SELECT %1").arg(QString::fromUtf8(c.call)));
        EXPECT_EQ(s.scalar("SELECT COALESCE(string_agg(concat_ws(' ', idoeu, montanterreur, COALESCE(idimport::text, '-'),"
                           " COALESCE(tiers, '-'), COALESCE(idsocori::text, '-'), COALESCE(nomsociete, '-')), ';'"
                           " ORDER BY idimport), '') FROM verifs"),
                  QString::fromUtf8(c.rows));
    }
    // The detail: every share with a NULL threshold, the error on the
    // line's first row only; a threshold keeps the lines above it.
    s.exec("SELECT calculeverifsdetails(100, true, false, NULL)");
    EXPECT_EQ(s.rows("SELECT concat_ws(' ', idright, nom, nomadreel, selectedqp, finalqp, pct, erreur, diag, comesfrom,"
                     " nomsociete, idsocori) FROM verifsdetails ORDER BY idright, nom"),
              QStringList({"1001 A A 25 20 40 600 Total 40.00 % (< 100 %) Œuvre (partage) Éditions Exemple 1",
                           "1001 C C 25 20 40 0 Total 40.00 % (< 100 %) Œuvre (partage) Éditions Exemple 1",
                           "1002 A A 20 16 32 122.4 Total 32.00 % (< 100 %) Œuvre (partage) Éditions Exemple 1",
                           "1002 C C 20 16 32 0 Total 32.00 % (< 100 %) Œuvre (partage) Éditions Exemple 1"}));
    s.exec("SELECT calculeverifsdetails(100, false, false, 200)");
    EXPECT_EQ(s.rows("SELECT concat_ws(' ', idright, nom, COALESCE(nomsociete, '-')) FROM verifsdetails ORDER BY nom"),
              QStringList({"1001 A -", "1001 C -"}));
    // A work without any rate is wholly in error.
    s.exec("DELETE FROM royaltiesad");
    s.exec(runSql("2024-01-01", "2024-03-31", kExampleMask));
    s.exec("SELECT calculeverifsdetails(100, true, false, NULL)");
    EXPECT_EQ(s.rows("SELECT concat_ws(' ', idright, erreur, diag) FROM verifsdetails ORDER BY idright"),
              QStringList({"1001 1000 Aucun taux de royalties", "1002 180 Aucun taux de royalties"}));
}

TEST(StatementComputation, UpgradeOfADatabaseWithDuplicatePairsAndNullBases)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(fixture("royalty-example.sql"));
    // An older database: no unique keys, duplicates, NULL bases, narrow currencies.
    s.exec("DROP INDEX parites_code_codedest_key; DROP INDEX deceasedadlinks_idaddeceased_idadalive_key;"
           "INSERT INTO parites (code, codedest, taux) VALUES ('usd', 'EUR', 0.9);"
           "INSERT INTO deceasedadlinks (idaddeceased, idadalive, share, is_heir) VALUES (11, 13, 50, true);"
           "ALTER TABLE zquoteparts ALTER COLUMN baseredevance DROP NOT NULL, ALTER COLUMN baseredevance DROP DEFAULT;"
           "INSERT INTO zquoteparts (idzdroits, idad, selectedqp, baseredevance) VALUES (1, 10, 5, NULL);"
           "ALTER TABLE soldes ALTER COLUMN currency TYPE varchar(3);"
           "INSERT INTO estimation (position, idad) VALUES (1, 10)");
    Listener upgrade(db);
    ASSERT_EQ(PQsendQuery(upgrade.conn, "SELECT upgradedb()"), 1);
    EXPECT_EQ(upgrade.finish(), QString());
    EXPECT_TRUE(upgrade.notices.contains(QStringLiteral("upgradedb: parités en double, clé unique absente : USD → EUR ×2")))
        << upgrade.notices.join(u'\n').toStdString();
    EXPECT_TRUE(upgrade.notices.contains(
        QStringLiteral("upgradedb: liens d'héritiers en double, clé unique absente : défunt 11 → héritier 13 ×2")));
    EXPECT_EQ(s.scalar("SELECT baseredevance || ' ' || (SELECT attnotnull FROM pg_attribute WHERE attrelid = 'zquoteparts'::regclass"
                       " AND attname = 'baseredevance') FROM zquoteparts"),
              QStringLiteral("100 true"));
    EXPECT_EQ(s.scalar("SELECT character_maximum_length FROM information_schema.columns"
                       " WHERE table_name = 'soldes' AND column_name = 'currency'"),
              QStringLiteral("4"));
    EXPECT_EQ(s.scalar("SELECT count(*) FROM estimation"), QStringLiteral("0"));
    // While the duplicates remain, each run names them.
    s.exec(runSql("2024-01-01", "2024-03-31", kExampleMask));
    const QString warnings = s.scalar("SELECT array_to_string(warnings, ' | ') FROM zcalcinfo");
    EXPECT_TRUE(warnings.contains(QStringLiteral("USD → EUR ×2"))) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains(QStringLiteral("défunt 11 → héritier 13 ×2"))) << warnings.toStdString();
    // Once they are gone the keys are built.
    s.exec("DELETE FROM parites WHERE code = 'usd';"
           "DELETE FROM deceasedadlinks WHERE ctid <> (SELECT min(ctid) FROM deceasedadlinks)");
    s.exec("SELECT upgradedb()");
    EXPECT_EQ(s.error("INSERT INTO parites (code, codedest, taux) VALUES ('Usd', 'eur', 1)").isEmpty(), false);
    EXPECT_EQ(s.scalar("SELECT count(*) FROM pg_indexes WHERE indexname = 'deceasedadlinks_idaddeceased_idadalive_key'"),
              QStringLiteral("1"));
}

TEST(StatementComputation, MissingPairsAreNamedAndCountedAtOne)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(fixture("royalty-example.sql"));
    s.exec("DELETE FROM parites");
    s.exec(runSql("2024-01-01", "2024-03-31", kExampleMask));
    EXPECT_EQ(s.scalar("SELECT array_to_string(warnings, ' | ') FROM zcalcinfo"),
              QStringLiteral("aucune parité USD → EUR : montants comptés à 1 | Succession de C : parts des héritiers = 50 %"));
    s.exec("SELECT calculeestimation(1, 0)");
    EXPECT_EQ(s.scalar("SELECT droitsdep FROM estimation WHERE idad = 10"), QStringLiteral("32"));
}

// Tables just filled have no statistics until autovacuum passes: a period run
// gathers them first, once, and the next run finds them fresh.
TEST(StatementComputation, APeriodRunGathersMissingStatisticsOnce)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(fixture("slots.sql"));
    ASSERT_EQ(s.scalar("SELECT count(*) FROM pg_stats WHERE tablename = 'rights'"), QStringLiteral("0"));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Listener l(db);
        ASSERT_EQ(PQsendQuery(l.conn, runSql("2024-01-01", "2024-12-31", kAll).toUtf8().constData()), 1);
        EXPECT_EQ(l.finish(), QString());
        const QStringList said = l.notices.filter(QStringLiteral("Statistiques recalculées"));
        if (run == 0) {
            ASSERT_EQ(said.size(), 1) << l.notices.join(u'\n').toStdString();
            EXPECT_TRUE(said[0].contains(QStringLiteral("rights"))) << said[0].toStdString();
        } else {
            EXPECT_TRUE(said.isEmpty()) << said.join(u'\n').toStdString();
        }
    }
    EXPECT_NE(s.scalar("SELECT count(*) FROM pg_stats WHERE tablename = 'rights'"), QStringLiteral("0"));
}
