// libFuzzer target over the decoders of the IAS-ECC family.
#include "card-iasecc/fuzz/IasSdoFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (!iasfuzz::run(data, size)) __builtin_trap();
    return 0;
}
