// Works matching on the server: automatchworks, createmissingcodes and
// autocreateworks over seeded imports of two suppliers and a code memory.
#include "SqlSession.h"
#include "TestDatabase.h"

#include <gtest/gtest.h>

using namespace kest::test;

namespace {

// Suppliers A (1) and B (2); imports 10 and 11 of A, 12 of B. The lines are
// told apart by their recordref.
const char *const kSeed =
    "INSERT INTO thirdparty (idthirdparty, nom) VALUES (1, 'A'), (2, 'B');"
    "INSERT INTO imports (idimport, itype, idthirdparty) VALUES (10, 'RIGHTS', 1), (11, 'RIGHTS', 1),"
    " (12, 'RIGHTS', 2);"
    "INSERT INTO oeu (idoeu, titrelong, codezuuwi) VALUES (1, 'Alpha', NULL), (2, 'Beta', NULL),"
    " (3, 'Gamma', 'Z-3'), (4, 'Delta', NULL), (5, 'Eps', NULL);"
    "INSERT INTO codesoeuvres (idcodeoeuvre, idoeu, codetype, code, titre, auteur, idthirdparty) VALUES"
    " (101, 1, 'ISWC', 'T-1', NULL, NULL, 2),"
    " (102, 2, 'internal', 'I-1', NULL, NULL, 1),"
    " (103, 4, 'internal', 'I-1', NULL, NULL, 2),"
    " (104, 5, 'T+A', '', 'Sans code', 'Dupont', 1),"
    " (105, 4, 'T+A', '', 'Sans auteur', '', 1),"
    " (106, 2, 'ISRC', 'R-2', NULL, NULL, 1),"
    " (107, 3, 'internal', 'I-9', NULL, NULL, 2),"
    " (108, 1, 'T+A', '', repeat('L', 100), repeat('a', 50), 1);"
    "INSERT INTO groupes (idgroupe, nom) VALUES (7, 'G');"
    "SELECT setval('oeu_idoeu_seq', 100), setval('codesoeuvres_id_seq', 1000);";

// A null pointer becomes the bare word NULL, while an empty string becomes '' and stays a value;
// the empty code case below depends on that difference. Quotes inside the text are not doubled, so
// the seeds and cases must hold no apostrophe.
QString lit(const char *s)
{
    return s ? QStringLiteral("'%1'").arg(QString::fromUtf8(s)) : QStringLiteral("NULL");
}

// One row of rights in the order the brace initialisers use, so a new field belongs at the end,
// with a default. The text pointers are borrowed: a std::string whose c_str() is passed must
// outlive the Line. Zero in group or work stands for SQL NULL.
struct Line {
    const char *ref;
    int import;
    const char *code, *type, *code2, *type2;
    const char *title, *authors;
    const char *songbook = nullptr;
    int group = 0;
    int work = 0;
};

void insertLine(const SqlSession &s, const Line &l)
{
    // The supplier is read from the import, so the imports row must exist and carry its final
    // supplier before the line goes in. The import number fills both places of %2. The seven texts
    // go in through one arg call, which fills %3 to %9 together, so a percent sign in one of them
    // is not taken for a marker.
    s.exec(QStringLiteral("INSERT INTO rights (recordref, idimport, idthirdparty, code, codetype, code2, codetype2,"
                          " title, authors, songbook_text, idgroupe, idoeu, amountpaid) VALUES"
                          " (%1, %2, (SELECT idthirdparty FROM imports WHERE idimport=%2), %3, %4, %5, %6, %7, %8,"
                          " %9, %10, %11, 1)")
               .arg(lit(l.ref))
               .arg(l.import)
               .arg(lit(l.code), lit(l.type), lit(l.code2), lit(l.type2), lit(l.title), lit(l.authors),
                    lit(l.songbook))
               .arg(l.group ? QString::number(l.group) : QStringLiteral("NULL"))
               .arg(l.work ? QString::number(l.work) : QStringLiteral("NULL")));
}

// Gives a line's match as work/code row, for example 1/101, with a dash for a missing half.
QString matchOf(const SqlSession &s, const char *ref)
{
    // concat_ws skips NULL arguments, so without the COALESCE a line with a work but no code row
    // would read 3 instead of 3/- and the section calls below would lose their positions.
    return s.scalar(QStringLiteral("SELECT concat_ws('/', COALESCE(idoeu::text, '-'), COALESCE(idcodeoeuvre::text, '-'))"
                                   " FROM rights WHERE recordref=%1").arg(lit(ref)));
}

} // namespace

