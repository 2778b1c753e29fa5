/*
 * Pins down the exact output, and the refusals, of functions that turn numbers, currency amounts
 * and dates into text by pattern and read them back from text. Most tests send a table of inputs
 * through a single call and name the failing row with a trace. Settings passed along decide
 * separators, names and date order, and calls without settings are expected to give French
 * results. The two shared settings references are constant, and the test that needs other
 * separators alters a copy, so the tests do not influence one another.
 */
#include "core/DelphiFormat.h"

#include "QtTestPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kest;

namespace {

// Both references are bound during static initialisation, before main runs, so french() and
// invariant() must not depend on anything that main sets up.
const FormatSettings &fr = FormatSettings::french();
const FormatSettings &inv = FormatSettings::invariant();

struct FloatCase
{
    const char *name;
    const char *pattern;
    // Rows may give whole numbers such as -5 or 1234567: inside braces a constant integer converts
    // to double as long as the double holds it exactly.
    double value;
    const char *expected;
};

// Runs each row through FormatFloat with the same settings. Patterns and results are read as
// UTF-8, because they contain characters such as the euro sign. The non-fatal check lets the
// remaining rows run after a failure, and the trace names the row.
void checkFloatCases(std::initializer_list<FloatCase> cases, const FormatSettings &fs)
{
    for (const FloatCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatFloat(QString::fromUtf8(c.pattern), c.value, fs), QString::fromUtf8(c.expected));
    }
}

} // namespace

// ---------------------------------------------------------------- FormatFloat

TEST(FormatFloat, BlankGroupedAmountsOfTheGridsAndReports)
{
    // The blanks are literal text between placeholders, and one appears just when a digit stands
    // before it. With 1234.5 the digits fill from the right: 234 takes the last three places, 1
    // the place before, and the unused placeholders vanish with their blank. With 1234567 in "#
    // ##0.00", 567 fills the last three places and the surplus 1234 piles up at the first one. A
    // minus goes directly before the first digit, behind any prefix text.
    checkFloatCases({
        {"grouped thousands", "# ### ##0.00", 1234.5, "1 234,50"},
        {"millions", "# ### ##0.00", 1234567.891, "1 234 567,89"},
        {"small value has no leading blanks", "# ### ##0.00", 12.5, "12,50"},
        {"zero keeps its zero digit", "# ### ##0.00", 0, "0,00"},
        {"below one", "# ### ##0.00", 0.5, "0,50"},
        {"negative sign next to the digits", "# ### ##0.00", -1234.5, "-1 234,50"},
        {"negative small", "# ### ##0.00", -5, "-5,00"},
        {"exactly the placeholders", "# ### ##0.00", 9999999.99, "9 999 999,99"},
        // Digits beyond the pattern all stand at its first placeholder.
        {"more digits than the pattern", "# ##0.00", 1234567, "1234 567,00"},
        {"euro suffix", "### ##0.00 €", 1234.5, "1 234,50 €"},
        {"euro suffix small", "### ##0.00 €", 3, "3,00 €"},
        {"prefix text stays", "Montant total : # ##0.00 €", 5, "Montant total : 5,00 €"},
        {"prefix text with a negative", "Montant total : # ##0.00 €", -5, "Montant total : -5,00 €"},
        {"many decimals optional", "# ### ##0.00######", 1.123456789, "1,12345679"},
        {"optional decimals not shown", "# ### ##0.00######", 1234.5, "1 234,50"},
        {"four decimals", "# ### ##0.0000", 0.0077, "0,0077"},
        {"integer pattern", "# ### ### ##0", 1234567890, "1 234 567 890"},
    }, fr);
}

