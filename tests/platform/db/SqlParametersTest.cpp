// How ":name" parameters and "&name" macros are found in SQL text: only in code, never in
// literals, quoted identifiers, comments or dollar quotes, and one number per name.

#include "platform/db/PgQuery.h"
#include "platform/db/PgScript.h"

#include <gtest/gtest.h>

using namespace kest::db;

namespace {

// One row of the table. sql goes into a PgQuery, prepared is the exact text expected back, and
// params lists the names in the order of their $n numbers, without the colon and folded to lower
// case.
struct Case {
    const char *name;
    const char *sql;
    const char *prepared;
    QStringList params;
};

} // namespace

TEST(SqlParameters, FoundOnlyInCodeAndNumberedOncePerName)
{
    // Tracing "repeated name": :a takes 1, :B takes 2 and is kept as "b", then :A and :b find
    // their names again and reuse 1 and 2. In the positional row the text already uses $1, so :yes
    // must get $2, or both places would share one value.
    const Case cases[] = {
        {"plain", "SELECT * FROM oeu WHERE idoeu = :idoeu", "SELECT * FROM oeu WHERE idoeu = $1",
         {"idoeu"}},
        {"repeated name, any case", "SELECT :a, :B, :A, :b", "SELECT $1, $2, $1, $2", {"a", "b"}},
        {"cast is no parameter", "SELECT :v::int, x::text", "SELECT $1::int, x::text", {"v"}},
        {"cast right after a name", "SELECT :ids::INT[]", "SELECT $1::INT[]", {"ids"}},
        {"quoted literal", "SELECT ':no', :yes", "SELECT ':no', $1", {"yes"}},
        {"doubled quote inside literal", "SELECT 'it''s :no', :yes", "SELECT 'it''s :no', $1",
         {"yes"}},
        {"E string with escaped quote", "SELECT E'\\' :no', :yes", "SELECT E'\\' :no', $1",
         {"yes"}},
        {"backslash in a standard string ends nothing", "SELECT 'a\\', :yes",
         "SELECT 'a\\', $1", {"yes"}},
        {"quoted identifier", "SELECT \"col:no\" FROM t WHERE x = :yes",
         "SELECT \"col:no\" FROM t WHERE x = $1", {"yes"}},
        {"line comment", "SELECT 1 -- :no\n, :yes", "SELECT 1 -- :no\n, $1", {"yes"}},
        {"nested block comment", "SELECT /* a /* :no */ :no */ :yes",
         "SELECT /* a /* :no */ :no */ $1", {"yes"}},
        {"dollar quote", "SELECT $$ :no ' $$, :yes", "SELECT $$ :no ' $$, $1", {"yes"}},
        {"tagged dollar quote holding $$", "SELECT $f$ $$ :no $$ $f$, :yes",
         "SELECT $f$ $$ :no $$ $f$, $1", {"yes"}},
        {"positional $1 is no dollar quote", "SELECT $1, :yes", "SELECT $1, $2", {"yes"}},
        {"assignment and times", "SELECT 10:00, a := :yes", "SELECT 10:00, a := $1", {"yes"}},
        {"identifier with $ then quote", "SELECT a$b$, :yes", "SELECT a$b$, $1", {"yes"}},
        {"unclosed literal swallows the rest", "SELECT ':no", "SELECT ':no", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PgQuery q;
        q.setSql(QString::fromUtf8(c.sql));
        EXPECT_EQ(q.preparedSql(), QString::fromUtf8(c.prepared));
        EXPECT_EQ(q.paramNames(), c.params);
    }
}

TEST(SqlParameters, MacrosReplacedInCodeOnlyAndBeforeParameters)
{
    PgQuery q;
    // The literal keeps '&where', and the & of "a & b" is no macro because no name follows it
    // directly. The macro is found although it is set in another case. Its value brings in :id,
    // which still becomes $1, so macros must be expanded before parameters are numbered.
    q.setSql(QStringLiteral("SELECT '&where' FROM t &where AND a & b"));
    q.setMacro(QStringLiteral("WHERE"), QStringLiteral("WHERE id = :id"));
    EXPECT_EQ(q.preparedSql(), QStringLiteral("SELECT '&where' FROM t WHERE id = $1 AND a & b"));
    EXPECT_EQ(q.paramNames(), QStringList{QStringLiteral("id")});
}

TEST(SqlParameters, BindingAnUnknownNameIsAnErrorNamingIt)
{
    PgQuery q;
    // The first name stands only inside a literal, so the query has idad as its one parameter.
    q.setSql(QStringLiteral("SELECT ':idoeu', :idad"));
    try {
        q.bind(QStringLiteral("idoeu"), 1);
        FAIL() << "no error";
    } catch (const DbError &e) {
        EXPECT_EQ(e.kind(), DbErrorKind::Layer);
        EXPECT_EQ(e.code(), DbErrorCode::UnknownParameter);
        EXPECT_TRUE(e.message().contains(u"idoeu")) << e.what();
    }
    // A leading colon and another case are accepted when binding.
    EXPECT_NO_THROW(q.bind(QStringLiteral(":IDAD"), 1));
    // The name was just bound without error, so this throw comes from the value: a string list is
    // refused.
    EXPECT_THROW(q.bind(QStringLiteral("idad"), QVariant::fromValue(QStringList{})), DbError);
}

// Every prefix of a text full of traps must lex without hanging or reading past its end.
TEST(SqlParameters, EveryTruncationOfTrickyTextLexesCleanly)
{
    const QString sql = QStringLiteral(
        "SELECT E'a\\'b', 'c''d', \"e\"\"f\", $t$ ; $t$, $$;$$ /* x /* y */ z */ -- ;\n"
        ":p::int; CREATE FUNCTION f() RETURNS int BEGIN ATOMIC SELECT CASE WHEN true THEN 1 END; "
        "END; SELECT &m;");
    // The bounds take in the empty text and the whole text.
    for (qsizetype n = 0; n <= sql.size(); ++n) {
        PgQuery q;
        q.setSql(sql.left(n));
        // The macro's value is itself a parameter, so a prefix that reaches &m also runs the
        // numbering over expanded text.
        q.setMacro(QStringLiteral("m"), QStringLiteral(":q"));
        (void)q.preparedSql();
        (void)PgScript::split(sql.left(n));
    }
    // The semicolons in the dollar quotes, in the line comment and inside BEGIN ATOMIC split
    // nothing, and the END of CASE must not close the function body. The empty rest after the last
    // semicolon is no statement.
    EXPECT_EQ(PgScript::split(sql).size(), 3u);
}
