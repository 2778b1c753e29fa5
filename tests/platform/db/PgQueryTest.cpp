// Queries against the real server: values bound and read back by type, Null distinct from
// empty, navigation, editing with generated statements, master–detail and cursors.

#include "DbTestSupport.h"

#include "platform/db/PgQuery.h"

#include <gtest/gtest.h>

using namespace kest::db;
using kest::test::TestDatabase;
using kest::test::connectTo;

TEST(PgQueryValues, EachTypeRoundTripsThroughAParameter)
{
    TestDatabase db;
    auto conn = connectTo(db);
    // A leap day with milliseconds, so that a lost fraction or a shifted date shows up.
    const QDateTime local(QDate(2024, 2, 29), QTime(23, 59, 58, 125));
    const QDateTime utc(QDate(2024, 6, 1), QTime(12, 0, 0), Qt::UTC);
    // Five bytes: zero, one, a backslash, 0xff and a quote. The length is given because the
    // leading zero would end a C string.
    const QByteArray bytes("\x00\x01\\\xff'", 5);
    // The bound value and the expected one differ where the type changes on the way: a QChar comes
    // back as a string, and a UTC time comes back as local time.
    struct Case {
        const char *name;
        QVariant value;
        FieldType type;
        QVariant expected;
    };
    // The C++ type of the value decides the type of the parameter: an int goes as Integer, a
    // qlonglong as BigInt. A date-time in UTC goes as a timestamp with offset, a local one as a
    // plain timestamp.
    const Case cases[] = {
        {"int", 42, FieldType::Integer, 42},
        {"int64 beyond 32 bits", qlonglong(3000000000LL), FieldType::BigInt, qlonglong(3000000000LL)},
        {"bool", true, FieldType::Boolean, true},
        {"double", 0.1, FieldType::Float, 0.1},
        {"text with quotes and accents", QStringLiteral("l'œuvre \"x\" ; -- :p"), FieldType::Text,
         QStringLiteral("l'œuvre \"x\" ; -- :p")},
        {"empty text is not null", QString(""), FieldType::Text, QString("")},
        {"char", QChar(u'é'), FieldType::Text, QStringLiteral("é")},
        {"date", QDate(1999, 12, 31), FieldType::Date, QDate(1999, 12, 31)},
        {"local timestamp", local, FieldType::DateTime, local},
        {"timestamp with offset", utc, FieldType::DateTimeTz, utc.toLocalTime()},
        {"time", QTime(7, 8, 9, 10), FieldType::Time, QTime(7, 8, 9, 10)},
        {"bytes", bytes, FieldType::Bytes, bytes},
    };
    PgQuery q(conn.get());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // There is no cast in the SQL, so the type the column reports is the one the parameter was
        // sent with.
        q.setSql(QStringLiteral("SELECT :v AS v"));
        q.bind(QStringLiteral("v"), c.value);
        q.open();
        ASSERT_EQ(q.recordCount(), 1);
        EXPECT_EQ(q.fields()[0].type, c.type);
        // The column is called v; asking for V shows that field names are matched without case.
        EXPECT_FALSE(q.field(QStringLiteral("V")).isNull());
        EXPECT_EQ(q.value(QStringLiteral("v")), c.expected);
    }
}

