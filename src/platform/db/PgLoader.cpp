/*
 * Bulk loads rows through COPY FROM STDIN and runs pg_dump and pg_restore as child processes.
 * PgLoader encodes values on the caller's thread, gathers them in a buffer and hands full chunks
 * through a bounded queue to a sender thread; finish() or abort() joins that thread before the
 * caller uses the libpq handle again. PgCopyIn and copyFromStdin() send rows that are already
 * encoded, on the calling thread. While a COPY is open the session can run no other statement.
 * PgDump passes the session's settings to the tools through their environment and turns their
 * error output into messages, progress and errors.
 */
#include "platform/db/PgLoader.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kest::db {

namespace {

// A buffer is sent once it reaches 262144 bytes. Rows are added whole before the size is tested,
// so a chunk may be larger than this.
constexpr qsizetype FlushBytes = 256 * 1024;
// Chunks waiting for the sender at most: the caller runs ahead by this much.
constexpr std::size_t QueueDepth = 4;

// Works byte by byte on UTF-8: none of the four escaped bytes can occur inside a multibyte
// character. Without the escapes, a tab in a value would end the column and a newline would end
// the row.
void appendEscaped(QByteArray &out, const QByteArray &utf8)
{
    for (const char c : utf8) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}

// After a failed PQputCopyData/End, the server's error is the next result.
[[noreturn]] void raiseCopyError(PgConnection &connection, const QString &statement)
{
    PGconn *conn = connection.handle();
    PgResultPtr failure;
    // Reads until the null result, because libpq takes no new command while results are pending.
    // The first failed result is kept, as it holds the cause.
    while (PGresult *res = PQgetResult(conn)) {
        PgResultPtr held(res, PQclear);
        if (!failure && PQresultStatus(res) != PGRES_COMMAND_OK)
            failure = held;
    }
    connection.raise(failure.get(), statement);
}

void putData(PgConnection &connection, const QByteArray &data, const QString &statement)
{
    if (data.isEmpty())
        return;
    // On a blocking connection libpq returns 1 when it has taken the data and -1 on an error.
    if (PQputCopyData(connection.handle(), data.constData(), int(data.size())) != 1)
        raiseCopyError(connection, statement);
}

qint64 endCopy(PgConnection &connection, const QString &statement)
{
    PGconn *conn = connection.handle();
    // A null message ends the COPY normally; a text here would make the server reject the load.
    if (PQputCopyEnd(conn, nullptr) != 1)
        raiseCopyError(connection, statement);
    PgResultPtr result(PQgetResult(conn), PQclear);
    PgResultPtr failure;
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        failure = result;
    // The remaining results are read before anything is thrown, so the session is ready for its
    // next statement even after a failed COPY.
    while (PGresult *rest = PQgetResult(conn))
        PQclear(rest);
    if (failure || !result)
        connection.raise(failure.get(), statement);
    // The row count comes from the server's command tag: "COPY 1200" gives 1200.
    return QByteArray(PQcmdTuples(result.get())).toLongLong();
}

void startCopy(PgConnection &connection, const QString &statement)
{
    connection.requireConnected(statement);
    // One statement only, as every other statement of the layer.
    PgResultPtr res(PQexecParams(connection.handle(), statement.toUtf8().constData(), 0, nullptr,
                                 nullptr, nullptr, nullptr, 0),
                    PQclear);
    if (!res || PQresultStatus(res.get()) != PGRES_COPY_IN) {
        // The text was a valid statement that has already run, but it opened no COPY. The server
        // has no error to report, so the layer raises its own.
        if (res && PQresultStatus(res.get()) == PGRES_COMMAND_OK)
            throw DbError::layer(DbErrorCode::CopyFailed,
                                 dbMessage(DbErrorCode::CopyFailed, QStringLiteral("COPY FROM STDIN")),
                                 statement);
        connection.raise(res.get(), statement);
    }
}

} // namespace

