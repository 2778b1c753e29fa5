// The standard routines, the formatters and the date library, each against the
// result a Delphi programmer expects.

#include "ScriptTestSupport.h"

#include "platform/script/ScriptFormat.h"

using namespace kest::script;
using namespace kest::script::test;

// Runs small script programs and compares what they leave in their variables, shown as text, with
// fixed strings. Value cases go through checkExpressions, which compiles each expression afresh as
// an assignment to a Variant, so no case depends on another; an expected text starting with "run:
// " or "compile: " pins an error and the stage that raised it. Routines that answer through their
// parameters need whole programs, run by runSource and read back with Outcome::get. The
// environment decides separators, names and whether the date routines exist, so the French and
// bare tests pass their own.
TEST(ScriptLibrary, NumberAndTextConversions)
{
    // StrToInt skips blanks in front but refuses them behind, while StrToFloat takes both.
    // 3000000000 is above the 32-bit limit of 2147483647, so only StrToInt64 reads it. Round sends
    // a half to the even neighbour: 2.5 gives 2 and 3.5 gives 4. FloatToStr keeps 15 significant
    // digits and turns to an exponent at 1E15 and at 0.00001. The digit count of IntToHex is a
    // minimum: -1 fills 8 digits as a 32-bit integer and 16 as an Int64.
    checkExpressions({
        {"IntToStr(-15)", "-15"},
        {"StrToInt(' 42')", "42"},
        {"StrToInt('$1F')", "31"},
        {"StrToInt('-0x10')", "-16"},
        {"StrToInt('12a')", "run: '12a' is not a valid integer value"},
        {"StrToInt('42 ')", "run: '42 ' is not a valid integer value"},
        {"StrToInt('3000000000')", "run: '3000000000' is not a valid integer value"},
        {"StrToInt64('3000000000')", "3000000000"},
        {"StrToIntDef('x', -1)", "-1"},
        {"StrToFloat(' 3.25 ')", "3.25"},
        {"StrToFloat('1e-2')", "0.01"},
        {"StrToFloat('3,25')", "run: '3,25' is not a valid floating point value"},
        {"StrToFloatDef('', 1.5)", "1.5"},
        {"FloatToStr(1/3)", "0.333333333333333"},
        {"FloatToStr(2/3)", "0.666666666666667"},
        {"FloatToStr(1e15)", "1E15"},
        {"FloatToStr(123456789012345)", "123456789012345"},
        {"FloatToStr(0.0001)", "0.0001"},
        {"FloatToStr(0.00001)", "1E-5"},
        {"FloatToStr(-1.5e-7)", "-1.5E-7"},
        {"FloatToStr(100)", "100"},
        {"IntToHex(255, 4)", "00FF"},
        {"IntToHex(-1, 2)", "FFFFFFFF"},
        {"IntToHex(Int64(-1), 2)", "FFFFFFFFFFFFFFFF"},
        {"Round(2.5)", "2"},
        {"Round(3.5)", "4"},
        {"Round(-2.5)", "-2"},
        {"Round(2.51)", "3"},
        {"Trunc(-2.7)", "-2"},
        {"Frac(2.25)", "0.25"},
        {"Int(-2.75)", "-2"},
        {"Round(1e300)", "run: Invalid floating point operation"},
        {"Abs(-5)", "5"},
        {"Abs(-2.5)", "2.5"},
        {"Abs(Variant(-3))", "3"},
        {"Odd(3)", "True"},
        {"Chr(65)", "A"},
        {"Ord('A')", "65"},
        {"Succ('a')", "b"},
        {"Pred(10)", "9"},
    });
}