TEST(PgQueryValues, ResultTypesAndNullAreReadFromTheServerText)
{
    TestDatabase db;
    auto conn = connectTo(db);
    PgQuery q(conn.get());
    // The casts fix the type of each column. Position counts for js, which is read below as field
    // 6.
    q.setSql(QStringLiteral(
        "SELECT 1::int2 AS i2, 12345678901::int8 AS i8, 12.345::numeric(10,3) AS num, "
        "'NaN'::float8 AS nan, 'abc'::varchar(5) AS vc, 'ab'::char(4) AS bp, '{\"a\": 1}'::jsonb AS js, "
        "ARRAY[1,2] AS arr, '2024-03-01 10:00:00+02'::timestamptz AS tz, NULL::int AS nul, "
        "''::text AS empty, 't'::bool AS b"));
    q.open();
    EXPECT_EQ(q.value("i2"), QVariant(1));
    EXPECT_EQ(q.field("i8").asInt64(), 12345678901LL);
    // 12345678901 is above 2147483647, the largest 32-bit value. The conversion throws and does
    // not hand back a truncated number.
    EXPECT_THROW(q.field("i8").asInteger(), DbError);
    EXPECT_EQ(q.field("num").asString(), QStringLiteral("12.345"));
    EXPECT_DOUBLE_EQ(q.field("num").asFloat(), 12.345);
    EXPECT_EQ(q.field("num").asInteger(), 12);
    EXPECT_TRUE(std::isnan(q.field("nan").asFloat()));
    EXPECT_EQ(q.value("vc"), QVariant(QStringLiteral("abc")));
    // The server pads char(4) with blanks, and the reader keeps them: a comparison with plain "ab"
    // would fail.
    EXPECT_EQ(q.field("bp").asString(), QStringLiteral("ab  "));
    EXPECT_EQ(q.fields()[6].type, FieldType::Json);
    EXPECT_EQ(q.field("arr").asString(), QStringLiteral("{1,2}"));
    // 10:00 at +02 is 08:00 in UTC. Comparing in UTC keeps the test independent of the machine's
    // time zone.
    EXPECT_EQ(q.field("tz").asDateTime().toUTC(),
              QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC));
    EXPECT_TRUE(q.field("nul").isNull());
    EXPECT_FALSE(q.value("nul").isValid() && !q.value("nul").isNull());
    // NULL turns into 0 or a null string without an error, so code that must tell it from a real 0
    // has to ask isNull. An empty text is not NULL and throws when read as a number.
    EXPECT_EQ(q.field("nul").asInteger(), 0);
    EXPECT_EQ(q.field("nul").asString(), QString());
    EXPECT_FALSE(q.field("empty").isNull());
    EXPECT_EQ(q.value("empty"), QVariant(QString("")));
    EXPECT_THROW(q.field("empty").asInteger(), DbError);
    EXPECT_TRUE(q.field("b").asBool());
    // asString gives the server's own text for a boolean, "t", and not "true".
    EXPECT_EQ(q.field("b").asString(), QStringLiteral("t"));

    // A NULL read back goes out again as NULL, an empty text as an empty text.
    PgQuery again(conn.get());
    // The parameter :e stands twice in the statement, and one bind serves both places.
    again.setSql(QStringLiteral("SELECT :n::text IS NULL AS n, :e::text IS NULL AS e, :e = '' AS empty"));
    again.bind("n", q.value("nul"));
    again.bind("e", q.value("empty"));
    again.open();
    EXPECT_TRUE(again.field("n").asBool());
    EXPECT_FALSE(again.field("e").asBool());
    EXPECT_TRUE(again.field("empty").asBool());
    try {
        q.field("missing");
        FAIL();
    } catch (const DbError &e) {
        EXPECT_EQ(e.code(), DbErrorCode::UnknownField);
        EXPECT_TRUE(e.message().contains(u"missing"));
    }
}

TEST(PgQueryParams, TrapsSentToTheServerAndUnboundNamesGoAsNull)
{
    TestDatabase db;
    auto conn = connectTo(db);
    PgQuery q(conn.get());
    // Markers inside a string, an escape string, a dollar-quoted text, a quoted identifier or a
    // comment are not parameters, and neither are the :: casts. Real ones are :a, :A and :unbound.
    q.setSql(QStringLiteral("SELECT ':a' AS s1, E'\\':a' AS s2, $q$ :a $q$ AS s3, \":a\".x AS s4, "
                            "(:a)::text || '-' || :A AS twice, :unbound::int IS NULL AS unbound "
                            "FROM (SELECT 1 AS x) AS \":a\" /* :a */ -- :a"));
    q.bind(QStringLiteral("a"), QStringLiteral("v"));
    q.open();
    EXPECT_EQ(q.field("s1").asString(), QStringLiteral(":a"));
    // The backslash escapes the quote, so the string goes on to the next one. A scanner that ended
    // it at the escaped quote would take the :a behind it for a parameter.
    EXPECT_EQ(q.field("s2").asString(), QStringLiteral("':a"));
    EXPECT_EQ(q.field("s3").asString(), QStringLiteral(" :a "));
    // The quoted ":a" is the alias of the subquery here, so this reads its column x.
    EXPECT_EQ(q.field("s4").asInteger(), 1);
    // :a and :A are one parameter, so a single bind of "v" gives "v-v".
    EXPECT_EQ(q.field("twice").asString(), QStringLiteral("v-v"));
    EXPECT_TRUE(q.field("unbound").asBool());
}

