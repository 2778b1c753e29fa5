#pragma once

// The executable tree of a compiled script. Every expression node has a static type
// and answers through the evaluation method of that type (integers through evalInt,
// texts through evalStr ...), so a run does no type dispatch on typed code; only
// Variant and Currency values go through the generic eval.

#include "platform/script/ScriptEngine.h"
#include "platform/script/ScriptParser.h"

#include <QHash>

#include <atomic>
#include <memory>
#include <vector>

namespace kest::script::detail {

enum class TypeKind : uint8_t {
    Void, Boolean, Char, ShortInt, Byte, SmallInt, Word, Integer, Cardinal, Int64,
    Single, Double, Currency, DateTime, String, Variant, Set, ConstArray, Exception,
};

inline bool isIntegerType(TypeKind t) { return t >= TypeKind::ShortInt && t <= TypeKind::Int64; }
inline bool isOrdinalType(TypeKind t) { return isIntegerType(t) || t == TypeKind::Char || t == TypeKind::Boolean; }
inline bool isRealType(TypeKind t) { return t == TypeKind::Single || t == TypeKind::Double || t == TypeKind::DateTime; }
inline bool isNumericType(TypeKind t) { return isIntegerType(t) || isRealType(t) || t == TypeKind::Currency; }
inline bool isWideInteger(TypeKind t) { return t == TypeKind::Int64 || t == TypeKind::Cardinal; }
inline bool isTextType(TypeKind t) { return t == TypeKind::String || t == TypeKind::Char; }

/// Which evaluation method answers for a type.
enum class Storage : uint8_t { Int, Float, Str, Bool, Generic };
Storage storageOf(TypeKind t);

int64_t truncateInt(TypeKind t, int64_t v);
void initSlot(Value &v, TypeKind t);
/// Converts any value to the canonical form of a type, in place. Throws ScriptError.
void coerceSlot(Value &v, TypeKind t, const FormatSettings &fs);
QString typeName(TypeKind t);
bool typeFromName(const QString &lower, TypeKind &out);

/// Delphi's exception classes that the run raises, for "on E: EConvertError do".
bool exceptionClassMatches(const QString &handlerClassLower, const QString &errorClass);
bool isKnownExceptionClass(const QString &lower);

struct ScriptData;

/// The state of one run.
struct Ctx
{
    Value *globals = nullptr;
    Value *frame = nullptr;
    const FormatSettings *fs = nullptr;
    // Steps are counted down in slices: the hot path only decrements and
    // compares; at the end of a slice checkpoint() looks at the interrupt flag
    // and the run's remaining budget.
    int64_t stepsLeft = 0;     ///< steps left in the current slice
    int64_t budget = 0;        ///< steps not yet handed out as slices
    int64_t granted = 0;       ///< steps handed out so far
    bool limited = false;      ///< the budget is a real limit
    const std::atomic<bool> *interrupt = nullptr;
    int depth = 0;
    std::vector<const ScriptError *> handling; ///< exceptions being handled, for "raise;"
};

/// Steps between two looks at the interrupt flag.
constexpr int64_t kStepSlice = 1024;
/// Starts a slice, or throws the step-limit or interruption error.
void checkpoint(Ctx &c);
/// One loop turn or call.
inline void step(Ctx &c)
{
    if (--c.stepsLeft < 0)
        checkpoint(c);
}

/// Gives an error raised below a node that node's position, unless it has one.
inline void annotate(ScriptError &e, int line, int column)
{
    if (e.line == 0) {
        e.line = line;
        e.column = column;
    }
}

class Expr
{
public:
    Expr(TypeKind t, int l, int c) : type(t), line(l), column(c) {}
    virtual ~Expr() = default;

    virtual Value eval(Ctx &c) const;
    virtual int64_t evalInt(Ctx &c) const;
    virtual double evalFloat(Ctx &c) const;
    virtual QString evalStr(Ctx &c) const;
    virtual bool evalBool(Ctx &c) const;
    /// The variable a node designates, for assignments and var arguments.
    virtual Value *ref(Ctx &) const { return nullptr; }
    virtual bool isConstant() const { return false; }
    virtual bool isVariable() const { return false; }

