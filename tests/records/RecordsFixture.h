#pragma once

// Shared set-up of the work-window tests: the test's own database, a central data
// module connected to it with the shared lists the window uses opened, a registry
// of the test's own, and helpers that seed works, rights holders and lines.

#include "../core/CoreFixture.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kest::test {

class RecordsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kest::registry::setStorageFolder(m_registry.path());
        kest::l10n::LanguageManager::instance().resetForTests();
        module = std::make_unique<ConnectedModule>(db);
        kest::core::DM = module->dm.get();
        kest::core::RegistryPrefix = QStringLiteral("Software\\Zel\\DiDedi");
        kest::core::UserSettingsPrefix = QStringLiteral("00000000000000AA.tester");
        kest::core::TDM *dm = module->dm.get();
        dm->fCfg->open();
        dm->plsController1LanguageChanged();
        for (kest::db::PgQuery *q : {dm->qThirdParty, dm->qSocietes, dm->qCountryGroups, dm->qLanguages,
                                     dm->qDynConditionsRights, dm->qud_amp_persons, dm->qluAdRoy})
            q->open();
        kest::ui::Dialogs::resetScript();
    }

    void TearDown() override
    {
        // Windows closed by a test are deleted later; they go before the module.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        kest::core::DM = nullptr;
        module.reset();
        kest::ui::Dialogs::resetScript();
    }

    int newWork(const QString &title) const
    {
        return db.scalar(QStringLiteral("INSERT INTO oeu (titrelong) VALUES (%1) RETURNING idoeu").arg(literal(title)))
            .toInt();
    }

    int newHolder(const QString &name) const
    {
        return db.scalar(QStringLiteral("INSERT INTO ad (nom) VALUES (%1) RETURNING idad").arg(literal(name))).toInt();
    }

    /// A copyright line; columns is a list of "column=value" pairs (SQL values).
    int newLine(int idoeu, int idad, const QString &role, const QString &columns = {}) const
    {
        QString names = QStringLiteral("idoeu, idad, role");
        QString values = QStringLiteral("%1, %2, %3").arg(idoeu).arg(idad).arg(literal(role));
        for (const QString &pair : columns.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            names += QStringLiteral(", ") + pair.section(QLatin1Char('='), 0, 0).trimmed();
            values += QStringLiteral(", ") + pair.section(QLatin1Char('='), 1).trimmed();
        }
        return db.scalar(QStringLiteral("INSERT INTO copyrightad (%1) VALUES (%2) RETURNING idcopyright")
                             .arg(names, values))
            .toInt();
    }

    /// Pumps the event loop so that queued work (deferred deletions, timers at 0) runs.
    static void pump()
    {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static QString literal(const QString &s)
    {
        return QLatin1Char('\'') + QString(s).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
    }

    TestDatabase db;
    std::unique_ptr<ConnectedModule> module;

private:
    QTemporaryDir m_registry;
};

} // namespace kest::test
