// A 32-bit value, most significant byte first, without tag or length.
#pragma once

#include <memory>

#include "chipcore/iso7816/tlv/DataElement.h"

namespace chipcore::iso7816 {

class LongElement : public DataElement {
public:
    // The cast keeps the low 32 bits, so -1 is stored as 0xFFFFFFFF.
    explicit LongElement(long v) : m_value(static_cast<unsigned int>(v)) {}

    // Exactly four bytes, else null.
    static std::unique_ptr<LongElement> fromEncoded(const unsigned char* p, std::size_t n) {
        if (p == nullptr || n != 4) return nullptr;
        // Each byte is widened to unsigned before its shift, since a plain byte promotes to int
        // and 0x80 << 24 exceeds the positive int range. 00 01 00 02 gives 65538.
        const unsigned int v = (static_cast<unsigned int>(p[0]) << 24) |
                               (static_cast<unsigned int>(p[1]) << 16) |
                               (static_cast<unsigned int>(p[2]) << 8) | p[3];
        return std::make_unique<LongElement>(static_cast<long>(v));
    }
    static std::unique_ptr<LongElement> fromEncoded(const core::IntBuffer<uint8_t>& b) {
        return fromEncoded(b.ptr(), b.size());
    }

    operator unsigned int() const { return m_value; }

    std::size_t encodedSize() const override { return 4; }
    std::size_t encoded(unsigned char* out) const override {
        // The shifts run 24, 16, 8, 0, so 65538 is written as 00 01 00 02. The caller provides
        // room for four bytes.
        for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(m_value >> (24 - 8 * i));
        return 4;
    }
    using DataElement::encoded;

protected:
    unsigned int m_value;
};

}  // namespace chipcore::iso7816
