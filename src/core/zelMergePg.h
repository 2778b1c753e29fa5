#pragma once

#include "core/zelMerge.h"

namespace kest::db {
class DbTransaction;
class PgConnection;
class PgQuery;
}

namespace kest {

/// The merge's database on one PostgreSQL connection. Server errors reach
/// the merge as MergeSqlError, with their SQLSTATE and detail (without row values).
/// Its transaction is a DbTransaction: a savepoint inside a caller's transaction.
class PgMergeDatabase : public MergeDatabase
{
public:
    explicit PgMergeDatabase(db::PgConnection &connection);
    ~PgMergeDatabase() override;

    std::unique_ptr<QAbstractItemModel> candidates(const QString &sql, const QString &list) override;
    void startTransaction() override;
    void commit() override;
    void rollback() override;
    MergeRecord openKept(const QString &sql, int keep) override;
    void postKept(const MergeRecord &row) override;
    QList<MergeRecord> others(const QString &sql, int keep, const QString &list) override;
    void exec(const QString &sql, int keep, const QString &list) override;

private:
    db::PgConnection &m_connection;
    std::unique_ptr<db::PgQuery> m_kept;
    std::unique_ptr<db::DbTransaction> m_transaction;
};

} // namespace kest
