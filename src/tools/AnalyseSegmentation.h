#pragma once

// Works by period and by origin: for the works of one group, or for every
// royalty line, over a range of payment dates, what was paid per work and per
// pair of consecutive society distributions (an even number and the next),
// from France and from abroad, with their shares.

#include "platform/report/ReportPreview.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QPushButton;

namespace kest {
class TfrmUtilPeriodSelector;
}
namespace kest::db {
class PgQuery;
}
namespace kest::report {
class Report;
}
namespace kest::ui {
class LookupComboBox;
}

namespace kest::tools {

/// The rows per work and pair of distributions (parameters idgr, −1 for every
/// line, datemin, datemax).
QString AnalyseSegmentationSql();

/// The France share of a pair of amounts, in percent: 0 when they sum to 0.
double FranceShare(double france, double abroad);

class TFAnalyseSegmentation : public QWidget
{
    Q_OBJECT
public:
    /// One at a time (the main window opens it through ShowSingleForm); frees
    /// itself when closed.
    explicit TFAnalyseSegmentation(QWidget *AOwner = nullptr);
    ~TFAnalyseSegmentation() override;

    QPushButton *cxButton1 = nullptr;
    TfrmUtilPeriodSelector *frmUtilPeriodSelector1 = nullptr;
    ui::LookupComboBox *EGroupe = nullptr;
    std::unique_ptr<db::PgQuery> q1;

    /// Reads the rows and previews the report (modeless). Errors are shown.
    void cxButton1Click();
    /// Binds the group and the dates and opens q1. Throws DbError.
    void RunQuery();
    /// The report over the rows of q1 (run RunQuery first).
    std::unique_ptr<report::Report> BuildReport() const;
    report::ReportPreview *lastPreview() const { return m_preview.data(); }

    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPointer<report::ReportPreview> m_preview;
    bool m_centred = false;
};

} // namespace kest::tools
