/*
 * Implements small routines on texts, numbers, paths, escaping and variants, most of them pure
 * functions that return a new value. The higher-level ones rest on a few private helpers: one walk
 * over delimited fields, one search for the start of a file name, one half-to-even division and
 * one JSON scanner. Out-of-range arguments mostly give an empty text, a zero or a filler of the
 * right width, while failed conversions and file creation throw. The keyed tables are plain
 * vectors searched from the front, so insertion order is also the order of positions.
 */
#include "core/Wtool32.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <climits>
#include <cmath>
#include <limits>

namespace kest {

namespace {

// Qt's logging rules can switch this output on or off by the category name.
Q_LOGGING_CATEGORY(kestLog, "kest")

// ------------------------------------------------------------------ field walks

/// The walk shared by GetDelimitedField and GetDelimitedFieldEsc.
QString delimitedField(const QString &line, int fieldNumber, const QString &delimiters)
{
    if (fieldNumber < 1)
        return {};
    QString result;
    int field = 1;
    bool escaped = false;
    // The escape state is followed in all fields, not just the wanted one, because an escaped
    // delimiter must not advance the count. With ";" as delimiter, a\;b;c has "a;b" as field 1 and
    // "c" as field 2. A double backslash keeps both characters and ends the escape, so a ";" after
    // it separates again. A lone backslash at the end of the line is dropped.
    for (QChar c : line) {
        const bool isDelimiter = delimiters.contains(c);
        if (!escaped) {
            if (c == QLatin1Char('\\')) {
                escaped = true;
            } else if (isDelimiter) {
                ++field;
            } else if (field == fieldNumber) {
                result += c;
            }
        } else {
            escaped = false;
            if (field == fieldNumber) {
                if (!isDelimiter)
                    result += QLatin1Char('\\');
                result += c;
            }
        }
    }
    return result;
}

// ------------------------------------------------------------------ paths

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

/// Index where the file name part begins: after the last separator, or after
/// the colon of a drive ("C:file"). A colon anywhere else is part of a name.
int fileNameStart(const QString &path)
{
    for (int i = path.size() - 1; i >= 0; --i) {
        if (isSeparator(path[i]))
            return i + 1;
    }
    // "C:report.txt" gives 2, but "ab:c" gives 0 because its colon does not follow a single
    // leading letter.
    if (path.size() >= 2 && path[1] == QLatin1Char(':') && isAsciiLetter(path[0]))
        return 2;
    return 0;
}

// ------------------------------------------------------------------ numbers

/// Integer division rounding halves to the even quotient.
qint64 divideHalfEven(qint64 value, qint64 divisor)
{
    // The divisor must be positive. C++ division truncates toward zero, so the remainder decides
    // whether to move one step away from zero: -250 by 100 is a tie on the even -2 and stays, -350
    // is a tie on -3 and becomes -4. The direction comes from value, not q, since q may be 0: -60
    // by 100 has to give -1.
    qint64 q = value / divisor;
    const qint64 rem = value % divisor;
    const qint64 twice = 2 * (rem < 0 ? -rem : rem);
    if (twice > divisor || (twice == divisor && q % 2 != 0))
        q += value < 0 ? -1 : 1;
    return q;
}

// Blank means codes up to 32, so control characters count but a no-break space (160) does not. An
// empty text is blank.
bool isBlank(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 32)
            return false;
    }
    return true;
}

// Uses the same limit of 32 as isBlank, at both ends; inner blanks stay.
QString trimmedControl(const QString &text)
{
    int start = 0;
    int end = text.size();
    while (start < end && text[start].unicode() <= 32)
        ++start;
    while (end > start && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(start, end - start);
}

// Being noreturn, it can end a function that returns a value, as in VariantToBoolDef.
[[noreturn]] void variantCastError(const QVariant &value, const char *target)
{
    throw EConvertError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                            .arg(QString::fromLatin1(value.typeName()), QLatin1String(target)));
}

