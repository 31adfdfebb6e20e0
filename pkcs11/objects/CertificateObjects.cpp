#include "pkcs11/objects/CertificateObjects.h"

#include <cstring>

#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/X509Certificate.h"
#include "pkcs11/attribute/AttributeConstraints.h"
#include "pkcs11/pkcs11_utils/Mechanisms.h"
#include "pkcs11/pkcs11_utils/UniqueId.h"

namespace corvex::pkcs11 {

namespace {

bool isUnset(const CK_DATE& d) {
    static const CK_DATE zero = zeroDate();
    return std::memcmp(&d, &zero, sizeof(CK_DATE)) == 0;
}

}  // namespace

CertificateObject::CertificateObject() : StorageObject(CKO_CERTIFICATE) {
    addAttribute(CKA_TRUSTED, false);
    addAttribute(CKA_CERTIFICATE_CATEGORY, 0UL);
    addAttribute(CKA_CHECK_VALUE, nullptr, 0);
    addAttribute(CKA_START_DATE, zeroDate());
    addAttribute(CKA_END_DATE, zeroDate());
    addAttribute(CKA_PUBLIC_KEY_INFO, nullptr, 0);
}

CertificateObject::~CertificateObject() = default;

CK_RV CertificateObject::checkCreationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, creationMode mode) {
    {
        TemplateIndex t(pTemplate, count);
        if (!t.has(CKA_VALUE)) return CKR_TEMPLATE_INCOMPLETE;
    }
    return Pkcs11Object::checkCreationConsistency(pTemplate, count, mode);
}

CK_RV CertificateObject::checkModificationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, bool soLoggedIn) {
    if (storedTrue(CKA_TRUSTED)) return CKR_ATTRIBUTE_READ_ONLY;
    return Pkcs11Object::checkModificationConsistency(pTemplate, count, soLoggedIn);
}

AttributeTypeSet CertificateObject::getAttributesAllowed() {
    return allowedWith(CertificateTypeAttributes, getCertificateType());
}

bool CertificateObject::checkAllowAttribute(CK_ATTRIBUTE_TYPE type) {
    return allowsWith(type, CertificateTypeAttributes, getCertificateType());
}

bool CertificateObject::checkConstraint(CK_ATTRIBUTE_TYPE type, Pkcs11Attribute::Constraint c) {
    return Pkcs11Attribute::checkConstraint(type, c) || hasConstraint(CertificateAttributeConstraints, type, c);
}

X509CertificateObject::X509CertificateObject() {
    addAttribute(CKA_CERTIFICATE_TYPE, static_cast<CK_ULONG>(CKC_X_509));
    for (CK_ATTRIBUTE_TYPE a : {CKA_SUBJECT, CKA_ID, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_VALUE, CKA_URL,
                                CKA_HASH_OF_SUBJECT_PUBLIC_KEY, CKA_HASH_OF_ISSUER_PUBLIC_KEY})
        addAttribute(a, nullptr, 0);
    addAttribute(CKA_JAVA_MIDP_SECURITY_DOMAIN, 0UL);
    addAttribute(CKA_NAME_HASH_ALGORITHM, static_cast<CK_ULONG>(CKM_SHA_1));
}

X509CertificateObject::~X509CertificateObject() = default;

std::vector<uint8_t> X509CertificateObject::computeCheckSum(std::vector<uint8_t> value) {
    return chipcore::crypto::Hash::SHA1(value);
}

void X509CertificateObject::setReady(bool ready) {
    if (ready) computeAttributes(false);
    StorageObject::setReady(ready);
}

