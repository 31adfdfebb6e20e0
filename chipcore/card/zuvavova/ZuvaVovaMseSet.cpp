/*
 * Builds this card's MSE SET from the builder's state; getCData writes six bytes, so out needs
 * that room and getNc() must agree.
 */
#include "chipcore/card/zuvavova/ZuvaVovaMseSet.h"

namespace chipcore::zuvavova {

std::size_t MseSetCApdu::getCData(uint8_t* out) const {
    const uint8_t data[] = {0x84, 0x01, m_key, 0x80, 0x01, m_algorithm};
    for (std::size_t i = 0; i < sizeof data; ++i) out[i] = data[i];
    return sizeof data;
}

std::unique_ptr<iso7816::MseSetCApdu> MseSetCApduBuilder::build() {
    return std::make_unique<MseSetCApdu>(static_cast<uint8_t>(m_alg), m_qualifier, m_p1, m_p2);
}

}  // namespace chipcore::zuvavova
