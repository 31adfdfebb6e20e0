// The base card object of the PKCS#15 card families: an ISO 7816-4 card under the name they
// derive from, with on-card key-pair generation.
//
// Key pairs live under a key reference. GENERATE ASYMMETRIC KEY PAIR (00 46 00 ref) carries the
// template AC { 80 01 algorithm, 81 parameter }: algorithm 01 RSA with the parameter the modulus
// size in bits (two bytes) followed by the public exponent, algorithm 02 EC with the parameter the
// DER object identifier of the curve. P1 81 reads the public key of a reference. Both answer
// the public key template 7F49 { 81 modulus, 82 exponent } or 7F49 { 86 point }. Deletion is
// the family command 80 E4 P1 ref, P1 bit 1 the private key, bit 2 the public key.
//
// The family signs RSA-PSS over a digest (MGF1 with the digest's hash, a salt of the digest's
// length) under algorithm references that name the hash, by INTERNAL AUTHENTICATE as by PSO
// COMPUTE DIGITAL SIGNATURE; every other mechanism keeps the references of the base card.
#pragma once

#include <optional>

#include "chipcore/card/iso7816card/Iso7816Card.h"
#include "chipcore/card/types/CardTypes.h"

namespace chipcore::card {

// The values of a public key template 7F49.
struct PublicKeyTemplate {
    std::vector<uint8_t> modulus;
    std::vector<uint8_t> exponent;
    std::vector<uint8_t> point;
};
// The template of a card answer: exactly one 7F49 object whose members are primitive; none for
// anything else. Unknown members are passed over.
std::optional<PublicKeyTemplate> parsePublicKeyTemplate(const uint8_t* p, std::size_t n);

class Pkcs15Card : public Iso7816Card {
public:
    static constexpr uint8_t algoRef_signRSA_PSS_SHA1 = 0x15;
    static constexpr uint8_t algoRef_signRSA_PSS_SHA224 = 0x35;
    static constexpr uint8_t algoRef_signRSA_PSS_SHA256 = 0x45;
    static constexpr uint8_t algoRef_signRSA_PSS_SHA384 = 0x55;
    static constexpr uint8_t algoRef_signRSA_PSS_SHA512 = 0x65;

    explicit Pkcs15Card(iso7816::ApduStack* stack) : Iso7816Card(stack) {}
    // The identifiers and the profile are the family's business; this class keeps none of them.
    Pkcs15Card(iso7816::ApduStack* stack, const iso7816::Aid&, const iso7816::Aid&, CardProfile)
        : Iso7816Card(stack) {}

    // What the next generation under a reference makes.
    void setRsaGeneration(uint16_t bits, const Bytes& exponent);
    void setEcGeneration(const Bytes& curveOid);

    Status generateRsaKeyPair(uint8_t keyId) override;
    Status generateEccKeyPair(uint8_t keyId) override;
    Status readRsaPublicKey(uint8_t keyId, Buffer& out) override;
    Status readEccPublicKey(uint8_t keyId, Buffer& out) override;
    Status deleteKeyPair(uint16_t keyIdentifier, datamodel::KeyType type, bool privateKey, bool publicKey) override;
    Status configureSEforRsaInternalAuth(datamodel::CryptoMechanism mechanism) override;
    Status configureSEforRsaPsoCDS(datamodel::CryptoMechanism mechanism, bool hashOnCard) override;

    // The whole template of a reference.
    Status readPublicKeyTemplate(uint8_t keyId, PublicKeyTemplate& out);

protected:
    // Through the response-aggregation layer: answers in 61xx pieces come back whole.
    Exchange transmitCollected(const iso7816::CommandApdu& command);

private:
    // Sets the PSS reference of a hashed PSS mechanism; false for any other mechanism.
    bool configurePss(datamodel::CryptoMechanism mechanism);
    // The modulus or the point of the template.
    Status readPublicValue(uint8_t keyId, bool ec, Buffer& out);
    Status generate(uint8_t keyId, uint8_t algorithm, const Bytes& parameter, bool ec);

    std::optional<std::pair<uint16_t, Bytes>> m_rsa;
    std::optional<Bytes> m_ecCurve;
};

}  // namespace chipcore::card
