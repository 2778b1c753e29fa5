#include "importengine/zelImporterText.h"

#include "importengine/zelImporterTexts.h"
#include "importengine/zelImporterValue.h"

#include <QHash>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <stdexcept>

namespace kest::importengine {

namespace {
const QChar kCR(13);
const QChar kLF(10);
const QChar kJoined(1);
} // namespace

// ---------------------------------------------------------------- text helpers

void StripNulls(QString &text)
{
    text.remove(QChar(0));
}

QString JoinQuotedLineBreaks(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool inside = false;
    const int n = int(text.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (!inside) {
            out += c;
            if (c == QLatin1Char('"'))
                inside = true;
            continue;
        }
        if (c == QLatin1Char('"')) {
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
            if ((c == kCR && prev == kLF) || (c == kLF && prev == kCR))
                continue;
            out += kJoined;
        } else {
            out += c;
        }
    }
    return out;
}

QString JoinShortLines(const QString &text)
{
    const int n = int(text.size());
    int maxLength = 0;
    int current = 0;
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == kCR || c == kLF) {
            maxLength = std::max(maxLength, current);
            current = 0;
        } else {
            ++current;
        }
    }
    QString out;
    out.reserve(n);
    int count = 0;
    bool blankSinceOrdinary = false;
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == kCR || c == kLF) {
            if (count == 0 || count >= maxLength) {
                out += c;
                count = 0;
            } else if (!blankSinceOrdinary) {
                out += QLatin1Char(' ');
                ++count;
                blankSinceOrdinary = true;
            }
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
    list.replace(QStringLiteral("tab"), QStringLiteral("\t"), Qt::CaseInsensitive);
    list.replace(QStringLiteral("$09"), QStringLiteral("\t"));
    if (list.size() > 50)
        throw EImporterException(Fmt(
            QStringLiteral("Trop de délimiteurs candidats (%d, 50 au plus) : %s"), int(list.size()), candidates));
    QChar best(0);
    int bestCount = 0;
    for (QChar candidate : list) {
        const int count = int(sample.count(candidate));
        if (count > bestCount) {
            bestCount = count;
            best = candidate;
        }
    }
    return best;
}

int CountCsvFields(const QString &line, QChar delimiter, QChar quote)
{
    const int n = int(line.size());
    if (n == 0)
        return 1;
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
        if (i == n - 1 || line.at(i + 1) == delimiter) {
            inside = false;
        } else if (line.at(i + 1) == quote) {
            const bool pairEndsLine = i + 1 == n - 1;
            const bool pairBeforeDelimiter = i + 2 < n && line.at(i + 2) == delimiter;
            if (!pairEndsLine && !pairBeforeDelimiter)
                ++i;
        }
    }
    return 1 + delimiters;
}

