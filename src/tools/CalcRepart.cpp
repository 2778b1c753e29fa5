/*
 * Keeps a label field and two date fields in step with one spin box: a change of the number runs
 * ERepartPropertiesChange, which asks the SacemDistNumber functions for the label, first day and
 * last day and writes the three fields. The constructor builds the widgets, connects the signal,
 * fills the fields once through FormCreate and then sets the captions, which a registered callback
 * can set again later. The number in the spin box is the sole input; the other fields are
 * read-only.
 */
#include "tools/CalcRepart.h"

#include "core/Utils_SACEM.h"
#include "l10n/LanguageManager.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace kest::tools {

namespace {

QString ft(const QString &component, const QString &property, const QString &french)
{
    return l10n::FormText(QStringLiteral("TFCalcRepart"), component, property, french);
}

// Numbers below 150 have no date: the edit then shows nothing, its minimum
// standing for "no date".
const QDate NoDate(1752, 9, 14);

QDateEdit *dateEdit(QWidget *parent, const char *name)
{
    auto *edit = new QDateEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    edit->setMinimumDate(NoDate);
    // One blank rather than an empty string, because Qt takes an empty special value text as none
    // and would show the minimum date itself.
    edit->setSpecialValueText(QStringLiteral(" "));
    edit->setReadOnly(true);
    edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    return edit;
}

// QDateEdit ignores an invalid date, so without the swap for NoDate the field would go on showing
// the dates of the previous number.
void showDate(QDateEdit *edit, const QDate &date)
{
    edit->setDate(date.isValid() ? date : NoDate);
}

} // namespace

TFCalcRepart::TFCalcRepart(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("TFCalcRepart"));
    setAttribute(Qt::WA_DeleteOnClose);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label3 = new QLabel(this);
    Label3->setObjectName(QStringLiteral("Label3"));
    ERepart = new QSpinBox(this);
    ERepart->setObjectName(QStringLiteral("ERepart"));
    // The range comes before the value: a new spin box stops at 99 and would cut 580 down to that.
    ERepart->setRange(100, 999);
    ERepart->setValue(580);
    EPeriode = new QLineEdit(this);
    EPeriode->setObjectName(QStringLiteral("EPeriode"));
    EPeriode->setReadOnly(true);
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    EDebut = dateEdit(this, "EDebut");
    Label4 = new QLabel(this);
    Label4->setObjectName(QStringLiteral("Label4"));
    EFin = dateEdit(this, "EFin");

    auto *grid = new QGridLayout(this);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(ERepart, 0, 1);
    grid->addWidget(Label3, 0, 2);
    grid->addWidget(EPeriode, 0, 3);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(EDebut, 1, 1);
    grid->addWidget(Label4, 1, 2);
    grid->addWidget(EFin, 1, 3);

    // Connected after the first setValue, which therefore triggers nothing; FormCreate makes the
    // first fill once all the fields exist.
    connect(ERepart, &QSpinBox::valueChanged, this, [this] { ERepartPropertiesChange(); });

    FormCreate();
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

void TFCalcRepart::FormCreate()
{
    ERepartPropertiesChange();
}

void TFCalcRepart::ERepartPropertiesChange()
{
    const int n = ERepart->value();
    EPeriode->setText(SacemDistNumberToLabel(n));
    showDate(EDebut, SacemDistNumberStartDate(n));
    showDate(EFin, SacemDistNumberEndDate(n));
}

void TFCalcRepart::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Calculette répartitions")));
    Label1->setText(ft(QStringLiteral("Label1"), QStringLiteral("Caption"), QStringLiteral("N° de répartition")));
    Label3->setText(ft(QStringLiteral("Label3"), QStringLiteral("Caption"), QStringLiteral("Période")));
    Label2->setText(ft(QStringLiteral("Label2"), QStringLiteral("Caption"), QStringLiteral("Date de début")));
    Label4->setText(ft(QStringLiteral("Label4"), QStringLiteral("Caption"), QStringLiteral("Date de fin")));
}

} // namespace kest::tools
