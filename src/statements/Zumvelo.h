#pragma once

// The client of the publisher-services web API behind the online platform
// Quenz: the login that gives the bearer token, the file upload, the realm
// list and the creation of platform users. Every call is synchronous, on the
// user-interface thread (see docs/web-api.md for the time-out and the body
// rules). The globals are process-wide and unguarded: callers never overlap
// two requests.

#include "platform/net/HttpsClient.h"

#include <QJsonValue>
#include <QString>

#include <array>
#include <functional>

class QIODevice;

namespace kest::statements {

/// Base of "/v3/file/upload", "/v3/realms" and "/v3/users": scheme and host,
/// no port, no trailing slash (installation setting "ApiV0BaseAddress").
extern QString ZuV0Url;
extern int ZuV0Port; ///< 443
/// Base of "/auth/login" (installation setting "ApiV1BaseAddress").
extern QString ZuV1Url;
extern int ZuV1Port; ///< 443
/// Token of the last successful login (member "token" of "data").
extern QString ZuBearer;
/// Second token of that login (member "newToken" of "data").
extern QString ZuNewToken;
/// The last error text the server reported, for the callers' messages.
extern QString ZuLastError;
/// Mail-language codes: 0 French, 1 English.
extern std::array<QString, 2> ZuMailLanguages;
/// Silence after which a request gives up, in milliseconds.
extern int ZuTimeoutMs;

/// The login with the stored credentials (ShowErrors: report a failure in a
/// message box); true when logged in. Set at start to SetQuenzBearerFromSettings.
using TZuBearerHook = std::function<bool(bool ShowErrors)>;
extern TZuBearerHook ZuBearerHook;

/// Unit start-up: the two base addresses from the installation settings.
void InitZumveloUnit();
/// Unit end: the tokens and the other texts are cleared.
void FinalizeZumveloUnit();

/// A new request for the address (the caller owns it); writes the trace
/// "Zumvelo:CreateHTTPRequest(url=%s)" to the debug output.
kest::net::HttpsRequest CreateHTTPRequest(const QString &url);

/// Logs in; true when both tokens were obtained. False without any request
/// when the e-mail or the password is empty (the tokens held stay). Throws
/// kest::net::HttpStatusError (after setting ZuLastError) and kest::net::NetworkError.
bool GetBearer(const QString &email, const QString &password);

/// Uploads one file with its metadata document; a refusal is shown in a
/// message box. Throws EAssertionFailed "Bearer not defined" without a token,
/// and the errors of the transport as GetBearer.
void ZU_SendFile(const QString &metadata, const QString &fileName, QIODevice &data);
/// ZU_SendFile of the file at that path, the path as the part's file name.
/// Throws UtilityError when the file cannot be opened, before any request.
void ZU_SendFileByPath(const QString &metadata, const QString &fileName);

/// The platform's realm list, the answer's text unparsed. Throws as ZU_SendFile.
QString ZU_GetRealms();

/// Creates or updates a platform user; true when the account exists
/// afterwards. On a refusal sets ZuLastError and errorcode. Throws as ZU_SendFile.
bool ZU_CreateUser(int idrealm, int idannuaire, const QString &name, const QString &email,
                   const QString &maillanguage, bool disableemailnotification, int &errorcode);

// ---------------------------------------------------------------- reading answers

/// The JSON text of a value: a string in its double quotes, a number its
/// digits, true, false and null their words, an array or object compact;
/// empty for an absent member.
QString ZuJsonText(const QJsonValue &value);
/// A string's own text (escapes decoded); any other value its JSON text.
QString ZuJsonUnquoted(const QJsonValue &value);

} // namespace kest::statements
