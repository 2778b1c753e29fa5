// The matching window of an import on PostgreSQL: imports of two suppliers
// seeded by the tests, the label lists and counters, the four Apply
// operations with their memory, and the territories' helpers.

#include "../core/CoreFixture.h"

#include "core/DataModule.h"
#include "core/zelExecQuery.h"
#include "importing/MatchRights.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include "TestDatabase.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using kest::importing::TFMatchRights;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;
using kest::ui::Dialogs;

namespace {

// A null pointer becomes SQL NULL while "" stays an empty string, a difference several tests
// depend on. Initialisers are positional and the rest keep their defaults: {"PERF"} gives a type
// label, NULL for the other labels and no TIS-N.
struct Line {
    const char *tor = nullptr;
    const char *family = nullptr;
    const char *country = nullptr;
    int tisn = -1; ///< -1: NULL
    const char *songbook = nullptr;
};

// Expected lists go through the same QStringList sort as rows(), so a comparison does not depend
// on the order in which they were typed.
QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

// Gives a quoted SQL literal with inner quotes doubled, or the bare word NULL for a null pointer.
// An empty string gives '' and therefore stays distinct from NULL.
QString lit(const char *s)
{
    return s ? QStringLiteral("'%1'").arg(QString::fromUtf8(s).replace(u'\'', QStringLiteral("''")))
             : QStringLiteral("NULL");
}

// Each test works on a fresh database with two suppliers: A has two imports, B has one. That
// layout separates the three scopes an Apply can have: the import shown, the other imports of the
// same supplier, and the other supplier. A test adds lines with line(), opens the window on one
// import with open(), edits its list tables directly, calls an Apply and then reads the tables
// back through scalar().
class MatchRightsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>();
        module = std::make_unique<ConnectedModule>(*db);
        // The global points at a module owned by this fixture. TearDown() must clear it before
        // that module is freed, or it would dangle into the next test.
        kest::core::DM = module->dm.get();
        module->dm->plsController1LanguageChanged(); // opens the shared lookups
        supplierA = scalar("INSERT INTO thirdparty (nom) VALUES ('Payeur A') RETURNING idthirdparty").toInt();
        supplierB = scalar("INSERT INTO thirdparty (nom) VALUES ('Payeur B') RETURNING idthirdparty").toInt();
        impA1 = newImport(supplierA, "a1.csv");
        impA2 = newImport(supplierA, "a2.csv");
        impB1 = newImport(supplierB, "b1.csv");
        famA = scalar("INSERT INTO familiesofrights (name,name_en) VALUES ('Famille A','Family A') "
                      "RETURNING idfamilyofrights").toInt();
        famB = scalar("INSERT INTO familiesofrights (name,name_en) VALUES ('Famille B','Family B') "
                      "RETURNING idfamilyofrights").toInt();
        // Empties the recorded dialog texts, so that a check of shownTexts() sees just what the
        // test itself caused.
        Dialogs::resetScript();
    }

    void TearDown() override
    {
        // The window goes first, while the module and the database it was opened on still exist;
        // the module then goes before the database. Deleting a null pointer does nothing, so a
        // test whose window has already freed itself passes here too.
        delete window.data();
        Dialogs::resetScript();
        kest::core::DM = nullptr;
        module.reset();
        db.reset();
    }

    QString scalar(const QString &sql) const { return db->scalar(sql); }
    QString scalar(const char *sql) const { return db->scalar(QString::fromUtf8(sql)); }
    void exec(const QString &sql) const { db->exec(sql); }

    int newImport(int tp, const char *file)
    {
        // The two arg() calls are chained, so the second one also searches the text put in by the
        // first: a file name must not contain a marker such as %1.
        return scalar(QStringLiteral("INSERT INTO imports (itype,nomfic,idthirdparty) VALUES ('RIGHTS',%1,%2) "
                                     "RETURNING idimport")
                          .arg(lit(file))
                          .arg(tp))
            .toInt();
    }

    /// A line of an import; its supplier is the import's.
    int line(int imp, const Line &l, const QString &extraColumns = {}, const QString &extraValues = {})
    {
        // INSERT ... SELECT copies the supplier from the import row, so line and import cannot
        // disagree; an unknown import inserts nothing. %2 is used twice and filled at once, and
        // the five-argument call fills %3 to %7 in a single pass. The extra columns and values
        // bring their own leading comma, so both must be given, with the same number of items, or
        // both left out.
        return scalar(QStringLiteral("INSERT INTO rights (idimport,idthirdparty,typeofrights_text,familyofrights_text,"
                                     "country_text,tisn,songbook_text%1) SELECT %2,idthirdparty,%3,%4,%5,%6,%7%8 "
                                     "FROM imports WHERE idimport=%2 RETURNING idright")
                          .arg(extraColumns.isEmpty() ? QString() : u',' + extraColumns)
                          .arg(imp)
                          .arg(lit(l.tor), lit(l.family), lit(l.country),
                               l.tisn < 0 ? QStringLiteral("NULL") : QString::number(l.tisn), lit(l.songbook))
                          .arg(extraValues.isEmpty() ? QString() : u',' + extraValues))
            .toInt();
    }

    TFMatchRights *open(int imp)
    {
        // The window has no parent and the QPointer does not own it. Opening a second one replaces
        // the pointer without freeing the first, so a test deletes its window before calling this
        // again.
        window = new TFMatchRights(nullptr, imp);
        window->show();
        return window;
    }

    /// The rows of a list table as "value|value" per row, sorted (the server's
    /// collation decides the list's own order).
    static QStringList rows(const kest::db::MemTable *t, const QStringList &fields)
    {
        QStringList out;
        for (int r = 0; r < t->recordCount(); ++r) {
            QStringList cells;
            for (const QString &f : fields) {
                const QVariant v = t->value(r, f);
                // NULL is printed as <null> and an empty string as an empty cell, so "|x|<null>"
                // reads as empty, x, NULL.
                cells << (v.isValid() && !v.isNull() ? v.toString() : QStringLiteral("<null>"));
            }
            out << cells.join(u'|');
        }
        out.sort();
        return out;
    }

    // Returns the first matching row, or -1. A NULL cell converts to an empty string, so searching
    // for "" finds NULL cells as well as empty ones. When a label is listed twice, the later row
    // cannot be reached this way.
    static int rowOf(const kest::db::MemTable *t, const QString &field, const QString &value)
    {
        for (int r = 0; r < t->recordCount(); ++r)
            if (t->value(r, field).toString() == value)
                return r;
        return -1;
    }

    // Reads the id from the territories already in the database, so the tests name a country by
    // its TIS-N and do not depend on generated keys.
    int territory(int tisn) const
    {
        return scalar(QStringLiteral("SELECT idterritoire FROM territoires WHERE tisn=%1").arg(tisn)).toInt();
    }

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ConnectedModule> module;
    // Turns null by itself when the window is destroyed, which is how a test sees that a window
    // closed and freed itself.
    QPointer<TFMatchRights> window;
    int supplierA = 0, supplierB = 0, impA1 = 0, impA2 = 0, impB1 = 0, famA = 0, famB = 0;
};

} // namespace

