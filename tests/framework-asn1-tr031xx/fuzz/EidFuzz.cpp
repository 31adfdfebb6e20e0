// libFuzzer target over the decode guard, the eID security infos and the data groups.
#include "framework-asn1-tr031xx/fuzz/DecodeEid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    eidfuzz::decodeEid(std::span<const std::uint8_t>(data, size));
    return 0;
}
