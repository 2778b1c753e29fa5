#pragma once

// The imports list: every file recorded in `imports` with the matching state
// of its rights lines. From here the user opens the matching window of one
// import, runs the server's work matching, locks, unlocks, cleans up, changes
// the rights date or the counter value, makes a group per import and undoes
// imports.

#include <QDialog>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

class QAction;
class QCheckBox;
class QCloseEvent;
class QLabel;
class QMenu;
class QPushButton;
class QToolBar;

namespace kest {
class TFAskCounterValue;
}
namespace kest::db {
class DatasetModel;
class PgQuery;
}
namespace kest::listviews {
class TFRights;
}
namespace kest::ui {
class DataGrid;
}

namespace kest::importing {

/// The confirmation of the undo of one rights import: what will go, and two
/// switches for the works and the codes that the import created.
class TFAskDeleteImport : public QDialog
{
    Q_OBJECT
public:
    /// Reads the import's file name and the counts of its works and codes.
    /// Throws DbError when they cannot be read.
    TFAskDeleteImport(QWidget *AOwner, int idimport);
    ~TFAskDeleteImport() override;
    void retranslate();

    QLabel *lAsk = nullptr;
    QLabel *liDeleteWorks = nullptr;
    QCheckBox *swDeleteWorks = nullptr;
    QLabel *lDeleteWorksState = nullptr; ///< "Oui" / "Non"
    QLabel *liDeleteCodes = nullptr;
    QCheckBox *swDeleteCodes = nullptr;
    QLabel *lDeleteCodesState = nullptr;
    QPushButton *bCancel = nullptr;
    QPushButton *bGo = nullptr;
    kest::db::PgQuery *q1 = nullptr;

private:
    void showStates();

    // What the texts show, read once.
    int m_idimport = 0;
    QString m_fileName;
    int m_works = 0;
    int m_codes = 0;
};

class TFImports : public QWidget
{
    Q_OBJECT
public:
    explicit TFImports(QWidget *AOwner);
    ~TFImports() override;

    kest::db::PgQuery *qImports = nullptr;
    kest::db::PgQuery *q1 = nullptr; ///< the works check of a catalogue undo
    kest::db::DatasetModel *mImports = nullptr;
    kest::ui::DataGrid *gImports = nullptr;
    QToolBar *barImports = nullptr;
    QMenu *pmGrid = nullptr;

    QAction *aRefresh = nullptr;
    QAction *aDoMatch = nullptr;
    QAction *aViewRights = nullptr;
    QAction *aLock = nullptr;
    QAction *aUnlock = nullptr;
    QAction *aUnimport = nullptr;
    QAction *aCleanup = nullptr;
    QAction *aColonnes = nullptr;
    QAction *aChangeDate = nullptr;
    QAction *aChangeCounterValue = nullptr;
    QAction *aCreateGroup = nullptr;
    QAction *aAutoMatchWorks = nullptr;
    QAction *bDistractionFreeMode = nullptr;
    QAction *BDetailedStatus = nullptr;

    /// Answers the undo dialog of a rights import (true for "Désimporter"); the
    /// default shows it modally. Tests replace it to set the switches.
    std::function<bool(TFAskDeleteImport &)> askDeleteImport;
    /// Answers the counter-value dialog (true for "Validate"); the default
    /// shows it modally. Tests replace it to read and fill the edits.
    std::function<bool(kest::TFAskCounterValue &)> askCounterValue;

    void aRefreshExecute();
    void UpdateActions();
    void aDoMatchExecute();
    /// A new rights list filtered on the focused import, searched; nullptr without one.
    kest::listviews::TFRights *aViewRightsExecute();
    void aAutoMatchWorksExecute();
    void aLockExecute();
    void aUnlockExecute();
    void aUnimportExecute();
    void aCleanupExecute();
    void aColonnesExecute();
    void aChangeDateExecute();
    void aChangeCounterValueExecute();
    void aCreateGroupExecute();
    void retranslate();

    /// The selected imports' ids, in grid order; a row whose id is no integer
    /// is left out.
    QList<int> selectedIds() const;
    /// The focused import's id; 0 when no data row has the focus.
    int focusedId() const;
    /// Ids as a PostgreSQL integer-array literal ("{12,15,20}").
    static QString IdArrayLiteral(const QList<int> &ids);
    /// The registry key of the grid's layout.
    static QString LayoutKey();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    /// Undoes one import in one transaction; false when the connection is gone (the
    /// connection's loss message told the user), so that the command stops there.
    bool UnimportImport(int idimport);
    QVariant rowValue(int sourceRow, const QString &field) const;
    QVariant focusedValue(const QString &field) const;
    void buildGrid();
    void setLocks(bool lock);

    bool m_shown = false;
    bool m_closed = false;
    bool m_columnsBuilt = false;
};

} // namespace kest::importing
