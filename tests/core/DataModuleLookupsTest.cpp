// The shared lookups of the central data module after the start: every dataset
// open with the rows of the database, the groups list with its pseudo tags, the
// lookups following the interface language, the events of the editable lookups,
// the list of import filters and the configuration row's refused posts.
#include "StartFixture.h"

#include "core/DataModule.h"
#include "core/GridViewRepo.h"
#include "core/LangConsts.h"
#include "core/Utils.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::core;
using kest::db::PgQuery;
using kest::test::TestDatabase;
using kest::test::runStart;
using kest::test::shownDialogs;
using kest::ui::Dialogs;

namespace {

// Every test starts from reset core globals. TearDown undoes what would outlive a test: the
// language manager and the resource strings are process-wide, so a language chosen by one test
// would otherwise still be in force in the next.
class Lookups : public ::testing::Test
{
protected:
    void SetUp() override { kest::test::resetCoreGlobals(); }
    void TearDown() override
    {
        kest::l10n::LanguageManager::instance().resetForTests();
        ResetResourceStrings();
        // The module is owned by a local of the test body and is gone before TearDown runs, so the
        // global pointer must not keep its address.
        DM = nullptr;
    }

    // Runs the whole program start against the given database and hands the module to the caller.
    // Rows a test expects in the lookups must therefore be inserted before this call. A fatal
    // start becomes an exception carrying the dialogs' text, so the test fails with the reason and
    // not on a half-started module.
    static std::unique_ptr<TDM> start(const TestDatabase &db)
    {
        auto dm = runStart(db);
        if (FatalStartError)
            throw std::runtime_error("start failed: " + shownDialogs());
        // Forgets the dialogs of the start, so that the later assertions on shown texts see just
        // what the test itself caused.
        Dialogs::resetScript();
        return dm;
    }

    /// The value of a field in every row of a query, in the query's order.
    static QStringList column(PgQuery &query, const QString &field)
    {
        QStringList values;
        // The values are read by row and column number, without moving the query's cursor. A NULL
        // comes back as an empty string: the periods without a message give "" below.
        const int index = query.fieldIndex(field);
        for (int row = 0; row < query.recordCount(); ++row)
            values << query.textAt(row, index);
        return values;
    }
};

// Names are inserted against their alphabetical order, so a sorted lookup cannot pass by insertion
// order. Some rows are there to be filtered out: 'Cond W' belongs to another table, 'Dupont' has
// no actor type 4 and two tags have type G.
const char *kSeed = R"sql(
INSERT INTO periodes (idperiode, datemin, datemax, subtitle_lo, subtitle_en_short, messagedecompte) VALUES
  (1, '2024-07-01', '2024-09-30', NULL, NULL, NULL),
  (2, '2024-08-01', '2024-11-30', NULL, NULL, 'Merci'),
  (3, '2025-01-01', '2025-03-31', 'Premier trimestre', 'Q1', NULL);
INSERT INTO thirdparty (nom) VALUES ('Zebra'), ('Alpha');
INSERT INTO clients (name) VALUES ('Client B'), ('Client A');
INSERT INTO societes (nom, caninvoice) VALUES ('Éditions B', true), ('Éditions A', false);
INSERT INTO countrygroups (name) VALUES ('Europe'), ('Asie');
INSERT INTO lists (listname) VALUES ('Autre liste');
INSERT INTO dynconditions (name, tablename, primarykey) VALUES
  ('Cond R', 'rights', 'idright'), ('Cond W', 'oeu', 'idoeu');
INSERT INTO ud_amp_persons (initials) VALUES ('AB'), ('CD');
INSERT INTO ad (idad, nom, actortype, isgroupead) VALUES
  (1, 'Modèle B', 4, NULL), (2, 'Dupont', NULL, true), (3, 'Modèle A', 4, NULL);
INSERT INTO tags (idtag, name, objecttype) VALUES (1, 'Tag R', 'R'), (2, 'Rouge', 'G'), (3, 'Bleu', 'G');
INSERT INTO typesfilms (ftype, description) VALUES ('LM', 'Long métrage'), ('CM', 'Court métrage');
INSERT INTO styles (idstyle, libelle, textcolor, backgroundcolor, isbold, isitalic) VALUES
  (7, 'Alerte', 255, NULL, true, NULL), (8, 'Fond', NULL, 16711680, NULL, true);
)sql";

} // namespace