QString CutDelimitedField(const QString &line, int fieldNumber, QChar delimiter, QChar quote)
{
    const int n = int(line.size());
    if (n == 0)
        return {};
    if (n == 1)
        return line;
    const QChar *d = line.constData();
    int field = 1;
    int i = 0;
    // Skip to the start of the wanted field without building skipped ones.
    while (field < fieldNumber) {
        if (i >= n)
            return {};
        if (d[i] == quote) {
            ++i;
            while (i < n) {
                if (d[i] == quote) {
                    if (i + 1 < n && d[i + 1] == quote) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
        }
        while (i < n && d[i] != delimiter) {
            if (d[i] == quote && i + 1 < n && d[i + 1] == quote)
                ++i;
            ++i;
        }
        if (i >= n)
            return {};
        ++i; // the delimiter
        ++field;
    }
    if (i >= n)
        return {};
    QString out;
    if (d[i] == quote) {
        ++i;
        int start = i;
        while (i < n) {
            if (d[i] == quote) {
                out.append(d + start, i - start);
                if (i + 1 < n && d[i + 1] == quote) {
                    out += quote;
                    i += 2;
                    start = i;
                    continue;
                }
                ++i;
                start = -1;
                break;
            }
            ++i;
        }
        if (start >= 0) { // quoted text not closed: the rest of the line
            out.append(d + start, n - start);
            return out;
        }
    }
    // Unquoted part (or what follows the closing quote) up to the delimiter.
    int start = i;
    while (i < n && d[i] != delimiter) {
        if (d[i] == quote && i + 1 < n && d[i + 1] == quote) {
            out.append(d + start, i - start + 1);
            i += 2;
            start = i;
            continue;
        }
        ++i;
    }
    out.append(d + start, i - start);
    return out;
}

// ---------------------------------------------------------------- encodings

namespace {

enum class Codec { Utf8, Utf16LE, Ascii, Iconv };

struct EncodingChoice {
    Codec codec = Codec::Utf8;
    QByteArray iconvName;
};

EncodingChoice chooseEncoding(const QString &name)
{
    EncodingChoice c;
    if (name == QLatin1String("ANSI")) {
        // This program's "ANSI" code page is windows-1252 on every system.
        c.codec = Codec::Iconv;
        c.iconvName = "WINDOWS-1252";
    } else if (name == QLatin1String("ASCII")) {
        c.codec = Codec::Ascii;
    } else if (name.startsWith(QLatin1String("CP"))) {
        c.codec = Codec::Iconv;
        c.iconvName = "CP" + QByteArray::number(IntegerOrZero(name.mid(2)));
    } else if (name.startsWith(QLatin1String("UNICODE"))) {
        c.codec = Codec::Utf16LE;
    }
    return c;
}

iconv_t openIconv(const QByteArray &from)
{
    iconv_t cd = iconv_open("UTF-16LE", from.constData());
    if (cd == iconv_t(-1))
        throw std::runtime_error(("Code page inconnue : " + from).toStdString());
    return cd;
}

/// Decodes through iconv, keeping an incomplete trailing sequence in `rest`.
void iconvDecode(iconv_t cd, QByteArray &input, QString &out, bool flush)
{
    QByteArray buffer(int(input.size() * 4 + 16), Qt::Uninitialized);
    char *in = input.data();
    size_t inLeft = size_t(input.size());
    while (inLeft > 0) {
        char *outp = buffer.data();
        size_t outLeft = size_t(buffer.size());
        const size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
        out.append(reinterpret_cast<const QChar *>(buffer.constData()),
                   qsizetype((buffer.size() - qsizetype(outLeft)) / 2));
        if (r != size_t(-1))
            break;
        if (errno == EILSEQ || (errno == EINVAL && flush)) {
            out += QChar(QChar::ReplacementCharacter);
            ++in;
            --inLeft;
        } else if (errno == EINVAL) {
            break; // incomplete sequence: wait for more bytes
        }
        // E2BIG: loop with the same buffer
    }
    input = QByteArray(in, qsizetype(inLeft));
}

QString decodeAscii(const QByteArray &bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *o = out.data();
    for (char ch : bytes)
        *o++ = (uchar(ch) < 128) ? QChar(uchar(ch)) : QChar(QLatin1Char('?'));
    return out;
}

} // namespace

QString DecodeText(const QByteArray &bytes, const QString &encodingName)
{
    const EncodingChoice choice = chooseEncoding(encodingName);
    QString out;
    switch (choice.codec) {
    case Codec::Utf8:
        out = QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
        break;
    case Codec::Utf16LE: {
        QByteArray b = bytes.startsWith("\xFF\xFE") ? bytes.mid(2) : bytes;
        out = QString::fromUtf16(reinterpret_cast<const char16_t *>(b.constData()), b.size() / 2);
        break;
    }
    case Codec::Ascii:
        out = decodeAscii(bytes);
        break;
    case Codec::Iconv: {
        iconv_t cd = openIconv(choice.iconvName);
        QByteArray input = bytes;
        iconvDecode(cd, input, out, true);
        iconv_close(cd);
        break;
    }
    }
    return out;
}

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
    if (m_size > 0) {
        uchar *p = m_file.map(0, m_size);
        if (!p)
            throw std::runtime_error(m_file.errorString().toStdString());
        m_data = reinterpret_cast<const char *>(p);
    }
    qint64 pos = 0;
    if (m_size >= 3 && std::memcmp(m_data, "\xEF\xBB\xBF", 3) == 0)
        pos = 3;
    m_lineStarts.reserve(int(m_size / 40) + 1);
    while (pos < m_size) {
        m_lineStarts.append(pos);
        const void *nl = std::memchr(m_data + pos, '\n', size_t(m_size - pos));
        if (!nl)
            break;
        pos = static_cast<const char *>(nl) - m_data + 1;
    }
}

ImpMappedText::~ImpMappedText() = default;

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
    return QString::fromUtf8(m_data + start, end - start);
}

// ---------------------------------------------------------------- stream reader

struct ImpStreamReader::Decoder {
    EncodingChoice choice;
    std::unique_ptr<QStringDecoder> qt;
    iconv_t cd = iconv_t(-1);
    QByteArray pending;
    bool atStart = true;

