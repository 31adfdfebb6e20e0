/*
 * Holds the public key objects, which check offered key values at creation and derive the
 * remaining attributes from them. setReady(true) on an RSA or EC key first runs computeAttributes,
 * which reads the stored values, builds a shared PublicKeyValues, keeps it in m_values and stores
 * the public-key info from it. An identifier is derived only when none is set. If the values don't
 * form a key, m_values and the attributes taken from it stay as they were.
 */
#include "pkcs11/objects/PublicKeyObjects.h"

#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/ECPoint.h"
#include "chipcore/framework-crypto/ECUtil.h"
#include "chipcore/framework-crypto/LibraryContext.h"
#include "chipcore/framework-crypto/PublicKeyValues.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "chipcore/framework-openssl-asn1/Asn1.h"
#include "pkcs11/attribute/AttributeConstraints.h"
#include "pkcs11/objects/KeyHelpers.h"

namespace corvex::pkcs11 {

namespace {

// The raw point of CKA_EC_POINT: the content of a DER OCTET STRING when
// that looks like an uncompressed point, else the bytes as given.
std::vector<uint8_t> rawPoint(const std::vector<uint8_t>& point) {
    // An uncompressed point starts with 0x04, which is also the OCTET STRING tag, so decoding
    // alone can't tell the two forms apart. The content must also have odd length and start with
    // 0x04: on a 256-bit curve, 04 41 04 X Y gives 65 bytes (1 + 32 + 32) and is unwrapped.
    auto inner = chipcore::openssl::asn1::berDecodeOctetString(point.data(), point.size());
    if (!inner.empty() && inner.size() % 2 == 1 && inner[0] == 0x04) return inner;
    return point;
}

}  // namespace

PublicKeyObject::PublicKeyObject() : KeyObject(CKO_PUBLIC_KEY) {
    addAttribute(CKA_SUBJECT, nullptr, 0);
    addAttribute(CKA_TRUSTED, false);
    addAttribute(CKA_WRAP_TEMPLATE, nullptr, 0);
    addAttribute(CKA_PUBLIC_KEY_INFO, nullptr, 0);
}

PublicKeyObject::~PublicKeyObject() = default;

AttributeTypeSet PublicKeyObject::getAttributesAllowed() {
    return allowedWith(PublicKeyTypeAttributes, getKeyType());
}

std::vector<CK_ATTRIBUTE> PublicKeyObject::getWrapTemplate() {
    return templateOf(CKA_WRAP_TEMPLATE);
}

// ---- RSA

RSAPublicKeyObject::RSAPublicKeyObject() {
    addAttribute(CKA_KEY_TYPE, static_cast<CK_ULONG>(CKK_RSA));
    addAttribute(CKA_MODULUS, nullptr, 0);
    // A placeholder size, replaced by the real one once a modulus is stored and computed.
    addAttribute(CKA_MODULUS_BITS, 2048UL);
    // 65537. With the modulus still empty this default alone doesn't make a key, and
    // computeAttributes stops early.
    addAttribute(CKA_PUBLIC_EXPONENT, std::vector<uint8_t>{0x01, 0x00, 0x01});
    addAttribute(CKA_ENCRYPT, true);
    addAttribute(CKA_VERIFY, true);
    addAttribute(CKA_VERIFY_RECOVER, false);
    addAttribute(CKA_WRAP, true);
}

RSAPublicKeyObject::~RSAPublicKeyObject() = default;

bool RSAPublicKeyObject::checkAllowAttribute(CK_ATTRIBUTE_TYPE type) {
    return allowsWith(type, PublicKeyTypeAttributes, CKK_RSA);
}

bool RSAPublicKeyObject::checkConstraint(CK_ATTRIBUTE_TYPE type, Pkcs11Attribute::Constraint c) {
    return Pkcs11Attribute::checkConstraint(type, c) || hasConstraint(RsaPublicAttributeConstraints, type, c);
}

void RSAPublicKeyObject::setReady(bool ready) {
    // Derived attributes are stored before the object is marked ready.
    if (ready) computeAttributes(false);
    StorageObject::setReady(ready);
}

CK_RV RSAPublicKeyObject::checkCreationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, creationMode mode) {
    {
        TemplateIndex t(pTemplate, count);
        // Unlike the private key check, no default exponent is assumed. An absent value makes the
        // template incomplete, an empty one is an invalid value.
        if (!t.has(CKA_MODULUS) || !t.has(CKA_PUBLIC_EXPONENT)) return CKR_TEMPLATE_INCOMPLETE;
        const auto n = t.buffer(CKA_MODULUS);
        const auto e = t.buffer(CKA_PUBLIC_EXPONENT);
        if (n.empty() || e.empty()) return CKR_ATTRIBUTE_VALUE_INVALID;
        auto key = chipcore::crypto::RSAPublicKey::create(n, e);
        if (!key || key->empty()) return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return Pkcs11Object::checkCreationConsistency(pTemplate, count, mode);
}

void RSAPublicKeyObject::computeAttributes(bool) {
    KeyObject::computeAttributes(false);
    const auto n = secretOf(CKA_MODULUS);
    const auto e = secretOf(CKA_PUBLIC_EXPONENT);
    if (n.empty() || e.empty()) return;
    // The qualified call matters: plain setReady(true) would enter the override above, which calls
    // this method again without end.
    StorageObject::setReady(true);
    const auto key = chipcore::crypto::PublicKeyValues::ofRsa(n.data(), e.data());
    // The object is already marked ready here, but size, info and identifier are stored only for
    // values that form an RSA key.
    if (!key->rsa()) return;
    m_values = key;
    addAttribute(CKA_MODULUS_BITS, static_cast<CK_ULONG>(key->bits));
    addAttribute(CKA_PUBLIC_KEY_INFO, key->info);
    if (getId().empty()) addAttribute(CKA_ID, keyIdOf(key->info));
}

// ---- EC

ECPublicKeyObject::ECPublicKeyObject() {
    addAttribute(CKA_KEY_TYPE, static_cast<CK_ULONG>(CKK_EC));
    // The default curve; without a point it has no effect on computeAttributes, which returns
    // first.
    addAttribute(CKA_EC_PARAMS, kSecp384r1Params);
    addAttribute(CKA_EC_POINT, nullptr, 0);
    addAttribute(CKA_ENCRYPT, false);
    addAttribute(CKA_VERIFY, true);
    addAttribute(CKA_VERIFY_RECOVER, false);
    addAttribute(CKA_WRAP, false);
    addAttribute(CKA_DERIVE, false);
}

ECPublicKeyObject::~ECPublicKeyObject() = default;

bool ECPublicKeyObject::checkAllowAttribute(CK_ATTRIBUTE_TYPE type) {
    return allowsWith(type, PublicKeyTypeAttributes, CKK_EC);
}

bool ECPublicKeyObject::checkConstraint(CK_ATTRIBUTE_TYPE type, Pkcs11Attribute::Constraint c) {
    return Pkcs11Attribute::checkConstraint(type, c) || hasConstraint(EcPublicAttributeConstraints, type, c);
}

void ECPublicKeyObject::setReady(bool ready) {
    // Same order as for RSA: compute, then mark ready.
    if (ready) computeAttributes(false);
    StorageObject::setReady(ready);
}

CK_RV ECPublicKeyObject::checkCreationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, creationMode mode) {
    {
        TemplateIndex t(pTemplate, count);
        if (!t.has(CKA_EC_PARAMS) || !t.has(CKA_EC_POINT)) return CKR_TEMPLATE_INCOMPLETE;
        const auto params = t.bytes(CKA_EC_PARAMS);
        const auto point = t.bytes(CKA_EC_POINT);
        if (params.empty() || point.empty()) return CKR_ATTRIBUTE_VALUE_INVALID;
        const auto curve = curveOf(params);
        // An unknown curve has its own error here, whereas the EC private key check answers
        // CKR_ATTRIBUTE_VALUE_INVALID.
        if (!curve) return CKR_CURVE_NOT_SUPPORTED;
        // The point may come raw or as an OCTET STRING. It must decode and also pass validation
        // against the named curve, since a well-formed point can belong to another one.
        const auto decoded = chipcore::crypto::ECPoint::decode(rawPoint(point));
        if (!decoded || !chipcore::crypto::validateECPoint(*curve, *decoded)) return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return Pkcs11Object::checkCreationConsistency(pTemplate, count, mode);
}

void ECPublicKeyObject::computeAttributes(bool) {
    KeyObject::computeAttributes(false);
    const auto params = bytesOf(CKA_EC_PARAMS);
    const auto point = bytesOf(CKA_EC_POINT);
    if (point.empty()) return;
    StorageObject::setReady(true);
    std::vector<uint8_t> wrapped, raw;
    // Gives both forms of the point and tells whether the stored one was already wrapped.
    const bool wasWrapped = chipcore::openssl::asn1::checkEcPointBerEncoded(point, params, wrapped, raw,
                                                                              chipcore::crypto::libraryContext());
    if (wrapped.empty() && raw.empty()) return;
    // A raw point is replaced by its OCTET STRING form, even when the curve parameters are
    // missing. A second run finds it wrapped and leaves it alone.
    if (!wasWrapped) addAttribute(CKA_EC_POINT, wrapped);
    if (params.empty() || raw.empty()) return;
    const auto curve = curveOf(params);
    if (!curve) return;
    // Built from the raw form, as the wrapped one carries the DER header in front of the point.
    const auto key = chipcore::crypto::PublicKeyValues::ofEc(*curve, raw);
    if (!key->ec()) return;
    m_values = key;
    m_fieldSize = static_cast<uint64_t>(key->bits);
    addAttribute(CKA_PUBLIC_KEY_INFO, key->info);
    if (getId().empty()) addAttribute(CKA_ID, keyIdOf(key->info));
}

}  // namespace corvex::pkcs11
