#pragma once

// An HTTPS server on 127.0.0.1 for download tests. It runs a QSslServer on a thread of its own,
// serves files held in memory, logs the "Range" header of every request, and can be told to answer
// in the ways real servers go wrong. Its certificate and key are made when it starts by the
// openssl command and trusted by adding the certificate to the CA list of the default
// QSslConfiguration of this process only; nothing else is loosened.

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

namespace TestSupport {

class HttpsFileServer {
public:
    enum class Answer {
        Ranges,            // 206 with a correct "Content-Range" for "bytes=N-", 200 without a range
        IgnoreRange,       // always 200 with the whole file
        WrongContentRange, // 206 whose "Content-Range" starts elsewhere than asked
        ExtraBytes,        // as Ranges, with bytes after the file's end
        NotFound,          // 404
        RedirectToHttp,    // 302 to the same path over plain http
        Stall,             // as Ranges, but goes quiet after stallAfter body bytes
    };

    HttpsFileServer();
    ~HttpsFileServer();
    HttpsFileServer(const HttpsFileServer &) = delete;
    HttpsFileServer &operator=(const HttpsFileServer &) = delete;

    // False, with the reason in error(), when the certificate could not be made or the server does
    // not listen.
    bool isListening() const { return m_port != 0; }
    QString error() const { return m_error; }
    QString url(const QString &name) const;

    void setFile(const QString &name, const QByteArray &bytes);
    void setAnswer(Answer answer);
    void setStallAfter(qint64 bytes);
    // Sends the rest of every stalled answer and ends those connections.
    void releaseStalled();

    // The "Range" header of each request so far, in order; an empty string for a request without.
    QStringList ranges() const;
    int requestCount() const;
    // Body bytes that stalled answers have handed to the socket, in all.
    qint64 stalledBytesSent() const;
    void clearLog();

    struct Shared {
        mutable QMutex mutex;
        QHash<QString, QByteArray> files;
        Answer answer = Answer::Ranges;
        qint64 stallAfter = 0;
        QStringList ranges;
        qint64 stalledBytes = 0;
        quint16 port = 0;
    };

private:
    std::shared_ptr<Shared> m_shared;
    QThread m_thread;
    QObject *m_connections = nullptr; // lives on m_thread until it finishes
    QString m_error;
    quint16 m_port = 0;
};

} // namespace TestSupport
