#pragma once

// The filter scripts' environment: how every script of a filter is compiled
// and what it sees — the date library, the engine's 32 functions working on
// CurrentImporter and CurrentZone, one variable per field definition, the
// helper's "value", and the caller's own declarations (OnAddCode).

#include "importengine/zelImporterScript.h"
#include "platform/script/ScriptEngine.h"

namespace kest::importengine {

/// Loop turns and calls one run of a filter script may make. No real filter
/// comes near it; a script that loops for ever stops with a run-time error in
/// a fraction of a second instead of freezing the import.
constexpr int64_t kScriptStepLimit = 1000000;

/// A filter script compiled by the Pascal interpreter.
class TImpPascalScript : public TImpScript
{
public:
    explicit TImpPascalScript(TImporter &importer);
    ~TImpPascalScript() override;

    /// Runs the script: the script's own variables and the field variables the
    /// host did not set since the last run start empty. A run stopped by the
    /// step limit or by the importer's UserAbort fails with a text naming the
    /// script, its line (and the limit).
    bool execute() override;
    QString errorText() const override { return m_errorText; }
    /// The script's line of the run-time error.
    int errorProcNo() const override { return m_errorLine; }
    /// The column of the run-time error.
    int errorPosition() const override { return m_errorColumn; }

    bool hasVariable(const QString &name) const override;
    ImpVariant variable(const QString &name) const override;
    /// Stores the value converted to the variable's type (a value that does
    /// not convert, Null included, gives the type's empty value).
    void setVariable(const QString &name, const ImpVariant &value) override;

    /// While the script compiles (in OnAddCode): the declarations it compiles
    /// against, where a caller adds its own functions. Null once compiled.
    kest::script::Environment *environment() const { return m_environment; }
    /// The script object of a TImpScript compiled here, or null.
    static TImpPascalScript *from(TImpScript *script);

    TImporter &importer() const { return m_importer; }
    /// The name messages give the script ("la zone X.OnPost", "BOF", …).
    const QString &name() const { return m_name; }
    kest::script::Script *script() const { return m_script.get(); }

private:
    friend std::unique_ptr<TImpScript> CompilePascalScript(TImporter &, const QString &, const QString &);

    TImporter &m_importer;
    QString m_name;
    kest::script::Environment *m_environment = nullptr;
    std::unique_ptr<kest::script::Script> m_script;
    std::vector<std::pair<int, kest::script::Value>> m_pending; // variables set by the host for the next run
    QString m_errorText;
    int m_errorLine = 0;
    int m_errorColumn = 0;
};

/// The compile-time hook: declares, in this order, the date library, the
/// engine's functions, one variable per field definition declared so far
/// ("String" for text, "Integer" for integer, "Double" for float and date
/// fields; Boolean and null fields get none, nor do names that are not
/// identifiers), the variable "value" (Variant), then calls the importer's
/// OnAddCode with the script.
void RegisterImporterScriptFunctions(TImporter &importer, TImpPascalScript &script,
                                     kest::script::Environment &environment);

/// Compiles one filter script (the ScriptCompiler of the engine's script door).
/// Throws EImporterException "Erreur de compilation pour %s\r\n%s".
std::unique_ptr<TImpScript> CompilePascalScript(TImporter &importer, const QString &name, const QString &source);

/// Installs CompilePascalScript as the engine's script compiler.
void InstallPascalScripts();

/// The number and date settings filter scripts convert with (the program's own).
kest::script::FormatSettings ImporterScriptSettings();

} // namespace kest::importengine
