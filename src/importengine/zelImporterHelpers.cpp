// The value side of the importer: a zone field's typed value read from the
// current line, the helpers a filter attaches to fields, and the position
// test that header search, activity tests and new-record conditions share.

#include "importengine/SsExpEval.h"
#include "importengine/zelImporter.h"
#include "importengine/zelImporterText.h"
#include "importengine/zelImporterTexts.h"

#include "core/Wtool32.h"

namespace kest::importengine {

namespace {

// The same placeholder as in the header patterns of SearchHeaders; here it is filled into the
// texts of the helpers.
const QString kZoneGroup = QStringLiteral("%zg%");

QString withZoneGroup(const QString &text, const TImpZone *zone)
{
    // Without a zone the placeholder is replaced by nothing, so it never reaches the result as
    // literal text.
    if (!text.contains(kZoneGroup))
        return text;
    QString out = text;
    out.replace(kZoneGroup, zone ? zone->fActiveZoneGroupIdentifier : QString());
    return out;
}

// Lets the messages below name a zone without testing for null each time.
QString zoneName(const TImpZone *zone) { return zone ? zone->fname : QString(); }

/// The text a helper works on: decimal texts for numbers ("." whatever the
/// user's settings, so that they read back the same), "true"/"false".
ImpVariant asHelperText(const ImpVariant &v)
{
    switch (v.type()) {
    case ImpVariant::Type::Double:
    case ImpVariant::Type::Currency:
    case ImpVariant::Type::Int32:
    case ImpVariant::Type::Boolean: return ImpVariant(VariantToText(v));
    // Dates, 64-bit integers, Null and Empty pass through unchanged. The regex helpers then turn
    // Null and Empty into an empty text and leave dates and 64-bit integers alone.
    default: return v;
    }
}

/// Evaluates an expression text with a fresh evaluator (no named values, no events).
double evaluate(const QString &expression)
{
    // A kest::EssError thrown in here is caught by both callers in ApplyHelper, which add the
    // expression, zone and field to the message.
    TssExpressionEvaluator evaluator;
    evaluator.setExpression(expression);
    return evaluator.Value();
}

/// The variant type code the log helper shows for a value it can't print.
int variantTypeCode(const ImpVariant &v)
{
    // The log helper prints strings, 32-bit integers, booleans, doubles and currencies itself, so
    // from there only Empty, Null, Date and Int64 arrive here.
    switch (v.type()) {
    case ImpVariant::Type::Empty: return 0;
    case ImpVariant::Type::Null: return 1;
    case ImpVariant::Type::Int32: return 3;
    case ImpVariant::Type::Double: return 5;
    case ImpVariant::Type::Currency: return 6;
    case ImpVariant::Type::Date: return 7;
    case ImpVariant::Type::Boolean: return 11;
    case ImpVariant::Type::Int64: return 20;
    case ImpVariant::Type::String: return 258;
    }
    return 0;
}

/// The regex helper's replacement ("windows_date" reads a day number).
/// Returns whether the pattern matched.
bool regexReplace(ImpVariant &value, const TImpHelper *h, const TImpZone *zone)
{
    // A missing value becomes an empty text so that a pattern such as "^$" can give it a
    // replacement. The value is changed in place, so it stays an empty text, no longer Null, even
    // when the pattern does not match.
    if (value.isNull() || value.isEmpty())
        value = ImpVariant(QString());
    if (!value.isString())
        return false;
    const QRegularExpression re = CachedRegex(h->fFind, false);
    const QString text = value.text();
    // This word in place of a replacement text selects a conversion. The pattern only decides
    // whether it applies: the whole text, not the matched part, is read as the day number, and the
    // result is a text, not a date value.
    if (h->fReplace == QLatin1String("windows_date")) {
        if (!re.match(text).hasMatch())
            return false;
        const int days = kest::StrToIntOrZero(text);
        value = ImpVariant(SerialToDate(double(days)).toString(QStringLiteral("yyyy-MM-dd")));
        return true;
    }
    if (!re.match(text).hasMatch())
        return false;
    // The zone group placeholder is filled into the replacement only; the search pattern is used
    // as written.
    value = ImpVariant(RegexReplaceAll(text, re, withZoneGroup(h->fReplace, zone)));
    return true;
}

} // namespace

// ---------------------------------------------------------------- typed value

ImpVariant TImporter::ValueForZoneField(TImpZoneField *AField)
{
    // The default is handed to the typed cell readers below and is what comes back if a reader
    // leaves it untouched. Text fields do not use it.
    ImpVariant value = AField->defaultvalue;
    // A forced value wins over everything, and the cell is not read at all.
    if (!AField->forcedvalue.isNull())
        return AField->forcedvalue;
    const impFieldType type = AField->fFieldDef ? AField->fFieldDef->ftype : iftNull;
    // ReadAsString takes this path whatever the field's type, so a numeric field can deliver its
    // raw text for helpers to work on. Null is returned as it is, which keeps a missing cell apart
    // from an empty text.
    if (AField->ReadAsString || type == iftString) {
        const ImpVariant text = GetStringAtPos(AField->fStart, AField->fLength, 0, AField->keepcrlf);
        if (text.isNull())
            return text;
        return ImpVariant(TrimBlanksAndControls(text.isString() ? text.text() : VariantToText(text)));
    }
    switch (type) {
    case iftInteger: ReadIntegerCell(AField->fStart, AField->fLength, value); break;
    case iftFloat: ReadFloatCell(AField->fStart, AField->fLength, value); break;
    case iftBoolean: ReadBooleanCell(AField->fStart, AField->fLength, value); break;
    case iftDate: ReadDateCell(AField->fStart, AField->fLength, value); break;
    // A field without a definition has the type iftNull and ends up here too, unless it is read as
    // a string. When a change condition asked for the value, newrecConditionHolds logs the error
    // and treats it as no change.
    default:
        throw EImporterException(Fmt(QStringLiteral("ValueForZoneField: Type de champ %s non géré %s.%s"),
                                     FieldTypeName(type), zoneName(AField->fZone), AField->name()));
    }
    return value;
}

// ---------------------------------------------------------------- helpers

ImpVariant TImporter::ApplyHelper(TImpZone *AZone, impHelpersWhen AWhen, const TImpHelperList *AHelpers,
                                  ImpVariant AValue)
{
    if (AWhen == hwNone || !AHelpers || AHelpers->isEmpty())
        return AValue;
    // The type is noted before any helper runs, because the end of the method converts the result
    // back to it.
    const ImpVariant::Type entryType = AValue.type();
    ImpVariant value = std::move(AValue);

    // Helpers run in list order, each on the result of the one before. Those meant for another
    // stage are skipped, so one list can serve several stages.
    for (const TImpHelper *h : *AHelpers) {
        if (h->fWhen != AWhen)
            continue;
        const TImpZoneField *field = h->fParentZoneField;
        const QString fieldName = field ? field->name() : QString();

        // Only these four kinds turn numbers and booleans into text. Lower, upper, trim, split and
        // the pads act on strings alone, so they leave a number as it is unless an earlier helper
        // has made it a text.
        if (h->fType == htRegex || h->fType == htEval || h->fType == htRegexEval || h->fType == htRegexElse)
            value = asHelperText(value);

        switch (h->fType) {
        case htRegex:
            regexReplace(value, h, AZone);
            break;
        case htLower:
            if (value.isString())
                value = ImpVariant(AsciiLower(value.text()));
            break;
        case htUpper:
            if (value.isString())
                value = ImpVariant(AsciiUpper(value.text()));
            break;
        case htTrim:
            if (value.isString())
                value = ImpVariant(TrimBlanksAndControls(value.text()));
            break;
        case htRound2:
            // Only a Double is rounded. A text such as "12.345" left by a regex helper passes
            // unchanged, whereas the result of an eval helper is a Double and is rounded. Since
            // the result is a Currency, a second rounding helper after this one has no effect.
            if (value.type() == ImpVariant::Type::Double)
                value = ImpVariant::fromCurrencyScaled(
                    kest::RoundCurrency2(kest::Currency::fromDouble(value.toDouble())).raw());
            break;
        case htRound8:
            if (value.type() == ImpVariant::Type::Double)
                value = ImpVariant::fromCurrencyScaled(kest::FloatToCurrency8(value.toDouble()).raw());
            break;
        case htEval: {
            // A missing amount is left as it is, since there is no expression to evaluate.
            if (value.isNullOrEmptyText())
                break;
            const QString expression = VariantToText(value);
            try {
                // The result is a Double. If the value came in as a text it stays a Double,
                // because the conversion at the end does not turn anything back into a string.
                value = ImpVariant(evaluate(expression));
            } catch (const kest::EssError &e) {
                throw EImporterException(Fmt(QStringLiteral("Helper.eval: %s - %s - %s.%s"), e.message(),
                                             expression, zoneName(AZone), fieldName));
            }
            break;
        }
        case htRegexEval: {
            const bool matched = regexReplace(value, h, AZone);
            // Evaluation depends on the match: with " x " replaced by "*", "3 x 4" becomes "3*4"
            // and then 12, while a text that does not match is kept unevaluated.
            if (!matched || value.isNullOrEmptyText())
                break;
            const QString expression = VariantToText(value);
            try {
                value = ImpVariant(evaluate(expression));
            } catch (const kest::EssError &e) {
                // The line counter starts at 0, so 1 is added for the message.
                throw EImporterException(Fmt(QStringLiteral("%d: Helper.regexeval: %s - %s - %s.%s"),
                                             currligne + 1, e.message(), expression, zoneName(AZone),
                                             fieldName));
            }
            break;
        }
        case htRegexElse: {
            if (value.isNull() || value.isEmpty())
                value = ImpVariant(QString());
            if (!value.isString())
                break;
            const QRegularExpression re = CachedRegex(h->fFind, false);
            const QString text = value.text();
            if (re.match(text).hasMatch()) {
                value = ImpVariant(RegexReplaceAll(text, re, withZoneGroup(h->fReplace, AZone)));
            } else {
                // Without a match the alternative replaces the whole value: with the pattern "^A"
                // and the alternative "other", "B1" becomes "other". An alternative containing "$"
                // is not applied, and the value stays as it was.
                const QString otherwise = withZoneGroup(h->fReplaceElse, AZone);
                if (!otherwise.contains(QLatin1Char('$')))
                    value = ImpVariant(otherwise);
            }
            break;
        }
        case htUserDefined:
            break; // the caller acts on these helpers itself
        case htLookup: {
            if (!h->fLookup)
                break;
            const QString key = VariantToText(value);
            if (h->fLookup->IndexOf(key) >= 0) {
                value = h->fLookup->GetValue(key);
                break;
            }
            // A key that is not found gives Null, or the key's text if the helper keeps failed
            // lookups. The miss is logged in both cases.
            value = ImpVariant::null();
            if (OnLog)
                Log(Fmt(QStringLiteral("%d: Zone %s : correspondance non trouvée dans \"%s\" pour la valeur \"%s\""),
                        currligne, zoneName(AZone), h->fLookup->FName, key));
            if (h->fKeepIfLookupFail)
                value = ImpVariant(key);
            break;
        }
        case htSplit: {
            if (!value.isString() || value.text().isEmpty())
                break;
            const QString text = value.text();
            // The part number is a text that may contain the group placeholder, so the active zone
            // group can choose the part.
            const int number = kest::StrToIntOrZero(withZoneGroup(h->fSplitCount, AZone));
            QString part = TrimBlanksAndControls(kest::GetDelimitedFieldEsc(text, number, h->fSplitChars));
            // Part numbers start at 1: "12/05" split at "/" with number 2 gives "05". When the
            // chosen part is empty, the first one is used if the helper asks for that.
            if (h->fSplitDefaultTo1 && part.isEmpty())
                part = TrimBlanksAndControls(kest::GetDelimitedFieldEsc(text, 1, h->fSplitChars));
            value = ImpVariant(part);
            break;
        }
        case htLeftPad:
            // Padding lasts only for values that came in as text. An integer 7 made into a text
            // and padded to "007" is turned back into 7 at the end.
            if (value.isString())
                value = ImpVariant(kest::PadLeft(value.text(), h->fPadChar, h->fPadLength));
            break;
        case htRightPad:
            if (value.isString())
                value = ImpVariant(kest::PadRight(value.text(), h->fPadChar, h->fPadLength));
            break;
        case htConcat: {
            // The other field's value is taken as it stands at this moment, so the result depends
            // on whether that field has already been filled.
            const ImpVariant other = h->fSecondZoneField ? h->fSecondZoneField->Value : ImpVariant::null();
            const bool otherIsEmptyText = other.isString() && other.text().isEmpty();
            // An empty text on one side gives the other side alone, without the separator, and
            // with its type kept if it is the other field's value. Otherwise "12" and "B" with "-"
            // between them give "12-B".
            if (value.isString() && value.text().isEmpty()) {
                value = other;
            } else if (!otherIsEmptyText) {
                // Variant addition: a Null on either side gives Null.
                if (value.isNull() || other.isNull() || value.isEmpty() || other.isEmpty())
                    value = ImpVariant::null();
                else
                    value = ImpVariant(VariantToText(value) + h->fReplace + VariantToText(other));
            }
            break;
        }
        case htCode: {
            TImpScript *script = h->OnHlpProg;
            if (!script)
                break;
            // A failing script does not stop the import: the error is logged and the method goes
            // on.
            try {
                script->setVariable(QStringLiteral("value"), value);
                if (!script->execute() && OnLog)
                    Log(Fmt(QStringLiteral("Zone %s: %s at %d.%d"), zoneName(AZone), script->errorText(),
                            script->errorProcNo(), script->errorPosition()));
            } catch (const EImporterException &e) {
                if (OnLog)
                    Log(Fmt(QStringLiteral("Zone %s: %s"), zoneName(AZone), e.message()));
            } catch (const std::exception &e) {
                if (OnLog)
                    Log(Fmt(QStringLiteral("Zone %s: %s"), zoneName(AZone), QString::fromUtf8(e.what())));
            }
            // The result is read back after a failure as well, so it is whatever the variable
            // holds at that point.
            value = script->variable(QStringLiteral("value"));
            break;
        }
        case htLog: {
            if (!OnLog)
                break;
            QString shown;
            switch (value.type()) {
            case ImpVariant::Type::String: shown = value.text(); break;
            case ImpVariant::Type::Int32: shown = QString::number(value.toInt()); break;
            case ImpVariant::Type::Boolean:
                shown = value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
                break;
            case ImpVariant::Type::Double:
            case ImpVariant::Type::Currency: shown = VariantToText(value); break;
            default:
                shown = QStringLiteral(" UNKNOWN vartype ") + QString::number(variantTypeCode(value));
                break;
            }
            // The value is appended after formatting, so a percent sign in a cell's text is not
            // taken for a format mark.
            Log(Fmt(QStringLiteral("LogHelper: %s%s.%s: "), zoneName(AZone), h->fLogPrefix, fieldName) + shown);
            break;
        }
        case htTableLookup: {
            TImpTable *table = Tables.FindTableByName(h->fTable);
            // An unknown table, or one without data, leaves the value alone, whereas an unknown
            // column below is an error in the filter and throws.
            if (!table || !table->vt)
                break;
            const int keyColumn = table->vt->columnIndex(h->fKeyField);
            const int valueColumn = table->vt->columnIndex(h->fValueField);
            if (keyColumn < 0 || valueColumn < 0)
                throw EImporterException(
                    Fmt(QStringLiteral("Helper tablelookup de %s.%s : colonne %s inconnue dans la table %s"),
                        zoneName(AZone), fieldName, keyColumn < 0 ? h->fKeyField : h->fValueField, table->fname));
            const QString key = VariantToText(value);
            const QVector<int> rows = table->vt->rowsWhere(keyColumn, key);
            // If several rows have the key, the first one counts. Unlike the lookup helper, a key
            // that is not found leaves the value unchanged.
            if (!rows.isEmpty()) {
                value = table->vt->value(rows.first(), valueColumn);
            } else if (OnLog) {
                Log(Fmt(QStringLiteral("%d: Zone %s : correspondance non trouvée dans \"%s\" pour la valeur \"%s\""),
                        currligne, zoneName(AZone), table->fname, key));
            }
            break;
        }
        }
    }

    // Back to the type the value came in with. A Null stays Null: a missing
    // amount is not the amount 0.
    if (value.type() != entryType && !value.isNull()) {
        switch (entryType) {
        case ImpVariant::Type::Double:
        case ImpVariant::Type::Currency: value = TextToFloatVariant(VariantToText(value)); break;
        case ImpVariant::Type::Int32: value = TextToIntegerVariant(VariantToText(value)); break;
        case ImpVariant::Type::Boolean: value = TextToBooleanVariant(VariantToText(value)); break;
        default: break;
        }
    }
    return value;
}

// ---------------------------------------------------------------- position test

bool TImporter::TestRegexAtPos(TImpZone *AZone, const QString &AExpression, int Start, int Length, int RowDelta,
                               impHelpersWhen AWhen, const TImpHelperList *AHelpers)
{
    // The expression carries more than the regex: parsing it also yields whether case matters and
    // whether the result is to be inverted.
    const ImpPattern p = ParsePositionPattern(AExpression);
    const ImpVariant read = GetStringAtPos(Start, Length, RowDelta, false);
    // Anything but a string read from the position counts as an empty text, so "^$" matches a
    // missing cell. Trimming comes before the helpers, so blanks that a helper adds are still
    // there for the match.
    ImpVariant value(TrimBlanksAndControls(read.isString() ? read.text() : QString()));
    value = ApplyHelper(AZone, AWhen, AHelpers, std::move(value));
    // A helper may have returned another type, such as a number from an evaluation, so the value
    // is made a text again for the match.
    const QString text = value.isString() ? value.text() : VariantToText(value);
    const bool matched = CachedRegex(p.pattern, p.caseInsensitive).match(text).hasMatch();
    // The inversion applies to the value after the helpers, so a negated pattern also holds for an
    // empty cell that the pattern itself does not match.
    return p.negated ? !matched : matched;
}

} // namespace kest::importengine
