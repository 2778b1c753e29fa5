// The query library file: the writer against files made by hand, the reader's edge
// cases, and the round trip through the editor's trimming.

#include "tools/zelRequete.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace kest::tools;

namespace {

// Uses EXPECT because ASSERT needs a function that returns void; a file that does not open is
// recorded as a failure and gives empty bytes. Without the Text flag the comparisons are byte for
// byte, line ends included.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Replaces the whole file, so one path can serve many cases. The file is closed on return, before
// the reader opens it.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// KEST_FIXTURES_DIR has to be a string literal from the build, since it is joined to the path
// while compiling.
QString fixture(const char *name)
{
    return QStringLiteral(KEST_FIXTURES_DIR "/queries/") + QLatin1String(name);
}

/// The query of the hand-made file full.golden.sql, built in memory.
void fillFull(TzelRequete &q)
{
    // Quotes, an ampersand, angle brackets, accents, a line break and a tab: characters an
    // attribute must escape or encode. A raw line break or tab in an attribute would be read back
    // as a space. The English description is left unset and must come back empty.
    q.FName = QStringLiteral("Œuvres & \"parts\"");
    q.FDescription = QStringLiteral("Deux lignes\net\tun tab");
    q.FName_EN = QStringLiteral("Works <shares>");
    q.FCategory = QStringLiteral("Catalogue");
    q.FCategory_EN = QStringLiteral("Catalog");
    // Holds "<" and "&&", which XML text cannot carry unescaped, and a \r\n that must not turn
    // into a plain \n.
    q.FQuery = QStringLiteral("SELECT idoeuvre, titre\r\nFROM oeuvres WHERE titre < :titre && 1=1");
    TSQLParam &p1 = q.FParams.Add();
    p1.name = QStringLiteral("titre");
    p1.typ = QStringLiteral("str");
    p1.libelle = QStringLiteral("Titre de l'œuvre");
    // Set on purpose, although the golden file has no default: the writer must leave it out.
    p1.defaultValue = QStringLiteral("never written");
    // Has no label, to show that an empty one is written and read as empty and not replaced by the
    // name.
    TSQLParam &p2 = q.FParams.Add();
    p2.name = QStringLiteral("n");
    p2.typ = QStringLiteral("lu_idgroupe");
    TSQLColumn &c1 = q.FColumns.Add();
    c1.name = QStringLiteral("montant");
    c1.typ = QStringLiteral("dbl");
    c1.format = QStringLiteral("#,##0.00");
    c1.libelle = QStringLiteral("Montant");
    // Across the two columns each of the six flags is set exactly once, so a flag written or read
    // under another's name shows up.
    c1.total = c1.allowModification = true;
    TSQLColumn &c2 = q.FColumns.Add();
    c2.name = QStringLiteral("idoeuvre");
    c2.typ = QStringLiteral("int");
    c2.libelle = QStringLiteral("id");
    c2.count = c2.group = c2.iskey = c2.isInvisible = true;
}

} // namespace

// Compares whole files, so attribute order, indentation and line ends are part of the format. A
// change to the writer's layout means changing the golden files too.
TEST(QueryFileTest, WriterMatchesHandMadeFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    TzelRequete full;
    fillFull(full);
    // Without an argument SaveToFile writes to FFileName; the calls below pass a path instead,
    // which is used for that save only.
    full.FFileName = dir.filePath(QStringLiteral("full.sql"));
    full.SaveToFile();
    EXPECT_EQ(readAll(full.FFileName), readAll(fixture("full.golden.sql")));

    // A query with nothing filled in is still written as a complete file.
    TzelRequete empty;
    empty.SaveToFile(dir.filePath(QStringLiteral("empty.sql")));
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("empty.sql"))), readAll(fixture("empty.golden.sql")));
    EXPECT_TRUE(empty.FFileName.isEmpty()) << "SaveToFile leaves the file name alone";

    // SQL holding the end of a CDATA section goes over two sections and reads back whole.
    TzelRequete cdata;
    cdata.FName = QStringLiteral("Fin de section");
    cdata.FQuery = QStringLiteral("SELECT 'a]]>b' AS x");
    cdata.SaveToFile(dir.filePath(QStringLiteral("cdata.sql")));
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("cdata.sql"))), readAll(fixture("cdata.golden.sql")));
    TzelRequete back;
    back.LoadFromFile(dir.filePath(QStringLiteral("cdata.sql")));
    // The writer puts blank lines around the SQL and the reader keeps them, so the text is trimmed
    // before it is compared.
    EXPECT_EQ(TrimQueryText(back.FQuery), cdata.FQuery);
}

