// Public keys: the CKO_PUBLIC_KEY base, RSA and EC. Both derive
// CKA_PUBLIC_KEY_INFO and, when none is given, CKA_ID = SHA-1 of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "pkcs11/objects/KeyObject.h"

namespace chipcore::crypto {
struct PublicKeyValues;
}

namespace corvex::pkcs11 {

class PublicKeyObject : public KeyObject {
public:
    PublicKeyObject();
    ~PublicKeyObject() override;

    AttributeTypeSet getAttributesAllowed() override;
    bool canWrap() override { return boolOf(CKA_WRAP, true); }
    bool isTrusted() override { return boolOf(CKA_TRUSTED, false); }
    std::vector<CK_ATTRIBUTE> getWrapTemplate() override;

    std::vector<uint8_t> getSubject() const { return bytesOf(CKA_SUBJECT); }
    bool canEncrypt() const { return boolOf(CKA_ENCRYPT, true); }
    bool canVerify() const { return boolOf(CKA_VERIFY, true); }
    bool canVerifyRecover() const { return boolOf(CKA_VERIFY_RECOVER, true); }
    std::vector<uint8_t> getPublicKeyInfo() const { return bytesOf(CKA_PUBLIC_KEY_INFO); }

    // Its values went to the private key of its CKA_ID (the engine does that once, at the first
    // read of the object's attributes once its values are known).
    bool isSyncedToPrivateKey() const { return m_syncedToPrivateKey.load(); }
    void setSyncedToPrivateKey() { m_syncedToPrivateKey = true; }

protected:
    // Its values as the process decoded them: kept for others while an object holds them.
    std::shared_ptr<const chipcore::crypto::PublicKeyValues> m_values;

private:
    std::atomic<bool> m_syncedToPrivateKey{false};
};

class RSAPublicKeyObject : public PublicKeyObject {
public:
    RSAPublicKeyObject();
    ~RSAPublicKeyObject() override;

    CK_RV checkCreationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, creationMode mode) override;
    void computeAttributes(bool force) override;
    bool checkAllowAttribute(CK_ATTRIBUTE_TYPE type) override;
    bool checkConstraint(CK_ATTRIBUTE_TYPE type, Pkcs11Attribute::Constraint c) override;
    void setReady(bool ready) override;

    std::vector<uint8_t> getModulus() const { return bytesOf(CKA_MODULUS); }
    void setModulus(const std::vector<uint8_t>& n) { addAttribute(CKA_MODULUS, n); }
    std::vector<uint8_t> getPublicExponent() const { return bytesOf(CKA_PUBLIC_EXPONENT); }
    void setPublicExponent(const std::vector<uint8_t>& e) { addAttribute(CKA_PUBLIC_EXPONENT, e); }
    CK_ULONG getModulusBits() const { return integerOf(CKA_MODULUS_BITS, 0); }
    void setModulusBits(uint32_t bits) { addAttribute(CKA_MODULUS_BITS, static_cast<CK_ULONG>(bits)); }
};

class ECPublicKeyObject : public PublicKeyObject {
public:
    ECPublicKeyObject();
    ~ECPublicKeyObject() override;

    CK_RV checkCreationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, creationMode mode) override;
    // Also stores CKA_EC_POINT wrapped in a DER OCTET STRING.
    void computeAttributes(bool force) override;
    bool checkAllowAttribute(CK_ATTRIBUTE_TYPE type) override;
    bool checkConstraint(CK_ATTRIBUTE_TYPE type, Pkcs11Attribute::Constraint c) override;
    void setReady(bool ready) override;

    std::vector<uint8_t> getECParams() const { return bytesOf(CKA_EC_PARAMS); }
    std::vector<uint8_t> getECPoint() const { return bytesOf(CKA_EC_POINT); }
    void setECPoint(const std::vector<uint8_t>& point) { addAttribute(CKA_EC_POINT, point); }
    // Bit length of the curve order; 0 until computeAttributes built the key.
    uint64_t fieldSize() const { return m_fieldSize; }

private:
    uint64_t m_fieldSize = 0;
};

}  // namespace corvex::pkcs11
