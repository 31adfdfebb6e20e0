// Prime-field curve arithmetic, point codec and explicit EC parameters.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include "CryptoVectors.h"
#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/ECCurve.h"
#include "chipcore/framework-crypto/ECParameter.h"
#include "chipcore/framework-crypto/ECPoint.h"
#include "chipcore/framework-crypto/SecureRandom.h"

using namespace chipcore::crypto;
using chipcore::core::IntBuffer;
using cryptotest::buf;
using cryptotest::hex;
using cryptotest::hexOf;
using cryptotest::hx;

namespace {

BigInteger big(const std::string& h) {
    return BigInteger(buf(h), false);
}

// The mirrored point (x, p - y), which added to P gives infinity. It is used on a generator, whose
// y is not zero; for y = 0 it would give p instead of 0.
ECPoint neg(const ECFpCurve& c, const ECPoint& P) {
    return ECPoint(P.x, c.p.minus(P.y));
}

}  // namespace

TEST(ECPointTest, DecodeAcceptsOnlyTheUncompressedForm) {
    // 64 hex digits are 32 bytes, so the full encoding below has 1 + 32 + 32 = 65 bytes.
    const std::string X(64, 'A'), Y(64, 'B');
    ECPoint P = ECPoint::create(buf("04" + X + Y));
    EXPECT_EQ(hexOf(P.x.getBytes(false)), X);
    EXPECT_EQ(hexOf(P.y.getBytes(false)), Y);

    // The compressed row is a legal form in the standard, 33 bytes with the type byte 02, yet not
    // one this decoder takes. The even-length row has 66 bytes, so what follows the type byte
    // cannot be split into two equal halves.
    struct Case {
        const char* what;
        std::string enc;
    } refused[] = {
        {"too short", "0401"},
        {"empty", ""},
        {"compressed", "02" + X},
        {"even length", "04" + X + Y + "00"},
        {"hybrid first byte", "06" + X + Y},
        {"no type byte", "00" + X + Y},
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.what);
        // The two entry points report the same refusal differently: decode returns no value,
        // create returns the point at infinity. A caller of create has to test for that.
        EXPECT_FALSE(ECPoint::decode(buf(c.enc)).has_value());
        EXPECT_TRUE(ECPoint::create(buf(c.enc)).isInfinity());
    }
}

TEST(ECPointTest, EncodingPadsEachCoordinate) {
    // x has 31 bytes and y has 32, so a missing pad would move y one byte to the left.
    const std::string x31(62, 'C'), y32(64, 'D');
    ECPoint P(big(x31), big(y32));
    IntBuffer<uint8_t> out;
    P.encoded(out, false, 32);
    EXPECT_EQ(hexOf(out), "0400" + x31 + y32);
    IntBuffer<uint8_t> out0;
    // Width 0 lets the longer coordinate decide, here y with 32 bytes, so x still gets its zero
    // byte.
    P.encoded(out0, false, 0);
    EXPECT_EQ(hexOf(out0), hexOf(out));
    // With true only x is written, without type byte and without padding: 31 bytes although the
    // width given is 32.
    P.encoded(out, true, 32);
    EXPECT_EQ(hexOf(out), x31);

    ECPoint O;
    // Infinity has no coordinates, so with width 0 only the type byte is left. With width 3 it is
    // followed by 2 * 3 zero bytes.
    O.encoded(out, false, 0);
    EXPECT_EQ(hexOf(out), "04");
    O.encoded(out, false, 3);
    EXPECT_EQ(hexOf(out), "04000000000000");
    // A coordinate that does not fit gives nothing rather than a cut value.
    P.encoded(out, false, 16);
    // The buffer still held the previous encoding before the call, so being empty shows that it
    // was cleared and not just left alone.
    EXPECT_TRUE(out.empty());

    // Made from two separate coordinate buffers. Leading zero bytes do not count, so 0001 is 1 and
    // 00FF is 255.
    ECPoint Q = ECPoint::create(buf("0001"), buf("00FF"));
    EXPECT_EQ(Q.x.compare(BigInteger(1L)), 0);
    EXPECT_EQ(Q.y.compare(BigInteger(255L)), 0);
}

