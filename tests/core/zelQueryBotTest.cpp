/*
 * Drives the query bot frame against a real test database and rule files, from loading to the
 * results shown. Setup fills one table with the checks and another with their actions; TestAll
 * runs each check's count query with the group key bound, and RunAction executes an action's SQL
 * after a confirmation or hands a fragment to the host's callback. Dialogs are scripted: answers
 * are queued before the call that asks, and the texts shown are read afterwards. The tests tell
 * the table's order, which stays that of the file, from the grid's, which puts failures first.
 */
#include "core/zelQueryBot.h"

#include "CoreFixture.h"

#include "l10n/LanguageManager.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kest::core;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;
using kest::test::fixturePath;
using kest::ui::Dialogs;

namespace {

// Copies of one callback's arguments, so a test can compare them after the action has returned.
struct CteCall {
    TfrmQueryBot *sender = nullptr;
    QString param;
    QString sql;
};

// Gives each test its own database, connected module and frame. Group 1 holds three bad rows and a
// good one, group 2 two bad rows, so the expected counts are 3, 2 and, over both groups, 5.
class QueryBotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = std::make_unique<ConnectedModule>(db);
        // Borrowed from the module, so it is valid only as long as the module lives.
        conn = module->dm->PgConnection1;
        db.exec("CREATE TABLE qb_items (id INT PRIMARY KEY, idgroupe INT, bad BOOLEAN);"
                "INSERT INTO qb_items VALUES (1, 1, TRUE), (2, 1, TRUE), (3, 1, TRUE), (4, 1, FALSE),"
                " (5, 2, TRUE), (6, 2, TRUE)");
        Dialogs::resetScript();
    }
    void TearDown() override
    {
        // The frame was set up with the module's connection, so it goes before the module.
        frame.reset();
        module.reset();
        Dialogs::resetScript();
        // The language manager is shared by the whole process; without the reset a source or
        // language set here would reach the next test.
        kest::l10n::LanguageManager::instance().resetForTests();
    }

    /// The frame set up on a fixture with the group key 1 and a recording callback.
    void setUpFrame(const QString &fixture, const QString &key = QStringLiteral("idgroupe"), int value = 1,
                    bool withCallback = true)
    {
        // A second call in one test replaces the frame but keeps the recorded calls and the
        // dialogs shown, so both add up across frames.
        frame = std::make_unique<TfrmQueryBot>();
        frame->resize(700, 300);
        // Stays empty when no callback is wanted, which is how a host that assigned none is
        // played.
        TQueryBot_CteCallback callback;
        if (withCallback)
            callback = [this](TfrmQueryBot *sender, const QString &param, const QString &sql) {
                calls.append({sender, param, sql});
            };
        frame->Setup(conn, fixturePath("querybot/" + fixture), key, value, callback);
    }

    /// Each check row as "TestID name icon result", in the table's order.
    QStringList checks() const
    {
        // Reads the table and not the grid, so the order does not change when the grid is sorted.
        QStringList out;
        for (int r = 0; r < frame->vt1->recordCount(); ++r)
            out << QStringLiteral("%1 %2 %3 %4")
                       .arg(frame->vt1->value(r, "TestID").toInt())
                       .arg(frame->vt1->value(r, "QueryName").toString())
                       .arg(frame->vt1->value(r, "TestIcon").toInt())
                       .arg(frame->vt1->value(r, "TestResult").toLongLong());
        return out;
    }

    /// The names as the grid shows them, top to bottom.
    QStringList gridNames() const
    {
        QStringList out;
        for (int r = 0; r < frame->Grid->rowCount(); ++r)
            out << frame->Grid->displayText(r, "QueryName");
        return out;
    }

    // Asks the database itself, so an action is judged by its effect on the rows and not by what
    // the frame reports.
    QString badCount(int group) const
    {
        return db.scalar(QStringLiteral("SELECT count(*) FROM qb_items WHERE bad AND idgroupe = %1").arg(group));
    }

    TestDatabase db;
    std::unique_ptr<ConnectedModule> module;
    // Not owned; see SetUp.
    kest::db::PgConnection *conn = nullptr;
    std::unique_ptr<TfrmQueryBot> frame;
    QList<CteCall> calls;
};

} // namespace

