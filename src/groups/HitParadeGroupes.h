#pragma once

// The groups hit parade: groups of works ranked by the amounts paid on their
// works over a period, for the groups of one tag or all, and for the chosen
// types of right, previewed as a report.

#include "core/DelphiFormat.h"
#include "platform/report/ReportPreview.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QGroupBox;
class QPushButton;

namespace kest {
class TfrmUtilPeriodSelector;
}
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

namespace kest::groups {

/// One box of the types of right: its label, its amount column, its query
/// parameter and its code in the report's subtitle.
struct HitParadeRight {
    const char *label;
    int idtypeofright;
    const char *column;
    const char *parameter;
    const char *code;
};
/// The 20 boxes in their order.
const QList<HitParadeRight> &HitParadeRights();

class TFHitParadeGroupes : public QWidget
{
    Q_OBJECT
public:
    /// Builds the window and reads the tags of the groups (FormCreate). Frees
    /// itself when closed.
    explicit TFHitParadeGroupes(QWidget *AOwner = nullptr);
    ~TFHitParadeGroupes() override;

    // ---- components
    TfrmUtilPeriodSelector *frmPeriode = nullptr;
    QGroupBox *lgPeriode = nullptr;
    QGroupBox *lgTags = nullptr;
    QGroupBox *lgDroits = nullptr;
    ui::LookupComboBox *cbTags = nullptr;
    QList<QCheckBox *> ckDroits; // box 1 … 20
    QPushButton *BAll = nullptr;
    QPushButton *BNone = nullptr;
    QPushButton *BPreview = nullptr;
    std::unique_ptr<db::PgQuery> qTags;
    std::unique_ptr<db::PgQuery> qHitParade;

    void FormCreate();
    void BAllClick();
    void BNoneClick();
    /// Runs the ranking and previews it (modeless). Errors are shown.
    void BPreviewClick();

    /// Runs the ranking query for the period, tag and boxes chosen and gives the
    /// report's subtitle (ticked codes, then the tag). Throws DbError.
    QString RunQuery();
    /// The ranking report over the rows of qHitParade (run RunQuery first).
    std::unique_ptr<report::Report> BuildReport(const QString &subtitle) const;

    /// The preview last opened by BPreviewClick (null once closed).
    report::ReportPreview *lastPreview() const;

    void retranslate();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<db::DatasetModel> m_tagsModel;
    QPointer<report::ReportPreview> m_preview;
    TDateTime m_datemin = 0, m_datemax = 0;
};

/// The statement of the ranking; "&jointags" is either empty or the fixed tag join.
QString HitParadeSql();

} // namespace kest::groups
