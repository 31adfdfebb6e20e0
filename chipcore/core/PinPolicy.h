// How a credential's PIN is laid out in the card's verification, change and
// reset commands.
#pragma once

#include <cstdint>

namespace chipcore::core {

struct PinPolicy {
    // Block layout: one of the PinFormat values.
    uint32_t format = 0;
    uint8_t minSize = 0;
    uint8_t maxSize = 0;
    // Length of the PIN field on the card.
    uint8_t reservedSize = 0;
    // When false, letters are capitalised before use.
    bool caseSensitive = true;
};

}  // namespace chipcore::core