// Guards against files that change a little with each save. The second half compares the fields
// one by one, which tells what was lost when the bytes differ.
TEST(QueryFileTest, OpenAndSaveAgainGivesTheSameBytes)
{
    QTemporaryDir dir;
    for (const char *name : {"full.golden.sql", "empty.golden.sql", "cdata.golden.sql"}) {
        TzelRequete q;
        q.LoadFromFile(fixture(name));
        EXPECT_EQ(q.FFileName, fixture(name));
        // What the editor does between opening and saving.
        q.FQuery = TrimQueryText(q.FQuery);
        // The trimming above is what keeps the bytes equal: the writer adds its own blank lines
        // around the SQL, so untrimmed text would gain another set at each save.
        const QString out = dir.filePath(QLatin1String(name));
        q.SaveToFile(out);
        EXPECT_EQ(readAll(out), readAll(fixture(name))) << name;
    }

    TzelRequete q;
    q.LoadFromFile(fixture("full.golden.sql"));
    // The same in-memory query that the writer test saves, used here as the expected reading of
    // its golden file.
    TzelRequete expected;
    fillFull(expected);
    EXPECT_EQ(q.FName, expected.FName);
    EXPECT_EQ(q.FDescription, expected.FDescription) << "line break and tab survive in an attribute";
    EXPECT_EQ(q.FName_EN, expected.FName_EN);
    EXPECT_EQ(q.FDescription_EN, QString());
    EXPECT_EQ(q.FCategory, expected.FCategory);
    EXPECT_EQ(q.FCategory_EN, expected.FCategory_EN);
    // The padding of the file is two line ends before the SQL, and two more with a tab after it.
    EXPECT_EQ(q.FQuery, QStringLiteral("\r\n\r\n") + expected.FQuery + QStringLiteral("\r\n\r\n\t"))
        << "the whole text of the element, white space kept";
    ASSERT_EQ(q.FParams.Count(), 2);
    EXPECT_EQ(q.FParams.Items(0).libelle, expected.FParams.Items(0).libelle);
    EXPECT_FALSE(q.FParams.Items(0).defaultValue.isValid()) << "the default is never written";
    EXPECT_EQ(q.FParams.Items(1).libelle, QString()) << "an empty label stays empty";
    ASSERT_EQ(q.FColumns.Count(), 2);
    EXPECT_EQ(q.FColumns.Items(0).format, QStringLiteral("#,##0.00"));
    EXPECT_TRUE(q.FColumns.Items(0).total && q.FColumns.Items(0).allowModification);
    // The flags set on the other column must be off here, which catches a reader that mixes them
    // up.
    EXPECT_FALSE(q.FColumns.Items(0).count || q.FColumns.Items(0).group || q.FColumns.Items(0).iskey
                 || q.FColumns.Items(0).isInvisible);
    EXPECT_TRUE(q.FColumns.Items(1).count && q.FColumns.Items(1).group && q.FColumns.Items(1).iskey
                && q.FColumns.Items(1).isInvisible);
}

