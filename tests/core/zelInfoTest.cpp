// The start-up window.
#include "CoreFixture.h"

#include "core/zelInfo.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kest::core;

namespace {

TEST(zelInfo, EachMessageIsANewLineAndTheLastOneStays)
{
    TFInfo info;
    EXPECT_TRUE(info.m->toPlainText().isEmpty());
    EXPECT_TRUE(info.Label1->isHidden());
    EXPECT_TRUE(info.pb->isHidden());
    EXPECT_EQ(info.size(), QSize(612, 428));
    info.NewInfo("Connexion au serveur");
    info.NewInfo("Connexion au serveur");
    // UpdateInfo adds a line just as NewInfo does and replaces nothing in the memo. Label1 and
    // lastInfo hold only the latest message.
    info.UpdateInfo("Connexion établie");
    EXPECT_EQ(info.m->toPlainText(), "Connexion au serveur\nConnexion au serveur\nConnexion établie");
    EXPECT_EQ(info.Label1->text(), "Connexion établie");
    EXPECT_EQ(info.lastInfo(), "Connexion établie");

    info.LVersion->setText("Version 1");
    // Running creation again must clear the memo, the version label and the last message.
    info.FormCreate();
    EXPECT_TRUE(info.m->toPlainText().isEmpty());
    EXPECT_EQ(info.LVersion->text(), "");
    EXPECT_EQ(info.lastInfo(), "");
}

TEST(zelInfo, TheProgressBarMoves)
{
    TFInfo info;
    info.pb->setMaximum(20);
    // The value is passed on as it stands, not as a percentage: 10 of 20 is stored as 10.
    info.SetProgress(10);
    EXPECT_EQ(info.pb->value(), 10);
}

TEST(zelInfo, TheLogoComesFromTheProgramsResources)
{
    TFInfo info;
    info.LoadLogoResource("LOGO");
    EXPECT_FALSE(info.ILogo->pixmap().isNull());
    try {
        info.LoadLogoResource("NOLOGO");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Resource NOLOGO not found");
    }
}

TEST(zelInfo, ColourValuesHoldRedInTheLowByte)
{
    // 5358074 is 51C1FA in hexadecimal. Read from the low byte up, that is FA = 250 red, C1 = 193
    // green and 51 = 81 blue.
    EXPECT_EQ(ColorFromValue(5358074), QColor(250, 193, 81));
}

} // namespace
