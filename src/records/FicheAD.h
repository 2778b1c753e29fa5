#pragma once

// The record window of one rights holder (table ad): its general, statement,
// commercial and default-royalty fields, its codes and directory links, the
// accounting rows (balances, payments, exceptional credits) that the statement
// runs leave for it, its heirs, the members of a group holder, the lists of its
// works and contracts, and the change of its type. The type of the holder shapes
// which tabs and groups show.

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QMenu;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace kest::db {
class DatasetModel;
class PgConnection;
class PgQuery;
}

namespace kest::listviews {
class TfrmSmartList;
}

namespace kest::ui {
class DataGrid;
class LookupComboBox;
class VerticalGrid;
}

namespace kest::records {

class TFChangeActorType;
class TFFicheAnnuaire;

namespace detail {
class RowBinder;
}

class TFSaisieAD : public QWidget
{
    Q_OBJECT
public:
    /// Builds the window for rights holder AIdad (-1: no row; the caller then
    /// appends one to qAd) and shows it as a child window of the application. The
    /// window frees itself when closed.
    static TFSaisieAD *Create(QWidget *AOwner, int AIdad);
    /// Builds the window without showing it. Throws DbError when the row cannot be read.
    TFSaisieAD(QWidget *AOwner, int AIdad);
    ~TFSaisieAD() override;

    // ---- the rights-holder row (public to callers: a new holder is appended to it)
    kest::db::PgQuery *qAd = nullptr;
    kest::db::DatasetModel *dsAd = nullptr;

    // ---- lookups
    kest::db::PgQuery *qLuSoc = nullptr;      ///< companies after an empty "<NULL>" entry
    kest::db::PgQuery *luAd = nullptr;        ///< every rights holder
    kest::db::PgQuery *qSprdPerf = nullptr;   ///< performing-rights societies
    kest::db::PgQuery *qSprdMech = nullptr;   ///< mechanical-rights societies
    kest::db::PgQuery *qluAnnuaire = nullptr; ///< directory entries
    kest::db::PgQuery *qSocietes = nullptr;   ///< the companies of balances and credits

    // ---- the tabs' data, each opened on its first use
    kest::db::PgQuery *qLiensActeursAnnuaire = nullptr;
    kest::db::PgQuery *qSoldes = nullptr;
    kest::db::PgQuery *qPayments = nullptr;
    kest::db::PgQuery *qCreditsEx = nullptr;
    kest::db::PgQuery *qCodes = nullptr;
    kest::db::PgQuery *qDefaultRoyalties = nullptr;
    kest::db::PgQuery *qDeceasedAdLinks = nullptr; ///< the heirs of a deceased holder
    kest::db::PgQuery *qLuAdDAL = nullptr;         ///< the holders that may be heirs
    kest::db::PgQuery *qInGroup = nullptr;         ///< the members of a group holder
    kest::db::PgQuery *qOutGroup = nullptr;        ///< the holders that may join it

    // ---- header
    QLineEdit *ENom = nullptr;
    QLineEdit *ECodeCle = nullptr;
    QLabel *LIdAd = nullptr;
    QPushButton *bCreate = nullptr;
    QPushButton *BOk = nullptr;     ///< "Enregistrer la fiche"
    QPushButton *BCancel = nullptr; ///< "Annuler les modifications"

    // ---- tabs
    QTabWidget *PC = nullptr;
    QWidget *tsGeneralites = nullptr;
    QWidget *tsDecomptes = nullptr;
    QWidget *tsCodes = nullptr;
    QWidget *tsGestionCommerciale = nullptr;
    QWidget *tsRoyalties = nullptr;
    QWidget *tsOeuvres = nullptr;
    QWidget *tsSoldes = nullptr;
    QWidget *tsPaiements = nullptr;
    QWidget *tsCredits = nullptr;
    QWidget *tsSuccession = nullptr;
    QWidget *tsRegroupement = nullptr;

    // ---- "Généralités"
    QLabel *LTypeActeur = nullptr;
    QPushButton *BChangeType = nullptr;
    QGroupBox *grpFichesAnnuaire = nullptr;
    QGroupBox *grpPartageSpecial = nullptr;
    QGroupBox *grpIdentite = nullptr;
    QGroupBox *grpGestionEditoriale = nullptr;
    QGroupBox *grpDivers = nullptr; ///< "Code interne" and "Notes"
    kest::ui::DataGrid *gLiensAnnuaire = nullptr;

