// Checks that PIN text holds printable characters only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace chipcore::core {

class Pin {
public:
    // 0x20 to 0x7E.
    static bool isValidChar(uint8_t c);
    // True when every byte is printable; an empty PIN is valid.
    static bool isValid(const std::vector<uint8_t>& pin);
    static bool isValid(const uint8_t* pin, std::size_t len);
};

}  // namespace chipcore::core
