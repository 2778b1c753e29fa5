// The central data module: program values, unit start-up, parameter binding of
// the helpers, their messages, TableExists, and the start's connection steps.
#include "CoreFixture.h"

#include "core/DataModule.h"
#include "core/zelPgConnect.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTime>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace kest::core;
using kest::db::DbError;
using kest::db::DbErrorCode;
using kest::db::PgQuery;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;
using kest::ui::Dialogs;

namespace {

// Gives the text of the dialog at a zero-based position. When fewer dialogs were shown it returns
// a marker text, so a comparison fails with a readable message instead of reading past the end of
// the list. Just the upper bound is checked, so index must not be negative.
QString shown(int index)
{
    const QStringList texts = Dialogs::shownTexts();
    return index < texts.size() ? texts.at(index) : QStringLiteral("<no dialog %1>").arg(index);
}

// Each test starts from freshly reset globals and ends with no installation settings file named. A
// test may name a file inside a QTemporaryDir, which is deleted when the test body ends. TearDown
// then drops that stale path before the next test. It also runs when an assertion has cut the test
// body short.
class DataModuleTest : public ::testing::Test
{
protected:
    void SetUp() override { kest::test::resetCoreGlobals(); }
    void TearDown() override { SetInstallationSettingsFile({}); }
};

// ---------------------------------------------------------------- program values

TEST_F(DataModuleTest, ProgramValuesComeFromTheNumberedStrings)
{
    // Emptied first, so the value checked below must come from the call that follows and not from
    // an earlier start-up.
    ProgramVersion.clear();
    ReadProgramVersionStrings();
    EXPECT_EQ(ProgramVersion, "12.000.35g");
    // The build string ends with a blank. The blank is kept, so it also stands at the end of the
    // full version: "12.000.35g", a point, then "2813 ".
    EXPECT_EQ(ProgramBuild, "2813 ");
    EXPECT_EQ(ProgramFullVersion, "12.000.35g.2813 ");
    EXPECT_EQ(ProgramBuildDate, "20250721");
    EXPECT_EQ(LoadResourceString(ResProgramVersion), "12.000.35g");
    // A number that has no string gives an empty text and raises nothing.
    EXPECT_EQ(LoadResourceString(1), "");
    EXPECT_EQ(UserSettingsPrefix, "NotUniqueYet");
    EXPECT_EQ(DefaultBackupPrefix, "Dummy");
}

TEST_F(DataModuleTest, ShareTablesHoldTheTenKindsFromIndexOne)
{
    // These lists count from 0 while the shared tables count from 1, hence the i - 1 below. For
    // example, ShareColumnNames at 4 is compared with columns at 3, "MechOwned".
    const QStringList columns{"qpdepsacem", "qpdrmsacem", "qpphonosacem", "MechOwned", "PerfOwned",
                              "SyncOwned", "MechColl", "PerfColl", "SyncColl", "qpspecialsplitrate"};
    const QStringList keys{"tor_depdom", "tor_drmdom", "tor_phodom", "tor_mechowned",
                           "tor_perfowned", "tor_syncowned", "tor_mechcoll", "tor_perfcoll",
                           "tor_synccoll", "tor_specialsplit"};
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(ShareColumnNames.at(size_t(i)), columns.at(i - 1)) << i;
        EXPECT_EQ(ShareKindKeys.at(size_t(i)), keys.at(i - 1)) << i;
    }
}

