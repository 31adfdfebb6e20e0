// Credential values on their way to the token: bytes in an erasing buffer.
#pragma once

#include <cstdint>
#include <string>

#include "chipcore/core/IntBuffer.h"

namespace corvex::manager {

using Secret = chipcore::core::IntBuffer<std::uint8_t>;

inline Secret secretOf(const std::string& text) {
    return Secret(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The typed text as UTF-8 into out; false (out emptied) when a character cannot be encoded, so
// that a value that does not convert is refused rather than sent as an empty one.
bool credentialBytes(const std::wstring& text, Secret& out);

// Format 5 (hexadecimal text sent as the bytes it encodes) decodes the value; every other format
// keeps it.
Secret formatCredential(unsigned long format, const Secret& value);

}  // namespace corvex::manager
