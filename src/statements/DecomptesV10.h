#pragma once

// The statements window: the period's options, the calculation run of the
// server function calculedecomptes on a private connection in a worker
// thread (its notices relayed to the journal and the progress bar), the
// print and export options of the statements, and the hidden chart page that
// the statement report draws.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabWidget;
class QThread;
class QTimer;
class QToolButton;

class QChartView;

namespace kest::db {
class DatasetModel;
class MemTable;
class PgConnection;
class PgQuery;
struct PgNotice;
}

namespace kest::ui {
class BandedGrid;
class DataGrid;
class VerticalGrid;
}
namespace kest::report {
class Report;
}
namespace kest::documents {
class TFAskReglement;
}

namespace kest::statements {

class TDMDecomptes;
class EstimListModel;
class ThresholdEdit;
class TFVerifReversements;
class TFQuenzOption;

/// The running calculation task; set by the task body when it starts and
/// cleared when it ends (the notice handler reads it on the task's thread).
extern std::atomic<QThread *> RunningTask;

class TFDecomptesV10 : public QWidget
{
    Q_OBJECT
public:
    explicit TFDecomptesV10(QWidget *AOwner = nullptr);
    ~TFDecomptesV10() override;

    /// The private session the calculation runs on (same settings and
    /// after-connect step as the main connection).
    std::unique_ptr<kest::db::PgConnection> ThreadConnection;
    QThread *CalculationTask = nullptr;
    QDateTime StartTime;
    /// 0 success, 1 an error text came back, 2 interrupted by the user.
    int FinalResult = 0;
    QString CalculationError;
    int idCalculation = 0;
    /// 0 idle; 1 while a closing or export pass or a sending runs; 2 once its
    /// interrupt was asked (or the window was closed meanwhile).
    int Validating = 0;

    /// The window's statement data module.
    TDMDecomptes *DMDecomptes = nullptr;

    // ---- components
    kest::db::PgQuery *qPeriodes = nullptr;
    kest::db::DatasetModel *dsPeriodes = nullptr;
    kest::db::PgQuery *pgsp = nullptr;
    kest::db::PgQuery *q1 = nullptr;
    QTimer *Timer1 = nullptr;

    kest::ui::VerticalGrid *vgCalculationOptions = nullptr;
    QLabel *lPlusOptions = nullptr;
    QLabel *lMoinsOptions = nullptr;
    QPushButton *bCalculer = nullptr;
    QWidget *gCalculating = nullptr;
    QLabel *lCalculationStatus = nullptr;
    QProgressBar *pbcalcul = nullptr;
    QPushButton *bInterrompre = nullptr;
    QToolButton *bSearchCode = nullptr;
    QPushButton *bReload = nullptr;
    QLabel *lSendStatus = nullptr;

    QTabWidget *pcDecomptes = nullptr;
    QWidget *tsPrintOptions = nullptr;
    QWidget *tsExportOptions = nullptr;
    QWidget *tsDetailDroits = nullptr;
    QWidget *tsEstimation = nullptr;
    QWidget *tsVerifs = nullptr;
    QWidget *tsChart = nullptr;
    QWidget *tsJournal = nullptr;

    // estimation and checks: their grids (filled by the statement list) and busy indicators
    QStackedWidget *stEstim = nullptr;
    QWidget *cxGridEstim = nullptr;
    QProgressBar *aiEstim = nullptr;
    QStackedWidget *stVerifs = nullptr;
    QWidget *cxGridVerifs = nullptr;
    QProgressBar *aiVerifs = nullptr;

    QPlainTextEdit *m1 = nullptr;

