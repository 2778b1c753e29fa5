/*
 * Turns the text of a cell formula into a tree of nodes, then writes that tree as Excel 97
 * parsed-expression tokens or computes its value. A recursive-descent parser builds the tree, with
 * a method for each precedence level that calls the next tighter one; a null node travels back up
 * as the sign of failure while the first message is kept. The token writer and the evaluator both
 * walk the finished tree from its root and leave it unchanged. Cell contents enter only during
 * evaluation, through the caller's callback. Syntax errors stop the parse, whereas problems in
 * values come out as error values such as #DIV/0!.
 */
#include "Formula.h"

#include "Biff.h"
#include "NumberFormat.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace kest::sheet::detail {

// The kind tells which fields count. A Reference uses only the first row and column, a Range both
// pairs, a Function its number and its name in text. Operands sit in children: one for Unary,
// Percent and Paren, two for Binary. Rows and columns count from 0, so B3 has row1 = 2 and column1
// = 1.
struct Formula::Node {
    enum class Kind { Number, Text, Reference, Range, Unary, Percent, Binary, Paren, Function };
    Kind kind = Kind::Number;
    double number = 0;
    QString text;
    // The sign as typed; set on Unary and Binary nodes only.
    QChar op;
    int function = 0; // index of the function in the Excel function table
    int row1 = 0, column1 = 0, row2 = 0, column2 = 0;
    // True where a "$" stood before that part. The flags change only the written tokens;
    // evaluation reads the same cell for A1 and $A$1.
    bool rowAbsolute1 = false, columnAbsolute1 = false, rowAbsolute2 = false, columnAbsolute2 = false;
    // Formula keeps the root as a pointer to const, so copies of a Formula share one tree that
    // must stay unchanged after parsing.
    std::vector<std::shared_ptr<Node>> children;
};

namespace {

using Node = Formula::Node;
using NodePtr = std::shared_ptr<Node>;

struct FunctionInfo {
    const char *name;
    int index; // the Excel function number
};

// A new function needs an entry here and a case in evaluateFunction, whose switch uses the same
// numbers; with the entry alone the formula parses but evaluates to #NAME?. Names must be upper
// case, because the parser converts what it read to upper case before it compares.
constexpr FunctionInfo kFunctions[] = {
    {"COUNT", 0}, {"SUM", 4}, {"AVERAGE", 5}, {"MIN", 6}, {"MAX", 7},
};

// Bounds the parser's recursion, so that a text of thousands of "(" or "-" gives an error instead
// of exhausting the stack. The outermost expression counts as a level: 63 nested parentheses pass,
// a 64th is refused.
constexpr int kMaxDepth = 64;
// Last row and column index, from 0, of the large sheet that ends at XFD1048576. The parser
// accepts this range and compile applies the narrower Excel 97 limits, so a formula may evaluate
// although its tokens cannot be written.
constexpr int kMaxRow = 1048575;
constexpr int kMaxColumn = 16383;

// Works with a single position in the text: a method starts at its first character and leaves the
// position just behind the last one it used. An object serves for one parse, since position, depth
// and error are not reset.
class Parser
{
public:
    explicit Parser(const QString &text) : m_text(text) {}