void X509CertificateObject::computeAttributes(bool force) {
    StorageObject::computeAttributes(false);
    const auto original = bytesOf(CKA_VALUE);
    m_decoded.reset();
    if (original.empty()) return;
    chipcore::crypto::X509Certificate cert(original);

    const auto encoded = cert.getValue();
    if (encoded.empty()) {
        // Not a certificate: nothing to derive from.
        addAttribute(CKA_VALUE, nullptr, 0);
        return;
    }
    m_decoded = std::make_shared<const chipcore::crypto::X509Certificate>(cert);
    if (encoded.size() != original.size()) addAttribute(CKA_VALUE, encoded);

    auto needed = [&](CK_ATTRIBUTE_TYPE type) {
        const auto a = getAttribute(type);
        return force || !a || a->size() == 0;
    };
    auto fill = [&](CK_ATTRIBUTE_TYPE type, const std::vector<uint8_t>& value, size_t minimum) {
        if (needed(type) && value.size() >= minimum) addAttribute(type, value);
    };

    fill(CKA_SUBJECT, cert.subjectNameDER(), 3);
    fill(CKA_ISSUER, cert.issuerNameDER(), 3);
    fill(CKA_SERIAL_NUMBER, cert.serialNumberDER(), 3);
    // The digest is taken at the first read of the check value: a listing never reads it.
    if (force || (!isAttributeDeferred(CKA_CHECK_VALUE) && needed(CKA_CHECK_VALUE)))
        deferAttribute(CKA_CHECK_VALUE, [this, original] {
            std::vector<uint8_t> sum = computeCheckSum(original);
            if (sum.size() >= 3) sum.resize(3);
            else sum.clear();
            return sum;
        });
    if (force || isUnset(getStartDate())) addAttribute(CKA_START_DATE, toDate(cert.notBefore()));
    if (force || isUnset(getEndDate())) addAttribute(CKA_END_DATE, toDate(cert.notAfter()));
    const auto spki = cert.publicKeyInfoDER();
    fill(CKA_PUBLIC_KEY_INFO, spki, 4);

    const auto hash = cert.hashAlgorithm();
    // As the check value: its digest is taken at the first read.
    if ((force ||
         (!isAttributeDeferred(CKA_HASH_OF_SUBJECT_PUBLIC_KEY) && needed(CKA_HASH_OF_SUBJECT_PUBLIC_KEY))) &&
        spki.size() >= 4)
        deferAttribute(CKA_HASH_OF_SUBJECT_PUBLIC_KEY, [hash, spki] {
            auto digest = chipcore::crypto::Hash::create(hash);
            return digest ? digest->computeHash(spki) : std::vector<uint8_t>();
        });
    if (getId().empty() && !spki.empty()) addAttribute(CKA_ID, chipcore::crypto::Hash::SHA1(spki));
    addAttribute(CKA_NAME_HASH_ALGORITHM, toHashMechanism(hash));
}

CertificateAttributeObject::CertificateAttributeObject() {
    addAttribute(CKA_CERTIFICATE_TYPE, static_cast<CK_ULONG>(CKC_X_509_ATTR_CERT));
    for (CK_ATTRIBUTE_TYPE a : {CKA_AC_ISSUER, CKA_OWNER, CKA_SERIAL_NUMBER, CKA_ATTR_TYPES, CKA_VALUE})
        addAttribute(a, nullptr, 0);
}

CertificateAttributeObject::~CertificateAttributeObject() = default;

WTLSCertificateObject::WTLSCertificateObject() {
    addAttribute(CKA_CERTIFICATE_TYPE, static_cast<CK_ULONG>(CKC_WTLS));
    for (CK_ATTRIBUTE_TYPE a : {CKA_SUBJECT, CKA_ISSUER, CKA_VALUE, CKA_URL, CKA_HASH_OF_SUBJECT_PUBLIC_KEY,
                                CKA_HASH_OF_ISSUER_PUBLIC_KEY})
        addAttribute(a, nullptr, 0);
    addAttribute(CKA_NAME_HASH_ALGORITHM, static_cast<CK_ULONG>(CKM_SHA_1));
}

WTLSCertificateObject::~WTLSCertificateObject() = default;

}  // namespace corvex::pkcs11
