/*
 * Checks which works the list finds and how it builds its statement. Criteria are set in vgFilters
 * by row name, bSearchClick runs the search, and ids reads the result for comparison with the
 * seeded catalogue; some tests compare the SQL text or its parameters too. Other tests cover bad
 * input, the remembered template, the simple and advanced views and the captions in both
 * languages. The expected ids rest on the catalogue's rows, so a change to one seeded work can
 * alter many of the lists here.
 */
#include "ListFixture.h"
#include "WorksCatalogue.h"

#include "listviews/ListWorks.h"
#include "listviews/dbWorks.h"
#include "platform/db/DatasetModel.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/VerticalGrid.h"
#include "l10n/FileTranslationSource.h"
#include "l10n/LanguageManager.h"

#include <QApplication>
#include <QDir>

#include <QDate>

#include <algorithm>

using namespace kest::listviews;
using kest::test::ListTest;
using kest::ui::Dialogs;

namespace {

class WorksListTest : public ListTest
{
protected:
    void SetUp() override
    {
        ListTest::SetUp();
        kest::test::seedWorksCatalogue(db);
        // A window that finds no works template creates its own "default" with six fields, so the
        // two-field one is added first to keep the statements below short and known.
        addTemplate("default", "oeu", {"idoeu", "titrelong"});
    }

    // The window is returned without a search, so that criteria can be set first.
    std::unique_ptr<TFListWorks> open()
    {
        auto w = std::make_unique<TFListWorks>();
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        return w;
    }

    /// The listed work ids, sorted.
    static QList<int> ids(const TFListWorks &w)
    {
        QList<int> out;
        kest::db::PgQuery *q = w.frmSmartList1->qList;
        // Without an open query there are no fields to look up, so this case reads as an empty
        // list.
        if (!q->isActive())
            return out;
        const int c = q->fieldIndex("idoeu");
        for (int r = 0; r < q->recordCount(); ++r)
            out << q->valueAt(r, c).toInt();
        std::sort(out.begin(), out.end());
        return out;
    }
};

using Values = QList<QPair<QString, QVariant>>;

} // namespace

TEST_F(WorksListTest, DefaultListAndTitleSearchStatements)
{
    auto w = open();
    EXPECT_EQ(w->windowTitle(), "Works list");
    EXPECT_EQ(w->Template, "default");
    ASSERT_TRUE(w->bSearchClick());
    // The whole statement is compared, line breaks included. With no criterion set it still has
    // the condition on WorkStatus and the join for the highlighted group.
    EXPECT_EQ(w->frmSmartList1->qList->sql(),
              lines({"SELECT ",
                     "o.idoeu, o.workstatus = 1 AS idoeu_islost, o.titrelong, oghl.idgroupe IS NOT NULL AS List_Highlight1",
                     "FROM oeu o", "LEFT JOIN oegroupes oghl ON o.idoeu=oghl.idoeu AND oghl.idgroupe=:hl1idgr",
                     "WHERE o.WorkStatus IS NULL"}));
    // Works 6 and 7 are missing because they have a status; the search over every status further
    // down finds them.
    EXPECT_EQ(ids(*w), (QList<int>{1, 2, 3, 4, 5, 8, 9, 10, 11, 123}));
    // The style and highlight columns are hidden; the caption comes from the catalogue.
    EXPECT_FALSE(w->frmSmartList1->vList->isColumnVisible("idoeu_islost"));
    EXPECT_FALSE(w->frmSmartList1->vList->isColumnVisible("list_highlight1"));
    EXPECT_EQ(w->frmSmartList1->vList->columnDef("titrelong").caption, "Titre");

    w->vgFilters->setValue("ESearchTitle", "*nuit");
    ASSERT_TRUE(w->bSearchClick());
    // A work matches by its own title or by one of its alternative titles. The typed pattern goes
    // through titlekey() in the statement, so it is reduced in the same way as the stored keys it
    // is compared with.
    const QString title = "(o.titlekey LIKE titlekey(:titre) OR o.idoeu = ANY (ARRAY(SELECT st.idoeu FROM subtitles st "
                          "WHERE st.titlekey LIKE titlekey(:titre))))";
    EXPECT_EQ(w->frmSmartList1->qList->sql(),
              lines({"SELECT ",
                     "o.idoeu, o.workstatus = 1 AS idoeu_islost, o.titrelong, oghl.idgroupe IS NOT NULL AS List_Highlight1",
                     "FROM oeu o", "LEFT JOIN oegroupes oghl ON o.idoeu=oghl.idoeu AND oghl.idgroupe=:hl1idgr",
                     "WHERE o.WorkStatus IS NULL\r\n  AND " + title}));
    EXPECT_EQ(w->frmSmartList1->Params().value("titre"), QVariant("%nuit%"));
    // No group is chosen, yet the join stays in the statement, so its parameter still needs a
    // value and gets -1.
    EXPECT_EQ(w->frmSmartList1->Params().value("hl1idgr"), QVariant(-1));
    EXPECT_EQ(ids(*w), (QList<int>{1, 3, 4, 5}));
}

