#include "RecordsFixture.h"

#include "core/Utils.h"
#include "platform/db/DatasetModel.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/VerticalGrid.h"
#include "records/FicheOeuvre.h"
#include "records/frameFicheOeuvreCopyright11.h"
#include "records/frameFicheOeuvreRoyalties.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>

using kest::records::TFFicheOeuvre;
using kest::ui::Dialogs;

namespace {

class WorkWindowTest : public kest::test::RecordsTest
{
protected:
    std::unique_ptr<TFFicheOeuvre> open(int idoeu, bool show = true)
    {
        auto w = std::make_unique<TFFicheOeuvre>(nullptr, idoeu);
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
        Q_EMIT w.ETitre->textEdited(title);
    }

    QString title(int idoeu) const
    {
        return db.scalar(QStringLiteral("SELECT titrelong FROM oeu WHERE idoeu=%1").arg(idoeu));
    }
};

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
    EXPECT_TRUE(w->qud_amp_references->isActive());
    EXPECT_FALSE(w->BSave->isVisibleTo(w.get()));

    w->show();
    EXPECT_TRUE(w->frmCopyright->qCopyright->isActive());
    EXPECT_TRUE(w->frmRoyalties->qRoyalties->isActive());
    EXPECT_EQ(w->pcMain->currentWidget(), w->tsGeneralites);
    // Tabs whose frames do not exist yet show nothing and break nothing.
    for (int i = 0; i < w->pcMain->count(); ++i)
        w->pcMain->setCurrentIndex(i);
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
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
    w->BSaveClick();
    EXPECT_EQ(title(id), "Après");
    EXPECT_FALSE(w->HasPendingEdits());
    EXPECT_FALSE(w->BSave->isVisibleTo(w.get()));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("%1 - Après").arg(id));

    typeTitle(*w, QStringLiteral("Enfin"));
    w->BOkClick();
    EXPECT_EQ(title(id), "Enfin");
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST_F(WorkWindowTest, CloseAsksAboutTheWorkAndFollowsTheAnswer)
{
    struct Case {
        const char *answer;
        bool closes;
        const char *stored;
    } cases[] = {{"Yes", true, "Nouveau"}, {"No", true, "Ancien"}, {"Cancel", false, "Ancien"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        Dialogs::resetScript();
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
    w->vgOeuvre->setValue(QStringLiteral("datecontrat"), QDateTime(QDate(2021, 3, 4), QTime(10, 0)));
    w->BSaveClick();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT datepremiercontrat FROM oeu WHERE idoeu=%1").arg(id)), "2021-03-04");
    w->vgOeuvre->setValue(QStringLiteral("datecontrat"), QDateTime(QDate(2023, 1, 1), QTime(0, 0)));
    w->BSaveClick();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT datepremiercontrat FROM oeu WHERE idoeu=%1").arg(id)), "2021-03-04");
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT datecontrat::date FROM oeu WHERE idoeu=%1").arg(id)), "2023-01-01");
}
