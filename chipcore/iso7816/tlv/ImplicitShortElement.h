// A primitive data object whose value is a 16-bit number.
#pragma once

#include "chipcore/iso7816/tlv/DataObject.h"
#include "chipcore/iso7816/tlv/ShortElement.h"

namespace chipcore::iso7816 {

class ImplicitShortElement : public DataObject {
public:
    ImplicitShortElement(const BerTag& tag, int v) : DataObject(tag), m_value(v) {}

    // A complete TLV covering the input exactly, with the length byte 02.
    static std::unique_ptr<ImplicitShortElement> fromEncoded(const unsigned char* p, std::size_t n);
    static std::unique_ptr<ImplicitShortElement> fromEncoded(const core::IntBuffer<uint8_t>& b) {
        return fromEncoded(b.ptr(), b.size());
    }

    ShortElement getValue() const { return m_value; }

    std::size_t encodedValueSize() const override { return 2; }
    std::size_t encodedValue(unsigned char* out) const override { return m_value.encoded(out); }

private:
    ShortElement m_value;
};

}  // namespace chipcore::iso7816
