// findcontracts2: the chains of rights holders of works resolved for a third
// party, on the small world of tests/fixtures/chains and its two examples.
#include "SqlSession.h"
#include "TestDatabase.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kest::test;

namespace {

QString fixture(const QString &name)
{
    QFile f(QStringLiteral(KEST_FIXTURES_DIR "/chains/") + name);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + name.toStdString());
    return QString::fromUtf8(f.readAll());
}

// One test database with the small world and the named examples loaded.
struct World
{
    explicit World(std::initializer_list<const char *> examples = {})
        : s(db)
    {
        s.exec(fixture(QStringLiteral("world.sql")));
        for (const char *e : examples)
            s.exec(fixture(QString::fromUtf8(e)));
    }
    TestDatabase db;
    SqlSession s;
};

// One line per row, in r_rownum order: holder, role, level, parent, control,
// owned and collected shares, territory (array, main/added/removed, group,
// name) and agreement (id, type, society number).
QStringList resolved(const SqlSession &s, const QString &works, int thirdParty, const QString &type)
{
    return s.rows(QStringLiteral(
        "SELECT r_lettrage, r_idad, r_role, r_level, r_idadparent, r_ctrl, "
        " r_perfowned||'/'||r_mechowned||'/'||r_syncowned, r_perfcoll||'/'||r_mechcoll||'/'||r_synccoll, "
        " r_aggtisn, r_tisn_main||'/'||r_tisn_added||'/'||r_tisn_removed, r_idcountrygroup, r_aggtisnname, "
        " r_idagreement||' '||r_idtypecontrat||' '||r_cwr_agreementtype||' '||quote_literal(r_codecg) "
        "FROM findcontracts2(%1, %2, %3) ORDER BY r_rownum")
                       .arg(works.isNull() ? QStringLiteral("NULL") : "'" + works + "'")
                       .arg(thirdParty)
                       .arg("'" + type + "'"));
}

QStringList messages(const SqlSession &s)
{
    return s.rows(QStringLiteral(
        "SELECT severity, COALESCE(idoeu::text, ''), COALESCE(lettrage, ''), step, message "
        "FROM catexp_debug ORDER BY idcatexpdebug"));
}

QStringList steps(const SqlSession &s)
{
    return s.rows(QStringLiteral("SELECT severity || ' ' || step FROM catexp_debug ORDER BY idcatexpdebug"));
}

const char *const kNoAgr = "0 0  ''";

// Row lists compared as text, so that a failure shows the rows.
std::string text(const QStringList &rows)
{
    return rows.join(u'\n').toStdString();
}

} // namespace

// ---------------------------------------------------------------- arguments, session

TEST(ChainResolution, WorksArgumentIsOneIdOrAListAndBadTextRaisesBeforeAnyChange)
{
    World w({"example1.sql"});
    w.s.exec(QStringLiteral("INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'Un'), (2, 'Deux'), (3, 'Trois');"
                            "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, "
                            " perfowned, mechowned, syncowned) SELECT 900 + x, x, 11, 'CA', 'A', true, 100, 100, 100 "
                            " FROM generate_series(1, 3) x"));
    struct Case
    {
        const char *works;
        const char *idoeus;
    };
    for (const Case &c : {Case{"{1,2}", "1,2"}, Case{"7", ""}, Case{"3", "3"}, Case{" {3,3} ", "3"},
                          Case{"{2,NULL,1}", "1,2"}}) {
        SCOPED_TRACE(c.works);
        EXPECT_EQ(w.s.scalar(QStringLiteral("SELECT COALESCE(string_agg(DISTINCT r_idoeu::text, ','), '') "
                                            "FROM findcontracts2('%1', 1, 'CWR')").arg(c.works)),
                  QString::fromUtf8(c.idoeus));
        EXPECT_EQ(steps(w.s), QStringList());
    }
    // Nothing to do: no rows and one warning.
    for (const char *empty : {"'{}'", "NULL", "''"}) {
        SCOPED_TRACE(empty);
        EXPECT_EQ(w.s.scalar(QStringLiteral("SELECT count(*) FROM findcontracts2(%1, 1, 'CWR')").arg(empty)),
                  "0");
        EXPECT_EQ(messages(w.s), QStringList{"W|||ARGS|Aucune œuvre à traiter"});
    }
    // The overloads give what the text form gives.
    EXPECT_EQ(w.s.scalar("SELECT count(*) FROM findcontracts2(101, 1, 'CWR')"), "3");
    EXPECT_EQ(w.s.scalar("SELECT count(*) FROM findcontracts2(ARRAY[101, 1], 1, 'CWR')"), "4");

    // A bad list raises 22P02 and leaves the last call's rows and messages.
    w.s.exec("SELECT * FROM findcontracts2('{}', 1, 'CWR')");
    for (const char *bad : {"{1,x}", "abc", "1;2"}) {
        SCOPED_TRACE(bad);
        PGresult *res = PQexec(w.s.handle(),
                               QStringLiteral("SELECT * FROM findcontracts2('%1', 1, 'CWR')").arg(bad).toUtf8());
        EXPECT_STREQ(PQresultErrorField(res, PG_DIAG_SQLSTATE), "22P02");
        PQclear(res);
        EXPECT_EQ(messages(w.s), QStringList{"W|||ARGS|Aucune œuvre à traiter"});
    }
}

TEST(ChainResolution, ThirdPartyAndTypeFallBackWithAWarning)
{
    World w({"example1.sql"});
    struct Case
    {
        const char *tp;
        const char *type;
        const char *rows;
        QStringList msgs;
    };
    for (const Case &c : {
             Case{"-1", "CWR", "3", {}},
             Case{"NULL", "CWR", "3", {}},
             Case{"999", "CWR", "3", {"W|||ARGS|Tiers 999 inconnu : territoire Monde"}},
             Case{"1", "cwr", "3", {}},
             // The flat profile leaves out the sub-publisher the agreement places.
             Case{"1", "XYZ", "2", {"W|||ARGS|Type d'export XYZ inconnu : export à plat"}},
             Case{"1", "REX", "2", {}},
         }) {
        SCOPED_TRACE(std::string(c.tp) + " " + c.type);
        EXPECT_EQ(w.s.scalar(QStringLiteral("SELECT count(*) FROM findcontracts2('{101}', %1, '%2')")
                                 .arg(c.tp, c.type)),
                  c.rows);
        EXPECT_EQ(text(messages(w.s)), text(c.msgs));
    }
    // No third party: the World scope, and no associated list, so 31 is not controlled.
    EXPECT_EQ(w.s.scalar("SELECT string_agg(r_idad || ':' || r_ctrl || ':' || r_aggtisn, ' ' ORDER BY r_rownum) "
                         "FROM findcontracts2('{101}', -1, 'CWR')"),
              "11:true:{2136} 21:true:{250,276,392,840} 31:false:{208,578,752}");
}

TEST(ChainResolution, EachCallResetsTheSessionTablesAndRowNumbersStayUnique)
{
    World w({"example1.sql", "example2.sql"});
    w.s.exec("SELECT * FROM findcontracts2('{102}', 1, 'CWR')");
    ASSERT_FALSE(messages(w.s).isEmpty());
    const QString first = w.s.scalar("SELECT max(rownum) FROM rec");

    // The next call starts its messages at 1 again and numbers its rows on.
    const QStringList rows = w.s.rows("SELECT r_rownum, r_idoeu FROM findcontracts2('{101}', 1, 'CWR')");
    EXPECT_EQ(rows.size(), 3);
    EXPECT_EQ(messages(w.s), QStringList());
    EXPECT_GT(rows.first().section('|', 0, 0).toLongLong(), first.toLongLong());
    // rec holds this call's rows only, each with its countries.
    EXPECT_EQ(w.s.scalar("SELECT string_agg(r.idoeu || ':' || array_length(r.aggtisn, 1), ' ' ORDER BY rownum) "
                         "FROM rec r"),
              "101:7 101:4 101:3");
    EXPECT_EQ(w.s.scalar(QStringLiteral("SELECT count(*) FROM rec WHERE rownum <= %1").arg(first)), "0");
    w.s.exec("SELECT * FROM findcontracts2('{102}', 1, 'CWR')");
    EXPECT_EQ(w.s.scalar("SELECT min(idcatexpdebug) FROM catexp_debug"), "1");
    // The permanent table of the same name is never written.
    EXPECT_EQ(w.s.scalar("SELECT count(*) FROM public.catexp_debug"), "0");
    // A second session has its own tables and numbers.
    SqlSession other(w.db);
    other.exec("SELECT set_config('myvars.fc2_date', '2026-06-01', false)");
    EXPECT_EQ(other.scalar("SELECT min(r_rownum) FROM findcontracts2('{101}', 1, 'CWR')"), "1");
    // A session that used an older script holds rec as a table: it gets
    // the current one, rows of the whole scope listing its countries.
    SqlSession older(w.db);
    older.exec("SELECT set_config('myvars.fc2_date', '2026-06-01', false);"
               "CREATE TEMPORARY TABLE rec (rownum bigint PRIMARY KEY, idoeu integer, aggtisn integer[])");
    older.exec("SELECT * FROM findcontracts2('{101}', 1, 'CWR')");
    EXPECT_EQ(older.scalar("SELECT string_agg(r.idoeu || ':' || array_length(r.aggtisn, 1), ' ' ORDER BY rownum) "
                           "FROM rec r"),
              "101:7 101:4 101:3");
    older.exec("SELECT * FROM findcontracts2('{101}', 2, 'CWR')");
    EXPECT_EQ(older.scalar("SELECT string_agg(r.aggtisn::text, ' ' ORDER BY rownum) FROM rec r"), "{250} {250}");
}

// ---------------------------------------------------------------- worked examples

TEST(ChainResolution, OneWriterAndOnePublisherSubPublishedInScandinavia)
{
    World w({"example1.sql"});
    EXPECT_EQ(text(resolved(w.s, "{101}", 1, "CWR")),
              text(QStringList{
                  QStringLiteral("A|11|CA|0|21|t|50/50/50|50/50/50|{2136}|2136/{}/{}|-1|WORLD|") + kNoAgr,
                  QStringLiteral("A|21|E|1|-99|t|50/50/50|50/50/50|{250,276,392,840}|2136/{}/{208,578,752}|-1|"
                                 "WORLD excl. DENMARK, NORWAY, SWEDEN|") + kNoAgr,
                  "A|31|SE|2|-99|f|0/0/0|50/50/50|{208,578,752}|0/{}/{}|10001|Scandinavie|501 3 PG ''",
              }));
    EXPECT_EQ(messages(w.s), QStringList());
    EXPECT_EQ(w.s.scalar("SELECT array_agg(x ORDER BY x) FROM rec, unnest(aggtisn) x "
                         "WHERE rownum = (SELECT min(rownum) FROM rec)"),
              "{208,250,276,392,578,752,840}");

    // Catalogue shipment to the Nordic partner: parents before their children.
    EXPECT_EQ(text(resolved(w.s, "{101}", 3, "CS")),
              text(QStringList{
                  "A|31|SE|2|-99|t|0/0/0|50/50/50|{208,578,752}|0/{}/{}|10001|Scandinavie|501 3 PG ''",
                  QStringLiteral("A|21|E|1|31|t|50/50/50|0/0/0|{208,578,752}|0/{}/{}|10001|Scandinavie|") + kNoAgr,
                  QStringLiteral("A|11|CA|0|21|t|50/50/50|50/50/50|{208,578,752}|0/{}/{}|10001|Scandinavie|")
                      + kNoAgr,
              }));
    // France: the agreement does not reach it.
    EXPECT_EQ(text(resolved(w.s, "{101}", 2, "CWR")),
              text(QStringList{
                  QStringLiteral("A|11|CA|0|21|t|50/50/50|50/50/50|{250}|250/{}/{}|10002|FRANCE|") + kNoAgr,
                  QStringLiteral("A|21|E|1|-99|t|50/50/50|50/50/50|{250}|250/{}/{}|10002|FRANCE|") + kNoAgr,
              }));
}

TEST(ChainResolution, VariantsOfTheFirstExample)
{
    const QString all = QStringLiteral("A|21|E|1|-99|t|50/50/50|50/50/50|{2136}|2136/{}/{}|-1|WORLD|") + kNoAgr;
    struct Case
    {
        const char *change;
        QStringList rows;  // the rows of 21, 31 and then 11
        QStringList steps;
    };
    for (const Case &c : {
             Case{"UPDATE agreements SET ratiosync = 50",
                  {QStringLiteral("A|21|E|1|-99|t|50/50/50|50/50/50|{250,276,392,840}|2136/{}/{208,578,752}|-1|"
                                  "WORLD excl. DENMARK, NORWAY, SWEDEN|") + kNoAgr,
                   QStringLiteral("A|21|E|1|31|t|0/0/0|0/0/25|{208,578,752}|0/{}/{}|10001|Scandinavie|") + kNoAgr,
                   "A|31|SE|2|-99|f|0/0/0|50/50/25|{208,578,752}|0/{}/{}|10001|Scandinavie|501 3 PG ''",
                   QStringLiteral("A|11|CA|0|21|t|50/50/50|50/50/50|{2136}|2136/{}/{}|-1|WORLD|") + kNoAgr},
                  {"W ROWS"}},
             Case{"UPDATE agreements SET datemax = '2026-05-31'", {all}, {}},
             Case{"UPDATE agreements SET isactive = false", {all}, {}},
             Case{"UPDATE agreements SET idtypecontrat = 1", {all}, {}},
             Case{"INSERT INTO groupes (idgroupe, nom) VALUES (5, 'G');"
                  "INSERT INTO agreementsgroups (idagreement, idgroupe) VALUES (501, 5)",
                  {all},
                  {}},
             Case{"UPDATE agreements SET cancollectcamechshare = true",
                  {QStringLiteral("A|21|E|1|-99|t|50/50/50|50/50/50|{250,276,392,840}|2136/{}/{208,578,752}|-1|"
                                  "WORLD excl. DENMARK, NORWAY, SWEDEN|") + kNoAgr,
                   "A|31|SE|2|-99|f|0/0/0|50/100/50|{208,578,752}|0/{}/{}|10001|Scandinavie|501 3 PG ''",
                   QStringLiteral("A|11|CA|0|21|t|50/50/50|50/50/50|{250,276,392,840}|2136/{}/{208,578,752}|-1|"
                                  "WORLD excl. DENMARK, NORWAY, SWEDEN|") + kNoAgr,
                   QStringLiteral("A|11|CA|0|21|t|0/0/0|50/0/50|{208,578,752}|0/{}/{}|10001|Scandinavie|")
                       + kNoAgr},
                  {"W ROWS"}},
         }) {
        SCOPED_TRACE(c.change);
        World w({"example1.sql"});
        w.s.exec(QString::fromUtf8(c.change));
        QStringList rows = resolved(w.s, "{101}", 1, "CWR");
        // Compare the publisher side first, then the writer.
        QStringList ordered;
        for (const char *who : {"21", "31", "11"})
            for (const QString &r : rows)
                if (r.section(u'|', 1, 1) == QLatin1String(who))
                    ordered << r;
        QStringList expected = c.rows;
        if (expected.size() == 1)
            expected << QStringLiteral("A|11|CA|0|21|t|50/50/50|50/50/50|{2136}|2136/{}/{}|-1|WORLD|") + kNoAgr;
        EXPECT_EQ(text(ordered), text(expected));
        EXPECT_EQ(text(steps(w.s)), text(c.steps));
    }
}

