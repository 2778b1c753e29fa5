#pragma once

// The integrity checks window "Test de l'intégrité référentielle": the checks of
// the rule file checkri.xml run by the query-bot frame on the left (counts and
// repairs), and on the right the rows behind a check, whose records open on a
// double click.

#include <QWidget>

class QSplitter;

namespace kest::db {
class DatasetModel;
class PgQuery;
}
namespace kest::ui {
class DataGrid;
}

namespace kest::core {
class TfrmQueryBot;
}

namespace kest::tools {

class TFCheckRI : public QWidget
{
    Q_OBJECT
public:
    /// The window on the main connection; the rules are read when it is first shown.
    /// It frees itself when closed.
    explicit TFCheckRI(QWidget *AOwner = nullptr);
    ~TFCheckRI() override;

    kest::core::TfrmQueryBot *frmQueryBot1 = nullptr;
    QSplitter *dxLayoutSplitterItem1 = nullptr;
    kest::db::PgQuery *qList = nullptr;
    kest::db::DatasetModel *dsList = nullptr;
    kest::ui::DataGrid *vList = nullptr;

    void FormShow();
    /// The frame's list callback: a list action without parameter shows its rows, one
    /// column per field of the result; a refused statement shows "Erreur : %s".
    void QueryBotCte(kest::core::TfrmQueryBot *Sender, const QString &param, const QString &sql);
    /// Opens, in column order, the record of every key column of the focused row.
    void vListDblClick();
    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_shownOnce = false;
};

} // namespace kest::tools
