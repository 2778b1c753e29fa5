/*
 * Compiles a Pascal-style script from its syntax tree into typed, executable nodes, checking names
 * and types on the way. For one script, compileScript makes one Compiler, whose run() parses,
 * gives slots to the host's script variables, then takes declarations and the main block in source
 * order, so names must be declared before use. Statements build on expressions, which go through
 * resolve() for names, coerce() for implicit conversions and fold() for constants. The scope
 * tables, current routine and loop and handler depths are shared state along that path. The first
 * error throws CompileFailure and ends the compile.
 */
#include "platform/script/ScriptCompiler.h"

#include <QSet>

#include <stdexcept>

namespace kest::script::detail {

// Drops a name from all three tables, so that it can be declared again as something else. The key
// must already be in lower case, as the tables are keyed that way.
void EnvironmentData::forget(const QString &lower)
{
    natives.remove(lower);
    constants.remove(lower);
    // remove() returns how many entries went, so the ordered list is searched just for names that
    // were variables. Erasing keeps the order of the rest, which matters because run() hands out
    // global slots in that order.
    if (variables.remove(lower)) {
        scriptVariables.erase(std::remove(scriptVariables.begin(), scriptVariables.end(), lower),
                              scriptVariables.end());
    }
}

// Builds the declaration of a host routine from a Pascal heading, read by the same parser as
// scripts. Errors come out as std::invalid_argument rather than CompileFailure, since the heading
// is supplied by the calling C++ code and has no position in a script.
std::shared_ptr<NativeDecl> makeNative(const QString &heading, NativeFunction function)
{
    NodePtr node;
    try {
        node = parseHeading(heading);
    } catch (const CompileFailure &f) {
        throw std::invalid_argument(QStringLiteral("Invalid heading \"%1\": %2")
                                        .arg(heading, f.message).toStdString());
    }
    auto decl = std::make_shared<NativeDecl>();
    decl->name = node->name;
    decl->lower = node->lower;
    decl->isFunction = node->flag;
    decl->function = std::move(function);
    // Unlike Compiler::typeOf, this lookup does not turn down Set or ConstArray, so a native may
    // declare a set parameter; routineCall has a branch for those.
    const auto typeOf = [&](const Node &ref) {
        TypeKind t;
        if (!typeFromName(ref.lower, t))
            throw std::invalid_argument(QStringLiteral("Unknown type '%1' in \"%2\"")
                                            .arg(ref.name, heading).toStdString());
        return t;
    };
    if (decl->isFunction)
        decl->result = typeOf(*node->type);
    // A group such as "A, B: Integer" becomes two parameters with the same type and passing mode.
    // The order of the heading is kept, because calls match arguments by position.
    for (const NodePtr &group : node->kids) {
        const TypeKind t = typeOf(*group->type);
        for (const NameAt &n : group->names)
            decl->params.push_back(Param{n.name, n.lower, t, group->mode});
    }
    return decl;
}

namespace {

// Maps an operator token to its BinaryOp. The default branch answers Ge for any token not listed,
// so callers must pass binary operator tokens only; binary() takes "in" out before it gets here.
BinaryOp binaryOpOf(Tok t)
{
    switch (t) {
    case Tok::Plus: return BinaryOp::Add;
    case Tok::Minus: return BinaryOp::Sub;
    case Tok::Star: return BinaryOp::Mul;
    case Tok::Slash: return BinaryOp::Divide;
    case Tok::KwDiv: return BinaryOp::IntDiv;
    case Tok::KwMod: return BinaryOp::Mod;
    case Tok::KwAnd: return BinaryOp::And;
    case Tok::KwOr: return BinaryOp::Or;
    case Tok::KwXor: return BinaryOp::Xor;
    case Tok::KwShl: return BinaryOp::Shl;
    case Tok::KwShr: return BinaryOp::Shr;
    case Tok::Eq: return BinaryOp::Eq;
    case Tok::Ne: return BinaryOp::Ne;
    case Tok::Lt: return BinaryOp::Lt;
    case Tok::Gt: return BinaryOp::Gt;
    case Tok::Le: return BinaryOp::Le;
    default: return BinaryOp::Ge;
    }
}

// Depends on the order of the BinaryOp enum: the comparisons have to stay together at its end,
// starting with Eq. An arithmetic operator added after Eq would be compiled as a comparison.
bool isComparison(BinaryOp op)
{
    return op >= BinaryOp::Eq;
}

// What a name stands for. The kind decides which fields count: slot for globals and locals, byRef
// for locals, host for host variables, and constant, routine or native for the kinds of those
// names. The routine pointer is not owned; the Routine belongs to the script data.
struct Symbol
{
    enum Kind { GlobalVar, LocalVar, HostVar, Constant, UserRoutine, Native } kind = Constant;
    TypeKind type = TypeKind::Void;
    int slot = -1;
    bool byRef = false;
    Value *host = nullptr;
    Value constant;
    Routine *routine = nullptr;
    std::shared_ptr<const NativeDecl> native;
};

// Holds the state of one compile. run() moves the result out and leaves the scope tables filled,
// so an instance serves for one script.
class Compiler
{
public:
    // Both environments are held by reference, so env has to live until the compile is finished.
    Compiler(const EnvironmentData &env) : m_env(env), m_std(standardLibrary()) {}

    std::unique_ptr<ScriptData> run(const QString &source)
    {
        NodePtr program = parseProgram(source);
        m_script = std::make_unique<ScriptData>();
        m_script->settings = m_env.settings;
        // Constants are folded with the script's own copy of the settings. The pointer stays good
        // when m_script is moved out, because the ScriptData object itself stays at its heap
        // address.
        m_foldContext.fs = &m_script->settings;
        // The host's own script variables come first, so their slots follow its declarations.
        for (const QString &lower : m_env.scriptVariables) {
            const HostVariable &v = m_env.variables.value(lower);
            // Entered as unused: variableAccess sets the flag once the script mentions the
            // variable, and the reset list below depends on it.
            addGlobal(v.name, lower, v.type, false);
        }
        // The last child of the program is the main block and the ones before it are declarations.
        // Writing k + 1 < count stops before the last one without subtracting from an unsigned
        // count.
        const size_t count = program->kids.size();
        for (size_t k = 0; k + 1 < count; ++k)
            declaration(*program->kids[k], nullptr);
        // This has to wait until all declarations are read, as the body of a forward routine may
        // come anywhere after its heading. The error points at the forward heading.
        for (const auto &r : m_script->routines) {
            if (!r->defined)
                failAt(r->line, r->column, QStringLiteral("Unsatisfied forward or external declaration: '%1'").arg(r->name));
        }
        m_script->main = block(*program->kids.back());
        // The used flags are final only after the routine bodies and the main block are compiled,
        // so the list is gathered last. A host script variable that the script does not mention
        // stays out of it and keeps its slot.
        for (size_t k = 0; k < m_script->globalInfo.size(); ++k) {
            if (m_script->globalInfo[k].used)
                m_script->resetList.push_back(int(k));
        }
        // m_script is a member, so without the explicit move the return would try to copy a
        // unique_ptr, which does not compile.
        return std::move(m_script);
    }

private:
    const EnvironmentData &m_env;
    const EnvironmentData &m_std;
    std::unique_ptr<ScriptData> m_script;
    // Keyed by lower-case name, which makes lookups ignore letter case. Holds the host's script
    // variables, the script's own globals and constants, and its routines.
    QHash<QString, Symbol> m_globals;
    // Parameters, Result, local variables and local constants of the routine being compiled;
    // emptied before and after each body.
    QHash<QString, Symbol> m_locals;
    Routine *m_routine = nullptr;  ///< the routine being compiled, null in the main block
    // Number of loops around the statement being compiled; break and continue are refused at 0.
    int m_loops = 0;
    // Number of except parts around the statement being compiled; a raise without an operand is
    // refused at 0.
    int m_handlers = 0;
    Ctx m_foldContext;
    std::vector<Value> m_globalInit;

    // ------------------------------------------------------------ errors

    [[noreturn]] static void failAt(int line, int column, const QString &message)
    {
        throw CompileFailure{line, column, message};
    }
    [[noreturn]] static void fail(const Node &n, const QString &message) { failAt(n.line, n.column, message); }
    /// Where an expression begins: binary operators and designators sit at their left side.
    static const Node &startOf(const Node &n)
    {
        // Walks down the first child until it meets a node of another kind. For "a + b * c" it
        // goes from the plus to a, so a type error is shown at the start of the expression and not
        // at the operator.
        const Node *p = &n;
        while ((p->kind == Syn::Binary || p->kind == Syn::Call || p->kind == Syn::Index || p->kind == Syn::Member)
               && !p->kids.empty())
            p = p->kids[0].get();
        return *p;
    }
    [[noreturn]] static void incompatible(const Node &n, TypeKind target, TypeKind source)
    {
        fail(startOf(n), QStringLiteral("Incompatible types: '%1' and '%2'").arg(typeName(target), typeName(source)));
    }
    // Points at the operator itself, unlike incompatible(), which points at the start of the
    // expression.
    [[noreturn]] static void notApplicable(const Node &n)
    {
        fail(n, QStringLiteral("Operator not applicable to this operand type"));
    }

    // ------------------------------------------------------------ declarations

    int addGlobal(const QString &name, const QString &lower, TypeKind type, bool used)
    {
        // globals and globalInfo run in parallel: a slot is an index into both, so they must grow
        // together. An empty lower gives a slot that no name leads to, which tryExcept uses for
        // handler variables.
        const int slot = int(m_script->globals.size());
        m_script->globals.emplace_back();
        initSlot(m_script->globals.back(), type);
        m_script->globalInfo.push_back(GlobalInfo{name, type, used});
        if (!lower.isEmpty()) {
            m_script->globalIndex.insert(lower, slot);
            Symbol s;
            s.kind = Symbol::GlobalVar;
            s.type = type;
            s.slot = slot;
            m_globals.insert(lower, s);
        }
        return slot;
    }

