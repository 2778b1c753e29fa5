#pragma once

// The catalogue import's internal fields and its pre-import: a partner's
// catalogue is read through a catalogue filter into in-memory preview tables
// (works, rights holders, their lines, chains and territories, recordings,
// subtitles, messages, complements). The pre-import writes no catalogue data;
// the wizard shows the tables and validation writes from them.
//
//     CatalogueImport ci(connection);
//     PreImportOptions o;  o.filterFilename = path;  o.fileName = file;
//     PreImportResult r = ci.RunPreImport(o);
//     if (r.outcome == PreImportResult::Done) show(ci.vOeu, ci.log);

#include "importengine/zelImporter.h"

#include <QDateTime>
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kest::db {
class PgConnection;
}

namespace kest::importing {

using kest::importengine::impFieldType;
using kest::importengine::impKeyType;
using kest::importengine::impProcessResultStatus;
using kest::importengine::TImpFieldDef;
using kest::importengine::TImpLevel;
using kest::importengine::TImpZone;
using kest::importengine::TImporter;

// ---------------------------------------------------------------- preview tables

/// An in-memory table of the pre-import: typed columns of fixed width, rows
/// appended as records arrive, and hashed indexes on integer columns so that
/// the rows of one parent are found without a scan. Row and column indexes
/// must be in range.
class TPreviewTable
{
public:
    struct Column {
        QString name;
        QMetaType::Type type = QMetaType::QString;
        int width = 0;   ///< characters for text (0: no limit)
    };
    using Row = std::vector<QVariant>;   ///< an invalid QVariant is NULL

    TPreviewTable(QString name, std::vector<Column> columns, QStringList indexColumns = {});

    const QString &name() const { return m_name; }
    const std::vector<Column> &columns() const { return m_columns; }
    /// Column index, names compared without regard to case; -1 when absent.
    int columnIndex(const QString &name) const;
    /// Column index; throws std::invalid_argument naming an unknown column.
    int col(const QString &name) const;

    int rowCount() const { return int(m_rows.size()); }
    /// A new row, every value NULL, not yet in the table.
    Row newRow() const { return Row(m_columns.size()); }
    /// The value converted to the column's type (text cut to its width; NULL stays NULL).
    QVariant converted(int column, const QVariant &value) const;
    void set(Row &row, int column, const QVariant &value) const { row[size_t(column)] = converted(column, value); }
    /// Appends a row; returns its index.
    int post(Row row);
    QVariant value(int row, int column) const;
    QVariant value(int row, const QString &column) const { return value(row, col(column)); }
    void setValue(int row, int column, const QVariant &value);
    void setValue(int row, const QString &column, const QVariant &v) { setValue(row, col(column), v); }
    /// The rows whose indexed integer column holds key, in table order.
    const QVector<int> &rowsWhere(const QString &indexColumn, qint64 key) const;
    void clear();

private:
    struct Index {
        int column;
        QHash<qint64, QVector<int>> rows;
    };
    Index *indexOf(int column);

    QString m_name;
    std::vector<Column> m_columns;
    QHash<QString, int> m_byName;
    // Rows keep only their non-NULL cells, in column order: most columns of a
    // catalogue's rows are empty, and a 100,000-work catalogue has half a
    // million rows.
    struct Cell {
        int column;
        QVariant value;
    };
    using StoredRow = std::vector<Cell>;
    std::vector<StoredRow> m_rows;
    std::vector<Index> m_indexes;
};

// ---------------------------------------------------------------- internal fields

/// One field of the catalogue vocabulary that filters fill.
class TInternalField
{
public:
    TInternalField(const QString &AName, impFieldType AType, TPreviewTable *ATable, const QString &ALink,
                   const QString &AFinalFieldName, int AMaxLength);

    QString fname;
    impFieldType ftype;
    TPreviewTable *ftable = nullptr;   ///< the level's preview table (none for scratch fields)
    int flink = -1;                    ///< the receiving column, -1 for scratch fields
    /// The engine's definition while it runs; once the field is found in use, a
    /// copy of the filter's definition that outlives the engine.
    TImpFieldDef *fFieldDef = nullptr;
    TImpFieldDef *engineDef = nullptr; ///< what DefineInternalFields declared
    int fMaxLength = 0;
    bool fused = false;
    impKeyType fKeyType;
    bool allowemptypkey = false;
    QString fFinalFieldName;
    int fKeepFieldID = -1;
    bool fKeepMe = true;
    QString fCodeType;

    void keepCopyOf(const TImpFieldDef *def);

private:
    std::unique_ptr<TImpFieldDef> m_ownDef;
};

/// The fields of one level, owned.
class TInternalFieldList
{
public:
    int Add(std::unique_ptr<TInternalField> AObject);
    TInternalField *GetItem(int index) const { return m_items.at(size_t(index)).get(); }
    int Count() const { return int(m_items.size()); }
    void Clear();
    TInternalField *find(const QString &name) const;

