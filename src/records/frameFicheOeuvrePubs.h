#pragma once

// The "Pubs" tab of the work window: the advertising exploitations of one work (rows
// of exploitations_pubs), listed read-only and each edited in its own window.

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

class TFExploitationPub;

class TfrmFicheOeuvrePubs : public QWidget,
                            public IFrameSetUniqueId,
                            public IFrameInstanciate,
                            public IFrameCloseQuery
{
    Q_OBJECT
public:
    explicit TfrmFicheOeuvrePubs(QWidget *AOwner = nullptr);
    ~TfrmFicheOeuvrePubs() override;

    // ---- components
    kest::db::PgQuery *qExploitPub = nullptr;
    kest::db::DatasetModel *dsExploitPub = nullptr;
    kest::ui::DataGrid *gExploitPub = nullptr;

    // ---- frame protocol
    void SetUniqueId(int id) override;
    /// Opens the list the first time and reads it again at every later call.
    void Instanciate() override;
    void FrameCloseQuery(bool &CanClose) override;

    int IdOeu() const { return idoeu; }

    // ---- navigator buttons (numbers of the added buttons: 16 + their position)
    int NavBtn_Duplicate = -1;
    int NavBtn_Columns = -1;

    /// A new exploitation of the work in its own window (the list shows it at its next
    /// reading).
    TFExploitationPub *InsertClick();
    /// The window of the focused exploitation; nullptr without one.
    TFExploitationPub *EditClick();
    /// Deletes the focused exploitation after the question; true when it was deleted.
    bool DeleteClick();
    /// Copies the focused exploitation on the server, opens the copy's window and reads
    /// the list again; nullptr without a focused exploitation.
    TFExploitationPub *DuplicateClick();
    void ColumnsClick();
    /// Reads the list again (when it is open).
    void RefreshClick();

    void retranslate();

private:
    int focusedId() const;
    int gridRowCount() const;
    void updateButtons();
    int idoeu = 0;
    int m_listener = -1;
    int m_focusedBeforeReading = 0;
};

} // namespace kest::records
