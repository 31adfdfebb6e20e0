// Card answers cut from fuzz input, run through the card object's and the card service's
// operations and the PKCS#15 analysis: each answer is one length byte and that many bytes (data, then the status word).
#pragma once

#include <cstddef>
#include <cstdint>

namespace cardfuzz {

void run(const uint8_t* data, std::size_t size);

}  // namespace cardfuzz
