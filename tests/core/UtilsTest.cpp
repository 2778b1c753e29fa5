// The utility unit: settings of the database, version numbers, check keys and
// small conversions, the audit switch, external programs and translations.
#include "CoreFixture.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace kest::core;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;
using kest::ui::Dialogs;

namespace {

// Gives each test a database and a module connected to it, and points the global DM at that
// module, because the functions under test take no module argument.
class UtilsDb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = std::make_unique<ConnectedModule>(db);
        DM = module->dm.get();
    }
    // DM only borrows the pointer, so it is cleared before the fixture's members are destroyed and
    // cannot dangle between tests.
    void TearDown() override { DM = nullptr; }

    // Declared before module so that it is destroyed after it: the module must let go of the
    // database first.
    TestDatabase db;
    std::unique_ptr<ConnectedModule> module;
};

// ---------------------------------------------------------------- settings

TEST_F(UtilsDb, SettingsAreFoundWithoutRegardToCase)
{
    db.exec("INSERT INTO settings (token, value) VALUES ('FOO', 'bar'), ('NullOne', NULL)");
    EXPECT_TRUE(SettingExists("foo"));
    EXPECT_FALSE(SettingExists("fo"));
    EXPECT_EQ(GetSetting("Foo"), "bar");
    EXPECT_EQ(GetSetting("missing"), "");
    // A stored NULL and a missing row both read as an empty text, so GetSetting() cannot tell them
    // apart.
    EXPECT_EQ(GetSetting("nullone"), "");
    EXPECT_FALSE(GetSettingBool("nullone"));
    EXPECT_FALSE(DM->qAlter->isActive());

    // An update keeps the stored token; a new token is stored as given.
    SetSetting("Foo", "baz");
    SetSettingBool("New_Flag", true);
    SetSettingBool("Other", false);
    // Foo is in the list although no such row should exist: had SetSetting() inserted a row
    // instead of updating FOO, it would show up here.
    EXPECT_EQ(db.scalar("SELECT string_agg(token || '=' || coalesce(value, '-'), ',' ORDER BY token) "
                        "FROM settings WHERE token IN ('FOO','Foo','New_Flag','Other')"),
              "FOO=baz,New_Flag=YES,Other=NO");
    EXPECT_TRUE(GetSettingBool("new_flag"));

    // Two rows differing only in case are both updated.
    db.exec("INSERT INTO settings (token, value) VALUES ('foo', 'lower')");
    SetSetting("fOO", "both");
    // DISTINCT folds equal values, so the single text "both" proves that neither FOO nor foo kept
    // its former value.
    EXPECT_EQ(db.scalar("SELECT string_agg(DISTINCT value, ',') FROM settings WHERE lower(token)='foo'"), "both");
}

TEST(Utils, BooleanSettingTexts)
{
    for (const char *yes : {"1", "OUI", "oui", "Yes", "true", "TRUE"})
        EXPECT_TRUE(IsTrueSettingText(yes)) << yes;
    // Blanks are not trimmed and single letters do not count. The Boolean words of
    // TRegistryStorage differ: there " Y " is true, while "1" and "OUI" are not recognised.
    for (const char *no : {"Y", "O", "2", "", "NO", "false", " yes"})
        EXPECT_FALSE(IsTrueSettingText(no)) << no;
}

// ---------------------------------------------------------------- versions

