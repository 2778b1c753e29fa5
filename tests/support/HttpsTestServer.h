#pragma once

// A small HTTPS server for the program's web clients: certificates made for
// the test by the openssl command line (a test authority, a server certificate
// it signs for 127.0.0.1, and a self-signed one nobody trusts), routes
// answered from a table, and every request recorded whole as it arrived
// (method, target, headers, body read by its length or its chunks).

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <stdexcept>

namespace kest::test {

/// The certificates of one test run.
class TestCertificates
{
public:
    TestCertificates()
    {
        if (!m_dir.isValid())
            throw std::runtime_error("no temporary folder for the certificates");
        const QString ec = QStringLiteral("ec_paramgen_curve:prime256v1");
        run({"req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", path("ca.key"),
             "-out", path("ca.crt"), "-days", "2", "-subj", "/CN=Kest Test Authority", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        run({"req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", path("server.key"), "-out",
             path("server.csr"), "-subj", "/CN=127.0.0.1"});
        QFile ext(path("server.ext"));
        ext.open(QIODevice::WriteOnly);
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n");
        ext.close();
        run({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.crt"), "-CAkey", path("ca.key"),
             "-CAcreateserial", "-out", path("server.crt"), "-days", "2", "-extfile", path("server.ext")});
        run({"req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", path("rogue.key"),
             "-out", path("rogue.crt"), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1"});
    }

    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    QSslCertificate certificate(const char *name) const
    {
        const auto list = QSslCertificate::fromPath(path(name));
        if (list.isEmpty())
            throw std::runtime_error("cannot read a test certificate");
        return list.first();
    }

    QSslKey key(const char *name) const
    {
        QFile f(path(name));
        f.open(QIODevice::ReadOnly);
        return QSslKey(f.readAll(), QSsl::Ec);
    }

    /// Makes the test authority one of the authorities every client trusts.
    void trustAuthority() const
    {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.addCaCertificate(certificate("ca.crt"));
        QSslConfiguration::setDefaultConfiguration(conf);
    }

private:
    void run(const QStringList &args) const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            throw std::runtime_error("openssl failed: " + p.readAll().toStdString());
    }

    QTemporaryDir m_dir;
};

/// One request as the server read it.
struct ReceivedRequest {
    QByteArray method;
    QByteArray target; ///< path and query as sent
    QByteArray path;   ///< without the query
    QHash<QByteArray, QByteArray> headers; ///< names in lower case
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

/// An HTTPS server on 127.0.0.1 answering from a table of routes.
class HttpsTestServer
{
public:
    struct Answer {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray body;
        QByteArray location; ///< for redirects
        bool silent = false; ///< read the request and never answer
        /// Above 0: the body goes out in pieces of this many bytes, one every trickleMs.
        int trickleBytes = 0;
        int trickleMs = 0;
    };

    /// certName/keyName: "server.crt"/"server.key" (trusted) or "rogue.crt"/"rogue.key".
    HttpsTestServer(const TestCertificates &certs, const char *certName = "server.crt",
                    const char *keyName = "server.key")
    {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(certs.certificate(certName));
        conf.setPrivateKey(certs.key(keyName));
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(conf);
        QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, &m_server, [this] {
            while (auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection()))
                serve(socket);
        });
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            throw std::runtime_error("the test server cannot listen");
    }

    /// The base address of the update folder on this server.
    QString baseAddress() const
    {
        return QStringLiteral("https://127.0.0.1:%1/files/didedi/program/v12/").arg(m_server.serverPort());
    }
    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort()); }
    int port() const { return m_server.serverPort(); }

    /// Answers requests whose path (without the query) is path.
    void route(const QByteArray &path, Answer answer) { m_routes.insert(path, std::move(answer)); }
    void routeText(const QByteArray &path, const QByteArray &body) { route(path, Answer{200, "OK", body, {}}); }
    /// Answers that path with 200 and a JSON body.
    void routeJson(const QByteArray &path, const QByteArray &json, int status = 200, const QByteArray &reason = "OK")
    {
        route(path, Answer{status, reason, json, {}});
    }

    /// Every request target (path and query as sent), in order.
    const QList<QByteArray> &targets() const { return m_targets; }
    /// Every request, whole, in order.
    const QList<ReceivedRequest> &requests() const { return m_requests; }
    void clearRequests()
    {
        m_targets.clear();
        m_requests.clear();
    }

private:
    /// Takes one whole request off the front of the buffer; false while it is incomplete.
    static bool takeRequest(QByteArray &buffer, ReceivedRequest &request)
    {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> parts = lines.first().trimmed().split(' ');
        request.method = parts.value(0);
        request.target = parts.value(1);
        const qsizetype q = request.target.indexOf('?');
        request.path = q < 0 ? request.target : request.target.left(q);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        qsizetype pos = end + 4;
        if (request.header("transfer-encoding").toLower().contains("chunked")) {
            QByteArray body;
            for (;;) {
                const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
                if (lineEnd < 0)
                    return false;
                bool ok = false;
                const qsizetype size = buffer.mid(pos, lineEnd - pos).split(';').first().trimmed().toLongLong(&ok, 16);
                if (!ok)
                    throw std::runtime_error("bad chunk size");
                if (buffer.size() < lineEnd + 2 + size + 2)
                    return false;
                if (size == 0) {
                    pos = lineEnd + 4;
                    break;
                }
                body += buffer.mid(lineEnd + 2, size);
                pos = lineEnd + 2 + size + 2;
            }
            request.body = body;
        } else {
            const qsizetype length = request.header("content-length").toLongLong();
            if (buffer.size() < pos + length)
                return false;
            request.body = buffer.mid(pos, length);
            pos += length;
        }
        buffer.remove(0, pos);
        return true;
    }

    void serve(QSslSocket *socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        auto handle = [this, socket, buffer] {
            *buffer += socket->readAll();
            ReceivedRequest request;
            if (!takeRequest(*buffer, request))
                return;
            m_targets.append(request.target);
            m_requests.append(request);
            Answer answer{404, "Not Found", "no such file", {}};
            const auto it = m_routes.constFind(request.path);
            if (it != m_routes.constEnd())
                answer = *it;
            if (answer.silent)
                return;
            QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + answer.reason + "\r\n";
            if (!answer.location.isEmpty())
                response += "Location: " + answer.location + "\r\n";
            response += "Content-Type: application/octet-stream\r\nContent-Length: "
                        + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
            if (answer.trickleBytes <= 0) {
                socket->write(response + answer.body);
                socket->disconnectFromHost();
                return;
            }
            socket->write(response);
            auto *timer = new QTimer(socket);
            auto rest = std::make_shared<QByteArray>(answer.body);
            QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, rest, size = answer.trickleBytes] {
                socket->write(rest->left(size));
                rest->remove(0, size);
                if (rest->isEmpty()) {
                    timer->stop();
                    socket->disconnectFromHost();
                }
            });
            timer->start(answer.trickleMs);
        };
        QObject::connect(socket, &QSslSocket::readyRead, socket, handle);
        if (socket->bytesAvailable() > 0)
            handle();
    }

    QSslServer m_server;
    QHash<QByteArray, Answer> m_routes;
    QList<QByteArray> m_targets;
    QList<ReceivedRequest> m_requests;
};

} // namespace kest::test
