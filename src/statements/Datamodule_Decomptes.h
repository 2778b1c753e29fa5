#pragma once

// The statement data module: the queries from which one royalty statement is
// produced (one rights holder, one of the user's companies, one currency, one
// period) over what the last statement run left in zdroits and zquoteparts,
// and the in-memory table of chart and summary values. One instance per
// statements window, owned by it.

#include "core/DelphiFormat.h"
#include "platform/report/ReportEngine.h"

#include <QDate>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

namespace kest::db {
class MemTable;
class PgQuery;
}

class QWidget;

namespace kest::statements {

/// What a statement's first page computes from its balances before it prints.
struct StatementFigures {
    double totbrut = 0, totbrutmaster = 0;
    double totPaiements = 0, OpeningBalance = 0, totAvances = 0;
    double totnet = 0, FinalNet = 0, FinalGross = 0;
    bool ShowMasterSection = false, CacherCharges = false, CacherChargesMaster = false;
    /// Token of the final balance's label.
    QString finalLabel = QStringLiteral("Net balance");
    QString StatementTitle;
    /// Type codes of lines that belong to no kind of right, each once.
    QStringList ErrOnTypeDroits;
};

class TDMDecomptes : public QObject
{
    Q_OBJECT
public:
    explicit TDMDecomptes(QObject *owner = nullptr);
    ~TDMDecomptes() override;

    /// The half-donut chart of the statements window that the report draws.
    QWidget *donut1 = nullptr;
    /// Folder that receives the statement files.
    QString ExportDir;
    /// The period row of the statement (handed over by the report set-up).
    kest::db::PgQuery *qPeriodes = nullptr;

    kest::db::PgQuery *qAD = nullptr;
    kest::db::PgQuery *qSoc = nullptr;
    kest::db::PgQuery *qCompte = nullptr;
    kest::db::PgQuery *qbm = nullptr;
    kest::db::PgQuery *qSumByTypeOfRights = nullptr;
    kest::db::PgQuery *qbmsummary = nullptr;
    kest::db::PgQuery *qSumByCountry = nullptr;
    kest::db::PgQuery *qSumByFamily = nullptr;
    kest::db::PgQuery *qTopEarner = nullptr;
    kest::db::PgQuery *qSumByFilm = nullptr;
    kest::db::PgQuery *qSummaryCrossTab = nullptr;
    kest::db::PgQuery *qCotisations = nullptr;
    /// Detail of qAD: the heirs of the rights holder.
    kest::db::PgQuery *qHeritiers = nullptr;
    kest::db::PgQuery *qCreditsEx = nullptr;
    kest::db::PgQuery *qCredExMaster = nullptr;
    kest::db::PgQuery *qAvances = nullptr;
    kest::db::PgQuery *qPayments = nullptr;
    /// Scratch query; each user replaces its text.
    kest::db::PgQuery *q1 = nullptr;
    /// Chart and summary rows: chartname (40), label (40), value, value2 (floats),
    /// ingraph, intable (Booleans); indexed on chartname.
    kest::db::MemTable *vChartValues = nullptr;

    /// The six summaries, in the order above.
    QList<kest::db::PgQuery *> summaries() const;

    /// Opens qAD for the rights holder and prepares qbm (left closed) for one
    /// statement: whose lines (own, group members', or the deceased's for an
    /// heir), the currency, the holder's compact mode and extra code.
    void PrepareQBM(int idad, int idsoc, const QString &wanteddevise, bool isheritier);
    /// Chooses the grouped (true) or line-by-line form of qbm for its next opening.
    void QBMSetCompactMode(bool ACompactMode);
    /// Writes qSummaryCrossTab's statement for one group statement. The crosstab
    /// source is a text handed to the server function, so the two keys are
    /// written into it as decimal integers (they are never texts).
    void PrepareSummaryCrossTab(int idsoc, int idad);

    /// The join that chooses whose lines a statement shows: a group gathers its
    /// members' lines (a group that is also an heir stays a group), an heir the
    /// deceased's lines weighted by his share, anyone else his own lines.
    static QString AdjoinMacro(bool isgroup, bool isheritier);

    // ---- the statement's language and files (Datamodule_Decomptes_Files.cpp)

