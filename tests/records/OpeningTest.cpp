/*
 * Checks how windows get opened: by the single-window helper, by record key, from the works list
 * and from the main window's action. The fixture points process-wide hooks of the core (default
 * connection, record form registry, window host) at the test's own module, and TearDown deletes
 * the remaining windows before it takes those hooks back. The tests count windows, through the
 * core's window list or the QMdiArea that hosts them, to tell a reused window from a new one.
 */
#include "RecordsFixture.h"

#include "app/Main.h"
#include "core/Utils.h"
#include "listviews/ListWorks.h"
#include "listviews/frameSmartList.h"
#include "platform/ui/DataGrid.h"
#include "records/FicheOeuvre.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

using kest::records::TFFicheOeuvre;
using kest::ui::Dialogs;

namespace {

class OpeningTest : public kest::test::RecordsTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because it makes the module whose connection is borrowed
        // below.
        RecordsTest::SetUp();
        kest::records::InitFicheOeuvreUnit();
        kest::core::DefaultConnection = module->dm->PgConnection1;
    }

    void TearDown() override
    {
        // Every window opened by a test goes with it.
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        // A host set by a test can hold a reference to a QMdiArea local to that test, already
        // destroyed by now, so it must not outlive the test.
        kest::core::SetMdiChildHost({});
        kest::core::UnregisterRecordForm(QStringLiteral("idoeu"));
        // The connection comes from the module, which the base TearDown destroys, so the pointer
        // is cleared before that call.
        kest::core::DefaultConnection = nullptr;
        RecordsTest::TearDown();
    }

    static QList<TFFicheOeuvre *> workWindows()
    {
        QList<TFFicheOeuvre *> out;
        for (QWidget *w : kest::core::ApplicationWindows())
            if (auto *f = qobject_cast<TFFicheOeuvre *>(w))
                out << f;
        return out;
    }
};

class CountedWindow : public QWidget
{
public:
    // Counts constructions, not living windows: closing one does not lower the number, and a
    // derived window adds to it too. Tests set it back to 0 before they count.
    explicit CountedWindow(QWidget *owner) : QWidget(owner) { ++made; }
    static int made;
};
int CountedWindow::made = 0;

class DerivedWindow : public CountedWindow
{
public:
    using CountedWindow::CountedWindow;
};

} // namespace

TEST_F(OpeningTest, ShowSingleFormOpensAWindowClassOnce)
{
    QMdiArea area;
    kest::core::SetMdiChildHost([&area](QWidget *w) { area.addSubWindow(w)->show(); });
    CountedWindow::made = 0;
    kest::core::ShowSingleForm<CountedWindow>();
    kest::core::ShowSingleForm<CountedWindow>();
    EXPECT_EQ(CountedWindow::made, 1);
    ASSERT_EQ(area.subWindowList().size(), 1);
    QPointer<QWidget> first = area.subWindowList().first()->widget();
    // Once closed, the next call makes a new one.
    area.subWindowList().first()->close();
    pump();
    kest::core::ShowSingleForm<CountedWindow>();
    EXPECT_EQ(CountedWindow::made, 2);
    // An open window of a derived class counts as one of its base class.
    CountedWindow::made = 0;
    kest::core::ShowMdiChild(new DerivedWindow(nullptr));
    // Leaves the derived window alone in the list. A plain CountedWindow left from the previous
    // step would satisfy the lookup by itself and hide a failure. The cast is dynamic_cast because
    // these classes have no Q_OBJECT, which qobject_cast needs.
    for (QWidget *w : kest::core::ApplicationWindows())
        if (dynamic_cast<DerivedWindow *>(w) == nullptr)
            delete w;
    kest::core::ShowSingleForm<CountedWindow>();
    EXPECT_EQ(CountedWindow::made, 1);
}

TEST_F(OpeningTest, TheKeyColumnIdoeuOpensTheWorkWindow)
{
    const int id = newWork(QStringLiteral("Ouverte"));
    // The key is given in capitals here and in small letters further down: both must reach the
    // same form.
    QWidget *w = kest::core::OpenRecordForm(QStringLiteral("IDOEU"), id);
    auto *work = qobject_cast<TFFicheOeuvre *>(w);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->IdOeu(), id);
    EXPECT_TRUE(work->isVisible());
    EXPECT_EQ(work->kind(), TFFicheOeuvre::Kind::Mdi);

    // -1 is a new work, written at once and ready for typing.
    auto *created = qobject_cast<TFFicheOeuvre *>(kest::core::OpenRecordForm(QStringLiteral("idoeu"), -1));
    ASSERT_NE(created, nullptr);
    EXPECT_GT(created->IdOeu(), id);
    EXPECT_TRUE(created->HasPendingEdits());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM oeu WHERE idoeu=%1").arg(created->IdOeu())), "1");
    EXPECT_EQ(workWindows().size(), 2);
}

TEST_F(OpeningTest, TheWorksListOpensWorksAndCreatesThem)
{
    const int a = newWork(QStringLiteral("Alpha"));
    newWork(QStringLiteral("Beta"));
    kest::listviews::TFListWorks list;
    // The list lives on the stack, so Qt must not delete it when it closes.
    list.setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_TRUE(list.bSearchClick());
    kest::ui::DataGrid *grid = list.frmSmartList1->vList;
    // Moves the grid to Alpha's row, the one the double-click below has to open although Beta is
    // listed as well.
    ASSERT_TRUE(grid->locate(QStringLiteral("idoeu"), a));

    // A double-click on a row opens its work.
    list.frmSmartList1->vListDblClick();
    ASSERT_EQ(workWindows().size(), 1);
    EXPECT_EQ(workWindows().first()->IdOeu(), a);

    bool done = false;
    list.WorksNavButtonClick(kest::ui::GridNavigator::Insert, done);
    EXPECT_TRUE(done);
    ASSERT_EQ(workWindows().size(), 2);
    EXPECT_GT(workWindows().last()->IdOeu(), a);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST_F(OpeningTest, TheMainWindowOpensTheWorksListOnce)
{
    // An empty handler stands in for ending the application while the main window exists. It is
    // taken away after the window's destruction, so a request made during that destruction still
    // meets it.
    kest::app::setTerminateApplicationHandler([](int) {});
    auto main = std::make_unique<kest::app::TFMain>();
    QAction *works = main->action(QStringLiteral("aListWorks"));
    ASSERT_TRUE(works->isEnabled());
    works->trigger();
    works->trigger();
    ASSERT_EQ(main->MdiClient->subWindowList().size(), 1);
    EXPECT_NE(qobject_cast<kest::listviews::TFListWorks *>(main->MdiClient->subWindowList().first()->widget()), nullptr);
    // A work window opened from anywhere lands in the document area too.
    kest::core::OpenRecordForm(QStringLiteral("idoeu"), newWork(QStringLiteral("Dans la zone")));
    EXPECT_EQ(main->MdiClient->subWindowList().size(), 2);
    for (QWidget *w : kest::core::ApplicationWindows())
        delete w;
    main.reset();
    kest::app::setTerminateApplicationHandler({});
}
