#pragma once

// The object model of the import engine: levels, field definitions, globals,
// options, lookup tables, transformers, sub-zones, in-memory tables, zones,
// zone fields, helpers and new-record conditions, with the owning lists that
// hold them. The importer itself is in zelImporter.h.

#include "importengine/zelImporterValue.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <variant>
#include <vector>

namespace kest::importengine {

class TImporter;
class TImpScript;
class TImpZone;
class TImpZoneField;

// ---------------------------------------------------------------- enumerations
// Ordinals from 0 in the order given; keep the order.

enum impFileType : int { ftExcel, ftCSV, ftFix };
enum impEngine : int { eeXlsRW, eeCx, eeFileRead, eeMemoryMap, eeAuto, eeStreamReader };
enum impNewrecConditionType : int {
    nrctRegex, nrctAlways, nrctChange, nrctNever, nrctEmpty, nrctEveryNthLine, nrctNotEmpty
};
enum impNewrecOperator : int { nroAnd, nroOr };
enum impHelpersWhen : int {
    hwNone, hwAfterHeaderRead, hwAfterRead, hwBeforePost, hwUserDefined, hwBeforeCheckActive
};
enum impHelpersType : int {
    htRegex, htLower, htUpper, htTrim, htRound2, htRound8, htEval, htRegexEval, htRegexElse,
    htUserDefined, htLookup, htSplit, htLeftPad, htRightPad, htConcat, htCode, htLog,
    htTableLookup
};
enum impCheckType : int { ctNone, ctRegex, ctChange };
enum impFailAction : int {
    faNull, faEmpty, faIgnoreRec, faIgnoreZone, faIgnoreTab, faFatalError, faAbortFile
};
enum impProgressEventType : int {
    petStatusupdate, petNewfile, petNewtab, petNewline, petHeadersFound, petNetworkTransfer,
    petEndFile, petEndTab
};
enum impProcessResultStatus : int {
    prsOk, prsUserAbort, prsHeadersNotFound, prsFatalError, prsNothingImported, prsFileLoadError
};
enum impKeyType : int { ktNone, ktPrimary, ktUnique, ktFallback };
enum impZoneType : int { ztNone, ztData, ztSheetSwitch, ztTable, ztTableLoop };
enum impResetEvent : int { ireNewFile, ireNewTab, ireNewPass };
enum impSectionType : int { istHeaders, istBody, istHeadersOrBody };
enum impTransformerActions : int { itaNone, itaSkipLine };
enum impMultiPassMode : int { impmNone, impmFile, impmTab };

// ---------------------------------------------------------------- owning lists

/// An owning list of model objects: Add appends and gives the index; the list
/// destroys its items. Iterating gives the item pointers in order.
template<typename T>
class TImpObjectList
{
public:
    TImpObjectList() = default;
    TImpObjectList(const TImpObjectList &) = delete;
    TImpObjectList &operator=(const TImpObjectList &) = delete;
    TImpObjectList(TImpObjectList &&) = default;
    TImpObjectList &operator=(TImpObjectList &&) = default;

    /// Takes ownership; returns the index of the new item.
    int Add(T *item) { m_items.emplace_back(item); return int(m_items.size()) - 1; }
    int Add(std::unique_ptr<T> item) { m_items.push_back(std::move(item)); return int(m_items.size()) - 1; }
    T *GetItem(int index) const { return m_items.at(size_t(index)).get(); }
    /// Replaces (and destroys) the item at index.
    void SetItem(int index, T *item) { m_items.at(size_t(index)).reset(item); }
    int Count() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    T *first() const { return m_items.empty() ? nullptr : m_items.front().get(); }
    T *last() const { return m_items.empty() ? nullptr : m_items.back().get(); }
    int IndexOf(const T *item) const
    {
        for (size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i].get() == item)
                return int(i);
        return -1;
    }
    /// Destroys every item.
    void Clear() { m_items.clear(); }
    /// Destroys the item at index and closes the gap.
    void Delete(int index) { m_items.erase(m_items.begin() + index); }

    class const_iterator
    {
    public:
        using inner = typename std::vector<std::unique_ptr<T>>::const_iterator;
        explicit const_iterator(inner it) : m_it(it) {}
        T *operator*() const { return m_it->get(); }
        const_iterator &operator++() { ++m_it; return *this; }
        bool operator!=(const const_iterator &o) const { return m_it != o.m_it; }
        bool operator==(const const_iterator &o) const { return m_it == o.m_it; }
    private:
        inner m_it;
    };
    const_iterator begin() const { return const_iterator(m_items.begin()); }
    const_iterator end() const { return const_iterator(m_items.end()); }

private:
    std::vector<std::unique_ptr<T>> m_items;
};

