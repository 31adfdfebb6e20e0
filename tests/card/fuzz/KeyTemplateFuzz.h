// Public key templates (7F49) as the PKCS#15 family's cards answer them: the parser on the input
// itself, and the family's key commands with the input as the card's answer (then 9000).
#pragma once

#include <cstddef>
#include <cstdint>

namespace keytemplatefuzz {

void run(const uint8_t* data, std::size_t size);

}  // namespace keytemplatefuzz
