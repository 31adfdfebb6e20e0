/*
 * Keeps the attributes of keys and works out those that follow from others: the generation
 * mechanism, the security flags of token keys and the check value. A secret key starts with
 * permissive defaults. The template checks look at the stored CKA_TOKEN and record whether a
 * non-sensitive token key was asked for, and computeAttributes uses that record when it sets the
 * flags. Key bytes come from generateKey or setKeyValue, and computeAttributes has to run after
 * either for CKA_CHECK_VALUE to match them.
 */
#include "pkcs11/objects/KeyObject.h"

#include <cstring>

#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/CipherKey.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/SecureRandom.h"
#include "pkcs11/attribute/AttributeConstraints.h"
#include "pkcs11/pkcs11_utils/UniqueId.h"

namespace corvex::pkcs11 {

KeyObject::KeyObject(CK_OBJECT_CLASS cls) : StorageObject(cls) {
    addAttribute(CKA_KEY_TYPE, static_cast<CK_ULONG>(CKK_VENDOR_DEFINED));
    addAttribute(CKA_ID, nullptr, 0);
    addAttribute(CKA_START_DATE, zeroDate());
    addAttribute(CKA_END_DATE, zeroDate());
    addAttribute(CKA_DERIVE, false);
    addAttribute(CKA_LOCAL, false);
    addAttribute(CKA_KEY_GEN_MECHANISM, CK_UNAVAILABLE_INFORMATION);
    addAttribute(CKA_ALLOWED_MECHANISMS, nullptr, 0);
}

KeyObject::~KeyObject() = default;

void KeyObject::computeAttributes(bool) {
    StorageObject::computeAttributes(false);
    // A key whose CKA_LOCAL is false names no generation mechanism, so one stored earlier is
    // overwritten.
    if (isAttributeDefined(CKA_LOCAL) && !storedTrue(CKA_LOCAL))
        addAttribute(CKA_KEY_GEN_MECHANISM, CK_UNAVAILABLE_INFORMATION);
    if (storedTrue(CKA_TOKEN)) addAttribute(CKA_COPYABLE, false);
}

bool KeyObject::isAttributeWithheld(CK_ATTRIBUTE_TYPE type) {
    // Either condition is enough: a key with CKA_SENSITIVE false and CKA_EXTRACTABLE false still
    // has its value withheld.
    return isAttributeSensible(type) && (isSensitive() || !isExtractable());
}

// The base answers are the refusing ones; a key class that supports an operation overrides them.
bool KeyObject::isExtractable() { return false; }
bool KeyObject::canWrap() { return false; }
bool KeyObject::canUnWrap() { return false; }
bool KeyObject::isWrapWithTrusted() { return false; }
bool KeyObject::isTrusted() { return false; }
std::vector<CK_ATTRIBUTE> KeyObject::getWrapTemplate() { return {}; }
std::vector<CK_ATTRIBUTE> KeyObject::getUnWrapTemplate() { return {}; }
void KeyObject::setPKCS8Encoded(std::vector<uint8_t>) {}

void KeyObject::forceTokenSecurity() {
    if (!storedTrue(CKA_TOKEN)) return;
    // These go through addAttribute and not setAttribute, so a flag is written even when the
    // object does not hold it yet.
    addAttribute(CKA_SENSITIVE, true);
    addAttribute(CKA_ALWAYS_SENSITIVE, true);
    addAttribute(CKA_EXTRACTABLE, false);
    addAttribute(CKA_NEVER_EXTRACTABLE, true);
}

std::vector<CK_ATTRIBUTE> KeyObject::templateOf(CK_ATTRIBUTE_TYPE type) const {
    const auto a = getAttribute(type);
    return a ? a->asCkAttributes() : std::vector<CK_ATTRIBUTE>();
}

std::vector<CK_MECHANISM_TYPE> KeyObject::allowMechanisms() const {
    const auto bytes = bytesOf(CKA_ALLOWED_MECHANISMS);
    // A trailing part of an entry is dropped: with 8-byte mechanism types, 20 stored bytes give 2
    // entries.
    std::vector<CK_MECHANISM_TYPE> out(bytes.size() / sizeof(CK_MECHANISM_TYPE));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(CK_MECHANISM_TYPE));
    return out;
}

