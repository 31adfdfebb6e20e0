// Replays the committed fuzz corpus of PIV card answers, whole, cut short and with damaged bytes
// (under the sanitizers in that build).
#include <gtest/gtest.h>

#include "FuzzCorpus.h"
#include "card-piv/fuzz/PivAnswersFuzz.h"

TEST(PivAnswersCorpus, EveryInputEndsWithinItsAnswers) {
    const auto inputs = fuzzcorpus::read(CORVEX_PIV_CORPUS);
    for (const auto& bytes : inputs) fuzzcorpus::damage(bytes, pivfuzz::run, 24);
    EXPECT_GE(inputs.size(), 10u);
}
