#pragma once

// The phono check of a disc group: the society's royalty lines for the works
// of the group's discs over a range of distributions, in detail and summed per
// work and per payee, with a detail and a summary report.

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace kest::db {
class DatasetModel;
class MemTable;
class PgQuery;
}
namespace kest::report {
class Report;
class ReportPreview;
}
namespace kest::ui {
class DataGrid;
}

namespace kest::groups {

class TFVerifGroupeDisques : public QWidget
{
    Q_OBJECT
public:
    /// Frees itself when closed.
    explicit TFVerifGroupeDisques(QWidget *AOwner = nullptr);
    ~TFVerifGroupeDisques() override;

    std::unique_ptr<db::PgQuery> tGroupes; ///< the disc groups, positioned by the caller
    std::unique_ptr<db::PgQuery> qDetail;
    std::unique_ptr<db::PgQuery> qSuivi;
    std::unique_ptr<db::PgQuery> qCopyright;
    std::unique_ptr<db::MemTable> kbmoe;
    std::unique_ptr<db::MemTable> kbmad;
    QTreeWidget *tvResume = nullptr;
    ui::DataGrid *gDetail = nullptr;
    QLabel *Lresume = nullptr;
    QPushButton *BDetail = nullptr;
    QPushButton *BResume = nullptr;
    QCheckBox *CBShowSecret = nullptr;

    /// Positions the disc-group table on a group; false when there is none.
    bool GotoGroupe(int IdGroupeDisques);
    /// Fills the check for a group and a range of distributions (RepartitionA 0:
    /// up to 999) and shows the window.
    void Demarre(int IdGroupeDisques, int RepartitionDe, int RepartitionA);

    std::unique_ptr<report::Report> BuildDetailReport() const;
    /// Reads the follow-up messages (confidential ones only when the box is
    /// ticked) and the copyright lines, then builds the summary.
    std::unique_ptr<report::Report> BuildResumeReport();
    void BDetailClick();
    void BResumeClick();
    report::ReportPreview *lastPreview() const;

    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void fillSummaryTree();
    QWidget *placeWidget() const;
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace kest::groups
