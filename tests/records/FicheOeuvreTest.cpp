#include "RecordsFixture.h"
#include "../documents/GenDocsTestSupport.h"

#include "core/Utils.h"
#include "listviews/frameSmartList.h"
#include "platform/db/DatasetModel.h"
#include "platform/registry/Registry.h"
#include "platform/text/RtfText.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/VerticalGrid.h"
#include "records/FicheOeuvre.h"
#include "records/frameFicheOeuvreCopyright11.h"
#include "records/frameFicheOeuvreDroits.h"
#include "records/frameFicheOeuvreRoyalties.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QTemporaryDir>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

using kest::records::TFFicheOeuvre;
using kest::ui::Dialogs;

namespace {

class WorkWindowTest : public kest::test::RecordsTest
{
protected:
    // Passing false for show lets a test look at the window between its construction, which loads
    // the work, and its display, which opens the frames of the first tab.
    std::unique_ptr<TFFicheOeuvre> open(int idoeu, bool show = true)
    {
        auto w = std::make_unique<TFFicheOeuvre>(nullptr, idoeu);
        // The unique_ptr owns the window, so closing must only hide it; tests go on reading its
        // members after close().
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->resize(1400, 850);
        if (show)
            w->show();
        return w;
    }

    /// Types a title as the user would, in the header's title box (keyClicks takes
    /// ASCII only, so the box gets the text and says the user edited it).
    static void typeTitle(TFFicheOeuvre &w, const QString &title)
    {
        w.ETitre->setText(title);
        // QLineEdit::setText does not emit textEdited, so without this line a handler connected to
        // that signal would miss the change.
        Q_EMIT w.ETitre->textEdited(title);
    }

    QString title(int idoeu) const
    {
        return db.scalar(QStringLiteral("SELECT titrelong FROM oeu WHERE idoeu=%1").arg(idoeu));
    }
};

// Tests compare the whole list of shown texts with these strings, so the wording, the number and
// the order of the questions all count.
const QString kWorkQuestion = QStringLiteral("Enregistrer les modifications apportées à cette œuvre ?");
const QString kCopyrightQuestion = QStringLiteral("Enregistrer les modifications apportées au copyright ?");

} // namespace

TEST_F(WorkWindowTest, OpensTheRowKeysTheFramesAndOpensTabsOnlyWhenShown)
{
    const int id = newWork(QStringLiteral("La nuit"));
    auto w = open(id, false);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("%1 - La nuit").arg(id));
    EXPECT_EQ(w->ETitre->text(), "La nuit");
    EXPECT_EQ(w->LIdOeu->text(), QString::number(id));
    EXPECT_EQ(w->frmCopyright->IdOeu(), id);
    EXPECT_EQ(w->frmRoyalties->IdOeu(), id);
    // Keyed but not opened before the window shows.
    EXPECT_FALSE(w->frmCopyright->qCopyright->isActive());
    EXPECT_FALSE(w->frmRoyalties->qRoyalties->isActive());
    // This query belongs to the window rather than to a frame, and is open before anything is
    // shown.
    EXPECT_TRUE(w->qud_amp_references->isActive());
    // isVisibleTo tells the button's own state. isVisible would be false here in any case, since
    // the window itself is still hidden.
    EXPECT_FALSE(w->BSave->isVisibleTo(w.get()));

    w->show();
    EXPECT_TRUE(w->frmCopyright->qCopyright->isActive());
    EXPECT_TRUE(w->frmRoyalties->qRoyalties->isActive());
    EXPECT_EQ(w->pcMain->currentWidget(), w->tsGeneralites);
    // Tabs whose frames do not exist yet show nothing and break nothing; the rights
    // tab, keyed too, opens its list on a database without any rights template.
    EXPECT_EQ(w->frmDroits->idoeu, id);
    // Selecting a tab is what instantiates its frame, so this walk runs the opening code of the
    // tabs one after the other.
    for (int i = 0; i < w->pcMain->count(); ++i)
        w->pcMain->setCurrentIndex(i);
    EXPECT_TRUE(w->frmDroits->frmSmartList1->qList->isActive());
    // Visiting tabs must not count as editing: the close goes through and no question is recorded.
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'|').toStdString();
}

