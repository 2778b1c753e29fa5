// The database start of the central data module: when the upgrade runs and what
// it runs, in which role, what it records, the empty database, the failures that
// end the start, the script runner and the code reload.
#include "StartFixture.h"

#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "core/Utils_Registry.h"
#include "core/zelInfo.h"
#include "core/zelPgConnect.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace kest::core;
using kest::test::ProgramFolderCopy;
using kest::test::TestDatabase;
using kest::test::runStart;
using kest::test::shownDialogs;
using kest::ui::Dialogs;

namespace {

// In the order the upgrade runs them. The log is compared as a list, so a script that moves,
// repeats or is left out fails the tests. The position matters too:
// SeveralConfigurationRowsEndTheStart takes the first four as those run before the configuration
// row is checked.
const QStringList kUpgradeScripts = {
    "zelCommonFunctions.sql", "sql-extensions.sql", "sql-functions.sql", "upgradedb.sql",
    "zelaudittrail.sql", "CatalogExports.sql", "upgradedb-annuaire.sql", "sql-functions2.sql",
    "populate-tables.sql"};
// Expected at every completed start, after the upgrade scripts when there are any and alone when
// the upgrade is skipped.
const QStringList kStatementScripts = {"decomptes-didedi.sql", "estimation-didedi.sql"};

/// A role of the test's own on the cluster, dropped at the end. Declare it before the
/// database so that the database, where it may own objects, goes first.
class ScopedRole
{
public:
    // Eight hex digits of a fresh UUID follow the prefix, since roles belong to the whole cluster
    // and a fixed name could clash with another run. The options go into CREATE ROLE as they are.
    ScopedRole(const QString &prefix, const QString &options)
        : m_server(kest::test::ServerSettings::fromEnvironment())
        , m_name(prefix + QUuid::createUuid().toString(QUuid::Id128).left(8))
    {
        kest::test::execOnServer(m_server, "CREATE ROLE " + quoted() + " " + options);
    }
    ~ScopedRole()
    {
        // An exception leaving a destructor would end the test program, so a failed drop is
        // swallowed and the role stays on the cluster. PostgreSQL refuses the drop while the role
        // still owns objects, hence the order of declaration asked for above.
        try {
            kest::test::execOnServer(m_server, "DROP ROLE IF EXISTS " + quoted());
        } catch (...) {
        }
    }
    const QString &name() const { return m_name; }
    // Doubles inner quotes as SQL identifiers need: kest "own" 1a2b3c4d becomes "kest ""own""
    // 1a2b3c4d". name() gives the raw text, which is what the owner switch and the catalog
    // comparisons use.
    QString quoted() const { return '"' + QString(m_name).replace("\"", "\"\"") + '"'; }

private:
    kest::test::ServerSettings m_server;
    QString m_name;
};

// The start reads and sets process-wide globals, so each test begins from reset ones. SetUp runs
// once per test only: a test that starts the module several times calls resetCoreGlobals itself
// before each further start.
class DataModuleStart : public ::testing::Test
{
protected:
    void SetUp() override { kest::test::resetCoreGlobals(); }
    void TearDown() override
    {
        // Texts and the start-up window pointer are global. FInfo may point at a window on a
        // test's stack, so it is cleared here as well in case the test left before doing so.
        ResetResourceStrings();
        FInfo = nullptr;
    }

