// libFuzzer target over the decode guard and the generated types.
#include "framework-asn1/fuzz/DecodeAll.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    asn1fuzz::decodeAll(std::span<const std::uint8_t>(data, size));
    return 0;
}
