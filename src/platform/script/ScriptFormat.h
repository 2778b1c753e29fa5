#pragma once

// Delphi-style text formatting for the script routines: Format, FormatFloat,
// FormatDateTime and the date conversions. Each lives behind one function so that
// the program's shared formatters can take their place later.

#include "platform/script/ScriptValue.h"

#include <vector>

namespace kest::script {

/// Delphi's Format: %d %u %x %s %f %e %g %n %m %p %%, with index ("%1:s"), "-",
/// width and precision, "*" taken from the arguments. Throws ScriptError
/// "Format '%s' invalid or incompatible with argument" on a bad directive.
QString formatText(const QString &format, const std::vector<Value> &args, const FormatSettings &fs);

/// Delphi's FormatFloat: "0", "#", ".", ",", "E+"/"E-"/"e+"/"e-", quoted literals and
/// up to three sections separated by ";" (positive, negative, zero).
QString formatFloat(const QString &pattern, double value, const FormatSettings &fs);

/// Delphi's FormatDateTime: c d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy h hh n nn
/// s ss z zzz t tt am/pm a/p ampm / : and quoted literals; an empty pattern is "c".
QString formatDateTime(const QString &pattern, double dateTime, const FormatSettings &fs);

QString dateToStr(double date, const FormatSettings &fs);
QString timeToStr(double time, const FormatSettings &fs);
/// The date, followed by the time when the time of day is not midnight.
QString dateTimeToStr(double dateTime, const FormatSettings &fs);
/// Reads a date in the order of the short date format (day, month, year for
/// dd/mm/yyyy); a two-digit year falls within 50 years of today.
bool tryStrToDate(const QString &text, double &out, const FormatSettings &fs);
/// A date optionally followed by a time, or a time alone.
bool tryStrToDateTime(const QString &text, double &out, const FormatSettings &fs);

bool tryEncodeDate(int year, int month, int day, double &out);
bool tryEncodeTime(int hour, int minute, int second, int millisecond, double &out);
void decodeDate(double dateTime, int &year, int &month, int &day);
void decodeTime(double dateTime, int &hour, int &minute, int &second, int &millisecond);
/// 1 for Sunday to 7 for Saturday.
int dayOfWeek(double dateTime);
double currentDateTime();

} // namespace kest::script