TEST(PgQueryParams, NothingIsSentWhenBindingFails)
{
    TestDatabase db;
    db.exec("CREATE TABLE t (a int)");
    auto conn = connectTo(db);
    PgQuery q(conn.get());
    q.setSql(QStringLiteral("INSERT INTO t VALUES (:a)"));
    // A name the statement does not hold is refused by bind itself, before anything runs. The
    // query stays usable, as the next line shows.
    EXPECT_THROW(q.bind(QStringLiteral("b"), 1), DbError);
    EXPECT_EQ(q.execSql(), 1); // :a unbound → NULL
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t WHERE a IS NULL"), "1");
    // A text with nothing but a comment is no error; it counts as a statement that touched no row.
    q.setSql(QStringLiteral("  -- nothing to run\n"));
    EXPECT_EQ(q.execSql(), 0);
}

TEST(PgQueryRows, NavigationLocateAndFieldsOfAnEmptyResult)
{
    TestDatabase db;
    auto conn = connectTo(db);
    PgQuery q(conn.get());
    q.setSql(QStringLiteral("SELECT * FROM (VALUES (1, 'Alpha'), (2, 'beta'), (3, NULL)) "
                            "AS v(id, name) ORDER BY id"));
    int scrolls = 0;
    q.afterScroll = [&](PgQuery &) { ++scrolls; };
    q.open();
    EXPECT_EQ(q.recordCount(), 3);
    EXPECT_TRUE(q.bof());
    EXPECT_EQ(q.recNo(), 1);
    QList<int> ids;
    // eof turns true only when next is called on the last row, so the loop still visits row 3, and
    // the position then stays on it.
    for (; !q.eof(); q.next())
        ids << q.field("id").asInteger();
    EXPECT_EQ(ids, (QList<int>{1, 2, 3}));
    EXPECT_EQ(q.recNo(), 3);
    // From row 3 two steps reach row 1. The third finds nothing before it, sets bof and leaves the
    // position alone.
    q.prior();
    q.prior();
    q.prior();
    EXPECT_TRUE(q.bof());
    EXPECT_EQ(q.recNo(), 1);
    // last sets eof at once, whereas next arrives on the last row with eof still false. A loop
    // that tests eof would not run at all after last.
    q.last();
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(q.field("id").asInteger(), 3);

    // Without options the case has to match. A miss leaves the position where it was, on row 3.
    EXPECT_FALSE(q.locate("name", QStringLiteral("BETA")));
    EXPECT_EQ(q.recNo(), 3);
    // The first flag ignores case, the second accepts part of the value: with both, "al" finds
    // "Alpha".
    EXPECT_TRUE(q.locate("name", QStringLiteral("BETA"), {true, false}));
    EXPECT_EQ(q.recNo(), 2);
    EXPECT_TRUE(q.locate("name", QStringLiteral("al"), {true, true}));
    EXPECT_EQ(q.recNo(), 1);
    EXPECT_TRUE(q.locate("id", 3));
    // A null value looks for a NULL field and finds row 3, which is already the current one, so
    // the search is not limited to the rows after it.
    EXPECT_TRUE(q.locate("name", QVariant()));
    EXPECT_EQ(q.recNo(), 3);
    EXPECT_GE(scrolls, 6);

    // A result without rows still knows its columns and their types. Reading a field then gives
    // NULL, while edit throws because there is no row to change.
    q.setSql(QStringLiteral("SELECT 1::int AS a, 'x'::text AS b WHERE false"));
    q.open();
    EXPECT_EQ(q.recordCount(), 0);
    EXPECT_TRUE(q.eof() && q.bof());
    ASSERT_EQ(q.fieldCount(), 2);
    EXPECT_EQ(q.fields()[1].name, QStringLiteral("b"));
    EXPECT_EQ(q.fields()[0].type, FieldType::Integer);
    EXPECT_TRUE(q.field("a").isNull());
    EXPECT_THROW(q.edit(), DbError);
}

