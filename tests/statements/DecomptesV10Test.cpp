// The statements window driven offscreen: the period list and its subtitles,
// the run's guard rows in calculations, the function's arguments, notices
// relayed to the journal and the progress bar, failures, interruption and a
// close during a run.
#include "../core/CoreFixture.h"

#include "core/DataModule.h"
#include "core/zelPgConnect.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/VerticalGrid.h"
#include "statements/DecomptesV10.h"

#include "TestDatabase.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTabWidget>
#include <QThread>

#include <gtest/gtest.h>

using namespace kest::test;
using kest::statements::TFDecomptesV10;
using kest::ui::Dialogs;

namespace {

// Reads a file of the statements fixture folder; the name is relative to it.
QString fixture(const char *name)
{
    return fixtureText(QStringLiteral("statements/") + QLatin1String(name));
}

// A stand-in for the server function, in the test's own database: it raises
// the notices of table stubctl, then sleeps or fails as told, and records
// the flags it received.
const char *const kStub =
    "DROP FUNCTION calculedecomptes(date, date, integer, boolean, boolean, boolean, boolean, boolean, boolean,"
    " boolean, boolean, boolean, boolean, boolean, boolean, boolean, boolean, boolean, boolean, boolean, boolean,"
    " boolean, boolean, boolean, boolean);"
    "CREATE TABLE stubctl (notices text[], sleep float8, err text, flags text);"
    "INSERT INTO stubctl VALUES ('{}', 0, NULL, NULL);"
    "CREATE FUNCTION calculedecomptes(datemin date, datemax date, p_idoeu int, VARIADIC f boolean[])"
    " RETURNS void LANGUAGE plpgsql AS $$ DECLARE c stubctl; n text; BEGIN"
    "  SELECT * INTO c FROM stubctl;"
    "  UPDATE stubctl SET flags = datemin || ' ' || datemax || ' ' || COALESCE(p_idoeu::text, 'null') || ' '"
    "       || array_to_string(f, '');"
    "  FOREACH n IN ARRAY c.notices LOOP RAISE NOTICE '%', n; END LOOP;"
    "  IF c.sleep > 0 THEN PERFORM pg_sleep(c.sleep); END IF;"
    "  IF c.err IS NOT NULL THEN RAISE EXCEPTION '%', c.err; END IF;"
    " END $$;";

// Each test gets its own database, a connected data module installed as the global DM, and a
// window it opens itself. Tests put their data and the stub in place before open(), then drive the
// window through its public widgets and click handlers.
class DecomptesV10Test : public ::testing::Test
{
protected:
    // DM must point to the module before the configuration is opened through it, and both must be
    // ready before a window is built.
    void SetUp() override
    {
        module = std::make_unique<ConnectedModule>(db);
        kest::core::DM = module->dm.get();
        // Period 1 spans two quarters and has a mask of 0, so a run on it is refused. Period 2 is
        // a single quarter with bit 0 set, so it can run.
        db.exec(QStringLiteral(
            "INSERT INTO periodes (idperiode, title, datemin, datemax, typesofrights, messagedecompte, messagedecompte_en)"
            " VALUES (1, 'Hiver', '2023-10-01', '2024-03-31', 0, 'Bonne année', 'Happy new year'),"
            "        (2, 'T1', '2024-01-01', '2024-03-31', 1, 'Merci', 'Thanks')"));
        kest::core::DM->fCfg->open();
        // The window stores its export choices when it closes; without this, those of an earlier
        // test would show up in the next one.
        kest::registry::deleteKey(QStringLiteral("Software\\Zel\\DiDedi"));
        // Drops queued answers and recorded dialogs, so that the checks on shown texts count this
        // test's dialogs alone.
        Dialogs::resetScript();
    }
    // The window must be gone before DM is cleared and the module destroyed, because it works
    // through both.
    void TearDown() override
    {
        // Null when the test opened no window or has already closed and destroyed it.
        if (window)
            window->close();
        // No event loop runs here, so the deletion that close() posts has to be delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        kest::core::DM = nullptr;
        module.reset();
    }
    // The window deletes itself after close(), so no smart pointer owns it. A test may call this
    // again once the previous window is gone.
    TFDecomptesV10 *open()
    {
        window = new TFDecomptesV10(nullptr);
        window->show();
        return window;
    }
    // Sets the value in the options grid, as a user's choice would, so the window's reactions to a
    // change of period run too.
    void choose(int idperiode)
    {
        window->vgCalculationOptions->setValue(QStringLiteral("ECalculationOptionsPeriod"), idperiode);
    }
    // Takes the SET list of an UPDATE on stubctl; an empty string keeps the defaults of no notice,
    // no sleep and no error. Call it once per test, since the script creates the table, and change
    // stubctl directly afterwards.
    void stub(const QString &set)
    {
        db.exec(QString::fromUtf8(kStub));
        if (!set.isEmpty())
            db.exec(QStringLiteral("UPDATE stubctl SET ") + set);
    }
    /// Lets the window's events run until the run has ended (or a minute has passed).
    void waitForEnd()
    {
        // The limit keeps a run that never ends from hanging the whole test program.
        QElapsedTimer guard;
        guard.start();
        while (window->isCalculating() && guard.elapsed() < 60000) {
            // Events must be processed while waiting, for the window to take in notices and the
            // end of the run. The short sleep keeps the loop from using a full processor core.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(5);
        }
        // Turns a timeout into a test failure. The ASSERT macros need a function returning void,
        // which is why the helper returns nothing.
        ASSERT_FALSE(window->isCalculating());
    }
    /// Lets events run until the journal has a line (the function is running).
    void waitForJournal()
    {
        // The stub must be given at least one notice, or the journal stays empty. It raises its
        // notices before it sleeps, so a first line proves that the function has started and is
        // still at work.
        QElapsedTimer guard;
        guard.start();
        while (window->m1->toPlainText().isEmpty() && guard.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_FALSE(window->m1->toPlainText().isEmpty());
    }
    QStringList journal() const
    {
        // Cuts at the first colon and space only, so a notice such as "progress: 7" keeps its own.
        // Every line must carry the time prefix: without a separator indexOf gives -1 and the text
        // would lose its first character.
        QStringList out;
        for (const QString &line : window->m1->toPlainText().split(u'\n', Qt::SkipEmptyParts))
            out << line.mid(line.indexOf(QStringLiteral(": ")) + 2); // the elapsed time cut off
        return out;
    }
    // One line per run in order of creation: user, parameters, whether it has stopped, reason, and
    // who overrode it, with a dash for null in the last two. With no row at all string_agg yields
    // NULL, which scalar() returns as "<null>".
    QString runs() const
    {
        return db.scalar(QStringLiteral(
            "SELECT string_agg(username || '|' || params || '|' || (stopped IS NOT NULL) || '|' || COALESCE(reason, '-')"
            " || '|' || COALESCE(interrupt_username, '-'), E'\\n' ORDER BY idcalculation) FROM calculations"));
    }

    // Declared first and so destroyed last, after the module connected to it.
    TestDatabase db;
    std::unique_ptr<ConnectedModule> module;
    // Becomes null by itself when the window is destroyed, which TearDown and the closing test
    // rely on.
    QPointer<TFDecomptesV10> window;
};

TEST_F(DecomptesV10Test, PeriodsListWithTheirQuarterCodesAndChoosingOneShowsItsMessages)
{
    // Same dates as period 2 but with a French subtitle of its own, to show that a given subtitle
    // replaces the computed one in that column alone.
    db.exec(QStringLiteral("INSERT INTO periodes (idperiode, title, datemin, datemax, subtitle_lo) VALUES"
                           " (3, 'Propre', '2024-01-01', '2024-03-31', 'Premier trimestre')"));
    open();
    // The newest period is chosen.
    EXPECT_EQ(window->chosenPeriod(), 3);
    QStringList got;
    kest::db::PgQuery *q = window->qPeriodes;
    for (q->first(); !q->eof(); q->next())
        got << q->field(QStringLiteral("subtitle_lo")).asString() + u' ' + q->field(QStringLiteral("subtitle_en")).asString()
                   + u' ' + q->field(QStringLiteral("subtitle_lo_short")).asString() + u' '
                   + q->field(QStringLiteral("dates")).asString();
    // October 2023 to March 2024 touches two quarters and gives "2023T4-2024T1"; a period within
    // one quarter gives a single code. French codes use T, English ones Q.
    EXPECT_EQ(got, QStringList({"Premier trimestre 2024Q1 2024T1 2024-01-01 -> 2024-03-31",
                                "2024T1 2024Q1 2024T1 2024-01-01 -> 2024-03-31",
                                "2023T4-2024T1 2023Q4-2024Q1 2023T4-2024T1 2023-10-01 -> 2024-03-31"}));
    // Another choice brings its end-of-statement messages.
    choose(1);
    EXPECT_EQ(window->chosenPeriod(), 1);
    EXPECT_EQ(window->mMessageDecompte->toPlainText(), "Bonne année");
    EXPECT_EQ(window->mMessageDecompteEn->toPlainText(), "Happy new year");
    choose(2);
    EXPECT_EQ(window->mMessageDecompte->toPlainText(), "Merci");
    EXPECT_EQ(window->mMessageDecompteEn->toPlainText(), "Thanks");
    // Advanced options hide and show; the .ROY box enables its two formats.
    EXPECT_FALSE(window->vgCalculationOptions->isRowVisible(QStringLiteral("ECalculationDAZ")));
    // The link toggles the advanced rows, which start hidden.
    window->lPlusOptionsClick();
    EXPECT_TRUE(window->vgCalculationOptions->isRowVisible(QStringLiteral("ECalculationDAZ")));
    EXPECT_FALSE(window->rbMaestro400->isEnabled());
    window->ckExportMaestro->setChecked(true);
    EXPECT_TRUE(window->rbMaestro400->isEnabled() && window->rbMusicMaestro->isEnabled());

    // The folder button fills the destination folder.
    Dialogs::queueAnswer(QStringLiteral("/tmp/chosen"));
    // The answer must be queued before the click, since the handler opens its dialog and takes the
    // answer at once.
    window->bDirRoyalClick();
    EXPECT_EQ(window->EDirRoyal->text(), "/tmp/chosen");

    // The export choices come back in the next window; the statement date does not.
    window->rbMaestro400->setChecked(true);
    window->EDirRoyal->setText(QStringLiteral("/tmp/statements"));
    // A date far from today, so that a date wrongly restored could not pass for the current one.
    window->EDateDecompte->setDate(QDate(2020, 1, 1));
    window->close();
    // Completes the destruction of the first window, so that the second can only get the choices
    // from where they were stored.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    open();
    EXPECT_EQ(window->EDirRoyal->text(), "/tmp/statements");
    EXPECT_TRUE(window->ckExportMaestro->isChecked() && window->rbMaestro400->isEnabled());
    EXPECT_TRUE(window->rbMaestro400->isChecked());
    EXPECT_EQ(window->EDateDecompte->date(), QDate::currentDate());
}

// The lowest bit comes first and the result has 21 flags. For example 130 is 128 + 2, bits 7 and
// 1, so the second and eighth characters are 1. The casts to qint64 are needed because a shift by
// 40 does not fit an int.
TEST_F(DecomptesV10Test, TheMaskGivesTheFlagsBitByBit)
{
    struct Case {
        qint64 mask;
        const char *flags;
    };
    const Case cases[] = {
        {1, "100000000000000000000"},
        {(1 << 21) - 1, "111111111111111111111"},
        {130, "010000010000000000000"},
        {(qint64(1) << 21) | (qint64(1) << 40) | 4, "001000000000000000000"}, // bits above 20 ignored
    };
    for (const Case &c : cases) {
        QString got;
        for (bool b : TFDecomptesV10::FlagsOfMask(c.mask))
            got += b ? u'1' : u'0';
        EXPECT_EQ(got, QString::fromLatin1(c.flags)) << c.mask;
    }
    // Ties the names to the bits: bit 0 is dodep and bit 20 is dovoisins. Reordering the names
    // would change the meaning of stored masks.
    EXPECT_EQ(TFDecomptesV10::FlagNames().first(), "dodep");
    EXPECT_EQ(TFDecomptesV10::FlagNames().last(), "dovoisins");
}

TEST_F(DecomptesV10Test, APeriodWithoutTypesOfRightsIsRefusedWithoutARun)
{
    open();
    choose(1);
    // Stands for the journal of an earlier run: a refused click must leave it, so the check on the
    // types has to come before the journal is cleared.
    window->m1->setPlainText(QStringLiteral("earlier"));
    window->bCalculerClick();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList({"Vous devez cocher au moins un type de droits"}));
    // No row was written in calculations, so a refusal never looks like a run to other users.
    EXPECT_EQ(runs(), "<null>");
    EXPECT_FALSE(window->isCalculating());
    EXPECT_EQ(window->m1->toPlainText(), "earlier");
}

TEST_F(DecomptesV10Test, ARunPassesThePeriodAndRelaysItsNoticesToTheJournalAndTheBar)
{
    stub(QStringLiteral("notices = ARRAY['progress: 7', 'Progress: 3', 'Un avis']"));
    // In PostgreSQL the minus binds tighter than the bar, so this is all 21 low bits plus bit 30,
    // which must not reach the function.
    db.exec(QStringLiteral("UPDATE periodes SET typesofrights = (1::bigint << 21) - 1 | (1::bigint << 30) WHERE idperiode = 2"));
    open();
    choose(2);
    window->lPlusOptionsClick();
    window->vgCalculationOptions->setValue(QStringLiteral("ECalculationOptionsIgnorePrivateCopy"), true);
    window->bCalculerClick();
    // The click returns while the function is still running, so the state of the window during a
    // run can be checked here, before any waiting.
    EXPECT_TRUE(window->bCalculer->isHidden());
    EXPECT_EQ(window->lCalculationStatus->text(), "Calcul en cours...");
    waitForEnd();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT flags FROM stubctl")),
              "2024-01-01 2024-03-31 null " + QString(22, u't')); // 21 flags, then ignorecp
    // The last two lines do not come from the stub: the window adds them for the passes it runs
    // after the function has returned.
    EXPECT_EQ(journal(), QStringList({"progress: 7", "Progress: 3", "Un avis", "Calcul de l'estimation",
                                   "Calcul des vérifications"}));
    EXPECT_EQ(window->pbcalcul->value(), 7); // a capital P moves nothing
    EXPECT_FALSE(window->bCalculer->isHidden());
    EXPECT_EQ(window->pcDecomptes->currentWidget(), window->tsEstimation);
    EXPECT_EQ(runs(), kest::core::DbUser + "|StartDate = 2024-01-01, EndDate = 2024-03-31|true|Ok|-");
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());

    // A progress notice that is no number puts the bar back to 0; a mask of 1 is DEP alone.
    db.exec(QStringLiteral("UPDATE stubctl SET notices = ARRAY['progress: x']"));
    db.exec(QStringLiteral("UPDATE periodes SET typesofrights = 1 WHERE idperiode = 2"));
    // The mask was changed directly in the database, so the list has to be read again for the run
    // to use it.
    window->RefreshPeriodList();
    window->vgCalculationOptions->setValue(QStringLiteral("ECalculationOptionsIgnorePrivateCopy"), false);
    window->bCalculerClick();
    waitForEnd();
    // Only the lines of the second run are left: an accepted run starts with an empty journal.
    EXPECT_EQ(journal(), QStringList({"progress: x", "Calcul de l'estimation", "Calcul des vérifications"}));
    EXPECT_EQ(window->pbcalcul->value(), 0);
    // One true flag for bit 0, then 21 false: the 20 other types of rights and the private copy
    // option, switched off above.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT flags FROM stubctl")),
              "2024-01-01 2024-03-31 null t" + QString(21, u'f'));
}

