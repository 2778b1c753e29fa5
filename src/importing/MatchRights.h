#pragma once

// The matching window of one royalty statement import: for every distinct
// label of the import (type of rights, family of rights, country, songbook)
// it shows the value the lines carry and a proposal taken from the supplier's
// memory; Apply writes the chosen values into every line of the supplier that
// carries the label, in all its imports, and into the memory, so that the next
// import of that supplier comes with its proposals filled in.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCloseEvent;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QTabWidget;

namespace kest::db {
class DatasetModel;
class MemTable;
class PgQuery;
}
namespace kest::ui {
class DataGrid;
class LookupComboBox;
}

namespace kest::importing {

class TFMatchRights : public QWidget
{
    Q_OBJECT
public:
    /// Builds the window for import AIdImport (it frees itself on close).
    TFMatchRights(QWidget *AOwner, int AIdImport);
    ~TFMatchRights() override;

    int idImport = -1;
    int idThirdParty = -1;

    int nbTORMatchLeft = 0;
    int nbFORMatchLeft = 0;
    int nbTerritoriesMatchLeft = 0;
    int nbWorksMatchLeft = 0;
    int nbSongbooksMatchLeft = 0;

    // components, named for the tests
    QLabel *lHeader = nullptr;
    QTabWidget *dxLayoutGroup1 = nullptr;
    QWidget *lgTOR = nullptr;
    QWidget *lgFOR = nullptr;
    QWidget *lgTerritories = nullptr;
    QWidget *lgRecueils = nullptr;
    QLabel *lTORLeft = nullptr;
    QLabel *lFORLeft = nullptr;
    QLabel *lTerritoriesLeft = nullptr;
    QLabel *lSongbooksLeft = nullptr;
    QLabel *lMatchesLeft = nullptr;
    kest::ui::DataGrid *vTypesOfRights = nullptr;
    kest::ui::DataGrid *vFamilies = nullptr;
    kest::ui::DataGrid *vMatchTerritories = nullptr;
    kest::ui::DataGrid *vSongbooks = nullptr;
    QPushButton *bApplyTORMatchs = nullptr;
    QPushButton *bApplyFamilies = nullptr;
    QPushButton *bApplyTerritoriesMatch = nullptr;
    QPushButton *bApplyRecueils = nullptr;
    QGroupBox *gbForceTerritory = nullptr;
    kest::ui::LookupComboBox *cbForceTerritory = nullptr;
    QPushButton *bForceTerritories = nullptr;
    QPushButton *bGuessTerritories = nullptr;
    QPushButton *bClose = nullptr;

    kest::db::MemTable *vtTypeOfRights = nullptr;
    kest::db::MemTable *vtFamilies = nullptr;
    kest::db::MemTable *vtTerritoires = nullptr;
    kest::db::MemTable *vtSongbooks = nullptr;

    kest::db::PgQuery *qTypesOfRights = nullptr;
    kest::db::PgQuery *qRecueils = nullptr;
    kest::db::PgQuery *qFindTypesOfRights = nullptr;
    kest::db::PgQuery *qFindMissingFamilies = nullptr;
    kest::db::PgQuery *qFindTerritories = nullptr;
    kest::db::PgQuery *qFindSongbooks = nullptr;

    // the works tabs
    QWidget *lgWorks = nullptr;
    QWidget *lgCreatedWorks = nullptr;
    QLabel *lWorksMatchLeft = nullptr;
    QProgressBar *pbWorks = nullptr;
    kest::ui::DataGrid *vPrevWorksMatch = nullptr;
    kest::ui::DataGrid *vCreatedWorks = nullptr;
    kest::ui::LookupComboBox *cbMatchGroup = nullptr;
    QPushButton *bApplyKnownMatches = nullptr;
    QPushButton *bCreateMissingWorks = nullptr;
    QPushButton *bStartWorksMatch = nullptr;
    QPushButton *bCreateFoundCodes = nullptr;
    QPushButton *bCreateGroup = nullptr;
    kest::db::PgQuery *qFindMissingWorks = nullptr;
    kest::db::PgQuery *qPrevWorksMatch = nullptr;
    kest::db::PgQuery *qCreatedWorks = nullptr;
    kest::db::PgQuery *qMatchGroups = nullptr;

