// The works tabs of the matching window on PostgreSQL: the interactive pass
// with its identification dialog driven offscreen, the in-memory lookups, the
// previous matches and the group made from the import.

#include "../core/CoreFixture.h"

#include "core/DataModule.h"
#include "core/zelExecQuery.h"
#include "importing/AskIdentifieOeuvre.h"
#include "importing/MatchRights.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include "TestDatabase.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <deque>
#include <functional>
#include <memory>

using kest::importing::FAskIdentifieOeuvre;
using kest::importing::TFAskIdentifieOeuvre;
using kest::importing::TFMatchRights;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;
using kest::ui::Dialogs;

namespace {

// Turns a string into an SQL literal for the statements built below. A null QString becomes the
// bare word NULL, while an empty but non-null one becomes '' and so stays distinct from NULL.
// Single quotes are doubled: b's is written 'b''s'.
QString lit(const QString &s) { return s.isNull() ? QStringLiteral("NULL") : "'" + QString(s).replace('\'', "''") + "'"; }

// Filled by position in the tests, so the order of the fields matters. A field left out, or given
// as {}, is a null QString and reaches the table as NULL through lit().
struct Row {
    QString ref, title, authors, code, type, code2, type2, code3, type3, songbook;
};

// Fixture giving each test its own database, module and scripted dialogs. A test normally inserts
// its lines, calls open(), arms answerDialogs(), presses a button of the window, calls
// stopTimers() and then reads the tables. The order matters because the button handler runs to its
// end inside the call: the answers have to be waiting before it starts.
class WorksMatchTest : public ::testing::Test
{
protected:
    // The module is built on the database, and the global DM has to point to it before a window is
    // opened. Imports 10 and 11 share supplier 1 and import 12 belongs to supplier 2, which lets
    // the tests tell "same supplier" from "same import".
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>();
        module = std::make_unique<ConnectedModule>(*db);
        kest::core::DM = module->dm.get();
        module->dm->plsController1LanguageChanged();
        // The seeded ids are explicit and do not advance the sequences, hence the setval calls.
        // The next work created gets 101 and the next code row 1001, clear of the fixed ids such
        // as 201 or 301 that tests insert themselves.
        exec("INSERT INTO thirdparty (idthirdparty, nom) VALUES (1, 'A'), (2, 'B');"
             "INSERT INTO imports (idimport, itype, idthirdparty, libelle, nomfic) VALUES (10, 'RIGHTS', 1, 'Q1', "
             "'a.csv'), (11, 'RIGHTS', 1, NULL, 'b.csv'), (12, 'RIGHTS', 2, 'B', 'c.csv');"
             "INSERT INTO oeu (idoeu, titrelong, codezuuwi, workstatus) VALUES (1, 'Alpha', NULL, NULL),"
             " (2, 'Beta', 'Z-2', NULL), (3, 'Bravo', NULL, NULL), (4, 'Lost', NULL, 1), (5, 'Gone', NULL, 2);"
             "INSERT INTO groupes (idgroupe, nom) VALUES (50, 'G');"
             "INSERT INTO oegroupes (idoeu, idgroupe) VALUES (3, 50);"
             "SELECT setval('oeu_idoeu_seq', 100), setval('codesoeuvres_id_seq', 1000);");
        Dialogs::resetScript();
    }

    // Undoes SetUp in reverse: the window goes first, then DM is cleared before its module is
    // destroyed, and the database goes last because the module was built on it. A test that
    // already deleted its window leaves the QPointer null, and deleting null does nothing.
    void TearDown() override
    {
        delete window.data();
        kest::importing::ReleaseWorkCodeCache();
        Dialogs::resetScript();
        kest::core::DM = nullptr;
        module.reset();
        db.reset();
    }

    void exec(const QString &sql) const { db->exec(sql); }
    QString scalar(const QString &sql) const { return db->scalar(sql); }

    // Inserts one line into an import. The supplier is copied from the imports row by the SELECT,
    // so an import number that does not exist inserts nothing. The first arg() fills both %1, the
    // nine-argument call fills %2 to %10, and the last one fills %11. Values must not contain a %
    // followed by a digit, since the last call would take it for a marker.
    void line(int imp, const Row &r)
    {
        exec(QStringLiteral("INSERT INTO rights (idimport, idthirdparty, recordref, title, authors, code, codetype, code2,"
                            " codetype2, code3, codetype3, songbook_text, amountpaid) SELECT %1, idthirdparty, %2, %3, %4,"
                            " %5, %6, %7, %8, %9, %10, %11, 1 FROM imports WHERE idimport=%1")
                 .arg(imp)
                 .arg(lit(r.ref), lit(r.title), lit(r.authors), lit(r.code), lit(r.type), lit(r.code2), lit(r.type2),
                      lit(r.code3), lit(r.type3))
                 .arg(lit(r.songbook)));
    }

