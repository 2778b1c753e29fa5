/*
 * Tests the rights tab of a work against a real database: import filter, list templates, deletion,
 * tags, dragging lines between works and the window of a single line. A test seeds templates and
 * lines by SQL, builds the tab with tab(), drives it through its handlers, then compares the rows
 * its query holds with those in the table. Dialog answers are queued before the action that asks
 * for them, and the shown texts are read back afterwards. Templates are seeded before tab() is
 * called, because loading a tab without any makes a default one.
 */
#include "RecordsFixture.h"

#include "core/Utils_Registry.h"
#include "listviews/frameSmartList.h"
#include "platform/db/DatasetModel.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/VerticalGrid.h"
#include "records/FicheDroits.h"
#include "records/FicheOeuvre.h"
#include "records/frameFicheOeuvreDroits.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTabWidget>

using kest::records::TFFicheDroit;
using kest::records::TFFicheOeuvre;
using kest::records::TfrmFicheOeuvreDroits;
using kest::ui::Dialogs;

namespace {

class RightsTabTest : public kest::test::RecordsTest
{
protected:
    void SetUp() override
    {
        RecordsTest::SetUp();
        // The list views keep a default connection of their own, separate from the core's. It is
        // borrowed from the module, so TearDown clears it before the base class destroys that
        // module.
        kest::listviews::DefaultConnection = module->dm->PgConnection1;
    }

    void TearDown() override
    {
        // Line windows are top-level windows with no parent to delete them. The delete-on-close
        // attribute is switched off first, so that a close during destruction does not queue a
        // second deletion.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TFFicheDroit *>(w)) {
                w->setAttribute(Qt::WA_DeleteOnClose, false);
                delete w;
            }
        kest::listviews::DefaultConnection = nullptr;
        RecordsTest::TearDown();
    }

    // Makes a template for the rights table and returns its id. The fields are inserted one by one
    // in the order given, so their idltfield values keep that order.
    int addTemplate(const QString &name, const QStringList &fields) const
    {
        const QString id = db.scalar(QStringLiteral("INSERT INTO listtemplates (name, maintable, virtualtablename) "
                                                    "VALUES (%1, 'rights', 'rights') RETURNING idlisttemplate")
                                         .arg(literal(name)));
        for (const QString &f : fields)
            db.exec(QStringLiteral("INSERT INTO ltfields (idlisttemplate, fieldname) VALUES (%1, %2)")
                        .arg(id, literal(f)));
        return id.toInt();
    }

    /// A rights line of the work; columns as "column=value" pairs (SQL values).
    int newRight(int idoeu, const QString &columns = {}) const
    {
        // Builds the two halves of the INSERT side by side. For work 7, "idimport=3" gives the
        // columns "idoeu, idimport" and the values "7, 3"; an empty string leaves idoeu alone.
        // Pairs are cut at commas, so a value cannot contain one, while a second "=" stays in the
        // value.
        QString names = QStringLiteral("idoeu");
        QString values = QString::number(idoeu);
        for (const QString &pair : columns.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            names += QStringLiteral(", ") + pair.section(QLatin1Char('='), 0, 0).trimmed();
            values += QStringLiteral(", ") + pair.section(QLatin1Char('='), 1).trimmed();
        }
        return db.scalar(QStringLiteral("INSERT INTO rights (%1) VALUES (%2) RETURNING idright").arg(names, values))
            .toInt();
    }

    int newImport(const QString &file) const
    {
        return db.scalar(QStringLiteral("INSERT INTO imports (nomfic, itype) VALUES (%1, 'RIGHTS') RETURNING idimport")
                             .arg(literal(file)))
            .toInt();
    }

    std::unique_ptr<TfrmFicheOeuvreDroits> tab(int idoeu, const QString &templ = QStringLiteral("default"))
    {
        auto f = std::make_unique<TfrmFicheOeuvreDroits>();
        // The work and the template name are set before Instanciate, which loads the list from
        // them. A test that changes Template later has to call bRefreshClick for it to take
        // effect.
        f->SetUniqueId(idoeu);
        f->Template = templ;
        f->resize(900, 500);
        f->Instanciate();
        return f;
    }

