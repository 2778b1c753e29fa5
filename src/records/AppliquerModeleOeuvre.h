#pragma once

// Applies one work, the template, to every work of a group: its general fields, its
// copyright lines and its royalty rows are copied onto the group's works that are not
// protected from mass changes, each part in the way the user chooses. Each work's
// changes are one transaction: a failure stops the run with its message, that work
// stays as it was and the works handled before it keep their changes.

#include <QString>
#include <QVariant>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kest::db {
class DatasetModel;
class PgQuery;
}

namespace kest::ui {
class DataGrid;
class LookupComboBox;
}

namespace kest::records {

class TFAppliquerModeleOeuvre : public QWidget
{
    Q_OBJECT
public:
    /// The choices of cbgeneralites (the items' indexes).
    enum GeneralChoice { GeneralNoChange = 0, GeneralApplyIfEmpty = 1, GeneralApplyAlways = 2 };
    /// The choices of cbCopyright and cbRoyalties (the items' indexes).
    enum LinesChoice { LinesNoChange = 0, LinesAdd = 1, LinesClearAndAdd = 2 };

    /// Builds the window for the template the filter selects and shows it as a child
    /// window of the application; it frees itself when closed.
    static TFAppliquerModeleOeuvre *Create(QWidget *AOwner, const QString &AFilterSQL);
    /// The filter of a template work: "idoeu=" and its id.
    static QString TemplateFilter(int idoeu);

    /// Builds the window without showing it (Create shows it). AFilterSQL is a condition
    /// on the works built by the program (never typed by a user), usually TemplateFilter;
    /// an empty filter selects no template.
    TFAppliquerModeleOeuvre(QWidget *AOwner, const QString &AFilterSQL);
    ~TFAppliquerModeleOeuvre() override;

    // ---- data
    kest::db::PgQuery *qOeuSrc = nullptr;
    kest::db::PgQuery *qCopyright = nullptr;
    kest::db::PgQuery *qRoyalties = nullptr;
    kest::db::PgQuery *qGroupes = nullptr;
    kest::db::PgQuery *qOeuDest = nullptr;
    kest::db::PgQuery *q = nullptr;
    kest::db::DatasetModel *dsCopyright = nullptr;
    kest::db::DatasetModel *dsRoyalties = nullptr;
    kest::db::DatasetModel *dsGroupes = nullptr;

    // ---- the template, read-only
    QLineEdit *ETitre = nullptr;
    QLineEdit *ESociete = nullptr;
    QLineEdit *ETerritoire = nullptr;
    QLineEdit *EInterprete = nullptr;
    QLineEdit *ETireeDuFilm = nullptr;
    QLineEdit *ENationalite = nullptr;
    kest::ui::DataGrid *gCopyright = nullptr;
    kest::ui::DataGrid *gRoyalties = nullptr;

    // ---- the run
    kest::ui::LookupComboBox *lcbGroupe = nullptr;
    QComboBox *cbgeneralites = nullptr;
    QComboBox *cbCopyright = nullptr;
    QComboBox *cbRoyalties = nullptr;
    QPushButton *cxButton1 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;

    /// The template's id; NULL when the filter selects no work.
    QVariant TemplateId() const;
    /// True while "Démarrer" runs.
    bool IsRunning() const { return m_running; }

    // ---- handlers
    /// "Démarrer": asks, then applies the template to the group's works. Errors are
    /// shown, never thrown.
    void cxButton1Click();
    /// Whether the window may close: not while a run is going on.
    bool FormCloseQuery() const;
    /// Stores the window's place.
    void FormClose();
    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct Choices {
        int general = GeneralNoChange;
        int copyright = LinesNoChange;
        int royalties = LinesNoChange;
    };
    void FormCreate();
    void setupColumns();
    void showTemplate();
    void setInputsEnabled(bool enabled);
    /// The changes of the current row of qOeuDest, in one transaction. Throws on failure
    /// (the transaction is then rolled back and the row is no longer being edited).
    void applyToCurrentWork(const Choices &choices);
    void applyGeneralFields(int choice);
    void applyLines(const QString &table, const QString &columns, int choice, int idoeu);
    QWidget *placeWidget() const;

    kest::db::DatasetModel *m_companies = nullptr;
    QVariant m_idoldoeu;
    bool m_running = false;
    bool m_shown = false;
    bool m_closed = false;
};

} // namespace kest::records
