#pragma once

// Runs SQL scripts statement by statement. A failing statement is reported
// and the script goes on, which is what loading a library of server code or
// restoring a plain dump wants.

#include "platform/db/DbError.h"

#include <QString>

#include <functional>
#include <vector>

class QIODevice;

namespace kest::db {

class PgConnection;

/// One statement of a script, as split.
struct ScriptStatement {
    QString text;        ///< without the closing ";"
    int line = 1;        ///< 1-based line where it starts
    qsizetype end = 0;   ///< offset in the script just after it (for progress)
    bool copyFromStdin = false; ///< a "COPY … FROM stdin" whose rows follow it in the script
    QByteArray copyData; ///< those rows (the lines up to "\."), UTF-8, each ended by "\n"
    bool metaCommand = false; ///< a psql backslash command (not run; see PgScript)
};

/// A statement that failed.
struct ScriptFailure {
    int index = 0;       ///< 0-based among the statements run
    int line = 1;
    QString statement;
    DbError error;
};

/// What a run did.
struct ScriptSummary {
    int statements = 0;  ///< statements run, refused meta-commands included
    int failures = 0;    ///< of which failed
};

/// Reads a script statement by statement as it comes from a device (UTF-8), with the rules
/// of PgScript::split(), holding only the statement being read.
class ScriptReader
{
public:
    explicit ScriptReader(QIODevice &input);

    /// Receives each line that begins between two statements, in code (never a line inside
    /// a statement, a literal, a comment or COPY rows), without its line break; returning
    /// true drops the line.
    std::function<bool(const QString &line)> dropLine;

    /// The next statement (text, line, copyFromStdin, metaCommand; end is the bytes read so
    /// far; copyData stays empty); false at the end. Rows of a COPY not read are skipped.
    bool next(ScriptStatement &statement);
    /// After a "COPY … FROM stdin" statement: its next row, without line break; false after
    /// its last one ("\." or the end of the input).
    bool nextCopyRow(QByteArray &row);
    /// Bytes read from the device so far.
    qint64 bytesRead() const { return m_bytesRead; }

private:
    enum class Read { End, Appended, Consumed, MetaCommand };
    Read readLine(ScriptStatement &meta);
    bool scan(ScriptStatement &statement);

    QIODevice &m_input;
    QString m_pending;       ///< the statement being read, from just after the last one
    qsizetype m_scanned = 0; ///< m_pending is scanned in code up to here
    int m_pendingLine = 1;   ///< line where m_pending starts
    int m_startLine = 1;     ///< line of the statement's first code
    int m_line = 0;          ///< lines read
    bool m_blank = true;     ///< nothing but blanks and comments pending
    int m_atomicDepth = 0;
    bool m_inCopy = false;
    qint64 m_bytesRead = 0;
};

class PgScript
{
public:
    /// A runner on connection (which must outlive it).
    explicit PgScript(PgConnection &connection);

    /// Receives each failing statement with the server's error; the script then goes on.
    /// A callback that throws ends the run with that exception.
    std::function<void(const ScriptFailure &)> onError;
    /// Receives the percentage of the script text done (0 … 100) each time it grows, and 100
    /// at the end.
    std::function<void(int percent)> onProgress;

    /// For the streamed run: handed to its ScriptReader (lines between statements that
    /// returning true drops).
    std::function<bool(const QString &line)> dropLine;

    /// Runs every statement of the text. Returns the summary; failing statements do not
    /// throw. A lost connection is reported to onError and then thrown (ConnectionLost),
    /// since nothing after it could run.
    ScriptSummary run(const QString &script);
    /// Runs the script read from input (UTF-8) as it is read (ScriptReader): one
    /// statement at a time is held and COPY rows go to the server in blocks as they come, so a
    /// script of any size runs in bounded memory. totalBytes (0: unknown) gives the progress.
    /// Returns and throws as run(const QString &).
    ScriptSummary run(QIODevice &input, qint64 totalBytes);
    /// Reads the file as UTF-8 and runs it. Throws DbError (ScriptFile) when it cannot be read.
    ScriptSummary runFile(const QString &path);

    /// Splits a script on ";" outside quotes, quoted identifiers, comments, dollar quotes and
    /// BEGIN ATOMIC … END bodies. Empty statements are dropped. A "COPY … FROM stdin" takes
    /// the lines after it up to "\." as its data. A line starting with "\" where a statement
    /// would start is a psql meta-command: "\restrict"/"\unrestrict" are skipped, others are
    /// reported as failed statements without reaching the server.
    static std::vector<ScriptStatement> split(const QString &script);

private:
    PgConnection &m_connection;
};

} // namespace kest::db