TEST(FormatFloat, PercentCommaGroupingAndSections)
{
    // The percent sign is plain text and multiplies nothing, so 0.5 gives "0,50 %". Up to three
    // sections serve positive, negative and zero values. The section is chosen after rounding:
    // -0.001 becomes 0.00 and is treated as zero, without a sign. A filled negative section writes
    // its own sign or brackets, while an empty one falls back to the first section with an
    // automatic minus. In "0 ';' 0" the quoted semicolon splits nothing, and the digits of 12 go
    // to either side of it.
    checkFloatCases({
        {"percent", "##0.00 %", 12.5, "12,50 %"},
        {"percent of a fraction", "##0.00 %", 0.5, "0,50 %"},
        {"percent without blank", "0.00%", 33.333, "33,33%"},
        {"comma groups with the settings separator", ",0.00 €;-,0.00 €", 1234.5, "1 234,50 €"},
        {"negative section", ",0.00 €;-,0.00 €", -1234.5, "-1 234,50 €"},
        {"zero falls back to the first section", ",0.00 €;-,0.00 €", 0, "0,00 €"},
        {"rounds to zero: shown as zero, unsigned", ",0.00 €;-,0.00 €", -0.001, "0,00 €"},
        {"negative section carries no automatic sign", "0.00;(0.00);'zéro'", -5, "(5,00)"},
        {"zero section", "0.00;(0.00);'zéro'", 0, "zéro"},
        {"rounded-to-zero takes the zero section", "0.00;(0.00);'zéro'", 0.001, "zéro"},
        {"empty negative section uses the first with a sign", "0.00;;", -5, "-5,00"},
        {"semicolon inside quotes is text", "0 ';' 0", 12, "1 ; 2"},
    }, fr);
}

TEST(FormatFloat, RoundsHalfAwayFromZeroOnTheDecimalValue)
{
    // Rounding has to work on the decimal digits of the value and not on its binary form. The
    // double nearest to 1.005 lies slightly below it, so rounding the binary value would give
    // 1,00. 0.125 is exact in binary and separates this rule from rounding to even, which would
    // give 0,12. A carry may lengthen the number: 999999.996 becomes 1000000.00 and gains a new
    // group.
    checkFloatCases({
        {"1.005 is a half", "0.00", 1.005, "1,01"},
        {"2.675 is a half", "0.00", 2.675, "2,68"},
        {"exact binary half", "0.00", 0.125, "0,13"},
        {"negative half away from zero", "0.00", -0.125, "-0,13"},
        {"integer half", "0", 2.5, "3"},
        {"negative integer half", "0", -2.5, "-3"},
        {"below the half", "0.00", 1.0049, "1,00"},
        {"carry through nines", "0.00", 9.995, "10,00"},
        {"carry adds a digit", "#,##0.00", 999999.996, "1 000 000,00"},
        {"optional decimal digits", "0.00###", 1.234567, "1,23457"},
        {"optional decimal digits padded to the zeros", "0.00###", 1.5, "1,50"},
    }, fr);
}

TEST(FormatFloat, PlaceholdersLiteralsAndScientific)
{
    // A 0 forces a digit, while a # shows one just when it is needed, so "#.##" yields an empty
    // text for zero. Integer digits are never lost: ".00" still prints the 12 of 12.5. In
    // scientific patterns E+ writes the exponent's sign each time, and E- just for negative
    // exponents. Rounding comes before the exponent is settled: 9.99 with one decimal becomes 10.0
    // and is rewritten as 1,0E+01.
    checkFloatCases({
        {"zero-filled integer", "000", 7, "007"},
        {"zero-filled with groups", "0,000", 5, "0 005"},
        {"optional everything shows nothing for zero", "#.##", 0, ""},
        {"no integer zero", "#.##", 0.5, ",5"},
        {"decimal point only when decimals show", "#.##", 3, "3"},
        {"no integer placeholder takes the integer digits", ".00", 12.5, "12,50"},
        {"double-quoted text", "\"Total: \"0.00", 5, "Total: 5,00"},
        {"single-quoted text with a letter", "0.00' h'", 1.5, "1,50 h"},
        {"scientific", "0.00E+00", 1234.5, "1,23E+03"},
        {"scientific small", "0.00E+00", 0.000123, "1,23E-04"},
        {"scientific minus-only sign", "0.0E-0", 1234.5, "1,2E3"},
        {"scientific rounding carries", "0.0E+00", 9.99, "1,0E+01"},
        {"scientific zero", "0.00E+00", 0, "0,00E+00"},
    }, fr);
    // An empty pattern gives the plain general form of the number, still with the decimal
    // separator of the settings.
    EXPECT_EQ(FormatFloat(QString(), 0.1, fr), QStringLiteral("0,1"));
    // Values that are not finite ignore the pattern and give a fixed word, with a minus for
    // negative infinity.
    EXPECT_EQ(FormatFloat(QStringLiteral("0.00"), std::numeric_limits<double>::quiet_NaN()),
              QStringLiteral("NAN"));
    EXPECT_EQ(FormatFloat(QStringLiteral("0.00"), -std::numeric_limits<double>::infinity()),
              QStringLiteral("-INF"));
}

