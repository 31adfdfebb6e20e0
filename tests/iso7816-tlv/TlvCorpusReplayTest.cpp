// Replays the committed fuzz corpus through the decoders (under the sanitizers in that build).
#include <gtest/gtest.h>

#include "FuzzCorpus.h"
#include "iso7816-tlv/fuzz/TlvFuzz.h"

TEST(TlvCorpus, EveryInputDecodesWithinItsBytes) {
    const auto inputs = fuzzcorpus::read(CORVEX_TLV_CORPUS);
    for (const auto& bytes : inputs) {
        // the whole input and every prefix: cut-off card answers
        for (std::size_t n = 0; n <= bytes.size(); ++n) tlvfuzz::parseAll(bytes.data(), n);
    }
    EXPECT_GE(inputs.size(), 10u);
}