// ---------------------------------------------------------------- levels, fields, globals

/// A record level declared by the caller.
class TImpLevel
{
public:
    QString fname;                    ///< stored as written, letter case included
    TImpLevel *fParent = nullptr;     ///< nil for a top level
    int Serial = 0;                   ///< serial of the level's current record
    int LastSerialPosted = 0;
    int LastLineSerialWasIncremented = -1;
    bool NeedsAtLeastOneValidZone = false;
    bool AtLeastOneZoneOk = false;
    bool MustBeClosed = false;

    /// Clears AtLeastOneZoneOk, whatever the event.
    void ResetRunTimeData(impResetEvent ire);
};

/// A target field: declared by the caller, or by the filter for table zones.
class TImpFieldDef
{
public:
    QString fname;                    ///< lower case
    impFieldType ftype = iftString;
    TImpLevel *flevel = nullptr;      ///< nil for the fields of table zones
    void *fFieldLink = nullptr;       ///< the caller's handle; never dereferenced
    QString fFieldName;               ///< a field name given instead of a handle
    int fMaxLength = 0;               ///< 0: no limit

    /// Copies fname, ftype, flevel, fFieldLink, fMaxLength (not fFieldName);
    /// does nothing when source is null.
    void Assign(const TImpFieldDef *source);
    /// The part of fname after its first "."; the whole name without ".";
    /// empty when the "." ends the name.
    QString shortfname() const;
    /// The definition carries the caller's handle or a field name.
    bool isStorable() const { return fFieldLink != nullptr || !fFieldName.isEmpty(); }
};

/// Where a global's value lives: a variant of the caller's, or a plain
/// variable of the type (text, 32-bit integer, double, Boolean; a date is a
/// double day number).
using TImpGlobalValuePtr = std::variant<std::monostate, ImpVariant *, QString *, int *, double *, bool *>;

/// A variable shared between the caller, the filter and its scripts.
class TImpGlobalField
{
public:
    QString fname;                    ///< lower case
    impFieldType ftype = iftString;
    TImpGlobalValuePtr fValuePtr;
    bool IsVariant = false;

    /// The value now in the caller's variable (a plain variable as a value of its type).
    ImpVariant value() const;
    /// Writes the caller's variable (a plain variable takes the value converted to its type).
    void setValue(const ImpVariant &value);
    /// Resets the variable as a declaration does.
    void resetVariable();
};

/// An option declared by the filter and asked of the user before the run.
class TImpOption
{
public:
    QString fname;                    ///< as written in the filter
    impFieldType ftype = iftString;
    bool required = false;            ///< not enforced
    QString checkregex;               ///< not applied
    ImpVariant defaultvalue;          ///< never copied into value by the engine
    ImpVariant value;                 ///< Empty until the caller writes it
    QString desc;
    QString hint;
    QString desc_en;
    QString hint_en;
};

/// A key-to-value table. Keys compare without regard to case; they keep
/// their insertion order and the form of their first writing.
class TImpLookupTable
{
public:
    QString FName;                    ///< look-ups by name compare it exactly
    impFieldType fValueType = iftString;

    void Clear();
    int GetCount() const { return int(m_keys.size()); }
    /// Position of a key, -1 when absent.
    int IndexOf(const QString &name) const;
    /// The key's value; Null when the key is absent.
    ImpVariant GetValue(const QString &name) const;
    /// Replaces the value of an existing key, else appends the key.
    void SetValue(const QString &name, const ImpVariant &value);
    /// Key and value at a position (0-based).
    const QString &KeyAt(int index) const { return m_keys.at(index); }
    const ImpVariant &ValueAt(int index) const { return m_values.at(index); }

private:
    QStringList m_keys;
    QVector<ImpVariant> m_values;
    QHash<QString, int> m_index;      // case-folded key → position
};

/// A replacement applied to raw lines of a text file.
class TImpTransformer
{
public:
    impSectionType ASection = istHeaders;
    QString AFind;
    QString AReplace;
    QString AReplaceAll;
    impTransformerActions Action = itaNone;
};

/// A marker line that makes a family of zones current.
class TImpSubZone
{
public:
    QString fname;
    int fCol = 0;
    QString fRegex;
    bool fSkipLine = false;
};

/// The in-memory table of a table zone: typed columns and rows of values.
class ImpMemTable
{
public:
    struct Column {
        QString name;
        impFieldType type = iftString;
        int size = 0;                 ///< characters, for text columns
    };

