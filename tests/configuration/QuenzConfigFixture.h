#pragma once

// The configuration window tests with the online platform's realm list: the
// web-API client's base addresses on a local HTTPS server that answers the login
// and the realms, and a platform data module of the test's own.

#include "ConfigFixture.h"
#include "HttpsTestServer.h"

#include "core/StoredPasswordCipher.h"
#include "statements/DM_Zumvelo.h"
#include "statements/Zumvelo.h"
#include "statements/Zumvelo_DiDedi.h"

#include <memory>

namespace kest::test {

class QuenzConfigTest : public ConfigTest
{
protected:
    void SetUp() override
    {
        using namespace kest::statements;
        ConfigTest::SetUp();
        certs.trustAuthority();
        server = std::make_unique<HttpsTestServer>(certs);
        InitZumveloUnit();
        ZuV0Url = QStringLiteral("https://127.0.0.1");
        ZuV0Port = server->port();
        ZuV1Url = QStringLiteral("https://127.0.0.1");
        ZuV1Port = server->port();
        ZuTimeoutMs = 10000;
        InitZumveloDiDediUnit();
        QuenzAvailable = false;
    }

    void TearDown() override
    {
        using namespace kest::statements;
        ConfigTest::TearDown();
        DMQuenz = nullptr;
        quenz.reset();
        FinalizeZumveloUnit();
        ZuBearerHook = nullptr;
        QuenzAvailable = false;
        server.reset();
    }

    /// The platform answers with these realms (a JSON array of the data member);
    /// without credentials it is never reached.
    void platform(const QByteArray &realms, bool credentials = true)
    {
        using kest::statements::ZumveloSettingToken;
        if (credentials) {
            kest::core::SetSetting(ZumveloSettingToken(QStringLiteral(".email")), QStringLiteral("a@b.fr"));
            kest::core::SetSetting(ZumveloSettingToken(QStringLiteral(".password")),
                                   kest::EncryptStoredPassword(QStringLiteral("pw")));
        }
        server->routeJson("/auth/login", R"({"code":null,"message":"","data":{"token":"t","newToken":"n"}})");
        server->routeJson("/v3/realms", R"({"data":)" + realms + "}");
        quenz = std::make_unique<kest::statements::TDMQuenz>();
        kest::statements::DMQuenz = quenz.get();
    }

    TestCertificates certs;
    std::unique_ptr<HttpsTestServer> server;
    std::unique_ptr<kest::statements::TDMQuenz> quenz;
};

} // namespace kest::test
