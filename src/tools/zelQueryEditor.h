#pragma once

// The query editor: the library of saved queries (a folder of query files), the SQL
// editor with the query's names, parameters and column settings, the structure of
// the database's tables, and the runs: the parameter dialog, the statement on a
// background thread over the window's own connection, the result grid (with its edit
// mode) and the pivot, and their exports.

#include "tools/zelRequete.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QCloseEvent;
class QDialog;
class QLabel;
class QMenu;
class QPushButton;
class QsciScintilla;
class QTabWidget;
class QThread;
class QTimer;

namespace kest::core {
class TRegistryStorage;
}
namespace kest::db {
class DatasetModel;
class MemTable;
class PgConnection;
class PgQuery;
}
namespace kest::ui {
class DataGrid;
class LookupComboBox;
class PivotGrid;
class VerticalGrid;
}

namespace kest::tools {

/// Called for each column of a double-clicked result row: the column's field name and
/// its value in that row (left unchanged).
using TDoubleClickFunc = std::function<void(const QString &key, QVariant &value)>;

/// File-name prefix of the official queries, and the file of single-query mode (empty
/// otherwise): one value for every editor window, set by each construction.
extern QString OfficialPrefix;
extern QString SingleQueryFileName;

class TFzelQueryEditor : public QWidget
{
    Q_OBJECT
public:
    /// Builds the window and connects its private copy of AConnection (throws what the
    /// connect throws, or std::runtime_error when the single-query file is missing).
    TFzelQueryEditor(QWidget *AOwner, bool MakeMDI, kest::db::PgConnection *AConnection,
                     TDoubleClickFunc ADoubleClickFunc, kest::core::TRegistryStorage *AFormStorage,
                     const QString &AOfficialPrefix, const QString &ASingleQueryFileName,
                     const QString &AQueriesPath, const QString &ADefaultExtension, bool AInEnglish);
    ~TFzelQueryEditor() override;

    // ---- fields
    QString QueriesPath;
    QString DefaultExtension;
    bool InEnglish = false;
    bool f_blChild = false;
    TzelRequete FRequete;
    bool EditorsModified = false;
    QDateTime StartTime;
    std::unique_ptr<kest::db::PgConnection> ThreadConnection;
    QString CalculationError;
    int FinalResult = 0;
    bool Executing = false;
    TLookupList FLookups;
    kest::db::PgConnection *MyConnection = nullptr;
    TDoubleClickFunc DoubleClickFunc;

    // ---- in-memory tables
    kest::db::MemTable *TRequetes = nullptr;
    kest::db::MemTable *vtParams = nullptr;
    kest::db::MemTable *vtTypes = nullptr;
    kest::db::MemTable *vtFields = nullptr;

    // ---- components
    QWidget *dxLayoutControl1 = nullptr;
    kest::ui::LookupComboBox *lcbQueries = nullptr;
    QTabWidget *lgTab = nullptr;
    QWidget *lgResults = nullptr;
    QWidget *lgPivot = nullptr;
    QWidget *lgDesign = nullptr;
    QsciScintilla *EQuery = nullptr;
    QWidget *lgEditBottom = nullptr;
    kest::ui::VerticalGrid *VMainInfo = nullptr;
    QPushButton *bNew = nullptr;
    QPushButton *bSave = nullptr;
    QPushButton *BShowStructure = nullptr;
    kest::ui::DataGrid *VParams = nullptr;
    kest::ui::DataGrid *VFields = nullptr;
    kest::ui::VerticalGrid *GTables = nullptr;
    QLabel *lStatus = nullptr;
    QLabel *lTime = nullptr;
    QPushButton *bInterrupt = nullptr;
    QPushButton *bExecute = nullptr;
    QPushButton *bExport = nullptr;

    // ---- the run and its results
    /// The statement being run and its result, always on ThreadConnection.
    std::unique_ptr<kest::db::PgQuery> q1;
    /// The model the grid and the pivot read; made at the end of each successful run
    /// and dropped before the next one starts (the query tells its listeners on the
    /// thread that opens it).
    kest::db::DatasetModel *DataSource1 = nullptr;
    kest::ui::DataGrid *VSql = nullptr;
    kest::ui::PivotGrid *GPivot = nullptr;
    QPushButton *bPivotToutOuvrir = nullptr;
    QPushButton *bPivotCloseAll = nullptr;
    QPushButton *BPivotOptions = nullptr;
    QTimer *Timer1 = nullptr;
    QThread *CalculationTask = nullptr;
    QMenu *pmExports = nullptr;
    QAction *ExporterauformatExcel1 = nullptr;
    QAction *ExporterauformatCSV1 = nullptr;
    QMenu *pmPivotOptions = nullptr;
    QAction *Voirlessoustotaux1 = nullptr;
    QAction *Voirletotalgnral1 = nullptr;
    /// The navigator's own buttons: edit mode and best fit.
    int EditModeButton = -1;
    int BestFitButton = -1;