    // Whatever follows a complete expression is an error, so "1 2" fails at the 2. The error text
    // is written only on failure, and the pointer may be null.
    NodePtr parse(QString *error)
    {
        skipBlanks();
        if (peek() == u'=') {
            ++m_pos;
            skipBlanks();
        }
        NodePtr root = expression();
        skipBlanks();
        if (root && m_pos < m_text.size())
            fail(QStringLiteral("unexpected \"%1\"").arg(m_text.at(m_pos)));
        if (!m_error.isEmpty()) {
            // The stored position counts from 0 and the message from 1: "=1+" lacks an operand at
            // index 3 and is reported at position 4.
            if (error)
                *error = QStringLiteral("formula \"%1\": %2 at position %3").arg(m_text, m_error).arg(m_errorPos + 1);
            return nullptr;
        }
        return root;
    }

private:
    // Gives a null character past the end, so the loops and comparisons that use it need no length
    // check of their own.
    QChar peek(int ahead = 0) const
    {
        return m_pos + ahead < m_text.size() ? m_text.at(m_pos + ahead) : QChar();
    }
    void skipBlanks()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos).isSpace())
            ++m_pos;
    }
    // Keeps only the first failure, which lies nearest to the cause; a later message cannot
    // replace it. The null result lets a caller report and give up in one statement.
    NodePtr fail(const QString &message)
    {
        if (m_error.isEmpty()) {
            m_error = message;
            m_errorPos = m_pos;
        }
        return nullptr;
    }
    static NodePtr make(Node::Kind kind)
    {
        auto n = std::make_shared<Node>();
        n->kind = kind;
        return n;
    }
    // A null operand means a failure already reported and is passed on, so the operator loops can
    // nest these calls without testing the right operand first.
    NodePtr binary(QChar op, NodePtr left, NodePtr right)
    {
        if (!left || !right)
            return nullptr;
        NodePtr n = make(Node::Kind::Binary);
        n->op = op;
        n->children = {left, right};
        return n;
    }

    // Expression := Additive { "&" Additive }
    NodePtr expression()
    {
        // The depth is not lowered on this way out: a failure ends the whole parse, so the count
        // no longer matters.
        if (++m_depth > kMaxDepth)
            return fail(QStringLiteral("too deeply nested"));
        NodePtr left = additive();
        skipBlanks();
        while (left && peek() == u'&') {
            ++m_pos;
            left = binary(u'&', left, additive());
            skipBlanks();
        }
        --m_depth;
        return left;
    }

    // Additive := Term { ("+" | "-") Term }
    NodePtr additive()
    {
        NodePtr left = term();
        skipBlanks();
        // The tree built so far becomes the left operand, which makes operators of one level group
        // from the left: 10-4-3 is (10-4)-3 = 3.
        while (left && (peek() == u'+' || peek() == u'-')) {
            const QChar op = m_text.at(m_pos++);
            left = binary(op, left, term());
            skipBlanks();
        }
        return left;
    }

    // Term := Power { ("*" | "/") Power }
    NodePtr term()
    {
        NodePtr left = power();
        skipBlanks();
        while (left && (peek() == u'*' || peek() == u'/')) {
            const QChar op = m_text.at(m_pos++);
            left = binary(op, left, power());
            skipBlanks();
        }
        return left;
    }

    // Power := Percent { "^" Percent }
    NodePtr power()
    {
        NodePtr left = percent();
        skipBlanks();
        // Powers group from the left as well, as in Excel: 2^3^2 is (2^3)^2 = 64, not 2^9 = 512.
        while (left && peek() == u'^') {
            ++m_pos;
            left = binary(u'^', left, percent());
            skipBlanks();
        }
        return left;
    }

    // Percent := Unary { "%" }
    NodePtr percent()
    {
        NodePtr operand = unary();
        skipBlanks();
        // Every further sign wraps the operand once more, so 50%% divides by 100 twice and gives
        // 0.005.
        while (operand && peek() == u'%') {
            ++m_pos;
            NodePtr n = make(Node::Kind::Percent);
            n->children = {operand};
            operand = n;
            skipBlanks();
        }
        return operand;
    }

    // Unary := ("-" | "+") Unary | Primary
    NodePtr unary()
    {
        skipBlanks();
        // A sign binds tighter than "%" and "^", as in Excel: -2^2 is (-2)^2 = 4.
        if (peek() == u'-' || peek() == u'+') {
            const QChar op = m_text.at(m_pos++);
            // Counted here too, because a run of signs such as "----1" recurses without passing
            // through expression.
            if (++m_depth > kMaxDepth)
                return fail(QStringLiteral("too deeply nested"));
            NodePtr operand = unary();
            --m_depth;
            if (!operand)
                return nullptr;
            NodePtr n = make(Node::Kind::Unary);
            n->op = op;
            n->children = {operand};
            return n;
        }
        return primary();
    }

    // Primary := Number | Text | Reference [":" Reference]
    //          | Name "(" [Expression {"," Expression}] ")" | "(" Expression ")"
    NodePtr primary()
    {
        skipBlanks();
        const QChar c = peek();
        if (c.isNull())
            return fail(QStringLiteral("unexpected end"));
        // A "." opens a number only when a digit follows: ".5" is read, a lone "." ends in the
        // error at the bottom.
        if (c.isDigit() || (c == u'.' && peek(1).isDigit()))
            return numberLiteral();
        if (c == u'"')
            return textLiteral();
        if (c == u'(') {
            ++m_pos;
            NodePtr inner = expression();
            skipBlanks();
            if (!inner)
                return nullptr;
            if (peek() != u')')
                return fail(QStringLiteral("\")\" expected"));
            ++m_pos;
            // The shape of the tree already gives the order of calculation; the node is kept
            // because compile writes a token for the parentheses.
            NodePtr n = make(Node::Kind::Paren);
            n->children = {inner};
            return n;
        }
        if (c == u'$' || c.isLetter())
            return referenceOrFunction();
        return fail(QStringLiteral("unexpected \"%1\"").arg(c));
    }

    NodePtr numberLiteral()
    {
        const int start = m_pos;
        while (peek().isDigit())
            ++m_pos;
        if (peek() == u'.') {
            ++m_pos;
            while (peek().isDigit())
                ++m_pos;
        }
        // An "e" belongs to the number only if digits follow, directly or after a sign. The step
        // of 2 skips the "e" and the sign or first digit, and the loop takes the rest; in "2e" the
        // letter stays unread.
        if ((peek() == u'e' || peek() == u'E')
            && (peek(1).isDigit() || ((peek(1) == u'+' || peek(1) == u'-') && peek(2).isDigit()))) {
            m_pos += 2;
            while (peek().isDigit())
                ++m_pos;
        }
        bool ok = false;
        const double v = m_text.mid(start, m_pos - start).toDouble(&ok);
        // A literal too large for a double, such as 1e999, is refused here, so a Number node holds
        // a finite value.
        if (!ok || !std::isfinite(v))
            return fail(QStringLiteral("bad number"));
        NodePtr n = make(Node::Kind::Number);
        n->number = v;
        return n;
    }

    NodePtr textLiteral()
    {
        // Starts on the opening quote. Two quotes inside the text stand for one, so "a""b" yields
        // a"b; a single quote ends it.
        ++m_pos;
        QString value;
        for (;;) {
            if (m_pos >= m_text.size())
                return fail(QStringLiteral("unterminated text"));
            const QChar ch = m_text.at(m_pos++);
            if (ch == u'"') {
                if (peek() == u'"') {
                    value += u'"';
                    ++m_pos;
                    continue;
                }
                break;
            }
            value += ch;
        }
        NodePtr n = make(Node::Kind::Text);
        n->text = value;
        return n;
    }

    // Reads [$]letters[$]digits; false (position unchanged) when it is no reference.
    bool cellReference(int &row, int &column, bool &rowAbsolute, bool &columnAbsolute)
    {
        const int start = m_pos;
        columnAbsolute = peek() == u'$';
        if (columnAbsolute)
            ++m_pos;
        int col = 0, letters = 0;
        while (peek().isLetter() && peek().unicode() < 128) {
            // Letters act as base-26 digits that run from 1 to 26: AB is 1 * 26 + 2 = 28, which is
            // index 27 once the 1 is taken off at the end.
            col = col * 26 + (peek().toUpper().unicode() - 'A' + 1);
            ++m_pos;
            // A fourth letter is enough to refuse the reference, and stopping there keeps col from
            // overflowing on a long name. The digit loop below stops at the eighth digit likewise.
            if (++letters > 3)
                break;
        }
        rowAbsolute = peek() == u'$';
        if (rowAbsolute)
            ++m_pos;
        qint64 r = 0;
        int digits = 0;
        while (peek().isDigit()) {
            r = r * 10 + peek().digitValue();
            ++m_pos;
            if (++digits > 7)
                break;
        }
        // A letter, digit or "(" right behind means a name that merely starts like a reference:
        // LOG10( has to reach the function lookup. Row 0 and cells beyond XFD1048576 are refused
        // as well.
        if (letters == 0 || letters > 3 || digits == 0 || digits > 7 || peek().isLetterOrNumber()
            || peek() == u'(' || r < 1 || r > kMaxRow + 1 || col > kMaxColumn + 1) {
            m_pos = start;
            return false;
        }
        row = int(r - 1);
        column = col - 1;
        return true;
    }

    NodePtr referenceOrFunction()
    {
        int row, column;
        bool rowAbsolute, columnAbsolute;
        // The reference is tried first. When it fails it restores the position, so the name below
        // is read from the same character.
        if (cellReference(row, column, rowAbsolute, columnAbsolute)) {
            NodePtr n = make(Node::Kind::Reference);
            n->row1 = row;
            n->column1 = column;
            n->rowAbsolute1 = rowAbsolute;
            n->columnAbsolute1 = columnAbsolute;
            skipBlanks();
            if (peek() == u':') {
                ++m_pos;
                skipBlanks();
                if (!cellReference(row, column, rowAbsolute, columnAbsolute))
                    return fail(QStringLiteral("cell reference expected after \":\""));
                n->kind = Node::Kind::Range;
                // A range is kept with its first corner at the top left.
                n->row2 = row;
                n->column2 = column;
                n->rowAbsolute2 = rowAbsolute;
                n->columnAbsolute2 = columnAbsolute;
                // Rows and columns are swapped separately, each with its own "$" flag, so the
                // flags stay with their coordinates: $B3:A$1 becomes A$1:$B3. The loops of
                // evaluateFunction and the limit check in compile rely on this order.
                if (n->row2 < n->row1) {
                    std::swap(n->row1, n->row2);
                    std::swap(n->rowAbsolute1, n->rowAbsolute2);
                }
                if (n->column2 < n->column1) {
                    std::swap(n->column1, n->column2);
                    std::swap(n->columnAbsolute1, n->columnAbsolute2);
                }
            }
            return n;
        }
        const int start = m_pos;
        while (peek().isLetterOrNumber() || peek() == u'.' || peek() == u'_')
            ++m_pos;
        const QString name = m_text.mid(start, m_pos - start).toUpper();
        skipBlanks();
        if (name.isEmpty() || peek() != u'(')
            return fail(QStringLiteral("unknown name \"%1\"").arg(m_text.mid(start, m_pos - start)));
        const FunctionInfo *info = nullptr;
        for (const FunctionInfo &f : kFunctions)
            if (name == QLatin1String(f.name))
                info = &f;
        if (!info) {
            // Goes back so that the reported position is that of the name, not of the parenthesis
            // behind it.
            m_pos = start;
            return fail(QStringLiteral("function %1 is not supported").arg(name));
        }
        ++m_pos;
        NodePtr n = make(Node::Kind::Function);
        n->text = name;
        n->function = info->index;
        skipBlanks();
        // An empty list is accepted, so SUM() has no children. An argument cannot be left out,
        // however: in SUM(1,) the call after the comma meets ")" and fails.
        if (peek() != u')') {
            for (;;) {
                NodePtr argument = expression();
                if (!argument)
                    return nullptr;
                n->children.push_back(argument);
                skipBlanks();
                if (peek() == u',' || peek() == u';') {
                    ++m_pos;
                    continue;
                }
                break;
            }
        }
        if (peek() != u')')
            return fail(QStringLiteral("\")\" expected"));
        ++m_pos;
        // Excel 97 functions take at most 30 arguments.
        if (n->children.size() > 30)
            return fail(QStringLiteral("too many arguments"));
        return n;
    }

    // Held by reference: the text must outlive the parser.
    const QString &m_text;
    int m_pos = 0;
    int m_depth = 0;
    QString m_error;
    int m_errorPos = 0;
};

