#include "RecordsFixture.h"

#include "groups/LettrageOeuvre.h"
#include "platform/db/DatasetModel.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/LookupComboBox.h"
#include "records/frameFicheOeuvreCopyright11.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>

using kest::groups::LettrageSemiAutoOeuvre;
using kest::groups::TFLettrageOeuvre;
using kest::records::TfrmFicheOeuvreCopyright11;
using kest::ui::Dialogs;

namespace {

class CopyrightTabTest : public kest::test::RecordsTest
{
protected:
    // Instanciate takes no argument and works from the id given just before, so SetUniqueId has to
    // come first. The caller owns the frame, which has no parent.
    std::unique_ptr<TfrmFicheOeuvreCopyright11> frame(int idoeu)
    {
        auto f = std::make_unique<TfrmFicheOeuvreCopyright11>();
        f->SetUniqueId(idoeu);
        f->Instanciate();
        return f;
    }

    // Evaluates an SQL expression on every line of the work and returns the values in idcopyright
    // order, which the tests treat as the order of insertion. string_agg skips NULL, so COALESCE
    // turns it into "-" to keep one entry per line. The result is split on spaces, so the
    // expression must not yield text that contains one: "A", NULL, "B" comes back as A, -, B.
    QStringList column(int idoeu, const QString &expression) const
    {
        QStringList out;
        const QString joined = db.scalar(
            QStringLiteral("SELECT string_agg(COALESCE((%1)::TEXT,'-'), ' ' ORDER BY idcopyright) FROM copyrightad "
                           "WHERE idoeu=%2")
                .arg(expression)
                .arg(idoeu));
        // string_agg over no rows is NULL, which reaches the test as the text "<null>"; a work
        // without lines therefore gives an empty list and not a list of one odd value.
        return joined == u"<null>" ? out : joined.split(QLatin1Char(' '));
    }

    // Puts the frame on the line that the buttons will act on. It returns void because ASSERT_TRUE
    // needs that, and a failed locate ends this helper alone while the calling test goes on.
    static void focus(TfrmFicheOeuvreCopyright11 &f, int idcopyright)
    {
        ASSERT_TRUE(f.gCopyright->locate(QStringLiteral("idcopyright"), idcopyright));
    }
};

} // namespace

// Checks the three states of a footer: a total of 100, another total, and no total because the
// column holds no value.
TEST_F(CopyrightTabTest, FooterTotalsAreRedWhenTheyAreNot100)
{
    const int ad = newHolder(QStringLiteral("A"));
    const int halves = newWork(QStringLiteral("Moitiés"));
    // perfowned is filled on two of the three lines and still makes 50 + 50 = 100, so an empty
    // value counts for nothing in the sum.
    newLine(halves, ad, QStringLiteral("A"), QStringLiteral("perfowned=50, mechowned=33.34"));
    newLine(halves, ad, QStringLiteral("C"), QStringLiteral("perfowned=50, mechowned=33.33"));
    newLine(halves, ad, QStringLiteral("E"), QStringLiteral("mechowned=33.33, qpdepsacem=0"));
    auto f = frame(halves);
    EXPECT_EQ(f->gCopyright->footerText(QStringLiteral("perfowned")), QStringLiteral("100,00 %"));
    EXPECT_FALSE(f->gCopyright->footerStyle(QStringLiteral("perfowned")).has_value());
    // 33.34 + 33.33 + 33.33 carries binary noise and still makes 100.
    EXPECT_FALSE(f->gCopyright->footerStyle(QStringLiteral("mechowned")).has_value());
    // One line holds an explicit 0 and the others nothing. That is a total of 0, which differs
    // from 100 and is coloured, unlike a column with no value at all.
    ASSERT_TRUE(f->gCopyright->footerStyle(QStringLiteral("qpdepsacem")).has_value());
    EXPECT_EQ(f->gCopyright->footerText(QStringLiteral("qpdepsacem")), QStringLiteral("0,00 %"));
    // A column without any value shows nothing and is not red.
    EXPECT_TRUE(f->gCopyright->footerText(QStringLiteral("syncowned")).isEmpty());
    EXPECT_FALSE(f->gCopyright->footerStyle(QStringLiteral("syncowned")).has_value());

    // 3 × 33.33 = 99.99. The tolerance that absorbs binary noise must stay below one hundredth, or
    // this real gap would pass for 100.
    const int thirds = newWork(QStringLiteral("Tiers"));
    for (const char *role : {"A", "C", "E"})
        newLine(thirds, ad, QString::fromLatin1(role), QStringLiteral("perfowned=33.33"));
    auto t = frame(thirds);
    EXPECT_EQ(t->gCopyright->footerText(QStringLiteral("perfowned")), QStringLiteral("99,99 %"));
    const std::optional<kest::ui::CellStyle> red = t->gCopyright->footerStyle(QStringLiteral("perfowned"));
    ASSERT_TRUE(red.has_value());
    EXPECT_EQ(red->textColor->red(), 200);

    // With no lines at all the footers stay blank; showing "0,00 %" in red would flag a work that
    // has nothing to add up yet.
    auto empty = frame(newWork(QStringLiteral("Vide")));
    for (const char *field : {"perfowned", "mechowned", "qpdepsacem"}) {
        EXPECT_TRUE(empty->gCopyright->footerText(QLatin1String(field)).isEmpty());
        EXPECT_FALSE(empty->gCopyright->footerStyle(QLatin1String(field)).has_value());
    }
}

