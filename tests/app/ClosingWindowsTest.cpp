// Windows of the document area that close themselves (a record saved, the
// configuration accepted) leave nothing behind: no empty frame stays in the area.
#include "AppFixture.h"
#include "TestDatabase.h"
#include "app/Main.h"
#include "core/Utils.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "records/Agreement.h"
#include "records/FicheAD.h"
#include "records/FicheOeuvre.h"

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>

using kest::core::DM;

namespace {

// Runs the real main window on a database of its own. SetUp connects the data module, registers
// the record windows and shows TFMain; the tests then open windows through OpenRecordForm or a
// command, call settle() and look at the frames left in area.
class ClosingWindowsTest : public kest::test::AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        kest::core::SetInstallationSettingsFile(QStringLiteral(KEST_SOURCE_DIR "/data/installation.ini"));
        db = std::make_unique<kest::test::TestDatabase>();
        module = std::make_unique<kest::test::ConnectedModule>(*db);
        DM = module->dm.get();
        DM->fCfg->open();
        DM->plsController1LanguageChanged();
        for (kest::db::PgQuery *q : {DM->qThirdParty, DM->qSocietes, DM->qCountryGroups, DM->qLanguages,
                                     DM->qDynConditionsRights, DM->qud_amp_persons, DM->qluAdRoy})
            q->open();
        // These calls make the keys "idad", "idagreement" and "idoeu" known to OpenRecordForm, so
        // they must precede the first record opened. TearDown removes the same three keys.
        kest::records::InitFicheADUnit();
        kest::records::InitAgreementUnit();
        kest::records::InitFicheOeuvreUnit();
        main = std::make_unique<kest::app::TFMain>();
        main->show();
        area = main->findChild<QMdiArea *>();
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use area
        // without checking it again.
        ASSERT_NE(area, nullptr);
    }

    void TearDown() override
    {
        // The window goes first, while the data module and its connection still exist. The module
        // goes before the base class sets DM to null, and the database outlives both as a member.
        main.reset();
        for (const char *key : {"idad", "idagreement", "idoeu"})
            kest::core::UnregisterRecordForm(QString::fromLatin1(key));
        module.reset();
        AppTest::TearDown();
    }

    // Outside a running event loop processEvents does not carry out deleteLater, so those
    // deletions are sent explicitly. Several rounds are made because one deletion can post further
    // events or deletions.
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }

    /// Clicks the button of that name in the active window.
    void click(const QString &button)
    {
        // A failed ASSERT leaves only this helper, not the calling test. After the click the
        // window and the button may be gone, so callers must fetch the active window again.
        ASSERT_NE(area->activeSubWindow(), nullptr);
        auto *b = area->activeSubWindow()->findChild<QPushButton *>(button);
        ASSERT_NE(b, nullptr) << button.toStdString();
        b->click();
        settle();
    }

    // Declared first so that it is destroyed last, after the module that is connected to it.
    std::unique_ptr<kest::test::TestDatabase> db;
    std::unique_ptr<kest::test::ConnectedModule> module;
    std::unique_ptr<kest::app::TFMain> main;
    QMdiArea *area = nullptr;
};

} // namespace