// The thread that sends the chunks. It only ever calls PQputCopyData; reading the
// server's error and ending the COPY stay with the caller's thread, once the sender
// has stopped.
struct PgLoader::Sender
{
    // Guards queue, closing and failed while the thread runs.
    std::mutex mutex;
    // Serves both directions: the sender waits on it for a chunk or for closing, the caller for
    // room in the queue or for a failure.
    std::condition_variable changed;
    std::deque<QByteArray> queue;
    bool closing = false;
    bool failed = false;
    // Must be joined before this object goes, since destroying a joinable std::thread ends the
    // program; stopSender() does that.
    std::thread thread;

    explicit Sender(PGconn *conn)
    {
        thread = std::thread([this, conn] {
            for (;;) {
                QByteArray chunk;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [this] { return !queue.empty() || closing; });
                    // An empty queue here means closing is set. Chunks still queued at closing are
                    // therefore sent before the thread ends, unless stopSender() has discarded
                    // them.
                    if (queue.empty())
                        return;
                    chunk = std::move(queue.front());
                    queue.pop_front();
                }
                // The lock is released by now, so the caller can go on queueing chunks during the
                // network write below.
                changed.notify_all();
                // Flushed at once: libpq would keep the tail of a small chunk until the next one.
                if (PQputCopyData(conn, chunk.constData(), int(chunk.size())) != 1 || PQflush(conn) != 0) {
                    // The thread stops at the first error. Setting failed and notifying wakes a
                    // caller that is blocked on a full queue, which would otherwise wait forever.
                    std::lock_guard lock(mutex);
                    failed = true;
                    queue.clear();
                    changed.notify_all();
                    return;
                }
            }
        });
    }
};

PgLoader::PgLoader(PgConnection &connection, const QString &table, const QStringList &columns)
    : m_connection(connection), m_table(table), m_columns(columns)
{
}

// A load left without finish() is abandoned, for example when an exception unwinds the caller.
PgLoader::~PgLoader()
{
    abort();
}

// Queues one chunk and blocks while QueueDepth chunks are waiting, which bounds memory when the
// server is slower than the caller. A sender failure surfaces here on a later chunk than the one
// that caused it, or in finish().
void PgLoader::send(QByteArray data)
{
    bool failed;
    {
        std::unique_lock lock(m_sender->mutex);
        m_sender->changed.wait(lock, [this] { return m_sender->queue.size() < QueueDepth || m_sender->failed; });
        failed = m_sender->failed;
        if (!failed)
            m_sender->queue.push_back(std::move(data));
    }
    if (failed) {
        // The thread is joined before the error is read, because two threads may not use one
        // PGconn at the same time. Clearing m_running keeps the destructor from ending the COPY
        // again.
        stopSender(true);
        m_running = false;
        raiseCopyError(m_connection, m_statement);
    }
    m_sender->changed.notify_all();
}

// Ends and joins the sender, and returns false if a send failed. With discard the queued chunks
// are dropped; otherwise they are sent first. Having no sender counts as success, which covers a
// begin() that failed before the thread was made.
bool PgLoader::stopSender(bool discard)
{
    if (!m_sender)
        return true;
    {
        std::lock_guard lock(m_sender->mutex);
        if (discard)
            m_sender->queue.clear();
        m_sender->closing = true;
    }
    m_sender->changed.notify_all();
    m_sender->thread.join();
    // Read without the lock: after join() no other thread touches it.
    const bool ok = !m_sender->failed;
    m_sender.reset();
    return ok;
}