    int addLocal(TypeKind type)
    {
        // Local slots follow the parameters and Result that routine() has already put in
        // slotTypes. m_routine must be set, so this is not for the main block.
        m_routine->slotTypes.push_back(type);
        return int(m_routine->slotTypes.size()) - 1;
    }

    // Resolves a type written in a script. Sets and open arrays exist only as arguments or
    // operands, so a script cannot declare a variable, constant, parameter or result of those
    // types.
    TypeKind typeOf(const Node &ref)
    {
        TypeKind t;
        if (!typeFromName(ref.lower, t) || t == TypeKind::ConstArray || t == TypeKind::Set)
            fail(ref, QStringLiteral("Unknown type '%1'").arg(ref.name));
        return t;
    }

    // Looks in the given scope alone, so a local may hide a global of the same name. Parameters
    // and Result are already in the local scope when local declarations are read, so reusing one
    // of their names is a duplicate.
    void checkFree(const NameAt &n, const QHash<QString, Symbol> &scope)
    {
        if (scope.contains(n.lower))
            failAt(n.line, n.column, QStringLiteral("Duplicate identifier '%1'").arg(n.name));
    }

    // Declaration := VarDecl | ConstDecl | Routine
    void declaration(const Node &d, Routine *owner)
    {
        // With an owner the names go into the routine's scope, without one into the global scope.
        QHash<QString, Symbol> &scope = owner ? m_locals : m_globals;
        switch (d.kind) {
        case Syn::VarDecl: {
            const TypeKind t = typeOf(*d.type);
            Value init;
            bool hasInit = false;
            // An initial value is accepted for one global at a time: "var A: Integer = 5" passes,
            // while "var A, B: Integer = 5" and any initialized local fail.
            if (d.init) {
                if (owner)
                    fail(*d.init, QStringLiteral("Cannot initialize local variables"));
                if (d.names.size() > 1)
                    fail(*d.init, QStringLiteral("Only one variable can be initialized"));
                ExprPtr e = constantExpr(*d.init, t);
                // The cast needs no check, because constantExpr either returns a Literal or fails.
                init = static_cast<Literal &>(*e).value;
                hasInit = true;
            }
            for (const NameAt &n : d.names) {
                checkFree(n, scope);
                if (owner) {
                    Symbol s;
                    s.kind = Symbol::LocalVar;
                    s.type = t;
                    s.slot = addLocal(t);
                    m_locals.insert(n.lower, s);
                } else {
                    // A script's own variables always reset, so the host reads fresh values.
                    const int slot = addGlobal(n.name, n.lower, t, true);
                    if (hasInit) {
                        // The value goes into the slot right away and also into m_initialValues
                        // with its slot number, the list compileScript hands over with the script.
                        m_script->globals[size_t(slot)] = init;
                        m_script->globalInfo[size_t(slot)].used = true;
                        m_initialValues.emplace_back(slot, init);
                    }
                }
            }
            return;
        }
        case Syn::ConstDecl: {
            checkFree(NameAt{d.name, d.lower, d.line, d.column}, scope);
            // Void stands for "no type given": "const N = 5" then keeps the type of its
            // expression, while "const N: Double = 5" goes through coerce and becomes a Double
            // literal.
            TypeKind t = TypeKind::Void;
            if (d.type)
                t = typeOf(*d.type);
            ExprPtr e = constantExpr(*d.init, t);
            Symbol s;
            s.kind = Symbol::Constant;
            // The type is read from the folded literal and not from the declaration. coerce leaves
            // one integer type as it is for another, so "const N: Int64 = 5" stays an Integer, and
            // type and stored value agree.
            s.type = e->type;
            s.constant = static_cast<Literal &>(*e).value;
            scope.insert(d.lower, s);
            return;
        }
        case Syn::Routine:
            routine(d);
            return;
        default:
            fail(d, QStringLiteral("Declaration expected"));
        }
    }

    // Slot and value pairs in declaration order, one for each initialized global.
    std::vector<std::pair<int, Value>> m_initialValues;

public:
    // Complete once run() has returned. The reference points into the Compiler, so it must be
    // copied before that object goes away.
    const std::vector<std::pair<int, Value>> &initialValues() const { return m_initialValues; }

private:
    /// A constant of type t (or of its own type when t is Void), folded to a literal.
    ExprPtr constantExpr(const Node &n, TypeKind t)
    {
        // The order matters: the expression is first converted to the wanted type and then folded,
        // so the literal holds the converted value. The last fold also tries what coerce leaves
        // unfolded, such as a conversion from Variant.
        ExprPtr e = expr(n);
        if (t != TypeKind::Void)
            e = coerce(std::move(e), t, n);
        e = fold(std::move(e), n);
        if (!dynamic_cast<Literal *>(e.get()))
            fail(n, QStringLiteral("Constant expression expected"));
        return e;
    }

    // Compiles a routine heading and, unless it is a forward declaration, its body. A name seen
    // for the first time gets a new Routine; a known one must be a forward routine still waiting
    // for its body, and the heading is then checked against the first one.
    void routine(const Node &d)
    {
        std::vector<Param> params;
        bool anyGroup = false;
        for (const NodePtr &group : d.kids) {
            if (group->kind != Syn::ParamGroup)
                continue;
            anyGroup = true;
            const TypeKind t = typeOf(*group->type);
            for (const NameAt &n : group->names) {
                // A plain search through the parameters so far, across groups, so "(A: Integer; A:
                // String)" fails at the second A.
                for (const Param &p : params) {
                    if (p.lower == n.lower)
                        failAt(n.line, n.column, QStringLiteral("Duplicate identifier '%1'").arg(n.name));
                }
                params.push_back(Param{n.name, n.lower, t, group->mode});
            }
        }
        // A procedure has the result type Void. So does a function heading without a type, which
        // is accepted only when it repeats a forward declaration; a new function is refused
        // further down.
        const TypeKind result = d.flag ? (d.type ? typeOf(*d.type) : TypeKind::Void) : TypeKind::Void;

        Routine *r = nullptr;
        const auto existing = m_globals.constFind(d.lower);
        if (existing != m_globals.constEnd()) {
            // The body of a routine declared forward; its heading may leave out the parameters.
            if (existing->kind != Symbol::UserRoutine || existing->routine->defined || d.forward)
                fail(d, QStringLiteral("Duplicate identifier '%1'").arg(d.name));
            r = existing->routine;
            // Leaving out the heading is all or nothing: if either the parameters or the result
            // type are given, the whole heading is compared.
            const bool omitted = !anyGroup && !d.type;
            if (!omitted) {
                // Count, result, function or procedure, and each parameter's type and mode must
                // match. Parameter names are not compared, and the body's scope is filled from the
                // names of the first heading.
                bool same = params.size() == r->params.size() && result == r->result && d.flag == r->isFunction;
                for (size_t k = 0; same && k < params.size(); ++k)
                    same = params[k].type == r->params[k].type && params[k].mode == r->params[k].mode;
                if (!same)
                    fail(d, QStringLiteral("Declaration of '%1' differs from previous declaration").arg(d.name));
            }
            params = r->params;
        } else {
            if (d.flag && !d.type)
                fail(d, QStringLiteral("':' expected"));
            auto owned = std::make_unique<Routine>();
            r = owned.get();
            r->name = d.name;
            r->lower = d.lower;
            r->isFunction = d.flag;
            r->result = result;
            r->params = params;
            r->line = d.line;
            r->column = d.column;
            // Fixes the slot layout: parameters first, then Result, then locals as they are
            // declared. For "function F(A, B: Integer)" A is slot 0, B slot 1, Result slot 2 and
            // the first local slot 3.
            for (const Param &p : params)
                r->slotTypes.push_back(p.type);
            if (r->isFunction) {
                r->slotTypes.push_back(r->result);
                r->resultSlot = int(r->slotTypes.size()) - 1;
            }
            m_script->routineIndex.insert(d.lower, r);
            // The routine is registered before its body is compiled, which is what lets it call
            // itself. The vector holds owning pointers, so r and the symbols that refer to the
            // Routine stay valid as the vector grows.
            m_script->routines.push_back(std::move(owned));
            Symbol s;
            s.kind = Symbol::UserRoutine;
            s.type = r->result;
            s.routine = r;
            m_globals.insert(d.lower, s);
        }
        // A forward routine keeps defined at false; run() reports it if no body turns up.
        if (d.forward)
            return;

        // The body: parameters, Result and locals in a fresh scope.
        m_locals.clear();
        // Setting m_routine switches the name lookup, slot allocation and assignment to the
        // function's own name over to this routine. It has to come before the local declarations
        // and the body.
        m_routine = r;
        // The slot is the parameter's position, the same order in which slotTypes was filled when
        // the routine was created.
        for (size_t k = 0; k < r->params.size(); ++k) {
            Symbol s;
            s.kind = Symbol::LocalVar;
            s.type = r->params[k].type;
            s.slot = int(k);
            s.byRef = r->params[k].byRef();
            m_locals.insert(r->params[k].lower, s);
        }
        // Result is an ordinary local in its own slot, so the body can read and write it like a
        // variable. Procedures do not get one.
        if (r->isFunction) {
            Symbol s;
            s.kind = Symbol::LocalVar;
            s.type = r->result;
            s.slot = r->resultSlot;
            m_locals.insert(QStringLiteral("result"), s);
        }
        // Local sections sit among the kids after the parameter groups.
        for (const NodePtr &child : d.kids) {
            // Parameter groups are passed over, as they were handled above. Source order is kept,
            // so a local constant can be used by the ones after it.
            if (child->kind == Syn::VarDecl || child->kind == Syn::ConstDecl)
                declaration(*child, r);
        }
        // The body comes after all local declarations, when the scope is complete.
        r->body = block(*d.body);
        r->defined = true;
        // Back to global scope; the main block and later global declarations must not see this
        // routine's names.
        m_routine = nullptr;
        m_locals.clear();
    }

