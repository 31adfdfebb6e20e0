// A byte string that is at once an erasing buffer and a data element encoding its bytes unchanged.
#pragma once

#include <memory>
#include <vector>

#include "chipcore/iso7816/tlv/DataElement.h"

namespace chipcore::iso7816 {

class OctetString : public core::IntBuffer<uint8_t>, public DataElement {
public:
    OctetString() = default;
    OctetString(const unsigned char* p, std::size_t n)
        : core::IntBuffer<uint8_t>(n ? p : nullptr, p ? n : 0) {}
    OctetString(const std::vector<uint8_t>& v) : core::IntBuffer<uint8_t>(v) {}
    OctetString(core::IntBuffer<uint8_t>&& b) noexcept : core::IntBuffer<uint8_t>(std::move(b)) {}
    OctetString(const OctetString& o) : core::IntBuffer<uint8_t>(o), DataElement() {}
    OctetString& operator=(const OctetString& o);

    // Always succeeds, for any number of bytes.
    static std::unique_ptr<OctetString> fromEncoded(const unsigned char* p, std::size_t n) {
        return std::make_unique<OctetString>(p, n);
    }
    static std::unique_ptr<OctetString> fromEncoded(const core::IntBuffer<uint8_t>& b) {
        return fromEncoded(b.ptr(), b.size());
    }

    std::size_t encodedSize() const override { return size(); }
    std::size_t encoded(unsigned char* out) const override { return copy(out); }
    using DataElement::encoded;
};

}  // namespace chipcore::iso7816
