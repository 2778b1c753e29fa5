// The filter language of template regions: the SQL each filter gives, the
// messages it shows and the errors it counts.

#include "documents/GenDocsFilter.h"
#include "documents/GenDocsLog.h"
#include "platform/ui/Dialogs.h"

#include "../core/QtTestPrinters.h"

#include <gtest/gtest.h>

using namespace kest;
using namespace kest::documents;

namespace {

// Runs filter texts through EvaluateFilter against a small settings document held in memory, and
// compares the SQL text, the messages shown and the error count. The evaluate helper is the way in
// for each test: it sets up a fresh log and event list, writes the bound values back into the SQL
// so that a case reads as one string, and turns EFilterAborted into a marker text. The tests feed
// it a table of cases, a cloned table, and the prefixes and one-character deletions of a valid
// filter. The script of Dialogs is shared between calls, so evaluate resets it before each run.
const char *const Settings = R"(<gendocs>
  <table name="t"><query>SELECT 1</query><fields>
    <field alias="f" access="F"/><field alias="g" access="G"/>
  </fields></table>
  <table name="c" clone="t"/>
</gendocs>)";

struct Outcome {
    QString sql;        // "<aborted>" when the evaluation ended; each bound value shown as {text}
    QStringList shown;  // every message shown
    // Taken from the log, and not the number of messages: the unknown alias in "h=1" shows a
    // message and counts 0, while the stray blank in "(f=1) & (g=2)" shows one and counts 1.
    int errors = 0;
};

Outcome evaluate(const QString &filter, const char *table = "t")
{
    pugi::xml_document xml;
    xml.load_string(Settings);
    TDebugEventList events;
    TGenDocsLog log;
    // A log without an event list counts nothing, so the error counts would stay at 0. The list is
    // declared before the log and therefore outlives it.
    log.DebugEventList = &events;
    ui::Dialogs::resetScript();
    Outcome o;
    try {
        QStringList values;
        o.sql = EvaluateFilter(filter, FindSettingsTable(xml, QString::fromUtf8(table)), log, values);
        // Goes from the highest number down, so that where one parameter name begins a longer one,
        // as 1 begins 10, the longer name is replaced first and stays whole.
        for (int n = int(values.size()); n >= 1; --n)
            o.sql.replace(u':' + FilterParameterName(n),
                          values[n - 1].isNull() ? QStringLiteral("<null>") : u'{' + values[n - 1] + u'}');
        // A name numbered one past the bound values would be a parameter in the SQL that has no
        // value.
        EXPECT_FALSE(o.sql.contains(u':' + FilterParameterName(int(values.size()) + 1)));
    } catch (const EFilterAborted &) {
        // An abort leaves by exception before sql is assigned, so this marker is what tells it
        // from an empty filter, whose SQL is "".
        o.sql = QStringLiteral("<aborted>");
    }
    o.shown = ui::Dialogs::shownTexts();
    o.errors = log.nbErrors;
    // Checked after an abort as well: each counted error must also be an event in the list.
    EXPECT_EQ(events.CountErrors(), log.nbErrors);
    return o;
}

// Builds the quotation of the filter used in messages, with the offending character in bold red.
// The three parts joined give the filter text again.
QString marked(const QString &before, QChar c, const QString &after)
{
    return before + QStringLiteral("[B][COLOR=red]") + c + QStringLiteral("[/COLOR][/B]") + after;
}

} // namespace

