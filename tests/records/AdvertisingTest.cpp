// The work window's "Pubs" tab and the advertising exploitation window, driven
// offscreen through their handlers; each path is checked in exploitations_pubs.

#include "RecordsFixture.h"

#include "core/Utils.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "records/FicheExploitationPub.h"
#include "records/FicheOeuvre.h"
#include "records/frameFicheOeuvreCodes.h"
#include "records/frameFicheOeuvrePubs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

using kest::records::TFExploitationPub;
using kest::records::TFFicheOeuvre;
using kest::records::TfrmFicheOeuvrePubs;
using kest::ui::DataGrid;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;

namespace {

// These texts are compared whole with what Dialogs recorded, so even the space before the line
// break counts.
const QString kCloseQuestion = QStringLiteral("Cette fiche n'est pas enregistrée. \nEnregistrer avant de fermer ?");
const QString kDeleteQuestion = QStringLiteral("Supprimer cette exploitation publicitaire ?");
const QString kFrameQuestion =
    QStringLiteral("Enregistrer les modifications apportées à cette exploitation publicitaire ?");
const QString kCodesQuestion = QStringLiteral("Enregistrer les modifications apportées aux codes ?");

// Drives the windows through their handlers and editors, then compares three things that may
// differ at a given moment: the text in an editor, the rows the list last read and the rows in the
// table. Dialogs answers from a queue filled beforehand and records the texts shown.
class AdvertisingTest : public kest::test::RecordsTest
{
protected:
    // pubWindows() builds its own list, so deleting the windows inside the loop does not disturb
    // the iteration.
    void TearDown() override
    {
        // The exploitation windows a test left open go before the data module.
        for (TFExploitationPub *w : pubWindows())
            delete w;
        kest::test::RecordsTest::TearDown();
    }

    // The returned unique_ptr owns the window, so WA_DeleteOnClose is cleared; otherwise close()
    // would delete it as well. The call ends on tsPubs, whose activation reads the list: rows
    // inserted before openWork() are listed, later ones wait for another reading.
    std::unique_ptr<TFFicheOeuvre> openWork(int idoeu)
    {
        auto w = std::make_unique<TFFicheOeuvre>(nullptr, idoeu);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->resize(1300, 800);
        w->show();
        w->pcMain->setCurrentWidget(w->tsPubs);
        return w;
    }

    /// An exploitation; columns is a list of "column=value" pairs (SQL values).
    int newPub(int idoeu, const QString &columns = {}) const
    {
        // Pairs are cut at ';' and then at their first '=', so a value may hold commas but no ';'.
        // Values go into the SQL as written, so texts bring their own quotes: for work 7,
        // "titrespot='A'; duree=5" gives the columns idoeu, titrespot, duree and the values 7,
        // 'A', 5.
        QString names = QStringLiteral("idoeu");
        QString values = QString::number(idoeu);
        for (const QString &pair : columns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            names += QStringLiteral(", ") + pair.section(QLatin1Char('='), 0, 0).trimmed();
            values += QStringLiteral(", ") + pair.section(QLatin1Char('='), 1).trimmed();
        }
        return db.scalar(QStringLiteral("INSERT INTO exploitations_pubs (%1) VALUES (%2) RETURNING id_exploit_pub")
                             .arg(names, values))
            .toInt();
    }

    // Gives the rows of a work as one string in id order, with '|' between columns and ' ; '
    // between rows: two rows titled A and B give "A ; B". concat_ws drops a NULL together with its
    // separator, so a test for NULL has to ask for it as a column, as in "media IS NULL", which
    // prints t or f.
    QString pubs(int idoeu, const QString &columns = QStringLiteral("titrespot")) const
    {
        return db.scalar(QStringLiteral("SELECT string_agg(concat_ws('|', %1), ' ; ' ORDER BY id_exploit_pub) "
                                        "FROM exploitations_pubs WHERE idoeu=%2")
                             .arg(columns)
                             .arg(idoeu));
    }

    int count(int idoeu) const
    {
        return db.scalar(QStringLiteral("SELECT count(*) FROM exploitations_pubs WHERE idoeu=%1").arg(idoeu)).toInt();
    }

    // Keeps the order of ApplicationWindows(); the test with two windows expects the one opened
    // first at index 0. Checks that a window has gone run pump() before calling this.
    static QList<TFExploitationPub *> pubWindows()
    {
        QList<TFExploitationPub *> out;
        for (QWidget *w : kest::core::ApplicationWindows())
            if (auto *p = qobject_cast<TFExploitationPub *>(w))
                out << p;
        return out;
    }

