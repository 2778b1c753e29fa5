#pragma once

// Pure mechanical rights: the groups of general-distribution lines that carry
// mechanical rights (DRM) of at least the configured minimum and no
// performance rights (DEP) at all, as a report. The window has no controls of
// its own: creating it runs the report.

#include <QWidget>

#include <memory>

namespace kest::db {
class PgQuery;
}
namespace kest::report {
class Report;
}

namespace kest::tools {

/// The lines of repartdg outside heading "0701", grouped; DEP summing to 0 and
/// DRM to at least :drmmini (sums taken in decimal, so that amounts in cents
/// that cancel out give exactly 0). Newest distribution of origin first.
QString DrmPursSql();

class TFImprimeDRMpurs : public QWidget
{
    Q_OBJECT
public:
    /// Runs FormCreate: the report is shown (modal preview) before the
    /// constructor returns. The caller shows the window and frees it.
    explicit TFImprimeDRMpurs(QWidget *AOwner = nullptr);
    ~TFImprimeDRMpurs() override;

    std::unique_ptr<db::PgQuery> Qverif;
    std::unique_ptr<report::Report> rep;

    /// Reads the minimum from the configuration, opens Qverif, previews the
    /// report and closes Qverif, also after an error (which is shown).
    void FormCreate();
    /// The report over the rows of Qverif, with drmin the minimum shown.
    std::unique_ptr<report::Report> BuildReport(double drmin) const;
};

} // namespace kest::tools
