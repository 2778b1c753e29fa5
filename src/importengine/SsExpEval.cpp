/*
 * Evaluates an arithmetic text by recursive descent, computing the result while it reads, with no
 * tree in between. Value loads the first character into FLook; expression, term and factor then
 * call one another down to numbers, names and bracketed parts, each leaving FLook on the first
 * character it did not use. Arithmetic faults are read from the floating-point flags, which
 * checked turns into exceptions, and Value gives the errors it catches one common type. The named
 * values form a separate ordered list, which holds back its change notices between BeginUpdate and
 * EndUpdate.
 */
#include "importengine/SsExpEval.h"

#include "core/DelphiFormat.h"

#include <cfenv>
#include <cmath>
#include <limits>

namespace kest {

namespace {

// Nesting deeper than this is refused rather than left to exhaust the stack:
// eval helpers evaluate texts read from input files.
constexpr int kMaxDepth = 256;

// QChar::isLetter would also accept accented letters; here "é" is no letter, so it can neither
// start nor continue a name.
bool isAsciiLetter(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}
bool isAsciiDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

// Shifts a to z by 32, the fixed distance between the two cases in ASCII, so the result does not
// depend on the locale and other characters stay as they are.
QString asciiUpper(const QString &text)
{
    QString r = text;
    for (QChar &c : r)
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(c.unicode() - 32);
    return r;
}

bool sameName(const QString &a, const QString &b, bool caseSensitive)
{
    return caseSensitive ? a == b : asciiUpper(a) == asciiUpper(b);
}

// The built-in functions, in their fixed order.
const char *const kBuiltIns[] = {
    "ArcCos", "ArcCosD", "ArcCosH", "ArcSin", "ArcSinD", "ArcSinH", "ArcTanH", "Cosecant",
    "CosH", "Cotan", "Log10", "Log2", "Ln", "Secant", "SinH", "GradToRad",
    "RadToGrad", "Ceil", "Floor", "Abs", "ArcTan", "ArcTanD", "Cos", "CosD",
    "Exp", "Frac", "Round", "Sin", "SinD", "Sqr", "Sqrt", "Tan",
    "TanD", "TanH", "Trunc", "DegToRad", "RadToDeg", "Min", "Max", "Power",
};
constexpr int kBuiltInCount = int(sizeof(kBuiltIns) / sizeof(kBuiltIns[0]));
// The values are indexes into kBuiltIns, so both lists must keep the same order: fLog10 is 10
// because "Log10" stands at index 10. A name inserted in one list alone would send the functions
// after it to the wrong case in builtIn.
enum BuiltIn {
    fArcCos, fArcCosD, fArcCosH, fArcSin, fArcSinD, fArcSinH, fArcTanH, fCosecant,
    fCosH, fCotan, fLog10, fLog2, fLn, fSecant, fSinH, fGradToRad,
    fRadToGrad, fCeil, fFloor, fAbs, fArcTan, fArcTanD, fCos, fCosD,
    fExp, fFrac, fRound, fSin, fSinD, fSqr, fSqrt, fTan,
    fTanD, fTanH, fTrunc, fDegToRad, fRadToDeg, fMin, fMax, fPower,
};

// Both sides are put in upper case whatever the evaluator's CaseSensitive says, so "SIN" and "sin"
// find the same function even when named values are case-sensitive.
int builtInIndex(const QString &name)
{
    const QString u = asciiUpper(name);
    for (int i = 0; i < kBuiltInCount; ++i)
        if (u == asciiUpper(QString::fromLatin1(kBuiltIns[i])))
            return i;
    return -1;
}

const double kPi = 3.14159265358979323846;

/// Raises the arithmetic fault that the floating-point flags report for a
/// computation, with the messages the evaluator has always shown for them.
double checked(double result)
{
    const int flags = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    // The flags are sticky: without this reset, a fault raised here would be blamed on the next
    // computation too.
    std::feclearexcept(FE_ALL_EXCEPT);
    // The order picks the message. 0/0 raises the invalid flag; 1/0 raises division by zero and
    // also gives an infinite result, so it has to be caught before the infinity test below calls
    // it an overflow.
    if ((flags & FE_INVALID) || std::isnan(result))
        throw EssExpressionError(QStringLiteral("Invalid floating point operation"));
    if (flags & FE_DIVBYZERO)
        throw EssExpressionError(QStringLiteral("Floating point division by zero"));
    if ((flags & FE_OVERFLOW) || std::isinf(result))
        throw EssExpressionError(QStringLiteral("Floating point overflow"));
    return result;
}

// Checks the range and leaves the value a double: 2147483647 passes, 3000000000 is refused. The
// test is written as a negation so that NaN, for which both comparisons are false, is refused as
// well.
double toInt32(double v)
{
    if (!(v >= double(std::numeric_limits<int>::min()) && v <= double(std::numeric_limits<int>::max())))
        throw EssExpressionError(QStringLiteral("Invalid floating point operation"));
    return v;
}

} // namespace

// The base class gets a UTF-8 copy for what(), while m_message keeps the QString, so message()
// needs no decoding.
EssError::EssError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{}

// ---------------------------------------------------------------- TssNamedValues

bool TssNamedValues::IsValidName(const QString &aName)
{
    for (QChar c : aName)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != QLatin1Char('_'))
            return false;
    return true;
}

