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
        // The shipped installation settings: pass phrase and base addresses.
        kest::core::SetInstallationSettingsFile(QStringLiteral(KEST_SOURCE_DIR "/data/installation.ini"));
        InitZumveloUnit();
        ZuV0Url = QStringLiteral("https://127.0.0.1");
        ZuV0Port = server->port();
        ZuV1Url = QStringLiteral("https://127.0.0.1");
        ZuV1Port = server->port();
        ZuTimeoutMs = 10000;
        InitZumveloDiDediUnit();
        QuenzAvailable = false;
        debugLines().clear();
        m_previousHandler = qInstallMessageHandler(&ZumveloTest::captureMessage);
        kest::ui::Dialogs::resetScript();
    }

    void TearDown() override
    {
        qInstallMessageHandler(m_previousHandler);
        kest::statements::FinalizeZumveloUnit();
        kest::statements::ZuBearerHook = nullptr;
        kest::core::DM = nullptr;
        kest::core::SetInstallationSettingsFile({});
        module.reset();
        server.reset();
        kest::ui::Dialogs::resetScript();
    }

    /// Stores the user's web-API credentials as the configuration window does.
    void storeCredentials(const QString &email, const QString &password) const
    {
        using kest::statements::ZumveloSettingToken;
        kest::core::SetSetting(ZumveloSettingToken(QStringLiteral(".email")), email);
        kest::core::SetSetting(ZumveloSettingToken(QStringLiteral(".password")),
                               password.isEmpty() ? QString() : kest::EncryptStoredPassword(password));
    }

    /// A login answer holding both tokens.
    static QByteArray loginOk(const QByteArray &token = "tok-1", const QByteArray &newToken = "new-1")
    {
        return R"({"code":null,"message":"","data":{"token":")" + token + R"(","newToken":")" + newToken
               + R"("}})";
    }

    /// The requests the server received for that path.
    QList<ReceivedRequest> requestsTo(const QByteArray &path) const
    {
        QList<ReceivedRequest> out;
        for (const ReceivedRequest &r : server->requests())
            if (r.path == path)
                out.append(r);
        return out;
    }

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
