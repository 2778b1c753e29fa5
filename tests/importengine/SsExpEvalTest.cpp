// The expression evaluator: its grammar (a sign only at the start of an
// expression, "^" with "*" and "/", all left-associative), numbers, the
// built-in functions, named values and the two events, every message, and
// the named-value collection.

#include "importengine/SsExpEval.h"

#include "core/DelphiFormat.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kest;

namespace {

/// The value, or "error: <message>".
QString eval(const QString &expression, TssExpressionEvaluator *with = nullptr)
{
    // Without a second argument the call builds a fresh evaluator, so no named value or handler
    // carries over between cases. An evaluator passed in keeps the expression set here.
    TssExpressionEvaluator own;
    TssExpressionEvaluator &e = with ? *with : own;
    e.setExpression(expression);
    try {
        // Fifteen significant digits round away the last bits of a double, so results can be
        // compared as short text: a half turn prints as 3.14159265358979.
        return QString::number(e.Value(), 'g', 15);
    } catch (const EssExpressionError &err) {
        // Just this exception type becomes text. Another type is not caught here and fails the
        // test.
        return QStringLiteral("error: ") + err.message();
    }
}

} // namespace

TEST(SsExpEval, GrammarNumbersAndMessages)
{
    struct Case {
        const char *expression;
        const char *expected;
    };
    // "incomplete expression" is the answer when a whole expression was read but text is left
    // over: "1e3" stops after 1, "3 4" after 3. Left-to-right binding makes 2*3^2 into (2*3)^2 =
    // 36 and 2^3^2 into (2^3)^2 = 64. Round takes halves to the even neighbour, so 2.5 gives 2 and
    // 3.5 gives 4. 3000000000 lies above 2147483647, the largest signed 32-bit integer, and Ceil
    // must refuse it rather than wrap.
    const Case cases[] = {
        {"1+2*3", "7"},
        {"(1+2)*3", "9"},
        {"2*3^2", "36"},           // "^" binds as "*" does, left to right
        {"2^3^2", "64"},
        {"-2^2", "-4"},            // the sign applies to the whole first term
        {"+5", "5"},
        {"-3+10", "7"},
        {"7/2", "3.5"},
        {"10-4-3", "3"},
        {"2*-3", "error: Value expected"},  // no sign inside a term
        {"--5", "error: Value expected"},
        {"(-2)*3", "-6"},          // but after "(" a sign starts an expression again
        {"1.5", "1.5"},
        {"1.", "1"},
        {"0.125*8", "1"},
        {".5", "error: Value expected"},
        {"1e3", "error: incomplete expression"},
        {" 1", "error: Value expected"},   // nothing is skipped before the first character
        {"1 + 2 ", "3"},
        {"1\t*\t2", "2"},
        {"1\n+2", "error: incomplete expression"},
        {"3 4", "error: incomplete expression"},
        {"", "error: Value expected"},
        {"(1+2", "error: ')' expected"},
        {"1+2)", "error: incomplete expression"},
        {"1/0", "error: Floating point division by zero"},
        {"0/0", "error: Invalid floating point operation"},
        {"Sqrt(0-1)", "error: Invalid floating point operation"},
        {"Ln(0)", "error: Floating point division by zero"},
        {"10^400", "error: Floating point overflow"},
        {"x+1", "error: Undefined identifier \"x\""},
        {"x_1", "error: Undefined identifier \"x\""},
        {"Max(3, 7)", "7"},
        {"min(3,7)", "3"},
        {"Power(2, 10)", "1024"},
        {"Max(3)", "error: ',' expected"},
        {"Max(-3, -7)", "-3"},
        {"Sin 1", "error: '(' expected"},
        {"Round(2.5)", "2"},
        {"Round(3.5)", "4"},
        {"Trunc(0-2.7)", "-2"},
        {"Floor(0-2.7)", "-3"},
        {"Ceil(2.1)", "3"},
        {"Ceil(3000000000)", "error: Invalid floating point operation"},
        {"Frac(0-2.75)", "-0.75"},
        {"Abs(0-4)", "4"},
        {"Sqr(3)", "9"},
        {"Sqrt(16)", "4"},
        {"SinD(90)", "1"},
        {"CosD(0)", "1"},
        {"Log10(1000)", "3"},
        {"Log2(8)", "3"},
        {"Exp(0)", "1"},
        {"DegToRad(180)/Power(2,0)", "3.14159265358979"},
        {"RadToGrad(GradToRad(50))", "50"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(eval(QString::fromUtf8(c.expression)), QString::fromUtf8(c.expected));
    }
}

TEST(SsExpEval, FortyBuiltInsAnswerTheirValues)
{
    struct Case {
        const char *expression;
        double expected;
    };
    const double pi = 3.14159265358979323846;
    const Case cases[] = {
        {"ArcCos(1)", 0},
        {"ArcCosD(0)", 90},
        {"ArcCosH(1)", 0},
        {"ArcSin(1)", pi / 2},
        {"ArcSinD(1)", 90},
        {"ArcSinH(0)", 0},
        {"ArcTanH(0)", 0},
        {"Cosecant(1)", 1 / std::sin(1.0)},
        {"CosH(0)", 1},
        {"Cotan(1)", 1 / std::tan(1.0)},
        {"Log10(100)", 2},
        {"Log2(1024)", 10},
        {"Ln(1)", 0},
        {"Secant(0)", 1},
        {"SinH(0)", 0},
        {"GradToRad(200)", pi},
        {"RadToGrad(1)", 200 / pi},
        {"Ceil(0-1.5)", -1},
        {"Floor(1.5)", 1},
        {"Abs(0-1.5)", 1.5},
        {"ArcTan(1)", pi / 4},
        {"ArcTanD(1)", 45},
        {"Cos(0)", 1},
        {"CosD(60)", 0.5},
        {"Exp(1)", std::exp(1.0)},
        {"Frac(1.25)", 0.25},
        {"Round(0-2.5)", -2},
        {"Sin(0)", 0},
        {"SinD(30)", 0.5},
        {"Sqr(0-2)", 4},
        {"Sqrt(2)", std::sqrt(2.0)},
        {"Tan(0)", 0},
        {"TanD(45)", 1},
        {"TanH(0)", 0},
        {"Trunc(2.9)", 2},
        {"DegToRad(90)", pi / 2},
        {"RadToDeg(ArcTan(1))", 45},
        {"Min(1,2)", 1},
        {"Max(1,2)", 2},
        {"POWER(3,2)", 9},
    };
    // Ties the table to the number in the test's name: a row added or removed must be matched
    // here.
    ASSERT_EQ(std::size(cases), 40u);
    // One evaluator serves the whole loop, so setExpression must fully replace the previous text
    // and result.
    TssExpressionEvaluator e;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        e.setExpression(QString::fromUtf8(c.expression));
        // The comparison allows 1e-12 because values such as CosD(60) pass through pi and may miss
        // 0.5 by a rounding error.
        EXPECT_NEAR(e.Value(), c.expected, 1e-12);
        // Cuts the name at the first parenthesis, so "RadToDeg(ArcTan(1))" yields "RadToDeg" and
        // the inner function is not looked at.
        const QString name = QString::fromUtf8(c.expression).section(QLatin1Char('('), 0, 0);
        EXPECT_TRUE(e.IsBuiltIn(name.toLower()));
    }
    // A longer name that begins like a built-in one must not match by its prefix.
    EXPECT_FALSE(e.IsBuiltIn(QStringLiteral("Sinus")));
}

