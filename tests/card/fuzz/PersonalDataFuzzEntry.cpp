// libFuzzer target over the personal-data groups; the corpus replay of test-card calls run().
#include "card/fuzz/PersonalDataFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    personalfuzz::run(data, size);
    return 0;
}
