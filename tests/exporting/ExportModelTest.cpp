// The export model: cleared values, owning lists, alternative titles without
// duplicates, role codes and the share-holder order.

#include "ExportTestSupport.h"

#include <gtest/gtest.h>

using namespace kest::test;
using namespace kest::exporting;

TEST(ExportModel, ClearGivesTheStartValuesAndKeepsTheFieldsDriversAlwaysSet)
{
    TWork w;
    EXPECT_EQ(w.idoeu, -1);
    // The start value is not zero, so a date of 0 counts as set; the test assigns 0 below and
    // expects Clear to bring this number back.
    EXPECT_EQ(w.datedepot, -699999.0);
    EXPECT_EQ(w.CWR_IntendedPurpose, QStringLiteral("GEN"));
    EXPECT_EQ(w.bltvr, QLatin1Char(' '));

    // Every value assigned here differs from the start value, otherwise a field that Clear forgot
    // would go unnoticed.
    w.idoeu = 7;
    w.title = "T";
    w.datedepot = 0;
    w.CWR_IntendedPurpose = "LIB";
    w.HasAgreement = true;
    w.Notes = "kept";
    w.album = "kept";
    w.alreadyregistered = true;
    w.shlist.Add(new TShareHolder);
    w.reclist.Add(new TRecording);
    w.subtitles.Add(new TSubTitle("x"));
    w.Clear();
    EXPECT_EQ(w.idoeu, -1);
    EXPECT_TRUE(w.title.isEmpty());
    EXPECT_EQ(w.datedepot, -699999.0);
    EXPECT_EQ(w.CWR_IntendedPurpose, QStringLiteral("GEN"));
    EXPECT_FALSE(w.HasAgreement);
    EXPECT_EQ(w.shlist.Count() + w.reclist.Count() + w.subtitles.Count(), 0);
    // These three survive Clear, so code that reuses one TWork for several works has to assign
    // them each time, or the previous work's values carry over.
    EXPECT_EQ(w.Notes, QStringLiteral("kept"));
    EXPECT_EQ(w.album, QStringLiteral("kept"));
    EXPECT_TRUE(w.alreadyregistered);
}

TEST(ExportModel, EightBitTextsAreCutAndHoldOnlyTheirCodePage)
{
    TRecording r;
    // 15 characters go in and the first 12 remain; the excess is dropped silently from the end.
    r.ISRC = QStringLiteral("FRZ031400123XYZ");
    EXPECT_EQ(r.ISRC.text(), QStringLiteral("FRZ031400123"));
    // The euro sign is not part of Latin-1, so a plain Latin-1 conversion would fail here. The
    // Chinese character has no place in the code page and becomes one question mark.
    r.EAN = QStringLiteral("€é\u4E2D");
    EXPECT_EQ(r.EAN.text(), QStringLiteral("€é?"));
    TWork w;
    // 24 digits are cut to 20.
    w.ZuUWI = QStringLiteral("123456789012345678901234");
    EXPECT_EQ(w.ZuUWI.text().size(), 20);
    r.Clear();
    EXPECT_TRUE(r.ISRC.isEmpty());
    EXPECT_TRUE(r.EAN.isEmpty());
}

TEST(ExportModel, OwningListsReplaceAndDeleteByIndex)
{
    TRecordingList list;
    EXPECT_EQ(list.Add(new TRecording), 0);
    EXPECT_EQ(list.Add(new TRecording), 1);
    auto *replacement = new TRecording;
    // Marks the replacement, since the other recordings keep a duree of 0; the checks below tell
    // by it which object sits at index 0.
    replacement->duree = 5;
    list.SetItems(0, replacement);
    EXPECT_EQ(list.Items(0)->duree, 5);
    // Removing index 0 moves the recording from index 1 down, hence the duree of 0 found there
    // next.
    list.Delete(0);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->duree, 0);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(ExportModel, AlternativeTitlesDifferingOnlyInPlainLetterCaseAreKeptOnce)
{
    TSubtitleList list;
    EXPECT_EQ(list.Add(new TSubTitle("Rue de la Paix")), 0);
    // A duplicate is refused with -1 instead of an index, and the spelling added first is the one
    // that stays.
    EXPECT_EQ(list.Add(new TSubTitle("RUE DE LA PAIX")), -1);
    // case of accented letters counts
    EXPECT_EQ(list.Add(new TSubTitle("Été")), 1);
    // Against "Été" the plain letter differs only in case, but é and É count as different letters,
    // so this is a new title at index 2.
    EXPECT_EQ(list.Add(new TSubTitle("éTÉ")), 2);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(0)->Title, QStringLiteral("Rue de la Paix"));
}

