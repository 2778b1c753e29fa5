// The work window's codes, tags, groups, exports, registration-returns, subtitles
// and invoices tabs, driven offscreen through their handlers; each path is checked
// in the database.

#include "RecordsFixture.h"

#include "core/DataModule.h"
#include "documents/FicheBMdoc.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/VerticalGrid.h"
#include "records/FicheOeuvre.h"
#include "records/frameFicheOeuTags.h"
#include "records/frameFicheOeuvreCodes.h"
#include "records/frameFicheOeuvreExports.h"
#include "records/frameFicheOeuvreFactures.h"
#include "records/frameFicheOeuvreGroupes.h"
#include "records/frameFicheOeuvreRetoursDepots.h"
#include "records/frameFicheOeuvreSubTitles.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

using kest::records::TFFicheOeuvre;
using kest::ui::DataGrid;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;

namespace {

// Compared as whole strings with the dialogs shown, so these four must match the window's wording
// to the letter, accents included.
const QString kCodesQuestion = QStringLiteral("Enregistrer les modifications apportées aux codes ?");
const QString kGroupsQuestion = QStringLiteral("Enregistrer les modifications apportées aux groupes ?");
const QString kSubtitlesQuestion = QStringLiteral("Enregistrer les modifications apportées aux sous-titres ?");
const QString kWorkQuestion = QStringLiteral("Enregistrer les modifications apportées à cette œuvre ?");

// The helpers write and read through the database connection, beside the window. A check made with
// them therefore shows what the server holds, while rowOf and column show what a grid holds.
class WorkTabsTest : public kest::test::RecordsTest
{
protected:
    // Gives a shown window on one work, owned by the caller. Showing it matters: the tags frame of
    // the first tab reads its lists only then.
    std::unique_ptr<TFFicheOeuvre> open(int idoeu)
    {
        auto w = std::make_unique<TFFicheOeuvre>(nullptr, idoeu);
        // The unique_ptr owns the window. If closing also deleted it, the pointer would delete it
        // a second time, and a test could not close it twice or read it after a close.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->resize(1400, 850);
        w->show();
        return w;
    }

    /// Runs an INSERT and gives the key it returned.
    int insert(const QString &sql, const char *key) const
    {
        // The RETURNING clause is glued to the end of the statement, so sql must be a single
        // INSERT with no semicolon and no RETURNING of its own. A result that is no number comes
        // back as 0.
        return db.scalar(sql + QStringLiteral(" RETURNING ") + QLatin1String(key)).toInt();
    }

    QString title(int idoeu) const
    {
        return db.scalar(QStringLiteral("SELECT titrelong FROM oeu WHERE idoeu=%1").arg(idoeu));
    }

    // The type and the code are quoted by literal(), but ismain goes into the SQL as it stands, so
    // pass a bare true, false or null.
    int newCode(int idoeu, const QString &type, const QString &code, const QString &ismain) const
    {
        // The last three values are filled in by one arg() call, in a single pass. A code that
        // held text such as %4 would therefore not be taken for a placeholder.
        return db.scalar(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code, ismain) "
                                        "VALUES (%1, %2, %3, %4) RETURNING idcodeoeuvre")
                             .arg(idoeu)
                             .arg(literal(type), literal(code), ismain))
            .toInt();
    }

    // Gives the main marks of a work as one line in key order, such as "A1=true A2=false". A null
    // mark is spelled out, because joining a null with || gives null and string_agg would then
    // drop that code from the line.
    QString marks(int idoeu) const
    {
        return db.scalar(QStringLiteral("SELECT string_agg(code||'='||COALESCE(ismain::text,'null'), ' ' "
                                        "ORDER BY idcodeoeuvre) FROM codesoeuvres WHERE idoeu=%1")
                             .arg(idoeu));
    }

    // Finds the first model row whose stored value, not its displayed text, equals the given one,
    // and gives -1 if there is none. A lookup column such as idgroupe must therefore be searched
    // by key, not by the name it shows.
    static int rowOf(DataGrid *grid, const QString &field, const QVariant &value)
    {
        auto *model = grid->model();
        const int c = grid->columnOf(field);
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->data(model->index(r, c), Qt::EditRole) == value)
                return r;
        return -1;
    }

    // Gives the stored values of a field, row by row in model order. A null becomes an empty
    // string, so it still holds its place in the list.
    static QStringList column(DataGrid *grid, const QString &field)
    {
        QStringList out;
        auto *model = grid->model();
        const int c = grid->columnOf(field);
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->data(model->index(r, c), Qt::EditRole).toString();
        return out;
    }
};

} // namespace