TEST_F(DataModuleTest, UnitStartUpSetsFoldersPrefixAndDeveloperFlag)
{
    struct Case {
        const char *name;
        std::function<void()> prepare;
        bool developer;
    };
    // The cases run in this order on the same registry key, and each one writes over what the
    // previous one left. The value is compared with regard to case, and a missing key or value
    // means no developer mode.
    const Case cases[] = {
        {"no Zel key", [] { kest::registry::deleteKey("Software\\Zel"); }, false},
        {"OUI", [] { kest::registry::RegistryKey("Software\\Zel").writeString("ChezVorel", "OUI"); }, true},
        {"oui is not OUI", [] { kest::registry::RegistryKey("Software\\Zel").writeString("ChezVorel", "oui"); }, false},
        {"NON", [] { kest::registry::RegistryKey("Software\\Zel").writeString("ChezVorel", "NON"); }, false},
        {"key without the value", [] {
             // The key still holds "NON" from the case before, so it is deleted first. Otherwise
             // the value would be present and the case would not test its absence.
             kest::registry::deleteKey("Software\\Zel");
             kest::registry::RegistryKey("Software\\Zel").writeString("Other", "OUI");
         }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // The flag starts as the opposite of what is expected, so a start-up that left it alone
        // would fail. For "OUI" it is false before the call and must be true after it.
        DeveloperMode = !c.developer;
        InitDataModuleUnit();
        EXPECT_EQ(DeveloperMode, c.developer);
    }
    // Removes what the last case wrote, so no later test finds the key.
    kest::registry::deleteKey("Software\\Zel");

    EXPECT_EQ(RegistryPrefix, "Software\\Zel\\DiDedi");
    // Both folders end with a slash, so a file name can be appended to them directly.
    EXPECT_EQ(ProgramFolder, QCoreApplication::applicationDirPath() + "/");
    EXPECT_EQ(WorkingFolder, QDir::currentPath() + "/");
}

TEST_F(DataModuleTest, InstallationSettingsGiveThePasswordAndUpdateAddress)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("installation.ini");
    SetInstallationSettingsFile(file);

    // Without the file there is no built-in password: libpq's own sources decide.
    EXPECT_EQ(DefaultDbPassword(), "");
    {
        // The inner block matters: QSettings writes its pending values at the latest when it is
        // destroyed. Closing the block puts them on disk before the next lines read the file by
        // another route.
        QSettings ini(file, QSettings::IniFormat);
        ini.setValue("installation/DefaultDatabasePassword", "S3cret");
        ini.setValue("installation/UpdateBaseAddress", "https://updates.test/files/didedi/program/v12/");
    }
    EXPECT_EQ(DefaultDbPassword(), "S3cret");
    SetConnectionDefaults();
    EXPECT_EQ(DbPassword, "S3cret");
    // Switches are parsed after the defaults have been set, so a password given on the command
    // line wins over the one from the installation file.
    ParseConnectionSwitches({"pwd=typed"});
    EXPECT_EQ(DbPassword, "typed");
    // The address is picked up during unit start-up, so the settings file has to be named and
    // filled before this call.
    InitDataModuleUnit();
    EXPECT_EQ(UpdateBaseAddress, "https://updates.test/files/didedi/program/v12/");
}

TEST_F(DataModuleTest, TheShippedInstallationFileKeepsTheShippedPassword)
{
    // KEST_SOURCE_DIR has to be a string literal macro, because it is joined to the rest of the
    // path at compile time.
    SetInstallationSettingsFile(QStringLiteral(KEST_SOURCE_DIR "/data/installation.ini"));
    EXPECT_EQ(DefaultDbPassword(), "Tupranel4");
    // Just the end of the address is compared, so the host part can change without touching the
    // test.
    EXPECT_TRUE(InstallationSetting("UpdateBaseAddress").endsWith("/files/didedi/program/v12/"));
}

// ---------------------------------------------------------------- binding table

struct BindCase {
    const char *name;
    // Built by implicit conversion from what stands in the table, so the C++ type of the literal
    // picks the kind: 42 is an int, 5u an unsigned, 'x' a character, and QVariant(7) a variant
    // holding an int.
    TaggedValue value;
    QVariant expected;  // the value bound; the QVariant's type is the bound type
};

