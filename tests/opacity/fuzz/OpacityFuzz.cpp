/*
 * Hands each fuzzer input unchanged to fuzzOne and returns its result.
 */
#include "OpacityFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return opacityfuzz::fuzzOne(data, size);
}
