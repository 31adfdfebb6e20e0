// libFuzzer target over the decoding of the shared-cache segments.
#include "cache/fuzz/SegmentFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    segmentfuzz::decodeSegments(data, size);
    return 0;
}