    /// The ids of the lines the tab lists, in list order.
    static QList<int> listed(const TfrmFicheOeuvreDroits &f)
    {
        QList<int> out;
        kest::db::PgQuery *q = f.frmSmartList1->qList;
        // A query that is not open has no rows to read and counts as an empty list.
        if (!q->isActive())
            return out;
        const int c = q->fieldIndex(QStringLiteral("idright"));
        for (int r = 0; r < q->recordCount(); ++r)
            out << q->valueAt(r, c).toInt();
        // The ids are sorted upwards, so the result does not depend on the order of the grid.
        // Tests can then write their expectations in the order they inserted the lines.
        std::sort(out.begin(), out.end());
        return out;
    }

    static void selectAll(TfrmFicheOeuvreDroits &f) { f.frmSmartList1->vList->selectAll(); }

    QString of(int idright, const QString &column) const
    {
        // The column name goes into the SQL as it stands. A NULL comes back as "-", which tells it
        // from an empty text.
        return db.scalar(QStringLiteral("SELECT COALESCE(%1::TEXT, '-') FROM rights WHERE idright=%2").arg(column).arg(idright));
    }
};

} // namespace

TEST_F(RightsTabTest, TheImportFilterKeepsTheLinesOfOneImport)
{
    addTemplate("default", {"idright", "amountpaid"});
    // A field from imports brings that table into the query. Both tables have an idimport column,
    // so a filter on the bare name could be ambiguous; the last case covers this.
    addTemplate("with file", {"idright", "imports.nomfic", "amountpaid"});
    const int work = newWork("Work");
    const int other = newWork("Other");
    const int imp = newImport("releve.csv");
    const int a = newRight(work, QStringLiteral("idimport=%1").arg(imp));
    const int b = newRight(work);
    // Same import but another work: this line must stay out of the list, which shows that the
    // filter narrows the work's lines and does not replace the condition on the work.
    newRight(other, QStringLiteral("idimport=%1").arg(imp));

    struct Case {
        const char *name;
        const char *templ;
        const char *filter;
        QList<int> expected;
    } cases[] = {
        {"no filter", "default", "", {a, b}},
        {"not a number", "default", "abc", {a, b}},
        {"zero", "default", "0", {a, b}},
        {"the import", "default", "IMP", {a}},
        {"a template with the import's file", "with file", "IMP", {a}},
    };
    auto f = tab(work);
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        f->Template = QString::fromLatin1(c.templ);
        // IMP stands for the id of the import, known only at run time. The other filters do not
        // contain it and pass unchanged. An empty text, a text that is no number and 0 all mean no
        // filter.
        f->EIdImport->setText(QString::fromLatin1(c.filter).replace("IMP", QString::number(imp)));
        f->bRefreshClick();
        EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();
        EXPECT_EQ(listed(*f), c.expected);
    }
    // The last case left the template with the file name active, so the field can still be read
    // here.
    EXPECT_EQ(f->frmSmartList1->qList->field("nomfic").asString(), "releve.csv");
}

TEST_F(RightsTabTest, TheTemplateFallsBackToTheFirstOneOrADefaultOneIsMade)
{
    const int work = newWork("Work");
    const int line = newRight(work);
    // A database without any rights template: one is made, without a word.
    auto f = tab(work, QStringLiteral("gone"));
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();
    EXPECT_EQ(f->Template, "default");
    EXPECT_EQ(listed(*f), QList<int>{line});
    EXPECT_EQ(db.scalar("SELECT string_agg(f.fieldname, ',' ORDER BY f.idltfield) FROM ltfields f JOIN listtemplates t "
                        "USING (idlisttemplate) WHERE t.maintable='rights'"),
              "idright,idimport,date_paid,title,typeofrights_text,country_text,amountpaid,currency");

    // The field rows point to their template, so they are deleted before the templates themselves.
    db.exec("DELETE FROM ltfields WHERE idlisttemplate IN (SELECT idlisttemplate FROM listtemplates WHERE maintable='rights');"
            "DELETE FROM listtemplates WHERE maintable='rights'");
    addTemplate("first", {"idright"});
    addTemplate("second", {"idright", "amountpaid"});
    // An unknown name again, but now there are templates to fall back to. "first" comes before
    // "second" both by id and by name, so this does not settle which of the two orders decides.
    f->Template = QStringLiteral("gone");
    f->bRefreshClick();
    EXPECT_EQ(f->Template, "first");
    EXPECT_EQ(f->frmSmartList1->TemplateName(), "first");
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());

    // The popup lists the templates, the active one checked, and the tags with the
    // removal last.
    db.exec("INSERT INTO tags (name, objecttype) VALUES ('Vu', 'R'), ('Œuvre', 'W')");
    f->FillPopup();
    QStringList templates;
    // Flattens the menu into texts that can be compared: "-" for a separator and a "*" after the
    // checked entry.
    for (QAction *a : f->mTemplates->actions())
        templates << (a->isSeparator() ? "-" : a->text() + (a->isChecked() ? "*" : ""));
    EXPECT_EQ(templates, (QStringList{"first*", "second", "-", "Edit list templates"}));
    QStringList tags;
    for (QAction *a : f->mTags->actions())
        tags << (a->isSeparator() ? "-" : a->text());
    // "Œuvre" is missing because its object type is W: the menu offers the tags of type R.
    EXPECT_EQ(tags, (QStringList{"Vu", "-", "Supprimer le tag"}));

    f->TemplateClick("second");
    EXPECT_EQ(f->frmSmartList1->TemplateName(), "second");
    EXPECT_GE(f->frmSmartList1->qList->fieldIndex("amountpaid"), 0);

    // Template is changed without a refresh, so nothing has replaced the unknown name yet. The
    // edit action does not fall back as a refresh does; it reports the name it could not find.
    f->Template = QStringLiteral("gone");
    f->aEditListTemplatesExecute();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Template gone not found"});
}

