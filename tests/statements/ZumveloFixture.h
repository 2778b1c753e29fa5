#pragma once

// Shared set-up of the web-API tests: the test's own database (the stored
// credentials are settings), a central data module connected to it, the
// client's globals as a fresh start has them with both base addresses on a
// local HTTPS server, and the debug output captured so that a test can check
// what was written there.

#include "../core/CoreFixture.h"

#include "HttpsTestServer.h"

#include "core/StoredPasswordCipher.h"
#include "core/Utils.h"
#include "platform/ui/Dialogs.h"
#include "statements/DM_Zumvelo.h"
#include "statements/Zumvelo.h"
#include "statements/Zumvelo_DiDedi.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace kest::test {

/// The client's globals as a fresh start has them (the shipped installation
/// settings, the login hook installed), both base addresses on the local server.
inline void startZumveloOn(const HttpsTestServer &server)
{
    using namespace kest::statements;
    kest::core::SetInstallationSettingsFile(QStringLiteral(KEST_SOURCE_DIR "/data/installation.ini"));
    InitZumveloUnit();
    ZuV0Url = QStringLiteral("https://127.0.0.1");
    ZuV0Port = server.port();
    ZuV1Url = QStringLiteral("https://127.0.0.1");
    ZuV1Port = server.port();
    ZuTimeoutMs = 10000;
    InitZumveloDiDediUnit();
    QuenzAvailable = false;
}

/// The client's globals cleared again.
inline void stopZumvelo()
{
    kest::statements::FinalizeZumveloUnit();
    kest::statements::ZuBearerHook = nullptr;
    kest::statements::QuenzAvailable = false;
    kest::core::SetInstallationSettingsFile({});
}

/// Stores the user's web-API credentials as the configuration window does.
inline void storeZumveloCredentials(const QString &email, const QString &password)
{
    using kest::statements::ZumveloSettingToken;
    kest::core::SetSetting(ZumveloSettingToken(QStringLiteral(".email")), email);
    kest::core::SetSetting(ZumveloSettingToken(QStringLiteral(".password")),
                           password.isEmpty() ? QString() : kest::EncryptStoredPassword(password));
}

/// A login answer holding both tokens.
inline QByteArray zumveloLoginOk(const QByteArray &token = "tok-1", const QByteArray &newToken = "new-1")
{
    return R"({"code":null,"message":"","data":{"token":")" + token + R"(","newToken":")" + newToken + R"("}})";
}

/// The requests the server received for that path, in order.
inline QList<ReceivedRequest> zumveloRequestsTo(const HttpsTestServer &server, const QByteArray &path)
{
    QList<ReceivedRequest> out;
    for (const ReceivedRequest &r : server.requests())
        if (r.path == path)
            out.append(r);
    return out;
}

class ZumveloTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        using namespace kest::statements;
        certs.trustAuthority();
        server = std::make_unique<HttpsTestServer>(certs);
        module = std::make_unique<ConnectedModule>(db);
        kest::core::DM = module->dm.get();
        startZumveloOn(*server);
        debugLines().clear();
        m_previousHandler = qInstallMessageHandler(&ZumveloTest::captureMessage);
        kest::ui::Dialogs::resetScript();
    }

    void TearDown() override
    {
        qInstallMessageHandler(m_previousHandler);
        stopZumvelo();
        kest::core::DM = nullptr;
        module.reset();
        server.reset();
        kest::ui::Dialogs::resetScript();
    }

    void storeCredentials(const QString &email, const QString &password) const
    {
        storeZumveloCredentials(email, password);
    }

    static QByteArray loginOk(const QByteArray &token = "tok-1", const QByteArray &newToken = "new-1")
    {
        return zumveloLoginOk(token, newToken);
    }

    /// The requests the server received for that path.
    QList<ReceivedRequest> requestsTo(const QByteArray &path) const { return zumveloRequestsTo(*server, path); }

    static QStringList &debugLines()
    {
        static QStringList lines;
        return lines;
    }

    TestDatabase db;
    TestCertificates certs;
    std::unique_ptr<HttpsTestServer> server;
    std::unique_ptr<ConnectedModule> module;

private:
    static void captureMessage(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        debugLines().append(text);
    }

    QtMessageHandler m_previousHandler = nullptr;
};

} // namespace kest::test
