// libFuzzer target over the answers of PIV cards.
#include "card-piv/fuzz/PivAnswersFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    pivfuzz::run(data, size);
    return 0;
}
