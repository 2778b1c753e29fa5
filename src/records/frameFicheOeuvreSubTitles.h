#pragma once

// The other titles of a work (rows of subtitles).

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

class TfrmFicheOeuvreSubtitles : public QWidget,
                                 public IFrameSetUniqueId,
                                 public IFrameInstanciate,
                                 public IFrameCloseQuery
{
    Q_OBJECT
public:
    explicit TfrmFicheOeuvreSubtitles(QWidget *AOwner = nullptr);
    ~TfrmFicheOeuvreSubtitles() override;

    kest::db::PgQuery *qSubtitles = nullptr;
    kest::db::DatasetModel *dsSubtitles = nullptr;
    kest::ui::DataGrid *gSubtitles = nullptr;

    void SetUniqueId(int id) override;
    /// Opens the list the first time; later activations keep the rows read.
    void Instanciate() override;
    void FrameCloseQuery(bool &CanClose) override;
    void retranslate();

private:
    int idoeu = 0;
};

} // namespace kest::records