// Each case is a small hand-written file and a function that checks the query read from it. A new
// rule needs only a new entry in the table.
TEST(QueryFileTest, ReaderEdgeCases)
{
    // The description goes into the failure trace. An ASSERT inside check leaves that function
    // alone, so the remaining cases still run.
    struct Case {
        const char *what;
        const char *xml;
        std::function<void(const TzelRequete &)> check;
    };
    const Case cases[] = {
        {"another root, no version, nested elements ignored",
         "<liste><param name='A' type='INT'/><group><param name='nested'/></group><query name='q'>x</query></liste>",
         [](const TzelRequete &q) {
             // One parameter, not two: only direct children of the root are read, and "nested"
             // sits inside a group. The root may have any name. Names and types are put in small
             // letters.
             ASSERT_EQ(q.FParams.Count(), 1);
             EXPECT_EQ(q.FParams.Items(0).name, QStringLiteral("a"));
             EXPECT_EQ(q.FParams.Items(0).typ, QStringLiteral("int"));
             EXPECT_EQ(q.FName, QStringLiteral("q"));
             EXPECT_EQ(q.FQuery, QStringLiteral("x"));
         }},
        {"name-only param", "<queries><param name='Seul'/></queries>",
         [](const TzelRequete &q) {
             ASSERT_EQ(q.FParams.Count(), 1);
             EXPECT_EQ(q.FParams.Items(0).name, QStringLiteral("seul"));
             // A missing label takes the name after its change to small letters: "seul", not
             // "Seul".
             EXPECT_EQ(q.FParams.Items(0).libelle, QStringLiteral("seul"));
             EXPECT_EQ(q.FParams.Items(0).typ, QString());
             EXPECT_FALSE(q.FParams.Items(0).defaultValue.isValid());
         }},
        {"empty label", "<queries><param name='p' type='str' label=''/><field name='f' label=''/></queries>",
         [](const TzelRequete &q) {
             // A label that is present but empty is kept; only a missing one falls back to the
             // name.
             EXPECT_EQ(q.FParams.Items(0).libelle, QString());
             EXPECT_EQ(q.FColumns.Items(0).libelle, QString());
         }},
        {"decimal comma", "<queries><param name='Montant' type='DBL' default='12,50'/></queries>",
         [](const TzelRequete &q) {
             EXPECT_EQ(q.FParams.Items(0).name, QStringLiteral("montant"));
             EXPECT_EQ(q.FParams.Items(0).typ, QStringLiteral("dbl"));
             // The comma is accepted as a decimal sign, so "12,50" gives the number 12.5.
             EXPECT_EQ(q.FParams.Items(0).defaultValue, QVariant(12.5));
         }},
        {"defaults by type",
         "<queries><param name='d' type='dat' default='2024-01-01'/><param name='i' type='int' default='abc'/>"
         "<param name='s' type='str' default=' x '/><param name='b' type='boo' default='1'/>"
         "<param name='f' type='dbl' default='1.5'/></queries>",
         [](const TzelRequete &q) {
             // Only int, dbl and str defaults are read. A text that is no number gives 0 for an
             // int, a string keeps its outer spaces, and dates and booleans stay invalid.
             ASSERT_EQ(q.FParams.Count(), 5);
             EXPECT_FALSE(q.FParams.Items(0).defaultValue.isValid());
             EXPECT_EQ(q.FParams.Items(1).defaultValue, QVariant(0));
             EXPECT_EQ(q.FParams.Items(2).defaultValue, QVariant(QStringLiteral(" x ")));
             EXPECT_FALSE(q.FParams.Items(3).defaultValue.isValid());
             EXPECT_EQ(q.FParams.Items(4).defaultValue, QVariant(1.5));
         }},
        {"flags and format",
         "<queries><field name='A' total='2' count='mot' groupe='-1' iskey='1' format='DD/MM/YYYY' type='DAT'/>"
         "<field label='orphan' total='1'/></queries>",
         [](const TzelRequete &q) {
             // A field without a name still makes a column here, whereas the SQL tool's own
             // reading drops it.
             ASSERT_EQ(q.FColumns.Count(), 2);
             const TSQLColumn &a = q.FColumns.Items(0);
             EXPECT_EQ(a.name, QStringLiteral("a"));
             EXPECT_EQ(a.libelle, QStringLiteral("a"));
             EXPECT_EQ(a.typ, QStringLiteral("dat"));
             // The format is put in small letters like the name and the type.
             EXPECT_EQ(a.format, QStringLiteral("dd/mm/yyyy"));
             // A flag is set by a number above zero: "2" and "1" set it, while the word "mot" and
             // "-1" do not.
             EXPECT_TRUE(a.total);
             EXPECT_FALSE(a.count);
             EXPECT_FALSE(a.group);
             EXPECT_TRUE(a.iskey);
             const TSQLColumn &o = q.FColumns.Items(1);
             EXPECT_TRUE(o.name.isEmpty() && o.libelle.isEmpty());
             EXPECT_FALSE(o.total) << "a field without name keeps empty texts and false flags";
         }},
        {"two query elements: the last wins, attributes it lacks stay",
         "<queries><query name='un' desc='d1'>A</query><query name='deux'><![CDATA[B]]> C</query></queries>",
         [](const TzelRequete &q) {
             // The second element overwrites the name and the text but has no desc, so "d1" from
             // the first one stays.
             EXPECT_EQ(q.FName, QStringLiteral("deux"));
             EXPECT_EQ(q.FDescription, QStringLiteral("d1"));
             // The text of the element is joined from the CDATA section "B" and the plain " C"
             // after it.
             EXPECT_EQ(q.FQuery, QStringLiteral("B C"));
         }},
        {"escaped names", "<queries><query name='a &amp; &quot;b&quot;' category='l&apos;x &lt;y&gt;'/></queries>",
         [](const TzelRequete &q) {
             // Entities are decoded in attributes, both the quotes and the angle brackets.
             EXPECT_EQ(q.FName, QStringLiteral("a & \"b\""));
             EXPECT_EQ(q.FCategory, QStringLiteral("l'x <y>"));
         }},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("case.sql"));
    for (const Case &c : cases) {
        // The checks fail on lines inside the table's functions; the trace adds which case was
        // being read.
        SCOPED_TRACE(c.what);
        writeAll(path, QByteArray(c.xml));
        // A new object for each case, so nothing read from one file can help the next one pass.
        TzelRequete q;
        q.LoadFromFile(path);
        c.check(q);
    }

    // Reading a file without desc_en after one with it leaves the English description empty.
    TzelRequete q;
    // The same object is loaded twice here, unlike in the table above, to show that loading starts
    // by emptying it.
    writeAll(path, "<queries><query name='a' desc_en='English'/><param name='x'/></queries>");
    q.LoadFromFile(path);
    EXPECT_EQ(q.FDescription_EN, QStringLiteral("English"));
    writeAll(path, "<queries><query name='b'/></queries>");
    q.LoadFromFile(path);
    EXPECT_EQ(q.FDescription_EN, QString());
    // The parameter of the first file is gone too, so the lists are emptied along with the texts.
    EXPECT_EQ(q.FParams.Count(), 0);
}

