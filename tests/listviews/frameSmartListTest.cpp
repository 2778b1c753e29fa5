/*
 * Runs a TfrmSmartList against a database seeded with five exports and checks the SQL it writes,
 * the rows it returns, and the grid, dialogs, registry keys and workbooks that follow. A test
 * stores a template, passes its id with a field catalogue and callbacks to the set-up call, then
 * reads qList for the statement and vList for the display. The callbacks run while the statement
 * is built and feed it sub-queries, joins, conditions and parameters. A search click rebuilds from
 * the arguments of the last set-up, so they aren't passed again. Dialog texts and answers go
 * through the static Dialogs script, and many expectations depend on the exact seed rows.
 */
#include "ListFixture.h"

#include "listviews/frameSmartList.h"
#include "platform/db/DbError.h"
#include "platform/registry/Registry.h"
#include "platform/sheet/WorkbookReader.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/VerticalGrid.h"

#include <QDate>
#include <QTemporaryDir>

using namespace kest::listviews;
using kest::test::ListTest;
using kest::ui::Dialogs;

namespace {

// Root of the stored layouts: the one for a template called default lands in this path plus
// \vlist|default. It lies below Software\Zel, the key that the server-error test deletes.
const QString kPrefix = QStringLiteral("Software\\Zel\\DiDedi\\ListTest");

/// A small catalogue over table exports: the key, two main columns, one computed
/// field and whatever the test adds.
std::shared_ptr<TSLTable> exportsCatalogue()
{
    std::shared_ptr<TSLTable> t = TSLTable::Create();
    // The last argument marks the key column. A key is selected even when the template leaves it
    // out, and the selection helpers depend on it.
    t->Add(TSLField::create("idexport", "idexport_short", "idexport_long", true));
    t->Add(TSLField::create("dateexport", "dateexport_short", "dateexport_long", false));
    t->Add(TSLField::create("format", "format_short", "format_long", false));
    t->Add(TSLField::create("expnbworks", "expnbworks_short", "expnbworks_long", false));
    return t;
}

/// The field callback of that catalogue: the number of works of an export comes from
/// a named sub-query.
void exportsField(TfrmSmartList *frame, QString &field)
{
    // The name arrives as the catalogue spells it and is replaced in place by what should be
    // selected. A bare name left alone gets the main alias, so format becomes e.format, while
    // nw.exp_nbworks already has a qualifier and stays as written.
    if (field == QLatin1String("expnbworks")) {
        field = QStringLiteral("nw.exp_nbworks");
        frame->AddWith(QStringLiteral("mynbworks AS (SELECT idexport, COUNT(DISTINCT idoeu) AS exp_nbworks "
                                      "FROM exports_oeuvres GROUP BY idexport)"));
        // With false the join goes into the outer select alone. It must stay out of the key
        // sub-query, because mynbworks is written after myselect in the WITH clause and may itself
        // read from it.
        frame->AddJoin(QStringLiteral("LEFT JOIN mynbworks nw ON nw.idexport=e.idexport"), false);
    }
}

class FrameTest : public ListTest
{
protected:
    void SetUp() override
    {
        ListTest::SetUp();
        // The ids have gaps, so a row position can't pass for a key: key 7 sits at position 3 and
        // key 12 at position 4. Later tests count on 1, 3 and 12 being the CWR rows and on the ids
        // adding up to 25.
        db.exec("INSERT INTO exports (idexport, dateexport, format, nomfichier) VALUES"
                " (1, '2024-01-05', 'CWR', 'a.v21'), (2, '2024-03-01', 'MLC', 'b.tsv'),"
                " (3, '2024-06-30', 'CWR', 'c.v21'), (7, '2024-07-01', 'BOEM', 'd.csv'),"
                " (12, '2024-08-01', 'CWR', 'e.v21')");
        db.exec("INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'A'), (2, 'B')");
        // Export 1 has two works, export 3 has one and the others none, which covers a count above
        // one, a count of one and a left join without a match.
        db.exec("INSERT INTO exports_oeuvres (idexport, idoeu) VALUES (1, 1), (1, 2), (3, 1)");
        frame = std::make_unique<TfrmSmartList>();
    }
    void TearDown() override
    {
        // The frame and its queries go before the base fixture is torn down, so they never outlive
        // what that fixture provides.
        frame.reset();
        ListTest::TearDown();
    }

    // Supplies the arguments that rarely vary between tests. A refused template comes back as
    // false, whereas an error from the server leaves as a DbError, so a test has to expect one or
    // the other.
    bool setup(int id, std::shared_ptr<TSLTable> table, TAddFieldCallback field = exportsField,
               TAddFilterCallback filter = {}, bool distinct = false, const QString &alias = "e")
    {
        return frame->SetupList(id, std::move(table), alias, kPrefix, std::move(field), std::move(filter),
                                {}, {}, {}, "dbExports", {}, distinct);
    }

