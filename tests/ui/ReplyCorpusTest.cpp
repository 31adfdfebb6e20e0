// The reply fuzz entry over its corpus, with every truncation and flipped octets: frames and
// replies are taken whole or refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ui/fuzz/ReplyFuzz.h"

TEST(ReplyCorpus, Replay) {
    std::size_t seeds = 0;
    for (const auto& e : std::filesystem::directory_iterator(CORVEX_UI_CORPUS)) {
        std::ifstream f(e.path(), std::ios::binary);
        const std::vector<uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ++seeds;
        for (std::size_t cut = 0; cut <= in.size(); ++cut) replyfuzz::readReplies(in.data(), cut);
        for (std::size_t i = 0; i < in.size() && i < 64; ++i) {
            for (uint8_t x : {0x01, 0x80, 0xFF}) {
                auto m = in;
                m[i] ^= x;
                replyfuzz::readReplies(m.data(), m.size());
            }
        }
    }
    EXPECT_GE(seeds, 3u);
}