TEST(SsExpEval, NamedValuesFollowTheirCaseRuleAndHideFunctions)
{
    TssExpressionEvaluator e;
    e.NamedValues().Add(QStringLiteral("x"), 2);
    EXPECT_EQ(eval(QStringLiteral("x+1"), &e), "3");
    EXPECT_EQ(eval(QStringLiteral("X*X"), &e), "4");
    // The switch is set on the evaluator but governs the lookup in its named values: "X" no longer
    // finds "x".
    e.setCaseSensitive(true);
    EXPECT_EQ(eval(QStringLiteral("X+1"), &e), "error: Undefined identifier \"X\"");
    e.setCaseSensitive(false);

    // A named value hides the function of the same name.
    e.NamedValues().Add(QStringLiteral("Sin"), 5);
    // "Sin" is read as the value 5, which completes the expression, and "(1)" is left over.
    EXPECT_EQ(eval(QStringLiteral("Sin(1)"), &e), "error: incomplete expression");
    EXPECT_EQ(eval(QStringLiteral("Sin"), &e), "5");
}

TEST(SsExpEval, EventsSupplyValuesAndFunctionsCachedPerEvaluation)
{
    TssExpressionEvaluator e;
    int asked = 0;
    // The flag must arrive as true: for "other" the handler touches neither argument, and the
    // evaluator then reports an undefined identifier.
    e.OnGetValue = [&](QObject *, const QString &id, double &value, bool &undefined) {
        ++asked;
        if (id == QLatin1String("rate")) {
            value = 0.5;
            undefined = false;
        }
    };
    EXPECT_EQ(eval(QStringLiteral("rate*10+rate"), &e), "5.5");
    EXPECT_EQ(asked, 1); // the second use reads the cached value
    EXPECT_EQ(eval(QStringLiteral("rate"), &e), "0.5");
    EXPECT_EQ(asked, 2); // the cache lives for one evaluation only
    EXPECT_EQ(eval(QStringLiteral("other"), &e), "error: Undefined identifier \"other\"");

    // The value argument carries the function's argument in and its result out: double(-4) enters
    // as -4, leaves as -8, and adding 1 gives -7.
    e.OnUserFunction = [&](QObject *, const QString &id, double &value, bool &undefined) {
        if (id == QLatin1String("double")) {
            value *= 2;
            undefined = false;
        }
    };
    EXPECT_EQ(eval(QStringLiteral("double(-4)+1"), &e), "-7");
    // Once a user function handler is set, an unknown name is taken for a function call, so the
    // missing parenthesis is reported instead of the undefined identifier seen for "other" above.
    EXPECT_EQ(eval(QStringLiteral("nothing"), &e), "error: '(' expected");
    EXPECT_EQ(eval(QStringLiteral("nothing(1)"), &e), "error: Undefined identifier \"nothing\"");
    // A built-in function is found before the user's.
    EXPECT_EQ(eval(QStringLiteral("abs(-2)"), &e), "2");
}