TEST(FormatFloat, InvariantSettingsWriteAPoint)
{
    // A comma in the pattern asks for the separator of the settings, here a comma. The blank in "#
    // ##0.00" is literal text, so it stays a blank whatever the settings say.
    checkFloatCases({
        {"point", "0.00", 1234.5, "1234.50"},
        {"comma groups", ",0.00", 1234567.5, "1,234,567.50"},
        {"literal blanks still group", "# ##0.00", 1234.5, "1 234.50"},
    }, inv);
}

TEST(FormatCurr, CurrencyAmountsAreExact)
{
    // The raw value counts ten-thousandths: 12345678 stands for 1234.5678, which rounds to 1
    // 234,57.
    EXPECT_EQ(FormatCurr(QStringLiteral(",0.00 €"), Currency::fromRaw(12345678)), QStringLiteral("1 234,57 €"));
    EXPECT_EQ(FormatCurr(QStringLiteral("0.00"), Currency::fromRaw(10050)), QStringLiteral("1,01"));
    EXPECT_EQ(FormatCurr(QStringLiteral("0.0000"), Currency::fromRaw(-1)), QStringLiteral("-0,0001"));
    // The amount is -0.0049. It rounds to zero, and the minus must go with it.
    EXPECT_EQ(FormatCurr(QStringLiteral("0.00"), Currency::fromRaw(-49)), QStringLiteral("0,00"));
    // The largest amount has nineteen digits, more than a double can hold. The expected cents come
    // out just when the formatting works on the integer itself.
    EXPECT_EQ(FormatCurr(QStringLiteral("#,##0.00"), Currency::fromRaw(std::numeric_limits<qint64>::max())),
              QStringLiteral("922 337 203 685 477,58"));
}

// ---------------------------------------------------------------- Format

TEST(Format, IntegersWidthsPrecisionAndFlags)
{
    // The C++ type of each argument decides its kind, so {42}, {1.5} and {"x"} give an integer, a
    // float and a text. The conversions accept or refuse an argument by that kind.
    struct Case { const char *name; const char *format; std::vector<FormatArg> args; const char *expected; };
    // The precision counts digits and leaves out the sign, so -42 with "%.5d" gives five digits
    // behind the minus. A leading zero in the width is just part of the number, so "%05d" pads
    // with blanks, unlike C's printf. Negative values in hexadecimal or unsigned form show the
    // bits of their own type: -1 as an int gives eight F, as a 64-bit value sixteen.
    const Case cases[] = {
        {"plain", "%d", {42}, "42"},
        {"width pads blanks on the left", "%5d", {42}, "   42"},
        {"minus flag pads on the right", "%-5d|", {42}, "42   |"},
        {"precision pads zeros after the sign", "%.5d", {-42}, "-00042"},
        {"width and precision", "%6.3d", {7}, "   007"},
        {"a width of zeros is still blanks", "%05d", {42}, "   42"},
        {"64-bit", "%d", {qint64(9000000000LL)}, "9000000000"},
        {"hexadecimal upper case", "%x", {255}, "FF"},
        {"hexadecimal precision", "%.4x", {255}, "00FF"},
        {"hexadecimal of a negative int is 32-bit", "%x", {-1}, "FFFFFFFF"},
        {"hexadecimal of a negative 64-bit value", "%x", {qint64(-1)}, "FFFFFFFFFFFFFFFF"},
        {"unsigned of a negative int", "%u", {-1}, "4294967295"},
        {"percent sign", "100%%", {}, "100%"},
        {"profiling line", "%s : %d - %s", {"load", 3, "00:00:01.500"}, "load : 3 - 00:00:01.500"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Format(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.expected));
    }
}