namespace {

template<typename T>
void appendNumber(QByteArray &out, T value)
{
    // Large enough for the types used here: a 64-bit integer needs at most 20 characters and the
    // shortest form of a double at most 24, so the conversion cannot run out of room.
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

// Expects 0 to 99 and keeps the leading zero: 7 gives "07".
void appendTwoDigits(QByteArray &out, int value)
{
    out += char('0' + value / 10);
    out += char('0' + value % 10);
}

void appendDate(QByteArray &out, QDate d)
{
    if (d.year() < 1 || d.year() > 9999) {
        out += d.toString(Qt::ISODate).toLatin1(); // BC and far dates: let Qt spell them
        return;
    }
    // The year is written as two pairs: 2024 gives 20 and 24, and year 33 gives 00 and 33, hence
    // "0033".
    appendTwoDigits(out, d.year() / 100);
    appendTwoDigits(out, d.year() % 100);
    out += '-';
    appendTwoDigits(out, d.month());
    out += '-';
    appendTwoDigits(out, d.day());
}

void appendText(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const char *p = utf8.constData();
    const char *end = p + utf8.size();
    // Most of the work is saved for text without special characters, which is appended in one
    // piece. Otherwise the part before the first special byte is copied as it is and the rest goes
    // through the escaping loop.
    const char *special = std::find_if(p, end, [](char c) {
        return c == '\\' || c == '\t' || c == '\n' || c == '\r';
    });
    if (special == end) {
        out += utf8;
        return;
    }
    out.append(p, special - p);
    // fromRawData() makes no copy; it points into utf8, which outlives this call.
    appendEscaped(out, QByteArray::fromRawData(special, end - special));
}

// Appends one value in COPY text form.
void appendValue(QByteArray &out, const QVariant &value)
{
    // Tested before the type, so a variant without a value becomes NULL whatever its type. In Qt 6
    // isNull() does not look inside the held object: a null QString goes out as empty text, and
    // invalid dates and times are turned into NULL in their own cases.
    if (value.isNull()) {
        out += "\\N";
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool: out += value.toBool() ? 't' : 'f'; return;
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int: appendNumber(out, value.toInt()); return;
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong: appendNumber(out, value.toLongLong()); return;
    case QMetaType::ULong:
    case QMetaType::ULongLong: appendNumber(out, value.toULongLong()); return;
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (std::isnan(d))
            out += "NaN";
        else if (std::isinf(d))
            out += d > 0 ? "Infinity" : "-Infinity";
        else
            appendNumber(out, d); // shortest text that reads back as the same double
        return;
    }
    case QMetaType::QDate: {
        const QDate d = value.toDate();
        if (d.isValid())
            appendDate(out, d);
        else
            out += "\\N";
        return;
    }
    case QMetaType::QTime: {
        const QTime t = value.toTime();
        out += t.isValid() ? t.toString(Qt::ISODateWithMs).toLatin1() : QByteArray("\\N");
        return;
    }
    case QMetaType::QDateTime: {
        // Local time is written without an offset, so a timestamptz column reads it in the
        // session's time zone. Other kinds carry theirs: 10:00 at two hours ahead of UTC ends in
        // "T10:00:00.000+02:00".
        const QDateTime dt = value.toDateTime();
        if (!dt.isValid())
            out += "\\N";
        else if (dt.timeSpec() == Qt::LocalTime)
            out += dt.toString(Qt::ISODateWithMs).toLatin1();
        else
            out += dt.toOffsetFromUtc(dt.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1();
        return;
    }
    case QMetaType::QByteArray:
        // bytea's hex input form; its backslash doubled for the COPY text format.
        out += "\\\\x";
        // The bytes 01 FF come out as \\x01ff; COPY removes one backslash and bytea then reads
        // \x01ff.
        out += value.toByteArray().toHex();
        return;
    case QMetaType::QString:
        // Reads the string in place; the cast is valid because the case has established the held
        // type.
        appendText(out, *static_cast<const QString *>(value.constData()));
        return;
    case QMetaType::QChar:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        appendText(out, value.toString());
        return;
    default:
        // An unlisted type is refused instead of being converted by guesswork; addRow() then
        // removes the row it had begun.
        throw DbError::layer(DbErrorCode::UnsupportedValue,
                             dbMessage(DbErrorCode::UnsupportedValue,
                                       QString::fromLatin1(value.typeName())));
    }
}

} // namespace

// Gives the same text that addRow() writes for a value, without separators. A caller building rows
// for addRawData() adds the tabs and newlines itself.
QByteArray PgLoader::encodeValue(const QVariant &value)
{
    QByteArray out;
    appendValue(out, value);
    return out;
}

// Opens the COPY, then starts the sender. A loader can begin again after finish() or abort(), with
// its row count back at zero.
void PgLoader::begin()
{
    if (m_running)
        throw DbError::layer(DbErrorCode::CopyFailed,
                             dbMessage(DbErrorCode::CopyFailed, QStringLiteral("déjà commencé")),
                             m_statement);
    m_connection.requireConnected();
    QString sql = QStringLiteral("COPY ") + m_connection.quoteQualifiedName(m_table);
    if (!m_columns.isEmpty()) {
        QStringList quoted;
        for (const QString &c : m_columns)
            quoted << m_connection.quoteQualifiedName(c);
        sql += QStringLiteral(" (") + quoted.join(QStringLiteral(", ")) + u')';
    }
    sql += QStringLiteral(" FROM STDIN");
    m_statement = sql;
    startCopy(m_connection, m_statement);
    // Set as soon as the server is waiting for data, so that abort() ends the COPY even if a step
    // below throws.
    m_running = true;
    m_rows = 0;
    m_buffer.clear();
    // The spare quarter, 65536 bytes, holds the row that crosses the flush limit, so that the
    // buffer seldom has to grow.
    m_buffer.reserve(FlushBytes + FlushBytes / 4);
    m_sender = std::make_unique<Sender>(m_connection.handle());
}

void PgLoader::requireRunning() const
{
    if (!m_running)
        throw DbError::layer(DbErrorCode::CopyFailed,
                             dbMessage(DbErrorCode::CopyFailed, QStringLiteral("non commencé")),
                             m_statement);
}

void PgLoader::addRow(const QVariantList &values)
{
    requireRunning();
    // Without a column list the count is not checked here; a mismatch then comes back as a server
    // error, possibly many rows later.
    if (!m_columns.isEmpty() && values.size() != m_columns.size())
        throw DbError::layer(DbErrorCode::CopyFailed,
                             dbMessage(DbErrorCode::CopyFailed,
                                       QStringLiteral("%1 valeurs pour %2 colonnes")
                                           .arg(values.size()).arg(m_columns.size())),
                             m_statement);
    // Where this row starts. Rows buffered earlier stay intact when a value is refused, and the
    // caller may go on with the next row.
    const qsizetype mark = m_buffer.size();
    try {
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i > 0)
                m_buffer += '\t';
            appendValue(m_buffer, values.at(i));
        }
    } catch (...) {
        m_buffer.truncate(mark); // a refused value leaves no half row behind
        throw;
    }
    m_buffer += '\n';
    // Counts rows taken into the buffer, not rows the server has accepted; finish() returns the
    // server's own count.
    ++m_rows;
    flush(false);
}

