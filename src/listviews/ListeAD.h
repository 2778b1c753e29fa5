#pragma once

// The rights-holder list window: the rights holders through the list frame and
// the user's active list template, with a search grid above it, from which
// rights holders are opened, created, duplicated, deleted and merged, dynamic
// work groups are made and two reports are printed (weighted profitability of
// one rights holder, state of the last balances of all).

#include "platform/report/ReportPreview.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QPushButton;

namespace kest::db {
class PgQuery;
}

namespace kest::report {
class Report;
class ReportPreview;
}

namespace kest::ui {
class VerticalGrid;
}

namespace kest::listviews {

class TfrmSmartList;

class TFListeAD : public QWidget
{
    Q_OBJECT
public:
    /// The window with its search grid and an empty list (built by the first
    /// refresh). It frees itself when closed.
    explicit TFListeAD(QWidget *AOwner = nullptr);
    ~TFListeAD() override;

    // ---- components
    TfrmSmartList *frmSmartList1 = nullptr;
    kest::ui::VerticalGrid *vgSearch = nullptr;
    QPushButton *bSearch = nullptr;
    QLabel *lAdvancedSearch = nullptr;
    QLabel *LSimpleSearch = nullptr;
    kest::db::PgQuery *q2 = nullptr;
    kest::db::PgQuery *qrent = nullptr;
    kest::db::PgQuery *qEtatComptes1 = nullptr;
    kest::db::PgQuery *qECCreditsEx = nullptr;
    QMenu *pmContextMenu = nullptr;
    QMenu *barListTemplates = nullptr;
    QMenu *barGroupes = nullptr;
    QMenu *barRapports = nullptr;
    QAction *aModifier = nullptr;
    QAction *aAjouter = nullptr;
    QAction *aSupprimer = nullptr;
    QAction *aCloneAD = nullptr;
    QAction *aMergeAD = nullptr;
    QAction *aCreerGroupe = nullptr;
    QAction *aCreerGroupeCopyright = nullptr;
    QAction *aCreerGroupeCopyrightEditeur = nullptr;
    QAction *aCreerGroupeCopyrightSousEditeur = nullptr;
    QAction *aCreerGroupeCopyrightAdministrateur = nullptr;
    QAction *aCalculRentabiliteNette = nullptr;
    QAction *aCalculRentabilitePonderee = nullptr;
    QAction *aEtatSoldes = nullptr;
    QAction *aEditListTemplates = nullptr;
    QAction *aRefresh = nullptr;

    // ---- state
    /// The name of the active list template of table ad.
    QString Template;
    /// The position of the window's own navigator button among the added ones.
    int NavBtn_Duplicate = -1;

    /// Builds the list again from the active template (else "default") and the
    /// search rows, keeping the focused rights holder. Errors are shown; returns
    /// false when the list was not built.
    bool aRefreshExecute();
    /// The filter callback: the search rows as conditions of the list statement.
    void BuildActorsSearch(TfrmSmartList *Sender);
    /// The navigator: insert, delete, edit, refresh and the duplication button.
    void NavButtonClick(int AButtonIndex, bool &ADone);
    /// A right-click on a data cell: fills and shows the row menu (showMenu false
    /// only fills it and sets the enabling).
    void vListMouseDown(const QPoint &globalPos, bool showMenu = true);
    void TemplateClick(QAction *item);
    void lAdvancedSearchClick();
    void LSimpleSearchClick();
    bool IsAdvancedSearch() const;

    void aModifierExecute();
    void aAjouterExecute();
    /// Asks, then deletes the selected rights holders and their directory links in
    /// one transaction. True when they were deleted. Holders still on works are
    /// refused with the works named; any other use is told in plain words.
    bool aSupprimerExecute();
    /// One line "holder : works" per selected holder that works still use.
    QString WorksUsingHolders(const QList<int> &ids);
    /// Copies the focused rights holder (and, for a group, its members) and opens
    /// the copy. Returns the new id.
    std::optional<int> aCloneADExecute();
    /// Merges the selected rights holders; true when a merge was committed.
    bool aMergeADExecute();
    /// The five group actions: 0 plain, 1 copyright only, 2 publisher,
    /// 3 sub-publisher, 4 administrator. Returns the new group's id.
    std::optional<int> CreerGroupe(int kind);
    void aEditListTemplatesExecute();
    /// The net profitability of the works in which the focused rights holder has a
    /// copyright line, over every computed line, previewed modally.
    void aCalculRentabiliteNetteExecute();
    void aCalculRentabilitePondereeExecute();
    void aEtatSoldesExecute();

    /// The dynamic-group condition of a kind over a selection ("IDAD=7,12" …).
    static QString GroupCondition(int kind, const QString &selection);
    /// The pattern of a search row: "%" appended (and prepended when around),
    /// "*" read as "%", "%%" as "%".
    static QString SearchPattern(const QString &value, bool around);

    /// The two reports as they are printed, for the preview and for tests. The
    /// weighted one reads the open qrent, the other the open qEtatComptes1.
    std::unique_ptr<kest::report::Report> BuildRentReport(const QString &name);
    std::unique_ptr<kest::report::Report> BuildEtatComptesReport();
    /// The preview last shown by a report action (null once closed).
    kest::report::ReportPreview *lastPreview() const;

    /// The id of a template of ad; 0 when none bears the name.
    int TemplateId(const QString &name);
    void plsController1LanguageChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void BuildSearchRows();
    QString Text(const QString &row) const;
    bool m_shownOnce = false;
    QPointer<kest::report::ReportPreview> m_preview;
};

} // namespace kest::listviews