TEST(SsExpEval, DeepNestingIsRefusedNotOverflowed)
{
    const QString deep = QString(100000, QLatin1Char('(')) + QLatin1Char('1');
    // Just the prefix is compared, which leaves open the message chosen. What counts is that
    // 100000 levels end in an exception and not in an exhausted stack.
    EXPECT_TRUE(eval(deep).startsWith(QStringLiteral("error: ")));
    // The counterpart to the refusal: a nesting limit must still admit fifty balanced levels.
    EXPECT_EQ(eval(QString(50, QLatin1Char('(')) + QLatin1Char('1') + QString(50, QLatin1Char(')'))), "1");
}

TEST(SsExpEval, ChangeNotifications)
{
    TssExpressionEvaluator e;
    int changes = 0;
    e.OnChange = [&](TssExpressionEvaluator *) { ++changes; };
    e.setExpression(QStringLiteral("1"));
    e.setExpression(QStringLiteral("1"));
    e.setCaseSensitive(true);
    // Setting the same expression again is no change, so the three calls give two notifications.
    EXPECT_EQ(changes, 2);
    // Changes made between BeginLoading and Loaded are held back, and Loaded then reports them
    // once.
    e.BeginLoading();
    e.setExpression(QStringLiteral("2"));
    EXPECT_EQ(changes, 2);
    e.Loaded();
    EXPECT_EQ(changes, 3);
}

