#pragma once

// The works list window: criteria rows above the list of works, built from the
// user's active list template and the works catalogue.

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace kest::db {
class PgQuery;
class DatasetModel;
}

namespace kest::ui {
class VerticalGrid;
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

    // ---- state
    /// The name of the active list template of table oeu.
    QString Template;
    /// 0: the title criterion is a pattern; 1: a full-text query.
    int SearchMode = 0;

    /// Builds and opens the list from the active template and the criteria. Errors of
    /// the list statement are shown; returns false when the list was not built.
    bool bSearchClick();
    /// The filter callback: the criteria as conditions of the list statement.
    void BuildWorksSearch(TfrmSmartList *Sender);

    /// The navigator: refresh searches again; creating, deleting and opening works
    /// belong to the record windows and do nothing yet.
    void WorksNavButtonClick(int AButtonIndex, bool &ADone);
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
    void BuildPresign();
    void ShowSearchMode();
    QString Text(const QString &row) const;
    bool m_shownOnce = false;
};

} // namespace kest::listviews
