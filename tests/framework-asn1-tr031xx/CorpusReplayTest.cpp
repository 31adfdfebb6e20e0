// The fuzz entry over the corpus (the fixtures among it), with truncations and flipped octets:
// nothing but the runtime's decode errors or values.
#include <filesystem>

#include "framework-asn1-tr031xx/fuzz/DecodeEid.h"
#include "framework-asn1/Asn1TestUtil.h"

using namespace asn1test;

TEST(EidCorpus, Replay) {
    const std::vector<Bytes> inputs = readDir(dataDir() / "corpus");
    ASSERT_GE(inputs.size(), 8u);
    int accepted = 0;
    for (const Bytes& in : inputs) {
        accepted += eidfuzz::decodeEid(in) > 0;
        for (std::size_t cut = 0; cut < in.size(); cut += 1 + in.size() / 24)
            eidfuzz::decodeEid(std::span<const std::uint8_t>(in.data(), cut));
        for (std::size_t i = 0; i < in.size() && i < 40; ++i) {
            for (std::uint8_t x : {0x01, 0x20, 0x80}) {
                Bytes m = in;
                m[i] ^= x;
                eidfuzz::decodeEid(m);
            }
        }
    }
    // Every seed is some type's valid encoding.
    EXPECT_EQ(accepted, static_cast<int>(inputs.size()));
}
