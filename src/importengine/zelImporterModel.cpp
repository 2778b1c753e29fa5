/*
 * Keeps the state of an import definition while it runs: global fields bound to variables
 * elsewhere, lookup tables, in-memory tables, and zones with their fields. A reset returns a zone
 * and its fields to their starting state and may empty its table, CheckValidity then judges the
 * zone by the positions and header flags its fields have by that time, and CloseZone retires the
 * current values. Zones ask the importer for pass numbers and abort flags but also work without
 * one. The find methods return a null pointer when nothing matches, and they differ in whether
 * letter case counts.
 */
#include "importengine/zelImporterModel.h"

#include "importengine/zelImporter.h"
#include "importengine/zelImporterTexts.h"

#include <QRegularExpression>
#include <QSet>

namespace kest::importengine {

// ---------------------------------------------------------------- levels and definitions

void TImpLevel::ResetRunTimeData(impResetEvent)
{
    // The flag is cleared whatever the event is.
    AtLeastOneZoneOk = false;
}

void TImpFieldDef::Assign(const TImpFieldDef *source)
{
    if (!source)
        return;
    fname = source->fname;
    ftype = source->ftype;
    flevel = source->flevel;
    fFieldLink = source->fFieldLink;
    fMaxLength = source->fMaxLength;
}

QString TImpFieldDef::shortfname() const
{
    // Only the first dot separates, so "a.b.c" gives "b.c". A name without a dot is returned
    // whole.
    const qsizetype dot = fname.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return fname;
    return fname.mid(dot + 1);
}

// ---------------------------------------------------------------- globals

ImpVariant TImpGlobalField::value() const
{
    // The field holds no value itself but a pointer to a variable of one of several types, and
    // each read goes through it. The variable must therefore outlive the field.
    if (auto p = std::get_if<ImpVariant *>(&fValuePtr))
        return **p;
    if (auto p = std::get_if<QString *>(&fValuePtr))
        return ImpVariant(**p);
    if (auto p = std::get_if<int *>(&fValuePtr))
        return ImpVariant(**p);
    // A double serves both floats and dates, so the field type decides which kind of variant comes
    // out.
    if (auto p = std::get_if<double *>(&fValuePtr))
        return ftype == iftDate ? ImpVariant::date(**p) : ImpVariant(**p);
    if (auto p = std::get_if<bool *>(&fValuePtr))
        return ImpVariant(**p);
    return ImpVariant::null();
}

void TImpGlobalField::setValue(const ImpVariant &v)
{
    // A bound variant receives the value unchanged, null included. Plain numbers have no null, so
    // null and empty input become 0. If no variable is bound, the value is dropped.
    if (auto p = std::get_if<ImpVariant *>(&fValuePtr)) {
        **p = v;
    } else if (auto p = std::get_if<QString *>(&fValuePtr)) {
        **p = VariantToText(v);
    } else if (auto p = std::get_if<int *>(&fValuePtr)) {
        **p = v.isNull() || v.isEmpty() ? 0 : v.toInt();
    } else if (auto p = std::get_if<double *>(&fValuePtr)) {
        **p = v.isNull() || v.isEmpty() ? 0.0 : v.toDouble();
    } else if (auto p = std::get_if<bool *>(&fValuePtr)) {
        **p = v.toBool();
    }
}

// A bound variant is given a zero or empty value of the field's type, so later reads find the
// expected kind instead of null. Plain variables already have a fixed type and just get its zero.
void TImpGlobalField::resetVariable()
{
    if (auto p = std::get_if<ImpVariant *>(&fValuePtr)) {
        switch (ftype) {
        case iftString: **p = ImpVariant(QString()); break;
        case iftInteger: **p = ImpVariant(0); break;
        // The zero is built in currency form rather than as a plain double.
        case iftFloat: **p = ImpVariant::fromCurrencyScaled(0); break;
        case iftBoolean: **p = ImpVariant(false); break;
        case iftDate: **p = ImpVariant(0); break;
        case iftNull: **p = ImpVariant::null(); break;
        }
        return;
    }
    if (ftype == iftNull)
        return; // a plain variable of the null type is left as it is
    if (auto p = std::get_if<QString *>(&fValuePtr)) **p = QString();
    else if (auto p = std::get_if<int *>(&fValuePtr)) **p = 0;
    else if (auto p = std::get_if<double *>(&fValuePtr)) **p = 0.0;
    else if (auto p = std::get_if<bool *>(&fValuePtr)) **p = false;
}

// ---------------------------------------------------------------- lookup tables

void TImpLookupTable::Clear()
{
    // The three containers describe the same entries: position i in the keys and values belongs
    // together, and m_index maps the case-folded name to i. They must be emptied together.
    m_keys.clear();
    m_values.clear();
    m_index.clear();
}

int TImpLookupTable::IndexOf(const QString &name) const
{
    // Names are folded here and on insertion, so "Abc" and "ABC" find the same entry. The result
    // is -1 for an unknown name.
    return m_index.value(name.toCaseFolded(), -1);
}

ImpVariant TImpLookupTable::GetValue(const QString &name) const
{
    // An unknown name and a stored null both come back as null; use IndexOf to tell them apart.
    const int i = IndexOf(name);
    return i < 0 ? ImpVariant::null() : m_values.at(i);
}

void TImpLookupTable::SetValue(const QString &name, const ImpVariant &value)
{
    // Setting a known name replaces the value in place and keeps the position and the spelling
    // first used.
    const int i = IndexOf(name);
    if (i >= 0) {
        m_values[i] = value;
        return;
    }
    // The size is taken before the key is appended, so it is the new entry's position: with two
    // entries present the third gets 2.
    m_index.insert(name.toCaseFolded(), int(m_keys.size()));
    m_keys.append(name);
    m_values.append(value);
}

// ---------------------------------------------------------------- in-memory table

void ImpMemTable::addColumn(const QString &name, impFieldType type, int size)
{
    m_columns.append({name, type, size});
    // Existing rows grow by one null cell, which keeps every row as wide as the column list.
    for (auto &row : m_rows)
        row.append(ImpVariant::null());
}

int ImpMemTable::columnIndex(const QString &name) const
{
    // The comparison ignores case, and the first of several columns with the same name is the one
    // found.
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int ImpMemTable::appendRow()
{
    m_rows.append(QVector<ImpVariant>(m_columns.size(), ImpVariant::null()));
    return int(m_rows.size()) - 1;
}

// The value is converted to the column's type before it is stored, and null or empty input is
// stored as null in any column. Row and column must already exist; appendRow returns a usable row
// index.
void ImpMemTable::setValue(int row, int column, const ImpVariant &v)
{
    const Column &c = m_columns.at(column);
    ImpVariant stored = ImpVariant::null();
    if (!v.isNull() && !v.isEmpty()) {
        switch (c.type) {
        case iftString: {
            QString t = VariantToText(v);
            // A size of 0 or less means no limit. With size 5, "abcdefg" is cut to "abcde" without
            // an error.
            if (c.size > 0 && t.size() > c.size)
                t.truncate(c.size);
            stored = ImpVariant(t);
            break;
        }
        // Here and in the following types, text goes through the importer's own text converters,
        // while other values are converted directly.
        case iftInteger:
            stored = v.isString() ? TextToIntegerVariant(v.text()) : ImpVariant(v.toInt());
            break;
        case iftFloat:
            stored = v.isString() ? TextToFloatVariant(v.text()) : ImpVariant(v.toDouble());
            break;
        case iftBoolean:
            stored = v.isString() ? TextToBooleanVariant(v.text()) : ImpVariant(v.toBool());
            break;
        case iftDate:
            stored = v.isString() ? TextToDateVariant(v.text()) : ImpVariant::date(v.toDouble());
            break;
        case iftNull:
            stored = v;
            break;
        }
    }
    m_rows[row][column] = stored;
}

QVector<int> ImpMemTable::rowsWhere(int column, const QString &text) const
{
    QVector<int> out;
    for (int r = 0; r < m_rows.size(); ++r) {
        const ImpVariant &v = m_rows.at(r).at(column);
        // The comparison is by text and exact in case. Null cells never match, even when an empty
        // text is sought.
        if (!v.isNull() && VariantToText(v) == text)
            out.append(r);
    }
    return out;
}

// ---------------------------------------------------------------- zone fields

QString TImpZoneField::name() const
{
    return fFieldDef ? fFieldDef->fname : QString();
}

void TImpZoneField::ResetRunTimeData()
{
    // A field without a header pattern has nothing to wait for and counts as found from the start.
    ghfound = fghregex.isEmpty();
    IsPostable = false;
    fWasDisabled = false;
    // fStart may have moved during a run; fOriginalStart keeps the position it has to return to.
    fStart = fOriginalStart;
    // Recognises letters or digits, a plus sign and a number, such as "ab+1". For these the start
    // of the activity test goes back to -2, while other forms keep the one they have. The
    // expression is static so that it is built once and not for every field.
    static const QRegularExpression relative(QStringLiteral("^[A-Za-z0-9]+\\+\\d+$"));
    if (relative.match(fIsActiveCol).hasMatch())
        fIsActiveStart = -2;
    Value = ImpVariant::null();
    OldValue = ImpVariant::null();
    ClearUnread();
}

// ---------------------------------------------------------------- zones

bool TImpZone::isLevelNone() const
{
    if (!fLevel)
        return false;
    // With an importer the level object itself is compared, so another level that happens to have
    // the same name doesn't count. Only a zone without an importer falls back on the name.
    if (fImporter)
        return fLevel == fImporter->LevelNone();
    return fLevel->fname == QLatin1String("none");
}

TImpZoneField *TImpZone::FindFieldByName(const QString &name) const
{
    // Case is ignored here, unlike in FindFieldInChain, which compares the names exactly.
    const QString wanted = AsciiLower(name);
    for (TImpZoneField *f : fFields)
        if (f->fFieldDef && AsciiLower(f->fFieldDef->fname) == wanted)
            return f;
    return nullptr;
}

TImpZoneField *TImpZone::FindFieldInChain(const QString &name) const
{
    // The loader refuses parent cycles; the guard keeps a walk finite even
    // for a model built by hand.
    QSet<const TImpZone *> seen;
    // The search starts in this zone and climbs through the parents, so a field here hides one of
    // the same name further up.
    for (const TImpZone *z = this; z && !seen.contains(z); z = z->fParent) {
        seen.insert(z);
        for (TImpZoneField *f : z->fFields)
            if (f->fFieldDef && f->fFieldDef->fname == name)
                return f;
    }
    return nullptr;
}

void TImpZone::ResetRunTimeData(impResetEvent ire)
{
    ghfound = false;
    isvalid = false;
    isopen = false;
    IgnoreCurrentRec = false;
    ZoneIsActive = true;
    // An exclusion found by CheckValidity is lifted here, which gives the zone a new chance after
    // the reset.
    ZoneIsExcluded = false;
    fActiveZoneGroupIdentifier.clear();
    for (TImpZoneField *f : fFields)
        f->ResetRunTimeData();
    if (fZoneType == ztTable && fImpTable && fImpTable->vt && fImporter) {
        const TImporter *imp = fImporter;
        // Later passes must still find the rows gathered by the first, so with several passes the
        // table is emptied only at the start of pass 1. In impmFile mode a new file clears it in
        // pass 1 and leaves it alone in pass 2. Without passes every reset clears it.
        const bool clear = imp->MultiPassMode == impmNone
                           || (imp->MultiPassMode == impmTab && ire == ireNewTab && imp->CurrentPass_Tab == 1)
                           || (imp->MultiPassMode == impmFile && ire == ireNewFile && imp->CurrentPass_File == 1);
        if (clear)
            fImpTable->vt->clearRows();
    }
}

bool TImpZone::IsActiveInPass() const
{
    if (ZoneIsExcluded)
        return false;
    if (!fImporter)
        return true;
    // With several passes a zone works only in the one whose number equals its fPass.
    switch (fImporter->MultiPassMode) {
    case impmNone: return true;
    case impmFile: return fImporter->CurrentPass_File == fPass;
    case impmTab: return fImporter->CurrentPass_Tab == fPass;
    }
    return true;
}

// The tests run from cheap to detailed, and the first that settles the matter ends the call. The
// result is left in isvalid; an excluding field also sets ZoneIsExcluded, which makes later calls
// fail at the first test.
void TImpZone::CheckValidity()
{
    if (ZoneIsExcluded || (fImporter && (fImporter->AbortTab || fImporter->AbortFile)) || !IsActiveInPass()) {
        isvalid = false;
        return;
    }
    // Such a zone needs no position of its own, so neither its start nor its fields are examined.
    if (isLevelNone() && fZoneType != ztTable) {
        isvalid = true;
        return;
    }
    if (fStart < 1 || (!fghregex.isEmpty() && !ghfound)) {
        isvalid = false;
        return;
    }
    // A field's fStart is read in three ways: 0 means it has no position, a negative number that
    // it is not resolved, and a positive one that it has a column, which counts once ghfound is
    // set.
    bool allResolved = true;
    bool nonePositioned = true;
    for (TImpZoneField *f : fFields) {
        if (f->fStart != 0)
            nonePositioned = false;
        if (f->fExcludeZone && f->fStart > 0 && f->ghfound) {
            isvalid = false;
            ZoneIsExcluded = true;
            if (fImporter && fImporter->hasLog())
                fImporter->Log(Fmt(QStringLiteral("Zone %s : le champ %s exclut la zone"), fname, f->name()));
            return;
        }
        // A required field at 0 passes, one at -1 fails, and one at 7 fails until its header is
        // found. Optional fields are excused from this test.
        if (!f->Optional && (f->fStart < 0 || (f->fStart > 0 && !f->ghfound))) {
            allResolved = false;
            break;
        }
    }
    // At least one field must have a position, so a zone whose fields are all at 0, or that has no
    // fields, is not valid.
    isvalid = allResolved && !nonePositioned;
}

void TImpZone::CloseZone(bool AKeepValues)
{
    isopen = false;
    if (AKeepValues)
        return;
    for (TImpZoneField *f : fFields) {
        // The value is saved before it is cleared below. OldValue takes it even when it is null,
        // while LastNonEmptyValue skips null and empty text and so can reach back over several
        // records. A 0 or false does count as a value.
        f->OldValue = f->Value;
        const bool isText = f->fFieldDef && f->fFieldDef->ftype == iftString;
        if (!f->Value.isNull() && !(isText && f->Value.isString() && f->Value.text().isEmpty()))
            f->LastNonEmptyValue = f->Value;
        f->Value = ImpVariant::null();
        f->ClearUnread();
    }
}

// The clone gets its own fields, helpers and conditions but shares the level, parent and field
// definitions with the source, which must stay alive. Fields are appended to those already there,
// so the clone should start as an empty zone.
void TImpZone::CloneZone(const TImpZone *s, bool AWithHelpers)
{
    fname = QStringLiteral("*clone of ") + s->fname + QLatin1Char('*');
    fIsClone = true;
    fLevel = s->fLevel;
    fStart = s->fStart;
    fCol = s->fCol;
    fghregex = s->fghregex;
    fNewrecOperator = s->fNewrecOperator;
    fZoneType = s->fZoneType;
    fParent = s->fParent;
    OnOpenProg = s->OnOpenProg;
    OnPostProg = s->OnPostProg;
    fIsActiveCol = s->fIsActiveCol;
    fIsActiveRegex = s->fIsActiveRegex;
    fIsActiveStart = s->fIsActiveStart;
    fIsActiveLength = s->fIsActiveLength;
    fIsActiveRowDelta = s->fIsActiveRowDelta;
    fSubZone = s->fSubZone;
    fHasStorableFields = s->fHasStorableFields;
    fPass = s->fPass;
    fZoneGroupIdentifier = s->fZoneGroupIdentifier;
    fActiveZoneGroupIdentifier.clear();

    for (const TImpZoneField *sf : s->fFields) {
        auto *f = new TImpZoneField;
        f->fZone = this;
        f->fFieldDef = sf->fFieldDef;
        // The original position is copied, not the current fStart; ResetRunTimeData derives the
        // one from the other.
        f->fOriginalStart = sf->fOriginalStart;
        f->fLength = sf->fLength;
        f->fCol = sf->fCol;
        f->fghregex = sf->fghregex;
        f->fCheckType = sf->fCheckType;
        f->fCheckRegex = sf->fCheckRegex;
        f->fOnFail = sf->fOnFail;
        f->fOnFailMessage = sf->fOnFailMessage;
        f->fIsActiveCol = sf->fIsActiveCol;
        f->fIsActiveRowDelta = sf->fIsActiveRowDelta;
        f->fIsActiveRegex = sf->fIsActiveRegex;
        f->fIsActiveStart = sf->fIsActiveStart;
        f->fIsActiveLength = sf->fIsActiveLength;
        f->fSubZone = sf->fSubZone;
        f->fIsSticky = sf->fIsSticky;
        f->forcedvalue = sf->forcedvalue;
        f->defaultvalue = sf->defaultvalue;
        f->ReadAsString = sf->ReadAsString;
        f->Optional = sf->Optional;
        f->FillBeforeHeadersFound = sf->FillBeforeHeadersFound;
        f->KeyType = sf->KeyType;
        f->AllowEmptyPKey = sf->AllowEmptyPKey;
        f->fCodeType = sf->fCodeType;
        if (AWithHelpers) {
            for (const TImpHelper *sh : sf->fHelpers) {
                auto *h = new TImpHelper(*sh);
                // The copied helper still points to the source's field and has to be tied to the
                // new one. The second field is cleared so that the clone doesn't reach into
                // another zone's fields.
                h->fParentZoneField = f;
                h->fSecondZoneField = nullptr;
                f->fHelpers.Add(h);
            }
        }
        fFields.Add(f);
    }

    for (const TImpNewrecCondition *sc : s->fNewrecConditions) {
        auto *c = new TImpNewrecCondition;
        c->fType = sc->fType;
        c->fregex = sc->fregex;
        c->NthLineModulo = sc->NthLineModulo;
        // A condition must watch the clone's field, not the source's, so the field is looked up
        // again by its definition's name. This is why the conditions are copied after the fields.
        if (sc->fField && sc->fField->fFieldDef) {
            const QString wanted = sc->fField->fFieldDef->fname;
            for (TImpZoneField *f : fFields)
                if (f->fFieldDef && f->fFieldDef->fname == wanted) {
                    c->fField = f;
                    break;
                }
        }
        fNewrecConditions.Add(c);
    }
}

// ---------------------------------------------------------------- typed lists

TImpLevel *TImpLevelList::FindLevel(const QString &LevelName) const
{
    for (TImpLevel *l : *this)
        if (l->fname == LevelName)
            return l;
    return nullptr;
}

TImpGlobalField *TImpGlobalFieldList::findByName(const QString &AName) const
{
    // Only the sought name is lowered, so a global field is found only if its stored name is in
    // lower case already.
    const QString wanted = AsciiLower(AName);
    for (TImpGlobalField *g : *this)
        if (g->fname == wanted)
            return g;
    return nullptr;
}

TImpOption *TImpOptionList::findByName(const QString &AName) const
{
    // Options keep the filter's spelling; scripts may name them in any case.
    const QString wanted = AsciiLower(AName);
    for (TImpOption *o : *this)
        if (AsciiLower(o->fname) == wanted)
            return o;
    return nullptr;
}

TImpZone *TImpZoneList::FindZoneByName(const QString &AName) const
{
    // Both names are brought to upper case, so case doesn't matter; among equal names the first in
    // the list wins.
    const QString wanted = AsciiUpper(AName);
    for (TImpZone *z : *this)
        if (AsciiUpper(z->fname) == wanted)
            return z;
    return nullptr;
}

TImpTable *TImpTableList::FindTableByName(const QString &AName) const
{
    const QString wanted = AsciiUpper(AName);
    for (TImpTable *t : *this)
        if (AsciiUpper(t->fname) == wanted)
            return t;
    return nullptr;
}

TImpSubZone *TImpSubZoneList::FindsubZoneByName(const QString &AName) const
{
    const QString wanted = AsciiUpper(AName);
    for (TImpSubZone *s : *this)
        if (AsciiUpper(s->fname) == wanted)
            return s;
    return nullptr;
}

TImpLookupTable *TImpLookupTablesList::FindByName(const QString &name) const
{
    for (TImpLookupTable *t : *this)
        if (t->FName == name)
            return t;
    return nullptr;
}

} // namespace kest::importengine