    // ---- "Décomptes"
    kest::ui::LookupComboBox *cbStmtCodeType = nullptr;
    QWidget *pnlStmtThirdParty = nullptr; ///< "pour le tiers" and its lookup

    // ---- "Codes"
    kest::ui::DataGrid *gCodes = nullptr;

    // ---- "Gestion commerciale"
    QLineEdit *ECodeComptable = nullptr;
    QPushButton *BAssignCodeComptable = nullptr;

    // ---- "Royalties"
    QGroupBox *grpDefaultRates = nullptr;

    QCheckBox *cbGroupAgreements = nullptr; ///< group_canbeusedforagreements

    // ---- "Oeuvres"
    QLabel *LCntCop = nullptr;
    QLabel *LCntRoy = nullptr;
    QLabel *LCntCtr = nullptr;
    QPushButton *BCopyright = nullptr;
    QPushButton *BRoyalties = nullptr;
    QPushButton *BContrats = nullptr;
    kest::listviews::TfrmSmartList *frmWorks = nullptr;
    QAction *aMakeGroup = nullptr; ///< "Créer un groupe statique avec les œuvre(s) sélectionnée(s)"
    QMenu *pmCop = nullptr;
    QMenu *pmRoy = nullptr;
    QMenu *pmCtr = nullptr;
    QMenu *pmClick = nullptr; ///< the menu of the list shown
    int NavBtn_Works_CopMakeGroup = -1;

    // ---- "Succession"
    QCheckBox *cbDecede = nullptr;
    kest::ui::DataGrid *gHeirs = nullptr;

    // ---- "Regroupement"
    kest::ui::DataGrid *gInGroup = nullptr;
    kest::ui::DataGrid *gOutGroup = nullptr;
    QPushButton *BRemoveFromGroup = nullptr;
    QPushButton *BAddToGroup = nullptr;

    // ---- "Soldes", "Paiements", "Crédits"
    kest::ui::DataGrid *gSoldes = nullptr;
    kest::ui::VerticalGrid *vgSolde = nullptr;
    kest::ui::DataGrid *gPayments = nullptr;
    kest::ui::DataGrid *gCredits = nullptr;

    // ---- navigator buttons added to the grids (their numbers)
    int NavBtn_Codes_Preferred = -1;
    int NavBtn_Codes_Main = -1;
    int NavBtn_Liens_Main = -1;
    int NavBtn_Liens_New = -1;

    /// The editor bound to a column of the rights-holder row, or of the default
    /// rates (fields qp... and baseredevance); nullptr for a column without one.
    QWidget *Editor(const QString &field) const;
    /// The id of the row (0 while there is none).
    int IdAd() const;
    /// True while the rights-holder row is being inserted.
    bool IsInserting() const;

    // ---- handlers
    /// "Créer" / "Enregistrer sans fermer": posts the row, refreshes the shared list.
    void bCreateClick();
    /// "Enregistrer la fiche": posts every pending data set, then closes.
    void aOkExecute();
    /// "Annuler les modifications": cancels every pending data set, then closes.
    void aCancelExecute();
    /// The close questions; returns whether the window may close. A refused post
    /// propagates (the window then stays open).
    bool FormCloseQuery();
    /// Loads what a tab shows, posting a new row first; false when that post failed.
    bool PCTabChanging(QWidget *page);
    /// "Assigner un code comptable"; returns the number given, none when nothing changed.
    std::optional<qint64> AssignAccountingNumber();

    /// Shows and hides tabs and groups by the holder's type.
    void ApplyTypeLayout();
    /// Grids, tabs and the create button by the row's state (insert or not).
    void UpdateInsertState();
    /// Shows "pour le tiers" while the statement code type is "internal".
    void UpdateStmtThirdPartyVisibility();
    void SetCaption();

    // ---- balances, payments and credits
    /// Asks, then deletes the focused balance; true when deleted.
    bool DeleteSoldeClick();
    /// Asks, then deletes the focused credit; true when deleted.
    bool DeleteCreditClick();

