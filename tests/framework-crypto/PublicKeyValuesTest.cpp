/*
 * Checks the decoded values of public keys against the key classes reading the same encodings.
 * Keys enter either as encoded key information or as separate parts, and both ways must lead to
 * the same values. Input that makes no key still gives an object to ask, one whose type is None,
 * so the tests dereference the result without a null check.
 */
#include "chipcore/framework-crypto/PublicKeyValues.h"

#include <gtest/gtest.h>

#include "CryptoFixtures.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/RSAKey.h"

using namespace chipcore::crypto;
using namespace cryptotest;

namespace {

// Copies a key class buffer into a vector, the form in which the decoded values are held, so that
// the two can be compared directly.
std::vector<uint8_t> bytes(const chipcore::core::IntBuffer<uint8_t>& b) {
    return std::vector<uint8_t>(b.begin(), b.end());
}

}  // namespace

// The values agree with what the key classes read from the same encodings, and each input is
// decoded once: the second ask gives the same shared values.
TEST(PublicKeyValuesTest, InformationDecodedOnceAndAsTheKeyClassesRead) {
    const std::vector<uint8_t> rsaInfo = fixture("rsa2048-pub.der");
    const auto rsa = PublicKeyValues::ofInfo(rsaInfo);
    auto rsaKey = RSAPublicKey::importKey(chipcore::core::IntBuffer<uint8_t>(rsaInfo));
    ASSERT_TRUE(rsaKey);
    ASSERT_TRUE(rsa->rsa());
    EXPECT_EQ(rsa->modulus, bytes(rsaKey->modulus()));
    EXPECT_EQ(rsa->exponent, bytes(rsaKey->publicExponent()));
    EXPECT_EQ(rsa->bits, 2048);
    EXPECT_EQ(rsa->info, rsaInfo);
    // Compares the returned handles and not the contents: an equal but newly decoded object would
    // fail here.
    EXPECT_EQ(PublicKeyValues::ofInfo(rsaInfo), rsa);
    // The same key by its parts is the key already decoded.
    EXPECT_EQ(PublicKeyValues::ofRsa(rsa->modulus, rsa->exponent), rsa);

    struct Case {
        const char* file;
        const char* curve;
        int bits;
    } cases[] = {{"ec-prime256v1.spki.der", "prime256v1", 256},
                 {"ec-prime256v1-compressed.spki.der", "prime256v1", 256},
                 {"ec-secp521r1.spki.der", "secp521r1", 521},
                 {"ec-brainpoolP256r1.spki.der", "brainpoolP256r1", 256}};
    // The compressed P-256 file must also give a point starting with 0x04, the mark of the
    // uncompressed form, so decoding has to expand it to 1 + 32 + 32 = 65 bytes. For secp521r1 the
    // size is 521 bits, not the 528 that its 66-byte coordinates would suggest.
    for (const Case& c : cases) {
        const std::vector<uint8_t> info = fixture(c.file);
        const auto ec = PublicKeyValues::ofInfo(info);
        auto key = ECPublicKey::importKey(chipcore::core::IntBuffer<uint8_t>(info));
        ASSERT_TRUE(key) << c.file;
        ASSERT_TRUE(ec->ec()) << c.file;
        EXPECT_EQ(ec->curveName, key->curveName()) << c.file;
        EXPECT_EQ(ec->curveName, c.curve) << c.file;
        EXPECT_EQ(ec->point, key->publicKey()) << c.file;
        EXPECT_EQ(ec->point.front(), 0x04) << c.file;
        EXPECT_EQ(ec->bits, c.bits) << c.file;
        EXPECT_EQ(PublicKeyValues::ofInfo(info), ec) << c.file;
    }
}

TEST(PublicKeyValuesTest, PartsMakeTheKeyTheClassesExport) {
    const std::vector<uint8_t> info = fixture("ec-prime256v1.spki.der");
    auto key = ECPublicKey::importKey(chipcore::core::IntBuffer<uint8_t>(info));
    ASSERT_TRUE(key);
    const auto built = PublicKeyValues::ofEc(P256Curve, key->publicKey());
    ASSERT_TRUE(built->ec());
    EXPECT_EQ(built->info, bytes(key->exportPublicKey()));
    EXPECT_EQ(built->bits, 256);

    // What makes no key: a point off the curve, no values, bytes that are no information.
    std::vector<uint8_t> off = key->publicKey();
    // Changes the lowest bit of y and leaves x alone. An x coordinate has at most two matching y
    // values, so the altered pair no longer satisfies the curve equation although its length and
    // prefix are still right.
    off.back() ^= 0x01;
    EXPECT_FALSE(PublicKeyValues::ofEc(P256Curve, off)->ec());
    // The exponent 01 00 01 is the usual 65537, so the empty modulus alone is the reason for the
    // refusal.
    EXPECT_FALSE(PublicKeyValues::ofRsa({}, {0x01, 0x00, 0x01})->rsa());
    // In turn: no bytes, a well-formed but empty DER sequence, a file that holds no public key
    // information, and a genuine encoding short of its last byte.
    for (const std::vector<uint8_t>& none :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{0x30, 0x00}, fixture("ec-p256.der"),
          std::vector<uint8_t>(info.begin(), info.end() - 1)})
        EXPECT_EQ(PublicKeyValues::ofInfo(none)->type, PublicKeyValues::Type::None);
}
