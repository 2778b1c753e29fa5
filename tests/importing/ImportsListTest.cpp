// The imports list on PostgreSQL: imports of every type seeded by the tests,
// the states and colours of the list, the undo of each type with its
// confirmations, lock and cleanup, the rights date, the counter value, the
// server's work matching and the group per import.

#include "../core/CoreFixture.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "core/zelAskCounterValue.h"
#include "groups/Atelier2.h"
#include "importing/ListeImports.h"
#include "importing/MatchRights.h"
#include "listviews/ListRights.h"
#include "listviews/frameSmartList.h"
#include "platform/ui/VerticalGrid.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using kest::importing::TFAskDeleteImport;
using kest::importing::TFImports;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;
using kest::ui::Dialogs;

namespace {

// A null QString becomes the bare keyword NULL, while an empty but non-null one becomes ''. Quotes
// are doubled, so l'eau is written 'l''eau'.
QString lit(const QString &s)
{
    return s.isNull() ? QStringLiteral("NULL") : u'\'' + QString(s).replace(u'\'', QStringLiteral("''")) + u'\'';
}

class ImportsListTest : public ::testing::Test
{
protected:
    // The order matters: the module connects to the database just created, and DM must point to it
    // before the lookups load or a window opens. DM is a plain pointer; the fixture's module
    // member keeps the object alive. The dialog log is cleared last so that a test counts its own
    // dialogs.
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>();
        module = std::make_unique<ConnectedModule>(*db);
        kest::core::DM = module->dm.get();
        module->dm->plsController1LanguageChanged(); // the shared lookups
        supplier = scalar("INSERT INTO thirdparty (nom) VALUES ('Payeur') RETURNING idthirdparty").toInt();
        Dialogs::resetScript();
    }

    // Takes things down in the reverse order of SetUp: windows first, while DM and the connection
    // still exist, then the module, then the database.
    void TearDown() override
    {
        // The QPointer turns null when the window has already been destroyed, and deleting null
        // does nothing, so tests may delete or close the window themselves.
        delete window.data();
        // Catches the windows a test opened through the list, such as the group, matching and
        // rights windows.
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        Dialogs::resetScript();
        // Cleared before the module goes, so that the global does not keep the address of a
        // destroyed object.
        kest::core::DM = nullptr;
        module.reset();
        db.reset();
    }

    QString scalar(const QString &sql) const { return db->scalar(sql); }
    QString scalar(const char *sql) const { return db->scalar(QString::fromUtf8(sql)); }
    void exec(const QString &sql) const { db->exec(sql); }
    // The table name is pasted into the statement as it stands, and the table must have an
    // idimport column.
    int count(const QString &table, int idimport) const
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE idimport=%2").arg(table).arg(idimport)).toInt();
    }

    // Texts left as a null QString are stored as NULL, which is how the tests get an import
    // without label, file name or subtype.
    int newImport(const QString &itype, const QString &nomfic = QStringLiteral("f.csv"),
                  const QString &libelle = QStringLiteral("Relevé"), const QString &isubtype = QString())
    {
        // The four-argument arg() fills %1 to %4 in one pass, then the second call fills the
        // lowest marker left, %5. The texts given must therefore not contain markers such as %1
        // themselves.
        return scalar(QStringLiteral("INSERT INTO imports (itype,nomfic,libelle,isubtype,idthirdparty) "
                                     "VALUES (%1,%2,%3,%4,%5) RETURNING idimport")
                          .arg(lit(itype), lit(nomfic), lit(libelle), lit(isubtype))
                          .arg(supplier))
            .toInt();
    }

    /// A rights line of an import: columns and values as written in SQL.
    int line(int imp, const QString &columns = {}, const QString &values = {})
    {
        // Both lists are pasted in without a leading comma and must have the same length. For
        // example line(5, "idoeu", "7") inserts into (idimport,idthirdparty,idoeu) the values 5,
        // the supplier's id and 7. Texts among the values need their own SQL quotes.
        return scalar(QStringLiteral("INSERT INTO rights (idimport,idthirdparty%1) VALUES (%2,%3%4) RETURNING idright")
                          .arg(columns.isEmpty() ? QString() : u',' + columns)
                          .arg(imp)
                          .arg(supplier)
                          .arg(values.isEmpty() ? QString() : u',' + values))
            .toInt();
    }

    // With 0 the work gets a NULL idimport, which stands for a work that no import created.
    int work(int idimport = 0)
    {
        return scalar(QStringLiteral("INSERT INTO oeu (titrelong,idimport) VALUES ('Titre',%1) RETURNING idoeu")
                          .arg(idimport ? QString::number(idimport) : QStringLiteral("NULL")))
            .toInt();
    }

    // Gives the undo date as text, or an empty text while the import has not been undone, so the
    // tests can check isEmpty().
    QString undone(int imp) const
    {
        return scalar(QStringLiteral("SELECT COALESCE(unimportdate::text,'') FROM imports WHERE idimport=%1").arg(imp));
    }

    // Seed the imports before calling this, since the list is read on opening. The fixture tracks
    // one window at a time: a test that opens another deletes or closes the previous one first.
    TFImports *open()
    {
        window = new TFImports(nullptr);
        window->show();
        return window;
    }

    // Returns the row in the dataset, not in the grid; gridRowOf() translates it where a cell on
    // screen is needed. The result is -1 when the current filter leaves the import out.
    int rowOf(int id) const
    {
        kest::db::PgQuery *q = window->qImports;
        const int c = q->fieldIndex(QStringLiteral("idimport"));
        for (int r = 0; r < q->recordCount(); ++r)
            if (q->valueAt(r, c).toInt() == id)
                return r;
        return -1;
    }

    /// Selects the imports; the first one gets the focus.
    void select(const QList<int> &ids)
    {
        QList<int> rows;
        for (int id : ids) {
            const int r = rowOf(id);
            // A missing import is reported with its id but does not stop the test, so -1 is then
            // passed on to the grid.
            EXPECT_GE(r, 0) << "import " << id << " is not listed";
            rows << r;
        }
        window->gImports->selectSourceRows(rows);
        // Refreshes the enabled states at once, so the tests can read them right after the
        // selection.
        window->UpdateActions();
    }

    // Keeps the yes/no questions in the order they were shown and leaves out messages and alerts,
    // which the tests check separately.
    QStringList confirmations() const
    {
        QStringList out;
        for (const Dialogs::Shown &s : Dialogs::shown())
            if (s.kind == u"confirm")
                out << s.text;
        return out;
    }

    // Declared before the module because members are destroyed in reverse order: the database
    // outlives the connection made to it.
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ConnectedModule> module;
    // Follows the window without owning it; the tests or TearDown delete it.
    QPointer<TFImports> window;
    // Id of the third party created in SetUp; newImport() and line() write it in idthirdparty.
    int supplier = 0;
};

