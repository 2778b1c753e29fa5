/*
 * Runs one libpq session and turns its failures into DbError exceptions. Statements go through
 * exec() or execScript() to finishExec(), which takes ownership of the result and hands a failed
 * one to raise(); raise() tells a lost connection from a server error and throws. connect() must
 * have succeeded before a statement can run, and a lost connection is closed before the exception
 * leaves. The cancel handle has its own mutex, so cancel() can be called from another thread while
 * a statement blocks. DbTransaction builds scoped transactions on top, using a savepoint when one
 * is already open.
 */
#include "platform/db/PgConnection.h"

#include <QStringList>

#include <atomic>

namespace kest::db {

namespace {

// libpq returns a null pointer for a field that is absent; it becomes an empty string here.
QString fromUtf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

QString resultField(const PGresult *res, int field)
{
    return res ? fromUtf8(PQresultErrorField(res, field)) : QString();
}

// libpq ends its messages with a newline, which would otherwise show up inside the error text.
QString trimmedLibpqMessage(PGconn *conn)
{
    return fromUtf8(PQerrorMessage(conn)).trimmed();
}

bool isSuccess(ExecStatusType status)
{
    // An empty statement (blank or only comments) does nothing and fails nothing.
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK
           || status == PGRES_EMPTY_QUERY;
}

} // namespace

PgConnection::PgConnection(PgConnectionSettings settings)
    : m_settings(std::move(settings))
{
}

PgConnection::~PgConnection()
{
    close();
}

// Lists the libpq keywords in the order they are sent. Empty values and a port of 0 or less are
// left out.
QList<QPair<QByteArray, QString>> PgConnection::keywords(const PgConnectionSettings &settings)
{
    QList<QPair<QByteArray, QString>> out;
    auto add = [&](const QByteArray &key, const QString &value) {
        if (value.isEmpty())
            return; // libpq's default (environment, then built-in)
        out.append({key, value});
    };
    add("host", settings.host);
    if (settings.port > 0)
        add("port", QString::number(settings.port));
    add("dbname", settings.database);
    add("user", settings.user);
    add("password", settings.password);
    add("application_name", settings.applicationName);
    add("sslmode", settings.sslMode);
    add("sslrootcert", settings.sslRootCert);
    add("sslcert", settings.sslCert);
    add("sslkey", settings.sslKey);
    add("sslcrl", settings.sslCrl);
    add("sslpassword", settings.sslPassword);
    // Texts are converted with toUtf8() and fromUtf8() throughout, so the session has to use the
    // same encoding.
    add("client_encoding", QStringLiteral("UTF8"));
    // These go last because libpq keeps the last value of a repeated keyword: an entry here
    // overrides the same one above.
    for (const auto &[key, value] : settings.extra)
        add(key.toUtf8(), value);
    return out;
}

void PgConnection::connect()
{
    // Connecting again starts from a closed state, so the former session and its cancel handle are
    // released first.
    close();

    std::vector<QByteArray> keys;
    std::vector<QByteArray> values;
    for (const auto &[key, value] : keywords(m_settings)) {
        keys.push_back(key);
        values.push_back(value.toUtf8());
    }

    // libpq wants two parallel arrays of C strings, each ended by a null pointer. They point into
    // keys and values, which must therefore live until the connect call returns.
    std::vector<const char *> keyPtrs;
    std::vector<const char *> valuePtrs;
    for (size_t i = 0; i < keys.size(); ++i) {
        keyPtrs.push_back(keys[i].constData());
        valuePtrs.push_back(values[i].constData());
    }
    keyPtrs.push_back(nullptr);
    valuePtrs.push_back(nullptr);

    // Without a hook, OpenSSL asks for the password of an encrypted key on the terminal,
    // which would block a windowed program; libpq's own hook answers with sslpassword (or
    // nothing, so the connect fails and the caller can ask the user and try again).
    static std::once_flag sslHook;
    std::call_once(sslHook, [] { PQsetSSLKeyPassHook_OpenSSL(PQdefaultSSLKeyPassHook_OpenSSL); });

    // expand_dbname = 0: a database name is only ever a name, never a connection string.
    PGconn *conn = PQconnectdbParams(keyPtrs.data(), valuePtrs.data(), 0);
    // A null result means libpq could not even allocate the connection object, so there is no
    // message to read from it.
    if (!conn)
        throw DbError::layer(DbErrorCode::ConnectFailed,
                             dbMessage(DbErrorCode::ConnectFailed, QStringLiteral("libpq")));
    // A failed connect still returns an object that has to be freed, and its message must be
    // copied before PQfinish() destroys it.
    if (PQstatus(conn) != CONNECTION_OK) {
        const QString message = trimmedLibpqMessage(conn);
        PQfinish(conn);
        throw DbError::layer(DbErrorCode::ConnectFailed,
                             dbMessage(DbErrorCode::ConnectFailed, message));
    }
    m_conn = conn;
    // libpq keeps this pointer for its callbacks, so the object must stay at the same address
    // while it is connected.
    PQsetNoticeReceiver(m_conn, &PgConnection::noticeReceiver, this);
    {
        std::lock_guard lock(m_cancelMutex);
        m_cancel = PQgetCancel(m_conn);
    }

    // Field values are parsed from the ISO forms, whatever the role's own DateStyle says.
    if (m_settings.schema.isEmpty()) {
        exec(QStringLiteral("SET DateStyle TO ISO, YMD"));
    } else {
        // SET accepts no parameters but set_config() does, so the schema travels as $1 and needs
        // no quoting. The false arguments make both settings last for the session, not just the
        // current transaction.
        PgParam schema;
        schema.value = m_settings.schema.toUtf8();
        schema.isNull = false;
        exec(QByteArray("SELECT set_config('search_path', $1, false), "
                        "set_config('DateStyle', 'ISO, YMD', false)"),
             {schema});
    }
    // Called once the session settings are in place, so the hook can already run statements.
    if (afterConnect)
        afterConnect(*this);
}

// Can be called repeatedly. The cancel handle goes first, so a cancel() from another thread then
// finds none and returns false.
void PgConnection::close()
{
    dropCancelHandle();
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
}

// Reads the state libpq holds locally and asks the server nothing: a session cut while idle can
// still look connected until the next statement.
bool PgConnection::isConnected() const
{
    return m_conn && PQstatus(m_conn) == CONNECTION_OK;
}

void PgConnection::dropCancelHandle()
{
    std::lock_guard lock(m_cancelMutex);
    if (m_cancel) {
        PQfreeCancel(m_cancel);
        m_cancel = nullptr;
    }
}

// Works on the handle alone, not on m_conn, which another thread may be using. The lock keeps the
// handle alive during the call, so close() waits for it. True means only that the request was
// sent; a statement that was really stopped fails in its own exec() with SQLSTATE 57014.
bool PgConnection::cancel()
{
    std::lock_guard lock(m_cancelMutex);
    if (!m_cancel)
        return false;
    char error[256];
    return PQcancel(m_cancel, error, sizeof error) == 1;
}

// The copy shares the settings but no session: it starts closed and needs its own connect().
std::unique_ptr<PgConnection> PgConnection::clone(bool withHooks) const
{
    auto copy = std::make_unique<PgConnection>(m_settings);
    if (withHooks) {
        copy->afterConnect = afterConnect;
        copy->connectionLost = connectionLost;
        copy->noticeHandler = noticeHandler;
    }
    return copy;
}

void PgConnection::startTransaction()
{
    // Checked before the transaction state, because inTransaction() is also false on a closed
    // connection and commit() would then blame a missing transaction.
    requireConnected(QStringLiteral("BEGIN"));
    if (inTransaction())
        throw DbError::layer(DbErrorCode::TransactionState,
                             dbMessage(DbErrorCode::TransactionState,
                                       QStringLiteral("Une transaction est déjà ouverte")),
                             QStringLiteral("BEGIN"));
    exec(QStringLiteral("BEGIN"));
}

void PgConnection::commit()
{
    requireConnected(QStringLiteral("COMMIT"));
    if (!inTransaction())
        throw DbError::layer(DbErrorCode::TransactionState,
                             dbMessage(DbErrorCode::TransactionState,
                                       QStringLiteral("Aucune transaction ouverte")),
                             QStringLiteral("COMMIT"));
    PgResultPtr res = exec(QStringLiteral("COMMIT"));
    // COMMIT of a failed transaction answers "ROLLBACK": that is a failure, not a success.
    if (qstrcmp(PQcmdStatus(res.get()), "ROLLBACK") == 0)
        throw DbError::layer(DbErrorCode::TransactionState,
                             dbMessage(DbErrorCode::TransactionState,
                                       QStringLiteral("La transaction a échoué et a été annulée")),
                             QStringLiteral("COMMIT"));
}

// Does nothing when no transaction is open, so cleanup code can call it without checking first.
// Errors other than a lost connection still reach the caller.
void PgConnection::rollback()
{
    if (!isConnected() || !inTransaction())
        return;
    try {
        exec(QStringLiteral("ROLLBACK"));
    } catch (const ConnectionLost &) {
        // The server ends the transaction with the session.
    }
}

// A failed block (PQTRANS_INERROR) counts as open, since it still needs a ROLLBACK before other
// statements are accepted. PQTRANS_UNKNOWN, the state of a broken connection, does not count.
bool PgConnection::inTransaction() const
{
    if (!m_conn)
        return false;
    const PGTransactionStatusType status = PQtransactionStatus(m_conn);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

QString PgConnection::serverVersion() const
{
    if (!isConnected())
        return {};
    const QString text = fromUtf8(PQparameterStatus(m_conn, "server_version"));
    // Packagers may append their own text: "16.3 (Debian 16.3-1)" is cut at the first space to
    // "16.3".
    return text.section(u' ', 0, 0);
}

// In libpq's numeric form, where 16.3 is 160003; 0 when not connected.
int PgConnection::serverVersionNumber() const
{
    return isConnected() ? PQserverVersion(m_conn) : 0;
}

void PgConnection::requireConnected(const QString &statement) const
{
    if (!isConnected())
        throw DbError::layer(DbErrorCode::NotConnected, dbMessage(DbErrorCode::NotConnected),
                             statement);
}

PgResultPtr PgConnection::exec(const QString &sql, const std::vector<PgParam> &params)
{
    return exec(sql.toUtf8(), params);
}

PgResultPtr PgConnection::exec(const QByteArray &sql, const std::vector<PgParam> &params)
{
    // A connection object that is still there but broken is reported as lost, which also closes
    // it; with no object at all the error is NotConnected.
    if (!isConnected()) {
        // A session that broke while idle is only noticed here; report it as lost.
        if (m_conn)
            raise(nullptr, QString::fromUtf8(sql));
        requireConnected(QString::fromUtf8(sql));
    }
    // Always the extended protocol, even without parameters: it takes one statement only.
    const int n = int(params.size());
    const size_t count = params.size();
    // The arrays borrow their pointers from params, which outlives the call. A null pointer is
    // what marks NULL, so an empty text stays distinct from it. libpq reads the lengths for binary
    // values only; text relies on the terminating zero that QByteArray provides.
    std::vector<Oid> types(count);
    std::vector<const char *> values(count);
    std::vector<int> lengths(count);
    std::vector<int> formats(count);
    for (int i = 0; i < n; ++i) {
        const PgParam &p = params[size_t(i)];
        types[size_t(i)] = p.type;
        values[size_t(i)] = p.isNull ? nullptr : p.value.constData();
        lengths[size_t(i)] = int(p.value.size());
        formats[size_t(i)] = p.binary ? 1 : 0;
    }
    // The last argument, 0, asks for the result columns in text form.
    PGresult *raw = PQexecParams(m_conn, sql.constData(), n, n ? types.data() : nullptr,
                                 n ? values.data() : nullptr, n ? lengths.data() : nullptr,
                                 n ? formats.data() : nullptr, 0);
    return finishExec(raw, sql);
}

// PQexec() uses the simple protocol, which accepts several statements in one string but no
// parameters. It returns only the last result, and an error stops the statements after it. Without
// a BEGIN of its own the string runs as one transaction.
PgResultPtr PgConnection::execScript(const QString &sql)
{
    const QByteArray utf8 = sql.toUtf8();
    if (!isConnected()) {
        if (m_conn)
            raise(nullptr, sql);
        requireConnected(sql);
    }
    return finishExec(PQexec(m_conn, utf8.constData()), utf8);
}

PgResultPtr PgConnection::finishExec(PGresult *raw, const QByteArray &sql)
{
    // Ownership is taken before anything can throw, so the result is cleared on the failing paths
    // too. A null result counts as a fatal error, and raise() then reads the message from the
    // connection.
    PgResultPtr res(raw, PQclear);
    const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (isSuccess(status))
        return res;
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT) {
        // COPY through STDIN/STDOUT belongs to PgLoader; end it so the session stays usable.
        if (status == PGRES_COPY_IN) {
            // The text passed here makes the server abort the COPY, so no rows are loaded.
            PQputCopyEnd(m_conn, "COPY FROM STDIN is not run through a query");
        } else {
            char *buffer = nullptr;
            // Rows on their way have to be read and freed before the session can go on.
            while (PQgetCopyData(m_conn, &buffer, 0) > 0)
                PQfreemem(buffer);
        }
        // libpq accepts the next command only after PQgetResult() has returned null.
        while (PGresult *rest = PQgetResult(m_conn))
            PQclear(rest);
        throw DbError::layer(DbErrorCode::CopyFailed,
                             dbMessage(DbErrorCode::CopyFailed, QStringLiteral("COPY STDIN/STDOUT")),
                             QString::fromUtf8(sql));
    }
    raise(raw, QString::fromUtf8(sql));
}

// Does not return: both paths end in throwDbError(). result may be null when libpq gave none.
void PgConnection::raise(const PGresult *result, const QString &statement)
{
    if (!m_conn || PQstatus(m_conn) == CONNECTION_BAD) {
        QString message = resultField(result, PG_DIAG_MESSAGE_PRIMARY);
        if (message.isEmpty())
            message = m_conn ? trimmedLibpqMessage(m_conn) : QString();
        // Built before close(), because the message may come from m_conn.
        DbError lost = DbError::layer(DbErrorCode::ConnectionLost,
                                      dbMessage(DbErrorCode::ConnectionLost, message), statement);
        // Closed before the hook runs, so the hook sees a closed connection and may call connect()
        // on it. The exception is thrown all the same, as the statement itself was lost.
        close();
        if (connectionLost) {
            try {
                connectionLost(*this, lost);
            } catch (...) {
                // The statement's own error is what the caller must see.
            }
        }
        throwDbError(lost);
    }
    QString message = resultField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (message.isEmpty())
        message = result ? fromUtf8(PQresultErrorMessage(result)).trimmed()
                         : trimmedLibpqMessage(m_conn);
    // The last argument is true only when the error struck inside an open block; outside one libpq
    // reports the session as idle.
    throwDbError(DbError::fromServer(resultField(result, PG_DIAG_SQLSTATE), message,
                                     resultField(result, PG_DIAG_MESSAGE_DETAIL),
                                     resultField(result, PG_DIAG_MESSAGE_HINT), statement,
                                     PQtransactionStatus(m_conn) == PQTRANS_INERROR));
}

QString PgConnection::quoteIdentifier(const QString &identifier) const
{
    if (m_conn) {
        const QByteArray utf8 = identifier.toUtf8();
        // Returns null when libpq rejects the text, for example for invalid encoding; the plain
        // doubling below then takes over, as it does without a connection. Either way a"b becomes
        // "a""b".
        if (char *quoted = PQescapeIdentifier(m_conn, utf8.constData(), size_t(utf8.size()))) {
            const QString out = QString::fromUtf8(quoted);
            PQfreemem(quoted);
            return out;
        }
    }
    QString out = identifier;
    out.replace(u'"', QStringLiteral("\"\""));
    return u'"' + out + u'"';
}

// Splits the name at dots outside quotes and quotes each part anew: Ventes."Prix.HT" gives
// "ventes"."Prix.HT". The first part is bare and folded; the dot inside the quotes belongs to the
// second.
QString PgConnection::quoteQualifiedName(const QString &name) const
{
    // Parts written bare are folded to lower case, as the server would read them; parts
    // already in double quotes keep their exact spelling.
    QStringList parts;
    QString part;
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (quoted) {
            if (c == u'"') {
                // Two quotes in a row inside a quoted part stand for one; the second is skipped so
                // that it does not end the part.
                if (i + 1 < name.size() && name.at(i + 1) == u'"') {
                    part += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                part += c;
            }
        } else if (c == u'"') {
            quoted = true;
            wasQuoted = true;
        } else if (c == u'.') {
            parts << quoteIdentifier(wasQuoted ? part : part.trimmed().toLower());
            part.clear();
            wasQuoted = false;
        } else {
            part += c;
        }
    }
    parts << quoteIdentifier(wasQuoted ? part : part.trimmed().toLower());
    return parts.join(u'.');
}

// Static because libpq takes a plain function pointer; arg is the object given in connect(). libpq
// owns result and frees it after the call, so the fields are copied into the notice.
void PgConnection::noticeReceiver(void *arg, const PGresult *result)
{
    auto *self = static_cast<PgConnection *>(arg);
    if (!self->noticeHandler)
        return;
    PgNotice notice;
    // The untranslated severity is preferred, so handlers can compare it whatever the server's
    // language; the localized one is used when it is absent.
    notice.severity = resultField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (notice.severity.isEmpty())
        notice.severity = resultField(result, PG_DIAG_SEVERITY);
    notice.sqlstate = resultField(result, PG_DIAG_SQLSTATE);
    notice.message = resultField(result, PG_DIAG_MESSAGE_PRIMARY);
    notice.detail = resultField(result, PG_DIAG_MESSAGE_DETAIL);
    notice.hint = resultField(result, PG_DIAG_MESSAGE_HINT);
    try {
        self->noticeHandler(notice);
    } catch (...) {
        // libpq calls us from inside its own loop: nothing may unwind through it.
    }
}

namespace {
// Shared by the whole process, and atomic because guards on different connections may run in
// different threads.
std::atomic<int> savepointCounter{0};
}

// The outermost guard opens a real transaction and leaves m_savepoint empty; one created inside it
// sets a savepoint, so it can undo its own work alone.
DbTransaction::DbTransaction(PgConnection &connection)
    : m_connection(connection)
{
    if (!m_connection.inTransaction()) {
        m_connection.startTransaction();
        return;
    }
    // Names only need to differ from those of the guards around this one.
    const QByteArray name = "kest_guard_" + QByteArray::number(++savepointCounter);
    m_connection.exec("SAVEPOINT " + name, {});
    m_savepoint = name;
}

// Undoes the work unless commit() or rollback() was called. Errors are swallowed because an
// exception leaving a destructor ends the program.
DbTransaction::~DbTransaction()
{
    if (!m_open)
        return;
    try {
        if (isNested())
            rollbackToSavepoint();
        else
            m_connection.rollback();
    } catch (...) {
    }
}

void DbTransaction::rollbackToSavepoint()
{
    if (!m_connection.isConnected() || !m_connection.inTransaction())
        return; // the enclosing transaction has ended already
    try {
        // This also lifts the failed state of the transaction, without which the RELEASE would be
        // refused. The rollback keeps the savepoint itself, so the second statement removes it.
        m_connection.exec("ROLLBACK TO SAVEPOINT " + m_savepoint, {});
        m_connection.exec("RELEASE SAVEPOINT " + m_savepoint, {});
    } catch (const ConnectionLost &) {
        // The server ends the transaction with the session.
    }
}

void DbTransaction::commit()
{
    // Cleared first, so the destructor does not roll back again if the commit throws.
    m_open = false;
    if (!isNested()) {
        m_connection.commit();
        return;
    }
    try {
        m_connection.exec("RELEASE SAVEPOINT " + m_savepoint, {});
    } catch (const DbError &) {
        // A failed transaction cannot release: its work goes, as a failed COMMIT's would.
        try {
            rollbackToSavepoint();
        } catch (...) {
        }
        // Rethrows the error of the RELEASE, not one from the rollback, whose handler has already
        // ended.
        throw;
    }
}

// Unlike the destructor, lets a failing rollback reach the caller; m_open is cleared first so that
// it is not tried twice.
void DbTransaction::rollback()
{
    m_open = false;
    if (isNested())
        rollbackToSavepoint();
    else
        m_connection.rollback();
}

} // namespace kest::db
