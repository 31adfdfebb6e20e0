#include "chipcore/iso7816/tlv/AsymmetricGenerationParameterElement.h"

#include "chipcore/iso7816/tlv/BerLength.h"

namespace chipcore::iso7816 {

std::size_t AsymmetricGenerationParameterElement::encodedValueSize() const {
    if (!m_parameter) return 3;
    return 3 + 1 + BerLength::encodedSize(m_parameter->size()) + m_parameter->size();
}

std::size_t AsymmetricGenerationParameterElement::encodedValue(unsigned char* out) const {
    out[0] = 0x80;
    out[1] = 0x01;
    out[2] = m_algorithm;
    std::size_t n = 3;
    if (m_parameter) {
        out[n++] = 0x81;
        n += BerLength(m_parameter->size()).encoded(out + n);
        n += m_parameter->encoded(out + n);
    }
    return n;
}

}  // namespace chipcore::iso7816
