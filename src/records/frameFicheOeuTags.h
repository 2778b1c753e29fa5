#pragma once

// The tags of one work: the tags linked to it and the work tags it does not carry,
// side by side, with a button that links the chosen tag and one that removes the
// chosen link, each at once on the database. The work window holds two of these
// frames (the "Tags" page of "Généralités" and the "Groupes et tags" tab).

#include "records/zelFrames.h"

#include <QWidget>

class QPushButton;

namespace kest::db {
class PgQuery;
class DatasetModel;
}

namespace kest::ui {
class DataGrid;
}

namespace kest::records {

class TfrmFicheOeuTags : public QWidget, public IFrameSetUniqueId, public IFrameInstanciate, public IFrameCloseQuery
{
    Q_OBJECT
public:
    explicit TfrmFicheOeuTags(QWidget *AOwner = nullptr);
    ~TfrmFicheOeuTags() override;

    // ---- components
    kest::db::PgQuery *qTagLinks = nullptr;
    kest::db::DatasetModel *dsTagLinks = nullptr;
    kest::db::PgQuery *qAvailableTags = nullptr;
    kest::db::DatasetModel *dsAvailableTags = nullptr;
    kest::ui::DataGrid *gTagLinks = nullptr;
    kest::ui::DataGrid *gAvailableTags = nullptr;
    QPushButton *bAdd = nullptr;
    QPushButton *bRemove = nullptr;

    // ---- frame protocol
    void SetUniqueId(int id) override;
    /// Opens both lists, or reads them again when they are open.
    void Instanciate() override;
    void FrameCloseQuery(bool &CanClose) override;

    int IdOeu() const { return idoeu; }

    /// Links the chosen available tag to the work (unless the work carries it
    /// already), then reads both lists again. Nothing without a chosen tag.
    void bAddClick();
    /// Removes the chosen link, then reads both lists again. Nothing without one.
    void bRemoveClick();

    void retranslate();

private:
    void rereadBoth();
    int idoeu = 0;
};

} // namespace kest::records
