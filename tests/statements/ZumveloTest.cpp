// The web-API client against a local HTTPS server: the login and its tokens,
// the user creation and the upload with their answer rules, the HTTP error
// rules, the command-line overrides, the login from the stored credentials,
// a server that never answers, and what never reaches the debug output.
#include "ZumveloFixture.h"

#include "core/DelphiFormat.h"
#include "core/DataModule.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>

using namespace kest::statements;
using kest::net::HttpStatusError;
using kest::net::NetworkError;
using kest::test::HttpsTestServer;
using kest::test::ReceivedRequest;
using kest::ui::Dialogs;

namespace {

// The login is sent to the V1 base address, the other three paths to the V0 one. The fixture
// points both at the same server, so tests tell requests apart by path; the received path excludes
// the query string, which is why "/v3/users" also matches a request to
// /v3/users?realm_id=7&idannuaire=42.
const QByteArray LoginPath = "/auth/login";
const QByteArray RealmsPath = "/v3/realms";
const QByteArray UploadPath = "/v3/file/upload";
const QByteArray UsersPath = "/v3/users";

// Adds what table-driven tests need to the shared fixture. SetUp runs once per TEST_F, not once
// per table row, so the rows of one test share the server, the database and the client's globals.
class ZumveloClientTest : public kest::test::ZumveloTest
{
protected:
    /// Forgets what earlier cases of a table left behind.
    void resetCase()
    {
        // Only requests, scripted dialogs and the three login globals are reset here. Stored
        // credentials, base addresses, overrides and captured debug lines stay as they were, so a
        // case that changes one of them has to undo it itself.
        server->clearRequests();
        Dialogs::resetScript();
        ZuBearer.clear();
        ZuNewToken.clear();
        ZuLastError.clear();
    }