TEST_F(MatchRightsTest, TheHeaderNamesTheImportAndAMissingImportOrSupplierIsReported)
{
    open(impA1);
    EXPECT_EQ(window->lHeader->text(), QStringLiteral("Import %1, a1.csv [Payeur A]").arg(impA1));
    EXPECT_EQ(window->idThirdParty, supplierA);
    EXPECT_EQ(window->dxLayoutGroup1->currentWidget(), window->lgTOR);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    delete window.data();

    // The new database holds just the three imports of SetUp(), so this id belongs to none of
    // them.
    open(impA1 + 1000);
    EXPECT_EQ(window->lHeader->text(), QStringLiteral("???"));
    EXPECT_EQ(window->idThirdParty, -1);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{QStringLiteral("Import %1 introuvable ?").arg(impA1 + 1000)});
    EXPECT_EQ(window->vtTypeOfRights->recordCount(), 0);
    // Gives a queued close the chance to run; without this, the window would still be there
    // whether or not it was about to close.
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isNull()); // stays open, empty
    delete window.data();
    Dialogs::resetScript();

    // The import exists but has no supplier, which the message reports as -1 and the header as
    // empty brackets.
    const int orphan = scalar("INSERT INTO imports (itype,nomfic) VALUES ('RIGHTS','x.csv') RETURNING idimport").toInt();
    open(orphan);
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{QStringLiteral("Tiers -1 introuvable, impossible d'établir des correspondances")});
    EXPECT_EQ(window->lHeader->text(), QStringLiteral("Import %1, x.csv []").arg(orphan));
    QCoreApplication::processEvents();
    // processEvents() does not deliver deferred deletions when called outside an event loop, so
    // they are sent explicitly before checking that the window is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()); // closed and freed
}

