// The interface through which the system makes and checks signatures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/framework-crypto/Hash.h"

namespace chipcore::crypto {

class RSAKey;
class RSAPrivateKey;
class RSAPublicKey;
class ECKey;
class ECPrivateKey;
class ECPublicKey;

class Signer {
public:
    // The values mirror the PKCS#11 signature mechanisms.
    enum Algorithm : uint32_t {
        RsaPkcs1 = 0,
        RsaPss = 1,
        RsaPkcs1Md4 = 2,
        RsaPkcs1Md5 = 3,
        RsaPkcs1Sha1 = 4,
        RsaPkcs1RipeMd160 = 5,
        RsaPkcs1Sha224 = 6,
        RsaPkcs1Sha256 = 7,
        RsaPkcs1Sha384 = 8,
        RsaPkcs1Sha512 = 9,
        RsaPkcs1Sha3_224 = 10,
        RsaPkcs1Sha3_256 = 11,
        RsaPkcs1Sha3_384 = 12,
        RsaPkcs1Sha3_512 = 13,
        RsaPssSha1 = 14,
        RsaPssSha224 = 15,
        RsaPssSha256 = 16,
        RsaPssSha384 = 17,
        RsaPssSha512 = 18,
        RsaPssSha3_224 = 19,
        RsaPssSha3_256 = 20,
        RsaPssSha3_384 = 21,
        RsaPssSha3_512 = 22,
        Ecdsa = 23,
        EcdsaSha1 = 24,
        EcdsaSha224 = 25,
        EcdsaSha256 = 26,
        EcdsaSha384 = 27,
        EcdsaSha512 = 28,
        EcdsaSha3_224 = 29,
        EcdsaSha3_256 = 30,
        EcdsaSha3_384 = 31,
        EcdsaSha3_512 = 32,
    };

    // Software signers for host keys. Each takes the key and never returns an
    // empty pointer, except the EC forms in a program that does not link
    // chipcore-crypto-ecdsa, which provides their signer (SignerFactoryEc.h).
    static std::unique_ptr<Signer> create(std::unique_ptr<RSAPrivateKey> key, Algorithm algorithm);
    static std::unique_ptr<Signer> create(std::unique_ptr<RSAPublicKey> key, Algorithm algorithm);
    static std::unique_ptr<Signer> create(std::unique_ptr<RSAKey> key, Algorithm algorithm);
    static std::unique_ptr<Signer> create(std::unique_ptr<ECPrivateKey> key, Algorithm algorithm);
    static std::unique_ptr<Signer> create(std::unique_ptr<ECPublicKey> key, Algorithm algorithm);
    static std::unique_ptr<Signer> create(std::unique_ptr<ECKey> key, Algorithm algorithm);

    // The digest the streaming operations compute for an algorithm value;
    // false for the values that sign the given bytes as they are.
    static bool digestOf(Algorithm algorithm, Hash::Algorithm& digest);

    explicit Signer(Algorithm algorithm) : m_algorithm(algorithm) {}
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;
    virtual ~Signer();

    virtual std::vector<uint8_t> sign(const std::vector<uint8_t>& data) = 0;
    virtual std::vector<uint8_t> sign(const uint8_t* data, size_t length);
    // Signs the bytes of the text; the signature as upper-case hex.
    virtual std::string signString(const std::string& text);
    virtual bool verify(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature) = 0;
    virtual bool verify(const uint8_t* data, size_t dataLength, const uint8_t* signature,
                        size_t signatureLength);
    virtual bool verifyString(const std::string& text, const std::string& signatureHex);
    virtual void signInit() = 0;
    virtual void signUpdate(const std::vector<uint8_t>& data) = 0;
    virtual bool signFinal(std::vector<uint8_t>& signature) = 0;
    virtual void verifyInit() = 0;
    virtual void verifyUpdate(const std::vector<uint8_t>& data) = 0;
    virtual bool verifyFinal(const std::vector<uint8_t>& signature) = 0;
    virtual size_t keySize() = 0;
    virtual size_t signatureSize() = 0;
    virtual bool isSoftwareImpl() const { return true; }
    virtual uint64_t getError() const { return 0; }

    Algorithm algorithm() const { return m_algorithm; }

protected:
    // Installs a fresh digest for the digesting values, resets an existing
    // one for the others.
    void startDigest();

    Algorithm m_algorithm;
    std::unique_ptr<Hash> m_digest;
};

}  // namespace chipcore::crypto