// The data must already be in COPY text form, with newlines inside values escaped, since each raw
// newline counts as a row. A piece may stop in the middle of a row if the next one continues it.
void PgLoader::addRawData(const QByteArray &data)
{
    requireRunning();
    m_buffer += data;
    m_rows += data.count('\n');
    flush(false);
}

void PgLoader::sendBuffered()
{
    requireRunning();
    flush(true);
    // A forced flush leaves the buffer without capacity, but here more rows may follow.
    m_buffer.reserve(FlushBytes + FlushBytes / 4);
}

void PgLoader::flush(bool force)
{
    if (m_buffer.isEmpty() || (!force && m_buffer.size() < FlushBytes))
        return;
    // The buffer is moved out without copying its bytes, and is already empty if send() throws.
    QByteArray data = std::exchange(m_buffer, {});
    if (!force)
        m_buffer.reserve(FlushBytes + FlushBytes / 4);
    send(std::move(data));
}

qint64 PgLoader::finish()
{
    requireRunning();
    flush(true);
    // Cleared before the steps that can throw, so the destructor does not try to end the COPY a
    // second time.
    m_running = false;
    // Catches a failure in the last chunks, which no later send() would have noticed.
    if (!stopSender(false))
        raiseCopyError(m_connection, m_statement);
    return endCopy(m_connection, m_statement);
}

void PgLoader::abort()
{
    if (!m_running)
        return;
    m_running = false;
    m_buffer.clear();
    // The sender must have stopped before this thread uses the connection below.
    stopSender(true);
    if (PGconn *conn = m_connection.handle()) {
        // A non-null message makes the server fail the COPY, so none of its rows are kept. Inside
        // a transaction this also puts the transaction in the failed state. The expected error is
        // read and dropped.
        PQputCopyEnd(conn, "load abandoned by the client");
        while (PGresult *res = PQgetResult(conn))
            PQclear(res);
    }
}

