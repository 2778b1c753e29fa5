// The lists of the document area as the screen shows them: each list window opened
// from the ribbon, in normal, maximised and tab modes, must put its grid's rows on
// the screen, not only hold them. What the window system was handed (the window's
// backing store, grabbed from the screen) is compared with what the grid paints.
#include "AppFixture.h"
#include "TestDatabase.h"
#include "app/Main.h"
#include "core/DataModule.h"
#include "core/Utils.h"
#include "groups/Atelier2.h"
#include "groups/frameFicheGroupeOeuvresDuGroupe.h"
#include "listviews/ListWorks.h"
#include "listviews/ListeAD.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>

#include <functional>
#include <memory>

using kest::app::TFMain;
using kest::ui::DataGrid;

namespace {

enum class Mode { Normal, Maximised, Tabbed };

class WindowPaintingTest : public kest::test::AppTest, public ::testing::WithParamInterface<Mode>
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        db = std::make_unique<kest::test::TestDatabase>();
        module = std::make_unique<kest::test::ConnectedModule>(*db);
        kest::core::DM = module->dm.get();
        kest::core::DM->fCfg->open();
        kest::groups::InitAtelierCatalogueUnit();
        kest::groups::InitFicheGroupeOeuvresDuGroupeUnit();
        db->exec("INSERT INTO agreements (idtypecontrat, libelle) VALUES (2, 'Cession Alpha')");
        db->exec("INSERT INTO ad (nom) VALUES ('ALPHA Auteur')");
        db->exec("INSERT INTO annuaire (fullname) VALUES ('Zivo Alpha')");
        const QString work = db->scalar("INSERT INTO oeu (titrelong) VALUES ('CHANSON ALPHA') RETURNING idoeu");
        group = db->scalar("INSERT INTO groupes (nom) VALUES ('Catalogue Alpha') RETURNING idgroupe").toInt();
        db->exec(QStringLiteral("INSERT INTO oegroupes (idgroupe, idoeu) VALUES (%1, %2)").arg(group).arg(work));
        db->exec("INSERT INTO exports (dateexport, format, nomfichier) VALUES ('2026-01-05', 'CWR', 'alpha.V21')");
        db->exec("INSERT INTO imports (itype, nomfic, libelle) VALUES ('RIGHTS', 'alpha.csv', 'Relevé Alpha')");
        main = std::make_unique<TFMain>();
        main->resize(1300, 900);
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        area = main->findChild<QMdiArea *>();
        ASSERT_NE(area, nullptr);
        if (GetParam() == Mode::Tabbed)
            main->action(QStringLiteral("aToggleTabbedMDI"))->trigger();
        ASSERT_EQ(area->viewMode() == QMdiArea::TabbedView, GetParam() == Mode::Tabbed);
    }

    void TearDown() override
    {
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        main.reset();
        kest::core::UnregisterRecordForm(QStringLiteral("idgroupe"));
        kest::groups::SetGroupWorksFrameFactory({});
        module.reset();
        AppTest::TearDown();
    }

    static void settle()
    {
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
            QTest::qWait(20);
        }
    }

    /// Opens a window by a command (or a function), lets it fill its list, puts it in
    /// the mode of the test, and returns the list grid it shows. The windows opened
    /// before stay open: a window shown while the others are maximised or tabbed is
    /// the one whose list went unpainted.
    DataGrid *open(const std::function<void()> &how, const std::function<void(QWidget *)> &fill = {},
                   const QString &gridName = QStringLiteral("vList"))
    {
        how();
        settle();
        QMdiSubWindow *sub = area->activeSubWindow();
        if (!sub)
            return nullptr;
        if (fill)
            fill(sub->widget());
        if (GetParam() == Mode::Maximised)
            sub->showMaximized();
        settle();
        for (DataGrid *g : sub->findChildren<DataGrid *>(gridName))
            if (g->isVisible())
                return g;
        return nullptr;
    }

    /// The first row of the grid as the screen shows it, and as the grid paints it.
    void expectFirstRowOnScreen(DataGrid *grid, const char *what)
    {
        SCOPED_TRACE(what);
        ASSERT_NE(grid, nullptr);
        QTableView *view = grid->view();
        ASSERT_GT(view->model()->rowCount(), 0);
        QRect row = view->visualRect(view->model()->index(0, 0));
        row.setRight(row.left() + 300);
        // Only the part of the row that the document area shows (a window in its normal
        // place may stand partly beyond the area's edge).
        row &= view->viewport()->visibleRegion().boundingRect();
        ASSERT_GT(row.width(), 100);
        const QImage painted = view->viewport()->grab(row).toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint atMain = view->viewport()->mapTo(main.get(), row.topLeft());
        const QImage screen = main->screen()
                                  ->grabWindow(main->winId(), atMain.x(), atMain.y(), row.width(), row.height())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
        // The row carries text: it is not a plain box.
        int colours = 0;
        for (int x = 0; x < painted.width() && colours < 2; ++x)
            colours = painted.pixel(x, painted.height() / 2) != painted.pixel(0, painted.height() / 2) ? 2 : 1;
        EXPECT_EQ(colours, 2);
        // Allow a few pixels of difference (a focus frame drawn a moment later): a
        // list that was never painted differs over the whole row.
        ASSERT_EQ(screen.size(), painted.size());
        int differing = 0;
        for (int y = 0; y < screen.height(); ++y)
            for (int x = 0; x < screen.width(); ++x)
                differing += screen.pixel(x, y) != painted.pixel(x, y) ? 1 : 0;
        EXPECT_LT(differing, screen.width() * screen.height() / 20)
            << "the screen does not show the grid's first row (" << differing << " pixels differ)";
    }

    std::unique_ptr<kest::test::TestDatabase> db;
    std::unique_ptr<kest::test::ConnectedModule> module;
    std::unique_ptr<TFMain> main;
    QMdiArea *area = nullptr;
    int group = 0;
};

} // namespace