TEST_F(QueryBotTest, LoadsTheChecksOfTheFileWithTheirOwnButtons)
{
    setUpFrame("checks.xml");
    EXPECT_EQ(frame->message(), QStringLiteral("Appuyez sur \"Tester\""));
    // A blank name is dropped without a word, unlike a missing name attribute, which is reported.
    EXPECT_TRUE(Dialogs::shown().isEmpty());
    // The blank-named third check is left out, its number kept by nobody else.
    EXPECT_EQ(checks(), (QStringList{"1 Éléments en défaut -1 0", "2 Sans nom anglais -1 0", "4 Aucune ligne -1 0",
                                     "5 Cinq défauts -1 0"}));
    // Actions numbered across the file: 1 and 2 on the first check, 3 and 4 on the
    // second; the dropped check's action (5) is gone with it.
    QStringList actions;
    for (int r = 0; r < frame->vt2->recordCount(); ++r)
        actions << QStringLiteral("%1/%2 %3 %4 [%5]")
                       .arg(frame->vt2->value(r, "id").toInt())
                       .arg(frame->vt2->value(r, "testid").toInt())
                       .arg(frame->vt2->value(r, "caption").toString(), frame->vt2->value(r, "type").toString(),
                            frame->vt2->value(r, "param").toString());
    // The type is loaded as written: "bogus" is kept here and refused only when the action is run.
    EXPECT_EQ(actions, (QStringList{"1/1 Réparer exec []", "2/1 Lister cte [oeu]", "3/2 Autre bogus []",
                                    "4/2 Vide cte []"}));
    // erIndex leads from a check to its set of buttons, given as action ids.
    EXPECT_EQ(frame->buttonSet(frame->vt1->value(0, "erIndex").toInt()), (QList<int>{1, 2}));
    EXPECT_EQ(frame->buttonSet(frame->vt1->value(1, "erIndex").toInt()), (QList<int>{3, 4}));
    EXPECT_TRUE(frame->buttonSet(frame->vt1->value(2, "erIndex").toInt()).isEmpty());

    // The grid: the hint on the name, each row's own buttons, 8 pixels a character.
    EXPECT_EQ(frame->Grid->cellHint(0, "QueryName"), QStringLiteral("Lignes marquées en défaut"));
    const QList<kest::ui::EditButton> first = frame->Grid->rowButtons(0, "Actions");
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first.at(0).caption, QStringLiteral("Réparer"));
    // "Réparer" has seven characters, and 7 x 8 gives 56.
    EXPECT_EQ(first.at(0).width, 56);
    EXPECT_EQ(first.at(1).caption, QStringLiteral("Lister"));
    EXPECT_EQ(frame->Grid->rowButtons(1, "Actions").at(1).caption, QStringLiteral("Vide"));
    EXPECT_TRUE(frame->Grid->rowButtons(3, "Actions").isEmpty());
    // The placeholder stays in the stored statement; the group's value is bound when the check
    // runs.
    EXPECT_EQ(frame->vt1->value(0, "querySQL").toString().trimmed(),
              QStringLiteral("SELECT COUNT(*) AS cnt FROM qb_items WHERE bad AND idgroupe = :idgroupe"));
}

