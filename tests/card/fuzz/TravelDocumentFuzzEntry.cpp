// libFuzzer target over the travel-document families; the corpus replay of test-card calls run().
#include "card/fuzz/TravelDocumentFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    travelfuzz::run(data, size);
    return 0;
}
