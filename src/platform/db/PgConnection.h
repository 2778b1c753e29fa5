#pragma once

// One PostgreSQL session over libpq. Connection values go to libpq as
// keyword/value arrays, so no value can change what another one means.

#include "platform/db/DbError.h"

#include <QList>
#include <QPair>
#include <QString>

#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kest::db {

/// What a session connects with. An empty text leaves the value to libpq's
/// defaults (the PG* environment variables, then the built-in defaults).
struct PgConnectionSettings {
    QString host;
    int port = 0;                ///< 0: libpq's default
    QString database;
    QString user;
    QString password;
    QString applicationName;
    QString schema;              ///< search path set after connect ("a" or "a,b"); empty: server default
    QString sslMode;             ///< disable, allow, prefer, require, verify-ca, verify-full
    QString sslRootCert;         ///< certificate-authority file
    QString sslCert;             ///< client certificate file
    QString sslKey;              ///< client private key file
    QString sslCrl;              ///< certificate revocation list file
    QString sslPassword;         ///< password of the private key
    QList<QPair<QString, QString>> extra; ///< further libpq keywords (connect_timeout, options …); given last, so they win
};

/// A server notice (RAISE NOTICE, warnings) as it arrived.
struct PgNotice {
    QString severity;  ///< NOTICE, WARNING, INFO, LOG, DEBUG
    QString sqlstate;
    QString message;
    QString detail;
    QString hint;
};

/// A parameter as libpq receives it: text form (or bytes for binary), type OID (0: let
/// the server infer it), null flag.
struct PgParam {
    QByteArray value;
    Oid type = 0;
    bool isNull = true;
    bool binary = false;
};

/// A libpq result, cleared when the last owner lets go.
using PgResultPtr = std::shared_ptr<PGresult>;

class PgScript;

class PgConnection
{
public:
    explicit PgConnection(PgConnectionSettings settings = {});
    /// Closes the session.
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    const PgConnectionSettings &settings() const { return m_settings; }
    /// The libpq keywords and values a session with these settings connects with, in the
    /// order given to libpq (an empty value is left out, so libpq's default applies; the
    /// extra keywords come last and win). The dump tools get the same list.
    static QList<QPair<QByteArray, QString>> keywords(const PgConnectionSettings &settings);
    /// Replaces the settings; they apply at the next connect().
    void setSettings(const PgConnectionSettings &settings) { m_settings = settings; }

    /// Connects (closing a previous session), sets the search path from the schema setting,
    /// then runs afterConnect. Throws DbError (ConnectFailed) with libpq's message; an error
    /// of the search path or of afterConnect propagates and leaves the session open.
    void connect();
    /// Ends the session; harmless when not connected.
    void close();
    /// True while a session is open and libpq has not seen it break.
    bool isConnected() const;

    /// Runs after every successful connect (the first one and reconnects). Bound by the
    /// connection unit to send its session variables.
    std::function<void(PgConnection &)> afterConnect;
    /// Runs once when a statement meets a broken connection, before that statement's
    /// ConnectionLost error is thrown. The session is closed by then; the hook may connect().
    std::function<void(PgConnection &, const DbError &)> connectionLost;
    /// Receives each server notice while the statement that raised it still runs (on the
    /// thread running the statement). Must not throw: exceptions are swallowed.
    std::function<void(const PgNotice &)> noticeHandler;

    /// Asks the server to cancel the statement this session runs; callable from any thread.
    /// Returns false when not connected or the request could not be sent. The statement
    /// then fails with QueryCanceled.
    bool cancel();

    /// A new, unconnected session with the same settings; the hooks are copied only when
    /// withHooks is true. The caller connects it (on the thread that will use it).
    std::unique_ptr<PgConnection> clone(bool withHooks = false) const;

    /// BEGIN. Throws DbError (TransactionState) when a transaction is already open.
    void startTransaction();
    /// COMMIT. Throws DbError (TransactionState) outside a transaction; a COMMIT of a failed
    /// transaction rolls back on the server and throws DbError too.
    void commit();
    /// ROLLBACK; harmless outside a transaction or on a lost connection.
    void rollback();
    /// True inside a transaction block, failed ones included.
    bool inTransaction() const;

    /// The server's version text ("15.18 (Debian …)" is cut to "15.18"); empty when not connected.
    QString serverVersion() const;
    /// The server's version number (150018); 0 when not connected.
    int serverVersionNumber() const;

    /// Runs one statement, through PQexecParams whether it has params or not, so the server
    /// refuses a text holding a second statement (SQLSTATE 42601): no value or macro can
    /// smuggle one in. Only PgScript runs several statements. Returns a result that
    /// succeeded; throws DbError (server, NotConnected, ConnectionLost) otherwise.
    PgResultPtr exec(const QString &sql, const std::vector<PgParam> &params = {});
    /// Same as exec(), statement given as UTF-8.
    PgResultPtr exec(const QByteArray &sql, const std::vector<PgParam> &params);

    /// The identifier quoted for SQL text ("my table" → "\"my table\""). Throws when not connected.
    QString quoteIdentifier(const QString &identifier) const;
    /// A dotted name (schema.table) with each part quoted.
    QString quoteQualifiedName(const QString &name) const;

    /// The libpq handle, for units of this layer (COPY, cursors); null when not connected.
    PGconn *handle() const { return m_conn; }

    /// Turns a failed result or a broken connection into a DbError and throws it. Fires
    /// connectionLost first when the connection is gone. For units of this layer.
    [[noreturn]] void raise(const PGresult *result, const QString &statement);
    /// Throws NotConnected unless a session is open.
    void requireConnected(const QString &statement = {}) const;

private:
    friend class PgScript;
    /// Runs sql through the simple protocol, which runs several statements separated by
    /// ";" (the last result returned). For the script runner only.
    PgResultPtr execScript(const QString &sql);
    PgResultPtr finishExec(PGresult *raw, const QByteArray &sql);
    static void noticeReceiver(void *arg, const PGresult *result);
    void dropCancelHandle();

    PgConnectionSettings m_settings;
    PGconn *m_conn = nullptr;
    std::mutex m_cancelMutex;
    PGcancel *m_cancel = nullptr;
};

/// Rolls the transaction back at scope end unless commit() was called.
/// `DbTransaction tx(db); … tx.commit();`
/// Guards nest: a guard made while the session is already in a transaction (another
/// guard's, or one begun with startTransaction()) is a savepoint of it. Its commit
/// releases the savepoint, its rollback (or scope end without commit) goes back to it
/// and leaves the outer transaction usable, even after a failed statement; only the
/// outermost commit makes the work durable.
class DbTransaction
{
public:
    /// Starts the transaction, or a savepoint inside the session's open one. Throws DbError.
    explicit DbTransaction(PgConnection &connection);
    /// Rolls back (to the savepoint when nested) when still open; never throws.
    ~DbTransaction();
    DbTransaction(const DbTransaction &) = delete;
    DbTransaction &operator=(const DbTransaction &) = delete;

    /// Commits (releases the savepoint when nested). Throws as PgConnection::commit; a
    /// nested guard whose release fails (the transaction failed meanwhile) goes back to its
    /// savepoint and throws. The guard is done either way.
    void commit();
    /// Rolls back now (to the savepoint when nested).
    void rollback();
    /// True when this guard is a savepoint of an enclosing transaction.
    bool isNested() const { return !m_savepoint.isEmpty(); }

private:
    void rollbackToSavepoint();

    PgConnection &m_connection;
    bool m_open = true;
    QByteArray m_savepoint; // empty for the outermost guard
};

} // namespace kest::db
