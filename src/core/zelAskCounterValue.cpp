/*
 * A modal prompt for an amount and a currency, both handled as plain text. The caller sets the
 * labels and edits through the public pointers, runs execCentred(), then reads the edits if it
 * returned true. Nothing here checks or converts what was typed.
 */
#include "zelAskCounterValue.h"

#include "l10n/LanguageManager.h"

#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace kest {

TFAskCounterValue::TFAskCounterValue(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("FAskCounterValue"));
    auto *layout = new QVBoxLayout(this);
    l1 = new QLabel(this);
    l1->setObjectName(QStringLiteral("l1"));
    l1->setWordWrap(true);
    liAmount = new QLabel(this);
    liAmount->setObjectName(QStringLiteral("liAmount"));
    EMontant = new QLineEdit(this);
    EMontant->setObjectName(QStringLiteral("EMontant"));
    EMontant->setAlignment(Qt::AlignRight);
    liCurrency = new QLabel(this);
    liCurrency->setObjectName(QStringLiteral("liCurrency"));
    EDevise = new QLineEdit(this);
    EDevise->setObjectName(QStringLiteral("EDevise"));
    bValidate = new QPushButton(this);
    bValidate->setObjectName(QStringLiteral("bValidate"));
    // Enter in either edit presses this button.
    bValidate->setDefault(true);
    auto *form = new QFormLayout;
    form->addRow(liAmount, EMontant);
    form->addRow(liCurrency, EDevise);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bValidate);
    layout->addWidget(l1);
    layout->addLayout(form);
    layout->addLayout(buttons);
    setMinimumWidth(360);
    // The only way to accept; Escape or closing the window rejects, and execCentred() returns
    // false.
    connect(bValidate, &QPushButton::clicked, this, &QDialog::accept);
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

void TFAskCounterValue::retranslate()
{
    // The caption, the question and the item captions belong to the caller.
    bValidate->setText(FormText(QStringLiteral("TFAskCounterValue"), QStringLiteral("bValidate"),
                                QStringLiteral("Caption"), QStringLiteral("Validate")));
}

bool TFAskCounterValue::execCentred()
{
    // Sizes the dialog to its texts first, since the centring uses width and height; the caller's
    // texts must therefore be set before this call.
    adjustSize();
    // Without a screen the dialog keeps its default position.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    return exec() == QDialog::Accepted;
}

} // namespace kest
