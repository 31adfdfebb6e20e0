// RSA keys held as OpenSSL key objects. Every failure of construction leaves
// an empty key (no key object) rather than throwing.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto/Key.h"

namespace chipcore::crypto {

using ByteBuffer = core::IntBuffer<uint8_t>;

// A raw component record: the modulus and d are keyBits/8 bytes, each CRT
// component keyBits/16 bytes, e four bytes big-endian.
struct RSA_PARAMS {
    uint32_t keyBits = 0;
    const uint8_t* n = nullptr;
    uint8_t e[4] = {0, 0, 0, 0};
    const uint8_t* p = nullptr;
    const uint8_t* q = nullptr;
    const uint8_t* dP = nullptr;
    const uint8_t* dQ = nullptr;
    const uint8_t* qInv = nullptr;
    const uint8_t* d = nullptr;
};

class RSAKey : public Key {
public:
    static std::unique_ptr<RSAKey> create();
    static std::unique_ptr<RSAKey> create(unsigned bits, const ByteBuffer& e);
    static std::unique_ptr<RSAKey> create(const ByteBuffer& n, const ByteBuffer& e, const ByteBuffer& d);
    static std::unique_ptr<RSAKey> create(const ByteBuffer& p, const ByteBuffer& q, const ByteBuffer& dP,
                                          const ByteBuffer& dQ, const ByteBuffer& qInv);
    // Null when the record holds neither the standard nor the CRT form.
    static std::unique_ptr<RSAKey> create(RSA_PARAMS params);
    static std::unique_ptr<RSAKey> create(const ByteBuffer& pkcs8);
    // A PKCS#8 PrivateKeyInfo; null on any failure. The CRT values are always
    // recomputed from (n, e, d).
    static std::unique_ptr<RSAKey> importKey(const ByteBuffer& pkcs8);

    RSAKey() = default;
    RSAKey(unsigned bits, const ByteBuffer& e);
    RSAKey(const ByteBuffer& n, const ByteBuffer& e, const ByteBuffer& d);
    RSAKey(const ByteBuffer& p, const ByteBuffer& q, const ByteBuffer& dP, const ByteBuffer& dQ,
           const ByteBuffer& qInv);
    RSAKey(const RSAKey&) = delete;
    RSAKey& operator=(const RSAKey&) = delete;
    ~RSAKey() override;

    std::string name() const override { return "RSA"; }
    KeyAlgo algorithm() const override { return RSA; }
    size_t size() const override;
    // PKCS#8 PrivateKeyInfo DER; empty without a private part.
    core::IntBuffer<uint8_t> exportKey() const override;
    // SubjectPublicKeyInfo DER; empty on failure.
    core::IntBuffer<uint8_t> exportPublicKey() const;

    // Replaces the key by a new pair; on failure the present key is kept.
    bool generate(int bits, const ByteBuffer& e);
    bool checkKey();
    size_t bitLength() const;

    ByteBuffer modulus() const;
    ByteBuffer publicExponent() const;
    ByteBuffer privateExponent() const;
    ByteBuffer primeP() const;
    ByteBuffer primeQ() const;
    ByteBuffer primeExponentP() const;
    ByteBuffer primeExponentQ() const;
    ByteBuffer coefficient() const;

    bool empty() const { return m_pkey == nullptr; }
    // The wrapped key object, owned by this key; null for an empty key.
    EVP_PKEY* evpKey() const { return m_pkey; }

protected:
    void generateFixed(int bits);
    void buildPublic(const ByteBuffer& n, const ByteBuffer& e);
    ByteBuffer component(const char* param) const;

    EVP_PKEY* m_pkey = nullptr;
};

class RSAPrivateKey : public RSAKey {
public:
    static std::unique_ptr<RSAPrivateKey> create(int bits);
    static std::unique_ptr<RSAPrivateKey> create(const ByteBuffer& n, const ByteBuffer& e,
                                                 const ByteBuffer& d);
    static std::unique_ptr<RSAPrivateKey> create(const ByteBuffer& p, const ByteBuffer& q,
                                                 const ByteBuffer& dP, const ByteBuffer& dQ,
                                                 const ByteBuffer& qInv);

    explicit RSAPrivateKey(int bits);
    RSAPrivateKey(const ByteBuffer& n, const ByteBuffer& e, const ByteBuffer& d) : RSAKey(n, e, d) {}
    RSAPrivateKey(const ByteBuffer& p, const ByteBuffer& q, const ByteBuffer& dP, const ByteBuffer& dQ,
                  const ByteBuffer& qInv)
        : RSAKey(p, q, dP, dQ, qInv) {}

    std::string name() const override { return "RSA Private Key"; }
};

class RSAPublicKey : public RSAKey {
public:
    // A new pair, held as a public key object.
    static std::unique_ptr<RSAPublicKey> create(int bits);
    static std::unique_ptr<RSAPublicKey> create(const ByteBuffer& n, const ByteBuffer& e);
    // A SubjectPublicKeyInfo; null on any failure.
    static std::unique_ptr<RSAPublicKey> importKey(const ByteBuffer& spki);

    explicit RSAPublicKey(int bits);
    RSAPublicKey(const ByteBuffer& n, const ByteBuffer& e);

    std::string name() const override { return "RSA Public Key"; }
};

// The card container key code of a key by type and use: 1 RSA exchange, 2
// RSA signature, 3-5 ECDSA P-256/P-384/P-521, 6-8 ECDH; 0 for an EC key of
// any other size.
uint8_t getKeySpec(bool rsa, bool exchange, unsigned long bits);

}  // namespace chipcore::crypto