TEST_F(WorkWindowTest, SaveWritesTheRowAndKeepsTheWindowOpen)
{
    const int id = newWork(QStringLiteral("Avant"));
    auto w = open(id);
    typeTitle(*w, QStringLiteral("Après"));
    EXPECT_TRUE(w->HasPendingEdits());
    EXPECT_TRUE(w->BSave->isVisibleTo(w.get()));
    EXPECT_TRUE(w->BOk->isVisibleTo(w.get()));
    EXPECT_TRUE(w->BCancel->isVisibleTo(w.get()));
    // Save posts the row and leaves the window open, with the three buttons tied to pending edits
    // going back to hidden and the title bar taking the new name.
    w->BSaveClick();
    EXPECT_EQ(title(id), "Après");
    EXPECT_FALSE(w->HasPendingEdits());
    EXPECT_FALSE(w->BSave->isVisibleTo(w.get()));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("%1 - Après").arg(id));

    typeTitle(*w, QStringLiteral("Enfin"));
    // OK writes and closes in one step, without the question that close() would ask about a
    // pending edit.
    w->BOkClick();
    EXPECT_EQ(title(id), "Enfin");
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST_F(WorkWindowTest, ATitleLongerThanItsColumnIsCutInTheBoxWithAWord)
{
    // The title column holds 100 characters: a longer paste is cut where the user
    // sees it, and said, before anything is saved; typing stops at the limit.
    const int id = newWork(QStringLiteral("Court"));
    auto w = open(id);
    // An accented letter takes two bytes in UTF-8, so keeping 100 of them (200 bytes) shows that
    // the limit counts characters, not bytes.
    const QString pasted = QString(5000, u'é');
    QApplication::clipboard()->setText(pasted);
    w->ETitre->setFocus();
    w->ETitre->selectAll();
    w->ETitre->paste();
    // Lets queued events run before the text and the message are read.
    QApplication::processEvents();
    EXPECT_EQ(w->ETitre->text(), QString(100, u'é'));
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Le texte dépasse 100 caractères : sa fin a été coupée."});
    // Moves the cursor to the end and drops any selection, so that the key would add a 101st
    // character instead of replacing text. It is refused silently: the count of dialogs is still 1
    // at the end.
    w->ETitre->end(false);
    QTest::keyClick(w->ETitre, Qt::Key_X);
    EXPECT_EQ(w->ETitre->text().size(), 100);
    w->BSaveClick();
    EXPECT_EQ(title(id), QString(100, u'é'));
    EXPECT_EQ(Dialogs::shownTexts().size(), 1);
}

TEST_F(WorkWindowTest, CloseAsksAboutTheWorkAndFollowsTheAnswer)
{
    // Yes writes the title, No drops it, and Cancel keeps the window open with nothing written.
    // The stored title alone cannot tell No from Cancel, hence the check on what close() returns.
    struct Case {
        const char *answer;
        bool closes;
        const char *stored;
    } cases[] = {{"Yes", true, "Nouveau"}, {"No", true, "Ancien"}, {"Cancel", false, "Ancien"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        Dialogs::resetScript();
        // A fresh work for each case, so that the title saved by Yes cannot influence the next
        // ones.
        const int id = newWork(QStringLiteral("Ancien"));
        auto w = open(id);
        typeTitle(*w, QStringLiteral("Nouveau"));
        Dialogs::queueAnswer(QString::fromLatin1(c.answer));
        EXPECT_EQ(w->close(), c.closes);
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{kWorkQuestion});
        EXPECT_EQ(title(id), c.stored);
        if (!c.closes) {
            // The edits are still there.
            EXPECT_TRUE(w->HasPendingEdits());
            EXPECT_EQ(w->ETitre->text(), "Nouveau");
            // The edit survived the Cancel, so this second close asks again and needs an answer of
            // its own.
            Dialogs::queueAnswer(QStringLiteral("No"));
            EXPECT_TRUE(w->close());
        }
    }
}

TEST_F(WorkWindowTest, FrameQuestionsComeFirstAndCancelStopsTheClose)
{
    const int id = newWork(QStringLiteral("Titre"));
    const int ad = newHolder(QStringLiteral("Dupont"));
    const int line = newLine(id, ad, QStringLiteral("A"), QStringLiteral("perfowned=50"));
    auto w = open(id);
    typeTitle(*w, QStringLiteral("Changé"));
    kest::db::PgQuery *lines = w->frmCopyright->qCopyright;
    // The edit below applies to the current row, so the test has to stop if the line is not found.
    ASSERT_TRUE(lines->locate(QStringLiteral("idcopyright"), line));
    lines->edit();
    lines->setValue(QStringLiteral("perfowned"), 60.0);

    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    EXPECT_FALSE(w->close());
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{kCopyrightQuestion});

    // No discards the line's edit only; the work is still asked about.
    Dialogs::resetScript();
    Dialogs::queueAnswers({QStringLiteral("No"), QStringLiteral("Yes")});
    EXPECT_TRUE(w->close());
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{kCopyrightQuestion, kWorkQuestion}));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT perfowned FROM copyrightad WHERE idcopyright=%1").arg(line)), "50");
    EXPECT_EQ(title(id), "Changé");
}

TEST_F(WorkWindowTest, CancelDiscardsTheWorkWithoutAskingButFramesStillAsk)
{
    const int id = newWork(QStringLiteral("Titre"));
    const int line = newLine(id, newHolder(QStringLiteral("Durand")), QStringLiteral("C"), QStringLiteral("perfowned=50"));
    auto w = open(id);
    typeTitle(*w, QStringLiteral("Perdu"));
    kest::db::PgQuery *lines = w->frmCopyright->qCopyright;
    ASSERT_TRUE(lines->locate(QStringLiteral("idcopyright"), line));
    lines->edit();
    lines->setValue(QStringLiteral("perfowned"), 25.0);
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    w->BCancelClick();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{kCopyrightQuestion});
    EXPECT_EQ(title(id), "Titre");
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT perfowned FROM copyrightad WHERE idcopyright=%1").arg(line)), "25");
}

