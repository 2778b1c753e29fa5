#pragma once

// The catalogue import wizard: the user picks a catalogue filter and a file,
// the pre-import reads them into the preview tables (CatalogueImport), the
// preview shows them, and three option pages gather what validation needs.
// The pre-import runs on a worker thread so that the window stays live and
// "Interrompre" can stop even a filter script that loops.

#include "importing/ImportCatalogues.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QShowEvent;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace kest::db {
class DatasetModel;
class MemTable;
class PgQuery;
}

namespace kest::ui {
class DataGrid;
class LookupComboBox;
class VerticalGrid;
}

namespace kest::importing {

class TKeepfieldsDS;

/// A preview table shown by a grid: read-only but for the columns made
/// editable, every row or only those given (the details of a focused parent),
/// with extra columns computed from a row (looked up in another table).
class TPreviewTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    TPreviewTableModel(TPreviewTable &table, QObject *parent = nullptr);

    TPreviewTable &table() const { return m_table; }
    /// Shows only these rows of the table.
    void showRows(const QVector<int> &rows);
    void showAllRows();
    /// A column after the table's own, read from a table row.
    void addComputedColumn(const QString &name, QMetaType::Type type, std::function<QVariant(int tableRow)> value);
    void setColumnEditable(const QString &name);
    /// Shows no row while the table is filled elsewhere; off again shows it whole.
    void setSuspended(bool suspended);
    /// Reads the table anew.
    void reload();
    int tableRow(int modelRow) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Computed {
        QString name;
        QMetaType::Type type;
        std::function<QVariant(int)> value;
    };
    TPreviewTable &m_table;
    std::vector<Computed> m_computed;
    std::vector<bool> m_editable;
    QVector<int> m_rows;
    bool m_allRows = true;
    bool m_suspended = false;
};

class TFImportCatalogues : public QWidget
{
    Q_OBJECT
public:
    /// The pages, in their order in the wizard.
    enum Page {
        pgWelcome, pgProgress, pgPreview, pgValidationOptions, pgMatchingOptions, pgTerrAndShares,
        pgValidationProgress, pgFinished
    };

    explicit TFImportCatalogues(QWidget *owner = nullptr);
    ~TFImportCatalogues() override;

    /// The fields, preview tables and pre-import, on DM->PgConnection1.
    std::unique_ptr<CatalogueImport> Import;

    // ---- window state
    /// The manual-match dialog's candidates (id, key): the validation's title
    /// cache (CatalogueImport::vFallBackO), copied when the dialog opens.
    kest::db::MemTable *vFallBackO = nullptr;
    std::unique_ptr<TKeepfieldsDS> KeepFieldsDS;

    // ---- frame
    QStackedWidget *Wizard = nullptr;
    QLabel *LPageCaption = nullptr;
    QLabel *LPageDescription = nullptr;
    QPushButton *BRestart = nullptr;   ///< "Recommencer"
    QPushButton *BPrevious = nullptr;
    QPushButton *BNext = nullptr;
    QPushButton *BCancel = nullptr;
    QPushButton *BFinish = nullptr;

    // ---- pgWelcome
    kest::db::MemTable *vtFiltres = nullptr;
    kest::ui::DataGrid *vFiltres = nullptr;
    QPushButton *BRefreshFilterList = nullptr;
    QLineEdit *EFileName = nullptr;
    QToolButton *EFileNameButton = nullptr;
    QCheckBox *ckDebug = nullptr;
    QLineEdit *EDebugMaxLines = nullptr;
    QCheckBox *ckActivateFilterOptions = nullptr;

    // ---- pgProgress
    QLabel *LStatus = nullptr;
    QLabel *LTab = nullptr;
    QLabel *LLine = nullptr;
    QLabel *LTime = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QPushButton *BInterrupt = nullptr;
    QPlainTextEdit *mLog = nullptr;
    QTimer *Timer1 = nullptr;

    // ---- pgPreview
    QLabel *LPreviewHeader = nullptr;
    QScrollArea *PreviewScroll = nullptr;
    TPreviewTableModel *dsOeu = nullptr, *dsAdInOeu = nullptr, *dsPhono = nullptr, *dsAdInTerr = nullptr,
                       *dsAdChains = nullptr, *dsSubtitles = nullptr, *dsMessages = nullptr;
    kest::ui::DataGrid *tvOeu = nullptr;
    kest::ui::DataGrid *tvAd = nullptr;
    kest::ui::DataGrid *tvPhono = nullptr;
    kest::ui::DataGrid *tvAdInTerr = nullptr;
    kest::ui::DataGrid *tvAdChains = nullptr;
    kest::ui::DataGrid *tvSubtitles = nullptr;
    kest::ui::DataGrid *tvMessages = nullptr;
    QWidget *liDirtyChains = nullptr;

    // ---- pgValidationOptions
    kest::ui::LookupComboBox *CBSociete = nullptr;
    kest::ui::LookupComboBox *CBTiers = nullptr;
    kest::ui::LookupComboBox *ETypeGroupe = nullptr;
    QLineEdit *EGroupName = nullptr;
    QCheckBox *ckOnlyNewWorksAddedToGroup = nullptr;
    kest::ui::LookupComboBox *ETag = nullptr;
    QCheckBox *ckAddTagToNewWorksOnly = nullptr;
    QGroupBox *lgForceWorkCodeTypes = nullptr;
    QPushButton *lgForceWorkCodeTypesButton0 = nullptr;
    QWidget *liWorkCode[9] = {};
    kest::ui::LookupComboBox *lcbWorkCode[9] = {};
    QPushButton *BChooseKeepFields = nullptr;
    QWidget *lcKeepFields = nullptr;
    kest::ui::VerticalGrid *vgKeepFields = nullptr;

