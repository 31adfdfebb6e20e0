// The segment fuzz entry over its corpus, with every truncation and flipped octets: records
// decode whole or not at all, as the checks foretell, in place as fresh.
#include <gtest/gtest.h>

#include "FuzzCorpus.h"
#include "cache/fuzz/SegmentFuzz.h"

TEST(SegmentCorpus, Replay) {
    const auto inputs = fuzzcorpus::read(CORVEX_CACHE_CORPUS);
    EXPECT_GE(inputs.size(), 5u);
    for (const auto& in : inputs) fuzzcorpus::damage(in, segmentfuzz::decodeSegments);
}
