// The page "Périodes": the types-of-rights mask read into the boxes and written
// back (bits 0 to 20 only), the preset buttons, the enabling of the boxes, the
// title filling the local label, the deletion question and the close question.
#include "ConfigFixture.h"

#include "configuration/frameConfigCompanies.h"
#include "configuration/frameConfigPeriodes.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/VerticalGrid.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

using kest::configuration::TfrmConfigPeriodes;
using kest::db::DatasetState;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;

namespace {

// Gives the tests the periods page of an open window and rows to show on it. Periods are inserted
// with SQL before the page opens, and moveTo then makes one of them current.
class PeriodsPage : public kest::test::ConfigTest
{
protected:
    // May be called when the window is already open: the test of the close box does so and goes on
    // with the same window.
    TfrmConfigPeriodes *open()
    {
        auto *w = openWindow();
        click(w, "nbiPeriods");
        return w->frmConfigPeriodes1;
    }
    /// Adds a period with that mask ("NULL" for none); returns its id.
    QString period(const QString &title, const QString &mask)
    {
        // The mask goes into the statement unquoted, so "NULL" becomes a real NULL. The title is
        // put between quotes as it stands and must therefore contain no apostrophe.
        return db.scalar(QStringLiteral("INSERT INTO periodes (title, datemin, datemax, typesofrights) "
                                        "VALUES ('%1', '2024-01-01', '2024-03-31', %2) RETURNING idperiode")
                             .arg(title, mask));
    }
    static void moveTo(TfrmConfigPeriodes *p, const QString &id)
    {
        // A failed ASSERT leaves only this helper, not the test that called it; the checks that
        // follow would then run on another period.
        ASSERT_TRUE(p->qPeriodes->locate(QStringLiteral("idperiode"), id.toInt()));
    }
};

// Bit i of the mask belongs to boxes[i], for i from 0 to 20. Every box ticked gives 2^21 - 1 =
// 2097151; higher bits never reach the boxes and are lost at the next post.
TEST_F(PeriodsPage, TheStoredMaskShowsInTheBoxesAndOnlyItsTwentyOneBitsAreWrittenBack)
{
    struct Case {
        const char *name;
        QString stored;
        qint64 shown;
        QString afterPost;
    };
    const Case cases[] = {
        {"DEP, DRM and Phono", QStringLiteral("7"), 7, QStringLiteral("7")},
        {"every box", QStringLiteral("2097151"), 2097151, QStringLiteral("2097151")},
        {"bits 21 and 40 are dropped", QString::number((qint64(1) << 21) + (qint64(1) << 40) + 5), 5,
         QStringLiteral("5")},
        {"NULL reads and is stored as 0", QStringLiteral("NULL"), 0, QStringLiteral("0")},
    };
    // Runs parallel to cases: ids[i] is the period created from cases[i].
    QStringList ids;
    for (const Case &c : cases)
        ids << period(QLatin1String(c.name), c.stored);
    TfrmConfigPeriodes *p = open();
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        moveTo(p, ids[i]);
        // For the third case the stored value is 2^21 + 2^40 + 5; without the two high bits 5 is
        // left, that is boxes 0 and 2.
        EXPECT_EQ(p->boxesMask(), c.shown);
        // Moving to a period edits nothing.
        EXPECT_EQ(p->qPeriodes->state(), DatasetState::Browse);
        // An edit elsewhere in the period stores the boxes as they stand.
        ASSERT_TRUE(p->vgPeriodes->setValue(QStringLiteral("subtitle_en"), QStringLiteral("Q1")));
        // Only the subtitle was changed, yet the post also rewrites typesofrights from the boxes;
        // this is how NULL becomes 0.
        p->Post();
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT typesofrights FROM periodes WHERE idperiode=") + ids[i]),
                  c.afterPost);
    }
    EXPECT_EQ(p->boxes[0]->objectName(), "ckDEP");
    EXPECT_EQ(p->boxes[20]->objectName(), "ckVoisins");
}

TEST_F(PeriodsPage, PresetsTickTheirBoxesAndEveryChangeIsPending)
{
    const QString id = period(QStringLiteral("P"), QStringLiteral("0"));
    TfrmConfigPeriodes *p = open();
    moveTo(p, id);
    // BForeign is pressed twice to show that a preset adds to the boxes already ticked. After
    // BDirects (127, bits 0 to 6) it gives 16383; after BNone it gives 16256 = 16383 - 127, its
    // own bits 7 to 13. The order of the steps therefore matters.
    const std::pair<QPushButton *, qint64> steps[] = {
        {p->BDomestic, 7}, {p->BDirects, 127}, {p->BForeign, 16383}, {p->BAll, 2097151}, {p->BNone, 0},
        {p->BForeign, 16256},
    };
    for (const auto &[button, mask] : steps) {
        SCOPED_TRACE(button->objectName().toStdString());
        // One handler serves all the presets and tells them apart by the button passed to it.
        p->BNoneClick(button);
        EXPECT_EQ(p->boxesMask(), mask);
        EXPECT_EQ(p->qPeriodes->state(), DatasetState::Edit);
        // The field follows at the click itself, before any post.
        EXPECT_EQ(p->qPeriodes->field(QStringLiteral("typesofrights")).asInt64(), mask);
    }
    // A box clicked by the user is pending too; Cancel shows the stored mask again.
    p->Cancel();
    // Nothing was posted in the loop, so the cancel goes back to the 0 with which the period was
    // created.
    EXPECT_EQ(p->boxesMask(), 0);
    p->boxes[19]->click(); // Master
    EXPECT_EQ(p->qPeriodes->state(), DatasetState::Edit);
    p->Post();
    // Box 19 alone is 2^19 = 524288.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT typesofrights FROM periodes WHERE idperiode=") + id), "524288");
}