TEST_F(WorkWindowTest, FirstContractDateIsFilledOnceFromTheContractDate)
{
    const int id = newWork(QStringLiteral("Contrat"));
    auto w = open(id);
    // The time of day is there to be dropped: the save copies only the day, 2021-03-04, into the
    // first contract date.
    w->vgOeuvre->setValue(QStringLiteral("datecontrat"), QDateTime(QDate(2021, 3, 4), QTime(10, 0)));
    w->BSaveClick();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT datepremiercontrat FROM oeu WHERE idoeu=%1").arg(id)), "2021-03-04");
    // The first contract date now has a value, so a later contract date must change datecontrat
    // and leave datepremiercontrat at 2021-03-04.
    w->vgOeuvre->setValue(QStringLiteral("datecontrat"), QDateTime(QDate(2023, 1, 1), QTime(0, 0)));
    w->BSaveClick();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT datepremiercontrat FROM oeu WHERE idoeu=%1").arg(id)), "2021-03-04");
    // The cast to date removes the time part, so the comparison is on the day alone.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT datecontrat::date FROM oeu WHERE idoeu=%1").arg(id)), "2023-01-01");
}

// ---------------------------------------------------------------- new works

TEST_F(WorkWindowTest, ANewWorkIsPostedAtOnceAndKeyedWithItsId)
{
    // With -1 no row is loaded, and both the window and its frames report 0 as the work's id.
    auto w = open(-1);
    EXPECT_EQ(w->frmCopyright->IdOeu(), 0);
    EXPECT_EQ(w->IdOeu(), 0);
    // While the row is inserted it already shows the server's defaults and its id.
    w->qOeuvres->append();
    // The id is known before the row is posted, unlike the key of a rights line, which is null
    // until then. That is why the title bar can show it already.
    const int id = w->qOeuvres->field(QStringLiteral("idoeu")).asInteger();
    EXPECT_GT(id, 0);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("%1 - NEW").arg(id));
    EXPECT_EQ(w->qOeuvres->field(QStringLiteral("cwr_intendedpurpose")).asString(), "GEN");
    // Posting makes the row exist for lines that will refer to it; going back to edit leaves the
    // window ready for the user's input. The frames must have received the new id by then.
    w->qOeuvres->post();
    w->qOeuvres->edit();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM oeu WHERE idoeu=%1").arg(id)), "1");
    EXPECT_EQ(w->frmCopyright->IdOeu(), id);
    EXPECT_EQ(w->frmRoyalties->IdOeu(), id);
    // Although the row is in the database, nothing has been entered or saved by the user yet, so
    // closing may still delete it.
    EXPECT_TRUE(w->IsAbandonableNewWork());
    // A line added now carries the new id.
    w->frmCopyright->qCopyright->close();
    // The list may have been opened while the id was still 0. Closing it and instantiating the
    // frame again reopens it for the new work.
    w->frmCopyright->Instanciate();
    // The test sets the role but no work id: the frame has to supply it.
    w->frmCopyright->qCopyright->append();
    w->frmCopyright->qCopyright->setValue(QStringLiteral("role"), QStringLiteral("A"));
    w->frmCopyright->qCopyright->post();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT idoeu FROM copyrightad")), QString::number(id));
}

TEST_F(WorkWindowTest, AnAbandonedNewWorkIsDeletedAgain)
{
    // A new work stays once something has been saved for it: a title confirmed by Yes, an earlier
    // Save, or a line in a tab. Yes on an untouched work saves nothing worth keeping, so the row
    // goes; No keeps the row only when something was saved before.
    struct Case {
        const char *name;
        const char *typed;     // title typed before closing (empty: none)
        bool saveFirst;        // "Enregistrer" after typing, then typed again
        bool addLine;          // a copyright line saved under the new work
        const char *answer;    // answer to the work question
        bool kept;
    } cases[] = {
        {"untouched, Yes", "", false, false, "Yes", false},
        {"untouched, No", "", false, false, "No", false},
        {"title typed, Yes", "Création", false, false, "Yes", true},
        {"title typed, No", "Création", false, false, "No", false},
        {"saved once, then No", "Création", true, false, "No", true},
        {"a line saved in a tab, No", "", false, true, "No", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dialogs::resetScript();
        auto w = open(-1);
        // Inserts the row at once, so an abandoned window has a real row to remove when it closes.
        w->NewWork();
        const int id = w->qOeuvres->field(QStringLiteral("idoeu")).asInteger();
        ASSERT_GT(id, 0);
        if (c.addLine) {
            const int ad = newHolder(QStringLiteral("Ayant"));
            newLine(id, ad, QStringLiteral("A"));
        }
        if (*c.typed) {
            typeTitle(*w, QString::fromUtf8(c.typed));
            // Save makes "Création" permanent. "Encore" is then a second edit, which No discards
            // without deleting the work.
            if (c.saveFirst) {
                w->BSaveClick();
                typeTitle(*w, QStringLiteral("Encore"));
            }
        }
        // Without a pending edit the close would ask nothing and the queued answer would be left
        // over. Starting an edit makes all the cases reach the work question.
        if (!w->HasPendingEdits())
            w->qOeuvres->edit();
        Dialogs::queueAnswer(QString::fromLatin1(c.answer));
        EXPECT_TRUE(w->close());
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{kWorkQuestion});
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM oeu WHERE idoeu=%1").arg(id)), c.kept ? "1" : "0");
    }

    // "Annuler" on an untouched new work asks nothing and leaves nothing.
    Dialogs::resetScript();
    auto w = open(-1);
    w->NewWork();
    const int id = w->qOeuvres->field(QStringLiteral("idoeu")).asInteger();
    // Cancel is an explicit choice to drop the work, so it deletes the untouched row without the
    // question that close() would ask.
    w->BCancelClick();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM oeu WHERE idoeu=%1").arg(id)), "0");

    // An existing work is never deleted, edited or not.
    const int existing = newWork(QStringLiteral("Ancienne"));
    auto old = open(existing);
    Dialogs::queueAnswer(QStringLiteral("No"));
    // The edit makes the close ask, and No then discards it as for a new work. The row stays
    // because this window did not create it.
    typeTitle(*old, QStringLiteral("x"));
    EXPECT_TRUE(old->close());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM oeu WHERE idoeu=%1").arg(existing)), "1");
}

