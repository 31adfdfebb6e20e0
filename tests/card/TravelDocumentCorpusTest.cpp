// Replays the committed fuzz corpus of the travel-document families (under the sanitizers in
// that build), each input also damaged.
#include <gtest/gtest.h>

#include "FuzzCorpus.h"
#include "card/fuzz/TravelDocumentFuzz.h"

TEST(TravelDocumentCorpus, EveryInputEndsWithinItsAnswers) {
    const auto inputs = fuzzcorpus::read(CORVEX_TRAVEL_CORPUS);
    for (const auto& bytes : inputs) fuzzcorpus::damage(bytes, travelfuzz::run, 16);
    EXPECT_GE(inputs.size(), 6u);
}
