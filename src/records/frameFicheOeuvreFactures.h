#pragma once

// The invoices that bill a work (read-only); a double-click opens the invoice.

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

class TfrmFicheOeuvreFactures : public QWidget, public IFrameSetUniqueId, public IFrameInstanciate
{
    Q_OBJECT
public:
    explicit TfrmFicheOeuvreFactures(QWidget *AOwner = nullptr);
    ~TfrmFicheOeuvreFactures() override;

    kest::db::PgQuery *qFactures = nullptr;
    kest::db::DatasetModel *dsFactures = nullptr;
    kest::ui::DataGrid *gFactures = nullptr;

    void SetUniqueId(int id) override;
    /// Opens the list the first time; later activations keep the rows read.
    void Instanciate() override;
    /// Opens the focused invoice's window; returns it (nullptr without a focused invoice).
    QWidget *OpenFocusedInvoice();
    void retranslate();

private:
    int idoeu = 0;
};

} // namespace kest::records