// The key type is still CKK_VENDOR_DEFINED here, so these defaults are tested against the class
// set plus what the table lists for that type. A default outside both is dropped, as addAttribute
// only returns false.
SecretKeyObject::SecretKeyObject() : KeyObject(CKO_SECRET_KEY) {
    addAttribute(CKA_PRIVATE, true);
    addAttribute(CKA_SENSITIVE, false);
    for (CK_ATTRIBUTE_TYPE a : {CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN, CKA_VERIFY, CKA_WRAP, CKA_UNWRAP})
        addAttribute(a, true);
    addAttribute(CKA_EXTRACTABLE, true);
    addAttribute(CKA_ALWAYS_SENSITIVE, false);
    addAttribute(CKA_NEVER_EXTRACTABLE, false);
    addAttribute(CKA_CHECK_VALUE, nullptr, 0);
    addAttribute(CKA_TRUSTED, false);
    addAttribute(CKA_WRAP_WITH_TRUSTED, false);
    addAttribute(CKA_WRAP_TEMPLATE, nullptr, 0);
    addAttribute(CKA_UNWRAP_TEMPLATE, nullptr, 0);
}

SecretKeyObject::~SecretKeyObject() = default;

CK_RV SecretKeyObject::checkTokenSecurityAttributes(CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    TemplateIndex t(pTemplate, count);
    // True only when the template names the flag with that very value, so a flag left out passes.
    auto is = [&](CK_ATTRIBUTE_TYPE type, bool value) { return t.has(type) && t.isTrue(type) == value; };
    if (is(CKA_EXTRACTABLE, true) || is(CKA_ALWAYS_SENSITIVE, false) || is(CKA_NEVER_EXTRACTABLE, false))
        return CKR_TEMPLATE_INCONSISTENT;
    // Set afresh by each check: after a template without CKA_SENSITIVE false, the next
    // computeAttributes makes a token key sensitive again.
    askedInsensitive = is(CKA_SENSITIVE, false);
    if (askedInsensitive) computeAttributes(false);
    return CKR_OK;
}

CK_RV SecretKeyObject::checkCreationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, creationMode mode) {
    // The flag is read from the object and not from the template, so CKA_TOKEN must be stored
    // before this check runs.
    if (storedTrue(CKA_TOKEN))
        if (CK_RV rv = checkTokenSecurityAttributes(pTemplate, count)) return rv;
    return Pkcs11Object::checkCreationConsistency(pTemplate, count, mode);
}

CK_RV SecretKeyObject::checkGenerationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    if (storedTrue(CKA_TOKEN))
        if (CK_RV rv = checkTokenSecurityAttributes(pTemplate, count)) return rv;
    return Pkcs11Object::checkGenerationConsistency(pTemplate, count);
}

AttributeTypeSet SecretKeyObject::getAttributesAllowed() {
    return allowedWith(SecretKeyTypeAttributes, getKeyType());
}

bool SecretKeyObject::checkAllowAttribute(CK_ATTRIBUTE_TYPE type) {
    return allowsWith(type, SecretKeyTypeAttributes, getKeyType());
}

bool SecretKeyObject::checkConstraint(CK_ATTRIBUTE_TYPE type, Pkcs11Attribute::Constraint c) {
    return Pkcs11Attribute::checkConstraint(type, c) || hasConstraint(SecretKeyAttributeConstraints, type, c);
}

void SecretKeyObject::computeAttributes(bool) {
    KeyObject::computeAttributes(false);
    // Order matters: the forced flags are written first, then a request for a non-sensitive key
    // overwrites two of them. CKA_EXTRACTABLE keeps its forced false.
    forceTokenSecurity();
    if (askedInsensitive && storedTrue(CKA_TOKEN)) {
        addAttribute(CKA_SENSITIVE, false);
        addAttribute(CKA_ALWAYS_SENSITIVE, false);
    }
    auto value = getKeyValue();
    if (!value.empty()) {
        auto sum = computeCheckSum(value.data());
        if (sum.size() >= 3) addAttribute(CKA_CHECK_VALUE, sum.data(), 3);
    }
}

