#pragma once

// Values of the import engine: the tagged variant that field values, option
// values, lookup values and variant-backed globals hold, the field types, and
// the conversions between text and values that the filter loader, the helpers
// and the filling of zones share.

#include "core/DelphiFormat.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <stdexcept>

namespace kest::importengine {

/// Value type of a field, an option, a lookup table or a global.
/// Ordinals are stored and compared: keep the order.
enum impFieldType : int { iftString, iftInteger, iftFloat, iftBoolean, iftDate, iftNull };

/// The word a message uses for a type: "String", "Integer", "Float", "Boolean", "Date", "Null".
QString FieldTypeName(impFieldType type);

/// Every error of a declaration, of the filter and of a script function.
/// Carries a French message (the engine's own texts).
class EImporterException : public std::runtime_error
{
public:
    explicit EImporterException(const QString &message);
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

/// The date conversion error, raised when a text names an impossible date
/// (month 13, 30 February): the project's conversion error, which the callers
/// of the conversions let travel to the run's caller.
using kest::EConvertError;

/// A tagged value: Empty (never assigned), Null, text, 32-bit or 64-bit
/// integer, double, currency (fixed point, 4 decimals), Boolean or date-time
/// (days since 30 December 1899, the fraction being the time of day).
/// Empty and Null are distinct, and so are Null and the empty text.
class ImpVariant
{
public:
    enum class Type { Empty, Null, String, Int32, Int64, Double, Currency, Boolean, Date };

    ImpVariant() = default;                    ///< Empty
    ImpVariant(const QString &text);           ///< text
    ImpVariant(const char *text);              ///< text (UTF-8); never a Boolean
    ImpVariant(int value);                     ///< 32-bit integer
    ImpVariant(qint64 value);                  ///< 64-bit integer
    ImpVariant(double value);                  ///< double
    ImpVariant(bool value);                    ///< Boolean

    static ImpVariant null();
    static ImpVariant empty() { return {}; }
    /// A currency amount from its value scaled by 10,000 (1.5 is 15000).
    static ImpVariant fromCurrencyScaled(qint64 scaled);
    /// A currency amount from a double, rounded to 4 decimals, halves to even.
    static ImpVariant currency(double value);
    /// A date-time from its day number (days since 30 December 1899).
    static ImpVariant date(double serial);
    static ImpVariant date(const QDate &date);

    Type type() const { return m_type; }
    bool isEmpty() const { return m_type == Type::Empty; }
    bool isNull() const { return m_type == Type::Null; }
    /// Null, Empty, or the empty text.
    bool isNullOrEmptyText() const;
    bool isString() const { return m_type == Type::String; }
    bool isNumeric() const;  ///< Int32, Int64, Double or Currency

    /// The text of a String; the empty text for any other type.
    QString text() const { return m_type == Type::String ? m_text : QString(); }
    /// The value as a double (Int32, Int64, Double, Currency, Date; Boolean 1 or 0;
    /// text by TextToFloatVariant; 0 for the others and for text that is no number).
    double toDouble() const;
    /// The value as a 64-bit integer (doubles rounded, halves to even).
    qint64 toInt64() const;
    int toInt() const { return int(toInt64()); }
    /// Boolean; numbers are true when not 0; text by TextToBooleanVariant.
    bool toBool() const;
    /// The currency amount scaled by 10,000 (only meaningful for Currency).
    qint64 currencyScaled() const { return m_int; }
    /// The date-time serial of a Date.
    double dateSerial() const { return m_double; }
    /// The Date as a calendar date (time dropped).
    QDate toDate() const;

    /// Variant equality: Null equals only Null, Empty only Empty; numbers
    /// compare by value; text compares exactly; a text and a number compare
    /// as numbers when the text reads as one, else as texts.
    bool equals(const ImpVariant &other) const;
    bool operator==(const ImpVariant &other) const { return equals(other); }
    bool operator!=(const ImpVariant &other) const { return !equals(other); }

    /// For logs and tests: the type and the value ("Null", "String(abc)", …).
    QString debugText() const;

private:
    Type m_type = Type::Empty;
    QString m_text;
    qint64 m_int = 0;      // Int32, Int64, Boolean (0/1), Currency (scaled)
    double m_double = 0.0; // Double, Date
};

/// Date-time serial of a calendar date and back.
double DateToSerial(const QDate &date);
QDate SerialToDate(double serial);

/// The platform's integer reading: leading blanks skipped, an optional sign,
/// decimal digits, or hexadecimal digits after "$", "x" or "0x" (either case
/// of x); nothing may follow. Sets ok to false (and returns 0) otherwise.
qint64 ReadPlatformInteger(const QString &text, bool *ok);
/// The integer value of a whole text written in decimal with an optional sign
/// and leading blanks, or in hexadecimal after "$"; 0 when the text is empty,
/// is no such number or does not fit 32 bits (the reading of filter
/// attributes, column numbers and date parts).
int IntegerOrZero(const QString &text, bool *ok = nullptr);

/// "null" in any case of the ASCII letters, the whole text, no trimming.
bool IsNullWord(const QString &text);

/// Text to value conversions of the engine.
ImpVariant TextToIntegerVariant(const QString &text);
ImpVariant TextToFloatVariant(const QString &text);
ImpVariant TextToBooleanVariant(const QString &text);
/// Throws EConvertError for an impossible date.
ImpVariant TextToDateVariant(const QString &text);

/// The value of a default, a forced value or an option default written in a
/// filter. Throws EImporterException "'%s' n'est pas une valeur entière
/// correcte" for an integer that is not a whole number and EConvertError for
/// an impossible date. Dates are read in the forms yyyymmdd (any year),
/// yyyy-mm-dd and dd/mm/yyyy; other texts give Null.
ImpVariant ValueFromText(impFieldType type, const QString &text);

/// The field type that a value's own type corresponds to (Empty, Null → iftNull).
impFieldType VariantFieldType(const ImpVariant &value);

/// Text of a value, independent of the user's locale: integers in decimal,
/// floats with "." and up to 15 significant digits, Booleans "true"/"false",
/// dates "yyyy-mm-dd", Null and Empty the empty text.
QString VariantToText(const ImpVariant &value);

/// Spreadsheet column letters to a column number: "A" 1, "Z" 26, "AA" 27,
/// "ZZ" 702; any other text by its integer value (0 when it is no number).
int ColumnLettersToNumber(const QString &text);

/// Upper-cases or lower-cases the ASCII letters a to z only.
QString AsciiUpper(const QString &text);
QString AsciiLower(const QString &text);

/// The flag rule of filter attributes: true when the integer value of the
/// text is above 0 ("yes" and "true" are false).
bool FlagValue(const QString &text);

/// Removes blanks and control characters (code 32 and below) at both ends.
QString TrimBlanksAndControls(const QString &text);

} // namespace kest::importengine