    TypeKind type;
    int line;
    int column;
};
using ExprPtr = std::unique_ptr<Expr>;

/// Stores the value of an expression (already of type t, or an integer of another width)
/// into a slot of type t.
void storeTyped(Value &slot, TypeKind t, const Expr &e, Ctx &c);

enum class Flow : uint8_t { Normal, Break, Continue, Exit };

class Stmt
{
public:
    Stmt(int l, int c) : line(l), column(c) {}
    virtual ~Stmt() = default;
    virtual Flow exec(Ctx &c) const = 0;
    int line;
    int column;
};
using StmtPtr = std::unique_ptr<Stmt>;

// ---------------------------------------------------------------- routines

struct Param
{
    QString name;
    QString lower;
    TypeKind type = TypeKind::Variant;
    ParamMode mode = ParamMode::Value;
    bool byRef() const { return mode == ParamMode::Var || mode == ParamMode::Out; }
};

struct Routine
{
    QString name;
    QString lower;
    bool isFunction = false;
    TypeKind result = TypeKind::Void;
    std::vector<Param> params;
    std::vector<TypeKind> slotTypes; ///< parameters, then the result, then locals
    int resultSlot = -1;
    StmtPtr body;
    bool defined = false;
    int line = 0;
    int column = 0;
};

struct NativeDecl
{
    QString name;
    QString lower;
    bool isFunction = false;
    TypeKind result = TypeKind::Void;
    std::vector<Param> params;
    NativeFunction function;
};

struct NativeCallData
{
    Value **args = nullptr;
    int count = 0;
    Value result;
    const FormatSettings *fs = nullptr;
};

// ---------------------------------------------------------------- expressions

class Literal : public Expr
{
public:
    Literal(TypeKind t, Value v, int l, int c) : Expr(t, l, c), value(std::move(v)) {}
    Value eval(Ctx &) const override { return value; }
    int64_t evalInt(Ctx &) const override { return value.i; }
    double evalFloat(Ctx &) const override { return value.d; }
    QString evalStr(Ctx &) const override { return value.s; }
    bool evalBool(Ctx &) const override { return value.b; }
    bool isConstant() const override { return true; }
    Value value;
};

class VarAccess : public Expr
{
public:
    enum Where : uint8_t { Global, Local, LocalRef, Host };
    VarAccess(TypeKind t, Where w, int s, Value *h, int l, int c) : Expr(t, l, c), where(w), slotIndex(s), host(h) {}

    Value *slot(Ctx &c) const
    {
        switch (where) {
        case Global: return c.globals + slotIndex;
        case Local: return c.frame + slotIndex;
        case LocalRef: return c.frame[slotIndex].ref;
        default: return hostSlot(c);
        }
    }
    Value eval(Ctx &c) const override;
    int64_t evalInt(Ctx &c) const override { return slot(c)->i; }
    double evalFloat(Ctx &c) const override { return slot(c)->d; }
    QString evalStr(Ctx &c) const override { return slot(c)->s; }
    bool evalBool(Ctx &c) const override { return slot(c)->b; }
    Value *ref(Ctx &c) const override { return slot(c); }
    bool isVariable() const override { return true; }

    Where where;
    int slotIndex;
    Value *host;

private:
    Value *hostSlot(Ctx &c) const;
};

/// A conversion between static types (or a cast).
class Convert : public Expr
{
public:
    enum Kind : uint8_t {
        IntToFloat, ToCurrency, CurrToFloat, CharToStr, ToVariant, FromVariant, IntCast,
        BoolToInt, IntToBool, FloatToDate,
    };
    Convert(Kind k, TypeKind target, ExprPtr child);
    Value eval(Ctx &c) const override;
    int64_t evalInt(Ctx &c) const override;
    double evalFloat(Ctx &c) const override;
    QString evalStr(Ctx &c) const override;
    bool evalBool(Ctx &c) const override;
    bool isConstant() const override { return kind != FromVariant && child->isConstant(); }

