#pragma once

// Receipts per work and period: for the active works of a company, the works of
// a group or every active work, what each work earned in every distribution of
// the collecting society (performance, mechanical, phonographic and direct
// rights, with the quantities), one page group per work, previewed as a report.

#include "platform/report/ReportPreview.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QPushButton;
class QRadioButton;

namespace kest::db {
class DatasetModel;
class PgQuery;
}
namespace kest::report {
class Report;
}
namespace kest::ui {
class LookupComboBox;
}

namespace kest::tools {

/// The label of a distribution number followed by the number: "Q2/2015 (630)".
QString REPART2PERIODE(int repart);

class TFRecetteOeuPeriode : public QWidget
{
    Q_OBJECT
public:
    /// One at a time (the main window opens it through ShowSingleForm); frees
    /// itself when closed.
    explicit TFRecetteOeuPeriode(QWidget *AOwner = nullptr);
    ~TFRecetteOeuPeriode() override;

    QPushButton *BApercu = nullptr;
    QPushButton *BAnnuler = nullptr;
    QRadioButton *RBtoutes = nullptr;
    QRadioButton *RBsociete = nullptr;
    QRadioButton *RBgroupe = nullptr;
    ui::LookupComboBox *loSOC = nullptr;
    ui::LookupComboBox *loGRP = nullptr;
    std::unique_ptr<db::PgQuery> TGroupes;
    std::unique_ptr<db::PgQuery> q3;

    void FormCreate();
    void FormShow();
    /// Enables the company list for "Société" and the group list for "Groupe".
    void RBsocieteClick(int tag);
    /// Reads the rows and previews the report (modeless). Errors are shown.
    void BApercuClick();

    /// Sets the works macro and opens q3; gives the text shown under the title
    /// (the company, the group or nothing). Throws DbError, or a
    /// std::invalid_argument when "Société" is chosen without a company.
    QString RunQuery();
    /// The report over the rows of q3 (run RunQuery first).
    std::unique_ptr<report::Report> BuildReport(const QString &cursoc) const;
    /// The preview last opened by BApercuClick (null once closed).
    report::ReportPreview *lastPreview() const { return m_preview.data(); }

    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<db::DatasetModel> m_groupsModel;
    QPointer<report::ReportPreview> m_preview;
    bool m_shown = false;
};

/// The statement of the rows; "&oeuvres" is one of the three fixed selections.
QString RecetteOeuPeriodeSql();

} // namespace kest::tools