/// The name of the shared style a row takes ("" for none).
QString styleName(const std::optional<kest::ui::CellStyle> &style)
{
    if (!style)
        return {};
    const auto &r = kest::core::DM->cxStyleRepository1;
    // The style is compared by its values, not by address. The first entry with the same colours
    // and font flags gives the name.
    const std::pair<const char *, const kest::ui::CellStyle *> named[] = {
        {"cxsDeleted", &r.cxsDeleted}, {"cxsDisabled", &r.cxsDisabled}, {"cxs_orange", &r.cxs_orange},
        {"cxs_BoldRed", &r.cxs_BoldRed}};
    for (const auto &[name, s] : named)
        if (s->textColor == style->textColor && s->bold == style->bold && s->italic == style->italic
            && s->strikeOut == style->strikeOut && s->backgroundColor == style->backgroundColor)
            return QLatin1String(name);
    // A style that matches no entry gives "?" rather than "", so an unexpected style cannot pass
    // for no style.
    return QStringLiteral("?");
}

} // namespace

// Seeds one import per situation, then reads the list three ways: as first opened, with the filter
// lifted, and with the detailed status on. The state is a text of five counts, which the expected
// values check against the seeded lines.
TEST_F(ImportsListTest, StatesAndColoursFollowTheLinesAndTheSwitchesChooseWhatIsListed)
{
    // Which type or territory is taken does not matter; a non-null id is enough to make the line
    // count as matched.
    const int tor = scalar("SELECT MIN(idtypeofright) FROM typesofrights").toInt();
    const int ter = scalar("SELECT MIN(idterritoire) FROM territoires").toInt();
    const int w = work();
    // Two lines with the same labels, one with a songbook: 2 lines / 1 label
    // left for types, families and territories.
    const int red = newImport("RIGHTS");
    line(red, "typeofrights_text,familyofrights_text,country_text", "'PERF','Radio','FR'");
    line(red, "typeofrights_text,familyofrights_text,country_text", "'PERF','Radio','FR'");
    // The blank family is not counted, so families stay at 2 while types reach 3. The songbook
    // text moves this line from the fourth count to the fifth, giving 3/2/3/2/1.
    line(red, "typeofrights_text,familyofrights_text,country_text,songbook_text", "'PERF','  ','FR',' Recueil '");
    // Only families and territories left.
    const int orange = newImport("RIGHTS");
    // Type and work are set, so their counts are 0. The territory still counts as 1 although the
    // line has no country text: the missing id is what matters.
    line(orange, QStringLiteral("idtypeofright,idoeu,familyofrights_text"), QStringLiteral("%1,%2,'TV'").arg(tor).arg(w));
    const int matched = newImport("RIGHTS");
    line(matched, QStringLiteral("idtypeofright,idoeu,idterritoire"), QStringLiteral("%1,%2,%3").arg(tor).arg(w).arg(ter));
    const int empty = newImport("RIGHTS");
    const int locked = newImport("RIGHTS");
    // A line with nothing filled in counts for type, territory and work but not for family or
    // songbook, hence 1/0/1/1/0.
    line(locked);
    exec(QStringLiteral("UPDATE imports SET lockeddate=CURRENT_DATE WHERE idimport=%1").arg(locked));
    const int gone = newImport("RIGHTS");
    line(gone);
    exec(QStringLiteral("UPDATE imports SET unimportdate=now() WHERE idimport=%1").arg(gone));

    open();
    auto state = [this](int id) {
        return window->qImports->valueAt(rowOf(id), window->qImports->fieldIndex(QStringLiteral("importstate"))).toString();
    };
    // The colour is read from the grid, which has its own row numbers, hence the two translations:
    // import id to dataset row, then to grid row.
    auto colour = [this](int id) {
        return styleName(window->gImports->cellStyleOf(window->gImports->gridRowOf(rowOf(id)), QStringLiteral("itype")));
    };
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Liste des imports"));
    EXPECT_EQ(window->qImports->recordCount(), 4); // active ones only
    EXPECT_EQ(rowOf(locked), -1);
    EXPECT_EQ(rowOf(gone), -1);

    // "fast" is the state shown at first and "slow" the one after the detailed status is switched
    // on.
    struct Case {
        const char *name;
        int id;
        const char *fast;
        const char *slow;
        const char *colour;
    };
    // The five counts follow the type, family, territory, work and songbook of the lines. The fast
    // form counts lines, the slow one distinct labels: the three 'PERF' lines give 3, then 1. Only
    // the first import differs between the two, as no other has more than one line.
    const Case cases[] = {
        {"unmatched labels", red, "3/2/3/2/1", "1/1/1/1/1", "cxs_BoldRed"},
        {"families and territories left", orange, "0/1/1/0/0", "0/1/1/0/0", "cxs_orange"},
        {"all matched", matched, "0/0/0/0/0", "0/0/0/0/0", ""},
        {"no lines", empty, "", "", ""},
        {"locked", locked, "1/0/1/1/0", "1/0/1/1/0", "cxsDisabled"},
        {"undone", gone, "1/0/1/1/0", "1/0/1/1/0", "cxsDeleted"},
    };
    window->bDistractionFreeMode->trigger(); // up: every import
    EXPECT_EQ(window->qImports->recordCount(), 6);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state(c.id), QLatin1String(c.fast));
        EXPECT_EQ(colour(c.id), QLatin1String(c.colour));
    }
    window->BDetailedStatus->trigger();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state(c.id), QLatin1String(c.slow));
    }
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
}

