/*
 * Checks a store of named values under Windows-style backslash paths, kept below a folder chosen
 * at run time. What one RegistryKey writes is read back through another or through keyExists, so
 * the stored state is tested and not the memory of the writer. Opening a key creates it unless the
 * second argument is false.
 */
#include "platform/registry/Registry.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::registry;

// Each test has a new temporary folder, so it starts without keys and leaves none to the next one.
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override { setStorageFolder(m_dir.path()); }
    void TearDown() override { setStorageFolder(m_dir.path()); }
    QTemporaryDir m_dir;
};

TEST_F(RegistryTest, ValuesSurviveReopeningUnderTheirWindowsPath)
{
    {
        // The inner block destroys the writing key before the path is opened again, so its values
        // must be stored by then.
        RegistryKey key(QStringLiteral("Software\\Zel\\DiDedi\\userconfig"));
        key.writeString(QStringLiteral("language"), QStringLiteral("EN"));
        key.writeBool(QStringLiteral("showarbo"), true);
        key.writeInteger(QStringLiteral("width"), 640);
    }
    RegistryKey key(QStringLiteral("Software\\Zel\\DiDedi\\userconfig"), false);
    ASSERT_TRUE(key.isOpen());
    EXPECT_EQ(key.readString(QStringLiteral("language")), QStringLiteral("EN"));
    EXPECT_TRUE(key.readBool(QStringLiteral("showarbo")));
    EXPECT_EQ(key.readInteger(QStringLiteral("width")), 640);
    // A value that does not exist gives the default passed in, here 7, and raises no error.
    EXPECT_EQ(key.readInteger(QStringLiteral("missing"), 7), 7);
    EXPECT_TRUE(keyExists(QStringLiteral("Software\\Zel\\DiDedi\\userconfig")));
}

TEST_F(RegistryTest, MissingKeyDoesNotOpenWithoutCreate)
{
    RegistryKey key(QStringLiteral("Software\\Zel"), false);
    EXPECT_FALSE(key.isOpen());
    EXPECT_FALSE(keyExists(QStringLiteral("Software\\Zel\\DiDedi\\nothing")));
}

TEST_F(RegistryTest, OrganisationKeyIsApartFromTheApplicationKey)
{
    RegistryKey org(QStringLiteral("Software\\Zel"));
    org.writeString(QStringLiteral("ChezVorel"), QStringLiteral("OUI"));
    // The key stays open while another one reads the same path, so its value is written out
    // explicitly and does not wait for the destructor.
    org.flush();
    RegistryKey app(QStringLiteral("Software\\Zel\\DiDedi"));
    EXPECT_FALSE(app.valueExists(QStringLiteral("ChezVorel")));
    RegistryKey again(QStringLiteral("Software\\Zel"), false);
    EXPECT_TRUE(again.isOpen());
    EXPECT_EQ(again.readString(QStringLiteral("ChezVorel")), QStringLiteral("OUI"));
}

TEST_F(RegistryTest, DeleteKeyRemovesItsSubKeys)
{
    {
        RegistryKey key(QStringLiteral("Software\\Zel\\DiDedi\\Grids\\FListWorks"));
        key.writeString(QStringLiteral("layout"), QStringLiteral("x"));
    }
    // The deleted key was not opened itself; it exists as the parent of the key written above.
    deleteKey(QStringLiteral("Software\\Zel\\DiDedi\\Grids"));
    EXPECT_FALSE(keyExists(QStringLiteral("Software\\Zel\\DiDedi\\Grids\\FListWorks")));
}

TEST_F(RegistryTest, DeletingAnOrganisationsKeyRemovesItsApplicationsKeys)
{
    {
        RegistryKey app(QStringLiteral("Software\\Zel\\DiDedi"));
        app.writeString(QStringLiteral("SkinName"), QStringLiteral("WXI"));
        RegistryKey org(QStringLiteral("Software\\Zel"));
        org.writeString(QStringLiteral("ChezVorel"), QStringLiteral("OUI"));
        // The control: a key of another organisation has to survive the deletion below.
        RegistryKey other(QStringLiteral("Software\\Autre\\App"));
        other.writeString(QStringLiteral("kept"), QStringLiteral("1"));
    }
    deleteKey(QStringLiteral("Software\\Zel"));
    EXPECT_FALSE(keyExists(QStringLiteral("Software\\Zel\\DiDedi")));
    EXPECT_FALSE(keyExists(QStringLiteral("Software\\Zel")));
    EXPECT_FALSE(RegistryKey(QStringLiteral("Software\\Zel\\DiDedi"), false).isOpen());
    EXPECT_TRUE(keyExists(QStringLiteral("Software\\Autre\\App")));
}
