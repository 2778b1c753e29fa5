#pragma once

// A connected data module over the test's own database, with a registry folder
// of its own and scripted dialogs, for the windows of the groups subsystem.

#include "../core/CoreFixture.h"

#include "l10n/LanguageManager.h"
#include "platform/registry/Registry.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kest::test {

class LegacyGroupsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registry::setStorageFolder(m_registry.path());
        l10n::LanguageManager::instance().resetForTests();
        seed();
        module = std::make_unique<ConnectedModule>(db);
        core::DM = module->dm.get();
        ui::Dialogs::resetScript();
    }

    void TearDown() override
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<report::ReportPreview *>(w))
                w->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        core::DM = nullptr;
        module.reset();
        ui::Dialogs::resetScript();
    }

    /// The rows the test needs, written before the module connects.
    virtual void seed() {}

    QTemporaryDir m_registry;
    TestDatabase db;
    std::unique_ptr<ConnectedModule> module;
};

} // namespace kest::test
