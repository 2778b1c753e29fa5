/*
 * A modal dialog that asks for one of two deliveries and confirms or cancels. The constructor
 * builds the widgets without texts, and retranslate() fills them in, then and again whenever the
 * registered callback runs. A caller runs execCentred() and, if it returns true, reads the choice
 * from immediateDelivery().
 */
#include "statements/QuenzOption.h"

#include "l10n/LanguageManager.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

namespace kest::statements {

namespace {

// Looks texts up under this form's name; the caller passes the component, the property and the
// text written in the code.
QString ftext(const QString &component, const QString &property, const QString &french)
{
    return kest::FormText(QStringLiteral("TFQuenzOption"), component, property, french);
}

} // namespace

TFQuenzOption::TFQuenzOption(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("FQuenzOption"));
    setModal(true);
    auto *root = new QVBoxLayout(this);

    rgDeliveryType = new QGroupBox(this);
    rgDeliveryType->setObjectName(QStringLiteral("rgDeliveryType"));
    // Both radio buttons have the group box as parent, which makes them exclude each other:
    // checking one unchecks the other.
    auto *items = new QVBoxLayout(rgDeliveryType);
    rbNormalDelivery = new QRadioButton(rgDeliveryType);
    rbNormalDelivery->setObjectName(QStringLiteral("rbNormalDelivery"));
    rbDirectDelivery = new QRadioButton(rgDeliveryType);
    rbDirectDelivery->setObjectName(QStringLiteral("rbDirectDelivery"));
    items->addWidget(rbNormalDelivery);
    items->addWidget(rbDirectDelivery);
    // Set once, so there is a choice from the start and immediateDelivery() is false until the
    // user picks the other item.
    rbNormalDelivery->setChecked(true);
    root->addWidget(rgDeliveryType);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    bAnnuler = new QPushButton(this);
    bAnnuler->setObjectName(QStringLiteral("bAnnuler"));
    bOk = new QPushButton(this);
    bOk->setObjectName(QStringLiteral("bOk"));
    // Enter confirms the dialog with the choice as it stands.
    bOk->setDefault(true);
    buttons->addWidget(bAnnuler);
    buttons->addWidget(bOk);
    root->addLayout(buttons);
    connect(bAnnuler, &QPushButton::clicked, this, &QDialog::reject);
    connect(bOk, &QPushButton::clicked, this, &QDialog::accept);

    // Has to follow the creation of the widgets, as it writes to them through their pointers.
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

bool TFQuenzOption::immediateDelivery() const
{
    return rbDirectDelivery->isChecked();
}

bool TFQuenzOption::execCentred()
{
    // The size has to be settled before the move, because the position is worked out from width()
    // and height(), and the texts decide how much room is needed.
    adjustSize();
    // Qt gives a null pointer when there is no screen; the dialog then keeps its default position.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    // Blocks until the dialog closes. Escape and the close button count as rejection, like
    // bAnnuler.
    return exec() == QDialog::Accepted;
}

void TFQuenzOption::retranslate()
{
    setWindowTitle(ftext(QStringLiteral("TFQuenzOption"), QStringLiteral("Caption"), QStringLiteral("Quenz options")));
    rgDeliveryType->setTitle(ftext(QStringLiteral("rgDeliveryType"), QStringLiteral("Caption"),
                                   QStringLiteral("Veuillez choisir une option pour l'envoi vers Quenz")));
    // The item texts are looked up under the group box with an item number, not under the radio
    // buttons' own names. The numbers follow the order of the buttons in the box.
    rbNormalDelivery->setText(
        ftext(QStringLiteral("rgDeliveryType"), QStringLiteral("Items0"), QStringLiteral("Envoi normal")));
    rbDirectDelivery->setText(ftext(QStringLiteral("rgDeliveryType"), QStringLiteral("Items1"),
                                    QStringLiteral("Envoi direct au(x) destinataire(s) sans aucune phase de validation")));
    bAnnuler->setText(ftext(QStringLiteral("bAnnuler"), QStringLiteral("Caption"), QStringLiteral("Annuler")));
    bOk->setText(ftext(QStringLiteral("bOk"), QStringLiteral("Caption"), QStringLiteral("Ok")));
}

} // namespace kest::statements
