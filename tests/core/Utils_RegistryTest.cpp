// Per-user values under the program's registry key.
#include "CoreFixture.h"

#include "core/DataModule.h"
#include "core/Utils_Registry.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <stdexcept>

using namespace kest::core;

namespace {

// Moves the global RegistryPrefix to a key of the tests' own, so that they neither read nor
// overwrite the values the program keeps for the user.
class UserConfig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegistryPrefix = QStringLiteral("Software\\Zel\\DiDediUserConfigTest");
        // A run that was cut short may have left values behind, which would break the checks for
        // missing ones.
        kest::registry::deleteKey(RegistryPrefix);
    }
    void TearDown() override
    {
        // Must come before the prefix is put back; in the other order it would delete the
        // program's own key.
        kest::registry::deleteKey(RegistryPrefix);
        RegistryPrefix = QStringLiteral("Software\\Zel\\DiDedi");
    }
};

TEST_F(UserConfig, ValuesGoUnderUserconfig)
{
    EXPECT_EQ(ReadUserConfigString("language"), "");
    EXPECT_FALSE(ReadUserConfigBool("Period_ViewDates"));
    EXPECT_FALSE(UserConfigValueExists("language"));

    WriteUserConfigString("language", "en");
    WriteUserConfigBool("Period_ViewDates", true);
    WriteUserConfigBool("Period_ViewSACEMDistNumber", false);
    EXPECT_EQ(ReadUserConfigString("language"), "en");
    EXPECT_TRUE(ReadUserConfigBool("Period_ViewDates"));
    EXPECT_FALSE(ReadUserConfigBool("Period_ViewSACEMDistNumber"));
    EXPECT_TRUE(UserConfigValueExists("language"));
    // Read past the helpers to fix the stored form: values lie in userconfig below the prefix, and
    // a Boolean is an integer, 1 for true.
    const kest::registry::RegistryKey key(RegistryPrefix + "\\userconfig", false);
    ASSERT_TRUE(key.isOpen());
    EXPECT_EQ(key.readString("language"), "en");
    EXPECT_EQ(key.readInteger("Period_ViewDates"), 1);
}

TEST_F(UserConfig, ABooleanStoredAsTextReadsFalse)
{
    WriteUserConfigString("ListWorks\\ActiveTemplate", "default");
    WriteUserConfigString("flag", "true");
    // Booleans are stored as integers, so a text value reads false even when it says true.
    EXPECT_FALSE(ReadUserConfigBool("flag"));
    EXPECT_FALSE(ReadUserConfigBool("ListWorks\\ActiveTemplate"));
    EXPECT_EQ(ReadUserConfigString("ListWorks\\ActiveTemplate"), "default");
}

TEST_F(UserConfig, DeleteRegistryKeyTakesEverythingBelow)
{
    WriteUserConfigString("a", "1");
    DeleteRegistryKey(RegistryPrefix);
    // The value lay one level down, in userconfig, so this shows that the deletion reaches
    // subkeys.
    EXPECT_EQ(ReadUserConfigString("a"), "");
    DeleteRegistryKey(RegistryPrefix + "\\no such key");
}

TEST_F(UserConfig, AnEmptyPrefixIsAnAssertion)
{
    RegistryPrefix.clear();
    // Each accessor has to check the prefix for itself, hence one call of each. The list needs
    // std::function because every lambda has a type of its own.
    for (const auto &call : std::initializer_list<std::function<void()>>{
             [] { ReadUserConfigString("x"); }, [] { WriteUserConfigString("x", "y"); },
             [] { ReadUserConfigBool("x"); }, [] { WriteUserConfigBool("x", true); },
             [] { UserConfigValueExists("x"); }}) {
        try {
            call();
            ADD_FAILURE() << "no assertion";
        } catch (const std::logic_error &e) {
            EXPECT_STREQ(e.what(), "RegistryPrefix is not defined (Utils_Registry)");
        }
    }
}

} // namespace