// Checks which actions are enabled for a given selection. Matching and viewing rights need a
// single import of a rights type, the date change accepts several, and the undo looks at the lock
// and, for catalogues, at the subtype. Group creation stays enabled even with nothing selected.
TEST_F(ImportsListTest, ActionsFollowTheFocusedImportAndTheSelection)
{
    const int rights = newImport("RIGHTS");
    const int rights2 = newImport("DDIRECTS");
    const int bulk = newImport("BulkImport");
    // The two catalogues differ in their subtype alone, so that is what makes one undoable and the
    // other not.
    const int main = newImport("CATALOGUE", "c.xlsx", "Cat", "Principale");
    const int other = newImport("CATALOGUE", "c.xlsx", "Cat", "Autre");
    const int locked = newImport("REPARTDG");
    exec(QStringLiteral("UPDATE imports SET lockeddate=CURRENT_DATE WHERE idimport=%1").arg(locked));
    open();
    // Without this the locked import is not listed and could not be selected.
    window->bDistractionFreeMode->trigger();

    struct Case {
        const char *name;
        QList<int> selection;
        bool match, date, undo;
    };
    const Case cases[] = {
        {"one rights import", {rights}, true, true, true},
        {"two rights imports", {rights, rights2}, false, true, true},
        {"bulk import", {bulk}, false, false, true},
        {"main catalogue", {main}, false, false, true},
        {"other catalogue", {other}, false, false, false},
        {"locked statement", {locked}, true, true, false},
        {"nothing", {}, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.selection.isEmpty())
            window->gImports->clearSelection();
        else
            select(c.selection);
        // Needed for the empty selection, which does not go through select() and its own refresh.
        window->UpdateActions();
        EXPECT_EQ(window->aDoMatch->isEnabled(), c.match);
        EXPECT_EQ(window->aChangeDate->isEnabled(), c.date);
        EXPECT_EQ(window->aUnimport->isEnabled(), c.undo);
        // The rights of one import are viewed where its lines are matched.
        EXPECT_EQ(window->aViewRights->isEnabled(), c.match);
        EXPECT_TRUE(window->aCreateGroup->isEnabled());
    }
}

// Undoes four imports in one run. Each type has its own table to empty besides the rights lines,
// and the import locked in the meantime must be passed over without a word while the ones around
// it are still undone.
TEST_F(ImportsListTest, UndoDeletesWhatEachTypeCreatedAndSkipsLockedImportsSilently)
{
    const int dg = newImport("REPARTDG");
    exec(QStringLiteral("INSERT INTO repartdg (idimport) VALUES (%1)").arg(dg));
    line(dg);
    const int pho = newImport("REPARTPHO");
    exec(QStringLiteral("INSERT INTO repartphono (idimport) VALUES (%1)").arg(pho));
    line(pho);
    const int bulk = newImport("BulkImport", "b.csv", QString());
    exec(QStringLiteral("INSERT INTO bulkdata (idimport,data) VALUES (%1,'x'),(%1,'y')").arg(bulk));
    const int locked = newImport("REPARTDG");
    exec(QStringLiteral("INSERT INTO repartdg (idimport) VALUES (%1)").arg(locked));
    line(locked);
    open();
    // The lock stands between the list and the undo: taken after the list was read.
    exec(QStringLiteral("UPDATE imports SET lockeddate=CURRENT_DATE WHERE idimport=%1").arg(locked));
    // The locked import is placed among the others so that the run has to carry on past it.
    select({dg, locked, pho, bulk});
    // Three answers for four imports: the locked one must not ask anything.
    Dialogs::queueAnswers({"Yes", "Yes", "Yes"});
    window->aUnimportExecute();

    EXPECT_EQ(confirmations(), QStringList(3, QStringLiteral("Désimporter ce fichier ?")));
    // Counting every kind of dialog also rules out a message about the locked import.
    EXPECT_EQ(Dialogs::shown().size(), 3) << Dialogs::shownTexts().join(" | ").toStdString();
    struct Case {
        const char *name;
        int id;
        const char *table;
        int left;
        bool undone;
    };
    const Case cases[] = {
        {"society lines", dg, "repartdg", 0, true},  {"its rights", dg, "rights", 0, true},
        {"phono lines", pho, "repartphono", 0, true}, {"its rights", pho, "rights", 0, true},
        {"bulk rows", bulk, "bulkdata", 0, true},    {"locked", locked, "repartdg", 1, false},
        {"locked rights", locked, "rights", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(count(QLatin1String(c.table), c.id), c.left);
        EXPECT_EQ(undone(c.id).isEmpty(), !c.undone);
    }
    // The imports rows stay; the list shows the active ones.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imports").toInt(), 4);
    // Three imports are undone and one is locked, and the list leaves out both kinds by default.
    EXPECT_EQ(window->qImports->recordCount(), 0);
    // The audit trail is on again for the shared session.
    kest::db::PgQuery audit(kest::core::DM->PgConnection1);
    // The setting belongs to a database session, so it is read over the data module's own
    // connection. The second argument makes PostgreSQL return NULL instead of an error for a
    // setting that was never made, so the text FALSE shows that it was set and then switched off.
    audit.setSql(QStringLiteral("SELECT current_setting('myvars.skipaudit', true)"));
    audit.open();
    EXPECT_EQ(audit.field(0).asString(), QStringLiteral("FALSE"));
}

// The rights undo asks through its own dialog, with one switch for the works the import created
// and one for its codes. The lines go whenever the undo is confirmed; works and codes go when
// their switch is on.
TEST_F(ImportsListTest, RightsUndoFollowsTheSwitchesAndACancelLeavesEverything)
{
    // "go" is the answer given to the dialog, "works" and "codes" are the positions of its
    // switches, and the "Left" fields are the rows still carrying the import's id afterwards.
    struct Case {
        const char *name;
        bool go, works, codes;
        int linesLeft, worksLeft, codesLeft;
        bool undone;
        bool otherLineKeepsItsWork;
    };
    const Case cases[] = {
        {"cancelled", false, false, false, 1, 1, 1, false, true},
        {"both switches off", true, false, false, 0, 1, 1, true, true},
        {"works and codes", true, true, true, 0, 0, 0, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The database is kept between passes, so each pass seeds its own import and checks by id.
        const int imp = newImport("RIGHTS", "r.csv");
        const int w = work(imp);
        exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu,codetype,code,idimport) VALUES (%1,'ISWC','T1',%2)")
                 .arg(w)
                 .arg(imp));
        line(imp, "idoeu", QString::number(w));
        // A line of another import matched to the work this import created.
        const int otherImp = newImport("RIGHTS");
        // When the work is deleted this line must stay and merely lose its idoeu; it belongs to an
        // import that is not being undone.
        const int other = line(otherImp, "idoeu", QString::number(w));
        open();
        select({imp});
        QString asked;
        QString worksCaption, codesCaption;
        // Stands in for the user: it receives the prepared dialog, reads its texts, sets the
        // switches and returns whether to go on. It captures locals by reference, which works
        // because the window is deleted before the pass ends.
        window->askDeleteImport = [&](TFAskDeleteImport &dlg) {
            asked = dlg.lAsk->text();
            worksCaption = dlg.swDeleteWorks->text();
            codesCaption = dlg.swDeleteCodes->text();
            // Both switches must start off, so that works and codes are kept unless the user asks
            // otherwise.
            EXPECT_FALSE(dlg.swDeleteWorks->isChecked());
            EXPECT_FALSE(dlg.swDeleteCodes->isChecked());
            dlg.swDeleteWorks->setChecked(c.works);
            dlg.swDeleteCodes->setChecked(c.codes);
            return c.go;
        };
        window->aUnimportExecute();
        // Also holds for the cancelled case, since the texts are read before the answer is given.
        EXPECT_EQ(asked, QStringLiteral("Vous allez supprimer l'import n°%1 : r.csv").arg(imp));
        EXPECT_EQ(worksCaption, QStringLiteral("- 1 œuvre(s)"));
        EXPECT_EQ(codesCaption, QStringLiteral("- 1 code(s)"));
        EXPECT_EQ(count(QStringLiteral("rights"), imp), c.linesLeft);
        EXPECT_EQ(count(QStringLiteral("oeu"), imp), c.worksLeft);
        EXPECT_EQ(count(QStringLiteral("codesoeuvres"), imp), c.codesLeft);
        EXPECT_EQ(undone(imp).isEmpty(), !c.undone);
        // The query yields a boolean, which scalar() returns as "t" or "f".
        EXPECT_EQ(scalar(QStringLiteral("SELECT idoeu IS NOT NULL FROM rights WHERE idright=%1").arg(other)),
                  c.otherLineKeepsItsWork ? "t" : "f");
        // The question went through the hook, so no standard confirmation may appear in the log.
        EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
        // Lets the next pass open a fresh list that reads the newly seeded imports.
        delete window.data();
    }
}