// ---------------------------------------------------------------- the rich-text notes

TEST_F(WorkWindowTest, NotesNotEditedAreWrittenBackByteForByte)
{
    // Formatting this program's writer would put otherwise: a stylesheet, a picture,
    // odd spacing. Untouched, the bytes stay as they are.
    const QByteArray stored = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}"
                              "{\\stylesheet{\\s0 Normal;}}{\\*\\generator Riched20 10.0;}\\viewkind4\\uc1 "
                              "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang12 Note {\\b importante}\\par\r\n"
                              "{\\pict\\wmetafile8 0100}\\par\r\n}\r\n\0";
    const int id = newWork(QStringLiteral("Notes"));
    // Hex text carries the bytes through the SQL statement unchanged, backslashes and line ends
    // included.
    db.exec(QStringLiteral("UPDATE oeu SET rtfnotes=decode('%1','hex') WHERE idoeu=%2")
                .arg(QString::fromLatin1(stored.toHex()))
                .arg(id));
    auto w = open(id);
    EXPECT_TRUE(w->RTFNotes->toPlainText().startsWith(QStringLiteral("Note importante")));
    typeTitle(*w, QStringLiteral("Notes changées"));
    // Displaying the notes and saving another field are not edits of the notes. Writing them again
    // from the editor would lose what it does not reproduce exactly.
    w->pcMain->setCurrentWidget(w->tsNotes);
    w->BSaveClick();
    // Queries the database at each call, so the same helper serves before and after the edit.
    const auto storedHex = [&] {
        return db.scalar(QStringLiteral("SELECT encode(rtfnotes,'hex') FROM oeu WHERE idoeu=%1").arg(id));
    };
    EXPECT_EQ(storedHex(), QString::fromLatin1(stored.toHex()));

    // Edited, the notes are written as RTF of the new text.
    QTextCursor cursor(w->RTFNotes->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral(" et ajoutée"));
    EXPECT_TRUE(w->HasPendingEdits());
    w->BSaveClick();
    const QByteArray written = QByteArray::fromHex(storedHex().toLatin1());
    EXPECT_NE(written, stored);
    QTextDocument back;
    // Compared as text after a round trip, because the exact bytes of the new RTF are up to the
    // writer.
    kest::text::readRtf(written, &back);
    EXPECT_EQ(back.toPlainText(), w->RTFNotes->toPlainText());
    EXPECT_TRUE(back.toPlainText().endsWith(QStringLiteral(" et ajoutée")));
    EXPECT_FALSE(w->HasPendingEdits());
}

// ---------------------------------------------------------------- layout and preferences

TEST_F(WorkWindowTest, ATemplateWorkHidesTheTabsItDoesNotUse)
{
    const int plain = newWork(QStringLiteral("Normale"));
    const int model = newWork(QStringLiteral("Modèle"));
    // The grid displays status 4 as "Modèle"; this status is the only difference set up between
    // the two works, apart from the title.
    db.exec(QStringLiteral("UPDATE oeu SET workstatus=4 WHERE idoeu=%1").arg(model));
    for (const int id : {plain, model}) {
        SCOPED_TRACE(id == model ? "template" : "plain");
        auto w = open(id);
        // Both works go through the same checks with opposite expectations, so a tab missing for
        // some other reason would fail on the plain one.
        const bool shown = id != model;
        for (QWidget *page : {w->tsCodes, w->tsDroits, w->tsGroupesTags, w->tsSupports, w->tsPubs, w->tsFactures,
                              w->tsExports, w->tsSousTitres})
            EXPECT_EQ(w->pcMain->isTabVisible(w->pcMain->indexOf(page)), shown);
        EXPECT_TRUE(w->pcMain->isTabVisible(w->pcMain->indexOf(w->tsNotes)));
        EXPECT_EQ(w->BMenu->isVisibleTo(w.get()), shown);
        EXPECT_EQ(w->pcGeneral->isTabVisible(w->pcGeneral->indexOf(w->tsArborescence)), shown);
        EXPECT_EQ(w->vgOeuvre->isRowVisible(QStringLiteral("catInfosRepart")), shown);
        EXPECT_EQ(w->vgOeuvre->isRowVisible(QStringLiteral("catInfosDecl")), shown);
        EXPECT_TRUE(w->vgOeuvre->isRowVisible(QStringLiteral("catHRF2")));
        EXPECT_EQ(w->vgOeuvre->displayText(QStringLiteral("workstatus")), shown ? "Normal" : "Modèle");
        EXPECT_TRUE(w->close());
    }
}

