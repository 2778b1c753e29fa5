// Scripts run statement by statement: the splitter, continue-on-error with progress, and a
// plain dump (with its COPY blocks and psql framing) restored through it.

#include "DbTestSupport.h"

#include "platform/db/PgScript.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <random>

#include <gtest/gtest.h>

using namespace kest::db;
using kest::test::TestDatabase;
using kest::test::connectTo;

// Only the statement texts are compared here. The expected lists show what the splitter strips:
// the ending semicolon, the blanks around a statement and the comments outside it, so "-- end;"
// after the last semicolon gives no entry.
TEST(PgScriptSplit, SemicolonsOnlyEndStatementsInCode)
{
    struct Case {
        const char *name;
        const char *script;
        QStringList statements;
    };
    const Case cases[] = {
        {"two plain", "SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
        {"empty statements dropped", " ;; SELECT 1;\n;", {"SELECT 1"}},
        {"literal and E string", "SELECT ';', E'\\';'; SELECT 2",
         {"SELECT ';', E'\\';'", "SELECT 2"}},
        {"quoted identifier", "SELECT 1 AS \"a;b\"; SELECT 2", {"SELECT 1 AS \"a;b\"", "SELECT 2"}},
        {"comments", "-- first;\nSELECT 1 /* ; /* ; */ */; -- end;", {"SELECT 1 /* ; /* ; */ */"}},
        {"dollar quotes",
         "CREATE FUNCTION f() RETURNS int AS $body$ BEGIN RETURN 1; END; $body$ LANGUAGE plpgsql; SELECT f()",
         {"CREATE FUNCTION f() RETURNS int AS $body$ BEGIN RETURN 1; END; $body$ LANGUAGE plpgsql",
          "SELECT f()"}},
        {"begin atomic with case",
         "CREATE FUNCTION g(x int) RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN x > 0 "
         "THEN 1 ELSE 0 END; SELECT 2; END; SELECT g(1)",
         {"CREATE FUNCTION g(x int) RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN x > 0 "
          "THEN 1 ELSE 0 END; SELECT 2; END",
          "SELECT g(1)"}},
        {"transaction begin is no body", "BEGIN; SELECT 1; COMMIT;", {"BEGIN", "SELECT 1", "COMMIT"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList got;
        for (const ScriptStatement &s : PgScript::split(QString::fromUtf8(c.script)))
            got << s.text;
        EXPECT_EQ(got, c.statements);
    }
    const auto lines = PgScript::split(QStringLiteral("SELECT 1;\n\n-- c\n  SELECT\n2;"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].line, 4);
}

namespace {

// What a reader gives for a script: one entry per statement, COPY rows after it.
// A row as it is, a byte order mark at its start included.
QString rowText(const QByteArray &row)
{
    // A new decoder is made for each row, so to it each row is the start of a text. Without this
    // flag it would swallow a byte order mark opening a row, while the splitter, which gets the
    // text already decoded, would still show it.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(row);
}

QString shown(const ScriptStatement &st)
{
    return QStringLiteral("%1%2@%3").arg(st.metaCommand ? QStringLiteral("meta ") : QString(), st.text).arg(st.line);
}

QStringList readAll(const QByteArray &script, const std::function<bool(const QString &)> &dropLine = {},
                    qint64 blockSize = 64 * 1024, bool *clean = nullptr)
{
    QBuffer buffer;
    buffer.setData(script);
    buffer.open(QIODevice::ReadOnly);
    ScriptReader reader(buffer, blockSize);
    reader.dropLine = dropLine;
    QStringList out;
    ScriptStatement st;
    while (reader.next(st)) {
        out << shown(st);
        QByteArray row;
        // Rows are drained before the next statement is asked for. The flag is tested first, so
        // nextCopyRow() is called only after a COPY that reads from stdin.
        while (st.copyFromStdin && reader.nextCopyRow(row))
            out << QStringLiteral("row ") + rowText(row);
    }
    // Asked only once next() has returned false, because the answer concerns the end of the input.
    if (clean)
        *clean = reader.endedCleanly();
    return out;
}

// The whole text decoded at once, as a file is read (a byte order mark at its start dropped).
QString decoded(const QByteArray &script)
{
    QStringDecoder decoder(QStringConverter::Utf8);
    return decoder.decode(script);
}

// Puts the result of split() in the same form as readAll(), so that the two ways of reading a
// script can be compared entry by entry.
QStringList splitAll(const QByteArray &script)
{
    QStringList out;
    for (const ScriptStatement &st : PgScript::split(decoded(script))) {
        out << shown(st);
        // Data ending in a newline leaves an empty last piece, which is skipped. Truly empty rows
        // are skipped with it, though readAll() would list them, so scripts compared through this
        // helper must not contain an empty COPY row.
        for (const QByteArray &row : st.copyData.split('\n'))
            if (st.copyFromStdin && !row.isEmpty())
                out << QStringLiteral("row ") + rowText(row);
    }
    return out;
}

// What the splitter gives for a text fed in the pieces given (a cut before each offset), with
// the lines it drops.
QStringList splitInPieces(const QString &text, const QList<qsizetype> &cuts,
                          const std::function<bool(const QString &)> &dropLine, bool &clean)
{
    QStringList out;
    ScriptSplitter splitter;
    splitter.dropLine = dropLine;
    splitter.onStatement = [&](ScriptStatement &&st) { out << shown(st); };
    splitter.onCopyRow = [&](QStringView row) { out << QStringLiteral("row ") + row.toString(); };
    // The end of a COPY block gets its own entry, so a block that ends too early, too late or
    // twice because of a cut shows up in the comparison.
    splitter.onCopyEnd = [&] { out << QStringLiteral("end of rows"); };
    qsizetype from = 0;
    // Offsets must be ascending and inside the text. For "ab;c" with cuts 0 and 2 the splitter is
    // fed "", "ab" and then ";c" after the loop. With no cuts at all the whole text goes in at
    // once.
    for (const qsizetype cut : cuts) {
        splitter.feed(QStringView(text).mid(from, cut - from));
        from = cut;
    }
    splitter.feed(QStringView(text).mid(from));
    // Only here does the splitter learn that no more text follows, so both the list and
    // endedCleanly() are taken after it.
    splitter.finish();
    clean = splitter.endedCleanly();
    return out;
}

} // namespace

TEST(PgScriptStream, AnyPiecesGiveTheWholeTextSplit)
{
    // Random scripts made of the fragments where splitting is hard, fed in random pieces: to
    // the splitter as text, to the reader as bytes (characters of several bytes cut too).
    const char *fragments[] = {
        "SELECT", " ", "\n", "\r\n", ";", "'", "''", "E'", "e'", "xE'", "\\", "\\'", "\"", "--", "/*", "*/", "/",
        "*", "-", "$", "$$", "$a$", "$a", "$1", "a$", "BEGIN", "begin", "ATOMIC", "CASE", "END", "x", "1",
        "COPY t FROM stdin;", "copy u (a) from STDIN", "\\.", "\\restrict k", "ALTER t OWNER TO r", "é", "€",
        "\xF0\x9F\x8E\xB5", "\xEF\xBB\xBF", "\t"};
    // A fixed seed, and plain remainders in place of a standard distribution, give the same
    // scripts on every run and with every standard library, so a failing round can be repeated.
    std::mt19937 random(81);
    for (int round = 0; round < 3000; ++round) {
        QByteArray script;
        // From 0 to 39 fragments, so the empty script is covered too. Each fragment must be
        // complete UTF-8 by itself, since the reader throws on bytes it cannot decode.
        const int count = int(random() % 40);
        for (int k = 0; k < count; ++k)
            script += fragments[random() % std::size(fragments)];
        // Rounds 0, 3, 6 and so on drop lines. The others leave the callback empty, which is also
        // the only setting in which the comparison with split() makes sense, as it takes no such
        // callback.
        const bool dropping = round % 3 == 0;
        const std::function<bool(const QString &)> dropLine = [](const QString &line) {
            return line.startsWith(u"ALTER", Qt::CaseInsensitive);
        };
        const QString text = decoded(script);
        SCOPED_TRACE(script.toStdString());

        bool wholeClean = false;
        // The text fed in one piece is the reference for the rest of the round: split(), the
        // random pieces and the byte reader are all measured against it.
        const QStringList whole = splitInPieces(text, {}, dropping ? dropLine : nullptr, wholeClean);
        if (!dropping) {
            // The splitter's own callbacks and split() agree.
            QStringList fromSplit;
            for (const ScriptStatement &st : PgScript::split(text))
                fromSplit << shown(st);
            QStringList statements = whole;
            // split() keeps the COPY rows inside their statement, so the entries for rows and
            // their ends have no counterpart in its list.
            statements.removeIf([](const QString &s) { return s.startsWith(u"row ") || s == u"end of rows"; });
            EXPECT_EQ(fromSplit, statements);
        }
        QList<qsizetype> cuts;
        // Steps of 1 to 5 UTF-16 units can fall inside a token such as "$a$", "\r\n" or "\.", and
        // between the two surrogates of the four-byte character. The first cut is at 0, so an
        // empty piece is fed as well.
        for (qsizetype at = 0; at < text.size(); at += 1 + qsizetype(random() % 5))
            cuts << at;
        bool piecesClean = true;
        EXPECT_EQ(splitInPieces(text, cuts, dropping ? dropLine : nullptr, piecesClean), whole);
        EXPECT_EQ(piecesClean, wholeClean);

        bool readClean = true;
        // Blocks of 1 to 7 bytes cut the characters of two, three and four bytes, which the reader
        // has to join again before decoding.
        QStringList read = readAll(script, dropping ? dropLine : nullptr, 1 + qint64(random() % 7), &readClean);
        QStringList expected = whole;
        expected.removeIf([](const QString &s) { return s == u"end of rows"; });
        EXPECT_EQ(read, expected);
        EXPECT_EQ(readClean, wholeClean);
    }
}

TEST(PgScriptStream, InputsThatMisledTheReader)
{
    // BEGIN alone does not tell a transaction from a function body; the next word does. These 207
    // characters of comment stand between the two, so the decision has to wait that long.
    const QString comment = QStringLiteral("/*") + QString(203, u'c') + QStringLiteral("*/");
    struct Case {
        const char *name;
        QByteArray script;
        QStringList statements;
        bool clean;
    };
    // The flag is false when the input stops inside something: an open literal, COPY rows without
    // their "\." line, or a statement without its semicolon. What was read so far is still
    // delivered, as with "row 2", which has no newline. Comments or a meta command at the end
    // leave it true.
    const Case cases[] = {
        {"BEGIN before a long comment is a transaction's",
         "BEGIN " + comment.toUtf8() + ";\nSELECT 2;\n",
         {"BEGIN " + comment + "@1", "SELECT 2@2"}, true},
        {"BEGIN ATOMIC across a long comment is a body",
         "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN " + comment.toUtf8()
             + "\nATOMIC SELECT 1; END;\nSELECT 2;",
         {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN " + comment + "\nATOMIC SELECT 1; END@1", "SELECT 2@3"},
         true},
        {"a last line opening a literal starts there", "SELECT 1;\n\n'", {"SELECT 1@1", "'@3"}, false},
        {"a byte order mark is dropped at the start only", "\xEF\xBB\xBFSELECT 1;\n\xEF\xBB\xBFSELECT 2;\n",
         {"SELECT 1@1", QChar(0xFEFF) + QStringLiteral("SELECT 2@2")}, true},
        {"a script cut inside COPY rows", "COPY t FROM stdin;\n1\n2", {"COPY t FROM stdin@1", "row 1", "row 2"}, false},
        {"a script cut before its last ;", "SELECT 1;\nSELECT", {"SELECT 1@1", "SELECT@2"}, false},
        {"a dump's end", "SELECT 1;\n--\n-- done\n--\n\n\\unrestrict k\n", {"SELECT 1@1", "meta \\unrestrict k@6"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected value, so the check below fails if readAll() does
        // not set it.
        bool clean = !c.clean;
        EXPECT_EQ(readAll(c.script, {}, 64 * 1024, &clean), c.statements);
        EXPECT_EQ(clean, c.clean);
        EXPECT_EQ(splitAll(c.script), c.statements);
    }

    // An open quote followed by 20,000 lines: each character is looked at once, however long
    // the literal (rescanning it at each line took minutes).
    QByteArray open = "SELECT 1;\nSELECT '";
    for (int k = 0; k < 20000; ++k)
        open += "line of the literal\n";
    open += "';\nSELECT 3;\n";
    const QStringList read = readAll(open);
    ASSERT_EQ(read.size(), 3);
    EXPECT_TRUE(read[1].endsWith(u"@2"));
    EXPECT_EQ(read[2], "SELECT 3@20003");

    // What cannot be read is never replaced by something else.
    try {
        // The byte E9 is "é" in Latin-1, but in UTF-8 it opens a longer sequence that the quote
        // after it cannot continue. The reader must throw and name the line instead of passing on
        // a replacement character.
        readAll("SELECT 1;\nSELECT 'caf\xE9';\n");
        ADD_FAILURE() << "text that is not UTF-8 was read";
    } catch (const DbError &e) {
        EXPECT_EQ(e.code(), DbErrorCode::ScriptFile);
        EXPECT_TRUE(e.message().contains(u"ligne 2")) << e.message().toStdString();
    }
}

TEST(PgScriptStream, ReadsLikeTheSplitterAcrossLines)
{
    const char *scripts[] = {
        "SELECT 1; SELECT 2",
        " ;; SELECT 1;\n;",
        "SELECT ';', E'\\';'; SELECT 2",
        "SELECT 'a\nb;\nc' AS x;\nSELECT \"x;\ny\" FROM t;",
        "-- first;\nSELECT 1 /* ; /* \n ; */ */; -- end;\n",
        "CREATE FUNCTION f() RETURNS int AS $body$\nBEGIN\n  RETURN 1;\nEND;\n$body$ LANGUAGE plpgsql;\nSELECT f()",
        "CREATE FUNCTION g(x int) RETURNS int LANGUAGE sql BEGIN\nATOMIC SELECT CASE WHEN x > 0\n"
        "THEN 1 ELSE 0 END; SELECT 2; END; SELECT g(1)",
        "BEGIN;\nSELECT 1;\nCOMMIT;\nBEGIN\n;",
        "SELECT 1;\r\n\r\n-- c\r\n  SELECT\r\n2;\r\n",
        "\xEF\xBB\xBF\\restrict abc\nSET x = 1;\nCOPY t (a, b) FROM stdin; -- rest ignored\n1\tx;y\n2\t\\N\r\n\\.\n"
        "SELECT 3;\n\\connect other\nCOPY u FROM stdin;\nlast\n",
        "SELECT 1; SELECT 'never closed;\nSELECT 2;",
    };
    for (const char *script : scripts) {
        SCOPED_TRACE(script);
        // No expected list is written out: this proves that both ways agree, also on a row ending
        // in "\r\n", on text after "FROM stdin;" and on an unclosed literal. Whether the split
        // itself is right is checked by the tests with explicit lists.
        EXPECT_EQ(readAll(script), splitAll(script));
    }
}

TEST(PgScriptStream, DropsOnlyLinesBetweenStatements)
{
    // Lines dropped on request are whole lines between statements, never rows, literals or
    // the inside of a statement.
    const QByteArray script = "ALTER TABLE a OWNER TO x;\n"
                              "alter sequence s owner to x;\n"
                              "SELECT 'ALTER TABLE b OWNER TO y;\nALTER TABLE c OWNER TO y;'\n"
                              "  , 2;\n"
                              "COPY t FROM stdin;\n"
                              "ALTER TABLE row OWNER TO data\n"
                              "\\.\n"
                              "ALTER TABLE a ADD COLUMN z int;\n";
    const QStringList got = readAll(script, [](const QString &line) { return line.startsWith(u"ALTER", Qt::CaseInsensitive) && line.contains(u"OWNER TO", Qt::CaseInsensitive); });
    EXPECT_EQ(got, (QStringList{"SELECT 'ALTER TABLE b OWNER TO y;\nALTER TABLE c OWNER TO y;'\n  , 2@3",
                                "COPY t FROM stdin@6", "row ALTER TABLE row OWNER TO data",
                                "ALTER TABLE a ADD COLUMN z int@9"}));
}

TEST(PgScriptRun, FailingStatementsAreReportedAndTheScriptGoesOn)
{
    TestDatabase db;
    auto conn = connectTo(db);
    PgScript script(*conn);
    QList<ScriptFailure> failures;
    QList<int> progress;
    script.onError = [&](const ScriptFailure &f) { failures << f; };
    script.onProgress = [&](int p) { progress << p; };
    const ScriptSummary summary = script.run(QStringLiteral(
        "CREATE TABLE a (x int);\n"
        "INSERT INTO missing VALUES (1);\n"
        "INSERT INTO a VALUES (1);\n"
        "SELEC 2;\n"
        "INSERT INTO a VALUES (2);\n"));
    EXPECT_EQ(summary.statements, 5);
    // Failed statements are part of the total of 5. Each statement stands alone: the rows inserted
    // before and after the bad ones remain, which gives the sum 1 + 2 = 3 below.
    EXPECT_EQ(summary.failures, 2);
    ASSERT_EQ(failures.size(), 2);
    EXPECT_EQ(failures[0].statement, QStringLiteral("INSERT INTO missing VALUES (1)"));
    EXPECT_EQ(failures[0].line, 2);
    EXPECT_EQ(failures[0].index, 1);
    EXPECT_EQ(failures[0].error.sqlstate(), QStringLiteral("42P01"));
    EXPECT_TRUE(failures[0].error.message().contains(u"missing"));
    EXPECT_EQ(failures[1].error.sqlstate(), QStringLiteral("42601"));
    EXPECT_EQ(db.scalar("SELECT sum(x) FROM a"), "3");
    ASSERT_FALSE(progress.isEmpty());
    // Equal neighbours are allowed, a step back is not. More than three calls are required so that
    // progress is told during the run and not just at its ends.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    EXPECT_GT(progress.size(), 3);

    try {
        // A file that cannot be opened is thrown to the caller and does not go through onError,
        // which is for statements.
        script.runFile(QStringLiteral("/nonexistent/x.sql"));
        FAIL();
    } catch (const DbError &e) {
        EXPECT_EQ(e.code(), DbErrorCode::ScriptFile);
    }
}

TEST(PgScriptRun, MetaCommandsAreRefusedAndALostConnectionStopsTheRun)
{
    TestDatabase db;
    auto conn = connectTo(db);
    PgScript script(*conn);
    QStringList failed;
    script.onError = [&](const ScriptFailure &f) { failed << f.statement; };
    // The two meta commands differ: "\restrict" is passed over without a report, while "\connect"
    // is reported and the run goes on to create table a. The statement that ends its own session
    // is first reported and then thrown as ConnectionLost, so the last CREATE TABLE is not
    // reached.
    EXPECT_THROW(script.run(QStringLiteral(
                     "\\restrict abc\n\\connect other\nCREATE TABLE a (x int);\n"
                     "SELECT pg_terminate_backend(pg_backend_pid());\nCREATE TABLE b (y int);")),
                 ConnectionLost);
    EXPECT_EQ(failed, (QStringList{"\\connect other",
                                   "SELECT pg_terminate_backend(pg_backend_pid())"}));
    // One table means that a was created after the refused command and b was not attempted after
    // the loss.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_tables WHERE tablename IN ('a', 'b')"), "1");
}

TEST(PgScriptRun, PlainDumpRestoresWithItsCopyData)
{
    TestDatabase source(TestDatabase::Origin::Empty);
    // Values that COPY text has to escape: a tab, a newline, a backslash, a NULL beside an empty
    // string, and a text made of the two characters \N, which must not come back as NULL. The
    // function brings a BEGIN ATOMIC body, with semicolons of its own, into the dump.
    source.exec("CREATE TABLE t (id int PRIMARY KEY, txt text, b bytea);"
                "INSERT INTO t VALUES (1, E'tab\\there\\nnew line \\\\ back', '\\x00ff'), "
                "(2, NULL, NULL), (3, '', ''), (4, '\\N', NULL);"
                "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT count(*)::int FROM t; END;");
    QTemporaryDir dir;
    const QString file = dir.filePath("dump.sql");
    QProcess dump;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the database name is set; server, user and password come from the environment the test
    // runs in.
    env.insert("PGDATABASE", source.name());
    dump.setProcessEnvironment(env);
    dump.start("pg_dump", {"--format=plain", "--no-owner", "--file=" + file});
    // Also false when pg_dump could not be started, for instance because it is not on the PATH.
    ASSERT_TRUE(dump.waitForFinished(60000));
    ASSERT_EQ(dump.exitCode(), 0) << dump.readAllStandardError().toStdString();

    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "whole text");
        TestDatabase target(TestDatabase::Origin::Empty);
        auto conn = connectTo(target);
        PgScript script(*conn);
        QStringList errors;
        script.onError = [&](const ScriptFailure &f) { errors << f.error.message(); };
        int last = -1;
        script.onProgress = [&](int p) { last = p; };
        if (streamed) {
            QFile input(file);
            ASSERT_TRUE(input.open(QIODevice::ReadOnly));
            script.run(input, input.size());
        } else {
            script.runFile(file);
        }
        // Both databases are bare: nothing may fail.
        for (const QString &e : errors)
            EXPECT_TRUE(e.contains(u"already exists")) << e.toStdString();
        EXPECT_EQ(last, 100);
        // Joining with a NULL gives NULL, and string_agg leaves NULLs out, so without coalesce row
        // 2 would vanish from both sides unnoticed. The marker also keeps it apart from the empty
        // strings: row 2 reads "2:<null>:<null>" and row 3 reads "3::".
        const QString compare = "SELECT string_agg(id || ':' || coalesce(txt, '<null>') || ':' || "
                                "coalesce(encode(b, 'hex'), '<null>'), '|' ORDER BY id) FROM t";
        EXPECT_EQ(target.scalar(compare), source.scalar(compare));
        // The function counts the rows of t, so 4 proves both that its body arrived whole and that
        // the data was loaded.
        EXPECT_EQ(target.scalar("SELECT f()"), "4");
    }
}

TEST(PgScriptRun, StreamedCopyRefusedGoesOnWithTheNextStatement)
{
    TestDatabase db(TestDatabase::Origin::Empty);
    auto conn = connectTo(db);
    PgScript script(*conn);
    QStringList failed;
    script.onError = [&](const ScriptFailure &f) { failed << f.statement; };
    QBuffer input;
    // After a refused COPY the reader must still skip to its "\." line, or the rows would be taken
    // for SQL and swallow the next statement. In the second COPY the server rejects the middle
    // row, and the whole command is undone, the valid 1 included.
    input.setData("CREATE TABLE t (n int);\n"
                  "COPY missing FROM stdin;\n1\n\\.\n"
                  "COPY t FROM stdin;\n1\nnot a number\n3\n\\.\n"
                  "COPY t FROM stdin;\n7\n8\n\\.\n"
                  "INSERT INTO t VALUES (9);\n");
    input.open(QIODevice::ReadOnly);
    const ScriptSummary summary = script.run(input, input.size());
    // One CREATE, three COPY and one INSERT: rows are not counted as statements.
    EXPECT_EQ(summary.statements, 5);
    EXPECT_EQ(failed, (QStringList{"COPY missing FROM stdin", "COPY t FROM stdin"}));
    EXPECT_EQ(db.scalar("SELECT string_agg(n::text, ',' ORDER BY n) FROM t"), "7,8,9");
}
