// ECDSA in software with the signature form of PKCS#11: r || s, each half left-padded to the
// field size.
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
    using ECDSASigner::ECDSASigner;

    using chipcore::crypto::ECDSASigner::sign;
    using chipcore::crypto::ECDSASigner::signFinal;
    using chipcore::crypto::ECDSASigner::verify;
    std::vector<uint8_t> sign(const std::vector<uint8_t>& data) override;
    bool signFinal(std::vector<uint8_t>& signature) override;
    // A signature of any length but twice the field size is invalid.
    bool verify(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature) override;
    bool verifyFinal(const std::vector<uint8_t>& signature) override;
    size_t signatureSize() override { return 2 * keySize(); }

    // r || s of a DER ECDSA-Sig-Value, each half half bytes long; empty when it does not parse or fit.
    static std::vector<uint8_t> derToRaw(const std::vector<uint8_t>& der, size_t half);
    static std::vector<uint8_t> rawToDer(const std::vector<uint8_t>& raw);
};

}  // namespace corvex::pkcs11
