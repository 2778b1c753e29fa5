#pragma once

// The agreements list window: the agreements through the list frame and the
// user's active list template, from which agreements are opened, created,
// duplicated and deleted.

#include <QString>
#include <QWidget>

#include <optional>

class QAction;
class QMenu;
class QPoint;

namespace kest::db {
class PgQuery;
}

namespace kest::listviews {

class TfrmSmartList;

class TFListAgreements : public QWidget
{
    Q_OBJECT
public:
    /// The window on the main connection, with an empty list (the list is built when
    /// it is first shown). It frees itself when closed.
    explicit TFListAgreements(QWidget *AOwner = nullptr);
    ~TFListAgreements() override;

    // ---- components
    TfrmSmartList *frmSmartList1 = nullptr;
    kest::db::PgQuery *q2 = nullptr;
    kest::db::PgQuery *q3 = nullptr;
    QMenu *pmContextMenu = nullptr;
    QMenu *barListTemplates = nullptr;
    QAction *aModif = nullptr;
    QAction *aEditListTemplates = nullptr;
    QAction *aRefresh = nullptr;
    /// The society's agreement-registration service, on the selected agreements.
    QAction *aRegToSACEM = nullptr;
    QAction *aGetSacemAPIStatuses = nullptr;
    QAction *aResetRegToSACEM = nullptr;

    // ---- state
    /// The name of the active list template.
    QString Template;
    /// The position of the duplication button among the navigator's added buttons.
    int NavBtn_Duplicate = -1;

    void FormShow();
    void FormClose();
    /// Builds the list again from the active template (else "default"), putting the
    /// focus back on the focused agreement. Errors are shown; returns false when the
    /// list was not built.
    bool aRefreshExecute();
    /// Requests an agreement number for every eligible selected agreement without one.
    void aRegToSACEMExecute();
    /// Reads the state of the selected pending requests.
    void aGetSacemAPIStatusesExecute();
    /// Clears the rejected requests of the selected agreements without a number.
    void aResetRegToSACEMExecute();
    /// Opens the focused agreement in its record window.
    void aModifExecute();
    /// Opens the template editor on the active template, or shows "Template %s not found".
    void aEditListTemplatesExecute();
    /// A right-click on a row of the grid: a data row fills and shows the window's
    /// menu (showMenu false only fills it) and answers true; any other row is left
    /// to the frame (false).
    bool vListMouseDown(int gridRow, const QPoint &globalPos, bool showMenu = true);
    /// Makes the template of a "List templates" entry active and refreshes.
    void TemplateClick(QAction *item);
    void plsController1LanguageChanged();
    /// The navigator: insert, delete, edit, refresh and the duplication button; every
    /// click is marked handled.
    void NavButtonClick(int AButtonIndex, bool &ADone);

    /// Asks, then deletes the selected agreements with their actor, creator-society
    /// and publisher rows in one transaction, and refreshes. Returns true when they
    /// were deleted; an error is shown as "Erreur: %s" and nothing is deleted.
    bool DeleteSelectedAgreements();
    /// Copies the focused agreement with its royalty rows, actors and creator
    /// societies in one transaction, refreshes and opens the copy. Returns the new
    /// id; nothing when no agreement has the focus, it no longer exists or the copy
    /// failed (the error is shown).
    std::optional<int> DuplicateAgreement();

    /// The id of the agreements template of that name; 0 when none bears it.
    int TemplateId(const QString &name);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    int ActiveTemplateId();
    QWidget *placeWidget() const;
    bool m_shownOnce = false;
    bool m_closed = false;
};

/// The selected keys of a list ("7,12") as a checked list of integers for an IN
/// (…) macro, each once; nothing when a key is not an integer or there is none.
std::optional<QString> CheckedIdList(const QString &keys);

} // namespace kest::listviews