    // Reads the log over a connection of its own, so the role and state of the module's connection
    // play no part. Rows come back as "script|role" in the order of n. A failed query has no
    // tuples and gives an empty list, the same as a log without rows.
    static QStringList log(const TestDatabase &db)
    {
        QStringList rows;
        PGconn *conn = db.connectRaw();
        PGresult *res = PQexec(conn, "SELECT script || '|' || who FROM public.startlog ORDER BY n");
        for (int r = 0; r < PQntuples(res); ++r)
            rows << QString::fromUtf8(PQgetvalue(res, r, 0));
        PQclear(res);
        PQfinish(conn);
        return rows;
    }
    static QStringList scripts(const TestDatabase &db)
    {
        QStringList names;
        // "upgradedb.sql|kest_owner_1a2b3c4d" gives "upgradedb.sql". For tests where the role does
        // not matter.
        for (const QString &row : log(db))
            names << row.section('|', 0, 0);
        return names;
    }
    /// A digest of the rows of the tables the upgrade and the loaders fill.
    static QString snapshot(const TestDatabase &db)
    {
        QStringList parts;
        // Each row is cast to text and the rows are sorted by that text, so a row rewritten with
        // the same values leaves the digest alone. string_agg over no rows is NULL, which COALESCE
        // turns into an empty text so that an empty table has a digest too. Since config is in the
        // list, a changed version shows up as well.
        for (const char *table : {"settings", "config", "territoires", "sprd", "translations", "languages",
                                  "typesofrights", "typesgroupes", "typescontrats", "roles", "lists"})
            parts << db.scalar(QString("SELECT md5(COALESCE(string_agg(t::text, '|' ORDER BY t::text), '')) "
                                       "FROM %1 t").arg(table));
        return parts.join(',');
    }
    // Asks over the module's own connection, the only place where the effect of its SET ROLE can
    // be seen.
    static QString currentUser(TDM &dm)
    {
        return dm.GetValueP("SELECT current_user", {}, {}).toString();
    }
};

// ---------------------------------------------------------------- when the upgrade runs

TEST_F(DataModuleStart, EqualVersionsRunOnlyTheStatementCodeInTheOwnerRole)
{
    // NOLOGIN means the role can only be reached by switching to it after the connection, which is
    // what the start has to do. Being declared before the database, it is destroyed after it.
    ScopedRole owner("kest_owner_", "SUPERUSER NOLOGIN");
    TestDatabase db;
    // The log table has to be there before the start, because the scripts insert their rows into
    // it while they run.
    db.exec(ProgramFolderCopy::logTable());
    ProgramFolderCopy folder;
    folder.logEveryScript();

    auto dm = runStart(db, {"owner=" + owner.name()});
    ASSERT_FALSE(FatalStartError) << shownDialogs();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shownDialogs();
    // The second half of each row is the role in force while the script ran: the owner, not the
    // login.
    EXPECT_EQ(log(db), QStringList({"decomptes-didedi.sql|" + owner.name(),
                                    "estimation-didedi.sql|" + owner.name()}));
    // The owner role is held for the scripts only; afterwards the connection is back in the login
    // role.
    EXPECT_EQ(currentUser(*dm), db.server().user);
    EXPECT_EQ(db.scalar("SELECT lastversiondbupdate FROM config"), ProgramVersion);
    EXPECT_EQ(DefaultConnection, dm->PgConnection1);
    EXPECT_TRUE(dm->fCfg->isActive());
    EXPECT_EQ(dm->vtWorkCodesTypes.size(), 29);
}

TEST_F(DataModuleStart, DeveloperModeForcesTheUpgradeUnlessNotisvorel)
{
    struct Case {
        const char *name;
        QStringList switches;
        QStringList expected;
    };
    // Both cases start from a database whose version is current, so only developer mode can cause
    // the upgrade, and the switch takes that effect away again.
    const Case cases[] = {
        {"developer machine", {}, kUpgradeScripts + kStatementScripts},
        {"notisvorel", {"notisvorel"}, kStatementScripts},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The reset comes first, so that it cannot undo the DeveloperMode set on the next line.
        // Each case also gets a new database, keeping the log of one case out of the next.
        kest::test::resetCoreGlobals();
        DeveloperMode = true;
        TestDatabase db;
        db.exec(ProgramFolderCopy::logTable());
        ProgramFolderCopy folder;
        folder.logEveryScript();
        // Taken before the start, for comparison with the state after it.
        const QString before = snapshot(db);
        auto dm = runStart(db, c.switches);
        ASSERT_FALSE(FatalStartError) << shownDialogs();
        EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shownDialogs();
        EXPECT_EQ(scripts(db), c.expected);
        EXPECT_EQ(db.scalar("SELECT lastversiondbupdate FROM config"), ProgramVersion);
        // Run again on an up-to-date database, the upgrade changes no row.
        EXPECT_EQ(snapshot(db), before);
    }
}

TEST_F(DataModuleStart, RecordedTextsThatNeedTheUpgrade)
{
    struct Case {
        const char *name;
        // Pasted unquoted into the UPDATE below, so literals carry their own quotes and NULL can
        // be given as a real null.
        QString recorded; // SQL expression
    };
    // An older version; the placeholder of a failed first upgrade; nothing at all.
    // None of them shows the version format message.
    const Case cases[] = {{"older", "'11.900.1'"}, {"placeholder", "'x'"}, {"null", "NULL"},
                          {"older suffix", "'12.000.35f'"}};
    for (const Case &c : cases) {
        // Names the case in a failure message, as the assertions are the same for all four.
        SCOPED_TRACE(c.name);
        kest::test::resetCoreGlobals();
        TestDatabase db;
        db.exec("UPDATE config SET lastversiondbupdate = " + c.recorded);
        db.exec(ProgramFolderCopy::logTable());
        ProgramFolderCopy folder;
        folder.logEveryScript();
        auto dm = runStart(db);
        ASSERT_FALSE(FatalStartError) << shownDialogs();
        EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shownDialogs();
        EXPECT_EQ(scripts(db), kUpgradeScripts + kStatementScripts);
        EXPECT_EQ(db.scalar("SELECT lastversiondbupdate FROM config"), ProgramVersion);
    }
}

TEST_F(DataModuleStart, ANewerRecordedVersionSkipsTheUpgrade)
{
    TestDatabase db;
    // Later than the program's own version. The start must neither upgrade nor write its lower
    // version over this one, while the statement scripts still run.
    db.exec("UPDATE config SET lastversiondbupdate = '12.001'");
    db.exec(ProgramFolderCopy::logTable());
    ProgramFolderCopy folder;
    folder.logEveryScript();
    auto dm = runStart(db);
    ASSERT_FALSE(FatalStartError) << shownDialogs();
    EXPECT_EQ(scripts(db), kStatementScripts);
    EXPECT_EQ(db.scalar("SELECT lastversiondbupdate FROM config"), "12.001");
}

TEST_F(DataModuleStart, AnEmptyConfigurationGetsThePlaceholderThenTheVersion)
{
    TestDatabase db;
    // Without a row there is no version to compare, and an UPDATE would have nothing to change, so
    // the upgrade has to make the row itself.
    db.exec("DELETE FROM config");
    db.exec(ProgramFolderCopy::logTable());
    ProgramFolderCopy folder;
    // The audit script runs right after the row is made: it logs what the row holds.
    folder.append("zelaudittrail.sql", "\n;INSERT INTO public.startlog (script, who) "
                                       "SELECT 'config', lastversiondbupdate FROM config;\n");
    auto dm = runStart(db);
    ASSERT_FALSE(FatalStartError) << shownDialogs();
    EXPECT_EQ(log(db), QStringList{"config|x"});
    // A count of 1 shows that the placeholder row was updated to the version and not joined by a
    // second row.
    EXPECT_EQ(db.scalar("SELECT count(*) || ' ' || max(lastversiondbupdate) FROM config"),
              "1 " + ProgramVersion);
}

TEST_F(DataModuleStart, AFailingUpgradeStatementLeavesTheVersionForTheNextStart)
{
    TestDatabase db;
    db.exec("UPDATE config SET lastversiondbupdate = '11.0'");
    {
        // The block destroys the altered folder copy and its module before the second start, while
        // the database outlives both and carries the old version over.
        ProgramFolderCopy folder;
        folder.append("sql-functions2.sql", "\n;SELECT kest_no_such_function();\n");
        auto dm = runStart(db);
        // A failing statement in a script is shown but does not end the start. What it prevents is
        // recording the version, and that is what makes the next start upgrade again.
        EXPECT_FALSE(FatalStartError) << shownDialogs();
        ASSERT_EQ(Dialogs::shownTexts().size(), 1) << shownDialogs();
        EXPECT_TRUE(Dialogs::shownTexts().first().contains("kest_no_such_function")) << shownDialogs();
        EXPECT_EQ(db.scalar("SELECT lastversiondbupdate FROM config"), "11.0");
    }
    // Mended, the next start upgrades again and records the version.
    kest::test::resetCoreGlobals();
    // A new copy without the broken statement stands for the mended program folder.
    ProgramFolderCopy folder;
    auto dm = runStart(db);
    ASSERT_FALSE(FatalStartError) << shownDialogs();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shownDialogs();
    EXPECT_EQ(db.scalar("SELECT lastversiondbupdate FROM config"), ProgramVersion);
}

TEST_F(DataModuleStart, AMissingUpgradeScriptIsShownAndLeavesTheVersion)
{
    TestDatabase db;
    db.exec("UPDATE config SET lastversiondbupdate = '11.0'");
    ProgramFolderCopy folder;
    // A file that cannot be found is handled like a failing statement: one message, the start goes
    // on, and the version stays at 11.0.
    folder.remove("CatalogExports.sql");
    auto dm = runStart(db);
    EXPECT_FALSE(FatalStartError) << shownDialogs();
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Fichier introuvable : " + folder.path("CatalogExports.sql")});
    EXPECT_EQ(db.scalar("SELECT lastversiondbupdate FROM config"), "11.0");
}

// ---------------------------------------------------------------- the audit trail

TEST_F(DataModuleStart, AuditActiveDecidesWhichTablesGetTheTrail)
{
    // The value stored under audit_active. "oui" counts as yes here, and so does "YES" in the
    // schema test further down.
    struct Case {
        const char *setting;
        bool audited;
    };
    for (const Case &c : {Case{"NO", false}, Case{"oui", true}}) {
        SCOPED_TRACE(c.setting);
        kest::test::resetCoreGlobals();
        // The audit trail is set up during the upgrade, which would not run on this up-to-date
        // database without developer mode.
        DeveloperMode = true;
        TestDatabase db;
        db.exec(QString("INSERT INTO settings (token, value) VALUES ('audit_active', '%1')").arg(c.setting));
        // A table whose name needs quoting reaches the function as a value.
        db.exec("CREATE TABLE public.\"o'dd \"\"name\" (id int)");
        ProgramFolderCopy folder;
        auto dm = runStart(db);
        ASSERT_FALSE(FatalStartError) << shownDialogs();
        EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shownDialogs();
        EXPECT_EQ(AuditActive, c.audited);
        // The trail is installed either way.
        EXPECT_EQ(db.scalar("SELECT to_regclass('audit.tableslist') IS NOT NULL"), "t");
        // With no audited table string_agg gives NULL, which scalar() returns as the text "<null>"
        // tested below.
        const QString audited = db.scalar("SELECT string_agg(auditedtable, ',') FROM audit.tableslist");
        const QString triggers = db.scalar("SELECT count(*) FROM pg_trigger WHERE tgname='audit_trigger_row'");
        if (!c.audited) {
            EXPECT_EQ(audited, "<null>");
            EXPECT_EQ(triggers, "0");
            continue;
        }
        // Splitting is enough because the odd table name holds quotes but no comma.
        const QStringList tables = audited.split(',');
        EXPECT_TRUE(tables.contains("oeu"));
        EXPECT_TRUE(tables.contains("o'dd \"name"));
        // Tables that stay out of the trail even when auditing is on.
        for (const char *never : {"zquoteparts", "zdroits", "repartdg", "repartphono", "codesmarques",
                                  "codesproducteurs", "sprd", "verifs", "estimation"})
            EXPECT_FALSE(tables.contains(never)) << never;
        // The list above is only the record. This looks for the trigger itself on one of the
        // excluded tables.
        EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_trigger t JOIN pg_class c ON c.oid=t.tgrelid "
                            "WHERE t.tgname='audit_trigger_row' AND c.relname='zdroits'"),
                  "0");
        EXPECT_EQ(db.scalar("SELECT lastversiondbupdate FROM config"), ProgramVersion);
    }
}

