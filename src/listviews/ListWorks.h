#pragma once

// The works list window: criteria rows above the list of works, built from the
// user's active list template and the works catalogue.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace kest::db {
class PgQuery;
class DatasetModel;
}

namespace kest::ui {
class VerticalGrid;
}

namespace kest::statements {
class TFVerifReversements;
}

namespace kest::listviews {

class TfrmSmartList;

class TFListWorks : public QWidget
{
    Q_OBJECT
public:
    /// The window, with its criteria and an empty list (the list is built by the first
    /// search). A child window: the main window puts it in its document area.
    explicit TFListWorks(QWidget *AOwner = nullptr);
    ~TFListWorks() override;

    // ---- components
    TfrmSmartList *frmSmartList1 = nullptr;
    kest::ui::VerticalGrid *vgFilters = nullptr;
    QPushButton *bSearch = nullptr;
    QLabel *lAdvancedSearch = nullptr;
    QLabel *LSimpleSearch = nullptr;
    QToolButton *lgSearchButton0 = nullptr; ///< shown while the title is a pattern
    QToolButton *lgSearchButton1 = nullptr; ///< shown while the title is a full-text query
    kest::db::PgQuery *qTags = nullptr;
    kest::db::DatasetModel *dsTags = nullptr;
    kest::db::PgQuery *q2 = nullptr;
    /// Models over the central module's groups list and companies, for the drop-downs.
    kest::db::DatasetModel *dsListeGroupesOeuvres = nullptr;
    kest::db::DatasetModel *dsSocietes = nullptr;
    /// The group around the list, with the button in its caption that opens pmActions.
    QWidget *dxLayoutGroup1 = nullptr;
    QToolButton *dxLayoutGroup1Button0 = nullptr;
    /// The window's menu: the actions, then the sub-menu of list templates.
    QMenu *pmActions = nullptr;
    QMenu *bListTemplates = nullptr;
    QAction *aNewWork = nullptr;
    QAction *aEditWork = nullptr;
    QAction *aDeleteWorks = nullptr;
    QAction *aCloneWork = nullptr;
    QAction *aMergeWorks = nullptr;
    QAction *aApplyTemplate = nullptr;
    QAction *aCreateGroup = nullptr;
    QAction *aVerifyPayouts = nullptr;
    QAction *aEditListTemplates = nullptr;

    // ---- state
    /// The name of the active list template of table oeu.
    QString Template;
    /// 0: the title criterion is a pattern; 1: a full-text query.
    int SearchMode = 0;
    /// The position of the duplication button among the navigator's added buttons.
    int NavBtn_Duplicate = -1;

    /// Shows the payout check of a work and returns once it is closed; the default
    /// shows it as a modal window. Tests replace it.
    std::function<void(kest::statements::TFVerifReversements &)> runPayoutCheck;

    /// Builds and opens the list from the active template and the criteria. Errors of
    /// the list statement are shown; returns false when the list was not built.
    bool bSearchClick();
    /// The filter callback: the criteria as conditions of the list statement.
    void BuildWorksSearch(TfrmSmartList *Sender);

    /// The navigator: insert (6) new work, delete (8), edit (9, also a double-click),
    /// refresh (12) and the duplication button; the frame adds nothing of its own.
    void WorksNavButtonClick(int AButtonIndex, bool &ADone);
    /// Opens the work window of the focused work, or of each selected work (asking
    /// first from six works on).
    void EditWorks();

    // ---- actions
    /// Fills the sub-menu of templates, enables the actions for the selection and,
    /// with showMenu, shows pmActions at globalPos.
    void PopupActions(const QPoint &globalPos, bool showMenu = true);
    /// A right-click on a data cell of the list.
    void vListMouseDown(const QPoint &globalPos);
    void dxLayoutGroup1Button0Click();
    /// aCreateGroup follows the number of selected rows.
    void vListSelectionChanged();
    /// A template of the sub-menu becomes the active one and the list is searched.
    void TemplateClick(QAction *item);
    void aNewWorkExecute();
    /// Asks, then deletes the selected works in one statement and searches again.
    /// True when they were deleted.
    bool aDeleteWorksExecute();
    /// Copies the focused work under each title typed, with its copyright lines and
    /// royalty rows; from two lines on, in a new temporary group. Returns the new ids.
    QList<int> aCloneWorkExecute();
    /// Merges the two selected works; false when refused or not merged.
    bool aMergeWorksExecute();
    void aApplyTemplateExecute();
    void aVerifyPayoutsExecute();
    void aCreateGroupExecute();
    void aEditListTemplatesExecute();
    void lAdvancedSearchClick();
    void LSimpleSearchClick();
    /// Flips SearchMode.
    void lgSearchButton0Click();
    void FormShow();
    void FormClose();
    void plsController1LanguageChanged();

    /// The id of the template used by the search: the active one, else "default";
    /// a "default" template is created when the table has neither.
    int ActiveTemplateId();
    /// True while the advanced criteria are shown.
    bool IsAdvancedSearch() const;

    /// The pattern of a criterion: "%" appended, "*" read as "%", "%%" as "%".
    static QString SearchPattern(const QString &value);
    /// The caption of a quality check (0 to 11).
    static QString ProblemCaption(int check);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void BuildCriteria();
    void AddProblem(TfrmSmartList *Sender, int check);
    void BuildActions();
    int SelectedCount() const;
    void BuildPresign();
    void ShowSearchMode();
    QString Text(const QString &row) const;
    bool m_shownOnce = false;
    QLabel *m_listCaption = nullptr;
    QLabel *m_searchCaption = nullptr;
};

} // namespace kest::listviews
