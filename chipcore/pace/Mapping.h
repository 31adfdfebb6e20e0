// The PACE mappings: generic and integrated, over DH and ECDH. Each maps the card's
// nonce s to new domain parameters on which the ephemeral key agreement runs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/eac/SecurityInfos.h"
#include "chipcore/framework-crypto/BigInteger.h"
#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/DomainParameter.h"
#include "chipcore/framework-crypto/ECPoint.h"
#include "chipcore/framework-crypto/Key.h"
#include "chipcore/framework-crypto/KeyAgreement.h"
#include "chipcore/pace/PaceCipherSuite.h"

namespace chipcore::pace {

using Bytes = std::vector<uint8_t>;
using SecretBytes = core::IntBuffer<uint8_t>;

class Mapping {
public:
    // By the protocol's family and key agreement; null outside the sixteen PACE protocols.
    static std::unique_ptr<Mapping> create(const eac::PACESecurityInfo& info);

    explicit Mapping(eac::PACESecurityInfo info) : m_info(std::move(info)) {}
    virtual ~Mapping();

    // The terminal's mapping data into data; the key pair that goes with it (generic) or null.
    virtual std::unique_ptr<crypto::Key> mappingData(Bytes& data) = 0;
    // The mapped domain parameters; null when the mapping fails.
    virtual std::unique_ptr<crypto::DomainParameter> mapNonce(const SecretBytes& s, const Bytes& x) = 0;
    virtual std::unique_ptr<crypto::Key> generateEphemeralKey(const crypto::DomainParameter* parameters) = 0;
    virtual std::unique_ptr<crypto::KeyAgreement> keyAgreement(crypto::Key* key) = 0;
    virtual Bytes encodePublicKeyDataObject(const Bytes& oid, const Bytes& publicKey) = 0;
    // A card public key worth agreeing with: on the (mapped) group, not the identity or
    // infinity, in the prime-order subgroup, and not the terminal's own key.
    virtual bool acceptPublicKey(const crypto::DomainParameter* parameters, const Bytes& peer,
                                 const Bytes& own) const = 0;

protected:
    PaceCipherSuite suite() const { return PaceCipherSuite(m_info); }

    eac::PACESecurityInfo m_info;
};

class GenericMapping : public Mapping {
public:
    using Mapping::Mapping;
    std::unique_ptr<crypto::DomainParameter> mapNonce(const SecretBytes&, const Bytes&) override { return nullptr; }
};

class IntegratedMapping : public Mapping {
public:
    static const Bytes C0_LENGTH_128;
    static const Bytes C1_LENGTH_128;
    static const Bytes C0_LENGTH_256;
    static const Bytes C1_LENGTH_256;

    using Mapping::Mapping;
    // The random t, from the secure generator; no key.
    std::unique_ptr<crypto::Key> mappingData(Bytes& data) override;
    // R(s, t) mod p; empty when the suite cannot run it (triple DES, a nonce without
    // constants, keys shorter than the cipher's).
    virtual Bytes pseudoRandomNumberMapping(const SecretBytes& s, const Bytes& t, crypto::Cipher::Algorithm algorithm,
                                            const crypto::BigInteger& p);
};

// What the generic and the integrated mapping of one key agreement share: the
// ephemeral key pair, the agreement, the public-key data object and the peer check.
template <class Family, bool Dh>
class KeyAgreementMapping : public Family {
public:
    using Family::Family;
    std::unique_ptr<crypto::Key> generateEphemeralKey(const crypto::DomainParameter* parameters) override;
    std::unique_ptr<crypto::KeyAgreement> keyAgreement(crypto::Key* key) override;
    // 84 (DH) or 86 (ECDH) under 7F49.
    Bytes encodePublicKeyDataObject(const Bytes& oid, const Bytes& publicKey) override;
    bool acceptPublicKey(const crypto::DomainParameter* parameters, const Bytes& peer, const Bytes& own) const override;
};

class GenericDHMapping : public KeyAgreementMapping<GenericMapping, true> {
public:
    using KeyAgreementMapping::KeyAgreementMapping;
    std::unique_ptr<crypto::Key> mappingData(Bytes& data) override;
    // g' = g^s * h mod p, with the static group's order.
    std::unique_ptr<crypto::DomainParameter> mapNonce(const SecretBytes& s, const Bytes& h) override;
};

class GenericECDHMapping : public KeyAgreementMapping<GenericMapping, false> {
public:
    using KeyAgreementMapping::KeyAgreementMapping;
    std::unique_ptr<crypto::Key> mappingData(Bytes& data) override;
    // G' = s*G + H.
    std::unique_ptr<crypto::DomainParameter> mapNonce(const SecretBytes& s, const Bytes& H) override;
};

class IntegratedDHMapping : public KeyAgreementMapping<IntegratedMapping, true> {
public:
    using KeyAgreementMapping::KeyAgreementMapping;
    // g' = R(s, t)^((p-1)/q) mod p.
    std::unique_ptr<crypto::DomainParameter> mapNonce(const SecretBytes& s, const Bytes& t) override;
};

class IntegratedECDHMapping : public KeyAgreementMapping<IntegratedMapping, false> {
public:
    using KeyAgreementMapping::KeyAgreementMapping;
    // G' = the point encoding of R(s, t); null on a curve with p != 3 mod 4.
    std::unique_ptr<crypto::DomainParameter> mapNonce(const SecretBytes& s, const Bytes& t) override;
    // The point of the integrated mapping for t on the suite's curve; (0, 0) when p != 3 mod 4.
    crypto::ECPoint icartPointEncode(const Bytes& t) const;
};

// 7F49 { 06 oid, 84 public value }.
Bytes encodeDHPublicKeyDataObject(const Bytes& oid, const Bytes& publicValue);
// 7F49 { 06 oid, 86 point }.
Bytes encodeECDHPublicKeyDataObject(const Bytes& oid, const Bytes& point);
Bytes encodeECDHPublicKeyDataObject(const Bytes& oid, const crypto::ECPoint& point);

}  // namespace chipcore::pace