    // Gives the work id as text, or "-" for a line without a work. The search ignores the import,
    // so a recordref has to be unique within a test, even between imports 10 and 11.
    QString workOf(const QString &ref) const
    {
        return scalar(QStringLiteral("SELECT COALESCE(idoeu::text, '-') FROM rights WHERE recordref=%1").arg(lit(ref)));
    }

    /// Answers the identification dialog each time it shows, in order; records
    /// the title it asked for.
    using Answer = std::function<void(TFAskIdentifieOeuvre *)>;
    // Only arms a timer and returns. The answers are given later, when the event loop of the open
    // dialog lets the timer fire while the button handler is still running. A tick that finds no
    // visible dialog does nothing and waits for the next one, 5 ms later.
    void answerDialogs(std::deque<Answer> answers)
    {
        pending = std::move(answers);
        auto *timer = new QTimer(qApp);
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer] {
            TFAskIdentifieOeuvre *d = FAskIdentifieOeuvre;
            if (!d || !d->isVisible())
                return;
            // Read before the answer is given, because the click may close the dialog.
            asked << d->eTitre->text();
            // A question beyond the scripted ones is cancelled rather than left open, which would
            // block the test. Its title has already been recorded, so comparing asked with the
            // expected list reveals it. Tests also use this on purpose: two answers for three
            // questions means the third is cancelled.
            if (pending.empty()) {
                d->bAnnuler->click();
                return;
            }
            // Copied before the pop, which destroys the element that a reference would point to.
            Answer a = pending.front();
            pending.pop_front();
            a(d);
        });
        timer->start();
        timers << timer;
    }
    // Picks a work by id whatever filters the dialog opened with: both kinds are lifted first,
    // since a filtered-out row could not be located. If the work is missing, the assertion leaves
    // the lambda without a click, and the next tick takes the following answer or cancels.
    static Answer choose(int idoeu)
    {
        return [idoeu](TFAskIdentifieOeuvre *d) {
            d->VOeuvres->clearFilters();
            d->VOeuvres->setRowFilter({});
            ASSERT_TRUE(d->VOeuvres->locate(QStringLiteral("idoeu"), idoeu));
            d->cxButton1->click();
        };
    }
    // Takes a pointer to member because the dialog does not exist yet when the answers are listed;
    // the button is resolved on the dialog that is showing.
    static Answer click(QPushButton *TFAskIdentifieOeuvre::*button)
    {
        return [button](TFAskIdentifieOeuvre *d) { (d->*button)->click(); };
    }

    // Overwrites the window pointer, so a test that opens a second window deletes the first one
    // beforehand.
    TFMatchRights *open(int imp)
    {
        window = new TFMatchRights(nullptr, imp);
        window->show();
        return window;
    }

    // The timers belong to qApp and would outlive the test while their lambda still refers to this
    // fixture. Stopping them between two passes also prevents an old timer from consuming the
    // answers of the next list.
    void stopTimers()
    {
        for (QTimer *t : timers)
            delete t;
        timers.clear();
    }

    // Declared before the module so that the default destruction order, last member first, also
    // releases the module before its database.
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ConnectedModule> module;
    QPointer<TFMatchRights> window;
    std::deque<Answer> pending;
    // Titles pile up over successive answerDialogs() calls and are not cleared between passes.
    QStringList asked;
    QList<QTimer *> timers;
};

} // namespace

