#pragma once

// The royalty statement import wizard: the user picks a supplier, statement
// files and a rights filter, sets the options, runs the import into the
// session's temporary table tmpdd, reviews the totals per file and sheet
// (with the lines behind them) and confirms. The run and the commit are
// TRightsImport's (RightsImport.h); this window gathers the choices, walks
// the pages and shows what the run leaves.

#include "importing/RightsImport.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QCheckBox;
class QCloseEvent;
class QDateEdit;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace kest::db {
class DatasetModel;
class PgQuery;
}

namespace kest::ui {
class BandedGrid;
class DataGrid;
class LookupComboBox;
}

namespace kest::importing {

class TFImportDroits : public QWidget
{
    Q_OBJECT
public:
    /// The pages, in their order in the wizard.
    enum Page { pgWelcome, pgOptions, pgProgress, pgCompteRendu, pgFinished, pgPreview };

    explicit TFImportDroits(QWidget *owner = nullptr);
    ~TFImportDroits() override;

    /// The run and commit, with the file and sheet lists (vtFiles, vtTabs).
    std::unique_ptr<TRightsImport> Import;

    // ---- frame
    QStackedWidget *Wizard = nullptr;
    QLabel *LPageCaption = nullptr;
    QLabel *LPageDescription = nullptr;
    QPushButton *BLogs = nullptr;
    QPushButton *BPrevious = nullptr;
    QPushButton *BNext = nullptr;
    QPushButton *BCancel = nullptr;
    QPushButton *BFinish = nullptr;

    // ---- pgWelcome
    kest::ui::DataGrid *vFiltres = nullptr;
    QPushButton *BRefreshFilterList = nullptr;
    kest::ui::LookupComboBox *ETiers = nullptr;
    QToolButton *BRefreshThirdParty = nullptr;
    kest::ui::DataGrid *vFiles = nullptr;

    // ---- pgOptions
    QLineEdit *EContreValeur = nullptr;
    QLineEdit *EPartAGarder = nullptr;
    QLineEdit *EDevise = nullptr;
    QDateEdit *EDateDroits = nullptr;
    kest::ui::LookupComboBox *ECondition = nullptr;
    kest::ui::LookupComboBox *ETag = nullptr;
    QCheckBox *CBDebug = nullptr;
    QLineEdit *ENbLignesMax = nullptr;

    // ---- pgProgress
    QLabel *LFichier = nullptr;
    QLabel *LOnglet = nullptr;
    QLabel *LLigne = nullptr;
    QLabel *LDuree = nullptr;
    QLabel *LEtat = nullptr;
    QProgressBar *pb = nullptr;
    QPushButton *BInterrupt = nullptr;
    QPlainTextEdit *Memo = nullptr;
    QTimer *Timer1 = nullptr;

    // ---- pgCompteRendu, pgFinished, pgPreview
    /// What the run asks the user to know before the commit (hidden when nothing).
    QLabel *LWarnings = nullptr;
    kest::ui::DataGrid *vCompteRendu = nullptr;
    kest::ui::DataGrid *vTabs = nullptr;
    QLabel *LFinished = nullptr;
    kest::ui::BandedGrid *vPreview = nullptr;
    kest::db::PgQuery *qPreview = nullptr;
    kest::db::DatasetModel *dsPreview = nullptr;

    Page currentPage() const;
    bool isPreviewVisible() const { return m_previewVisible; }
    /// The focused filter's file ("" when no filter row has the focus).
    QString focusedFilterFile() const;

    // ---- handlers
    void EDistributeurPropertiesChange();
    void BRefreshFilterListClick();
    void BRefreshThirdPartyClick();
    void vFilesInsertClick();
    void vFilesDeleteClick();
    /// Adds a file, or every file below a folder at any depth.
    void AddImportPath(const QString &path);
    /// Adds one file (archives and PDF files left out, a path listed once).
    void AddImportFile(const QString &fileName);
    void BPreviousClick();
    void BNextClick();
    void BLogsClick();
    void BInterruptClick();
    void Timer1Timer();
    void ClearProgressLabels();
    void vCompteRenduDblClick(int sourceRow);
    void vTabsDblClick(int sourceRow);
    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void buildWelcome();
    void buildOptions();
    void buildProgress();
    void buildReport();
    void buildFinished();
    void buildPreview();
    void setPage(Page page);
    void WizardPageChanged();
    void EnableWizardButtons(bool enabled);
    void runImport();
    void commitImport();
    void showRunState();
    void openPreview(int fileNumber, const QString *tabName);
    void focusFilter(const QString &column, const QString &value);
    void syncTabsToFile();
    RightsImportChoices choicesFromPages() const;
    void addImportPath(const QString &path, QSet<QString> &walked);
    /// The path that names a file whatever the links and dots that lead to it.
    QString canonicalPath(const QString &path);

    int idFileAutoInc = 0;
    bool m_previewVisible = false;
    bool m_shown = false;
    bool m_running = false;
    int m_memoLines = 0;
    QHash<QString, QString> m_canonicalPaths;
};

} // namespace kest::importing