TEST(Utils, VersionComparison)
{
    struct Case {
        const char *a;
        const char *b;
        bool greater;
    };
    // Parts compare as numbers: 10 is above 9, 035 equals 35, and minor 1 beats 000 whatever the
    // third part is. With equal numbers the suffix decides: g beats f, G and no suffix.
    const Case cases[] = {
        {"12.000.35g", "12.000.35", true},  {"12.000.35g", "12.000.35f", true},
        {"12.000.35g", "12.000", true},     {"12.000.35g", "12.000.35g", false},
        {"12.000.35", "12.000.35g", false}, {"12.1", "12.000.99", true},
        {"12.000.99", "12.1", false},       {"13.0", "12.999.999", true},
        {"12.000.3.1", "12.000.0", false},  {"12.000.10", "12.000.9", true},
        {"12.000.35g", "12.000.35G", true}, {"2.0", "10.0", false},
        {"12.000.35", "12.000.035", false}, {"12.0", "11.0", true},
    };
    Dialogs::resetScript();
    for (const Case &c : cases)
        EXPECT_EQ(IsVersionGreater(c.a, c.b), c.greater) << c.a << " > " << c.b;
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST(Utils, ParseVersionSplitsOrShowsTheFormatMessage)
{
    Dialogs::resetScript();
    QString major = "m", minor = "n", part3 = "p", suffix = "s";
    ASSERT_TRUE(ParseVersion("12.000.35g", major, minor, part3, suffix));
    EXPECT_EQ(QStringList({major, minor, part3, suffix}), QStringList({"12", "000", "35", "g"}));
    ASSERT_TRUE(ParseVersion("12.003", major, minor, part3, suffix));
    // Parts that the text lacks are emptied, so the 35 and the g of the call before do not linger.
    EXPECT_EQ(QStringList({major, minor, part3, suffix}), QStringList({"12", "003", "", ""}));
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());

    EXPECT_FALSE(ParseVersion("v12.1", major, minor, part3, suffix));
    // A refused text leaves the four parts as the last good call set them.
    EXPECT_EQ(QStringList({major, minor, part3, suffix}), QStringList({"12", "003", "", ""}));
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Bad version format : v12.1"});

    Dialogs::resetScript();
    EXPECT_FALSE(IsVersionGreater("v12.1", "12.0"));
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Bad version format : v12.1"});
    Dialogs::resetScript();
    EXPECT_FALSE(ParseVersionQuietly("x", major, minor, part3, suffix));
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

// ---------------------------------------------------------------- numbers and codes

TEST(Utils, CheckKey101)
{
    struct Case {
        const char *code;
        const char *key;
    };
    // 787: base 7, 7 x 2 = 14, key 87. 0123: base 1, key 99. 5099: base 50, 0 x 2 + 5 x 3 = 15,
    // key 86. 78735: base 787, 66, key 35. Base 9944 sums to 101 and base 9953 to 102: the keys
    // 101 and 100 have no two digits.
    const Case cases[] = {{"787", "87"},   {"0787", "87"},     {"0123", "99"},      {"A-12", ""},
                          {"12", ""},      {"00012", ""},      {"5099", "86"},      {"78735", "35"},
                          {"I-787.35", "35"}, {"994400", "++"}, {"995300", "++"}, {"994500", "99"}};
    // The last two digits are the place of the key and those before them the base, weighted 2, 3,
    // 4, 5 from the right. 994500 has base 9945: 5 x 2 + 4 x 3 + 9 x 4 + 9 x 5 = 103, two above
    // 101, and 101 - 2 = 99.
    for (const Case &c : cases)
        EXPECT_EQ(ComputeCheckKey101(c.code), c.key) << c.code;

    // Valid means that the last two digits equal the computed key: 787 ends in 87, 788 does not,
    // and 87 has no base to compute from.
    EXPECT_TRUE(IsCheckKey101Valid("787"));
    EXPECT_TRUE(IsCheckKey101Valid("0787"));
    EXPECT_FALSE(IsCheckKey101Valid("788"));
    EXPECT_FALSE(IsCheckKey101Valid("87"));
}

TEST(Utils, SmallConversions)
{
    // 0.125 and 0.375 are exact in binary and therefore real halves: 12.5 cents goes to 12, 37.5
    // cents to 38.
    EXPECT_EQ(RoundTo2(0.125), 0.12); // a true half goes to the even neighbour
    EXPECT_EQ(RoundTo2(0.375), 0.38);
    EXPECT_EQ(RoundTo2(-0.125), -0.12);
    EXPECT_EQ(RoundTo2(2.0), 2.0);
    EXPECT_DOUBLE_EQ(RoundTo2(1.234), 1.23);

    EXPECT_EQ(StripLeadingZeros("000123"), "123");
    EXPECT_EQ(StripLeadingZeros("0000"), "");
    EXPECT_EQ(StripLeadingZeros("1020"), "1020");

    EXPECT_EQ(CompactDateToText("20250721"), "21-07-2025");
    EXPECT_EQ(CompactDateToText("2025"), "error : 2025");
    // Letters pass because the characters are only moved by position; it is the length of "2025"
    // that gives the error text.
    EXPECT_EQ(CompactDateToText("abcdefgh"), "gh-ef-abcd");

    EXPECT_EQ(VariantToFloatOrZero(VarNull()), 0.0);
    EXPECT_EQ(VariantToFloatOrZero(QVariant()), 0.0);
    EXPECT_EQ(VariantToFloatOrZero(QVariant(QMetaType::fromType<double>())), 0.0);
    EXPECT_EQ(VariantToFloatOrZero(QVariant(2.5)), 2.5);
    EXPECT_EQ(VariantToFloatOrZero(QVariant(QStringLiteral("3.25"))), 3.25);
}

// ---------------------------------------------------------------- audit switch

TEST_F(UtilsDb, TheAuditSwitchSilencesTheTrailOfThisSession)
{
    db.exec("CREATE TABLE public.audited (id int)");
    DM->ExecRequete("SELECT audit.audit_table('audited')");
    const auto logged = [&] {
        return db.scalar("SELECT count(*) FROM audit.logged_actions WHERE table_name='audited'");
    };
    SkipAuditOn();
    DM->ExecRequete("INSERT INTO audited VALUES (1)");
    EXPECT_EQ(logged(), "0");
    SkipAuditOff();
    DM->ExecRequete("INSERT INTO audited VALUES (2)");
    // Still 1, not 2: the row inserted while the switch was on is not logged afterwards.
    EXPECT_EQ(logged(), "1");
}

// ---------------------------------------------------------------- external programs

TEST(Utils, ShellExecuteAndWaitReturnsTheExitCode)
{
    Dialogs::resetScript();
    QTemporaryDir dir;
    // The double quotes keep the script one argument for sh -c. where.txt has a relative name, so
    // finding it in dir proves the working folder, and 3 can be mistaken neither for success nor
    // for the -1 of a failed start.
    EXPECT_EQ(ShellExecuteAndWait("/bin/sh", dir.path(), "-c \"pwd > where.txt; exit 3\""), 3);
    QFile where(dir.filePath("where.txt"));
    ASSERT_TRUE(where.open(QIODevice::ReadOnly));
    // Both sides are made canonical because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QDir(QString::fromLocal8Bit(where.readAll()).trimmed()).canonicalPath(),
              QDir(dir.path()).canonicalPath());
    // Parameters are not a shell command line: a ';' stays an argument.
    EXPECT_EQ(ShellExecuteAndWait("/bin/echo", {}, "a;b 'c d'"), 0);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());

    EXPECT_EQ(ShellExecuteAndWait("/no/such/program", {}, {}), -1);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Error starting /no/such/program"});
}

