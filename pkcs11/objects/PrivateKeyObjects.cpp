/*
 * Holds the private key objects: constructors store default attributes, creation checks test
 * offered key material, and computeAttributes derives what the material implies. Key parts live
 * only in the inherited attribute store, empty until a template, a setter or setPKCS8Encoded fills
 * them. computeAttributes must run after that; it works from the base class down, so inherited
 * attributes are settled before the public-key info, the identifier and the ready state.
 * getPKCS8Encoded rebuilds a key from the stored parts on each call and returns an empty buffer
 * when it can't.
 */
#include "pkcs11/objects/PrivateKeyObjects.h"

#include <openssl/crypto.h>

#include "chipcore/core/Guid.h"
#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "chipcore/framework-openssl-asn1/Asn1.h"
#include "pkcs11/attribute/AttributeConstraints.h"
#include "pkcs11/objects/KeyHelpers.h"

namespace corvex::pkcs11 {

using Buffer = chipcore::core::IntBuffer<unsigned char>;

namespace {

// 65537 as big-endian bytes (0x01 * 65536 + 0x01), the exponent assumed when a creation template
// names none.
const std::vector<uint8_t> kF4{0x01, 0x00, 0x01};

// Equal as unsigned big-endian numbers (leading zero bytes ignored).
bool sameNumber(const Buffer& a, const Buffer& b) {
    // Skips the padding on each side, so 00 01 00 01 and 01 00 01 compare equal. An empty buffer
    // equals one of zero bytes only.
    size_t i = 0, j = 0;
    while (i < a.size() && a[i] == 0) ++i;
    while (j < b.size() && b[j] == 0) ++j;
    // The lengths are compared first, which keeps the compare inside both buffers. CRYPTO_memcmp
    // takes the same time wherever the bytes differ, which matters because one side may come from
    // private key parts.
    return a.size() - i == b.size() - j && CRYPTO_memcmp(a.ptr() + i, b.ptr() + j, a.size() - i) == 0;
}

}  // namespace

// ---- base

PrivateKeyObject::PrivateKeyObject() : KeyObject(CKO_PRIVATE_KEY) {
    // While this constructor runs, virtual calls made by addAttribute don't reach the RSA or EC
    // overrides yet. Attributes that only those key types allow therefore belong in the subclass
    // constructors.
    addAttribute(CKA_PRIVATE, true);
    addAttribute(CKA_SUBJECT, nullptr, 0);
    addAttribute(CKA_SENSITIVE, false);
    addAttribute(CKA_EXTRACTABLE, true);
    addAttribute(CKA_ALWAYS_SENSITIVE, false);
    addAttribute(CKA_NEVER_EXTRACTABLE, false);
    addAttribute(CKA_WRAP_WITH_TRUSTED, false);
    addAttribute(CKA_WRAP_TEMPLATE, nullptr, 0);
    addAttribute(CKA_UNWRAP_TEMPLATE, nullptr, 0);
    addAttribute(CKA_ALWAYS_AUTHENTICATE, false);
    addAttribute(CKA_PUBLIC_KEY_INFO, nullptr, 0);
    // A fresh GUID gives each new key its own default label, until another value is stored.
    const std::string label = chipcore::core::Guid::create().toString();
    addAttribute(CKA_LABEL, label.data(), label.size());
}

PrivateKeyObject::~PrivateKeyObject() = default;

namespace {

CK_RV alwaysAuthenticateRule(CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    // Only the template counts, not the object's stored defaults: CKA_ALWAYS_AUTHENTICATE true
    // without CKA_PRIVATE is refused, although the constructor stores CKA_PRIVATE as true.
    TemplateIndex t(pTemplate, count);
    if (t.isTrue(CKA_ALWAYS_AUTHENTICATE) && !t.isTrue(CKA_PRIVATE)) return CKR_ATTRIBUTE_VALUE_INVALID;
    return CKR_OK;
}

}  // namespace

CK_RV PrivateKeyObject::checkCreationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, creationMode mode) {
    // Runs before the general checks, so this error is the one reported when a template breaks
    // both.
    if (CK_RV rv = alwaysAuthenticateRule(pTemplate, count)) return rv;
    return Pkcs11Object::checkCreationConsistency(pTemplate, count, mode);
}

CK_RV PrivateKeyObject::checkGenerationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    if (CK_RV rv = alwaysAuthenticateRule(pTemplate, count)) return rv;
    return Pkcs11Object::checkGenerationConsistency(pTemplate, count);
}

AttributeTypeSet PrivateKeyObject::getAttributesAllowed() {
    // Uses the key type the object reports. The subclasses' checkAllowAttribute pass a fixed type
    // instead, so it already works in their constructors, before CKA_KEY_TYPE is stored.
    return allowedWith(PrivateKeyTypeAttributes, getKeyType());
}

