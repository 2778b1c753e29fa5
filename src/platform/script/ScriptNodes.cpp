/*
 * Runs a script by walking its trees of expressions and statements. An expression answers through
 * eval or a typed variant such as evalInt, picked by storageOf(type), and storeTyped puts the
 * answer into a slot in its declared type. Statements return a Flow, which blocks pass upward
 * until a loop takes Break or a routine ends. A user call fills its frame while the caller's is
 * still active, then enterCall counts depth and a step, and runFrame switches Ctx::frame for the
 * body. Failures travel as ScriptError with a position, and the try statements let fatal ones
 * through.
 */
#include "platform/script/ScriptNodes.h"

#include "platform/script/ScriptFormat.h"

#include <QVarLengthArray>

#include <cmath>
#include <new>

namespace kest::script::detail {

// ---------------------------------------------------------------- types

Storage storageOf(TypeKind t)
{
    // Decides which typed evaluator answers for a type and which Value field carries it.
    // Expr::eval, storeTyped and toVariantValue all branch on this, so a new type has to be placed
    // here first. One left out counts as an integer.
    switch (t) {
    case TypeKind::Boolean: return Storage::Bool;
    case TypeKind::Single:
    case TypeKind::Double:
    case TypeKind::DateTime: return Storage::Float;
    case TypeKind::String: return Storage::Str;
    case TypeKind::Currency:
    case TypeKind::Variant:
    case TypeKind::Exception:
    case TypeKind::Void:
    case TypeKind::ConstArray: return Storage::Generic;
    default: return Storage::Int; // integers, Char, Set
    }
}

// Wraps a 64-bit result to the width of the type: 260 as Byte gives 4, and 200 as ShortInt gives
// -56. Types without a case, such as Int64 and Set, keep all 64 bits.
int64_t truncateInt(TypeKind t, int64_t v)
{
    switch (t) {
    case TypeKind::ShortInt: return int8_t(v);
    case TypeKind::Byte: return uint8_t(v);
    case TypeKind::SmallInt: return int16_t(v);
    case TypeKind::Word:
    case TypeKind::Char: return uint16_t(v);
    case TypeKind::Integer: return int32_t(v);
    case TypeKind::Cardinal: return uint32_t(v);
    case TypeKind::Boolean: return v != 0;
    default: return v;
    }
}

// Names the one ValueKind that a slot of each type holds between statements. Cardinal uses Int64
// because its upper half does not fit a signed 32-bit number. VarAccess::hostSlot compares against
// this to notice a foreign value.
static ValueKind canonicalKind(TypeKind t)
{
    switch (t) {
    case TypeKind::Boolean: return ValueKind::Boolean;
    case TypeKind::Int64:
    case TypeKind::Cardinal:
    case TypeKind::Set: return ValueKind::Int64;
    case TypeKind::Single:
    case TypeKind::Double: return ValueKind::Double;
    case TypeKind::DateTime: return ValueKind::Date;
    case TypeKind::Currency: return ValueKind::Currency;
    case TypeKind::String: return ValueKind::String;
    case TypeKind::Exception: return ValueKind::Exception;
    case TypeKind::Variant:
    case TypeKind::Void:
    case TypeKind::ConstArray: return ValueKind::Empty;
    default: return ValueKind::Integer;
    }
}

// Gives a slot the zero value of its type: 0, False, an empty string, or Empty for a Variant. The
// string is reset only when it is not null, which spares an assignment for numeric slots.
void initSlot(Value &v, TypeKind t)
{
    v.kind = canonicalKind(t);
    v.i = 0;
    if (!v.s.isNull())
        v.s = QString();
}

// Brings a value of unknown kind to the form that type t requires. It serves values from outside
// the typed tree, such as host variables, arguments of callRoutine and results of natives;
// storeTyped does the job for typed expressions. A failed conversion leaves as ScriptError without
// a position from here, so callers annotate it.
void coerceSlot(Value &v, TypeKind t, const FormatSettings &fs)
{
    // A reference is replaced by a copy of what it points to, so the slot owns its value from here
    // on. The copy is taken before v, which holds the pointer, is overwritten.
    if (v.kind == ValueKind::Ref) {
        Value copy = *v.ref;
        v = std::move(copy);
    }
    switch (t) {
    case TypeKind::Variant:
        // A Variant may hold any other kind as it is, but an exception is reduced to its message
        // text.
        if (v.kind == ValueKind::Exception)
            v.setString(v.s);
        return;
    case TypeKind::Void:
        v.clear();
        return;
    case TypeKind::Boolean:
        if (v.kind != ValueKind::Boolean)
            v.setBool(toBool(v, fs));
        return;
    case TypeKind::Char: {
        int64_t code;
        if (v.kind == ValueKind::Integer || v.kind == ValueKind::Int64) {
            code = uint16_t(v.i);
        } else {
            // Text yields its first code unit and an empty text yields 0. This is more lenient
            // than Convert::evalInt, which demands exactly one character.
            const QString s = toString(v, fs);
            code = s.isEmpty() ? 0 : s.at(0).unicode();
        }
        v.clear();
        v.kind = ValueKind::Integer;
        v.i = code;
        return;
    }
    case TypeKind::Single:
    case TypeKind::Double: {
        double x = (v.kind == ValueKind::Double || v.kind == ValueKind::Date) ? v.d : toDouble(v, fs);
        if (t == TypeKind::Single)
            x = float(x);
        v.clear();
        v.setDouble(x);
        return;
    }
    case TypeKind::DateTime: {
        const double x = (v.kind == ValueKind::Double || v.kind == ValueKind::Date) ? v.d : toDate(v, fs);
        v.clear();
        v.setDate(x);
        return;
    }
    case TypeKind::Currency: {
        const int64_t x = toCurrency(v, fs);
        v.clear();
        v.setCurrency(x);
        return;
    }
    case TypeKind::String:
        if (v.kind != ValueKind::String)
            v.setString(toString(v, fs));
        return;
    case TypeKind::Exception:
        if (v.kind != ValueKind::Exception) {
            v.setString(toString(v, fs));
            v.kind = ValueKind::Exception;
        }
        return;
    case TypeKind::Set:
        v.kind = ValueKind::Int64;
        return;
    default: {
        int64_t x;
        // Integers skip the conversion and are simply wrapped by truncateInt below. For other
        // kinds an Integer target goes through toInt32, while the other integer types go through
        // toInt64 and are then wrapped.
        if (v.kind == ValueKind::Integer || v.kind == ValueKind::Int64)
            x = v.i;
        else if (t == TypeKind::Integer)
            x = toInt32(v, fs);
        else
            x = toInt64(v, fs);
        v.clear();
        v.kind = canonicalKind(t);
        v.i = truncateInt(t, x);
        return;
    }
    }
}

QString typeName(TypeKind t)
{
    switch (t) {
    case TypeKind::Void: return QStringLiteral("untyped");
    case TypeKind::Boolean: return QStringLiteral("Boolean");
    case TypeKind::Char: return QStringLiteral("Char");
    case TypeKind::ShortInt: return QStringLiteral("ShortInt");
    case TypeKind::Byte: return QStringLiteral("Byte");
    case TypeKind::SmallInt: return QStringLiteral("SmallInt");
    case TypeKind::Word: return QStringLiteral("Word");
    case TypeKind::Integer: return QStringLiteral("Integer");
    case TypeKind::Cardinal: return QStringLiteral("Cardinal");
    case TypeKind::Int64: return QStringLiteral("Int64");
    case TypeKind::Single: return QStringLiteral("Single");
    case TypeKind::Double: return QStringLiteral("Double");
    case TypeKind::Currency: return QStringLiteral("Currency");
    case TypeKind::DateTime: return QStringLiteral("TDateTime");
    case TypeKind::String: return QStringLiteral("String");
    case TypeKind::Variant: return QStringLiteral("Variant");
    case TypeKind::Set: return QStringLiteral("set");
    case TypeKind::ConstArray: return QStringLiteral("array of const");
    case TypeKind::Exception: return QStringLiteral("Exception");
    }
    return QString();
}

bool typeFromName(const QString &lower, TypeKind &out)
{
    static const QHash<QString, TypeKind> names = {
        {QStringLiteral("boolean"), TypeKind::Boolean},
        {QStringLiteral("char"), TypeKind::Char},
        {QStringLiteral("ansichar"), TypeKind::Char},
        {QStringLiteral("widechar"), TypeKind::Char},
        {QStringLiteral("shortint"), TypeKind::ShortInt},
        {QStringLiteral("byte"), TypeKind::Byte},
        {QStringLiteral("smallint"), TypeKind::SmallInt},
        {QStringLiteral("word"), TypeKind::Word},
        {QStringLiteral("integer"), TypeKind::Integer},
        {QStringLiteral("longint"), TypeKind::Integer},
        {QStringLiteral("cardinal"), TypeKind::Cardinal},
        {QStringLiteral("longword"), TypeKind::Cardinal},
        {QStringLiteral("int64"), TypeKind::Int64},
        {QStringLiteral("single"), TypeKind::Single},
        {QStringLiteral("double"), TypeKind::Double},
        {QStringLiteral("extended"), TypeKind::Double},
        {QStringLiteral("real"), TypeKind::Double},
        {QStringLiteral("currency"), TypeKind::Currency},
        {QStringLiteral("tdatetime"), TypeKind::DateTime},
        {QStringLiteral("tdate"), TypeKind::DateTime},
        {QStringLiteral("ttime"), TypeKind::DateTime},
        {QStringLiteral("string"), TypeKind::String},
        {QStringLiteral("ansistring"), TypeKind::String},
        {QStringLiteral("unicodestring"), TypeKind::String},
        {QStringLiteral("widestring"), TypeKind::String},
        {QStringLiteral("variant"), TypeKind::Variant},
        {QStringLiteral("olevariant"), TypeKind::Variant},
        {QStringLiteral("treplaceflags"), TypeKind::Set},
        {QStringLiteral("array of const"), TypeKind::ConstArray},
        {QStringLiteral("exception"), TypeKind::Exception},
    };
    // Expects a name already in lower case. An unknown name returns false and leaves `out`
    // untouched. Several names share one kind, so Extended and Real are computed as Double.
    const auto it = names.constFind(lower);
    if (it == names.constEnd())
        return false;
    out = it.value();
    return true;
}

static const QHash<QString, QString> &exceptionParents()
{
    // Maps each class to its parent in lower case, with an empty parent ending the chain. A new
    // class needs its parent listed too, or a handler for Exception will not catch it.
    static const QHash<QString, QString> parents = {
        {QStringLiteral("exception"), QString()},
        {QStringLiteral("econverterror"), QStringLiteral("exception")},
        {QStringLiteral("evarianterror"), QStringLiteral("exception")},
        {QStringLiteral("evarianttypecasterror"), QStringLiteral("evarianterror")},
        {QStringLiteral("evariantoverflowerror"), QStringLiteral("evarianterror")},
        {QStringLiteral("eexternal"), QStringLiteral("exception")},
        {QStringLiteral("einterror"), QStringLiteral("eexternal")},
        {QStringLiteral("edivbyzero"), QStringLiteral("einterror")},
        {QStringLiteral("erangeerror"), QStringLiteral("einterror")},
        {QStringLiteral("eintoverflow"), QStringLiteral("einterror")},
        {QStringLiteral("ematherror"), QStringLiteral("eexternal")},
        {QStringLiteral("ezerodivide"), QStringLiteral("ematherror")},
        {QStringLiteral("einvalidop"), QStringLiteral("ematherror")},
        {QStringLiteral("eoverflow"), QStringLiteral("ematherror")},
        {QStringLiteral("eunderflow"), QStringLiteral("ematherror")},
        {QStringLiteral("estackoverflow"), QStringLiteral("eexternal")},
    };
    return parents;
}

bool isKnownExceptionClass(const QString &lower)
{
    return exceptionParents().contains(lower);
}

// Climbs from the raised class toward the root until it meets the handler's class. EDivByZero goes
// through einterror and eexternal to exception, so a handler for any of these catches it. An error
// without a class counts as exception, and a class missing from the table matches only its own
// name.
bool exceptionClassMatches(const QString &handlerClassLower, const QString &errorClass)
{
    QString current = errorClass.isEmpty() ? QStringLiteral("exception") : asciiLower(errorClass);
    const auto &parents = exceptionParents();
    // The limit of 16 levels ends the climb even if the table were to contain a cycle; the chains
    // in it are far shorter.
    for (int guard = 0; guard < 16 && !current.isEmpty(); ++guard) {
        if (current == handlerClassLower)
            return true;
        current = parents.value(current);
    }
    return false;
}

// Hands out the step budget in slices, so the interrupt flag and the limit are examined once per
// slice and not on each step. An interrupt therefore takes effect with some delay. Both errors are
// fatal, which keeps script handlers from swallowing them.
void checkpoint(Ctx &c)
{
    if (c.interrupt && c.interrupt->load(std::memory_order_relaxed)) {
        ScriptError e(QStringLiteral("Script interrupted"));
        e.fatal = true;
        e.stop = RunStop::Interrupted;
        throw e;
    }
    if (c.budget <= 0) {
        ScriptError e(QStringLiteral("Script stopped: step limit reached"));
        e.fatal = true;
        e.stop = RunStop::StepLimit;
        throw e;
    }
    // The last slice may be smaller than kStepSlice. With 10 steps left and a larger kStepSlice,
    // the slice is 10, stepsLeft becomes 9 and the budget 0, so the next checkpoint stops the
    // script.
    const int64_t slice = std::min(c.budget, kStepSlice);
    c.budget -= slice;
    c.granted += slice;
    c.stepsLeft = slice - 1; // this step is the slice's first
}

// ---------------------------------------------------------------- base evaluation

Value Expr::eval(Ctx &c) const
{
    // Boxes the answer of the typed evaluator into a Value. This and the four defaults below call
    // each other, so a subclass must override eval or the evaluator matching its storage, or the
    // calls never end. Types with Generic storage must override eval, since here they give an
    // empty Value.
    switch (storageOf(type)) {
    case Storage::Int: {
        Value r;
        r.kind = canonicalKind(type);
        r.i = evalInt(c);
        return r;
    }
    case Storage::Float:
        return type == TypeKind::DateTime ? Value::fromDate(evalFloat(c)) : Value::fromDouble(evalFloat(c));
    case Storage::Str: return Value::fromString(evalStr(c));
    case Storage::Bool: return Value::fromBool(evalBool(c));
    case Storage::Generic: break;
    }
    return Value();
}

int64_t Expr::evalInt(Ctx &c) const { return eval(c).i; }
double Expr::evalFloat(Ctx &c) const { return eval(c).d; }
QString Expr::evalStr(Ctx &c) const { return eval(c).s; }
bool Expr::evalBool(Ctx &c) const { return eval(c).b; }

// Evaluates e and stores it in the form of type t. The expression must already have matching
// storage, as no conversion between text and numbers happens here. Each case finishes evaluating
// before it writes, because e may read the same slot, as in x := x + 1.
void storeTyped(Value &slot, TypeKind t, const Expr &e, Ctx &c)
{
    switch (storageOf(t)) {
    case Storage::Int: {
        // The result is wrapped here, so an Integer expression of 300 stored in a Byte becomes 44
        // without an error.
        const int64_t x = truncateInt(t, e.evalInt(c));
        slot.kind = canonicalKind(t);
        slot.i = x;
        if (!slot.s.isNull())
            slot.s = QString();
        return;
    }
    case Storage::Float: {
        double x = e.evalFloat(c);
        // The round trip through float drops digits that a Single cannot hold, so later reads see
        // the value as stored.
        if (t == TypeKind::Single)
            x = float(x);
        slot.kind = t == TypeKind::DateTime ? ValueKind::Date : ValueKind::Double;
        slot.d = x;
        if (!slot.s.isNull())
            slot.s = QString();
        return;
    }
    case Storage::Str: {
        QString s = e.evalStr(c);
        slot.kind = ValueKind::String;
        slot.i = 0;
        slot.s = std::move(s);
        return;
    }
    case Storage::Bool: {
        const bool b = e.evalBool(c);
        slot.kind = ValueKind::Boolean;
        slot.i = 0;
        slot.b = b;
        if (!slot.s.isNull())
            slot.s = QString();
        return;
    }
    case Storage::Generic:
        // Generic values are taken over unchanged. Currency and exception slots thus rely on e
        // delivering the right kind.
        slot = e.eval(c);
        return;
    }
}

// ---------------------------------------------------------------- variables

Value VarAccess::eval(Ctx &c) const
{
    const Value *v = slot(c);
    return *v;
}

Value *VarAccess::hostSlot(Ctx &c) const
{
    // A host may leave a value of another kind in its variable; bring it back to the type.
    if (type != TypeKind::Variant && host->kind != canonicalKind(type)) {
        try {
            // Repairs the host's own variable in place, so later reads find the right kind and
            // skip this. A failed conversion is reported at the place in the script that used the
            // variable.
            coerceSlot(*host, type, *c.fs);
        } catch (ScriptError &e) {
            annotate(e, line, column);
            throw;
        }
    }
    return host;
}

// ---------------------------------------------------------------- conversions

Convert::Convert(Kind k, TypeKind target, ExprPtr e)
    : Expr(target, e->line, e->column), kind(k), child(std::move(e))
{
}

// Picks the kind a Variant shows for a typed value. A Char becomes a string of one character, not
// a number. Integers that isWideInteger accepts stay 64-bit and the rest become 32-bit.
static Value toVariantValue(const Expr &child, Ctx &c)
{
    switch (storageOf(child.type)) {
    case Storage::Int: {
        const int64_t v = child.evalInt(c);
        if (child.type == TypeKind::Char)
            return Value::fromString(QString(QChar(char16_t(v))));
        if (isWideInteger(child.type))
            return Value::fromInt64(v);
        return Value::fromInt(int32_t(v));
    }
    case Storage::Float:
        return child.type == TypeKind::DateTime ? Value::fromDate(child.evalFloat(c))
                                                : Value::fromDouble(child.evalFloat(c));
    case Storage::Str: return Value::fromString(child.evalStr(c));
    case Storage::Bool: return Value::fromBool(child.evalBool(c));
    case Storage::Generic: break;
    }
    Value v = child.eval(c);
    // A Variant does not keep an exception; changing the kind turns it into its message, which is
    // already in s.
    if (v.kind == ValueKind::Exception)
        v.kind = ValueKind::String;
    return v;
}

// Handles the two targets that need a full Value, Variant and Currency. Other targets go to
// Expr::eval, which calls back into the typed evaluators below. The conversion kind must therefore
// fit the target's storage, or the two would call each other without end.
Value Convert::eval(Ctx &c) const
{
    try {
        if (kind == ToVariant)
            return toVariantValue(*child, c);
        if (type == TypeKind::Currency) {
            switch (storageOf(child->type)) {
            case Storage::Int: {
                const int64_t v = child->evalInt(c);
                int64_t r;
                // Currency counts ten-thousandths, so 3 is held as 30000. Integers beyond about
                // 922 trillion would not fit after scaling and raise EOverflow instead of
                // wrapping.
                if (__builtin_mul_overflow(v, int64_t(10000), &r))
                    throw ScriptError(QStringLiteral("Floating point overflow"), QStringLiteral("EOverflow"));
                return Value::fromCurrency(r);
            }
            case Storage::Float: return Value::fromCurrency(doubleToCurrency(child->evalFloat(c)));
            default: return Value::fromCurrency(toCurrency(child->eval(c), *c.fs));
            }
        }
    } catch (ScriptError &e) {
        annotate(e, line, column);
        throw;
    }
    return Expr::eval(c);
}

int64_t Convert::evalInt(Ctx &c) const
{
    switch (kind) {
    case IntCast: return truncateInt(type, child->evalInt(c));
    case BoolToInt: return child->evalBool(c) ? 1 : 0;
    case FromVariant:
        try {
            const Value v = child->eval(c);
            switch (type) {
            case TypeKind::Integer: return toInt32(v, *c.fs);
            case TypeKind::Char: {
                // A number in the Variant is taken as a character code. Anything else must convert
                // to a text of exactly one character; an empty or longer one raises
                // EVariantTypeCastError.
                if (v.kind == ValueKind::Integer || v.kind == ValueKind::Int64)
                    return uint16_t(v.i);
                const QString s = toString(v, *c.fs);
                if (s.size() != 1)
                    throw ScriptError(QStringLiteral("Could not convert variant of type (%1) into type (Char)")
                                          .arg(variantKindName(v.kind)),
                                      QStringLiteral("EVariantTypeCastError"));
                return s.at(0).unicode();
            }
            default: return truncateInt(type, toInt64(v, *c.fs));
            }
        } catch (ScriptError &e) {
            annotate(e, line, column);
            throw;
        }
    default: return Expr::evalInt(c);
    }
}

double Convert::evalFloat(Ctx &c) const
{
    switch (kind) {
    case IntToFloat: return double(child->evalInt(c));
    case FloatToDate: return child->evalFloat(c);
    case CurrToFloat: {
        const Value v = child->eval(c);
        // Undoes the scale of 10000: a stored 12500 gives 1.25. The check on the kind covers a
        // child that delivers something other than Currency.
        return v.kind == ValueKind::Currency ? double(v.i) / 10000.0 : toDouble(v, *c.fs);
    }
    case FromVariant:
        try {
            const Value v = child->eval(c);
            if (type == TypeKind::DateTime)
                return toDate(v, *c.fs);
            const double d = toDouble(v, *c.fs);
            return type == TypeKind::Single ? double(float(d)) : d;
        } catch (ScriptError &e) {
            annotate(e, line, column);
            throw;
        }
    default: return Expr::evalFloat(c);
    }
}

QString Convert::evalStr(Ctx &c) const
{
    switch (kind) {
    case CharToStr: return QString(QChar(char16_t(child->evalInt(c))));
    case FromVariant:
        try {
            return toString(child->eval(c), *c.fs);
        } catch (ScriptError &e) {
            annotate(e, line, column);
            throw;
        }
    default: return Expr::evalStr(c);
    }
}

bool Convert::evalBool(Ctx &c) const
{
    switch (kind) {
    case IntToBool: return child->evalInt(c) != 0;
    case FromVariant:
        try {
            return toBool(child->eval(c), *c.fs);
        } catch (ScriptError &e) {
            annotate(e, line, column);
            throw;
        }
    default: return Expr::evalBool(c);
    }
}

// ---------------------------------------------------------------- operators

Value Unary::eval(Ctx &c) const
{
    try {
        if (kind == NegVariant)
            return variantNegate(child->eval(c), *c.fs);
        if (kind == NotVariant)
            return variantNot(child->eval(c), *c.fs);
    } catch (ScriptError &e) {
        annotate(e, line, column);
        throw;
    }
    return Expr::eval(c);
}

int64_t Unary::evalInt(Ctx &c) const
{
    const int64_t v = child->evalInt(c);
    // Negates in unsigned arithmetic because the smallest signed number has no positive
    // counterpart and signed overflow is undefined in C++. The result wraps: -2147483648 stays
    // -2147483648 as an Integer.
    if (kind == NegInt) {
        if (isWideInteger(type))
            return int64_t(uint64_t(0) - uint64_t(v));
        return int32_t(uint32_t(0) - uint32_t(v));
    }
    // Flipping the bits of a 64-bit number sets the upper ones too, so the result is cut to the
    // type: not 1 as Byte gives 254, not -2.
    return truncateInt(type, ~v); // NotInt
}

double Unary::evalFloat(Ctx &c) const
{
    return -child->evalFloat(c);
}

bool Unary::evalBool(Ctx &c) const
{
    return !child->evalBool(c);
}

[[noreturn]] static void divisionByZero(int line, int column)
{
    ScriptError e(QStringLiteral("Division by zero"), QStringLiteral("EDivByZero"));
    annotate(e, line, column);
    throw e;
}

// Computes in 64 bits when `wide` is set and in 32 bits otherwise. Unsigned operands make add,
// subtract and multiply wrap: 2147483647 + 1 gives -2147483648. Storing the operands first fixes
// the order as left, then right, which matters when both call functions.
int64_t IntBinary::evalInt(Ctx &c) const
{
    const int64_t a = left->evalInt(c);
    const int64_t b = right->evalInt(c);
    if (wide) {
        const uint64_t ua = uint64_t(a), ub = uint64_t(b);
        switch (op) {
        case BinaryOp::Add: return int64_t(ua + ub);
        case BinaryOp::Sub: return int64_t(ua - ub);
        case BinaryOp::Mul: return int64_t(ua * ub);
        case BinaryOp::IntDiv:
            if (b == 0) divisionByZero(line, column);
            // The smallest Int64 divided by -1 does not fit, and the processor may trap on it. The
            // line below negates with wrapping instead, and Mod returns 0 directly for the same
            // divisor.
            if (b == -1) return int64_t(uint64_t(0) - ua);
            return a / b;
        case BinaryOp::Mod:
            if (b == 0) divisionByZero(line, column);
            if (b == -1) return 0;
            return a % b;
        case BinaryOp::And: return a & b;
        case BinaryOp::Or: return a | b;
        case BinaryOp::Xor: return a ^ b;
        case BinaryOp::Shl: return int64_t(ua << (b & 63));
        // Shifting by the full width or more is undefined in C++, so the count is masked: 65
        // shifts by 1. The shift is logical and fills with zeros, also for negative numbers.
        case BinaryOp::Shr: return int64_t(ua >> (b & 63));
        default: return 0;
        }
    }
    const uint32_t ua = uint32_t(a), ub = uint32_t(b);
    const int32_t sa = int32_t(a), sb = int32_t(b);
    switch (op) {
    case BinaryOp::Add: return int32_t(ua + ub);
    case BinaryOp::Sub: return int32_t(ua - ub);
    case BinaryOp::Mul: return int32_t(ua * ub);
    case BinaryOp::IntDiv:
        if (sb == 0) divisionByZero(line, column);
        if (sb == -1) return int32_t(uint32_t(0) - ua);
        return sa / sb;
    case BinaryOp::Mod:
        if (sb == 0) divisionByZero(line, column);
        if (sb == -1) return 0;
        return sa % sb;
    case BinaryOp::And: return int32_t(ua & ub);
    case BinaryOp::Or: return int32_t(ua | ub);
    case BinaryOp::Xor: return int32_t(ua ^ ub);
    case BinaryOp::Shl: return int32_t(ua << (ub & 31));
    // Works on the 32-bit pattern, so -1 shr 1 gives 2147483647. The count is masked to 0 through
    // 31.
    case BinaryOp::Shr: return int32_t(ua >> (ub & 31));
    default: return 0;
    }
}

double FloatBinary::evalFloat(Ctx &c) const
{
    const double a = left->evalFloat(c);
    const double b = right->evalFloat(c);
    double r;
    switch (op) {
    case BinaryOp::Add: r = a + b; break;
    case BinaryOp::Sub: r = a - b; break;
    case BinaryOp::Mul: r = a * b; break;
    default:
        // Tested before dividing, since C++ would quietly give infinity or NaN. Zero or NaN over
        // zero raises EInvalidOp; any other number over zero raises EZeroDivide.
        if (b == 0) {
            ScriptError e = (a == 0 || std::isnan(a))
                                ? ScriptError(QStringLiteral("Invalid floating point operation"), QStringLiteral("EInvalidOp"))
                                : ScriptError(QStringLiteral("Floating point division by zero"), QStringLiteral("EZeroDivide"));
            annotate(e, line, column);
            throw e;
        }
        r = a / b;
        break;
    }
    // Only a result that leaves the finite range from finite operands counts as overflow. An
    // infinity or NaN that was already in an operand passes through.
    if (!std::isfinite(r) && std::isfinite(a) && std::isfinite(b)) {
        ScriptError e(QStringLiteral("Floating point overflow"), QStringLiteral("EOverflow"));
        annotate(e, line, column);
        throw e;
    }
    return r;
}

static inline QString textOf(const Expr &e, Ctx &c)
{
    if (e.type == TypeKind::Char)
        return QString(QChar(char16_t(e.evalInt(c))));
    return e.evalStr(c);
}

// A Char operand is evaluated as a number, so it needs turning into text. On the right side it is
// appended directly, which saves building a string of one character.
QString Concat::evalStr(Ctx &c) const
{
    QString a = textOf(*left, c);
    if (right->type == TypeKind::Char) {
        a += QChar(char16_t(right->evalInt(c)));
        return a;
    }
    a += right->evalStr(c);
    return a;
}

// With shortCircuit the right side is skipped once the left decides the result. Without it both
// sides run, so the effects of a function called on the right still happen. Any operator besides
// And and Or is treated as Xor.
bool BoolBinary::evalBool(Ctx &c) const
{
    switch (op) {
    case BinaryOp::And:
        if (shortCircuit)
            return left->evalBool(c) && right->evalBool(c);
        return left->evalBool(c) & right->evalBool(c);
    case BinaryOp::Or:
        if (shortCircuit)
            return left->evalBool(c) || right->evalBool(c);
        return left->evalBool(c) | right->evalBool(c);
    default:
        return left->evalBool(c) != right->evalBool(c);
    }
}

// Serves numbers, Booleans turned into int, and string comparison results set against 0. With a
// NaN operand each comparison is False except Ne.
template<typename T>
static inline bool ordered(BinaryOp op, const T &a, const T &b)
{
    switch (op) {
    case BinaryOp::Eq: return a == b;
    case BinaryOp::Ne: return !(a == b);
    case BinaryOp::Lt: return a < b;
    case BinaryOp::Gt: return b < a;
    case BinaryOp::Le: return a <= b;
    case BinaryOp::Ge: return b <= a;
    default: return false;
    }
}

bool Compare::evalBool(Ctx &c) const
{
    switch (kind) {
    case Ints: return ordered(op, left->evalInt(c), right->evalInt(c));
    case Floats: return ordered(op, left->evalFloat(c), right->evalFloat(c));
    case Bools: return ordered(op, int(left->evalBool(c)), int(right->evalBool(c)));
    case Strings: {
        const QString a = left->evalStr(c);
        const QString b = right->evalStr(c);
        if (op == BinaryOp::Eq)
            return a == b;
        if (op == BinaryOp::Ne)
            return a != b;
        // Case-sensitive comparison by code units gives a negative, zero or positive number, which
        // is then ordered against 0. "abc" against "abd" is negative, so Lt holds. Equality is
        // handled above without needing an order.
        return ordered(op, QStringView(a).compare(QStringView(b), Qt::CaseSensitive), 0);
    }
    case Variants:
        try {
            const Value a = left->eval(c);
            const Value b = right->eval(c);
            return variantCompare(op, a, b, *c.fs);
        } catch (ScriptError &e) {
            annotate(e, line, column);
            throw;
        }
    }
    return false;
}

Value VariantBinary::eval(Ctx &c) const
{
    try {
        const Value a = left->eval(c);
        const Value b = right->eval(c);
        Value r = variantBinary(op, a, b, *c.fs);
        // The tree promised Currency to the nodes above, but the operator may pick another kind
        // from the operands it finds at run time. Converting here keeps that promise.
        if (type == TypeKind::Currency && r.kind != ValueKind::Currency)
            coerceSlot(r, TypeKind::Currency, *c.fs);
        return r;
    } catch (ScriptError &e) {
        annotate(e, line, column);
        throw;
    }
}

// Constant only if the item and both ends of each range are; a missing second end means a single
// value and is skipped.
bool InSet::isConstant() const
{
    if (!item->isConstant())
        return false;
    for (const auto &r : ranges) {
        if (!r.first->isConstant() || (r.second && !r.second->isConstant()))
            return false;
    }
    return true;
}

bool InSet::evalBool(Ctx &c) const
{
    int64_t x;
    if (item->type == TypeKind::Variant) {
        try {
            const Value v = item->eval(c);
            // Null is a member of no set and yields False before a conversion is tried. With
            // charItem, a text that is not exactly one character long is likewise no member
            // instead of an error.
            if (v.isNull())
                return false;
            if (charItem) {
                const QString s = toString(v, *c.fs);
                if (s.size() != 1)
                    return false;
                x = s.at(0).unicode();
            } else {
                x = toInt64(v, *c.fs);
            }
        } catch (ScriptError &e) {
            annotate(e, line, column);
            throw;
        }
    } else {
        x = item->evalInt(c);
    }
    // The set is a table of 256 bits in words of 64: the upper bits of x pick the word and the
    // lower six the bit, so 65 is bit 1 of word 1. The range test comes first because other values
    // would index outside the table.
    if (useBits)
        return x >= 0 && x < 256 && ((bits[size_t(x) >> 6] >> (x & 63)) & 1);
    // Without the table the ranges are evaluated anew on each test, in order and including both
    // ends. The first match returns, so the bounds of later ranges are then not evaluated.
    for (const auto &r : ranges) {
        const int64_t low = r.first->evalInt(c);
        const int64_t high = r.second ? r.second->evalInt(c) : low;
        if (x >= low && x <= high)
            return true;
    }
    return false;
}

[[noreturn]] static void rangeError(int line, int column)
{
    ScriptError e(QStringLiteral("Range check error"), QStringLiteral("ERangeError"));
    annotate(e, line, column);
    throw e;
}

int64_t StrIndex::evalInt(Ctx &c) const
{
    // The index is computed before the string is fetched, so a function called in the index may
    // change the string without leaving a stale reference here.
    const int64_t i = index->evalInt(c);
    // A string variable is read through its slot, which saves producing a string value for each
    // character in a loop. Positions count from 1, and 0 or anything past the end raises
    // ERangeError.
    if (base->isVariable() && base->type == TypeKind::String) {
        const QString &s = base->ref(c)->s;
        if (i < 1 || i > s.size())
            rangeError(line, column);
        return s.at(i - 1).unicode();
    }
    QString s;
    if (base->type == TypeKind::Variant) {
        try {
            s = toString(base->eval(c), *c.fs);
        } catch (ScriptError &e) {
            annotate(e, line, column);
            throw;
        }
    } else {
        s = base->evalStr(c);
    }
    if (i < 1 || i > s.size())
        rangeError(line, column);
    return s.at(i - 1).unicode();
}

// ---------------------------------------------------------------- calls

namespace {

// Each script call also nests C++ calls, so this limit turns runaway recursion into an
// EStackOverflow error before the real stack is used up.
constexpr int kMaxCallDepth = 400;

/// Call frames live on the C++ stack when small, so a call allocates nothing.
class FrameBuffer
{
public:
    explicit FrameBuffer(size_t n) : m_size(n)
    {
        // Up to 8 slots use the raw bytes inside the object. These hold no Value until placement
        // new constructs one, and assigning to an unconstructed one would be undefined.
        if (n <= kSmall) {
            m_data = reinterpret_cast<Value *>(m_small);
            for (size_t k = 0; k < n; ++k)
                new (m_data + k) Value();
        } else {
            m_heap.reset(new Value[n]);
            m_data = m_heap.get();
        }
    }
    ~FrameBuffer()
    {
        // Slots built by placement new must be destroyed by hand, or their strings would leak. The
        // heap array destroys its own elements.
        if (!m_heap) {
            for (size_t k = 0; k < m_size; ++k)
                m_data[k].~Value();
        }
    }
    // m_data may point into the object itself, so a copy would refer to the slots of the original.
    FrameBuffer(const FrameBuffer &) = delete;
    FrameBuffer &operator=(const FrameBuffer &) = delete;
    Value *data() { return m_data; }
    Value &operator[](size_t k) { return m_data[k]; }

private:
    static constexpr size_t kSmall = 8;
    alignas(Value) unsigned char m_small[sizeof(Value) * kSmall];
    std::unique_ptr<Value[]> m_heap;
    Value *m_data;
    size_t m_size;
};

// Switches to the callee's frame and puts the caller's back on the way out, also when an error
// unwinds. It lowers the depth that enterCall raised, so enterCall must have succeeded before one
// is created.
struct CallGuard
{
    Ctx &c;
    Value *saved;
    CallGuard(Ctx &ctx, Value *frame) : c(ctx), saved(ctx.frame) { c.frame = frame; }
    ~CallGuard()
    {
        c.frame = saved;
        --c.depth;
    }
};

void enterCall(Ctx &c, int line, int column)
{
    if (++c.depth > kMaxCallDepth) {
        // Taken back by hand because no CallGuard exists yet at this point to do it.
        --c.depth;
        ScriptError e(QStringLiteral("Stack overflow"), QStringLiteral("EStackOverflow"));
        annotate(e, line, column);
        throw e;
    }
    step(c);
}

Value runFrame(const Routine &r, FrameBuffer &frame, Ctx &c)
{
    // Parameters come first in the frame and are already filled by the caller. Locals and the
    // result start at the zero value of their type.
    for (size_t k = r.params.size(); k < r.slotTypes.size(); ++k)
        initSlot(frame[k], r.slotTypes[k]);
    CallGuard guard(c, frame.data());
    // The returned Flow is dropped, which is how Exit ends the routine without affecting the
    // caller.
    r.body->exec(c);
    // The result can be moved out because the frame is about to be destroyed. A negative
    // resultSlot marks a routine without a result, which gives an empty Value.
    if (r.resultSlot >= 0)
        return std::move(frame[size_t(r.resultSlot)]);
    return Value();
}

} // namespace

// Arguments are evaluated while c.frame still belongs to the caller, as their variables live
// there. A by-reference parameter receives a pointer to the caller's slot, so writes in the body
// reach it directly; others get a converted copy.
Value UserCall::eval(Ctx &c) const
{
    const Routine &r = *routine;
    FrameBuffer frame(r.slotTypes.size());
    for (size_t k = 0; k < r.params.size(); ++k) {
        if (r.params[k].byRef()) {
            frame[k].kind = ValueKind::Ref;
            frame[k].ref = args[k]->ref(c);
        } else {
            storeTyped(frame[k], r.params[k].type, *args[k], c);
        }
    }
    // Counted after the arguments, so calls nested inside them have finished and do not add to the
    // depth of this one.
    enterCall(c, line, column);
    return runFrame(r, frame, c);
}

// Entry for calls that arrive with ready values instead of expressions. args must hold at least
// one value per parameter. Each is converted in place, and by-reference parameters point into the
// vector, so their results are found there afterwards and it must not be resized during the call.
Value callRoutine(const Routine &r, std::vector<Value> &args, Ctx &c)
{
    FrameBuffer frame(r.slotTypes.size());
    for (size_t k = 0; k < r.params.size(); ++k) {
        coerceSlot(args[k], r.params[k].type, *c.fs);
        if (r.params[k].byRef()) {
            frame[k].kind = ValueKind::Ref;
            frame[k].ref = &args[k];
        } else {
            frame[k] = args[k];
        }
    }
    // There is no calling place in the script, so a stack overflow is reported at the routine
    // itself.
    enterCall(c, r.line, r.column);
    return runFrame(r, frame, c);
}

namespace {

// Keeps the values made for by-value arguments next to a table of pointers. The native sees only
// the pointers, which lead either to a value here or to a script variable. Up to 4 values are
// built in place, as in FrameBuffer.
class ArgBuffer
{
public:
    explicit ArgBuffer(size_t n) : m_size(n)
    {
        if (n <= kSmall) {
            m_values = reinterpret_cast<Value *>(m_small);
            for (size_t k = 0; k < n; ++k)
                new (m_values + k) Value();
        } else {
            m_heap.reset(new Value[n]);
            m_values = m_heap.get();
        }
        m_pointers.resize(n);
    }
    ~ArgBuffer()
    {
        if (!m_heap) {
            for (size_t k = 0; k < m_size; ++k)
                m_values[k].~Value();
        }
    }
    Value &value(size_t k) { return m_values[k]; }
    Value **pointers() { return m_pointers.data(); }
    void point(size_t k, Value *p) { m_pointers[k] = p; }

private:
    static constexpr size_t kSmall = 4;
    alignas(Value) unsigned char m_small[sizeof(Value) * kSmall];
    std::unique_ptr<Value[]> m_heap;
    Value *m_values;
    size_t m_size;
    QVarLengthArray<Value *, 8> m_pointers;
};

} // namespace

// Calls a native function with arguments stored in the types of its declaration. By-reference
// arguments point straight at the script's variables, so the native writes to them without a copy.
Value NativeCallExpr::eval(Ctx &c) const
{
    const size_t n = args.size();
    ArgBuffer buffer(n);
    for (size_t k = 0; k < n; ++k) {
        if (decl->params[k].byRef()) {
            buffer.point(k, args[k]->ref(c));
        } else {
            storeTyped(buffer.value(k), decl->params[k].type, *args[k], c);
            buffer.point(k, &buffer.value(k));
        }
    }
    NativeCallData data;
    data.args = buffer.pointers();
    data.count = int(n);
    data.fs = c.fs;
    NativeCall call(data);
    try {
        decl->function(call);
        // A native may store any kind in a var argument, so each is brought back to the type in
        // varTypes. If the native throws, this is skipped and what it wrote so far stays.
        for (size_t k = 0; k < n; ++k) {
            if (decl->params[k].byRef())
                coerceSlot(*data.args[k], varTypes[k], *c.fs);
        }
        if (!decl->isFunction)
            return Value();
        coerceSlot(data.result, decl->result, *c.fs);
    } catch (ScriptError &e) {
        annotate(e, line, column);
        throw;
    } catch (const std::exception &e) {
        // Foreign C++ exceptions become a ScriptError, because TryExceptStmt and TryFinallyStmt
        // catch nothing else. No class is given here.
        ScriptError error(QString::fromUtf8(e.what()));
        annotate(error, line, column);
        throw error;
    } catch (...) {
        ScriptError error(QStringLiteral("Unknown exception in %1").arg(decl->name));
        annotate(error, line, column);
        throw error;
    }
    return std::move(data.result);
}

// ---------------------------------------------------------------- intrinsics

bool Intrinsic::isConstant() const
{
    // Lists the kinds whose result depends on nothing but their arguments. Format is not among
    // them, since its text also depends on the format settings in Ctx.
    switch (kind) {
    case Ord: case Succ: case Pred: case AbsInt: case AbsFloat: case LengthOf:
        for (const auto &a : args) {
            if (!a->isConstant())
                return false;
        }
        return true;
    default:
        return false;
    }
}

Value Intrinsic::eval(Ctx &c) const
{
    switch (kind) {
    case AbsVariant:
        try {
            Value v = args[0]->eval(c);
            // Keeps the kind of the operand where it can: Null and Empty come back unchanged, and
            // Currency stays Currency. Anything outside the listed kinds, such as text, is
            // converted to a number and returned as Double.
            switch (v.kind) {
            case ValueKind::Null:
            case ValueKind::Empty: return v;
            case ValueKind::Integer:
                return v.i < 0 ? variantNegate(v, *c.fs) : v;
            case ValueKind::Int64:
            case ValueKind::Currency:
                // Negation through unsigned wraps, so the smallest 64-bit number stays negative
                // instead of causing undefined behaviour.
                if (v.i < 0)
                    v.i = int64_t(uint64_t(0) - uint64_t(v.i));
                return v;
            case ValueKind::Double:
            case ValueKind::Date:
                v.d = std::fabs(v.d);
                return v;
            default: return Value::fromDouble(std::fabs(toDouble(v, *c.fs)));
            }
        } catch (ScriptError &e) {
            annotate(e, line, column);
            throw;
        }
    case ExceptionCreate: {
        // Carries just the message. The class is not part of the Value; RaiseStmt supplies it from
        // its own className.
        Value v;
        v.kind = ValueKind::Exception;
        v.s = args[0]->evalStr(c);
        return v;
    }
    default:
        return Expr::eval(c);
    }
}

int64_t Intrinsic::evalInt(Ctx &c) const
{
    switch (kind) {
    case Ord:
        // Boolean has its own storage, so its answer must come from evalBool and is then mapped to
        // 0 or 1.
        return args[0]->type == TypeKind::Boolean ? (args[0]->evalBool(c) ? 1 : 0) : args[0]->evalInt(c);
    // Wraps at the end of the type: the successor of Byte 255 is 0, and the predecessor of 0 is
    // 255.
    case Succ: return truncateInt(type, int64_t(uint64_t(args[0]->evalInt(c)) + 1));
    case Pred: return truncateInt(type, int64_t(uint64_t(args[0]->evalInt(c)) - 1));
    case AbsInt: {
        const int64_t v = args[0]->evalInt(c);
        if (v >= 0)
            return v;
        return isWideInteger(type) ? int64_t(uint64_t(0) - uint64_t(v)) : int32_t(uint32_t(0) - uint32_t(v));
    }
    case LengthOf: {
        const Expr &a = *args[0];
        // A Char has length 1 whatever it holds, so the operand is not evaluated. String variables
        // are measured in their slot without producing a copy. The length counts UTF-16 units, so
        // a character outside the basic plane counts as 2.
        if (a.type == TypeKind::Char)
            return 1;
        if (a.isVariable() && a.type == TypeKind::String)
            return a.ref(c)->s.size();
        return a.evalStr(c).size();
    }
    default: return Expr::evalInt(c);
    }
}

double Intrinsic::evalFloat(Ctx &c) const
{
    if (kind == AbsFloat)
        return std::fabs(args[0]->evalFloat(c));
    return Expr::evalFloat(c);
}

QString Intrinsic::evalStr(Ctx &c) const
{
    switch (kind) {
    case Format: {
        const QString format = args[0]->evalStr(c);
        std::vector<Value> values;
        values.reserve(args.size() - 1);
        // The first argument is the format text, so the values start at index 1. They are
        // evaluated in order before the try block, which leaves the position of their errors to
        // their own nodes.
        for (size_t k = 1; k < args.size(); ++k)
            values.push_back(args[k]->eval(c));
        try {
            return formatText(format, values, *c.fs);
        } catch (ScriptError &e) {
            annotate(e, line, column);
            throw;
        }
    }
    case ExceptionMessage:
        return args[0]->eval(c).s;
    default: return Expr::evalStr(c);
    }
}

// ---------------------------------------------------------------- statements

Flow ExprStmt::exec(Ctx &c) const
{
    expr->eval(c);
    return Flow::Normal;
}

Flow AssignStmt::exec(Ctx &c) const
{
    storeTyped(*target->ref(c), target->type, *value, c);
    return Flow::Normal;
}

Flow CharAssignStmt::exec(Ctx &c) const
{
    const int64_t i = index->evalInt(c);
    const int64_t ch = value->evalInt(c);
    // The slot is fetched after index and value are computed, since either may call a function
    // that changes the string. The bounds are then checked against its current length; an
    // assignment past the end raises an error and does not extend the string.
    Value *slot = target->ref(c);
    if (i < 1 || i > slot->s.size())
        rangeError(line, column);
    slot->s[i - 1] = QChar(char16_t(ch));
    return Flow::Normal;
}

// Runs statements in order and stops at the first one that does not end normally, handing its Flow
// to the enclosing loop or routine. Errors get the position of the failing statement on the way
// out.
Flow Block::exec(Ctx &c) const
{
    for (const StmtPtr &s : statements) {
        Flow f;
        try {
            f = s->exec(c);
        } catch (ScriptError &e) {
            annotate(e, s->line, s->column);
            throw;
        }
        if (f != Flow::Normal)
            return f;
    }
    return Flow::Normal;
}

Flow IfChain::exec(Ctx &c) const
{
    // Conditions are tested in order and the first true one wins, so later conditions are not
    // evaluated. Without a match or an else part nothing happens.
    for (const auto &branch : branches) {
        if (branch.first->evalBool(c))
            return branch.second->exec(c);
    }
    return otherwise ? otherwise->exec(c) : Flow::Normal;
}

Flow CaseStmt::exec(Ctx &c) const
{
    // Text labels match exactly, including case. Numeric labels are ranges with both ends
    // included. The selector is evaluated once and the first matching label decides, so
    // overlapping labels depend on their order.
    if (textual) {
        const QString s = selector->evalStr(c);
        for (const Label &l : labels) {
            if (l.text == s)
                return branches[size_t(l.branch)]->exec(c);
        }
    } else {
        const int64_t x = selector->evalInt(c);
        for (const Label &l : labels) {
            if (x >= l.low && x <= l.high)
                return branches[size_t(l.branch)]->exec(c);
        }
    }
    return otherwise ? otherwise->exec(c) : Flow::Normal;
}

// Both bounds are evaluated once, before the variable is first written, so changing them in the
// body has no effect. An empty range leaves the variable untouched.
Flow ForStmt::exec(Ctx &c) const
{
    const int64_t a = from->evalInt(c);
    const int64_t b = to->evalInt(c);
    const TypeKind t = variable->type;
    const ValueKind vk = canonicalKind(t);
    if (downto ? a < b : a > b)
        return Flow::Normal;
    // Iteration runs on the private counter i and the variable is rewritten from it each time.
    // Assigning to the variable in the body thus does not change the number of passes.
    for (int64_t i = a;; downto ? --i : ++i) {
        Value *v = variable->ref(c);
        v->kind = vk;
        v->i = truncateInt(t, i);
        // Counted before the body, so even a loop with an empty body uses up steps and can be
        // stopped.
        step(c);
        const Flow f = body->exec(c);
        if (f == Flow::Break)
            break;
        if (f == Flow::Exit)
            return f;
        // Tested before the counter moves, so a loop ending at the largest Int64 does not
        // overflow. For 1 to 3 the body runs with 1, 2 and 3, and the variable keeps 3.
        if (i == b)
            break;
    }
    return Flow::Normal;
}

Flow WhileStmt::exec(Ctx &c) const
{
    while (condition->evalBool(c)) {
        // Break ends the loop and is used up here, while Exit is passed on to end the routine. Any
        // other Flow returns to the condition.
        step(c);
        const Flow f = body->exec(c);
        if (f == Flow::Break)
            break;
        if (f == Flow::Exit)
            return f;
    }
    return Flow::Normal;
}

Flow RepeatStmt::exec(Ctx &c) const
{
    // The body runs at least once, and the loop ends when the condition becomes true. After Break
    // the condition is not evaluated again.
    do {
        step(c);
        const Flow f = body->exec(c);
        if (f == Flow::Break)
            break;
        if (f == Flow::Exit)
            return f;
    } while (!condition->evalBool(c));
    return Flow::Normal;
}

namespace {
// Keeps the error being handled on a stack so that a bare raise can find it. Handlers may nest,
// and the entry is removed even when the handler itself throws. The pointer stays valid because
// the error lives until its catch block ends.
struct HandlingGuard
{
    Ctx &c;
    HandlingGuard(Ctx &ctx, const ScriptError *e) : c(ctx) { c.handling.push_back(e); }
    ~HandlingGuard() { c.handling.pop_back(); }
};
} // namespace

Flow TryExceptStmt::exec(Ctx &c) const
{
    try {
        return body->exec(c);
    } catch (ScriptError &e) {
        // An interrupt or the step limit must end the whole script, so no handler, not even a
        // general one, gets to see it.
        if (e.fatal)
            throw;
        const Handler *chosen = nullptr;
        for (const Handler &h : handlers) {
            // The first matching handler wins and an empty class matches anything. A general
            // handler placed before a specific one hides it.
            if (h.classLower.isEmpty() || exceptionClassMatches(h.classLower, e.className)) {
                chosen = &h;
                break;
            }
        }
        // Set up before the else part as well as the handlers, so a bare raise works in both.
        // Without a match or an else part the error goes on unchanged.
        HandlingGuard guard(c, &e);
        if (!chosen) {
            if (!otherwise)
                throw;
            return otherwise->exec(c);
        }
        if (chosen->variable) {
            Value *slot = chosen->variable->ref(c);
            slot->kind = ValueKind::Exception;
            slot->i = 0;
            // The variable receives only the message. Choosing by class has already happened
            // through the handlers.
            slot->s = e.message();
        }
        return chosen->body->exec(c);
    }
}

Flow TryFinallyStmt::exec(Ctx &c) const
{
    Flow f;
    try {
        f = body->exec(c);
    } catch (ScriptError &e) {
        // After a fatal stop the finally part is skipped, since running it would execute more
        // script code. For other errors it runs and the error then continues; a new error raised
        // inside it takes its place.
        if (e.fatal)
            throw;
        finally->exec(c);
        throw;
    }
    const Flow g = finally->exec(c);
    // Exit or Break in the finally part overrides how the body ended. If it ends normally, the
    // body's own Flow is kept, so an Exit in the body still leaves the routine after the cleanup.
    return g != Flow::Normal ? g : f;
}

Flow RaiseStmt::exec(Ctx &c) const
{
    if (!exception) {
        // A raise without an operand has meaning only while a handler runs, so elsewhere it
        // becomes an ordinary error that the script can catch.
        if (c.handling.empty()) {
            ScriptError e(QStringLiteral("Re-raising an exception only allowed in exception handler"));
            annotate(e, line, column);
            throw e;
        }
        // Throws a copy of the innermost handled error, because the original goes away when its
        // catch block is left.
        throw ScriptError(*c.handling.back());
    }
    const Value v = exception->eval(c);
    ScriptError e(v.s, className);
    annotate(e, line, column);
    throw e;
}

Flow IncDecStmt::exec(Ctx &c) const
{
    // The amount is 1 when none is given. It is evaluated before the variable is fetched, so a
    // function called there may change the variable first.
    const int64_t d = delta ? delta->evalInt(c) : 1;
    Value *v = target->ref(c);
    const uint64_t x = uint64_t(v->i);
    // Unsigned arithmetic avoids undefined overflow, and the sum is then wrapped to the variable's
    // type: a Byte of 250 increased by 10 becomes 4.
    v->i = truncateInt(target->type, int64_t(decrement ? x - uint64_t(d) : x + uint64_t(d)));
    v->kind = canonicalKind(target->type);
    return Flow::Normal;
}

} // namespace kest::script::detail