TEST_F(MatchRightsTest, ListsShowEachLabelOnceWithItsMemoryAndBlankFamiliesAndSongbooksAreLeftOut)
{
    // Supplier A remembers PERF with a token and the empty label without one. The MECA row belongs
    // to supplier B and must not turn up in a window of supplier A, where MECA is expected with no
    // proposal.
    exec(QStringLiteral("INSERT INTO corresptypesdroits (idthirdparty,libelle,idtypekest,token) VALUES "
                        "(%1,'PERF',1,'tk'),(%1,'',2,NULL),(%2,'MECA',3,NULL)")
             .arg(supplierA)
             .arg(supplierB));
    exec(QStringLiteral("INSERT INTO correspfamilies VALUES ('Radio',%1,%2)").arg(famA).arg(supplierA));
    // The four lines of this import mix filled, NULL, empty and spaces-only labels. For types of
    // rights they give three labels: PERF (twice), MECA, and none.
    line(impA1, {"PERF", "Radio", "Allemagne", -1, "Recueil 1"});
    line(impA1, {"PERF", "  ", nullptr, -1, "  "});
    line(impA1, {nullptr, "", "", -1, nullptr});
    line(impA1, {"MECA", nullptr, "France", 250, ""});
    line(impA2, {"AUTRE", "Télé", "Italie", -1, "Recueil 2"}); // another import: not listed

    open(impA1);
    const QStringList tor{"typeofrights_text", "typeofrights_text_displayed", "saved_idtypeofright",
                          "new_idtypeofright", "new_token"};
    // The empty label stands for the lines without one, with the memory of the empty label.
    EXPECT_EQ(rows(window->vtTypeOfRights, tor),
              sorted({"|<--Type de droits non défini-->|<null>|2|<null>", "MECA|MECA|<null>|<null>|<null>",
                           "PERF|PERF|<null>|1|tk"}));
    EXPECT_EQ(rows(window->vtFamilies, {"familyofrights_text", "new_idfamilyofrights", "familyofrights_text_1"}),
              QStringList{QStringLiteral("Radio|%1|Radio").arg(famA)});
    // The lines without a country make two rows here, both with an empty country_text and
    // differing in the displayed text alone. The counter checked below still takes them as one
    // label.
    EXPECT_EQ(rows(window->vtTerritoires, {"country_text", "country_text_displayed", "tisn"}),
              sorted({"|<--Pays non renseigné-->|<null>", "||<null>", "Allemagne|Allemagne|<null>",
                           "France|France|250"}));
    EXPECT_EQ(rows(window->vtSongbooks, {"songbook_text"}), QStringList{"Recueil 1"});

    // PERF and the empty label already have a proposal from memory, yet they are counted: a label
    // stays unmatched until its lines themselves hold a type.
    EXPECT_EQ(window->nbTORMatchLeft, 3);
    EXPECT_EQ(window->nbFORMatchLeft, 1);
    EXPECT_EQ(window->nbTerritoriesMatchLeft, 3); // NULL and "" count as one label
    EXPECT_EQ(window->nbSongbooksMatchLeft, 1);
    EXPECT_EQ(window->nbWorksMatchLeft, 1); // four lines, one title: those with a songbook are left out
    EXPECT_EQ(window->lTORLeft->text(), QStringLiteral("3 type(s) de droits sans correspondance"));
    EXPECT_EQ(window->lFORLeft->text(), QStringLiteral("1 famille(s) de droits sans correspondance"));
    EXPECT_EQ(window->lTerritoriesLeft->text(), QStringLiteral("3 territoire(s) sans correspondance"));
    EXPECT_EQ(window->lSongbooksLeft->text(), QStringLiteral("1 recueil(s) sans correspondance"));
    EXPECT_EQ(window->lMatchesLeft->text(),
              QStringLiteral("Reste : 3 type(s) de droits, 1 famille(s) de droits, 3 territoire(s), 1 œuvre(s), "
                             "1 recueil(s)"));

    // The type of right 5 is never offered.
    QStringList offered;
    for (window->qTypesOfRights->first(); !window->qTypesOfRights->eof(); window->qTypesOfRights->next())
        offered << window->qTypesOfRights->value("idtypeofright").toString();
    EXPECT_FALSE(offered.isEmpty());
    EXPECT_FALSE(offered.contains("5"));
    // Finding 4 shows that 5 is absent because it was left out, not because the list stops early.
    EXPECT_TRUE(offered.contains("4"));
}

