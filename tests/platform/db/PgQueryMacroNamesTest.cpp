// The "&name" markers a statement holds, as the document generator blanks those it
// does not set.

#include "platform/db/PgQuery.h"

#include "../../core/QtTestPrinters.h"

#include <gtest/gtest.h>

using kest::db::PgQuery;

TEST(PgQueryMacroNames, MarkersInCodeOnlyInFirstUseOrder)
{
    PgQuery q;
    q.setSql("SELECT &select FROM t WHERE a = '&notamacro' -- &comment\n"
             " AND b && c /* &hidden */ &Where &select $$&dollar$$ &orderby");
    EXPECT_EQ(q.macroNames(), QStringList({"select", "where", "orderby"}));
    q.setMacro("where", "");
    EXPECT_EQ(q.macroNames(), QStringList({"select", "where", "orderby"}));
}
