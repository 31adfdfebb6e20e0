/*
 * Tests the CMAC classes behind the Hash interface against published AES and triple-DES values,
 * and checks which algorithm values the keyed Hash::create serves. Messages are cut from one
 * shared text and sent through computeHash in one call or through insert and finish in pieces,
 * with the same result expected. A key of the wrong length is refused when the object is created,
 * not at first use. After finish or reset the object keeps its key and is ready for a new message.
 */
#include "chipcore/framework-crypto/Cmac.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "CryptoVectors.h"

using chipcore::core::IntBuffer;
using chipcore::crypto::Aes128Cmac;
using chipcore::crypto::Hash;
using namespace cryptotest;

namespace {

const std::string kM64 =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";

// Gives a prefix of the 64-byte text. n must not exceed 64, because resize would then append zero
// bytes that are not part of the published message.
std::vector<uint8_t> message(size_t n) {
    auto m = hx(kM64);
    m.resize(n);
    return m;
}

// The length is in bytes and chosen around the block size, because CMAC treats a full last block
// differently from a partial or empty one. For AES, 16 and 64 end on a block while 0 and 40 don't;
// for triple DES, with 8-byte blocks, 8 and 32 do while 0 and 20 don't.
struct CmacVector {
    Hash::Algorithm algorithm;
    const char* key;
    size_t length;
    const char* mac;
};

// NIST SP 800-38B examples (RFC 4493 for AES-128); the messages are prefixes
// of the SP 800-38A plaintext.
const CmacVector kVectors[] = {
    {Hash::MAC_AES128_CMAC, "2b7e151628aed2a6abf7158809cf4f3c", 0, "bb1d6929e95937287fa37d129b756746"},
    {Hash::MAC_AES128_CMAC, "2b7e151628aed2a6abf7158809cf4f3c", 16, "070a16b46b4d4144f79bdd9dd04a287c"},
    {Hash::MAC_AES128_CMAC, "2b7e151628aed2a6abf7158809cf4f3c", 40, "dfa66747de9ae63030ca32611497c827"},
    {Hash::MAC_AES128_CMAC, "2b7e151628aed2a6abf7158809cf4f3c", 64, "51f0bebf7e3b9d92fc49741779363cfe"},
    {Hash::MAC_AES192_CMAC, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 0,
     "d17ddf46adaacde531cac483de7a9367"},
    {Hash::MAC_AES192_CMAC, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 16,
     "9e99a7bf31e710900662f65e617c5184"},
    {Hash::MAC_AES192_CMAC, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 40,
     "8a1de5be2eb31aad089a82e6ee908b0e"},
    {Hash::MAC_AES192_CMAC, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 64,
     "a1d5df0eed790f794d77589659f39a11"},
    {Hash::MAC_AES256_CMAC, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 0,
     "028962f61b7bf89efc6b551f4667d983"},
    {Hash::MAC_AES256_CMAC, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 16,
     "28a7023f452e8f82bd4bf28d8c37c35c"},
    {Hash::MAC_AES256_CMAC, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 40,
     "aaf3d8f1de5640c232f5b169b9c911e6"},
    {Hash::MAC_AES256_CMAC, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 64,
     "e1992190549f6ed5696a2c056c315410"},
    // Three-key TDEA
    {Hash::MAC_DES3_CMAC, "8aa83bf8cbda1062 0bc1bf19fbb6cd58 bc313d4a371ca8b5", 0, "b7a688e122ffaf95"},
    {Hash::MAC_DES3_CMAC, "8aa83bf8cbda1062 0bc1bf19fbb6cd58 bc313d4a371ca8b5", 8, "8e8f293136283797"},
    {Hash::MAC_DES3_CMAC, "8aa83bf8cbda1062 0bc1bf19fbb6cd58 bc313d4a371ca8b5", 20, "743ddbe0ce2dc2ed"},
    {Hash::MAC_DES3_CMAC, "8aa83bf8cbda1062 0bc1bf19fbb6cd58 bc313d4a371ca8b5", 32, "33e6b1092400eae5"},
    // Two-key TDEA (key 3 = key 1)
    {Hash::MAC_DES3_CMAC, "4cf15134a2850dd5 8a3d10ba80570d38", 0, "bd2ebf9a3ba00361"},
    {Hash::MAC_DES3_CMAC, "4cf15134a2850dd5 8a3d10ba80570d38", 8, "4ff2ab813c53ce83"},
    {Hash::MAC_DES3_CMAC, "4cf15134a2850dd5 8a3d10ba80570d38", 20, "62dd1b471902bd4e"},
    {Hash::MAC_DES3_CMAC, "4cf15134a2850dd5 8a3d10ba80570d38", 32, "31b1e431dabc4eb8"},
};

}  // namespace

