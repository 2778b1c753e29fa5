// The integrity checks window with the rule file that ships with the program, on a
// database whose older rows point nowhere: what the checks count and list, what
// their repairs change, that every key then validates, and the result list's
// double click.
#include "../core/CoreFixture.h"

#include "core/DataModule.h"
#include "core/zelQueryBot.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "tools/CheckRI.h"

#include <QApplication>
#include <QSet>

#include <gtest/gtest.h>

using kest::test::TestDatabase;
using kest::tools::TFCheckRI;
using kest::ui::Dialogs;

namespace {

// Fixture of the window's tests. Each test gets a new database and connected module. openWindow()
// fills `window`, and defects(), actionsOf(), actionId() and listed() read through that pointer
// without testing it, so they need openWindow() first. The last test builds its own windows and
// uses none of these helpers.
class CheckRITest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The template's own constraints start validated, as after the main window's start.
        validateAll();
        // The module connects to the database of this fixture, so `db` must outlive it. The global
        // DM is only a raw pointer to the data module inside it and has to be cleared before the
        // module goes.
        module = std::make_unique<kest::test::ConnectedModule>(db);
        kest::core::DM = module->dm.get();
        kest::core::ProgramFolder = QStringLiteral(KEST_PROGRAM_DIR "/");
        Dialogs::resetScript();
        // The three record forms are replaced by handlers that note the call and return no widget,
        // so a double click leaves a trace such as "idoeu:5" in `opened` and no window appears.
        // The handlers keep `this`, which is why TearDown must unregister them before the fixture
        // is destroyed.
        for (const char *key : {"idoeu", "idad", "idgroupe"})
            kest::core::RegisterRecordForm(QString::fromLatin1(key), [this, key](int id) -> QWidget * {
                opened << QStringLiteral("%1:%2").arg(QString::fromLatin1(key)).arg(id);
                return nullptr;
            });
    }

    void TearDown() override
    {
        for (const char *key : {"idoeu", "idad", "idgroupe"})
            kest::core::UnregisterRecordForm(QString::fromLatin1(key));
        // The window goes first, while DM and the connection behind its queries still exist. DM is
        // then cleared before the module it points into is destroyed.
        window.reset();
        kest::core::DM = nullptr;
        module.reset();
        Dialogs::resetScript();
    }

    /// ALTER TABLE … VALIDATE CONSTRAINT for every constraint not validated (an error
    /// names the first that fails).
    void validateAll() const
    {
        db.exec("DO $$ DECLARE r record; BEGIN FOR r IN SELECT cl.relname, co.conname FROM pg_constraint co "
                "JOIN pg_class cl ON cl.oid = co.conrelid WHERE NOT co.convalidated LOOP "
                "EXECUTE format('ALTER TABLE %I VALIDATE CONSTRAINT %I', r.relname, r.conname); END LOOP; END $$");
    }

    TFCheckRI &openWindow()
    {
        window = std::make_unique<TFCheckRI>(nullptr);
        // The unique_ptr owns the window. If closing it also deleted it, the pointer would later
        // delete it a second time.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        // Handles the events that show() has posted, so the test starts on a window that is
        // already laid out and shown.
        QApplication::processEvents();
        return *window;
    }

    /// "name=count" of every check with defects, in the frame's order (worst first).
    QStringList defects() const
    {
        // Reads the results of the last run, so TestAll() has to come first. A check whose result
        // is 0 is left out, which makes an empty list mean that no check found anything. Two lost
        // rows give an entry ending in "=2".
        QStringList out;
        kest::db::MemTable *t = window->frmQueryBot1->vt1;
        for (int r = 0; r < t->recordCount(); ++r)
            if (t->value(r, "TestResult").toLongLong() != 0)
                out << t->value(r, "QueryName").toString() + "=" + t->value(r, "TestResult").toString();
        return out;
    }

    /// The actions of the check of that name: "type:id".
    QStringList actionsOf(const QString &name) const
    {
        // Goes from the name to the TestID in vt1, then collects the rows of vt2 with that testid.
        // An unknown name leaves -1, which gives an empty list as long as no action carries that
        // id. If two checks had one name, the later row would win.
        kest::core::TfrmQueryBot *bot = window->frmQueryBot1;
        int test = -1;
        for (int r = 0; r < bot->vt1->recordCount(); ++r)
            if (bot->vt1->value(r, "QueryName").toString() == name)
                test = bot->vt1->value(r, "TestID").toInt();
        QStringList out;
        for (int r = 0; r < bot->vt2->recordCount(); ++r)
            if (bot->vt2->value(r, "testid").toInt() == test)
                out << bot->vt2->value(r, "type").toString() + ":" + bot->vt2->value(r, "id").toString();
        return out;
    }

    // Takes the first action of the type. The colon in the comparison keeps one type from matching
    // the start of a longer one, and "exec:12" gives 12. A missing action fails the test without
    // stopping it, and the caller goes on with -1.
    int actionId(const QString &name, const QString &type) const
    {
        for (const QString &a : actionsOf(name))
            if (a.startsWith(type + ":"))
                return a.section(':', 1).toInt();
        ADD_FAILURE() << "no " << type.toStdString() << " action for " << name.toStdString();
        return -1;
    }

    /// The list's columns, and its rows as "v|v" lines.
    QString listed() const
    {
        // Column names come from the grid and cells from the query, so a grid that kept the
        // columns of an earlier list would show in the comparison. A null cell is written as
        // nothing between two bars, and a list without rows gives the names alone.
        kest::db::PgQuery *q = window->qList;
        QStringList names;
        for (int c = 0; c < window->vList->columnCount(); ++c)
            names << window->vList->columnDef(c).field;
        QStringList rows;
        for (int r = 0; r < q->recordCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < q->fieldCount(); ++c)
                cells << q->textAt(r, c);
            rows << cells.join('|');
        }
        return names.join(',') + (rows.isEmpty() ? "" : " " + rows.join(' '));
    }

    // Declared before the module and the window, so it is destroyed after them even if TearDown
    // did not run to its end.
    TestDatabase db;
    std::unique_ptr<kest::test::ConnectedModule> module;
    std::unique_ptr<TFCheckRI> window;
    // The "key:id" calls noted by the handlers of SetUp, in the order in which they came. It grows
    // until a test clears it.
    QStringList opened;
};

} // namespace

