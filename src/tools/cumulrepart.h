#pragma once

// Gross totals per distribution: for a range of distributions, the DEP, DRM
// and phono amounts of the royalty lines per distribution and per account
// (the account paid or the account of origin), as a report.

#include <QPointer>
#include <QWidget>

#include <memory>

class QPushButton;
class QRadioButton;
class QSpinBox;

namespace kest::db {
class PgQuery;
}
namespace kest::report {
class Report;
class ReportPreview;
}

namespace kest::tools {

/// The totals between :repmin and :repmax per distribution and per account;
/// "&adcode" is the account column, "accountpaidcode" or "accountcode".
QString CumulRepartSql();

class TFcumulrepart : public QWidget
{
    Q_OBJECT
public:
    /// One at a time; frees itself when closed.
    explicit TFcumulrepart(QWidget *AOwner = nullptr);
    ~TFcumulrepart() override;

    QSpinBox *cxserepdu = nullptr;
    QSpinBox *cxserepau = nullptr;
    QRadioButton *rbADAPayer = nullptr;
    QRadioButton *rbADOrigine = nullptr;
    QPushButton *cxButton1 = nullptr;
    std::unique_ptr<db::PgQuery> qCumul;

    /// Sets the range and the account column, opens qCumul and previews the
    /// report (modeless, replacing the previous one). Errors are shown.
    void BitBtn1Click();
    /// The report; adcode is the account's label ("AD à payer", "AD d'origine").
    std::unique_ptr<report::Report> BuildReport(const QString &adcode) const;
    report::ReportPreview *lastPreview() const { return m_preview.data(); }

    void retranslate();

private:
    QPointer<report::ReportPreview> m_preview;
};

} // namespace kest::tools
