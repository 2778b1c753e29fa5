// Header search and line analysis: finding the zone and field headers on the
// lines of a sheet, deciding when the headers are complete and which zones
// then take part, and, line by line, each zone's activity, new-record
// conditions, closing and filling.

#include "importengine/zelImporter.h"
#include "importengine/zelImporterText.h"
#include "importengine/zelImporterTexts.h"

#include "core/Wtool32.h"

#include <QRegularExpression>

#include <algorithm>
#include <set>

namespace kest::importengine {

namespace {

/// The columns a list reference "2|5~7" names within its span, in
/// increasing order. The span runs from the first entry's number (or its
/// range's start) to the last entry's number (or its range's end); entries
/// are read up to the first empty one.
std::vector<int> listColumns(const QString &reference)
{
    // Each entry keeps its bounds as written, so "7~5" stays {7, 5}. The span check needs that
    // written order, while the filling loop sorts the bounds itself.
    struct Entry {
        int from;
        int to;
    };
    std::vector<Entry> entries;
    for (const QString &entry : reference.split(QLatin1Char('|'))) {
        if (entry.isEmpty())
            break;
        // A single number becomes a range of one column, so one loop below serves both forms.
        const qsizetype tilde = entry.indexOf(QLatin1Char('~'));
        if (tilde < 0) {
            const int n = kest::StrToIntOrZero(entry);
            entries.push_back({n, n});
        } else {
            entries.push_back({kest::StrToIntOrZero(entry.left(tilde)), kest::StrToIntOrZero(entry.mid(tilde + 1))});
        }
    }
    std::vector<int> out;
    if (entries.empty())
        return out;
    // The span comes from the first and last entries, not from the smallest and largest numbers.
    // "2|5~7" spans 2 to 7 and gives 2, 5, 6, 7. "3|9|5" spans 3 to 5, so column 9 is dropped and
    // the result is 3, 5. A list written backwards, such as "5~7|2", has its bounds swapped to 2
    // and 7 first.
    int low = entries.front().from;
    int high = entries.back().to;
    if (low > high)
        std::swap(low, high);
    // The set removes columns named twice and yields them in increasing order, which is the order
    // in which SearchHeaders tries them.
    std::set<int> named;
    for (const Entry &e : entries)
        for (int c = std::min(e.from, e.to); c <= std::max(e.from, e.to); ++c)
            if (c >= low && c <= high)
                named.insert(c);
    out.assign(named.begin(), named.end());
    return out;
}

/// "qty+1": the field named before the "+" and the offset after it.
bool splitRelative(const QString &reference, QString *name, int *offset)
{
    // Both a missing "+" (-1) and a leading one (0) are refused, because neither leaves a field
    // name in front. On false the outputs are not written, so callers must test the result before
    // using them.
    const qsizetype plus = reference.indexOf(QLatin1Char('+'));
    if (plus <= 0)
        return false;
    *name = reference.left(plus);
    *offset = kest::StrToIntOrZero(reference.mid(plus + 1));
    return true;
}

// Exact, case-sensitive search that returns the first match. Fields without a definition have no
// name to compare and are passed over; the result is null when nothing matches.
TImpZoneField *fieldByExactName(const TImpZone *zone, const QString &name)
{
    for (TImpZoneField *f : zone->fFields)
        if (f->fFieldDef && f->fFieldDef->fname == name)
            return f;
    return nullptr;
}

// Null, Empty and a zero-length string all count as empty here. A string of blanks does not, so
// callers rely on the value having been trimmed already.
bool isTextEmpty(const ImpVariant &v) { return v.isNull() || v.isEmpty() || (v.isString() && v.text().isEmpty()); }

} // namespace

// ---------------------------------------------------------------- header search

// A header line: zone headers first (each zone in its column, or every column
// for "auto"), then the field headers of the zones in the current pass, then
// columns relative to other fields, then the values read above the headers.
void TImporter::SearchHeaders()
{
    if (OnLog)
        Log(QStringLiteral("SearchHeaders"), true);
    status_action = tr::RechercheDesEntetes();
    if (OnProgress)
        OnProgress(this, petNewline);

    int columns = -1; // ColumnCount, computed once per call
    // The count is fetched on first use, so a line on which no zone or field searches every column
    // never asks for it. The -1 start value keeps a real count of 0 from being fetched again.
    auto columnCount = [&]() {
        if (columns < 0)
            columns = ColumnCount();
        return columns;
    };

    // Zone headers.
    for (TImpZone *z : Zones) {
        // A zone takes part here when it has a header pattern and a column: 1 or more is a fixed
        // column, a negative value means every column, and 0 means none.
        if (z->fghregex.isEmpty() || z->fStart == 0)
            continue;
        const int first = z->fStart >= 1 ? z->fStart : 1;
        const int last = z->fStart >= 1 ? z->fStart : columnCount();
        for (int col = first; col <= last; ++col) {
            if (!TestRegexAtPos(z, z->fghregex, col, 0, 0, hwAfterHeaderRead, nullptr))
                continue;
            if (OnLog)
                Log(Fmt(QStringLiteral("  ghregex found, zone %s (%d)"), z->fname, col), true);
            // Storing the column turns an every-column zone into a fixed one, so later header
            // lines test just that column. The group identifier must be set before the field loop
            // below, which puts it into the field patterns.
            z->ghfound = true;
            z->fStart = col;
            z->fActiveZoneGroupIdentifier = z->fZoneGroupIdentifier;
            break;
        }
    }

    static const QRegularExpression zoneRange(QStringLiteral("^(\\d+)-(\\d+)$"));

    for (TImpZone *z : Zones) {
        if (!z->IsActiveInPass())
            continue;

        // Field headers.
        for (TImpZoneField *f : z->fFields) {
            // "+2" and "-1" count from the zone's column: with the zone at 5 they give 7 and 4.
            // While the zone is still being searched for, its fStart is negative and these fields
            // have to wait. A field marked -3 keeps its marker even if its text starts with "-",
            // because that text is a column list.
            if (z->fStart > 0) {
                if (f->fCol.startsWith(QLatin1Char('+'))) {
                    f->fStart = z->fStart + kest::StrToIntOrZero(f->fCol.mid(1));
                } else if (f->fCol.startsWith(QLatin1Char('-')) && f->fStart != -3) {
                    f->fStart = z->fStart - kest::StrToIntOrZero(f->fCol.mid(1));
                    if (f->fStart < 0) {
                        if (OnLog)
                            Log(Fmt(QStringLiteral("  field %s.%s : invalid negative column reference %s"), z->fname,
                                    f->name(), f->fCol));
                        // Column 0 takes the field out of the search by way of the check just
                        // below.
                        f->fStart = 0;
                    }
                }
            }
            // From here on, fStart of 1 or more is a fixed column, -1 searches the zone's columns,
            // -3 reads a list from fCol, and -2 depends on another field and is resolved in the
            // later loop. A field whose header was found on an earlier line is not searched again.
            if (f->fStart == 0 || f->ghfound)
                continue;

            std::vector<int> tried;
            if (f->fStart >= 1) {
                tried.push_back(f->fStart);
            } else if (f->fStart == -1) {
                int first = 1;
                int last = columnCount();
                // A zone column written as "3-8" limits the search to columns 3 to 8. With any
                // other form the whole line is tried.
                const QRegularExpressionMatch range = zoneRange.match(z->fCol);
                if (range.hasMatch()) {
                    first = range.captured(1).toInt();
                    last = range.captured(2).toInt();
                }
                for (int c = first; c <= last; ++c)
                    tried.push_back(c);
            } else if (f->fStart == -3) {
                tried = listColumns(f->fCol);
            }
            if (tried.empty())
                continue;

            // The pattern is copied and filled in on each call, because the active group
            // identifier can change when a zone header matches. The field's own fghregex keeps its
            // placeholder for the next line.
            QString pattern = f->fghregex;
            pattern.replace(QLatin1String("%zg%"), z->fActiveZoneGroupIdentifier);
            for (int col : tried) {
                // The first matching column wins and replaces the search marker in fStart, so the
                // rest of the import reads the field from that column.
                if (TestRegexAtPos(z, pattern, col, f->fLength, 0, hwAfterHeaderRead, &f->fHelpers)) {
                    f->ghfound = true;
                    f->fStart = col;
                    if (OnLog)
                        Log(Fmt(QStringLiteral("  field %s.%s header found @col %d"), z->fname, f->name(), col), true);
                    break;
                }
                if (OnLog)
                    Log(Fmt(QStringLiteral("  field %s.%s header NOT found @%d : expecting \"%s\", found \"%s\""),
                            z->fname, f->name(), col, pattern,
                            VariantToText(GetStringAtPos(col, f->fLength, 0, false))),
                        true);
            }
        }

        // Columns relative to another field of the zone, in field order.
        for (TImpZoneField *f : z->fFields) {
            // This runs after the whole header loop so that the columns it depends on are known.
            // With "qty" at column 4, "qty+1" becomes 5. If the other field has no column yet, the
            // -2 stays and the next header line tries again. A field that refers to another
            // relative field resolves in the same call when that other field comes earlier in the
            // list.
            QString name;
            int offset = 0;
            if (f->fStart == -2 && splitRelative(f->fCol, &name, &offset)) {
                const TImpZoneField *other = fieldByExactName(z, name);
                if (other && other->fStart >= 1)
                    f->fStart = other->fStart + offset;
            }
            // The column of the activity test is resolved in the same way but separately, since a
            // field can have a fixed column and still test its activity relative to another field.
            if (f->fIsActiveStart == -2 && splitRelative(f->fIsActiveCol, &name, &offset)) {
                const TImpZoneField *other = fieldByExactName(z, name);
                if (other && other->fStart >= 1)
                    f->fIsActiveStart = other->fStart + offset;
            }
        }
    }

    // Values read above the headers.
    for (TImpZone *z : Zones) {
        if (!z->ZoneIsActive)
            continue;
        // The zone is filled first and the fields are corrected afterwards, because the loop works
        // on the Value that this call leaves behind.
        FillZoneWithData(z, true);
        for (TImpZoneField *f : z->fFields) {
            if (!f->FillBeforeHeadersFound)
                continue;
            const bool isText = f->fFieldDef && f->fFieldDef->ftype == iftString;
            // A sticky field that read nothing takes over its previous value. The "*NULL*" text is
            // the way for a text field to ask for an empty text instead. Both must happen before
            // OldValue is updated, or the carried value would be lost.
            if (f->fIsSticky && f->Value.isNull())
                f->Value = f->OldValue;
            else if (isText && f->Value.isString() && f->Value.text() == QLatin1String("*NULL*"))
                f->Value = ImpVariant(QString());
            f->OldValue = f->Value;
            if (!f->Value.isNull() && !(isText && isTextEmpty(f->Value)))
                f->LastNonEmptyValue = f->Value;
        }
    }

    if (OnLog)
        Log(QStringLiteral("Exit SearchHeaders"), true);
}

// ---------------------------------------------------------------- headers complete?

void TImporter::CheckHeadersFound()
{
    bool headersNeeded = false;
    for (TImpZone *z : Zones) {
        if (!z->IsActiveInPass())
            continue;
        // With currligne at -1 no line has been read, so one field with a header pattern is enough
        // to show that the headers cannot be complete yet. The search stops at the first such
        // field.
        if (currligne == -1 && !headersNeeded)
            for (const TImpZoneField *f : z->fFields)
                if (!f->fghregex.isEmpty()) {
                    headersNeeded = true;
                    break;
                }
        // Validity is refreshed for every zone of the pass before any decision is taken, because
        // the level check below relies on both isvalid and AtLeastOneZoneOk.
        z->CheckValidity();
        if (z->isvalid && z->fLevel)
            z->fLevel->AtLeastOneZoneOk = true;
    }
    if (currligne == -1 && headersNeeded) {
        AllGlobalHeadersFound = false;
        return;
    }

    bool all = true;
    const bool lastPass = IsLastPass();
    for (TImpLevel *l : Levels) {
        // Zones of the level "none" must all be valid. Any other level is content with one valid
        // zone, and its absence blocks only in the last pass and only if the level requires one.
        // In an earlier pass such a level does not hold up the headers.
        if (l->fname == QLatin1String("none")) {
            for (TImpZone *z : Zones)
                if (z->fLevel == l && z->IsActiveInPass() && !z->isvalid)
                    all = false;
        } else if (!(l->AtLeastOneZoneOk || !l->NeedsAtLeastOneValidZone || !lastPass)) {
            all = false;
        }
        if (!all)
            break;
    }
    AllGlobalHeadersFound = all;
    if (!all)
        return;

    // The order of Zones decides which valid zone is kept. This comes before the removal below, so
    // the zones turned off here are removed along with the others.
    if (FirstMatchingZoneOnly) {
        bool seen = false;
        for (TImpZone *z : Zones) {
            if (!z->isvalid)
                continue;
            if (seen)
                z->isvalid = false;
            seen = true;
        }
    }
    // Before the first line (-1) invalid zones keep their columns. Once on a line, they lose them
    // together with their child zones.
    if (currligne >= 0)
        for (int i = Zones.Count() - 1; i >= 0; --i)
            if (!Zones.GetItem(i)->isvalid)
                RemoveZone(Zones.GetItem(i));
    for (TImpZone *z : Zones)
        for (TImpZoneField *f : z->fFields) {
            // An optional field whose header was never found loses its column. Every other field
            // becomes postable, including a required one that was placed by column alone.
            if (!f->Optional || f->ghfound)
                f->IsPostable = true;
            else
                f->fStart = 0;
        }
}

// Disables a zone without taking it out of Zones: it is marked invalid, its fields lose their
// columns, and the same is done to its child zones, even valid ones. Repeating the call is
// harmless, as the second time finds the columns already at 0.
void TImporter::RemoveZone(TImpZone *AZone)
{
    if (AZone->isvalid && OnLog)
        Log(Fmt(QStringLiteral("removing zone %s"), AZone->fname), true);
    AZone->isvalid = false;
    for (int i = AZone->fFields.Count() - 1; i >= 0; --i) {
        TImpZoneField *f = AZone->fFields.GetItem(i);
        // The old flag is kept in the expression because a second removal sees fStart at 0 and
        // would otherwise forget that the field once had a column.
        f->fWasDisabled = f->fWasDisabled || f->fStart != 0;
        f->fStart = 0;
    }
    // The z != AZone test stops a zone that is its own parent from recursing without end.
    for (TImpZone *z : Zones)
        if (z->fParent == AZone && z != AZone)
            RemoveZone(z);
}

// ---------------------------------------------------------------- line analysis

bool TImporter::fieldActivityHolds(TImpZone *zone, TImpZoneField *field)
{
    // A field without an activity pattern is always active. Otherwise the pattern is tested at its
    // own column and length, possibly on another row through the row delta.
    if (field->fIsActiveRegex.isEmpty())
        return true;
    return TestRegexAtPos(zone, field->fIsActiveRegex, field->fIsActiveStart, field->fIsActiveLength,
                          field->fIsActiveRowDelta, hwBeforeCheckActive, &field->fHelpers);
}

// Tells whether one condition for starting a new record is met. AnalyzeLine asks before it fills
// the zone, so Value still holds what an earlier fill left, and that is what a change is measured
// against.
bool TImporter::newrecConditionHolds(TImpZone *zone, const TImpNewrecCondition *c)
{
    TImpZoneField *f = c->fField;
    switch (c->fType) {
    case nrctAlways: return true;
    case nrctNever: return false;
    case nrctEveryNthLine:
        // An interval of 0 never holds (the filter loader refuses it anyway).
        return FirstLineNumberAfterHeaders >= 0 && c->NthLineModulo > 0
               && (currligne - FirstLineNumberAfterHeaders) % c->NthLineModulo == 0;
    case nrctNotEmpty: {
        if (!f)
            return false;
        // This case looks at the stored value and does not read the line. A sticky field without a
        // value is judged by the one it carries over.
        const ImpVariant v = f->fIsSticky && f->Value.isNull() ? f->OldValue : f->Value;
        switch (f->fFieldDef ? f->fFieldDef->ftype : iftNull) {
        case iftString: return !isTextEmpty(v);
        // For numbers, 0 counts as empty, so a zero amount does not start a record.
        case iftInteger:
        case iftFloat: return !v.isNull() && !v.isEmpty() && !v.equals(ImpVariant(0));
        default: return !v.isNull() && !v.isEmpty();
        }
    }
    case nrctRegex:
    case nrctEmpty:
    case nrctChange: {
        // The three conditions that read the line need an active field. An inactive field makes
        // even the "empty" condition fail.
        if (!f || !fieldActivityHolds(zone, f))
            return false;
        if (c->fType == nrctRegex)
            return TestRegexAtPos(zone, c->fregex, f->fStart, f->fLength, 0, hwAfterRead, &f->fHelpers);
        // The cell is trimmed before the test, so a cell of blanks counts as empty unless an
        // after-read helper gives it some text.
        if (c->fType == nrctEmpty)
            return TestRegexAtPos(zone, QStringLiteral("^$"), f->fStart, f->fLength, 0, hwAfterRead, &f->fHelpers);
        ImpVariant v;
        try {
            // What is compared with Value is the result of both helper stages, not the raw cell.
            // Helpers with side effects, such as scripts and log helpers, therefore run here as
            // well.
            v = ValueForZoneField(f);
            v = ApplyHelper(zone, hwAfterRead, &f->fHelpers, std::move(v));
            v = ApplyHelper(zone, hwBeforePost, &f->fHelpers, std::move(v));
        } catch (const std::exception &e) {
            QString message;
            if (auto *ie = dynamic_cast<const EImporterException *>(&e))
                message = ie->message();
            else if (auto *ue = dynamic_cast<const kest::UtilityError *>(&e))
                message = ue->message();
            else
                message = QString::fromUtf8(e.what());
            if (OnLog)
                Log(Fmt(QStringLiteral("Exception: zone %s, condition field %s, error %s"), zone->fname, f->name(),
                        message));
            // A value that can't be read is no change.
            return false;
        }
        const bool isText = f->fFieldDef && f->fFieldDef->ftype == iftString;
        // An empty cell is no change, while a first value after an empty one is. With "A" stored,
        // reading "A" or an empty text gives false and reading "B" gives true.
        if (isText && isTextEmpty(v))
            return false;
        if (v.isNull() || v.isEmpty())
            return false;
        if (f->Value.isNull() || f->Value.isEmpty())
            return true;
        return !v.equals(f->Value);
    }
    }
    throw EImporterException(QStringLiteral("Unknown Newrec condition"));
}

// A zone on the current line: when it is valid, its activity; unless the
// line is a sub-zone marker to skip, its new-record conditions (which close
// the open records) and its filling; then its child zones.
void TImporter::AnalyzeLine(TImpZone *AZone)
{
    // Returning here also skips the child zones, since they are reached only through their parent
    // at the end of this method.
    if (!AZone->isvalid)
        return;
    if (hasDebugLog())
        Log(Fmt(QStringLiteral("AnalyzeLine(%s)"), AZone->fname), true, 5);

    UpdateZoneActive(AZone);
    // The flag is cleared as soon as it is seen, so it stops this zone and its children but not
    // the zones analyzed after it.
    if (SubZoneFoundStopProcessingLine) {
        SubZoneFoundStopProcessingLine = false;
        return;
    }

    // An inactive zone is neither closed nor filled, yet its child zones are still analyzed below.
    if (AZone->ZoneIsActive) {
        bool holds = false;
        switch (AZone->fNewrecOperator) {
        // With no conditions at all, "and" holds on every active line and "or" never does. Both
        // stop at the first condition that decides, so the helpers of later conditions do not run.
        case nroAnd:
            holds = true;
            for (const TImpNewrecCondition *c : AZone->fNewrecConditions)
                if (!newrecConditionHolds(AZone, c)) {
                    holds = false;
                    break;
                }
            break;
        case nroOr:
            holds = false;
            for (const TImpNewrecCondition *c : AZone->fNewrecConditions)
                if (newrecConditionHolds(AZone, c)) {
                    holds = true;
                    break;
                }
            break;
        default: throw EImporterException(QStringLiteral("fNewRecOperator should be nroAnd or nroOr"));
        }

        if (holds) {
            if (hasDebugLog())
                Log(Fmt(QStringLiteral("All conditions met in zone %s, closing..."), AZone->fname), true);
            // Closing comes before filling, so the finished records are closed before this line's
            // values are read into the zone.
            CloseAllLevels(AZone->fLevel);
            AZone->IgnoreCurrentRec = false;
            if (AZone->isLevelNone() && AZone->fZoneType == ztSheetSwitch) {
                // Only a flag is raised here; switching sheets is left to whoever reads it.
                SheetSwitchTriggered = true;
                Log(Fmt(QStringLiteral("  SheetSwitch triggered on zone %s"), AZone->fname));
            }
        }

        // Closing may have ended in an abort or a fatal error, in which case the zone must not be
        // filled any more.
        if (!UserAbort && !FatalError) {
            if (!AZone->isLevelNone()) {
                FillZoneWithData(AZone, false);
            } else if (AZone->fZoneType == ztTable || AZone->fZoneType == ztNone) {
                // For zones of the level "none" the activity is worked out again just before
                // filling, after any closing above. Zones of other types at this level, such as a
                // sheet switch, are not filled.
                UpdateZoneActive(AZone);
                if (AZone->ZoneIsActive)
                    FillZoneWithData(AZone, false);
            }
        }
    }

    // Children come after their parent has been closed and filled, in the order of Zones and depth
    // first.
    for (TImpZone *child : Zones)
        if (child->fParent == AZone && child != AZone)
            AnalyzeLine(child);

    if (hasDebugLog())
        Log(Fmt(QStringLiteral("Exit AnalyzeLine(%s)"), AZone->fname), true, -5);
}

} // namespace kest::importengine
