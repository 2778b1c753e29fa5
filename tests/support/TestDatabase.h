#pragma once

#include <QString>

#include <libpq-fe.h>

namespace kest::test {

/// Where the test server is: read from the libpq variables that the test
/// command's throw-away cluster sets (PGHOST, PGPORT, PGUSER, PGPASSWORD).
struct ServerSettings {
    QString host;
    int port = 5432;
    QString user;
    QString password;

    static ServerSettings fromEnvironment();
    /// libpq connection string for the given database.
    QByteArray connectionString(const QString &database) const;
};

/// Name of the template database that kest_make_template builds once per run.
QString templateDatabaseName();

/// A database of this test's own, copied from the template when constructed
/// and dropped when destroyed, so tests run in parallel without meeting.
/// Throws std::runtime_error when the server cannot be reached.
class TestDatabase
{
public:
    enum class Origin {
        Template, ///< a copy of the template: the program's whole schema
        Empty     ///< a bare database (template0), for tests of the layer below the schema
    };
    explicit TestDatabase(Origin origin = Origin::Template);
    ~TestDatabase();
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    const QString &name() const { return m_name; }
    const ServerSettings &server() const { return m_server; }
    QByteArray connectionString() const { return m_server.connectionString(m_name); }

    /// A raw libpq connection to this database, owned by the caller
    /// (PQfinish). For checks that must not go through the code under test.
    PGconn *connectRaw() const;
    /// Runs SQL on a private raw connection; throws with the server's message on failure.
    void exec(const QString &sql) const;
    /// First column of the first row as text (empty when no row; "<null>" for NULL).
    QString scalar(const QString &sql) const;

private:
    ServerSettings m_server;
    QString m_name;
};

/// Runs sql on the maintenance database "postgres"; throws on failure.
void execOnServer(const ServerSettings &server, const QString &sql);

/// Folder of the test fixtures (tests/fixtures).
QString fixturePath(const QString &relative);
/// The text (UTF-8) of a fixture file; throws when it cannot be read.
QString fixtureText(const QString &relative);
/// The program folder of the build (where sql/ and data/ are copied).
QString programFolder();

} // namespace kest::test
