#pragma once

// The import engine's entry class. A caller creates a TImporter, declares its
// levels, field definitions and globals, adds lookup tables of its own, loads
// a filter, adds input files and runs the import; the engine hands every
// completed record back through the post callback. It touches no database
// and shows no window.
//
// The unit is split over several sources:
//   zelImporterValue   variants, field types and text conversions
//   zelImporterModel   levels, definitions, globals, options, lookups, zones …
//   zelImporter        the importer, its declarations and zone services
//   zelImporterFilter  the filter loader
//   zelImporterInput   input files and readers
//   zelImporterText    text helpers of the readers and regular expressions
//   zelImporterScript  the door to the script interpreter
//   zelImporterWorkbook  the engine's view of a workbook

#include "importengine/zelImporterModel.h"
#include "importengine/zelImporterScript.h"
#include "importengine/zelImporterValue.h"
#include "importengine/zelImporterWorkbook.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kest::importengine {

class ImpMappedText;
class ImpStreamReader;

// ---------------------------------------------------------------- callbacks

using TImporterLogCallback =
    std::function<void(TImporter *Sender, const QString &AMessage, bool IsDebug, int AIndent)>;
using TImporterProgressCallback = std::function<void(TImporter *Sender, impProgressEventType pet)>;
using TImporterPostCallback = std::function<void(TImporter *Sender, TImpZone *AZone)>;
/// Puts back into the zone's field values the record the caller stored under
/// the serial; true when it had one.
using TImporterReloadCallback =
    std::function<bool(TImporter *Sender, TImpZone *AZone, int ASerial)>;
using TImporterResaveCallback = std::function<void(TImporter *Sender, TImpZone *AZone)>;
/// Called while each filter script is compiled, after the engine's
/// declarations, so the caller declares script functions of its own. The
/// script object is the interpreter's (it derives from TImpScript).
using TImporterAddCodeCallback = std::function<void(TImporter *Sender, TImpScript *Script)>;

// ---------------------------------------------------------------- unit-level state

/// The importer whose run is under way (one run at a time in the process).
extern TImporter *CurrentImporter;
/// The zone whose script runs; nil in the file's beginning and end scripts.
extern TImpZone *CurrentZone;

// ---------------------------------------------------------------- the importer

class TImporter
{
public:
    TImporter();
    ~TImporter();
    TImporter(const TImporter &) = delete;
    TImporter &operator=(const TImporter &) = delete;

    // ---- declarations (messages: "Le niveau \"%s\" existe déjà", "Champ %s dupliqué",
    //      "Champ global %s dupliqué"; each leaves the lists as they were)

    /// Appends a level; the name is kept as written and compared exactly.
    TImpLevel *AddLevel(TImpLevel *AParent, const QString &AName);
    /// Appends a field definition carrying the caller's opaque handle ALink.
    TImpFieldDef *AddFieldDef(TImpLevel *ALevel, const QString &AName, impFieldType AType,
                              void *ALink, int AMaxLength = 0);
    /// The same with a field name in place of the handle.
    TImpFieldDef *AddFieldDef(TImpLevel *ALevel, const QString &AName, impFieldType AType,
                              const QString &AFieldName, int AMaxLength = 0);
    /// A literal field name is a name, not a handle.
    TImpFieldDef *AddFieldDef(TImpLevel *ALevel, const QString &AName, impFieldType AType,
                              const char *AFieldName, int AMaxLength = 0)
    {
        return AddFieldDef(ALevel, AName, AType, QString::fromUtf8(AFieldName), AMaxLength);
    }
    /// No handle and no name: a definition the caller does not store.
    TImpFieldDef *AddFieldDef(TImpLevel *ALevel, const QString &AName, impFieldType AType, std::nullptr_t,
                              int AMaxLength = 0)
    {
        return AddFieldDef(ALevel, AName, AType, static_cast<void *>(nullptr), AMaxLength);
    }
    /// Appends a global bound to a variant of the caller (IsVariant true) and resets it.
    TImpGlobalField *AddGlobalField(const QString &AName, impFieldType AType, ImpVariant *ALink);
    /// Appends a global bound to a plain variable of the caller and resets it:
    /// QString for iftString, int for iftInteger, double for iftFloat and
    /// iftDate (day number), bool for iftBoolean; iftNull accepts any of them
    /// and leaves it unchanged. Another pairing raises EImporterException.
    TImpGlobalField *AddGlobalField(const QString &AName, impFieldType AType, QString *ALink);
    TImpGlobalField *AddGlobalField(const QString &AName, impFieldType AType, int *ALink);
    TImpGlobalField *AddGlobalField(const QString &AName, impFieldType AType, double *ALink);
    TImpGlobalField *AddGlobalField(const QString &AName, impFieldType AType, bool *ALink);

