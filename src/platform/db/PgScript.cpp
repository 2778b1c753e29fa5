#include "platform/db/PgScript.h"

#include "platform/db/PgConnection.h"
#include "platform/db/PgLoader.h"
#include "platform/db/SqlLexer_p.h"

#include <QFile>
#include <QIODevice>
#include <QRegularExpression>
#include <QStringDecoder>

#include <memory>

namespace kest::db {

using detail::isIdentifierChar;
using detail::isIdentifierStart;

PgScript::PgScript(PgConnection &connection)
    : m_connection(connection)
{
}

namespace {

bool isCopyFromStdin(const QString &statement)
{
    static const QRegularExpression re(QStringLiteral("^COPY\\b.*\\bFROM\\s+STDIN\\b"),
                                       QRegularExpression::CaseInsensitiveOption
                                           | QRegularExpression::DotMatchesEverythingOption);
    return statement.startsWith(u"copy", Qt::CaseInsensitive) && re.match(statement).hasMatch();
}

} // namespace

// ---------------------------------------------------------------- ScriptSplitter
// Script := { Statement ";" | MetaCommandLine }
// A statement ends at a ";" in code: not inside a literal, a quoted identifier, a comment, a
// dollar quote or a BEGIN ATOMIC … END body (where CASE … END and BEGIN … END nest). Its
// text runs from its first character in code (blanks and comments before it are dropped) to
// the ";", trimmed. A "\" where a statement would start is a meta-command up to the end of its
// line. A "COPY … FROM stdin" takes the lines after its own (the rest of which is ignored) up
// to "\." as its rows. Whether "E'", "$tag$" or a word starts at a character depends on the
// character before it, whatever that was (an identifier goes on through letters, digits, "_"
// and "$"); where the next character decides ("-" of "--", "'" closing or doubled, the tag
// after "$", the word after BEGIN), the state waits for it: nothing is ever scanned twice.

void ScriptSplitter::feed(QStringView piece)
{
    if (!m_started) {
        m_started = true;
        lineStart();
    }
    for (const QChar c : piece) {
        ++m_offset;
        step(c);
    }
}

void ScriptSplitter::step(QChar c)
{
    dispatch(c);
    if (c == u'\n') {
        ++m_line;
        if (m_mode == Mode::Code)
            lineStart();
    }
    m_prevIdent = isIdentifierChar(c);
}

void ScriptSplitter::lineStart()
{
    if (dropLine && m_mode == Mode::Code && m_blank && m_pending.isNull() && !m_inWord) {
        m_mode = Mode::HeldLine;
        m_row.clear();
        m_heldOffset = m_offset;
    }
}

void ScriptSplitter::keep(QChar c)
{
    if (!m_blank)
        m_text += c;
}

void ScriptSplitter::startCode(int line)
{
    if (m_blank) {
        m_blank = false;
        m_startLine = line;
    }
}

void ScriptSplitter::dispatch(QChar c)
{
    switch (m_mode) {
    case Mode::Code:
        code(c);
        return;
    case Mode::Quote:
    case Mode::EQuote:
        quoted(c, u'\'');
        return;
    case Mode::Ident:
        quoted(c, u'"');
        return;
    case Mode::LineComment:
        if (c == u'\n') {
            m_mode = Mode::Code;
            code(c);
        } else {
            keep(c);
        }
        return;
    case Mode::BlockComment:
        // Pairs are taken from the left: "/*/" opens a comment and then holds a "/".
        keep(c);
        if (m_commentPending == u'/' && c == u'*') {
            ++m_commentDepth;
            m_commentPending = QChar();
        } else if (m_commentPending == u'*' && c == u'/') {
            m_commentPending = QChar();
            if (--m_commentDepth == 0)
                m_mode = Mode::Code;
        } else {
            m_commentPending = c == u'/' || c == u'*' ? c : QChar();
        }
        return;
    case Mode::Dollar:
        // The tag holds no "$" but its ends, so a mismatch can only start again at a "$".
        m_text += c;
        if (m_tagMatch > 0 && c == m_tag.at(m_tagMatch)) {
            if (++m_tagMatch == m_tag.size()) {
                m_tagMatch = 0;
                m_mode = Mode::Code;
            }
        } else {
            m_tagMatch = c == u'$' ? 1 : 0;
        }
        return;
    case Mode::MetaLine:
        if (c == u'\n')
            endMetaLine();
        else
            m_row += c;
        return;
    case Mode::CopySkip:
        if (c == u'\n') {
            m_mode = Mode::CopyRows;
            m_row.clear();
        }
        return;
    case Mode::CopyRows:
        if (c == u'\n')
            finishRow();
        else
            m_row += c;
        return;
    case Mode::HeldLine:
        if (c != u'\n')
            m_row += c;
        else if (!replayHeldLine(false))
            dispatch(c);
        return;
    }
}

void ScriptSplitter::endMetaLine()
{
    ScriptStatement st;
    st.text = std::exchange(m_row, QString()).trimmed();
    st.line = m_rowLine;
    st.end = m_offset;
    st.metaCommand = true;
    m_mode = Mode::Code;
    if (onStatement)
        onStatement(std::move(st));
}

bool ScriptSplitter::replayHeldLine(bool atEnd)
{
    const QString line = std::exchange(m_row, QString());
    QStringView bare(line);
    if (bare.endsWith(u'\r'))
        bare.chop(1);
    m_mode = Mode::Code;
    // A dropped line goes with its line break, as if it had never been there.
    if (dropLine(bare.toString()))
        return true;
    const qsizetype end = m_offset;
    m_offset = m_heldOffset;
    m_prevIdent = false;
    for (const QChar h : line) {
        ++m_offset;
        step(h);
    }
    if (!atEnd)
        m_offset = end;
    return false;
}

void ScriptSplitter::finishRow()
{
    QStringView row(m_row);
    if (row.endsWith(u'\r'))
        row.chop(1);
    if (row == u"\\.") {
        m_mode = Mode::Code;
        if (onCopyEnd)
            onCopyEnd();
    } else if (onCopyRow) {
        onCopyRow(row);
    }
    m_row.clear();
}

void ScriptSplitter::quoted(QChar c, QChar quote)
{
    if (m_escape) {
        m_escape = false;
        m_text += c;
        return;
    }
    if (m_quoteMayEnd) {
        m_quoteMayEnd = false;
        if (c == quote) {
            m_text += c;
            return;
        }
        m_mode = Mode::Code;
        code(c);
        return;
    }
    m_text += c;
    if (m_mode == Mode::EQuote && c == u'\\')
        m_escape = true;
    else if (c == quote)
        m_quoteMayEnd = true;
}

void ScriptSplitter::code(QChar c)
{
    if (m_inWord) {
        if (isIdentifierChar(c)) {
            m_text += c;
            if (m_word.size() < 7)
                m_word += c;
            return;
        }
        endWord();
    }
    if (!m_pending.isNull()) {
        const QChar p = std::exchange(m_pending, QChar());
        if (p == u'-' || p == u'/') {
            if (p == u'-' && c == u'-') {
                keep(c);
                m_mode = Mode::LineComment;
                return;
            }
            if (p == u'/' && c == u'*') {
                keep(c);
                m_mode = Mode::BlockComment;
                m_commentDepth = 1;
                m_commentPending = QChar();
                return;
            }
            if (m_blank) {
                startCode(m_pendingLine);
                m_text += p;
            }
            m_beginPending = false;
        } else if (p == u'$') {
            // "$" and what follows it: a tag, or plain code after all ("$1", "$x ").
            if (c == u'$') {
                m_tag += c;
                m_text += c;
                m_tagMatch = 0;
                m_mode = Mode::Dollar;
                return;
            }
            if ((c.isLetterOrNumber() || c == u'_') && !(m_tag.size() == 1 && c.isDigit())) {
                m_tag += c;
                m_text += c;
                m_pending = p;
                return;
            }
            m_tag.clear();
        } else {
            // "E" or "e": an escape string, or the start of a word.
            if (c == u'\'') {
                m_text += c;
                m_beginPending = false;
                m_mode = Mode::EQuote;
                return;
            }
            m_inWord = true;
            m_word = p;
            code(c);
            return;
        }
    }
    if (m_blank && c == u'\\') {
        m_mode = Mode::MetaLine;
        m_row = c;
        m_rowLine = m_line;
        return;
    }
    if (c == u'\'' || c == u'"') {
        startCode(m_line);
        m_beginPending = false;
        m_text += c;
        m_mode = c == u'"' ? Mode::Ident : Mode::Quote;
        return;
    }
    if ((c == u'E' || c == u'e') && !m_prevIdent) {
        startCode(m_line);
        m_text += c;
        m_pending = c;
        return;
    }
    if (c == u'$' && !m_prevIdent) {
        startCode(m_line);
        m_beginPending = false;
        m_text += c;
        m_pending = c;
        m_tag = c;
        return;
    }
    if (c == u'-' || c == u'/') {
        keep(c);
        m_pending = c;
        m_pendingLine = m_line;
        return;
    }
    if (c.isSpace()) {
        keep(c);
        return;
    }
    startCode(m_line);
    if (isIdentifierStart(c) && !m_prevIdent) {
        m_inWord = true;
        m_word = c;
        m_text += c;
        return;
    }
    if (c == u';' && m_atomicDepth == 0) {
        endStatement();
        return;
    }
    m_beginPending = false;
    m_text += c;
}

void ScriptSplitter::endWord()
{
    m_inWord = false;
    // Upper case never makes a word shorter: one of more than six letters is none of these.
    const QString word = m_word.size() <= 6 ? m_word.toUpper() : QString();
    if (m_atomicDepth == 0) {
        const bool afterBegin = std::exchange(m_beginPending, false);
        if (afterBegin && word == u"ATOMIC")
            m_atomicDepth = 1;
        else if (word == u"BEGIN")
            m_beginPending = true;
    } else if (word == u"BEGIN" || word == u"CASE") {
        ++m_atomicDepth;
    } else if (word == u"END") {
        --m_atomicDepth;
    }
}

void ScriptSplitter::endStatement()
{
    ScriptStatement st;
    st.text = std::exchange(m_text, QString()).trimmed();
    st.line = m_startLine;
    st.end = m_offset;
    m_blank = true;
    m_beginPending = false;
    m_atomicDepth = 0;
    if (st.text.isEmpty())
        return;
    if (isCopyFromStdin(st.text)) {
        // Its rows are the lines after this one; the rest of this line is not read.
        st.copyFromStdin = true;
        m_mode = Mode::CopySkip;
    }
    if (onStatement)
        onStatement(std::move(st));
}

void ScriptSplitter::finish()
{
    if (!m_started) {
        m_started = true;
        lineStart();
    }
    if (m_mode == Mode::HeldLine)
        replayHeldLine(true);
    m_clean = true;
    if (m_mode == Mode::Code) {
        if (m_inWord)
            endWord();
        const QChar p = std::exchange(m_pending, QChar());
        if ((p == u'-' || p == u'/') && m_blank) {
            startCode(m_pendingLine);
            m_text += p;
        }
        m_tag.clear();
    }
    switch (m_mode) {
    case Mode::Code:
    case Mode::LineComment:
        break;
    case Mode::Quote:
    case Mode::EQuote:
    case Mode::Ident:
        m_clean = m_quoteMayEnd;
        break;
    case Mode::BlockComment:
    case Mode::Dollar:
    case Mode::CopySkip:
    case Mode::HeldLine:
        m_clean = false;
        break;
    case Mode::MetaLine:
        endMetaLine();
        break;
    case Mode::CopyRows:
        if (!m_row.isEmpty())
            finishRow();
        m_clean = m_mode == Mode::Code;
        break;
    }
    const QString rest = std::exchange(m_text, QString()).trimmed();
    if (!rest.isEmpty()) {
        // A last statement without its ";" runs as the others do, but the text is not clean.
        m_clean = false;
        ScriptStatement st;
        st.text = rest;
        st.line = m_startLine;
        st.end = m_offset;
        if (onStatement)
            onStatement(std::move(st));
    }
    m_mode = Mode::Code;
    m_blank = true;
    m_quoteMayEnd = m_escape = m_inWord = m_beginPending = false;
    m_atomicDepth = 0;
}

std::vector<ScriptStatement> PgScript::split(const QString &script)
{
    std::vector<ScriptStatement> out;
    ScriptSplitter splitter;
    QString rows;
    splitter.onStatement = [&](ScriptStatement &&st) {
        if (!out.empty() && out.back().copyFromStdin)
            out.back().copyData = std::exchange(rows, QString()).toUtf8();
        out.push_back(std::move(st));
    };
    splitter.onCopyRow = [&](QStringView row) {
        rows += row;
        rows += u'\n';
    };
    splitter.onCopyEnd = [&] { out.back().end = splitter.offset(); };
    splitter.feed(script);
    splitter.finish();
    if (!out.empty() && out.back().copyFromStdin)
        out.back().copyData = rows.toUtf8();
    return out;
}

QString PgScript::blankNonCode(const QString &statement)
{
    QString out;
    out.reserve(statement.size());
    const qsizetype n = statement.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype skip = detail::skipNonCode(statement, i);
        if (skip < 0) {
            out += statement.at(i++);
            continue;
        }
        const QChar c = statement.at(i);
        const QChar next = i + 1 < n ? statement.at(i + 1) : QChar();
        if ((c == u'-' && next == u'-') || (c == u'/' && next == u'*'))
            out += u' ';
        else
            out += QString(skip - i, u'x');
        i = skip;
    }
    return out;
}

