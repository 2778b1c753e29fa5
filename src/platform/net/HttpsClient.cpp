/*
 * Sends one HTTPS request and waits for its end in a local event loop, gathering the answer in an
 * HttpsResponse. Signal handlers share local flags with the code after the loop: they collect the
 * body, restart the silence timer and abort on a time-out or a failing sink. After the loop the
 * remaining bytes are read and the outcome is classified once. sendHttpsOrThrow turns that outcome
 * into a body or one of two exceptions.
 */
#include "platform/net/HttpsClient.h"

#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace kest::net {

namespace {

/// Qt reports an HTTP error status through one of these codes; every other
/// error code means that no usable HTTP answer came (the network, TLS, a
/// refused redirect, an abort).
bool isHttpStatusError(QNetworkReply::NetworkError code)
{
    // The ranges follow the numbering of Qt's enum, not HTTP statuses: a 404 arrives as
    // ContentNotFoundError, 203, and counts, while HostNotFoundError, 3, does not.
    const int c = int(code);
    return (c >= 201 && c <= 299)   // content errors (403, 404, 409, other 4xx)
           || (c >= 401 && c <= 499) // server errors (5xx)
           || code == QNetworkReply::ProtocolInvalidOperationError // 400, 418
           || code == QNetworkReply::ProxyAuthenticationRequiredError; // 407
}

} // namespace

NetworkError::NetworkError(const QString &message, bool timedOut)
    : std::runtime_error(message.toStdString())
    , m_message(message)
    , m_timedOut(timedOut)
{
}

// Trimming removes the blank left by an empty reason, so status 404 without one reads "HTTP error
// 404".
HttpStatusError::HttpStatusError(int status, const QString &reason, const QByteArray &body)
    : std::runtime_error(QStringLiteral("HTTP error %1 %2").arg(status).arg(reason).trimmed().toStdString())
    , m_status(status)
    , m_reason(reason)
    , m_body(body)
{
}

QString HttpStatusError::message() const
{
    return QString::fromStdString(what());
}

HttpsResponse sendHttps(const HttpsRequest &request)
{
    HttpsResponse out;
    // Requests carry logins, passwords and tokens: nothing leaves but over TLS,
    // whatever address a setting or a switch gave.
    if (request.url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0
        || request.url.host().isEmpty()) {
        out.error = QStringLiteral("Only https:// addresses are used: nothing was sent to %1")
                        .arg(request.url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery
                                                         | QUrl::RemoveFragment));
        return out;
    }
    QNetworkAccessManager manager;
    QNetworkRequest qrequest(request.url);
    for (const auto &[name, value] : request.headers)
        qrequest.setRawHeader(name, value);
    // A plain-HTTP hop would bypass the certificate check.
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    qrequest.setMaximumRedirectsAllowed(request.maxRedirects);
    qrequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    QNetworkReply *reply = nullptr;
    // This get() carries no body, so a GET that has one goes through the custom request like every
    // other method.
    if (request.method == "GET" && request.body.isEmpty())
        reply = manager.get(qrequest);
    else
        reply = manager.sendCustomRequest(qrequest, request.method, request.body);

    QEventLoop loop;
    bool timedOut = false;
    bool sinkFailed = false;
    // Evaluated anew at each call, because the status is unknown until the headers arrive; without
    // one it reads as 0 and gives false.
    auto statusOk = [reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status < 300;
    };
    QTimer silence;
    silence.setSingleShot(true);
    silence.setInterval(request.timeoutMs);
    QObject::connect(&silence, &QTimer::timeout, &loop, [&] {
        // The flag is set before abort(), which makes the reply finish and so ends the loop; the
        // code below then sees why it ended.
        timedOut = true;
        reply->abort();
    });
    // Any byte moving either way shows the peer is alive.
    auto alive = [&silence] { silence.start(); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, alive);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, alive);
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        silence.start();
        const QByteArray chunk = reply->readAll();
        if (!statusOk()) {
            out.body += chunk; // an error page never reaches the sink
            return;
        }
        out.bytes += chunk.size();
        if (!request.sink)
            out.body += chunk;
        else if (request.sink->write(chunk) != chunk.size() && !sinkFailed) {
            // A short write and an error result of -1 both count as failure, and the download
            // stops at once.
            sinkFailed = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    silence.start();
    // A reply that has already finished would not emit the signal again, and the loop would never
    // quit. User input is held back so that a click cannot start other work during the wait.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    silence.stop();
    if (!timedOut && !sinkFailed) {
        // Bytes that arrived without a further readyRead are collected here; after an abort there
        // is nothing worth reading.
        const QByteArray rest = reply->readAll();
        if (statusOk()) {
            out.bytes += rest.size();
            if (request.sink)
                sinkFailed = request.sink->write(rest) != rest.size();
            else
                out.body += rest;
        } else {
            out.body += rest;
        }
    }

    const QNetworkReply::NetworkError code = reply->error();
    // A connection lost in the middle of a 200 answer has another error code, so it is not
    // answered: status stays 0, the body is cleared and bytes returns to 0. Chunks already written
    // to a sink remain there.
    const bool answered = !timedOut && !sinkFailed && (code == QNetworkReply::NoError || isHttpStatusError(code));
    if (answered) {
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    }
    out.ok = answered && code == QNetworkReply::NoError && statusOk();
    if (!out.ok) {
        out.timedOut = timedOut;
        out.redirectRefused = !timedOut && (code == QNetworkReply::TooManyRedirectsError
                                            || code == QNetworkReply::InsecureRedirectError);
        if (timedOut)
            out.error = QStringLiteral("Timeout");
        else if (sinkFailed)
            out.error = request.sink->errorString();
        else
            out.error = reply->errorString();
        if (!answered)
            out.body.clear();
        out.bytes = answered ? out.bytes : 0;
    }
    delete reply;
    return out;
}

// With a sink the returned array is empty, as the body went there. A nonzero status is what tells
// a server's refusal from a failure to get an answer.
QByteArray sendHttpsOrThrow(const HttpsRequest &request)
{
    HttpsResponse response = sendHttps(request);
    if (response.ok)
        return response.body;
    if (response.status != 0)
        throw HttpStatusError(response.status, response.reason, response.body);
    throw NetworkError(response.error, response.timedOut);
}

} // namespace kest::net
