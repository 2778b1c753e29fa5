/*
 * Turns script source text into a flat list of tokens, each carrying its kind, its line and column
 * and, where it has one, its text or number. One forward pass skips blanks and comments, then
 * picks a reader by the next character: word, number, hex number, string or operator. The first
 * malformed piece throws CompileFailure with a position, so a caller gets either a complete list
 * closed by an End token or nothing. One keyword table serves both to classify words and to name
 * keywords in messages.
 */
#include "platform/script/ScriptLexer.h"

#include <QHash>

#include <cmath>

namespace kest::script::detail {

namespace {

// The spelling must be lower case, because lookups use the lowered text of a word. The pointer
// refers to a string literal, so nothing has to be freed.
struct Keyword
{
    const char *word;
    Tok kind;
};

const Keyword kKeywords[] = {
    {"and", Tok::KwAnd}, {"array", Tok::KwArray}, {"as", Tok::KwAs}, {"begin", Tok::KwBegin},
    {"case", Tok::KwCase}, {"class", Tok::KwClass}, {"const", Tok::KwConst},
    {"constructor", Tok::KwConstructor}, {"destructor", Tok::KwDestructor}, {"div", Tok::KwDiv},
    {"do", Tok::KwDo}, {"downto", Tok::KwDownto}, {"else", Tok::KwElse}, {"end", Tok::KwEnd},
    {"except", Tok::KwExcept}, {"file", Tok::KwFile}, {"finally", Tok::KwFinally},
    {"for", Tok::KwFor}, {"function", Tok::KwFunction}, {"goto", Tok::KwGoto}, {"if", Tok::KwIf},
    {"implementation", Tok::KwImplementation}, {"in", Tok::KwIn}, {"inherited", Tok::KwInherited},
    {"interface", Tok::KwInterface}, {"is", Tok::KwIs}, {"label", Tok::KwLabel},
    {"mod", Tok::KwMod}, {"nil", Tok::KwNil}, {"not", Tok::KwNot}, {"object", Tok::KwObject},
    {"of", Tok::KwOf}, {"or", Tok::KwOr}, {"packed", Tok::KwPacked},
    {"procedure", Tok::KwProcedure}, {"program", Tok::KwProgram}, {"property", Tok::KwProperty},
    {"raise", Tok::KwRaise}, {"record", Tok::KwRecord}, {"repeat", Tok::KwRepeat},
    {"set", Tok::KwSet}, {"shl", Tok::KwShl}, {"shr", Tok::KwShr}, {"string", Tok::KwString},
    {"then", Tok::KwThen}, {"threadvar", Tok::KwThreadvar}, {"to", Tok::KwTo}, {"try", Tok::KwTry},
    {"type", Tok::KwType}, {"unit", Tok::KwUnit}, {"until", Tok::KwUntil}, {"uses", Tok::KwUses},
    {"var", Tok::KwVar}, {"while", Tok::KwWhile}, {"with", Tok::KwWith}, {"xor", Tok::KwXor},
};

// Built on the first call and shared afterwards; initialising a function-local static is
// thread-safe in C++11 and later, and the table is only read from then on.
const QHash<QString, Tok> &keywordTable()
{
    static const QHash<QString, Tok> table = [] {
        QHash<QString, Tok> t;
        for (const Keyword &k : kKeywords)
            t.insert(QString::fromLatin1(k.word), k.kind);
        return t;
    }();
    return table;
}

// Only ASCII letters and the underscore count, so an accented letter outside a string or comment
// ends up as an illegal character.
bool isIdentStart(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isIdentPart(char16_t c)
{
    return isIdentStart(c) || (c >= '0' && c <= '9');
}

bool isDigit(char16_t c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char16_t c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller must have checked the character with isHexDigit, since anything that is not a digit
// or a to f is treated as an upper-case letter. For example 'f' gives 102 - 97 + 10 = 15.
int hexValue(char16_t c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// Holds the reading position and the line bookkeeping for one pass over one source. It keeps a
// reference to the text, so the source has to outlive the object, while the tokens own their
// strings and can outlive both.
class Lexer
{
public:
    explicit Lexer(const QString &source) : m_src(source), m_n(int(source.size())) {}

    // The position is stored after the blanks are skipped and before lexOne moves on, so it marks
    // the token's first character. Empty input still yields one End token, which lets a reader of
    // the list stop on it instead of checking the size.
    std::vector<Token> run()
    {
        std::vector<Token> tokens;
        for (;;) {
            skipBlanksAndComments();
            Token t;
            t.line = m_line;
            t.column = column();
            if (m_p >= m_n) {
                t.kind = Tok::End;
                tokens.push_back(std::move(t));
                return tokens;
            }
            lexOne(t);
            tokens.push_back(std::move(t));
        }
    }

private:
    const QString &m_src;
    const int m_n;
    int m_p = 0;
    int m_line = 1;
    // Index of the first character of the current line. Columns are counted from it in UTF-16
    // units starting at 1, so a tab adds one.
    int m_lineStart = 0;

    int column() const { return m_p - m_lineStart + 1; }
    // Reading past the end gives 0, which matches no character class or operator, so one- and
    // two-character lookahead needs no bounds check. A NUL inside the source looks the same, which
    // is why the loops that search for a closing mark also compare m_p with m_n.
    char16_t at(int p) const { return p < m_n ? m_src.at(p).unicode() : 0; }

    [[noreturn]] void fail(int line, int col, const QString &message)
    {
        throw CompileFailure{line, col, message};
    }

    // Call it only after m_p has moved past the line feed; called earlier, the line feed itself
    // would take column 1 and shift every later column on that line by one.
    void newline()
    {
        ++m_line;
        m_lineStart = m_p;
    }

    void skipBlanksAndComments()
    {
        while (m_p < m_n) {
            const char16_t c = at(m_p);
            if (c == '\n') {
                ++m_p;
                newline();
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == 0xFEFF
                       || c == 0x00A0) {
                // A carriage return is a plain blank, so a CR LF pair counts as one line. A byte
                // order mark is skipped too but still uses a column.
                ++m_p;
            } else if (c == '/' && at(m_p + 1) == '/') {
                // Stops in front of the line feed, so that the next round of the outer loop counts
                // the line.
                while (m_p < m_n && at(m_p) != '\n')
                    ++m_p;
            } else if (c == '{') {
                // The opening position is kept so that an unterminated comment is reported where
                // it began, not at the end of the file. Comments do not nest: the first closing
                // brace ends this one, and a "(*" inside it means nothing.
                const int line = m_line, col = column();
                ++m_p;
                while (m_p < m_n && at(m_p) != '}') {
                    if (at(m_p) == '\n') {
                        ++m_p;
                        newline();
                    } else {
                        ++m_p;
                    }
                }
                if (m_p >= m_n)
                    fail(line, col, QStringLiteral("Unterminated comment"));
                ++m_p;
            } else if (c == '(' && at(m_p + 1) == '*') {
                const int line = m_line, col = column();
                // Both opening characters are skipped before the search, so the star in "(*)"
                // cannot also serve as part of the closing mark.
                m_p += 2;
                while (m_p < m_n && !(at(m_p) == '*' && at(m_p + 1) == ')')) {
                    if (at(m_p) == '\n') {
                        ++m_p;
                        newline();
                    } else {
                        ++m_p;
                    }
                }
                if (m_p >= m_n)
                    fail(line, col, QStringLiteral("Unterminated comment"));
                m_p += 2;
            } else {
                return;
            }
        }
    }

    // Expects m_p on a character that starts neither a blank nor a comment, and leaves it just
    // past the token. A sign is never part of a number: "-5" becomes Minus followed by Integer 5.
    void lexOne(Token &t)
    {
        const char16_t c = at(m_p);
        if (isIdentStart(c)) {
            const int start = m_p;
            while (m_p < m_n && isIdentPart(at(m_p)))
                ++m_p;
            t.text = m_src.mid(start, m_p - start);
            // Keywords match in any letter case through the lowered copy, while the text keeps the
            // spelling of the source.
            t.lower = asciiLower(t.text);
            const auto it = keywordTable().constFind(t.lower);
            t.kind = it == keywordTable().constEnd() ? Tok::Identifier : it.value();
            return;
        }
        if (isDigit(c)) {
            lexNumber(t);
            return;
        }
        if (c == '$') {
            const int line = m_line, col = column();
            ++m_p;
            if (!isHexDigit(at(m_p)))
                fail(line, col, QStringLiteral("Invalid number"));
            uint64_t v = 0;
            while (m_p < m_n && isHexDigit(at(m_p))) {
                // If the top four bits are in use, another digit would push them out. Sixteen
                // significant digits therefore fit and leading zeros are free, but
                // $10000000000000000 is refused.
                if (v >> 60)
                    fail(line, col, QStringLiteral("Number too large"));
                v = v * 16 + uint64_t(hexValue(at(m_p)));
                ++m_p;
            }
            t.kind = Tok::Integer;
            // The bits are kept as they are, so $FFFFFFFFFFFFFFFF becomes -1.
            t.integer = int64_t(v);
            return;
        }
        if (c == '\'' || c == '#') {
            lexString(t);
            return;
        }
        ++m_p;
        // The character after the operator decides between one- and two-character forms, as in ":"
        // and ":=". The longer form is preferred and takes one more step.
        const char16_t d = at(m_p);
        switch (c) {
        case ':':
            if (d == '=') { ++m_p; t.kind = Tok::Assign; } else t.kind = Tok::Colon;
            return;
        case '=': t.kind = Tok::Eq; return;
        case '<':
            if (d == '>') { ++m_p; t.kind = Tok::Ne; }
            else if (d == '=') { ++m_p; t.kind = Tok::Le; }
            else t.kind = Tok::Lt;
            return;
        case '>':
            if (d == '=') { ++m_p; t.kind = Tok::Ge; } else t.kind = Tok::Gt;
            return;
        case '+': t.kind = Tok::Plus; return;
        case '-': t.kind = Tok::Minus; return;
        case '*': t.kind = Tok::Star; return;
        case '/': t.kind = Tok::Slash; return;
        case '(': t.kind = Tok::LParen; return;
        case ')': t.kind = Tok::RParen; return;
        case '[': t.kind = Tok::LBracket; return;
        case ']': t.kind = Tok::RBracket; return;
        case ',': t.kind = Tok::Comma; return;
        case ';': t.kind = Tok::Semicolon; return;
        case '.':
            if (d == '.') { ++m_p; t.kind = Tok::DotDot; } else t.kind = Tok::Dot;
            return;
        case '^': t.kind = Tok::Caret; return;
        case '@': t.kind = Tok::At; return;
        default: break;
        }
        QString shown = QString(QChar(c));
        // A character outside the basic plane takes two units; both are shown so that the message
        // is readable, while the code in brackets is that of the first unit only.
        if (QChar::isHighSurrogate(c) && QChar::isLowSurrogate(d))
            shown += QChar(d);
        fail(t.line, t.column, QStringLiteral("Illegal character '%1' ($%2)")
                                   .arg(shown)
                                   .arg(uint(c), 4, 16, QLatin1Char('0')));
    }

    // Reads digits, then an optional fraction and exponent, each accepted only if a digit follows.
    // Thus "1.5e3" is one Real, while "1." gives Integer 1 and leaves the dot for the next token.
    void lexNumber(Token &t)
    {
        const int start = m_p;
        while (m_p < m_n && isDigit(at(m_p)))
            ++m_p;
        bool real = false;
        // "1..5" is a range, not the real 1.
        if (at(m_p) == '.' && isDigit(at(m_p + 1))) {
            real = true;
            ++m_p;
            while (m_p < m_n && isDigit(at(m_p)))
                ++m_p;
        }
        if (at(m_p) == 'e' || at(m_p) == 'E') {
            // Looks ahead with a separate index, so m_p stays on the "e" when no exponent digits
            // follow. "1e+" is then rejected by the check below as "1e".
            int q = m_p + 1;
            if (at(q) == '+' || at(q) == '-')
                ++q;
            if (isDigit(at(q))) {
                real = true;
                m_p = q;
                while (m_p < m_n && isDigit(at(m_p)))
                    ++m_p;
            }
        }
        // A letter or underscore directly after a number is an error rather than the start of a
        // new word: "12ab" is reported as '12a'.
        if (isIdentStart(at(m_p)))
            fail(t.line, t.column, QStringLiteral("Invalid number '%1'")
                                       .arg(m_src.mid(start, m_p - start + 1)));
        const QString text = m_src.mid(start, m_p - start);
        if (!real) {
            bool ok = false;
            // The text holds digits only, so the conversion can fail only by overflow:
            // 9223372036854775807 stays an Integer and 9223372036854775808 becomes a Real.
            const qlonglong v = text.toLongLong(&ok);
            if (ok) {
                t.kind = Tok::Integer;
                t.integer = v;
                return;
            }
            // Too large for 64 bits: a real constant, as Delphi reads it.
        }
        t.kind = Tok::Real;
        t.real = text.toDouble();
        // Refuses constants beyond the range of a double, such as 1e999, so that no infinity gets
        // into a token.
        if (!std::isfinite(t.real))
            fail(t.line, t.column, QStringLiteral("Invalid number '%1'").arg(text));
    }

    // Joins adjacent quoted parts and character codes into one token: 'a'#13#10'b' gives four
    // characters. A blank between two parts ends the token.
    void lexString(Token &t)
    {
        t.kind = Tok::String;
        QString value;
        for (;;) {
            const char16_t c = at(m_p);
            if (c == '\'') {
                const int line = m_line, col = column();
                ++m_p;
                for (;;) {
                    // A quoted part may not cross a line end. The length test also ends the loop
                    // at the end of the source, where at() would keep returning 0.
                    if (m_p >= m_n || at(m_p) == '\n' || at(m_p) == '\r')
                        fail(line, col, QStringLiteral("Unterminated string"));
                    if (at(m_p) == '\'') {
                        // Two quotes in a row stand for one, so 'It''s' reads as It's and '''' as
                        // a single quote.
                        if (at(m_p + 1) == '\'') {
                            value += QLatin1Char('\'');
                            m_p += 2;
                            continue;
                        }
                        ++m_p;
                        break;
                    }
                    value += m_src.at(m_p);
                    ++m_p;
                }
            } else if (c == '#') {
                const int line = m_line, col = column();
                ++m_p;
                uint64_t code = 0;
                if (at(m_p) == '$') {
                    ++m_p;
                    if (!isHexDigit(at(m_p)))
                        fail(line, col, QStringLiteral("Invalid character code"));
                    while (m_p < m_n && isHexDigit(at(m_p))) {
                        code = code * 16 + uint64_t(hexValue(at(m_p)));
                        // Checked after each digit, which bounds the value at one UTF-16 unit and
                        // keeps the sum from overflowing however many digits follow.
                        if (code > 0xFFFF)
                            fail(line, col, QStringLiteral("Invalid character code"));
                        ++m_p;
                    }
                } else {
                    if (!isDigit(at(m_p)))
                        fail(line, col, QStringLiteral("Invalid character code"));
                    while (m_p < m_n && isDigit(at(m_p))) {
                        code = code * 10 + uint64_t(at(m_p) - '0');
                        if (code > 0xFFFF)
                            fail(line, col, QStringLiteral("Invalid character code"));
                        ++m_p;
                    }
                }
                // Each code adds exactly one UTF-16 unit, so a character outside the basic plane
                // needs two codes, as in #$D83D#$DE00.
                value += QChar(char16_t(code));
            } else {
                break;
            }
        }
        t.text = value;
    }
};

} // namespace

// Changes only A to Z, by adding 32 ('A' 65 becomes 'a' 97), so the result does not depend on the
// locale and other letters stay as they are.
QString asciiLower(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (u >= 'A' && u <= 'Z')
            c = QChar(char16_t(u + 32));
    }
    return out;
}

// The argument must already be lowered, for instance with asciiLower; "Begin" would not be found.
bool isReservedWord(const QString &lower)
{
    return keywordTable().contains(lower);
}

// The temporary Lexer refers to the source only during this call. A CompileFailure thrown while
// reading passes through to the caller.
std::vector<Token> tokenize(const QString &source)
{
    return Lexer(source).run();
}

// Gives the wording for a kind alone, as needed when a message names what was expected. Operators
// and value kinds are listed here, and keywords are found by searching kKeywords, so a new keyword
// needs no case of its own.
QString describe(Tok kind)
{
    switch (kind) {
    case Tok::End: return QStringLiteral("end of file");
    case Tok::Identifier: return QStringLiteral("identifier");
    case Tok::Integer:
    case Tok::Real: return QStringLiteral("number");
    case Tok::String: return QStringLiteral("string");
    case Tok::Assign: return QStringLiteral("':='");
    case Tok::Eq: return QStringLiteral("'='");
    case Tok::Ne: return QStringLiteral("'<>'");
    case Tok::Lt: return QStringLiteral("'<'");
    case Tok::Gt: return QStringLiteral("'>'");
    case Tok::Le: return QStringLiteral("'<='");
    case Tok::Ge: return QStringLiteral("'>='");
    case Tok::Plus: return QStringLiteral("'+'");
    case Tok::Minus: return QStringLiteral("'-'");
    case Tok::Star: return QStringLiteral("'*'");
    case Tok::Slash: return QStringLiteral("'/'");
    case Tok::LParen: return QStringLiteral("'('");
    case Tok::RParen: return QStringLiteral("')'");
    case Tok::LBracket: return QStringLiteral("'['");
    case Tok::RBracket: return QStringLiteral("']'");
    case Tok::Comma: return QStringLiteral("','");
    case Tok::Semicolon: return QStringLiteral("';'");
    case Tok::Colon: return QStringLiteral("':'");
    case Tok::Dot: return QStringLiteral("'.'");
    case Tok::DotDot: return QStringLiteral("'..'");
    case Tok::Caret: return QStringLiteral("'^'");
    case Tok::At: return QStringLiteral("'@'");
    default: break;
    }
    for (const Keyword &k : kKeywords) {
        if (k.kind == kind)
            return QStringLiteral("'%1'").arg(QLatin1String(k.word));
    }
    return QStringLiteral("token");
}

// Adds the name or value for identifiers and integers only. A string's content is left out, and a
// keyword appears in its table spelling, so "BEGIN" is shown as 'begin'.
QString describe(const Token &token)
{
    switch (token.kind) {
    case Tok::Identifier: return QStringLiteral("identifier '%1'").arg(token.text);
    case Tok::Integer: return QStringLiteral("number %1").arg(token.integer);
    case Tok::Real: return QStringLiteral("number");
    case Tok::String: return QStringLiteral("string");
    default: return describe(token.kind);
    }
}

} // namespace kest::script::detail
