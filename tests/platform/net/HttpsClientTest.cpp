// The synchronous HTTPS call against a local server: what an HTTP error
// brings back, failures without an HTTP answer, the time-out of silence, and
// the JSON object writer of request bodies.
#include "HttpsTestServer.h"

#include "platform/net/HttpsClient.h"
#include "platform/net/JsonWriter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <gtest/gtest.h>

using kest::net::HttpsRequest;
using kest::net::HttpsResponse;
using kest::test::HttpsTestServer;
using kest::test::TestCertificates;

namespace {

// Each test has its own certificates, and their authority is trusted before the first request. A
// server on the default certificate therefore passes the check, and one given the rogue pair does
// not.
class HttpsClientTest : public ::testing::Test
{
protected:
    void SetUp() override { certs.trustAuthority(); }

    // The long default keeps a slow machine from timing out by accident; a test of the time-out
    // passes a short limit of its own.
    static HttpsRequest requestTo(const QString &url, int timeoutMs = 10000)
    {
        HttpsRequest r;
        r.url = QUrl(url);
        r.timeoutMs = timeoutMs;
        return r;
    }

    TestCertificates certs;
};

TEST_F(HttpsClientTest, AnHttpErrorComesBackWithItsStatusAndBody)
{
    HttpsTestServer server(certs);
    for (int status : {400, 401, 403, 404, 405, 409, 413, 418, 422, 500, 501, 502, 503}) {
        SCOPED_TRACE(status);
        const QByteArray body = R"({"message":"refused ")" + QByteArray::number(status) + "\"}";
        // The route is set again for each status, and the body carries the number, so an answer
        // left from the previous round would not match.
        server.route("/x", HttpsTestServer::Answer{status, "Refused", body, {}});
        HttpsRequest request = requestTo(server.origin() + "/x");
        request.method = "POST";
        request.body = "{}";
        const HttpsResponse r = kest::net::sendHttps(request);
        EXPECT_FALSE(r.ok);
        // An HTTP error is still an answer: ok is false, but status, reason and body are filled
        // in, unlike the network failures tested below.
        EXPECT_TRUE(r.httpError());
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.reason, "Refused");
        EXPECT_EQ(r.body, body);
        try {
            // The same request goes out a second time through the throwing form, which has to
            // carry the same status and body in its exception.
            kest::net::sendHttpsOrThrow(request);
            ADD_FAILURE() << "no error raised";
        } catch (const kest::net::HttpStatusError &e) {
            EXPECT_EQ(e.status(), status);
            EXPECT_EQ(e.body(), body);
        }
    }
    // The method, the headers and the body arrive as given.
    server.routeText("/ok", "fine");
    HttpsRequest put = requestTo(server.origin() + "/ok?a=1");
    put.method = "PUT";
    put.setHeader("Authorization", "Bearer t");
    // The explicit length keeps the zero byte in the middle; without it the array would end after
    // the first letter. It shows that the body is sent by length and not as a C string.
    put.body = QByteArray("a\0b", 3);
    EXPECT_EQ(kest::net::sendHttpsOrThrow(put), "fine");
    const kest::test::ReceivedRequest &last = server.requests().last();
    EXPECT_EQ(last.method, "PUT");
    EXPECT_EQ(last.target, "/ok?a=1");
    // Header names ignore case in HTTP: this one was set with a capital and is looked up in lower
    // case.
    EXPECT_EQ(last.header("authorization"), "Bearer t");
    EXPECT_EQ(last.body, QByteArray("a\0b", 3));
}

TEST_F(HttpsClientTest, FailuresWithoutAnHttpAnswerAreNetworkErrors)
{
    HttpsTestServer rogue(certs, "rogue.crt", "rogue.key");
    rogue.routeText("/x", "should not be read");
    HttpsTestServer server(certs);
    // The server does answer here, but the target is plain HTTP. The client reports a refused
    // redirect with status 0 rather than passing on the 302.
    server.route("/redirect", HttpsTestServer::Answer{302, "Found", {}, "http://127.0.0.1:1/x"});
    HttpsTestServer::Answer silent;
    silent.silent = true;
    server.route("/silent", silent);
    // A port nobody listens on: bound, then closed.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // The number has to be read before close(), since serverPort() gives 0 once the server no
    // longer listens.
    const int closedPort = closed.serverPort();
    closed.close();

    struct Case {
        const char *name;
        QString url;
        int timeoutMs;
        bool timedOut;
        bool redirect = false;
    };
    // Just the silent server gets a short limit and is expected to time out. The other rows have
    // ten seconds and must fail for their own reason well before that.
    const Case cases[] = {
        {"an untrusted certificate", rogue.origin() + "/x", 10000, false},
        {"a redirect onto plain HTTP", server.origin() + "/redirect", 10000, false, true},
        {"no server", QStringLiteral("https://127.0.0.1:%1/x").arg(closedPort), 10000, false},
        {"a server that never answers", server.origin() + "/silent", 200, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpsResponse r = kest::net::sendHttps(requestTo(c.url, c.timeoutMs));
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.httpError());
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.body.isEmpty());
        EXPECT_EQ(r.timedOut, c.timedOut);
        EXPECT_EQ(r.redirectRefused, c.redirect);
        EXPECT_FALSE(r.error.isEmpty());
        try {
            kest::net::sendHttpsOrThrow(requestTo(c.url, c.timeoutMs));
            ADD_FAILURE() << "no error raised";
        } catch (const kest::net::NetworkError &e) {
            EXPECT_EQ(e.timedOut(), c.timedOut);
            // Both forms describe the failure with the same text, so a caller may use either
            // without losing the cause.
            EXPECT_EQ(e.message(), r.error);
        }
    }
    // The certificate is checked during the handshake, before the request is written, so the rogue
    // server has not received one.
    EXPECT_TRUE(rogue.requests().isEmpty());
    // After all that the next request goes through.
    server.routeText("/ok", "fine");
    EXPECT_EQ(kest::net::sendHttpsOrThrow(requestTo(server.origin() + "/ok")), "fine");
}