    ~Decoder()
    {
        if (cd != iconv_t(-1))
            iconv_close(cd);
    }
    void reset()
    {
        pending.clear();
        atStart = true;
        if (choice.codec == Codec::Utf8)
            qt = std::make_unique<QStringDecoder>(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        else if (choice.codec == Codec::Utf16LE)
            qt = std::make_unique<QStringDecoder>(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
        if (choice.codec == Codec::Iconv) {
            if (cd != iconv_t(-1))
                iconv_close(cd);
            cd = openIconv(choice.iconvName);
        }
    }
    QString decode(const QByteArray &bytes, bool last)
    {
        QString out;
        switch (choice.codec) {
        case Codec::Utf8:
        case Codec::Utf16LE:
            out = (*qt)(bytes);
            break;
        case Codec::Ascii:
            out = decodeAscii(bytes);
            break;
        case Codec::Iconv:
            pending += bytes;
            iconvDecode(cd, pending, out, last);
            break;
        }
        if (atStart && !out.isEmpty()) {
            atStart = false;
            if (out.at(0) == QChar(0xFEFF))
                out.remove(0, 1);
        }
        return out;
    }
};

ImpStreamReader::ImpStreamReader(const QString &fileName, const QString &encodingName)
    : m_file(fileName), m_encoding(encodingName), m_decoder(std::make_unique<Decoder>())
{
    if (!m_file.open(QIODevice::ReadOnly))
        throw std::runtime_error(m_file.errorString().toStdString());
    m_decoder->choice = chooseEncoding(encodingName);
    m_decoder->reset();
}

ImpStreamReader::~ImpStreamReader() = default;

bool ImpStreamReader::fillBuffer()
{
    if (m_eof)
        return false;
    // About 4,096 characters at a time.
    const QByteArray bytes = m_file.read(m_decoder->choice.codec == Codec::Utf16LE ? 8192 : 4096);
    if (bytes.isEmpty()) {
        m_eof = true;
        if (m_decoder->choice.codec == Codec::Iconv && !m_decoder->pending.isEmpty())
            m_buffer += m_decoder->decode(QByteArray(), true);
        return false;
    }
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer += m_decoder->decode(bytes, false);
    return true;
}

bool ImpStreamReader::atEnd()
{
    while (m_pos >= m_buffer.size()) {
        if (!fillBuffer())
            return m_pos >= m_buffer.size();
    }
    return false;
}

QString ImpStreamReader::readLine()
{
    int from = m_pos;
    for (;;) {
        const int n = int(m_buffer.size());
        int i = from;
        while (i < n && m_buffer.at(i) != kLF && m_buffer.at(i) != kCR)
            ++i;
        if (i < n) {
            if (m_buffer.at(i) == kCR && i + 1 >= n && !m_eof) {
                // A CR at the end of the buffer may be the first half of CR LF.
                const int offset = i - m_pos;
                fillBuffer();
                from = m_pos + offset; // scan again from the CR
                continue;
            }
            QString line = m_buffer.mid(m_pos, i - m_pos);
            int next = i + 1;
            if (m_buffer.at(i) == kCR && next < m_buffer.size() && m_buffer.at(next) == kLF)
                ++next;
            m_pos = next;
            return line;
        }
        const int offset = i - m_pos;
        if (!fillBuffer()) {
            QString line = m_buffer.mid(m_pos);
            m_pos = int(m_buffer.size());
            return line;
        }
        from = m_pos + offset;
    }
}

void ImpStreamReader::rewind()
{
    m_file.seek(0);
    m_buffer.clear();
    m_pos = 0;
    m_eof = false;
    m_decoder->reset();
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
    if (expression.startsWith(QLatin1String("/i/"))) {
        p.caseInsensitive = true;
        p.pattern = expression.mid(3);
    }
    return p;
}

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

QRegularExpression MakeRegex(const QString &pattern, bool caseInsensitive)
{
    return QRegularExpression(pattern, caseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                                       : QRegularExpression::DotMatchesEverythingOption);
}

const QRegularExpression &CachedRegex(const QString &pattern, bool caseInsensitive)
{
    thread_local QHash<QString, QRegularExpression> cache;
    const QString key = (caseInsensitive ? QLatin1Char('i') : QLatin1Char('s')) + pattern;
    auto it = cache.find(key);
    if (it != cache.end())
        return it.value();
    QRegularExpression re = MakeRegex(pattern, caseInsensitive);
    if (!re.isValid())
        throw EImporterException(Fmt(QStringLiteral("Expression régulière incorrecte \"%s\" : %s"), pattern,
                                     re.errorString()));
    re.optimize();
    if (cache.size() > 2000)
        cache.clear();
    return cache.insert(key, re).value();
}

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
                while (j < n && replacement.at(j).isDigit() && group * 10 + replacement.at(j).digitValue() <= m.lastCapturedIndex()) {
                    group = group * 10 + replacement.at(j).digitValue();
                    ++j;
                }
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