TEST(ScriptLibrary, StringRoutines)
{
    // Positions count from 1. Copy treats a start of 0 as 1 and cuts a count that runs past the
    // end, so Copy('abc', 3, 10) is "c". UpperCase and LowerCase change ASCII letters only; the
    // Ansi forms change accented ones too. An empty search text is never found: Pos gives 0 and
    // StringReplace hands the text back unchanged.
    checkExpressions({
        {"Copy('abcdef', 2, 3)", "bcd"},
        {"Copy('abc', 0, 2)", "ab"},
        {"Copy('abc', 3, 10)", "c"},
        {"Copy('abc', 5, 1)", ""},
        {"Copy('abc', 2, -1)", ""},
        {"Pos('cd', 'abcdcd')", "3"},
        {"Pos('', 'abc')", "0"},
        {"Pos('x', 'abc')", "0"},
        {"Length('héllo')", "5"},
        {"Length('')", "0"},
        {"Trim(#9' a b '#13#10)", "a b"},
        {"TrimLeft('  x ')", "x "},
        {"TrimRight('  x ')", "  x"},
        {"UpperCase('abcé')", "ABCé"},
        {"LowerCase('ÀB')", "Àb"},
        {"AnsiUpperCase('abcé')", "ABCÉ"},
        {"AnsiLowerCase('ÀB')", "àb"},
        {"StringOfChar('*', 3)", "***"},
        {"StringOfChar('*', -1)", ""},
        {"QuotedStr('it''s')", "'it''s'"},
        {"StringReplace('a-b-c', '-', '+', [rfReplaceAll])", "a+b+c"},
        {"StringReplace('a-b-c', '-', '+', [])", "a+b-c"},
        {"StringReplace('aXbx', 'x', '_', [rfReplaceAll, rfIgnoreCase])", "a_b_"},
        {"StringReplace('abc', '', '_', [rfReplaceAll])", "abc"},
    });
    // These routines change their argument in place. Unlike Copy, Delete ignores a start of 0: b
    // stays 'abc', then loses its third character to give "ab"; a start moved to 1 would have
    // ended in "bc". Insert at 99 appends.
    const Outcome o = runSource(QStringLiteral(
        "var a, b, c, d: String;\n"
        "begin\n"
        "  a := 'abcdef'; Delete(a, 2, 2);\n"
        "  b := 'abc'; Delete(b, 0, 1); Delete(b, 3, 5);\n"
        "  c := 'ad'; Insert('bc', c, 2); Insert('!', c, 99);\n"
        "  d := 'abc'; SetLength(d, 2); SetLength(d, 4);\n"
        "end."));
    // The variables mean something only after a complete run, so a failure stops the test here and
    // shows its message.
    ASSERT_TRUE(o.run) << o.run.text().toStdString();
    EXPECT_EQ(o.get("a"), "adef");
    EXPECT_EQ(o.get("b"), "ab");
    EXPECT_EQ(o.get("c"), "abcd!");
    // SetLength to 2 drops the 'c', and growing to 4 pads with null characters. The explicit
    // length is needed because fromUtf16 would otherwise stop at the first null.
    EXPECT_EQ(o.get("d"), QString::fromUtf16(u"ab\0\0", 4));
}

TEST(ScriptLibrary, FormatDirectives)
{
    // An index such as %1:s also moves the place where the next plain directive reads: '%1:s %0:s
    // %s' takes b, then a, then goes on to b. For %d the precision is a minimum of digits without
    // the sign, so -7 becomes "-007"; for %e it counts all significant digits, so three give
    // "1.23". Argument kinds are not converted: an integer is refused by %s, and by %f even inside
    // a Variant.
    checkExpressions({
        {"Format('%d-%s', [5, 'x'])", "5-x"},
        {"Format('%5.2f|%-4d|', [3.14159, 7])", " 3.14|7   |"},
        {"Format('%x %.4X', [255, 10])", "FF 000A"},
        {"Format('%.3d', [-7])", "-007"},
        {"Format('%u', [-1])", "4294967295"},
        {"Format('%n', [1234567.891])", "1,234,567.89"},
        {"Format('%.0n', [999.5])", "1,000"},
        {"Format('%e', [1234.5])", "1.23450000000000E+003"},
        {"Format('%.3e', [-0.00012345])", "-1.23E-004"},
        {"Format('%g', [0.5])", "0.5"},
        {"Format('%m', [-3.5])", "($3.50)"},
        {"Format('%1:s %0:s %s', ['a', 'b'])", "b a b"},
        {"Format('%*d', [4, 7])", "   7"},
        {"Format('%.2s', ['abc'])", "ab"},
        {"Format('100%%', [])", "100%"},
        {"Format('%f', [Variant(2)])", "run: Format '%f' invalid or incompatible with argument"},
        {"Format('%s', [1])", "run: Format '%s' invalid or incompatible with argument"},
        {"Format('%d %d', [1])", "run: No argument for format '%d %d'"},
        {"Format('%s', [Variant('v')])", "v"},
        {"Format('%s', ['c'])", "c"},
    });
}