TEST(Cmac, KnownAnswers) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(std::string(v.key) + " / " + std::to_string(v.length));
        const auto key = hx(v.key);
        auto mac = Hash::create(v.algorithm, key.data(), key.size());
        ASSERT_TRUE(mac);
        EXPECT_EQ(mac->computeHash(message(v.length)), hx(v.mac));
        // The second call on the same object shows that computeHash starts afresh and keeps
        // nothing of the first message.
        EXPECT_EQ(mac->computeHash(message(v.length)), hx(v.mac));

        // Streamed in uneven pieces, through the buffer-keyed factory.
        auto streamed = Hash::create(v.algorithm, IntBuffer<uint8_t>(key));
        const auto m = message(v.length);
        // Pieces of 7 bytes straddle the 8- and 16-byte block boundaries, so partial blocks have
        // to be buffered between calls; 40 bytes arrive as five pieces of 7 and one of 5. For
        // length 0 the loop never runs and finish works without a single insert.
        for (size_t i = 0; i < m.size(); i += 7)
            streamed->insert(m.data() + i, std::min<size_t>(7, m.size() - i));
        // finish gets a bare pointer and no length, so the buffer must already hold size() bytes.
        std::vector<uint8_t> out(streamed->size());
        streamed->finish(out.data());
        EXPECT_EQ(out, hx(v.mac));
    }
}

TEST(Cmac, NamesSizesAndKeyChecks) {
    const std::vector<uint8_t> k16(16, 1), k24(24, 1), k32(32, 1), k8(8, 1);
    auto des = Hash::create(Hash::MAC_DES3_CMAC, k16.data(), k16.size());
    EXPECT_EQ(des->name(), "DES3-CMAC");
    EXPECT_EQ(des->size(), 8u);
    // The same quantity in two units: 8 bytes are 64 bits.
    EXPECT_EQ(des->hashSizeInBits(), 64u);
    auto aes = Hash::create(Hash::MAC_AES128_CMAC, k16.data(), k16.size());
    EXPECT_EQ(aes->name(), "AES-128-CMAC");
    EXPECT_EQ(aes->size(), 16u);
    EXPECT_EQ(Hash::create(Hash::MAC_AES192_CMAC, k24.data(), k24.size())->name(), "AES-192-CMAC");
    EXPECT_EQ(Hash::create(Hash::MAC_AES256_CMAC, k32.data(), k32.size())->name(), "AES-256-CMAC");

    // Expects creation itself to throw. ADD_FAILURE is reached only if the key was accepted; it
    // records the failure and lets the test go on. The text must match exactly, which ties each
    // error to its class.
    auto throwsWith = [](Hash::Algorithm a, const std::vector<uint8_t>& k, const std::string& text) {
        try {
            Hash::create(a, k.data(), k.size());
            ADD_FAILURE() << "no exception for " << a << " with " << k.size() << " bytes";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), text);
        }
    };
    // Triple DES takes 16 or 24 bytes. 8 is too short, and 32 is refused rather than cut down.
    throwsWith(Hash::MAC_DES3_CMAC, k8, "DesCmac EVP_DigestSignInit error");
    throwsWith(Hash::MAC_DES3_CMAC, k32, "DesCmac EVP_DigestSignInit error");
    // 24 bytes would be a valid AES key, but not for this class: the algorithm value fixes the
    // length, and the key's length never selects another AES size.
    throwsWith(Hash::MAC_AES128_CMAC, k24, "Aes128Cmac EVP_DigestSignInit error");
    throwsWith(Hash::MAC_AES192_CMAC, k16, "Aes192Cmac EVP_DigestSignInit error");
    throwsWith(Hash::MAC_AES256_CMAC, k16, "Aes256Cmac EVP_DigestSignInit error");
    throwsWith(Hash::MAC_AES128_CMAC, {}, "Aes128Cmac EVP_DigestSignInit error");
    // The constructor that takes a buffer applies the same length check when it is called without
    // the factory.
    EXPECT_THROW(Aes128Cmac(IntBuffer<uint8_t>(k32)), std::runtime_error);
}