// ---------------------------------------------------------------- failures that end the start

TEST_F(DataModuleStart, ADatabaseThatIsNotReadyEndsTheStart)
{
    {
        SCOPED_TRACE("bare database, empty-database offer declined");
        TestDatabase db(TestDatabase::Origin::Empty);
        // Answers are queued before the start, since the question is asked in the middle of it.
        Dialogs::queueAnswer("No");
        auto dm = runStart(db);
        EXPECT_TRUE(FatalStartError);
        const QStringList shown = Dialogs::shownTexts();
        // Declining does not end the start at once. It goes on to read the settings, which fails
        // for want of the table, and only then reports that the database is not ready: question,
        // SQL error, final message.
        ASSERT_EQ(shown.size(), 3) << shownDialogs();
        EXPECT_EQ(shown.at(0), "Votre base de données semble vide, voulez-vous créer une base vierge ?");
        // Only the beginning is compared, because the server's own error text follows the
        // statement.
        EXPECT_TRUE(shown.at(1).startsWith("Erreur SQL\r\nSELECT value FROM public.settings WHERE token=:token\r\n"))
            << shown.at(1).toStdString();
        EXPECT_EQ(shown.at(2), "Your database is not ready for Zivoziro");
    }
    // Lower-case "true" is refused just like "FALSE": the check looks at the stored text, not at
    // its meaning as a boolean.
    for (const char *value : {"FALSE", "true"}) {
        SCOPED_TRACE(value);
        kest::test::resetCoreGlobals();
        TestDatabase db;
        db.exec(QString("UPDATE settings SET value='%1' WHERE token='ReadyForAnn'").arg(value));
        auto dm = runStart(db);
        EXPECT_TRUE(FatalStartError);
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Your database is not ready for Zivoziro"});
    }
}