// The work has a code and a subtitle, so there would be something to read. An inactive query
// proves that its tab was not opened, not merely that it found no rows.
TEST_F(WorkTabsTest, AWorkClosedWithoutVisitingTheTabsReadsNoneOfTheirTablesAndAsksNothing)
{
    const int id = newWork(QStringLiteral("Fermée"));
    newCode(id, QStringLiteral("ISWC"), QStringLiteral("T-1"), QStringLiteral("true"));
    db.exec(QStringLiteral("INSERT INTO subtitles (idoeu, title) VALUES (%1, 'Autre titre')").arg(id));
    auto w = open(id);
    // Keyed, not opened; the tags page of the first tab is read at the first showing.
    EXPECT_EQ(w->frmCodes->IdOeu(), id);
    // The frames must know their work before their tab is visited, since the first activation
    // reads with that key.
    EXPECT_EQ(w->frmGroupes->IdOeu(), id);
    for (kest::db::PgQuery *q : {w->frmCodes->qCodes, w->frmTags->qTagLinks, w->frmTags->qAvailableTags,
                                 w->frmGroupes->qOeGroupes, w->frmGroupes->Qgroupes, w->frmExports->qExports,
                                 w->frmRetoursDepots->qRetours, w->frmSubtitles->qSubtitles,
                                 w->frmFactures->qFactures})
        EXPECT_FALSE(q->isActive()) << q->sql().toStdString();
    // The tags frame exists twice, with separate queries: frmTagsGeneral on the first tab and
    // frmTags on the groups and tags tab. Only the first has been shown here.
    EXPECT_TRUE(w->frmTagsGeneral->qTagLinks->isActive());
    // The invoices tab is not the current one, so isVisible() would be false whatever the frame's
    // own state. isVisibleTo() asks whether the frame would show once its page does.
    EXPECT_TRUE(w->frmFactures->isVisibleTo(w->tsFactures));
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST_F(WorkTabsTest, ThePreferredCodeSavesTheWorkFirstAndShowsInTheHeader)
{
    const int id = newWork(QStringLiteral("Préférée"));
    newCode(id, QStringLiteral("ISWC"), QStringLiteral("T-0001"), QStringLiteral("false"));
    newCode(id, QStringLiteral("ISRC"), QStringLiteral("FR-XYZ"), QStringLiteral("false"));
    auto w = open(id);
    // Making the tab current is what opens its query; the record count below depends on it.
    w->pcMain->setCurrentWidget(w->tsCodes);
    auto *codes = w->frmCodes;
    // Stops the test here if a code is missing, because the steps below focus the second row by
    // its number.
    ASSERT_EQ(codes->qCodes->recordCount(), 2);

    // Without a focused code nothing happens.
    codes->gCodes->view()->setCurrentIndex({});
    // Calls the handler directly, with no focused row. The work's preferred code has to stay null,
    // which the query reports as "none".
    codes->SetPreferredClick();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COALESCE(cocv,'none') FROM oeu WHERE idoeu=%1").arg(id)), "none");

    // Unsaved edits of the work row are saved first; the header shows the new code.
    w->ETitre->setText(QStringLiteral("Préférée bis"));
    // QLineEdit does not emit textEdited when its text is set by code, only when a user types. The
    // signal is sent by hand so that the window counts the title as edited.
    Q_EMIT w->ETitre->textEdited(w->ETitre->text());
    ASSERT_TRUE(w->HasPendingEdits());
    // Source rows count from 0, so row 1 is the second code, FR-XYZ.
    codes->gCodes->setFocusedSourceRow(1);
    codes->gCodes->navigator()->click(codes->NavBtn_SetPreferred);
    // Title and code are read in one go: the button must have saved the pending title as well as
    // set the code. A null in either column would make the whole result null.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT titrelong||' '||cocv FROM oeu WHERE idoeu=%1").arg(id)),
              QStringLiteral("Préférée bis FR-XYZ"));
    EXPECT_EQ(w->ECode->text(), QStringLiteral("FR-XYZ"));
    EXPECT_FALSE(w->HasPendingEdits());

    // Clearing writes a null rather than an empty text, since COALESCE gives "none" for a null
    // only.
    codes->gCodes->navigator()->click(codes->NavBtn_ClearPreferred);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COALESCE(cocv,'none') FROM oeu WHERE idoeu=%1").arg(id)), "none");
    EXPECT_TRUE(w->ECode->text().isEmpty());
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    EXPECT_TRUE(w->close());
}

