/*
 * Holds one PKCS#11 attribute as a type and a privately stored value, and converts it to and from
 * integers, booleans, dates, strings and CK_ATTRIBUTE records. Constructors and setters all end in
 * store, which first clears the old value and then picks one of three forms: a plain flag byte, a
 * SecureBuffer, or a SecureBuffer of records backed by copied nested values. The readers mostly go
 * through asBuffer, which hides that choice. A length of zero stands for "no value" throughout,
 * including after a refused or failed store.
 */
#include "pkcs11/attribute/Pkcs11Attribute.h"

#include <openssl/crypto.h>

#include <cstring>

#include "chipcore/framework-openssl-asn1/Asn1.h"
#include "pkcs11/attribute/AttributeConstraints.h"
#include "pkcs11/pkcs11_utils/TemplateHelpers.h"

namespace corvex::pkcs11 {

Pkcs11Attribute::Pkcs11Attribute() = default;

// The type has to be set before the value, because store chooses the storage form by it.
Pkcs11Attribute::Pkcs11Attribute(CK_ATTRIBUTE attr) : m_type(attr.type) {
    setBuffer(attr.pValue, attr.ulValueLen);
}

Pkcs11Attribute::Pkcs11Attribute(const CK_ATTRIBUTE* attr) {
    if (!attr) return;
    m_type = attr->type;
    setBuffer(attr->pValue, attr->ulValueLen);
}

Pkcs11Attribute::Pkcs11Attribute(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length) : m_type(type) {
    setBuffer(data, length);
}

Pkcs11Attribute::Pkcs11Attribute(CK_ATTRIBUTE_TYPE type, bool value) : m_type(type) {
    setBool(value);
}

Pkcs11Attribute::Pkcs11Attribute(CK_ATTRIBUTE_TYPE type, CK_ULONG value) : m_type(type) {
    setInteger(value);
}

// Taken by value so that this copy of the text, possibly a PIN or key, can be wiped once stored.
Pkcs11Attribute::Pkcs11Attribute(CK_ATTRIBUTE_TYPE type, std::string value) : m_type(type) {
    setBuffer(value.data(), value.size());
    OPENSSL_cleanse(value.data(), value.size());
}

Pkcs11Attribute::Pkcs11Attribute(CK_ATTRIBUTE_TYPE type, CK_DATE value) : m_type(type) {
    setDate(value);
}

Pkcs11Attribute::Pkcs11Attribute(CK_ATTRIBUTE_TYPE type, const std::vector<uint8_t>& value) : m_type(type) {
    setBuffer(value);
}

Pkcs11Attribute::Pkcs11Attribute(CK_ATTRIBUTE_TYPE type, const chipcore::core::IntBuffer<unsigned char>& value)
    : m_type(type) {
    setBuffer(value);
}

namespace {

bool isBigInteger(CK_ATTRIBUTE_TYPE type) {
    const auto it = Pkcs11AttributeFormat.find(type);
    return it != Pkcs11AttributeFormat.end() && it->second == Pkcs11Attribute::BigInteger;
}

// The boolean attributes: their byte is no secret.
bool isFlag(CK_ATTRIBUTE_TYPE type) {
    // A boolean type missing here still works: its byte then goes into a SecureBuffer and asBool
    // reads it from there.
    switch (type) {
        case CKA_TOKEN: case CKA_PRIVATE: case CKA_TRUSTED: case CKA_SENSITIVE: case CKA_ENCRYPT:
        case CKA_DECRYPT: case CKA_WRAP: case CKA_UNWRAP: case CKA_SIGN: case CKA_SIGN_RECOVER:
        case CKA_VERIFY: case CKA_VERIFY_RECOVER: case CKA_DERIVE: case CKA_EXTRACTABLE: case CKA_LOCAL:
        case CKA_NEVER_EXTRACTABLE: case CKA_ALWAYS_SENSITIVE: case CKA_MODIFIABLE: case CKA_COPYABLE:
        case CKA_DESTROYABLE: case CKA_ALWAYS_AUTHENTICATE: case CKA_WRAP_WITH_TRUSTED:
        case CKA_CREDENTIAL_VALIDATED: case CKA_EXPIRED:
            return true;
        default:
            return false;
    }
}

}  // namespace

Pkcs11Attribute::~Pkcs11Attribute() {
    clear();
}

// Keeps the type, so the attribute can take a new value. A flag of -1 means that no flag byte is
// held.
void Pkcs11Attribute::clear() {
    m_value.reset();
    m_length = 0;
    m_flag = -1;
    // Must run while the vector still holds the records, since clearing it would lose their value
    // pointers.
    cleanTemplate(m_nested);
    m_nested.clear();
}

// The data must not point into this attribute's own storage, which is released before the copy is
// made. Null data, zero length or a length that isValidValueLength refuses leaves the attribute
// empty.
void Pkcs11Attribute::store(const uint8_t* data, CK_ULONG length) {
    clear();
    if (!data || length == 0 || !isValidValueLength(length)) return;
    // A flag's byte is no secret: kept as it is, without a protected copy to make and to read.
    if (length == 1 && isFlag(m_type)) {
        m_flag = data[0];
        m_length = 1;
        return;
    }
    // Big integers are kept without leading zeros: 00 01 00 01 is stored as 01 00 01 with length
    // 3. The last byte stays, so zero is a single 00.
    if (isBigInteger(m_type))
        while (length > 1 && data[0] == 0) {
            ++data;
            --length;
        }
    // A template value too short for even one record is stored as plain bytes.
    if (!isTemplateType(m_type) || length < sizeof(CK_ATTRIBUTE)) {
        m_value = std::make_unique<chipcore::crypto::SecureBuffer>(data, length);
    } else {
        // The records point at values the caller owns: keep copies of them
        // and let the stored records point at those.
        const CK_ULONG records = length / sizeof(CK_ATTRIBUTE);
        std::vector<CK_ATTRIBUTE> given(records);
        // Copied into a vector because the byte pointer may not be aligned for CK_ATTRIBUTE.
        std::memcpy(given.data(), data, records * sizeof(CK_ATTRIBUTE));
        m_nested = fromTemplate(given.data(), records);
        chipcore::core::IntBuffer<unsigned char> bytes(data, length);
        // Overwrites the caller's records with those pointing at the copies; bytes after the last
        // whole record stay as given. The pointers inside the stored value are good only as long
        // as m_nested is.
        std::memcpy(bytes.ptr(), m_nested.data(), records * sizeof(CK_ATTRIBUTE));
        m_value = std::make_unique<chipcore::crypto::SecureBuffer>(bytes);
    }
    // A buffer of another size counts as a failed store, and the attribute ends up empty instead
    // of partly filled.
    m_length = m_value->getSize() == length ? length : 0;
    if (m_length == 0) clear();
}

void Pkcs11Attribute::setBuffer(const void* data, CK_ULONG length) {
    store(static_cast<const uint8_t*>(data), length);
}

void Pkcs11Attribute::setBuffer(const std::vector<uint8_t>& value) {
    store(value.data(), value.size());
}

void Pkcs11Attribute::setBuffer(const chipcore::core::IntBuffer<unsigned char>& value) {
    store(value.ptr(), value.size());
}

void Pkcs11Attribute::setBool(bool value) {
    const uint8_t b = value ? CK_TRUE : CK_FALSE;
    store(&b, 1);
}

// Written low byte first whatever the machine's own order: 0x0102 becomes 02 01 followed by zeros.
// asInteger reverses this.
void Pkcs11Attribute::setInteger(CK_ULONG value) {
    uint8_t bytes[sizeof(CK_ULONG)];
    for (size_t i = 0; i < sizeof(CK_ULONG); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    store(bytes, sizeof(bytes));
}

void Pkcs11Attribute::setDate(const CK_DATE& value) {
    store(reinterpret_cast<const uint8_t*>(&value), sizeof(CK_DATE));
}

chipcore::core::IntBuffer<unsigned char> Pkcs11Attribute::asBuffer() const {
    chipcore::core::IntBuffer<unsigned char> out;
    // A flag has no SecureBuffer behind it, so it must be answered before m_value is tried.
    if (m_flag >= 0) {
        const uint8_t flag = static_cast<uint8_t>(m_flag);
        return chipcore::core::IntBuffer<unsigned char>(&flag, 1);
    }
    if (m_value && m_length) m_value->getValue(out);
    return out;
}

CK_ULONG Pkcs11Attribute::asInteger() const {
    // Shorter values are accepted, so the bytes 01 02 read as 513. An empty or overlong value
    // gives 0, which a caller cannot tell from a stored zero.
    if (m_length == 0 || m_length > sizeof(CK_ULONG)) return 0;
    auto bytes = asBuffer();
    CK_ULONG value = 0;
    for (size_t i = 0; i < bytes.size(); ++i) value |= static_cast<CK_ULONG>(bytes[i]) << (8 * i);
    return value;
}

bool Pkcs11Attribute::asBool() const {
    if (m_length == 0) return false;
    // Only the exact value CK_TRUE counts; any other non-zero byte reads as false.
    if (m_flag >= 0) return m_flag == CK_TRUE;
    auto bytes = asBuffer();
    return !bytes.empty() && bytes[0] == CK_TRUE;
}

std::vector<uint8_t> Pkcs11Attribute::asVector() const {
    std::vector<uint8_t> out;
    if (m_flag >= 0) return {static_cast<uint8_t>(m_flag)};
    if (m_value && m_length) m_value->getValue(out);
    return out;
}

std::string Pkcs11Attribute::asString() const {
    auto bytes = asBuffer();
    return std::string(bytes.begin(), bytes.end());
}

CK_DATE Pkcs11Attribute::asDate() const {
    CK_DATE date;
    std::memset(&date, 0, sizeof(date));
    // A value of the wrong length yields an all-zero date.
    if (m_length != sizeof(CK_DATE)) return date;
    auto bytes = asBuffer();
    if (bytes.size() == sizeof(CK_DATE)) std::memcpy(&date, bytes.ptr(), sizeof(CK_DATE));
    return date;
}

// The value array comes from new[] and is not freed with the record: the unique_ptr deletes the
// CK_ATTRIBUTE alone, so whoever takes the result must also release pValue. An empty attribute
// gives a null pointer and length 0.
std::unique_ptr<CK_ATTRIBUTE> Pkcs11Attribute::asCkAttribute() const {
    auto record = std::make_unique<CK_ATTRIBUTE>(CK_ATTRIBUTE{m_type, nullptr, 0});
    auto bytes = asBuffer();
    if (!bytes.empty()) {
        auto* value = new unsigned char[bytes.size()];
        std::memcpy(value, bytes.ptr(), bytes.size());
        record->pValue = value;
        record->ulValueLen = bytes.size();
    }
    return record;
}

std::vector<CK_ATTRIBUTE> Pkcs11Attribute::asCkAttributes() const {
    if (!isTemplateType(m_type) || m_length < sizeof(CK_ATTRIBUTE)) return {};
    // Copies the records anew, so the result does not share m_nested with this object.
    return fromTemplate(m_nested.data(), m_nested.size());
}

bool Pkcs11Attribute::isEqual(const CK_ATTRIBUTE* attr) const {
    if (!attr) return false;
    // Values are compared, not types. Two empty values are equal whatever pValue holds, and
    // CRYPTO_memcmp keeps the comparison time independent of where secret bytes differ.
    if (m_length == 0) return attr->ulValueLen == 0;
    if (attr->ulValueLen != m_length || !attr->pValue) return false;
    auto bytes = asBuffer();
    return bytes.size() == m_length && CRYPTO_memcmp(bytes.ptr(), attr->pValue, m_length) == 0;
}

// Consults the shared table alone; rules of a single object class need hasConstraint with that
// class's table.
bool Pkcs11Attribute::checkConstraint(CK_ATTRIBUTE_TYPE type, Constraint constraint) {
    return hasConstraint(Pkcs11AttributeConstraints, type, constraint);
}

bool Pkcs11Attribute::checkFormat(CK_ATTRIBUTE attr) {
    if (!isValidValueLength(attr.ulValueLen)) return false;
    // An empty value has no encoding to test and passes, as do types without the ObjectIdentifier
    // format.
    if (attr.ulValueLen == 0 || !attr.pValue) return true;
    auto it = Pkcs11AttributeFormat.find(attr.type);
    if (it == Pkcs11AttributeFormat.end() || it->second != ObjectIdentifier) return true;
    const auto* bytes = static_cast<const uint8_t*>(attr.pValue);
    // The shortest encoding is three bytes: tag 0x06, a length and one content byte.
    if (attr.ulValueLen < 3 || bytes[0] != 0x06) return false;
    // The decoder hands the input back when nothing decodes.
    auto content = chipcore::openssl::asn1::berDecodeObjectIdentifer(bytes, attr.ulValueLen);
    if (content.empty()) return false;
    // Output identical to the input therefore means failure, while a real decode has lost the tag
    // and length.
    return !(content.size() == attr.ulValueLen && std::memcmp(content.data(), bytes, attr.ulValueLen) == 0);
}

}  // namespace corvex::pkcs11
