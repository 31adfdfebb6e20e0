/*
 * Checks the keyed digests against published vectors and then the behaviour around them: names,
 * sizes, key adjustment and streaming. Most tests get their object from Hash::create with a key
 * and use it through the Hash interface; the key adjustment test calls HMac directly. One object
 * serves many messages, because finish, reset and computeHash each return it to the keyed starting
 * state. Expected values are parsed from hex and compared as bytes, so the case of their digits
 * does not matter.
 */
#include "chipcore/framework-crypto/HMac.h"

#include <gtest/gtest.h>

#include "CryptoVectors.h"

using chipcore::core::IntBuffer;
using chipcore::crypto::Hash;
using chipcore::crypto::HMac;
using chipcore::crypto::Sha256;
using chipcore::crypto::Sha512;
using namespace cryptotest;

namespace {

struct MacVector {
    Hash::Algorithm algorithm;
    std::vector<uint8_t> key;
    // Text without a terminator; ascii() turns it into bytes when the vector is used.
    std::string data;
    // Hex of the full, untruncated MAC.
    const char* mac;
};

const std::string kHi = "Hi There";
const std::string kJefe = "what do ya want for nothing?";
// Paired with keys longer than one block: 80 bytes against the 64-byte block of MD5, SHA-1 and
// SHA-256, and 131 bytes, which also exceeds the 128-byte block of SHA-512.
const std::string kLong = "Test Using Larger Than Block-Size Key - Hash Key First";

std::vector<MacVector> vectors() {
    // The key length is part of each vector. The MD5 case has 16 bytes of 0x0b where the others
    // have 20, so the two keys are not interchangeable.
    const std::vector<uint8_t> k20(20, 0x0b), k16(16, 0x0b), jefe = ascii("Jefe");
    const std::vector<uint8_t> aa80(80, 0xaa), aa131(131, 0xaa);
    return {
        // RFC 2202
        {Hash::HMAC_MD5, k16, kHi, "9294727a3638bb1c13f48ef8158bfc9d"},
        {Hash::HMAC_MD5, jefe, kJefe, "750c783e6ab0b503eaa86e310a5db738"},
        {Hash::HMAC_MD5, aa80, kLong, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {Hash::HMAC_SHA1, k20, kHi, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {Hash::HMAC_SHA1, jefe, kJefe, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Hash::HMAC_SHA1, aa80, kLong, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        // RFC 2286
        {Hash::HMAC_RIPEMD160, k20, kHi, "24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668"},
        {Hash::HMAC_RIPEMD160, jefe, kJefe, "dda6c0213a485a9e24f4742064a7f033b43c4069"},
        // RFC 4231 test cases 1, 2 and 6
        {Hash::HMAC_SHA224, k20, kHi, "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
        {Hash::HMAC_SHA256, k20, kHi, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {Hash::HMAC_SHA384, k20, kHi,
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {Hash::HMAC_SHA512, k20, kHi,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
         "be9d914eeb61f1702e696c203a126854"},
        {Hash::HMAC_SHA256, jefe, kJefe, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Hash::HMAC_SHA512, jefe, kJefe,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
         "caeab1a34d4a6b4b636e070a38bce737"},
        {Hash::HMAC_SHA256, aa131, kLong, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Hash::HMAC_SHA512, aa131, kLong,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
         "95e64f73f63f0aec8b915a985d786598"},
        // Empty key: K' is one block of zeros.
        {Hash::HMAC_SHA256, {}, "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
}

}  // namespace

TEST(HMac, KnownAnswers) {
    for (const auto& v : vectors()) {
        // The trace names the algorithm by its enum number and adds the key, which together
        // identify the failing row.
        SCOPED_TRACE(std::to_string(v.algorithm) + " key " + hex(v.key));
        // For the row with the empty key the length is 0 and data() may be null, so create has to
        // accept a key without any bytes.
        auto mac = Hash::create(v.algorithm, v.key.data(), v.key.size());
        ASSERT_TRUE(mac);
        EXPECT_EQ(mac->computeHash(ascii(v.data)), hx(v.mac));
        // Again on the same object: computeHash restarts with the same key.
        EXPECT_EQ(mac->computeHash(ascii(v.data)), hx(v.mac));
    }
}

TEST(HMac, NamesAndSizes) {
    // Name and size depend on the algorithm alone, so any key will do here.
    const uint8_t key[16] = {};
    const struct {
        Hash::Algorithm a;
        const char* name;
        size_t size;
    } table[] = {
        {Hash::HMAC_SHA1, "HMAC-SHA-1", 20},     {Hash::HMAC_SHA224, "HMAC-SHA-224", 28},
        {Hash::HMAC_SHA256, "HMAC-SHA-256", 32}, {Hash::HMAC_SHA384, "HMAC-SHA-384", 48},
        {Hash::HMAC_SHA512, "HMAC-SHA-512", 64}, {Hash::HMAC_MD5, "HMAC-MD5", 16},
        {Hash::HMAC_MD4, "HMAC-MD4", 16},        {Hash::HMAC_RIPEMD160, "HMAC-RIPEMD-160", 20},
    };
    for (const auto& t : table) {
        auto mac = Hash::create(t.a, key, sizeof key);
        ASSERT_TRUE(mac);
        EXPECT_EQ(mac->name(), t.name);
        EXPECT_EQ(mac->size(), t.size);
        // size() counts bytes and hashSizeInBits() counts bits; both are those of the underlying
        // digest, for example 20 and 160 for SHA-1.
        EXPECT_EQ(mac->hashSizeInBits(), 8 * t.size);
    }
}

TEST(HMac, KeyAdjustmentAtTheBlockBoundary) {
    // A key of exactly B bytes is used as it is; one byte more is hashed.
    const std::vector<uint8_t> k64(64, 0x5a), k65(65, 0x5a);
    // 64 bytes fill the SHA-256 block exactly, so the key must come back unchanged. Hashing it
    // already at this length would change the MAC for every key of one block.
    EXPECT_EQ(HMac<Sha256>::adjustedKey(k64.data(), k64.size()).data(), k64);
    auto adjusted = HMac<Sha256>::adjustedKey(k65.data(), k65.size()).data();
    ASSERT_EQ(adjusted.size(), 64u);
    std::vector<uint8_t> expected = Hash::SHA256(k65);
    // The 32-byte digest of the long key is filled with zeros up to the block: 32 + 32 = 64 bytes.
    expected.resize(64, 0);
    EXPECT_EQ(adjusted, expected);

    const std::vector<uint8_t> k129(129, 0x5a);
    auto adjusted512 = HMac<Sha512>::adjustedKey(k129.data(), k129.size()).data();
    // SHA-512 works on blocks of 128 bytes, so the limit moves with the digest: 129 is the first
    // length that is hashed, and its digest takes up the first 64 bytes.
    ASSERT_EQ(adjusted512.size(), 128u);
    EXPECT_EQ(std::vector<uint8_t>(adjusted512.begin(), adjusted512.begin() + 64), Hash::SHA512(k129));
}

TEST(HMac, StreamingMatchesOneShotAndFinishRestarts) {
    const std::vector<uint8_t> key(20, 0x0b);
    auto mac = Hash::create(Hash::HMAC_SHA256, key.data(), key.size());
    mac->insert(ascii("Hi"));
    // The three inserts go through the vector, pointer and buffer overloads. The explicit length 3
    // keeps the terminating zero of the literal out of the message.
    mac->insert(reinterpret_cast<const uint8_t*>(" Th"), 3);
    mac->insert(IntBuffer<uint8_t>(ascii("ere")));
    // finish writes through a bare pointer, so the caller must provide size() bytes, 32 for
    // SHA-256.
    std::vector<uint8_t> out(32);
    mac->finish(out.data());
    EXPECT_EQ(out, hx("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"));

    // A second finish at once is the MAC of the empty message.
    mac->finish(out.data());
    // The expected value comes from the same object. That works because finish has already
    // restarted it, and computeHash begins afresh in any case.
    EXPECT_EQ(out, mac->computeHash(std::vector<uint8_t>()));

    // reset drops what was inserted.
    mac->insert(ascii("junk"));
    // reset discards the message but keeps the key; if it lost the key as well, the known MAC
    // below would not come out.
    mac->reset();
    mac->insert(ascii(kHi));
    mac->finish(out.data());
    EXPECT_EQ(out, hx("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"));
}