TEST(QueryFileTest, ReadErrorsLeaveAnEmptyQueryWithItsFileName)
{
    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("bad.sql"));
    // The query element is never closed, so the end tag of the root does not match.
    writeAll(bad, "<queries><query name='x'></queries>");
    // Both kinds of failure, a file that cannot be parsed and one that cannot be opened, must give
    // the same exception and the same state.
    for (const QString &path : {bad, dir.filePath(QStringLiteral("missing.sql"))}) {
        TzelRequete q;
        // Filled beforehand, as an object that started empty would pass the checks below without
        // being cleared.
        fillFull(q);
        EXPECT_THROW(q.LoadFromFile(path), QueryFileError);
        // The name is set even though the load failed, so the caller can still tell which file it
        // was about.
        EXPECT_EQ(q.FFileName, path);
        EXPECT_TRUE(q.FName.isEmpty() && q.FQuery.isEmpty());
        EXPECT_EQ(q.FParams.Count() + q.FColumns.Count(), 0);
    }
}

TEST(QueryFileTest, FailedWritesKeepTheOldFile)
{
    QTemporaryDir dir;
    TzelRequete q;
    fillFull(q);

    // A character XML cannot carry is refused before anything is written, naming the field.
    const QString target = dir.filePath(QStringLiteral("q.sql"));
    // Known contents that must still be there after each failed save.
    writeAll(target, "old");
    // U+0007 is not allowed in XML 1.0, not even as a character reference, so it cannot be escaped
    // and the save has to fail.
    q.FCategory_EN = QStringLiteral("bell\x07");
    // Written as a try block because the message is checked as well. FAIL() returns from the test
    // and throws nothing here, so the catch does not swallow it.
    try {
        q.SaveToFile(target);
        FAIL() << "saved a control character";
    } catch (const QueryFileError &e) {
        // The message has to name the field and the character, since a control character cannot be
        // seen in the editor.
        EXPECT_TRUE(e.text().contains(QStringLiteral("Category EN"))) << e.what();
        EXPECT_TRUE(e.text().contains(QStringLiteral("U+0007"))) << e.what();
    }
    EXPECT_EQ(readAll(target), QByteArray("old"));

    // A read-only file and a missing folder are write errors.
    q.FCategory_EN.clear();
    // The bad character was cleared just above, so the refusal now comes from the file's
    // permissions and not from the text check.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ReadUser);
    EXPECT_THROW(q.SaveToFile(target), QueryFileError);
    EXPECT_EQ(readAll(target), QByteArray("old"));
    // The folders of the path are not created by the save.
    EXPECT_THROW(q.SaveToFile(dir.filePath(QStringLiteral("no/such/folder/q.sql"))), QueryFileError);
}

