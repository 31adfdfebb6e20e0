// Replays the committed fuzz corpus through the decoders (under the sanitizers in that build).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "iso7816-tlv/fuzz/TlvFuzz.h"

TEST(TlvCorpus, EveryInputDecodesWithinItsBytes) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CORVEX_TLV_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        tlvfuzz::parseAll(bytes.data(), bytes.size());
        // every prefix as well: cut-off card answers
        for (std::size_t n = 0; n < bytes.size(); ++n) tlvfuzz::parseAll(bytes.data(), n);
        ++count;
    }
    EXPECT_GE(count, 10u);
}
