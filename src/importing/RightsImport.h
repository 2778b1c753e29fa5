#pragma once

// The royalty statement import without its window: the field catalogue
// "droits" that rights filters target, the in-memory royalty line the engine
// fills, the run that reads a supplier's files into the session's temporary
// table tmpdd and applies the supplier's options there, and the commit that
// turns each file into one "RIGHTS" import with its lines in `rights`.
//
// The wizard owns one TRightsImport, fills `Choices` from its pages, calls
// RunRightsImport on "Suivant" of the options page and CommitRightsImport on
// "Suivant" of the report page, and shows what the object leaves in its
// display members (status, labels, memo, messages).

#include "importengine/zelImporter.h"
#include "platform/db/MemTable.h"

#include <QByteArray>
#include <QDate>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kest::db {
class PgConnection;
class PgLoader;
}

namespace kest::importing {

/// One field of the catalogue "droits": its name for filters, its type, the
/// engine's maximum (texts cut to it; 0 none), the line column it fills
/// (nullptr for the scratch fields) and that column's width (0 for no text).
struct RightsFieldSpec {
    const char *name;
    kest::importengine::impFieldType type;
    int maxLength;
    const char *column;
    int columnWidth;
};

/// The 196 fields, in the order they are declared.
const std::vector<RightsFieldSpec> &RightsImportFieldCatalogue();

/// The columns of tmpdd that carry a line's origin apart from `tmpzoneid`:
/// selections, totals and reloads use them, the commit never copies them.
inline constexpr const char *OriginFileColumn = "tmpfilenumber";
inline constexpr const char *OriginTabColumn = "tmptabname";
inline constexpr const char *OriginZoneColumn = "tmpzonename";
/// The record's serial in the engine, by which a filter script reads a line again.
inline constexpr const char *OriginSerialColumn = "tmpserial";

/// Width of `imports.isubtype`, to which a filter's display name is cut.
inline constexpr int ImportSubtypeWidth = 50;

/// The royalty lines being read (`vtDroits`): the columns of a rights line
/// except `idgroupe` and `idbmdoc`, then the origin columns. A statement may
/// hold a million lines, so the lines are not kept: each posted line waits as
/// the COPY text of the columns it fills (a line of variants would take
/// kilobytes) until the import sends the waiting lines to tmpdd
/// (takePending). The current line is edited as values.
class TRightsLines
{
public:
    TRightsLines();

    const QList<kest::db::MemField> &fieldDefs() const { return m_fields; }
    /// Index of a column (names compared without regard to case); -1 when none.
    int fieldIndex(const QString &name) const;
    /// The columns a commit copies: the line's columns other than idright,
    /// created, creator and the origin columns.
    QStringList committedColumns() const;

    /// Lines waiting to be sent, and the bytes of their text.
    int pendingCount() const { return int(m_offsets.size()); }
    qsizetype pendingBytes() const { return m_arena.size(); }
    void clear();

    /// Starts a new current line, every column NULL but `idright` (the
    /// record's serial, also stored as `tmpserial`).
    void append(int idright);
    /// Makes the waiting line of that `idright` current; false when no
    /// waiting line has it (it may have been sent).
    bool locate(int idright);
    /// Stores the current line (a new one at the end, a located one in place).
    void post();
    /// The current line is one already sent (read back from tmpdd, or sent
    /// since it was posted): storing it again makes it a new waiting line,
    /// and the caller removes the one sent.
    bool currentSent() const { return m_currentSent; }
    void setCurrentSent() { m_currentSent = true; m_currentRow = -1; }
    int currentSerial() const { return m_line.at(m_idrightColumn).toInt(); }

    /// Sets a column of the current line, converted to its type (texts cut to
    /// the column's width). Throws std::invalid_argument with the reason.
    void setValue(int column, const QVariant &value);
    QVariant value(int column) const { return m_line.at(column); }
    QVariant value(const QString &name) const;

    /// The columns other than idright that hold a value in at least one line
    /// posted since clear().
    QList<int> usedColumns() const;
    /// The waiting lines as COPY rows of `columns` (in order; "\N" where a
    /// line has no value), in the order they were posted; none waits after.
    QByteArray takePending(const QList<int> &columns);

private:
    void encodeCurrent(std::string &out);
    /// One stored line as a COPY row; slotOf gives each column's place among the row's columnCount.
    void appendCopyRow(int row, const std::vector<int> &slotOf, int columnCount, std::string &out) const;
    void decode(qint64 offset);
    /// The row of a waiting line's idright; -1 when none.
    int rowOf(int idright) const;

