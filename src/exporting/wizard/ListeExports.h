#pragma once

// The list of recorded catalogue exports ("Liste des exports"): one row per export
// file through the list frame and the user's active list template, read-only, from
// which a dynamic group of an export's works is made.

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
}

namespace kest::exporting {

class TFListeExports : public QWidget
{
    Q_OBJECT
public:
    /// The window on the main connection, with an empty list (the list is built when
    /// it is first shown). It frees itself when closed.
    explicit TFListeExports(QWidget *AOwner = nullptr);
    ~TFListeExports() override;

    // ---- components
    kest::listviews::TfrmSmartList *frmSmartList1 = nullptr;
    kest::db::PgQuery *q2 = nullptr;
    QMenu *pmContextMenu = nullptr;
    QMenu *barListTemplates = nullptr;
    QAction *aEditListTemplates = nullptr;

    // ---- state
    /// The name of the active list template.
    QString Template;
    /// The position of the group button among the navigator's added buttons.
    int NavBtn_CreateGroup = -1;

    void FormShow();
    void FormClose();
    /// Builds the list from the active template (else "default", made when missing),
    /// putting the focus back on the focused export. Errors are shown; returns false
    /// when the list was not built.
    bool SetupExportsList();
    /// A right-click on a row of the grid: a data row fills and shows the template
    /// menu (showMenu false only fills it) and answers true; any other row is left to
    /// the frame (false).
    bool vListMouseDown(int gridRow, const QPoint &globalPos, bool showMenu = true);
    /// Makes the template of a "List templates" entry active and builds the list again.
    void TemplateClick(QAction *item);
    /// Opens the template editor on the active template, or shows "Template %s not found".
    void aEditListTemplatesExecute();
    /// The navigator: refresh and the group button; every click is marked handled.
    void NavButtonClick(int AButtonIndex, bool &ADone);
    /// Makes a dynamic group of the focused export's works and opens it. Returns the
    /// group's id; nothing when no export has the focus or the creation failed (the
    /// error is shown).
    std::optional<int> CreateGroupFromFocusedExport();
    void plsController1LanguageChanged();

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

} // namespace kest::exporting