    /// Runs the parameter dialog (tests fill its inputs through each parameter's
    /// editor); true when it was accepted. Default: shown modally.
    std::function<bool(QDialog &dialog)> RunParamsDialog;

    /// Declares a lookup parameter type; a type already declared is reported and kept.
    void AddLookup(const QString &Atyp, const QString &Aname, const QString &Asql);
    /// The choices of the parameter type column: the five plain types, then the lookups.
    void PrepareTypesCombo();
    /// Reads a query file and shows it. Throws QueryFileError.
    void LoadQuery(const QString &AFilename);
    /// Lists the query files of the folder in the chooser.
    void RefreshQueryList();
    void ShowQuery();
    void CollectQuery();
    /// True when the SQL text or another editor changed since the last load, clear or save;
    /// enables "Enregistrer" accordingly.
    bool CheckModified();
    void ClearModified();
    /// Saves the query; false when nothing was saved (dialog cancelled, write failed).
    bool SaveQuery();
    /// "Effacer": asks about unsaved changes, then shows an empty query.
    void bNewClick();
    /// Asks about unsaved changes before the window closes.
    void FormCloseQuery(bool &CanClose);
    void BShowStructureClick();
    void LoadTableStructure();
    /// The ellipsis of the file-name row.
    void FileNameButtonClick();
    /// The choice of a query in the chooser.
    void lcbQueriesPropertiesChange();
    /// "Exécuter" (Ctrl+E): asks for the parameters, binds them and starts the run.
    void bExecuteClick();
    /// The parameter dialog; false when cancelled. Throws what building it throws (a
    /// lookup list that fails, a proposed value that does not convert).
    bool ParamsDialog();
    void RunQuery();
    void ResetResultGrid();
    void Timer1Timer();
    /// "Interrompre": cancels the statement on the server.
    void bInterruptClick();
    void ShowResults();
    void SyncPivotFields();
    void lgTabTabChanged();
    /// The navigator's own buttons (edit mode, best fit).
    void VSqlNavigatorButtonsButtonClick(int button);
    /// Edit mode through the one declared key.
    void ToggleEditMode();
    void BestFit();
    /// A double click on a data cell of the result.
    void VSqlDblClick(int sourceRow);
    /// The exports; each returns the file written (empty when nothing was written).
    QString ExporterauformatExcel1Click();
    QString ExporterauformatCSV1Click();
    void bPivotToutOuvrirClick();
    void bPivotCloseAllClick();
    void BPivotOptionsClick();
    void Voirlessoustotaux1Click();
    void Voirletotalgnral1Click();
    /// The elapsed time as lTime shows it: minutes, seconds, milliseconds (no hours).
    static QString ElapsedText(qint64 milliseconds);

    /// True when the last SaveQuery failed on writing the file.
    bool lastSaveFailed() const { return m_saveFailed; }
    void retranslate();

Q_SIGNALS:
    /// A run has ended (its results shown, or its error), on the window's thread.
    void runFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildWindow();
    void FormCreate();
    void FormShow();
    void FormClose();
    /// Handles a key release anywhere in the window; true when the key goes no further.
    bool EQueryKeyUp(int key, Qt::KeyboardModifiers modifiers);
    void markEditorsModified();
    /// Asks the question of unsaved changes: Yes, No or Cancel.
    int askModified();
    QWidget *placeWidget() const;
    void commitGrids();
    void buildResults();
    void taskMessage(int message, const QString &text);
    void OmniEventMonitor1TaskTerminated();
    /// Cancels a run under way and waits for its end (closing the window).
    void stopRun();
    void applyColumnSettings();

    kest::core::TRegistryStorage *m_storage = nullptr;
    bool m_filling = false;
    bool m_saveFailed = false;
    bool m_shown = false;
    bool m_closed = false;
    const void *m_lastKey = nullptr;
    ulong m_lastKeyTime = 0;
    QPointer<QWidget> m_lastKeyWidget;
    qint64 m_startMs = 0;
    bool m_busyCursor = false;
};

} // namespace kest::tools
