/*
 * Lets a user choose a date range in three ways that all end in the same two date edits. Picking a
 * period copies its dates from the query row, and changing a distribution number writes the start
 * or the end date. datemin() and datemax() read only those two edits, so the last change wins,
 * whichever row it came from. Nothing flows back: typing a date leaves the period and the numbers
 * as they were.
 */
#include "core/frameUtilPeriodSelector.h"

#include "core/DataModule.h"
#include "core/Utils_Registry.h"
#include "core/Utils_SACEM.h"
#include "core/Utils_UI.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/LookupComboBox.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>

namespace kest {

namespace {

// A date edit that can be empty: its lowest date stands for "no date".
const QDate NoDate(1752, 9, 14);

// The minimum date doubles as the empty state: Qt shows the special value text while an edit
// stands at its minimum. That text is a space because an empty string would turn the feature off.
QDateEdit *makeDateEdit(QWidget *parent, const QString &name)
{
    auto *edit = new QDateEdit(parent);
    edit->setObjectName(name);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    edit->setMinimumDate(NoDate);
    edit->setSpecialValueText(QStringLiteral(" "));
    edit->setDate(NoDate);
    TypeOverEmptyDate(edit);
    return edit;
}

// QDateEdit ignores an invalid date and would keep showing the previous one, so a null or
// unreadable value is turned into NoDate.
void setDateOrEmpty(QDateEdit *edit, const QVariant &value)
{
    const QDate date = value.toDate();
    edit->setDate(date.isValid() ? date : NoDate);
}

} // namespace

TfrmUtilPeriodSelector::TfrmUtilPeriodSelector(QWidget *AOwner)
    : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmUtilPeriodSelector"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *periodRow = new QHBoxLayout;
    m_periodCaption = new QLabel(this);
    EPeriode = new ui::LookupComboBox(this);
    EPeriode->setObjectName(QStringLiteral("EPeriode"));
    periodRow->addWidget(m_periodCaption);
    periodRow->addWidget(EPeriode, 1);
    layout->addLayout(periodRow);

    lgSACEMDist = new QGroupBox(this);
    lgSACEMDist->setObjectName(QStringLiteral("lgSACEMDist"));
    auto *repartRow = new QHBoxLayout(lgSACEMDist);
    m_repartCaption = new QLabel(lgSACEMDist);
    m_repartTo = new QLabel(lgSACEMDist);
    ERepartMin = new QSpinBox(lgSACEMDist);
    ERepartMax = new QSpinBox(lgSACEMDist);
    ERepartMin->setObjectName(QStringLiteral("ERepartMin"));
    ERepartMax->setObjectName(QStringLiteral("ERepartMax"));
    // A spin box stops at 99 by default. Both start at 0 without a signal, so the dates stay empty
    // until a number changes.
    for (QSpinBox *spin : {ERepartMin, ERepartMax})
        spin->setRange(0, 99999);
    repartRow->addWidget(m_repartCaption);
    repartRow->addWidget(ERepartMin);
    repartRow->addWidget(m_repartTo);
    repartRow->addWidget(ERepartMax);
    layout->addWidget(lgSACEMDist);

    lgDates = new QGroupBox(this);
    lgDates->setObjectName(QStringLiteral("lgDates"));
    auto *dateRow = new QHBoxLayout(lgDates);
    m_dateFrom = new QLabel(lgDates);
    m_dateTo = new QLabel(lgDates);
    EDateMin = makeDateEdit(lgDates, QStringLiteral("EDateMin"));
    EDateMax = makeDateEdit(lgDates, QStringLiteral("EDateMax"));
    dateRow->addWidget(m_dateFrom);
    dateRow->addWidget(EDateMin);
    dateRow->addWidget(m_dateTo);
    dateRow->addWidget(EDateMax);
    layout->addWidget(lgDates);

    // Hiding a group only removes it from view: its edits still exist, and picking a period still
    // fills the hidden dates that datemin() and datemax() read.
    lgSACEMDist->setVisible(core::ReadUserConfigBool(QStringLiteral("Period_ViewSACEMDistNumber")));
    lgDates->setVisible(core::ReadUserConfigBool(QStringLiteral("Period_ViewDates")));

