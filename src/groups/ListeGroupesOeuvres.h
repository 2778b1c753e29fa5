#pragma once

// The list window of groups of works, for one kind of group ("groupes", "films",
// "disques", "recueils"): a tree of group tags with three pseudo entries on the left,
// the configurable list of groups on the right, and the actions on groups, their tags
// and the dynamic groups.

#include "platform/ui/CellStyle.h"
#include "platform/ui/DataGrid.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPoint;
class QToolButton;

namespace kest::db {
class DatasetModel;
class PgQuery;
}

namespace kest::listviews {
class TfrmSmartList;
}

namespace kest::groups {

class TFListeGroupesOeuvres : public QWidget
{
    Q_OBJECT
public:
    /// The window for one kind of group ("groupes", "films", "disques" or "recueils");
    /// it frees itself when closed. The list is loaded when it is first shown.
    TFListeGroupesOeuvres(QWidget *AOwner, const QString &AVirtualTableName);
    ~TFListeGroupesOeuvres() override;

    // ---- components
    kest::ui::DataGrid *gTags = nullptr; ///< the tag tree (view vTags)
    kest::db::PgQuery *qTags = nullptr;
    kest::listviews::TfrmSmartList *frmSmartList1 = nullptr;
    QToolButton *BShowHideSearchPanel = nullptr;
    QLabel *lFiltrer = nullptr;
    QLineEdit *ESearch = nullptr;
    QToolButton *bCalculDeRentabilite = nullptr;
    QToolButton *bHitParadeGroupes = nullptr;
    QToolButton *bRebuildAllDynamicgroups = nullptr;
    QToolButton *bGenDocs = nullptr;
    QToolButton *bDanger = nullptr;
    QAction *aCreateGroup = nullptr;
    QAction *aOpenGroup = nullptr;
    QAction *aDeleteGroups = nullptr;
    QAction *aEditListTemplates = nullptr;
    QAction *aCalculDeRentabilite = nullptr;
    QAction *aHitParadeGroupes = nullptr;
    QAction *aRebuildAllDynamicgroups = nullptr;
    QAction *bGenOneDocPerGroup = nullptr;          ///< "Générer un document par groupe visible"
    QMenu *siGenOneDocPerGroup = nullptr;           ///< its templates (bGenOneDocPerGroup opens it)
    QAction *SupprimerlesoeuvresdugroupeDANGER1 = nullptr;
    QMenu *pm = nullptr;             ///< the row menu of the list
    QMenu *siTags = nullptr;         ///< "Associer le tag"
    QMenu *siRemoveTag = nullptr;    ///< "Retirer le tag..."
    QMenu *siGenDocs = nullptr;
    QMenu *siGenMultiDocs = nullptr;
    QAction *bViewContract = nullptr;
    QAction *bRebuildThisGroup = nullptr;
    QMenu *barListTemplates = nullptr;
    QMenu *pmTags = nullptr;         ///< the menu of a tag row
    QAction *BRenameTag = nullptr;
    QAction *dxBarButton3 = nullptr; ///< the dynamic group of a tag
    QMenu *barGenOneDocForTag = nullptr;

    // ---- state
    /// The kind of group the window lists.
    const QString VirtualTableName;
    /// The list template in use; empty until the first load.
    QString Template;
    /// The position of the "Clone" button among the list navigator's added buttons.
    int NavBtn_Duplicate = -1;

    /// The pseudo entries' texts, the tree, the list, the focus in the filter box.
    void FormShow();
    /// Loads the list from Template, else the kind's default template (made when the
    /// kind has none). Errors are shown; false when the list was not built.
    bool RefreshGroupsList();
    /// The tag tree's condition and the kind's condition.
    void AddGroupsFilter(kest::listviews::TfrmSmartList *Sender);
    /// Rebuilds "Associer le tag" and the tag colours.
    void FillTagsMenu();
    /// Reads the tree again, keeping its focused entry (the list is reloaded only when
    /// that entry is gone).
    void RefreshTags();
    /// The list navigator: insert, delete, edit, refresh and "Clone"; all handled.
    void GroupsNavButtonClick(int AButtonIndex, bool &ADone);
    /// The tree navigator: refresh and the new-tag button; all handled.
    void TagsNavButtonClick(int AButtonIndex, bool &ADone);

