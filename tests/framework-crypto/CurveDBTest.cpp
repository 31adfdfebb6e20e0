// The named-curve database: lookups, and every curve against the standard
// parameters that OpenSSL builds in.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include "chipcore/framework-crypto/CurveDB.h"

using namespace chipcore::crypto;
using chipcore::core::IntBuffer;

namespace {

// BN_num_bytes gives the shortest length, so the vector has no leading zeros, and a zero number
// gives an empty one.
BigInteger fromBn(const BIGNUM* b) {
    std::vector<uint8_t> v(BN_num_bytes(b));
    BN_bn2bin(b, v.data());
    return BigInteger(IntBuffer<uint8_t>(v), false);
}

// One curve in the three forms the library offers it: database entry, parameter set and bare
// curve. The tests check that they agree.
struct Entry {
    const NamedCurve* curve;
    const ECParameter* parameter;
    const ECCurve* curveConstant;
};

// The order is relied on below: the five NIST curves come first, then seven Brainpool pairs, r1
// directly before its t1. A curve inserted elsewhere would shift the index arithmetic of the last
// test. 5 + 2 * 7 = 19 entries, the size expected of the name map.
const Entry kEntries[] = {
    {&P192Curve, &ECParameter::nistP192, &nistP192ECCurve},
    {&P224Curve, &ECParameter::nistP224, &nistP224ECCurve},
    {&P256Curve, &ECParameter::nistP256, &nistP256ECCurve},
    {&P384Curve, &ECParameter::nistP384, &nistP384ECCurve},
    {&P521Curve, &ECParameter::nistP521, &nistP521ECCurve},
    {&brainpoolP160r1Curve, &ECParameter::brainpoolP160r1, &brainpoolP160r1ECCurve},
    {&brainpoolP160t1Curve, &ECParameter::brainpoolP160t1, &brainpoolP160t1ECCurve},
    {&brainpoolP192r1Curve, &ECParameter::brainpoolP192r1, &brainpoolP192r1ECCurve},
    {&brainpoolP192t1Curve, &ECParameter::brainpoolP192t1, &brainpoolP192t1ECCurve},
    {&brainpoolP224r1Curve, &ECParameter::brainpoolP224r1, &brainpoolP224r1ECCurve},
    {&brainpoolP224t1Curve, &ECParameter::brainpoolP224t1, &brainpoolP224t1ECCurve},
    {&brainpoolP256r1Curve, &ECParameter::brainpoolP256r1, &brainpoolP256r1ECCurve},
    {&brainpoolP256t1Curve, &ECParameter::brainpoolP256t1, &brainpoolP256t1ECCurve},
    {&brainpoolP320r1Curve, &ECParameter::brainpoolP320r1, &brainpoolP320r1ECCurve},
    {&brainpoolP320t1Curve, &ECParameter::brainpoolP320t1, &brainpoolP320t1ECCurve},
    {&brainpoolP384r1Curve, &ECParameter::brainpoolP384r1, &brainpoolP384r1ECCurve},
    {&brainpoolP384t1Curve, &ECParameter::brainpoolP384t1, &brainpoolP384t1ECCurve},
    {&brainpoolP512r1Curve, &ECParameter::brainpoolP512r1, &brainpoolP512r1ECCurve},
    {&brainpoolP512t1Curve, &ECParameter::brainpoolP512t1, &brainpoolP512t1ECCurve},
};

}  // namespace

