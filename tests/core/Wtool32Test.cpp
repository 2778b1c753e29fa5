/*
 * Pins down the results of the text, number, path, escaping, variant and keyed-table helpers,
 * above all at their edges. Most tests walk a table of inputs and expected results, with
 * SCOPED_TRACE naming the row that fails. The literals go through s(), which decodes them as UTF-8
 * so that an accented letter counts as one character. The tests of temporary files and of debug
 * output also change state of the whole process, the TMPDIR variable and the Qt message handler.
 */
#include "core/Wtool32.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include "QtTestPrinters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kest;

namespace {

QString s(const char *utf8) { return QString::fromUtf8(utf8); }

} // namespace

// ---------------------------------------------------------------- delimited fields

TEST(GetDelimitedField, BackslashEscapesOnlyTheDelimiter)
{
    struct Case { const char *line; int field; const char *expected; };
    // Fields count from 1; zero, a negative number or a field past the end gives an empty text. In
    // the first line the escaped semicolon does not split, so field 2 is b;c and loses its
    // backslash. In the line with two backslashes the first one escapes the second, which leaves
    // the semicolon free to split.
    const Case cases[] = {
        {"a;b\\;c;d", 1, "a"},
        {"a;b\\;c;d", 2, "b;c"},
        {"a;b\\;c;d", 3, "d"},
        {"C:\\dir;x", 1, "C:\\dir"},  // a backslash before another character stays
        {"a;b", 5, ""},
        {"a;b", 0, ""},
        {"a;b", -1, ""},
        {"", 1, ""},
        {"a;;c", 2, ""},
        {"a;;c", 3, "c"},
        {";a", 1, ""},
        {";a", 2, "a"},
        {"a\\", 1, "a"},          // a final backslash produces nothing
        {"\\\\;b", 1, "\\\\"},    // an escaped backslash keeps both
        {"é;ü€", 2, "ü€"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " #" + std::to_string(c.field));
        EXPECT_EQ(GetDelimitedField(s(c.line), c.field, QLatin1Char(';')), s(c.expected));
    }
}

TEST(GetDelimitedFieldEsc, DollarHexSetsStandForOneCharacter)
{
    struct Case { const char *line; int field; const char *set; const char *expected; };
    // The set lists the characters that split, and each of them does: with ";," the line a;b,c has
    // three fields. A dollar sign and two hex digits name one character by its code, $09 the tab
    // and $3B = 59 the semicolon. Any other set is taken character by character.
    const Case cases[] = {
        {"a\tb\tc", 2, "$09", "b"},
        {"a;b;c", 3, "$3B", "c"},
        {"a;b,c", 3, ";,", "c"},
        {"a$bzc", 2, "$zz", "b"},    // not a number: the characters "$" and "z"
        {"a$bzc", 3, "$zz", "c"},
        {"a0b", 2, "$00", "b"},      // code 0 is no character: "$" and "0"
        {"a\\,b;c", 1, ";,", "a,b"},
        {"a\tb", 2, "$9", ""},       // two characters: taken as they are
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " " + c.set);
        EXPECT_EQ(GetDelimitedFieldEsc(s(c.line), c.field, s(c.set)), s(c.expected));
    }
}

TEST(Icwq, QuotedFieldsWithDoubledQuotes)
{
    struct Case { const char *line; int field; const char *expected; };
    // A quote opens a quoted field only at its start, so the one in ab'c is plain text. Inside
    // quotes the delimiter does not split, and text after the closing quote still belongs to the
    // field: 'a'b gives ab. A line of one character comes back whole, even for field 7.
    const Case cases[] = {
        {"'x;y';z", 1, "x;y"},
        {"'x;y';z", 2, "z"},
        {"'a''b';c", 1, "a'b"},
        {"ab'c;d", 1, "ab'c"},
        {"ab''c;d", 1, "ab'c"},       // a doubled quote inside an unquoted field is one
        {";", 2, ";"},                // one character: the whole line
        {"x", 7, "x"},
        {"'x;y';z", 0, ""},
        {"", 1, ""},
        {"a;'b;c'", 2, "b;c"},        // closing quote at the end of the line
        {"'a'b;c", 1, "ab"},
        {"a;b", 3, ""},
        {"'';x", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " #" + std::to_string(c.field));
        EXPECT_EQ(icwq(s(c.line), c.field, QLatin1Char(';'), QLatin1Char('\'')), s(c.expected));
    }
    // The quote character is an argument like the delimiter, and doubling works the same way with
    // it.
    EXPECT_EQ(icwq(s("\"a;b\";\"c\"\"d\""), 2, QLatin1Char(';'), QLatin1Char('"')), s("c\"d"));
}

