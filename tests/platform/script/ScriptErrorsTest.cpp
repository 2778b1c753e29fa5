// Compile errors and run-time errors: exact messages and positions, and the
// robustness of the whole chain against broken sources.

#include "ScriptTestSupport.h"

#include <atomic>
#include <thread>

using namespace kest::script;
using namespace kest::script::test;

namespace {

// Feeds faulty scripts to the compiler and the runner and compares the exact message and position
// that come back. The table tests send each ErrorCase through runSource and read the compile error
// or the run result from the Outcome. Tests of the step limit and the interrupt flag keep the
// CompileResult instead, because those settings go on the compiled script between compile and run.
// The last test damages a working sample one character at a time and accepts either a single
// positioned error or a run that ends.
struct ErrorCase
{
    const char *name;
    const char *source;
    // The run-time table uses the other form, "message at line.column", because it is compared
    // with the text of a run result.
    const char *expected; // "line:column: message"
};

} // namespace

TEST(ScriptErrors, CompileErrorsNameTheFirstFaultAndItsPosition)
{
    // A type mismatch points at the start of the assigned expression (column 8 of "  i := 1.5;"),
    // a bad operand pair at the operator (column 12 of "  s := 'a' + 1;"). Too many parameters
    // points at the routine's name, and an unexpected end one column past the last character: "
    // if True then" has 14 characters, hence 2:15.
    const ErrorCase cases[] = {
        {"unknown identifier", "begin\n  x := 1;\nend.", "2:3: Unknown identifier 'x'"},
        {"missing semicolon", "var a, b: Integer;\nbegin\n  a := 1\n  b := 2;\nend.",
         "4:3: ';' expected but identifier 'b' found"},
        {"missing then", "var a: Integer;\nbegin\n  if a = 1 a := 2;\nend.", "3:12: 'then' expected but identifier 'a' found"},
        {"text into integer", "var i: Integer;\nbegin\n  i := 'x' + 'y';\nend.", "3:8: Incompatible types: 'Integer' and 'String'"},
        {"real into integer", "var i: Integer;\nbegin\n  i := 1.5;\nend.", "3:8: Incompatible types: 'Integer' and 'Double'"},
        {"text plus number", "var s: String;\nbegin\n  s := 'a' + 1;\nend.", "3:12: Operator not applicable to this operand type"},
        {"unterminated string", "begin\n  Trim('abc);\nend.", "2:8: Unterminated string"},
        {"unterminated comment", "begin\n  { never closed\nend.", "2:3: Unterminated comment"},
        {"semicolon before else", "var a: Integer;\nbegin\n  if a = 1 then a := 2; else a := 3;\nend.",
         "3:25: ';' not allowed before 'else'"},
        {"break outside a loop", "begin\n  break;\nend.", "2:3: BREAK or CONTINUE outside of loop"},
        {"missing parameters", "begin\n  IntToStr;\nend.", "2:3: Not enough actual parameters"},
        {"too many parameters", "var s: String;\nbegin\n  s := Trim('a', 'b');\nend.", "3:8: Too many actual parameters"},
        {"duplicate identifier", "var a: Integer;\n    A: String;\nbegin\nend.", "2:5: Duplicate identifier 'A'"},
        {"end of file", "begin\n  if True then", "2:15: Unexpected end of file: 'end' expected"},
        {"constant to var parameter",
         "procedure P(var x: Integer); begin end;\nbegin\n  P(1);\nend.", "3:5: Variable required"},
        {"var parameter of another type",
         "procedure P(var x: Integer); begin end;\nvar s: String;\nbegin\n  P(s);\nend.",
         "4:5: Types of actual and formal var parameters must be identical"},
        {"unknown type", "var a: TStringList;\nbegin\nend.", "1:8: Unknown type 'TStringList'"},
        {"illegal character", "begin\n  ?\nend.", "2:3: Illegal character '?' ($003f)"},
        {"assignment with =", "var a: Integer;\nbegin\n  a = 1;\nend.", "3:5: ':=' expected but '=' found"},
        {"constant division by zero", "var a: Integer;\nbegin\n  a := 1 div 0;\nend.", "3:10: Division by zero"},
        {"procedure as a value", "procedure P; begin end;\nvar a: Integer;\nbegin\n  a := P;\nend.", "4:8: Expression has no value"},
        {"expression as a statement", "var a: Integer;\nbegin\n  a;\nend.",
         "3:3: Statement expected, but expression of type 'Integer' found"},
        {"statement among declarations", "var a: Integer;\na := 1;", "2:3: ':' expected but ':=' found"},
        {"missing begin", "const a = 1;\nif a = 1 then;", "2:1: 'begin' expected but 'if' found"},
        {"unsatisfied forward", "procedure P; forward;\nbegin\n  P;\nend.",
         "1:11: Unsatisfied forward or external declaration: 'P'"},
        {"raise outside a handler", "begin\n  raise;\nend.", "2:3: Re-raising an exception only allowed in exception handler"},
        {"unknown exception class", "begin\n  try except on E: EFoo do ; end;\nend.", "2:14: Unknown type 'EFoo'"},
        {"duplicate case label", "var a: Integer;\nbegin\n  case a of 1: ; 0..2: ; end;\nend.", "3:18: Duplicate case label"},
        {"loop on a real", "var d: Double;\nbegin\n  for d := 1 to 2 do ;\nend.",
         "3:7: For loop control variable must have ordinal type"},
        {"type declarations", "type T = Integer;\nbegin\nend.", "1:1: Type declarations are not supported"},
    };
    for (const ErrorCase &c : cases) {
        // Puts the row's name into a failure message, since all rows share the same assertion
        // lines.
        SCOPED_TRACE(c.name);
        const Outcome o = runSource(QString::fromUtf8(c.source));
        // An ASSERT leaves the whole test, so a row that compiles by mistake also keeps the later
        // rows from being checked.
        ASSERT_FALSE(o.compiled());
        EXPECT_EQ(o.firstError(), QString::fromUtf8(c.expected));
    }
}