TEST(Format, FloatsMoneyAndTexts)
{
    struct Case { const char *name; const char *format; std::vector<FormatArg> args; const char *expected; };
    // For "%e" the precision counts significant digits, so "%.3e" shows two decimals. "%g" keeps
    // the fixed form down to 0.0001 and writes 0.00001 with an exponent. An explicit index moves
    // the running position: after "%0:s" the plain "%s" takes argument 1, hence "b a b". Each star
    // uses up an argument ahead of the value: 5 is the width for 42, and 1 the precision for 2.25,
    // which rounds to 2,3.
    const Case cases[] = {
        {"fixed, two decimals by default", "%f", {1234.5}, "1234,50"},
        {"fixed precision", "%.3f", {1234.5}, "1234,500"},
        {"percentage of the profile report", "(%2.2f %%)", {12.345}, "(12,35 %)"},
        {"number groups thousands", "%n", {1234567.891}, "1 234 567,89"},
        {"two-two number", "%2.2n", {1234.5}, "1 234,50"},
        {"number precision zero", "%.0n", {1234.5}, "1 235"},
        {"money", "%m", {1234.5}, "1 234,50 €"},
        {"negative money", "%m", {-1234.5}, "-1 234,50 €"},
        {"money of a currency amount", "%m", {Currency::fromRaw(15)}, "0,00 €"},
        {"scientific", "%e", {1234.5}, "1,23450000000000E+003"},
        {"scientific precision is significant digits", "%.3e", {1234.5}, "1,23E+003"},
        {"general", "%g", {1234.5}, "1234,5"},
        {"general large", "%g", {1e20}, "1E20"},
        {"general tiny", "%g", {0.00001}, "1E-5"},
        {"general 1e-4 stays fixed", "%g", {0.0001}, "0,0001"},
        {"integer into a float conversion", "%f", {5}, "5,00"},
        {"text width", "%-6s|", {"ab"}, "ab    |"},
        {"text precision cuts", "%.2s", {"abcdef"}, "ab"},
        {"text width and precision", "%5.2s", {"abcdef"}, "   ab"},
        {"accented text", "%s", {QStringLiteral("éà")}, "éà"},
        {"argument index", "%1:s %0:s %s", {"a", "b"}, "b a b"},
        {"star width and precision", "%*d|%.*f", {5, 42, 1, 2.25}, "   42|2,3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Format(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.expected));
    }
    EXPECT_EQ(Format(QStringLiteral("%.2f"), {1234.5}, inv), QStringLiteral("1234.50"));
    EXPECT_EQ(Format(QStringLiteral("%n"), {1234.5}, inv), QStringLiteral("1,234.50"));
    // A QVariant argument is judged by what it holds, so a text fits "%s" and an int fits "%d".
    EXPECT_EQ(Format(QStringLiteral("%s|%d"), {QVariant(QStringLiteral("x")), QVariant(7)}),
              QStringLiteral("x|7"));
}

TEST(Format, BadPatternsAndArgumentsRaiseConversionErrors)
{
    struct Case { const char *name; const char *format; std::vector<FormatArg> args; const char *message; };
    // No conversion happens between texts and numbers, nor from a float to an integer, though an
    // integer is accepted for "%f" in the test above. The minus flag has to come before the width.
    // The message quotes the whole format and not just the failing part, as '%s %s' shows.
    const Case cases[] = {
        {"text for an integer", "%d", {"x"}, "Format '%d' invalid or incompatible with argument"},
        {"float for an integer", "%d", {1.5}, "Format '%d' invalid or incompatible with argument"},
        {"integer for a text", "%s", {5}, "Format '%s' invalid or incompatible with argument"},
        {"unknown type", "%q", {5}, "Format '%q' invalid or incompatible with argument"},
        {"trailing percent", "50%", {}, "Format '50%' invalid or incompatible with argument"},
        {"minus after the width", "%5-d", {5}, "Format '%5-d' invalid or incompatible with argument"},
        {"missing argument", "%s %s", {"a"}, "No argument for format '%s %s'"},
        {"index beyond the arguments", "%3:s", {"a"}, "No argument for format '%3:s'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The result is dropped on purpose, since just the exception counts. The next line
            // reports a call that returns normally.
            Format(QString::fromUtf8(c.format), c.args);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
    }
}

// ---------------------------------------------------------------- FormatDateTime

TEST(FormatDateTime, LettersOfTheFileNamesAndReports)
{
    // Month, day, hour, minute and second are all single digits and differ from one another. A
    // missing leading zero or a mix-up, such as month for minute, therefore shows in the result.
    const QDateTime t(QDate(2024, 3, 5), QTime(7, 8, 9, 12));
    struct Case { const char *pattern; const char *expected; };
    // The letters mm mean the month, except after an hour, where they mean minutes. Quoted text in
    // between does not break that link: "hh 'h' mm" gives "07 h 08". A single z prints the
    // milliseconds as a plain number, 12, while zzz fills them up to 012. Text in either kind of
    // quotes is copied, so an h inside quotes is not read as the hour.
    const Case cases[] = {
        {"yyyymmdd-hhnnss", "20240305-070809"},
        {"yyyymmddhhnnss", "20240305070809"},
        {"nn:ss.zzz", "08:09.012"},
        {"hh:nn:ss.zzz", "07:08:09.012"},
        {"mm-yyyy", "03-2024"},
        {"mmyy", "0324"},
        {"dd/mm/yyyy", "05/03/2024"},
        {"yyyy-mm-dd", "2024-03-05"},
        {"yyyy-mm-dd-hh-nn-ss_", "2024-03-05-07-08-09_"},
        {"d/m/yy", "5/3/24"},
        {"h:n:s.z", "7:8:9.12"},
        {"hh:mm", "07:08"},  // m after h means minutes
        {"dddd d mmmm yyyy", "mardi 5 mars 2024"},
        {"ddd dd mmm", "mar. 05 mars"},
        {"ddddd", "05/03/2024"},
        {"dddddd", "mardi 5 mars 2024"},
        {"t", "07:08"},
        {"tt", "07:08:09"},
        {"c", "05/03/2024 07:08:09"},
        {"'le' dd", "le 05"},
        {"\"h\"hh", "h07"},
        {"hh 'h' mm", "07 h 08"},
        {"Ref-yyyy", "Ref-2024"},  // letters without meaning stand as they are
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.pattern), t), QString::fromUtf8(c.expected));
    }
}

