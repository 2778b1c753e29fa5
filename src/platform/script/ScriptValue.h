#pragma once

// The values a filter script works on: typed variables and Delphi-style variants
// share one representation, and the conversions between them follow the rules a
// Pascal programmer expects (Null is not the empty text, Null in arithmetic gives
// Null, converting Null to a typed value is an error).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>

namespace kest::script {

/// The dynamic kind of a value. Typed variables keep the kind of their type, so a
/// host reading any variable sees a consistent value.
enum class ValueKind : uint8_t {
    Empty,     ///< never assigned (Unassigned)
    Null,
    Boolean,   ///< in b
    Integer,   ///< 32-bit, in i
    Int64,     ///< in i
    Double,    ///< in d
    Currency,  ///< fixed point, 4 decimals: the amount times 10000 in i
    Date,      ///< days since 30 December 1899 in d, the fraction is the time of day
    String,    ///< in s
    Exception, ///< an exception object of a script (its message in s)
    Ref,       ///< internal: a slot that refers to another value (var parameters)
};

/// Regional settings used by the conversions, in Delphi's terms.
struct FormatSettings
{
    QChar decimalSeparator = QLatin1Char('.');
    QChar thousandSeparator = QLatin1Char(',');
    QChar dateSeparator = QLatin1Char('/');
    QChar timeSeparator = QLatin1Char(':');
    QString shortDateFormat = QStringLiteral("dd/mm/yyyy");
    QString longDateFormat = QStringLiteral("dddd d mmmm yyyy");
    QString shortTimeFormat = QStringLiteral("hh:nn");
    QString longTimeFormat = QStringLiteral("hh:nn:ss");
    QString timeAMString = QStringLiteral("AM");
    QString timePMString = QStringLiteral("PM");
    QString currencyString = QStringLiteral("$");
    int currencyFormat = 0;    ///< 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
    int negCurrFormat = 0;     ///< Delphi's 16 negative layouts
    int currencyDecimals = 2;
    QStringList shortMonthNames; ///< 12 names, January first
    QStringList longMonthNames;
    QStringList shortDayNames;   ///< 7 names, Sunday first
    QStringList longDayNames;

    /// English names, "." decimals, dd/mm/yyyy dates (the defaults above).
    static FormatSettings english();
    /// The French regional settings: decimal comma, blank thousands, dd/mm/yyyy.
    static FormatSettings french();
};

class Value
{
public:
    ValueKind kind = ValueKind::Empty;
    union {
        int64_t i = 0;
        double d;
        bool b;
        Value *ref;
    };
    QString s;

    Value() = default;
    Value(const Value &other) : kind(other.kind), i(other.i), s(other.s) {}
    Value(Value &&other) noexcept : kind(other.kind), i(other.i), s(std::move(other.s)) {}
    Value &operator=(const Value &other)
    {
        kind = other.kind;
        i = other.i;
        s = other.s;
        return *this;
    }
    Value &operator=(Value &&other) noexcept
    {
        kind = other.kind;
        i = other.i;
        s = std::move(other.s);
        return *this;
    }

    static Value null() { Value v; v.kind = ValueKind::Null; return v; }
    static Value fromBool(bool x) { Value v; v.setBool(x); return v; }
    static Value fromInt(int32_t x) { Value v; v.setInt(x); return v; }
    static Value fromInt64(int64_t x) { Value v; v.setInt64(x); return v; }
    static Value fromDouble(double x) { Value v; v.setDouble(x); return v; }
    static Value fromDate(double x) { Value v; v.setDate(x); return v; }
    /// A currency value from its amount times 10000.
    static Value fromCurrency(int64_t scaled) { Value v; v.setCurrency(scaled); return v; }
    static Value fromString(const QString &x) { Value v; v.setString(x); return v; }

