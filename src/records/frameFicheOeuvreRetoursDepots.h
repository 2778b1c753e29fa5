#pragma once

// The registration returns of a work (the acknowledgements of its registrations,
// rows of importdetails), most recent import first. Their cells can be corrected.

#include "records/zelFrames.h"

#include <QWidget>

namespace kest::db {
class PgQuery;
class DatasetModel;
}

namespace kest::ui {
class DataGrid;
}

namespace kest::records {

class TfrmFicheOeuvreRetoursDepots : public QWidget,
                                     public IFrameSetUniqueId,
                                     public IFrameInstanciate,
                                     public IFrameCloseQuery
{
    Q_OBJECT
public:
    explicit TfrmFicheOeuvreRetoursDepots(QWidget *AOwner = nullptr);
    ~TfrmFicheOeuvreRetoursDepots() override;

    kest::db::PgQuery *qRetours = nullptr;
    kest::db::DatasetModel *dsRetours = nullptr;
    kest::ui::DataGrid *gRetours = nullptr;

    void SetUniqueId(int id) override;
    /// Opens the list the first time; later activations keep the rows read.
    void Instanciate() override;
    /// A cell being corrected is written, without a question, as leaving its row
    /// would; a refused write keeps the window open.
    void FrameCloseQuery(bool &CanClose) override;
    void retranslate();

private:
    int idoeu = 0;
};

} // namespace kest::records
