#pragma once

// The workshop's actions on actors: one bulk action on the copyright lines of every
// work of the group (change, delete, merge, copy, attach, replace, transfer,
// duplicate or complete the lines of one actor or of all actors, optionally only
// the lines that meet a set of conditions), and a panel that adds one actor to
// every work of the group. Every run writes into the group window's log.

#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace kest::db {
class DatasetModel;
class PgQuery;
}

namespace kest::ui {
class LookupComboBox;
}

namespace kest::groups {

class TFAtelierCatalogue;

class TfrmAtelierActionSurActeurs : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmAtelierActionSurActeurs(QWidget *AOwner = nullptr);
    ~TfrmAtelierActionSurActeurs() override;

    // ---- lookups
    kest::db::PgQuery *qAllRoles = nullptr;
    kest::db::PgQuery *qAdDuGroupe = nullptr;
    kest::db::PgQuery *qad = nullptr;
    kest::db::PgQuery *qContratsGeneraux = nullptr;
    kest::db::PgQuery *qTerritoires = nullptr;

    // ---- "À quel(s) acteur(s) appliquer l'action ?"
    QRadioButton *rbFilterAll = nullptr;
    QRadioButton *rbFilterOnlyAD = nullptr;
    kest::ui::LookupComboBox *EFilterAD = nullptr;

    // ---- conditions
    QCheckBox *ckConditionHasRole = nullptr;
    kest::ui::LookupComboBox *EConditionRole = nullptr;
    QCheckBox *ckConditionControlled = nullptr;
    /// Three states: checked "Contrôlé", unchecked "Non contrôlé", partial undetermined.
    QCheckBox *tsConditionControlled = nullptr;
    QCheckBox *ckConditionLettrage = nullptr;
    QLineEdit *EConditionLettrage = nullptr;
    QCheckBox *ckConditionMemeLettrage = nullptr;
    kest::ui::LookupComboBox *EConditionMemeLettrage = nullptr;
    QCheckBox *ckConditionNoCollShare = nullptr;
    QCheckBox *ckConditionTerritoire = nullptr;
    /// Item 0 "Est lié", item 1 "N'est pas lié".
    QComboBox *tglConditionTerritory = nullptr;
    kest::ui::LookupComboBox *cbConditionTerritory = nullptr;

    // ---- actions
    QRadioButton *rbActionCheckOnly = nullptr;
    QRadioButton *rbActionModifyRole = nullptr;
    kest::ui::LookupComboBox *EActionRole = nullptr;
    QRadioButton *rbActionDeleteAD = nullptr;
    QRadioButton *rbActionADMerge = nullptr;
    kest::ui::LookupComboBox *EActionRole2 = nullptr;
    QRadioButton *rbActionAdCopyCopyrightRates = nullptr;
    /// Items carry the share kind (1 to 10) as their data.
    QComboBox *cbActionADCopyShareFrom = nullptr;
    QComboBox *cbActionADCopyShareTo = nullptr;
    QRadioButton *rbActionADAttachAgreementOrTerritory = nullptr;
    kest::ui::LookupComboBox *cbActionADContratGeneral = nullptr;
    kest::ui::LookupComboBox *cbActionADAttachTerritory = nullptr;
    QRadioButton *rbActionADReplaceAD = nullptr;
    kest::ui::LookupComboBox *cbActionADReplaceByThisAd = nullptr;
    QRadioButton *rbActionADDefineCollectibleShare = nullptr;
    /// Item 0 "collectable", item 1 "possédée"; none chosen at start.
    QComboBox *cbDefCollOwnedCollectable = nullptr;
    /// Item 0 "des éditeurs seulement", item 1 "de tous les acteurs"; none chosen at start.
    QComboBox *cbDefCollMech = nullptr;
    QCheckBox *ckActionAdTransferShareRespectLettrage = nullptr;
    QRadioButton *rbActionADCloneActorTo = nullptr;
    kest::ui::LookupComboBox *cbActionADCloneToActor = nullptr;
    kest::ui::LookupComboBox *cbActionADCloneToADRole = nullptr;
    QCheckBox *ckActionOnADCloneToADTransfer = nullptr;
    QLineEdit *ECloneActorToMechOwned = nullptr;
    QLineEdit *ECloneActorToMechColl = nullptr;
    QLineEdit *ECloneActorToPerfOwned = nullptr;
    QLineEdit *ECloneActorToPerfColl = nullptr;
    QLineEdit *ECloneActorToqpdepsacem = nullptr;
    QLineEdit *ECloneActorToqpdrmsacem = nullptr;
    QLineEdit *ECloneActorToqpphonosacem = nullptr;
    QRadioButton *rbActionADRaiseShareTo100percent = nullptr;
    /// Item i is share kind i + 1.
    QListWidget *ckcbActionADRaiseShare100percent = nullptr;
    QLabel *lRaiseShareNone = nullptr;
    QRadioButton *rbActionADGiveFixedShares = nullptr;
    QLineEdit *EGivePerfOwned = nullptr;
    QLineEdit *EGiveMechOwned = nullptr;
    QLineEdit *EGivePerfColl = nullptr;
    QLineEdit *EGiveMechColl = nullptr;
    QLineEdit *EGiveSyncOwned = nullptr;
    QLineEdit *EGiveSyncColl = nullptr;
    QRadioButton *rbActionADForceChain = nullptr;
    QLineEdit *EActionADForceChain = nullptr;
    QRadioButton *rbActionADSetControlled = nullptr;
    QCheckBox *tsActionADToggleControlled = nullptr;
    QPushButton *BApplyAction = nullptr;

