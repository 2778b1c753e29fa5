#pragma once

// The record window of one directory entry: names, contact data, tax status
// and bank data of a row of annuaire, with the rights holders (and, for a
// sibling program, the beneficiaries) linked to it.

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace kest::db {
class DatasetModel;
class PgConnection;
class PgQuery;
}

namespace kest::ui {
class DataGrid;
}

namespace kest::records {

class TFFicheAnnuaire : public QWidget
{
    Q_OBJECT
public:
    /// Builds the window for entry AIdannuaire (-1: none; the caller then puts
    /// qAnnuaire in insert mode) on APgConnection, and shows it as a child window of
    /// the application. The window frees itself when closed.
    static TFFicheAnnuaire *Create(QWidget *AOwner, int AIdannuaire, bool AIsDidedi, bool AIsOrvane,
                                   bool AIsBelmis, kest::db::PgConnection *APgConnection);
    /// Builds the window without showing it. Throws DbError when the entry cannot be read.
    TFFicheAnnuaire(QWidget *AOwner, int AIdannuaire, bool AIsDidedi, bool AIsOrvane, bool AIsBelmis,
                    kest::db::PgConnection *APgConnection);
    ~TFFicheAnnuaire() override;

    // ---- datasets (public to callers: a new entry is inserted, a new link posted)
    kest::db::PgQuery *qAnnuaire = nullptr;
    kest::db::DatasetModel *dsAnnuaire = nullptr;
    /// The rights holders linked to the entry; a new row gets the entry's id.
    kest::db::PgQuery *qLiensActeursAnnuaire = nullptr;
    kest::db::DatasetModel *dsLiensActeursAnnuaire = nullptr;
    kest::db::PgQuery *qLiensBenefsAnnuaire = nullptr;
    kest::db::DatasetModel *dsLiensBenefsAnnuaire = nullptr;

    // ---- pages
    QTabWidget *pcMain = nullptr;
    QWidget *tsGeneralites = nullptr;
    QWidget *tsBanque = nullptr;
    QWidget *tsActeursLies = nullptr;
    QWidget *tsBeneficiairesLies = nullptr;

    // ---- "Généralités"
    QGroupBox *grpNoms = nullptr;
    QGroupBox *grpCoordonnees = nullptr;
    QGroupBox *grpCalculs = nullptr;
    QFrame *sepRetenues = nullptr;      ///< the separator before the withholding-tax group
    QGroupBox *grpRetenues = nullptr;   ///< the withholding-tax rates
    QGroupBox *grpPersonnePhysique = nullptr;
    QWidget *pnlTvaIntracom = nullptr;  ///< "N° TVA intracommunautaire" with its label
    QWidget *pnlLegalDescription = nullptr; ///< "Description légale" with its label
    QCheckBox *CBIsForeign = nullptr;
    QCheckBox *CBIsCompany = nullptr;

    // ---- "Informations bancaires"
    QLineEdit *EIban = nullptr;

    // ---- linked rights holders and beneficiaries
    kest::ui::DataGrid *gActeursLies = nullptr;
    kest::ui::DataGrid *gBeneficiairesLies = nullptr;

    // ---- bottom
    QLabel *LIdAnnuaire = nullptr;
    QPushButton *BCancel = nullptr;
    QPushButton *BSave = nullptr;

    // ---- state
    bool IsDidedi = false;
    bool IsOrvane = false;
    bool IsBelmis = false;
    kest::db::PgConnection *PgConnection = nullptr;

    /// The editor bound to a column of annuaire (QLineEdit, QCheckBox or
    /// QPlainTextEdit); nullptr for a column without a control.
    QWidget *Editor(const QString &field) const;
    /// True while the entry is being edited or inserted.
    bool HasPendingEdits() const;

    /// Shows the withholding-tax rates for an entry living abroad, the VAT number and
    /// the legal description for a company, the natural-person group otherwise.
    void ShowHideFields();
    /// Posts the pending edits, then closes. A refused post keeps the window open.
    void BSaveClick();
    /// Cancels the pending edits, then closes.
    void BCancelClick();
    /// The close question; returns whether the window may close. A refused post
    /// propagates (the window then stays open).
    bool FormCloseQuery();
    /// Asks, then detaches the focused rights holder from the entry (the holder stays).
    /// Returns true when a link was deleted.
    bool DetachSelectedActor();
    /// Reads the linked rights holders again.
    void RefreshActeursLies();
    void retranslate();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *buildGeneralites();
    QWidget *buildBanque();
    QWidget *buildLinks(kest::ui::DataGrid *&grid, const char *name);
    QLineEdit *lineEdit(const char *field, int maxLength);
    QCheckBox *checkBox(const char *field);
    QPlainTextEdit *memo(const char *field);
    QLineEdit *percentEdit(const char *field);
    void FormCreate(int AIdannuaire);
    void setField(const QString &field, const QVariant &value);
    void readEditors();
    void updateButtons();
    void beforePost();
    void afterPost();
    void fetchServerDefaults();
    void openLinks();

    QHash<QString, QPointer<QWidget>> m_editors;
    bool m_writing = false;             ///< an editor is writing its value to the row
    bool m_postingInsert = false;
    bool m_closed = false;
    int m_listener = -1;
};

/// The IBAN as it is stored: the text of its masked editor without the blanks.
QString CompactIban(const QString &typed);
/// Whether an IBAN (blanks allowed) has a valid length and check digits.
bool IbanIsValid(const QString &iban);

} // namespace kest::records