TEST_F(WorkWindowTest, PreferencesOfTheUserFollowTheLastWindow)
{
    const int id = newWork(QStringLiteral("Préférences"));
    QRect place;
    {
        // This window is destroyed at the end of the block, before the next one opens, so what the
        // second shows has to come from the stored preferences.
        auto w = open(id);
        EXPECT_EQ(w->pcGeneral->currentWidget(), w->tsDetail);
        EXPECT_TRUE(w->frmRoyalties->IsVerticalGridVisible());
        // The show and hide buttons work as a pair: one is visible while the other is hidden.
        EXPECT_FALSE(w->BShowVG->isVisibleTo(w.get()));
        w->BHideVGClick();
        EXPECT_FALSE(w->frmRoyalties->IsVerticalGridVisible());
        EXPECT_TRUE(w->BShowVG->isVisibleTo(w.get()));
        EXPECT_FALSE(w->BHideVG->isVisibleTo(w.get()));
        w->BGroupByDescriptionClick();
        EXPECT_GT(w->frmRoyalties->gRoyalties->groupIndex(QStringLiteral("description")), 0);
        // Leaving on the "Tags" page counts as not on the detail page.
        w->pcGeneral->setCurrentWidget(w->tsTags);
        // Differs from the 1400 by 850 that open() sets, so finding it again later cannot be a
        // coincidence.
        w->setGeometry(30, 40, 1200, 700);
        place = w->geometry();
        EXPECT_TRUE(w->close());
    }
    // The page is remembered as a yes or no, not by name: leaving on the tags page stores "Y", and
    // the next window opens on the tree page.
    EXPECT_EQ(db.scalar("SELECT value FROM settings WHERE token='00000000000000AA.tester.showarbo'"), "Y");
    auto w = open(id);
    EXPECT_EQ(w->pcGeneral->currentWidget(), w->tsArborescence);
    EXPECT_FALSE(w->RoyaltiesVGVisible);
    EXPECT_FALSE(w->frmRoyalties->IsVerticalGridVisible());
    EXPECT_TRUE(w->frmRoyalties->IsGroupedByDescription());
    // open() resizes the window after constructing it, so the stored place has to be applied later
    // than that, or its size would be lost.
    EXPECT_EQ(w->geometry(), place);
    // The same click switches the grouping off, since it was restored as on.
    w->BGroupByDescriptionClick();
    EXPECT_FALSE(w->frmRoyalties->IsGroupedByDescription());
}

TEST_F(WorkWindowTest, ACloseWhosePreferencesCannotBeStoredIsShownAndLeavesTheWindowOpen)
{
    const int id = newWork(QStringLiteral("Fermeture"));
    auto w = open(id);
    // A folder where the preferences file should be: the store refuses every write.
    const QString savedFolder = kest::registry::storageFolder();
    QTemporaryDir blocked;
    ASSERT_TRUE(QDir(blocked.path()).mkpath(QStringLiteral("Zel/DiDedi.ini")));
    kest::registry::setStorageFolder(blocked.path());
    Dialogs::resetScript();
    EXPECT_FALSE(w->close());
    // The storage folder is shared by the whole process. It is put back before the ASSERT below,
    // which would leave the test on failure and skip the restoration.
    kest::registry::setStorageFolder(savedFolder);
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().startsWith(
        QStringLiteral("Les préférences n'ont pas pu être enregistrées dans ")));
    // Still whole: it edits and saves, then closes once the store takes the preferences.
    EXPECT_TRUE(w->isVisible());
    typeTitle(*w, QStringLiteral("Fermeture reprise"));
    w->BSaveClick();
    EXPECT_EQ(title(id), QStringLiteral("Fermeture reprise"));
    Dialogs::resetScript();
    // Closing can be tried again after a failure, and now ends without a message.
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST_F(WorkWindowTest, DocumentNamesFollowTheTemplate)
{
    const int id = newWork(QStringLiteral("Titre: a/b"));
    const QString docx = db.scalar("INSERT INTO documenttemplates (name, path, prefix, fileformat, objecttype) "
                                   "VALUES ('Contrat', '/t/c.docx', 'CTR', 'DOCX', 'W') RETURNING iddocumenttemplate");
    const QString pdf = db.scalar("INSERT INTO documenttemplates (name, path, prefix, fileformat, objecttype) "
                                  "VALUES ('Bulletin', '/t/b.docx', NULL, 'PDF', 'W') RETURNING iddocumenttemplate");
    const QString other = db.scalar("INSERT INTO documenttemplates (name, path, prefix, fileformat, objecttype) "
                                    "VALUES ('Autre', '/t/o.docx', '', 'ODT', 'G') RETURNING iddocumenttemplate");
    auto w = open(id);
    // The name is built from W and the id, the prefix, the cleaned title and the extension. For
    // work 12 that is "W12_CTR_Titre_ a_b.docx": the colon and the slash each become an underscore
    // and the space stays. A null or empty prefix disappears with its separator, and the ODT
    // format gets no extension here.
    EXPECT_EQ(w->DocumentFileName(docx.toInt()), QStringLiteral("W%1_CTR_Titre_ a_b.docx").arg(id));
    EXPECT_EQ(w->DocumentFileName(pdf.toInt()), QStringLiteral("W%1_Titre_ a_b.pdf").arg(id));
    EXPECT_EQ(w->DocumentFileName(other.toInt()), QStringLiteral("W%1_Titre_ a_b").arg(id));
    // No documents folder has been set yet, so the window falls back on the working folder.
    EXPECT_EQ(w->DocumentFolder(), kest::core::WorkingFolder);
    db.exec("UPDATE config SET path_documents='/srv/docs'");
    // The configuration was changed by SQL, so the shared query has to be refreshed before the
    // window can see the new path.
    module->dm->fCfg->refresh();
    // A slash is added to the configured path, so a file name can be appended directly.
    EXPECT_EQ(w->DocumentFolder(), "/srv/docs/");
    // The sub-menu lists the templates of works only.
    w->mGenerateDocumentsPopup();
    QStringList entries;
    for (QAction *a : w->mGenerateDocuments->actions())
        entries << a->text();
    EXPECT_EQ(entries, (QStringList{"Bulletin", "Contrat"}));
}

