#include "exporting/formats/CWRExporter.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/Wtool32.h"
#include "exporting/ExportCoreServices.h"
#include "exporting/formats/FixedWidthText.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"

#include <libpq-fe.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kest::exporting {

namespace {
constexpr qsizetype kSpoolChunk = qsizetype(1) << 20; // bytes of records kept in memory before they are spooled

const QString Module = QStringLiteral("CWR");

// One key for every program working on the same database: the CWR file number
// is read and recorded under it.
constexpr qint64 CwrNumberingLockKey = 0x4B65737443575231; // "KestCWR1"

// Trim as the records mean it: every character up to the blank goes at both ends.
// The bounds of what is left.
std::pair<qsizetype, qsizetype> trimmedBounds(QStringView text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && text[b].unicode() <= 0x20)
        ++b;
    while (e > b && text[e - 1].unicode() <= 0x20)
        --e;
    return {b, e};
}

QString trimBlanks(const QString &text)
{
    const auto [b, e] = trimmedBounds(text);
    if (b == 0 && e == text.size())
        return text;
    return text.mid(b, e - b);
}

QString upperAsciiLetters(const QString &text)
{
    QString s = text;
    for (QChar &ch : s) {
        if (ch.unicode() >= 'a' && ch.unicode() <= 'z')
            ch = QChar(char16_t(ch.unicode() - 32));
    }
    return s;
}

// CWR text before its width: trimmed, accents folded, a to z upper-cased. Most
// values are plain capitals already and go through untouched.
QString cwrTextValue(const QString &text)
{
    bool plain = true;
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c >= 0x80 || (c >= 'a' && c <= 'z')) {
            plain = false;
            break;
        }
    }
    const QString trimmed = trimBlanks(text);
    return plain ? trimmed : upperAsciiLetters(FoldAccents(trimmed));
}

// The ASCII characters of a set, as a table of the 128.
struct AsciiSet {
    bool in[128] = {};
    constexpr explicit AsciiSet(const char *signs)
    {
        in[int(' ')] = true;
        for (int c = '0'; c <= '9'; ++c)
            in[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c)
            in[c] = true;
        for (; *signs; ++signs)
            in[int(*signs)] = true;
    }
};

constexpr AsciiSet TitleAscii("!#$%&'()*+,./:;<=>?[\\]^_{}~-@\"`");
constexpr AsciiSet NameAscii("!#$%&'()+./?-@`");

bool inTitleSet(char32_t c)
{
    if (c < 0x80)
        return TitleAscii.in[c];
    static const QString signs = QStringLiteral("£€ÂÄÀÃÅÁÊËÉÈÎÏÌÍÔÖÕÒØÓÙÛÜÚŠÇÑÐŶŸÝŽÆ");
    return c <= 0xFFFF && signs.contains(QChar(char16_t(c)));
}

bool inNameSet(char16_t c)
{
    return c < 0x80 && NameAscii.in[c];
}

// FoldAccents of one character, without the call for those it leaves as they are.
int foldAccent(char16_t c, char16_t out[2])
{
    if (c < 192) {
        out[0] = c;
        return 1;
    }
    return FoldAccent(c, out);
}

// The percentage to two decimals, truncated toward zero: the limits compare in
// hundredths. The value is first rounded to six decimals, so that 100.07 read
// from a double counts as 10007 hundredths and not 10006.99….
qint64 truncatedHundredths(double value)
{
    return qint64(std::trunc(std::round(value * 1000000.0) / 10000.0));
}

// The integer a share field holds: the percentage in hundredths, truncated.
qint64 shareField(double percentage)
{
    return std::llrint(percentage * 10000.0) / 100;
}

// The elements of an array text "{a,b,c}" without its first and last characters,
// up to the first empty element and at most 1000, each read as a number (0 when it
// is none).
template <typename F>
void forEachArrayElement(const QString &arrayText, F &&f)
{
    if (arrayText.size() < 2)
        return;
    int count = 0;
    for (const QStringView p : QStringView(arrayText).sliced(1, arrayText.size() - 2).tokenize(u',')) {
        if (p.isEmpty() || count >= 1000)
            break;
        ++count;
        f(StrToIntOrZero(p.toString()));
    }
}

bool isDigit(char16_t c)
{
    return c >= '0' && c <= '9';
}

bool isUpperAscii(char16_t c)
{
    return c >= 'A' && c <= 'Z';
}

// An ISWC kept with its usual punctuation ("T-034.524.680-1") is written in the
// eleven characters of the field without it; anything else is written as given.
// A line break right after the check digit is kept with the number, as a pattern
// anchored with "$" lets it.
QString iswcField(const QString &iswc)
{
    QString compact;
    compact.reserve(iswc.size());
    for (QChar ch : iswc) {
        const char16_t c = ch.unicode();
        if (c != '-' && c != '.' && c != ' ')
            compact += ch;
    }
    if (compact.size() == iswc.size())
        return iswc;
    qsizetype n = compact.size();
    if (n == 12 && compact.at(11) == QLatin1Char('\n'))
        n = 11;
    if (n != 11 || (compact.at(0) != QLatin1Char('T') && compact.at(0) != QLatin1Char('t')))
        return iswc;
    for (qsizetype i = 1; i < 11; ++i) {
        if (!isDigit(compact.at(i).unicode()))
            return iswc;
    }
    compact[0] = QLatin1Char('T');
    return compact;
}

// Two letters, three letters or digits, seven digits: the shape of an ISRC.
bool isIsrc(const QString &isrc)
{
    if (isrc.size() != 12)
        return false;
    for (qsizetype i = 0; i < 12; ++i) {
        const char16_t c = isrc.at(i).unicode();
        const bool ok = i < 2 ? isUpperAscii(c) : i < 5 ? isUpperAscii(c) || isDigit(c) : isDigit(c);
        if (!ok)
            return false;
    }
    return true;
}

// The data module's own connection: its configuration row already holds the
// database identifier, so work identifiers are built through it.
bool isMainConnection(const kest::db::PgConnection &connection)
{
    return kest::core::DM && &connection == kest::core::DM->PgConnection1;
}

bool isRole(const QString &role, std::initializer_list<const char *> roles)
{
    for (const char *r : roles) {
        if (role == QLatin1String(r))
            return true;
    }
    return false;
}

bool isWriterRole(const QString &role)
{
    return isRole(role, {"A", "C", "AC", "CA", "AD", "AR"});
}

} // namespace

// ------------------------------------------------------------------ one record line

