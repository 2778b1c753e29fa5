#pragma once

// The record window of one work: the row of table oeu in a categorised vertical
// grid, surrounded by the tabs that edit its copyright lines, royalty rates,
// codes, rights, groups, tags, subtitles, notes and physical supports and list
// its exports, registration returns and invoices (and, when its frame comes, its
// advertising uses). The window
// hosts its tab frames through the frame protocol: it keys them with the work id,
// instantiates each when its tab is first needed, asks them before closing and
// tells them when it closes.

#include "records/frameFicheOeuvreCopyright11.h"
#include "records/zelFrames.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTextEdit;
class QToolButton;

namespace kest::db {
class PgQuery;
class DatasetModel;
}

namespace kest::ui {
class DataGrid;
class VerticalGrid;
}

namespace kest::documents {
class TFGenDocs;
}

namespace kest::records {

class TfrmFicheOeuTags;
class TfrmFicheOeuvreCodes;
class TfrmFicheOeuvreDroits;
class TfrmFicheOeuvreExports;
class TfrmFicheOeuvreFactures;
class TfrmFicheOeuvreGroupe;
class TfrmFicheOeuvrePubs;
class TfrmFicheOeuvreRetoursDepots;
class TfrmFicheOeuvreRoyalties;
class TfrmArboOeuvre;
class TfrmFicheOeuvreSubtitles;

class TFFicheOeuvre : public QWidget, public IFormSave, public IFormRefresh
{
    Q_OBJECT
public:
    enum class Kind {
        Mdi,   ///< a child window of the main window (Create)
        NonMdi ///< an ordinary window for a caller that shows it modally (CreateNonMDI)
    };

    /// Builds the window for work AIdOeu (-1: none, for a new work) and shows it as a
    /// child window of the application.
    static TFFicheOeuvre *Create(QWidget *AOwner, int AIdOeu);
    /// Builds the window as an ordinary window, without the layout of Create, for a
    /// caller that shows it modally and frees it.
    static TFFicheOeuvre *CreateNonMDI(QWidget *AOwner, int AIdOeu);

    /// Builds the window without showing it (Create shows it). A child window frees
    /// itself when closed; the caller of an ordinary one frees it.
    TFFicheOeuvre(QWidget *AOwner, int AIdOeu, Kind kind = Kind::Mdi);
    ~TFFicheOeuvre() override;

    // ---- the work row (public to callers: they append, post and edit through it)
    kest::db::PgQuery *qOeuvres = nullptr;
    kest::db::DatasetModel *dsOeuvres = nullptr;
    kest::db::PgQuery *qud_amp_references = nullptr;
    kest::db::DatasetModel *dsud_amp_references = nullptr;

    // ---- header
    QLineEdit *ETitre = nullptr;
    QLineEdit *ECode = nullptr;
    QPushButton *BSave = nullptr;
    QPushButton *BCancel = nullptr;
    QPushButton *BOk = nullptr;
    QLabel *LIdOeu = nullptr;

    // ---- tabs
    QTabWidget *pcMain = nullptr;
    QWidget *tsGeneralites = nullptr;
    QWidget *tsCodes = nullptr;
    QWidget *tsNotes = nullptr;
    QWidget *tsDroits = nullptr;
    QWidget *tsGroupesTags = nullptr;
    QWidget *tsExports = nullptr;
    QWidget *tsSousTitres = nullptr;
    QWidget *tsSupports = nullptr;
    QWidget *tsPubs = nullptr;
    QWidget *tsFactures = nullptr;