qint64 PgLoader::copyFromStdin(PgConnection &connection, const QString &statement,
                               const QByteArray &data)
{
    startCopy(connection, statement);
    try {
        // Slices may cut a row anywhere, as COPY reads the data as one stream: 600000 bytes go as
        // 262144, 262144 and 75712. Empty data sends nothing and ends a COPY of zero rows.
        for (qsizetype at = 0; at < data.size(); at += FlushBytes)
            putData(connection, data.mid(at, FlushBytes), statement);
    } catch (...) {
        throw;
    }
    return endCopy(connection, statement);
}

// ====================================================================== PgCopyIn

PgCopyIn::PgCopyIn(PgConnection &connection, const QString &statement)
    : m_connection(connection), m_statement(statement)
{
    // If this throws, no COPY is open and the destructor does not run.
    startCopy(m_connection, m_statement);
    m_running = true;
}

PgCopyIn::~PgCopyIn()
{
    if (!m_running)
        return;
    // Without finish() the load is made to fail, so a partial set of rows is not kept.
    if (PGconn *conn = m_connection.handle()) {
        PQputCopyEnd(conn, "load abandoned by the client");
        while (PGresult *res = PQgetResult(conn))
            PQclear(res);
    }
}

// Buffers small pieces and sends them on the calling thread, so a call that fills the buffer may
// block on the network.
void PgCopyIn::put(const QByteArray &rows)
{
    if (!m_running)
        throw DbError::layer(DbErrorCode::CopyFailed,
                             dbMessage(DbErrorCode::CopyFailed, QStringLiteral("terminé")), m_statement);
    m_buffer += rows;
    flush(false);
}

void PgCopyIn::flush(bool force)
{
    if (m_buffer.isEmpty() || (!force && m_buffer.size() < FlushBytes))
        return;
    const QByteArray data = std::exchange(m_buffer, {});
    try {
        putData(m_connection, data, m_statement);
    } catch (...) {
        // The error path has already read the COPY's results, so the destructor must not end it
        // again.
        m_running = false;
        throw;
    }
}

qint64 PgCopyIn::finish()
{
    flush(true);
    // Cleared first, because endCopy() can throw after it has ended the COPY.
    m_running = false;
    return endCopy(m_connection, m_statement);
}

// ====================================================================== PgDump

PgDump::PgDump(const PgConnectionSettings &settings)
    : m_settings(settings)
{
}

// A configured folder is used without a look at whether the tool exists there. A tool not found on
// the PATH keeps its bare name, so the failure appears when the process is started.
QString PgDump::tool(const QString &name) const
{
    if (!m_toolFolder.isEmpty())
        return QDir(m_toolFolder).filePath(name);
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? name : found;
}

namespace {

// The environment variable libpq reads for a keyword, where it has one.
const char *environmentVariableOf(const QByteArray &keyword)
{
    static const QHash<QByteArray, const char *> variables = {
        {"host", "PGHOST"}, {"hostaddr", "PGHOSTADDR"}, {"port", "PGPORT"},
        {"dbname", "PGDATABASE"}, {"user", "PGUSER"}, {"password", "PGPASSWORD"},
        {"passfile", "PGPASSFILE"}, {"channel_binding", "PGCHANNELBINDING"},
        {"options", "PGOPTIONS"}, {"application_name", "PGAPPNAME"}, {"sslmode", "PGSSLMODE"},
        {"requiressl", "PGREQUIRESSL"}, {"sslcompression", "PGSSLCOMPRESSION"},
        {"sslcert", "PGSSLCERT"}, {"sslkey", "PGSSLKEY"}, {"sslrootcert", "PGSSLROOTCERT"},
        {"sslcrl", "PGSSLCRL"}, {"sslcrldir", "PGSSLCRLDIR"}, {"sslsni", "PGSSLSNI"},
        {"requirepeer", "PGREQUIREPEER"}, {"ssl_min_protocol_version", "PGSSLMINPROTOCOLVERSION"},
        {"ssl_max_protocol_version", "PGSSLMAXPROTOCOLVERSION"}, {"gssencmode", "PGGSSENCMODE"},
        {"krbsrvname", "PGKRBSRVNAME"}, {"gsslib", "PGGSSLIB"},
        {"connect_timeout", "PGCONNECT_TIMEOUT"}, {"client_encoding", "PGCLIENTENCODING"},
        {"target_session_attrs", "PGTARGETSESSIONATTRS"}};
    // A null pointer sends the keyword to the service file instead.
    return variables.value(keyword, nullptr);
}

} // namespace

