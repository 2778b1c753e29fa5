// Dynamic conditions on rights lines: dynamiccondition_byid() returns the
// lines that satisfy the stored clauses of a condition.
#include "SqlSession.h"
#include "TestDatabase.h"
#include "../platform/db/DbTestSupport.h"

#include "platform/db/PgQuery.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kest::test;

namespace {

// Five lines, each value chosen so that every case below selects a different set.
const char *const kLines =
    "INSERT INTO imports (idimport, itype, nomfic) VALUES (1, 'RIGHTS', 'sacem_T1.txt'), (2, 'RIGHTS', 'spre.csv');"
    "INSERT INTO thirdparty (idthirdparty, nom) VALUES (1, 'SACEM'), (2, 'SPRE'), (3, 'SACEM');"
    "INSERT INTO codesoeuvres (code, codetype) VALUES ('T-1', 'ISWC'), ('T-1', 'ISRC'), ('T-3', 'ISWC'), ('X', 'CAE');"
    "INSERT INTO rights (idright, idimport, idthirdparty, qty, amountpaid, date_paid, created, notes, title,"
    "                    isblackbox, tisn, code) VALUES"
    " (1, 1, 1, 10, 12.5, '2024-01-15', '2024-01-15 10:30', 'Radio France', 'Alpha', true, 250, 'T-1'),"
    " (2, 1, 2, 20, 0.25, '2024-03-31', '2024-03-31 08:00', 'radio libre', 'Beta', false, 56, NULL),"
    " (3, 2, 3, NULL, 100, '2023-12-31', '2024-01-16 00:00', NULL, 'Gamma, the 2nd', NULL, 250, 'T-3'),"
    " (4, 2, 1, 5, NULL, NULL, '2024-01-14 23:59', '100% net_', 'O''Brien', false, NULL, 'X'),"
    " (5, NULL, NULL, 0, -3, '2024-06-01', '2020-01-01 00:00', 'TV', 'alpha beta', true, 2136, 'T-5');";

// One row of dyncondfields as the tests write it. Designated initializers must follow the order of
// these members, and a member left out stays null and is stored as NULL. That differs from an
// empty text, which is stored as such. The pointers own nothing, so the texts must live until
// addCondition() has run.
struct Clause
{
    // Looked up in the rights table, or in the joined table when a join is given. The form
    // imports.nomfic reaches the import's file name without the join columns being filled in.
    const char *field = nullptr;
    // Case and extra blanks do not matter: " is   not null" works as IS NOT NULL.
    const char *op = nullptr;
    // Text whatever the field's type, converted to that type when the condition is read. For IN
    // and NOT IN it holds the whole list, separated by commas.
    const char *value1 = nullptr;
    // The second bound of BETWEEN and NOT BETWEEN.
    const char *value2 = nullptr;
    const char *nullvalue = nullptr;
    // The three join columns go together; a clause that gives only some of them is refused as an
    // incomplete join.
    const char *jointotable = nullptr;
    // The field on the joined table's side.
    const char *jointofield = nullptr;
    // The field on the rights side, compared with jointofield. A rights line that finds no partner
    // is kept and reads NULL for the joined fields.
    const char *joinfield = nullptr;
};

// Turns a C string into an SQL literal by doubling its quotes, so O'Brien becomes 'O''Brien'.
// Backslashes stay as they are, which fits PostgreSQL's standard strings, where a backslash is an
// ordinary character.
QString lit(const char *text)
{
    // A null pointer gives the bare word NULL, while "" gives ''. The tests on missing values and
    // on empty values rely on that difference.
    if (!text)
        return QStringLiteral("NULL");
    return u'\'' + QString::fromUtf8(text).replace(u'\'', QStringLiteral("''")) + u'\'';
}

// Stores a condition on rights lines with its clauses, in this order; returns its id.
int addCondition(const SqlSession &s, const char *name, const std::vector<Clause> &clauses,
                 const char *tablename = "rights", const char *primarykey = "idright")
{
    // The three texts go in through one arg() call, which fills all markers in a single pass. A
    // percent sign inside a name, as in some case titles, is therefore not taken for a marker.
    const int id = s.scalar(QStringLiteral("INSERT INTO dynconditions (name, tablename, primarykey) "
                                           "VALUES (%1, %2, %3) RETURNING iddyncondition")
                                .arg(lit(name), lit(tablename), lit(primarykey)))
                       .toInt();
    // One insert per clause keeps the given order. The error test counts on it when it takes the
    // highest iddyncondfield as the clause added last.
    for (const Clause &c : clauses)
        s.exec(QStringLiteral("INSERT INTO dyncondfields (iddyncondition, fieldname, condop, value1, value2, "
                              "nullvalue, jointotable, jointofield, joinfield) VALUES (%1, %2, %3, %4, %5, %6, %7, %8, %9)")
                   .arg(QString::number(id), lit(c.field), lit(c.op), lit(c.value1), lit(c.value2), lit(c.nullvalue),
                        lit(c.jointotable), lit(c.jointofield))
                   .arg(lit(c.joinfield)));
    return id;
}

// Builds the query as text so that linesOf() can read its result and the error tests can pass the
// same query to error(). The ids are sorted before they are joined, so the order does not depend
// on the query plan, and sorting on id rather than its text puts 3 before 100. COALESCE turns the
// NULL that string_agg gives for no rows into an empty text.
QString call(int id, const char *tablename = nullptr)
{
    return QStringLiteral("SELECT COALESCE(string_agg(id::text, ',' ORDER BY id), '') "
                          "FROM dynamiccondition_byid(%1, NULL, NULL, %2)")
        .arg(id)
        .arg(lit(tablename));
}

// Gives the selected ids as one text such as "1,3,4", or an empty text when no line matches.
QString linesOf(const SqlSession &s, int id, const char *tablename = nullptr)
{
    return s.scalar(call(id, tablename));
}

// One condition and the ids it must select, written in the form that linesOf() returns.
struct Case
{
    const char *what;
    std::vector<Clause> clauses;
    const char *lines;
};

} // namespace