TEST(Icwq, TheErrorMarkerRaisesAnAssertion)
{
    try {
        icwq(s("§§ERROR§§"), 1, QLatin1Char(';'), QLatin1Char('\''));
        ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed &e) {
        // The message repeats the arguments in call order, line, field, delimiter and quote, so it
        // must change along with the signature.
        EXPECT_EQ(e.message(), s("Erreur !!! icwq(§§ERROR§§,1,;,')"));
    }
}

TEST(GetAfterDelimiter, TextAfterTheNthOccurrence)
{
    struct Case { const char *text; int n; const char *expected; };
    // Asking for more delimiters than the text has gives an empty text, just as when nothing
    // follows the last one; the result does not tell the two apart.
    const Case cases[] = {
        {"a.b.c", 1, "b.c"}, {"a.b.c", 2, "c"}, {"a.b.c", 3, ""},
        {"a.b.", 2, ""}, {"a.b.c", 0, ""}, {"", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.n));
        EXPECT_EQ(GetAfterDelimiter(s(c.text), c.n, QLatin1Char('.')), s(c.expected));
    }
}

// ---------------------------------------------------------------- fixed widths

TEST(FixedWidth, PaddingAndCuttingKeepTheExactWidth)
{
    struct Case { const char *name; QString actual; const char *expected; };
    // Too long a text keeps its first characters, on whichever side the padding goes, and a width
    // of zero or less gives an empty text. For numbers the sign takes the first place and zeros
    // fill the rest, so -5 in 3 is -05. TwoDigits() and FourDigits() differ: a value that does not
    // fit becomes plus signs of the same width rather than a cut number.
    const Case cases[] = {
        {"pad left", PadLeft(s("42"), QLatin1Char('0'), 5), "00042"},
        {"pad left cuts to the first characters", PadLeft(s("123456"), QLatin1Char('0'), 3), "123"},
        {"pad left of empty", PadLeft(QString(), QLatin1Char('0'), 3), "000"},
        {"pad left width 0", PadLeft(s("abc"), QLatin1Char(' '), 0), ""},
        {"pad left negative width", PadLeft(s("abc"), QLatin1Char(' '), -1), ""},
        {"pad right", PadRight(s("ab"), QLatin1Char(' '), 4), "ab  "},
        {"pad right cuts", PadRight(s("abcdef"), QLatin1Char(' '), 4), "abcd"},
        {"pad right accented", PadRight(s("é"), QLatin1Char('*'), 3), "é**"},
        {"fit pads with blanks", FitToWidth(s("abc"), 5), "abc  "},
        {"fit cuts", FitToWidth(s("abcdef"), 3), "abc"},
        {"fit of empty", FitToWidth(QString(), 2), "  "},
        {"zero-padded", IntToStrZeroPadded(42, 5), "00042"},
        {"zero-padded keeps the first digits", IntToStrZeroPadded(12345, 3), "123"},
        {"zero-padded zero", IntToStrZeroPadded(0, 3), "000"},
        {"zero-padded exact", IntToStrZeroPadded(12345, 5), "12345"},
        {"negative: sign first", IntToStrZeroPadded(-5, 3), "-05"},
        {"negative longer: first characters", IntToStrZeroPadded(-12345, 3), "-12"},
        {"negative in one character", IntToStrZeroPadded(-5, 1), "-"},
        {"width 0", IntToStrZeroPadded(7, 0), ""},
        {"64-bit minimum", IntToStrZeroPadded(std::numeric_limits<qint64>::min(), 21), "-09223372036854775808"},
        {"right chars", RightChars(s("abcdef"), 2), "ef"},
        {"right chars all", RightChars(s("abc"), 5), "abc"},
        {"right chars none", RightChars(s("abc"), 0), ""},
        {"right chars negative", RightChars(s("abc"), -1), ""},
        {"repeat", RepeatChar(QLatin1Char('-'), 3), "---"},
        {"repeat none", RepeatChar(QLatin1Char('-'), 0), ""},
        {"repeat negative", RepeatChar(QLatin1Char('-'), -2), ""},
        {"two digits", TwoDigits(7), "07"},
        {"two digits zero", TwoDigits(0), "00"},
        {"two digits 99", TwoDigits(99), "99"},
        {"two digits 100", TwoDigits(100), "++"},
        {"two digits 255", TwoDigits(255), "++"},
        {"two digits negative", TwoDigits(-1), "++"},
        {"four digits", FourDigits(7), "0007"},
        {"four digits 9999", FourDigits(9999), "9999"},
        {"four digits 10000", FourDigits(10000), "++++"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, s(c.expected));
    }
}