// Binds one value per case and reads it back from the query. No connection is opened, so binding
// has to work without a server.
TEST_F(DataModuleTest, EachValueKindBindsAsTheTableSays)
{
    const QDate day(2024, 2, 29);
    // Integer kinds end up as a 32-bit int, whatever their width: qint64(-5) binds as the int -5,
    // and 2147483647 is the highest 64-bit value accepted. A plain Boolean stays Boolean, while
    // one inside a QVariant becomes the integer -1 or 0. The lowest int is written as -2147483647
    // - 1 because 2147483648 alone is no int literal.
    const BindCase cases[] = {
        {"integer", 42, QVariant(42)},
        {"short", short(-7), QVariant(-7)},
        {"64-bit within range", qint64(2147483647), QVariant(2147483647)},
        {"64-bit lowest", qint64(-2147483647 - 1), QVariant(int(-2147483647 - 1))},
        {"unsigned", 5u, QVariant(5)},
        {"Boolean", true, QVariant(true)},
        {"single character", 'x', QVariant(QString("x"))},
        {"float", 2.5, QVariant(2.5)},
        {"currency", Currency{12.34}, QVariant(12.34)},
        {"text", QString("abc"), QVariant(QString("abc"))},
        {"character pointer", "déjà", QVariant(QString("déjà"))},
        {"variant text", QVariant(QString("t")), QVariant(QString("t"))},
        {"variant integer", QVariant(7), QVariant(7)},
        {"variant 64-bit in range", QVariant(qint64(-5)), QVariant(-5)},
        {"variant true becomes -1", QVariant(true), QVariant(-1)},
        {"variant false becomes 0", QVariant(false), QVariant(0)},
        {"variant float", QVariant(1.5), QVariant(1.5)},
        {"variant date", QVariant(day), QVariant(day)},
        {"date", day, QVariant(day)},
        {"variant date-time binds its date", QVariant(QDateTime(day, QTime(13, 14))), QVariant(day)},
    };
    for (const BindCase &c : cases) {
        SCOPED_TRACE(c.name);
        PgQuery query;
        doPrepareRequeteP(query, "SELECT :v", {"v"}, {c.value});
        const QVariant bound = query.boundValue("v");
        // The type is checked separately because QVariant compares numbers of different types by
        // value: a 64-bit 42 would equal the int 42, and a wrong bound type would go unnoticed.
        EXPECT_EQ(bound.typeId(), c.expected.typeId()) << bound.typeName();
        EXPECT_EQ(bound, c.expected);
    }
}

TEST_F(DataModuleTest, NullVariantsBindSqlNull)
{
    // Null values of three origins: the explicit null, and typed variants without content. A plain
    // QVariant() is not among them: it counts as unassigned and is refused, as the error table
    // below shows.
    const QVariant nulls[] = {VarNull(), QVariant(QMetaType::fromType<int>()),
                              QVariant(QMetaType::fromType<QString>())};
    for (const QVariant &value : nulls) {
        PgQuery query;
        doPrepareRequeteP(query, "SELECT :v", {"v"}, {value});
        EXPECT_TRUE(query.boundValue("v").isNull());
    }
}

struct BindErrorCase {
    const char *name;
    TaggedValues names;
    TaggedValues values;
    std::string message;
    // Tells which exception the case must raise: RangeError when true, SqlHelperError when false.
    bool rangeError;
};

TEST_F(DataModuleTest, ValuesTheTableRefusesRaiseTheirMessages)
{
    const std::wstring wide = L"w";
    // The table below keeps a pointer to this object, so it is declared first and outlives the
    // table.
    QObject object;
    // A refused variant is reported with the parameter's name, whereas a refused plain kind is
    // reported with its zero-based place in the value list. In "pointer at index 1" the value 1 is
    // accepted for a, and the null pointer behind it gives paramValues[1]. Whole numbers are
    // refused by range and not by kind: 3000000000 lies above 2147483647.
    const BindErrorCase cases[] = {
        {"64-bit of three thousand million", {"v"}, {qint64(3000000000LL)}, "Range check error", true},
        {"64-bit below the range", {"v"}, {qint64(-3000000000LL)}, "Range check error", true},
        {"variant 64-bit out of range", {"v"}, {QVariant(qint64(3000000000LL))}, "Range check error", true},
        {"unassigned variant", {"v"}, {QVariant()},
         "ExecRequete: type de variant \"Empty\" non géré pour v", false},
        {"variant array", {"v"}, {QVariant(QVariantList{1, 2})},
         "ExecRequete: type de variant \"QVariantList\" non géré pour v", false},
        {"variant time", {"v"}, {QVariant(QTime(1, 2))},
         "ExecRequete: type de variant \"QTime\" non géré pour v", false},
        {"wide character", {"v"}, {QChar(u'x')},
         "doPrepareRequeteP: paramValues[0] : type inconnu WideChar", false},
        {"wide-character pointer", {"v"}, {L"x"},
         "doPrepareRequeteP: paramValues[0] : type inconnu PWideChar", false},
        {"wide string", {"v"}, {wide}, "doPrepareRequeteP: paramValues[0] : type inconnu WideString", false},
        {"pointer at index 1", {"a", "v"}, {1, nullptr},
         "doPrepareRequeteP: paramValues[1] : type inconnu Pointer", false},
        {"object", {"v"}, {&object}, "doPrepareRequeteP: paramValues[0] : type inconnu Object", false},
        {"class", {"v"}, {&QObject::staticMetaObject},
         "doPrepareRequeteP: paramValues[0] : type inconnu Class", false},
        {"interface", {"v"}, {TaggedValue::ofKind(TaggedValue::Kind::Interface)},
         "doPrepareRequeteP: paramValues[0] : type inconnu Interface", false},
        {"two names, one value", {"a", "v"}, {1},
         "ExecRequete: Nombre de paramètres incohérent SELECT :a, :v", false},
    };
    for (const BindErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        PgQuery query;
        try {
            // The statement names both :a and :v, although most cases supply just v. That does no
            // harm, since each case must raise its error before anything could be executed.
            doPrepareRequeteP(query, "SELECT :a, :v", c.names, c.values);
            ADD_FAILURE() << "no error";
        } catch (const RangeError &e) {
            // The flag is checked in both handlers, so an error of the wrong class fails even if
            // its text happens to match.
            EXPECT_TRUE(c.rangeError);
            EXPECT_EQ(std::string(e.what()), c.message);
        } catch (const SqlHelperError &e) {
            EXPECT_FALSE(c.rangeError);
            EXPECT_EQ(e.message().toStdString(), c.message);
        }
    }
}

