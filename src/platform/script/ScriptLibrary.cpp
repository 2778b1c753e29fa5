// The standard routines of the dialect and the date library.

#include "platform/script/ScriptCompiler.h"
#include "platform/script/ScriptFormat.h"

#include <cmath>

namespace kest::script {

using namespace detail;

namespace {

// Raises the class that a script handler for EConvertError, or for its parent Exception, will
// match. Being noreturn, it lets callers go straight on to use a parsed value after the failure
// test, without an else branch.
[[noreturn]] void convertError(const QString &message)
{
    throw ScriptError(message, QStringLiteral("EConvertError"));
}

// Counts every code unit up to 32 as blank, so tabs, line breaks and NUL are trimmed as well as
// spaces. A no-break space (160) is kept.
bool isBlank(QChar c)
{
    return c.unicode() <= ' ';
}

QString trimLeft(const QString &s)
{
    // For a text made only of blanks start reaches size(), and mid() then gives an empty string.
    // The bound is tested before at() because an index of size() is out of range.
    int start = 0;
    while (start < s.size() && isBlank(s.at(start)))
        ++start;
    return s.mid(start);
}

QString trimRight(const QString &s)
{
    int end = int(s.size());
    while (end > 0 && isBlank(s.at(end - 1)))
        --end;
    return s.left(end);
}

// Shifts only the 26 ASCII letters by 32, the distance between the cases: 'a' (97) becomes 'A'
// (65). Accented letters stay as they are; AnsiUpperCase and AnsiLowerCase use Qt's Unicode
// mapping instead.
QString asciiCase(const QString &s, bool upper)
{
    QString out = s;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (upper && u >= 'a' && u <= 'z')
            c = QChar(char16_t(u - 32));
        else if (!upper && u >= 'A' && u <= 'Z')
            c = QChar(char16_t(u + 32));
    }
    return out;
}

// Works on 1-based positions and clips instead of failing. With "hello", index 4 and count 10 the
// count drops to 5 - 4 + 1 = 2, giving "lo". An index below 1 is moved to 1 without shortening
// count, so index -2 with count 3 still returns the first three characters.
QString copyOf(const QString &s, int64_t index, int64_t count)
{
    const int64_t length = s.size();
    if (index < 1)
        index = 1;
    if (index > length || count <= 0)
        return QString();
    // Compares count with what remains instead of adding index and count. The early return above
    // guarantees that the remainder is at least 1.
    if (count > length - index + 1)
        count = length - index + 1;
    return s.mid(int(index - 1), int(count));
}

QString stringReplace(const QString &s, const QString &oldPattern, const QString &newPattern, int64_t flags)
{
    // An empty pattern would match at the same place on each pass without moving `from`, so the
    // loop would not end when replacing all.
    if (oldPattern.isEmpty())
        return s;
    // Flags is a set held as a bit mask: element n is bit n. rfReplaceAll has ordinal 0 and so
    // tests as 1, while rfIgnoreCase has ordinal 1 and tests as 2.
    const bool all = flags & 1;
    const Qt::CaseSensitivity cs = (flags & 2) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    QString out;
    int from = 0;
    for (;;) {
        const int at = int(s.indexOf(oldPattern, from, cs));
        if (at < 0)
            break;
        out += QStringView(s).mid(from, at - from);
        out += newPattern;
        // Searching resumes behind the match in the source text, so inserted text is never
        // searched again. Replacing each "a" in "aa" by "aa" gives "aaaa" and stops.
        from = at + int(oldPattern.size());
        if (!all)
            break;
    }
    // Appends what follows the last match. When nothing matched, `from` is still 0 and this copies
    // the whole text.
    out += QStringView(s).mid(from);
    return out;
}

EnvironmentData buildStandardLibrary()
{
    EnvironmentData env;
    const auto add = [&](const char *heading, NativeFunction fn) {
        // The Pascal heading is the single description of a routine: makeNative takes it together
        // with the function. The indexes a lambda passes to c.string(), c.integer() or c.var()
        // must therefore follow the parameter order in that heading, starting at 0.
        std::shared_ptr<NativeDecl> decl = makeNative(QString::fromLatin1(heading), std::move(fn));
        // The key is copied out first because decl is moved in the insert call. C++ does not fix
        // the order of arguments, so reading decl->lower there could go through an emptied
        // pointer.
        const QString lower = decl->lower;
        env.natives.insert(lower, std::move(decl));
    };
    // The name becomes the key exactly as given, unlike for natives, whose key is taken from
    // decl->lower. Write new names in lower case.
    const auto constant = [&](const char *name, TypeKind t, const Value &v) {
        env.constants.insert(QString::fromLatin1(name), HostConstant{t, v});
    };
    constant("true", TypeKind::Boolean, Value::fromBool(true));
    constant("false", TypeKind::Boolean, Value::fromBool(false));
    constant("maxint", TypeKind::Integer, Value::fromInt(2147483647));
    constant("rfreplaceall", TypeKind::Integer, Value::fromInt(0));
    constant("rfignorecase", TypeKind::Integer, Value::fromInt(1));

    // Numbers and texts.
    add("function IntToStr(Value: Int64): String;",
        [](NativeCall &c) { c.setResult(QString::number(c.integer(0))); });
    add("function StrToInt(const S: String): Integer;", [](NativeCall &c) {
        int64_t v;
        // The parser yields 64 bits, so the 32-bit range needs its own test: "3000000000" parses
        // but is still refused here. v is read only after parsing succeeded, since it starts
        // unset.
        if (!tryStrToInt64(c.string(0), v) || v < INT32_MIN || v > INT32_MAX)
            convertError(QStringLiteral("'%1' is not a valid integer value").arg(c.string(0)));
        c.setResult(int(v));
    });
    add("function StrToInt64(const S: String): Int64;",
        [](NativeCall &c) { c.setResult(strToInt64(c.string(0))); });
    add("function StrToIntDef(const S: String; Default: Integer): Integer;", [](NativeCall &c) {
        int64_t v;
        // Text that does not parse and text outside the 32-bit range both end in the default, so
        // no conversion error is raised for either.
        if (!tryStrToInt64(c.string(0), v) || v < INT32_MIN || v > INT32_MAX)
            v = c.integer(1);
        c.setResult(int(v));
    });
    add("function StrToInt64Def(const S: String; Default: Int64): Int64;", [](NativeCall &c) {
        int64_t v;
        c.setResult(tryStrToInt64(c.string(0), v) ? v : c.integer(1));
    });
    add("function FloatToStr(Value: Extended): String;",
        [](NativeCall &c) { c.setResult(floatToStr(c.real(0), c.settings())); });
    add("function StrToFloat(const S: String): Extended;",
        [](NativeCall &c) { c.setResult(strToFloat(c.string(0), c.settings())); });
    add("function StrToFloatDef(const S: String; const Default: Extended): Extended;", [](NativeCall &c) {
        double v;
        c.setResult(tryStrToFloat(c.string(0), v, c.settings()) ? v : c.real(1));
    });
    add("function FormatFloat(const Format: String; Value: Extended): String;",
        [](NativeCall &c) { c.setResult(formatFloat(c.string(0), c.real(1), c.settings())); });
    add("function IntToHex(Value: Variant; Digits: Integer): String;", [](NativeCall &c) {
        const Value &v = c.arg(0);
        uint64_t bits;
        // A 32-bit value is widened through uint32_t so that its sign does not spread: Integer -1
        // gives FFFFFFFF, while an Int64 -1 gives sixteen F digits.
        if (v.kind == ValueKind::Integer)
            bits = uint32_t(int32_t(v.i));
        else
            bits = uint64_t(toInt64(v, c.settings()));
        QString text = QString::number(bits, 16).toUpper();
        const int64_t digits = c.integer(1);
        // Digits is a minimum width: 255 with 4 digits gives 00FF, and a longer number is never
        // cut. A width above 64 is ignored, which bounds the padding.
        if (digits > text.size() && digits <= 64)
            text = QString(int(digits) - text.size(), QLatin1Char('0')) + text;
        c.setResult(text);
    });
    add("function Round(X: Extended): Int64;", [](NativeCall &c) { c.setResult(roundToInt64(c.real(0))); });
    add("function Trunc(X: Extended): Int64;", [](NativeCall &c) { c.setResult(truncToInt64(c.real(0))); });
    // Subtracting the part truncated toward zero keeps the sign, so -1.5 gives -0.5.
    add("function Frac(X: Extended): Extended;",
        [](NativeCall &c) { c.setResult(c.real(0) - std::trunc(c.real(0))); });
    add("function Int(X: Extended): Extended;", [](NativeCall &c) { c.setResult(std::trunc(c.real(0))); });
    add("function Odd(X: Int64): Boolean;", [](NativeCall &c) { c.setResult((c.integer(0) & 1) != 0); });
    // A Char travels as an integer holding one UTF-16 code unit. Larger codes wrap to 16 bits:
    // 65601 becomes 65, the letter A.
    add("function Chr(X: Integer): Char;",
        [](NativeCall &c) { c.setResult(Value::fromInt(int32_t(uint16_t(c.integer(0))))); });

    // Strings.
    add("function Copy(const S: String; Index, Count: Integer): String;",
        [](NativeCall &c) { c.setResult(copyOf(c.string(0), c.integer(1), c.integer(2))); });
    add("function Pos(const SubStr, S: String): Integer;", [](NativeCall &c) {
        const QString sub = c.string(0);
        // indexOf gives -1 for no match, so adding 1 turns it into the Pascal result 0 and any hit
        // into a 1-based position. An empty SubStr also reports 0.
        c.setResult(sub.isEmpty() ? 0 : int(c.string(1).indexOf(sub)) + 1);
    });
    add("procedure Delete(var S: String; Index, Count: Integer);", [](NativeCall &c) {
        Value &s = c.var(0);
        const int64_t index = c.integer(1), count = c.integer(2);
        // A start outside the string leaves it unchanged, and an overlong count is clipped to the
        // tail. Deleting 10 characters at index 4 of "hello" removes two and leaves "hel".
        if (index >= 1 && index <= s.s.size() && count > 0)
            s.s.remove(int(index - 1), int(std::min<int64_t>(count, s.s.size() - index + 1)));
    });
    add("procedure Insert(const Source: String; var S: String; Index: Integer);", [](NativeCall &c) {
        Value &s = c.var(1);
        int64_t index = c.integer(2);
        // Index is clamped to 1 through length + 1, so a small index inserts at the front and a
        // large one appends.
        if (index < 1)
            index = 1;
        if (index > s.s.size() + 1)
            index = s.s.size() + 1;
        s.s.insert(int(index - 1), c.string(0));
    });
    add("procedure SetLength(var S: String; NewLength: Integer);", [](NativeCall &c) {
        Value &s = c.var(0);
        // A negative length counts as 0 and empties the string. Growing fills the new positions
        // with NUL characters, not blanks.
        const int64_t n = std::max<int64_t>(0, c.integer(1));
        if (n <= s.s.size())
            s.s.truncate(int(n));
        else
            s.s += QString(int(n - s.s.size()), QChar(0));
    });
    add("function Trim(const S: String): String;", [](NativeCall &c) { c.setResult(trimRight(trimLeft(c.string(0)))); });
    add("function TrimLeft(const S: String): String;", [](NativeCall &c) { c.setResult(trimLeft(c.string(0))); });
    add("function TrimRight(const S: String): String;", [](NativeCall &c) { c.setResult(trimRight(c.string(0))); });
    add("function UpperCase(const S: String): String;", [](NativeCall &c) { c.setResult(asciiCase(c.string(0), true)); });
    add("function LowerCase(const S: String): String;", [](NativeCall &c) { c.setResult(asciiCase(c.string(0), false)); });
    add("function AnsiUpperCase(const S: String): String;", [](NativeCall &c) { c.setResult(c.string(0).toUpper()); });
    add("function AnsiLowerCase(const S: String): String;", [](NativeCall &c) { c.setResult(c.string(0).toLower()); });
    add("function StringOfChar(Ch: Char; Count: Integer): String;", [](NativeCall &c) {
        const int64_t n = c.integer(1);
        // Zero or a negative count gives an empty string. Larger counts are capped at 268435456
        // characters, so the cast to int cannot overflow.
        c.setResult(n > 0 ? QString(int(std::min<int64_t>(n, 1 << 28)), QChar(char16_t(c.integer(0)))) : QString());
    });
    add("function QuotedStr(const S: String): String;", [](NativeCall &c) {
        QString s = c.string(0);
        // Inner quotes are doubled before the outer pair is added; the other order would double
        // the outer ones too. The text it's becomes 'it''s'.
        s.replace(QLatin1Char('\''), QLatin1String("''"));
        c.setResult(QLatin1Char('\'') + s + QLatin1Char('\''));
    });
    add("function StringReplace(const S, OldPattern, NewPattern: String; Flags: TReplaceFlags): String;",
        [](NativeCall &c) { c.setResult(stringReplace(c.string(0), c.string(1), c.string(2), c.integer(3))); });

    // Variants.
    add("function VarIsNull(const V: Variant): Boolean;", [](NativeCall &c) { c.setResult(c.arg(0).isNull()); });
    add("function VarIsEmpty(const V: Variant): Boolean;", [](NativeCall &c) { c.setResult(c.arg(0).isEmpty()); });
    add("function VarToStr(const V: Variant): String;",
        [](NativeCall &c) { c.setResult(varToStr(c.arg(0), c.settings())); });
    add("function Null: Variant;", [](NativeCall &c) { c.setResult(Value::null()); });
    add("function Unassigned: Variant;", [](NativeCall &c) { c.setResult(Value()); });
    return env;
}

} // namespace