    TInternalField *FallBackField = nullptr;   ///< not owned

private:
    std::vector<std::unique_ptr<TInternalField>> m_items;
};

// ---------------------------------------------------------------- the pre-import

/// What the wizard's first page gives the pre-import.
struct PreImportOptions {
    QString filterName;       ///< the focused filter row's Name
    QString filterFilename;   ///< its Filename
    QString fileName;         ///< the file to import
    bool debug = false;       ///< "Voir les messages de débogage"
    QString debugMaxLines = QStringLiteral("0");   ///< "Max": lines read, 0 for all
    bool activateFilterOptions = false;
    /// Shows the filter's options (the options dialog); false when not closed with OK.
    std::function<bool(TImporter &)> askOptions;
    /// The status line of the window.
    std::function<void(const QString &)> onStatus;
    /// After every engine event: the current line and the last line of the sheet.
    std::function<void(int line, int lastLine)> onProgress;
    /// A new sheet begins: its name (empty for a file without sheets).
    std::function<void(const QString &)> onTab;
    /// The caller ran PrepareSession on the connection's thread: the run itself
    /// then touches neither the database nor the translations (it may run on a
    /// worker thread).
    bool sessionPrepared = false;
};

/// What the option pages give validation (the values of their controls).
struct ValidationOptions {
    QString filterName;        ///< the focused filter's name
    QString fileName;          ///< the file pre-imported (EFileName)
    QVariant idsociete;        ///< CBSociete: written into every written work
    QVariant idthirdparty;     ///< CBTiers: the catalogue's supplier
    QVariant idtypegroupe;     ///< ETypeGroupe
    QString groupName;         ///< EGroupName
    bool onlyNewWorksAddedToGroup = true;
    QVariant idtag;            ///< ETag: NULL for no tag
    bool addTagToNewWorksOnly = true;
    /// lcbWorkCode1 … 9: the code type of workcode1 … 9 (an empty text for an
    /// empty box); an empty list leaves the fields' own types.
    QStringList workCodeTypes;
    /// cbWorksStrategyUseTitle: 0 all works, 1 the company's, 2 the group's, 3 the tag's, 4 no.
    int titleStrategy = 4;
    QVariant strategySociete, strategyGroup, strategyTag;
    bool ignoreCase = false;
    /// cbWorksStrategyManualMatch: 0 always, 1 when a title matches, 2 never.
    int manualMatch = 2;
    /// cbUpdateWorks: 0 leave found works, 1 fill their empty columns, 2 overwrite.
    int updateWorks = 0;
    /// cbUpdateAD: 0 leave found works' lines, 1 replace this supplier's lines,
    /// 2 replace all their lines, 3 add lines to works that have none.
    int updateAD = 3;
    bool ignoreTerritories = false;
    QVariant restrictTisn;     ///< cbRestrictTisn: NULL for no restriction
    /// The keys of the ten share boxes, in the order of ShareColumns.
    std::array<int, 10> shareKeys{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    /// The manual-match dialog for a row of vOeu: the chosen work's id, -1 to
    /// create the work, 0 to interrupt the validation.
    std::function<int(int workRow, int suggestedWork)> askWork;
    /// A message box that does not stop the run.
    std::function<void(const QString &)> showMessage;
    /// A bar moves: bar (ValidationBar), position, maximum. The window lets
    /// itself repaint here, so that the interrupt button can be pressed.
    std::function<void(int bar, int position, int maximum)> onProgress;
    /// Around the commit: true before, false after.
    std::function<void(bool)> onTransfer;
};

/// The six bars of a validation.
enum ValidationBar { vbWorks, vbHolders, vbLines, vbPhonos, vbSubtitles, vbMessages };

struct ValidationResult {
    bool ok = false;
    QString error;             ///< why the run failed (nothing was written)
    QStringList messages;      ///< the run's lines (mValidationErrors), timing lines included
    QString totalTime;         ///< "hh:mm:ss.zzz"
    int idimport = 0;          ///< the run's imports row (committed only when ok)
};

struct PreImportResult {
    enum Outcome { Done, Failed, Cancelled };
    Outcome outcome = Failed;
    impProcessResultStatus status = kest::importengine::prsFatalError;
    QString error;   ///< why a failed pre-import ended
    /// The engine's verdict ended it (its status line is the log's last line),
    /// rather than an error raised on the way (a filter that does not load).
    bool engineVerdict = false;
};

/// The catalogue import's fields, levels, preview tables and pre-import.
/// One object per wizard window; each pre-import starts from scratch.
class CatalogueImport
{
public:
    explicit CatalogueImport(kest::db::PgConnection *connection);
    ~CatalogueImport();

    /// Declares the nine levels, their fields and the thirteen globals to a new
    /// engine and rebuilds the lists; empties the preview tables.
    void DefineInternalFields(TImporter &AImporter);
    /// Drops the session's leftover scratch tables and reads what the run needs
    /// from the database and the language: the society names the filters look
    /// up and the run's texts. RunPreImport does it first unless told it is done.
    void PrepareSession();
    /// Reads the file through the filter into the preview tables.
    PreImportResult RunPreImport(const PreImportOptions &options);

