// Data object 5C: a concatenation of tags, as GET DATA asks for them.
#pragma once

#include "chipcore/iso7816/tlv/ImplicitOctetString.h"

namespace chipcore::iso7816 {

class TagList : public ImplicitOctetString {
public:
    static inline const BerTag tag{0x5C};

    TagList(const unsigned char* p, std::size_t n) : ImplicitOctetString(tag, p, n) {}
    explicit TagList(core::IntBuffer<uint8_t>&& tags)
        : ImplicitOctetString(tag, OctetString(std::move(tags))) {}
};

}  // namespace chipcore::iso7816
