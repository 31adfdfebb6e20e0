// Replays the fuzz corpus, the card image's files and mutations of them
// through the directory-file readers and rewriters, as the libFuzzer target
// does (under the sanitizer build this finds over-reads and leaks).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "asn1/P15ObjectImage.h"
#include "asn1/fuzz/MappingFuzz.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(MappingFuzz, CorpusReplay) {
    std::vector<Bytes> inputs = {p15image::efDir(), p15image::efOd(), p15image::tokenInfo(false),
                                 p15image::tokenInfo(true), p15image::aod(),
                                 p15image::prkd(), p15image::pukd(), p15image::skd(), p15image::cd(), p15image::dcod(),
                                 p15image::fileSystem()};
    for (const auto& e : std::filesystem::directory_iterator(CORVEX_ASN1_MAP_CORPUS)) {
        if (e.is_regular_file()) inputs.push_back(readFile(e.path()));
    }
    ASSERT_GT(inputs.size(), 11u);
    std::size_t runs = 0;
    for (const Bytes& in : inputs) {
        mapfuzz::runAll(in);
        ++runs;
        for (std::size_t cut = 0; cut < in.size(); cut += 1 + in.size() / 16) {
            mapfuzz::runAll(std::span<const uint8_t>(in.data(), cut));
            ++runs;
        }
        for (std::size_t i = 0; i < in.size() && i < 48; ++i) {
            for (uint8_t x : {0x01, 0x80, 0xFF}) {
                Bytes m = in;
                m[i] ^= x;
                mapfuzz::runAll(m);
                ++runs;
            }
        }
    }
    EXPECT_GT(runs, 500u);
}

}  // namespace