TEST_F(WorksListTest, EveryCriterionFindsItsWorks)
{
    // One search: the criteria to set, as pairs of row name and value, and the works to find, in
    // ascending order as ids returns them. Mode 1 switches to full text before searching.
    struct Case {
        const char *name;
        Values values;
        QList<int> expected;
        int mode = 0;
    };
    // "=123" is read as a work number, while "=12a" is not all digits and becomes a title pattern
    // that matches nothing. For the dates, work 5 is found from 1 February on but not up to 31
    // March, and work 4 drops out when the end moves to 1 March. The last case sets two criteria,
    // which both have to hold: {1, 3, 4, 5} and {1, 3} leave {1, 3}.
    const QList<Case> cases = {
        {"work number", {{"ESearchTitle", "=123"}}, {123}},
        {"equals sign with letters is a title pattern", {{"ESearchTitle", "=12a"}}, {}},
        {"leading star: contains, in titles and alternative titles", {{"ESearchTitle", "*nuit"}}, {1, 3, 4, 5}},
        {"plain text: beginning of the title", {{"ESearchTitle", "nuit"}}, {3}},
        {"without accents nor case", {{"ESearchTitle", "ete"}}, {2}},
        {"blanks and punctuation do not count", {{"ESearchTitle", "la-nuit"}}, {1, 5}},
        {"full text", {{"ESearchTitle", "blanche"}}, {3}, 1},
        {"code of any type, any case", {{"ESearchCode", "FR*"}}, {1, 2}},
        {"cotage", {{"ESearchCotage", "a1"}}, {1}},
        {"import number", {{"ESearchIdImport", "11"}}, {2}},
        {"film regular expression", {{"ESearchFilm", "GRAND"}}, {1}},
        {"album regular expression", {{"ESearchAlbum", "^hi"}}, {2}},
        {"performer", {{"ESearchInterprete", "martin"}}, {1}},
        {"group", {{"ESearchGroup", 1}}, {1, 3}},
        {"company", {{"ESearchCompany", 2}}, {2}},
        {"notes", {{"ESearchNotes", "urgent"}}, {1}},
        {"rights holder", {{"ESearchActor", "mart"}}, {1, 2, 3, 8, 9}},
        {"duplicates by trimmed title in any case", {{"ESearchDuplicates", true}}, {1, 5, 8, 9, 10, 11}},
        {"created since, alone", {{"ESearchCreatedSince", QDate(2024, 2, 1)}}, {2, 3, 4, 5}},
        {"created until, alone, the whole day", {{"ESearchCreatedUntil", QDate(2024, 3, 31)}},
         {1, 2, 3, 4, 8, 9, 10, 11, 123}},
        {"created between", {{"ESearchCreatedSince", QDate(2024, 2, 1)}, {"ESearchCreatedUntil", QDate(2024, 3, 1)}},
         {2, 3}},
        {"tag", {{"ESearchTag", 1}}, {2, 8}},
        {"inactive works only", {{"ESearchByStatus", 1}}, {6}},
        {"every status", {{"ESearchByStatus", 2}}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 123}},
        {"criteria add up", {{"ESearchTitle", "*nuit"}, {"ESearchGroup", 1}}, {1, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so no criterion is left over from the one before.
        auto w = open();
        for (const auto &[row, value] : c.values)
            ASSERT_TRUE(w->vgFilters->setValue(row, value)) << row.toStdString();
        if (c.mode == 1)
            w->lgSearchButton0Click();
        EXPECT_TRUE(w->bSearchClick());
        EXPECT_EQ(ids(*w), c.expected);
        EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join("|").toStdString();
    }
}

TEST_F(WorksListTest, EveryQualityCheckFindsItsWorks)
{
    // The position in this list is the number of the check, so the order has to match the
    // window's. The entries can be tested against each other: position 2 is what positions 0 and 1
    // have in common, and position 3 is position 1 without work 4.
    const QList<QList<int>> expected = {
        {4, 5, 123},                       // no copyright
        {1, 3, 4, 5, 8, 9, 11, 123},       // no royalties
        {4, 5, 123},                       // neither
        {1, 3, 5, 8, 9, 11, 123},          // no royalties, in no group under agreement
        {1, 3},                            // a code shared by two works (empty codes do not count)
        {2, 10},                           // royalties in the work
        {2, 8, 9, 10, 11, 123},            // no ISWC row
        {2, 3, 4, 5, 8, 9, 10, 11, 123},   // no rights
        {2, 10},                           // with royalties
        {3},                               // a single copyright line
        {8, 9},                            // same holders, same shares (lines stored in other orders)
        {10, 11},                          // same holders, other shares
    };
    for (int check = 0; check < 12; ++check) {
        SCOPED_TRACE(TFListWorks::ProblemCaption(check).toStdString());
        auto w = open();
        w->vgFilters->setValue("ESearchProblem", check);
        EXPECT_TRUE(w->bSearchClick());
        EXPECT_EQ(ids(*w), expected[check]);
        EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join("|").toStdString();
    }
    // Ties the last number to its meaning, as the loop uses the captions for its traces without
    // checking them.
    EXPECT_EQ(TFListWorks::ProblemCaption(11), "Œuvres en doublon : mêmes acteurs, parts différentes");
}

TEST_F(WorksListTest, PatternsAndHighlightedGroup)
{
    // Stars become %, and a % is added at the end unless there is one already: "a*b" gives "a%b%",
    // while "a**" gives "a%%" and no third. Text without a leading star thus matches the beginning
    // of a title, and empty text matches every title.
    EXPECT_EQ(TFListWorks::SearchPattern("nuit"), "nuit%");
    EXPECT_EQ(TFListWorks::SearchPattern("*nuit"), "%nuit%");
    EXPECT_EQ(TFListWorks::SearchPattern("a*b"), "a%b%");
    EXPECT_EQ(TFListWorks::SearchPattern("a**"), "a%%");
    EXPECT_EQ(TFListWorks::SearchPattern(""), "%");

    auto w = open();
    w->vgFilters->setValue("ESearchHighlightGroup", 1);
    ASSERT_TRUE(w->bSearchClick());
    // Highlighting is no filter: all ten works of the default list stay.
    EXPECT_EQ(ids(*w).size(), 10);
    TfrmSmartList *f = w->frmSmartList1;
    kest::db::PgQuery *q = f->qList;
    for (int r = 0; r < q->recordCount(); ++r) {
        const int id = q->valueAt(r, q->fieldIndex("idoeu")).toInt();
        SCOPED_TRACE(id);
        // A row has a style when its work belongs to the highlighted group. Group 1 holds works 1
        // and 3, as the group criterion above also shows.
        EXPECT_EQ(f->vListStylesGetContentStyle(r, "titrelong").has_value(), id == 1 || id == 3);
    }
}

TEST_F(WorksListTest, BadCriteriaAreReportedAndTheWindowGoesOn)
{
    auto w = open();
    // Text where a number is expected: the search must return false with one message that quotes
    // the input.
    w->vgFilters->setValue("ESearchIdImport", "abc");
    EXPECT_FALSE(w->bSearchClick());
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().contains("abc")) << Dialogs::shownTexts().first().toStdString();
    Dialogs::resetScript();
    // An empty QVariant clears the criterion. If it stayed, the next search would fail over "abc"
    // again and the film pattern would not be tested.
    w->vgFilters->setValue("ESearchIdImport", QVariant());
    // An unclosed bracket is not a valid regular expression.
    w->vgFilters->setValue("ESearchFilm", "(");
    EXPECT_FALSE(w->bSearchClick());
    EXPECT_EQ(Dialogs::shownTexts().size(), 1);
    w->vgFilters->setValue("ESearchFilm", QVariant());
    // The same window searches normally after two failures, so neither left the connection or the
    // window in a failed state.
    EXPECT_TRUE(w->bSearchClick());
    EXPECT_EQ(ids(*w).size(), 10);
}