// The lookups of the pass, without the dialog.
TEST_F(WorksMatchTest, IdentifyWorkFindsCodesAndTitlesInMemory)
{
    // The supplier being matched is 1. Rows 201 and 203 belong to supplier 2: the ISWC is expected
    // to be found all the same, the internal code is not.
    exec("INSERT INTO codesoeuvres (idcodeoeuvre, idoeu, codetype, code, titre, auteur, idthirdparty) VALUES"
         " (201, 1, 'ISWC', 'T-1', NULL, NULL, 2), (202, 2, 'internal', 'I-1', NULL, NULL, 1),"
         " (203, 3, 'internal', 'I-2', NULL, NULL, 2), (204, 3, 'ISRC', 'R-3', NULL, NULL, 1),"
         " (205, 1, 'T+A', '', repeat('L', 100), '', 1)");
    // IdentifyWork answers from this cache, so it has to be prepared first, for the same supplier
    // and with the code types to look up.
    kest::importing::PrepareWorkCodeCache(1, QStringLiteral("ISWC,internal,ZuUWI,ISRC"));
    const std::string longTitle(150, 'L');
    // Expected results: work is the id found or -2 for none; row is the codesoeuvres row or -1;
    // index is the position of the code that matched, or -1 when no code did. "Z-2" gives work 2
    // with row -1, because it is held in the work's own codezuuwi column. A line with a code that
    // fails is not retried by title: 150 L's find work 1 without a code, but nothing beside
    // "nope".
    const struct { const char *name; QString code, type, code2, type2, title, authors; int work, row, index; } cases[] = {
        {"code of another supplier", "T-1", "ISWC", {}, {}, "x", {}, 1, 201, 1},
        {"internal of the supplier", "I-1", "internal", {}, {}, "x", {}, 2, 202, 1},
        {"internal of another supplier", "I-2", "internal", {}, {}, "x", {}, -2, -1, -1},
        {"second code", "nope", "ISWC", "R-3", "ISRC", "x", {}, 3, 204, 2},
        {"platform id", "Z-2", "ZuUWI", {}, {}, "x", {}, 2, -1, 1},
        {"case counts", "z-2", "ZuUWI", {}, {}, "x", {}, -2, -1, -1},
        {"title cut to 100", {}, {}, {}, {}, QString::fromStdString(longTitle), {}, 1, 205, -1},
        {"codes, never by title", "nope", "ISWC", {}, {}, QString::fromStdString(longTitle), {}, -2, -1, -1},
    };
    for (const auto &c : cases) {
        // Starts at 0, which no case expects, so an output left unset by the call would fail the
        // comparison.
        int row = 0, index = 0;
        const int work = kest::importing::IdentifyWork(1, 10, -1, c.title, c.authors, c.code, c.type, c.code2, c.type2,
                                                       {}, {}, 0, {}, row, index, false, false, true);
        EXPECT_EQ(work, c.work) << c.name;
        EXPECT_EQ(row, c.row) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
    }

    // More than ten code types: the eleventh is not cached.
    kest::importing::PrepareWorkCodeCache(1, QStringLiteral("a,b,c,d,e,f,g,h,i,j,ISWC"));
    int row = 0, index = 0;
    // T-1 was found as an ISWC in the table above; here the same call gives -2 because ISWC comes
    // eleventh in the list.
    EXPECT_EQ(kest::importing::IdentifyWork(1, 10, -1, "x", {}, "T-1", "ISWC", {}, {}, {}, {}, 0, {}, row, index, false,
                                            false, true),
              -2);
    // No code types: codes are not looked up, a line without code still is by title.
    kest::importing::PrepareWorkCodeCache(1, QString());
    EXPECT_EQ(kest::importing::IdentifyWork(1, 10, -1, QString::fromStdString(longTitle), {}, {}, {}, {}, {}, {}, {}, 0,
                                            {}, row, index, false, false, true),
              1);
}

TEST_F(WorksMatchTest, ThePassAsksOnceForRowsSharingACodeAndAttachesTheCodes)
{
    const QString longTitle = QString(120, 'T'), longAuthors = QString(70, 'a');
    // Longer than what the code rows keep: 120 characters of title against 100, and 70 of authors
    // against 50.
    line(10, {"three codes", longTitle, longAuthors, "C-1", "ISWC", "C-2", "ISRC", "C-3", "internal"});
    line(10, {"same code, other title", "Zed", "X", "C-1", "ISWC"});
    line(10, {"songbook", "Recueil", {}, "C-1", "ISWC", {}, {}, {}, {}, "Le recueil"});
    line(11, {"other import", "Y", {}, "C-1", "ISWC"});
    open(10);
    // One answer is enough for the whole pass. Had "Zed" raised a question of its own, it would
    // have been cancelled and its title would show in asked.
    answerDialogs({choose(1)});
    window->bStartWorksMatchClick(window->bStartWorksMatch);
    stopTimers();

    EXPECT_EQ(asked, QStringList{longTitle});
    EXPECT_EQ(workOf("three codes"), "1");
    EXPECT_EQ(workOf("same code, other title"), "1");
    EXPECT_EQ(workOf("songbook"), "-");
    EXPECT_EQ(workOf("other import"), "-");
    // Ordered by id, the rows follow the positions of the three codes on the line. They carry the
    // supplier and the import, with the title and authors cut.
    EXPECT_EQ(scalar("SELECT string_agg(concat_ws('|', codetype, code, length(titre), length(auteur), idthirdparty,"
                     " idimport), ',' ORDER BY idcodeoeuvre) FROM codesoeuvres"),
              "ISWC|C-1|100|50|1|10,ISRC|C-2|100|50|1|10,internal|C-3|100|50|1|10");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM rights r JOIN codesoeuvres c ON c.idcodeoeuvre=r.idcodeoeuvre"
                     " WHERE c.code='C-1'"),
              "2");
    // The songbook line still has no work but is not counted as left to match.
    EXPECT_EQ(window->nbWorksMatchLeft, 0);
    EXPECT_EQ(window->qPrevWorksMatch->recordCount(), 3);
    EXPECT_EQ(FAskIdentifieOeuvre, nullptr);
}