    void bApplyKnownMatchesClick();
    void bCreateMissingWorksClick();
    /// The interactive works pass (also the handler of bCreateMissingWorks in
    /// the old form: the pressed button decides whether it asks or creates).
    void bStartWorksMatchClick(QObject *sender = nullptr);
    void bCreateFoundCodesClick();
    void bCreateGroupClick();
    void vPrevWorksMatchNavigatorButtonsButtonClick(int button, bool &done);
    void vPrevWorksMatchDblClick();
    void vCreatedWorksDblClick();
    void RefreshPrevWorksMatch();
    void RefreshCreatedWorks();
    /// Opens the work record window (replaced by the tests).
    std::function<void(int idoeu)> openWork;

    void FormCreate();
    void FormShow();
    /// Where the previous-matches grid keeps its layout between sessions.
    static QString PrevWorksMatchLayoutKey();
    void dxLayoutGroup1TabChanged();
    void plsController1LanguageChanged();
    void bApplyTORMatchsClick();
    void bApplyFamiliesClick();
    /// A text typed in the families grid that names no family: offers to create
    /// it; the new family's id, or nothing when the user declines.
    std::optional<int> vFamiliesnew_idfamilyofrightsPropertiesNewLookupDisplayText(const QString &text);
    void bApplyTerritoriesMatchClick();
    /// False for the new-value cell of a country row that has a TIS-N number.
    bool vMatchTerritoriesInitEdit(int sourceRow, const QString &field) const;
    void vMatchTerritoriesSelectionChanged();
    void bForceTerritoriesClick();
    void bGuessTerritoriesClick();
    void bApplyRecueilsClick();
    void bCloseClick();

    void CountTypesOfRightsLeft();
    void CountFamiliesLeft();
    void CountTerritoriesLeft();
    void CountWorksLeft();
    void CountSongbooksLeft();
    void ShowMatchesLeft();

    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void LoadTypeOfRightsList();
    void LoadFamilyList();
    void LoadTerritoryList();
    void LoadSongbookList();
    void buildGrids();
    void buildWorksTabs();
    void retranslateWorks();
    void runMatchFunction(const QString &function);
    int count(const QString &sql);
    /// The common frame of the label Apply operations: wait cursor, audit off,
    /// one transaction on the shared connection, reload and recount on success;
    /// on error a rollback and "Erreur: %s" with the user's edits kept.
    void applyLabels(const std::function<void()> &body, const std::function<void()> &reload,
                     bool translatedError);
    /// Writes the memory row of one label: the pair's old rows go, one new row comes.
    void writeMemory(const QString &countSql, const QString &deleteSql, const QString &insertSql,
                     const QString &label, const QString &valueParam, const QVariant &value);

    kest::db::PgQuery *q1 = nullptr;
    kest::db::PgQuery *q2 = nullptr;
    kest::db::DatasetModel *m_torModel = nullptr;
    kest::db::DatasetModel *m_songbookModel = nullptr;
    kest::db::DatasetModel *m_prevWorksModel = nullptr;
    kest::db::DatasetModel *m_createdWorksModel = nullptr;
    kest::db::DatasetModel *m_matchGroupsModel = nullptr;
    bool m_createdWorksOpened = false;
    bool m_shown = false;
};

/// "Match only known works" on the imports of idsLiteral (an integer-array
/// literal, "{12,13}"): automatchworks, createmissingcodes and automatchworks in
/// one statement, run in the background query window on its own session, so
/// that the window answers meanwhile and an interruption or a failure leaves
/// every line and code as it was. A failure is shown over parent. True when the
/// three calls went through.
bool MatchKnownWorks(const QString &idsLiteral, QWidget *parent);

} // namespace kest::importing
