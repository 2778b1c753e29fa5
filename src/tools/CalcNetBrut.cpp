/*
 * Works out gross, net and employer-side figures from one typed amount. A click on Btn, or Enter
 * in the amount, reads the rates afresh from the open configuration query, passes them with the
 * amount to ComputeNetBrut and shows the results in four read-only boxes. ComputeNetBrut touches
 * neither the window nor the database, and it leaves a result empty when its divisor is zero. The
 * window then fills the boxes it has values for and reports the division by zero.
 */
#include "tools/CalcNetBrut.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"
#include "statements/ThresholdEdit.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace kest::tools {

namespace {

const QString Form = QStringLiteral("TFCalcNetBrut");

QString ft(const QString &component, const QString &property, const QString &french)
{
    return l10n::FormText(QStringLiteral("TFCalcNetBrut"), component, property, french);
}

QString txtDivisionByZero()
{
    return l10n::LangText(QStringLiteral("@CalcNetBrut.Err_DivisionByZero"),
                          QStringLiteral("Division par zéro : le calcul est impossible avec ces taux."));
}

// Large enough for any amount a publisher types, negative ones included.
constexpr double AmountLimit = 1e13;

/// The amounts show with two decimals and a space between thousands; what is
/// typed may carry those spaces too. Values keep more decimals than they show,
/// so that a result is not rounded before the next step reads it.
class AmountEdit : public statements::ThresholdEdit
{
public:
    explicit AmountEdit(QWidget *parent) : ThresholdEdit(6, QStringLiteral("# ##0.00"), parent) {}

    // The separators go before the base class parses the text: "1 234" is read as "1234".
    double valueFromText(const QString &text) const override { return ThresholdEdit::valueFromText(bare(text)); }
    QValidator::State validate(QString &input, int &pos) const override
    {
        // The check runs on a stripped copy, so the spaces in the user's own text are left in
        // place.
        QString t = bare(input);
        return ThresholdEdit::validate(t, pos);
    }

private:
    // Covers the ordinary space, the no-break space and the narrow no-break space, since grouped
    // numbers pasted from elsewhere may use any of the three.
    static QString bare(QString text)
    {
        text.remove(u' ');
        text.remove(QChar(0x00A0));
        text.remove(QChar(0x202F));
        return text;
    }
};

statements::ThresholdEdit *amountEdit(QWidget *parent, const char *name, bool readOnly)
{
    auto *edit = new AmountEdit(parent);
    edit->setObjectName(QLatin1String(name));
    // The range is set before the value because a spin box clamps to its range, and Qt's default
    // upper limit of 99.99 is far too low for amounts.
    edit->setRange(-AmountLimit, AmountLimit);
    edit->setValue(0);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    edit->setReadOnly(readOnly);
    // Keeps Tab and mouse clicks from giving focus to a box that only shows a result.
    if (readOnly)
        edit->setFocusPolicy(Qt::NoFocus);
    return edit;
}

} // namespace

NetBrutRates NetBrutRates::fromConfiguration()
{
    NetBrutRates r;
    db::PgQuery *cfg = core::DM ? core::DM->fCfg : nullptr;
    // Only a query that is already open is read; it is not opened here. Without a current row the
    // rates keep their initial values.
    if (!cfg || !cfg->isActive() || cfg->eof())
        return r;
    // A column the query does not return counts as 0, like a NULL, so its term simply drops out of
    // the calculation.
    auto rate = [cfg](const char *column) {
        const QString name = QLatin1String(column);
        return cfg->fieldIndex(name) < 0 ? 0.0 : cfg->value(name).toDouble(); // NULL reads as 0
    };
    r.deccsgi = rate("deccsgi");
    r.decasscsgi = rate("decasscsgi");
    r.deccsgni = rate("deccsgni");
    r.decasscsgni = rate("decasscsgni");
    r.decrds = rate("decrds");
    r.decassrds = rate("decassrds");
    r.decvieillesse = rate("decvieillesse");
    r.decformpro = rate("decformpro");
    r.decagessa = rate("decagessa");
    r.cotisationagessa = rate("cotisationagessa");
    r.tauxtva = rate("tauxtva");
    r.tauxtvareversee = rate("tauxtvareversee");
    return r;
}

// Rates are percentages. With deccsgi 8 on decasscsgi 50, decvieillesse 6, tauxtva 10,
// tauxtvareversee 5 and the rest 0, c = 0.04 + 0.06 = 0.10, t = 0.05 and k = 0.95. An amount of
// 1900 then gives brut 2000 and net 1805.
NetBrutResult ComputeNetBrut(double amount, const NetBrutRates &r)
{
    // Where a rate applies to a percentage of the base, the two percentages are multiplied, hence
    // 10000; the other rates apply to the whole and are divided by 100.
    const double c = r.deccsgi * r.decasscsgi / 10000 + r.deccsgni * r.decasscsgni / 10000
                     + r.decrds * r.decassrds / 10000 + r.decvieillesse / 100 + r.decformpro / 100
                     + r.decagessa / 100;
    const double a = r.cotisationagessa / 100;
    const double t = (r.tauxtva - r.tauxtvareversee) / 100;
    const double k = t - c + 1;

    // A floating-point division by zero gives an infinity or a NaN without a
    // word; the calculator stops at that step instead, as an error.
    NetBrutResult out;
    // Reached when the deductions equal 1 + t, for instance 100 % of deductions with equal VAT
    // rates. All four results stay empty.
    if (k == 0) {
        out.divisionByZero = true;
        return out;
    }
    out.brut = amount / k;
    // The same factor used the other way: entering the brut found above, 2000, gives a net of
    // 1900, the first amount.
    out.net = amount * k;
    // Happens when cotisationagessa is -100. The brut and net found above are still returned along
    // with the flag.
    if (a + 1 == 0) {
        out.divisionByZero = true;
        return out;
    }
    out.brut2 = amount / (a + 1);
    // Uses the unrounded brut2, so that the two parts add up to the amount: 1200 at 20 % gives
    // 1000 and 200.
    out.agessa = *out.brut2 * a;
    return out;
}