    QList<kest::db::MemField> m_fields;
    QHash<QString, int> m_index;
    int m_idrightColumn = 0;
    int m_serialColumn = 0;
    std::vector<QVariant> m_line;
    std::vector<int> m_lineSet;   // columns set in the current line
    int m_currentRow = -1;        // -1: a new line
    bool m_currentSent = false;
    QByteArray m_arena;
    std::string m_scratch;
    std::vector<qint64> m_offsets;
    std::vector<int> m_serials;
    bool m_serialsSorted = true;
    std::vector<bool> m_used;
};

/// What the wizard's pages chose, in one value.
struct RightsImportChoices {
    QString filterName;       ///< display name of the focused filter
    QString filterFileName;   ///< its file
    QStringList files;        ///< the statement files, in list order
    int idThirdParty = 0;     ///< the supplier
    QString supplierName;     ///< its `nom`
    QString counterValue;     ///< "Contre valeur": empty or spaces for none
    QString shareToKeep = QStringLiteral("100"); ///< "Part à garder", in percent
    QString currency;         ///< "Devise": empty keeps the file's
    QDate rightsDate;         ///< "Date des droits": invalid for none
    int idDynCondition = 0;   ///< "Filtrer sur une condition": 0 for none
    int idTag = 0;            ///< "Forcer un tag sur les droits": 0 for none
    bool debug = false;       ///< "Debug"
    QString maxLines = QStringLiteral("0"); ///< "Nb lignes max."
};

enum class RightsRunOutcome {
    Completed,   ///< report page shown
    Interrupted, ///< the engine's run did not end well: "Import interrompu"
    Refused,     ///< the options or the lines do not allow the computation
    Failed       ///< an error ended the run
};

class TRightsImport
{
public:
    /// The import on a session (the main connection in the program), where
    /// tmpdd lives until it closes.
    explicit TRightsImport(kest::db::PgConnection &connection);
    ~TRightsImport();
    TRightsImport(const TRightsImport &) = delete;
    TRightsImport &operator=(const TRightsImport &) = delete;

    RightsImportChoices Choices;

    // ---- the window's lists
    /// One row per file: idfile, Filename, filenumber, nbLines, ErrorCode,
    /// ErrorMessage, Montant, montantendevise, date_paid, ActiveZones,
    /// Onglets, ForceRightsDate, force_sacem_numrepart.
    kest::db::MemTable &vtFiles() { return *m_files; }
    /// One row per sheet: idtab, idFile, name, lasterror, activezones, amount, filenumber.
    kest::db::MemTable &vtTabs() { return *m_tabs; }
    TRightsLines vtDroits;

    // ---- what the pages show
    QStringList Memo;          ///< the log memo
    QString Etat;              ///< "État"
    QString Fichier;           ///< "Fichier"
    QString Onglet;            ///< "Onglet"
    int CurrentLine = 0;
    int ProgressPosition = 0;
    int LineMax = 100;
    QElapsedTimer StartTime;
    bool NextEnabled = true;   ///< "Suivant"
    bool PreviewVisible = false;
    bool ReportShown = false;  ///< the run ended on the report page
    QString PreviewDescription;
    /// What the report page tells before the commit: options the scripts
    /// read empty, lines with values the filter could not read.
    QStringList ReportWarnings;
    /// The last message shown to the user (also given to OnMessage).
    QString LastMessage;
    /// Shows a message to the user (the wizard: a message box). May be empty.
    std::function<void(const QString &)> OnMessage;
    /// Lets the window process its pending messages (repaint, "Interrompre").
    /// Called after engine events (at most every 20 ms for line events),
    /// status changes, loader steps and each file of a commit. Default: the
    /// application's event loop, when there is one.
    std::function<void()> ProcessMessages;
    /// Set by "Interrompre": the engine is told to stop at its next event.
    bool AskUserAbort = false;

    // ---- the filter's free variables: they keep their values from one run to the next
    kest::importengine::ImpVariant gstr1, gstr2, gstr3, gint1, gint2, gint3, gflt1, gflt2, gflt3;
    kest::importengine::ImpVariant forcedatedroits;
    int force_sacem_numrepart = 0;