namespace {

// The longest record is 540 characters, and a character of the basic plane takes
// at most three bytes in UTF-8.
constexpr qsizetype kMaxLineBytes = 3 * 560 + 2;

// A character a record cannot hold as it stands: it becomes one blank (SafeText).
bool isControlOrSeparator(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool isSurrogatePair(QStringView text, qsizetype i)
{
    return QChar::isHighSurrogate(text[i].unicode()) && i + 1 < text.size()
           && QChar::isLowSurrogate(text[i + 1].unicode());
}

} // namespace

// One record, written in place at the end of the exporter's UTF-8 records: no
// field and no line is built apart. Each field has exactly the semantics of
// PadRight, PadLeft and IntToStrZeroPadded of the text SafeText gives (cut to
// its first n characters, or padded), a character outside the basic plane
// counting as the one blank it becomes. A record given up before end() leaves
// nothing behind.
class CWRExporter::Line
{
public:
    Line(CWRExporter &exporter, const char *type) : m_exporter(exporter), m_start(exporter.m_lines.size())
    {
        QByteArray &out = exporter.m_lines;
        out.resize(m_start + kMaxLineBytes);
        m_begin = out.data() + m_start;
        m_p = m_begin;
        lit(type);
    }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;
    ~Line()
    {
        if (m_p)
            m_exporter.m_lines.resize(m_start);
    }
    /// Ends the record with CR LF and counts it.
    void end()
    {
        *m_p++ = '\r';
        *m_p++ = '\n';
        Q_ASSERT(m_p - m_begin <= kMaxLineBytes);
        m_exporter.m_lines.resize(m_start + (m_p - m_begin));
        m_p = nullptr;
        m_exporter.lineAdded();
    }
    Line &lit(const char *s)
    {
        const size_t n = std::strlen(s);
        std::memcpy(m_p, s, n);
        m_p += n;
        return *this;
    }
    /// A short text as it stands (the header's sender type and dates).
    Line &raw(const QString &s)
    {
        const QByteArray bytes = s.toUtf8();
        std::memcpy(m_p, bytes.constData(), size_t(bytes.size()));
        m_p += bytes.size();
        return *this;
    }
    /// text n: cut to its first n characters or padded on the right with blanks
    Line &text(QStringView value, int width) { return pad(safe(value, width), width); }
    /// CWR text n: trimmed, accents folded, a to z upper-cased, then text n
    Line &cwrText(QStringView value, int width)
    {
        const auto [b, e] = trimmedBounds(value);
        int n = 0;
        for (qsizetype i = b; i < e && n < width; ++i) {
            const char16_t c = value[i].unicode();
            if (c < 0x80) {
                // ASCII: a to z upper-cased, a control character a blank
                *m_p++ = c < 0x20 || c == 0x7F ? ' ' : c >= 'a' && c <= 'z' ? char(c - 32) : char(c);
                ++n;
                continue;
            }
            if (isSurrogatePair(value, i)) {
                put(' ');
                ++n;
                ++i;
                continue;
            }
            char16_t folded[2];
            const int units = foldAccent(value[i].unicode(), folded);
            for (int u = 0; u < units && n < width; ++u, ++n) {
                const char16_t c = folded[u];
                putSafe(c >= 'a' && c <= 'z' ? char16_t(c - 32) : c);
            }
        }
        return pad(n, width);
    }
    /// number n: the decimal text zero-padded on the left, or its first n characters
    Line &number(qint64 value, int width)
    {
        if (value < 0)
            return lit(IntToStrZeroPadded(value, width).toLatin1().constData());
        if (value <= 0xFFFFFFFF) {
            // the common case: the digits from the right, zeros up to the width
            quint32 v = quint32(value);
            char *end = m_p + width;
            for (char *q = end; q > m_p;) {
                *--q = char('0' + v % 10);
                v /= 10;
            }
            if (v == 0) {
                m_p = end;
                return *this;
            }
        }
        // wider than the field: its first characters
        char digits[24];
        const int length = decimal(quint64(value), digits);
        const char *first = digits + sizeof digits - length;
        if (length >= width) {
            std::memcpy(m_p, first, size_t(width));
            m_p += width;
        } else {
            std::memset(m_p, '0', size_t(width - length));
            std::memcpy(m_p + (width - length), first, size_t(length));
            m_p += width;
        }
        return *this;
    }
    /// share: a percentage as five digits with two implied decimals
    Line &share(double percentage) { return number(shareField(percentage), 5); }
    /// two digits, "++" for a value they cannot hold (TwoDigits)
    Line &twoDigits(int value)
    {
        if (value < 0 || value >= 100)
            return lit("++");
        return number(value, 2);
    }
    /// "hhnnss" of a duration as a time of day (whole days dropped)
    Line &timeOfDay(int seconds)
    {
        int s = seconds % 86400;
        if (s < 0)
            s += 86400;
        return number(s / 3600, 2).number((s / 60) % 60, 2).number(s % 60, 2);
    }
    /// zero-padded n: cut to its first n characters, then zeros on the left
    Line &zeroPadded(QStringView value, int width)
    {
        const int n = std::min(safeLength(value), width);
        std::memset(m_p, '0', size_t(width - n));
        m_p += width - n;
        safe(value, n);
        return *this;
    }
    Line &blanks(int n)
    {
        std::memset(m_p, ' ', size_t(n));
        m_p += n;
        return *this;
    }
    /// party n: an id in decimal, left-justified
    Line &party(qint64 id, int width)
    {
        char digits[24];
        int length = decimal(id < 0 ? quint64(0) - quint64(id) : quint64(id), digits);
        if (id < 0)
            digits[sizeof digits - 1 - length++] = '-';
        const int n = std::min(length, width);
        std::memcpy(m_p, digits + sizeof digits - length, size_t(n));
        m_p += n;
        return pad(n, width);
    }
    /// text n of the identifier "<database>w<work>", or of the work's number alone
    /// when the database has no identifier
    Line &workIdentifier(const QString &zuudi, int idoeu, int width)
    {
        if (zuudi.isEmpty())
            return party(idoeu, width);
        int n = safe(zuudi, width);
        if (n < width) {
            put('w');
            ++n;
            char digits[24];
            int length = decimal(idoeu < 0 ? quint64(0) - quint64(qint64(idoeu)) : quint64(idoeu), digits);
            if (idoeu < 0)
                digits[sizeof digits - 1 - length++] = '-';
            const int more = std::min(length, width - n);
            std::memcpy(m_p, digits + sizeof digits - length, size_t(more));
            m_p += more;
            n += more;
        }
        return pad(n, width);
    }

private:
    static int decimal(quint64 value, char (&digits)[24])
    {
        int length = 0;
        do {
            digits[sizeof digits - 1 - length++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0);
        return length;
    }
    // The number of characters the text has once SafeText has gone over it.
    static int safeLength(QStringView value)
    {
        int n = 0;
        for (qsizetype i = 0; i < value.size(); ++i, ++n) {
            if (isSurrogatePair(value, i))
                ++i;
        }
        return n;
    }
    // Writes at most width characters of what SafeText makes of the text; returns
    // how many.
    int safe(QStringView value, int width)
    {
        int n = 0;
        for (qsizetype i = 0; i < value.size() && n < width; ++i, ++n) {
            const char16_t c = value[i].unicode();
            if (c < 0x80) {
                *m_p++ = c < 0x20 || c == 0x7F ? ' ' : char(c);
            } else if (isSurrogatePair(value, i)) {
                put(' ');
                ++i;
            } else {
                putSafe(c);
            }
        }
        return n;
    }
    Line &pad(int written, int width)
    {
        if (written < width)
            blanks(width - written);
        return *this;
    }
    void putSafe(char16_t c)
    {
        put(isControlOrSeparator(c) || QChar::isSurrogate(c) ? char16_t(' ') : c);
    }
    // One character of the basic plane (never a surrogate) in UTF-8.
    void put(char16_t c)
    {
        if (c < 0x80) {
            *m_p++ = char(c);
        } else if (c < 0x800) {
            *m_p++ = char(0xC0 | (c >> 6));
            *m_p++ = char(0x80 | (c & 0x3F));
        } else {
            *m_p++ = char(0xE0 | (c >> 12));
            *m_p++ = char(0x80 | ((c >> 6) & 0x3F));
            *m_p++ = char(0x80 | (c & 0x3F));
        }
    }

    CWRExporter &m_exporter;
    qsizetype m_start;
    char *m_begin = nullptr;
    char *m_p = nullptr;
};

// ------------------------------------------------------------------ third party

CWRThirdParty ReadCWRThirdParty(kest::db::PgConnection &connection, int AIdThirdParty)
{
    kest::db::PgQuery q(&connection);
    q.setSql(QStringLiteral(
        "SELECT t.nom, t.catexpcwr_receiver, t.catexpcwr_version, "
        "t.catexp_sacem_cwr_IgnoreORNForFilms AS ignoreornforfilms, "
        "s.wantsagreement, s.allowaccentsintitles, s.aggsprd "
        "FROM thirdparty t LEFT JOIN LATERAL ("
        " SELECT bool_or(p.wantsagreement) AS wantsagreement, "
        " bool_or(p.idsprd=319) AS allowaccentsintitles, "
        " array_agg(p.idsprd ORDER BY ts.idthirdpartysprd) AS aggsprd "
        " FROM thirdpartysprd ts JOIN sprd p ON p.idsprd=ts.idsprd "
        " WHERE ts.idthirdparty=t.idthirdparty) s ON TRUE "
        "WHERE t.idthirdparty=:idtp"));
    q.bind(QStringLiteral("idtp"), AIdThirdParty);
    q.open();
    CWRThirdParty row;
    if (q.eof())
        return row;
    row.found = true;
    row.nom = q.field(QStringLiteral("nom")).asString();
    row.catexpcwr_receiver = q.field(QStringLiteral("catexpcwr_receiver")).asString();
    row.catexpcwr_version = q.field(QStringLiteral("catexpcwr_version")).asString();
    auto flag = [&q](const char *name) {
        const auto f = q.field(QString::fromLatin1(name));
        return !f.isNull() && f.asBool();
    };
    row.ignoreOrnForFilms = flag("ignoreornforfilms");
    row.wantsagreement = flag("wantsagreement");
    row.allowAccentsInTitles = flag("allowaccentsintitles");
    row.aggsprd = q.field(QStringLiteral("aggsprd")).asString();
    return row;
}

// ------------------------------------------------------------------ construction

CWRExporter::CWRExporter(TReportCallback AReportCallBack, int AIdThirdParty,
                         const QString &Aregisteringcompany_IPI,
                         const QString &Aregisteringcompany_SenderID, int AWantedTisN,
                         const QString &ASubmitter_3LetterCode,
                         const QString &AReceiver_3LetterCode, const QString &AExportPath,
                         bool ALocalRegistration, bool AIncludeSE, bool ANewStyle,
                         kest::db::PgConnection &connection)
    : CWRExporter(std::move(AReportCallBack), ReadCWRThirdParty(connection, AIdThirdParty),
                  isMainConnection(connection) ? QString() : ReadConfigZuudi(connection),
                  Aregisteringcompany_IPI, Aregisteringcompany_SenderID, AWantedTisN,
                  ASubmitter_3LetterCode, AReceiver_3LetterCode, AExportPath, ALocalRegistration,
                  AIncludeSE, ANewStyle, &connection)
{
    m_zuuwiFromModule = isMainConnection(connection);
}

CWRExporter::CWRExporter(TReportCallback AReportCallBack, const CWRThirdParty &thirdParty,
                         const QString &zuudi, const QString &Aregisteringcompany_IPI,
                         const QString &Aregisteringcompany_SenderID, int AWantedTisN,
                         const QString &ASubmitter_3LetterCode,
                         const QString &AReceiver_3LetterCode, const QString &AExportPath,
                         bool ALocalRegistration, bool AIncludeSE, bool ANewStyle,
                         kest::db::PgConnection *connection)
    : AbstractExporter(std::move(AReportCallBack), thirdParty.nom),
      registeringcompany_IPI(Aregisteringcompany_IPI),
      registeringcompany_SenderID(Aregisteringcompany_SenderID), wantedTisN(AWantedTisN),
      Submitter_3LetterCode(ASubmitter_3LetterCode), ExportPath(AExportPath),
      LocalRegistration(ALocalRegistration), IncludeSE(AIncludeSE), NewStyle(ANewStyle),
      m_connection(connection)
{
    init(thirdParty, zuudi, AReceiver_3LetterCode);
}

void CWRExporter::init(const CWRThirdParty &thirdParty, const QString &zuudi,
                       const QString &AReceiver_3LetterCode)
{
    tpwantsproagreementnumber = thirdParty.wantsagreement;
    CWRVersion = thirdParty.catexpcwr_version.trimmed().isEmpty()
                     ? QStringLiteral("2.1")
                     : thirdParty.catexpcwr_version;
    SacemIgnoreOrnForFilms = thirdParty.ignoreOrnForFilms;
    Receiver_3LetterCode = thirdParty.found
                               ? PadLeft(thirdParty.catexpcwr_receiver, QLatin1Char('0'), 3)
                               : AReceiver_3LetterCode;
    AllowAccentsInTitles = thirdParty.allowAccentsInTitles;
    AggSprd = thirdParty.aggsprd;
    if (AggSprd.size() > 1 && AggSprd.startsWith(QLatin1Char('{'))
        && AggSprd.endsWith(QLatin1Char('}')))
        AggSprd = AggSprd.mid(1, AggSprd.size() - 2);
    const QStringList societies = AggSprd.split(QLatin1Char(','));
    for (int i = 0; i < societies.size() && i < 999; ++i) {
        if (societies.at(i).isEmpty())
            break;
        if (societies.at(i) == QLatin1String("38")) {
            m_plainTexts = true;
            break;
        }
    }
    m_zuudi = zuudi;

    if (m_connection) {
        qtisn = std::make_unique<kest::db::PgQuery>(m_connection);
    }
    NumberOfPasses = 2;
    ExportFormat = QStringLiteral("CWR") + CWRVersion;
    RegisterCwrReportClasses();
}

CWRExporter::~CWRExporter()
{
    try {
        ReleaseNumberingLock();
    } catch (...) {
        // The session is gone: the server has dropped the lock with it.
    }
}

kest::db::PgConnection &CWRExporter::connection() const
{
    if (!m_connection)
        throw ExportError(QStringLiteral("CWRExporter: no database connection"));
    return *m_connection;
}

QString CWRExporter::ExportType() const
{
    return QStringLiteral("CWR");
}

bool CWRExporter::DefineFilename(const QString &AFilename)
{
    return true;
}

// ------------------------------------------------------------------ text helpers

QString CWRExporter::Blanks(int n) const
{
    return n > 0 ? QString(n, QLatin1Char(' ')) : QString();
}

// Any text: the full Unicode upper-casing, and characters outside the basic plane.
QString CWRExporter::cleanTitleOfAnyText(const QString &text) const
{
    const QString upper = trimBlanks(AllowAccentsInTitles ? text : FoldAccents(text)).toUpper();
    QString s;
    s.reserve(upper.size());
    for (qsizetype i = 0; i < upper.size(); ++i) {
        char32_t c = upper.at(i).unicode();
        if (upper.at(i).isHighSurrogate() && i + 1 < upper.size()
            && upper.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(upper.at(i), upper.at(i + 1));
            ++i;
        }
        s += inTitleSet(c) ? QChar(char16_t(c)) : QLatin1Char(' ');
    }
    s = trimBlanks(s);
    if (m_plainTexts) {
        s.replace(QLatin1Char('_'), QLatin1Char(' '));
        s.replace(QLatin1Char('-'), QLatin1Char(' '));
    }
    return s;
}

namespace {

// The full upper-casing of the characters titles nearly always hold (Latin-1, the
// letters FoldAccents knows beyond it, punctuation and currency signs); -1 for any
// other character.
int knownUpperCase(char16_t c, char16_t out[2])
{
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
        out[0] = char16_t(c - 32);
        return 1;
    }
    switch (c) {
    case 0xFF: out[0] = 0x178; return 1; // ÿ Ÿ
    case 0xB5: out[0] = 0x39C; return 1; // µ Μ
    case 0xDF: out[0] = 'S'; out[1] = 'S'; return 2; // ß SS
    case 0x153: case 0x161: case 0x17E: case 0x177: out[0] = char16_t(c - 1); return 1; // œ š ž ŷ
    case 0x152: case 0x160: case 0x17D: case 0x176: case 0x178: out[0] = c; return 1;
    default: break;
    }
    if (c < 0x100 || (c >= 0x2000 && c <= 0x20CF)) {
        out[0] = c;
        return 1;
    }
    return -1;
}

} // namespace

QString CWRExporter::CleanCwrTitle(const QString &text) const
{
    // One pass into one string for the characters whose upper-casing is known; a
    // title with any other character takes the general way.
    const auto [b, e] = trimmedBounds(text);
    QString s(4 * (e - b), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(s.data());
    char16_t *p = out;
    for (qsizetype i = b; i < e; ++i) {
        char16_t folded[2] = {text.at(i).unicode(), 0};
        const int units = AllowAccentsInTitles ? 1 : foldAccent(folded[0], folded);
        for (int u = 0; u < units; ++u) {
            char16_t upper[2];
            const int n = knownUpperCase(folded[u], upper);
            if (n < 0)
                return cleanTitleOfAnyText(text);
            for (int k = 0; k < n; ++k)
                *p++ = inTitleSet(upper[k]) ? upper[k] : u' ';
        }
    }
    // blanks at both ends go, as the general way trims them
    char16_t *first = out;
    while (first < p && *first == u' ')
        ++first;
    while (p > first && p[-1] == u' ')
        --p;
    if (m_plainTexts) {
        for (char16_t *q = first; q < p; ++q) {
            if (*q == u'_' || *q == u'-')
                *q = u' ';
        }
    }
    if (first != out)
        std::copy(first, p, out);
    s.truncate(p - first);
    return s;
}

QString CWRExporter::CleanCwrName(const QString &text) const
{
    // One pass: the text trimmed, accents folded, a to z upper-cased, and every
    // character outside the names' set a blank (a character outside the basic
    // plane one blank). A name already in that form is given back as it is.
    const auto [b, e] = trimmedBounds(text);
    bool asItIs = b == 0 && e == text.size();
    for (qsizetype i = 0; asItIs && i < e; ++i) {
        const char16_t c = text.at(i).unicode();
        asItIs = inNameSet(c) && !(m_plainTexts && c == u'-');
    }
    if (asItIs)
        return text;
    QString s(2 * (e - b), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(s.data());
    char16_t *p = out;
    for (qsizetype i = b; i < e; ++i) {
        const char16_t ch = text.at(i).unicode();
        if (QChar::isHighSurrogate(ch) && i + 1 < e && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            *p++ = u' ';
            ++i;
            continue;
        }
        char16_t folded[2];
        const int units = foldAccent(ch, folded);
        for (int u = 0; u < units; ++u) {
            char16_t c = folded[u];
            if (c >= 'a' && c <= 'z')
                c = char16_t(c - 32);
            *p++ = inNameSet(c) && !(m_plainTexts && c == u'-') ? c : u' ';
        }
    }
    s.truncate(p - out);
    return s;
}

QString CWRExporter::CleanIsrc(const QString &text) const
{
    // Letters and digits only, accents folded and upper-cased; an ISRC already in
    // that form is given back as it is.
    const auto kept = [](char16_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); };
    bool asItIs = true;
    for (qsizetype i = 0; asItIs && i < text.size(); ++i)
        asItIs = kept(text.at(i).unicode());
    if (asItIs)
        return text;
    QString s(2 * text.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(s.data());
    char16_t *p = out;
    for (QChar ch : text) {
        char16_t folded[2];
        const int units = foldAccent(ch.unicode(), folded);
        for (int u = 0; u < units; ++u) {
            char16_t c = folded[u];
            if (c >= 'a' && c <= 'z')
                c = char16_t(c - 32);
            if (kept(c))
                *p++ = c;
        }
    }
    s.truncate(p - out);
    return s;
}

QString CWRExporter::CwrText(const QString &text, int width) const
{
    return PadRight(SafeText(cwrTextValue(text)), QLatin1Char(' '), width);
}

QString CWRExporter::CwrShare(double percentage) const
{
    return IntToStrZeroPadded(shareField(percentage), 5);
}

// ------------------------------------------------------------------ lines and counters

void CWRExporter::lineAdded()
{
    ++m_lineCount;
    if (m_lines.size() >= kSpoolChunk)
        spool();
}

QString CWRExporter::exportFolder() const
{
    return trimBlanks(ExportPath).isEmpty() ? kest::core::WorkingFolder
                                            : IncludeTrailingBackslashEx(ExportPath.trimmed());
}

// The records spooled in the export folder. The file is created as any file of the
// folder is (the mode the umask leaves, never a private 0600), so that a large
// export, renamed into place, reads like a small one written at once. It is removed
// unless it was kept.
class CWRExporter::SpoolFile : public QFile
{
public:
    using QFile::QFile;
    ~SpoolFile() override
    {
        if (!m_kept) {
            close();
            remove();
        }
    }
    /// A new file of a name no other file has in the folder, or null.
    static std::unique_ptr<SpoolFile> create(const QString &folder)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString name = folder + QStringLiteral("/.cwr-")
                                 + QString::number(QRandomGenerator::global()->generate64(), 36)
                                 + QStringLiteral(".part");
            auto file = std::make_unique<SpoolFile>(name);
            if (file->open(QIODevice::ReadWrite | QIODevice::NewOnly))
                return file;
            file->m_kept = true; // not ours: another file has the name, or the folder refuses
            if (QFile::exists(name))
                continue;
            break;
        }
        return nullptr;
    }
    void keep() { m_kept = true; }

private:
    bool m_kept = false;
};

void CWRExporter::spool()
{
    if (!m_spool) {
        const QString folder = exportFolder();
        // A folder that cannot take the file keeps the records in memory; SaveFile
        // then reports the folder as it always did.
        auto file = SpoolFile::create(folder.isEmpty() ? QStringLiteral(".") : QDir(folder).path());
        if (!file)
            return;
        m_spool = std::move(file);
        m_spoolFolder = folder;
    }
    if (m_spool->write(m_lines) != m_lines.size())
        throw ExportError(QStringLiteral("Impossible d'écrire le fichier %1 : %2")
                              .arg(m_spool->fileName(), m_spool->errorString()));
    m_lines.truncate(0);
}

void CWRExporter::nextDetailRecord()
{
    ++m_rs;
    ++nbrecs;
    ++nblinesintransaction;
}

void CWRExporter::WriteTo(Sink &sink) const
{
    auto copy = [&sink](QFile &from) {
        QByteArray chunk;
        while (!(chunk = from.read(kSpoolChunk)).isEmpty())
            sink.write(chunk);
    };
    if (m_spool) {
        m_spool->flush();
        const qint64 end = m_spool->pos();
        m_spool->seek(0);
        copy(*m_spool);
        m_spool->seek(end);
    } else if (!m_savedFile.isEmpty()) {
        QFile saved(m_savedFile);
        if (saved.open(QIODevice::ReadOnly))
            copy(saved);
    }
    sink.write(m_lines);
}

// ------------------------------------------------------------------ header, groups, trailer

void CWRExporter::AddFileHeaders()
{
    const QString &ipi = registeringcompany_IPI;
    QString senderType = QStringLiteral("PB");
    if (!(ipi.size() <= 9 || ipi.startsWith(QLatin1String("00")))) {
        if (!isV22()) {
            throw ExportError(
                Format(QStringLiteral("Sender's IPI code too long (%s), use CWR 2.2!"), {ipi}));
        }
        senderType = PadLeft(ipi, QLatin1Char('0'), 11).left(2);
    }
    const QDateTime now = Clock();
    Line l(*this, "HDR");
    l.raw(senderType)
        .zeroPadded(RightChars(ipi, 9), 9)
        .cwrText(registeringcompany_SenderID, 45)
        .lit("01.10")
        .raw(now.toString(QStringLiteral("yyyyMMddHHmmss")))
        .raw(now.toString(QStringLiteral("yyyyMMdd")));
    if (m_plainTexts)
        l.blanks(15);
    else
        l.text(u"UTF-8", 15);
    if (isV22()) {
        l.lit("2.2").lit("001").cwrText(QStringLiteral("Zumvelo/Le Kest"), 30)
            .cwrText(kest::core::ProgramVersion, 30);
    }
    l.end();
}

void CWRExporter::AddPassHeadersOnFirstTransaction(int passnumber)
{
    const char *type = nullptr;
    if (passnumber == 1)
        type = "NWR";
    else if (passnumber == 2)
        type = "REV";
    else
        throw ExportError(Format(QStringLiteral("Unknown pass number %d"), {passnumber}));
    ++nbgroups;
    Line l(*this, "GRH");
    l.lit(type)
        .number(nbgroups, 5)
        .lit(isV22() ? "02.20" : "02.10")
        .number(nbgroups, 10)
        .blanks(2);
    l.end();
    ++nbrecs;
    nblinesintransaction = 1;
}

void CWRExporter::AddPassFooters(int passnumber)
{
    if (nbtrans == 0)
        return;
    ++nblinesintransaction;
    ++nbrecs;
    Line l(*this, "GRT");
    l.number(nbgroups, 5).number(nbtrans, 8).number(nblinesintransaction, 8);
    l.end();
    nbtotaltransactions += nbtrans;
    nbtrans = 0;
}

void CWRExporter::AddFileFooters()
{
    Line l(*this, "TRL");
    l.number(nbgroups, 5).number(nbtotaltransactions, 8).number(nbrecs + 2, 8);
    l.end();
}

// ------------------------------------------------------------------ old-style tables

void CWRExporter::loadOldStyleTables()
{
    m_oldStyleLoaded = true;
    kest::db::PgConnection &c = connection();
    m_oldStyleRows.clear();
    m_oldStyleTexts.assign(1, QString()); // 0: no text (NULL)
    QHash<QString, int> textAt;
    const auto text = [&](const kest::db::PgResultPtr &r, int row, int col) {
        if (PQgetisnull(r.get(), row, col))
            return 0;
        const QString value = QString::fromUtf8(PQgetvalue(r.get(), row, col), PQgetlength(r.get(), row, col));
        auto it = textAt.constFind(value);
        if (it == textAt.constEnd()) {
            it = textAt.insert(value, int(m_oldStyleTexts.size()));
            m_oldStyleTexts.push_back(value);
        }
        return it.value();
    };
    // Read through a cursor, block by block: the rows of a large selection never sit in
    // memory as query values.
    kest::db::DbTransaction tx(c);
    c.exec(QStringLiteral(
        "DECLARE kest_cwr_publishers NO SCROLL CURSOR FOR "
        "SELECT DISTINCT c.idoeu, c.idad AS publisher_idad, "
        "COALESCE(NULLIF(TRIM(a.externalname),''), a.nom) AS publisher_name, "
        "NULLIF(TRIM(c.lettrage),'')::varchar(10) AS lettrage "
        "FROM copyrightad c JOIN tmpExportWorkList t ON t.idoeu=c.idoeu "
        "JOIN ad a ON a.idad=c.idad "
        "WHERE c.role IN ('E','CE') "
        "ORDER BY c.idoeu, lettrage, publisher_idad, publisher_name"));
    for (;;) {
        const kest::db::PgResultPtr block = c.exec(QStringLiteral("FETCH 20000 FROM kest_cwr_publishers"));
        const int rows = PQntuples(block.get());
        if (rows == 0)
            break;
        for (int i = 0; i < rows; ++i)
            m_oldStyleRows.push_back({std::atoi(PQgetvalue(block.get(), i, 0)), std::atoi(PQgetvalue(block.get(), i, 1)),
                                      text(block, i, 2), text(block, i, 3)});
    }
    c.exec(QStringLiteral("CLOSE kest_cwr_publishers"));
    tx.commit();

    // UNION: a territory listed twice in a country group is written once.
    qtisn->setSql(QStringLiteral(
        "SELECT tisn AS lookup, TRUE AS include, 1 AS sort, tisn FROM territoires "
        "WHERE isobsolete IS NOT TRUE AND tisn IS NOT NULL "
        "UNION "
        "SELECT idcountrygroup, COALESCE(include,TRUE), "
        "CASE WHEN COALESCE(include,TRUE) THEN 1 ELSE 2 END, tisn FROM tisningroups "
        "WHERE idcountrygroup IS NOT NULL AND tisn IS NOT NULL "
        "ORDER BY 1, 3, 4"));
    qtisn->open();
    for (; !qtisn->eof(); qtisn->next()) {
        m_territoryExpansion[qtisn->field(QStringLiteral("lookup")).asInteger()].push_back(
            {qtisn->field(QStringLiteral("include")).asBool(),
             qtisn->field(QStringLiteral("tisn")).asInteger()});
    }
    qtisn->close();
}

// ------------------------------------------------------------------ shares

CWRExporter::Shares CWRExporter::ownedShares(const TShareHolder &h) const
{
    if (LocalRegistration)
        return {h.qpdepsacem, h.qpphonosacem, h.syncowned};
    return {h.perfowned, h.mechowned, h.syncowned};
}

CWRExporter::Shares CWRExporter::collectedShares(const TShareHolder &h) const
{
    if (LocalRegistration)
        return {h.qpdepsacem, h.qpphonosacem, h.synccoll};
    return {h.perfcoll, h.mechcoll, h.synccoll};
}

// ------------------------------------------------------------------ the work

void CWRExporter::AddWork(int PassNumber, TWork &AWork)
{
    AbstractExporter::AddWork(PassNumber, AWork);
    if (!NewStyle && !m_oldStyleLoaded)
        loadOldStyleTables();

    bool arranger = false, adapter = false, author = false, composer = false;
    bool controlledSubPublisher = false;
    double perfTotal = 0, mechTotal = 0, syncTotal = 0;
    for (const auto &sh : AWork.shlist) {
        const QString &r = sh->role;
        if (r == QLatin1String("AR"))
            arranger = true;
        else if (r == QLatin1String("AD"))
            adapter = true;
        else if (r == QLatin1String("A"))
            author = true;
        else if (r == QLatin1String("C"))
            composer = true;
        else if (r == QLatin1String("AC") || r == QLatin1String("CA"))
            author = composer = true;
        else if (r == QLatin1String("SE") && sh->iscontrolled)
            controlledSubPublisher = true;
        perfTotal += LocalRegistration ? sh->qpdepsacem : sh->perfowned;
        mechTotal += LocalRegistration ? sh->qpphonosacem : sh->mechowned;
        syncTotal += sh->syncowned;
    }

    const char *versionType = "ORI", *musicArrangement = "   ", *lyricAdaptation = "   ";
    if (arranger || adapter) {
        versionType = "MOD";
        musicArrangement = arranger ? "ARR" : "ORI";
        lyricAdaptation = adapter ? "REP" : "ORI";
    }

    const char *relationship = "   ";
    if (author && composer)
        relationship = "MTX";
    else if (author)
        relationship = "TXT";
    else if (composer)
        relationship = "MUS";
    else if (PassNumber == 1)
        Report(TReportType::rtWarning, 201, Module, QString());

    const bool revision = controlledSubPublisher || AWork.alreadyregistered;
    const bool inThisPass = (PassNumber == 1 && !revision) || (PassNumber == 2 && revision);
    // The first pass checks every work's title; the second only needs the titles it writes.
    if (PassNumber != 1 && !inThisPass)
        return;
    const QString title = CleanCwrTitle(AWork.title);
    // A title left with blanks only (a lone "-" for a plain-text receiver) is empty too.
    if (trimBlanks(title).isEmpty() && PassNumber == 1)
        Report(TReportType::rtError, 202, Module, AWork.title);

    if (!inThisPass)
        return;

    if (!AWork.HasAgreement && tpwantsproagreementnumber)
        Report(TReportType::rtError, 214, ExportType(), AWork.idoeu, QStringLiteral("W"),
               AWork.title, QString());
    const struct {
        double total;
        int reportClass;
    } totals[] = {{mechTotal, 212}, {perfTotal, 211}, {syncTotal, 210}};
    for (const auto &t : totals) {
        if (truncatedHundredths(t.total) > 10006) {
            Report(TReportType::rtWarning, t.reportClass, Module,
                   Format(QStringLiteral("%2.2f"), {t.total}));
        }
    }

    std::vector<PartyRecord> plan = planParties(AWork);
    if (reportNegativeShares(AWork, plan)) {
        LeftOutWorks.insert(AWork.idoeu);
        return;
    }

    if (nbtrans == 0)
        AddPassHeadersOnFirstTransaction(PassNumber);
    ++nbtrans;
    ++nbrecs;
    ++nblinesintransaction;
    m_rs = 0;
    {
        Line l(*this, revision ? "REV" : "NWR");
        l.number(nbtrans - 1, 8).lit("00000000").text(title, 60).blanks(2);
        if (m_zuuwiFromModule)
            l.text(kest::core::DM->zuuwi(AWork.idoeu), 14);
        else
            l.workIdentifier(m_zuudi, AWork.idoeu, 14);
        l.text(iswcField(AWork.iswc), 11)
            .lit("00000000")
            .blanks(12)
            .lit(AWork.isSeriousMusic ? "SER" : "UNC")
            .timeOfDay(AWork.duration)
            .lit("U")
            .lit(relationship)
            .blanks(3)
            .lit(versionType)
            .blanks(3)
            .lit(musicArrangement)
            .lit(lyricAdaptation)
            .blanks(30)
            .blanks(10)
            .blanks(2)
            .lit("N")
            .lit("000")
            .lit("00000000")
            .lit("U")
            .blanks(25)
            .blanks(25)
            .lit("N");
        l.end();
    }

    m_publisherCounter = 0;
    for (const PartyRecord &record : plan)
        AddInterestedParty(AWork, record);

    for (const auto &sub : AWork.subtitles) {
        const QString alt = CleanCwrTitle(sub->Title);
        if (trimBlanks(alt).isEmpty())
            continue;
        nextDetailRecord();
        Line l(*this, "ALT");
        l.number(nbtrans - 1, 8)
            .number(m_rs, 8).cwrText(alt, 60).lit("AT").blanks(2);
        l.end();
    }

    const QString performer = CleanCwrName(AWork.interprete);
    // A name made of separators only would give a performer record without a name.
    if (!trimBlanks(performer).isEmpty()) {
        nextDetailRecord();
        Line l(*this, "PER");
        l.number(nbtrans - 1, 8)
            .number(m_rs, 8)
            .cwrText(performer, 45)
            .blanks(30)
            .blanks(11)
            .blanks(13);
        l.end();
    }

    for (const auto &rec : AWork.reclist) {
        nextDetailRecord();
        const QString isrc = CleanIsrc(rec->ISRC);
        Line l(*this, "REC");
        l.number(nbtrans - 1, 8).number(m_rs, 8)
            .lit("00000000")
            .blanks(60)
            .timeOfDay(rec->duree)
            .blanks(5)
            .cwrText(rec->FirstAlbumTitle, 60)
            .cwrText(rec->FirstAlbumLabel, 60)
            .cwrText(rec->FirstReleaseCatalogNumber, 18)
            .cwrText(rec->EAN.text(), 13)
            .cwrText(isrc, 12)
            .lit("A")
            .lit("U")
            .blanks(3);
        if (isV22())
            l.blanks(60).blanks(60).blanks(60).blanks(60).text(u"Y", 20).blanks(14);
        l.end();
        if (!isIsrc(isrc))
            Report(TReportType::rtError, 213, Module, isrc);
    }

    const QString purpose = AWork.CWR_IntendedPurpose;
    if (AWork.IsMusicLibrary || purpose == QLatin1String("LIB")) {
        nextDetailRecord();
        Line l(*this, "ORN");
        l.number(nbtrans - 1, 8).number(m_rs, 8)
            .lit("LIB")
            .blanks(60)
            .cwrText(GetDelimitedField(AWork.albumrefs, 1, QLatin1Char('|')), 15)
            .blanks(4)
            .cwrText(AWork.ALabel, 60)
            .text(QStringView(&AWork.bltvr, 1), 1)
            .blanks(25)
            .blanks(12)
            .blanks(60)
            .blanks(20)
            .blanks(4)
            .blanks(18);
        if (isV22())
            l.blanks(26).blanks(21);
        l.end();
    } else if (purpose != QLatin1String("GEN") && !trimBlanks(purpose).isEmpty()) {
        // A blank purpose is no production: an origin record without its
        // mandatory purpose would only be refused.
        const bool film = purpose == QLatin1String("FIL");
        const bool noProductionTitle = film && Receiver_3LetterCode == QLatin1String("058")
                                       && SacemIgnoreOrnForFilms;
        nextDetailRecord();
        Line l(*this, "ORN");
        l.number(nbtrans - 1, 8).number(m_rs, 8)
            .text(purpose, 3)
            .cwrText(noProductionTitle ? QStringView() : QStringView(AWork.film), 60)
            .blanks(15)
            .blanks(4)
            .blanks(60)
            .text(QStringView(&AWork.bltvr, 1), 1)
            .blanks(25)
            .blanks(12)
            .cwrText(film ? QStringView(AWork.film) : QStringView(), 60)
            .blanks(20)
            .blanks(4)
            .blanks(18);
        if (isV22())
            l.blanks(26).blanks(21);
        l.end();
    }

    if (AWork.RegisterEntireWork && Receiver_3LetterCode == QLatin1String("058")) {
        nextDetailRecord();
        Line l(*this, "ARI");
        l.number(nbtrans - 1, 8)
            .number(m_rs, 8)
            .lit("058")
            .blanks(14)
            .lit("ALL")
            .lit("EW")
            .blanks(160);
        l.end();
    }
    if (!trimBlanks(AWork.Comments).isEmpty()) {
        nextDetailRecord();
        Line l(*this, "ARI");
        l.number(nbtrans - 1, 8).number(m_rs, 8)
            .lit("000")
            .blanks(14)
            .lit("ALL")
            .lit("RQ")
            .cwrText(CleanCwrName(AWork.Comments), 160);
        l.end();
    }
}

// ------------------------------------------------------------------ which parties get which record

namespace {

// The share holders a sweep has met: a work has a handful, and a vector searched
// from the front costs less than a hash.
class HolderSet
{
public:
    bool contains(const TShareHolder *h) const
    {
        return std::find(m_items.begin(), m_items.end(), h) != m_items.end();
    }
    void insert(const TShareHolder *h)
    {
        if (!contains(h))
            m_items.push_back(h);
    }
    bool isEmpty() const { return m_items.empty(); }

private:
    std::vector<const TShareHolder *> m_items;
};

} // namespace

// The rows of one holder with one role in one chain make one party: the copyright
// gives such a holder one row per territory cell where its collected shares differ,
// and a registration names each party once, with its cells as its territories.
static bool sameParty(const TShareHolder &a, const TShareHolder &b)
{
    return a.idad == b.idad && a.role == b.role && a.chain == b.chain
           && a.iscontrolled == b.iscontrolled;
}

std::vector<CWRExporter::PartyRecord> CWRExporter::planParties(TWork &work)
{
    std::vector<PartyRecord> plan;
    const auto &list = work.shlist;
    // Each party once per sweep: a row whose party was planned is passed over.
    HolderSet planned;
    auto plan1 = [&](const char *type, const TShareHolder *first,
                     HolderSet &seen) {
        if (seen.contains(first))
            return;
        for (const auto &other : list) {
            if (sameParty(*other, *first))
                seen.insert(other.get());
        }
        planParty(plan, type, work, first);
    };
    auto sameChain = [&](const TShareHolder *pub, bool controlled, auto roles, const char *type) {
        // the chain's administrators or sub-publishers, once after this publisher
        HolderSet seen;
        for (const auto &other : list) {
            if (other->iscontrolled == controlled && other->chain == pub->chain
                && roles(other->role))
                plan1(type, other.get(), seen);
        }
    };
    // controlled original publishers, each followed by its chain's administrators
    // and sub-publishers
    for (const auto &sh : list) {
        if (!sh->iscontrolled || !isRole(sh->role, {"E", "CE"}) || planned.contains(sh.get()))
            continue;
        plan1("SPU", sh.get(), planned);
        if (IncludeSE) {
            sameChain(sh.get(), true, [](const QString &r) { return r == QLatin1String("ADM"); },
                      "SPU");
            sameChain(sh.get(), true, [](const QString &r) { return isRole(r, {"SE", "ES"}); },
                      "SPU");
        }
    }
    for (const auto &sh : list) {
        if (sh->iscontrolled || !isRole(sh->role, {"E", "CE"}) || planned.contains(sh.get()))
            continue;
        plan1("OPU", sh.get(), planned);
        sameChain(sh.get(), false, [](const QString &r) { return isRole(r, {"SE", "ES"}); },
                  "OPU");
    }
    for (const auto &sh : list) {
        if (sh->iscontrolled && isWriterRole(sh->role))
            plan1("SWR", sh.get(), planned);
    }
    for (const auto &sh : list) {
        if (!sh->iscontrolled && isWriterRole(sh->role))
            plan1("OWR", sh.get(), planned);
    }
    return plan;
}

void CWRExporter::planParty(std::vector<PartyRecord> &plan, const char *type, const TWork &work,
                            const TShareHolder *first)
{
    PartyRecord record{type, nullptr, {}, {}, false};
    const bool publisher = type[1] == 'P';
    for (const auto &sh : work.shlist) {
        TShareHolder *row = sh.get();
        if (!sameParty(*row, *first))
            continue;
        if (wantedTisN != -1 && row->tisn != 2136 && row->tisn != 0 && row->tisn != wantedTisN)
            continue;
        if (!record.holder)
            record.holder = row;
        const Shares o = ownedShares(*row);
        record.owned.pr += o.pr;
        record.owned.mr += o.mr;
        record.owned.sr += o.sr;
        Cell cell{row, false, {}};
        if (type[0] == 'S') {
            const Shares c = collectedShares(*row);
            if (publisher)
                cell.territories = c.pr > 0 || c.mr > 0 || c.sr > 0;
            else
                cell.territories = truncatedHundredths(c.pr) > 0 || truncatedHundredths(c.mr) > 0
                                   || truncatedHundredths(c.sr) > 0;
            if (cell.territories)
                cell.list = territoriesOf(*row, publisher);
        }
        record.territories = record.territories || cell.territories;
        record.cells.push_back(std::move(cell));
    }
    if (record.holder)
        plan.push_back(std::move(record));
}

std::vector<CWRExporter::Territory> CWRExporter::territoriesOf(const TShareHolder &h,
                                                                bool publisher)
{
    std::vector<Territory> out;
    if (!NewStyle) {
        const auto it = m_territoryExpansion.constFind(h.tisn == 0 ? 2136 : h.tisn);
        if (it != m_territoryExpansion.constEnd())
            out = *it;
        return out;
    }
    const QString &agg = h.aggtisn;
    if (agg.isEmpty() || agg == QLatin1String("{}")) {
        out.push_back({true, 2136});
    } else if (!agg.contains(QLatin1Char(','))) {
        QString inner = agg;
        if (inner.startsWith(QLatin1Char('{')))
            inner.remove(0, 1);
        if (inner.endsWith(QLatin1Char('}')))
            inner.chop(1);
        out.push_back({true, StrToIntOrZero(inner)});
    } else if (h.tisn_main >= 1) {
        out.push_back({true, h.tisn_main});
        forEachArrayElement(h.tisn_added, [&out](int tisn) { out.push_back({true, tisn}); });
        forEachArrayElement(h.tisn_removed, [&out](int tisn) { out.push_back({false, tisn}); });
    } else {
        connection();
        qtisn->setSql(QStringLiteral("SELECT 'I' AS include,UNNEST(:aggtisn::INT[]) AS tisn"));
        qtisn->bind(QStringLiteral("aggtisn"), agg);
        qtisn->open();
        for (; !qtisn->eof(); qtisn->next()) {
            out.push_back({qtisn->field(QStringLiteral("include")).asString() == QLatin1String("I"),
                           qtisn->field(QStringLiteral("tisn")).asInteger()});
        }
        qtisn->close();
    }
    return out;
}

bool CWRExporter::reportNegativeShares(const TWork &work, const std::vector<PartyRecord> &plan)
{
    // A share field holds five unsigned digits: a negative share would break the
    // record, and the society would refuse the file. The work is left out whole,
    // before any of its records or counters are written.
    HolderSet ownedReported, collectedReported;
    for (const PartyRecord &r : plan) {
        const TShareHolder &h = *r.holder;
        const Shares &o = r.owned;
        if ((shareField(o.pr) < 0 || shareField(o.mr) < 0 || shareField(o.sr) < 0)
            && !ownedReported.contains(&h)) {
            ownedReported.insert(&h);
            Report(TReportType::rtError, 215, Module, h.idad, QStringLiteral("AD"), h.fullname,
                   work.title);
        }
        for (const Cell &cell : r.cells) {
            if (!cell.territories)
                continue;
            const Shares c = collectedShares(*cell.row);
            const bool negative =
                shareField(c.pr) < 0 || shareField(c.mr) < 0 || shareField(c.sr) < 0;
            bool inclusion = false;
            for (const Territory &t : cell.list)
                inclusion = inclusion || t.include;
            if (negative && inclusion && !collectedReported.contains(&h)) {
                collectedReported.insert(&h);
                Report(TReportType::rtError, 216, Module, h.idad, QStringLiteral("AD"),
                       h.fullname, work.title);
            }
        }
    }
    return !ownedReported.isEmpty() || !collectedReported.isEmpty();
}

// ------------------------------------------------------------------ interested parties

void CWRExporter::AddInterestedParty(const TWork &work, const PartyRecord &record)
{
    TShareHolder &h = *record.holder;
    int pubseqnum = 0;
    if (isRole(h.role, {"E", "CE"})) {
        ++m_publisherCounter;
        pubseqnum = m_publisherCounter;
    }
    for (const Cell &cell : record.cells)
        cell.row->pubseqnum = pubseqnum;
    nextDetailRecord();
    const Shares &owned = record.owned;
    const bool controlled = record.type[0] == 'S';
    auto societies = [this, &owned, &h](Line &l) {
        if (h.idsprdperf == -1)
            l.blanks(3);
        else
            l.number(h.idsprdperf, 3);
        l.share(owned.pr);
        if (h.idsprdmech == -1)
            l.blanks(3);
        else
            l.number(h.idsprdmech, 3);
        l.share(owned.mr).blanks(3).share(owned.sr);
    };
    const bool unknown = trimBlanks(h.fullname).isEmpty() || h.isunknown;

    if (record.type[1] == 'P') {
        if (h.role == QLatin1String("SE")) {
            if (h.idsprdperf == -1)
                Report(TReportType::rtError, 208, Module, h.idad, QStringLiteral("AD"), h.fullname,
                       QString());
            if (h.idsprdmech == -1)
                Report(TReportType::rtError, 209, Module, h.idad, QStringLiteral("AD"), h.fullname,
                       QString());
        }
        Line l(*this, record.type);
        l.number(nbtrans - 1, 8).number(m_rs, 8)
            .number(m_publisherCounter, 2)
            .party(h.idad, 9)
            .cwrText(h.fullname, 45)
            .lit(controlled ? " " : (unknown ? "Y" : "N"))
            .text(NormalizeRoleCode(h.role), 2)
            .blanks(9)
            .zeroPadded(h.ipicode, 11)
            .blanks(14);
        societies(l);
        l.lit(" ").lit(" ").lit(" ")
            .lit("0000000000000")
            .blanks(14)
            .cwrText(controlled ? QStringView(h.codecg) : QStringView(), 14)
            .text(QStringView(h.cwr_agreementtype).left(2), 2)
            .lit(" ");
        l.end();
        if (controlled)
            addTerritories(record);
        return;
    }

    QString firstName = CleanCwrName(h.firstname);
    QString lastName = CleanCwrName(h.lastname);
    if (lastName.isEmpty()) {
        lastName = CleanCwrName(h.fullname);
        Report(TReportType::rtError, 206, Module, h.idad, QStringLiteral("AD"), h.fullname,
               QString());
    }
    Line l(*this, record.type);
    l.number(nbtrans - 1, 8).number(m_rs, 8)
        .party(h.idad, 9)
        .cwrText(lastName, 45)
        .cwrText(firstName, 30)
        .lit(controlled ? " " : (unknown ? "Y" : "N"))
        .text(NormalizeRoleCode(h.role), 2)
        .blanks(9)
        .zeroPadded(h.ipicode, 11);
    societies(l);
    l.lit(" ").lit(" ").lit("N").lit(" ").blanks(13).blanks(12).lit(" ");
    l.end();
    if (controlled)
        addTerritories(record);
    addPublisherLinks(work, h);
}

void CWRExporter::addTerritories(const PartyRecord &record)
{
    if (!record.territories)
        return;
    const TShareHolder &h = *record.holder;
    const bool publisher = record.type[1] == 'P';
    for (const Cell &cell : record.cells) {
        const TShareHolder &row = *cell.row;
        if (publisher && row.tisn == 0 && row.role == QLatin1String("SE")
            && row.aggtisn.isEmpty()) {
            Report(TReportType::rtWarning, 207, Module, h.idad, QStringLiteral("AD"), h.fullname,
                   QString());
            break;
        }
    }
    // One numbering for the party: each cell's territories carry that cell's shares.
    m_territorySeq = 0;
    const char *type = publisher ? "SPT" : "SWT";
    for (const Cell &cell : record.cells) {
        if (!cell.territories)
            continue;
        const Shares collected = collectedShares(*cell.row);
        for (const Territory &t : cell.list)
            AddTerritory(type, h.idad, t.include, t.tisn, collected, record.owned);
    }
}

void CWRExporter::AddTerritory(const char *type, int idad, bool include, int tisCode,
                               const Shares &c, const Shares &owned)
{
    if (tisCode == 0)
        tisCode = 2136;
    const bool changed = !LocalRegistration
                         && (c.pr != owned.pr || c.mr != owned.mr || c.sr != owned.sr);
    ++m_territorySeq;
    nextDetailRecord();
    Line l(*this, type);
    l.number(nbtrans - 1, 8).number(m_rs, 8).party(idad, 9);
    if (type[1] == 'P')
        l.blanks(6);
    if (include)
        l.share(c.pr).share(c.mr).share(c.sr);
    else
        l.lit("00000").lit("00000").lit("00000");
    l.lit(include ? "I" : "E")
        .number(tisCode, 4)
        .lit(changed ? "Y" : "N")
        .number(m_territorySeq, 3);
    l.end();
}

void CWRExporter::addPublisherLinks(const TWork &work, const TShareHolder &writer)
{
    if (NewStyle) {
        QString submitterAgreement, societyAgreement; // blank fields without an agreement
        for (const auto &sh : work.shlist) {
            if (sh->role == QLatin1String("SE") && sh->chain == writer.chain) {
                if (sh->idagreement != 0) {
                    submitterAgreement = QString::number(sh->idagreement);
                    societyAgreement = sh->codecg;
                }
                break;
            }
        }
        // One link per publisher, however many territory cells its rows make.
        std::vector<int> linked;
        for (const auto &sh : work.shlist) {
            if (sh->role != QLatin1String("E") || sh->chain != writer.chain)
                continue;
            if (!sh->iscontrolled && !(isV22() && Receiver_3LetterCode != QLatin1String("319")))
                continue;
            if (std::find(linked.begin(), linked.end(), sh->idad) != linked.end())
                continue;
            linked.push_back(sh->idad);
            addPwr(sh->idad, sh->fullname, submitterAgreement, societyAgreement, writer,
                   sh->pubseqnum);
        }
        return;
    }

    // A line without chain letter links the writers that have none.
    std::vector<OldStylePublisher> publishers;
    const auto from = std::lower_bound(m_oldStyleRows.begin(), m_oldStyleRows.end(), work.idoeu,
                                       [](const OldStyleRow &row, int idoeu) { return row.idoeu < idoeu; });
    const auto to = std::upper_bound(from, m_oldStyleRows.end(), work.idoeu,
                                     [](int idoeu, const OldStyleRow &row) { return idoeu < row.idoeu; });
    for (auto row = from; row != to; ++row)
        if (m_oldStyleTexts[size_t(row->chain)] == writer.chain)
            publishers.push_back({row->idad, m_oldStyleTexts[size_t(row->name)]});
    if (publishers.empty()) {
        Report(TReportType::rtError, 204, Module, writer.idad, QStringLiteral("AD"),
               writer.fullname, QString());
        return;
    }
    const QString submitterAgreement =
        writer.idagreement != 0 ? QString::number(writer.idagreement) : QString();
    for (const OldStylePublisher &p : publishers) {
        // The publisher's number is the one its record got in this transaction;
        // a line of role "CE" is numbered as "E" is. A publisher without a record
        // here still gets two digits, so the record keeps its length.
        int seq = 0;
        bool found = false;
        for (const auto &sh : work.shlist) {
            if (sh->idad == p.idad && sh->role == QLatin1String("E")) {
                seq = sh->pubseqnum;
                found = true;
                break;
            }
        }
        if (!found) {
            for (const auto &sh : work.shlist) {
                if (sh->idad == p.idad && sh->role == QLatin1String("CE")) {
                    seq = sh->pubseqnum;
                    break;
                }
            }
        }
        addPwr(p.idad, p.name, submitterAgreement, writer.codecg, writer, seq);
    }
}

void CWRExporter::addPwr(int publisherId, const QString &publisherName,
                         const QString &submitterAgreement, const QString &societyAgreement,
                         const TShareHolder &writer, int publisherSeq)
{
    nextDetailRecord();
    Line l(*this, "PWR");
    l.number(nbtrans - 1, 8).number(m_rs, 8)
        .party(publisherId, 9)
        .cwrText(publisherName, 45)
        .text(submitterAgreement, 14)
        .cwrText(societyAgreement, 14)
        .party(writer.idad, 9);
    if (isV22())
        l.twoDigits(publisherSeq);
    l.end();
}

// ------------------------------------------------------------------ saving

void CWRExporter::acquireNumberingLock()
{
    if (m_holdsNumberingLock)
        return;
    kest::db::PgQuery q(&connection());
    q.setSql(QStringLiteral("SELECT pg_try_advisory_lock(:key) AS locked"));
    q.bind(QStringLiteral("key"), QVariant::fromValue<qint64>(CwrNumberingLockKey));
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        q.open();
        const bool locked = q.field(QStringLiteral("locked")).asBool();
        q.close();
        if (locked)
            break;
        if (waited.elapsed() >= NumberingLockTimeoutMs) {
            throw ExportError(QStringLiteral(
                "La numérotation des fichiers CWR est retenue par un autre export en cours ; "
                "réessayez quand il sera terminé."));
        }
        QThread::msleep(50);
    }
    m_holdsNumberingLock = true;
}