TEST(FixedWidth, ZeroPaddedNumbersAlwaysHaveTheirWidth)
{
    // The largest value has 19 digits and the smallest 20 characters with its sign, so the widths
    // 1 to 22 cover cutting, an exact fit and padding for both.
    const qint64 values[] = {0, 1, -1, 9, -9, 42, -42, 999, -999, 123456789, -123456789,
                             std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()};
    for (qint64 v : values) {
        for (int width = 1; width <= 22; ++width) {
            SCOPED_TRACE(std::to_string(v) + " in " + std::to_string(width));
            const QString text = IntToStrZeroPadded(v, width);
            // Has to stop the test when it fails, because front() further down needs a text that
            // is not empty.
            ASSERT_EQ(text.size(), width);
            const QString full = QString::number(v);
            // The number can be read back only when no digit was cut: 999 in 2 gives 99, which is
            // correct as a width but not as a value.
            if (v >= 0 && full.size() <= width)
                EXPECT_EQ(text.toLongLong(), v);
            if (v < 0) {
                // The sign survives cutting, so even a width of 1 shows that the number was
                // negative.
                EXPECT_EQ(text.front(), QLatin1Char('-'));
                if (full.size() <= width)
                    EXPECT_EQ(text.toLongLong(), v);
            }
        }
    }
}

TEST(FoldAccents, EveryLetterOfTheTable)
{
    // Ligatures become two letters, Æ giving AE, so the result can be longer than the source and a
    // width must be applied after folding, not before.
    EXPECT_EQ(FoldAccents(s("ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝŶŸ")), s("AAAAAAAECEEEEIIIIDNOOOOOOUUUUYYY"));
    EXPECT_EQ(FoldAccents(s("àáâãäåæçèéêëìíîïðñòóôõöøùúûüýÿŷ")), s("aaaaaaaeceeeeiiiidnoooooouuuuyyy"));
    EXPECT_EQ(FoldAccents(s("ŒœŠšŽž")), s("OEoeSsZz"));
    // Letters outside the table pass unchanged, among them thorn, sharp s and the Polish and
    // Croatian ones; the result is therefore not always plain ASCII.
    EXPECT_EQ(FoldAccents(s("×Þß÷þ€łĆ abc-1")), s("×Þß÷þ€łĆ abc-1"));
    EXPECT_EQ(FoldAccents(s("Cœur de lïon")), s("Coeur de lion"));
}

TEST(Texts, SmallTextRoutines)
{
    EXPECT_TRUE(StartsWith(s("abc"), s("ab")));
    EXPECT_FALSE(StartsWith(s("abc"), s("AB")));
    // An empty prefix matches every text, so callers that mean "no prefix given" have to test for
    // that themselves.
    EXPECT_TRUE(StartsWith(s("abc"), QString()));
    EXPECT_FALSE(StartsWith(QString(), s("a")));

    QString list;
    AppendWithSeparator(list, s(", "), s("a"));
    EXPECT_EQ(list, s("a"));
    AppendWithSeparator(list, s(", "), s("b"));
    EXPECT_EQ(list, s("a, b"));
    // The separator depends on the list alone: it is left out while the list is empty and written
    // afterwards even if the new item is empty, which leaves a trailing one here.
    AppendWithSeparator(list, s(", "), QString());
    EXPECT_EQ(list, s("a, b, "));

    EXPECT_EQ(Unquote(s("\"abc\"")), s("abc"));
    EXPECT_EQ(Unquote(s("\"\"")), QString());
    // One quote cannot be both the opening and the closing one, so the text needs at least two
    // characters before anything is removed.
    EXPECT_EQ(Unquote(s("\"")), s("\""));
    EXPECT_EQ(Unquote(s("\"abc")), s("\"abc"));
    EXPECT_EQ(Unquote(s("a\"b\"")), s("a\"b\""));
    // One pair is taken off, not all of them.
    EXPECT_EQ(Unquote(s("\"\"x\"\"")), s("\"x\""));

    EXPECT_EQ(IfThenStr(true, s("a"), s("b")), s("a"));
    EXPECT_EQ(IfThenInt(false, 1, 2), 2);
    EXPECT_EQ(IfThenFloat(true, 1.5, 2.5), 1.5);
}

