/*
 * Checks the shared message, question and merge windows at two levels: through their functions,
 * with scripted answers instead of a user, and on the window objects themselves by clicking their
 * buttons. Dialogs hands out queued answers in the order of the questions and records what would
 * have been shown, so a test queues first, calls next and reads the record last. The merge runs
 * against an in-memory database that logs its steps and can refuse the deletion, which lets the
 * tests follow the transaction to its commit or rollback. Markup conversion, the filling of empty
 * fields and the editor buttons are tested as plain functions, and a last test paints the windows.
 */
#include "core/Utils_UI.h"
#include "core/zelAskText.h"
#include "core/zelMerge.h"
#include "core/zelShowMessageUnit.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QDate>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardItemModel>

#include <gtest/gtest.h>

using kest::ui::Dialogs;
using namespace kest;

namespace {

// The script of Dialogs is static, so answers and records outlive a test. It is reset before each
// test, to drop what others left, and again after it, so that no unused answer reaches a later
// one.
class SharedDialogs : public ::testing::Test
{
protected:
    void SetUp() override { Dialogs::resetScript(); }
    void TearDown() override { Dialogs::resetScript(); }
};

/// Two tables of rows in memory with the statements the merge runs,
/// recording what it did.
class FakeMergeDb : public MergeDatabase
{
public:
    // Fields are found by position here: 0 is the id, which find(), postKept() and exec() compare,
    // and 1 is the name shown to the user.
    QList<MergeRecord> rows; // "ad": idad, nom, codeipi, small, amount
    QStringList log;
    // Makes exec() throw before it logs or removes anything, as a server that refuses the whole
    // statement would.
    bool failDelete = false;
    bool failCallbackWithText = false;

    // The rows follow the order of the ids in the list, so a scripted answer "0" means the first
    // id given by the caller. An id with no row still gets a line, with an empty name.
    std::unique_ptr<QAbstractItemModel> candidates(const QString &sql, const QString &list) override
    {
        log << "candidates " + QString(sql).replace("&list", list);
        auto m = std::make_unique<QStandardItemModel>(0, 2);
        m->setHorizontalHeaderLabels({"id", "name"});
        for (const QString &id : list.split(',')) {
            const MergeRecord *r = find(id.toInt());
            m->appendRow({new QStandardItem(id), new QStandardItem(r ? r->at(1).value.toString() : QString())});
            // Replaces the text the item was made with by a number, so that the id is read back as
            // an integer.
            m->setData(m->index(m->rowCount() - 1, 0), id.toInt(), Qt::EditRole);
        }
        return m;
    }
    void startTransaction() override
    {
        log << "begin";
        // The whole table is copied here and put back by rollback(); that is enough because the
        // tests open one transaction at a time.
        saved = rows;
    }
    void commit() override { log << "commit"; }
    void rollback() override
    {
        log << "rollback";
        rows = saved;
    }
    // Gives a copy, so what the merge fills in reaches the table only through postKept(). The id
    // must exist, since the pointer from find() is used unchecked.
    MergeRecord openKept(const QString &, int keep) override { return *find(keep); }
    // The row is found again by its id, so the merge must leave field 0 as it was.
    void postKept(const MergeRecord &row) override
    {
        log << "post";
        for (MergeRecord &r : rows)
            if (r.at(0).value == row.at(0).value)
                r = row;
    }
    // Keeps the order of the list, which decides whose value fills an empty field first: "1,2,3"
    // with 1 kept gives 2, then 3. As in openKept(), an unknown id is not allowed.
    QList<MergeRecord> others(const QString &, int keep, const QString &list) override
    {
        QList<MergeRecord> out;
        for (const QString &id : list.split(','))
            if (id.toInt() != keep)
                out.append(*find(id.toInt()));
        return out;
    }
    // The SQL is only logged, with its placeholders filled in; the removal works from keep and
    // list. For 1 and "1,2,3" it removes 2 and 3, and the kept row stays although its id is in the
    // list.
    void exec(const QString &sql, int keep, const QString &list) override
    {
        if (failDelete)
            throw MergeSqlError("23503", "update or delete on table \"ad\" violates foreign key constraint",
                                "Key (idad)=(2) is still referenced from table \"copyrightad\".");
        log << QString(sql).replace("&list", list).replace(":keep", QString::number(keep));
        rows.removeIf([&](const MergeRecord &r) {
            return list.split(',').contains(r.at(0).value.toString()) && r.at(0).value.toInt() != keep;
        });
    }

