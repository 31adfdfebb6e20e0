// libFuzzer target over the card record parsers.
#include "iso7816/fuzz/CardDataFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    carddatafuzz::parseRecords(data, size);
    return 0;
}