    void clear() { kind = ValueKind::Empty; i = 0; if (!s.isNull()) s = QString(); }
    void setNull() { kind = ValueKind::Null; i = 0; if (!s.isNull()) s = QString(); }
    void setBool(bool x) { kind = ValueKind::Boolean; i = 0; b = x; }
    void setInt(int32_t x) { kind = ValueKind::Integer; i = x; }
    void setInt64(int64_t x) { kind = ValueKind::Int64; i = x; }
    void setDouble(double x) { kind = ValueKind::Double; d = x; }
    void setDate(double x) { kind = ValueKind::Date; d = x; }
    void setCurrency(int64_t scaled) { kind = ValueKind::Currency; i = scaled; }
    void setString(const QString &x) { kind = ValueKind::String; i = 0; s = x; }
    void setString(QString &&x) { kind = ValueKind::String; i = 0; s = std::move(x); }

    bool isNull() const { return kind == ValueKind::Null; }
    bool isEmpty() const { return kind == ValueKind::Empty; }
    bool isNumeric() const
    {
        return kind == ValueKind::Integer || kind == ValueKind::Int64 || kind == ValueKind::Double
               || kind == ValueKind::Currency || kind == ValueKind::Date;
    }
};

/// Why a run stopped from outside the script's own logic (neither is catchable).
enum class RunStop : uint8_t {
    None,
    StepLimit,    ///< more loop turns and calls than the script's step limit
    Interrupted,  ///< the host's interrupt flag was set while it ran
};

/// A run-time error of a script, or an exception raised by it or by a native routine.
/// Native routines may throw it (or any std::exception) to stop the script.
class ScriptError : public std::exception
{
public:
    explicit ScriptError(QString message, QString className = QString())
        : className(std::move(className)), m_message(std::move(message)) {}
    const char *what() const noexcept override;
    const QString &message() const { return m_message; }

    /// Delphi's class of the error ("EConvertError"...); empty for a plain Exception.
    QString className;
    int line = 0;        ///< 0 until the evaluator knows where it happened
    int column = 0;
    bool fatal = false;  ///< not catchable by the script (step limit, interruption)
    RunStop stop = RunStop::None;

private:
    QString m_message;
    mutable QByteArray m_utf8;
};

/// Delphi's name of a variant kind, as its conversion messages show it: "Null", "UnicodeString"...
QString variantKindName(ValueKind kind);

// Conversions with Delphi's variant rules. They throw ScriptError with Delphi's
// messages ("Could not convert variant of type (Null) into type (Integer)").
QString toString(const Value &v, const FormatSettings &fs);
int64_t toInt64(const Value &v, const FormatSettings &fs);
int32_t toInt32(const Value &v, const FormatSettings &fs);
double toDouble(const Value &v, const FormatSettings &fs);
int64_t toCurrency(const Value &v, const FormatSettings &fs);
double toDate(const Value &v, const FormatSettings &fs);
bool toBool(const Value &v, const FormatSettings &fs);
/// Text of a variant where Null and Empty give the empty text (VarToStr).
QString varToStr(const Value &v, const FormatSettings &fs);

// Variant operators.
enum class BinaryOp : uint8_t {
    Add, Sub, Mul, Divide, IntDiv, Mod, And, Or, Xor, Shl, Shr,
    Eq, Ne, Lt, Gt, Le, Ge,
};
Value variantBinary(BinaryOp op, const Value &a, const Value &b, const FormatSettings &fs);
Value variantNegate(const Value &a, const FormatSettings &fs);
Value variantNot(const Value &a, const FormatSettings &fs);
/// Comparison of two variants; Null equals only Null and sorts before every other value.
bool variantCompare(BinaryOp op, const Value &a, const Value &b, const FormatSettings &fs);

// Number and date texts of the standard routines.
QString floatToStr(double x, const FormatSettings &fs);
QString currToStr(int64_t scaled, const FormatSettings &fs);
bool tryStrToInt64(const QString &text, int64_t &out);
bool tryStrToFloat(const QString &text, double &out, const FormatSettings &fs);
int64_t strToInt64(const QString &text);  ///< throws "'x' is not a valid integer value"
double strToFloat(const QString &text, const FormatSettings &fs);
/// Banker's rounding as Delphi's Round; throws "Invalid floating point operation" out of range.
int64_t roundToInt64(double x);
int64_t truncToInt64(double x);
/// Double to currency (4 decimals, banker's rounding).
int64_t doubleToCurrency(double x);

} // namespace kest::script
