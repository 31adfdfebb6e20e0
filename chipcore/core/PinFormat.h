// PIN blocks for card commands.
#pragma once

#include <cstdint>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/core/PinPolicy.h"

namespace chipcore::core {

class PinFormat {
public:
    // The PIN text, then 0xFF up to reservedSize.
    static constexpr uint32_t kAscii = 0x00;
    // The PIN text in a field of exactly reservedSize bytes, 0xFF padded.
    static constexpr uint32_t kAsciiFixed = 0x10;
    // Packed BCD digits, an odd last digit followed by the nibble F, then 0xFF.
    static constexpr uint32_t kBcd = 0x20;
    // ISO 9564 format 2: control byte 0x20 + PIN length, then packed BCD.
    static constexpr uint32_t kIso9564Format2 = 0x30;

    // Writes the block into out (replacing its content). False, with out left
    // as it was, for an empty PIN, an unknown format, a non-digit in a BCD
    // format, a PIN that does not fit the fixed field or the format-2 block,
    // or a PIN longer than the 15 digits the format-2 control nibble holds.
    static bool encode(const IntBuffer<uint8_t>& pin, std::vector<uint8_t>& out, PinPolicy policy);
};

}  // namespace chipcore::core