ScriptSummary PgScript::run(const QString &script)
{
    const std::vector<ScriptStatement> statements = split(script);
    const qsizetype total = script.size();
    ScriptSummary summary;
    int lastPercent = -1;
    auto progress = [&](qsizetype done) {
        const int percent = total > 0 ? int(done * 100 / total) : 100;
        if (percent != lastPercent && onProgress) {
            lastPercent = percent;
            onProgress(percent);
        }
    };
    auto fail = [&](const ScriptStatement &st, const DbError &error) {
        ++summary.failures;
        if (onError)
            onError(ScriptFailure{summary.statements - 1, st.line, st.text, error});
    };

    for (const ScriptStatement &st : statements) {
        if (st.metaCommand) {
            // pg_dump frames its plain scripts with these; they mean nothing to the server.
            if (st.text.startsWith(u"\\restrict") || st.text.startsWith(u"\\unrestrict")) {
                progress(st.end);
                continue;
            }
            ++summary.statements;
            fail(st, DbError::layer(DbErrorCode::WrongState,
                                    dbMessage(DbErrorCode::WrongState,
                                              QStringLiteral("commande psql non gérée")),
                                    st.text));
            progress(st.end);
            continue;
        }
        ++summary.statements;
        try {
            if (st.copyFromStdin)
                PgLoader::copyFromStdin(m_connection, st.text, st.copyData);
            else
                m_connection.execScript(st.text);
        } catch (const ConnectionLost &e) {
            fail(st, e);
            throw;
        } catch (const DbError &e) {
            fail(st, e);
        }
        progress(st.end);
    }
    progress(total);
    if (lastPercent != 100 && onProgress)
        onProgress(100);
    return summary;
}