    /// Types a text in an editor of the window, as the user does.
    static void type(TFExploitationPub *w, const char *field, const QString &text)
    {
        QWidget *e = w->Editor(QLatin1String(field));
        // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
        // line.
        ASSERT_NE(e, nullptr) << field;
        if (auto *memo = qobject_cast<QPlainTextEdit *>(e)) {
            memo->setPlainText(text);
        } else {
            auto *line = qobject_cast<QLineEdit *>(e);
            line->setText(text);
            // setText() does not emit editingFinished, so it is emitted here to stand for the user
            // leaving the field. The conversion messages and the reformatting of amounts and dates
            // that the tests expect depend on it.
            Q_EMIT line->editingFinished();
        }
    }

    // Returns the text as displayed, so an amount comes back with its grouping and currency sign.
    // The field must be a memo or a line edit.
    static QString shown(TFExploitationPub *w, const char *field)
    {
        QWidget *e = w->Editor(QLatin1String(field));
        if (auto *memo = qobject_cast<QPlainTextEdit *>(e))
            return memo->toPlainText();
        return qobject_cast<QLineEdit *>(e)->text();
    }

    // Counts what the list last read, whereas count() asks the table; the two differ between a
    // save and the next refresh.
    static int gridRows(TfrmFicheOeuvrePubs *f) { return f->gExploitPub->model()->rowCount(); }
};

} // namespace

TEST_F(AdvertisingTest, ANewExploitationIsTypedInItsWindowAndStoredWithTheWorkOnlyAtOk)
{
    const int id = newWork(QStringLiteral("Publicité"));
    auto work = openWork(id);
    TfrmFicheOeuvrePubs *f = work->frmPubs;
    ASSERT_TRUE(f->qExploitPub->isActive());
    EXPECT_EQ(gridRows(f), 0);

    TFExploitationPub *w = f->InsertClick();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(pubWindows(), QList<TFExploitationPub *>{w});
    EXPECT_EQ(w->windowTitle(), "Exploitation publicitaire");
    // A new exploitation counts as pending before anything is typed, while the table still has no
    // row for it.
    EXPECT_TRUE(w->HasPendingEdits());
    EXPECT_EQ(count(id), 0);
    // The id is given by the database at insertion, so there is none to show yet.
    EXPECT_TRUE(w->LIdExploitPub->text().isEmpty());
    EXPECT_FALSE(w->LIdExploitPub->isEnabled());
    EXPECT_EQ(w->Editor(QStringLiteral("codesarpp"))->toolTip(), "Séparer les codes par des virgules");

    type(w, "editeur", QStringLiteral("Éditions Kest"));
    type(w, "titrespot", QStringLiteral("Spot été"));
    type(w, "dateautorisation", QStringLiteral("15/03/2024"));
    type(w, "duree", QStringLiteral("30"));
    type(w, "montant", QStringLiteral("1 234,5"));
    type(w, "notes", QStringLiteral("deux\nlignes"));
    // The amount shows as a currency once left, and is read back from that text.
    EXPECT_EQ(shown(w, "montant"), QString::fromUtf8("1\u00A0234,50 \u20AC"));
    // The displayed text with 234 replaced by 000 is an amount of 1 000,50, typed back with its
    // currency sign; the row checked below holds 1000.5.
    type(w, "montant", shown(w, "montant").replace(QStringLiteral("234"), QStringLiteral("000")));
    // A date that does not exist is kept for correction, said when the editor is left
    // and again at "Ok", which then saves nothing.
    Dialogs::resetScript();
    type(w, "dateautorisation", QStringLiteral("32/13/2024"));
    const QString unreadable = QStringLiteral("Conversion impossible : Date autorisation = « 32/13/2024 » (date)");
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{unreadable});
    w->BOk->click();
    // The script is not reset between the two steps, so the list still holds the message from
    // leaving the editor, and the click must add exactly one more.
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{unreadable, unreadable}));
    EXPECT_EQ(shown(w, "dateautorisation"), "32/13/2024");
    EXPECT_EQ(pubWindows(), QList<TFExploitationPub *>{w});
    EXPECT_EQ(count(id), 0);
    // The single-digit month is accepted and shown with two digits; the same date reaches the
    // table as 2024-03-15.
    type(w, "dateautorisation", QStringLiteral("15/3/2024"));
    EXPECT_EQ(shown(w, "dateautorisation"), "15/03/2024");

    w->BOkClick();
    pump();
    EXPECT_TRUE(pubWindows().isEmpty());
    // creator and created were never typed in the window, yet the saved row must have both: the
    // two final t values stand for these checks.
    EXPECT_EQ(pubs(id, QStringLiteral("idoeu, editeur, titrespot, dateautorisation, duree, montant, notes, "
                                      "creator IS NOT NULL, created IS NOT NULL")),
              QStringLiteral("%1|Éditions Kest|Spot été|2024-03-15|30|1000.5|deux\nlignes|t|t").arg(id));

    // The list shows the new exploitation at its next reading, not before.
    EXPECT_EQ(gridRows(f), 0);
    f->RefreshClick();
    EXPECT_EQ(gridRows(f), 1);
}

