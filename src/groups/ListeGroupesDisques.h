#pragma once

// The list of the disc groups, with the commands that add, edit and delete them.

#include <QWidget>

#include <memory>

class QAction;
class QToolBar;

namespace kest::db {
class DatasetModel;
class PgQuery;
}
namespace kest::ui {
class DataGrid;
}

namespace kest::groups {

class TFGroupesDisques;

class TFListeGroupesDisques : public QWidget
{
    Q_OBJECT
public:
    /// Opens the list. Frees itself when closed.
    explicit TFListeGroupesDisques(QWidget *AOwner = nullptr);
    ~TFListeGroupesDisques() override;

    QToolBar *barFiches = nullptr;
    ui::DataGrid *grid = nullptr;
    QAction *aAjouter = nullptr;
    QAction *aModifier = nullptr;
    QAction *aSupprimer = nullptr;
    QAction *aActualiser = nullptr;
    std::unique_ptr<db::PgQuery> qListe;

    /// The chosen group (0 when the list is empty).
    int CurrentGroupe() const;
    TFGroupesDisques *aAjouterExecute();
    TFGroupesDisques *aModifierExecute();
    /// Deletes the chosen group and its disc links in one transaction, after the question.
    void aSupprimerExecute();
    void aActualiserExecute();

    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *placeWidget() const;
    std::unique_ptr<db::DatasetModel> m_model;
    bool m_shownOnce = false;
};

/// Deletes a disc group and its disc links in one transaction (its follow-up
/// messages stay). Throws DbError (nothing is deleted then).
void DeleteGroupeDisques(int idGroupe);

} // namespace kest::groups
