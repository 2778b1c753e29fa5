/*
 * Turns the bytes or text of an import file into lines, and supplies the delimiter guessing, field
 * counting and pattern handling that work on them. Text already in memory can first have its
 * broken lines joined and then be cut by SplitLines. Files are read in one of two ways:
 * ImpMappedText maps a UTF-8 file, indexes its line starts once and decodes a line when asked,
 * while ImpStreamReader goes forward through a small buffer in the chosen encoding. The pattern
 * parsers strip prefixes into flags, with which a caller can then ask CachedRegex for the compiled
 * expression.
 */
#include "importengine/zelImporterText.h"

#include "importengine/zelImporterTexts.h"
#include "importengine/zelImporterValue.h"

#include <QHash>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstring>
#include <stdexcept>

namespace kest::importengine {

namespace {
const QChar kCR(13);
const QChar kLF(10);
// Replaces a line break found inside quotes. It is neither CR nor LF, so SplitLines later leaves
// the quoted field in one line.
const QChar kJoined(1);
} // namespace

// ---------------------------------------------------------------- text helpers

void StripNulls(QString &text)
{
    text.remove(QChar(0));
}

namespace {

/// Follows the lines of a text whose lines are joined by CR LF, for the
/// joining routines: each LF ends a line of the text, and an LF kept in the
/// result begins a line of the result there.
struct LineStarts {
    std::vector<int> *starts;
    int line = 0;
    explicit LineStarts(std::vector<int> *s) : starts(s)
    {
        if (starts) {
            starts->clear();
            starts->push_back(0);
        }
    }
    void passed(QChar c, bool kept)
    {
        if (c != kLF)
            return;
        // Counts dropped breaks too, otherwise the entries after a joined line would point too
        // early in the source.
        ++line;
        if (kept && starts)
            starts->push_back(line);
    }
};

} // namespace

// Walks the text once, toggling between outside and inside quotes. A quote opens wherever it
// stands, not just at a field's start, and one that is never closed joins everything up to the end
// of the text.
QString JoinQuotedLineBreaks(const QString &text, std::vector<int> *lineStarts)
{
    QString out;
    out.reserve(text.size());
    LineStarts lines(lineStarts);
    bool inside = false;
    const int n = int(text.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (!inside) {
            out += c;
            lines.passed(c, true);
            if (c == QLatin1Char('"'))
                inside = true;
            continue;
        }
        lines.passed(c, false);
        if (c == QLatin1Char('"')) {
            // A doubled quote is data: both characters are copied and skipped together, so the
            // second one can't close the field.
            if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                out += c;
                out += c;
                ++i;
            } else {
                inside = false;
                out += c;
            }
        } else if (c == kCR || c == kLF) {
            const QChar prev = i > 0 ? text.at(i - 1) : QChar();
            // Makes CR LF, or LF CR, one joining character instead of two. The test looks at the
            // source text, so an alternating run such as CR LF CR LF also gives just one.
            if ((c == kCR && prev == kLF) || (c == kLF && prev == kCR))
                continue;
            out += kJoined;
        } else {
            out += c;
        }
    }
    return out;
}

// Works in two passes: the first finds the longest line, the second keeps a break only after a
// line of at least that length or after an empty one. With a longest line of 8,
// "abcdefgh\r\nab\r\ncd" becomes "abcdefgh\r\nab cd".
QString JoinShortLines(const QString &text, std::vector<int> *lineStarts)
{
    const int n = int(text.size());
    int maxLength = 0;
    int current = 0;
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == kCR || c == kLF) {
            // Measured at a break, so a last line without one doesn't count towards the maximum.
            maxLength = std::max(maxLength, current);
            current = 0;
        } else {
            ++current;
        }
    }
    QString out;
    out.reserve(n);
    LineStarts lines(lineStarts);
    int count = 0;
    bool blankSinceOrdinary = false;
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == kCR || c == kLF) {
            // The zero case also keeps the LF of a CR LF whose CR was just kept, since keeping the
            // CR resets the count.
            const bool kept = count == 0 || count >= maxLength;
            if (kept) {
                // The flag allows one space for a run of dropped breaks, so CR LF doesn't give
                // two. That space counts towards the length of the line being built.
                out += c;
                count = 0;
            } else if (!blankSinceOrdinary) {
                out += QLatin1Char(' ');
                ++count;
                blankSinceOrdinary = true;
            }
            lines.passed(c, kept);
            continue;
        }
        out += c;
        ++count;
        blankSinceOrdinary = false;
    }
    return out;
}

