// Times a typical posting script of an import filter: compiled once, then run a
// million times the way the import engine runs it for each record (reset, field
// values in, run, field values out). Each run is timed without and with the
// guard the engine gives every filter script (the step limit and the stop
// flag), on that script and on one that loops over the characters of a title.
// Run by hand: build/bench/bench_script

#include "platform/script/ScriptEngine.h"

#include <QHash>

#include <algorithm>
#include <atomic>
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

// A record's script that walks its title: one step per character (30 here).
const char *const kLoopScript =
    "var i, letters: Integer;\n"
    "begin\n"
    "  letters := 0;\n"
    "  for i := 1 to Length(title) do\n"
    "    if title[i] in ['a'..'z', 'A'..'Z'] then Inc(letters);\n"
    "  qty := letters;\n"
    "end.\n";

// The import engine's limit (kScriptStepLimit): the figure that matters is the
// check, not the value.
constexpr int64_t kLimit = 1000000;

double seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

/// Seconds per run of `body` without and with the guard. The two are timed in
/// turn in short slices and summed, so that the varying load of the machine
/// weighs on both alike.
template<typename Guard, typename Body>
std::pair<double, double> offAndOn(Guard guard, Body body)
{
    constexpr int kSlices = 100, kRunsPerSlice = 10000;
    double off = 0, on = 0;
    for (int slice = 0; slice < kSlices; ++slice) {
        for (const bool withGuard : {slice % 2 == 0, slice % 2 != 0}) {
            guard(withGuard);
            const auto start = std::chrono::steady_clock::now();
            for (int k = 0; k < kRunsPerSlice; ++k)
                body();
            (withGuard ? on : off) += seconds(start);
        }
    }
    return {off / (kSlices * kRunsPerSlice), on / (kSlices * kRunsPerSlice)};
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

    // The guard's cost: the same runs without it and with it.
    const QString loopSource = QString::fromLatin1(kLoopScript);
    CompileResult looping = compile(loopSource, env);
    if (!looping.ok()) {
        std::printf("%s", qPrintable(compileErrorText(loopSource, looping.errors)));
        return 1;
    }
    Script &loop = *looping.script;
    const int loopTitle = loop.variableIndex("title");
    std::atomic<bool> stop{false};
    auto guard = [&](Script &s, bool on) {
        s.setStepLimit(on ? kLimit : 0);
        s.setInterruptFlag(on ? &stop : nullptr);
    };
    auto posting = [&] {
        script.resetGlobals();
        script.setVariable(title, inTitle);
        script.setVariable(qty, inQty);
        script.setVariable(amount, inAmount);
        script.execute();
    };
    auto walking = [&] {
        loop.resetGlobals();
        loop.setVariable(loopTitle, inTitle);
        loop.execute();
    };
    const auto [postingOff, postingOn] = offAndOn([&](bool on) { guard(script, on); }, posting);
    const auto [loopOff, loopOn] = offAndOn([&](bool on) { guard(loop, on); }, walking);
    if (loop.lastRunSteps() != 30 || loop.variable(loop.variableIndex("qty")).i != 21) {
        std::printf("loop script: unexpected result\n");
        return 1;
    }

    std::printf("result: title=%s code=%s qty=%lld amountpaid=%g\n", qPrintable(outTitle.s), qPrintable(outCode.s),
                static_cast<long long>(outQty.i), outAmount.d);
    std::printf("posting script, values in and out: %.0f runs/s (%.3f us per run)\n", kRuns / withCopies,
                withCopies * 1e6 / kRuns);
    std::printf("posting script alone:              %.0f runs/s (%.3f us per run)\n", kRuns / bare,
                bare * 1e6 / kRuns);
    std::printf("empty script:                      %.0f runs/s (%.3f us per run)\n", kRuns / overhead,
                overhead * 1e6 / kRuns);
    auto cost = [](double off, double on) { return (on - off) * 100.0 / off; };
    std::printf("guard (step limit %lld and stop flag), us per run:\n",
                static_cast<long long>(kLimit));
    std::printf("  posting script (no loop):   off %.3f  on %.3f  cost %+.1f %%\n", postingOff * 1e6,
                postingOn * 1e6, cost(postingOff, postingOn));
    std::printf("  title walk (30 loop turns): off %.3f  on %.3f  cost %+.1f %%\n", loopOff * 1e6, loopOn * 1e6,
                cost(loopOff, loopOn));
    return 0;
}