// ------------------------------------------------------------------ JSON member scan

/// A scanner over text that QJsonDocument has already accepted, so it only
/// needs to find where each value starts and ends.
struct JsonScanner
{
    // Held by reference: the scanned text must outlive the scanner. The methods advance i and
    // leave it just past what they read.
    const QString &s;
    int i = 0;

    void skipWhitespace()
    {
        while (i < s.size() && (s[i] == QLatin1Char(' ') || s[i] == QLatin1Char('\t')
                                || s[i] == QLatin1Char('\n') || s[i] == QLatin1Char('\r')))
            ++i;
    }
    /// string := '"' chars '"'; returns the decoded text.
    QString readString()
    {
        // Expects i on the opening quote. A backslash takes the next character with it, so an
        // escaped quote does not end the string.
        const int start = i;
        ++i;
        while (i < s.size() && s[i] != QLatin1Char('"')) {
            if (s[i] == QLatin1Char('\\'))
                ++i;
            ++i;
        }
        ++i;
        const QString literal = s.mid(start, i - start);
        // Qt decodes the escapes; the literal is wrapped in a one-element array because the parser
        // wants an array or object at the top.
        return QJsonDocument::fromJson("[" + literal.toUtf8() + "]").array().at(0).toString();
    }
    /// value := string | object | array | literal; moves past it.
    void skipValue()
    {
        if (s[i] == QLatin1Char('"')) {
            readString();
            return;
        }
        if (s[i] == QLatin1Char('{') || s[i] == QLatin1Char('[')) {
            // One counter serves both bracket kinds, which is enough because the accepted text is
            // known to be properly nested.
            int depth = 0;
            while (i < s.size()) {
                const QChar c = s[i];
                // Strings are passed over whole, so brackets inside them do not change the depth.
                if (c == QLatin1Char('"')) {
                    readString();
                    continue;
                }
                if (c == QLatin1Char('{') || c == QLatin1Char('['))
                    ++depth;
                else if (c == QLatin1Char('}') || c == QLatin1Char(']'))
                    --depth;
                ++i;
                if (depth == 0)
                    return;
            }
            return;
        }
        // A number, true, false or null has no closing mark; it ends at a comma, a closing bracket
        // or white space.
        while (i < s.size() && s[i] != QLatin1Char(',') && s[i] != QLatin1Char('}')
               && s[i] != QLatin1Char(']') && s[i] != QLatin1Char(' ') && s[i] != QLatin1Char('\t')
               && s[i] != QLatin1Char('\n') && s[i] != QLatin1Char('\r'))
            ++i;
    }
};

} // namespace

// ------------------------------------------------------------------ delimited fields

QString GetDelimitedField(const QString &line, int fieldNumber, QChar delimiter)
{
    return delimitedField(line, fieldNumber, QString(delimiter));
}

QString GetDelimitedFieldEsc(const QString &line, int fieldNumber, const QString &delimiters)
{
    QString set = delimiters;
    // "$3B" is read as hexadecimal 59 and becomes ";". When the digits give no code of 1 or more,
    // the three characters themselves remain the delimiters.
    if (set.size() == 3 && set[0] == QLatin1Char('$')) {
        const int code = StrToIntOrZero(set);
        if (code >= 1)
            set = QString(QChar(char16_t(code)));
    }
    return delimitedField(line, fieldNumber, set);
}

