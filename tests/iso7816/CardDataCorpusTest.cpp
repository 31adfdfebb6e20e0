// The card-data fuzz entries over their corpora, with truncations and flipped octets: the
// parsers return a value or nothing and read nothing outside the input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "iso7816/fuzz/CardDataFuzz.h"

namespace {

std::vector<std::vector<uint8_t>> corpus(const char* dir) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(CORVEX_ISO7816_DATA) / dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

template <class F>
void replay(const char* dir, F parse) {
    const auto inputs = corpus(dir);
    ASSERT_GE(inputs.size(), 5u) << dir;
    for (const auto& in : inputs) {
        for (std::size_t cut = 0; cut <= in.size(); ++cut) parse(in.data(), cut);
        for (std::size_t i = 0; i < in.size(); ++i) {
            for (uint8_t x : {0x01, 0x20, 0x80, 0xFF}) {
                auto m = in;
                m[i] ^= x;
                parse(m.data(), m.size());
            }
        }
    }
}

TEST(CardDataCorpus, Records) {
    replay("records-corpus", carddatafuzz::parseRecords);
}

TEST(CardDataCorpus, AnswersToReset) {
    replay("atr-corpus", carddatafuzz::parseAtr);
}

}  // namespace