TEST(ECFpCurveTest, AdditionAndDoublingRules) {
    const ECFpCurve& c = brainpoolP256r1ECCurve;
    const ECPoint G = ECParameter::brainpoolP256r1.generator;
    const ECPoint O;
    // Infinity is the neutral element on either side, and needs its own branch since it has no
    // coordinates for the slope formula.
    EXPECT_EQ(c.plus(O, G), G);
    EXPECT_EQ(c.plus(G, O), G);
    EXPECT_TRUE(c.plus(O, O).isInfinity());
    // With equal points the slope of the sum would divide by x - x = 0, so the addition has to
    // switch to doubling.
    EXPECT_EQ(c.plus(G, G), c.times2(G));
    // Opposite points have equal x but different y; here the result is infinity and not a
    // doubling.
    EXPECT_TRUE(c.plus(G, neg(c, G)).isInfinity());
    // With y = 0 the tangent is vertical and the slope would divide by 2y = 0. The point need not
    // lie on the curve for this, as doubling does not check that.
    EXPECT_TRUE(c.times2(ECPoint(BigInteger(5L), BigInteger())).isInfinity());
    EXPECT_TRUE(c.multiply(BigInteger(), G).isInfinity());
    EXPECT_TRUE(c.multiply(BigInteger(12345L), O).isInfinity());
    EXPECT_EQ(c.multiply(BigInteger(3L), G), c.plus(c.times2(G), G));
    EXPECT_FALSE(c.contains(O));
    // For one x only y and p - y solve the equation, so y + 1 beside the generator's x is off the
    // curve.
    EXPECT_FALSE(c.contains(ECPoint(G.x, G.y.plus(BigInteger::one))));
}

TEST(ECFpCurveTest, NistFormAndPlainCurve) {
    EXPECT_EQ(nistP256ECCurve.a.compare(nistP256ECCurve.p.minus(BigInteger(3L))), 0);
    EXPECT_EQ(nistP256ECCurve.h, 1);
    EXPECT_EQ(nistP256ECCurve.fieldSize, 32u);
    // 521 bits need (521 + 7) / 8 = 66 bytes, two of them holding just the top 9 bits.
    EXPECT_EQ(nistP521ECCurve.fieldSize, 66u);

    // A plain description keeps the numbers but has no arithmetic.
    ECCurve plain(nistP256ECCurve);
    const ECPoint G = ECParameter::nistP256.generator;
    EXPECT_EQ(plain.p.compare(nistP256ECCurve.p), 0);
    EXPECT_FALSE(plain.contains(G));
    EXPECT_TRUE(plain.multiply(BigInteger(2L), G).isInfinity());
    // An empty prime-field curve answers without dividing by zero.
    ECFpCurve none;
    EXPECT_FALSE(none.contains(G));
    EXPECT_TRUE(none.multiply(BigInteger(2L), G).isInfinity());
}

TEST(ECParameterTest, HoldsAWorkingCurve) {
    ECParameter prm(nistP384ECCurve, ECParameter::nistP384.generator, nistP384ECCurve.n, 1);
    EXPECT_TRUE(prm.curve.contains(prm.generator));
    // The curve inside the parameter set must calculate, not just keep its numbers, so it is
    // checked with n * G = infinity and 1 * G = G.
    EXPECT_TRUE(prm.curve.multiply(prm.order, prm.generator).isInfinity());
    EXPECT_EQ(prm.curve.multiply(BigInteger::one, prm.generator), prm.generator);

    ECParameter copy;
    // Shows the state before the assignment: a default set contains no point, so what works
    // afterwards was carried over by it.
    EXPECT_FALSE(copy.curve.contains(prm.generator));
    copy = prm;
    // The reference names the same object, which makes the next line a self-assignment. It must
    // leave the curve usable.
    ECParameter& self = copy;
    copy = self;
    EXPECT_TRUE(copy.sameDomain(prm));
    EXPECT_TRUE(copy.curve.contains(copy.generator));
}