    // ---- the statement list (tab "Estimation")
    /// Every column of the estimation, on the private session that computes it.
    kest::db::PgQuery *qEstim = nullptr;
    kest::db::DatasetModel *dsEstim = nullptr;
    /// The rows of qEstim with the four values of the window (EstimList.h).
    EstimListModel *mEstim = nullptr;
    kest::ui::BandedGrid *vEstim = nullptr;
    QPushButton *bCreateMissingDirectoryEntries = nullptr;
    QPushButton *bSelectAll = nullptr;
    QPushButton *bSelectNone = nullptr;
    QPushButton *bSelectGroup = nullptr;
    QPushButton *bColumns = nullptr;
    QToolButton *bAllowCollapse = nullptr;
    QToolButton *bKeepExpanded = nullptr;
    QPushButton *bPrintEstim = nullptr;
    QPushButton *bExportEstim = nullptr;
    kest::db::PgQuery *qCreateMissingDirectoyEntries = nullptr;
    /// Groups of the statement list may collapse (the first glyph button).
    bool EstimGroupsMayCollapse = false;

    // ---- the rights detail of one statement (tab "Détail des droits")
    kest::db::DatasetModel *dsQbm = nullptr;
    kest::ui::DataGrid *vQbm = nullptr;

    // ---- the checks (tab "Vérifications")
    QCheckBox *ckVerifs_detailbyimport = nullptr;
    ThresholdEdit *EVerifsSeuil = nullptr;
    QPushButton *bRecalculateVerifs = nullptr;
    QPushButton *bVerifsCreateGroup = nullptr;
    QPushButton *bVerifsDetail = nullptr;
    QPushButton *bVerifsExport = nullptr;
    kest::db::PgQuery *qVerifsGlobal = nullptr;
    kest::db::DatasetModel *dsVerifsGlobal = nullptr;
    kest::ui::DataGrid *GVerifsView = nullptr;

    // print options
    QDateEdit *EDateDecompte = nullptr;
    QPlainTextEdit *mMessageDecompte = nullptr;
    QPlainTextEdit *mMessageDecompteEn = nullptr;
    QCheckBox *ckSousTotalPays = nullptr;
    QCheckBox *ckGroupByFilm = nullptr;
    QCheckBox *ckSummaryByFamily = nullptr;
    QCheckBox *ckShowLastStatementSection = nullptr;
    QCheckBox *ckShowUniqueNumber = nullptr;

    // export options
    QLineEdit *EDirRoyal = nullptr;
    QToolButton *bDirRoyal = nullptr;
    QCheckBox *ckPDF = nullptr;
    QCheckBox *ckPrint = nullptr;
    QCheckBox *ckExportMaestro = nullptr;
    QRadioButton *rbMusicMaestro = nullptr;
    QRadioButton *rbMaestro400 = nullptr;
    QCheckBox *ckExportExcel = nullptr;
    QCheckBox *ckExportExcelCounterpoint = nullptr;
    QCheckBox *ckExportCSV = nullptr;
    QCheckBox *ckExportZePub = nullptr;

    // the chart page: a half donut over its in-memory table
    QChartView *HalfDonut1 = nullptr;
    kest::db::MemTable *vtChart = nullptr;

    // ---- operations
    /// Appends "hh:nn:ss.zzz: text" (time since StartTime) to the journal and lets
    /// pending events run so that the line shows at once.
    void AppendJournal(const QString &text);
    void SetCalculatingLayout();
    void SetIdleLayout();
    /// Re-reads the period list, keeping the chosen period when it still exists.
    void RefreshPeriodList();
    /// The chosen period (the current row of qPeriodes); 0 when none.
    int chosenPeriod() const;
    /// Draws vtChart's rows into the half donut.
    void DrawHalfDonut();

    void bCalculerClick();
    void bInterrompreClick();
    void bReloadClick();
    void bSearchCodeClick();
    void bDirRoyalClick();
    void lPlusOptionsClick();
    void lMoinsOptionsClick();
    void Timer1Timer();
    /// True while a calculation task runs.
    bool isCalculating() const;
    /// The estimation or the checks running on the private session, off the
    /// user-interface thread (nullptr when neither runs).
    QThread *BackgroundTask = nullptr;
    /// True while the estimation or the checks run.
    bool isRunningInBackground() const { return BackgroundTask != nullptr; }

