#pragma once

// The catalogue export window "Export de catalogue": the choice of the works to
// export (one work, the works of a group, or of the groups bearing a tag, narrowed
// by creation dates and the works' "do not export" mark), the sending company, the
// receiving third parties, the format, the copyright option and the destination;
// the temporary table of the selected works; and the report table that collects
// every problem the exporters meet, with its grid, its groups and its workbook.

#include "exporting/model/AbstractExporter.h"
#include "exporting/window/ExportFormats.h"
#include "exporting/window/ExportWorks.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace kest::db {
class DatasetModel;
class MemTable;
class PgQuery;
}

namespace kest::ui {
class DataGrid;
class LookupComboBox;
}

namespace kest::exporting {

class TFExportCatalogueV3 : public QWidget
{
    Q_OBJECT
public:
    /// Builds the window (owned by the application, freed when closed) and opens its
    /// lists. Throws DbError when a list cannot be read.
    explicit TFExportCatalogueV3(QWidget *AOwner);
    ~TFExportCatalogueV3() override;

    // ---- tabs
    QTabWidget *PageControl = nullptr;
    QWidget *tsGeneral = nullptr;
    QWidget *tsReports = nullptr;

    // ---- selection of the works
    QToolButton *BSelOeu = nullptr;
    QToolButton *BSelGrp = nullptr;
    QToolButton *BSelTag = nullptr;
    QButtonGroup *SelButtons = nullptr;
    kest::ui::LookupComboBox *lcbOeu = nullptr;
    kest::ui::LookupComboBox *cbTypeGroupe = nullptr;
    kest::ui::LookupComboBox *cbGroupes = nullptr;
    kest::ui::LookupComboBox *cbTags = nullptr;
    QWidget *EDate1 = nullptr; ///< "Créées entre le" (a date editor that may be empty)
    QWidget *EDate2 = nullptr; ///< "et le"
    QCheckBox *ckHonorDoNotExport = nullptr;

    // ---- format, options, sender, destination
    QComboBox *cbFormat = nullptr;
    QComboBox *cbCopyrightType = nullptr;
    QCheckBox *ckHideAdmSeEs = nullptr;
    kest::ui::LookupComboBox *cbSociete = nullptr;
    QLineEdit *EDestination = nullptr;

    // ---- third parties, run
    kest::ui::DataGrid *vThirdParties = nullptr;
    QPushButton *BDemarrer = nullptr;
    QPlainTextEdit *mLog = nullptr;
    QProgressBar *pbTiers = nullptr;
    QProgressBar *pbOeuvres = nullptr;

    // ---- reports
    kest::db::MemTable *tReports = nullptr;
    kest::ui::DataGrid *vReports = nullptr;

    // ---- data
    kest::db::PgQuery *qThirdParty = nullptr;
    kest::db::PgQuery *qGroupes = nullptr;
    kest::db::PgQuery *qTags = nullptr;
    kest::db::PgQuery *qSocietes = nullptr;
    kest::db::PgQuery *qTypesGroupes = nullptr;
    kest::db::PgQuery *qOeuvres = nullptr; ///< opened the first time "Une œuvre" is pressed
    /// Every exporter the window builds; they live as long as the window.
    std::unique_ptr<TExportList> Exp;
    /// The report classes that reached the report table since the window opened.
    std::unique_ptr<QSet<int>> ReportClassSeen;

    // ---- selection
    /// The handler of the three selection buttons: shows the chooser of the pressed
    /// one; the work button also opens the list of works (once).
    void BSelOeuClick(QAbstractButton *Sender);
    /// Reads the group list again for the chosen group type (0: every type).
    void cbGroupesPropertiesInitPopup(QObject *Sender = nullptr);
    /// The chooser of the pressed button; "Masquer ADM / SE / ES" only for the raw copyright.
    void UpdateSelectionLayout();
    /// Drops and builds the temporary table tmpExportWorkList of the selected works on
    /// the main connection and returns its options lines, the count last. Throws
    /// DbError.
    QStringList BuildSelection();
    /// True for the raw copyright ("BRUT").
    bool RawCopyright() const;
    /// The chosen format value ("TIERS", "CWR" ...).
    QString ExportFormatChoice() const;
    /// The ticked third parties' ids, in the grid's order.
    QList<int> TickedThirdParties() const;

    // ---- building the works of one format
    /// Reads the copyright of the selection for the third party and format with the
    /// window's copyright options, then builds every work pass by pass and hands it to
    /// exporter (its file headers and passes; footers and SaveFile stay with the caller),
    /// the progress bar "Œuvres" following. cwrReceiver is the third party's CWR receiver
    /// on three characters. False when the computed copyright could not be read (the
    /// message was shown): nothing was handed over and the format is to write and record
    /// nothing. Throws DbError and the exporter's errors.
    /// ignoreTerritories waives the control test (the ISWC submissions' switch).
    bool BuildExportWorks(AbstractExporter &exporter, const QString &formatCode, int AIdThirdParty,
                          const QString &cwrReceiver, ExportWorksResult &result,
                          bool ignoreTerritories = false);

