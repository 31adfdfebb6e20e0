// Base64 of RFC 4648: standard alphabet, '=' padding, no line breaks.
// Decoding never fails: it stops silently at the first '=' or foreign
// character and returns what was decoded up to there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::core {

class Base64 {
public:
    static const std::string base64_chars;

    static std::string encode(const uint8_t* data, std::size_t len);
    static std::string encode(const std::string& text);
    // The characters of the Base64 text, as bytes.
    static std::vector<uint8_t> encode(const std::vector<uint8_t>& data);

    static std::string decode(const std::string& text);
    static std::vector<uint8_t> decode(const std::vector<uint8_t>& text);
};

// Erasing buffer holding the Base64 decoding of the text; the flag has no
// effect.
IntBuffer<uint8_t> toByteBuffer(const std::string& base64Text, bool);

}  // namespace chipcore::core
