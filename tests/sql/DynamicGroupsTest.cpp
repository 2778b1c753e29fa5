// Dynamic groups: rebuilddynamicgroup() fills a group's works from the
// keywords of its condition.
#include "SqlSession.h"
#include "TestDatabase.h"

#include <gtest/gtest.h>

using namespace kest::test;

namespace {

// Works 1 to 9, each reached by exactly the keywords that name it.
const char *const kCatalogue =
    "INSERT INTO societes (idsociete, nom) VALUES (1, 'Soc 1'), (2, 'Soc 2');"
    "INSERT INTO oeu (idoeu, titrelong, idsociete, donotexport) VALUES"
    " (1, 'w1', 1, false), (2, 'w2', 2, false), (3, 'w3', NULL, true), (4, 'w4', NULL, NULL),"
    " (5, 'w5', NULL, NULL), (6, 'w6', NULL, NULL), (7, 'w7', NULL, NULL), (8, 'w8', NULL, NULL),"
    " (9, 'w9', 1, NULL);"
    "INSERT INTO ad (idad, nom) VALUES (1, 'Publisher'), (2, 'Sub-publisher'), (3, 'Paid only'), (4, 'Admin');"
    "INSERT INTO copyrightad (idoeu, idad, role) VALUES (1, 1, 'E'), (2, 2, 'SE'), (2, 1, 'A'), (9, 4, 'ADM');"
    "INSERT INTO royaltiesad (idoeu, idad) VALUES (3, 3);"
    "INSERT INTO royaltiesad (idad) VALUES (1);"  // default rates: no work
    "INSERT INTO imports (idimport, itype) VALUES (1, 'CATALOGUE'), (2, 'RIGHTS');"
    "UPDATE oeu SET idimport = 1 WHERE idoeu = 4;"
    "INSERT INTO rights (idoeu, idimport, amountpaid) VALUES (5, 2, 1), (NULL, 2, 1);"
    "INSERT INTO disques (id_disque, nom) VALUES (1, 'Disc');"
    "INSERT INTO doeu (id_disque, idoeu) VALUES (1, 6);"
    "INSERT INTO exports (idexport, observations) VALUES (1, 'CWR');"
    "INSERT INTO exports_oeuvres (idexport, idoeu) VALUES (1, 7), (1, 7);"
    "INSERT INTO tags (idtag, name, objecttype) VALUES (1, 'Work tag', 'W'), (2, 'Group tag', 'G');"
    "INSERT INTO taglinks (idtag, idoeu) VALUES (1, 8);"
    "INSERT INTO groupes (idgroupe, nom) VALUES (50, 'Tagged group');"
    "INSERT INTO oegroupes (idoeu, idgroupe) VALUES (9, 50);"
    "INSERT INTO taglinks (idtag, idgroupe) VALUES (2, 50);";

// The condition goes into the SQL literal as it stands, so a case here must not hold a single
// quote. Each row of the answer becomes one item of the text: two rows 1 and 2 read "1,2", and no
// rows give an empty text.
QString worksOf(const SqlSession &s, const QString &condition)
{
    // There is no ORDER BY, so the expected texts also pin the order in which the function itself
    // returns the works.
    return s.rows(QStringLiteral("SELECT * FROM dynamicgroupworks('%1')").arg(condition)).join(u',');
}

} // namespace

TEST(DynamicGroups, EachKeywordSelectsItsWorks)
{
    // Declared before the session, so that the session is destroyed first and the database after
    // it.
    TestDatabase db;
    SqlSession s(db);
    s.exec(QString::fromLatin1(kCatalogue));
    const struct { const char *condition, *works; } cases[] = {
        {"IDAD=1", "1,2"},
        {"IDAD=3", "3"},             // royalty rates of the work count
        {"IDAD=1,2,3", "1,2,3"},
        {"IDAD=1&ROLE=E", "1"},
        {"IDADCOPYRIGHT=1", "1,2"},
        {"IDADCOPYRIGHT=3", ""},      // copyright lines only
        {"IDADCOPYRIGHT=1,2&ROLE=E", "1"},
        {"IDADCOPYRIGHT=1,2&ROLE=SE", "2"},
        {"IDADCOPYRIGHT=4&ROLE=ADM", "9"},
        {"IDADCOPYRIGHT=4&ROLE=E", ""},
        {"IDSOC=1", "1,9"},
        {"IDSOC=2", "2"},
        {"ALL", "1,2,3,4,5,6,7,8,9"},
        {"DISQUE=1", "6"},
        {"DONOTEXPORT", "3"},
        {"IDIMPORT=1", "4"},          // works the import created
        {"IDIMPORT=2", "5"},          // works its royalty lines were matched to
        {"IDIMPORT=1,2", "4,5"},
        {"IDEXPORT=1", "7"},
        {"TAG=1", "8"},
        {"IDTAGGRP=2", "9"},
        {" idsoc = 2 ", "2"},         // blanks and case do not matter
        {"", ""},
        {"IDSOC=999", ""},
    };
    // The trace puts the condition into the failure message, and EXPECT lets the remaining cases
    // run after a failure.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.condition);
        EXPECT_EQ(worksOf(s, QString::fromLatin1(c.condition)), QString::fromLatin1(c.works));
    }
}

