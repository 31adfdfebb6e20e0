// DH keys over OpenSSL: named RFC 5114 groups, explicit groups, keys from
// known values and PKCS#8.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "CryptoFixtures.h"
#include "CryptoVectors.h"
#include "chipcore/framework-crypto/DHKey.h"

using namespace chipcore::crypto;
using chipcore::core::IntBuffer;
using cryptotest::buf;
using cryptotest::fixtureBuffer;
using cryptotest::hex;
using cryptotest::hx;

namespace {

// The group name OpenSSL holds for a key; empty for explicit p and g.
std::string groupOf(const DHKey& k) {
    // OpenSSL writes the name into this buffer and reports failure when the key has no group name,
    // which is turned into an empty string here.
    char name[64] = {0};
    size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(k.evpKey(), "group", name, sizeof(name), &len) != 1) return "";
    return name;
}

// A 1023-bit safe prime made with openssl dhparam (generator 2).
const char* kPrime1023 =
    "7DF8B6E24DA715798B7670536358904B5D37CAF93CAD5DE31227A07FA8A36A4DB27D0D2CDB44D36334CA98D2AE8EC3A9"
    "09B287D6DBB697302D56A3F04B223CC3E12A7925E9E3C305F9739AB88C9E56DB5ACF73BC67C2EDF1047849506903EFE5"
    "9CD9ED92BB4B9E472B23F4484DCDBF23EE020251BB08A570646F7376AF0E6987";

// RFC 5114 A.1, the IUT's static key.
const char* kX1 = "9392C9F9EB6A7A6A9022F7D83E7223C6835BBDDA";
// 256 hex digits, 128 bytes, the full width of the 1024-bit prime, so it can be compared with
// publicKey() without padding.
const char* kY1 =
    "717A6CB053371FF4A3B932941C1E5663F861A1D6AD34AE66576DFB98F6C6CBF9DDD5A56C7833F6BCFDFF095582AD868E"
    "440E8D09FD769E3CECCDC3D3B1E4CFA057776CAAF9739B6A9FEE8E7411F8D6DAC09D6A4EDB46CC2B5D5203090EAE6126"
    "311E53FD2C14B574E6A3109A3DA1BE41BDCEAA186F5CE06716A2B6A07B3C33FE";

}  // namespace

TEST(DHKeyTest, StandardGroupsGoByName) {
    const DHParameter& grp = DHParameter::rfc5114_2048_256;
    auto k = DHKey::create(grp);
    ASSERT_FALSE(k->empty());
    // The name is OpenSSL's own, read back from the key, so this shows that the group was passed
    // by name and not as bare numbers.
    EXPECT_EQ(groupOf(*k), "dh_2048_256");
    EXPECT_EQ(k->name(), "DH");
    EXPECT_EQ(k->algorithm(), Key::DH);
    EXPECT_EQ(k->size(), 256u);
    // Not an equality: the public value is given without leading zero bytes, so about one key in
    // 256 is shorter than the prime.
    EXPECT_LE(k->publicKey().size(), 256u);
    EXPECT_EQ(hex(k->publicKey()), hex(k->y().getBytes(false).data()));
    EXPECT_LT(k->y().compare(grp.p), 0);

    // A copy has another address but the same numbers, so the group must be recognised by its
    // values.
    DHParameter copy = DHParameter::rfc5114_1024_160;
    auto byValue = DHKey::create(copy);
    EXPECT_EQ(groupOf(*byValue), "dh_1024_160");
    EXPECT_EQ(byValue->size(), 128u);
    EXPECT_EQ(groupOf(*DHKey::create(DHParameter::rfc5114_2048_224)), "dh_2048_224");

    // Differing in q only, or without q: passed as explicit p and g.
    DHParameter otherQ(grp.p, grp.g, grp.q.plus(BigInteger::two));
    // A null name is what sends a group down the explicit path; p and g alone are not enough for a
    // name.
    EXPECT_EQ(DHKey::groupName(otherQ), nullptr);
    EXPECT_EQ(DHKey::groupName(DHParameter(grp.p, grp.g)), nullptr);
    EXPECT_STREQ(DHKey::groupName(copy), "dh_1024_160");
    auto explicitKey = DHKey::create(otherQ);
    ASSERT_FALSE(explicitKey->empty());
    // The changed q is still reported by the key, although the group went to OpenSSL without a
    // name.
    EXPECT_EQ(explicitKey->parameters().q.compare(otherQ.q), 0);
}

