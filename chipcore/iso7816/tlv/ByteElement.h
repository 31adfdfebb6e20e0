// A one-byte value without tag or length.
#pragma once

#include <memory>

#include "chipcore/iso7816/tlv/DataElement.h"

namespace chipcore::iso7816 {

class ByteElement : public DataElement {
public:
    constexpr explicit ByteElement(int v) : m_value(static_cast<unsigned char>(v)) {}

    // Exactly one byte, else null.
    static std::unique_ptr<ByteElement> fromEncoded(const unsigned char* p, std::size_t n) {
        if (p == nullptr || n != 1) return nullptr;
        return std::make_unique<ByteElement>(p[0]);
    }
    static std::unique_ptr<ByteElement> fromEncoded(const core::IntBuffer<uint8_t>& b) {
        return fromEncoded(b.ptr(), b.size());
    }

    operator unsigned char() const { return m_value; }

    std::size_t encodedSize() const override { return 1; }
    std::size_t encoded(unsigned char* out) const override {
        out[0] = m_value;
        return 1;
    }
    using DataElement::encoded;

protected:
    unsigned char m_value;
};

}  // namespace chipcore::iso7816