    Kind kind;
    ExprPtr child;
};

class Unary : public Expr
{
public:
    enum Kind : uint8_t { NegInt, NegFloat, NotBool, NotInt, NegVariant, NotVariant };
    Unary(Kind k, TypeKind t, ExprPtr e, int l, int c) : Expr(t, l, c), kind(k), child(std::move(e)) {}
    Value eval(Ctx &c) const override;
    int64_t evalInt(Ctx &c) const override;
    double evalFloat(Ctx &c) const override;
    bool evalBool(Ctx &c) const override;
    bool isConstant() const override { return child->isConstant(); }

    Kind kind;
    ExprPtr child;
};

/// Integer arithmetic and bitwise operators, 32-bit or 64-bit with wrap-around.
class IntBinary : public Expr
{
public:
    IntBinary(BinaryOp o, TypeKind t, ExprPtr a, ExprPtr b, int l, int c)
        : Expr(t, l, c), op(o), wide(isWideInteger(t)), left(std::move(a)), right(std::move(b)) {}
    int64_t evalInt(Ctx &c) const override;
    bool isConstant() const override { return left->isConstant() && right->isConstant(); }

    BinaryOp op;
    bool wide;
    ExprPtr left, right;
};

class FloatBinary : public Expr
{
public:
    FloatBinary(BinaryOp o, ExprPtr a, ExprPtr b, int l, int c)
        : Expr(TypeKind::Double, l, c), op(o), left(std::move(a)), right(std::move(b)) {}
    double evalFloat(Ctx &c) const override;
    bool isConstant() const override { return left->isConstant() && right->isConstant(); }

    BinaryOp op;
    ExprPtr left, right;
};

/// Text concatenation; each side is a String or a Char.
class Concat : public Expr
{
public:
    Concat(ExprPtr a, ExprPtr b, int l, int c)
        : Expr(TypeKind::String, l, c), left(std::move(a)), right(std::move(b)) {}
    QString evalStr(Ctx &c) const override;
    bool isConstant() const override { return left->isConstant() && right->isConstant(); }

    ExprPtr left, right;
};

class BoolBinary : public Expr
{
public:
    BoolBinary(BinaryOp o, bool sc, ExprPtr a, ExprPtr b, int l, int c)
        : Expr(TypeKind::Boolean, l, c), op(o), shortCircuit(sc), left(std::move(a)), right(std::move(b)) {}
    bool evalBool(Ctx &c) const override;
    bool isConstant() const override { return left->isConstant() && right->isConstant(); }

    BinaryOp op;
    bool shortCircuit;
    ExprPtr left, right;
};

/// A comparison of two operands of one storage class.
class Compare : public Expr
{
public:
    enum Kind : uint8_t { Ints, Floats, Strings, Bools, Variants };
    Compare(Kind k, BinaryOp o, ExprPtr a, ExprPtr b, int l, int c)
        : Expr(TypeKind::Boolean, l, c), kind(k), op(o), left(std::move(a)), right(std::move(b)) {}
    bool evalBool(Ctx &c) const override;
    bool isConstant() const override { return left->isConstant() && right->isConstant(); }

    Kind kind;
    BinaryOp op;
    ExprPtr left, right;
};

/// Arithmetic on variants (and on Currency values, which follow the same rules).
class VariantBinary : public Expr
{
public:
    VariantBinary(BinaryOp o, TypeKind t, ExprPtr a, ExprPtr b, int l, int c)
        : Expr(t, l, c), op(o), left(std::move(a)), right(std::move(b)) {}
    Value eval(Ctx &c) const override;
    bool isConstant() const override { return left->isConstant() && right->isConstant(); }

    BinaryOp op;
    ExprPtr left, right;
};

/// "x in [a, b..c]".
class InSet : public Expr
{
public:
    InSet(ExprPtr x, bool textual, int l, int c) : Expr(TypeKind::Boolean, l, c), item(std::move(x)), charItem(textual) {}
    bool evalBool(Ctx &c) const override;
    bool isConstant() const override;

