#include "platform/script/ScriptEngine.h"

#include "platform/script/ScriptCompiler.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace kest::script {

using namespace detail;

// ---------------------------------------------------------------- NativeCall

int NativeCall::count() const { return m_d.count; }
const Value &NativeCall::arg(int index) const { return *m_d.args[index]; }
Value &NativeCall::var(int index) { return *m_d.args[index]; }
QString NativeCall::string(int index) const { return m_d.args[index]->s; }
int64_t NativeCall::integer(int index) const { return m_d.args[index]->i; }
double NativeCall::real(int index) const { return m_d.args[index]->d; }
bool NativeCall::boolean(int index) const { return m_d.args[index]->b; }
void NativeCall::setResult(const Value &value) { m_d.result = value; }
const FormatSettings &NativeCall::settings() const { return *m_d.fs; }

// ---------------------------------------------------------------- Environment

Environment::Environment() : d(std::make_unique<EnvironmentData>()) {}
Environment::~Environment() = default;
Environment::Environment(const Environment &other) : d(std::make_unique<EnvironmentData>(*other.d)) {}

Environment &Environment::operator=(const Environment &other)
{
    if (this != &other)
        *d = *other.d;
    return *this;
}

void Environment::addFunction(const QString &heading, NativeFunction function)
{
    std::shared_ptr<NativeDecl> decl = makeNative(heading, std::move(function));
    const QString lower = decl->lower;
    d->forget(lower);
    d->natives.insert(lower, std::move(decl));
}

