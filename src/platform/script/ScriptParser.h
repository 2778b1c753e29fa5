#pragma once

// The syntax tree of a script and the recursive-descent parser that builds it.
// The tree holds names as written; the compiler binds them and checks types.

#include "platform/script/ScriptLexer.h"
#include "platform/script/ScriptValue.h"

#include <memory>
#include <vector>

namespace kest::script::detail {

enum class Syn : uint8_t {
    // expressions
    IntLit, RealLit, StrLit, Ident, Call, Index, Member, Unary, Binary, SetCons, Range,
    // statements
    Empty, Compound, Assign, CallStmt, If, Case, CaseItem, CaseElse, For, While, Repeat,
    TryExcept, Handler, ExceptElse, TryFinally, Raise,
    // declarations
    Program, VarDecl, ConstDecl, TypeRef, Routine, ParamGroup,
};

/// Parameter passing of a formal parameter group.
enum class ParamMode : uint8_t { Value, Const, Var, Out };

struct NameAt
{
    QString name;
    QString lower;
    int line = 0;
    int column = 0;
};

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Node
{
    Syn kind;
    int line = 0;
    int column = 0;
    Tok op = Tok::End;        ///< operator of Unary/Binary; for For: KwTo or KwDownto
    bool flag = false;        ///< Routine: is a function; Routine: forward; StrLit: written as one character
    bool forward = false;
    ParamMode mode = ParamMode::Value;
    QString name;             ///< Ident, Member, Routine, ConstDecl, TypeRef, Handler's variable
    QString lower;
    QString typeName;         ///< Handler: the exception class
    int64_t integer = 0;
    double real = 0;
    std::vector<NameAt> names; ///< VarDecl and ParamGroup
    std::vector<NodePtr> kids;
    NodePtr type;             ///< declared type (VarDecl, ConstDecl, ParamGroup, Routine result)
    NodePtr init;             ///< initial value (VarDecl, ConstDecl)
    NodePtr body;             ///< Routine body, For/While body

    Node(Syn k, int l, int c) : kind(k), line(l), column(c) {}
};

/// Parses a whole program. Throws CompileFailure at the first error.
NodePtr parseProgram(const QString &source);

/// Parses a routine heading as a host declares it:
/// "function Name(a: Integer; var b: String): Boolean;". Throws CompileFailure.
NodePtr parseHeading(const QString &heading);

/// Deepest nesting of statements and expressions a script may have.
constexpr int kMaxNesting = 200;

} // namespace kest::script::detail