TEST_F(HttpsClientTest, OnlyHttpsAddressesAreRequested)
{
    // A plain listener stands for a server that would read the body in clear.
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(plain.serverPort());
    // Besides other schemes, the list holds the upper-case spelling of http, an https address
    // without a host and an address without a scheme. Each must be refused before a connection is
    // opened.
    for (const QString &url : {"http://" + hostPort + "/auth/login", "HTTP://" + hostPort + "/auth/login",
                               "ftp://" + hostPort + "/x", "ws://" + hostPort + "/x", QStringLiteral("https:///x"),
                               "//" + hostPort + "/x"}) {
        SCOPED_TRACE(url.toStdString());
        HttpsRequest request = requestTo("http://user:pw@" + hostPort);
        request.url = QUrl(url);
        request.method = "POST";
        request.body = R"({"email":"a@b.fr","password":"Pw-Secret-42"})";
        const HttpsResponse r = kest::net::sendHttps(request);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.error.startsWith("Only https:// addresses are used: nothing was sent to ")) << r.error.toStdString();
        try {
            kest::net::sendHttpsOrThrow(request);
            ADD_FAILURE() << "no error raised";
        } catch (const kest::net::NetworkError &e) {
            EXPECT_EQ(e.message(), r.error);
            EXPECT_FALSE(e.timedOut());
        }
    }
    // The address shown keeps no user name or password.
    HttpsRequest withUser = requestTo("http://user:pw@" + hostPort + "/x?token=t");
    // The query goes too: "user:pw@" and "?token=t" are both missing from the expected text, which
    // ends at the path.
    EXPECT_EQ(kest::net::sendHttps(withUser).error,
              "Only https:// addresses are used: nothing was sent to http://" + hostPort + "/x");
    // The listener has been open since the start of the test, so a connection attempted by one of
    // the requests above would be waiting here.
    EXPECT_FALSE(plain.waitForNewConnection(200));
}

TEST_F(HttpsClientTest, TheTimeOutCountsSilenceNotTheWholeTransfer)
{
    HttpsTestServer server(certs);
    HttpsTestServer::Answer slow{200, "OK", QByteArray(10, 'x'), {}};
    slow.trickleBytes = 1;
    slow.trickleMs = 150; // 1.5 s in all, never 600 ms without a byte
    server.route("/slow", slow);
    const HttpsResponse r = kest::net::sendHttps(requestTo(server.origin() + "/slow", 600));
    // Ten single bytes at 150 ms outlast the 600 ms limit more than twice over, so a limit on the
    // whole transfer would fail this request.
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.body, QByteArray(10, 'x'));

    slow.trickleMs = 1500; // the first piece comes too late
    server.route("/slow", slow);
    const HttpsResponse late = kest::net::sendHttps(requestTo(server.origin() + "/slow", 300));
    EXPECT_FALSE(late.ok);
    EXPECT_TRUE(late.timedOut);
}

TEST(JsonObjectWriter, KeepsTheOrderAndWritesValidJsonForAnyText)
{
    const QString texts[] = {
        QStringLiteral("plain"),
        QStringLiteral("quote \" backslash \\ slash /"),
        QStringLiteral("controls \b\f\n\r\t \x01 \x1f"),
        QStringLiteral("accents éàü €, and } ] : , braces"),
        QString(),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QByteArray json = kest::net::JsonObjectWriter()
                                    .add(QStringLiteral("z"), text)
                                    .add(QStringLiteral("a"), true)
                                    .add(QStringLiteral("m"), 42)
                                    .add(QStringLiteral("k\"ey"), false)
                                    .toUtf8();
        QJsonParseError error;
        // Parsing proves that the text is valid and that the value survives, but not the order:
        // QJsonObject sorts its keys. The order is checked on the bytes below.
        const QJsonObject o = QJsonDocument::fromJson(json, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
        EXPECT_EQ(o.value("z").toString(), text);
        // The opening quote matters for the null QString in the list: it is written as an empty
        // string, not as null.
        EXPECT_TRUE(json.startsWith("{\"z\":\"")) << json.toStdString();
        EXPECT_TRUE(json.endsWith(",\"a\":true,\"m\":42,\"k\\\"ey\":false}")) << json.toStdString();
        // Nothing but escapes: no raw control character in the body.
        for (char c : json)
            EXPECT_GE(uchar(c), 0x20);
    }
    EXPECT_EQ(kest::net::JsonObjectWriter().toUtf8(), "{}");
    // The surrounding quotes are part of the result: four characters come back as eight, two
    // quotes and two escaping backslashes more.
    EXPECT_EQ(kest::net::JsonString(QStringLiteral("a\"\\b")), R"("a\"\\b")");
}

} // namespace
