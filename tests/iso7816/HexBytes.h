// Byte strings written as spaced hexadecimal text in the tests.
#pragma once

#include <string>
#include <vector>

#include "chipcore/core/Conversions.h"
#include "chipcore/core/IntBuffer.h"

namespace hexbytes {

// Only the space character is dropped, so "00 A4" and "00A4" both give two bytes; a tab or line
// break goes on to hexStringToBytes.
inline std::vector<uint8_t> bytes(const std::string& spaced) {
    std::string hex;
    for (char c : spaced)
        if (c != ' ') hex += c;
    return chipcore::core::hexStringToBytes(hex);
}

inline chipcore::core::IntBuffer<uint8_t> buffer(const std::string& spaced) {
    return {bytes(spaced)};
}

// The overloads for vectors and buffers end in this one, so the same bytes give the same text
// whichever way they are passed.
inline std::string hex(const uint8_t* p, std::size_t n) {
    return chipcore::core::hexToString(p, n, ' ');
}
inline std::string hex(const std::vector<uint8_t>& v) {
    return hex(v.data(), v.size());
}
inline std::string hex(const chipcore::core::IntBuffer<uint8_t>& b) {
    return hex(b.ptr(), b.size());
}

}  // namespace hexbytes