TEST_F(WorksMatchTest, ATitleAndAuthorsRowIsFoundLaterInThePassAndInTheNextImport)
{
    // The two titles differ in their 101st character alone, so they become equal once cut to 100.
    const QString t1 = QString(100, 'S') + "1", t2 = QString(100, 'S') + "2";
    line(10, {"first", t1, {}});
    line(10, {"same cut title", t2, {}});
    line(10, {"second code", "Tango", {}, "nope", "ISWC", "R-9", "ISRC"});
    line(10, {"cancelled", "Zulu", {}});
    open(10);
    // Three questions will come for two answers: "Zulu" is the one that gets cancelled.
    answerDialogs({choose(2), choose(3)});
    window->bStartWorksMatchClick(window->bStartWorksMatch);
    stopTimers();
    // The first row's "T+A" row answers the second; "Annuler" on the last keeps the rest.
    EXPECT_EQ(asked, (QStringList{t1.left(100), "Tango", "Zulu"}));
    EXPECT_EQ(workOf("first"), "2");
    EXPECT_EQ(workOf("same cut title"), "2");
    EXPECT_EQ(workOf("second code"), "3");
    EXPECT_EQ(workOf("cancelled"), "-");
    // concat_ws skips NULLs but keeps empty strings, so the empty places in "T+A||100|" show that
    // code and authors are stored as '' and not as NULL.
    EXPECT_EQ(scalar("SELECT concat_ws('|', codetype, code, length(titre), auteur) FROM codesoeuvres WHERE idoeu=2"),
              "T+A||100|");
    EXPECT_EQ(window->nbWorksMatchLeft, 1);

    // The supplier's next import: the title row and the code are known.
    line(11, {"next", t1, {}});
    // R-9 was attached to work 3 by the previous import. It stands in the second position here
    // with no first code at all, and has to be found there.
    line(11, {"next by second code", "Q", {}, {}, {}, "R-9", "ISRC"});
    delete window.data();
    open(11);
    answerDialogs({});
    window->bStartWorksMatchClick(window->bStartWorksMatch);
    stopTimers();
    // The three titles date from the pass over import 10; a fourth would mean that this pass asked
    // something.
    EXPECT_TRUE(asked.size() == 3) << asked.join(',').toStdString();
    EXPECT_EQ(workOf("next"), "2");
    EXPECT_EQ(workOf("next by second code"), "3");
}

TEST_F(WorksMatchTest, ARowFoundByItsSecondCodeMatchesOnlyTheLinesCarryingItSecond)
{
    // The codes attached to work 1 by the first answer make "b" known by its second code.
    line(10, {"a", "a", {}, "Z-9", "ISRC", "K-7", "ISWC"});
    line(10, {"b", "b", {}, "Q-1", "ISRC", "K-7", "ISWC"});
    // Its title sorts between "b" and "c". Cancelling here ends the pass before "c" and "d" have
    // their own turn, so whatever work they hold can come only from the match of "b".
    line(10, {"ask and cancel", "bz", {}});
    line(10, {"same code first", "c", {}, "K-7", "ISWC"});
    line(10, {"same code second", "d", {}, "W-1", "ISRC", "K-7", "ISWC"});
    open(10);
    answerDialogs({choose(1)});
    window->bStartWorksMatchClick(window->bStartWorksMatch);
    stopTimers();
    EXPECT_EQ(asked, (QStringList{"a", "bz"}));
    EXPECT_EQ(workOf("b"), "1");
    EXPECT_EQ(workOf("same code second"), "1");
    EXPECT_EQ(workOf("same code first"), "-");
    EXPECT_EQ(workOf("ask and cancel"), "-");
    // Both lines refer to the row of the code that found them, K-7, and not to one for their first
    // codes Q-1 and W-1.
    EXPECT_EQ(scalar("SELECT string_agg(DISTINCT c.code, ',') FROM rights r JOIN codesoeuvres c USING (idcodeoeuvre)"
                     " WHERE r.recordref IN ('b', 'same code second')"),
              "K-7");
}