    /// The statement is in English when the holder's directory entry wants
    /// English or the company gives every statement in English (qAD, qSoc).
    bool StatementInEnglish() const;
    /// The token's translation in the statement's language, context "Statement";
    /// a missing one is stored with its default text.
    QString Translate(const QString &token) const;
    /// A type-of-right code or a caption in English when the statement is in
    /// English ("DEP" gives "PERF"); any other text unchanged.
    QString TranslateLabel(const QString &text) const;

    /// Full name of the statement's file with that suffix (".pdf", ".csv"…) in
    /// ExportDir, or in the company's sub-folder when the configuration asks
    /// for one (created when missing). Needs qAD, qSoc and qPeriodes.
    QString ExportFileName(const QString &devise, const QString &suffixe);

    // The writers walk the open qbm (full form) from its first row, replace an
    // existing file, return the name of what they wrote, and throw when a
    // folder or a file cannot be written. wanteddevise only names the file.

    /// The lines as tab-separated UTF-8 text (".csv"), or as a workbook (".xlsx").
    QString ExportCSV(bool wantxls, const QString &wanteddevise);
    /// The Excel 97 workbook the Counterpoint royalty software imports.
    QString ExportExcelCounterpoint(const QString &wanteddevise);
    /// The workbook the ZePublisher software imports ("_zp.xlsx").
    QString ExportZePub(const QString &wanteddevise);
    /// The types-of-rights workbook of ExportDir, then the fixed-width ".roy"
    /// file (349-character records, or 751 in the AS400 layout). Returns the
    /// workbook's name, "¤ROYTOR", "¶" and the ".roy" file's name. Throws
    /// ERangeError for a type of right the record cannot hold.
    QString ExportMaestro(const QString &wanteddevise, bool UseAS400);

    // ---- the statement report (Datamodule_Decomptes_Report.cpp)

    /// The statement report, rebuilt by each InitializeReport, with the user's
    /// layout file laid over it when there is one.
    kest::report::Report RepX;
    /// The same definition without the layout file and before the statement's
    /// currency symbol goes into its texts: what the designer edits.
    kest::report::Report RepXBuiltIn;
    /// The statement's number format (separators and currency).
    kest::FormatSettings tfs;
    StatementFigures Figures;

    /// Opens and binds what the report of one statement reads, fills the
    /// chart values, chooses language, number format and currency, and passes
    /// the options on as report variables. Returns the PDF file's name.
    QString InitializeReport(int idad, int idsoc, const QString &wanteddevise, kest::db::PgQuery *AqPeriode,
                             bool isheritier, bool hascotisationsheritier, bool wepay, bool GroupByFilm,
                             bool SubtotalByCountry, bool SummaryByFamily, bool ShowLastStatementSection,
                             bool ShowUniqueStatementNumber, double MontantBrut, double MontantBrutPeriode,
                             double MontantBrutMaster, double MontantBrutPeriodeMaster,
                             double MontantBrutPeriodeDEP, double MontantBrutPeriodeDRM, QDate DateDecompte);
    /// The report functions by name, in any case; Params from index 0.
    /// Throws std::invalid_argument for a function the report does not have.
    QVariant RepXUserFunction(const QString &MethodName, const QVariantList &Params);
    /// The declarations of the functions registered with the report.
    const QStringList &ReportFunctions() const { return m_reportFunctions; }
    /// Opens the datasets left closed, runs the first pass (the gross totals of
    /// the lines) and lays the report out. Unknown type codes are reported
    /// through Dialogs at the end.
    kest::report::LaidOutReport PrepareReport();
    /// The picture of a summary chart (Picture3 to Picture8) about to print:
    /// the chart's rows of vChartValues drawn by donut1 (a chart of the data
    /// module's own without a window), 90 pixels less high than the chart.
    /// A null image before the final pass and for any other object.
    QImage RepXBeforePrint(const QString &objectName, bool finalPass);
    /// Sizes a statement's preview window to the screen it opens on.
    void RepXPreview(QWidget *preview);
    /// Writes the prepared statement as PDF 1.7, replacing an existing file.
    void ExportPdf(const kest::report::LaidOutReport &prepared, const QString &fileName);

private:
    void RegisterReportFunctions();
    void ComputeFigures();
    void BuildReport();
    void BuildDetailPage();
    QStringList m_reportFunctions;
    QWidget *m_ownChart = nullptr;
    /// Type-of-right code of each translated label of the "bytypeofright" rows.
    QHash<QString, QString> m_torCodes;
    QString m_symbol;
};

/// The window's data module (one statements window at a time).
extern TDMDecomptes *DMDecomptes;

} // namespace kest::statements