    // The pointer leads into rows, so it must not be held across a change of that list.
    const MergeRecord *find(int id) const
    {
        for (const MergeRecord &r : rows)
            if (r.at(0).value.toInt() == id)
                return &r;
        return nullptr;
    }

private:
    QList<MergeRecord> saved;
};

// An invalid QVariant stands for NULL. The small and amount fields have the two types that the
// merge must leave alone, so most cases can omit them.
MergeRecord actor(int id, const QVariant &nom, const QVariant &code, const QVariant &small = {},
                  const QVariant &amount = {})
{
    return {{"idad", MergeFieldType::Integer, id},
            {"nom", MergeFieldType::Text, nom},
            {"codeipi", MergeFieldType::Integer, code},
            {"small", MergeFieldType::SmallInteger, small},
            {"amount", MergeFieldType::Other, amount}};
}

const QString kCandidates = "SELECT idad AS id, nom AS name FROM ad WHERE idad in (&list)";
const QString kDelete = "DELETE FROM ad WHERE idad IN (&list) AND idad<>:keep";

// Fixes the texts and statements of one merge, so that a test varies only the database, the list
// and the step run during the merge.
bool mergeActors(FakeMergeDb &db, const QString &list, std::function<void(int, const QString &)> onMerge = {})
{
    return AskMerge(db, "Fusion d'acteurs", "Veuillez sélectionner l'acteur que vous souhaitez conserver.", list,
                    kCandidates, "SELECT * FROM ad WHERE idad=:id", "SELECT * FROM ad WHERE idad=:keep",
                    "SELECT * FROM ad WHERE idad IN (&list) AND idad<>:keep", kDelete, std::move(onMerge));
}

} // namespace

TEST_F(SharedDialogs, AskTextGivesTheTextOrEmpty)
{
    // The first question takes "Cancel" and the second "Pop rock". A cancelled AskText gives an
    // empty text, which its caller cannot tell from an empty answer.
    Dialogs::queueAnswers({"Cancel", "Pop rock"});
    EXPECT_EQ(AskText("Nouveau groupe", "Nom du groupe", ""), "");
    EXPECT_EQ(AskText("Nouveau groupe", "Nom du groupe", "Pop"), "Pop rock");
    // A cancelled question is recorded too, so both calls count.
    ASSERT_EQ(Dialogs::shown().size(), 2);
    EXPECT_EQ(Dialogs::shown().at(0).kind, "prompt");
    EXPECT_EQ(Dialogs::shown().at(0).caption, "Nouveau groupe");
    EXPECT_EQ(Dialogs::shown().at(0).text, "Nom du groupe");

    // The window itself: Ok on an untouched edit gives the default, Annuler nothing.
    TFAskText ok;
    // The window is used without being shown or run modally: setup() fills it, a click ends it and
    // answer() can then be read.
    ok.setup("Nouveau groupe", "Nom du groupe", "Pop");
    EXPECT_EQ(ok.BOk->text(), "Ok");
    EXPECT_EQ(ok.BCancel->text(), "Annuler");
    EXPECT_EQ(ok.liTextEdit->text(), "Nom du groupe");
    ok.BOk->click();
    EXPECT_EQ(ok.answer(), "Pop");
    TFAskText cancel;
    cancel.setup("c", "p", "Pop");
    cancel.BCancel->click();
    EXPECT_EQ(cancel.answer(), "");
}

