#pragma once

// Catalogue printing: the works of the whole catalogue, of one company, of one
// group or of the rights holders whose name begins with a text, each with its
// rights holders and their society shares for performance, mechanical and
// phonographic rights, sorted by work code or title and, on request, grouped
// by rights holder with one holder per page.

#include "platform/report/ReportPreview.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kest::db {
class DatasetModel;
class PgQuery;
}
namespace kest::report {
class Report;
class RowSource;
}
namespace kest::ui {
class LookupComboBox;
}

namespace kest::tools {

/// The works' statement with its "&" markers, one to a line; BVisualiserClick
/// leaves out the line of every marker it sets to nothing.
QString ImpressionCataloguesWorksSql();
/// The rights holders of one work (parameter idoeu; marker "&where_role").
QString ImpressionCataloguesHoldersSql();

class TFImpressionCatalogues : public QWidget
{
    Q_OBJECT
public:
    /// One at a time (the main window opens it through ShowSingleForm); frees
    /// itself when closed. Its place on the screen (not its size) is kept under
    /// "FImpressionCatalogues\" of DM->ARS.
    explicit TFImpressionCatalogues(QWidget *AOwner = nullptr);
    ~TFImpressionCatalogues() override;

    // ---- components
    QGroupBox *cxGroupBox1 = nullptr;
    QRadioButton *RBall = nullptr;
    QRadioButton *RBsoc = nullptr;
    QRadioButton *RBgrp = nullptr;
    QRadioButton *RBad = nullptr;
    ui::LookupComboBox *cSoc = nullptr;
    QLineEdit *eNomAd = nullptr;
    ui::LookupComboBox *lcbGroupesOeuvres = nullptr;
    QGroupBox *RBtri = nullptr; ///< "Trier par...": its two items below
    QRadioButton *RBtriCocv = nullptr;
    QRadioButton *RBtriTitre = nullptr;
    QGroupBox *cxGroupBox2 = nullptr;
    QCheckBox *cbshowad = nullptr;
    QRadioButton *CBac = nullptr;
    QRadioButton *CBed = nullptr;
    QRadioButton *CBallad = nullptr;
    QCheckBox *CBpct = nullptr;
    QCheckBox *CBgrpad = nullptr;
    QPushButton *BVisualiser = nullptr;
    std::unique_ptr<db::PgQuery> tSoc;
    std::unique_ptr<db::PgQuery> q1;
    std::unique_ptr<db::PgQuery> q2;

    /// Opens the companies and shows the first one in cSoc, which moves tSoc
    /// to the company chosen.
    void FormCreate();
    void FormShow();
    void FormClose();
    /// The click of the eleven option controls.
    void RBallClick();
    /// Enables what the current choices allow.
    void UpdateControls();
    /// Sets the statements up, puts the works' statement on the clipboard and
    /// previews the report (modeless). Errors are shown; nothing is thrown.
    void BVisualiserClick();
    /// The works' statement and q2's role condition for the current choices,
    /// with their parameters bound (q1 is left closed).
    void PrepareQueries();
    /// The rights holders of one work (q2, copied out).
    std::shared_ptr<report::RowSource> HolderRows(const QVariant &idoeu);
    /// The report over the rows of q1 (opened by the run).
    std::unique_ptr<report::Report> BuildReport();
    report::ReportPreview *lastPreview() const { return m_preview.data(); }

    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<db::DatasetModel> m_socModel;
    QPointer<report::ReportPreview> m_preview;
    bool m_shown = false;
    bool m_closed = false;
};

} // namespace kest::tools
