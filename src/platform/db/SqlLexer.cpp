/*
 * Scans SQL text by offset so that markers are recognised in code and not inside literals, quoted
 * identifiers, comments or dollar quotes. One function decides whether such a stretch starts at an
 * offset and where it ends; the scanners for macros, "$n" and ":name" ask it first at each
 * position, pass the stretch over or copy it unchanged, and look for their marker in what is left.
 * Numbering named parameters first asks for the highest "$n" already written. The functions share
 * no state, and each scan must go from left to right, since a stretch is only recognised at its
 * first character.
 */
#include "platform/db/SqlLexer_p.h"

namespace kest::db::detail {

bool isIdentifierChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

bool isIdentifierStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

namespace {

// A quoted run closed by `quote`, where a doubled quote stands for itself; with
// backslashEscapes a backslash takes the next character whatever it is (E'…').
qsizetype skipQuoted(const QString &s, qsizetype j, QChar quote, bool backslashEscapes)
{
    const qsizetype n = s.size();
    while (j < n) {
        const QChar c = s.at(j);
        if (backslashEscapes && c == u'\\') {
            // A backslash as the last character takes j one past the end; the loop then stops and
            // n is returned, so callers get an offset within the text.
            j += 2;
        } else if (c == quote) {
            // For 'it''s' the quotes at 3 and 4 are passed as a pair, and the one at 6 ends the
            // literal, which gives 7.
            if (j + 1 < n && s.at(j + 1) == quote)
                j += 2;
            else
                return j + 1;
        } else {
            ++j;
        }
    }
    return n;
}

} // namespace

// i must be below the text's size. An offset returned is greater than i, even for a lone quote at
// the end of the text, so a loop that jumps to it makes progress.
qsizetype skipNonCode(const QString &s, qsizetype i)
{
    const qsizetype n = s.size();
    const QChar c = s.at(i);
    const QChar next = i + 1 < n ? s.at(i + 1) : QChar();
    // In "typeE'x'" the E ends a word, so the quote after it opens a plain literal without
    // backslash escapes; in the same way the "$" of "a$b$" stays part of the name.
    const bool afterIdentifier = i > 0 && isIdentifierChar(s.at(i - 1));

    if ((c == u'E' || c == u'e') && next == u'\'' && !afterIdentifier)
        return skipQuoted(s, i + 2, u'\'', true);
    if (c == u'\'')
        return skipQuoted(s, i + 1, u'\'', false);
    if (c == u'"')
        return skipQuoted(s, i + 1, u'"', false);
    if (c == u'-' && next == u'-') {
        // The line break itself is not part of the comment: it is left as code and still separates
        // the words around it.
        const qsizetype end = s.indexOf(u'\n', i + 2);
        return end < 0 ? n : end;
    }
    if (c == u'/' && next == u'*') {
        int depth = 1;
        qsizetype j = i + 2;
        while (j < n && depth > 0) {
            if (s.at(j) == u'/' && j + 1 < n && s.at(j + 1) == u'*') {
                ++depth;
                j += 2;
            } else if (s.at(j) == u'*' && j + 1 < n && s.at(j + 1) == u'/') {
                --depth;
                j += 2;
            } else {
                ++j;
            }
        }
        return j;
    }
    if (c == u'$' && !afterIdentifier) {
        // $tag$ where the tag is empty or an identifier without "$"; "$1" is a parameter.
        qsizetype j = i + 1;
        if (j < n && s.at(j).isDigit())
            return -1;
        while (j < n && (s.at(j).isLetterOrNumber() || s.at(j) == u'_'))
            ++j;
        if (j >= n || s.at(j) != u'$')
            return -1;
        // The tag includes both "$" and is compared with its case. In "$f$ x $f$" the search
        // starts at 3, finds the closing tag at 6 and gives 9.
        const QString tag = s.mid(i, j - i + 1);
        const qsizetype end = s.indexOf(tag, j + 1);
        return end < 0 ? n : end + tag.size();
    }
    return -1;
}

// The inserted text is not scanned again, since i moves on in the original text: a macro whose
// value contains "&other" leaves that as it is.
QString substituteMacros(const QString &sql, const QHash<QString, QString> &macros)
{
    if (macros.isEmpty())
        return sql;
    QString out;
    out.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype skip = skipNonCode(sql, i);
        if (skip >= 0) {
            out += QStringView(sql).mid(i, skip - i);
            i = skip;
            continue;
        }
        const QChar c = sql.at(i);
        if (c == u'&' && i + 1 < n && isIdentifierStart(sql.at(i + 1))) {
            qsizetype j = i + 1;
            while (j < n && (sql.at(j).isLetterOrNumber() || sql.at(j) == u'_'))
                ++j;
            // An unknown name falls through to the plain copy below, so the "&" and the name stay
            // in the text.
            const auto it = macros.constFind(sql.mid(i + 1, j - i - 1).toLower());
            if (it != macros.constEnd()) {
                out += *it;
                i = j;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

QStringList macroMarkers(const QString &sql)
{
    QStringList names;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype skip = skipNonCode(sql, i);
        if (skip >= 0) {
            i = skip;
            continue;
        }
        if (sql.at(i) == u'&' && i + 1 < n && isIdentifierStart(sql.at(i + 1))) {
            qsizetype j = i + 1;
            while (j < n && (sql.at(j).isLetterOrNumber() || sql.at(j) == u'_'))
                ++j;
            const QString name = sql.mid(i + 1, j - i - 1).toLower();
            // A list searched one by one, rather than a set, keeps the order of first use.
            if (!names.contains(name))
                names << name;
            i = j;
            continue;
        }
        ++i;
    }
    return names;
}

int highestPositionalParameter(const QString &sql)
{
    int highest = 0;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype skip = skipNonCode(sql, i);
        if (skip >= 0) {
            i = skip;
            continue;
        }
        // A "$" right after an identifier character belongs to that name, so "a$1" does not count
        // as parameter 1.
        if (sql.at(i) == u'$' && !(i > 0 && isIdentifierChar(sql.at(i - 1)))) {
            qsizetype j = i + 1;
            while (j < n && sql.at(j).isDigit())
                ++j;
            if (j > i + 1)
                highest = std::max(highest, sql.mid(i + 1, j - i - 1).toInt());
            i = std::max(j, i + 1);
            continue;
        }
        ++i;
    }
    return highest;
}

// A name's position in names plus one is its number, so names should come in empty. With "a = :x
// and b = $2 and c = :X" two empty entries go in first, and both :x and :X become $3. The empty
// entries match no marker, since a marker's name has at least one character.
QString numberParameters(const QString &sql, QStringList &names)
{
    // "$n" already written in the text keep their numbers (and go unbound, as NULL):
    // named parameters are numbered after them so that nothing collides.
    for (int k = highestPositionalParameter(sql); k > 0; --k)
        names << QString();
    QString out;
    out.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype skip = skipNonCode(sql, i);
        if (skip >= 0) {
            out += QStringView(sql).mid(i, skip - i);
            i = skip;
            continue;
        }
        const QChar c = sql.at(i);
        if (c == u':' && i + 1 < n) {
            const QChar next = sql.at(i + 1);
            if (next == u':') {
                // A cast, however many colons follow ("a:::b" is no parameter either).
                qsizetype j = i;
                while (j < n && sql.at(j) == u':')
                    ++j;
                out += QStringView(sql).mid(i, j - i);
                i = j;
                continue;
            }
            if (isIdentifierStart(next)) {
                qsizetype j = i + 1;
                while (j < n && (sql.at(j).isLetterOrNumber() || sql.at(j) == u'_'))
                    ++j;
                const QString name = sql.mid(i + 1, j - i - 1).toLower();
                qsizetype index = names.indexOf(name);
                if (index < 0) {
                    names << name;
                    index = names.size() - 1;
                }
                out += u'$' + QString::number(index + 1);
                i = j;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

QString withoutLeadingComments(const QString &sql)
{
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c.isSpace()) {
            ++i;
        } else if ((c == u'-' || c == u'/') && i + 1 < n
                   && sql.at(i + 1) == (c == u'-' ? u'-' : u'*')) {
            // The test above admits comment starts and nothing else, because skipNonCode would
            // also pass over a literal, which is text to keep here. It also means that -1 cannot
            // come back.
            i = skipNonCode(sql, i);
        } else {
            break;
        }
    }
    return sql.mid(i);
}

} // namespace kest::db::detail