    // ---- running one format for one third party
    /// The company chosen in "Émetteur" with what the formats need of it; found is
    /// false when none is chosen.
    ExportCompany SendingCompany() const;
    /// The title of the selection: the group's or the tag's name, else the work's.
    QString SelectionTitle() const;
    /// Exports the selection (tmpExportWorkList) for one third party in one format
    /// (code compared exactly): the format's checks, its exporter (kept in Exp), the
    /// file named after the selection in folder, the works pass by pass, the file
    /// saved and uploaded, then the export recorded in exports and Exports_Oeuvres.
    /// A failed check, a refused name, an empty selection or a failed copyright read
    /// end the format with nothing written; a failed record is rolled back and shown,
    /// the file staying. The CWR file number is free again whatever ends the format.
    /// Throws what the works' building and the upload let through.
    void ProcessExport(const QString &AThirdPartyName, const QString &folder, const QString &formatCode,
                       int AIdThirdParty);
    /// Uploads a saved export file to the online platform for the directory entries
    /// linked to the third party's actor, in its realm, creating their accounts first
    /// (a refused account is reported and left out); nothing without realm or actor.
    /// Throws what the web-API client throws (no session, transport, HTTP errors).
    virtual void SendToQuenz(int AIdThirdParty, const QString &fileName);

    // ---- the export run ("Démarrer")
    /// Checks the choices (a message for the first one missing), then exports the
    /// selection for every ticked third party in every format that applies to it
    /// into a run folder "yyyyMMdd-HHmm" of the destination, completes the reports
    /// and writes Options.txt there. Refused, with a message, while another run of
    /// the program is going on. While it runs the choices are disabled and the
    /// window cannot be closed. An error that escapes a format ends the run (the
    /// bars hidden, the report grid attached again, no Options.txt) and is thrown.
    void BDemarrerClick();
    /// True while this window's run is going on.
    bool RunInProgress() const { return m_running; }
    /// The folder name of a third party in a run: its trimmed name through
    /// CleanFileName; "_" for a name that leaves nothing, "." or "..".
    static QString ThirdPartyFolderName(const QString &name);

    // ---- reports
    /// The window's report callback: appends one row to the report table.
    void OnExporterReport(AbstractExporter *Sender, const QString &ThirdPartyName, TReportType ReportType,
                          int ReportClass, const QString &Module, int WorkId, const QString &WorkTitle,
                          int ObjectId, const QString &ObjectType, const QString &ObjectName,
                          const QString &Message);
    /// OnExporterReport bound to this window, for the exporters.
    TReportCallback ReportCallback();
    /// Fills the company and publishers of every reported work. Throws DbError.
    void UpdateReports();
    /// A double click on a grid row: the rights holder or the work it names; a row
    /// that is no data row asks for one of its lines.
    void vReportsDblClick(int gridRow);
    /// A click on a custom button of the report grid's navigator (0: the group
    /// menu, 1: the workbook).
    void vReportsNavigatorButtonsButtonClick(int customIndex);
    /// The group menu: one entry per class met, captioned with its text.
    QMenu *BuildReportGroupMenu();
    /// Creates a group of the works reported under that class and opens it;
    /// returns its id, 0 when the user cancelled or the creation failed (shown).
    int CreateReportGroupClick(int reportClass, const QString &caption);
    /// Asks for a file name and saves the rows the grid shows as a workbook; returns
    /// the file written, empty when nothing was.
    QString SaveReportsToExcel();
    /// Writes the rows the grid shows, in its order, as a workbook (.xls or .xlsx by
    /// the name). Throws EZelExportError.
    void WriteReportsWorkbook(const QString &fileName);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    /// The controls of the choices that a run reads, disabled for its time.
    QList<QWidget *> runChoices() const;
    void setRunChoicesEnabled(bool on);
    void buildGeneral();
    void buildReports();
    void openLists();
    void retranslate();
    QWidget *m_workChooser = nullptr;
    QWidget *m_groupChooser = nullptr;
    QWidget *m_tagChooser = nullptr;
    QLabel *m_lDates = nullptr;
    QLabel *m_lDates2 = nullptr;
    QLabel *m_lFormat = nullptr;
    QLabel *m_lOptions = nullptr;
    QLabel *m_lCopyright = nullptr;
    QLabel *m_lSociete = nullptr;
    QLabel *m_lDestination = nullptr;
    QLabel *m_lTiers = nullptr;
    QLabel *m_lProgressTiers = nullptr;
    QLabel *m_lProgressOeuvres = nullptr;
    kest::db::DatasetModel *m_thirdPartyModel = nullptr;
    kest::db::DatasetModel *m_groupModel = nullptr;
    kest::db::DatasetModel *m_tagModel = nullptr;
    kest::db::DatasetModel *m_societeModel = nullptr;
    kest::db::DatasetModel *m_typeModel = nullptr;
    kest::db::DatasetModel *m_workModel = nullptr;
    bool m_running = false;
};

} // namespace kest::exporting
