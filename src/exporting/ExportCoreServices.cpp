/*
 * Fetches one configuration value over the caller's connection, taking the row with the lowest
 * idconfig when there are several.
 */
#include "exporting/ExportCoreServices.h"

#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"

namespace kest::exporting {

QString ReadConfigZuudi(kest::db::PgConnection &connection)
{
    kest::db::PgQuery q(&connection);
    q.setSql(QStringLiteral("SELECT zuudi FROM config ORDER BY idconfig LIMIT 1"));
    q.open();
    return q.eof() ? QString() : q.field(QStringLiteral("zuudi")).asString();
}

} // namespace kest::exporting