// ---------------------------------------------------------------- ScriptReader
// Blocks of the device are decoded (a character cut between two blocks waits in the decoder)
// and fed to the splitter; what it finds waits in a queue until asked for.

ScriptReader::ScriptReader(QIODevice &input, qint64 blockSize)
    : m_input(input)
    , m_decoder(std::make_unique<QStringDecoder>(QStringConverter::Utf8))
    , m_blockSize(std::max<qint64>(1, blockSize))
{
    m_splitter.onStatement = [this](ScriptStatement &&st) {
        m_events.push_back(Event{Event::Kind::Statement, std::move(st), {}});
    };
    m_splitter.onCopyRow = [this](QStringView row) {
        m_events.push_back(Event{Event::Kind::Row, {}, row.toUtf8()});
    };
    m_splitter.onCopyEnd = [this] { m_events.push_back(Event{Event::Kind::CopyEnd, {}, {}}); };
}

ScriptReader::~ScriptReader() = default;

bool ScriptReader::fill()
{
    if (m_atEnd)
        return false;
    if (!m_configured) {
        m_configured = true;
        m_splitter.dropLine = dropLine;
    }
    const QByteArray block = m_input.read(m_blockSize);
    m_bytesRead += block.size();
    // A sequence cut by the end of the input shows only when something follows it.
    const QString text = m_decoder->decode(block.isEmpty() ? QByteArrayView("\n") : QByteArrayView(block));
    if (m_decoder->hasError()) {
        // The first line of the block that does not read: the block starts on the splitter's line.
        int line = m_splitter.line();
        for (const QByteArray &part : block.split('\n')) {
            if (!QByteArrayView(part).isValidUtf8())
                break;
            ++line;
        }
        throw DbError::layer(DbErrorCode::ScriptFile,
                             dbMessage(DbErrorCode::ScriptFile,
                                       QStringLiteral("(texte qui n'est pas de l'UTF-8, ligne %1)").arg(line)));
    }
    if (block.isEmpty()) {
        m_splitter.finish();
        m_atEnd = true;
    } else {
        m_splitter.feed(text);
    }
    return true;
}