// Refusals cover a missing value, a list item that is not a number or is empty, an unknown
// keyword, a value after a keyword that takes none, an unknown role and text after the number. The
// last case, 99999999999, is above the 32-bit limit of 2147483647 and must get the same refusal,
// not a range error of the server.
TEST(DynamicGroups, AConditionThatIsNoKeywordIsRefused)
{
    TestDatabase db;
    SqlSession s(db);
    for (const char *condition : {"IDAD=", "IDAD=1,x", "IDAD=1,,2", "FOO=1", "ALL=1", "DONOTEXPORT=3", "IDSOC",
                                  "IDSOC=1&ROLE=E", "IDAD=1&ROLE=XX", "IDAD=1;DELETE FROM oeu", "IDAD=99999999999"}) {
        SCOPED_TRACE(condition);
        // The message text is checked and not just the failure, so an ordinary syntax or cast
        // error of the server does not pass for a refusal.
        EXPECT_TRUE(s.error(QStringLiteral("SELECT * FROM dynamicgroupworks('%1')").arg(QLatin1String(condition)))
                        .contains(u"Condition de groupe dynamique invalide"));
    }
}

TEST(DynamicGroups, RebuildReplacesTheWorksOfTheGroup)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QString::fromLatin1(kCatalogue));
    // The group starts with works 9 and 2 while its condition selects 1 and 9, so one rebuild has
    // to add 1, keep 9 and remove 2. The link ids 600 and 601 are given by hand so that the kept
    // row can be recognised afterwards.
    s.exec(QStringLiteral("INSERT INTO groupes (idgroupe, nom, dynamiccondition, idtypegroupe) VALUES (60, 'Soc 1', 'IDSOC=1', 4);"
                          "INSERT INTO oegroupes (idoegroupe, idoeu, idgroupe) VALUES (600, 9, 60), (601, 2, 60);"));
    // Called as a row source, as the program calls it.
    EXPECT_EQ(s.rows(QStringLiteral("SELECT * FROM rebuilddynamicgroup(60,true);")).join(u','), QStringLiteral("1,9"));
    // The stored links are read as well, because the rows the function returns do not prove what
    // it wrote.
    EXPECT_EQ(s.rows(QStringLiteral("SELECT idoeu FROM oegroupes WHERE idgroupe=60 ORDER BY 1")).join(u','),
              QStringLiteral("1,9"));
    // A work still selected keeps its link row.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT idoegroupe FROM oegroupes WHERE idgroupe=60 AND idoeu=9")),
              QStringLiteral("600"));
    // Without replacing, works are only added.
    s.exec(QStringLiteral("UPDATE groupes SET dynamiccondition='IDSOC=2' WHERE idgroupe=60"));
    // The answer is the whole content of the group and not just the additions: 1 and 9 were there,
    // and IDSOC=2 adds 2.
    EXPECT_EQ(s.rows(QStringLiteral("SELECT * FROM rebuilddynamicgroup(60,false)")).join(u','), QStringLiteral("1,2,9"));
    // Rebuilding again changes nothing.
    s.exec(QStringLiteral("SELECT * FROM rebuilddynamicgroup(60,true); SELECT * FROM rebuilddynamicgroup(60,true)"));
    // With replacement on, the first of the two calls cuts 1,2,9 down to 2, and the second must
    // leave that as it is.
    EXPECT_EQ(s.rows(QStringLiteral("SELECT idoeu FROM oegroupes WHERE idgroupe=60 ORDER BY 1")).join(u','),
              QStringLiteral("2"));
}

