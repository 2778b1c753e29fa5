// The audit trail: audit.audit_table() puts a table under audit; its trigger
// records every change unless the session has set myvars.skipaudit to 'TRUE'.
#include "SqlSession.h"
#include "TestDatabase.h"

#include <QUuid>

#include <gtest/gtest.h>

using namespace kest::test;

namespace {

// Gives one token per logged event, oldest first, as action:table:new name. COALESCE is needed
// because in SQL a null operand would turn the whole token null: an event without a changed name
// ends in '-', so setting the name to Second reads "U:tags:Second" while an insert reads
// "I:tags:-".
QString logged(const SqlSession &s)
{
    return s.rows(QStringLiteral("SELECT action || ':' || table_name || ':' || COALESCE(changed_fields -> 'name', '-')"
                                 " FROM audit.logged_actions ORDER BY event_id"))
        .join(u' ');
}

} // namespace

TEST(AuditTrail, RecordsInsertsUpdatesAndDeletesOfAnAuditedTable)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QStringLiteral("SELECT audit.audit_table('tags')"));
    s.exec(QStringLiteral("INSERT INTO tags (idtag, name, objecttype) VALUES (1, 'First', 'W');"
                          "UPDATE tags SET name='Second' WHERE idtag=1;"
                          "UPDATE tags SET name='Second' WHERE idtag=1;"  // no change: nothing to record
                          "DELETE FROM tags WHERE idtag=1;"));
    // Four statements leave three tokens. Insert and delete end in '-' because the row's content
    // is not in changed_fields.
    EXPECT_EQ(logged(s), QStringLiteral("I:tags:- U:tags:Second D:tags:-"));
    // A delete keeps the row as it stood when removed, so the name is the updated one and not the
    // inserted 'First'.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT row_data -> 'name' FROM audit.logged_actions WHERE action='D'")),
              QStringLiteral("Second"));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT auditedtable FROM audit.tableslist")), QStringLiteral("tags"));
}

TEST(AuditTrail, RecordsNothingWhileTheSessionSkipsIt)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QStringLiteral("SELECT audit.audit_table('tags')"));
    // The cases share one session and build on each other, so their order matters: the unset case
    // has to run first, and each case that records again follows one that switched recording off.
    // The last argument FALSE makes set_config last for the session instead of the current
    // transaction.
    const struct { const char *switchSql; bool recorded; } cases[] = {
        {"", true},  // never set in this session
        {"SELECT set_config('myvars.skipaudit','TRUE',FALSE); ", false},
        {"SELECT set_config('myvars.skipaudit','FALSE',FALSE); ", true},
        {"SELECT set_config('myvars.skipaudit','TRUE',FALSE); ", false},
        {"SELECT set_config('myvars.skipaudit','',FALSE); ", true},
    };
    int id = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.switchSql);
        ++id;
        // The trail keeps growing over the cases, so each one is measured as a difference between
        // two counts.
        const QString before = s.scalar(QStringLiteral("SELECT count(*) FROM audit.logged_actions"));
        // The switch goes in front of the insert in the same call; arg() applies to the insert
        // text alone.
        s.exec(QString::fromLatin1(c.switchSql) + QStringLiteral("INSERT INTO tags (idtag, name) VALUES (%1, 'T')").arg(id));
        // These two statements go in a separate call without the switch, which shows that the
        // setting outlasts the call that made it.
        s.exec(QStringLiteral("UPDATE tags SET name='U' WHERE idtag=%1; DELETE FROM tags WHERE idtag=%1").arg(id));
        const int added = s.scalar(QStringLiteral("SELECT count(*) FROM audit.logged_actions")).toInt() - before.toInt();
        // Three events stand for the insert, the update and the delete of this id.
        EXPECT_EQ(added, c.recorded ? 3 : 0);
    }
    // The switch is per session: another session still records.
    s.exec(QStringLiteral("SELECT set_config('myvars.skipaudit','TRUE',FALSE)"));
    // Opened while the first session still has the switch at 'TRUE'.
    SqlSession other(db);
    other.exec(QStringLiteral("INSERT INTO tags (idtag, name) VALUES (100, 'Other')"));
    // Values in row_data are text, hence the quoted '100'. That id lies outside the 1 to 5 used by
    // the loop, so only the other session's insert can match.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM audit.logged_actions WHERE row_data -> 'idtag' = '100'")),
              QStringLiteral("1"));
}