TEST_F(ImportsListTest, CatalogueUndoAsksTwiceOnlyWhenItsWorksCarryMatchedLines)
{
    // "questions" is the number of confirmations expected; with 2, the second one is the text
    // about matched rights.
    struct Case {
        const char *name;
        bool matchedLine;
        QStringList answers;
        int questions;
        bool undone;
    };
    const QString matchedQuestion = QStringLiteral(
        "Des œuvres de cet import ont des droits rattachés, le désimport de ce catalogue va annuler les "
        "correspondances de ces droits. Voulez-vous désimporter malgré tout ?");
    const Case cases[] = {
        {"no matched line", false, {"Yes"}, 1, true},
        {"matched line, confirmed", true, {"Yes", "Yes"}, 2, true},
        {"matched line, declined", true, {"Yes", "Cancel"}, 2, false},
        {"declined at once", false, {"Cancel"}, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The subtype matters: the undo is disabled for the catalogue seeded as 'Autre' in the
        // test of the actions.
        const int cat = newImport("CATALOGUE", "cat.xlsx", "Catalogue", "Principale");
        const int w = work(cat);
        exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu,codetype,code,idimport) VALUES (%1,'ISWC','T2',%2)")
                 .arg(w)
                 .arg(cat));
        exec(QStringLiteral("INSERT INTO importdetails (idimport,message) VALUES (%1,'ok')").arg(cat));
        const int kept = scalar(QStringLiteral("INSERT INTO ad (nom,idimport) VALUES ('Gardé',%1) RETURNING idad").arg(cat)).toInt();
        const int dropped = scalar(QStringLiteral("INSERT INTO ad (nom,idimport) VALUES ('Parti',%1) RETURNING idad").arg(cat)).toInt();
        exec(QStringLiteral("INSERT INTO codesad (idad,code,codetype,idimport) VALUES (%1,'123','IPI',%2)").arg(dropped).arg(cat));
        exec(QStringLiteral("INSERT INTO copyrightad (idoeu,idad,idimport) VALUES (%1,%2,%3),(%1,%4,%3)")
                 .arg(w)
                 .arg(kept)
                 .arg(cat)
                 .arg(dropped));
        // The kept actor also holds a line of a work entered by hand.
        const int own = work();
        // Has no idimport, so count() does not see it. It is the one thing that separates the kept
        // actor from the dropped one.
        exec(QStringLiteral("INSERT INTO copyrightad (idoeu,idad) VALUES (%1,%2)").arg(own).arg(kept));
        int matched = 0;
        // The matched line belongs to another import, so it must survive the undo of the
        // catalogue.
        if (c.matchedLine)
            matched = line(newImport("RIGHTS"), "idoeu", QString::number(w));
        open();
        select({cat});
        Dialogs::queueAnswers(c.answers);
        window->aUnimportExecute();

        QStringList expected{QStringLiteral("Désimporter ce fichier ?")};
        if (c.questions == 2)
            expected << matchedQuestion;
        EXPECT_EQ(confirmations(), expected);
        EXPECT_EQ(undone(cat).isEmpty(), !c.undone);
        // Despite its name this is the number of rows expected for the dropped actor: 0 after the
        // undo, 1 when it was declined.
        const int gone = c.undone ? 0 : 1;
        for (const char *table : {"oeu", "codesoeuvres", "importdetails", "copyrightad", "codesad"}) {
            SCOPED_TRACE(table);
            EXPECT_EQ(count(QLatin1String(table), cat), c.undone ? 0 : (QLatin1String(table) == "copyrightad" ? 2 : 1));
        }
        // The actor with a line outside the import stays, detached; the other goes.
        EXPECT_EQ(scalar(QStringLiteral("SELECT COALESCE(idimport::text,'-') FROM ad WHERE idad=%1").arg(kept)),
                  c.undone ? QStringLiteral("-") : QString::number(cat));
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM ad WHERE idad=%1").arg(dropped)).toInt(), gone);
        // The rights line itself stays and only its link to the deleted work is cleared; "-"
        // stands for NULL.
        if (c.matchedLine)
            EXPECT_EQ(scalar(QStringLiteral("SELECT COALESCE(idoeu::text,'-') FROM rights WHERE idright=%1").arg(matched)),
                      c.undone ? QStringLiteral("-") : QString::number(w));
        delete window.data();
        // Empties the log, otherwise confirmations() would also return the questions of the
        // earlier passes.
        Dialogs::resetScript();
    }
}

