// Replays the committed fuzz corpus of card answers (under the sanitizers in that build).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "card/fuzz/CardAnswersFuzz.h"

TEST(CardAnswersCorpus, EveryInputEndsWithinItsAnswers) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CORVEX_CARD_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        cardfuzz::run(bytes.data(), bytes.size());
        ++count;
    }
    EXPECT_GE(count, 10u);
}
