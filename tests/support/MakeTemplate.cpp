// Builds (create) or removes (drop) the template database that every
// database test copies. Run once per test run as a CTest fixture.
//
// The template is made the way the program makes a new database: the
// empty-database script, then the script files of the program folder and the
// upgrade functions in the order of the start, so every test begins with the
// whole schema and the standard rows.
#include "TestDatabase.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

using namespace kest::test;

namespace {

class Connection
{
public:
    explicit Connection(const QByteArray &conninfo)
        : m_conn(PQconnectdb(conninfo.constData()))
    {
        if (PQstatus(m_conn) != CONNECTION_OK)
            throw std::runtime_error(PQerrorMessage(m_conn));
    }
    ~Connection() { PQfinish(m_conn); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    /// Runs one or more statements; what is named by `what` appears in the error.
    void exec(const QString &sql, const QString &what) const
    {
        PGresult *res = PQexec(m_conn, sql.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(res);
        const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK
                        || status == PGRES_EMPTY_QUERY;
        const std::string message = ok ? std::string() : PQresultErrorMessage(res);
        PQclear(res);
        if (!ok)
            throw std::runtime_error(what.toStdString() + ": " + message);
    }

    /// set_config() with the value bound as a parameter.
    void setSessionVariable(const char *name, const QString &value) const
    {
        const QByteArray v = value.toUtf8();
        const char *params[] = {name, v.constData()};
        PGresult *res = PQexecParams(m_conn, "SELECT set_config($1, $2, false)", 2, nullptr, params,
                                     nullptr, nullptr, 0);
        const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK;
        const std::string message = ok ? std::string() : PQresultErrorMessage(res);
        PQclear(res);
        if (!ok)
            throw std::runtime_error(std::string("set_config ") + name + ": " + message);
    }

    QString quoteIdentifier(const QString &name) const
    {
        const QByteArray utf8 = name.toUtf8();
        char *quoted = PQescapeIdentifier(m_conn, utf8.constData(), size_t(utf8.size()));
        if (!quoted)
            throw std::runtime_error(PQerrorMessage(m_conn));
        const QString out = QString::fromUtf8(quoted);
        PQfreemem(quoted);
        return out;
    }

private:
    PGconn *m_conn;
};

QString readScript(const QString &fileName)
{
    QFile file(programFolder() + fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + file.fileName().toStdString());
    return QString::fromUtf8(file.readAll());
}

void runScript(const Connection &conn, const QString &fileName)
{
    conn.exec(readScript(fileName), fileName);
}

void buildSchema(const Connection &conn, const ServerSettings &server)
{
    conn.setSessionVariable("myvars.owner", server.user);
    conn.setSessionVariable("myvars.schema", QStringLiteral("public"));

    // The empty database, its ownership lines naming the owner role as the
    // program's restore does.
    QString empty = readScript(QStringLiteral("redorerer.sql"));
    static const QRegularExpression ownerLine(
        QStringLiteral("^(Alter .* owner to) (.*)$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    empty.replace(ownerLine, QStringLiteral("\\1 ") + conn.quoteIdentifier(server.user) + u';');
    conn.exec(empty, QStringLiteral("redorerer.sql"));

    runScript(conn, QStringLiteral("zelCommonFunctions.sql"));
    runScript(conn, QStringLiteral("sql-extensions.sql"));
    runScript(conn, QStringLiteral("sql-functions.sql"));
    runScript(conn, QStringLiteral("upgradedb.sql"));
    conn.exec(QStringLiteral("INSERT INTO config (lastversiondbupdate) "
                             "SELECT 'x' WHERE NOT EXISTS (SELECT 1 FROM config)"),
              QStringLiteral("configuration row"));
    runScript(conn, QStringLiteral("zelaudittrail.sql"));
    conn.exec(QStringLiteral("SELECT addaudittrailsupport()"), QStringLiteral("addaudittrailsupport()"));
    conn.exec(QStringLiteral("SELECT upgradedb()"), QStringLiteral("upgradedb()"));
    runScript(conn, QStringLiteral("CatalogExports.sql"));
    runScript(conn, QStringLiteral("upgradedb-annuaire.sql"));
    conn.exec(QStringLiteral("SELECT upgradedb_annuaire()"), QStringLiteral("upgradedb_annuaire()"));
    runScript(conn, QStringLiteral("sql-functions2.sql"));
    runScript(conn, QStringLiteral("populate-tables.sql"));
    runScript(conn, QStringLiteral("decomptes-didedi.sql"));
    runScript(conn, QStringLiteral("estimation-didedi.sql"));
    conn.exec(QStringLiteral("UPDATE config SET lastversiondbupdate = '%1'").arg(QStringLiteral(KEST_VERSION)),
              QStringLiteral("program version"));
}

void createTemplate(const ServerSettings &server, const QString &name)
{
    execOnServer(server, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    execOnServer(server, QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8' "
                                        "LC_COLLATE 'C' LC_CTYPE 'C'").arg(name));
    {
        Connection conn(server.connectionString(name));
        buildSchema(conn, server);
    }
    execOnServer(server, QStringLiteral("ALTER DATABASE %1 WITH IS_TEMPLATE true").arg(name));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("create");
    if (qEnvironmentVariableIsEmpty("PGPORT") && qEnvironmentVariableIsEmpty("PGHOST")) {
        std::fprintf(stderr, "kest_make_template: no test server (PGHOST/PGPORT unset); "
                             "database tests will fail. Run scripts/test.sh.\n");
        return 0;
    }
    const ServerSettings server = ServerSettings::fromEnvironment();
    const QString name = templateDatabaseName();
    try {
        if (mode == u"drop") {
            execOnServer(server, QStringLiteral("ALTER DATABASE %1 WITH IS_TEMPLATE false").arg(name));
            execOnServer(server, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        } else {
            createTemplate(server, name);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kest_make_template %s: %s\n", qPrintable(mode), e.what());
        return mode == u"drop" ? 0 : 1;
    }
    std::printf("kest_make_template %s: %s done\n", qPrintable(mode), qPrintable(name));
    return 0;
}