// Halving changes the line and inserts its copy. The test covers the refusal of the question, the
// rounding of the halves and a failure between the two writes.
TEST_F(CopyrightTabTest, HalvingSplitsALineInTwoInOneTransaction)
{
    const int id = newWork(QStringLiteral("Dédoubler"));
    // The values are chosen for their halves: 33.33 gives 16.665, which falls between two
    // hundredths, and 0.01 gives 0.005, which is stored as 0. The others, such as 7 giving 3.5,
    // divide exactly.
    const int line = newLine(id, newHolder(QStringLiteral("X")), QStringLiteral("E"),
                             QStringLiteral("qpdepsacem=33.33, qpdrmsacem=50, qpphonosacem=1, mechowned=33.33, "
                                            "perfowned=20, syncowned=100, mechcoll=10, perfcoll=0.01, synccoll=3, "
                                            "qpspecialsplitrate=7"));
    auto f = frame(id);
    focus(*f, line);
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    f->HalveClick();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Dédoubler l'acteur sélectionné"});
    EXPECT_EQ(Dialogs::shown().first().buttons, Dialogs::Buttons::YesCancel);
    EXPECT_EQ(column(id, QStringLiteral("qpdepsacem")), QStringList{"33.33"});

    Dialogs::queueAnswer(QStringLiteral("Yes"));
    f->HalveClick();
    // The expected half comes from the server's own arrondis function, because 16.665 has no exact
    // binary form and a figure worked out here could round the other way.
    const QString half = db.scalar(QStringLiteral("SELECT arrondis(16.665::float8)"));
    EXPECT_EQ(column(id, QStringLiteral("qpdepsacem")), (QStringList{half, half}));
    EXPECT_EQ(column(id, QStringLiteral("mechowned")), (QStringList{half, half}));
    EXPECT_EQ(column(id, QStringLiteral("qpdrmsacem||'/'||qpphonosacem||'/'||perfowned||'/'||syncowned||'/'||"
                                        "mechcoll||'/'||perfcoll||'/'||synccoll||'/'||qpspecialsplitrate")),
              (QStringList{"25/0.5/10/50/5/0/1.5/3.5", "25/0.5/10/50/5/0/1.5/3.5"}));
    EXPECT_EQ(f->qCopyright->recordCount(), 2);

    // A copy the server refuses leaves the line as it was, not halved alone.
    db.exec("CREATE FUNCTION refuse_copy() RETURNS trigger LANGUAGE plpgsql AS "
            "$$BEGIN RAISE EXCEPTION 'copie refusée'; END$$");
    // The trigger fires on INSERT alone, so the update that halves the line goes through and the
    // copy fails after it. Both must share one transaction for the first write to be undone.
    db.exec("CREATE TRIGGER refuse BEFORE INSERT ON copyrightad FOR EACH ROW EXECUTE FUNCTION refuse_copy()");
    Dialogs::resetScript();
    focus(*f, line);
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    EXPECT_THROW(f->HalveClick(), kest::db::DbError);
    // Still two lines at the earlier half: neither a third line nor one halved a second time has
    // been kept.
    EXPECT_EQ(column(id, QStringLiteral("qpdepsacem")), (QStringList{half, half}));
    // PostgreSQL refuses further statements in a failed transaction until it is rolled back, so
    // one left open here would block the whole connection.
    EXPECT_FALSE(module->dm->PgConnection1->inTransaction());
}