    std::unique_ptr<TfrmSmartList> frame;
};

} // namespace

TEST_F(FrameTest, StatementOfTheExportsListIsWrittenLineByLine)
{
    // Nothing needs the key sub-query: the list is one select with its sub-queries.
    const int id = addTemplate("default", "exports", {"idexport", "dateexport", "expnbworks"});
    ASSERT_TRUE(setup(id, exportsCatalogue()));
    EXPECT_EQ(frame->qList->sql(),
              lines({"WITH mynbworks AS (SELECT idexport, COUNT(DISTINCT idoeu) AS exp_nbworks FROM exports_oeuvres "
                     "GROUP BY idexport)",
                     "SELECT ",
                     "e.idexport, e.dateexport, nw.exp_nbworks",
                     "FROM exports e",
                     "LEFT JOIN mynbworks nw ON nw.idexport=e.idexport"}));
    // Exports without works have no row in mynbworks, so the left join yields NULL and the text is
    // empty, not "0".
    EXPECT_EQ(column(frame->qList, "exp_nbworks"), (QStringList{"2", "", "1", "", ""}));
    EXPECT_EQ(frame->TemplateName(), "default");

    // A sub-query that reads the keys keeps the key sub-query and its join.
    auto field = [](TfrmSmartList *f, QString &name) {
        if (name == QLatin1String("expnbworks")) {
            name = QStringLiteral("nw.exp_nbworks");
            // The sub-query spells the name MySelect while the frame writes myselect. The use is
            // still recognised, and PostgreSQL folds unquoted names to lower case, so both mean
            // the same sub-query.
            f->AddWith(QStringLiteral("mynbworks AS (SELECT eo.idexport, COUNT(DISTINCT eo.idoeu) AS exp_nbworks "
                                      "FROM exports_oeuvres eo JOIN MySelect ms ON ms.idexport=eo.idexport "
                                      "GROUP BY eo.idexport)"));
            f->AddJoin(QStringLiteral("LEFT JOIN mynbworks nw ON nw.idexport=e.idexport"), false);
        }
    };
    auto filter = [](TfrmSmartList *f) { f->AddWhere("e.format = 'CWR'"); };
    ASSERT_TRUE(setup(id, exportsCatalogue(), field, filter));
    // myselect has to open the WITH clause because mynbworks reads it; the named sub-query then
    // follows on its own line with a leading comma. The condition appears twice, once to choose
    // the keys and once in the outer select.
    EXPECT_EQ(frame->qList->sql(),
              lines({"WITH myselect AS (",
                     "  SELECT ",
                     "e.idexport",
                     "  FROM exports e",
                     "  WHERE e.format = 'CWR'",
                     ") ",
                     ", mynbworks AS (SELECT eo.idexport, COUNT(DISTINCT eo.idoeu) AS exp_nbworks "
                     "FROM exports_oeuvres eo JOIN MySelect ms ON ms.idexport=eo.idexport GROUP BY eo.idexport)",
                     "SELECT ",
                     "e.idexport, e.dateexport, nw.exp_nbworks",
                     "FROM exports e",
                     "JOIN myselect ON myselect.idexport=e.idexport",
                     "LEFT JOIN mynbworks nw ON nw.idexport=e.idexport",
                     "WHERE e.format = 'CWR'"}));
    EXPECT_EQ(column(frame->qList, "idexport"), (QStringList{"1", "3", "12"}));
}

TEST_F(FrameTest, FilterConditionsGoIntoTheKeySubQueryAndTheOuterSelect)
{
    const int id = addTemplate("default", "exports", {"idexport", "format"});
    // Parameters are held by name and the last value wins, while an identical join added twice is
    // written once. The true passed to AddJoin puts the join into the key sub-query as well as the
    // outer select, which a condition on eo2 would need in both places.
    auto filter = [](TfrmSmartList *f) {
        f->AddWhere("e.dateexport >= :since");
        f->AddWhere("e.format = :fmt");
        f->AddParam("since", QDate(2024, 3, 1));
        f->AddParam("fmt", "MLC");
        f->AddParam("fmt", "CWR"); // a later value replaces the first
        f->AddJoin("JOIN exports_oeuvres eo2 ON eo2.idexport=e.idexport", true);
        f->AddJoin("JOIN exports_oeuvres eo2 ON eo2.idexport=e.idexport", true);
    };
    // The final true asks for distinct rows, and DISTINCT is written in both selects. Joining eo2
    // gives one row per work, so an export with two works would otherwise be listed twice.
    ASSERT_TRUE(setup(id, exportsCatalogue(), exportsField, filter, true));
    EXPECT_EQ(frame->qList->sql(),
              lines({"WITH myselect AS (",
                     "  SELECT ",
                     "DISTINCT ",
                     "e.idexport",
                     "  FROM exports e",
                     "JOIN exports_oeuvres eo2 ON eo2.idexport=e.idexport",
                     "  WHERE e.dateexport >= :since\r\n  AND e.format = :fmt",
                     ") ",
                     "SELECT ",
                     "DISTINCT ",
                     "e.idexport, e.format",
                     "FROM exports e",
                     "JOIN myselect ON myselect.idexport=e.idexport",
                     "JOIN exports_oeuvres eo2 ON eo2.idexport=e.idexport",
                     "WHERE e.dateexport >= :since\r\n  AND e.format = :fmt"}));
    // Only export 3 is a CWR export of a work since March.
    EXPECT_EQ(column(frame->qList, "idexport"), QStringList{"3"});
}

