#pragma once

// The configuration window: a navigation list of pages on the left, one page at a
// time on the right. Each page opens its data when its item is clicked; OK stores
// every page, Cancel discards, and closing asks about unsaved edits. The window's
// own pages (numeric and local parameters, exchange rates, society headings, row
// styles, collecting societies, translations) are built here; the others are
// frames of their own units.

#include <QRect>
#include <QString>
#include <QWidget>

class QAction;
class QCloseEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QCheckBox;
class QPushButton;
class QShowEvent;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace kest::db {
class DatasetModel;
class PgQuery;
}

namespace kest::ui {
class DataGrid;
}

namespace kest::configuration {

class TfrmConfigAdvanced;
class TfrmConfigAPIs;
class TfrmConfigClients;
class TfrmConfigCompanies;
class TfrmConfigConfig;
class TfrmConfigCountryGroups;
class TfrmConfigDynConditions;
class TfrmConfigDocumentTemplates;
class TfrmConfigFamilies;
class TfrmConfigFolders;
class TfrmConfigGesco;
class TfrmConfigGroupesRubriquesSacem;
class TfrmConfigLists;
class TfrmConfigPeriodes;
class TfrmConfigPersonalPreferences;
class TfrmConfigThirdParty;
class TfrmConfigTags;

class TFConfiguration : public QWidget
{
    Q_OBJECT
public:
    /// Builds the window and its pages and opens it on "Généralités". A child
    /// window of the main window that frees itself when closed.
    explicit TFConfiguration(QWidget *AOwner = nullptr);
    ~TFConfiguration() override;

    // ---- components
    QTreeWidget *NB = nullptr;
    QTreeWidgetItem *nbgMain = nullptr;
    QTreeWidgetItem *nbgSacem = nullptr;
    QStackedWidget *PC = nullptr;
    QPushButton *Bok = nullptr;
    QPushButton *Bannuler = nullptr;
    QAction *Anouvellepar = nullptr;
    QAction *Asupprimerpar = nullptr;
    QAction *aAutofindRub = nullptr;

    kest::db::PgQuery *fParites = nullptr;
    kest::db::PgQuery *Trub = nullptr;
    kest::db::PgQuery *TStyles = nullptr;
    kest::db::DatasetModel *dsParites = nullptr;
    kest::db::DatasetModel *dsRub = nullptr;
    kest::db::DatasetModel *dsStyles = nullptr;
    kest::ui::DataGrid *vParites = nullptr;
    kest::ui::DataGrid *vRub = nullptr;
    kest::ui::DataGrid *vStyles = nullptr;
    kest::ui::DataGrid *vSPRD = nullptr;
    kest::ui::DataGrid *vTranslations = nullptr;

    TfrmConfigAdvanced *frmConfigAdvanced1 = nullptr;
    TfrmConfigPersonalPreferences *frmConfigPersonalPreferences1 = nullptr;
    TfrmConfigFolders *frmConfigFolders1 = nullptr;
    TfrmConfigAPIs *frmConfigAPIs1 = nullptr;
    TfrmConfigConfig *frmConfigConfig1 = nullptr;
    TfrmConfigDynConditions *frmConfigDynConditions1 = nullptr;
    TfrmConfigTags *frmConfigTags1 = nullptr;
    TfrmConfigCountryGroups *frmConfigCountryGroups1 = nullptr;
    TfrmConfigFamilies *frmConfigFamilies1 = nullptr;
    TfrmConfigDocumentTemplates *frmConfigDocumentTemplates1 = nullptr;
    TfrmConfigClients *frmConfigClients1 = nullptr;
    TfrmConfigGroupesRubriquesSacem *frmConfigGroupesRubriquesSacem1 = nullptr;
    TfrmConfigGesco *frmConfigGesco1 = nullptr;
    TfrmConfigLists *frmConfigLists1 = nullptr;
    TfrmConfigCompanies *frmConfigCompanies1 = nullptr;
    TfrmConfigThirdParty *frmConfigThirdParty1 = nullptr;
    TfrmConfigPeriodes *frmConfigPeriodes1 = nullptr;

    /// The navigation item of that name ("nbiStyles"); nullptr when none.
    QTreeWidgetItem *navItem(const QString &name) const;
    /// The editor of a configuration column on the window's own pages; nullptr when none.
    QWidget *configEditor(const QString &column) const;

    // ---- operations
    void FormCreate();
    /// FormCreate, then the window's place from RegistryPrefix + "\FConfiguration".
    void DoCreate();
    /// Shows the item's page and opens it (on every click).
    void NBLinkClick(QTreeWidgetItem *link);
    /// Stores every page and closes; a failing post stops here and keeps the window open.
    void BOkClick();
    /// Discards and closes.
    void BAnnulerClick();
    /// Asks every page, then about the window's own datasets.
    void FormCloseQuery(bool &CanClose);
    /// Stores the window's place; the window then frees itself.
    void FormClose();
    /// Translates the window and its pages.
    void plsController1LanguageChanged();

    /// "Nouvelle parité": a new exchange rate row, the code column focused.
    void AnouvelleparExecute();
    /// "Supprimer parité": deletes the current rate after confirmation.
    void AsupprimerparExecute();
    /// "Trouver auto.": names the headings found in the distributions, then re-reads them.
    void aAutofindRubExecute();

    /// The registry key of the window's place.
    static QString placeKey();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    /// Enter that no control takes runs OK, Escape runs Cancel, as a dialog's buttons.
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *buildNumericPage();
    QWidget *buildLocalPage();
    QWidget *buildParitesPage();
    QWidget *buildRubPage();
    QWidget *buildStylesPage();
    QWidget *buildSprdPage();
    QWidget *buildTranslationsPage();
    void buildNavigation();
    void retranslate();
    void chooseStyleColor(const QString &field);
    QLineEdit *configText(const QString &column, int maxLength = 0);
    QLineEdit *configNumber(const QString &column, const QString &format, double minimum = 0, double maximum = 0);
    QCheckBox *configCheck(const QString &column);
    QLabel *label(const QString &name);

    bool m_closed = false;
    bool m_placeRestored = false;
    bool m_shown = false;
    QRect m_place;
};

} // namespace kest::configuration
