#include "platform/db/PgLoader.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTime>

#include <cmath>

namespace kest::db {

namespace {

constexpr qsizetype FlushBytes = 256 * 1024;

void appendEscaped(QByteArray &out, const QByteArray &utf8)
{
    for (const char c : utf8) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}

// After a failed PQputCopyData/End, the server's error is the next result.
[[noreturn]] void raiseCopyError(PgConnection &connection, const QString &statement)
{
    PGconn *conn = connection.handle();
    PgResultPtr failure;
    while (PGresult *res = PQgetResult(conn)) {
        PgResultPtr held(res, PQclear);
        if (!failure && PQresultStatus(res) != PGRES_COMMAND_OK)
            failure = held;
    }
    connection.raise(failure.get(), statement);
}

void putData(PgConnection &connection, const QByteArray &data, const QString &statement)
{
    if (data.isEmpty())
        return;
    if (PQputCopyData(connection.handle(), data.constData(), int(data.size())) != 1)
        raiseCopyError(connection, statement);
}

qint64 endCopy(PgConnection &connection, const QString &statement)
{
    PGconn *conn = connection.handle();
    if (PQputCopyEnd(conn, nullptr) != 1)
        raiseCopyError(connection, statement);
    PgResultPtr result(PQgetResult(conn), PQclear);
    PgResultPtr failure;
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        failure = result;
    while (PGresult *rest = PQgetResult(conn))
        PQclear(rest);
    if (failure || !result)
        connection.raise(failure.get(), statement);
    return QByteArray(PQcmdTuples(result.get())).toLongLong();
}

void startCopy(PgConnection &connection, const QString &statement)
{
    connection.requireConnected(statement);
    PgResultPtr res(PQexec(connection.handle(), statement.toUtf8().constData()), PQclear);
    if (!res || PQresultStatus(res.get()) != PGRES_COPY_IN) {
        if (res && PQresultStatus(res.get()) == PGRES_COMMAND_OK)
            throw DbError::layer(DbErrorCode::CopyFailed,
                                 dbMessage(DbErrorCode::CopyFailed, QStringLiteral("COPY FROM STDIN")),
                                 statement);
        connection.raise(res.get(), statement);
    }
}

} // namespace

PgLoader::PgLoader(PgConnection &connection, const QString &table, const QStringList &columns)
    : m_connection(connection), m_table(table), m_columns(columns)
{
}

PgLoader::~PgLoader()
{
    abort();
}

QByteArray PgLoader::encodeValue(const QVariant &value)
{
    if (value.isNull() && value.typeId() != QMetaType::QString
        && value.typeId() != QMetaType::QByteArray)
        return "\\N";
    QByteArray out;
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool() ? "t" : "f";
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong: return QByteArray::number(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: return QByteArray::number(value.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (std::isnan(d))
            return "NaN";
        if (std::isinf(d))
            return d > 0 ? "Infinity" : "-Infinity";
        return QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QMetaType::QDate: {
        const QDate d = value.toDate();
        return d.isValid() ? d.toString(Qt::ISODate).toLatin1() : QByteArray("\\N");
    }
    case QMetaType::QTime: {
        const QTime t = value.toTime();
        return t.isValid() ? t.toString(Qt::ISODateWithMs).toLatin1() : QByteArray("\\N");
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        if (!dt.isValid())
            return "\\N";
        if (dt.timeSpec() == Qt::LocalTime)
            return dt.toString(Qt::ISODateWithMs).toLatin1();
        return dt.toOffsetFromUtc(dt.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1();
    }
    case QMetaType::QByteArray:
        // bytea's hex input form; its backslash doubled for the COPY text format.
        return "\\\\x" + value.toByteArray().toHex();
    case QMetaType::QString:
    case QMetaType::QChar:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        appendEscaped(out, value.toString().toUtf8());
        return out;
    default:
        throw DbError::layer(DbErrorCode::UnsupportedValue,
                             dbMessage(DbErrorCode::UnsupportedValue,
                                       QString::fromLatin1(value.typeName())));
    }
}

void PgLoader::begin()
{
    if (m_running)
        throw DbError::layer(DbErrorCode::CopyFailed,
                             dbMessage(DbErrorCode::CopyFailed, QStringLiteral("déjà commencé")),
                             m_statement);
    m_connection.requireConnected();
    QString sql = QStringLiteral("COPY ") + m_connection.quoteQualifiedName(m_table);
    if (!m_columns.isEmpty()) {
        QStringList quoted;
        for (const QString &c : m_columns)
            quoted << m_connection.quoteQualifiedName(c);
        sql += QStringLiteral(" (") + quoted.join(QStringLiteral(", ")) + u')';
    }
    sql += QStringLiteral(" FROM STDIN");
    m_statement = sql;
    startCopy(m_connection, m_statement);
    m_running = true;
    m_rows = 0;
    m_buffer.clear();
}

void PgLoader::addRow(const QVariantList &values)
{
    if (!m_running)
        throw DbError::layer(DbErrorCode::CopyFailed,
                             dbMessage(DbErrorCode::CopyFailed, QStringLiteral("non commencé")),
                             m_statement);
    if (!m_columns.isEmpty() && values.size() != m_columns.size())
        throw DbError::layer(DbErrorCode::CopyFailed,
                             dbMessage(DbErrorCode::CopyFailed,
                                       QStringLiteral("%1 valeurs pour %2 colonnes")
                                           .arg(values.size()).arg(m_columns.size())),
                             m_statement);
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            m_buffer += '\t';
        m_buffer += encodeValue(values.at(i));
    }
    m_buffer += '\n';
    ++m_rows;
    flush(false);
}

void PgLoader::addRawData(const QByteArray &data)
{
    if (!m_running)
        throw DbError::layer(DbErrorCode::CopyFailed,
                             dbMessage(DbErrorCode::CopyFailed, QStringLiteral("non commencé")),
                             m_statement);
    m_buffer += data;
    m_rows += data.count('\n');
    flush(false);
}

void PgLoader::flush(bool force)
{
    if (m_buffer.isEmpty() || (!force && m_buffer.size() < FlushBytes))
        return;
    const QByteArray data = std::exchange(m_buffer, {});
    try {
        putData(m_connection, data, m_statement);
    } catch (...) {
        m_running = false;
        throw;
    }
}

qint64 PgLoader::finish()
{
    if (!m_running)
        throw DbError::layer(DbErrorCode::CopyFailed,
                             dbMessage(DbErrorCode::CopyFailed, QStringLiteral("non commencé")),
                             m_statement);
    flush(true);
    m_running = false;
    return endCopy(m_connection, m_statement);
}

void PgLoader::abort()
{
    if (!m_running)
        return;
    m_running = false;
    m_buffer.clear();
    if (PGconn *conn = m_connection.handle()) {
        PQputCopyEnd(conn, "load abandoned by the client");
        while (PGresult *res = PQgetResult(conn))
            PQclear(res);
    }
}

qint64 PgLoader::copyFromStdin(PgConnection &connection, const QString &statement,
                               const QByteArray &data)
{
    startCopy(connection, statement);
    try {
        for (qsizetype at = 0; at < data.size(); at += FlushBytes)
            putData(connection, data.mid(at, FlushBytes), statement);
    } catch (...) {
        throw;
    }
    return endCopy(connection, statement);
}

// ====================================================================== PgDump

PgDump::PgDump(const PgConnectionSettings &settings)
    : m_settings(settings)
{
}

QString PgDump::tool(const QString &name) const
{
    if (!m_toolFolder.isEmpty())
        return QDir(m_toolFolder).filePath(name);
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? name : found;
}

namespace {

QProcessEnvironment toolEnvironment(const PgConnectionSettings &s)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    auto set = [&](const char *name, const QString &value) {
        if (!value.isEmpty())
            env.insert(QString::fromLatin1(name), value);
    };
    set("PGHOST", s.host);
    if (s.port > 0)
        set("PGPORT", QString::number(s.port));
    set("PGDATABASE", s.database);
    set("PGUSER", s.user);
    set("PGPASSWORD", s.password);
    set("PGAPPNAME", s.applicationName);
    set("PGSSLMODE", s.sslMode);
    set("PGSSLROOTCERT", s.sslRootCert);
    set("PGSSLCERT", s.sslCert);
    set("PGSSLKEY", s.sslKey);
    set("PGSSLCRL", s.sslCrl);
    return env;
}

// The database for pg_restore's --dbname, in conninfo form with its value quoted, so that a
// name is never read as a connection string.
QString dbnameArgument(const QString &database)
{
    if (database.isEmpty())
        return {};
    QString quoted = database;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return QStringLiteral("dbname='%1'").arg(quoted);
}

} // namespace

void PgDump::runTool(const QString &program, const QStringList &arguments, int total,
                     const QString &progressMarker)
{
    QProcess process;
    process.setProcessEnvironment(toolEnvironment(m_settings));
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(30000))
        throw DbError::layer(DbErrorCode::ProcessFailed,
                             QStringLiteral("%1 : %2").arg(program, process.errorString()));
    if (onProgress)
        onProgress(0);
    QStringList lastLines;
    QByteArray pending;
    int done = 0;
    int lastPercent = 0;
    auto takeLines = [&](bool all) {
        pending += process.readAllStandardError();
        qsizetype eol;
        while ((eol = pending.indexOf('\n')) >= 0 || (all && !pending.isEmpty())) {
            if (eol < 0)
                eol = pending.size();
            const QString line = QString::fromUtf8(pending.left(eol)).trimmed();
            pending.remove(0, eol + 1);
            if (line.isEmpty())
                continue;
            lastLines << line;
            if (lastLines.size() > 12)
                lastLines.removeFirst();
            if (onMessage)
                onMessage(line);
            if (total > 0 && line.contains(progressMarker)) {
                ++done;
                const int percent = std::min(99, done * 100 / total);
                if (percent > lastPercent && onProgress) {
                    lastPercent = percent;
                    onProgress(percent);
                }
            }
        }
    };
    while (!process.waitForFinished(100))
        takeLines(false);
    takeLines(true);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw DbError::layer(DbErrorCode::ProcessFailed,
                             QStringLiteral("%1 (%2) : %3")
                                 .arg(QFileInfo(program).fileName())
                                 .arg(process.exitCode())
                                 .arg(lastLines.join(u'\n')));
    if (onProgress)
        onProgress(100);
}

