#pragma once

// The workshop's set operations between groups: the group open in the window
// compared with every other group (works in common by id and by title, and which
// ones), and a new group made from a set operation between the two.

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kest::db {
class DatasetModel;
class PgQuery;
}

namespace kest::ui {
class DataGrid;
}

namespace kest::groups {

class TFAtelierCatalogue;

class TfrmAtelierActionSurGroupes : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmAtelierActionSurGroupes(QWidget *AOwner = nullptr);
    ~TfrmAtelierActionSurGroupes() override;

    kest::db::PgQuery *qMatchGroups = nullptr;
    kest::db::PgQuery *qMatchId = nullptr;
    kest::db::PgQuery *qMatchTitre = nullptr;
    kest::ui::DataGrid *GMatchGroups = nullptr;
    kest::ui::DataGrid *GMemeIdoeu = nullptr;
    kest::ui::DataGrid *GMemeTitre = nullptr;

    QRadioButton *rbUnion = nullptr;
    QRadioButton *rbIntersect = nullptr;
    QRadioButton *rbDifference = nullptr;
    QRadioButton *rbDifferenceSymetrique = nullptr;
    QRadioButton *rbSameTitle = nullptr;
    QLineEdit *EGroupName = nullptr;
    QCheckBox *ckOpenInWorkshop = nullptr;
    QPushButton *BActionGroupStart = nullptr;

    /// Takes the group window and reads the three lists for its group.
    void FrameEnter();
    /// Opens the window of the group focused in GMatchGroups.
    void GMatchGroupsViewDblClick();
    /// Opens the work focused in GMemeIdoeu.
    void GMemeIdoeuViewDblClick();
    /// Opens both works of the focused pair of GMemeTitre (the chosen group's first).
    void GMemeTitreViewDblClick();
    /// Opens the work-merge dialog modally for the focused pair of GMemeTitre (the chosen
    /// group's work first); false when the list is empty or the pair was refused.
    bool GMemeTitreViewNavigatorButtonsButtonClick();
    /// Creates the group of the chosen operation between the current group and the
    /// group focused in GMatchGroups; returns its id, 0 when refused. The group and
    /// its works are made in one transaction; errors (DbError) reach the caller with
    /// nothing made.
    int BActionGroupStartClick();
    void plsController1LanguageChanged() {}
    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void readDetails();

    TFAtelierCatalogue *FicheGroupe = nullptr;
    kest::db::DatasetModel *m_groups = nullptr;
    kest::db::DatasetModel *m_sameId = nullptr;
    kest::db::DatasetModel *m_sameTitle = nullptr;
    QWidget *m_operationBox = nullptr;
};

} // namespace kest::groups