// The codes tab and the iswc column of the work are two places for one value. The test adds and
// then removes an ISWC through the tab's dataset and checks that the column and the work's grid
// follow both times.
TEST_F(WorkTabsTest, AnIswcTypedInTheCodesTabIsTheWorksIswc)
{
    const int id = newWork(QStringLiteral("LA CHANSON DU LAC"));
    auto w = open(id);
    w->pcMain->setCurrentWidget(w->tsCodes);
    auto *codes = w->frmCodes;
    codes->qCodes->append();
    codes->qCodes->setValue(QStringLiteral("codetype"), QStringLiteral("ISWC"));
    codes->qCodes->setValue(QStringLiteral("code"), QStringLiteral("T-034524680-1"));
    // The work's column is checked straight after this post, with no save of the work and no
    // refresh in between.
    codes->qCodes->post();
    // The works list, the exports and the statements read the work's column.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT iswc FROM oeu WHERE idoeu=%1").arg(id)), "T-034524680-1");
    EXPECT_EQ(w->vgOeuvre->displayText(QStringLiteral("iswc")), QStringLiteral("T-034524680-1"));
    // An ISRC is no ISWC; removing the ISWC clears it.
    newCode(id, QStringLiteral("ISRC"), QStringLiteral("FR-XYZ-20-00001"), QStringLiteral("false"));
    codes->qCodes->remove();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COALESCE(iswc, 'none') FROM oeu WHERE idoeu=%1").arg(id)), "none");
    EXPECT_TRUE(w->vgOeuvre->displayText(QStringLiteral("iswc")).isEmpty());
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
    EXPECT_TRUE(w->close());
}

// Setting a main code changes several rows: the chosen code gets true and the other codes of its
// type on the same work get null. The test checks how far that change reaches, which types refuse
// it, and that a server error leaves the marks as they were.
TEST_F(WorkTabsTest, TheMainCodeMovesWithinItsTypeOnlyAndARefusedPostKeepsTheMarks)
{
    const int id = newWork(QStringLiteral("Principale"));
    newCode(id, QStringLiteral("ISWC"), QStringLiteral("A1"), QStringLiteral("true"));
    newCode(id, QStringLiteral("ISWC"), QStringLiteral("A2"), QStringLiteral("false"));
    newCode(id, QStringLiteral("ISRC"), QStringLiteral("B1"), QStringLiteral("true"));
    newCode(id, QStringLiteral("internal"), QStringLiteral("I1"), QStringLiteral("false"));
    newCode(id, QStringLiteral("ISWC"), QStringLiteral("REFUSE"), QStringLiteral("false"));
    // A second work with a main code of the same type. It would lose its mark if the update were
    // limited by type alone and not by work.
    const int other = newWork(QStringLiteral("Autre"));
    newCode(other, QStringLiteral("ISWC"), QStringLiteral("Z1"), QStringLiteral("true"));
    // The server refuses to make the code "REFUSE" a main code.
    db.exec(QStringLiteral(
        "CREATE FUNCTION test_refuse_main() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.code='REFUSE' AND NEW.ismain THEN RAISE EXCEPTION 'main code refused'; END IF; RETURN NEW; END $$;"
        "CREATE TRIGGER test_refuse_main BEFORE UPDATE ON codesoeuvres FOR EACH ROW EXECUTE FUNCTION test_refuse_main();"));
    auto w = open(id);
    w->pcMain->setCurrentWidget(w->tsCodes);
    auto *codes = w->frmCodes;
    GridNavigator *nav = codes->gCodes->navigator();
    // Focuses a row by its code, so the steps below do not depend on the order of the grid.
    auto focus = [&](const char *code) {
        codes->gCodes->setFocusedSourceRow(rowOf(codes->gCodes, QStringLiteral("code"), QLatin1String(code)));
    };

    focus("A2");
    nav->click(codes->NavBtn_SetMain);
    // Only the ISWC codes move: A1 goes from true to null and REFUSE from false to null, while A2
    // becomes true. B1 and I1 keep their values, being of other types. The cleared marks are null,
    // not false.
    EXPECT_EQ(marks(id), "A1=null A2=true B1=true I1=false REFUSE=null");
    EXPECT_EQ(marks(other), "Z1=true");
    // The dataset must be back in browse state, with no row left half edited that would raise a
    // question at the close.
    EXPECT_EQ(codes->qCodes->state(), kest::db::DatasetState::Browse);

    // "internal" and "T+A" codes have no main code: a message, no change.
    focus("I1");
    nav->click(codes->NavBtn_SetMain);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Cette opération est inutile sur ce type de code"});
    // The type is changed behind the window, so the grid has to be refreshed before the button can
    // see "T+A".
    db.exec(QStringLiteral("UPDATE codesoeuvres SET codetype='T+A' WHERE code='B1'"));
    nav->click(GridNavigator::Refresh);
    // Forgets the texts shown so far; otherwise the message from I1 would still be in the list
    // compared below.
    Dialogs::resetScript();
    focus("B1");
    nav->click(codes->NavBtn_SetMain);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Cette opération est inutile sur ce type de code"});
    EXPECT_EQ(marks(id), "A1=null A2=true B1=true I1=false REFUSE=null");

    // A refused post: the type keeps its main code, the row shows what the server holds.
    Dialogs::resetScript();
    // A2 is the main ISWC at this point. Making REFUSE the main code would take the mark from A2,
    // so the failure has to leave both rows untouched.
    focus("REFUSE");
    nav->click(codes->NavBtn_SetMain);
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().at(0).contains(QStringLiteral("main code refused")));
    // The same marks as before the click: A2 is still true, so the type is not left without a main
    // code.
    EXPECT_EQ(marks(id), "A1=null A2=true B1=true I1=false REFUSE=null");
    EXPECT_EQ(codes->qCodes->state(), kest::db::DatasetState::Browse);
    // The five marks are null, true, true, false, null in the order A1, A2, B1, I1, REFUSE. Nulls
    // join as empty strings, hence the space at each end.
    EXPECT_EQ(column(codes->gCodes, QStringLiteral("ismain")).join(u' '), " true true false ");
    EXPECT_TRUE(w->close());
}

