#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace Canvas {

// SHA-256 fed piece by piece, through OpenSSL: on this platform several times faster than the
// built-in code of QCryptographicHash, which counts for project files of hundreds of megabytes
// hashed several times by every save.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(QByteArrayView data);
    // The digest of everything added, as 64 lower-case hex digits; empty when the hash could not
    // be computed. Call once (either this or digest).
    QByteArray hex();
    // The same digest as its 32 bytes; empty when the hash could not be computed.
    QByteArray digest();

    // The 32-byte digest of data in one call; empty when it could not be computed.
    static QByteArray digestOf(QByteArrayView data);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace Canvas