TEST(DynamicConditions, EachOperatorAndTheWayClausesCombine)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QString::fromUtf8(kLines));
    const Case cases[] = {
        {"no clause: every line", {}, "1,2,3,4,5"},
        {"=", {{.field = "qty", .op = "=", .value1 = "10"}}, "1"},
        {"<> leaves out NULL", {{.field = "qty", .op = "<>", .value1 = "10"}}, "2,4,5"},
        {"IS NULL reads no value", {{.field = "qty", .op = "IS NULL", .value1 = "not a number"}}, "3"},
        {"IS NOT NULL", {{.field = "qty", .op = "IS NOT NULL"}}, "1,2,4,5"},
        {">", {{.field = "amountpaid", .op = ">", .value1 = "0.25"}}, "1,3"},
        {">= decimal with a point", {{.field = "amountpaid", .op = ">=", .value1 = "0.25"}}, "1,2,3"},
        {"< date", {{.field = "date_paid", .op = "<", .value1 = "2024-01-01"}}, "3"},
        {"<= date", {{.field = "date_paid", .op = "<=", .value1 = "2024-03-31"}}, "1,2,3"},
        {"= date", {{.field = "date_paid", .op = "=", .value1 = "2024-01-15"}}, "1"},
        {"= decimal", {{.field = "amountpaid", .op = "=", .value1 = "12.5"}}, "1"},
        {"= negative", {{.field = "amountpaid", .op = "=", .value1 = " -3 "}}, "5"},
        {"= flag", {{.field = "isblackbox", .op = "=", .value1 = "true"}}, "1,5"},
        {"timestamp from a date",
         {{.field = "created", .op = "BETWEEN", .value1 = "2024-01-15", .value2 = "2024-01-16"}}, "1,3"},
        {"timestamp with time", {{.field = "created", .op = ">", .value1 = "2024-01-14 23:58"}}, "1,2,3,4"},
        {"BETWEEN takes both bounds", {{.field = "amountpaid", .op = "BETWEEN", .value1 = "0.25", .value2 = "12.5"}}, "1,2"},
        {"BETWEEN bounds in either order",
         {{.field = "amountpaid", .op = "BETWEEN", .value1 = "12.5", .value2 = "0.25"}}, "1,2"},
        {"NOT BETWEEN dates",
         {{.field = "date_paid", .op = "NOT BETWEEN", .value1 = "2024-01-01", .value2 = "2024-03-31"}}, "3,5"},
        {"IN", {{.field = "idthirdparty", .op = "IN", .value1 = "1,3"}}, "1,3,4"},
        {"IN: blanks and an empty item", {{.field = "idthirdparty", .op = "IN", .value1 = " 1 , 3 ,"}}, "1,3,4"},
        {"IN: one item", {{.field = "idthirdparty", .op = "IN", .value1 = "2"}}, "2"},
        {"NOT IN leaves out NULL", {{.field = "idthirdparty", .op = "NOT IN", .value1 = "1, 3"}}, "2"},
        {"IN texts", {{.field = "title", .op = "IN", .value1 = "Alpha, Beta"}}, "1,2"},
        {"IN quoted texts, comma and quote inside",
         {{.field = "title", .op = "IN", .value1 = "'Gamma, the 2nd' , 'O''Brien'"}}, "3,4"},
        {"IN dates", {{.field = "date_paid", .op = "IN", .value1 = "2024-01-15,2024-06-01"}}, "1,5"},
        {"IN decimals", {{.field = "amountpaid", .op = "IN", .value1 = "0.25, 100"}}, "2,3"},
        {"LIKE contains, case kept", {{.field = "notes", .op = "LIKE", .value1 = "adio"}}, "1,2"},
        {"LIKE case", {{.field = "notes", .op = "LIKE", .value1 = "Radio"}}, "1"},
        {"ILIKE ignores case", {{.field = "notes", .op = "ILIKE", .value1 = "RADIO"}}, "1,2"},
        {"LIKE: % is no wildcard", {{.field = "notes", .op = "LIKE", .value1 = "%"}}, "4"},
        {"LIKE: _ is no wildcard", {{.field = "notes", .op = "LIKE", .value1 = "t_"}}, "4"},
        {"LIKE on a number", {{.field = "tisn", .op = "LIKE", .value1 = "13"}}, "5"},
        {"~", {{.field = "notes", .op = "~", .value1 = "^[Rr]adio"}}, "1,2"},
        {"~ keeps case", {{.field = "title", .op = "~", .value1 = "^alpha"}}, "5"},
        {"~* ignores case", {{.field = "title", .op = "~*", .value1 = "^alpha"}}, "1,5"},
        {"one field: OR", {{.field = "qty", .op = "=", .value1 = "10"}, {.field = "qty", .op = "=", .value1 = "5"}}, "1,4"},
        {"one field, mixed operators: OR",
         {{.field = "qty", .op = "IS NULL"}, {.field = "qty", .op = ">=", .value1 = "20"}}, "2,3"},
        {"two fields: AND",
         {{.field = "qty", .op = "IN", .value1 = "10,20"}, {.field = "notes", .op = "ILIKE", .value1 = "france"}}, "1"},
        {"OR inside each field, AND between them",
         {{.field = "tisn", .op = "=", .value1 = "250"},
          {.field = "isblackbox", .op = "=", .value1 = "true"},
          {.field = "tisn", .op = "=", .value1 = "56"},
          {.field = "isblackbox", .op = "IS NULL"}},
         "1,3"},
        {"names and operators: case and blanks", {{.field = " QTY ", .op = " is   not null"}}, "1,2,4,5"},
        {"nullvalue stands for NULL", {{.field = "qty", .op = "=", .value1 = "0", .nullvalue = "0"}}, "3,5"},
        {"nullvalue: an empty text", {{.field = "notes", .op = "=", .value1 = "", .nullvalue = ""}}, "3"},
        {"nullvalue: with IS NULL", {{.field = "qty", .op = "IS NULL", .nullvalue = "7"}}, ""},
        {"nullvalue: with NOT IN", {{.field = "idthirdparty", .op = "NOT IN", .value1 = "1,3", .nullvalue = "9"}}, "2,5"},
        {"nullvalue: blank on a number is no replacement", {{.field = "qty", .op = "IS NULL", .nullvalue = " "}}, "3"},
        {"nullvalue: a date", {{.field = "date_paid", .op = ">", .value1 = "2024-05-01", .nullvalue = "2030-01-01"}},
         "4,5"},
        {"imports.nomfic", {{.field = "imports.nomfic", .op = "=", .value1 = "spre.csv"}}, "3,4"},
        {"imports.nomfic contains", {{.field = "IMPORTS.NOMFIC", .op = "ILIKE", .value1 = "SACEM"}}, "1,2"},
        {"imports.nomfic: no import", {{.field = "imports.nomfic", .op = "IS NULL"}}, "5"},
        {"join: a field of the joined table",
         {{.field = "nom", .op = "=", .value1 = "SACEM", .jointotable = "thirdparty", .jointofield = "idthirdparty",
           .joinfield = "idthirdparty"}},
         "1,3,4"},
        {"join and a field of the line: AND",
         {{.field = "nom", .op = "=", .value1 = "SACEM", .jointotable = "thirdparty", .jointofield = "idthirdparty",
           .joinfield = "idthirdparty"},
          {.field = "qty", .op = ">=", .value1 = "5"}},
         "1,4"},
        {"join on a field that is no key: each line once",
         {{.field = "codetype", .op = "IN", .value1 = "ISWC,ISRC", .jointotable = "codesoeuvres", .jointofield = "code",
           .joinfield = "code"}},
         "1,3"},
        {"join: the line without a joined row reads NULL",
         {{.field = "codetype", .op = "IS NULL", .jointotable = "codesoeuvres", .jointofield = "code",
           .joinfield = "code"}},
         "2,5"},
        {"imports.nomfic and the same join written out: one field, OR",
         {{.field = "imports.nomfic", .op = "=", .value1 = "spre.csv"},
          {.field = "nomfic", .op = "LIKE", .value1 = "T1", .jointotable = "imports", .jointofield = "idimport",
           .joinfield = "idimport"}},
         "1,2,3,4"},
    };
    // The conditions pile up in one database, but each is read by its own id, so the cases do not
    // affect each other.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The whole text is compared, so a line returned twice by a join would show up as "1,1,3"
        // and fail.
        EXPECT_EQ(linesOf(s, addCondition(s, c.what, c.clauses)), QString::fromUtf8(c.lines));
    }
}

