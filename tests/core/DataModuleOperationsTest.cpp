// The shared operations of the central data module: automatic groups, groups
// from a grid selection, names of new distribution headings, the sequence reset,
// the record windows by key column, the lookup statements of the query tools,
// the work identifier, report translation, wheel-proof edit boxes and the
// styling of list frames.
#include "StartFixture.h"

#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "core/zelGlyphs.h"
#include "documents/FicheBMdoc.h"
#include "groups/Atelier2.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <QLineEdit>
#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QPointer>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace kest::core;
using kest::db::PgQuery;
using kest::test::TestDatabase;
using kest::ui::Dialogs;

namespace {

// Besides the core globals, these tests fill the registry of record windows, which also outlives a
// test.
class Operations : public ::testing::Test
{
protected:
    void SetUp() override { kest::test::resetCoreGlobals(); }
    void TearDown() override
    {
        // Some tests register lambdas that hold references to their own locals. Left registered,
        // they would write to variables that no longer exist. All three keys are removed whichever
        // test ran.
        for (const char *key : {"idoeu", "idgroupe", "idbmdoc"})
            UnregisterRecordForm(key);
        kest::l10n::LanguageManager::instance().resetForTests();
        ResetResourceStrings();
        DM = nullptr;
    }

    // Start the module after the test's rows are in the database. The dialogs of the start are
    // cleared, because the tests below count the messages they cause.
    static std::unique_ptr<TDM> start(const TestDatabase &db)
    {
        auto dm = kest::test::runStart(db);
        if (FatalStartError)
            throw std::runtime_error("start failed: " + kest::test::shownDialogs());
        Dialogs::resetScript();
        return dm;
    }
};

// Rights holder 10 has works 1 and 2, rights holder 11 has work 3. A condition on one of them
// therefore selects a known set of works.
const char *kWorks = R"sql(
INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'Une'), (2, 'Deux'), (3, 'Trois');
INSERT INTO ad (idad, nom) VALUES (10, 'Dupont'), (11, 'Durand');
INSERT INTO copyrightad (idoeu, idad, role) VALUES (1, 10, 'A'), (2, 10, 'E'), (3, 11, 'C');
)sql";

} // namespace

// The name asked for may be taken. The method then picks a free one, returns it, gives the new
// group's number through its last argument and fills the group with the works matching the
// condition.
TEST_F(Operations, ADynamicGroupIsCreatedUnderAFreeNameAndFilledFromItsCondition)
{
    TestDatabase db;
    db.exec(kWorks);
    db.exec("INSERT INTO groupes (nom) VALUES ('Pop'), ('Pop (2)'), ('Pop (x)')");
    auto dm = start(db);

    int id = -1;
    // "Pop" and "Pop (2)" exist, so the next free name is "Pop (3)". "Pop (x)" has no number in
    // its brackets and does not disturb the count.
    EXPECT_EQ(dm->CreerGroupeDynamique("Pop", 4, "IDAD=10", id), "Pop (3)");
    ASSERT_GT(id, 0);
    EXPECT_EQ(db.scalar(QString("SELECT nom||'|'||idtypegroupe||'|'||dynamiccondition FROM groupes "
                                "WHERE idgroupe=%1").arg(id)),
              "Pop (3)|4|IDAD=10");
    // Both works of rights holder 10 are in the group. The ORDER BY inside string_agg makes the
    // text comparable, since rows have no order of their own.
    EXPECT_EQ(db.scalar(QString("SELECT string_agg(idoeu::text, ',' ORDER BY idoeu) FROM oegroupes "
                                "WHERE idgroupe=%1").arg(id)),
              "1,2");
    EXPECT_TRUE(dm->qListeGroupesOeuvres->locate("idgroupe", id)); // the groups list is reloaded
    EXPECT_EQ(dm->qListeGroupesOeuvres->field("nboe").asInteger(), 2);

    int other = -1;
    EXPECT_EQ(dm->CreerGroupeDynamique("pop", 4, "IDADCOPYRIGHT=11", other), "pop"); // names compare exactly
    // The second call made a group of its own instead of reusing the first.
    EXPECT_NE(other, id);
    // With no transaction of the caller around it, the method has to end the one it needed.
    EXPECT_FALSE(dm->PgConnection1->inTransaction());
}

