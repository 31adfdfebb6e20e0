// Base of READ BINARY and UPDATE BINARY: a short file identifier (0 for none) and an offset.
//
// The even instruction carries the offset in P1-P2, which leaves it 15 bits without a short file
// identifier and 8 bits with one. An offset beyond that is always sent in the odd form, as an
// offset data object, so that it can never be read as a short file identifier or another file.
#pragma once

#include "chipcore/iso7816/CommandApdu.h"
#include "chipcore/iso7816/tlv/Sfi.h"

namespace chipcore::iso7816 {

class DataUnitHandlingCApdu : public ClaInsCApdu {
public:
    DataUnitHandlingCApdu(uint8_t cla, uint8_t ins, Sfi sfi, uint16_t offset)
        : ClaInsCApdu(cla, needsOddForm(sfi, offset) ? (ins | 0x01) : ins), m_sfi(sfi), m_offset(offset) {}

    // Whether the even instruction cannot express the offset.
    static bool needsOddForm(const Sfi& sfi, uint16_t offset) {
        return static_cast<uint8_t>(sfi) != 0 ? offset > 0xFF : offset > 0x7FFF;
    }

    uint16_t getP1P2() const;
    uint8_t getP1() const override { return static_cast<uint8_t>(getP1P2() >> 8); }
    uint8_t getP2() const override { return static_cast<uint8_t>(getP1P2()); }

    bool isOdd() const { return (m_ins & 0x01) != 0; }

protected:
    // Offset data object 54 02 offset, at out; returns 4.
    std::size_t offsetDataObject(uint8_t* out) const;

    Sfi m_sfi;
    uint16_t m_offset;
};

}  // namespace chipcore::iso7816
