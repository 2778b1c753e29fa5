#pragma once

// Number, date and text formatting with the semantics every window, report and
// file of the program was written against: Format patterns ("%s", "%d",
// "%2.2n" ...), FormatFloat patterns ("# ### ##0.00", ",0.00 €;-,0.00 €"),
// FormatDateTime letters ("yyyymmdd-hhnnss", "nn:ss.zzz") and the matching
// text-to-value readers. French conventions are the default; a file format
// that wants "." passes FormatSettings::invariant().
//
// See docs/utilities.md for the rounding rules and where this differs from the
// historical behaviour.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVariant>

#include <array>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace kest {

// ------------------------------------------------------------------ errors

/// Base of the errors raised by the utility units; carries the text shown to the user.
class UtilityError : public std::runtime_error
{
public:
    explicit UtilityError(const QString &message);
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

/// A text that is no number, date or value of the type asked, or a Format
/// pattern that does not fit its arguments.
class EConvertError : public UtilityError
{
public:
    using UtilityError::UtilityError;
};

/// A value outside what a routine can represent.
class ERangeError : public UtilityError
{
public:
    using UtilityError::UtilityError;
};

/// Misuse of an in-house routine; the message names the operation.
class EAssertionFailed : public UtilityError
{
public:
    using UtilityError::UtilityError;
};

// ------------------------------------------------------------------ values

/// Fixed-point money with four decimals, held exactly as ten-thousandths.
class Currency
{
public:
    constexpr Currency() = default;
    static constexpr Currency fromRaw(qint64 tenThousandths)
    {
        Currency c;
        c.m_raw = tenThousandths;
        return c;
    }
    /// The nearest value with four decimals, halves to the even neighbour.
    /// Throws ERangeError for NaN, infinities and values beyond the range.
    static Currency fromDouble(double value);

    constexpr qint64 raw() const { return m_raw; }
    double toDouble() const { return static_cast<double>(m_raw) / 10000.0; }

    friend constexpr bool operator==(Currency a, Currency b) { return a.m_raw == b.m_raw; }
    friend constexpr auto operator<=>(Currency a, Currency b) { return a.m_raw <=> b.m_raw; }
    friend constexpr Currency operator+(Currency a, Currency b) { return fromRaw(a.m_raw + b.m_raw); }
    friend constexpr Currency operator-(Currency a, Currency b) { return fromRaw(a.m_raw - b.m_raw); }
    constexpr Currency operator-() const { return fromRaw(-m_raw); }

private:
    qint64 m_raw = 0;
};

/// A date and time as a number of days since 30 December 1899, the time of day
/// being the fraction (for dates before that day the fraction still counts
/// forward within the day: -1.25 is 29 December 1899 at 06:00). Durations are
/// differences of such values.
using TDateTime = double;

/// Conversions between TDateTime and Qt's types (local time, millisecond
/// precision). An invalid QDate/QDateTime gives 0; 0 gives 30 December 1899.
TDateTime toTDateTime(const QDateTime &dateTime);
TDateTime toTDateTime(QDate date);
QDateTime toQDateTime(TDateTime value);
QDate toQDate(TDateTime value);
QTime toQTime(TDateTime value);
/// The current local date and time.
TDateTime Now();

// ------------------------------------------------------------------ settings

/// The conventions of number and date texts: one object for the French
/// defaults of the program, one invariant object for file formats.
struct FormatSettings
{
    QChar decimalSeparator;
    QChar thousandSeparator;
    QChar dateSeparator;
    QChar timeSeparator;
    QString shortDateFormat;  ///< FormatDateTime letters, e.g. "dd/mm/yyyy"
    QString longDateFormat;
    QString shortTimeFormat;
    QString longTimeFormat;
    QString timeAMString;
    QString timePMString;
    QString currencyString;
    int currencyFormat = 0;     ///< 0 "¤1", 1 "1¤", 2 "¤ 1", 3 "1 ¤"
    int negCurrFormat = 0;      ///< 0 … 15 as the Windows locale numbers them
    int currencyDecimals = 2;
    std::array<QString, 12> shortMonthNames;
    std::array<QString, 12> longMonthNames;
    std::array<QString, 7> shortDayNames;  ///< Sunday first
    std::array<QString, 7> longDayNames;   ///< Sunday first
    /// Two-digit years are read within this many years before the current year.
    int twoDigitYearCenturyWindow = 50;

