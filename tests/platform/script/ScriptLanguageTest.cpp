// The dialect itself: literals, operators with Pascal precedence, conversions,
// Null rules, statements and routines.

#include "ScriptTestSupport.h"

using namespace kest::script;
using namespace kest::script::test;

// Pins down what the script language means, from single expressions to whole programs. Expression
// tests hand checkExpressions pairs of a source expression and its expected text, where a "run:"
// prefix marks a failure at run time. Statement tests pass a complete program to runSource and
// then read its global variables as text through the Outcome. Most programs gather several results
// in one run, so the expected values are the trace of that run.
TEST(ScriptLanguage, LiteralsAndComments)
{
    // A doubled quote stands for one quote, and quoted pieces and # codes written side by side
    // join without an operator: 'a'#66'c' is aBc. $FFFFFFFF stays positive at 4294967295 and does
    // not become a 32-bit -1.
    checkExpressions({
        {"42", "42"},
        {"$FF", "255"},
        {"$FFFFFFFF", "4294967295"},
        {"1.5", "1.5"},
        {"1e3", "1000"},
        {"2.5E-3", "0.0025"},
        {"'It''s'", "It's"},
        {"'a'#66'c'", "aBc"},
        {"#$41#66", "AB"},
        {"''", ""},
        {"'x'", "x"},
        {"1 { braces } + (* parens *) 2 // line", "3"},
        {"TRUE", "True"},
        {"inttostr(7)", "7"},
    });
}

// "div" cuts toward zero and "mod" takes the sign of its left operand: -7 div 2 is -3, -7 mod 3 is
// -1, and 7 mod -3 is 1.
TEST(ScriptLanguage, OperatorsFollowPascalPrecedence)
{
    // "shl" binds as tightly as "*", so 1 shl 4 + 1 is 16 + 1. "not" binds tighter still, so "not
    // True or True" is True. "shr" fills with zeros in 32 bits: -1 shr 28 leaves the top four
    // bits, 15.
    checkExpressions({
        {"2 + 3 * 4", "14"},
        {"(2 + 3) * 4", "20"},
        {"10 - 4 - 3", "3"},
        {"7 div 2 * 2", "6"},
        {"-7 div 2", "-3"},
        {"-7 mod 3", "-1"},
        {"7 mod -3", "1"},
        {"2 * -3", "-6"},
        {"1 shl 4 + 1", "17"},
        {"-1 shr 28", "15"},
        {"5 xor 3", "6"},
        {"5 and 3", "1"},
        {"5 or 3", "7"},
        {"not 0", "-1"},
        {"not True or True", "True"},
        {"True xor False", "True"},
        {"3 > 2", "True"},
        {"10 / 4", "2.5"},
        {"1 = 1.0", "True"},
        {"0.1 + 0.2 = 0.3", "False"},
        {"'ab' + 'c'", "abc"},
        {"'a' + 'b'", "ab"},
        {"'abc' < 'abd'", "True"},
        {"'B' < 'a'", "True"},
        {"'abc' = 'ABC'", "False"},
        {"'a' = 'a'", "True"},
        {"3 in [1..5]", "True"},
        {"'c' in ['a'..'z']", "True"},
        {"'C' in ['a'..'z', '0'..'9']", "False"},
        {"7 in [1, 3, 5..6]", "False"},
        {"300 in [1..500]", "True"},
        {"not (2 in [])", "True"},
    });
}

TEST(ScriptLanguage, IntegerWidthsWrapAsDelphiDoes)
{
    // A cast keeps the low bits and reads them in the new type: 300 - 256 is 44 as a Byte, and 200
    // - 256 is -56 as a ShortInt. Widening has to come before the addition, as in
    // Int64(2147483647) + 1, or the sum wraps.
    checkExpressions({
        {"2147483647 + 1", "-2147483648"},
        {"Int64(2147483647) + 1", "2147483648"},
        {"Byte(300)", "44"},
        {"Word(-1)", "65535"},
        {"ShortInt(200)", "-56"},
        {"Integer('A')", "65"},
        {"Char(66)", "B"},
        {"Ord(True) + Ord(False)", "1"},
        {"Boolean(2)", "True"},
    });
    const Outcome o = runSource(QStringLiteral(
        "var b: Byte; w: Word; i: Integer;\n"
        "begin\n"
        "  b := 250; b := b + 10;\n"  // Byte + Integer gives an Integer, stored back in 8 bits
        "  w := 0; Dec(w);\n"
        "  i := MaxInt; Inc(i, 2);\n"
        "end."));
    ASSERT_TRUE(o.compiled()) << o.firstError().toStdString();
    ASSERT_TRUE(o.run) << o.run.text().toStdString();
    // 250 + 10 is 260, and 260 - 256 leaves 4. In the same way 0 - 1 becomes 65535 in a Word, and
    // MaxInt + 2 comes out at -2147483647.
    EXPECT_EQ(o.get("b"), "4");
    EXPECT_EQ(o.get("w"), "65535");
    EXPECT_EQ(o.get("i"), "-2147483647");
}

