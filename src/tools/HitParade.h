#pragma once

// The hit parade of works: the works of a company, a group, the groups of a
// tag, every work or the works paid on given accounts, ranked by the rights
// lines paid on them over a period (and, on request, split by producer code
// and by country of origin), previewed as a report or written as an Excel 97
// workbook.

#include "core/DelphiFormat.h"
#include "platform/report/ReportPreview.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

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

namespace kest::tools {

/// The account entries of a typed text: split on ",", each trimmed, the list
/// ending at the first empty entry; each entry padded on the left with "0" to
/// nine characters, or cut to its first nine.
QStringList HitParadeAccounts(const QString &typed);

/// The statement of the ranking. Its markers take only the program's own
/// fragments: "&toeuvres" (the works in scope), "&conditions" (the optional
/// line conditions), "&pays" and "&prod" (the split columns), "&groupby",
/// "&seuil", "&ordre" and "&limite".
QString HitParadeSql();

class TFHitParade : public QWidget
{
    Q_OBJECT
public:
    /// One at a time (the main window opens it through ShowSingleForm); frees
    /// itself when closed.
    explicit TFHitParade(QWidget *AOwner = nullptr);
    ~TFHitParade() override;

    // ---- components
    QRadioButton *RBToutes = nullptr;
    QRadioButton *RBSociete = nullptr;
    QRadioButton *RBGroupe = nullptr;
    QRadioButton *RBTags = nullptr;
    QRadioButton *RBCompte = nullptr;
    ui::LookupComboBox *LOsoc = nullptr;
    ui::LookupComboBox *lcbGroupesOeuvres = nullptr;
    ui::LookupComboBox *cbTags = nullptr;
    QLineEdit *ECompteSacem = nullptr;
    TfrmUtilPeriodSelector *frmUtilPeriodSelector1 = nullptr;
    QComboBox *cbRectifs = nullptr;
    QComboBox *cbRemboursements = nullptr;
    QCheckBox *ckDEP = nullptr;
    QCheckBox *ckDRM = nullptr;
    QCheckBox *ckPhono = nullptr;
    QCheckBox *ckDD = nullptr;
    QLineEdit *EFiltreDevise = nullptr;
    QComboBox *cbRubriques = nullptr;
    ui::LookupComboBox *ERub = nullptr;
    ui::LookupComboBox *EGroupeRub = nullptr;
    QComboBox *EGenre = nullptr;
    QCheckBox *ckSepProd = nullptr;
    QCheckBox *ckSepPays = nullptr;
    QComboBox *CBTri = nullptr;
    QDoubleSpinBox *ESeuil = nullptr;
    QLineEdit *ELimite = nullptr;
    QRadioButton *RBPrint = nullptr;
    QRadioButton *RBExcel = nullptr;
    QLineEdit *EXlsFileName = nullptr;
    QToolButton *BXlsFileName = nullptr;
    QPushButton *BApercu = nullptr;
    QPushButton *BAnnuler = nullptr;
    std::unique_ptr<db::PgQuery> q1;
    std::unique_ptr<db::PgQuery> TRubs;
    std::unique_ptr<db::PgQuery> TGroupesRubriques;
    std::unique_ptr<db::PgQuery> qTags;

    void FormCreate();
    /// Enables each scope's chooser only for its own scope.
    void RBSocieteClick();
    /// Shows the one-heading chooser or the group-of-headings chooser.
    void cbRubriquesPropertiesChange();
    void EXlsFileNamePropertiesButtonClick();
    /// Validates, runs the ranking and previews it or writes the workbook.
    /// Errors are shown.
    void BApercuClick();

    /// Fills q1's markers and parameters from the choices, puts the statement
    /// on the clipboard and opens q1. Throws DbError.
    void RunQuery();
    /// The report over the rows of q1 (run RunQuery first).
    std::unique_ptr<report::Report> BuildReport() const;
    /// Writes the rows of q1 as a workbook; gives the path written. Throws
    /// std::runtime_error when the file cannot be written.
    QString WriteWorkbook() const;

    /// The texts of the run: the scope heading, the rights heading, the file
    /// name stem of a workbook (cleaned for a path).
    QString ScopeHeading() const;
    QString RightsHeading() const;
    QString ShortName(bool workbook) const;
    /// The workbook's path: EXlsFileName as typed, or the program folder and
    /// the short name.
    QString WorkbookPath() const;

    /// The preview last opened by BApercuClick (null once closed).
    report::ReportPreview *lastPreview() const { return m_preview.data(); }

    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *placeWidget() const;
    QStringList tickedTypes() const;
    QString periodText(const QString &separator) const;
    QString headingLabel() const;

    std::unique_ptr<db::DatasetModel> m_rubsModel;
    std::unique_ptr<db::DatasetModel> m_groupesRubModel;
    std::unique_ptr<db::DatasetModel> m_tagsModel;
    QPointer<report::ReportPreview> m_preview;
    bool m_shown = false;
};

} // namespace kest::tools
