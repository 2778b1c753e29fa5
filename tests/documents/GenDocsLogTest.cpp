// The generation log: counting comes first, the panels show the counts after
// every event, and without an event list nothing is logged.

#include "documents/GenDocsLog.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace kest;
using namespace kest::documents;

// Drives a TGenDocsLog with two labels as counter panels and a debug event list, and checks that
// each logged event reaches the list while only warnings and errors move the counters. The panels
// are read after the events to show that their texts follow the counts. A second test leaves the
// event list out and expects the calls to have no effect.
TEST(GenDocsLog, CountsWarningsAndErrorsInThePanels)
{
    QLabel errors, warnings;
    TDebugEventList events;
    TGenDocsLog log;
    log.setCounterPanels(&errors, &warnings);
    log.DebugEventList = &events;
    log.ResetCounters();
    EXPECT_EQ(errors.text(), "Erreurs : 0");
    EXPECT_EQ(warnings.text(), "Avertissements : 0");

    log.LogWarning("FILTER", "w1");
    log.LogInfo("ActivateTable", "info");
    EXPECT_EQ(warnings.text(), "Avertissements : 1");
    log.LogWarning("FILTER", "w2");
    log.LogError("EvaluateFilter", "e1");
    log.LogDebug("ActivateTable", "SELECT 1");
    EXPECT_EQ(errors.text(), "Erreurs : 1");
    EXPECT_EQ(warnings.text(), "Avertissements : 2");
    EXPECT_EQ(log.nbErrors, 1);
    EXPECT_EQ(log.nbWarnings, 2);

    // Two warnings, one information, one error and one debug event make 5; ResetCounters adds
    // none. Index 3 is therefore the error "e1".
    ASSERT_EQ(events.Count(), 5);
    const TDebugEvent *e = events.Items(3);
    EXPECT_EQ(e->Severity, dbgError);
    EXPECT_EQ(e->ElementType, "GD");
    EXPECT_EQ(e->IdElement, -1);
    EXPECT_EQ(e->ProcessName, "EvaluateFilter");
    EXPECT_EQ(events.Items(4)->Severity, dbgDebug);

    // A fatal event counts nothing.
    log.LogFatal("Exception/MailMerge", "boom");
    EXPECT_EQ(log.nbErrors, 1);

    log.ResetCounters();
    EXPECT_EQ(errors.text(), "Erreurs : 0");
    EXPECT_EQ(warnings.text(), "Avertissements : 0");
}

TEST(GenDocsLog, WithoutAnEventListNothingIsLoggedOrCounted)
{
    QLabel errors, warnings;
    TGenDocsLog log;
    log.setCounterPanels(&errors, &warnings);
    log.LogError("x", "y");
    log.LogWarning("x", "y");
    EXPECT_EQ(log.nbErrors, 0);
    EXPECT_EQ(log.nbWarnings, 0);
    // Empty rather than "Erreurs : 0": the panel is not even written.
    EXPECT_TRUE(errors.text().isEmpty());
}