TEST_F(Lookups, AfterTheStartEveryLookupIsOpenWithTheRowsOfTheDatabase)
{
    TestDatabase db;
    db.exec(kSeed);
    auto dm = start(db);

    // Pairs a lookup with the statement that counts the rows it should hold.
    struct Case {
        PgQuery *query;
        const char *countSql;
    };
    // The expected numbers are asked from the database, so tables already filled before the seed
    // need no fixed figures here. A WHERE clause repeats the filter the lookup must apply: of the
    // two seeded conditions just the one on 'rights' counts.
    const Case cases[] = {
        {dm->qPeriodes, "SELECT COUNT(*) FROM periodes"},
        {dm->qThirdParty, "SELECT COUNT(*) FROM thirdparty"},
        {dm->qSPRD, "SELECT COUNT(*) FROM sprd"},
        {dm->qClients, "SELECT COUNT(*) FROM clients"},
        {dm->qSocietes, "SELECT COUNT(*) FROM societes"},
        {dm->qCountryGroups, "SELECT COUNT(*) FROM countrygroups"},
        {dm->qLists, "SELECT COUNT(*) FROM lists"},
        {dm->qLanguages, "SELECT COUNT(*) FROM languages"},
        {dm->qDynConditionsRights, "SELECT COUNT(*) FROM dynconditions WHERE tablename='rights'"},
        {dm->qud_amp_persons, "SELECT COUNT(*) FROM ud_amp_persons"},
        {dm->qActorTemplates, "SELECT COUNT(*) FROM ad WHERE actortype=4"},
        {dm->qRightsTags, "SELECT COUNT(*) FROM tags WHERE objecttype='R'"},
        {dm->qTypesFilms, "SELECT COUNT(*) FROM typesfilms"},
        {dm->qTypesGroupes, "SELECT COUNT(*) FROM typesgroupes"},
        {dm->qLuTerritoires, "SELECT COUNT(*) FROM territoires WHERE NOT isobsolete"},
        {dm->qTypesOfRights, "SELECT COUNT(*) FROM typesofrights"},
        {dm->qTypesContrats, "SELECT COUNT(*) FROM typescontrats"},
        {dm->qRoles, "SELECT COUNT(*) FROM roles"},
        {dm->qFamiliesOfRights, "SELECT COUNT(*) FROM familiesofrights"},
        {dm->qluAdRoy, "SELECT COUNT(*) FROM ad"},
        {dm->qTranslations, "SELECT COUNT(*) FROM translations"},
        {dm->fCfg, "SELECT COUNT(*) FROM config"},
    };
    // The list of every rights holder is read by its first user, with the same rows.
    EXPECT_FALSE(dm->qluAdRoy->isActive());
    // It has to be opened here because it is also one of the cases, and the loop requires each
    // query to be active.
    dm->qluAdRoy->open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query->sql().toStdString());
        ASSERT_TRUE(c.query->isActive());
        // scalar() gives text, so the record count is turned into text before the comparison.
        EXPECT_EQ(QString::number(c.query->recordCount()), db.scalar(c.countSql));
    }
    EXPECT_EQ(column(*dm->qThirdParty, "nom"), QStringList({"Alpha", "Zebra"}));
    EXPECT_EQ(column(*dm->qActorTemplates, "nom"), QStringList({"Modèle A", "Modèle B"}));
    EXPECT_EQ(column(*dm->qSocietes, "nom"), QStringList({"Éditions A", "Éditions B"}));
    // Booleans arrive in PostgreSQL's text form. 'Dupont', the one stored as true, is the middle
    // row, and the two stored NULLs read as "f", not as empty text.
    EXPECT_EQ(column(*dm->qluAdRoy, "isgroupead"), QStringList({"f", "t", "f"}));
    EXPECT_EQ(ConfigDisplayFormat("TauxTVA"), "0.00 %");
    // A field without a display format of its own gives an empty string, not an error.
    EXPECT_EQ(ConfigDisplayFormat("drmmini"), "");

    // Periods: newest first; labels built from the quarters when none is stored.
    EXPECT_EQ(column(*dm->qPeriodes, "idperiode"), QStringList({"3", "2", "1"}));
    // Period 3 keeps its stored label. Period 2 runs from August to November, which touches
    // quarters 3 and 4, hence "2024T3-2024T4". Period 1 starts and ends in quarter 3 and so gets
    // the single "2024T3".
    EXPECT_EQ(column(*dm->qPeriodes, "subtitle_lo"),
              QStringList({"Premier trimestre", "2024T3-2024T4", "2024T3"}));
    // The same rule in English with Q for T; a stored label again wins over the computed one.
    EXPECT_EQ(column(*dm->qPeriodes, "subtitle_en_short"), QStringList({"Q1", "2024Q3-2024Q4", "2024Q3"}));
    EXPECT_EQ(column(*dm->qPeriodes, "messagedecompte"), QStringList({"", "Merci", ""}));
    // The list is newest first, so the last row is period 1.
    EXPECT_EQ(column(*dm->qPeriodes, "dates").last(), "2024-07-01 -> 2024-09-30");

    // The in-memory tables, the data sources, the styles and the skin.
    EXPECT_EQ(dm->vtWorkCodesTypes.size(), 29);
    // The data source must show the same number of rows as the table in memory behind it.
    EXPECT_EQ(dm->dsWorkCodesTypes->recordCount(), 29);
    EXPECT_EQ(dm->dsWorkCodesTypes->value(0, "codetype"), QVariant("ZuUWI"));
    EXPECT_EQ(dm->dsThirdParty->rowCount(), 2);
    // Compares the pointers: the source has to sit on this very query, not on another one with
    // equal rows.
    EXPECT_EQ(dm->dsListeGroupesOeuvres->query(), dm->qListeGroupesOeuvres);
    // Fatal on purpose, because the lines below dereference the styles 7 and 8.
    ASSERT_EQ(dm->UserStyles.size(), 2u);
    const UserStyle *alert = dm->UserStyleByTag(7);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->style.textColor, QColor(255, 0, 0)); // stored colours carry red in the low byte
    EXPECT_EQ(alert->style.bold, true);
    // A NULL colour stays unset, which is different from black, the colour with value 0.
    EXPECT_FALSE(alert->style.backgroundColor.has_value());
    // 16711680 is 0xFF0000. With red in the low byte, the high byte is blue, so the result is pure
    // blue.
    EXPECT_EQ(dm->UserStyleByTag(8)->style.backgroundColor, QColor(0, 0, 255));
    EXPECT_EQ(dm->UserStyleByTag(8)->style.italic, true);
    // An unknown number gives a null pointer, so callers must test the result before using it.
    EXPECT_EQ(dm->UserStyleByTag(9), nullptr);
    ASSERT_NE(dm->ASkin, nullptr);
    EXPECT_EQ(dm->ASkin->name(), "WXI");
    EXPECT_TRUE(dm->ASkin->elementColor("Common", "GroupPanelNoBorder").isValid());

    // The rights-holder lookup: refreshed when open; a closed one stays closed until
    // its first user opens it.
    db.exec("INSERT INTO ad (idad, nom) VALUES (4, 'Martin')");
    dm->RefreshLookupAD();
    // Three rights holders were seeded; the fourth was inserted behind the module's back and
    // appears only through the refresh.
    EXPECT_EQ(dm->qluAdRoy->recordCount(), 4);
    dm->qluAdRoy->close();
    dm->RefreshLookupAD();
    EXPECT_FALSE(dm->qluAdRoy->isActive());
}

