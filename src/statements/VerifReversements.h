#pragma once

// The payout check of one work: how each royalty line of the work was paid
// out to its rights holders, and where the payout differs from what was
// collected. Opened for a work (the user picks a period and the work's lines
// are computed first) or by the statements window for the work of a check
// row (the period hidden, the check's own options set, no computation).

#include <QWidget>

class QCheckBox;
class QPushButton;

namespace kest {
class TfrmUtilPeriodSelector;
}
namespace kest::db {
class DatasetModel;
class PgQuery;
}
namespace kest::ui {
class BandedGrid;
}

namespace kest::statements {

class ThresholdEdit;

/// Whether the checks are split by company: true unless the setting
/// "Verifs_SplitByCompany" reads exactly "FALSE" (an absent one keeps it).
bool SplitChecksByCompany();

class TFVerifReversements : public QWidget
{
    Q_OBJECT
public:
    /// Builds the window for work Aidoeu (0: the caller sets the work into
    /// psCalculeVerifsDetails itself and hides liPeriod). It frees itself when closed.
    TFVerifReversements(QWidget *AOwner, int Aidoeu);
    ~TFVerifReversements() override;
    /// Builds the window and shows it as a child window of the application.
    static TFVerifReversements *Create(QWidget *AOwner, int Aidoeu);

    int idoeu = 0;

    // ---- components
    QWidget *liPeriod = nullptr;
    kest::TfrmUtilPeriodSelector *frmUtilPeriodSelector1 = nullptr;
    ThresholdEdit *EVerifsDetailSeuil = nullptr;
    QCheckBox *ckAlsoCheckNonErrors = nullptr;
    QPushButton *BVisualiser = nullptr;
    /// The single-work computation, on the main connection.
    kest::db::PgQuery *pgsp = nullptr;
    kest::db::PgQuery *psCalculeVerifsDetails = nullptr;
    kest::db::PgQuery *qVerifsDetail = nullptr;
    kest::db::DatasetModel *dsVerifsDetail = nullptr;
    kest::ui::BandedGrid *vVerifs = nullptr;

    // ---- handlers
    /// Computes the work's lines over the chosen period (when the period is
    /// shown), then the checks, and shows them with every group expanded.
    /// Errors propagate to the caller's error dialog; the list keeps its rows.
    void BVisualiserClick();
    /// Reads the checks again and shows them with every group expanded.
    void ShowDetail();
    /// Opens the royalty line of a data row.
    void vVerifsDblClick(int sourceRow);
    void retranslate();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildWindow();
};

} // namespace kest::statements
