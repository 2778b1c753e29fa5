#pragma once

// Shared set-up of the configuration window tests: the test's own database, a
// central data module connected to it with the shared datasets the window shows,
// a registry of the test's own, and helpers that open and find the window.

#include "../core/CoreFixture.h"

#include "configuration/Configuration.h"
#include "core/DataModule.h"
#include "core/Utils.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kest::test {

class ConfigTest : public ::testing::Test
{
protected:
    static inline const QString kUser = QStringLiteral("00000000000000AA.tester");

    void SetUp() override
    {
        kest::registry::setStorageFolder(m_registry.path());
        kest::core::SetInstallationSettingsFile(QStringLiteral(KEST_SOURCE_DIR "/data/installation.ini"));
        kest::l10n::LanguageManager::instance().resetForTests();
        module = std::make_unique<ConnectedModule>(db);
        kest::core::DM = module->dm.get();
        kest::core::RegistryPrefix = QStringLiteral("Software\\Zel\\DiDedi");
        kest::core::UserSettingsPrefix = kUser;
        kest::core::TDM *dm = module->dm.get();
        if (db.scalar(QStringLiteral("SELECT count(*) FROM config")) == QLatin1String("0"))
            db.exec(QStringLiteral("INSERT INTO config (idconfig) VALUES (1)"));
        dm->fCfg->open();
        for (kest::db::PgQuery *q : {dm->qThirdParty, dm->qSPRD, dm->qTranslations})
            q->open();
        kest::ui::Dialogs::resetScript();
    }

    void TearDown() override
    {
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        kest::core::DM = nullptr;
        module.reset();
        kest::core::SetInstallationSettingsFile({});
        kest::ui::Dialogs::resetScript();
    }

    /// Opens the window through the single-window rule and returns it.
    static kest::configuration::TFConfiguration *openWindow()
    {
        kest::core::ShowSingleForm<kest::configuration::TFConfiguration>();
        return window();
    }

    /// The open configuration window; nullptr when none.
    static kest::configuration::TFConfiguration *window()
    {
        for (QWidget *w : kest::core::ApplicationWindows())
            if (auto *c = qobject_cast<kest::configuration::TFConfiguration *>(w))
                return c;
        return nullptr;
    }

    /// Clicks a navigation item as the user would.
    static void click(kest::configuration::TFConfiguration *w, const char *item)
    {
        w->NBLinkClick(w->navItem(QLatin1String(item)));
    }

    static void pump()
    {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    /// The settings with that token in any case: "token=value" joined by "; ".
    QString settings(const QString &token) const
    {
        return db.scalar(QStringLiteral("SELECT COALESCE(string_agg(token || '=' || COALESCE(value, '<null>'), '; ' "
                                        "ORDER BY idsetting), '') FROM settings WHERE lower(token) = lower('%1')")
                             .arg(token));
    }

    TestDatabase db;
    std::unique_ptr<ConnectedModule> module;

private:
    QTemporaryDir m_registry;
};

} // namespace kest::test