    // ------------------------------------------------------------ names

    enum class Found { None, Symbol, Intrinsic, Type };

    // The answer of resolve(): symbol counts only with Found::Symbol and type only with
    // Found::Type. The symbol is a copy, so it stays good when the scope tables change afterwards.
    struct Resolution
    {
        Found found = Found::None;
        Symbol symbol;
        TypeKind type = TypeKind::Void;
    };

    // Names the compiler handles itself instead of calling a native. Those that are statements are
    // listed too, so that using one as a value gets a fitting message.
    static bool isIntrinsicName(const QString &lower)
    {
        static const QSet<QString> names = {
            QStringLiteral("inc"), QStringLiteral("dec"), QStringLiteral("ord"), QStringLiteral("succ"),
            QStringLiteral("pred"), QStringLiteral("abs"), QStringLiteral("format"), QStringLiteral("length"),
            QStringLiteral("exit"), QStringLiteral("break"), QStringLiteral("continue"),
        };
        return names.contains(lower);
    }

    // Finds a name, innermost scope first: locals, then globals and script routines, then the
    // host's environment, the intrinsics, the standard library and last the type names. The first
    // match wins, so each level can hide the ones after it.
    Resolution resolve(const QString &lower)
    {
        Resolution r;
        auto take = [&](const Symbol &s) {
            r.found = Found::Symbol;
            r.symbol = s;
        };
        if (m_routine) {
            const auto it = m_locals.constFind(lower);
            if (it != m_locals.constEnd()) {
                take(*it);
                return r;
            }
        }
        const auto g = m_globals.constFind(lower);
        if (g != m_globals.constEnd()) {
            take(*g);
            return r;
        }
        for (const EnvironmentData *env : {&m_env, &m_std}) {
            // The intrinsics are tested between the two environments. A host routine named
            // "length" therefore replaces the built-in one, while a standard library entry of that
            // name would not be reached.
            if (env == &m_std && isIntrinsicName(lower)) {
                r.found = Found::Intrinsic;
                return r;
            }
            const auto v = env->variables.constFind(lower);
            // An entry without storage has no address to read or write, so it does not count as a
            // host variable and the search goes on.
            if (v != env->variables.constEnd() && v->storage) {
                Symbol s;
                s.kind = Symbol::HostVar;
                s.type = v->type;
                s.host = v->storage;
                take(s);
                return r;
            }
            const auto n = env->natives.constFind(lower);
            if (n != env->natives.constEnd()) {
                Symbol s;
                s.kind = Symbol::Native;
                s.type = (*n)->result;
                s.native = *n;
                take(s);
                return r;
            }
            const auto c = env->constants.constFind(lower);
            if (c != env->constants.constEnd()) {
                Symbol s;
                s.kind = Symbol::Constant;
                s.type = c->type;
                s.constant = c->value;
                take(s);
                return r;
            }
        }
        TypeKind t;
        // Type names come last, so a variable or routine may bear the name of a type and hide it.
        if (typeFromName(lower, t) && t != TypeKind::ConstArray) {
            r.found = Found::Type;
            r.type = t;
        }
        return r;
    }

    ExprPtr variableAccess(const Symbol &s, const Node &at)
    {
        switch (s.kind) {
        case Symbol::GlobalVar:
            // The one place that marks a global as used. Any access counts, reading or writing,
            // and run() builds the reset list from these marks.
            m_script->globalInfo[size_t(s.slot)].used = true;
            return std::make_unique<VarAccess>(s.type, VarAccess::Global, s.slot, nullptr, at.line, at.column);
        case Symbol::LocalVar:
            return std::make_unique<VarAccess>(s.type, s.byRef ? VarAccess::LocalRef : VarAccess::Local,
                                               s.slot, nullptr, at.line, at.column);
        case Symbol::HostVar:
            // The node gets the host's own pointer, so scripts read and write the host's value
            // directly and that storage must outlive the compiled script.
            return std::make_unique<VarAccess>(s.type, VarAccess::Host, 0, s.host, at.line, at.column);
        default:
            // A constant or a routine is no variable. Callers take the null as a sign to report
            // the error in their own terms.
            return nullptr;
        }
    }

    // ------------------------------------------------------------ conversions

    ExprPtr fold(ExprPtr e, const Node &at)
    {
        // A literal is already folded, and an expression with a part known only at run time must
        // stay as it is.
        if (dynamic_cast<Literal *>(e.get()) || !e->isConstant())
            return e;
        const TypeKind t = e->type;
        // A Variant is folded only when it is a plain conversion of a constant to Variant. Other
        // Variant results, as well as exceptions and expressions without a value, are left for run
        // time.
        const auto *conversion = dynamic_cast<const Convert *>(e.get());
        const bool variantConstant = conversion && conversion->kind == Convert::ToVariant;
        if ((t == TypeKind::Variant && !variantConstant) || t == TypeKind::Exception || t == TypeKind::Void)
            return e;
        try {
            // Evaluates the node as the running script would and puts a literal in its place, so
            // "2 + 3" becomes the literal 5. An evaluation that throws becomes a compile error at
            // the given node.
            Value v = e->eval(m_foldContext);
            return std::make_unique<Literal>(t, std::move(v), e->line, e->column);
        } catch (const ScriptError &error) {
            fail(at, error.message());
        }
    }

    // Folds straight after wrapping, so converting a constant yields a constant again. Nested
    // conversions fold from the inside out.
    ExprPtr convert(Convert::Kind kind, TypeKind target, ExprPtr e, const Node &at)
    {
        return fold(std::make_unique<Convert>(kind, target, std::move(e)), at);
    }

    /// The implicit conversions of an assignment or a value parameter.
    ExprPtr coerce(ExprPtr e, TypeKind target, const Node &at)
    {
        const TypeKind source = e->type;
        // Equal types pass before any check. The tests after this rely on the two types being
        // different.
        if (source == target)
            return e;
        if (source == TypeKind::Void)
            fail(at, QStringLiteral("Expression has no value"));
        if (target == TypeKind::Variant) {
            if (source == TypeKind::Set || source == TypeKind::ConstArray)
                incompatible(at, target, source);
            return convert(Convert::ToVariant, TypeKind::Variant, std::move(e), at);
        }
        // What a Variant holds is known at run time, so this conversion is built without folding
        // and can still fail when the script runs.
        if (source == TypeKind::Variant) {
            if (target == TypeKind::Set || target == TypeKind::Exception || target == TypeKind::Void)
                incompatible(at, target, source);
            return std::make_unique<Convert>(Convert::FromVariant, target, std::move(e));
        }
        // No node is added between integer types, so the result keeps its source type. Callers
        // must not take it that e->type equals target afterwards.
        if (isIntegerType(target) && isIntegerType(source))
            return e;
        // Numbers widen one way: integers and Currency convert to a real type, and one real type
        // passes for another unchanged. The opposite way has no branch, so assigning 1.5 to an
        // Integer ends in the failure at the bottom.
        if (isRealType(target)) {
            if (isIntegerType(source))
                return convert(Convert::IntToFloat, target, std::move(e), at);
            if (isRealType(source))
                return e;
            if (source == TypeKind::Currency)
                return convert(Convert::CurrToFloat, target, std::move(e), at);
        }
        if (target == TypeKind::Currency && (isIntegerType(source) || isRealType(source)))
            return convert(Convert::ToCurrency, target, std::move(e), at);
        // A Char becomes a String, but not the other way round. A literal of one character is
        // already a Char, so 'a' fits both, while 'ab' does not fit a Char.
        if (target == TypeKind::String && source == TypeKind::Char)
            return convert(Convert::CharToStr, target, std::move(e), at);
        incompatible(at, target, source);
    }

    ExprPtr toBoolean(ExprPtr e, const Node &at)
    {
        // Conditions are Boolean or Variant, with no meaning given to numbers: "while 1 do" is
        // refused.
        if (e->type == TypeKind::Boolean)
            return e;
        if (e->type == TypeKind::Variant)
            return std::make_unique<Convert>(Convert::FromVariant, TypeKind::Boolean, std::move(e));
        fail(at, QStringLiteral("Incompatible types: 'Boolean' and '%1'").arg(typeName(e->type)));
    }

    /// An ordinal read through evalInt (Booleans as 0 and 1).
    ExprPtr asOrdinal(ExprPtr e, const Node &at)
    {
        // A Boolean becomes an Integer, while a Char stays a Char so that callers can tell
        // characters from numbers. Variants, reals and strings are refused.
        if (e->type == TypeKind::Boolean)
            return convert(Convert::BoolToInt, TypeKind::Integer, std::move(e), at);
        if (!isIntegerType(e->type) && e->type != TypeKind::Char)
            fail(at, QStringLiteral("Ordinal type required"));
        return e;
    }

    ExprPtr toVariant(ExprPtr e, const Node &at) { return coerce(std::move(e), TypeKind::Variant, at); }

    // ------------------------------------------------------------ expressions

    ExprPtr value(const Node &n)
    {
        // For places that need a usable value. callStatement uses expr() directly instead, because
        // a procedure call has no value; sets go through inSet and setArgument, which read the set
        // node themselves.
        ExprPtr e = expr(n);
        if (e->type == TypeKind::Void)
            fail(n, QStringLiteral("Expression has no value"));
        if (e->type == TypeKind::Set)
            fail(n, QStringLiteral("Set constructors are only allowed after 'in' and as set arguments"));
        return e;
    }