TEST_F(WorksMatchTest, CreateFoundCodesAddsTheMissingFirstCodesOfMatchedLines)
{
    const QString longTitle = QString(120, 'T'), longAuthors = QString(70, 'a');
    // Both codes are held by supplier 2. That is enough for the ISWC F-0 to count as present,
    // whereas the internal code I-1 has to be added again for supplier 1.
    exec("INSERT INTO codesoeuvres (idoeu, codetype, code, idthirdparty) VALUES (1, 'ISWC', 'F-0', 2),"
         " (2, 'internal', 'I-1', 2)");
    line(10, {"new", longTitle, longAuthors, "F-1", "ISWC", "F-2", "ISRC"});
    line(10, {"carried already", "x", {}, "F-0", "ISWC"});
    line(10, {"internal of another supplier", "y", {}, "I-1", "internal"});
    line(10, {"no code", "w", {}});
    line(10, {"no work", "v", {}, "N-1", "ISWC"});
    line(11, {"other import", "u", {}, "O-1", "ISWC"});
    // Sets the works directly, without a pass, so that the lines are matched while their codes are
    // still missing from codesoeuvres.
    exec("UPDATE rights SET idoeu = CASE WHEN recordref = 'internal of another supplier' THEN 2 ELSE 1 END"
         " WHERE recordref <> 'no work'");
    open(10);
    window->bCreateFoundCodesClick();
    // Two rows are expected. F-2 is a second code and is not added, F-0 exists already, "no code"
    // has nothing to add, "no work" has no work to attach to, and O-1 is in another import.
    EXPECT_EQ(scalar("SELECT string_agg(concat_ws('|', idoeu, codetype, code, length(titre), COALESCE(auteur, '-'),"
                     " idthirdparty), ',' ORDER BY code) FROM codesoeuvres WHERE idimport = 10"),
              "1|ISWC|F-1|100|" + longAuthors.left(50) + "|1,2|internal|I-1|1|-|1");
    EXPECT_EQ(window->qPrevWorksMatch->recordCount(), 2);
    // A second run finds every code in place.
    window->bCreateFoundCodesClick();
    // Two seeded rows plus the two added by the first run.
    EXPECT_EQ(scalar("SELECT count(*) FROM codesoeuvres"), "4");
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();
}

TEST_F(WorksMatchTest, TheDialogOffersTheGroupsWorksAndCreatesWorks)
{
    line(10, {"created", "Bravissimo", "Moi", "N-1", "ISWC"});
    line(10, {"skipped", "Charlie", {}});
    open(10);
    // Group 50 holds work 3 alone, which explains the single work offered below and the focus on
    // "Bravo" for the title "Bravissimo".
    window->cbMatchGroup->setValue(50);
    int offered = -1;
    QString focused;
    // The dialog is inspected from within the answer, while it is still open. The locals captured
    // by reference outlive the timer because stopTimers() runs in this same scope.
    answerDialogs({[&](TFAskIdentifieOeuvre *d) {
                       offered = d->qidoe->recordCount();
                       focused = d->VOeuvres->focusedValue(QStringLiteral("titrelong")).toString();
                       d->BCreerOeuvre->click();
                   },
                   click(&TFAskIdentifieOeuvre::bPasser)});
    window->bStartWorksMatchClick(window->bStartWorksMatch);
    stopTimers();
    EXPECT_EQ(offered, 1);
    EXPECT_EQ(focused, "Bravo");
    const QString created = workOf("created");
    // The seeded works have ids 1 to 5 and the sequence was set to 100, so a larger id proves that
    // the work is new.
    EXPECT_GT(created.toInt(), 100);
    EXPECT_EQ(scalar("SELECT concat_ws('|', titrelong, cocv, idimport) FROM oeu WHERE idoeu=" + created),
              "Bravissimo|N-1|10");
    EXPECT_EQ(scalar("SELECT code FROM codesoeuvres WHERE idoeu=" + created), "N-1");
    EXPECT_EQ(workOf("skipped"), "-");
    EXPECT_EQ(asked.size(), 2);
}

