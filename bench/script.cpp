// Times a typical posting script of an import filter: compiled once, then run a
// million times the way the import engine runs it for each record (reset, field
// values in, run, field values out). Run by hand: build/bench/bench_script

#include "platform/script/ScriptEngine.h"

#include <QHash>

#include <chrono>
#include <cstdio>

using namespace kest::script;

namespace {

const char *const kScript =
    "var s: String; p: Integer;\n"
    "begin\n"
    "  s := Trim(title);\n"
    "  p := Pos('(', s);\n"
    "  if p > 0 then s := Copy(s, 1, p - 1);\n"
    "  title := UpperCase(s);\n"
    "  if qty = 0 then qty := 1;\n"
    "  amountpaid := amountpaid * 1.1;\n"
    "  if GetString('%gstr1') <> '' then code := GetString('%gstr1');\n"
    "end.\n";

double seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

} // namespace

int main()
{
    QHash<QString, QString> globals{{QStringLiteral("%gstr1"), QStringLiteral("ISWC")}};
    Environment env;
    registerDateLibrary(env);
    env.addFunction("function GetString(name: String): String;",
                    [&](NativeCall &c) { c.setResult(globals.value(c.string(0))); });
    env.addScriptVariable("title", "String");
    env.addScriptVariable("code", "String");
    env.addScriptVariable("qty", "Integer");
    env.addScriptVariable("amountpaid", "Double");

    const QString source = QString::fromLatin1(kScript);
    CompileResult compiled = compile(source, env);
    if (!compiled.ok()) {
        std::printf("%s", qPrintable(compileErrorText(source, compiled.errors)));
        return 1;
    }
    Script &script = *compiled.script;
    const int title = script.variableIndex("title"), code = script.variableIndex("code");
    const int qty = script.variableIndex("qty"), amount = script.variableIndex("amountpaid");
    const Value inTitle = Value::fromString(QStringLiteral("  Le temps des cerises (live) "));
    const Value inCode = Value::fromString(QString());
    const Value inQty = Value::fromInt(0);
    const Value inAmount = Value::fromDouble(12.5);

    constexpr int kRuns = 1000000;
    Value outTitle, outCode, outQty, outAmount;

    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kRuns; ++k) {
        script.resetGlobals();
        script.setVariable(title, inTitle);
        script.setVariable(code, inCode);
        script.setVariable(qty, inQty);
        script.setVariable(amount, inAmount);
        if (!script.execute()) {
            std::printf("run failed\n");
            return 1;
        }
        outTitle = script.variable(title);
        outCode = script.variable(code);
        outQty = script.variable(qty);
        outAmount = script.variable(amount);
    }
    const double withCopies = seconds(start);

    start = std::chrono::steady_clock::now();
    for (int k = 0; k < kRuns; ++k)
        script.run();
    const double bare = seconds(start);

    CompileResult empty = compile(QStringLiteral("begin end."), env);
    start = std::chrono::steady_clock::now();
    for (int k = 0; k < kRuns; ++k)
        empty.script->run();
    const double overhead = seconds(start);

    std::printf("result: title=%s code=%s qty=%lld amountpaid=%g\n", qPrintable(outTitle.s), qPrintable(outCode.s),
                static_cast<long long>(outQty.i), outAmount.d);
    std::printf("posting script, values in and out: %.0f runs/s (%.3f us per run)\n", kRuns / withCopies,
                withCopies * 1e6 / kRuns);
    std::printf("posting script alone:              %.0f runs/s (%.3f us per run)\n", kRuns / bare,
                bare * 1e6 / kRuns);
    std::printf("empty script:                      %.0f runs/s (%.3f us per run)\n", kRuns / overhead,
                overhead * 1e6 / kRuns);
    return 0;
}