TEST_F(MatchRightsTest, ATypeOfRightsAppliesToEveryLineOfItsSupplierAndKeepsOneMemoryRowWithoutToken)
{
    exec(QStringLiteral("INSERT INTO corresptypesdroits (idthirdparty,libelle,idtypekest,token) VALUES "
                        "(%1,'PERF',1,'tk')").arg(supplierA));
    const int a1 = line(impA1, {"PERF"});
    const int a2 = line(impA2, {"PERF"});
    const int matchedBefore = line(impA2, {"PERF"});
    // This line starts with type 3 to show that an Apply also replaces an earlier match: it must
    // end with 2 like the unmatched lines.
    exec(QStringLiteral("UPDATE rights SET idtypeofright=3 WHERE idright=%1").arg(matchedBefore));
    const int other = line(impB1, {"PERF"});
    // One line has NULL and the other an empty label, in two imports of supplier A; both must
    // follow the single row shown for lines without a label. The NULL line of supplier B must stay
    // untouched.
    const int noLabel = line(impA1, {nullptr});
    const int emptyLabel = line(impA2, {""});
    const int otherNoLabel = line(impB1, {nullptr});

    open(impA1);
    const int perf = rowOf(window->vtTypeOfRights, "typeofrights_text", "PERF");
    const int none = rowOf(window->vtTypeOfRights, "typeofrights_text", "");
    // The choice differs from the remembered type 1, whose row also carries the token "tk". The
    // memory row must therefore change to 2 and lose its token.
    window->vtTypeOfRights->setValue(perf, "new_idtypeofright", 2);
    window->vtTypeOfRights->setValue(none, "new_idtypeofright", 4);
    window->bApplyTORMatchs->click();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();

    auto typeOf = [this](int id) {
        return scalar(QStringLiteral("SELECT COALESCE(idtypeofright::text,'<null>') FROM rights WHERE idright=%1").arg(id));
    };
    EXPECT_EQ(typeOf(a1), "2");
    EXPECT_EQ(typeOf(a2), "2");
    EXPECT_EQ(typeOf(matchedBefore), "2");
    EXPECT_EQ(typeOf(other), "<null>");
    EXPECT_EQ(typeOf(noLabel), "4");
    EXPECT_EQ(typeOf(emptyLabel), "4");
    EXPECT_EQ(typeOf(otherNoLabel), "<null>");
    // The COALESCE is needed because concatenating a NULL token gives NULL, and string_agg skips
    // NULLs: the row would silently vanish from the result. The empty label sorts first and prints
    // as "=4:<null>".
    const QString memory = QStringLiteral("SELECT string_agg(libelle || '=' || idtypekest || ':' || "
                                          "COALESCE(token,'<null>'), ',' ORDER BY libelle) FROM corresptypesdroits "
                                          "WHERE idthirdparty=%1").arg(supplierA);
    EXPECT_EQ(scalar(memory), "=4:<null>,PERF=2:<null>");
    // Reloaded and recounted.
    EXPECT_EQ(window->nbTORMatchLeft, 0);
    EXPECT_EQ(window->vtTypeOfRights->value(rowOf(window->vtTypeOfRights, "typeofrights_text", "PERF"),
                                            "saved_idtypeofright"),
              QVariant(2));

    // The same choices again: no line is written, the memory keeps one row per label.
    const QString versions = "SELECT string_agg(xmin::text, ',' ORDER BY idright) FROM rights";
    const QString before = scalar(versions);
    window->bApplyTORMatchsClick();
    EXPECT_EQ(scalar(versions), before);
    EXPECT_EQ(scalar(memory), "=4:<null>,PERF=2:<null>");
}