TEST_F(RightsTabTest, TheChosenTemplateOutlivesTheWorkWindow)
{
    addTemplate("first", {"idright"});
    addTemplate("chosen", {"idright", "amountpaid"});
    const int work = newWork("Work");
    newRight(work);
    {
        // The inner scope destroys the first window before the second one is made, so the second
        // can only learn the template from the stored setting. Both windows are on the stack,
        // hence no deletion on close.
        TFFicheOeuvre w(nullptr, work);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        EXPECT_EQ(w.frmDroits->Template, "default"); // nothing stored yet
        // The tab loads when it becomes the current page. Until then Template keeps its initial
        // "default", and loading replaces that with "first" because no template has that name.
        w.pcMain->setCurrentWidget(w.tsDroits);
        EXPECT_EQ(w.frmDroits->frmSmartList1->TemplateName(), "first");
        w.frmDroits->TemplateClick("chosen");
        w.close();
    }
    EXPECT_EQ(kest::core::ReadUserConfigString("FicheOeuvre\\ActiveRightsTemplate"), "chosen");
    TFFicheOeuvre w(nullptr, work);
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    w.show();
    w.pcMain->setCurrentWidget(w.tsDroits);
    EXPECT_EQ(w.frmDroits->frmSmartList1->TemplateName(), "chosen");
    EXPECT_EQ(listed(*w.frmDroits).size(), 1);
    w.close();
}