TEST(Cmac, FinishRestartsWithTheSameKey) {
    const auto key = hx("2b7e151628aed2a6abf7158809cf4f3c");
    Aes128Cmac mac(key.data(), key.size());
    std::vector<uint8_t> out(16);
    mac.insert(message(16));
    mac.finish(out.data());
    EXPECT_EQ(out, hx("070a16b46b4d4144f79bdd9dd04a287c"));
    // Nothing was inserted since the last finish, so this must be the MAC of the empty message;
    // leftovers of the 16 bytes would change it.
    mac.finish(out.data());
    EXPECT_EQ(out, hx("bb1d6929e95937287fa37d129b756746"));
    mac.insert(message(40));
    // Discards the 40 bytes but not the key. Without it the result would cover 40 + 64 = 104 bytes
    // and miss the 64-byte answer.
    mac.reset();
    mac.insert(message(64));
    mac.finish(out.data());
    EXPECT_EQ(out, hx("51f0bebf7e3b9d92fc49741779363cfe"));
}

TEST(KeyedHashFactory, ServesOnlyTheMacValues) {
    const std::vector<uint8_t> key(16, 0x42);
    // Values from 0 to 11 give an empty pointer even with a usable key, and so do the values past
    // 25 in the next loop. What is served is the closed range 12 to 25.
    for (int a = 0; a <= 11; ++a)
        EXPECT_FALSE(Hash::create(static_cast<Hash::Algorithm>(a), key.data(), key.size())) << a;
    for (int a : {26, 27, 100})
        EXPECT_FALSE(Hash::create(static_cast<Hash::Algorithm>(a), IntBuffer<uint8_t>(key))) << a;
    for (int a = 12; a <= 25; ++a) {
        // Only the AES-192 and AES-256 CMACs need a length of their own. 16 bytes suit the rest of
        // the range, including triple DES in its two-key form.
        const std::vector<uint8_t> k(a == Hash::MAC_AES192_CMAC   ? 24
                                     : a == Hash::MAC_AES256_CMAC ? 32
                                                                  : 16,
                                     0x42);
        auto p = Hash::create(static_cast<Hash::Algorithm>(a), k.data(), k.size());
        auto b = Hash::create(static_cast<Hash::Algorithm>(a), IntBuffer<uint8_t>(k));
        ASSERT_TRUE(p && b) << a;
        // Both overloads received the same key, so different results would mean that one of them
        // passes it on wrongly.
        EXPECT_EQ(p->computeHash(ascii("same data")), b->computeHash(ascii("same data"))) << a;
    }
    // An empty buffer is no key at all: HMAC takes it, CMAC refuses it.
    EXPECT_TRUE(Hash::create(Hash::HMAC_SHA1, IntBuffer<uint8_t>()));
    EXPECT_THROW(Hash::create(Hash::MAC_AES128_CMAC, IntBuffer<uint8_t>()), std::runtime_error);
}