/// What a tool process connects with: the session's own keywords (PgConnection::keywords),
/// in the environment where libpq has a variable for them, never on the command line.
/// The others (the key's sslpassword, extras such as keepalives_idle) go in a connection
/// service file readable by the user alone, removed with this object once the tool ends.
struct PgDump::ToolEnvironment {
    // Starts from the application's own environment, so PATH and PG* variables that the settings
    // do not replace still reach the tool.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<QTemporaryDir> folder;
};

std::unique_ptr<PgDump::ToolEnvironment> PgDump::toolEnvironment() const
{
    auto out = std::make_unique<ToolEnvironment>();
    QByteArray service;
    for (const auto &[key, value] : PgConnection::keywords(m_settings)) {
        if (const char *variable = environmentVariableOf(key)) {
            // insert() replaces an earlier value, so an extra keyword, which comes later in the
            // list, wins here too.
            out->environment.insert(QString::fromLatin1(variable), value);
            continue;
        }
        // The service file holds one key=value per line: a line break in a value would start
        // another setting, and an equals sign in a key would shift the split.
        if (value.contains(u'\n') || value.contains(u'\r') || key.contains('=') || key.contains('\n'))
            throw DbError::layer(DbErrorCode::ProcessFailed,
                                 QStringLiteral("Paramètre de connexion impossible à transmettre : %1")
                                     .arg(QString::fromUtf8(key)));
        service += key + '=' + value.toUtf8() + '\n';
    }
    if (service.isEmpty())
        return out;
    out->folder = std::make_unique<QTemporaryDir>(); // mode 0700
    const QString path = out->folder->filePath(QStringLiteral("pg_service.conf"));
    QFile file(path);
    // Access is narrowed to the owner before any content is written, and flush() brings a write
    // error out here instead of leaving it to close(). On a throw the folder goes away with out.
    if (!out->folder->isValid() || !file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || file.write("[kest]\n" + service) < 0 || !file.flush())
        throw DbError::layer(DbErrorCode::ProcessFailed,
                             QStringLiteral("Fichier de service impossible à écrire : %1").arg(path));
    file.close();
    // The first variable locates the file and the second picks its [kest] section.
    out->environment.insert(QStringLiteral("PGSERVICEFILE"), path);
    out->environment.insert(QStringLiteral("PGSERVICE"), QStringLiteral("kest"));
    return out;
}

namespace {

// The database for pg_restore's --dbname, in conninfo form with its value quoted, so that a
// name is never read as a connection string.
QString dbnameArgument(const QString &database)
{
    if (database.isEmpty())
        return {};
    QString quoted = database;
    // Backslashes are doubled first; the other order would double those added before quotes. The
    // name it's becomes dbname='it\'s'.
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return QStringLiteral("dbname='%1'").arg(quoted);
}

} // namespace

