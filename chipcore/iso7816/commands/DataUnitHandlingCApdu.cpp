#include "chipcore/iso7816/commands/DataUnitHandlingCApdu.h"

namespace chipcore::iso7816 {

uint16_t DataUnitHandlingCApdu::getP1P2() const {
    const uint8_t sfi = m_sfi;
    if (sfi != 0) {
        if (isOdd()) return static_cast<uint16_t>((0x80 | sfi) << 8);
        return static_cast<uint16_t>(((0x80 | sfi | (m_offset >> 8)) << 8) | (m_offset & 0xFF));
    }
    return isOdd() ? 0 : m_offset;
}

std::size_t DataUnitHandlingCApdu::offsetDataObject(uint8_t* out) const {
    out[0] = 0x54;
    out[1] = 0x02;
    out[2] = static_cast<uint8_t>(m_offset >> 8);
    out[3] = static_cast<uint8_t>(m_offset);
    return 4;
}

}  // namespace chipcore::iso7816
