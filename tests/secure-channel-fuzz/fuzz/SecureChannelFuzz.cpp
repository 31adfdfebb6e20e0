/*
 * Hands each libFuzzer input unchanged to fuzzOne, whose result it returns.
 */
#include "SecureChannelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return securefuzz::fuzzOne(data, size);
}