void PrivateKeyObject::computeAttributes(bool) {
    // The force argument is not used at this level. forceTokenSecurity comes last so that the
    // inherited computation can't undo what it sets.
    KeyObject::computeAttributes(false);
    forceTokenSecurity();
}

std::vector<CK_ATTRIBUTE> PrivateKeyObject::getUnWrapTemplate() {
    return templateOf(CKA_UNWRAP_TEMPLATE);
}

Buffer PrivateKeyObject::getPKCS8Encoded() {
    // The base knows no key format; RSA and EC override this.
    return {};
}

void PrivateKeyObject::storePublicKeyInfo(const Buffer& spki) {
    // An empty encoding leaves both attributes as they are.
    if (spki.empty()) return;
    addAttribute(CKA_PUBLIC_KEY_INFO, spki);
    // An identifier that is already set is kept, also when attributes are computed again. The
    // public key classes call keyIdOf on their own info too, so both halves of a pair get the same
    // identifier when the encodings are equal.
    if (bytesOf(CKA_ID).empty()) addAttribute(CKA_ID, keyIdOf(spki));
}

// ---- RSA

RSAPrivateKeyObject::RSAPrivateKeyObject() {
    addAttribute(CKA_KEY_TYPE, static_cast<CK_ULONG>(CKK_RSA));
    // Empty placeholders make these types present from the start: setAttribute only replaces
    // stored types, and an empty value is what the methods below take as "no material".
    for (CK_ATTRIBUTE_TYPE a : {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
                                CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT})
        addAttribute(a, nullptr, 0);
    addAttribute(CKA_DECRYPT, true);
    addAttribute(CKA_SIGN, true);
    addAttribute(CKA_SIGN_RECOVER, false);
    addAttribute(CKA_UNWRAP, true);
    addAttribute(CKA_DERIVE, false);
}

RSAPrivateKeyObject::~RSAPrivateKeyObject() = default;

bool RSAPrivateKeyObject::checkAllowAttribute(CK_ATTRIBUTE_TYPE type) {
    return allowsWith(type, PrivateKeyTypeAttributes, CKK_RSA);
}

bool RSAPrivateKeyObject::checkConstraint(CK_ATTRIBUTE_TYPE type, Pkcs11Attribute::Constraint c) {
    // The key type's table can add constraints to the general ones but never lift one.
    return Pkcs11Attribute::checkConstraint(type, c) || hasConstraint(RsaPrivateAttributeConstraints, type, c);
}

CK_RV RSAPrivateKeyObject::checkCreationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, creationMode mode) {
    {
        // Two forms of key are accepted: n, e and d, or the five CRT values. When both are
        // offered, both are tested and must describe the same key. The inner block destroys the
        // key copies before the general checks run.
        TemplateIndex t(pTemplate, count);
        if (!t.has(CKA_MODULUS)) return CKR_TEMPLATE_INCOMPLETE;
        const Buffer n = t.buffer(CKA_MODULUS);
        // Only an absent exponent gets the default. One that is present but empty stays empty,
        // which rules out the n, e, d form below.
        const Buffer e = t.has(CKA_PUBLIC_EXPONENT) ? t.buffer(CKA_PUBLIC_EXPONENT) : Buffer(kF4);
        const Buffer d = t.buffer(CKA_PRIVATE_EXPONENT);
        const CK_ATTRIBUTE_TYPE crtTypes[] = {CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2,
                                              CKA_COEFFICIENT};
        Buffer crt[5];
        // The CRT values count only as a full set. With p and q alone, a template that has d is
        // judged by n, e and d, and one without d is incomplete.
        bool allCrt = true;
        for (int i = 0; i < 5; ++i) {
            crt[i] = t.buffer(crtTypes[i]);
            allCrt = allCrt && !crt[i].empty();
        }
        // Creation can yield null or an empty key, so both are ruled out before checkKey is
        // called.
        auto tested = [](std::unique_ptr<chipcore::crypto::RSAPrivateKey>& key) {
            return key && !key->empty() && key->checkKey();
        };
        std::unique_ptr<chipcore::crypto::RSAPrivateKey> plain, crtKey;
        if (!d.empty() && !e.empty()) {
            plain = chipcore::crypto::RSAPrivateKey::create(n, e, d);
            if (!tested(plain)) return CKR_ATTRIBUTE_VALUE_INVALID;
        } else if (!allCrt) {
            return CKR_TEMPLATE_INCOMPLETE;
        }
        if (allCrt) {
            crtKey = chipcore::crypto::RSAPrivateKey::create(crt[0], crt[1], crt[2], crt[3], crt[4]);
            if (!tested(crtKey)) return CKR_ATTRIBUTE_VALUE_INVALID;
            // The primes must make the template's modulus, and the exponents
            // belong to them.
            if (!sameNumber(crtKey->modulus(), n)) return CKR_TEMPLATE_INCONSISTENT;
            // The exponent is compared when the template gave it or when the plain key was built
            // with it. A CRT-only template without an exponent is thus not held to the default: a
            // key with exponent 3 passes.
            if ((plain || t.has(CKA_PUBLIC_EXPONENT)) && !sameNumber(crtKey->publicExponent(), e))
                return CKR_TEMPLATE_INCONSISTENT;
        }
    }
    return PrivateKeyObject::checkCreationConsistency(pTemplate, count, mode);
}

