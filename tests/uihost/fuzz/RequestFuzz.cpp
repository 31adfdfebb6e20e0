// libFuzzer target over the UI host's reading of its request and the writing of its reply.
#include "uihost/fuzz/RequestFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    requestfuzz::readRequest(data, size);
    return 0;
}