TEST(PgQueryRows, CursorModeReadsInBlocks)
{
    TestDatabase db;
    auto conn = connectTo(db);
    PgQuery q(conn.get());
    // Blocks of ten: open reads 10 of the 25 rows, and next fetches the following 10 and the last
    // 5 as the loop runs into them.
    q.setFetchMode(FetchMode::Cursor, 10);
    q.setSql(QStringLiteral("SELECT g AS n FROM generate_series(1, :last) g"));
    q.bind(QStringLiteral("last"), 25);
    q.open();
    EXPECT_EQ(q.fetchedCount(), 10);
    EXPECT_TRUE(q.canFetchMore());
    qlonglong sum = 0;
    for (; !q.eof(); q.next())
        sum += q.field("n").asInteger();
    // The numbers 1 to 25 add up to 25 * 26 / 2 = 325, so no row was skipped or read twice where
    // two blocks meet.
    EXPECT_EQ(sum, 325);
    EXPECT_EQ(q.recordCount(), 25);
    EXPECT_FALSE(q.canFetchMore());
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_cursors"), "0");
}

namespace {

// The tests rely on these details: the serial gives the two works ids 1 and 2, title must be
// unique and not NULL, created and amount have defaults, idgrp must exist in grp, and note starts
// as NULL. The second work has no group.
void makeWorks(const TestDatabase &db)
{
    db.exec("CREATE TABLE grp (idgrp int PRIMARY KEY, name text);"
            "INSERT INTO grp VALUES (1, 'Group one');"
            "CREATE TABLE works (id serial PRIMARY KEY, title text NOT NULL UNIQUE, "
            " created date NOT NULL DEFAULT current_date, amount numeric NOT NULL DEFAULT 0, "
            " idgrp int REFERENCES grp, note text);"
            "INSERT INTO works (title, idgrp, amount) VALUES ('First', 1, 1.5), ('Second', NULL, 2)");
}

} // namespace

TEST(PgQueryEditing, AppendPostReadsBackDefaultsAndKeys)
{
    TestDatabase db;
    makeWorks(db);
    auto conn = connectTo(db);
    PgQuery q(conn.get());
    q.setSql(QStringLiteral("SELECT * FROM works ORDER BY id"));
    q.open();
    QStringList events;
    // The hooks are set after open, so the list holds only what append and post cause.
    q.beforeInsert = [&](PgQuery &) { events << "beforeInsert"; };
    // Runs while the new row is being set up, so a value given here acts as a default: it shows in
    // the row and is written by post unless it is changed before that.
    q.onNewRecord = [&](PgQuery &x) {
        events << "onNewRecord";
        x.setValue("note", QStringLiteral("new"));
    };
    q.afterInsert = [&](PgQuery &) { events << "afterInsert"; };
    q.beforePost = [&](PgQuery &) { events << "beforePost"; };
    q.afterPost = [&](PgQuery &) { events << "afterPost"; };
    q.append();
    EXPECT_EQ(q.state(), DatasetState::Insert);
    EXPECT_EQ(q.recNo(), 3);
    // The key comes from the server's sequence, so it is unknown until the row is posted.
    EXPECT_TRUE(q.field("id").isNull());
    q.setValue("title", QStringLiteral("Third"));
    q.setValue("amount", 0.1); // a double into numeric keeps its shortest exact text
    q.post();
    EXPECT_EQ(events, (QStringList{"beforeInsert", "onNewRecord", "afterInsert", "beforePost",
                                   "afterPost"}));
    EXPECT_EQ(q.state(), DatasetState::Browse);
    // The test never set id or created. Both are read back from the inserted row, and 3 follows
    // the two rows of makeWorks.
    EXPECT_EQ(q.field("id").asInteger(), 3);
    EXPECT_EQ(q.field("created").asDate(), QDate::currentDate());
    EXPECT_EQ(q.field("note").asString(), QStringLiteral("new"));
    EXPECT_EQ(db.scalar("SELECT amount::text FROM works WHERE id = 3"), "0.1");
    EXPECT_EQ(q.recordCount(), 3);
}

