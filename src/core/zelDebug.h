#pragma once

// A journal of events kept in memory by long-running work (document
// generation): when each happened since the journal began, how serious it is,
// which element and process it concerns, and a message.

#include "core/DelphiFormat.h"

#include <QElapsedTimer>
#include <QString>

#include <memory>
#include <vector>

namespace kest {

enum TDebugSeverities { dbgFatal, dbgError, dbgWarn, dbgInfo, dbgDebug, dbgTrace };

/// Capacities of the short texts of an event.
constexpr int DebugElementTypeLength = 5;
constexpr int DebugProcessNameLength = 40;

class TDebugEvent
{
public:
    int idevent = 0;                 ///< position in its list, from 0
    TDateTime timestamp = 0;         ///< time since the list began, in days
    TDebugSeverities Severity = dbgInfo;
    QString ProcessName;             ///< at most 40 characters
    QString message;
    QString ElementType;             ///< at most 5 characters
    int IdElement = 0;
};

/// An owning list of events.
class TDebugEventList
{
public:
    TDebugEventList();
    TDebugEventList(const TDebugEventList &) = delete;
    TDebugEventList &operator=(const TDebugEventList &) = delete;

    /// When the list was created.
    TDateTime StartAt;

    /// Appends the event, sets its position and its time since StartAt, and
    /// cuts its element type and process name to their capacities.
    int Add(std::unique_ptr<TDebugEvent> AObject);
    void AddFatal(const QString &AElementType, int AIdElement, const QString &AProcessName,
                  const QString &AMessage);
    void AddError(const QString &AElementType, int AIdElement, const QString &AProcessName,
                  const QString &AMessage);
    void AddWarn(const QString &AElementType, int AIdElement, const QString &AProcessName,
                 const QString &AMessage);
    void AddInfo(const QString &AElementType, int AIdElement, const QString &AProcessName,
                 const QString &AMessage);
    void AddDebug(const QString &AElementType, int AIdElement, const QString &AProcessName,
                  const QString &AMessage);
    /// Events of severity dbgFatal or dbgError.
    int CountErrors() const;

    int Count() const { return int(m_items.size()); }
    /// The event at a position. Throws ERangeError outside the list.
    TDebugEvent *Items(int index) const;
    /// Replaces (and frees) the event at a position. Throws ERangeError outside the list.
    void SetItem(int index, std::unique_ptr<TDebugEvent> event);

private:
    void addWith(TDebugSeverities severity, const QString &elementType, int idElement,
                 const QString &processName, const QString &message);
    void checkIndex(int index) const;

    std::vector<std::unique_ptr<TDebugEvent>> m_items;
    // Elapsed time comes from a monotonic clock, so timestamps never go back.
    QElapsedTimer m_clock;
};

} // namespace kest
