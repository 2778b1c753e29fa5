#pragma once

// The prompt for a new amount and currency: the caller sets the caption, the
// question and both item captions, fills the two edits and reads them back
// after "Validate".

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kest {

class TFAskCounterValue : public QDialog
{
    Q_OBJECT
public:
    explicit TFAskCounterValue(QWidget *owner = nullptr);
    void retranslate();

    QLabel *l1 = nullptr;
    QLabel *liAmount = nullptr;   ///< caption of the amount
    QLineEdit *EMontant = nullptr;
    QLabel *liCurrency = nullptr; ///< caption of the currency
    QLineEdit *EDevise = nullptr;
    QPushButton *bValidate = nullptr;

    /// Shows the dialog modally, centred on the screen; true after "Validate".
    bool execCentred();
};

} // namespace kest
