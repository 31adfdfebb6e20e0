// libFuzzer target over the helpers that read directory files into the data model.
#include "asn1/fuzz/MappingFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mapfuzz::runAll(std::span<const std::uint8_t>(data, size));
    return 0;
}
