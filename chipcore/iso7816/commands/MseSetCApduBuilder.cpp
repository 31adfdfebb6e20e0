#include "chipcore/iso7816/commands/MseSetCApduBuilder.h"

namespace chipcore::iso7816 {

std::unique_ptr<MseSetCApdu> MseSetCApduBuilder::build() {
    const bool useLong = static_cast<unsigned int>(m_longAlg) != 0 && static_cast<uint8_t>(m_alg) == 0;
    if (useLong) return std::make_unique<MseSetCApdu>(AlgorithmReference(0), m_longAlg, m_key, m_p1, m_p2);
    return std::make_unique<MseSetCApdu>(m_alg, AlgorithmLongReference(0), m_key, m_p1, m_p2);
}

}  // namespace chipcore::iso7816
