/*
 * Passes each event of a generation to the event list now attached, under the generator's fixed
 * element type and id, and keeps the two counts beside it. Without a list the logging calls return
 * before they count. Info, debug, warning and error events end in UpdateCounters, which writes the
 * panels and runs the event loop; a fatal event leaves the panels as they are.
 */
#include "documents/GenDocsLog.h"

#include "l10n/LanguageManager.h"

#include <QCoreApplication>
#include <QLabel>

namespace kest::documents {

void TGenDocsLog::setCounterPanels(QLabel *errors, QLabel *warnings)
{
    m_errors = errors;
    m_warnings = warnings;
}

QString TGenDocsLog::errorsText(int count)
{
    return Format(LangText(QStringLiteral("@GenDocs.Msg_Errors"), QStringLiteral("Erreurs : %d")), {count});
}

QString TGenDocsLog::warningsText(int count)
{
    return Format(LangText(QStringLiteral("@GenDocs.Msg_Warnings"), QStringLiteral("Avertissements : %d")),
                  {count});
}

void TGenDocsLog::LogInfo(const QString &processName, const QString &message)
{
    if (!DebugEventList)
        return;
    DebugEventList->AddInfo(GenDocsElementType, GenDocsElementId, processName, message);
    UpdateCounters();
}

void TGenDocsLog::LogDebug(const QString &processName, const QString &message)
{
    if (!DebugEventList)
        return;
    DebugEventList->AddDebug(GenDocsElementType, GenDocsElementId, processName, message);
    UpdateCounters();
}

void TGenDocsLog::LogWarning(const QString &processName, const QString &message)
{
    if (!DebugEventList)
        return;
    ++nbWarnings;
    DebugEventList->AddWarn(GenDocsElementType, GenDocsElementId, processName, message);
    UpdateCounters();
}

void TGenDocsLog::LogError(const QString &processName, const QString &message)
{
    if (!DebugEventList)
        return;
    ++nbErrors;
    DebugEventList->AddError(GenDocsElementType, GenDocsElementId, processName, message);
    UpdateCounters();
}

void TGenDocsLog::LogFatal(const QString &processName, const QString &message)
{
    if (!DebugEventList)
        return;
    DebugEventList->AddFatal(GenDocsElementType, GenDocsElementId, processName, message);
}

void TGenDocsLog::ResetCounters()
{
    nbErrors = 0;
    nbWarnings = 0;
    UpdateCounters();
}

void TGenDocsLog::UpdateCounters()
{
    // Both pointers are QPointer: they turn null when a label is destroyed, and counting goes on
    // without it.
    if (m_errors)
        m_errors->setText(errorsText(nbErrors));
    if (m_warnings)
        m_warnings->setText(warningsText(nbWarnings));
    // Pending events run inside the logging call, so slots of the window can be entered before the
    // caller's next statement.
    QCoreApplication::processEvents();
}

} // namespace kest::documents
