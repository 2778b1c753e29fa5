#pragma once

// A query with named parameters and client-side rows that can be browsed and
// edited. Values always travel as libpq parameters; the SQL text is never
// built from them.

#include "platform/db/PgConnection.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kest::db {

class PgQuery;

/// Kind of a result column, from its type OID.
enum class FieldType {
    Text,      ///< text, varchar, bpchar, name, char, uuid, arrays and other types read as text
    Integer,   ///< int2, int4, oid (value() of an oid gives uint)
    BigInt,    ///< int8
    Numeric,   ///< numeric (value() gives a double; asString() the exact text)
    Float,     ///< float4, float8
    Boolean,
    Date,
    Time,      ///< time (value() gives QTime)
    DateTime,  ///< timestamp (local time)
    DateTimeTz,///< timestamptz (value() in local time)
    Bytes,     ///< bytea (value() gives the bytes)
    Json       ///< json, jsonb (value() gives the text)
};

/// Type OIDs of the built-in types the layer distinguishes.
namespace pgtype {
constexpr Oid Bool = 16, Bytea = 17, Char = 18, Name = 19, Int8 = 20, Int2 = 21, Int4 = 23,
              Text = 25, OidType = 26, Json = 114, Float4 = 700, Float8 = 701, Unknown = 705,
              Bpchar = 1042, Varchar = 1043, Date = 1082, Time = 1083, Timestamp = 1114,
              TimestampTz = 1184, Numeric = 1700, Jsonb = 3802;
}

/// Description of one result column; known after open() even for zero rows.
struct FieldDef {
    QString name;
    Oid typeOid = 0;
    FieldType type = FieldType::Text;
    Oid tableOid = 0;    ///< table the column comes from (PQftable); 0 for expressions
    int tableColumn = 0; ///< its attribute number there (PQftablecol); 0 for expressions
    int maxLength = 0;   ///< characters a varchar(n) or char(n) column holds; 0 for no limit
};

/// One field of the current row (or of the edit buffer while editing). A small handle:
/// it reads the query each time, so it follows navigation.
class PgField
{
public:
    PgField(const PgQuery *query, int index) : m_query(query), m_index(index) {}

    int index() const { return m_index; }
    const QString &name() const;
    FieldType type() const;
    Oid typeOid() const;
    /// Characters the column holds (varchar(n), char(n)); 0 when it has no limit.
    int maxLength() const;

    /// True for SQL NULL (also when there is no current row). An empty text is not null.
    bool isNull() const;
    /// The text as the server sent it ("" for NULL; booleans "t"/"f", bytea "\\x…"); a value
    /// set while editing reads as its QVariant text.
    QString asString() const;
    /// Integer value; numeric and float round, booleans give 1/0; 0 for NULL.
    /// Throws DbError (ConversionFailed) when the value is no number or outside int range.
    int asInteger() const;
    /// 64-bit value, same rules as asInteger().
    qint64 asInt64() const;
    /// Floating value; 0 for NULL. Throws DbError (ConversionFailed) on a non-number.
    double asFloat() const;
    /// Boolean value: t/true/1/yes/on are true; false for NULL. Throws on other texts.
    bool asBool() const;
    /// Date (the date part of a timestamp); invalid QDate for NULL. Throws on other texts.
    QDate asDate() const;
    /// Timestamp (a date at midnight); invalid QDateTime for NULL. Throws on other texts.
    QDateTime asDateTime() const;
    /// The value typed by the column's type (see FieldType); a null QVariant of that type for NULL.
    QVariant value() const;
    /// Sets the value in the edit buffer; same as PgQuery::setValue.
    void setValue(const QVariant &value) const;

private:
    const PgQuery *m_query;
    int m_index;
};

/// Options of PgQuery::locate.
struct LocateOptions {
    bool caseInsensitive = false; ///< compare texts without regard to case
    bool partialKey = false;      ///< a text matches when it begins with the value
};

/// Dataset states.
enum class DatasetState { Inactive, Browse, Edit, Insert };

/// How open() reads the result.
enum class FetchMode {
    All,   ///< one round trip, every row kept client-side (the default; fine up to ~100k rows)
    Cursor ///< a server cursor: rows arrive in blocks as navigation or recordCount() needs them
};