TEST_F(FrameTest, SelectListFollowsTheTemplateTheCatalogueAndTheCallback)
{
    auto table = exportsCatalogue();
    // Always included: selected at the template's position when the template has it,
    // after the template's fields otherwise.
    table->Add(TSLField::createFull("nomfichier", "str", "n_s", "n_l", {}, {}, {}, {}, {}, false, true,
                                    true, false, {}));
    table->Add(TSLField::createFull("canonicalname", "str", "c_s", "c_l", {}, {}, {}, {}, {}, false,
                                    true, true, false, {}));
    // Style columns come right after their field, each time a field names them.
    table->Add(TSLField::createFull("userdescription", "str", "u_s", "u_l", "valide", {}, "valide", {},
                                    {}, false, false, true, false, {}));
    // The template omits the key, names a field twice and one the catalogue lacks.
    const int id = addTemplate("t", "exports", {"format", "nomfichier", "format", "observations", "userdescription"});
    // The callback is also asked about fields outside the catalogue and about List_Highlight1,
    // which no template names. A replacement that begins with a bare name is still given the
    // alias, so "format AS fmt" turns into "e.format AS fmt"; the dotted and the bracketed
    // expressions are left as they are.
    auto field = [](TfrmSmartList *, QString &f) {
        if (f == "observations")
            f = "tp1.nom AS thirdpartyname";
        else if (f == "format")
            f = "format AS fmt";
        else if (f == "List_Highlight1")
            f = "(e.idexport=3) AS List_Highlight1";
    };
    // The statement is assigned to qList before it is opened, so its text can still be read after
    // the server has refused it.
    try {
        setup(id, table, field);
    } catch (const kest::db::DbError &) {
        // tp1 is no table of the statement: only the text is checked here.
    }
    // Without a WITH clause the first line is "SELECT " and the second holds the columns. The
    // order is the template's fields with repeats dropped, then the missing key, then the
    // always-included field, and the highlight last.
    EXPECT_EQ(frame->qList->sql().split("\r\n").at(1),
              "e.format AS fmt, e.nomfichier, tp1.nom AS thirdpartyname, e.userdescription, e.valide, e.valide, "
              "e.idexport, e.canonicalname, (e.idexport=3) AS List_Highlight1");

    // A highlight the callback leaves alone adds nothing.
    const int plain = addTemplate("p", "exports", {"idexport"});
    ASSERT_TRUE(setup(plain, exportsCatalogue()));
    EXPECT_EQ(frame->qList->sql().split("\r\n").at(1), "e.idexport");
}

TEST_F(FrameTest, DetailLevelIsOrderedByItsDetailField)
{
    const int id = addTemplate("d", "exports_oeuvres", {"idexportoeuvre", "idoeu"});
    EXPECT_FALSE(frame->SetupListDetail(-1, "idexportoeuvre", "eo", {}, {}, {}, "dbExports", "idexport",
                                        "idexport", false));
    EXPECT_FALSE(frame->qList2->isActive());
    // The detail level fills qList2 and leaves qList alone. Its order column, eo.idexport, is not
    // among the selected fields, and the three records are every seeded link row, since nothing
    // restricts the level here.
    ASSERT_TRUE(frame->SetupListDetail(id, "idexportoeuvre", "eo", {}, {}, {}, "dbExports", "idexport",
                                       "idexport", false));
    EXPECT_EQ(frame->qList2->sql(),
              lines({"SELECT ", "eo.idexportoeuvre, eo.idoeu", "FROM exports_oeuvres eo", "ORDER BY eo.idexport"}));
    EXPECT_EQ(frame->qList2->recordCount(), 3);
}

