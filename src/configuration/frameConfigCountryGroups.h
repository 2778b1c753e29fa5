#pragma once

// The page "Groupes de pays": named groups of territories and, for each group,
// the territories it includes or excludes. Territories are added from the list
// of those not in the group yet and removed again, both stored at once.

#include "configuration/ConfigPageGrids.h"

#include <QWidget>

class QPushButton;

namespace kest::configuration {

class TfrmConfigCountryGroups : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigCountryGroups(QWidget *parent = nullptr);
    ~TfrmConfigCountryGroups() override;

    kest::db::PgQuery *qCountryGroups = nullptr;
    kest::db::DatasetModel *dsCountryGroups = nullptr;
    kest::db::PgQuery *qIncluded = nullptr;
    kest::db::DatasetModel *dsIncluded = nullptr;
    kest::db::PgQuery *qAvailable = nullptr;
    kest::db::DatasetModel *dsAvailable = nullptr;
    kest::ui::DataGrid *vCountryGroups = nullptr;
    kest::ui::DataGrid *cxGrid2DBTableView1 = nullptr;
    kest::ui::DataGrid *vAvailable = nullptr;
    QPushButton *BAdd = nullptr;
    QPushButton *BRemove = nullptr;

    void OpenFrame();
    void Post();
    void Cancel();
    void OnCloseQuery(bool &CanClose);

    /// Adds the focused available territory to the current group.
    void BAddClick();
    /// Removes the focused associated territory, without a question.
    void BRemoveClick();
    /// "Ajouter" and "Retirer" only while the current group is not being inserted.
    void dsCountryGroupsStateChange();
    void qCountryGroupsAfterPost(kest::db::PgQuery &DataSet);
    void qCountryGroupsAfterDelete(kest::db::PgQuery &DataSet);
    /// Reads the available, then the associated territories again.
    void Refresh();

    void retranslate();

private:
    pagegrid::Followers m_followers;
};

} // namespace kest::configuration
