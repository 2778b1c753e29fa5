#pragma once

// The one exception family of the database layer. Every failure of a
// connection, a query, a script or a bulk load is a DbError (or one of the
// few subclasses a caller may want to catch on its own).

#include <QString>

#include <exception>
#include <memory>
#include <string>

namespace kest::db {

/// Where an error comes from.
enum class DbErrorKind {
    Server,         ///< the PostgreSQL server reported it (sqlstate() is set)
    Layer,          ///< raised by this layer without asking the server (code() is set)
    ConnectionLost  ///< the connection broke while a statement ran or was sent
};

/// Numeric codes of the errors that do not come from the server. The values
/// are stable: callers show them to users in parentheses after the message.
enum class DbErrorCode : int {
    None = 0,                ///< server errors carry no layer code
    NotConnected = 1001,     ///< a statement was asked of a closed connection
    ConnectFailed = 1002,    ///< the connect step failed (message from libpq)
    ConnectionLost = 1003,   ///< the connection broke (kind ConnectionLost)
    UnknownParameter = 1010, ///< bind() named a parameter the statement does not hold
    UnsupportedValue = 1011, ///< a bound value of a type the layer cannot send
    UnknownField = 1020,     ///< a field name the result does not hold
    NoCurrentRow = 1021,     ///< a row operation on an empty or closed dataset
    ConversionFailed = 1022, ///< a field value that does not read as the asked type
    NotActive = 1023,        ///< navigation or editing on a closed query
    WrongState = 1024,       ///< e.g. setValue() in browse state, open() while editing
    NotEditable = 1030,      ///< no updating table could be found for the result
    NoKeyFields = 1031,      ///< the updating table has no usable key in the result
    RowNotFound = 1032,      ///< a generated UPDATE/DELETE/refresh met no row
    KeyNotUnique = 1033,     ///< a generated UPDATE met several rows (rolled back)
    TransactionState = 1040, ///< startTransaction() inside one, commit() outside one
    CopyFailed = 1050,       ///< a bulk load could not start, feed or finish
    ScriptFile = 1060,       ///< a script file could not be read
    ProcessFailed = 1070     ///< pg_dump / pg_restore could not run or failed
};

/// An error of the database layer. Copyable; the statement and the server's
/// fields travel with it so that whoever catches it can show everything.
class DbError : public std::exception
{
public:
    DbError(DbErrorKind kind, DbErrorCode code, const QString &message,
            const QString &statement = {});

    /// Builds the error of a failed server result (fields read from res).
    /// inTransaction says whether the session was inside a transaction block.
    static DbError fromServer(const QString &sqlstate, const QString &message,
                              const QString &detail, const QString &hint,
                              const QString &statement, bool inTransaction);
    /// A layer error with its code; nothing of it came from the server.
    static DbError layer(DbErrorCode code, const QString &message,
                         const QString &statement = {});

    DbErrorKind kind() const { return m_kind; }
    /// Layer code; DbErrorCode::None for server errors.
    DbErrorCode code() const { return m_code; }
    /// Five-character SQLSTATE; empty for layer errors.
    const QString &sqlstate() const { return m_sqlstate; }
    /// The primary message (the server's, without severity prefix, or the layer's).
    const QString &message() const { return m_message; }
    /// The server's DETAIL text; empty when none.
    const QString &detail() const { return m_detail; }
    /// The detail as a user may see it: the DETAIL of an integrity error (SQLSTATE class 23)
    /// names the row's or the key's values ("Failing row contains (…)", "Key (code)=(…)"),
    /// which may be anything the row holds, secrets included. The key forms keep their
    /// columns without the values; every other detail of that class is dropped. Details of
    /// other errors (the program's own RAISE texts) stay whole.
    QString userDetail() const;
    /// The server's HINT text; empty when none.
    const QString &hint() const { return m_hint; }
    /// The statement that failed, as sent (after macro substitution); may be empty.
    const QString &statement() const { return m_statement; }
    /// True when the transaction block the session was in can only be rolled back now.
    bool poisonsTransaction() const { return m_poisonsTransaction; }
    /// message(), then detail and statement when present, as UTF-8.
    const char *what() const noexcept override;

    void setStatement(const QString &statement);
    void setDetail(const QString &detail);

private:
    void rebuildWhat();

    DbErrorKind m_kind;
    DbErrorCode m_code;
    QString m_sqlstate;
    QString m_message;
    QString m_detail;
    QString m_hint;
    QString m_statement;
    bool m_poisonsTransaction = false;
    std::string m_what;
};

/// SQLSTATE 23505: a unique or primary key would be duplicated.
class UniqueViolation : public DbError
{
public:
    explicit UniqueViolation(const DbError &e) : DbError(e) {}
};

/// SQLSTATE 23503: a foreign key refers to a missing row, or a row still referred to.
class ForeignKeyViolation : public DbError
{
public:
    explicit ForeignKeyViolation(const DbError &e) : DbError(e) {}
};

/// SQLSTATE 57014: the statement was cancelled (PgConnection::cancel or a timeout).
class QueryCanceled : public DbError
{
public:
    explicit QueryCanceled(const DbError &e) : DbError(e) {}
};

/// The connection broke; it is closed now and must be connected again.
class ConnectionLost : public DbError
{
public:
    explicit ConnectionLost(const DbError &e) : DbError(e) {}
};

/// An operation stopped on purpose, its reason already told (a check before a post
/// that showed its message): whoever catches it shows nothing. Not a DbError.
class OperationAborted : public std::exception
{
public:
    const char *what() const noexcept override { return "Operation aborted"; }
};

/// The text a user is shown for error: the message, then the hint and userDetail() of a
/// DbError, one a line; nothing for OperationAborted (its reason was told already);
/// what() of any other exception. Never the statement nor the full DETAIL.
QString userErrorText(const std::exception &error);

/// The French text of a layer error, with %1 replaced by argument. One place for these
/// texts so that the translation unit can take them over.
QString dbMessage(DbErrorCode code, const QString &argument = {});
/// The message of a value that does not read as its type: "Conversion impossible :
/// field = « text » (what)", shared by the fields and the editors of the grids.
QString conversionFailedText(const QString &field, const QString &text, const QString &what);

/// Throws error as the subclass its kind and SQLSTATE call for. The one place
/// where SQLSTATEs are mapped to exception types.
[[noreturn]] void throwDbError(const DbError &error);

} // namespace kest::db
