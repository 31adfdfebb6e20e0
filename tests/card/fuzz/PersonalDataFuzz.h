// One data group cut from fuzz input, decoded by the travel-document decoders and read as every
// file of a card by the personal-data readers of the base service and of the national eID.
#pragma once

#include <cstddef>
#include <cstdint>

namespace personalfuzz {

void run(const uint8_t* data, std::size_t size);

}  // namespace personalfuzz
