// A primitive data object whose value is a byte string.
#pragma once

#include "chipcore/iso7816/tlv/DataObject.h"
#include "chipcore/iso7816/tlv/OctetString.h"

namespace chipcore::iso7816 {

class ImplicitOctetString : public DataObject {
public:
    ImplicitOctetString(const BerTag& tag, OctetString&& value)
        : DataObject(tag), m_value(std::move(value)) {}
    ImplicitOctetString(const BerTag& tag, const OctetString& value) : DataObject(tag), m_value(value) {}
    ImplicitOctetString(const BerTag& tag, const unsigned char* p, std::size_t n)
        : DataObject(tag), m_value(p, n) {}

    // A tag, a length field and exactly that many value bytes, covering the input exactly.
    static std::unique_ptr<ImplicitOctetString> fromEncoded(const unsigned char* p, std::size_t n);
    static std::unique_ptr<ImplicitOctetString> fromEncoded(const core::IntBuffer<uint8_t>& b) {
        return fromEncoded(b.ptr(), b.size());
    }

    OctetString getValue() const { return m_value; }
    core::IntBuffer<uint8_t> getValue(bool) const { return m_value; }

    std::size_t encodedValueSize() const override { return m_value.size(); }
    std::size_t encodedValue(unsigned char* out) const override { return m_value.encoded(out); }

protected:
    OctetString m_value;
};

}  // namespace chipcore::iso7816
