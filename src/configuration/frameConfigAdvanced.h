#pragma once

// The advanced page of the configuration window: every setting whose token holds
// a point (the per-user and per-service settings), to look at and delete.

#include <QWidget>

namespace kest::db {
class DatasetModel;
class PgQuery;
}

namespace kest::ui {
class DataGrid;
}

namespace kest::configuration {

class TfrmConfigAdvanced : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigAdvanced(QWidget *parent = nullptr);
    ~TfrmConfigAdvanced() override;

    kest::db::PgQuery *q = nullptr;
    kest::db::DatasetModel *ds = nullptr;
    kest::ui::DataGrid *vAdvanced = nullptr;

    /// Opens the list (harmless when open).
    void OpenFrame();
    void Post();
    void Cancel();
    /// Asks "Enregistrer les modifications apportées à ce réglage ?" while q has edits.
    void OnCloseQuery(bool &CanClose);
    /// Deletes the focused setting at once, without a question.
    void DeleteFocused();

    void retranslate();
};

} // namespace kest::configuration
