// What the host sees: native routines with typed and var parameters, host
// variables, script variables set before a run, calls of script routines by name,
// and failures of natives that stop only the script that called them.

#include "ScriptTestSupport.h"

#include <stdexcept>

using namespace kest::script;
using namespace kest::script::test;

// Exercises the boundary between a C++ host and its scripts. An Environment collects the native
// routines, constants and variables, compile turns a source and that environment into a Script,
// and the host then runs it, or sets its variables and executes it. Data crosses as Value objects:
// through a NativeCall for natives, through the host's own storage for host variables, and through
// indexes for script variables. Natives and host variables refer to locals of the tests, which
// therefore have to outlive the runs.
TEST(ScriptHost, NativesReceiveConvertedArgumentsAndWriteVarParameters)
{
    Environment env = testEnvironment();
    QStringList calls;
    env.addFunction("procedure Split(const s: String; var left, right: String; var count: Integer);",
                    [&](NativeCall &c) {
                        // Arguments are numbered from 0 in the order of the heading: s, left,
                        // right, count.
                        const QString s = c.string(0);
                        // Without a '=' the index is -1, and left(-1) and mid(0) would both give
                        // the whole text.
                        const int at = int(s.indexOf(QLatin1Char('=')));
                        c.var(1).setString(s.left(at));
                        c.var(2).setString(s.mid(at + 1));
                        // Reads the caller's current value before writing it back, so n goes from
                        // 0 to 1 to 2 over the two calls.
                        c.var(3).setInt(int(c.var(3).i) + 1);
                        calls << s;
                    });
    env.addFunction("function Scale(x: Double; n: Integer): Double;",
                    [](NativeCall &c) { c.setResult(c.real(0) * double(c.integer(1))); });
    // A native may answer with another kind; the result converts to the declared type.
    env.addFunction("function Answer: Integer;", [](NativeCall &c) { c.setResult(QStringLiteral("42")); });
    const Outcome o = runSource(QStringLiteral(
        "var k, v: String; n: Integer; d: Double; a: Integer;\n"
        "begin\n"
        "  Split('key=value', k, v, n);\n"
        "  Split('a=b', k, v, n);\n"
        "  d := Scale(3, 2);\n"       // the Integer 3 arrives as a Double
        "  a := Answer + 1;\n"
        "end."), env);
    ASSERT_TRUE(o.compiled()) << o.firstError().toStdString();
    ASSERT_TRUE(o.run) << o.run.text().toStdString();
    EXPECT_EQ(o.get("k"), "a");
    EXPECT_EQ(o.get("v"), "b");
    EXPECT_EQ(o.get("n"), "2");
    EXPECT_EQ(o.get("d"), "6");
    // The native's text "42" became the Integer 42 before the script added 1.
    EXPECT_EQ(o.get("a"), "43");
    EXPECT_EQ(calls, (QStringList{"key=value", "a=b"}));
}

// The first heading lacks a name, the second uses an unknown type and the third is a function
// without a result type. Each is refused when it is declared, before a script is compiled.
TEST(ScriptHost, HeadingsThatDoNotParseAreRefused)
{
    Environment env;
    EXPECT_THROW(env.addFunction("function (x: Integer): Integer;", [](NativeCall &) {}), std::invalid_argument);
    EXPECT_THROW(env.addFunction("procedure P(x: TFoo);", [](NativeCall &) {}), std::invalid_argument);
    EXPECT_THROW(env.addFunction("function F(x: Integer);", [](NativeCall &) {}), std::invalid_argument);
    Value storage;
    EXPECT_THROW(env.addVariable("x", "TFoo", &storage), std::invalid_argument);
    // Names that no script can write are declared as nothing.
    EXPECT_FALSE(env.addVariable("lastname-bis", "String", &storage));
    // "label" is a reserved word in Pascal. A name like this gives false and not an exception, so
    // a host can offer its names and go on with those accepted.
    EXPECT_FALSE(env.addScriptVariable("label", "String"));
    EXPECT_TRUE(env.addScriptVariable("currency", "String"));
}