// With 'tmpdd' as its last argument the function filters the session's temporary table instead of
// rights. The steps go from a permanent table alone, to both tables side by side, to the filter
// and rename sequence of an import.
TEST(DynamicConditions, TheImportFormReadsTheSessionsTemporaryTable)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QString::fromUtf8(kLines));
    // Both clauses must hold: a quantity above 5 and an import whose file is spre.csv, which is
    // import 2.
    const int id = addCondition(s, "Import", {{.field = "qty", .op = ">", .value1 = "5"},
                                              {.field = "imports.nomfic", .op = "=", .value1 = "spre.csv"}});
    // A permanent table of the same name is never read.
    s.exec(QStringLiteral("CREATE TABLE tmpdd (LIKE rights INCLUDING ALL);"
                          "INSERT INTO tmpdd (idright, idimport, qty) VALUES (300, 2, 50);"));
    // Row 300 would satisfy the condition with qty 50 and import 2, so reading the permanent table
    // would give a result here instead of an error.
    EXPECT_TRUE(s.error(call(id, "tmpdd")).contains(u"la table temporaire tmpdd n'existe pas dans cette session"));

    // Only row 200 meets both clauses: 201 has qty 5, which is not above 5, 202 belongs to import
    // 1, and 203 has no quantity. From here on the plain name tmpdd means the temporary table,
    // since PostgreSQL looks in the temporary schema first by default.
    s.exec(QStringLiteral("CREATE TEMP TABLE tmpdd (LIKE rights INCLUDING ALL);"
                          "INSERT INTO tmpdd (idright, idimport, qty, tmpzoneid) VALUES"
                          " (200, 2, 6, '1--a'), (201, 2, 5, '1--a'), (202, 1, 9, '1--b'), (203, 2, NULL, '1--b');"));
    // Getting 200 without 300 shows that the permanent table stays out even when both exist.
    EXPECT_EQ(linesOf(s, id, "tmpdd"), QStringLiteral("200"));
    EXPECT_EQ(linesOf(s, id), QString()); // rights: qty 10 and 20 come from the other import

    // As the rights import uses it.
    s.exec(QStringLiteral("CREATE TEMP TABLE tmpdd2 AS SELECT * FROM tmpdd d "
                          "JOIN dynamiccondition_byid(%1,NULL,NULL,'tmpdd') dc ON dc.id=d.idright;"
                          "DROP TABLE tmpdd; ALTER TABLE tmpdd2 RENAME TO tmpdd;")
               .arg(id));
    // The schema is named so that the permanent tmpdd cannot be read by mistake. The one matching
    // row must have kept its other columns, here tmpzoneid, through the copy and the rename.
    EXPECT_EQ(s.rows(QStringLiteral("SELECT idright, tmpzoneid FROM pg_temp.tmpdd")), QStringList{"200|1--a"});
}

