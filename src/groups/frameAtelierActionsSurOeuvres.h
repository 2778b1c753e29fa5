#pragma once

// The workshop's actions on the works of a group: one value written into one work
// field, titles in capitals, the favourite code cleared or filled, the chain letterings
// of the copyright lines cleared or set, and work tags linked or unlinked. Each action
// is one statement over the works of the group (through oegroupes), so works outside
// the group are never touched; the progress goes into the group window's log.

#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kest::db {
class DatasetModel;
class PgQuery;
}

namespace kest::ui {
class DataGrid;
class LookupComboBox;
}

namespace kest::groups {

class TFAtelierCatalogue;

/// The fields of "Définir une valeur", in the order of the field chooser (the value
/// of an entry of cbSFVField is its number, from 1).
enum class SfvField {
    Interprete = 1,
    TireeDuFilm,
    NePasExporter,
    Societe,
    Territoire,
    Tag,
    DateDepot,
    Nationalite,
    CommentaireDepot,
    TireeDeLAlbum,
    DateContrat,
    DejaDeposee,
    Auteurs,
    Genre,
    LibrairieMusicale,
    Langue,
    PartageDepCommePhono,
    RegisterEntireWork,
    UsagePrevu,
    Bltvr,
    MusiqueClassique,
    Notes,
    StatutOeuvres,
};

class TfrmAtelierActionsSurOeuvres : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmAtelierActionsSurOeuvres(QWidget *AOwner = nullptr);
    ~TfrmAtelierActionsSurOeuvres() override;

    // ---- components
    kest::db::PgQuery *q1 = nullptr;
    kest::db::PgQuery *qTags = nullptr;
    kest::db::PgQuery *qWorkTags = nullptr;
    kest::db::DatasetModel *dsTags = nullptr;
    kest::db::DatasetModel *dsWorkTags = nullptr;

    QGroupBox *grpCodePrefere = nullptr;
    QPushButton *bRemoveFavoriteCode = nullptr;
    kest::ui::LookupComboBox *cbCodeTypes = nullptr;
    QPushButton *bSetFavoriteCode = nullptr;

    QGroupBox *grpDefinirValeur = nullptr;
    QLabel *lSFVField = nullptr;
    QComboBox *cbSFVField = nullptr;      ///< item data: the SfvField number
    QLabel *lSFVValue = nullptr;
    QComboBox *cbSFVValueEdit = nullptr;  ///< text list: free text with the group's values
    QCheckBox *ckSFVValueCheck = nullptr; ///< starts undetermined
    QComboBox *cbSetValue = nullptr;      ///< code list: descriptions, item data the values
    QLineEdit *ESetValue = nullptr;
    kest::ui::LookupComboBox *ESetValueLookup = nullptr;
    QWidget *ESetValueDate = nullptr;     ///< the kit's date editor
    QPushButton *BSFVDefineValue = nullptr;

    QPushButton *bForceCapitalsOnTitles = nullptr;

    QGroupBox *grpLettrages = nullptr;
    QLabel *lLettrageSupprimer = nullptr;
    QLabel *lLettrageUnSeulEditeur = nullptr;
    QLabel *lLettrageSimplifie = nullptr;
    QPushButton *BLettrageSupprimer = nullptr;
    QPushButton *BLettrageUnSeulEditeur = nullptr;
    QPushButton *BLettrageSimplifie = nullptr;

    QGroupBox *grpTags = nullptr;
    kest::ui::DataGrid *vWorkTags = nullptr;
    QPushButton *bWorkTagAdd = nullptr;
    QPushButton *bWorkTagRemove = nullptr;

    // ---- behaviour (the handlers the buttons call; a database error of an action
    // that does not log it propagates to the caller)
    void FrameEnter();
    void cbSFVFieldPropertiesEditValueChanged();
    void BSFVDefineValueClick();
    void bForceCapitalsOnTitlesClick();
    void bRemoveFavoriteCodeClick();
    void bSetFavoriteCodeClick();
    void BLettrageSupprimerClick();
    void BLettrageUnSeulEditeurClick();
    void BLettrageSimplifieClick();
    void bWorkTagAddClick();
    void bWorkTagRemoveClick();
    void vWorkTagsSelectionChanged();
    void plsController1LanguageChanged() {}
    void retranslate();

    /// The chosen field (nothing chosen: 0).
    int chosenField() const;
    /// Chooses a field by number (0: none) and prepares its editor.
    void chooseField(int field);
    /// The value editor shown for the chosen field (nullptr when none).
    QWidget *visibleEditor() const;

private:
    void log(const QString &line);
    /// Runs q1 as set; logs the count line, or the error line when guarded (the
    /// error is thrown again otherwise). Returns the rows changed (-1 after an error).
    qint64 runQ1(bool guarded);
    int idGroupe() const;
    QString selectedTagIds() const;
    void fillTextList(const QString &column);
    void fillCodeList(int field);

    TFAtelierCatalogue *FicheGroupe = nullptr;
};

} // namespace kest::groups