TEST_F(WorksListTest, ActiveTemplateIsRememberedPerUserAndFallsBackToDefault)
{
    const int mine = addTemplate("mine", "oeu", {"idoeu", "iswc"});
    {
        auto w = open();
        w->Template = "mine";
        ASSERT_TRUE(w->bSearchClick());
        EXPECT_EQ(w->frmSmartList1->ListTemplateId(), mine);
        // The window was not shown, so its close handler is called directly. The next window then
        // starts with "mine".
        w->FormClose();
    }
    auto again = open();
    EXPECT_EQ(again->Template, "mine");
    again->Template = "gone";
    ASSERT_TRUE(again->bSearchClick());
    EXPECT_EQ(again->frmSmartList1->TemplateName(), "default");
    // The list falls back to "default", but the chosen name is kept and not overwritten by the
    // fallback.
    EXPECT_EQ(again->Template, "gone");

    // Without any works template the list starts from a new "default" one.
    db.exec("DELETE FROM listtemplates");
    auto fresh = open();
    ASSERT_TRUE(fresh->bSearchClick());
    EXPECT_EQ(fresh->frmSmartList1->TemplateName(), "default");
    // The query covers the whole table without a condition, so it also shows that the fields of
    // the deleted templates went with them. The order by id gives the order in which the new
    // fields were added.
    EXPECT_EQ(db.scalar("SELECT string_agg(fieldname, ',' ORDER BY idltfield) FROM ltfields"),
              "idoeu,titrelong,codecocv,iswc,interprete,created");
}