// The first half runs without an outer transaction, the second inside one of the caller. In both
// cases the error must reach the caller and the refused group must vanish.
TEST_F(Operations, AConditionTheServerRefusesLeavesNoGroupAndReachesTheCaller)
{
    TestDatabase db;
    db.exec(kWorks);
    auto dm = start(db);
    // Counted and not assumed to be zero, so groups already in the database do not matter.
    const QString before = db.scalar("SELECT COUNT(*) FROM groupes");

    // A recognisable start value: it is still 77 after the failure, so the number is given out
    // only on success.
    int id = 77;
    EXPECT_THROW(dm->CreerGroupeDynamique("Mauvais", 4, "NOPE=1", id), kest::db::DbError);
    EXPECT_EQ(id, 77);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM groupes"), before);
    EXPECT_FALSE(dm->PgConnection1->inTransaction());
    // qAlter belongs to the module and is shared, so it must be closed on the error path too.
    EXPECT_FALSE(dm->qAlter->isActive());

    // Inside a transaction of the caller: the caller's work is kept and can go on.
    dm->PgConnection1->startTransaction();
    dm->PgConnection1->exec("INSERT INTO groupes (nom) VALUES ('Du appelant')");
    // After an error PostgreSQL refuses every further statement of a transaction until a rollback,
    // at least to a savepoint. The next call can succeed only if the failed one undid its own part
    // and left the caller's transaction usable.
    EXPECT_THROW(dm->CreerGroupeDynamique("Mauvais", 4, "IDAD=abc", id), kest::db::DbError);
    EXPECT_EQ(dm->CreerGroupeDynamique("Bon", 4, "IDAD=11", id), "Bon");
    dm->PgConnection1->commit();
    // Read after the commit: the caller's group and the good one are kept, and 'Mauvais' is
    // missing although it was tried in the same transaction.
    EXPECT_EQ(db.scalar("SELECT string_agg(nom, ',' ORDER BY idgroupe) FROM groupes WHERE nom IN "
                        "('Du appelant','Mauvais','Bon')"),
              "Du appelant,Bon");
    EXPECT_EQ(db.scalar(QString("SELECT string_agg(idoeu::text, ',') FROM oegroupes WHERE idgroupe=%1").arg(id)),
              "3");
}