    /// Writes the pre-imported catalogue into the database in one transaction:
    /// works, rights holders, their codes and copyright lines, recordings,
    /// subtitles and messages. A failure or an interruption writes nothing.
    ValidationResult RunValidation(const ValidationOptions &options);

    /// The copyright-line columns the ten share boxes feed, in box order.
    static const std::array<const char *, 10> ShareColumns;

    // The validation's caches (rebuilt by every run).
    /// Work codes: code type + "|" + code without its leading zeros → work id.
    QHash<QString, int> DictCacheCO;
    /// Work id → the vOeu id of the last retained row resolved to it.
    QHash<int, int> DictIdoeu;
    /// The title cache of the work matching: the manual-match dialog's candidates.
    struct FallbackWork {
        int id;
        QString key;
    };
    std::vector<FallbackWork> vFallBackO;
    /// The work of a code, -1 when unknown (a ZuUWI also answers as a work number).
    int LookupWorkCode(const QString &codeType, const QString &code) const;
    void AddToWorkCodeCache(const QString &codeType, const QString &code, int idoeu);
    /// Set by the interrupt button (from the window's thread): every row loop
    /// of the validation stops at its next row.
    bool ValidationInterrupted = false;

    // The engine's callbacks (public so that tests can drive them).
    void OnImporterLog(TImporter *Sender, const QString &AMessage, bool IsDebug, int AIndent);
    void OnImporterStart(TImporter *Sender, kest::importengine::impProgressEventType pet);
    void OnImporterPost(TImporter *Sender, TImpZone *AZone);
    void PostImport(TImporter &AImporter);

    static QString NormalizeCode(const QString &code);
    /// The current language's name of a share ("tor_depdom", "tor_perfcoll" ...).
    static QString ShareName(const QString &token);

    // The nine lists and the level references.
    TInternalFieldList workFields, shFields, shInWorkFields, shChainsFields, shInTerritoryFields, phonoFields,
        subtitlesFields, messageFields, shCompFields;
    TImpLevel *workLevel = nullptr, *shLevel = nullptr, *shInWorkLevel = nullptr, *shChainsLevel = nullptr,
              *shInTerritoryLevel = nullptr, *subtitlesLevel = nullptr, *phonoLevel = nullptr,
              *messageLevel = nullptr, *shCompLevel = nullptr;

    // The preview tables.
    TPreviewTable vOeu, vAd, vAdInOeu, vAdInTerr, vAdChains, vPhono, vSubtitles, vMessages, vshComp;
    /// The share fields the share boxes can be mapped to: key, name.
    std::vector<std::pair<int, QString>> vtAvailCopFields;

    /// The thirteen globals of the filters, in their order: gstr1-3, gint1-3, gflt1-3, gstr4-7.
    std::array<kest::importengine::ImpVariant, 13> globals;

    /// The interrupt button: may be called from any thread. Also sets the
    /// running engine's UserAbort at once, so that a filter script that is
    /// looping stops at its next step rather than at the next progress event.
    void RequestStop();

    QStringList log;               ///< the pre-import's log (mLog)
    std::atomic<bool> AskUserAbort{false};
    bool MakeChainsFromDirtyChains = false;
    bool FilterHasPhonos = false;
    TInternalField *shCompField = nullptr;
    QHash<QString, QString> NoDups_Subtitles;

private:
    struct ChainEntry {
        QString id1, id2;
        int lines = 0;
        double totals[10] = {};
    };
    struct ChainLine {
        int entry = 0;
        int lineId = 0;
        int idad = 0;
        double shares[7] = {};
        QString role;
        bool controlled = false;
        double sums[10] = {};
    };

    void DropTempTables();
    void FillAvailableShareFields();
    void NormalizeWorkCodeField(int row, int column, bool ZoneIsActive);
    void BuildActorName(int row);
    TInternalField *FindComplementLinkField(const QString &name);
    void applyComplements(int workRow);
    void BuildChainsFromDirtyChains(int workId);
    int FindDirtyChain(int line, bool Create, bool ViaChains);
    void keyTypesBeforeRead(TImporter &imp);
    void analyseFields(TImporter &imp);
    void selectByScore(TImporter &imp);
    void status(const QString &text) const;
    TPreviewTable *tableOfLevel(const TImpLevel *level);

    /// The run's texts in the language of the moment PrepareSession ran.
    struct Texts {
        QString loadingFilter, loadingFile, adjustingShares, finished, file, filter, tab, headersFound;
        QHash<QString, QString> shareNames;   ///< by resource token ("tor_depdom")
    };
    Texts m_texts;
    std::vector<std::pair<QString, QString>> m_sprd;   ///< society number, name

    kest::db::PgConnection *m_connection;
    std::atomic<TImporter *> m_running{nullptr};
    const PreImportOptions *m_options = nullptr;
    QStringList *memocache = nullptr;
    std::vector<ChainEntry> m_chains;
    std::vector<ChainLine> m_chainLines;
    int m_currentLine = 0;
    int m_lastLine = 0;
};

} // namespace kest::importing
