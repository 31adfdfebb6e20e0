// The historical bytes of a PIV card's answer to reset and the instance configuration (the
// edition of the applet) they announce.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::piv {

class PivAtr {
public:
    // Instance configurations: editions 0 to 3, 4, and an unknown one.
    static constexpr uint32_t kUnknownConfiguration = 0xFFFFFFFF;

    // Null for empty historical bytes.
    static std::unique_ptr<PivAtr> fromEncoded(const core::IntBuffer<uint8_t>& historicalBytes);

    PivAtr(uint8_t categoryIndicator, uint8_t cardServiceData, std::vector<uint8_t> issuerData);

    // 0, 1, 2, 3, 4 or kUnknownConfiguration, from the issuer data only.
    uint32_t getInstanceConfiguration() const;

    uint8_t categoryIndicator() const { return m_categoryIndicator; }
    uint8_t cardServiceData() const { return m_cardServiceData; }
    const std::vector<uint8_t>& issuerData() const { return m_issuerData; }

private:
    uint8_t m_categoryIndicator;
    uint8_t m_cardServiceData;
    std::vector<uint8_t> m_issuerData;
};

}  // namespace chipcore::piv