// Both tags frames work on the same links but keep their own lists, so one can be out of date
// after a change in the other. The test uses that to try to link a tag twice.
TEST_F(WorkTabsTest, TagsAreLinkedAndRemovedAtOnceAndNeverTwice)
{
    const int id = newWork(QStringLiteral("Étiquetée"));
    const int bleu = insert(QStringLiteral("INSERT INTO tags (name, objecttype) VALUES ('Bleu', 'W')"), "idtag");
    const int rouge = insert(QStringLiteral("INSERT INTO tags (name, objecttype) VALUES ('Rouge', 'W')"), "idtag");
    const int vert = insert(QStringLiteral("INSERT INTO tags (name, objecttype) VALUES ('Vert', 'W')"), "idtag");
    // Two tags with other object types. They must stay out of the lists offered, and they count
    // among the five tags checked further down.
    db.exec(QStringLiteral("INSERT INTO tags (name, objecttype) VALUES ('Groupe seul', 'G'), ('Ligne seule', 'R')"));
    db.exec(QStringLiteral("INSERT INTO taglinks (idtag, idoeu) VALUES (%1, %2)").arg(vert).arg(id));
    // Gives the linked names in alphabetical order, read from the server at each call, so the
    // result does not depend on either frame's lists.
    auto linksOf = [&] {
        return db.scalar(QStringLiteral("SELECT string_agg(t.name, ' ' ORDER BY t.name) FROM taglinks l "
                                        "JOIN tags t ON t.idtag=l.idtag WHERE l.idoeu=%1")
                             .arg(id));
    };
    auto w = open(id);
    auto *general = w->frmTagsGeneral;
    EXPECT_EQ(column(general->gTagLinks, QStringLiteral("tagname")), QStringList{"Vert"});
    // Tags of other objects are never offered.
    EXPECT_EQ(column(general->gAvailableTags, QStringLiteral("name")), (QStringList{"Bleu", "Rouge"}));

    w->pcMain->setCurrentWidget(w->tsGroupesTags);
    auto *tags = w->frmTags;
    tags->gAvailableTags->setFocusedSourceRow(rowOf(tags->gAvailableTags, QStringLiteral("idtag"), rouge));
    // One click writes the link and moves the tag from one list to the other, with no save step.
    tags->bAdd->click();
    EXPECT_EQ(linksOf(), "Rouge Vert");
    EXPECT_EQ(column(tags->gTagLinks, QStringLiteral("tagname")), (QStringList{"Rouge", "Vert"}));
    EXPECT_EQ(column(tags->gAvailableTags, QStringLiteral("name")), QStringList{"Bleu"});

    // The first tab's frame still offers "Rouge": linking it there links nothing twice.
    EXPECT_EQ(column(general->gAvailableTags, QStringLiteral("name")), (QStringList{"Bleu", "Rouge"}));
    general->gAvailableTags->setFocusedSourceRow(rowOf(general->gAvailableTags, QStringLiteral("idtag"), rouge));
    // The link already exists, so the count stays at 2 (Rouge and Vert) rather than 3. The click
    // also brings this frame's list of links up to date.
    general->bAdd->click();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM taglinks WHERE idoeu=%1").arg(id)), "2");
    EXPECT_EQ(column(general->gTagLinks, QStringLiteral("tagname")), (QStringList{"Rouge", "Vert"}));

    tags->gTagLinks->setFocusedSourceRow(rowOf(tags->gTagLinks, QStringLiteral("tagname"), QStringLiteral("Vert")));
    tags->bRemove->click();
    EXPECT_EQ(linksOf(), "Rouge");
    EXPECT_EQ(column(tags->gAvailableTags, QStringLiteral("name")), (QStringList{"Bleu", "Vert"}));
    // Removing takes away the link, not the tag: the five tags inserted above are still there.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM tags")).toInt(), 5);

    // Without a chosen row neither button does anything.
    for (DataGrid *g : {tags->gTagLinks, tags->gAvailableTags})
        g->view()->setCurrentIndex({});
    tags->bAdd->click();
    tags->bRemove->click();
    EXPECT_EQ(linksOf(), "Rouge");
    Q_UNUSED(bleu);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    EXPECT_TRUE(w->close());
}

