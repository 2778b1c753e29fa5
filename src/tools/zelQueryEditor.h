#pragma once

// The query editor: the library of saved queries (a folder of query files), the SQL
// editor with the query's names, parameters and column settings, the structure of
// the database's tables, and the private connection that runs the queries.

#include "tools/zelRequete.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

class QCloseEvent;
class QLabel;
class QPushButton;
class QsciScintilla;
class QTabWidget;

namespace kest::core {
class TRegistryStorage;
}
namespace kest::db {
class MemTable;
class PgConnection;
}
namespace kest::ui {
class DataGrid;
class LookupComboBox;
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
    /// "Exécuter": asks for a run (emits executeRequested).
    void bExecuteClick();

    /// True when the last SaveQuery failed on writing the file.
    bool lastSaveFailed() const { return m_saveFailed; }
    void retranslate();

Q_SIGNALS:
    void executeRequested();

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

    kest::core::TRegistryStorage *m_storage = nullptr;
    bool m_filling = false;
    bool m_saveFailed = false;
    bool m_shown = false;
    bool m_closed = false;
    const void *m_lastKey = nullptr;
    ulong m_lastKeyTime = 0;
    QPointer<QWidget> m_lastKeyWidget;
};

} // namespace kest::tools