    ExprPtr item;
    bool charItem;             ///< the set holds characters (a Variant item is read as one)
    std::vector<std::pair<ExprPtr, ExprPtr>> ranges; ///< second is null for a single element
    std::vector<uint64_t> bits; ///< when every element is constant and below 256
    bool useBits = false;
};

/// s[i] of a String (or a Variant read as text), a Char.
class StrIndex : public Expr
{
public:
    StrIndex(ExprPtr b, ExprPtr i, int l, int c) : Expr(TypeKind::Char, l, c), base(std::move(b)), index(std::move(i)) {}
    int64_t evalInt(Ctx &c) const override;

    ExprPtr base;
    ExprPtr index;
};

class UserCall : public Expr
{
public:
    UserCall(const Routine *r, int l, int c) : Expr(r->result, l, c), routine(r) {}
    Value eval(Ctx &c) const override;
    int64_t evalInt(Ctx &c) const override { return eval(c).i; }
    double evalFloat(Ctx &c) const override { return eval(c).d; }
    QString evalStr(Ctx &c) const override { return eval(c).s; }
    bool evalBool(Ctx &c) const override { return eval(c).b; }

    const Routine *routine;
    std::vector<ExprPtr> args;
};

class NativeCallExpr : public Expr
{
public:
    NativeCallExpr(std::shared_ptr<const NativeDecl> d, int l, int c)
        : Expr(d->result, l, c), decl(std::move(d)) {}
    Value eval(Ctx &c) const override;
    int64_t evalInt(Ctx &c) const override { return eval(c).i; }
    double evalFloat(Ctx &c) const override { return eval(c).d; }
    QString evalStr(Ctx &c) const override { return eval(c).s; }
    bool evalBool(Ctx &c) const override { return eval(c).b; }

    std::shared_ptr<const NativeDecl> decl;
    std::vector<ExprPtr> args;
    std::vector<TypeKind> varTypes; ///< static type of each var argument's variable
};

/// Built-in routines that take any type or a variable.
class Intrinsic : public Expr
{
public:
    enum Kind : uint8_t {
        Ord, Succ, Pred, AbsInt, AbsFloat, AbsVariant, Format, ExceptionCreate, ExceptionMessage,
        LengthOf,
    };
    Intrinsic(Kind k, TypeKind t, int l, int c) : Expr(t, l, c), kind(k) {}
    Value eval(Ctx &c) const override;
    int64_t evalInt(Ctx &c) const override;
    double evalFloat(Ctx &c) const override;
    QString evalStr(Ctx &c) const override;
    bool isConstant() const override;

