#pragma once

// The record window of one agreement: its general data in a vertical grid, its
// assignor and assignee, the publishers linked to it, the creator societies it
// accepts or rejects, the groups of works it is restricted to, the groups that
// use it and, for royalty agreements, its royalty rates. The agreement type
// decides which of these the window shows.

#include <QPair>
#include <QPointer>
#include <QVariant>
#include <QWidget>

class QAbstractItemModel;
class QCheckBox;
class QLabel;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QToolButton;

namespace kest::db {
class DatasetModel;
class PgQuery;
}

namespace kest::ui {
class BandedGrid;
class DataGrid;
class VerticalGrid;
}

namespace kest::records {

class AgreementRoyaltyModel;

class TFAgreement : public QWidget
{
    Q_OBJECT
public:
    /// Builds the window for agreement AIdAgreement and shows it as a child window of
    /// the application. For a new agreement the caller passes -1 and then puts
    /// qAgreement in insert mode. The window frees itself when closed.
    static TFAgreement *Create(QWidget *AOwner, int AIdAgreement);
    /// Builds the window without showing it. Throws DbError when the agreement cannot
    /// be read.
    TFAgreement(QWidget *AOwner, int AIdAgreement);
    ~TFAgreement() override;

    /// The 22 rate columns, in the order of the grid's bands.
    static const QStringList &RateFields();
    /// Registry key of the royalty grid's layout.
    static QString LayoutKey();

    // ---- datasets
    /// The agreement (public: a caller inserts a new one).
    kest::db::PgQuery *qAgreement = nullptr;
    kest::db::DatasetModel *dsAgreement = nullptr;
    kest::db::PgQuery *qRoyalties = nullptr;
    kest::db::DatasetModel *dsRoyalties = nullptr;
    kest::db::PgQuery *qGroupesUsing = nullptr;
    kest::db::PgQuery *qStyles = nullptr;
    kest::db::PgQuery *qPublishers = nullptr;
    kest::db::PgQuery *qAssignors = nullptr;
    kest::db::PgQuery *qAssignees = nullptr;
    kest::db::PgQuery *qCreatorCmos = nullptr;
    kest::db::PgQuery *qGroupRestrictions = nullptr;
    kest::db::PgQuery *qDescriptions = nullptr;

    // ---- controls
    kest::ui::VerticalGrid *vgAgreement = nullptr;
    QCheckBox *cbActive = nullptr;
    QTabWidget *pcMain = nullptr;
    QWidget *tsGeneralites = nullptr;
    QWidget *tsPublishers = nullptr;
    QWidget *tsGroupsUsing = nullptr;
    QStackedWidget *pcGeneral = nullptr; ///< the assignor/assignee pane or the royalty pane
    QWidget *tsActors = nullptr;
    QWidget *tsRoyalties = nullptr;
    kest::ui::DataGrid *gAssignors = nullptr;
    kest::ui::DataGrid *gAssignees = nullptr;
    kest::ui::DataGrid *gCreatorCmos = nullptr;
    kest::ui::DataGrid *gGroupRestrictions = nullptr;
    kest::ui::DataGrid *gPublishers = nullptr;
    kest::ui::DataGrid *gGroupsUsing = nullptr;
    kest::ui::BandedGrid *vRoyalties = nullptr;
    kest::ui::VerticalGrid *vgRoyalties = nullptr;
    QSplitter *RoyaltiesSplitter = nullptr;
    QToolButton *lgRoyaltiesButton0 = nullptr;        ///< group by descriptions
    QToolButton *lgRoyaltiesButtonHideVGrid = nullptr;
    QToolButton *lgRoyaltiesButtonShowVGrid = nullptr;
    QLabel *LIdAgreement = nullptr;
    QPushButton *BCreate = nullptr;
    QPushButton *BCancel = nullptr;
    QPushButton *BSave = nullptr;

    /// Whether the royalty pane shows its vertical grid (the user's choice).
    bool RoyaltiesVGVisible = true;
    int NavBtn_Duplicate = -1;
    int NavBtn_Columns = -1;

