// Small helpers for the known-answer tables of the crypto tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chipcore/core/Conversions.h"
#include "chipcore/core/IntBuffer.h"

namespace cryptotest {

// Hex digits to bytes; spaces are allowed between groups.
inline std::vector<uint8_t> hx(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c != ' ') digits.push_back(c);
    return chipcore::core::hexStringToBytes(digits);
}

inline std::vector<uint8_t> ascii(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::string hex(const std::vector<uint8_t>& data) {
    return chipcore::core::hexToString(data);
}

// Hex digits to a buffer, and a buffer back to hex.
inline chipcore::core::IntBuffer<uint8_t> buf(const std::string& text) {
    return chipcore::core::IntBuffer<uint8_t>(hx(text));
}

inline std::string hexOf(const chipcore::core::IntBuffer<uint8_t>& b) {
    return hex(std::vector<uint8_t>(b.begin(), b.end()));
}

}  // namespace cryptotest