TEST(ScriptErrors, CompileErrorTextShowsRowMessageAndSourceLine)
{
    // The leading CRLF is an empty first row and counts as one line break, which puts the unknown
    // name on row 3. The text built from the error shows the row but not the column.
    const QString source = QStringLiteral("\r\nbegin\r\n  undefined;\r\nend.");
    const Outcome o = runSource(source);
    ASSERT_FALSE(o.compiled());
    EXPECT_EQ(compileErrorText(source, o.errors), "3: Unknown identifier 'undefined' :   undefined;\r\n");
    // A row outside the script shows no source line.
    EXPECT_EQ(compileErrorText(source, {CompileError{9, 1, QStringLiteral("m")}}), "9: m\r\n");
}

// The parser has to give up at a depth of its own before 5000 nested parentheses exhaust the
// native stack.
TEST(ScriptErrors, DeepNestingIsRefusedNotOverflowed)
{
    QString deep = QStringLiteral("var a: Integer;\nbegin\n  a := ");
    for (int k = 0; k < 5000; ++k)
        deep += QLatin1Char('(');
    deep += QLatin1Char('1');
    for (int k = 0; k < 5000; ++k)
        deep += QLatin1Char(')');
    deep += QStringLiteral(";\nend.");
    const Outcome o = runSource(deep);
    ASSERT_FALSE(o.compiled());
    EXPECT_EQ(o.errors[0].message, "Nesting too deep");
    // The parentheses contain no line breaks, so the error stays on row 3 wherever the parser
    // gives up.
    EXPECT_EQ(o.errors[0].line, 3);

    // A long chain of "else if" is not nesting.
    QString chain = QStringLiteral("var a, r: Integer;\nbegin\n  a := 2999;\n");
    // Builds 3000 branches, numbered 0 to 2999. With a = 2999 only the last one matches, so the
    // run has to pass through the whole chain to set r. The first arg() fills %1, the second fills
    // both places of %2.
    for (int k = 0; k < 3000; ++k)
        chain += QStringLiteral("  %1if a = %2 then r := %2\n").arg(k ? QStringLiteral("else ") : QString()).arg(k);
    // The branches are joined without semicolons, because one before "else" is a compile error; a
    // single one closes the chain.
    chain += QStringLiteral(";\nend.");
    const Outcome c = runSource(chain);
    ASSERT_TRUE(c.compiled()) << c.firstError().toStdString();
    ASSERT_TRUE(c.run);
    EXPECT_EQ(c.get("r"), "2999");
}