static bool isIdentifier(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (int k = 0; k < name.size(); ++k) {
        const char16_t c = name.at(k).unicode();
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(k > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return !isReservedWord(asciiLower(name));
}

static TypeKind variableType(const QString &typeName)
{
    TypeKind t;
    if (!typeFromName(asciiLower(typeName.trimmed()), t) || t == TypeKind::ConstArray || t == TypeKind::Set)
        throw std::invalid_argument(QStringLiteral("Unknown type '%1'").arg(typeName).toStdString());
    return t;
}

bool Environment::addVariable(const QString &name, const QString &typeName, Value *storage)
{
    const TypeKind t = variableType(typeName);
    if (!isIdentifier(name) || !storage)
        return false;
    const QString lower = asciiLower(name);
    d->forget(lower);
    d->variables.insert(lower, HostVariable{name, t, storage});
    return true;
}

bool Environment::addScriptVariable(const QString &name, const QString &typeName)
{
    const TypeKind t = variableType(typeName);
    if (!isIdentifier(name))
        return false;
    const QString lower = asciiLower(name);
    d->forget(lower);
    d->variables.insert(lower, HostVariable{name, t, nullptr});
    d->scriptVariables.push_back(lower);
    return true;
}

void Environment::addConstant(const QString &name, const Value &value)
{
    TypeKind t;
    switch (value.kind) {
    case ValueKind::Boolean: t = TypeKind::Boolean; break;
    case ValueKind::Integer: t = TypeKind::Integer; break;
    case ValueKind::Int64: t = TypeKind::Int64; break;
    case ValueKind::Double: t = TypeKind::Double; break;
    case ValueKind::Currency: t = TypeKind::Currency; break;
    case ValueKind::Date: t = TypeKind::DateTime; break;
    case ValueKind::String: t = TypeKind::String; break;
    default: t = TypeKind::Variant; break;
    }
    const QString lower = asciiLower(name);
    d->forget(lower);
    d->constants.insert(lower, HostConstant{t, value});
}

void Environment::setFormatSettings(const FormatSettings &settings) { d->settings = settings; }
const FormatSettings &Environment::formatSettings() const { return d->settings; }
void Environment::setBooleanShortCircuit(bool on) { d->shortCircuit = on; }

// ---------------------------------------------------------------- results

QString RunResult::text() const
{
    return QStringLiteral("%1 at %2.%3").arg(message).arg(line).arg(column);
}

CompileResult compile(const QString &source, const Environment &environment)
{
    CompileResult result;
    try {
        result.script = std::make_unique<Script>(compileScript(source, *environment.d));
    } catch (const CompileFailure &f) {
        result.errors.push_back(CompileError{f.line, f.column, f.message});
    }
    return result;
}

QString compileErrorText(const QString &source, const std::vector<CompileError> &errors)
{
    const QStringList lines = source.split(QLatin1Char('\n'));
    QString text;
    for (const CompileError &e : errors) {
        text += QString::number(e.line);
        text += QLatin1String(": ");
        text += e.message;
        if (e.line >= 1 && e.line <= lines.size()) {
            QString line = lines.at(e.line - 1);
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            text += QLatin1String(" : ");
            text += line;
        }
        text += QLatin1String("\r\n");
    }
    return text;
}

// ---------------------------------------------------------------- Script

Script::Script(std::unique_ptr<ScriptData> data) : d(std::move(data)) {}
Script::~Script() = default;

void Script::resetGlobals()
{
    for (const int slot : d->resetList)
        initSlot(d->globals[size_t(slot)], d->globalInfo[size_t(slot)].type);
    for (const auto &init : d->initialValues)
        d->globals[size_t(init.first)] = init.second;
}

namespace {

struct RunningGuard
{
    bool &flag;
    explicit RunningGuard(bool &f) : flag(f) { flag = true; }
    ~RunningGuard() { flag = false; }
};

RunResult failure(const QString &message, int line = 0, int column = 0)
{
    RunResult r;
    r.ok = false;
    r.message = message;
    r.line = line;
    r.column = column;
    return r;
}

template<typename Body>
RunResult guarded(ScriptData &d, Body body)
{
    if (d.running)
        return failure(QStringLiteral("The script is already running"));
    RunningGuard guard(d.running);
    Ctx c;
    c.globals = d.globals.data();
    c.fs = &d.settings;
    c.limited = d.stepLimit > 0;
    c.interrupt = d.interrupt;
    if (c.limited || c.interrupt) {
        // The first step opens a slice (and looks at the interrupt flag).
        c.budget = c.limited ? d.stepLimit : std::numeric_limits<int64_t>::max();
        c.stepsLeft = 0;
    } else {
        c.granted = c.stepsLeft = std::numeric_limits<int64_t>::max();
    }
    struct StepCount
    {
        ScriptData &d;
        Ctx &c;
        ~StepCount() { d.lastRunSteps = c.granted - std::max<int64_t>(c.stepsLeft, 0); }
    } count{d, c};
    try {
        body(c);
    } catch (const ScriptError &e) {
        RunResult r = failure(e.message(), e.line, e.column);
        r.stop = e.stop;
        return r;
    } catch (const std::bad_alloc &) {
        return failure(QStringLiteral("Out of memory"));
    } catch (const std::exception &e) {
        return failure(QString::fromUtf8(e.what()));
    }
    return RunResult();
}

} // namespace

RunResult Script::runBlock(bool reset)
{
    if (reset && !d->running)
        resetGlobals();
    return guarded(*d, [this](Ctx &c) { d->main->exec(c); });
}

RunResult Script::run() { return runBlock(true); }
RunResult Script::execute() { return runBlock(false); }

int Script::variableIndex(const QString &name) const
{
    // Hosts mostly ask with the lower-cased name: try it as given before folding it.
    const auto it = d->globalIndex.constFind(name);
    if (it != d->globalIndex.constEnd())
        return it.value();
    return d->globalIndex.value(asciiLower(name), -1);
}

bool Script::usesVariable(int index) const
{
    return index >= 0 && size_t(index) < d->globalInfo.size() && d->globalInfo[size_t(index)].used;
}

Value Script::variable(int index) const
{
    if (index < 0 || size_t(index) >= d->globals.size())
        return Value();
    return d->globals[size_t(index)];
}

void Script::setVariable(int index, const Value &value)
{
    if (index < 0 || size_t(index) >= d->globals.size())
        return;
    Value v = value;
    coerceSlot(v, d->globalInfo[size_t(index)].type, d->settings);
    d->globals[size_t(index)] = std::move(v);
}

bool Script::hasRoutine(const QString &name) const
{
    return d->routineIndex.contains(asciiLower(name));
}

RunResult Script::call(const QString &name, std::vector<Value> &args, Value *result)
{
    const Routine *r = d->routineIndex.value(asciiLower(name), nullptr);
    if (!r)
        return failure(QStringLiteral("Unknown routine '%1'").arg(name));
    if (args.size() != r->params.size())
        return failure(QStringLiteral("'%1' takes %2 parameters, not %3").arg(name).arg(r->params.size()).arg(args.size()));
    return guarded(*d, [&](Ctx &c) {
        Value v = callRoutine(*r, args, c);
        if (result)
            *result = std::move(v);
    });
}

void Script::setStepLimit(int64_t steps) { d->stepLimit = steps; }
int64_t Script::stepLimit() const { return d->stepLimit; }
void Script::setInterruptFlag(const std::atomic<bool> *flag) { d->interrupt = flag; }
int64_t Script::lastRunSteps() const { return d->lastRunSteps; }
void Script::setFormatSettings(const FormatSettings &settings) { d->settings = settings; }

} // namespace kest::script