// Matching by code respects the type, and for internal codes the supplier too: I-1 leads to work 2
// in an import of A and to work 4 in one of B, while the ISWC of row 101, stored under B, is found
// from an import of A. Title and authors count when the line has no code, not when its code is
// unknown.
TEST(WorksMatching, AutomatchRecognisesLinesByCodeThenByTitleAndAuthors)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QString::fromLatin1(kSeed));
    // Longer than the 100 and 50 characters seeded in row 108, so the match to 1/108 holds only if
    // the line's texts are cut to those lengths before they are compared.
    const std::string longTitle(150, 'L'), longAuthors(60, 'a');
    // Expected values use the form of matchOf. Z-3 is found in oeu.codezuuwi and not in a code
    // row, hence 3/-. R-2 is stored as an ISRC, so the same text given as an ISWC finds nothing.
    const struct { Line line; const char *expected; } cases[] = {
        {{"any supplier", 10, "T-1", "ISWC", nullptr, nullptr, "x", nullptr}, "1/101"},
        {{"internal of A", 10, "I-1", "internal", nullptr, nullptr, "x", nullptr}, "2/102"},
        {{"internal of B only", 10, "I-9", "internal", nullptr, nullptr, "x", nullptr}, "-/-"},
        {{"internal in import of B", 12, "I-1", "internal", nullptr, nullptr, "x", nullptr}, "4/103"},
        {{"second code", 10, "nope", "ISWC", "R-2", "ISRC", "x", nullptr}, "2/106"},
        {{"second code in first place", 10, "R-2", "ISWC", nullptr, nullptr, "x", nullptr}, "-/-"},
        {{"platform id", 10, "Z-3", "ZuUWI", nullptr, nullptr, "x", nullptr}, "3/-"},
        {{"code without type", 10, "T-1", nullptr, nullptr, nullptr, "x", nullptr}, "-/-"},
        {{"case counts", 10, "i-1", "internal", nullptr, nullptr, "x", nullptr}, "-/-"},
        {{"title and authors", 10, nullptr, nullptr, nullptr, nullptr, "Sans code", "Dupont"}, "5/104"},
        {{"empty code is none", 10, "", "ISWC", nullptr, nullptr, "Sans code", "Dupont"}, "5/104"},
        {{"null authors", 10, nullptr, nullptr, nullptr, nullptr, "Sans auteur", nullptr}, "4/105"},
        {{"T+A of another supplier", 12, nullptr, nullptr, nullptr, nullptr, "Sans code", "Dupont"}, "-/-"},
        {{"codes, never by title", 10, "unknown", "ISWC", nullptr, nullptr, "Sans code", "Dupont"}, "-/-"},
        {{"cut title and authors", 10, nullptr, nullptr, nullptr, nullptr, longTitle.c_str(), longAuthors.c_str()},
         "1/108"},
        {{"songbook title", 10, "T-1", "ISWC", nullptr, nullptr, "x", nullptr, "Recueil"}, "-/-"},
        {{"blank songbook title", 10, "T-1", "ISWC", nullptr, nullptr, "x", nullptr, "  "}, "1/101"},
        {{"group line", 10, "T-1", "ISWC", nullptr, nullptr, "x", nullptr, nullptr, 7}, "-/-"},
        {{"already matched", 10, "T-1", "ISWC", nullptr, nullptr, "x", nullptr, nullptr, 0, 5}, "5/-"},
        {{"import not asked", 11, "T-1", "ISWC", nullptr, nullptr, "x", nullptr}, "-/-"},
    };
    for (const auto &c : cases)
        insertLine(s, c.line);
    // Ten of the twenty lines gain a work. The one that already had work 5 keeps it and is not
    // counted, and the line of import 11 stays out because its import is not in the list.
    EXPECT_EQ(s.scalar("SELECT automatchworks('{10,12}')"), "10");
    for (const auto &c : cases)
        EXPECT_EQ(matchOf(s, c.line.ref), c.expected) << c.line.ref;
}