TEST(DHKeyTest, ExplicitGroupAndGeneration) {
    DHParameter grp(BigInteger(buf(kPrime1023), false), BigInteger(2L));
    auto k = DHKey::create(grp);
    ASSERT_FALSE(k->empty());
    // The prime starts with the byte 7D, whose top bit is clear, so it has 1023 bits in 128 bytes.
    // size() counts whole bytes only: 1023 / 8 = 127.
    EXPECT_EQ(k->size(), 127u);
    // The key is on the given group, not on new parameters.
    EXPECT_EQ(hex(k->parameters().p.getBytes(false).data()), kPrime1023);
    EXPECT_LT(k->y().compare(grp.p), 0);
    const std::vector<uint8_t> before = k->publicKey();
    // generate() replaces the pair inside the same object. The old public value is copied first,
    // and two random keys on this group do not coincide in practice.
    EXPECT_TRUE(k->generate());
    EXPECT_NE(k->publicKey(), before);

    // Failure keeps the present key and says so.
    DHKey none;
    // A default key has no group to generate on. The getters must answer with empty values instead
    // of failing.
    EXPECT_FALSE(none.generate());
    EXPECT_EQ(none.size(), 0u);
    EXPECT_TRUE(none.publicKey().empty());
    EXPECT_TRUE(none.exportKey().empty());
    EXPECT_TRUE(!none.y());
}

TEST(DHKeyTest, KeysFromKnownValues) {
    // Both halves are given, so nothing is random and the public value must come back digit for
    // digit.
    auto k = DHKey::create(DHParameter::rfc5114_1024_160, buf(kX1), buf(kY1));
    ASSERT_FALSE(k->empty());
    EXPECT_EQ(hex(k->publicKey()), kY1);
    EXPECT_EQ(k->size(), 128u);

    // With an empty public value the private one is not used to compute it: the key carries the
    // group alone and has nothing to export.
    auto paramsOnly = DHKey::create(DHParameter::rfc5114_1024_160, buf(kX1), IntBuffer<uint8_t>());
    EXPECT_TRUE(paramsOnly->publicKey().empty());
    EXPECT_TRUE(!paramsOnly->y());
    EXPECT_TRUE(paramsOnly->exportKey().empty());
}

TEST(DHKeyTest, Pkcs8RoundTrip) {
    // Made by openssl genpkey on dh_2048_256: PKCS#3 parameters without q.
    auto k = DHKey::importKey(fixtureBuffer("dh-2048-256.pk8.der"));
    ASSERT_TRUE(k);
    // p and g are compared one by one, because a group read without q does not equal the constant
    // as a whole.
    EXPECT_EQ(k->parameters().p.compare(DHParameter::rfc5114_2048_256.p), 0);
    EXPECT_EQ(k->parameters().g.compare(DHParameter::rfc5114_2048_256.g), 0);
    EXPECT_EQ(k->size(), 256u);

    IntBuffer<uint8_t> der = k->exportKey();
    ASSERT_FALSE(der.empty());
    // create() with a single buffer reads PKCS#8 as importKey does, so the exported form must be
    // accepted by it.
    auto back = DHKey::create(der);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->publicKey(), k->publicKey());

    // The same round trip for a key generated here on a named group, which unlike the fixture
    // starts out with a q.
    auto known = DHKey::create(DHParameter::rfc5114_2048_256);
    auto again = DHKey::importKey(known->exportKey());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->publicKey(), known->publicKey());

    EXPECT_FALSE(DHKey::importKey(IntBuffer<uint8_t>()));
    // Well-formed PKCS#8, but for an EC key: the algorithm inside has to be checked, not just the
    // outer structure.
    EXPECT_FALSE(DHKey::importKey(fixtureBuffer("ec-prime256v1.pk8.der")));
    // One byte short, so the lengths declared in the DER no longer fit the data.
    std::vector<uint8_t> cut(der.begin(), der.end() - 1);
    EXPECT_FALSE(DHKey::importKey(IntBuffer<uint8_t>(cut)));
}