    // ---- "Généralités"
    QToolButton *BMenu = nullptr;
    QMenu *pmMenu = nullptr;
    QAction *aVerifyPayouts = nullptr;
    QMenu *mGenerateDocuments = nullptr;
    QAction *aExportWork = nullptr;
    QTabWidget *pcGeneral = nullptr;
    QWidget *tsDetail = nullptr;
    QWidget *tsArborescence = nullptr;
    QWidget *tsTags = nullptr;
    kest::ui::VerticalGrid *vgOeuvre = nullptr;
    QPlainTextEdit *MObservations = nullptr;
    QSplitter *SplitterRights = nullptr;
    QGroupBox *grpCopyright = nullptr;
    QGroupBox *grpRoyalties = nullptr;
    QToolButton *BCreateContract = nullptr;
    QToolButton *BHideVG = nullptr;
    QToolButton *BShowVG = nullptr;
    QToolButton *BGroupByDescription = nullptr;
    TfrmFicheOeuvreCopyright11 *frmCopyright = nullptr;
    TfrmFicheOeuvreRoyalties *frmRoyalties = nullptr;
    /// The work tree of the "Arborescence" page.
    TfrmArboOeuvre *frmArbo = nullptr;
    /// The "Tags" page of "Généralités".
    TfrmFicheOeuTags *frmTagsGeneral = nullptr;
    /// The "Codes" tab.
    TfrmFicheOeuvreCodes *frmCodes = nullptr;
    /// The "Droits" tab.
    TfrmFicheOeuvreDroits *frmDroits = nullptr;
    /// The "Groupes et tags" tab: the groups and a second tags frame.
    TfrmFicheOeuvreGroupe *frmGroupes = nullptr;
    TfrmFicheOeuTags *frmTags = nullptr;
    /// The "Exports et retours" tab: the exports above the registration returns.
    TfrmFicheOeuvreExports *frmExports = nullptr;
    TfrmFicheOeuvreRetoursDepots *frmRetoursDepots = nullptr;
    /// The "Sous-titres" tab.
    TfrmFicheOeuvreSubtitles *frmSubtitles = nullptr;
    /// The "Factures" tab.
    TfrmFicheOeuvreFactures *frmFactures = nullptr;
    /// The "Pubs" tab.
    TfrmFicheOeuvrePubs *frmPubs = nullptr;

    // ---- "Notes"
    QPlainTextEdit *MNotesSousEditeurs = nullptr;
    QPlainTextEdit *MNotesObservations = nullptr;
    QTextEdit *RTFNotes = nullptr;
    QPlainTextEdit *MLyrics = nullptr;
    QLineEdit *ENotesDecompte = nullptr;

    // ---- "Supports"
    kest::ui::DataGrid *gSupports = nullptr;

    // ---- window state
    /// Whether the royalties tab shows its vertical grid.
    bool RoyaltiesVGVisible = true;
    /// The window's subscription to copyright-preview requests.
    QMetaObject::Connection mid_CopyrightPreview;

    Kind kind() const { return m_kind; }

    // ---- frame protocol host
    /// Posts the work row when it has pending edits.
    void FormSave() override;
    /// Re-reads the work row from the database.
    void FormRefresh() override;
    /// Adds a frame to the window's frames; it is instantiated each time page is
    /// activated (nullptr: never by a page). The window's own frames are placed by its
    /// constructor, in the order of the close questions.
    void AddTabFrame(QObject *frame, QWidget *page);
    const TFrameHost &Frames() const { return m_frames; }

    // ---- the work
    /// The id of the work row; 0 while there is none (or while it is being inserted
    /// and has no id yet).
    int IdOeu() const;
    /// True while the work row has pending edits (edit or insert state).
    bool HasPendingEdits() const;
    /// A new work: appends a row, posts it at once so that the server gives it its id
    /// and defaults, and puts it back in edit mode.
    void NewWork();
    /// True while this window holds a new work that it would delete at close
    /// (created here and never saved with anything typed in it).
    bool IsAbandonableNewWork() const;

