// One input through every decoder of the IAS-ECC family's card answers and control parameters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace iasfuzz {

// False when a decoded value breaks an invariant (compact rules that do not encode back to the
// input).
bool run(const uint8_t* data, std::size_t size);

}  // namespace iasfuzz
