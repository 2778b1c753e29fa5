// The active datasets of document regions on a seeded database: the statement
// each settings table and region option gives, its rows, and the settings errors.

#include "documents/GenDocsData.h"
#include "documents/GenDocsValues.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

#include "../core/QtTestPrinters.h"
#include "../platform/db/DbTestSupport.h"
#include "../platform/docx/DocxTestSupport.h"
#include "TestDatabase.h"

#include <gtest/gtest.h>

using namespace kest;
using namespace kest::documents;
using namespace kest::test;

namespace {

// Works 1 and 4 share title and genre, so distinct and unique regions have something to merge.
// Work 2 has an apostrophe, an accent and a NULL genre, for quoting and for tests on missing
// values. The expected rows below rely on exactly these four works.
void seed(const TestDatabase &db)
{
    db.exec("INSERT INTO oeu (idoeu, titrelong, genre) VALUES "
            "(1, 'Amour', 'JAZ'), (2, 'L''été', NULL), (3, 'Zèbre', 'POP'), (4, 'Amour', 'JAZ')");
}

// Every row of the dataset, its values joined with "|" (NULL as "~").
QStringList rowsOf(db::PgQuery &q)
{
    // Values are joined without escaping, so a "|" inside a value would shift the sections that
    // the tests cut out of a row.
    QStringList rows;
    // A query that failed to open gives a marker row, so it can't pass for one that opened and
    // found nothing, which gives an empty list.
    if (!q.isActive())
        return {QStringLiteral("<closed>")};
    for (int r = 0; r < q.recordCount(); ++r) {
        QStringList values;
        for (int i = 0; i < q.fieldCount(); ++i)
            values << (q.isNullAt(r, i) ? QStringLiteral("~") : q.textAt(r, i));
        rows << values.join(u'|');
    }
    return rows;
}

// The arguments of one ActivateTable call. The defaults describe a plain "doc" region without
// filter, limit or parameters, so a case names only the options it is about, in declaration order
// as designated initializers require.
struct Region {
    QString fonction = QStringLiteral("doc");
    QString contexte;
    QString filter, distinct, unique;
    int limit = 0;
    QStringList conditions;
    QList<int> params;
};

// Members are destroyed in reverse order: data goes before the log and connection it was built on,
// and log before the event list it points to. Keep the declarations in this order.
class GenDocsData : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The rows are in place before any dataset is opened; the tests add to them only for
        // tables that seed leaves alone.
        seed(database);
        conn = connectTo(database);
        data = std::make_unique<TGenDocsData>(conn.get(), log);
        // Hooked up before the settings are loaded, so the list would also hold events from
        // loading. The event test compares the complete list and thereby requires that loading
        // adds none.
        log.DebugEventList = &events;
        ASSERT_EQ(data->loadSettings(fixturePath("documents/gendocs-test.xml")), QString());
        ui::Dialogs::resetScript();
    }

    // Runs one region and returns its dataset, or nullptr when ActivateTable refuses. The dataset
    // belongs to data->adsl, and activations within a test add up there.
    TActiveDataset *activate(const Region &r)
    {
        int index = -1;
        if (!data->ActivateTable(index, r.fonction, r.contexte, r.filter, r.distinct, r.unique, r.limit,
                                 r.conditions, r.params))
            return nullptr;
        // The new dataset must be the last in the list, even when activating a clone also loads
        // its source table.
        EXPECT_EQ(index, data->adsl.Count() - 1);
        return data->adsl.GetItem(index);
    }

    TestDatabase database;
    std::unique_ptr<db::PgConnection> conn;
    TDebugEventList events;
    TGenDocsLog log;
    std::unique_ptr<TGenDocsData> data;
};

} // namespace