int TssNamedValues::IndexOf(const QString &aName) const
{
    for (size_t i = 0; i < FValueList.size(); ++i)
        if (sameName(FValueList[i].Name, aName, m_caseSensitive))
            return int(i);
    return -1;
}

// The name is checked before anything is touched, so a bad one leaves the list unchanged. With a=1
// and b=2 stored, adding a=3 gives b=2, a=3: indexes taken before the call may then point at
// another entry.
void TssNamedValues::Add(const QString &aName, double aValue)
{
    if (!IsValidName(aName))
        throw EssBadName(aName + QStringLiteral(" is not a valid value name"));
    const int existing = IndexOf(aName);
    if (existing >= 0)
        FValueList.erase(FValueList.begin() + existing);
    FValueList.emplace_back(aName, aValue);
    changed();
}

void TssNamedValues::Delete(const QString &aName)
{
    const int i = IndexOf(aName);
    if (i < 0)
        throw EssNoSuchName(QStringLiteral("No value with name \"%1\"").arg(aName));
    FValueList.erase(FValueList.begin() + i);
    changed();
}

void TssNamedValues::Clear()
{
    FValueList.clear();
    changed();
}

const TssNamedValue &TssNamedValues::Values(int index) const
{
    if (index < 0 || index >= Count())
        throw EssNoSuchIndex(QStringLiteral("Invalid index %1").arg(index));
    return FValueList[size_t(index)];
}

double TssNamedValues::ValueByName(const QString &aName) const
{
    const int i = IndexOf(aName);
    if (i < 0)
        throw EssNoSuchName(QStringLiteral("No value with name \"%1\"").arg(aName));
    return FValueList[size_t(i)].Value;
}

// The count stops at zero, so an unmatched call cannot make it negative. The notice goes out
// whenever the count is zero here, whether or not an entry changed during the update.
void TssNamedValues::EndUpdate()
{
    if (m_updateCount > 0)
        --m_updateCount;
    if (m_updateCount == 0)
        changed();
}

void TssNamedValues::changed()
{
    if (m_updateCount == 0 && OnChange)
        OnChange(this);
}

