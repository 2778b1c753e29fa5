/*
 * Runs the merge's statements on a PostgreSQL connection. Each statement goes through prepare, and
 * rows for the filling come back as records whose types mergeTypeOf has reduced to those
 * MergeIntoKept knows. Two things last between calls: the transaction guard, from startTransaction
 * to commit or rollback, and the kept row's query, which openKept opens and postKept writes
 * through. Apart from rollback, the database calls run inside translated, so server errors arrive
 * as MergeSqlError.
 */
#include "core/zelMergePg.h"

#include "core/DataModule.h"

#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/ModelFields.h"

#include <QStandardItemModel>

namespace kest {

namespace {

// An Int2 column becomes SmallInteger, which MergeIntoKept does not fill: its NULL stays NULL,
// while a NULL in a wider integer column can take a value.
MergeFieldType mergeTypeOf(const db::FieldDef &field)
{
    switch (field.type) {
    case db::FieldType::Text: return MergeFieldType::Text;
    case db::FieldType::Integer:
        return field.typeOid == db::pgtype::Int2 ? MergeFieldType::SmallInteger : MergeFieldType::Integer;
    case db::FieldType::BigInt: return MergeFieldType::Integer;
    case db::FieldType::Date: return MergeFieldType::Date;
    case db::FieldType::DateTime:
    case db::FieldType::DateTimeTz: return MergeFieldType::DateTime;
    default: return MergeFieldType::Other;
    }
}

MergeRecord currentRecord(const db::PgQuery &query)
{
    MergeRecord record;
    for (const db::FieldDef &field : query.fields())
        record.append({field.name, mergeTypeOf(field), query.value(field.name)});
    return record;
}

// Runs body, turning a server's error into the merge's own.
template<typename Body>
auto translated(Body body)
{
    try {
        return body();
    } catch (const db::DbError &e) {
        // Kinds other than Server, such as the Layer error thrown in openKept, are rethrown
        // unchanged.
        core::DebugError(e);
        if (e.kind() == db::DbErrorKind::Server)
            throw MergeSqlError(e.sqlstate(), e.message(), e.userDetail());
        throw;
    }
}

// Binds :keep and &list only where the statement holds them.
void prepare(db::PgQuery &query, const QString &sql, int keep, const QString &list)
{
    query.setSql(sql);
    if (sql.contains(QLatin1String("&list"), Qt::CaseInsensitive))
        query.setMacro(QStringLiteral("list"), list);
    if (query.paramNames().contains(QStringLiteral("keep"), Qt::CaseInsensitive))
        query.bind(QStringLiteral("keep"), keep);
}

} // namespace

PgMergeDatabase::PgMergeDatabase(db::PgConnection &connection)
    : m_connection(connection)
{
}

// Defined here because the unique_ptr members need complete types to be destroyed, and the header
// only forward-declares them.
PgMergeDatabase::~PgMergeDatabase() = default;

std::unique_ptr<QAbstractItemModel> PgMergeDatabase::candidates(const QString &sql, const QString &list)
{
    return translated([&] {
        db::PgQuery query(&m_connection);
        // No row is kept yet, so a :keep in this statement would be bound to -1.
        prepare(query, sql, -1, list);
        query.open();
        // The rows are copied into a model of their own, because the query ends with this call.
        auto model = std::make_unique<QStandardItemModel>(0, query.fieldCount());
        for (int c = 0; c < query.fieldCount(); ++c) {
            const QString &name = query.fields()[size_t(c)].name;
            model->setHeaderData(c, Qt::Horizontal, name);
            model->setHeaderData(c, Qt::Horizontal, name, ui::FieldNameRole);
        }
        for (int r = 0; r < query.fetchedCount(); ++r) {
            QList<QStandardItem *> items;
            for (int c = 0; c < query.fieldCount(); ++c) {
                auto *item = new QStandardItem;
                // QStandardItem holds one value for EditRole and DisplayRole, so AskMerge reads
                // both its labels and its ids from this.
                item->setData(query.valueAt(r, c), Qt::EditRole);
                items.append(item);
            }
            model->appendRow(items);
        }
        return std::unique_ptr<QAbstractItemModel>(std::move(model));
    });
}

// A guard, so that inside a caller's transaction the merge is a savepoint of it: its
// rollback leaves the caller's work, its commit leaves the last word to the caller.
void PgMergeDatabase::startTransaction()
{
    translated([&] { m_transaction = std::make_unique<db::DbTransaction>(m_connection); });
}

void PgMergeDatabase::commit()
{
    translated([&] {
        // Moved out first, so m_transaction is empty even when the commit throws, and the rollback
        // that then follows in AskMerge finds no guard to act on.
        std::unique_ptr<db::DbTransaction> transaction = std::move(m_transaction);
        if (transaction)
            transaction->commit();
    });
}

void PgMergeDatabase::rollback()
{
    // The kept row's query goes before its transaction does; a later postKept then does nothing.
    m_kept.reset();
    std::unique_ptr<db::DbTransaction> transaction = std::move(m_transaction);
    if (transaction)
        transaction->rollback();
}

MergeRecord PgMergeDatabase::openKept(const QString &sql, int keep)
{
    return translated([&] {
        // Held as a member, since postKept edits through the same open query.
        m_kept = std::make_unique<db::PgQuery>(&m_connection);
        prepare(*m_kept, sql, keep, {});
        m_kept->open();
        if (m_kept->recordCount() == 0)
            throw db::DbError(db::DbErrorKind::Layer, db::DbErrorCode::NoCurrentRow,
                              QStringLiteral("Enregistrement %1 introuvable").arg(keep), sql);
        return currentRecord(*m_kept);
    });
}

void PgMergeDatabase::postKept(const MergeRecord &row)
{
    translated([&] {
        if (!m_kept)
            return;
        m_kept->edit();
        // Only fields that differ are set: if the merge filled just an empty town with "Lyon", the
        // unchanged id is not assigned again.
        for (const MergeField &field : row)
            if (m_kept->value(field.name) != field.value)
                m_kept->setValue(field.name, field.value);
        m_kept->post();
    });
}

QList<MergeRecord> PgMergeDatabase::others(const QString &sql, int keep, const QString &list)
{
    return translated([&] {
        db::PgQuery query(&m_connection);
        prepare(query, sql, keep, list);
        query.open();
        QList<MergeRecord> rows;
        // The statement's order matters, as MergeIntoKept lets the earliest row with a usable
        // value win.
        for (query.first(); !query.eof(); query.next())
            rows.append(currentRecord(query));
        return rows;
    });
}

void PgMergeDatabase::exec(const QString &sql, int keep, const QString &list)
{
    translated([&] {
        db::PgQuery query(&m_connection);
        prepare(query, sql, keep, list);
        query.execSql();
    });
}

} // namespace kest
