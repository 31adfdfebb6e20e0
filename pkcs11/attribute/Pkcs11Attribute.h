// One PKCS#11 attribute: its type and the library's own protected copy of
// its value (a boolean's one byte as it is), with typed reads and the
// class-level rule and format checks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto-secure/SecureBuffer.h"
#include "pkcs11/include/pkcs11.h"

namespace corvex::pkcs11 {

class Pkcs11Attribute {
public:
    // The attribute rules of object management; see AttributeConstraints.h.
    enum Constraint : int32_t {
        RequiredOnCreate = 0,
        ForbiddenOnCreate = 1,
        RequiredOnGenerate = 2,
        ForbiddenOnGenerate = 3,
        RequiredOnUnwrap = 4,
        ForbiddenOnUnwrap = 5,
        ReadOnly = 6,
        ReadOnlyOnceTrue = 7,
        ReadOnlyOnceFalse = 8,
        Sensitive = 10,
        SecurityOfficerOnly = 11,
        NonEmptyIfUrlEmpty = 12,
        NonEmptyIfValueEmpty = 13,
        EmptyOnlyIfUrlEmpty = 14,
        CheckValue = 15,
        AllowedOnRelaxedCreate = 16,
    };

    // Value formats of the format table.
    enum DataType : uint32_t {
        CharacterString = 3,
        ObjectIdentifier = 5,
        // An unsigned big-endian integer: kept without leading zero bytes (no sign byte).
        BigInteger = 6,
    };

    Pkcs11Attribute();
    explicit Pkcs11Attribute(CK_ATTRIBUTE attr);
    explicit Pkcs11Attribute(const CK_ATTRIBUTE* attr);
    Pkcs11Attribute(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length);
    Pkcs11Attribute(CK_ATTRIBUTE_TYPE type, bool value);
    Pkcs11Attribute(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    Pkcs11Attribute(CK_ATTRIBUTE_TYPE type, std::string value);
    Pkcs11Attribute(CK_ATTRIBUTE_TYPE type, CK_DATE value);
    Pkcs11Attribute(CK_ATTRIBUTE_TYPE type, const std::vector<uint8_t>& value);
    Pkcs11Attribute(CK_ATTRIBUTE_TYPE type, const chipcore::core::IntBuffer<unsigned char>& value);
    Pkcs11Attribute(const Pkcs11Attribute&) = delete;
    Pkcs11Attribute& operator=(const Pkcs11Attribute&) = delete;
    virtual ~Pkcs11Attribute();

    // Each setter replaces the whole value; an empty input removes it. A
    // length of CK_UNAVAILABLE_INFORMATION or above the value limit of
    // TemplateHelpers.h removes it too: no bytes are read.
    void setBuffer(const void* data, CK_ULONG length);
    void setBuffer(const std::vector<uint8_t>& value);
    void setBuffer(const chipcore::core::IntBuffer<unsigned char>& value);
    void setBool(bool value);
    void setInteger(CK_ULONG value);
    void setDate(const CK_DATE& value);

    CK_ATTRIBUTE_TYPE attributeType() const { return m_type; }
    CK_ULONG size() const { return m_length; }

    // 0 for an empty value or one longer than 8 bytes; little-endian otherwise.
    CK_ULONG asInteger() const;
    // True only for a first byte 0x01.
    bool asBool() const;
    std::vector<uint8_t> asVector() const;
    // The value in an erasing buffer: the form for key material.
    chipcore::core::IntBuffer<unsigned char> asBuffer() const;
    std::string asString() const;
    // The zero date unless the value is exactly 8 bytes.
    CK_DATE asDate() const;
    // The caller owns the record and its array-new value.
    std::unique_ptr<CK_ATTRIBUTE> asCkAttribute() const;
    // The nested records of a wrap or unwrap template, each with its own copy
    // of its value (release with cleanTemplate); empty for any other value.
    std::vector<CK_ATTRIBUTE> asCkAttributes() const;
    // Compares values only.
    bool isEqual(const CK_ATTRIBUTE* attr) const;

    static bool checkConstraint(CK_ATTRIBUTE_TYPE type, Constraint constraint);
    static bool checkFormat(CK_ATTRIBUTE attr);

    static bool isTemplateType(CK_ATTRIBUTE_TYPE type) {
        return type == CKA_WRAP_TEMPLATE || type == CKA_UNWRAP_TEMPLATE;
    }

private:
    void clear();
    void store(const uint8_t* data, CK_ULONG length);

    CK_ATTRIBUTE_TYPE m_type = CKA_VENDOR_DEFINED;
    CK_ULONG m_length = 0;
    std::unique_ptr<chipcore::crypto::SecureBuffer> m_value;
    // A boolean attribute's one byte, kept instead of m_value; -1 for none and for other types.
    int16_t m_flag = -1;
    // Own copies of the values a template value's records point at.
    std::vector<CK_ATTRIBUTE> m_nested;
};

}  // namespace corvex::pkcs11
