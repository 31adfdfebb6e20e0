// EC helpers: the PACE generic mapping against the ICAO Doc 9303 worked
// example, point checks, ECDSA sizes and signature forms.
#include <gtest/gtest.h>

#include "CryptoVectors.h"
#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/ECUtil.h"
#include "chipcore/framework-crypto/KeyAgreement.h"

using namespace chipcore::crypto;
using chipcore::core::IntBuffer;
using cryptotest::buf;
using cryptotest::hex;
using cryptotest::hx;

namespace {

// The false flag selects the uncompressed form, 04 followed by x and y, each padded to f bytes.
// With f = 32 that is 65 bytes, or 130 hex digits, the length of kMapped.
std::string enc(const ECPoint& P, size_t f) {
    IntBuffer<uint8_t> out;
    P.encoded(out, false, f);
    return hex(std::vector<uint8_t>(out.begin(), out.end()));
}

// ICAO Doc 9303 Part 11, worked example of PACE with the ECDH generic
// mapping on brainpoolP256r1.
const char* kNonce = "3F00C4D39D153F2B2A214A078D899B22";
// The expected values are compared as strings with what hex() returns, and hex() writes capitals,
// so new constants must use capital digits too.
const char* kSkPcd = "7F4EF07B9EA82FD78AD689B38D0BC78CF21F249D953BC46F4C6E19259C010F99";
const char* kPkPcd =
    "047ACF3EFC982EC45565A4B155129EFBC74650DCBFA6362D896FC70262E0C2CC5E"
    "544552DCB6725218799115B55C9BAA6D9F6BC3A9618E70C25AF71777A9C4922D";
const char* kSkIc = "498FF49756F2DC1587840041839A85982BE7761D14715FB091EFA7BCE9058560";
const char* kPkIc =
    "04824FBA91C9CBE26BEF53A0EBE7342A3BF178CEA9F45DE0B70AA601651FBA3F57"
    "30D8C879AAA9C9F73991E61B58F4D52EB87A0A0C709A49DC63719363CCD13C54";
// Both sides reach this point, since SK_PCD * PK_IC equals SK_IC * PK_PCD. It holds x and y, not x
// alone, because the mapping adds it to another point.
const char* kH =
    "0460332EF2450B5D247EF6D3868397D398852ED6E8CAF6FFEEF6BF85CA57057FD5"
    "0840CA7415BAF3E43BD414D35AA4608B93A2CAF3A4E3EA4E82C9C13D03EB7181";
// The mapped generator s * G + H, with the nonce read as the integer s.
const char* kMapped =
    "048CED63C91426D4F0EB1435E7CB1D74A46723A0AF21C89634F65A9AE87A9265E2"
    "8C879506743F8611AC33645C5B985C80B5F09A0B83407C1B6A4D857AE76FE522";

}  // namespace

TEST(ECUtilTest, PaceGenericMappingWorkedExample) {
    auto pcd = ECKey::create(brainpoolP256r1Curve, buf(kSkPcd));
    auto ic = ECKey::create(brainpoolP256r1Curve, buf(kSkIc));
    EXPECT_EQ(hex(pcd->publicKey()), kPkPcd);
    EXPECT_EQ(hex(ic->publicKey()), kPkIc);
    // The agreement is run from both sides. generateSecretPoint has to return the whole encoded
    // point here, because H goes straight into computeNewGenerator below.
    std::vector<uint8_t> H = ECDHKeyAgreement::create(*pcd)->generateSecretPoint(buf(kPkIc));
    EXPECT_EQ(hex(H), kH);
    EXPECT_EQ(hex(ECDHKeyAgreement::create(*ic)->generateSecretPoint(buf(kPkPcd))), kH);

    ECPoint mapped = computeNewGenerator(pcd.get(), hx(kNonce), H);
    EXPECT_EQ(enc(mapped, 32), kMapped);
    // The mapped domain parameters make working keys.
    ECParameter prm(pcd->parameters().curve, mapped, pcd->parameters().order, pcd->parameters().curve.h);
    // The order and cofactor can be taken over unchanged: the group of this curve has prime order,
    // so any point other than infinity generates all of it.
    auto eph = ECKey::create(prm);
    EXPECT_TRUE(eph->checkKey());
}

