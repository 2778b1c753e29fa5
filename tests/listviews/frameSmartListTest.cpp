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

const QString kPrefix = QStringLiteral("Software\\Zel\\DiDedi\\ListTest");

/// A small catalogue over table exports: the key, two main columns, one computed
/// field and whatever the test adds.
std::shared_ptr<TSLTable> exportsCatalogue()
{
    std::shared_ptr<TSLTable> t = TSLTable::Create();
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
    if (field == QLatin1String("expnbworks")) {
        field = QStringLiteral("nw.exp_nbworks");
        frame->AddWith(QStringLiteral("mynbworks AS (SELECT idexport, COUNT(DISTINCT idoeu) AS exp_nbworks "
                                      "FROM exports_oeuvres GROUP BY idexport)"));
        frame->AddJoin(QStringLiteral("LEFT JOIN mynbworks nw ON nw.idexport=e.idexport"), false);
    }
}

class FrameTest : public ListTest
{
protected:
    void SetUp() override
    {
        ListTest::SetUp();
        db.exec("INSERT INTO exports (idexport, dateexport, format, nomfichier) VALUES"
                " (1, '2024-01-05', 'CWR', 'a.v21'), (2, '2024-03-01', 'MLC', 'b.tsv'),"
                " (3, '2024-06-30', 'CWR', 'c.v21'), (7, '2024-07-01', 'BOEM', 'd.csv'),"
                " (12, '2024-08-01', 'CWR', 'e.v21')");
        db.exec("INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'A'), (2, 'B')");
        db.exec("INSERT INTO exports_oeuvres (idexport, idoeu) VALUES (1, 1), (1, 2), (3, 1)");
        frame = std::make_unique<TfrmSmartList>();
    }
    void TearDown() override
    {
        frame.reset();
        ListTest::TearDown();
    }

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
    const int id = addTemplate("default", "exports", {"idexport", "dateexport", "expnbworks"});
    ASSERT_TRUE(setup(id, exportsCatalogue()));
    EXPECT_EQ(frame->qList->sql(),
              lines({"WITH myselect AS (",
                     "  SELECT ",
                     "e.idexport",
                     "  FROM exports e",
                     ") ",
                     ", mynbworks AS (SELECT idexport, COUNT(DISTINCT idoeu) AS exp_nbworks FROM exports_oeuvres "
                     "GROUP BY idexport)",
                     "SELECT ",
                     "e.idexport, e.dateexport, nw.exp_nbworks",
                     "FROM exports e",
                     "JOIN myselect ON myselect.idexport=e.idexport",
                     "LEFT JOIN mynbworks nw ON nw.idexport=e.idexport"}));
    EXPECT_EQ(frame->qList->recordCount(), 5);
    EXPECT_EQ(frame->TemplateName(), "default");
}

TEST_F(FrameTest, FilterConditionsGoIntoTheKeySubQueryAndTheOuterSelect)
{
    const int id = addTemplate("default", "exports", {"idexport", "format"});
    auto filter = [](TfrmSmartList *f) {
        f->AddWhere("e.dateexport >= :since");
        f->AddWhere("e.format = :fmt");
        f->AddParam("since", QDate(2024, 3, 1));
        f->AddParam("fmt", "MLC");
        f->AddParam("fmt", "CWR"); // a later value replaces the first
        f->AddJoin("JOIN exports_oeuvres eo2 ON eo2.idexport=e.idexport", true);
        f->AddJoin("JOIN exports_oeuvres eo2 ON eo2.idexport=e.idexport", true);
    };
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
    auto field = [](TfrmSmartList *, QString &f) {
        if (f == "observations")
            f = "tp1.nom AS thirdpartyname";
        else if (f == "format")
            f = "format AS fmt";
        else if (f == "List_Highlight1")
            f = "(e.idexport=3) AS List_Highlight1";
    };
    try {
        setup(id, table, field);
    } catch (const kest::db::DbError &) {
        // tp1 is no table of the statement: only the text is checked here.
    }
    EXPECT_EQ(frame->qList->sql().split("\r\n").at(6),
              "e.format AS fmt, e.nomfichier, tp1.nom AS thirdpartyname, e.userdescription, e.valide, e.valide, "
              "e.idexport, e.canonicalname, (e.idexport=3) AS List_Highlight1");

    // A highlight the callback leaves alone adds nothing.
    const int plain = addTemplate("p", "exports", {"idexport"});
    ASSERT_TRUE(setup(plain, exportsCatalogue()));
    EXPECT_EQ(frame->qList->sql().split("\r\n").at(6), "e.idexport");
}