// Covers the four outcomes of the function: nothing selected, a group made, a database error shown
// in a dialog, and a list of the wrong kind, which throws.
TEST_F(Operations, AGroupFromAGridSelectionTakesEachWorkOnceAndOpensTheGroup)
{
    TestDatabase db;
    db.exec(kWorks);
    auto dm = start(db);
    QList<int> opened;
    // Stands in for the group window: it notes the number it is asked to open and creates no
    // widget.
    RegisterRecordForm("idgroupe", [&opened](int id) -> QWidget * {
        opened << id;
        return nullptr;
    });

    PgQuery rows(dm->PgConnection1);
    // UNION ALL keeps duplicates, so the rows are the works 1, 2, 2 and 3 in this order.
    rows.setSql("SELECT idoeu, titrelong FROM oeu UNION ALL SELECT idoeu, titrelong FROM oeu WHERE idoeu=2 "
                "ORDER BY 1");
    rows.open();
    kest::db::DatasetModel model(&rows);
    kest::ui::DataGrid grid;
    grid.setModel(&model);

    // Without a selection nothing happens.
    CreateGroupFromSelection(&grid, "Rien", false);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM groupes WHERE nom='Rien'"), "0");

    // Source rows count from zero, so row 0 with work 1 is left out and work 2 is selected twice.
    grid.selectSourceRows({1, 2, 3}); // works 2, 2 and 3
    CreateGroupFromSelection(&grid, "Sélection", true);
    // The last argument of the call was true, and the istemporary column must reflect it.
    const QString id = db.scalar("SELECT idgroupe FROM groupes WHERE nom='Sélection' AND istemporary");
    ASSERT_NE(id, "");
    EXPECT_EQ(db.scalar("SELECT string_agg(idoeu::text, ',' ORDER BY idoeu) FROM oegroupes WHERE idgroupe=" + id),
              "2,3");
    // The window is opened once, with the number of the new group.
    EXPECT_EQ(opened, QList<int>({id.toInt()}));
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown().first().kind, "alert");
    EXPECT_EQ(Dialogs::shown().first().caption, "Création de groupe");
    EXPECT_EQ(Dialogs::shown().first().text, "Groupe Sélection créé");
    EXPECT_TRUE(dm->qListeGroupesOeuvres->locate("idgroupe", id.toInt()));

    // A work the database does not know: everything is rolled back and the error told.
    Dialogs::resetScript();
    // Work 1 exists and 999 does not. Neither the group nor a link to the valid work may survive
    // the failure.
    PgQuery unknown(dm->PgConnection1);
    unknown.setSql("SELECT 1 AS idoeu UNION ALL SELECT 999");
    unknown.open();
    kest::db::DatasetModel unknownModel(&unknown);
    kest::ui::DataGrid unknownGrid;
    unknownGrid.setModel(&unknownModel);
    unknownGrid.selectAll();
    CreateGroupFromSelection(&unknownGrid, "Échec", false);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM groupes WHERE nom='Échec'"), "0");
    // Unlike CreerGroupeDynamique, this function does not pass the database error on; it shows it
    // in a dialog that begins with "Erreur: ".
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().startsWith("Erreur: ")) << Dialogs::shownTexts().first().toStdString();
    // Still the one opening from before: a group that failed is not opened.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_FALSE(dm->PgConnection1->inTransaction());

    // A list without works is a mistake of the caller.
    PgQuery titles(dm->PgConnection1);
    // This list has no idoeu column, so there is nothing to make a group from, whatever is
    // selected.
    titles.setSql("SELECT titrelong FROM oeu");
    titles.open();
    kest::db::DatasetModel titlesModel(&titles);
    kest::ui::DataGrid titlesGrid;
    titlesGrid.setModel(&titlesModel);
    titlesGrid.selectAll();
    try {
        CreateGroupFromSelection(&titlesGrid, "Titres", false);
        FAIL() << "no error";
    } catch (const std::logic_error &e) {
        // The text names the missing field, and its exact wording is part of the expectation.
        EXPECT_STREQ(e.what(), "List does not contain a field \"idoeu\"");
    }
}

// Headings are looked up in both distribution tables. Missing ones are added, nameless ones are
// completed and those already named stay as they are.
TEST_F(Operations, NewDistributionHeadingsAreNamedFromTheDistributionLines)
{
    TestDatabase db;
    // Each line tests one rule. 0101 exists without a name, and 0102 stands in both tables. 0103
    // belongs to distribution 592 and is left out, while 593 is taken. 0104 and 0106 have no
    // usable name, and 0105 already has one.
    db.exec(R"sql(
INSERT INTO repartdg (rubrique, rubnom, numrepart) VALUES
  ('0101', 'Radio', 593), ('0102', 'Télé', 600), ('0103', 'Ancienne', 592), ('0104', '', 600),
  ('0105', 'Autre nom', 610), ('0106', NULL, 700);
INSERT INTO repartphono (rubrique, rubnom, numrepart) VALUES ('P1A', 'Phono', 700), ('0102', 'Télé', 601);
INSERT INTO rubriques (scode, code, nom, descr) VALUES ('0101', 101, '', 'x'), ('0105', 105, 'Déjà nommée', 'y');
)sql");
    auto dm = start(db);

    dm->FindRubriques();
    // The three are 0101, which gets its name, and the new 0102 and P1A. 0102 counts once despite
    // its two sources.
    EXPECT_EQ(Dialogs::shownTexts(), QStringList({"3 nouvelle(s) rubrique(s) renseignée(s)"}));
    // The numeric code comes from the text: "0102" gives 102, and "P1A", which is not a number,
    // gives 0. The description takes the name as well, so the 'x' of 0101 is replaced, while 0105
    // keeps its 'y'.
    EXPECT_EQ(db.scalar("SELECT string_agg(scode||'='||code||'/'||nom||'/'||descr, ', ' ORDER BY scode) "
                        "FROM rubriques"),
              "0101=101/Radio/Radio, 0102=102/Télé/Télé, 0105=105/Déjà nommée/y, P1A=0/Phono/Phono");

    Dialogs::resetScript();
    // The first run left no heading to name, so a second one must find nothing.
    dm->FindRubriques();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList({"Aucune nouvelle rubrique n'a été trouvée"}));
}

