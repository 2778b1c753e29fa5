/*
 * Runs Dialogs from a script instead of a user: a test queues answers, makes the calls that use
 * them up in order, then checks the results and the record of what was shown. Queue and record are
 * static state shared between tests, so the fixture resets them on both sides of each one.
 */
#include "platform/ui/Dialogs.h"

#include <gtest/gtest.h>

using kest::ui::Dialogs;

class DialogsScript : public ::testing::Test
{
protected:
    void SetUp() override { Dialogs::resetScript(); }
    void TearDown() override { Dialogs::resetScript(); }
};

TEST_F(DialogsScript, ConfirmTakesQueuedAnswersThenAnswersAsCancel)
{
    // Two answers for four questions: Q3 and Q4 find the queue empty and get the fallback of their
    // button set.
    Dialogs::queueAnswers({QStringLiteral("Yes"), QStringLiteral("No")});
    EXPECT_EQ(Dialogs::confirm(QStringLiteral("Q1"), Dialogs::Buttons::YesNoCancel), Dialogs::Answer::Yes);
    EXPECT_EQ(Dialogs::confirm(QStringLiteral("Q2"), Dialogs::Buttons::YesNoCancel), Dialogs::Answer::No);
    EXPECT_EQ(Dialogs::confirm(QStringLiteral("Q3"), Dialogs::Buttons::YesNoCancel), Dialogs::Answer::Cancel);
    // Yes/No has no Cancel: closing the window means No.
    EXPECT_EQ(Dialogs::confirm(QStringLiteral("Q4"), Dialogs::Buttons::YesNo), Dialogs::Answer::No);
    // Questions answered by fallback are recorded too, in call order.
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{"Q1", "Q2", "Q3", "Q4"}));
}

TEST_F(DialogsScript, MessageTakesOnlyAnOkAnswer)
{
    Dialogs::queueAnswers({QStringLiteral("OK"), QStringLiteral("Yes")});
    Dialogs::information(QStringLiteral("first"));  // takes the OK
    Dialogs::information(QStringLiteral("second")); // leaves the Yes for the question
    EXPECT_EQ(Dialogs::confirm(QStringLiteral("sure?")), Dialogs::Answer::Yes);
    // Stops the test on a wrong count, since at(2) below needs three entries.
    ASSERT_EQ(Dialogs::shown().size(), 3);
    EXPECT_EQ(Dialogs::shown().at(0).kind, QStringLiteral("message"));
    EXPECT_EQ(Dialogs::shown().at(2).kind, QStringLiteral("confirm"));
}

TEST_F(DialogsScript, PromptsAndChoosersReturnTheLineOrNothing)
{
    // Call order must match this list; saveFile comes fifth, finds nothing left and returns an
    // empty string.
    Dialogs::queueAnswers({QStringLiteral("secret"), QStringLiteral("/tmp/a.csv"), QStringLiteral("Cancel"),
                           QStringLiteral("Deux")});
    EXPECT_EQ(Dialogs::password(QStringLiteral("cap"), QStringLiteral("label")), QStringLiteral("secret"));
    EXPECT_EQ(Dialogs::openFile(QStringLiteral("Ouvrir")), QStringLiteral("/tmp/a.csv"));
    EXPECT_FALSE(Dialogs::prompt(QStringLiteral("cap"), QStringLiteral("label")).has_value());
    // The answer is matched by label and returned as a zero-based index: "Deux" gives 1.
    EXPECT_EQ(Dialogs::choose(QStringLiteral("which"), {QStringLiteral("Un"), QStringLiteral("Deux")}), 1);
    EXPECT_EQ(Dialogs::saveFile(QStringLiteral("Enregistrer")), QString());
}

TEST_F(DialogsScript, YesCancelGoesOnOnlyOnYes)
{
    // Four answers for five calls, so the last expected Cancel is the empty-queue case.
    Dialogs::queueAnswers({QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("OK"), QStringLiteral("Cancel")});
    for (Dialogs::Answer expected : {Dialogs::Answer::Yes, Dialogs::Answer::Cancel, Dialogs::Answer::Cancel,
                                     Dialogs::Answer::Cancel, Dialogs::Answer::Cancel})
        EXPECT_EQ(Dialogs::confirm(QStringLiteral("Q"), Dialogs::Buttons::YesCancel), expected);
    EXPECT_EQ(Dialogs::shown().size(), 5);
}
