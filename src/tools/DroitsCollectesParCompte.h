#pragma once

// Rights collected per account: what the society's imported distribution lines
// (general and phonographic) give the works of a company, a group or the whole
// catalogue over a range of distributions, totalled per beneficiary account,
// as a report or an Excel 97 workbook.

#include <QString>
#include <QWidget>

#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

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

/// One entry of "Types de droits": which parts of the statement it reads and
/// how it filters them. Every text is a fixed piece of the statement.
struct RightsEntry {
    const char *text;        ///< the entry as listed
    bool general;            ///< reads repartdg
    bool phono;              ///< reads repartphono
    const char *amount;      ///< the general amount summed
    const char *headingsDg;  ///< heading condition of the general part
    const char *headingsPho; ///< heading condition of the phonographic part (no leading zero)
    const char *label;       ///< the workbook's "Rubrique" column
};
/// The eight entries, in list order; the last is "Rubrique SACEM", filtered by
/// the chosen heading.
const RightsEntry *RightsEntries();
constexpr int RightsEntryCount = 8;
constexpr int RubriqueEntry = 7;

/// The statement's template: "&oeuvres" is the works of the scope, "&droits"
/// the parts read (see DroitsCollectesParts).
QString DroitsCollectesSql();
/// The parts of the rights entry joined by "UNION ALL": the compared number
/// ("repartorigine" or "numrepart") and the correction condition are fixed
/// pieces too. A line counts once, when a work of the scope carries its code.
QString DroitsCollectesParts(int entry, const QString &numero, const QString &rectifs);

class TFDroitsCollectesParCompte : public QWidget
{
    Q_OBJECT
public:
    /// One at a time (the main window opens it through ShowSingleForm); frees
    /// itself when closed.
    explicit TFDroitsCollectesParCompte(QWidget *AOwner = nullptr);
    ~TFDroitsCollectesParCompte() override;

    QRadioButton *RBToutes = nullptr;
    QRadioButton *RBSociete = nullptr;
    QRadioButton *RBGroupe = nullptr;
    ui::LookupComboBox *LOsoc = nullptr;
    ui::LookupComboBox *LoGrp = nullptr;
    QSpinBox *SpinRepDeb = nullptr;
    QSpinBox *SpinRepFin = nullptr;
    QRadioButton *RBperiodereelle = nullptr;
    QRadioButton *RBperiodecomptable = nullptr;
    QComboBox *CBRectifs = nullptr;
    QComboBox *CBdroits = nullptr;
    ui::LookupComboBox *ERub = nullptr;
    QRadioButton *RBPrint = nullptr;
    QRadioButton *RBExcel = nullptr;
    QLineEdit *EXlsFileName = nullptr;
    QPushButton *BApercu = nullptr;
    QPushButton *BAnnuler = nullptr;

    std::unique_ptr<db::PgQuery> fSOC;
    std::unique_ptr<db::PgQuery> Tgrp;
    std::unique_ptr<db::PgQuery> TRubs;
    std::unique_ptr<db::PgQuery> q1;
    /// The report of the last preview (over q1, which stays open after it).
    std::unique_ptr<report::Report> rep;

    void FormCreate();
    void BAnnulerClick();
    /// Enables the company list for "Société" and the group list for "Groupe".
    void RBSocieteClick();
    /// Enables the heading list for "Rubrique SACEM" only.
    void CBdroitsPropertiesChange();
    void EXlsFileNamePropertiesButtonClick();
    /// Runs the statement, then previews the report or writes the workbook.
    void BApercuClick();

    /// The path the workbook of a run goes to (typed, or named from the choices).
    QString WorkbookPath(const QString &shortName) const;
    /// Writes the rows of q1 as a workbook; gives the error text, empty on success.
    QString SaveWorkbook(const QString &path, const QString &period, const QString &label) const;
    /// The report over the rows of q1.
    std::unique_ptr<report::Report> BuildReport(const QString &typedroits) const;

    void retranslate();

private:
    std::unique_ptr<db::DatasetModel> m_socModel;
    std::unique_ptr<db::DatasetModel> m_grpModel;
    std::unique_ptr<db::DatasetModel> m_rubModel;
};

} // namespace kest::tools
