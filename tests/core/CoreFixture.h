#pragma once

// Shared set-up of the tests of the connection unit and the data modules: the
// unit's globals put back to their start values, and a central data module
// connected to the test's own database through the connection unit.

#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "core/zelPgConnect.h"
#include "platform/db/PgConnection.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <memory>
#include <ostream>
#include <stdexcept>

// Readable texts in the failure messages of GoogleTest.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kest::test {

/// Every global of the connection and data-module units as a fresh run has them.
inline void resetCoreGlobals()
{
    using namespace kest::core;
    InitConnectionUnit();
    SetConnectionDefaults();
    DbPort = 5432;
    SslPrefix.clear();
    RootCertFile = QStringLiteral("rootca.crt");
    SslMode = PgSslMode::Require;
    SslRequireSwitch = false;
    NoCrlCheck = false;
    ConnectRunning = false;
    FatalStartError = false;
    DeveloperMode = false;
    RegistryPrefix = QStringLiteral("Software\\Zel\\DiDedi");
    ProgramFolder = kest::test::programFolder() + u'/';
    UserSettingsPrefix = QStringLiteral("NotUniqueYet");
    ApiV0Host.clear();
    ApiV0Port = 0;
    ApiV1Host.clear();
    ApiV1Port = 0;
    // A data module's start translates the resource strings: a fresh run has them untranslated.
    ResetResourceStrings();
    kest::ui::Dialogs::resetScript();
}

/// The switches that reach the test's database.
inline QStringList switchesFor(const TestDatabase &db)
{
    const ServerSettings &s = db.server();
    QStringList params{QStringLiteral("db=") + db.name(), QStringLiteral("srv=") + s.host,
                       QStringLiteral("port=") + QString::number(s.port),
                       QStringLiteral("user=") + s.user};
    if (!s.password.isEmpty())
        params << QStringLiteral("pwd=") + s.password;
    return params;
}

/// A central data module whose connection went through the connection unit's start
/// steps (helper, switches, TLS set-up, connect) to the test's database.
struct ConnectedModule {
    explicit ConnectedModule(const TestDatabase &db, const QStringList &extraSwitches = {})
    {
        using namespace kest::core;
        resetCoreGlobals();
        dm = std::make_unique<TDM>();
        InitConnectionHelper(dm->PgConnection1, dm->ScCryptoAPIStorage, dm->CRSSLIOHandler,
                             QStringLiteral("Le Kest test"));
        ParseConnectionSwitches(switchesFor(db) + extraSwitches);
        PrepareSsl();
        QString error;
        if (!ConnectDatabase(error))
            throw std::runtime_error("cannot connect: " + error.toStdString());
        kest::ui::Dialogs::resetScript();
    }

    std::unique_ptr<kest::core::TDM> dm;
};

} // namespace kest::test
