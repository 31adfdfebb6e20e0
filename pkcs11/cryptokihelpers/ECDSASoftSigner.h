// ECDSA in software for keys held by the library: the crypto layer's signer with signatures in
// the PKCS#11 form (r || s), and verification of either form.
#pragma once

#include <memory>
#include <vector>

#include "chipcore/framework-crypto-ecdsa/ECDSASigner.h"

namespace corvex::pkcs11 {

class ECDSASoftSigner : public chipcore::crypto::ECDSASigner {
public:
    static std::unique_ptr<ECDSASoftSigner> create(std::unique_ptr<chipcore::crypto::ECPrivateKey> key,
                                                   Algorithm algorithm);
    static std::unique_ptr<ECDSASoftSigner> create(std::unique_ptr<chipcore::crypto::ECPublicKey> key,
                                                   Algorithm algorithm);
    static std::unique_ptr<ECDSASoftSigner> create(std::unique_ptr<chipcore::crypto::ECKey> key,
                                                   Algorithm algorithm);
    using ECDSASigner::ECDSASigner;
    ~ECDSASoftSigner() override;

    using chipcore::crypto::ECDSASigner::sign;
    using chipcore::crypto::ECDSASigner::signFinal;
    using chipcore::crypto::ECDSASigner::verify;
    // The DER signature of the message.
    std::vector<uint8_t> sign(const std::vector<uint8_t>& data) override;
    // The raw signature of the message.
    std::vector<uint8_t> sign(const uint8_t* data, size_t length) override;
    // Raw signature; false (output untouched) when the base fails or gives no r or s.
    bool signFinal(std::vector<uint8_t>& signature) override;
    // A DER ECDSA-Sig-Value, or else raw r || s split at half its length.
    bool verify(const uint8_t* data, size_t dataLength, const uint8_t* signature, size_t signatureLength) override;
    // The streamed form of verify: either signature form.
    bool verifyFinal(const std::vector<uint8_t>& signature) override;
    // Twice the field size.
    size_t signatureSize() override;

private:
    std::vector<uint8_t> derSign(const std::vector<uint8_t>& data);
};

}  // namespace corvex::pkcs11