TEST_F(FrameTest, DetailLevelIsOrderedByItsDetailField)
{
    const int id = addTemplate("d", "exports_oeuvres", {"idexportoeuvre", "idoeu"});
    EXPECT_FALSE(frame->SetupListDetail(-1, "idexportoeuvre", "eo", {}, {}, {}, "dbExports", "idexport",
                                        "idexport", false));
    EXPECT_FALSE(frame->qList2->isActive());
    ASSERT_TRUE(frame->SetupListDetail(id, "idexportoeuvre", "eo", {}, {}, {}, "dbExports", "idexport",
                                       "idexport", false));
    EXPECT_EQ(frame->qList2->sql(),
              lines({"WITH myselect AS (", "  SELECT ", "eo.idexportoeuvre", "  FROM exports_oeuvres eo", ") ",
                     "SELECT ", "eo.idexportoeuvre, eo.idoeu", "FROM exports_oeuvres eo",
                     "JOIN myselect ON myselect.idexportoeuvre=eo.idexportoeuvre", "ORDER BY eo.idexport"}));
    EXPECT_EQ(frame->qList2->recordCount(), 3);
}

TEST_F(FrameTest, UnknownOrEmptyTemplatesKeepTheListAsItWas)
{
    const int id = addTemplate("default", "exports", {"idexport"});
    ASSERT_TRUE(setup(id, exportsCatalogue()));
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
    EXPECT_EQ(db.scalar("SELECT count(*) FROM exports"), "5");
    EXPECT_FALSE(frame->qList->isActive());

    // Hostile field names: refused and named; the template's other fields are listed.
    Dialogs::resetScript();
    const int badFields = addTemplate("f", "public.exports",
                                      {"format", "1 AS x FROM exports; DELETE FROM exports; --",
                                       "nomfichier\"", "imports.nomfic.x", "Format"});
    auto plain = [](TfrmSmartList *, QString &) {};
    ASSERT_TRUE(setup(badFields, exportsCatalogue(), plain));
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Champ(s) refusé(s) dans le modèle de liste : 1 AS x FROM exports; DELETE FROM exports; "
                          "--, nomfichier\", imports.nomfic.x"});
    EXPECT_EQ(frame->qList->sql().split("\r\n").at(6), "e.format, e.Format, e.idexport");
    EXPECT_EQ(frame->qList->recordCount(), 5);

    struct Case {
        const char *name;
        bool plain;
    };
    for (const Case &c : {Case{"titrelong", true}, Case{"public.annuaire", true}, Case{"_x1", true},
                          Case{"imports.nomfic", true}, Case{"1abc", false}, Case{"a.b.c", false},
                          Case{"a b", false}, Case{"a;b", false}, Case{"", false}, Case{"\"oeu\"", false},
                          Case{"été", false}, Case{"a.", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsPlainIdentifier(QString::fromUtf8(c.name)), c.plain);
    }
}

