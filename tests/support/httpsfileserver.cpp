#include "support/httpsfileserver.h"

#include <QFile>
#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

namespace TestSupport {

namespace {

// Appended before the size is taken, so the headers count them as well: a file of 100 bytes is
// announced as 132.
constexpr qint64 kExtraBytes = 32;

// The server side, living on the server's thread: one request per connection, then the answer
// and, unless the answer stalls, the end of the connection.
class Connections : public QObject {
public:
    Connections(std::shared_ptr<HttpsFileServer::Shared> shared, const QSslConfiguration &tls)
        : m_shared(std::move(shared)), m_server(new QSslServer(this))
    {
        // The server is a child of this object, so moving this object to the thread takes the
        // server along.
        m_server->setSslConfiguration(tls);
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &Connections::take);
    }

    quint16 listen()
    {
        // Port 0 lets the system pick a free one. A result of 0 therefore means that listening
        // failed.
        return m_server->listen(QHostAddress::LocalHost, 0) ? m_server->serverPort() : 0;
    }

    void releaseStalled()
    {
        // Sends what each stalled answer still owes, which completes the announced length. The
        // pointer is null when the client has left and its socket is deleted.
        for (const auto &[socket, rest] : std::as_const(m_stalled)) {
            if (!socket)
                continue;
            socket->write(rest);
            socket->disconnectFromHost();
        }
        m_stalled.clear();
    }

private:
    void take()
    {
        while (m_server->hasPendingConnections()) {
            auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection());
            if (!socket)
                continue;
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QObject::destroyed, this, [this, socket] { m_requests.remove(socket); });
            connect(socket, &QIODevice::readyRead, this, [this, socket] { readRequest(socket); });
            // The request may have arrived before readyRead was connected, and then no further
            // signal need come for it.
            readRequest(socket);
        }
    }

    void readRequest(QSslSocket *socket)
    {
        // A request can come in pieces, so the bytes are kept per socket until the blank line that
        // ends the headers.
        QByteArray &request = m_requests[socket];
        request += socket->readAll();
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0 || socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);
        const QList<QByteArray> lines = request.left(end).split('\n');
        // The reference above points into this hash and is invalid from here on; the lines are
        // copies and remain usable.
        m_requests.remove(socket);

        // "GET /a.bin HTTP/1.1" gives the name "a.bin". Missing parts read as empty, and the name
        // is not percent-decoded.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        const QString name = QString::fromUtf8(requestLine.value(1)).mid(1);
        QByteArray range;
        for (const QByteArray &line : lines) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "range")
                range = line.mid(colon + 1).trimmed();
        }
        answer(socket, name, range);
    }

    void answer(QSslSocket *socket, const QString &name, const QByteArray &range)
    {
        QByteArray file;
        bool found = false;
        HttpsFileServer::Answer mode = HttpsFileServer::Answer::Ranges;
        qint64 stallAfter = 0;
        quint16 port = 0;
        {
            // Everything needed is copied under the lock, which is released before answering
            // because stall() takes the same mutex again. A request without a range logs an empty
            // entry, so the log length equals the number of requests.
            QMutexLocker locker(&m_shared->mutex);
            m_shared->ranges.append(QString::fromLatin1(range));
            found = m_shared->files.contains(name);
            file = m_shared->files.value(name);
            mode = m_shared->answer;
            stallAfter = m_shared->stallAfter;
            port = m_shared->port;
        }
        using Answer = HttpsFileServer::Answer;

        qint64 start = 0;
        // Only the open form counts as a range: "bytes=100-" has 10 characters, so 3 are taken
        // from position 6 and the start is 100. Other forms get the whole file.
        const bool ranged = range.startsWith("bytes=") && range.endsWith('-');
        if (ranged)
            start = range.mid(6, range.size() - 7).toLongLong();

        if (mode == Answer::NotFound || !found)
            return finish(socket, "404 Not Found", {}, "not found");
        if (mode == Answer::RedirectToHttp) {
            const QByteArray location = "http://127.0.0.1:" + QByteArray::number(port) + '/' + name.toUtf8();
            return finish(socket, "302 Found", {{"Location", location}}, QByteArray());
        }
        if (mode == Answer::ExtraBytes)
            file += QByteArray(kExtraBytes, 'x');
        const qint64 size = file.size();
        if (!ranged || mode == Answer::IgnoreRange) {
            if (mode == Answer::Stall)
                return stall(socket, "200 OK", {}, file, stallAfter);
            return finish(socket, "200 OK", {}, file);
        }
        if (start >= size)
            return finish(socket, "416 Range Not Satisfiable", {{"Content-Range", "bytes */" + QByteArray::number(size)}},
                          QByteArray());
        // The false start differs from the real one in both cases: 40 is reported as 0, and 0 as
        // 1. The body still begins at the real start.
        const qint64 claimed = mode == Answer::WrongContentRange ? (start > 0 ? 0 : 1) : start;
        // With 100 bytes and a start of 40 this reads "bytes 40-99/100", and the body has 60
        // bytes.
        const QByteArray contentRange = "bytes " + QByteArray::number(claimed) + '-' + QByteArray::number(size - 1) + '/'
                                        + QByteArray::number(size);
        const QByteArray body = file.mid(start);
        if (mode == Answer::Stall)
            return stall(socket, "206 Partial Content", {{"Content-Range", contentRange}}, body, stallAfter);
        finish(socket, "206 Partial Content", {{"Content-Range", contentRange}}, body);
    }

    // The length is passed in rather than measured, which lets stall() announce more than it
    // sends.
    static QByteArray head(const QByteArray &status, const QList<std::pair<QByteArray, QByteArray>> &headers,
                           qint64 length)
    {
        QByteArray text = "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(length)
                          + "\r\nConnection: close\r\n";
        for (const auto &[key, value] : headers)
            text += key + ": " + value + "\r\n";
        return text + "\r\n";
    }

    void finish(QSslSocket *socket, const QByteArray &status, const QList<std::pair<QByteArray, QByteArray>> &headers,
                const QByteArray &body)
    {
        socket->write(head(status, headers, body.size()) + body);
        socket->disconnectFromHost(); // after what was written has gone out
    }

    // Announces the whole body, sends its first bytes and then nothing until the client gives up.
    void stall(QSslSocket *socket, const QByteArray &status, const QList<std::pair<QByteArray, QByteArray>> &headers,
               const QByteArray &body, qint64 sent)
    {
        // A limit beyond the body sends all of it, so the bytes really taken are counted, not the
        // limit.
        const QByteArray part = body.left(sent);
        socket->write(head(status, headers, body.size()) + part);
        socket->flush();
        m_stalled.append({QPointer<QSslSocket>(socket), body.mid(part.size())});
        QMutexLocker locker(&m_shared->mutex);
        m_shared->stalledBytes += part.size();
    }

    std::shared_ptr<HttpsFileServer::Shared> m_shared;
    QSslServer *m_server;
    QHash<QSslSocket *, QByteArray> m_requests;
    QList<std::pair<QPointer<QSslSocket>, QByteArray>> m_stalled;
};