TEST(ChainResolution, TwoChainsWithChainBSubPublishedToUsInFrance)
{
    World w({"example2.sql"});
    const QString fr = QStringLiteral("{250}|250/{}/{}|10002|FRANCE|");
    EXPECT_EQ(text(resolved(w.s, "{102}", 2, "CWR")),
              text(QStringList{
                  "A|12|C|0|21|t|25/25/25|25/25/25|" + fr + kNoAgr,
                  "A|21|E|1|-99|t|25/25/25|25/25/25|" + fr + kNoAgr,
                  "B|13|A|0|22|t|25/25/25|25/0/25|" + fr + kNoAgr,
                  "B|22|E|1|21|t|25/25/25|0/0/0|" + fr + kNoAgr,
                  "B|21|SE|2|-99|t|0/0/0|25/50/25|" + fr + "701 7 PG '1234567'",
              }));
    EXPECT_EQ(messages(w.s), QStringList());
    // Owned and collected shares each add up to 100 per right.
    EXPECT_EQ(w.s.scalar("SELECT sum(r_perfowned)||'/'||sum(r_mechowned)||'/'||sum(r_syncowned)||' '||"
                         "sum(r_perfcoll)||'/'||sum(r_mechcoll)||'/'||sum(r_synccoll) "
                         "FROM findcontracts2('{102}', 2, 'CWR')"),
              "100/100/100 100/100/100");

    const QString exFr = QStringLiteral("{208,276,392,578,752,840}|2136/{}/{250}|-1|WORLD excl. FRANCE|");
    const QString world = QStringLiteral("{2136}|2136/{}/{}|-1|WORLD|");
    EXPECT_EQ(text(resolved(w.s, "{102}", 1, "CWR")),
              text(QStringList{
                  "A|12|C|0|21|t|25/25/25|25/25/25|" + world + kNoAgr,
                  "A|21|E|1|-99|t|25/25/25|25/25/25|" + world + kNoAgr,
                  "B|13|A|0|22|t|25/25/25|25/25/25|" + exFr + kNoAgr,
                  "B|13|A|0|22|t|0/0/0|25/0/25|" + fr + kNoAgr,
                  "B|22|E|1|-99|t|25/25/25|25/25/25|" + exFr + kNoAgr,
                  "B|21|SE|2|-99|t|0/0/0|25/50/25|" + fr + "701 7 PG '1234567'",
              }));
    EXPECT_EQ(messages(w.s), QStringList{"W|102|B|ROWS|Chloé Creator figure sur 2 lignes"});
}

TEST(ChainResolution, VariantsOfTheSecondExample)
{
    const QString fr = QStringLiteral("{250}|250/{}/{}|10002|FRANCE|");
    const QString se = fr + "701 7 PG '1234567'";
    struct Case
    {
        const char *change;
        QStringList rows;
        QStringList steps;
    };
    for (const Case &c : {
             Case{"UPDATE copyrightad SET perfcoll = 10 WHERE idcopyright = 7",
                  {"A|12|C|0|21|t|25/25/25|25/25/25|" + fr + kNoAgr,
                   "A|21|E|1|-99|t|25/25/25|25/25/25|" + fr + kNoAgr,
                   "B|13|A|0|22|t|25/25/25|25/0/25|" + fr + kNoAgr,
                   "B|22|E|1|21|t|25/25/25|15/0/0|" + fr + kNoAgr,
                   "B|21|SE|2|-99|t|0/0/0|10/50/25|" + se},
                  {}},
             Case{"UPDATE copyrightad SET mechcoll = 80 WHERE idcopyright = 7",
                  {"A|12|C|0|21|t|25/25/25|25/25/25|" + fr + kNoAgr,
                   "A|21|E|1|-99|t|25/25/25|25/25/25|" + fr + kNoAgr,
                   "B|13|A|0|22|t|25/25/25|25/0/25|" + fr + kNoAgr,
                   "B|22|E|1|21|t|25/25/25|0/0/0|" + fr + kNoAgr,
                   "B|21|SE|2|-99|t|0/0/0|25/50/25|" + se},
                  {"W SHARE"}},
             Case{"UPDATE copyrightad SET iscontrolled = false WHERE idcopyright = 7",
                  {"A|12|C|0|21|t|25/25/25|25/25/25|" + fr + kNoAgr,
                   "A|21|E|1|-99|t|25/25/25|25/25/25|" + fr + kNoAgr,
                   "B|13|A|0|22|f|25/25/25|25/0/25|" + fr + kNoAgr,
                   "B|22|E|1|21|f|25/25/25|0/0/0|" + fr + kNoAgr,
                   "B|21|SE|2|-99|f|0/0/0|25/50/25|" + se},
                  {}},
             Case{"UPDATE thirdparty SET registeronlypuresacempublishers = true WHERE idthirdparty = 2;"
                  "UPDATE ad SET societede = 'NORDSOC' WHERE idad = 22",
                  {"A|12|C|0|21|f|25/25/25|25/25/25|" + fr + kNoAgr,
                   "A|21|E|1|-99|f|25/25/25|25/25/25|" + fr + kNoAgr,
                   "B|13|A|0|22|f|25/25/25|25/0/25|" + fr + kNoAgr,
                   "B|22|E|1|21|f|25/25/25|0/0/0|" + fr + kNoAgr,
                   "B|21|SE|2|-99|f|0/0/0|25/50/25|" + se},
                  {"I CTRL"}},
             Case{"UPDATE copyrightad SET lettrage = NULL WHERE idcopyright = 7",
                  {"|21|SE|2|-99|t|0/0/0|0/0/0|" + se,
                   "A|12|C|0|21|t|25/25/25|25/25/25|" + fr + kNoAgr,
                   "A|21|E|1|-99|t|25/25/25|25/25/25|" + fr + kNoAgr,
                   "B|13|A|0|22|t|25/25/25|25/0/25|" + fr + kNoAgr,
                   "B|22|E|1|21|t|25/25/25|0/0/0|" + fr + kNoAgr,
                   "B|21|SE|2|-99|t|0/0/0|25/50/25|" + se},
                  {"E CHAIN"}},
         }) {
        SCOPED_TRACE(c.change);
        World w({"example2.sql"});
        w.s.exec(QString::fromUtf8(c.change));
        EXPECT_EQ(text(resolved(w.s, "{102}", 2, "CWR")), text(c.rows));
        EXPECT_EQ(text(steps(w.s)), text(c.steps));
    }
    // The chain without a publisher names its line as in error.
    World w({"example2.sql"});
    w.s.exec("UPDATE copyrightad SET lettrage = NULL WHERE idcopyright = 7");
    EXPECT_EQ(w.s.scalar("SELECT string_agg(r_lettrage || ':' || r_iserror, ' ' ORDER BY r_rownum) "
                         "FROM findcontracts2('{102}', 2, 'CWR') WHERE r_idad = 21 AND r_role = 'SE'"),
              ":true B:false");
    EXPECT_EQ(messages(w.s),
              QStringList{"E|102||CHAIN|Éditions Lumen (SE) sans éditeur original dans la chaîne"});
}

// In the catalogue shipment a publisher keeps its empty group where an
// assignee takes everything from it, so that the share detail record can tie
// it (and, through it, its writers) to that assignee; the CWR rows drop it.
TEST(ChainResolution, TheCatalogueShipmentKeepsTheEmptyGroupTyingAPublisherToItsAssignee)
{
    const QString fr = QStringLiteral("{250}|250/{}/{}|10002|FRANCE|");
    const QString exFr = QStringLiteral("{208,276,392,578,752,840}|2136/{}/{250}|-1|WORLD excl. FRANCE|");
    const QString world = QStringLiteral("{2136}|2136/{}/{}|-1|WORLD|");
    const QString scand = QStringLiteral("{208,578,752}|0/{}/{}|10001|Scandinavie|");
    const QString exScand = QStringLiteral("{250,276,392,840}|2136/{}/{208,578,752}|-1|"
                                           "WORLD excl. DENMARK, NORWAY, SWEDEN|");
    struct Case
    {
        const char *example;
        const char *work;
        QStringList rows;
        QStringList steps;
    };
    for (const Case &c : {
             Case{"example1.sql",
                  "{101}",
                  {"A|31|SE|2|-99|f|0/0/0|50/50/50|" + scand + "501 3 PG ''",
                   "A|21|E|1|-99|t|50/50/50|50/50/50|" + exScand + kNoAgr,
                   "A|21|E|1|31|t|0/0/0|0/0/0|" + scand + kNoAgr,
                   "A|11|CA|0|21|t|50/50/50|50/50/50|" + world + kNoAgr},
                  {"W ROWS"}},
             // Chain B: the writer of the sub-published publisher keeps it as
             // parent in France, where the publisher collects nothing.
             Case{"example2.sql",
                  "{102}",
                  {"A|21|E|1|-99|t|25/25/25|25/25/25|" + world + kNoAgr,
                   "A|12|C|0|21|t|25/25/25|25/25/25|" + world + kNoAgr,
                   "B|21|SE|2|-99|t|0/0/0|25/50/25|" + fr + "701 7 PG '1234567'",
                   "B|22|E|1|-99|t|25/25/25|25/25/25|" + exFr + kNoAgr,
                   "B|22|E|1|21|t|0/0/0|0/0/0|" + fr + kNoAgr,
                   "B|13|A|0|22|t|25/25/25|25/25/25|" + exFr + kNoAgr,
                   "B|13|A|0|22|t|0/0/0|25/0/25|" + fr + kNoAgr},
                  {"W ROWS", "W ROWS"}},
         }) {
        SCOPED_TRACE(c.example);
        World w({c.example});
        EXPECT_EQ(text(resolved(w.s, c.work, 1, "CS")), text(c.rows));
        QStringList got = steps(w.s);
        EXPECT_EQ(text(got), text(c.steps));
        // The CWR rows of the same call have no empty group.
        EXPECT_EQ(w.s.scalar(QStringLiteral("SELECT count(*) FROM findcontracts2('%1', 1, 'CWR') "
                                            "WHERE r_perfcoll = 0 AND r_mechcoll = 0 AND r_synccoll = 0")
                                 .arg(c.work)),
                  "0");
    }
}

// ---------------------------------------------------------------- territories

TEST(ChainResolution, OutputFormOfEachKindOfTerritory)
{
    World w;
    w.s.exec("INSERT INTO territoires (tisn, nom, nom_en, members) VALUES "
             " (2121, 'Nordiques', 'NORDICS', '208, 578,752'), (2122, 'Nord', 'NORTH', '2121,276');"
             "INSERT INTO countrygroups (idcountrygroup, name) VALUES (10004, 'Europe sauf Allemagne'), "
             " (10005, 'Pacifique');"
             "INSERT INTO tisningroups (idcountrygroup, tisn, include) VALUES (10004, 2120, true), "
             " (10004, 276, false), (10005, 392, true), (10005, 840, true);"
             "SELECT count(*) FROM findcontracts2('{}', 1, 'CWR')");
    // Regions reach their countries through nested members.
    EXPECT_EQ(w.s.scalar("SELECT countries FROM pg_temp.fc_terr WHERE tisn = 2122"), "{208,276,578,752}");
    EXPECT_EQ(w.s.scalar("SELECT countries FROM pg_temp.fc_cg WHERE idcountrygroup = 10004"), "{208,250,578,752}");
    struct Case
    {
        const char *set;
        const char *groups;
        const char *form;  // array|main|added|removed|name|group
    };
    for (const Case &c : {
             Case{"{250}", "{}", "{250}|250|{}|{}|FRANCE|10002"},
             Case{"{208,250,276,392,578,752,840}", "{}", "{2136}|2136|{}|{}|WORLD|-1"},
             Case{"{208,250,276,578,752}", "{}", "{2120}|2120|{}|{}|EUROPE|-1"},
             Case{"{208,578,752}", "{10001}", "{2121}|2121|{}|{}|NORDICS|10001"},
             // The group the row came from, with its one include and its excludes.
             Case{"{208,250,578,752}", "{10004}", "{208,250,578,752}|2120|{}|{276}|Europe sauf Allemagne|10004"},
             // A covering code with fewer exceptions than countries; the set
             // is a country group's, which names it.
             Case{"{208,250,578,752}", "{}",
                  "{208,250,578,752}|2120|{}|{276}|Europe sauf Allemagne|10004"},
             Case{"{208,250,276,578}", "{}",
                  "{208,250,276,578}|2120|{}|{752}|EUROPE excl. SWEDEN|-1"},
             Case{"{250,276,392,840}", "{}",
                  "{250,276,392,840}|2136|{}|{208,578,752}|WORLD excl. DENMARK, NORWAY, SWEDEN|-1"},
             // A group of several includes: its countries one by one.
             Case{"{392,840}", "{10005}", "{392,840}|0|{}|{}|Pacifique|10005"},
             Case{"{392,840}", "{}", "{392,840}|0|{}|{}|Pacifique|10005"},
             Case{"{250,392}", "{}", "{250,392}|0|{}|{}|FRANCE, JAPAN|-1"},
         }) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(w.s.scalar(QStringLiteral("SELECT concat_ws('|', aggtisn, tmain, tadded, tremoved, tname, cg) "
                                            "FROM fc2_form('%1', '%2')").arg(c.set, c.groups)),
                  c.form);
    }
    w.s.exec("UPDATE territoires SET nom_en = repeat('x', 150) WHERE tisn = 392;"
             "SELECT count(*) FROM findcontracts2('{}', 1, 'CWR')");
    EXPECT_EQ(w.s.scalar("SELECT length(tname) FROM fc2_form('{392}', '{}')"), "100");
    EXPECT_EQ(w.s.scalar("SELECT length(tname) FROM fc2_form('{250,392}', '{}')"), "100");
}

