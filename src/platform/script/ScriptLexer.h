#pragma once

// Tokens of the Pascal dialect of filter scripts. Identifiers and keywords are
// case-insensitive; comments are { }, (* *) and //; strings are '...' with ''
// for a quote and #nn / #$hh characters joined to them.

#include <QString>

#include <cstdint>
#include <vector>

namespace kest::script::detail {

enum class Tok : uint8_t {
    End, Identifier, Integer, Real, String,
    // symbols
    Assign, Eq, Ne, Lt, Gt, Le, Ge, Plus, Minus, Star, Slash,
    LParen, RParen, LBracket, RBracket, Comma, Semicolon, Colon, Dot, DotDot, Caret, At,
    // reserved words
    KwAnd, KwArray, KwAs, KwBegin, KwCase, KwClass, KwConst, KwConstructor, KwDestructor,
    KwDiv, KwDo, KwDownto, KwElse, KwEnd, KwExcept, KwFile, KwFinally, KwFor, KwFunction,
    KwGoto, KwIf, KwImplementation, KwIn, KwInherited, KwInterface, KwIs, KwLabel, KwMod,
    KwNil, KwNot, KwObject, KwOf, KwOr, KwPacked, KwProcedure, KwProgram, KwProperty,
    KwRaise, KwRecord, KwRepeat, KwSet, KwShl, KwShr, KwString, KwThen, KwThreadvar, KwTo,
    KwTry, KwType, KwUnit, KwUntil, KwUses, KwVar, KwWhile, KwWith, KwXor,
};

struct Token
{
    Tok kind = Tok::End;
    int line = 1;
    int column = 1;
    QString text;        ///< identifier as written, or the string literal's value
    QString lower;       ///< identifier lower-cased (ASCII)
    int64_t integer = 0;
    double real = 0;
};

/// A lexical or syntax error with its position (1-based line and column).
struct CompileFailure
{
    int line = 0;
    int column = 0;
    QString message;
};

/// Splits a whole source into tokens, the last one End. Throws CompileFailure.
std::vector<Token> tokenize(const QString &source);

/// How a token is written in messages: "'begin'", "';'", "identifier 'x'".
QString describe(Tok kind);
QString describe(const Token &token);

/// Lower-cases ASCII letters only, as identifiers compare.
QString asciiLower(const QString &text);
/// Whether `lower` is a reserved word of the dialect.
bool isReservedWord(const QString &lower);

} // namespace kest::script::detail
