#pragma once

// The rights lines list: royalty lines searched by import, group, period,
// dynamic condition, family, film code, title, work code and supplier, shown
// through the list frame with the user's list template, tagged and coloured by
// their tags, duplicated, edited and deleted.

#include "platform/ui/CellStyle.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QAction;
class QLabel;
class QMenu;
class QPoint;
class QPushButton;

namespace kest::db {
class PgQuery;
}

namespace kest::ui {
class VerticalGrid;
}

namespace kest::records {
class TFFicheDroit;
}

namespace kest::listviews {

class TfrmSmartList;

class TFRights : public QWidget
{
    Q_OBJECT
public:
    /// The window with its search rows and an empty list (the list is built by the
    /// first search). It frees itself when closed.
    explicit TFRights(QWidget *AOwner = nullptr);
    ~TFRights() override;

    // ---- components
    TfrmSmartList *frmSmartList1 = nullptr;
    kest::ui::VerticalGrid *vgSearch = nullptr;
    QPushButton *bSearch = nullptr;
    QLabel *lAdvancedSearch = nullptr;
    QLabel *LSimpleSearch = nullptr;
    kest::db::PgQuery *q2 = nullptr;
    /// The window's menu: the tags, then the templates.
    QMenu *pmContext = nullptr;
    QMenu *mTags = nullptr;      ///< "Associer le tag..."
    QMenu *mTemplates = nullptr; ///< "List templates"
    QAction *aEditListTemplates = nullptr;

    // ---- state
    /// The name of the active list template of table rights.
    QString Template;
    /// The position of the duplication button among the navigator's added buttons.
    int NavBtn_Duplicate = -1;
    /// Tag id to the position of its style in srTags; rebuilt at every search.
    QHash<int, int> TagColors;
    QList<kest::ui::CellStyle> srTags;

    /// Builds and opens the list from the active template (else "default", created
    /// when the table has no template) and the search rows. Errors are shown; returns
    /// false when the list was not built.
    bool bSearchClick();
    /// The filter callback: the search rows as conditions of the list statement.
    void BuildRightsSearch(TfrmSmartList *Sender);
    /// The import numbers of a "N° import" text as the statement writes them
    /// ("12,13,0"): the items up to the first empty one, those above 0 or exactly "0",
    /// as decimal integers; empty when none is kept.
    static QString ImportIdList(const QString &text);

    /// The navigator: insert, delete, edit, refresh and the duplication button; every
    /// click is marked handled.
    void NavButtonClick(int AButtonIndex, bool &ADone);
    /// A new line in the line window.
    kest::records::TFFicheDroit *InsertLine();
    /// The focused line in the line window; nullptr without one.
    kest::records::TFFicheDroit *EditFocusedLine();
    /// Asks, deletes the selected lines in one transaction and searches again.
    bool DeleteSelectedLines();
    /// Copies the focused line in one transaction, opens the copy and tells it; the list
    /// is not searched again. Returns the copy's id; nothing when no line has the focus
    /// or the copy failed (the error is shown).
    std::optional<int> DuplicateFocusedLine();

    /// A right-click on a row of the list: a data row fills the menu and, with showMenu,
    /// shows it (true); any other row is left to the frame (false).
    bool vListMouseDown(int gridRow, const QPoint &globalPos, bool showMenu = true);
    /// Fills the tag and template sub-menus.
    void FillPopup();
    /// A template of the sub-menu becomes the active one and the list is searched.
    void TemplateClick(QAction *item);
    /// A tag of the sub-menu (-1: "Supprimer le tag") for the selected lines, then the search.
    void TagClick(int idtag);
    /// Opens the template editor on the active template (exact name); without one the
    /// active template becomes "default".
    void aEditListTemplatesExecute();

    void lAdvancedSearchClick();
    void LSimpleSearchClick();
    bool IsAdvancedSearch() const;
    /// Fits the search rows' height to the rows on screen, at most two thirds of the window.
    void FitSearchPanel();
    /// The height the rows on screen need, lines included.
    int SearchRowsHeight() const;

    /// The look of a cell: its line's tag colour when the template shows the tag, else
    /// the frame's own.
    std::optional<kest::ui::CellStyle> ContentStyle(int sourceRow, const QString &field) const;

    void FormShow();
    void FormClose();
    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void BuildSearchRows();
    QString Text(const QString &row) const;
    QWidget *placeWidget() const;
    bool m_shownOnce = false;
    bool m_closed = false;
};

} // namespace kest::listviews