TEST(ChainResolution, LineTerritoriesUnknownGroupAndAmbiguous)
{
    World w({"example1.sql"});
    w.s.exec("INSERT INTO countrygroups (idcountrygroup, name) VALUES (392, 'Japon seul');"
             "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, tisn, "
             " perfowned, mechowned, syncowned) VALUES "
             " (10, 101, 12, 'A', 'C', true, 9999, 10, 10, 10), (11, 101, 12, 'A', 'D', true, 10002, 0, 0, 0),"
             " (12, 101, 13, 'A', 'E', true, 392, 0, 0, 0)");
    EXPECT_EQ(w.s.scalar("SELECT string_agg(r_lettrage || ':' || r_aggtisn, ' ' ORDER BY r_rownum) "
                         "FROM findcontracts2('{101}', 1, 'CWR') WHERE r_lettrage > 'A'"),
              "D:{250} E:{392}");
    EXPECT_EQ(text(messages(w.s)), text({"E|101|C|LINE|Territoire 9999 inconnu : ligne 10 ignorée",
                                         "W|101|E|LINE|Territoire 392 ambigu : lu comme territoire, ligne 12"}));
}

TEST(ChainResolution, WorldThirdPartyOverTheLandedTerritoriesCoversAnAgreementForFrance)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec("INSERT INTO countrygroups (idcountrygroup, name) VALUES (10002, 'France');"
           "INSERT INTO tisningroups (idcountrygroup, tisn, include) VALUES (10002, 250, true);"
           "INSERT INTO ad (idad, nom, controlled) VALUES (11, 'Anna', false), (21, 'Lumen', true), (31, 'Sub', false);"
           "INSERT INTO thirdparty (idthirdparty, nom) VALUES (1, 'World');"
           "INSERT INTO oeu (idoeu, titrelong) VALUES (101, 'T');"
           "INSERT INTO agreements (idagreement, idtypecontrat, idcountrygroup) VALUES (501, 3, 10002);"
           "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (501, 21, true), (501, 31, false);"
           "INSERT INTO copyrightad (idoeu, idad, role, lettrage, iscontrolled, perfowned, mechowned, syncowned, "
           " perfcoll, mechcoll, synccoll) VALUES (101, 11, 'CA', 'A', true, 50, 50, 50, NULL, NULL, NULL), "
           " (101, 21, 'E', 'A', true, 50, 50, 50, 50, 50, 50)");
    const int countries = s.scalar("SELECT count(*) FROM territoires WHERE tisn <> 2136").toInt();
    ASSERT_GT(countries, 200);
    EXPECT_EQ(text(s.rows("SELECT r_idad, r_role, r_perfcoll||'/'||r_mechcoll, r_tisn_main, r_tisn_removed, "
                          " r_aggtisnname, array_length(r_aggtisn::int[], 1) "
                          "FROM findcontracts2('{101}', 1, 'CWR') ORDER BY r_rownum")),
              // The agreement takes the writer's mech along in France (the column default).
              text({QStringLiteral("11|CA|50/50|2136|{250}|World excl. France|%1").arg(countries - 1),
                    QStringLiteral("11|CA|50/0|250|{}|France|1"),
                    QStringLiteral("21|E|50/50|2136|{250}|World excl. France|%1").arg(countries - 1),
                    QStringLiteral("31|SE|50/100|250|{}|France|1")}));
}

// ---------------------------------------------------------------- chains and links

TEST(ChainResolution, LinksTerritoryLinesConflictsAndCycles)
{
    const QString world = QStringLiteral("{2136}");
    const QString exScand = QStringLiteral("{250,276,392,840}");
    const QString scand = QStringLiteral("{208,578,752}");
    struct Case
    {
        const char *change;
        QStringList rows;  // holder|role|level|parent|owned|collected|territory|agreement|error
        QStringList msgs;
    };
    for (const Case &c : {
             // 21 collects perf 30 in France only, through its territory line.
             Case{"INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, tisn, parent, "
                  " perfcoll) VALUES (20, 101, 21, 'E', 'A', true, 250, 2, 30)",
                  {"11|CA|0|21|50/50/50|50/50/50|" + world + "|0|f",
                   "21|E|1|-99|50/50/50|50/50/50|{276,392,840}|0|f",
                   "21|E|1|-99|0/0/0|30/50/50|{250}|0|f",
                   "31|SE|2|-99|0/0/0|50/50/50|" + scand + "|501|f"},
                  {"W|101|A|ROWS|Éditions Lumen figure sur 2 lignes"}},
             // Between two agreements of one assignor the later start wins (mech follows with the creator's).
             Case{"INSERT INTO agreements (idagreement, idtypecontrat, datemin, idcountrygroup) "
                  " VALUES (502, 3, '2021-01-01', 10001);"
                  "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (502, 21, true), "
                  " (502, 22, false)",
                  {"11|CA|0|21|50/50/50|50/50/50|" + exScand + "|0|f",
                   "11|CA|0|21|0/0/0|50/0/50|" + scand + "|0|f",
                   "21|E|1|-99|50/50/50|50/50/50|" + exScand + "|0|f",
                   "22|SE|2|-99|0/0/0|50/100/50|" + scand + "|502|f"},
                  {"W|101|A|AGR|Contrats 502 et 501 pour Éditions Lumen : 502 retenu",
                   "W|101|A|ROWS|Anna Creator figure sur 2 lignes"}},
             // An agreement handing the shares back up the chain is a cycle.
             Case{"INSERT INTO agreements (idagreement, idtypecontrat, idcountrygroup) VALUES (601, 3, 10001);"
                  "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (601, 31, true), "
                  " (601, 21, false)",
                  {"11|CA|0|21|50/50/50|50/50/50|" + world + "|0|f",
                   "21|E|1|-99|50/50/50|50/50/50|" + exScand + "|0|f",
                   "31|SE|2|-99|0/0/0|50/50/50|" + scand + "|501|t"},
                  {"E|101|A|CHAIN|Contrat 601 : cycle de cessions pour Nordic Songs"}},
             // An explicit line under one of two publishers names it as parent.
             Case{"INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, perfowned, "
                  " mechowned, syncowned, perfcoll, mechcoll, synccoll) VALUES "
                  " (21, 101, 22, 'CE', 'A', false, 0, 0, 0, 0, 0, 0);"
                  "UPDATE copyrightad SET perfowned = 25, mechowned = 25, syncowned = 25, perfcoll = 25, "
                  " mechcoll = 25, synccoll = 25 WHERE idcopyright IN (2, 21);"
                  "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, parent, tisn) "
                  " VALUES (22, 101, 12, 'SE', 'A', true, 21, 10002)",
                  {"11|CA|0|21|50/50/50|50/50/50|" + world + "|0|f",
                   // Names in byte order; 22's empty group in France goes, it has another.
                   "22|CE|1|-99|25/25/25|25/25/25|{208,276,392,578,752,840}|0|f",
                   "21|E|1|-99|25/25/25|25/25/25|" + exScand + "|0|f",
                   "12|SE|2|-99|0/0/0|25/25/25|{250}|0|f",
                   "31|SE|2|-99|0/0/0|25/25/25|" + scand + "|501|f"},
                  {}},
         }) {
        SCOPED_TRACE(c.change);
        World w({"example1.sql"});
        w.s.exec(QString::fromUtf8(c.change));
        EXPECT_EQ(text(w.s.rows("SELECT r_idad, r_role, r_level, r_idadparent, "
                                " r_perfowned||'/'||r_mechowned||'/'||r_syncowned, "
                                " r_perfcoll||'/'||r_mechcoll||'/'||r_synccoll, r_aggtisn, r_idagreement, r_iserror "
                                "FROM findcontracts2('{101}', 1, 'CWR') ORDER BY r_rownum")),
                  text(c.rows));
        EXPECT_EQ(text(messages(w.s)), text(c.msgs));
    }
}

// ---------------------------------------------------------------- invariants, differential

namespace {

// 500 seeded works over the landed territories.
struct Seeded
{
    Seeded()
        : s(db)
    {
        s.exec(fixture(QStringLiteral("seed.sql")));
        s.exec("SELECT pg_temp.seed_chains(500, 200, 0.42)");
    }
    TestDatabase db;
    SqlSession s;
};

} // namespace

TEST(ChainResolution, InvariantsHoldOnFiveHundredSeededWorks)
{
    Seeded w;
    for (int thirdParty : {101, 103}) {
        SCOPED_TRACE(thirdParty);
        w.s.exec(QStringLiteral("DROP TABLE IF EXISTS got; CREATE TEMP TABLE got AS "
                                "SELECT * FROM findcontracts2((SELECT array_agg(idoeu)::text FROM oeu), %1, 'CWR')")
                     .arg(thirdParty));
        ASSERT_GT(w.s.scalar("SELECT count(*) FROM got").toInt(), 1000);
        // Owned shares: each line that gets rows counts once (territory lines never do).
        EXPECT_EQ(w.s.scalar(
                      "WITH lines AS ("
                      " SELECT l.idoeu, sum(COALESCE(l.perfowned, 0)) p, sum(COALESCE(l.mechowned, 0)) m "
                      " FROM copyrightad l LEFT JOIN copyrightad m ON m.idcopyright = l.parent "
                      " WHERE NOT (m.idad IS NOT DISTINCT FROM l.idad AND m.role IS NOT DISTINCT FROM l.role) "
                      "    OR l.parent IS NULL GROUP BY l.idoeu), "
                      "rows AS (SELECT r_idoeu idoeu, sum(r_perfowned) p, sum(r_mechowned) m FROM got GROUP BY 1) "
                      "SELECT count(*) FROM lines FULL JOIN rows USING (idoeu) "
                      "WHERE abs(COALESCE(lines.p, 0) - COALESCE(rows.p, 0)) > 0.0001 "
                      "   OR abs(COALESCE(lines.m, 0) - COALESCE(rows.m, 0)) > 0.0001"),
                  "0");
        // Collected per country and right: never above 100.
        EXPECT_EQ(w.s.scalar("SELECT count(*) FROM (SELECT g.r_idoeu, c, sum(r_perfcoll) p, sum(r_mechcoll) m, "
                             " sum(r_synccoll) s FROM got g JOIN rec ON rec.rownum = g.r_rownum, unnest(rec.aggtisn) c "
                             " GROUP BY 1, 2) x WHERE p > 100.005 OR m > 100.005 OR s > 100.005"),
                  "0");
        EXPECT_EQ(w.s.scalar("SELECT count(*) FROM got WHERE r_roletype IS NULL OR r_roletype = '' "
                             " OR r_aggtisn = '{}' OR r_ctrl IS NULL OR r_role IS NULL"),
                  "0");
        // rec holds the rows, one each.
        EXPECT_EQ(w.s.scalar("SELECT count(*) FROM got g FULL JOIN rec ON rec.rownum = g.r_rownum "
                             "WHERE g.r_rownum IS NULL OR rec.rownum IS NULL OR rec.idoeu <> g.r_idoeu "
                             " OR cardinality(rec.aggtisn) = 0"),
                  "0");
        // Parents sit in the same chain: one level up on the publisher side, a
        // publisher for a creator.
        EXPECT_EQ(w.s.scalar("SELECT count(*) FROM got c WHERE c.r_idadparent <> -99 AND NOT EXISTS ("
                             " SELECT 1 FROM got p WHERE p.r_idoeu = c.r_idoeu AND p.r_lettrage = c.r_lettrage "
                             " AND p.r_idad = c.r_idadparent "
                             " AND p.r_level = CASE WHEN c.r_level = 0 THEN 1 ELSE c.r_level + 1 END)"),
                  "0");
    }
}

TEST(ChainResolution, WithoutAgreementsOrTerritoriesTheRowsAreTheLines)
{
    Seeded w;
    w.s.exec("DELETE FROM copyrightad WHERE parent IS NOT NULL; DELETE FROM agreementsactors; DELETE FROM agreements;"
             "DELETE FROM copyrightad WHERE idad IN (SELECT idad FROM ad WHERE actortype = 1)");
    EXPECT_EQ(w.s.scalar(
                  "WITH got AS (SELECT * FROM findcontracts2((SELECT array_agg(idoeu)::text FROM oeu), 101, 'CWR')), "
                  "raw AS (SELECT idoeu, btrim(lettrage) ch, idad, role, perfowned, mechowned, syncowned, "
                  " COALESCE(perfcoll, perfowned) pc, COALESCE(mechcoll, mechowned) mc, "
                  " COALESCE(synccoll, syncowned) sc FROM copyrightad) "
                  "SELECT count(*) FROM raw FULL JOIN got ON got.r_idoeu = raw.idoeu AND got.r_lettrage = raw.ch "
                  " AND got.r_idad = raw.idad AND got.r_role = raw.role "
                  "WHERE got.r_idoeu IS NULL OR raw.idoeu IS NULL "
                  " OR abs(got.r_perfowned - raw.perfowned) > 0.000001 OR abs(got.r_mechowned - raw.mechowned) > 0.000001 "
                  " OR abs(got.r_syncowned - raw.syncowned) > 0.000001 OR abs(got.r_perfcoll - raw.pc) > 0.000001 "
                  " OR abs(got.r_mechcoll - raw.mc) > 0.000001 OR abs(got.r_synccoll - raw.sc) > 0.000001 "
                  " OR got.r_aggtisn <> '{2136}'"),
              "0");
}