// A failed mapping is reported as the point at infinity, not by an exception and not by a usable
// generator. A caller therefore has to test isInfinity() before building domain parameters from
// the result.
TEST(ECUtilTest, MappingFailsInsteadOfFallingBackToSG) {
    auto k = ECKey::create(P256Curve);
    const ECPoint G = ECParameter::nistP256.generator;
    IntBuffer<uint8_t> g;
    G.encoded(g, false, 32);
    const std::vector<uint8_t> gv(g.begin(), g.end());
    // s = 1, H = G gives 2G.
    EXPECT_EQ(computeNewGenerator(k.get(), {1}, gv), P256Curve.curve.times2(G));

    // The negative of G is (x, p - y). With s = 1 and H = -G the mapping computes G + (-G), so
    // valid inputs still end at infinity.
    ECPoint minusG(G.x, P256Curve.curve.p.minus(G.y));
    IntBuffer<uint8_t> mg;
    minusG.encoded(mg, false, 32);
    std::vector<uint8_t> off = gv;
    // Flipping the lowest bit of y keeps the length and the 04 prefix intact, so the curve
    // equation is what has to refuse this H.
    off.back() ^= 1;
    struct Case {
        const char* what;
        std::vector<uint8_t> s, H;
        // The pointer has the base type so that a null key fits in the same table. The keys stay
        // owned by k, which must outlive the loop.
        Key* key;
    } cases[] = {
        {"empty H", {1}, {}, k.get()},
        {"H at infinity", {1}, {0x00}, k.get()},
        {"H off the curve", {1}, off, k.get()},
        {"H of another length", {1}, std::vector<uint8_t>(gv.begin(), gv.end() - 1), k.get()},
        {"G' at infinity", {1}, std::vector<uint8_t>(mg.begin(), mg.end()), k.get()},
        {"no key", {1}, gv, nullptr},
    };
    for (auto const& c : cases) EXPECT_TRUE(computeNewGenerator(c.key, c.s, c.H).isInfinity()) << c.what;
    // A finite-field DH key is a Key as well, but has no curve to map on; it too must give
    // infinity.
    auto dh = DHKey::create(DHParameter::rfc5114_1024_160);
    EXPECT_TRUE(computeNewGenerator(dh.get(), {1}, gv).isInfinity());
}

TEST(ECUtilTest, NormalizeAndValidate) {
    auto k = ECKey::create(P256Curve);
    const ECPoint G = ECParameter::nistP256.generator;
    const BigInteger& p = P256Curve.curve.p;
    // normalize reduces coordinates modulo p, so x + p comes back as x. A point that misses the
    // curve after that becomes infinity.
    EXPECT_EQ(normalize(k.get(), ECPoint(G.x.plus(p), G.y)), G);
    EXPECT_TRUE(normalize(k.get(), ECPoint(G.x, G.y.plus(BigInteger::one))).isInfinity());

    EXPECT_TRUE(validateECPoint(P256Curve, G));
    EXPECT_TRUE(validateECPoint(brainpoolP512t1Curve, brainpoolP512t1Curve.generator));
    EXPECT_FALSE(validateECPoint(P256Curve, ECPoint(p.plus(BigInteger::one), G.y)));
    // validateECPoint does not reduce, unlike normalize. Adding a multiple of p to x keeps the
    // curve equation true modulo p, so a range check on the coordinate is what refuses this point
    // and the one with 256 * p below.
    EXPECT_FALSE(validateECPoint(P256Curve, ECPoint(G.x.plus(p), G.y)));
    EXPECT_FALSE(validateECPoint(P256Curve, ECPoint()));
    EXPECT_FALSE(validateECPoint(P256Curve, brainpoolP256r1Curve.generator));
    EXPECT_FALSE(validateECPoint(P256Curve, ECPoint(G.x.plus(p.times(BigInteger(256L))), G.y)));
    // The copy keeps all parameters of P-256 and changes just the name. The point is still on the
    // curve, yet validation fails and both sizes are 0, so these functions depend on an exact
    // name, down to a trailing space.
    NamedCurve renamed = P256Curve;
    for (const char* name : {"prime256", "prime256v1 ", "P-256", ""}) {
        renamed.name = name;
        EXPECT_FALSE(validateECPoint(renamed, G)) << name;
        EXPECT_EQ(ECDSASize(renamed), 0u) << name;
        EXPECT_EQ(ECDSADERformatSize(renamed), 0u) << name;
    }
}