// The grid stores only the group's key; the type, the agreement and the name shown beside it are
// looked up from that key. The test follows those columns through display, double-click, refresh,
// detach and a new membership.
TEST_F(WorkTabsTest, GroupsShowTheirTypeAndAgreementOpenThemAndDetachWithoutTheGroup)
{
    const int id = newWork(QStringLiteral("Groupée"));
    // The type keys are fixed here so that the groups below can name them directly.
    db.exec(QStringLiteral("INSERT INTO typesgroupes (idtypegroupe, nom) VALUES (901, 'Album'), (902, 'Film')"));
    const int active = insert(QStringLiteral(
        "INSERT INTO agreements (libelle, etage, idtypecontrat, isactive) VALUES ('Contrat A', 1, 1, true)"), "idagreement");
    const int inactive = insert(QStringLiteral(
        "INSERT INTO agreements (libelle, etage, idtypecontrat, isactive) VALUES ('Contrat B', 2, 8, false)"), "idagreement");
    // An active agreement that differs from "Contrat A" in its contract type. Group G3 points to
    // it, yet its "Contrat" cell is expected to stay empty.
    const int general = insert(QStringLiteral(
        "INSERT INTO agreements (libelle, etage, idtypecontrat, isactive) VALUES ('Général', 1, 7, true)"), "idagreement");
    const int g1 = insert(QStringLiteral("INSERT INTO groupes (nom, idtypegroupe, idagreement) VALUES ('G1', 901, %1)")
                              .arg(active), "idgroupe");
    const int g2 = insert(QStringLiteral("INSERT INTO groupes (nom, idtypegroupe, idagreement) VALUES ('G2', 902, %1)")
                              .arg(inactive), "idgroupe");
    const int g3 = insert(QStringLiteral("INSERT INTO groupes (nom, idtypegroupe, idagreement) VALUES ('G3', 901, %1)")
                              .arg(general), "idgroupe");
    db.exec(QStringLiteral("INSERT INTO oegroupes (idoeu, idgroupe) VALUES (%1, %2), (%1, %3), (%1, %4)")
                .arg(id)
                .arg(g1)
                .arg(g2)
                .arg(g3));
    QList<std::pair<QString, int>> opened;
    // Stands in for the real record windows: each opening is noted as its key name and value, and
    // the null result means no window is made. The functions refer to the local list, so they are
    // unregistered at the end of the test.
    for (const char *key : {"idagreement", "idgroupe"})
        kest::core::RegisterRecordForm(QLatin1String(key), [&opened, key](int value) -> QWidget * {
            opened.append({QLatin1String(key), value});
            return nullptr;
        });

    auto w = open(id);
    w->pcMain->setCurrentWidget(w->tsGroupesTags);
    auto *groups = w->frmGroupes;
    DataGrid *g = groups->gGroupes;
    ASSERT_EQ(groups->qOeGroupes->recordCount(), 3);
    EXPECT_EQ(column(g, QStringLiteral("nogroupe")), (QStringList{QString::number(g1), QString::number(g2), QString::number(g3)}));
    EXPECT_EQ(column(g, QStringLiteral("typegroupe")), (QStringList{"Album", "Film", "Album"}));
    // The text is the agreement's label with its etage in brackets. The third is empty although G3
    // has an agreement.
    EXPECT_EQ(column(g, QStringLiteral("nomcontrat")), (QStringList{"Contrat A [1]", "Contrat B [2]", ""}));
    // The cell shows the name G1 while the value stored in it is the key, which is why rows are
    // searched by key below.
    EXPECT_EQ(g->displayText(g->gridRowOf(0), QStringLiteral("idgroupe")), QStringLiteral("G1"));
    // Only the inactive agreement is drawn disabled.
    EXPECT_FALSE(g->cellStyleOf(g->gridRowOf(0), QStringLiteral("nomcontrat")).has_value());
    EXPECT_TRUE(g->cellStyleOf(g->gridRowOf(1), QStringLiteral("nomcontrat")).has_value());

    // Double-clicks: a filled "Contrat" opens the agreement, a group its window, others nothing.
    groups->CellDoubleClick(0, QStringLiteral("nomcontrat"));
    groups->CellDoubleClick(1, QStringLiteral("idgroupe"));
    // G3 does have an agreement key, but its cell is empty, so the double-click must open nothing.
    groups->CellDoubleClick(2, QStringLiteral("nomcontrat"));
    groups->CellDoubleClick(0, QStringLiteral("typegroupe"));
    groups->CellDoubleClick(0, QStringLiteral("nogroupe"));
    EXPECT_EQ(opened, (QList<std::pair<QString, int>>{{"idagreement", active}, {"idgroupe", g2}}));

    // The refresh reads the descriptions again before the memberships.
    db.exec(QStringLiteral("UPDATE groupes SET idtypegroupe=902 WHERE idgroupe=%1").arg(g1));
    // Leaving the tab and coming back does not read again: the type still says Album until the
    // refresh button is used.
    w->pcMain->setCurrentWidget(w->tsNotes);
    w->pcMain->setCurrentWidget(w->tsGroupesTags);
    EXPECT_EQ(column(g, QStringLiteral("typegroupe")).value(0), "Album");
    g->navigator()->click(GridNavigator::Refresh);
    EXPECT_EQ(column(g, QStringLiteral("typegroupe")).value(0), "Film");

    // Detaching asks nothing and keeps the group.
    g->setFocusedSourceRow(rowOf(g, QStringLiteral("idgroupe"), g2));
    // Only the membership row goes. The group G2 itself must remain, as it is checked below and
    // joined again later.
    g->navigator()->click(GridNavigator::Delete);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(idgroupe::text, ',' ORDER BY idgroupe) FROM oegroupes "
                                       "WHERE idoeu=%1").arg(id)),
              QStringLiteral("%1,%2").arg(g1).arg(g3));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT nom FROM groupes WHERE idgroupe=%1").arg(g2)), "G2");

    // A new membership takes the work and is written when its row is left.
    const int row = g->appendRecord();
    ASSERT_GE(row, 0);
    auto *model = g->model();
    // Only the group is filled in. The type follows at once, before the row is written.
    ASSERT_TRUE(model->setData(model->index(row, g->columnOf(QStringLiteral("idgroupe"))), g2, Qt::EditRole));
    EXPECT_EQ(column(g, QStringLiteral("typegroupe")).value(row), "Film");
    // Moving to another row is what posts the new one; there is no explicit post here.
    g->setFocusedSourceRow(0);
    EXPECT_EQ(groups->qOeGroupes->state(), kest::db::DatasetState::Browse);
    // The test never set the work on the new row, so finding it under this idoeu shows that the
    // frame filled it in.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM oegroupes WHERE idoeu=%1 AND idgroupe=%2").arg(id).arg(g2)),
              "1");
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    kest::core::UnregisterRecordForm(QStringLiteral("idagreement"));
    kest::core::UnregisterRecordForm(QStringLiteral("idgroupe"));
}