TEST(ChainResolution, CollectedSharesAboveAHundredInACellAreReported)
{
    World w({"example1.sql"});
    // The writer's line says it collects 80 % of perf beside the publisher's 50 %.
    w.s.exec("UPDATE copyrightad SET perfcoll = 80 WHERE idcopyright = 1");
    w.s.exec("SELECT * FROM findcontracts2('{101}', 2, 'CWR')");
    EXPECT_EQ(text(messages(w.s)), text({"W|101|A|SHARE|Parts collectées perf sur {250} = 130.00"}));
}

// ---------------------------------------------------------------- sharing, merging, ADM replacement

namespace {

// Holder, role, level, parent, control, computed and original owned shares,
// collected shares; by holder and role.
QStringList holders(const SqlSession &s, const QString &work, int thirdParty)
{
    return s.rows(QStringLiteral(
        "SELECT r_idad, r_role, r_level, r_idadparent, r_ctrl, "
        " r_perfowned||'/'||r_mechowned||'/'||r_syncowned, "
        " r_ori_perfowned||'/'||r_ori_mechowned||'/'||r_ori_syncowned, "
        " r_perfcoll||'/'||r_mechcoll||'/'||r_synccoll, r_fullname "
        "FROM findcontracts2('{%1}', %2, 'CWR') ORDER BY r_idad, r_role, r_rownum")
                      .arg(work)
                      .arg(thirdParty));
}

} // namespace

TEST(ChainResolution, SharingHoldersHandTheirSharesToTheControlledLinesOfTheirKind)
{
    const QString c12 = "12|C|0|21|t|20/20/20|20/20/20|20/20/20|Bruno Creator";
    const QString p22 = "22|E|1|-99|t|20/20/20|20/20/20|20/20/20|Foxglove";
    struct Case
    {
        const char *change;
        QStringList rows;
        QStringList steps;
    };
    for (const Case &c : {
             // Creators: only the controlled one.
             Case{"",
                  {"11|CA|0|21|t|30/30/30|20/20/20|30/30/30|Anna Creator", c12,
                   "21|E|1|-99|t|30/30/30|30/30/30|30/30/30|Éditions Lumen", p22},
                  {}},
             Case{"UPDATE ad SET specialsplit = 2 WHERE idad = 41",
                  {"11|CA|0|21|t|20/20/20|20/20/20|20/20/20|Anna Creator", c12,
                   "21|E|1|-99|t|40/40/40|30/30/30|40/40/40|Éditions Lumen", p22},
                  {}},
             // Every controlled line, pro rata of its own share of each right.
             Case{"UPDATE ad SET specialsplit = 3 WHERE idad = 41",
                  {"11|CA|0|21|t|24/24/24|20/20/20|24/24/24|Anna Creator", c12,
                   "21|E|1|-99|t|36/36/36|30/30/30|36/36/36|Éditions Lumen", p22},
                  {}},
             // Beneficiaries owning none of a right share it equally; a given
             // collected share of the sharing line goes on as given.
             Case{"UPDATE ad SET specialsplit = 3 WHERE idad = 41;"
                  "UPDATE copyrightad SET mechowned = 0 WHERE idcopyright IN (31, 33);"
                  "UPDATE copyrightad SET perfcoll = 4 WHERE idcopyright = 35",
                  {"11|CA|0|21|t|24/5/24|20/0/20|21.6/5/24|Anna Creator", c12,
                   "21|E|1|-99|t|36/5/36|30/0/30|32.4/5/36|Éditions Lumen", p22},
                  {"W SHARE"}},
             // No controlled line of the kind: the sharing line stays as it is.
             Case{"UPDATE copyrightad SET iscontrolled = false WHERE idcopyright = 31",
                  {"11|CA|0|21|t|20/20/20|20/20/20|20/20/20|Anna Creator", c12,
                   "21|E|1|-99|t|30/30/30|30/30/30|30/30/30|Éditions Lumen", p22,
                   "41|E|1|-99|t|10/10/10|10/10/10|10/10/10|Partage Lumen"},
                  {"W LINE"}},
             Case{"UPDATE ad SET specialsplit = 0 WHERE idad = 41",
                  {"11|CA|0|21|t|20/20/20|20/20/20|20/20/20|Anna Creator", c12,
                   "21|E|1|-99|t|30/30/30|30/30/30|30/30/30|Éditions Lumen", p22,
                   "41|E|1|-99|t|10/10/10|10/10/10|10/10/10|Partage Lumen"},
                  {"W LINE"}},
         }) {
        SCOPED_TRACE(c.change);
        World w({"options.sql"});
        if (*c.change)
            w.s.exec(QString::fromUtf8(c.change));
        EXPECT_EQ(text(holders(w.s, "103", 1)), text(c.rows));
        EXPECT_EQ(text(steps(w.s)), text(c.steps));
    }
    World w({"options.sql"});
    w.s.exec("UPDATE copyrightad SET iscontrolled = false WHERE idcopyright = 31");
    w.s.exec("SELECT * FROM findcontracts2('{103}', 1, 'CWR')");
    EXPECT_EQ(text(messages(w.s)),
              "W|103|A|LINE|Partage Partage Lumen sans ayant droit contrôlé à qui répartir sa part : ligne gardée");
}

TEST(ChainResolution, ThirdPartyOptionsMergeCreatorsAndReplaceTheTopAdm)
{
    struct Case
    {
        const char *work;
        const char *options;  // of third party 1
        const char *change;
        QStringList rows;
        QStringList msgs;
    };
    const QString p21 = "21|E|1|-99|t|50/50/50|50/50/50|50/50/50|Éditions Lumen";
    const QString adm21 = "21|E|1|31|t|50/50/50|50/50/50|0/0/0|Éditions Lumen";
    for (const Case &c : {
             Case{"104", "", "",
                  {"11|A|0|21|t|25/25/25|25/25/25|25/25/25|Anna Creator",
                   "11|C|0|21|t|25/25/25|25/25/25|20/25/25|Anna Creator", p21},
                  {}},
             Case{"104", "catexp_mergecreators = true", "",
                  {"11|CA|0|21|t|50/50/50|50/50/50|45/50/50|Anna Creator", p21},
                  {"I|104|A|ROWS|Créateur Anna Creator présent 2 fois : lignes fusionnées (CA)"}},
             // The same role twice stays that role.
             Case{"104", "catexp_mergecreators = true", "UPDATE copyrightad SET role = 'A' WHERE idcopyright = 42",
                  {"11|A|0|21|t|50/50/50|50/50/50|45/50/50|Anna Creator", p21},
                  {"I|104|A|ROWS|Créateur Anna Creator présent 2 fois : lignes fusionnées (A)"}},
             // Lines of different territories are not one holding.
             Case{"104", "catexp_mergecreators = true", "UPDATE copyrightad SET tisn = 250 WHERE idcopyright = 42",
                  {"11|A|0|21|t|25/25/25|25/25/25|25/25/25|Anna Creator",
                   "11|C|0|21|t|25/25/25|25/25/25|20/25/25|Anna Creator", p21},
                  {}},
             // Explicit ADM lines without an agreement take everything, the
             // writer's mechanical share included.
             Case{"105", "", "",
                  {"11|CA|0|21|t|50/50/50|50/50/50|50/0/50|Anna Creator", adm21,
                   "22|ADM|3|-99|t|0/0/0|0/0/0|10/100/50|Foxglove",
                   "31|ADM|2|22|t|0/0/0|0/0/0|40/0/0|Nordic Songs"},
                  {}},
             // Only the top ADM of the branch takes the third party's holder.
             Case{"105", "catexpreplacelastadmwithidad = 12", "",
                  {"11|CA|0|21|t|50/50/50|50/50/50|50/0/50|Anna Creator",
                   "12|ADM|3|-99|t|0/0/0|0/0/0|10/100/50|Bruno Creator", adm21,
                   "31|ADM|2|12|t|0/0/0|0/0/0|40/0/0|Nordic Songs"},
                  {"I|105|A|ROWS|ADM Foxglove remplacé par Bruno Creator"}},
             Case{"105", "catexpreplacelastadmwithidad = 12", "DELETE FROM copyrightad WHERE idcopyright = 54",
                  {"11|CA|0|21|t|50/50/50|50/50/50|50/0/50|Anna Creator",
                   "12|ADM|2|-99|t|0/0/0|0/0/0|50/100/50|Bruno Creator",
                   "21|E|1|12|t|50/50/50|50/50/50|0/0/0|Éditions Lumen"},
                  {"I|105|A|ROWS|ADM Nordic Songs remplacé par Bruno Creator"}},
         }) {
        SCOPED_TRACE(std::string(c.work) + " " + c.options + " " + c.change);
        World w({"options.sql"});
        if (*c.options)
            w.s.exec(QStringLiteral("UPDATE thirdparty SET %1 WHERE idthirdparty = 1").arg(c.options));
        if (*c.change)
            w.s.exec(QString::fromUtf8(c.change));
        EXPECT_EQ(text(holders(w.s, c.work, 1)), text(c.rows));
        EXPECT_EQ(text(messages(w.s)), text(c.msgs));
    }
}

// A top ADM that takes the third party's holder keeps the society agreement
// number registered for the holders as on the lines, unless the pair as
// output has one of its own.
TEST(ChainResolution, AReplacedTopAdmKeepsTheSocietyAgreementNumberOfItsLines)
{
    // Agreements of type 7 that hand nothing on (expired) but carry numbers:
    // 702 from 31 to 22 (the ADMs of the lines), 703 from 31 to 12.
    const char *const numbers =
        "INSERT INTO agreements (idagreement, idtypecontrat, idsprd, agreementnumber, cwr_agreementtype, isactive, "
        " datemax) VALUES (702, 7, 58, '7722', 'PG', true, '2020-12-31'), "
        " (703, 7, 58, '7712', 'PG', true, '2020-12-31');"
        "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (702, 31, true), (702, 22, false), "
        " (703, 31, true), (703, 12, false)";
    struct Case
    {
        const char *options;  // of third party 2 (France, society 58)
        const char *change;
        const char *rows;     // the ADM rows: holder, role, society agreement number
    };
    for (const Case &c : {
             Case{"catexpreplacelastadmwithidad = NULL", "", "22:ADM:'7722' 31:ADM:''"},
             Case{"catexpreplacelastadmwithidad = 12", "DELETE FROM agreementsactors WHERE idagreement = 703",
                  "12:ADM:'7722' 31:ADM:''"},
             Case{"catexpreplacelastadmwithidad = 12", "", "12:ADM:'7712' 31:ADM:''"},
         }) {
        SCOPED_TRACE(std::string(c.options) + " " + c.change);
        World w({"options.sql"});
        w.s.exec(QString::fromUtf8(numbers));
        w.s.exec(QStringLiteral("UPDATE thirdparty SET %1 WHERE idthirdparty = 2").arg(c.options));
        if (*c.change)
            w.s.exec(QString::fromUtf8(c.change));
        EXPECT_EQ(w.s.scalar("SELECT string_agg(r_idad || ':' || r_role || ':' || quote_literal(r_codecg), ' ' "
                             " ORDER BY r_idad) FROM findcontracts2('{105}', 2, 'CWR') WHERE r_role = 'ADM'"),
                  c.rows);
    }
}