// These sources must compile, so each fault depends on a value met while running.
TEST(ScriptErrors, RunTimeErrorsCarryTheLineAndColumnOfTheFault)
{
    // A division is reported at its operator: in "  a := 10 div b;" the "div" starts at column 11,
    // giving 4.11. A failing native is reported at its name, and a fault inside a routine at the
    // line in the routine, not at the call. The float case relies on b starting at 0 without an
    // assignment.
    const ErrorCase cases[] = {
        {"integer division", "var a, b: Integer;\nbegin\n  b := 0;\n  a := 10 div b;\nend.", "Division by zero at 4.11"},
        {"float division", "var a, b: Double;\nbegin\n  a := 1 / b;\nend.", "Floating point division by zero at 3.10"},
        {"conversion in a call", "var i: Integer;\nbegin\n  i := 1;\n  i := i + StrToInt('z');\nend.",
         "'z' is not a valid integer value at 4.12"},
        {"raise", "begin\n  raise Exception.Create('bad input');\nend.", "bad input at 2.3"},
        {"inside a routine", "procedure P(n: Integer);\nbegin\n  n := n div (n - n);\nend;\nbegin\n  P(3);\nend.",
         "Division by zero at 3.10"},
        {"variant to integer", "var v: Variant; i: Integer;\nbegin\n  v := 'abc';\n  i := v;\nend.",
         "Could not convert variant of type (UnicodeString) into type (Integer) at 4.8"},
        {"deep recursion", "function F(n: Integer): Integer;\nbegin\n  Result := F(n + 1);\nend;\nbegin\n  F(0);\nend.",
         "Stack overflow at 3.13"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = runSource(QString::fromUtf8(c.source));
        ASSERT_TRUE(o.compiled()) << o.firstError().toStdString();
        ASSERT_FALSE(o.run);
        EXPECT_EQ(o.run.text(), QString::fromUtf8(c.expected));
    }
}

// If the limit were raised as an ordinary script exception, the except block would swallow it and
// the script would carry on.
TEST(ScriptErrors, StepLimitStopsEndlessLoopsEvenInsideTryExcept)
{
    CompileResult r = compile(QStringLiteral(
        "var i: Integer;\nbegin\n  try\n    while True do Inc(i);\n  except\n    i := -1;\n  end;\nend."),
                              testEnvironment());
    ASSERT_TRUE(r.ok());
    // The loop condition is constant, so without this limit the run would not return.
    r.script->setStepLimit(1000);
    const RunResult run = r.script->run();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.message, "Script stopped: step limit reached");
    // The stop value lets a host tell a limit from a script error without comparing message texts.
    EXPECT_EQ(run.stop, RunStop::StepLimit);
    // The limit is per run.
    EXPECT_FALSE(r.script->run());
}

// The for loop leaves n at 10, so the repeat takes three turns, at 11, 12 and 13. Changing what
// costs a step changes the total of 24 expected below.
TEST(ScriptErrors, StepLimitCountsLoopTurnsAndCallsExactly)
{
    // 10 turns of the loop, each calling P once: 20 steps, plus the loop's
    // own turns of a repeat (3) and a final call: 24.
    CompileResult r = compile(QStringLiteral(
        "var i, n: Integer;\nprocedure P; begin Inc(n); end;\n"
        "begin\n  for i := 1 to 10 do P;\n  repeat Inc(n) until n >= 13;\n  P;\nend."),
                              testEnvironment());
    ASSERT_TRUE(r.ok());
    struct Case { int64_t limit; bool ok; };
    // 0 means no limit. A limit equal to the steps needed still lets the run finish; one less
    // stops it.
    for (const Case c : {Case{0, true}, Case{24, true}, Case{23, false}, Case{5000, true}}) {
        SCOPED_TRACE(c.limit);
        r.script->setStepLimit(c.limit);
        const RunResult run = r.script->run();
        EXPECT_EQ(bool(run), c.ok) << run.text().toStdString();
        // A stopped run reports the limit itself, 23 here, and not the step it was refused.
        EXPECT_EQ(r.script->lastRunSteps(), c.ok ? 24 : c.limit);
    }
}

TEST(ScriptErrors, InterruptFlagStopsARunAtItsNextStepEvenFromAnotherThread)
{
    CompileResult r = compile(QStringLiteral(
        "var i: Integer;\nbegin\n  i := 1;\n  try\n    while True do Inc(i);\n  finally\n    i := -1;\n  end;\nend."),
                              testEnvironment());
    ASSERT_TRUE(r.ok());
    // The script keeps the address and reads the flag during later runs, so the flag has to
    // outlive them.
    std::atomic<bool> stop{true};
    r.script->setInterruptFlag(&stop);
    // Already set: the first loop turn stops; the finally block does not run.
    RunResult run = r.script->run();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.message, "Script interrupted");
    EXPECT_EQ(run.stop, RunStop::Interrupted);
    EXPECT_EQ(run.line, 5);
    // i still holds 1: the turn stopped before Inc(i), and -1 would show that the finally block
    // had run.
    EXPECT_EQ(r.script->variable(r.script->variableIndex("i")).i, 1);

    // Set while the script loops without a step limit.
    stop = false;
    // The delay gives the script time to make some turns before the flag is set; the check that i
    // has passed 1 depends on it.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stop = true;
    });
    run = r.script->run();
    // The thread has to be joined before its object is destroyed, otherwise the program
    // terminates.
    stopper.join();
    EXPECT_EQ(run.stop, RunStop::Interrupted);
    EXPECT_GT(r.script->variable(r.script->variableIndex("i")).i, 1);

    // A script without loops or calls never looks at the flag.
    CompileResult plain = compile(QStringLiteral("var i: Integer; begin i := 2; end."), testEnvironment());
    // stop is still true from the thread, yet this run succeeds because the flag is looked at only
    // when a step is counted.
    plain.script->setInterruptFlag(&stop);
    EXPECT_TRUE(plain.script->run());
    // Detaches the flag, which is still true; otherwise the next run would end as Interrupted and
    // not at the step limit.
    r.script->setInterruptFlag(nullptr);
    r.script->setStepLimit(100);
    EXPECT_EQ(r.script->run().stop, RunStop::StepLimit);
}

