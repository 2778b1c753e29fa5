// The small server functions the program's queries call, on tables of cases.
#include "SqlSession.h"
#include "TestDatabase.h"

#include "core/DelphiFormat.h"
#include "core/Wtool32.h"

#include <gtest/gtest.h>

using namespace kest::test;

namespace {

// One row of a table of cases: an SQL expression and the text it must produce. Both strings are
// read as UTF-8, so accented letters may stand in either.
struct Case
{
    // Placed between parentheses and cast to text, so it must yield a single value. A subquery
    // needs parentheses of its own, as in the sum over unnest.
    const char *expression;
    // Compared character by character. An SQL NULL is expected as <null>, which keeps it apart
    // from an empty string.
    const char *expected;
};

// Evaluates every expression in one statement and compares each result.
void expectAll(const SqlSession &s, std::initializer_list<Case> cases)
{
    // Each case is sent as its own SELECT, and a mismatch does not stop the loop, so one run
    // reports all the wrong cases.
    for (const Case &c : cases) {
        // The comparison below is the same source line for all cases, so the trace tells which
        // expression failed.
        SCOPED_TRACE(c.expression);
        // The cast to text makes the scale part of the check: 1.00 and 1 differ. It also turns
        // booleans into true and false. Only one arg call is made, so a percent sign inside an
        // expression such as '%100 %' is not taken for a place marker.
        EXPECT_EQ(s.scalar(QStringLiteral("SELECT (%1)::text").arg(QString::fromUtf8(c.expression))),
                  QString::fromUtf8(c.expected));
    }
}

} // namespace

// A half goes to the even neighbour: 1.005 gives 1.00 but 1.015 gives 1.02. The two steps show in
// 1.00499, which becomes 1.0050 and then 1.00, and in 1.00505, which also becomes 1.0050 and then
// 1.00, where a single step would give 1.01.
TEST(ServerFunctions, ArrondisRoundsToTwoAndArrondis4ToFourDecimalsHalvesToEven)
{
    // The session is built on the database, so it is declared second; locals are destroyed in
    // reverse order, and the session goes first.
    TestDatabase db;
    SqlSession s(db);
    // Numeric results keep their trailing zeros and double results drop them, so the expected text
    // also shows which overload was chosen: 5::numeric gives 5.00, plain 5 gives 5.
    expectAll(s, {
        {"arrondis(1.005)", "1.00"},
        {"arrondis(1.015)", "1.02"},
        {"arrondis(2.675)", "2.68"},
        {"arrondis(-1.005)", "-1.00"},
        {"arrondis(-1.015)", "-1.02"},
        {"arrondis(1.0051)", "1.01"},
        {"arrondis(1.00499)", "1.00"},
        {"arrondis(12.3)", "12.30"},
        {"arrondis(5::numeric)", "5.00"},
        // An integer goes the double way (the preferred type of numbers).
        {"arrondis(5)", "5"},
        // Two steps, to 4 decimals then to 2, each halving to even.
        {"arrondis(1.00505)", "1.00"},
        {"arrondis(2.0050)", "2.00"},
        // A double share is rounded as it is written, not as it is stored,
        // and stays a double.
        {"arrondis(1.005::float8)", "1"},
        {"arrondis(33.335::float8)", "33.34"},
        {"pg_typeof(arrondis(1.5::float8))", "double precision"},
        {"pg_typeof(arrondis(1.5))", "numeric"},
        {"arrondis(NULL::numeric)", "<null>"},
        {"ARRONDIS4(1.00005)", "1.0000"},
        {"ARRONDIS4(1.00015)", "1.0002"},
        {"ARRONDIS4(0.123456::float8)", "0.1235"},
        {"ARRONDIS4(-2.00025)", "-2.0002"},
    });
}

