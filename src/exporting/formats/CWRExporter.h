#pragma once

// The CWR registration file (versions 2.1 and 2.2) for one receiving third
// party: a header, at most two groups (new registrations in pass 1, revisions
// in pass 2) and a trailer, every record one fixed-width line. The records are
// written as UTF-8 into a buffer, spooled to the export folder past 1 MB, and
// put in place by SaveFile, which also numbers the file from the CWR exports
// recorded this year.

#include "exporting/model/AbstractExporter.h"
#include "exporting/model/ExportSink.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace kest::db {
class PgConnection;
class PgQuery;
}

namespace kest::exporting {

/// What the CWR exporter reads of its third party and of the societies linked to it.
struct CWRThirdParty {
    bool found = false;              ///< the third party has a row
    QString nom;
    QString catexpcwr_receiver;      ///< as stored (the exporter pads it to three characters)
    QString catexpcwr_version;
    bool ignoreOrnForFilms = false;  ///< catexp_sacem_cwr_IgnoreORNForFilms
    bool wantsagreement = false;     ///< a linked society wants agreement numbers
    bool allowAccentsInTitles = false; ///< society 319 is linked
    QString aggsprd;                 ///< ids of the linked societies, "{38,58}"; empty when none
};

/// Reads the third party's row and its societies. Throws DbError.
CWRThirdParty ReadCWRThirdParty(kest::db::PgConnection &connection, int AIdThirdParty);

class CWRExporter : public AbstractExporter
{
public:
    /// Reads the third party (name, receiver, version, options, societies) and the
    /// database identifier on the connection the export runs on, then keeps the
    /// settings. Throws DbError on a database error.
    CWRExporter(TReportCallback AReportCallBack, int AIdThirdParty,
                const QString &Aregisteringcompany_IPI, const QString &Aregisteringcompany_SenderID,
                int AWantedTisN, const QString &ASubmitter_3LetterCode,
                const QString &AReceiver_3LetterCode, const QString &AExportPath,
                bool ALocalRegistration, bool AIncludeSE, bool ANewStyle,
                kest::db::PgConnection &connection);
    /// The same from a third-party row and database identifier already read. Without
    /// a connection the records are built but SaveFile, which numbers the file in the
    /// database, raises ExportError.
    CWRExporter(TReportCallback AReportCallBack, const CWRThirdParty &thirdParty,
                const QString &zuudi, const QString &Aregisteringcompany_IPI,
                const QString &Aregisteringcompany_SenderID, int AWantedTisN,
                const QString &ASubmitter_3LetterCode, const QString &AReceiver_3LetterCode,
                const QString &AExportPath, bool ALocalRegistration, bool AIncludeSE,
                bool ANewStyle, kest::db::PgConnection *connection = nullptr);
    /// Releases the file-number lock if it is still held.
    ~CWRExporter() override;

    /// "CWR".
    QString ExportType() const override;
    /// Ignores the name: SaveFile names the file. Returns true.
    bool DefineFilename(const QString &AFilename) override;
    /// The HDR record. Throws ExportError "Sender's IPI code too long (%s), use CWR 2.2!"
    /// for a sender IPI that version 2.1 cannot carry.
    void AddFileHeaders() override;
    /// The GRH record of the pass (NWR for 1, REV for 2). Throws ExportError
    /// "Unknown pass number %d" for another pass.
    void AddPassHeadersOnFirstTransaction(int passnumber);
    /// The transaction of the work, in the pass of its type. Data problems are
    /// reported; a work with a share that would be written negative is reported and
    /// left out of the file (see LeftOutWorks). Throws DbError (old-style tables,
    /// territory expansion) and whatever the report callback throws.
    void AddWork(int PassNumber, TWork &AWork) override;
    /// The GRT record, when the pass opened a group.
    void AddPassFooters(int passnumber) override;
    /// The TRL record.
    void AddFileFooters() override;
    /// Numbers the file (CWyynnnnsss_rrr.V21 or .V22 in ExportPath), writes it and
    /// sets FFilename. The number's lock stays held until ReleaseNumberingLock(),
    /// so the driver records the export before another export can read the next
    /// number. Throws DbError, and ExportError when the file cannot be written or
    /// the lock is not obtained in time.
    void SaveFile() override;

    /// Writes the records, each followed by CR LF, in UTF-8 without byte-order mark.
    void WriteTo(Sink &sink) const;
    /// The number of record lines so far.
    int LineCount() const { return m_lineCount; }

    /// Lets the next export read a file number; call it once this file's row in
    /// exports is committed (or its recording failed). Harmless when not held.
    void ReleaseNumberingLock();
    bool HoldsNumberingLock() const { return m_holdsNumberingLock; }
    /// The sequence number SaveFile gave the file; 0 before.
    int FileSequenceNumber() const { return m_fileSequenceNumber; }

    QString Blanks(int n) const;
    QString CleanCwrTitle(const QString &text) const;
    QString CleanCwrName(const QString &text) const;
    QString CleanIsrc(const QString &text) const;
    QString CwrText(const QString &text, int width) const;
    QString CwrShare(double percentage) const;

