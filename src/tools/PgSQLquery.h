#pragma once

// The older SQL tool: a query of the library folder (or typed SQL) run in the foreground
// on the main connection's own session, its rows shown as a grid or a pivot and exported;
// the editor's text run as a script; the tables of the current schema with their columns
// and counts.

#include "tools/zelQueryEditor.h"

#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <vector>

class QAction;
class QChartView;
class QComboBox;
class QLabel;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QToolBar;
class QToolButton;
class QsciScintilla;

namespace kest::report {
class Report;
}
namespace kest::ui {
class PivotGrid;
}

namespace kest::tools {

/// Gives the statement of a lookup parameter's list (columns `id` and `nom`), empty for a
/// name it does not know.
using TLookupQueriesFunc = std::function<QString(const QString &lookupfieldname)>;

/// The file-name prefix of the official queries and the file of single-query mode: one
/// value for every window of the tool, set by each construction.
extern QString SQLOfficialPrefix;
extern QString SQLSingleQueryFile;

/// The tool's own descriptions of a query file, texts cut without notice to their sizes.
namespace pgsqlquery {

struct TSQLParam {
    QString name;    ///< 20 characters, lower case
    QString typ;     ///< 20 characters, lower case
    QString libelle; ///< 80 characters
    QVariant defaultValue;
    QWidget *editor = nullptr;
    QObject *query = nullptr;
    QObject *datasrc = nullptr;
};

struct TSQLColumn {
    QString name;    ///< 20 characters, lower case
    QString typ;     ///< 3 characters, lower case
    QString libelle; ///< 80 characters
    QString format;  ///< 20 characters, lower case
    bool total = false;
    bool count = false;
    bool group = false;
};

} // namespace pgsqlquery

class TFRequeteSQL : public QWidget
{
    Q_OBJECT
public:
    /// The window as an MDI child (the program's), or as an ordinary window (create).
    /// Throws std::runtime_error when the single-query file is missing.
    static TFRequeteSQL *CreateMDI(QWidget *AOwner, kest::db::PgConnection *AConnection, TDoubleClickFunc ADoubleClickFunc,
                                   TLookupQueriesFunc ALookupQueriesFunc, kest::core::TRegistryStorage *AFormStorage,
                                   const QString &AOfficialPrefix, const QString &ASingleQueryFileName);
    static TFRequeteSQL *create(QWidget *AOwner, kest::db::PgConnection *AConnection, TDoubleClickFunc ADoubleClickFunc,
                                TLookupQueriesFunc ALookupQueriesFunc, kest::core::TRegistryStorage *AFormStorage,
                                const QString &AOfficialPrefix, const QString &ASingleQueryFileName);
    ~TFRequeteSQL() override;

    bool f_blChild = false;
    std::vector<pgsqlquery::TSQLParam> SQLparams;
    std::vector<pgsqlquery::TSQLColumn> SQLcolumns;
    /// The main connection itself: its session, its role and its session variables.
    kest::db::PgConnection *MyConnection = nullptr;
    TDoubleClickFunc DoubleClickFunc;
    TLookupQueriesFunc LookupQueriesFunc;

    // ---- components
    QToolBar *barMain = nullptr;
    QToolBar *barTools = nullptr;
    QToolBar *barGraph = nullptr;
    QAction *Bclear = nullptr;
    kest::ui::LookupComboBox *cbQuery = nullptr;
    QToolButton *bReload = nullptr;
    QAction *BRefreshQueryList = nullptr;
    QAction *BExecuter = nullptr;
    QAction *BExecuteScript = nullptr;
    QAction *BExportExcel = nullptr;
    QAction *BExportCSVMemo = nullptr;
    QAction *BTogglePivot = nullptr;
    QAction *bPrint = nullptr;
    QAction *BViewTables = nullptr;
    QComboBox *cbCategories = nullptr;
    QComboBox *CBSerie1 = nullptr;
    QComboBox *CBSerie2 = nullptr;
    QAction *BViewGraph = nullptr;
    /// The level "Graphique": the chart and its diagram chooser (columns or pie).
    QWidget *chartLevel = nullptr;
    QChartView *chartview = nullptr;
    QComboBox *cbDiagram = nullptr;
    QWidget *pSingleQuery = nullptr;
    QLabel *LTitle = nullptr;
    QLabel *LSubTitle = nullptr;
    QPushButton *bSingleExecute = nullptr;
    QsciScintilla *msql = nullptr;
    QTabWidget *GSql = nullptr;
    kest::ui::DataGrid *VSql = nullptr;
    QWidget *pPivot = nullptr;
    kest::ui::PivotGrid *GPivot = nullptr;
    QPushButton *bPivotToutOuvrir = nullptr;
    QPushButton *bPivotToutFermer = nullptr;
    QWidget *PTables = nullptr;
    kest::ui::VerticalGrid *GTables = nullptr;
    QStatusBar *SB = nullptr;
    QLabel *SBPanels[3] = {nullptr, nullptr, nullptr};
    kest::db::MemTable *TRequetes = nullptr;
    std::unique_ptr<kest::db::PgQuery> q1;
    kest::db::DatasetModel *DataSource1 = nullptr;

    /// Runs the parameter dialog (tests fill its inputs); default: shown modally.
    std::function<bool(QDialog &dialog)> RunParamsDialog;

    void LoadQueryList();
    /// Reads a file of the library folder (a bare name). Throws QueryFileError.
    void LoadQueryFile(const QString &AFileName);
    void cbQueryChange();
    void BLoadClick();
    void BclearClick();
    void BExecuterClick();
    void ResetResultViews();
    /// Runs the editor's text as a script; stops at the first failing statement and throws
    /// its error.
    void BExecuteScriptClick();
    /// Builds the chart of the result: categories from cbCategories, one or two series.
    void BViewGraphClick();
    /// Draws the chart as columns (0) or as a pie of the first series (1).
    void ShowDiagram(int kind);
    void BTogglePivotClick();
    bool pivotShown() const;
    void bPivotToutOuvrirClick();
    void bPivotToutFermerClick();
    void BViewTablesClick();
    void ShowTables();
    void GTablesClick(const QString &row);
    /// The report of the grid as shown (A4, 12.7 mm margins, 6.35 mm header and footer,
    /// every second line grey, fitted to the page width).
    std::unique_ptr<kest::report::Report> BuildGridReport() const;
    /// "Imprimer": the modal preview "Aperçu" of that report.
    void bPrintClick();
    QString BExportExcelClick();
    QString BExportCSVMemoClick();
    void VSqlDblClick();
    void SBClick();
    QString panelText(int panel) const;
    void retranslate();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TFRequeteSQL(QWidget *AOwner, bool MakeMDI, kest::db::PgConnection *AConnection, TDoubleClickFunc ADoubleClickFunc,
                 TLookupQueriesFunc ALookupQueriesFunc, kest::core::TRegistryStorage *AFormStorage,
                 const QString &AOfficialPrefix, const QString &ASingleQueryFileName);
    void buildWindow();
    void FormCreate();
    void FormClose();
    QString queriesFolder() const;
    void setPanel(int panel, const QString &text);
    /// Guarded click: an error reaches the application's error box.
    void guarded(const std::function<void()> &action);
    QWidget *placeWidget() const;

    kest::core::TRegistryStorage *m_storage = nullptr;
    bool m_shown = false;
    bool m_closed = false;
    QStringList m_tableCategories;
};

} // namespace kest::tools