    /// The 21 flags of a types-of-rights mask, bit i for flag i (higher bits ignored).
    static QList<bool> FlagsOfMask(qint64 mask);
    /// The parameter names of the 21 flags, in bit order.
    static const QStringList &FlagNames();

    // ---- the statement list
    /// Recomputes the session's estimation of the chosen period and reads it again;
    /// every row starts unselected.
    void RunEstimation();
    /// The source row's values of the list (qEstim's row).
    QVariant EstimValue(int sourceRow, const QString &field) const;
    /// After each change of vEstimValider: an unselected row is not paid and carries
    /// nothing; a selected one is paid when its last net balance is negative, or when
    /// it has something to pay and may be paid; then the amounts follow.
    void ApplySelectionRules(int sourceRow);
    /// After each change of vEstimWePay: the net amount paid, or the gross carried over.
    void RecomputePayAmounts(int sourceRow);
    /// "Tous" and "Aucun": every row passing the grid's filter.
    void bSelectAllClick();
    void bSelectNoneClick();
    /// "Groupe": the members of the focused group account, whatever the filter.
    void bSelectGroupClick();
    void bColumnsClick();
    void bAllowCollapseClick();
    void bKeepExpandedClick();
    /// The rights holder's window of a row.
    QWidget *ShowHolder(int sourceRow);
    /// "Voir le détail des droits": the statement's lines in the tab "Détail des droits".
    void ShowRightsDetail(int sourceRow);
    /// "Créer un groupe contenant les œuvres présentes sur le décompte"; the new
    /// group's id, 0 when nothing was made.
    int CreateGroupFromRightsDetail();
    /// "Créer fiches annuaire"; the number of entries linked.
    int bCreateMissingDirectoryEntriesClick();
    /// The estimation report over qEstim (its rows whatever the grid's filter).
    std::unique_ptr<kest::report::Report> BuildRepEstim() const;
    /// "Imprimer l'estimation": the report's preview.
    QWidget *bPrintEstimClick();
    /// "Exporter l'estimation": the grid as shown; the file written.
    QString bExportEstimClick();
    /// The workbook names of the period: "…/Estimation_<subtitle>.xlsx", "…/Verifs <subtitle>.xlsx".
    QString EstimationFileName() const;
    QString VerifsFileName() const;
    /// The registry key of the list's layout.
    static QString EstimLayoutKey();

    // ---- the checks
    /// "Recalculer" (bRecalculateVerifsClick).
    void bRecalculateVerifsClick();
    /// "Exporter": the checks workbook; the file written.
    QString bVerifsExportClick();
    /// "Reporter les droits en erreur…": moves the selected checks' lines to another
    /// date and marks the period's results outdated. The number of lines moved.
    int MoveErrorRightsToDate();
    /// The ids of the idrights texts of the given check rows, validated; throws
    /// std::invalid_argument on a text that is not a list of integers.
    QList<int> GatherRightIds(const QList<int> &sourceRows) const;
    /// "Voir le détail": the payout check of the focused row's work.
    TFVerifReversements *bVerifsDetailClick();
    /// "Créer un groupe"; the new group's id, 0 when nothing was made.
    int bVerifsCreateGroupClick();
    /// Whether the statement list still matches the published results of the
    /// chosen period: false, with the message shown, when the computation is of
    /// another period, lines were moved since it or another computation replaced
    /// it. Payments, closing and exporting ask it first.
    bool CheckResultsCurrent();