    void ResetFileNames() { FFilenames.clear(); }
    void AddFileName(const QString &AFileName) { FFilenames.append(AFileName); }
    /// The file being read, as it was added ("" outside a file).
    QString CurrentFileName() const
    {
        return currFilenumber >= 0 && currFilenumber < FFilenames.size() ? FFilenames.at(currFilenumber) : QString();
    }
    /// The line of the file (from 0) where the engine's line begins: they
    /// differ only when the filter joins lines (`reconcile`).
    int FileLineOf(int line) const
    {
        if (m_fileLineOfLine.empty() || line < 0)
            return line;
        const size_t n = m_fileLineOfLine.size();
        // Past the joined lines (the empty line read past the end) the count goes on.
        return size_t(line) < n ? m_fileLineOfLine[size_t(line)] : m_fileLineOfLine.back() + int(size_t(line) - n + 1);
    }

    /// Reads a filter file into the model. Filter faults raise
    /// EImporterException; a file that can't be read or is not well-formed
    /// XML raises EFilterFileError with the reader's reason (and the line and
    /// column of the fault). Nothing is shown: windows load through
    /// LoadFilterShowingErrors, which tells the user.
    void LoadFilter(const QString &AFileName);

    // ---- look-ups of the model

    /// The level named "none" (always present).
    TImpLevel *LevelNone() const { return m_levelNone; }
    /// The field definition of that name (compared after lower-casing); nil when none.
    TImpFieldDef *FindFieldDef(const QString &AName) const;
    /// The field of a level: the first zone of the level holding a field of
    /// exactly that definition name; failing that, the parent-chain look-up
    /// of the last zone of the level; nil when none.
    TImpZoneField *FindFieldByLevel(TImpLevel *ALevel, const QString &AName) const;

    // ---- zone services of the run

    /// Logs, for every zone, whether it is valid and which of its fields have
    /// no usable column (the callers use it once the headers are found).
    void DumpZones();

    /// Sets the zone's ZoneIsActive for the current line (runs DetectSubZone first).
    void UpdateZoneActive(TImpZone *AZone);
    /// Looks for the sub-zone that the current line opens.
    void DetectSubZone();
    /// Whether the text at a position of line currligne + RowDelta matches the
    /// pattern: a leading "!" negates; an expression beginning with "/i/"
    /// ignores case. No helper is applied (the moment hwNone).
    bool TextMatchesAtPos(const QString &AExpression, int Start, int Length, int RowDelta);

    // ---- input files and readers

    /// Opens one input file and prepares its reader, RealFileType, Engine,
    /// MaxSheetIndex and, for delimited text, csvDelim. Each file starts from
    /// the engine and delimiter that the filter set.
    void OpenInputFile(const QString &AFileName);
    /// Releases every reader of the current file.
    void CloseInputFile();
    /// The text at a position of line currligne + RowDelta, or Null.
    ImpVariant GetStringAtPos(int Start, int Length, int RowDelta, bool KeepCrLf);
    /// Typed values at column Start of the current line. Text files convert
    /// the text at the position; workbooks follow the cell rules of Engine
    /// (eeXlsRW: Null, or false, for cells of another kind; otherwise such
    /// cells leave `value` as the caller passed it).
    void ReadIntegerCell(int Start, int Length, ImpVariant &value);
    void ReadFloatCell(int Start, int Length, ImpVariant &value);
    void ReadDateCell(int Start, int Length, ImpVariant &value);
    void ReadBooleanCell(int Start, int Length, ImpVariant &value);
    /// Columns of the current line (workbooks: at most 1,000).
    int ColumnCount();
    /// The line after the filter's transformers; sets TransformerAction.
    QString ApplyTransformers(const QString &ALine);
    /// Line of the stream engine, read forward only. A line past the end is
    /// empty. Asking for a line before the cached one or more than one ahead
    /// raises EImporterException "StreamGetLine problem: …".
    QString StreamGetLine(int ALineNumber);
    /// One pair of surrounding double quotes removed when Unquote is set.
    QString UnquoteField(const QString &AText) const;
    /// Fields of a delimited line, honouring csvDelim and strsep.
    int CountCsvFields(const QString &ALine) const;