// ---------------------------------------------------------------- numbers

TEST(Numbers, TextToNumberNeverRaises)
{
    struct IntCase { const char *text; int expected; };
    // The dollar sign introduces hexadecimal, $1F = 31, and there all 32 bits may be used, so
    // $FFFFFFFF reads as -1. The decimal 2147483648 is one above the largest int and gives 0, like
    // text that is no number. A leading blank is accepted, one between the digits is not.
    for (const IntCase &c : {IntCase{"42", 42}, {" -7", -7}, {"+3", 3}, {"$1F", 31}, {"", 0}, {"abc", 0},
                             {"2147483648", 0}, {"-2147483648", std::numeric_limits<int>::min()},
                             {"12a", 0}, {"$FFFFFFFF", -1}, {"$", 0}, {"1 000", 0}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToIntOrZero(s(c.text)), c.expected);
    }
    struct FloatCase { const char *text; double expected; };
    // Comma and point both serve as decimal sign, so 1,234.5 has two of them and gives 0; there is
    // no thousands separator.
    for (const FloatCase &c : {FloatCase{"1,5", 1.5}, {"1.5", 1.5}, {"-2,5e2", -250}, {"", 0}, {"abc", 0},
                               {"1,234.5", 0}, {" 3 ", 3}, {"1E3", 1000}, {".5", 0.5}}) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(StrToFloatDotOrComma(s(c.text)), c.expected);
    }
}

TEST(Numbers, FloatToStr2WritesTwoDecimalsWithAPoint)
{
    struct Case { double value; const char *expected; };
    // The double nearest to 1.005 lies slightly below it, so rounding the binary value would print
    // 1.00; the expected 1.01 needs rounding on the decimal digits. Halves go away from zero, .125
    // to .13, unlike in RoundTo2(), and a result of zero carries no minus sign.
    for (const Case &c : {Case{1234.5, "1234.50"}, {-0.25, "-0.25"}, {0, "0.00"}, {1.005, "1.01"},
                          {-0.001, "0.00"}, {1e6, "1000000.00"}, {123456789.125, "123456789.13"}}) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FloatToStr2(c.value), s(c.expected));
    }
}