    QString registeringcompany_IPI;
    QString registeringcompany_SenderID;
    int wantedTisN = -1;
    QString Submitter_3LetterCode;
    QString Receiver_3LetterCode;
    QString ExportPath;
    bool LocalRegistration = false;
    bool IncludeSE = false;
    bool NewStyle = false;
    QString CWRVersion;
    bool SacemIgnoreOrnForFilms = false;
    int nbrecs = 0;
    int nbtrans = 0;
    int nbgroups = 0;
    int nbtotaltransactions = 0;
    int nblinesintransaction = 0;
    bool tpwantsproagreementnumber = false;
    bool AllowAccentsInTitles = false;
    QString AggSprd;

    /// Works left out of the file because a share would be written negative; the
    /// driver does not record them as exported.
    QSet<int> LeftOutWorks;

    /// The local time the header and the file name read.
    std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };
    /// How long SaveFile waits for another export to record its file number.
    int NumberingLockTimeoutMs = 60000;

private:
    struct Territory {
        bool include = true;
        int tisn = 0;
    };
    struct Shares {
        double pr = 0, mr = 0, sr = 0;
    };
    /// One row of a party: the territory cell in which it collects its shares.
    struct Cell {
        TShareHolder *row;
        bool territories = false;    // passes the collected-share gate
        std::vector<Territory> list; // territories to write when it does
    };
    /// One holder with one role in one chain: a single record, whatever the
    /// number of rows (territory cells) the copyright gives it.
    struct PartyRecord {
        const char *type;            // "SPU", "OPU", "SWR", "OWR"
        TShareHolder *holder;        // its first row: identity, societies, agreement
        std::vector<Cell> cells;
        Shares owned;                // the rows' owned shares added up
        bool territories = false;    // some cell passes the gate
    };
    struct OldStylePublisher {
        int idad;
        QString name;
    };
    class Line;

    void init(const CWRThirdParty &thirdParty, const QString &zuudi,
              const QString &AReceiver_3LetterCode);
    kest::db::PgConnection &connection() const;
    bool isV22() const { return CWRVersion == QLatin1String("2.2"); }
    QString cleanTitleOfAnyText(const QString &text) const;
    void lineAdded();
    void nextDetailRecord();

    void loadOldStyleTables();
    std::vector<PartyRecord> planParties(TWork &work);
    void planParty(std::vector<PartyRecord> &plan, const char *type, const TWork &work,
                   const TShareHolder *first);
    std::vector<Territory> territoriesOf(const TShareHolder &holder, bool publisher);
    bool reportNegativeShares(const TWork &work, const std::vector<PartyRecord> &plan);
    Shares ownedShares(const TShareHolder &holder) const;
    Shares collectedShares(const TShareHolder &holder) const;

    void AddInterestedParty(const TWork &work, const PartyRecord &record);
    void addTerritories(const PartyRecord &record);
    void AddTerritory(const char *type, int idad, bool include, int tisCode,
                      const Shares &collected, const Shares &owned);
    void addPublisherLinks(const TWork &work, const TShareHolder &writer);
    void addPwr(int publisherId, const QString &publisherName, const QString &submitterAgreement,
                const QString &societyAgreement, const TShareHolder &writer, int publisherSeq);

    void acquireNumberingLock();
    int readNextSequenceNumber(const QString &yy);

    kest::db::PgConnection *m_connection = nullptr;
    std::unique_ptr<kest::db::PgQuery> qtisn;
    QString m_zuudi;
    bool m_zuuwiFromModule = false;  // work identifiers through DM->zuuwi
    bool m_plainTexts = false;       // society 38: no character set, no "_" or "-"
    QByteArray m_lines;              // the records in UTF-8, each ending with CR LF, not yet spooled
    /// The records already written out, in a temporary file of the export folder
    /// that SaveFile moves into place: memory stays flat whatever the catalogue's size.
    class SpoolFile;
    std::unique_ptr<SpoolFile> m_spool;
    QString m_spoolFolder;
    QString m_savedFile;             // the spool once moved into place
    void spool();
    QString exportFolder() const;
    int m_lineCount = 0;
    int m_rs = 0;                    // record sequence within the transaction
    int m_publisherCounter = 0;
    int m_territorySeq = 0;
    bool m_oldStyleLoaded = false;
    QHash<int, std::vector<Territory>> m_territoryExpansion;
    // The old style's publishers of every selected work, in the order of their query (by
    // work first): a row names its publisher and chain letter by their place in
    // m_oldStyleTexts, so that a large selection holds each name once.
    struct OldStyleRow {
        int idoeu, idad, name, chain;
    };
    std::vector<OldStyleRow> m_oldStyleRows;
    std::vector<QString> m_oldStyleTexts;
    bool m_holdsNumberingLock = false;
    int m_fileSequenceNumber = 0;
};

} // namespace kest::exporting
