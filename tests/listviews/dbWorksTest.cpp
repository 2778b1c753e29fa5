/*
 * Checks the works list from its catalogue to its side effects: field flags and resource keys,
 * captions in two languages, values of computed columns, and the creation of a contract from a
 * work's royalty rates. The shape test needs no database, while the others start from a seeded
 * catalogue of works whose ids and names appear as literals in the expectations. The list tests
 * store a template, reset the helper's shared state, open a frame and read its query or grid. The
 * contract test drives the dialogs by queueing answers before each call.
 */
#include "ListFixture.h"
#include "WorksCatalogue.h"

#include "listviews/dbWorks.h"
#include "platform/db/PgQuery.h"
#include <QHash>

using namespace kest::listviews;
using kest::test::ListTest;
using kest::ui::Dialogs;

namespace {

const QString kWorks = QStringLiteral("Software\\Zel\\DiDedi\\ListWorks");

class WorksCatalogueTest : public ListTest
{
protected:
    // The base class goes first because the seeding writes through db, which comes from it.
    void SetUp() override
    {
        ListTest::SetUp();
        kest::test::seedWorksCatalogue(db);
    }

    bool setup(TfrmSmartList &frame, int id)
    {
        // The helper's state is static and therefore outlives a frame, so it is cleared before
        // each setup; otherwise what one statement left behind could affect the next.
        TSmartListHelper_Works::Reset();
        return frame.SetupList(id, BuildWorksTable(), "o", kWorks, &TSmartListHelper_Works::AddFieldCallback, {}, {},
                               {}, {}, "dbWorks", {}, false);
    }

    /// The text of a column in the row of a work.
    static QString cell(kest::db::PgQuery *q, int idoeu, const QString &field)
    {
        // The lookup goes through the key column, so the template must include idoeu. Rows are
        // scanned instead of indexed, which keeps the expectations free of the sort order.
        const int key = q->fieldIndex("idoeu");
        // A NULL is reported as <null> to tell it from an empty text, and a work that is not
        // listed gives <no row>, so the three cases fail with distinct messages.
        for (int r = 0; r < q->recordCount(); ++r)
            if (q->valueAt(r, key).toInt() == idoeu)
                return q->isNullAt(r, q->fieldIndex(field)) ? QStringLiteral("<null>")
                                                             : q->textAt(r, q->fieldIndex(field));
        return QStringLiteral("<no row>");
    }
};

} // namespace

TEST(WorksCatalogueShape, FieldsFlagsAndTypeCodes)
{
    const auto t = BuildWorksTable();
    ASSERT_EQ(t->Count(), 36);
    const TSLField *id = t->GetField(0);
    EXPECT_EQ(id->fieldname, "idoeu");
    EXPECT_TRUE(id->primarykey);
    EXPECT_EQ(id->disableline_fieldname, "idoeu_islost");
    // The field named for disabling a line is also what the key reports as its style column; the
    // other fields name none and return an empty list.
    EXPECT_EQ(id->styleColumns(), QStringList{"idoeu_islost"});
    EXPECT_EQ(t->GetField(35)->fieldname, "workstatus");
    // The keys the table of resource strings spells otherwise than "<field>_short/_long".
    const QHash<QString, QStringList> spelled = {
        {"ismusiclibrary", {"IsMusicLibrary_short", "IsMusicLibrary_Long"}},
        {"cwrackok", {"cwrackok_short", "cwrackok_Long"}},
        {"cwracknotok", {"cwracknotok_short", "cwracknotok_Long"}},
        {"cwrexports", {"cwrexports_short", "cwrexports_Long"}},
        {"partagedepcommephono", {"partageDEcommePhono_short", "partageDEcommePhono_long"}},
    };
    // Starts at 1 because the key at index 0 differs from the rest in its flags and its style
    // column, and has been checked above.
    for (int i = 1; i < t->Count(); ++i) {
        const TSLField *f = t->GetField(i);
        SCOPED_TRACE(f->fieldname.toStdString());
        // The regular spelling is the default of the lookup, so iswc gives iswc_short and
        // iswc_long, while a field in the map must match its irregular keys letter for letter.
        const QStringList keys =
            spelled.value(f->fieldname, {f->fieldname + "_short", f->fieldname + "_long"});
        EXPECT_EQ(f->descr_short, keys[0]);
        EXPECT_EQ(f->descr_long, keys[1]);
        EXPECT_TRUE(f->canbeacondition && !f->primarykey && !f->alwaysincluded && !f->ishidden);
        EXPECT_TRUE(f->styleColumns().isEmpty());
    }
    // 36 is the first index past the end and -1 the one before the start; both must throw rather
    // than return a null field.
    EXPECT_THROW(t->GetField(36), std::out_of_range);
    EXPECT_THROW(t->GetField(-1), std::out_of_range);

    // The short form fills in the rest: string type, usable as a condition, not hidden, no help
    // topic. The long caption starts out as its own key until the table is translated.
    const auto plain = TSLField::create("idoeu", "idoeu_short", "idoeu_long", true);
    EXPECT_EQ(plain->fieldtype, TSlFieldType::slftString);
    EXPECT_TRUE(plain->primarykey && plain->canbeacondition && !plain->alwaysincluded && !plain->ishidden);
    EXPECT_TRUE(plain->grs_helptopic.isEmpty() && plain->styleColumns().isEmpty());
    EXPECT_EQ(plain->descr_long_translated, "idoeu_long");
    // Codes are matched exactly: str is accepted further down, but STR is not, and an empty code
    // is an error rather than a default to string.
    for (const char *code : {"STR", "txt", ""}) {
        try {
            // Must throw. The failure on the next line is reached just when it does not, and the
            // handler then checks that the message names both the code and the field.
            TSLField::createFull("x", code, "", "", "", "", "", "", "", false, false, true, false, "");
            ADD_FAILURE() << code;
        } catch (const ESmartListError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Unknown fieldtype %1 (fieldname=x)").arg(code));
        }
    }
    EXPECT_EQ(TSLField::createFull("d", "dat", "", "", "", "", "", "", "", false, false, true, false, "")->fieldtype,
              TSlFieldType::slftDate);
    EXPECT_EQ(TSLField::createFull("f", "flt", "", "", "", "", "", "", "", false, false, true, false, "")->fieldtype,
              TSlFieldType::slftFloat);
}