TEST_F(WorksMatchTest, DeletingAPreviousMatchUnmatchesTheLinesOfEveryImport)
{
    exec("INSERT INTO codesoeuvres (idcodeoeuvre, idoeu, codetype, code, idimport) VALUES (301, 1, 'ISWC', 'D-1', 10),"
         " (302, 2, 'ISWC', 'D-2', 10)");
    line(10, {"a", "x", {}, "D-1", "ISWC"});
    line(11, {"b", "x", {}, "D-1", "ISWC"});
    line(10, {"c", "x", {}, "D-2", "ISWC"});
    // Links the lines of both imports to rows 301 and 302, as earlier matches would have left
    // them.
    exec("UPDATE rights SET idoeu = CASE code WHEN 'D-1' THEN 1 ELSE 2 END,"
         " idcodeoeuvre = CASE code WHEN 'D-1' THEN 301 ELSE 302 END");
    open(10);
    ASSERT_EQ(window->qPrevWorksMatch->recordCount(), 2);
    // Delete acts on the focused row, so the match to remove is located first.
    ASSERT_TRUE(window->vPrevWorksMatch->locate(QStringLiteral("idcodeoeuvre"), 301));
    // Queued before the click, since the confirmation is asked during it.
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    window->vPrevWorksMatch->navigator()->click(kest::ui::GridNavigator::Delete);
    EXPECT_EQ(workOf("a"), "-");
    EXPECT_EQ(workOf("b"), "-");
    EXPECT_EQ(workOf("c"), "2");
    EXPECT_EQ(scalar("SELECT string_agg(idcodeoeuvre::text, ',') FROM codesoeuvres"), "302");
    EXPECT_EQ(window->qPrevWorksMatch->recordCount(), 1);
    // Line "b" lost its work too but belongs to import 11; the window counts "a" alone.
    EXPECT_EQ(window->nbWorksMatchLeft, 1);
}

TEST_F(WorksMatchTest, ThePreviousMatchesKeepTheirLayoutFromOneOpeningToTheNext)
{
    QTemporaryDir registryFolder;
    // The storage folder is a process-wide setting. It is pointed at a temporary folder so that
    // the layout of the real user is neither read nor overwritten, and put back at the end for the
    // following tests.
    const QString savedFolder = kest::registry::storageFolder();
    kest::registry::setStorageFolder(registryFolder.path());
    open(10);
    window->vPrevWorksMatch->setColumnWidth(QStringLiteral("titrelong"), 333);
    window->vPrevWorksMatch->setColumnVisible(QStringLiteral("auteur"), false);
    window->close();
    delete window.data();
    EXPECT_TRUE(kest::registry::keyExists(TFMatchRights::PrevWorksMatchLayoutKey()));

    open(10);
    EXPECT_EQ(window->vPrevWorksMatch->columnWidth(QStringLiteral("titrelong")), 333);
    EXPECT_FALSE(window->vPrevWorksMatch->isColumnVisible(QStringLiteral("auteur")));
    kest::registry::setStorageFolder(savedFolder);
}

TEST_F(WorksMatchTest, TheGroupOfTheImportIsMadeInOneTransaction)
{
    exec("UPDATE oeu SET idimport = 11 WHERE idoeu IN (1, 2)");
    // Import 11 has no libelle, which leaves nothing between the two dashes of the group name. The
    // failing case has to stay last: it replaces a database function, and nothing restores it
    // within the test.
    const struct { int imp; bool failing; const char *name; const char *works; } cases[] = {
        {11, false, "Import 11 -  - b.csv", "1,2"},
        {10, true, "", ""},
    };
    for (const auto &c : cases) {
        if (c.failing)
            exec("CREATE OR REPLACE FUNCTION rebuilddynamicgroup(p_idgroupe integer, p_replace boolean DEFAULT true)"
                 " RETURNS SETOF integer LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'rebuild failed'; END $$");
        Dialogs::resetScript();
        open(c.imp);
        window->bCreateGroupClick();
        // string_agg gives NULL over no rows, so COALESCE turns "no group" into the empty string
        // expected by the failing case. An empty result there shows that the group row itself was
        // rolled back with the failed rebuild.
        EXPECT_EQ(scalar(QStringLiteral("SELECT COALESCE(string_agg(nom, ','), '') FROM groupes WHERE idtypegroupe=9"
                                        " AND dynamiccondition='IDIMPORT=%1'").arg(c.imp)),
                  c.name);
        EXPECT_EQ(scalar(QStringLiteral("SELECT COALESCE(string_agg(og.idoeu::text, ',' ORDER BY og.idoeu), '') FROM"
                                        " oegroupes og JOIN groupes g USING (idgroupe) WHERE g.dynamiccondition="
                                        "'IDIMPORT=%1'").arg(c.imp)),
                  c.works);
        EXPECT_EQ(Dialogs::shownTexts().join(',').contains("rebuild failed"), c.failing);
        delete window.data();
    }
}