// Builds groups that differ in tags, works and agreement, then reads the list row by row. A group
// takes one row for each of its tags, and a pseudo tag counts as a tag here, so one group can
// appear several times.
TEST_F(Lookups, TheGroupsListHasARowPerTagAndThePseudoTagsAgreeOnTheirNumber)
{
    TestDatabase db;
    db.exec(kSeed);
    QString sql = "INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'Une'), (2, 'Deux');"
                  "INSERT INTO agreements (idagreement, libelle, soustitre, etage) VALUES "
                  "(1, 'Contrat', 'Sous-titre', 2), (2, 'Sans étage', NULL, NULL);"
                  "INSERT INTO groupes (idgroupe, nom, idagreement, dynamiccondition) VALUES "
                  "(1, 'Deux tags', 1, 'IDAD=2'), (2, 'Sans tag', 2, NULL);";
    // Twelve more groups with a work each, then an empty one: groups 4 to 13 are the
    // ten latest holding works; 14 has none.
    for (int id = 3; id <= 13; ++id)
        sql += QString("INSERT INTO groupes (idgroupe, nom) VALUES (%1, 'G%1');"
                       "INSERT INTO oegroupes (idgroupe, idoeu) VALUES (%1, 1);")
                   .arg(id);
    // Group 1 gets two works and two tags. The two numbers together show later that the works are
    // not counted once per tag row.
    sql += "INSERT INTO groupes (idgroupe, nom) VALUES (14, 'Vide');"
           "INSERT INTO oegroupes (idgroupe, idoeu) VALUES (1, 1), (1, 2);"
           "INSERT INTO taglinks (idgroupe, idtag) VALUES (1, 2), (1, 3);";
    db.exec(sql);
    auto dm = start(db);

    PgQuery &q = *dm->qListeGroupesOeuvres;
    const QString noTag = "● Groupes sans tag associé ●";
    const QString latest = "● 10 derniers groupes créés ●";
    // Collects the tag names from all the rows of one group. It reads by row number, so the
    // query's cursor stays where it is.
    const auto rowsOf = [&q](int idgroupe) {
        QStringList tags;
        for (int row = 0; row < q.recordCount(); ++row) {
            if (q.valueAt(row, q.fieldIndex("idgroupe")).toInt() == idgroupe)
                tags << q.textAt(row, q.fieldIndex("tagname"));
        }
        // Sorting makes the result independent of the order of the list. In the expected pairs the
        // "10 derniers" label comes first because '1' sorts before 'G'.
        tags.sort();
        return tags;
    };
    EXPECT_EQ(rowsOf(1), QStringList({"Bleu", "Rouge"}));
    EXPECT_EQ(rowsOf(2), QStringList({noTag}));
    EXPECT_EQ(rowsOf(3), QStringList({noTag}));         // eleventh latest with works
    // The groups with works are 1 and 3 to 13, twelve in all, so the ten highest numbers are 4 to
    // 13. Having no real tag either, group 4 takes both pseudo tags and two rows.
    EXPECT_EQ(rowsOf(4), QStringList({latest, noTag})); // tenth latest
    EXPECT_EQ(rowsOf(13), QStringList({latest, noTag}));
    EXPECT_EQ(rowsOf(14), QStringList({noTag}));        // no work: not among the latest
    // Each comparison adds 0 or 1, so this counts the label over the whole list and would notice
    // an eleventh group wearing it.
    int latestRows = 0;
    for (int row = 0; row < q.recordCount(); ++row)
        latestRows += q.textAt(row, q.fieldIndex("tagname")) == latest;
    EXPECT_EQ(latestRows, 10);

    // Group 1 has two rows and locate() may stop on either; the fields tested next hold for both.
    ASSERT_TRUE(q.locate("idgroupe", 1));
    EXPECT_EQ(q.field("nomcontrat").asString(), "Contrat - Sous-titre [2]");
    // Two works, although the group is listed under two tags: a plain join of works and tags would
    // have given four.
    EXPECT_EQ(q.field("nboe").asInteger(), 2);
    // The flag follows the stored condition: group 1 has 'IDAD=2', while group 2 has none and
    // reads false below.
    EXPECT_TRUE(q.field("isauto").asBool());
    EXPECT_NE(q.field("tagid").asInteger(), 0);
    ASSERT_TRUE(q.locate("idgroupe", 2));
    EXPECT_TRUE(q.field("nomcontrat").isNull()); // an agreement without floor
    EXPECT_EQ(q.field("dynamiccondition").asString(), "");
    EXPECT_FALSE(q.field("isauto").asBool());
    // Zero marks a pseudo tag, so it can be told from a real tag by number, whatever the label's
    // language.
    EXPECT_EQ(q.field("tagid").asInteger(), 0);

    // The shared view: grouped by tag, folded again by every refresh.
    kest::ui::DataGrid grid;
    // The embedding gives the bare grid the shared view's grouping, key, captions and buttons,
    // which the next assertions read back from the grid.
    dm->GridViewRepo->embed(dm->GridViewRepo->ViewListeGroupesOeuvres, &grid);
    EXPECT_EQ(grid.groupFields(), QStringList({"tagname"}));
    EXPECT_EQ(grid.keyField(), "idgroupe");
    EXPECT_FALSE(grid.isColumnVisible("dynamiccondition"));
    EXPECT_EQ(grid.columnDef("nboe").caption, "Nb œuvres");
    EXPECT_EQ(grid.columnDef("idgroupe").width, 60);
    EXPECT_FALSE(grid.isEditable());
    EXPECT_TRUE(grid.isFilterRowVisible());
    EXPECT_TRUE(grid.navigator()->isButtonVisible(kest::ui::GridNavigator::Refresh));
    EXPECT_FALSE(grid.navigator()->isButtonVisible(kest::ui::GridNavigator::First));
    // A group has to be open first, otherwise the folded state after the refresh would prove
    // nothing.
    grid.expandAll();
    ASSERT_EQ(grid.rowKind(0), kest::ui::DataGrid::RowKind::GroupHeader);
    ASSERT_TRUE(grid.isGroupExpanded(0));
    dm->RefreshViewListeGroupesOeuvres();
    EXPECT_FALSE(grid.isGroupExpanded(0));
}

