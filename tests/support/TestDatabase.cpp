/*
 * Gives each test its own PostgreSQL database over plain libpq. The constructor reads the server
 * settings and creates a uniquely named database through the maintenance database; the destructor
 * drops it the same way. exec and scalar open a connection for one call and close it before
 * returning or throwing, so no session state, such as a temporary table or an open transaction,
 * carries over between calls. Failures surface as std::runtime_error carrying the server's
 * message.
 */
#include "TestDatabase.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <stdexcept>

namespace kest::test {

namespace {

// A variable that is set but empty counts as unset, since qgetenv gives an empty array for both.
QString env(const char *name, const char *fallback)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QString::fromLatin1(fallback) : QString::fromLocal8Bit(value);
}

// Quoted as libpq's connection strings require, so that spaces, quotes and backslashes survive:
// a'b becomes 'a\'b'.
QByteArray quoteConnValue(const QString &value)
{
    QByteArray out = "'";
    for (const QChar c : value) {
        if (c == u'\'' || c == u'\\')
            out += '\\';
        out += QString(c).toUtf8();
    }
    return out + "'";
}

PGconn *connectOrThrow(const QByteArray &conninfo)
{
    PGconn *conn = PQconnectdb(conninfo.constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        // Copied before PQfinish, which frees the buffer the message lives in.
        const std::string message = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("test database: cannot connect: " + message
                                 + " (run the tests through scripts/test.sh)");
    }
    return conn;
}

// Both success statuses pass, so a SELECT run for its side effects works too. With several
// statements in one string, PQexec runs them as one transaction unless they control it themselves,
// and an error undoes them all.
void execOn(PGconn *conn, const QString &sql)
{
    PGresult *res = PQexec(conn, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string message = PQresultErrorMessage(res);
        PQclear(res);
        throw std::runtime_error("test database: " + message + "in: " + sql.toStdString());
    }
    PQclear(res);
}

} // namespace

ServerSettings ServerSettings::fromEnvironment()
{
    ServerSettings s;
    s.host = env("PGHOST", "localhost");
    s.port = env("PGPORT", "5432").toInt();
    s.user = env("PGUSER", "postgres");
    s.password = env("PGPASSWORD", "");
    return s;
}

QByteArray ServerSettings::connectionString(const QString &database) const
{
    QByteArray out = "host=" + quoteConnValue(host) + " port=" + QByteArray::number(port)
                     + " user=" + quoteConnValue(user) + " dbname=" + quoteConnValue(database);
    if (!password.isEmpty())
        out += " password=" + quoteConnValue(password);
    return out;
}

QString templateDatabaseName()
{
    return env("KEST_TEMPLATE_DB", "kest_template");
}

// CREATE and DROP DATABASE cannot run inside a transaction, so pass such a command alone in the
// string.
void execOnServer(const ServerSettings &server, const QString &sql)
{
    PGconn *conn = connectOrThrow(server.connectionString(QStringLiteral("postgres")));
    try {
        execOn(conn, sql);
    } catch (...) {
        PQfinish(conn);
        throw;
    }
    PQfinish(conn);
}

TestDatabase::TestDatabase(Origin origin)
    : m_server(ServerSettings::fromEnvironment())
{
    // Sixteen hexadecimal digits after a lower-case prefix make a valid identifier without quotes,
    // 23 characters long.
    m_name = QStringLiteral("kest_t_%1")
                 .arg(QUuid::createUuid().toString(QUuid::Id128).left(16));
    execOnServer(m_server, QStringLiteral("CREATE DATABASE %1 TEMPLATE %2")
                               .arg(m_name, origin == Origin::Empty ? QStringLiteral("template0")
                                                                    : templateDatabaseName()));
}

TestDatabase::~TestDatabase()
{
    // An exception leaving a destructor would end the whole test program. FORCE closes sessions
    // still open on the database, which would otherwise block the drop.
    try {
        execOnServer(m_server, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
    } catch (...) {
        // A database left behind dies with the throw-away cluster.
    }
}

PGconn *TestDatabase::connectRaw() const
{
    return connectOrThrow(connectionString());
}

void TestDatabase::exec(const QString &sql) const
{
    PGconn *conn = connectRaw();
    try {
        execOn(conn, sql);
    } catch (...) {
        PQfinish(conn);
        throw;
    }
    PQfinish(conn);
}

QString TestDatabase::scalar(const QString &sql) const
{
    PGconn *conn = connectRaw();
    PGresult *res = PQexec(conn, sql.toUtf8().constData());
    QString out;
    const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK;
    const std::string message = ok ? std::string() : PQresultErrorMessage(res);
    if (ok && PQntuples(res) > 0)
        out = PQgetisnull(res, 0, 0) ? QStringLiteral("<null>")
                                     : QString::fromUtf8(PQgetvalue(res, 0, 0));
    // The value and the message are already copied, so both handles can go before the throw.
    PQclear(res);
    PQfinish(conn);
    if (!ok)
        throw std::runtime_error("test database: " + message);
    return out;
}

QString fixturePath(const QString &relative)
{
    return QDir(QStringLiteral(KEST_FIXTURES_DIR)).filePath(relative);
}

QString fixtureText(const QString &relative)
{
    QFile f(fixturePath(relative));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + relative.toStdString());
    return QString::fromUtf8(f.readAll());
}

QString programFolder()
{
    // absolutePath gives no trailing slash, so one is added for callers that append a file name.
    return QDir(QStringLiteral(KEST_PROGRAM_DIR)).absolutePath() + u'/';
}

} // namespace kest::test
