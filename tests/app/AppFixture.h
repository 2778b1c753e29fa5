#pragma once

// Shared set-up of the tests of the main window and the about box: the unit
// globals as a fresh run has them, an empty registry, French with no language
// loaded, the default skin, and a program end that is recorded instead of
// leaving the test's event loops.

#include "../core/CoreFixture.h"

#include "app/About.h"
#include "app/Main.h"
#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/registry/Registry.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/SkinController.h"

#include <QList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kest::test {

/// Validates every constraint of the database, as a database whose start-up
/// checks have all passed (the main window then asks nothing at its first show).
inline void validateAllConstraints(TestDatabase &db)
{
    db.exec(QStringLiteral(
        "DO $$ DECLARE r record; BEGIN FOR r IN SELECT ns.nspname, cl.relname, co.conname "
        "FROM pg_constraint co JOIN pg_class cl ON cl.oid = co.conrelid "
        "JOIN pg_namespace ns ON ns.oid = cl.relnamespace WHERE NOT co.convalidated LOOP "
        "EXECUTE format('ALTER TABLE %I.%I VALIDATE CONSTRAINT %I', r.nspname, r.relname, r.conname); "
        "END LOOP; END $$"));
}

class AppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetCoreGlobals();
        kest::core::InitDataModuleUnit();
        kest::core::DeveloperMode = false;
        kest::core::AuditActive = true;
        kest::core::ServerVersion = QStringLiteral("0.000");
        kest::core::UpdateBaseAddress = QStringLiteral("https://127.0.0.1:1/files/didedi/program/v12/");
        kest::registry::deleteKey(QStringLiteral("Software\\Zel"));
        kest::l10n::LanguageManager::instance().resetForTests();
        auto &skins = kest::ui::SkinController::instance();
        skins.setNativeStyle(false);
        skins.setSkinName(QStringLiteral("WXI"));
        skins.setPaletteName(QStringLiteral("Clearness"));
        kest::app::NewVersionText.clear();
        kest::app::UnvalidatedConstraintsText.clear();
        kest::app::setTerminateApplicationHandler([this](int code) { exitCodes.append(code); });
        kest::app::TFMain::setBackupRunner({});
        kest::app::TFAbout::fileOpener() = [this](const QString &path) {
            opened.append(path);
            return true;
        };
        kest::ui::Alert().closeAll();
        // Downloads land in a folder of this test's own.
        ASSERT_TRUE(tempDir.isValid());
        qputenv("TMPDIR", tempDir.path().toLocal8Bit());
        kest::ui::Dialogs::resetScript();
    }

    void TearDown() override
    {
        kest::core::DM = nullptr;
        kest::core::SetInstallationSettingsFile({});
    }

    /// Texts of the dialogs shown of one kind ("message", "confirm", "alert" …).
    static QStringList shownOfKind(const QString &kind)
    {
        QStringList out;
        for (const auto &s : kest::ui::Dialogs::shown())
            if (s.kind == kind)
                out.append(s.text);
        return out;
    }

    QList<int> exitCodes;
    QStringList opened;
    QTemporaryDir tempDir;
};

} // namespace kest::test