// Works handing on through one link resolve set by set; each variant must
// give the rows and messages of the per-work path, and take the set path.
TEST(ChainResolution, TheOneLinkPathAgreesWithThePerWorkOneOnEachKindOfLink)
{
    // Work 106: writer 11 and publisher 22 (who has no agreement of example 1),
    // sub-published in Scandinavia by an assignee line.
    const char *const work =
        "INSERT INTO oeu (idoeu, titrelong) VALUES (106, 'Un lien');"
        "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, tisn, parent, "
        " perfowned, mechowned, syncowned, perfcoll, mechcoll, synccoll) VALUES "
        " (61, 106, 11, 'CA', 'A', true, NULL, NULL, 50, 50, 50, NULL, NULL, NULL),"
        " (62, 106, 22, 'E', 'A', true, NULL, NULL, 50, 50, 50, 50, 50, 50),"
        " (63, 106, 31, 'SE', 'A', true, 10001, 62, NULL, NULL, NULL, 10, 120, NULL)";
    struct Case
    {
        const char *change;
        const char *steps;  // of the CWR call with third party 1: a holder whose shares
                            // differ in Scandinavia is on two rows
    };
    for (const Case &c : {
             // The line's collected shares: perf 10, mech capped at what 22
             // and its writer collect there (full transfer, writers' mech).
             Case{"", "W SHARE W ROWS W ROWS"},
             Case{"UPDATE copyrightad SET mechcoll = NULL, perfcoll = NULL WHERE idcopyright = 63", "W ROWS"},
             // Terms of the agreement the line names.
             Case{"INSERT INTO agreements (idagreement, idtypecontrat, ratioperf, ratiomech, ratiosync, "
                  " cancollectcamechshare) VALUES (801, 3, 50, 50, 20, false);"
                  "UPDATE copyrightad SET mechcoll = NULL, perfcoll = NULL, idagreement = 801 WHERE idcopyright = 63",
                  "W ROWS"},
             // No line: an agreement of the publisher alone in its chain.
             Case{"DELETE FROM copyrightad WHERE idcopyright = 63;"
                  "INSERT INTO agreements (idagreement, idtypecontrat, datemin, idcountrygroup, ratioperf, ratiomech, "
                  " ratiosync, cancollectcamechshare) VALUES (802, 3, '2020-01-01', 10001, 50, 100, 100, true);"
                  "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (802, 22, true), "
                  " (802, 12, false)",
                  "W ROWS W ROWS"},
             // A writer's line saying it collects more than all: reported per cell.
             Case{"UPDATE copyrightad SET perfcoll = 90 WHERE idcopyright = 61",
                  "W SHARE W SHARE W SHARE W ROWS W ROWS"},
         }) {
        SCOPED_TRACE(c.change);
        World w({"example1.sql"});
        w.s.exec(QString::fromUtf8(work));
        if (*c.change)
            w.s.exec(QString::fromUtf8(c.change));
        for (const char *call : {"'{106}', 1, 'CWR'", "'{106}', 3, 'CS'", "'{101,106}', 1, 'CWR'"}) {
            SCOPED_TRACE(call);
            const QString sql = QStringLiteral(
                "SELECT r_idoeu, r_lettrage, r_idad, r_role, r_level, r_idadparent, r_ctrl, r_perfowned, "
                " r_mechowned, r_syncowned, r_perfcoll, r_mechcoll, r_synccoll, r_aggtisn, r_tisn_main, "
                " r_tisn_removed, r_aggtisnname, r_idcountrygroup, r_idagreement, r_codecg, r_iserror, "
                " r_lastinchain FROM findcontracts2(%1) ORDER BY r_rownum").arg(QLatin1String(call));
            w.s.exec("SELECT set_config('myvars.fc2_simple', 'off', false)");
            const QStringList slow = w.s.rows(sql);
            const QStringList slowMsgs = w.s.rows("SELECT severity, idoeu, lettrage, step, message "
                                                  "FROM catexp_debug ORDER BY 1, 2, 3, 4, 5");
            w.s.exec("SELECT set_config('myvars.fc2_simple', '', false)");
            EXPECT_EQ(text(w.s.rows(sql)), text(slow));
            EXPECT_EQ(text(w.s.rows("SELECT severity, idoeu, lettrage, step, message "
                                    "FROM catexp_debug ORDER BY 1, 2, 3, 4, 5")),
                      text(slowMsgs));
            EXPECT_EQ(w.s.scalar("SELECT count(*) FROM pg_temp.fc_done WHERE idoeu = 106"), "1");
        }
        w.s.exec("SELECT * FROM findcontracts2('{106}', 1, 'CWR')");
        EXPECT_EQ(steps(w.s).join(u' ').toStdString(), c.steps);
    }
}

// Simple works take a short path; it must give what the general one gives,
// rows and messages alike.
TEST(ChainResolution, TheShortPathOfSimpleWorksAgreesWithTheGeneralOne)
{
    Seeded w;
    // A few simple works that stress the short path: collected shares above
    // 100, a line outside the scope, a performer, no publisher.
    w.s.exec("INSERT INTO oeu (idoeu, titrelong) VALUES (9001, 'a'), (9002, 'b'), (9003, 'c');"
             "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, tisn, "
             " perfowned, mechowned, syncowned, perfcoll) VALUES "
             " (990001, 9001, 100003, 'CA', 'A', true, NULL, 50, 50, 50, 90),"
             " (990002, 9001, 100004, 'E', 'A', true, NULL, 50, 50, 50, NULL),"
             " (990003, 9002, 100005, 'CA', 'A', true, 20004, 100, 100, 100, NULL),"
             " (990004, 9002, 100006, 'I', '', false, NULL, 0, 0, 0, NULL),"
             " (990005, 9003, 100007, 'A', 'A', false, NULL, 100, 100, 100, NULL)");
    const QString cols = "r_idoeu, r_idad, r_lettrage, r_level, r_idadparent, r_perfowned, r_mechowned, "
                         "r_syncowned, r_ori_perfowned, r_perfcoll, r_mechcoll, r_synccoll, r_ctrl, r_role, "
                         "r_roletype, r_fullname, r_aggtisn, r_tisn_main, r_tisn_removed, r_aggtisnname, "
                         "r_idcountrygroup, r_idagreement, r_codecg, r_nbac, r_iserror, r_lastinchain";
    struct Run
    {
        int thirdParty;
        const char *type;
    };
    for (const Run &run : {Run{101, "CWR"}, Run{102, "REX"}, Run{103, "CS"}}) {
        SCOPED_TRACE(std::to_string(run.thirdParty) + " " + run.type);
        const QString call = QStringLiteral("SELECT %1 FROM findcontracts2((SELECT array_agg(idoeu)::text "
                                            "FROM oeu), %2, '%3')")
                                 .arg(cols)
                                 .arg(run.thirdParty)
                                 .arg(QLatin1String(run.type));
        w.s.exec("SELECT set_config('myvars.fc2_simple', 'off', false)");
        w.s.exec("DROP TABLE IF EXISTS slow, slowmsg; CREATE TEMP TABLE slow AS " + call
                 + "; CREATE TEMP TABLE slowmsg AS SELECT severity, idoeu, lettrage, step, message "
                   "FROM pg_temp.catexp_debug");
        w.s.exec("SELECT set_config('myvars.fc2_simple', '', false)");
        w.s.exec("DROP TABLE IF EXISTS fast; CREATE TEMP TABLE fast AS " + call);
        ASSERT_GT(w.s.scalar("SELECT count(*) FROM slow").toInt(), 1000);
        EXPECT_EQ(w.s.scalar("SELECT count(*) FROM ((TABLE slow EXCEPT ALL TABLE fast) "
                             "UNION ALL (TABLE fast EXCEPT ALL TABLE slow)) d"),
                  "0");
        EXPECT_EQ(w.s.scalar("SELECT count(*) FROM ((TABLE slowmsg EXCEPT ALL SELECT severity, idoeu, "
                             " lettrage, step, message FROM pg_temp.catexp_debug) UNION ALL "
                             "(SELECT severity, idoeu, lettrage, step, message FROM pg_temp.catexp_debug "
                             " EXCEPT ALL TABLE slowmsg)) d"),
                  "0");
    }
    // Most works of the seed are simple: the short path is the one taken, the
    // set-based one for most of those with an assignee line or an agreement.
    w.s.exec("SELECT * FROM findcontracts2((SELECT array_agg(idoeu)::text FROM oeu), 101, 'CWR')");
    EXPECT_GT(w.s.scalar("SELECT count(*) FROM pg_temp.fc_done").toInt(), 300);
    EXPECT_GT(w.s.scalar("SELECT count(DISTINCT d.idoeu) FROM pg_temp.fc_done d JOIN copyrightad c "
                         "ON c.idoeu = d.idoeu AND c.role = 'SE'").toInt(), 10);
    EXPECT_GT(w.s.scalar("SELECT count(DISTINCT o.r_idoeu) FROM fast o JOIN copyrightad c ON c.idoeu = o.r_idoeu "
                         "JOIN pg_temp.fc_done d ON d.idoeu = o.r_idoeu "
                         "WHERE o.r_idagreement > 0 AND c.idagreement IS NULL").toInt(), 10);
    // So does a work whose publisher has a territory line (in France).
    EXPECT_GT(w.s.scalar("SELECT count(DISTINCT d.idoeu) FROM pg_temp.fc_done d JOIN copyrightad c "
                         "ON c.idoeu = d.idoeu AND c.role = 'E' AND c.tisn = 250 AND c.parent IS NOT NULL").toInt(), 5);
}

namespace {

// Runs each call the per-work way and the set-based way: rows (in order) and
// messages must be the same, and the work must have been taken by a set path.
void expectBothPathsAgree(const SqlSession &s, int work, std::initializer_list<const char *> calls)
{
    for (const char *call : calls) {
        SCOPED_TRACE(call);
        const QString sql = QStringLiteral(
            "SELECT r_idoeu, r_lettrage, r_idad, r_role, r_level, r_idadparent, r_ctrl, r_perfowned, "
            " r_mechowned, r_syncowned, r_ori_perfowned, r_perfcoll, r_mechcoll, r_synccoll, r_aggtisn, "
            " r_tisn_main, r_tisn_removed, r_aggtisnname, r_idcountrygroup, r_idagreement, r_codecg, "
            " r_iserror, r_lastinchain FROM findcontracts2(%1) ORDER BY r_rownum").arg(QLatin1String(call));
        const QString msgs = QStringLiteral("SELECT severity, idoeu, lettrage, step, message "
                                            "FROM catexp_debug ORDER BY 1, 2, 3, 4, 5");
        s.exec("SELECT set_config('myvars.fc2_simple', 'off', false)");
        const QStringList slow = s.rows(sql);
        const QStringList slowMsgs = s.rows(msgs);
        s.exec("SELECT set_config('myvars.fc2_simple', '', false)");
        EXPECT_EQ(text(s.rows(sql)), text(slow));
        EXPECT_EQ(text(s.rows(msgs)), text(slowMsgs));
        EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM pg_temp.fc_done WHERE idoeu = %1").arg(work)), "1");
    }
}

} // namespace

