// The payment entry dialog, shown offscreen: the date in the period is the
// one check, the payment date may stay empty (but not hold a wrong date),
// and the save button follows the editor last validated.

#include "documents/AskReglement.h"

#include "platform/ui/Dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using kest::documents::TFAskReglement;
using kest::ui::Dialogs;

namespace {

// The error label and the recorded message box are both compared with this text, so the two ways
// of refusing an empty period date must word it identically.
const QString kMandatory = QStringLiteral("Vous devez indiquer une date pour le règlement");

// QLineEdit::setText never emits editingFinished, so the helper emits it by hand. Without the
// signal the dialog would not validate the editor, and its label and button would keep their
// former state.
void leave(QLineEdit *edit, const QString &text)
{
    edit->setText(text);
    Q_EMIT edit->editingFinished();
}

} // namespace

TEST(AskReglement, StartsOnTodayAndShowsWithoutComplaint)
{
    // The Dialogs record is static and shared between tests, so it is reset before a test counts
    // messages.
    Dialogs::resetScript();
    TFAskReglement dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Saisie de règlement(s)"));
    EXPECT_EQ(dlg.paymentDate(), QDate::currentDate());
    EXPECT_EQ(dlg.dateInPeriod(), QDate::currentDate());
    dlg.show();
    EXPECT_TRUE(Dialogs::shown().isEmpty());
    EXPECT_TRUE(dlg.liButtonSave->isEnabled());
    EXPECT_TRUE(dlg.bEnregistrer->isDefault());
    // The notes sit beside their own dates.
    EXPECT_EQ(dlg.findChild<QLabel *>("lDateNote")->text(), QStringLiteral("La date qui apparaît sur le décompte"));
    EXPECT_EQ(dlg.findChild<QLabel *>("lDateInPeriodNote")->text(),
              QStringLiteral("Cette date doit être POSTÉRIEURE à la clôture correspondante"));
}

TEST(AskReglement, TheDateInThePeriodIsMandatoryAndTheSaveButtonFollowsIt)
{
    struct Case {
        const char *name;
        const char *paymentDate;
        const char *dateInPeriod;
        bool accepted;
        const char *message;
    };
    // An empty message goes with the accepted cases and is not compared. 31/02/2024 is well formed
    // but not in the calendar, so it is refused in either editor, while an empty text is refused
    // in the period date alone.
    const Case cases[] = {
        {"both dates", "15/04/2024", "01/04/2024", true, ""},
        {"no payment date", "", "01/04/2024", true, ""},
        {"no date in the period", "15/04/2024", "", false, "Vous devez indiquer une date pour le règlement"},
        {"a date in the period that does not exist", "", "31/02/2024", false,
         "Vous devez indiquer une date pour le règlement"},
        {"a payment date that does not exist", "31/02/2024", "01/04/2024", false,
         "La date de règlement n'est pas une date valide"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dialogs::resetScript();
        TFAskReglement dlg;
        dlg.show();
        // The period date is left last, so its result decides the button. With a payment date of
        // 31/02/2024 the button is enabled again by the valid period date, and only the save
        // itself finds the wrong date and disables it.
        leave(dlg.EDate, QString::fromUtf8(c.paymentDate));
        leave(dlg.EDateInPeriod, QString::fromUtf8(c.dateInPeriod));
        // The slot is called directly because click() does nothing on a disabled button, and the
        // refusal at save time would then go untested.
        dlg.bEnregistrerClick();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(Dialogs::shown().isEmpty());
            // The first character is tested: "" starts with the terminating zero, so an accepted
            // empty payment date must come back as no value, not as some default date.
            EXPECT_EQ(dlg.paymentDate().has_value(), *c.paymentDate != 0);
        } else {
            EXPECT_EQ(Dialogs::shownTexts(), QStringList{QString::fromUtf8(c.message)});
            EXPECT_FALSE(dlg.liButtonSave->isEnabled());
        }
    }
}

TEST(AskReglement, TheMessageLabelAndTheSaveButtonFollowTheEditorJustLeft)
{
    Dialogs::resetScript();
    TFAskReglement dlg;
    dlg.show();
    leave(dlg.EDateInPeriod, QString());
    EXPECT_EQ(dlg.lError->text(), kMandatory);
    EXPECT_FALSE(dlg.liButtonSave->isEnabled());
    // The mark is a dynamic property on the editor itself, apart from the label text, so both are
    // checked when set and again when cleared.
    EXPECT_TRUE(dlg.EDateInPeriod->property("validationError").toBool());
    // Enter does nothing while the button is disabled.
    QTest::keyClick(&dlg, Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    // Leaving the payment date validates that editor only: the button comes
    // back, and "Enregistrer" still refuses the empty period date.
    leave(dlg.EDate, QString());
    EXPECT_TRUE(dlg.lError->text().isEmpty());
    EXPECT_TRUE(dlg.liButtonSave->isEnabled());
    dlg.bEnregistrerClick();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{kMandatory});
    EXPECT_TRUE(Dialogs::shown().first().icon == Dialogs::Icon::Error);
    // A valid date clears the mark and Enter saves.
    leave(dlg.EDateInPeriod, QStringLiteral("01/04/2024"));
    EXPECT_TRUE(dlg.lError->text().isEmpty());
    EXPECT_FALSE(dlg.EDateInPeriod->property("validationError").toBool());
    QTest::keyClick(&dlg, Qt::Key_Return);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.dateInPeriod(), QDate(2024, 4, 1));
    EXPECT_FALSE(dlg.paymentDate().has_value());
}

TEST(AskReglement, AmountsAreNotCheckedAndADisabledAmountStillSaves)
{
    Dialogs::resetScript();
    TFAskReglement dlg;
    dlg.setAmount(-12.5);
    EXPECT_EQ(dlg.amount(), -12.5);
    // An invalid QVariant means no amount, which stays distinct from the 0.0 set next.
    dlg.setAmount(QVariant());
    EXPECT_FALSE(dlg.amount().has_value());
    dlg.setAmount(0.0);
    // Disabling the layout item must reach the editor it holds. The amount is still 0.0 after
    // saving, so disabling does not empty it.
    dlg.liMontant->setEnabled(false);
    dlg.show();
    EXPECT_FALSE(dlg.EMontant->isEnabled());
    dlg.bEnregistrerClick();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.amount(), 0.0);
    EXPECT_TRUE(Dialogs::shown().isEmpty());
}

TEST(AskReglement, EscapeAndAnnulerCancel)
{
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "Annuler");
        TFAskReglement dlg;
        dlg.show();
        if (escape)
            QTest::keyClick(&dlg, Qt::Key_Escape);
        else
            dlg.bAnnuler->click();
        // A QDialog's result is already Rejected before anything happens, so it is the visibility
        // check below that proves the dialog closed.
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_FALSE(dlg.isVisible());
    }
}