// ---------------------------------------------------------------- tokens

void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void putDouble(QByteArray &out, double v)
{
    // The bits are copied into an integer so that their byte order can be fixed; memcpy does this
    // without the undefined behaviour of a pointer cast.
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    char b[8];
    qToLittleEndian(bits, b);
    out.append(b, 8);
}

// The column sits in the low bits; bit 14 marks a relative column and bit 15 a relative row. For
// column index 1, $B$2 gives 0x0001, B$2 gives 0x4001 and B2 gives 0xC001.
quint16 columnField(int column, bool columnAbsolute, bool rowAbsolute)
{
    return quint16(column) | (columnAbsolute ? 0 : 0x4000) | (rowAbsolute ? 0 : 0x8000);
}

// Writes operands before their operator, the order a stack machine needs: 1+2*3 becomes 1, 2, 3,
// *, +. referenceClass is true for function arguments, where a reference must stay a reference
// instead of turning into its value. error must not be null, and after a failure out may hold part
// of the tokens.
bool compile(const Node &n, bool referenceClass, QByteArray &out, QString *error)
{
    switch (n.kind) {
    case Node::Kind::Number:
        // tInt stores whole numbers up to 65535 in two bytes; 2.5 or 70000 takes the eight bytes
        // of tNum. The minus of a negative literal is a Unary node of its own.
        if (n.number >= 0 && n.number <= 65535 && n.number == std::floor(n.number)) {
            out.append(char(0x1E)); // tInt
            put16(out, quint16(n.number));
        } else {
            out.append(char(0x1F)); // tNum
            putDouble(out, n.number);
        }
        return true;
    case Node::Kind::Text: {
        // The length is stored in a single byte, hence the limit.
        if (n.text.size() > 255) {
            *error = QStringLiteral("a text in a formula is longer than 255 characters");
            return false;
        }
        // One character above U+00FF makes the whole text two bytes per character. The flag byte
        // behind the length tells the reader which form follows.
        const bool wide = std::any_of(n.text.begin(), n.text.end(), [](QChar c) { return c.unicode() > 0xFF; });
        out.append(char(0x17)); // tStr
        out.append(char(n.text.size()));
        out.append(char(wide ? 1 : 0));
        for (QChar c : n.text) {
            if (wide)
                put16(out, c.unicode());
            else
                out.append(char(c.unicode()));
        }
        return true;
    }
    case Node::Kind::Reference:
        // Tested before the casts to 16 bits, which would turn row index 65536 into 0 and point at
        // another cell.
        if (n.row1 > biff::kMaxRow || n.column1 > biff::kMaxColumn) {
            *error = QStringLiteral("a reference lies outside an Excel 97 sheet");
            return false;
        }
        out.append(char(referenceClass ? 0x24 : 0x44)); // tRef
        put16(out, quint16(n.row1));
        put16(out, columnField(n.column1, n.columnAbsolute1, n.rowAbsolute1));
        return true;
    case Node::Kind::Range:
        // Testing the far corner is enough, because the parser keeps it at or beyond the first one
        // in both directions.
        if (n.row2 > biff::kMaxRow || n.column2 > biff::kMaxColumn) {
            *error = QStringLiteral("a range lies outside an Excel 97 sheet");
            return false;
        }
        out.append(char(referenceClass ? 0x25 : 0x45)); // tArea
        put16(out, quint16(n.row1));
        put16(out, quint16(n.row2));
        put16(out, columnField(n.column1, n.columnAbsolute1, n.rowAbsolute1));
        put16(out, columnField(n.column2, n.columnAbsolute2, n.rowAbsolute2));
        return true;
    case Node::Kind::Unary:
        if (!compile(*n.children[0], false, out, error))
            return false;
        out.append(char(n.op == u'-' ? 0x13 : 0x12)); // tUminus, tUplus
        return true;
    case Node::Kind::Percent:
        if (!compile(*n.children[0], false, out, error))
            return false;
        out.append(char(0x14)); // tPercent
        return true;
    case Node::Kind::Paren:
        if (!compile(*n.children[0], referenceClass, out, error))
            return false;
        out.append(char(0x15)); // tParen
        return true;
    case Node::Kind::Binary: {
        if (!compile(*n.children[0], false, out, error) || !compile(*n.children[1], false, out, error))
            return false;
        // 0x08 is the token for "&", the only operator left at the end of the chain.
        const char op = n.op == u'+' ? 0x03 : n.op == u'-' ? 0x04 : n.op == u'*' ? 0x05
                      : n.op == u'/' ? 0x06 : n.op == u'^' ? 0x07 : 0x08;
        out.append(op);
        return true;
    }
    case Node::Kind::Function:
        for (const auto &argument : n.children)
            if (!compile(*argument, true, out, error))
                return false;
        // This token carries its argument count, which tells Excel how many operands to take off
        // the stack.
        out.append(char(0x42)); // tFuncVar, value class
        out.append(char(n.children.size()));
        put16(out, quint16(n.function));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- evaluation

using CellFunction = std::function<FormulaValue(int, int)>;

// Converts as Excel's operators do: an empty cell counts as 0, TRUE as 1, and the text " 12 " as
// 12, while "abc" gives #VALUE!. An error passes through unchanged, so callers must test the type
// before they use the number.
FormulaValue toNumber(const FormulaValue &v)
{
    switch (v.type) {
    case FormulaValue::Type::Empty:
        return FormulaValue::fromNumber(0);
    case FormulaValue::Type::Number:
    case FormulaValue::Type::Error:
        return v;
    case FormulaValue::Type::Boolean:
        return FormulaValue::fromNumber(v.number);
    case FormulaValue::Type::Text: {
        bool ok = false;
        const double d = v.text.trimmed().toDouble(&ok);
        return ok ? FormulaValue::fromNumber(d) : FormulaValue::error(QStringLiteral("#VALUE!"));
    }
    }
    return v;
}

// Keeps infinity and NaN out of the results: 1e308*10 gives #NUM!.
FormulaValue checked(double v)
{
    return std::isfinite(v) ? FormulaValue::fromNumber(v) : FormulaValue::error(QStringLiteral("#NUM!"));
}

// Declared ahead because evaluateFunction and evaluateNode call each other.
FormulaValue evaluateNode(const Node &n, const CellFunction &cell);

// Gathers sum, count, minimum and maximum in one pass, then picks the one asked for. Values
// written in the formula are converted, cells are not: with 1, the text "2" and 3 in A1:A3,
// SUM(A1:A3,"4") is 1 + 3 + 4 = 8.
FormulaValue evaluateFunction(const Node &n, const CellFunction &cell)
{
    double sum = 0;
    int count = 0;
    double minimum = 0, maximum = 0;
    // The first value sets both limits. Starting from 0 instead would make MIN(5,7) give 0.
    const auto take = [&](double v) {
        minimum = count == 0 ? v : qMin(minimum, v);
        maximum = count == 0 ? v : qMax(maximum, v);
        sum += v;
        ++count;
    };
    for (const auto &argument : n.children) {
        // A single reference is read here and not through evaluateNode, which turns an empty cell
        // into 0; COUNT(A1) of an empty cell is therefore 0 and not 1.
        if (argument->kind == Node::Kind::Range || argument->kind == Node::Kind::Reference) {
            // In a reference only numbers count; texts and Booleans are left out.
            const int lastRow = argument->kind == Node::Kind::Range ? argument->row2 : argument->row1;
            const int lastColumn = argument->kind == Node::Kind::Range ? argument->column2 : argument->column1;
            for (int r = argument->row1; r <= lastRow; ++r) {
                for (int c = argument->column1; c <= lastColumn; ++c) {
                    const FormulaValue v = cell(r, c);
                    if (v.type == FormulaValue::Type::Error)
                        return v;
                    if (v.type == FormulaValue::Type::Number)
                        take(v.number);
                }
            }
            continue;
        }
        const FormulaValue v = evaluateNode(*argument, cell);
        if (v.type == FormulaValue::Type::Error)
            return v;
        const FormulaValue number = toNumber(v);
        if (number.type == FormulaValue::Type::Error) {
            if (n.function == 0)
                continue; // COUNT leaves out what is not a number
            return number;
        }
        take(number.number);
    }
    switch (n.function) {
    case 0: return FormulaValue::fromNumber(count);
    case 4: return checked(sum);
    // Without a single number AVERAGE has nothing to divide by, while MIN and MAX give 0.
    case 5: return count ? checked(sum / count) : FormulaValue::error(QStringLiteral("#DIV/0!"));
    case 6: return FormulaValue::fromNumber(count ? minimum : 0);
    case 7: return FormulaValue::fromNumber(count ? maximum : 0);
    default: return FormulaValue::error(QStringLiteral("#NAME?"));
    }
}

// Numbers go through formatGeneral, with 15 significant digits, so joining 0.1+0.2 to a text shows
// 0.3 and not the binary remainder.
QString asText(const FormulaValue &v)
{
    switch (v.type) {
    case FormulaValue::Type::Number: return formatGeneral(v.number);
    case FormulaValue::Type::Boolean: return v.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case FormulaValue::Type::Empty: return {};
    default: return v.text;
    }
}

FormulaValue evaluateNode(const Node &n, const CellFunction &cell)
{
    switch (n.kind) {
    case Node::Kind::Number:
        return FormulaValue::fromNumber(n.number);
    case Node::Kind::Text:
        return FormulaValue::fromText(n.text);
    case Node::Kind::Reference: {
        const FormulaValue v = cell(n.row1, n.column1);
        // A formula showing an empty cell shows 0.
        return v.type == FormulaValue::Type::Empty ? FormulaValue::fromNumber(0) : v;
    }
    case Node::Kind::Range:
        // A range has no single value; evaluateFunction reads the cells of a range that is its
        // direct argument without coming here.
        return FormulaValue::error(QStringLiteral("#VALUE!"));
    case Node::Kind::Paren:
        return evaluateNode(*n.children[0], cell);
    case Node::Kind::Unary: {
        const FormulaValue v = toNumber(evaluateNode(*n.children[0], cell));
        if (v.type == FormulaValue::Type::Error)
            return v;
        return FormulaValue::fromNumber(n.op == u'-' ? -v.number : v.number);
    }
    case Node::Kind::Percent: {
        const FormulaValue v = toNumber(evaluateNode(*n.children[0], cell));
        return v.type == FormulaValue::Type::Error ? v : FormulaValue::fromNumber(v.number / 100);
    }
    case Node::Kind::Binary: {
        const FormulaValue left = evaluateNode(*n.children[0], cell);
        const FormulaValue right = evaluateNode(*n.children[1], cell);
        // Operand errors are handed on before any conversion, and the left one wins when both
        // sides have one.
        if (left.type == FormulaValue::Type::Error)
            return left;
        if (right.type == FormulaValue::Type::Error)
            return right;
        if (n.op == u'&')
            return FormulaValue::fromText(asText(left) + asText(right));
        const FormulaValue a = toNumber(left), b = toNumber(right);
        if (a.type == FormulaValue::Type::Error)
            return a;
        if (b.type == FormulaValue::Type::Error)
            return b;
        if (n.op == u'+')
            return checked(a.number + b.number);
        if (n.op == u'-')
            return checked(a.number - b.number);
        if (n.op == u'*')
            return checked(a.number * b.number);
        // Tested separately, since the division would give infinity and checked would call that
        // #NUM!.
        if (n.op == u'/')
            return b.number == 0 ? FormulaValue::error(QStringLiteral("#DIV/0!")) : checked(a.number / b.number);
        // Only "^" remains. A power without a real result, such as (-8)^0.5, is NaN and becomes
        // #NUM!.
        return checked(std::pow(a.number, b.number));
    }
    case Node::Kind::Function:
        return evaluateFunction(n, cell);
    }
    return FormulaValue::error(QStringLiteral("#VALUE!"));
}

} // namespace

Formula Formula::parse(const QString &text, QString *error)
{
    Formula f;
    Parser parser(text);
    f.m_root = parser.parse(error);
    return f;
}

// The root is compiled as a value, since a cell shows one. A valid tree yields at least one byte,
// so an empty result can only mean failure.
QByteArray Formula::biffTokens(QString *error) const
{
    QByteArray out;
    QString message;
    if (!m_root || !compile(*m_root, false, out, &message)) {
        if (error)
            *error = message.isEmpty() ? QStringLiteral("invalid formula") : message;
        return {};
    }
    return out;
}

FormulaValue Formula::evaluate(const CellFunction &cell) const
{
    if (!m_root)
        return FormulaValue::error(QStringLiteral("#NAME?"));
    return evaluateNode(*m_root, cell);
}

} // namespace kest::sheet::detail
