#pragma once

// The record of a disc group: its description, its discs (dropped from any
// list of discs), its works as free text and its follow-up messages; it
// opens the group's phono check.

#include <QVariantList>
#include <QWidget>

#include <memory>

class QAction;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace kest::db {
class DatasetModel;
class PgQuery;
}
namespace kest::ui {
class DataGrid;
}

namespace kest::groups {

namespace detail {
class FieldBinder;
}
class TFVerifGroupeDisques;

class TFGroupesDisques : public QWidget
{
    Q_OBJECT
public:
    /// Opens the groups, the links, the current group's discs and follow-up.
    /// Frees itself when closed.
    explicit TFGroupesDisques(QWidget *AOwner = nullptr);
    ~TFGroupesDisques() override;

    QTabWidget *pc = nullptr;
    QWidget *tsGeneralites = nullptr;
    QWidget *tsDisques = nullptr;
    QWidget *tsOeuvres = nullptr;
    QWidget *tsSuivi = nullptr;
    QPushButton *BEnregistrer = nullptr;
    QLineEdit *ERepartDe = nullptr;
    QLineEdit *ERepartA = nullptr;
    QPushButton *BAnalyse = nullptr;
    ui::DataGrid *gDisquesRattaches = nullptr;
    QAction *aDetacher = nullptr;
    QAction *aColonnes = nullptr;
    ui::DataGrid *gSuivi = nullptr;
    QPlainTextEdit *MSuiviNotes = nullptr;
    QAction *aSuiviAjouter = nullptr;
    QAction *aSuiviSupprimer = nullptr;
    QAction *aCmt = nullptr;
    QAction *aSuiviValider = nullptr;
    QAction *aSuiviAnnuler = nullptr;
    QPushButton *BEnregistrerFiche = nullptr;
    QPushButton *BAnnulerModifs = nullptr;
    std::unique_ptr<db::PgQuery> tGroupes;
    std::unique_ptr<db::PgQuery> tLinks;
    std::unique_ptr<db::PgQuery> qDisques;
    std::unique_ptr<db::PgQuery> tSuivi;
    detail::FieldBinder *fields = nullptr;

    void NewGroupe();
    bool GotoGroupe(int idGroupe);
    /// The current group's id (0 while a new group is not saved).
    int CurrentGroupe() const;

    /// Whether the page may change to index; refuses "Disques rattachés" while the
    /// group does not exist unless the user saves it.
    bool pcChanging(int index);
    void BEnregistrerClick();
    /// Links each disc not yet in the group; returns how many were added.
    int DropDisques(const QVariantList &idDisques);
    void aDetacherExecute();
    void aSuiviAjouterExecute();
    void aSuiviSupprimerExecute();
    void aCmtExecute();
    /// Creates the check window on the group and starts it.
    TFVerifGroupeDisques *BAnalyseClick();
    void BEnregistrerFicheClick();
    void BAnnulerModifsClick();

    void retranslate();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void postAll();
    std::unique_ptr<db::DatasetModel> m_disquesModel, m_suiviModel;
    int m_page = 0;
};

} // namespace kest::groups