TEST_F(CheckRITest, TheChecksCountListAndRepairWhatKeepsTheKeysFromValidating)
{
    // Older rows that point nowhere; the upgrade then adds their keys NOT VALID and
    // leaves out the unique key of a group's works.
    db.exec(R"(
        ALTER TABLE copyrightad DROP CONSTRAINT copyrightad_idoeu_fkey;
        ALTER TABLE rights DROP CONSTRAINT rights_idoeu_fkey;
        ALTER TABLE oegroupes DROP CONSTRAINT oegroupes_idgroupe_fkey;
        ALTER TABLE groupes DROP CONSTRAINT groupes_idagreement_fkey;
        ALTER TABLE soldes DROP CONSTRAINT soldes_idad_fkey;
        ALTER TABLE oegroupes DROP CONSTRAINT oegroupes_idoeu_idgroupe_key;
        INSERT INTO oeu (idoeu, titrelong, cocv) VALUES (1, 'Un', 'C1'), (2, 'Deux', 'C2');
        INSERT INTO ad (idad, nom, codecle) VALUES (7, 'Sept', 'K7');
        INSERT INTO groupes (idgroupe, nom, idagreement) VALUES (1, 'G', NULL), (2, 'G2', 77);
        INSERT INTO copyrightad (idcopyright, idoeu, idad, role) VALUES (1, 1, 7, 'A'), (2, 998, 7, 'A'), (3, 999, 7, 'C');
        INSERT INTO rights (idright, idoeu, amountpaid) VALUES (1, 1, 10.50), (2, 998, 20.25), (3, NULL, 4.00);
        INSERT INTO oegroupes (idoegroupe, idoeu, idgroupe) VALUES (1, 1, 1), (2, 1, 1), (3, 2, 1), (4, 2, 55);
        INSERT INTO soldes (idsolde, idad, newbalance) VALUES (1, 88, 5);
        INSERT INTO oad (cocv, codecle) VALUES ('C1', 'K7'), ('CX', 'K7'), ('C2', 'KX');
        SELECT upgradedb();
    )");
    // Five of the six dropped constraints are back, not validated. The sixth cannot be: rows 1 and
    // 2 of oegroupes both pair work 1 with group 1, and PostgreSQL has no NOT VALID form for a
    // unique constraint. The test stops here if this start is wrong, since all the counts below
    // rest on it.
    ASSERT_EQ(db.scalar("SELECT string_agg(conname, ',' ORDER BY conname) FROM pg_constraint WHERE NOT convalidated"),
              "copyrightad_idoeu_fkey,groupes_idagreement_fkey,oegroupes_idgroupe_fkey,rights_idoeu_fkey,"
              "soldes_idad_fkey");
    // Total and number of lines in one text, here 34.75 over 3 lines. A repair that deleted a line
    // or changed its amount would alter it.
    const QString money = "SELECT SUM(amountpaid) || '/' || COUNT(*) FROM rights";
    const QString amounts = db.scalar(money);

    TFCheckRI &w = openWindow();
    EXPECT_EQ(w.windowTitle(), "Test de l'intégrité référentielle");
    w.frmQueryBot1->TestAll();
    ASSERT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();
    EXPECT_EQ(defects(), (QStringList{"Référence perdue : copyrightad.idoeu → oeu=2",
                                      "Référence perdue : rights.idoeu → oeu=1",
                                      "Référence perdue : oegroupes.idgroupe → groupes=1",
                                      "Référence perdue : groupes.idagreement → agreements=1",
                                      "Référence perdue : soldes.idad → ad=1",
                                      "Liens par code sans œuvre (oad.cocv)=1",
                                      "Liens par code sans ayant droit (oad.codecle)=1",
                                      "Œuvres en double dans un groupe=1"}));

    // The lists: the row's own key and its records, the lost key under another name.
    const struct {
        const char *check;
        const char *rows;
    } lists[] = {
        {"Référence perdue : copyrightad.idoeu → oeu", "idcopyright,idad,idagreement,idoeu_absent 2|7||998 3|7||999"},
        {"Référence perdue : rights.idoeu → oeu", "idright,idgroupe,idbmdoc,idoeu_absent 2|||998"},
        {"Référence perdue : oegroupes.idgroupe → groupes", "idoegroupe,idoeu,idgroupe_absent 4|2|55"},
        {"Référence perdue : soldes.idad → ad", "idsolde,idad_absent 1|88"},
        {"Liens par code sans œuvre (oad.cocv)", "cocv,codecle CX|K7"},
        {"Œuvres en double dans un groupe", "idoegroupe,idgroupe,idoeu 2|1|1"},
    };
    for (const auto &l : lists) {
        SCOPED_TRACE(l.check);
        // The "cte" action puts its result in the window's list in place of the one before, so
        // listed() must be read before the next turn. The names hold accents and an arrow, hence
        // the UTF-8 conversion.
        w.frmQueryBot1->RunAction(actionId(QString::fromUtf8(l.check), "cte"));
        EXPECT_EQ(listed(), QString::fromUtf8(l.rows));
    }
    // What the server would not do on a delete is no repair: a balance of a holder
    // that is gone is only listed.
    EXPECT_EQ(actionsOf("Référence perdue : soldes.idad → ad").size(), 1);

    // Every repair offered, each confirmed.
    for (const QString &d : defects()) {
        // Cuts "name=count" back to the name that actionsOf() looks for, which works because no
        // check name holds an equals sign. The loop walks the list taken before the first repair,
        // so the repairs cannot change what it goes through.
        const QString name = d.section('=', 0, 0);
        for (const QString &a : actionsOf(name))
            if (a.startsWith("exec:")) {
                // The answer must be queued before the action runs, because the confirmation is
                // asked inside RunAction. One answer is queued for each repair.
                Dialogs::queueAnswer("Yes");
                w.frmQueryBot1->RunAction(a.section(':', 1).toInt());
            }
    }
    // Only the rows named went: the linked rows stay, no amount is lost.
    EXPECT_EQ(db.scalar(money), amounts);
    EXPECT_EQ(db.scalar("SELECT string_agg(idright || ':' || COALESCE(idoeu::text, '-'), ',' ORDER BY idright) FROM rights"),
              "1:1,2:-,3:-");
    EXPECT_EQ(db.scalar("SELECT string_agg(idcopyright::text, ',') FROM copyrightad"), "1");
    // Row 2 went as the second copy of the pair (1, 1) and row 4 because group 55 does not exist.
    // Row 1, the first of the pair, stays.
    EXPECT_EQ(db.scalar("SELECT string_agg(idoegroupe::text, ',' ORDER BY idoegroupe) FROM oegroupes"), "1,3");
    // Group 2 stays and its agreement 77 becomes null, so a group is not lost with its agreement.
    EXPECT_EQ(db.scalar("SELECT string_agg(idgroupe || ':' || COALESCE(idagreement::text, '-'), ',' ORDER BY idgroupe) "
                        "FROM groupes"),
              "1:-,2:-");
    // One row had an unknown work code and one an unknown holder code. Only the row with both
    // codes known remains.
    EXPECT_EQ(db.scalar("SELECT string_agg(cocv || ':' || codecle, ',' ORDER BY cocv) FROM oad"), "C1:K7");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM soldes"), "1");

    // The holder of the balance brought back by hand, every key validates and the
    // upgrade adds the unique key again.
    db.exec("INSERT INTO ad (idad, nom) VALUES (88, 'Retrouvé')");
    // The checks must run again, so that defects() reads counts taken after the repairs and after
    // holder 88 came back.
    w.frmQueryBot1->TestAll();
    EXPECT_TRUE(defects().isEmpty()) << defects().join('|').toStdString();
    validateAll();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pg_constraint WHERE NOT convalidated"), "0");
    // The upgrade can run a second time on the same database. With the repeated pair gone, nothing
    // stands in the way of the unique key it left out before.
    db.exec("SELECT upgradedb()");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pg_constraint WHERE conname = 'oegroupes_idoeu_idgroupe_key'"), "1");
}