TEST(PgQueryEditing, FailedPostKeepsTheRowThenSucceeds)
{
    TestDatabase db;
    makeWorks(db);
    auto conn = connectTo(db);
    PgQuery q(conn.get());
    q.setSql(QStringLiteral("SELECT * FROM works ORDER BY id"));
    q.open();
    q.append();
    // The title is already taken by row 1, which breaks the UNIQUE constraint on the server.
    q.setValue("title", QStringLiteral("First"));
    try {
        q.post();
        FAIL() << "duplicate posted";
    } catch (const UniqueViolation &e) {
        EXPECT_EQ(e.sqlstate(), QStringLiteral("23505"));
        EXPECT_FALSE(e.detail().isEmpty());
        // The generated statement names the table with its schema, although the query just says
        // works.
        EXPECT_TRUE(e.statement().startsWith(u"INSERT INTO public.works")) << e.what();
    }
    // The failed post leaves the new row pending with what was typed, so the user can correct the
    // title and post again without a second append.
    EXPECT_EQ(q.state(), DatasetState::Insert);
    EXPECT_EQ(q.field("title").asString(), QStringLiteral("First"));
    q.setValue("title", QStringLiteral("Other"));
    q.post();
    EXPECT_EQ(db.scalar("SELECT count(*) FROM works"), "3");

    // Moving away from an unmodified new row drops it; from a modified one posts it.
    q.append();
    q.first();
    EXPECT_EQ(q.recordCount(), 3);
    q.append();
    q.setValue("title", QStringLiteral("Posted by moving"));
    // Moving posts the modified row first, so an error of that post can come out of a plain
    // navigation call.
    q.first();
    EXPECT_EQ(db.scalar("SELECT count(*) FROM works"), "4");
}

TEST(PgQueryEditing, AKeyMeetingSeveralRowsChangesNothing)
{
    TestDatabase db;
    makeWorks(db);
    // Both works now share group 1, so a key made of idgrp meets two rows.
    db.exec("UPDATE works SET idgrp = 1");
    auto conn = connectTo(db);
    PgQuery q(conn.get());
    q.setSql(QStringLiteral("SELECT w.idgrp, w.note, g.name, w.amount * 2 AS doubled FROM works w "
                            "JOIN grp g ON g.idgrp = w.idgrp ORDER BY w.id"));
    // The table's primary key is not in the result, so the caller names the key. Nothing checks
    // here that it is unique; that comes out when the row is posted.
    q.setKeyFields({QStringLiteral("idgrp")});
    q.open();
    // Only the table's own columns are written.
    EXPECT_TRUE(q.isFieldWritable(0));
    EXPECT_TRUE(q.isFieldWritable(1));
    // The group name belongs to the joined table and doubled is an expression, so neither can be
    // written to works.
    EXPECT_FALSE(q.isFieldWritable(2));
    EXPECT_FALSE(q.isFieldWritable(3));
    // The refused post must change nothing whether it runs alone or within the caller's
    // transaction, and in the second case it must not end that transaction.
    for (const bool outer : {false, true}) {
        SCOPED_TRACE(outer ? "inside a transaction" : "alone");
        if (outer)
            conn->startTransaction();
        q.edit();
        q.setValue("note", QStringLiteral("both rows?"));
        try {
            q.post();
            FAIL() << "a key of two rows was posted";
        } catch (const DbError &e) {
            EXPECT_EQ(e.code(), DbErrorCode::KeyNotUnique);
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(u"public.works")) << e.what();
        }
        EXPECT_EQ(q.state(), DatasetState::Edit);
        EXPECT_EQ(q.field("note").asString(), QStringLiteral("both rows?"));
        // The failed post leaves the query in Edit state with the typed note, so the edit has to
        // be dropped before the second pass starts its own.
        q.cancel();
        // In an aborted transaction the server would refuse this SELECT, so its success shows that
        // the transaction is still usable.
        if (outer) {
            // The outer transaction goes on.
            EXPECT_EQ(conn->exec(QStringLiteral("SELECT count(*) FROM works")).get() != nullptr, true);
            conn->commit();
        }
        // makeWorks leaves note NULL in both rows, so any other value would come from the refused
        // post.
        EXPECT_EQ(db.scalar("SELECT count(*) FROM works WHERE note IS NOT NULL"), "0");
    }
}