TEST_F(DataModuleStart, AFailedUpgradeFunctionEndsTheStartBackInTheLoginRole)
{
    // The script that defines the function, and the function the start calls afterwards with
    // SELECT.
    struct Case {
        const char *script;
        const char *function;
    };
    for (const Case &c : {Case{"upgradedb.sql", "upgradedb"},
                          Case{"upgradedb-annuaire.sql", "upgradedb_annuaire"}}) {
        SCOPED_TRACE(c.function);
        kest::test::resetCoreGlobals();
        ScopedRole owner("kest_owner_", "SUPERUSER NOLOGIN");
        TestDatabase db;
        db.exec("UPDATE config SET lastversiondbupdate = '11.0'");
        ProgramFolderCopy folder;
        // Added at the end of the script, so it replaces the definition made earlier in the same
        // file. The function then exists but raises when called, which makes the call fail and not
        // the script.
        folder.append(c.script, QByteArray("\n;CREATE OR REPLACE FUNCTION ") + c.function
                                    + "() RETURNS void LANGUAGE plpgsql AS "
                                      "$$BEGIN RAISE EXCEPTION 'upgrade broken'; END$$;\n");
        auto dm = runStart(db, {"owner=" + owner.name()});
        EXPECT_TRUE(FatalStartError);
        // Unlike a failing script statement, a failing upgrade function is fatal. It is the only
        // message, so nothing after it has reported an error of its own.
        EXPECT_EQ(Dialogs::shownTexts(),
                  QStringList{QString("Erreur SQL\r\nSELECT %1()\r\nupgrade broken").arg(c.function)});
        // The failure happens in the owner role, so the way out through the error has to restore
        // the login role as well.
        EXPECT_EQ(currentUser(*dm), db.server().user);
        EXPECT_EQ(db.scalar("SELECT lastversiondbupdate FROM config"), "11.0");
        // The start stopped before it opened the configuration query.
        EXPECT_FALSE(dm->fCfg->isActive());
    }
}