    ExprPtr expr(const Node &n)
    {
        switch (n.kind) {
        case Syn::IntLit: {
            // The size of the number picks its type: 2147483647 is an Integer and 2147483648 an
            // Int64. That choice spreads, as operators widen to Int64 when an operand is wide.
            const bool fits = n.integer >= INT32_MIN && n.integer <= INT32_MAX;
            return std::make_unique<Literal>(fits ? TypeKind::Integer : TypeKind::Int64,
                                             fits ? Value::fromInt(int32_t(n.integer)) : Value::fromInt64(n.integer),
                                             n.line, n.column);
        }
        case Syn::RealLit:
            return std::make_unique<Literal>(TypeKind::Double, Value::fromDouble(n.real), n.line, n.column);
        case Syn::StrLit: {
            // A literal of exactly one UTF-16 unit is a Char holding its code, so 'A' is stored as
            // 65. Empty and longer literals are Strings; coerce turns the Char into a String where
            // one is wanted.
            if (n.name.size() == 1) {
                Value v;
                v.kind = ValueKind::Integer;
                v.i = n.name.at(0).unicode();
                return std::make_unique<Literal>(TypeKind::Char, v, n.line, n.column);
            }
            return std::make_unique<Literal>(TypeKind::String, Value::fromString(n.name), n.line, n.column);
        }
        case Syn::Ident: return identifier(n);
        case Syn::Call: return call(n);
        case Syn::Index: return index(n);
        case Syn::Member: return member(n, nullptr);
        case Syn::Unary: return unary(n);
        case Syn::Binary: return binary(n);
        case Syn::SetCons:
            fail(n, QStringLiteral("Set constructors are only allowed after 'in' and as set arguments"));
        default:
            fail(n, QStringLiteral("Expression expected"));
        }
    }

    ExprPtr identifier(const Node &n)
    {
        // A name standing alone, without parentheses. A routine name is then a call with no
        // arguments, so "Foo" and "Foo()" mean the same. That also holds for a function's own name
        // inside its body: reading it calls the function again, while assigning to it sets the
        // result.
        const Resolution r = resolve(n.lower);
        switch (r.found) {
        case Found::None:
            fail(n, QStringLiteral("Unknown identifier '%1'").arg(n.name));
        case Found::Type:
            fail(n, QStringLiteral("Expression expected but type '%1' found").arg(n.name));
        case Found::Intrinsic:
            return intrinsic(n, n.lower, {});
        case Found::Symbol: break;
        }
        const Symbol &s = r.symbol;
        switch (s.kind) {
        case Symbol::Constant:
            // Each use gets a literal of its own, placed where the name stands, so the constant
            // can be folded further and errors point to the use.
            return std::make_unique<Literal>(s.type, s.constant, n.line, n.column);
        case Symbol::UserRoutine:
        case Symbol::Native:
            return routineCall(s, n, {});
        default:
            return variableAccess(s, n);
        }
    }

    ExprPtr call(const Node &n)
    {
        // The first child is what is called and the rest are arguments. What is called may be a
        // method, an intrinsic, a type (a cast) or a routine; a variable followed by parentheses
        // is refused.
        const Node &callee = *n.kids[0];
        std::vector<const Node *> args;
        for (size_t k = 1; k < n.kids.size(); ++k)
            args.push_back(n.kids[k].get());
        // The pointer tells member() that there were parentheses, even empty ones; without a call
        // it gets null.
        if (callee.kind == Syn::Member)
            return member(callee, &args);
        if (callee.kind != Syn::Ident)
            fail(callee, QStringLiteral("Routine expected"));
        const Resolution r = resolve(callee.lower);
        switch (r.found) {
        case Found::None:
            fail(callee, QStringLiteral("Unknown identifier '%1'").arg(callee.name));
        case Found::Intrinsic:
            return intrinsic(callee, callee.lower, args);
        case Found::Type:
            return typeCast(callee, r.type, args);
        case Found::Symbol:
            break;
        }
        if (r.symbol.kind != Symbol::UserRoutine && r.symbol.kind != Symbol::Native)
            fail(callee, QStringLiteral("'%1' is not a routine").arg(callee.name));
        return routineCall(r.symbol, callee, args);
    }

    // Calls must match the parameter count exactly, as parameters have no default values.
    void checkArgCount(const Node &at, size_t given, size_t wanted)
    {
        if (given < wanted)
            fail(at, QStringLiteral("Not enough actual parameters"));
        if (given > wanted)
            fail(at, QStringLiteral("Too many actual parameters"));
    }

    /// A variable that can be passed by reference, or a failure.
    ExprPtr variableArg(const Node &arg)
    {
        // Only a plain name can be passed by reference; an element such as s[1] or an expression
        // has no variable node to write to. inc and dec use this for their target too.
        if (arg.kind == Syn::Ident) {
            const Resolution r = resolve(arg.lower);
            if (r.found == Found::Symbol) {
                if (ExprPtr v = variableAccess(r.symbol, arg))
                    return v;
            }
            if (r.found == Found::None)
                fail(arg, QStringLiteral("Unknown identifier '%1'").arg(arg.name));
        }
        fail(arg, QStringLiteral("Variable required"));
    }

    ExprPtr setArgument(const Node &arg)
    {
        // A set of small ordinals, as the flags of StringReplace: a bit per element.
        if (arg.kind != Syn::SetCons)
            fail(arg, QStringLiteral("Set constructor expected"));
        // Element n sets bit n, so [0, 2] gives 1 + 4 = 5 and [] gives 0. The elements must be
        // constant, since the whole set becomes one literal.
        uint64_t bits = 0;
        for (const NodePtr &element : arg.kids) {
            if (element->kind == Syn::Range)
                fail(*element, QStringLiteral("Ranges are not allowed here"));
            ExprPtr e = fold(asOrdinal(value(*element), *element), *element);
            auto *lit = dynamic_cast<Literal *>(e.get());
            if (!lit)
                fail(*element, QStringLiteral("Constant expression expected"));
            // The 64 bits hold ordinals 0 to 63. The check must come before the shift, because
            // shifting by a negative count or by 64 and more is undefined.
            if (lit->value.i < 0 || lit->value.i > 63)
                fail(*element, QStringLiteral("Set element out of range"));
            bits |= uint64_t(1) << lit->value.i;
        }
        return std::make_unique<Literal>(TypeKind::Set, Value::fromInt64(int64_t(bits)), arg.line, arg.column);
    }

    ExprPtr routineCall(const Symbol &s, const Node &at, const std::vector<const Node *> &args)
    {
        if (s.kind == Symbol::UserRoutine) {
            // The call node refers to the Routine and not to its body, so a call can be compiled
            // before the body exists, as recursion and forward declarations need.
            const Routine &r = *s.routine;
            checkArgCount(at, args.size(), r.params.size());
            auto node = std::make_unique<UserCall>(&r, at.line, at.column);
            for (size_t k = 0; k < args.size(); ++k) {
                const Param &p = r.params[k];
                if (p.byRef()) {
                    ExprPtr v = variableArg(*args[k]);
                    // The routine works on the caller's variable itself, so no conversion can come
                    // between and the types must be the same. A value parameter goes through
                    // coerce instead.
                    if (v->type != p.type)
                        fail(*args[k], QStringLiteral("Types of actual and formal var parameters must be identical"));
                    node->args.push_back(std::move(v));
                } else {
                    node->args.push_back(coerce(value(*args[k]), p.type, *args[k]));
                }
            }
            return node;
        }
        const NativeDecl &d = *s.native;
        checkArgCount(at, args.size(), d.params.size());
        auto node = std::make_unique<NativeCallExpr>(s.native, at.line, at.column);
        // Void marks the parameters passed by value. For the others the type of the actual
        // variable is noted, since it may differ from the declared one and the native's result is
        // converted back to it.
        node->varTypes.resize(args.size(), TypeKind::Void);
        for (size_t k = 0; k < args.size(); ++k) {
            const Param &p = d.params[k];
            if (p.byRef()) {
                ExprPtr v = variableArg(*args[k]);
                if (!nativeVarCompatible(p.type, v->type))
                    fail(*args[k], QStringLiteral("Types of actual and formal var parameters must be identical"));
                node->varTypes[k] = v->type;
                node->args.push_back(std::move(v));
            } else if (p.type == TypeKind::Set) {
                // A set must be taken before the general branch, because value() refuses set
                // constructors.
                node->args.push_back(setArgument(*args[k]));
            } else {
                node->args.push_back(coerce(value(*args[k]), p.type, *args[k]));
            }
        }
        return node;
    }

    static bool nativeVarCompatible(TypeKind formal, TypeKind actual)
    {
        // A native writes through the Value setters and the result is converted back to the
        // variable's type, so kinds of one family may meet (a Word parameter, an Integer variable).
        if (formal == actual || formal == TypeKind::Variant)
            return true;
        if (isIntegerType(formal) && isIntegerType(actual))
            return true;
        return isRealType(formal) && isRealType(actual);
    }

    ExprPtr typeCast(const Node &at, TypeKind target, const std::vector<const Node *> &args)
    {
        if (args.size() != 1)
            fail(at, QStringLiteral("Invalid typecast"));
        ExprPtr e = value(*args[0]);
        const TypeKind source = e->type;
        // A cast to the same type adds nothing. Casts with a Variant on either side follow the
        // rules of an assignment, and the rest are matched case by case below.
        if (source == target)
            return e;
        if (target == TypeKind::Variant || source == TypeKind::Variant)
            return coerce(std::move(e), target, *args[0]);
        const bool ordinalTarget = isIntegerType(target) || target == TypeKind::Char;
        if (ordinalTarget && (isIntegerType(source) || source == TypeKind::Char))
            return convert(Convert::IntCast, target, std::move(e), at);
        // Done in two steps, as IntCast works on integers: Byte(True) first becomes the Integer 1
        // and is then cast to Byte.
        if (ordinalTarget && source == TypeKind::Boolean)
            return convert(Convert::IntCast, target,
                           convert(Convert::BoolToInt, TypeKind::Integer, std::move(e), at), at);
        if (target == TypeKind::Boolean && isIntegerType(source))
            return convert(Convert::IntToBool, target, std::move(e), at);
        // Two different real types share this one conversion, whichever of them is the target.
        if (isRealType(target) && isRealType(source))
            return convert(Convert::FloatToDate, target, std::move(e), at);
        if (isRealType(target) && isIntegerType(source))
            return convert(Convert::IntToFloat, target, std::move(e), at);
        if (target == TypeKind::String && source == TypeKind::Char)
            return convert(Convert::CharToStr, target, std::move(e), at);
        // Pairs without a branch end here, among them a real to an integer: Integer(1.5) is an
        // error.
        fail(at, QStringLiteral("Invalid typecast"));
    }