TEST(ExportModel, RoleCodes)
{
    // The two codes are separate mappings: "E" is "OP" in short form but stays "E" when
    // normalized, while "ADM" and "ES" keep their short codes and both normalize to "AM". Matching
    // is case-sensitive: "ac" passes through unchanged with rank 8, whereas "AC" becomes "CA" with
    // rank 1. Rank 8 is shared by "I", unknown roles and the empty role.
    struct Case {
        const char *role, *shortCode, *normalized;
        int rank;
    } cases[] = {
        {"A", "A", "A", 1},       {"C", "C", "C", 1},     {"CA", "CA", "CA", 1},
        {"AC", "CA", "CA", 1},    {"E", "OP", "E", 4},    {"CE", "CE", "E", 4},
        {"ADM", "ADM", "AM", 6},  {"ES", "ES", "AM", 6},  {"SE", "SP", "SE", 7},
        {"I", "I", "I", 8},       {"ac", "ac", "ac", 8},  {"", "", "", 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.role);
        EXPECT_EQ(ShortRoleCode(c.role), QString::fromLatin1(c.shortCode));
        EXPECT_EQ(NormalizeRoleCode(c.role), QString::fromLatin1(c.normalized));
        EXPECT_EQ(RoleRank(c.role), c.rank);
    }
}

TEST(ExportModel, ShareHoldersSortByChainThenRoleRankThenName)
{
    TShareHolderList list;
    list.Add(holder(1, "SE", "A", true, "Zed"));
    list.Add(holder(2, "X", "A", true, "Aaa"));      // unknown role, last of its chain
    list.Add(holder(3, "E", "A", true, "Pub"));
    list.Add(holder(4, "C", "B", true, "Composer B"));
    list.Add(holder(5, "C", "A", true, "beta"));
    list.Add(holder(6, "A", "A", true, "Beta"));     // "B" < "b": ordinal comparison
    list.Add(holder(7, "E", "", true, "No chain"));  // empty chain first
    // The empty chain puts 7 first. In chain A, rank 1 gives 6 then 5 by name, followed by 3 (rank
    // 4), 1 (rank 7) and 2 (rank 8); "Aaa" comes last there because rank outweighs name. Chain B
    // leaves 4 at the end, although its role has rank 1.
    list.Sort(CompareShareHolders);
    std::vector<int> order;
    for (const auto &h : list)
        order.push_back(h->idad);
    EXPECT_EQ(order, (std::vector<int>{7, 6, 5, 3, 1, 2, 4}));
    // A holder compared with itself must give 0, as a consistent sort order requires.
    EXPECT_EQ(CompareShareHolders(list.Items(1), list.Items(1)), 0);
}

TEST(ExportModel, CloneCopiesTheIdentityAndSharesButNotTheComputedFields)
{
    TShareHolder h;
    h.idad = 9;
    h.fullname = "Full";
    h.role = "E";
    h.roletype = QLatin1Char('E');
    h.chain = "A";
    h.perfowned = 12.5;
    h.synccoll = 3;
    h.qpspecialsplit = 1;
    h.idsprdperf = 58;
    h.codecg = "CG";
    h.codes = "ipi:1";
    h.aff_mech = "SDRM";
    // This field, pubseqnum and tisn_main get values other than their defaults so that the checks
    // on the clone can show they were left behind.
    h.aggtisn = "{250}";
    h.pubseqnum = 3;
    h.tisn_main = 250;
    // Clone returns a new object that the caller has to delete, here through the unique_ptr.
    std::unique_ptr<TShareHolder> c(h.Clone());
    EXPECT_EQ(c->idad, 9);
    EXPECT_EQ(c->fullname, QStringLiteral("Full"));
    EXPECT_EQ(c->roletype, QLatin1Char('E'));
    EXPECT_EQ(c->perfowned, 12.5);
    EXPECT_EQ(c->synccoll, 3);
    EXPECT_EQ(c->qpspecialsplit, 1);
    EXPECT_EQ(c->idsprdperf, 58);
    EXPECT_EQ(c->codecg, QStringLiteral("CG"));
    EXPECT_EQ(c->codes, QStringLiteral("ipi:1"));
    EXPECT_EQ(c->aff_mech, QStringLiteral("SDRM"));
    EXPECT_TRUE(c->aggtisn.isEmpty());
    EXPECT_EQ(c->pubseqnum, 0);
    EXPECT_EQ(c->tisn_main, 0);

    // Clear and Clone draw different lines: aggtisn is not cloned yet survives Clear, while
    // fullname and perfowned are cloned but reset. A cleared holder is thus not equal to a new
    // one.
    h.Clear();
    EXPECT_TRUE(h.fullname.isEmpty());
    EXPECT_EQ(h.perfowned, 0);
    EXPECT_EQ(h.idad, 9);          // not among what Clear empties
    EXPECT_EQ(h.aggtisn, QStringLiteral("{250}"));
}