TEST_F(DecomptesV10Test, AnActiveRunAsksFirstAndCancelLeavesEverythingAsItWas)
{
    stub({});
    // A row without a stopped time counts as a run in progress.
    db.exec(QStringLiteral("INSERT INTO calculations (username, params, started) VALUES"
                           " ('bob', 'old', '2024-05-01 10:00:00')"));
    open();
    choose(2);
    window->m1->setPlainText(QStringLiteral("earlier"));
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    window->bCalculerClick();
    // Fatal on purpose: first() below needs a non-empty list.
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown().first().text,
              "Un calcul a été lancé par bob le 2024-05-01 10:00:00.\n"
              "Si vous démarrez un calcul à votre tour, vous aurez l'un et l'autre des résultats erronés.\n"
              "Souhaitez-vous calculer malgré tout ?");
    EXPECT_FALSE(window->isCalculating());
    EXPECT_EQ(window->m1->toPlainText(), "earlier");
    // After Cancel the other run's row is untouched and no new one is added.
    EXPECT_EQ(runs(), "bob|old|false|-|-");

    Dialogs::queueAnswer(QStringLiteral("Yes"));
    window->bCalculerClick();
    waitForEnd();
    // Going ahead writes the current user into the other run's interrupt_username but does not end
    // that run: it stays without stopped time or reason. The new run gets its own row and ends
    // with Ok.
    EXPECT_EQ(runs(), "bob|old|false|-|" + kest::core::DbUser + "\n" + kest::core::DbUser
                          + "|StartDate = 2024-01-01, EndDate = 2024-03-31|true|Ok|-");
    // The newest run has ended: the next one asks nothing.
    Dialogs::resetScript();
    // The row of bob is still open, yet no question comes, because the guard looks at the newest
    // run alone.
    window->bCalculerClick();
    waitForEnd();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST_F(DecomptesV10Test, AFailureIsShownWholeAndStoredCutTo200)
{
    // The message has 300 characters, 290 times e and ten digits. The digits show that the dialog
    // gets the end of the text, while the stored reason keeps the first 200, all e.
    stub(QStringLiteral("err = repeat('e', 290) || '0123456789'"));
    open();
    choose(2);
    window->bCalculerClick();
    waitForEnd();
    const QString error = QString(290, u'e') + QStringLiteral("0123456789");
    EXPECT_EQ(Dialogs::shownTexts(), QStringList({error}));
    EXPECT_EQ(window->FinalResult, 1);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT reason FROM calculations")), QString(200, u'e'));
}

