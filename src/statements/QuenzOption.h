#pragma once

// The delivery option of a sending to the online platform: a normal delivery,
// which the platform holds for validation, or a direct one to the recipients.

#include <QDialog>

class QGroupBox;
class QPushButton;
class QRadioButton;

namespace kest::statements {

class TFQuenzOption : public QDialog
{
    Q_OBJECT
public:
    explicit TFQuenzOption(QWidget *owner = nullptr);

    /// The two deliveries; the normal one is chosen when the dialog opens.
    QGroupBox *rgDeliveryType = nullptr;
    QRadioButton *rbNormalDelivery = nullptr;
    QRadioButton *rbDirectDelivery = nullptr;
    QPushButton *bAnnuler = nullptr;
    QPushButton *bOk = nullptr;

    /// The value of the chosen item: false for the normal delivery, true for the direct one.
    bool immediateDelivery() const;

    /// Shows the dialog modally, centred on the screen; true after "Ok".
    bool execCentred();

    void retranslate();
};

} // namespace kest::statements
