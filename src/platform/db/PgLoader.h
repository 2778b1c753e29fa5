#pragma once

// Bulk loads through COPY FROM STDIN, and pg_dump / pg_restore as processes.

#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

namespace kest::db {

/// Feeds rows into one table through COPY … FROM STDIN (text format). Values are escaped
/// for the format (tab, newline, carriage return, backslash; NULL as \N), so any text
/// loads as it is. The whole load is one statement: it succeeds or loads nothing.
/// The rows are sent by a thread of the loader, fed chunk by chunk through a short
/// queue, so the caller's work on the next rows and the server's on the last ones
/// overlap; the connection is not to be used by anyone else between begin() and
/// finish() or abort() (the COPY holds it anyway).
///
///     PgLoader loader(db, "public.zdroits", {"idoeu", "titre", "montant"});
///     loader.begin();
///     for (…) loader.addRow({id, title, amount});
///     qint64 n = loader.finish();
class PgLoader
{
public:
    /// A loader into table ("table" or "schema.table"; each part is quoted) with the columns
    /// given (all columns in table order when empty). The connection must outlive it.
    PgLoader(PgConnection &connection, const QString &table, const QStringList &columns = {});
    /// Aborts a load that was begun and not finished (nothing is loaded).
    ~PgLoader();
    PgLoader(const PgLoader &) = delete;
    PgLoader &operator=(const PgLoader &) = delete;

    /// Starts the COPY. Throws DbError (server error for an unknown table or column,
    /// CopyFailed, NotConnected).
    void begin();
    /// Adds one row; values by column order (null QVariant → NULL; QString, numbers, bool,
    /// QDate, QDateTime, QTime, QByteArray → bytea). Throws DbError (CopyFailed) on a wrong
    /// number of values, (UnsupportedValue) for other types, or when the server has already
    /// refused the data.
    void addRow(const QVariantList &values);
    /// Adds rows already in COPY text format (lines ended by "\n"); for callers that encode
    /// themselves. Throws as addRow.
    void addRawData(const QByteArray &data);
    /// Hands the rows added so far to the sending thread now, without waiting for a
    /// chunk to fill: for a caller that adds rows in small bursts and stops between
    /// them (the server then works on them meanwhile). Throws as addRow.
    void sendBuffered();
    /// Ends the COPY and returns the rows loaded. Throws DbError with the server's message
    /// (and its CONTEXT line naming the row) when the data is refused; nothing is then loaded.
    qint64 finish();
    /// Ends the COPY as failed: nothing is loaded. Harmless when no load runs.
    void abort();

    /// Rows added since begin().
    qint64 rowsAdded() const { return m_rows; }

    /// One value in COPY text form (escaped; "\\N" for null). Throws UnsupportedValue.
    static QByteArray encodeValue(const QVariant &value);
    /// Runs a "COPY … FROM STDIN" statement with its data already in COPY format; returns
    /// the rows loaded. Throws DbError with the server's message.
    static qint64 copyFromStdin(PgConnection &connection, const QString &statement,
                                const QByteArray &data);

private:
    struct Sender;
    /// Throws DbError (CopyFailed) when no load was begun.
    void requireRunning() const;
    void flush(bool force);
    /// Hands one chunk to the sender; throws the server's error when sending failed.
    void send(QByteArray data);
    /// Lets the sender send what it holds and stop; false when sending failed.
    bool stopSender(bool discard);

    PgConnection &m_connection;
    QString m_table;
    QStringList m_columns;
    QString m_statement;
    QByteArray m_buffer;
    qint64 m_rows = 0;
    bool m_running = false;
    std::unique_ptr<Sender> m_sender;
};

/// One "COPY … FROM STDIN" statement fed in pieces with rows already in COPY text format
/// (the rows of a script), sent in blocks of 256 KB as they come, so that no more than one
/// block is held.
class PgCopyIn
{
public:
    /// Starts the COPY. Throws DbError with the server's message (unknown table …).
    PgCopyIn(PgConnection &connection, const QString &statement);
    /// Ends a COPY not finished as failed: nothing of it is loaded.
    ~PgCopyIn();
    PgCopyIn(const PgCopyIn &) = delete;
    PgCopyIn &operator=(const PgCopyIn &) = delete;

    /// Adds rows (each ended by "\n"). Throws DbError when the server has refused the data;
    /// the COPY is then over and the session usable.
    void put(const QByteArray &rows);
    /// Ends the COPY; returns the rows loaded. Throws DbError with the server's message.
    qint64 finish();

private:
    void flush(bool force);

    PgConnection &m_connection;
    QString m_statement;
    QByteArray m_buffer;
    bool m_running = false;
};

/// pg_dump and pg_restore run as processes for one database. They connect with the same
/// libpq keywords as a PgConnection of these settings (TLS files and key password, client
/// encoding, time-out and other extras), given through the environment (PGHOST,
/// PGPASSWORD …) and, for keywords without a variable, a private service file; never on
/// the command line.
class PgDump
{
public:
    /// Dump formats of pg_dump.
    enum class Format { Plain, Custom, Directory, Tar };

    explicit PgDump(const PgConnectionSettings &settings);

    /// Folder holding pg_dump and pg_restore; empty: the PATH.
    void setToolFolder(const QString &folder) { m_toolFolder = folder; }
    /// Receives the percentage done (0 … 100). For a dump it counts the tables dumped against
    /// tableCount (set it with setTableCount; without it only 0 and 100 are reported); for a
    /// restore, the archive's entries done against those listed by pg_restore -l.
    std::function<void(int percent)> onProgress;
    /// Receives each line the tool writes to its error output (its --verbose messages).
    std::function<void(const QString &line)> onMessage;
    /// Number of tables the dump will hold, for onProgress.
    void setTableCount(int count) { m_tableCount = count; }
    /// Exit code of the tool's last run: 0 after success (or when the run failed before
    /// the tool was started, its connection set-up refused), the tool's own code after a
    /// failure, -1 when it crashed or could not start.
    int lastExitCode() const { return m_exitCode; }
    /// True when the last run failed because the tool could not be started at all.
    bool lastStartFailed() const { return m_startFailed; }
    /// Path of the tool a run starts (tool folder or PATH).
    QString toolPath(const QString &name) const { return tool(name); }

    /// Dumps the database into file. Returns normally when the tool exits with 0; throws
    /// DbError (ProcessFailed) with the tool's last error lines otherwise.
    void dump(const QString &file, Format format = Format::Custom,
              const QStringList &extraArguments = {});
    /// Restores an archive (custom, directory or tar format) into the database. Throws
    /// DbError (ProcessFailed) with the tool's last error lines when it exits with non-zero
    /// (pg_restore goes on after errors of single entries and reports them at the end).
    void restore(const QString &file, const QStringList &extraArguments = {});

private:
    struct ToolEnvironment;
    std::unique_ptr<ToolEnvironment> toolEnvironment() const;
    QString tool(const QString &name) const;
    void runTool(const QString &program, const QStringList &arguments, int total,
                 const QString &progressMarker);

    PgConnectionSettings m_settings;
    QString m_toolFolder;
    int m_tableCount = 0;
    int m_exitCode = 0;
    bool m_startFailed = false;
};

} // namespace kest::db