TEST(QueryFileTest, TrimmingAndLookups)
{
    // Blank lines at both ends go, also those holding only spaces, and each line loses its
    // trailing white space. The tab before SELECT and the two spaces before FROM are indentation
    // and stay.
    EXPECT_EQ(TrimQueryText(QStringLiteral("\r\n  \r\n\tSELECT 1   \r\n  FROM t\t\r\n\r\n\t")),
              QStringLiteral("\tSELECT 1\r\n  FROM t"));
    // The second argument is the line end to split and join with. The blank line between a and b
    // is inside the text, so it is kept.
    EXPECT_EQ(TrimQueryText(QStringLiteral("a\n\nb\n"), QStringLiteral("\n")), QStringLiteral("a\n\nb"));
    // Text made of white space alone comes out empty, with no line end left over.
    EXPECT_EQ(TrimQueryText(QStringLiteral(" \r\n\t")), QString());

    TLookupList lookups;
    // An entry holds a title, the "lu_" type name and the SQL. The search goes by the type name,
    // the second value, although the result is checked through its title.
    lookups.Add({QStringLiteral("Liste des groupes"), QStringLiteral("lu_idgroupe"), QStringLiteral("SELECT 1")});
    // Has a capital in its type name, so it can never be found: "lu_Mixed" is sought as
    // "lu_mixed". Entries must be added in small letters.
    lookups.Add({QStringLiteral("Mixed"), QStringLiteral("lu_Mixed"), QString()});
    // Asserted before the next line follows the pointer, as a name that is not found gives null.
    ASSERT_NE(lookups.findByName(QStringLiteral("LU_IDGROUPE")), nullptr);
    EXPECT_EQ(lookups.findByName(QStringLiteral("LU_IDGROUPE"))->name, QStringLiteral("Liste des groupes"));
    EXPECT_EQ(lookups.findByName(QStringLiteral("lu_Mixed")), nullptr) << "only the sought name is lower-cased";
    EXPECT_EQ(lookups.findByName(QStringLiteral("lu_other")), nullptr);
}