void RSAPrivateKeyObject::computeAttributes(bool force) {
    PrivateKeyObject::computeAttributes(force);
    // Only keys that are not token objects get missing parts filled in. With n, e and d the CRT
    // values are derived, with the CRT values alone n, e and d; when neither set is complete,
    // nothing is added.
    if (!storedTrue(CKA_TOKEN)) {
        const Buffer n = secretOf(CKA_MODULUS), e = secretOf(CKA_PUBLIC_EXPONENT), d = secretOf(CKA_PRIVATE_EXPONENT);
        const Buffer p = secretOf(CKA_PRIME_1), q = secretOf(CKA_PRIME_2), dp = secretOf(CKA_EXPONENT_1),
                     dq = secretOf(CKA_EXPONENT_2), qinv = secretOf(CKA_COEFFICIENT);
        const bool someCrtMissing = p.empty() || q.empty() || dp.empty() || dq.empty() || qinv.empty();
        if (!n.empty() && !e.empty() && !d.empty() && someCrtMissing) {
            auto key = chipcore::crypto::RSAPrivateKey::create(n, e, d);
            if (key && !key->empty()) {
                // All five are stored together, also those that were present, so the set comes
                // from one key.
                addAttribute(CKA_PRIME_1, key->primeP());
                addAttribute(CKA_PRIME_2, key->primeQ());
                addAttribute(CKA_EXPONENT_1, key->primeExponentP());
                addAttribute(CKA_EXPONENT_2, key->primeExponentQ());
                addAttribute(CKA_COEFFICIENT, key->coefficient());
            }
        } else if (d.empty() && !someCrtMissing) {
            auto key = chipcore::crypto::RSAPrivateKey::create(p, q, dp, dq, qinv);
            if (key && !key->empty()) {
                addAttribute(CKA_MODULUS, key->modulus());
                addAttribute(CKA_PUBLIC_EXPONENT, key->publicExponent());
                addAttribute(CKA_PRIVATE_EXPONENT, key->privateExponent());
            }
        }
    }
    // Read again, because the branch above may just have stored them.
    const Buffer n = secretOf(CKA_MODULUS), e = secretOf(CKA_PUBLIC_EXPONENT);
    // Without a usable public half the method ends here and does not mark the key ready.
    if (n.empty() || e.empty()) return;
    auto pub = chipcore::crypto::RSAPublicKey::create(n, e);
    if (!pub || pub->empty()) return;
    storePublicKeyInfo(pub->exportPublicKey());
    // A size set earlier through setModulusBits is kept.
    if (m_modulusBits == 0) m_modulusBits = static_cast<uint32_t>(pub->bitLength());
    setReady(true);
}

Buffer RSAPrivateKeyObject::getPKCS8Encoded() {
    const Buffer n = secretOf(CKA_MODULUS), e = secretOf(CKA_PUBLIC_EXPONENT), d = secretOf(CKA_PRIVATE_EXPONENT);
    // No material at all. A partial set goes on to create, and a null or empty key gives the same
    // empty result.
    if (n.empty() && e.empty() && d.empty()) return {};
    auto key = chipcore::crypto::RSAPrivateKey::create(n, e, d);
    if (!key || key->empty()) return {};
    return key->exportKey();
}

void RSAPrivateKeyObject::setPKCS8Encoded(std::vector<uint8_t> der) {
    Buffer bytes;
    // The parameter is the method's own copy, so its bytes can be taken over.
    bytes.moveFrom(der);
    auto key = chipcore::crypto::RSAKey::importKey(bytes);
    // A failed import changes no attribute and reports nothing; callers have to look at the stored
    // values.
    if (!key || key->empty()) return;
    addAttribute(CKA_MODULUS, key->modulus());
    addAttribute(CKA_PUBLIC_EXPONENT, key->publicExponent());
    addAttribute(CKA_PRIVATE_EXPONENT, key->privateExponent());
    addAttribute(CKA_PRIME_1, key->primeP());
    addAttribute(CKA_PRIME_2, key->primeQ());
    addAttribute(CKA_EXPONENT_1, key->primeExponentP());
    addAttribute(CKA_EXPONENT_2, key->primeExponentQ());
    addAttribute(CKA_COEFFICIENT, key->coefficient());
    // Imported, so not generated here. The public-key info and modulus size are not refreshed by
    // this method; computeAttributes does that.
    addAttribute(CKA_LOCAL, false);
}