TEST_F(GenDocsData, RegionsGiveTheirStatementAndRows)
{
    // 31 names: titre, the unknown zz, 28 times genre, then id. The limit of 30 counts zz too, so
    // id is cut off and 29 columns remain: titre and 28 genre. The skipped zz accounts for the
    // single error.
    const QString thirtyOne = QStringLiteral("titre,zz,") + QStringList(28, QStringLiteral("genre")).join(u',')
                              + QStringLiteral(",id");
    const QString genres28 = QStringList(28, QStringLiteral("o.genre AS genre")).join(u',');
    // Each case fixes the exact statement, blanks included: an option that is not used still
    // leaves its separating spaces, so a change in how the pieces are joined shows up here.
    const struct {
        const char *name;
        // With parameters {2} the second placeholder stays NULL, which switches off the upper
        // bound and gives works 2 to 4; {2, 3, 9} gives 2 and 3, and the surplus 9 changes
        // nothing. A count with distinct "titre,genre" uses the first name only: three different
        // titles, hence 3.
        Region region;
        // Values from a filter appear only as $1, $2 and so on, while macro text from the settings
        // is written out: the condition :amour gives o.titrelong = 'Amour' in the statement
        // itself.
        QString sql;
        // An empty list means the rows are not compared, not that none are expected.
        QStringList rows;
        // Errors logged by this activation alone. An error need not stop it: with a broken filter
        // the region still opens, unfiltered.
        int errors;
    } cases[] = {
        {"whole table, unset marker empty",
         {.contexte = "w"},
         "SELECT o.idoeu AS id,o.titrelong AS titre,o.genre AS genre FROM oeu o WHERE o.idoeu < 100    ORDER BY o.idoeu",
         {"1|Amour|JAZ", "2|L'été|~", "3|Zèbre|POP", "4|Amour|JAZ"},
         0},
        {"conditions: a macro and the order; an undeclared one ignored",
         {.contexte = "w", .conditions = {":nope", ":amour", ":desc"}},
         "SELECT o.idoeu AS id,o.titrelong AS titre,o.genre AS genre FROM oeu o WHERE o.idoeu < 100  AND "
         "o.titrelong = 'Amour'   ORDER BY o.idoeu DESC",
         {"4|Amour|JAZ", "1|Amour|JAZ"},
         0},
        {"filter",
         {.contexte = "w", .filter = "(genre='JAZ')&(id>1)"},
         "SELECT o.idoeu AS id,o.titrelong AS titre,o.genre AS genre FROM oeu o WHERE o.idoeu < 100   AND "
         "((o.genre=$1) AND (o.idoeu>$2))  ORDER BY o.idoeu",
         {"4|Amour|JAZ"},
         0},
        {"filter left out after a structural error",
         {.contexte = "w", .filter = "((id=1)"},
         "SELECT o.idoeu AS id,o.titrelong AS titre,o.genre AS genre FROM oeu o WHERE o.idoeu < 100    ORDER BY o.idoeu",
         {"1|Amour|JAZ", "2|L'été|~", "3|Zèbre|POP", "4|Amour|JAZ"},
         1},
        {"clone without a query: the source's loading applies the limit",
         {.contexte = "wl", .limit = 2},
         "SELECT o.idoeu AS id,o.titrelong AS titre,o.genre AS genre FROM oeu o WHERE o.idoeu < 100    ORDER BY "
         "o.idoeu LIMIT 2",
         {"1|Amour|JAZ", "2|L'été|~"},
         0},
        {"clone with its own query loses the limit, keeps the source's macros",
         {.contexte = "wq", .limit = 1},
         "SELECT o.idoeu AS id,o.titrelong AS titre,o.genre AS genre FROM oeu o WHERE o.idoeu < 3   ORDER BY o.idoeu",
         {"1|Amour|JAZ", "2|L'été|~"},
         0},
        {"unique without order text: DISTINCT ON, not wrapped",
         {.contexte = "u", .unique = "titre"},
         "SELECT DISTINCT ON (o.titrelong) o.titrelong AS titre FROM oeu o WHERE true  ",
         {"Amour", "L'été", "Zèbre"},
         0},
        // The outer order names the bare column, not its alias: here "idoeu" is no
        // column of the subquery, so the query fails to open and is logged.
        {"unique with an order: wrapped, ordered by the bare column",
         {.contexte = "w", .unique = "titre", .conditions = {":desc"}},
         "SELECT * FROM (\r\nSELECT DISTINCT ON (o.titrelong) o.idoeu AS id,o.titrelong AS titre,o.genre AS genre FROM "
         "oeu o WHERE o.idoeu < 100    ORDER BY o.titrelong\r\n) uniquesubquery  ORDER BY idoeu DESC",
         {},
         1},
        {"count",
         {.fonction = "count", .contexte = "w", .conditions = {":desc"}},
         "SELECT COUNT(*) AS count__count  FROM oeu o WHERE o.idoeu < 100   ",
         {"4"},
         0},
        {"count of distinct values",
         {.fonction = "count", .contexte = "w", .distinct = "titre,genre"},
         "SELECT COUNT(DISTINCT o.titrelong) AS count__count  FROM oeu o WHERE o.idoeu < 100   ",
         {"3"},
         0},
        // PostgreSQL reads the empty select list as rows without columns.
        {"count of an unknown field: no select list",
         {.fonction = "count", .contexte = "w", .distinct = "zz"},
         "SELECT  FROM oeu o WHERE o.idoeu < 100   ",
         {"", "", "", ""},
         1},
        {"distinct: 30 aliases at most, an unknown one skipped",
         {.fonction = "distinct", .contexte = "w", .distinct = thirtyOne},
         "SELECT DISTINCT o.titrelong AS titre," + genres28 + ", '('||COALESCE('titre='''||replace((o.titrelong)::text, "
         "'''', '''''')||'''','!titre')||')'" + QString("||'&'||'('||COALESCE('genre='''||replace((o.genre)::text, '''', "
         "'''''')||'''','!genre')||')'").repeated(28) + " AS distinctfilter FROM oeu o WHERE o.idoeu < 100    ORDER BY "
         "titre," + QStringList(28, QStringLiteral("genre")).join(u','),
         {},
         1},
        {"parameters: index 0 and a word ignored, index 2 left unbound",
         {.contexte = "p", .params = {2}},
         "SELECT o.idoeu AS id FROM oeu o WHERE o.idoeu >= $1 AND ($2::int IS NULL OR o.idoeu <= $2)   ORDER BY o.idoeu",
         {"2", "3", "4"},
         0},
        {"parameters: both given",
         {.contexte = "p", .params = {2, 3, 9}},
         "SELECT o.idoeu AS id FROM oeu o WHERE o.idoeu >= $1 AND ($2::int IS NULL OR o.idoeu <= $2)   ORDER BY o.idoeu",
         {"2", "3"},
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by the whole loop; without the reset, errors of earlier cases would
        // count again.
        log.ResetCounters();
        TActiveDataset *ds = activate(c.region);
        // Holds for the case whose query fails to open as well: the dataset is still returned,
        // with its statement available for comparison.
        ASSERT_NE(ds, nullptr);
        EXPECT_EQ(ds->name, c.region.contexte);
        EXPECT_EQ(ds->q->preparedSql(), c.sql);
        if (!c.rows.isEmpty())
            EXPECT_EQ(rowsOf(*ds->q), c.rows);
        EXPECT_EQ(log.nbErrors, c.errors);
    }
    // Four cases log an error, yet at most one dialog text may have been shown for the whole
    // table.
    EXPECT_TRUE(ui::Dialogs::shownTexts().isEmpty() || ui::Dialogs::shownTexts().size() == 1);
}

// Takes each distinct row's last column, a generated filter, and feeds it back to a plain region,
// which must return only rows with the same title and genre.
TEST_F(GenDocsData, DistinctRowsCarryAFilterThatSelectsThemAgain)
{
    TActiveDataset *ds = activate({.fonction = "distinct", .contexte = "w", .distinct = "titre,genre"});
    ASSERT_NE(ds, nullptr);
    const QStringList rows = rowsOf(*ds->q);
    // Works 1 and 4 collapse into one row. In the generated filter the apostrophe of L'été is
    // doubled, and its NULL genre becomes !genre, since an equality could not match NULL.
    ASSERT_EQ(rows, QStringList({"Amour|JAZ|(titre='Amour')&(genre='JAZ')", "L'été|~|(titre='L''été')&(!genre)",
                                 "Zèbre|POP|(titre='Zèbre')&(genre='POP')"}));
    for (const QString &row : rows) {
        SCOPED_TRACE(row.toStdString());
        // Section 2 runs to the end of the row, so the filter is taken whole.
        TActiveDataset *again = activate({.contexte = "w", .filter = row.section(u'|', 2)});
        ASSERT_NE(again, nullptr);
        const QStringList back = rowsOf(*again->q);
        // Without this check an empty result would skip the loop below and pass.
        ASSERT_FALSE(back.isEmpty());
        // The plain region puts id first, so its sections 1 to 2 match sections 0 to 1 of the
        // distinct row: "4|Amour|JAZ" and "Amour|JAZ|..." both give "Amour|JAZ".
        for (const QString &b : back)
            EXPECT_EQ(b.section(u'|', 1, 2), row.section(u'|', 0, 1));
    }
    EXPECT_EQ(log.nbErrors, 0);
}

TEST_F(GenDocsData, FilterValuesAreBoundAndSelectWhatTheyWrite)
{
    // A bare name keeps rows where the field has a value, and !name those where it is NULL;
    // genre=null selects nothing. The pattern in titre!~~'^a' ignores case, so both Amour rows are
    // excluded and 2 and 3 remain.
    const struct {
        const char *filter;
        QStringList ids; // of the rows selected; "<closed>" when the query fails to open
    } cases[] = {
        {"titre", {"1", "2", "3", "4"}},
        {"!genre", {"2"}},
        {"titre='L''été'", {"2"}},
        {"(genre='JAZ')&(id>1)", {"4"}},
        {"(id=1)|(!genre)", {"1", "2"}},
        {"titre!~~'^a'", {"2", "3"}},
        {"titre~'è'", {"3"}},
        {"id<=2", {"1", "2"}},
        {"(id>=2)&(id<>3)", {"2", "4"}},
        {"titre= 'Amour' ", {"1", "4"}},
        {"genre=null", {}},
        {"id=x y", {"<closed>"}}, // no integer, as the written condition was no SQL
        // What was pasted into the statement reads as one value now: nothing more is selected.
        {"id=1 OR true", {"<closed>"}},
        {"titre=E'\\'' OR set_config('kest.probe','ran',false)='ran' OR titre='", {}},
        {"(titre='x'' OR ''a''=''a')", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        TActiveDataset *ds = activate({.contexte = "w", .filter = QString::fromUtf8(c.filter)});
        ASSERT_NE(ds, nullptr);
        QStringList ids;
        // The "<closed>" marker has no separator, so section 0 returns it unchanged and it can be
        // compared like an id.
        for (const QString &row : rowsOf(*ds->q))
            ids << row.section(u'|', 0, 0);
        EXPECT_EQ(ids, c.ids);
    }
    // One filter above contains a set_config call. Had it run as SQL, the setting would last for
    // the session, so the probe must use the same connection. The true argument makes an unset
    // name give NULL instead of an error.
    db::PgQuery probe(conn.get());
    probe.setSql(QStringLiteral("SELECT COALESCE(current_setting('kest.probe', true), '') AS v"));
    probe.open();
    EXPECT_EQ(probe.field("v").asString(), QString());
}

TEST_F(GenDocsData, EventsOfAnActivation)
{
    // wl is a clone of w, so the expected events show LoadTable for the clone first and then for
    // its source, followed by the statement at severity 4 and the record count after the limit.
    activate({.contexte = "wl", .limit = 2});
    QStringList lines;
    for (int i = 0; i < events.Count(); ++i)
        lines << QString::number(events.Items(i)->Severity) + u' ' + events.Items(i)->ProcessName + u' '
                     + events.Items(i)->message;
    EXPECT_EQ(lines, QStringList({"3 ActivateTable fonction=doc, contexte=wl, filter=, distinct=, unique=",
                                  "3 LoadTable wl", "3 LoadTable w",
                                  "4 ActivateTable SELECT o.idoeu AS id,o.titrelong AS titre,o.genre AS genre FROM "
                                  "oeu o WHERE o.idoeu < 100    ORDER BY o.idoeu LIMIT 2",
                                  "3 ActivateTable   Records : 2"}));
}

// Two kinds of failure: an undeclared table makes ActivateTable return false, while a declared
// table with faulty settings throws UtilityError.
TEST_F(GenDocsData, SettingsErrors)
{
    // A start value that no activation would give, to prove that a refused call leaves the
    // caller's index untouched and adds no dataset.
    int index = -7;
    EXPECT_FALSE(data->ActivateTable(index, "doc", "nothing", {}, {}, {}, 0, {}, {}));
    EXPECT_EQ(index, -7);
    EXPECT_EQ(data->adsl.Count(), 0);

    const struct {
        const char *table;
        QString message;
    } failures[] = {
        {"orphan", "XML node not found : nowhere"},
        // A clone chain that comes back on itself fails like a missing table instead of recursing.
        {"cycle1", "XML node not found : cycle1"},
        {"badparam", "List index out of bounds (4)"},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.table);
        try {
            data->ActivateTable(index, "doc", QString::fromUtf8(f.table), {}, {}, {}, 0, {}, {});
            // Reached only if nothing was thrown. An exception of another type passes the handler
            // and fails the test.
            ADD_FAILURE() << "no error";
        } catch (const UtilityError &e) {
            EXPECT_EQ(e.message(), f.message);
        }
    }
}

TEST_F(GenDocsData, ShippedSettingsOpenEveryTable)
{
    // Group 20 receives work 3 before work 1, so the expected Amour, Zèbre is not insertion order.
    // Role and lettrage are inserted in lower case, yet the translated filters with CA and 'A'
    // must find them.
    database.exec("INSERT INTO groupes (idgroupe, nom, internalcode) VALUES (20, 'Catalogue été', 'CAT1');"
                  "INSERT INTO oegroupes (idgroupe, idoeu) VALUES (20, 3), (20, 1);"
                  "INSERT INTO tags (idtag, name, objecttype) VALUES (30, 'Prioritaire', 'G');"
                  "INSERT INTO taglinks (idtag, idgroupe) VALUES (30, 20);"
                  "INSERT INTO ad (idad, nom, firstname) VALUES (40, 'Vorel', 'Anna'), (41, 'Éditions Kest', NULL);"
                  "INSERT INTO copyrightad (idoeu, idad, role, lettrage, iscontrolled, iscoedmanager, perfowned) "
                  "VALUES (1, 40, 'ca', 'a', true, false, 50), (1, 41, 'e', 'a', true, true, 50)");
    // A second instance on the fixture's connection and log, so the final error count covers its
    // loading and all its activations.
    TGenDocsData shipped(conn.get(), log);
    ASSERT_EQ(shipped.loadSettings(programFolder() + "/gendocs.xml"), QString());
    const struct {
        const char *table;
        int id;
        const char *column;
        QStringList values;
        QString filter;
    } cases[] = {
        {"oeuvre", 2, "titre", {"L'été"}, {}},
        {"groupe", 20, "nom", {"Catalogue été"}, {}},
        {"groupe:oeuvres", 20, "titre", {"Amour", "Zèbre"}, {}},
        {"tag", 30, "nom", {"Prioritaire"}, {}},
        {"tag:groupes", 30, "codeinterne", {"CAT1"}, {}},
        {"copyright", 1, "nom", {"Vorel", "Éditions Kest"}, {}},
        // The fields the old-style copyright filters are translated to.
        {"copyright", 1, "nom", {"Vorel"}, "(cop_role~'^(CA|AR)$')&(cop_iscontrolled=TRUE)&(cop_chain='A')"},
        {"copyright", 1, "nom", {"Éditions Kest"}, "(cop_iscoedmanager=TRUE)"},
        {"copyright:auteurs", 1, "prenom", {"Anna"}, {}},
        {"copyright:editeurs", 1, "nom", {"Éditions Kest"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        int index = -1;
        // The id is passed as the region's first parameter; it selects the work, group or tag
        // whose rows are expected.
        ASSERT_TRUE(shipped.ActivateTable(index, "doc", c.table, c.filter, {}, {}, 0, {}, {c.id}));
        db::PgQuery &q = *shipped.adsl.GetItem(index)->q;
        ASSERT_TRUE(q.isActive()) << q.preparedSql().toStdString();
        QStringList values;
        for (int r = 0; r < q.recordCount(); ++r)
            values << q.textAt(r, q.fieldIndex(c.column));
        // Order counts here as well as content, for the one column named by the case.
        EXPECT_EQ(values, c.values);
    }
    EXPECT_EQ(log.nbErrors, 0);
}

TEST_F(GenDocsData, TemplateMergedOncePerDatasetRow)
{
    using namespace kest::docx;
    using namespace kest::docx::test;
    // Three of the four works remain, so the merged text must show three repetitions.
    TActiveDataset *ds = activate({.contexte = "w", .filter = "id<4"});
    ASSERT_NE(ds, nullptr);
    // The options tie the merge to the dataset, which makes it repeat the template for each row.
    const MergeOptions options = DocVariableMergeOptions(ds->ds.get());
    const DocxPackage templ = makeDocument(paragraph(run("N° ") + complexField({" DOCVARIABLE champ id "}) + run(" : ")
                                                     + complexField({" DOCVARIABLE champ titre "})));
    DocxPackage out;
    // Called for each DOCVARIABLE field. Argument 0 is the column name, id or titre, and the value
    // is read from the query's current row, so query and merge must advance together.
    mailMerge(templ, out, [&](DocVariableEvent &e) {
        e.value = FieldValue::of(ds->q->value(e.arguments.value(0)));
        e.handled = true;
    }, options);
    EXPECT_EQ(bodyText(out), "N° 1 : Amour\nN° 2 : L'été\nN° 3 : Zèbre");
}
