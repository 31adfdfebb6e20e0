// Key wrapping, unwrapping and derivation. A wrap encrypts a secret key's value or a private
// key's PKCS#8 encoding in one cipher call; an unwrap decrypts and builds the new key; a
// derivation encrypts caller data with a secret base key or agrees a secret by ECDH (on the card
// for a card key), with the key derivation of ANSI X9.63 where one is asked for.
#include <algorithm>

#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/KeyAgreement.h"
#include "pkcs11/cryptoki/CryptokiOperations.h"
#include "pkcs11/cryptokihelpers/CipherFactories.h"
#include "pkcs11/cryptokihelpers/TemplateHelpers.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/objects/KeyHelpers.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/session/Session.h"

namespace corvex::pkcs11 {

using chipcore::crypto::Cipher;
using chipcore::crypto::Hash;
using chipcore::datamodel::KeyOperation;
using Bytes = chipcore::core::IntBuffer<uint8_t>;

namespace {

// Groups the mechanisms that put the same demand on the wrapping key. None stands for a mechanism
// that can neither wrap nor unwrap here.
enum class WrapFamily { None, Des3, Aes, AesKeyWrap, Rsa };

// Shared by wrapKey and unwrapKey, so a mechanism added here is open to both. It also needs a rule
// in wrappingKeyFits if it starts a new family.
WrapFamily familyOf(CK_MECHANISM_TYPE m) {
    switch (m) {
    case CKM_DES3_ECB:
    case CKM_DES3_CBC:
    case CKM_DES3_CBC_PAD: return WrapFamily::Des3;
    case CKM_AES_ECB:
    case CKM_AES_CBC:
    case CKM_AES_CBC_PAD: return WrapFamily::Aes;
    case CKM_AES_KEY_WRAP:
    case CKM_NSS_AES_KEY_WRAP: return WrapFamily::AesKeyWrap;
    case CKM_RSA_PKCS:
    case CKM_RSA_PKCS_OAEP: return WrapFamily::Rsa;
    default: return WrapFamily::None;
    }
}

// The wrapping key fits the mechanism: a secret key of its type, or an RSA key of the class.
bool wrappingKeyFits(WrapFamily family, KeyObject& key, CK_OBJECT_CLASS rsaClass) {
    // rsaClass carries the direction: wrapKey passes CKO_PUBLIC_KEY, because RSA wraps with the
    // public half, and unwrapKey passes CKO_PRIVATE_KEY. The symmetric families ignore it.
    const CK_KEY_TYPE type = key.getKeyType();
    switch (family) {
    case WrapFamily::Des3:
        return key.getClass() == CKO_SECRET_KEY && (type == CKK_DES2 || type == CKK_DES3);
    case WrapFamily::Aes:
    case WrapFamily::AesKeyWrap: return key.getClass() == CKO_SECRET_KEY && type == CKK_AES;
    case WrapFamily::Rsa: return key.getClass() == rsaClass && type == CKK_RSA;
    default: return false;
    }
}

// The cipher of a wrapping or unwrapping key: the token's for a card key, else software.
std::unique_ptr<Cipher> cipherFor(KeyObject& key, const CK_MECHANISM* mechanism, Session* session, EngineToken* token,
                                  CK_RV& rv) {
    // The order of the tests matters. Secret keys are settled first, then private keys on the
    // card. What remains runs in software, including an RSA public key that is stored on the card,
    // since the card test asks for CKO_PRIVATE_KEY.
    if (auto* secret = dynamic_cast<SecretKeyObject*>(&key))
        return secret->isToken() ? createSymmetricTokenCipher(secret, mechanism, session, token, rv)
                                 : createSymmetricCipher(secret, mechanism, rv);
    if (key.isToken() && key.getClass() == CKO_PRIVATE_KEY)
        return createAsymmetricTokenCipher(&key, mechanism, session, token, rv);
    if (auto* pub = dynamic_cast<RSAPublicKeyObject*>(&key)) return createAsymmetricCipher(pub, mechanism, rv);
    if (auto* priv = dynamic_cast<RSAPrivateKeyObject*>(&key)) return createAsymmetricCipher(priv, mechanism, rv);
    // A key that fits no branch gives null with rv set, so callers can tell it from a factory that
    // returned nothing.
    rv = CKR_KEY_TYPE_INCONSISTENT;
    return nullptr;
}

// Every attribute of the template stands on the key with an equal value.
bool matchesTemplate(Pkcs11Object& key, std::vector<CK_ATTRIBUTE> wanted) {
    // An empty template sets no condition, so it matches without the key being asked.
    OwnedTemplate own(std::move(wanted));
    return own.list.empty() || key.isAttributesMatch(own.data(), own.size());
}

// One cipher call over the whole input (update and final of a symmetric cipher).
std::vector<uint8_t> runCipher(Cipher& cipher, const uint8_t* in, size_t length, bool encrypt) {
    // A symmetric cipher works in three steps, and the bytes held back until the final step, such
    // as a padded last block, have to be appended to the output. Other ciphers take the input in
    // one call. Exceptions are not caught here; wrapKey and unwrapKey turn them into return codes.
    if (auto* symmetric = dynamic_cast<chipcore::crypto::SymmetricCipher*>(&cipher)) {
        std::vector<uint8_t> out, last;
        if (encrypt) {
            symmetric->encryptInit();
            symmetric->encryptUpdate(std::vector<uint8_t>(in, in + length), out);
            symmetric->encryptFinal(last);
        } else {
            symmetric->decryptInit();
            symmetric->decryptUpdate(std::vector<uint8_t>(in, in + length), out);
            symmetric->decryptFinal(last);
        }
        out.insert(out.end(), last.begin(), last.end());
        // On decryption this holds the end of a key in plain form. Its content is already in out,
        // so it is wiped here; wiping out is left to the caller.
        chipcore::core::secureErase(last);
        return out;
    }
    return encrypt ? cipher.encrypt(in, length, Cipher::BINARY) : cipher.decrypt(in, length, Cipher::BINARY);
}

// The hash of the key derivation function; false for those that leave the secret as it is.
bool kdfHash(CK_EC_KDF_TYPE kdf, Hash::Algorithm& hash) {
    // When the answer is false, hash is not set. deriveKey therefore reads it only inside the
    // branch taken on true.
    switch (kdf) {
    case CKD_SHA1_KDF: hash = Hash::HASH_SHA1; return true;
    case CKD_SHA224_KDF: hash = Hash::HASH_SHA224; return true;
    case CKD_SHA256_KDF: hash = Hash::HASH_SHA256; return true;
    case CKD_SHA384_KDF: hash = Hash::HASH_SHA384; return true;
    case CKD_SHA512_KDF: hash = Hash::HASH_SHA512; return true;
    case CKD_SHA3_224_KDF: hash = Hash::HASH_SHA3_224; return true;
    case CKD_SHA3_256_KDF: hash = Hash::HASH_SHA3_256; return true;
    case CKD_SHA3_384_KDF: hash = Hash::HASH_SHA3_384; return true;
    case CKD_SHA3_512_KDF: hash = Hash::HASH_SHA3_512; return true;
    default: return false;
    }
}

// ANSI X9.63: H(Z || counter || shared data) for counters 1, 2, ... until length bytes.
Bytes x963(Hash::Algorithm algorithm, const Bytes& z, const std::vector<uint8_t>& shared, size_t length) {
    auto hash = Hash::create(algorithm);
    std::vector<uint8_t> out;
    // Each round adds one hash value, so SHA-256 with a length of 48 takes two rounds, gives 64
    // bytes and is cut to 48 below. A length of 0 runs no round.
    for (uint32_t counter = 1; out.size() < length; ++counter) {
        // The counter is hashed as four bytes, highest first: 1 becomes 00 00 00 01. Another byte
        // order would give a key the other side does not arrive at.
        const uint8_t c[4] = {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                              static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
        // Each block is a hash of its own over secret, counter and shared data. Without the reset,
        // data of the round before could run into it.
        hash->reset();
        hash->insert(z);
        hash->insert(c, 4);
        if (!shared.empty()) hash->insert(shared.data(), shared.size());
        std::vector<uint8_t> block(hash->size());
        hash->finish(block.data());
        out.insert(out.end(), block.begin(), block.end());
        chipcore::core::secureErase(block);
    }
    out.resize(length);
    return Bytes(std::move(out));
}

// The rules of a derived key's template, and the length of its value (0: as derived).
CK_RV derivedTemplate(const CK_ATTRIBUTE* t, CK_ULONG n, size_t& valueLength) {
    // The class must be given and must be CKO_SECRET_KEY. On CKR_OK valueLength has been set; on
    // an error the caller must not rely on it.
    if (!isAttributePresent(t, n, CKA_CLASS)) return CKR_TEMPLATE_INCOMPLETE;
    if (getObjectClass(t, n) != CKO_SECRET_KEY) return CKR_ATTRIBUTE_VALUE_INVALID;
    const CK_KEY_TYPE type = getKeyType(t, n);
    const bool lengthGiven = isAttributePresent(t, n, CKA_VALUE_LEN);
    switch (type) {
    case CKK_AES:
    case CKK_GENERIC_SECRET:
        // These types come in several lengths, so the template has to state one. AES takes 16, 24
        // or 32 bytes; a generic secret takes any length but 0.
        if (!lengthGiven) return CKR_TEMPLATE_INCOMPLETE;
        valueLength = getValueLen(t, n);
        if (type == CKK_AES && valueLength != 16 && valueLength != 24 && valueLength != 32)
            return CKR_ATTRIBUTE_VALUE_INVALID;
        if (valueLength == 0) return CKR_ATTRIBUTE_VALUE_INVALID;
        return CKR_OK;
    case CKK_DES:
    case CKK_DES2:
    case CKK_DES3:
        // The type alone fixes the length of a DES key: 8, 16 or 24 bytes. A template that gives
        // CKA_VALUE_LEN is therefore refused, even if the number would be right.
        if (lengthGiven) return CKR_ATTRIBUTE_READ_ONLY;
        valueLength = type == CKK_DES ? 8 : type == CKK_DES2 ? 16 : 24;
        return CKR_OK;
    default: return CKR_TEMPLATE_INCONSISTENT;
    }
}

// What deriveKey needs to know of an encrypt-data mechanism: the cipher to run, the exact type of
// the base key, which parameter structure to expect (cbc), and the block that the data length must
// be a multiple of. In CBC mode block is the size of the initialization vector too.
struct EncryptData {
    CK_MECHANISM_TYPE cipher;
    CK_KEY_TYPE keyType;
    bool cbc;
    size_t block;
};

// Translates a derivation mechanism into the plain cipher behind it: CKM_AES_CBC_ENCRYPT_DATA
// gives CKM_AES_CBC with an AES key, CBC parameters and 16-byte blocks. On false, e is left as it
// was.
bool encryptDataOf(CK_MECHANISM_TYPE m, EncryptData& e) {
    switch (m) {
    case CKM_DES_ECB_ENCRYPT_DATA: e = {CKM_DES_ECB, CKK_DES, false, 8}; return true;
    case CKM_DES_CBC_ENCRYPT_DATA: e = {CKM_DES_CBC, CKK_DES, true, 8}; return true;
    case CKM_DES3_ECB_ENCRYPT_DATA: e = {CKM_DES3_ECB, CKK_DES3, false, 16}; return true;
    case CKM_DES3_CBC_ENCRYPT_DATA: e = {CKM_DES3_CBC, CKK_DES3, true, 8}; return true;
    case CKM_AES_ECB_ENCRYPT_DATA: e = {CKM_AES_ECB, CKK_AES, false, 16}; return true;
    case CKM_AES_CBC_ENCRYPT_DATA: e = {CKM_AES_CBC, CKK_AES, true, 16}; return true;
    default: return false;
    }
}

}  // namespace

// Wraps one key with another. Both keys are looked up and checked, the target's value or encoding
// is fetched, and a cipher from cipherFor encrypts it in one go. The permission checks all stand
// before the key material is read, and new ones belong there too.
CK_RV Cryptoki::wrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                        CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pMechanism == nullptr || pulWrappedKeyLen == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    auto* wrapping = dynamic_cast<KeyObject*>(findFollowedObject(hWrappingKey, use));
    if (wrapping == nullptr) return CKR_WRAPPING_KEY_HANDLE_INVALID;
    // Private keys are turned away as wrapping keys, because RSA wraps with the public half;
    // unwrapKey takes the private one instead.
    if (wrapping->getClass() != CKO_SECRET_KEY && wrapping->getClass() != CKO_PUBLIC_KEY)
        return CKR_WRAPPING_KEY_TYPE_INCONSISTENT;
    Pkcs11Object* target = findFollowedObject(hKey, use);
    if (dynamic_cast<KeyObject*>(target) == nullptr) return CKR_KEY_HANDLE_INVALID;
    auto* key = dynamic_cast<KeyObject*>(target);
    if (key == nullptr || (key->getClass() != CKO_SECRET_KEY && key->getClass() != CKO_PRIVATE_KEY))
        return CKR_KEY_NOT_WRAPPABLE;
    const WrapFamily family = familyOf(pMechanism->mechanism);
    if (family == WrapFamily::None) return CKR_MECHANISM_INVALID;
    if (!wrappingKeyFits(family, *wrapping, CKO_PUBLIC_KEY)) return CKR_WRAPPING_KEY_TYPE_INCONSISTENT;
    // The wrapping key may carry a template that limits what it wraps. The target has to match it
    // in full, whatever the caller's rights are.
    if (!matchesTemplate(*key, wrapping->getWrapTemplate())) return CKR_KEY_NOT_WRAPPABLE;
    if ((wrapping->isPrivate() || key->isPrivate()) && token->checkUserPinMustBeChanged()) return CKR_PIN_EXPIRED;
    // Both keys pass the session's access check: a private key is not wrapped out of a public session.
    if (const CK_RV rv = use.session->canUse(token, wrapping->isPrivate()); rv != CKR_OK) return rv;
    if (const CK_RV rv = use.session->canUse(token, key->isPrivate()); rv != CKR_OK) return rv;
    if (!wrapping->canWrap()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    if (!key->isExtractable()) return CKR_KEY_UNEXTRACTABLE;
    // A key can demand that its wrapping key be marked as trusted. This is asked in addition to
    // the target being extractable, not instead of it.
    if (key->isWrapWithTrusted() && !wrapping->isTrusted()) return CKR_KEY_NOT_WRAPPABLE;
    if (!isMechanismAllowed(token->getMechanisms(), key->allowMechanisms(), pMechanism, CKF_WRAP, wrapping->isToken()))
        return CKR_MECHANISM_INVALID;
    // Stays empty if the target gives no value, which is then answered as not wrappable and not as
    // an internal error.
    Bytes material;
    if (auto* secret = dynamic_cast<SecretKeyObject*>(key))
        material = secret->getKeyValue();
    else if (auto* priv = dynamic_cast<PrivateKeyObject*>(key))
        material = priv->getPKCS8Encoded();
    if (material.empty()) return CKR_KEY_NOT_WRAPPABLE;
    CK_RV rv = CKR_OK;
    std::unique_ptr<Cipher> cipher = cipherFor(*wrapping, pMechanism, use.session.get(), token, rv);
    // An error code from the factory goes to the caller as it is; a null cipher without a code
    // becomes a general error.
    if (rv != CKR_OK) return rv;
    if (!cipher) return CKR_GENERAL_ERROR;
    std::vector<uint8_t> wrapped;
    try {
        wrapped = runCipher(*cipher, material.ptr(), material.size(), true);
    } catch (...) {
        // A key of a length the mode cannot take (an unpadded mode needs whole blocks).
        return CKR_KEY_SIZE_RANGE;
    }
    if (wrapped.empty()) return CKR_GENERAL_ERROR;
    // The length is known after the encryption, so a call that merely asks for the size runs the
    // whole wrap as well, on the card too if the wrapping key is there. The size reported is that
    // of the real result.
    if (!outputFits(pWrappedKey, pulWrappedKeyLen, wrapped.size(), rv)) return rv;
    writeOutput(wrapped, pWrappedKey, pulWrappedKeyLen);
    return CKR_OK;
}

// Decrypts a wrapped key and adds it as a new object. The unwrapping key, the caller's template
// and the right to write are checked first, then the object is built from the merged template, and
// after that the decryption runs and its result is set into the object.
CK_RV Cryptoki::unwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                          CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pTemplate == nullptr || pWrappedKey == nullptr || pMechanism == nullptr || phKey == nullptr)
        return CKR_ARGUMENTS_BAD;
    if (const CK_RV rv = checkInputTemplate(pTemplate, ulAttributeCount); rv != CKR_OK) return rv;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    // A card that went during the unwrapping (a card key's decryption, the new key's write)
    // answers as gone.
    const uint64_t failures = cardFailures(use);
    // The body is a lambda called on the spot, so that each return inside it passes through
    // cardGoneOr. A return placed outside would skip that step.
    return cardGoneOr(use, failures, [&]() -> CK_RV {
        auto* unwrapping = dynamic_cast<KeyObject*>(findFollowedObject(hUnwrappingKey, use));
        if (unwrapping == nullptr) return CKR_UNWRAPPING_KEY_HANDLE_INVALID;
        if (unwrapping->getClass() != CKO_SECRET_KEY && unwrapping->getClass() != CKO_PRIVATE_KEY)
            return CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT;
        const WrapFamily family = familyOf(pMechanism->mechanism);
        if (family == WrapFamily::None) return CKR_MECHANISM_INVALID;
        if (family != WrapFamily::AesKeyWrap && !wrappingKeyFits(family, *unwrapping, CKO_PRIVATE_KEY))
            return CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT;
        if (const CK_RV rv = use.session->canUse(token, unwrapping->isPrivate()); rv != CKR_OK) return rv;
        // Asked here for the unwrapping key and again further down for the new key: either being
        // private is enough to require that the PIN change has been done.
        if (unwrapping->isPrivate() && token->checkUserPinMustBeChanged()) return CKR_PIN_EXPIRED;
        if (!unwrapping->canUnWrap()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        if (!isMechanismAllowed(token->getMechanisms(), unwrapping->allowMechanisms(), pMechanism, CKF_UNWRAP,
                                unwrapping->isToken()))
            return CKR_MECHANISM_INVALID;
        // The class decides whether the decrypted bytes are taken as a bare value or as a PKCS#8
        // encoding, so it cannot be left open.
        if (!isAttributePresent(pTemplate, ulAttributeCount, CKA_CLASS)) return CKR_TEMPLATE_INCOMPLETE;
        const CK_OBJECT_CLASS cls = getObjectClass(pTemplate, ulAttributeCount);
        if (cls != CKO_SECRET_KEY && cls != CKO_PRIVATE_KEY) return CKR_ATTRIBUTE_VALUE_INVALID;
        const bool tokenObject = isToken(pTemplate, ulAttributeCount, false);
        const bool privateObject = isPrivate(pTemplate, ulAttributeCount, false);
        if (privateObject && token->checkUserPinMustBeChanged()) return CKR_PIN_EXPIRED;
        if (const CK_RV rv = use.session->canWrite(token, tokenObject, privateObject); rv != CKR_OK) return rv;
        if (tokenObject && token->isReadOnly()) return CKR_TOKEN_WRITE_PROTECTED;
        OwnedTemplate unwrapTemplate(unwrapping->getUnWrapTemplate());
        // The unwrapping key can prescribe attributes for what it unwraps. If its template has
        // CKA_EXTRACTABLE false and the caller gives true, the call is refused and the caller's
        // value is not silently replaced. Attributes the caller does not mention pass this loop
        // and come in with the merge.
        for (const CK_ATTRIBUTE& fixed : unwrapTemplate.list)
            for (CK_ULONG i = 0; i < ulAttributeCount; ++i) {
                const CK_ATTRIBUTE& given = pTemplate[i];
                if (given.type != fixed.type) continue;
                // Lengths are compared first, so memcmp stays within both values. Two empty values
                // count as equal without their pointers being touched.
                if (given.ulValueLen != fixed.ulValueLen ||
                    (fixed.ulValueLen != 0 && (given.pValue == nullptr || fixed.pValue == nullptr ||
                                               std::memcmp(given.pValue, fixed.pValue, fixed.ulValueLen) != 0)))
                    return CKR_TEMPLATE_INCONSISTENT;
            }
        OwnedTemplate merged(mergeWithTemplate(unwrapTemplate.list, pTemplate, ulAttributeCount));
        CK_RV rv = CKR_OK;
        // For a private key on the card the object's values are read in before the cipher is made;
        // if that fails, nothing has been decrypted yet.
        if (unwrapping->isToken() && unwrapping->getClass() == CKO_PRIVATE_KEY)
            if (const CK_RV read = readObjectValues(use, *token, hUnwrappingKey); read != CKR_OK) return read;
        std::unique_ptr<Cipher> cipher = cipherFor(*unwrapping, pMechanism, use.session.get(), token, rv);
        if (!cipher) return rv != CKR_OK ? rv : CKR_GENERAL_ERROR;
        // Built before the decryption, so a template that makes no object is refused before any
        // plain key exists in memory.
        std::unique_ptr<Pkcs11Object> object = Pkcs11ObjectBuilder::create(merged.data(), merged.size());
        if (!object) return CKR_TEMPLATE_INCOMPLETE;
        std::vector<uint8_t> plain;
        try {
            plain = runCipher(*cipher, pWrappedKey, ulWrappedKeyLen, false);
        } catch (...) {
            // Drops whatever is there, so a thrown error looks the same as an empty result to the
            // test that follows.
            plain.clear();
        }
        // Every failure of the decryption or of the key encoding gives the same answer.
        CK_RV outcome = plain.empty() ? CKR_WRAPPED_KEY_INVALID : CKR_OK;
        // The object's type, which comes from the template's class, picks the way the bytes are
        // read. The setters may throw on a bad encoding, hence the second try block.
        if (outcome == CKR_OK) {
            try {
                if (auto* secret = dynamic_cast<SecretKeyObject*>(object.get()))
                    secret->setKeyValue(Bytes(plain));
                else if (auto* priv = dynamic_cast<PrivateKeyObject*>(object.get()))
                    priv->setPKCS8Encoded(plain);
                else
                    outcome = CKR_TEMPLATE_INCONSISTENT;
            } catch (...) {
                outcome = CKR_WRAPPED_KEY_INVALID;
            }
        }
        // Stands before the return on failure, so the plain key is wiped on both outcomes. An
        // early return added above this line would leave it in memory.
        chipcore::core::secureErase(plain);
        if (outcome != CKR_OK) return outcome;
        // Comes after the key material has been set, so the check sees the finished object, and
        // before addObject, so a refused key is not added.
        if (const CK_RV check = object->checkUnWrapConsistency(merged.data(), merged.size()); check != CKR_OK)
            return check;
        // What follows from the key material now set (its public key, its size), as for a key
        // created from its values.
        object->computeAttributes(true);
        // A token object is added with session 0, since it does not belong to the session that
        // created it; a session object is added under its own session.
        return token->addObject(std::move(object), phKey, tokenObject ? 0 : hSession);
    }());
}

// Derives a secret key by one of two routes, ECDH agreement or encryption of caller data. Both
// fill value; from there the object is built and added in the same way. The length rules of
// derivedTemplate are applied before either route starts.
CK_RV Cryptoki::deriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                          CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pTemplate == nullptr || pMechanism == nullptr || phKey == nullptr) return CKR_ARGUMENTS_BAD;
    if (const CK_RV rv = checkInputTemplate(pTemplate, ulAttributeCount); rv != CKR_OK) return rv;
    EncryptData encryptData{};
    const bool ecdh = pMechanism->mechanism == CKM_ECDH1_DERIVE;
    // ECDH is told apart by its own flag and leaves encryptData zeroed. A mechanism that is
    // neither is refused before the session is looked at.
    if (!ecdh && !encryptDataOf(pMechanism->mechanism, encryptData)) return CKR_MECHANISM_INVALID;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    // A card that went during the derivation (the card's key agreement or cipher, the new key's
    // write) answers as gone.
    const uint64_t failures = cardFailures(use);
    return cardGoneOr(use, failures, [&]() -> CK_RV {
        auto* base = dynamic_cast<KeyObject*>(findFollowedObject(hBaseKey, use));
        if (base == nullptr) return CKR_KEY_HANDLE_INVALID;
        if (base->getClass() != CKO_SECRET_KEY && base->getClass() != CKO_PRIVATE_KEY) return CKR_KEY_TYPE_INCONSISTENT;
        if (base->isPrivate() && token->checkUserPinMustBeChanged()) return CKR_PIN_EXPIRED;
        if (const CK_RV rv = use.session->canUse(token, base->isPrivate()); rv != CKR_OK) return rv;
        if (!base->canDerive()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        if (!isMechanismAllowed(token->getMechanisms(), base->allowMechanisms(), pMechanism, CKF_DERIVE,
                                base->isToken()))
            return CKR_MECHANISM_INVALID;
        // Filled by derivedTemplate with the number of bytes wanted, for example 24 for CKK_DES3.
        // Both routes cut or stretch their result to it.
        size_t valueLength = 0;
        if (const CK_RV rv = derivedTemplate(pTemplate, ulAttributeCount, valueLength); rv != CKR_OK) return rv;
        const bool tokenObject = isToken(pTemplate, ulAttributeCount, false);
        const bool privateObject = isPrivate(pTemplate, ulAttributeCount, false);
        if (privateObject && token->checkUserPinMustBeChanged()) return CKR_PIN_EXPIRED;
        if (const CK_RV rv = use.session->canWrite(token, tokenObject, privateObject); rv != CKR_OK) return rv;
        if (tokenObject && token->isReadOnly()) return CKR_TOKEN_WRITE_PROTECTED;

        Bytes value;
        if (ecdh) {
            auto* ecKey = dynamic_cast<ECPrivateKeyObject*>(base);
            if (ecKey == nullptr || base->getKeyType() != CKK_EC) return CKR_KEY_TYPE_INCONSISTENT;
            const auto* p = static_cast<const CK_ECDH1_DERIVE_PARAMS*>(pMechanism->pParameter);
            // The parameter block must have the exact size of the structure and name the other
            // side's public key. With CKD_NULL there is no hash for shared data to enter, so
            // giving any is an error; with the others it is optional, but a length needs a
            // pointer.
            if (p == nullptr || pMechanism->ulParameterLen != sizeof(CK_ECDH1_DERIVE_PARAMS) ||
                p->pPublicData == nullptr || p->ulPublicDataLen == 0 ||
                (p->kdf == CKD_NULL && (p->pSharedData != nullptr || p->ulSharedDataLen != 0)) ||
                (p->ulSharedDataLen != 0 && p->pSharedData == nullptr))
                return CKR_MECHANISM_PARAM_INVALID;
            // Copied out of the caller's memory once, and used by the card route and the software
            // route alike.
            const std::vector<uint8_t> peer(p->pPublicData, p->pPublicData + p->ulPublicDataLen);
            Bytes z;
            if (base->isToken()) {
                // The key by its unique identifier (its place on the card), as for signing: its
                // CKA_ID names no place.
                const std::string unique = base->getUniqueId();
                const CK_RV rv = token->deriveKey(std::vector<uint8_t>(unique.begin(), unique.end()),
                                                  base->getAc(KeyOperation::Derive), peer, z, base);
                if (rv != CKR_OK) return rv;
            } else {
                const std::vector<uint8_t> params = ecKey->getECParams();
                const Bytes d = ecKey->getKeyValue();
                // Software needs both the curve and the private value on the object; an object
                // lacking one cannot take part in an agreement.
                if (params.empty() || d.empty()) return CKR_GENERAL_ERROR;
                const auto curve = curveOf(params);
                if (!curve) return CKR_CURVE_NOT_SUPPORTED;
                auto own = chipcore::crypto::ECKey::create(*curve, d);
                if (!own) return CKR_GENERAL_ERROR;
                auto agreement = chipcore::crypto::KeyAgreement::create(*own);
                // If no agreement object could be made the secret stays empty, and the test after
                // the branches reports it. Both routes share that test.
                std::vector<uint8_t> secret =
                    agreement ? agreement->generateSecret(Bytes(peer)) : std::vector<uint8_t>();
                z = Bytes(std::move(secret));
            }
            if (z.empty()) return CKR_GENERAL_ERROR;
            Hash::Algorithm hash;
            // With a hash the secret can be drawn out to whatever length the template asks for.
            if (kdfHash(p->kdf, hash)) {
                const std::vector<uint8_t> shared =
                    p->ulSharedDataLen ? std::vector<uint8_t>(p->pSharedData, p->pSharedData + p->ulSharedDataLen)
                                       : std::vector<uint8_t>();
                value = x963(hash, z, shared, valueLength);
            } else {
                // Without a hash nothing stretches the secret: a 32-byte z cannot supply a generic
                // secret of 64 bytes.
                if (valueLength > z.size()) return CKR_TEMPLATE_INCONSISTENT;
                value = Bytes(z.ptr(), valueLength == 0 ? z.size() : valueLength);
            }
        } else {
            auto* secret = dynamic_cast<SecretKeyObject*>(base);
            // The base key's type has to be exactly that of the cipher, so an AES mechanism does
            // not accept a generic secret that happens to be 16 bytes long.
            if (secret == nullptr || base->getKeyType() != encryptData.keyType) return CKR_KEY_TYPE_INCONSISTENT;
            const uint8_t* data = nullptr;
            CK_ULONG length = 0;
            CK_MECHANISM cipherMechanism{encryptData.cipher, nullptr, 0};
            if (encryptData.cbc) {
                const size_t ivSize = encryptData.block;
                // The block size tells the two CBC structures apart: 16 means the AES one, 8 the
                // DES one. They differ in the size of the iv field, so the length check and the
                // cast must choose the same structure.
                const size_t paramSize = ivSize == 16 ? sizeof(CK_AES_CBC_ENCRYPT_DATA_PARAMS)
                                                      : sizeof(CK_DES_CBC_ENCRYPT_DATA_PARAMS);
                if (pMechanism->pParameter == nullptr || pMechanism->ulParameterLen != paramSize)
                    return CKR_MECHANISM_PARAM_INVALID;
                if (ivSize == 16) {
                    auto* q = static_cast<CK_AES_CBC_ENCRYPT_DATA_PARAMS*>(pMechanism->pParameter);
                    data = q->pData;
                    length = q->length;
                    // Points into the caller's parameter block without a copy; the cipher is made
                    // and run within this call, while that block is still there.
                    cipherMechanism.pParameter = q->iv;
                } else {
                    auto* q = static_cast<CK_DES_CBC_ENCRYPT_DATA_PARAMS*>(pMechanism->pParameter);
                    data = q->pData;
                    length = q->length;
                    cipherMechanism.pParameter = q->iv;
                }
                cipherMechanism.ulParameterLen = ivSize;
                // The cipher runs unpadded, so the data must be whole blocks: 32 bytes pass for
                // AES, 40 leave a remainder of 8 and are refused.
                if (data == nullptr || length == 0 || length % ivSize != 0) return CKR_MECHANISM_PARAM_INVALID;
            } else {
                // ECB needs no initialization vector, so the parameter is just data and length,
                // and cipherMechanism keeps its null parameter.
                const auto* q = static_cast<const CK_KEY_DERIVATION_STRING_DATA*>(pMechanism->pParameter);
                if (q == nullptr || pMechanism->ulParameterLen != sizeof(CK_KEY_DERIVATION_STRING_DATA) ||
                    q->pData == nullptr || q->ulLen == 0 || q->ulLen % encryptData.block != 0)
                    return CKR_MECHANISM_PARAM_INVALID;
                data = q->pData;
                length = q->ulLen;
            }
            CK_RV rv = CKR_OK;
            std::unique_ptr<Cipher> cipher =
                secret->isToken() ? createSymmetricTokenCipher(secret, &cipherMechanism, use.session.get(), token, rv)
                                  : createSymmetricCipher(secret, &cipherMechanism, rv);
            if (rv != CKR_OK) return rv;
            if (!cipher) return CKR_GENERAL_ERROR;
            std::vector<uint8_t> encrypted = runCipher(*cipher, data, length, true);
            // The ciphertext becomes the key, so there must be enough of it. With AES, 32 bytes of
            // data give 32 bytes, of which a 24-byte key takes the first 24; 16 bytes of data
            // cannot give a 32-byte key. What was produced is wiped before the refusal, as it is
            // key material.
            if (encrypted.size() < valueLength) {
                chipcore::core::secureErase(encrypted);
                return CKR_TEMPLATE_INCONSISTENT;
            }
            encrypted.resize(valueLength);
            value = Bytes(std::move(encrypted));
        }
        // The attribute below holds a bare pointer into this copy, so it has to stay alive and
        // unchanged until the merge is done.
        const std::vector<uint8_t> valueCopy = value.data();
        std::vector<CK_ATTRIBUTE> fixed = {
            CK_ATTRIBUTE{CKA_VALUE, const_cast<uint8_t*>(valueCopy.data()), static_cast<CK_ULONG>(valueCopy.size())}};
        // The derived value enters through the template like a value given by the caller, so the
        // builder creates the key without a separate setter.
        OwnedTemplate merged(mergeWithTemplate(fixed, pTemplate, ulAttributeCount));
        chipcore::core::secureErase(const_cast<std::vector<uint8_t>&>(valueCopy));
        std::unique_ptr<Pkcs11Object> object = Pkcs11ObjectBuilder::create(merged.data(), merged.size());
        if (!object) return CKR_TEMPLATE_INCOMPLETE;
        return token->addObject(std::move(object), phKey, tokenObject ? 0 : hSession);
    }());
}

}  // namespace corvex::pkcs11