// The server's two-step rounding gives the program's own result: the amount
// to four decimals (FloatToCurrency8), then RoundCurrency2, for numeric and double
// arguments alike; and both functions disappear into the calling query.
TEST(ServerFunctions, ArrondisAgreesWithTheProgramAndIsInlined)
{
    TestDatabase db;
    SqlSession s(db);
    // Mostly exact halves at the second or fourth decimal, of both signs. 2.67499 needs both
    // steps: it becomes 2.6750 and then 2.68, while rounding straight to two decimals gives 2.67.
    for (const char *value : {"1.0050", "1.0150", "-1.0050", "2.0050", "1.00505", "-1.00505", "2.67499", "0.00005"}) {
        SCOPED_TRACE(value);
        const kest::Currency four = kest::FloatToCurrency8(QByteArray(value).toDouble());
        const kest::Currency two = kest::RoundCurrency2(four);
        const QString expected = QString::number(two.toDouble(), 'f', 2);
        EXPECT_EQ(s.scalar(QStringLiteral("SELECT arrondis(%1::numeric)::text").arg(QString::fromLatin1(value))), expected);
        // A double prints without trailing zeros, so the result is cast to two decimals to match
        // the expected text.
        EXPECT_EQ(s.scalar(QStringLiteral("SELECT arrondis(%1::float8)::numeric(12, 2)::text").arg(QString::fromLatin1(value))),
                  expected);
        EXPECT_EQ(s.scalar(QStringLiteral("SELECT arrondis4(%1::numeric)::text").arg(QString::fromLatin1(value))),
                  QString::number(four.toDouble(), 'f', 4));
    }
    // The arguments must be columns. With constants the planner could compute the calls
    // beforehand, and the names would vanish from the plan without any inlining.
    s.exec("CREATE TABLE t (n numeric, d float8)");
    // VERBOSE is needed because a plain EXPLAIN does not print the output expressions, and the
    // check below would then pass whatever the planner did.
    const QString plan = s.rows("EXPLAIN VERBOSE SELECT arrondis(n), arrondis4(n), arrondis(d), arrondis4(d) FROM t")
                             .join(u'\n');
    // This one search covers both functions, as the shorter name is contained in the longer.
    EXPECT_FALSE(plan.contains(QStringLiteral("arrondis"))) << plan.toStdString();
}

// Half of 33.33 is 16.665, which goes down to the even 16.66; half of 66.67 is 33.335, which goes
// up to 33.34. The two still add up to 50.00.
TEST(ServerFunctions, ArrondisHalvesDoubleShareColumnsInAnUpdate)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QStringLiteral(
        "INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'W');"
        "INSERT INTO ad (idad, nom) VALUES (1, 'A');"
        "INSERT INTO copyrightad (idoeu, idad, perfowned, mechowned) VALUES (1, 1, 33.33, 66.67);"
        "UPDATE copyrightad SET perfowned=ARRONDIS(perfowned/2), mechowned=ARRONDIS(mechowned/2);"));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT perfowned || '/' || mechowned FROM copyrightad")),
              QStringLiteral("16.66/33.34"));
}

// Non-digits are dropped, then zeros are added on the left up to eleven digits. A longer number
// must come back whole, which a bare lpad to 11 would cut. With no digit left the result is NULL,
// so two blank numbers do not compare as equal.
TEST(ServerFunctions, CleanIpiGivesElevenDigitsSoThatEqualNumbersCompareEqual)
{
    TestDatabase db;
    SqlSession s(db);
    expectAll(s, {
        {"clean_ipi('123456789')", "00123456789"},
        {"clean_ipi(' 00123 456-789 ')", "00123456789"},
        {"clean_ipi('123.456.789')", "00123456789"},
        {"clean_ipi('12345678901')", "12345678901"},
        {"clean_ipi('123456789012345')", "123456789012345"},
        {"clean_ipi('')", "<null>"},
        {"clean_ipi('abc')", "<null>"},
        {"clean_ipi(NULL)", "<null>"},
        {"clean_ipi('123456789') = clean_ipi('00123456789')", "true"},
        {"clean_ipi('')::varchar(11) = clean_ipi(' ')::varchar(11)", "<null>"},
    });
}

