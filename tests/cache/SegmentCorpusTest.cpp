// The segment fuzz entry over its corpus, with every truncation and flipped octets: records
// decode whole or not at all, as the checks foretell, in place as fresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cache/fuzz/SegmentFuzz.h"

TEST(SegmentCorpus, Replay) {
    std::size_t seeds = 0;
    for (const auto& e : std::filesystem::directory_iterator(CORVEX_CACHE_CORPUS)) {
        std::ifstream f(e.path(), std::ios::binary);
        const std::vector<uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ++seeds;
        for (std::size_t cut = 0; cut <= in.size(); ++cut) segmentfuzz::decodeSegments(in.data(), cut);
        for (std::size_t i = 0; i < in.size(); ++i) {
            for (uint8_t x : {0x01, 0x80, 0xFF}) {
                auto m = in;
                m[i] ^= x;
                segmentfuzz::decodeSegments(m.data(), m.size());
            }
        }
    }
    EXPECT_GE(seeds, 5u);
}
