// Qt's own texts follow the language of the interface: the file dialogs'
// texts come from Qt's translation of the language, calendars name months and
// days in it, and a language Qt does not know shows Qt's English.
#include "l10n/LanguageManager.h"
#include "l10n/QtTexts.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

using namespace kest::l10n;

namespace {

class QtTextsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LanguageManager::instance().resetForTests();
        auto source = std::make_shared<MemoryTranslationSource>();
        source->setLanguage(QStringLiteral("en"), {{QStringLiteral("@A.B"), QStringLiteral("b")}});
        source->setLanguage(QStringLiteral("xx"), {{QStringLiteral("@A.B"), QStringLiteral("x")}});
        LanguageManager::instance().setSource(source);
    }
    void TearDown() override
    {
        FollowLanguageWithQtTexts(QStringLiteral("/nonexistent")); // no translator left for the other tests
        LanguageManager::instance().resetForTests();
    }
};

TEST_F(QtTextsTest, QtsOwnTextsAndTheCalendarsFollowTheLanguage)
{
    ASSERT_TRUE(QFileInfo::exists(QtTranslationsFolder() + QStringLiteral("/qtbase_fr.qm")))
        << "Qt's translations are not installed (scripts/install-deps.sh)";
    const QString lookIn = QStringLiteral("Look in:");
    auto fileDialogText = [&] { return QCoreApplication::translate("QFileDialog", "Look in:"); };

    // French from the start: the program starts in French.
    FollowLanguageWithQtTexts(QtTranslationsFolder());
    EXPECT_EQ(InstalledQtTextsLanguage(), "fr");
    EXPECT_NE(fileDialogText(), lookIn);
    QCalendarWidget calendar;
    calendar.show();
    EXPECT_EQ(calendar.locale().language(), QLocale::French);
    EXPECT_EQ(calendar.locale().dayName(1), "lundi");

    ASSERT_TRUE(LanguageManager::instance().setLanguage(QStringLiteral("en")));
    EXPECT_EQ(InstalledQtTextsLanguage(), "en");
    EXPECT_EQ(fileDialogText(), lookIn);
    EXPECT_EQ(calendar.locale().language(), QLocale::English);
    QCalendarWidget opened; // a calendar opened after the switch
    opened.show();
    EXPECT_EQ(opened.locale().dayName(1), "Monday");

    ASSERT_TRUE(LanguageManager::instance().setLanguage(QStringLiteral("fr")));
    const QString french = fileDialogText();
    EXPECT_NE(french, lookIn);
    EXPECT_EQ(calendar.locale().language(), QLocale::French);

    // A language Qt has no translation for: Qt's English, nothing left of French.
    ASSERT_TRUE(LanguageManager::instance().setLanguage(QStringLiteral("xx")));
    EXPECT_EQ(InstalledQtTextsLanguage(), "");
    EXPECT_EQ(fileDialogText(), lookIn);
}

} // namespace
