/*
 * Holds the one installed script compiler and passes each compile request to it, handing the
 * finished script to the importer that will own it.
 */
#include "importengine/zelImporterScript.h"

#include "importengine/zelImporter.h"
#include "importengine/zelImporterTexts.h"

namespace kest::importengine {

namespace {
ScriptCompiler &compilerSlot()
{
    // Built on the first call, so a compiler can be installed even during static initialisation.
    static ScriptCompiler compiler;
    return compiler;
}
} // namespace

void setScriptCompiler(ScriptCompiler compiler)
{
    compilerSlot() = std::move(compiler);
}

bool hasScriptCompiler()
{
    return bool(compilerSlot());
}

TImpScript *CompileScript(TImporter &importer, const QString &name, const QString &source)
{
    if (!compilerSlot())
        throw EImporterException(Fmt(
            QStringLiteral("Impossible de compiler %s : aucun interpréteur de scripts n'est disponible"),
            name));
    std::unique_ptr<TImpScript> script = compilerSlot()(importer, name, source);
    // A compiler that returns null without throwing is reported as a compile error with no
    // details.
    if (!script)
        throw EImporterException(Fmt(QStringLiteral("Erreur de compilation pour %s\r\n%s"), name, QString()));
    return importer.AdoptScript(std::move(script));
}

} // namespace kest::importengine