    // Builds the built-in functions that yield a value. Names that are statements reach this point
    // only when used inside an expression, and are refused by name.
    ExprPtr intrinsic(const Node &at, const QString &lower, const std::vector<const Node *> &args)
    {
        if (lower == QLatin1String("ord") || lower == QLatin1String("succ") || lower == QLatin1String("pred")) {
            checkArgCount(at, args.size(), 1);
            ExprPtr a = value(*args[0]);
            if (!isOrdinalType(a->type))
                fail(*args[0], QStringLiteral("Ordinal type required"));
            Intrinsic::Kind kind = lower == QLatin1String("ord") ? Intrinsic::Ord
                                   : lower == QLatin1String("succ") ? Intrinsic::Succ : Intrinsic::Pred;
            // Booleans are accepted by ord alone; succ and pred would have to give a value beyond
            // True or before False.
            if (kind != Intrinsic::Ord && a->type == TypeKind::Boolean)
                fail(*args[0], QStringLiteral("Ordinal type required"));
            // ord gives an Integer, or an Int64 for a wide operand. succ and pred keep the
            // operand's type, so succ of a Char is a Char.
            const TypeKind t = kind == Intrinsic::Ord ? (isWideInteger(a->type) ? TypeKind::Int64 : TypeKind::Integer)
                                                      : a->type;
            auto node = std::make_unique<Intrinsic>(kind, t, at.line, at.column);
            node->args.push_back(std::move(a));
            return fold(std::move(node), at);
        }
        if (lower == QLatin1String("abs")) {
            checkArgCount(at, args.size(), 1);
            ExprPtr a = value(*args[0]);
            Intrinsic::Kind kind;
            TypeKind t;
            // Integers narrower than 64 bits give an Integer and wide ones an Int64; real types
            // give a Double. Variant and Currency keep their type and share one kind.
            if (isIntegerType(a->type)) {
                kind = Intrinsic::AbsInt;
                t = isWideInteger(a->type) ? TypeKind::Int64 : TypeKind::Integer;
            } else if (isRealType(a->type)) {
                kind = Intrinsic::AbsFloat;
                t = TypeKind::Double;
            } else if (a->type == TypeKind::Variant || a->type == TypeKind::Currency) {
                kind = Intrinsic::AbsVariant;
                t = a->type;
            } else {
                fail(*args[0], QStringLiteral("Incompatible types: 'Double' and '%1'").arg(typeName(a->type)));
            }
            auto node = std::make_unique<Intrinsic>(kind, t, at.line, at.column);
            node->args.push_back(std::move(a));
            return fold(std::move(node), at);
        }
        if (lower == QLatin1String("length")) {
            checkArgCount(at, args.size(), 1);
            ExprPtr a = value(*args[0]);
            // Text is measured, so a Variant is converted to a String first. A Char is accepted as
            // it is.
            if (a->type == TypeKind::Variant)
                a = coerce(std::move(a), TypeKind::String, *args[0]);
            if (!isTextType(a->type))
                fail(*args[0], QStringLiteral("Incompatible types: 'String' and '%1'").arg(typeName(a->type)));
            auto node = std::make_unique<Intrinsic>(Intrinsic::LengthOf, TypeKind::Integer, at.line, at.column);
            node->args.push_back(std::move(a));
            return fold(std::move(node), at);
        }
        if (lower == QLatin1String("format")) {
            checkArgCount(at, args.size(), 2);
            auto node = std::make_unique<Intrinsic>(Intrinsic::Format, TypeKind::String, at.line, at.column);
            node->args.push_back(coerce(value(*args[0]), TypeKind::String, *args[0]));
            // The pattern is the first argument and the array elements follow it in the same list.
            // The call is returned unfolded, even with constant arguments.
            appendOpenArray(*node, *args[1]);
            return node;
        }
        if (lower == QLatin1String("inc") || lower == QLatin1String("dec") || lower == QLatin1String("exit")
            || lower == QLatin1String("break") || lower == QLatin1String("continue"))
            fail(at, QStringLiteral("'%1' is a statement, not a value").arg(at.name));
        fail(at, QStringLiteral("Unknown identifier '%1'").arg(at.name));
    }

    void appendOpenArray(Intrinsic &node, const Node &array)
    {
        // Flattens the array into the node: with [1, 'a'] two Variants are appended after the
        // pattern, and with [] none. The array must be written out at the call.
        if (array.kind != Syn::SetCons)
            fail(array, QStringLiteral("'[' expected"));
        for (const NodePtr &element : array.kids) {
            if (element->kind == Syn::Range)
                fail(*element, QStringLiteral("Ranges are not allowed here"));
            ExprPtr e = value(*element);
            // Checked here because coerce does not turn an Exception down when the target is
            // Variant.
            if (e->type == TypeKind::Exception)
                fail(*element, QStringLiteral("Incompatible types: 'Variant' and 'Exception'"));
            node.args.push_back(toVariant(std::move(e), *element));
        }
    }

    ExprPtr index(const Node &n)
    {
        // Reads one element of a String or Variant. Writing s[i] takes another path, in
        // assignment().
        ExprPtr base = value(*n.kids[0]);
        if (base->type != TypeKind::String && base->type != TypeKind::Variant)
            fail(n, QStringLiteral("Array type required"));
        if (n.kids.size() != 2)
            fail(n, QStringLiteral("Too many indexes"));
        ExprPtr i = value(*n.kids[1]);
        // The index may be any integer type, or a Variant, which is converted. A Char or Boolean
        // index is refused.
        if (!isIntegerType(i->type)) {
            if (i->type == TypeKind::Variant)
                i = coerce(std::move(i), TypeKind::Integer, *n.kids[1]);
            else
                incompatible(*n.kids[1], TypeKind::Integer, i->type);
        }
        return std::make_unique<StrIndex>(std::move(base), std::move(i), n.line, n.column);
    }

    /// E.Message, Exception.Create(...), Exception.CreateFmt(...).
    ExprPtr member(const Node &n, const std::vector<const Node *> *args)
    {
        const Node &base = *n.kids[0];
        if (base.kind == Syn::Ident) {
            const Resolution r = resolve(base.lower);
            // The base is a class if it names the Exception type, or is found nowhere else and is
            // a known exception class. A variable of the same name therefore wins and is read as
            // an object.
            const bool isClass = (r.found == Found::Type && r.type == TypeKind::Exception)
                                 || (r.found == Found::None && isKnownExceptionClass(base.lower));
            if (isClass) {
                auto node = std::make_unique<Intrinsic>(Intrinsic::ExceptionCreate, TypeKind::Exception, n.line, n.column);
                if (n.lower == QLatin1String("create")) {
                    if (!args || args->size() != 1)
                        fail(n, args && args->size() > 1 ? QStringLiteral("Too many actual parameters")
                                                         : QStringLiteral("Not enough actual parameters"));
                    node->args.push_back(coerce(value(*(*args)[0]), TypeKind::String, *(*args)[0]));
                } else if (n.lower == QLatin1String("createfmt")) {
                    if (!args || args->size() != 2)
                        fail(n, QStringLiteral("Invalid number of parameters"));
                    // CreateFmt is Create with its message built by a nested Format node, so both
                    // end up as one ExceptionCreate with a single message argument.
                    auto format = std::make_unique<Intrinsic>(Intrinsic::Format, TypeKind::String, n.line, n.column);
                    format->args.push_back(coerce(value(*(*args)[0]), TypeKind::String, *(*args)[0]));
                    appendOpenArray(*format, *(*args)[1]);
                    node->args.push_back(std::move(format));
                } else {
                    fail(n, QStringLiteral("Unknown identifier '%1'").arg(n.name));
                }
                // Written after the arguments are compiled, since an argument may create an
                // exception itself; the outermost class must be the one left for raise() to pick
                // up.
                m_lastExceptionClass = base.name;
                return node;
            }
        }
        ExprPtr object = value(base);
        if (object->type != TypeKind::Exception)
            fail(n, QStringLiteral("Record, object or class type required"));
        // The message is the only member of an exception object, and it is read without
        // parentheses, which is why a non-null args fails.
        if (n.lower != QLatin1String("message") || args)
            fail(n, QStringLiteral("Unknown identifier '%1'").arg(n.name));
        auto node = std::make_unique<Intrinsic>(Intrinsic::ExceptionMessage, TypeKind::String, n.line, n.column);
        node->args.push_back(std::move(object));
        return node;
    }

    // Passes the class name, as spelled in the script, from member() to raise(), because the
    // expression node itself is not given it.
    QString m_lastExceptionClass;