bool ScriptReader::next(ScriptStatement &statement)
{
    for (;;) {
        while (!m_events.empty()) {
            Event event = std::move(m_events.front());
            m_events.pop_front();
            if (event.kind == Event::Kind::Statement) {
                statement = std::move(event.statement);
                statement.end = m_bytesRead;
                m_inCopy = statement.copyFromStdin;
                return true;
            }
            // Rows of a COPY the caller did not read.
            m_inCopy = event.kind == Event::Kind::Row;
        }
        if (!fill())
            return false;
    }
}

bool ScriptReader::nextCopyRow(QByteArray &row)
{
    while (m_inCopy) {
        if (!m_events.empty()) {
            Event &event = m_events.front();
            if (event.kind == Event::Kind::Row) {
                row = std::move(event.row);
                m_events.pop_front();
                return true;
            }
            if (event.kind == Event::Kind::CopyEnd)
                m_events.pop_front();
            m_inCopy = false;
        } else if (!fill()) {
            m_inCopy = false;
        }
    }
    return false;
}

// ---------------------------------------------------------------- streamed run

ScriptSummary PgScript::run(QIODevice &input, qint64 totalBytes)
{
    ScriptReader reader(input);
    reader.dropLine = dropLine;
    ScriptSummary summary;
    int lastPercent = -1;
    auto progress = [&](bool end) {
        const int percent =
            end ? 100 : totalBytes > 0 ? int(std::min<qint64>(100, reader.bytesRead() * 100 / totalBytes)) : 0;
        if (percent > lastPercent && onProgress) {
            lastPercent = percent;
            onProgress(percent);
        }
    };
    auto fail = [&](const ScriptStatement &st, const DbError &error) {
        ++summary.failures;
        if (onError)
            onError(ScriptFailure{summary.statements - 1, st.line, st.text, error});
    };

    ScriptStatement st;
    QByteArray row;
    while (reader.next(st)) {
        if (st.metaCommand) {
            if (st.text.startsWith(u"\\restrict") || st.text.startsWith(u"\\unrestrict"))
                continue;
            ++summary.statements;
            fail(st, DbError::layer(DbErrorCode::WrongState,
                                    dbMessage(DbErrorCode::WrongState, QStringLiteral("commande psql non gérée")),
                                    st.text));
            continue;
        }
        ++summary.statements;
        try {
            if (!st.copyFromStdin) {
                m_connection.execScript(st.text);
            } else {
                // The rows go on as they are read; after a refusal the rest are skipped.
                std::unique_ptr<PgCopyIn> copy;
                try {
                    copy = std::make_unique<PgCopyIn>(m_connection, st.text);
                    qint64 rows = 0;
                    while (reader.nextCopyRow(row)) {
                        row += '\n';
                        copy->put(row);
                        if ((++rows & 0xFFF) == 0)
                            progress(false);
                    }
                    copy->finish();
                } catch (const ConnectionLost &) {
                    throw;
                } catch (const DbError &) {
                    copy.reset();
                    while (reader.nextCopyRow(row)) {
                    }
                    throw;
                }
            }
        } catch (const ConnectionLost &e) {
            fail(st, e);
            throw;
        } catch (const DbError &e) {
            fail(st, e);
        }
        progress(false);
    }
    progress(true);
    return summary;
}

ScriptSummary PgScript::runFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DbError::layer(DbErrorCode::ScriptFile,
                             dbMessage(DbErrorCode::ScriptFile, path) + QStringLiteral(" : ")
                                 + file.errorString());
    // A byte order mark at the start is dropped, as the streamed reader does.
    QStringDecoder decoder(QStringConverter::Utf8);
    return run(QString(decoder.decode(file.readAll())));
}

} // namespace kest::db