QString icwq(const QString &line, int fieldNumber, QChar delimiter, QChar quote)
{
    if (line.isEmpty())
        return {};
    // Comes before any parsing, so a single character is returned whatever the field number, even
    // if it is the delimiter or a quote.
    if (line.size() == 1)
        return line;
    QString result;
    int field = 1;
    // Characters accepted so far in the current field, counted for unwanted fields too: a quote
    // opens a quoted field only while this is 0.
    int taken = 0;
    bool inQuotes = false;
    bool skipNext = false;
    const int n = line.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = line[i];
        auto take = [&]() {
            if (field == fieldNumber)
                result += c;
            ++taken;
        };
        // The second quote of a doubled pair has already been accounted for and is passed over.
        if (skipNext) {
            skipNext = false;
        } else if (c != quote) {
            if (c == delimiter && !inQuotes) {
                ++field;
                taken = 0;
            } else {
                take();
            }
        } else if (inQuotes) {
            if (i == n - 1) {
                inQuotes = false;
            } else if (line[i + 1] == quote) {
                take();
                skipNext = true;
            } else {
                inQuotes = false;
            }
        } else if (taken == 0) {
            inQuotes = true;
        } else {
            // A quote in the middle of an unquoted field is ordinary text, though a doubled one is
            // still reduced to one.
            take();
            if (i + 1 < n && line[i + 1] == quote)
                skipNext = true;
        }
        // Stops at the delimiter that closes the wanted field. A field number below 1 ends here on
        // the first character, with an empty result.
        if (field > fieldNumber)
            return result;
    }
    if (result == QStringLiteral("§§ERROR§§")) {
        throw EAssertionFailed(Format(QStringLiteral("Erreur !!! icwq(%s,%d,%s,%s)"),
                                      {line, fieldNumber, delimiter, quote}));
    }
    return result;
}

QString GetAfterDelimiter(const QString &text, int occurrence, QChar delimiter)
{
    if (occurrence < 1)
        return {};
    // Starting at -1 makes the first search begin at 0. For the second ";" of "a;b;c" the position
    // goes 1, then 3, and "c" is returned.
    int position = -1;
    for (int k = 0; k < occurrence; ++k) {
        position = text.indexOf(delimiter, position + 1);
        if (position < 0)
            return {};
    }
    return text.mid(position + 1);
}

// ------------------------------------------------------------------ texts

bool StartsWith(const QString &text, const QString &prefix)
{
    return text.startsWith(prefix, Qt::CaseSensitive);
}

QString RepeatChar(QChar c, int count)
{
    return count > 0 ? QString(count, c) : QString();
}

QString TwoDigits(int value)
{
    // The filler is as wide as a valid result, so the columns that follow keep their positions.
    if (value < 0 || value >= 100)
        return QStringLiteral("++");
    return PadLeft(QString::number(value), QLatin1Char('0'), 2);
}

QString FourDigits(int value)
{
    if (value < 0 || value >= 10000)
        return QStringLiteral("++++");
    return PadLeft(QString::number(value), QLatin1Char('0'), 4);
}

// Writes one or two units to out without a terminator; the caller must use the returned count.
int FoldAccent(char16_t c, char16_t out[2])
{
    auto one = [&out](char a) {
        out[0] = char16_t(a);
        return 1;
    };
    auto two = [&out](char a, char b) {
        out[0] = char16_t(a);
        out[1] = char16_t(b);
        return 2;
    };
    if (c < 192) {
        out[0] = c;
        return 1;
    }
    // Characters from 192 up that have no case, such as × (215), ß (223) and ÷ (247), pass through
    // unchanged.
    switch (c) {
    case 192: case 193: case 194: case 195: case 196: case 197: return one('A');
    case 198: return two('A', 'E');
    case 199: return one('C');
    case 200: case 201: case 202: case 203: return one('E');
    case 204: case 205: case 206: case 207: return one('I');
    case 208: return one('D');
    case 209: return one('N');
    case 210: case 211: case 212: case 213: case 214: case 216: return one('O');
    case 217: case 218: case 219: case 220: return one('U');
    case 221: case 374: case 376: return one('Y');
    case 224: case 225: case 226: case 227: case 228: case 229: return one('a');
    case 230: return two('a', 'e');
    case 231: return one('c');
    case 232: case 233: case 234: case 235: return one('e');
    case 236: case 237: case 238: case 239: return one('i');
    case 240: return one('d');
    case 241: return one('n');
    case 242: case 243: case 244: case 245: case 246: case 248: return one('o');
    case 249: case 250: case 251: case 252: return one('u');
    case 253: case 255: case 375: return one('y');
    case 338: return two('O', 'E');
    case 339: return two('o', 'e');
    case 352: return one('S');
    case 353: return one('s');
    case 381: return one('Z');
    case 382: return one('z');
    default:
        out[0] = c;
        return 1;
    }
}

