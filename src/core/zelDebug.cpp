/*
 * Collects events in memory in the order they are added. The adders named after a severity all go
 * through addWith, which builds the event and hands it to Add, where it gets its position and time
 * and has its short texts cut. Access by position passes through checkIndex, so an index outside
 * the list throws instead of reaching the vector.
 */
#include "core/zelDebug.h"

namespace kest {

TDebugEventList::TDebugEventList() : StartAt(Now())
{
    m_clock.start();
}

int TDebugEventList::Add(std::unique_ptr<TDebugEvent> AObject)
{
    if (!AObject)
        throw EAssertionFailed(QStringLiteral("TDebugEventList.Add: no event"));
    // Read before the push, so the count is the index the event is about to take; a value set by
    // the caller is overwritten.
    AObject->idevent = Count();
    // Nanoseconds divided by those in a day: half an hour is 1800e9 / 86400e9, about 0.0208.
    AObject->timestamp = double(m_clock.nsecsElapsed()) / 86400.0e9;
    AObject->ElementType.truncate(DebugElementTypeLength);
    AObject->ProcessName.truncate(DebugProcessNameLength);
    m_items.push_back(std::move(AObject));
    return Count() - 1;
}

void TDebugEventList::addWith(TDebugSeverities severity, const QString &elementType, int idElement,
                              const QString &processName, const QString &message)
{
    auto event = std::make_unique<TDebugEvent>();
    event->Severity = severity;
    event->ElementType = elementType;
    event->IdElement = idElement;
    event->ProcessName = processName;
    event->message = message;
    Add(std::move(event));
}

void TDebugEventList::AddFatal(const QString &AElementType, int AIdElement,
                               const QString &AProcessName, const QString &AMessage)
{
    addWith(dbgFatal, AElementType, AIdElement, AProcessName, AMessage);
}

void TDebugEventList::AddError(const QString &AElementType, int AIdElement,
                               const QString &AProcessName, const QString &AMessage)
{
    addWith(dbgError, AElementType, AIdElement, AProcessName, AMessage);
}

void TDebugEventList::AddWarn(const QString &AElementType, int AIdElement,
                              const QString &AProcessName, const QString &AMessage)
{
    addWith(dbgWarn, AElementType, AIdElement, AProcessName, AMessage);
}

void TDebugEventList::AddInfo(const QString &AElementType, int AIdElement,
                              const QString &AProcessName, const QString &AMessage)
{
    addWith(dbgInfo, AElementType, AIdElement, AProcessName, AMessage);
}

void TDebugEventList::AddDebug(const QString &AElementType, int AIdElement,
                               const QString &AProcessName, const QString &AMessage)
{
    addWith(dbgDebug, AElementType, AIdElement, AProcessName, AMessage);
}

int TDebugEventList::CountErrors() const
{
    int count = 0;
    for (const auto &event : m_items) {
        if (event->Severity == dbgFatal || event->Severity == dbgError)
            ++count;
    }
    return count;
}

void TDebugEventList::checkIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw ERangeError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

TDebugEvent *TDebugEventList::Items(int index) const
{
    checkIndex(index);
    // The list keeps ownership. The pointer survives later additions, because the vector moves
    // only its unique_ptrs, but not a SetItem at this position.
    return m_items[size_t(index)].get();
}

void TDebugEventList::SetItem(int index, std::unique_ptr<TDebugEvent> event)
{
    checkIndex(index);
    // Stored as given: Add's numbering, timing and cutting are not applied here. The event must
    // not be null, since CountErrors dereferences each entry.
    m_items[size_t(index)] = std::move(event);
}

} // namespace kest
