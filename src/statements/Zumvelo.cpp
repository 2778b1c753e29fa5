/*
 * Talks to a web API over HTTPS in JSON. GetBearer logs in on the V1 address and stores the token
 * in ZuBearer; the ZU_ calls go to the V0 address and throw when that token is empty, so a login
 * must come first. Requests are built by CreateHTTPRequest and go out through send, which records
 * the server's message in ZuLastError when an HTTP error carries a JSON object. Answers with a
 * normal status may still hold a refusal, which GetBearer, ZU_SendFile and ZU_CreateUser look for
 * themselves.
 */
#include "statements/Zumvelo.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/Wtool32.h"
#include "platform/net/JsonWriter.h"

#include <QFile>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace kest::statements {

using kest::core::ShowMessage;
using kest::net::HttpsRequest;
using kest::net::HttpStatusError;

QString ZuV0Url;
int ZuV0Port = 443;
QString ZuV1Url;
int ZuV1Port = 443;
QString ZuBearer;
QString ZuNewToken;
QString ZuLastError;
std::array<QString, 2> ZuMailLanguages{QStringLiteral("fr"), QStringLiteral("en")};
int ZuTimeoutMs = 60000;
TZuBearerHook ZuBearerHook;

namespace {

const QByteArray Boundary = "BOUNDARY";
const QByteArray CrLf = "\r\n";

/// The answer's text parsed as one JSON value of any kind; nothing when it is no JSON.
std::optional<QJsonValue> parseJson(const QByteArray &text)
{
    // Blank text is turned away first: inside the brackets it would parse as an empty array.
    if (text.trimmed().isEmpty())
        return std::nullopt;
    // Qt parses only documents (an array or an object): the answer goes inside an array.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]", &error);
    // Exactly one element must come out. The answer 5 becomes [5] and passes; the text 1,2 becomes
    // [1,2], valid as an array but not one JSON value, and is refused.
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().at(0);
}

std::optional<QJsonObject> parseObject(const QByteArray &text)
{
    const std::optional<QJsonValue> value = parseJson(text);
    if (!value || !value->isObject())
        return std::nullopt;
    return value->toObject();
}

QString address(const QString &base, int port, const QString &path)
{
    return QStringLiteral("%1:%2%3").arg(base).arg(port).arg(path);
}

void requireBearer()
{
    if (ZuBearer.isEmpty())
        throw EAssertionFailed(QStringLiteral("Bearer not defined"));
}

QByteArray authorization()
{
    return "Bearer " + ZuBearer.toUtf8();
}

/// "message (errorcode)" of an HTTP error answer: the key is in lower case
/// there, and its absence is named.
QString httpErrorWithCode(const QJsonObject &answer)
{
    const QString code = answer.contains(QStringLiteral("errorcode"))
                             ? ZuJsonUnquoted(answer.value(QStringLiteral("errorcode")))
                             : QStringLiteral("No error code");
    // Both texts go in through one arg call, so a "%2" inside the server's message is not taken
    // for a place marker.
    return QStringLiteral("%1 (%2)").arg(ZuJsonUnquoted(answer.value(QStringLiteral("message"))), code);
}

QString httpErrorMessage(const QJsonObject &answer)
{
    return ZuJsonUnquoted(answer.value(QStringLiteral("message")));
}

/// Sends; an HTTP error whose answer is a JSON object sets ZuLastError by
/// the rule given, then goes on to the caller.
QByteArray send(const HttpsRequest &request, QString (*lastErrorOf)(const QJsonObject &))
{
    try {
        // The caller picks the rule because login and user creation report the error code with the
        // message, while upload and realm list report the message alone.
        return kest::net::sendHttpsOrThrow(request);
    } catch (const HttpStatusError &e) {
        if (const std::optional<QJsonObject> answer = parseObject(e.body()))
            ZuLastError = lastErrorOf(*answer);
        // The bare throw keeps the exception's type and body for the caller. When the body is no
        // JSON object, ZuLastError keeps its former text.
        throw;
    }
}

/// "message (errorCode)" of a refusal inside a normal answer.
QString refusalWithCode(const QJsonObject &answer)
{
    return QStringLiteral("%1 (%2)").arg(ZuJsonUnquoted(answer.value(QStringLiteral("message"))),
                                         ZuJsonUnquoted(answer.value(QStringLiteral("errorCode"))));
}

void setJsonBody(HttpsRequest &request, const QByteArray &body)
{
    request.setHeader("Content-Type", "application/json");
    request.body = body;
}

} // namespace