    ExprPtr unary(const Node &n)
    {
        ExprPtr e = value(*n.kids[0]);
        const TypeKind t = e->type;
        switch (n.op) {
        case Tok::Plus:
            // A plus sign is checked for a fitting type and then disappears: the operand is
            // returned as it is.
            if (!isNumericType(t) && t != TypeKind::Variant)
                notApplicable(n);
            return e;
        case Tok::Minus:
            // Small integer types come out as Integer, since the negated value may not fit them;
            // negating a Byte needs a signed result. With folding, -5 becomes a single literal.
            if (isIntegerType(t))
                return fold(std::make_unique<Unary>(Unary::NegInt, isWideInteger(t) ? TypeKind::Int64 : TypeKind::Integer,
                                                    std::move(e), n.line, n.column), n);
            if (isRealType(t))
                return fold(std::make_unique<Unary>(Unary::NegFloat, TypeKind::Double, std::move(e), n.line, n.column), n);
            if (t == TypeKind::Variant || t == TypeKind::Currency)
                return std::make_unique<Unary>(Unary::NegVariant, t, std::move(e), n.line, n.column);
            notApplicable(n);
        default: // not
            // The operand's type picks the meaning: logical for a Boolean, bitwise for an integer,
            // and decided at run time for a Variant.
            if (t == TypeKind::Boolean)
                return fold(std::make_unique<Unary>(Unary::NotBool, t, std::move(e), n.line, n.column), n);
            if (isIntegerType(t))
                return fold(std::make_unique<Unary>(Unary::NotInt, t, std::move(e), n.line, n.column), n);
            if (t == TypeKind::Variant)
                return std::make_unique<Unary>(Unary::NotVariant, t, std::move(e), n.line, n.column);
            notApplicable(n);
        }
    }

    ExprPtr toDouble(ExprPtr e, const Node &at) { return coerce(std::move(e), TypeKind::Double, at); }

    // Picks the node for an operator from the types of its operands. Variants are sorted out
    // first, then reals, Currency and integers, so one operand of a wider family draws the other
    // along.
    ExprPtr binary(const Node &n)
    {
        // Has to come first, because the right side is a set constructor, which value() refuses.
        if (n.op == Tok::KwIn)
            return inSet(n);
        ExprPtr l = value(*n.kids[0]);
        ExprPtr r = value(*n.kids[1]);
        const BinaryOp op = binaryOpOf(n.op);
        // Copied now, as the operands are moved into the new node while their types are still
        // needed.
        const TypeKind lt = l->type, rt = r->type;
        const bool variant = lt == TypeKind::Variant || rt == TypeKind::Variant;
        const int line = n.line, col = n.column;
        // Moves both operands out of l and r, so it may run once at most and its result must be
        // returned.
        const auto variantOp = [&](TypeKind resultType) -> ExprPtr {
            return std::make_unique<VariantBinary>(op, resultType, toVariant(std::move(l), *n.kids[0]),
                                                   toVariant(std::move(r), *n.kids[1]), line, col);
        };
        if (isComparison(op)) {
            if (variant) {
                if (lt == TypeKind::Exception || rt == TypeKind::Exception)
                    notApplicable(n);
                return std::make_unique<Compare>(Compare::Variants, op, toVariant(std::move(l), *n.kids[0]),
                                                 toVariant(std::move(r), *n.kids[1]), line, col);
            }
            // Two integers are compared as integers, which keeps large Int64 values exact. Any
            // other pair of numbers, Currency included, is compared as Double.
            if (isNumericType(lt) && isNumericType(rt)) {
                if (isIntegerType(lt) && isIntegerType(rt))
                    return fold(std::make_unique<Compare>(Compare::Ints, op, std::move(l), std::move(r), line, col), n);
                return fold(std::make_unique<Compare>(Compare::Floats, op, toDouble(std::move(l), *n.kids[0]),
                                                      toDouble(std::move(r), *n.kids[1]), line, col), n);
            }
            if (isTextType(lt) && isTextType(rt)) {
                // Two Chars are compared by code like integers. If one side is a String, the Char
                // is made a String, so 'a' can be compared with a longer text.
                if (lt == TypeKind::Char && rt == TypeKind::Char)
                    return fold(std::make_unique<Compare>(Compare::Ints, op, std::move(l), std::move(r), line, col), n);
                return fold(std::make_unique<Compare>(Compare::Strings, op,
                                                      coerce(std::move(l), TypeKind::String, *n.kids[0]),
                                                      coerce(std::move(r), TypeKind::String, *n.kids[1]), line, col), n);
            }
            if (lt == TypeKind::Boolean && rt == TypeKind::Boolean)
                return fold(std::make_unique<Compare>(Compare::Bools, op, std::move(l), std::move(r), line, col), n);
            fail(n, QStringLiteral("Incompatible types: '%1' and '%2'").arg(typeName(lt), typeName(rt)));
        }
        switch (op) {
        case BinaryOp::Add:
            // Two texts are joined, and two Chars also take this path. Anything else goes on to
            // the arithmetic below, where a text is accepted only beside a Variant.
            if (isTextType(lt) && isTextType(rt))
                return fold(std::make_unique<Concat>(std::move(l), std::move(r), line, col), n);
            [[fallthrough]];
        case BinaryOp::Sub:
        case BinaryOp::Mul:
            if (variant) {
                if (!variantOperand(lt) || !variantOperand(rt))
                    notApplicable(n);
                return variantOp(TypeKind::Variant);
            }
            if (!isNumericType(lt) || !isNumericType(rt))
                notApplicable(n);
            // Tested before Currency, so a Currency multiplied by a Double gives a Double.
            // Currency with an integer or another Currency stays Currency and is worked out by the
            // Variant operator.
            if (isRealType(lt) || isRealType(rt))
                return fold(std::make_unique<FloatBinary>(op, toDouble(std::move(l), *n.kids[0]),
                                                          toDouble(std::move(r), *n.kids[1]), line, col), n);
            if (lt == TypeKind::Currency || rt == TypeKind::Currency)
                return variantOp(TypeKind::Currency);
            return fold(std::make_unique<IntBinary>(op, isWideInteger(lt) || isWideInteger(rt) ? TypeKind::Int64 : TypeKind::Integer,
                                                    std::move(l), std::move(r), line, col), n);
        case BinaryOp::Divide:
            if (variant) {
                if (!variantOperand(lt) || !variantOperand(rt))
                    notApplicable(n);
                return variantOp(TypeKind::Variant);
            }
            if (!isNumericType(lt) || !isNumericType(rt))
                notApplicable(n);
            // The slash is a real division even between integers, so 7 / 2 is 3.5; div is the
            // integer one.
            return fold(std::make_unique<FloatBinary>(op, toDouble(std::move(l), *n.kids[0]),
                                                      toDouble(std::move(r), *n.kids[1]), line, col), n);
        case BinaryOp::IntDiv:
        case BinaryOp::Mod:
        case BinaryOp::Shl:
        case BinaryOp::Shr:
            // The Variant path needs an integer or a Variant on the other side. With a real there,
            // as in "v mod 1.5", the check below refuses it.
            if (variant && (isIntegerType(lt) || lt == TypeKind::Variant) && (isIntegerType(rt) || rt == TypeKind::Variant))
                return variantOp(TypeKind::Variant);
            if (!isIntegerType(lt) || !isIntegerType(rt))
                notApplicable(n);
            // A shift takes its width from the left operand alone, since the right one is just a
            // count; div and mod widen if either side is wide.
            return fold(std::make_unique<IntBinary>(op, (op == BinaryOp::Shl || op == BinaryOp::Shr)
                                                            ? (isWideInteger(lt) ? TypeKind::Int64 : TypeKind::Integer)
                                                            : (isWideInteger(lt) || isWideInteger(rt) ? TypeKind::Int64 : TypeKind::Integer),
                                                    std::move(l), std::move(r), line, col), n);
        default: // and, or, xor
            // Two Booleans are combined logically, and the environment's setting says whether the
            // right side may be skipped. Two integers are combined bit by bit; a Boolean with an
            // integer is refused.
            if (lt == TypeKind::Boolean && rt == TypeKind::Boolean)
                return fold(std::make_unique<BoolBinary>(op, m_env.shortCircuit, std::move(l), std::move(r), line, col), n);
            if (isIntegerType(lt) && isIntegerType(rt))
                return fold(std::make_unique<IntBinary>(op, isWideInteger(lt) || isWideInteger(rt) ? TypeKind::Int64 : TypeKind::Integer,
                                                        std::move(l), std::move(r), line, col), n);
            if (variant && logicalOperand(lt) && logicalOperand(rt))
                return variantOp(TypeKind::Variant);
            notApplicable(n);
        }
    }

    // Types that may stand beside a Variant in arithmetic. An exception object is not among them.
    static bool variantOperand(TypeKind t)
    {
        return t == TypeKind::Variant || isNumericType(t) || isTextType(t) || t == TypeKind::Boolean;
    }
    static bool logicalOperand(TypeKind t)
    {
        return t == TypeKind::Variant || isIntegerType(t) || t == TypeKind::Boolean;
    }