TEST_P(WindowPaintingTest, EveryListWindowPutsItsRowsOnTheScreen)
{
    auto trigger = [this](const char *name) { return [this, name] { main->action(QString::fromLatin1(name))->trigger(); }; };
    expectFirstRowOnScreen(open(trigger("AListAgreements")), "agreements list");
    expectFirstRowOnScreen(open(trigger("aListAnnuaire")), "directory list");
    expectFirstRowOnScreen(open(trigger("aListeAD"),
                                [](QWidget *w) { qobject_cast<kest::listviews::TFListeAD *>(w)->bSearch->click(); }),
                           "holders list");
    expectFirstRowOnScreen(open(trigger("aListWorks"),
                                [](QWidget *w) { qobject_cast<kest::listviews::TFListWorks *>(w)->bSearchClick(); }),
                           "works list");
    expectFirstRowOnScreen(open([this] { kest::core::OpenRecordForm(QStringLiteral("idgroupe"), group); },
                                [](QWidget *w) {
                                    qobject_cast<kest::groups::TFAtelierCatalogue *>(w)->ActivateTile(
                                        QStringLiteral("tbiOeuvresDuGroupe"));
                                }),
                           "works of a group");
    expectFirstRowOnScreen(open(trigger("aGroupesOeuvres")), "groups list");
    expectFirstRowOnScreen(open(trigger("aListeExports")), "exports list");
    expectFirstRowOnScreen(open(trigger("aListeImports"), {}, QStringLiteral("gimports")), "imports list");
    // A list opened again comes back at its stored place, in the mode of the area.
    area->closeAllSubWindows();
    settle();
    expectFirstRowOnScreen(open(trigger("AListAgreements")), "agreements list reopened");
    if (GetParam() == Mode::Tabbed)
        EXPECT_EQ(area->activeSubWindow()->size(), area->viewport()->size());
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowPaintingTest, ::testing::Values(Mode::Normal, Mode::Maximised, Mode::Tabbed),
                         [](const ::testing::TestParamInfo<Mode> &info) {
                             switch (info.param) {
                             case Mode::Normal: return std::string("Normal");
                             case Mode::Maximised: return std::string("Maximised");
                             default: return std::string("Tabbed");
                             }
                         });