TEST_F(DataModuleTest, NamesAreLookedUpBeforeTheirValues)
{
    PgQuery query;
    // An unknown name is the layer's error, even when the value is refused too.
    try {
        // Both the name and the value are wrong here. Were the value examined first, the pointer
        // would raise SqlHelperError, which this handler does not expect, and the test would fail.
        doPrepareRequeteP(query, "SELECT :a", {"nothere"}, {nullptr});
        ADD_FAILURE() << "no error";
    } catch (const DbError &e) {
        EXPECT_EQ(e.code(), DbErrorCode::UnknownParameter);
    }
    // A name that is no text keeps the previous name; a wide character is a name.
    doPrepareRequeteP(query, "SELECT :a, :b", {"a", 5, QChar(u'b')}, {1, 2, 3});
    // The first pair binds 1 to a. The second name is the number 5, so the name stays a and the
    // value 2 replaces the 1. The third pair binds 3 to b.
    EXPECT_EQ(query.boundValue("a"), QVariant(2));
    EXPECT_EQ(query.boundValue("b"), QVariant(3));
}

TEST_F(DataModuleTest, CountMismatchSendsNothing)
{
    TestDatabase db;
    db.exec("CREATE TABLE t (a int, b int)");
    // Declared after db, so the module is destroyed before the database object it is connected to.
    ConnectedModule module(db);
    // The helpers compare the number of names with the number of values before sending anything.
    // Unlike a server error, which ExecRequeteP shows and keeps to itself, this one goes to the
    // caller and opens no dialog.
    EXPECT_THROW(module.dm->ExecRequeteP("INSERT INTO t VALUES (:a, :b)", {"a", "b"}, {1}),
                 SqlHelperError);
    EXPECT_THROW(module.dm->OpenRequeteP("SELECT :a", {"a", "b"}, {1}), SqlHelperError);
    EXPECT_THROW(module.dm->GetValueP("SELECT :a", {}, {1}), SqlHelperError);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0");
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

// ---------------------------------------------------------------- against the server

TEST_F(DataModuleTest, BoundValuesReachTheServerTyped)
{
    TestDatabase db;
    db.exec("CREATE TABLE t (i int, b bool, s text, f float8, d date, n int, m int, c text)");
    ConnectedModule module(db);
    // Two of the values show the variant rules at work on the server: VarNull() must arrive as
    // NULL in n, and a variant holding true must arrive as -1 in the integer column m, while the
    // plain true fills a real Boolean column.
    module.dm->ExecRequeteP("INSERT INTO t VALUES (:i, :b, :s, :f, :d, :n, :m, :c)",
                            {"i", "b", "s", "f", "d", "n", "m", "c"},
                            {42, true, QString("l'été"), 2.5, QDate(2024, 2, 29), VarNull(),
                             QVariant(true), 'z'});
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join("|").toStdString();
    // concat_ws leaves out NULL arguments, so n is turned into a word first. Without that, a lost
    // value would just shorten the text instead of showing up in its place.
    EXPECT_EQ(db.scalar("SELECT concat_ws('|', i, b, s, f, d, coalesce(n::text, 'NULL'), m, c) FROM t"),
              "42|t|l'été|2.5|2024-02-29|NULL|-1|z");
}

TEST_F(DataModuleTest, ServerErrorOfExecRequetePIsShownWithItsStateAndDetail)
{
    TestDatabase db;
    db.exec("CREATE TABLE t (id int PRIMARY KEY)");
    db.exec("INSERT INTO t VALUES (1)");
    ConnectedModule module(db);
    const QString sql = "INSERT INTO t (id) VALUES (:id)";
    // ExecRequeteP shows the server's error and returns normally, so its caller gets no exception
    // to react to.
    EXPECT_NO_THROW(module.dm->ExecRequeteP(sql, {"id"}, {1}));
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    // The dialog joins the SQLSTATE in brackets, the server's message, its detail line and the
    // statement as written, with :id still a placeholder. The name t_pkey is the one PostgreSQL
    // gives to an unnamed primary key on t.
    EXPECT_EQ(shown(0), "Erreur SQL (23505) : duplicate key value violates unique constraint "
                        "\"t_pkey\" \r\nKey (id) already exists.\r\n" + sql);

    // The same error through ExecRequete: the short message, and the error goes on.
    Dialogs::resetScript();
    EXPECT_THROW(module.dm->ExecRequete("INSERT INTO t (id) VALUES (1)"), kest::db::UniqueViolation);
    // Here the statement comes before the message, and neither state nor detail is shown.
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Erreur SQL\r\nINSERT INTO t (id) VALUES (1)\r\nduplicate key value "
                          "violates unique constraint \"t_pkey\""});
}