TEST(ECUtilTest, SignatureSizes) {
    struct Case {
        const NamedCurve* curve;
        // The raw size is twice the field length in bytes: 521 bits need 66 bytes, giving 132. The
        // DER size is an upper bound that allows each INTEGER a sign byte: for 64 raw bytes, 2 *
        // (2 + 33) + 2 = 72. Once the body passes 127 bytes the SEQUENCE header takes 3 bytes, so
        // P-521 gives 2 * (2 + 67) + 3 = 141.
        size_t raw, der;
    } cases[] = {{&P256Curve, 64, 72},
                 {&P384Curve, 96, 104},
                 {&P521Curve, 132, 141},
                 {&brainpoolP320r1Curve, 80, 88},
                 {&brainpoolP512r1Curve, 128, 137},
                 {&brainpoolP160t1Curve, 40, 48}};
    for (auto const& c : cases) {
        EXPECT_EQ(ECDSASize(*c.curve), c.raw) << c.curve->name;
        EXPECT_EQ(ECDSADERformatSize(*c.curve), c.der) << c.curve->name;
    }
}

TEST(ECUtilTest, SignatureForms) {
    std::vector<uint8_t> raw(64, 0x11);
    // With its top bit set, r would read as negative in DER, so it gets a leading 00 and takes 33
    // bytes (hex 21). The body is 35 bytes for r and 34 for s, 69 in all, which is the 45 in the
    // header.
    raw[0] = 0x80;
    std::vector<uint8_t> der = encodeECDSASignature(raw);
    ASSERT_GE(der.size(), 8u);
    EXPECT_EQ(hex(std::vector<uint8_t>(der.begin(), der.begin() + 6)),
              "3045022100"
              "80");
    // Empty input is not refused; it encodes r = 0 and s = 0, each as the single byte 00.
    EXPECT_EQ(hex(encodeECDSASignature({})), "3006020100020100");
    std::vector<uint8_t> odd = raw;
    // The input is halved with integer division: 65 / 2 = 32, so the extra last byte belongs to
    // neither half and is dropped.
    odd.push_back(0xFF);
    EXPECT_EQ(encodeECDSASignature(odd), der);

    std::vector<uint8_t> r, s;
    decodeECDSASignature(der, r, s);
    // Decoding removes the sign byte again, so r has 32 bytes and not 33.
    EXPECT_EQ(r, std::vector<uint8_t>(raw.begin(), raw.begin() + 32));
    EXPECT_EQ(s, std::vector<uint8_t>(raw.begin() + 32, raw.end()));

    // Short values keep no padding.
    std::vector<uint8_t> small(64, 0);
    small[31] = 0x05;
    // Index 62 is the second-last byte of s, so s is 0100 and its final zero must survive. Since
    // leading zeros are gone after decoding, r and s have to be padded again before they are
    // joined into the raw form.
    small[62] = 0x01;
    decodeECDSASignature(encodeECDSASignature(small), r, s);
    EXPECT_EQ(hex(r), "05");
    EXPECT_EQ(hex(s), "0100");

    // Not DER, or with trailing bytes: the outputs are left alone.
    std::vector<uint8_t> tail = der;
    tail.push_back(0);
    // In order: a header that announces 69 bytes with none following, a first tag that is no
    // SEQUENCE, a valid signature with one byte too many, and no input at all.
    for (auto const& bad : {hx("3045"), hx("0102030405"), tail, std::vector<uint8_t>()}) {
        // Marker values show whether an output was touched. The call returns nothing that is
        // checked here, so unchanged outputs are how a caller notices the failure.
        std::vector<uint8_t> r2 = {0xAA}, s2 = {0xBB};
        decodeECDSASignature(bad, r2, s2);
        EXPECT_EQ(hex(r2), "AA");
        EXPECT_EQ(hex(s2), "BB");
    }
}
