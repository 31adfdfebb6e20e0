// Private keys: the CKO_PRIVATE_KEY base, RSA and EC. A token key is always
// sensitive and never extractable; key material offered at creation must form
// a consistent key; PKCS#8 in and out for wrapping.
#pragma once

#include <cstdint>
#include <vector>

#include "pkcs11/objects/KeyObject.h"

namespace corvex::pkcs11 {

// Common part of the private key types. Its getters read the attribute store on each call and name
// the answer for an absent attribute; the stored defaults of the constructors normally decide
// instead.
class PrivateKeyObject : public KeyObject {
public:
    PrivateKeyObject();
    ~PrivateKeyObject() override;

    // CKA_ALWAYS_AUTHENTICATE needs CKA_PRIVATE true in the same template.
    CK_RV checkCreationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, creationMode mode) override;
    // Applies the same CKA_ALWAYS_AUTHENTICATE rule to generation templates.
    CK_RV checkGenerationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count) override;
    AttributeTypeSet getAttributesAllowed() override;
    void computeAttributes(bool force) override;
    // Absent attributes read as the strict case here: sensitive, and on the next line not
    // extractable.
    bool isSensitive() override { return boolOf(CKA_SENSITIVE, true); }
    bool isExtractable() override { return boolOf(CKA_EXTRACTABLE, false); }
    // Wrapping is left to other key classes, so this is fixed, as is the empty wrap template
    // below.
    bool canWrap() override { return false; }
    bool canUnWrap() override { return boolOf(CKA_UNWRAP, true); }
    bool isWrapWithTrusted() override { return boolOf(CKA_WRAP_WITH_TRUSTED, false); }
    bool isTrusted() override { return false; }
    std::vector<CK_ATTRIBUTE> getWrapTemplate() override { return {}; }
    std::vector<CK_ATTRIBUTE> getUnWrapTemplate() override;
    // The key as a DER PKCS#8 PrivateKeyInfo; empty without key material.
    virtual chipcore::core::IntBuffer<unsigned char> getPKCS8Encoded();

    // The fallback of true matters only when the attribute is absent: an EC key stores CKA_DECRYPT
    // as false and so answers false.
    bool canDecrypt() const { return boolOf(CKA_DECRYPT, true); }
    bool canSign() const { return boolOf(CKA_SIGN, true); }
    // Both subclasses store false for this at construction.
    bool canSignRecover() const { return boolOf(CKA_SIGN_RECOVER, true); }
    bool isAlwaysSensitive() const { return boolOf(CKA_ALWAYS_SENSITIVE, true); }
    bool isNeverExtractable() const { return boolOf(CKA_NEVER_EXTRACTABLE, true); }
    bool isAlwaysAuthenticate() const { return boolOf(CKA_ALWAYS_AUTHENTICATE, false); }
    std::vector<uint8_t> getSubject() const { return bytesOf(CKA_SUBJECT); }
    std::vector<uint8_t> getPublicKeyInfo() const { return bytesOf(CKA_PUBLIC_KEY_INFO); }

protected:
    // Stores the public-key info and, when CKA_ID is empty, the identifier.
    void storePublicKeyInfo(const chipcore::core::IntBuffer<unsigned char>& spki);
};

// RSA key held as modulus, exponents and CRT values, each in its own attribute. On keys that are
// not token objects computeAttributes completes one form from the other.
class RSAPrivateKeyObject : public PrivateKeyObject {
public:
    RSAPrivateKeyObject();
    ~RSAPrivateKeyObject() override;

    CK_RV checkCreationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, creationMode mode) override;
    void computeAttributes(bool force) override;
    bool checkAllowAttribute(CK_ATTRIBUTE_TYPE type) override;
    bool checkConstraint(CK_ATTRIBUTE_TYPE type, Pkcs11Attribute::Constraint c) override;
    // Replaces the key parts from a DER encoding; a failed import leaves them unchanged.
    void setPKCS8Encoded(std::vector<uint8_t> der) override;
    chipcore::core::IntBuffer<unsigned char> getPKCS8Encoded() override;

    std::vector<uint8_t> getModulus() const { return bytesOf(CKA_MODULUS); }
    std::vector<uint8_t> getPublicExponent() const { return bytesOf(CKA_PUBLIC_EXPONENT); }
    // Private parts are returned through secretOf as IntBuffer, the public ones above as plain
    // vectors. An empty result means the part isn't stored.
    chipcore::core::IntBuffer<unsigned char> getPrivateExponent() const { return secretOf(CKA_PRIVATE_EXPONENT); }
    chipcore::core::IntBuffer<unsigned char> getPrimeP() const { return secretOf(CKA_PRIME_1); }
    chipcore::core::IntBuffer<unsigned char> getPrimeQ() const { return secretOf(CKA_PRIME_2); }
    chipcore::core::IntBuffer<unsigned char> getExponentP() const { return secretOf(CKA_EXPONENT_1); }
    chipcore::core::IntBuffer<unsigned char> getExponentQ() const { return secretOf(CKA_EXPONENT_2); }
    chipcore::core::IntBuffer<unsigned char> getCoefficient() const { return secretOf(CKA_COEFFICIENT); }
    // Stores the attribute only. Public-key info and identifier follow at the next
    // computeAttributes, and a modulus size already known stays.
    void setModulus(const std::vector<uint8_t>& n) { addAttribute(CKA_MODULUS, n); }
    void setPublicExponent(const std::vector<uint8_t>& e) { addAttribute(CKA_PUBLIC_EXPONENT, e); }
    uint32_t getModulusBits() const { return m_modulusBits; }
    void setModulusBits(uint32_t bits) { m_modulusBits = bits; }

private:
    // Zero means not known yet; computeAttributes fills it only then.
    uint32_t m_modulusBits = 0;
};

// EC key held as curve parameters and private value. Both must be stored before computeAttributes
// can derive the public half.
class ECPrivateKeyObject : public PrivateKeyObject {
public:
    ECPrivateKeyObject();
    ~ECPrivateKeyObject() override;

    CK_RV checkCreationConsistency(CK_ATTRIBUTE* pTemplate, CK_ULONG count, creationMode mode) override;
    void computeAttributes(bool force) override;
    bool checkAllowAttribute(CK_ATTRIBUTE_TYPE type) override;
    bool checkConstraint(CK_ATTRIBUTE_TYPE type, Pkcs11Attribute::Constraint c) override;
    void setPKCS8Encoded(std::vector<uint8_t> der) override;
    chipcore::core::IntBuffer<unsigned char> getPKCS8Encoded() override;

    std::vector<uint8_t> getECParams() const { return bytesOf(CKA_EC_PARAMS); }
    chipcore::core::IntBuffer<unsigned char> getKeyValue() const { return secretOf(CKA_VALUE); }
    // Does not check the value against the new curve or recompute the public-key info.
    void setECParams(const std::vector<uint8_t>& params) { addAttribute(CKA_EC_PARAMS, params); }
    // Stores the given encoding directly; computeAttributes overwrites it once it can derive one
    // from the key.
    void setECPublicKeyInfo(const std::vector<uint8_t>& spki) { addAttribute(CKA_PUBLIC_KEY_INFO, spki); }
    uint64_t fieldSize() const { return m_fieldSize; }

private:
    // Zero until computeAttributes has built a key; kept when a later run can't build one.
    uint64_t m_fieldSize = 0;
};

}  // namespace corvex::pkcs11