TEST(WorksMatching, AListThatIsNoImportListIsRefused)
{
    TestDatabase db;
    SqlSession s(db);
    // These are SQL literals pasted as they stand, quotes included: null, empty text, an empty
    // array, text that is no array, an array with a null element and one with a fraction. A new
    // case must bring its own quotes.
    for (const char *arg : {"NULL", "''", "'{}'", "'abc'", "'{1,NULL}'", "'{1.5}'"}) {
        for (const char *fn : {"automatchworks", "createmissingcodes", "autocreateworks"})
            EXPECT_NE(s.error(QStringLiteral("SELECT %1(%2)").arg(QLatin1String(fn), QLatin1String(arg)))
                          .indexOf("Liste d'imports invalide"), -1)
                << fn << " " << arg;
    }
}

TEST(WorksMatching, CreateMissingCodesAddsTheFirstCodesTheWorksLack)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QString::fromLatin1(kSeed));
    const std::string longTitle(150, 'L'), longAuthors(60, 'a');
    // Of the import 10 lines, two lead to a new row. N-1 is wanted twice for work 1 but stored
    // once, and the second codes N-2 and N-3 are not stored. I-1 is added to work 4 although row
    // 103 has it, because that row belongs to the other supplier.
    const Line lines[] = {
        {"new code", 10, "N-1", "ISWC", "N-2", "ISRC", longTitle.c_str(), longAuthors.c_str(), nullptr, 0, 1},
        {"same code again", 10, "N-1", "ISWC", "N-3", "ISRC", "Autre", nullptr, nullptr, 0, 1},
        {"already carried", 10, "T-1", "ISWC", nullptr, nullptr, "x", nullptr, nullptr, 0, 1},
        {"internal of another supplier", 10, "I-1", "internal", nullptr, nullptr, "Delta", nullptr, nullptr, 0, 4},
        {"unmatched", 10, "N-4", "ISWC", nullptr, nullptr, "x", nullptr},
        {"no type", 10, "N-5", nullptr, nullptr, nullptr, "x", nullptr, nullptr, 0, 1},
        {"other import", 11, "N-6", "ISWC", nullptr, nullptr, "x", nullptr, nullptr, 0, 1},
    };
    for (const auto &l : lines)
        insertLine(s, l);
    EXPECT_EQ(s.scalar("SELECT createmissingcodes('{10}')"), "2");
    // Seeded codes have no idimport, so this filter leaves the rows just created. Length 100 for
    // N-1 shows that the first line's title was kept, cut from 150; the second line's Autre would
    // give 5.
    EXPECT_EQ(s.rows("SELECT idoeu, codetype, code, length(titre), length(auteur), idthirdparty, idimport"
                     " FROM codesoeuvres WHERE idimport IS NOT NULL ORDER BY code"),
              QStringList({"4|internal|I-1|5|<null>|1|10", "1|ISWC|N-1|100|50|1|10"}));
    // Running it again adds nothing, since the works now carry these codes.
    EXPECT_EQ(s.scalar("SELECT createmissingcodes('{10}')"), "0");

    // The next import of the supplier is recognised by the new code.
    insertLine(s, {"next import", 11, "N-1", "ISWC", nullptr, nullptr, "y", nullptr});
    s.exec("SELECT automatchworks('{11}')");
    // Only the work is compared, because the test does not fix the id of the new code row.
    EXPECT_EQ(matchOf(s, "next import").section(u'/', 0, 0), "1");
}

