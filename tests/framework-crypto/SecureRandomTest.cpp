#include "chipcore/framework-crypto/SecureRandom.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using chipcore::crypto::SecureRandom;

TEST(SecureRandom, GeneratesRequestedLengthAndFreshBytes) {
    EXPECT_TRUE(SecureRandom::generate(0).empty());
    auto a = SecureRandom::generate(32);
    auto b = SecureRandom::generate(32);
    ASSERT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);

    uint8_t raw[16] = {};
    SecureRandom::generate(raw, 0);  // asks for nothing
    SecureRandom::generate(raw, sizeof raw);
    EXPECT_NE(std::string(reinterpret_cast<char*>(raw), sizeof raw), std::string(sizeof raw, '\0'));
}

TEST(SecureRandom, RandomStringUsesOnlyTheAlphabet) {
    const std::string alphabet = "123456789BCDFGHJKLMNPQRSTVWXZbcdfghjklmnpqrstvwxz";
    EXPECT_EQ(SecureRandom::generateRandomString(0).size(), 32u);
    EXPECT_EQ(SecureRandom::generateRandomString(5).size(), 5u);
    std::set<char> seen;
    const std::string s = SecureRandom::generateRandomString(4000);
    for (char c : s) {
        ASSERT_NE(alphabet.find(c), std::string::npos) << c;
        seen.insert(c);
    }
    // 4000 uniform draws over 49 characters reach every one of them.
    EXPECT_EQ(seen.size(), alphabet.size());
}

TEST(SecureRandom, RandomStringsAreNotRepeated) {
    // Strings made in the same second must differ: the source is not seeded
    // from the clock.
    std::set<std::string> all;
    for (int i = 0; i < 50; ++i) all.insert(SecureRandom::generateRandomString(16));
    EXPECT_EQ(all.size(), 50u);
}

TEST(SecureRandom, KernelSourceFillsWholeBuffersOfAnyLength) {
    // Above 256 bytes getrandom may give a part: the rest is read as well.
    for (size_t n : {size_t{1}, size_t{8}, size_t{256}, size_t{4096}}) {
        std::string a(n, '\0'), b(n, '\0');
        SecureRandom::generateFromKernel(reinterpret_cast<uint8_t*>(a.data()), n);
        SecureRandom::generateFromKernel(reinterpret_cast<uint8_t*>(b.data()), n);
        // Two single bytes are equal one time in 256: those are judged over many draws below.
        if (n >= 8) {
            EXPECT_NE(a, b) << n;
        }
        // No zero tail left unfilled: the last 8 bytes are random too.
        if (n >= 8) {
            EXPECT_NE(a.substr(n - 8), std::string(8, '\0')) << n;
        }
    }
    // 64 single bytes all alike: one time in 256^63 from a working source.
    std::string bytes(64, '\0');
    for (char& c : bytes) SecureRandom::generateFromKernel(reinterpret_cast<uint8_t*>(&c), 1);
    EXPECT_NE(bytes, std::string(64, bytes[0]));
    SecureRandom::generateFromKernel(nullptr, 0);  // asks for nothing
}
