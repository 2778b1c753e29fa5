/*
 * Checks how a distribution number turns into a quarter label, a year and the first and last day
 * of its quarter. Number 501 is the first quarter of 1983, and each step is one quarter.
 */
#include "core/Utils_SACEM.h"

#include "QtTestPrinters.h"

#include <gtest/gtest.h>

using namespace kest;

TEST(SacemDistNumbers, LabelsAndYears)
{
    struct Case { int n; const char *label; int year; };
    // 630 is 129 quarters after 501, that is 32 years and one quarter, so Q2/2015. Numbers from
    // 150 to 500 share one label and give year 0; below 150 the label changes and the year stays
    // 0.
    const Case cases[] = {
        {501, "Q1/1983", 1983}, {504, "Q4/1983", 1983}, {505, "Q1/1984", 1984}, {508, "Q4/1984", 1984},
        {630, "Q2/2015", 2015}, {500, "Pre 1983", 0}, {150, "Pre 1983", 0}, {149, "Ant.", 0},
        {0, "Ant.", 0}, {-5, "Ant.", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(SacemDistNumberToLabel(c.n), QString::fromLatin1(c.label));
        EXPECT_EQ(SacemDistNumberToYear(c.n), c.year);
    }
}

TEST(SacemDistNumbers, QuarterDatesCountBackByWholeQuartersBefore501)
{
    struct Case { int n; QDate start; QDate end; };
    // Counting back must round down, not towards zero: 150 is 351 quarters before 501, so 88 years
    // back and one quarter on, the second quarter of 1895. Below 150 both dates are null.
    const Case cases[] = {
        {501, QDate(1983, 1, 1), QDate(1983, 3, 31)},
        {502, QDate(1983, 4, 1), QDate(1983, 6, 30)},
        {503, QDate(1983, 7, 1), QDate(1983, 9, 30)},
        {504, QDate(1983, 10, 1), QDate(1983, 12, 31)},
        {505, QDate(1984, 1, 1), QDate(1984, 3, 31)},
        {630, QDate(2015, 4, 1), QDate(2015, 6, 30)},
        // Before 1983: each number one quarter earlier, none landing after 501.
        {500, QDate(1982, 10, 1), QDate(1982, 12, 31)},
        {499, QDate(1982, 7, 1), QDate(1982, 9, 30)},
        {498, QDate(1982, 4, 1), QDate(1982, 6, 30)},
        {497, QDate(1982, 1, 1), QDate(1982, 3, 31)},
        {150, QDate(1895, 4, 1), QDate(1895, 6, 30)},
        {149, QDate(), QDate()},
        {0, QDate(), QDate()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(SacemDistNumberStartDate(c.n), c.start);
        EXPECT_EQ(SacemDistNumberEndDate(c.n), c.end);
    }
    // Consecutive numbers are consecutive quarters, with neither gap nor overlap.
    for (int n = 150; n < 800; ++n) {
        // The run crosses from 500 to 501, where counting back meets counting forward.
        SCOPED_TRACE(n);
        ASSERT_EQ(SacemDistNumberEndDate(n).addDays(1), SacemDistNumberStartDate(n + 1));
        ASSERT_LT(SacemDistNumberStartDate(n), SacemDistNumberEndDate(n));
    }
}
