/*
 * Checks how a stored cell number becomes displayed text, how format codes are sorted into kinds,
 * and how day serials map to calendar dates and back. The larger tests walk a table with one
 * EXPECT per row under SCOPED_TRACE, so a failing row is named and the rows after it still run. No
 * state is shared between the tests, so their order does not matter. Serial 45366, which is 15
 * March 2024, ties the rendering rows to the conversion checks.
 */
#include "SheetTestSupport.h"

#include "platform/sheet/NumberFormat.h"

#include <gtest/gtest.h>

using namespace kest::sheet;

namespace {

// The two format strings are decoded as UTF-8 in the loop, so a row may hold characters such as €
// or accented letters.
struct RenderCase {
    const char *name;
    double value;
    const char *format;
    const char *expected;
};

TEST(NumberFormat, RendersValuesAsTheFormatShowsThem)
{
    // Times are fractions of a day: 1.0 / 86400 is one second and 5.0 / 1440 is five minutes, so
    // 0.5 plus the latter shows 12:05. The serial 45366.999999 lies 0.0864 seconds before
    // midnight, so rounding to the second must carry into the next day, month and year fields
    // included. In the elapsed row 1.5 days is 36 hours, which [h] does not wrap at 24.
    const RenderCase cases[] = {
        {"general keeps needed decimals", 1234.5, "General", "1234.5"},
        {"general hides binary noise", 0.1 + 0.2, "General", "0.3"},
        {"general large uses exponent", 1e20, "General", "1E+20"},
        {"general small uses exponent", 1.5e-7, "General", "1.5E-07"},
        {"general negative", -3, "General", "-3"},
        {"empty format is general", 2.25, "", "2.25"},
        {"fixed decimals round", 1234.567, "0.00", "1234.57"},
        {"thousands and decimals", 1234.5, "#,##0.00", "1,234.50"},
        {"thousands millions", 1234567, "#,##0", "1,234,567"},
        {"negative with single section", -1234.5, "#,##0.00", "-1,234.50"},
        {"negative rounding to zero has no sign", -0.001, "0.00", "0.00"},
        {"percent two decimals", 0.125, "0.00%", "12.50%"},
        {"percent whole", 0.5, "0%", "50%"},
        {"scientific", 12345.678, "0.00E+00", "1.23E+04"},
        {"scientific negative exponent", 0.00012, "0.0E+00", "1.2E-04"},
        {"fraction half", 0.5, "# ?/?", "1/2"},
        {"fraction with whole part", 1.25, "# ?/?", "1 1/4"},
        {"zero padded", 5, "000", "005"},
        {"quoted currency", 1234.5, "#,##0.00 \"€\"", "1,234.50 €"},
        {"bracketed currency symbol", 1234.5, "[$€-40C] #,##0.00", "€ 1,234.50"},
        {"negative section without sign", -5, "#,##0;(#,##0)", "(5)"},
        {"zero section", 0, "#,##0;(#,##0);\"-\"", "-"},
        {"trailing comma scales by thousand", 1500000, "#,##0,", "1,500"},
        {"optional digits drop", 0.5, "#.##", ".5"},
        {"colour ignored", 0.5, "[Red]0.00", "0.50"},
        {"literal prefix", 2, "\"Total: \"0", "Total: 2"},
        {"space of a character", 7, "0_);(0)", "7 "},
        {"escaped literal", 3, "0\\h", "3h"},
        {"date", 45366, "dd/mm/yyyy", "15/03/2024"},
        {"date and time", 45366.5, "dd/mm/yyyy hh:mm", "15/03/2024 12:00"},
        {"built-in date and time rounds to the second", 45366.999999, "dd/mm/yyyy hh:mm:ss", "16/03/2024 00:00:00"},
        {"twelve-hour clock", 45366.75, "h:mm AM/PM", "6:00 PM"},
        {"french month name", 45366, "d mmm yyyy", "15 mars 2024"},
        {"french day and month names", 45366, "dddd d mmmm", "vendredi 15 mars"},
        {"short year and months", 45366, "yy-m-d", "24-3-15"},
        {"elapsed hours", 1.5, "[h]:mm:ss", "36:00:00"},
        {"minutes and tenths", 1.0 / 86400, "mm:ss.0", "00:01.0"},
        {"minutes after hours", 0.5 + 5.0 / 1440, "hh:mm", "12:05"},
    };
    for (const RenderCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatNumber(c.value, QString::fromUtf8(c.format)), QString::fromUtf8(c.expected));
    }
}

