#pragma once

// What the exporters need of the central data module that the data module does
// not offer yet: the database identifier of the configuration row and the
// database-unique work identifier built from it. These stand in for TDM's own
// zuuwi and its loaded configuration row until that lookup exists; the
// exporters read the identifier once and build every work's identifier from it.

#include <QString>

namespace kest::db {
class PgConnection;
}

namespace kest::exporting {

/// config.zuudi of the configuration row; empty when the column is null or the
/// table has no row. Throws DbError on a database error.
QString ReadConfigZuudi(kest::db::PgConnection &connection);

/// The database-unique identifier of a work: zuudi, "w" and the work id when
/// zuudi is not empty, else the work id alone ("AB123w42", "42").
QString zuuwi(const QString &zuudi, int AIdOeu);

} // namespace kest::exporting