// The stored share is 40 and the pending one 45. Finding 45 on both lines proves that the edit was
// posted before the copy was made.
TEST_F(CopyrightTabTest, DuplicatingSavesThePendingEditFirst)
{
    const int id = newWork(QStringLiteral("Dupliquer"));
    const int line = newLine(id, newHolder(QStringLiteral("Y")), QStringLiteral("A"), QStringLiteral("perfowned=40"));
    // An old date and a foreign creator mark the source line, so that the copy can be told apart
    // by the fresh values it must receive.
    db.exec(QStringLiteral("UPDATE copyrightad SET created='2001-01-01', creator='someone' WHERE idcopyright=%1").arg(line));
    auto f = frame(id);
    focus(*f, line);
    f->qCopyright->edit();
    f->qCopyright->setValue(QStringLiteral("perfowned"), 45.0);
    f->DuplicateClick();
    EXPECT_EQ(column(id, QStringLiteral("perfowned")), (QStringList{"45", "45"}));
    // The first entry is the source, which keeps its creator, and the second is the copy, stamped
    // with the session's user instead of inheriting "someone".
    EXPECT_EQ(column(id, QStringLiteral("creator = SESSION_USER")), (QStringList{"false", "true"}));
    EXPECT_EQ(column(id, QStringLiteral("created > '2001-01-02'")), (QStringList{"false", "true"}));
    EXPECT_EQ(f->qCopyright->recordCount(), 2);

    // Without a focused line the buttons do nothing.
    auto none = frame(newWork(QStringLiteral("Sans lignes")));
    // HalveClick has to look for a line before it asks its question, otherwise a box would appear
    // here with nothing to halve.
    none->DuplicateClick();
    none->HalveClick();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

// Writes a name straight into the holder column through the dataset model, which is the path an
// editor takes when it commits, without needing a visible grid.
TEST_F(CopyrightTabTest, ANameThatNoHolderBearsCreatesOneOnYesOnly)
{
    const int id = newWork(QStringLiteral("Acteurs"));
    const int line = newLine(id, newHolder(QStringLiteral("Connu")), QStringLiteral("A"));
    auto f = frame(id);
    // recNo counts from 1 and model rows from 0.
    const int row = f->qCopyright->recNo() - 1;
    const QModelIndex cell = f->dsCopyright->index(row, f->qCopyright->fieldIndex(QStringLiteral("idad")));
    const QString before = column(id, QStringLiteral("idad")).join(QString());

    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    // The column stores an id, so a text that matches no holder can be accepted only by creating
    // one. On Cancel setData reports failure and the field keeps its former id.
    EXPECT_FALSE(f->dsCopyright->setData(cell, QStringLiteral("Nouvel Auteur"), Qt::EditRole));
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Voulez-vous créer un nouvel acteur \"Nouvel Auteur\" ?"});
    EXPECT_EQ(Dialogs::shown().first().buttons, Dialogs::Buttons::YesCancel);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM ad WHERE nom='Nouvel Auteur'"), "0");
    EXPECT_EQ(f->qCopyright->field(QStringLiteral("idad")).asString(), before);

    Dialogs::queueAnswer(QStringLiteral("Yes"));
    EXPECT_TRUE(f->dsCopyright->setData(cell, QStringLiteral("Nouvel Auteur"), Qt::EditRole));
    const QString created = db.scalar("SELECT idad FROM ad WHERE nom='Nouvel Auteur'");
    // Accepting the name creates the holder at once but only changes the pending line; the link
    // between the two reaches the table with this post.
    f->qCopyright->post();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT idad FROM copyrightad WHERE idcopyright=%1").arg(line)), created);
    // The shared list knows the new holder, so the cell shows its name.
    EXPECT_TRUE(module->dm->qluAdRoy->locate(QStringLiteral("idad"), created.toInt()));
}