TEST_F(MatchRightsTest, ALabelListedTwiceIsAppliedRowByRowAndTheLastRowWins)
{
    // Both lines carry the same labels, but the second is given a type, a family and a group
    // below. Their saved values then differ, so each of the three lists shows the label on two
    // rows.
    const int first = line(impA1, {"MECA", "Radio", nullptr, -1, "Recueil"});
    const int second = line(impA1, {"MECA", "Radio", nullptr, -1, "Recueil"});
    const int g1 = scalar("INSERT INTO groupes (nom,idtypegroupe) VALUES ('Recueil Un',15) RETURNING idgroupe").toInt();
    const int g2 = scalar("INSERT INTO groupes (nom,idtypegroupe) VALUES ('Recueil Deux',15) RETURNING idgroupe").toInt();
    exec(QStringLiteral("UPDATE rights SET idtypeofright=1, idfamilyofrights=%1, idgroupe=%2 WHERE idright=%3")
             .arg(famA).arg(g1).arg(second));

    open(impA1);
    // One entry per list: the column to edit, the values for its two rows, the Apply to call, the
    // column of rights that must change, and the query that reads the memory.
    struct Case {
        const char *name;
        kest::db::MemTable *table;
        const char *newField;
        QVariant firstValue, lastValue;
        std::function<void()> apply;
        QString lineColumn, memorySql;
    };
    const Case cases[] = {
        {"types", window->vtTypeOfRights, "new_idtypeofright", 3, 4, [this] { window->bApplyTORMatchsClick(); },
         "idtypeofright", QStringLiteral("SELECT string_agg(idtypekest::text, ',') FROM corresptypesdroits")},
        {"families", window->vtFamilies, "new_idfamilyofrights", famB, famA, [this] { window->bApplyFamiliesClick(); },
         "idfamilyofrights", QStringLiteral("SELECT string_agg(idfamilyofrights::text, ',') FROM correspfamilies")},
        {"songbooks", window->vtSongbooks, "new_idgroupe", g2, g1, [this] { window->bApplyRecueilsClick(); },
         "idgroupe", QStringLiteral("SELECT string_agg(idgroupe::text, ',') FROM codes WHERE codetype='T'")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An assertion that stops the test, since the writes to rows 0 and 1 make sense only if
        // both exist.
        ASSERT_EQ(c.table->recordCount(), 2);
        // Both rows stand for the same two lines, so the second row's value must overwrite the
        // first's. For the types, row 0 asks for 3 and row 1 for 4, and both lines must end with
        // 4.
        c.table->setValue(0, c.newField, c.firstValue);
        c.table->setValue(1, c.newField, c.lastValue);
        c.apply();
        EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();
        // DISTINCT reduces two equal values to one, so "4" means that both lines agree; lines left
        // with different values would print both.
        EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(DISTINCT %1::text, ',') FROM rights WHERE idright IN (%2,%3)")
                             .arg(c.lineColumn).arg(first).arg(second)),
                  c.lastValue.toString());
        // The memory is read without a filter, so a second row would appear as "3,4" in place of
        // "4".
        EXPECT_EQ(scalar(c.memorySql), c.lastValue.toString());
    }
    // The songbook memory is a row of codes: the label as title, together with the supplier. The
    // scalar text shows the pair as "Recueil>" and the id of supplier A.
    EXPECT_EQ(scalar(QStringLiteral("SELECT title || '>' || idthirdparty FROM codes")),
              QStringLiteral("Recueil>%1").arg(supplierA));
}