    /// Makes sheet `index` of the open workbook current; returns its name.
    QString SelectSheet(int index);
    /// Last line of the current sheet or text (0-based, -1 when empty): a
    /// workbook's last used row (eeXlsRW) or last row with data (other
    /// engines); a text's line count − 1 (the stream engine counts its lines
    /// and rewinds).
    int LastLineIndex();
    /// The raw line n of a text file (before transformers; empty past the end).
    QString RawLine(int n);
    /// The stream engine has served its last line.
    bool StreamAtEnd();
    /// Frees the memory-mapped text (after the last pass over a file).
    void FreeMappedText();

    // ---- the import run

    /// Runs the import once: every file added, its passes, its sheets and
    /// their passes, handing each completed record to AOnPost. CheckOnly
    /// stops each sheet as soon as its headers are complete; AMaxLigne above
    /// 0 reads at most that many lines of each sheet. Every callback may be
    /// empty. Returns the verdict (status_action holds its text). An
    /// exception leaving a step (a workbook that can't be read, a script
    /// function's error, a conversion error) ends the run: its message goes
    /// to the log and status_lasterror, the final progress event and log line
    /// are sent, then it reaches the caller. An importer serves one run: a
    /// second call fails with the duplicate-global message for "filename".
    impProcessResultStatus DoImport(bool CheckOnly, int AMaxLigne, TImporterLogCallback AOnLog = {},
                                    TImporterProgressCallback AOnProgress = {},
                                    TImporterPostCallback AOnPost = {},
                                    TImporterReloadCallback AOnReload = {},
                                    TImporterResaveCallback AOnResave = {});
    /// The files of the run that could not be read (names without folder), in order.
    const QStringList &FailedFiles() const { return m_failedFiles; }

    // ---- steps of the run (callers use DoImport; the steps are public so
    //      that the engine's tests can drive them on a hand-built model)

    /// The field's typed value read from the current line. Throws
    /// EImporterException for a type the engine can't read, EConvertError for
    /// an impossible date.
    ImpVariant ValueForZoneField(TImpZoneField *AField);
    /// The value after every helper of the list whose moment is AWhen, in
    /// list order. Throws EImporterException for an eval error.
    ImpVariant ApplyHelper(TImpZone *AZone, impHelpersWhen AWhen, const TImpHelperList *AHelpers,
                           ImpVariant AValue);
    /// Whether the trimmed text at a position, after the helpers of a moment,
    /// matches: a leading "!" negates; an expression beginning with "/i/"
    /// ignores case.
    bool TestRegexAtPos(TImpZone *AZone, const QString &AExpression, int Start, int Length, int RowDelta,
                        impHelpersWhen AWhen, const TImpHelperList *AHelpers);
    /// Looks for the zone and field headers on the current line.
    void SearchHeaders();
    /// One zone (and its child zones) on the current line: activity,
    /// new-record conditions, closing and filling.
    void AnalyzeLine(TImpZone *AZone);
    /// Decides AllGlobalHeadersFound; once true, settles and prunes the zones.
    void CheckHeadersFound();
    /// Sets a zone and the zones under it aside for the rest of the sheet pass.
    void RemoveZone(TImpZone *AZone);
    /// Reads the zone's fields on the current line (BeforeHeaders: only the
    /// fields filled above the headers; no record opens).
    void FillZoneWithData(TImpZone *AZone, bool BeforeHeaders);
    /// Completes the records of a level marked MustBeClosed, the levels below first.
    void CloseLevel(TImpLevel *ALevel, int ADepth);
    /// Marks every level, then closes the level "none" and ALevel.
    void CloseAllLevels(TImpLevel *ALevel);
    /// The zone's record is open, and so is its parent zone's, up the chain.
    bool ZoneAndParentsOpen(const TImpZone *AZone) const;
    /// One pass over the current sheet.
    void ProcessTab(bool CheckOnly);
    /// The run-time reset of every zone, field and level.
    void ResetRunTimeData(impResetEvent ire);
    /// Once the headers are complete: "Lecture des données", petHeadersFound,
    /// and the values read during the header search dropped.
    void StartDataReading();
    /// The current pass is the last one of the multi-pass mode.
    bool IsLastPass() const;
    /// Logs every row of the in-memory tables (detail lines).
    void DumpTables();
    /// The last row of the current sheet holding data (0-based), -1 when none.
    int LastRowWithData();

