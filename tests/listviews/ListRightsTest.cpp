// The rights lines list on PostgreSQL: every search row on seeded lines (the
// statement and the rows), duplication, deletion with its questions, tags and
// colours, the kept and the created template, the menu and the search panel.

#include "ListFixture.h"

#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "listviews/ListRights.h"
#include "listviews/ListTemplatesEditor.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/VerticalGrid.h"
#include "records/FicheDroits.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QMenu>

#include <algorithm>

using kest::listviews::TFRights;
using kest::records::TFFicheDroit;
using kest::test::ListTest;
using kest::ui::Dialogs;
using B = kest::ui::GridNavigator;

namespace {

// Test fixture for the rights list. It adds three kinds of helper to ListTest: seeding rights
// lines straight into the table, reading which lines the window's query returned, and picking rows
// by id instead of by position. Seeding and counting go through the test's own connection, so a
// check compares what the window did with what the table holds, not the window with itself.
class ListRightsTest : public ListTest
{
protected:
    void SetUp() override
    {
        // Must come first: it creates the data module that the next statement uses.
        ListTest::SetUp();
        module->dm->plsController1LanguageChanged(); // the shared lookups
        kest::ui::Alert().closeAll();
    }

    // Runs after the test body's own unique_ptr windows are gone, so it deals with windows the
    // list opened by itself, such as line windows and template editors. They have to go before
    // ListTest::TearDown, which destroys the module and clears the global connection pointers
    // their queries were opened with.
    void TearDown() override
    {
        // Deleting one window may take another with it (an editor goes with its list):
        // hold them by guarded pointers.
        QList<QPointer<QWidget>> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TFFicheDroit *>(w) || qobject_cast<TFRights *>(w)
                || qobject_cast<kest::listviews::TFListTemplatesEditor *>(w))
                windows.append(w);
        // A QPointer turns null when its widget is destroyed, so a window that went with an
        // earlier one is skipped instead of being deleted twice.
        for (const QPointer<QWidget> &w : windows)
            if (w) {
                w->setAttribute(Qt::WA_DeleteOnClose, false);
                delete w.data();
            }
        kest::ui::Alert().closeAll();
        ListTest::TearDown();
    }

    // Text that is not a number, including an empty result, gives 0.
    int scalarInt(const QString &sql) const { return db.scalar(sql).toInt(); }

    /// A rights line; columns as "column=value" pairs (SQL values).
    int line(const QString &columns = {}) const
    {
        QStringList names;
        QStringList values;
        // A default amount is added unless the caller gives one, so the column is not named twice.
        // It also keeps the column list from being empty: line() becomes INSERT INTO rights
        // (amountpaid) VALUES (1), while empty parentheses would be a syntax error.
        if (!columns.contains(QLatin1String("amountpaid="))) {
            names << QStringLiteral("amountpaid");
            values << QStringLiteral("1");
        }
        // Pairs are split at semicolons, then at the first equals sign, so a value may contain "="
        // but not ";". Values enter the SQL as written, hence text and dates bring their own
        // quotes: "idimport=12;title='Titre'" gives the names amountpaid,idimport,title and the
        // values 1,12,'Titre'.
        for (const QString &pair : columns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            names << pair.section(QLatin1Char('='), 0, 0).trimmed();
            values << pair.section(QLatin1Char('='), 1).trimmed();
        }
        // Both lists are filled in by one arg call, which does not look for place markers inside
        // the text it has just inserted.
        return scalarInt(QStringLiteral("INSERT INTO rights (%1) VALUES (%2) RETURNING idright")
                             .arg(names.join(','), values.join(',')));
    }

    std::unique_ptr<TFRights> open()
    {
        auto w = std::make_unique<TFRights>(nullptr);
        // The unique_ptr owns the window. With delete-on-close set, a test that calls close()
        // would have Qt delete it a second time.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        // A fixed size, because the height of the search panel is capped in proportion to the
        // window's.
        w->resize(1000, 700);
        return w;
    }

    // Ids in ascending order, whatever order the list shows, so expected lists must be written in
    // ascending id order, which is the order of seeding. Repeated ids are kept: a join that
    // doubled a line would make the comparison fail. A query not yet opened counts as an empty
    // list.
    static QList<int> listed(const TFRights &w)
    {
        QList<int> out;
        kest::db::PgQuery *q = w.frmSmartList1->qList;
        if (!q->isActive())
            return out;
        for (int r = 0; r < q->recordCount(); ++r)
            out << q->valueAt(r, q->fieldIndex("idright")).toInt();
        std::sort(out.begin(), out.end());
        return out;
    }