    /// Decimal comma, blank thousands separator, dd/mm/yyyy, hh:nn:ss, euro.
    static const FormatSettings &french();
    /// Decimal point, comma thousands separator, mm/dd/yyyy, English names.
    static const FormatSettings &invariant();
};

/// The settings used when a routine is given none: the French ones.
const FormatSettings &defaultFormatSettings();

// ------------------------------------------------------------------ Format

/// One argument of Format: an integer, a floating-point value, a currency
/// amount or a text. Booleans and pointers are refused at compile time.
class FormatArg
{
public:
    enum class Kind { Integer, Float, Currency, Text };

    FormatArg(int value) : m_kind(Kind::Integer), m_int(value) {}
    FormatArg(unsigned value) : m_kind(Kind::Integer), m_int(value), m_unsigned(true) {}
    FormatArg(long value) : m_kind(Kind::Integer), m_int(value), m_wide(true) {}
    FormatArg(unsigned long value)
        : m_kind(Kind::Integer), m_int(static_cast<qint64>(value)), m_wide(true), m_unsigned(true) {}
    FormatArg(long long value) : m_kind(Kind::Integer), m_int(value), m_wide(true) {}
    FormatArg(unsigned long long value)
        : m_kind(Kind::Integer), m_int(static_cast<qint64>(value)), m_wide(true), m_unsigned(true) {}
    FormatArg(double value) : m_kind(Kind::Float), m_float(value) {}
    FormatArg(float value) : m_kind(Kind::Float), m_float(value) {}
    FormatArg(Currency value) : m_kind(Kind::Currency), m_int(value.raw()) {}
    FormatArg(const QString &value) : m_kind(Kind::Text), m_text(value) {}
    FormatArg(QStringView value) : m_kind(Kind::Text), m_text(value.toString()) {}
    FormatArg(QLatin1String value) : m_kind(Kind::Text), m_text(value) {}
    FormatArg(const char *utf8) : m_kind(Kind::Text), m_text(QString::fromUtf8(utf8)) {}
    FormatArg(QChar value) : m_kind(Kind::Text), m_text(value) {}
    /// Integers, floats and texts by their type; Null gives an empty text.
    FormatArg(const QVariant &value);
    FormatArg(bool) = delete;
    FormatArg(const void *) = delete;