    // Sends one fixed user, so that tests differ only in the server's answer. The ids 7 and 42
    // come back as realm_id and idannuaire in the request target, and ZuMailLanguages[1] as "en"
    // in the body. Callers preset errorcode to -1 to see whether the call wrote it.
    static bool createUser(int &errorcode)
    {
        return ZU_CreateUser(7, 42, QStringLiteral("Zoé"), QStringLiteral("z@x.fr"), ZuMailLanguages[1], true,
                             errorcode);
    }
};

// Each rule is a lambda run in table order against the same fixture. An ASSERT_ that fails inside
// a lambda returns from that lambda only, so the later cases still run.
TEST_F(ZumveloClientTest, AnswersAndTokensFollowTheClientRules)
{
    struct Case {
        const char *name;
        std::function<void()> run;
    };
    // Declared before the table because the lambdas capture it by reference; the folder and its
    // files last until the test ends.
    QTemporaryDir dir;
    const Case cases[] = {
        {"an empty password or e-mail sends nothing and keeps the old token", [&] {
             // With an empty password or e-mail, GetBearer returns false before it touches the
             // globals, so "old" survives. A login the server refuses is different: it empties
             // both tokens, as later cases check.
             ZuBearer = QStringLiteral("old");
             EXPECT_FALSE(GetBearer(QStringLiteral("a@b.fr"), QString()));
             EXPECT_FALSE(GetBearer(QString(), QStringLiteral("pw")));
             EXPECT_TRUE(server->requests().isEmpty());
             EXPECT_EQ(ZuBearer, "old");
             // The refused login leaves the earlier token in use.
             server->routeJson(RealmsPath, R"({"data":[]})");
             // The answer's body is handed back unparsed, so the comparison is with the raw JSON
             // text.
             EXPECT_EQ(ZU_GetRealms(), R"({"data":[]})");
             ASSERT_EQ(requestsTo(RealmsPath).size(), 1);
             EXPECT_EQ(requestsTo(RealmsPath).first().method, "GET");
             EXPECT_EQ(requestsTo(RealmsPath).first().header("authorization"), "Bearer old");
         }},
        {"code null with both tokens logs in", [&] {
             server->routeJson(LoginPath, loginOk());
             EXPECT_TRUE(GetBearer(QStringLiteral("a@b.fr"), QStringLiteral("pw")));
             EXPECT_EQ(ZuBearer, "tok-1");
             EXPECT_EQ(ZuNewToken, "new-1");
             EXPECT_EQ(ZuLastError, "");
             ASSERT_EQ(server->requests().size(), 1);
             const ReceivedRequest &r = server->requests().first();
             EXPECT_EQ(r.method, "POST");
             EXPECT_EQ(r.header("content-type"), "application/json");
             // A comparison of the exact bytes, which also fixes the key order and the absence of
             // blanks.
             EXPECT_EQ(r.body, R"({"email":"a@b.fr","password":"pw"})");
             EXPECT_EQ(r.header("content-length"), QByteArray::number(r.body.size()));
         }},
        {"code \"null\" as a string is a refusal", [&] {
             // Both tokens are filled first so that the checks below prove the refusal emptied
             // them, not that they were never set.
             ZuBearer = QStringLiteral("old");
             ZuNewToken = QStringLiteral("old2");
             // Success needs the JSON value null; the four-letter string "null" counts as an error
             // code. The last error is then built as message, blank, errorCode in parentheses:
             // Compte "inconnu" (E12).
             server->routeJson(LoginPath, R"({"code":"null","message":"Compte \"inconnu\"","errorCode":"E12"})");
             EXPECT_FALSE(GetBearer(QStringLiteral("a@b.fr"), QStringLiteral("pw")));
             EXPECT_EQ(ZuLastError, "Compte \"inconnu\" (E12)");
             EXPECT_EQ(ZuBearer, "");
             EXPECT_EQ(ZuNewToken, "");
             // A refusal is reported through the return value and ZuLastError alone; showing it is
             // left to the caller.
             EXPECT_TRUE(Dialogs::shown().isEmpty());
         }},
        {"an array answer is an invalid login answer", [&] {
             // The object inside the array would be acceptable by its code, but the answer as a
             // whole must be an object. Unlike a refusal, a malformed answer opens a dialog that
             // quotes the raw body.
             server->routeJson(LoginPath, R"([{"code":null}])");
             EXPECT_FALSE(GetBearer(QStringLiteral("a@b.fr"), QStringLiteral("pw")));
             EXPECT_EQ(Dialogs::shownTexts(), QStringList{R"(GetBearer: invalid response: [{"code":null}])"});
             EXPECT_EQ(ZuBearer, "");
         }},
        {"an e-mail and a password with quotes, backslashes and control characters stay valid JSON", [&] {
             server->routeJson(LoginPath, loginOk());
             const QString email = QStringLiteral("a\"b\\c@x.fr");
             // Holds a quote, a backslash, U+0001, tab, CR, LF, a non-ASCII letter and a closing
             // brace: characters that would break the JSON, or end the object early, if copied in
             // as they are.
             const QString password = QStringLiteral("p\"\\\x01\t\r\né}");
             EXPECT_TRUE(GetBearer(email, password));
             ASSERT_EQ(server->requests().size(), 1);
             const QByteArray body = server->requests().first().body;
             QJsonParseError error;
             // Reading the body back with Qt's parser checks the escaping by its meaning,
             // whichever escape form was chosen for the control characters.
             const QJsonObject sent = QJsonDocument::fromJson(body, &error).object();
             ASSERT_EQ(error.error, QJsonParseError::NoError) << body.toStdString();
             EXPECT_EQ(sent.value("email").toString(), email);
             EXPECT_EQ(sent.value("password").toString(), password);
             EXPECT_TRUE(body.startsWith(R"({"email":"a\"b\\c@x.fr","password":"p\"\\)")) << body.toStdString();
             // Exactly two keys: nothing in the e-mail or password managed to add a member to the
             // object.
             EXPECT_EQ(sent.keys().size(), 2);
         }},
        {"user creation: errorCode 5 means the account exists", [&] {
             // The number 5 turns a false response into a success, so creating a user who already
             // has an account can be repeated without an error.
             server->routeJson(UsersPath, R"({"response":false,"errorCode":5,"message":"exists"})");
             ZuBearer = QStringLiteral("tok");
             int code = -1;
             EXPECT_TRUE(createUser(code));
             EXPECT_EQ(code, -1); // not written on success
             EXPECT_EQ(ZuLastError, "");
             ASSERT_EQ(server->requests().size(), 1);
             const ReceivedRequest &r = server->requests().first();
             EXPECT_EQ(r.method, "PUT");
             // The two ids travel in the query string, while the user's details go in the JSON
             // body.
             EXPECT_EQ(r.target, "/v3/users?realm_id=7&idannuaire=42");
             EXPECT_EQ(r.header("authorization"), "Bearer tok");
             EXPECT_EQ(r.header("content-type"), "application/json");
             EXPECT_EQ(QString::fromUtf8(r.body),
                       R"({"name":"Zoé","email":"z@x.fr","maillanguage":"en","disableemailnotification":true,)"
                       R"("update_on_match":true})");
         }},
        {"user creation: errorCode \"5\" as a string is a refusal", [&] {
             // Differs from the case before only in the JSON type of the code. The string "5" does
             // not count as "exists", yet it is still converted, so the caller receives the number
             // 5 together with false.
             server->routeJson(UsersPath, R"({"response":false,"errorCode":"5","message":"exists"})");
             ZuBearer = QStringLiteral("tok");
             int code = -1;
             EXPECT_FALSE(createUser(code));
             EXPECT_EQ(code, 5);
             EXPECT_EQ(ZuLastError, "exists (5)");
         }},
        {"user creation: a code that is no number reads 0, an answer without response is false", [&] {
             // The numeric output cannot hold "X2" and becomes 0, while ZuLastError keeps the
             // original text. A caller that needs the real code has to read it there.
             server->routeJson(UsersPath, R"({"response":false,"errorCode":"X2","message":"bad"})");
             ZuBearer = QStringLiteral("tok");
             int code = -1;
             EXPECT_FALSE(createUser(code));
             EXPECT_EQ(code, 0);
             EXPECT_EQ(ZuLastError, "bad (X2)");
             // Without a "response" member the call returns false but writes neither errorcode nor
             // ZuLastError. The "bad (X2)" seen below is left from the previous call, so false
             // alone does not mean that the last error is fresh.
             server->routeJson(UsersPath, R"({"message":"odd"})");
             code = -1;
             EXPECT_FALSE(createUser(code));
             EXPECT_EQ(code, -1);
             EXPECT_EQ(ZuLastError, "bad (X2)");
             // Valid JSON, but a bare string and not an object, so it takes the invalid-response
             // path with a dialog.
             server->routeJson(UsersPath, R"("created")");
             EXPECT_FALSE(createUser(code));
             EXPECT_EQ(Dialogs::shownTexts(), QStringList{R"(ZU_CreateUser: invalid response: "created")"});
         }},
        {"upload: only the JSON value true is a success", [&] {
             ZuBearer = QStringLiteral("tok");
             // One buffer serves all three uploads, which works because each upload sends the
             // stream from its start wherever the previous one left the position.
             QBuffer data;
             data.setData("x");
             data.open(QIODevice::ReadOnly);
             server->routeJson(UploadPath, R"({"response":true})");
             ZU_SendFile(QStringLiteral("{}"), QStringLiteral("a.pdf"), data);
             EXPECT_TRUE(Dialogs::shown().isEmpty());
             server->routeJson(UploadPath, R"({"response":"true"})");
             ZU_SendFile(QStringLiteral("{}"), QStringLiteral("a.pdf"), data);
             server->routeJson(UploadPath, R"(OK)");
             ZU_SendFile(QStringLiteral("{}"), QStringLiteral("a.pdf"), data);
             // Two dialogs for three uploads: the first succeeded silently. The string "true" is
             // well-formed but not a success, hence "upload error"; OK is not JSON at all, hence
             // "invalid response".
             EXPECT_EQ(Dialogs::shownTexts(), QStringList({R"(ZU_SendFile: upload error: {"response":"true"})",
                                                           "ZU_SendFile: invalid response: OK"}));
             EXPECT_EQ(requestsTo(UploadPath).size(), 3);
         }},
        {"upload by path: the part's file name is the path with its backslashes doubled", [&] {
             ZuBearer = QStringLiteral("tok");
             server->routeJson(UploadPath, R"({"response":true})");
             // Where a backslash is an ordinary file-name character, this names a single file
             // inside dir, so the path really exists and still contains backslashes to escape.
             const QString path = dir.filePath(QStringLiteral("C:\\Statements\\a.pdf"));
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("%PDF");
             file.close();
             ZU_SendFileByPath(QStringLiteral("{}"), path);
             ASSERT_EQ(requestsTo(UploadPath).size(), 1);
             // QString::replace changes its object in place, so it works on a copy and leaves path
             // usable as it was.
             const QByteArray expected = "filename=\"" + QString(path).replace(u'\\', QStringLiteral("\\\\")).toUtf8()
                                         + "\"\r\n";
             EXPECT_TRUE(requestsTo(UploadPath).first().body.contains(expected))
                 << requestsTo(UploadPath).first().body.toStdString();
             EXPECT_TRUE(requestsTo(UploadPath).first().body.contains("C:\\\\Statements\\\\a.pdf"));
             // A file that cannot be opened fails before any request.
             server->clearRequests();
             EXPECT_THROW(ZU_SendFileByPath(QStringLiteral("{}"), dir.filePath(QStringLiteral("missing.pdf"))),
                          kest::UtilityError);
             EXPECT_TRUE(server->requests().isEmpty());
         }},
        {"v0api= moves the upload, realm and user requests and leaves the login alone", [&] {
             // A second server on its own port, with the same certificates, makes it visible which
             // base address each request used.
             HttpsTestServer other(certs);
             other.routeJson(RealmsPath, R"({"data":[]})");
             other.routeJson(UsersPath, R"({"response":true})");
             other.routeJson(UploadPath, R"({"response":true})");
             server->routeJson(LoginPath, loginOk());
             // A host name that cannot resolve: if the override were not applied, the V0 requests
             // would fail instead of quietly reaching a working server.
             ZuV0Url = QStringLiteral("https://v0.invalid");
             kest::core::ApiV0Host = QStringLiteral("127.0.0.1");
             kest::core::ApiV0Port = other.port();
             storeCredentials(QStringLiteral("a@b.fr"), QStringLiteral("pw"));
             EXPECT_TRUE(ZuBearerHook(true));
             EXPECT_EQ(ZuV0Url, "https://127.0.0.1");
             EXPECT_EQ(ZuV0Port, other.port());
             EXPECT_EQ(ZuV1Port, server->port());
             ZU_GetRealms();
             int code = 0;
             EXPECT_TRUE(createUser(code));
             QBuffer data;
             data.open(QIODevice::ReadOnly);
             ZU_SendFile(QStringLiteral("{}"), QStringLiteral("a.pdf"), data);
             QList<QByteArray> paths;
             for (const ReceivedRequest &r : other.requests())
                 paths.append(r.path);
             EXPECT_EQ(paths, QList<QByteArray>({RealmsPath, UsersPath, UploadPath}));
             ASSERT_EQ(server->requests().size(), 1);
             EXPECT_EQ(server->requests().first().path, LoginPath);
             // resetCase does not touch these globals, and the next case expects V0 on the
             // fixture's server. ZuV0Url needs no restoring, as the hook set it to the same local
             // address the fixture uses.
             kest::core::ApiV0Host.clear();
             kest::core::ApiV0Port = 0;
             ZuV0Port = server->port();
         }},
        {"a failed login leaves no token: requests raise \"Bearer not defined\"", [&] {
             // A token from an earlier login must not outlive a refused one; otherwise the calls
             // below would be sent with "old".
             ZuBearer = QStringLiteral("old");
             server->routeJson(LoginPath, R"({"code":"E1","message":"Refused","errorCode":1})");
             EXPECT_FALSE(GetBearer(QStringLiteral("a@b.fr"), QStringLiteral("pw")));
             EXPECT_EQ(ZuLastError, "Refused (1)");
             QBuffer data;
             data.open(QIODevice::ReadOnly);
             int code = 0;
             // The three kinds of request that need a token. Each has to raise before it sends
             // anything, which the request count after the loop confirms.
             const std::function<void()> calls[] = {
                 [] { ZU_GetRealms(); },
                 [&] { createUser(code); },
                 [&] { ZU_SendFile(QStringLiteral("{}"), QStringLiteral("a.pdf"), data); },
             };
             for (const auto &call : calls) {
                 // A try block instead of EXPECT_THROW, because the message is checked as well as
                 // the type.
                 try {
                     call();
                     ADD_FAILURE() << "no error raised";
                 } catch (const kest::EAssertionFailed &e) {
                     EXPECT_EQ(e.message(), "Bearer not defined");
                 }
             }
             EXPECT_EQ(server->requests().size(), 1); // the login only
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resetCase();
        c.run();
    }
}

// Compares the whole multipart body with a hand-written one, so any change to a header, a blank or
// a line end in the upload shows up here.
TEST_F(ZumveloClientTest, TheUploadBodyIsWrittenByteForByte)
{
    ZuBearer = QStringLiteral("tok-up");
    server->routeJson(UploadPath, R"({"response":true})");
    const QByteArray file("%PDF\0\r\n--BOUNDARY\xff", 20);
    QBuffer data;
    data.setData(file);
    data.open(QIODevice::ReadOnly);
    data.seek(3); // the stream is sent from its start whatever its position
    ZU_SendFile(QStringLiteral(R"({"titre":"Relevé"})"), QStringLiteral("C:\\Statements\\a \"b\".pdf"), data);

    ASSERT_EQ(server->requests().size(), 1);
    const ReceivedRequest &r = server->requests().first();
    // Quotes and backslashes in the file name are escaped, so a "b".pdf appears as a \"b\".pdf.
    // The blank after the semicolon in the metadata part's header belongs to the expected bytes,
    // as do the CRLF before each boundary and the one after the last.
    const QByteArray expected = "--BOUNDARY\r\n"
                                "Content-Disposition: form-data; name=\"file_metadata\"; \r\n"
                                "Content-Type: application/json\r\n\r\n"
                                + QStringLiteral(R"({"titre":"Relevé"})").toUtf8() + "\r\n"
                                "--BOUNDARY\r\n"
                                "Content-Disposition: form-data; name=\"file\"; "
                                "filename=\"C:\\\\Statements\\\\a \\\"b\\\".pdf\"\r\n"
                                "Content-Type: */*\r\n\r\n"
                                + file + "\r\n--BOUNDARY--\r\n";
    EXPECT_EQ(r.body, expected);
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.header("content-type"), "multipart/form-data; boundary=BOUNDARY");
    EXPECT_EQ(r.header("authorization"), "Bearer tok-up");
    // The length covers the entire multipart body, part headers and closing boundary included, not
    // just the file.
    EXPECT_EQ(r.header("content-length"), QByteArray::number(expected.size()));
}

// An HTTP error status follows other rules than a refusal inside a successful answer: the last
// error may be updated from the body, and the call then throws HttpStatusError with the status and
// body intact.
TEST_F(ZumveloClientTest, HttpErrorAnswersSetTheLastErrorAndReachTheCaller)
{
    struct Case {
        const char *name;
        QByteArray path;
        int status;
        QByteArray body;
        QString lastError;
    };
    // In error answers the code is read from "errorcode", all lower case, whereas successful
    // answers use "errorCode". So {"message":"Bad","errorCode":7} yields "Bad (No error code)".
    // Realm and upload errors keep only the message, even when a code is present.
    const Case cases[] = {
        {"login with its code", LoginPath, 401, R"({"message":"Bad password","errorcode":7})", "Bad password (7)"},
        {"login: the key is in lower case", LoginPath, 400, R"({"message":"Bad","errorCode":7})",
         "Bad (No error code)"},
        {"user with its code", UsersPath, 500, R"({"message":"Down","errorcode":"E9"})", "Down (E9)"},
        {"realms: the message alone", RealmsPath, 403, R"({"message":"Denied","errorcode":1})", "Denied"},
        {"upload: the message alone", UploadPath, 413, R"({"message":"Too big"})", "Too big"},
        {"an answer that is no object keeps the last error", RealmsPath, 502, "<html>bad gateway</html>",
         "previous"},
        {"a JSON array keeps the last error", LoginPath, 500, R"([{"message":"x"}])", "previous"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resetCase();
        // A token must be present or the calls would raise "Bearer not defined" and never reach
        // the server. The "previous" text shows which answers leave the last error alone.
        ZuBearer = QStringLiteral("tok");
        ZuNewToken = QStringLiteral("tok2");
        ZuLastError = QStringLiteral("previous");
        server->route(c.path, HttpsTestServer::Answer{c.status, "Refused", c.body, {}});
        QBuffer data;
        data.open(QIODevice::ReadOnly);
        int code = -1;
        try {
            if (c.path == LoginPath)
                GetBearer(QStringLiteral("a@b.fr"), QStringLiteral("pw"));
            else if (c.path == UsersPath)
                createUser(code);
            else if (c.path == RealmsPath)
                ZU_GetRealms();
            else
                ZU_SendFile(QStringLiteral("{}"), QStringLiteral("a.pdf"), data);
            ADD_FAILURE() << "no error raised";
        } catch (const HttpStatusError &e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.body(), c.body);
            // The message is made of the status and the reason phrase, not of the body: 401 gives
            // "HTTP error 401 Refused".
            EXPECT_EQ(e.message(), QStringLiteral("HTTP error %1 Refused").arg(c.status));
        }
        EXPECT_EQ(ZuLastError, c.lastError);
        // The exception leaves createUser before errorcode is written, so the caller's value stays
        // -1.
        EXPECT_EQ(code, -1);
        EXPECT_TRUE(Dialogs::shown().isEmpty());
        // A login that fails with an HTTP error leaves no token either, just like a refused one.
        if (c.path == LoginPath) {
            EXPECT_EQ(ZuBearer, "");
            EXPECT_EQ(ZuNewToken, "");
        }
    }
}

TEST_F(ZumveloClientTest, AServerThatNeverAnswersEndsAsANetworkFailure)
{
    // Far below the fixture's 10000 ms, so that waiting for the silent server keeps the test
    // short. It applies to every request in this test, including the two that must succeed at the
    // end.
    ZuTimeoutMs = 300;
    ZuBearer = QStringLiteral("tok");
    HttpsTestServer::Answer silent;
    silent.silent = true;
    server->route(RealmsPath, silent);
    try {
        ZU_GetRealms();
        ADD_FAILURE() << "no error raised";
    } catch (const NetworkError &e) {
        EXPECT_TRUE(e.timedOut());
        EXPECT_EQ(e.message(), "Timeout");
    }
    EXPECT_EQ(requestsTo(RealmsPath).size(), 1); // it was sent, the server held it

    // The login from the settings reports it like any network failure.
    server->route(LoginPath, silent);
    storeCredentials(QStringLiteral("a@b.fr"), QStringLiteral("pw"));
    // Unlike the direct call above, the hook lets no exception out: it returns false and, as asked
    // by true, shows the message with a hint about the configuration. The single dialog expected
    // below also proves that the direct call showed none.
    EXPECT_FALSE(ZuBearerHook(true));
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Timeout\r\nAvez-vous défini votre email + mot de passe dans la configuration / APIs ?"});

    // The program goes on: the next request is answered.
    server->routeJson(LoginPath, loginOk("tok-2"));
    server->routeJson(RealmsPath, R"({"data":[]})");
    EXPECT_TRUE(ZuBearerHook(false));
    EXPECT_EQ(ZU_GetRealms(), R"({"data":[]})");
}

TEST_F(ZumveloClientTest, APlainHttpBaseAddressIsRefusedBeforeThePasswordIsSent)
{
    // A base address from the installation settings or a v1api= switch, on a plain listener.
    QTcpServer plain;
    // Port 0 lets the system choose a free port, which is then read back with serverPort().
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    ZuV1Url = QStringLiteral("http://127.0.0.1");
    ZuV1Port = plain.serverPort();
    const QString refused = QStringLiteral("Only https:// addresses are used: nothing was sent to http://127.0.0.1:%1/auth/login")
                                .arg(plain.serverPort());
    // The address is refused before a connection is made, and the message names the full target,
    // path included, but not the credentials.
    try {
        GetBearer(QStringLiteral("a@b.fr"), QStringLiteral("Pw-Secret-42"));
        ADD_FAILURE() << "no error raised";
    } catch (const NetworkError &e) {
        EXPECT_EQ(e.message(), refused);
    }
    // The login from the settings says so once.
    storeCredentials(QStringLiteral("a@b.fr"), QStringLiteral("Pw-Secret-42"));
    EXPECT_FALSE(SetQuenzBearerFromSettings(true));
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{refused + "\r\nAvez-vous défini votre email + mot de passe dans la configuration / APIs ?"});
    // Waits up to 200 ms for a connection from either attempt; false means that nobody connected.
    // The HTTPS server is checked too, so the login was not diverted there.
    EXPECT_FALSE(plain.waitForNewConnection(200));
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(ZumveloClientTest, TheLoginFromTheSettingsShowsItsFailuresOnlyWhenAsked)
{
    // Every case must return false; showErrors decides only whether the user is told. arrange
    // prepares the settings and the server's answer after the reset.
    struct Case {
        const char *name;
        std::function<void()> arrange;
        bool showErrors;
        QStringList shown;
    };
    // Appended when the login ended in an exception, such as an undecipherable password or an HTTP
    // error. A plain refusal gets a prefix followed by ZuLastError instead, which is why "nothing
    // stored" ends right after the colon and blank: there is no last error to add.
    const QString check = QStringLiteral("\r\nAvez-vous défini votre email + mot de passe dans la configuration / APIs ?");
    const Case cases[] = {
        {"nothing stored", [] {}, true, {"Définition du bearer Quenz impossible: "}},
        {"nothing stored, silent", [] {}, false, {}},
        {"refused",
         [&] {
             storeCredentials(QStringLiteral("a@b.fr"), QStringLiteral("pw"));
             server->routeJson(LoginPath, R"({"code":"E1","message":"Refused","errorCode":"E1"})");
         },
         true, {"Définition du bearer Quenz impossible: Refused (E1)"}},
        {"a password that cannot be deciphered",
         [] {
             // Written straight to the settings, because storeCredentials would encrypt the
             // password and so make it decipherable.
             kest::core::SetSetting(ZumveloSettingToken(QStringLiteral(".email")), QStringLiteral("a@b.fr"));
             kest::core::SetSetting(ZumveloSettingToken(QStringLiteral(".password")), QStringLiteral("!!not base64"));
         },
         true, {"Invalid Base64 Character" + check}},
        {"an HTTP error",
         [&] {
             storeCredentials(QStringLiteral("a@b.fr"), QStringLiteral("pw"));
             server->route(LoginPath, HttpsTestServer::Answer{500, "Internal Server Error", "{}", {}});
         },
         true, {"HTTP error 500 Internal Server Error" + check}},
        {"an HTTP error, silent",
         [&] {
             storeCredentials(QStringLiteral("a@b.fr"), QStringLiteral("pw"));
             server->route(LoginPath, HttpsTestServer::Answer{500, "Internal Server Error", "{}", {}});
         },
         false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resetCase();
        // resetCase leaves the settings alone, so without this a case would find the credentials
        // stored by the one before it, and "nothing stored" would depend on the table order.
        kest::core::DM->ExecRequete(QStringLiteral("DELETE FROM settings WHERE token ILIKE '%.ZumveloAPI.%'"));
        c.arrange();
        EXPECT_FALSE(SetQuenzBearerFromSettings(c.showErrors));
        EXPECT_EQ(Dialogs::shownTexts(), c.shown);
    }

    // The stored credentials are those of the login user, the password deciphered.
    resetCase();
    storeCredentials(QStringLiteral("a@b.fr"), QStringLiteral("s3cr\"et"));
    server->routeJson(LoginPath, loginOk());
    // The setting's name begins with the database user, so each user has credentials of their own.
    EXPECT_EQ(ZumveloSettingToken(QStringLiteral(".email")), kest::core::DbUser + ".ZumveloAPI.email");
    EXPECT_TRUE(SetQuenzBearerFromSettings(true));
    ASSERT_EQ(server->requests().size(), 1);
    EXPECT_EQ(server->requests().first().body, R"({"email":"a@b.fr","password":"s3cr\"et"})");
}

// Runs a successful login, a refused creation, an HTTP error and a refused login, then searches
// everything those left behind for the secrets.
TEST_F(ZumveloClientTest, PasswordsAndTokensNeverReachTheTracesOrTheMessages)
{
    const QString password = QStringLiteral("Pw-Secret-42");
    storeCredentials(QStringLiteral("a@b.fr"), password);
    server->routeJson(LoginPath, loginOk("TOKEN-SECRET", "NEWTOKEN-SECRET"));
    server->routeJson(UsersPath, R"({"response":false,"errorCode":"3","message":"refused"})");
    server->route(RealmsPath, HttpsTestServer::Answer{500, "Internal Server Error", R"({"message":"down"})", {}});
    EXPECT_TRUE(ZuBearerHook(true));
    int code = 0;
    EXPECT_FALSE(createUser(code));
    EXPECT_THROW(ZU_GetRealms(), HttpStatusError);
    // A refused login with messages shown.
    server->routeJson(LoginPath, R"({"code":"E1","message":"Refused","errorCode":"E1"})");
    EXPECT_FALSE(ZuBearerHook(true));

    const QString origin = server->origin();
    // These lines must be present, each as a whole entry, to prove that the capture works. Without
    // them the search below would also pass on an empty list.
    EXPECT_TRUE(debugLines().contains("Zumvelo:CreateHTTPRequest(url=" + origin + "/auth/login)"));
    EXPECT_TRUE(debugLines().contains("Zumvelo:CreateHTTPRequest(url=" + origin + "/v3/users?realm_id=7&idannuaire=42)"));
    EXPECT_TRUE(debugLines().contains("ZU_CreateUser(idrealm=7,idannuaire=42,name=Zoé,email=z@x.fr)"));
    QStringList everything = debugLines();
    for (const Dialogs::Shown &s : Dialogs::shown())
        everything << s.caption << s.text;
    everything << ZuLastError;
    for (const QString &line : everything) {
        // The enciphered form of the password is searched for too, so the stored setting must not
        // be traced either. contains looks for a substring, so a secret embedded in a longer line
        // is also found.
        for (const QString &secret : {password, QStringLiteral("TOKEN-SECRET"), QStringLiteral("NEWTOKEN-SECRET"),
                                      kest::EncryptStoredPassword(password)})
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

} // namespace

namespace {

TEST_F(ZumveloClientTest, UnitStartUpReadsTheInstallationAndInstallsTheHook)
{
    // The fixture has already installed the hook and set local addresses. Clearing the hook proves
    // that the start-up calls install it again, and the checks below prove that they replace the
    // addresses and ports.
    ZuBearerHook = nullptr;
    InitZumveloUnit();
    InitZumveloDiDediUnit();
    EXPECT_EQ(ZuV0Url, "https://api-v0.zumvelo.invalid");
    EXPECT_EQ(ZuV1Url, "https://api-v1.zumvelo.invalid");
    EXPECT_EQ(ZuV0Port, 443);
    EXPECT_EQ(ZuV1Port, 443);
    EXPECT_EQ(ZuMailLanguages[0], "fr");
    EXPECT_EQ(ZuMailLanguages[1], "en");
    EXPECT_TRUE(bool(ZuBearerHook));

    // All three are filled so that the checks after FinalizeZumveloUnit show real clearing.
    // TearDown calls that function once more, so it has to tolerate a second call.
    ZuBearer = QStringLiteral("t1");
    ZuNewToken = QStringLiteral("t2");
    ZuLastError = QStringLiteral("e");
    FinalizeZumveloUnit();
    EXPECT_TRUE(ZuBearer.isEmpty());
    EXPECT_TRUE(ZuNewToken.isEmpty());
    EXPECT_TRUE(ZuLastError.isEmpty());
}

} // namespace