TEST_F(AdvertisingTest, ANewExploitationAbandonedLeavesNoRow)
{
    const int id = newWork(QStringLiteral("Abandon"));
    auto work = openWork(id);
    // An empty answer list selects the cancel handler, which must close without a question
    // although a title was typed. The other case closes the window itself and uses up its one
    // queued answer.
    const struct {
        const char *how;
        QStringList answers;
    } cases[] = {{"Annuler", {}}, {"close, No", {QStringLiteral("No")}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        Dialogs::resetScript();
        TFExploitationPub *w = work->frmPubs->InsertClick();
        type(w, "titrespot", QStringLiteral("Jamais"));
        Dialogs::queueAnswers(c.answers);
        if (c.answers.isEmpty()) {
            w->BCancelClick();
            EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
        } else {
            EXPECT_TRUE(w->close());
            EXPECT_EQ(Dialogs::shownTexts(), QStringList{kCloseQuestion});
        }
        pump();
        EXPECT_TRUE(pubWindows().isEmpty());
        EXPECT_EQ(count(id), 0);
    }
}

TEST_F(AdvertisingTest, CancelAtTheCloseQuestionKeepsTheWindowAndItsEditsAndYesSavesThem)
{
    const int id = newWork(QStringLiteral("Reste"));
    const int pub = newPub(id, QStringLiteral("titrespot='Avant'; media='TV'"));
    // Opened directly on a stored row, with no work window around it. Unlike a window from
    // InsertClick(), it shows an id and starts without pending edits.
    auto *w = new TFExploitationPub(nullptr, pub);
    w->show();
    EXPECT_EQ(w->LIdExploitPub->text(), QString::number(pub));
    EXPECT_EQ(shown(w, "media"), "TV");
    // A window closed without a change asks nothing.
    EXPECT_FALSE(w->HasPendingEdits());

    // An unreadable number alone already makes the row edited: closing asks.
    type(w, "duree", QStringLiteral("-"));
    EXPECT_TRUE(w->HasPendingEdits());
    Dialogs::resetScript();
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    EXPECT_FALSE(w->close());
    // Clears the first close question from the record, so that the check after the next Cancel
    // finds exactly one.
    Dialogs::resetScript();

    // Takes the unreadable "-" away before the save at Yes: as the first test shows with a date, a
    // text that cannot be converted keeps Ok from storing anything.
    type(w, "duree", QString());
    type(w, "titrespot", QStringLiteral("Après"));
    type(w, "media", QString());
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    EXPECT_FALSE(w->close());
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{kCloseQuestion});
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(shown(w, "titrespot"), "Après");
    EXPECT_TRUE(w->HasPendingEdits());
    // The edits live in the window alone at this point; the row keeps its old title and media
    // until Yes.
    EXPECT_EQ(pubs(id, QStringLiteral("titrespot, media")), "Avant|TV");

    Dialogs::queueAnswer(QStringLiteral("Yes"));
    // A QPointer turns null when its object is destroyed, so the check below proves that the
    // window was deleted and not just hidden.
    QPointer<TFExploitationPub> guard(w);
    EXPECT_TRUE(w->close());
    pump();
    EXPECT_TRUE(guard.isNull());
    // An emptied text is stored as NULL.
    EXPECT_EQ(pubs(id, QStringLiteral("titrespot, media IS NULL")), "Après|t");
}