TEST_F(MatchRightsTest, TisnRowsAreFixedByTheirNumberEverywhereAndNeverByLabel)
{
    const int france = territory(250), germany = territory(276), italy = territory(380);
    const int numbered = line(impA1, {nullptr, nullptr, "Frankreich", 250});
    const int elsewhere = line(impB1, {nullptr, nullptr, "FR", 250});
    // This line is of the other supplier, has another label and is already matched to Italy.
    // Ending with France shows that the number 250 prevails over all three.
    exec(QStringLiteral("UPDATE rights SET idterritoire=%1 WHERE idright=%2").arg(italy).arg(elsewhere));
    const int byLabel = line(impA1, {nullptr, nullptr, "Deutschland"});
    const int sameLabelOtherImport = line(impA2, {nullptr, nullptr, "Deutschland"});
    const int noCountry = line(impA1, {});
    // A misleading memory: the label Frankreich points to Italy. It must be neither proposed nor
    // applied nor changed, because that row has a TIS-N. The INSERT names no columns and so
    // follows the column order of the table.
    exec(QStringLiteral("INSERT INTO corresppays VALUES (%1,%2,'Frankreich')").arg(italy).arg(supplierA));

    open(impA1);
    kest::db::MemTable *t = window->vtTerritoires;
    const int tisnRow = rowOf(t, "country_text", "Frankreich");
    const int deRow = rowOf(t, "country_text", "Deutschland");
    const int noneRow = rowOf(t, "country_text", "");
    EXPECT_TRUE(t->value(tisnRow, "new_idterritoire").isNull()); // no proposal for a numbered row
    EXPECT_FALSE(window->vMatchTerritories->canStartEdit(tisnRow, "new_idterritoire"));
    EXPECT_TRUE(window->vMatchTerritories->canStartEdit(deRow, "new_idterritoire"));

    t->setValue(tisnRow, "new_idterritoire", germany); // set by the program: still passed over
    t->setValue(deRow, "new_idterritoire", germany);
    t->setValue(noneRow, "new_idterritoire", france);
    window->bApplyTerritoriesMatchClick();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();

    auto terr = [this](int id) {
        return scalar(QStringLiteral("SELECT idterritoire FROM rights WHERE idright=%1").arg(id)).toInt();
    };
    // France comes from the number 250, and neither from Germany, just set in the list, nor from
    // Italy, held in the memory.
    EXPECT_EQ(terr(numbered), france);
    EXPECT_EQ(terr(elsewhere), france);
    EXPECT_EQ(terr(byLabel), germany);
    EXPECT_EQ(terr(sameLabelOtherImport), germany);
    EXPECT_EQ(terr(noCountry), france);
    // The empty label and Deutschland were added by this Apply. Frankreich still points to Italy,
    // since a numbered row writes no memory.
    EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(libellepays || '=' || idterritoire, ',' ORDER BY libellepays) "
                                    "FROM corresppays")),
              QStringLiteral("=%1,Deutschland=%2,Frankreich=%3").arg(france).arg(germany).arg(italy));
    EXPECT_EQ(window->nbTerritoriesMatchLeft, 0);
    EXPECT_EQ(window->lTerritoriesLeft->text(), QStringLiteral("0 territoire(s) sans correspondance"));
}