// Null passes through arithmetic, but a comparison still gives a Boolean: Null equals only Null
// and sorts below 1. Unassigned is a different value, and adding 'a' to it gives 'a'.
TEST(ScriptLanguage, VariantsFollowDelphiRulesForNull)
{
    // Two texts are joined with "+", so '1' and '2' give 12, while a text and a number are added,
    // so '12' + 3 is 15. Unlike typed Integers, a Variant grows when a sum leaves 32 bits:
    // 2147483647 + 1 is 2147483648.
    checkExpressions({
        {"Null + 1", "<Null>"},
        {"Null * 'x'", "<Null>"},
        {"Null = Null", "True"},
        {"Null = 1", "False"},
        {"Null <> 1", "True"},
        {"Null < 1", "True"},
        {"Variant(1) < Null", "False"},
        {"VarIsNull(Null)", "True"},
        {"VarIsNull(Unassigned)", "False"},
        {"VarIsEmpty(Unassigned)", "True"},
        {"VarToStr(Null)", ""},
        {"Unassigned + 'a'", "a"},
        {"Variant('12') + 3", "15"},
        {"Variant('1') + Variant('2')", "12"},
        {"Variant(5) = '5'", "True"},
        {"Variant(3) * 2.5", "7.5"},
        {"Variant(7) div 2", "3"},
        {"Variant(True) and Variant(False)", "False"},
        {"-Variant('4')", "-4"},
        {"Variant(2147483647) + 1", "2147483648"},
        {"Variant('abc') + 1", "run: Could not convert variant of type (UnicodeString) into type (Double)"},
        {"IntToStr(Null)", "run: Could not convert variant of type (Null) into type (Int64)"},
        {"Length(Variant(1234))", "4"},
        {"Variant('abc')[2]", "b"},
    });
    // Converting Null to a typed variable is an error, as with NullStrictConvert.
    const Outcome o = runSource(QStringLiteral(
        "var s: String; v: Variant;\n"
        "begin\n"
        "  v := Null;\n"
        "  s := v;\n"
        "end."));
    // The program compiles because what a Variant holds is known only at run time; the error
    // points at the v on the right of the assignment.
    ASSERT_TRUE(o.compiled());
    EXPECT_EQ(o.run.text(), "Could not convert variant of type (Null) into type (UnicodeString) at 4.8");
}

TEST(ScriptLanguage, TypedVariablesConvertImplicitly)
{
    const Outcome o = runSource(QStringLiteral(
        "var i: Integer; d: Double; s: String; c: Char; v: Variant; dt: TDateTime; cur: Currency;\n"
        "    r1, r2, r3, r4, r5, r6: String;\n"
        "begin\n"
        "  i := 7; d := i; c := 'z'; s := c;\n"
        "  v := i; r1 := v;\n"
        "  v := 'x' + s; r2 := v;\n"
        "  dt := EncodeDate(2024, 1, 31) + 1; v := dt; r3 := v;\n"
        "  cur := 10; cur := cur / 3; r4 := FloatToStr(cur);\n"
        "  cur := 1.23456; r5 := FloatToStr(cur * 2);\n"
        "  v := '3.5'; d := v; r6 := FloatToStr(d * 2);\n"
        "end."));
    ASSERT_TRUE(o.compiled()) << o.firstError().toStdString();
    ASSERT_TRUE(o.run) << o.run.text().toStdString();
    // d first takes the 7 from i; the later assignment from the text '3.5' is the one that
    // remains.
    EXPECT_EQ(o.get("d"), "3.5");
    EXPECT_EQ(o.get("s"), "z");
    EXPECT_EQ(o.get("r1"), "7");
    EXPECT_EQ(o.get("r2"), "xz");
    // Adding 1 to a date moves it one day: 31 January becomes 1 February, written with the day
    // first.
    EXPECT_EQ(o.get("r3"), "01/02/2024");
    EXPECT_EQ(o.get("r4"), "3.3333");
    // A Currency keeps four decimals as soon as it is assigned: 1.23456 is stored as 1.2346, and
    // doubled gives 2.4692. Rounding only at the end would give 2.4691.
    EXPECT_EQ(o.get("r5"), "2.4692");
    EXPECT_EQ(o.get("r6"), "7");
}

