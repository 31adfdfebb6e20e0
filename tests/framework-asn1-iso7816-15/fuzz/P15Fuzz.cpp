// libFuzzer target over the decode guard and the top-level records of the
// cryptographic information module.
#include "framework-asn1-iso7816-15/fuzz/DecodeAll.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    p15fuzz::decodeAll(std::span<const std::uint8_t>(data, size));
    return 0;
}
