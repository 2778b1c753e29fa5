/*
 * Gives filter scripts their access to the running import, and compiles them. CompilePascalScript
 * registers the native functions in an environment, compiles the source against it and wraps the
 * result in a TImpPascalScript, which the engine runs through execute(). The reading and writing
 * functions choose their target by the first character of the name: "%" for a global, "+" for an
 * option, "#" for a level, otherwise a field seen from the current zone. Values cross between
 * engine and interpreter through toScript and fromScript. The functions work on CurrentImporter
 * and CurrentZone, so both must be right when a script starts.
 */
#include "importengine/zelImporterScriptFunctions.h"

#include "core/DelphiFormat.h"
#include "importengine/zelImporter.h"
#include "importengine/zelImporterText.h"
#include "importengine/zelImporterTexts.h"

#include <cmath>

namespace kest::importengine {

using kest::script::NativeCall;
using kest::script::Value;
using kest::script::ValueKind;

namespace {

// Texts of the script functions. The first two follow the program's language;
// the others are fixed.
namespace texts {
QString unknownGlobal()
{
    return kest::LangText(QStringLiteral("@zelImporter.Err_UnknownGlobalField"),
                          QStringLiteral("Champ global inconnu : %s"));
}
QString unknownOption()
{
    return kest::LangText(QStringLiteral("@zelImporter.Err_UnknownOption"), QStringLiteral("Option inconnue : %s"));
}
QString wrongGlobalType() { return QStringLiteral("Type de champ incorrect pour %s. Attendu : %s, Effectif : %s"); }
QString wrongOptionType() { return QStringLiteral("Type inconnu pour l'option %s. Attendu : %s, effectif : %s"); }
} // namespace texts

// ---------------------------------------------------------------- values

Value toScript(const ImpVariant &v)
{
    // Empty and Null stay two different values on the script side. Currency passes as its scaled
    // integer, so no digits are lost through a double.
    switch (v.type()) {
    case ImpVariant::Type::Empty: return Value();
    case ImpVariant::Type::Null: return Value::null();
    case ImpVariant::Type::String: return Value::fromString(v.text());
    case ImpVariant::Type::Int32: return Value::fromInt(v.toInt());
    case ImpVariant::Type::Int64: return Value::fromInt64(v.toInt64());
    case ImpVariant::Type::Double: return Value::fromDouble(v.toDouble());
    case ImpVariant::Type::Currency: return Value::fromCurrency(v.currencyScaled());
    case ImpVariant::Type::Boolean: return Value::fromBool(v.toBool());
    case ImpVariant::Type::Date: return Value::fromDate(v.dateSerial());
    }
    return Value();
}

ImpVariant fromScript(const Value &v)
{
    // A reference is followed until a plain value is reached. Kinds without a case of their own,
    // text among them, are taken from the text member.
    switch (v.kind) {
    case ValueKind::Empty: return ImpVariant();
    case ValueKind::Null: return ImpVariant::null();
    case ValueKind::Boolean: return ImpVariant(v.b);
    case ValueKind::Integer: return ImpVariant(int(v.i));
    case ValueKind::Int64: return ImpVariant(qint64(v.i));
    case ValueKind::Double: return ImpVariant(v.d);
    case ValueKind::Currency: return ImpVariant::fromCurrencyScaled(qint64(v.i));
    case ValueKind::Date: return ImpVariant::date(v.d);
    case ValueKind::Ref: return fromScript(*v.ref);
    default: return ImpVariant(v.s);
    }
}

// ---------------------------------------------------------------- names

/// The importer the functions work on: the run's, or the one the script was compiled for.
struct Context
{
    TImporter *owner;
    // Looked up at every call and not when the functions are registered, so a script follows the
    // importer that is running now.
    TImporter &importer() const { return CurrentImporter ? *CurrentImporter : *owner; }
};

// Every character up to the space counts as blank, tabs and control characters included, and so
// does the empty name. An answer of false therefore proves that there is at least one character,
// which lets callers read name.at(0).
bool isBlankName(const QString &name)
{
    for (const QChar c : name) {
        if (c.unicode() > ' ')
            return false;
    }
    return true;
}

/// Splits at the first "."; the part is empty when there is none.
std::pair<QString, QString> splitFirst(const QString &text)
{
    // Only the first dot splits: "a.b.c" gives "a" and "b.c", so a caller that wants a single word
    // splits the rest again.
    const int dot = int(text.indexOf(QLatin1Char('.')));
    if (dot < 0)
        return {text, QString()};
    return {text.left(dot), text.mid(dot + 1)};
}

enum class Part { Current, Old, LastLine, LastNonEmpty };

Part partOf(const QString &part, bool lastNonEmptyAllowed)
{
    // A word that is not known falls back to the current value without an error. "lastnonempty" is
    // honoured for GetString only; the typed readers and IsNull treat it as the current value.
    if (part == QLatin1String("old"))
        return Part::Old;
    if (part == QLatin1String("lastline"))
        return Part::LastLine;
    if (lastNonEmptyAllowed && part == QLatin1String("lastnonempty"))
        return Part::LastNonEmpty;
    return Part::Current;
}

// Returns a reference into the field, so a caller has to use it before the field is written again.
const ImpVariant &selected(const TImpZoneField &f, Part part)
{
    switch (part) {
    case Part::Old: return f.OldValue;
    case Part::LastLine: return f.LastLineValue;
    case Part::LastNonEmpty: return f.LastNonEmptyValue;
    default: return f.Value;
    }
}

impFieldType fieldType(const TImpZoneField &f)
{
    // A field without a definition gets iftNull, which none of the readers or writers asks for, so
    // their type tests turn it away.
    return f.fFieldDef ? f.fFieldDef->ftype : iftNull;
}

TImpZoneField *zoneField(const QString &name)
{
    // The search starts at the current zone and goes through its chain. The scripts at the
    // beginning and end of a file run without a zone and get nullptr here.
    return CurrentZone ? CurrentZone->FindFieldInChain(name) : nullptr;
}

/// The field of a level, "#level.field". A zone of the level that holds the
/// field itself answers first. Otherwise the field comes from the parent chain of
/// the level's zone that the current record descends from, so that a child record
/// reads its own parent's values; only when the current record has no zone of
/// that level does the engine's own rule (the last zone of the level) answer.
TImpZoneField *fieldOfLevel(TImporter &imp, TImpLevel *level, const QString &name)
{
    for (TImpZone *z : imp.Zones) {
        if (z->fLevel != level)
            continue;
        for (TImpZoneField *f : z->fFields) {
            if (f->fFieldDef && f->fFieldDef->fname == name)
                return f;
        }
    }
    // The limit of 1000 steps ends the climb even if the parent links form a ring.
    int guard = 0;
    for (TImpZone *z = CurrentZone; z && guard < 1000; z = z->fParent, ++guard) {
        // The search goes on from the parent because the fields of the level's own zones were all
        // compared in the loop above.
        if (z->fLevel == level)
            return z->fParent ? z->fParent->FindFieldInChain(name) : nullptr;
    }
    return imp.FindFieldByLevel(level, name);
}

TImpGlobalField *globalOf(TImporter &imp, const QString &name, impFieldType wanted)
{
    // The type must match exactly, with no conversion. GetInteger('%filename') throws, because
    // that global is a string. The exception ends the script, unlike a field of the wrong type,
    // which the typed readers answer with an empty value.
    TImpGlobalField *g = imp.GlobalFields.findByName(name);
    if (!g)
        throw EImporterException(Fmt(texts::unknownGlobal(), name));
    if (g->ftype != wanted)
        throw EImporterException(Fmt(texts::wrongGlobalType(), name, FieldTypeName(wanted), FieldTypeName(g->ftype)));
    return g;
}

TImpOption *optionOf(TImporter &imp, const QString &name, impFieldType wanted)
{
    TImpOption *o = imp.Options.findByName(name);
    if (!o)
        throw EImporterException(Fmt(texts::unknownOption(), name));
    if (o->ftype != wanted)
        throw EImporterException(Fmt(texts::wrongOptionType(), name, FieldTypeName(wanted), FieldTypeName(o->ftype)));
    return o;
}

/// The global ("%") or option ("+") value a typed reader reads; false when the name is a field's.
bool readNamedValue(TImporter &imp, const QString &name, impFieldType wanted, Value &out)
{
    // The prefix is cut off before the search, so "%filename" looks for "filename". A false result
    // tells the caller to try the name as a field; an unknown global or option does not return at
    // all, it throws.
    if (name.startsWith(QLatin1Char('%'))) {
        out = toScript(globalOf(imp, name.mid(1), wanted)->value());
        return true;
    }
    if (name.startsWith(QLatin1Char('+'))) {
        out = toScript(optionOf(imp, name.mid(1), wanted)->value);
        return true;
    }
    return false;
}

QString fieldText(const TImpZoneField *f, const QString &partName, const kest::script::FormatSettings &fs)
{
    if (!f)
        return QString();
    // A field read as text is given as it stands, and its part is not looked at: "price.old" then
    // gives the current value.
    if (f->ReadAsString)
        return kest::script::varToStr(toScript(f->Value), fs);
    // Other types give the empty text and no error, so a date or a float that is not read as text
    // has to be fetched by its own reader.
    const impFieldType t = fieldType(*f);
    if (t != iftString && t != iftInteger)
        return QString();
    return kest::script::varToStr(toScript(selected(*f, partOf(partName, true))), fs);
}

/// A typed field read: the field must be of the wanted type; Null and no field give the empty value.
bool typedField(const QString &name, impFieldType wanted, Value &out)
{
    // For "qty.old" the field is "qty" and the part "old". False covers a missing field, a wrong
    // type and an empty value alike; the reader then converts an empty Value, so a script cannot
    // tell the three apart except through IsNull.
    const auto [field, part] = splitFirst(name);
    const TImpZoneField *f = zoneField(field);
    if (!f || fieldType(*f) != wanted)
        return false;
    const ImpVariant &v = selected(*f, partOf(part, false));
    if (v.isNull() || v.isEmpty())
        return false;
    out = toScript(v);
    return true;
}

// Being noreturn, it lets callers use the level pointer straight after their null test.
[[noreturn]] void unknownLevel(const char *function, const QString &level, const QString &wanted)
{
    throw EImporterException(Fmt(QStringLiteral("%s: unknown level \"#%s\" (wanted \"%s\")"),
                                 QLatin1String(function), level, wanted));
}

/// A field a writer writes, found by the writer's rule; throws its not-found message.
struct WriteTarget
{
    TImpZoneField *field = nullptr;
    QString part;
    // True when the field was found from the current zone. Only then does PutString mark it as
    // postable; a write to another level changes the value alone.
    bool throughZone = true;
};

// A missing table is logged, not thrown, so the script goes on, and each caller supplies its own
// answer for null.
TImpLookupTable *lookupTable(TImporter &imp, const QString &name, const char *function)
{
    TImpLookupTable *t = imp.LookupTables.FindByName(name);
    if (!t && imp.hasLog())
        imp.Log(Fmt(QStringLiteral("%s: Lookup table %s not found"), QLatin1String(function), name));
    return t;
}

// Works depth first, so child zones are closed before the record they hang from. IgnoreCurrentRec
// has to be set before CloseZone, or the close would meet a record not yet marked. The depth limit
// and the test against the zone itself keep a faulty parent chain from recursing without end.
void abortZoneTree(TImporter &imp, TImpZone *zone, int depth)
{
    if (depth > 1000)
        return;
    for (TImpZone *child : imp.Zones) {
        if (child->fParent == zone && child != zone)
            abortZoneTree(imp, child, depth + 1);
    }
    zone->IgnoreCurrentRec = true;
    zone->CloseZone(false);
}

// Compares with case, unlike the field names, which the functions put in lower case first. Zone
// names in reload and abortzone must be spelled as in the filter.
TImpZone *zoneNamedExactly(TImporter &imp, const QString &name)
{
    for (TImpZone *z : imp.Zones) {
        if (z->fname == name)
            return z;
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- the functions

void RegisterImporterScriptFunctions(TImporter &importer, TImpPascalScript &script,
                                     kest::script::Environment &env)
{
    // Copied into each closure, because the closures live on after this function has returned. The
    // pointer inside stays valid since the importer owns the scripts that use it.
    const Context ctx{&importer};
    kest::script::registerDateLibrary(env);

    env.addFunction("function GetString(name:String):String;", [ctx](NativeCall &c) {
        TImporter &imp = ctx.importer();
        const QString name = AsciiLower(c.string(0));
        if (name.isEmpty())
            return c.setResult(QString());
        // The result of readNamedValue needs no test, as the first character has just shown that
        // the name is a global or an option.
        if (name.at(0) == QLatin1Char('%') || name.at(0) == QLatin1Char('+')) {
            Value v;
            readNamedValue(imp, name, iftString, v);
            return c.setResult(kest::script::toString(v, c.settings()));
        }
        if (name.at(0) == QLatin1Char('#')) {
            // "#order.total.old" is split twice: level "order", then field "total" and part "old".
            // An unknown level throws, while an unknown field gives the empty text.
            const auto [level, rest] = splitFirst(name.mid(1));
            TImpLevel *l = imp.Levels.FindLevel(level);
            if (!l)
                unknownLevel("codeGetString", level, name);
            const auto [field, part] = splitFirst(rest);
            return c.setResult(fieldText(fieldOfLevel(imp, l, field), part, c.settings()));
        }
        const auto [field, part] = splitFirst(name);
        c.setResult(fieldText(zoneField(field), part, c.settings()));
    });

    // Builds the four typed readers from one body. The type wanted decides what may be read, and
    // convert shapes the result as the declared return type. A blank name or a field that cannot
    // be read also passes through convert, as an empty Value, so the script still receives a value
    // of the right type.
    const auto typedReader = [ctx](impFieldType wanted, auto convert) {
        return [ctx, wanted, convert](NativeCall &c) {
            TImporter &imp = ctx.importer();
            const QString name = AsciiLower(c.string(0));
            Value v;
            if (isBlankName(name)) {
                v = Value();
            } else if (!readNamedValue(imp, name, wanted, v) && !typedField(name, wanted, v)) {
                v = Value();
            }
            c.setResult(convert(v, c.settings()));
        };
    };
    env.addFunction("function GetInteger(name:String):Integer;",
                    typedReader(iftInteger, [](const Value &v, const kest::script::FormatSettings &fs) {
                        return Value::fromInt(kest::script::toInt32(v, fs));
                    }));
    env.addFunction("function GetFloat(name:String):Double;",
                    typedReader(iftFloat, [](const Value &v, const kest::script::FormatSettings &fs) {
                        return Value::fromDouble(kest::script::toDouble(v, fs));
                    }));
    env.addFunction("function GetDate(name:String):TDateTime;",
                    typedReader(iftDate, [](const Value &v, const kest::script::FormatSettings &fs) {
                        return Value::fromDate(kest::script::toDate(v, fs));
                    }));
    env.addFunction("function GetBoolean(name:String):Boolean;",
                    typedReader(iftBoolean, [](const Value &v, const kest::script::FormatSettings &fs) {
                        return Value::fromBool(kest::script::toBool(v, fs));
                    }));

    env.addFunction("procedure PutString(name,value:String);", [ctx](NativeCall &c) {
        TImporter &imp = ctx.importer();
        const QString name = AsciiLower(c.string(0));
        const QString value = c.string(1);
        if (isBlankName(name))
            return;
        // Globals are handled first and return early, since they have neither a part nor a
        // postable mark.
        if (name.at(0) == QLatin1Char('%')) {
            globalOf(imp, name.mid(1), iftString)->setValue(ImpVariant(value));
            return;
        }
        WriteTarget t;
        QString used;
        if (name.at(0) == QLatin1Char('#')) {
            const auto [level, rest] = splitFirst(name.mid(1));
            TImpLevel *l = imp.Levels.FindLevel(level);
            if (!l)
                unknownLevel("codePutString", level, rest);
            // After a level the whole rest is the field name, dots included, so no part can be
            // given on this path.
            used = rest;
            t.field = fieldOfLevel(imp, l, rest);
            t.throughZone = false;
        } else {
            const auto [field, rest] = splitFirst(name);
            used = field;
            // Only the first word after the field counts: "price.codetype.x" gives "codetype".
            t.part = splitFirst(rest).first;
            t.field = zoneField(field);
        }
        if (!t.field)
            throw EImporterException(Fmt(QStringLiteral("codePutString: field \"%s\" not found"), used));
        const impFieldType type = fieldType(*t.field);
        // "codetype" writes the field's code type and leaves its value alone. Any other part is
        // ignored on writing, so "name.old" sets the current value. A boolean field takes text
        // too, which is converted first; the remaining types throw.
        if (type == iftString) {
            if (t.part == QLatin1String("codetype"))
                t.field->fCodeType = value;
            else
                t.field->Value = ImpVariant(value);
        } else if (type == iftBoolean) {
            t.field->Value = TextToBooleanVariant(value);
        } else {
            throw EImporterException(Fmt(QStringLiteral("codePutString: %s is not of type String"), used));
        }
        // Set for a field reached through the current zone, also when just its code type was
        // written.
        if (t.throughZone)
            t.field->IsPostable = true;
    });

    // PutInteger, PutFloat, PutDate and PutBoolean name a field by the whole name.
    const auto typedWriter = [ctx](const char *function, impFieldType wanted, const char *typeWord,
                                   bool globals, bool levels, auto make) {
        // The two flags say which prefixes a writer understands: PutInteger and PutFloat take "%",
        // PutDate takes "%" and "#", PutBoolean neither. Without the flag the character stays part
        // of the name, so it is looked up as a field and normally ends in the "not found"
        // exception.
        return [ctx, function, wanted, typeWord, globals, levels, make](NativeCall &c) {
            TImporter &imp = ctx.importer();
            const QString name = AsciiLower(c.string(0));
            if (isBlankName(name))
                return;
            // The converters read one member of Value directly, so they rely on the parameter type
            // in the function's declaration having brought the argument to that kind.
            const ImpVariant value = make(c.arg(1));
            if (globals && name.at(0) == QLatin1Char('%')) {
                globalOf(imp, name.mid(1), wanted)->setValue(value);
                return;
            }
            TImpZoneField *f;
            QString used = name;
            bool throughZone = true;
            if (levels && name.at(0) == QLatin1Char('#')) {
                const auto [level, rest] = splitFirst(name.mid(1));
                TImpLevel *l = imp.Levels.FindLevel(level);
                if (!l)
                    unknownLevel(function, level, rest);
                used = rest;
                f = fieldOfLevel(imp, l, rest);
                throughZone = false;
            } else {
                f = zoneField(name);
            }
            if (!f)
                throw EImporterException(Fmt(QStringLiteral("%s: %s not found"), QLatin1String(function), used));
            // No widening takes place: PutInteger on a float field throws instead of storing a
            // whole number.
            if (fieldType(*f) != wanted)
                throw EImporterException(Fmt(QStringLiteral("%s: %s is not of type %s"), QLatin1String(function), used,
                                             QLatin1String(typeWord)));
            f->Value = value;
            if (throughZone)
                f->IsPostable = true;
        };
    };
    env.addFunction("procedure PutInteger(name:String; value:Integer);",
                    typedWriter("codePutInteger", iftInteger, "Integer", true, false,
                                [](const Value &v) { return ImpVariant(int(v.i)); }));
    env.addFunction("procedure PutBoolean(name:String; value:Boolean);",
                    typedWriter("codePutBoolean", iftBoolean, "Boolean", false, false,
                                [](const Value &v) { return ImpVariant(v.b); }));
    env.addFunction("procedure PutFloat(name:String; value:Double);",
                    typedWriter("codePutFloat", iftFloat, "Float", true, false,
                                [](const Value &v) { return ImpVariant(v.d); }));
    env.addFunction("procedure PutDate(name:String; value:TDateTime);",
                    typedWriter("codePutDate", iftDate, "Date", true, true,
                                [](const Value &v) { return ImpVariant::date(v.d); }));

    // An unknown level answers 0 here, where the "#level" names of the readers and writers throw.
    env.addFunction("function GetLastSerial(level:String):Integer;", [ctx](NativeCall &c) {
        TImpLevel *l = ctx.importer().Levels.FindLevel(AsciiLower(c.string(0)));
        c.setResult(l ? l->Serial : 0);
    });
    env.addFunction("function Eval(name:String):Integer;", [](NativeCall &c) {
        // Text that is not a number, or a number outside 32 bits, gives 0: "12" gives 12 and
        // "3000000000" gives 0. A script cannot tell such a case from a real 0.
        bool ok = false;
        const qint64 v = ReadPlatformInteger(c.string(0), &ok);
        c.setResult(ok && v >= INT32_MIN && v <= INT32_MAX ? int(v) : 0);
    });
    env.addFunction("function DEval(name:String):Double;", [](NativeCall &c) {
        QString text = c.string(0);
        // With the comma turned into a point and the English settings, "3,5" and "3.5" both give
        // 3.5 whatever separators the program uses. Text that cannot be read gives 0.
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        double v = 0;
        if (!kest::script::tryStrToFloat(text, v, kest::script::FormatSettings::english()))
            v = 0;
        c.setResult(v);
    });
    env.addFunction("function power(value:double; exponent:Integer):Double;", [](NativeCall &c) {
        double base = c.real(0);
        const int64_t exponent = c.integer(1);
        // The magnitude is taken in unsigned arithmetic, because negating the smallest 64-bit
        // integer as a signed value would overflow.
        uint64_t n = exponent < 0 ? uint64_t(0) - uint64_t(exponent) : uint64_t(exponent);
        double r = 1;
        // Squares the base once per bit of the exponent and multiplies it in where the bit is set.
        // For exponent 5, binary 101, r becomes b, then the base grows to b^4, and r ends as b^5.
        // Exponent 0 skips the loop and gives 1.
        while (n) {
            if (n & 1)
                r *= base;
            base *= base;
            n >>= 1;
        }
        if (exponent < 0) {
            // A negative exponent takes the reciprocal at the end: power(2, -3) is 1/8 = 0.125. If
            // the positive power is 0, as with base 0, the script gets a division error and not an
            // infinity.
            if (r == 0)
                throw kest::script::ScriptError(QStringLiteral("Floating point division by zero"),
                                                QStringLiteral("EZeroDivide"));
            r = 1 / r;
        }
        c.setResult(r);
    });
    env.addFunction("function IsNull(name:String):Boolean;", [ctx](NativeCall &c) {
        TImporter &imp = ctx.importer();
        const QString name = AsciiLower(c.string(0));
        if (name.startsWith(QLatin1Char('%'))) {
            const TImpGlobalField *g = globalOf(imp, name.mid(1), iftInteger);
            return c.setResult(g->IsVariant && g->value().isNull());
        }
        const auto [field, part] = splitFirst(name);
        const TImpZoneField *f = zoneField(field);
        // A missing field, a null value and an empty text all count as null. The field's type
        // plays no part, so this works for fields of any type.
        c.setResult(!f || selected(*f, partOf(part, false)).isNullOrEmptyText());
    });
    env.addFunction("function TestRegex(str,expression,options:String):Boolean;", [](NativeCall &c) {
        // Only the letter "i" is looked for in the options, here and in ReplaceRegex; other
        // letters have no effect.
        const bool ci = c.string(2).contains(QLatin1Char('i'));
        c.setResult(CachedRegex(c.string(1), ci).match(c.string(0)).hasMatch());
    });
    env.addFunction("function ReplaceRegex(str,expression,replacewith,options:String):string;", [](NativeCall &c) {
        const bool ci = c.string(3).contains(QLatin1Char('i'));
        c.setResult(RegexReplaceAll(c.string(0), CachedRegex(c.string(1), ci), c.string(2)));
    });
    env.addFunction("function reload(zonename:String; index:integer):Boolean;", [ctx](NativeCall &c) {
        TImporter &imp = ctx.importer();
        // Without a reload callback the zone is not even searched for, so the script gets false in
        // both cases.
        TImpZone *zone = imp.OnReload ? zoneNamedExactly(imp, c.string(0)) : nullptr;
        if (!zone)
            return c.setResult(false);
        // The reloaded zone stays current after the call, so unprefixed names in the rest of the
        // script are looked up from that zone.
        CurrentZone = zone;
        c.setResult(imp.OnReload(&imp, zone, int(c.integer(1))));
    });
    env.addFunction("procedure resave;", [ctx](NativeCall &) {
        TImporter &imp = ctx.importer();
        // Saves the record of whichever zone is current, which after reload is the reloaded one.
        // Without a callback or a zone nothing happens.
        if (imp.OnResave && CurrentZone)
            imp.OnResave(&imp, CurrentZone);
    });
    env.addFunction("procedure debug(alog:String);", [ctx](NativeCall &c) { ctx.importer().Log(c.string(0), true, 0); });
    env.addFunction("procedure AbortThisLine;", [ctx](NativeCall &) {
        TImporter &imp = ctx.importer();
        TImpZone *zone = CurrentZone;
        if (!zone)
            return;
        if (imp.hasLog()) {
            const QString level = zone->fLevel ? zone->fLevel->fname : QString();
            imp.Log(Fmt(QStringLiteral("* %s.codeAbortThisLine (Line=%d)"), level, imp.currligne), true);
            imp.Log(Fmt(QStringLiteral("Serial-- %d [codeAbortThisLine]"), zone->fLevel ? zone->fLevel->Serial : 0), true);
        }
        // The current zone and all zones below it are dropped together. The script itself is not
        // stopped, so statements after this call still run.
        abortZoneTree(imp, zone, 0);
    });
    env.addFunction("procedure AbortWholeFile(s:string);", [ctx](NativeCall &c) {
        TImporter &imp = ctx.importer();
        imp.Log(c.string(0));
        // ProcessTab adds this text to its verdict when the pass ends fatally or with nothing
        // posted. The flag is tested after the current line, so the script and the rest of that
        // line still run.
        imp.status_lasterror = c.string(0);
        imp.AbortFile = true;
    });
    env.addFunction("procedure Fatal(s:string);", [ctx](NativeCall &c) {
        TImporter &imp = ctx.importer();
        imp.Log(c.string(0));
        imp.AbortFile = true;
        // Goes further than AbortWholeFile: the loops over passes, sheets and files all test this
        // flag, so the files that follow are not opened.
        imp.FatalError = true;
    });
    env.addFunction("procedure abortzone(zonename:String);", [ctx](NativeCall &c) {
        TImporter &imp = ctx.importer();
        const QString wanted = c.string(0);
        const QString current = CurrentZone ? CurrentZone->fname : QString();
        imp.Log(Fmt(QStringLiteral("* %s.AbortZone(%s)"), current, wanted));
        // An empty name means the current zone, which may itself be missing, as in a script at the
        // beginning of a file. That case ends in the same log line as an unknown name.
        TImpZone *zone = wanted.isEmpty() ? CurrentZone : zoneNamedExactly(imp, wanted);
        if (!zone) {
            imp.Log(Fmt(QStringLiteral("* %s.AbortZone(%s) : Zone inconnue !"), current, wanted));
            return;
        }
        // Closed first, while the zone still counts as valid, and only then taken out of use.
        zone->CloseZone(true);
        zone->isvalid = false;
        zone->ZoneIsExcluded = true;
    });
    env.addFunction("procedure log(alog:String);", [ctx](NativeCall &c) { ctx.importer().Log(c.string(0), false, 0); });

    env.addFunction("function lookup_count(ALookupName:String):Integer;", [ctx](NativeCall &c) {
        const TImpLookupTable *t = lookupTable(ctx.importer(), c.string(0), "codeLookup_Count");
        // -1 stands for an unknown table, so a script can tell it from an existing table that is
        // empty, which gives 0.
        c.setResult(t ? t->GetCount() : -1);
    });
    env.addFunction("procedure lookup_clear(ALookupName:String);", [ctx](NativeCall &c) {
        if (TImpLookupTable *t = lookupTable(ctx.importer(), c.string(0), "codeLookup_Clear"))
            t->Clear();
    });
    env.addFunction("function Lookup_HasKey(ALookupname,AKey:String):Boolean;", [ctx](NativeCall &c) {
        const TImpLookupTable *t = lookupTable(ctx.importer(), c.string(0), "codeLookup_HasKey");
        c.setResult(t && t->IndexOf(c.string(1)) >= 0);
    });
    env.addFunction("function Lookup_Get(ALookupname,AKey:String):Variant;", [ctx](NativeCall &c) {
        // An unknown table answers -1, which filter scripts test for.
        const TImpLookupTable *t = lookupTable(ctx.importer(), c.string(0), "codeLookup_Get");
        c.setResult(t ? toScript(t->GetValue(c.string(1))) : Value::fromInt(-1));
    });
    env.addFunction("function Lookup_GetKey(ALookupname:String; indice:Integer):String;", [ctx](NativeCall &c) {
        TImporter &imp = ctx.importer();
        const TImpLookupTable *t = lookupTable(imp, c.string(0), "codeLookup_GetKey");
        if (!t)
            return c.setResult(QString());
        const int64_t index = c.integer(1);
        // Valid positions run from 0 to the count minus 1: with 3 keys, index 3 is already outside
        // and ends the walk.
        if (index < 0 || index >= t->GetCount()) {
            // Scripts walk the keys until the empty text: say so in the log, never in a dialog.
            imp.Log(Fmt(QStringLiteral("Lookup_GetKey hors limite : [%s] %d (max=%d)"), c.string(0), index,
                        t->GetCount() - 1));
            return c.setResult(QString());
        }
        const QString &key = t->KeyAt(int(index));
        // A key that contains "=" is cut at the first one, so "A=1" is given as "A".
        const int eq = int(key.indexOf(QLatin1Char('=')));
        c.setResult(eq >= 0 ? key.left(eq) : key);
    });
    env.addFunction("procedure Lookup_Set(ALookupname,AKey:String; AValue:Variant);", [ctx](NativeCall &c) {
        if (TImpLookupTable *t = lookupTable(ctx.importer(), c.string(0), "codeLookup_Set"))
            t->SetValue(c.string(1), fromScript(c.arg(2)));
    });
    env.addFunction("procedure lookup_dump(ALookupName:String);", [ctx](NativeCall &c) {
        TImporter &imp = ctx.importer();
        const TImpLookupTable *t = lookupTable(imp, c.string(0), "codeLookup_Dump");
        if (!t || !imp.hasLog())
            return;
        if (t->GetCount() == 0) {
            imp.Log(Fmt(QStringLiteral("Lookup table %s is empty"), c.string(0)));
            return;
        }
        for (int k = 0; k < t->GetCount(); ++k)
            imp.Log(t->KeyAt(k) + QStringLiteral(" = ") + kest::script::varToStr(toScript(t->ValueAt(k)), c.settings()));
    });

    // One variable per field definition declared so far.
    for (const TImpFieldDef *def : importer.FieldDefs) {
        // A date is declared as Double like a float, since it travels as a serial number. Types
        // not listed get no script variable and are reached only through the functions.
        switch (def->ftype) {
        case iftString: env.addScriptVariable(def->fname, QStringLiteral("String")); break;
        case iftInteger: env.addScriptVariable(def->fname, QStringLiteral("Integer")); break;
        case iftFloat:
        case iftDate: env.addScriptVariable(def->fname, QStringLiteral("Double")); break;
        default: break;
        }
    }
    env.addScriptVariable(QStringLiteral("value"), QStringLiteral("Variant"));
    if (importer.OnAddCode)
        importer.OnAddCode(&importer, &script);
}

// ---------------------------------------------------------------- the script object

TImpPascalScript::TImpPascalScript(TImporter &importer) : m_importer(importer) {}
TImpPascalScript::~TImpPascalScript() = default;

// Gives null for a null pointer as well as for a script made by another compiler, so callers need
// just one test.
TImpPascalScript *TImpPascalScript::from(TImpScript *script)
{
    return dynamic_cast<TImpPascalScript *>(script);
}

bool TImpPascalScript::execute()
{
    // Without a compiled script the run fails with a message and does not throw.
    if (!m_script) {
        m_errorText = QStringLiteral("Script non compilé");
        return false;
    }
    // The reset drops what the previous run left in the variables, so values given through
    // setVariable beforehand must be written again after it. They are used for one run: the list
    // is emptied before the script starts.
    m_script->resetGlobals();
    for (const auto &pending : m_pending)
        m_script->setVariable(pending.first, pending.second);
    m_pending.clear();
    const kest::script::RunResult r = m_script->execute();
    // A run cut short by the step limit or by the user gets a text naming the script and the line;
    // otherwise the interpreter's own message is kept, also when the run went well.
    switch (r.stop) {
    case kest::script::RunStop::StepLimit:
        m_errorText = Fmt(tr::ScriptLimiteDePas(), m_name, r.line, m_script->stepLimit());
        break;
    case kest::script::RunStop::Interrupted:
        m_errorText = Fmt(tr::ScriptInterrompu(), m_name, r.line);
        break;
    case kest::script::RunStop::None:
        m_errorText = r.message;
        break;
    }
    m_errorLine = r.line;
    m_errorColumn = r.column;
    return r.ok;
}

bool TImpPascalScript::hasVariable(const QString &name) const
{
    return m_script && m_script->variableIndex(name) >= 0;
}

ImpVariant TImpPascalScript::variable(const QString &name) const
{
    // An unknown name gives an empty value, so callers that must tell the two apart ask
    // hasVariable first.
    const int index = m_script ? m_script->variableIndex(name) : -1;
    return index < 0 ? ImpVariant() : fromScript(m_script->variable(index));
}

void TImpPascalScript::setVariable(const QString &name, const ImpVariant &value)
{
    const int index = m_script ? m_script->variableIndex(name) : -1;
    if (index < 0)
        return;
    // A value that cannot be turned into the variable's declared type, such as a word for an
    // Integer, leaves the variable empty instead of stopping the import.
    try {
        m_script->setVariable(index, toScript(value));
    } catch (const kest::script::ScriptError &) {
        m_script->setVariable(index, Value());
    }
    // Read back so that the pending list keeps the value in its converted form, which execute()
    // can write again without a new conversion error.
    const Value stored = m_script->variable(index);
    // One entry per variable, with the last value winning, so setting the same name twice before a
    // run does not lengthen the list.
    for (auto &pending : m_pending) {
        if (pending.first == index) {
            pending.second = stored;
            return;
        }
    }
    m_pending.emplace_back(index, stored);
}

// ---------------------------------------------------------------- compiling

kest::script::FormatSettings ImporterScriptSettings()
{
    // Copied member by member because the interpreter has a settings type of its own. Scripts thus
    // write numbers and dates as the rest of the program does. The copy is taken at compile time,
    // so a later change of the defaults does not reach scripts already compiled.
    const kest::FormatSettings &p = kest::defaultFormatSettings();
    kest::script::FormatSettings s;
    s.decimalSeparator = p.decimalSeparator;
    s.thousandSeparator = p.thousandSeparator;
    s.dateSeparator = p.dateSeparator;
    s.timeSeparator = p.timeSeparator;
    s.shortDateFormat = p.shortDateFormat;
    s.longDateFormat = p.longDateFormat;
    s.shortTimeFormat = p.shortTimeFormat;
    s.longTimeFormat = p.longTimeFormat;
    s.timeAMString = p.timeAMString;
    s.timePMString = p.timePMString;
    s.currencyString = p.currencyString;
    s.currencyFormat = p.currencyFormat;
    s.negCurrFormat = p.negCurrFormat;
    s.currencyDecimals = p.currencyDecimals;
    for (const QString &n : p.shortMonthNames)
        s.shortMonthNames << n;
    for (const QString &n : p.longMonthNames)
        s.longMonthNames << n;
    for (const QString &n : p.shortDayNames)
        s.shortDayNames << n;
    for (const QString &n : p.longDayNames)
        s.longDayNames << n;
    return s;
}

std::unique_ptr<TImpScript> CompilePascalScript(TImporter &importer, const QString &name, const QString &source)
{
    auto script = std::make_unique<TImpPascalScript>(importer);
    kest::script::Environment env;
    env.setFormatSettings(ImporterScriptSettings());
    // With short circuit, the right side of "and" is not evaluated once the left side is false, so
    // a script may test a value first and use it in the same condition.
    env.setBooleanShortCircuit(true);
    // The environment is a local variable and the script only borrows its address, so that an
    // OnAddCode callback can add declarations during registration. It is cleared on the normal
    // path and on the exception path, or the script would keep a dangling pointer.
    script->m_environment = &env;
    try {
        RegisterImporterScriptFunctions(importer, *script, env);
    } catch (...) {
        script->m_environment = nullptr;
        throw;
    }
    script->m_environment = nullptr;
    kest::script::CompileResult compiled = kest::script::compile(source, env);
    // The errors are worded with the source at hand, so that a message can quote the line
    // concerned. The half-built script is freed by its unique_ptr when this throws.
    if (!compiled.ok())
        throw EImporterException(Fmt(QStringLiteral("Erreur de compilation pour %s\r\n%s"), name,
                                     kest::script::compileErrorText(source, compiled.errors)));
    script->m_script = std::move(compiled.script);
    script->m_name = name;
    // Ends a script that loops without end; execute() then reports the limit together with the
    // line it had reached.
    script->m_script->setStepLimit(kScriptStepLimit);
    // The importer owns its scripts, so its flag outlives them.
    script->m_script->setInterruptFlag(&importer.UserAbort);
    return script;
}

void InstallPascalScripts()
{
    // Has to run before a filter that holds scripts is loaded, as CompileScript throws while no
    // compiler is set. Calling it again puts the same function in place.
    setScriptCompiler(&CompilePascalScript);
}

} // namespace kest::importengine
