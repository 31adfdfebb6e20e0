// libFuzzer target over the decode guard and the certificate, name, address
// and directory-attribute types.
#include "framework-asn1-names/fuzz/DecodeNames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    asn1namesfuzz::decodeNames(std::span<const std::uint8_t>(data, size));
    return 0;
}