TEST_F(FrameTest, ServerErrorsPropagateAfterTheDeveloperMachineShowsTheStatement)
{
    const int id = addTemplate("x", "exports", {"nosuchcolumn"});
    EXPECT_THROW(setup(id, exportsCatalogue()), kest::db::DbError);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());

    {
        kest::registry::RegistryKey key("Software\\Zel", true);
        key.writeString("ChezVorel", "OUI");
    }
    InitFrameSmartListUnit();
    EXPECT_THROW(setup(id, exportsCatalogue()), kest::db::DbError);
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().contains("nosuchcolumn"));
    EXPECT_TRUE(Dialogs::shownTexts().first().endsWith("\r\n" + frame->qList->sql()));
    kest::registry::deleteKey("Software\\Zel");
    InitFrameSmartListUnit();
}

TEST_F(FrameTest, SearchRowsAddPrefixConditionsForStringFieldsOnly)
{
    auto table = exportsCatalogue();
    table->Add(TSLField::createFull("valide", "boo", "v_s", "v_l", {}, {}, {}, {}, {}, false, false, true,
                                    false, {}));
    table->Add(TSLField::createFull("nomfichier", "str", "n_s", "n_l", {}, {}, {}, {}, {}, false, false,
                                    true, true, {}));
    table->Add(TSLField::create("e.userdescription", "u_s", "u_l", false));
    const int id = addTemplate("s", "exports", {"idexport"});
    ASSERT_TRUE(setup(id, table));
    // One row per field that is not hidden, named after the field with "_" for ".".
    EXPECT_EQ(frame->vgSearch->rowNames(),
              (QStringList{"idexport", "dateexport", "format", "expnbworks", "valide", "e_userdescription"}));

    frame->vgSearch->setValue("format", "cw");
    frame->vgSearch->setValue("valide", true);
    frame->vgSearch->setValue("dateexport", "   ");
    frame->vgSearch->setValue("e_userdescription", " x");
    frame->BSearchClick();
    const QStringList sql = frame->qList->sql().split("\r\n");
    EXPECT_EQ(sql.at(4), "  WHERE format ILIKE :sl_internal_format");
    EXPECT_EQ(sql.at(5), "  AND e.userdescription ILIKE :sl_internal_e_userdescription");
    EXPECT_EQ(frame->Params().value("sl_internal_format"), QVariant("cw%"));
    EXPECT_EQ(frame->Params().value("sl_internal_e_userdescription"), QVariant(" x%"));
    EXPECT_EQ(frame->Params().size(), 2);
    EXPECT_EQ(frame->qList->recordCount(), 0); // no description holds " x"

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
    frame->BSearchClick();
    EXPECT_EQ(frame->vList->filterText("format"), "CW");
    EXPECT_EQ(frame->vList->filteredRecordCount(), 3);
    EXPECT_EQ(frame->GetSelectedPrimaryKey(), 12);
}

TEST_F(FrameTest, NavigatorButtonsAndClicksReachTheHostCallback)
{
    QList<int> clicks;
    TNavButtonsCallback record = [&](TfrmSmartList *, int button, bool &done) {
        clicks << button;
        done = true;
    };
    frame->SetCBNavButtons(record);
    const int first = frame->AddNavButton("Dupliquer", 46);
    EXPECT_EQ(frame->AddNavButton("Dupliquer", 46), first);
    const int id = addTemplate("default", "exports", {"idexport"});
    frame->SetupList(id, exportsCatalogue(), "e", kPrefix, exportsField, {}, record, {}, {}, "dbExports", {},
                     false);
    // The frame's own two buttons come after the host's, once however many set-ups.
    frame->BSearchClick();
    EXPECT_EQ(frame->AddedNavButtonCount(), 3);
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
    try {
        setup(formats, std::move(noKey));
    } catch (const kest::db::DbError &) {
    }
    try {
        frame->GetSelectedPrimaryKey();
        ADD_FAILURE() << "no error";
    } catch (const ESmartListError &e) {
        EXPECT_EQ(e.message(), "GetSelectedPrimaryKey: idx of  should not be nil");
    }
    EXPECT_THROW(frame->GetSelectedField("nosuch"), ESmartListError);
}