    /// Creates a group of the window's kind and opens it; its id, nothing on error.
    std::optional<int> aCreateGroupExecute();
    void aOpenGroupExecute();
    /// Copies the focused group ("Dupli_" + name, condition, works) in one
    /// transaction; the copy's id, nothing when none was made (the error is shown).
    std::optional<int> BDupliquerClick();
    /// Asks, then deletes the selected groups in one transaction; true when deleted.
    bool aDeleteGroupsExecute();
    /// Asks, then deletes the works of the focused group and its work links in one
    /// transaction; true when deleted.
    bool SupprimerlesoeuvresdugroupeDANGER1Click();
    void aRebuildAllDynamicgroupsExecute();
    void bRebuildThisGroupClick();
    /// The dynamic group of the focused tag; its id, nothing on error.
    std::optional<int> dxBarButton3Click();
    /// The net profitability of the focused group's works over every computed
    /// line, previewed modally.
    void aCalculDeRentabiliteExecute();
    void aHitParadeGroupesExecute();
    void aEditListTemplatesExecute();
    void bViewContractClick();

    /// Fills a template sub-menu with the templates of that object type ('G', 'W', 'T').
    void FillDocumentTemplatesMenu(QMenu *menu, QChar objecttype);
    /// The template for the focused group (the generator window left open).
    void GenDoc(int iddocumenttemplate, const QString &path);
    /// The template for each work of the focused group, by title, each window closed after its document.
    void GenMultiDoc(int iddocumenttemplate, const QString &path);
    /// The template for each group the list shows, each window closed after its document.
    void GenOneDocPerGroup(int iddocumenttemplate, const QString &path);
    /// The template for the focused tag; a template that assembles generates it for each
    /// group of the tag, in link order, and joins the files into the tag's document.
    void GenOneDocPerTag(int iddocumenttemplate, const QString &path);

    void CreateTag();
    void BRenameTagClick();
    /// Links the entry's tag to every selected group that lacks it.
    void AddTagItemClick(QAction *item);
    /// Links the groups to the tag, each at most once; an error on one group is shown
    /// and the next is tried. The tree is read again when a link was made. Returns the
    /// number of links made.
    int LinkGroupsToTag(int idtag, const QVariantList &groups);
    /// A drop of group keys on the tree row targetSourceRow (-1: outside any row).
    bool vTagsDragDrop(const kest::ui::DataGrid::KeyDrop &drop, int targetSourceRow);
    /// Fills "Retirer le tag..." with the focused group's tags.
    void siRemoveTagPopup();
    void RemoveTagItemClick(QAction *item);

    /// A right-click on a data row of the list: fills and enables the row menu, shows
    /// it when showMenu, and answers true; any other row is left to the frame.
    bool vGroupesMouseDown(int gridRow, const QPoint &globalPos, bool showMenu = true);
    bool vTagsMouseDown(int gridRow, const QPoint &globalPos, bool showMenu = true);
    void ListTemplateItemClick(QAction *item);
    /// Filters the loaded rows by the filter box's text.
    void ESearchKeyUp();
    void BShowHideSearchPanelClick();
    void plsController1LanguageChanged();

    /// The caption of the window for its kind.
    QString KindCaption() const;
    /// The group type of the kind (0 for "groupes").
    int KindType() const;
    /// The look of a tree row of that tag; nothing for a tag without colour.
    std::optional<kest::ui::CellStyle> vTagsStylesGetContentStyle(int idtag) const;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void OpenTags();
    void UpdateFocusedActions();
    std::optional<int> FocusedGroup() const;
    std::optional<int> FocusedTag() const;
    QString RegistryKey() const;

    kest::db::PgQuery *q1 = nullptr;
    kest::db::DatasetModel *dsTags = nullptr;
    QHash<int, kest::ui::CellStyle> m_tagStyles;
    bool m_shownOnce = false;
    bool m_closed = false;
    bool m_readingTags = false;
};

} // namespace kest::groups