void PgDump::dump(const QString &file, Format format, const QStringList &extraArguments)
{
    static const char *formats[] = {"p", "c", "d", "t"};
    QStringList args{QStringLiteral("--verbose"),
                     QStringLiteral("--format=") + QLatin1String(formats[int(format)]),
                     QStringLiteral("--file=") + file};
    args += extraArguments;
    runTool(tool(QStringLiteral("pg_dump")), args, m_tableCount,
            QStringLiteral("dumping contents of table"));
}

void PgDump::restore(const QString &file, const QStringList &extraArguments)
{
    // The archive's table of contents gives the number of entries to restore.
    int entries = 0;
    {
        QProcess list;
        list.setProcessEnvironment(toolEnvironment(m_settings));
        list.start(tool(QStringLiteral("pg_restore")), {QStringLiteral("--list"), file});
        if (list.waitForFinished(120000) && list.exitCode() == 0) {
            for (const QByteArray &line : list.readAllStandardOutput().split('\n'))
                if (!line.trimmed().isEmpty() && !line.startsWith(';'))
                    ++entries;
        }
    }
    QStringList args{QStringLiteral("--verbose")};
    const QString dbname = dbnameArgument(m_settings.database);
    if (!dbname.isEmpty())
        args << QStringLiteral("--dbname=") + dbname;
    args += extraArguments;
    args << file;
    runTool(tool(QStringLiteral("pg_restore")), args, entries, QStringLiteral("pg_restore: "));
}

} // namespace kest::db
