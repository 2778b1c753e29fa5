#pragma once

// The actors tab of the group window: every rights holder with a copyright line on a
// work of the group, with counts about those lines, bulk corrections of the selected
// holders (names, controlled and co-publishing-manager flags of their lines on the
// group's works), the works tab narrowed to their works, and their record window.

#include <QList>
#include <QString>
#include <QWidget>

class QAction;
class QLabel;
class QMenu;
class QPushButton;

namespace kest::db {
class DatasetModel;
class PgQuery;
}

namespace kest::ui {
class DataGrid;
}

namespace kest::groups {

class TFAtelierCatalogue;

class TfrmFicheGroupeActeursDuGroupe : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmFicheGroupeActeursDuGroupe(QWidget *AOwner = nullptr);
    ~TfrmFicheGroupeActeursDuGroupe() override;

    kest::db::PgQuery *qAdDuGroupe = nullptr;
    kest::db::DatasetModel *dsAdDuGroupe = nullptr;
    kest::db::PgQuery *qSprdPerf = nullptr;
    kest::db::DatasetModel *dsSprdPerf = nullptr;
    kest::db::PgQuery *qSprdMech = nullptr;
    kest::db::DatasetModel *dsSprdMech = nullptr;
    kest::ui::DataGrid *gAdDuGroupe = nullptr;
    QLabel *lSpecialFilter = nullptr;
    QPushButton *BClearSpecialFilterOnActors = nullptr;
    QMenu *pmActors = nullptr;
    QAction *aMarkAllControlled = nullptr;
    QAction *aMarkAllUncontrolled = nullptr;
    QAction *aSplitName = nullptr;
    QAction *aRegenName = nullptr;
    QAction *aADForceCaps = nullptr;
    QAction *aSetCoedManager = nullptr;
    QAction *aUnsetCoedManager = nullptr;
    QAction *aAdShowThisSHworks = nullptr;
    QMenu *bsiADViewWorksOfActorRoles = nullptr;

    /// Binds the frame to its group window, reloads the list and opens the society lists.
    void FrameEnter();
    /// Shows the special-filter notice when the filter is set, then reads the list.
    void aRefreshActorsListExecute();
    /// Limits the list to these actors (the check rules of the works tab set it); an
    /// empty list clears the filter. The list is not read again here.
    void SetSpecialFilter(const QList<int> &idads);
    bool HasSpecialFilter() const { return !m_querybotcte.isEmpty(); }
    void BClearSpecialFilterOnActorsClick();
    /// Opens the rights-holder window of the focused actor.
    void vAdDuGroupeDblClick();

    // Bulk actions on the selected actors, each in one transaction (all or nothing).
    void aMarkAllControlledExecute();
    void aMarkAllUncontrolledExecute();
    void aSetCoedManagerExecute();
    void aUnsetCoedManagerExecute();
    void aADForceCapsExecute();
    void aSplitNameExecute();
    void aRegenNameExecute();

    /// The name buttons of a row (0: exchange, 1: first first name to the last name,
    /// 2: last word of the last name to the first name); the change is posted at once.
    void NameButtonClick(int sourceRow, int button);

    /// The ids of the selected actors joined by ",", in selection order.
    QString SelectedIds() const;
    void aAdShowThisSHworksExecute();
    /// Fills the role sub-menu from the roles the selected actors hold in the group.
    void bsiADViewWorksOfActorRolesPopup();
    void ViewWorksOfActorRoleClick(const QString &role);

    void retranslate();

private:
    void runBulk(const QString &sql, bool withGroup);
    void defineColumns();
    void updateNotice();

    TFAtelierCatalogue *FicheGroupe = nullptr;
    QString m_querybotcte;
    QString m_querybotjoin;
    bool m_columnsSet = false;
};

/// The name buttons' changes, as pure functions of (lastname, firstname); each returns
/// false when nothing changes.
bool MoveFirstFirstNameToLastName(QString &lastname, QString &firstname);
bool MoveLastLastNameToFirstName(QString &lastname, QString &firstname);

} // namespace kest::groups
