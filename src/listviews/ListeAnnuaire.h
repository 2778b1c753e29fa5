#pragma once

// The directory list window ("Zivoziro"): the directory entries through the
// list frame and the user's active list template, from which entries are
// opened, created, duplicated and deleted.

#include <QString>
#include <QWidget>

#include <optional>

class QAction;
class QMenu;

namespace kest::db {
class PgConnection;
class PgQuery;
}

namespace kest::listviews {

class TfrmSmartList;

class TFListeAnnuaire : public QWidget
{
    Q_OBJECT
public:
    /// The window on APgConnection; the three flags name the program that opens it
    /// and go to every entry window it opens. It frees itself when closed.
    TFListeAnnuaire(QWidget *AOwner, bool AIsDidedi, bool AIsOrvane, bool AIsBelmis,
                    kest::db::PgConnection *APgConnection);
    ~TFListeAnnuaire() override;

    // ---- components
    TfrmSmartList *frmSmartList1 = nullptr;
    kest::db::PgQuery *q2 = nullptr;
    QMenu *pmContextMenu = nullptr;
    QMenu *barListTemplates = nullptr;
    QAction *aModif = nullptr;
    QAction *aEditListTemplates = nullptr;
    QAction *aRefresh = nullptr;

    // ---- state
    /// The name of the active list template.
    QString Template;
    /// The position of the window's own navigator button among the added ones.
    int NavBtn_Duplicate = -1;
    kest::db::PgConnection *PgConnection = nullptr;
    bool IsDidedi = false;
    bool IsOrvane = false;
    bool IsBelmis = false;

    void FormShow();
    void FormClose();
    /// Builds the list again from the active template (else "default"), keeping the
    /// focused entry. Errors are shown; returns false when the list was not built.
    bool aRefreshExecute();
    /// Opens the focused entry in its record window.
    void aModifExecute();
    /// Opens the template editor on the active template, or shows "Template %s not found".
    void aEditListTemplatesExecute();
    /// A right-click on a data cell: fills and shows the context menu (showMenu false
    /// only fills it).
    void vListMouseDown(const QPoint &globalPos, bool showMenu = true);
    /// Makes the template of a "List templates" entry active and refreshes.
    void TemplateClick(QAction *item);
    void plsController1LanguageChanged();
    /// The navigator: insert, delete, edit, refresh and the duplication button.
    void NavButtonClick(int AButtonIndex, bool &ADone);

    /// Asks, then deletes the focused entry and its links in one transaction, and
    /// refreshes. Returns true when it was deleted; a refusal of the server is shown
    /// and leaves everything as it was.
    bool DeleteFocusedEntry();
    /// Copies the focused entry's row (not its links), opens the copy and refreshes.
    /// Returns the new id; nothing when there is no focused entry or the copy failed
    /// (the error is shown).
    std::optional<int> DuplicateFocusedEntry();

    /// The id of a template of the directory; 0 when none bears the name.
    int TemplateId(const QString &name);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    int ActiveTemplateId();
    bool m_shownOnce = false;
};

} // namespace kest::listviews
