/*
 * Pins down how a codec is found by name and how it turns bytes into a QString and back. Two
 * tables drive most of it, one per direction, each row giving the result and whether the errors
 * flag must be raised. Further tests cover the round trip of all byte values, texts longer than a
 * conversion buffer, byte order marks and names that must be refused. Lookup ignores case and
 * surrounding spaces, as the " ansi ", "utf-8" and "cp850" entries show.
 */
#include "platform/text/TextCodec.h"

#include "../../core/QtTestPrinters.h"

#include <gtest/gtest.h>

using namespace kest::text;

namespace {

// Without a size the array ends at the first zero byte. UTF-16 input such as "c\0" must therefore
// give its length, or its zero bytes would be lost.
QByteArray bytes(const char *data, int size = -1)
{
    return size < 0 ? QByteArray(data) : QByteArray(data, size);
}

} // namespace

TEST(TextCodec, DecodesEachEncodingByName)
{
    struct Case { const char *name; QByteArray input; QString expected; bool errors; };
    // A byte order mark at the start is dropped from the text. Plain "UTF-16" follows the mark and
    // reads little-endian without one. The five bytes windows-1252 leaves undefined, such as 0x81,
    // become the control characters of the same number and are no error. A lead byte with nothing
    // after it, as in "a\x82" for CP932, gives one U+FFFD and raises the flag.
    const Case cases[] = {
        {"UTF-8", bytes("caf\xC3\xA9"), QStringLiteral("café"), false},
        {"UTF-8", bytes("\xEF\xBB\xBF" "abc"), QStringLiteral("abc"), false},
        {"UTF-8", bytes("a\xFF" "b"), QStringLiteral("a\uFFFDb"), true},
        {"UTF-16LE", bytes("c\0\xE9\0", 4), QStringLiteral("cé"), false},
        {"UTF-16LE", bytes("\xFF\xFE" "c\0", 4), QStringLiteral("c"), false},
        {"UTF-16BE", bytes("\0c\0\xE9", 4), QStringLiteral("cé"), false},
        {"UTF-16BE", bytes("\xFE\xFF\0c", 4), QStringLiteral("c"), false},
        {"UTF-16", bytes("\xFE\xFF\0c", 4), QStringLiteral("c"), false},
        {"UTF-16", bytes("\xFF\xFE" "c\0", 4), QStringLiteral("c"), false},
        {"UTF-16", bytes("c\0", 2), QStringLiteral("c"), false},
        {"ANSI", bytes("caf\xE9 \x80 \x9C"), QStringLiteral("café € œ"), false},
        {"ANSI", bytes("\x81\x8D\x8F\x90\x9D"), QStringLiteral("\u0081\u008D\u008F\u0090\u009D"), false},
        {"CP1252", bytes("\xE9"), QStringLiteral("é"), false},
        {"ASCII", bytes("abc"), QStringLiteral("abc"), false},
        {"ASCII", bytes("caf\xE9"), QStringLiteral("caf\uFFFD"), true},
        {"CP850", bytes("\x82\x87"), QStringLiteral("éç"), false},
        {"CP437", bytes("\x9C"), QStringLiteral("£"), false},
        {"CP65001", bytes("\xC3\xA9"), QStringLiteral("é"), false},
        {"CP1200", bytes("\xE9\0", 2), QStringLiteral("é"), false},
        {"CP20127", bytes("A"), QStringLiteral("A"), false},
        {"CP28591", bytes("\xE9"), QStringLiteral("é"), false},
        {"CP28605", bytes("\xA4"), QStringLiteral("€"), false},
        {"CP1250", bytes("\xA3"), QStringLiteral("Ł"), false},
        {"CP932", bytes("\x82\xA0"), QStringLiteral("あ"), false},
        {"CP932", bytes("a\x82"), QStringLiteral("a\uFFFD"), true},
        {"ISO-8859-15", bytes("\xA4"), QStringLiteral("€"), false},
        {" ansi ", bytes("\xE9"), QStringLiteral("é"), false},
        {"utf-8", bytes(""), QString(), false},
    };
    for (const Case &c : cases) {
        // Names recur in the table, so the input is added in hex to tell the rows apart.
        SCOPED_TRACE(c.name + std::string(" ") + c.input.toHex().toStdString());
        // Starts at the opposite of the expected value, so decode() has to write the flag in both
        // cases; leaving it untouched fails.
        bool errors = !c.errors;
        EXPECT_EQ(TextCodec::forName(QString::fromUtf8(c.name)).decode(c.input, &errors), c.expected);
        EXPECT_EQ(errors, c.errors);
    }
}