    // ---- one statement and the payments (DecomptesV10_Statement.cpp)
    /// "Payer": a payment for every selected row to be paid that the filter shows.
    QPushButton *bPayer = nullptr;
    /// Answers the payment dialog (true for OK); the default shows it modally.
    /// Tests replace it to read and fill the editors.
    std::function<bool(kest::documents::TFAskReglement &)> askReglement;
    /// Prepares the statement of one holder, company and currency with the
    /// window's current options, then acts on each letter present, in this
    /// order whatever the order given: A preview, P print, F PDF file, then the
    /// files V (CSV), X (Excel), x (Counterpoint), Y (Maestro), Z (ZePublisher).
    /// Returns the file list: "path¤TAG" entries joined by "¶", the PDF's first
    /// (written or not). Throws whatever the report or a writer throws.
    QString TraiteDecompte(int idad, int idsoc, bool isheritier, bool cotisationsheritier, bool wepay,
                           double montantdu, double droits, double droitsdep, double droitsdrm,
                           double montantdumaster, double droitsmaster, const QString &actions,
                           const QString &devise);
    /// TraiteDecompte with the values of a statement list row (NULL amounts as 0).
    QString TraiteDecompteOfRow(int sourceRow, const QString &actions);
    /// The preview button of a row (button 0): the focused row's statement, letters "A".
    void VAdBPreviewPropertiesButtonClick(QObject *Sender, int AButtonIndex);
    /// The payment flag of a row may be changed by the user.
    bool WePayEditable(int sourceRow) const;
    /// The payment flag of a row shows its box.
    bool WePayDrawn(int sourceRow) const;
    /// A payment may be written for the row: neither a group account nor a
    /// holder marked not payable.
    bool StatementPayable(int sourceRow) const;
    /// The pay button of a row: one payment through the dialog (a failed insert
    /// is reported by the SQL helper).
    void PayStatement(int sourceRow);
    /// "Payer"; the number of payments written (0 after a refusal or an error).
    /// Without a ticked row it may pay, it says so and asks nothing.
    int bPayerClick();
    /// The rows "Payer" pays: ticked, meant to be paid and payable, as the list shows them.
    QList<int> PayableTickedRows() const;
    /// Whether a row of the whole list is ticked in "Selected".
    bool AnyStatementTicked() const;
    /// What a pass or "Payer" says when no row is ticked.
    static QString NothingTickedText();

    // ---- the export and closing pass (DecomptesV10_Closing.cpp)
    /// "Exporter": every selected statement exported and printed, nothing closed.
    QPushButton *bExporter = nullptr;
    /// "Clôturer": every selected statement closed into soldes, nothing exported.
    QPushButton *bCloturer = nullptr;
    /// "Exporter + Clôturer" ("Exporter, imprimer et clôturer"): both.
    QPushButton *bExporterCloturer = nullptr;
    /// The action letters of the export boxes, in the order F, V, X, x, Y, Z, P.
    QString ExportActionLetters() const;
    /// The letters of the file boxes only, F, V, X, x, Y, Z: what a sending
    /// writes (it never prints).
    QString FileActionLetters() const;
    /// The pass behind the three buttons: for each selected row of the whole list,
    /// in the list's order, TraiteDecompte when exporting and its closing when
    /// closing, the closings in one transaction on ThreadConnection. "Interrompre"
    /// stops it before the next statement and keeps what was done; a failure rolls
    /// every closing back, and is shown on screen as well as in the journal. The
    /// number of statements handled and committed (0, said on screen, when no row is
    /// ticked); -1 when the pass was refused or failed.
    int RunValidationPass(bool exporting, bool closing);
    /// Writes the soldes row of one statement list row for the period ending on
    /// datemax, replacing an earlier closing of that date; throws on a missing
    /// currency or amount. A group account's row is not closed (false).
    bool CloseStatement(kest::db::PgQuery &q, int sourceRow);