QString FoldAccents(const QString &text)
{
    QString out;
    // Only a starting size: ligatures lengthen the text ("Œuvre" has 5 characters, "OEuvre" 6), so
    // fold before fitting a text to a width.
    out.reserve(text.size());
    for (QChar ch : text) {
        char16_t folded[2];
        const int n = FoldAccent(ch.unicode(), folded);
        // QChar wraps a single char16_t, which is what allows the cast. Surrogate pairs survive
        // because their halves are copied one by one.
        out.append(reinterpret_cast<const QChar *>(folded), n);
    }
    return out;
}

QString FitToWidth(const QString &text, int width)
{
    return PadRight(text, QLatin1Char(' '), width);
}

QString RightChars(const QString &text, int count)
{
    if (count <= 0)
        return {};
    return count >= text.size() ? text : text.right(count);
}

QString PadLeft(const QString &text, QChar fill, int width)
{
    if (width <= 0)
        return {};
    // The cut keeps the left end even when padding on the left, so a number that is too wide loses
    // its last digits, not its first.
    QString s = text.left(width);
    if (s.size() < width)
        s.prepend(QString(width - s.size(), fill));
    return s;
}

QString PadRight(const QString &text, QChar fill, int width)
{
    if (width <= 0)
        return {};
    QString s = text.left(width);
    if (s.size() < width)
        s.append(QString(width - s.size(), fill));
    return s;
}

QString IntToStrZeroPadded(qint64 value, int width)
{
    if (value >= 0)
        return PadLeft(QString::number(value), QLatin1Char('0'), width);
    if (width <= 0)
        return {};
    // Subtracting in unsigned arithmetic also gives the magnitude of the lowest qint64, whose
    // plain negation would overflow.
    const quint64 magnitude = quint64(0) - quint64(value);
    // The sign uses one place of the width, so a width of 1 leaves just "-".
    return QLatin1Char('-') + PadLeft(QString::number(magnitude), QLatin1Char('0'), width - 1);
}

void AppendWithSeparator(QString &text, const QString &separator, const QString &addition)
{
    // Empty additions at the start leave no trace: adding "", then "b" to an empty text gives "b"
    // without a separator. Do not use this where the number of fields must be kept.
    if (!text.isEmpty())
        text += separator;
    text += addition;
}

QString Unquote(const QString &text)
{
    // The length test keeps a lone quote from counting as both ends. Doubled quotes inside are not
    // reduced.
    if (text.size() >= 2 && text.front() == QLatin1Char('"') && text.back() == QLatin1Char('"'))
        return text.mid(1, text.size() - 2);
    return text;
}

QString IfThenStr(bool condition, const QString &ifTrue, const QString &ifFalse)
{
    return condition ? ifTrue : ifFalse;
}

int IfThenInt(bool condition, int ifTrue, int ifFalse)
{
    return condition ? ifTrue : ifFalse;
}

double IfThenFloat(bool condition, double ifTrue, double ifFalse)
{
    return condition ? ifTrue : ifFalse;
}

// ------------------------------------------------------------------ numbers

int StrToIntOrZero(const QString &text)
{
    return StrToIntDef(text, 0);
}

double StrToFloatDotOrComma(const QString &text)
{
    QString s = text;
    // Commas are never thousands separators here: "1,234" is read as 1.234.
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    return StrToFloatDef(s, 0, FormatSettings::invariant());
}

QString FloatToStr2(double value)
{
    // The invariant settings keep the output independent of the user's regional decimal point.
    return Format(QStringLiteral("%.2f"), {value}, FormatSettings::invariant());
}

