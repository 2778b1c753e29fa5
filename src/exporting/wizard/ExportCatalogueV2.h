#pragma once

// The older catalogue export window "Export de catalogue", a step-by-step wizard:
// the formats to write, the works to export (into the temporary table
// tmpExportWorkList), one option page per format that needs options, the run,
// the report of every problem met and the validation that records the export.
// Unlike the newer export window it drives several exporters at once over one
// list of works, without a receiving third party for all but CWR.

#include "exporting/model/AbstractExporter.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QStackedWidget;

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

class RowFilterModel;

class TFExportCatalogueV2 : public QWidget
{
    Q_OBJECT
public:
    /// The pages, in their order in the wizard.
    enum Page {
        pgWelcome,
        pgWhatToExport,
        pgTSULOptions,
        pgCatalogShipmentOptions,
        pgGenericOptions,
        pgCWROptions,
        pgProgress,
        pgReport,
        pgFinished
    };

    /// Builds the window (owned by the application, freed when closed) and opens its
    /// lists. Throws DbError when a list cannot be read.
    explicit TFExportCatalogueV2(QWidget *AOwner);
    ~TFExportCatalogueV2() override;

    // ---- frame
    QStackedWidget *Wizard = nullptr;
    QLabel *LPageCaption = nullptr;
    QLabel *LPageDescription = nullptr;
    QPushButton *BOpenGroup = nullptr;  ///< "Ouvrir le groupe"
    QPushButton *BRefreshAll = nullptr; ///< "Tout actualiser"
    QPushButton *BPrevious = nullptr;
    QPushButton *BNext = nullptr;
    QPushButton *BCancel = nullptr;
    QPushButton *BFinish = nullptr;

    // ---- pgWelcome: the formats, in the order the run builds their exporters
    QCheckBox *ckExpTypeExcelTSUL = nullptr;
    QCheckBox *ckExpTypeCatalogShipment = nullptr;
    QCheckBox *ckExpTypeGeneric = nullptr;
    QCheckBox *ckExpTypeCWR = nullptr;
    QCheckBox *ckExpTypeChrono = nullptr;
    QCheckBox *ckExpTypeBOEM = nullptr;

    // ---- pgWhatToExport
    QButtonGroup *SelectionChoices = nullptr;
    QRadioButton *RBall = nullptr;
    QRadioButton *RBsoc = nullptr;
    kest::ui::LookupComboBox *cSoc = nullptr;
    QRadioButton *RBgrp = nullptr;
    kest::ui::LookupComboBox *lcbGroupesOeuvres = nullptr;
    QRadioButton *rbTagGrp = nullptr;
    kest::ui::LookupComboBox *cbTagGrp = nullptr;
    QRadioButton *RBad = nullptr;
    QLineEdit *eNomAd = nullptr;
    QDateEdit *EDateDu = nullptr;
    QDateEdit *EDateAu = nullptr;
    QRadioButton *RBtriIdoeu = nullptr; ///< "Sort by..": the work number
    QRadioButton *RBtriTitre = nullptr; ///< "Sort by..": the title (default)
    kest::ui::LookupComboBox *ETerritoire = nullptr;
    QLineEdit *EFichier = nullptr;
    QLineEdit *ELibelleExport = nullptr;
    QCheckBox *ckHonorDoNotExport = nullptr;

    // ---- pgTSULOptions
    QRadioButton *rbTSUL1 = nullptr;
    QRadioButton *rbTSUL2 = nullptr;
    QRadioButton *rbTSUL3 = nullptr;

    // ---- pgCatalogShipmentOptions, pgGenericOptions
    kest::ui::LookupComboBox *cbCatShipSociete = nullptr;
    QComboBox *EGenericFileName = nullptr;

    // ---- pgCWROptions
    QLineEdit *ECWRDestDir = nullptr;
    QLineEdit *EReceiver = nullptr;
    kest::ui::LookupComboBox *ECwrSoc = nullptr;
    kest::ui::LookupComboBox *ESprd = nullptr;
    QRadioButton *rbOtherPublishers = nullptr;
    QRadioButton *rbSeveralPROs = nullptr;
    QRadioButton *rbOnePRO = nullptr;
    QRadioButton *rbDomesticShares = nullptr;
    QRadioButton *rbInternationalShares = nullptr;
    QCheckBox *ckIncludeSE = nullptr;
    kest::ui::LookupComboBox *cbTiers = nullptr;

    // ---- pgProgress, pgReport, pgFinished
    QLabel *lCurrentTitle = nullptr;
    QProgressBar *ProgBar = nullptr;
    QLabel *lNbErrors = nullptr;
    QPushButton *BInterrupt = nullptr;
    kest::ui::DataGrid *vReport = nullptr;
    QLabel *lNoReport = nullptr; ///< "Aucune erreur détectée", over an empty report
    QLabel *lFinished = nullptr;
    QLabel *lNbWorksExported = nullptr;

    // ---- data
    kest::db::PgQuery *qTags = nullptr;
    kest::db::PgQuery *qCWRSoc = nullptr;
    kest::db::PgQuery *qSPRD = nullptr;
    /// One row per report: ReportType, Module, WorkString, WorkId, WorkTitle,
    /// ObjectType, ObjectId, ObjectName, Message.
    kest::db::MemTable *vtReports = nullptr;
    /// The works the run handed to the exporters (idoeu), recorded at validation.
    kest::db::MemTable *vtOeuvres = nullptr;

    // ---- state of a run
    /// The exporters of the current run, in the order of the formats; freed before
    /// each run and when the window closes.
    std::vector<std::unique_ptr<AbstractExporter>> Exp;
    int NbErrors = 0;
    int NbWarnings = 0;
    bool Interrupt = false;