TEST_F(SharedDialogs, AskMemoGivesTheLinesTypedOrNothing)
{
    Dialogs::queueAnswers({"Cancel", "Un\nDeux"});
    // Unlike AskText, the memo tells a cancel, which is nullopt, from an empty text accepted with
    // Ok.
    EXPECT_EQ(AskMemo("Dupliquer une œuvre", "Un titre par ligne"), std::nullopt);
    EXPECT_EQ(AskMemo("Dupliquer une œuvre", "Un titre par ligne"), std::optional<QString>("Un\nDeux"));
    ASSERT_EQ(Dialogs::shown().size(), 2);
    EXPECT_EQ(Dialogs::shown().at(0).caption, "Dupliquer une œuvre");
    EXPECT_EQ(Dialogs::shown().at(0).text, "Un titre par ligne");

    // The window itself: Ok gives the memo's text, even empty; Annuler nothing.
    TFAskMemo ok;
    ok.setup("c", "Un titre par ligne", "A\nB");
    EXPECT_EQ(ok.BOk->text(), "Ok");
    EXPECT_EQ(ok.BCancel->text(), "Annuler");
    EXPECT_EQ(ok.liMemo->text(), "Un titre par ligne");
    ok.BOk->click();
    EXPECT_EQ(ok.answer(), std::optional<QString>("A\nB"));
    TFAskMemo empty;
    empty.setup("c", "p", "");
    empty.BOk->click();
    EXPECT_EQ(empty.answer(), std::optional<QString>(""));
    TFAskMemo cancel;
    cancel.setup("c", "p", "A");
    cancel.BCancel->click();
    EXPECT_EQ(cancel.answer(), std::nullopt);

    // Lines as the memo counts them: a final line break ends the last line.
    const QList<QPair<QString, QStringList>> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"\n", {""}},
        {"a\r\n\r\n b ", {"a", "", " b "}},
        {"a\rb\n\n", {"a", "b", ""}},
    };
    // CR LF, CR and LF each count as one break, and spaces are kept. "a\rb\n\n" gives three lines:
    // the first LF ends "b" and the second ends an empty line, with nothing after it.
    for (const auto &[text, lines] : cases)
        EXPECT_EQ(MemoLines(text), lines) << text.toStdString();
}

TEST_F(SharedDialogs, ZelShowMessageShowsItsTextUnderTheMainWindowCaption)
{
    // This window is neither shown nor passed on; its title must be found by ZelShowMessage
    // itself.
    QMainWindow main;
    main.setWindowTitle("Le Kest - base kest");
    ZelShowMessage("[B]Attention[/B] : 3 œuvres");
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown().at(0).caption, "Le Kest - base kest");
    // The record holds the text with its tags; the conversion to rich text is checked on the
    // window's label below.
    EXPECT_EQ(Dialogs::shown().at(0).text, "[B]Attention[/B] : 3 œuvres");

    TFZelShowMessage window;
    window.setText("[COLOR=RED]Erreur[/COLOR]");
    EXPECT_EQ(window.Label1->text(), "<span style=\"color:#ff0000\">Erreur</span>");
    EXPECT_EQ(window.BOk->text(), "Ok");
}