// The raw value counts ten-thousandths, so a cent is 100 units: 1.0150 is 10150, which divides to
// 102 and is scaled back to 10200, or 1.0200.
Currency RoundCurrency2(Currency amount)
{
    // Exact on the fixed-point value: 1.0150 is a true half and goes to 1.02.
    return Currency::fromRaw(divideHalfEven(amount.raw(), 100) * 100);
}

Currency FloatToCurrency8(double value)
{
    // Infinity and NaN have no fixed-point form and are refused before any arithmetic.
    if (!std::isfinite(value))
        throw ERangeError(QStringLiteral("Value out of the currency range: %1").arg(value));
    // Rounding at the eighth decimal first removes binary noise, so that a decimal tie is seen as
    // one: 0.00015 becomes 15000, then 15000 / 10000 is a tie on the odd 1 and gives 2, or 0.0002.
    // nearbyint rounds halves to even in the default rounding mode.
    const long double eighths = std::nearbyint(static_cast<long double>(value) * 1e8L);
    // The limit lies just under the largest qint64 (about 9.22e18), so the cast cannot overflow.
    if (std::fabs(eighths) < 9.2e18L)
        return Currency::fromRaw(divideHalfEven(qint64(eighths), 10000));
    // Beyond 9.2e10 a double has no eighth decimal left to round.
    return Currency::fromDouble(value);
}

// ------------------------------------------------------------------ paths and files

QString ExtractFolder(const QString &path)
{
    const int start = fileNameStart(path);
    if (start == 0)
        return {};
    // The separator is included in the cut so that roots survive: "C:\a.txt" gives "C:\" and "/a"
    // gives "/", while "dir/a.txt" gives "dir".
    return ExcludeTrailingBackslashEx(path.left(start));
}

QString ExcludeTrailingBackslashEx(const QString &path)
{
    const int n = path.size();
    if (n > 1 && isSeparator(path[n - 1]) && path[n - 2] != QLatin1Char(':'))
        return path.left(n - 1);
    return path;
}

QString IncludeTrailingBackslashEx(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("./");
    // A bare drive means its current folder, not its root; adding "/" alone would change "C:" into
    // the root.
    if (path.endsWith(QLatin1Char(':')))
        return path + QStringLiteral("./");
    if (isSeparator(path.back()))
        return path;
    return path + QLatin1Char('/');
}

bool HasExtension(const QString &path)
{
    // Searching from the file name ignores dots in folders: "v1.2/readme" has no extension. A
    // leading dot counts, as in ".profile".
    return path.indexOf(QLatin1Char('.'), fileNameStart(path)) >= 0;
}

QString RemoveExtension(const QString &path)
{
    const int start = fileNameStart(path);
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // One test covers both cases: no dot at all (-1) and a last dot that belongs to a folder.
    // "archive.tar.gz" loses only ".gz", and ".profile" becomes empty.
    if (dot < start)
        return path;
    return path.left(dot);
}

QString ExtractExtensionNoDot(const QString &path)
{
    const int start = fileNameStart(path);
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < start)
        return {};
    return path.mid(dot + 1);
}

bool IsValidDirectory(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // On Unix the execute permission of a folder is the right to enter it, which making it the
    // current folder requires.
    return info.isDir() && info.isExecutable();
}

QString CleanFileName(const QString &fileName)
{
    QString s = fileName;
    for (QChar &c : s) {
        switch (c.unicode()) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            c = QLatin1Char('_');
            break;
        default:
            if (c.unicode() < 32)
                c = QLatin1Char('_');
            break;
        }
    }
    // Dots go three at a time, so a run keeps the remainder: "a....b" becomes "a.b", and five dots
    // leave two.
    while (s.contains(QLatin1String("...")))
        s.remove(QLatin1String("..."));
    return s;
}

QString GetTempFolder()
{
    return IncludeTrailingBackslashEx(QDir::tempPath());
}

