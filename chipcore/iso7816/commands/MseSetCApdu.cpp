#include "chipcore/iso7816/commands/MseSetCApdu.h"

namespace chipcore::iso7816 {

std::size_t MseSetCApdu::getNc() const {
    return longInUse() && static_cast<unsigned int>(m_longAlg) > 0xFE ? 9 : 6;
}

std::size_t MseSetCApdu::getCData(uint8_t* out) const {
    std::size_t n = 0;
    out[n++] = 0x80;
    if (!longInUse()) {
        out[n++] = 0x01;
        out[n++] = m_alg;
    } else if (static_cast<unsigned int>(m_longAlg) <= 0xFE) {
        out[n++] = 0x01;
        out[n++] = static_cast<uint8_t>(static_cast<unsigned int>(m_longAlg));
    } else {
        out[n++] = 0x04;
        n += m_longAlg.encoded(out + n);
    }
    out[n++] = 0x84;
    out[n++] = 0x01;
    out[n++] = m_key;
    return n;
}

}  // namespace chipcore::iso7816
