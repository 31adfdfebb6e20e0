// Certificate objects: the CKO_CERTIFICATE base and the X.509, attribute
// and WTLS certificate types. An X.509 object derives its descriptive
// attributes from the DER certificate in CKA_VALUE.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkcs11/objects/StorageObject.h"

namespace chipcore::crypto {
class X509Certificate;
}

namespace corvex::pkcs11 {

class CertificateObject : public StorageObject {
public:
    CertificateObject();
    ~CertificateObject() override;

    // CKR_TEMPLATE_INCOMPLETE without CKA_VALUE, then the base rules.
    CK_RV checkCreationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, creationMode mode) override;
    // A trusted certificate can no longer be modified.
    CK_RV checkModificationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, bool soLoggedIn) override;
    AttributeTypeSet getAttributesAllowed() override;
    bool checkAllowAttribute(CK_ATTRIBUTE_TYPE type) override;
    bool checkConstraint(CK_ATTRIBUTE_TYPE type, Pkcs11Attribute::Constraint c) override;

    CK_ULONG getCertificateType() const { return integerOf(CKA_CERTIFICATE_TYPE, 0); }
    bool isTrusted() const { return boolOf(CKA_TRUSTED, false); }
    CK_ULONG getCertificateCategory() const { return integerOf(CKA_CERTIFICATE_CATEGORY, 0); }
    std::vector<uint8_t> getCheckValue() const { return bytesOf(CKA_CHECK_VALUE); }
    CK_DATE getStartDate() const { return dateOf(CKA_START_DATE); }
    CK_DATE getEndDate() const { return dateOf(CKA_END_DATE); }
    std::vector<uint8_t> getPublicKeyInfo() const { return bytesOf(CKA_PUBLIC_KEY_INFO); }
};

class X509CertificateObject : public CertificateObject {
public:
    X509CertificateObject();
    ~X509CertificateObject() override;

    // force: recompute the derived attributes even where they hold a value.
    void computeAttributes(bool force) override;
    // The full SHA-1 of the value.
    std::vector<uint8_t> computeCheckSum(std::vector<uint8_t> value) override;
    void setReady(bool ready) override;

    std::vector<uint8_t> getValue() const { return bytesOf(CKA_VALUE); }
    std::vector<uint8_t> getSubject() const { return bytesOf(CKA_SUBJECT); }
    std::vector<uint8_t> getIssuer() const { return bytesOf(CKA_ISSUER); }
    std::vector<uint8_t> getSerialNumber() const { return bytesOf(CKA_SERIAL_NUMBER); }
    std::vector<uint8_t> getHashSubjectPublicKey() const { return bytesOf(CKA_HASH_OF_SUBJECT_PUBLIC_KEY); }
    std::vector<uint8_t> getHashIssuerPublicKey() const { return bytesOf(CKA_HASH_OF_ISSUER_PUBLIC_KEY); }
    std::vector<uint8_t> getId() const { return bytesOf(CKA_ID); }
    std::string getUrl() const { return textOf(CKA_URL); }
    std::vector<uint8_t> getJavaMIDPSecurityDomain() const { return bytesOf(CKA_JAVA_MIDP_SECURITY_DOMAIN); }
    CK_MECHANISM_TYPE getHashMechanism() const { return integerOf(CKA_NAME_HASH_ALGORITHM, CKM_SHA_1); }

private:
    // The value decoded: the process's decoded certificates live as long as an object holds them.
    std::shared_ptr<const chipcore::crypto::X509Certificate> m_decoded;
};

class CertificateAttributeObject : public CertificateObject {
public:
    CertificateAttributeObject();
    ~CertificateAttributeObject() override;

    std::vector<uint8_t> getOwner() const { return bytesOf(CKA_OWNER); }
    std::vector<uint8_t> getAcIssuer() const { return bytesOf(CKA_AC_ISSUER); }
    std::vector<uint8_t> getSerialNumber() const { return bytesOf(CKA_SERIAL_NUMBER); }
    std::vector<uint8_t> getAttrTypes() const { return bytesOf(CKA_ATTR_TYPES); }
    std::vector<uint8_t> getValue() const { return bytesOf(CKA_VALUE); }
};

class WTLSCertificateObject : public CertificateObject {
public:
    WTLSCertificateObject();
    ~WTLSCertificateObject() override;

    std::vector<uint8_t> getSubject() const { return bytesOf(CKA_SUBJECT); }
    std::vector<uint8_t> getIssuer() const { return bytesOf(CKA_ISSUER); }
    std::vector<uint8_t> getValue() const { return bytesOf(CKA_VALUE); }
    std::string getUrl() const { return textOf(CKA_URL); }
    std::vector<uint8_t> getHashSubjectPublicKey() const { return bytesOf(CKA_HASH_OF_SUBJECT_PUBLIC_KEY); }
    std::vector<uint8_t> getHashIssuerPublicKey() const { return bytesOf(CKA_HASH_OF_ISSUER_PUBLIC_KEY); }
    CK_MECHANISM_TYPE getHashMechanism() const { return integerOf(CKA_NAME_HASH_ALGORITHM, CKM_SHA_1); }
};

}  // namespace corvex::pkcs11
