#pragma once

// A second small data module with its own query on the main connection, so a
// caller can run a statement while DM->qAlter still holds rows it is reading.

#include "core/DataModule.h"

#include <QObject>
#include <QVariant>

namespace kest::db {
class PgConnection;
class PgQuery;
}

namespace kest::core {

class TDMQ : public QObject
{
    Q_OBJECT
public:
    explicit TDMQ(QObject *owner = nullptr);
    ~TDMQ() override;

    /// The module's query; its connection is set by CreateDMQ.
    kest::db::PgQuery *q = nullptr;

    /// The twins of the central module's helpers, on q, with the same messages.
    void ExecRequeteP(const QString &sql, const TaggedValues &paramNames,
                      const TaggedValues &paramValues);
    void OpenRequeteP(const QString &sql, const TaggedValues &paramNames,
                      const TaggedValues &paramValues);
    QVariant GetValueP(const QString &sql, const TaggedValues &paramNames,
                       const TaggedValues &paramValues);
    /// True when the base table exists: "schema.table", or the table in "public".
    /// Names are compared without regard to case. Errors propagate.
    bool TableExists(const QString &tableName);
    /// The shared preparation of the three helpers above.
    void doPrepareRequeteP(const QString &sql, const TaggedValues &paramNames,
                           const TaggedValues &paramValues);
};

extern TDMQ *DMQ;

/// Creates DMQ, owned by the application, with its query on connection.
void CreateDMQ(kest::db::PgConnection *connection);

} // namespace kest::core
