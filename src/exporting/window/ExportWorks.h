#pragma once

// Building the export works of one format for one third party. The selection
// (tmpExportWorkList) is put in title order once; every pass then walks it in
// batches of works: for each batch the works, their recordings, alternative titles
// and copyright rows (raw from the copyright lines, or computed through the
// publisher chains by findcontracts2, whose rows wait on the server) are read, each
// work is filled into one TWork, handed to the exporter unless the control test
// skips it, and reported on. Only one batch is held at a time, and the next one is
// decoded beside it, so the memory stays the same whatever the size of the selection;
// a later pass reads its batches again.

#include "exporting/model/AbstractExporter.h"

#include <QChar>
#include <QHash>
#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

class QWidget;

namespace kest::db {
class PgConnection;
struct PgParam;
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

/// Builds the works of the selection pass by pass, batch by batch. Everything runs on
/// the connection given, which holds tmpExportWorkList.
class TExportWorksBuilder
{
public:
    /// Reports go to report (the window's callback) with the exporter as sender.
    TExportWorksBuilder(kest::db::PgConnection *connection, AbstractExporter &exporter,
                        ExportWorksOptions options, TReportCallback report, QWidget *parent = nullptr);
    ~TExportWorksBuilder();
    TExportWorksBuilder(const TExportWorksBuilder &) = delete;
    TExportWorksBuilder &operator=(const TExportWorksBuilder &) = delete;

    /// Prepares the copyright. For the computed copyright, findcontracts2 runs once for
    /// the whole selection and its rows stay on the server, to be read batch by batch. A
    /// database error of the call is shown ("Erreur SQL (%s) : %s …", "Erreur SQL : %s
    /// (%s)") and false comes back: the format failed, nothing of catexp_debug is read and
    /// the driver writes and records nothing for it. Another error is shown and thrown
    /// again. On success the computation's messages become class 4 reports. The raw
    /// copyright is read with each batch (a database error is thrown there).
    bool ReadCopyright();
    /// Puts the selected works in title order (the batches follow it). Throws DbError.
    void OpenWorks();
    /// The number of works OpenWorks put in order.
    int WorkCount() const;
    /// How many works each read takes; the default suits a large catalogue.
    void SetBatchSize(int works);

    /// Called before each work is built (pass from 1, index from 0 within the pass).
    using Progress = std::function<void(int pass, int index)>;
    /// AddFileHeaders, then every pass: AddPassHeaders, each work built and handed over
    /// unless the control test skips it, AddPassFooters. The file's footers and SaveFile
    /// stay with the driver. Errors of the exporter and of the reads propagate.
    ExportWorksResult Run(const Progress &progress = {});

    /// Builds the work at index for the pass into work and reports what pass 1 reports,
    /// reading the work's batch first unless it is the one held. True when it is to be
    /// handed to the exporter.
    bool FillWork(int pass, int index, TWork &work);

    /// The copyright rows of a work, in their order (positions 1, 2 … of the row keys);
    /// empty for a work without rows. Read when the work is not in the batch held; the
    /// rows stay where they are until a batch without the work is read.
    std::span<const tpub> CopyrightOf(int idoeu);

    struct WorkRow;
    struct RecordingRow;
    struct Batch;
    struct BatchReads;

private:
    struct BatchDecoding {
        bool rawCopyright = false;
        bool hideAdmSeEs = false;
        bool byRownum = false;   // the catalogue shipment keeps the server's order within a chain
    };

    void analyzeSelection();
    void order();
    /// Writes sql's rows to table, indexed on seq; compiled leaves the server's JIT setting as it is.
    void putAside(const char *table, const QString &sql, const std::vector<kest::db::PgParam> &params,
                  bool compiled = false);
    void loadBatch(int index);
    BatchReads fetchBatch(int start);
    BatchDecoding decodeOptions() const;
    static std::unique_ptr<Batch> decodeBatch(const BatchReads &reads, BatchDecoding how);
    std::unique_ptr<Batch> takeReadAhead(int start);
    void dropReadAhead();
    void install(std::unique_ptr<Batch> batch);
    void readDebugMessages();
    void report(TReportType type, int reportClass, int idoeu, const QString &title,
                const QString &message);

    kest::db::PgConnection *m_connection;
    AbstractExporter &m_exporter;
    ExportWorksOptions m_options;
    TReportCallback m_report;
    QWidget *m_parent;
    bool m_analyzed = false;
    bool m_ordered = false;          // the server holds the selection in title order
    bool m_copyrightReady = false;   // and the copyright rows of this run
    int m_workCount = 0;
    int m_batchSize = 2500;
    // the batch held: the index of its first work, its works, their recordings and
    // subtitles, with the first index and count of each work's
    int m_batchStart = -1;
    std::vector<WorkRow> m_works;
    std::vector<RecordingRow> m_recordings;
    std::vector<std::pair<int, QString>> m_subtitles;
    QHash<int, std::pair<int, int>> m_recordingsOf;
    QHash<int, std::pair<int, int>> m_subtitlesOf;
    // the copyright rows of the works held, by work; a node keeps its place while others come and go
    std::unordered_map<int, std::vector<tpub>> m_copyright;
    // the next batch, decoding on another thread, and where it starts
    std::future<std::unique_ptr<Batch>> m_readAhead;
    int m_readAheadStart = -1;
    bool m_readAheadWraps = false;   // past the last work comes the first, for the next pass
};

} // namespace kest::exporting
