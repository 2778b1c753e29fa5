#pragma once

// The functions a statement report writes its amounts, dates and texts with.
// Amounts go through the statement's own number format (its separators and
// currency), never through the program-wide settings, so that one statement
// in dollars leaves every other window in the user's own format.

#include "core/DelphiFormat.h"

#include <QString>
#include <QVariant>

namespace kest::statements {

/// The statement's number format: the program's settings with the separators
/// of the statement's language ("," and "." in English, a space and ","
/// otherwise) and the currency of the statement: "€" after the amount with a
/// space and a space between thousands whatever the language; "£", "$" or the
/// code itself before the amount with a space.
kest::FormatSettings StatementFormatSettings(bool english, const QString &currency);
/// The symbol a statement in that currency prints.
QString CurrencySymbol(const QString &currency);

/// Two decimals with thousands separators, after rounding to four decimals.
QString FFLOAT(double value, const kest::FormatSettings &tfs);
/// Four decimals with thousands separators.
QString FFLOAT4(double value, const kest::FormatSettings &tfs);
/// A money amount with two decimals, the symbol in its place.
QString FCURR(double value, const kest::FormatSettings &tfs);
/// "+ " or "- " (nothing for zero) before FCURR of the absolute value.
QString FCURRPM(double value, const kest::FormatSettings &tfs);
/// Rounded to four decimals, then to cents, halves to even.
double ARRONDIS(double value);
/// Empty for NULL or day zero, else the date in the program's short format.
QString FORMATDATE(const QVariant &value);
/// Every occurrence of find replaced, letter case ignored (an empty find
/// changes nothing).
QString REPLACE(const QString &before, const QString &find, const QString &replaceby);

/// Quarter and year of a line ("1T2024", "1Q2024" in English): of its date of
/// origin, or of its payment date when it has none.
QString PeriodLabel(const QVariant &dateorigine, const QVariant &datePaid, bool english);
/// The source of a line by the configured pattern: "%dpim%" the initial
/// payment date in brackets, "%dpi%" that date or else the payment date,
/// "%tp%" the third party, "%p%" the source; the source alone without pattern.
QString SourceText(const QString &pattern, const QVariant &datePaidInitial, const QVariant &datePaid,
                   const QString &thirdParty, const QString &provenance);

} // namespace kest::statements