TEST_F(WorkWindowTest, AGeneratedDocumentGoesIntoTheDocumentsFolder)
{
    const int id = newWork(QStringLiteral("Été: a/b"));
    QTemporaryDir folder;
    // The fields in braces are replaced by the work's values when the document is generated.
    const QString modele = kest::test::gendocs::writeDocument(folder.filePath("modele.docx"),
                                                              {"Œuvre {champ titre} n° {champ idoeu}"});
    db.exec(QStringLiteral("INSERT INTO documenttemplates (name, path, prefix, fileformat, objecttype) "
                           "VALUES ('Fiche', %1, 'FI', 'DOCX', 'W')")
                .arg(literal(modele)));
    db.exec(QStringLiteral("UPDATE config SET path_documents=%1").arg(literal(folder.filePath("docs"))));
    QDir().mkpath(folder.filePath("docs"));
    module->dm->fCfg->refresh();
    auto w = open(id);
    EXPECT_TRUE(w->mGenerateDocuments->menuAction()->isEnabled());
    w->mGenerateDocumentsPopup();
    // Stops the test if the menu is empty or has extra entries, because first() needs an element.
    ASSERT_EQ(w->mGenerateDocuments->actions().size(), 1);
    QAction *entry = w->mGenerateDocuments->actions().first();
    EXPECT_TRUE(entry->isEnabled());
    // The test does not own this window. The QPointer turns null if it gets deleted, so the checks
    // below cannot touch a dead object.
    QPointer<kest::documents::TFGenDocs> generator = w->mGenerateDocumentsItemClick(entry);
    ASSERT_FALSE(generator.isNull());
    EXPECT_TRUE(generator->isVisible()); // left open on its document
    EXPECT_EQ(generator->nbErrors(), 0);
    // Only the characters unfit for a file name are replaced; accented letters stay.
    const QString file = folder.filePath(QStringLiteral("docs/W%1_FI_Été_ a_b.docx").arg(id));
    ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    // Inside the document the title keeps its colon and slash: the cleaning applies to the file
    // name alone.
    EXPECT_EQ(kest::docx::bodyText(kest::docx::DocxPackage::load(file)), QStringLiteral("Œuvre Été: a/b n° %1").arg(id));
    // Closes the generator and lets its events run while the work window and the temporary folder
    // still exist; both disappear at the end of the test.
    generator->close();
    pump();
}

TEST_F(WorkWindowTest, SupportsTakeTheWorkId)
{
    const int id = newWork(QStringLiteral("Supports"));
    auto w = open(id);
    w->pcMain->setCurrentWidget(w->tsSupports);
    // The test fills in the type and the reference only; the work's id in the stored row must come
    // from the window.
    w->gSupports->appendRecord();
    w->qud_amp_references->setValue(QStringLiteral("reftype"), QStringLiteral("CD"));
    w->qud_amp_references->setValue(QStringLiteral("reference"), QStringLiteral("CD-001"));
    // Closing writes the row being typed, as leaving a grid row does.
    EXPECT_TRUE(w->close());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT idoeu||' '||reftype||' '||reference FROM ud_tvl_references")),
              QStringLiteral("%1 CD CD-001").arg(id));
}

TEST_F(WorkWindowTest, TabsInstantiateTheirFramesAtEveryActivationOnly)
{
    // A frame of a later tab, counting its instantiations.
    struct CountingFrame : QObject, kest::records::IFrameInstanciate {
        int count = 0;
        void Instanciate() override { ++count; }
    };
    const int id = newWork(QStringLiteral("Onglets"));
    auto w = open(id, false);
    CountingFrame codes;
    // Ties the frame to the codes tab, so that activating the tab calls Instanciate on it.
    w->AddTabFrame(&codes, w->tsCodes);
    w->show();
    // Showing the window activates the general tab, which must leave the frames of other tabs
    // alone.
    EXPECT_EQ(codes.count, 0);
    w->pcMain->setCurrentWidget(w->tsCodes);
    w->pcMain->setCurrentWidget(w->tsNotes);
    w->pcMain->setCurrentWidget(w->tsCodes);
    // Coming back to a tab instantiates its frame again: two visits give 2. An implementation of
    // Instanciate therefore has to accept repeated calls.
    EXPECT_EQ(codes.count, 2);
    // The frame is declared after the window and so destroyed before it; the window is closed
    // while the frame is still alive.
    EXPECT_TRUE(w->close());
}