TEST_F(ImportsListTest, AnUndoneImportUndoneAgainGetsANewDate)
{
    const int active = newImport("RIGHTS");
    line(active);
    const int old = newImport("BulkImport", "b.csv", QString());
    exec(QStringLiteral("UPDATE imports SET unimportdate='2020-01-01' WHERE idimport=%1").arg(old));
    open();
    // Undone imports are hidden at first and must be listed to be selected.
    window->bDistractionFreeMode->trigger();
    select({active, old});
    EXPECT_TRUE(window->aUnimport->isEnabled()); // the focused import decides
    // The two imports ask in different ways: the rights import through this hook, the bulk import
    // through the standard confirmation answered by the queue.
    window->askDeleteImport = [](TFAskDeleteImport &) { return true; };
    Dialogs::queueAnswer("Yes");
    window->aUnimportExecute();
    EXPECT_EQ(count(QStringLiteral("rights"), active), 0);
    EXPECT_FALSE(undone(active).isEmpty());
    EXPECT_GT(undone(old), QStringLiteral("2020-01-01"));
}

// The undo of an import has to be all or nothing. A trigger refuses the second of its deletes, so
// the first one must be rolled back, and the failure must not keep the following import from being
// undone.
TEST_F(ImportsListTest, AnUndoWhoseStatementFailsLeavesTheImportAsItWas)
{
    const int dg = newImport("REPARTDG");
    exec(QStringLiteral("INSERT INTO repartdg (idimport) VALUES (%1)").arg(dg));
    line(dg);
    const int next = newImport("BulkImport", "b.csv", QString());
    exec(QStringLiteral("INSERT INTO bulkdata (idimport,data) VALUES (%1,'x')").arg(next));
    // The rights lines refuse to go, after the society lines went.
    exec(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
                        "'lignes protégées'; END $$; CREATE TRIGGER refuse BEFORE DELETE ON rights FOR EACH ROW "
                        "EXECUTE FUNCTION refuse()"));
    open();
    // The failing import comes with a second one, so the test can see whether the run goes on
    // after an error.
    select({dg, next});
    Dialogs::queueAnswers({"Yes", "Yes"});
    window->aUnimportExecute();

    // The society lines had already been deleted when the trigger raised its error, so finding the
    // row again shows the rollback.
    EXPECT_EQ(count(QStringLiteral("repartdg"), dg), 1);
    EXPECT_EQ(count(QStringLiteral("rights"), dg), 1);
    EXPECT_TRUE(undone(dg).isEmpty());
    // One message, for the refused statement; the next import is undone.
    QStringList messages;
    // The two confirmations are in the same log and are left out here.
    for (const Dialogs::Shown &s : Dialogs::shown())
        if (s.kind == u"message")
            messages << s.text;
    ASSERT_EQ(messages.size(), 1) << messages.join(" | ").toStdString();
    // The server's own text must reach the user.
    EXPECT_TRUE(messages.first().contains(QStringLiteral("lignes protégées"))) << messages.first().toStdString();
    EXPECT_EQ(count(QStringLiteral("bulkdata"), next), 0);
    // PostgreSQL refuses further statements in a failed transaction until it is rolled back, so
    // this undo also depends on that rollback.
    EXPECT_FALSE(undone(next).isEmpty());
    // The session is usable and audited again.
    EXPECT_FALSE(kest::core::DM->PgConnection1->inTransaction());
}

// Here the trigger ends its own server session in the middle of the undo. The sleep that follows
// keeps the statement running while the termination takes effect, so the delete cannot finish
// first. With no connection left, trying the other import would merely repeat the error.
TEST_F(ImportsListTest, AnUndoCutByALostConnectionStopsAtTheFirstFailureWithOneMessage)
{
    const int first = newImport("REPARTDG");
    const int second = newImport("REPARTDG");
    for (int imp : {first, second}) {
        exec(QStringLiteral("INSERT INTO repartdg (idimport) VALUES (%1)").arg(imp));
        line(imp);
    }
    // The session dies while the rights lines go, after the society lines went.
    exec(QStringLiteral("CREATE FUNCTION die() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM "
                        "pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); RETURN OLD; END $$; "
                        "CREATE TRIGGER die BEFORE DELETE ON rights FOR EACH ROW EXECUTE FUNCTION die()"));
    open();
    select({first, second});
    // Two answers are ready, so the missing second question comes from the run stopping and not
    // from a lack of answers.
    Dialogs::queueAnswers({"Yes", "Yes"});
    window->aUnimportExecute();

    // One confirmation and one message, the connection's own: the other import is not tried.
    QStringList kinds;
    for (const Dialogs::Shown &s : Dialogs::shown())
        kinds << s.kind;
    // Must stop the test on a mismatch, because the next check reads the last entry of the log.
    ASSERT_EQ(kinds, QStringList({"confirm", "message"})) << Dialogs::shownTexts().join(" | ").toStdString();
    EXPECT_TRUE(Dialogs::shown().last().text.startsWith(QStringLiteral("Connection lost")))
        << Dialogs::shown().last().text.toStdString();
    // Both imports as they were.
    for (int imp : {first, second}) {
        // The server discards the open transaction when its session ends, so the deleted society
        // line is back.
        EXPECT_EQ(count(QStringLiteral("repartdg"), imp), 1);
        EXPECT_EQ(count(QStringLiteral("rights"), imp), 1);
        EXPECT_TRUE(undone(imp).isEmpty());
    }
}