TEST_F(QueryBotTest, TextsFollowTheLanguageOnceSetUp)
{
    auto source = std::make_shared<kest::l10n::MemoryTranslationSource>();
    // The source has no English texts of its own, so the English expected below comes from the
    // rules file.
    source->setLanguage("en", {});
    auto &lm = kest::l10n::LanguageManager::instance();
    lm.setSource(source);

    // Before Setup a language change leaves the frame empty and quiet.
    frame = std::make_unique<TfrmQueryBot>();
    ASSERT_TRUE(lm.setLanguage("en"));
    EXPECT_EQ(frame->vt1->recordCount(), 0);
    EXPECT_TRUE(Dialogs::shown().isEmpty());

    frame->Setup(conn, fixturePath("querybot/checks.xml"), "idgroupe", 1, {});
    // Run before switching back, so that the return to -1 at the end shows a real reset and not a
    // list that was never tested.
    frame->TestAll();
    EXPECT_EQ(frame->vt1->value(0, "TestIcon").toInt(), 1);
    // English where the file has it; the French name where it has no name_en.
    EXPECT_EQ(frame->vt1->value(0, "QueryName").toString(), QStringLiteral("Faulty items"));
    EXPECT_EQ(frame->vt1->value(0, "Hint").toString(), QStringLiteral("Rows flagged as faulty"));
    EXPECT_EQ(frame->vt1->value(1, "QueryName").toString(), QStringLiteral("Sans nom anglais"));
    EXPECT_EQ(frame->vt1->value(1, "Hint").toString(), QStringLiteral("Null count"));
    EXPECT_EQ(frame->vt2->value(0, "caption").toString(), QStringLiteral("Repair"));
    EXPECT_EQ(frame->vt2->value(0, "hint").toString(), QStringLiteral("Repairs the group's rows"));
    EXPECT_EQ(frame->vt2->value(2, "caption").toString(), QStringLiteral("Autre"));

    // Back to French: reloaded, so every check is untested again.
    ASSERT_TRUE(lm.setLanguage("fr"));
    EXPECT_EQ(frame->vt1->value(0, "QueryName").toString(), QStringLiteral("Éléments en défaut"));
    EXPECT_EQ(frame->vt1->value(0, "TestIcon").toInt(), -1);
}

TEST_F(QueryBotTest, TesterCountsInFileOrderShowsTheWorstFirstAndRechargerResets)
{
    setUpFrame("checks.xml");
    frame->bTest->click();
    // A NULL count and a query without a row both pass.
    EXPECT_EQ(checks(), (QStringList{"1 Éléments en défaut 1 3", "2 Sans nom anglais 0 0", "4 Aucune ligne 0 0",
                                     "5 Cinq défauts 1 5"}));
    // Failures come first by descending count, 5 before 3, and the two passing checks keep their
    // file order. Only the grid is sorted, as checks() above still gives the file's order.
    EXPECT_EQ(gridNames(), (QStringList{"Cinq défauts", "Éléments en défaut", "Sans nom anglais", "Aucune ligne"}));
    // The focus is on the top row after a run, so the worst check is the selected one.
    EXPECT_EQ(frame->Grid->focusedValue("QueryName").toString(), QStringLiteral("Cinq défauts"));
    EXPECT_EQ(frame->message(), QString::fromUtf8("2 vérification(s) sur 4 en défaut, en tête de liste."));
    EXPECT_TRUE(Dialogs::shown().isEmpty());
    // Set KEST_UI_SNAPSHOT_DIR to keep a picture of the tested list for a look.
    if (const QString dir = qEnvironmentVariable("KEST_UI_SNAPSHOT_DIR"); !dir.isEmpty()) {
        frame->show();
        // Lets the pending layout and paint events through before the picture is taken.
        QApplication::processEvents();
        frame->grab().save(dir + "/querybot.png");
    }

    // The key is bound as an integer: the other group counts its own rows.
    setUpFrame("checks.xml", "idgroupe", 2);
    frame->TestAll();
    // Group 2 has two bad rows, against three for group 1 above.
    EXPECT_EQ(frame->vt1->value(0, "TestResult").toLongLong(), 2);

    frame->bReload->click();
    EXPECT_EQ(checks(), (QStringList{"1 Éléments en défaut -1 0", "2 Sans nom anglais -1 0", "4 Aucune ligne -1 0",
                                     "5 Cinq défauts -1 0"}));
    EXPECT_EQ(frame->message(), QStringLiteral("Appuyez sur \"Tester\""));
}

