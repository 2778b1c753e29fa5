// Builds (create) or removes (drop) the template database that every
// database test copies. Run once per test run as a CTest fixture.
#include "TestDatabase.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

using namespace kest::test;

static void createTemplate(const ServerSettings &server, const QString &name)
{
    execOnServer(server, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    execOnServer(server, QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8' "
                                        "LC_COLLATE 'C' LC_CTYPE 'C'").arg(name));
    PGconn *conn = PQconnectdb(server.connectionString(name).constData());
    if (PQstatus(conn) != CONNECTION_OK)
        throw std::runtime_error(PQerrorMessage(conn));
    for (const char *sql : {"CREATE EXTENSION IF NOT EXISTS unaccent",
                            "CREATE EXTENSION IF NOT EXISTS hstore",
                            "CREATE EXTENSION IF NOT EXISTS tablefunc"}) {
        PGresult *res = PQexec(conn, sql);
        if (PQresultStatus(res) != PGRES_COMMAND_OK) {
            const std::string message = PQresultErrorMessage(res);
            PQclear(res);
            PQfinish(conn);
            throw std::runtime_error(message);
        }
        PQclear(res);
    }
    PQfinish(conn);
    execOnServer(server, QStringLiteral("ALTER DATABASE %1 WITH IS_TEMPLATE true").arg(name));
}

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