// Exports and returns share one tab, so a single activation must fill both grids. The invoices
// have a tab of their own.
TEST_F(WorkTabsTest, ExportsReturnsAndInvoicesAreReadAtTheFirstActivation)
{
    const int id = newWork(QStringLiteral("Exportée"));
    const int tiers = insert(QStringLiteral("INSERT INTO thirdparty (nom) VALUES ('SACEM test')"), "idthirdparty");
    const int e1 = insert(QStringLiteral("INSERT INTO exports (dateexport, observations, nomfichier) "
                                         "VALUES ('2024-01-02', 'CWR 2.1', 'a.v21')"), "idexport");
    db.exec(QStringLiteral("INSERT INTO exports_oeuvres (idexport, idoeu) VALUES (%1, %2)").arg(e1).arg(id));
    // The older import is inserted first, so listing "récent" first shows that the order follows
    // the import number, 9 before 5. The return without a third party must still be listed, with
    // an empty name.
    db.exec(QStringLiteral("INSERT INTO importdetails (idimport, idoeu, idthirdparty, ackcode, message) VALUES "
                           "(5, %1, %2, 'AS', 'ancien'), (9, %1, NULL, 'RA', 'récent')")
                .arg(id)
                .arg(tiers));
    // The documents below refer to company 1, which may already be there; the insert then does
    // nothing.
    db.exec(QStringLiteral("INSERT INTO societes (idsociete, nom) VALUES (1, 'Zel') ON CONFLICT DO NOTHING"));
    const int f1 = insert(QStringLiteral("INSERT INTO bmdocs (idsociete, doctype, number, datedoc) "
                                         "VALUES (1, 'F', 'F-001', '2024-03-01')"), "idbmdoc");
    // A document of another type on the same work. It has an item like the invoice's, so only its
    // doctype can keep it out of the list.
    const int d1 = insert(QStringLiteral("INSERT INTO bmdocs (idsociete, doctype, number) VALUES (1, 'D', 'D-001')"), "idbmdoc");
    db.exec(QStringLiteral("INSERT INTO bmdocitem (idbmdoc, idoeu) VALUES (%1, %3), (%2, %3)").arg(f1).arg(d1).arg(id));

    auto w = open(id);
    w->pcMain->setCurrentWidget(w->tsExports);
    DataGrid *exports = w->frmExports->gExports;
    EXPECT_EQ(column(exports, QStringLiteral("observations")), QStringList{"CWR 2.1"});
    EXPECT_EQ(exports->columnDef(QStringLiteral("observations")).caption, QStringLiteral("Format"));
    DataGrid *returns = w->frmRetoursDepots->gRetours;
    EXPECT_EQ(column(returns, QStringLiteral("message")), (QStringList{"récent", "ancien"}));
    EXPECT_EQ(column(returns, QStringLiteral("nomtiers")), (QStringList{"", "SACEM test"}));

    // An export made meanwhile shows after the list's refresh only, newest first.
    const int e2 = insert(QStringLiteral("INSERT INTO exports (observations) VALUES ('HRF2')"), "idexport");
    db.exec(QStringLiteral("INSERT INTO exports_oeuvres (idexport, idoeu) VALUES (%1, %2)").arg(e2).arg(id));
    w->pcMain->setCurrentWidget(w->tsNotes);
    w->pcMain->setCurrentWidget(w->tsExports);
    EXPECT_EQ(column(exports, QStringLiteral("observations")), QStringList{"CWR 2.1"});
    exports->navigator()->click(GridNavigator::Refresh);
    EXPECT_EQ(column(exports, QStringLiteral("observations")), (QStringList{"HRF2", "CWR 2.1"}));

    // Invoices only; a double-click opens the invoice window for an invoice.
    w->pcMain->setCurrentWidget(w->tsFactures);
    auto *invoices = w->frmFactures;
    EXPECT_EQ(column(invoices->gFactures, QStringLiteral("number")), QStringList{"F-001"});
    invoices->gFactures->setFocusedSourceRow(0);
    // Calls the opening step directly, because the returned window is needed to check which
    // document it shows.
    QWidget *opened = invoices->OpenFocusedInvoice();
    auto *doc = qobject_cast<kest::documents::TFFicheBMdoc *>(opened);
    // The cast gives null for a window of another class; the test must stop before using it.
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->idBmdoc(), f1);
    EXPECT_EQ(doc->docType(), QStringLiteral("F"));
    doc->close();
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