TEST(ScriptHost, HostVariablesAreReadAndWrittenInPlace)
{
    Environment env = testEnvironment();
    // The script works on these objects through their addresses, so they have to stay alive and in
    // place as long as it runs.
    Value counter = Value::fromInt(5);
    Value name = Value::fromString(QStringLiteral("file.csv"));
    Value flag;           // a host may hand over an empty value: it reads as its type's empty value
    Value any = Value::null();
    env.addVariable("Counter", "Integer", &counter);
    env.addVariable("FileName", "String", &name);
    env.addVariable("Flag", "Boolean", &flag);
    env.addVariable("Anything", "Variant", &any);
    CompileResult r = compile(QStringLiteral(
        "begin\n"
        "  counter := Counter + 1;\n"
        "  FileName := UpperCase(filename);\n"
        "  Flag := not Flag;\n"
        "  if VarIsNull(Anything) then Anything := 'was null' else Anything := Anything + 1;\n"
        "end."), env);
    ASSERT_TRUE(r.ok()) << r.errors[0].message.toStdString();
    ASSERT_TRUE(r.script->run());
    EXPECT_EQ(counter.i, 6);
    EXPECT_EQ(name.s, "FILE.CSV");
    // The first assignment gave the empty value its declared kind: it read as False, and "not"
    // made it True.
    EXPECT_EQ(flag.kind, ValueKind::Boolean);
    EXPECT_TRUE(flag.b);
    EXPECT_EQ(any.s, "was null");
    // Host variables are the host's: a run does not reset them.
    any = Value::fromInt(1);
    // The second run goes on from the stored values: counter goes from 6 to 7, and the 1 that the
    // host put in "any" becomes 2 through the other branch.
    ASSERT_TRUE(r.script->run());
    EXPECT_EQ(counter.i, 7);
    EXPECT_EQ(any.i, 2);
}

TEST(ScriptHost, ScriptVariablesResetAtEachRunAndTheHostSetsThemBetween)
{
    Environment env = testEnvironment();
    ASSERT_TRUE(env.addScriptVariable("title", "String"));
    ASSERT_TRUE(env.addScriptVariable("qty", "Integer"));
    ASSERT_TRUE(env.addScriptVariable("unused", "Double"));
    ASSERT_TRUE(env.addScriptVariable("value", "Variant"));
    CompileResult r = compile(QStringLiteral(
        "var runs: Integer;\n"
        "begin\n"
        "  Inc(runs);\n"
        "  title := Trim(title) + '!';\n"
        "  qty := qty * 2;\n"
        "  if VarIsEmpty(value) then value := 'empty' else value := value + 1;\n"
        "end."), env);
    ASSERT_TRUE(r.ok()) << r.errors[0].message.toStdString();
    // The script belongs to r, so this reference and the indexes taken from it are good only while
    // r lives.
    Script &s = *r.script;
    // Names are looked up without regard to case. The index is fetched once and reused for each
    // access.
    const int title = s.variableIndex("TITLE"), qty = s.variableIndex("qty");
    const int runs = s.variableIndex("runs"), value = s.variableIndex("value");
    ASSERT_GE(title, 0);
    // A host can ask this to avoid filling variables that the script does not mention.
    EXPECT_TRUE(s.usesVariable(title));
    EXPECT_FALSE(s.usesVariable(s.variableIndex("unused")));
    EXPECT_EQ(s.variableIndex("nosuch"), -1);

    // run() starts from empty values: Trim of an empty title plus '!' gives "!", and the unset
    // Variant takes the 'empty' branch.
    ASSERT_TRUE(s.run());
    EXPECT_EQ(s.variable(title).s, "!");
    EXPECT_EQ(s.variable(value).s, "empty");
    ASSERT_TRUE(s.run());
    EXPECT_EQ(s.variable(runs).i, 1); // reset, not 2

    // The host's way for a per-record script: reset, set the inputs, execute, read back.
    s.resetGlobals();
    s.setVariable(title, Value::fromString(QStringLiteral("  Song ")));
    s.setVariable(qty, Value::fromString(QStringLiteral("21"))); // converted to the variable's type
    s.setVariable(value, Value::fromInt(9));
    // execute() keeps the values set above; run() would reset them first. The order is therefore
    // reset, set, execute.
    ASSERT_TRUE(s.execute());
    EXPECT_EQ(s.variable(title).s, "Song!");
    EXPECT_EQ(s.variable(qty).i, 42);
    EXPECT_EQ(s.variable(value).i, 10);
    // Null has no Integer form. The failure reaches the host as an exception here, since no run is
    // in progress to report it.
    EXPECT_THROW(s.setVariable(qty, Value::null()), ScriptError);
}

TEST(ScriptHost, HostCallsScriptRoutinesByName)
{
    CompileResult r = compile(QStringLiteral(
        "var total: Integer;\n"
        "procedure Add(n: Integer); begin total := total + n; end;\n"
        "function Describe(const what: String; var count: Integer): String;\n"
        "begin Inc(count); Result := what + ' #' + IntToStr(count); end;\n"
        "begin end."), testEnvironment());
    ASSERT_TRUE(r.ok());
    Script &s = *r.script;
    EXPECT_TRUE(s.hasRoutine("ADD"));
    // The arguments are passed as a named vector because call() writes var parameters back into
    // it.
    std::vector<Value> args{Value::fromInt(4)};
    ASSERT_TRUE(s.call("add", args));
    args = {Value::fromString(QStringLiteral("3"))};
    ASSERT_TRUE(s.call("Add", args));
    // 4 from the first call plus the text "3" converted to 3. Calls do not reset the globals, so
    // the sum builds up.
    EXPECT_EQ(s.variable(s.variableIndex("total")).i, 7);

    std::vector<Value> describe{Value::fromString(QStringLiteral("run")), Value::fromInt(1)};
    Value result;
    ASSERT_TRUE(s.call("Describe", describe, &result));
    EXPECT_EQ(result.s, "run #2");
    EXPECT_EQ(describe[1].i, 2); // the var parameter wrote back

    std::vector<Value> none;
    // A wrong name or a wrong number of arguments comes back as a failed result, not as an
    // exception.
    EXPECT_EQ(s.call("Missing", none).message, "Unknown routine 'Missing'");
    EXPECT_EQ(s.call("Add", none).message, "'Add' takes 1 parameters, not 0");
}