    Page currentPage() const;
    /// True when the page is part of the way through the wizard (the option pages
    /// follow the formats ticked when the welcome page was left).
    bool isPageVisible(Page page) const;

    // ---- handlers
    void FormShow();
    /// Enables each chooser of the selection page with its choice.
    void UpdateSelectionControls();
    /// The recipient and share choices of the CWR page: the registering companies
    /// offered, the society chooser, the receiver code and the sub-publishers box.
    void rbOtherPublishersClick();
    void ESprdPropertiesChange();
    void ECWRDestDirPropertiesButtonClick();
    void cxButtonEdit1PropertiesButtonClick();
    /// Leaving the welcome page: false (the page stays) when no format is ticked;
    /// otherwise each option page follows its format.
    bool WizardPageChanging();
    void WizardPageChanged();
    void BOpenGroupClick();
    void BRefreshAllClick();
    void BNextClick();
    void BPreviousClick();
    void BInterruptClick();
    /// A double click on a grid row of the report.
    void vReportDblClick(int gridRow);

    /// Frees the exporters in order (a release that fails is shown and the next one
    /// is freed all the same); the list is empty afterwards.
    void FreeExporters();
    /// Drops and builds tmpExportWorkList on the main connection from the choices of
    /// the selection page; the statement goes on the clipboard first. Throws DbError.
    void SelectExportWorks();
    /// How the last run ended.
    enum class RunOutcome {
        None,        ///< no run yet
        Refused,     ///< another catalogue export was running: nothing was done
        NameRefused, ///< an exporter refused its file name: no work was read
        Failed,      ///< an error ended it (shown): its files are half built
        Interrupted, ///< "Interrompre l'export": the works handed over so far
        Completed
    };
    RunOutcome LastRun = RunOutcome::None;
    /// True while a run or a validation is going on: only "Interrompre l'export" acts.
    bool RunInProgress() const { return m_running; }

    /// The exporter of a ticked format box, built with the pages' choices; nullptr for
    /// a format whose exporter is not part of the program. Throws what the exporter's
    /// constructor throws.
    virtual std::unique_ptr<AbstractExporter> BuildExporter(QCheckBox *box);
    /// True when the box's format can be exported (its box is enabled).
    static bool FormatBuilt(const QCheckBox *box);
    /// The run of the ticked formats, under the program's catalogue export lock:
    /// every exporter's file name, the selection, the works pass by pass with the
    /// wizard's checks, the footers. An error ends it (shown); LastRun says how it
    /// ended.
    virtual void RunCatalogueExport();
    /// Records the export (one exports row per exporter, its works, its file
    /// name) and saves the files in one transaction; a failure is rolled back and
    /// shown. False, with a message, when the last run cannot be validated (refused
    /// name, error, no run): the report page stays.
    virtual bool ValidateExport();

    /// The report callback of the exporters and of the run's own checks.
    void OnExporterReport(AbstractExporter *Sender, const QString &ThirdPartyName, TReportType ReportType,
                          int ReportClass, const QString &Module, int WorkId, const QString &WorkTitle,
                          int ObjectId, const QString &ObjectType, const QString &ObjectName,
                          const QString &Message);
    TReportCallback ReportCallback();

    /// The generic configurations: the "*.ecg" files of the working folder.
    static QStringList GenericConfigurations();
    /// The working folder, where the column templates are kept (with a final "/").
    static QString GenericConfigurationFolder();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    void setPage(Page page);
    /// The next (step 1) or previous (-1) page of the way through the wizard.
    Page neighbourPage(Page from, int step) const;
    /// The chosen value of a lookup box, or an invalid QVariant.
    static QVariant chosen(const kest::ui::LookupComboBox *box);

private:
    void buildWelcome();
    void buildWhatToExport();
    void buildOptionPages();
    void buildCWROptions();
    void buildRunPages();
    void retranslate();
    void restoreSettings();
    void saveSettings();
    void updateNoReport();
    /// The message that keeps the user on the current page, or an empty text.
    QString pageRefusal() const;
    /// The row of qCWRSoc of the chosen registering company, or -1.
    int chosenCwrSocRow() const;
    /// The buttons a run must not see pressed (all but "Interrompre l'export").
    void setRunButtonsEnabled(bool on);
    RunOutcome runExport();
    void fillWork(TWork &work, kest::db::PgQuery &qWorks, kest::db::PgQuery &qCopyright,
                  kest::db::PgQuery &qRecordings, kest::db::PgQuery &qSubtitles, bool sacemReceiver);
    /// The wizard's own checks of a work, in the first pass.
    void checkWork(const TWork &work, const QString &title, bool toPublishers);
    void releaseNumberingLocks();
    bool m_running = false;

    /// Every caption and hint of the window, set again on each language change.
    struct ControlText {
        QObject *control;
        const char *name;
        const char *french;
        /// "Hint" for the text fields and lookups, whose text is their hint.
        const char *property = "Caption";
    };
    std::vector<ControlText> m_texts;
    /// A control of the window, named, its caption (or hint) kept for each language.
    template <class W>
    W *control(QWidget *parent, const char *name, const char *caption)
    {
        auto *w = new W(parent);
        w->setObjectName(QLatin1String(name));
        m_texts.push_back({w, name, caption});
        return w;
    }
    kest::db::DatasetModel *m_tagModel = nullptr;
    kest::db::DatasetModel *m_cwrSocModel = nullptr;
    RowFilterModel *m_cwrSocFilter = nullptr;
    kest::db::DatasetModel *m_sprdModel = nullptr;
    bool m_pageVisible[pgFinished + 1] = {};
    bool m_shown = false;
};

} // namespace kest::exporting