// A publisher's territory lines (the holder twice in its chain) resolve set
// by set too, with or without a link, wherever their territory falls against
// the scope: World (1), France (2), Scandinavia (3). (The flat profile without
// sub-publishers goes the per-work way, as for any link.)
TEST(ChainResolution, PublisherTerritoryLinesTakeTheSetPathAndAgreeWithThePerWorkOne)
{
    // Work 107: writer 11 and publisher 22, whose line 72 is World and line 73
    // a territory line of it (named as parent) in Scandinavia.
    const char *const work =
        "INSERT INTO oeu (idoeu, titrelong) VALUES (107, 'Lignes territoriales');"
        "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, tisn, parent, "
        " perfowned, mechowned, syncowned, perfcoll, mechcoll, synccoll) VALUES "
        " (71, 107, 11, 'CA', 'A', true, NULL, NULL, 50, 50, 50, NULL, NULL, NULL),"
        " (72, 107, 22, 'E', 'A', true, NULL, NULL, 50, 50, 50, 50, 50, 50),"
        " (73, 107, 22, 'E', 'A', true, 10001, 72, 0, 0, 0, 30, NULL, 80)";
    const char *const seLine =
        "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, tisn, parent, "
        " perfowned, mechowned, syncowned, perfcoll, mechcoll, synccoll) VALUES "
        " (74, 107, 31, 'SE', 'A', true, %1, 72, NULL, NULL, NULL, NULL, NULL, NULL)";
    const char *const agreement =
        "INSERT INTO agreements (idagreement, idtypecontrat, datemin, idcountrygroup, ratioperf, ratiomech, "
        " ratiosync, cancollectcamechshare) VALUES (803, 3, '2020-01-01', %1, 50, 100, 100, true);"
        "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (803, 22, true), (803, 12, false)";
    const QString none;
    struct Case
    {
        const char *name;
        QString change;
    };
    const Case cases[] = {
        {"territory line splitting the World, inside Scandinavia's scope", none},
        {"found without a parent (no owned share, one World line)",
         "UPDATE copyrightad SET parent = NULL WHERE idcopyright = 73"},
        {"overlapping the scope's edge (Europe)", "UPDATE copyrightad SET tisn = 2120 WHERE idcopyright = 73"},
        {"missing every scope but the World (Japan)", "UPDATE copyrightad SET tisn = 392 WHERE idcopyright = 73"},
        {"two territory lines, the narrower wins",
         "UPDATE copyrightad SET tisn = 2120 WHERE idcopyright = 73;"
         "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, tisn, parent, "
         " perfowned, mechowned, syncowned, perfcoll, mechcoll, synccoll) VALUES "
         " (75, 107, 22, 'E', 'A', true, 250, 72, 0, 0, 0, 10, 20, NULL)"},
        {"with owned shares of its own, which count for nothing",
         "UPDATE copyrightad SET perfowned = 20, mechowned = 20 WHERE idcopyright = 73"},
        {"collecting more than the main line (reported per cell)",
         "UPDATE copyrightad SET perfcoll = 95 WHERE idcopyright = 73"},
        {"with an assignee line in Scandinavia", QString::fromUtf8(seLine).arg(10001)},
        {"with an assignee line in Europe, the territory line inside it",
         QString::fromUtf8(seLine).arg(2120)},
        {"with an assignee line in Germany, beside the territory line", QString::fromUtf8(seLine).arg(276)},
        {"with an agreement in Scandinavia (writers' mech handed on)", QString::fromUtf8(agreement).arg(10001)},
        {"with an agreement in France, the territory line in Europe",
         "UPDATE copyrightad SET tisn = 2120 WHERE idcopyright = 73;" + QString::fromUtf8(agreement).arg(10002)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        World w({"example1.sql"});
        w.s.exec(QString::fromUtf8(work));
        if (!c.change.isEmpty())
            w.s.exec(c.change);
        expectBothPathsAgree(w.s, 107,
                             {"'{107}', 1, 'CWR'", "'{107}', 1, 'CS'", "'{107}', 2, 'CWR'", "'{107}', 3, 'CS'",
                              "'{107}', 3, 'CWR'", "'{101,107}', 1, 'CWR'"});
    }
    // The territory line shows: in the World, the publisher is on two rows.
    World w;
    w.s.exec(QString::fromUtf8(work));
    w.s.exec("SELECT * FROM findcontracts2('{107}', 1, 'CWR')");
    EXPECT_EQ(w.s.scalar("SELECT string_agg(r_perfcoll || '/' || r_mechcoll || '/' || r_synccoll || ' ' || r_aggtisn, "
                         " '; ' ORDER BY r_aggtisn) FROM findcontracts2('{107}', 1, 'CWR') WHERE r_idad = 22"),
              "30/50/80 {208,578,752}; 50/50/50 {250,276,392,840}");
}

// ---------------------------------------------------------------- mends found against an independent model

namespace {

// holder|role|level|parent|owned|collected|territory|agreement, by holder, role and row.
QStringList shares(const SqlSession &s, const QString &call)
{
    return s.rows(QStringLiteral(
        "SELECT r_idad, r_role, r_level, r_idadparent, r_perfowned||'/'||r_mechowned||'/'||r_syncowned, "
        " r_perfcoll||'/'||r_mechcoll||'/'||r_synccoll, r_aggtisn, r_idagreement "
        "FROM findcontracts2(%1) ORDER BY r_idad, r_role, r_rownum").arg(call));
}

} // namespace

TEST(ChainResolution, NamesComeFromTheExternalNameAndOrderTheChain)
{
    World w({"example1.sql"});
    w.s.exec("UPDATE ad SET externalname = 'Lumen Music' WHERE idad = 21;"
             "INSERT INTO annuaire (idannuaire, fullname, lastname, firstname) VALUES (7001, 'Creator, Anna', "
             " 'Creator', 'Anna');"
             "UPDATE ad SET idannuaire_main = 7001 WHERE idad = 11;"
             "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, perfowned, mechowned, "
             " syncowned, perfcoll, mechcoll, synccoll) VALUES (3, 101, 22, 'E', 'A', false, 0, 0, 0, 0, 0, 0)");
    // In r_rownum order: the publishers by their exported name (Foxglove before Lumen Music).
    EXPECT_EQ(text(w.s.rows("SELECT r_idad, r_fullname, r_lastname, r_firstname "
                            "FROM findcontracts2('{101}', 1, 'CWR') ORDER BY r_rownum")),
              text({"11|Anna Creator|Creator|Anna", "22|Foxglove||", "21|Lumen Music||", "31|Nordic Songs||"}));
}

// A holder's societies are found by name, blanks and case aside, the lowest
// id for a name given twice; the call keeps them for the session while the
// societies stay as they are.
TEST(ChainResolution, HoldersSocietiesAreFoundByNameAndFollowTheirChanges)
{
    World w({"example1.sql"});
    w.s.exec("UPDATE ad SET societede = ' sacem ', societedr = 'NORDSOC' WHERE idad = 31;"
             "INSERT INTO sprd (idsprd, name, tisn) VALUES (950, 'Nordsoc', 752)");
    const QString societies = "SELECT string_agg(r_idad || ':' || COALESCE(r_idsprdde::text, '-') || '/' "
                              " || COALESCE(r_idsprddr::text, '-'), ' ' ORDER BY r_rownum) "
                              "FROM findcontracts2('{101}', 1, 'CWR')";
    EXPECT_EQ(w.s.scalar(societies), "11:58/58 21:58/58 31:58/900");
    w.s.exec("UPDATE sprd SET name = 'OTHER' WHERE idsprd = 900");
    EXPECT_EQ(w.s.scalar(societies), "11:58/58 21:58/58 31:58/950");
    w.s.exec("DELETE FROM sprd WHERE idsprd = 950");
    EXPECT_EQ(w.s.scalar(societies), "11:58/58 21:58/58 31:58/-");
}

TEST(ChainResolution, AThirdPartyWithOnlySocietiesIsScopedToTheirTerritories)
{
    World w({"example1.sql"});
    w.s.exec("INSERT INTO thirdparty (idthirdparty, nom) VALUES (4, 'Societies');"
             "INSERT INTO thirdpartysprd (idthirdpartysprd, idsprd, idthirdparty) VALUES (1, 900, 4), (2, 58, 4)");
    EXPECT_EQ(text(shares(w.s, "'{101}', 4, 'CWR'")),
              text({"11|CA|0|21|50/50/50|50/50/50|{250,752}|0", "21|E|1|-99|50/50/50|50/50/50|{250}|0",
                    "31|SE|2|-99|0/0/0|50/50/50|{752}|501"}));
    // Flat: the reference territory is the first society's (Sweden), so the
    // writer keeps his Swedish row.
    w.s.exec("UPDATE agreements SET cancollectcamechshare = true;"
             "UPDATE thirdparty SET viewsubpublishers = true WHERE idthirdparty = 4");
    EXPECT_EQ(text(shares(w.s, "'{101}', 4, 'REX'")),
              text({"11|CA|0|21|50/50/50|50/0/50|{752}|0", "21|E|1|-99|50/50/50|50/50/50|{250}|0",
                    "31|SE|2|-99|0/0/0|50/100/50|{752}|501"}));
}

TEST(ChainResolution, BetweenAgreementsTheNarrowerIsTheirOwnTerritoryWhoeverAsks)
{
    // A later World agreement beside the Scandinavian one: Scandinavia stays
    // with the narrower, whether the third party covers the World or only
    // Scandinavia.
    const char *const later = "INSERT INTO agreements (idagreement, idtypecontrat, cwr_agreementtype, isactive, "
                              " datemin, ratioperf, ratiomech, ratiosync, cancollectcamechshare) "
                              " VALUES (502, 3, 'PG', true, '2021-01-01', 100, 100, 100, false);"
                              "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (502, 21, true), "
                              " (502, 22, false);"
                              "INSERT INTO thirdparty (idthirdparty, nom, idcountrygroup) VALUES (6, 'Nordic', 10001)";
    const QString conflict = QStringLiteral("W|101|A|AGR|Contrats 501 et 502 pour Éditions Lumen : 501 retenu");
    struct Case
    {
        const char *change;
        int thirdParty;
        QStringList rows;
        QStringList msgs;
    };
    for (const Case &c : {
             Case{"", 6,
                  {"11|CA|0|21|50/50/50|50/50/50|{208,578,752}|0", "21|E|1|31|50/50/50|0/0/0|{208,578,752}|0",
                   "31|SE|2|-99|0/0/0|50/50/50|{208,578,752}|501"},
                  {conflict}},
             Case{"", 1,
                  {"11|CA|0|21|50/50/50|50/50/50|{2136}|0", "21|E|1|22|50/50/50|0/0/0|{250,276,392,840}|0",
                   "22|SE|2|-99|0/0/0|50/50/50|{250,276,392,840}|502",
                   "31|SE|2|-99|0/0/0|50/50/50|{208,578,752}|501"},
                  {conflict}},
             // The publisher's line lies in France only: the agreements meet
             // in Scandinavia, where it holds nothing, so there is no conflict.
             Case{"UPDATE copyrightad SET tisn = 250 WHERE idcopyright = 2", 1,
                  {"11|CA|0|21|50/50/50|50/50/50|{2136}|0", "21|E|1|22|50/50/50|0/0/0|{250}|0",
                   "22|SE|2|-99|0/0/0|50/50/50|{250}|502"},
                  {}},
         }) {
        SCOPED_TRACE(std::string(c.change) + " " + std::to_string(c.thirdParty));
        World w({"example1.sql"});
        w.s.exec(QString::fromUtf8(later));
        if (*c.change)
            w.s.exec(QString::fromUtf8(c.change));
        EXPECT_EQ(text(shares(w.s, QStringLiteral("'{101}', %1, 'CWR'").arg(c.thirdParty))), text(c.rows));
        EXPECT_EQ(text(messages(w.s)), text(c.msgs));
    }
}

TEST(ChainResolution, TheFlatProfileDropsEveryAssigneeAndKeepsOneRowPerLine)
{
    const QStringList alone = {"11|CA|0|21|50/50/50|50/50/50|{2136}|0", "21|E|1|-99|50/50/50|50/50/50|{2136}|0"};
    struct Case
    {
        const char *change;
        QStringList rows;
    };
    for (const Case &c : {
             // Without sub-publishers: the agreement places nobody either.
             Case{"", alone},
             // An explicit line dropped does not come back through the agreement.
             Case{"INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, parent, tisn) "
                  " VALUES (3, 101, 31, 'SE', 'A', false, 2, 10001)",
                  alone},
             // With them and no reference territory, the largest row of each line.
             Case{"UPDATE thirdparty SET viewsubpublishers = true WHERE idthirdparty = 1;"
                  "UPDATE agreements SET cancollectcamechshare = true",
                  {"11|CA|0|21|50/50/50|50/50/50|{250,276,392,840}|0",
                   "21|E|1|-99|50/50/50|50/50/50|{250,276,392,840}|0",
                   "31|SE|2|-99|0/0/0|50/100/50|{208,578,752}|501"}},
         }) {
        SCOPED_TRACE(c.change);
        World w({"example1.sql"});
        if (*c.change)
            w.s.exec(QString::fromUtf8(c.change));
        EXPECT_EQ(text(shares(w.s, "'{101}', 1, 'REX'")), text(c.rows));
        EXPECT_EQ(text(messages(w.s)), text({}));
    }
}

TEST(ChainResolution, AnAssigneeOfSeveralAssignorsOfOneAgreementIsOneHolder)
{
    struct Case
    {
        const char *change;
        QStringList rows;
    };
    for (const Case &c : {
             // Two co-publishers of 25 each assign Scandinavia to 31: one row of 50.
             Case{"UPDATE copyrightad SET perfowned = 25, mechowned = 25, syncowned = 25, perfcoll = 25, "
                  " mechcoll = 25, synccoll = 25 WHERE idcopyright = 2;"
                  "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, perfowned, "
                  " mechowned, syncowned, perfcoll, mechcoll, synccoll) VALUES "
                  " (3, 101, 22, 'E', 'A', true, 25, 25, 25, 25, 25, 25);"
                  "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (501, 22, true)",
                  {"11|CA|0|21|50/50/50|50/50/50|{2136}|0", "21|E|1|-99|25/25/25|25/25/25|{250,276,392,840}|0",
                   "22|E|1|-99|25/25/25|25/25/25|{250,276,392,840}|0",
                   "31|SE|2|-99|0/0/0|50/50/50|{208,578,752}|501"}},
             // The publisher listed as E and as CE places 31 once.
             Case{"INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, perfowned, "
                  " mechowned, syncowned, perfcoll, mechcoll, synccoll) VALUES "
                  " (3, 101, 21, 'CE', 'A', true, 0, 0, 0, 0, 0, 0)",
                  {"11|CA|0|21|50/50/50|50/50/50|{2136}|0", "21|CE|1|-99|0/0/0|0/0/0|{250,276,392,840}|0",
                   "21|E|1|-99|50/50/50|50/50/50|{250,276,392,840}|0",
                   "31|SE|2|-99|0/0/0|50/50/50|{208,578,752}|501"}},
         }) {
        SCOPED_TRACE(c.change);
        World w({"example1.sql"});
        w.s.exec(QString::fromUtf8(c.change));
        EXPECT_EQ(text(shares(w.s, "'{101}', 1, 'CWR'")), text(c.rows));
        EXPECT_EQ(text(messages(w.s)), text({}));
    }
}

TEST(ChainResolution, WorkLevelControlMessageAndTiesBetweenEmptyGroups)
{
    World w({"example1.sql"});
    w.s.exec("UPDATE thirdparty SET registeronlypuresacempublishers = true WHERE idthirdparty = 2;"
             "UPDATE ad SET societede = 'NORDSOC' WHERE idad = 21;"
             "SELECT count(*) FROM findcontracts2('{101}', 2, 'CWR')");
    EXPECT_EQ(text(messages(w.s)), text({"I|101||CTRL|Éditeur original Éditions Lumen hors SACEM : œuvre non déposée"}));

    // A publisher collecting nothing, sub-published in half of a scope of
    // four countries: two empty groups of two countries; the first sorted
    // country list stays.
    w.s.exec("DELETE FROM agreementsactors; DELETE FROM agreements;"
             "INSERT INTO countrygroups (idcountrygroup, name) VALUES (10003, 'Quatre'), (10006, 'Deux');"
             "INSERT INTO tisningroups (idcountrygroup, tisn, include) VALUES (10003, 208, true), (10003, 250, true),"
             " (10003, 276, true), (10003, 578, true), (10006, 208, true), (10006, 250, true);"
             "INSERT INTO thirdparty (idthirdparty, nom, idcountrygroup) VALUES (5, 'Quatre', 10003);"
             "INSERT INTO agreements (idagreement, idtypecontrat, cwr_agreementtype, isactive, idcountrygroup) "
             " VALUES (503, 3, 'PG', true, 10006);"
             "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (503, 21, true), (503, 31, false);"
             "UPDATE ad SET societede = 'SACEM' WHERE idad = 21;"
             "UPDATE copyrightad SET perfcoll = 0, mechcoll = 0, synccoll = 0 WHERE idcopyright = 2");
    EXPECT_EQ(text(w.s.rows("SELECT r_idad, r_idadparent, r_aggtisn, r_aggtisnname FROM findcontracts2('{101}', 5, 'CWR') "
                            "WHERE r_idad IN (21, 31) ORDER BY r_idad")),
              text({"21|31|{208,250}|Deux", "31|-99|{208,250}|Deux"}));
}

// ---------------------------------------------------------------- set-based shapes

namespace {

struct Variant
{
    const char *name;
    QString change;
};

// Work 101 of the first example with the change base, then each variant in a
// fresh world: both paths agree on it for the World, France and Scandinavia.
void expectBothPathsAgreeOnVariants(const char *base, std::initializer_list<Variant> variants)
{
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        World w({"example1.sql"});
        w.s.exec(QString::fromUtf8(base));
        if (!v.change.isEmpty())
            w.s.exec(v.change);
        expectBothPathsAgree(w.s, 101,
                             {"'{101}', 1, 'CWR'", "'{101}', 1, 'CS'", "'{101}', 2, 'CWR'", "'{101}', 3, 'CS'",
                              "'{101}', 3, 'CWR'"});
    }
}

} // namespace

