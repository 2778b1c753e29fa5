#pragma once

// Works profitability: chooses a scope (the whole catalogue, a company, a group
// or the groups of a tag), a period and the options, then runs the net
// profitability holder over them and previews its report or writes its
// workbook.

#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QGroupBox;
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
namespace kest::groups {
class TFCalculDeRentabilite;
}
namespace kest::ui {
class LookupComboBox;
}

namespace kest::tools {

class TFRentabiliteOeuvres : public QWidget
{
    Q_OBJECT
public:
    /// The outputs of a run: the sender's tag.
    enum Output { Report = 1, Workbook = 2 };

    /// One at a time (the main window opens it through ShowSingleForm); frees
    /// itself when closed. Its place is kept under "RentabiliteOeuvres\".
    explicit TFRentabiliteOeuvres(QWidget *AOwner = nullptr);
    ~TFRentabiliteOeuvres() override;

    // ---- components
    TfrmUtilPeriodSelector *frmUtilPeriodSelector1 = nullptr;
    QRadioButton *RBtout = nullptr;
    QRadioButton *RBSoc = nullptr;
    QRadioButton *RBGr = nullptr;
    QRadioButton *RBTags = nullptr;
    ui::LookupComboBox *CBSocietes = nullptr;
    ui::LookupComboBox *lcbGroupesOeuvres = nullptr;
    ui::LookupComboBox *cbTags = nullptr;
    QCheckBox *cbEliminerOeuvresAZero = nullptr;
    QCheckBox *ckShowAdDetail = nullptr;
    QLineEdit *EPath = nullptr;
    QToolButton *EPathButton = nullptr;
    QPushButton *BExportXLS = nullptr; ///< tag 2
    QPushButton *BitBtn2 = nullptr;    ///< "OK", tag 1
    QPushButton *BitBtn1 = nullptr;    ///< "Annuler"
    std::unique_ptr<db::PgQuery> qTags;

    void FormCreate();
    void FormClose();
    void BitBtn1Click();
    /// Enables each list with its own scope only.
    void RBtoutClick();
    void EPathPropertiesButtonClick();
    /// One run for the output of the tag; every error is shown, nothing is thrown.
    void BExportXLSClick(int tag);

    /// The checks made before anything is computed: a folder for the workbook,
    /// and a company, a group or a tag for the scopes that need one. Shows the
    /// message and answers false when one is missing.
    bool CheckChoices(int tag);
    /// A holder owned by this window with the scope's selection, the options
    /// and the report's variables, the statements of the scope's works
    /// computed over the period in the background, apart from the published
    /// ones (run CheckChoices first). Nothing when the user interrupted the
    /// computation. Throws DbError.
    std::unique_ptr<groups::TFCalculDeRentabilite> Calculate();
    /// The report's subtitle and the workbook's title: the scope, then the period.
    QString Title() const;
    /// The scope and the dates in short, for the workbook's file name.
    QString ShortLabel() const;

    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    QWidget *placeWidget() const;
    std::unique_ptr<db::DatasetModel> m_tagsModel;
    QGroupBox *m_lgPeriode = nullptr;
    QGroupBox *m_lgPour = nullptr;
    QGroupBox *m_lgCriteres = nullptr;
    QGroupBox *m_lgDestination = nullptr;
    bool m_shown = false;
    bool m_closed = false;
};

} // namespace kest::tools
