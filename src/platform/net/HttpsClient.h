#pragma once

// One synchronous HTTPS request on Qt Network, for the program's web clients
// (the update check, the publisher-services web API). The call waits in a
// local event loop, so it runs on the user-interface thread and the windows
// keep repainting while it waits.
//
// - The server's certificate is checked against the trusted authorities of
//   the default TLS configuration and the host name; a certificate that fails
//   is a failed request.
// - Only https:// addresses are requested: any other scheme (http://, a bare
//   host) is a failed request before anything is sent.
// - Redirects are followed (at most maxRedirects) but never onto plain HTTP.
// - The time-out is one of silence: the request fails when no byte has been
//   sent or received for timeoutMs, however long the whole transfer takes.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <stdexcept>
#include <utility>

class QIODevice;

namespace kest::net {

/// Silence after which a request of the program's clients gives up.
constexpr int DefaultTimeoutMs = 30000;

/// What to send.
struct HttpsRequest {
    QUrl url;
    QByteArray method = "GET";
    /// Extra headers, in order (Content-Length is set from the body).
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    /// Where the body of a 2xx answer goes; without one it stays in the response.
    QIODevice *sink = nullptr;
    int timeoutMs = DefaultTimeoutMs;
    int maxRedirects = 5;

    void setHeader(const QByteArray &name, const QByteArray &value) { headers.append({name, value}); }
};

/// How one request ended.
struct HttpsResponse {
    bool ok = false;      ///< a 2xx answer whose body was read completely
    int status = 0;       ///< HTTP status of the final answer; 0 when no HTTP answer came
    QString reason;       ///< its reason phrase; empty without an answer
    QString error;        ///< why the request failed ("Timeout" after the time-out)
    bool timedOut = false;
    /// The server sent a redirect that was not followed (beyond maxRedirects, or onto plain HTTP).
    bool redirectRefused = false;
    qint64 bytes = 0;     ///< bytes of a 2xx body received
    /// The body: a 2xx answer's when no sink was given, an error answer's always.
    QByteArray body;

    /// True when the server answered with an HTTP status that is not 2xx.
    bool httpError() const { return !ok && status != 0; }
};

/// Sends the request and waits for the whole answer. Never throws.
HttpsResponse sendHttps(const HttpsRequest &request);

/// No HTTP answer came: no connection, TLS refused, a refused redirect, the time-out.
class NetworkError : public std::runtime_error
{
public:
    NetworkError(const QString &message, bool timedOut);
    const QString &message() const noexcept { return m_message; }
    bool timedOut() const noexcept { return m_timedOut; }

private:
    QString m_message;
    bool m_timedOut;
};

/// The server answered with a status that is not 2xx; the answer's body is kept.
class HttpStatusError : public std::runtime_error
{
public:
    HttpStatusError(int status, const QString &reason, const QByteArray &body);
    int status() const noexcept { return m_status; }
    const QString &reason() const noexcept { return m_reason; }
    const QByteArray &body() const noexcept { return m_body; }
    /// "HTTP error 404 Not Found"
    QString message() const;

private:
    int m_status;
    QString m_reason;
    QByteArray m_body;
};

/// sendHttps, then the body of the 2xx answer. Throws HttpStatusError for any
/// other status and NetworkError when no HTTP answer came.
QByteArray sendHttpsOrThrow(const HttpsRequest &request);

} // namespace kest::net