TEST_F(DataModuleTest, LayerErrorOfExecRequetePShowsItsCode)
{
    TestDatabase db;
    ConnectedModule module(db);
    // Closing the connection behind the helper's back makes the database layer refuse the
    // statement, so the error carries no SQLSTATE from a server.
    module.dm->PgConnection1->close();
    // The expected wording is taken from the layer itself by provoking the same error directly, so
    // the test does not depend on that wording.
    QString layerMessage;
    try {
        module.dm->PgConnection1->exec(QStringLiteral("SELECT 1"));
    } catch (const DbError &e) {
        layerMessage = e.message();
    }
    // The message would still be empty if the direct call had raised nothing, and the comparison
    // below would then be meaningless.
    ASSERT_FALSE(layerMessage.isEmpty());
    EXPECT_NO_THROW(module.dm->ExecRequeteP("SELECT :a", {"a"}, {1}));
    // With no SQLSTATE to show, the brackets move behind the message and hold the layer's own
    // error code.
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Erreur SQL : " + layerMessage + " (1001)\r\nSELECT :a"});
}

TEST_F(DataModuleTest, ALostConnectionIsAnnouncedAndReportedByTheHelper)
{
    TestDatabase db;
    ConnectedModule module(db);
    // Asked through the module, so the number belongs to the server process that serves the
    // module's connection. The termination is then sent through db, which keeps its own work apart
    // from the connection being cut.
    const QString pid = module.dm->GetValueP("SELECT pg_backend_pid()", {}, {}).toString();
    db.exec("SELECT pg_terminate_backend(" + pid + ")");
    // The next use of the connection meets the loss. Two dialogs follow in a fixed order: first
    // the announcement, then the helper's own error report.
    module.dm->ExecRequeteP("SELECT :a", {"a"}, {1});
    ASSERT_EQ(Dialogs::shownTexts().size(), 2) << Dialogs::shownTexts().join("|").toStdString();
    EXPECT_EQ(shown(0), "Connection lost 1");
    EXPECT_TRUE(shown(1).startsWith("Erreur SQL : ")) << shown(1).toStdString();
    // The code differs from the 1001 reported for a connection that the program closed itself. The
    // wording in the middle is left out of the comparison.
    EXPECT_TRUE(shown(1).endsWith(" (1003)\r\nSELECT :a")) << shown(1).toStdString();
}

