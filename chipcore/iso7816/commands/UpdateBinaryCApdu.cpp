#include "chipcore/iso7816/commands/UpdateBinaryCApdu.h"

#include "chipcore/iso7816/tlv/BerLength.h"

namespace chipcore::iso7816 {

std::size_t UpdateBinaryCApdu::getNc() const {
    if (!isOdd()) return m_data.size();
    return 4 + 1 + BerLength(m_data.size()).encodedSize() + m_data.size();
}

std::size_t UpdateBinaryCApdu::getCData(uint8_t* out) const {
    if (!isOdd()) return m_data.copy(out);
    std::size_t n = offsetDataObject(out);
    out[n++] = 0x53;
    n += BerLength(m_data.size()).encoded(out + n);
    n += m_data.copy(out + n);
    return n;
}

}  // namespace chipcore::iso7816