TEST_F(WorksListTest, SimpleAndAdvancedSearchShowRowsButKeepTheirValues)
{
    auto w = open();
    EXPECT_FALSE(w->IsAdvancedSearch());
    EXPECT_TRUE(w->vgFilters->isRowVisible("ESearchTitle"));
    EXPECT_TRUE(w->vgFilters->isRowVisible("ESearchCode"));
    w->lAdvancedSearchClick();
    EXPECT_TRUE(w->vgFilters->isRowVisible("ESearchTag"));
    w->vgFilters->setValue("ESearchTag", 1);
    // Going back to the simple view hides the row but leaves its value, and the search below still
    // applies it: only the works with tag 1 are found.
    w->LSimpleSearchClick();
    EXPECT_FALSE(w->vgFilters->isRowVisible("ESearchTag"));
    ASSERT_TRUE(w->bSearchClick());
    EXPECT_EQ(ids(*w), (QList<int>{2, 8}));

    // The mode buttons flip between pattern and full text; showing resets to pattern.
    w->lgSearchButton0Click();
    EXPECT_EQ(w->SearchMode, 1);
    // Called directly, since the window is not shown in this test.
    w->FormShow();
    EXPECT_EQ(w->SearchMode, 0);
}

TEST_F(WorksListTest, TheSignatureTableNeverTouchesAPermanentTableOfItsName)
{
    // A permanent table with the name the signature checks use. PostgreSQL looks for an
    // unqualified name among the temporary tables first, but a careless DROP with no temporary one
    // present would reach this table.
    db.exec("CREATE TABLE public.presign (kept text); INSERT INTO public.presign VALUES ('mine')");
    // Both checks work with signatures, so the second runs after the first has already been
    // through its own.
    for (const int check : {10, 11}) {
        SCOPED_TRACE(check);
        auto w = open();
        w->vgFilters->setValue("ESearchProblem", check);
        EXPECT_TRUE(w->bSearchClick());
        const QList<int> expected = check == 10 ? QList<int>{8, 9} : QList<int>{10, 11};
        EXPECT_EQ(ids(*w), expected);
        EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join("|").toStdString();
    }
    EXPECT_EQ(db.scalar("SELECT string_agg(kept, ',') FROM public.presign"), "mine");
}