QChar DetectDelimiter(const QString &sample, const QString &candidates)
{
    QString list = candidates.isEmpty() ? QStringLiteral(",;\t;|") : candidates;
    // Lets the candidate list spell a tab as "tab" in any case or as "$09". The limit of 50
    // applies to the list after these replacements.
    list.replace(QStringLiteral("tab"), QStringLiteral("\t"), Qt::CaseInsensitive);
    list.replace(QStringLiteral("$09"), QStringLiteral("\t"));
    if (list.size() > 50)
        throw EImporterException(Fmt(
            QStringLiteral("Trop de délimiteurs candidats (%d, 50 au plus) : %s"), int(list.size()), candidates));
    QChar best(0);
    int bestCount = 0;
    for (QChar candidate : list) {
        const int count = int(sample.count(candidate));
        // Strictly greater, so on a tie the earlier candidate wins: "a;b,c" gives the comma with
        // the default list. When no candidate occurs, the result stays the null character.
        if (count > bestCount) {
            bestCount = count;
            best = candidate;
        }
    }
    return best;
}

// Counts delimiters outside quotes and adds one, so an empty line has one field. For example,
// "a;b;c" gives 3 with ';', but 2 when the quote character surrounds a;b.
int CountCsvFields(const QString &line, QChar delimiter, QChar quote)
{
    const int n = int(line.size());
    if (n == 0)
        return 1;
    // Character 0 or 255 as the quote turns quoting off; every delimiter then counts.
    const bool quoting = quote != QChar(0) && quote != QChar(255);
    bool inside = false;
    int delimiters = 0;
    for (int i = 0; i < n; ++i) {
        const QChar c = line.at(i);
        if (!inside) {
            if (quoting && c == quote)
                inside = true;
            else if (c == delimiter)
                ++delimiters;
            continue;
        }
        if (c != quote)
            continue;
        // Inside quotes, a quote closes the field only at the end of the line or right before a
        // delimiter. A single quote followed by other text is taken as data.
        if (i == n - 1 || line.at(i + 1) == delimiter) {
            inside = false;
        } else if (line.at(i + 1) == quote) {
            const bool pairEndsLine = i + 1 == n - 1;
            const bool pairBeforeDelimiter = i + 2 < n && line.at(i + 2) == delimiter;
            // A doubled quote is skipped as data unless the line's end or a delimiter follows it.
            // In that case the second quote is left for the next turn, which closes the field
            // there.
            if (!pairEndsLine && !pairBeforeDelimiter)
                ++i;
        }
    }
    return 1 + delimiters;
}

// ---------------------------------------------------------------- encodings

kest::text::TextCodec CodecForEncoding(const QString &encodingName)
{
    // The names are compared with case, and one that matches no branch ends up as UTF-8.
    if (encodingName == QLatin1String("ANSI") || encodingName == QLatin1String("ASCII"))
        return kest::text::TextCodec::forName(encodingName);
    if (encodingName.startsWith(QLatin1String("CP")))
        return kest::text::TextCodec::forName(QStringLiteral("CP%1").arg(IntegerOrZero(encodingName.mid(2))));
    if (encodingName.startsWith(QLatin1String("UNICODE")))
        return kest::text::TextCodec::forName(QStringLiteral("UTF-16LE"));
    return kest::text::TextCodec::forName(QStringLiteral("UTF-8"));
}

QString DecodeText(const QByteArray &bytes, const QString &encodingName)
{
    return CodecForEncoding(encodingName).decode(bytes);
}

