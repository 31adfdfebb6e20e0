// The fuzz entry over the corpus, the certificate fixtures and the system roots,
// with truncations and flipped octets: nothing but the runtime's decode errors.
#include <openssl/pem.h>

#include "NamesTestUtil.h"
#include "framework-asn1-names/fuzz/DecodeNames.h"

using namespace asn1test;

TEST(NamesCorpus, Replay) {
    std::vector<Bytes> inputs;
    std::vector<std::string> names;
    for (const auto& dir : {dataDir(), dataDir() / "corpus"}) {
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            if (!e.is_regular_file()) continue;
            inputs.push_back(readFile(e.path()));
            names.push_back(e.path().filename());
        }
    }
    ASSERT_GT(inputs.size(), 15u);
    int accepted = 0;
    std::string unaccepted;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const Bytes& in = inputs[k];
        const int n = asn1namesfuzz::decodeNames(in);
        accepted += n;
        if (n == 0) unaccepted += names[k] + " ";
        for (std::size_t cut = 0; cut < in.size(); cut += 1 + in.size() / 24) {
            asn1namesfuzz::decodeNames(std::span<const std::uint8_t>(in.data(), cut));
        }
        for (std::size_t i = 0; i < in.size() && i < 40; ++i) {
            for (std::uint8_t x : {0x01, 0x20, 0x80}) {
                Bytes m = in;
                m[i] ^= x;
                asn1namesfuzz::decodeNames(m);
            }
        }
    }
    // Every fixture is some type's valid encoding.
    EXPECT_EQ(unaccepted, "");
    EXPECT_GE(accepted, static_cast<int>(inputs.size()));
}

// Inputs of faults found by fuzzing and by review: nothing but decode errors or values.
TEST(NamesCorpus, Reproducers) {
    const std::vector<Bytes> inputs = readDir(dataDir() / "reproducers");
    ASSERT_FALSE(inputs.empty());
    for (const Bytes& in : inputs) {
        asn1namesfuzz::decodeNames(in);
        for (std::size_t cut = 0; cut < in.size(); ++cut)
            asn1namesfuzz::decodeNames(std::span<const std::uint8_t>(in.data(), cut));
    }
}