TEST(Numbers, RoundCurrency2SendsExactHalvesToTheEvenCent)
{
    struct Case { qint64 raw; qint64 expected; };
    // Raw amounts count ten-thousandths, so 10050 is 1.0050: exactly between 1.00 and 1.01, it
    // goes to the even 1.00, while 10150 goes up to 1.02. 12349 and 12351 lie beside a half and
    // simply go to the nearest cent.
    const Case cases[] = {
        {10050, 10000}, {10150, 10200}, {12350, 12400}, {12250, 12200},
        {20050, 20000}, {20150, 20200}, {-10150, -10200}, {-10050, -10000},
        {12349, 12300}, {12351, 12400}, {0, 0}, {-1, 0}, {99999999999950, 100000000000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(RoundCurrency2(Currency::fromRaw(c.raw)).raw(), c.expected);
    }
}

TEST(Numbers, FloatToCurrency8RoundsTwiceHalvesToEven)
{
    struct Case { double value; qint64 expected; };
    // The expected numbers are ten-thousandths again. 0.00005 is half a unit and goes to 0,
    // 0.00015 is one and a half and goes to 2, and the sign does not change the rule.
    const Case cases[] = {
        {2.345, 23450}, {2.355, 23550}, {1.23456789, 12346}, {0.00005, 0}, {0.00015, 2},
        {-0.00015, -2}, {0.000049999, 0}, {1e12, 10000000000000000LL}, {-1234.56784999, -12345678},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(FloatToCurrency8(c.value).raw(), c.expected);
    }
    // 1e20 would need 1e24 units, far above the 9.2e18 or so that fit in 64 bits, so the call has
    // to raise an error instead of wrapping round.
    EXPECT_THROW(FloatToCurrency8(1e20), ERangeError);
    EXPECT_THROW(FloatToCurrency8(std::numeric_limits<double>::infinity()), ERangeError);
}

// ---------------------------------------------------------------- paths

TEST(Paths, FolderAndTrailingSeparators)
{
    struct Case { const char *name; QString actual; const char *expected; };
    const QString longFolder = QLatin1Char('/') + QString(300, QLatin1Char('d'));
    const Case cases[] = {
        {"drive root kept", ExtractFolder(s("C:\\file")), "C:\\"},
        {"drive without folder", ExtractFolder(s("C:file")), "C:"},
        {"bare name", ExtractFolder(s("file")), ""},
        {"unix path", ExtractFolder(s("/home/u/file.txt")), "/home/u"},
        {"root", ExtractFolder(s("/file")), "/"},
        {"windows path", ExtractFolder(s("C:\\dir\\sub\\f")), "C:\\dir\\sub"},
        {"trailing separator", ExtractFolder(s("a/b/")), "a/b"},
        {"colon inside a name", ExtractFolder(s("/tmp/x/a:b")), "/tmp/x"},
        {"long path", ExtractFolder(longFolder + s("/f.txt")), ""},
        {"exclude", ExcludeTrailingBackslashEx(s("C:\\dir\\")), "C:\\dir"},
        {"exclude keeps drive root", ExcludeTrailingBackslashEx(s("C:\\")), "C:\\"},
        {"exclude keeps a lone backslash", ExcludeTrailingBackslashEx(s("\\")), "\\"},
        {"exclude keeps root", ExcludeTrailingBackslashEx(s("/")), "/"},
        {"exclude unix", ExcludeTrailingBackslashEx(s("/home/")), "/home"},
        {"exclude one only", ExcludeTrailingBackslashEx(s("a//")), "a/"},
        {"exclude nothing", ExcludeTrailingBackslashEx(s("a")), "a"},
        {"include on empty", IncludeTrailingBackslashEx(QString()), "./"},
        {"include after a drive", IncludeTrailingBackslashEx(s("C:")), "C:./"},
        {"include", IncludeTrailingBackslashEx(s("/home")), "/home/"},
        {"include unchanged", IncludeTrailingBackslashEx(s("/home/")), "/home/"},
        {"include after backslash unchanged", IncludeTrailingBackslashEx(s("C:\\dir\\")), "C:\\dir\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The expected folder has 301 characters and is built at run time, so its row holds only a
        // placeholder. Wrapping the name in QByteArray compares the text, not the pointers.
        if (QByteArray(c.name) == "long path")
            EXPECT_EQ(c.actual, longFolder);
        else
            EXPECT_EQ(c.actual, s(c.expected));
    }
}

TEST(Paths, ExtensionsAreReadInTheFileNameOnly)
{
    struct Case { const char *path; bool has; const char *removed; const char *extension; };
    // Only a dot after the last separator counts, so dir.old gives no extension. A name such as
    // .profile is all extension and leaves nothing when it is removed. For "a." the extension is
    // there but empty, so an empty ExtractExtensionNoDot() does not mean that HasExtension() is
    // false.
    const Case cases[] = {
        {"a.txt", true, "a", "txt"},
        {"C:\\dir.old\\file", false, "C:\\dir.old\\file", ""},
        {"/dir.old/file", false, "/dir.old/file", ""},
        {"/dir.old/file.txt", true, "/dir.old/file", "txt"},
        {".profile", true, "", "profile"},
        {"/home/u/.profile", true, "/home/u/", "profile"},
        {"a.tar.gz", true, "a.tar", "gz"},
        {"a.", true, "a", ""},
        {"file", false, "file", ""},
        {"C:f.x", true, "C:f", "x"},
        {"", false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(HasExtension(s(c.path)), c.has);
        EXPECT_EQ(RemoveExtension(s(c.path)), s(c.removed));
        EXPECT_EQ(ExtractExtensionNoDot(s(c.path)), s(c.extension));
    }
    // 504 characters with a dot in the folder and none in the name: the search must neither stop
    // at a fixed path length nor take the folder's .x for an extension.
    const QString longPath = QLatin1Char('/') + QString(300, QLatin1Char('d')) + s(".x/") + QString(200, QLatin1Char('f'));
    EXPECT_FALSE(HasExtension(longPath));
    EXPECT_EQ(RemoveExtension(longPath + s(".txt")), longPath);
    EXPECT_EQ(ExtractExtensionNoDot(longPath + s(".txt")), s("txt"));
}

TEST(Paths, CleanFileNameReplacesForbiddenCharacters)
{
    struct Case { const char *name; const char *expected; };
    // Dots vanish in threes: four leave one, six leave none, and a single one stays. Each
    // forbidden or control character becomes one underscore, while accents and blanks are kept.
    for (const Case &c : {Case{"a....b", "a.b"}, {"x:y?z", "x_y_z"}, {"\"*/:<>?\\|", "_________"},
                          {"a\tb\x01", "a_b_"}, {"a......b", "ab"}, {"été €.txt", "été €.txt"},
                          {"a.b", "a.b"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CleanFileName(s(c.name)), s(c.expected));
    }
}

TEST(Paths, ValidDirectoryLeavesTheCurrentFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(s("f.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Kept for the last line, because a check that enters the folder to see whether it exists
    // could fail to come back.
    const QString before = QDir::currentPath();
    EXPECT_TRUE(IsValidDirectory(dir.path()));
    EXPECT_TRUE(IsValidDirectory(dir.path() + s("/")));
    // The path exists but is a file, so existence alone must not be enough.
    EXPECT_FALSE(IsValidDirectory(file.fileName()));
    EXPECT_FALSE(IsValidDirectory(dir.filePath(s("missing"))));
    EXPECT_FALSE(IsValidDirectory(QString()));
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST(Paths, TemporaryFilesAreCreatedAndKeepUnicodeFolders)
{
    EXPECT_EQ(GetTempFolder(), QDir::tempPath() + QLatin1Char('/'));
    const QString first = MakeTempFileName();
    const QString second = MakeTempFileName();
    EXPECT_NE(first, second);
    for (const QString &name : {first, second}) {
        const QFileInfo info(name);
        // The file is created, empty, along with its name, so a second call cannot hand out the
        // same one; whoever asks for a name also has a file to remove.
        EXPECT_TRUE(info.exists());
        EXPECT_EQ(info.size(), 0);
        EXPECT_TRUE(info.fileName().startsWith(s("zel")));
        EXPECT_TRUE(info.fileName().endsWith(s(".tmp")));
        EXPECT_EQ(info.absolutePath() + QLatin1Char('/'), GetTempFolder());
        QFile::remove(name);
    }

    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString unicodeFolder = parent.filePath(s("tmp-éà€-日本"));
    ASSERT_TRUE(QDir().mkpath(unicodeFolder));
    const QByteArray saved = qgetenv("TMPDIR");
    // On Unix QDir::tempPath() takes its folder from this variable, so the next name must land in
    // the folder with accents and Japanese letters.
    qputenv("TMPDIR", unicodeFolder.toUtf8());
    const QString name = MakeTempFileName();
    qputenv("TMPDIR", saved);
    EXPECT_TRUE(name.startsWith(unicodeFolder + QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo::exists(name));
}

// ---------------------------------------------------------------- escaping

TEST(Escaping, SqlAndXml)
{
    // Each quote is doubled without regard to its neighbours, so two become four. Escaping a text
    // twice therefore changes it; it belongs at the point where the statement is built.
    EXPECT_EQ(EscapeSqlQuotes(s("l'été ''")), s("l''été ''''"));
    EXPECT_EQ(XmlEscape(s("<a href=\"x\">Tom & Jerry's</a>")),
              s("&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;"));
    EXPECT_EQ(XmlEscape(s("été")), s("été"));
}

TEST(Escaping, JsonEscapeGivesValidJsonForEveryCharacter)
{
    struct Case { QString input; const char *expected; };
    const Case cases[] = {
        {s("a\"b"), "a\\\"b"},
        {s("\\"), "\\\\"},
        {s("\b\t\n\f\r"), "\\b\\t\\n\\f\\r"},
        {QString(QChar(0x0b)), "\\u000b"},
        {QString(QChar(0x01)), "\\u0001"},
        {QString(QChar(0x1f)), "\\u001f"},
        {QString(QChar(0)), "\\u0000"},
        {s("é€/ \x7f"), "é€/ \x7f"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(JsonEscape(c.input), s(c.expected));
    }
    QString all;
    for (char16_t c = 0; c < 0x100; ++c)
        all += QChar(c);
    // The emoji is a surrogate pair, which has to stay in one piece to survive the conversion to
    // UTF-8.
    all += s("€😀");
    QJsonParseError error;
    // Reading the result with Qt's own parser checks it independently of the table above, which
    // covers only some of the characters.
    const QJsonDocument doc = QJsonDocument::fromJson(("[\"" + JsonEscape(all) + "\"]").toUtf8(), &error);
    // Stops here on a parse error, since the document would then have no first element to compare.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(doc.array().at(0).toString(), all);
}

// ---------------------------------------------------------------- variants

TEST(Variants, JsonMemberTextAsWritten)
{
    struct Case { const char *member; QVariant value; const char *expected; };
    const Case cases[] = {
        {"a", QVariant(), ""},
        {"a", s("{\"a\":\"x\"}"), "\"x\""},
        {"a", s("{\"a\":12.50}"), "12.50"},
        {"a", s("{ \"a\" : true }"), "true"},
        {"a", s("{\"a\":null}"), "null"},
        {"b", s("{\"a\":1}"), ""},
        {"A", s("{\"a\":1}"), ""},  // the exact name only
        {"a", s("not json"), ""},
        {"a", s("{\"a\":1"), ""},
        {"a", s("[1,2]"), ""},
        {"b", s("{\"a\":{\"b\":1},\"b\":[1, {\"c\":\"]\"}]}"), "[1, {\"c\":\"]\"}]"},
        {"é", s("{\"\\u00e9\":1}"), "1"},
        {"a", s("{\"x\":\"a\",\"a\":\"x\\\"y\"}"), "\"x\\\"y\""},
        {"n", s("{\"n\":-1.5e3,\"m\":2}"), "-1.5e3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString() + " / " + c.member);
        EXPECT_EQ(VariantJsonValue(s(c.member), c.value), s(c.expected));
    }
}

TEST(Variants, DefaultsForNullAndBlank)
{
    EXPECT_EQ(VariantToStrDef(QVariant(), s("d")), s("d"));
    // A null that has a type counts as null just like an invalid variant.
    EXPECT_EQ(VariantToStrDef(QVariant(QMetaType(QMetaType::QString)), s("d")), s("d"));
    EXPECT_EQ(VariantToStrDef(s(""), s("d")), s("d"));
    EXPECT_EQ(VariantToStrDef(s(" \t\r\n"), s("d")), s("d"));
    // Blanks decide only whether the default is used; a text with content is returned untrimmed.
    EXPECT_EQ(VariantToStrDef(s(" a "), s("d")), s(" a "));
    EXPECT_EQ(VariantToStrDef(5, s("d")), s("5"));

    EXPECT_TRUE(VariantToBoolDef(QVariant(), true));
    EXPECT_FALSE(VariantToBoolDef(QVariant(), false));
    EXPECT_TRUE(VariantToBoolDef(true, false));
    EXPECT_TRUE(VariantToBoolDef(s("TRUE"), false));
    EXPECT_FALSE(VariantToBoolDef(s("False"), true));
    EXPECT_TRUE(VariantToBoolDef(s("1"), false));
    EXPECT_FALSE(VariantToBoolDef(s("0"), true));
    EXPECT_TRUE(VariantToBoolDef(2, false));
    // A text that is no Boolean raises an error instead of giving the default, which stands for
    // null alone. Note that IsTrueSettingText() does accept this word.
    try {
        VariantToBoolDef(s("oui"), false);
        ADD_FAILURE() << "no error";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.message(), s("Could not convert variant of type (QString) into type (Boolean)"));
    }

    EXPECT_EQ(VariantToIntDef(QVariant(), 9), 9);
    EXPECT_EQ(VariantToIntDef(42, 9), 42);
    EXPECT_EQ(VariantToIntDef(qint64(5), 9), 5);
    EXPECT_EQ(VariantToIntDef(s(" 42"), 9), 42);
    // Texts go through a floating-point number, with comma or point, and are rounded: 3.7 gives 4.
    // Exact halves go to the even neighbour, 2.5 to 2 and 3.5 to 4.
    EXPECT_EQ(VariantToIntDef(s("3,7"), 9), 4);
    EXPECT_EQ(VariantToIntDef(s("2.5"), 9), 2);
    EXPECT_EQ(VariantToIntDef(2.5, 9), 2);
    EXPECT_EQ(VariantToIntDef(3.5, 9), 4);
    EXPECT_THROW(VariantToIntDef(s("abc"), 9), EConvertError);
    // A value beyond the range of int raises an error; neither cutting it nor falling back to 9
    // would be right.
    EXPECT_THROW(VariantToIntDef(1e10, 9), EConvertError);
    EXPECT_THROW(VariantToIntDef(qint64(1) << 40, 9), EConvertError);
}

// ---------------------------------------------------------------- debug output

namespace {
// Lies outside the test because a Qt message handler is a plain function pointer and cannot
// capture a local list.
QStringList g_logged;
void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Other categories, such as messages from Qt itself, would make the comparison of the list
    // depend on the platform.
    if (QByteArray(context.category) == "kest")
        g_logged << message;
}
} // namespace

TEST(DebugOut, FormatsIntoTheProgramLog)
{
    // Debug messages of a category can be switched off by default or by the environment; without
    // this rule the list might stay empty.
    QLoggingCategory::setFilterRules(s("kest.debug=true"));
    g_logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    DebugOutFmt(s("%s=%d"), {"n", 3});
    DebugOut(s("plain"));
    // Put back before the check, so that messages logged from then on reach the usual handler
    // again.
    qInstallMessageHandler(previous);
    EXPECT_EQ(g_logged, (QStringList{s("n=3"), s("plain")}));
}

// ---------------------------------------------------------------- keyed tables

TEST(KeyedTables, NamesAreFoundWithoutRegardToCase)
{
    tHash h;
    h.SetValue(s("Titre"), s("T1"));
    h.SetValue(s("ISWC"), s("I"));
    h.SetValue(s("titre"), s("T2"));  // replaces, keeps the first place
    EXPECT_EQ(h.GetCount(), 2);
    EXPECT_EQ(h.GetValue(s("TITRE")), s("T2"));
    EXPECT_EQ(h.IndexOf(s("iswc")), 1);
    EXPECT_EQ(h.IndexOf(s("none")), -1);
    EXPECT_EQ(h.GetValue(s("none")), QString());
    // Ignoring case must cover accented letters too, not only A to Z.
    h.SetValue(s("Élan"), s("E"));
    EXPECT_EQ(h.GetValue(s("élan")), s("E"));

    QString key = s("untouched");
    EXPECT_EQ(h.GetIndexed(0, key), s("T2"));
    // The key shows the spelling of the first SetValue(); the later titre replaced the value T1
    // but neither the name nor its place.
    EXPECT_EQ(key, s("Titre"));
    key = s("untouched");
    // Three entries have the indexes 0 to 2, so 3 is out of range. That gives an empty value and
    // leaves the key argument alone, so a caller must not take it for the name of an entry.
    EXPECT_EQ(h.GetIndexed(3, key), QString());
    EXPECT_EQ(h.GetIndexed(-1, key), QString());
    EXPECT_EQ(key, s("untouched"));

    // Names are cut to 255 characters both when storing and when looking up. This one keeps 254 n
    // and the x, so names that differ only after that point share one entry.
    const QString longName = QString(254, QLatin1Char('n')) + s("xyz");
    h.SetValue(longName, s("L"));
    EXPECT_EQ(h.GetValue(longName.left(255)), s("L"));
    EXPECT_EQ(h.GetValue(longName.left(255) + s("other")), s("L"));
    h.GetIndexed(h.GetCount() - 1, key);
    EXPECT_EQ(key.size(), 255);

    h.Clear();
    EXPECT_EQ(h.GetCount(), 0);

    tFloatHash f;
    f.SetValue(s("Total"), 1.5);
    f.SetValue(s("TOTAL"), 2.5);
    f.SetValue(s("autre"), -1);
    EXPECT_EQ(f.GetCount(), 2);
    EXPECT_EQ(f.GetValue(s("total")), 2.5);
    // A missing name reads as 0.0, the same as a stored zero; IndexOf(), which gives -1, tells
    // them apart.
    EXPECT_EQ(f.GetValue(s("none")), 0.0);
    key = s("k");
    EXPECT_EQ(f.GetIndexed(1, key), -1.0);
    EXPECT_EQ(key, s("autre"));
    key = s("k");
    // The float table treats an index out of range like the text table: zero comes back and the
    // key stays as it was.
    EXPECT_EQ(f.GetIndexed(2, key), 0.0);
    EXPECT_EQ(key, s("k"));
    f.Clear();
    EXPECT_EQ(f.IndexOf(s("total")), -1);
}