TEST(TextCodec, EncodesWithAQuestionMarkForMissingCharacters)
{
    struct Case { const char *name; QString input; QByteArray expected; bool errors; };
    // Expected bytes for "Łódź" in ANSI: Ł and ź are missing and become ?, ó is 0xF3 and d stays,
    // giving ? F3 d ?. The literal is split before the d, which would otherwise count as a hex
    // digit. "UTF-16" writes little-endian and adds no byte order mark.
    const Case cases[] = {
        {"ANSI", QStringLiteral("café € œ"), bytes("caf\xE9 \x80 \x9C"), false},
        {"ANSI", QStringLiteral("Łódź"), bytes("?\xF3" "d?"), true},
        {"ANSI", QStringLiteral("a😀b"), bytes("a?b"), true},  // one mark for a surrogate pair
        {"ANSI", QStringLiteral("\u0081"), bytes("\x81"), false},
        {"ASCII", QStringLiteral("é"), bytes("?"), true},
        {"UTF-8", QStringLiteral("é"), bytes("\xC3\xA9"), false},
        {"UTF-16LE", QStringLiteral("é"), bytes("\xE9\0", 2), false},
        {"UTF-16BE", QStringLiteral("é"), bytes("\0\xE9", 2), false},
        {"UTF-16", QStringLiteral("é"), bytes("\xE9\0", 2), false},
        {"CP850", QStringLiteral("é"), bytes("\x82"), false},
        {"CP932", QStringLiteral("あ"), bytes("\x82\xA0"), false},
        {"CP1250", QStringLiteral("Ł"), bytes("\xA3"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + c.input.toStdString());
        bool errors = !c.errors;
        EXPECT_EQ(TextCodec::forName(QString::fromUtf8(c.name)).encode(c.input, &errors), c.expected);
        EXPECT_EQ(errors, c.errors);
    }
}

TEST(TextCodec, AnsiRoundTripsEveryByteAndLongTexts)
{
    // All 256 byte values, zero included, so one value mapped wrongly or onto another breaks the
    // comparison after encoding.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const TextCodec ansi = TextCodec::forName(QStringLiteral("ANSI"));
    bool errors = true;
    const QString text = ansi.decode(all, &errors);
    EXPECT_FALSE(errors);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(ansi.encode(text), all);

    // Longer than the conversion buffer.
    const QString longText = QString(20000, QChar(u'é')) + QStringLiteral("€");
    const QByteArray encoded = ansi.encode(longText);
    // Both characters take one byte in windows-1252, so 20000 + 1 characters make 20001 bytes.
    // ASSERT stops here on a wrong size, before the long texts are compared.
    ASSERT_EQ(encoded.size(), 20001);
    EXPECT_EQ(ansi.decode(encoded), longText);
}

TEST(TextCodec, ByteOrderMarks)
{
    EXPECT_EQ(detectBom(bytes("\xEF\xBB\xBFx")), Bom::Utf8);
    EXPECT_EQ(detectBom(bytes("\xFF\xFE")), Bom::Utf16LE);
    EXPECT_EQ(detectBom(bytes("\xFE\xFF")), Bom::Utf16BE);
    // Two of the three UTF-8 mark bytes are not a mark.
    EXPECT_EQ(detectBom(bytes("\xEF\xBB")), Bom::None);
    EXPECT_EQ(TextCodec::forName(QStringLiteral("UTF-8")).bom(), bytes("\xEF\xBB\xBF"));
    EXPECT_EQ(TextCodec::forName(QStringLiteral("UTF-16BE")).bom(), bytes("\xFE\xFF"));
    EXPECT_TRUE(TextCodec::forName(QStringLiteral("ANSI")).bom().isEmpty());
    EXPECT_TRUE(TextCodec::forName(QStringLiteral("UTF-8")).isUnicode());
    EXPECT_FALSE(TextCodec::forName(QStringLiteral("CP850")).isUnicode());

    const TextCodec ansi = TextCodec::forName(QStringLiteral("ANSI"));
    // A mark in the data wins over the codec passed in, which serves only when there is none, as
    // in the last check.
    EXPECT_EQ(decodeDetectingBom(bytes("\xFF\xFE\xE9\0", 4), ansi), QStringLiteral("é"));
    EXPECT_EQ(decodeDetectingBom(bytes("\xEF\xBB\xBF\xC3\xA9"), ansi), QStringLiteral("é"));
    EXPECT_EQ(decodeDetectingBom(bytes("\xE9"), ansi), QStringLiteral("é"));
}

TEST(TextCodec, UnknownNamesAreRefusedWithTheName)
{
    // "CP12a" begins with digits, so reading the number and ignoring the rest would wrongly accept
    // it as page 12. The empty name is refused too, and its message then ends right after the
    // colon.
    for (const char *name : {"CP9999", "CP", "KLINGON-8", "", "CP12a"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(TextCodec::isKnown(QString::fromUtf8(name)));
        try {
            TextCodec::forName(QString::fromUtf8(name));
            // Reached only when forName() returns, so a missing exception fails the test instead
            // of passing unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const TextCodecError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Page de code inconnue : ") + QString::fromUtf8(name));
        }
    }
    EXPECT_TRUE(TextCodec::isKnown(QStringLiteral("cp850")));
}