TEST_F(CopyrightTabTest, ANewHolderTypedInTheGridIsAskedForHoweverTheCellIsLeft)
{
    // Tab, Return, a click on another cell and the navigator's post all ask the
    // question and put the new holder on the line.
    enum class Leave { Tab, Return, Click, Post };
    const std::pair<const char *, Leave> ways[] = {
        {"tab", Leave::Tab}, {"return", Leave::Return}, {"click", Leave::Click}, {"post", Leave::Post}};
    int n = 0;
    for (const auto &[name, leave] : ways) {
        SCOPED_TRACE(name);
        // Drops the text shown in the previous round, since the check below expects exactly one
        // question.
        Dialogs::resetScript();
        const int id = newWork(QStringLiteral("Saisie %1").arg(name));
        const int line = newLine(id, newHolder(QStringLiteral("Connu")), QStringLiteral("A"));
        auto f = frame(id);
        f->resize(1200, 400);
        f->show();
        QTableView *view = f->gCopyright->view();
        // The dataset's row and the grid's row are two numberings, so the record number is first
        // made zero-based and then mapped to the grid.
        const int row = f->gCopyright->gridRowOf(f->qCopyright->recNo() - 1);
        const QModelIndex cell = view->model()->index(row, f->gCopyright->columnOf(QStringLiteral("idad")));
        view->setCurrentIndex(cell);
        view->edit(cell);
        // Lets the editor appear and take the focus before it is looked up.
        QApplication::processEvents();
        QWidget *typing = QApplication::focusWidget();
        ASSERT_NE(typing, nullptr);
        // Without this check the keys could go to a widget outside the grid and the test would
        // fail later for an unclear reason.
        ASSERT_TRUE(view->viewport()->isAncestorOf(typing));
        // A new name per round is needed: the holder created by the previous one exists by now, so
        // typing it again would raise no question.
        const QString holder = QStringLiteral("Auteur Nouveau %1").arg(++n);
        auto *edit = qobject_cast<QLineEdit *>(typing);
        // The editor may be a combo box, whose text is selected through its inner line edit.
        if (auto *combo = qobject_cast<QComboBox *>(typing))
            edit = combo->lineEdit();
        ASSERT_NE(edit, nullptr);
        // The cell opens with the present holder's name; selecting it makes the typed text replace
        // it instead of being added to it.
        edit->selectAll();
        QTest::keyClicks(typing, holder);
        // Leaving the cell is what raises the question, so the answer must be waiting before the
        // switch.
        Dialogs::queueAnswer(QStringLiteral("Yes"));
        switch (leave) {
        case Leave::Tab: QTest::keyClick(typing, Qt::Key_Tab); break;
        case Leave::Return: QTest::keyClick(typing, Qt::Key_Return); break;
        case Leave::Click: {
            // The click lands on another column of the same row, which leaves the cell without
            // leaving the line.
            const QModelIndex other = view->model()->index(row, f->gCopyright->columnOf(QStringLiteral("lettrage")));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(other).center());
            break;
        }
        case Leave::Post: f->gCopyright->navigator()->click(kest::ui::GridNavigator::Post); break;
        }
        QApplication::processEvents();
        EXPECT_EQ(Dialogs::shownTexts(),
                  QStringList{QStringLiteral("Voulez-vous créer un nouvel acteur \"%1\" ?").arg(holder)});
        const QString created = db.scalar(QStringLiteral("SELECT idad FROM ad WHERE nom=%1").arg(literal(holder)));
        ASSERT_NE(created, "<null>");
        // The navigator's button has already written the line, while the other ways may leave it
        // pending. Posting only outside Browse covers both.
        if (f->qCopyright->state() != kest::db::DatasetState::Browse)
            f->qCopyright->post();
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT idad FROM copyrightad WHERE idcopyright=%1").arg(line)), created);
    }
}