TEST_F(ClosingWindowsTest, AWindowThatSavesAndClosesTakesItsFrameWithIt)
{
    // Each row opens a window, optionally fills it in through type, presses the button that closes
    // it, and names a count that must then be 1. The configuration adds no record, so its saved is
    // null. Every case must leave the area empty, as the next one expects exactly one frame.
    const struct {
        const char *what;
        std::function<void()> open;
        const char *button;
        const char *saved;
        std::function<void(QWidget *)> type = {};
    } cases[] = {
        {"new holder", [] { kest::core::OpenRecordForm(QStringLiteral("idad"), -1); }, "BOk",
         "SELECT COUNT(*) FROM ad"},
        {"new agreement", [] { kest::core::OpenRecordForm(QStringLiteral("idagreement"), -1); }, "BSave",
         "SELECT COUNT(*) FROM agreements"},
        {"new work", [] { kest::core::OpenRecordForm(QStringLiteral("idoeu"), -1); }, "BOk",
         "SELECT COUNT(*) FROM oeu WHERE titrelong='LA CHANSON DU LAC'",
         [](QWidget *w) {
             // The value goes straight into the form's dataset rather than through an input; the
             // count for this row looks for exactly this title.
             qobject_cast<kest::records::TFFicheOeuvre *>(w)->qOeuvres->setValue(QStringLiteral("titrelong"),
                                                                                 QStringLiteral("LA CHANSON DU LAC"));
         }},
        {"configuration", [this] { main->action(QStringLiteral("aConfiguration"))->trigger(); }, "Bok", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        settle();
        ASSERT_EQ(area->subWindowList().size(), 1);
        ASSERT_NE(area->activeSubWindow()->widget(), nullptr);
        if (c.type)
            c.type(area->activeSubWindow()->widget());
        click(QString::fromLatin1(c.button));
        EXPECT_TRUE(area->subWindowList().isEmpty());
        if (c.saved)
            EXPECT_EQ(db->scalar(QString::fromLatin1(c.saved)), "1");
    }
    EXPECT_TRUE(kest::ui::Dialogs::shownTexts().isEmpty()) << kest::ui::Dialogs::shownTexts().join(" | ").toStdString();
}

TEST_F(ClosingWindowsTest, AWindowThatStaysKeepsItsFrameAndAClosedFrameClosesItsWindow)
{
    kest::core::OpenRecordForm(QStringLiteral("idad"), -1);
    settle();
    // Creating the holder keeps the window open on the saved record.
    click(QStringLiteral("bCreate"));
    ASSERT_EQ(area->subWindowList().size(), 1);
    QWidget *holder = area->activeSubWindow()->widget();
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(holder->isVisible());
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM ad"), "1");
    // Closing the frame closes the window.
    area->activeSubWindow()->close();
    settle();
    EXPECT_TRUE(area->subWindowList().isEmpty());
    // An empty list shows that the window itself is gone too, not merely taken out of the area.
    EXPECT_TRUE(kest::core::ApplicationWindows().isEmpty());
}

TEST_F(ClosingWindowsTest, AListWithNoStoredPlaceOpensOverMostOfTheAreaAndAStoredPlaceWins)
{
    main->resize(1400, 900);
    settle();
    const QSize viewport = area->viewport()->size();
    main->action(QStringLiteral("aListeDevis"))->trigger();
    settle();
    ASSERT_NE(area->activeSubWindow(), nullptr);
    // The 1 allows for rounding: in a viewport 1398 wide, 1398 * 3 / 4 gives 1048 in integers, so
    // a window of 1047 still passes.
    EXPECT_GE(area->activeSubWindow()->width(), viewport.width() * 3 / 4 - 1);
    EXPECT_GE(area->activeSubWindow()->height(), viewport.height() * 3 / 4 - 1);
    EXPECT_LE(area->activeSubWindow()->width(), viewport.width());
    // A second list opens beside the first, and the whole of it is in sight.
    main->action(QStringLiteral("aListWorks"))->trigger();
    settle();
    ASSERT_EQ(area->subWindowList().size(), 2);
    for (QMdiSubWindow *sub : area->subWindowList())
        EXPECT_TRUE(QRect(QPoint(0, 0), viewport).contains(sub->geometry())) << sub->windowTitle().toStdString();
    area->activeSubWindow()->close();
    settle();
    area->activeSubWindow()->close();
    settle();

    // The holders list stores its place: that place, not the default, is where it opens.
    {
        // The values must be written and flushed before the list is opened, since it reads its
        // place on opening. They are coordinates inside the area: 10, 20, 400 and 300 come back as
        // QRect(10, 20, 400, 300).
        kest::registry::RegistryKey key(kest::core::RegistryPrefix + QStringLiteral("\\FListeAD"), true);
        key.writeInteger(QStringLiteral("Left"), 10);
        key.writeInteger(QStringLiteral("Top"), 20);
        key.writeInteger(QStringLiteral("Width"), 400);
        key.writeInteger(QStringLiteral("Height"), 300);
        key.flush();
    }
    main->action(QStringLiteral("aListeAD"))->trigger();
    settle();
    ASSERT_NE(area->activeSubWindow(), nullptr);
    EXPECT_EQ(area->activeSubWindow()->geometry(), QRect(10, 20, 400, 300));
}