TEST_F(DecomptesV10Test, InterruptingCancelsOnTheServerAndEndsTheRunWithTheServersText)
{
    // The notice comes first so that the test can tell when the function is running; the sleep is
    // long enough that the run ends early only if it is cancelled.
    stub(QStringLiteral("notices = ARRAY['progress: 1'], sleep = 60"));
    open();
    choose(2);
    window->bCalculerClick();
    // Without this wait the click could come before the statement has reached the server, with
    // nothing there to cancel yet.
    waitForJournal();
    // While no closing pass runs, the button cancels the statement.
    window->bInterrompreClick();
    waitForEnd();
    // The cancelled run still gets its stopped time, with the server's message as reason. Only a
    // part of it is compared, not the exact wording.
    const QString reason = db.scalar(QStringLiteral("SELECT reason FROM calculations WHERE stopped IS NOT NULL"));
    EXPECT_TRUE(reason.contains(QStringLiteral("cancel"))) << reason.toStdString();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList({window->CalculationError}));
    // During a closing pass it only asks that pass to stop.
    window->Validating = 1;
    window->bInterrompreClick();
    EXPECT_EQ(window->Validating, 2);
}

// Closing must cancel the statement on the server, end the row in calculations and release the
// task before the window goes. The activity query excludes its own backend, because its text
// contains the very pattern it searches for.
TEST_F(DecomptesV10Test, ClosingDuringARunCancelsItEndsItsRowAndLeavesNoTask)
{
    stub(QStringLiteral("notices = ARRAY['progress: 1'], sleep = 60"));
    open();
    choose(2);
    window->bCalculerClick();
    waitForJournal();
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    // The row must be ended even though the window is gone; left open, it would make the next run
    // ask about a calculation that no longer exists.
    const QString reason = db.scalar(QStringLiteral("SELECT reason FROM calculations WHERE stopped IS NOT NULL"));
    EXPECT_TRUE(reason.contains(QStringLiteral("cancel"))) << reason.toStdString();
    // Other tests run the computation at the same time in their own databases.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%calculedecomptes(%'"
                                       " AND datname = current_database() AND pid <> pg_backend_pid()"
                                       " AND state = 'active'")),
              "0");
    // RunningTask is shared beyond the window, so it must not keep pointing to a task after the
    // window's destruction.
    EXPECT_EQ(kest::statements::RunningTask.load(), nullptr);
    // An interruption by the button shows the error; a window that is closing stays silent.
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

