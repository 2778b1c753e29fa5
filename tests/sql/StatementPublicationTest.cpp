// The publication of a period run: the run drops the key of zdroits and the
// indexes of both result tables before its bulk inserts and builds them
// again after; what readers find must be what was there before the run.
#include "SqlSession.h"
#include "TestDatabase.h"

#include <gtest/gtest.h>

using namespace kest::test;

namespace {

// The worked example's period: DRM and foreign DEP (flags 2 and 8 of 21).
QString runSql()
{
    QStringList flags;
    for (int i = 1; i <= 21; ++i)
        flags << (i == 2 || i == 8 ? QStringLiteral("true") : QStringLiteral("false"));
    return QStringLiteral("SELECT r_lines FROM calculedecomptes(DATE '2024-01-01', DATE '2024-03-31', NULL, %1, false)")
        .arg(flags.join(u','));
}

QStringList keysAndIndexes(const SqlSession &s)
{
    QStringList out = s.rows(QStringLiteral(
        "SELECT c.relname, i.indisprimary, i.indisunique, i.indisvalid, pg_get_indexdef(i.indexrelid)"
        "  FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid"
        " WHERE i.indrelid IN ('zdroits'::regclass, 'zquoteparts'::regclass) ORDER BY 1"));
    out << s.rows(QStringLiteral("SELECT conname, contype, pg_get_constraintdef(oid) FROM pg_constraint"
                                 " WHERE conrelid IN ('zdroits'::regclass, 'zquoteparts'::regclass) ORDER BY 1"));
    return out;
}

} // namespace

TEST(StatementPublication, APeriodRunLeavesTheKeyAndIndexesOfTheResultsAsItFoundThem)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(fixtureText(QStringLiteral("statements/royalty-example.sql")));
    const QStringList before = keysAndIndexes(s);
    // The readers' indexes are there, the one no reader used is not.
    const QString all = before.join(u'\n');
    for (const char *name : {"zdroits_pkey", "zdroits_idoeu_idx", "zquoteparts_idad_idsoc_idx",
                             "zquoteparts_idoeu_idsoc_idx"})
        EXPECT_TRUE(all.contains(QLatin1String(name))) << name;
    EXPECT_FALSE(all.contains(QStringLiteral("zquoteparts_idzdroits_idx")));

    // Twice: the second run drops what the first one built.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(s.scalar(runSql()), QStringLiteral("2"));
        EXPECT_EQ(keysAndIndexes(s), before);
    }
    // The rebuilt key still guards the lines: a second row with a line's id
    // is refused, and every share finds its line.
    EXPECT_FALSE(s.error(QStringLiteral("INSERT INTO zdroits (idzdroits) SELECT min(idzdroits) FROM zdroits")).isEmpty());
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM zquoteparts q"
                                      " WHERE NOT EXISTS (SELECT 1 FROM zdroits d WHERE d.idzdroits = q.idzdroits)")),
              QStringLiteral("0"));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM zquoteparts")), QStringLiteral("6"));
}