// Switches the language while the module is running. The lookups must be reloaded with the texts
// and the sort order of the new language, and a view already embedded must change its captions.
TEST_F(Lookups, TheLookupsFollowTheInterfaceLanguage)
{
    TestDatabase db;
    auto dm = start(db);
    // Returns the code of the second role in the list's order. The adapter comes first in French
    // and in English, so the second place is the first one where the two orders differ.
    const auto secondRole = [&dm] {
        dm->qRoles->first();
        dm->qRoles->next();
        return dm->qRoles->field("role").asString();
    };
    EXPECT_EQ(secondRole(), "ADM"); // adaptateur, administrateur …
    ASSERT_TRUE(dm->qLuTerritoires->locate("tisn", 276));
    EXPECT_EQ(dm->qLuTerritoires->field("nom").asString(), "Allemagne");

    kest::ui::DataGrid picker;
    // Embedded before the language changes, so the captions read later belong to a grid that
    // already existed and was not embedded again.
    dm->GridViewRepo->embed(dm->GridViewRepo->ViewListeGroupesOeuvres, &picker);
    EXPECT_EQ(picker.columnDef("nboe").caption, "Nb œuvres");

    auto source = std::make_shared<kest::l10n::MemoryTranslationSource>();
    source->setLanguage("en", {{"DM.ViewListeGroupesOeuvresnboe.Caption", "Works"}});
    // German is known to the source but has no entries. setLanguage() accepts it, and the
    // interface has nothing to show in it.
    source->setLanguage("de", {});
    auto &languages = kest::l10n::LanguageManager::instance();
    languages.setSource(source);
    // Both languages expect the same database texts: for German the lookups also show the English
    // ones.
    for (const char *code : {"en", "de"}) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(languages.setLanguage(code));
        EXPECT_EQ(CurrentLanguageCode(), code);
        EXPECT_EQ(secondRole(), "ES"); // adapter, administrating publisher …
        // Located again after each switch, so the test does not rely on where the cursor stands
        // after the reload.
        ASSERT_TRUE(dm->qLuTerritoires->locate("tisn", 276));
        EXPECT_EQ(dm->qLuTerritoires->field("nom").asString(), "Germany");
        // nom_fr keeps the French name whatever the language, while nom changes with it.
        EXPECT_EQ(dm->qLuTerritoires->field("nom_fr").asString(), "Allemagne");
        ASSERT_TRUE(dm->qTypesContrats->locate("idtypecontrat", 1));
        EXPECT_EQ(dm->qTypesContrats->field("name").asString(), "Royalty agreement");
    }
    // The loop ends in German, which has no caption for this column, so English is set once more
    // before the caption is read.
    languages.setLanguage("en");
    EXPECT_EQ(picker.columnDef("nboe").caption, "Works"); // the shared view follows too
    ASSERT_TRUE(languages.setLanguage("fr"));
    // The source holds no French entry; going back to French must restore the caption the view had
    // at first.
    EXPECT_EQ(picker.columnDef("nboe").caption, "Nb œuvres");
    EXPECT_EQ(secondRole(), "ADM");
    ASSERT_TRUE(dm->qTypesContrats->locate("idtypecontrat", 1));
    EXPECT_EQ(dm->qTypesContrats->field("name").asString(), "Contrat de royalties");

    // Nothing happens while the connection is closed.
    dm->PgConnection1->close();
    EXPECT_NO_THROW(languages.setLanguage("en"));
    // The dialogs were last cleared by start(), so this covers the whole test: no language change
    // may have shown a message.
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST_F(Lookups, NewConditionsAndTagsGetTheirKindAndAConditionNeedsAName)
{
    TestDatabase db;
    auto dm = start(db);

    PgQuery &conditions = *dm->qDynConditionsRights;
    // A missing name and one made of spaces must be refused alike.
    for (const QVariant &blank : {QVariant(), QVariant("   ")}) {
        SCOPED_TRACE(blank.toString().toStdString());
        conditions.append();
        // The kind is already there right after append(), before anything is typed or posted.
        EXPECT_EQ(conditions.field("tablename").asString(), "rights");
        EXPECT_EQ(conditions.field("primarykey").asString(), "idright");
        conditions.setValue("name", blank);
        // Cleared in each round, so that the list compared below holds the message of this post
        // alone.
        Dialogs::resetScript();
        // The user is told by a dialog and the post is then abandoned with OperationAborted; no
        // statement error reaches the caller.
        EXPECT_THROW(conditions.post(), kest::db::OperationAborted);
        EXPECT_EQ(Dialogs::shownTexts(), QStringList({"Le nom ne la condition ne peut pas être vide"}));
        // A refused row stays in insert state, so that the name could still be corrected. That is
        // why cancel() has to follow before the next append().
        EXPECT_EQ(conditions.state(), kest::db::DatasetState::Insert);
        conditions.cancel();
    }
    conditions.append();
    conditions.setValue("name", "Droits 2024");
    conditions.post();
    EXPECT_EQ(db.scalar("SELECT tablename || '/' || primarykey FROM dynconditions WHERE name='Droits 2024'"),
              "rights/idright");

    PgQuery &tags = *dm->qRightsTags;
    tags.append();
    tags.setValue("name", "Vérifié");
    tags.post();
    // The test never sets the type, so the 'R' was supplied by the module.
    EXPECT_EQ(db.scalar("SELECT objecttype FROM tags WHERE name='Vérifié'"), "R");
    // A tag is read again before it is edited: a rename made elsewhere is not lost.
    db.exec("UPDATE tags SET name='Vérifié 2' WHERE name='Vérifié'");
    // The list still holds the old name, because it was loaded before the update, and the search
    // therefore uses that name.
    ASSERT_TRUE(tags.locate("name", "Vérifié"));
    tags.edit();
    EXPECT_EQ(tags.field("name").asString(), "Vérifié 2");
    tags.cancel();

    // A third party takes the server's defaults and needs a name.
    PgQuery &parties = *dm->qThirdParty;
    parties.append();
    // The post fails for want of a name but leaves the new row in place: the next lines fill it in
    // and post again without another append().
    EXPECT_ANY_THROW(parties.post());
    parties.setValue("nom", "Distributeur");
    parties.post();
    // After the post the row carries the values given by the server, here the new number, the
    // version "2.1" and a false flag.
    EXPECT_GT(parties.field("idthirdparty").asInteger(), 0);
    EXPECT_EQ(parties.field("catexpcwr_version").asString(), "2.1");
    EXPECT_FALSE(parties.field("catexpcwr").asBool());
}