// Co-publishers, each handing on through its own link, take the set-based
// path and give what the per-work one gives.
TEST(ChainResolution, CoPublishersWithALinkEachAgreeWithThePerWorkPath)
{
    // Work 101 of the first example, its publisher 21 (agreement 501 to 31 in
    // Scandinavia) now beside co-publisher 22, 25 each.
    const char *const coPublisher =
        "UPDATE copyrightad SET perfowned = 25, mechowned = 25, syncowned = 25, perfcoll = 25, mechcoll = 25, "
        " synccoll = 25 WHERE idcopyright = 2;"
        "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, perfowned, mechowned, "
        " syncowned, perfcoll, mechcoll, synccoll) VALUES (3, 101, 22, 'E', 'A', true, 25, 25, 25, 25, 25, 25);";
    // 22 hands half its performing share in France on to 13, with its writers' mech.
    const char *const agreement =
        "INSERT INTO agreements (idagreement, idtypecontrat, cwr_agreementtype, isactive, datemin, idcountrygroup, "
        " ratioperf, ratiomech, ratiosync, cancollectcamechshare) VALUES (804, 3, 'PG', true, '2020-01-01', %1, "
        " 50, 100, 100, true);"
        "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (804, 22, true), (804, 13, false)";
    const QString france = QString::fromUtf8(agreement).arg(10002);
    expectBothPathsAgreeOnVariants(coPublisher, {
        {"a co-publisher without a link", {}},
        {"each co-publisher with its own agreement", france},
        {"the writer's parent line naming the second publisher, whose agreement takes its mech",
         france + ";UPDATE copyrightad SET parent = 3 WHERE idcopyright = 1"},
        {"the second publisher's agreement in the World", QString::fromUtf8(agreement).arg("NULL")},
        {"an uncontrolled co-publisher", france + ";UPDATE copyrightad SET iscontrolled = false WHERE idcopyright = 3"},
        {"the second publisher with an assignee line in Germany naming it as parent",
         "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, tisn, parent, perfcoll) "
         "VALUES (4, 101, 13, 'SE', 'A', true, 276, 3, 10)"},
        {"both publishers with an assignee line",
         "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, tisn, parent) VALUES "
         " (4, 101, 13, 'SE', 'A', true, 276, 3), (5, 101, 12, 'SE', 'A', false, 10001, 2);"
         "DELETE FROM agreementsactors WHERE idagreement = 501"},
        {"an assignee line capped at what its publisher collects",
         "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, tisn, parent, perfcoll) "
         "VALUES (4, 101, 13, 'SE', 'A', true, 10001, 3, 40)"},
    });
}

// On a seeded catalogue where half the works also have a sub-publisher for a
// country group, a co-publisher handing on through an agreement or two links,
// the set-based steps give what the per-work path gives, rows and messages,
// for each profile and scope; and rows sent out in small slices come in the
// order, and with the contents, of one slice.
TEST(ChainResolution, BothPathsAgreeOnASeededCatalogueOfComplexShapes)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(fixture(QStringLiteral("seed.sql")));
    s.exec("SELECT pg_temp.seed_chains(400, 150, 0.17, 0.5)");
    const QString cols = "r_idoeu, r_idad, r_lettrage, r_level, r_idadparent, r_perfowned, r_mechowned, "
                         "r_syncowned, r_ori_perfowned, r_perfcoll, r_mechcoll, r_synccoll, r_ctrl, r_role, "
                         "r_roletype, r_fullname, r_aggtisn, r_tisn_main, r_tisn_removed, r_aggtisnname, "
                         "r_idcountrygroup, r_idagreement, r_codecg, r_nbac, r_iserror, r_lastinchain";
    const QString diff = "SELECT count(*) FROM ((TABLE %1 EXCEPT ALL TABLE %2) UNION ALL (TABLE %2 EXCEPT ALL TABLE %1)) d";
    struct Run
    {
        int thirdParty;
        const char *type;
    };
    for (const Run &run : {Run{101, "CWR"}, Run{102, "CWR"}, Run{103, "CS"}, Run{101, "REX"}}) {
        SCOPED_TRACE(std::to_string(run.thirdParty) + " " + run.type);
        const QString call = QStringLiteral("SELECT %1 FROM findcontracts2((SELECT array_agg(idoeu)::text "
                                            "FROM oeu), %2, '%3')")
                                 .arg(cols)
                                 .arg(run.thirdParty)
                                 .arg(QLatin1String(run.type));
        const QString msgs = "SELECT severity, idoeu, lettrage, step, message FROM pg_temp.catexp_debug";
        s.exec("SELECT set_config('myvars.fc2_simple', 'off', false)");
        s.exec("DROP TABLE IF EXISTS slow, slowmsg, fast, fastmsg; CREATE TEMP TABLE slow AS " + call
               + "; CREATE TEMP TABLE slowmsg AS " + msgs);
        s.exec("SELECT set_config('myvars.fc2_simple', '', false)");
        s.exec("CREATE TEMP TABLE fast AS " + call + "; CREATE TEMP TABLE fastmsg AS " + msgs);
        ASSERT_GT(s.scalar("SELECT count(*) FROM slow").toInt(), 1000);
        EXPECT_EQ(s.scalar(diff.arg("slow", "fast")), "0");
        EXPECT_EQ(s.scalar(diff.arg("slowmsg", "fastmsg")), "0");
    }
    // The set-based steps take co-publishers (two holders as E in a chain).
    s.exec("SELECT count(*) FROM findcontracts2((SELECT array_agg(idoeu)::text FROM oeu), 101, 'CWR')");
    EXPECT_GT(s.scalar("SELECT count(*) FROM (SELECT c.idoeu FROM copyrightad c JOIN pg_temp.fc_done d "
                       " ON d.idoeu = c.idoeu WHERE c.role = 'E' GROUP BY c.idoeu, c.lettrage "
                       " HAVING count(DISTINCT c.idad) > 1) x").toInt(),
              20);

    // Slices of 37 rows: whole works each, in row number order, the same rows.
    const QString numbered = "SELECT f.ordinality, f.r_rownum, " + QString(cols).replace("r_", "f.r_")
                             + " FROM findcontracts2((SELECT array_agg(idoeu)::text FROM oeu), 101, 'CWR') "
                               "WITH ORDINALITY f";
    s.exec("DROP TABLE IF EXISTS whole, sliced; CREATE TEMP TABLE whole AS " + numbered);
    s.exec("SELECT set_config('myvars.fc2_slice', '37', false)");
    s.exec("CREATE TEMP TABLE sliced AS " + numbered);
    s.exec("SELECT set_config('myvars.fc2_slice', '', false)");
    ASSERT_GT(s.scalar("SELECT count(*) FROM sliced").toInt(), 1000);
    const QString steps = "SELECT count(*) FROM (SELECT r_rownum - lag(r_rownum) OVER (ORDER BY ordinality) AS d "
                          "FROM %1) x WHERE d <> 1";
    EXPECT_EQ(s.scalar(steps.arg("whole")), "0");
    EXPECT_EQ(s.scalar(steps.arg("sliced")), "0");
    EXPECT_EQ(s.scalar("SELECT count(*) FROM (SELECT ordinality, " + cols + " FROM whole EXCEPT ALL "
                       "SELECT ordinality, " + cols + " FROM sliced) d"),
              "0");
}

// A few works (a preview) reuse one plan of their output for the session, a
// large call plans its own: the rows of a few works, their countries in rec
// and their messages are the same whatever came before in the session (a
// large call, a session that discarded its state), and the same as those
// works' rows within a large call.
TEST(ChainResolution, AFewWorksGiveTheRowsTheyHaveInALargeCallWhateverCameBefore)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(fixture(QStringLiteral("seed.sql")));
    s.exec("SELECT pg_temp.seed_chains(300, 100, 0.17, 0.5)");
    // The works with the most lines, their chains cut by territories.
    const QString works = s.scalar("SELECT array_agg(idoeu ORDER BY idoeu) FROM (SELECT idoeu FROM copyrightad "
                                   " GROUP BY idoeu ORDER BY count(*) DESC, idoeu LIMIT 3) x");
    const QString cols = "r_idoeu, r_idad, r_lettrage, r_level, r_idadparent, r_perfowned, r_ori_mechowned, r_perfcoll, "
                         "r_mechcoll, r_ctrl, r_role, r_fullname, r_lastname, r_codeipi, r_idsprdde, r_aggtisn, "
                         "r_tisn_main, r_tisn_removed, r_aggtisnname, r_idcountrygroup, r_idagreement, r_codecg, "
                         "r_nbac, r_is_us, r_lastinchain";
    // The rows of the works in the order they came, with their countries from
    // rec; every call hands its rows back in the order of their numbers.
    const auto rowsOf = [&](const QString &called) {
        s.exec("DROP TABLE IF EXISTS got; CREATE TEMP TABLE got AS SELECT f.ordinality, f.r_rownum, "
               + QString(cols).replace("r_", "f.r_") + " FROM findcontracts2('" + called
               + "', 101, 'CWR') WITH ORDINALITY f");
        EXPECT_EQ(s.scalar("SELECT count(*) FROM (SELECT r_rownum - lag(r_rownum) OVER (ORDER BY ordinality) AS d "
                           "FROM got) x WHERE d <> 1"),
                  "0");
        QStringList rows = s.rows("SELECT row_number() OVER (ORDER BY g.ordinality), " + cols + ", r.aggtisn "
                                  "FROM got g JOIN rec r ON r.rownum = g.r_rownum WHERE g.r_idoeu = ANY ('"
                                  + works + "') ORDER BY g.ordinality");
        rows += s.rows("SELECT severity, idoeu, lettrage, step, message FROM catexp_debug WHERE idoeu = ANY ('"
                       + works + "') ORDER BY idcatexpdebug");
        return rows;
    };
    const QStringList first = rowsOf(works);
    ASSERT_GT(first.size(), 6);
    // Rows of several territories, so several output forms.
    ASSERT_GT(s.scalar("SELECT count(DISTINCT r_aggtisn) FROM got").toInt(), 2);
    const QString all = s.scalar("SELECT array_agg(idoeu ORDER BY idoeu) FROM oeu");
    EXPECT_EQ(text(rowsOf(all)), text(first));
    ASSERT_GT(s.scalar("SELECT count(*) FROM got").toInt(), 200);
    EXPECT_EQ(text(rowsOf(works)), text(first));
    s.exec("DISCARD ALL");
    EXPECT_EQ(text(rowsOf(works)), text(first));
    EXPECT_EQ(text(rowsOf(all)), text(first));
}

// Two links in a chain: an assignee line under the publisher whose holder
// hands on in turn through an agreement; set-based, as the per-work path.
TEST(ChainResolution, AnAssigneeHandingOnInTurnAgreesWithThePerWorkPath)
{
    // Work 101: the publisher hands on to 13 by an assignee line (not by its
    // agreement 501), and 13 to 12 in Scandinavia, half of its performing share.
    const char *const secondLink =
        "DELETE FROM agreementsactors WHERE idagreement = 501;"
        "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, tisn, parent, perfcoll) "
        " VALUES (4, 101, 13, 'SE', 'A', true, NULL, 2, NULL);"
        "INSERT INTO agreements (idagreement, idtypecontrat, cwr_agreementtype, isactive, datemin, idcountrygroup, "
        " ratioperf, ratiomech, ratiosync, cancollectcamechshare) VALUES (805, 3, 'PG', true, '2020-01-01', 10001, "
        " 50, 100, 100, true);"
        "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (805, 13, true), (805, 12, false)";
    expectBothPathsAgreeOnVariants(secondLink, {
        {"the assignee line in the World", {}},
        {"the assignee line in Europe, the second link inside it",
         "UPDATE copyrightad SET tisn = 2120 WHERE idcopyright = 4"},
        {"the assignee line in France, the second link beside it",
         "UPDATE copyrightad SET tisn = 10002 WHERE idcopyright = 4"},
        {"the assignee line collecting 30 of the performing share",
         "UPDATE copyrightad SET perfcoll = 30 WHERE idcopyright = 4"},
        {"the second link asking more than there is (capped)",
         "UPDATE agreements SET ratioperf = 150 WHERE idagreement = 805"},
        {"the first link capped too",
         "UPDATE copyrightad SET perfcoll = 80 WHERE idcopyright = 4;"
         "UPDATE agreements SET ratioperf = 150 WHERE idagreement = 805"},
        {"an uncontrolled assignee line", "UPDATE copyrightad SET iscontrolled = false WHERE idcopyright = 4"},
        {"beside a co-publisher whose agreement names no assignee (so no link)",
         "UPDATE copyrightad SET perfowned = 25, mechowned = 25, syncowned = 25, perfcoll = 25, "
         " mechcoll = 25, synccoll = 25 WHERE idcopyright = 2;"
         "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, perfowned, "
         " mechowned, syncowned, perfcoll, mechcoll, synccoll) VALUES "
         " (3, 101, 22, 'E', 'A', true, 25, 25, 25, 25, 25, 25);"
         "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (501, 22, true)"},
    });
    // The second assignee sits one level below the first, under it. The
    // line without an agreement takes everything, the writer's mech too.
    World w({"example1.sql"});
    w.s.exec(QString::fromUtf8(secondLink));
    EXPECT_EQ(text(shares(w.s, "'{101}', 1, 'CWR'")),
              text({"11|CA|0|21|50/50/50|50/0/50|{2136}|0", "12|SE|3|-99|0/0/0|25/100/50|{208,578,752}|805",
                    "13|SE|2|-99|0/0/0|50/100/50|{250,276,392,840}|0", "13|SE|2|12|0/0/0|25/0/0|{208,578,752}|0",
                    "21|E|1|13|50/50/50|0/0/0|{2136}|0"}));
}

namespace {

// After the changes to one of the examples, no set-based step takes the work.
void expectLeftToThePerWorkPath(const char *example, std::initializer_list<QString> changes, int work)
{
    World w({example});
    for (const QString &change : changes)
        w.s.exec(change);
    w.s.exec(QStringLiteral("SELECT * FROM findcontracts2('{%1}', 1, 'CWR')").arg(work));
    EXPECT_EQ(w.s.scalar(QStringLiteral("SELECT count(*) FROM pg_temp.fc_done WHERE idoeu = %1").arg(work)), "0");
}

} // namespace

