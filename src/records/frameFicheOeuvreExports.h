#pragma once

// The registration exports that contain a work, newest first (read-only).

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

class TfrmFicheOeuvreExports : public QWidget, public IFrameSetUniqueId, public IFrameInstanciate
{
    Q_OBJECT
public:
    explicit TfrmFicheOeuvreExports(QWidget *AOwner = nullptr);
    ~TfrmFicheOeuvreExports() override;

    kest::db::PgQuery *qExports = nullptr;
    kest::db::DatasetModel *dsExports = nullptr;
    kest::ui::DataGrid *gExports = nullptr;

    void SetUniqueId(int id) override;
    /// Opens the list the first time; later activations keep the rows read (the
    /// navigator's refresh reads them again).
    void Instanciate() override;
    void retranslate();

private:
    int idoeu = 0;
};

} // namespace kest::records
