#pragma once

// Small helpers shared by the database layer's tests.

#include "TestDatabase.h"
#include "platform/db/PgConnection.h"

#include <memory>

namespace kest::test {

/// Connection settings of the test's own database.
inline db::PgConnectionSettings settingsFor(const TestDatabase &database)
{
    db::PgConnectionSettings s;
    s.host = database.server().host;
    s.port = database.server().port;
    s.user = database.server().user;
    s.password = database.server().password;
    s.database = database.name();
    s.applicationName = QStringLiteral("kest-test");
    return s;
}

/// A connected session on the test's database.
inline std::unique_ptr<db::PgConnection> connectTo(const TestDatabase &database)
{
    auto conn = std::make_unique<db::PgConnection>(settingsFor(database));
    conn->connect();
    return conn;
}

} // namespace kest::test