    void addColumn(const QString &name, impFieldType type, int size = 0);
    int columnCount() const { return int(m_columns.size()); }
    const Column &column(int index) const { return m_columns.at(index); }
    /// Column position by name, without regard to case; -1 when absent.
    int columnIndex(const QString &name) const;

    int rowCount() const { return int(m_rows.size()); }
    /// Appends an empty row (every value Null); returns its index.
    int appendRow();
    /// Writes a value, converted to the column's type (text cut to its size).
    void setValue(int row, int column, const ImpVariant &value);
    const ImpVariant &value(int row, int column) const { return m_rows.at(row).at(column); }
    /// The rows whose column, as text, equals the text exactly, in table order.
    QVector<int> rowsWhere(int column, const QString &text) const;
    /// Removes every row (the columns stay).
    void clearRows() { m_rows.clear(); }

private:
    QVector<Column> m_columns;
    QVector<QVector<ImpVariant>> m_rows;
};

/// The rows of a table zone.
class TImpTable
{
public:
    QString fname;
    std::unique_ptr<ImpMemTable> vt;
};

// ---------------------------------------------------------------- zones

/// A value transformation of a zone field.
class TImpHelper
{
public:
    TImpZoneField *fParentZoneField = nullptr;
    impHelpersWhen fWhen = hwNone;
    impHelpersType fType = htRegex;
    QString fFind;
    QString fReplace;                 ///< also the separator of a concatenation
    QString fReplaceElse;
    QString fSplitChars;
    QString fSplitCount;              ///< text: may hold "%zg%"
    bool fSplitDefaultTo1 = false;
    QChar fPadChar;
    int fPadLength = 0;
    QString fUDName;
    bool fKeepIfLookupFail = false;
    QString fTable;
    QString fKeyField;
    QString fValueField;
    QString fLogPrefix;
    TImpLookupTable *fLookup = nullptr;        ///< not owned
    TImpZoneField *fSecondZoneField = nullptr; ///< not owned
    TImpScript *OnHlpProg = nullptr;           ///< owned by the importer
};

/// A condition that starts a new record of a zone.
class TImpNewrecCondition
{
public:
    TImpZoneField *fField = nullptr;  ///< nil for always, never and every-nth-line
    impNewrecConditionType fType = nrctAlways;
    QString fregex;
    int NthLineModulo = 0;
};

using TImpHelperList = TImpObjectList<TImpHelper>;
using TImpNewrecConditionList = TImpObjectList<TImpNewrecCondition>;

/// One field of a zone: where its value stands, how it is checked, and its
/// current and remembered values.
class TImpZoneField
{
public:
    TImpFieldDef *fFieldDef = nullptr;
    TImpZone *fZone = nullptr;
    int fOriginalStart = 0;           ///< column code of the reference (-1 auto, -2 X+n, -3 list)
    int fLength = 0;
    QString fCol;
    QString fghregex;
    impCheckType fCheckType = ctNone;
    QString fCheckRegex;
    QString fSaveRegex;
    impFailAction fOnFail = faNull;
    QString fOnFailMessage;
    QString fIsActiveCol;
    QString fIsActiveRegex;
    int fIsActiveStart = 0;           ///< -2: relative to another field
    int fIsActiveLength = 0;
    int fIsActiveRowDelta = 0;
    bool fIsSticky = false;
    bool fExcludeZone = false;
    ImpVariant forcedvalue = ImpVariant::null();
    ImpVariant defaultvalue = ImpVariant::null();
    TImpHelperList fHelpers;
    bool ReadAsString = false;
    bool Optional = false;
    bool keepcrlf = false;
    bool FillBeforeHeadersFound = false;
    impKeyType KeyType = ktNone;
    bool AllowEmptyPKey = false;
    QString fCodeType;
    TImpSubZone *fSubZone = nullptr;
    TImpZoneField *fTableField = nullptr;

    // run-time state
    bool ghfound = false;
    int fStart = 0;                   ///< column in force in this tab (0: none)
    ImpVariant Value;
    ImpVariant OldValue;
    ImpVariant LastLineValue;
    ImpVariant LastNonEmptyValue;
    bool IsPostable = false;
    bool WasOnceValid = false;
    bool fWasDisabled = false;
    /// The text read for the open record that the field's type could not
    /// read (letters in a number, bytes that are no text of the file's
    /// encoding): the record carries Null, or the text with its replacement
    /// characters, in its place. Null when the record's value read well.
    QString UnreadText;
    int UnreadLine = -1;              ///< the line of the file (from 0) it was read on

    /// Forgets an unreadable text, with the record it belonged to.
    void ClearUnread()
    {
        UnreadText = QString();
        UnreadLine = -1;
    }

