#pragma once

// The net/gross calculator: turns an amount into the author's gross or net
// royalty with the tax and social-charge rates of the configuration row, and
// splits an employer's total cost into the gross amount and the AGESSA
// contribution on top of it. It writes nothing.

#include <QString>
#include <QWidget>

#include <optional>

class QPushButton;

namespace kest::statements {
class ThresholdEdit;
}

namespace kest::tools {

/// The twelve rates of the configuration row, in percent (7.5 stands for 7.5 %);
/// an empty column reads as 0.
struct NetBrutRates {
    double deccsgi = 0, decasscsgi = 0, deccsgni = 0, decasscsgni = 0, decrds = 0, decassrds = 0;
    double decvieillesse = 0, decformpro = 0, decagessa = 0, cotisationagessa = 0;
    double tauxtva = 0, tauxtvareversee = 0;

    /// The rates of the data module's configuration row (all 0 without one).
    static NetBrutRates fromConfiguration();
};

/// What one calculation gives. A step that would divide by zero stops the
/// calculation there: the values of that step and after are left out.
struct NetBrutResult {
    std::optional<double> brut, net;    // the gross whose net is M, the net of the gross M
    std::optional<double> brut2, agessa; // M taken as the employer's total cost
    bool divisionByZero = false;
};

/// The calculation in double precision, terms added in their order: the charges
/// c, the AGESSA rate a, the retained VAT rate t, the net factor k = t − c + 1;
/// then M / k and M × k, then M / (a + 1) and that gross times a.
NetBrutResult ComputeNetBrut(double amount, const NetBrutRates &rates);

class TFCalcNetBrut : public QWidget
{
    Q_OBJECT
public:
    /// A new calculator at each use; it frees itself when closed.
    explicit TFCalcNetBrut(QWidget *AOwner = nullptr);

    statements::ThresholdEdit *EMontant = nullptr;
    statements::ThresholdEdit *EBrut = nullptr;
    statements::ThresholdEdit *ENet = nullptr;
    statements::ThresholdEdit *EBrut2 = nullptr;
    statements::ThresholdEdit *EAgessa = nullptr;
    QPushButton *Btn = nullptr;

    /// Takes the amount being typed, computes with the configuration's rates and
    /// fills the results; a division by zero is shown and writes nothing from the
    /// failing step on.
    void BtnClick();
    void retranslate();

private:
    QString m_errorText;
};

} // namespace kest::tools
