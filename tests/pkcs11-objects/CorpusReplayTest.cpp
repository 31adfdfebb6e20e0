// Replays the committed fuzz corpus through the object classes (under the
// sanitizers in that build).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "pkcs11-objects/fuzz/ObjectFuzz.h"

TEST(ObjectCorpus, EveryInputIsHandled) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CORVEX_OBJECT_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        objfuzz::feed(bytes.data(), bytes.size());
        ++count;
    }
    EXPECT_GE(count, 6u);
}