    /// At every new file, tab and pass.
    void ResetRunTimeData();
    /// The definition's name (empty without a definition).
    QString name() const;
};

using TImpZoneFieldList = TImpObjectList<TImpZoneField>;

/// The engine's unit of extraction: a named set of fields read from the
/// lines of a file, filling one record of one level at a time.
class TImpZone
{
public:
    QString fname;
    TImpLevel *fLevel = nullptr;
    int fStart = 0;                   ///< -1 for "auto"
    QString fCol;
    QString fghregex;
    TImpZoneFieldList fFields;
    impNewrecOperator fNewrecOperator = nroAnd;
    TImpNewrecConditionList fNewrecConditions;
    impZoneType fZoneType = ztNone;
    TImpZone *fParent = nullptr;
    TImpScript *OnOpenProg = nullptr; ///< owned by the importer, shared by clones
    TImpScript *OnPostProg = nullptr;
    QString fIsActiveCol;
    int fIsActiveRowDelta = 0;
    QString fIsActiveRegex;
    int fIsActiveStart = 0;
    int fIsActiveLength = 0;
    bool fHasStorableFields = false;
    TImpSubZone *fSubZone = nullptr;
    bool fIsClone = false;
    QString fZoneGroupIdentifier;
    TImporter *fImporter = nullptr;
    int fPass = 0;
    TImpZone *fTableLoopTable = nullptr;
    QString fTableLoopParentKey;
    TImpZoneField *fTableLoopKey = nullptr;

    // run-time state
    bool ghfound = false;
    bool isvalid = false;
    bool isopen = false;
    bool IgnoreCurrentRec = false;
    bool ZoneIsActive = false;
    bool ZoneIsExcluded = false;
    QString fActiveZoneGroupIdentifier;
    TImpTable *fImpTable = nullptr;   ///< owned by the importer's Tables
    /// The line (0-based) on which the open record began, for the messages
    /// that name a record the run drops.
    int OpenLine = -1;

    /// The first field whose definition's name equals the name, ignoring the
    /// case of the ASCII letters; this zone only; nil when none.
    TImpZoneField *FindFieldByName(const QString &name) const;
    /// The first field whose definition's name equals the name exactly, in
    /// this zone, then up the parent chain; nil when none. A chain that
    /// returns to a zone already visited ends the search.
    TImpZoneField *FindFieldInChain(const QString &name) const;

    void ResetRunTimeData(impResetEvent ire);
    /// The zone belongs to the current pass and is not set aside.
    bool IsActiveInPass() const;
    /// Sets isvalid (and may set the zone aside when a field excludes it).
    void CheckValidity();
    /// Ends the open record; unless keepValues the values move to OldValue
    /// (and LastNonEmptyValue) and become Null.
    void CloseZone(bool AKeepValues);
    /// Makes this new zone a copy of source (with or without the fields' helpers).
    void CloneZone(const TImpZone *ASource, bool AWithHelpers);
    /// The level is the importer's level "none".
    bool isLevelNone() const;
};

// ---------------------------------------------------------------- typed lists with look-ups

class TImpLevelList : public TImpObjectList<TImpLevel>
{
public:
    /// Exact, case-sensitive.
    TImpLevel *FindLevel(const QString &LevelName) const;
};

class TImpGlobalFieldList : public TImpObjectList<TImpGlobalField>
{
public:
    /// The argument is lower-cased, then compared exactly.
    TImpGlobalField *findByName(const QString &AName) const;
};

class TImpOptionList : public TImpObjectList<TImpOption>
{
public:
    /// Without regard to case (an option keeps the letter case of the filter).
    TImpOption *findByName(const QString &AName) const;
};

class TImpZoneList : public TImpObjectList<TImpZone>
{
public:
    /// Both sides upper-cased for the letters a to z only, then compared exactly.
    TImpZone *FindZoneByName(const QString &AName) const;
};

class TImpTableList : public TImpObjectList<TImpTable>
{
public:
    TImpTable *FindTableByName(const QString &AName) const;
};

class TImpSubZoneList : public TImpObjectList<TImpSubZone>
{
public:
    TImpSubZone *FindsubZoneByName(const QString &AName) const;
};

using TImpFieldDefList = TImpObjectList<TImpFieldDef>;
using TImpTransformerList = TImpObjectList<TImpTransformer>;

class TImpLookupTablesList : public TImpObjectList<TImpLookupTable>
{
public:
    /// The first table whose name equals the name exactly; nil when none.
    TImpLookupTable *FindByName(const QString &name) const;
};

} // namespace kest::importengine