    // Turns ids into row numbers of the query, which is what selectSourceRows takes. An id that is
    // not listed is skipped silently, so the selection can be smaller than asked for.
    static void selectIds(TFRights &w, const QList<int> &wanted)
    {
        kest::db::PgQuery *q = w.frmSmartList1->qList;
        QList<int> rows;
        for (int r = 0; r < q->recordCount(); ++r)
            if (wanted.contains(q->valueAt(r, q->fieldIndex("idright")).toInt()))
                rows << r;
        w.frmSmartList1->vList->selectSourceRows(rows);
    }

    // Flattens a menu into comparable text: "-" for a separator, and a trailing "*" on a checked
    // entry, as in "default*".
    static QStringList menuTexts(const QMenu *menu)
    {
        QStringList items;
        for (QAction *a : menu->actions())
            items << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isChecked() ? "*" : ""));
        return items;
    }

    int count(const QString &where = QStringLiteral("TRUE")) const
    {
        return scalarInt(QStringLiteral("SELECT COUNT(*) FROM rights WHERE ") + where);
    }
};

} // namespace

// Seeds six lines so that each criterion picks out a different subset, then runs a table of
// searches through a single window. Each case checks both the ids returned and fragments of the
// SQL, since a wrong statement could still happen to return the right lines.
TEST_F(ListRightsTest, EverySearchRowFiltersTheLinesAndShapesTheStatement)
{
    addTemplate("default", "rights", {"idright", "amountpaid"});
    const int payer = scalarInt("INSERT INTO thirdparty (nom) VALUES ('Payeur') RETURNING idthirdparty");
    const int family = scalarInt("INSERT INTO familiesofrights (name) VALUES ('Phono') RETURNING idfamilyofrights");
    const int period = scalarInt("INSERT INTO periodes (title, datemin, datemax) VALUES ('T1', '2024-01-01', "
                                 "'2024-03-31') RETURNING idperiode");
    // The two works are crossed on purpose: one has a title starting with "Nu", the other a code
    // starting with "NU". A code search for "nu" that read the title by mistake would return the
    // line of the wrong work.
    const int night = scalarInt("INSERT INTO oeu (titrelong, cocv) VALUES ('Nuit blanche', 'AB12') RETURNING idoeu");
    const int dawn = scalarInt("INSERT INTO oeu (titrelong, cocv) VALUES ('Aurore', 'NU77') RETURNING idoeu");
    const int group = scalarInt("INSERT INTO groupes (nom) VALUES ('Choix') RETURNING idgroupe");
    db.exec(QStringLiteral("INSERT INTO oegroupes (idoeu, idgroupe) VALUES (%1, %2)").arg(dawn).arg(group));
    // The stored condition means qty = 2, which only the line of import 13 fulfils.
    const int condition = scalarInt("INSERT INTO dynconditions (name, tablename, primarykey) VALUES ('qty 2', "
                                    "'rights', 'idright') RETURNING iddyncondition");
    db.exec(QStringLiteral("INSERT INTO dyncondfields (iddyncondition, fieldname, condop, value1) "
                           "VALUES (%1, 'qty', '=', '2')").arg(condition));

    // Its payment date lies inside the seeded period; the other dated line is from 2023, so the
    // period search must return this one alone.
    const int i12 = line("idimport=12;idoeu=" + QString::number(night) + ";date_paid='2024-02-10'");
    const int i13 = line("idimport=13;idoeu=" + QString::number(dawn) + ";qty=2");
    // Zero is a real import number here, distinct from NULL: the empty search must leave this line
    // out, and a list containing 0 must find it.
    const int i0 = line("idimport=0;idthirdparty=" + QString::number(payer));
    const int i14 = line("idimport=14;idfamilyofrights=" + QString::number(family) + ";sacem_codefilm='F123'");
    const int hand = line("idoeu=" + QString::number(dawn) + ";date_paid='2023-05-01'");
    // Has its film code in the second column and with a leading X. Searching "F12" must therefore
    // look at both columns and match inside the text, not just at its start.
    const int handFilm = line("sacem_av_codefilmsacem='XF12'");

    // One search: the rows to fill in, the ids expected in ascending order, and SQL fragments that
    // must or must not appear. The IS NULL restriction belongs to a search without criteria: the
    // group case also returns line i13, which has an import. An import text that yields no number,
    // such as "x,-3", counts as no criterion and brings the restriction back.
    struct Case {
        const char *name;
        QList<std::pair<const char *, QVariant>> rows;
        QList<int> expected;
        QStringList inStatement;
        QStringList notInStatement;
    } cases[] = {
        {"empty search: lines no import made", {}, {hand, handFilm}, {"r.idimport IS NULL"}, {}},
        {"import list with spaces, text and zero", {{"EIdImport", "12, 13 ,x,0"}}, {i12, i13, i0},
         {"r.idimport in (12,13,0)"}, {"IS NULL"}},
        {"import list stops at the empty item", {{"EIdImport", "12,,13"}}, {i12}, {"r.idimport in (12)"}, {}},
        {"import list with nothing kept", {{"EIdImport", "x,-3"}}, {hand, handFilm}, {"r.idimport IS NULL"}, {"in ("}},
        {"group", {{"EGroupe", group}}, {i13, hand}, {"JOIN oegroupes og ON og.idoeu=r.idoeu AND og.idgroupe=:idgroupe"}, {}},
        {"family", {{"EFamille", family}}, {i14}, {"r.idfamilyofrights=:idfamilyofrights"}, {}},
        {"period", {{"EPeriode", period}}, {i12}, {"date_paid BETWEEN"}, {}},
        {"dynamic condition", {{"ECondition1", condition}}, {i13},
         {"JOIN dynamiccondition_byid(:iddyncondition,NULL,NULL,NULL) dc ON dc.id=r.idright"}, {}},
        {"supplier", {{"EThirdParty", payer}}, {i0}, {"r.idthirdparty=:idthirdparty"}, {}},
        {"film code on either column", {{"ESACEMCodeFilm", "F12"}}, {i14, handFilm},
         {"(r.SACEM_codefilm ~ :codefilm OR r.SACEM_av_codefilmsacem ~ :codefilm)"}, {}},
        {"title begins with", {{"ETitle", "nuit"}}, {i12}, {"o.titrelong ILIKE :title || '%'"}, {}},
        {"code begins with", {{"EWorkCode", "nu"}}, {i13, hand}, {"o.cocv ILIKE :code || '%'"}, {}},
        {"title and code together", {{"ETitle", "aur"}, {"EWorkCode", "NU"}}, {i13, hand}, {}, {}},
        {"import and group together", {{"EIdImport", "13"}, {"EGroupe", group}}, {i13}, {}, {"IS NULL"}},
    };
    auto w = open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The window is reused, so values from the previous case would otherwise still filter.
        // Only editor rows are emptied; category rows are left alone.
        for (const QString &row : w->vgSearch->rowNames())
            if (w->vgSearch->row(row).kind == kest::ui::VerticalGrid::Row::Kind::Editor)
                w->vgSearch->setValue(row, QVariant());
        // Stops the test if a row refuses its value; the search would otherwise run without that
        // criterion.
        for (const auto &[row, value] : c.rows)
            ASSERT_TRUE(w->vgSearch->setValue(QLatin1String(row), value));
        ASSERT_TRUE(w->bSearchClick()) << Dialogs::shownTexts().join('|').toStdString();
        EXPECT_EQ(listed(*w), c.expected);
        const QString sql = w->frmSmartList1->qList->sql();
        for (const QString &part : c.inStatement)
            EXPECT_TRUE(sql.contains(part)) << part.toStdString() << "\n" << sql.toStdString();
        for (const QString &part : c.notInStatement)
            EXPECT_FALSE(sql.contains(part)) << part.toStdString() << "\n" << sql.toStdString();
        // The work is joined once, inside the key sub-query, whatever reads it.
        const int joins = int(sql.count(QStringLiteral("JOIN oeu o ON o.idoeu=r.idoeu")));
        // Title and code are the criteria in this table that read the work. Using both still means
        // two joins, not four, and the group case expects none because it links oegroupes directly
        // to r.idoeu.
        const bool readsWork = std::any_of(c.rows.begin(), c.rows.end(), [](const auto &r) {
            return QLatin1String(r.first) == u"ETitle" || QLatin1String(r.first) == u"EWorkCode";
        });
        EXPECT_EQ(joins, readsWork ? 2 : 0) << sql.toStdString(); // the sub-query and the outer select
    }
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();
}

