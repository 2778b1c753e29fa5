#pragma once

// The "Codes" tab of the work window: the identification codes of one work (one
// row of codesoeuvres per code, of one of the shared work-code types), the
// work's preferred code (oeu.cocv, shown in the window's header) and the main
// code of each type (ismain).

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

class TfrmFicheOeuvreCodes : public QWidget,
                             public IFrameSetUniqueId,
                             public IFrameInstanciate,
                             public IFrameCloseQuery
{
    Q_OBJECT
public:
    explicit TfrmFicheOeuvreCodes(QWidget *AOwner = nullptr);
    ~TfrmFicheOeuvreCodes() override;

    // ---- components
    kest::db::PgQuery *qCodes = nullptr;
    kest::db::DatasetModel *dsCodes = nullptr;
    kest::ui::DataGrid *gCodes = nullptr;

    // ---- frame protocol
    void SetUniqueId(int id) override;
    void Instanciate() override;
    void FrameCloseQuery(bool &CanClose) override;

    int IdOeu() const { return idoeu; }

    // ---- navigator buttons (numbers of the added buttons: 16 + their position)
    int NavBtn_SetPreferred = -1;
    int NavBtn_ClearPreferred = -1;
    int NavBtn_SetMain = -1;

    /// The focused code becomes the work's preferred code (the host saves its row
    /// first and shows the new code after). Nothing without a focused code.
    void SetPreferredClick();
    /// The work has no preferred code any more.
    void ClearPreferredClick();
    /// The focused code becomes the main code of its type; the type's other codes lose
    /// the mark. Both changes are one transaction: a refused post keeps every mark.
    void SetMainClick();

    void retranslate();

private:
    void reread();
    int idoeu = 0;
    kest::db::DatasetModel *m_thirdParties = nullptr;
};

} // namespace kest::records