TEST_F(FrameTest, UnknownOrEmptyTemplatesKeepTheListAsItWas)
{
    const int id = addTemplate("default", "exports", {"idexport"});
    ASSERT_TRUE(setup(id, exportsCatalogue()));
    // Both refusals below have to happen before the running query is touched: the text, the open
    // state and the five records must survive them.
    const QString before = frame->qList->sql();
    Dialogs::resetScript();

    EXPECT_FALSE(setup(999, exportsCatalogue()));
    const int empty = addTemplate("empty", "exports", {});
    EXPECT_FALSE(setup(empty, exportsCatalogue()));
    EXPECT_EQ(Dialogs::shownTexts(),
              (QStringList{"Modèle de liste inconnu : 999", "Aucun champ associé à ce modèle de liste"}));
    EXPECT_TRUE(frame->qList->isActive());
    EXPECT_EQ(frame->qList->sql(), before);
    EXPECT_EQ(frame->qList->recordCount(), 5);
}

TEST_F(FrameTest, StoredNamesThatAreNotPlainIdentifiersNeverReachTheStatement)
{
    // A hostile main table: refused before anything runs, named in the message.
    const int badTable = addTemplate("bad", "exports e; DELETE FROM exports; --", {"idexport"});
    EXPECT_FALSE(setup(badTable, exportsCatalogue()));
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Table principale refusée dans le modèle de liste : exports e; DELETE FROM exports; --"});
    // The count shows that the DELETE carried in the table name never ran, and the query was not
    // even opened.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM exports"), "5");
    EXPECT_FALSE(frame->qList->isActive());

    // Hostile field names: refused and named; the template's other fields are listed.
    Dialogs::resetScript();
    const int badFields = addTemplate("f", "public.exports",
                                      {"format", "1 AS x FROM exports; DELETE FROM exports; --",
                                       "nomfichier\"", "imports.nomfic.x", "Format"});
    // A callback that changes nothing shows the stored names just as the frame let them through.
    auto plain = [](TfrmSmartList *, QString &) {};
    ASSERT_TRUE(setup(badFields, exportsCatalogue(), plain));
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Champ(s) refusé(s) dans le modèle de liste : 1 AS x FROM exports; DELETE FROM exports; "
                          "--, nomfichier\", imports.nomfic.x"});
    // Repeats are compared with case, so format and Format both stay, although PostgreSQL reads
    // them as the same column. The key is appended because the template lacks it, and the
    // schema-qualified main table is accepted.
    EXPECT_EQ(frame->qList->sql().split("\r\n").at(1), "e.format, e.Format, e.idexport");
    EXPECT_EQ(frame->qList->recordCount(), 5);

    struct Case {
        const char *name;
        bool plain;
    };
    // A plain name starts with an ASCII letter or an underscore and goes on with letters, digits
    // or underscores. One dot may join two such names, so a.b.c fails for its second dot and "a."
    // for its empty second half.
    for (const Case &c : {Case{"titrelong", true}, Case{"public.annuaire", true}, Case{"_x1", true},
                          Case{"imports.nomfic", true}, Case{"1abc", false}, Case{"a.b.c", false},
                          Case{"a b", false}, Case{"a;b", false}, Case{"", false}, Case{"\"oeu\"", false},
                          Case{"été", false}, Case{"a.", false}}) {
        SCOPED_TRACE(c.name);
        // fromUtf8 turns the accented case into real accented letters, so it is refused for those
        // and not for badly decoded bytes.
        EXPECT_EQ(IsPlainIdentifier(QString::fromUtf8(c.name)), c.plain);
    }
}

TEST_F(FrameTest, ServerErrorsPropagateAfterTheDeveloperMachineShowsTheStatement)
{
    const int id = addTemplate("x", "exports", {"nosuchcolumn"});
    EXPECT_THROW(setup(id, exportsCatalogue()), kest::db::DbError);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());

    {
        // The inner block ends the key's lifetime before the unit reads the value back.
        kest::registry::RegistryKey key("Software\\Zel", true);
        key.writeString("ChezVorel", "OUI");
    }
    // The setting is read when the unit is initialised, not at each error, so writing the registry
    // has no effect until this call. The same call after the key is deleted switches the dialog
    // off again for the tests that follow.
    InitFrameSmartListUnit();
    EXPECT_THROW(setup(id, exportsCatalogue()), kest::db::DbError);
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().contains("nosuchcolumn"));
    // The dialog text is the server's message, a line break and the full statement. The exception
    // still reaches the caller afterwards.
    EXPECT_TRUE(Dialogs::shownTexts().first().endsWith("\r\n" + frame->qList->sql()));
    kest::registry::deleteKey("Software\\Zel");
    InitFrameSmartListUnit();
}

