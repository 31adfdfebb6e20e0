// The OtherInfo layout, the key derivation and the cryptogram check of each suite against values
// computed with python3-cryptography (the script's inputs: Z = (7i + 1) mod 256, host
// identifier 11 x 8, host key 04 || 21 22 ..., card identifier 31 .. 38, nonce 41 42 ...).
#include <gtest/gtest.h>

#include "cardemu/CardStack.h"
#include "cardemu/PivSmCard.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/core/GZip.h"
#include "chipcore/opacity/Opacity.h"
#include "chipcore/opacity/OpacityCertificates.h"
#include "chipcore/opacity/OpacityCipherSuite.h"

namespace chipcore::opacity {
namespace {

using Buffer = core::IntBuffer<uint8_t>;

// Checks the cryptographic building blocks of the key establishment one at a time, without a
// channel to a card. Inputs come from small byte series, so each expected value can be recomputed
// outside the program. The derivation test builds OtherInfo, places it behind Z and compares the
// four session keys; the cryptogram test builds its own MAC and alters it. The remaining tests
// cover the choice of a suite by number and the parsing, wrapping and unzipping of certificate
// data.
std::vector<uint8_t> hex(const std::string& s) {
    return core::hexStringToBytes(s);
}

// The cast wraps each value modulo 256: with first 1 and step 7, index 37 gives 260, stored as 04.
std::vector<uint8_t> series(std::size_t n, uint8_t first, uint8_t step = 1) {
    std::vector<uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + step * i);
    return out;
}

// A key that was not derived comes back as an empty vector, so it shows up as a mismatch with the
// expected text instead of a null dereference.
std::vector<uint8_t> keyOf(const std::unique_ptr<crypto::SecureBuffer>& b) {
    std::vector<uint8_t> out;
    if (b) b->getValue(out);
    return out;
}

// Lengths are in bytes, and inputLength covers four leading bytes, Z and OtherInfo: for suite 2
// that is 4 + 32 + 61 = 97. The order of keys is SK_CFRM, SK_MAC, SK_ENC, SK_RMAC, and the test
// reads them by index, so a new row must keep it.
struct Vector {
    int suite;
    std::size_t zLength, nonceLength, pointLength, inputLength;
    const char* otherInfo;
    const char* keys[4];
};

const Vector kVectors[] = {
    {2, 32, 16, 65, 97,
     "04090909090811111111111111110100102122232425262728292A2B2C2D2E2F30083132333435363738104142434445464748494A4B4C4D4E4F500100",
     {"44415B255B699D534EDA2806D9DCC066", "EA69DBE8B80E5FE123FD57906D3416DD", "6D1253EEBA1CAAAB0D38A8A88DEEB5BD",
      "F970F961012343C844145C39104039EE"}},
    {7, 48, 24, 97, 121,
     "040D0D0D0D0811111111111111110100102122232425262728292A2B2C2D2E2F30083132333435363738184142434445464748494A4B4C4D4E4F5051525354555657580100",
     {"13B6C115F16AC788B3F9F724492FBD333FE90324E63BB0041A6BA8D98B0CBEC8",
      "F7DD3B91ECA79B39691670F8469321B4DB9A71D08ADAF3A8464B5D99762587D6",
      "645B47B987C1CD3FC51A43F59C33743C1BE2ECF8577F88101192DF2DB81822CB",
      "99C57DDD09D65D632EB8AE3BC9A6A852809EA8C07582840B0BFF6F4B8DD16B26"}},
    {6, 66, 32, 133, 147,
     "040D0D0D0D0811111111111111110100102122232425262728292A2B2C2D2E2F30083132333435363738204142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F600100",
     {"A7F209ACD9B6E2A14777740394D6423220157337E76C51AEC58F1C1B82EFABB7",
      "9F1ACC9D0214603E35E115275B028FF01E9543AA147D65FD65DA9AE688CDDD4D",
      "262F497729C57751DF2E74C2B52ECE7F092A5B5AFFA194A233D395DFC8CFB54A",
      "74557DD4222C6601287826B457CD49AB6D0C9383B452F46E746267EA74BB2B51"}},
};

TEST(OpacityKdfTest, OtherInfoAndSessionKeysOfEachSuite) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.suite);
        auto suite = OpacityCipherSuite::create(v.suite);
        ASSERT_TRUE(suite);
        const auto z = series(v.zLength, 1, 7);
        const auto hostId = std::vector<uint8_t>(8, 0x11);
        auto point = series(v.pointLength, 0x20);
        // The series starts at 20 only so that byte 1 is 21; byte 0 becomes the 04 of an
        // uncompressed point. OtherInfo holds just the 16 bytes after it, 21 to 30, whatever the
        // curve.
        point[0] = 0x04;
        const auto cardId = series(8, 0x31);
        const auto nonce = series(v.nonceLength, 0x41);
        const auto otherInfo = suite->buildOtherInfo(hostId, 0, 0, point, cardId, nonce);
        EXPECT_EQ(core::hexToString(otherInfo), v.otherInfo);

        // Z starts at offset 4. The bytes in front of it, where the one-step derivation has its
        // 32-bit counter, are not filled here.
        Buffer input(4 + z.size() + otherInfo.size());
        std::copy(z.begin(), z.end(), input.begin() + 4);
        std::copy(otherInfo.begin(), otherInfo.end(), input.begin() + 4 + static_cast<long>(z.size()));
        EXPECT_EQ(input.size(), v.inputLength);
        KeyingMaterial keys;
        KDF(suite->getKDFHash(), input, suite->sessionKeySize(), keys);
        EXPECT_EQ(core::hexToString(keyOf(keys.skCfrm)), v.keys[0]);
        EXPECT_EQ(core::hexToString(keyOf(keys.skMac)), v.keys[1]);
        EXPECT_EQ(core::hexToString(keyOf(keys.skEnc)), v.keys[2]);
        EXPECT_EQ(core::hexToString(keyOf(keys.skRmac)), v.keys[3]);
    }
}