    /// The agreement's id; 0 while it is being inserted or without a row.
    int IdAgreement() const;
    /// The agreement's type; 0 when none is chosen.
    int TypeContrat() const;

    // ---- layout
    /// Shows and hides rows, panes and tabs as the agreement type says (hidden,
    /// never removed), and the OGC header in red for a society agreement without
    /// its society.
    void ApplyTypeLayout();
    /// Follows the agreement's state: "Créer" and the disabled grids while inserting.
    void ApplyState();

    // ---- assignors and assignees
    /// True when the grid may receive a row: it has none yet.
    bool CanInsertAssignor() const;
    bool CanInsertAssignee() const;

    // ---- drops
    /// Links the dropped rights holders as publishers, each once; the errors of a row
    /// are shown and the next row goes on. Refused (false) unless field is idad or
    /// while the agreement is not saved. Returns the number of rows added.
    int DropPublishers(const QString &field, const QVariantList &keys);
    /// Restricts the agreement to the dropped groups in one statement, those already
    /// linked skipped. Refused (false) unless field is idgroupe.
    bool DropGroups(const QString &field, const QVariantList &keys);

    /// Opens the focused group of "Utilisé par les groupes".
    void GroupsUsingDoubleClick();

    // ---- buttons
    void BCreateClick();
    /// Posts the pending edits of every dataset, then closes. A refused post keeps
    /// the window open.
    void BSaveClick();
    /// Cancels the pending edits of every dataset, then closes.
    void BCancelClick();
    /// The close questions, one per dataset with pending edits; returns whether the
    /// window may close. Every question is asked, even after a Cancel.
    bool FormCloseQuery();

    // ---- royalty pane
    /// Takes over the holder's default rates into the row being edited (its 22 rates,
    /// NULLs included); nothing when the holder has no default row.
    void ApplyHolderDefaults(const QVariant &idad);
    /// Posts the focused rate row and copies it on the server.
    void DuplicateClick();
    void ColumnsClick();
    void lgRoyaltiesButton0Click();
    void lgRoyaltiesButtonHideVGridClick();
    void lgRoyaltiesButtonShowVGridClick();
    /// Shows the vertical grid and the buttons as RoyaltiesVGVisible says.
    void ApplyRoyaltiesVGVisible();
    bool IsGroupedByDescription() const;
    /// True when the configuration uses sub-statements (read at creation).
    bool UsesSubStatements() const { return m_subStatements; }

    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildVerticalGrid();
    QWidget *buildActorsPane();
    QWidget *buildRoyaltyPane();
    void setupRoyaltyGrid();
    void setupRoyaltyVerticalGrid();
    void setupDetailGrids();
    void FormShow();
    bool FormClose();
    void readActive();
    void updateAssignorButtons();
    void fetchServerDefaults();
    void reReadRoyalties();
    QWidget *placeWidget() const;
    void restorePlace();
    void storePlace();

    AgreementRoyaltyModel *m_royaltyModel = nullptr;
    QList<kest::db::DatasetModel *> m_models;
    kest::db::DatasetModel *m_publishersModel = nullptr;
    kest::db::DatasetModel *m_assignorsModel = nullptr;
    kest::db::DatasetModel *m_assigneesModel = nullptr;
    kest::db::DatasetModel *m_creatorCmosModel = nullptr;
    kest::db::DatasetModel *m_groupRestrictionsModel = nullptr;
    kest::db::DatasetModel *m_groupsUsingModel = nullptr;
    kest::db::DatasetModel *m_descriptionsModel = nullptr;
    kest::db::DatasetModel *m_stylesModel = nullptr;
    QList<QPair<kest::db::PgQuery *, int>> m_listeners;
    QAbstractItemModel *m_vgProxy = nullptr;
    bool m_subStatements = false;
    bool m_groupByDescription = false; ///< the user's choice when the window was made
    bool m_shown = false;
    bool m_closed = false;
    bool m_readingActive = false;
};

/// Registers the window for the key column idagreement (-1 opens a new agreement).
void InitAgreementUnit();

} // namespace kest::records
