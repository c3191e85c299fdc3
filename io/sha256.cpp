/*
 * Computes SHA-256 with an OpenSSL digest context, where a failed set-up or update clears one
 * shared flag and surfaces only as an empty result at the end.
 */
#include "io/sha256.h"

#include <openssl/evp.h>

namespace Canvas {

struct Sha256::Context {
    EVP_MD_CTX *digest = EVP_MD_CTX_new();
    // Must stay declared after digest, since members are initialised in declaration order.
    bool good = digest && EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) == 1;
    ~Context() { EVP_MD_CTX_free(digest); }
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) {}

Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView data)
{
    if (m_context->good && !data.isEmpty())
        m_context->good = EVP_DigestUpdate(m_context->digest, data.data(), size_t(data.size())) == 1;
}

QByteArray Sha256::digest()
{
    unsigned char result[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_context->good || EVP_DigestFinal_ex(m_context->digest, result, &length) != 1 || length != 32)
        return QByteArray();
    // Finalising ends the context, so later add() calls do nothing and a second digest() or hex()
    // returns empty.
    m_context->good = false;
    return QByteArray(reinterpret_cast<const char *>(result), int(length));
}

QByteArray Sha256::hex()
{
    return digest().toHex();
}

QByteArray Sha256::digestOf(QByteArrayView data)
{
    Sha256 hash;
    hash.add(data);
    return hash.digest();
}

} // namespace Canvas