TEST(AuditTrail, AuditingATableTwiceOrReinstallingTheSupportChangesNothing)
{
    TestDatabase db;
    SqlSession s(db);
    // The insert comes after the double call and before the reinstall: a second trigger would log
    // it twice, and a reinstall that emptied the trail would leave a count of 0.
    s.exec(QStringLiteral("SELECT audit.audit_table('tags'); SELECT audit.audit_table('tags');"
                          "INSERT INTO tags (idtag, name) VALUES (1, 'T');"
                          "SELECT addaudittrailsupport();"));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM pg_trigger WHERE tgrelid='tags'::regclass"
                                      " AND tgname='audit_trigger_row'")),
              QStringLiteral("1"));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM audit.tableslist")), QStringLiteral("1"));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM audit.logged_actions")), QStringLiteral("1"));
    // What the start lists as still to audit.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM (SELECT tablename FROM pg_tables WHERE schemaname='public'"
                                      " EXCEPT SELECT auditedtable FROM audit.tableslist) t WHERE tablename='tags'")),
              QStringLiteral("0"));
}

TEST(AuditTrail, TheTableNameIsAValueNeverPartOfTheStatement)
{
    TestDatabase db;
    SqlSession s(db);
    // None of these is the exact name of a table. The first two try to end the statement or close
    // a quoted identifier; the last two would find tags if the name were parsed as an identifier,
    // with its schema split off or its case folded.
    for (const char *hostile : {"tags; DROP TABLE oeu; --", "tags\" ON oeu; --", "public.tags", "TAGS"}) {
        SCOPED_TRACE(hostile);
        const QString name = QString::fromUtf8(hostile).replace(u'\'', QStringLiteral("''"));
        EXPECT_TRUE(s.error(QStringLiteral("SELECT audit.audit_table('%1')").arg(name)).contains(u"n'existe pas"));
    }
    // to_regclass gives null for a missing table instead of raising an error.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT to_regclass('public.oeu') IS NOT NULL")), QStringLiteral("t"));
    // A refused name must leave neither a list entry nor a trigger behind.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM audit.tableslist")), QStringLiteral("0"));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM pg_trigger WHERE tgname='audit_trigger_row'")),
              QStringLiteral("0"));

    // A real table whose name needs quoting is audited under that very name.
    s.exec(QStringLiteral("CREATE TABLE public.\"odd'name; DROP TABLE oeu\" (id integer)"));
    // The doubled quote is the SQL escape inside a literal; the function receives the name with a
    // single one.
    s.exec(QStringLiteral("SELECT audit.audit_table('odd''name; DROP TABLE oeu')"));
    s.exec(QStringLiteral("INSERT INTO public.\"odd'name; DROP TABLE oeu\" VALUES (1)"));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT table_name FROM audit.logged_actions")),
              QStringLiteral("odd'name; DROP TABLE oeu"));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT to_regclass('public.oeu') IS NOT NULL")), QStringLiteral("t"));
}

TEST(AuditTrail, ALoginRoleChangesAnAuditedTableWithoutRightsOnTheTrail)
{
    TestDatabase db;
    SqlSession s(db);
    // Roles belong to the whole PostgreSQL server and not to one database, so a random suffix
    // keeps runs from colliding. Its hexadecimal digits need no quoting in the statements below.
    const QString role = QStringLiteral("kest_login_%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    s.exec(QStringLiteral("SELECT audit.audit_table('tags');"
                          "CREATE ROLE %1; GRANT SELECT, INSERT, UPDATE ON tags TO %1;"
                          "GRANT USAGE ON SEQUENCE tags_idtag_seq TO %1;").arg(role));
    // SET ROLE stays in force after this call, so the next query also runs as the login role.
    const QString error = s.error(QStringLiteral("SET ROLE %1; INSERT INTO tags (name) VALUES ('by login');").arg(role));
    const QString trailDenied = s.error(QStringLiteral("SELECT count(*) FROM audit.logged_actions"));
    s.exec(QStringLiteral("RESET ROLE"));
    const QString recorded = s.scalar(QStringLiteral("SELECT session_user_name IS NOT NULL FROM audit.logged_actions"));
    // DROP OWNED takes back the role's grants first; DROP ROLE fails while any remain. The results
    // were gathered into variables so that this cleanup comes before the checks.
    s.exec(QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(role));
    EXPECT_EQ(error, QString());
    EXPECT_FALSE(trailDenied.isEmpty());
    EXPECT_EQ(recorded, QStringLiteral("t"));
}