namespace detail {

const EnvironmentData &standardLibrary()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. C++ makes the initialisation of a local static happen once even when several threads
    // arrive together.
    static const EnvironmentData library = buildStandardLibrary();
    return library;
}

} // namespace detail

// Adds the date routines to the given environment and leaves the shared table of standardLibrary()
// untouched. In the lambdas, a date is a double whose whole part counts days and whose fraction is
// the time of day.
void registerDateLibrary(Environment &env)
{
    env.addFunction("function EncodeDate(Year, Month, Day: Word): TDateTime;", [](NativeCall &c) {
        double d;
        if (!tryEncodeDate(int(c.integer(0)), int(c.integer(1)), int(c.integer(2)), d))
            convertError(QStringLiteral("Invalid argument to date encode"));
        c.setResult(Value::fromDate(d));
    });
    env.addFunction("function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime;", [](NativeCall &c) {
        double t;
        if (!tryEncodeTime(int(c.integer(0)), int(c.integer(1)), int(c.integer(2)), int(c.integer(3)), t))
            convertError(QStringLiteral("Invalid argument to time encode"));
        c.setResult(Value::fromDate(t));
    });
    env.addFunction("function TryEncodeDate(Year, Month, Day: Word; var Date: TDateTime): Boolean;", [](NativeCall &c) {
        double d;
        const bool ok = tryEncodeDate(int(c.integer(0)), int(c.integer(1)), int(c.integer(2)), d);
        // On failure the caller's variable keeps its old value and only the result tells of it;
        // EncodeDate raises an error for the same input.
        if (ok)
            c.var(3).setDate(d);
        c.setResult(ok);
    });
    env.addFunction("function TryEncodeTime(Hour, Min, Sec, MSec: Word; var Time: TDateTime): Boolean;",
                    [](NativeCall &c) {
                        double t;
                        const bool ok = tryEncodeTime(int(c.integer(0)), int(c.integer(1)), int(c.integer(2)),
                                                      int(c.integer(3)), t);
                        if (ok)
                            c.var(4).setDate(t);
                        c.setResult(ok);
                    });
    env.addFunction("procedure DecodeDate(const DateTime: TDateTime; var Year, Month, Day: Word);", [](NativeCall &c) {
        int y, m, d;
        decodeDate(c.real(0), y, m, d);
        // The parts are stored as plain integers. After the native returns, NativeCallExpr::eval
        // coerces each var argument back to the type the script declared for it.
        c.var(1).setInt(y);
        c.var(2).setInt(m);
        c.var(3).setInt(d);
    });
    env.addFunction("procedure DecodeTime(const DateTime: TDateTime; var Hour, Min, Sec, MSec: Word);",
                    [](NativeCall &c) {
                        int h, m, s, ms;
                        decodeTime(c.real(0), h, m, s, ms);
                        c.var(1).setInt(h);
                        c.var(2).setInt(m);
                        c.var(3).setInt(s);
                        c.var(4).setInt(ms);
                    });
    env.addFunction("function DayOfWeek(const DateTime: TDateTime): Word;",
                    [](NativeCall &c) { c.setResult(dayOfWeek(c.real(0))); });
    env.addFunction("function Date: TDateTime;",
                    [](NativeCall &c) { c.setResult(Value::fromDate(std::trunc(currentDateTime()))); });
    env.addFunction("function Time: TDateTime;", [](NativeCall &c) {
        // The clock is read once, so the whole and the subtracted part belong to the same instant.
        // Two readings around midnight could differ by a day.
        const double now = currentDateTime();
        c.setResult(Value::fromDate(now - std::trunc(now)));
    });
    env.addFunction("function Now: TDateTime;", [](NativeCall &c) { c.setResult(Value::fromDate(currentDateTime())); });
    // Day 25569 is 1970-01-01 and a day has 86400 seconds, so 25570.5 gives 1.5 * 86400 = 129600.
    // Rounding absorbs the small errors of fractions of a day held in a double. No time zone is
    // applied.
    env.addFunction("function DateTimeToUnix(D: TDateTime): Int64;",
                    [](NativeCall &c) { c.setResult(roundToInt64((c.real(0) - 25569.0) * 86400.0)); });
    env.addFunction("function UnixToDateTime(U: Int64): TDateTime;",
                    [](NativeCall &c) { c.setResult(Value::fromDate(double(c.integer(0)) / 86400.0 + 25569.0)); });
    env.addFunction("function DateToStr(D: TDateTime): string;",
                    [](NativeCall &c) { c.setResult(dateToStr(c.real(0), c.settings())); });
    env.addFunction("function StrToDate(const S: string): TDateTime;", [](NativeCall &c) {
        double d;
        if (!tryStrToDate(c.string(0), d, c.settings()))
            convertError(QStringLiteral("'%1' is not a valid date").arg(c.string(0)));
        c.setResult(Value::fromDate(d));
    });
    env.addFunction("function FormatDateTime(const fmt: string; D: TDateTime): string;",
                    [](NativeCall &c) { c.setResult(formatDateTime(c.string(0), c.real(1), c.settings())); });
}

} // namespace kest::script