// Five things are left unsaved at once: a code, a membership, a return, a subtitle and the title.
// Four of them raise a question, in a fixed order, while the return is written without one.
TEST_F(WorkTabsTest, CloseQuestionsComeInOrderCancelStopsAndAReturnBeingEditedIsWritten)
{
    const int id = newWork(QStringLiteral("Questions"));
    newCode(id, QStringLiteral("ISWC"), QStringLiteral("Q1"), QStringLiteral("false"));
    const int grp = insert(QStringLiteral("INSERT INTO groupes (nom) VALUES ('Q')"), "idgroupe");
    db.exec(QStringLiteral("INSERT INTO oegroupes (idoeu, idgroupe) VALUES (%1, NULL)").arg(id));
    db.exec(QStringLiteral("INSERT INTO importdetails (idimport, idoeu, message) VALUES (3, %1, 'avant')").arg(id));
    auto w = open(id);
    // Each tab has to be visited first, because its query stays closed until then and has no row
    // to edit.
    for (QWidget *page : {w->tsCodes, w->tsGroupesTags, w->tsExports, w->tsSousTitres})
        w->pcMain->setCurrentWidget(page);
    // Changes a field of the first row and leaves the row in edit state on purpose. A post here
    // would leave nothing to ask about at the close.
    auto edit = [](kest::db::PgQuery *q, const char *field, const QVariant &value) {
        q->first();
        q->edit();
        q->setValue(QLatin1String(field), value);
    };
    edit(w->frmCodes->qCodes, "code", QStringLiteral("Q2"));
    edit(w->frmGroupes->qOeGroupes, "idgroupe", grp);
    edit(w->frmRetoursDepots->qRetours, "message", QStringLiteral("corrigé"));
    w->frmSubtitles->qSubtitles->append();
    w->frmSubtitles->qSubtitles->setValue(QStringLiteral("title"), QStringLiteral("Sous-titre"));
    w->ETitre->setText(QStringLiteral("Questions bis"));
    Q_EMIT w->ETitre->textEdited(w->ETitre->text());

    // Cancel at the first question: nothing else is asked, nothing written.
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    // One answer is enough, since Cancel at the codes question must end the close. The window and
    // its edits stay, so the second close below asks the same question again.
    EXPECT_FALSE(w->close());
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{kCodesQuestion});
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT code FROM codesoeuvres WHERE idoeu=%1").arg(id)), "Q1");

    Dialogs::resetScript();
    // Four answers for five changes: the return raises no question, so a fifth text in the list
    // below would be an error.
    Dialogs::queueAnswers({QStringLiteral("Yes"), QStringLiteral("Yes"), QStringLiteral("Yes"), QStringLiteral("Yes")});
    EXPECT_TRUE(w->close());
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{kCodesQuestion, kGroupsQuestion, kSubtitlesQuestion, kWorkQuestion}));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT code FROM codesoeuvres WHERE idoeu=%1").arg(id)), "Q2");
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT idgroupe FROM oegroupes WHERE idoeu=%1").arg(id)).toInt(), grp);
    // The test set only the title, so the work's key in this row comes from the frame.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT idoeu||' '||title FROM subtitles")), QStringLiteral("%1 Sous-titre").arg(id));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT message FROM importdetails WHERE idoeu=%1").arg(id)), "corrigé");
    EXPECT_EQ(title(id), "Questions bis");
}