TEST_F(FrameTest, SearchRowsAddPrefixConditionsForStringFieldsOnly)
{
    auto table = exportsCatalogue();
    // A boolean field gets a search row, but a value set in it adds no condition, as the parameter
    // count further down confirms.
    table->Add(TSLField::createFull("valide", "boo", "v_s", "v_l", {}, {}, {}, {}, {}, false, false, true,
                                    false, {}));
    // The last true hides the field from the search grid, which is why nomfichier is missing from
    // the row names.
    table->Add(TSLField::createFull("nomfichier", "str", "n_s", "n_l", {}, {}, {}, {}, {}, false, false,
                                    true, true, {}));
    table->Add(TSLField::create("e.userdescription", "u_s", "u_l", false));
    const int id = addTemplate("s", "exports", {"idexport"});
    ASSERT_TRUE(setup(id, table));
    // One row per field that is not hidden, named after the field with "_" for ".".
    EXPECT_EQ(frame->vgSearch->rowNames(),
              (QStringList{"idexport", "dateexport", "format", "expnbworks", "valide", "e_userdescription"}));

    // Four rows are filled and two count. The boolean is skipped for its type and the blank date
    // row because nothing is left after trimming, yet " x" keeps its leading space in the
    // parameter.
    frame->vgSearch->setValue("format", "cw");
    frame->vgSearch->setValue("valide", true);
    frame->vgSearch->setValue("dateexport", "   ");
    frame->vgSearch->setValue("e_userdescription", " x");
    frame->BSearchClick();
    const QStringList sql = frame->qList->sql().split("\r\n");
    // The fourth line is the WHERE line, straight after SELECT, the columns and FROM: a condition
    // alone does not bring in the key sub-query. The field is written as the catalogue names it,
    // here without an alias.
    EXPECT_EQ(sql.at(3), "WHERE format ILIKE :sl_internal_format");
    EXPECT_EQ(sql.at(4), "  AND e.userdescription ILIKE :sl_internal_e_userdescription");
    // The typed text is bound with a trailing % so it matches as a prefix, and ILIKE ignores case:
    // "cw" finds the CWR exports.
    EXPECT_EQ(frame->Params().value("sl_internal_format"), QVariant("cw%"));
    EXPECT_EQ(frame->Params().value("sl_internal_e_userdescription"), QVariant(" x%"));
    EXPECT_EQ(frame->Params().size(), 2);
    EXPECT_EQ(frame->qList->recordCount(), 0); // no description holds " x"

    // An invalid QVariant empties one row of the search grid. The format row still holds "cw", so
    // the rebuilt list has the three CWR exports.
    frame->vgSearch->setValue("e_userdescription", QVariant());
    frame->BSearchClick();
    EXPECT_EQ(column(frame->qList, "idexport"), (QStringList{"1", "3", "12"}));

    frame->BResetSearchClick();
    frame->BSearchClick();
    EXPECT_FALSE(frame->qList->sql().contains("WHERE"));
    EXPECT_EQ(frame->qList->recordCount(), 5);
}

TEST_F(FrameTest, RebuildKeepsTheFocusedRowAndTheGridFilter)
{
    const int id = addTemplate("default", "exports", {"idexport", "format"});
    ASSERT_TRUE(setup(id, exportsCatalogue()));
    ASSERT_TRUE(frame->vList->locate("idexport", 12));
    frame->vList->setFilterText("format", "CW");
    // The rebuild reopens the query, which would lose the cursor and the filter text if the frame
    // did not put them back. The filter works in the grid and not in the SQL: CW leaves 1, 3 and
    // 12 visible, and the focus is still on key 12.
    frame->BSearchClick();
    EXPECT_EQ(frame->vList->filterText("format"), "CW");
    EXPECT_EQ(frame->vList->filteredRecordCount(), 3);
    EXPECT_EQ(frame->GetSelectedPrimaryKey(), 12);
}

TEST_F(FrameTest, NavigatorButtonsAndClicksReachTheHostCallback)
{
    QList<int> clicks;
    // Setting done tells the frame that the host has dealt with the click.
    TNavButtonsCallback record = [&](TfrmSmartList *, int button, bool &done) {
        clicks << button;
        done = true;
    };
    frame->SetCBNavButtons(record);
    // Adding a caption that already exists returns its index and creates no second button.
    const int first = frame->AddNavButton("Dupliquer", 46);
    EXPECT_EQ(frame->AddNavButton("Dupliquer", 46), first);
    const int id = addTemplate("default", "exports", {"idexport"});
    frame->SetupList(id, exportsCatalogue(), "e", kPrefix, exportsField, {}, record, {}, {}, "dbExports", {},
                     false);
    // The frame's own two buttons come after the host's, once however many set-ups.
    frame->BSearchClick();
    EXPECT_EQ(frame->AddedNavButtonCount(), 3);
    // Added buttons report 16 plus their index, while built-in ones report their own number. The
    // create button and a double click use the same callback, with 6 and 9.
    frame->vList->navigator()->click(16 + first);
    frame->vList->navigator()->click(12);
    frame->bCreateClick();
    frame->vListDblClick();
    EXPECT_EQ(clicks, (QList<int>{16 + first, 12, 6, 9}));
}

