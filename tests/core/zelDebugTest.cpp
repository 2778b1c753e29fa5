/*
 * Checks a list of debug events that is filled either through one helper per severity or by
 * handing over a ready-made event. Both ways lead to the same bookkeeping: an event gets its
 * position as its id and a timestamp, and its short texts are cut to a fixed length. The list
 * takes ownership of events through unique_ptr, and they are then read or replaced by position.
 */
#include "core/zelDebug.h"

#include "QtTestPrinters.h"

#include <gtest/gtest.h>

using namespace kest;

TEST(DebugEventList, CountsFatalAndErrorEventsOnly)
{
    TDebugEventList list;
    EXPECT_EQ(list.CountErrors(), 0);
    list.AddFatal(QStringLiteral("GD"), -1, QStringLiteral("gen"), QStringLiteral("f"));
    list.AddError(QStringLiteral("GD"), -1, QStringLiteral("gen"), QStringLiteral("e"));
    list.AddWarn(QStringLiteral("GD"), -1, QStringLiteral("gen"), QStringLiteral("w"));
    list.AddInfo(QStringLiteral("GD"), -1, QStringLiteral("gen"), QStringLiteral("i"));
    list.AddDebug(QStringLiteral("GD"), -1, QStringLiteral("gen"), QStringLiteral("d"));
    auto trace = std::make_unique<TDebugEvent>();
    trace->Severity = dbgTrace;
    // Add returns the position of the new event: five are already in the list, so the sixth lands
    // at 5.
    EXPECT_EQ(list.Add(std::move(trace)), 5);
    EXPECT_EQ(list.Count(), 6);
    EXPECT_EQ(list.CountErrors(), 2);

    const TDebugSeverities expected[] = {dbgFatal, dbgError, dbgWarn, dbgInfo, dbgDebug, dbgTrace};
    TDateTime previous = 0;
    for (int i = 0; i < list.Count(); ++i) {
        SCOPED_TRACE(i);
        const TDebugEvent *event = list.Items(i);
        EXPECT_EQ(event->idevent, i);
        EXPECT_EQ(event->Severity, expected[i]);
        EXPECT_GE(event->timestamp, previous);
        // Timestamps are fractions of a day counted from the start of the list, not absolute
        // times, so 1.0 / 24 is one hour.
        EXPECT_LT(event->timestamp, 1.0 / 24);  // well under an hour
        previous = event->timestamp;
    }
    EXPECT_EQ(list.Items(2)->message, QStringLiteral("w"));
    EXPECT_EQ(list.Items(2)->IdElement, -1);
    EXPECT_EQ(list.Items(2)->ElementType, QStringLiteral("GD"));
    EXPECT_EQ(list.Items(2)->ProcessName, QStringLiteral("gen"));
    EXPECT_NEAR(list.StartAt, Now(), 1.0 / 24);
}

TEST(DebugEventList, ShortTextsAreCutToTheirCapacity)
{
    TDebugEventList list;
    list.AddInfo(QStringLiteral("ABCDEFGH"), 7, QString(50, QLatin1Char('p')), QString(5000, QLatin1Char('m')));
    auto own = std::make_unique<TDebugEvent>();
    own->ProcessName = QString(45, QLatin1Char('q'));
    own->ElementType = QStringLiteral("123456");
    // The limits hold for an event built by the caller too: 45 characters of process name become
    // 40, and 6 of element type become 5. The message, above, keeps all its 5000.
    list.Add(std::move(own));
    EXPECT_EQ(list.Items(0)->ElementType, QStringLiteral("ABCDE"));
    EXPECT_EQ(list.Items(0)->ProcessName, QString(40, QLatin1Char('p')));
    EXPECT_EQ(list.Items(0)->message.size(), 5000);
    EXPECT_EQ(list.Items(1)->ProcessName.size(), 40);
    EXPECT_EQ(list.Items(1)->ElementType, QStringLiteral("12345"));
}

TEST(DebugEventList, ItemsAreReadAndReplacedByPosition)
{
    TDebugEventList list;
    list.AddWarn(QStringLiteral("GD"), 1, QStringLiteral("p"), QStringLiteral("old"));
    auto replacement = std::make_unique<TDebugEvent>();
    replacement->message = QStringLiteral("new");
    replacement->Severity = dbgError;
    list.SetItem(0, std::move(replacement));
    EXPECT_EQ(list.Items(0)->message, QStringLiteral("new"));
    // The warning did not count as an error but its replacement does, so the count follows the
    // events now in the list.
    EXPECT_EQ(list.CountErrors(), 1);
    EXPECT_THROW(list.Items(1), ERangeError);
    EXPECT_THROW(list.Items(-1), ERangeError);
    // SetItem only replaces: a position past the end throws and does not lengthen the list.
    EXPECT_THROW(list.SetItem(3, std::make_unique<TDebugEvent>()), ERangeError);
    EXPECT_THROW(list.Add(nullptr), EAssertionFailed);
}