TEST(WorksMatching, AutocreateMakesOneWorkPerDistinctUnknownLine)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QString::fromLatin1(kSeed));
    // The new works are expected under this idsociete 3. Import 12 moves to supplier 1 before its
    // lines are inserted, because insertLine copies the supplier at that moment; the later checks
    // need it to be the same supplier's next import.
    s.exec("INSERT INTO societes (idsociete, nom) VALUES (3, 'Only one');"
           "UPDATE imports SET idthirdparty = 1 WHERE idimport = 12");
    const std::string longTitle(150, 'W');
    // The first five lines make three groups: the two K-1 lines, the two that share a title
    // without code or authors, and the untyped one. The others must create nothing.
    const Line lines[] = {
        {"k1 a", 11, "K-1", "ISWC", nullptr, nullptr, longTitle.c_str(), "Moi"},
        {"k1 b", 11, "K-1", "ISWC", "K-2", "ISRC", "Autre titre", "Moi"},
        {"t+a a", 11, nullptr, nullptr, nullptr, nullptr, "Nouveau", nullptr},
        {"t+a b", 11, nullptr, nullptr, nullptr, nullptr, "Nouveau", nullptr},
        {"untyped", 11, "U-1", nullptr, nullptr, nullptr, "Sans type", nullptr},
        {"known", 11, "T-1", "ISWC", nullptr, nullptr, "x", nullptr},
        {"songbook", 11, "S-1", "ISWC", nullptr, nullptr, "x", nullptr, "Recueil"},
        {"other import", 12, "K-1", "ISWC", nullptr, nullptr, "z", nullptr},
    };
    for (const auto &l : lines)
        insertLine(s, l);
    EXPECT_EQ(s.scalar("SELECT autocreateworks('{11}')"), "3");

    // Sorted by title length: Nouveau has 7 characters and no code, Sans type has 9 and keeps U-1
    // in cocv despite the missing type, and the K-1 work has its first line's 150 characters cut
    // to 100.
    EXPECT_EQ(s.rows("SELECT length(titrelong), cocv, idsociete FROM oeu WHERE idimport = 11 ORDER BY 1, 2"),
              QStringList({"7|<null>|3", "9|U-1|3", "100|K-1|3"}));
    const QString k1 = matchOf(s, "k1 a");
    EXPECT_EQ(matchOf(s, "k1 b"), k1);
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT codetype || ':' || code FROM codesoeuvres WHERE idcodeoeuvre = %1")
                           .arg(k1.section(u'/', 1))),
              "ISWC:K-1");
    // K-2 comes from the second line of the group, so the work collects codes from all its lines,
    // second codes included, unlike createmissingcodes above.
    EXPECT_EQ(s.rows(QStringLiteral("SELECT codetype, code, idthirdparty, idimport FROM codesoeuvres WHERE idoeu = %1"
                                    " ORDER BY code").arg(k1.section(u'/', 0, 0))),
              QStringList({"ISWC|K-1|1|11", "ISRC|K-2|1|11"}));
    const QString ta = matchOf(s, "t+a a");
    EXPECT_EQ(matchOf(s, "t+a b"), ta);
    // concat_ws drops NULLs but keeps empty strings, so the two empty fields prove that code and
    // auteur are stored as '' and not as NULL.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT concat_ws('|', codetype, code, titre, auteur, idthirdparty) FROM codesoeuvres"
                                      " WHERE idcodeoeuvre = %1").arg(ta.section(u'/', 1))),
              "T+A||Nouveau||1");
    // Without a type there is no code row to point to, so the second half stays a dash.
    EXPECT_TRUE(matchOf(s, "untyped").endsWith("/-")) << matchOf(s, "untyped").toStdString();
    // Nobody called automatchworks on this import before: autocreateworks itself ties a line with
    // a known code to the existing work.
    EXPECT_EQ(matchOf(s, "known"), "1/101");
    EXPECT_EQ(matchOf(s, "songbook"), "-/-");
    // Shares K-1 with the new work but is left alone, as import 12 was not in the list.
    EXPECT_EQ(matchOf(s, "other import"), "-/-");

    // The supplier's next import finds the new works by themselves.
    insertLine(s, {"k2 later", 12, "K-2", "ISRC", nullptr, nullptr, "q", nullptr});
    insertLine(s, {"t+a later", 12, nullptr, nullptr, nullptr, nullptr, "Nouveau", nullptr});
    s.exec("SELECT automatchworks('{12}')");
    // The works are compared without their code rows, since this line matches through the K-2 row
    // and k1 names the K-1 row.
    EXPECT_EQ(matchOf(s, "k2 later").section(u'/', 0, 0), k1.section(u'/', 0, 0));
    EXPECT_EQ(matchOf(s, "t+a later"), ta);
    EXPECT_EQ(matchOf(s, "other import"), k1);
    // The songbook line of import 11 is still unmatched, yet a second run creates no work for it.
    EXPECT_EQ(s.scalar("SELECT autocreateworks('{11}')"), "0");
}

