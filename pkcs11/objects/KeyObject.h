// The key base and secret keys. A secret key on the token is always
// sensitive and never extractable; its value leaves the object only through
// getValue when it is extractable and not sensitive.
#pragma once

#include <vector>

#include "pkcs11/objects/StorageObject.h"

namespace corvex::pkcs11 {

class KeyObject : public StorageObject {
public:
    explicit KeyObject(CK_OBJECT_CLASS cls);
    ~KeyObject() override;

    void computeAttributes(bool force) override;
    bool isAttributeWithheld(CK_ATTRIBUTE_TYPE type) override;
    virtual bool isExtractable();
    virtual bool canWrap();
    virtual bool canUnWrap();
    virtual bool isWrapWithTrusted();
    virtual bool isTrusted();
    // The caller releases the nested values with cleanTemplate.
    virtual std::vector<CK_ATTRIBUTE> getWrapTemplate();
    virtual std::vector<CK_ATTRIBUTE> getUnWrapTemplate();
    virtual void setPKCS8Encoded(std::vector<uint8_t> der);

    CK_KEY_TYPE getKeyType() const { return integerOf(CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION); }
    std::vector<uint8_t> getId() const { return bytesOf(CKA_ID); }
    void setId(const std::vector<uint8_t>& id) { addAttribute(CKA_ID, id); }
    CK_DATE getStartDate() const { return dateOf(CKA_START_DATE); }
    CK_DATE getEndDate() const { return dateOf(CKA_END_DATE); }
    bool canDerive() const { return boolOf(CKA_DERIVE, false); }
    bool isLocal() const { return boolOf(CKA_LOCAL, true); }
    CK_MECHANISM_TYPE getKeyGenMechanism() const {
        return integerOf(CKA_KEY_GEN_MECHANISM, CK_UNAVAILABLE_INFORMATION);
    }
    std::vector<CK_MECHANISM_TYPE> allowMechanisms() const;

protected:
    // A key on the token: sensitive, always sensitive, never extractable.
    void forceTokenSecurity();
    // The nested records of a wrap or unwrap template attribute.
    std::vector<CK_ATTRIBUTE> templateOf(CK_ATTRIBUTE_TYPE type) const;
};

class SecretKeyObject : public KeyObject {
public:
    SecretKeyObject();
    ~SecretKeyObject() override;

    CK_RV checkCreationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, creationMode mode) override;
    CK_RV checkGenerationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count) override;
    AttributeTypeSet getAttributesAllowed() override;
    void computeAttributes(bool force) override;
    bool checkAllowAttribute(CK_ATTRIBUTE_TYPE type) override;
    bool checkConstraint(CK_ATTRIBUTE_TYPE type, Pkcs11Attribute::Constraint c) override;
    // The check value of the key type: SHA-1 for generic secrets, a zero
    // block under the key for DES, triple DES and AES. Wipes its argument.
    std::vector<uint8_t> computeCheckSum(std::vector<uint8_t> value) override;
    bool isSensitive() override { return boolOf(CKA_SENSITIVE, true); }
    bool isExtractable() override { return boolOf(CKA_EXTRACTABLE, false); }
    bool canWrap() override { return boolOf(CKA_WRAP, true); }
    bool canUnWrap() override { return boolOf(CKA_UNWRAP, true); }
    bool isWrapWithTrusted() override { return boolOf(CKA_WRAP_WITH_TRUSTED, false); }
    bool isTrusted() override { return boolOf(CKA_TRUSTED, false); }
    std::vector<CK_ATTRIBUTE> getWrapTemplate() override;
    std::vector<CK_ATTRIBUTE> getUnWrapTemplate() override;

    bool canEncrypt() const { return boolOf(CKA_ENCRYPT, true); }
    bool canDecrypt() const { return boolOf(CKA_DECRYPT, true); }
    bool canSign() const { return boolOf(CKA_SIGN, true); }
    bool canVerify() const { return boolOf(CKA_VERIFY, true); }
    bool isAlwaysSensitive() const { return boolOf(CKA_ALWAYS_SENSITIVE, true); }
    bool isNeverExtractable() const { return boolOf(CKA_NEVER_EXTRACTABLE, false); }
    std::vector<uint8_t> getCheckValue() const { return bytesOf(CKA_CHECK_VALUE); }
    // CKA_VALUE without the extractability guard: for the token's own use.
    chipcore::core::IntBuffer<unsigned char> getKeyValue() const { return secretOf(CKA_VALUE); }
    void setKeyValue(const chipcore::core::IntBuffer<unsigned char>& value) { addAttribute(CKA_VALUE, value); }
    // CKA_VALUE of an extractable, non-sensitive key; empty otherwise.
    chipcore::core::IntBuffer<unsigned char> getValue();
    // Key length in bytes.
    CK_ULONG keySize() const;
    // A value of keySize() random bytes; CKA_LOCAL true.
    void generateKey(CK_MECHANISM_TYPE mechanism);
    // CKR_TEMPLATE_INCONSISTENT when a token key's template asks for an extractable key (the card
    // never gives its key out) or for the flags only the token sets. A key asked to be
    // non-sensitive stays so: being unextractable, its value is withheld all the same.
    CK_RV checkTokenSecurityAttributes(CK_ATTRIBUTE* pTemplate, CK_ULONG count);

private:
    bool askedInsensitive = false;
};

}  // namespace corvex::pkcs11