TEST(PgQueryEditing, RowsAffectedTellsStatementsFromResults)
{
    TestDatabase db;
    makeWorks(db);
    auto conn = connectTo(db);
    PgQuery q(conn.get());
    // -1 marks a statement that gave a result, even an empty one or one from RETURNING. 0 means
    // there was no result and no row was touched, as with an UPDATE that matches nothing or a
    // CREATE TABLE.
    const struct {
        const char *sql;
        qint64 affected;
    } cases[] = {{"SELECT * FROM works", -1},
                 {"SELECT * FROM works WHERE false", -1},
                 {"UPDATE works SET note = 'n'", 2},
                 {"UPDATE works SET note = 'n' WHERE false", 0},
                 {"UPDATE works SET note = 'r' RETURNING id", -1},
                 {"CREATE TEMP TABLE t_affected (n int)", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        q.setSql(QString::fromLatin1(c.sql));
        q.open();
        EXPECT_EQ(q.rowsAffected(), c.affected);
    }
}

TEST(PgQueryEditing, EditThroughAJoinWithAliasesUpdatesOnlyChangedColumns)
{
    TestDatabase db;
    makeWorks(db);
    auto conn = connectTo(db);
    PgQuery q(conn.get());
    // The query has to trace the aliases back: caption is written to title, and wid is found to be
    // the key without a call of setKeyFields.
    q.setSql(QStringLiteral("SELECT w.id AS wid, w.title AS caption, g.name AS groupname, "
                            "w.amount * 2 AS doubled, w.amount FROM works w "
                            "LEFT JOIN grp g ON g.idgrp = w.idgrp ORDER BY w.id"));
    q.open();
    // Changed behind the query's back after it read the row. The note survives the post only if
    // the UPDATE sets nothing but the changed title.
    db.exec("UPDATE works SET note = 'set elsewhere' WHERE id = 1");
    q.edit();
    EXPECT_EQ(q.state(), DatasetState::Edit);
    q.setValue("caption", QStringLiteral("First, renamed"));
    EXPECT_TRUE(q.modified());
    q.post();
    EXPECT_EQ(db.scalar("SELECT title || '|' || note FROM works WHERE id = 1"),
              "First, renamed|set elsewhere");
    EXPECT_EQ(q.field("groupname").asString(), QStringLiteral("Group one"));
    EXPECT_EQ(q.field("caption").asString(), QStringLiteral("First, renamed"));

    q.edit();
    q.setValue("amount", QStringLiteral("4.25"));
    q.cancel();
    // cancel puts back the value that was read, not the one typed.
    EXPECT_EQ(q.field("amount").asString(), QStringLiteral("1.5"));

    db.exec("UPDATE works SET amount = 9 WHERE id = 1");
    // Reads the table's own columns again by key. The expression is not worked out anew: doubled
    // stays at 1.5 * 2 = 3.0 while amount is already 9, so the row can disagree with itself until
    // the query is reopened.
    q.refreshRecord();
    EXPECT_EQ(q.field("amount").asInteger(), 9);
    EXPECT_EQ(q.field("doubled").asString(), QStringLiteral("3.0")); // not a table column: kept

    db.exec("DELETE FROM works WHERE id = 1");
    // The query still shows the deleted row, and edit does not notice. Only the post finds that
    // the key meets no row; it reports RowNotFound and keeps the edit pending.
    q.edit();
    q.setValue("caption", QStringLiteral("gone"));
    try {
        q.post();
        FAIL();
    } catch (const DbError &e) {
        EXPECT_EQ(e.code(), DbErrorCode::RowNotFound);
    }
    EXPECT_EQ(q.state(), DatasetState::Edit);
}

TEST(PgQueryEditing, RemoveDeletesByKeyAndNeedsOne)
{
    TestDatabase db;
    makeWorks(db);
    auto conn = connectTo(db);
    PgQuery q(conn.get());
    int afterDeletes = 0;
    q.afterDelete = [&](PgQuery &) { ++afterDeletes; };
    q.setSql(QStringLiteral("SELECT title FROM works ORDER BY id"));
    q.open();
    EXPECT_THROW(q.remove(), DbError); // no key field in the result
    // A title can serve as key because it is unique and not NULL. The same open result becomes
    // deletable without being read again.
    q.setKeyFields({QStringLiteral("title")});
    // Deletes the current row, "First", and leaves the query on the one that followed, "Second".
    // The hook's count of 1 shows that the refused attempt before did not fire it.
    q.remove();
    EXPECT_EQ(afterDeletes, 1);
    EXPECT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.field("title").asString(), QStringLiteral("Second"));
    EXPECT_EQ(db.scalar("SELECT string_agg(title, ',') FROM works"), "Second");

    PgQuery v(conn.get());
    v.setSql(QStringLiteral("SELECT 1 AS x"));
    v.open();
    try {
        // The column comes from no table, so there is nothing to delete from, whatever the key
        // fields.
        v.remove();
        FAIL();
    } catch (const DbError &e) {
        EXPECT_EQ(e.code(), DbErrorCode::NotEditable);
    }
}