TEST(NumberFormat, DatesOfThe1904SystemCountFromThen)
{
    EXPECT_EQ(formatNumber(0, QStringLiteral("dd/mm/yyyy"), true), QStringLiteral("01/01/1904"));
    // The two calendars lie 1462 days apart: 43904 here names the day that is 45366 in the default
    // one.
    EXPECT_EQ(formatNumber(43904, QStringLiteral("dd/mm/yyyy"), true), QStringLiteral("15/03/2024"));
}

TEST(NumberFormat, NegativeDatesCannotBeShown)
{
    // The filler is seven marks although the format would take ten characters, so its length does
    // not follow the format.
    EXPECT_EQ(formatNumber(-1, QStringLiteral("dd/mm/yyyy")), QStringLiteral("#######"));
}

TEST(NumberFormat, ClassifiesFormatCodes)
{
    // The kind comes from the code alone, with no value at hand. The letter m depends on its
    // neighbours: mmm-yy is a date, while mm:ss.0 is a time.
    const struct {
        const char *format;
        FormatKind kind;
    } cases[] = {
        {"", FormatKind::General},
        {"General", FormatKind::General},
        {"0.00", FormatKind::Number},
        {"#,##0 \"h\"", FormatKind::Number},        // a quoted letter is no time
        {"[Red]0.00", FormatKind::Number},          // nor the letters of a colour
        {"0.00 \"%\"", FormatKind::Number},         // a quoted % does not scale
        {"0%", FormatKind::Percent},
        {"0.00%;[Red]-0.00%", FormatKind::Percent},
        {"dd/mm/yyyy", FormatKind::Date},
        {"mmm-yy", FormatKind::Date},
        {"[$-40C]dd/mm/yy", FormatKind::Date},
        {"h:mm", FormatKind::Time},
        {"mm:ss.0", FormatKind::Time},
        {"[h]:mm:ss", FormatKind::Time},
        {"dd/mm/yyyy hh:mm", FormatKind::DateTime},
        {"@", FormatKind::Text},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(classifyNumberFormat(QString::fromUtf8(c.format)), c.kind);
    }
}

TEST(NumberFormat, BuiltInFormatsHaveTheirCodes)
{
    EXPECT_EQ(builtinNumberFormat(0), QStringLiteral("General"));
    EXPECT_EQ(builtinNumberFormat(9), QStringLiteral("0%"));
    EXPECT_EQ(builtinNumberFormat(10), QStringLiteral("0.00%"));
    EXPECT_EQ(builtinNumberFormat(14), QStringLiteral("dd/mm/yyyy"));
    EXPECT_EQ(builtinNumberFormat(49), QStringLiteral("@"));
    // An id without a built-in code gives an empty string. Test for that before classifying,
    // because an empty code counts as General.
    EXPECT_TRUE(builtinNumberFormat(164).isEmpty());
    // Every built-in date id classifies as a date or time.
    for (int id : {14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 46, 47}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(isDateKind(classifyNumberFormat(builtinNumberFormat(id))));
    }
}

TEST(NumberFormat, SerialDaysFollowTheWorkbookCalendar)
{
    // January and February 1900 hold 31 + 28 = 59 days, so serials up to 59 match the real day
    // count. From 61 on the serial runs one ahead of it, and the conversion needs a separate case
    // for each side.
    EXPECT_EQ(serialToDateTime(1).date(), QDate(1900, 1, 1));
    EXPECT_EQ(serialToDateTime(59).date(), QDate(1900, 2, 28));
    // 60 is the 29 February 1900 the format counts although it never was.
    EXPECT_EQ(serialToDateTime(61).date(), QDate(1900, 3, 1));
    EXPECT_EQ(serialToDateTime(45366.5), QDateTime(QDate(2024, 3, 15), QTime(12, 0)));
    EXPECT_EQ(serialToDateTime(0, true).date(), QDate(1904, 1, 1));
    EXPECT_FALSE(serialToDateTime(-1).isValid());

    EXPECT_EQ(dateTimeToSerial(QDateTime(QDate(2024, 3, 15), QTime(0, 0))), 45366);
    EXPECT_EQ(dateTimeToSerial(QDateTime(QDate(1900, 1, 1), QTime(0, 0))), 1);
    EXPECT_EQ(dateTimeToSerial(QDateTime(QDate(2024, 3, 15), QTime(0, 0)), true), 43904);
    // A millisecond is about 1.2e-8 of a day. The serial is a double with finer steps than that at
    // this size, but the way back must round to the nearest millisecond for the exact comparison
    // to hold.
    const QDateTime when(QDate(1999, 12, 31), QTime(23, 59, 59, 500));
    EXPECT_EQ(serialToDateTime(dateTimeToSerial(when)), when);
}

} // namespace
