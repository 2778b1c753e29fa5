#pragma once

// The record window of a group and its catalogue repair workshop: the group row in a
// header and four side panels (general data, tags, ISRC codes, the action log), and a
// bar of tiles whose frames show the group's works, its actors, the workshop and the
// film and disc data, each frame made on its tile's first activation.

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QDockWidget;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace kest::db {
class DatasetModel;
class MemTable;
class PgQuery;
}

namespace kest::ui {
class DataGrid;
class TileBar;
}

namespace kest::groups {

class TfrmFicheGroupeActeursDuGroupe;
class TfrmFicheGroupeAtelier;
class TfrmFicheGroupeDisque;
class TfrmFicheGroupeFilm;
class TfrmFicheGroupeTags;
namespace detail {
class GroupRowEditors;
}

/// What the window asks of the frame of its tile "Œuvres du groupe". That frame comes
/// with its own unit, which installs its maker with SetGroupWorksFrameFactory; until
/// then the tile shows nothing.
class IGroupWorksFrame
{
public:
    virtual ~IGroupWorksFrame() = default;
    /// Run at every activation of the tile.
    virtual void FrameEnter() = 0;
    /// Reads the works list again (the window's whichlist_ fields apply).
    virtual void RefreshList() = 0;
    virtual void FocusWorksGrid() = 0;
    virtual QString TemplateOeu() const = 0;
    virtual QString TemplateAct() const = 0;
    /// The third party chosen in the work tree; nothing when none is.
    virtual std::optional<int> TreeThirdParty() const = 0;
    /// Closes the secondary list when it is open.
    virtual void CloseSecondaryList() = 0;
    virtual void LanguageChanged() = 0;
};
using GroupWorksFrameFactory = std::function<QWidget *(QWidget *parent)>;
/// Installs (or, with an empty function, removes) the maker of the works frame; the
/// widget it makes must implement IGroupWorksFrame.
void SetGroupWorksFrameFactory(GroupWorksFrameFactory factory);

class TFAtelierCatalogue : public QWidget
{
    Q_OBJECT
public:
    /// Builds the window for group AIdGroupe (a groupes.idgroupe); it frees itself when
    /// closed. Throws std::runtime_error when the group does not exist, DbError on a
    /// database error (nothing is shown then).
    TFAtelierCatalogue(QWidget *AOwner, int AIdGroupe);
    ~TFAtelierCatalogue() override;

    // ---- state read and written by the hosted frames
    int IdGroupe = 0;
    int nbWorksInGroup = 0;
    QString whichlist_oeu;
    QString whichlist_oeu_ids;
    QPointer<QObject> whichlist_sender;
    QString whichlist_querybotcte;
    kest::db::PgQuery *qGroupe = nullptr;
    kest::db::DatasetModel *dsGroupe = nullptr;
    QPlainTextEdit *mLogs = nullptr;
    /// The placement storage's values (ActiveTemplateOeu, ActiveTemplateActors).
    QHash<QString, QString> jvfs;

    // ---- components
    QLineEdit *ENom = nullptr;
    QLineEdit *ENbOeuvres = nullptr;
    QLabel *LIdGroupe = nullptr;
    QMainWindow *dockSite = nullptr;
    QDockWidget *dpGeneralites = nullptr;
    QDockWidget *dpTags = nullptr;
    QDockWidget *dpISRC = nullptr;
    QDockWidget *dpLogs = nullptr;
    QLineEdit *ECondition = nullptr;
    QToolButton *BToggleCondition = nullptr;
    QPushButton *BExportCatalogue = nullptr;
    QCheckBox *swTemporaire = nullptr;
    TfrmFicheGroupeTags *frmTags = nullptr;
    kest::db::MemTable *vtISRC = nullptr;
    kest::ui::DataGrid *gISRC = nullptr;
    QLabel *lISRCNote = nullptr;
    QPushButton *BAttribuerCodesIsrc = nullptr;
    kest::db::PgQuery *qContrats = nullptr;
    kest::db::DatasetModel *dsContrats = nullptr;
    kest::ui::TileBar *dxTileBar1 = nullptr;

    // ---- frames, made on their tile's first activation
    QWidget *frmOeuvres = nullptr; ///< implements IGroupWorksFrame when it exists
    TfrmFicheGroupeActeursDuGroupe *frmActeurs = nullptr;
    TfrmFicheGroupeAtelier *frmAtelier = nullptr;
    TfrmFicheGroupeFilm *frmFilm = nullptr;
    TfrmFicheGroupeDisque *frmDisque = nullptr;

    /// The editor of a column of the group row in the header or "Généralités".
    QWidget *Editor(const QString &field) const;

    // ---- behaviour
    /// Refreshes the works frame's list when it exists, activates the works tile,
    /// recounts the works and renews the caption.
    void RefreshWorksList();
    /// Activates a tile by name (tbiOeuvresDuGroupe, tbiActeurDuGroupe, ...); false for
    /// a disabled tile.
    bool ActivateTile(const QString &name);
    /// Refills the ISRC panel from the companies of the group's works.
    void FillISRCPanel();
    /// Gives an ISRC code to every work of the group that has a company and no ISRC
    /// row, in one transaction; returns the number of codes added. Throws DbError (or
    /// std::runtime_error when a prefix has no serial left), nothing being added then.
    int BAttribuerCodesIsrcClick();
    /// Counts the works of the group into nbWorksInGroup.
    void CountWorks();
    void SetCaption();
    void FormShow();
    /// The close questions; true when the window may close. Errors of the posts and
    /// the deletion propagate (the window then stays open).
    bool FormCloseQuery();
    /// Stores the works frame's choices, the templates and the place.
    void FormClose();
    /// Takes the works frame's template names into the stored values and writes them
    /// with the window's place (the frame asks for it when a secondary template is
    /// chosen; the close does it too).
    void SavePlacement();
    void BToggleConditionClick();
    /// "Exporter le catalogue": a new catalogue export window chosen on this group,
    /// every group type listed. Returns the window (nullptr when it could not open,
    /// the error shown).
    QWidget *BExportCatalogueClick();
    /// The agreement box's buttons: 0 opens the agreement, 1 reads the list again.
    void ContratButtonClick(int button);
    /// Posts the temporary switch's new state at once.
    void swTemporaireClick(bool on);
    void retranslate();

    /// The works frame as its interface (nullptr until it exists).
    IGroupWorksFrame *WorksFrame() const;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *buildGeneralites();
    QWidget *buildISRC();
    void buildTiles();
    void onTileActivated(const QString &name);
    void updateTemporarySwitch();
    QWidget *placeWidget() const;

    detail::GroupRowEditors *m_editors = nullptr;
    int m_listener = -1;
    bool m_shown = false;
    bool m_closed = false;
    bool m_deleteOnClose = false;
};

/// Unit start-up: the window opens the records of the key column idgroupe.
void InitAtelierCatalogueUnit();

} // namespace kest::groups