// ---------------------------------------------------------------- unit

void InitZumveloUnit()
{
    using kest::core::InstallationSetting;
    // Has to run before the first request, as both bases start empty. The ports go back to 443
    // here, so an override of them must come later.
    ZuV0Url = InstallationSetting(QStringLiteral("ApiV0BaseAddress"));
    ZuV1Url = InstallationSetting(QStringLiteral("ApiV1BaseAddress"));
    ZuV0Port = 443;
    ZuV1Port = 443;
}

void FinalizeZumveloUnit()
{
    ZuBearer.clear();
    ZuNewToken.clear();
    ZuLastError.clear();
    ZuV0Url.clear();
    ZuV1Url.clear();
}

// ---------------------------------------------------------------- answers

QString ZuJsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::String:
        return QString::fromUtf8(kest::net::JsonString(value.toString()));
    default: {
        // QJsonDocument writes only arrays and objects, so the value is wrapped and the two
        // brackets are cut off again: 5 is written as [5], and the middle 1 of 3 characters is
        // "5".
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    }
    }
}

QString ZuJsonUnquoted(const QJsonValue &value)
{
    return value.isString() ? value.toString() : ZuJsonText(value);
}

// ---------------------------------------------------------------- requests

HttpsRequest CreateHTTPRequest(const QString &url)
{
    DebugOut(QStringLiteral("Zumvelo:CreateHTTPRequest(url=%1)").arg(url));
    HttpsRequest request;
    // Strict mode does not repair a malformed address; the URL becomes invalid instead.
    request.url = QUrl(url, QUrl::StrictMode);
    request.timeoutMs = ZuTimeoutMs;
    return request;
}

bool GetBearer(const QString &email, const QString &password)
{
    if (email.isEmpty() || password.isEmpty())
        return false;
    // The old tokens go before the request, so after a failed login ZuBearer is empty and the ZU_
    // calls throw instead of sending the token of an earlier login.
    ZuBearer.clear();
    ZuNewToken.clear();

    HttpsRequest request = CreateHTTPRequest(address(ZuV1Url, ZuV1Port, QStringLiteral("/auth/login")));
    request.method = "POST";
    setJsonBody(request, kest::net::JsonObjectWriter()
                             .add(QStringLiteral("email"), email)
                             .add(QStringLiteral("password"), password)
                             .toUtf8());
    const QByteArray answerText = send(request, httpErrorWithCode);

    const std::optional<QJsonObject> answer = parseObject(answerText);
    if (!answer) {
        ShowMessage(QStringLiteral("GetBearer: invalid response: ") + QString::fromUtf8(answerText));
        return false;
    }
    // Only a JSON null in "code" means success. An absent member gives an empty text, which
    // differs from "null" and so counts as a refusal, and so does the string "null", which keeps
    // its quotes.
    if (ZuJsonText(answer->value(QStringLiteral("code"))).toLower() != QLatin1String("null")) {
        ZuLastError = refusalWithCode(*answer);
        return false;
    }
    // If "data" is absent or no object, toObject gives an empty object, and the token test below
    // then catches it.
    const QJsonObject data = answer->value(QStringLiteral("data")).toObject();
    const QJsonValue token = data.value(QStringLiteral("token"));
    if (!token.isString() || token.toString().isEmpty()) {
        // A success without a token cannot be used by any later request.
        ZuLastError = QStringLiteral("GetBearer: no token in the answer");
        return false;
    }
    // Stored only once all checks have passed. "newToken" is not checked: when absent or no string
    // it leaves ZuNewToken empty.
    ZuBearer = token.toString();
    ZuNewToken = data.value(QStringLiteral("newToken")).toString();
    return true;
}

