// A BER-TLV tag of one to three bytes, held as the big-endian number of its encoded bytes.
#pragma once

#include <list>
#include <memory>

#include "chipcore/iso7816/tlv/DataElement.h"

namespace chipcore::iso7816 {

class BerTag : public DataElement {
public:
    // Stored in place of an invalid tag: the three bytes 1F 80 00.
    static constexpr int32_t kInvalidMarker = 0x1F8000;

    struct ExpandedTag {
        int32_t tagClass = 0;     // 0x00, 0x40, 0x80 or 0xC0
        int32_t constructed = 0;  // 0x20 or 0
        int32_t number = 0;
        std::size_t size = 0;  // 1 to 3; 0 for an invalid tag
    };

    constexpr explicit BerTag(int v) : m_value(isValid(v) ? v : kInvalidMarker) {}
    BerTag(const unsigned char* p, std::size_t n);
    explicit BerTag(const ExpandedTag& e) : BerTag(berValue(e)) {}
    constexpr BerTag(const BerTag&) = default;
    constexpr BerTag& operator=(const BerTag&) = default;

    static constexpr bool isValid(int64_t v) {
        if (v >= 0x01 && v <= 0xFF) return true;
        if (v >= 0x100 && v <= 0xFFFF) return (v & 0x1F80) == 0x1F00;
        if (v >= 0x10000 && v <= 0xFFFFFF) return (v & 0x1F8080) == 0x1F8000;
        return false;
    }

    // Length of the tag starting at p (never reading past n bytes); 0 when none can be read.
    static std::size_t encodedSize(const unsigned char* p, std::size_t n);
    static std::unique_ptr<BerTag> fromEncoded(const unsigned char* p, std::size_t n);
    // Tags written back to back without lengths or values (a tag list).
    static std::list<BerTag> fromEncodedSequence(const unsigned char* p, std::size_t n);

    static ExpandedTag expanded(int v);
    static ExpandedTag expanded(const unsigned char* p, std::size_t n);
    ExpandedTag expanded() const { return expanded(m_value); }
    static int derValue(const ExpandedTag& e);
    static int berValue(const ExpandedTag& e);
    int derValue() const;
    int berValue() const { return m_value; }

    bool operator==(const BerTag& o) const { return m_value == o.m_value; }
    bool operator!=(const BerTag& o) const { return m_value != o.m_value; }

    std::size_t encodedSize() const override { return m_value < 0x100 ? 1 : m_value > 0xFFFF ? 3 : 2; }
    std::size_t encoded(unsigned char* out) const override;
    using DataElement::encoded;
    // The tag in exactly width bytes (1 to 3, not below encodedSize()); 0 otherwise.
    std::size_t encoded(unsigned char* out, std::size_t width) const;

private:
    int32_t m_value;
};

}  // namespace chipcore::iso7816