// The cryptogram is AES-CMAC (OpenSSL's, through the emulator's helper) under SK_CFRM of "KC_1_V" || card id || host id || X || Y; a short or
// changed one is refused.
TEST(OpacityKdfTest, AuthenticationCryptogram) {
    for (int id : {2, 6, 7}) {
        SCOPED_TRACE(id);
        cardemu::ScriptedCard card;
        cardemu::CardStack stack(card);
        Opacity opacity(&stack);
        opacity.setCipherSuite(OpacityCipherSuite::create(id));
        KeyingMaterial keys;
        // The key length follows the suite: 16 bytes for suite 2 and 32 for suites 6 and 7, so
        // both AES-128 and AES-256 are covered.
        const auto cfrm = series(opacity.cipherSuite()->sessionKeySize(), 0x61);
        keys.skCfrm = std::make_unique<crypto::SecureBuffer>(cfrm);
        auto point = series(65, 0x70);
        point[0] = 0x04;
        const auto cardId = series(8, 0x31);
        std::vector<uint8_t> message = {'K', 'C', '_', '1', '_', 'V'};
        message.insert(message.end(), cardId.begin(), cardId.end());
        message.insert(message.end(), opacity.hostIdentifier().begin(), opacity.hostIdentifier().end());
        // Skipping the first byte drops the 04 prefix, which leaves the 64 bytes of X and Y.
        message.insert(message.end(), point.begin() + 1, point.end());
        auto good = cardemu::PivSmCard::cmac(cfrm, message);
        EXPECT_TRUE(opacity.verifyAuthCryptogram(keys, point, cardId, good));
        auto flipped = good;
        // One changed bit in the last of the 16 bytes is enough, so a comparison that stops early
        // would be noticed.
        flipped[15] ^= 0x01;
        EXPECT_FALSE(opacity.verifyAuthCryptogram(keys, point, cardId, flipped));
        // These 15 bytes are all correct. A check that compared only as many bytes as it was given
        // would accept them.
        EXPECT_FALSE(opacity.verifyAuthCryptogram(keys, point, cardId, {good.begin(), good.begin() + 15}));
    }
}

