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
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace kest::exporting {

namespace {
constexpr qsizetype kSpoolChunk = qsizetype(1) << 20; // bytes of records kept in memory before they are spooled

const QString Module = QStringLiteral("CWR");

// One key for every program working on the same database: the CWR file number
// is read and recorded under it.
constexpr qint64 CwrNumberingLockKey = 0x4B65737443575231; // "KestCWR1"

// Trim as the records mean it: every character up to the blank goes at both ends.
QString trimBlanks(const QString &text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && text.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && text.at(e - 1).unicode() <= 0x20)
        --e;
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

bool inTitleSet(char32_t c)
{
    if (c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))
        return true;
    static const QString signs = QStringLiteral("!#$%&'()*+,./:;<=>?[\\]^_{}~-@\"`£€"
                                                "ÂÄÀÃÅÁÊËÉÈÎÏÌÍÔÖÕÒØÓÙÛÜÚŠÇÑÐŶŸÝŽÆ");
    return c <= 0xFFFF && signs.contains(QChar(char16_t(c)));
}

bool inNameSet(char16_t c)
{
    if (c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))
        return true;
    static const QString signs = QStringLiteral("!#$%&'()+./?-@`");
    return signs.contains(QChar(c));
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

// "hhnnss" of the duration as a time of day (whole days dropped).
QString durationText(int seconds)
{
    int s = seconds % 86400;
    if (s < 0)
        s += 86400;
    return IntToStrZeroPadded(s / 3600, 2) + IntToStrZeroPadded((s / 60) % 60, 2)
           + IntToStrZeroPadded(s % 60, 2);
}

// The elements of an array text "{a,b,c}" without its first and last characters,
// up to the first empty element and at most 1000.
QStringList arrayElements(const QString &arrayText)
{
    QStringList out;
    const QStringList parts = arrayText.mid(1, arrayText.size() - 2).split(QLatin1Char(','));
    for (const QString &p : parts) {
        if (p.isEmpty() || out.size() >= 1000)
            break;
        out << p;
    }
    return out;
}

// An ISWC kept with its usual punctuation ("T-034.524.680-1") is written in the
// eleven characters of the field without it; anything else is written as given.
QString iswcField(const QString &iswc)
{
    static const QRegularExpression separators(QStringLiteral("[-. ]"));
    static const QRegularExpression valid(QStringLiteral("^[Tt][0-9]{10}$"));
    QString compact = iswc;
    compact.remove(separators);
    if (compact.size() != iswc.size() && valid.match(compact).hasMatch())
        return compact.toUpper();
    return iswc;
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

class CWRExporter::Line
{
public:
    explicit Line(const char *type)
    {
        m_s.reserve(560);
        m_s += QLatin1String(type);
    }
    Line &lit(const char *s)
    {
        m_s += QLatin1String(s);
        return *this;
    }
    Line &lit(const QString &s)
    {
        m_s += s;
        return *this;
    }
    /// text n: cut to its first n characters or padded on the right with blanks
    /// (PadRight), without building the field apart
    Line &text(const QString &value, int width)
    {
        if (NeedsSafeText(value))
            return fit(SafeText(value), width);
        return fit(value, width);
    }
    /// CWR text n
    Line &cwrText(const QString &value, int width) { return text(cwrTextValue(value), width); }
    /// number n: the decimal text zero-padded on the left, or its first n characters
    Line &number(qint64 value, int width)
    {
        if (value < 0) {
            m_s += IntToStrZeroPadded(value, width);
            return *this;
        }
        char digits[24];
        int length = 0;
        do {
            digits[sizeof digits - 1 - length++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0);
        const char *first = digits + sizeof digits - length;
        if (length >= width) {
            m_s += QLatin1StringView(first, width);
        } else {
            m_s.resize(m_s.size() + (width - length), QLatin1Char('0'));
            m_s += QLatin1StringView(first, length);
        }
        return *this;
    }
    /// share: a percentage as five digits with two implied decimals
    Line &share(double percentage) { return number(shareField(percentage), 5); }
    /// zero-padded n
    Line &zeroPadded(const QString &value, int width)
    {
        m_s += PadLeft(SafeText(value), QLatin1Char('0'), width);
        return *this;
    }
    Line &blanks(int n)
    {
        m_s.resize(m_s.size() + n, QLatin1Char(' '));
        return *this;
    }
    /// party n: an id in decimal, left-justified
    Line &party(int id, int width) { return fit(QString::number(id), width); }
    const QString &str() const { return m_s; }

private:
    Line &fit(const QString &value, int width)
    {
        const qsizetype n = std::min<qsizetype>(value.size(), width);
        m_s += QStringView(value).left(n);
        if (n < width)
            m_s.resize(m_s.size() + (width - n), QLatin1Char(' '));
        return *this;
    }

    QString m_s;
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

QString CWRExporter::CleanCwrTitle(const QString &text) const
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

QString CWRExporter::CleanCwrName(const QString &text) const
{
    const QString upper = upperAsciiLetters(FoldAccents(trimBlanks(text)));
    QString s;
    s.reserve(upper.size());
    for (qsizetype i = 0; i < upper.size(); ++i) {
        const QChar ch = upper.at(i);
        if (ch.isHighSurrogate() && i + 1 < upper.size() && upper.at(i + 1).isLowSurrogate())
            ++i;
        s += inNameSet(ch.unicode()) ? ch : QLatin1Char(' ');
    }
    if (m_plainTexts) {
        s.replace(QLatin1Char('_'), QLatin1Char(' '));
        s.replace(QLatin1Char('-'), QLatin1Char(' '));
    }
    return s;
}

QString CWRExporter::CleanIsrc(const QString &text) const
{
    const QString upper = upperAsciiLetters(FoldAccents(trimBlanks(text)));
    QString s;
    s.reserve(upper.size());
    for (QChar ch : upper) {
        const char16_t c = ch.unicode();
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))
            s += ch;
    }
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

void CWRExporter::addLine(const QString &line)
{
    const qsizetype start = m_lines.size();
    m_lines.resize(start + line.size());
    char *out = m_lines.data() + start;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t c = line.at(i).unicode();
        if (c >= 0x80) {
            // not plain ASCII: let Qt encode the whole line
            m_lines.resize(start);
            m_lines += line.toUtf8();
            break;
        }
        out[i] = char(c);
    }
    m_lines += "\r\n";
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
    Line l("HDR");
    l.lit(senderType)
        .zeroPadded(RightChars(ipi, 9), 9)
        .cwrText(registeringcompany_SenderID, 45)
        .lit("01.10")
        .lit(now.toString(QStringLiteral("yyyyMMddHHmmss")))
        .lit(now.toString(QStringLiteral("yyyyMMdd")));
    if (m_plainTexts)
        l.blanks(15);
    else
        l.text(QStringLiteral("UTF-8"), 15);
    if (isV22()) {
        l.lit("2.2").lit("001").cwrText(QStringLiteral("Zumvelo/Le Kest"), 30)
            .cwrText(kest::core::ProgramVersion, 30);
    }
    addLine(l.str());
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
    Line l("GRH");
    l.lit(type)
        .number(nbgroups, 5)
        .lit(isV22() ? "02.20" : "02.10")
        .number(nbgroups, 10)
        .blanks(2);
    addLine(l.str());
    ++nbrecs;
    nblinesintransaction = 1;
}

void CWRExporter::AddPassFooters(int passnumber)
{
    if (nbtrans == 0)
        return;
    ++nblinesintransaction;
    ++nbrecs;
    Line l("GRT");
    l.number(nbgroups, 5).number(nbtrans, 8).number(nblinesintransaction, 8);
    addLine(l.str());
    nbtotaltransactions += nbtrans;
    nbtrans = 0;
}

void CWRExporter::AddFileFooters()
{
    Line l("TRL");
    l.number(nbgroups, 5).number(nbtotaltransactions, 8).number(nbrecs + 2, 8);
    addLine(l.str());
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

    QString versionType, musicArrangement, lyricAdaptation;
    if (arranger || adapter) {
        versionType = QStringLiteral("MOD");
        musicArrangement = arranger ? QStringLiteral("ARR") : QStringLiteral("ORI");
        lyricAdaptation = adapter ? QStringLiteral("REP") : QStringLiteral("ORI");
    } else {
        versionType = QStringLiteral("ORI");
        musicArrangement = Blanks(3);
        lyricAdaptation = Blanks(3);
    }

    QString relationship;
    if (author && composer)
        relationship = QStringLiteral("MTX");
    else if (author)
        relationship = QStringLiteral("TXT");
    else if (composer)
        relationship = QStringLiteral("MUS");
    else {
        relationship = Blanks(3);
        if (PassNumber == 1)
            Report(TReportType::rtWarning, 201, Module, QString());
    }

    const bool revision = controlledSubPublisher || AWork.alreadyregistered;
    const QString title = CleanCwrTitle(AWork.title);
    // A title left with blanks only (a lone "-" for a plain-text receiver) is empty too.
    if (trimBlanks(title).isEmpty() && PassNumber == 1)
        Report(TReportType::rtError, 202, Module, AWork.title);

    if (!((PassNumber == 1 && !revision) || (PassNumber == 2 && revision)))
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
        Line l(revision ? "REV" : "NWR");
        l.number(nbtrans - 1, 8)
            .lit("00000000")
            .text(title, 60)
            .blanks(2)
            .text(m_zuuwiFromModule ? kest::core::DM->zuuwi(AWork.idoeu)
                                    : kest::core::TDM::zuuwiOf(m_zuudi, AWork.idoeu),
                  14)
            .text(iswcField(AWork.iswc), 11)
            .lit("00000000")
            .blanks(12)
            .lit(AWork.isSeriousMusic ? "SER" : "UNC")
            .lit(durationText(AWork.duration))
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
        addLine(l.str());
    }

    m_publisherCounter = 0;
    for (const PartyRecord &record : plan)
        AddInterestedParty(AWork, record);

    for (const auto &sub : AWork.subtitles) {
        const QString alt = CleanCwrTitle(sub->Title);
        if (trimBlanks(alt).isEmpty())
            continue;
        nextDetailRecord();
        Line l("ALT");
        l.number(nbtrans - 1, 8)
            .number(m_rs, 8).cwrText(alt, 60).lit("AT").blanks(2);
        addLine(l.str());
    }

    const QString performer = CleanCwrName(AWork.interprete);
    // A name made of separators only would give a performer record without a name.
    if (!trimBlanks(performer).isEmpty()) {
        nextDetailRecord();
        Line l("PER");
        l.number(nbtrans - 1, 8)
            .number(m_rs, 8)
            .cwrText(performer, 45)
            .blanks(30)
            .blanks(11)
            .blanks(13);
        addLine(l.str());
    }

    static const QRegularExpression isrcPattern(QStringLiteral("^[A-Z]{2}[0-9A-Z]{3}[0-9]{7}$"));
    for (const auto &rec : AWork.reclist) {
        nextDetailRecord();
        const QString isrc = CleanIsrc(rec->ISRC);
        Line l("REC");
        l.number(nbtrans - 1, 8).number(m_rs, 8)
            .lit("00000000")
            .blanks(60)
            .lit(durationText(rec->duree))
            .blanks(5)
            .cwrText(rec->FirstAlbumTitle, 60)
            .cwrText(rec->FirstAlbumLabel, 60)
            .cwrText(rec->FirstReleaseCatalogNumber, 18)
            .cwrText(rec->EAN, 13)
            .cwrText(isrc, 12)
            .lit("A")
            .lit("U")
            .blanks(3);
        if (isV22())
            l.blanks(60).blanks(60).blanks(60).blanks(60).text(QStringLiteral("Y"), 20).blanks(14);
        addLine(l.str());
        if (!isrcPattern.match(isrc).hasMatch())
            Report(TReportType::rtError, 213, Module, isrc);
    }

    const QString purpose = AWork.CWR_IntendedPurpose;
    if (AWork.IsMusicLibrary || purpose == QLatin1String("LIB")) {
        nextDetailRecord();
        Line l("ORN");
        l.number(nbtrans - 1, 8).number(m_rs, 8)
            .lit("LIB")
            .blanks(60)
            .cwrText(GetDelimitedField(AWork.albumrefs, 1, QLatin1Char('|')), 15)
            .blanks(4)
            .cwrText(AWork.ALabel, 60)
            .text(QString(AWork.bltvr), 1)
            .blanks(25)
            .blanks(12)
            .blanks(60)
            .blanks(20)
            .blanks(4)
            .blanks(18);
        if (isV22())
            l.blanks(26).blanks(21);
        addLine(l.str());
    } else if (purpose != QLatin1String("GEN") && !trimBlanks(purpose).isEmpty()) {
        // A blank purpose is no production: an origin record without its
        // mandatory purpose would only be refused.
        const bool film = purpose == QLatin1String("FIL");
        const bool noProductionTitle = film && Receiver_3LetterCode == QLatin1String("058")
                                       && SacemIgnoreOrnForFilms;
        nextDetailRecord();
        Line l("ORN");
        l.number(nbtrans - 1, 8).number(m_rs, 8)
            .text(purpose, 3)
            .cwrText(noProductionTitle ? QString() : AWork.film, 60)
            .blanks(15)
            .blanks(4)
            .blanks(60)
            .text(QString(AWork.bltvr), 1)
            .blanks(25)
            .blanks(12)
            .cwrText(film ? AWork.film : QString(), 60)
            .blanks(20)
            .blanks(4)
            .blanks(18);
        if (isV22())
            l.blanks(26).blanks(21);
        addLine(l.str());
    }

    if (AWork.RegisterEntireWork && Receiver_3LetterCode == QLatin1String("058")) {
        nextDetailRecord();
        Line l("ARI");
        l.number(nbtrans - 1, 8)
            .number(m_rs, 8)
            .lit("058")
            .blanks(14)
            .lit("ALL")
            .lit("EW")
            .blanks(160);
        addLine(l.str());
    }
    if (!trimBlanks(AWork.Comments).isEmpty()) {
        nextDetailRecord();
        Line l("ARI");
        l.number(nbtrans - 1, 8).number(m_rs, 8)
            .lit("000")
            .blanks(14)
            .lit("ALL")
            .lit("RQ")
            .cwrText(CleanCwrName(AWork.Comments), 160);
        addLine(l.str());
    }
}

// ------------------------------------------------------------------ which parties get which record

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
    QSet<const TShareHolder *> planned;
    auto plan1 = [&](const char *type, const TShareHolder *first,
                     QSet<const TShareHolder *> &seen) {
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
        QSet<const TShareHolder *> seen;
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
        if (!h.tisn_added.isEmpty()) {
            for (const QString &e : arrayElements(h.tisn_added))
                out.push_back({true, StrToIntOrZero(e)});
        }
        if (!h.tisn_removed.isEmpty()) {
            for (const QString &e : arrayElements(h.tisn_removed))
                out.push_back({false, StrToIntOrZero(e)});
        }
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
    QSet<const TShareHolder *> ownedReported, collectedReported;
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
    const QString type = QLatin1String(record.type);
    const bool controlled = type.startsWith(QLatin1Char('S'));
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

    if (type.endsWith(QLatin1String("PU"))) {
        if (h.role == QLatin1String("SE")) {
            if (h.idsprdperf == -1)
                Report(TReportType::rtError, 208, Module, h.idad, QStringLiteral("AD"), h.fullname,
                       QString());
            if (h.idsprdmech == -1)
                Report(TReportType::rtError, 209, Module, h.idad, QStringLiteral("AD"), h.fullname,
                       QString());
        }
        Line l(record.type);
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
            .lit(QString(13, QLatin1Char('0')))
            .blanks(14)
            .cwrText(controlled ? h.codecg : QString(), 14)
            .text(h.cwr_agreementtype.left(2), 2)
            .lit(" ");
        addLine(l.str());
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
    Line l(record.type);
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
    addLine(l.str());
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
    Line l(type);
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
    addLine(l.str());
}

void CWRExporter::addPublisherLinks(const TWork &work, const TShareHolder &writer)
{
    if (NewStyle) {
        QString submitterAgreement = Blanks(14);
        QString societyAgreement = Blanks(14);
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
        QSet<int> linked;
        for (const auto &sh : work.shlist) {
            if (sh->role != QLatin1String("E") || sh->chain != writer.chain)
                continue;
            if (!sh->iscontrolled && !(isV22() && Receiver_3LetterCode != QLatin1String("319")))
                continue;
            if (linked.contains(sh->idad))
                continue;
            linked.insert(sh->idad);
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
    Line l("PWR");
    l.number(nbtrans - 1, 8).number(m_rs, 8)
        .party(publisherId, 9)
        .cwrText(publisherName, 45)
        .text(submitterAgreement, 14)
        .cwrText(societyAgreement, 14)
        .party(writer.idad, 9);
    if (isV22())
        l.lit(TwoDigits(publisherSeq));
    addLine(l.str());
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
