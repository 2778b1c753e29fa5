#pragma once

// The payment entry dialog: the payment date, the date that places the
// payment in a statement period, the amount and a label. It checks the date
// in the period and closes with OK on "Enregistrer"; it writes nothing. Its
// callers preset the editors, show it and read them back after OK.

#include <QDate>
#include <QDialog>
#include <QVariant>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kest::documents {

class TFAskReglement : public QDialog
{
    Q_OBJECT
public:
    explicit TFAskReglement(QWidget *owner = nullptr);

    /// "Date de règlement": may stay empty.
    QLineEdit *EDate = nullptr;
    /// "Date dans la période": mandatory.
    QLineEdit *EDateInPeriod = nullptr;
    QLineEdit *EMontant = nullptr;
    /// The amount's caption and editor; a caller may disable it.
    QWidget *liMontant = nullptr;
    /// "Devise": shown only; nobody fills or reads it.
    QLineEdit *cxCurrencyEdit1 = nullptr;
    QWidget *liCurrency = nullptr;
    QLineEdit *ELibelle = nullptr;
    QLabel *lError = nullptr;
    QPushButton *bEnregistrer = nullptr;
    /// Holds "Enregistrer"; disabled while a date is in error.
    QWidget *liButtonSave = nullptr;
    QPushButton *bAnnuler = nullptr;

    /// Both dates today.
    void FormCreate();
    /// Validates every editor (ValidateAll).
    void FormShow();
    /// The validation handler of both date editors: the message label, the
    /// editor's error mark and the save button follow that editor's result.
    void EditPropertiesValidate(QLineEdit *Sender, QString &ErrorText, bool &Error);
    /// True when the value is in error, with its message in ErrorText.
    bool ValidateEdit(QLineEdit *Edit, const QString &Value, QString &ErrorText) const;
    /// Validates the editors in their order; at the first error the save
    /// button is disabled, the message shown and the focus put on that editor,
    /// and false is returned.
    bool ValidateAll();
    /// Closes with OK when every editor is valid.
    void bEnregistrerClick();
    void bAnnulerClick();

    /// Shows the dialog modally, centred on the screen; true after OK.
    bool execCentred();

    // ---- what the callers set and read
    void setPaymentDate(const QDate &date);
    void setDateInPeriod(const QDate &date);
    /// An invalid QVariant empties the amount.
    void setAmount(const QVariant &amount);
    /// Nothing when the editor is empty.
    std::optional<QDate> paymentDate() const;
    std::optional<QDate> dateInPeriod() const;
    /// Nothing when the editor is empty or holds no number.
    std::optional<double> amount() const;
    QString label() const;

    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;
};

} // namespace kest::documents