// One scenario in three steps, each relying on the one before: two imports are locked, a different
// pair is unlocked, then the cleanup runs on what remains. After the first two steps only
// emptyActive is still locked.
TEST_F(ImportsListTest, LockUnlockAndCleanup)
{
    const int a = newImport("RIGHTS");
    line(a);
    const int emptyActive = newImport("RIGHTS");
    const int emptyLocked = newImport("RIGHTS");
    exec(QStringLiteral("UPDATE imports SET lockeddate='2021-05-01' WHERE idimport=%1").arg(emptyLocked));
    const int emptyUndone = newImport("RIGHTS");
    exec(QStringLiteral("UPDATE imports SET unimportdate='2020-01-01' WHERE idimport=%1").arg(emptyUndone));
    const int emptyBulk = newImport("BulkImport");
    open();
    select({a, emptyActive});
    window->aLockExecute();
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM imports WHERE lockeddate=CURRENT_DATE")).toInt(), 2);
    EXPECT_EQ(window->qImports->recordCount(), 1); // only the bulk import is still active
    // The imports just locked have left the list, so the filter is lifted before they can be
    // selected again.
    window->bDistractionFreeMode->trigger();
    // One lock was taken today and the other dates from 2021; both must be removed.
    select({a, emptyLocked});
    window->aUnlockExecute();
    // Aggregating the ids shows which import is still locked, not just how many are.
    EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(idimport::text, ',' ORDER BY idimport) FROM imports "
                                    "WHERE lockeddate IS NOT NULL")),
              QString::number(emptyActive));

    // Marks the rights imports without lines as undone. A lock does not protect them, and one
    // undone in 2020 gets a new date. Imports with lines or of another type are left alone.
    window->aCleanupExecute();
    struct Case {
        const char *name;
        int id;
        bool stamped;
    };
    const Case cases[] = {{"with lines", a, false}, {"empty, locked earlier", emptyActive, true},
                          {"empty", emptyLocked, true}, {"undone before", emptyUndone, true},
                          {"not a rights import", emptyBulk, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing a missing date gives NULL, which scalar() returns as "<null>"; this is how an
        // import that was not stamped is told from one stamped within the last hour.
        EXPECT_EQ(scalar(QStringLiteral("SELECT unimportdate > now() - interval '1 hour' FROM imports WHERE "
                                        "idimport=%1")
                             .arg(c.id)),
                  c.stamped ? "t" : (c.id == a || c.id == emptyBulk ? "<null>" : "f"));
    }
    // One alert for the whole test: locking and unlocking show nothing.
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown().first().kind, QStringLiteral("alert"));
    EXPECT_EQ(Dialogs::shown().first().caption, QStringLiteral("Nettoyage"));
    EXPECT_EQ(Dialogs::shown().first().text, QStringLiteral("La liste des imports a été nettoyée"));
}

// The date typed goes to the rightsdate of the selected imports and to the date_paid of their
// lines. If the selection holds a type without rights, the action is refused before any date is
// asked.
TEST_F(ImportsListTest, RightsDateMovesEverySelectedImportAndItsLines)
{
    const int a = newImport("RIGHTS");
    line(a);
    line(a);
    const int b = newImport("DDIRECTS");
    line(b);
    const int bulk = newImport("BulkImport");
    open();
    select({a, b});
    Dialogs::queueAnswer("2024-03-31");
    window->aChangeDateExecute();
    EXPECT_EQ(Dialogs::shown().first().caption, QStringLiteral("Changer la date des droits"));
    EXPECT_EQ(Dialogs::shown().first().text, QStringLiteral("Indiquez la nouvelle date à laquelle associer ces droits"));
    EXPECT_EQ(scalar("SELECT string_agg(DISTINCT rightsdate::text, ',') FROM imports WHERE itype<>'BulkImport'"),
              "2024-03-31");
    // Two lines from the first import and one from the second.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM rights WHERE date_paid='2024-03-31'").toInt(), 3);

    Dialogs::resetScript();
    // The second import would be accepted on its own; the bulk import beside it is enough for the
    // refusal.
    select({bulk, a});
    window->aChangeDateExecute();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Type d'import incorrect"});
}

