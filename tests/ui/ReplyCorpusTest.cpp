// The reply fuzz entry over its corpus, with every truncation and flipped octets: frames and
// replies are taken whole or refused.
#include <gtest/gtest.h>

#include "FuzzCorpus.h"
#include "ui/fuzz/ReplyFuzz.h"

TEST(ReplyCorpus, Replay) {
    const auto inputs = fuzzcorpus::read(CORVEX_UI_CORPUS);
    EXPECT_GE(inputs.size(), 3u);
    for (const auto& in : inputs) fuzzcorpus::damage(in, replyfuzz::readReplies);
}
