#pragma once

// Check of the DEP/DRM coefficient: the pairs of imported royalty lines (a DEP
// line and the DRM line of the same work and distribution entry) whose amounts
// both reach the configured minimum and whose ratio lies outside the expected
// coefficient plus or minus the margin, as a report. The window has no
// controls of its own: creating it runs the report.

#include <QWidget>

#include <memory>

namespace kest::db {
class PgQuery;
}
namespace kest::report {
class Report;
}

namespace kest::tools {

/// The pairs, parameters :drmin, :coefdepdrm and :errdepdrm. The twelve
/// columns of the distribution entry are compared with IS NOT DISTINCT FROM:
/// a column both lines lack is NULL on both and still pairs them. A DRM
/// amount of 0 lists the pair without dividing.
QString CoeffDepDrmSql();

class TFImprimeCoeffDEPDRM : public QWidget
{
    Q_OBJECT
public:
    /// Runs FormCreate: the report is shown (modal preview) before the
    /// constructor returns. The caller shows the window and frees it.
    explicit TFImprimeCoeffDEPDRM(QWidget *AOwner = nullptr);
    ~TFImprimeCoeffDEPDRM() override;

    std::unique_ptr<db::PgQuery> Qverif;
    std::unique_ptr<report::Report> rep;

    /// Reads the thresholds from the configuration, opens Qverif, previews the
    /// report and closes Qverif, also after an error (which is shown).
    void FormCreate();
    std::unique_ptr<report::Report> BuildReport(double drmcoef, double drmin, double err) const;
};

} // namespace kest::tools
