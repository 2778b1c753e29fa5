// Where records are made: filling a zone's fields from the current line
// (checks, fail actions, helpers, conversions, opening a record) and closing
// levels (posting scripts, table rows, the post callback, table loops).

#include "importengine/zelImporter.h"
#include "importengine/zelImporterScriptFunctions.h"
#include "importengine/zelImporterText.h"
#include "importengine/zelImporterTexts.h"

#include "core/DelphiFormat.h"

namespace kest::importengine {

namespace {

// A text field holding exactly this text when its level closes ends up as an empty text, which
// differs from Null, a missing value.
const QString kNullText = QStringLiteral("*NULL*");

// A field without a definition does not count as text here, although convertToFieldType leaves its
// text as it is.
bool isTextType(const TImpZoneField *f) { return f->fFieldDef && f->fFieldDef->ftype == iftString; }

// True only for a text of length zero. FillZoneWithData tests it next to isNull and isEmpty, so
// that blank text does not open a record either.
bool isEmptyText(const ImpVariant &v) { return v.isString() && v.text().isEmpty(); }

/// The field's fail message filled with the value's text; the message as it
/// stands when it is no valid pattern for one text.
QString failMessage(const QString &pattern, const QString &valueText)
{
    try {
        return kest::Format(pattern, {valueText});
    } catch (const kest::UtilityError &) {
        return pattern;
    }
}

/// A text converted to the field's type (text stays text). Throws
/// EConvertError for an impossible date.
ImpVariant convertToFieldType(const TImpZoneField *f, const ImpVariant &value)
{
    // Numbers, dates and Null pass through untouched, so the conversion may be applied to a value
    // that already has its type.
    if (!value.isString())
        return value;
    // A field without a definition is handled as text.
    switch (f->fFieldDef ? f->fFieldDef->ftype : iftString) {
    case iftInteger: return TextToIntegerVariant(value.text());
    case iftFloat: return TextToFloatVariant(value.text());
    case iftBoolean: return TextToBooleanVariant(value.text());
    case iftDate: return TextToDateVariant(value.text());
    default: return value;
    }
}

/// The text of the current line that the field's type could not read into
/// `value`: a number or date whose text does not read gives Null, text the
/// decoder could not read holds replacement characters. Null when the value
/// read well or there was nothing to read.
QString unreadText(TImporter &imp, const TImpZoneField *f, const ImpVariant &value)
{
    // A forced value stands in for the text of the line, so there is nothing unread to report.
    // Callers test the result with isNull, which is why the empty outcomes are null strings.
    if (!f->forcedvalue.isNull() || !f->fFieldDef)
        return {};
    if (value.isString())
        return value.text().contains(QChar::ReplacementCharacter) ? value.text() : QString();
    const impFieldType type = f->fFieldDef->ftype;
    // Only a Null in a number or date field goes on. For text, boolean and iftNull fields a Null
    // is not reported as unread.
    if (!value.isNull() || type == iftString || type == iftBoolean || type == iftNull)
        return {};
    // The typed read has lost the original text, so the same position is read again as text. A
    // blank cell or a null word is a real absence and is not reported.
    const ImpVariant read = imp.GetStringAtPos(f->fStart, f->fLength, 0, false);
    const QString text = read.isString() ? TrimBlanksAndControls(read.text()) : QString();
    return text.isEmpty() || IsNullWord(text) ? QString() : text;
}

} // namespace

// ---------------------------------------------------------------- fail actions

void TImporter::abandonRecord(TImpZone *zone, TImpZoneField *field, const ImpVariant &value, const QString &pattern)
{
    // An open record gives its serial back. With LastSerialPosted 4 and the open record numbered
    // 5, Serial returns to 4 and the next record is numbered 5 again. The serial is touched only
    // under the conditions in which FillZoneWithData raised it; otherwise another record's number
    // would be taken back.
    if (zone->isopen) {
        zone->isopen = false;
        if (OnLog)
            Log(Fmt(QStringLiteral("Ligne %d: CheckFail/IgnoreRec sur le champ %s : Valeur=\"%s\" Regex=%s"),
                    currligne + 1, field->name(), VariantToText(value), pattern),
                true);
        if (!zone->IgnoreCurrentRec && zone->fHasStorableFields && zone->fLevel)
            zone->fLevel->Serial = zone->fLevel->LastSerialPosted;
    }
    if (OnLog)
        Log(Fmt(QStringLiteral("CurrZ.IgnoreCurrentRec:=true; (faIgnoreRec sur %s.%s)"), zone->fname, field->name()),
            true);
    // The flag lasts until CloseLevel clears it. Until then phase 2 of FillZoneWithData replaces
    // the values of non-sticky fields with Null, so the following lines can't rebuild the
    // abandoned record.
    zone->IgnoreCurrentRec = true;
}

// Applies the field's fail action and returns whether the field still yields a value. *yielded is
// written only for faNull and faEmpty; with the other actions the field stores nothing for this
// line.
bool TImporter::failAction(TImpZone *zone, TImpZoneField *field, const ImpVariant &value, bool BeforeHeaders,
                           const QString &pattern, ImpVariant *yielded)
{
    // Must be read before the switch, because abandonRecord sets the same flag. It keeps a field
    // of an already abandoned record from aborting the tab or the file.
    const bool abandonedAlready = zone->IgnoreCurrentRec;
    bool yields = false;
    switch (field->fOnFail) {
    case faNull:
        *yielded = ImpVariant::null();
        yields = true;
        break;
    // Only text has an empty value of its own; for other types the result is Null, as with faNull.
    case faEmpty:
        *yielded = isTextType(field) ? ImpVariant(QString()) : ImpVariant::null();
        yields = true;
        break;
    case faIgnoreRec:
        // No record opens above the headers, so there is none to abandon.
        if (!BeforeHeaders)
            abandonRecord(zone, field, value, pattern);
        break;
    case faIgnoreTab:
        if (BeforeHeaders)
            break;
        abandonRecord(zone, field, value, pattern);
        // Testing isvalid as well makes the zone end the tab, and log it, only once.
        if (!abandonedAlready && zone->isvalid) {
            zone->isvalid = false;
            AbortTab = true;
            Log(Fmt(QStringLiteral("Ligne %d: faIgnoreTab pour %s.%s - Valeur = %s"), currligne + 1, zone->fname,
                    field->name(), VariantToText(value)));
        }
        break;
    case faIgnoreZone:
        // Unlike faIgnoreTab, this also works above the headers and leaves the rest of the sheet
        // running: only this zone is closed, invalidated and excluded.
        if (zone->isvalid) {
            Log(Fmt(QStringLiteral("Ligne %d: faIgnoreZone pour %s.%s - Valeur = %s"), currligne + 1, zone->fname,
                    field->name(), VariantToText(value)));
            zone->CloseZone(true);
            zone->isvalid = false;
            zone->ZoneIsExcluded = true;
            zone->ZoneIsActive = false;
        }
        break;
    case faFatalError:
        // FatalError comes with AbortFile, and AbortFile is what stops the loops of
        // FillZoneWithData.
        if (!abandonedAlready) {
            FatalError = true;
            AbortFile = true;
        }
        break;
    case faAbortFile:
        if (!abandonedAlready)
            AbortFile = true;
        break;
    }
    if (!field->fOnFailMessage.isEmpty()) {
        // The message is the sheet's error text whether or not anyone logs it.
        const QString message = failMessage(field->fOnFailMessage, VariantToText(value));
        // This is set for every failure that has a message, even when the action itself did
        // nothing, so a later failure overwrites an earlier one.
        status_lasterror = message;
        if (OnLog)
            Log(Fmt(QStringLiteral("Ligne %d: Échec sur le champ %s : %s"), currligne + 1, field->name(), message));
    }
    return yields;
}

// Only logs the loss. The caller must give the serial back and discard the record itself. The line
// shown is where the record opened, counted from 1 in the file and not in joined lines.
void TImporter::dropRecordOfFailedScript(TImpZone *zone, const char *scriptName)
{
    Log(Fmt(tr::EnregistrementNonTransmis(), zone->fname, FileLineOf(zone->OpenLine) + 1, QString::fromLatin1(scriptName)));
}

// ---------------------------------------------------------------- filling

void TImporter::FillZoneWithData(TImpZone *AZone, bool BeforeHeaders)
{
    if (!AZone->ZoneIsActive)
        throw EImporterException(
            Fmt(QStringLiteral("FillZoneWithData alors que la zone \"%s\" n'est pas active"), AZone->fname));

    // Values wait here until every field has been checked. A check failing on the last field can
    // therefore still abandon the record or stop the sheet before a value of this line is stored.
    struct Yield {
        TImpZoneField *field;
        ImpVariant value;
        QString unread; ///< the text the field's type could not read, or null
    };
    std::vector<Yield> yields;
    yields.reserve(size_t(AZone->fFields.Count()));

    // A conversion error: the run ends with its message, unless the field has
    // a check of its own, whose fail action then handles it. Returns whether
    // the field yields (the fail action's value in *yielded).
    auto conversionFailed = [&](TImpZoneField *f, const kest::EConvertError &e, const ImpVariant &shown,
                                ImpVariant *yielded) -> bool {
        const QString message = Fmt(tr::ConversionError(), e.message(), CurrentFileName(), FileLineOf(currligne) + 1, f->name(),
                                    VariantToText(shown));
        // Without a check there is no fail action to fall back on, so the error is thrown again
        // with the file, line, field and value in its message.
        if (f->fCheckType == ctNone) {
            Log(message);
            // The caller gets the conversion error, told with its field and value.
            throw kest::EConvertError(message);
        }
        Log(message);
        return failAction(AZone, f, shown, BeforeHeaders, ParseCheckPattern(f->fCheckRegex).pattern, yielded);
    };

    // Phase 1: read and check every field.
    for (TImpZoneField *f : AZone->fFields) {
        // The fail action of an earlier field may have raised either flag; the remaining fields
        // are then not read.
        if (AbortTab || AbortFile)
            break;
        // Columns count from 1, so a lower start means the field has no column. It yields its
        // forced value, or else its default, without check or hwAfterRead helpers. As this comes
        // before the next test, it also happens above the headers.
        if (f->fStart < 1) {
            if (!f->forcedvalue.isNull())
                yields.push_back({f, f->forcedvalue});
            else if (!f->defaultvalue.isNull())
                yields.push_back({f, f->defaultvalue});
            continue;
        }
        if (BeforeHeaders && !f->FillBeforeHeadersFound)
            continue;

        if (f->fSubZone && f->fSubZone == CurrentSubZone && OnLog)
            Log(Fmt(QStringLiteral("Field %s.%s : SubZone ok"), AZone->fname, f->name()), true);

        // An inactive field keeps this Null and does not yield, but its check still runs below, so
        // its fail action can still fire.
        ImpVariant value = ImpVariant::null();
        QString unread;
        bool yields_ = false;
        bool active = true;
        if (!f->fIsActiveRegex.isEmpty()) {
            active = fieldActivityHolds(AZone, f);
            if (hasDebugLog())
                Log(Fmt(active ? QStringLiteral("Field %s.%s : ActiveTestOk, regex=%s, content=%s")
                               : QStringLiteral("Field %s.%s : ActiveTestFailed, regex=%s, content=%s"),
                        AZone->fname, f->name(), f->fIsActiveRegex,
                        VariantToText(GetStringAtPos(f->fIsActiveStart, f->fIsActiveLength, f->fIsActiveRowDelta,
                                                     false))),
                    true);
        }
        if (active) {
            try {
                value = ValueForZoneField(f);
                // Taken before the helpers run, so it describes what the line held and not what a
                // helper made of it.
                unread = unreadText(*this, f, value);
                value = ApplyHelper(AZone, hwAfterRead, &f->fHelpers, std::move(value));
            } catch (const kest::EConvertError &e) {
                ImpVariant yielded;
                // The typed value never came into being, so the raw text of the cell is fetched
                // for the message and the fail action.
                const ImpVariant shown = GetStringAtPos(f->fStart, f->fLength, 0, false);
                if (conversionFailed(f, e, shown, &yielded))
                    yields.push_back({f, yielded});
                continue;
            }
            // The default replaces whatever has no text after the helpers, and the check below
            // then tests the default.
            if (!f->defaultvalue.isNull() && VariantToText(value).isEmpty())
                value = f->defaultvalue;
            yields_ = true;
        }

        bool checkFailed = false;
        QString testedPattern;
        switch (f->fCheckType) {
        case ctNone: break;
        case ctRegex: {
            const ImpPattern p = ParseCheckPattern(f->fCheckRegex);
            testedPattern = p.pattern;
            const bool matched = CachedRegex(p.pattern, p.caseInsensitive).match(VariantToText(value)).hasMatch();
            // With a negated pattern it is the match that counts as the failure.
            checkFailed = p.negated ? matched : !matched;
            break;
        }
        // Fails when the value equals OldValue, that is, when nothing has changed.
        case ctChange: checkFailed = value.equals(f->OldValue); break;
        }
        if (checkFailed) {
            ImpVariant yielded;
            // The fail action alone now decides: faNull makes even an inactive field yield Null,
            // while faIgnoreRec withdraws a value that was read well.
            yields_ = failAction(AZone, f, value, BeforeHeaders, testedPattern, &yielded);
            value = yielded;
            unread = QString(); // the check's fail action decided what the field yields
        }
        if (yields_)
            yields.push_back({f, value, unread});
    }

    // Phase 2: store, in field order.
    if (AbortTab || AbortFile || !(AZone->isvalid || BeforeHeaders) || yields.empty())
        return;
    for (Yield &y : yields) {
        // Tested again for each value, because a conversion below can run a fail action that
        // aborts or invalidates the zone.
        if (AbortTab || AbortFile || !(AZone->isvalid || BeforeHeaders))
            break;
        TImpZoneField *f = y.field;
        // In an abandoned record only sticky fields keep what they read.
        ImpVariant value = AZone->IgnoreCurrentRec && !f->fIsSticky ? ImpVariant::null() : std::move(y.value);
        if (!AZone->IgnoreCurrentRec) {
            // A sticky field without a value takes its previous one before the hwBeforePost
            // helpers, so they see the carried value.
            if (f->fIsSticky && value.isNull())
                value = f->OldValue;
            value = ApplyHelper(AZone, hwBeforePost, &f->fHelpers, std::move(value));
        }
        // These fields stay text through both groups of helpers and get their type only here.
        // Converting earlier would hand the helpers a number or date in place of the text.
        if (f->ReadAsString && !value.isNull()) {
            try {
                const QString read = value.isString() ? TrimBlanksAndControls(value.text()) : QString();
                value = convertToFieldType(f, value);
                // Text that was neither blank nor a null word but converts to Null could not be
                // read. It is noted unless phase 1 has already recorded an unread text.
                if (value.isNull() && !read.isEmpty() && !IsNullWord(read) && y.unread.isNull())
                    y.unread = read;
            } catch (const kest::EConvertError &e) {
                ImpVariant yielded;
                if (!conversionFailed(f, e, value, &yielded))
                    continue;
                value = yielded;
            }
        }
        // What the type could not read stays known to the record, which
        // carries Null (or the text as decoded) in its place.
        if (!y.unread.isNull() && !AZone->IgnoreCurrentRec) {
            // Recorded before the test for missing values below, since an unread value is usually
            // Null and would otherwise leave no trace.
            f->UnreadText = y.unread;
            f->UnreadLine = FileLineOf(currligne);
        }
        // A missing value never overwrites a stored one. If one line of a record gives 12 and the
        // next line is blank in that column, the field keeps 12. A line with only missing values
        // opens no record.
        if (value.isNull() || value.isEmpty() || isEmptyText(value))
            continue;
        // A value that reads well replaces an unread text noted on an earlier line of the record.
        if (y.unread.isNull())
            f->ClearUnread();

        if (hasDebugLog())
            Log(Fmt(QStringLiteral("%s.%s : %s"), AZone->fname, f->name(), VariantToText(value)), true);
        // With a maximum length of 10, a text of 14 characters keeps its first 10.
        if (value.isString() && f->fFieldDef && f->fFieldDef->fMaxLength > 0
            && value.text().size() > f->fFieldDef->fMaxLength)
            value = ImpVariant(value.text().left(f->fFieldDef->fMaxLength));
        f->Value = std::move(value);

        if (BeforeHeaders || AZone->isopen)
            continue;
        // The first stored value opens the record.
        TImpLevel *level = AZone->fLevel;
        // The serial moves only for a record that may be posted. abandonRecord relies on the same
        // conditions when it takes the number back.
        const bool counted = !AZone->IgnoreCurrentRec && AZone->fHasStorableFields && level;
        if (counted) {
            ++level->Serial;
            if (hasDebugLog())
                Log(Fmt(QStringLiteral("Serial++ %s.%d"), level->fname, level->Serial), true);
        }
        AZone->isopen = true;
        AZone->OpenLine = currligne;
        // The script runs as soon as the first value is stored, so the zone does not yet hold the
        // values of the later fields of this line.
        if (AZone->OnOpenProg) {
            CurrentZone = AZone;
            QString failure;
            if (!runScript(AZone->OnOpenProg, &failure)) {
                Log(Fmt(QStringLiteral("FZD: Zone %s: %s"), AZone->fname, failure));
                // A record whose opening script failed is not handed over.
                if (!AZone->IgnoreCurrentRec) {
                    if (counted)
                        level->Serial = level->LastSerialPosted;
                    // The zone stays open but is marked as ignored: the remaining non-sticky
                    // values of the line become Null and CloseLevel discards the record.
                    AZone->IgnoreCurrentRec = true;
                    dropRecordOfFailedScript(AZone, "OnOpen");
                }
            }
        }
    }
}

// ---------------------------------------------------------------- closing

bool TImporter::ZoneAndParentsOpen(const TImpZone *AZone) const
{
    // The guard ends the walk if the parent chain loops; a sound chain can't be longer than the
    // number of zones.
    int guard = Zones.Count() + 1;
    for (const TImpZone *z = AZone; z; z = z->fParent) {
        if (!z->isopen || --guard < 0)
            return false;
    }
    return true;
}

void TImporter::CloseAllLevels(TImpLevel *ALevel)
{
    // CloseLevel returns at once for an unmarked level, so all are marked first and the levels
    // below can be closed by its recursion.
    for (TImpLevel *l : Levels)
        l->MustBeClosed = true;
    if (m_levelNone)
        CloseLevel(m_levelNone, 0);
    if (ALevel)
        CloseLevel(ALevel, 0);
}

// The reference points into m_postingFields. A later call that adds an entry may move it, so it
// must be used up before then.
std::vector<int> &TImporter::postingScriptFields(TImpScript *script, TImpZone *zone)
{
    for (auto &entry : m_postingFields)
        if (entry.first.first == script && entry.first.second == zone)
            return entry.second;
    // A variable the script's own code never names can't change: it is left
    // out of the exchange (the Pascal interpreter knows which ones it names).
    const TImpPascalScript *pascal = TImpPascalScript::from(script);
    std::vector<int> fields;
    for (int i = 0; i < zone->fFields.Count(); ++i) {
        const TImpZoneField *f = zone->fFields.GetItem(i);
        if (!f->fFieldDef)
            continue;
        const impFieldType type = f->fFieldDef->ftype;
        // Boolean and iftNull fields are not exchanged; a script can't change them this way.
        if (type != iftString && type != iftInteger && type != iftFloat && type != iftDate)
            continue;
        const QString &name = f->fFieldDef->fname;
        if (!script->hasVariable(name))
            continue;
        if (pascal && pascal->script() && !pascal->script()->usesVariable(pascal->script()->variableIndex(name)))
            continue;
        fields.push_back(i);
    }
    m_postingFields.push_back({{script, zone}, std::move(fields)});
    return m_postingFields.back().second;
}

void TImporter::postingScript(TImpZone *zone, bool *failed)
{
    TImpScript *script = zone->OnPostProg;
    CurrentZone = zone;

    // The script sees the record in the variables named as the fields'
    // definitions and gives them back.
    struct Copy {
        TImpZoneField *field;
        QString name;
        impFieldType type;
    };
    std::vector<Copy> copies;
    // The list is kept in copies, so that after the run exactly the variables that were set are
    // read back.
    for (int index : postingScriptFields(script, zone)) {
        TImpZoneField *f = zone->fFields.GetItem(index);
        const impFieldType type = f->fFieldDef->ftype;
        const QString &name = f->fFieldDef->fname;
        ImpVariant given;
        switch (type) {
        case iftString: given = ImpVariant(VariantToText(f->Value)); break;
        case iftInteger: given = ImpVariant(f->Value.isNull() || f->Value.isEmpty() ? 0 : f->Value.toInt()); break;
        case iftFloat: given = ImpVariant(f->Value.isNull() || f->Value.isEmpty() ? 0.0 : f->Value.toDouble()); break;
        // Dates travel as plain day numbers, with 0 for a missing one.
        default: given = ImpVariant(f->Value.isNull() || f->Value.isEmpty() ? 0.0 : f->Value.toDouble()); break;
        }
        script->setVariable(name, given);
        copies.push_back({f, name, type});
    }

    QString failure;
    *failed = !runScript(script, &failure);

    // The values are copied back even when the script failed; CloseLevel then drops the record.
    for (const Copy &c : copies) {
        const ImpVariant back = script->variable(c.name);
        TImpZoneField *f = c.field;
        // A missing value the script left at its type's empty value stays
        // missing: an absent amount is not the amount 0.
        const bool wasMissing = f->Value.isNull() || f->Value.isEmpty();
        switch (c.type) {
        case iftString: {
            const QString text = back.isString() ? back.text() : VariantToText(back);
            if (wasMissing && text.isEmpty())
                continue;
            f->Value = ImpVariant(text);
            break;
        }
        // A Null amount is given to the script as 0. If it comes back as 0 the field stays Null,
        // and if it comes back as 5 the field becomes 5. A 0 that was really read is not missing
        // and is written back as 0.
        case iftInteger: {
            const int n = back.toInt();
            if (wasMissing && n == 0)
                continue;
            f->Value = ImpVariant(n);
            break;
        }
        case iftFloat: {
            const double d = back.toDouble();
            if (wasMissing && d == 0.0)
                continue;
            f->Value = ImpVariant(d);
            break;
        }
        default: {
            const double d = back.toDouble();
            if (wasMissing && d == 0.0)
                continue;
            // Rebuilt as a date, since the script hands back a bare number.
            f->Value = ImpVariant::date(d);
            break;
        }
        }
        // Set for every field written back, whether or not the script changed it; a missing value
        // left empty never gets here.
        f->IsPostable = true;
    }
    if (*failed)
        Log(Fmt(QStringLiteral("sCL: Zone %s: %s"), zone->fname, failure));
}

// For each ztTableLoop zone directly under the closed zone, posts one record per table row whose
// key column matches a field of that zone. If rows 2 and 7 match, OnPost is called twice.
void TImporter::tableLoops(TImpZone *zone)
{
    for (TImpZone *t : Zones) {
        if (t->fParent != zone || t->fZoneType != ztTableLoop || !t->fTableLoopTable)
            continue;
        ImpVariant key = ImpVariant::null();
        for (TImpZoneField *f : zone->fFields)
            if (f->fFieldDef && f->fFieldDef->fname == t->fTableLoopParentKey) {
                // The first field with that definition name supplies the key; when there is none
                // the key stays Null.
                key = f->Value;
                break;
            }
        TImpTable *table = t->fTableLoopTable->fImpTable;
        if (!table || !table->vt || !t->fTableLoopKey || !t->fTableLoopKey->fFieldDef)
            continue;
        const ImpMemTable &vt = *table->vt;
        const int keyColumn = vt.columnIndex(t->fTableLoopKey->fFieldDef->shortfname());
        if (keyColumn < 0)
            continue;
        // The rows are matched by comparing texts, never by building a filter
        // expression from the key.
        for (int row : vt.rowsWhere(keyColumn, VariantToText(key))) {
            for (TImpZoneField *f : t->fFields) {
                if (!f->fTableField || !f->fTableField->fFieldDef)
                    continue;
                // A field whose column is not in the table keeps the value it had. Values found
                // are stored as text, whatever their type in the table.
                const int column = vt.columnIndex(f->fTableField->fFieldDef->shortfname());
                if (column >= 0)
                    f->Value = ImpVariant(VariantToText(vt.value(row, column)));
            }
            // The same zone object is refilled for the next row, so the callback must take what it
            // needs before it returns.
            if (OnPost)
                OnPost(this, t);
        }
    }
}

void TImporter::CloseLevel(TImpLevel *ALevel, int ADepth)
{
    // Closing starts with the levels below, because a record is posted only while its parent zones
    // are open, and this level's zones are marked closed further down. Several zones may share a
    // lower level; once its mark is cleared, the repeated calls end here.
    if (!ALevel->MustBeClosed)
        return;
    if (hasDebugLog())
        Log(QString(ADepth * 2, QLatin1Char(' ')) + Fmt(QStringLiteral("* CloseLevel %s *"), ALevel->fname), true);

    // The levels below first.
    for (TImpZone *z : Zones)
        if (z->isvalid && z->fLevel && z->fLevel->fParent == ALevel && z->fLevel != ALevel)
            CloseLevel(z->fLevel, ADepth + 1);

    for (TImpZone *z : Zones) {
        if (z->fLevel != ALevel)
            continue;
        // Done for every zone of the level before the posting script, so the script sees carried
        // sticky values and real empty texts.
        for (TImpZoneField *f : z->fFields) {
            if (f->fIsSticky && f->Value.isNull())
                f->Value = f->OldValue;
            else if (isTextType(f) && f->Value.isString() && f->Value.text() == kNullText)
                f->Value = ImpVariant(QString());
        }

        if (ZoneAndParentsOpen(z) && !z->IgnoreCurrentRec && z->isvalid) {
            bool scriptFailed = false;
            if (z->OnPostProg)
                postingScript(z, &scriptFailed);
            // The posting script may have lengthened a text after FillZoneWithData cut it, so
            // fields read from a column are cut again.
            for (TImpZoneField *f : z->fFields)
                if (f->fStart >= 1 && f->Value.isString() && f->fFieldDef && f->fFieldDef->fMaxLength > 0
                    && f->Value.text().size() > f->fFieldDef->fMaxLength)
                    f->Value = ImpVariant(f->Value.text().left(f->fFieldDef->fMaxLength));

            if (scriptFailed) {
                // A record whose posting script failed is not handed over.
                if (z->fZoneType != ztTable && z->fHasStorableFields)
                    ALevel->Serial = ALevel->LastSerialPosted;
                dropRecordOfFailedScript(z, "OnPost");
                z->CloseZone(false);
            } else {
                // A table zone keeps its record in memory for later look-ups and loops; it is not
                // passed to OnPost.
                if (z->fZoneType == ztTable) {
                    if (z->fImpTable && z->fImpTable->vt) {
                        if (OnLog)
                            Log(Fmt(QStringLiteral("Inserting into ImpTable \"%s\""), z->fImpTable->fname), true);
                        ImpMemTable &vt = *z->fImpTable->vt;
                        const int row = vt.appendRow();
                        for (TImpZoneField *f : z->fFields) {
                            // Missing values are not written, so their cells stay as appendRow
                            // made them.
                            if (f->Value.isNull() || f->Value.isEmpty() || !f->fFieldDef)
                                continue;
                            const int column = vt.columnIndex(f->fFieldDef->shortfname());
                            if (column >= 0)
                                vt.setValue(row, column, f->Value);
                        }
                    }
                } else if (z->fHasStorableFields && OnPost) {
                    bool passes = true;
                    // Every field with a save pattern must match; the first that doesn't rejects
                    // the record. The pattern is used as written, without the prefixes a check
                    // pattern may carry.
                    for (const TImpZoneField *f : z->fFields) {
                        if (f->fSaveRegex.isEmpty())
                            continue;
                        if (!CachedRegex(f->fSaveRegex, false).match(VariantToText(f->Value)).hasMatch()) {
                            passes = false;
                            break;
                        }
                    }
                    if (passes) {
                        OnPost(this, z);
                        // Moved forward only after the callback returns. If record 5 is posted
                        // this becomes 5; if it is rejected, Serial falls back to 4 and the next
                        // record is number 5.
                        ALevel->LastSerialPosted = ALevel->Serial;
                        SomeDataPosted = true;
                    } else {
                        if (OnLog)
                            Log(Fmt(QStringLiteral("Zone %s : SaveRegex fail"), z->fname), true);
                        // A record the save test rejects is not posted: its
                        // serial is given back and it does not count as data.
                        ALevel->Serial = ALevel->LastSerialPosted;
                    }
                }
                if (OnLog) {
                    Log(QStringLiteral("Insertion des enregistrements des zones TableLoop"), true);
                    DumpTables();
                }
                // Must come after the parent's own post, so the caller receives the parent first,
                // and before CloseZone, while the key field is still filled.
                tableLoops(z);
                z->CloseZone(false);
                ALevel->MustBeClosed = false;
            }
        } else if (z->IgnoreCurrentRec) {
            if (hasDebugLog())
                Log(Fmt(QStringLiteral("Zone %s : IgnoreCurrentRec"), z->fname), true);
            // An abandoned record is emptied without script, post or table row.
            z->CloseZone(false);
        }
        // Reset whatever happened above, so that the next line can open a new record in this zone.
        z->isopen = false;
        z->IgnoreCurrentRec = false;

        for (TImpZone *child : Zones) {
            if (child->fParent != z || child == z)
                continue;
            // The remembered values go too, so a sticky field of a child zone can't carry a value
            // from one parent record into the next.
            for (TImpZoneField *f : child->fFields) {
                f->Value = ImpVariant::null();
                f->OldValue = ImpVariant::null();
                f->LastLineValue = ImpVariant::null();
                f->LastNonEmptyValue = ImpVariant::null();
                f->ClearUnread();
            }
        }
    }
}

} // namespace kest::importengine
