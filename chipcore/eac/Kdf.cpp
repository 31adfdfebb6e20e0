/*
 * Hashes a secret, an optional nonce and a counter, and cuts the digest to the key length. The
 * session key methods and derivePI all run through derive and differ in counter and nonce. They
 * share one hash object, so calls on one Kdf must not overlap.
 */
#include "chipcore/eac/Kdf.h"

#include <stdexcept>

namespace chipcore::eac {

Kdf::Kdf(crypto::Hash::Algorithm hash, crypto::Key::KeyAlgo keyAlgo, uint64_t keyLength)
    : m_keyLength(keyLength), m_keyAlgo(keyAlgo), m_hash(crypto::Hash::create(hash)) {
    if (!m_hash) throw std::invalid_argument("Kdf: no digest");
}

Kdf::Bytes Kdf::derive(const Bytes& secret, uint8_t counter, const Bytes& nonce) {
    // Clears the state left by the previous derivation, which would otherwise enter this key.
    m_hash->reset();
    if (!secret.empty()) m_hash->insert(secret.ptr(), secret.size());
    if (!nonce.empty()) m_hash->insert(nonce.ptr(), nonce.size());
    const uint8_t c[4] = {0, 0, 0, counter};
    m_hash->insert(c, sizeof c);
    Bytes digest(m_hash->size());
    m_hash->finish(digest.ptr());
    // A length of 192 gives 24, which a 20-byte digest cuts to 20; 112 gives 14, raised to 16.
    std::size_t n = m_keyLength / 8 > 16 ? static_cast<std::size_t>(m_keyLength / 8) : 16;
    if (n > digest.size()) n = digest.size();
    digest.resize(n);
    return digest;
}

std::unique_ptr<crypto::CipherKey> Kdf::derivePI(const Bytes& secret) {
    crypto::Cipher::Algorithm algorithm;
    if (m_keyAlgo == crypto::Key::DES) {
        algorithm = crypto::Cipher::TDES112;
    } else if (m_keyAlgo == crypto::Key::AES && m_keyLength == 128) {
        algorithm = crypto::Cipher::AES128;
    } else if (m_keyAlgo == crypto::Key::AES && m_keyLength == 192) {
        algorithm = crypto::Cipher::AES192;
    } else if (m_keyAlgo == crypto::Key::AES && m_keyLength == 256) {
        algorithm = crypto::Cipher::AES256;
    } else {
        return nullptr;
    }
    const Bytes key = derive(secret, piCounter, {});
    auto out = crypto::CipherKey::create(algorithm, crypto::Cipher::CBC, crypto::Cipher::NONE, key);
    if (!out) return nullptr;
    const Bytes iv(out->ivSize());
    out->setIV(iv);
    return out;
}

}  // namespace chipcore::eac