    // ---- pgMatchingOptions
    QComboBox *cbWorksStrategyUseTitle = nullptr;
    QWidget *liWorksStrategySocietes = nullptr, *liWorksStrategyGroups = nullptr, *liWorksStrategyTags = nullptr;
    kest::ui::LookupComboBox *cbWorksStrategySocietes = nullptr;
    kest::ui::LookupComboBox *cbWorksStrategyGroups = nullptr;
    kest::ui::LookupComboBox *cbWorksStrategyTags = nullptr;
    QCheckBox *ckIgnoreCase = nullptr;
    QComboBox *cbWorksStrategyManualMatch = nullptr;
    QComboBox *cbUpdateWorks = nullptr;
    QComboBox *cbUpdateAD = nullptr;
    QCheckBox *ckDontCreateNewWorks = nullptr;

    // ---- pgTerrAndShares
    QCheckBox *ckIgnoreTerritories = nullptr;
    kest::ui::LookupComboBox *cbRestrictTisn = nullptr;
    kest::db::MemTable *vtAvailCopFields = nullptr;
    /// cbdepsacem, cbdrmsacem, cbphonosacem, cbperfowned, cbmechowned, cbperfcoll,
    /// cbmechcoll, cbsyncowned, cbsynccoll, cbspecialsplit: each one's own key is
    /// its place + 1.
    kest::ui::LookupComboBox *ShareBoxes[10] = {};
    QLabel *ShareLabels[10] = {};

    // ---- pgValidationProgress and pgFinished
    QProgressBar *pbOeu = nullptr, *pbAd = nullptr, *pbAdInOeu = nullptr, *pbPhono = nullptr,
                 *pbSubtitles = nullptr, *pbMessages = nullptr;
    QPushButton *BInterruptValidation = nullptr;
    QLabel *LTransferToServer = nullptr;
    QLabel *LFinished = nullptr;
    QLabel *lTimeValidation = nullptr;
    QPlainTextEdit *mValidationErrors = nullptr;

    // ---- queries of the window
    kest::db::PgQuery *qTags = nullptr;
    kest::db::PgQuery *qTerritoires = nullptr;
    kest::db::PgQuery *qStratGroupes = nullptr;
    kest::db::PgQuery *qStratTags = nullptr;

    Page currentPage() const;
    bool isRunning() const { return m_running; }
    bool isPreviewAvailable() const { return m_previewAvailable; }
    /// The focused filter's file ("" when no filter row has the focus).
    QString focusedFilterFile() const;

    // ---- handlers
    void FormCreate();
    void BRefreshFilterListClick();
    void EFileNamePropertiesButtonClick();
    void ETagPropertiesNewLookupDisplayText(const QString &AText);
    void cbWorksStrategyUseTitlePropertiesChange();
    void lgForceWorkCodeTypesButton0Click();
    void BChooseKeepFieldsClick();
    void BInterruptClick();
    void BInterruptValidationClick();
    void Timer1Timer();
    void tvOeuColumnHeaderClick(const QString &field);
    void SetColumnForAllWorks(const QString &column, bool value);
    void plsController1LanguageChanged();
    /// Next, Back, Cancel, Finish.
    void BNextClick();
    void BPreviousClick();
    /// "Recommencer": back to the first page.
    void BRestartClick();
    /// The pre-import of the focused filter and the chosen file, then the preview.
    void RunPreImport();
    /// Validation with the option pages' values; true when it was committed.
    bool RunValidation();
    /// The options the pages hold, as validation reads them.
    ValidationOptions validationOptions();
    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void buildWelcome();
    void buildProgress();
    void buildPreview();
    void buildValidationOptions();
    void buildMatchingOptions();
    void buildTerrAndShares();
    void buildValidationProgress();
    void buildFinished();
    void setPage(Page page);
    void WizardPageChanged();
    void updateButtons();
    bool checkPageBeforeNext();
    void afterPreImport();
    void BuildKeepFieldsGrid();
    void showPreviewColumns();
    void FillAvailableShareFields();
    void PresetShareCombo(kest::ui::LookupComboBox *box, int key);
    void presetWorkCodeBoxes();
    void focusFilter(const QString &filename);
    void followWork();
    void followLine();
    void openQueries();
    kest::db::PgQuery *ownQuery();
    QWidget *labelled(QWidget *page, const char *name, const char *caption, QWidget *field);
    void caption(QObject *target, const char *french, const char *property = "Caption");

    struct Caption {
        QObject *target;
        QString name;
        QString property;
        QString french;
    };
    std::vector<Caption> m_captions;
    std::vector<std::unique_ptr<kest::db::PgQuery>> m_queries;
    QHash<qint64, int> m_holderRows;   ///< vAd rows by idad
    bool m_running = false;
    bool m_previewAvailable = false;
    bool m_validated = false;          ///< the last validation was committed
    QString m_importedFilter, m_importedFile;   ///< what the last pre-import read
    bool m_shown = false;
    bool m_forceWorkCodes = false;
    int m_importTag = 1;               ///< the "Imp" header's state

    // What the worker thread hands over; the timer shows it.
    QMutex m_stateLock;
    QString m_status, m_tabName;
    std::atomic<int> m_line{0}, m_lastLine{0};
    QElapsedTimer m_started;
};

} // namespace kest::importing