/// A change of the rows, told to the listeners (models, detail queries) of a query.
struct PgQueryChange {
    enum Kind {
        AboutToReset, Reset,        ///< opened, closed, re-opened: everything may differ
        AboutToInsert, Inserted,    ///< row `row` is being / was added
        AboutToRemove, Removed,     ///< row `row` is being / was taken away
        RowChanged,                 ///< values of row `row` changed (post, cancel, refresh, setValue)
        RowsFetched,                ///< rows [row, row + count) were read from a cursor
        Scrolled,                   ///< the current row moved to `row` (-1: none)
        Destroyed                   ///< the query is being destroyed: forget it
    };
    Kind kind;
    int row = -1;
    int count = 0;
};

class PgQuery
{
public:
    /// A query on connection (which must outlive it); it may be set later.
    explicit PgQuery(PgConnection *connection = nullptr);
    /// Closes; a detail detaches from its master and a master from its details.
    ~PgQuery();
    PgQuery(const PgQuery &) = delete;
    PgQuery &operator=(const PgQuery &) = delete;

    PgConnection *connection() const { return m_connection; }
    void setConnection(PgConnection *connection);

    // ------------------------------------------------------------ statement

    /// Sets the SQL text: closes the query, clears parameters and macros.
    void setSql(const QString &sql);
    const QString &sql() const { return m_sql; }
    /// Sets the text a "&name" marker of the SQL is replaced by before execution (names
    /// compared without regard to case; a marker without a macro is left as written).
    /// Only for fragments the program builds itself, never for text from users or files.
    void setMacro(const QString &name, const QString &text);
    /// The text set for a "&name" marker; a null QString when none is.
    QString macro(const QString &name) const;

    /// The distinct ":name" parameters of the statement (macros applied), in first-use order.
    QStringList paramNames() const;
    /// The distinct "&name" markers written in code of the SQL text (lower case), in order.
    QStringList macroNames() const;
    /// Binds a value to the parameter (name without ":", any case); the type OID follows the
    /// QVariant: int → int4, qint64 → int8, bool, double → float8, QString/QChar → unknown
    /// (the server infers it, as for a quoted literal), QDate → date, QDateTime → timestamp
    /// (timestamptz when it is not local time), QTime → time, QByteArray → bytea, null → NULL.
    /// A null QString is NULL too; an empty one is ''. Throws DbError (UnknownParameter)
    /// naming it when the statement holds no such parameter, (UnsupportedValue) for other
    /// types and for a text holding a NUL character, which libpq could not send whole.
    void bind(const QString &name, const QVariant &value);
    /// Same, with an explicit type OID (e.g. pgtype::Text to force text, pgtype::Numeric).
    void bind(const QString &name, const QVariant &value, Oid type);
    /// The value bound to name; a null QVariant when unbound. Throws UnknownParameter.
    QVariant boundValue(const QString &name) const;
    /// Forgets every bound value (they go as NULL again).
    void clearBindings();
    /// The statement as it is sent: macros substituted, ":name" turned into "$n".
    QString preparedSql() const;
    /// The statement with its macros substituted and its ":name" parameters as written
    /// (what a user reads). Reads the text and macros only, so it may be called while
    /// another thread runs the query.
    QString expandedSql() const { return substitutedSql(); }

    /// How open() fetches; blockRows is the cursor's block size (ignored for All).
    void setFetchMode(FetchMode mode, int blockRows = 10000);

    // ------------------------------------------------------------ execution

    /// Runs the statement and keeps its rows; the first row is current. Unbound parameters
    /// go as NULL. Throws DbError (the query is then closed); WrongState while editing.
    void open();
    /// Runs the statement without keeping rows; returns the rows it affected (or returned).
    /// Throws DbError.
    qint64 execSql();
    /// Drops the rows (an edit in progress is cancelled). Harmless when closed.
    void close();
    /// Rows the last open() or execSql() changed: -1 when the statement returns rows (a
    /// SELECT, or a statement with RETURNING), else the server's count (0 for a statement
    /// that counts none).
    qint64 rowsAffected() const { return m_rowsAffected; }
    /// True after open() until close().
    bool isActive() const { return m_state != DatasetState::Inactive; }
    /// Closes and opens again with the same parameters; the current row number is kept
    /// when the new result is long enough.
    void refresh();

    // ------------------------------------------------------------ rows