TEST_F(WorksListTest, TitleSearchOnStoredKeysFindsWhatTheTitlesThemselvesMatch)
{
    // Awkward titles, some only as alternative titles, and a work written before its
    // key was kept (as an older database has them until the upgrade).
    db.exec("INSERT INTO oeu (idoeu, titrelong) VALUES"
            " (201, 'Été indien'), (202, 'L''ÉTÉ'), (203, 'Cœur de pirate'), (204, 'Œuvre n°5'),"
            " (205, '100 % amour'), (206, 'mi_nuit'), (207, 'Back\\slash'), (208, 'Ça va, ça vient !'),"
            " (209, 'straße'), (210, NULL), (211, ''), (212, 'Æsir & Co'), (213, 'ﬁn de siècle')");
    db.exec("INSERT INTO subtitles (idoeu, title) VALUES (203, 'Heart of a pirate'), (209, 'Été 100%'),"
            " (210, 'Sans titre'), (211, 'Mi-nuit')");
    // With the trigger off, work 214 is stored without a key.
    db.exec("ALTER TABLE oeu DISABLE TRIGGER oeu_titlekey");
    db.exec("INSERT INTO oeu (idoeu, titrelong) VALUES (214, 'Étoile filante')");
    db.exec("ALTER TABLE oeu ENABLE TRIGGER oeu_titlekey");
    // Dropping the trigger leaves upgradedb two things to do: fill the missing key, and put the
    // trigger back, on which the rename and the copy below depend.
    db.exec("DROP TRIGGER oeu_titlekey ON oeu");
    db.exec("SELECT upgradedb()");
    EXPECT_EQ(db.scalar("SELECT titlekey FROM oeu WHERE idoeu=214"), "etoilefilante");

    // A renamed title and a copy of a row (the hstore idiom of the duplication)
    // carry their own keys.
    db.exec("UPDATE oeu SET titrelong='Été de nuit' WHERE idoeu=201");
    // The #= operator replaces single fields of a row. The copy would carry over the key of "Été
    // de nuit" with the rest, so the key has to be computed again for "Nuit blanche".
    db.exec("INSERT INTO oeu SELECT (o1).* FROM (SELECT t #= hstore('idoeu', '215') #= hstore('titrelong', 'Nuit blanche')"
            " AS o1 FROM oeu t WHERE idoeu = 201) sub");
    db.exec("UPDATE subtitles SET title='Mi-nuit blanche' WHERE idoeu=211");

    auto w = open();
    // The comparison query below has no condition on the status, so the window must search every
    // status as well.
    w->vgFilters->setValue("ESearchByStatus", 2);
    for (const char *typed : {"ete", "*ete", "ETE", "l'été", "*nuit", "nuit", "mi_nuit", "mi nuit", "coeur", "*pirate",
                              "oeuvre", "100 %", "*%", "_", "\\", "back\\slash", "*ca va", "ça", "strasse", "stra",
                              "aesir", "fin", "*", "*e*t*e", "sans", "etoile", "zzz"}) {
        SCOPED_TRACE(typed);
        w->vgFilters->setValue("ESearchTitle", QString::fromUtf8(typed));
        ASSERT_TRUE(w->bSearchClick());
        // The typed text as a literal of the comparison the search did before keys were kept.
        const QString pattern =
            "'" + w->frmSmartList1->Params().value("titre").toString().replace("'", "''") + "'";
        // Works out the keys from the titles at the moment of the query and ignores the stored
        // ones. COALESCE gives an empty text when nothing matches, the same as joining an empty
        // list.
        const QString expected = db.scalar(
            "SELECT COALESCE(string_agg(idoeu::text, ',' ORDER BY idoeu), '') FROM oeu o WHERE "
            "lower(onlyasciiandpercent(unaccent(o.titrelong))) LIKE lower(onlyasciiandpercent(unaccent(" +
            pattern +
            "))) OR o.idoeu IN (SELECT st.idoeu FROM subtitles st WHERE lower(onlyasciiandpercent(unaccent(title)))"
            " LIKE lower(onlyasciiandpercent(unaccent(" + pattern + "))))");
        QStringList got;
        for (int id : ids(*w))
            got << QString::number(id);
        EXPECT_EQ(got.join(','), expected);
    }
}

TEST_F(WorksListTest, EveryCriterionCaptionShowsWholeInEitherLanguage)
{
    auto &languages = kest::l10n::LanguageManager::instance();
    // Uses the program's own language files, so the captions measured are the ones users see.
    languages.setSource(std::make_shared<kest::l10n::FileTranslationSource>(
        QDir(kest::test::programFolder()).filePath(QStringLiteral("lang"))));
    auto w = open();
    // A wide window leaves the caption column room, so its width depends on the captions and not
    // on a lack of space.
    w->resize(1600, 1000);
    w->show();
    // The advanced view shows the further criteria, whose captions are measured too.
    w->lAdvancedSearchClick();
    QApplication::processEvents();
    for (const char *language : {"fr", "en"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(languages.setLanguage(QLatin1String(language)));
        // Changing the language alters the captions; pending events are handled before measuring
        // so that the layout can follow.
        QApplication::processEvents();
        for (const QString &name : w->vgFilters->rowNames()) {
            const QString caption = w->vgFilters->row(name).caption;
            const int text = QFontMetrics(w->vgFilters->font()).horizontalAdvance(caption);
            // The caption's column holds the text beside its indentation.
            EXPECT_LE(text + w->vgFilters->indentation(), w->vgFilters->rowHeaderWidth()) << caption.toStdString();
        }
        // A caption column that simply took the whole width would pass the check above, so at
        // least 100 pixels must be left beside it for the values.
        EXPECT_GE(w->vgFilters->parentWidget()->width(), w->vgFilters->rowHeaderWidth() + 100);
    }
    // English was the last language of the loop, which confirms that the captions really changed.
    EXPECT_EQ(w->vgFilters->row(QStringLiteral("ESearchHighlightGroup")).caption, "Highlight group");
    // The language manager is shared by the whole process, so French is set again for the tests
    // that follow.
    languages.setLanguage(QStringLiteral("fr"));
}