TEST(FormatDateTime, TwelveHourClockSeparatorsAndDateValues)
{
    const QDateTime evening(QDate(2024, 3, 5), QTime(19, 5));
    // Half past midnight is the edge case of the twelve-hour clock: its hour is written as 12 and
    // not as 0.
    const QDateTime night(QDate(2024, 3, 5), QTime(0, 30));
    // A marker anywhere in the pattern switches the hour letters to the twelve-hour clock, even
    // though it comes after them. The case of the marker is kept in the output: "am/pm" gives "pm"
    // and "AM/PM" gives "AM".
    EXPECT_EQ(FormatDateTime(QStringLiteral("h:nn am/pm"), evening), QStringLiteral("7:05 pm"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("hh AM/PM"), night), QStringLiteral("12 AM"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("h a/p"), evening), QStringLiteral("7 p"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("hh:nn ampm"), evening), QStringLiteral("07:05 PM"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("hh:nn"), evening), QStringLiteral("19:05"));

    // A copy is changed here, so the shared French settings stay as they are for other tests. The
    // slash and the colon in a pattern stand for the separators of the settings, not for
    // themselves.
    FormatSettings dashed = FormatSettings::french();
    dashed.dateSeparator = QLatin1Char('-');
    dashed.timeSeparator = QLatin1Char('.');
    EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), evening, dashed),
              QStringLiteral("05-03-2024 19.05"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("dddd d mmmm"), QDate(2024, 8, 1), inv),
              QStringLiteral("Thursday 1 August"));

    // A date counts as midnight, and the "c" pattern leaves the time out at midnight.
    // DateTimeToStr below does the same.
    EXPECT_EQ(FormatDateTime(QStringLiteral("c"), QDate(2024, 3, 5)), QStringLiteral("05/03/2024"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm/yyyy"), TDateTime(0)), QStringLiteral("30/12/1899"));
    // For negative values the whole part counts days backwards, but the fraction still counts
    // forwards from midnight: -1 is 29/12/1899, and the 0.25 adds six hours to it.
    EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), TDateTime(-1.25)),
              QStringLiteral("29/12/1899 06:00"));
    // Durations kept as day fractions, rounded to the millisecond.
    EXPECT_EQ(FormatDateTime(QStringLiteral("hh:nn:ss.zzz"), TDateTime(1.5 / 24)),
              QStringLiteral("01:30:00.000"));
    // The value is 0.0000001 of 86400000 milliseconds, which is 8.64, so rounding gives 9 where
    // cutting off would give 8.
    EXPECT_EQ(FormatDateTime(QStringLiteral("hh:nn:ss.zzz"), TDateTime(0.0000001)),
              QStringLiteral("00:00:00.009"));
    EXPECT_EQ(DateToStr(QDate(2024, 1, 31)), QStringLiteral("31/01/2024"));
    EXPECT_EQ(DateTimeToStr(QDateTime(QDate(2024, 1, 31), QTime(0, 0))), QStringLiteral("31/01/2024"));
    EXPECT_EQ(TimeToStr(QTime(9, 5, 7)), QStringLiteral("09:05:07"));
}

