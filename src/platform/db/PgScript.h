#pragma once

// Runs SQL scripts statement by statement. A failing statement is reported
// and the script goes on, which is what loading a library of server code or
// restoring a plain dump wants.

#include "platform/db/DbError.h"

#include <QString>
#include <QStringDecoder>

#include <deque>
#include <functional>
#include <memory>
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

/// The one splitter of scripts, behind PgScript::split() and ScriptReader: a state machine
/// fed the text in pieces of any size (a piece may end anywhere, even inside a literal or a
/// word) that looks at each character once, so a script of any shape splits in linear time
/// and the same way whatever its pieces. Its rules are those of PgScript::split().
class ScriptSplitter
{
public:
    /// Receives each statement as soon as its end is seen; a "COPY … FROM stdin" is followed
    /// by its rows (onCopyRow) and then onCopyEnd, when its "\." is seen.
    std::function<void(ScriptStatement &&statement)> onStatement;
    /// One row of COPY data, without line break (nor a trailing "\r").
    std::function<void(QStringView row)> onCopyRow;
    std::function<void()> onCopyEnd;
    /// Receives each line that begins between two statements, in code (never a line inside a
    /// statement, a literal, a comment or COPY rows), without its line break; returning true
    /// drops the line before it is split. Set before the first piece.
    std::function<bool(const QString &line)> dropLine;

    void feed(QStringView piece);
    /// The end of the text: what is still open ends here.
    void finish();
    /// After finish(): true when the text ended between two statements, with no statement,
    /// literal, comment or COPY data left open (a script cut anywhere but at a statement's
    /// end is not clean).
    bool endedCleanly() const { return m_clean; }
    /// Characters fed so far (offsets of ScriptStatement::end).
    qsizetype offset() const { return m_offset; }
    /// Line of the text being split (1-based).
    int line() const { return m_line; }

private:
    enum class Mode {
        Code, Quote, EQuote, Ident, LineComment, BlockComment, Dollar, MetaLine, CopySkip, CopyRows, HeldLine
    };
    void step(QChar c);
    void dispatch(QChar c);
    void code(QChar c);
    void quoted(QChar c, QChar quote);
    void keep(QChar c);
    void startCode(int line);
    void endWord();
    void endStatement();
    void lineStart();
    bool replayHeldLine(bool atEnd);
    void endMetaLine();
    void finishRow();

    Mode m_mode = Mode::Code;
    QString m_text;            ///< the statement from its first code character
    bool m_blank = true;       ///< nothing but blanks and comments since the last statement
    int m_line = 1;
    int m_startLine = 1;
    qsizetype m_offset = 0;
    bool m_prevIdent = false;  ///< the last character seen may continue an identifier
    QChar m_pending;           ///< '-', '/', 'E' or '$' whose meaning waits for the next character
    int m_pendingLine = 1;
    bool m_quoteMayEnd = false; ///< a closing quote seen: a second one would stand for itself
    bool m_escape = false;     ///< after a backslash of an E'…' literal
    int m_commentDepth = 0;
    QChar m_commentPending;    ///< '/' or '*' of a block comment awaiting its pair
    QString m_tag;             ///< a dollar quote's tag, "$…$"
    qsizetype m_tagMatch = 0;  ///< characters of the closing tag matched so far (0: none)
    bool m_inWord = false;
    QString m_word;            ///< the word being read (its first 7 characters)
    bool m_beginPending = false; ///< BEGIN read: an ATOMIC as next word opens a body
    int m_atomicDepth = 0;
    QString m_row;             ///< COPY row, meta-command or held line being read
    int m_rowLine = 1;         ///< line of the meta-command
    qsizetype m_heldOffset = 0; ///< offset where the held line starts
    bool m_started = false;
    bool m_clean = true;
};

/// Reads a script statement by statement as it comes from a device (UTF-8; a byte order mark
/// at its start is dropped), with the rules of PgScript::split(), holding only the statement
/// being read and one block of the input.
class ScriptReader
{
public:
    /// blockSize: bytes read from the device at a time.
    explicit ScriptReader(QIODevice &input, qint64 blockSize = 64 * 1024);
    ~ScriptReader();

    /// See ScriptSplitter::dropLine.
    std::function<bool(const QString &line)> dropLine;

    /// The next statement (text, line, copyFromStdin, metaCommand; end is the bytes read so
    /// far; copyData stays empty); false at the end. Rows of a COPY not read are skipped.
    /// Throws DbError (ScriptFile) on text that is not UTF-8 or a device that fails.
    bool next(ScriptStatement &statement);
    /// After a "COPY … FROM stdin" statement: its next row, without line break, UTF-8; false
    /// after its last one ("\." or the end of the input).
    bool nextCopyRow(QByteArray &row);
    /// Bytes read from the device so far.
    qint64 bytesRead() const { return m_bytesRead; }
    /// After next() returned false: see ScriptSplitter::endedCleanly().
    bool endedCleanly() const { return m_splitter.endedCleanly(); }

private:
    struct Event {
        enum class Kind { Statement, Row, CopyEnd } kind;
        ScriptStatement statement;
        QByteArray row;
    };
    bool fill();

    QIODevice &m_input;
    ScriptSplitter m_splitter;
    std::deque<Event> m_events;
    std::unique_ptr<QStringDecoder> m_decoder;
    bool m_inCopy = false;
    bool m_atEnd = false;
    bool m_configured = false;
    qint64 m_blockSize;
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
    /// The statement with each comment made one blank and each literal, quoted identifier and
    /// dollar quote made as many "x": what is left are the statement's own words.
    static QString blankNonCode(const QString &statement);

private:
    PgConnection &m_connection;
};

} // namespace kest::db
