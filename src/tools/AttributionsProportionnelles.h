#pragma once

// Proportional attributions: for a range of distributions, what the lines
// booked on the proportional-attribution work (society code "0000000000")
// give each payee, as a report.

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

/// Per work and payee, the DEP, DRM and phono sums of the lines between
/// :repmin and :repmax; the payee named once per code (the distinct names of
/// the holders of the code joined with ", ", NULL when the code is unknown).
QString AttributionsProportionnellesSql();
/// The name of the holders of a society account code, looked up once per code:
/// an expression over the account column given (a fixed column name).
QString HolderNamesOf(const QString &codeColumn);

class TFAttributionsProportionnelles : public QWidget
{
    Q_OBJECT
public:
    /// One at a time; frees itself when closed.
    explicit TFAttributionsProportionnelles(QWidget *AOwner = nullptr);
    ~TFAttributionsProportionnelles() override;

    QSpinBox *cxserepdu = nullptr;
    QSpinBox *cxserepau = nullptr;
    QPushButton *BApercu = nullptr;
    QPushButton *BAnnuler = nullptr;
    std::unique_ptr<db::PgQuery> q1;

    /// Reads the rows of the range and previews the report (modeless,
    /// replacing the previous one). Errors are shown.
    void BApercuClick();
    void BAnnulerClick();
    std::unique_ptr<report::Report> BuildReport() const;
    report::ReportPreview *lastPreview() const { return m_preview.data(); }

    void retranslate();

private:
    QPointer<report::ReportPreview> m_preview;
};

} // namespace kest::tools
