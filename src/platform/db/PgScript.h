#pragma once

// Runs SQL scripts statement by statement. A failing statement is reported
// and the script goes on, which is what loading a library of server code or
// restoring a plain dump wants.

#include "platform/db/DbError.h"

#include <QString>

#include <functional>
#include <vector>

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

    /// Runs every statement of the text. Returns the summary; failing statements do not
    /// throw. A lost connection is reported to onError and then thrown (ConnectionLost),
    /// since nothing after it could run.
    ScriptSummary run(const QString &script);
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