TEST_F(FrameTest, SelectionHelpersGiveKeysAndNothingOnAnEmptyList)
{
    const int id = addTemplate("default", "exports", {"idexport", "format"});
    ASSERT_TRUE(setup(id, exportsCatalogue()));
    // 7 and 12 are the fourth and fifth rows.
    frame->vList->selectSourceRows({3});
    EXPECT_EQ(frame->GetSelectionAsString(), "7");
    frame->vList->selectSourceRows({3, 4});
    EXPECT_EQ(frame->GetSelectionAsString(), "7,12");
    frame->vList->setFocusedSourceRow(4);
    EXPECT_EQ(frame->GetSelectedPrimaryKey(), 12);
    EXPECT_EQ(frame->GetPrimaryKeyindex(), 0);

    // A condition that is never true gives an open but empty list. Then the helpers answer with
    // nullopt or an empty string and don't throw; exceptions are kept for a missing column.
    auto filter = [](TfrmSmartList *f) { f->AddWhere("false"); };
    ASSERT_TRUE(setup(id, exportsCatalogue(), exportsField, filter));
    EXPECT_EQ(frame->qList->recordCount(), 0);
    EXPECT_EQ(frame->GetSelectedPrimaryKey(), std::nullopt);
    EXPECT_EQ(frame->GetSelectedField("format"), std::nullopt);
    EXPECT_EQ(frame->GetSelectionAsString(), "");

    // Without a key column the helpers refuse, naming the field.
    auto noKey = TSLTable::Create();
    noKey->Add(TSLField::create("format", "f_s", "f_l", false));
    const int formats = addTemplate("formats", "exports", {"format"});
    // Whether this set-up throws doesn't matter here, since just the helpers' behaviour without a
    // key is checked.
    try {
        setup(formats, std::move(noKey));
    } catch (const kest::db::DbError &) {
    }
    try {
        frame->GetSelectedPrimaryKey();
        ADD_FAILURE() << "no error";
    } catch (const ESmartListError &e) {
        // The two spaces after "of" are where the key's name would stand; with no key in the
        // catalogue that name is empty.
        EXPECT_EQ(e.message(), "GetSelectedPrimaryKey: idx of  should not be nil");
    }
    EXPECT_THROW(frame->GetSelectedField("nosuch"), ESmartListError);
}

namespace {

/// A short name for the look a cell gets.
QString look(const std::optional<kest::ui::CellStyle> &s)
{
    // No style at all and a style that matches none of the tests below are told apart, as "none"
    // and "other".
    if (!s)
        return "none";
    // The strike is tested before the colours, so a cell that comes out as "olive" carries no
    // strike of its own. That is how the test proves that the highlight replaces the strike on row
    // 3.
    if (s->strikeOut.value_or(false))
        return "struck";
    if (s->backgroundColor == QColor(128, 128, 0))
        return "olive";
    if (s->backgroundColor == QColor(255, 0, 0))
        return "red";
    if (s->italic.value_or(false))
        return "grey";
    // The same red means two things: as a background it is reported as "red", as text colour it is
    // "error".
    if (s->textColor == QColor(255, 0, 0))
        return "error";
    return "other";
}

void styledField(TfrmSmartList *, QString &f)
{
    // Each style column is true for chosen ids, so one query covers every look: dis for 1 and 3,
    // hl for 2 and 7, grey for 2, err for 7, hard for 12 and the highlight for 3. The small,
    // amount, day and iscwr entries give the Excel test a column of each type.
    static const QHash<QString, QString> exprs = {
        {"dis", "(e.idexport IN (1,3)) AS dis"},          {"hl", "(e.idexport IN (2,7)) AS hl"},
        {"grey", "(e.idexport=2) AS grey"},               {"err", "(e.idexport=7) AS err"},
        {"hard", "(e.idexport=12) AS hard"},              {"List_Highlight1", "(e.idexport=3) AS List_Highlight1"},
        {"small", "e.idexport::smallint AS small"},       {"amount", "(e.idexport*1.5)::numeric AS amount"},
        {"day", "e.dateexport::date AS day"},             {"iscwr", "(e.format='CWR') AS iscwr"},
    };
    f = exprs.value(f, f);
}

std::shared_ptr<TSLTable> styledCatalogue()
{
    std::shared_ptr<TSLTable> t = TSLTable::Create();
    // dis sits on the key field, so it styles the whole row and not just one cell. The grey, err
    // and hard columns of nomfichier style that cell alone.
    t->Add(TSLField::createFull("idexport", "str", "i_s", "i_l", "dis", {}, {}, {}, {}, true, false, true, false, {}));
    t->Add(TSLField::createFull("format", "str", "f_s", "f_l", {}, "hl", {}, {}, {}, false, false, true, false, {}));
    t->Add(TSLField::createFull("nomfichier", "str", "n_s", "n_l", {}, {}, "grey", "err", "hard", false, false, true,
                                false, {}));
    return t;
}

} // namespace