TEST_F(ListRightsTest, ImportListRule)
{
    // Each text with the list it must produce. An item that is blank once trimmed ends the list,
    // so " ,12" gives nothing and "12,,13" gives 12. Items that are not numbers, are negative or
    // exceed an int are skipped and reading goes on. Kept items are rewritten as plain numbers
    // without repeats: "007,+8" gives 7,8 and "-1,00,0" gives a single 0.
    const struct {
        const char *text;
        const char *list;
    } cases[] = {
        {"12, 13 ,x,0", "12,13,0"}, {"12,,13", "12"}, {"", ""},         {" ,12", ""},
        {"007,+8", "7,8"},          {"-1,00,0", "0"}, {"99999999999", ""}, {"5,", "5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TFRights::ImportIdList(QString::fromLatin1(c.text)), QLatin1String(c.list));
    }
}

TEST_F(ListRightsTest, DuplicateCopiesTheLineIntoItsImportAndListsItAfterTheNextSearch)
{
    addTemplate("default", "rights", {"idright", "amountpaid"});
    // An old creation date and another creator, so the check below can tell values set anew on the
    // copy from values carried over.
    const int source = line("idimport=12;amountpaid=12.5;title='Titre';created='2020-01-01';creator='someone'");
    auto w = open();
    w->vgSearch->setValue("EIdImport", "12");
    ASSERT_TRUE(w->bSearchClick());
    ASSERT_TRUE(w->frmSmartList1->vList->locate("idright", source));
    bool done = false;
    // Custom navigator buttons are numbered upwards from FirstCustom; the button acts on the
    // current line, hence the locate before it.
    w->NavButtonClick(B::FirstCustom + w->NavBtn_Duplicate, done);
    EXPECT_TRUE(done);
    // The newest line has the highest id. If nothing was inserted this is the source itself, which
    // the next assertion catches.
    const int copy = scalarInt("SELECT MAX(idright) FROM rights");
    ASSERT_NE(copy, source);
    const QString c = QString::number(copy);
    // All checked columns are joined into one text. A NULL in any of them makes the whole result
    // NULL, so a column that was not copied cannot go unnoticed.
    EXPECT_EQ(db.scalar("SELECT idimport || '|' || amountpaid || '|' || title || '|' || (creator = SESSION_USER)::text"
                        " || '|' || (created > now() - interval '1 hour')::text FROM rights WHERE idright=" + c),
              "12|12.5|Titre|true|true");
    // The copy opens in the line window and is told; the list shows it only after a search.
    bool opened = false;
    // The list opens this window itself and hands back no pointer, so it is searched for among the
    // application's top-level widgets.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<TFFicheDroit *>(top))
            opened = opened || f->qRights->field("idright").asInteger() == copy;
    EXPECT_TRUE(opened);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Le droit a été dupliqué, actualisez la liste pour le voir"});
    EXPECT_EQ(listed(*w), QList<int>{source});
    w->bSearchClick();
    EXPECT_EQ(listed(*w), (QList<int>{source, copy}));
}

TEST_F(ListRightsTest, DeleteAsksTwiceForImportedLinesOnceForOthersAndKeepsLinesOnCancelOrRefusal)
{
    addTemplate("default", "rights", {"idright"});
    const QString work = db.scalar("INSERT INTO oeu (titrelong) VALUES ('Titre') RETURNING idoeu");
    const int imported = line("idimport=12;idoeu=" + work);
    const int hand1 = line("idoeu=" + work);
    const int hand2 = line("idoeu=" + work);
    const QString warning = "Certaines lignes de droit proviennent d'un import, vous ne devriez pas les supprimer car "
                            "les montants associés à ces imports seront incohérents. \r\nSupprimer malgré tout ?";
    const QString question = "Voulez-vous supprimer ces droits ?";
    auto w = open();
    // The work's title lists the imported line and the hand-made ones together.
    w->vgSearch->setValue("ETitle", "Titre");
    // An empty search would list only the lines without an import, and the mixed selections below
    // could not be made.
    ASSERT_TRUE(w->bSearchClick());
    ASSERT_EQ(listed(*w), (QList<int>{imported, hand1, hand2}));
    // Selections with the answers given and the dialogs expected, in order. Every case ends in a
    // cancel, so all three lines survive and the cases can share one window.
    struct Case {
        const char *name;
        QList<int> selection;
        QStringList answers;
        QStringList asked;
    } cases[] = {
        {"a mix: cancel the warning", {imported, hand1}, {"Cancel"}, {warning}},
        {"a mix: yes, then cancel", {imported, hand1}, {"Yes", "Cancel"}, {warning, question}},
        {"hand-made only: one question, cancel", {hand1, hand2}, {"Cancel"}, {question}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the dialogs recorded by the previous case, so shownTexts holds this case's
        // questions alone; it comes before the answers are queued.
        Dialogs::resetScript();
        selectIds(*w, c.selection);
        Dialogs::queueAnswers(c.answers);
        EXPECT_FALSE(w->DeleteSelectedLines());
        EXPECT_EQ(Dialogs::shownTexts(), c.asked);
        EXPECT_EQ(count(), 3);
    }

    // A deletion the server refuses keeps every line and says why.
    db.exec("CREATE FUNCTION no_delete() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "RAISE EXCEPTION 'refusé par le test'; END $$");
    // An exception in a BEFORE DELETE trigger makes PostgreSQL abort the statement, which imitates
    // a refusal by the server after the user has agreed.
    db.exec("CREATE TRIGGER no_delete BEFORE DELETE ON rights FOR EACH ROW EXECUTE FUNCTION no_delete()");
    selectIds(*w, {hand1, hand2});
    Dialogs::resetScript();
    Dialogs::queueAnswers({"Yes"});
    EXPECT_FALSE(w->DeleteSelectedLines());
    // The question comes first, then the error. There is no import warning, as both selected lines
    // are hand-made.
    ASSERT_EQ(Dialogs::shownTexts().size(), 2);
    EXPECT_TRUE(Dialogs::shownTexts().at(1).startsWith("Erreur : ")) << Dialogs::shownTexts().at(1).toStdString();
    EXPECT_TRUE(Dialogs::shownTexts().at(1).contains("refusé par le test"));
    EXPECT_EQ(count(), 3);
    // Without this the deletion through the navigator below would be refused too.
    db.exec("DROP TRIGGER no_delete ON rights");

    // Deleted through the navigator: gone from the database and from the list.
    Dialogs::resetScript();
    selectIds(*w, {hand1, hand2});
    Dialogs::queueAnswers({"Yes"});
    bool done = false;
    w->NavButtonClick(B::Delete, done);
    EXPECT_TRUE(done);
    EXPECT_EQ(count(), 1);
    // Checked without a new search: the deletion itself has to refresh the list.
    EXPECT_EQ(listed(*w), QList<int>{imported});
}

TEST_F(ListRightsTest, TagsColourTheLinesOnlyWhenTheTemplateShowsTheTag)
{
    addTemplate("default", "rights", {"idright", "amountpaid"});
    addTemplate("with tag", "rights", {"idright", "idtag", "amountpaid"});
    // The colour number holds red in its lowest byte: 255 is expected further down as QColor(255,
    // 0, 0).
    const int red = scalarInt("INSERT INTO tags (name, objecttype, color) VALUES ('Rouge', 'R', 255) RETURNING idtag");
    const int plain = scalarInt("INSERT INTO tags (name, objecttype) VALUES ('Sans couleur', 'R') RETURNING idtag");
    db.exec("INSERT INTO tags (name, objecttype, color) VALUES ('Œuvre', 'W', 65280)");
    const int a = line();
    const int b = line();
    auto w = open();
    ASSERT_TRUE(w->bSearchClick());

    // The menu: the tags first (the work tag left out), then the templates.
    w->FillPopup();
    EXPECT_EQ(w->pmContext->actions().at(0)->menu(), w->mTags);
    EXPECT_EQ(w->pmContext->actions().at(1)->menu(), w->mTemplates);
    EXPECT_EQ(menuTexts(w->mTags), (QStringList{"Rouge", "Sans couleur", "-", "Supprimer le tag"}));
    selectIds(*w, {a, b});
    // Both lines become red, then the second alone is retagged, which shows that a new tag
    // replaces the old one and that only selected lines are touched.
    w->TagClick(red);
    EXPECT_EQ(count(QStringLiteral("idtag=%1").arg(red)), 2);
    selectIds(*w, {b});
    w->TagClick(plain);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(COALESCE(idtag::text,'-'), ',' ORDER BY idright) FROM rights")),
              QStringLiteral("%1,%2").arg(red).arg(plain));

    // Looks the row up again at each use, because a search reloads the query and row numbers may
    // change. Gives -1 when the line is not listed.
    const auto rowOf = [&](int id) {
        kest::db::PgQuery *q = w->frmSmartList1->qList;
        for (int r = 0; r < q->recordCount(); ++r)
            if (q->valueAt(r, q->fieldIndex("idright")).toInt() == id)
                return r;
        return -1;
    };
    // Without the tag column in the template the lines keep the frame's look.
    EXPECT_FALSE(w->ContentStyle(rowOf(a), "amountpaid").has_value());
    // Setting the name is not enough: the tag column reaches the query with the search that
    // follows.
    w->Template = QStringLiteral("with tag");
    ASSERT_TRUE(w->bSearchClick());
    const std::optional<kest::ui::CellStyle> style = w->ContentStyle(rowOf(a), "amountpaid");
    ASSERT_TRUE(style.has_value());
    EXPECT_EQ(style->textColor, QColor(255, 0, 0));
    EXPECT_FALSE(w->ContentStyle(rowOf(b), "amountpaid").has_value()); // its tag has no colour
    EXPECT_FALSE(w->frmSmartList1->vList->isColumnVisible("idrighttag"));
    EXPECT_TRUE(w->frmSmartList1->vList->isFooterVisible());

    // "Supprimer le tag" clears it.
    selectIds(*w, {a});
    // The value -1 stands for "no tag". The other line keeps its tag, so exactly one line is left
    // without.
    w->TagClick(-1);
    EXPECT_EQ(count("idtag IS NULL"), 1);
}

TEST_F(ListRightsTest, ATemplateChosenIsKeptBetweenOpeningsAndTheEditorFindsItExactly)
{
    addTemplate("default", "rights", {"idright"});
    const int chosen = addTemplate("Chosen", "rights", {"idright", "amountpaid"});
    // A template without a name must still appear in the menu, as NO_NAME.
    db.exec("INSERT INTO listtemplates (name, maintable, virtualtablename) VALUES (NULL, 'rights', 'rights')");
    line();
    {
        auto w = open();
        w->show();
        EXPECT_EQ(w->Template, "default");
        w->FillPopup();
        EXPECT_EQ(menuTexts(w->mTemplates), (QStringList{"default*", "Chosen", "NO_NAME", "-", "Edit list templates"}));
        // Entry 1 is "Chosen", as the menu text checked just above shows.
        w->TemplateClick(w->mTemplates->actions().at(1));
        EXPECT_EQ(w->frmSmartList1->ListTemplateId(), chosen);
        w->close();
    }
    // A second window, opened after the first has been destroyed, so the choice can only have come
    // from storage. That storage is a temporary folder of this test, so nothing kept by another
    // test interferes.
    auto w = open();
    EXPECT_EQ(w->Template, "Chosen");
    EXPECT_EQ(module->dm->ARS->ReadString("ListRights\\", "ActiveTemplate"), "Chosen");

    w->aEditListTemplatesExecute();
    int editors = 0;
    // Goes through all widgets, not just the top-level ones, so an editor that has a parent widget
    // is counted as well.
    for (QWidget *top : QApplication::allWidgets())
        editors += qobject_cast<kest::listviews::TFListTemplatesEditor *>(top) ? 1 : 0;
    EXPECT_EQ(editors, 1);
    // The editor looks the name up exactly: another case finds nothing and the
    // active template falls back to "default".
    w->Template = QStringLiteral("chosen");
    w->aEditListTemplatesExecute();
    EXPECT_EQ(w->Template, "default");
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();
}

TEST_F(ListRightsTest, ADatabaseWithoutTemplatesGetsDefaultOnceAtTheFirstSearch)
{
    const int a = line();
    auto w = open();
    // Opening the window must not create the template; only a search does.
    EXPECT_EQ(scalarInt("SELECT COUNT(*) FROM listtemplates WHERE maintable='rights'"), 0);
    ASSERT_TRUE(w->bSearchClick()) << Dialogs::shownTexts().join('|').toStdString();
    // The second search must find the template made by the first. Were it created again, the
    // aggregated names below would read "default:true,default:true".
    ASSERT_TRUE(w->bSearchClick());
    EXPECT_EQ(db.scalar("SELECT string_agg(name || ':' || isdefault, ',') FROM listtemplates WHERE maintable='rights'"),
              "default:true");
    // Ordering by idltfield gives the fields in the order they were inserted.
    EXPECT_EQ(db.scalar("SELECT string_agg(fieldname, ',' ORDER BY idltfield) FROM ltfields f JOIN listtemplates t "
                        "USING (idlisttemplate) WHERE t.maintable='rights'"),
              "idright,idimport,date_paid,title,typeofrights_text,country_text,amountpaid,currency");
    EXPECT_EQ(listed(*w), QList<int>{a});
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();
}

TEST_F(ListRightsTest, TheSearchPanelShowsItsAdvancedRowsAndFitsTwoThirdsAtMost)
{
    auto w = open();
    w->show();
    // Lets pending layout events run, so that the heights read below are settled.
    QApplication::processEvents();
    kest::ui::VerticalGrid *vg = w->vgSearch;
    EXPECT_FALSE(w->IsAdvancedSearch());
    EXPECT_TRUE(vg->isRowDisplayed("EIdImport"));
    EXPECT_TRUE(vg->isRowDisplayed("EGroupe"));
    EXPECT_FALSE(vg->isRowDisplayed("ETitle"));
    const int simple = vg->height();
    EXPECT_EQ(simple, w->SearchRowsHeight());

    w->lAdvancedSearchClick();
    EXPECT_TRUE(vg->isRowDisplayed("EThirdParty"));
    EXPECT_TRUE(vg->isRowDisplayed("F_amountpaid"));
    EXPECT_FALSE(vg->isRowDisplayed("F_sacem_cocv")); // in the folded "SACEM"
    const QStringList names = vg->rowNames();
    EXPECT_EQ(vg->parentOf("cSACEM"), "cRightsFields");
    EXPECT_GT(names.indexOf("cSACEM"), names.indexOf("F_imports.nomfic")); // after the other fields
    EXPECT_EQ(vg->row("F_sacem_cocv").caption, "sacem_cocv");
    // Integer arithmetic: in a window 700 high, 700 * 2 / 3 gives 466.
    EXPECT_EQ(vg->height(), w->height() * 2 / 3); // many rows: capped

    // Unfolding a category fits again once it is done.
    w->resize(1000, 4000);
    const int before = vg->height();
    vg->setCategoryExpanded("cSACEM", true);
    // The new fit happens in the event loop after the category has unfolded, so the height must
    // not be read before this call.
    QApplication::processEvents();
    EXPECT_GT(vg->height(), before);
    EXPECT_EQ(vg->height(), std::min(w->SearchRowsHeight(), w->height() * 2 / 3));

    // Values typed in advanced rows keep filtering in the simple search.
    w->LSimpleSearchClick();
    // The same height as at the start although the window is now much taller: in the simple search
    // the rows set the height, not the cap.
    EXPECT_EQ(vg->height(), simple);
    addTemplate("default", "rights", {"idright"});
    const int payer = scalarInt("INSERT INTO thirdparty (nom) VALUES ('Payeur') RETURNING idthirdparty");
    const int paid = line("idthirdparty=" + QString::number(payer));
    // A line without a supplier, so that an ignored filter would show up as an extra id.
    line();
    // The row is hidden in the simple search at this point, yet its value must still reach the
    // statement.
    vg->setValue("EThirdParty", payer);
    ASSERT_TRUE(w->bSearchClick());
    EXPECT_EQ(listed(*w), QList<int>{paid});
}

TEST_F(ListRightsTest, NavigatorOpensTheLineWindow)
{
    addTemplate("default", "rights", {"idright"});
    const int a = line();
    auto w = open();
    ASSERT_TRUE(w->bSearchClick());
    ASSERT_TRUE(w->frmSmartList1->vList->locate("idright", a));
    bool done = false;
    w->NavButtonClick(B::Edit, done);
    EXPECT_TRUE(done);
    TFFicheDroit *inserted = w->InsertLine();
    EXPECT_EQ(inserted->qRights->state(), kest::db::DatasetState::Insert);
    int edited = 0;
    // Counts the windows opened on the existing line. The one from InsertLine is also open and is
    // told apart by its Insert state.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<TFFicheDroit *>(top))
            edited += f->qRights->state() != kest::db::DatasetState::Insert
                      && f->qRights->field("idright").asInteger() == a;
    EXPECT_EQ(edited, 1);
}