TEST_F(WorkWindowTest, APreviewRequestIsAnsweredByTheSendingWindowOnly)
{
    const int first = newWork(QStringLiteral("Un"));
    const int second = newWork(QStringLiteral("Deux"));
    // Both windows are open together, so a request that reached every open window would show up on
    // the second spy.
    auto a = open(first);
    auto b = open(second);
    QSignalSpy spyA(a.get(), &TFFicheOeuvre::copyrightPreviewOpened);
    QSignalSpy spyB(b.get(), &TFFicheOeuvre::copyrightPreviewOpened);
    a->frmCopyright->CopyrightPreviewClick();
    ASSERT_EQ(spyA.count(), 1);
    EXPECT_EQ(spyB.count(), 0);
    EXPECT_EQ(spyA.at(0).at(0).toInt(), first);
    // The work tree shows no third party here (no stored one, no country group):
    // the preview gets none rather than a failed conversion.
    EXPECT_FALSE(a->TreeThirdParty().has_value());
    // The signal carries a plain int, and -1 stands for no third party.
    EXPECT_EQ(spyA.at(0).at(1).toInt(), -1);

    // A new work not posted yet sends 0; a closed window answers nothing.
    auto c = open(-1);
    QSignalSpy spyC(c.get(), &TFFicheOeuvre::copyrightPreviewOpened);
    c->frmCopyright->CopyrightPreviewClick();
    ASSERT_EQ(spyC.count(), 1);
    EXPECT_EQ(spyC.at(0).at(0).toInt(), 0);
    EXPECT_TRUE(c->close());
    // The click is possible because closing has not deleted the window. The count stays at 1, so
    // the closed window did not answer.
    c->frmCopyright->CopyrightPreviewClick();
    EXPECT_EQ(spyC.count(), 1);
}

TEST_F(WorkWindowTest, CommandsOpeningOtherWindowsWaitForThoseWindows)
{
    // Registrations are shared by the process, so any left from elsewhere are removed first and
    // the buttons start disabled.
    kest::core::UnregisterRecordForm(QStringLiteral("idad"));
    kest::core::UnregisterRecordForm(QStringLiteral("idagreement"));
    const int idad = newHolder(QStringLiteral("Ouvert"));
    const int id = newWork(QStringLiteral("Entrées"));
    newLine(id, idad, QStringLiteral("A"));
    auto w = open(id);
    w->pcMain->setCurrentWidget(w->tsGeneralites);
    auto *copyright = w->frmCopyright;
    kest::ui::GridNavigator *nav = copyright->gCopyright->navigator();
    // Reads the column definition again at each call, because registering a window changes it.
    // value(0) gives a default button rather than failing if the column has none.
    auto holderButtonEnabled = [&] {
        return copyright->gCopyright->columnDef(QStringLiteral("idad")).edit.buttons.value(0).enabled;
    };
    EXPECT_FALSE(w->BCreateContract->isEnabled());
    EXPECT_FALSE(holderButtonEnabled());
    // The window opens its copyright previews itself.
    EXPECT_TRUE(nav->isButtonEnabled(copyright->NavBtn_Preview));
    QList<int> previews;

    QList<std::pair<QString, int>> opened;
    // Records the request and returns no window. The lambda refers to a local list, so it has to
    // be unregistered before the test ends.
    kest::core::RegisterRecordForm(QStringLiteral("idad"), [&](int key) -> QWidget * {
        opened.append({QStringLiteral("idad"), key});
        return nullptr;
    });
    kest::core::RegisterRecordForm(QStringLiteral("idagreement"), [&](int key) -> QWidget * {
        opened.append({QStringLiteral("idagreement"), key});
        return nullptr;
    });
    const auto listener = QObject::connect(w.get(), &TFFicheOeuvre::copyrightPreviewOpened, w.get(),
                                  [&](int idoeu, int) { previews.append(idoeu); });
    // Lets the window react to the new registrations before its buttons are read.
    pump();
    EXPECT_TRUE(w->BCreateContract->isEnabled());
    EXPECT_TRUE(holderButtonEnabled());
    EXPECT_TRUE(nav->isButtonEnabled(copyright->NavBtn_Preview));

    nav->click(copyright->NavBtn_Preview);
    EXPECT_EQ(previews, QList<int>{id});
    // Opening the holder acts on the focused line. The work has a single line, so row 0 must lead
    // to the holder created above.
    copyright->gCopyright->setFocusedSourceRow(0);
    copyright->OpenHolderClick();
    Dialogs::resetScript();
    // Answers the prompt raised by the contract button; the text becomes the label of the new
    // contract.
    Dialogs::queueAnswers({QStringLiteral("Contrat des entrées")});
    w->BCreateContract->click();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.at(0), std::make_pair(QStringLiteral("idad"), idad));
    EXPECT_EQ(opened.at(1).first, QStringLiteral("idagreement"));
    // The key handed to the opener must belong to a row that already exists, so the contract is
    // inserted before its window is requested.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT libelle FROM agreements WHERE idagreement=%1").arg(opened.at(1).second)),
              QStringLiteral("Contrat des entrées"));

    QObject::disconnect(listener);
    kest::core::UnregisterRecordForm(QStringLiteral("idad"));
    kest::core::UnregisterRecordForm(QStringLiteral("idagreement"));
    // Removing the registrations must disable the buttons again in a window that is already open,
    // once events have run.
    pump();
    EXPECT_FALSE(w->BCreateContract->isEnabled());
    EXPECT_FALSE(holderButtonEnabled());
    EXPECT_TRUE(nav->isButtonEnabled(copyright->NavBtn_Preview));
    EXPECT_TRUE(w->close());
}

