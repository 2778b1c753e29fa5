// Test main shared by every test binary: Qt runs offscreen so windows can be
// built and driven without a display, and dialogs are scripted so that no
// test ever waits on a modal window.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "platform/report/ReportLayout.h"
#include "platform/ui/Dialogs.h"

namespace {

// Each test starts with no answers queued and no dialog recorded, whatever the
// tests before it left: in a whole-binary run a leftover message would be read
// as this test's own.
class FreshDialogScript : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo &) override
    {
        kest::ui::Dialogs::resetScript();
        kest::ui::Dialogs::enableScripting();
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ZelTest"));
    QApplication::setApplicationName(QStringLiteral("DiDediTest"));
    kest::ui::Dialogs::enableScripting();
    // No test touches the user's real settings.
    QTemporaryDir registryDir;
    kest::registry::setStorageFolder(registryDir.path());
    // Nor the user's report layouts.
    QTemporaryDir layoutDir;
    kest::report::setLayoutFolder(layoutDir.path());
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshDialogScript);
    return RUN_ALL_TESTS();
}