    /// Reads the files into tmpdd and computes the totals (see the class comment).
    RightsRunOutcome RunRightsImport();
    /// Stores the lines of each file whose ErrorCode is 0 as one import; all
    /// or nothing. False (with the message shown) when nothing was stored.
    bool CommitRightsImport();

    // ---- declarations and engine callbacks
    void DeclareRightsImportFields(kest::importengine::TImporter &imp);
    void RightsImporterLog(kest::importengine::TImporter *Sender, const QString &AMessage, bool IsDebug,
                           int AIndent);
    void RightsImporterProgress(kest::importengine::TImporter *Sender,
                                kest::importengine::impProgressEventType pet);
    void RightsImporterPost(kest::importengine::TImporter *Sender, kest::importengine::TImpZone *AZone);
    bool RightsImporterReload(kest::importengine::TImporter *Sender, kest::importengine::TImpZone *AZone,
                              int ASerial);
    void RightsImporterResave(kest::importengine::TImporter *Sender, kest::importengine::TImpZone *AZone);
    void RightsImporterAddCode(kest::importengine::TImporter *Sender, kest::importengine::TImpScript *Script);

    kest::importengine::TImpLevel *rightLevel = nullptr;

private:
    struct ZoneToRemove {
        int fileNumber;
        QString tabName;
        QString zoneName;
    };
    struct Binding {
        int column;
        int role; // 0 plain, 1..4 code .. code4, 5 amountpaid
    };

    void setStatus(const QString &text);
    void showMessage(const QString &text);
    void processMessages(bool throttled = false);
    void fillFileList();
    /// Sends the waiting lines to tmpdd once there are enough of them (all
    /// of them with `all`), through a COPY left open for the next ones.
    void stageLines(bool all);
    /// Ends the COPY into tmpdd left open, so that the session takes other
    /// statements (and other windows, while events are processed, find it free).
    void pauseStage();
    /// Makes a line already sent to tmpdd the current line again; false when
    /// no line has that serial.
    bool reloadSentLine(int serial);
    /// Copies the lines of tmpdd into rights, each under its file's import.
    void copyIntoRights(const QList<QPair<int, int>> &fileImports);
    void applySupplierOptions(double share);
    void computeTotals();
    int fileRowOf(const QString &fileName) const;
    QStringList validZones(kest::importengine::TImporter *Sender) const;
    void applyLineOptions();
    void storeZoneValues(kest::importengine::TImporter *Sender, kest::importengine::TImpZone *AZone, int line,
                         QString *codeTypes, QVariant *amount);
    void applyOptionDefaults(kest::importengine::TImporter &imp);
    void countUnreadValues(kest::importengine::TImporter *Sender, kest::importengine::TImpZone *AZone);
    void reportUnreadValues();
    void reportLinesWithoutDate();

    kest::db::PgConnection &m_connection;
    std::unique_ptr<kest::db::PgLoader> m_stage; ///< the COPY into tmpdd, when one is open
    QList<int> m_stageColumns;
    QString m_stageError; ///< why a load into tmpdd failed during the run
    std::unique_ptr<kest::db::MemTable> m_files;
    std::unique_ptr<kest::db::MemTable> m_tabs;
    struct ColumnIndexes {
        int tmpzoneid, originFile, originTab, originZone, currency, idthirdparty, tabname, debuginfo;
        int amountpaidincurrency, amountpaid, linenumber, codetype[4], date_paid, idtag;
    };
    ColumnIndexes m_columns{};
    double m_share = 100;
    bool m_shareInMemory = false;
    std::vector<Binding> m_bindings;
    std::vector<ZoneToRemove> ZonesAVirer;
    double stat_AmountFile = 0;
    double stat_AmountTab = 0;
    int CurrentTab = -1;
    int idTabAutoInc = 0;
    QElapsedTimer m_lastEvents;
    QString m_lastFileName;
    QStringList m_optionsWithoutValue;
    QMap<QString, int> m_unreadByField; ///< lines per field name
    int m_unreadLines = 0;
    int m_unreadLogged = 0;
    int m_linesWithoutDate = 0; ///< counted by the totals
    QString m_zoneKey; ///< the last line's tmpzoneid, and what it was made of
    int m_zoneKeyFile = -1;
    QString m_zoneKeyTab;
    QString m_zoneKeyZone;
};

} // namespace kest::importing
