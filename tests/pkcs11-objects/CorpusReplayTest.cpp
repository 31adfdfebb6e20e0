// Replays the committed fuzz corpus through the object classes (under the
// sanitizers in that build).
#include <gtest/gtest.h>

#include "FuzzCorpus.h"
#include "pkcs11-objects/fuzz/ObjectFuzz.h"

TEST(ObjectCorpus, EveryInputIsHandled) {
    const auto inputs = fuzzcorpus::read(CORVEX_OBJECT_CORPUS);
    for (const auto& bytes : inputs) objfuzz::feed(bytes.data(), bytes.size());
    EXPECT_GE(inputs.size(), 6u);
}