TEST(ScriptHost, AnExceptionInANativeStopsOnlyThatScript)
{
    Environment env = testEnvironment();
    int after = 0;
    env.addFunction("procedure Fail(const why: String);",
                    [](NativeCall &c) { throw std::runtime_error(c.string(0).toStdString()); });
    // The second argument names the exception class that a handler in the script is matched
    // against.
    env.addFunction("procedure Refuse;", [](NativeCall &) { throw ScriptError(QStringLiteral("refusé"), QStringLiteral("EConvertError")); });
    env.addFunction("procedure After;", [&](NativeCall &) { ++after; });
    CompileResult failing = compile(QStringLiteral("begin\n  After;\n  Fail('champ inconnu : x');\n  After;\nend."), env);
    CompileResult other = compile(QStringLiteral("begin After; end."), env);
    ASSERT_TRUE(failing.ok());
    ASSERT_TRUE(other.ok());
    // The exception's own text becomes the run's message, with the position of the call to Fail
    // added.
    const RunResult run = failing.script->run();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.text(), QString::fromUtf8("champ inconnu : x at 3.3"));
    // Only the call before Fail was reached. The other script then makes it 2, and the second run
    // of the failing script 3.
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(other.script->run());
    EXPECT_TRUE(failing.script->run().message.startsWith("champ")); // the failed script runs again
    EXPECT_EQ(after, 3);

    // A script may catch what a native raises, with the class the native gave.
    const Outcome caught = runSource(QStringLiteral(
        "var m: String;\nbegin\n  try Refuse; except on E: EConvertError do m := E.Message; end;\nend."), env);
    ASSERT_TRUE(caught.run) << caught.run.text().toStdString();
    EXPECT_EQ(caught.get("m"), QString::fromUtf8("refusé"));
}

TEST(ScriptHost, ScriptDeclarationsShadowHostOnesAndLaterHostDeclarationsReplace)
{
    Environment env = testEnvironment();
    env.addFunction("function Pick: Integer;", [](NativeCall &c) { c.setResult(1); });
    // Declaring the same name again replaces the earlier routine, so Pick gives 2.
    env.addFunction("function Pick: Integer;", [](NativeCall &c) { c.setResult(2); });
    env.addConstant("Limit", Value::fromInt(10));
    // A host routine may take a standard routine's name.
    env.addFunction("function Trim(const s: String): String;", [](NativeCall &c) { c.setResult(QStringLiteral("host")); });
    const Outcome o = runSource(QStringLiteral(
        "var a, b, l: Integer; t: String;\n"
        "function Limit2: Integer; begin Result := Limit * 2; end;\n"
        "begin a := Pick; l := Limit2; t := Trim(' x '); end."), env);
    ASSERT_TRUE(o.run) << o.firstError().toStdString() << o.run.text().toStdString();
    EXPECT_EQ(o.get("a"), "2");
    EXPECT_EQ(o.get("l"), "20");
    EXPECT_EQ(o.get("t"), "host");
    const Outcome shadow = runSource(QStringLiteral(
        "var r: Integer;\nfunction Pick: Integer; begin Result := 7; end;\nbegin r := Pick; end."), env);
    // The script's own Pick, which gives 7, wins over the host's for this script.
    ASSERT_TRUE(shadow.run);
    EXPECT_EQ(shadow.get("r"), "7");
}

TEST(ScriptHost, CompileOnceRunManyGivesTheSameResults)
{
    Environment env = testEnvironment();
    ASSERT_TRUE(env.addScriptVariable("amount", "Double"));
    CompileResult r = compile(QStringLiteral(
        "var k: Integer;\nbegin\n  for k := 1 to 3 do amount := amount * 2;\nend."), env);
    ASSERT_TRUE(r.ok());
    const int amount = r.script->variableIndex("amount");
    for (int run = 1; run <= 1000; ++run) {
        // The reset has to come before setVariable, or it would wipe out the input.
        r.script->resetGlobals();
        r.script->setVariable(amount, Value::fromDouble(run));
        ASSERT_TRUE(r.script->execute());
        // Three doublings multiply by 8. These products are exact in a double, so comparing for
        // equality is sound.
        ASSERT_EQ(r.script->variable(amount).d, run * 8.0);
    }
}