TEST(ScriptLanguage, StringsAreOneBasedAndWritable)
{
    const Outcome o = runSource(QStringLiteral(
        "var s, t: String; i: Integer;\n"
        "begin\n"
        "  s := 'hello';\n"
        "  s[1] := 'H';\n"
        "  for i := Length(s) downto 1 do t := t + s[i];\n"
        "end."));
    ASSERT_TRUE(o.compiled()) << o.firstError().toStdString();
    ASSERT_TRUE(o.run) << o.run.text().toStdString();
    EXPECT_EQ(o.get("s"), "Hello");
    // The reversed text ends in a capital H because the write to s[1] came before the loop.
    EXPECT_EQ(o.get("t"), "olleH");
    // 'ab' has positions 1 and 2, so s[3] is a range error; its position is that of the bracket,
    // column 9.
    const Outcome out = runSource(QStringLiteral("var s: String; c: Char;\nbegin\n  s := 'ab';\n  c := s[3];\nend."));
    EXPECT_EQ(out.run.text(), "Range check error at 4.9");
}

TEST(ScriptLanguage, ControlStatements)
{
    const Outcome o = runSource(QStringLiteral(
        "var i, j, n: Integer; s, grade, kind: String;\n"
        "begin\n"
        "  n := 0;\n"
        "  for i := 1 to 10 do begin\n"
        "    if i mod 2 = 0 then continue;\n"
        "    if i > 7 then break;\n"
        "    n := n + i;\n"            // 1 + 3 + 5 + 7
        "  end;\n"
        "  for i := 5 to 1 do n := 1000;\n"  // never runs
        "  j := 3;\n"
        "  for i := 1 to j do j := 10;\n"    // the bound is read once
        "  s := '';\n"
        "  i := 0;\n"
        "  while True do begin Inc(i); if i >= 3 then break; end;\n"
        "  repeat Dec(i); s := s + IntToStr(i) until i = 0;\n"
        "  case n of\n"
        "    0..9: grade := 'small';\n"
        "    10, 16: grade := 'exact';\n"
        "  else\n"
        "    grade := 'other';\n"
        "  end;\n"
        "  case 'b' of 'a': kind := 'A'; 'b', 'c': kind := 'BC'; end;\n"
        "  if n < 0 then s := 'neg' else if n = 0 then s := 'zero' else if n > 100 then s := 'big' else s := s + '!';\n"
        "end."));
    ASSERT_TRUE(o.compiled()) << o.firstError().toStdString();
    ASSERT_TRUE(o.run) << o.run.text().toStdString();
    // Even numbers are skipped by continue, and the loop breaks at 9, leaving 1 + 3 + 5 + 7.
    EXPECT_EQ(o.get("n"), "16");
    EXPECT_EQ(o.get("grade"), "exact");
    EXPECT_EQ(o.get("kind"), "BC");
    // The while loop stops with i at 3; the repeat then counts down and adds 2, 1 and 0. With n at
    // 16 none of the conditions in the chain holds, so the last else adds the '!'.
    EXPECT_EQ(o.get("s"), "210!");
    // The loop went round three times for the bound it read at the start, although its body had
    // set j to 10.
    EXPECT_EQ(o.get("j"), "10");
}

// Standard Pascal allows only ordinal values in a case; here texts work too, with several labels
// sharing a branch.
TEST(ScriptLanguage, CaseOnStrings)
{
    const Outcome o = runSource(QStringLiteral(
        "var code, r: String;\n"
        "begin\n"
        "  code := 'DEP';\n"
        "  case code of\n"
        "    'DRM': r := 'mechanical';\n"
        "    'DEP', 'EXE': r := 'performing';\n"
        "  else r := '?';\n"
        "  end;\n"
        "end."));
    ASSERT_TRUE(o.compiled()) << o.firstError().toStdString();
    EXPECT_EQ(o.get("r"), "performing");
}

