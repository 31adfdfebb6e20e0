// Replays the committed fuzz corpus of card answers (under the sanitizers in that build).
#include <gtest/gtest.h>

#include "FuzzCorpus.h"
#include "card/fuzz/CardAnswersFuzz.h"

TEST(CardAnswersCorpus, EveryInputEndsWithinItsAnswers) {
    const auto inputs = fuzzcorpus::read(CORVEX_CARD_CORPUS);
    for (const auto& bytes : inputs) cardfuzz::run(bytes.data(), bytes.size());
    EXPECT_GE(inputs.size(), 10u);
}