// A key may be the dotted OID or the name, and both lead to the same entry, as the two rows for
// prime256v1 show.
TEST(CurveDBTest, LookupIsExactByOidOrName) {
    struct Case {
        const char* key;
        const char* name;
        int bits;
    } found[] = {
        {"1.2.840.10045.3.1.7", "prime256v1", 256},        {"prime256v1", "prime256v1", 256},
        {"1.3.36.3.3.2.8.1.1.10", "brainpoolP320t1", 320}, {"1.3.132.0.35", "secp521r1", 521},
        {"1.3.36.3.3.2.8.1.1.1", "brainpoolP160r1", 160},
    };
    for (auto const& c : found) {
        SCOPED_TRACE(c.key);
        auto nc = CurveDB::lookup(c.key);
        ASSERT_TRUE(nc.has_value());
        EXPECT_EQ(nc->name, c.name);
        EXPECT_EQ(nc->bits, c.bits);
    }
    // Refused are other common names of the same curve, another letter case, the empty string, a
    // leading space, and a name or OID that is only the beginning of a known one.
    for (const char* key :
         {"P-256", "secp256r1", "PRIME256V1", "", " 1.2.840.10045.3.1.7", "prime256v", "1.3.132.0"})
        EXPECT_FALSE(CurveDB::lookup(key).has_value()) << key;
    EXPECT_EQ(CurveDB::nameMap().size(), 19u);
}

TEST(CurveDBTest, LookupReturnsIndependentCopies) {
    auto first = CurveDB::lookup("secp384r1");
    ASSERT_TRUE(first);
    // Both a plain field and a big number are overwritten, so a copy that shared its number
    // storage with the database would show up too.
    first->name = "changed";
    first->order = BigInteger(7L);
    auto again = CurveDB::lookup("secp384r1");
    EXPECT_EQ(again->name, "secp384r1");
    EXPECT_EQ(again->order.compare(P384Curve.order), 0);
}

TEST(CurveDBTest, LookupByParametersComparesTheWholeDomain) {
    // Built from the curve constant instead of the database entry, so the match has to come from
    // the values and not from the object's address.
    auto nc = CurveDB::lookup(
        ECParameter(brainpoolP256r1ECCurve, brainpoolP256r1Curve.generator, brainpoolP256r1ECCurve.n, 1));
    ASSERT_TRUE(nc);
    EXPECT_EQ(nc->name, "brainpoolP256r1");

    // Another prime with all other values equal is another curve.
    ECParameter otherPrime = ECParameter::brainpoolP256r1;
    // From here on one value is changed at a time in a fresh copy, so each refusal has a single
    // cause.
    otherPrime.curve.p = otherPrime.curve.p.plus(BigInteger(2L));
    EXPECT_FALSE(CurveDB::lookup(otherPrime));
    ECParameter otherGenerator = ECParameter::brainpoolP256r1;
    // The double of the generator still lies on the curve, so only the comparison of the
    // generators can tell the two sets apart.
    otherGenerator.generator = otherGenerator.curve.times2(otherGenerator.generator);
    EXPECT_FALSE(CurveDB::lookup(otherGenerator));
    ECParameter otherCofactor = ECParameter::nistP256;
    // Only the curve's own h changes; the cofactor beside it stays 1. The lookup therefore has to
    // look at h too.
    otherCofactor.curve.h = 4;
    EXPECT_FALSE(CurveDB::lookup(otherCofactor));
    ECParameter otherOrder = ECParameter::nistP256;
    // Likewise only the outer order changes, while curve.n keeps the right value.
    otherOrder.order = otherOrder.order.plus(BigInteger(2L));
    EXPECT_FALSE(CurveDB::lookup(otherOrder));
}