// ---------------------------------------------------------------- translations

TEST(Utils, DefaultTokenTexts)
{
    // A token that starts with an underscore and has a second one yields what follows its last
    // underscore, so _Main_Err_Foo bar gives Foo bar and _tor_ gives nothing. Other tokens come
    // back unchanged.
    EXPECT_EQ(DefaultTokenText("_Main_Hello"), "Hello");
    EXPECT_EQ(DefaultTokenText("_Main_Err_Foo bar"), "Foo bar");
    EXPECT_EQ(DefaultTokenText("DEP"), "DEP");
    EXPECT_EQ(DefaultTokenText("_tor_"), "");
    EXPECT_EQ(DefaultTokenText("_Main"), "_Main");
    EXPECT_EQ(DefaultTokenText("_tor_long_DEP"), "DEP");
    EXPECT_EQ(DefaultTokenText("_x_"), "");
}

TEST_F(UtilsDb, TranslateTokenStoresAMissingRowWithItsDefault)
{
    db.exec("DELETE FROM translations");
    db.exec("INSERT INTO translations (language, context, token, translation) VALUES "
            "('en', 'Statement', 'Total', 'Grand total'), ('en', 'Statement', 'Empty', NULL)");
    DM->qTranslations->open();
    EXPECT_EQ(TranslateToken("en", "Statement", "Total"), "Grand total");
    // A NULL translation falls back to the token's default text but is not filled in; the listing
    // below shows it as a dash.
    EXPECT_EQ(TranslateToken("en", "Statement", "Empty"), "Empty");
    EXPECT_EQ(TranslateToken("en", "Main", "_Main_Hello"), "Hello");
    // Case matters: another token.
    EXPECT_EQ(TranslateToken("en", "statement", "Total"), "Total");
    EXPECT_EQ(db.scalar("SELECT string_agg(context || ':' || token || '=' || coalesce(translation, '-'), ',' "
                        "ORDER BY idtrad) FROM translations"),
              "Statement:Total=Grand total,Statement:Empty=-,Main:_Main_Hello=Hello,statement:Total=Total");
    // Asked again, the stored row answers.
    EXPECT_EQ(TranslateToken("en", "Main", "_Main_Hello"), "Hello");
    // Two rows from the set-up and two added by lookups; asking again added none.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM translations"), "4");
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST_F(UtilsDb, ATranslationThatCannotBeStoredIsShownAndThrown)
{
    DM->qTranslations->open();
    // The language column holds two characters.
    EXPECT_THROW(TranslateToken("eng", "Ctx", "_Main_Hello"), std::exception);
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().startsWith(
        "Erreur pendant l'enregistrement de la traduction de eng:Ctx:_Main_Hello : "))
        << Dialogs::shownTexts().first().toStdString();
    // Browse shows that the failed row was given up and the dataset is not stuck in the middle of
    // an insert.
    EXPECT_EQ(DM->qTranslations->state(), kest::db::DatasetState::Browse);
}

} // namespace