TEST_F(MatchRightsTest, GuessMatchesWholeNamesAndCodesInAnyCaseAndForceSetsTheSelection)
{
    const int germany = territory(276), france = territory(250);
    // The labels cover an English name, a French name, a two-letter and a three-letter code, the
    // beginning of a name, and a word that is no territory.
    for (const char *label : {"germany", "ALLEMAGNE", "de", "deu", "Allem", "Preset"})
        line(impA1, {nullptr, nullptr, label});
    open(impA1);
    kest::db::MemTable *t = window->vtTerritoires;
    // Given a value beforehand to show that a guess that finds nothing does not clear what the
    // user chose.
    t->setValue(rowOf(t, "country_text", "Preset"), "new_idterritoire", france);
    window->bGuessTerritoriesClick();
    const struct {
        const char *label;
        // 0 stands for no proposal, because a NULL cell converts to 0.
        int expected;
    } cases[] = {{"germany", germany}, {"ALLEMAGNE", germany}, {"de", germany},
                 {"deu", germany},     {"Allem", 0},           {"Preset", france}};
    for (const auto &c : cases)
        EXPECT_EQ(t->value(rowOf(t, "country_text", c.label), "new_idterritoire").toInt(), c.expected) << c.label;

    // Forcer: the chosen territory, or none, on the selected rows only.
    EXPECT_FALSE(window->gbForceTerritory->isHidden()); // the first row has no TIS-N
    const int allem = rowOf(t, "country_text", "Allem"), preset = rowOf(t, "country_text", "Preset");
    window->vMatchTerritories->selectSourceRows({allem, preset});
    EXPECT_FALSE(window->gbForceTerritory->isHidden());
    window->cbForceTerritory->setValue(germany);
    window->bForceTerritoriesClick();
    EXPECT_EQ(t->value(allem, "new_idterritoire").toInt(), germany);
    EXPECT_EQ(t->value(preset, "new_idterritoire").toInt(), germany);
    // An empty choice is a valid one: forcing it writes NULL to the selected rows. The row "de" is
    // outside the selection and must keep the value that the guess gave it.
    window->cbForceTerritory->clearValue();
    window->bForceTerritoriesClick();
    EXPECT_TRUE(t->value(allem, "new_idterritoire").isNull());
    EXPECT_TRUE(t->value(preset, "new_idterritoire").isNull());
    EXPECT_EQ(t->value(rowOf(t, "country_text", "de"), "new_idterritoire").toInt(), germany);
    window->vMatchTerritories->clearSelection();
    EXPECT_TRUE(window->gbForceTerritory->isHidden());

    // Ctrl+X clears the focused row's new value.
    const int de = rowOf(t, "country_text", "de");
    window->vMatchTerritories->setFocusedSourceRow(de);
    QTest::keyClick(window->vMatchTerritories->view(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(t->value(de, "new_idterritoire").isNull());
    // The row "deu" holds the same territory as "de" did, so its unchanged value shows that the
    // key acted on one row and not on the value.
    EXPECT_EQ(t->value(rowOf(t, "country_text", "deu"), "new_idterritoire").toInt(), germany);
}

TEST_F(MatchRightsTest, AFailingApplyRollsBackAndKeepsTheUsersEdits)
{
    const int a = line(impA1, {"PERF", nullptr, nullptr, -1, "Recueil"});
    // The trigger refuses every insert into the memory table, which makes the Apply fail in the
    // database although the update of the line itself is valid.
    exec("CREATE FUNCTION test_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "RAISE EXCEPTION 'refusé par le test'; END $$");
    exec("CREATE TRIGGER test_refuse BEFORE INSERT ON corresptypesdroits FOR EACH ROW EXECUTE FUNCTION test_refuse()");
    open(impA1);
    window->vtTypeOfRights->setValue(0, "new_idtypeofright", 2);
    window->bApplyTORMatchsClick();
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().startsWith("Erreur: ")) << Dialogs::shownTexts().first().toStdString();
    EXPECT_TRUE(Dialogs::shownTexts().first().contains("refusé par le test"));
    // The line update went back with the memory; the edit is still in the list.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COALESCE(idtypeofright::text,'<null>') FROM rights WHERE idright=%1").arg(a)),
              "<null>");
    EXPECT_EQ(window->vtTypeOfRights->value(0, "new_idtypeofright"), QVariant(2));
    // PostgreSQL refuses further statements in a failed transaction until it is ended, so the
    // error path must have rolled back for the query below to work.
    EXPECT_FALSE(module->dm->PgConnection1->inTransaction());
    kest::db::PgQuery q(module->dm->PgConnection1);
    // With true as second argument, current_setting returns NULL for an unknown setting and raises
    // no error. "FALSE" therefore shows that the Apply set it and put it back even though it
    // failed.
    q.setSql("SELECT current_setting('myvars.skipaudit', true) AS s");
    q.open();
    EXPECT_EQ(q.value("s").toString(), "FALSE");
}

TEST_F(MatchRightsTest, AFamiliesApplyInterruptedOrFailingLeavesLinesAndMemoryAsTheyWere)
{
    const int radio = line(impA1, {nullptr, "Radio"});
    const int radio2 = line(impA2, {nullptr, "Radio"});
    const int tele = line(impA1, {nullptr, "Télé"});
    // Besides giving the memory something to lose, this row keeps the state text below from being
    // NULL: string_agg over no rows is NULL, and joining NULL makes the whole text NULL.
    exec(QStringLiteral("INSERT INTO correspfamilies VALUES ('Radio',%1,%2)").arg(famB).arg(supplierA));
    // Puts the family of every line and the whole memory into one text, so that a single
    // comparison shows whether either changed.
    const QString state = QStringLiteral(
        "SELECT (SELECT string_agg(idright || '=' || COALESCE(idfamilyofrights::text,'-'), ',' ORDER BY idright) "
        "FROM rights) || ' / ' || (SELECT string_agg(familyofrights_text || '=' || idfamilyofrights, ',' "
        "ORDER BY familyofrights_text) FROM correspfamilies)");
    open(impA1);
    const QString before = scalar(state);
    kest::db::MemTable *t = window->vtFamilies;
    // Radio was remembered with famB, so applying famA would alter both the lines and the memory.
    // A partial write of either kind would show in the state.
    t->setValue(rowOf(t, "familyofrights_text", "Radio"), "new_idfamilyofrights", famA);
    t->setValue(rowOf(t, "familyofrights_text", "Télé"), "new_idfamilyofrights", famB);

    // Interrupted while a line it must update is locked by another session.
    PGconn *raw = db->connectRaw();
    // The explicit BEGIN keeps the row lock until the ROLLBACK further down. The Apply, running in
    // another session, has to wait when it reaches this line.
    PQclear(PQexec(raw, QStringLiteral("BEGIN; SELECT * FROM rights WHERE idright=%1 FOR UPDATE").arg(tele).toUtf8()));
    QTimer timer;
    bool interrupted = false;
    // The Apply call does not return until it is finished, so the click has to come from a timer
    // that fires while it runs. The handler waits for two things: a visible, running query window,
    // and a session of this database waiting on a lock. Clicking earlier could stop the query
    // before it reached the locked line.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *f = qobject_cast<kest::core::TfExecQuery *>(w); f && f->isVisible() && f->isRunning()
                && scalar("SELECT count(*) FROM pg_stat_activity WHERE datname=current_database() "
                          "AND wait_event_type='Lock'") != "0") {
                timer.stop();
                interrupted = true;
                f->bAbort->click();
            }
    });
    timer.start(50);
    window->bApplyFamiliesClick();
    timer.stop();
    PQclear(PQexec(raw, "ROLLBACK"));
    PQfinish(raw);
    // Without this check the test could pass with no interruption at all, for instance if the
    // window never appeared.
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(scalar(state), before);
    EXPECT_EQ(t->value(rowOf(t, "familyofrights_text", "Radio"), "new_idfamilyofrights").toInt(), famA);

    // Failing on one of its lines.
    exec(QStringLiteral("CREATE FUNCTION test_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                        "IF NEW.idright=%1 THEN RAISE EXCEPTION 'ligne refusée'; END IF; RETURN NEW; END $$")
             .arg(tele));
    // The trigger raises for the Télé line alone and lets the two Radio lines through, so an
    // unchanged state means that they were rolled back with it.
    exec("CREATE TRIGGER test_refuse BEFORE UPDATE ON rights FOR EACH ROW EXECUTE FUNCTION test_refuse()");
    window->bApplyFamiliesClick();
    EXPECT_EQ(scalar(state), before);
    EXPECT_TRUE(Dialogs::shownTexts().join('\n').contains("ligne refusée")) << Dialogs::shownTexts().join('\n').toStdString();

    // And once nothing stands in the way, everything is applied at once.
    exec("DROP TRIGGER test_refuse ON rights");
    Dialogs::resetScript();
    window->bApplyFamiliesClick();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();
    // Both Radio lines, of two imports of the supplier, and the Télé line now have their families.
    // The memory of Radio moved from famB to famA, and Télé was added.
    EXPECT_EQ(scalar(state), QStringLiteral("%1=%4,%2=%4,%3=%5 / Radio=%4,Télé=%5")
                                 .arg(radio).arg(radio2).arg(tele).arg(famA).arg(famB));
    EXPECT_EQ(window->nbFORMatchLeft, 0);
}