    // ---- sending to the online platform (DecomptesV10_Send.cpp)
    /// "Envoyer vers Quenz": the selected statements to their recipients on the platform.
    QPushButton *BSendToQuenz = nullptr;
    /// Beside the send status: holds "Interrompre", shown only while a sending runs.
    QWidget *liBInterruptQuenz = nullptr;
    QPushButton *BInterruptQuenz = nullptr;
    /// Set by "Interrompre"; the sending stops at its next status.
    bool InterruptQuenz = false;
    /// Answers the delivery option dialog (true for Ok); the default shows it
    /// modally. Tests replace it to choose the delivery.
    std::function<bool(TFQuenzOption &)> askQuenzOption;
    /// The sending: the accounts of every selected row's recipients first,
    /// then the statement files of each row uploaded with their metadata.
    /// Nothing is written to the database.
    void BSendToQuenzClick();
    void BInterruptQuenzClick();
    /// Checks the row's realm and creates or validates the platform account
    /// of each of its recipients; recipients gets the accepted directory
    /// entry ids joined by ",". False when one of them, or the realm, failed
    /// (the journal says why).
    bool EnsureQuenzAccount(int sourceRow, QString &recipients);
    /// "p<period>/<realm>/<holder>/<currency>", the batch of a statement's files.
    static QString MakeBatchId(int idperiode, int idrealm, int idad, const QString &currency);

    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    /// Runs one statement of the estimation script on the private session in a
    /// worker thread, with the window's progress and "Interrompre", and lets the
    /// window's events run until it ends (busy shows in place of the grid).
    /// Returns false when it failed (shown as the quick queries show a failure)
    /// or was interrupted.
    bool RunInBackground(const QString &status, QWidget *busy, const QString &sql,
                         const std::function<void(kest::db::PgQuery &)> &bind);
    /// Connects the private session when it is not (the window opens without it).
    bool EnsurePrivateSession();
    std::atomic<bool> m_backgroundInterrupted{false};
    bool m_closeAfterBackground = false;
    void buildWindow();
    void periodChanged();
    void taskMessage(int kind, const QString &text);
    void taskTerminated();
    void CalculationTaskBody();
    void OnCalculationNotice(const kest::db::PgNotice &notice);
    QString elapsed(const QString &format) const;
    void endRunRow(const QString &reason);
    void stopRunForClose();
    void storeSettings();
    void restoreSettings();
    void buildEstimationTab();
    void buildVerifsTab();
    void buildDetailTab();
    void retranslateEstim();
    void estimFocusChanged();
    /// A period subtitle as it goes into file names.
    QString periodSubtitle() const;
    void buildStatementControls();
    /// The button columns and the payment cell's rules, once the list's columns exist.
    void setupStatementColumns();
    void retranslateStatements();
    /// Shows the payment dialog through askReglement or modally.
    bool askPayment(kest::documents::TFAskReglement &dialog);
    /// The day after the chosen period's last date.
    QDate dayAfterPeriod() const;
    void buildClosingControls();
    void retranslateClosing();
    /// The calculating controls during a pass, the bar counting to count; the
    /// options, the period and the list are locked until SetPassIdleLayout.
    void SetPassLayout(int count);
    void SetPassIdleLayout();
    /// Locks (or unlocks) the options, the period, the list and its buttons
    /// for the length of a pass or a sending.
    void LockForPass(bool locked);
    void buildSendingControls();
    void retranslateSending();
    /// Shows the delivery option dialog through askQuenzOption or modally.
    bool askDeliveryOption(TFQuenzOption &dialog);
    /// A sending was interrupted (its button, or a close of the window).
    bool sendingInterrupted() const { return InterruptQuenz || Validating == 2; }
    /// The status of the sending, with pending events let through; false when
    /// the sending was interrupted meanwhile.
    bool sendStatus(const QString &text);
    /// A status of a fixed text, read again when the language changes.
    void setSendStatus(std::function<QString()> text);
    std::function<QString()> m_sendStatus;

    /// The period a running pass closes, read once when it starts.
    struct PassPeriod {
        QDate datemin, datemax, onStatement;
        QString subtitle;
    };
    PassPeriod m_passPeriod;

    bool m_shown = false;
    bool m_closing = false;
    std::mutex m_errorMutex;
    // What the worker's run came to, for a close that cannot wait for its messages.
    QString m_taskError;
    bool m_taskOk = false;
};

} // namespace kest::statements