    // ---- logging

    bool hasLog() const { return bool(OnLog); }
    /// Debug lines are wanted: a log callback is set and LogDebug is on. The
    /// per-line debug texts are only built then.
    bool hasDebugLog() const { return OnLog && LogDebug; }
    /// Sends one line to OnLog when set (debug lines only with LogDebug).
    /// Build costly texts only when hasLog() (hasDebugLog() for debug lines).
    void Log(const QString &AMessage, bool IsDebug = false, int AIndent = 0);

    // ---- compiled scripts (owned)

    /// Takes ownership of a compiled script; returns it.
    TImpScript *AdoptScript(std::unique_ptr<TImpScript> script);

    // ================================================================ fields
    // Declaration order and defaults as the engine has always had them.

    TImpFieldDefList FieldDefs;
    TImpLevelList Levels;
    TImpGlobalFieldList GlobalFields;
    TImpSubZoneList SubZones;
    TImpTransformerList Transformers;
    TImpTableList Tables;
    QChar csvDelim = QChar(0);
    QString PossibleDelim;
    QChar strsep = QChar(0);
    impEngine Engine = eeFileRead;
    impEngine xlsEngine = eeCx;
    QString Encoding = QStringLiteral("UTF8");
    bool SomeheadersFound = false;
    bool SomeDataPosted = false;
    bool ReconcileLines = false;
    bool RemoveNulls = false;
    bool Unquote = false;
    bool FirstMatchingZoneOnly = false;
    impMultiPassMode MultiPassMode = impmNone;
    int MaxPasses = 1;
    TImpScript *OnBOFProg = nullptr;
    TImpScript *OnEOFProg = nullptr;
    /// The open workbook (one reader serves the eeXlsRW and eeCx semantics).
    std::unique_ptr<ImpWorkbook> Workbook;
    /// The current sheet of Workbook, -1 before SelectSheet.
    int WorkbookSheet = -1;
    std::unique_ptr<ImpMappedText> mmt;
    QStringList sl;
    std::unique_ptr<ImpStreamReader> zsr;
    int MaxSheetIndex = 0;
    int SheetIndex = 0;
    int FirstLineNumberAfterHeaders = -1;
    bool AllGlobalHeadersFound = false;
    bool AbortTab = false;
    bool AbortFile = false;
    bool SheetSwitchTriggered = false;
    impFileType RealFileType = ftExcel;
    TImpSubZone *CurrentSubZone = nullptr;
    bool SubZoneFoundStopProcessingLine = false;
    impTransformerActions TransformerAction = itaNone;
    int zsr_lastlinenumber = -1;
    QString zsr_lastline;
    TImporterLogCallback OnLog;
    /// Off: the caller drops debug lines, so the engine neither builds nor sends them.
    bool LogDebug = true;
    TImporterProgressCallback OnProgress;
    TImporterPostCallback OnPost;
    TImporterReloadCallback OnReload;
    TImporterResaveCallback OnResave;
    QStringList FFilenames;
    TImpLookupTablesList LookupTables;
    TImpOptionList Options;
    impFileType FileType = ftExcel;
    TImpZoneList Zones;
    int MaxHeader = 20;
    int currFilenumber = 0;
    int CurrentPass_File = 0;
    int CurrentPass_Tab = 0;
    int MaxLigne = -100;
    int currligne = -1;
    QString status_action;
    QString status_tabname;
    impProcessResultStatus status_lastresult = prsOk;
    QString status_lasterror;
    /// The caller's stop request. It may be set from another thread: it also
    /// interrupts a filter script that is running, at its next loop turn or call.
    std::atomic<bool> UserAbort{false};
    bool FatalError = false;
    int StartAtLine = 0;
    int SubSheetIndex = 0;
    TImporterAddCodeCallback OnAddCode;

private:
    friend class FilterLoader;