TEST_F(CheckRITest, ACleanDatabaseShowsNoDefectAndEveryKeyHasItsCheck)
{
    TFCheckRI &w = openWindow();
    w.frmQueryBot1->TestAll();
    ASSERT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();
    EXPECT_TRUE(defects().isEmpty()) << defects().join('|').toStdString();

    // One check per foreign key of the schema, none for a key that is not there.
    QSet<QString> keys;
    kest::db::PgQuery q(kest::core::DM->PgConnection1);
    // Builds the same "table.column → table" text as the check names, so the two sets can be
    // compared directly. conkey[1] takes the first column of a key, and a key over several columns
    // would be named by that one alone.
    q.setSql("SELECT conrelid::regclass::text || '.' || a.attname || ' → ' || confrelid::regclass::text "
             "FROM pg_constraint co JOIN pg_attribute a ON a.attrelid = co.conrelid AND a.attnum = co.conkey[1] "
             "WHERE co.contype = 'f'");
    q.open();
    for (; !q.eof(); q.next())
        keys.insert("Référence perdue : " + q.field(0).asString());
    QSet<QString> checks;
    kest::db::MemTable *t = w.frmQueryBot1->vt1;
    for (int r = 0; r < t->recordCount(); ++r)
        if (t->value(r, "QueryName").toString().startsWith("Référence perdue : "))
            checks.insert(t->value(r, "QueryName").toString());
    // The fixed number catches a key and its check that vanish together, which the comparison of
    // the sets would let pass. It has to be changed along with the foreign keys of the schema.
    EXPECT_EQ(checks.size(), 109);
    EXPECT_EQ(checks, keys);
}