    Kind kind() const { return m_kind; }
    qint64 integer() const { return m_int; }
    bool isWide() const { return m_wide; }
    bool isUnsigned() const { return m_unsigned; }
    double floating() const { return m_float; }
    Currency currency() const { return Currency::fromRaw(m_int); }
    const QString &text() const { return m_text; }

private:
    Kind m_kind;
    qint64 m_int = 0;
    bool m_wide = false;
    bool m_unsigned = false;
    double m_float = 0;
    QString m_text;
};

/// Formats the arguments into the pattern:
/// "%" [index ":"] ["-"] [width] ["." precision] type, width, index and
/// precision also "*" (taken from the next argument); "%%" is a percent sign.
/// Types: d (integer, precision = least digits), u (unsigned), x (upper-case
/// hexadecimal), s (text, precision = most characters), f (fixed, precision =
/// decimals, 2 by default), n (as f with thousands separators), m (money:
/// currency string and decimals of the settings), e (scientific, precision =
/// significant digits, 15 by default), g (shortest of fixed and scientific).
/// Throws EConvertError "Format '…' invalid or incompatible with argument"
/// or "No argument for format '…'".
QString Format(const QString &format, std::initializer_list<FormatArg> args,
               const FormatSettings &settings = defaultFormatSettings());
QString Format(const QString &format, const std::vector<FormatArg> &args,
               const FormatSettings &settings = defaultFormatSettings());

// ------------------------------------------------------------------ numbers to text

/// Formats a number by a pattern of up to three sections "positive;negative;zero":
/// "0" a digit always shown, "#" a digit shown when significant, "." the
/// decimal separator, "," anywhere: thousands separators, "E+00"/"E-00"
/// scientific notation, text in quotes and any other character literal.
/// Digits are rounded half away from zero. An empty pattern gives FloatToStr.
QString FormatFloat(const QString &format, double value,
                    const FormatSettings &settings = defaultFormatSettings());
/// The same for an exact currency amount.
QString FormatCurr(const QString &format, Currency value,
                   const FormatSettings &settings = defaultFormatSettings());
/// The shortest text of up to 15 significant digits («0,1», «1E20», «1E-5»).
QString FloatToStr(double value, const FormatSettings &settings = defaultFormatSettings());

// ------------------------------------------------------------------ dates to text

/// Formats a date-time by its letters: d dd ddd dddd ddddd (short date) dddddd
/// (long date), m mm mmm mmmm (minutes after an h), yy yyyy, h hh, n nn, s ss,
/// z zzz, t (short time), tt (long time), c (date and time), am/pm a/p ampm
/// (12-hour clock), "/" and ":" the separators of the settings, text in quotes
/// and any other character literal.
QString FormatDateTime(const QString &format, TDateTime value,
                       const FormatSettings &settings = defaultFormatSettings());
QString FormatDateTime(const QString &format, const QDateTime &value,
                       const FormatSettings &settings = defaultFormatSettings());
QString FormatDateTime(const QString &format, QDate value,
                       const FormatSettings &settings = defaultFormatSettings());
QString FormatDateTime(const QString &format, QTime value,
                       const FormatSettings &settings = defaultFormatSettings());

QString DateToStr(QDate value, const FormatSettings &settings = defaultFormatSettings());
QString TimeToStr(QTime value, const FormatSettings &settings = defaultFormatSettings());
/// Short date, and long time when the time is not midnight.
QString DateTimeToStr(const QDateTime &value,
                      const FormatSettings &settings = defaultFormatSettings());

// ------------------------------------------------------------------ text to numbers

/// Blanks, an optional sign, digits with the decimal separator of the
/// settings, an optional exponent, blanks. No thousands separators.
/// StrToFloat throws EConvertError "'…' is not a valid floating point value".
double StrToFloat(const QString &text, const FormatSettings &settings = defaultFormatSettings());
double StrToFloatDef(const QString &text, double fallback,
                     const FormatSettings &settings = defaultFormatSettings());
bool TryStrToFloat(const QString &text, double &value,
                   const FormatSettings &settings = defaultFormatSettings());

/// Leading blanks, an optional sign, then decimal digits or hexadecimal after
/// "$" or "0x" (hexadecimal takes the 32-bit pattern: "$FFFFFFFF" is -1).
/// StrToInt throws EConvertError "'…' is not a valid integer value".
int StrToInt(const QString &text);
int StrToIntDef(const QString &text, int fallback);
bool TryStrToInt(const QString &text, int &value);
qint64 StrToInt64(const QString &text);
bool TryStrToInt64(const QString &text, qint64 &value);

// ------------------------------------------------------------------ text to dates

/// Day, month and year in the order of the short date format, separated by the
/// date separator; the year may be left out (current year) or written with
/// two digits (century window). Throws EConvertError "'…' is not a valid date".
QDate StrToDate(const QString &text, const FormatSettings &settings = defaultFormatSettings());
QDate StrToDateDef(const QString &text, QDate fallback,
                   const FormatSettings &settings = defaultFormatSettings());
bool TryStrToDate(const QString &text, QDate &value,
                  const FormatSettings &settings = defaultFormatSettings());
/// Hours[:minutes[:seconds[.milliseconds]]] with an optional AM/PM.
/// Throws EConvertError "'…' is not a valid time".
QTime StrToTime(const QString &text, const FormatSettings &settings = defaultFormatSettings());
bool TryStrToTime(const QString &text, QTime &value,
                  const FormatSettings &settings = defaultFormatSettings());
/// A date, optionally followed by blanks and a time.
/// Throws EConvertError "'…' is not a valid date and time".
QDateTime StrToDateTime(const QString &text,
                        const FormatSettings &settings = defaultFormatSettings());
bool TryStrToDateTime(const QString &text, QDateTime &value,
                      const FormatSettings &settings = defaultFormatSettings());

} // namespace kest
