#pragma once

// The event log of one document generation: every step writes what it did and
// what went wrong, errors and warnings are counted, and the two counts are shown
// (and the window repainted) after each event, so a long generation stays
// visible. The generator window owns one and points it at its status panels.

#include "core/zelDebug.h"

#include <QPointer>
#include <QString>

class QLabel;

namespace kest::documents {

/// Element type and id of every event of the generator.
inline const QString GenDocsElementType = QStringLiteral("GD");
constexpr int GenDocsElementId = -1;

class TGenDocsLog
{
public:
    /// The events of the current generation; not owned. Null outside a generation:
    /// then the logging calls add nothing and count nothing.
    TDebugEventList *DebugEventList = nullptr;
    int nbErrors = 0;
    int nbWarnings = 0;

    /// The status panels that show "Erreurs : %d" and "Avertissements : %d".
    void setCounterPanels(QLabel *errors, QLabel *warnings);

    void LogInfo(const QString &processName, const QString &message);
    void LogDebug(const QString &processName, const QString &message);
    /// Counts the warning first, then adds the event.
    void LogWarning(const QString &processName, const QString &message);
    /// Counts the error first, then adds the event.
    void LogError(const QString &processName, const QString &message);
    /// A fatal event; it counts nothing.
    void LogFatal(const QString &processName, const QString &message);
    void ResetCounters();
    /// Shows the counts in the panels and lets the application process pending events.
    void UpdateCounters();

    static QString errorsText(int count);
    static QString warningsText(int count);

private:
    QPointer<QLabel> m_errors;
    QPointer<QLabel> m_warnings;
};

} // namespace kest::documents