// Inside a function its bare name on the left of an assignment sets the result, while the name
// with arguments calls it again; Fact uses both in one statement. Join is announced with
// "forward", and its later body does not repeat the parameters.
TEST(ScriptLanguage, RoutinesWithValueAndVarParameters)
{
    const Outcome o = runSource(QStringLiteral(
        "const Sep = '/'; Base: Integer = 10;\n"
        "var a, b: Integer; s: String; f: Integer; total: Integer = 100;\n"
        "\n"
        "procedure Swap(var x, y: Integer);\n"
        "var t: Integer;\n"
        "begin\n"
        "  t := x; x := y; y := t;\n"
        "end;\n"
        "\n"
        "function Fact(n: Integer): Integer;\n"
        "begin\n"
        "  if n <= 1 then Fact := 1 else Fact := n * Fact(n - 1);\n"
        "end;\n"
        "\n"
        "function Join(const l, r: String): String; forward;\n"
        "\n"
        "procedure AddTo(var acc: String; x: Integer);\n"
        "begin\n"
        "  x := x * Base;\n"           // a value parameter is a copy
        "  acc := Join(acc, IntToStr(x));\n"
        "  if x > 15 then exit;\n"
        "  acc := acc + '.';\n"
        "end;\n"
        "\n"
        "function Join;\n"
        "begin\n"
        "  if l = '' then Result := r else Result := l + Sep + r;\n"
        "end;\n"
        "\n"
        "begin\n"
        "  a := 1; b := 2;\n"
        "  Swap(a, b);\n"
        "  f := Fact(5);\n"
        "  AddTo(s, 1);\n"
        "  AddTo(s, 2);\n"
        "  total := total + a;\n"
        "end."));
    ASSERT_TRUE(o.compiled()) << o.firstError().toStdString();
    ASSERT_TRUE(o.run) << o.run.text().toStdString();
    EXPECT_EQ(o.get("a"), "2");
    EXPECT_EQ(o.get("b"), "1");
    EXPECT_EQ(o.get("f"), "120");
    // The first call turns 1 into 10, finds s empty and adds the point: "10.". The second joins 20
    // with the separator and leaves through exit, since 20 > 15, before another point is added.
    EXPECT_EQ(o.get("s"), "10./20");
    // The start value 100 plus a, which is 2 after the swap.
    EXPECT_EQ(o.get("total"), "102");
    // Initialized variables take their value again at each run.
    ASSERT_TRUE(o.script->run());
    // Without the fresh start value the second run would have given 104.
    EXPECT_EQ(o.get("total"), "102");
}

// Leaving the main block with exit ends the run as a success, and the assignment after it is not
// reached.
TEST(ScriptLanguage, ExitLeavesTheMainBlockAndBooleanShortCircuit)
{
    const Outcome o = runSource(QStringLiteral(
        "var s: String; calls: Integer;\n"
        "function Touch: Boolean;\n"
        "begin\n"
        "  Inc(calls); Result := True;\n"
        "end;\n"
        "begin\n"
        "  if (s <> '') and (s[1] = 'x') then s := 'bad';\n"  // s[1] would be out of range
        "  if True or Touch then s := 'ok';\n"
        "  if False and Touch then s := 'bad';\n"
        "  exit;\n"
        "  s := 'after exit';\n"
        "end."));
    ASSERT_TRUE(o.compiled()) << o.firstError().toStdString();
    ASSERT_TRUE(o.run) << o.run.text().toStdString();
    EXPECT_EQ(o.get("s"), "ok");
    // Touch was not called: "True or" and "False and" were both settled by their left side.
    EXPECT_EQ(o.get("calls"), "0");

    // Without short-circuit evaluation both sides run.
    Environment env = testEnvironment();
    // The switch belongs to the environment, so it has to be set before the source is compiled
    // with it.
    env.setBooleanShortCircuit(false);
    const Outcome full = runSource(QStringLiteral(
        "var calls: Integer; b: Boolean;\n"
        "function Touch: Boolean; begin Inc(calls); Result := False; end;\n"
        "begin b := False and Touch; end."), env);
    ASSERT_TRUE(full.run);
    // "False and Touch" is already decided, yet the call is counted because the right side is
    // evaluated as well.
    EXPECT_EQ(full.get("calls"), "1");
}

TEST(ScriptLanguage, ProgramHeaderAndTrailingTextAfterTheFinalPoint)
{
    // The last statement needs no semicolon before "end", and the compiler stops reading at the
    // point after it.
    const Outcome o = runSource(QStringLiteral("program Demo;\nvar r: Integer;\nbegin r := 1 end.\nanything here is ignored"));
    ASSERT_TRUE(o.compiled()) << o.firstError().toStdString();
    EXPECT_EQ(o.get("r"), "1");
    // A filter script may stop at "end" without the point.
    const Outcome noPoint = runSource(QStringLiteral("var r: Integer;\nbegin r := 2 end"));
    ASSERT_TRUE(noPoint.compiled()) << noPoint.firstError().toStdString();
    EXPECT_EQ(noPoint.get("r"), "2");
}