QString MakeTempFileName()
{
    QTemporaryFile file(GetTempFolder() + QStringLiteral("zelXXXXXX.tmp"));
    // Without this the file would be deleted when the local object is destroyed on return. The
    // caller therefore has to delete it.
    file.setAutoRemove(false);
    if (!file.open()) {
        throw UtilityError(QStringLiteral("Impossible de créer un fichier temporaire dans %1 : %2")
                               .arg(GetTempFolder(), file.errorString()));
    }
    // After a successful open this is the real name, with the X's of the template replaced.
    return file.fileName();
}

// ------------------------------------------------------------------ escaping

QString EscapeSqlQuotes(const QString &text)
{
    QString s = text;
    // Not repeatable: a second call doubles the quotes again, so apply it once per value.
    s.replace(QLatin1Char('\''), QLatin1String("''"));
    return s;
}

QString XmlEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // A single pass over the source never revisits its own output, so the "&" of an entity it
    // wrote is not escaped again.
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c; break;
        }
    }
    return out;
}

QString JsonEscape(const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\b': out += QLatin1String("\\b"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        default:
            if (c.unicode() < 32) {
                // Other control characters are not allowed raw inside a JSON string.
                out += QLatin1String("\\u00");
                out += QLatin1Char(hex[c.unicode() >> 4]);
                out += QLatin1Char(hex[c.unicode() & 15]);
            } else {
                out += c;
            }
            break;
        }
    }
    return out;
}

// ------------------------------------------------------------------ variant values

QString VariantJsonValue(const QString &memberName, const QVariant &value)
{
    if (value.isNull())
        return {};
    const QString text = value.toString();
    QJsonParseError error;
    // Qt only checks the text here. The value is then cut from the source by the scanner, because
    // a parsed number would lose its spelling, such as the final zero of 1.50.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    // object := "{" [ string ":" value { "," string ":" value } ] "}"
    JsonScanner sc{text};
    sc.skipWhitespace();
    ++sc.i;  // "{"
    for (;;) {
        sc.skipWhitespace();
        // Ends an empty object as well as one whose members have all been passed.
        if (sc.i >= text.size() || text[sc.i] == QLatin1Char('}'))
            return {};
        const QString name = sc.readString();
        sc.skipWhitespace();
        ++sc.i;  // ":"
        sc.skipWhitespace();
        const int start = sc.i;
        sc.skipValue();
        // The first member of that name wins if it occurs twice. For "a" in {"a": 1.50, "b": 2}
        // the result is 1.50, without the blank before it.
        if (name == memberName)
            return text.mid(start, sc.i - start);
        sc.skipWhitespace();
        if (sc.i < text.size() && text[sc.i] == QLatin1Char(','))
            ++sc.i;
    }
}

QString VariantToStrDef(const QVariant &value, const QString &fallback)
{
    if (value.isNull())
        return fallback;
    const QString text = value.toString();
    return isBlank(text) ? fallback : text;
}

bool VariantToBoolDef(const QVariant &value, bool fallback)
{
    if (value.isNull())
        return fallback;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong() != 0;
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() != 0;
    default:
        break;
    }
    const QString text = trimmedControl(value.toString());
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    double number = 0;
    // The default settings are tried first, then the invariant ones, so a text with a decimal
    // point is accepted whatever the regional settings.
    if (TryStrToFloat(text, number) || TryStrToFloat(text, number, FormatSettings::invariant()))
        return number != 0;
    variantCastError(value, "Boolean");
}

