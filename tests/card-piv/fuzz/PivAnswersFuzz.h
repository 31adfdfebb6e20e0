// What PIV cards answer, fed to the parsers of the PIV family: the first byte picks the reader
// (public-key object, card-verifiable certificate, historical bytes, or the card commands with
// the rest cut into the card's answers).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pivfuzz {

void run(const uint8_t* data, std::size_t size);

}  // namespace pivfuzz