// When a check constraint fails, PostgreSQL's error detail can quote the whole row. For this table
// the row holds a login and a password, so neither may appear in the error that reaches the caller
// or the grid.
TEST_F(Lookups, ARefusedPostOfTheConfigurationRowCarriesNoCredentials)
{
    TestDatabase db;
    // Stored before the start, so the configuration row in memory already contains both values
    // when it is posted.
    db.exec("UPDATE config SET apicontratssacem_login='editeur@example.org', "
            "apicontratssacem_password='S3cret-Pass'");
    auto dm = start(db);
    PgQuery &cfg = *dm->fCfg;
    ASSERT_EQ(cfg.recordCount(), 1);
    cfg.edit();
    cfg.setValue("idconfig", 2); // the table holds one row, numbered 1
    try {
        cfg.post();
        // FAIL() returns from the test and throws nothing, so the handler below does not catch it.
        FAIL() << "the post was accepted";
    } catch (const kest::db::DbError &e) {
        // 23514 is PostgreSQL's code for a violated check constraint. It shows that the post
        // failed for the intended reason.
        EXPECT_EQ(e.sqlstate(), "23514");
        const QString text = QString::fromUtf8(e.what());
        EXPECT_FALSE(text.contains("S3cret-Pass")) << text.toStdString();
        EXPECT_FALSE(text.contains("editeur@example.org")) << text.toStdString();
    }
    // The edit stays open after the refusal, so it is cancelled here before the same row is
    // changed through the data source.
    EXPECT_EQ(cfg.state(), kest::db::DatasetState::Edit);
    cfg.cancel();
    // Through a grid's data source the same.
    ASSERT_TRUE(dm->dsConfig->setData(dm->dsConfig->index(0, cfg.fieldIndex("idconfig")), 3));
    // Through the data source a refused post does not throw: submitRow() returns false and the
    // text is kept in lastError().
    EXPECT_FALSE(dm->dsConfig->submitRow());
    EXPECT_FALSE(dm->dsConfig->lastError().contains("S3cret-Pass"));
    // Without this the previous line would also pass when no error text was kept at all.
    EXPECT_FALSE(dm->dsConfig->lastError().isEmpty());
}

