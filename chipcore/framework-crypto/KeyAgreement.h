// Diffie-Hellman and EC Diffie-Hellman agreement between an own key and a
// peer's public key. The agreement does not own its key, which must outlive
// it. Every failure gives an empty result; the secrets are not hashed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto/DHKey.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/Key.h"

namespace chipcore::crypto {

class KeyAgreement {
public:
    virtual ~KeyAgreement() = default;
    // The peer must be a key of the own key's kind; anything else gives an
    // empty result.
    virtual std::vector<uint8_t> generateSecret(Key* peer) = 0;
    virtual std::vector<uint8_t> generateSecret(core::IntBuffer<uint8_t> peerPublic) = 0;

    static std::unique_ptr<KeyAgreement> create(DHKey& key);
    static std::unique_ptr<KeyAgreement> create(ECKey& key);
};

// g^(xy) mod p, minimal unsigned big-endian bytes. Peer values outside
// 1 < y < p - 1, or (with q known) with y^q != 1 mod p, are refused.
class DHKeyAgreement : public KeyAgreement {
public:
    explicit DHKeyAgreement(DHKey& key) : m_key(&key) {}
    static std::unique_ptr<DHKeyAgreement> create(DHKey& key);

    std::vector<uint8_t> generateSecret(Key* peer) override;
    std::vector<uint8_t> generateSecret(core::IntBuffer<uint8_t> peerPublic) override;

private:
    DHKey* m_key;
};

// The x coordinate of d*Q, left-padded to the field size. Peer points are
// taken in any encoding OpenSSL accepts for the curve.
class ECDHKeyAgreement : public KeyAgreement {
public:
    explicit ECDHKeyAgreement(ECKey& key) : m_key(&key) {}
    static std::unique_ptr<ECDHKeyAgreement> create(ECKey& key);

    std::vector<uint8_t> generateSecret(Key* peer) override;
    std::vector<uint8_t> generateSecret(core::IntBuffer<uint8_t> peerPublic) override;

    // The shared point d*Q itself, 0x04 || X || Y padded to the field size.
    std::vector<uint8_t> generateSecretPoint(Key* peer);
    std::vector<uint8_t> generateSecretPoint(core::IntBuffer<uint8_t> peerPoint);

private:
    ECKey* m_key;
};

}  // namespace chipcore::crypto