TEST_F(AdvertisingTest, ARefusedPostKeepsTheWindowOpenWithItsEdits)
{
    const int id = newWork(QStringLiteral("Refus"));
    // Makes the database itself refuse the row. The text -5 converts to a number without trouble,
    // so the failure comes from the post and not from reading the editor.
    db.exec(QStringLiteral("ALTER TABLE exploitations_pubs ADD CONSTRAINT duree_positive CHECK (duree >= 0)"));
    auto work = openWork(id);
    TFExploitationPub *w = work->frmPubs->InsertClick();
    type(w, "titrespot", QStringLiteral("Négatif"));
    type(w, "duree", QStringLiteral("-5"));
    // Both ways of saving are tried on the same window, which works because a refusal leaves it
    // open with its edits.
    for (const char *how : {"Ok", "close, Yes"}) {
        SCOPED_TRACE(how);
        Dialogs::resetScript();
        if (QLatin1String(how) == QLatin1String("Ok")) {
            w->BOk->click();
        } else {
            Dialogs::queueAnswer(QStringLiteral("Yes"));
            EXPECT_FALSE(w->close());
        }
        pump();
        EXPECT_EQ(pubWindows(), QList<TFExploitationPub *>{w});
        ASSERT_FALSE(Dialogs::shown().isEmpty());
        // The last entry is examined because the close path shows its question before the error
        // message.
        EXPECT_EQ(Dialogs::shown().last().kind, "message");
        EXPECT_TRUE(w->HasPendingEdits());
        EXPECT_EQ(shown(w, "duree"), "-5");
        EXPECT_EQ(count(id), 0);
    }
    // Corrected, the same window stores the exploitation.
    type(w, "duree", QStringLiteral("5"));
    w->BOk->click();
    pump();
    EXPECT_TRUE(pubWindows().isEmpty());
    // A single row here also proves that neither refused attempt left one behind.
    EXPECT_EQ(pubs(id, QStringLiteral("titrespot, duree")), "Négatif|5");
}

TEST_F(AdvertisingTest, DeletionAsksFirstAndCancelKeepsTheRow)
{
    const int id = newWork(QStringLiteral("Suppression"));
    newPub(id, QStringLiteral("titrespot='A'"));
    const int b = newPub(id, QStringLiteral("titrespot='B'"));
    auto work = openWork(id);
    TfrmFicheOeuvrePubs *f = work->frmPubs;
    // Deletion acts on the focused row, so B is focused first and A must be the one that survives.
    ASSERT_TRUE(f->gExploitPub->locate(QStringLiteral("id_exploit_pub"), b));
    for (const char *answer : {"Cancel", "No"}) {
        Dialogs::resetScript();
        Dialogs::queueAnswer(QLatin1String(answer));
        EXPECT_FALSE(f->DeleteClick()) << answer;
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{kDeleteQuestion});
        EXPECT_EQ(pubs(id), "A ; B");
    }
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    // This time the command goes through the navigator's button instead of a direct DeleteClick(),
    // which also checks that the button is connected to the deletion.
    f->gExploitPub->navigator()->click(GridNavigator::Delete);
    EXPECT_EQ(pubs(id), "A");
    // No RefreshClick() is needed here: a deletion made from the list shows at once, unlike a save
    // made in an exploitation window.
    EXPECT_EQ(gridRows(f), 1);
    // The remaining row takes the focus, so the list's commands go on acting.
    EXPECT_EQ(f->gExploitPub->focusedValue(QStringLiteral("titrespot")).toString(), "A");
}

