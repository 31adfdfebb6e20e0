// Elliptic-curve keys held as OpenSSL key objects on a named curve of the
// curve database or on explicit domain parameters. A failing OpenSSL step
// leaves the key without key material; nothing throws of its own accord.
#pragma once

#include <openssl/ec.h>
#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto/ECParameter.h"
#include "chipcore/framework-crypto/NamedCurve.h"
#include "chipcore/framework-crypto/PublicKey.h"

namespace chipcore::crypto {

namespace ossl {
struct BnKeep;
}

class ECKey : public PublicKey {
public:
    // Fresh key pair; key pair from point and scalar; key pair from the scalar
    // (Q = d*G computed by OpenSSL).
    static std::unique_ptr<ECKey> create(const NamedCurve& curve);
    static std::unique_ptr<ECKey> create(const NamedCurve& curve, const ECPoint& Q,
                                         const core::IntBuffer<uint8_t>& d);
    static std::unique_ptr<ECKey> create(const NamedCurve& curve, const core::IntBuffer<uint8_t>& d);
    static std::unique_ptr<ECKey> create(const ECParameter& parameters);
    static std::unique_ptr<ECKey> create(const ECParameter& parameters, const ECPoint& Q,
                                         const core::IntBuffer<uint8_t>& d);
    static std::unique_ptr<ECKey> create(const ECParameter& parameters, const core::IntBuffer<uint8_t>& d);
    static std::unique_ptr<ECKey> create(const core::IntBuffer<uint8_t>& der);
    // A PKCS#8 PrivateKeyInfo on a curve of the curve database (found by its
    // object identifier, or by its explicit parameters); null otherwise.
    static std::unique_ptr<ECKey> importKey(const core::IntBuffer<uint8_t>& der);

    ECKey(const ECKey&) = delete;
    ECKey& operator=(const ECKey&) = delete;
    ~ECKey() override;

    std::string name() const override { return "EC"; }
    KeyAlgo algorithm() const override { return EC; }
    // Field size in bytes.
    size_t size() const override { return static_cast<size_t>(m_fieldSize); }
    // PKCS#8 PrivateKeyInfo DER; empty without a private part.
    core::IntBuffer<uint8_t> exportKey() const override;
    // 0x04 || X || Y, both padded to size().
    std::vector<uint8_t> publicKey() const override;

    // A fresh key pair on the same domain parameters; the present pair is
    // kept when generation fails.
    bool generate();
    // (0, 0) without key material.
    ECPoint publicPoint() const;
    // The private scalar, minimal unsigned big-endian bytes.
    core::IntBuffer<uint8_t> getS() const;
    // As getS(), but empty when the scalar has fewer than 2 bytes.
    std::vector<uint8_t> privateKey() const;
    // SubjectPublicKeyInfo DER; empty on failure.
    core::IntBuffer<uint8_t> exportPublicKey() const;
    // Pairwise consistency: the public point is d*G.
    bool checkKey();

    int orderBits() const { return m_orderBits; }
    // OpenSSL short name of the curve; empty for parameters outside the
    // curve database.
    const std::string& curveName() const { return m_curveName; }
    const ECParameter& parameters() const { return m_params; }
    bool empty() const { return m_key == nullptr; }
    // The wrapped key and its group, owned by this key; null when empty.
    EVP_PKEY* evpKey() const { return m_key; }
    const EC_GROUP* group() const { return m_group; }

protected:
    ECKey() = default;
    bool setUp(const NamedCurve& curve);
    bool setUp(const ECParameter& parameters);
    bool generatePair();
    void importPair(const ECPoint* Q, const core::IntBuffer<uint8_t>* d);
    // Appends the domain parameters as given to OpenSSL; keep owns the
    // numbers until the list is made.
    bool pushDomain(OSSL_PARAM_BLD* bld, ossl::BnKeep& keep) const;

private:
    int m_orderBits = 0;
    int m_fieldSize = 0;
    std::string m_curveName;
    ECParameter m_params;
    EVP_PKEY* m_key = nullptr;
    EC_GROUP* m_group = nullptr;
    bool m_byName = false;
};

class ECPrivateKey : public ECKey {
public:
    static std::unique_ptr<ECPrivateKey> create(const NamedCurve& curve, const core::IntBuffer<uint8_t>& d);
    std::string name() const override { return "EC Private Key"; }
    // Exactly getS().
    core::IntBuffer<uint8_t> privateKey() const { return getS(); }

private:
    ECPrivateKey() = default;
};

class ECPublicKey : public ECKey {
public:
    // A point off the curve leaves the key empty.
    static std::unique_ptr<ECPublicKey> create(const NamedCurve& curve, const ECPoint& Q);
    static std::unique_ptr<ECPublicKey> create(const ECParameter& parameters, const ECPoint& Q);
    // A SubjectPublicKeyInfo on a curve of the curve database; null otherwise.
    static std::unique_ptr<ECPublicKey> importKey(const core::IntBuffer<uint8_t>& der);
    std::string name() const override { return "EC Public Key"; }

private:
    ECPublicKey() = default;
};

}  // namespace chipcore::crypto
