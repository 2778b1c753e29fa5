#pragma once

// Small helpers shared by the interpreter tests: compile and run a program, or
// evaluate one expression into a Variant and show it as text.

#include "platform/script/ScriptEngine.h"

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace kest::script::test {

/// The environment most tests use: the date library and English settings.
inline Environment testEnvironment()
{
    Environment env;
    registerDateLibrary(env);
    env.setFormatSettings(FormatSettings::english());
    return env;
}

struct Outcome
{
    std::unique_ptr<Script> script;
    std::vector<CompileError> errors;
    RunResult run;

    bool compiled() const { return script != nullptr; }
    /// A script-level variable as text: "<Null>", "<Empty>" or its value.
    QString get(const QString &name) const
    {
        if (!script)
            return QStringLiteral("<no script>");
        const int index = script->variableIndex(name);
        if (index < 0)
            return QStringLiteral("<unknown %1>").arg(name);
        const Value v = script->variable(index);
        if (v.isNull())
            return QStringLiteral("<Null>");
        if (v.isEmpty())
            return QStringLiteral("<Empty>");
        return toString(v, FormatSettings::english());
    }
    QString firstError() const
    {
        return errors.empty() ? QString()
                              : QStringLiteral("%1:%2: %3").arg(errors[0].line).arg(errors[0].column).arg(errors[0].message);
    }
};

inline Outcome runSource(const QString &source, const Environment &env = testEnvironment())
{
    Outcome o;
    CompileResult r = compile(source, env);
    o.errors = std::move(r.errors);
    o.script = std::move(r.script);
    if (o.script)
        o.run = o.script->run();
    return o;
}

/// Evaluates one expression through "r := (expr)" into a Variant and shows it:
/// the value as text, "<Null>", "compile: message" or "run: message".
inline QString evalText(const QString &expression, const Environment &env = testEnvironment())
{
    const Outcome o = runSource(QStringLiteral("var r: Variant;\nbegin\n  r := %1;\nend.").arg(expression), env);
    if (!o.compiled())
        return QStringLiteral("compile: ") + o.errors[0].message;
    if (!o.run)
        return QStringLiteral("run: ") + o.run.message;
    return o.get(QStringLiteral("r"));
}

struct ExprCase
{
    const char *expression;
    const char *expected;
};

inline void checkExpressions(const std::vector<ExprCase> &cases, const Environment &env = testEnvironment())
{
    for (const ExprCase &c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(evalText(QString::fromUtf8(c.expression), env), QString::fromUtf8(c.expected));
    }
}

} // namespace kest::script::test