TEST_F(WorksCatalogueTest, CaptionsFollowTheKeysTopicsAndDataFields)
{
    auto source = std::make_shared<kest::l10n::MemoryTranslationSource>();
    // Keys are written as @prefix.key. A field's own texts sit under the list's prefix, and shared
    // ones under GlobalResourceStrings.
    source->setLanguage("en", {{"@GlobalResourceStrings.worktitle", "Work title"},
                               {"@dbWorks.iswc_long", "ISWC code"},
                               {"@GlobalResourceStrings.nomfic_short", "File"}});
    auto &lm = kest::l10n::LanguageManager::instance();
    lm.setSource(source);
    // The language has to be active before TranslateFields and the caption lookups, since they
    // read from the current one.
    ASSERT_TRUE(lm.setLanguage("en"));

    auto t = TSLTable::Create();
    t->Add(TSLField::create("iswc", "iswc_short", "iswc_long", false));
    // This field has no text under either of its keys, which makes it the probe for the fallbacks
    // checked below.
    t->Add(TSLField::create("nofield", "nofield_short", "nofield_long", true));
    // The last argument is the help topic. It takes precedence over the field's own keys, so
    // worktitle is looked up and not titrelong_long.
    t->Add(TSLField::createFull("titrelong", "str", "titrelong_short", "titrelong_long", "", "", "", "", "", false,
                                false, true, false, "worktitle"));
    t->Add(TSLField::create("nofield", "other_short", "other_long", false));
    t->TranslateFields("dbWorks");
    EXPECT_EQ(t->GetField(0)->descr_long_translated, "ISWC code");
    EXPECT_EQ(t->GetField(1)->descr_long_translated, "nofield_long"); // no text: the key itself
    EXPECT_EQ(t->GetField(2)->descr_long_translated, "Work title");

    // A topic gives caption and hint; a column of no field uses its data field's keys,
    // the part after the point; the first of two fields of one name wins.
    const ColumnCaption topic = ColumnCaptionFor(t.get(), "titrelong", "titrelong", "dbWorks");
    EXPECT_EQ(topic.caption, "Work title");
    EXPECT_EQ(topic.hint, "Work title");
    // (A prefix that declares no caption of its own: the global texts answer.)
    const ColumnCaption file = ColumnCaptionFor(t.get(), "imports.nomfic", "imports.nomfic", "dbNoCaptions");
    // The table has no field imports.nomfic, so the lookup uses nomfic_short. No text exists for
    // nomfic_long, and the hint is left empty instead of showing the key.
    EXPECT_EQ(file.caption, "File");
    EXPECT_EQ(file.hint, "");
    EXPECT_EQ(ColumnCaptionFor(t.get(), "iswc", "iswc", "dbWorks").hint, "ISWC code");
    EXPECT_EQ(FieldDisplayName(*t->GetField(0), "dbWorks"), "ISWC code");
    // With no text, three results differ: the display name falls back to the field name, the hint
    // is empty, and descr_long_translated keeps the key nofield_long.
    EXPECT_EQ(FieldDisplayName(*t->GetField(1), "dbWorks"), "nofield");
    EXPECT_EQ(ColumnCaptionFor(t.get(), "nofield", "nofield", "dbWorks").hint, "");
    lm.resetForTests();
    // Back in French the catalogue's own texts apply.
    BuildWorksTable();
    // The small table built above has no idoeu, so this caption comes from the data field's keys
    // and not from a field of t.
    EXPECT_EQ(ColumnCaptionFor(t.get(), "idoeu", "idoeu", "dbWorks").caption, "N°");
}

