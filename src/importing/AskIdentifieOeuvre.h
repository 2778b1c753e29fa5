#pragma once

// Identification of the work of one imported royalty line during the works
// pass of the matching window: a lookup in memory among the work codes of the
// import's code types and the supplier's title-and-authors rows, then, when
// nothing is found, the dialog that lets the user pick, create, skip or stop.
// Whatever work is chosen receives the line's codes so that the next lines and
// the supplier's later imports are recognised without asking.

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace kest::db {
class DatasetModel;
class PgQuery;
}
namespace kest::ui {
class DataGrid;
}

namespace kest::importing {

class TFAskIdentifieOeuvre : public QDialog
{
    Q_OBJECT
public:
    explicit TFAskIdentifieOeuvre(QWidget *AOwner);
    ~TFAskIdentifieOeuvre() override;

    int idimport = -1;
    int idoeuchosen = -1;
    /// The current line's values under their field names, as text.
    QHash<QString, QString> FieldList;

    kest::db::PgQuery *qCodes = nullptr;
    kest::db::PgQuery *qTandA = nullptr;
    kest::db::PgQuery *qidoe = nullptr;
    kest::db::PgQuery *qCopyright = nullptr;
    kest::db::PgQuery *qGroupes = nullptr;
    kest::db::PgQuery *qOeCodes = nullptr;

    QLabel *lHeading = nullptr;
    QLineEdit *eTitre = nullptr;
    QLineEdit *eAuteurs = nullptr;
    QLineEdit *eCodeType = nullptr;
    QLineEdit *eCode = nullptr;
    QLineEdit *eMontant = nullptr;
    QLineEdit *eParts = nullptr;
    QTableWidget *vgRightsInfos = nullptr;
    kest::ui::DataGrid *VOeuvres = nullptr;
    kest::ui::DataGrid *vCopyright = nullptr;
    kest::ui::DataGrid *vGroupes = nullptr;
    kest::ui::DataGrid *vOeCodes = nullptr;
    QTabWidget *tcBottom = nullptr;
    QPushButton *BCreerOeuvre = nullptr;
    QPushButton *bCreateAndModifyWork = nullptr;
    QPushButton *bPasser = nullptr;
    QPushButton *cxButton1 = nullptr; ///< "Ok"
    QPushButton *bAnnuler = nullptr;

    /// One row of the code cache or of the title-and-authors memory.
    struct CodeRow {
        int idoeu = -1;
        int idcodeoeuvre = -1; ///< -1: a platform identifier, no code row
        QVariant idthirdparty;
    };
    bool codesOpen = false;
    QHash<QString, QList<CodeRow>> codes; ///< by code type and code, in cache order
    QHash<QString, CodeRow> tanda;        ///< by title and authors, first row kept
    int idThirdParty = -1;

    /// The cache key of a code: its type and its canonical form.
    static QString codeKey(const QString &codeType, const QString &code);
    static QString tandaKey(const QString &title, const QString &authors);

    void FormCreate();
    void FormShow();
    void cxButton1Click();
    void BCreerOeuvreClick();
    void bCreateAndModifyWorkClick();
    void VOeuvresBOpenPropertiesButtonClick();
    void plsController1LanguageChanged();

    /// Offers only the works of the group (above 0) or every work.
    void setGroup(int idgroupe);
    /// Focuses the first work (by title, ignoring case) whose title begins with
    /// the longest prefix of title (29 characters at most) that some title has,
    /// and centres it in the visible rows.
    void positionOnTitle(const QString &title);
    /// Opens the work's record window modally over the dialog.
    void openWorkModal(int idoeu);
    void reopenWorks();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void loadDetails();
    kest::db::DatasetModel *m_works = nullptr;
    kest::db::DatasetModel *m_copyright = nullptr;
    kest::db::DatasetModel *m_groups = nullptr;
    kest::db::DatasetModel *m_codes = nullptr;
    int m_group = 0;
};

/// The dialog of the running works pass (null outside a pass).
extern TFAskIdentifieOeuvre *FAskIdentifieOeuvre;

/// The form in which a work code is compared: an ISWC or an ISRC, written
/// with or without separators and in either case, as its letters and digits
/// upper-cased ("T-345.246.803-6" gives "T3452468036"); any other code as it
/// stands. The server's matching functions apply the same rule (zel_codekey),
/// so that one code gets one answer; a code row keeps the line's writing.
QString CanonicalWorkCode(const QString &codeType, const QString &code);

/// Creates the dialog and loads the caches for the supplier and the import's
/// code types (a comma-separated list, at most 10 used).
void PrepareWorkCodeCache(int idThirdParty, const QString &codeTypes);
/// The work of a line: above 0 the work; -1 the user stopped; -2 nothing found
/// and neither asking nor creating allowed; -3 the user skipped the line.
int IdentifyWork(int idThirdParty, int idImport, int idGroupe, QString title, QString authors,
                 const QString &code, const QString &codeType, const QString &code2, const QString &codeType2,
                 const QString &code3, const QString &codeType3, double amount, const QString &shares,
                 int &idCodeOeuvre, int &codeIndex, bool ask, bool create, bool attachCodes);
void ReleaseWorkCodeCache();
/// Inserts a work built from the title and the line values; its idoeu.
int CreateWorkFromLine(const QString &title, int idImport);
/// Attaches one code of the line to the work (a title-and-authors row when the
/// code is empty or no code is cached); the id of the new code row.
int AddWorkCode(int idoeu, int idThirdParty, int idImport, const QString &title, const QString &authors,
                const QString &code, const QString &codeType);
/// Sets the parameter to the line value of the key (looked up in lower case), NULL when absent.
void SetParamFromLine(kest::db::PgQuery &q, const QString &param, const QString &key);
/// Shows the line value of the field in the dialog's extra rows.
void ShowLineInfo(const QString &fieldName);

} // namespace kest::importing
