/*
 * Asks for a date, either from a queued scripted answer or from a small modal dialog. AskDate()
 * picks the route, and on both of them an empty optional means that no date was obtained.
 */
#include "zelAskDate.h"

#include "l10n/LanguageManager.h"
#include "platform/ui/Dialogs.h"

#include <QDateEdit>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace kest {

TFAskDate::TFAskDate(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("FAskDate"));
    auto *layout = new QVBoxLayout(this);
    l1 = new QLabel(this);
    l1->setObjectName(QStringLiteral("l1"));
    l1->setWordWrap(true);
    // Today is only a starting value, which AskDate() replaces with its initial date.
    EDate = new QDateEdit(QDate::currentDate(), this);
    EDate->setObjectName(QStringLiteral("EDate"));
    EDate->setCalendarPopup(true);
    bValidate = new QPushButton(this);
    bValidate->setObjectName(QStringLiteral("bValidate"));
    bValidate->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bValidate);
    layout->addWidget(l1);
    layout->addWidget(EDate);
    layout->addLayout(buttons);
    setMinimumWidth(320);
    connect(bValidate, &QPushButton::clicked, this, &QDialog::accept);
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

void TFAskDate::retranslate()
{
    setWindowTitle(FormText(QStringLiteral("TFAskDate"), QStringLiteral("TFAskDate"), QStringLiteral("Caption"),
                            QStringLiteral("Date input")));
    bValidate->setText(FormText(QStringLiteral("TFAskDate"), QStringLiteral("bValidate"), QStringLiteral("Caption"),
                                QStringLiteral("Validate")));
}

// The scripted route returns before any dialog is built.
std::optional<QDate> AskDate(const QString &caption, const QString &prompt, const QDate &initial)
{
    if (ui::Dialogs::isScripted()) {
        const auto answer = ui::Dialogs::prompt(caption, prompt, initial.toString(Qt::ISODate));
        if (!answer)
            return std::nullopt;
        // "2024-03-15" gives a date; "15/03/2024" is not ISO, so it yields nothing, just like a
        // cancelled prompt.
        const QDate date = QDate::fromString(*answer, Qt::ISODate);
        return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
    }
    TFAskDate dlg;
    // Must follow construction, because the constructor's retranslate() sets the default title.
    dlg.setWindowTitle(caption);
    dlg.l1->setText(prompt);
    // An invalid initial date is ignored by the edit, which then keeps today.
    dlg.EDate->setDate(initial);
    dlg.adjustSize();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        dlg.move(screen->availableGeometry().center() - QPoint(dlg.width() / 2, dlg.height() / 2));
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    return dlg.EDate->date();
}

} // namespace kest
