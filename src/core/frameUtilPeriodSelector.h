#pragma once

#include "core/DelphiFormat.h"

#include <QWidget>

#include <memory>

class QDateEdit;
class QGroupBox;
class QLabel;
class QSpinBox;

namespace kest::db {
class DatasetModel;
class PgQuery;
}
namespace kest::ui {
class LookupComboBox;
}

namespace kest {

/// Lets a user pick the date range of an analysis: a period of table
/// `periodes`, a range of society distribution numbers, or two dates. The
/// distribution and date rows show only when the user asked for them
/// (user values "Period_ViewSACEMDistNumber" and "Period_ViewDates").
class TfrmUtilPeriodSelector : public QWidget
{
    Q_OBJECT
public:
    /// Builds the frame and opens its list of periods on DM->PgConnection1.
    explicit TfrmUtilPeriodSelector(QWidget *AOwner = nullptr);
    ~TfrmUtilPeriodSelector() override;

    /// The first day of the range: the smallest date value when no date is set
    /// or the date lies before 31 December 1899.
    TDateTime datemin() const;
    /// The last moment of the range: the largest date value when no date is set,
    /// or the date lies before 31 December 1899 or beyond the largest value.
    TDateTime datemax() const;

    /// Smallest and largest date values (1 January 100; 31 December 9999, last moment).
    static constexpr TDateTime MinDateTimeValue = -657434.0;
    static constexpr TDateTime MaxDateTimeValue = 2958465.99999;

    void retranslate();

    // components, named for the tests and the layout storage
    ui::LookupComboBox *EPeriode = nullptr;
    QSpinBox *ERepartMin = nullptr;
    QSpinBox *ERepartMax = nullptr;
    QDateEdit *EDateMin = nullptr;
    QDateEdit *EDateMax = nullptr;
    QGroupBox *lgSACEMDist = nullptr;
    QGroupBox *lgDates = nullptr;
    std::unique_ptr<db::PgQuery> qPeriodes;

    void EPeriodePropertiesChange();
    void ERepartMinPropertiesChange();
    void ERepartMaxPropertiesChange();

private:
    static TDateTime dateOf(const QDateEdit *edit, bool *empty);
    QLabel *m_periodCaption = nullptr;
    QLabel *m_repartCaption = nullptr;
    QLabel *m_repartTo = nullptr;
    QLabel *m_dateFrom = nullptr;
    QLabel *m_dateTo = nullptr;
    std::unique_ptr<db::DatasetModel> m_periodsModel;
};

} // namespace kest