TEST_F(WorksMatchTest, KnownMatchesThenCreationFromTheButtons)
{
    exec("INSERT INTO codesoeuvres (idoeu, codetype, code) VALUES (1, 'ISWC', 'K-1')");
    line(10, {"known", "x", {}, "K-1", "ISWC", "K-2", "ISRC"});
    // K-2 is also the second code of "known". Applying the known matches attaches first codes, so
    // K-2 stays unknown and this line is one of the two left.
    line(10, {"by its second code after the codes are made", "y", {}, "K-9", "ISWC", "K-2", "ISRC"});
    line(10, {"unknown", "z", {}, "U-1", "ISWC"});
    open(10);
    window->bApplyKnownMatchesClick();
    EXPECT_EQ(workOf("known"), "1");
    EXPECT_EQ(workOf("unknown"), "-");
    EXPECT_EQ(window->nbWorksMatchLeft, 2);
    window->dxLayoutGroup1->setCurrentWidget(window->lgCreatedWorks);
    window->bCreateMissingWorksClick();
    EXPECT_NE(workOf("unknown"), "-");
    EXPECT_EQ(window->nbWorksMatchLeft, 0);
    // One work for each of the two lines that were left.
    EXPECT_EQ(window->qCreatedWorks->recordCount(), 2);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();
}

TEST_F(WorksMatchTest, MatchOnlyKnownWorksRunsInTheBackgroundAndAnInterruptionOrAFailureLeavesNothing)
{
    // "first" is found by its second code; the command then gives work 1 its
    // first code U-1, by which the last call finds "then".
    exec("INSERT INTO codesoeuvres (idoeu, codetype, code) VALUES (1, 'ISWC', 'K-1')");
    line(10, {"first", "x", {}, "U-1", "ISWC", "K-1", "ISWC"});
    line(10, {"then", "y", {}, "U-1", "ISWC"});
    // Puts the work and code row of each line, plus the number of code rows, into one string.
    // Comparing it before and after detects a partial write of any of the three calls.
    const QString state = QStringLiteral(
        "SELECT string_agg(recordref || '=' || COALESCE(idoeu::text, '-') || '/' || COALESCE(idcodeoeuvre::text, '-'), "
        "',' ORDER BY recordref) || ' ' || (SELECT COUNT(*) FROM codesoeuvres) FROM rights");
    const QString before = scalar(state);
    open(10);
    ASSERT_EQ(window->nbWorksMatchLeft, 2);

    // Another session holds the line the last call must write: the command waits
    // in the background window, whose clock goes on, while this window answers
    // and sees none of the command's writes yet; then it is interrupted.
    PGconn *raw = db->connectRaw();
    // The transaction stays open on this separate connection, and with it the row lock, until the
    // ROLLBACK further down.
    PQclear(PQexec(raw, "BEGIN; SELECT * FROM rights WHERE recordref='then' FOR UPDATE"));
    QTimer timer;
    QElapsedTimer waited;
    QString firstClock, lastClock;
    int leftMeanwhile = -1;
    bool interrupted = false;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *f = qobject_cast<kest::core::TfExecQuery *>(w);
            // Acts only once the server reports a session waiting for a lock. Before that, the
            // command might not have reached the blocked line, and an interruption would not prove
            // that earlier writes are undone.
            if (!f || !f->isVisible() || !f->isRunning()
                || scalar("SELECT COUNT(*) FROM pg_stat_activity WHERE datname=current_database() "
                          "AND wait_event_type='Lock'") == "0")
                continue;
            // The first tick during the wait notes the clock and recounts from this window. The
            // count must still be 2, as the command's writes are uncommitted.
            if (!waited.isValid()) {
                waited.start();
                firstClock = f->elapsedText();
                window->CountWorksLeft();
                leftMeanwhile = window->nbWorksMatchLeft;
            } else if (waited.elapsed() > 1200) {
                // Stopped before the click so that no later tick presses the button again.
                timer.stop();
                lastClock = f->elapsedText();
                interrupted = true;
                f->bAbort->click();
            }
        }
    });
    timer.start(50);
    window->bApplyKnownMatchesClick();
    timer.stop();
    // Released after the command has ended. Letting go of the lock sooner would have allowed it to
    // finish instead of being interrupted.
    PQclear(PQexec(raw, "ROLLBACK"));
    PQfinish(raw);
    // Without an interruption, the unchanged state checked below would prove nothing.
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(leftMeanwhile, 2);
    EXPECT_NE(firstClock, lastClock);
    EXPECT_EQ(scalar(state), before);
    EXPECT_EQ(window->nbWorksMatchLeft, 2);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();

    // A failure of the last call is shown and takes the first two back with it.
    exec("CREATE FUNCTION test_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF NEW.recordref='then' THEN RAISE EXCEPTION 'ligne refusée'; END IF; RETURN NEW; END $$;"
         "CREATE TRIGGER test_refuse BEFORE UPDATE ON rights FOR EACH ROW EXECUTE FUNCTION test_refuse()");
    window->bApplyKnownMatchesClick();
    EXPECT_EQ(scalar(state), before);
    EXPECT_TRUE(Dialogs::shownTexts().join('\n').contains("ligne refusée")) << Dialogs::shownTexts().join('\n').toStdString();

    // Nothing in the way: the three calls go through at once.
    exec("DROP TRIGGER test_refuse ON rights");
    // Clears the failure message, which would otherwise still be among the shown texts.
    Dialogs::resetScript();
    window->bApplyKnownMatchesClick();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();
    // "first" keeps K-1, the code that found it, although U-1 was created from it; "then" is found
    // by U-1.
    EXPECT_EQ(scalar("SELECT string_agg(recordref || '=' || r.idoeu || '/' || c.code, ',' ORDER BY recordref) FROM rights "
                     "r JOIN codesoeuvres c USING (idcodeoeuvre)"),
              "first=1/K-1,then=1/U-1");
    EXPECT_EQ(window->nbWorksMatchLeft, 0);
}