    // ---- "Ajouter un acteur à toutes les œuvres du groupe"
    kest::ui::LookupComboBox *EAddAdAd = nullptr;
    /// "Toujours", "Seulement si l'AD n'est pas déjà présent dans l'oeuvre",
    /// "Seulement si l'AD n'est pas déjà présent dans l'oeuvre avec ce rôle".
    QComboBox *cbAddAdCondition = nullptr;
    kest::ui::LookupComboBox *EAddAdRole = nullptr;
    QLineEdit *EAddAdLettrage = nullptr;
    QCheckBox *EAddAdMarkControlled = nullptr;
    kest::ui::LookupComboBox *EAddAdContrat = nullptr;
    kest::ui::LookupComboBox *EAddAdTerritoire = nullptr;
    QPushButton *BActionOeuAddAd = nullptr;

    // ---- handlers
    /// Takes the group window, reopens the lookups, resets the controlled toggle to
    /// undetermined and the add condition to its second item.
    void FrameEnter();
    /// Enables each parameter control with its choice.
    void UpdateEnabled();
    /// Validates, runs the chosen action, logs and refreshes the works list. Errors
    /// of the completion to 100% are thrown (the list is not refreshed then).
    void BApplyActionClick();
    /// Adds the chosen actor to every work of the group that the condition keeps.
    void BActionOeuAddAdClick();
    void EAddAdAdPropertiesChange();
    /// Fills the share-kind lists and picks the label columns of the language.
    void plsController1LanguageChanged();
    void retranslate();

protected:
    /// Showing the frame (its tile activated) enters it.
    void showEvent(QShowEvent *event) override;

private:
    /// The restrictions that the conditions (and the scope) add to the line "ca".
    enum Cond : unsigned {
        cScope = 1, cRole = 2, cLettrage = 4, cMemeLettrage = 8, cControlled = 16,
        cNoCollShare = 32, cTerritory = 64, cAll = 127
    };
    QString conditionSql(unsigned which, const QString &lettrageParam = QStringLiteral("lettrage")) const;
    void bindConditions(kest::db::PgQuery &q, unsigned which,
                        const QString &lettrageParam = QStringLiteral("lettrage")) const;
    bool validate();
    void runAction();
    /// Runs a one-statement action on the matching lines and logs the count or the error.
    void runUpdate(const QString &setClause, const std::function<void(kest::db::PgQuery &)> &bindSet,
                   bool isDelete = false);
    void checkOnly();
    void mergeLines();
    void raiseSharesTo100();
    void RecoverControlledShares(int idad, const QString &role);
    void cloneActor();
    void log(const QString &line);
    void message(const QString &text, QWidget *focus = nullptr);
    int chosenAction() const;
    QList<QRadioButton *> actionButtons() const;

    TFAtelierCatalogue *FicheGroupe = nullptr;
    kest::db::DatasetModel *m_allRoles = nullptr;
    kest::db::DatasetModel *m_adDuGroupe = nullptr;
    kest::db::DatasetModel *m_ad = nullptr;
    kest::db::DatasetModel *m_contrats = nullptr;
    kest::db::DatasetModel *m_territoires = nullptr;
    kest::db::DatasetModel *m_roles = nullptr;
    QList<QWidget *> m_labels;
};

} // namespace kest::groups