// The own double-and-add against EC_POINT_mul for random public scalars, and
// a sum of two such points against EC_POINT_add.
TEST(ECFpCurveTest, MatchesOpenSslArithmetic) {
    // The selection mixes field sizes from 160 to 521 bits, including one that is not a multiple
    // of 8, and takes both NIST and Brainpool curves, one of them twisted.
    const NamedCurve* curves[] = {&P256Curve, &P521Curve, &brainpoolP160t1Curve, &brainpoolP384r1Curve,
                                  &P224Curve};
    BN_CTX* ctx = BN_CTX_new();
    for (const NamedCurve* nc : curves) {
        SCOPED_TRACE(nc->name);
        EC_GROUP* g = EC_GROUP_new_by_curve_name(OBJ_sn2nid(nc->name.c_str()));
        ASSERT_NE(g, nullptr);
        for (int round = 0; round < 3; ++round) {
            // One byte more than the field, for example 33 bytes on P-256, so the first scalar is
            // usually larger than the order and multiply must cope without a reduced input. The
            // second one, 4 bytes, covers short scalars.
            IntBuffer<uint8_t> k1 = SecureRandom::generate(static_cast<size_t>(nc->bits + 7) / 8 + 1);
            IntBuffer<uint8_t> k2 = SecureRandom::generate(4);
            BIGNUM* b1 = BN_bin2bn(k1.ptr(), static_cast<int>(k1.size()), nullptr);
            BIGNUM* b2 = BN_bin2bn(k2.ptr(), static_cast<int>(k2.size()), nullptr);
            EC_POINT* R1 = EC_POINT_new(g);
            EC_POINT* R2 = EC_POINT_new(g);
            EC_POINT* S = EC_POINT_new(g);
            // With null for the other point and scalar, EC_POINT_mul returns the scalar times the
            // group's own generator, the counterpart of multiply with nc->generator below.
            ASSERT_EQ(EC_POINT_mul(g, R1, b1, nullptr, nullptr, ctx), 1);
            ASSERT_EQ(EC_POINT_mul(g, R2, b2, nullptr, nullptr, ctx), 1);
            ASSERT_EQ(EC_POINT_add(g, S, R1, R2, ctx), 1);
            // OpenSSL may keep points in projective form, where equal points can have different
            // numbers. The affine coordinates are unique and can be compared with the own result.
            auto affine = [&](EC_POINT* P) {
                BIGNUM *x = BN_new(), *y = BN_new();
                EC_POINT_get_affine_coordinates(g, P, x, y, ctx);
                std::vector<uint8_t> bx(BN_num_bytes(x)), by(BN_num_bytes(y));
                BN_bn2bin(x, bx.data());
                BN_bn2bin(y, by.data());
                BN_free(x);
                BN_free(y);
                return ECPoint(BigInteger(IntBuffer<uint8_t>(bx), false),
                               BigInteger(IntBuffer<uint8_t>(by), false));
            };
            // The same random bytes are read as a big-endian number on both sides, so the scalars
            // agree without a conversion between the two number types.
            ECPoint own1 = nc->curve.multiply(BigInteger(k1, false), nc->generator);
            ECPoint own2 = nc->curve.multiply(BigInteger(k2, false), nc->generator);
            EXPECT_EQ(own1, affine(R1));
            EXPECT_EQ(own2, affine(R2));
            // Adds the two own results, so an error in plus that multiply does not reveal would
            // still differ from S.
            EXPECT_EQ(nc->curve.plus(own1, own2), affine(S));
            EXPECT_TRUE(nc->curve.contains(own1));
            EC_POINT_free(R1);
            EC_POINT_free(R2);
            EC_POINT_free(S);
            BN_free(b1);
            BN_free(b2);
        }
        EC_GROUP_free(g);
    }
    BN_CTX_free(ctx);
}