TEST_F(AdvertisingTest, DuplicateCopiesTheFocusedRowOnTheServerAndOpensTheCopy)
{
    const int id = newWork(QStringLiteral("Copie"));
    auto work = openWork(id);
    TfrmFicheOeuvrePubs *f = work->frmPubs;
    GridNavigator *nav = f->gExploitPub->navigator();
    // An empty list has nothing to copy.
    EXPECT_FALSE(nav->isButtonEnabled(f->NavBtn_Duplicate));
    // Called directly, past the disabled button, the handler must still cope with an empty list
    // and return no window.
    EXPECT_EQ(f->DuplicateClick(), nullptr);

    // newPub() cuts at ';', so the commas in 'FR,BE' and 'F1,F2' stay inside their values. creator
    // and created get old values on purpose: if the copy took them over, the check on its author
    // and time would fail.
    const QString content = QStringLiteral(
        "editeur='E'; titrespot='S'; titrecampagne='C'; agence='A'; periode='P'; media='M'; territoires='FR,BE'; "
        "dateautorisation='2023-01-02'; duree=45; montant=99.5; codesfilms='F1,F2'; codesarpp='R1'; notes='N'; "
        "cocv='X1'; creator='autrefois'; created='2001-01-01'");
    const int pub = newPub(id, content);
    f->RefreshClick();
    EXPECT_TRUE(nav->isButtonEnabled(f->NavBtn_Duplicate));

    nav->click(f->NavBtn_Duplicate);
    const QList<TFExploitationPub *> windows = pubWindows();
    ASSERT_EQ(windows.size(), 1);
    // The copy is the row inserted last, so it has the highest id.
    const int copy = db.scalar(QStringLiteral("SELECT max(id_exploit_pub) FROM exploitations_pubs")).toInt();
    EXPECT_NE(copy, pub);
    EXPECT_EQ(windows.first()->LIdExploitPub->text(), QString::number(copy));
    // Duplicating reads the list again by itself, so both rows are there without a RefreshClick().
    EXPECT_EQ(gridRows(f), 2);
    const QString columns = QStringLiteral("idoeu, editeur, titrespot, titrecampagne, agence, periode, media, "
                                           "territoires, dateautorisation, duree, montant, codesfilms, codesarpp, "
                                           "notes, cocv");
    const QString one = db.scalar(
        QStringLiteral("SELECT concat_ws('|', %1) FROM exploitations_pubs WHERE id_exploit_pub=%2").arg(columns).arg(pub));
    // Source and copy must give the same text, so the expected string is the source row twice. The
    // column list leaves out the id, creator and created, which belong to each row.
    EXPECT_EQ(pubs(id, columns), one + QStringLiteral(" ; ") + one);
    // The copy must carry the current session's user and a time within the last hour, not
    // 'autrefois' and 2001. The cast to text makes the result read "true", where concat_ws in
    // pubs() would print t.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT (creator=SESSION_USER AND created > now() - interval '1 hour')::text "
                                       "FROM exploitations_pubs WHERE id_exploit_pub=%1")
                            .arg(copy)),
              "true");

    // Emptied elsewhere, the list disables the copy at its next reading.
    db.exec(QStringLiteral("DELETE FROM exploitations_pubs"));
    f->RefreshClick();
    EXPECT_FALSE(nav->isButtonEnabled(f->NavBtn_Duplicate));
}

TEST_F(AdvertisingTest, TwoWindowsOpenAtOnceEachSaveTheirOwnRowAndTheListWaitsForItsRefresh)
{
    const int id = newWork(QStringLiteral("Deux"));
    const int a = newPub(id, QStringLiteral("titrespot='A'"));
    const int b = newPub(id, QStringLiteral("titrespot='B'"));
    auto work = openWork(id);
    TfrmFicheOeuvrePubs *f = work->frmPubs;
    ASSERT_TRUE(f->gExploitPub->locate(QStringLiteral("id_exploit_pub"), a));
    f->gExploitPub->navigator()->click(GridNavigator::Edit);
    ASSERT_TRUE(f->gExploitPub->locate(QStringLiteral("id_exploit_pub"), b));
    // The second window is opened by a double click, emitted by hand with the focused source row,
    // so both ways of opening a row are covered.
    Q_EMIT f->gExploitPub->cellDoubleClicked(f->gExploitPub->focusedSourceRow(), QStringLiteral("titrespot"));
    const QList<TFExploitationPub *> windows = pubWindows();
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows.at(0)->LIdExploitPub->text(), QString::number(a));
    EXPECT_EQ(windows.at(1)->LIdExploitPub->text(), QString::number(b));

    type(windows.at(0), "titrespot", QStringLiteral("A2"));
    type(windows.at(1), "titrespot", QStringLiteral("B2"));
    // The windows are saved in the reverse of their opening order. "A ; B2" after the first save
    // shows that it wrote its own row and left the other window's edit unsaved.
    windows.at(1)->BOkClick();
    EXPECT_EQ(pubs(id), "A ; B2");
    windows.at(0)->BOkClick();
    EXPECT_EQ(pubs(id), "A2 ; B2");
    pump();
    EXPECT_TRUE(pubWindows().isEmpty());

    const int spot = f->gExploitPub->columnOf(QStringLiteral("titrespot"));
    // Reads the titles from the grid's model, not from the table, to show what the user would see
    // in the list.
    auto listed = [&] {
        QStringList out;
        for (int r = 0; r < gridRows(f); ++r)
            out << f->gExploitPub->model()->index(r, spot).data().toString();
        return out;
    };
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    // Every activation of the tab reads the list again.
    work->pcMain->setCurrentWidget(work->tsCodes);
    work->pcMain->setCurrentWidget(work->tsPubs);
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("A2"), QStringLiteral("B2")}));
}

