#pragma once

// Binds the names of a parsed script to slots, host declarations and routines,
// checks the types and builds the executable tree.

#include "platform/script/ScriptNodes.h"

namespace kest::script::detail {

struct HostVariable
{
    QString name;
    TypeKind type = TypeKind::Variant;
    Value *storage = nullptr;   ///< null: a variable each script owns
};

struct HostConstant
{
    TypeKind type;
    Value value;
};

struct EnvironmentData
{
    QHash<QString, std::shared_ptr<const NativeDecl>> natives;
    QHash<QString, HostVariable> variables;
    std::vector<QString> scriptVariables;  ///< script-owned variables in declaration order
    QHash<QString, HostConstant> constants;
    FormatSettings settings = FormatSettings::english();
    bool shortCircuit = true;

    /// Removes any declaration of that (lower-cased) name, before a new one takes it.
    void forget(const QString &lower);
};

/// Builds a native declaration from its heading. Throws std::invalid_argument.
std::shared_ptr<NativeDecl> makeNative(const QString &heading, NativeFunction function);

/// The standard routines and constants every script sees under the host's declarations.
const EnvironmentData &standardLibrary();

/// Compiles a source against an environment. Throws CompileFailure.
std::unique_ptr<ScriptData> compileScript(const QString &source, const EnvironmentData &env);

} // namespace kest::script::detail
