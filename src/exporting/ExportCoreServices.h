#pragma once

// What the exporters read of the configuration row when they work on a connection
// other than the data module's: the database identifier that the work identifiers
// are built from (the rule itself is TDM::zuuwiOf; on the main connection the
// exporters ask DM->zuuwi).

#include <QString>

namespace kest::db {
class PgConnection;
}

namespace kest::exporting {

/// config.zuudi of the configuration row; empty when the column is null or the
/// table has no row. Throws DbError on a database error.
QString ReadConfigZuudi(kest::db::PgConnection &connection);

} // namespace kest::exporting