// Runs the function through PgQuery with a bound id, where the type of the parameter can decide
// whether PostgreSQL finds a matching function. The other tests write the id into the SQL text and
// would not notice a failure there.
TEST(DynamicConditions, TheProgramCallsItWithBoundParameters)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QString::fromUtf8(kLines));
    const int id = addCondition(s, "Bound", {{.field = "idthirdparty", .op = "IN", .value1 = "1,2"}});
    // The condition was stored through s but is read through this connection, so it must already
    // be committed.
    auto conn = connectTo(db);
    kest::db::PgQuery q(conn.get());
    // The rights list joins it on its outer select; the id comes as an integer or as text.
    for (const QVariant &value : {QVariant(id), QVariant(QString::number(id)), QVariant(qint64(id))}) {
        // Shows which of the three parameter types failed.
        SCOPED_TRACE(value.typeName());
        // The sort is needed because the ids are compared as an ordered list.
        q.setSql(QStringLiteral("SELECT r.idright FROM rights r "
                                "JOIN dynamiccondition_byid(:iddyncondition,NULL,NULL,NULL) dc ON dc.id=r.idright "
                                "ORDER BY 1"));
        // The name is given without the colon that marks it in the SQL.
        q.bind(QStringLiteral("iddyncondition"), value);
        q.open();
        QStringList got;
        for (int row = 0; row < q.recordCount(); ++row)
            got << q.valueAt(row, 0).toString();
        // The same query object serves the next type, so its result is closed first.
        q.close();
        EXPECT_EQ(got, (QStringList{"1", "2", "4"}));
    }
}