TEST_F(FrameTest, RowsAndCellsArePaintedFromTheStyleColumns)
{
    const int id = addTemplate("styled", "exports", {"idexport", "format", "nomfichier"});
    ASSERT_TRUE(setup(id, styledCatalogue(), styledField));
    // Style columns have to be selected to be read, but the grid must not show them. The highlight
    // is looked up in lower case because PostgreSQL folds the unquoted alias.
    for (const char *hidden : {"dis", "hl", "grey", "err", "hard", "list_highlight1"})
        EXPECT_FALSE(frame->vList->isColumnVisible(hidden)) << hidden;
    kest::db::PgQuery *q = frame->qList;
    QStringList looks;
    for (int r = 0; r < q->recordCount(); ++r)
        looks << q->textAt(r, 0) + ":" + look(frame->vListStylesGetContentStyle(r, "format")) + "/"
                     + look(frame->vListStylesGetContentStyle(r, "nomfichier"));
    // 1 struck out; 2 not highlighted although hl is true (the key field's disable
    // column decides), its file greyed; 3 olive over the strike; 7 an error cell;
    // 12 a red cell.
    EXPECT_EQ(looks, (QStringList{"1:struck/struck", "2:none/grey", "3:olive/olive", "7:none/error", "12:none/red"}));
}

TEST_F(FrameTest, FooterAndGroupFooterAggregates)
{
    const int id = addTemplate("default", "exports", {"idexport", "format"});
    ASSERT_TRUE(setup(id, exportsCatalogue()));
    kest::ui::DataGrid *g = frame->vList;
    using Hit = TfrmSmartList::HitKind;

    // The mouse press records which part and which column was hit; the popup and the aggregate
    // clicks then act on that record. Pressing must therefore come first. A text column such as
    // format can't be summed, and with no summary set "remove" is the checked entry.
    frame->vListMouseDown(g, Hit::Footer, "format", -1, false);
    frame->pmAggregatesPopup();
    EXPECT_FALSE(frame->bAggSum->isEnabled());
    EXPECT_TRUE(frame->bAggRemove->isChecked());

    frame->vListMouseDown(g, Hit::Footer, "idexport", -1, false);
    frame->pmAggregatesPopup();
    EXPECT_TRUE(frame->bAggSum->isEnabled());
    frame->bAggSumClick();
    ASSERT_EQ(g->footerSummaries().size(), 1);
    EXPECT_EQ(g->footerSummaries().first().kind, kest::ui::SummaryKind::Sum);
    EXPECT_EQ(g->footerSummaries().first().format, "# ### ##0.00");
    // 1 + 2 + 3 + 7 + 12 = 25.
    EXPECT_EQ(g->footerValue("idexport").toDouble(), 25.0);
    frame->pmAggregatesPopup();
    EXPECT_TRUE(frame->bAggSum->isChecked());
    // Choosing another aggregate for the same column replaces the earlier one, so the list still
    // holds one entry, now counting the five rows.
    frame->bAggCountClick();
    ASSERT_EQ(g->footerSummaries().size(), 1);
    EXPECT_EQ(g->footerSummaries().first().kind, kest::ui::SummaryKind::Count);
    EXPECT_EQ(g->footerText("idexport"), "5");
    frame->bAggRemoveClick();
    EXPECT_TRUE(g->footerSummaries().isEmpty());

    frame->vListMouseDown(g, Hit::GroupFooter, "idexport", 0, false);
    frame->bAggCountClick();
    frame->bAggSumClick(); // a sum replaces every group summary
    ASSERT_EQ(g->groupSummaries().size(), 1);
    EXPECT_EQ(g->groupSummaries().first().kind, kest::ui::SummaryKind::Sum);
    frame->pmAggregatesPopup();
    EXPECT_TRUE(frame->bAggSum->isChecked());
    frame->bAggRemoveClick();
    EXPECT_TRUE(g->groupSummaries().isEmpty());

    // The header menu shows and switches the view's settings.
    frame->vListMouseDown(g, Hit::Header, "format", -1, false);
    frame->pmSLPopup();
    // The footer summaries set above did not make the footer visible; that is a separate switch.
    // Removing a column below acts on format, the header recorded by the last press.
    EXPECT_FALSE(frame->bShowMainFooter->isChecked());
    frame->bShowMainFooterClick();
    frame->bShowGroupFootersClick();
    frame->BShowFilterBoxClick();
    EXPECT_TRUE(g->isFooterVisible());
    EXPECT_EQ(g->groupFooterMode(), kest::ui::GroupFooterMode::Always);
    EXPECT_TRUE(g->isFilterRowVisible());
    frame->bRemoveColumnClick();
    EXPECT_FALSE(g->isColumnVisible("format"));
}

