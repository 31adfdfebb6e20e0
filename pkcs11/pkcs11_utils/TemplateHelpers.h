// Copying, merging, indexing and releasing of PKCS#11 templates (arrays of
// CK_ATTRIBUTE records). A copy made here owns its values: each is its own
// array-new buffer, released only by cleanTemplate or cleanAttribute, which
// wipe it first.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "pkcs11/include/pkcs11.h"

namespace corvex::pkcs11 {

// The longest attribute value the library takes from a caller. A record
// whose length is CK_UNAVAILABLE_INFORMATION or above this carries no value
// that can be copied and is refused by the object checks.
constexpr CK_ULONG kMaxAttributeValueLength = 1UL << 24;

// Whether the length can be the length of a value (0 included).
inline bool isValidValueLength(CK_ULONG length) {
    return length != CK_UNAVAILABLE_INFORMATION && length <= kMaxAttributeValueLength;
}

// Whether the record points at a value that may be copied.
inline bool hasCopyableValue(const CK_ATTRIBUTE& a) {
    return a.pValue != nullptr && a.ulValueLen != 0 && isValidValueLength(a.ulValueLen);
}

// Exactly length bytes, nothing trimmed; "" for a null buffer.
std::string charBufferToString(const unsigned char* buffer, CK_ULONG length);

// Whether a record of the list has the type of attr (values not compared).
bool isAlreadyExist(std::vector<CK_ATTRIBUTE> list, CK_ATTRIBUTE attr);

std::vector<CK_ATTRIBUTE> fromTemplate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
// A new array of list.size() copies; null for an empty list.
CK_ATTRIBUTE* toTemplate(const std::vector<CK_ATTRIBUTE>& list);

// Every record of first, then those of second whose type is not yet in the
// result: the first list wins.
std::vector<CK_ATTRIBUTE> merge(const std::vector<CK_ATTRIBUTE>& first, const std::vector<CK_ATTRIBUTE>& second);
CK_ATTRIBUTE* merge(const CK_ATTRIBUTE* first, CK_ULONG firstCount, const CK_ATTRIBUTE* second, CK_ULONG secondCount,
                    CK_ULONG& count);

// The first record of each type, by ascending type.
std::map<CK_ULONG, CK_ATTRIBUTE> mapFromTemplate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);

void cleanTemplate(std::vector<CK_ATTRIBUTE>& list);
void cleanTemplate(std::map<CK_ULONG, CK_ATTRIBUTE>& map);
// Releases the values and the array itself.
void cleanTemplate(CK_ATTRIBUTE* pTemplate, CK_ULONG count);
void cleanAttribute(CK_ATTRIBUTE& attr);
void cleanAttribute(CK_ATTRIBUTE* attr);

// A copy of one record by the value copy rule.
CK_ATTRIBUTE copyAttribute(const CK_ATTRIBUTE& attr);

// A template indexed by type (mapFromTemplate) that releases its copies when
// it goes out of scope.
class TemplateIndex {
public:
    TemplateIndex(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) : map(mapFromTemplate(pTemplate, count)) {}
    TemplateIndex(const TemplateIndex&) = delete;
    TemplateIndex& operator=(const TemplateIndex&) = delete;
    ~TemplateIndex() { cleanTemplate(map); }

    bool has(CK_ATTRIBUTE_TYPE type) const { return map.count(type) != 0; }
    // Null when the type is absent.
    const CK_ATTRIBUTE* get(CK_ATTRIBUTE_TYPE type) const;
    // Present with a value of length 0 (or no value at all).
    bool isEmpty(CK_ATTRIBUTE_TYPE type) const;
    // Present and its first byte is CK_TRUE.
    bool isTrue(CK_ATTRIBUTE_TYPE type) const;
    // The value bytes; empty when absent or without value.
    std::vector<unsigned char> bytes(CK_ATTRIBUTE_TYPE type) const;
    // The same in an erasing buffer, for key material.
    chipcore::core::IntBuffer<unsigned char> buffer(CK_ATTRIBUTE_TYPE type) const;
    size_t size() const { return map.size(); }

    std::map<CK_ULONG, CK_ATTRIBUTE> map;
};

}  // namespace corvex::pkcs11
