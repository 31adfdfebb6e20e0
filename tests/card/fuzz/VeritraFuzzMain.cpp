// libFuzzer target over the maker's card line: its status and key templates and card answers.
#include "card/fuzz/VeritraFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    veritrafuzz::run(data, size);
    return 0;
}