// Stores a valid clause followed by a bad one for each case and checks two parts of the error: the
// prefix that names the condition and the clause, and the reason. A bad clause must stop the whole
// condition; skipping it would select lines by the good clause alone.
TEST(DynamicConditions, AClauseThatCannotBeReadIsNamedInTheError)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QString::fromUtf8(kLines));
    // The message is a fragment, not the full text, which is why some end inside an open
    // parenthesis after the type name. A list error quotes the item at fault: "1,x" reports x,
    // while "1;2" is one item because only commas separate. A list of blanks and commas counts as
    // no list at all.
    const struct
    {
        Clause clause;
        const char *message;
    } cases[] = {
        {{.field = "titrelong", .op = "=", .value1 = "x"}, "le champ « titrelong » n'existe pas dans la table rights"},
        {{.field = nullptr, .op = "=", .value1 = "x"}, "aucun champ"},
        {{.field = " ", .op = "=", .value1 = "x"}, "aucun champ"},
        {{.field = "qty", .op = "==", .value1 = "1"}, "opérateur « == » inconnu"},
        {{.field = "qty", .op = "CONTAINS", .value1 = "1"}, "opérateur « CONTAINS » inconnu"},
        {{.field = "qty", .op = nullptr, .value1 = "1"}, "opérateur « <NULL> » inconnu"},
        {{.field = "qty", .op = "=", .value1 = "1.5"}, "valeur « 1.5 » invalide pour le champ « qty » (integer"},
        {{.field = "qty", .op = "=", .value1 = ""}, "valeur «  » invalide pour le champ « qty »"},
        {{.field = "qty", .op = "=", .value1 = "99999999999"}, "valeur « 99999999999 » invalide"},
        {{.field = "amountpaid", .op = ">", .value1 = "12,5"}, "valeur « 12,5 » invalide pour le champ « amountpaid » (double precision"},
        {{.field = "date_paid", .op = "=", .value1 = "15/01/2024"}, "valeur « 15/01/2024 » invalide pour le champ « date_paid » (date"},
        {{.field = "date_paid", .op = "=", .value1 = "2024-02-30"}, "valeur « 2024-02-30 » invalide"},
        {{.field = "created", .op = "=", .value1 = "yesterday"}, "valeur « yesterday » invalide"},
        {{.field = "isblackbox", .op = "=", .value1 = "oui"}, "valeur « oui » invalide pour le champ « isblackbox » (boolean"},
        {{.field = "qty", .op = "="}, "l'opérateur = demande une valeur (value1)"},
        {{.field = "notes", .op = "LIKE"}, "l'opérateur LIKE demande une valeur (value1)"},
        {{.field = "qty", .op = "BETWEEN", .value1 = "1"}, "l'opérateur BETWEEN demande une seconde valeur (value2)"},
        {{.field = "qty", .op = "NOT BETWEEN", .value1 = "1", .value2 = "x"}, "valeur « x » invalide"},
        {{.field = "qty", .op = "IN", .value1 = "1,x"}, "élément « x » de la liste invalide pour le champ « qty »"},
        {{.field = "qty", .op = "IN", .value1 = "1;2"}, "élément « 1;2 » de la liste invalide"},
        {{.field = "qty", .op = "NOT IN", .value1 = " , "}, "l'opérateur NOT IN demande une liste de valeurs"},
        {{.field = "qty", .op = "IN"}, "l'opérateur IN demande une liste de valeurs"},
        {{.field = "title", .op = "IN", .value1 = "'Alpha, Beta"}, "liste « 'Alpha, Beta » mal formée"},
        {{.field = "title", .op = "IN", .value1 = "'Alpha' Beta"}, "liste « 'Alpha' Beta » mal formée"},
        {{.field = "qty", .op = "=", .value1 = "1", .nullvalue = "none"}, "valeur de remplacement « none » invalide"},
        {{.field = "notes", .op = "~", .value1 = "(radio"}, "expression régulière « (radio » invalide"},
        {{.field = "nom", .op = "=", .value1 = "x", .jointotable = "thirdparty"}, "jointure incomplète"},
        {{.field = "nom", .op = "=", .value1 = "x", .jointofield = "idthirdparty", .joinfield = "idthirdparty"},
         "jointure incomplète"},
        {{.field = "nom", .op = "=", .value1 = "x", .jointotable = "nosuch", .jointofield = "id", .joinfield = "idthirdparty"},
         "la table jointe « nosuch » n'existe pas"},
        {{.field = "nom", .op = "=", .value1 = "x", .jointotable = "thirdparty", .jointofield = "idthirdparty",
          .joinfield = "nosuch"},
         "le champ de jointure « nosuch » n'existe pas dans la table rights"},
        {{.field = "nom", .op = "=", .value1 = "x", .jointotable = "thirdparty", .jointofield = "nosuch",
          .joinfield = "idthirdparty"},
         "le champ « nosuch » n'existe pas dans la table thirdparty"},
        {{.field = "nosuch", .op = "=", .value1 = "x", .jointotable = "thirdparty", .jointofield = "idthirdparty",
          .joinfield = "idthirdparty"},
         "le champ « nosuch » n'existe pas dans la table thirdparty"},
        {{.field = "nom", .op = "=", .value1 = "x", .jointotable = "thirdparty", .jointofield = "nom",
          .joinfield = "idthirdparty"},
         "ne se comparent pas"},
        {{.field = "imports.nomfic", .op = "=", .value1 = "x", .jointotable = "imports", .jointofield = "idimport",
          .joinfield = "idimport"},
         "le champ « imports.nomfic » n'existe pas dans la table imports"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // A good clause before the bad one: the error names the bad one.
        const int id = addCondition(s, "Bad", {{.field = "qty", .op = "=", .value1 = "1"}, c.clause});
        // The bad clause was inserted last, so it has the highest id of this condition.
        const QString clause = s.scalar(
            QStringLiteral("SELECT max(iddyncondfield) FROM dyncondfields WHERE iddyncondition=%1").arg(id));
        const QString error = s.error(call(id));
        // Ties the error to the second clause. With condition 7 and clause 12 the text must
        // contain "Condition dynamique 7 « Bad », clause 12 : ".
        EXPECT_TRUE(error.contains(QStringLiteral("Condition dynamique %1 « Bad », clause %2 : ").arg(id).arg(clause)))
            << error.toStdString();
        // The fragments contain accents and French quotation marks, so they are decoded as UTF-8
        // before the search.
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << error.toStdString();
    }
}

