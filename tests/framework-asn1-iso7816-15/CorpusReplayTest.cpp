// Replays the fuzz corpus and mutations of it through every top-level record
// decoder, as the libFuzzer target does (under the sanitizer build this finds
// over-reads and leaks).
#include <gtest/gtest.h>

#include <filesystem>

#include "framework-asn1-iso7816-15/P15TestUtil.h"
#include "framework-asn1-iso7816-15/fuzz/DecodeAll.h"

namespace {

TEST(P15Fuzz, CorpusReplay) {
    std::vector<asn1test::Bytes> inputs;
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(CORVEX_ASN1_DATA) / "corpus")) {
        if (e.is_regular_file()) inputs.push_back(asn1test::readFile(e.path()));
    }
    ASSERT_GT(inputs.size(), 10u);
    int accepted = 0;
    std::size_t runs = 0;
    for (const asn1test::Bytes& in : inputs) {
        accepted += p15fuzz::decodeAll(in) > 0;
        ++runs;
        for (std::size_t cut = 0; cut < in.size(); cut += 1 + in.size() / 32) {
            p15fuzz::decodeAll(std::span<const std::uint8_t>(in.data(), cut));
            ++runs;
        }
        for (std::size_t i = 0; i < in.size() && i < 64; ++i) {
            for (std::uint8_t x : {0x01, 0x20, 0x80, 0xFF}) {
                asn1test::Bytes m = in;
                m[i] ^= x;
                p15fuzz::decodeAll(m);
                ++runs;
            }
        }
    }
    // Every seed of the corpus is a valid record.
    EXPECT_EQ(accepted, static_cast<int>(inputs.size()));
    EXPECT_GT(runs, 1000u);
}

// Inputs of faults found by fuzzing and by review.
TEST(P15Fuzz, Reproducers) {
    const std::vector<asn1test::Bytes> inputs =
        asn1test::readDir(std::filesystem::path(CORVEX_ASN1_DATA) / "reproducers");
    ASSERT_FALSE(inputs.empty());
    for (const asn1test::Bytes& in : inputs) {
        p15fuzz::decodeAll(in);
        for (std::size_t cut = 0; cut < in.size(); ++cut)
            p15fuzz::decodeAll(std::span<const std::uint8_t>(in.data(), cut));
    }
}

}  // namespace
