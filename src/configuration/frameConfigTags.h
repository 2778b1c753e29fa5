#pragma once

// The page "Tags": the three vocabularies of tags (works, groups of works, rights
// lines), each with its colour; a work tag can become a dynamic group of the
// works that carry it.

#include "configuration/ConfigPageGrids.h"

#include <QColor>
#include <QWidget>

namespace kest::configuration {

class TfrmConfigTags : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigTags(QWidget *parent = nullptr);
    ~TfrmConfigTags() override;

    kest::db::PgQuery *qWorkTags = nullptr;
    kest::db::DatasetModel *dsWorkTags = nullptr;
    kest::db::PgQuery *qGroupTags = nullptr;
    kest::db::DatasetModel *dsGroupTags = nullptr;
    kest::ui::DataGrid *vWorkTags = nullptr;
    kest::ui::DataGrid *vGroupTags = nullptr;
    /// On the shared rights tags DM.qRightsTags.
    kest::ui::DataGrid *vRightsTags = nullptr;

    /// The preset colours of the group tags' colour chooser.
    static QList<QColor> groupTagPresets();

    void OpenFrame();
    void Post();
    void Cancel();
    void OnCloseQuery(bool &CanClose);

    void qWorkTagsAfterInsert(kest::db::PgQuery &DataSet);
    void qGroupTagsAfterInsert(kest::db::PgQuery &DataSet);
    /// The work tags' own button (16): a dynamic group of the works carrying the
    /// focused tag; the other buttons keep their action.
    void vWorkTagsNavigatorButtonsButtonClick(int AButtonIndex, bool &ADone);
    /// Asks for the colour of the focused row of a grid's "color" column.
    void chooseColor(kest::ui::DataGrid *grid, const QList<QColor> &presets);

    void retranslate();

protected:
    /// Backspace on a colour cell clears the colour.
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace kest::configuration