// Covers refusals that concern the condition or the table argument as a whole, before any clause
// is at fault, and ends with an older form of condition that must still work.
TEST(DynamicConditions, AConditionOrTableThatCannotBeUsedIsRefused)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QString::fromUtf8(kLines));
    // An unknown id must be an error. An empty result would look like a condition that no line
    // satisfies.
    EXPECT_TRUE(s.error(call(999)).contains(u"La condition dynamique 999 n'existe pas"));
    EXPECT_TRUE(s.error(QStringLiteral("SELECT * FROM dynamiccondition_byid(NULL,NULL,NULL,NULL)"))
                    .contains(u"La condition dynamique NULL n'existe pas"));

    // This condition is valid, so the refusals below can only come from the table argument.
    const int id = addCondition(s, "Good", {{.field = "qty", .op = "=", .value1 = "10"}});
    // NULL means rights and 'tmpdd' the temporary table; other texts are refused. That includes
    // "rights" itself, the upper case form, the name with its schema, and the empty text, which is
    // not the same as NULL.
    for (const char *table : {"rights", "oeu", "TMPDD", "", "pg_temp.tmpdd"}) {
        SCOPED_TRACE(table);
        EXPECT_TRUE(s.error(call(id, table))
                        .contains(QStringLiteral("Condition dynamique %1 « Good » : table « %2 » refusée")
                                      .arg(id)
                                      .arg(QString::fromUtf8(table))));
    }
    // Only conditions on rights lines, keyed by idright.
    const int other = addCondition(s, "Works", {}, "oeu", "idoeu");
    // The condition has no clause that could fail, so the error must come from its table and key,
    // oeu and idoeu.
    EXPECT_TRUE(s.error(call(other)).contains(
        QStringLiteral("Condition dynamique %1 « Works » : ce n'est pas une condition sur les lignes de droits").arg(other)));
    // Rows written before the data module set these columns.
    const int old = addCondition(s, "Old", {{.field = "qty", .op = "=", .value1 = "10"}}, nullptr, nullptr);
    EXPECT_EQ(linesOf(s, old), QStringLiteral("1"));
}