TEST_F(DataModuleStart, SeveralConfigurationRowsEndTheStart)
{
    TestDatabase db;
    // Both constraints stand in the way of a second row. The final UPDATE has no WHERE and gives
    // both rows the old version, so whichever row is read, the upgrade is due.
    db.exec("ALTER TABLE config DROP CONSTRAINT config_single_row; ALTER TABLE config DROP CONSTRAINT config_pkey; "
            "INSERT INTO config (idconfig, lastversiondbupdate) VALUES (2, 'x'); "
            "UPDATE config SET lastversiondbupdate='11.0'");
    db.exec(ProgramFolderCopy::logTable());
    ProgramFolderCopy folder;
    folder.logEveryScript();
    auto dm = runStart(db);
    EXPECT_TRUE(FatalStartError);
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"ATTENTION : la table \"Config\" contient plus d'une ligne. "
                          "Contactez le support technique."});
    // The rows are counted after upgradedb.sql, the fourth script, and before zelaudittrail.sql.
    // The statement scripts do not run either.
    EXPECT_EQ(scripts(db), kUpgradeScripts.mid(0, 4));
    EXPECT_EQ(currentUser(*dm), db.server().user);
}

TEST_F(DataModuleStart, AMissingEmptyDatabaseArchiveEndsTheStart)
{
    TestDatabase db(TestDatabase::Origin::Empty);
    ProgramFolderCopy folder;
    // The offer is accepted, but there is no archive to restore from.
    folder.remove("redorerer.zip");
    Dialogs::queueAnswer("Yes");
    auto dm = runStart(db);
    EXPECT_TRUE(FatalStartError);
    const QStringList shown = Dialogs::shownTexts();
    // The question and the archive error only. The "not ready" message does not follow, because
    // this failure ends the start before the settings are read.
    ASSERT_EQ(shown.size(), 2) << shownDialogs();
    EXPECT_TRUE(shown.at(1).startsWith("Impossible d'ouvrir l'archive " + folder.path("redorerer.zip")))
        << shown.at(1).toStdString();
    EXPECT_EQ(db.scalar("SELECT to_regclass('public.settings') IS NULL"), "t");
}

// ---------------------------------------------------------------- the empty database

TEST_F(DataModuleStart, AnEmptyDatabaseIsCreatedForAnOwnerWhoseNameNeedsQuotes)
{
    // The finished name looks like kest "own" 1a2b3c4d, with spaces and double quotes. The switch
    // below takes it raw, so the module has to quote it wherever it goes into SQL.
    ScopedRole owner("kest \"own\" ", "SUPERUSER NOLOGIN");
    TestDatabase db(TestDatabase::Origin::Empty);
    Dialogs::queueAnswer("Yes");
    auto dm = runStart(db, {"owner=" + owner.name()});
    ASSERT_FALSE(FatalStartError) << shownDialogs();
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Votre base de données semble vide, voulez-vous créer une base vierge ?"});
    // The restored tables, and the ones the upgrade made, belong to the owner role.
    EXPECT_EQ(db.scalar("SELECT string_agg(DISTINCT tableowner, ',') FROM pg_tables "
                        "WHERE schemaname='public' AND tablename IN ('settings','config','oeu')"),
              owner.name());
    EXPECT_EQ(db.scalar("SELECT lastversiondbupdate FROM config"), ProgramVersion);
    // One known row from each of four tables shows that the reference data was loaded too, and not
    // just the tables made.
    EXPECT_EQ(db.scalar("SELECT nom_en FROM territoires WHERE tisn=250"), "France");
    EXPECT_EQ(db.scalar("SELECT name FROM sprd WHERE idsprd=58"), "SACEM");
    EXPECT_EQ(db.scalar("SELECT name_en FROM languages WHERE code639_1='fr'"), "French");
    EXPECT_EQ(db.scalar("SELECT translation FROM translations WHERE language='fr' AND token='DEP' "
                        "AND context='TypeOfRights_Royalties_Long'"),
              "Droits d'exécution publique");
    EXPECT_EQ(currentUser(*dm), db.server().user);
}