TEST_F(Operations, SequencesAreResetForEveryTableWhateverItsName)
{
    TestDatabase db;
    // The rows are given explicit numbers, which does not advance a sequence: it would hand out
    // low numbers while 500 and 40 are already taken. The second table's name has a space and an
    // apostrophe, so it must be quoted both as an identifier and inside a string.
    db.exec(R"sql(
INSERT INTO groupes (idgroupe, nom) VALUES (500, 'Loin');
CREATE TABLE public."it's odd" (id serial PRIMARY KEY, x int);
INSERT INTO public."it's odd" (id, x) VALUES (40, 1);
)sql");
    auto dm = start(db);
    dm->fixsequences();
    EXPECT_FALSE(dm->qAlter->isActive());
    // One above the highest number in the table, 500. nextval() consumes the value it returns.
    EXPECT_EQ(db.scalar("SELECT nextval('groupes_id_seq')"), "501");
    EXPECT_EQ(db.scalar("SELECT nextval(pg_get_serial_sequence('public.\"it''s odd\"', 'id'))"), "41");

    // A sequence that cannot reach the table's highest value stops the loop there.
    db.exec(R"sql(
CREATE SEQUENCE public.zz_seq MAXVALUE 10;
CREATE TABLE public.zz (id integer DEFAULT nextval('public.zz_seq'));
INSERT INTO public.zz VALUES (50);
CREATE TABLE public.zzz (id serial);
INSERT INTO public.zzz VALUES (9);
)sql");
    // Table zz holds 50, but its sequence ends at 10. Setting it beyond its maximum is an error in
    // PostgreSQL, and it must reach the caller.
    EXPECT_THROW(dm->fixsequences(), kest::db::DbError);
    EXPECT_FALSE(dm->qAlter->isActive());
    // zzz comes after zz and was not reached: its sequence still starts at 1 although the table
    // holds a 9.
    EXPECT_EQ(db.scalar("SELECT nextval(pg_get_serial_sequence('public.zzz', 'id'))"), "1");
}

// Needs no database. The registry maps a key column to a function that opens the window, and
// OpenRecordForm turns the value it is given into an int before calling it.
TEST_F(Operations, RecordWindowsOpenByTheirKeyColumn)
{
    QList<int> works;
    RegisterRecordForm("idoeu", [&works](int id) -> QWidget * {
        works << id;
        return nullptr;
    });
    // Key columns are compared without regard to case, here and when opening.
    EXPECT_TRUE(IsRecordFormRegistered("IdOeu"));
    OpenRecordForm("IDOEU", 42);
    OpenRecordForm("idoeu", QVariant("7"));
    // A floating value is accepted when it is whole, so 3.0 opens record 3, while 3.5 is refused
    // below.
    OpenRecordForm("idoeu", 3.0);
    // An empty value, a database null and a key nobody registered open nothing and raise no error.
    OpenRecordForm("idoeu", QVariant());
    OpenRecordForm("idoeu", VarNull());
    OpenRecordForm("idthirdparty", 5);
    EXPECT_EQ(works, QList<int>({42, 7, 3}));
    EXPECT_THROW(OpenRecordForm("idoeu", "abc"), std::invalid_argument);
    EXPECT_THROW(OpenRecordForm("idoeu", 3.5), std::invalid_argument);
    // 2 to the power 40 does not fit a 32-bit int. A plain cast would keep the low 32 bits, which
    // are all zero, and ask for record 0.
    EXPECT_THROW(OpenRecordForm("idoeu", qint64(1) << 40), std::invalid_argument);
    UnregisterRecordForm("idoeu");
    EXPECT_EQ(OpenRecordForm("idoeu", 42), nullptr);
    // Neither the refused values nor the call after the removal reached the registered function.
    EXPECT_EQ(works.size(), 3);
}

