#pragma once

// A small arithmetic expression evaluator: one expression text evaluated to a
// double, with forty built-in functions, named values and two hooks through
// which an owner supplies unknown identifiers and one-argument functions of
// its own. It knows nothing of the import engine, which creates one evaluator
// per eval helper.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kest {

/// Base of the evaluator's errors: carries the message shown to the user.
class EssError : public std::runtime_error
{
public:
    explicit EssError(const QString &message);
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

/// A value name that is not made of letters, digits and underscores.
class EssBadName : public EssError
{
public:
    using EssError::EssError;
};
/// No named value of that name.
class EssNoSuchName : public EssError
{
public:
    using EssError::EssError;
};
/// An index outside the named values.
class EssNoSuchIndex : public EssError
{
public:
    using EssError::EssError;
};
/// Any error while an expression is evaluated (syntax, unknown name,
/// arithmetic fault), carrying the original message.
class EssExpressionError : public EssError
{
public:
    using EssError::EssError;
};

/// One named value.
class TssNamedValue
{
public:
    TssNamedValue(const QString &aName, double aValue) : Name(aName), Value(aValue) {}
    QString Name;
    double Value = 0.0;
};

/// An ordered collection of named values. Names compare without regard to
/// ASCII case unless CaseSensitive is set.
class TssNamedValues
{
public:
    TssNamedValues() = default;
    TssNamedValues(const TssNamedValues &) = delete;
    TssNamedValues &operator=(const TssNamedValues &) = delete;

    /// Appends the value, replacing (and moving to the end) an entry of that
    /// name. Throws EssBadName "<name> is not a valid value name".
    void Add(const QString &aName, double aValue);
    /// Throws EssNoSuchName "No value with name \"<name>\"".
    void Delete(const QString &aName);
    void Clear();
    /// Index of the first entry of that name, -1 when none.
    int IndexOf(const QString &aName) const;

    int Count() const { return int(FValueList.size()); }
    /// Throws EssNoSuchIndex "Invalid index <n>".
    const TssNamedValue &Values(int index) const;
    double ValueByIndex(int index) const { return Values(index).Value; }
    /// Throws EssNoSuchName as Delete does.
    double ValueByName(const QString &aName) const;

    /// Letters, digits and underscores only, in any order (the empty name too).
    static bool IsValidName(const QString &aName);

    bool CaseSensitive() const { return m_caseSensitive; }
    void setCaseSensitive(bool value) { m_caseSensitive = value; }

    /// Nested updates: the change notification waits for the outermost EndUpdate.
    void BeginUpdate() { ++m_updateCount; }
    void EndUpdate();

    /// Takes the source's CaseSensitive and entries, in one update; assigning
    /// the collection to itself does nothing. Throws kest::EConvertError for no source.
    void Assign(const TssNamedValues *Source);

    /// The stored form of the collection: its (name, value) pairs, written
    /// only when it has entries; reading it replaces the entries.
    bool HasStoredValues() const { return !FValueList.empty(); }
    std::vector<std::pair<QString, double>> StoredValues() const;
    void ReadStoredValues(const std::vector<std::pair<QString, double>> &values);

    /// Sent after each change, unless inside an update.
    std::function<void(TssNamedValues *Sender)> OnChange;

private:
    void changed();

    std::vector<TssNamedValue> FValueList;
    bool m_caseSensitive = false;
    int m_updateCount = 0;
};

/// Both events of the evaluator: the identifier (or function name), the value
/// (the function's argument on entry for OnUserFunction) and Undefined, which
/// enters true and is cleared by a handler that knows the name.
using TssGetValueEvent =
    std::function<void(QObject *Sender, const QString &Identifier, double &Value, bool &Undefined)>;

/// Evaluates one expression.
///
///   expression := term { ("+" | "-") term }
///               | ("+" | "-") term { ("+" | "-") term }
///   term       := factor { ("*" | "/" | "^") factor }
///   factor     := "(" expression ")" | identifier [ "(" arguments ")" ] | number
///   number     := digit { digit } [ "." { digit } ]
///
/// A sign is only accepted at the start of an expression (of the whole text,
/// after "(" or after ","); "^" has the precedence of "*" and "/" and the
/// three associate to the left. Blanks and tabs are skipped after each token
/// only, so a leading blank is an error.
class TssExpressionEvaluator : public QObject
{
public:
    explicit TssExpressionEvaluator(QObject *AOwner = nullptr);
    ~TssExpressionEvaluator() override;

    QString Expression() const { return FExpression; }
    void setExpression(const QString &value);
    bool CaseSensitive() const { return m_caseSensitive; }
    void setCaseSensitive(bool value);
    TssNamedValues &NamedValues() { return *m_namedValues; }
    /// Copies the collection, then takes its CaseSensitive.
    void setNamedValues(const TssNamedValues &values);

    /// Evaluates Expression. Throws EssExpressionError.
    double Value();
    /// One of the forty built-in function names, without regard to ASCII case.
    bool IsBuiltIn(const QString &FuncName) const;

    /// While the component is being loaded no change is notified; the end of
    /// the loading notifies once when Expression is not empty.
    void BeginLoading() { m_loading = true; }
    void Loaded();

    std::function<void(TssExpressionEvaluator *Sender)> OnChange;
    TssGetValueEvent OnGetValue;
    TssGetValueEvent OnUserFunction;

private:
    void changed();

    // The parser (one evaluation).
    void getChar();
    void skipBlanks();
    void match(QChar symbol);
    [[noreturn]] void expected(const QString &what);
    QString getName();
    double getNumber();
    double expression();
    double term();
    double factor();
    double identifier();
    double builtIn(int index, const QString &name);

    QString FExpression;
    QChar FLook;
    int FPtr = 0;
    bool m_caseSensitive = false;
    bool m_loading = false;
    int m_depth = 0;
    std::unique_ptr<TssNamedValues> m_namedValues;
    std::unique_ptr<TssNamedValues> FTempVariables;
};

} // namespace kest