// Puts each text in every place that a condition or a call can carry one. As a name, an operator
// or a number it must be refused with the function's own message; as a value of a text field it
// must be compared as plain text. The row counts at the end show that none of it ran as SQL.
TEST(DynamicConditions, HostileTextsInTheClausesChangeNothing)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QString::fromUtf8(kLines));
    // Two of the texts try to drop this table, so its survival is checked at the end.
    s.exec(QStringLiteral("CREATE TABLE canary (x int); INSERT INTO canary VALUES (1);"));
    // Each text tries to leave a different context: a quoted literal, a parenthesis, a quoted
    // identifier, a dollar-quoted string, or a literal that ends in a backslash and a quote.
    const char *const hostile[] = {
        "x'; DELETE FROM rights; --",
        "1); DELETE FROM rights; --",
        "1 OR true",
        "qty IS NOT NULL OR true",
        "t.idright) OR (true",
        "\"; DROP TABLE canary; --",
        "$$; DROP TABLE canary; $$",
        "back\\slash\\' OR 'x'='x",
        "' OR '1'='1",
        "notes\" = notes OR \"notes",
    };
    // Each hostile text is also the notes of a line of its own: where it is a value,
    // it must find that line and nothing else.
    int line = 100;
    for (const char *h : hostile)
        s.exec(QStringLiteral("INSERT INTO rights (idright, notes) VALUES (%1, %2)").arg(line++).arg(lit(h)));
    // Taken after the inserts: the five usual lines plus ten, so 15.
    const QString lineCount = s.scalar(QStringLiteral("SELECT count(*) FROM rights"));

    // Starts again at 100 so that own is the id of the line holding the current text.
    line = 100;
    for (const char *h : hostile) {
        SCOPED_TRACE(h);
        const QString own = QString::number(line++);
        // Looks for a given part of the message rather than for just an error. Had the text
        // reached the SQL unquoted, PostgreSQL might also have failed, but with a syntax error of
        // its own.
        const auto refused = [&](std::vector<Clause> clauses, const char *message) {
            const QString error = s.error(call(addCondition(s, h, clauses)));
            EXPECT_TRUE(error.contains(QString::fromUtf8(message))) << error.toStdString();
        };
        // Names: refused.
        refused({{.field = h, .op = "=", .value1 = "1"}}, "n'existe pas dans la table rights");
        // The operator cannot be passed as a quoted value, so it has to match a known one.
        refused({{.field = "qty", .op = h, .value1 = "1"}}, "inconnu");
        refused({{.field = "nom", .op = "=", .value1 = "x", .jointotable = h, .jointofield = "idthirdparty",
                  .joinfield = "idthirdparty"}},
                "n'existe pas");
        // The join table is valid here, so the check gets as far as the field in it; the next two
        // calls move the text to the other two names in the same way.
        refused({{.field = "nom", .op = "=", .value1 = "x", .jointotable = "thirdparty", .jointofield = h,
                  .joinfield = "idthirdparty"}},
                "n'existe pas");
        refused({{.field = "nom", .op = "=", .value1 = "x", .jointotable = "thirdparty", .jointofield = "idthirdparty",
                  .joinfield = h}},
                "n'existe pas");
        refused({{.field = h, .op = "=", .value1 = "x", .jointotable = "thirdparty", .jointofield = "idthirdparty",
                  .joinfield = "idthirdparty"}},
                "n'existe pas");
        // Values of a number field: refused.
        refused({{.field = "qty", .op = "=", .value1 = h}}, "invalide");
        // The first bound is a valid number, so the error has to come from the second.
        refused({{.field = "qty", .op = "BETWEEN", .value1 = "1", .value2 = h}}, "invalide");
        // "1 OR true" has no comma and is one item that is not a number, whereas a text with stray
        // quotes can fail as a badly formed list. Both messages contain this word.
        refused({{.field = "qty", .op = "NOT IN", .value1 = h}}, "liste"); // an item refused, or the list
        // The value 1 is valid, so it is the replacement value that must be refused.
        refused({{.field = "qty", .op = "=", .value1 = "1", .nullvalue = h}}, "invalide");
        // Values of a text field: the text itself.
        const auto finds = [&](std::vector<Clause> clauses, const QString &lines) {
            // Here the condition must run without error and return exactly these ids.
            EXPECT_EQ(linesOf(s, addCondition(s, h, clauses)), lines);
        };
        finds({{.field = "notes", .op = "=", .value1 = h}}, own);
        // With both bounds equal, the range holds just the text itself.
        finds({{.field = "notes", .op = "BETWEEN", .value1 = h, .value2 = h}}, own);
        // None of the texts is part of another, so a search for content also finds a single line.
        // The backslashes in one of them must count as plain characters, not as LIKE escapes.
        finds({{.field = "notes", .op = "LIKE", .value1 = h}}, own);
        finds({{.field = "notes", .op = "ILIKE", .value1 = h}}, own);
        // Quoted once for the list syntax, so that commas and quotes stay inside one item; lit()
        // then doubles the quotes again for the SQL literal. O'Brien would become 'O''Brien' and
        // then '''O''''Brien'''. The array is a named variable because the clause keeps a pointer
        // into it.
        const QByteArray quoted = "'" + QByteArray(h).replace("'", "''") + "'";
        finds({{.field = "notes", .op = "IN", .value1 = quoted.constData()}}, own);
        finds({{.field = "notes", .op = "=", .value1 = h, .nullvalue = h}}, QStringLiteral("3,") + own);
        finds({{.field = "notes", .op = "IS NULL", .value1 = h, .value2 = h}}, QStringLiteral("3"));
        // The condition's own columns and the table argument.
        const QString error = s.error(call(addCondition(s, "Table", {}, h, "idright")));
        // The stored table name is compared with what is allowed and refused before it can become
        // part of a query.
        EXPECT_TRUE(error.contains(u"ce n'est pas une condition sur les lignes de droits")) << error.toStdString();
        EXPECT_TRUE(s.error(call(addCondition(s, "Key", {}, "rights", h))).contains(u"ce n'est pas une condition"));
        // The condition is valid and has no clause, so the refusal is about the table argument.
        EXPECT_TRUE(s.error(call(addCondition(s, "Arg", {}), h)).contains(u"refusée"));
    }
    // A DELETE that had run would have lowered this count.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM rights")), lineCount);
    // If the table had been dropped this query would fail, and if its row had been removed it
    // would give 0.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM canary")), QStringLiteral("1"));
}