TEST_F(Operations, TheGroupAndDocumentWindowsOpenTheirRecords)
{
    TestDatabase db;
    db.exec("INSERT INTO groupes (idgroupe, nom, idtypegroupe) VALUES (5, 'Catalogue été', 2);"
            "INSERT INTO societes (idsociete, nom) VALUES (1, 'Éditions');"
            "INSERT INTO bmdocs (idbmdoc, idsociete, doctype, number, title) VALUES (8, 1, 'F', 'F-2024-8', 'Droits');");
    auto dm = start(db);
    // The two Init calls come before the first OpenRecordForm, since they make these windows known
    // under their key columns.
    kest::groups::InitAtelierCatalogueUnit();
    kest::documents::InitFicheBMdocUnit();

    // A QPointer turns null when its widget is deleted, which lets the end of the test ask whether
    // the window is gone without touching freed memory.
    QPointer<QWidget> group = OpenRecordForm("idgroupe", 5);
    ASSERT_TRUE(group);
    auto *atelier = qobject_cast<kest::groups::TFAtelierCatalogue *>(group.data());
    ASSERT_NE(atelier, nullptr);
    EXPECT_EQ(atelier->ENom->text(), "Catalogue été");
    EXPECT_TRUE(atelier->isVisible());
    // Group 6 does not exist; the caller gets an exception and not an empty window.
    EXPECT_THROW(OpenRecordForm("idgroupe", 6), std::runtime_error);

    QPointer<QWidget> doc = OpenRecordForm("IDBMDOC", 8);
    ASSERT_TRUE(doc);
    auto *invoice = qobject_cast<kest::documents::TFFicheBMdoc *>(doc.data());
    ASSERT_NE(invoice, nullptr);
    EXPECT_EQ(invoice->docType(), "F"); // read from the document
    // The title follows the document type: 'F' gives the invoice window.
    EXPECT_EQ(invoice->windowTitle(), "Fiche facture");
    try {
        OpenRecordForm("idbmdoc", 999);
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Unknown DocType bmdoc=999");
    }
    // Both free themselves when closed.
    group->close();
    // A window that frees itself on closing is deleted by a posted event. No event loop runs here,
    // so those deletions are delivered by hand on the next line.
    doc->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(group.isNull());
    EXPECT_TRUE(doc.isNull());
}