TEST_F(QueryBotTest, AnExecActionRunsOnlyAfterYes)
{
    setUpFrame("checks.xml");
    const QString question = QStringLiteral("Remet les lignes du groupe en état\n"
                                            "Voulez-vous vraiment exécuter cette opération ?");
    struct Case {
        const char *answer;
        bool runs;
    };
    // "Yes" has to come last: it repairs the rows, and the refusals before it must still find
    // three bad ones and the first message.
    for (const Case &c : {Case{"Cancel", false}, Case{"No", false}, Case{"Yes", true}}) {
        SCOPED_TRACE(c.answer);
        Dialogs::resetScript();
        // Queued before the action runs, because the confirmation takes its answer from the
        // script.
        Dialogs::queueAnswer(c.answer);
        frame->RunAction(1);
        ASSERT_EQ(Dialogs::shown().size(), 1);
        EXPECT_EQ(Dialogs::shown().at(0).kind, QStringLiteral("confirm"));
        EXPECT_EQ(Dialogs::shown().at(0).text, question);
        EXPECT_EQ(badCount(1), c.runs ? QStringLiteral("0") : QStringLiteral("3"));
        EXPECT_EQ(frame->message(), c.runs ? QStringLiteral("3 ligne(s) affectée(s)")
                                           : QStringLiteral("Appuyez sur \"Tester\""));
    }
    // The statement was bound to group 1, so the other group's two bad rows are untouched.
    EXPECT_EQ(badCount(2), QStringLiteral("2"));
    // The check is not tested again.
    EXPECT_EQ(frame->vt1->value(0, "TestIcon").toInt(), -1);
}

TEST_F(QueryBotTest, TheGridsButtonsRunTheirRowsActions)
{
    setUpFrame("checks.xml");
    // The grid has to be shown and laid out before its buttons have rectangles to click.
    frame->show();
    QApplication::processEvents();
    QTableView *view = frame->Grid->view();
    // Refusing keeps the data as it is; the confirmation appearing is enough to prove that the
    // click reached action 1.
    Dialogs::queueAnswer("Cancel");
    const QRect repair = frame->Grid->rowButtonRect(0, "Actions", 0);
    ASSERT_FALSE(repair.isEmpty());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, repair.center());
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_TRUE(Dialogs::shown().at(0).text.startsWith("Remet les lignes du groupe en état"));

    // Nothing has been tested yet, so row 1 is still the file's second check, and its second
    // button is action 4.
    const QRect empty = frame->Grid->rowButtonRect(1, "Actions", 1);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, empty.center());
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.at(0).sql, QStringLiteral("querybotcte AS (SELECT 1 AS idoeu)"));
}

TEST_F(QueryBotTest, ACteActionGoesToTheHostAndOtherActionsAreNamed)
{
    setUpFrame("checks.xml");
    frame->RunAction(2);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.at(0).sender, frame.get());
    EXPECT_EQ(calls.at(0).param, QStringLiteral("oeu"));
    // The host runs the fragment as the body of a common table expression.
    kest::db::PgQuery host(conn);
    // The fragment already holds the name querybotcte and its body, so the host adds only WITH and
    // its own SELECT. The group's placeholder is still in it and the host binds the value, which
    // gives the ids 1, 2 and 3 of group 1's bad rows.
    host.setSql("WITH " + calls.at(0).sql + " SELECT STRING_AGG(idoeu::TEXT, ',' ORDER BY idoeu) AS list FROM querybotcte");
    host.bind("idgroupe", 1);
    host.open();
    EXPECT_EQ(host.field("list").asString(), QStringLiteral("1,2,3"));
    frame->RunAction(4);
    ASSERT_EQ(calls.size(), 2);
    // An action without a param hands over an empty string.
    EXPECT_EQ(calls.at(1).param, QString());
    EXPECT_TRUE(Dialogs::shown().isEmpty());

    // Three refusals, each with its own message and no call to the host: an unknown type, an id
    // that no action has, and a cte action on a frame without callback. The dialogs are not reset
    // in between, so the texts are compared together.
    frame->RunAction(3);
    frame->RunAction(99);
    setUpFrame("checks.xml", "idgroupe", 1, false);
    frame->RunAction(2);
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{"Unknown action type bogus", "vt2/action introuvable ?!?",
                                                  "OnQueryBotCte not assigned !"}));
    EXPECT_EQ(calls.size(), 2);
}