    /// Rows held (a cursor query reads to the end first). 0 when closed.
    int recordCount() const;
    /// Rows read so far (without reading further from a cursor).
    int fetchedCount() const { return int(m_rows.size()); }
    /// True while a cursor query has rows left to read.
    bool canFetchMore() const { return !m_cursorName.isEmpty(); }
    /// Reads the next block of a cursor query; harmless otherwise. Throws DbError.
    void fetchMore() { fetchBlock(); }
    /// 1-based number of the current row; 0 when there is none.
    int recNo() const { return m_current + 1; }
    /// Moves to row recNo (1-based, clamped). Throws NotActive when closed.
    void setRecNo(int recNo);
    void first();
    void last();
    /// Moves on; at the last row sets eof() instead.
    void next();
    /// Moves back; at the first row sets bof() instead.
    void prior();
    /// True when next() went past the last row, or there are no rows.
    bool eof() const;
    /// True after first()/open(), when prior() went before the first row, or there are no rows.
    bool bof() const;
    /// Finds the first row whose field equals value (texts compared per options; null matches
    /// null) and makes it current. Returns false, keeping the current row, when none does.
    bool locate(const QString &field, const QVariant &value, LocateOptions options = {});

    /// The result's columns, known after open() even for zero rows.
    const std::vector<FieldDef> &fields() const { return m_fields; }
    int fieldCount() const { return int(m_fields.size()); }
    /// Index of the field with that name (any case); -1 when none.
    int fieldIndex(const QString &name) const;
    /// The field of that name. Throws DbError (UnknownField) naming it.
    PgField field(const QString &name) const;
    /// The field at index (0-based). Throws DbError (UnknownField) when out of range.
    PgField field(int index) const;
    /// Shorthand for field(name).value().
    QVariant value(const QString &name) const { return field(name).value(); }

    /// Value of any row without moving (row 0-based; the edit buffer for the row being edited).
    QVariant valueAt(int row, int column) const;
    /// True when that cell is NULL.
    bool isNullAt(int row, int column) const;
    /// Server text of that cell ("" for NULL).
    QString textAt(int row, int column) const;

    // ------------------------------------------------------------ editing

    /// The table the generated statements write ("schema.table" or "table"); empty: the
    /// table of the first column that comes from one.
    void setUpdatingTable(const QString &table) { m_updatingTable = table; m_meta.reset(); }
    /// The result fields that identify a row; empty: the table's primary key.
    void setKeyFields(const QStringList &fields) { m_keyFields = fields; m_meta.reset(); }

    /// Whether post() writes the field: a column of the updating table, not an expression
    /// or a column of another table. False for every field when no table can be updated.
    /// Reads the catalogue on the query's connection the first time.
    bool isFieldWritable(int field);

    DatasetState state() const { return m_state; }
    /// True when a field was set since edit()/append()/insert().
    bool modified() const { return m_modified; }
    /// Puts the current row in edit state (beforeEdit runs first). Throws NoCurrentRow,
    /// NotActive. Harmless while already editing.
    void edit();
    /// Adds a new empty row at the end, makes it current and puts it in insert state:
    /// beforeInsert, the row, onNewRecord, afterInsert (all before any post). Posts (or
    /// cancels, when unmodified) a pending edit first. Throws NotActive.
    void append();
    /// Same as append() but the new row goes before the current one.
    void insert();
    /// Sets a field of the row being edited or inserted (a null QString sets NULL). Throws
    /// WrongState in browse state, UnknownField, UnsupportedValue (a text with a NUL too).
    void setValue(const QString &field, const QVariant &value);
    void setValue(int field, const QVariant &value);
    /// Writes the row: UPDATE of the changed fields (WHERE the key's values as read) or
    /// INSERT of the fields set, both RETURNING * so that server defaults, keys and trigger
    /// changes are read back into the row. beforePost runs first, afterPost after.
    /// Throws DbError (the row stays in edit/insert state, nothing lost); NotEditable,
    /// NoKeyFields (also when a key field of the row is NULL: nothing is sent), RowNotFound
    /// (UPDATE met no row), KeyNotUnique (UPDATE met several rows: it is rolled back, to a
    /// savepoint inside an open transaction). Harmless in browse state.
    void post();
    /// Drops the changes of the row being edited; an inserted row goes away.
    void cancel();
    /// DELETEs the current row on the server and drops it (beforeDelete, afterDelete).
    /// Throws NoCurrentRow, NotEditable, NoKeyFields, RowNotFound, server errors.
    void remove();
    /// Reads the current row again from the updating table by its key. Throws RowNotFound
    /// when it is gone, NoCurrentRow, NotEditable, NoKeyFields.
    void refreshRecord();

    // ------------------------------------------------------------ master–detail

