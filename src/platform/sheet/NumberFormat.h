#pragma once

#include <QDateTime>
#include <QString>

namespace kest::sheet {

/// What a cell's number format makes of a number.
enum class FormatKind {
    General,  ///< no format, or "General"
    Number,   ///< digits, decimals, thousands, currency
    Percent,  ///< the value shows multiplied by 100 with "%"
    Date,     ///< a day (years, months or days, no time of day)
    Time,     ///< a time of day or a duration, no day
    DateTime, ///< a day and a time of day
    Text,     ///< "@": the cell shows text as typed
};

/// The format code of a built-in format id of the workbook formats, or an
/// empty text for an id that has no fixed code. Dates and currencies show as
/// a French installation shows them (14 is "dd/mm/yyyy", 5 to 8 use "€").
QString builtinNumberFormat(int id);

/// Classifies a format code. An empty code counts as General.
FormatKind classifyNumberFormat(const QString &format);

/// True for Date, Time and DateTime.
inline bool isDateKind(FormatKind kind)
{
    return kind == FormatKind::Date || kind == FormatKind::Time || kind == FormatKind::DateTime;
}

/// The text a spreadsheet shows for value in format. The decimal point is
/// "." and the thousands separator "," (the symbols of the format code
/// itself, whatever the locale); month and day names are French.
QString formatNumber(double value, const QString &format, bool date1904 = false);

/// A number as the General format shows it: up to 15 significant digits,
/// "." as decimal point, an exponent ("1E+20") only for very large or small values.
QString formatGeneral(double value);

/// The date and time of a serial day number of a workbook (days since
/// 30 December 1899, or since 1 January 1904 in the 1904 date system),
/// rounded to the millisecond. Invalid for a serial below 0 or past 9999.
QDateTime serialToDateTime(double serial, bool date1904 = false);

/// The serial day number of a date and time (the reverse of serialToDateTime).
double dateTimeToSerial(const QDateTime &dateTime, bool date1904 = false);

} // namespace kest::sheet