    // The frame's own query, newest period first.
    qPeriodes = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    qPeriodes->setSql(QStringLiteral("SELECT idperiode, datemin, datemax, title\n"
                                     "FROM periodes\n"
                                     "ORDER BY idperiode DESC"));
    qPeriodes->open();
    // The model keeps working on this query, so it is declared after qPeriodes in the class and is
    // destroyed before it.
    m_periodsModel = std::make_unique<db::DatasetModel>(qPeriodes.get());
    ui::LookupList lookup = ui::LookupList::fromModel(m_periodsModel.get(), QStringLiteral("idperiode"),
                                                      QStringLiteral("title"));
    lookup.dropDownRows = 30;
    EPeriode->setLookup(lookup);

    // Connected after the list and the ranges are set, so that setup cannot run a handler.
    connect(EPeriode, &ui::LookupComboBox::valueChanged, this, [this] { EPeriodePropertiesChange(); });
    connect(ERepartMin, &QSpinBox::valueChanged, this, [this] { ERepartMinPropertiesChange(); });
    connect(ERepartMax, &QSpinBox::valueChanged, this, [this] { ERepartMaxPropertiesChange(); });

    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

// Defined here because the unique_ptr members need the complete PgQuery and DatasetModel types,
// which the header only declares.
TfrmUtilPeriodSelector::~TfrmUtilPeriodSelector() = default;

// The lgSACEMDist caption goes to the label inside the group, not to the group's title.
void TfrmUtilPeriodSelector::retranslate()
{
    using l10n::FormText;
    const QString form = QStringLiteral("frmUtilPeriodSelector");
    m_periodCaption->setText(FormText(form, QStringLiteral("liPeriode"), QStringLiteral("Caption"),
                                      QStringLiteral("Période")));
    m_repartCaption->setText(FormText(form, QStringLiteral("lgSACEMDist"), QStringLiteral("Caption"),
                                      QStringLiteral("Répartitions SACEM")));
    m_repartTo->setText(FormText(form, QStringLiteral("liRepartMax"), QStringLiteral("Caption"),
                                 QStringLiteral("à")));
    m_dateFrom->setText(FormText(form, QStringLiteral("liDateMin"), QStringLiteral("Caption"),
                                 QStringLiteral("Date du")));
    m_dateTo->setText(FormText(form, QStringLiteral("liDateMax"), QStringLiteral("Caption"),
                               QStringLiteral("au")));
}

// A null key, a closed query or an unknown period leaves both dates untouched.
void TfrmUtilPeriodSelector::EPeriodePropertiesChange()
{
    const QVariant key = EPeriode->value();
    if (key.isNull() || !qPeriodes->isActive())
        return;
    // Moves the query to the chosen period; the two reads below take their values from that
    // current row.
    if (!qPeriodes->locate(QStringLiteral("idperiode"), key))
        return;
    setDateOrEmpty(EDateMin, qPeriodes->value(QStringLiteral("datemin")));
    setDateOrEmpty(EDateMax, qPeriodes->value(QStringLiteral("datemax")));
}

// Changes the start date only; the end date belongs to ERepartMax.
void TfrmUtilPeriodSelector::ERepartMinPropertiesChange()
{
    setDateOrEmpty(EDateMin, SacemDistNumberStartDate(ERepartMin->value()));
}

void TfrmUtilPeriodSelector::ERepartMaxPropertiesChange()
{
    setDateOrEmpty(EDateMax, SacemDistNumberEndDate(ERepartMax->value()));
}

// The separate flag is needed because 0.0 is itself a date, 30 December 1899.
TDateTime TfrmUtilPeriodSelector::dateOf(const QDateEdit *edit, bool *empty)
{
    *empty = edit->date() == NoDate || !edit->date().isValid();
    return *empty ? 0.0 : toTDateTime(edit->date());
}

// With 01/01/2024 set this gives 45292; with 30/12/1899 the value 0.0 falls below 1.0 and the
// range opens at MinDateTimeValue.
TDateTime TfrmUtilPeriodSelector::datemin() const
{
    bool empty = false;
    const TDateTime value = dateOf(EDateMin, &empty);
    return empty || value < 1.0 ? MinDateTimeValue : value;
}

// An empty end, such as a period with a null datemax, leaves the range open up to
// MaxDateTimeValue.
TDateTime TfrmUtilPeriodSelector::datemax() const
{
    bool empty = false;
    const TDateTime value = dateOf(EDateMax, &empty);
    return empty || value < 1.0 || value > MaxDateTimeValue ? MaxDateTimeValue : value;
}

} // namespace kest