// The last two digits are left out; the others, from the right, are weighted 2, 3, 4 and so on.
// The key is 101 less the sum modulo 101, then modulo 100. For 14107338 the sum over 141073 is 63,
// and 101 - 63 = 38. For 788 the key is still 87, so the comparison with 88 is false.
TEST(ServerFunctions, IpiKeyIsTheCheckNumberOfAnIpiNameNumber)
{
    TestDatabase db;
    SqlSession s(db);
    expectAll(s, {
        {"ipi_key(14107338)", "38"},
        {"ipi_key(14107338) = 14107338 % 100", "true"},
        {"ipi_key(787)", "87"},
        {"ipi_key(788) = 788 % 100", "false"},
        {"ipi_key(12300)", "85"},
        // Weighted sums of 101 and 102 give the keys 101 and 100: 01 and 00.
        {"ipi_key(499901)", "1"},
        {"ipi_key(589900)", "0"},
        {"ipi_key(5)", "1"},
        {"ipi_key(-14107338)", "<null>"},
        {"ipi_key(NULL)", "<null>"},
    });
}

// unaccent has to run first, since an accented letter would otherwise be dropped instead of
// becoming its plain form. The underscore, also a LIKE wildcard, is removed; only the percent sign
// keeps that role. 'noir%' fails because the reduced title starts with 'lecafe'.
TEST(ServerFunctions, OnlyAsciiAndPercentKeepsLettersDigitsAndTheWildcard)
{
    TestDatabase db;
    SqlSession s(db);
    expectAll(s, {
        {"onlyasciiandpercent(unaccent('L''Été à Noël'))", "LEteaNoel"},
        {"onlyasciiandpercent('a_b c-d.e')", "abcde"},
        {"onlyasciiandpercent('%100 %')", "%100%"},
        {"onlyasciiandpercent('')", ""},
        {"onlyasciiandpercent(NULL)", "<null>"},
        // The title search: both sides reduced, then compared with LIKE.
        {"lower(onlyasciiandpercent(unaccent('Le Café-Noir (version longue)'))) "
         "LIKE lower(onlyasciiandpercent(unaccent('%cafe noir%')))", "true"},
        {"lower(onlyasciiandpercent(unaccent('Le Café-Noir'))) "
         "LIKE lower(onlyasciiandpercent(unaccent('noir%')))", "false"},
    });
}

// Removal stops at the first character that is not a zero, even a space, so ' 0123' is unchanged.
// A code made only of zeros becomes an empty string, not NULL.
TEST(ServerFunctions, ShortcodeRemovesOnlyTheLeadingZeros)
{
    TestDatabase db;
    SqlSession s(db);
    expectAll(s, {
        {"shortcode('000123')", "123"},
        {"shortcode('123')", "123"},
        {"shortcode('1230')", "1230"},
        {"shortcode('0A01')", "A01"},
        {"shortcode('000')", ""},
        {"shortcode(' 0123')", " 0123"},
        {"SHORTCODE(NULL)", "<null>"},
    });
}

// Each number is one quarter, counted from 501 at January 1983. 600 is 99 quarters later, that is
// 24 years and 9 months: October 2007. The lowest number that gives a date is 150; below it the
// result is NULL.
TEST(ServerFunctions, SacemPremjourrepartGivesTheFirstDayOfTheDistributionQuarter)
{
    TestDatabase db;
    SqlSession s(db);
    expectAll(s, {
        {"sacem_premjourrepart(501)", "1983-01-01"},
        {"sacem_premjourrepart(502)", "1983-04-01"},
        {"sacem_premjourrepart(503)", "1983-07-01"},
        {"sacem_premjourrepart(504)", "1983-10-01"},
        {"sacem_premjourrepart(505)", "1984-01-01"},
        {"sacem_premjourrepart(600)", "2007-10-01"},
        {"sacem_premjourrepart(500)", "1982-10-01"},
        {"sacem_premjourrepart(150)", "1895-04-01"},
        {"sacem_premjourrepart(149)", "<null>"},
        {"sacem_premjourrepart(0)", "<null>"},
        {"sacem_premjourrepart(NULL)", "<null>"},
    });
}