// CR LF, a lone CR and a lone LF each end a line. Empty lines are kept, but a break at the very
// end adds none: "a\r\n\r\nb\n" gives "a", "" and "b", and an empty text gives an empty list.
QStringList SplitLines(const QString &text)
{
    QStringList lines;
    const int n = int(text.size());
    int start = 0;
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == kLF || c == kCR) {
            lines.append(text.mid(start, i - start));
            if (c == kCR && i + 1 < n && text.at(i + 1) == kLF)
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

// ---------------------------------------------------------------- memory-mapped text

ImpMappedText::ImpMappedText(const QString &fileName) : m_file(fileName)
{
    if (!m_file.open(QIODevice::ReadOnly))
        throw std::runtime_error(m_file.errorString().toStdString());
    m_size = m_file.size();
    // An empty file is not mapped, as a mapping needs a length; it simply has no lines.
    if (m_size > 0) {
        uchar *p = m_file.map(0, m_size);
        if (!p)
            throw std::runtime_error(m_file.errorString().toStdString());
        m_data = reinterpret_cast<const char *>(p);
    }
    qint64 pos = 0;
    // Starts the first line after the UTF-8 byte order mark, so the mark never shows up in its
    // text.
    if (m_size >= 3 && std::memcmp(m_data, "\xEF\xBB\xBF", 3) == 0)
        pos = 3;
    m_lineStarts.reserve(int(m_size / 40) + 1);
    while (pos < m_size) {
        m_lineStarts.append(pos);
        // Only LF ends a line here, so a lone CR stays inside it, unlike in SplitLines and
        // ImpStreamReader. A file ending in LF gets no extra empty line, because the loop stops at
        // m_size.
        const void *nl = std::memchr(m_data + pos, '\n', size_t(m_size - pos));
        if (!nl)
            break;
        pos = static_cast<const char *>(nl) - m_data + 1;
        // Gives pages back while indexing, so that scanning a large file doesn't keep all of it
        // resident.
        releaseBefore(pos);
    }
    // The reading starts again from the first line.
    releaseBefore(m_size);
    m_releasedTo = 0;
}

// Drops the mapped pages before the offset, in steps of at least 8 MB to keep system calls rare.
// An offset of m_size skips that threshold, which lets the constructor release the remainder after
// indexing.
void ImpMappedText::releaseBefore(qint64 offset) const
{
#if defined(Q_OS_LINUX)
    // The mapping is read-only and shared: a page given back costs nothing to
    // the file and is read from it again if needed.
    constexpr qint64 Step = 8 << 20;
    const qint64 page = qint64(sysconf(_SC_PAGESIZE));
    if (offset < m_releasedTo + Step && offset < m_size)
        return;
    // madvise needs a page-aligned start, so the end is rounded down and m_releasedTo stays a
    // multiple of the page size. With 4096-byte pages, offset 8400000 gives 8396800; the page
    // holding the offset itself is kept.
    const qint64 end = offset / page * page;
    if (end > m_releasedTo) {
        madvise(const_cast<char *>(m_data) + m_releasedTo, size_t(end - m_releasedTo), MADV_DONTNEED);
        m_releasedTo = end;
    }
#else
    Q_UNUSED(offset);
#endif
}

// Destroying m_file also removes its mapping. Strings returned by line() are decoded copies and
// outlive it.
ImpMappedText::~ImpMappedText() = default;

// Takes the bytes up to the next indexed start, or to the end of the file for the last line, and
// drops the LF and one CR before it. A number out of range gives an empty string.
QString ImpMappedText::line(int n) const
{
    if (n < 0 || n >= m_lineStarts.size())
        return {};
    const qint64 start = m_lineStarts.at(n);
    qint64 end = n + 1 < m_lineStarts.size() ? m_lineStarts.at(n + 1) : m_size;
    if (end > start && m_data[end - 1] == '\n')
        --end;
    if (end > start && m_data[end - 1] == '\r')
        --end;
    if (start < m_releasedTo)
        m_releasedTo = 0; // read again from an earlier line: release from the start again as it goes on
    else
        releaseBefore(start);
    return QString::fromUtf8(m_data + start, end - start);
}

// ---------------------------------------------------------------- stream reader

// Lines are cut in the bytes and each line is decoded on its own: in UTF-8,
// in every code page and in UTF-16 a line break can't be part of another
// character, so no character is ever split between two lines.

ImpStreamReader::ImpStreamReader(const QString &fileName, const QString &encodingName)
    : m_file(fileName), m_codec(CodecForEncoding(encodingName))
{
    if (!m_file.open(QIODevice::ReadOnly))
        throw std::runtime_error(m_file.errorString().toStdString());
    // Decides whether breaks are searched by byte or by two-byte code unit.
    m_wide = m_codec.name().startsWith(QLatin1String("UTF-16"));
}

ImpStreamReader::~ImpStreamReader() = default;

// Appends up to 4096 bytes after discarding those already consumed. This moves m_pos back to 0, so
// callers must hold positions relative to m_pos across the call. An empty read sets m_eof, and
// later calls return false until rewind().
bool ImpStreamReader::fillBuffer()
{
    if (m_eof)
        return false;
    const QByteArray bytes = m_file.read(4096);
    if (bytes.isEmpty()) {
        m_eof = true;
        return false;
    }
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer += bytes;
    return true;
}

// May read from the file to find out, but consumes nothing. Test it before readLine(), which
// returns an empty string at the end just as it does for an empty line.
bool ImpStreamReader::atEnd()
{
    while (m_pos >= m_buffer.size()) {
        if (!fillBuffer())
            return m_pos >= m_buffer.size();
    }
    return false;
}

namespace {
/// Position of the next line break (LF or CR) at or after `from`, -1 when
/// the buffer holds none; in UTF-16 only whole code units count.
qsizetype findBreak(const QByteArray &b, qsizetype from, bool wide)
{
    const qsizetype n = b.size();
    if (!wide) {
        for (qsizetype i = from; i < n; ++i)
            if (b.at(i) == '\n' || b.at(i) == '\r')
                return i;
        return -1;
    }
    // Stepping by two from a code unit boundary keeps a 0A byte in the high half of a character
    // from passing for a line break; the zero test rules out characters such as U+010A.
    for (qsizetype i = from; i + 1 < n; i += 2)
        if ((b.at(i) == '\n' || b.at(i) == '\r') && b.at(i + 1) == 0)
            return i;
    return -1;
}
} // namespace

QString ImpStreamReader::readLine()
{
    const int unit = m_wide ? 2 : 1;
    qsizetype scanned = m_pos;
    for (;;) {
        const qsizetype i = findBreak(m_buffer, scanned, m_wide);
        if (i >= 0) {
            const bool cr = m_buffer.at(i) == '\r';
            // Without this wait, a CR LF split between two reads would end the line at the CR and
            // yield a false empty line for the LF. At the end of the file m_eof is set, and the CR
            // is then accepted alone.
            if (cr && i + unit >= m_buffer.size() && !m_eof) {
                // A CR at the end of the buffer may be the first half of CR LF.
                const qsizetype offset = i - m_pos;
                fillBuffer();
                scanned = m_pos + offset; // look at the CR again with more bytes behind it
                continue;
            }
            QString line = decodeLine(m_buffer.mid(m_pos, i - m_pos));
            qsizetype next = i + unit;
            if (cr && next + unit <= m_buffer.size() && m_buffer.at(next) == '\n'
                && (!m_wide || m_buffer.at(next + 1) == 0))
                next += unit;
            m_pos = int(next);
            return line;
        }
        const qsizetype offset = m_buffer.size() - m_pos;
        // No break is left in the file, so what remains is the last line.
        if (!fillBuffer()) {
            QString line = decodeLine(m_buffer.mid(m_pos));
            m_pos = int(m_buffer.size());
            return line;
        }
        // Resumes where the search stopped instead of rescanning the line. In UTF-16 an odd offset
        // is rounded down, 5 to 4 for example, so that a code unit cut in half is examined again
        // once complete.
        scanned = m_pos + (m_wide ? offset & ~qsizetype(1) : offset);
    }
}

QString ImpStreamReader::decodeLine(const QByteArray &bytes)
{
    QString line = m_codec.decode(bytes);
    // Only the first line after opening or rewind() can lose a leading U+FEFF; later ones keep it
    // as text.
    if (m_first) {
        m_first = false;
        if (!line.isEmpty() && line.at(0) == QChar(0xFEFF))
            line.remove(0, 1);
    }
    return line;
}

void ImpStreamReader::rewind()
{
    // The buffer, m_eof and m_first must be reset along with the file position: stale bytes would
    // be returned first, and a set m_eof would block further reads.
    m_file.seek(0);
    m_buffer.clear();
    m_pos = 0;
    m_eof = false;
    m_first = true;
}

// ---------------------------------------------------------------- regular expressions

ImpPattern ParsePositionPattern(const QString &expression)
{
    ImpPattern p;
    p.pattern = expression;
    if (expression.startsWith(QLatin1Char('!'))) {
        p.negated = true;
        p.pattern = expression.mid(1);
    }
    // Tests the whole expression, not what is left after '!'. So "!/i/abc" is negated but keeps
    // "/i/abc" as its pattern, with case still significant.
    if (expression.startsWith(QLatin1String("/i/"))) {
        p.caseInsensitive = true;
        p.pattern = expression.mid(3);
    }
    return p;
}

// Accepts both prefixes in sequence: "!/i/abc" is negated, ignores case and has the pattern "abc".
// A lone "!" is the pattern itself, not a negation of an empty one.
ImpPattern ParseCheckPattern(const QString &expression)
{
    ImpPattern p;
    p.pattern = expression;
    if (p.pattern.size() >= 2 && p.pattern.startsWith(QLatin1Char('!'))) {
        p.negated = true;
        p.pattern = p.pattern.mid(1);
    }
    if (p.pattern.startsWith(QLatin1String("/i/"))) {
        p.caseInsensitive = true;
        p.pattern = p.pattern.mid(3);
    }
    return p;
}

// Takes one prefix at most, so after '!' a "/i/" stays part of the pattern, unlike in
// ParseCheckPattern.
ImpPattern ParseTransformerPattern(const QString &expression)
{
    ImpPattern p;
    p.pattern = expression;
    if (expression.startsWith(QLatin1Char('!'))) {
        p.negated = true;
        p.pattern = expression.mid(1);
    } else if (expression.startsWith(QLatin1String("/i/"))) {
        p.caseInsensitive = true;
        p.pattern = expression.mid(3);
    }
    return p;
}

// The two options exclude each other: a dot matches line breaks only in the case-sensitive form.
QRegularExpression MakeRegex(const QString &pattern, bool caseInsensitive)
{
    return QRegularExpression(pattern, caseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                                       : QRegularExpression::DotMatchesEverythingOption);
}

// Keeps compiled expressions per thread, so no lock is needed. An invalid pattern throws before it
// is stored and is therefore compiled again on the next call.
QRegularExpression CachedRegex(const QString &pattern, bool caseInsensitive)
{
    thread_local QHash<QString, QRegularExpression> cache;
    // The leading letter separates the two variants of one pattern, which MakeRegex compiles with
    // different options.
    const QString key = (caseInsensitive ? QLatin1Char('i') : QLatin1Char('s')) + pattern;
    auto it = cache.find(key);
    if (it != cache.end())
        return it.value();
    QRegularExpression re = MakeRegex(pattern, caseInsensitive);
    if (!re.isValid())
        throw EImporterException(Fmt(QStringLiteral("Expression régulière incorrecte \"%s\" : %s"), pattern,
                                     re.errorString()));
    re.optimize();
    // Empties the whole cache once it has grown past 2000 entries, which bounds its memory when
    // patterns keep changing.
    if (cache.size() > 2000)
        cache.clear();
    return cache.insert(key, re).value();
}

// Copies the text between matches and expands the replacement for each match: $$ is a dollar, $&
// the whole match, $n and ${n} a group. A dollar before anything else, or at the end, stays as it
// is. Without a match the text comes back unchanged.
QString RegexReplaceAll(const QString &text, const QRegularExpression &expression, const QString &replacement)
{
    QString out;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = expression.globalMatch(text);
    if (!it.hasNext())
        return text;
    const int n = int(replacement.size());
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        for (int i = 0; i < n; ++i) {
            const QChar c = replacement.at(i);
            if (c != QLatin1Char('$') || i + 1 >= n) {
                out += c;
                continue;
            }
            const QChar k = replacement.at(i + 1);
            if (k == QLatin1Char('$')) {
                out += k;
                ++i;
            } else if (k == QLatin1Char('&')) {
                out += m.captured(0);
                ++i;
            } else if (k.isDigit()) {
                int j = i + 1;
                int group = 0;
                // Takes digits only as long as the number stays within the groups this match
                // captured. With one group, "$12" gives group 1 followed by a literal 2.
                while (j < n && replacement.at(j).isDigit() && group * 10 + replacement.at(j).digitValue() <= m.lastCapturedIndex()) {
                    group = group * 10 + replacement.at(j).digitValue();
                    ++j;
                }
                // Drops the dollar and a single digit and inserts nothing: with one group, "$57"
                // leaves "7".
                if (j == i + 1) { // group number beyond the expression's groups
                    ++j;
                    group = -1;
                }
                if (group >= 0)
                    out += m.captured(group);
                i = j - 1;
            } else if (k == QLatin1Char('{')) {
                const int close = int(replacement.indexOf(QLatin1Char('}'), i + 2));
                bool ok = false;
                // The braces separate a group number from digits after it, as in "${1}2". Without
                // a closing brace or a number between them, only the dollar is copied here and the
                // rest follows as plain text.
                const int group = close > 0 ? replacement.mid(i + 2, close - i - 2).toInt(&ok) : -1;
                if (ok) {
                    out += m.captured(group);
                    i = close;
                } else {
                    out += c;
                }
            } else {
                out += c;
            }
        }
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// Compiles outside the cache and reports failure through the result instead of throwing. The error
// text is written only for an invalid pattern, and the pointer may be null.
bool RegexIsValid(const QString &pattern, bool caseInsensitive, QString *error)
{
    const QRegularExpression re = MakeRegex(pattern, caseInsensitive);
    if (re.isValid())
        return true;
    if (error)
        *error = re.errorString();
    return false;
}

} // namespace kest::importengine
