// ECDSA signatures in software over an EC key. Signatures are DER
// ECDSA-Sig-Value (SEQUENCE { r INTEGER, s INTEGER }); r and s can also be
// handed out and taken in apart.
#pragma once

#include <memory>
#include <vector>

#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/Signer.h"

namespace chipcore::crypto {

class ECDSASigner : public Signer {
public:
    // Any algorithm value is accepted here; the values this signer does not
    // serve fail when it is used.
    ECDSASigner(std::unique_ptr<ECPrivateKey> key, Algorithm algorithm);
    ECDSASigner(std::unique_ptr<ECPublicKey> key, Algorithm algorithm);
    ECDSASigner(std::unique_ptr<ECKey> key, Algorithm algorithm);
    ~ECDSASigner() override;

    using Signer::sign;
    using Signer::verify;
    // Ecdsa signs data as the digest itself; the other ECDSA values hash it.
    std::vector<uint8_t> sign(const std::vector<uint8_t>& data) override;
    bool verify(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature) override;
    void signInit() override;
    void signUpdate(const std::vector<uint8_t>& data) override;
    bool signFinal(std::vector<uint8_t>& signature) override;
    void verifyInit() override;
    void verifyUpdate(const std::vector<uint8_t>& data) override;
    bool verifyFinal(const std::vector<uint8_t>& signature) override;
    // Field size in bytes.
    size_t keySize() override;
    // Largest DER signature of the key.
    size_t signatureSize() override;

    // As sign(data), also giving the INTEGER content octets of r and s
    // (minimal two's complement: a leading 00 when the top bit is set).
    virtual std::vector<uint8_t> sign(const std::vector<uint8_t>& data, std::vector<uint8_t>& r,
                                      std::vector<uint8_t>& s);
    // r and s as unsigned big-endian numbers, with or without leading zeros;
    // an empty half is no signature.
    virtual bool verify(const std::vector<uint8_t>& data, const std::vector<uint8_t>& r,
                        const std::vector<uint8_t>& s);
    virtual bool signFinal(std::vector<uint8_t>& r, std::vector<uint8_t>& s);

protected:
    // OpenSSL's raw operations on a digest computed elsewhere.
    bool rawSign(const std::vector<uint8_t>& digest, std::vector<uint8_t>& signature) const;
    bool rawVerify(const std::vector<uint8_t>& digest, const std::vector<uint8_t>& signature) const;
    // The value of the current digest, started on the fly when none is.
    std::vector<uint8_t> finishDigest();

    std::unique_ptr<ECKey> m_key;
};

}  // namespace chipcore::crypto
