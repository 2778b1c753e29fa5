/*
 * Implements the data model that exporters receive: clearing and copying its objects, refusing
 * duplicate subtitles, mapping role codes, ordering share holders and reducing text to
 * windows-1252. A TWork is meant to be reused, cleared and then filled again for each work, and
 * its lists own the objects put into them. CompareShareHolders builds on RoleRank, and
 * ShortRoleCode on ToAnsiCodePage; the two role mappings are independent of each other and give
 * different codes.
 */
#include "exporting/model/ExportModel.h"

namespace kest::exporting {

namespace {

// The characters windows-1252 places at 0x80..0x9F (five of those bytes are unassigned).
constexpr char16_t Cp1252High[] = {
    0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0x017D, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x017E, 0x0178};

bool inCp1252(char16_t c)
{
    // Below 0x80 and from 0xA0 to 0xFF the code page and Unicode agree, so é (U+00E9) passes here.
    // The range between is not accepted directly: U+0085 is refused, while the euro sign passes
    // through the table as U+20AC.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return true;
    for (char16_t h : Cp1252High) {
        if (h == c)
            return true;
    }
    return false;
}

// Only the letters a to z are folded: "Love" equals "LOVE", but "Été" and "été" differ.
bool sameIgnoringAsciiCase(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a.at(i).unicode();
        char16_t y = b.at(i).unicode();
        if (x >= 'a' && x <= 'z')
            x = char16_t(x - 32);
        if (y >= 'a' && y <= 'z')
            y = char16_t(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

QString ToAnsiCodePage(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar ch = value.at(i);
        if (ch.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate())
            ++i; // one character outside the code page, one "?"
        // For a pair, ch still holds the high half read before the index moved on; no surrogate is
        // in the code page, so it becomes the question mark.
        out += inCp1252(ch.unicode()) ? ch : QLatin1Char('?');
    }
    return out;
}

// ------------------------------------------------------------------ TShareHolder

void TShareHolder::Clear()
{
    fullname.clear();
    lastname.clear();
    firstname.clear();
    ipicode.clear();
    chain.clear();
    role.clear();
    codes.clear();
    iscontrolled = false;
    isunknown = false;
    perfowned = mechowned = syncowned = 0;
    ori_perfowned = ori_mechowned = ori_syncowned = 0;
    perfcoll = mechcoll = synccoll = 0;
    qpdepsacem = qpdrmsacem = qpphonosacem = 0;
    qpspecialsplit = 0;
}

// The copy is allocated with new and belongs to the caller, who must delete it or hand it to an
// owning list.
TShareHolder *TShareHolder::Clone() const
{
    auto *c = new TShareHolder;
    c->idad = idad;
    c->fullname = fullname;
    c->lastname = lastname;
    c->firstname = firstname;
    c->ipicode = ipicode;
    c->iscontrolled = iscontrolled;
    c->chain = chain;
    c->role = role;
    c->roletype = roletype;
    c->tisn = tisn;
    c->perfowned = perfowned;
    c->mechowned = mechowned;
    c->syncowned = syncowned;
    c->ori_perfowned = ori_perfowned;
    c->ori_mechowned = ori_mechowned;
    c->ori_syncowned = ori_syncowned;
    c->perfcoll = perfcoll;
    c->mechcoll = mechcoll;
    c->synccoll = synccoll;
    c->qpdepsacem = qpdepsacem;
    c->qpdrmsacem = qpdrmsacem;
    c->qpphonosacem = qpphonosacem;
    c->qpspecialsplit = qpspecialsplit;
    c->idsprdperf = idsprdperf;
    c->idsprdmech = idsprdmech;
    c->idagreement = idagreement;
    c->codecg = codecg;
    c->isunknown = isunknown;
    c->cwr_agreementtype = cwr_agreementtype;
    c->aff_perf = aff_perf;
    c->aff_mech = aff_mech;
    c->codes = codes;
    return c;
}

// ------------------------------------------------------------------ TRecording

void TRecording::Clear()
{
    FirstAlbumTitle.clear();
    FirstAlbumLabel.clear();
    FirstReleaseCatalogNumber.clear();
    EAN.clear();
    ISRC.clear();
    Interprete.clear();
}

// ------------------------------------------------------------------ TSubtitleList

int TSubtitleList::Add(TSubTitle *AObject)
{
    // Ownership is taken at once, so a duplicate is freed on the early return; after a result of
    // -1 the caller must not touch the pointer. The object must not be null, since its title is
    // read.
    std::unique_ptr<TSubTitle> item(AObject);
    for (const auto &existing : *this) {
        if (sameIgnoringAsciiCase(existing->Title, item->Title))
            return -1;
    }
    // The qualified name reaches the base list's Add; a plain Add would call this method again.
    return TOwningList<TSubTitle>::Add(item.release());
}

// ------------------------------------------------------------------ TWork

TWork::TWork()
{
    // Sharing Clear with the constructor keeps a new work and a reused one in the same state.
    Clear();
}

void TWork::Clear()
{
    idoeu = -1;
    ZuUWI.clear();
    title.clear();
    Comments.clear();
    territory.clear();
    iswc.clear();
    isrc.clear();
    cocv.clear();
    cotage.clear();
    interprete.clear();
    film.clear();
    albumrefs.clear();
    datedepot = NoDateDepot;
    HasAgreement = false;
    IsMusicLibrary = false;
    TrackNumber = 0;
    ALabel.clear();
    codes.clear();
    AtLeastOneCreatorControlled = false;
    // This field and bltvr have defaults that are not empty, so a filler that leaves them alone
    // still passes on a value.
    CWR_IntendedPurpose = QStringLiteral("GEN");
    RegisterEntireWork = false;
    duration = 0;
    bltvr = QLatin1Char(' ');
    isSeriousMusic = false;
    // Emptying the lists destroys their objects, so pointers taken from them earlier are invalid
    // from here on.
    shlist.Clear();
    reclist.Clear();
    subtitles.Clear();
}

// ------------------------------------------------------------------ role codes

QString ShortRoleCode(const QString &role)
{
    // The role is cut to 255 UTF-16 units and converted before the comparisons. These are exact
    // and case-sensitive: "E" gives "OP", while "e" comes back as it is.
    const QString r = ToAnsiCodePage(role.left(255));
    if (r == QLatin1String("AC"))
        return QStringLiteral("CA");
    if (r == QLatin1String("E"))
        return QStringLiteral("OP");
    if (r == QLatin1String("SE"))
        return QStringLiteral("SP");
    return r;
}

// Unlike ShortRoleCode, this keeps "E" and "SE" and folds "CE" into "E"; the two agree only on
// turning "AC" into "CA". Codes not listed come back unchanged.
QString NormalizeRoleCode(const QString &role)
{
    if (role == QLatin1String("CE"))
        return QStringLiteral("E");
    if (role == QLatin1String("AC"))
        return QStringLiteral("CA");
    if (role == QLatin1String("ADM") || role == QLatin1String("ES"))
        return QStringLiteral("AM");
    return role;
}

// Lower ranks sort first; the gaps between the numbers carry no meaning for the comparison. "ADM"
// ranks 6 but "AM" falls to 8, so ranking after NormalizeRoleCode gives another order than ranking
// before it.
int RoleRank(const QString &role)
{
    if (role == QLatin1String("A") || role == QLatin1String("C") || role == QLatin1String("CA")
        || role == QLatin1String("AC"))
        return 1;
    if (role == QLatin1String("E") || role == QLatin1String("CE"))
        return 4;
    if (role == QLatin1String("ADM") || role == QLatin1String("ES"))
        return 6;
    if (role == QLatin1String("SE"))
        return 7;
    return 8;
}

// Negative when a comes first, by chain, then role rank, then full name. Within one chain, "E"
// against "A" gives 4 - 1 = 3, so the "A" holder goes ahead. Text is compared by character code,
// which puts "Z" before "a". Zero does not mean equal roles: "A" and "C" share a rank, so two such
// holders with the same chain and name tie.
int CompareShareHolders(const TShareHolder *a, const TShareHolder *b)
{
    if (a->chain != b->chain)
        return QString::compare(a->chain, b->chain, Qt::CaseSensitive);
    const int ra = RoleRank(a->role);
    const int rb = RoleRank(b->role);
    if (ra != rb)
        return ra - rb;
    return QString::compare(a->fullname, b->fullname, Qt::CaseSensitive);
}

} // namespace kest::exporting