// Group 61 has tag 2 and already holds work 1. If it counted as a source for itself, work 1 would
// select itself again at each rebuild and the answer would be 1,9.
TEST(DynamicGroups, AGroupTagConditionLeavesOutTheGroupBeingRebuilt)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QString::fromLatin1(kCatalogue));
    // The dynamic group carries the tag it collects.
    s.exec(QStringLiteral("INSERT INTO groupes (idgroupe, nom, dynamiccondition, idtypegroupe) VALUES (61, 'Tag', 'IDTAGGRP=2', 1);"
                          "INSERT INTO taglinks (idtag, idgroupe) VALUES (2, 61);"
                          "INSERT INTO oegroupes (idoeu, idgroupe) VALUES (1, 61);"));
    // Work 9 comes from group 50, the other group with tag 2.
    EXPECT_EQ(s.rows(QStringLiteral("SELECT * FROM rebuilddynamicgroup(61,true)")).join(u','), QStringLiteral("9"));
}

TEST(DynamicGroups, AnOrdinaryGroupKeepsItsWorks)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QString::fromLatin1(kCatalogue));
    // Two ways of having no condition: blanks only, and NULL.
    s.exec(QStringLiteral("INSERT INTO groupes (idgroupe, nom, dynamiccondition) VALUES (62, 'Hand made', '  '), (63, 'Null', NULL);"
                          "INSERT INTO oegroupes (idoeu, idgroupe) VALUES (3, 62), (4, 62), (5, 63);"));
    // Replacement is asked for, yet nothing is removed: without a condition the function just
    // returns the works the group has.
    EXPECT_EQ(s.rows(QStringLiteral("SELECT * FROM rebuilddynamicgroup(62,true)")).join(u','), QStringLiteral("3,4"));
    EXPECT_EQ(s.rows(QStringLiteral("SELECT * FROM rebuilddynamicgroup(63,true)")).join(u','), QStringLiteral("5"));
    // An unknown group is an error that names the id, unlike a known group without a condition.
    EXPECT_TRUE(s.error(QStringLiteral("SELECT * FROM rebuilddynamicgroup(999,true)")).contains(u"999"));
}

TEST(DynamicGroups, ABadConditionChangesNothing)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QString::fromLatin1(kCatalogue));
    s.exec(QStringLiteral("INSERT INTO groupes (idgroupe, nom, dynamiccondition) VALUES (64, 'Typo', 'IDSOC=1;2');"
                          "INSERT INTO oegroupes (idoeu, idgroupe) VALUES (7, 64);"));
    // The message has to quote the faulty condition, so that the user can find it.
    EXPECT_TRUE(s.error(QStringLiteral("SELECT * FROM rebuilddynamicgroup(64,true)")).contains(u"IDSOC=1;2"));
    // Work 7 is still linked, so a refused condition must not leave the group emptied.
    EXPECT_EQ(s.rows(QStringLiteral("SELECT idoeu FROM oegroupes WHERE idgroupe=64")).join(u','), QStringLiteral("7"));
}

TEST(DynamicGroups, RebuildAllRefillsEveryDynamicGroup)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QString::fromLatin1(kCatalogue));
    // Work 3 is the only one whose donotexport is true; works 1 and 2 have false and the others
    // NULL, and neither value may count as true.
    s.exec(QStringLiteral("INSERT INTO groupes (idgroupe, nom, dynamiccondition) VALUES"
                          " (70, 'Exports', 'IDEXPORT=1'), (71, 'Not exported', 'DONOTEXPORT'), (72, 'Plain', NULL);"
                          "INSERT INTO oegroupes (idoeu, idgroupe) VALUES (1, 72);"));
    // The function returns the ids of the groups it refilled, so the plain group 72 is absent
    // although it holds a work.
    EXPECT_EQ(s.rows(QStringLiteral("SELECT * FROM rebuildalldynamicgroups()")).join(u','), QStringLiteral("70,71"));
    EXPECT_EQ(s.rows(QStringLiteral("SELECT idgroupe || ':' || idoeu FROM oegroupes WHERE idgroupe >= 70 ORDER BY 1"))
                  .join(u','),
              QStringLiteral("70:7,71:3,72:1"));
}
