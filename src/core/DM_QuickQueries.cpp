/*
 * Gives the program a second query beside those of TDM: the helpers pass q to the same free
 * functions that TDM uses. CreateDMQ must run before the first call, because it makes the object
 * and hands q its connection.
 */
#include "core/DM_QuickQueries.h"

#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"

#include <QCoreApplication>

namespace kest::core {

TDMQ *DMQ = nullptr;

TDMQ::TDMQ(QObject *owner)
    : QObject(owner)
{
    setObjectName(QStringLiteral("DMQ"));
    q = new kest::db::PgQuery;
}

TDMQ::~TDMQ()
{
    if (DMQ == this)
        DMQ = nullptr;
    delete q;
}

void CreateDMQ(kest::db::PgConnection *connection)
{
    // The application object must exist by now, as it becomes the owner.
    DMQ = new TDMQ(QCoreApplication::instance());
    DMQ->q->setConnection(connection);
}

void TDMQ::doPrepareRequeteP(const QString &sql, const TaggedValues &paramNames,
                             const TaggedValues &paramValues)
{
    kest::core::doPrepareRequeteP(*q, sql, paramNames, paramValues);
}

void TDMQ::ExecRequeteP(const QString &sql, const TaggedValues &paramNames,
                        const TaggedValues &paramValues)
{
    sqlhelpers::execP(*q, sql, paramNames, paramValues);
}

void TDMQ::OpenRequeteP(const QString &sql, const TaggedValues &paramNames,
                        const TaggedValues &paramValues)
{
    sqlhelpers::openP(*q, sql, paramNames, paramValues);
}

QVariant TDMQ::GetValueP(const QString &sql, const TaggedValues &paramNames,
                         const TaggedValues &paramValues)
{
    return sqlhelpers::valueP(*q, sql, paramNames, paramValues);
}

bool TDMQ::TableExists(const QString &tableName)
{
    // A name without a schema is looked up in public, while TDM::TableExists takes
    // ProgramSchema().
    return sqlhelpers::tableExists(*q, tableName, QStringLiteral("public"));
}

} // namespace kest::core