TEST_F(WorkWindowTest, AnOrdinaryWindowSkipsTheChildWindowLayoutAndKeepsWhatItsCallerMade)
{
    const int id = newWork(QStringLiteral("Modale"));
    // As a template, this work would lose tabs in a child window, which makes the difference in
    // layout visible below.
    db.exec(QStringLiteral("UPDATE oeu SET workstatus=4 WHERE idoeu=%1").arg(id));
    // The caller owns the window returned here, which is why it must not delete itself on close.
    std::unique_ptr<TFFicheOeuvre> modal(TFFicheOeuvre::CreateNonMDI(nullptr, id));
    EXPECT_FALSE(modal->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(modal->isWindow());
    for (const char *row : {"catDepotSacem", "ud_tvl_idperson", "ud_tvl_idpersonadmin"})
        EXPECT_FALSE(modal->vgOeuvre->isRowVisible(QLatin1String(row))) << row;
    // No layout by status either: a template keeps its tabs here.
    EXPECT_TRUE(modal->pcMain->isTabVisible(modal->pcMain->indexOf(modal->tsCodes)));

    auto child = open(id);
    // Checks a window straight from its constructor, because open() switches this attribute off.
    EXPECT_TRUE(std::make_unique<TFFicheOeuvre>(nullptr, id)->testAttribute(Qt::WA_DeleteOnClose));
    for (const char *row : {"catDepotSacem", "ud_tvl_idperson", "ud_tvl_idpersonadmin"})
        EXPECT_TRUE(child->vgOeuvre->isRowVisible(QLatin1String(row))) << row;

    // A work its caller appended in an ordinary window stays when it closes.
    std::unique_ptr<TFFicheOeuvre> identify(TFFicheOeuvre::CreateNonMDI(nullptr, -1));
    identify->show();
    identify->NewWork();
    // Read before closing, to look for the row afterwards.
    const int made = identify->IdOeu();
    // No would delete an untouched new work in a child window. In an ordinary window the row
    // belongs to the caller, so it stays.
    Dialogs::queueAnswer(QStringLiteral("No"));
    EXPECT_TRUE(identify->close());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM oeu WHERE idoeu=%1").arg(made)), "1");
}

TEST_F(WorkWindowTest, ALanguageChangeTranslatesTheWindowAndItsTabs)
{
    auto source = std::make_shared<kest::l10n::MemoryTranslationSource>();
    source->setLanguage(QStringLiteral("en"), {{QStringLiteral("FFicheOeuvre.tsNotes.Caption"), QStringLiteral("Notes")},
                                               {QStringLiteral("FFicheOeuvre.vg_interprete.Caption"), QStringLiteral("Performer(s)")},
                                               {QStringLiteral("@GlobalResourceStrings.tor_perfowned"), QStringLiteral("Perf. owned")},
                                               {QStringLiteral("@frameFicheOeuvreRoyalties.Band_Foreign"), QStringLiteral("Foreign rights")}});
    // Setting the source does not change the language: the captions read first are still the
    // French ones.
    kest::l10n::LanguageManager::instance().setSource(source);
    const int id = newWork(QStringLiteral("Langues"));
    auto w = open(id);
    EXPECT_EQ(w->vgOeuvre->row(QStringLiteral("interprete")).caption, "Interprète(s)");
    EXPECT_EQ(w->frmCopyright->gCopyright->columnDef(QStringLiteral("perfowned")).caption, "DEP possédés");
    // The window is already open, so its rows, columns, bands and tabs have to take the new texts
    // in place.
    ASSERT_TRUE(kest::l10n::LanguageManager::instance().setLanguage(QStringLiteral("en")));
    EXPECT_EQ(w->vgOeuvre->row(QStringLiteral("interprete")).caption, "Performer(s)");
    EXPECT_EQ(w->frmCopyright->gCopyright->columnDef(QStringLiteral("perfowned")).caption, "Perf. owned");
    EXPECT_EQ(w->frmRoyalties->gRoyalties->bands().at(2).caption, "Foreign rights");
    EXPECT_EQ(w->pcMain->tabText(w->pcMain->indexOf(w->tsNotes)), "Notes");
    // The source has no French texts, so the original captions must come back from the window's
    // own. This also leaves the shared manager in French.
    ASSERT_TRUE(kest::l10n::LanguageManager::instance().setLanguage(QStringLiteral("fr")));
    EXPECT_EQ(w->vgOeuvre->row(QStringLiteral("interprete")).caption, "Interprète(s)");
}