// Opens the editor of a cell in the grid and reads the header of its drop-down list, counting only
// the columns that are not hidden.
TEST_F(CopyrightTabTest, TheRoleDropDownShowsItsColumnCaptions)
{
    const int id = newWork(QStringLiteral("Rôles"));
    newLine(id, newHolder(QStringLiteral("R")), QStringLiteral("A"));
    auto f = frame(id);
    f->show();
    QTableView *view = f->gCopyright->view();
    const int row = f->gCopyright->gridRowOf(f->qCopyright->recNo() - 1);
    const QModelIndex cell = view->model()->index(row, f->gCopyright->columnOf(QStringLiteral("role")));
    view->setCurrentIndex(cell);
    view->edit(cell);
    auto *combo = view->viewport()->findChild<kest::ui::LookupComboBox *>();
    ASSERT_NE(combo, nullptr);
    auto *table = qobject_cast<QTableView *>(combo->view());
    ASSERT_NE(table, nullptr);
    QStringList shown;
    for (int c = 0; c < table->model()->columnCount(); ++c)
        if (!table->isColumnHidden(c))
            shown << table->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(shown, (QStringList{"Rôle", "Libellé"}));
    // A drop-down of one field (the holder's name) has no header at all.
    const QModelIndex holder = view->model()->index(row, f->gCopyright->columnOf(QStringLiteral("idad")));
    view->setCurrentIndex(holder);
    view->edit(holder);
    QApplication::processEvents();
    bool anyHeader = false;
    // The role's combo box may still exist beside the holder's, so the visible ones are tested and
    // one header found is enough to keep the flag set.
    for (auto *c : view->viewport()->findChildren<kest::ui::LookupComboBox *>())
        if (c->isVisible() && qobject_cast<QTableView *>(c->view()))
            anyHeader = qobject_cast<QTableView *>(c->view())->horizontalHeader()->isVisible() || anyHeader;
    EXPECT_FALSE(anyHeader);
}

// ---------------------------------------------------------------- chain letters

TEST_F(CopyrightTabTest, LetteringWhereTheCaseIsClear)
{
    struct Line {
        const char *role;
        bool controlled;
        const char *letter; // "" for none
    };
    // One work per case. In the first, the sole publisher is controlled: the controlled lines E
    // and A share letter A, the uncontrolled C gets B, and the old Z disappears.
    struct Case {
        const char *name;
        bool alpha;
        QList<Line> lines;
        const char *expected; // letters in line order, "-" for none
    } cases[] = {
        {"one controlled publisher: controlled A, others B, old letters replaced", true,
         {{"E", true, "Z"}, {"A", true, ""}, {"C", false, ""}}, "A A B"},
        {"the same in digits", false, {{"E", true, ""}, {"A", true, ""}, {"C", false, ""}}, "1 1 2"},
        {"all uncontrolled, one letter in use: the unlettered line takes it", true,
         {{"A", false, "C"}, {"C", false, "C"}, {"E", false, " "}}, "C C C"},
        {"all controlled, none lettered, one publisher", true, {{"E", true, ""}, {"A", true, ""}}, "A A"},
        {"mixed, no publisher, none lettered: two statements", true,
         {{"A", true, ""}, {"C", false, ""}, {"AR", false, ""}}, "A B B"},
        {"every line lettered: nothing changes", true, {{"E", true, "X"}, {"A", false, "Y"}}, "X Y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The setting that picks letters or digits is changed directly in the table, so the
        // configuration dataset must be refreshed before the lettering reads it.
        db.exec(QStringLiteral("UPDATE config SET lettragealpha=%1").arg(c.alpha ? "TRUE" : "FALSE"));
        module->dm->fCfg->refresh();
        const int id = newWork(QString::fromLatin1(c.name));
        const int ad = newHolder(QStringLiteral("L"));
        // An empty string in the case becomes NULL, whereas " " is stored as a blank; both have to
        // count as no letter.
        for (const Line &l : c.lines)
            newLine(id, ad, QString::fromLatin1(l.role),
                    QStringLiteral("iscontrolled=%1, lettrage=%2")
                        .arg(l.controlled ? "TRUE" : "FALSE",
                             *l.letter ? literal(QString::fromLatin1(l.letter)) : QStringLiteral("NULL")));
        EXPECT_EQ(LettrageSemiAutoOeuvre(id), kest::groups::LettrageDone);
        // Trimming and NULLIF bring a blank and a NULL to the same "-", and keep spaces out of a
        // result that is split on them.
        EXPECT_EQ(column(id, QStringLiteral("NULLIF(TRIM(lettrage),'')")).join(QLatin1Char(' ')),
                  QString::fromLatin1(c.expected));
    }
    EXPECT_EQ(LettrageSemiAutoOeuvre(newWork(QStringLiteral("sans lignes"))), kest::groups::LettrageDone);
}

// Two controlled publishers with no letters leave no single answer, so the user has to decide in
// the dialog.
TEST_F(CopyrightTabTest, UnclearLetteringOpensTheDialog)
{
    db.exec("UPDATE config SET lettragealpha=TRUE");
    module->dm->fCfg->refresh();
    const int id = newWork(QStringLiteral("Deux éditeurs"));
    const int ad = newHolder(QStringLiteral("Ed"));
    const int first = newLine(id, ad, QStringLiteral("E"), QStringLiteral("iscontrolled=TRUE"));
    newLine(id, ad, QStringLiteral("E"), QStringLiteral("iscontrolled=TRUE"));

    // The dialog puts letters at once; "Terminé" gives 1 and the tab re-reads.
    QTimer::singleShot(0, [first] {
        auto *dlg = qobject_cast<TFLettrageOeuvre *>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->ButtonLetters(), (QStringList{"A", "B", "C", "1", "2", "3"}));
        dlg->gCopyright->locate(QStringLiteral("idcopyright"), first);
        // Buttons are counted from 1, so 2 is the second text of the list checked above.
        dlg->ActionButtonClick(2); // "B"
        dlg->bFinishClick();
    });
    auto f = frame(id);
    f->LettrageAutoClick();
    EXPECT_EQ(column(id, QStringLiteral("lettrage")), (QStringList{"B", "-"}));
    ASSERT_TRUE(f->qCopyright->locate(QStringLiteral("idcopyright"), first));
    EXPECT_EQ(f->qCopyright->field(QStringLiteral("lettrage")).asString(), "B"); // re-read

    // "Arrêter" gives 3; "Effacer les lettrages" clears every line.
    QTimer::singleShot(0, [] {
        auto *dlg = qobject_cast<TFLettrageOeuvre *>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->bClearChainClick();
        dlg->bStopClick();
    });
    // Stopping is not undoing: the letters were cleared in the table as soon as the button was
    // pressed, and they stay cleared.
    EXPECT_EQ(LettrageSemiAutoOeuvre(id), kest::groups::LettrageStopped);
    EXPECT_EQ(column(id, QStringLiteral("lettrage")), (QStringList{"-", "-"}));
}

