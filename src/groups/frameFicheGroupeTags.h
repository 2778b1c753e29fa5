#pragma once

// The tags of one group: the group tags linked to it above, the group tags it does
// not carry below, and two buttons between them that link the chosen tag or remove
// the chosen link at once on the database.

#include <QWidget>

class QPushButton;

namespace kest::db {
class PgQuery;
class DatasetModel;
}

namespace kest::ui {
class DataGrid;
}

namespace kest::groups {

class TfrmFicheGroupeTags : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmFicheGroupeTags(QWidget *AOwner = nullptr);
    ~TfrmFicheGroupeTags() override;

    /// The group whose tags are shown; set by the window.
    int idgroupe = 0;

    kest::db::PgQuery *qTagLinks = nullptr;
    kest::db::DatasetModel *dsTagLinks = nullptr;
    kest::db::PgQuery *qAvailableTags = nullptr;
    kest::db::DatasetModel *dsAvailableTags = nullptr;
    kest::ui::DataGrid *gTagLinks = nullptr;
    kest::ui::DataGrid *gAvailableTags = nullptr;
    QPushButton *BAddTag = nullptr;
    QPushButton *BRemoveTag = nullptr;

    /// Links the tags list to the group row (its idgroupe) as master.
    void SetMaster(kest::db::PgQuery *groupRow);
    /// Reads both lists again for idgroupe.
    void Refresh();
    /// Links the focused available tag to the group; nothing without one.
    void BAddTagClick();
    /// Removes the focused link; nothing without one.
    void BRemoveTagClick();
    void retranslate();

private:
    void defineColumns();
    bool m_columnsSet = false;
};

} // namespace kest::groups