    Kind kind;
    std::vector<ExprPtr> args;
};

// ---------------------------------------------------------------- statements

class ExprStmt : public Stmt
{
public:
    ExprStmt(ExprPtr e, int l, int c) : Stmt(l, c), expr(std::move(e)) {}
    Flow exec(Ctx &c) const override;
    ExprPtr expr;
};

class AssignStmt : public Stmt
{
public:
    AssignStmt(ExprPtr t, ExprPtr v, int l, int c) : Stmt(l, c), target(std::move(t)), value(std::move(v)) {}
    Flow exec(Ctx &c) const override;
    ExprPtr target;
    ExprPtr value;
};

class CharAssignStmt : public Stmt
{
public:
    CharAssignStmt(ExprPtr t, ExprPtr i, ExprPtr v, int l, int c)
        : Stmt(l, c), target(std::move(t)), index(std::move(i)), value(std::move(v)) {}
    Flow exec(Ctx &c) const override;
    ExprPtr target;
    ExprPtr index;
    ExprPtr value;
};

class Block : public Stmt
{
public:
    Block(int l, int c) : Stmt(l, c) {}
    Flow exec(Ctx &c) const override;
    std::vector<StmtPtr> statements;
};

class IfChain : public Stmt
{
public:
    IfChain(int l, int c) : Stmt(l, c) {}
    Flow exec(Ctx &c) const override;
    std::vector<std::pair<ExprPtr, StmtPtr>> branches;
    StmtPtr otherwise;
};

class CaseStmt : public Stmt
{
public:
    CaseStmt(int l, int c) : Stmt(l, c) {}
    Flow exec(Ctx &c) const override;
    struct Label
    {
        int64_t low, high;
        QString text;
        int branch;
    };
    ExprPtr selector;
    bool textual = false;
    std::vector<Label> labels;
    std::vector<StmtPtr> branches;
    StmtPtr otherwise;
};

class ForStmt : public Stmt
{
public:
    ForStmt(int l, int c) : Stmt(l, c) {}
    Flow exec(Ctx &c) const override;
    ExprPtr variable;
    ExprPtr from, to;
    bool downto = false;
    StmtPtr body;
};

class WhileStmt : public Stmt
{
public:
    WhileStmt(int l, int c) : Stmt(l, c) {}
    Flow exec(Ctx &c) const override;
    ExprPtr condition;
    StmtPtr body;
};

class RepeatStmt : public Stmt
{
public:
    RepeatStmt(int l, int c) : Stmt(l, c) {}
    Flow exec(Ctx &c) const override;
    StmtPtr body;
    ExprPtr condition;
};

class FlowStmt : public Stmt
{
public:
    FlowStmt(Flow f, int l, int c) : Stmt(l, c), flow(f) {}
    Flow exec(Ctx &) const override { return flow; }
    Flow flow;
};

class TryExceptStmt : public Stmt
{
public:
    TryExceptStmt(int l, int c) : Stmt(l, c) {}
    Flow exec(Ctx &c) const override;
    struct Handler
    {
        QString classLower;      ///< empty: catches everything (a plain except part)
        ExprPtr variable;        ///< the "E" of "on E: Exception do", or null
        StmtPtr body;
    };
    StmtPtr body;
    std::vector<Handler> handlers;
    StmtPtr otherwise;           ///< the else part after handlers
};

class TryFinallyStmt : public Stmt
{
public:
    TryFinallyStmt(int l, int c) : Stmt(l, c) {}
    Flow exec(Ctx &c) const override;
    StmtPtr body;
    StmtPtr finally;
};

class RaiseStmt : public Stmt
{
public:
    RaiseStmt(ExprPtr e, int l, int c) : Stmt(l, c), exception(std::move(e)) {}
    Flow exec(Ctx &c) const override;
    ExprPtr exception; ///< null: raise the exception being handled again
    QString className; ///< of "raise EConvertError.Create(...)"
};

class IncDecStmt : public Stmt
{
public:
    IncDecStmt(ExprPtr t, ExprPtr d, bool dec, int l, int c)
        : Stmt(l, c), target(std::move(t)), delta(std::move(d)), decrement(dec) {}
    Flow exec(Ctx &c) const override;
    ExprPtr target;
    ExprPtr delta;   ///< null: 1
    bool decrement;
};

// ---------------------------------------------------------------- the compiled script

struct GlobalInfo
{
    QString name;
    TypeKind type;
    bool used = false;
};

struct ScriptData
{
    std::vector<Value> globals;
    std::vector<GlobalInfo> globalInfo;
    QHash<QString, int> globalIndex;   ///< lower-cased name to slot
    std::vector<int> resetList;        ///< the slots a run resets
    std::vector<std::pair<int, Value>> initialValues; ///< "var x: Integer = 5;"
    std::vector<std::unique_ptr<Routine>> routines;
    QHash<QString, Routine *> routineIndex;
    std::vector<std::shared_ptr<const NativeDecl>> natives;
    StmtPtr main;
    FormatSettings settings;
    int64_t stepLimit = 0;
    const std::atomic<bool> *interrupt = nullptr;
    int64_t lastRunSteps = 0;
    bool running = false;
};

/// Runs a routine of the script with arguments already evaluated (host-side calls).
Value callRoutine(const Routine &routine, std::vector<Value> &args, Ctx &c);

} // namespace kest::script::detail