// No stub here: the database's own calculedecomptes runs, started by the window as a user would.
TEST_F(DecomptesV10Test, TheRealComputationRunsOnTheWindowsSession)
{
    // The fixture's period is renumbered from 1 to 5 because SetUp has already inserted a period
    // 1.
    db.exec(fixture("royalty-example.sql").replace(QStringLiteral("(1, '2024 T1'"), QStringLiteral("(5, '2024 T1'")));
    // A line whose statement date went to its date of origin only: in no period, and told.
    db.exec(QStringLiteral("INSERT INTO rights (idright, idoeu, idtypeofright, amountpaid, date_origin) "
                           "VALUES (1003, 100, 2, 30, '2024-02-01')"));
    open();
    choose(5);
    window->bCalculerClick();
    waitForEnd();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();
    // The right added above has no payment date, so it yields no line here and is the single one
    // counted as "sans date de paiement" in the notice below.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM zdroits")), "2");
    EXPECT_TRUE(journal().contains(QString::fromUtf8("2 lignes de droits retenues ; écartées : 0 d'un autre type de "
                                                     "droits, 0 sans œuvre ni recueil, 0 sans montant, 0 de copie "
                                                     "privée, 1 sans date de paiement")))
        << journal().join(u'\n').toStdString();
    EXPECT_TRUE(journal().contains(QStringLiteral("progress: 11")));
    // The bar stays at the number of the last progress notice, here 11.
    EXPECT_EQ(window->pbcalcul->value(), 11);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT reason FROM calculations")), "Ok");
}

} // namespace