TEST_F(WorksMatchTest, ThePassComparesIswcAndIsrcAsTheServerDoes)
{
    // One code is stored without punctuation and the other with dashes, so the comparison is
    // tested in both directions.
    exec("INSERT INTO codesoeuvres (idcodeoeuvre, idoeu, codetype, code, idthirdparty) VALUES"
         " (401, 1, 'ISWC', 'T3452468036', 2), (402, 2, 'ISRC', 'FR-Z03-14-00123', 2)");
    // Known by the catalogue in their other writing: no question.
    kest::importing::PrepareWorkCodeCache(1, QStringLiteral("ISWC,ISRC"));
    // The last case gives the ISWC's characters under the type ISRC and finds nothing: the type is
    // part of what is compared.
    const struct { const char *code, *type; int work, row; } cases[] = {
        {"T-345.246.803-6", "ISWC", 1, 401}, {"t3452468036", "ISWC", 1, 401},
        {"FRZ031400123", "ISRC", 2, 402},    {"T3452468036", "ISRC", -2, -1},
    };
    for (const auto &c : cases) {
        int row = 0, index = 0;
        EXPECT_EQ(kest::importing::IdentifyWork(1, 10, -1, "x", {}, c.code, c.type, {}, {}, {}, {}, 0, {}, row, index,
                                                false, false, true),
                  c.work)
            << c.code;
        EXPECT_EQ(row, c.row) << c.code;
    }
    kest::importing::ReleaseWorkCodeCache();
    EXPECT_EQ(kest::importing::CanonicalWorkCode("ISWC", "t-345.246.803-6"), "T3452468036");
    // Other code types are left as written, with both case and dash kept.
    EXPECT_EQ(kest::importing::CanonicalWorkCode("internal", "t-1"), "t-1");

    // Unknown, written two ways: one question, both rows' lines on the work
    // chosen, one code row in the first writing.
    line(10, {"plain", "Un", {}, "T9999999999", "ISWC"});
    line(10, {"punctuated", "Deux", {}, "T-999.999.999-9", "ISWC"});
    line(10, {"known punctuated", "Trois", {}, "T-345.246.803-6", "ISWC"});
    open(10);
    answerDialogs({choose(3)});
    window->bStartWorksMatchClick(window->bStartWorksMatch);
    stopTimers();
    // "Deux" comes before "Un" in title order although it was inserted second. Its punctuated
    // writing is therefore the one kept in the code row.
    EXPECT_EQ(asked, QStringList{"Deux"});
    EXPECT_EQ(workOf("plain"), "3");
    EXPECT_EQ(workOf("punctuated"), "3");
    EXPECT_EQ(workOf("known punctuated"), "1");
    EXPECT_EQ(scalar("SELECT string_agg(code, ',') FROM codesoeuvres WHERE idoeu = 3"), "T-999.999.999-9");
    EXPECT_EQ(window->nbWorksMatchLeft, 0);
}
