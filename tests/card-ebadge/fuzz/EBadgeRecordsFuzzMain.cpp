// libFuzzer target over the e-Badge records.
#include "card-ebadge/fuzz/EBadgeRecordsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ebadgefuzz::run(data, size);
    return 0;
}