// Each share is multiplied by total / sum and rounded to two decimals, and the largest takes the
// difference, the first one on a tie. The difference can be negative: seven equal shares round to
// 14.29 each, 100.03 together, so one must lose 0.03. NULLs keep their place, and a zero sum,
// which cannot be scaled, leaves the array as it is.
TEST(ServerFunctions, NormalizesharesRescalesToTheTotalKeepingOrder)
{
    TestDatabase db;
    SqlSession s(db);
    expectAll(s, {
        {"normalizeshares('{25,25}'::numeric[], 100)", "{50.00,50.00}"},
        {"normalizeshares('{200,100,100}'::numeric[], 100)", "{50.00,25.00,25.00}"},
        // The rounding difference goes to the largest share: the sum is exact.
        {"normalizeshares('{33.33,33.33,33.33}'::numeric[], 100)", "{33.34,33.33,33.33}"},
        {"normalizeshares('{1,1,1}'::numeric[], 100)", "{33.34,33.33,33.33}"},
        {"normalizeshares('{10,70,10}'::numeric[], 100)", "{11.11,77.78,11.11}"},
        {"(SELECT sum(v) FROM unnest(normalizeshares('{1,1,1,1,1,1,1}'::numeric[], 100)) v)", "100.00"},
        // Already at the total: left as it is.
        {"normalizeshares('{33.333,33.333,33.334}'::numeric[], 100)", "{33.333,33.333,33.334}"},
        {"normalizeshares('{60,30,NULL}'::numeric[], 100)", "{66.67,33.33,NULL}"},
        {"normalizeshares('{0,0}'::numeric[], 100)", "{0,0}"},
        {"normalizeshares('{NULL,NULL}'::numeric[], 100)", "{NULL,NULL}"},
        {"normalizeshares('{}'::numeric[], 100)", "{}"},
        {"normalizeshares('{10,20}'::numeric[], NULL)", "{10,20}"},
        {"normalizeshares(NULL, 100)", "<null>"},
    });
}

// The UNNEST calls of one SELECT advance together, so the identifiers and both share arrays must
// have the same length and order. If normalizeshares dropped or moved a NULL, shares would be
// written to the wrong rows.
TEST(ServerFunctions, NormalizesharesFeedsTheWorkshopStatementLineByLine)
{
    TestDatabase db;
    SqlSession s(db);
    // Work 1 needs scaling in one column only, work 2 has a NULL share, and work 3 is outside
    // group 7 and must stay at 10 and 10.
    s.exec(QStringLiteral(
        "INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'W1'), (2, 'W2'), (3, 'W3');"
        "INSERT INTO ad (idad, nom) VALUES (1, 'A'), (2, 'B'), (3, 'C');"
        "INSERT INTO groupes (idgroupe, nom) VALUES (7, 'G');"
        "INSERT INTO oegroupes (idoeu, idgroupe) VALUES (1, 7), (2, 7);"
        "INSERT INTO copyrightad (idcopyright, idoeu, idad, perfowned, mechowned) VALUES"
        " (11, 1, 1, 30, 50), (12, 1, 2, 30, 25), (13, 1, 3, 0, 25),"
        " (21, 2, 1, 100, 100), (22, 2, 2, 100, NULL),"
        " (31, 3, 1, 10, 10);"));
    // The statement the workshop builds for two columns.
    s.exec(QStringLiteral(
        "WITH pre AS (SELECT ca.idoeu, UNNEST (ARRAY_AGG(idcopyright)) AS idcopyright,"
        " UNNEST (normalizeshares(ARRAY_AGG(perfowned)::NUMERIC[],100) ) AS norm_perfowned,"
        " UNNEST (normalizeshares(ARRAY_AGG(mechowned)::NUMERIC[],100) ) AS norm_mechowned"
        " FROM copyrightad ca JOIN oegroupes og ON og.idoeu=ca.idoeu WHERE og.idgroupe=7 GROUP BY ca.idoeu)"
        " UPDATE copyrightad ca SET perfowned=p.norm_perfowned, mechowned=p.norm_mechowned"
        " FROM pre p WHERE p.idcopyright=ca.idcopyright"));
    // The order is given explicitly, as an UPDATE may change the order in which rows are read
    // back.
    EXPECT_EQ(s.rows(QStringLiteral("SELECT idcopyright, perfowned, COALESCE(mechowned::text, 'null')"
                                    " FROM copyrightad ORDER BY idcopyright")),
              (QStringList{"11|50|50", "12|50|25", "13|0|25", "21|50|100", "22|50|null", "31|10|10"}));
}