TEST_F(DataModuleStart, TheRestoreRewritesEveryOwnershipLineAndGoesOnAfterAFailure)
{
    // Once the C++ escapes are taken off, the name holds a single quote, a backslash and a double
    // quote, characters with a meaning of their own in SQL text or in a replacement pattern. The
    // rewritten ownership lines must carry them unchanged.
    ScopedRole owner("kest 'o\\wn\" ", "NOLOGIN");
    TestDatabase db(TestDatabase::Origin::Empty);
    // CreateEmptyDatabase is called directly here, without the rest of the start.
    kest::test::ConnectedModule module(db);
    TDM &dm = *module.dm;
    ProgramFolderCopy folder;
    // An archive of our own: a statement that fails, ownership lines in any case.
    QFile::remove(folder.path("redorerer.zip"));
    {
        QFile sql(folder.path("redorerer.sql"));
        ASSERT_TRUE(sql.open(QIODevice::WriteOnly));
        // The second CREATE TABLE a must fail, and config, made after it, shows that the restore
        // went on. The ownership lines vary in case, in quoting and in a trailing comment. The
        // roles they name are not created here, so a line left as it is would bring a further
        // message.
        sql.write("CREATE TABLE a (id int);\nalter table a OWNER to nobody_at_all;\n"
                  "CREATE TABLE a (id int);\nCREATE TABLE config (zuudi text);\n"
                  "ALTER TABLE config owner TO \"x\"; -- a comment\n");
    }
    QProcess zip;
    // The archive is made from inside the folder, so that its entry is the bare file name without
    // a path.
    zip.setWorkingDirectory(folder.path(""));
    zip.start("cmake", {"-E", "tar", "cf", "redorerer.zip", "--format=zip", "redorerer.sql"});
    ASSERT_TRUE(zip.waitForFinished(30000));
    ASSERT_EQ(zip.exitCode(), 0);
    // Removed so that the check further down can tell whether the restore unpacked the script
    // here.
    QFile::remove(folder.path("redorerer.sql"));
    // The owner switch would set this during a start. With the direct call the test sets it by
    // hand.
    DbOwnerRole = owner.name();

    Dialogs::queueAnswer("Yes");
    dm.CreateEmptyDatabase();
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList({"Votre base de données semble vide, voulez-vous créer une base vierge ?",
                           "relation \"a\" already exists\r\nCREATE TABLE a (id int)"}));
    EXPECT_EQ(db.scalar("SELECT string_agg(DISTINCT tableowner, ',') FROM pg_tables "
                        "WHERE schemaname='public'"),
              owner.name());
    // Nothing was written into the program folder.
    EXPECT_FALSE(QFile::exists(folder.path("redorerer.sql")));

    // A database with works is not empty: no question.
    Dialogs::resetScript();
    // The table alone is enough, without a row in it. No answer is queued, as no question may
    // come.
    db.exec("CREATE TABLE oeu (idoeu int)");
    dm.CreateEmptyDatabase();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

// ---------------------------------------------------------------- roles and names

TEST_F(DataModuleStart, ALoginWithAnAtSignUsesThePartBeforeIt)
{
    // ScopedRole adds eight digits of its own, so the login has 8 + 8 + 8 + 7 = 31 characters,
    // well within PostgreSQL's limit of 63 bytes, past which names are cut.
    const QString base = "kest_at_" + QUuid::createUuid().toString(QUuid::Id128).left(8);
    ScopedRole shortRole(base, "SUPERUSER NOLOGIN");
    // The login of the same name followed by "@server".
    const QString login = shortRole.name() + "@server";
    kest::test::execOnServer(kest::test::ServerSettings::fromEnvironment(),
                             "CREATE ROLE \"" + login + "\" SUPERUSER LOGIN PASSWORD 'pw'");
    // Drops the login also when an assertion leaves the test early. It is declared outside the
    // block below, so the module has disconnected and the database is gone by then.
    struct DropLogin {
        QString role;
        ~DropLogin()
        {
            kest::test::execOnServer(kest::test::ServerSettings::fromEnvironment(),
                                     "DROP ROLE IF EXISTS \"" + role + "\"");
        }
    } dropLogin{login};
    {
        TestDatabase db;
        TDM dm;
        // Calls DMCreate itself because the connection needs a login of its own instead of the
        // server's usual user.
        dm.DMCreate({"db=" + db.name(), "srv=" + db.server().host,
                     "port=" + QString::number(db.server().port), "user=" + login, "pwd=pw"});
        ASSERT_FALSE(FatalStartError) << shownDialogs();
        EXPECT_EQ(DbUser, shortRole.name());
        EXPECT_EQ(UserSettingsPrefix, MachineId() + "." + shortRole.name());
        // SET ROLE changes current_user and leaves session_user alone. The two together show that
        // the connection was made with the full login and then switched to the short role.
        EXPECT_EQ(currentUser(dm), shortRole.name());
        EXPECT_EQ(dm.GetValueP("SELECT session_user", {}, {}).toString(), login);
    }
}