TEST(TDateTimeValues, CountDaysFromTheEndOf1899)
{
    // Day 0 is 30/12/1899, which makes the first day of 1900 number 2.
    EXPECT_EQ(toTDateTime(QDate(1899, 12, 30)), 0.0);
    EXPECT_EQ(toTDateTime(QDate(1900, 1, 1)), 2.0);
    EXPECT_EQ(toTDateTime(QDate(1899, 12, 29)), -1.0);
    EXPECT_EQ(toTDateTime(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
    EXPECT_EQ(toQDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    // The fraction is dropped and not rounded: a moment just before midnight still belongs to its
    // own day. Rounding up would leave the year 9999.
    EXPECT_EQ(toQDate(2958465.99999), QDate(9999, 12, 31));
    EXPECT_EQ(toQDate(-657434), QDate(100, 1, 1));
    const QDateTime t(QDate(2024, 3, 5), QTime(7, 8, 9, 12));
    // The way through a double has to be exact to the millisecond. The fraction of a day has no
    // exact binary form in general, so the way back must round to the nearest millisecond.
    EXPECT_EQ(toQDateTime(toTDateTime(t)), t);
    // Not a number has no calendar day, so the conversion raises an error instead of returning
    // some date.
    EXPECT_THROW(toQDate(std::numeric_limits<double>::quiet_NaN()), ERangeError);
}

// ---------------------------------------------------------------- text to values

TEST(StrToFloat, ReadsTheSettingsDecimalSeparatorOnly)
{
    struct Case { const char *text; double expected; };
    // Digits on one side of the comma are enough, and blanks at both ends are ignored. A number
    // too small for a double is accepted as 0, while one too large, such as 1e400000 in the list
    // below, is refused.
    const Case good[] = {
        {"1,5", 1.5}, {" 1,5 ", 1.5}, {"-1,5e3", -1500}, {"+2", 2}, {",5", 0.5},
        {"1,", 1}, {"1E-2", 0.01}, {"1e-400000", 0},
    };
    for (const Case &c : good) {
        SCOPED_TRACE(c.text);
        // Starts at a value that no row expects, so an output left unwritten is noticed.
        double v = -1;
        EXPECT_TRUE(TryStrToFloat(QString::fromUtf8(c.text), v));
        EXPECT_DOUBLE_EQ(v, c.expected);
    }
    // Grouping blanks are refused too, so a grouped amount such as "1 234,5" cannot be read back
    // with this function.
    for (const char *bad : {"", " ", ",", "1.5", "1 234,5", "1,5x", "e3", "1e", "--1", "1,5,", "1e400000"}) {
        SCOPED_TRACE(bad);
        double v = 0;
        EXPECT_FALSE(TryStrToFloat(QString::fromUtf8(bad), v));
    }
    EXPECT_DOUBLE_EQ(StrToFloat(QStringLiteral("1.5"), inv), 1.5);
    // Text that cannot be read gives the caller's default and raises nothing.
    EXPECT_DOUBLE_EQ(StrToFloatDef(QStringLiteral("x"), 7), 7);
    try {
        StrToFloat(QStringLiteral("1.5"));
        ADD_FAILURE() << "no error";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("'1.5' is not a valid floating point value"));
    }
}

TEST(StrToInt, DecimalAndDollarHexadecimal)
{
    struct Case { const char *text; bool ok; qint64 expected; };
    // Hexadecimal text, after $ or 0x, fills the 32 bits as they are, so $FFFFFFFF reads as -1,
    // while $100000000 needs a 33rd bit and is refused. Decimal text has to lie within the signed
    // range. Leading blanks are accepted but trailing ones are not, unlike in TryStrToFloat.
    const Case cases[] = {
        {"42", true, 42}, {"  42", true, 42}, {"-42", true, -42}, {"+42", true, 42},
        {"$FF", true, 255}, {"$ff", true, 255}, {"0x1A", true, 26}, {"-$10", true, -16},
        {"$FFFFFFFF", true, -1}, {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483648LL},
        {"2147483648", false, 0}, {"$100000000", false, 0}, {"42 ", false, 0}, {"4 2", false, 0},
        {"", false, 0}, {"$", false, 0}, {"-", false, 0}, {"1.0", false, 0}, {"$zz", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int v = 0;
        EXPECT_EQ(TryStrToInt(QString::fromUtf8(c.text), v), c.ok);
        // The expected number counts just for rows that succeed. The 0 in the refused rows is a
        // filler and says nothing about the output.
        if (c.ok)
            EXPECT_EQ(v, c.expected);
    }
    // The digits 9223372036854775808 alone exceed the positive range by one, so the sign has to be
    // taken into account during the conversion and not after it.
    EXPECT_EQ(StrToInt64(QStringLiteral("-9223372036854775808")), std::numeric_limits<qint64>::min());
    EXPECT_EQ(StrToIntDef(QStringLiteral("x"), 3), 3);
    try {
        StrToInt(QStringLiteral("abc"));
        ADD_FAILURE() << "no error";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("'abc' is not a valid integer value"));
    }
}

TEST(StrToDate, DayMonthYearInTheShortDateOrder)
{
    // A date without a year takes the current one, so the expected year is read from the clock.
    const int year = QDate::currentDate().year();
    EXPECT_EQ(StrToDate(QStringLiteral("31/01/2024")), QDate(2024, 1, 31));
    EXPECT_EQ(StrToDate(QStringLiteral("1/2/2024")), QDate(2024, 2, 1));
    EXPECT_EQ(StrToDate(QStringLiteral(" 01/02/2024 ")), QDate(2024, 2, 1));
    EXPECT_EQ(StrToDate(QStringLiteral("12/05")), QDate(year, 5, 12));
    // Two-digit years are completed to a full year: 99 becomes 1999 and 24 becomes 2024.
    EXPECT_EQ(StrToDate(QStringLiteral("31/01/99")), QDate(1999, 1, 31));
    EXPECT_EQ(StrToDate(QStringLiteral("31/01/24")), QDate(2024, 1, 31));
    // The order of the parts comes from the settings. The invariant ones put the month first, so
    // 31 is read as the day.
    EXPECT_EQ(StrToDate(QStringLiteral("01/31/2024"), inv), QDate(2024, 1, 31));
    // Refused are days and months that do not exist, a separator other than that of the settings,
    // text after the date, and a lone number. No attempt is made to correct a date, so 31/02 does
    // not roll over into March.
    for (const char *bad : {"31/02/2024", "2024-01-31", "31/01/2024x", "31", "", "00/01/2024", "31/13/2024"}) {
        SCOPED_TRACE(bad);
        QDate d;
        EXPECT_FALSE(TryStrToDate(QString::fromUtf8(bad), d));
    }
    try {
        StrToDate(QStringLiteral("31/02/2024"));
        ADD_FAILURE() << "no error";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("'31/02/2024' is not a valid date"));
    }
    EXPECT_EQ(StrToDateDef(QStringLiteral("x"), QDate(2000, 1, 1)), QDate(2000, 1, 1));
}

TEST(StrToDate, TimesAndDateTimes)
{
    EXPECT_EQ(StrToTime(QStringLiteral("10:30")), QTime(10, 30));
    // The fraction of a second follows the decimal separator of the settings, here a comma, and is
    // read as milliseconds.
    EXPECT_EQ(StrToTime(QStringLiteral("10:30:15,250")), QTime(10, 30, 15, 250));
    EXPECT_EQ(StrToTime(QStringLiteral("7:05 PM")), QTime(19, 5));
    // 12 am is the start of the day, so the hour becomes 0, while 7:05 PM above gains twelve
    // hours.
    EXPECT_EQ(StrToTime(QStringLiteral("12:00 am")), QTime(0, 0));
    QTime t;
    EXPECT_FALSE(TryStrToTime(QStringLiteral("25:00"), t));
    EXPECT_FALSE(TryStrToTime(QStringLiteral("10:"), t));
    EXPECT_EQ(StrToDateTime(QStringLiteral("31/01/2024 10:30:00")),
              QDateTime(QDate(2024, 1, 31), QTime(10, 30)));
    // A missing time means midnight. Text after the date, however, has to be a valid time, as the
    // refused case below shows.
    EXPECT_EQ(StrToDateTime(QStringLiteral("31/01/2024")), QDateTime(QDate(2024, 1, 31), QTime(0, 0)));
    EXPECT_THROW(StrToDateTime(QStringLiteral("31/01/2024 nonsense")), EConvertError);
}

TEST(CurrencyValue, ConvertsFromDoubleToTheNearestTenThousandth)
{
    EXPECT_EQ(Currency::fromDouble(1234.5678).raw(), 12345678);
    // The value is -0.4 of the smallest unit and rounds to 0. The next one is 0.6 of a unit and
    // rounds to 1.
    EXPECT_EQ(Currency::fromDouble(-0.00004).raw(), 0);
    EXPECT_EQ(Currency::fromDouble(0.00006).raw(), 1);
    EXPECT_EQ(Currency::fromDouble(2.5).toDouble(), 2.5);
    // Scaled by ten thousand, this value lies far outside a 64-bit integer. It raises an error
    // instead of wrapping round, and so does not a number.
    EXPECT_THROW(Currency::fromDouble(1e300), ERangeError);
    EXPECT_THROW(Currency::fromDouble(std::nan("")), ERangeError);
}