TEST_F(DataModuleTest, ExecRequete1SwallowsExecutionErrorsButNotUnknownNames)
{
    TestDatabase db;
    db.exec("CREATE TABLE t (b bool)");
    ConnectedModule module(db);
    // The variant keeps its own type here: a Boolean stays a Boolean.
    module.dm->ExecRequete1("INSERT INTO t VALUES (:b)", "b", QVariant(true));
    EXPECT_EQ(db.scalar("SELECT b FROM t"), "t");
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());

    // The text "maybe" binds without trouble and is rejected by the server when the statement
    // runs. ExecRequete1 shows that error and does not pass it on.
    EXPECT_NO_THROW(module.dm->ExecRequete1("INSERT INTO t VALUES (:b)", "b", QVariant("maybe")));
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(shown(0).startsWith("Erreur SQL\r\nINSERT INTO t VALUES (:b)\r\ninvalid input syntax"))
        << shown(0).toStdString();

    Dialogs::resetScript();
    // The name x does not occur in the statement, so the error arises while binding, before
    // execution. It reaches the caller, and no dialog appears.
    EXPECT_THROW(module.dm->ExecRequete1("INSERT INTO t VALUES (:b)", "x", QVariant(true)), DbError);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST_F(DataModuleTest, OpenRequetePLeavesTheRowsOnQAlterOrClosesItOnError)
{
    TestDatabase db;
    ConnectedModule module(db);
    module.dm->OpenRequeteP("SELECT g FROM generate_series(1, :n) g", {"n"}, {3});
    // The rows stay open on qAlter for the caller to read, with the first row current. The checks
    // below need an open query, so the test stops here if there is none.
    ASSERT_TRUE(module.dm->qAlter->isActive());
    EXPECT_EQ(module.dm->qAlter->recordCount(), 3);
    EXPECT_EQ(module.dm->qAlter->field("g").asInteger(), 1);

    // qAlter still holds the three rows of the previous query. After a failure it must be closed,
    // or a caller could take those old rows for the new result.
    module.dm->OpenRequeteP("SELECT * FROM nothere WHERE a = :a", {"a"}, {1});
    EXPECT_FALSE(module.dm->qAlter->isActive());
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Erreur SQL\r\nSELECT * FROM nothere WHERE a = :a\r\nrelation \"nothere\" does not exist"});
}

TEST_F(DataModuleTest, GetValuePGivesTheValueNullOrUnassigned)
{
    TestDatabase db;
    ConnectedModule module(db);
    // Just the first column of the row is returned, so 'second' is ignored. The query also stays
    // open on qAlter afterwards.
    EXPECT_EQ(module.dm->GetValueP("SELECT :a + 1, 'second'", {"a"}, {41}), QVariant(42));
    EXPECT_TRUE(module.dm->qAlter->isActive());

    // An empty result and a NULL in the row both come back as Null, so a caller cannot tell the
    // two apart by the value.
    const QVariant noRow = module.dm->GetValueP("SELECT 1 WHERE false", {}, {});
    EXPECT_TRUE(VarIsNull(noRow));
    EXPECT_TRUE(VarIsNull(module.dm->GetValueP("SELECT NULL::int", {}, {})));
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());

    // A failed query gives an unassigned variant, which is different from Null. Callers that must
    // tell a failure from a missing value have to test with VarIsEmpty.
    const QVariant failed = module.dm->GetValueP("SELECT 1/:z", {"z"}, {0});
    EXPECT_TRUE(VarIsEmpty(failed));
    EXPECT_FALSE(VarIsNull(failed));
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Erreur SQL\r\nSELECT 1/:z\r\ndivision by zero"});
}