TEST_F(DataModuleStart, TheStartWritesItsStepsIntoTheStartUpWindow)
{
    TestDatabase db;
    TFInfo info;
    FInfo = &info;
    auto dm = runStart(db);
    // Cleared before the assertions, since an ASSERT that fails returns at once and the window is
    // local to this test.
    FInfo = nullptr;
    ASSERT_FALSE(FatalStartError) << shownDialogs();
    EXPECT_EQ(info.LVersion->text(), "Version " + ProgramVersion);
    EXPECT_EQ(info.LDbName->text(), db.name());
    // The whole text is compared, so a step added, dropped or reordered in the start has to be
    // changed here too. No upgrade step appears, as the recorded version is current.
    EXPECT_EQ(info.m->toPlainText().split('\n'),
              QStringList({"Lecture des paramètres", "Connexion au serveur", "Connexion établie",
                           "Chargement du calcul des décomptes",
                           "Chargement du calcul des estimations et vérifs", "Renommage de fichiers ?",
                           "Actualisation de la liste des groupes"}));
    EXPECT_EQ(info.lastInfo(), "Actualisation de la liste des groupes");
}

TEST_F(DataModuleStart, TheStoredLanguageTranslatesTheStartAndTheLookups)
{
    TestDatabase db;
    WriteUserConfigString("language", "en");
    // Only one key has a translation. The others fall back to their default text with its escapes
    // expanded, so the start still gets a text for each key.
    SetLanguageTextLookup([](const QString &key, const QString &defaultText) {
        return key == "@DataModule.Msg_ReadingParameters" ? QString("Reading parameters")
                                                          : ExpandTextEscapes(defaultText);
    });
    TFInfo info;
    FInfo = &info;
    auto dm = runStart(db);
    FInfo = nullptr;
    // The setting is stored outside the database and would outlast the test. It is emptied before
    // the first assertion that could return early.
    WriteUserConfigString("language", "");
    ASSERT_FALSE(FatalStartError) << shownDialogs();
    EXPECT_EQ(info.m->toPlainText().split('\n').first(), "Reading parameters");
    EXPECT_EQ(CurrentLanguageCode(), "en");
    // The lookups follow: English role labels, English territory names.
    ASSERT_TRUE(dm->qRoles->locate("role", "E"));
    EXPECT_EQ(dm->qRoles->field("libelle").asString(), "Original publisher");
    ASSERT_TRUE(dm->qLuTerritoires->locate("tisn", 276));
    EXPECT_EQ(dm->qLuTerritoires->field("nom").asString(), "Germany");
    ASSERT_TRUE(dm->qTypesOfRights->locate("code", "DEP"));
    EXPECT_EQ(dm->qTypesOfRights->field("name").asString(), "Performing rights");
    // The shared lookups are open after the start; the list of every rights holder
    // waits for the first window that uses it.
    for (auto *query : {dm->qPeriodes, dm->qThirdParty, dm->qSPRD, dm->qClients, dm->qSocietes,
                        dm->qCountryGroups, dm->qLists, dm->qLanguages, dm->qDynConditionsRights,
                        dm->qud_amp_persons, dm->qActorTemplates, dm->qRightsTags, dm->qTypesFilms,
                        dm->qTypesGroupes, dm->qFamiliesOfRights, dm->qTypesContrats,
                        dm->qListeGroupesOeuvres, dm->qTranslations})
        EXPECT_TRUE(query->isActive()) << query->sql().toStdString();
    EXPECT_FALSE(dm->qluAdRoy->isActive());
}

// ---------------------------------------------------------------- scripts and code reload

