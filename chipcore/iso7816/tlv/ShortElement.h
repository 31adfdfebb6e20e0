// A 16-bit value, most significant byte first, without tag or length.
#pragma once

#include <memory>

#include "chipcore/iso7816/tlv/DataElement.h"

namespace chipcore::iso7816 {

class ShortElement : public DataElement {
public:
    // The cast keeps the low 16 bits: 0x12345 is stored as 0x2345, and -1 as 0xFFFF.
    explicit ShortElement(int v) : m_value(static_cast<unsigned short>(v)) {}

    // Exactly two bytes, else null.
    static std::unique_ptr<ShortElement> fromEncoded(const unsigned char* p, std::size_t n) {
        if (p == nullptr || n != 2) return nullptr;
        // Both bytes promote to int, so the shift loses nothing: 01 02 gives 258.
        return std::make_unique<ShortElement>((p[0] << 8) | p[1]);
    }
    static std::unique_ptr<ShortElement> fromEncoded(const core::IntBuffer<uint8_t>& b) {
        return fromEncoded(b.ptr(), b.size());
    }

    operator unsigned short() const { return m_value; }

    std::size_t encodedSize() const override { return 2; }
    std::size_t encoded(unsigned char* out) const override {
        // The caller provides room for two bytes. 258 is written as 01 02, which fromEncoded reads
        // back as the same value.
        out[0] = static_cast<unsigned char>(m_value >> 8);
        out[1] = static_cast<unsigned char>(m_value);
        return 2;
    }
    using DataElement::encoded;

protected:
    unsigned short m_value;
};

}  // namespace chipcore::iso7816