// ---- EC

ECPrivateKeyObject::ECPrivateKeyObject() {
    addAttribute(CKA_KEY_TYPE, static_cast<CK_ULONG>(CKK_EC));
    // The default curve until other parameters are stored, so the parameters alone don't show that
    // a key is present.
    addAttribute(CKA_EC_PARAMS, kSecp384r1Params);
    addAttribute(CKA_VALUE, nullptr, 0);
    addAttribute(CKA_DECRYPT, false);
    addAttribute(CKA_SIGN, true);
    addAttribute(CKA_SIGN_RECOVER, false);
    addAttribute(CKA_UNWRAP, false);
    addAttribute(CKA_DERIVE, true);
}

ECPrivateKeyObject::~ECPrivateKeyObject() = default;

bool ECPrivateKeyObject::checkAllowAttribute(CK_ATTRIBUTE_TYPE type) {
    return allowsWith(type, PrivateKeyTypeAttributes, CKK_EC);
}

bool ECPrivateKeyObject::checkConstraint(CK_ATTRIBUTE_TYPE type, Pkcs11Attribute::Constraint c) {
    return Pkcs11Attribute::checkConstraint(type, c) || hasConstraint(EcPrivateAttributeConstraints, type, c);
}

CK_RV ECPrivateKeyObject::checkCreationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, creationMode mode) {
    {
        TemplateIndex t(pTemplate, count);
        const auto params = t.bytes(CKA_EC_PARAMS);
        const Buffer value = t.buffer(CKA_VALUE);
        // Tested only when both parts are there; a template lacking one is left to the general
        // checks.
        if (!params.empty() && !value.empty()) {
            const auto curve = curveOf(params);
            if (!curve) return CKR_ATTRIBUTE_VALUE_INVALID;
            auto key = chipcore::crypto::ECPrivateKey::create(*curve, value);
            if (!key || key->empty() || !key->checkKey()) return CKR_ATTRIBUTE_VALUE_INVALID;
        }
    }
    return PrivateKeyObject::checkCreationConsistency(pTemplate, count, mode);
}

void ECPrivateKeyObject::computeAttributes(bool force) {
    PrivateKeyObject::computeAttributes(force);
    const auto params = bytesOf(CKA_EC_PARAMS);
    const Buffer value = secretOf(CKA_VALUE);
    if (params.empty() || value.empty()) return;
    if (const auto curve = curveOf(params)) {
        auto key = chipcore::crypto::ECPrivateKey::create(*curve, value);
        if (key && !key->empty()) {
            // This is the bit length of the group order, for example 384 on secp384r1.
            m_fieldSize = static_cast<uint64_t>(key->orderBits());
            storePublicKeyInfo(key->exportPublicKey());
        }
    }
    // Reached with parameters and a value present, even if the curve is unknown or no key could be
    // built; the field size and public-key info then keep their earlier values.
    setReady(true);
}

Buffer ECPrivateKeyObject::getPKCS8Encoded() {
    const auto params = bytesOf(CKA_EC_PARAMS);
    const Buffer value = secretOf(CKA_VALUE);
    if (params.empty() && value.empty()) return {};
    const auto curve = curveOf(params);
    // A new object has default parameters but no value, so it ends here and not at the test above.
    if (!curve || value.empty()) return {};
    auto key = chipcore::crypto::ECPrivateKey::create(*curve, value);
    if (!key || key->empty()) return {};
    return key->exportKey();
}

void ECPrivateKeyObject::setPKCS8Encoded(std::vector<uint8_t> der) {
    Buffer bytes;
    bytes.moveFrom(der);
    auto key = chipcore::crypto::ECKey::importKey(bytes);
    if (!key || key->empty()) return;
    // The curve name is turned into its OID and then into DER, the form CKA_EC_PARAMS holds. Every
    // exit comes before the first store, so parameters and value change together or not at all.
    const auto curve = chipcore::crypto::CurveDB::lookup(key->curveName());
    if (!curve) return;
    const auto oid = chipcore::openssl::asn1::berEncodeObjectIdentifer(curve->oid.c_str(), curve->oid.size());
    if (oid.empty()) return;
    addAttribute(CKA_EC_PARAMS, oid);
    addAttribute(CKA_VALUE, key->getS());
    addAttribute(CKA_LOCAL, false);
}

}  // namespace corvex::pkcs11
