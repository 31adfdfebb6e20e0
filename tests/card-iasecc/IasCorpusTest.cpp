// The committed corpus of the family's fuzz target, replayed with every truncation and a few
// damaged copies of each input.
#include <gtest/gtest.h>

#include "FuzzCorpus.h"
#include "card-iasecc/fuzz/IasSdoFuzz.h"

TEST(IasSdoCorpus, Replays) {
    const auto inputs = fuzzcorpus::read(CORVEX_IASECC_CORPUS);
    ASSERT_FALSE(inputs.empty());
    for (const auto& in : inputs) {
        EXPECT_TRUE(iasfuzz::run(in.data(), in.size()));
        fuzzcorpus::damage(in, [](const uint8_t* p, std::size_t n) { EXPECT_TRUE(iasfuzz::run(p, n)); });
    }
}