int VariantToIntDef(const QVariant &value, int fallback)
{
    if (value.isNull())
        return fallback;
    double number = 0;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toInt();
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        const qint64 v = value.toLongLong();
        // Must be tested unsigned: a value above the qint64 range would wrap in toLongLong, and
        // 2^64 - 1 would pass the next test as -1.
        if (value.typeId() == QMetaType::ULongLong && value.toULongLong() > quint64(INT_MAX))
            variantCastError(value, "Integer");
        if (v < INT_MIN || v > INT_MAX)
            variantCastError(value, "Integer");
        return int(v);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        number = value.toDouble();
        break;
    default: {
        const QString text = value.toString();
        int whole = 0;
        // Whole numbers are returned directly; other texts go on as floating-point numbers and
        // share the rounding below, so "2.5" gives 2 and "3.5" gives 4.
        if (TryStrToInt(trimmedControl(text), whole))
            return whole;
        if (!TryStrToFloat(trimmedControl(text), number)
            && !TryStrToFloat(trimmedControl(text), number, FormatSettings::invariant()))
            variantCastError(value, "Integer");
        break;
    }
    }
    const double rounded = std::nearbyint(number);
    // The range is checked after rounding and before the cast, since casting a double that does
    // not fit an int is undefined. 2147483647.4 rounds down and passes; 2147483647.5 rounds to
    // 2147483648 and throws.
    if (!std::isfinite(rounded) || rounded < INT_MIN || rounded > INT_MAX)
        variantCastError(value, "Integer");
    return int(rounded);
}

// ------------------------------------------------------------------ debug output

void DebugOut(const QString &text)
{
    // noquote keeps QDebug from putting quotes around the text and escaping its special
    // characters.
    qCDebug(kestLog).noquote() << text;
}

void DebugOutFmt(const QString &format, std::initializer_list<FormatArg> args)
{
    DebugOut(Format(format, args));
}

// ------------------------------------------------------------------ keyed tables

namespace {
constexpr int ShortStringCapacity = 255;

bool sameName(const QString &a, const QString &b)
{
    // Letter case is ignored for accented letters too, but "é" and "e" remain different names.
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

int tHash::IndexOf(const QString &name) const
{
    // The name is cut the same way as when stored, otherwise a longer one would never be found.
    // Names that agree in their first 255 characters are therefore one entry.
    const QString key = name.left(ShortStringCapacity);
    for (size_t i = 0; i < FList.size(); ++i) {
        if (sameName(FList[i].first, key))
            return int(i);
    }
    return -1;
}

QString tHash::GetValue(const QString &name) const
{
    const int i = IndexOf(name);
    // An absent name and a stored empty text look alike here; use IndexOf to tell them apart.
    return i < 0 ? QString() : FList[size_t(i)].second;
}

void tHash::SetValue(const QString &name, const QString &value)
{
    const int i = IndexOf(name);
    // Replacing keeps the entry's position and the spelling of its name as first set.
    if (i >= 0)
        FList[size_t(i)].second = value;
    else
        FList.emplace_back(name.left(ShortStringCapacity), value);
}

QString tHash::GetIndexed(int position, QString &key) const
{
    // Positions run from 0 to GetCount() - 1 and stay valid until Clear, as entries are only
    // appended or replaced.
    if (position < 0 || position >= GetCount())
        return {};
    key = FList[size_t(position)].first;
    return FList[size_t(position)].second;
}

int tFloatHash::IndexOf(const QString &name) const
{
    // Compares the whole name, unlike tHash, because SetValue stores it uncut.
    for (size_t i = 0; i < FList.size(); ++i) {
        if (sameName(FList[i].first, name))
            return int(i);
    }
    return -1;
}

double tFloatHash::GetValue(const QString &name) const
{
    const int i = IndexOf(name);
    // A stored 0 cannot be told from an absent name by this result.
    return i < 0 ? 0.0 : FList[size_t(i)].second;
}

void tFloatHash::SetValue(const QString &name, double value)
{
    const int i = IndexOf(name);
    if (i >= 0)
        FList[size_t(i)].second = value;
    else
        FList.emplace_back(name, value);
}

double tFloatHash::GetIndexed(int position, QString &key) const
{
    if (position < 0 || position >= GetCount())
        return 0;
    key = FList[size_t(position)].first;
    return FList[size_t(position)].second;
}

} // namespace kest
