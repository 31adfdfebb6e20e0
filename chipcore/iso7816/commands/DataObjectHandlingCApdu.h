// Base of GET DATA and PUT DATA: P1-P2 names a data object (even instruction) or a file (odd).
#pragma once

#include "chipcore/iso7816/CommandApdu.h"
#include "chipcore/iso7816/tlv/BerTag.h"

namespace chipcore::iso7816 {

class DataObjectHandlingCApdu : public ClaInsCApdu {
public:
    static constexpr uint16_t kCurrentDf = 0x3FFF;

    DataObjectHandlingCApdu(uint8_t cla, uint8_t ins, uint16_t p1p2) : ClaInsCApdu(cla, ins), m_p1p2(p1p2) {}

    uint8_t getP1() const override { return static_cast<uint8_t>(m_p1p2 >> 8); }
    uint8_t getP2() const override { return static_cast<uint8_t>(m_p1p2); }

    // The tag's one or two bytes as a number; 0 for a three-byte tag.
    static uint16_t trimmedBerTag(const BerTag& tag) {
        const int v = tag.berValue();
        return v > 0xFFFF ? 0 : static_cast<uint16_t>(v);
    }
    static uint16_t proprietaryTagP1P2(uint8_t tag) { return static_cast<uint16_t>(0x0100 | tag); }
    static uint16_t simpleTagP1P2(uint8_t tag) { return static_cast<uint16_t>(0x0200 | tag); }

protected:
    uint16_t m_p1p2;
};

}  // namespace chipcore::iso7816