// A self-signed certificate for 127.0.0.1 and its key, made by the openssl command.
bool makeCertificate(QSslCertificate *certificate, QSslKey *key, QString *error)
{
    // The folder is deleted on return, so key and certificate are read into memory before that.
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certificatePath = dir.filePath(QStringLiteral("certificate.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath,
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAll()) + openssl.errorString();
        return false;
    }
    QFile keyFile(keyPath), certificateFile(certificatePath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("openssl wrote no certificate");
        return false;
    }
    *key = QSslKey(keyFile.readAll(), QSsl::Ec);
    *certificate = QSslCertificate(certificateFile.readAll());
    // Text that does not parse gives null objects instead of an error, hence the explicit check.
    if (key->isNull() || certificate->isNull()) {
        *error = QStringLiteral("the certificate or key does not load");
        return false;
    }
    return true;
}

} // namespace

HttpsFileServer::HttpsFileServer() : m_shared(std::make_shared<Shared>())
{
    if (!QSslSocket::supportsSsl()) {
        m_error = QStringLiteral("no TLS back end");
        return;
    }
    QSslCertificate certificate;
    QSslKey key;
    if (!makeCertificate(&certificate, &key, &m_error))
        return;

    // This changes the default for the whole process, so clients that start from it accept the
    // self-signed certificate.
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    trusted.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusted);

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate

    auto *connections = new Connections(m_shared, tls);
    connections->moveToThread(&m_thread);
    // The worker belongs to the thread, so it is deleted there as the thread ends, along with its
    // server.
    QObject::connect(&m_thread, &QThread::finished, connections, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("https-file-server"));
    m_thread.start();
    quint16 port = 0;
    // Listening has to happen on the worker's thread. The blocking call also keeps the local port
    // variable alive until it is written.
    QMetaObject::invokeMethod(connections, [connections, &port] { port = connections->listen(); },
                              Qt::BlockingQueuedConnection);
    if (port == 0) {
        m_error = QStringLiteral("the server does not listen on 127.0.0.1");
        return;
    }
    m_port = port;
    // Set only once the server listens; until then releaseStalled() does nothing.
    m_connections = connections;
    QMutexLocker locker(&m_shared->mutex);
    m_shared->port = port;
}

HttpsFileServer::~HttpsFileServer()
{
    // The thread must have ended before its QThread member is destroyed. If it was never started,
    // both calls return at once.
    m_thread.quit();
    m_thread.wait();
}

void HttpsFileServer::releaseStalled()
{
    // Waits until the worker has queued the remaining bytes, so it must not be called from the
    // server's own thread.
    auto *connections = static_cast<Connections *>(m_connections);
    if (connections)
        QMetaObject::invokeMethod(connections, [connections] { connections->releaseStalled(); },
                                  Qt::BlockingQueuedConnection);
}

QString HttpsFileServer::url(const QString &name) const
{
    return QStringLiteral("https://127.0.0.1:%1/%2").arg(m_port).arg(name);
}

void HttpsFileServer::setFile(const QString &name, const QByteArray &bytes)
{
    QMutexLocker locker(&m_shared->mutex);
    m_shared->files.insert(name, bytes);
}

void HttpsFileServer::setAnswer(Answer answer)
{
    // Applies to requests answered from now on; one already being answered works with its own copy
    // of the mode.
    QMutexLocker locker(&m_shared->mutex);
    m_shared->answer = answer;
}

void HttpsFileServer::setStallAfter(qint64 bytes)
{
    QMutexLocker locker(&m_shared->mutex);
    m_shared->stallAfter = bytes;
}

QStringList HttpsFileServer::ranges() const
{
    QMutexLocker locker(&m_shared->mutex);
    return m_shared->ranges;
}

int HttpsFileServer::requestCount() const
{
    QMutexLocker locker(&m_shared->mutex);
    return int(m_shared->ranges.size());
}

qint64 HttpsFileServer::stalledBytesSent() const
{
    QMutexLocker locker(&m_shared->mutex);
    return m_shared->stalledBytes;
}

void HttpsFileServer::clearLog()
{
    // Forgets the requests and the stalled count, but keeps the files, the answer mode and the
    // stall limit.
    QMutexLocker locker(&m_shared->mutex);
    m_shared->ranges.clear();
    m_shared->stalledBytes = 0;
}

} // namespace TestSupport