    ExprPtr inSet(const Node &n)
    {
        const Node &setNode = *n.kids[1];
        if (setNode.kind != Syn::SetCons)
            fail(setNode, QStringLiteral("Set constructor expected after 'in'"));
        // A Variant item is passed on unconverted, because the elements have to be read first to
        // know whether it is compared as a character or as a number.
        ExprPtr item = value(*n.kids[0]);
        const bool variantItem = item->type == TypeKind::Variant;
        if (!variantItem)
            item = asOrdinal(std::move(item), *n.kids[0]);
        // The elements decide what a Variant item is compared as.
        std::vector<std::pair<ExprPtr, ExprPtr>> ranges;
        bool anyChar = false, anyInteger = false;
        const auto element = [&](const Node &e) {
            ExprPtr x = value(e);
            // Elements must have a type known now, since they settle how the item is compared.
            // Each one also records whether the set holds characters or numbers.
            if (x->type == TypeKind::Variant)
                fail(e, QStringLiteral("Ordinal type required"));
            x = asOrdinal(std::move(x), e);
            (x->type == TypeKind::Char ? anyChar : anyInteger) = true;
            return x;
        };
        for (const NodePtr &e : setNode.kids) {
            if (e->kind == Syn::Range)
                ranges.emplace_back(element(*e->kids[0]), element(*e->kids[1]));
            else
                ranges.emplace_back(element(*e), nullptr);
        }
        if (anyChar && anyInteger)
            fail(setNode, QStringLiteral("Incompatible types in set constructor"));
        // An empty set has no element type, so any ordinal item passes; testing against it gives
        // False.
        if (!variantItem && !ranges.empty()) {
            const bool itemChar = item->type == TypeKind::Char;
            if ((itemChar && anyInteger) || (!itemChar && anyChar))
                fail(n, QStringLiteral("Incompatible types: '%1' and 'set'").arg(typeName(item->type)));
        }
        auto node = std::make_unique<InSet>(std::move(item), anyChar, n.line, n.column);
        bool allConstant = true;
        for (auto &r : ranges) {
            allConstant = allConstant && r.first->isConstant() && (!r.second || r.second->isConstant());
        }
        node->ranges = std::move(ranges);
        if (allConstant) {
            // Four words of 64 bits make a table for the ordinals 0 to 255. Value v is bit v & 63
            // of word v >> 6: 'A' is 65, so word 1, bit 1, and 'A'..'C' sets bits 1 to 3 there.
            node->bits.assign(4, 0);
            bool small = true;
            for (auto &r : node->ranges) {
                const int64_t low = r.first->evalInt(m_foldContext);
                const int64_t high = r.second ? r.second->evalInt(m_foldContext) : low;
                // One element outside 0 to 255 gives up the table for the whole set, and useBits
                // stays false. This test must come before the loop, which would otherwise write
                // past the four words.
                if (low < 0 || high > 255) {
                    small = false;
                    break;
                }
                // A range whose low end is above its high end sets no bit, so it matches nothing.
                for (int64_t v = low; v <= high; ++v)
                    node->bits[size_t(v) >> 6] |= uint64_t(1) << (v & 63);
            }
            node->useBits = small;
        }
        // The table is filled before folding, because folding may evaluate the node, and that can
        // use the table.
        return fold(std::move(node), n);
    }

    // ------------------------------------------------------------ statements

    StmtPtr block(const Node &n)
    {
        auto b = std::make_unique<Block>(n.line, n.column);
        for (const NodePtr &s : n.kids)
            b->statements.push_back(statement(*s));
        return b;
    }

    StmtPtr statement(const Node &n)
    {
        switch (n.kind) {
        // An empty statement becomes a block with nothing in it, so callers get a node in any
        // case.
        case Syn::Empty: return std::make_unique<Block>(n.line, n.column);
        case Syn::Compound: return block(n);
        case Syn::Assign: return assignment(n);
        case Syn::CallStmt: return callStatement(n);
        case Syn::If: return ifChain(n);
        case Syn::Case: return caseStatement(n);
        case Syn::For: return forStatement(n);
        case Syn::While: {
            auto w = std::make_unique<WhileStmt>(n.line, n.column);
            w->condition = toBoolean(value(*n.kids[0]), *n.kids[0]);
            // The count covers the body alone and must go down again after it, or a break behind
            // the loop would be accepted.
            ++m_loops;
            w->body = statement(*n.body);
            --m_loops;
            return w;
        }
        case Syn::Repeat: {
            auto r = std::make_unique<RepeatStmt>(n.line, n.column);
            ++m_loops;
            // The body is compiled before the condition, as it comes first in the source; the
            // first error found is then the first one in the text.
            r->body = statement(*n.body);
            --m_loops;
            r->condition = toBoolean(value(*n.kids[0]), *n.kids[0]);
            return r;
        }
        case Syn::TryExcept: return tryExcept(n);
        case Syn::TryFinally: {
            auto t = std::make_unique<TryFinallyStmt>(n.line, n.column);
            t->body = block(*n.kids[0]);
            t->finally = block(*n.kids[1]);
            return t;
        }
        case Syn::Raise: return raise(n);
        default:
            fail(n, QStringLiteral("Statement expected"));
        }
    }

    /// The variable an assignment writes: a variable, Result, or the function's own name.
    ExprPtr assignTarget(const Node &t)
    {
        if (t.kind != Syn::Ident)
            fail(t, QStringLiteral("Left side cannot be assigned to"));
        // Inside a function, its own name means the result slot, so "F := 1" in F does the same as
        // "Result := 1". This comes before the lookup, which would find the routine and refuse the
        // assignment.
        if (m_routine && m_routine->isFunction && t.lower == m_routine->lower)
            return std::make_unique<VarAccess>(m_routine->result, VarAccess::Local, m_routine->resultSlot,
                                               nullptr, t.line, t.column);
        const Resolution r = resolve(t.lower);
        if (r.found == Found::None)
            fail(t, QStringLiteral("Unknown identifier '%1'").arg(t.name));
        if (r.found == Found::Symbol) {
            if (ExprPtr v = variableAccess(r.symbol, t))
                return v;
        }
        fail(t, QStringLiteral("Left side cannot be assigned to"));
    }

    StmtPtr assignment(const Node &n)
    {
        const Node &target = *n.kids[0];
        const Node &source = *n.kids[1];
        // Setting one character, as in "s[1] := 'x'", has a statement of its own. The base must be
        // a String variable, and here neither it nor the index may be a Variant. The value must
        // convert to a Char, so 'xy' is refused.
        if (target.kind == Syn::Index) {
            ExprPtr var = assignTarget(*target.kids[0]);
            if (var->type != TypeKind::String)
                fail(target, QStringLiteral("Left side cannot be assigned to"));
            if (target.kids.size() != 2)
                fail(target, QStringLiteral("Too many indexes"));
            ExprPtr i = value(*target.kids[1]);
            if (!isIntegerType(i->type))
                incompatible(*target.kids[1], TypeKind::Integer, i->type);
            ExprPtr v = coerce(value(source), TypeKind::Char, source);
            return std::make_unique<CharAssignStmt>(std::move(var), std::move(i), std::move(v), n.line, n.column);
        }
        ExprPtr var = assignTarget(target);
        ExprPtr v = value(source);
        // Needed because coerce would accept an Exception for a Variant variable; exceptions may
        // be assigned to exception variables only.
        if (v->type == TypeKind::Exception && var->type != TypeKind::Exception)
            incompatible(source, var->type, v->type);
        v = coerce(std::move(v), var->type, source);
        return std::make_unique<AssignStmt>(std::move(var), std::move(v), n.line, n.column);
    }

    StmtPtr callStatement(const Node &n)
    {
        const Node &d = *n.kids[0];
        // Covers both "Foo;" and "Foo(x);": without parentheses the node itself is the callee and
        // args stays empty.
        const Node *callee = &d;
        std::vector<const Node *> args;
        if (d.kind == Syn::Call) {
            callee = d.kids[0].get();
            for (size_t k = 1; k < d.kids.size(); ++k)
                args.push_back(d.kids[k].get());
        }
        if (callee->kind == Syn::Ident) {
            const Resolution r = resolve(callee->lower);
            // inc, dec, exit, break and continue are dealt with here, before expr() is called,
            // since intrinsic() refuses them as values.
            if (r.found == Found::Intrinsic) {
                const QString &lower = callee->lower;
                if (lower == QLatin1String("inc") || lower == QLatin1String("dec")) {
                    if (args.empty() || args.size() > 2)
                        fail(*callee, args.empty() ? QStringLiteral("Not enough actual parameters")
                                                   : QStringLiteral("Too many actual parameters"));
                    ExprPtr target = variableArg(*args[0]);
                    if (!isIntegerType(target->type) && target->type != TypeKind::Char)
                        fail(*args[0], QStringLiteral("Ordinal type required"));
                    // Left null when the script gives no step, so "Inc(x)" and "Inc(x, 2)" are
                    // told apart by the node.
                    ExprPtr delta;
                    if (args.size() == 2) {
                        delta = value(*args[1]);
                        if (!isIntegerType(delta->type))
                            incompatible(*args[1], TypeKind::Integer, delta->type);
                    }
                    return std::make_unique<IncDecStmt>(std::move(target), std::move(delta),
                                                        lower == QLatin1String("dec"), n.line, n.column);
                }
                if (lower == QLatin1String("exit")) {
                    if (!args.empty())
                        fail(*callee, QStringLiteral("Too many actual parameters"));
                    return std::make_unique<FlowStmt>(Flow::Exit, n.line, n.column);
                }
                if (lower == QLatin1String("break") || lower == QLatin1String("continue")) {
                    if (!args.empty())
                        fail(*callee, QStringLiteral("Too many actual parameters"));
                    // The depth is known while compiling, so a stray break or continue is reported
                    // before the script runs.
                    if (m_loops == 0)
                        fail(*callee, QStringLiteral("BREAK or CONTINUE outside of loop"));
                    return std::make_unique<FlowStmt>(lower == QLatin1String("break") ? Flow::Break : Flow::Continue,
                                                      n.line, n.column);
                }
            }
        }
        // expr() and not value(), so that a procedure without a result is accepted.
        ExprPtr e = expr(d);
        // Only a routine call may stand as a statement; a function's result is then dropped. A
        // variable name or "Length(s)" builds another kind of node and is refused.
        if (!dynamic_cast<UserCall *>(e.get()) && !dynamic_cast<NativeCallExpr *>(e.get()))
            fail(d, QStringLiteral("Statement expected, but expression of type '%1' found").arg(typeName(e->type)));
        return std::make_unique<ExprStmt>(std::move(e), n.line, n.column);
    }