// The finally block runs on each way out of Step: a conversion error, a division by zero, a raised
// exception, an exit and the normal end.
TEST(ScriptLanguage, ExceptionsAreCaughtFinallyRunsAndRaiseRethrows)
{
    // Handlers are tried from top to bottom, so the general Exception has to come last or it would
    // take the conversion and division errors too. A bare raise passes on the exception being
    // handled, with its message.
    const Outcome o = runSource(QStringLiteral(
        "var log: String; i: Integer;\n"
        "procedure Step(n: Integer);\n"
        "begin\n"
        "  try\n"
        "    if n = 1 then i := StrToInt('x');\n"
        "    if n = 2 then i := 1 div (n - 2);\n"
        "    if n = 3 then raise Exception.Create('custom ' + IntToStr(n));\n"
        "    if n = 4 then exit;\n"
        "    log := log + 'plain;';\n"
        "  finally\n"
        "    log := log + 'finally' + IntToStr(n) + ';';\n"
        "  end;\n"
        "end;\n"
        "begin\n"
        "  for i := 1 to 5 do begin\n"
        "    try\n"
        "      Step(i);\n"
        "    except\n"
        "      on E: EConvertError do log := log + 'convert(' + E.Message + ');';\n"
        "      on E: EDivByZero do log := log + 'div;';\n"
        "      on E: Exception do log := log + 'other(' + E.Message + ');';\n"
        "    end;\n"
        "  end;\n"
        "  try\n"
        "    try raise Exception.Create('inner'); except log := log + 'caught;'; raise; end;\n"
        "  except on E: Exception do log := log + 'again(' + E.Message + ')'; end;\n"
        "end."));
    ASSERT_TRUE(o.compiled()) << o.firstError().toStdString();
    ASSERT_TRUE(o.run) << o.run.text().toStdString();
    // For each failing step the finally text comes before the handler's, because the routine is
    // unwound before the caller's except block runs. Step 4 leaves through exit, so it logs
    // neither 'plain' nor an error.
    EXPECT_EQ(o.get("log"),
              "finally1;convert('x' is not a valid integer value);"
              "finally2;div;"
              "finally3;other(custom 3);"
              "finally4;"
              "plain;finally5;"
              "caught;again(inner)");
}

// Dividing Doubles by zero is not an EDivByZero, which belongs to integer division, so the first
// statement falls to its else.
TEST(ScriptLanguage, HandlersPickTheFirstMatchingClassAndElse)
{
    const Outcome o = runSource(QStringLiteral(
        "var r: String; d, zero: Double;\n"
        "begin\n"
        "  try d := 1.0 / zero; except on E: EDivByZero do r := 'int'; else r := 'else'; end;\n"
        "  try d := StrToFloat('?'); except on E: EMathError do r := r + 'math'; on EConvertError do r := r + '+conv'; end;\n"
        "  try d := zero / zero; except on EMathError do r := r + '+invalid'; end;\n"
        "end."));
    ASSERT_TRUE(o.compiled()) << o.firstError().toStdString();
    ASSERT_TRUE(o.run) << o.run.text().toStdString();
    // The conversion error passes over the EMathError handler, so 'math' is missing, and is taken
    // by the next one, which names no variable. Zero divided by zero does count as an EMathError.
    EXPECT_EQ(o.get("r"), "else+conv+invalid");
}

// Each local is one more than the one before, so j is depth + 9 and j - 9 gives back the depth.
// The test after the recursive call finds j changed if a deeper call wrote over this one's locals.
TEST(ScriptLanguage, RoutinesWithManyLocalsRecurse)
{
    // More locals than a call keeps on the stack: the frame moves to the heap.
    const Outcome o = runSource(QStringLiteral(
        "var r: String;\n"
        "function Walk(depth: Integer; const path: String): String;\n"
        "var a, b, c, d, e, f, g, h, i, j: Integer; s: String;\n"
        "begin\n"
        "  a := depth; b := a + 1; c := b + 1; d := c + 1; e := d + 1;\n"
        "  f := e + 1; g := f + 1; h := g + 1; i := h + 1; j := i + 1;\n"
        "  s := path + IntToStr(j - 9);\n"
        "  if depth < 5 then Result := Walk(depth + 1, s + '.') else Result := s;\n"
        "  if j <> depth + 9 then Result := 'clobbered';\n"
        "end;\n"
        "begin r := Walk(1, ''); end."));
    ASSERT_TRUE(o.compiled()) << o.firstError().toStdString();
    ASSERT_TRUE(o.run) << o.run.text().toStdString();
    // Depths 1 to 5 each add their number, and all but the last a point. Damage at one level would
    // have replaced the whole text with 'clobbered', unless a level above did so first.
    EXPECT_EQ(o.get("r"), "1.2.3.4.5");
}