    // ---- handlers
    void BSaveClick();
    void BOkClick();
    void BCancelClick();
    /// The close question: the frames first (the first Cancel stops everything), then
    /// the work row's question. Returns whether the window may close. Database errors
    /// of the posts propagate (the window then stays open).
    bool FormCloseQuery();
    /// Stores the preferences, tells the frames, deletes an abandoned new work.
    /// Returns false, with the error shown and nothing undone, when the
    /// preferences cannot be stored: the window then stays open.
    bool FormClose();
    /// The first showing: place, pages, work tree, the frames of the first page.
    void FormShow();
    void pcMainChange(int index);
    void BHideVGClick();
    void BShowVGClick();
    void BGroupByDescriptionClick();
    void BCreateContractClick();
    /// Refills the "Générer des documents" sub-menu from the work templates.
    void mGenerateDocumentsPopup();
    /// Generates the chosen template for the work into the documents folder; returns
    /// the generator window (shown, left open).
    kest::documents::TFGenDocs *mGenerateDocumentsItemClick(QAction *item);
    /// "Exporter l'œuvre": a new catalogue export window chosen on this work. Returns
    /// it (nullptr when it could not open, the error shown).
    QWidget *aExportWorkExecute();
    /// "Verify payouts": opens the payout check of this work (nullptr for a work not saved yet).
    QWidget *aVerifyPayoutsExecute();
    /// The file name of a document generated from a template for this work; empty when
    /// the template does not exist.
    QString DocumentFileName(int iddocumenttemplate);
    /// The folder of generated documents (ends with "/").
    QString DocumentFolder();
    /// Answers a copyright-preview request sent by one of this window's frames.
    void CopyrightPreview(const TCopyrightPreview &request);

    /// Lays out the window for the work's status (templates hide most tabs).
    void ApplyStatusLayout();
    /// Lays out the royalties area (vertical grid, header buttons).
    void LayoutRoyaltiesArea();
    void SetCaption();
    void retranslate();

    /// The third party the work tree shows (set at the first showing).
    std::optional<int> TreeThirdParty() const { return m_treeThirdParty; }

Q_SIGNALS:
    /// A copyright preview was asked of this window for the work and third party.
    void copyrightPreviewOpened(int idoeu, int idthirdparty);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // The copyright tab's preview is enabled while something answers copyrightPreviewOpened.
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    /// Enables the commands that open other windows once those windows exist.
    void updateEntryPoints();
    void buildHeader(QWidget *header);
    QWidget *buildGeneralites();
    QWidget *buildNotes();
    QWidget *buildSupports();
    void buildVerticalGrid();
    void FormCreate();
    void bindLineEdit(QLineEdit *edit, const QString &field);
    void bindMemo(QPlainTextEdit *memo, const QString &field);
    void readEditors();
    void readRtf();
    void setField(const QString &field, const QVariant &value, QWidget *source = nullptr);
    void updateButtons();
    void beforePost();
    void afterPost();
    void fetchServerDefaults();
    bool deleteAbandonedNewWork();
    bool workHasDependentRows(int idoeu);
    void storePlace();
    void restorePlace();
    QWidget *placeWidget() const;

    Kind m_kind;
    TFrameHost m_frames;
    QHash<QWidget *, QList<QPointer<QObject>>> m_pageFrames;
    struct BoundEditor {
        QPointer<QWidget> widget;
        QString field;
    };
    QList<BoundEditor> m_editors;
    bool m_readingEditors = false;
    QByteArray m_rtfStored;   // the blob as read, written back only when edited
    bool m_rtfEdited = false;
    bool m_rtfRead = false;   // the document shows m_rtfStored
    bool m_postingInsert = false;
    int m_newWorkId = 0;      // a new work created here, deleted at close when abandoned
    bool m_newWorkKept = false;
    bool m_shown = false;
    bool m_closed = false;
    std::optional<int> m_treeThirdParty;
    int m_listener = -1;
};

/// Unit start-up: the work window opens the records of the key column idoeu (an id
/// opens that work, -1 a new work).
void InitFicheOeuvreUnit();

} // namespace kest::records
