#include "pkcs11/cryptokihelpers/SignerFactories.h"

#include <openssl/crypto.h>

#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/ECPoint.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "chipcore/framework-crypto/RSASigner.h"
#include "chipcore/framework-openssl-asn1/Asn1.h"
#include "pkcs11/cryptokihelpers/ECDSASoftSigner.h"
#include "pkcs11/objects/KeyHelpers.h"
#include "pkcs11/objects/KeyObject.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/pkcs11_utils/Mechanisms.h"
#include "pkcs11/slot/EngineToken.h"

namespace corvex::pkcs11 {

using chipcore::crypto::Hash;
using chipcore::crypto::Key;
using chipcore::crypto::Signer;
using Bytes = chipcore::core::IntBuffer<uint8_t>;

namespace {

struct SignatureRow {
    CK_MECHANISM_TYPE mechanism;
    Signer::Algorithm algorithm;
    // Hashed PSS rows: the row's own digest and mask generation.
    CK_MECHANISM_TYPE pssHash;
    CK_ULONG pssMgf;
};

constexpr SignatureRow kSignatureRows[] = {
    {CKM_RSA_PKCS, Signer::RsaPkcs1, 0, 0},
    {CKM_RSA_X_509, Signer::RsaPkcs1, 0, 0},
    {CKM_MD5_RSA_PKCS, Signer::RsaPkcs1Md5, 0, 0},
    {CKM_SHA1_RSA_PKCS, Signer::RsaPkcs1Sha1, 0, 0},
    {CKM_RIPEMD160_RSA_PKCS, Signer::RsaPkcs1RipeMd160, 0, 0},
    {CKM_SHA224_RSA_PKCS, Signer::RsaPkcs1Sha224, 0, 0},
    {CKM_SHA256_RSA_PKCS, Signer::RsaPkcs1Sha256, 0, 0},
    {CKM_SHA384_RSA_PKCS, Signer::RsaPkcs1Sha384, 0, 0},
    {CKM_SHA512_RSA_PKCS, Signer::RsaPkcs1Sha512, 0, 0},
    {CKM_SHA3_224_RSA_PKCS, Signer::RsaPkcs1Sha3_224, 0, 0},
    {CKM_SHA3_256_RSA_PKCS, Signer::RsaPkcs1Sha3_256, 0, 0},
    {CKM_SHA3_384_RSA_PKCS, Signer::RsaPkcs1Sha3_384, 0, 0},
    {CKM_SHA3_512_RSA_PKCS, Signer::RsaPkcs1Sha3_512, 0, 0},
    {CKM_RSA_PKCS_PSS, Signer::RsaPss, 0, 0},
    {CKM_SHA1_RSA_PKCS_PSS, Signer::RsaPssSha1, CKM_SHA_1, CKG_MGF1_SHA1},
    {CKM_SHA224_RSA_PKCS_PSS, Signer::RsaPssSha224, CKM_SHA224, CKG_MGF1_SHA224},
    {CKM_SHA256_RSA_PKCS_PSS, Signer::RsaPssSha256, CKM_SHA256, CKG_MGF1_SHA256},
    {CKM_SHA384_RSA_PKCS_PSS, Signer::RsaPssSha384, CKM_SHA384, CKG_MGF1_SHA384},
    {CKM_SHA512_RSA_PKCS_PSS, Signer::RsaPssSha512, CKM_SHA512, CKG_MGF1_SHA512},
    {CKM_SHA3_224_RSA_PKCS_PSS, Signer::RsaPssSha3_224, CKM_SHA3_224, CKG_MGF1_SHA3_224},
    {CKM_SHA3_256_RSA_PKCS_PSS, Signer::RsaPssSha3_256, CKM_SHA3_256, CKG_MGF1_SHA3_256},
    {CKM_SHA3_384_RSA_PKCS_PSS, Signer::RsaPssSha3_384, CKM_SHA3_384, CKG_MGF1_SHA3_384},
    {CKM_SHA3_512_RSA_PKCS_PSS, Signer::RsaPssSha3_512, CKM_SHA3_512, CKG_MGF1_SHA3_512},
    {CKM_ECDSA, Signer::Ecdsa, 0, 0},
    {CKM_ECDSA_SHA1, Signer::EcdsaSha1, 0, 0},
    {CKM_ECDSA_SHA224, Signer::EcdsaSha224, 0, 0},
    {CKM_ECDSA_SHA256, Signer::EcdsaSha256, 0, 0},
    {CKM_ECDSA_SHA384, Signer::EcdsaSha384, 0, 0},
    {CKM_ECDSA_SHA512, Signer::EcdsaSha512, 0, 0},
    {CKM_ECDSA_SHA3_224, Signer::EcdsaSha3_224, 0, 0},
    {CKM_ECDSA_SHA3_256, Signer::EcdsaSha3_256, 0, 0},
    {CKM_ECDSA_SHA3_384, Signer::EcdsaSha3_384, 0, 0},
    {CKM_ECDSA_SHA3_512, Signer::EcdsaSha3_512, 0, 0},
};

const SignatureRow* rowOf(CK_MECHANISM_TYPE m) {
    for (const SignatureRow& r : kSignatureRows)
        if (r.mechanism == m) return &r;
    return nullptr;
}

bool isEcdsa(const SignatureRow& r) { return r.algorithm >= Signer::Ecdsa; }

// The MGF1 value that goes with a PSS hash, 0 for a hash PSS does not take.
CK_ULONG mgfOfHash(CK_MECHANISM_TYPE hash) {
    switch (hash) {
    case CKM_SHA_1: return CKG_MGF1_SHA1;
    case CKM_SHA224: return CKG_MGF1_SHA224;
    case CKM_SHA256: return CKG_MGF1_SHA256;
    case CKM_SHA384: return CKG_MGF1_SHA384;
    case CKM_SHA512: return CKG_MGF1_SHA512;
    case CKM_SHA3_224: return CKG_MGF1_SHA3_224;
    case CKM_SHA3_256: return CKG_MGF1_SHA3_256;
    case CKM_SHA3_384: return CKG_MGF1_SHA3_384;
    case CKM_SHA3_512: return CKG_MGF1_SHA3_512;
    default: return 0;
    }
}

struct PssChoice {
    bool pss = false;
    Hash::Algorithm digest = Hash::HASH_SHA1;
    Key::MaskGeneration mgf = Key::MGF1_SHA1;
    unsigned long salt = 0;
};

// The PSS parameters of a row. The codes of the checks differ between the signing and the
// verifying factories: lengthRv for a missing or mis-sized parameter of CKM_RSA_PKCS_PSS,
// hashRv for a hash PSS does not take.
CK_RV choosePss(const SignatureRow& row, const CK_MECHANISM* m, CK_RV lengthRv, CK_RV hashRv, PssChoice& c) {
    const auto* p = static_cast<const CK_RSA_PKCS_PSS_PARAMS*>(m->pParameter);
    if (row.mechanism == CKM_RSA_PKCS_PSS) {
        if (p == nullptr || m->ulParameterLen != sizeof(CK_RSA_PKCS_PSS_PARAMS)) return lengthRv;
        const CK_ULONG mgf = mgfOfHash(p->hashAlg);
        if (mgf == 0) return hashRv;
        if (p->mgf != mgf) return CKR_MECHANISM_PARAM_INVALID;
    } else if (row.pssHash != 0) {
        if (p == nullptr) {
            if (m->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
            c = {true, toHashMechanism(row.pssHash), static_cast<Key::MaskGeneration>(row.pssMgf), 0};
            return CKR_OK;
        }
        if (m->ulParameterLen != sizeof(CK_RSA_PKCS_PSS_PARAMS) || p->hashAlg != row.pssHash || p->mgf != row.pssMgf)
            return CKR_MECHANISM_PARAM_INVALID;
    } else {
        return CKR_OK;
    }
    c = {true, toHashMechanism(p->hashAlg), static_cast<Key::MaskGeneration>(p->mgf), p->sLen};
    return CKR_OK;
}

template <class KeyPtr>
std::unique_ptr<Signer> rsaSigner(KeyPtr key, const SignatureRow& row, const PssChoice& pss) {
    if (pss.pss)
        return chipcore::crypto::PSSSigner::create(std::move(key), row.algorithm, pss.digest, pss.mgf, pss.salt);
    return Signer::create(std::move(key), row.algorithm);
}

// The MAC algorithm of a mechanism for a key; tokenPath selects the token column.
CK_RV macAlgorithm(CK_MECHANISM_TYPE m, CK_KEY_TYPE type, size_t keyLength, bool tokenPath, Hash::Algorithm& a) {
    auto hmac = [&](Hash::Algorithm h) {
        if (type != CKK_GENERIC_SECRET) return CKR_KEY_TYPE_INCONSISTENT;
        a = h;
        return CKR_OK;
    };
    switch (m) {
    case CKM_DES3_CMAC:
        if (type != CKK_DES2 && type != CKK_DES3) return CKR_KEY_TYPE_INCONSISTENT;
        a = Hash::MAC_DES3_CMAC;
        return CKR_OK;
    case CKM_MD5_HMAC: return hmac(Hash::HMAC_MD5);
    case CKM_SHA_1_HMAC: return hmac(Hash::HMAC_SHA1);
    case CKM_SHA224_HMAC: return hmac(Hash::HMAC_SHA224);
    case CKM_SHA256_HMAC: return hmac(Hash::HMAC_SHA256);
    case CKM_SHA384_HMAC: return hmac(Hash::HMAC_SHA384);
    case CKM_SHA512_HMAC: return hmac(Hash::HMAC_SHA512);
    case CKM_AES_CMAC:
        if (type != CKK_AES) return CKR_KEY_TYPE_INCONSISTENT;
        if (tokenPath) {
            a = Hash::MAC_AES256_CMAC;
            return CKR_OK;
        }
        switch (keyLength) {
        case 16: a = Hash::MAC_AES128_CMAC; return CKR_OK;
        case 24: a = Hash::MAC_AES192_CMAC; return CKR_OK;
        case 32: a = Hash::MAC_AES256_CMAC; return CKR_OK;
        default: return CKR_KEY_TYPE_INCONSISTENT;
        }
    default: return CKR_MECHANISM_PARAM_INVALID;
    }
}

// The uncompressed point of CKA_EC_POINT: the content of a DER OCTET STRING, or the raw bytes.
std::vector<uint8_t> pointOf(const std::vector<uint8_t>& attribute) {
    std::vector<uint8_t> decoded;
    try {
        decoded = chipcore::openssl::asn1::berDecodeOctetString(attribute.data(), attribute.size());
    } catch (...) {
        decoded.clear();
    }
    if (decoded.empty() || decoded.size() % 2 == 0 || decoded[0] != 0x04) return attribute;
    return decoded;
}

// Raw RSA (CKM_RSA_X_509): the private-key operation on the data left-padded with zeros to the
// modulus length, without any padding scheme; the verification compares in constant time.
class RsaRawSigner : public Signer {
public:
    explicit RsaRawSigner(std::unique_ptr<chipcore::crypto::Cipher> cipher)
        : Signer(Signer::RsaPkcs1), m_cipher(std::move(cipher)) {}
    using Signer::sign;
    using Signer::verify;
    std::vector<uint8_t> sign(const std::vector<uint8_t>& data) override {
        const size_t k = m_cipher->blockSize();
        if (data.empty() || data.size() > k) return {};
        std::vector<uint8_t> block(k - data.size(), 0);
        block.insert(block.end(), data.begin(), data.end());
        std::vector<uint8_t> out = m_cipher->decrypt(block, chipcore::crypto::Cipher::BINARY);
        chipcore::core::secureErase(block);
        return out;
    }
    bool verify(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature) override {
        const size_t k = m_cipher->blockSize();
        if (signature.size() != k || data.empty() || data.size() > k) return false;
        const std::vector<uint8_t> recovered = m_cipher->encrypt(signature, chipcore::crypto::Cipher::BINARY);
        if (recovered.size() != k) return false;
        std::vector<uint8_t> expected(k - data.size(), 0);
        expected.insert(expected.end(), data.begin(), data.end());
        return CRYPTO_memcmp(recovered.data(), expected.data(), k) == 0;
    }
    void signInit() override {}
    void signUpdate(const std::vector<uint8_t>&) override {}
    bool signFinal(std::vector<uint8_t>&) override { return false; }
    void verifyInit() override {}
    void verifyUpdate(const std::vector<uint8_t>&) override {}
    bool verifyFinal(const std::vector<uint8_t>&) override { return false; }
    size_t keySize() override { return m_cipher->blockSize() * 8; }
    size_t signatureSize() override { return m_cipher->blockSize(); }

private:
    std::unique_ptr<chipcore::crypto::Cipher> m_cipher;
};

}  // namespace

bool isRawRsaSigner(const Signer* signer) { return dynamic_cast<const RsaRawSigner*>(signer) != nullptr; }

bool signatureAlgorithmOf(CK_MECHANISM_TYPE mechanism, Signer::Algorithm& algorithm) {
    const SignatureRow* row = rowOf(mechanism);
    if (row != nullptr) algorithm = row->algorithm;
    return row != nullptr;
}

std::unique_ptr<Hash> createSymmetricTokenSigner(SecretKeyObject* key, const CK_MECHANISM* mechanism,
                                                 Session* session, EngineToken* token, CK_RV& rv) {
    rv = CKR_OK;
    Hash::Algorithm a;
    rv = macAlgorithm(mechanism->mechanism, key->getKeyType(), 0, true, a);
    if (rv != CKR_OK) return nullptr;
    if (token == nullptr) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    CK_RV tokenRv = CKR_OK;
    auto hash = token->createTokenHash(key, a, session, tokenRv);
    if (!hash) rv = tokenRv != CKR_OK ? tokenRv : CKR_GENERAL_ERROR;
    return hash;
}

std::unique_ptr<Hash> createSymmetricSigner(SecretKeyObject* key, const CK_MECHANISM* mechanism, CK_RV& rv) {
    rv = CKR_OK;
    const Bytes value = key->getKeyValue();
    if (value.empty()) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    Hash::Algorithm a;
    rv = macAlgorithm(mechanism->mechanism, key->getKeyType(), value.size(), false, a);
    if (rv != CKR_OK) return nullptr;
    return Hash::create(a, value);
}

std::unique_ptr<Signer> createAsymmetricTokenSigner(KeyObject* key, const CK_MECHANISM* mechanism, Session* session,
                                                    EngineToken* token, CK_RV& rv) {
    if (mechanism == nullptr) {
        rv = CKR_ARGUMENTS_BAD;
        return nullptr;
    }
    const SignatureRow* row = rowOf(mechanism->mechanism);
    if (row == nullptr) {
        rv = CKR_MECHANISM_INVALID;
        return nullptr;
    }
    if (key == nullptr || key->getKeyType() != (row->algorithm <= Signer::RsaPssSha3_512 ? CKK_RSA : CKK_EC)) {
        rv = CKR_KEY_TYPE_INCONSISTENT;
        return nullptr;
    }
    PssChoice pss;
    rv = choosePss(*row, mechanism, CKR_ARGUMENTS_BAD, CKR_MECHANISM_PARAM_INVALID, pss);
    if (rv != CKR_OK) return nullptr;
    if (token == nullptr) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    CK_RV tokenRv = CKR_OK;
    if (row->mechanism == CKM_RSA_X_509) {
        auto cipher = token->createRsaTokenCipher(key, chipcore::crypto::Cipher::RAW, session, tokenRv);
        if (!cipher) {
            rv = tokenRv != CKR_OK ? tokenRv : CKR_GENERAL_ERROR;
            return nullptr;
        }
        return std::make_unique<RsaRawSigner>(std::move(cipher));
    }
    // Plain PSS carries the caller's digest, mask and salt to the card; the hashed PSS rows sign
    // with the row's own digest and the salt length of the parameter when one is given.
    std::unique_ptr<Signer> signer =
        row->mechanism == CKM_RSA_PKCS_PSS || (pss.pss && mechanism->pParameter != nullptr)
            ? token->createPssTokenSigner(key, row->algorithm, session, pss.digest, pss.mgf, pss.salt, tokenRv)
            : token->createTokenSigner(key, row->algorithm, session, tokenRv);
    if (!signer) rv = tokenRv != CKR_OK ? tokenRv : CKR_GENERAL_ERROR;
    return signer;
}

std::unique_ptr<Signer> createRsaAsymmetricSigner(RSAPrivateKeyObject* key, const CK_MECHANISM* mechanism,
                                                  CK_RV& rv) {
    const std::vector<uint8_t> n = key->getModulus();
    const std::vector<uint8_t> e = key->getPublicExponent();
    const Bytes d = key->getPrivateExponent();
    if (mechanism == nullptr) {
        rv = CKR_ARGUMENTS_BAD;
        return nullptr;
    }
    if (n.empty() || e.empty() || d.empty()) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    const SignatureRow* row = rowOf(mechanism->mechanism);
    if (row == nullptr || isEcdsa(*row)) {
        rv = CKR_MECHANISM_INVALID;
        return nullptr;
    }
    PssChoice pss;
    rv = choosePss(*row, mechanism, CKR_ARGUMENTS_BAD, CKR_MECHANISM_PARAM_INVALID, pss);
    if (rv != CKR_OK) return nullptr;
    if (row->mechanism == CKM_RSA_X_509)
        return std::make_unique<RsaRawSigner>(chipcore::crypto::Cipher::create(
            chipcore::crypto::RSAPrivateKey::create(Bytes(n), Bytes(e), d), chipcore::crypto::Cipher::RSA,
            chipcore::crypto::Cipher::RAW));
    return rsaSigner(chipcore::crypto::RSAPrivateKey::create(Bytes(n), Bytes(e), d), *row, pss);
}

std::unique_ptr<Signer> createRsaAsymmetricSigner(RSAPublicKeyObject* key, const CK_MECHANISM* mechanism, CK_RV& rv) {
    const std::vector<uint8_t> n = key->getModulus();
    const std::vector<uint8_t> e = key->getPublicExponent();
    if (mechanism == nullptr) {
        rv = CKR_ARGUMENTS_BAD;
        return nullptr;
    }
    if (n.empty() || e.empty()) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    const SignatureRow* row = rowOf(mechanism->mechanism);
    if (row == nullptr || isEcdsa(*row)) {
        rv = CKR_MECHANISM_INVALID;
        return nullptr;
    }
    PssChoice pss;
    rv = choosePss(*row, mechanism, CKR_MECHANISM_PARAM_INVALID, CKR_ARGUMENTS_BAD, pss);
    if (rv != CKR_OK) return nullptr;
    if (row->mechanism == CKM_RSA_X_509)
        return std::make_unique<RsaRawSigner>(chipcore::crypto::Cipher::create(
            chipcore::crypto::RSAPublicKey::create(Bytes(n), Bytes(e)), chipcore::crypto::Cipher::RSA,
            chipcore::crypto::Cipher::RAW));
    return rsaSigner(chipcore::crypto::RSAPublicKey::create(Bytes(n), Bytes(e)), *row, pss);
}

std::unique_ptr<Signer> createEcdsaAsymmetricSigner(ECPrivateKeyObject* key, const CK_MECHANISM* mechanism,
                                                    CK_RV& rv) {
    const std::vector<uint8_t> params = key->getECParams();
    const Bytes value = key->getKeyValue();
    if (mechanism == nullptr) {
        rv = CKR_ARGUMENTS_BAD;
        return nullptr;
    }
    if (params.empty() || value.empty()) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    const auto curve = curveOf(params);
    if (!curve) {
        rv = CKR_MECHANISM_INVALID;
        return nullptr;
    }
    const SignatureRow* row = rowOf(mechanism->mechanism);
    if (row == nullptr || !isEcdsa(*row)) {
        rv = CKR_MECHANISM_PARAM_INVALID;
        return nullptr;
    }
    return ECDSASoftSigner::create(chipcore::crypto::ECPrivateKey::create(*curve, value), row->algorithm);
}

std::unique_ptr<Signer> createEcdsaAsymmetricSigner(ECPublicKeyObject* key, const CK_MECHANISM* mechanism,
                                                    CK_RV& rv) {
    const std::vector<uint8_t> params = key->getECParams();
    const std::vector<uint8_t> attribute = key->getECPoint();
    if (mechanism == nullptr) {
        rv = CKR_ARGUMENTS_BAD;
        return nullptr;
    }
    if (params.empty() || attribute.empty()) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    const std::vector<uint8_t> point = pointOf(attribute);
    if (point.size() < 3 || point.size() % 2 == 0) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    const auto curve = curveOf(params);
    if (!curve) {
        rv = CKR_MECHANISM_INVALID;
        return nullptr;
    }
    const SignatureRow* row = rowOf(mechanism->mechanism);
    if (row == nullptr || !isEcdsa(*row)) {
        rv = CKR_MECHANISM_INVALID;
        return nullptr;
    }
    const size_t half = (point.size() - 1) / 2;
    const Bytes x(point.data() + 1, half);
    const Bytes y(point.data() + 1 + half, half);
    return ECDSASoftSigner::create(chipcore::crypto::ECPublicKey::create(*curve, chipcore::crypto::ECPoint::create(x, y)),
                                   row->algorithm);
}

}  // namespace corvex::pkcs11