void CWRExporter::ReleaseNumberingLock()
{
    if (!m_holdsNumberingLock)
        return;
    m_holdsNumberingLock = false;
    if (!m_connection || !m_connection->isConnected())
        return;
    kest::db::PgQuery q(m_connection);
    q.setSql(QStringLiteral("SELECT pg_advisory_unlock(:key)"));
    q.bind(QStringLiteral("key"), QVariant::fromValue<qint64>(CwrNumberingLockKey));
    q.open();
}

int CWRExporter::readNextSequenceNumber(const QString &yy)
{
    kest::db::PgQuery q(&connection());
    q.setSql(QStringLiteral(
        "SELECT MAX(REGEXP_REPLACE(e.canonicalname,'[Cc][Ww]\\d{2}(\\d{4}).*','\\1')) AS maxnum "
        "from exports e WHERE e.canonicalname ~ :prefix"));
    q.bind(QStringLiteral("prefix"), QStringLiteral("^CW") + yy + QStringLiteral("\\d{4}"));
    q.open();
    const auto maxnum = q.field(QStringLiteral("maxnum"));
    return maxnum.isNull() ? 1 : StrToIntOrZero(maxnum.asString()) + 1;
}

void CWRExporter::SaveFile()
{
    const QString folder = exportFolder();
    const QString yy = Clock().toString(QStringLiteral("yy"));
    acquireNumberingLock();
    try {
        m_fileSequenceNumber = readNextSequenceNumber(yy);
        const QString name = folder + QStringLiteral("CW") + yy
                             + IntToStrZeroPadded(m_fileSequenceNumber, 4)
                             + PadRight(Submitter_3LetterCode, QLatin1Char(' '), 3)
                             + QLatin1Char('_')
                             + PadRight(Receiver_3LetterCode, QLatin1Char(' '), 3)
                             + (isV22() ? QStringLiteral(".V22") : QStringLiteral(".V21"));
        if (m_spool && m_spoolFolder == folder) {
            // The records are in the folder already: the rest goes after them and
            // the file takes its name (replacing a file of that name, as a save does).
            spool();
            if (!m_spool->flush())
                throw ExportError(QStringLiteral("Impossible d'écrire le fichier %1 : %2")
                                      .arg(name, m_spool->errorString()));
            m_spool->close();
            const QByteArray from = QFile::encodeName(m_spool->fileName());
            if (std::rename(from.constData(), QFile::encodeName(name).constData()) != 0) {
                const QString reason = QString::fromLocal8Bit(std::strerror(errno));
                // The records stay spooled (and are removed with the exporter).
                if (m_spool->open(QIODevice::ReadWrite))
                    m_spool->seek(m_spool->size());
                throw ExportError(QStringLiteral("Impossible d'écrire le fichier %1 : %2").arg(name, reason));
            }
            m_spool->keep();
            m_spool.reset();
            m_savedFile = name;
        } else {
            FileSink sink(name);
            WriteTo(sink);
            sink.commit();
        }
        FFilename = name;
    } catch (...) {
        // No file carries the number: the next export may take it.
        m_fileSequenceNumber = 0;
        try {
            ReleaseNumberingLock();
        } catch (...) {
        }
        throw;
    }
}

} // namespace kest::exporting
