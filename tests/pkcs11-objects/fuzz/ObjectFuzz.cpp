/*
 * Passes each libFuzzer input on to objfuzz::feed and returns 0.
 */
#include "pkcs11-objects/fuzz/ObjectFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    objfuzz::feed(data, size);
    return 0;
}