TEST(LettrageDialog, OffersUsedLettersThenThreeNewOfEach)
{
    EXPECT_EQ(TFLettrageOeuvre::LettersFor({"A", "B", "C"}), (QStringList{"A", "B", "C", "D", "E", "F", "1", "2", "3"}));
    // Letters in use come first, trimmed and without repeats. The new ones skip what is taken: 2
    // is in use, so the digits go on with 1, 3, 4, while the small b does not rule out the capital
    // B.
    EXPECT_EQ(TFLettrageOeuvre::LettersFor({"2", "b ", "2"}), (QStringList{"2", "b", "A", "B", "C", "1", "3", "4"}));
    EXPECT_EQ(TFLettrageOeuvre::LettersFor({}), (QStringList{"A", "B", "C", "1", "2", "3"}));
}

TEST_F(CopyrightTabTest, TheTicksOfALineToggleByClickAndSpaceAndAreStored)
{
    const int id = newWork(QStringLiteral("Contrôlée"));
    const int line = newLine(id, newHolder(QStringLiteral("ÉDITEUR")), QStringLiteral("E"), QStringLiteral("perfowned=100"));
    auto f = frame(id);
    f->resize(1600, 400);
    f->show();
    kest::ui::DataGrid *grid = f->gCopyright;
    QTableView *view = grid->view();
    const int row = grid->gridRowOf(0);
    const QString stored = QStringLiteral("SELECT COALESCE(%1::TEXT, 'null') FROM copyrightad WHERE idcopyright=%2");
    // Closes any editor still open, then posts if the line is pending; a tick that has already
    // been written needs no second post.
    auto post = [&f] {
        f->gCopyright->commitEdit();
        if (f->qCopyright->state() != kest::db::DatasetState::Browse)
            f->qCopyright->post();
    };
    for (const char *name : {"iscontrolled", "iscoedmanager"}) {
        const QString field = QString::fromLatin1(name);
        SCOPED_TRACE(name);
        const QModelIndex cell = view->model()->index(row, grid->columnOf(field));
        ASSERT_TRUE(cell.flags() & Qt::ItemIsUserCheckable);
        // The click is aimed at the cell's rectangle, which has to lie inside the viewport to be
        // hit.
        view->scrollTo(cell);
        // A click ticks the box of a line whose value is still empty; the line is written.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
        post();
        EXPECT_EQ(db.scalar(stored.arg(field).arg(line)), "true");
        // Space on the focused cell unticks it.
        view->setCurrentIndex(cell);
        QTest::keyClick(view, Qt::Key_Space);
        post();
        EXPECT_EQ(db.scalar(stored.arg(field).arg(line)), "false");
    }
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}