TEST_F(FrameTest, LayoutIsStoredOnRequestPerTemplateAndRestoredAtEachSetUp)
{
    const int id = addTemplate("default", "exports", {"idexport", "format", "nomfichier"});
    ASSERT_TRUE(setup(id, exportsCatalogue()));
    kest::ui::DataGrid *g = frame->vList;
    g->setColumnVisible("format", false);
    g->addFooterSummary(kest::ui::SummaryItem::count("idexport"));
    g->setFooterVisible(true);
    g->setFilterRowVisible(true);
    // With no button added by the host, index 0 is the frame's own first button. Nothing is stored
    // until it is clicked.
    frame->vList->navigator()->click(16 + 0); // "Enregistrer la configuration des colonnes"
    EXPECT_TRUE(kest::registry::keyExists(kPrefix + "\\vlist|default"));

    // Customised but not stored: a refresh shows the stored layout again.
    g->setColumnVisible("format", true);
    g->setColumnVisible("nomfichier", false);
    g->setFilterRowVisible(false);
    frame->BSearchClick();
    EXPECT_FALSE(g->isColumnVisible("format"));
    EXPECT_TRUE(g->isColumnVisible("nomfichier"));
    EXPECT_TRUE(g->isFilterRowVisible());
    EXPECT_EQ(g->footerText("idexport"), "5");

    // Another template of the same list has its own layout; a backslash nests the key.
    const int other = addTemplate("a\\b", "exports", {"idexport", "format"});
    // This template has no stored layout yet, so format is visible again: the hidden state of the
    // previous template is not carried over.
    ASSERT_TRUE(setup(other, exportsCatalogue()));
    EXPECT_TRUE(g->isColumnVisible("format"));
    frame->SaveCustomization();
    kest::registry::RegistryKey parent(kPrefix + "\\vlist|a", false);
    EXPECT_TRUE(parent.subKeyExists("b"));
}

TEST_F(FrameTest, NewExcelExportKeysColumnsByPositionAndKeepsTheirTypes)
{
    const int id = addTemplate("default", "exports",
                               {"idexport", "format", "small", "amount", "day", "iscwr", "nomfichier"});
    ASSERT_TRUE(setup(id, exportsCatalogue(), styledField));
    // Two columns share a caption, so an export that looked values up by caption would mix them
    // up. The last check on the row, "a.v21", shows that each keeps its own.
    frame->vList->setColumnCaption("format", "Fichier");
    frame->vList->setColumnCaption("nomfichier", "Fichier");
    frame->vList->setFilterText("format", "CW");
    QTemporaryDir dir;
    const QString file = dir.filePath("list.xlsx");
    // The answer has to be queued before the click, because the save dialog takes its file name
    // from the queue.
    Dialogs::queueAnswer(file);
    frame->BExportExcelNewClick();
    EXPECT_EQ(Dialogs::shown().first().caption, "Exporter la liste au format Excel");

    auto wb = kest::sheet::WorkbookReader::open(file);
    ASSERT_TRUE(wb) << wb.error.toStdString();
    QStringList header;
    for (int c = 0; c <= wb.workbook->lastColumn(0); ++c)
        header << wb.workbook->cell(0, 0, c).text;
    // Seven headers for seven template fields: the highlight column that styledField adds is
    // hidden and not exported.
    EXPECT_EQ(header, (QStringList{"idexport", "Fichier", "small", "amount", "day", "iscwr", "Fichier"}));
    // Rows count from zero with the header at 0, so a last row of 3 means three data rows. Row 1,
    // read below, is export 1, whose amount is 1 * 1.5.
    EXPECT_EQ(wb.workbook->lastRow(0), 3); // the three CWR exports that pass the filter
    using kest::sheet::CellType;
    const auto c = [&](int col) { return wb.workbook->cell(0, 1, col); };
    EXPECT_EQ(c(0).type, CellType::Number);
    EXPECT_EQ(c(0).number, 1);
    EXPECT_EQ(c(1).text, "CWR");
    EXPECT_EQ(c(2).type, CellType::Number); // a small integer is kept
    EXPECT_EQ(c(3).number, 1.5);
    EXPECT_TRUE(c(4).isDate());
    EXPECT_EQ(c(4).dateTime().date(), QDate(2024, 1, 5));
    EXPECT_EQ(c(5).type, CellType::Boolean);
    EXPECT_EQ(c(6).text, "a.v21"); // the second "Fichier" keeps its own values

    // The grid export: groups expanded, each group as a line before its rows.
    frame->vList->setFilterText("format", QString());
    frame->vList->setGroupFields({"format"});
    const QString grid = dir.filePath("grid.xlsx");
    Dialogs::queueAnswer(grid);
    frame->bExportListToXLSClick();
    auto wb2 = kest::sheet::WorkbookReader::open(grid);
    ASSERT_TRUE(wb2) << wb2.error.toStdString();
    EXPECT_EQ(wb2.workbook->lastRow(0) + 1, 1 + 3 + 5); // header, three groups, five rows
}
