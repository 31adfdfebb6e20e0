/*
 * Turns a key object and a PKCS#11 mechanism into a cipher. chooseSymmetric or chooseRsa first
 * translates the mechanism into algorithm, mode and padding, refusing what does not fit; for
 * symmetric keys initialVector then settles the vector. The token factories pass that choice to
 * the EngineToken, while the software ones build a key from the object's values.
 * SoftSymmetricCipher adds length predictions, which count the bytes still pending in the base
 * cipher and change no state.
 */
#include "pkcs11/cryptokihelpers/CipherFactories.h"

#include "chipcore/framework-crypto/CipherKey.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "pkcs11/objects/KeyObject.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/pkcs11_utils/Mechanisms.h"
#include "pkcs11/slot/EngineToken.h"

namespace corvex::pkcs11 {

using chipcore::crypto::Cipher;
using chipcore::crypto::CipherKey;
using chipcore::crypto::Hash;
using chipcore::crypto::Key;
using Bytes = chipcore::core::IntBuffer<uint8_t>;

namespace {

struct SymmetricChoice {
    Cipher::Algorithm algorithm;
    Cipher::Mode mode;
    Cipher::Padding padding;
};

bool hasParameter(const CK_MECHANISM* m) { return m->pParameter != nullptr && m->ulParameterLen != 0; }

// AES keys of 16, 24 and 32 bytes only: any other length is no AES key.
CK_RV aesAlgorithm(CK_ULONG keySize, Cipher::Algorithm& out) {
    switch (keySize) {
    case 16: out = Cipher::AES128; return CKR_OK;
    case 24: out = Cipher::AES192; return CKR_OK;
    case 32: out = Cipher::AES256; return CKR_OK;
    default: return CKR_KEY_SIZE_RANGE;
    }
}

// The symmetric mechanism table; tokenPath selects the token column.
CK_RV chooseSymmetric(CK_KEY_TYPE type, CK_ULONG keySize, const CK_MECHANISM* m, bool tokenPath,
                      SymmetricChoice& c) {
    const bool des3Key = type == CKK_DES2 || type == CKK_DES3;
    // In software a 16-byte value selects TDES112 and another length TDES. The token path takes
    // TDES for both, so the key size plays no part there.
    const Cipher::Algorithm des3 = tokenPath || keySize != 16 ? Cipher::TDES : Cipher::TDES112;
    switch (m->mechanism) {
    case CKM_RC4:
        if (type != CKK_RC4) return CKR_KEY_TYPE_INCONSISTENT;
        if (m->pParameter != nullptr && m->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
        // RC4 is a stream cipher without a vector; the ECB mode makes initialVector leave iv
        // empty.
        c = {Cipher::RC4, Cipher::ECB, Cipher::NONE};
        return CKR_OK;
    case CKM_DES_ECB:
    case CKM_DES_CBC:
    case CKM_DES_CBC_PAD:
        if (type != CKK_DES) return CKR_KEY_TYPE_INCONSISTENT;
        c = {Cipher::DES, m->mechanism == CKM_DES_ECB ? Cipher::ECB : Cipher::CBC,
             m->mechanism == CKM_DES_CBC_PAD ? Cipher::PKCS7 : Cipher::NONE};
        // Only the presence of a vector is tested here; initialVector later compares its length
        // with the block.
        if (c.mode == Cipher::CBC && !hasParameter(m)) return CKR_MECHANISM_PARAM_INVALID;
        return CKR_OK;
    case CKM_DES3_ECB:
    case CKM_DES3_CBC:
    case CKM_DES3_CBC_PAD:
        if (!des3Key) return CKR_KEY_TYPE_INCONSISTENT;
        c = {des3, m->mechanism == CKM_DES3_ECB ? Cipher::ECB : Cipher::CBC,
             m->mechanism == CKM_DES3_CBC_PAD ? Cipher::PKCS7 : Cipher::NONE};
        if (c.mode == Cipher::CBC && !hasParameter(m)) return CKR_MECHANISM_PARAM_INVALID;
        return CKR_OK;
    case CKM_AES_ECB:
    case CKM_AES_CBC:
    case CKM_AES_CBC_PAD: {
        if (type != CKK_AES) return CKR_KEY_TYPE_INCONSISTENT;
        Cipher::Algorithm a;
        if (const CK_RV rv = aesAlgorithm(keySize, a); rv != CKR_OK) return rv;
        c = {a, m->mechanism == CKM_AES_ECB ? Cipher::ECB : Cipher::CBC,
             m->mechanism == CKM_AES_CBC_PAD ? Cipher::PKCS7 : Cipher::NONE};
        // Stricter for the token than for software: without a vector the token path stops here,
        // while the software path goes on and initialVector supplies one.
        if (tokenPath && c.mode == Cipher::CBC && !hasParameter(m)) return CKR_MECHANISM_PARAM_INVALID;
        return CKR_OK;
    }
    case CKM_AES_KEY_WRAP:
    case CKM_NSS_AES_KEY_WRAP: {
        // Key wrap exists in software only, so the token path refuses it before looking at the key
        // type.
        if (tokenPath) return CKR_MECHANISM_PARAM_INVALID;
        if (type != CKK_AES) return CKR_KEY_TYPE_INCONSISTENT;
        Cipher::Algorithm a;
        if (const CK_RV rv = aesAlgorithm(keySize, a); rv != CKR_OK) return rv;
        c = {a, Cipher::WRAP, Cipher::NONE};
        return CKR_OK;
    }
    default: return CKR_MECHANISM_PARAM_INVALID;
    }
}

// The initial vector of a CBC or key-wrap mechanism, exactly as long as the cipher's: a given
// vector of another length is refused rather than cut or filled.
CK_RV initialVector(const CK_MECHANISM* m, const SymmetricChoice& c, size_t ivSize, std::vector<uint8_t>& iv) {
    if (c.mode == Cipher::WRAP) {
        if (m->pParameter == nullptr && m->ulParameterLen == 0) {
            // The default initial value of RFC 3394, taken when the mechanism carries no vector of
            // its own.
            iv.assign(8, 0xA6);
            return CKR_OK;
        }
        if (m->pParameter == nullptr || m->ulParameterLen != 8) return CKR_MECHANISM_PARAM_INVALID;
    } else if (c.mode == Cipher::CBC) {
        // A software AES key without a vector starts from zeros.
        if (m->pParameter == nullptr && m->ulParameterLen == 0) {
            iv.assign(ivSize, 0);
            return CKR_OK;
        }
        if (m->pParameter == nullptr || m->ulParameterLen != ivSize) return CKR_MECHANISM_PARAM_INVALID;
    } else {
        // ECB and RC4 end here with iv still empty, which createSymmetricCipher reads as no vector
        // to set.
        return CKR_OK;
    }
    const auto* p = static_cast<const uint8_t*>(m->pParameter);
    iv.assign(p, p + m->ulParameterLen);
    return CKR_OK;
}

// The mode has to be tested first, since key wrap also runs on AES keys: AES256 gives 8 with WRAP
// but 16 with CBC. DES and triple DES give 8.
size_t ivSizeOf(Cipher::Algorithm a, Cipher::Mode mode) {
    if (mode == Cipher::WRAP) return 8;
    return a == Cipher::AES128 || a == Cipher::AES192 || a == Cipher::AES256 ? 16 : 8;
}

// The RSA padding of a mechanism, with the OAEP parameters checked.
struct RsaChoice {
    // Digest, mask generation and label matter for OAEP alone; the other paddings leave these
    // defaults in place and rsaCipher does not read them.
    Cipher::Padding padding = Cipher::PKCS1;
    Hash::Algorithm digest = Hash::HASH_SHA1;
    Key::MaskGeneration mgf = Key::MGF1_SHA1;
    std::vector<uint8_t> label;
};

// Writes to c for OAEP only after all the checks have passed, so a refused parameter block leaves
// the defaults untouched. The mechanism must not be null; the asymmetric factories test that
// before calling.
CK_RV chooseRsa(const CK_MECHANISM* m, RsaChoice& c) {
    switch (m->mechanism) {
    case CKM_RSA_PKCS: c.padding = Cipher::PKCS1; return CKR_OK;
    case CKM_RSA_X_509: c.padding = Cipher::RAW; return CKR_OK;
    case CKM_RSA_PKCS_OAEP: break;
    default: return CKR_MECHANISM_PARAM_INVALID;
    }
    // The exact size is required before the cast, as the fields are read straight from the
    // caller's memory.
    if (m->pParameter == nullptr || m->ulParameterLen != sizeof(CK_RSA_PKCS_OAEP_PARAMS))
        return CKR_MECHANISM_PARAM_INVALID;
    const auto* p = static_cast<const CK_RSA_PKCS_OAEP_PARAMS*>(m->pParameter);
    // A source type other than CKZ_DATA_SPECIFIED passes only when it brings no source data.
    if (p->source != CKZ_DATA_SPECIFIED && p->ulSourceDataLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    switch (p->hashAlg) {
    case CKM_SHA_1:
    case CKM_SHA224:
    case CKM_SHA256:
    case CKM_SHA384:
    case CKM_SHA512:
    case CKM_SHA3_224:
    case CKM_SHA3_256:
    case CKM_SHA3_384:
    case CKM_SHA3_512: break;
    default: return CKR_MECHANISM_PARAM_INVALID;
    }
    // Keeps the number within 1 to 9 before it is cast to the MaskGeneration enum below.
    if (p->mgf < 1 || p->mgf > 9) return CKR_MECHANISM_PARAM_INVALID;
    // Label pointer and length must agree: length 5 with a null pointer is refused, and so is
    // length 0 with a pointer that is set.
    if ((p->ulSourceDataLen == 0) != (p->pSourceData == nullptr)) return CKR_MECHANISM_PARAM_INVALID;
    c.padding = Cipher::OAEP;
    c.digest = toHashMechanism(p->hashAlg);
    c.mgf = static_cast<Key::MaskGeneration>(p->mgf);
    if (p->ulSourceDataLen != 0) {
        const auto* l = static_cast<const uint8_t*>(p->pSourceData);
        // The label is copied, so the choice does not depend on the caller's buffer.
        c.label.assign(l, l + p->ulSourceDataLen);
    }
    return CKR_OK;
}

std::unique_ptr<Cipher> rsaCipher(std::unique_ptr<chipcore::crypto::RSAKey> key, const RsaChoice& c) {
    if (c.padding == Cipher::OAEP)
        return Cipher::create(std::move(key), Cipher::RSA, Cipher::OAEP, c.digest, c.mgf, c.label);
    return Cipher::create(std::move(key), Cipher::RSA, c.padding);
}

}  // namespace

// The base is told NONE; m_padded only steers the length predictions. The padding itself goes into
// the CipherKey that createSymmetricCipher builds.
SoftSymmetricCipher::SoftSymmetricCipher(std::unique_ptr<CipherKey> key, Cipher::Mode mode, bool padded)
    : SymmetricCipher(std::move(key), Cipher::NONE), m_mode(mode), m_padded(padded) {}

CK_RV SoftSymmetricCipher::updateLength(size_t length, bool encrypt, size_t& out) const {
    const size_t block = blockSize();
    if (m_mode == Cipher::WRAP) {
        // Key wrap works on the whole input at once: the update gives nothing, the final all.
        out = 0;
        return CKR_OK;
    }
    // A stream cipher gives one byte for each byte put in. The test also keeps a block size of 0
    // away from the division below.
    if (block <= 1) {
        out = length;
        return CKR_OK;
    }
    const size_t total = m_pending + length;
    // With 16-byte blocks, 5 pending bytes and 30 new ones make 35, so 32 come out. For a padded
    // decryption a total of 32 gives only 16, as the last block may hold the padding, while a
    // total of 40 gives 32 because the odd 8 bytes show that more must follow.
    out = total / block * block;
    // A padded decryption keeps the last whole block back for the final call.
    if (!encrypt && m_padded && out != 0 && total % block == 0) out -= block;
    return CKR_OK;
}

CK_RV SoftSymmetricCipher::finalLength(bool encrypt, size_t& out) const {
    const size_t block = blockSize();
    out = 0;
    if (m_mode == Cipher::WRAP || block <= 1) return CKR_OK;
    if (encrypt) {
        if (m_padded) {
            // PKCS#7 always adds bytes: 5 pending bytes of a 16-byte block get 11 more, and an
            // empty remainder gets a full block of padding.
            out = block;
            return CKR_OK;
        }
        // Without padding a partial block cannot be processed, so leftover bytes are a length
        // error.
        return m_pending % block == 0 ? CKR_OK : CKR_DATA_LEN_RANGE;
    }
    if (m_pending % block != 0) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    // An upper bound for padded data: the block held back still contains its padding, which the
    // real final call strips.
    out = m_padded ? m_pending : 0;
    return CKR_OK;
}

// Looks at length alone and not at pending bytes, so it suits a cipher that has had no update yet.
CK_RV SoftSymmetricCipher::oneCallLength(size_t length, bool encrypt, size_t& out) const {
    const size_t block = blockSize();
    if (m_mode == Cipher::WRAP) {
        if (encrypt) {
            // RFC 3394 wraps at least two 8-byte units and adds one: 16 bytes become 24.
            // Unwrapping reverses this, hence its minimum of 24.
            if (length < 16 || length % 8 != 0) return CKR_DATA_LEN_RANGE;
            out = length + 8;
        } else {
            if (length < 24 || length % 8 != 0) return CKR_ENCRYPTED_DATA_LEN_RANGE;
            out = length - 8;
        }
        return CKR_OK;
    }
    if (block <= 1) {
        out = length;
        return CKR_OK;
    }
    if (encrypt) {
        if (m_padded) {
            // Rounds up to the next block, adding a whole one when the input already fits: 15
            // bytes give 16, and 16 give 32.
            out = (length / block + 1) * block;
            return CKR_OK;
        }
        if (length % block != 0) return CKR_DATA_LEN_RANGE;
        out = length;
        return CKR_OK;
    }
    // Padded ciphertext has at least one block, so empty input is an error there; without padding
    // it simply gives 0.
    if (length % block != 0 || (m_padded && length == 0)) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    out = length;
    return CKR_OK;
}

std::unique_ptr<Cipher> createSymmetricTokenCipher(SecretKeyObject* key, const CK_MECHANISM* mechanism,
                                                   Session* session, EngineToken* token, CK_RV& rv) {
    if (key == nullptr || token == nullptr) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    SymmetricChoice c{};
    // The size comes from the key object's keySize, since the card key's value is not read on this
    // path.
    rv = chooseSymmetric(key->getKeyType(), key->keySize(), mechanism, true, c);
    if (rv != CKR_OK) return nullptr;
    std::vector<uint8_t> iv;
    rv = initialVector(mechanism, c, ivSizeOf(c.algorithm, c.mode), iv);
    if (rv != CKR_OK) return nullptr;
    CK_RV tokenRv = CKR_OK;
    auto cipher = token->createSymmetricTokenCipher(key, c.algorithm, c.mode, c.padding, iv, session, tokenRv);
    // A null cipher never leaves with CKR_OK: if the token gave no reason, the caller gets
    // CKR_GENERAL_ERROR.
    if (!cipher) rv = tokenRv != CKR_OK ? tokenRv : CKR_GENERAL_ERROR;
    return cipher;
}

std::unique_ptr<Cipher> createSymmetricCipher(SecretKeyObject* key, const CK_MECHANISM* mechanism, CK_RV& rv) {
    const Bytes value = key->getKeyValue();
    if (value.empty()) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    SymmetricChoice c{};
    // Judged by the real length of the value. Only AES lengths are checked in there; the size
    // comparison after CipherKey::create covers the other key types.
    rv = chooseSymmetric(key->getKeyType(), value.size(), mechanism, false, c);
    if (rv != CKR_OK) return nullptr;
    std::vector<uint8_t> iv;
    rv = initialVector(mechanism, c, ivSizeOf(c.algorithm, c.mode), iv);
    if (rv != CKR_OK) return nullptr;
    auto cipherKey = CipherKey::create(c.algorithm, c.mode, c.padding, value);
    if (!cipherKey || cipherKey->size() != value.size()) {
        rv = CKR_KEY_SIZE_RANGE;
        return nullptr;
    }
    if (!iv.empty()) cipherKey->setIV(Bytes(iv));
    return std::make_unique<SoftSymmetricCipher>(std::move(cipherKey), c.mode, c.padding != Cipher::NONE);
}

std::unique_ptr<Cipher> createAsymmetricTokenCipher(KeyObject* key, const CK_MECHANISM* mechanism, Session* session,
                                                    EngineToken* token, CK_RV& rv) {
    // Has to come before chooseRsa, which dereferences the mechanism at once.
    if (mechanism == nullptr) {
        rv = CKR_ARGUMENTS_BAD;
        return nullptr;
    }
    RsaChoice c;
    rv = chooseRsa(mechanism, c);
    if (rv != CKR_OK) return nullptr;
    if (token == nullptr) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    CK_RV tokenRv = CKR_OK;
    // OAEP has a token call of its own because it also needs digest, mask generation and label.
    auto cipher = c.padding == Cipher::OAEP
                      ? token->createRsaOaepTokenCipher(key, session, c.digest, c.mgf, c.label, tokenRv)
                      : token->createRsaTokenCipher(key, c.padding, session, tokenRv);
    if (!cipher) rv = tokenRv != CKR_OK ? tokenRv : CKR_GENERAL_ERROR;
    return cipher;
}

std::unique_ptr<Cipher> createAsymmetricCipher(RSAPublicKeyObject* key, const CK_MECHANISM* mechanism, CK_RV& rv) {
    if (mechanism == nullptr) {
        rv = CKR_ARGUMENTS_BAD;
        return nullptr;
    }
    const std::vector<uint8_t> n = key->getModulus();
    const std::vector<uint8_t> e = key->getPublicExponent();
    // Missing key values are reported before the mechanism is examined, so they win when both are
    // wrong.
    if (n.empty() || e.empty()) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    RsaChoice c;
    rv = chooseRsa(mechanism, c);
    if (rv != CKR_OK) return nullptr;
    return rsaCipher(chipcore::crypto::RSAPublicKey::create(Bytes(n), Bytes(e)), c);
}

std::unique_ptr<Cipher> createAsymmetricCipher(RSAPrivateKeyObject* key, const CK_MECHANISM* mechanism, CK_RV& rv) {
    if (mechanism == nullptr) {
        rv = CKR_ARGUMENTS_BAD;
        return nullptr;
    }
    const std::vector<uint8_t> n = key->getModulus();
    const std::vector<uint8_t> e = key->getPublicExponent();
    const Bytes d = key->getPrivateExponent();
    // As in the public key overload, but the private exponent is required as well.
    if (n.empty() || e.empty() || d.empty()) {
        rv = CKR_GENERAL_ERROR;
        return nullptr;
    }
    RsaChoice c;
    rv = chooseRsa(mechanism, c);
    if (rv != CKR_OK) return nullptr;
    return rsaCipher(chipcore::crypto::RSAPrivateKey::create(Bytes(n), Bytes(e), d),
                     c);
}

}  // namespace corvex::pkcs11
