/*
 * Turns a PKCS#11 mechanism and a key object into the signer, cipher or MAC object that an
 * operation then runs. The factories share one pattern: rv starts as CKR_OK, the mechanism is
 * mapped to an engine algorithm, the key type and the mechanism parameter are checked against it,
 * and a refusal returns null with the reason in rv. Parameters that the card cannot run are turned
 * down here, when the object is made. Objects for card keys are given the key, session and token;
 * the two ECDSA factories instead build an ECKey from values read out of the key object and need
 * neither session nor token.
 */
#include "pkcs11/tokencrypto/TokenCryptoFactories.h"

#include "chipcore/core/Conversions.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-openssl-asn1/Asn1.h"
#include "pkcs11/objects/KeyHelpers.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/pkcs11_utils/Mechanisms.h"
#include "pkcs11/tokencrypto/ECDSASoftSigner.h"
#include "pkcs11/tokencrypto/TokenCipher.h"
#include "pkcs11/tokencrypto/TokenSigner.h"

namespace corvex::pkcs11 {

using chipcore::crypto::Cipher;
using chipcore::crypto::Hash;
using chipcore::crypto::Key;
using chipcore::crypto::Signer;

namespace {

// Stands for "none of the nine SHA digests". It has to differ from all nine, or the callers of
// shaOf would take a refused hash for a real one.
constexpr Hash::Algorithm kNoHash = static_cast<Hash::Algorithm>(26);

// The nine SHA digests of PSS and OAEP parameters.
Hash::Algorithm shaOf(CK_MECHANISM_TYPE hashMechanism) {
    // One comparison is enough because the nine SHA digests come first in the enum, up to
    // HASH_SHA3_512. A digest placed after that becomes kNoHash.
    const Hash::Algorithm h = toHashMechanism(hashMechanism);
    return static_cast<uint32_t>(h) <= Hash::HASH_SHA3_512 ? h : kNoHash;
}

// The MGF1 value that goes with a SHA digest.
CK_RSA_PKCS_MGF_TYPE mgfOf(Hash::Algorithm h) {
    switch (h) {
        case Hash::HASH_SHA1: return CKG_MGF1_SHA1;
        case Hash::HASH_SHA224: return CKG_MGF1_SHA224;
        case Hash::HASH_SHA256: return CKG_MGF1_SHA256;
        case Hash::HASH_SHA384: return CKG_MGF1_SHA384;
        case Hash::HASH_SHA512: return CKG_MGF1_SHA512;
        case Hash::HASH_SHA3_224: return CKG_MGF1_SHA3_224;
        case Hash::HASH_SHA3_256: return CKG_MGF1_SHA3_256;
        case Hash::HASH_SHA3_384: return CKG_MGF1_SHA3_384;
        case Hash::HASH_SHA3_512: return CKG_MGF1_SHA3_512;
        // Matches no CKG_MGF1 constant. The signer factory tests for kNoHash before it compares
        // the MGF, so a parameter with an MGF of 0 does not slip through as a match.
        default: return 0;
    }
}

// Relies on enum order: the RSA algorithms come before the ECDSA ones, so a new RSA algorithm must
// not be placed after RsaPssSha3_512. The caller rules out kNoSignerAlgorithm first.
bool isRsaAlgorithm(Signer::Algorithm a) { return a <= Signer::RsaPssSha3_512; }

}  // namespace

// A null mechanism is answered with CKR_ARGUMENTS_BAD, a null key or token with CKR_GENERAL_ERROR;
// if both are missing, the mechanism decides. The session is passed on without being looked at.
std::unique_ptr<Signer> createAsymmetricTokenSigner(KeyObject* key, const CK_MECHANISM* mechanism, Session* session,
                                                    Token* token, CK_RV& rv) {
    rv = CKR_OK;
    if (!mechanism) {
        rv = CKR_ARGUMENTS_BAD;
        return nullptr;
    }
    if (!key || !token) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    const CK_MECHANISM_TYPE type = mechanism->mechanism;
    Signer::Algorithm algorithm = type == CKM_RSA_X_509 ? Signer::RsaPkcs1 : toSignMechanism(type);
    if (algorithm == kNoSignerAlgorithm) {
        rv = CKR_MECHANISM_INVALID;
        return nullptr;
    }
    // The mapped algorithm decides which key type fits: an ECDSA mechanism with an RSA key ends
    // here. The mechanism was checked before, so an unknown one is reported as such whatever the
    // key is.
    if (key->getKeyType() != (isRsaAlgorithm(algorithm) ? CKK_RSA : CKK_EC)) {
        rv = CKR_KEY_TYPE_INCONSISTENT;
        return nullptr;
    }
    const bool hashedPss = algorithm >= Signer::RsaPssSha1 && algorithm <= Signer::RsaPssSha3_512;
    // Plain PSS cannot do without the parameter, as nothing else names its hash. A hashed PSS
    // mechanism names the hash itself, so the parameter may be left out, but one that is given
    // still has to agree.
    if (algorithm == Signer::RsaPss || (hashedPss && mechanism->pParameter)) {
        if (!mechanism->pParameter) {
            rv = CKR_ARGUMENTS_BAD;
            return nullptr;
        }
        // The exact length is required before the cast, so that the fields read below lie inside
        // the caller's buffer.
        if (mechanism->ulParameterLen != sizeof(CK_RSA_PKCS_PSS_PARAMS)) {
            rv = CKR_MECHANISM_PARAM_INVALID;
            return nullptr;
        }
        const auto* p = static_cast<const CK_RSA_PKCS_PSS_PARAMS*>(mechanism->pParameter);
        const Hash::Algorithm hash = shaOf(p->hashAlg);
        Hash::Algorithm own = hash;
        // For a hashed PSS mechanism, own becomes the digest of the algorithm. SHA-256 PSS whose
        // parameter names SHA-384 gives own = SHA-256 and hash = SHA-384, and is refused. For
        // plain PSS the two stay equal.
        if (hashedPss) Signer::digestOf(algorithm, own);
        // The card's PSS: MGF1 and salt of the digest's own hash.
        if (hash == kNoHash || hash != own || p->mgf != mgfOf(hash) ||
            !isCardPssParameters(hash, static_cast<Key::MaskGeneration>(p->mgf), p->sLen)) {
            rv = CKR_MECHANISM_PARAM_INVALID;
            return nullptr;
        }
        // Plain PSS needs a signer that remembers hash, MGF and salt. A hashed PSS algorithm
        // already implies all three after the check above, so it falls through to the ordinary
        // TokenSigner.
        if (algorithm == Signer::RsaPss)
            return RSAPSSTokenSigner::create(key, algorithm, session, token, hash,
                                             static_cast<Key::MaskGeneration>(p->mgf), p->sLen);
    }
    return TokenSigner::create(key, algorithm, session, token);
}

std::unique_ptr<Cipher> createAsymmetricTokenCipher(KeyObject* key, const CK_MECHANISM* mechanism, Session* session,
                                                    Token* token, CK_RV& rv) {
    rv = CKR_OK;
    if (!mechanism) {
        rv = CKR_ARGUMENTS_BAD;
        return nullptr;
    }
    if (!key || !token) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    // Comes before the mechanism is looked at, so an EC key gets CKR_KEY_TYPE_INCONSISTENT even
    // with an unknown mechanism.
    if (key->getKeyType() != CKK_RSA) {
        rv = CKR_KEY_TYPE_INCONSISTENT;
        return nullptr;
    }
    switch (mechanism->mechanism) {
        case CKM_RSA_PKCS:
            return RSATokenCipher::create(key, Cipher::RSA, Cipher::PKCS1, session, token);
        case CKM_RSA_X_509:
            return RSATokenCipher::create(key, Cipher::RSA, Cipher::RAW, session, token);
        case CKM_RSA_PKCS_OAEP: {
            // Each break in this case leaves the switch for the CKR_MECHANISM_PARAM_INVALID at the
            // end; the default case returns by itself to keep its own code.
            if (!mechanism->pParameter || mechanism->ulParameterLen != sizeof(CK_RSA_PKCS_OAEP_PARAMS)) break;
            const auto* p = static_cast<const CK_RSA_PKCS_OAEP_PARAMS*>(mechanism->pParameter);
            const Hash::Algorithm hash = shaOf(p->hashAlg);
            // The MGF is held to 1 to 9 before it is cast to the engine's enum.
            if (hash == kNoHash || p->mgf < 1 || p->mgf > 9) break;
            // Label data needs the source type CKZ_DATA_SPECIFIED. Another source type passes if
            // it brings neither pointer nor length, and then means an empty label.
            if (p->source != CKZ_DATA_SPECIFIED && (p->pSourceData || p->ulSourceDataLen)) break;
            // Without this test a length with a null pointer would pass for an empty label, and
            // the caller's request would be changed silently.
            if (!p->pSourceData && p->ulSourceDataLen) break;
            std::vector<uint8_t> label;
            if (p->pSourceData)
                label.assign(static_cast<const uint8_t*>(p->pSourceData),
                             static_cast<const uint8_t*>(p->pSourceData) + p->ulSourceDataLen);
            // The card takes neither a label nor a hash apart from its MGF1.
            if (!isCardOaepParameters(hash, static_cast<Key::MaskGeneration>(p->mgf), label)) break;
            return RSAOAEPTokenCipher::create(key, Cipher::RSA, Cipher::OAEP, session, token, hash,
                                              static_cast<Key::MaskGeneration>(p->mgf), label);
        }
        default:
            rv = CKR_MECHANISM_INVALID;
            return nullptr;
    }
    rv = CKR_MECHANISM_PARAM_INVALID;
    return nullptr;
}

std::unique_ptr<Cipher> createSymmetricTokenCipher(SecretKeyObject* key, const CK_MECHANISM* mechanism,
                                                   Session* session, Token* token, CK_RV& rv) {
    rv = CKR_OK;
    // The key and token are tested before the mechanism here, so a call that lacks both gets
    // CKR_GENERAL_ERROR.
    if (!key || !token) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    if (!mechanism) {
        rv = CKR_ARGUMENTS_BAD;
        return nullptr;
    }
    const CK_KEY_TYPE keyType = key->getKeyType();
    Cipher::Algorithm algorithm;
    // These defaults describe plain CBC: no padding and an IV. The cases below set just what
    // differs, so a new ECB case must also clear needsIv.
    Cipher::Mode mode = Cipher::CBC;
    Cipher::Padding padding = Cipher::NONE;
    bool needsIv = true;
    CK_KEY_TYPE expected;
    switch (mechanism->mechanism) {
        case CKM_DES_ECB: algorithm = Cipher::DES; mode = Cipher::ECB; needsIv = false; expected = CKK_DES; break;
        case CKM_DES_CBC: algorithm = Cipher::DES; expected = CKK_DES; break;
        case CKM_DES_CBC_PAD: algorithm = Cipher::DES; padding = Cipher::PKCS7; expected = CKK_DES; break;
        case CKM_DES3_ECB: algorithm = Cipher::TDES; mode = Cipher::ECB; needsIv = false; expected = CKK_DES3; break;
        case CKM_DES3_CBC: algorithm = Cipher::TDES; expected = CKK_DES3; break;
        case CKM_DES3_CBC_PAD: algorithm = Cipher::TDES; padding = Cipher::PKCS7; expected = CKK_DES3; break;
        // AES256 is provisional in the AES cases; the key's length settles the variant further
        // down.
        case CKM_AES_ECB: algorithm = Cipher::AES256; mode = Cipher::ECB; needsIv = false; expected = CKK_AES; break;
        case CKM_AES_CBC: algorithm = Cipher::AES256; expected = CKK_AES; break;
        case CKM_AES_CBC_PAD: algorithm = Cipher::AES256; padding = Cipher::PKCS7; expected = CKK_AES; break;
        case CKM_RC4:
            // The cards have no stream cipher.
            rv = CKR_MECHANISM_INVALID;
            return nullptr;
        // Unknown mechanisms get the parameter code here, while the asymmetric factories answer
        // CKR_MECHANISM_INVALID.
        default:
            rv = CKR_MECHANISM_PARAM_INVALID;
            return nullptr;
    }
    // A two-key triple-DES key also runs the DES3 mechanisms. The other types must match exactly.
    const bool keyFits = keyType == expected || (expected == CKK_DES3 && keyType == CKK_DES2);
    if (!keyFits) {
        rv = CKR_KEY_TYPE_INCONSISTENT;
        return nullptr;
    }
    if (expected == CKK_AES) {
        // Read after the type check, so the size belongs to an AES key: 16 bytes select AES128, 24
        // select AES192 and any other size AES256.
        const CK_ULONG size = key->keySize();
        algorithm = size == 16 ? Cipher::AES128 : size == 24 ? Cipher::AES192 : Cipher::AES256;
    }
    std::vector<uint8_t> iv;
    if (needsIv) {
        // The IV must be exactly one block: 16 bytes for AES, 8 for DES and triple-DES. With ECB
        // the parameter is not read and the IV stays empty.
        const size_t block = expected == CKK_AES ? 16 : 8;
        if (!mechanism->pParameter || mechanism->ulParameterLen != block) {
            rv = CKR_MECHANISM_PARAM_INVALID;
            return nullptr;
        }
        iv.assign(static_cast<const uint8_t*>(mechanism->pParameter),
                  static_cast<const uint8_t*>(mechanism->pParameter) + block);
    }
    return SymmetricTokenCipher::create(key, algorithm, mode, padding, iv, session, token);
}

std::unique_ptr<Hash> createSymmetricTokenSigner(SecretKeyObject* key, const CK_MECHANISM* mechanism,
                                                 Session* session, Token* token, CK_RV& rv) {
    rv = CKR_OK;
    if (!key || !mechanism) {
        // A missing key takes precedence: if the mechanism is null as well, the answer is
        // CKR_GENERAL_ERROR.
        rv = key ? CKR_ARGUMENTS_BAD : CKR_GENERAL_ERROR;
        return nullptr;
    }
    const CK_KEY_TYPE keyType = key->getKeyType();
    // Holds a value of Hash::Algorithm as a plain number until the cast at the end, so the numbers
    // below must follow any renumbering of that enum.
    int mac;
    bool fits;
    switch (mechanism->mechanism) {
        // As with the DES3 ciphers, two-key and three-key triple-DES keys both fit. The HMAC cases
        // take generic secrets, whatever the key's length.
        case CKM_DES3_MAC: mac = 14; fits = keyType == CKK_DES2 || keyType == CKK_DES3; break;
        case CKM_AES_CMAC: mac = 17; fits = keyType == CKK_AES; break;
        case CKM_SHA_1_HMAC: mac = 18; fits = keyType == CKK_GENERIC_SECRET; break;
        case CKM_SHA224_HMAC: mac = 19; fits = keyType == CKK_GENERIC_SECRET; break;
        case CKM_SHA256_HMAC: mac = 20; fits = keyType == CKK_GENERIC_SECRET; break;
        case CKM_SHA384_HMAC: mac = 21; fits = keyType == CKK_GENERIC_SECRET; break;
        case CKM_SHA512_HMAC: mac = 22; fits = keyType == CKK_GENERIC_SECRET; break;
        case CKM_MD5_HMAC: mac = 23; fits = keyType == CKK_GENERIC_SECRET; break;
        default:
            rv = CKR_MECHANISM_PARAM_INVALID;
            return nullptr;
    }
    if (!fits) {
        rv = CKR_KEY_TYPE_INCONSISTENT;
        return nullptr;
    }
    return TokenHash::create(key, static_cast<Hash::Algorithm>(mac), session, token);
}

namespace {

// Accepts the range from Ecdsa to EcdsaSha3_512, so RSA mechanisms are refused too. It writes rv
// on failure alone; the callers set CKR_OK beforehand.
bool ecdsaAlgorithmOf(const CK_MECHANISM* mechanism, Signer::Algorithm& algorithm, CK_RV& rv) {
    if (!mechanism) {
        rv = CKR_ARGUMENTS_BAD;
        return false;
    }
    algorithm = toSignMechanism(mechanism->mechanism);
    if (algorithm < Signer::Ecdsa || algorithm > Signer::EcdsaSha3_512) {
        rv = CKR_MECHANISM_INVALID;
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Signer> createEcdsaAsymmetricSigner(ECPrivateKeyObject* key, const CK_MECHANISM* mechanism,
                                                    CK_RV& rv) {
    rv = CKR_OK;
    Signer::Algorithm algorithm;
    if (!ecdsaAlgorithmOf(mechanism, algorithm, rv)) return nullptr;
    // A null key gives no curve and an empty value, so it shares the exit with an unknown curve
    // and a key without its private value.
    const auto curve = key ? curveOf(key->getECParams()) : std::nullopt;
    const chipcore::core::IntBuffer<uint8_t> value = key ? key->getKeyValue() : chipcore::core::IntBuffer<uint8_t>();
    if (!curve || value.size() == 0) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    std::unique_ptr<chipcore::crypto::ECKey> ecKey = chipcore::crypto::ECPrivateKey::create(*curve, value);
    if (!ecKey) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    // The signer takes ownership of the ECKey and is not given the key object.
    return ECDSASoftSigner::create(std::move(ecKey), algorithm);
}

std::unique_ptr<Signer> createEcdsaAsymmetricSigner(ECPublicKeyObject* key, const CK_MECHANISM* mechanism,
                                                    CK_RV& rv) {
    rv = CKR_OK;
    Signer::Algorithm algorithm;
    if (!ecdsaAlgorithmOf(mechanism, algorithm, rv)) return nullptr;
    const auto curve = key ? curveOf(key->getECParams()) : std::nullopt;
    // The point attribute is DER: an OCTET STRING around the point. An uncompressed P-256 point of
    // 65 bytes is stored as 67, with a tag and a length byte in front.
    const std::vector<uint8_t> wrapped = key ? key->getECPoint() : std::vector<uint8_t>();
    if (!curve || wrapped.empty()) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    // The wrapping has to come off first, as ECPoint is built from the bare point bytes.
    const std::vector<uint8_t> point = chipcore::openssl::asn1::berDecodeOctetString(wrapped.data(), wrapped.size());
    std::unique_ptr<chipcore::crypto::ECKey> ecKey = chipcore::crypto::ECPublicKey::create(
        *curve, chipcore::crypto::ECPoint::create(chipcore::core::toByteBuffer(point)));
    if (!ecKey) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    return ECDSASoftSigner::create(std::move(ecKey), algorithm);
}

}  // namespace corvex::pkcs11
