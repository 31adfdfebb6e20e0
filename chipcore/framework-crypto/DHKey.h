// Finite-field Diffie-Hellman keys held as OpenSSL key objects. The RFC 5114
// groups go to OpenSSL by name, any other group as explicit p and g. A
// failing OpenSSL step leaves the key without key material.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto/BigInteger.h"
#include "chipcore/framework-crypto/DHParameter.h"
#include "chipcore/framework-crypto/PublicKey.h"

namespace chipcore::crypto {

class DHKey : public PublicKey {
public:
    // Fresh key pair for the parameters.
    static std::unique_ptr<DHKey> create(const DHParameter& params);
    // Key from known values; with either value empty the key holds the
    // domain parameters only.
    static std::unique_ptr<DHKey> create(const DHParameter& params, const core::IntBuffer<uint8_t>& priv,
                                         const core::IntBuffer<uint8_t>& pub);
    static std::unique_ptr<DHKey> create(const core::IntBuffer<uint8_t>& der);
    // A PKCS#8 PrivateKeyInfo; null on any failure.
    static std::unique_ptr<DHKey> importKey(const core::IntBuffer<uint8_t>& der);

    DHKey() = default;
    DHKey(const DHKey&) = delete;
    DHKey& operator=(const DHKey&) = delete;
    ~DHKey() override;

    std::string name() const override { return "DH"; }
    KeyAlgo algorithm() const override { return DH; }
    // Bit length of p divided by 8, remainder dropped; 0 without a key.
    size_t size() const override { return static_cast<size_t>(m_bits / 8); }
    // PKCS#8 PrivateKeyInfo DER; empty when there is none.
    core::IntBuffer<uint8_t> exportKey() const override;
    // y as minimal unsigned big-endian bytes; empty when there is none.
    std::vector<uint8_t> publicKey() const override;

    // A fresh key pair for the key's parameters. On failure the present key
    // is kept and the result is false.
    bool generate();
    // y = g^x mod p; zero when the key has none.
    BigInteger y() const;

    const DHParameter& parameters() const { return m_params; }
    bool empty() const { return m_key == nullptr; }
    // The wrapped key, owned by this key; null when empty.
    EVP_PKEY* evpKey() const { return m_key; }

    // The name OpenSSL knows the group by ("dh_2048_256", ...), or null for
    // parameters passed explicitly.
    static const char* groupName(const DHParameter& params);

private:
    int m_bits = 0;
    DHParameter m_params;
    EVP_PKEY* m_key = nullptr;
};

}  // namespace chipcore::crypto