    /// Makes this query a detail of master: each parameter of this statement whose name is a
    /// field of master takes that field's value, and the query re-opens whenever the
    /// master's current row changes, is posted, or the master is re-opened (it closes when
    /// the master closes). nullptr detaches.
    void setMaster(PgQuery *master);
    PgQuery *master() const { return m_master; }

    // ------------------------------------------------------------ hooks
    // A hook that throws stops the operation; the exception reaches the caller.
    std::function<void(PgQuery &)> afterOpen;
    std::function<void(PgQuery &)> afterScroll;
    std::function<void(PgQuery &)> beforeEdit;
    std::function<void(PgQuery &)> beforeInsert;
    std::function<void(PgQuery &)> onNewRecord;
    std::function<void(PgQuery &)> afterInsert;
    std::function<void(PgQuery &)> beforePost;
    std::function<void(PgQuery &)> afterPost;
    /// Runs when the server refuses a post, before the error is thrown; it may change
    /// the error (drop a detail that lists the row's values, for instance).
    std::function<void(PgQuery &, DbError &)> onPostError;
    std::function<void(PgQuery &)> beforeDelete;
    std::function<void(PgQuery &)> afterDelete;

    /// Registers a listener of row changes (models, detail queries); returns its id.
    int addListener(std::function<void(const PgQueryChange &)> listener);
    /// Forgets a listener; it is never called again, not even by a notification under way.
    void removeListener(int id);

private:
    friend class PgField;
    struct Cell {
        QByteArray text;
        bool isNull = true;
    };
    struct Row {
        int result = -1;           // index into m_results, or -1 when cells holds the row
        int resultRow = 0;
        std::shared_ptr<std::vector<Cell>> cells;
    };
    struct Meta;                   // updating table, key and column mapping (PgQuery.cpp)
    struct ParamSlot {
        QString name;              // lower case
        QVariant value;
        std::optional<Oid> type;
    };

    void parseIfNeeded() const;
    QString substitutedSql() const;
    std::vector<PgParam> paramValues() const;
    void requireConnection() const;
    void requireActive() const;
    void checkBrowseMode();
    struct CellRef {
        bool isNull = true;
        const char *data = nullptr;
        int size = 0;
        const QVariant *set = nullptr; // a value set while editing
    };
    CellRef cellRef(int row, int column) const;
    void invalidateParse();
    void fetchBlock() const;
    void fetchAll() const;
    void closeCursor();
    void setCurrent(int row, bool notify = true);
    void startEdit(DatasetState state, int position);
    const Meta &meta();
    void storeReturned(int row, const PGresult *res, bool keepOthersFromBuffer);
    std::vector<PgParam> keyParams(const Meta &meta, QString &where, int firstParam) const;
    void notify(PgQueryChange::Kind kind, int row = -1, int count = 0);
    void masterChanged(bool force);
    void removeRow(int row);
    void moveAfterRemoval(int row);
    void scrolled();

    PgConnection *m_connection = nullptr;
    QString m_sql;
    QHash<QString, QString> m_macros;                // lower-case name → text

    mutable bool m_parsed = false;
    mutable QString m_prepared;                      // $n form
    mutable std::vector<ParamSlot> m_params;         // order of $n
    QHash<QString, ParamSlot> m_bound;               // lower-case name → value

    qint64 m_rowsAffected = -1;
    FetchMode m_fetchMode = FetchMode::All;
    int m_blockRows = 10000;
    mutable QByteArray m_cursorName;                 // open cursor, empty when none
    mutable std::vector<PgResultPtr> m_results;
    mutable std::vector<Row> m_rows;
    std::vector<FieldDef> m_fields;
    QHash<QString, int> m_fieldIndex;                // lower-case name → index

    DatasetState m_state = DatasetState::Inactive;
    int m_current = -1;
    bool m_eof = true;
    bool m_bof = true;

    // edit buffer
    std::vector<QVariant> m_buffer;
    std::vector<bool> m_changed;
    bool m_modified = false;
    int m_editRow = -1;

    QString m_updatingTable;
    QStringList m_keyFields;
    std::shared_ptr<Meta> m_meta;

    PgQuery *m_master = nullptr;
    int m_masterListener = -1;
    QVariantList m_masterLinkValues;                // link values of the last detail open
    struct Listener {
        int id;
        std::function<void(const PgQueryChange &)> call;
        bool removed;
    };
    std::vector<std::shared_ptr<Listener>> m_listeners;
    int m_nextListener = 1;
};

} // namespace kest::db