TEST_F(Lookups, FiltersOfTheProgramAndOfTheUserFolderAreListedByName)
{
    TestDatabase db;
    kest::test::ProgramFolderCopy program;
    QTemporaryDir user;
    // Creates the parent folders, then the file, which is flushed and closed when the QFile leaves
    // the scope. The ASSERT inside ends only the lambda, though the failure is still recorded for
    // the test.
    const auto write = [](const QString &path, const QByteArray &content) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    write(program.path("Filters/sacem.lekestrightsfilter"),
          "<filters><filter name=\"SACEM programme\" type=\"DG\"/></filters>");
    // One file may hold several filters. Of these three the template and the one without a name
    // are left out, so just "Belge" is listed. The longer ending ".lekestrightsfilter.xml" is
    // accepted as well.
    write(program.path("Filters/b.lekestrightsfilter.xml"),
          "<filters><filter name=\"Modèle\" istemplate=\"1\"/><filter type=\"X\"/>"
          "<filter name=\"Belge\" type=\"SABAMX\" istemplate=\"0\"/></filters>");
    // A value of 2 marks a template just as 1 does, so this file adds nothing to the list.
    write(program.path("Filters/vide.lekestrightsfilter"), "<filters><filter istemplate=\"2\" name=\"T\"/></filters>");
    write(program.path("Filters/casse.lekestrightsfilter"), "<filters><filter name=");
    // A plain .xml ending is not enough, so "Autre" must not appear.
    write(program.path("Filters/autre.xml"), "<filters><filter name=\"Autre\"/></filters>");
    // A folder whose name ends like a filter file; it must be neither read nor reported as broken.
    QDir().mkpath(program.path("Filters/dossier.lekestrightsfilter"));
    // Bears the same file name as one of the program's filters and gives no type, to show where
    // the type comes from in that case.
    write(user.filePath("Filters/sacem.lekestrightsfilter"),
          "<filters><filter name=\"SACEM utilisateur\"/></filters>");
    auto dm = start(db);
    SetSetting(UserSettingsPrefix + ".userdir", user.path());

    dm->RefreshRightsFiltersList();
    kest::db::MemTable &f = *dm->vtFiltres;
    // Six entries lie in the program folder and one in the user's, yet two filters remain. On a
    // mismatch the shown dialogs are printed as a hint.
    ASSERT_EQ(f.recordCount(), 2) << shownDialogs();
    EXPECT_EQ(f.value(0, "Name"), QVariant("Belge"));
    // The file says "SABAMX"; the list keeps "SAB".
    EXPECT_EQ(f.value(0, "Type"), QVariant("SAB")); // three characters
    EXPECT_EQ(f.value(0, "canonicalname"), QVariant("b.lekestrightsfilter.xml"));
    EXPECT_EQ(f.value(0, "Filename"), QVariant(program.path("Filters/b.lekestrightsfilter.xml")));
    EXPECT_EQ(f.value(0, "overloaded"), QVariant(false));
    // The user's file of the same name replaces the program's, keeping its type.
    EXPECT_EQ(f.value(1, "Name"), QVariant("SACEM utilisateur"));
    EXPECT_EQ(f.value(1, "Filename"), QVariant(user.path() + "/Filters/sacem.lekestrightsfilter"));
    EXPECT_EQ(f.value(1, "Type"), QVariant("DG"));
    EXPECT_EQ(f.value(1, "overloaded"), QVariant(true));
    // The broken file is told, with its folder and name, and the others are read.
    const QStringList shown = Dialogs::shownTexts();
    // One message in all: skipped templates, nameless filters and the folder are passed over
    // silently.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.first().startsWith(program.path("Filters/casse.lekestrightsfilter") + ": "))
        << shown.first().toStdString();

    // Rebuilt from scratch, without the user folder.
    db.exec(QString("DELETE FROM settings WHERE token='%1.userdir'").arg(UserSettingsPrefix));
    // The setting was deleted directly in the database, so the refresh must ask for it again and
    // not rely on the earlier folder.
    dm->RefreshRightsFiltersList();
    // Still two rows and not four, since the table is emptied before it is filled.
    ASSERT_EQ(f.recordCount(), 2);
    EXPECT_EQ(f.value(1, "Name"), QVariant("SACEM programme"));
    EXPECT_EQ(f.value(1, "overloaded"), QVariant(false));
}