namespace {

// A script that exercises most of the dialect; every one of its characters is broken in turn.
const char *const kSample =
    "program Sample;\n"
    "const Limit = 5; Name = 'abc';\n"
    "var i, n: Integer; s: String; v: Variant; d: Double; ok: Boolean;\n"
    "function Twice(x: Integer): Integer;\n"
    "begin\n"
    "  Result := x * 2;\n"
    "end;\n"
    "procedure Append(var t: String; const u: String);\n"
    "begin t := t + u; end;\n"
    "begin\n"
    "  n := 0; s := ''; v := Null;\n"
    "  for i := 1 to Limit do\n"
    "    if i mod 2 = 0 then n := n + Twice(i) else Append(s, IntToStr(i));\n"
    "  while n > 3 do n := n - 3;\n"
    "  repeat Inc(n) until n >= 4;\n"
    "  case n of 1..3: s := s + 'x'; 4: s := s + #65; else s := Copy(Name, 2, 1); end;\n"
    "  try d := StrToFloat('1.5') / n; except on E: Exception do s := E.Message; end;\n"
    "  ok := (s <> '') and (s[1] in ['0'..'9']) or VarIsNull(v);\n"
    "  v := Format('%d:%s', [n, s]);\n"
    "end.\n";

} // namespace

// Tries up to twelve variants at each position: one with the character removed, and one for each
// of the eleven replacements that differs from it.
TEST(ScriptErrors, BreakingAnyCharacterGivesAResultOrAPositionedError)
{
    const QString sample = QString::fromLatin1(kSample);
    const Environment env = testEnvironment();
    {
        const Outcome o = runSource(sample, env);
        ASSERT_TRUE(o.compiled()) << o.firstError().toStdString();
        ASSERT_TRUE(o.run) << o.run.text().toStdString();
        // Odd i append "1", "3" and "5" to s; even i add 4 and 8 to n. The while loop takes n from
        // 12 to 3 and the repeat makes it 4, so the case adds #65, an 'A', and Format joins "4"
        // and "135A".
        EXPECT_EQ(o.get("v"), "4:135A");
    }
    // The sample ends in a line break, so an error at the end of the text may lie on the empty row
    // after it. No replacement is a line break, so a variant cannot have more rows than this.
    const int lines = int(sample.count(QLatin1Char('\n'))) + 1;
    const QString replacements = QStringLiteral(" ;x(')9.#[{");
    int compiled = 0, refused = 0;
    for (int at = 0; at < sample.size(); ++at) {
        QStringList variants;
        variants << QString(sample).remove(at, 1);
        for (const QChar r : replacements) {
            if (sample.at(at) != r) {
                QString m = sample;
                m[at] = r;
                variants << m;
            }
        }
        for (const QString &mutated : variants) {
            CompileResult r = compile(mutated, env);
            if (!r.ok()) {
                ++refused;
                // Compilation stops at the first fault, so a refused variant has exactly one
                // error.
                ASSERT_EQ(r.errors.size(), 1u);
                const CompileError &e = r.errors[0];
                EXPECT_GE(e.line, 1) << mutated.toStdString();
                EXPECT_LE(e.line, lines) << mutated.toStdString();
                EXPECT_GE(e.column, 1) << mutated.toStdString();
                EXPECT_FALSE(e.message.isEmpty());
                continue;
            }
            ++compiled;
            // A variant may compile into an endless loop: with the n of "while n > 3" replaced by
            // 9, the condition stays true.
            r.script->setStepLimit(10000);
            const RunResult run = r.script->run();
            // Failing at run time is a valid outcome for a variant; only its message and row are
            // checked.
            if (!run) {
                EXPECT_FALSE(run.message.isEmpty());
                EXPECT_LE(run.line, lines);
            }
        }
    }
    // Both paths were really taken.
    EXPECT_GT(compiled, 50);
    EXPECT_GT(refused, 1000);
}