TFCalcNetBrut::TFCalcNetBrut(QWidget *AOwner) : QWidget(AOwner, Qt::Tool)
{
    setObjectName(Form);
    // The window frees itself on closing, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);

    EBrut2 = amountEdit(this, "EBrut2", true);
    EAgessa = amountEdit(this, "EAgessa", true);
    EBrut = amountEdit(this, "EBrut", true);
    EMontant = amountEdit(this, "EMontant", false);
    ENet = amountEdit(this, "ENet", true);
    Btn = new QPushButton(this);
    Btn->setObjectName(QStringLiteral("Btn"));
    Btn->setDefault(true);
    Btn->setAutoDefault(true);

    auto *layout = new QVBoxLayout(this);
    auto *employer = new QLabel(this);
    employer->setObjectName(QStringLiteral("lsEmployeur"));
    layout->addWidget(employer);
    auto *employerRow = new QFormLayout;
    auto *employerLine = new QHBoxLayout;
    auto *lBrut2 = new QLabel(this);
    lBrut2->setObjectName(QStringLiteral("liBrut2"));
    auto *lAgessa = new QLabel(this);
    lAgessa->setObjectName(QStringLiteral("liAgessa"));
    employerLine->addWidget(lBrut2);
    employerLine->addWidget(EBrut2);
    employerLine->addWidget(lAgessa);
    employerLine->addWidget(EAgessa);
    employerRow->addRow(employerLine);
    layout->addLayout(employerRow);
    auto *separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    layout->addWidget(separator);
    auto *amounts = new QFormLayout;
    auto *lBrut = new QLabel(this);
    lBrut->setObjectName(QStringLiteral("liBrut"));
    auto *lMontant = new QLabel(this);
    lMontant->setObjectName(QStringLiteral("liMontant"));
    auto *lNet = new QLabel(this);
    lNet->setObjectName(QStringLiteral("liNet"));
    amounts->addRow(lBrut, EBrut);
    amounts->addRow(lMontant, EMontant);
    amounts->addRow(lNet, ENet);
    layout->addLayout(amounts);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(Btn);
    bottom->addStretch();
    layout->addLayout(bottom);

    // The window is a QWidget and not a QDialog, so marking Btn as default does not make Enter
    // press it; the connection to the spin box's inner line edit does.
    connect(Btn, &QPushButton::clicked, this, [this] { BtnClick(); });
    // Enter in the amount runs the calculation, as the default button would.
    if (auto *typed = EMontant->findChild<QLineEdit *>())
        connect(typed, &QLineEdit::returnPressed, this, [this] { BtnClick(); });

    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
    // The size is frozen from the size hint, so the texts must be set first or the labels would be
    // measured empty.
    setFixedSize(sizeHint());
}

void TFCalcNetBrut::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Calculette Net -> Brut")));
    Btn->setText(ft(QStringLiteral("Btn"), QStringLiteral("Caption"), QStringLiteral("Calculer !")));
    // Labels are found by object name and used without a null check, so each name here must match
    // one set in the constructor.
    auto label = [this](const char *name) { return findChild<QLabel *>(QLatin1String(name)); };
    label("lsEmployeur")->setText(ft(QStringLiteral("lsEmployeur"), QStringLiteral("Caption"), QStringLiteral("Coût total employeur")));
    label("liBrut2")->setText(ft(QStringLiteral("liBrut2"), QStringLiteral("Caption"), QStringLiteral("Montant brut")));
    label("liAgessa")->setText(ft(QStringLiteral("liAgessa"), QStringLiteral("Caption"), QStringLiteral("AGESSA")));
    label("liBrut")->setText(ft(QStringLiteral("liBrut"), QStringLiteral("Caption"), QStringLiteral("Montant brut")));
    label("liMontant")->setText(ft(QStringLiteral("liMontant"), QStringLiteral("Caption"), QStringLiteral("Montant à convertir")));
    label("liNet")->setText(ft(QStringLiteral("liNet"), QStringLiteral("Caption"), QStringLiteral("Montant net")));
}

void TFCalcNetBrut::BtnClick()
{
    // Leaving the edit and coming back makes the spin box take what is still
    // being typed as its value.
    Btn->setFocus();
    // Must come before value() is read, or text still being edited could be missed.
    EMontant->interpretText();
    EMontant->setFocus();
    const NetBrutResult r = ComputeNetBrut(EMontant->value(), NetBrutRates::fromConfiguration());
    // An empty result leaves its box as it was, and the error comes after the boxes that could be
    // filled.
    if (r.brut)
        EBrut->setValue(*r.brut);
    if (r.net)
        ENet->setValue(*r.net);
    if (r.brut2)
        EBrut2->setValue(*r.brut2);
    if (r.agessa)
        EAgessa->setValue(*r.agessa);
    if (r.divisionByZero)
        ui::Dialogs::error(txtDivisionByZero(), this);
}

} // namespace kest::tools
