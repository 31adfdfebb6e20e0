// A primitive data object whose value is one byte.
#pragma once

#include "chipcore/iso7816/tlv/ByteElement.h"
#include "chipcore/iso7816/tlv/DataObject.h"

namespace chipcore::iso7816 {

class ImplicitByteElement : public DataObject {
public:
    ImplicitByteElement(const BerTag& tag, int v) : DataObject(tag), m_value(v) {}

    // A complete TLV covering the input exactly, with the length byte 01.
    static std::unique_ptr<ImplicitByteElement> fromEncoded(const unsigned char* p, std::size_t n);
    static std::unique_ptr<ImplicitByteElement> fromEncoded(const core::IntBuffer<uint8_t>& b) {
        return fromEncoded(b.ptr(), b.size());
    }

    ByteElement getValue() const { return m_value; }

    std::size_t encodedValueSize() const override { return 1; }
    std::size_t encodedValue(unsigned char* out) const override { return m_value.encoded(out); }

private:
    ByteElement m_value;
};

}  // namespace chipcore::iso7816