// Each statement must run as it stands and return the id in the first column and a readable name
// in the second.
TEST_F(Operations, EveryLookupStatementRunsAndGivesAnIdAndAName)
{
    TestDatabase db;
    // Gives the lookups at least one row each. The two translations may already exist, so a
    // conflict updates them and the test knows the texts for certain.
    db.exec("INSERT INTO groupes (nom) VALUES ('G');"
            "INSERT INTO agreements (libelle) VALUES ('A');"
            "INSERT INTO dynconditions (name) VALUES ('C');"
            "INSERT INTO extad (nom) VALUES ('X');"
            "INSERT INTO ad (nom, codecle) VALUES ('Dupont', 'DU1');"
            "INSERT INTO groupesrubriques (nom) VALUES ('R');"
            "INSERT INTO tags (name, objecttype) VALUES ('TG', 'G'), ('TW', 'W');"
            "INSERT INTO imports (nomfic) VALUES ('f.xls');"
            "INSERT INTO thirdparty (nom) VALUES ('T');"
            "INSERT INTO periodes (datemin, datemax, subtitle_lo) VALUES ('2024-01-01', '2024-03-31', 'P');"
            "INSERT INTO countrygroups (name) VALUES ('CG');"
            "INSERT INTO translations (language, context, token, translation) VALUES "
            "('fr', 'TypeOfRights_Royalties_Long', 'VOI', 'Droits voisins'), "
            "('en', 'TypeOfRights_Royalties_Long', 'VOI', 'Neighbouring rights') "
            "ON CONFLICT (language, context, token) DO UPDATE SET translation=EXCLUDED.translation");
    auto dm = start(db);
    for (const char *name : {"lu_idgroupe", "lu_idagreement", "lu_idcontrat", "lu_iddyncondition", "lu_exa",
                             "lu_idad", "lu_idgrprub", "lu_idtaggrp", "lu_idtagoeu", "lu_idimport", "lu_idtp",
                             "lu_idper", "lu_ctrygroup", "lu_tor_roy"}) {
        SCOPED_TRACE(name);
        const QString sql = LookupQueries(name);
        ASSERT_FALSE(sql.isEmpty());
        PgQuery q(dm->PgConnection1);
        q.setSql(sql);
        ASSERT_NO_THROW(q.open());
        EXPECT_GE(q.recordCount(), 1);
        EXPECT_EQ(q.fieldIndex("id"), 0);
        // The statement for the royalty rights calls its second column name; the others call it
        // nom.
        EXPECT_EQ(q.fieldIndex(QString(name) == "lu_tor_roy" ? "name" : "nom"), 1);
    }
    PgQuery ad(dm->PgConnection1);
    ad.setSql(LookupQueries("lu_idad"));
    ad.open();
    // The holder's code is added in brackets so that persons of the same name can be told apart.
    EXPECT_EQ(ad.field("nom").asString(), "Dupont (DU1)");

    // Asks for the statement anew at each call, because its text depends on the current language.
    // A query opened earlier would go on showing the old one.
    const auto neighbouring = [&dm] {
        PgQuery q(dm->PgConnection1);
        q.setSql(LookupQueries("lu_tor_roy"));
        q.open();
        q.locate("id", 22);
        return q.field("name").asString();
    };
    EXPECT_EQ(neighbouring(), "Droits voisins");
    SetCurrentLanguageCode("en");
    EXPECT_EQ(neighbouring(), "Neighbouring rights");
    SetCurrentLanguageCode("de"); // any other language reads French
    EXPECT_EQ(neighbouring(), "Droits voisins");

    EXPECT_EQ(LookupQueries("LU_IDGROUPE"), ""); // names compare exactly
    EXPECT_EQ(LookupQueries("lu_unknown"), "");
}

TEST_F(Operations, TheWorkIdentifierJoinsTheDatabaseIdentifierAndTheWork)
{
    EXPECT_EQ(TDM::zuuwiOf("AB123", 42), "AB123w42");
    // Without a database identifier the separator "w" disappears too, leaving the bare number.
    EXPECT_EQ(TDM::zuuwiOf("", 42), "42");

    TestDatabase db;
    auto dm = start(db);
    // stored is a piece of SQL put unchanged into the UPDATE. The strings therefore carry their
    // own quotes, and NULL can be written as such.
    struct Case {
        const char *stored;
        const char *expected;
    };
    for (const Case &c : {Case{"'AB123'", "AB123w42"}, Case{"''", "42"}, Case{"NULL", "42"}}) {
        SCOPED_TRACE(c.stored);
        db.exec(QString("UPDATE config SET zuudi=%1").arg(c.stored));
        // The identifier is taken from the configuration row in memory, so a change made in the
        // database shows only after a refresh.
        dm->fCfg->refresh();
        EXPECT_EQ(dm->zuuwi(42), c.expected);
    }
    dm->fCfg->close(); // read again when closed
    db.exec("UPDATE config SET zuudi='ZZ'");
    EXPECT_EQ(dm->zuuwi(7), "ZZw7");
}