TEST(WorksMatching, IswcAndIsrcAreOneCodeInTheirPunctuatedAndPlainForms)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QString::fromLatin1(kSeed));
    // One code is stored plain and one with dashes, so that the cases test both directions. AB-1
    // is the counterexample: an internal code must be written exactly alike, and AB1 does not find
    // it.
    s.exec("INSERT INTO codesoeuvres (idcodeoeuvre, idoeu, codetype, code, idthirdparty) VALUES"
           " (201, 1, 'ISWC', 'T3452468036', 1), (202, 2, 'ISRC', 'FR-Z03-14-00123', 1),"
           " (203, 4, 'internal', 'AB-1', 1)");
    const struct { Line line; const char *expected; } cases[] = {
        {{"iswc punctuated", 10, "T-345.246.803-6", "ISWC", nullptr, nullptr, "x", nullptr}, "1/201"},
        {{"iswc lower case with blanks", 10, "t 345 246 803 6", "ISWC", nullptr, nullptr, "x", nullptr}, "1/201"},
        {{"isrc plain", 10, "FRZ031400123", "ISRC", nullptr, nullptr, "x", nullptr}, "2/202"},
        {{"isrc second code", 10, "none", "ISWC", "fr-z03-14-00123", "ISRC", "x", nullptr}, "2/202"},
        {{"other types as written", 10, "AB1", "internal", nullptr, nullptr, "x", nullptr}, "-/-"},
        {{"same digits, other type", 10, "T3452468036", "ISRC", nullptr, nullptr, "x", nullptr}, "-/-"},
    };
    for (const auto &c : cases)
        insertLine(s, c.line);
    EXPECT_EQ(s.scalar("SELECT automatchworks('{10}')"), "4");
    for (const auto &c : cases)
        EXPECT_EQ(matchOf(s, c.line.ref), c.expected) << c.line.ref;

    // A work carrying the code in one form is not given it again in another.
    insertLine(s, {"carried in another form", 11, "T-345.246.803-6", "ISWC", nullptr, nullptr, "x", nullptr,
                   nullptr, 0, 1});
    // Work 3 lacks the code, so this line gives the single new row; the one before it adds none
    // because work 1 has the plain form in row 201.
    insertLine(s, {"new to the work", 11, "T-345.246.803-6", "ISWC", nullptr, nullptr, "y", nullptr, nullptr, 0, 3});
    EXPECT_EQ(s.scalar("SELECT createmissingcodes('{11}')"), "1");
    // The code is stored as the line wrote it; punctuation is ignored for comparing, not removed
    // from what is kept.
    EXPECT_EQ(s.rows("SELECT idoeu, code FROM codesoeuvres WHERE idimport = 11"),
              QStringList({"3|T-345.246.803-6"}));

    // Unknown lines writing one code two ways make one work with one code
    // row; a line writing a known code another way makes none.
    insertLine(s, {"unknown punctuated", 12, "T-111.111.111-1", "ISWC", nullptr, nullptr, "Nouveau", nullptr});
    // The title differs from the line above, so it is the shared code that must bring the two
    // together.
    insertLine(s, {"unknown plain", 12, "T1111111111", "ISWC", nullptr, nullptr, "Nouveau bis", nullptr});
    insertLine(s, {"known other form", 12, "FR Z03 14 00123", "ISRC", nullptr, nullptr, "z", nullptr});
    EXPECT_EQ(s.scalar("SELECT autocreateworks('{12}')"), "1");
    const QString created = matchOf(s, "unknown punctuated");
    EXPECT_EQ(matchOf(s, "unknown plain"), created);
    // A single row is expected, the one both lines point to, in the spelling of the first line.
    EXPECT_EQ(s.rows(QStringLiteral("SELECT idcodeoeuvre, codetype, code FROM codesoeuvres WHERE idoeu = %1")
                         .arg(created.section(u'/', 0, 0))),
              QStringList({created.section(u'/', 1) + "|ISWC|T-111.111.111-1"}));
    EXPECT_EQ(matchOf(s, "known other form"), "2/202");
    // Five seeded works and the one created here.
    EXPECT_EQ(s.scalar("SELECT count(*) FROM oeu"), "6");
}
