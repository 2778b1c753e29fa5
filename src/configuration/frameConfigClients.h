#pragma once

// The page "Clients": the clients, each belonging to one of the publishing
// companies, and the rights holders attached to the current client. Holders are
// attached by dragging them from any grid that shows rights holders (a grid with
// an idad column) and detached from the list of linked actors; both are stored
// at once, whatever the window's OK or Cancel.

#include "configuration/ConfigPageGrids.h"

#include <QWidget>

namespace kest::configuration {

class TfrmConfigClients : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigClients(QWidget *parent = nullptr);
    ~TfrmConfigClients() override;

    kest::db::PgQuery *qClients = nullptr;
    kest::db::DatasetModel *dsClients = nullptr;
    kest::ui::DataGrid *vClients = nullptr;
    /// The holders attached to the current client.
    kest::db::PgQuery *qLinkedAd = nullptr;
    kest::db::DatasetModel *dsLinkedAd = nullptr;
    kest::ui::DataGrid *vLinkedActors = nullptr;
    kest::db::PgQuery *q = nullptr;

    void OpenFrame();
    void Post();
    void Cancel();
    void OnCloseQuery(bool &CanClose);

    void qClientsAfterPost(kest::db::PgQuery &DataSet);
    /// Accepts a drag from a grid with an idad column while there is a current
    /// client. A grid without one is refused with "Vous devez faire glisser un
    /// acteur ici" when message is set; any other source is refused silently.
    void vLinkedActorsDragOver(QObject *Source, bool &Accept, bool message = true);
    /// Attaches the holders of the source grid (its selected rows when it allows
    /// several, else its focused row) to the current client.
    void vLinkedActorsDragDrop(QObject *Source);
    /// Opens the record window of the focused linked actor.
    void vLinkedActorsDblClick();
    /// Delete detaches the focused linked actor (the key is consumed).
    void vLinkedActorsKeyDown(int &Key);
    /// The navigator's Delete (8) detaches instead of deleting.
    void vLinkedActorsNavigatorButtonsButtonClick(int AButtonIndex, bool &ADone);

    void retranslate();

    /// The grid a drag comes from: the DataGrid holding the source widget, or nullptr.
    static kest::ui::DataGrid *sourceGrid(QObject *Source);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void DetachLinkedActor();
    bool hasCurrentClient() const;
};

} // namespace kest::configuration