TEST(OpacityKdfTest, SuiteFactories) {
    // Each suite can be asked for by its short number or by its identifier, as 2 and 27 (hex)
    // show. An id of 0 stands for a number that yields no suite.
    struct Case {
        int value;
        int32_t id;
    } const ints[] = {{2, 0x27}, {0x27, 0x27}, {6, 0x2D}, {0x2D, 0x2D}, {7, 0x2E}, {0x2E, 0x2E},
                      {0, 0},    {3, 0},       {0x28, 0}};
    for (const Case& c : ints) {
        SCOPED_TRACE(c.value);
        auto s = OpacityCipherSuite::create(c.value);
        EXPECT_EQ(s ? s->getCipherSuiteID() : 0, c.id);
        if (s) {
            EXPECT_EQ(s->getAlgorithmIdentifier(), s->getCipherSuiteID());
        }
    }
    // The overload that takes the enumeration is stricter than the one for integers: the short
    // number 2 is refused here although create(2) works.
    EXPECT_FALSE(OpacityCipherSuite::create(static_cast<CipherSuite>(2)));
    EXPECT_EQ(OpacityCipherSuite::create(CS7)->nonceSize(), 24u);
    for (int id : {2, 6, 7}) {
        auto s = OpacityCipherSuite::create(id);
        // Two calls on the same suite object must give different key pairs on one curve; a cached
        // or fixed key would fail here.
        auto a = s->generateEphemeralKey();
        auto b = s->generateEphemeralKey();
        ASSERT_TRUE(a && b) << id;
        EXPECT_NE(a->publicKey(), b->publicKey());
        EXPECT_EQ(a->curveName(), b->curveName());
    }
}

TEST(OpacityKdfTest, CertificateHelpers) {
    // The identifier is the first 8 bytes of the SHA-256 of the input, here the well-known digest
    // of "abc".
    EXPECT_EQ(computePIVCardIdentifier({'a', 'b', 'c'}), hex("BA7816BF8F01CFEA"));
    // 5F29 01 80, 42 01 01, 7F49 { 06 08 P-256, 86 03 04 01 02 }, 5F37 02 AA BB.
    const auto cvc = hex("5F290180420101" "7F490F06082A8648CE3D030107860304010" "2" "5F3702AABB");
    std::vector<uint8_t> signedPart, signature, key;
    ASSERT_TRUE(parseCVC(cvc, signedPart, signature, key, false));
    // The signed part is everything before the signature element, whose size is 5: two tag bytes,
    // one length byte and AA BB.
    EXPECT_EQ(signedPart, std::vector<uint8_t>(cvc.begin(), cvc.end() - 5));
    EXPECT_EQ(signature, hex("AABB"));
    // The key is the content of 7F49 without its tag and length, so it still holds the curve's OID
    // and the point as two elements.
    EXPECT_EQ(key, hex("06082A8648CE3D030107860304010" "2"));
    // Without the 5F37 element there is no signature to return, and the parse fails.
    EXPECT_FALSE(parseCVC(std::vector<uint8_t>(cvc.begin(), cvc.end() - 5), signedPart, signature, key, false));
    // An element past the end stops the reading; padding is skipped.
    EXPECT_TRUE(parseCVC(hex("005F3702AABB42FF"), signedPart, signature, key, false));

    std::vector<uint8_t> spki;
    ASSERT_TRUE(buildSubjectPublicKeyInfo(key, spki));
    // The BIT STRING has length 4 for a point of three bytes because a count of unused bits, 00,
    // comes first.
    EXPECT_EQ(core::hexToString(spki), "301B301306072A8648CE3D020106082A8648CE3D030107030400040102");
    // A key without the OID element names no curve, so no structure can be built.
    EXPECT_FALSE(buildSubjectPublicKeyInfo(hex("8603040102"), spki));

    std::vector<uint8_t> value;
    // SEQUENCE { SEQUENCE { OID 1.2.840.10045.4.3.2 }, BIT STRING AB 01 }.
    ASSERT_TRUE(extractSignature(hex("3011300A06082A8648CE3D040302030300AB01"), value));
    // The leading 00 of the BIT STRING, its count of unused bits, is not part of the signature.
    EXPECT_EQ(value, hex("AB01"));
    // The outer length promises 17 bytes and only 3 follow.
    EXPECT_FALSE(extractSignature(hex("3011300A06"), value));

    auto plain = std::make_unique<Buffer>(hex("3082010A"));
    // The address is taken before the move, since plain is null afterwards. Data that is not
    // compressed must come back as the same buffer.
    const Buffer* before = plain.get();
    auto same = unzipCertificate(std::move(plain));
    EXPECT_EQ(same.get(), before);
    // This series also begins with 30, like a DER sequence, and wraps to 00 at index 208, so the
    // comparison covers every byte value.
    const auto der = series(300, 0x30);
    std::vector<uint8_t> packed;
    ASSERT_TRUE(compress::GZip::compress(der, packed));
    auto inflated = unzipCertificate(std::make_unique<Buffer>(packed));
    ASSERT_TRUE(inflated);
    EXPECT_EQ(inflated->data(), der);
}

}  // namespace
}  // namespace chipcore::opacity