TEST_F(MatchRightsTest, ATypedFamilyIsCreatedOnlyWhenTheUserAgrees)
{
    line(impA1, {nullptr, "Radio"});
    open(impA1);
    kest::db::MemTable *t = window->vtFamilies;
    // Writes through the model's index and edit role, as a cell editor does, because this is the
    // path on which a typed name leads to the question.
    const QModelIndex cell = t->index(0, t->fieldIndex("new_idfamilyofrights"));
    // The answer is queued before the edit, since the question is asked inside setData(). A
    // refusal makes setData() return false, creates no family and leaves the cell empty.
    Dialogs::queueAnswer("Cancel");
    EXPECT_FALSE(t->setData(cell, QStringLiteral("Streaming"), Qt::EditRole));
    EXPECT_EQ(scalar("SELECT count(*) FROM familiesofrights WHERE name='Streaming'"), "0");
    EXPECT_TRUE(t->value(0, "new_idfamilyofrights").isNull());

    Dialogs::queueAnswer("Yes");
    EXPECT_TRUE(t->setData(cell, QStringLiteral("Streaming"), Qt::EditRole));
    EXPECT_EQ(Dialogs::shownTexts().last(), QStringLiteral("Voulez-vous créer une nouvelle famille \"Streaming\" ?"));
    const QString created = scalar("SELECT idfamilyofrights || ':' || name_en FROM familiesofrights WHERE name='Streaming'");
    // The cell holds the id of the new row, and the typed name also fills name_en: the expected
    // text is the cell's id followed by ":Streaming".
    EXPECT_EQ(created, t->value(0, "new_idfamilyofrights").toString() + ":Streaming");
    // The shared lookup knows it at once.
    EXPECT_TRUE(module->dm->qFamiliesOfRights->locate("idfamilyofrights", t->value(0, "new_idfamilyofrights")));
}