// Changes the amount received for an import and spreads it over the lines in proportion to
// amountpaidincurrency. The lines hold 1 and 2 in currency, total 3, so 300 becomes 300*1/3=100
// and 300*2/3=200. An empty amount or currency leaves that part unchanged.
TEST_F(ImportsListTest, CounterValue)
{
    struct Case {
        const char *name;
        QStringList currencies; ///< one line each; a null text: no currency
        const char *proposed;
        const char *typedAmount;
        const char *typedCurrency;
        const char *montant;  ///< imports.montant afterwards
        const char *amounts;  ///< the lines' amountpaid afterwards
        const char *currency; ///< the lines' currencies afterwards
    };
    // A currency is proposed only when the lines all have the same one; a line without currency is
    // enough to leave the field empty. In "currency only" the amounts stay 0.5 and 1 and montant
    // stays 7.
    const Case cases[] = {
        {"two currencies: amounts only", {"USD", "GBP"}, "", "300", "", "300", "100,200", "GBP,USD"},
        {"no currency", {QString(), QString()}, "", "30", "", "30", "10,20", "-,-"},
        {"one currency among lines without", {"USD", QString()}, "", "3", "", "3", "1,2", "USD,-"},
        {"one currency", {"USD", "USD"}, "USD", "600", "USD", "600", "200,400", "USD,USD"},
        {"currency only", {"USD", "USD"}, "USD", "", "CHF", "7", "0.5,1", "CHF,CHF"},
        {"decimal comma", {"USD", "USD"}, "USD", "1,5", "", "1.5", "0.5,1", "USD,USD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int imp = newImport("RIGHTS");
        // The 7 differs on purpose from the lines' total of 1.5: it shows that the proposed amount
        // comes from the lines, and that montant is kept when no amount is typed.
        exec(QStringLiteral("UPDATE imports SET montant=7, montantdevise=3 WHERE idimport=%1").arg(imp));
        // Line i gets 0.5*(i+1) as amount and i+1 in currency: 0.5 for 1, then 1 for 2.
        for (int i = 0; i < c.currencies.size(); ++i)
            line(imp, "amountpaid,amountpaidincurrency,currency",
                 QStringLiteral("%1,%2,%3").arg(0.5 * (i + 1)).arg(i + 1).arg(lit(c.currencies[i])));
        open();
        select({imp});
        QString proposedAmount, proposedCurrency, caption;
        window->askCounterValue = [&](kest::TFAskCounterValue &dlg) {
            caption = dlg.windowTitle();
            proposedAmount = dlg.EMontant->text();
            proposedCurrency = dlg.EDevise->text();
            dlg.EMontant->setText(QLatin1String(c.typedAmount));
            dlg.EDevise->setText(QLatin1String(c.typedCurrency));
            return true;
        };
        window->aChangeCounterValueExecute();
        EXPECT_EQ(caption, QStringLiteral("Changer le montant"));
        // The sum 0.5+1, written with a decimal comma.
        EXPECT_EQ(proposedAmount, QStringLiteral("1,5"));
        EXPECT_EQ(proposedCurrency, QLatin1String(c.proposed));
        // The total in currency must stay 3 whatever is typed.
        EXPECT_EQ(scalar(QStringLiteral("SELECT montant::text || '/' || montantdevise::text FROM imports WHERE idimport=%1").arg(imp)),
                  QLatin1String(c.montant) + QStringLiteral("/3"));
        EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(amountpaid::text, ',' ORDER BY amountpaid) FROM rights WHERE idimport=%1").arg(imp)),
                  QLatin1String(c.amounts));
        // PostgreSQL sorts NULL last in ascending order, which is why "USD,-" has the dash at the
        // end.
        EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(COALESCE(currency,'-'), ',' ORDER BY currency) FROM rights WHERE idimport=%1").arg(imp)),
                  QLatin1String(c.currency));
        EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
        delete window.data();
    }
}

// Four reasons to refuse, three of them found before the dialog opens. None may change an amount.
TEST_F(ImportsListTest, CounterValueRefusals)
{
    const int zero = newImport("RIGHTS");
    // The currency total is the divisor when the amount is spread, so a total of 0 leaves nothing
    // to share by.
    line(zero, "amountpaid,amountpaidincurrency,currency", "5,0,'USD'");
    const int other = newImport("RIGHTS");
    line(other, "amountpaid,amountpaidincurrency", "5,5");
    const int bulk = newImport("BulkImport");
    open();
    bool asked = false;
    // Notes that the dialog was reached and types a text that is not a number, which matters in
    // the last case alone.
    window->askCounterValue = [&](kest::TFAskCounterValue &dlg) {
        asked = true;
        dlg.EMontant->setText(QStringLiteral("douze"));
        return true;
    };
    struct Case {
        const char *name;
        QList<int> selection;
        const char *message;
        bool asked;
    };
    const Case cases[] = {
        {"two rows", {zero, other}, "SelectedRecordCount <> 1", false},
        {"wrong type", {bulk}, "Type d'import incorrect", false},
        {"zero total", {zero}, "Le montant en devises est nul, opération impossible.", false},
        {"not a number", {other}, "Exception: 'douze' is not a valid floating point value", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dialogs::resetScript();
        asked = false;
        select(c.selection);
        window->aChangeCounterValueExecute();
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(asked, c.asked);
    }
    // Each of the two lines still has its seeded 5.
    EXPECT_EQ(scalar("SELECT string_agg(amountpaid::text, ',') FROM rights"), "5,5");
    // newImport() leaves montant NULL, so a value here could only come from a refused change.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imports WHERE montant IS NOT NULL").toInt(), 0);
}

TEST_F(ImportsListTest, AutomaticMatchingSendsTheSelectedIdsToEachCall)
{
    exec("CREATE TABLE calls (n serial, fn text, arg text);"
         "CREATE OR REPLACE FUNCTION automatchworks(p_ids text) RETURNS integer LANGUAGE sql AS "
         "$$ INSERT INTO calls (fn,arg) VALUES ('automatchworks',p_ids) RETURNING 0 $$;"
         "CREATE OR REPLACE FUNCTION createmissingcodes(p_ids text) RETURNS integer LANGUAGE sql AS "
         "$$ INSERT INTO calls (fn,arg) VALUES ('createmissingcodes',p_ids) RETURNING 0 $$;");
    // Fixed ids let the expected argument be written out in full.
    for (int id : {12, 13, 15, 20})
        exec(QStringLiteral("INSERT INTO imports (idimport,itype,nomfic) VALUES (%1,'RIGHTS','f%1.csv')").arg(id));
    open();
    // Selected out of order and without 13: the ids must be sent in ascending order, without
    // filling the gap.
    select({20, 12, 15});
    window->aAutoMatchWorksExecute();
    // Works are matched a second time after the missing codes have been created, with the same ids
    // in the three calls.
    EXPECT_EQ(scalar("SELECT string_agg(fn || ' ' || arg, ' | ' ORDER BY n) FROM calls"),
              "automatchworks {12,15,20} | createmissingcodes {12,15,20} | automatchworks {12,15,20}");
    exec("DELETE FROM calls");
    window->gImports->clearSelection();
    // With nothing selected the action must do nothing at all, rather than call the server with an
    // empty list.
    window->aAutoMatchWorksExecute();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM calls").toInt(), 0);
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
}

// Creates a group per selected import, holding a condition on the import's id. A single import
// opens its group without a message; for several, a message gives the number and only the last
// group created is opened.
TEST_F(ImportsListTest, OneGroupPerImportNamedEvenWithoutLabelAndTheLastOneOpens)
{
    const int a = newImport("RIGHTS", "a.csv", "Relevé A");
    const int w = work();
    line(a, "idoeu", QString::number(w));
    const int bulk = newImport("BulkImport", "b.csv", QString());
    const int bare = newImport("RIGHTS", QString(), QString());
    open();

    select({a});
    window->aCreateGroupExecute();
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
    // The highest id is the group just created; it also serves below to tell the later groups from
    // this one.
    const int first = scalar("SELECT MAX(idgroupe) FROM groupes").toInt();
    EXPECT_EQ(scalar(QStringLiteral("SELECT nom || '|' || dynamiccondition || '|' || idtypegroupe FROM groupes "
                                    "WHERE idgroupe=%1").arg(first)),
              QStringLiteral("Import %1 - Relevé A - a.csv|IDIMPORT=%1|9").arg(a));
    // Collects the group ids of the group windows that are open, so the test sees which groups
    // were opened and how many times.
    auto openGroups = [] {
        QList<int> ids;
        for (QWidget *win : kest::core::ApplicationWindows())
            if (auto *g = qobject_cast<kest::groups::TFAtelierCatalogue *>(win))
                ids << g->IdGroupe;
        return ids;
    };
    EXPECT_EQ(openGroups(), QList<int>{first});

    select({bulk, bare});
    window->aCreateGroupExecute();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"2 groupes créés"});
    // A missing label or file name leaves its place empty between the dashes. In SQL, joining a
    // NULL with || would have made the whole name NULL. The groups are not created in the order of
    // select(): bare comes before bulk.
    EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(nom, '|' ORDER BY idgroupe) FROM groupes WHERE idgroupe>%1").arg(first)),
              QStringLiteral("Import %1 -  - |Import %2 -  - b.csv").arg(bare).arg(bulk));
    const int last = scalar("SELECT MAX(idgroupe) FROM groupes").toInt();
    // The first window is still open, and a single one was added for the two new groups.
    EXPECT_EQ(openGroups(), (QList<int>{first, last}));
}