TEST_F(WorksCatalogueTest, ColumnsOutsideTheCatalogueReadTheirCaptionsInBothLanguages)
{
    // A stored template may name columns of oeu that the catalogue does not offer.
    const std::vector<kest::test::FieldCaptions> expected = {
        {"contratarrangeurdetail", {"Destination arrangement", "Destination de l'arrangement"},
         {"Arrangement purpose", "Purpose of the arrangement"}},
        {"repnom2", {"Nom 2", "Nom 2 (répartition SACEM)"}, {"Name 2", "Name 2 (SACEM distribution)"}},
        {"natsacem", {"Nationalité", "Nationalité SACEM"}, {"Nationality", "SACEM nationality"}},
    };
    TfrmSmartList frame;
    // These columns are in the template but not in the catalogue, so their captions can come only
    // from their names and the dbWorks prefix.
    ASSERT_TRUE(setup(frame, addTemplate("default", "oeu", {"idoeu", "contratarrangeurdetail", "repnom2", "natsacem"})));
    kest::test::expectColumnCaptions(*frame.vList, expected, false);
    useShippedEnglish(); // with the list open
    // Nothing is set up again between the two checks: the columns of the open grid must pick up
    // the new language by themselves.
    kest::test::expectColumnCaptions(*frame.vList, expected, true);
}

