// Data object 53: discretionary data.
#pragma once

#include "chipcore/iso7816/tlv/ImplicitOctetString.h"
#include "chipcore/iso7816/tlv/InterindustryTag.h"

namespace chipcore::iso7816 {

class DiscretionaryDo : public ImplicitOctetString {
public:
    DiscretionaryDo() : ImplicitOctetString(InterindustryTag::discretionaryDataTag, OctetString()) {}
    explicit DiscretionaryDo(const OctetString& v)
        : ImplicitOctetString(InterindustryTag::discretionaryDataTag, v) {}
    explicit DiscretionaryDo(OctetString&& v)
        : ImplicitOctetString(InterindustryTag::discretionaryDataTag, std::move(v)) {}
    DiscretionaryDo(const unsigned char* p, std::size_t n)
        : ImplicitOctetString(InterindustryTag::discretionaryDataTag, p, n) {}

    // Null unless the leading tag is 53 with a readable length field; the value is every byte
    // after the length field up to the end of the input (the length does not cut it).
    static std::unique_ptr<DiscretionaryDo> fromEncoded(const unsigned char* p, std::size_t n) {
        const unsigned char* v = DataObject::unwrapTag(InterindustryTag::discretionaryDataTag, p, n);
        if (v == nullptr) return nullptr;
        return std::make_unique<DiscretionaryDo>(v, static_cast<std::size_t>(p + n - v));
    }
    static std::unique_ptr<DiscretionaryDo> fromEncoded(const core::IntBuffer<uint8_t>& b) {
        return fromEncoded(b.ptr(), b.size());
    }
};

}  // namespace chipcore::iso7816
