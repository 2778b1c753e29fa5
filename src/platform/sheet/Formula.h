#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace kest::sheet::detail {

/// A value a formula works on or gives.
struct FormulaValue {
    enum class Type { Empty, Number, Text, Boolean, Error };
    Type type = Type::Empty;
    double number = 0;
    QString text; ///< Text, or the code of an Error ("#DIV/0!")

    static FormulaValue fromNumber(double v) { return {Type::Number, v, {}}; }
    static FormulaValue fromText(const QString &t) { return {Type::Text, 0, t}; }
    static FormulaValue fromBoolean(bool b) { return {Type::Boolean, b ? 1.0 : 0.0, {}}; }
    static FormulaValue error(const QString &code) { return {Type::Error, 0, code}; }
};

/// A cell formula of the small language the writers understand: numbers,
/// texts in double quotes, references (A1, $B$2) and ranges (A1:C3), the
/// operators + - * / ^ & % and unary minus, parentheses, and the functions
/// SUM, AVERAGE, MIN, MAX and COUNT.
class Formula
{
public:
    struct Node;

    /// Parses the text (a leading "=" is allowed). On failure returns an
    /// empty formula and sets error with the position.
    static Formula parse(const QString &text, QString *error);

    bool isValid() const { return m_root != nullptr; }

    /// The parsed-expression tokens of the Excel 97 format. Fails (empty,
    /// with error set) when a reference lies outside an Excel 97 sheet or a
    /// text is longer than 255 characters.
    QByteArray biffTokens(QString *error) const;

    /// Computes the formula; cell gives the value at a row and column.
    FormulaValue evaluate(const std::function<FormulaValue(int row, int column)> &cell) const;

private:
    std::shared_ptr<const Node> m_root;
};

} // namespace kest::sheet::detail