TEST_F(QueryBotTest, AnSqlErrorStopsTheRunAtItsCheck)
{
    // With an empty key no group value is bound, which suits statements that have no placeholder.
    setUpFrame("sqlerror.xml", QString(), -1);
    frame->TestAll();
    // The first check keeps its result, the failing one stays untested, and the third is never
    // reached.
    EXPECT_EQ(checks(), (QStringList{"1 Première 1 1", "2 Fautive -1 0", "3 Dernière -1 0"}));
    EXPECT_EQ(gridNames(), (QStringList{"Première", "Fautive", "Dernière"}));
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown().at(0).text, QStringLiteral("relation \"qb_no_such_table\" does not exist"));

    // A key the statement does not hold is refused before anything is sent.
    Dialogs::resetScript();
    setUpFrame("sqlerror.xml", "idgroupe", 1);
    frame->TestAll();
    // Even the first check, which passed through the server above, stays untested this time.
    EXPECT_EQ(frame->vt1->value(0, "TestIcon").toInt(), -1);
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_TRUE(Dialogs::shown().at(0).text.contains("idgroupe")) << Dialogs::shown().at(0).text.toStdString();
}

TEST_F(QueryBotTest, AFileThatCannotBeReadLeavesTheListEmptyWithOneMessage)
{
    struct Case {
        const char *file;
        const char *reason;
    };
    // One file fails before parsing and the other during it, where the reason also gives the line
    // and column.
    for (const Case &c : {Case{"missing.xml", "fichier introuvable"},
                          Case{"malformed.xml", "XML mal formé ligne 5, colonne 5 (Start-end tags mismatch)"}}) {
        SCOPED_TRACE(c.file);
        Dialogs::resetScript();
        setUpFrame(c.file);
        EXPECT_EQ(frame->vt1->recordCount(), 0);
        EXPECT_EQ(frame->vt2->recordCount(), 0);
        // Asserted so that the text below is not read from an empty list.
        ASSERT_EQ(Dialogs::shown().size(), 1);
        EXPECT_EQ(Dialogs::shown().at(0).text, QStringLiteral("Fichier de règles %1 : %2")
                                                   .arg(fixturePath(QStringLiteral("querybot/") + c.file),
                                                        QString::fromUtf8(c.reason)));
    }
}

TEST_F(QueryBotTest, ElementsWithoutTheirRequiredAttributesAreSkippedAndNamed)
{
    setUpFrame("skipped.xml");
    EXPECT_EQ(checks(), (QStringList{"2 Gardée -1 0"}));
    ASSERT_EQ(frame->vt2->recordCount(), 1);
    EXPECT_EQ(frame->vt2->value(0, "caption").toString(), QStringLiteral("Bonne"));
    // The only action loaded has the id 2, so ids may have gaps and must not be used as row
    // numbers.
    EXPECT_EQ(frame->vt2->value(0, "id").toInt(), 2);
    ASSERT_EQ(Dialogs::shown().size(), 1);
    // What was skipped is gathered into one message for the whole file. Positions count from 1 in
    // the file, skipped elements included, which is why the check that is kept is number 2 both
    // here and in its TestID.
    EXPECT_EQ(Dialogs::shown().at(0).text,
              QStringLiteral("Fichier de règles %1, éléments ignorés :\n"
                             "vérification 1 : élément search sans attribut name\n"
                             "vérification 2, action 1 : attribut caption absent\n"
                             "vérification 2, action 2 : attribut type absent")
                  .arg(fixturePath("querybot/skipped.xml")));
}

TEST_F(QueryBotTest, AReloadAskedDuringARunWaitsForItAndLeavesEverythingUntested)
{
    setUpFrame("checks.xml");
    bool buttonsOffDuringRun = false;
    // Runs at the first pause of the run, as a language change would.
    QTimer::singleShot(0, frame.get(), [&] {
        buttonsOffDuringRun = !frame->bTest->isEnabled() && !frame->bReload->isEnabled();
        frame->TestAll(); // a second run is not started inside the first
        // Only noted while the run is going on; reloading at once would replace the rows that the
        // run is still working through.
        frame->LoadRules();
    });
    frame->TestAll();
    // The flag starts as false, so this also proves that the timer fired during the run and not
    // after it.
    EXPECT_TRUE(buttonsOffDuringRun);
    EXPECT_TRUE(frame->bTest->isEnabled());
    // Without the delayed reload the first check would show icon 1 and count 3, as after a normal
    // run.
    EXPECT_EQ(checks(), (QStringList{"1 Éléments en défaut -1 0", "2 Sans nom anglais -1 0", "4 Aucune ligne -1 0",
                                     "5 Cinq défauts -1 0"}));
    EXPECT_TRUE(Dialogs::shown().isEmpty());
}
