// Replays the secure-channel fuzz corpus and its reproducers through the same entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/SecureChannelFuzz.h"

TEST(SecureChannelFuzz, CorpusReplay) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CORVEX_SECURE_FUZZ_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        // fuzzOne returns 0 whenever it finishes; a failed check inside it traps and ends the
        // whole test process.
        EXPECT_EQ(0, securefuzz::fuzzOne(bytes.data(), bytes.size()));
        ++files;
    }
    // Without this, an empty directory would pass with nothing replayed; 11 entries are the
    // minimum.
    EXPECT_GT(files, 10);
}