namespace {

// A report reduced to two parallel lists: the box at an index has its name in one and its text in
// the other. Tests read texts to see what was replaced.
class FakeReport : public ReportTextBoxes
{
public:
    QStringList names{"Memo1", "Memo2"};
    QStringList texts{"Titre", "Autre"};
    int textBoxCount() const override { return int(names.size()); }
    QString textBoxName(int index) const override { return names.at(index); }
    void setTextBoxText(int index, const QString &text) override { texts[index] = text; }
};

} // namespace

TEST_F(Operations, AReportTakesTheTranslationsItsLanguageHas)
{
    auto source = std::make_shared<kest::l10n::MemoryTranslationSource>();
    source->setLanguage("en", {{"repSoldes.Memo1.Memo.UTF8W", "Title"}});
    auto &languages = kest::l10n::LanguageManager::instance();
    languages.setSource(source);
    ASSERT_TRUE(languages.setLanguage("en"));
    FakeReport report;
    TranslateReport(report, "repSoldes");
    // The key is made of the report's name, the box's name and a fixed ending. Memo1 has an entry
    // and changes; Memo2 has none and keeps its text.
    EXPECT_EQ(report.texts, QStringList({"Title", "Autre"}));
    FakeReport other;
    TranslateReport(other, "repAutre");
    // The boxes have the same names as before, but no key begins with "repAutre", so nothing is
    // replaced.
    EXPECT_EQ(other.texts, QStringList({"Titre", "Autre"}));
}

// Compares a bound box with an untouched one in the same window, which shows that the wheel event
// does work and that the binding alone stops it.
TEST_F(Operations, AWheelTurnNeverChangesABoundEditBox)
{
    TDM dm;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *bound = new QSpinBox(&window);
    auto *free = new QSpinBox(&window);
    layout->addWidget(bound);
    layout->addWidget(free);
    window.show();
    dm.bindNoMouseWheel(bound);
    for (QSpinBox *box : {bound, free}) {
        box->setValue(5);
        box->setFocus();
        // 120 is one notch of a usual wheel in Qt's units, which moves a spin box by one step,
        // here from 5 to 6.
        QWheelEvent wheel(QPointF(5, 5), box->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(box, &wheel);
    }
    EXPECT_EQ(bound->value(), 5);
    EXPECT_EQ(free->value(), 6); // the same turn changes a box left alone

    bool handled = false;
    // The handler is also called directly: it reports the turn as handled, so the edit box does
    // not act on it.
    dm.NoMouseWheel(bound, Qt::NoModifier, 120, QPoint(), handled);
    EXPECT_TRUE(handled);
}

// The parts of the frame are found by their object names, so those must match exactly for a button
// or an action to get its image.
TEST_F(Operations, AListFrameGetsTheSharedImagesAndLayoutLook)
{
    TDMGlyphs glyphs;
    glyphs.DataModuleCreate();
    // Both globals point to locals of this test. DMGlyphs is therefore cleared on the last line,
    // and DM in TearDown.
    DMGlyphs = &glyphs;
    TDM dm;
    DM = &dm;
    QWidget frame;
    auto *layout = new QVBoxLayout(&frame);
    auto *bar = new QToolBar(&frame);
    auto *customize = new QToolButton(&frame);
    customize->setObjectName("bCustomizeColumns");
    auto *exportAction = new QAction(&frame);
    exportAction->setObjectName("bExportListToXLS");
    bar->addAction(exportAction);
    layout->addWidget(bar);
    layout->addWidget(customize);

    StyleSmartListFrame(&frame);
    // QIcon has no equality operator, so both icons are drawn at 16 pixels and the images
    // compared.
    EXPECT_EQ(customize->icon().pixmap(16).toImage(), glyphs.ilGeneral.icon(7).pixmap(16).toImage());
    EXPECT_EQ(exportAction->icon().pixmap(16).toImage(), glyphs.ilGeneral.icon(65).pixmap(16).toImage());
    EXPECT_EQ(bar->iconSize(), QSize(16, 16));
    EXPECT_EQ(layout->contentsMargins(), QMargins(11, 11, 11, 11));
    EXPECT_EQ(layout->spacing(), 6);
    DMGlyphs = nullptr;
}
