// Reads the UI host's reply: a JSON object whose "code" is an integer and whose "pin",
// "oldpin", "pin1" and "pin2" are texts. The texts go straight into erasing buffers; no other
// copy of them is made, so the secrets entered in the dialog are wiped with the reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "chipcore/core/IntBuffer.h"

namespace corvex::pkcs11 {

class UIReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct UIReply {
    // Nesting allowed in values the library does not read.
    static constexpr int kMaxDepth = 64;

    bool hasCode = false;
    int64_t code = 0;
    bool hasPin = false, hasOldPin = false, hasPin1 = false, hasPin2 = false;
    chipcore::core::IntBuffer<uint8_t> pin, oldPin, pin1, pin2;

    // Throws UIReplyError when the text is not one JSON object (white space around it allowed),
    // or when a key the library reads holds a value of another type. Of a repeated key the last
    // value counts. Texts are checked to be UTF-8.
    static UIReply parse(const uint8_t* text, std::size_t length);
};

}  // namespace corvex::pkcs11
