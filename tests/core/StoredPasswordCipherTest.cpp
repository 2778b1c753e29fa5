/*
 * Checks that a password enciphered for storage has one fixed Base64 form, can be read back, and
 * raises a set message when the stored text is damaged. The fixture names the settings file before
 * each test, since both directions take their pass phrase from it unless one is passed in. Clear
 * text counts as UTF-16, two bytes a unit, in blocks of 16 bytes of which the last carries a
 * count.
 */
#include "core/StoredPasswordCipher.h"
#include "core/DataModule.h"

#include "QtTestPrinters.h"

#include <gtest/gtest.h>

using namespace kest;

// The phrase comes from the installation file shipped in data/.
class StoredPasswordCipher : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core::SetInstallationSettingsFile(QStringLiteral(KEST_SOURCE_DIR "/data/installation.ini"));
    }
    // The file name is state outside the fixture, so it is reset for the tests that run
    // afterwards.
    void TearDown() override { core::SetInstallationSettingsFile({}); }
};

TEST_F(StoredPasswordCipher, WithoutTheInstallationSettingNothingIsEnciphered)
{
    // Replaces the file named by SetUp(), so that no phrase can be found and the call has to
    // throw.
    core::SetInstallationSettingsFile(QStringLiteral("/nonexistent/installation.ini"));
    EXPECT_THROW(EncryptStoredPassword(QStringLiteral("secret")), EStoredPasswordError);
}

// The stored texts below were made with the openssl command-line tool from
// the documented algorithm, independently of this code.
TEST_F(StoredPasswordCipher, StoredTextsAreByteExact)
{
    struct Case { const char *clear; const char *stored; };
    // "secret" takes 6 x 2 = 12 bytes and fits one block, 24 Base64 characters; the accented text
    // has 15 characters, 30 bytes, and so fills one block and puts 14 bytes in the second.
    const Case cases[] = {
        {"", "lu6QUxWQyiwhdIrHORzooA=="},                          // one final block, count 0
        {"secret", "IKK4MgIaoHPB+2wRTquwQq=="},
        {"abcdefg", "xEpQ21rbZPb0B89oRhHDvA=="},                   // 14 bytes: count byte 14
        {"abcdefgh", "TDjy39w55CkL2/GFAOfFZJbukFMVkMosIXSKxzkc6KA="},  // 16 bytes: two blocks
        {"mot de passe é€", "DGRXUcRw8lJtV/qeAdzgPGhvcr7xZFWC0PX2+k6SyCM="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clear);
        EXPECT_EQ(EncryptStoredPassword(QString::fromUtf8(c.clear)), QString::fromLatin1(c.stored));
        EXPECT_EQ(DecryptStoredPassword(QString::fromLatin1(c.stored)), QString::fromUtf8(c.clear));
    }
    // A whole block of text is followed by the empty final block.
    const QByteArray twoBlocks = QByteArray::fromBase64(EncryptStoredPassword(QStringLiteral("abcdefgh")).toLatin1());
    // Both final blocks hold no text, and they match because a block's result does not depend on
    // the block before it.
    EXPECT_EQ(twoBlocks.right(16), QByteArray::fromBase64(EncryptStoredPassword(QString()).toLatin1()));
}

TEST_F(StoredPasswordCipher, RoundTripsAnyTextAndIsDeterministic)
{
    for (int length = 0; length <= 40; ++length) {
        SCOPED_TRACE(length);
        // The emoji adds two UTF-16 units, so the texts run from 4 to 84 bytes and meet block
        // edges, as at length 6: 8 units, 16 bytes.
        const QString clear = QString(length, QChar(u'é')) + QStringLiteral("😀");
        const QString stored = EncryptStoredPassword(clear);
        EXPECT_EQ(stored, EncryptStoredPassword(clear));
        EXPECT_EQ(stored.size() % 4, 0);
        EXPECT_FALSE(stored.contains(QLatin1Char('\n')));
        EXPECT_EQ(DecryptStoredPassword(stored), clear);
    }
    EXPECT_EQ(StoredPasswordPassPhrase(), QStringLiteral("Maxwelton (m) SteelHeron 2657"));
    EXPECT_NE(EncryptStoredPassword(QStringLiteral("secret"), QStringLiteral("other phrase")),
              EncryptStoredPassword(QStringLiteral("secret")));
    EXPECT_EQ(DecryptStoredPassword(EncryptStoredPassword(QStringLiteral("x"), QStringLiteral("p2")),
                                    QStringLiteral("p2")),
              QStringLiteral("x"));
}

TEST_F(StoredPasswordCipher, CorruptStoredTextsRaiseTheirError)
{
    struct Case { const char *stored; const char *message; };
    // A foreign character, a line break or an equals sign before the end is refused as Base64.
    // Text that decodes but gives no whole block, or a count out of range, is refused for its
    // format.
    const Case cases[] = {
        {"IKW1TwFsmFKO$8sEMzloWg==", "Invalid Base64 Character"},
        {"IKW1TwFsmFKO+8sE\nMzloWg==", "Invalid Base64 Character"},
        {"IKW1=TwFsmFKO+8sEMzloWg", "Invalid Base64 Character"},
        {"", "Invalid file format"},
        {"AAAA", "Invalid file format"},                  // 3 bytes
        {"IKW1TwFsmFKO+8sEMzloW", "Invalid file format"},  // 15 bytes
        {"xx0TXTYNzumUMQsy6kDy+Q==", "Invalid file format"},  // a block whose count byte is 255
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        try {
            DecryptStoredPassword(QString::fromLatin1(c.stored));
            ADD_FAILURE() << "no error";
        } catch (const EStoredPasswordError &e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message));
        }
    }
    // Bytes after the last whole block are ignored.
    QByteArray bytes = QByteArray::fromBase64("IKK4MgIaoHPB+2wRTquwQq==");
    // 16 + 5 = 21 bytes make one whole block, and the five left over must not disturb it.
    bytes.append("12345");
    EXPECT_EQ(DecryptStoredPassword(QString::fromLatin1(bytes.toBase64())), QStringLiteral("secret"));
}