TEST_F(AdvertisingTest, TheListShowsItsColumnsReadOnlyAndSearchesAsTheUserTypes)
{
    const int id = newWork(QStringLiteral("Liste"));
    newPub(id, QStringLiteral("editeur='Alpha'"));
    newPub(id, QStringLiteral("editeur='Bravo'"));
    newPub(id, QStringLiteral("editeur='Brume'"));
    auto work = openWork(id);
    DataGrid *g = work->frmPubs->gExploitPub;
    QStringList visible;
    // The captions come out in the order of this array, not of the grid. Of the twelve fields,
    // periode, territoires, id_exploit_pub and notes must be hidden, which leaves the eight
    // captions expected below.
    for (const char *field : {"dateautorisation", "editeur", "titrespot", "titrecampagne", "agence", "media",
                              "montant", "periode", "territoires", "duree", "id_exploit_pub", "notes"})
        if (g->isColumnVisible(QLatin1String(field)))
            visible << g->columnDef(QLatin1String(field)).caption;
    EXPECT_EQ(visible, (QStringList{"Date", "Editeur", "Spot", "Campagne", "Agence/Client", "Media", "Montant",
                                    "Durée"}));
    // Both fields are hidden, but periode stays customizable while notes does not.
    EXPECT_TRUE(g->columnDef(QStringLiteral("periode")).customizable);
    EXPECT_FALSE(g->columnDef(QStringLiteral("notes")).customizable);
    EXPECT_FALSE(g->isEditable());
    EXPECT_FALSE(g->isGroupByBoxVisible());

    QTableView *view = g->view();
    view->setFocus();
    // Puts the current cell in the editeur column, on the first row, so the search has to move the
    // focus to reach its match.
    view->setCurrentIndex(view->model()->index(0, g->columnOf(QStringLiteral("editeur"))));
    // "br" still fits both Bravo and Brume; the third letter decides. The lower-case text must
    // also match the capital B.
    QTest::keyClicks(view, QStringLiteral("bru"));
    EXPECT_EQ(g->focusedValue(QStringLiteral("editeur")).toString(), "Brume");
    EXPECT_EQ(count(id), 3);
}

TEST_F(AdvertisingTest, TheTabIsAskedSecondAtCloseAndItsCancelStopsTheOtherQuestions)
{
    const int id = newWork(QStringLiteral("Questions"));
    // Both rows are inserted before the work window opens, so its queries can find them when they
    // are read.
    newPub(id, QStringLiteral("titrespot='Q1'"));
    db.exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code) VALUES (%1, 'ISWC', 'C1')").arg(id));
    auto work = openWork(id);
    work->pcMain->setCurrentWidget(work->tsCodes);
    // The rows are edited directly in the two queries, without an exploitation window, so that
    // each tab has its own unsaved change when the work closes.
    for (kest::db::PgQuery *q : {work->frmPubs->qExploitPub, work->frmCodes->qCodes}) {
        q->first();
        q->edit();
    }
    work->frmPubs->qExploitPub->setValue(QStringLiteral("titrespot"), QStringLiteral("Q2"));
    work->frmCodes->qCodes->setValue(QStringLiteral("code"), QStringLiteral("C2"));

    // One answer is queued and one question must appear: Cancel ends the close before the codes
    // are asked about. Both edits stay pending, since the second close asks both questions.
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    EXPECT_FALSE(work->close());
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{kFrameQuestion});

    Dialogs::resetScript();
    // Answers are used in the order of the questions: Yes saves the exploitation, No drops the
    // code. The table must then hold Q2 but still C1, which shows that each answer affects its own
    // tab alone.
    Dialogs::queueAnswers({QStringLiteral("Yes"), QStringLiteral("No")});
    EXPECT_TRUE(work->close());
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{kFrameQuestion, kCodesQuestion}));
    EXPECT_EQ(pubs(id), "Q2");
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT code FROM codesoeuvres WHERE idoeu=%1").arg(id)), "C1");
}