TEST_F(PeriodsPage, WithoutPeriodsTheBoxesAreDisabledAndTheTitleFillsTheLocalLabelOnce)
{
    db.exec(QStringLiteral("DELETE FROM periodes"));
    // The shared dataset may hold rows read before the DELETE; reading it again gives an empty
    // start.
    module->dm->qPeriodes->refresh();
    TfrmConfigPeriodes *p = open();
    EXPECT_FALSE(p->lgTypesOfRights->isEnabled());
    p->vPeriodes->navigator()->click(GridNavigator::Insert);
    ASSERT_EQ(p->qPeriodes->state(), DatasetState::Insert);
    ASSERT_TRUE(p->vgPeriodes->setValue(QStringLiteral("title"), QStringLiteral("Premier trimestre")));
    // The label is filled as soon as the title is set, while the row is still being inserted.
    EXPECT_EQ(p->qPeriodes->field(QStringLiteral("subtitle_lo")).asString(), "Premier trimestre");
    p->Post();
    EXPECT_TRUE(p->lgTypesOfRights->isEnabled());
    // The page posts through its own dataset, and the module's shared one must show the new period
    // as well.
    EXPECT_EQ(module->dm->qPeriodes->recordCount(), 1);
    // Once the label is set, the title no longer touches it.
    ASSERT_TRUE(p->vgPeriodes->setValue(QStringLiteral("title"), QStringLiteral("T1")));
    p->Post();
    // The last 0 is the mask of a period in which no box was ever ticked; a NULL there would make
    // the whole text NULL.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT title || '|' || subtitle_lo || '|' || typesofrights FROM periodes")),
              "T1|Premier trimestre|0");
}

// Uses the navigator's Delete button twice, first answered with Cancel and then with Yes, and
// checks the row itself after each.
TEST_F(PeriodsPage, DeletionAsksFirst)
{
    const QString id = period(QStringLiteral("P"), QStringLiteral("7"));
    TfrmConfigPeriodes *p = open();
    moveTo(p, id);
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    p->vPeriodes->navigator()->click(GridNavigator::Delete);
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Voulez-vous vraiment supprimer cette période ?\nCette opération est irréversible."});
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM periodes WHERE idperiode=") + id), "1");
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    p->vPeriodes->navigator()->click(GridNavigator::Delete);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM periodes WHERE idperiode=") + id), "0");
    // The list was not reset, so the two attempts add up: the question is asked again each time.
    EXPECT_EQ(Dialogs::shownTexts().size(), 2);
}

// Leaves two pages with pending edits and closes the window. The Cancel given for the company
// keeps the window open but must not stop the question about the period, whose Yes is still
// carried out.
TEST_F(PeriodsPage, TheCloseBoxAsksAboutACompanyThenAPeriodEvenAfterACancel)
{
    db.exec(QStringLiteral("INSERT INTO societes (nom) VALUES ('Zel')"));
    const QString id = period(QStringLiteral("P"), QStringLiteral("1"));
    auto *w = openWindow();
    click(w, "nbiSocietes");
    auto *companies = w->frmConfigCompanies1;
    // Edited through the dataset and not posted, so the company is pending when the window is
    // asked to close.
    companies->qSOC->edit();
    companies->qSOC->setValue(QStringLiteral("ville"), QStringLiteral("Brest"));
    TfrmConfigPeriodes *p = open();
    moveTo(p, id);
    p->BNoneClick(p->BAll);
    // Taken in the order of the questions: Cancel for the company, Yes for the period.
    Dialogs::queueAnswers({QStringLiteral("Cancel"), QStringLiteral("Yes")});
    EXPECT_FALSE(w->close());
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{"Enregistrer les modifications apportées à cette société ?",
                                                  "Enregistrer les modifications apportées à la période ?"}));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT typesofrights FROM periodes WHERE idperiode=") + id), "2097151");
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COALESCE(ville, '-') FROM societes")), "-");
    // Cancel neither stores nor discards: the town is absent from the table and the edit is still
    // open.
    EXPECT_EQ(companies->qSOC->state(), DatasetState::Edit);
}

} // namespace