TEST(ScriptLibrary, FormatFloatPatterns)
{
    // Rounding works on the exact binary value, with ties going away from zero: 0.125 is a true
    // tie and gives 0.13, but 2.675 is stored slightly below itself and gives 2.67. The section is
    // chosen after rounding, so 0.04 under '0.0' counts as zero and prints "nul". Literal spaces
    // between digit places vanish when no digit stands before them, and a percent sign is plain
    // text that does not multiply by 100.
    checkExpressions({
        {"FormatFloat('0.00', 2.675)", "2.67"},
        {"FormatFloat('0.00', 0.125)", "0.13"},
        {"FormatFloat('0.00', -0.125)", "-0.13"},
        {"FormatFloat('#,##0.00', 1234567.5)", "1,234,567.50"},
        {"FormatFloat('0.###', 1.5)", "1.5"},
        {"FormatFloat('0.###', 2)", "2"},
        {"FormatFloat('000', 7)", "007"},
        {"FormatFloat('#.##', 0.5)", ".5"},
        {"FormatFloat('0', 1234.5)", "1235"},
        {"FormatFloat('0', 1235.5)", "1236"},
        {"FormatFloat('0.00;(0.00)', -3.5)", "(3.50)"},
        {"FormatFloat('0;-0;zero', 0)", "zero"},
        {"FormatFloat('0.0;-0.0;nul', 0.04)", "nul"},
        {"FormatFloat('0.00E+00', 1234.5)", "1.23E+03"},
        {"FormatFloat('0.0E-0', 0.00025)", "2.5E-4"},
        {"FormatFloat('# ### ##0.00', 1234567.891)", "1 234 567.89"},
        {"FormatFloat('# ### ##0.00', 12.5)", "12.50"},
        {"FormatFloat('##0.00 %', 45.678)", "45.68 %"},
        {"FormatFloat('\"Total: \"0', 5)", "Total: 5"},
        {"FormatFloat('', 1.25)", "1.25"},
    });
}

TEST(ScriptLibrary, FrenchSettingsChangeSeparatorsAndNames)
{
    // The settings act inside the script, while Outcome::get shows the result in English. That is
    // why StrToFloat reads '3,25' but the doubled number appears as "6.5", whereas FloatToStr has
    // already made the text "3,5". The point and comma in a FormatFloat pattern are only markers;
    // the settings supply the printed characters, here a comma and a no-break space.
    Environment env = testEnvironment();
    env.setFormatSettings(FormatSettings::french());
    checkExpressions({
        {"FloatToStr(3.5)", "3,5"},
        {"StrToFloat('3,25') * 2", "6.5"},
        {"FormatFloat('#,##0.00', 1234.5)", "1\u00a0234,50"},
        {"Format('%.2f', [1.5])", "1,50"},
        {"FormatDateTime('dddd d mmmm yyyy', EncodeDate(2024, 8, 15))", "jeudi 15 août 2024"},
        {"DateToStr(EncodeDate(2024, 8, 15))", "15/08/2024"},
        {"Format('%m', [-1234.5])", "-1\u00a0234,50 €"},
    }, env);
}

