/*
 * Talks to a contract registration service over HTTPS and JSON. SubmitContract and
 * GetContractStatus share one path: the request is turned into JSON text, body() puts the
 * credentials in front, call() signs in and sends, and parseAnswer() reads the reply. Refusals and
 * unreadable answers end in a dialog and an empty list, while a reply that lacks a required member
 * throws ESacemAnswerError. The sign-in hook and the token are shared state of the statements
 * code, so the token is read after the hook has run.
 */
#include "records/APIContratsSACEM.h"

#include "core/DelphiFormat.h"
#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/net/HttpsClient.h"
#include "platform/net/JsonWriter.h"
#include "platform/ui/Dialogs.h"
#include "statements/Zumvelo.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kest::records {

using kest::net::JsonObjectWriter;
using kest::net::JsonString;
using kest::ui::Dialogs;

namespace {

QString apiText(const char *name, const char *french)
{
    return l10n::LangText(QStringLiteral("@APIContratsSACEM.") + QLatin1String(name), QString::fromUtf8(french));
}

// Fixed notation with two decimals, whatever the locale: 50 gives 50.00 and 33.333 gives 33.33.
// The text is a bare JSON number.
QByteArray shareJson(double share)
{
    return QByteArray::number(share, 'f', 2);
}

// The shares come from shareJson as finished JSON, so they go in through addJson, while the names
// go through add as text.
QByteArray partyJson(const TSacemParty &party)
{
    return JsonObjectWriter()
        .add(QStringLiteral("name"), party.name)
        .add(QStringLiteral("ipiName"), party.ipiName)
        .add(QStringLiteral("proAffiliation"), party.proAffiliation)
        .addJson(QStringLiteral("perfShare"), shareJson(party.perfShare))
        .addJson(QStringLiteral("mechShare"), shareJson(party.mechShare))
        .toUtf8();
}

// The items must already be valid JSON, as they are joined unchanged. An empty list gives "[]".
QByteArray jsonArray(const QList<QByteArray> &items)
{
    return "[" + items.join(',') + "]";
}

/// The body: login and password, then the list, in the order the service reads them.
QByteArray body(const QString &login, const QString &password, const QString &listName, const QByteArray &list)
{
    return JsonObjectWriter()
        .add(QStringLiteral("username"), login)
        .add(QStringLiteral("password"), password)
        .addJson(listName, list)
        .toUtf8();
}

/// The answer parsed as one JSON object; nothing (and the parser's reason) otherwise.
std::optional<QJsonObject> parseAnswer(const QByteArray &text, QString &reason)
{
    // The reason is written only on failure. Text that is valid JSON but holds an array at the top
    // fails too, with a reason of our own since the parser has none.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        reason = error.errorString();
        return std::nullopt;
    }
    if (!doc.isObject()) {
        reason = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return doc.object();
}

/// A member the answer must hold, as its text.
QString required(const QJsonObject &object, const char *member)
{
    // Only an absent member throws. One that is present with a null value passes and is handed to
    // ZuJsonUnquoted.
    const QString name = QLatin1String(member);
    if (!object.contains(name))
        throw ESacemAnswerError(QStringLiteral("JSON member not found: %1").arg(name));
    return kest::statements::ZuJsonUnquoted(object.value(name));
}

QJsonArray requiredArray(const QJsonObject &object, const char *member)
{
    // An absent member reads as an undefined value, which is no array, so absence and a wrong type
    // end in the same exception.
    const QString name = QLatin1String(member);
    if (!object.value(name).isArray())
        throw ESacemAnswerError(QStringLiteral("JSON array not found: %1").arg(name));
    return object.value(name).toArray();
}

/// A refusal of the service: its words are shown rather than dropped, so that the
/// user knows nothing was registered.
void showRefusal(const QJsonObject &answer)
{
    Dialogs::message(Fmt(apiText("Err_Refused", "Erreur: %s (%s)"),
                         kest::statements::ZuJsonUnquoted(answer.value(QStringLiteral("message"))),
                         kest::statements::ZuJsonUnquoted(answer.value(QStringLiteral("errorCode")))),
                     Dialogs::Icon::Error);
}

/// Signs in and sends; the answer's text, or nothing when the sign-in failed (it has
/// said why).
std::optional<QByteArray> call(const QByteArray &method, const QString &path, const QByteArray &requestBody)
{
    using namespace kest::statements;
    // The hook is optional: without one the call relies on a token already held in ZuNewToken. A
    // hook that answers false ends the call before anything is sent.
    if (ZuBearerHook && !ZuBearerHook(true))
        return std::nullopt;
    if (ZuNewToken.isEmpty())
        throw EAssertionFailed(QStringLiteral("Bearer not defined"));
    // The port is put between the base address and the path, so ZuV1Url must end without a slash
    // or a port of its own.
    kest::net::HttpsRequest request =
        CreateHTTPRequest(ZuV1Url + QLatin1Char(':') + QString::number(ZuV1Port) + path);
    request.method = method;
    request.timeoutMs = ZuTimeoutMs;
    request.setHeader("Authorization", "Bearer " + ZuNewToken.toUtf8());
    request.setHeader("Content-Type", "application/json");
    request.body = requestBody;
    return kest::net::sendHttpsOrThrow(request);
}

void toClipboard(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

} // namespace

// std::runtime_error keeps bytes, so the message is stored as UTF-8 and what() must be read back
// as such.
ESacemAnswerError::ESacemAnswerError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

QByteArray SacemRequestJson(const TSacemAgreementRequest &request)
{
    // Every territory carries the same typeCode, which is why TSacemTerritory has no field for it.
    QList<QByteArray> territories;
    for (const TSacemTerritory &t : request.termTerritories)
        territories << JsonObjectWriter()
                           .add(QStringLiteral("includeExclude"), t.includeExclude)
                           .add(QStringLiteral("order"), t.order)
                           .add(QStringLiteral("typeCode"), QStringLiteral("TIS4N"))
                           .add(QStringLiteral("territory"), t.territory)
                           .toUtf8();
    // The two parties differ in shape: assignors is an array, here with one element, while
    // assignee is a plain object.
    return JsonObjectWriter()
        .add(QStringLiteral("typeOfAgreement"), request.typeOfAgreement)
        .add(QStringLiteral("publisherAgreementNumber"), request.publisherAgreementNumber)
        .add(QStringLiteral("startDate"), request.startDate)
        .addJson(QStringLiteral("termTerritories"), jsonArray(territories))
        .addJson(QStringLiteral("assignors"), jsonArray({partyJson(request.assignor)}))
        .addJson(QStringLiteral("assignee"), partyJson(request.assignee))
        .toUtf8();
}

QByteArray SacemRequestsJson(const QList<TSacemAgreementRequest> &requests)
{
    QList<QByteArray> items;
    for (const TSacemAgreementRequest &r : requests)
        items << SacemRequestJson(r);
    return jsonArray(items);
}

// The requests go out in a single PUT. Since required() and requiredArray() throw, one incomplete
// entry in the answer discards the pairs already gathered from it.
QList<TSacemRequestPair> SubmitContract(const QString &login, const QString &password,
                                        const QList<TSacemAgreementRequest> &requests)
{
    const std::optional<QByteArray> text =
        call("PUT", QStringLiteral("/sacem/contract"),
             body(login, password, QStringLiteral("agreementsRequests"), SacemRequestsJson(requests)));
    if (!text)
        return {};
    QString reason;
    const std::optional<QJsonObject> answer = parseAnswer(*text, reason);
    if (!answer) {
        Dialogs::message(Fmt(apiText("Err_SubmitInvalid", "SubmitContract: invalid response: %s (%s)"),
                             QString::fromUtf8(*text), reason),
                         Dialogs::Icon::Error);
        return {};
    }
    // Success is an explicit "code": null. In Qt an absent member is undefined, not null, so an
    // answer without "code" is also handled as a refusal.
    if (!answer->value(QStringLiteral("code")).isNull()) {
        showRefusal(*answer);
        return {};
    }
    QList<TSacemRequestPair> pairs;
    for (const QJsonValue &item : requiredArray(*answer, "data")) {
        const QJsonObject entry = item.toObject();
        pairs.append({required(entry, "publisherAgreementNumber"), required(entry, "sacemRequestNumber")});
    }
    return pairs;
}

QList<TSacemRequestStatus> GetContractStatus(const QString &login, const QString &password,
                                             const QStringList &requestNumbers)
{
    QList<QByteArray> numbers;
    for (const QString &n : requestNumbers)
        numbers << JsonString(n);
    const QByteArray list = jsonArray(numbers);
    // The trace carries the body without the credentials.
    DebugOut(QStringLiteral("GetContractStatus: Body=%1")
                 .arg(QString::fromUtf8(
                     JsonObjectWriter().addJson(QStringLiteral("agreementsRequestsNumbers"), list).toUtf8())));
    const std::optional<QByteArray> text =
        call("POST", QStringLiteral("/sacem/agreements/status"),
             body(login, password, QStringLiteral("agreementsRequestsNumbers"), list));
    if (!text)
        return {};
    const QString answerText = QString::fromUtf8(*text);
    DebugOut(QStringLiteral("GetContractStatus: Response=%1").arg(answerText));
    // The raw answer replaces the clipboard's content before it is parsed, so it can be pasted
    // elsewhere even when the parsing below fails.
    toClipboard(answerText);
    QString reason;
    const std::optional<QJsonObject> answer = parseAnswer(*text, reason);
    if (!answer) {
        Dialogs::message(Fmt(apiText("Err_StatusInvalid", "GetContractStatus: invalid response: %s (%s)"),
                             answerText, reason),
                         Dialogs::Icon::Error);
        return {};
    }
    const QJsonValue code = answer->value(QStringLiteral("code"));
    DebugOut(QStringLiteral("GetContractStatus: code=%1").arg(kest::statements::ZuJsonText(code).toLower()));
    if (!code.isNull()) {
        showRefusal(*answer);
        return {};
    }
    QList<TSacemRequestStatus> statuses;
    for (const QJsonValue &item : requiredArray(*answer, "data")) {
        // Each entry wraps its content in an inner "data" object. An entry without one yields an
        // empty object here and then throws at the first required member.
        const QJsonObject data = item.toObject().value(QStringLiteral("data")).toObject();
        // An entry with faults gives one message per fault and no status. The other entries of the
        // same answer are still read, so the result can be shorter than the list asked for.
        if (data.contains(QStringLiteral("faults"))) {
            for (const QJsonValue &fault : data.value(QStringLiteral("faults")).toArray()) {
                const QJsonObject f = fault.toObject();
                if (f.contains(QStringLiteral("description")))
                    Dialogs::message(apiText("Err_Fault", "Erreur: ")
                                         + kest::statements::ZuJsonUnquoted(f.value(QStringLiteral("description"))),
                                     Dialogs::Icon::Error);
                else
                    Dialogs::message(apiText("Err_UnknownFault", "Erreur inconnue: ")
                                         + kest::statements::ZuJsonText(fault),
                                     Dialogs::Icon::Error);
            }
            continue;
        }
        TSacemRequestStatus s;
        s.publisherAgreementNumber = required(data, "publisherAgreementNumber");
        s.status = required(data, "sacemRequestStatus");
        s.description = required(data, "sacemRequestStatusDescription");
        const QJsonValue number = data.value(QStringLiteral("sacemAgreementNumber"));
        // A request not yet granted has this member absent or null. Both leave agreementNumber
        // empty, so callers can tell "no number" from an empty text.
        if (!number.isUndefined() && !number.isNull())
            s.agreementNumber = kest::statements::ZuJsonUnquoted(number);
        statuses.append(s);
    }
    return statuses;
}

} // namespace kest::records