// Each entry, its named-curve constant and its parameter constant against
// OpenSSL's built-in copy of the published curve, plus the group laws.
TEST(CurveDBTest, EveryCurveMatchesTheStandard) {
    BN_CTX* ctx = BN_CTX_new();
    for (auto const& e : kEntries) {
        const NamedCurve& nc = *e.curve;
        SCOPED_TRACE(nc.name);
        auto db = CurveDB::lookup(nc.oid);
        ASSERT_TRUE(db);
        EXPECT_EQ(db->name, nc.name);
        ASSERT_TRUE(CurveDB::lookup(nc.name));

        // The database names double as OpenSSL short names. An unknown one would give nid 0, for
        // which no group can be built, and stop at the assertion below.
        const int nid = OBJ_sn2nid(nc.name.c_str());
        EC_GROUP* g = EC_GROUP_new_by_curve_name(nid);
        ASSERT_NE(g, nullptr);
        char oid[80];
        // The last argument 1 asks for the dotted number even where OpenSSL knows a name, which is
        // the form stored in nc.oid.
        OBJ_obj2txt(oid, sizeof(oid), OBJ_nid2obj(nid), 1);
        EXPECT_EQ(nc.oid, oid);
        EXPECT_EQ(nc.bits, EC_GROUP_get_degree(g));

        BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
        ASSERT_EQ(EC_GROUP_get_curve(g, p, a, b, ctx), 1);
        ASSERT_EQ(EC_POINT_get_affine_coordinates(g, EC_GROUP_get0_generator(g), x, y, ctx), 1);
        // The get0 calls return pointers that the group keeps owning, so order and generator are
        // not freed here. The order is copied into a BigInteger before the group goes away.
        const BigInteger n = fromBn(EC_GROUP_get0_order(g));
        // All three are read through the ECParameter type: the named constant, the separate
        // parameter constant and the copy the lookup returned. A wrong digit in just one of them
        // is reported under the curve's name.
        const ECParameter* views[] = {&nc, e.parameter, &*db};
        for (const ECParameter* prm : views) {
            EXPECT_EQ(prm->curve.p.compare(fromBn(p)), 0);
            EXPECT_EQ(prm->curve.a.compare(fromBn(a)), 0);
            EXPECT_EQ(prm->curve.b.compare(fromBn(b)), 0);
            // The order is stored twice, in the curve and beside it, and both must hold the same
            // number.
            EXPECT_EQ(prm->curve.n.compare(n), 0);
            EXPECT_EQ(prm->order.compare(n), 0);
            EXPECT_EQ(prm->generator.x.compare(fromBn(x)), 0);
            EXPECT_EQ(prm->generator.y.compare(fromBn(y)), 0);
            EXPECT_EQ(prm->cofactor, 1);
            EXPECT_EQ(prm->curve.h, 1);
            // The field size counts bytes, rounded up: 66 for the 521-bit prime.
            EXPECT_EQ(prm->curve.fieldSize, prm->curve.p.byteSize());
            EXPECT_TRUE(prm->curve.contains(prm->generator));
            // A default point stands for infinity, which has no coordinates to satisfy the
            // equation and so counts as not contained.
            EXPECT_FALSE(prm->curve.contains(ECPoint()));
        }
        EXPECT_TRUE(e.curveConstant->sameValues(nc.curve));
        // The order times the generator must be the neutral element. With a wrong order or
        // generator the product would be an ordinary point.
        EXPECT_TRUE(nc.curve.multiply(nc.order, nc.generator).isInfinity());
        EXPECT_EQ(nc.curve.multiply(BigInteger::one, nc.generator), nc.generator);
        BN_free(p);
        BN_free(a);
        BN_free(b);
        BN_free(x);
        BN_free(y);
        EC_GROUP_free(g);
    }
    BN_CTX_free(ctx);
}

TEST(CurveDBTest, TwistedCurvesShareTheirTwinsPrimeAndOrder) {
    // Index 5 is brainpoolP160r1 with its twist at 6; the last step takes 17 and 18,
    // brainpoolP512r1 and brainpoolP512t1.
    for (size_t i = 5; i < std::size(kEntries); i += 2) {
        const NamedCurve& r1 = *kEntries[i].curve;
        const NamedCurve& t1 = *kEntries[i + 1].curve;
        SCOPED_TRACE(t1.name);
        EXPECT_EQ(t1.curve.p.compare(r1.curve.p), 0);
        EXPECT_EQ(t1.order.compare(r1.order), 0);
        // The twist moves the curve to a = p - 3, that is -3 modulo p, which allows a shorter
        // doubling formula. Prime and order stay those of the r1 curve.
        EXPECT_EQ(t1.curve.a.compare(t1.curve.p.minus(BigInteger(3L))), 0);
    }
    // The first five entries, the NIST curves, have a = p - 3 by definition.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(kEntries[i].curve->curve.a.compare(kEntries[i].curve->curve.p.minus(BigInteger(3L))), 0);
}