TEST(ScriptLibrary, DateLibrary)
{
    // A date is a count of days from 30/12/1899 with the time as its fraction, hence 36526 for 1
    // January 2000. In a pattern, mm means minutes after an hour and the month elsewhere; am/pm
    // turns 13 into 1. DayOfWeek starts at 1 for Sunday. The last two cases depend on the clock,
    // so the script does the comparing itself.
    checkExpressions({
        {"DateToStr(EncodeDate(2024, 3, 9))", "09/03/2024"},
        {"EncodeDate(1899, 12, 30)", "30/12/1899"},
        {"Trunc(EncodeDate(2000, 1, 1))", "36526"},
        {"EncodeDate(2024, 3, 9) - EncodeDate(2024, 2, 28)", "10"},
        {"EncodeDate(2024, 2, 30)", "run: Invalid argument to date encode"},
        {"EncodeTime(24, 0, 0, 0)", "run: Invalid argument to time encode"},
        {"FormatDateTime('yyyymmdd-hhnnss', EncodeDate(2024, 3, 9) + EncodeTime(13, 5, 7, 0))", "20240309-130507"},
        {"FormatDateTime('dddd d mmmm yy', EncodeDate(2024, 3, 9))", "Saturday 9 March 24"},
        {"FormatDateTime('ddd dd mmm', EncodeDate(2024, 3, 9))", "Sat 09 Mar"},
        {"FormatDateTime('hh:mm', EncodeTime(9, 5, 0, 0))", "09:05"},
        {"FormatDateTime('h:nn am/pm', EncodeTime(13, 5, 0, 0))", "1:05 pm"},
        {"FormatDateTime('nn:ss.zzz', EncodeTime(0, 1, 2, 34))", "01:02.034"},
        {"FormatDateTime('mm-yyyy', EncodeDate(2024, 12, 1))", "12-2024"},
        {"FormatDateTime('\"le\" d/m', EncodeDate(2024, 1, 5))", "le 5/1"},
        {"FormatDateTime('c', EncodeDate(2024, 1, 5) + EncodeTime(8, 0, 0, 0))", "05/01/2024 08:00:00"},
        {"FormatDateTime('', EncodeDate(2024, 1, 5))", "05/01/2024"},
        {"DayOfWeek(EncodeDate(2024, 3, 9))", "7"},
        {"DayOfWeek(EncodeDate(2024, 3, 10))", "1"},
        {"StrToDate('9/3/2024')", "09/03/2024"},
        {"StrToDate(' 09/03/24 ')", "09/03/2024"},
        {"StrToDate('31/02/2024')", "run: '31/02/2024' is not a valid date"},
        {"StrToDate('2024-03-09')", "run: '2024-03-09' is not a valid date"},
        {"DateTimeToUnix(EncodeDate(1970, 1, 2))", "86400"},
        {"UnixToDateTime(0)", "01/01/1970"},
        {"Date = Trunc(Now)", "True"},
        {"Time < 1", "True"},
    });
    // Word and Integer variables both receive decoded parts here. TryEncodeDate reports an
    // impossible date through its result, where EncodeDate ends the run with an error.
    const Outcome o = runSource(QStringLiteral(
        "var y, m, d: Word; h, n, s, ms: Integer; dt: TDateTime; ok, bad: Boolean;\n"
        "begin\n"
        "  DecodeDate(EncodeDate(2023, 11, 30), y, m, d);\n"
        "  DecodeTime(EncodeTime(23, 59, 58, 999), h, n, s, ms);\n"
        "  ok := TryEncodeDate(2024, 2, 29, dt);\n"
        "  bad := TryEncodeDate(2023, 2, 29, dt);\n"
        "end."));
    // Checked before the run, so that a compile error is reported with its line and column.
    ASSERT_TRUE(o.compiled()) << o.firstError().toStdString();
    ASSERT_TRUE(o.run) << o.run.text().toStdString();
    EXPECT_EQ(o.get("y") + "-" + o.get("m") + "-" + o.get("d"), "2023-11-30");
    EXPECT_EQ(o.get("h") + ":" + o.get("n") + ":" + o.get("s") + "." + o.get("ms"), "23:59:58.999");
    EXPECT_EQ(o.get("ok"), "True");
    EXPECT_EQ(o.get("bad"), "False");
    // Both TryEncodeDate calls share dt, so this also shows that the failed second call leaves the
    // earlier date in place.
    EXPECT_EQ(o.get("dt"), "29/02/2024");
}

TEST(ScriptLibrary, DateRoutinesNeedTheDateLibrary)
{
    // Without registerDateLibrary the name is unknown to the compiler, so the error comes before
    // anything runs.
    Environment bare;
    EXPECT_EQ(evalText("Now", bare), "compile: Unknown identifier 'Now'");
    // The type itself is always known.
    const Outcome o = runSource(QStringLiteral("var d: TDateTime; begin d := 1.5; end."), bare);
    EXPECT_TRUE(o.run);
}