// Calls the list handler directly, without running a check, so each case controls exactly which
// statements reach the window and in what order.
TEST_F(CheckRITest, TheListShowsTheLastListAndOpensTheRecordsOfItsRowInColumnOrder)
{
    const struct Case {
        const char *label;
        QStringList statements; ///< list actions without parameter, in order
        const char *withParam;  ///< then one with a parameter ("" none)
        // Expected names of the grid's columns. Null skips the comparison, for the statement that
        // the server refuses.
        const char *columns;
        const char *opened;
        // Start of the one message expected, or an empty text when no dialog may appear.
        const char *said;
    } cases[] = {
        {"a work and a holder", {"SELECT 5 AS idoeu, 'Titre' AS titre, 7 AS idad"}, "", "idoeu,titre,idad",
         "idoeu:5,idad:7", ""},
        {"a null work", {"SELECT NULL::int AS \"IDOEU\", 7 AS idad"}, "", "IDOEU,idad", "idad:7", ""},
        {"the second list only", {"SELECT 1 AS a, 2 AS b, 3 AS c", "SELECT 9 AS idgroupe"}, "", "idgroupe",
         "idgroupe:9", ""},
        {"a parameter changes nothing", {"SELECT 5 AS idoeu"}, "SELECT 1 AS idad", "idoeu", "idoeu:5", ""},
        {"an empty list", {"SELECT 5 AS idoeu WHERE false"}, "", "idoeu", "", ""},
        {"no key column", {"SELECT 'x' AS titre"}, "", "titre", "", ""},
        {"a refused statement", {"SELECT nope FROM nowhere"}, "", nullptr, "", "Erreur : "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Dialogs::resetScript();
        opened.clear();
        // A new window for each case, so no list is left over from the case before. It lives on
        // the stack, so closing it must not delete it, hence the attribute turned off below.
        TFCheckRI w(nullptr);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        for (const QString &sql : c.statements)
            w.QueryBotCte(w.frmQueryBot1, {}, sql);
        // The action with a parameter runs last. Its columns would replace those of the list if it
        // were shown, so finding "idoeu" afterwards, and not "idad", proves that it was left
        // aside.
        if (*c.withParam)
            w.QueryBotCte(w.frmQueryBot1, "oeu", QString::fromLatin1(c.withParam));
        if (c.columns) {
            QStringList names;
            for (int col = 0; col < w.vList->columnCount(); ++col)
                names << w.vList->columnDef(col).field;
            EXPECT_EQ(names.join(','), c.columns);
        }
        // A row can be focused only when the query is open and has one. The double click follows
        // in any case, so the empty list and the refused statement also prove that it opens
        // nothing and adds no message.
        if (w.qList->isActive() && w.qList->recordCount() > 0)
            w.vList->setFocusedSourceRow(0);
        w.vListDblClick();
        EXPECT_EQ(opened.join(','), c.opened);
        if (*c.said) {
            // Stops before first() is called on an empty list. The server's text must come through
            // as well, which the name of the missing table shows.
            ASSERT_EQ(Dialogs::shownTexts().size(), 1);
            EXPECT_TRUE(Dialogs::shownTexts().first().startsWith(c.said)) << Dialogs::shownTexts().first().toStdString();
            EXPECT_TRUE(Dialogs::shownTexts().first().contains("nowhere"));
        } else {
            EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();
        }
    }
}