    // ---- codes and directory links
    /// The focused code becomes the holder's preferred code (the row is left in edit).
    void SetPreferredCodeClick();
    /// The focused code becomes the main code of its type.
    void SetMainCodeClick();
    /// The focused link's entry becomes the holder's main directory entry.
    void SetMainAnnuaireClick();
    /// Opens the directory entry of a link row (a source row of the links grid).
    TFFicheAnnuaire *OpenLinkedAnnuaire(int sourceRow);
    /// Creates a directory entry from the holder's contact columns, linked to it, and
    /// returns its window (left open on the new entry).
    TFFicheAnnuaire *CreateAnnuaireClick();
    /// Reads the links and the directory lookup again.
    void RefreshLiensAnnuaire();

    // ---- heirs
    /// The heirs grid is enabled while the holder is deceased and not being inserted.
    void UpdateHeirsEnabled();
    /// A name typed as an heir that no holder bears: asks, then creates the heir and
    /// returns its id (NULL when not created).
    QVariant CreateHeirFromName(const QString &name);

    // ---- group members
    void aGroupRefreshMembersExecute();
    void aGroupAddToGroupExecute();
    void aGroupRemoveFromGroupExecute();
    /// A drop of rows of another grid on the members: each selected row's idad joins
    /// the group (the holder itself and groups left out). Returns the memberships
    /// added; -1 when the drop is refused.
    int DropOnMembers(const kest::ui::DataGrid *source);

    // ---- change of type
    /// Runs the dialog modally; tests replace it to answer it.
    std::function<bool(TFChangeActorType &)> RunChangeTypeDialog;
    /// "Changer le type"; true when the type was changed.
    bool BChangeActorTypeClick();

    // ---- works
    enum WorksList { wlCopyright = 0, wlRoyalties = 1, wlContrats = 2 };
    /// Reads the three counts.
    void FillWorksCounts();
    /// Builds and shows one of the three lists; false when it could not be built.
    bool ShowWorksList(int list);
    int CurrentWorksList() const { return m_worksList; }
    /// The group of the selected works ("Œuvres de <nom>", temporary).
    void MakeGroupFromSelection();
    /// "Edit list template" of the list shown; the editor, or nullptr when the
    /// template is missing (a message said so).
    QWidget *EditWorksListTemplate();
    /// The works grid's right-click rule: a data cell shows the list's menu.
    void WorksGridMouseDown(int sourceRow, const QString &field, const QPoint &globalPos);
    void ActInRoyAddFieldCallback(kest::listviews::TfrmSmartList *Sender, QString &fieldname);
    void ActInCtrAddFieldCallback(kest::listviews::TfrmSmartList *Sender, QString &fieldname);

    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    /// Backspace clears the company lookups of the statements tab.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildHeader(QWidget *header);
    QWidget *buildGeneralites();
    QWidget *buildDecomptes();
    QWidget *buildCodes();
    QWidget *buildGestionCommerciale();
    QWidget *buildRoyalties();
    QWidget *buildOeuvres();
    QWidget *buildSoldes();
    QWidget *buildPaiements();
    QWidget *buildCredits();
    QWidget *buildSuccession();
    QWidget *buildRegroupement();
    void setupMemberGrid(kest::ui::DataGrid *grid, kest::db::PgQuery *query);
    void closeMemberLists();
    bool isGroupType() const;
    void FormCreate();
    void FormShow();
    void onNewAdRecord();
    void afterAdPost();
    /// Reads again the columns the database derives from the codes (the IPI number).
    void ReadDerivedCodes();
    void ensureOpen(kest::db::PgQuery *query);
    bool ensureDefaultRatesRow();
    void setupDetailGrid(kest::ui::DataGrid *grid, kest::db::DatasetModel *model, kest::db::PgQuery *query);
    void readTypeLabel();
    void storePlace();
    void restorePlace();
    QWidget *placeWidget() const;
    QList<kest::db::PgQuery *> pendingOrder() const;

    detail::RowBinder *m_ad = nullptr;
    detail::RowBinder *m_rates = nullptr;
    QHash<kest::db::PgQuery *, kest::db::DatasetModel *> m_models;
    int m_listener = -1;
    int m_currentTab = 0;
    bool m_changingTab = false;
    bool m_shown = false;
    bool m_closed = false;
    int m_worksList = wlCopyright;
};

/// Unit start-up: the rights-holder window opens the records of the key column
/// idad (an id opens that holder, -1 a new one).
void InitFicheADUnit();

} // namespace kest::records