TEST(ServerFunctions, FixsequenceSetsTheSequencePastTheHighestKey)
{
    TestDatabase db;
    SqlSession s(db);
    // Keys given explicitly do not advance a sequence, so it lags behind until fixsequence runs.
    // The key 9000000000 does not fit in 32 bits, which checks that the highest key is handled as
    // a wider integer.
    s.exec(QStringLiteral("INSERT INTO ad (idad, nom) VALUES (40, 'A'), (57, 'B');"
                          "INSERT INTO annuaire (idannuaire, fullname) VALUES (9000000000, 'X');"
                          "SELECT fixsequence('ad'); SELECT fixsequence('styles');"
                          "SELECT fixsequence('annuaire'); SELECT fixsequence('sprd');"));
    EXPECT_EQ(s.scalar(QStringLiteral("INSERT INTO ad (nom) VALUES ('C') RETURNING idad")), QStringLiteral("58"));
    // No row was added to this table, so there is no highest key and numbering must begin at 1.
    EXPECT_EQ(s.scalar(QStringLiteral("INSERT INTO styles (libelle) VALUES ('S') RETURNING idstyle")),
              QStringLiteral("1"));
    EXPECT_EQ(s.scalar(QStringLiteral("INSERT INTO annuaire (fullname) VALUES ('Y') RETURNING idannuaire")),
              QStringLiteral("9000000001"));
    // Every base table of the schema, as the developer action runs it.
    s.exec(QStringLiteral("SELECT fixsequence(table_name) FROM information_schema.tables"
                          " WHERE table_schema='public' AND table_type='BASE TABLE'"));
    // 58 was used by the earlier insert, so after the second pass over the tables the next key is
    // 59.
    EXPECT_EQ(s.scalar(QStringLiteral("INSERT INTO ad (nom) VALUES ('D') RETURNING idad")), QStringLiteral("59"));
}

// The argument is taken as one whole table name, so the text after the semicolon is part of a name
// that does not exist and is not executed.
TEST(ServerFunctions, FixsequenceRefusesANameThatIsNoTableAndRunsNothingOfIt)
{
    TestDatabase db;
    SqlSession s(db);
    EXPECT_TRUE(s.error(QStringLiteral("SELECT fixsequence('ad; DROP TABLE oeu; --')"))
                    .contains(QStringLiteral("n'existe pas")));
    EXPECT_TRUE(s.error(QStringLiteral("SELECT fixsequence('nosuchtable')")).contains(QStringLiteral("nosuchtable")));
    // to_regclass gives NULL for a missing table instead of an error, so a dropped table would
    // show as a failed comparison. Without a cast to text the boolean arrives as t, not true.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT to_regclass('public.oeu') IS NOT NULL")), QStringLiteral("t"));
}