    // Turns a run of "else if" into one flat list of branches by looping instead of nesting. "if a
    // then x else if b then y else z" gives two branches and z as otherwise.
    StmtPtr ifChain(const Node &n)
    {
        auto chain = std::make_unique<IfChain>(n.line, n.column);
        const Node *current = &n;
        for (;;) {
            ExprPtr cond = toBoolean(value(*current->kids[0]), *current->kids[0]);
            StmtPtr then = statement(*current->kids[1]);
            chain->branches.emplace_back(std::move(cond), std::move(then));
            // The children are the condition, the statement and, if present, the else part; two of
            // them mean that the chain ends here.
            if (current->kids.size() < 3)
                break;
            const Node &otherwise = *current->kids[2];
            if (otherwise.kind != Syn::If) {
                chain->otherwise = statement(otherwise);
                break;
            }
            current = &otherwise;
        }
        return chain;
    }

    StmtPtr caseStatement(const Node &n)
    {
        auto c = std::make_unique<CaseStmt>(n.line, n.column);
        ExprPtr selector = value(*n.kids[0]);
        if (selector->type == TypeKind::Variant)
            fail(*n.kids[0], QStringLiteral("Ordinal type required"));
        // A String selector is matched as text and all others as ordinals. The labels read
        // c->textual, so it must be set before them.
        c->textual = selector->type == TypeKind::String;
        // A Boolean selector becomes 0 or 1 here, which is why Boolean labels are turned into 0
        // and 1 as well.
        if (!c->textual)
            selector = asOrdinal(std::move(selector), *n.kids[0]);
        const bool charSelector = selector->type == TypeKind::Char;
        c->selector = std::move(selector);
        QSet<QString> seenText;
        const auto labelValue = [&](const Node &l) -> Value {
            ExprPtr e = fold(value(l), l);
            auto *lit = dynamic_cast<Literal *>(e.get());
            if (!lit)
                fail(l, QStringLiteral("Constant expression expected"));
            if (c->textual) {
                if (!isTextType(lit->type))
                    incompatible(l, TypeKind::String, lit->type);
                // A label of one character arrives as a Char and is made a String, so that 'a' and
                // 'abc' can serve in the same text case.
                return lit->type == TypeKind::Char ? Value::fromString(QString(QChar(char16_t(lit->value.i)))) : lit->value;
            }
            const bool labelChar = lit->type == TypeKind::Char;
            if (lit->type == TypeKind::Boolean)
                return Value::fromInt64(lit->value.b ? 1 : 0);
            if (labelChar != charSelector || !(isIntegerType(lit->type) || labelChar))
                incompatible(l, charSelector ? TypeKind::Char : TypeKind::Integer, lit->type);
            return lit->value;
        };
        for (size_t k = 1; k < n.kids.size(); ++k) {
            const Node &item = *n.kids[k];
            if (item.kind == Syn::CaseElse) {
                c->otherwise = block(item);
                continue;
            }
            // The index this branch will have: the statement is added after its labels, so the
            // current size is its future place. All labels of "1, 3..5:" carry the same index.
            const int branch = int(c->branches.size());
            for (const NodePtr &label : item.kids) {
                CaseStmt::Label l{0, 0, QString(), branch};
                if (label->kind == Syn::Range) {
                    if (c->textual)
                        fail(*label, QStringLiteral("Ordinal type required"));
                    l.low = labelValue(*label->kids[0]).i;
                    l.high = labelValue(*label->kids[1]).i;
                    if (l.low > l.high)
                        fail(*label, QStringLiteral("Low bound exceeds high bound"));
                } else if (c->textual) {
                    l.text = labelValue(*label).s;
                    // Text labels are compared exactly, letter case included, so 'A' and 'a' are
                    // two labels.
                    if (seenText.contains(l.text))
                        fail(*label, QStringLiteral("Duplicate case label"));
                    seenText.insert(l.text);
                } else {
                    // A single label is stored as a range of one value, which lets one overlap
                    // test below serve for both forms.
                    l.low = l.high = labelValue(*label).i;
                }
                if (!c->textual) {
                    for (const CaseStmt::Label &other : c->labels) {
                        // Two closed ranges overlap when each begins no later than the other ends:
                        // 1..5 and 5 clash, as 5 <= 5 and 1 <= 5. With no overlaps, at most one
                        // branch can match.
                        if (l.low <= other.high && other.low <= l.high)
                            fail(*label, QStringLiteral("Duplicate case label"));
                    }
                }
                c->labels.push_back(l);
            }
            c->branches.push_back(statement(*item.body));
        }
        return c;
    }

    StmtPtr forStatement(const Node &n)
    {
        auto f = std::make_unique<ForStmt>(n.line, n.column);
        const Node &var = *n.kids[0];
        // Uses the rules for the left side of an assignment, so any global, local or host variable
        // of an ordinal type may count, Boolean excepted.
        ExprPtr v = assignTarget(var);
        if (!isIntegerType(v->type) && v->type != TypeKind::Char)
            fail(var, QStringLiteral("For loop control variable must have ordinal type"));
        const bool charLoop = v->type == TypeKind::Char;
        // A bound must belong to the variable's family, characters or integers; a Variant is
        // converted to the variable's type. The lambda reads v->type, so v has to stay here until
        // both bounds are done.
        const auto bound = [&](const Node &b) {
            ExprPtr e = value(b);
            if (e->type == TypeKind::Variant)
                return coerce(std::move(e), v->type, b);
            if (charLoop ? e->type != TypeKind::Char : !isIntegerType(e->type))
                incompatible(b, v->type, e->type);
            return e;
        };
        f->from = bound(*n.kids[1]);
        f->to = bound(*n.kids[2]);
        f->downto = n.op == Tok::KwDownto;
        // Moved only now, after the last bound has read its type.
        f->variable = std::move(v);
        ++m_loops;
        f->body = statement(*n.body);
        --m_loops;
        return f;
    }

    StmtPtr tryExcept(const Node &n)
    {
        auto t = std::make_unique<TryExceptStmt>(n.line, n.column);
        t->body = block(*n.kids[0]);
        // Raised after the try body is compiled, so a bare raise is allowed in the except part and
        // not in the body it guards.
        ++m_handlers;
        for (size_t k = 1; k < n.kids.size(); ++k) {
            const Node &part = *n.kids[k];
            if (part.kind == Syn::ExceptElse) {
                if (k == 1) {
                    // A plain except part: catches everything.
                    TryExceptStmt::Handler all;
                    // The class name stays empty, which sets this handler apart from those for a
                    // named class.
                    all.body = block(part);
                    t->handlers.push_back(std::move(all));
                } else {
                    // An else after at least one "on" clause, for exceptions that none of the
                    // handlers takes.
                    t->otherwise = block(part);
                }
                continue;
            }
            TryExceptStmt::Handler h;
            h.classLower = asciiLower(part.typeName);
            if (!isKnownExceptionClass(h.classLower))
                fail(part, QStringLiteral("Unknown type '%1'").arg(part.typeName));
            if (!part.lower.isEmpty()) {
                // The handler's variable lives in a slot of its own, visible in its statement only.
                Symbol s;
                s.type = TypeKind::Exception;
                // Each handler gets a new slot, even if two of them use the same variable name. In
                // the main block it is a global entered without a name, so no lookup by name finds
                // it.
                if (m_routine) {
                    s.kind = Symbol::LocalVar;
                    s.slot = addLocal(TypeKind::Exception);
                } else {
                    s.kind = Symbol::GlobalVar;
                    s.slot = addGlobal(part.name, QString(), TypeKind::Exception, true);
                }
                h.variable = variableAccess(s, part);
                QHash<QString, Symbol> &scope = m_routine ? m_locals : m_globals;
                // The handler's variable may hide another one of the same name. The old symbol is
                // copied before the insert overwrites it and put back after the body; without an
                // old one the name is removed.
                const bool hadOld = scope.contains(part.lower);
                const Symbol old = scope.value(part.lower);
                scope.insert(part.lower, s);
                h.body = statement(*part.body);
                if (hadOld)
                    scope.insert(part.lower, old);
                else
                    scope.remove(part.lower);
            } else {
                h.body = statement(*part.body);
            }
            t->handlers.push_back(std::move(h));
        }
        --m_handlers;
        return t;
    }

    StmtPtr raise(const Node &n)
    {
        if (n.kids.empty()) {
            // Counts the except parts around the statement in the source. A routine called from a
            // handler does not count as being inside it.
            if (m_handlers == 0)
                fail(n, QStringLiteral("Re-raising an exception only allowed in exception handler"));
            return std::make_unique<RaiseStmt>(nullptr, n.line, n.column);
        }
        // Cleared first, so that a name left by an earlier exception cannot end up on this
        // statement.
        m_lastExceptionClass.clear();
        ExprPtr e = value(*n.kids[0]);
        if (e->type != TypeKind::Exception)
            fail(*n.kids[0], QStringLiteral("Exception object expected"));
        // The pointer stays good after the move on the next line, because moving a unique_ptr
        // leaves the node where it is and the new statement owns it.
        const auto *created = dynamic_cast<const Intrinsic *>(e.get());
        auto r = std::make_unique<RaiseStmt>(std::move(e), n.line, n.column);
        // The class name is recorded only for an exception created right in the raise. For "raise
        // E" with a variable className stays as it was made.
        if (created && created->kind == Intrinsic::ExceptionCreate)
            r->className = m_lastExceptionClass;
        return r;
    }
};

} // namespace

// Entry point of the compile: a fresh Compiler for each call, so nothing carries over from one
// script to the next. A CompileFailure is passed on to the caller.
std::unique_ptr<ScriptData> compileScript(const QString &source, const EnvironmentData &env)
{
    Compiler compiler(env);
    std::unique_ptr<ScriptData> data = compiler.run(source);
    // Has to follow run(), which fills the list while reading the declarations. It is copied into
    // the script data because the Compiler ends with this function.
    data->initialValues = compiler.initialValues();
    return data;
}

} // namespace kest::script::detail