void ZU_SendFile(const QString &metadata, const QString &fileName, QIODevice &data)
{
    requireBearer();
    HttpsRequest request = CreateHTTPRequest(address(ZuV0Url, ZuV0Port, QStringLiteral("/v3/file/upload")));
    request.method = "PUT";
    request.setHeader("Content-Type", "multipart/form-data; boundary=" + Boundary);
    request.setHeader("Authorization", authorization());

    // The multipart layout is strict: each part opens with "--" and the boundary, an empty line
    // separates its headers from its content, and the last boundary also ends with "--". The
    // boundary text must match the one in the Content-Type header.
    QByteArray body;
    body += "--" + Boundary + CrLf;
    body += "Content-Disposition: form-data; name=\"file_metadata\"; " + CrLf;
    body += "Content-Type: application/json" + CrLf + CrLf;
    body += metadata.toUtf8() + CrLf;
    body += "--" + Boundary + CrLf;
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + JsonEscape(fileName).toUtf8() + "\""
            + CrLf;
    body += "Content-Type: */*" + CrLf + CrLf;
    // A device that can seek is read from its start, wherever the caller left it; a sequential one
    // gives what it still holds. The whole content is held in memory until the request is done.
    if (!data.isSequential())
        data.seek(0);
    body += data.readAll();
    body += CrLf + "--" + Boundary + "--" + CrLf;
    request.body = body;

    const QByteArray answerText = send(request, httpErrorMessage);
    const QString text = QString::fromUtf8(answerText);
    if (const std::optional<QJsonObject> answer = parseObject(answerText)) {
        // A missing "response", or the string "true" with its quotes, differs from the bare word
        // and is reported as an upload error. The function returns normally after the message, so
        // a caller learns of a refusal only through the box.
        if (ZuJsonText(answer->value(QStringLiteral("response"))).toLower() != QLatin1String("true"))
            ShowMessage(QStringLiteral("ZU_SendFile: upload error: ") + text);
    } else {
        ShowMessage(QStringLiteral("ZU_SendFile: invalid response: ") + text);
    }
}

void ZU_SendFileByPath(const QString &metadata, const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw UtilityError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    // The local file can be passed by reference because the upload is synchronous and has read it
    // before returning.
    ZU_SendFile(metadata, fileName, file);
}

QString ZU_GetRealms()
{
    requireBearer();
    HttpsRequest request = CreateHTTPRequest(address(ZuV0Url, ZuV0Port, QStringLiteral("/v3/realms")));
    request.setHeader("Authorization", authorization());
    return QString::fromUtf8(send(request, httpErrorMessage));
}

bool ZU_CreateUser(int idrealm, int idannuaire, const QString &name, const QString &email,
                   const QString &maillanguage, bool disableemailnotification, int &errorcode)
{
    requireBearer();
    DebugOut(QStringLiteral("ZU_CreateUser(idrealm=%1,idannuaire=%2,name=%3,email=%4)")
                 .arg(idrealm)
                 .arg(idannuaire)
                 .arg(name, email));
    // The realm and the idannuaire travel in the query string, the user's own data in the JSON
    // body.
    HttpsRequest request = CreateHTTPRequest(
        address(ZuV0Url, ZuV0Port,
                QStringLiteral("/v3/users?realm_id=%1&idannuaire=%2").arg(idrealm).arg(idannuaire)));
    request.method = "PUT";
    request.setHeader("Authorization", authorization());
    setJsonBody(request, kest::net::JsonObjectWriter()
                             .add(QStringLiteral("name"), name)
                             .add(QStringLiteral("email"), email)
                             .add(QStringLiteral("maillanguage"), maillanguage)
                             .add(QStringLiteral("disableemailnotification"), disableemailnotification)
                             .add(QStringLiteral("update_on_match"), true)
                             .toUtf8());
    const QByteArray answerText = send(request, httpErrorWithCode);

    const std::optional<QJsonObject> answer = parseObject(answerText);
    if (!answer) {
        ShowMessage(QStringLiteral("ZU_CreateUser: invalid response: ") + QString::fromUtf8(answerText));
        return false;
    }
    // The JSON text is compared, not a Boolean, so an absent "response" stays apart from false: it
    // matches neither word and ends in the plain return below.
    QString r = ZuJsonText(answer->value(QStringLiteral("response"))).toLower();
    const QJsonValue code = answer->value(QStringLiteral("errorCode"));
    // Code 5 (the number only) means the account exists already.
    if (r == QLatin1String("false") && ZuJsonText(code) == QLatin1String("5"))
        r = QStringLiteral("true");
    if (r == QLatin1String("true"))
        return true;
    if (r == QLatin1String("false")) {
        ZuLastError = refusalWithCode(*answer);
        // Written only on an explicit refusal; on the other paths errorcode keeps the caller's
        // value, so it should be set before the call. The quotes are dropped here, so a code sent
        // as "7" is converted like the number 7.
        errorcode = StrToIntOrZero(ZuJsonUnquoted(code));
    }
    return false;
}

} // namespace kest::statements