std::vector<uint8_t> SecretKeyObject::computeCheckSum(std::vector<uint8_t> value) {
    using chipcore::crypto::Cipher;
    chipcore::core::IntBuffer<unsigned char> key;
    key.moveFrom(value);
    std::vector<uint8_t> out;
    const CK_ULONG type = getKeyType();
    if (type == CKK_GENERIC_SECRET) {
        auto digest = chipcore::crypto::Hash::create(chipcore::crypto::Hash::HASH_SHA1);
        out = digest->computeHash(key.ptr(), key.size());
    } else {
        Cipher::Algorithm algorithm;
        if (type == CKK_DES) {
            algorithm = Cipher::DES;
        } else if (type == CKK_DES2) {
            algorithm = Cipher::TDES112;
        } else if (type == CKK_DES3) {
            algorithm = Cipher::TDES;
        } else if (type == CKK_AES && key.size() == 16) {
            algorithm = Cipher::AES128;
        } else if (type == CKK_AES && key.size() == 24) {
            algorithm = Cipher::AES192;
        } else if (type == CKK_AES && key.size() == 32) {
            algorithm = Cipher::AES256;
        } else {
            // A type or an AES length not listed above, such as a 20-byte AES key, has no check
            // value.
            return {};
        }
        try {
            auto cipherKey = chipcore::crypto::CipherKey::create(algorithm, Cipher::ECB, Cipher::NONE, key);
            if (!cipherKey) return {};
            auto cipher = Cipher::create(std::move(cipherKey), Cipher::NONE);
            if (!cipher) return {};
            // One block without padding encrypts to one block, so AES gives 16 bytes, of which the
            // first three are kept.
            const std::vector<uint8_t> zero(cipher->blockSize(), 0);
            out = cipher->encrypt(zero, Cipher::BINARY);
        } catch (const std::exception&) {
            // A key of the wrong length for its type has no check value.
            return {};
        }
    }
    if (out.size() > 3) out.resize(3);
    return out;
}

std::vector<CK_ATTRIBUTE> SecretKeyObject::getWrapTemplate() {
    return templateOf(CKA_WRAP_TEMPLATE);
}

std::vector<CK_ATTRIBUTE> SecretKeyObject::getUnWrapTemplate() {
    return templateOf(CKA_UNWRAP_TEMPLATE);
}

chipcore::core::IntBuffer<unsigned char> SecretKeyObject::getValue() {
    if (isExtractable() && !isSensitive()) return getKeyValue();
    return {};
}

// Types of fixed size ignore CKA_VALUE_LEN: CKK_DES3 gives 24 whatever that attribute says. Other
// types take it first, then the length of the value already held; 0 means the size is unknown.
CK_ULONG SecretKeyObject::keySize() const {
    const CK_ULONG type = getKeyType();
    if (type == CKK_DES) return 8;
    if (type == CKK_DES2) return 16;
    if (type == CKK_DES3) return 24;
    if (const auto len = getAttribute(CKA_VALUE_LEN)) return len->asInteger();
    if (const auto value = getAttribute(CKA_VALUE)) return value->size();
    return 0;
}

void SecretKeyObject::generateKey(CK_MECHANISM_TYPE mechanism) {
    // Must be true for the mechanism stored next to last, because computeAttributes resets it
    // while CKA_LOCAL is false.
    addAttribute(CKA_LOCAL, true);
    addAttribute(CKA_KEY_GEN_MECHANISM, static_cast<CK_ULONG>(mechanism));
    const CK_ULONG n = keySize();
    // The method returns nothing, so a caller sees the failure as an empty CKA_VALUE.
    if (n == 0 || n > kMaxAttributeValueLength) {
        addAttribute(CKA_VALUE, nullptr, 0);
        return;
    }
    addAttribute(CKA_VALUE, chipcore::crypto::SecureRandom::generate(n));
}

}  // namespace corvex::pkcs11
