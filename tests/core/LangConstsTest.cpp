// The translation pass over the resource strings.
#include "core/LangConsts.h"

#include <QHash>

#include <gtest/gtest.h>

using namespace kest::core;

namespace {

// The doubled backslashes put a literal backslash and letter into the text, an escape that the
// translation pass turns into a real line break or tab.
ResourceString TwoLines("@zelTest.Err_TwoLines", "first line. \\nsecond\\tcolumn");
ResourceString Plain("@zelTest.Msg_Plain", "Lecture des paramètres");

class LangConsts : public ::testing::Test
{
protected:
    // Whatever ran before (a data module's start translates every string) is undone first.
    void SetUp() override { ResetResourceStrings(); }
    void TearDown() override { ResetResourceStrings(); }
};

TEST_F(LangConsts, WithoutALanguageTheTextsKeepTheirWordsAndLoseTheirEscapes)
{
    EXPECT_EQ(TwoLines.text(), "first line. \\nsecond\\tcolumn");
    TranslateResourceStrings();
    EXPECT_EQ(TwoLines.text(), "first line. \r\nsecond\tcolumn");
    EXPECT_EQ(Plain.text(), "Lecture des paramètres");
    // A second pass changes nothing.
    TranslateResourceStrings();
    EXPECT_EQ(TwoLines.text(), "first line. \r\nsecond\tcolumn");
    // A lower bound, since resource strings defined elsewhere in the test program may count too.
    EXPECT_GE(ResourceStringCount(), 2);
}

TEST_F(LangConsts, AKeyTheLanguageLacksKeepsItsLastText)
{
    QHash<QString, QString> english{{"@zelTest.Msg_Plain", "Reading parameters"},
                                    {"@zelTest.Err_TwoLines", "two\\nlines"}};
    QHash<QString, QString> french{{"@zelTest.Err_TwoLines", "deux lignes"}};
    QHash<QString, QString> *current = &english;
    // The lookup holds current by reference, so pointing it at french below changes the language
    // without installing another lookup. It must not be called once this test has returned, as
    // current is a local.
    SetLanguageTextLookup([&current](const QString &key, const QString &defaultText) {
        return current->contains(key) ? ExpandTextEscapes(current->value(key)) : ExpandTextEscapes(defaultText);
    });
    TranslateResourceStrings();
    EXPECT_EQ(Plain.text(), "Reading parameters");
    EXPECT_EQ(QString(TwoLines), "two\r\nlines");
    current = &french;
    TranslateResourceStrings();
    EXPECT_EQ(TwoLines.text(), "deux lignes");
    // French lacks this key, so the lookup returned the default it was given. That default is the
    // string's present text, not the compiled one, or the French wording would be back.
    EXPECT_EQ(Plain.text(), "Reading parameters");
    EXPECT_EQ(Plain.compiledText(), "Lecture des paramètres");
    EXPECT_EQ(Plain.key(), "@zelTest.Msg_Plain");
}

} // namespace