// A work with one sharing holder resolves set by set: its shares go to the
// controlled lines of its kind, in any chain or territory, and the rows keep
// the shares as on the lines beside the computed ones; with nobody to share
// with, its line stays with a warning. All as on the per-work path.
TEST(ChainResolution, ASharingHolderTakesTheSetPathAndAgreesWithThePerWorkOne)
{
    const QString line = "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, tisn, "
                         " parent, perfowned, mechowned, syncowned, perfcoll, mechcoll, synccoll) VALUES ";
    struct Case
    {
        const char *name;
        QString change;
        bool world = true;
    };
    const Case cases[] = {
        {"to the controlled creators", {}},
        {"to the controlled original publishers", "UPDATE ad SET specialsplit = 2 WHERE idad = 41"},
        {"to every controlled line", "UPDATE ad SET specialsplit = 3 WHERE idad = 41"},
        {"owned shares of 0 shared equally, a collected share of the sharing line passed on",
         "UPDATE ad SET specialsplit = 3 WHERE idad = 41;"
         "UPDATE copyrightad SET mechowned = 0 WHERE idcopyright IN (31, 33);"
         "UPDATE copyrightad SET perfcoll = 4 WHERE idcopyright = 35"},
        {"beneficiaries with collected shares of their own",
         "UPDATE ad SET specialsplit = 3 WHERE idad = 41;"
         "UPDATE copyrightad SET perfcoll = 15, synccoll = 0 WHERE idcopyright = 31;"
         "UPDATE copyrightad SET mechcoll = 25 WHERE idcopyright = 33"},
        {"a controlled assignee line among every kind",
         "UPDATE ad SET specialsplit = 3 WHERE idad = 41;" + line
             + "(36, 103, 31, 'SE', 'A', true, 10001, 33, 0, 0, 0, NULL, NULL, NULL)"},
        {"a beneficiary in another chain",
         line + "(37, 103, 13, 'CA', 'B', true, NULL, NULL, 10, 10, 10, NULL, NULL, NULL)"},
        // (A writer's line cutting the scope goes the per-work way: not at World scope.)
        {"a beneficiary only in France, outside Scandinavia",
         line + "(38, 103, 31, 'A', 'A', true, 10002, NULL, 5, 5, 5, NULL, NULL, NULL)", false},
        {"a publisher handing on through an agreement",
         "UPDATE ad SET specialsplit = 2 WHERE idad = 41;"
         "INSERT INTO agreements (idagreement, idtypecontrat, cwr_agreementtype, isactive, datemin, idcountrygroup, "
         " ratioperf, ratiomech, ratiosync, cancollectcamechshare) VALUES (807, 3, 'PG', true, '2020-01-01', 10001, "
         " 50, 100, 100, true);"
         "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (807, 21, true), (807, 31, false)"},
        // The line stays, with its warning.
        {"nobody of its kind controlled", "UPDATE copyrightad SET iscontrolled = false WHERE idcopyright = 31"},
        {"another kind of sharing", "UPDATE ad SET specialsplit = 0 WHERE idad = 41"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        World w({"options.sql"});
        if (!c.change.isEmpty())
            w.s.exec(c.change);
        if (c.world)
            expectBothPathsAgree(w.s, 103, {"'{103}', 1, 'CWR'", "'{103}', 1, 'CS'"});
        expectBothPathsAgree(w.s, 103, {"'{103}', 2, 'CWR'", "'{103}', 3, 'CS'", "'{103,104}', 3, 'CWR'"});
    }
    // Two sharing lines go the per-work way.
    expectLeftToThePerWorkPath("options.sql",
                               {"INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, "
                                " perfowned, mechowned, syncowned) VALUES (39, 103, 41, 'E', 'B', false, 5, 5, 5)"},
                               103);
}

// A publisher's agreement whose assignee hands on in turn through an
// agreement of its own: two derived links, set by set, as the per-work path.
TEST(ChainResolution, AnAgreementsAssigneeHandingOnInTurnAgreesWithThePerWorkPath)
{
    // Work 101: publisher 21 hands Scandinavia on to 31 (agreement 501), and
    // 31 hands half of its performing share on to 13, in the World.
    const char *const secondAgreement =
        "INSERT INTO agreements (idagreement, idtypecontrat, cwr_agreementtype, isactive, datemin, idcountrygroup, "
        " ratioperf, ratiomech, ratiosync, cancollectcamechshare) VALUES (806, 3, 'PG', true, '2020-01-01', NULL, "
        " 50, 100, 100, true);"
        "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (806, 31, true), (806, 13, false)";
    expectBothPathsAgreeOnVariants(secondAgreement, {
        {"the second agreement in the World", {}},
        {"the second agreement in Scandinavia, asking more than there is (capped)",
         "UPDATE agreements SET idcountrygroup = 10001, ratioperf = 150 WHERE idagreement = 806"},
        {"the second agreement in France, beside the first", "UPDATE agreements SET idcountrygroup = 10002 "
                                                             "WHERE idagreement = 806"},
        {"the first agreement in the World, the second in Scandinavia",
         "UPDATE agreements SET idcountrygroup = NULL, ratiomech = 40 WHERE idagreement = 501;"
         "UPDATE agreements SET idcountrygroup = 10001 WHERE idagreement = 806"},
        {"the first agreement taking the writer's mech, the last assignee controlled",
         "UPDATE agreements SET cancollectcamechshare = true WHERE idagreement = 501;"
         "UPDATE ad SET controlled = true WHERE idad = 13"},
        {"beside a co-publisher with an agreement of its own",
         "UPDATE copyrightad SET perfowned = 25, mechowned = 25, syncowned = 25, perfcoll = 25, "
         " mechcoll = 25, synccoll = 25 WHERE idcopyright = 2;"
         "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, perfowned, "
         " mechowned, syncowned, perfcoll, mechcoll, synccoll) VALUES "
         " (3, 101, 22, 'E', 'A', true, 25, 25, 25, 25, 25, 25);"
         "INSERT INTO agreements (idagreement, idtypecontrat, cwr_agreementtype, isactive, datemin, idcountrygroup, "
         " ratioperf, ratiomech, ratiosync, cancollectcamechshare) VALUES (804, 3, 'PG', true, '2020-01-01', 10002, "
         " 50, 100, 100, true);"
         "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (804, 22, true), (804, 12, false)"},
        {"under an assignee line's holder, three levels down, each capped",
         "UPDATE agreementsactors SET idactor = 22 WHERE idagreement = 501 AND isassignor;"
         "UPDATE agreements SET ratioperf = 150 WHERE idagreement IN (501, 806);"
         "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, tisn, parent, perfcoll) "
         " VALUES (4, 101, 22, 'SE', 'A', true, NULL, 2, 40)"},
    });
    // The last assignee one level below the first, under it, with half of
    // the performing share the first was handed in Scandinavia.
    World w({"example1.sql"});
    w.s.exec(QString::fromUtf8(secondAgreement));
    EXPECT_EQ(text(shares(w.s, "'{101}', 1, 'CWR'")),
              text({"11|CA|0|21|50/50/50|50/50/50|{2136}|0", "13|SE|3|-99|0/0/0|25/50/50|{208,578,752}|806",
                    "21|E|1|-99|50/50/50|50/50/50|{250,276,392,840}|0", "31|SE|2|13|0/0/0|25/0/0|{208,578,752}|501"}));
    // A third link, or a last assignee who holds a line of the work, goes the
    // per-work way.
    for (const char *change :
         {"INSERT INTO agreements (idagreement, idtypecontrat, cwr_agreementtype, isactive, datemin, ratioperf, "
          " ratiomech, ratiosync) VALUES (808, 3, 'PG', true, '2020-01-01', 50, 50, 50);"
          "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (808, 13, true), (808, 12, false)",
          "UPDATE agreementsactors SET idactor = 11 WHERE idagreement = 806 AND NOT isassignor"}) {
        SCOPED_TRACE(change);
        expectLeftToThePerWorkPath("example1.sql", {secondAgreement, change}, 101);
    }
}

// A publisher with an assignee line and an agreement to someone else: the
// line wins where it reaches, the agreement elsewhere; set by set, as the
// per-work path.
TEST(ChainResolution, APublishersAssigneeLineBesideItsAgreementAgreesWithThePerWorkPath)
{
    // Work 101: publisher 21 hands Scandinavia on to 31 (agreement 501); its
    // assignee line gives 13 France.
    const char *const seLine =
        "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, tisn, parent, perfcoll) "
        " VALUES (4, 101, 13, 'SE', 'A', true, 10002, 2, NULL)";
    expectBothPathsAgreeOnVariants(seLine, {
        {"the line beside the agreement", {}},
        {"the line in Europe, over the agreement's territory",
         "UPDATE copyrightad SET tisn = 2120 WHERE idcopyright = 4"},
        {"the line in Germany, the agreement in the World",
         "UPDATE copyrightad SET tisn = 276, perfcoll = 20 WHERE idcopyright = 4;"
         "UPDATE agreements SET idcountrygroup = NULL WHERE idagreement = 501"},
        {"the line naming no parent, on the terms of the agreement it names",
         "UPDATE copyrightad SET parent = NULL, tisn = NULL, idagreement = 501 WHERE idcopyright = 4;"
         "UPDATE agreements SET idcountrygroup = NULL WHERE idagreement = 501"},
        {"the agreement taking the writer's mech, the line collecting more than there is",
         "UPDATE agreements SET cancollectcamechshare = true WHERE idagreement = 501;"
         "UPDATE copyrightad SET perfcoll = 80 WHERE idcopyright = 4"},
        {"the line's holder handing on in turn",
         "INSERT INTO agreements (idagreement, idtypecontrat, cwr_agreementtype, isactive, datemin, idcountrygroup, "
         " ratioperf, ratiomech, ratiosync, cancollectcamechshare) VALUES (805, 3, 'PG', true, '2020-01-01', NULL, "
         " 50, 100, 100, true);"
         "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (805, 13, true), (805, 12, false)"},
        {"the agreement's assignee handing on in turn",
         "INSERT INTO agreements (idagreement, idtypecontrat, cwr_agreementtype, isactive, datemin, idcountrygroup, "
         " ratioperf, ratiomech, ratiosync, cancollectcamechshare) VALUES (806, 3, 'PG', true, '2020-01-01', NULL, "
         " 50, 100, 100, true);"
         "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (806, 31, true), (806, 12, false)"},
    });
    // An agreement to a holder of the work goes the per-work way.
    expectLeftToThePerWorkPath(
        "example1.sql", {seLine, "UPDATE agreementsactors SET idactor = 11 WHERE idagreement = 501 AND NOT isassignor"},
        101);
}

// Two assignee lines under one publisher: where both reach, the first in the
// per-work path's order takes first and the second takes from what is left;
// set by set, as the per-work path.
TEST(ChainResolution, TwoAssigneeLinesUnderOnePublisherAgreeWithThePerWorkPath)
{
    // Work 101: publisher 21 (its agreement 501 gone) hands France on to 13
    // by line 4, and Europe to 31 by line 5, both full transfers.
    const char *const twoLines =
        "DELETE FROM agreementsactors WHERE idagreement = 501;"
        "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, tisn, parent, perfcoll) "
        " VALUES (4, 101, 13, 'SE', 'A', true, 10002, 2, NULL), (5, 101, 31, 'SE', 'A', false, 2120, 2, NULL)";
    const char *const agreement =
        "INSERT INTO agreements (idagreement, idtypecontrat, cwr_agreementtype, isactive, datemin, ratioperf, "
        " ratiomech, ratiosync, cancollectcamechshare) VALUES (809, 3, 'PG', true, '%1', 50, 50, 50, %2);"
        "UPDATE copyrightad SET idagreement = 809 WHERE idcopyright = %3";
    expectBothPathsAgreeOnVariants(twoLines, {
        {"the lines meeting in France", {}},
        {"the lines apart", "UPDATE copyrightad SET tisn = 10001 WHERE idcopyright = 5"},
        {"the first line collecting part, the second capped at what is left",
         "UPDATE copyrightad SET perfcoll = 20 WHERE idcopyright = 4;"
         "UPDATE copyrightad SET perfcoll = 40 WHERE idcopyright = 5"},
        {"the second line first, by its agreement, which leaves the writer's mech",
         QString::fromUtf8(agreement).arg("2021-01-01", "false", "5")},
        {"the first line's agreement leaving the writer's mech to the second",
         QString::fromUtf8(agreement).arg("2021-01-01", "false", "4")},
        {"both lines naming no parent, in the World and in France",
         "UPDATE copyrightad SET parent = NULL WHERE idcopyright IN (4, 5);"
         "UPDATE copyrightad SET tisn = NULL WHERE idcopyright = 5"},
        {"the second line's holder handing on in turn",
         "INSERT INTO agreements (idagreement, idtypecontrat, cwr_agreementtype, isactive, datemin, idcountrygroup, "
         " ratioperf, ratiomech, ratiosync, cancollectcamechshare) VALUES (805, 3, 'PG', true, '2020-01-01', NULL, "
         " 50, 100, 100, true);"
         "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (805, 31, true), (805, 12, false)"},
    });
    // In France the first line takes everything, writer's mech included, and
    // the second nothing; in the rest of Europe the second takes everything.
    World w({"example1.sql"});
    w.s.exec(QString::fromUtf8(twoLines));
    EXPECT_EQ(text(shares(w.s, "'{101}', 1, 'CWR'")),
              text({"11|CA|0|21|50/50/50|50/0/50|{2120}|0", "11|CA|0|21|0/0/0|50/50/50|{392,840}|0",
                    "13|SE|2|-99|0/0/0|50/100/50|{250}|0", "21|E|1|-99|50/50/50|50/50/50|{392,840}|0",
                    "31|SE|2|-99|0/0/0|50/100/50|{208,276,578,752}|0"}));
    // Three lines, or two beside an agreement of the publisher, go the
    // per-work way.
    for (const char *change :
         {"INSERT INTO copyrightad (idcopyright, idoeu, idad, role, lettrage, iscontrolled, tisn, parent) "
          " VALUES (6, 101, 22, 'SE', 'A', true, 392, 2)",
          "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (501, 21, true), (501, 12, false)"}) {
        SCOPED_TRACE(change);
        expectLeftToThePerWorkPath("example1.sql", {twoLines, change}, 101);
    }
}
