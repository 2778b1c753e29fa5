#pragma once

// The filter scripts' interpreter: compile a Pascal program once against an
// environment of host declarations (native routines, variables, constants), then
// run it as often as needed. Names are bound when the script compiles; a run walks
// a typed tree with no look-up by name.
//
//     Environment env;
//     registerDateLibrary(env);
//     env.addFunction("function GetString(name: String): String;",
//                     [&](NativeCall &c) { c.setResult(lookUp(c.string(0))); });
//     CompileResult r = compile(source, env);
//     if (!r.ok()) show(compileErrorText(source, r.errors));
//     RunResult run = r.script->run();
//     if (!run) log(run.text());            // "message at line.column"

#include "platform/script/ScriptValue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kest::script {

namespace detail {
struct EnvironmentData;
struct ScriptData;
struct NativeCallData;
}
class Environment;
struct CompileResult;
CompileResult compile(const QString &source, const Environment &environment);

/// What a native routine receives: its arguments, already converted to the types its
/// heading declares, its var parameters as the caller's own variables, and its result.
class NativeCall
{
public:
    int count() const;
    /// A value or const parameter, of its declared type (a Variant parameter holds any kind).
    const Value &arg(int index) const;
    /// A var or out parameter: the caller's variable. Write it with the Value setters;
    /// the value is converted back to the variable's own type after the call.
    Value &var(int index);
    QString string(int index) const;
    int64_t integer(int index) const;
    double real(int index) const;
    bool boolean(int index) const;
    /// The result of a function; converted to the declared result type after the call.
    void setResult(const Value &value);
    void setResult(const QString &text) { setResult(Value::fromString(text)); }
    void setResult(int64_t number) { setResult(Value::fromInt64(number)); }
    void setResult(int number) { setResult(Value::fromInt(number)); }
    void setResult(double number) { setResult(Value::fromDouble(number)); }
    void setResult(bool flag) { setResult(Value::fromBool(flag)); }
    const FormatSettings &settings() const;

    explicit NativeCall(detail::NativeCallData &data) : m_d(data) {}

private:
    detail::NativeCallData &m_d;
};

/// A native routine. It may throw ScriptError or any std::exception: the script
/// stops with that message (unless it catches it in try ... except).
using NativeFunction = std::function<void(NativeCall &)>;

/// The host's declarations that scripts compile against.
class Environment
{
public:
    Environment();
    ~Environment();
    Environment(const Environment &other);
    Environment &operator=(const Environment &other);

    /// Declares a native routine from its Pascal heading, such as
    /// "function Lookup_Get(ALookupname, AKey: String): Variant;". A later declaration
    /// of the same name replaces an earlier one. Throws std::invalid_argument for a
    /// heading that does not parse or names an unknown type.
    void addFunction(const QString &heading, NativeFunction function);
    /// A host variable: scripts read and write *storage directly; the host keeps it alive
    /// as long as the scripts and keeps in it a value of the declared type.
    /// Returns false (and declares nothing) for a name that is not an identifier or is a
    /// reserved word. Throws std::invalid_argument for an unknown type name.
    bool addVariable(const QString &name, const QString &typeName, Value *storage);
    /// A variable owned by every script compiled here, set to its type's empty value at
    /// each run; the host reaches it through Script::variableIndex. Same return as addVariable.
    bool addScriptVariable(const QString &name, const QString &typeName);
    void addConstant(const QString &name, const Value &value);

    /// Regional settings of the conversions and routines (default: english()).
    void setFormatSettings(const FormatSettings &settings);
    const FormatSettings &formatSettings() const;
    /// "and" and "or" on Booleans skip their right side when the left decides (default on).
    void setBooleanShortCircuit(bool on);

private:
    friend CompileResult compile(const QString &source, const Environment &environment);
    std::unique_ptr<detail::EnvironmentData> d;
};

/// Declares the date library: the type TDateTime and EncodeDate, EncodeTime,
/// TryEncodeDate, TryEncodeTime, DecodeDate, DecodeTime, DayOfWeek, Date, Time, Now,
/// DateTimeToUnix, UnixToDateTime, DateToStr, StrToDate, FormatDateTime.
void registerDateLibrary(Environment &environment);

struct CompileError
{
    int line = 0;     ///< from 1
    int column = 0;   ///< from 1
    QString message;
};

/// How a run ended. A failed run carries the error's message and where it happened.
struct RunResult
{
    bool ok = true;
    QString message;
    int line = 0;
    int column = 0;
    RunStop stop = RunStop::None;  ///< set when the step limit or the interrupt flag ended it

    explicit operator bool() const { return ok; }
    /// "message at line.column".
    QString text() const;
};

/// A compiled script. Not thread-safe: one run at a time.
class Script
{
public:
    ~Script();

    /// Resets the script's variables, then runs the main block.
    RunResult run();
    /// Runs the main block with the variables as they stand.
    RunResult execute();
    /// Sets every variable the script uses to its type's empty value.
    void resetGlobals();

    /// Index of a script-level variable (declared by the script or by addScriptVariable),
    /// -1 when there is none. Names compare without regard to case.
    int variableIndex(const QString &name) const;
    /// Whether the script's own code names that variable.
    bool usesVariable(int index) const;
    Value variable(int index) const;
    /// Stores a value converted to the variable's type. Throws ScriptError when it does not convert.
    void setVariable(int index, const Value &value);

    bool hasRoutine(const QString &name) const;
    /// Runs a procedure or function of the script by name with the variables as they
    /// stand. Arguments convert to the parameter types; var parameters write back
    /// into `args`. A function's result goes to *result.
    RunResult call(const QString &name, std::vector<Value> &args, Value *result = nullptr);

    /// Stops a run with an error after that many loop turns and calls (0: no limit).
    /// The error is not catchable by the script; RunResult::stop says StepLimit.
    void setStepLimit(int64_t steps);
    int64_t stepLimit() const;
    /// A flag another thread may set to stop a run at its next loop turn or call
    /// (looked at every few hundred steps, and at the first); null for none. The
    /// run then fails with "Script interrupted" and RunResult::stop says Interrupted.
    /// The flag must outlive the script or be reset to null.
    void setInterruptFlag(const std::atomic<bool> *flag);
    /// Loop turns and calls of the last run or call (at most the step limit).
    int64_t lastRunSteps() const;
    void setFormatSettings(const FormatSettings &settings);

    explicit Script(std::unique_ptr<detail::ScriptData> data);

private:
    RunResult runBlock(bool reset);
    std::unique_ptr<detail::ScriptData> d;
};

struct CompileResult
{
    std::unique_ptr<Script> script;     ///< null when the source does not compile
    std::vector<CompileError> errors;

    bool ok() const { return script != nullptr; }
};

/// Compiles a whole program ("begin ... end.", with optional var, const, procedure
/// and function sections before it) against an environment. The script keeps what it
/// needs of the environment; host variables must outlive it.
CompileResult compile(const QString &source, const Environment &environment);

/// The messages of a failed compile, one line each: the row, ": ", the message and,
/// when the row is a line of the script, " : " and that line; each line ends with CR LF.
QString compileErrorText(const QString &source, const std::vector<CompileError> &errors);

} // namespace kest::script
