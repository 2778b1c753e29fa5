#pragma once

// The page "Groupes de rubriques": named groups of society headings (used by the
// hit parade to keep the distribution lines of some headings only). The groups
// are listed on the left; every heading is listed on the right with a mark on the
// members of the current group, and two buttons add or remove the selected ones.

#include "configuration/ConfigPageGrids.h"

#include <QWidget>

class QPushButton;

namespace kest::configuration {

class TfrmConfigGroupesRubriquesSacem : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigGroupesRubriquesSacem(QWidget *parent = nullptr);
    ~TfrmConfigGroupesRubriquesSacem() override;

    kest::db::PgQuery *TGroupesRubriques = nullptr;
    kest::db::DatasetModel *dsGroupesRubriques = nullptr;
    kest::ui::DataGrid *GGroupesRub = nullptr;
    /// Every heading with ismember for the current group.
    kest::db::PgQuery *qRubsDuGroupe = nullptr;
    kest::db::DatasetModel *dsRubsDuGroupe = nullptr;
    kest::ui::DataGrid *vRubsDuGroupe = nullptr;
    kest::db::PgQuery *q = nullptr;
    QPushButton *BNewGroup = nullptr;
    QPushButton *BDelGroup = nullptr;
    QPushButton *BAddToGroupeRub = nullptr;
    QPushButton *BRemoveFromGroupRub = nullptr;

    void OpenFrame();
    void Post();
    void Cancel();
    void OnCloseQuery(bool &CanClose);

    /// Appends a group without a name and stores it at once.
    void BNewGroupClick();
    /// Deletes the current group and its memberships after confirmation.
    void BDelGroupClick();
    /// Adds the selected headings that are not members yet.
    void BAddToGroupeRubClick();
    /// Removes the selected headings that are members.
    void BRemoveFromGroupRubClick();

    void retranslate();

private:
    /// The selected headings (the focused one when none is selected): code and mark.
    QList<std::pair<int, bool>> selectedHeadings() const;
};

} // namespace kest::configuration
