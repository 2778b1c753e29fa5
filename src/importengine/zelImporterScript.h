#pragma once

// The one door between the import engine and the script interpreter.
//
// The engine holds compiled scripts (a zone's opening and posting scripts, a
// "code" helper's script, the file's beginning and end scripts) as TImpScript
// objects and never knows how they are compiled or run. The interpreter
// installs a compiler with setScriptCompiler(); the filter loader calls
// CompileScript() for every script it meets. Until a compiler is installed a
// filter holding a script fails to load with a clear message.

#include "importengine/zelImporterValue.h"

#include <QString>

#include <functional>
#include <memory>

namespace kest::importengine {

class TImporter;

/// A compiled filter script, owned by the importer that compiled it.
class TImpScript
{
public:
    virtual ~TImpScript() = default;

    /// Runs the script once. Returns false when it stopped on a run-time
    /// error; errorText(), errorProcNo() and errorPosition() then describe it
    /// (the run logs "<text> at <proc>.<position>").
    virtual bool execute() = 0;
    virtual QString errorText() const = 0;
    virtual int errorProcNo() const = 0;
    virtual int errorPosition() const = 0;

    /// Script variables by name (lower case): one per field definition of the
    /// importer known at compile time, and "value" (the helper's value).
    virtual bool hasVariable(const QString &name) const = 0;
    virtual ImpVariant variable(const QString &name) const = 0;
    virtual void setVariable(const QString &name, const ImpVariant &value) = 0;
};

/// Compiles one script of a filter for an importer. `name` is the name that
/// messages show ("la zone X.OnPost", "BOF", …). On a compile error it throws
/// EImporterException "Erreur de compilation pour %s\r\n%s" (the name, one
/// line per compiler message: "<row>: <message>[ : <source line>]\r\n").
/// It declares the engine's script functions, one variable per field
/// definition of the importer, the variable "value", then calls the
/// importer's OnAddCode callback when set.
using ScriptCompiler = std::function<std::unique_ptr<TImpScript>(
    TImporter &importer, const QString &name, const QString &source)>;

/// Installs the interpreter (an empty function removes it).
void setScriptCompiler(ScriptCompiler compiler);
bool hasScriptCompiler();

/// Compiles through the installed compiler; the importer keeps the script
/// (it is freed with the importer). Throws EImporterException when no
/// interpreter is installed or the script does not compile.
TImpScript *CompileScript(TImporter &importer, const QString &name, const QString &source);

} // namespace kest::importengine
