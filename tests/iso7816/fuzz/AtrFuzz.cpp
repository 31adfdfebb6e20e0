// libFuzzer target over the answer-to-reset walk and the card analyser.
#include "iso7816/fuzz/CardDataFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    carddatafuzz::parseAtr(data, size);
    return 0;
}