TEST_F(DataModuleTest, TableExistsComparesNamesExactlyInTheRightSchema)
{
    TestDatabase db;
    db.exec("CREATE SCHEMA other");
    db.exec("CREATE TABLE other.oeu_x (id int)");
    db.exec("CREATE TABLE public.a_b (id int)");
    db.exec("CREATE VIEW public.v AS SELECT 1 AS one");
    // A name without a schema is looked for in the first schema of this list and nowhere else.
    // That is narrower than PostgreSQL's own search path, along which a_b would also be found in
    // public.
    ConnectedModule module(db, {"schema=other,public"});
    struct Case {
        const char *name;
        bool exists;
    };
    const Case cases[] = {
        {"oeu_x", true},          // the first schema of the list
        {"OEU_X", true},          // case does not matter
        {"other.oeu_x", true},
        {"public.oeu_x", false},  // only the schema named
        {"a_b", false},           // not in the first schema
        {"public.a_b", true},
        {"public.axb", false},    // "_" is no wildcard
        {"public.a%", false},     // nor "%"
        {"public.v", false},      // views are no base tables
        {"nothere", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(module.dm->TableExists(c.name), c.exists) << c.name;
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

// ---------------------------------------------------------------- the start's steps

TEST_F(DataModuleTest, AFailedConnectionIsFatalWithItsMessage)
{
    // The module is created bare, not through ConnectedModule, because the start itself is under
    // test here.
    TDM dm;
    // The case relies on nothing listening on port 1 of the local machine, so the connection
    // attempt is refused.
    dm.DMCreate({"srv=127.0.0.1", "port=1", "db=kest"});
    EXPECT_TRUE(FatalStartError);
    // The running mark must be taken down on the failing path too, not just after a successful
    // connection.
    EXPECT_FALSE(ConnectRunning);
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(shown(0).startsWith("La connexion au serveur PostgreSQL a échoué : ")) << shown(0).toStdString();
    EXPECT_TRUE(shown(0).contains("port 1 failed")) << shown(0).toStdString();
    // The program ends after it: an error box, not an information.
    EXPECT_EQ(Dialogs::shown().at(0).icon, Dialogs::Icon::Error);
}

TEST_F(DataModuleTest, TheStartConnectsTakesTheOwnerRoleAndComesBack)
{
    TestDatabase db;
    // A role name that needs escaping in a literal: quote and backslash.
    const QString owner = "kest o'wn\\er " + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QString quoted = owner;
    // Inside a double-quoted identifier just the double quote needs doubling. The single quote and
    // the backslash in the name can stay as they are.
    quoted.replace("\"", "\"\"");
    // The owner works on the tables the login role made: a superuser that cannot log in.
    kest::test::execOnServer(db.server(), "CREATE ROLE \"" + quoted + "\" SUPERUSER NOLOGIN");
    // Drops the role on every way out of the test body, including an early return or an exception.
    // It is declared before dm, so dm is destroyed first, and after db and quoted, which therefore
    // still exist when its destructor runs. The role text it receives is already escaped for use
    // between double quotes.
    struct DropRole {
        const TestDatabase &db;
        QString role;
        ~DropRole() { kest::test::execOnServer(db.server(), "DROP ROLE IF EXISTS \"" + role + "\""); }
    } dropRole{db, quoted};

    TDM dm;
    // The switch carries the raw name, without any quoting, so DMCreate itself has to escape it
    // wherever the name enters a statement.
    dm.DMCreate(kest::test::switchesFor(db) + QStringList{"owner=" + owner, "backup=b_%DATE%.zip"});
    EXPECT_FALSE(FatalStartError);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join("|").toStdString();
    // The owner role is held just during the start: afterwards the session is back to the login
    // role. The owner's name stays readable in the session setting myvars.owner.
    EXPECT_EQ(dm.GetValueP("SELECT current_user", {}, {}).toString(), db.server().user);
    EXPECT_EQ(dm.GetValueP("SELECT current_setting('myvars.owner')", {}, {}).toString(), owner);
    EXPECT_EQ(dm.GetValueP("SELECT current_setting('myvars.schema')", {}, {}).toString(), "public");
    EXPECT_EQ(dm.GetValueP("SELECT current_setting('application_name')", {}, {}).toString(),
              "Le Kest 12.000.35g");
    // The comparison covers just the fixed part of the name before the %DATE% mark.
    EXPECT_TRUE(dm.BackupName.startsWith("b_")) << dm.BackupName.toStdString();
}

TEST_F(DataModuleTest, ARefusedOwnerRoleIsFatal)
{
    TestDatabase db;
    TDM dm;
    // The role must not exist on the server, so the connection itself succeeds and the start fails
    // at the later step that takes the role.
    dm.DMCreate(kest::test::switchesFor(db) + QStringList{"owner=kest_nobody"});
    EXPECT_TRUE(FatalStartError);
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Erreur sur SET ROLE kest_nobody : role \"kest_nobody\" does not exist"});
}

} // namespace