TEST(SsNamedValues, AddDeleteLookUpAndMessages)
{
    TssNamedValues v;
    int notified = 0;
    v.OnChange = [&](TssNamedValues *) { ++notified; };
    v.Add(QStringLiteral("x"), 1);
    v.Add(QStringLiteral("y"), 2);
    v.Add(QStringLiteral("X"), 3); // replaces x, now at the end
    ASSERT_EQ(v.Count(), 2);
    EXPECT_EQ(v.Values(0).Name, "y");
    EXPECT_EQ(v.Values(1).Name, "X");
    EXPECT_EQ(v.ValueByName(QStringLiteral("x")), 3);
    EXPECT_EQ(v.ValueByIndex(0), 2);
    // Replacing "x" by "X" counts as one change, not as a deletion plus an addition.
    EXPECT_EQ(notified, 3);

    EXPECT_TRUE(TssNamedValues::IsValidName(QStringLiteral("1_a")));
    EXPECT_TRUE(TssNamedValues::IsValidName(QString()));
    // EXPECT_THROW cannot look at the message, hence try and catch, with ADD_FAILURE for the case
    // that nothing is thrown.
    try {
        v.Add(QStringLiteral("a b"), 1);
        ADD_FAILURE();
    } catch (const EssBadName &e) {
        EXPECT_EQ(e.message(), "a b is not a valid value name");
    }
    try {
        v.Delete(QStringLiteral("z"));
        ADD_FAILURE();
    } catch (const EssNoSuchName &e) {
        EXPECT_EQ(e.message(), "No value with name \"z\"");
    }
    try {
        // Indexes run from 0 to Count() - 1, so with two values 2 is the first invalid one.
        v.Values(2);
        ADD_FAILURE();
    } catch (const EssNoSuchIndex &e) {
        EXPECT_EQ(e.message(), "Invalid index 2");
    }
    EXPECT_THROW(v.ValueByName(QStringLiteral("nope")), EssNoSuchName);

    // From here on names must match exactly. The stored name is "X", so "x" is not found and the
    // deletion below has to use the capital.
    v.setCaseSensitive(true);
    EXPECT_EQ(v.IndexOf(QStringLiteral("x")), -1);
    v.Delete(QStringLiteral("X"));
    EXPECT_EQ(v.Count(), 1);

    // Updates nest; one notification at the end.
    notified = 0;
    v.BeginUpdate();
    v.BeginUpdate();
    v.Add(QStringLiteral("a"), 1);
    // This closes the inner update only. The outer one is still open, so the change stays
    // unreported.
    v.EndUpdate();
    EXPECT_EQ(notified, 0);
    v.EndUpdate();
    EXPECT_EQ(notified, 1);
}

TEST(SsNamedValues, AssignAndStoredForm)
{
    TssNamedValues a;
    a.setCaseSensitive(true);
    a.Add(QStringLiteral("p"), 1.5);
    a.Add(QStringLiteral("q"), 2.5);
    TssNamedValues b;
    b.Add(QStringLiteral("old"), 9);
    int notified = 0;
    b.OnChange = [&](TssNamedValues *) { ++notified; };
    // Assign replaces the old content and takes over the case rule as well, yet sends a single
    // notification.
    b.Assign(&a);
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(b.CaseSensitive());
    ASSERT_EQ(b.Count(), 2);
    EXPECT_EQ(b.Values(1).Name, "q");
    // Assigning a collection to itself must not clear the list before copying from it.
    b.Assign(&b);
    EXPECT_EQ(b.Count(), 2);
    EXPECT_THROW(b.Assign(nullptr), kest::EConvertError);

    TssNamedValues empty;
    EXPECT_FALSE(empty.HasStoredValues());
    TssNamedValues read;
    read.Add(QStringLiteral("gone"), 1);
    // Reading the stored form replaces what was there: "gone" disappears and the count is 2, not
    // 3.
    read.ReadStoredValues(b.StoredValues());
    ASSERT_EQ(read.Count(), 2);
    EXPECT_EQ(read.ValueByName(QStringLiteral("p")), 1.5);

    TssExpressionEvaluator e;
    // The collection brings its case rule along, and the evaluator then reports it as its own.
    e.setNamedValues(a);
    EXPECT_TRUE(e.CaseSensitive());
    EXPECT_EQ(eval(QStringLiteral("p+q"), &e), "4");
}
