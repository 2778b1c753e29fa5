#pragma once

// Advance repayments: for a range of distributions, the amounts received on
// behalf of rights holders of origin, phono and general rights apart, as a
// report.

#include <QPointer>
#include <QWidget>

#include <memory>

class QPushButton;
class QSpinBox;

namespace kest::db {
class PgQuery;
}
namespace kest::report {
class Report;
class ReportPreview;
}

namespace kest::tools {

/// Phono lines per holder of origin between :RepDeb and :RepFin (holder
/// "000000000" left out): totphono.
QString RembAvancePhonoSql();
/// Every line per holder of origin on the same range: totdep and totdrm
/// (NULL when none).
QString RembAvanceGenerauxSql();

class TFImprimeRembAvance : public QWidget
{
    Q_OBJECT
public:
    /// One at a time; frees itself when closed.
    explicit TFImprimeRembAvance(QWidget *AOwner = nullptr);
    ~TFImprimeRembAvance() override;

    QSpinBox *SpinRepDeb = nullptr;
    QSpinBox *SpinRepFin = nullptr;
    QPushButton *BApercu = nullptr;
    QPushButton *BAnnuler = nullptr;
    std::unique_ptr<db::PgQuery> Q1;
    std::unique_ptr<db::PgQuery> Q2;

    /// Opens Q1 then Q2 under the wait cursor, previews the report (modeless,
    /// replacing the previous one) and closes both queries, also after an
    /// error (which is shown instead of a report).
    void BApercuClick();
    void BAnnulerClick();
    std::unique_ptr<report::Report> BuildReport() const;
    report::ReportPreview *lastPreview() const { return m_preview.data(); }

    void retranslate();

private:
    QPointer<report::ReportPreview> m_preview;
};

} // namespace kest::tools
