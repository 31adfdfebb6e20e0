// The reference data qualifier (P2 of the basic security commands): bit 8 the scope, bits 5 to 1
// the reference number; bits 7 and 6 are always 0.
#pragma once

#include "chipcore/iso7816/tlv/ByteElement.h"

namespace chipcore::iso7816 {

class ReferenceDataQualifier : public ByteElement {
public:
    enum Scope { Global = 0x00, Specific = 0x80 };

    ReferenceDataQualifier(Scope scope, int number) : ByteElement(scope | (number & 0x1F)) {}
    explicit ReferenceDataQualifier(int value = 0) : ByteElement(value & 0x9F) {}

    uint8_t scope() const { return m_value & 0x80; }
    uint8_t qualifier() const { return m_value & 0x1F; }

    static std::unique_ptr<ReferenceDataQualifier> fromEncoded(const uint8_t* p, std::size_t n) {
        if (p == nullptr || n != 1 || (p[0] & 0x60) != 0) return nullptr;
        return std::make_unique<ReferenceDataQualifier>(p[0]);
    }
};

}  // namespace chipcore::iso7816