TEST(FilterLanguage, EdgeCases)
{
    // The message comes at the 30th parenthesis: 29 stand before the marked one and 1 after it,
    // which makes 31.
    const QString thirtyOne = QString(31, u'(');
    // A refused character does not always end the scan. In "f=1=2" the second "=" is reported and
    // counted, yet it joins the operator, which becomes "==", and the digits on both sides join
    // into the value 12, giving "FERROP{12}".
    const struct {
        const char *name;
        QString filter;
        Outcome expected;
    } cases[] = {
        {"alias alone", "f", {"F IS NOT NULL ", {}, 0}},
        {"null test", "!f", {"F IS NULL ", {}, 0}},
        {"lone bang", "!", {"ERR", {"filter: invalid fieldname !"}, 0}},
        {"doubled quote kept", "f='L''amour'", {"F={L'amour}", {}, 0}},
        {"bang inside a value", "f='Bravo!'", {"F={Bravo!}", {}, 0}},
        {"connective without parentheses",
         "f=1&g=2",
         // The comparison before the "&" is never emitted; the scan reads on into "fg".
         {" AND ERR \"fg\" notfoundERROP{12}",
          {QStringLiteral("Logical operator & forbidden here\r\n") + marked("f=1", u'&', "g=2"),
           "filter/GetFieldName: champ inconnu : \"fg\"", "filter: invalid compare operator : =="},
          1}},
        {"two groups", "(f=1)&(g=2)", {"(F={1}) AND (G={2})", {}, 0}},
        {"or with null test", "(f=1)|(!g)", {"(F={1}) OR (G IS NULL )", {}, 0}},
        {"negated case-blind match", "f!~~'x'", {"F!~*{x}", {}, 0}},
        {"invalid operator", "f<=>1", {"FERROP{1}", {"filter: invalid compare operator : <=>"}, 0}},
        {"operator after the value",
         "f=1=2",
         {"FERROP{12}",
          {QStringLiteral("Operator = forbidden here\r\n") + marked("f=1", u'=', "2"),
           "filter: invalid compare operator : =="},
          1}},
        {"too many closing",
         "f=1)",
         {"<aborted>", {QStringLiteral("Too many closing parenthesis\r\n") + marked("f=1", u')', "")}, 1}},
        {"not enough closing",
         "((f=1)",
         {"<aborted>", {"Not enough closing parenthesis\r\n((f=1)"}, 1}},
        {"31 levels",
         thirtyOne,
         {"<aborted>", {QStringLiteral("MaxLevel (30) reached\r\n") + marked(QString(29, u'('), u'(', "(")}, 1}},
        {"blank in a value", "f=x y", {"F={x y}", {}, 0}},
        {"blank after a group",
         "(f=1) & (g=2)",
         {"(F={1}) AND (G={2})", {QStringLiteral("Character   invalid here\r\n") + marked("(f=1)", u' ', "& (g=2)")}, 1}},
        {"unknown alias",
         "h=1",
         {"ERR \"h\" notfound={1}", {"filter/GetFieldName: champ inconnu : \"h\""}, 0}},
        {"single quote before the operator",
         "f'",
         {"F IS NOT NULL ", {QStringLiteral("Single quote invalid here\r\n") + marked("f", u'\'', "")}, 1}},
        {"empty filter", "", {"", {}, 0}},
        // Values are bound whatever they hold: the text as written, blanks around it
        // left out; a literal gives its text, a bare NULL a null.
        {"blanks around a value", "f= 'a b' ", {"F={a b}", {}, 0}},
        {"bare null", "(f=null)|(g<>'NULL')", {"(F=<null>) OR (G<>{NULL})", {}, 0}},
        {"smuggled condition", "f=1 OR true", {"F={1 OR true}", {}, 0}},
        {"escape string and sub-query", "f=E'\\'' OR (SELECT 1)='1'",
         {"F={E'\\'' OR (SELECT 1)='1'}", {}, 0}},
        {"no value", "f=", {"F=", {}, 0}},
        {"quote in an unknown alias", "h\"x=1", {"ERR \"h\"\"x\" notfound={1}",
                                                {"filter/GetFieldName: champ inconnu : \"h\"x\""}, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = evaluate(c.filter);
        EXPECT_EQ(o.sql, c.expected.sql);
        EXPECT_EQ(o.shown, c.expected.shown);
        EXPECT_EQ(o.errors, c.expected.errors);
    }
}

TEST(FilterLanguage, CloneTakesTheFieldsOfItsSource)
{
    // Table c declares no fields of its own, so F and G can only come from t through its clone
    // attribute.
    const Outcome o = evaluate("(f=1)|(g<>'a')", "c");
    EXPECT_EQ(o.sql, "(F={1}) OR (G<>{a})");
    EXPECT_TRUE(o.shown.isEmpty());
}

TEST(FilterLanguage, EveryPrefixAndDeletionEndsCleanly)
{
    // Any filter text gives a condition or the aborted outcome, never a crash.
    const QString valid = QStringLiteral("((f='L''a(m)our!')|(!g))&(g!~~'x|y')");
    QStringList variants;
    // Runs up to size() inclusive, so the whole text is among the prefixes; at that last index the
    // deletion removes nothing, because mid() past the end is empty.
    for (qsizetype i = 0; i <= valid.size(); ++i) {
        variants << valid.left(i);
        variants << valid.left(i) + valid.mid(i + 1);
    }
    for (const QString &v : variants) {
        SCOPED_TRACE(v.toStdString());
        // Much of the check lies in this call: an exception other than EFilterAborted would fail
        // the test, and evaluate compares the two error counts for each variant.
        const Outcome o = evaluate(v);
        EXPECT_TRUE(o.sql == "<aborted>" || !o.sql.contains("<aborted>"));
    }
    EXPECT_EQ(evaluate(valid).sql, "((F={L'a(m)our!}) OR (G IS NULL )) AND (G!~*{x|y})");
}
