#include "platform/db/PgScript.h"

#include "platform/db/PgConnection.h"
#include "platform/db/PgLoader.h"
#include "platform/db/SqlLexer_p.h"

#include <QFile>
#include <QIODevice>
#include <QRegularExpression>

#include <memory>

namespace kest::db {

using detail::isIdentifierChar;
using detail::isIdentifierStart;
using detail::skipNonCode;
using detail::withoutLeadingComments;

PgScript::PgScript(PgConnection &connection)
    : m_connection(connection)
{
}

namespace {

qsizetype readWord(const QString &s, qsizetype i)
{
    while (i < s.size() && isIdentifierChar(s.at(i)))
        ++i;
    return i;
}

// The next word after offset i, past blanks and comments (upper case; empty when none).
QString nextWord(const QString &s, qsizetype i)
{
    const QString rest = withoutLeadingComments(s.mid(i, 200));
    if (rest.isEmpty() || !isIdentifierStart(rest.at(0)))
        return {};
    return rest.left(readWord(rest, 0)).toUpper();
}

bool isCopyFromStdin(const QString &statement)
{
    static const QRegularExpression re(QStringLiteral("^COPY\\b.*\\bFROM\\s+STDIN\\b"),
                                       QRegularExpression::CaseInsensitiveOption
                                           | QRegularExpression::DotMatchesEverythingOption);
    return re.match(statement).hasMatch();
}

} // namespace

// Script := { Statement ";" | MetaCommandLine }
// A statement ends at a ";" in code: not inside a literal, a quoted identifier, a comment, a
// dollar quote or a BEGIN ATOMIC … END body (where CASE … END and BEGIN … END nest).
std::vector<ScriptStatement> PgScript::split(const QString &s)
{
    std::vector<ScriptStatement> out;
    const qsizetype n = s.size();
    qsizetype i = 0;
    qsizetype start = 0;
    int line = 1;
    int startLine = 1;
    bool blank = true; // nothing but blanks and comments since the last statement
    int atomicDepth = 0;

    auto finish = [&](qsizetype to, qsizetype end) {
        ScriptStatement st;
        st.text = withoutLeadingComments(s.mid(start, to - start)).trimmed();
        st.line = startLine;
        st.end = end;
        if (!st.text.isEmpty())
            out.push_back(st);
        return !st.text.isEmpty();
    };

    while (i < n) {
        const QChar c = s.at(i);
        if (blank && c == u'\\') {
            // psql meta-command: the rest of the line.
            qsizetype eol = s.indexOf(u'\n', i);
            if (eol < 0)
                eol = n;
            ScriptStatement st;
            st.text = s.mid(i, eol - i).trimmed();
            st.line = line;
            st.end = std::min(eol + 1, n);
            st.metaCommand = true;
            out.push_back(st);
            i = start = st.end;
            if (eol < n)
                ++line;
            continue;
        }
        const qsizetype skip = skipNonCode(s, i);
        if (skip >= 0) {
            const QChar next = i + 1 < n ? s.at(i + 1) : QChar();
            const bool comment = (c == u'-' && next == u'-') || (c == u'/' && next == u'*');
            if (!comment && blank) {
                blank = false;
                startLine = line;
            }
            line += int(QStringView(s).mid(i, skip - i).count(u'\n'));
            i = skip;
            continue;
        }
        if (c.isSpace()) {
            if (c == u'\n')
                ++line;
            ++i;
            continue;
        }
        if (blank) {
            blank = false;
            startLine = line;
        }
        if (isIdentifierStart(c) && !(i > 0 && isIdentifierChar(s.at(i - 1)))) {
            const qsizetype j = readWord(s, i);
            const QString word = s.mid(i, j - i).toUpper();
            if (atomicDepth == 0) {
                if (word == u"BEGIN" && nextWord(s, j) == u"ATOMIC")
                    atomicDepth = 1;
            } else if (word == u"BEGIN" || word == u"CASE") {
                ++atomicDepth;
            } else if (word == u"END") {
                --atomicDepth;
            }
            i = j;
            continue;
        }
        if (c == u';' && atomicDepth == 0) {
            qsizetype end = i + 1;
            const bool kept = finish(i, end);
            if (kept && isCopyFromStdin(out.back().text)) {
                // Its rows follow on the next lines, up to a line "\.".
                ScriptStatement &st = out.back();
                st.copyFromStdin = true;
                qsizetype p = s.indexOf(u'\n', i);
                p = p < 0 ? n : p + 1;
                ++line;
                QString data;
                while (p < n) {
                    qsizetype eol = s.indexOf(u'\n', p);
                    const qsizetype next = eol < 0 ? n : eol + 1;
                    if (eol < 0)
                        eol = n;
                    QStringView row = QStringView(s).mid(p, eol - p);
                    if (row.endsWith(u'\r'))
                        row.chop(1);
                    p = next;
                    ++line;
                    if (row == u"\\.")
                        break;
                    data += row;
                    data += u'\n';
                }
                st.copyData = data.toUtf8();
                st.end = p;
                end = p;
                i = p;
                start = p;
                blank = true;
                continue;
            }
            i = start = end;
            blank = true;
            continue;
        }
        ++i;
    }
    finish(n, n);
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
// A line at a time goes into the statement being read (m_pending); only what has not been
// scanned yet is scanned. A literal, quoted identifier, comment or dollar quote still open
// at the end of what was read is scanned again from its start once the next line has come;
// a BEGIN as the last word read waits for the next word (BEGIN ATOMIC).

ScriptReader::ScriptReader(QIODevice &input)
    : m_input(input)
{
}

ScriptReader::Read ScriptReader::readLine(ScriptStatement &meta)
{
    QByteArray raw = m_input.readLine();
    if (raw.isEmpty())
        return Read::End;
    m_bytesRead += raw.size();
    if (m_line == 0 && raw.startsWith("\xEF\xBB\xBF"))
        raw.remove(0, 3);
    ++m_line;
    QString line = QString::fromUtf8(raw);
    if (!line.endsWith(u'\n'))
        line += u'\n';
    if (m_blank && m_scanned == m_pending.size()) {
        // Between two statements: only blanks and comments are pending, which no statement keeps.
        m_pending.clear();
        m_scanned = 0;
        m_pendingLine = m_line;
        QStringView bare = QStringView(line).chopped(1);
        if (bare.endsWith(u'\r'))
            bare.chop(1);
        if (dropLine && dropLine(bare.toString()))
            return Read::Consumed;
        const QStringView trimmed = bare.trimmed();
        if (trimmed.startsWith(u'\\')) {
            meta = ScriptStatement{};
            meta.text = trimmed.toString();
            meta.line = m_line;
            meta.end = m_bytesRead;
            meta.metaCommand = true;
            return Read::MetaCommand;
        }
    }
    m_pending += line;
    return Read::Appended;
}

bool ScriptReader::scan(ScriptStatement &st)
{
    qsizetype n = m_pending.size();
    qsizetype i = m_scanned;
    auto lineAt = [&](qsizetype at) { return m_pendingLine + int(QStringView(m_pending).left(at).count(u'\n')); };
    while (i < n) {
        const QChar c = m_pending.at(i);
        const qsizetype skip = skipNonCode(m_pending, i);
        if (skip >= 0) {
            // What was read ends with a line break: only a construct still open reaches its end.
            if (skip >= n) {
                m_scanned = i;
                return false;
            }
            const QChar next = i + 1 < n ? m_pending.at(i + 1) : QChar();
            const bool comment = (c == u'-' && next == u'-') || (c == u'/' && next == u'*');
            if (!comment && m_blank) {
                m_blank = false;
                m_startLine = lineAt(i);
            }
            i = skip;
            continue;
        }
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (m_blank) {
            m_blank = false;
            m_startLine = lineAt(i);
        }
        if (isIdentifierStart(c) && !(i > 0 && isIdentifierChar(m_pending.at(i - 1)))) {
            const qsizetype j = readWord(m_pending, i);
            const QString word = m_pending.mid(i, j - i).toUpper();
            if (m_atomicDepth == 0) {
                if (word == u"BEGIN") {
                    if (withoutLeadingComments(m_pending.mid(j, 200)).isEmpty()) {
                        m_scanned = i;
                        return false;
                    }
                    if (nextWord(m_pending, j) == u"ATOMIC")
                        m_atomicDepth = 1;
                }
            } else if (word == u"BEGIN" || word == u"CASE") {
                ++m_atomicDepth;
            } else if (word == u"END") {
                --m_atomicDepth;
            }
            i = j;
            continue;
        }
        if (c == u';' && m_atomicDepth == 0) {
            const QString text = withoutLeadingComments(m_pending.left(i)).trimmed();
            m_blank = true;
            if (!text.isEmpty()) {
                st = ScriptStatement{};
                st.text = text;
                st.line = m_startLine;
                st.end = m_bytesRead;
            }
            if (!text.isEmpty() && isCopyFromStdin(text)) {
                // Its rows are the next lines; the rest of this line is not read.
                st.copyFromStdin = true;
                m_inCopy = true;
                m_pending.clear();
                m_scanned = 0;
                m_pendingLine = m_line + 1;
                return true;
            }
            m_pendingLine = lineAt(i + 1);
            m_pending.remove(0, i + 1);
            n = m_pending.size();
            i = 0;
            if (!text.isEmpty()) {
                m_scanned = 0;
                return true;
            }
            continue;
        }
        ++i;
    }
    m_scanned = n;
    return false;
}

bool ScriptReader::next(ScriptStatement &statement)
{
    QByteArray skipped;
    while (nextCopyRow(skipped)) {
    }
    for (;;) {
        if (scan(statement))
            return true;
        switch (readLine(statement)) {
        case Read::MetaCommand:
            return true;
        case Read::Appended:
        case Read::Consumed:
            continue;
        case Read::End: {
            const QString rest = withoutLeadingComments(m_pending).trimmed();
            m_pending.clear();
            m_scanned = 0;
            if (rest.isEmpty())
                return false;
            statement = ScriptStatement{};
            statement.text = rest;
            statement.line = m_startLine;
            statement.end = m_bytesRead;
            m_blank = true;
            return true;
        }
        }
    }
}

bool ScriptReader::nextCopyRow(QByteArray &row)
{
    if (!m_inCopy)
        return false;
    row = m_input.readLine();
    if (row.isEmpty()) {
        m_inCopy = false;
        return false;
    }
    m_bytesRead += row.size();
    ++m_line;
    m_pendingLine = m_line + 1;
    if (row.endsWith('\n'))
        row.chop(1);
    if (row.endsWith('\r'))
        row.chop(1);
    if (row == "\\.") {
        m_inCopy = false;
        return false;
    }
    return true;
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
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return run(QString::fromUtf8(bytes));
}

} // namespace kest::db