TEST_F(DataModuleStart, RunSqlScriptFileReportsAndGoesOn)
{
    TestDatabase db;
    kest::test::ConnectedModule module(db);
    TDM &dm = *module.dm;
    QTemporaryDir dir;
    const QString script = dir.filePath("s.sql");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The failing statement stands between two good ones, so s2 exists only if the run goes on
    // after the error.
    file.write("CREATE TABLE s1 (id int);\nSELECT kest_no_such_function();\nCREATE TABLE s2 (id int);\n");
    file.close();

    // One failed statement makes the result false, although the others were carried out.
    EXPECT_FALSE(dm.RunSqlScriptFile(script, "progress"));
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().contains("kest_no_such_function"));
    // Both tables are seen from outside the module's connection, so the error did not undo the
    // work around it.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_tables WHERE tablename IN ('s1','s2')"), "2");

    Dialogs::resetScript();
    EXPECT_FALSE(dm.RunSqlScriptFile(dir.filePath("missing.sql"), "progress"));
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Fichier introuvable : " + dir.filePath("missing.sql")});

    Dialogs::resetScript();
    // A directory exists but cannot be read as a script, which gives the reading error and not the
    // "introuvable" message.
    EXPECT_FALSE(dm.RunSqlScriptFile(dir.path(), "progress"));
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().startsWith("Erreur à la lecture de " + dir.path() + "\r\n"))
        << shownDialogs();

    Dialogs::resetScript();
    QFile good(dir.filePath("good.sql"));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    // The last statement ends without a line break, and a SELECT that returns rows counts as a
    // success.
    good.write("SELECT 1;");
    good.close();
    EXPECT_TRUE(dm.RunSqlScriptFile(good.fileName(), "progress"));
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST_F(DataModuleStart, ReloadCodeRunsTheFunctionScriptsInTheOwnerRole)
{
    ScopedRole owner("kest_owner_", "SUPERUSER NOLOGIN");
    TestDatabase db;
    db.exec(ProgramFolderCopy::logTable());
    ProgramFolderCopy folder;
    folder.logEveryScript();
    auto dm = runStart(db, {"owner=" + owner.name()});
    ASSERT_FALSE(FatalStartError) << shownDialogs();
    // Removes the rows of the start, so that the log holds only what ReloadCode runs.
    db.exec("DELETE FROM public.startlog");

    dm->ReloadCode();
    EXPECT_FALSE(FatalStartError);
    const QString who = "|" + owner.name();
    // Not the order of the upgrade: CatalogExports.sql comes after sql-functions2.sql here.
    // Scripts such as upgradedb.sql and populate-tables.sql are left out, since only code is
    // reloaded.
    EXPECT_EQ(log(db), QStringList({"sql-functions.sql" + who, "sql-functions2.sql" + who,
                                    "CatalogExports.sql" + who, "decomptes-didedi.sql" + who,
                                    "estimation-didedi.sql" + who}));
    EXPECT_EQ(currentUser(*dm), db.server().user);

    // A role that does not exist makes the switch itself fail. That is fatal, and its message is
    // the only one shown.
    DbOwnerRole = "kest_nobody";
    dm->ReloadCode();
    EXPECT_TRUE(FatalStartError);
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Erreur sur SET ROLE kest_nobody : role \"kest_nobody\" does not exist"});
}

TEST_F(DataModuleStart, MachineIdIsTheRootFilesystemSizeInSixteenHexDigits)
{
    const QString id = MachineId();
    // Upper case and padded with zeros to the 16 digits of a 64-bit number: a root filesystem of
    // 274877906944 bytes gives 0000004000000000.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{16}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(id.toULongLong(nullptr, 16), quint64(QStorageInfo::root().bytesTotal()));
}

} // namespace

TEST_F(DataModuleStart, AnUpgradeUnderASchemaListWorksInTheFirstSchemaOfTheList)
{
    DeveloperMode = true; // the upgrade runs whatever version is recorded
    TestDatabase db;
    db.exec("INSERT INTO settings (token, value) VALUES ('audit_active', 'YES')");
    ProgramFolderCopy folder;
    // Only public exists; kest_other is never created. PostgreSQL accepts a missing schema in a
    // search path, but code that took the whole list for one schema name would find nothing.
    auto dm = runStart(db, {"schema=public,kest_other"});
    ASSERT_FALSE(FatalStartError) << shownDialogs();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shownDialogs();
    EXPECT_EQ(ProgramSchema(), "public");
    EXPECT_EQ(db.scalar("SELECT lastversiondbupdate FROM config"), ProgramVersion);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM audit.tableslist WHERE auditedtable='oeu'"), "1");
    EXPECT_EQ(dm->GetValueP("SELECT zel_schema()", {}, {}).toString(), "public");
    // An id given by hand does not advance the sequence behind the column, so its next value could
    // fall behind the ids in use. fixsequences moves it past the highest one, and the next insert
    // gets 4001.
    db.exec("INSERT INTO ad (idad, nom) VALUES (4000, 'A')");
    EXPECT_NO_THROW(dm->fixsequences());
    EXPECT_EQ(dm->GetValueP("INSERT INTO ad (nom) VALUES ('B') RETURNING idad", {}, {}).toInt(), 4001);
    EXPECT_TRUE(dm->TableExists("oeu"));
}

// Follows PostgreSQL's rules for names: the first entry counts, spaces around it are dropped, an
// unquoted name is folded to lower case and a quoted one keeps its case and spaces. An empty
// setting means public.
TEST(ProgramSchemaRule, TheFirstEntryOfTheSchemaSwitchAsTheServerReadsIt)
{
    const struct {
        const char *setting;
        const char *schema;
    } cases[] = {{"public", "public"},       {"other,public", "other"},      {" Other , public", "other"},
                 {"\"My Schema\",public", "My Schema"}, {"", "public"}};
    // This test does not use the fixture, so no reset runs for it and it restores the global
    // itself. EXPECT does not return on failure, so the line that restores it is reached even
    // then.
    const QString saved = DbSchema;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        DbSchema = QString::fromUtf8(c.setting);
        EXPECT_EQ(ProgramSchema(), QString::fromUtf8(c.schema));
    }
    DbSchema = saved;
}
