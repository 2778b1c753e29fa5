#include "platform/db/PgScript.h"

#include "platform/db/PgConnection.h"
#include "platform/db/PgLoader.h"
#include "platform/db/SqlLexer_p.h"

#include <QFile>
#include <QRegularExpression>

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