TEST_F(WorksCatalogueTest, ComputedFieldsAndTheirSubQueries)
{
    // Work 1 is tied to export 7 so that the export date has a value to show; the date without a
    // time comes back as midnight.
    db.exec("INSERT INTO hrfexports (numexport, dateexport) VALUES (7, '2020-05-01')");
    db.exec("UPDATE oeu SET numexporthrf2=7 WHERE idoeu=1");
    QStringList all;
    const auto t = BuildWorksTable();
    for (int i = 0; i < t->Count(); ++i)
        all << t->GetField(i)->fieldname;
    all << "hrfexport_dateexport";
    const int id = addTemplate("all", "oeu", all);
    TfrmSmartList frame;
    ASSERT_TRUE(setup(frame, id));
    kest::db::PgQuery *q = frame.qList;
    // With every computed field selected at once the list must still have one row per work. A join
    // that matched twice would push the count above 12.
    ASSERT_EQ(q->recordCount(), 12);

    struct Case {
        int work;
        const char *field;
        const char *value;
    };
    // Where a value is absent the columns differ: haslyrics, hasisrc and hasrights say f, while
    // idoeu_islost, cotageinteger and cwrackok are null. The names of a work are sorted and joined
    // by commas, and in actorsnamesinfosrepart an empty first part still leaves the separator, as
    // in " / X".
    const Case cases[] = {
        {1, "favcode", "C1"},
        {1, "cotageinteger", "123"},
        {2, "cotageinteger", "<null>"},
        {1, "nomtiers", "SACEM"},
        {1, "actorsnames", "Dupont, EdX, Martin, Singer"},
        {1, "authorsnames", "Dupont, Martin"},
        {1, "performernames", "Singer"},
        {2, "publishernames", "EDITIONS X"},
        {1, "publishernames", "EDITIONS X"},
        {4, "actorsnames", "<null>"},
        {1, "companyname", "Zel Music"},
        {1, "actorsnamesinfosrepart", "Dupont"},
        {2, "actorsnamesinfosrepart", " / X"},
        {1, "haslyrics", "t"},
        {2, "haslyrics", "f"},
        {1, "hasisrc", "t"},
        {2, "hasisrc", "f"},
        {1, "hasrights", "t"},
        {2, "hasrights", "f"},
        // The latest acknowledgement per third party, RA and empty codes left aside.
        {1, "cwrackok", "SACEM"},
        {1, "cwracknotok", "GEMA"},
        {2, "cwrackok", "<null>"},
        // Only CWR exports to third parties linked to a society.
        {1, "cwrexports", "SACEM"},
        {1, "dateexport", "2020-05-01 00:00:00"},
        {6, "idoeu_islost", "t"},
        {1, "idoeu_islost", "<null>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " of " + std::to_string(c.work));
        EXPECT_EQ(cell(q, c.work, c.field), QString::fromUtf8(c.value));
    }
    const QString sql = q->sql();
    // The template asks for both cwrackok and cwracknotok, yet the WITH query and its join may
    // appear once: PostgreSQL rejects a WITH name or a table alias that is given twice.
    EXPECT_EQ(sql.count("withcwrack0 AS"), 1);
    EXPECT_EQ(sql.count("LEFT JOIN withcwrack ON"), 1);
    EXPECT_EQ(sql.count("LEFT JOIN hrfexports hrfex"), 1);

    // A second statement after Reset has them again; so has one the frame's own search
    // button builds without it.
    ASSERT_TRUE(setup(frame, id));
    EXPECT_EQ(frame.qList->sql().count("withcwrack0 AS"), 1);
    // Goes straight to the search without the Reset made in setup. A count of 0 afterwards would
    // mean the shared state still held the parts as already added, and 2 that they had piled up.
    frame.BSearchClick();
    EXPECT_EQ(frame.qList->sql().count("withcwrack0 AS"), 1);
    EXPECT_EQ(frame.qList->sql().count("LEFT JOIN hrfexports hrfex"), 1);
    EXPECT_EQ(frame.qList->recordCount(), 12);
}

TEST_F(WorksCatalogueTest, ContractFromAWorksRoyaltyRates)
{
    // No name: nothing.
    Dialogs::queueAnswer("");
    EXPECT_EQ(CreateContractForWorks(2), -1);
    // The seeded agreement is the one counted here, so a cancelled creation must leave the number
    // at 1.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM agreements"), "1");
    EXPECT_EQ(Dialogs::shown().first().caption, "Créer un contrat");
    EXPECT_EQ(Dialogs::shown().first().text, "Donnez un nom au contrat");

    Dialogs::queueAnswer("Contrat Été");
    const int id = CreateContractForWorks(2);
    // A fatal check, since the queries below are built with this id; it also rules out the -1
    // returned on failure.
    ASSERT_GT(id, 1);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT idtypecontrat || ' ' || libelle FROM agreements WHERE idagreement=%1").arg(id)),
              "1 Contrat Été");
    // Each royalty row is shown as idad:idoeu with a dash for NULL, so 2:-,3:- means that two
    // rates were copied to the agreement without a link to the work.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(idad::text || ':' || COALESCE(idoeu::text, '-'), ',' ORDER BY idad)"
                                       " FROM royaltiesad WHERE idagreement=%1").arg(id)),
              "2:-,3:-");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM royaltiesad WHERE idoeu=2"), "2"); // the work keeps its own

    // A work without royalty rows still gets its agreement.
    Dialogs::queueAnswer("Vide");
    EXPECT_GT(CreateContractForWorks(4), id);

    // A refusal of the server leaves nothing behind.
    db.exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'non'; END $$");
    // The trigger fires per inserted royalty row, so the refusal needs a work that has some. Work
    // 2 has two, whereas work 4 would insert none and succeed.
    db.exec("CREATE TRIGGER refuse BEFORE INSERT ON royaltiesad FOR EACH ROW EXECUTE FUNCTION refuse()");
    // Clears what the earlier calls left in the dialog script, so that the texts read below belong
    // to this attempt.
    Dialogs::resetScript();
    Dialogs::queueAnswer("Refusé");
    EXPECT_EQ(CreateContractForWorks(2), -1);
    EXPECT_EQ(Dialogs::shownTexts().last(), "Erreur: non");
    // The failure comes from the royalty rows, but the agreement itself must be gone as well, so
    // the two inserts have to succeed or fail together.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM agreements WHERE libelle='Refusé'"), "0");
}