void TssNamedValues::Assign(const TssNamedValues *Source)
{
    if (!Source)
        throw EConvertError(QStringLiteral("Cannot assign a nil to a TssNamedValues"));
    if (Source == this)
        return;
    BeginUpdate();
    try {
        // Has to come before the entries, because Add compares names by this rule: copied under
        // the wrong one, a source holding both "x" and "X" would keep only the last.
        m_caseSensitive = Source->m_caseSensitive;
        Clear();
        for (const TssNamedValue &v : Source->FValueList)
            Add(v.Name, v.Value);
    } catch (...) {
        // The count must come down on failure too, or the collection would stay inside an update
        // and send no more notices.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

std::vector<std::pair<QString, double>> TssNamedValues::StoredValues() const
{
    std::vector<std::pair<QString, double>> out;
    out.reserve(FValueList.size());
    for (const TssNamedValue &v : FValueList)
        out.emplace_back(v.Name, v.Value);
    return out;
}

// The old entries are cleared first, so a bad name in the middle leaves the list with the values
// read before it, and the exception goes on to the caller.
void TssNamedValues::ReadStoredValues(const std::vector<std::pair<QString, double>> &values)
{
    BeginUpdate();
    try {
        Clear();
        for (const auto &[name, value] : values)
            Add(name, value);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// ---------------------------------------------------------------- TssExpressionEvaluator

TssExpressionEvaluator::TssExpressionEvaluator(QObject *AOwner)
    : QObject(AOwner),
      m_namedValues(std::make_unique<TssNamedValues>()),
      FTempVariables(std::make_unique<TssNamedValues>())
{
    // The temporary values follow the evaluator's own rule, so that "X" and "x" share one cached
    // value or get one each, as the setting says.
    FTempVariables->setCaseSensitive(m_caseSensitive);
}

TssExpressionEvaluator::~TssExpressionEvaluator() = default;

void TssExpressionEvaluator::changed()
{
    if (!m_loading && OnChange)
        OnChange(this);
}

void TssExpressionEvaluator::setExpression(const QString &value)
{
    if (value == FExpression)
        return;
    FExpression = value;
    changed();
}

void TssExpressionEvaluator::setCaseSensitive(bool value)
{
    if (value == m_caseSensitive)
        return;
    m_caseSensitive = value;
    FTempVariables->setCaseSensitive(value);
    m_namedValues->setCaseSensitive(value);
    changed();
}

void TssExpressionEvaluator::setNamedValues(const TssNamedValues &values)
{
    m_namedValues->Assign(&values);
    // Assign has already brought the rule to m_namedValues. This call carries it to the evaluator
    // and the temporary values, and notifies only if the evaluator's setting differs.
    setCaseSensitive(values.CaseSensitive());
}

void TssExpressionEvaluator::Loaded()
{
    m_loading = false;
    if (!FExpression.isEmpty() && OnChange)
        OnChange(this);
}

bool TssExpressionEvaluator::IsBuiltIn(const QString &FuncName) const
{
    return builtInIndex(FuncName) >= 0;
}

double TssExpressionEvaluator::Value()
{
    // The destructor runs on every way out, exceptions included, so a value supplied by OnGetValue
    // is reused within one evaluation and asked for again in the next.
    struct TempReset {
        TssNamedValues &temp;
        ~TempReset() { temp.Clear(); }
    } reset{*FTempVariables};

    // Flags left by earlier floating-point work on this thread would otherwise be reported as a
    // fault of this expression.
    std::feclearexcept(FE_ALL_EXCEPT);
    // An expression that throws does not lower the depth again, so the count has to restart with
    // each evaluation.
    m_depth = 0;
    try {
        FPtr = 0;
        getChar();
        const double result = expression();
        // A null FLook marks the end of the text. In "2 3" the 2 is a whole expression, and the 3
        // left over ends up here.
        if (!FLook.isNull())
            throw EssExpressionError(QStringLiteral("incomplete expression"));
        return result;
    } catch (const EssExpressionError &) {
        // Caught ahead of EssError, its base class, so an error that already has the right type
        // goes on unchanged. The handlers below keep the message and replace the type.
        throw;
    } catch (const EssError &e) {
        throw EssExpressionError(e.message());
    } catch (const UtilityError &e) {
        throw EssExpressionError(e.message());
    } catch (const std::exception &e) {
        throw EssExpressionError(QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------- the parser

void TssExpressionEvaluator::getChar()
{
    // FPtr counts from 1: Value sets it to 0, so the first call makes it 1 and reads index 0. Past
    // the end FLook becomes null, which is neither digit, letter, blank nor operator, so the
    // reading loops stop there without a length test.
    ++FPtr;
    FLook = FPtr <= FExpression.size() ? FExpression.at(FPtr - 1) : QChar();
}

void TssExpressionEvaluator::skipBlanks()
{
    while (FLook == QLatin1Char(' ') || FLook == QLatin1Char('\t'))
        getChar();
}

void TssExpressionEvaluator::expected(const QString &what)
{
    throw EssExpressionError(what + QStringLiteral(" expected"));
}

// Blanks after the symbol are dropped here, so the rule that runs next can test FLook directly.
void TssExpressionEvaluator::match(QChar symbol)
{
    if (FLook != symbol)
        expected(QLatin1Char('\'') + QString(symbol) + QLatin1Char('\''));
    getChar();
    skipBlanks();
}

// name := letter { letter | digit }
QString TssExpressionEvaluator::getName()
{
    if (!isAsciiLetter(FLook))
        expected(QStringLiteral("Name"));
    QString name;
    while (isAsciiLetter(FLook) || isAsciiDigit(FLook)) {
        name += FLook;
        getChar();
    }
    skipBlanks();
    return name;
}

// number := digit { digit } [ "." { digit } ]
double TssExpressionEvaluator::getNumber()
{
    if (!isAsciiDigit(FLook))
        expected(QStringLiteral("Value"));
    // "12.5" goes through 1, 12 and 12 + 5/10 = 12.5. Digits are required before the point but not
    // after it: "5." is 5, while ".5" gives "Value expected". There is no exponent form, so "1e3"
    // stops at the e and is refused as incomplete.
    double value = 0.0;
    while (isAsciiDigit(FLook)) {
        value = value * 10.0 + double(FLook.unicode() - '0');
        getChar();
    }
    if (FLook == QLatin1Char('.')) {
        getChar();
        double divisor = 10.0;
        while (isAsciiDigit(FLook)) {
            value += double(FLook.unicode() - '0') / divisor;
            divisor *= 10.0;
            getChar();
        }
    }
    skipBlanks();
    return checked(value);
}

// expression := [ "+" | "-" ] term { ("+" | "-") term }, the sign only first
double TssExpressionEvaluator::expression()
{
    // The whole text is level 1 and each open bracket or function argument adds one, so 255 nested
    // brackets reach 256 and pass, and one more is refused.
    if (++m_depth > kMaxDepth)
        throw EssExpressionError(QStringLiteral("Expression too deeply nested"));
    // A leading sign works on this zero: "-3+5" computes 0-3 and then -3+5 = 2. It applies to a
    // whole term, so "-2^2" is -4. A term cannot start with a sign, which is why "2*-3" fails with
    // "Value expected".
    double result = 0.0;
    if (FLook != QLatin1Char('+') && FLook != QLatin1Char('-'))
        result = term();
    while (FLook == QLatin1Char('+') || FLook == QLatin1Char('-')) {
        const bool add = FLook == QLatin1Char('+');
        getChar();
        skipBlanks();
        const double t = term();
        result = checked(add ? result + t : result - t);
    }
    --m_depth;
    return result;
}

// term := factor { ("*" | "/" | "^") factor }, all three left-associative
double TssExpressionEvaluator::term()
{
    // The running result is always the left operand, so "2*3^2" is 6^2 = 36 and "2^3^2" is 8^2 =
    // 64. Brackets are needed for the usual reading of powers.
    double result = factor();
    for (;;) {
        const QChar op = FLook;
        if (op != QLatin1Char('*') && op != QLatin1Char('/') && op != QLatin1Char('^'))
            return result;
        getChar();
        skipBlanks();
        const double f = factor();
        if (op == QLatin1Char('*'))
            result = checked(result * f);
        else if (op == QLatin1Char('/'))
            result = checked(result / f);
        else
            result = checked(std::pow(result, f));
    }
}

// factor := "(" expression ")" | identifier | number
double TssExpressionEvaluator::factor()
{
    if (FLook == QLatin1Char('(')) {
        match(QLatin1Char('('));
        const double result = expression();
        match(QLatin1Char(')'));
        return result;
    }
    if (isAsciiLetter(FLook))
        return identifier();
    return getNumber();
}

// identifier := name                       (a named or supplied value)
//             | name "(" expression ")"     (a function of one argument)
//             | name "(" expression "," expression ")"   (Min, Max, Power)
double TssExpressionEvaluator::identifier()
{
    const QString name = getName();

    // Named values come before everything else and hide a function of the same name: with a value
    // called "sin", "sin(1)" yields that value and then fails on the bracket as an incomplete
    // expression.
    const int named = m_namedValues->IndexOf(name);
    if (named >= 0)
        return m_namedValues->ValueByIndex(named);

    // Function names reach this hook as well, ahead of the built-ins, so a handler must leave
    // undefined true for names it does not supply. The cache keeps it from being asked twice for
    // one name in an evaluation.
    if (OnGetValue) {
        const int cached = FTempVariables->IndexOf(name);
        if (cached >= 0)
            return FTempVariables->ValueByIndex(cached);
        double value = 0.0;
        bool undefined = true;
        OnGetValue(this, name, value, undefined);
        if (!undefined) {
            FTempVariables->Add(name, value);
            return value;
        }
    }

    const int builtIn = builtInIndex(name);
    if (builtIn >= 0)
        return this->builtIn(builtIn, name);

    if (OnUserFunction) {
        match(QLatin1Char('('));
        // value carries the argument in and the result out. Once this hook is set, an unknown name
        // without a bracket fails in match with "'(' expected" and does not reach the undefined
        // identifier message below.
        double value = expression();
        match(QLatin1Char(')'));
        bool undefined = true;
        OnUserFunction(this, name, value, undefined);
        if (!undefined)
            return checked(value);
    }

    throw EssExpressionError(QStringLiteral("Undefined identifier \"%1\"").arg(name));
}

double TssExpressionEvaluator::builtIn(int index, const QString &name)
{
    Q_UNUSED(name);
    match(QLatin1Char('('));
    const double x = expression();
    double y = 0.0;
    // The other functions go straight to the closing bracket, so a second argument given to one of
    // them fails there on the comma.
    if (index == fMin || index == fMax || index == fPower) {
        match(QLatin1Char(','));
        y = expression();
    }
    match(QLatin1Char(')'));

    // Reading the arguments may have run hooks that left flags behind; clearing them makes checked
    // report this function's faults alone.
    std::feclearexcept(FE_ALL_EXCEPT);
    switch (index) {
    case fArcCos: return checked(std::acos(x));
    case fArcCosD: return checked(std::acos(x) * 180.0 / kPi);
    case fArcCosH: return checked(std::acosh(x));
    case fArcSin: return checked(std::asin(x));
    case fArcSinD: return checked(std::asin(x) * 180.0 / kPi);
    case fArcSinH: return checked(std::asinh(x));
    case fArcTanH: return checked(std::atanh(x));
    case fCosecant: return checked(1.0 / std::sin(x));
    case fCosH: return checked(std::cosh(x));
    case fCotan: return checked(1.0 / std::tan(x));
    case fLog10: return checked(std::log10(x));
    case fLog2: return checked(std::log2(x));
    case fLn: return checked(std::log(x));
    case fSecant: return checked(1.0 / std::cos(x));
    case fSinH: return checked(std::sinh(x));
    // Half a turn is 200 gradians, so 100 becomes pi/2.
    case fGradToRad: return checked(x * kPi / 200.0);
    case fRadToGrad: return checked(x * 200.0 / kPi);
    case fCeil: return toInt32(checked(std::ceil(x)));
    case fFloor: return toInt32(checked(std::floor(x)));
    case fAbs: return checked(std::fabs(x));
    case fArcTan: return checked(std::atan(x));
    case fArcTanD: return checked(std::atan(x) * 180.0 / kPi);
    case fCos: return checked(std::cos(x));
    case fCosD: return checked(std::cos(x * kPi / 180.0));
    case fExp: return checked(std::exp(x));
    // trunc drops the decimals towards zero, so the sign is kept: -1.25 gives -1.25 + 1 = -0.25.
    case fFrac: return checked(x - std::trunc(x));
    case fRound: return checked(std::nearbyint(x)); // to nearest, halves to even
    case fSin: return checked(std::sin(x));
    case fSinD: return checked(std::sin(x * kPi / 180.0));
    case fSqr: return checked(x * x);
    case fSqrt: return checked(std::sqrt(x));
    case fTan: return checked(std::tan(x));
    case fTanD: return checked(std::tan(x * kPi / 180.0));
    case fTanH: return checked(std::tanh(x));
    case fTrunc: return checked(std::trunc(x));
    case fDegToRad: return checked(x * kPi / 180.0);
    case fRadToDeg: return checked(x * 180.0 / kPi);
    case fMin: return x < y ? x : y;
    case fMax: return x > y ? x : y;
    case fPower: return checked(std::pow(x, y));
    default: break;
    }
    throw EssExpressionError(QStringLiteral("Unknown function"));
}

} // namespace kest