TEST_F(RightsTabTest, DeletingAsksTwiceForImportedLinesAndRefreshesTheList)
{
    addTemplate("default", {"idright"});
    const int work = newWork("Work");
    const int imp = newImport("releve.csv");
    const int imported = newRight(work, QStringLiteral("idimport=%1").arg(imp));
    const int typed = newRight(work);
    const int kept = newRight(work);
    auto f = tab(work);
    const QString warning = "Certaines lignes de droit proviennent d'un import, vous ne devriez pas les supprimer car "
                            "les montants associés à ces imports seront incohérents. \r\nSupprimer malgré tout ?";
    const QString question = "Voulez-vous supprimer ces droits ?";

    // Selects lines by id. Row numbers are looked up anew in the query at each call, because a
    // deletion followed by a refresh shifts them.
    auto select = [&](QList<int> ids) {
        QList<int> rows;
        kest::db::PgQuery *q = f->frmSmartList1->qList;
        for (int r = 0; r < q->recordCount(); ++r)
            if (ids.contains(q->valueAt(r, q->fieldIndex("idright")).toInt()))
                rows << r;
        f->frmSmartList1->vList->selectSourceRows(rows);
    };
    struct Case {
        const char *name;
        // The answers are used up in order. Cancelling the warning ends the matter, so the second
        // question is not asked; in both cases the three lines remain. The button still reports
        // itself as handled.
        QStringList answers;
        QStringList asked;
        bool deleted;
    } cases[] = {
        {"Cancel to the warning", {"Cancel"}, {warning}, false},
        {"Cancel to the question", {"Yes", "Cancel"}, {warning, question}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dialogs::resetScript();
        select({imported, typed});
        Dialogs::queueAnswers(c.answers);
        bool done = false;
        f->NavButtonClick(kest::ui::GridNavigator::Delete, done);
        EXPECT_TRUE(done);
        EXPECT_EQ(Dialogs::shownTexts(), c.asked);
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM rights"), "3");
    }
    // The dialogs of the last case are still recorded here: the warning first, then the question.
    ASSERT_EQ(Dialogs::shown().at(0).caption, "ATTENTION");
    ASSERT_EQ(Dialogs::shown().at(1).caption, "Supprimer des droits");

    // A line the server refuses to delete keeps the other one too: one transaction.
    db.exec(QStringLiteral("CREATE FUNCTION refuse_delete() RETURNS trigger LANGUAGE plpgsql AS "
                           "$$BEGIN RAISE EXCEPTION 'line % is kept', OLD.idright; END$$"));
    // The trigger refuses only the typed line. The imported one could be deleted by itself, so
    // finding three lines afterwards proves that its deletion was undone as well.
    db.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON rights FOR EACH ROW WHEN (OLD.idright=%1) "
                           "EXECUTE FUNCTION refuse_delete()").arg(typed));
    Dialogs::resetScript();
    select({imported, typed});
    Dialogs::queueAnswers({"Yes", "Yes"});
    EXPECT_FALSE(f->DeleteSelectedLines());
    // Warning, question and the server's error, in that order.
    ASSERT_EQ(Dialogs::shownTexts().size(), 3);
    EXPECT_TRUE(Dialogs::shownTexts().at(2).startsWith("Erreur : "));
    EXPECT_TRUE(Dialogs::shownTexts().at(2).contains(QStringLiteral("line %1 is kept").arg(typed)));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM rights"), "3");
    // The next step deletes the same two lines and would be refused again if the trigger stayed.
    db.exec("DROP TRIGGER refuse ON rights");

    Dialogs::resetScript();
    select({imported, typed});
    Dialogs::queueAnswers({"Yes", "Yes"});
    EXPECT_TRUE(f->DeleteSelectedLines());
    EXPECT_EQ(db.scalar("SELECT string_agg(idright::TEXT, ',') FROM rights"), QString::number(kept));
    EXPECT_EQ(listed(*f), QList<int>{kept});

    // A line typed in asks once.
    Dialogs::resetScript();
    select({kept});
    Dialogs::queueAnswer("Yes");
    EXPECT_TRUE(f->DeleteSelectedLines());
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{question});
    EXPECT_TRUE(listed(*f).isEmpty());
}

TEST_F(RightsTabTest, TagsAreSetRemovedAndColourTheirLines)
{
    addTemplate("default", {"idright", "amountpaid"});
    const int work = newWork("Work");
    // The colour is stored as a number with red in the lowest byte: 255 becomes QColor(255, 0, 0),
    // as checked below.
    const int red = db.scalar("INSERT INTO tags (name, objecttype, color) VALUES ('Rouge', 'R', 255) RETURNING idtag").toInt();
    const int plain = db.scalar("INSERT INTO tags (name, objecttype) VALUES ('Sans couleur', 'R') RETURNING idtag").toInt();
    const int a = newRight(work, QStringLiteral("idtag=%1").arg(red));
    const int b = newRight(work, QStringLiteral("idtag=%1").arg(plain));
    const int c = newRight(work);
    auto f = tab(work);
    // Only tags that have a colour enter the map, so "Sans couleur" is left out.
    EXPECT_EQ(f->TagColors.size(), 1);

    // Finds the line's present row at each call, since setting a tag can reload the list. A line
    // that is not listed is recorded as a failure; returning nullopt alone would pass for "no
    // style" in the EXPECT_FALSE checks.
    auto styleOf = [&](int idright) -> std::optional<kest::ui::CellStyle> {
        kest::db::PgQuery *q = f->frmSmartList1->qList;
        for (int r = 0; r < q->recordCount(); ++r)
            if (q->valueAt(r, q->fieldIndex("idright")).toInt() == idright)
                return f->ContentStyle(r, "amountpaid");
        ADD_FAILURE() << "line not listed";
        return std::nullopt;
    };
    ASSERT_TRUE(styleOf(a));
    EXPECT_EQ(styleOf(a)->textColor, QColor(255, 0, 0));
    EXPECT_FALSE(styleOf(b)); // a tag without colour: drawn normally
    EXPECT_FALSE(styleOf(c));

    // TagClick works on the selected lines. It replaces the tag that b already had and gives one
    // to c, which had none.
    selectAll(*f);
    f->TagClick(red);
    EXPECT_EQ(QStringList({of(a, "idtag"), of(b, "idtag"), of(c, "idtag")}),
              QStringList({QString::number(red), QString::number(red), QString::number(red)}));
    ASSERT_TRUE(styleOf(c));
    EXPECT_EQ(styleOf(c)->textColor, QColor(255, 0, 0));

    selectAll(*f);
    // -1 is the removal entry: idtag becomes NULL, which of() shows as "-".
    f->TagClick(-1);
    EXPECT_EQ(QStringList({of(a, "idtag"), of(b, "idtag"), of(c, "idtag")}), QStringList({"-", "-", "-"}));
    EXPECT_FALSE(styleOf(a));
}

