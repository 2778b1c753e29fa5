#pragma once

// Society receipts by group: for the works of one group, of the groups of one
// tag or of every group, the amounts received and generated per society
// distribution and per year over a range of distributions, as one pivot
// query shown in a grid and exported to an Excel 97 workbook.

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace kest::db {
class DatasetModel;
class PgQuery;
}
namespace kest::ui {
class DataGrid;
class LookupComboBox;
}

namespace kest::groups {

/// One pair of amount columns: distribution (prefix "r") or year ("a") columns
/// summing the lines whose distribution lies between first and last.
struct ReceiptsColumn {
    char kind = 'r'; ///< 'r' a distribution, 'a' a year
    int number = 0;  ///< the distribution or the year
    int first = 0;
    int last = 0;
    QString paye() const;
    QString gen() const;
};

/// The columns for the distributions mini to maxi in their order: each
/// distribution's pair, and after the last distribution of a year that year's
/// pair (distributions below 501 enter no year, unless the whole range lies
/// below 501: then their year 0 closes it).
QList<ReceiptsColumn> ReceiptsColumns(int mini, int maxi);

/// The analysis statement over the distribution column ("sacem_numrepart" or
/// "sacem_repartorigine"); binds :types (text array) and, by filter, :idgroupe
/// (filter 1) or :idtag (filter 2); filter 0 keeps every group.
QString ReceiptsSql(const QString &distColumn, const QList<ReceiptsColumn> &columns, int filter);

class TFAnalyseSacemParGroupes : public QWidget
{
    Q_OBJECT
public:
    explicit TFAnalyseSacemParGroupes(QWidget *AOwner = nullptr);
    ~TFAnalyseSacemParGroupes() override;

    QTabWidget *pc = nullptr;
    QWidget *tsCriteres = nullptr;
    QWidget *tsResultats = nullptr;
    QSpinBox *ERepartMin = nullptr;
    QSpinBox *ERepartMax = nullptr;
    QRadioButton *rbNumrepart = nullptr;
    QRadioButton *rbRepartOrigine = nullptr;
    QCheckBox *ckDEP = nullptr;
    QCheckBox *ckDRM = nullptr;
    QCheckBox *ckPHONO = nullptr;
    ui::LookupComboBox *cbTags = nullptr;
    ui::LookupComboBox *EGroupe = nullptr;
    QPushButton *BCalculer = nullptr;
    QRadioButton *rbRepartitions = nullptr;
    QRadioButton *rbAnnees = nullptr;
    QRadioButton *rbRepEtAnnees = nullptr;
    QRadioButton *rbPercu = nullptr;
    QRadioButton *rbGenere = nullptr;
    QRadioButton *rbPercuEtGenere = nullptr;
    QPushButton *cxButton1 = nullptr;
    ui::DataGrid *GResultats = nullptr;
    std::unique_ptr<db::PgQuery> qGroupes;
    std::unique_ptr<db::PgQuery> qTags;
    std::unique_ptr<db::PgQuery> qResultats;

    void FormCreate();
    void ckDEPPropertiesChange();
    /// Builds and runs the analysis; errors are shown, earlier results stay.
    void BCalculerClick();
    void rbRepEtAnneesClick();
    void VResultatsDblClick();
    /// Asks a file name and writes the grid to it.
    void cxButton1Click();
    /// Writes every row and visible column of the grid as an Excel 97 workbook;
    /// returns the error, empty on success.
    QString ExportGrid(const QString &fileName) const;

    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *placeWidget() const;
    std::unique_ptr<db::DatasetModel> m_groupesModel, m_tagsModel, m_resultModel;
    bool m_shownOnce = false;
};

} // namespace kest::groups