// A return is posted at the close without a question, so a server error is the only thing that can
// hold the window open. The typed text must survive it, so that the user can correct it and close
// again.
TEST_F(WorkTabsTest, AReturnTheServerRefusesKeepsTheWindowOpenWithTheCorrection)
{
    const int id = newWork(QStringLiteral("Retour"));
    db.exec(QStringLiteral("INSERT INTO importdetails (idimport, idoeu, message) VALUES (3, %1, 'avant')").arg(id));
    // Only the text "refusé" fails; the corrected text passes the same trigger.
    db.exec(QStringLiteral(
        "CREATE FUNCTION test_refuse_return() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.message='refusé' THEN RAISE EXCEPTION 'return refused'; END IF; RETURN NEW; END $$;"
        "CREATE TRIGGER test_refuse_return BEFORE UPDATE ON importdetails FOR EACH ROW "
        "EXECUTE FUNCTION test_refuse_return();"));
    auto w = open(id);
    w->pcMain->setCurrentWidget(w->tsExports);
    kest::db::PgQuery *q = w->frmRetoursDepots->qRetours;
    q->edit();
    q->setValue(QStringLiteral("message"), QStringLiteral("refusé"));
    EXPECT_FALSE(w->close());
    // The single text shown is the server's error, not a question about saving.
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().at(0).contains(QStringLiteral("return refused")));
    EXPECT_EQ(q->field(QStringLiteral("message")).asString(), QStringLiteral("refusé"));
    // No new edit() is called: the row is still being edited after the refusal, and the next close
    // posts the new value.
    q->setValue(QStringLiteral("message"), QStringLiteral("accepté"));
    EXPECT_TRUE(w->close());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT message FROM importdetails WHERE idoeu=%1").arg(id)), "accepté");
}