TEST_F(RightsTabTest, LinesDraggedFromAnotherWorkMoveHere)
{
    addTemplate("default", {"idright"});
    const int source = newWork("Source");
    const int target = newWork("Target");
    const int a = newRight(source), b = newRight(source), c = newRight(source);
    const int left = newRight(source);
    auto from = tab(source);
    auto to = tab(target);
    // Selects three of the four lines, so that one stays behind and the move can be seen to take
    // the selection and not the whole work.
    QList<int> rows;
    kest::db::PgQuery *q = from->frmSmartList1->qList;
    for (int r = 0; r < q->recordCount(); ++r)
        if (q->valueAt(r, q->fieldIndex("idright")).toInt() != left)
            rows << r;
    from->frmSmartList1->vList->selectSourceRows(rows);

    // What the source view carries: the keys of its selection, which the target accepts
    // (keys of another kind are refused).
    std::unique_ptr<QMimeData> mime(
        kest::ui::DataGrid::makeKeyMime("idright", from->frmSmartList1->vList->selectedKeys()));
    EXPECT_TRUE(to->frmSmartList1->vList->acceptsKeyDrop(mime.get()));
    std::unique_ptr<QMimeData> works(kest::ui::DataGrid::makeKeyMime("idoeu", {source}));
    EXPECT_FALSE(to->frmSmartList1->vList->acceptsKeyDrop(works.get()));

    const std::optional<kest::ui::DataGrid::KeyDrop> drop = kest::ui::DataGrid::decodeKeyMime(mime.get());
    ASSERT_TRUE(drop);
    // A refused question moves nothing and leaves the decoded keys usable, so the same drop is
    // tried again below with a Yes.
    Dialogs::queueAnswer("Cancel");
    EXPECT_FALSE(to->DropLines(drop->keys));
    EXPECT_TRUE(listed(*to).isEmpty());

    Dialogs::queueAnswer("Yes");
    EXPECT_TRUE(to->DropLines(drop->keys));
    EXPECT_EQ(Dialogs::shownTexts().last(), "Voulez-vous vraiment déplacer ces droits vers une autre œuvre ?");
    EXPECT_EQ(listed(*to), (QList<int>{a, b, c}));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM rights WHERE idoeu=%1").arg(source)), "1");
    // The source tab shows them until it is refreshed.
    EXPECT_EQ(listed(*from).size(), 4);
    from->bRefreshClick();
    EXPECT_EQ(listed(*from), QList<int>{left});
}

TEST_F(RightsTabTest, TheNavigatorOpensTheLineWindow)
{
    addTemplate("default", {"idright"});
    const int work = newWork("Work");
    const int line = newRight(work, QStringLiteral("amountpaid=12.5"));
    auto f = tab(work);

    TFFicheDroit *created = f->InsertLine();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->qRights->state(), kest::db::DatasetState::Insert);
    EXPECT_EQ(created->qRights->field("idoeu").asInteger(), work);
    // The new record is cancelled before the window closes, so no pending insert is left for the
    // close to deal with.
    created->qRights->cancel();
    created->close();

    // EditFocusedLine opens the focused row, not the selected ones, so the focus is put on the
    // work's single line first.
    f->frmSmartList1->vList->setFocusedSourceRow(0);
    TFFicheDroit *opened = f->EditFocusedLine();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->qRights->field("idright").asInteger(), line);
    EXPECT_EQ(opened->vgRights->value("amountpaid").toDouble(), 12.5);
    opened->close();
}
