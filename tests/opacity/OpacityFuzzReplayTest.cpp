// Replays the OPACITY fuzz corpus and its reproducers through the same entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/OpacityFuzz.h"

// Feeds each entry of the corpus directory, read whole as binary, to fuzzOne and expects 0 back.
TEST(OpacityFuzz, CorpusReplay) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CORVEX_OPACITY_FUZZ_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(0, opacityfuzz::fuzzOne(bytes.data(), bytes.size()));
        ++files;
    }
    // Fewer than four entries fail the test, so an empty corpus cannot pass for a clean replay.
    EXPECT_GE(files, 4);
}
