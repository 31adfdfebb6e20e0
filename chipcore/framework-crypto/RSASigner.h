// RSA PKCS#1 v1.5 and PSS signatures in software over an RSA key.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <vector>

#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Key.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "chipcore/framework-crypto/Signer.h"

namespace chipcore::crypto {

class RSASigner : public Signer {
public:
    RSASigner(std::unique_ptr<RSAPrivateKey> key, Algorithm algorithm);
    RSASigner(std::unique_ptr<RSAPublicKey> key, Algorithm algorithm);
    RSASigner(std::unique_ptr<RSAKey> key, Algorithm algorithm);
    ~RSASigner() override;

    using Signer::sign;
    using Signer::verify;
    std::vector<uint8_t> sign(const std::vector<uint8_t>& data) override;
    bool verify(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature) override;
    void signInit() override;
    void signUpdate(const std::vector<uint8_t>& data) override;
    bool signFinal(std::vector<uint8_t>& signature) override;
    // Streaming verification of RsaPkcs1 keeps the data and checks the
    // signature against all of it.
    void verifyInit() override;
    void verifyUpdate(const std::vector<uint8_t>& data) override;
    bool verifyFinal(const std::vector<uint8_t>& signature) override;
    size_t keySize() override;
    size_t signatureSize() override;

protected:
    enum class Scheme { Pkcs1, Pss };
    // PSS parameters; a negative salt length means the digest length when
    // signing and any length when verifying.
    struct PssParams {
        const EVP_MD* mgf = nullptr;
        int saltLength = -1;
        bool valid = true;
    };

    virtual PssParams pssParams(const EVP_MD* md) const;
    bool finishDigest(std::vector<uint8_t>& value);
    bool doSign(const EVP_MD* md, const std::vector<uint8_t>& value, std::vector<uint8_t>& out, Scheme scheme,
                const PssParams& pss) const;
    bool doVerify(const EVP_MD* md, const std::vector<uint8_t>& value, const std::vector<uint8_t>& signature,
                  Scheme scheme, const PssParams& pss) const;
    static const EVP_MD* digestType(Algorithm algorithm);

    std::unique_ptr<RSAKey> m_key;
    std::vector<uint8_t> m_data;  // streamed data of RsaPkcs1 verification
    bool m_buffering = false;
};

class PSSSigner : public RSASigner {
public:
    // None of the arguments is tested here; the salt length and the mask
    // generation apply to every PSS signature and verification of the signer.
    static std::unique_ptr<PSSSigner> create(std::unique_ptr<RSAPrivateKey> key, Algorithm algorithm,
                                             Hash::Algorithm hash, Key::MaskGeneration mgf,
                                             unsigned long saltLength);
    static std::unique_ptr<PSSSigner> create(std::unique_ptr<RSAPublicKey> key, Algorithm algorithm,
                                             Hash::Algorithm hash, Key::MaskGeneration mgf,
                                             unsigned long saltLength);
    static std::unique_ptr<PSSSigner> create(std::unique_ptr<RSAKey> key, Algorithm algorithm,
                                             Hash::Algorithm hash, Key::MaskGeneration mgf,
                                             unsigned long saltLength);

    PSSSigner(std::unique_ptr<RSAKey> key, Algorithm algorithm, Hash::Algorithm hash, Key::MaskGeneration mgf,
              unsigned long saltLength);

    using Signer::sign;
    using Signer::verify;
    std::vector<uint8_t> sign(const std::vector<uint8_t>& data) override;
    bool verify(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature) override;
    bool signFinal(std::vector<uint8_t>& signature) override;
    bool verifyFinal(const std::vector<uint8_t>& signature) override;

    uint64_t saltLength() const { return m_saltLength; }
    Hash::Algorithm hash() const { return m_hash; }
    Key::MaskGeneration maskGeneration() const { return m_mgf; }

protected:
    PssParams pssParams(const EVP_MD* md) const override;

private:
    uint64_t m_saltLength;
    Hash::Algorithm m_hash;
    Key::MaskGeneration m_mgf;
};

}  // namespace chipcore::crypto
