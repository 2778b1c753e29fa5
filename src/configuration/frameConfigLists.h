#pragma once

// The page "Listes": named lists of key and value pairs, which other parts of the
// program read (the properties of business-management activities take their
// values from a list; the sound-recording export reads "Label codes SCPP"). The
// lists are the shared dataset DM.qLists; the items are the page's own.

#include "configuration/ConfigPageGrids.h"

#include <QWidget>

namespace kest::configuration {

class TfrmConfigLists : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigLists(QWidget *parent = nullptr);
    ~TfrmConfigLists() override;

    kest::ui::DataGrid *vLists = nullptr;
    kest::db::PgQuery *qListItems = nullptr;
    kest::db::DatasetModel *dsListItems = nullptr;
    kest::ui::DataGrid *vListItems = nullptr;

    void OpenFrame();
    void Post();
    void Cancel();
    void OnCloseQuery(bool &CanClose);

    /// The items grid only while the lists have a stored current row.
    void dsListsStateChange();
    /// A new item belongs to the current list.
    void qListItemsAfterInsert(kest::db::PgQuery &DataSet);
    /// The items' own button (16): a copy of the focused item's value, without a
    /// key, stored at once; the other buttons keep their action.
    void vListItemsNavigatorButtonsButtonClick(int AButtonIndex, bool &ADone);

    void retranslate();

private:
    pagegrid::Followers m_followers;
};

} // namespace kest::configuration