TEST(PgQueryDetail, DetailReopensWhenTheMasterScrolls)
{
    TestDatabase db;
    makeWorks(db);
    db.exec("INSERT INTO grp VALUES (2, 'Group two');"
            "UPDATE works SET idgrp = 2 WHERE id = 2;"
            "INSERT INTO works (title, idgrp) VALUES ('Third', 2)");
    auto conn = connectTo(db);
    PgQuery master(conn.get());
    master.setSql(QStringLiteral("SELECT * FROM grp ORDER BY idgrp"));
    PgQuery detail(conn.get());
    // The parameter is named like a field of the master, and it takes its value from the master's
    // current row.
    detail.setSql(QStringLiteral("SELECT title FROM works WHERE idgrp = :idgrp ORDER BY id"));
    detail.setMaster(&master);
    master.open();
    // Nobody calls open on the detail: opening the master does it. Group 1 has the single work
    // "First".
    EXPECT_EQ(detail.recordCount(), 1);
    // Group 2 has "Second" and "Third". The detail is run again and stands on its first row.
    master.next();
    EXPECT_EQ(detail.recordCount(), 2);
    EXPECT_EQ(detail.field("title").asString(), QStringLiteral("Second"));
    // Closing the master closes the detail too, so no rows of a former group stay behind.
    master.close();
    EXPECT_FALSE(detail.isActive());
}

TEST(PgQueryErrors, ServerErrorsCarryTheirFieldsAndPoisonTheTransaction)
{
    TestDatabase db;
    makeWorks(db);
    auto conn = connectTo(db);
    PgQuery q(conn.get());
    q.setSql(QStringLiteral("INSERT INTO works (title, idgrp) VALUES (:t, :g)"));
    q.bind("t", QStringLiteral("x"));
    q.bind("g", 99);
    try {
        q.execSql();
        FAIL();
    } catch (const ForeignKeyViolation &e) {
        EXPECT_EQ(e.kind(), DbErrorKind::Server);
        // An error from the server is told by its kind and SQLSTATE; DbErrorCode has no value of
        // its own for it and stays None.
        EXPECT_EQ(e.code(), DbErrorCode::None);
        EXPECT_EQ(e.sqlstate(), QStringLiteral("23503"));
        EXPECT_TRUE(e.detail().contains(u"99")) << e.what();
        EXPECT_EQ(e.statement(), q.sql());
        // No transaction is open here, so the failure spoils nothing beyond its own statement.
        // Inside one, below, the answer is true.
        EXPECT_FALSE(e.poisonsTransaction());
    }
    {
        DbTransaction tx(*conn);
        // Bound values last from one run to the next: :t is still "x", and only the unknown group
        // 99 is replaced, so this insert succeeds.
        q.bind("g", 1);
        EXPECT_EQ(q.execSql(), 1);
        q.bind("t", QVariant()); // NOT NULL
        try {
            q.execSql();
            FAIL();
        } catch (const DbError &e) {
            EXPECT_EQ(e.sqlstate(), QStringLiteral("23502"));
            EXPECT_TRUE(e.poisonsTransaction());
        }
        EXPECT_THROW(tx.commit(), DbError); // the server answers ROLLBACK: no success
    }
    EXPECT_FALSE(conn->inTransaction());
    // The valid insert of "x" went with the failed transaction, which leaves the two rows of
    // makeWorks.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM works"), "2");
    {
        DbTransaction tx(*conn);
        q.bind("t", QStringLiteral("kept"));
        q.execSql();
        tx.commit();
    }
    {
        // Leaving the scope without commit rolls back, so an early return or an exception cannot
        // leave half the work in the table.
        DbTransaction tx(*conn);
        q.bind("t", QStringLiteral("rolled back at scope end"));
        q.execSql();
    }
    // The filter skips the two rows of makeWorks. It names no exact id because the sequence does
    // not take back the numbers used by inserts that failed or were rolled back.
    EXPECT_EQ(db.scalar("SELECT string_agg(title, ',' ORDER BY id) FROM works WHERE id > 2"), "kept");
}
