// A primitive data object with an empty value.
#pragma once

#include "chipcore/iso7816/tlv/DataObject.h"

namespace chipcore::iso7816 {

class ImplicitNullElement : public DataObject {
public:
    explicit ImplicitNullElement(const BerTag& tag) : DataObject(tag) {}

    // A tag and a length field of value 0, covering the input exactly.
    static std::unique_ptr<ImplicitNullElement> fromEncoded(const unsigned char* p, std::size_t n);
    static std::unique_ptr<ImplicitNullElement> fromEncoded(const core::IntBuffer<uint8_t>& b) {
        return fromEncoded(b.ptr(), b.size());
    }

    std::size_t encodedValueSize() const override { return 0; }
    std::size_t encodedValue(unsigned char*) const override { return 0; }
};

}  // namespace chipcore::iso7816