TEST(ZelMarkup, TagsBecomeRichText)
{
    struct Case {
        const char *markup;
        const char *html;
    };
    // Text outside the tags is escaped, and so is the "&" in a link. A tag left open is closed at
    // the end, while an unknown tag, a stray closing tag or a colour that is not one stays in the
    // text as typed.
    const Case cases[] = {
        {"[B]gras[/B] et [i]penché[/i]", "<b>gras</b> et <i>penché</i>"},
        {"[COLOR=#00ff00]vert[/COLOR]", "<span style=\"color:#00ff00\">vert</span>"},
        {"[URL=https://zel.example/a?b=1&c=2]ici[/URL]", "<a href=\"https://zel.example/a?b=1&amp;c=2\">ici</a>"},
        {"[URL]https://zel.example[/URL]", "<a href=\"https://zel.example\">https://zel.example</a>"},
        {"a < b\nligne 2", "a &lt; b<br>ligne 2"},
        {"[B]jamais fermé", "<b>jamais fermé</b>"},
        {"[X]inconnu[/X] et [/B]", "[X]inconnu[/X] et [/B]"},
        {"[COLOR=pasunecouleur]t[/COLOR]", "[COLOR=pasunecouleur]t[/COLOR]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.markup);
        EXPECT_EQ(ZelMarkupToHtml(QString::fromUtf8(c.markup)), QString::fromUtf8(c.html));
    }
}

TEST(MergeFill, EmptyFieldsOfTheKeptRowTakeTheFirstValueMet)
{
    struct Case {
        const char *name;
        MergeRecord kept;
        QList<MergeRecord> others;
        MergeRecord expected;
    };
    // Each field is filled on its own, so one row can take values from several others. In the
    // third case row 2 has an empty name but the code 7, and row 3 has "y" and 8: the result is
    // "y" with 7.
    const QList<Case> cases = {
        {"empty name and NULL code are filled", actor(1, "", QVariant()), {actor(2, "x", 5)}, actor(1, "x", 5)},
        {"a kept name is never overwritten", actor(1, "garde", QVariant()), {actor(2, "x", 5)}, actor(1, "garde", 5)},
        {"the first value met wins", actor(1, QVariant(), QVariant()), {actor(2, "", 7), actor(3, "y", 8)},
         actor(1, "y", 7)},
        {"16-bit integers and other types stay", actor(1, "a", 1, QVariant(), QVariant()),
         {actor(2, "b", 2, 3, 4.5)}, actor(1, "a", 1, QVariant(), QVariant())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // MergeIntoKept changes its first argument in place, so it works on a copy of the constant
        // case.
        MergeRecord kept = c.kept;
        MergeIntoKept(kept, c.others);
        for (int i = 0; i < kept.size(); ++i)
            EXPECT_EQ(kept.at(i).value, c.expected.at(i).value) << kept.at(i).name.toStdString();
    }
    // Dates are filled like texts and integers.
    MergeRecord dated{{"datecontrat", MergeFieldType::Date, QVariant()}};
    const MergeRecord other{{"datecontrat", MergeFieldType::Date, QDate(2020, 5, 1)}};
    MergeIntoKept(dated, QList<MergeRecord>{other});
    EXPECT_EQ(dated.at(0).value.toDate(), QDate(2020, 5, 1));
}

TEST_F(SharedDialogs, AskMergeKeepsTheChosenRowAndDeletesTheOthers)
{
    FakeMergeDb db;
    db.rows = {actor(1, "", QVariant()), actor(2, "x", 5), actor(3, "z", 9)};
    QStringList calls;
    Dialogs::queueAnswer("0"); // keep the first candidate
    // The caller's step gets the kept id and the full list, with the kept id still in it. Answer
    // "0" picked the first candidate, hence "1|1,2,3".
    EXPECT_TRUE(mergeActors(db, "1,2,3", [&](int keep, const QString &list) {
        calls << QString("%1|%2").arg(keep).arg(list);
    }));
    EXPECT_EQ(calls, QStringList{"1|1,2,3"});
    ASSERT_EQ(db.rows.size(), 1);
    // The empty name and code of row 1 come from row 2, the first of the others; row 3 would have
    // given "z" and 9.
    EXPECT_EQ(db.rows.at(0).at(1).value.toString(), "x");
    EXPECT_EQ(db.rows.at(0).at(2).value.toInt(), 5);
    // Nothing may be logged after the commit, so the row is posted and the others deleted within
    // the transaction.
    EXPECT_EQ(db.log.last(), "commit");
    EXPECT_TRUE(db.log.contains("DELETE FROM ad WHERE idad IN (1,2,3) AND idad<>1"));
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown().at(0).caption, "Fusion d'acteurs");
    EXPECT_EQ(Dialogs::shown().at(0).text, "Veuillez sélectionner l'acteur que vous souhaitez conserver.");
}

TEST_F(SharedDialogs, AskMergeCancelledOrFailedChangesNothing)
{
    FakeMergeDb db;
    db.rows = {actor(1, "", QVariant()), actor(2, "x", 5)};
    const QList<MergeRecord> before = db.rows;

    Dialogs::queueAnswer("Cancel");
    EXPECT_FALSE(mergeActors(db, "1,2"));
    // Cancelling the choice ends the merge before a transaction is begun, so there is nothing to
    // roll back.
    EXPECT_FALSE(db.log.contains("begin"));

    // The server refuses the deletion: everything rolls back, the error shows.
    db.failDelete = true;
    // The answer is a position, not an id: "1" keeps the second candidate, whose id is 2.
    Dialogs::queueAnswer("1");
    EXPECT_FALSE(mergeActors(db, "1,2"));
    EXPECT_EQ(db.log.last(), "rollback");
    EXPECT_EQ(db.rows.size(), 2);
    EXPECT_EQ(db.rows.at(0).at(1).value.toString(), "");
    // The SQL state comes in brackets, then the message, then the detail on a line of its own. The
    // space before the line break is part of the expected text.
    EXPECT_EQ(Dialogs::shownTexts().last(),
              "Erreur SQL (23503) : update or delete on table \"ad\" violates foreign key constraint \n"
              "Key (idad)=(2) is still referenced from table \"copyrightad\".");

    // Any other failure of the caller's step.
    db.failDelete = false;
    Dialogs::queueAnswer("1");
    // An ordinary exception thrown by the caller's step gets the shorter message without a state.
    // It must not leave AskMerge, which returns false with both rows still there.
    EXPECT_FALSE(mergeActors(db, "1,2", [](int, const QString &) { throw std::runtime_error("références"); }));
    EXPECT_EQ(Dialogs::shownTexts().last(), "Erreur: références");
    EXPECT_EQ(db.rows.size(), 2);

    // A list that is not a list of ids never reaches a statement.
    const int logged = int(db.log.size());
    // The fake logs even the query for the candidates, so an unchanged count shows that the list
    // was refused before the first statement.
    EXPECT_FALSE(mergeActors(db, "1) OR (1=1"));
    EXPECT_EQ(db.log.size(), logged);
}

TEST(EditButtons, FindOrAddEditButtonAddsOnce)
{
    ui::EditProperties props;
    int clicked = -1;
    ui::EditButton &b = FindOrAddEditButton(props, ui::EditButton::Kind::Glyph, 81, "Ouvrir la fiche de l'acteur",
                                            false, 19, [&](int i) { clicked = i; });
    EXPECT_EQ(b.hint, "Ouvrir la fiche de l'acteur");
    EXPECT_EQ(b.width, 19);
    EXPECT_EQ(b.imageIndex, 81);
    // The same button asked for again is not added twice, and the empty handler passed here does
    // not replace the first one: the click below still reaches it.
    FindOrAddEditButton(props, ui::EditButton::Kind::Glyph, 81, "Ouvrir la fiche de l'acteur", false, 19, {});
    EXPECT_EQ(props.buttons.size(), 1);
    ASSERT_TRUE(props.onButtonClick);
    // The handler gets the position of the button in the list, 0 here, which replaces the starting
    // -1.
    props.onButtonClick(0);
    EXPECT_EQ(clicked, 0);
}

TEST(KitPaint, WindowsOfTheKitPaint)
{
    // Painting smoke test; set KEST_UI_SNAPSHOT_DIR to keep the pictures.
    const QString dir = qEnvironmentVariable("KEST_UI_SNAPSHOT_DIR");
    // The events are run between showing and grabbing, so that layout and pending paints are done
    // first. A picture is saved only when the variable names a folder.
    auto keep = [&](QWidget &w, const char *name) {
        w.show();
        QApplication::processEvents();
        const QPixmap shot = w.grab();
        EXPECT_FALSE(shot.isNull()) << name;
        if (!dir.isEmpty())
            shot.save(dir + "/" + name + ".png");
    };
    TFAskText ask;
    ask.setup("Nouveau groupe", "Nom du groupe", "Pop");
    keep(ask, "asktext");
    TFZelShowMessage msg;
    msg.setWindowTitle("Le Kest");
    msg.setText("[B]Attention[/B] : la somme des parts vaut [COLOR=RED]99,99 %[/COLOR]\nVoir [URL=https://zel.example]l'aide[/URL]");
    msg.adjustSize();
    keep(msg, "showmessage");
    // Declared before the window that shows it, so it is destroyed after it.
    QStandardItemModel candidates(0, 2);
    candidates.setHorizontalHeaderLabels({"id", "name"});
    candidates.appendRow({new QStandardItem("12"), new QStandardItem("Dupont Jean")});
    candidates.appendRow({new QStandardItem("17"), new QStandardItem("DUPONT J.")});
    TFMerge merge;
    merge.l1->setText("Veuillez sélectionner l'acteur que vous souhaitez conserver.");
    merge.setCandidates(&candidates);
    keep(merge, "merge");
}
