#pragma once

// Building the export works of one format for one third party: the copyright of
// every selected work (tmpExportWorkList) is read once, raw from the copyright
// lines or computed through the publisher chains by findcontracts2, and kept in
// memory by work; then every pass walks the works in title order, fills one TWork
// with the work's data, recordings, alternative titles and share holders, decides
// whether the work goes to the exporter and reports what it sees.

#include "exporting/model/AbstractExporter.h"

#include <QChar>
#include <QHash>
#include <QString>

#include <functional>
#include <span>
#include <vector>

class QWidget;

namespace kest::db {
class PgConnection;
}

namespace kest::exporting {

/// One copyright row of a work as the exports read it, raw or computed. Texts are
/// cut at the widths the exports rely on and stay Unicode.
struct tpub {
    int rownum = 0;
    int idoeu = 0;
    QString lettrage;            ///< 2
    int idad_ori = -1, idad_prev = -1;
    int idad = 0, idadparent = -1, level = 0;
    double perfowned = 0, mechowned = 0, syncowned = 0;
    double ori_perfowned = 0, ori_mechowned = 0, ori_syncowned = 0;
    double perfcoll = 0, mechcoll = 0, synccoll = 0;
    double qpdepsacem = 0, qpdrmsacem = 0, qpphonosacem = 0;
    double qpspecialsplit = 0;
    bool ctrl = false;
    bool iscopubmanager = false;
    QString role;                ///< 3
    QString fullname, lastname, firstname; ///< 100 each
    QString codeipi;             ///< 15
    QChar roletype;
    bool isunknown = false, is_us = false;
    int idagreement = 0, idtypecontrat = 0;
    QString aggtisn;
    int idcountrygroup = -1;
    int idsprdde = -1, idsprddr = -1;
    QString aff_perf, aff_mech;  ///< 10 each
    QString aggtisnname;         ///< 100
    QString codecg;              ///< 40
    QString cwr_agreementtype;   ///< 2
    bool iserror = false, willcollecthisshare = false, lastinchain = false;
    int nbac = 0;
    int tisn_main = 0;
    QString tisn_removed, tisn_added;
    int tisn = 0;                ///< raw lines: territory or country group, 0 for the world
    QString codes;
    QChar bltvr = QLatin1Char(' ');
    QString ext_chain;
    QString ext_copubmanager;
};

/// What one run of a format needs to know besides the exporter.
struct ExportWorksOptions {
    QString formatCode;          ///< "CWR", "CS", "IRS" … (exact, case included)
    int idThirdParty = -1;
    bool rawCopyright = false;   ///< "Copyright brut"; otherwise the computed copyright
    bool hideAdmSeEs = false;    ///< "Masquer ADM / SE / ES" (raw copyright only)
    QString cwrReceiver;         ///< the third party's CWR receiver on three characters ("058")
    bool ignoreTerritories = false; ///< catexpignoreterritories (the ISWC submission format only)
};

/// The counts a run gives back to its driver.
struct ExportWorksResult {
    int handled = 0;             ///< works built in pass 1
    int exported = 0;            ///< works handed to the exporter in pass 1
    std::vector<int> lastPassWorks; ///< ids handed over in the last pass, for the export's record
};

/// Reads the copyright of the selection once and builds its works pass by pass.
/// Everything runs on the connection given, which holds tmpExportWorkList.
class TExportWorksBuilder
{
public:
    /// Reports go to report (the window's callback) with the exporter as sender.
    TExportWorksBuilder(kest::db::PgConnection *connection, AbstractExporter &exporter,
                        ExportWorksOptions options, TReportCallback report, QWidget *parent = nullptr);
    ~TExportWorksBuilder();
    TExportWorksBuilder(const TExportWorksBuilder &) = delete;
    TExportWorksBuilder &operator=(const TExportWorksBuilder &) = delete;

    /// Reads the copyright rows into memory. For the computed copyright, a database error
    /// of the call is shown ("Erreur SQL (%s) : %s …", "Erreur SQL : %s (%s)") and false
    /// comes back: the format failed, nothing of catexp_debug is read and the driver writes
    /// and records nothing for it. Another error is shown and thrown again. On success the
    /// computation's messages become class 4 reports. Throws DbError for the raw copyright.
    bool ReadCopyright();
    /// Reads the works, their recordings and alternative titles. Throws DbError.
    void OpenWorks();
    /// The number of works OpenWorks read.
    int WorkCount() const;

    /// Called before each work is built (pass from 1, index from 0 within the pass).
    using Progress = std::function<void(int pass, int index)>;
    /// AddFileHeaders, then every pass: AddPassHeaders, each work built and handed over
    /// unless the control test skips it, AddPassFooters. The file's footers and SaveFile
    /// stay with the driver. Errors of the exporter propagate.
    ExportWorksResult Run(const Progress &progress = {});

    /// Builds the work at index for the pass into work and reports what pass 1 reports.
    /// True when it is to be handed to the exporter.
    bool FillWork(int pass, int index, TWork &work);

    /// The rows read for a work, in their order (positions 1, 2 … of the row keys);
    /// empty for a work without rows.
    std::span<const tpub> CopyrightOf(int idoeu) const;

    struct WorkRow;
    struct RecordingRow;

private:
    void analyzeSelection();
    void indexRows();
    void readRaw();
    void readComputed();
    void readDebugMessages();
    void report(TReportType type, int reportClass, int idoeu, const QString &title,
                const QString &message);

    kest::db::PgConnection *m_connection;
    AbstractExporter &m_exporter;
    ExportWorksOptions m_options;
    TReportCallback m_report;
    QWidget *m_parent;
    bool m_analyzed = false;
    // every row, those of one work side by side, and where each work's rows begin
    std::vector<tpub> m_rows;
    QHash<int, std::pair<int, int>> m_copyrightOf;
    std::vector<WorkRow> m_works;
    std::vector<RecordingRow> m_recordings;
    std::vector<std::pair<int, QString>> m_subtitles;
    // first index and count of each work's recordings and subtitles
    QHash<int, std::pair<int, int>> m_recordingsOf;
    QHash<int, std::pair<int, int>> m_subtitlesOf;
};

} // namespace kest::exporting
