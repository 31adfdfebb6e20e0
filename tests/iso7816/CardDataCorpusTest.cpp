// The card-data fuzz entries over their corpora, with truncations and flipped octets: the
// parsers return a value or nothing and read nothing outside the input.
#include <gtest/gtest.h>

#include "FuzzCorpus.h"
#include "iso7816/fuzz/CardDataFuzz.h"

namespace {

template <class F>
void replay(const char* dir, F parse) {
    const auto inputs = fuzzcorpus::read(std::filesystem::path(CORVEX_ISO7816_DATA) / dir);
    ASSERT_GE(inputs.size(), 5u) << dir;
    for (const auto& in : inputs) fuzzcorpus::damage(in, parse, in.size());
}

TEST(CardDataCorpus, Records) {
    replay("records-corpus", carddatafuzz::parseRecords);
}

TEST(CardDataCorpus, AnswersToReset) {
    replay("atr-corpus", carddatafuzz::parseAtr);
}

}  // namespace
