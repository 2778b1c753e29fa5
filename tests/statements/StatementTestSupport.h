#pragma once

// What the statements window's tests share: the fixtures of tests/fixtures/statements
// and statements run on the program's main connection.

#include "TestDatabase.h"
#include "core/DataModule.h"
#include "platform/db/PgQuery.h"

namespace kest::test {

inline QString fixture(const char *name)
{
    return fixtureText(QStringLiteral("statements/") + QLatin1String(name));
}

/// Runs a statement on the main connection (the session the window reads).
inline void mainExec(const QString &sql)
{
    kest::db::PgQuery q(kest::core::DM->PgConnection1);
    q.setSql(sql);
    q.execSql();
}

} // namespace kest::test