    TImpGlobalField *addGlobal(const QString &AName, impFieldType AType, TImpGlobalValuePtr ptr,
                               bool isVariant);
    QString currentTextLine(int row);
    const ImpCell *currentCell(int Start, ImpCell &storage);
    void detectDelimiter();
    void openTextFile(const QString &fileName);
    void openWorkbook(const QString &fileName);

    bool newrecConditionHolds(TImpZone *zone, const TImpNewrecCondition *condition);
    bool fieldActivityHolds(TImpZone *zone, TImpZoneField *field);
    bool runScript(TImpScript *script, QString *error);
    void prepareSheet();
    void closeTopLevels();
    void abandonRecord(TImpZone *zone, TImpZoneField *field, const ImpVariant &value, const QString &pattern);
    void dropRecordOfFailedScript(TImpZone *zone, const char *scriptName);
    bool failAction(TImpZone *zone, TImpZoneField *field, const ImpVariant &value, bool BeforeHeaders,
                    const QString &pattern, ImpVariant *yielded);
    void postingScript(TImpZone *zone, bool *failed);
    void tableLoops(TImpZone *zone);
    QString verdictSuffix() const;

    /// The current text line once decoded and transformed, and its fields
    /// once cut: every field of a line reads the same line, so it is
    /// prepared once per line (the reading engines decode it on each access).
    struct TextLineCache {
        quint64 generation = 0;
        int row = -1;
        bool headersFound = false;
        QChar delimiter;
        QChar quote;
        int transformers = -1;
        QString line;
        impTransformerActions action = itaNone;
        bool split = false;
        /// Each field as a span of `line` (start, length), or, for a quoted
        /// field whose text differs from its span, an index into `texts` (start -1).
        std::vector<std::pair<int, int>> fields;
        QStringList texts;
    };
    const TextLineCache &transformedLine(int row);
    QString csvField(int row, int Start);

    /// The fields a posting script exchanges with its zone, found once per
    /// script and zone (indexes into the zone's fields).
    std::vector<int> &postingScriptFields(TImpScript *script, TImpZone *zone);

    TImpLevel *m_levelNone = nullptr;
    TextLineCache m_lineCache;
    std::vector<std::pair<std::pair<const TImpScript *, const TImpZone *>, std::vector<int>>> m_postingFields;
    /// With joined lines: the file line where each engine line begins (empty otherwise).
    std::vector<int> m_fileLineOfLine;
    quint64 m_inputGeneration = 1;
    // The run's own globals "filename" and "tabname".
    ImpVariant m_fileNameGlobal;
    ImpVariant m_tabNameGlobal;
    QStringList m_failedFiles;
    std::vector<std::unique_ptr<TImpScript>> m_scripts;
    // What the filter set, so that every input file starts from it.
    impEngine m_filterEngine = eeFileRead;
    QChar m_filterDelim = QChar(0);
    bool m_filterSettingsKept = false;
};

/// A filter file that can't be read or is not well-formed XML (not an
/// EImporterException: the caller gets the reader's own fault).
class EFilterFileError : public std::runtime_error
{
public:
    explicit EFilterFileError(const QString &message, const QString &fileName = {});
    /// The reader's reason; for XML that is not well-formed, with its line and column.
    const QString &message() const { return m_message; }
    /// The filter file that could not be read.
    const QString &fileName() const { return m_fileName; }

private:
    QString m_message;
    QString m_fileName;
};

} // namespace kest::importengine