TEST(AuditTrail, SecretsNeverReachTheTrail)
{
    TestDatabase db;
    SqlSession s(db);
    // Secrets pass through insert, update and delete, and one token is in upper case to test that
    // masking ignores case. LIKE is case-sensitive, so that row survives the delete.
    s.exec(QStringLiteral(
        "SELECT audit.audit_table('config'); SELECT audit.audit_table('settings');"
        "UPDATE config SET apicontratssacem_login='editeur@example.org', apicontratssacem_password='S3cret-Soc';"
        "UPDATE config SET apicontratssacem_password='S3cret-Soc-2';"
        "INSERT INTO settings (token, value) VALUES ('bob.ZumveloAPI.password', 'S3cret-Api'),"
        " ('bob.ZumveloAPI.email', 'bob@example.org'), ('BOB.ZumveloAPI.PASSWORD', 'S3cret-Upper');"
        "UPDATE settings SET value='S3cret-Api-2' WHERE token='bob.ZumveloAPI.password';"
        "DELETE FROM settings WHERE token LIKE 'bob.%';"));
    // Without COALESCE, an event with one null column would become null as a whole and string_agg
    // would skip it, hiding a leak in the other column.
    const QString trail = s.scalar(QStringLiteral(
        "SELECT string_agg(COALESCE(row_data::text, '') || COALESCE(changed_fields::text, ''), ' ')"
        " FROM audit.logged_actions"));
    // Every secret value above starts with the same prefix, so one search covers them all.
    EXPECT_FALSE(trail.contains(u"S3cret")) << trail.toStdString();
    // The changes themselves are still told, the rest of the rows in clear.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM audit.logged_actions WHERE table_name='config'")),
              QStringLiteral("2"));
    // The latest config event changed the password alone: the column is still named as changed,
    // with its value masked.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT changed_fields -> 'apicontratssacem_password' FROM audit.logged_actions"
                                      " WHERE table_name='config' ORDER BY event_id DESC LIMIT 1")),
              QStringLiteral("********"));
    EXPECT_TRUE(trail.contains(u"editeur@example.org"));
    EXPECT_TRUE(trail.contains(u"bob@example.org"));
    // Three inserts, one update and two deletes make six events.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM audit.logged_actions WHERE table_name='settings'")),
              QStringLiteral("6"));
}

TEST(AuditTrail, ReinstallingTheSupportMasksSecretsLoggedBefore)
{
    TestDatabase db;
    SqlSession s(db);
    // The first call makes sure the trail exists. The rows are then written straight into it, in
    // clear, as if logged without masking, and the second call has to mask them: a secret in both
    // columns of a config row, one under a password token, and an e-mail row that must stay
    // readable.
    s.exec(QStringLiteral(
        "SELECT addaudittrailsupport();"
        "INSERT INTO audit.logged_actions (table_name, action, row_data, changed_fields) VALUES"
        " ('config', 'U', hstore(ARRAY['idconfig','apicontratssacem_password'], ARRAY['1','S3cret-Old']),"
        "  hstore('apicontratssacem_password', 'S3cret-New')),"
        " ('settings', 'I', hstore(ARRAY['token','value'], ARRAY['x.ZumveloAPI.password','S3cret-Api']), NULL),"
        " ('settings', 'I', hstore(ARRAY['token','value'], ARRAY['x.ZumveloAPI.email','x@example.org']), NULL);"
        "SELECT addaudittrailsupport();"));
    const QString trail = s.scalar(QStringLiteral(
        "SELECT string_agg(COALESCE(row_data::text, '') || COALESCE(changed_fields::text, ''), ' ')"
        " FROM audit.logged_actions"));
    EXPECT_FALSE(trail.contains(u"S3cret")) << trail.toStdString();
    EXPECT_TRUE(trail.contains(u"x@example.org")) << trail.toStdString();
}
