#include "chipcore/card/piv/PivAtr.h"

#include <algorithm>

namespace chipcore::piv {

PivAtr::PivAtr(uint8_t categoryIndicator, uint8_t cardServiceData, std::vector<uint8_t> issuerData)
    : m_categoryIndicator(categoryIndicator), m_cardServiceData(cardServiceData), m_issuerData(std::move(issuerData)) {}

std::unique_ptr<PivAtr> PivAtr::fromEncoded(const core::IntBuffer<uint8_t>& historicalBytes) {
    const std::size_t n = historicalBytes.size();
    if (n == 0) return nullptr;
    const uint8_t* h = historicalBytes.ptr();
    const uint8_t serviceData = n >= 3 && h[1] == 0x31 ? h[2] : 0;
    std::vector<uint8_t> issuer;
    // Compact-TLV card issuer's data (5x) or pre-issuing data (6x) at the fourth byte; a length
    // reaching past the end takes what is there.
    if (n >= 4 && ((h[3] >> 4) == 5 || (h[3] >> 4) == 6)) {
        const std::size_t end = std::min<std::size_t>(n, 4 + (h[3] & 0x0F));
        issuer.assign(h + 4, h + end);
    }
    return std::make_unique<PivAtr>(h[0], serviceData, std::move(issuer));
}

uint32_t PivAtr::getInstanceConfiguration() const {
    const std::size_t m = m_issuerData.size();
    if (m < 2) return 2;
    const uint8_t d1 = m_issuerData[1];
    if (d1 >= 0x20 && d1 <= 0x2F) {
        // The edition is in the third byte; without one the default edition stands.
        if (m < 3) return 2;
        switch (m_issuerData[2] & 0x0F) {
            case 0x0: return 4;
            case 0x1: return 2;
            case 0x2: case 0xF: return 0;
            case 0x3: return 1;
            default: return kUnknownConfiguration;
        }
    }
    if ((d1 >= 0x10 && d1 <= 0x13) || (d1 >= 0x1C && d1 <= 0x1F)) return 0;
    if (d1 >= 0x14 && d1 <= 0x17) return m == 3 && m_issuerData[2] == 0x40 ? 3 : 1;
    return 2;
}

}  // namespace chipcore::piv
