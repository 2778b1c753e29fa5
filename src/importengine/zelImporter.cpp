/*
 * Holds what an import declares and the services its zones use while lines are read. Levels, field
 * definitions and global fields enter through the Add methods, which refuse a duplicate name; the
 * fields are held in lower case and found again by that form. For a line, UpdateZoneActive first
 * finds the current sub-zone and then decides whether the zone applies, both by matching text at a
 * position. DumpZones reports through Log which zones are valid and what others lack.
 */
#include "importengine/zelImporter.h"

#include "core/LangConsts.h"
#include "importengine/zelImporterText.h"
#include "importengine/zelImporterTexts.h"

namespace kest::importengine {

namespace {

// Progress texts the engine does not show (its status names the step, not the
// zone); declared so that the translation pass follows them.
kest::core::ResourceString Msg_ImportingZone("@zelImporter.Msg_ImportingZone", "Import de la zone %s");
kest::core::ResourceString Msg_ImportingZones("@zelImporter.Msg_ImportingZones", "Import des zones");
// The separator goes in front of an addition only when there is text already, so "a" then "b" with
// "," gives "a,b", with no comma at either end.
void AppendText(QString &text, const QString &separator, const QString &addition)
{
    if (!text.isEmpty())
        text += separator;
    text += addition;
}
} // namespace

// Shared by the whole program, not held per importer; the destructor resets both pointers when its
// importer is the current one.
TImporter *CurrentImporter = nullptr;
TImpZone *CurrentZone = nullptr;

// The base class keeps the message as UTF-8 for what(); m_message keeps the QString itself.
EFilterFileError::EFilterFileError(const QString &message, const QString &fileName)
    : std::runtime_error(message.toStdString()), m_message(message), m_fileName(fileName)
{}

TImporter::TImporter()
{
    AddGlobalField(QStringLiteral("currentlinenumber"), iftInteger, &currligne);
    currligne = -1; // the declaration reset it; no line is being read yet
    m_levelNone = AddLevel(nullptr, QStringLiteral("none"));
}

TImporter::~TImporter()
{
    CloseInputFile();
    // Another importer may have become the current one, and its pointers must then stay. Otherwise
    // both are cleared, so that neither leads to an importer that no longer exists.
    if (CurrentImporter == this) {
        CurrentImporter = nullptr;
        CurrentZone = nullptr;
    }
}

// ---------------------------------------------------------------- declarations

TImpLevel *TImporter::AddLevel(TImpLevel *AParent, const QString &AName)
{
    // Tested before the allocation, so a refused name leaves nothing to free.
    if (Levels.FindLevel(AName))
        throw EImporterException(Fmt(QStringLiteral("Le niveau \"%s\" existe déjà"), AName));
    auto *level = new TImpLevel;
    level->fname = AName;
    level->fParent = AParent;
    Levels.Add(level);
    return level;
}

namespace {
TImpFieldDef *addDef(TImpFieldDefList &defs, TImpLevel *level, const QString &name, impFieldType type,
                     void *link, const QString &fieldName, int maxLength)
{
    // Names are compared and stored in lower case, so "Prix" and "PRIX" clash. The level plays no
    // part in the test: the same name under two levels is refused too.
    const QString lower = AsciiLower(name);
    for (TImpFieldDef *d : defs)
        if (d->fname == lower)
            throw EImporterException(Fmt(tr::ChampDuplique(), lower));
    auto *def = new TImpFieldDef;
    def->flevel = level;
    def->fname = lower;
    def->ftype = type;
    def->fFieldLink = link;
    def->fFieldName = fieldName;
    def->fMaxLength = maxLength;
    defs.Add(def);
    return def;
}
} // namespace

TImpFieldDef *TImporter::AddFieldDef(TImpLevel *ALevel, const QString &AName, impFieldType AType,
                                     void *ALink, int AMaxLength)
{
    return addDef(FieldDefs, ALevel, AName, AType, ALink, QString(), AMaxLength);
}

TImpFieldDef *TImporter::AddFieldDef(TImpLevel *ALevel, const QString &AName, impFieldType AType,
                                     const QString &AFieldName, int AMaxLength)
{
    // A definition is tied either to a link or to a field name: this form leaves the link null,
    // the one above leaves the field name empty.
    return addDef(FieldDefs, ALevel, AName, AType, nullptr, AFieldName, AMaxLength);
}

TImpGlobalField *TImporter::addGlobal(const QString &AName, impFieldType AType, TImpGlobalValuePtr ptr,
                                      bool isVariant)
{
    const QString lower = AsciiLower(AName);
    if (GlobalFields.findByName(lower))
        throw EImporterException(Fmt(tr::ChampGlobalDuplique(), lower));
    if (!isVariant && AType != iftNull) {
        // The pointer must have the C++ type that the declared type is stored in; dates are kept
        // in a double, like floats. An iftInteger declared on a double pointer, for example, is
        // refused here, before anything is created. Variant links and iftNull skip the test.
        const bool fits = (AType == iftString && std::holds_alternative<QString *>(ptr))
                          || (AType == iftInteger && std::holds_alternative<int *>(ptr))
                          || ((AType == iftFloat || AType == iftDate) && std::holds_alternative<double *>(ptr))
                          || (AType == iftBoolean && std::holds_alternative<bool *>(ptr));
        if (!fits)
            throw EImporterException(Fmt(tr::ChampGlobalMauvaisType(), lower, FieldTypeName(AType)));
    }
    auto *g = new TImpGlobalField;
    g->fname = lower;
    g->ftype = AType;
    g->fValuePtr = ptr;
    g->IsVariant = isVariant;
    // The linked variable loses the value it held, so a starting value has to be set after the
    // declaration, as the constructor does with currligne.
    g->resetVariable();
    GlobalFields.Add(g);
    return g;
}

TImpGlobalField *TImporter::AddGlobalField(const QString &AName, impFieldType AType, ImpVariant *ALink)
{
    // The true argument turns off the type test, so a variant link is accepted with whatever AType
    // is given.
    return addGlobal(AName, AType, ALink, true);
}
TImpGlobalField *TImporter::AddGlobalField(const QString &AName, impFieldType AType, QString *ALink)
{
    return addGlobal(AName, AType, ALink, false);
}
TImpGlobalField *TImporter::AddGlobalField(const QString &AName, impFieldType AType, int *ALink)
{
    return addGlobal(AName, AType, ALink, false);
}
TImpGlobalField *TImporter::AddGlobalField(const QString &AName, impFieldType AType, double *ALink)
{
    return addGlobal(AName, AType, ALink, false);
}
TImpGlobalField *TImporter::AddGlobalField(const QString &AName, impFieldType AType, bool *ALink)
{
    return addGlobal(AName, AType, ALink, false);
}

// ---------------------------------------------------------------- look-ups

TImpFieldDef *TImporter::FindFieldDef(const QString &AName) const
{
    const QString lower = AsciiLower(AName);
    for (TImpFieldDef *d : FieldDefs)
        if (d->fname == lower)
            return d;
    return nullptr;
}

// Searches the zones of the level in list order and returns the first field of that name. If none
// has it, the search goes on from the parent of the level's last zone. AName is compared as given
// with names held in lower case, so it must already be in lower case.
TImpZoneField *TImporter::FindFieldByLevel(TImpLevel *ALevel, const QString &AName) const
{
    TImpZone *lastOfLevel = nullptr;
    for (TImpZone *z : Zones) {
        if (z->fLevel != ALevel)
            continue;
        lastOfLevel = z;
        for (TImpZoneField *f : z->fFields)
            if (f->fFieldDef && f->fFieldDef->fname == AName)
                return f;
    }
    if (lastOfLevel && lastOfLevel->fParent)
        return lastOfLevel->fParent->FindFieldInChain(AName);
    return nullptr;
}

// ---------------------------------------------------------------- zone services

bool TImporter::TextMatchesAtPos(const QString &AExpression, int Start, int Length, int RowDelta)
{
    const ImpPattern p = ParsePositionPattern(AExpression);
    const ImpVariant v = GetStringAtPos(Start, Length, RowDelta, false);
    // A value that is not a string counts as empty text, so a negated pattern that does not match
    // empty text succeeds on it.
    const QString text = TrimBlanksAndControls(v.isString() ? v.text() : QString());
    const bool matched = CachedRegex(p.pattern, p.caseInsensitive).match(text).hasMatch();
    return p.negated ? !matched : matched;
}

// The first sub-zone in list order that matches wins. When none matches, CurrentSubZone keeps its
// value, so a sub-zone lasts from the line that announces it until another one is found.
void TImporter::DetectSubZone()
{
    for (TImpSubZone *s : SubZones) {
        if (TextMatchesAtPos(s->fRegex, s->fCol, 0, 0)) {
            CurrentSubZone = s;
            SubZoneFoundStopProcessingLine = s->fSkipLine;
            return;
        }
    }
}

void TImporter::UpdateZoneActive(TImpZone *AZone)
{
    // Has to run first, because the test below compares the zone's sub-zone with the one found on
    // this line.
    DetectSubZone();
    if ((AZone->fSubZone && AZone->fSubZone == CurrentSubZone) || AZone->fIsActiveRegex.isEmpty()) {
        AZone->ZoneIsActive = true;
        return;
    }
    // Reached when the zone's own sub-zone is not the current one and it has a pattern; the
    // pattern then decides alone.
    AZone->ZoneIsActive = TextMatchesAtPos(AZone->fIsActiveRegex, AZone->fIsActiveStart,
                                           AZone->fIsActiveLength, AZone->fIsActiveRowDelta);
}

void TImporter::DumpZones()
{
    if (!OnLog)
        return;
    for (TImpZone *z : Zones) {
        QString text;
        for (TImpZoneField *f : z->fFields) {
            if (f->Optional)
                continue;
            // A field that has a position and was found needs no mention; nor does one with start
            // 0 whose column is "0".
            if (f->fStart > 0 && f->ghfound)
                continue;
            if (f->fStart == 0 && f->fCol == QLatin1String("0"))
                continue;
            // With a field a that has no start, and a field b that has one but was neither found
            // nor disabled, the text becomes "a{NotFound},b{ERR}".
            const QString mark = f->fStart == 0  ? QStringLiteral("{NotFound}")
                                 : f->fWasDisabled ? QStringLiteral("{ok}")
                                                   : QStringLiteral("{ERR}");
            AppendText(text, QStringLiteral(","), f->name() + mark);
        }
        // This makes the text non-empty even when no field is listed, so a zone without a start is
        // always reported as invalid.
        if (z->fStart < 1)
            text = Fmt(QStringLiteral("ZoneStart=%d - %s"), z->fStart, text);
        if (!z->fghregex.isEmpty() && !z->ghfound)
            text = QStringLiteral("ZoneGhRegex not found - ") + text;
        if (!text.isEmpty()) {
            Log(Fmt(QStringLiteral("  Zone \"%s\" invalide: %s"), z->fname, text));
            continue;
        }
        QString levels;
        // The built-in "none" level is left out. The list goes with the line of a valid zone,
        // because a zone can be valid while some level still has no valid zone.
        for (TImpLevel *l : Levels)
            if (l != m_levelNone && l->NeedsAtLeastOneValidZone && !l->AtLeastOneZoneOk)
                AppendText(levels, QStringLiteral(","), Fmt(QStringLiteral("level %s has no valid zone"), l->fname));
        if (!levels.isEmpty())
            levels = QStringLiteral(" (") + levels + QLatin1Char(')');
        // A zone with nothing to report but isvalid false gets no line at all.
        if (z->isvalid)
            Log(Fmt(QStringLiteral("  Zone \"%s\" valide%s"), z->fname, levels));
    }
}

// ---------------------------------------------------------------- log and scripts

void TImporter::Log(const QString &AMessage, bool IsDebug, int AIndent)
{
    // Debug messages pass only when LogDebug is set; the others need just a handler.
    if (OnLog && (LogDebug || !IsDebug))
        OnLog(this, AMessage, IsDebug, AIndent);
}

TImpScript *TImporter::AdoptScript(std::unique_ptr<TImpScript> script)
{
    // The importer owns the script from here on. The returned pointer stays good when the vector
    // grows, since only the unique_ptr moves, not the script it holds.
    m_scripts.push_back(std::move(script));
    return m_scripts.back().get();
}

} // namespace kest::importengine
