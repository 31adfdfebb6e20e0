// The token objects as the manager shows them: PKCS#11 objects with the attributes read when
// they were found, key sets of private key, public key and certificate, and the token's
// personal-data object.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkcs11/include/corvex_vendor_functions.h"
#include "pkcs11/include/pkcs11_functions.h"

namespace corvex::manager {

// What an object needs of the slot that found it.
class ObjectHost {
public:
    virtual ~ObjectHost() = default;
    virtual CK_FUNCTION_LIST* functions() const = 0;
    // The slot's session, opened when none is.
    virtual CK_RV session(CK_SESSION_HANDLE& out) = 0;
};

class CryptoObject {
public:
    virtual ~CryptoObject() = default;
    // The display label, UTF-8.
    virtual std::string getLabel() const = 0;
    virtual bool isCertificate() const { return false; }
    virtual bool isAttributeCertificate() const { return false; }
    virtual bool isDefault() const { return false; }
    virtual bool isModifiable() const = 0;
    virtual std::vector<unsigned char> getValue() = 0;
    virtual CK_RV modifyLabel(const std::string& label) = 0;
    // Destroys the object (or the objects) on the token; the first failure is returned.
    virtual CK_RV remove() = 0;
};

class PKCS11Object : public CryptoObject {
public:
    // The attributes read from the token for every object.
    static const std::vector<CK_ATTRIBUTE_TYPE>& readAttributes();

    PKCS11Object(ObjectHost* host, CK_OBJECT_HANDLE handle);

    // Reads the attributes of readAttributes() that the token gives; false when the object
    // cannot be read at all.
    bool read();

    CK_OBJECT_HANDLE getHandle() const { return m_handle; }
    // The stored attribute, or null.
    const CK_ATTRIBUTE* findAttribute(CK_ATTRIBUTE_TYPE type) const;
    // The attribute value, empty without one.
    std::vector<unsigned char> attribute(CK_ATTRIBUTE_TYPE type) const;
    CK_ULONG ulongAttribute(CK_ATTRIBUTE_TYPE type, CK_ULONG otherwise) const;
    bool boolAttribute(CK_ATTRIBUTE_TYPE type, bool otherwise) const;
    CK_OBJECT_CLASS objectClass() const { return ulongAttribute(CKA_CLASS, CK_UNAVAILABLE_INFORMATION); }
    std::string rawLabel() const;

    std::string getLabel() const override;
    bool isCertificate() const override;
    bool isAttributeCertificate() const override;
    bool isModifiable() const override { return boolAttribute(CKA_MODIFIABLE, true); }
    std::vector<unsigned char> getValue() override;
    CK_RV modifyLabel(const std::string& label) override;
    CK_RV remove() override;

private:
    void store(CK_ATTRIBUTE_TYPE type, std::vector<unsigned char> value);

    ObjectHost* m_host;
    CK_OBJECT_HANDLE m_handle;
    // Node-based: the CK_ATTRIBUTE views stay valid.
    std::map<CK_ATTRIBUTE_TYPE, std::pair<std::vector<unsigned char>, CK_ATTRIBUTE>> m_attributes;
};

// Up to three objects that belong together; it owns none of them.
class KeySet : public CryptoObject {
public:
    KeySet(PKCS11Object* privateKey, PKCS11Object* publicKey, PKCS11Object* certificate)
        : m_private(privateKey), m_public(publicKey), m_certificate(certificate) {}

    PKCS11Object* getPrivateKey() const { return m_private; }
    PKCS11Object* getPublicKey() const { return m_public; }
    PKCS11Object* getCertificate() const { return m_certificate; }

    std::string getLabel() const override;
    bool isCertificate() const override { return m_certificate != nullptr; }
    bool isDefault() const override { return m_private && m_private->isDefault(); }
    bool isModifiable() const override { return m_certificate && m_certificate->isModifiable(); }
    std::vector<unsigned char> getValue() override {
        return m_certificate ? m_certificate->getValue() : std::vector<unsigned char>{};
    }
    // To the certificate, else to the private key, else nothing (0).
    CK_RV modifyLabel(const std::string& label) override;
    CK_RV remove() override;

private:
    PKCS11Object* m_private;
    PKCS11Object* m_public;
    PKCS11Object* m_certificate;
};

// The token's personal-data object: each getter gives one vendor attribute's bytes unchanged.
class PKCS11PersonalInformationData {
public:
    // The attributes it reads.
    static const std::vector<CK_ATTRIBUTE_TYPE>& attributes();

    explicit PKCS11PersonalInformationData(std::map<CK_ATTRIBUTE_TYPE, std::string> values)
        : m_values(std::move(values)) {}

    // "---" when empty or missing.
    std::string getIssuingAuthory() const { return orDashes(CKA_ISSUING_AUTORITY); }
    std::string getSurname() const { return orDashes(CKA_SURNAME); }
    std::string getGivenName() const { return orDashes(CKA_GIVEN_NAME); }
    std::string getCitizenship() const { return orDashes(CKA_CITIZENSHIP); }
    std::string getGender() const { return orDashes(CKA_GENDER); }
    std::string getBirthDate() const { return orDashes(CKA_DATE_BIRTH); }
    std::string getPlaceOfBirth() const { return orDashes(CKA_PLACE_BIRTH); }
    std::string getDocumentNumber() const { return orDashes(CKA_DOCUMENT_NUMBER); }
    std::string getIssuingDate() const { return orDashes(CKA_ISSUING_DATE); }
    std::string getExpirationDate() const { return orDashes(CKA_EXPIRATION_DATE); }
    // Empty when empty or missing.
    std::string getCardholderId() const { return value(CKA_CARDHOLDER_ID); }
    std::string getDomicileAddress() const { return value(CKA_DOMICILE_ADDRESS); }
    std::string getResidenceAddress() const { return value(CKA_RESIDENCE_ADDRESS); }
    std::string getExternalResidenceAddress() const { return value(CKA_EXT_RESIDENCE_ADDRESS); }

private:
    std::string value(CK_ATTRIBUTE_TYPE type) const {
        const auto it = m_values.find(type);
        return it == m_values.end() ? std::string() : it->second;
    }
    std::string orDashes(CK_ATTRIBUTE_TYPE type) const {
        std::string v = value(type);
        return v.empty() ? "---" : v;
    }

    std::map<CK_ATTRIBUTE_TYPE, std::string> m_values;
};

}  // namespace corvex::manager