// Opens the matching window from the action, then by a double click on a row, and checks which
// import each window received.
TEST_F(ImportsListTest, TheMatchingWindowOpensOnTheFocusedImportAlsoOnDoubleClick)
{
    const int a = newImport("RIGHTS", "a.csv");
    const int b = newImport("RIGHTS", "b.csv");
    open();
    auto matchWindows = [] {
        QList<int> ids;
        for (QWidget *win : kest::core::ApplicationWindows())
            if (auto *m = qobject_cast<kest::importing::TFMatchRights *>(win))
                ids << m->idImport;
        return ids;
    };
    select({b});
    window->aDoMatch->trigger();
    EXPECT_EQ(matchWindows(), QList<int>{b});

    // A double click runs it whatever the enabled state (two rows selected).
    select({a, b});
    EXPECT_FALSE(window->aDoMatch->isEnabled());
    QTableView *view = window->gImports->view();
    // The view works with grid rows and visible columns, so the dataset row is translated. The
    // rectangle is in viewport coordinates, which is why the click is sent to the viewport.
    const QRect cell = view->visualRect(view->model()->index(window->gImports->gridRowOf(rowOf(a)),
                                                                  window->gImports->columnOf(QStringLiteral("idimport"))));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    // The first import selected has the focus and is the one clicked, so its window is added after
    // the first.
    EXPECT_EQ(matchWindows(), (QList<int>{b, a}));
}

// Checks that the rights list opens already filtered on the import and already loaded, and that
// using the action twice gives two windows.
TEST_F(ImportsListTest, ViewRightsOpensANewRightsListOnTheFocusedImport)
{
    const int a = newImport("RIGHTS", "a.csv");
    const int b = newImport("RIGHTS", "b.csv");
    const int la = line(a);
    // Belongs to the other import; it would make two records if the filter were not applied.
    line(b);
    open();
    const auto rightsWindows = [] {
        QList<kest::listviews::TFRights *> out;
        for (QWidget *win : kest::core::ApplicationWindows())
            if (auto *r = qobject_cast<kest::listviews::TFRights *>(win))
                out << r;
        return out;
    };
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        select({a});
        window->aViewRights->trigger();
        const QList<kest::listviews::TFRights *> lists = rightsWindows();
        // Stops here on a mismatch, since the list may be empty and last() needs an element.
        ASSERT_EQ(lists.size(), pass + 1); // a new window at every use
        kest::listviews::TFRights *list = lists.last();
        EXPECT_EQ(list->vgSearch->value(QStringLiteral("EIdImport")).toString(), QString::number(a));
        kest::db::PgQuery *q = list->frmSmartList1->qList;
        // The query must have run without the user starting the search.
        ASSERT_TRUE(q->isActive());
        ASSERT_EQ(q->recordCount(), 1);
        EXPECT_EQ(q->field(QStringLiteral("idright")).asInteger(), la);
    }
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
}

// Edits a cell and hides a column, closes the window, then checks the database and a second window
// to see that both changes were kept.
TEST_F(ImportsListTest, EditedCellsArePostedAndTheLayoutIsKept)
{
    const int a = newImport("RIGHTS", "a.csv");
    open();
    kest::db::PgQuery *q = window->qImports;
    // The file name is read-only in the grid while the notes can be edited.
    EXPECT_FALSE(window->gImports->canStartEdit(rowOf(a), QStringLiteral("nomfic")));
    ASSERT_TRUE(window->gImports->canStartEdit(rowOf(a), QStringLiteral("notes")));
    // The index is built on the dataset's model, so it takes the dataset row and field number
    // without translation.
    const QModelIndex notes = window->mImports->index(rowOf(a), q->fieldIndex(QStringLiteral("notes")));
    ASSERT_TRUE(window->mImports->setData(notes, QStringLiteral("à revoir")));
    window->gImports->setColumnVisible(QStringLiteral("libelle"), false);
    window->close();
    // Deferred deletes are normally handled by the event loop, which is not running here. Sending
    // them by hand makes sure a window that deletes itself on closing is gone before its results
    // are read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(scalar(QStringLiteral("SELECT notes FROM imports WHERE idimport=%1").arg(a)), QStringLiteral("à revoir"));

    open();
    EXPECT_FALSE(window->gImports->isColumnVisible(QStringLiteral("libelle")));
    // The test never hid this column: it is hidden by default and must stay so when the saved
    // layout is restored.
    EXPECT_FALSE(window->gImports->isColumnVisible(QStringLiteral("idthirdparty")));
    EXPECT_TRUE(window->gImports->isColumnVisible(QStringLiteral("notes")));
}
