// The key derivation of TR-03110: the first bytes of H(secret || nonce || counter),
// giving the password key (counter 3) and the session keys (1 encryption, 2 MAC).
#pragma once

#include <cstdint>
#include <memory>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto/CipherKey.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Key.h"

namespace chipcore::eac {

class Kdf {
public:
    using Bytes = core::IntBuffer<uint8_t>;

    // Throws std::invalid_argument for a hash algorithm that is no digest.
    Kdf(crypto::Hash::Algorithm hash, crypto::Key::KeyAlgo keyAlgo, uint64_t keyLength);
    Kdf(const Kdf&) = delete;
    Kdf& operator=(const Kdf&) = delete;

    // keyLength / 8 bytes when that exceeds 16, else 16; never more than the digest.
    Bytes derive(const Bytes& secret, uint8_t counter, const Bytes& nonce);
    // K_pi in CBC mode with a zero IV: two-key triple DES for DES, AES by key length;
    // null for any other combination.
    std::unique_ptr<crypto::CipherKey> derivePI(const Bytes& secret);
    Bytes deriveENC(const Bytes& secret) { return derive(secret, encCounter, {}); }
    Bytes deriveENC(const Bytes& secret, const Bytes& nonce) { return derive(secret, encCounter, nonce); }
    Bytes deriveMAC(const Bytes& secret) { return derive(secret, macCounter, {}); }
    Bytes deriveMAC(const Bytes& secret, const Bytes& nonce) { return derive(secret, macCounter, nonce); }

    static constexpr uint8_t encCounter = 1;
    static constexpr uint8_t macCounter = 2;
    static constexpr uint8_t piCounter = 3;

private:
    uint64_t m_keyLength;
    crypto::Key::KeyAlgo m_keyAlgo;
    std::unique_ptr<crypto::Hash> m_hash;
};

}  // namespace chipcore::eac