// Runs the tool to its end while passing on its error output. It throws ProcessFailed when the
// tool does not start, crashes or returns a nonzero code.
void PgDump::runTool(const QString &program, const QStringList &arguments, int total,
                     const QString &progressMarker)
{
    // A set-up that fails before the tool runs leaves the exit code at 0, so that callers
    // tell it from a tool that ran and failed.
    m_exitCode = 0;
    m_startFailed = false;
    // Declared before the process and so destroyed after it: the service file stays in place as
    // long as the tool may read it.
    const std::unique_ptr<ToolEnvironment> environment = toolEnvironment();
    // From here -1 means a tool that did not start or that crashed; m_startFailed tells the two
    // apart.
    m_exitCode = -1;
    QProcess process;
    process.setProcessEnvironment(environment->environment);
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(30000)) {
        m_startFailed = true;
        throw DbError::layer(DbErrorCode::ProcessFailed,
                             QStringLiteral("%1 : %2").arg(program, process.errorString()));
    }
    if (onProgress)
        onProgress(0);
    QStringList lastLines;
    // Bytes of a line not yet complete. Decoding whole lines keeps a UTF-8 character split between
    // two reads in one piece.
    QByteArray pending;
    int done = 0;
    int lastPercent = 0;
    auto takeLines = [&](bool all) {
        pending += process.readAllStandardError();
        qsizetype eol;
        // With all set, a last line without a newline is taken as well; otherwise it waits for the
        // next read.
        while ((eol = pending.indexOf('\n')) >= 0 || (all && !pending.isEmpty())) {
            if (eol < 0)
                eol = pending.size();
            const QString line = QString::fromUtf8(pending.left(eol)).trimmed();
            pending.remove(0, eol + 1);
            if (line.isEmpty())
                continue;
            lastLines << line;
            // The last 12 lines are kept for the error text, since the cause usually stands at the
            // end of the output.
            if (lastLines.size() > 12)
                lastLines.removeFirst();
            if (onMessage)
                onMessage(line);
            if (total > 0 && line.contains(progressMarker)) {
                ++done;
                // With a total of 250, the third matching line gives 300 / 250 = 1 percent. The
                // cap at 99 leaves 100 for a tool that has ended successfully.
                const int percent = std::min(99, done * 100 / total);
                if (percent > lastPercent && onProgress) {
                    lastPercent = percent;
                    onProgress(percent);
                }
            }
        }
    };
    // A callback that processes events may let the event loop see the tool end, after
    // which waitForFinished() would never again return true: the state decides.
    while (process.state() != QProcess::NotRunning) {
        // The short wait lets messages and progress come through about every 100 ms while the tool
        // runs.
        process.waitForFinished(100);
        takeLines(false);
    }
    // Picks up what arrived just before the end, often the error itself.
    takeLines(true);
    m_exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (m_exitCode != 0)
        throw DbError::layer(DbErrorCode::ProcessFailed,
                             QStringLiteral("%1 (%2) : %3")
                                 .arg(QFileInfo(program).fileName())
                                 .arg(m_exitCode)
                                 .arg(lastLines.join(u'\n')));
    if (onProgress)
        onProgress(100);
}

void PgDump::dump(const QString &file, Format format, const QStringList &extraArguments)
{
    // Indexed by the value of Format, so the order must follow that enum: plain, custom,
    // directory, tar.
    static const char *formats[] = {"p", "c", "d", "t"};
    QStringList args{QStringLiteral("--verbose"),
                     QStringLiteral("--format=") + QLatin1String(formats[int(format)]),
                     QStringLiteral("--file=") + file};
    args += extraArguments;
    // m_tableCount is the total for the percentage; at 0 the progress goes straight from 0 to 100.
    runTool(tool(QStringLiteral("pg_dump")), args, m_tableCount,
            QStringLiteral("dumping contents of table"));
}

void PgDump::restore(const QString &file, const QStringList &extraArguments)
{
    // The archive's table of contents gives the number of entries to restore.
    int entries = 0;
    {
        const std::unique_ptr<ToolEnvironment> environment = toolEnvironment();
        QProcess list;
        list.setProcessEnvironment(environment->environment);
        list.start(tool(QStringLiteral("pg_restore")), {QStringLiteral("--list"), file});
        // The listing serves progress alone. If it fails, entries stays at 0 and the restore still
        // runs and reports its own error.
        if (list.waitForFinished(120000) && list.exitCode() == 0) {
            // Lines starting with a semicolon are comments in pg_restore's listing, so the
            // remaining non-blank lines are the entries.
            for (const QByteArray &line : list.readAllStandardOutput().split('\n'))
                if (!line.trimmed().isEmpty() && !line.startsWith(';'))
                    ++entries;
        }
    }
    QStringList args{QStringLiteral("--verbose")};
    const QString dbname = dbnameArgument(m_settings.database);
    // pg_restore connects to a server only when it is given a database.
    if (!dbname.isEmpty())
        args << QStringLiteral("--dbname=") + dbname;
    args += extraArguments;
    args << file;
    // The marker matches any message with the tool's prefix, so the percentage is an estimate and
    // may reach 99 early.
    runTool(tool(QStringLiteral("pg_restore")), args, entries, QStringLiteral("pg_restore: "));
}

} // namespace kest::db
