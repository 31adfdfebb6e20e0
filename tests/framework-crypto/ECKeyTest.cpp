// EC keys over OpenSSL: generation, keys from known values, PKCS#8 and
// SubjectPublicKeyInfo against keys made by the openssl command.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "CryptoFixtures.h"
#include "CryptoVectors.h"
#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/ECKey.h"

using namespace chipcore::crypto;
using chipcore::core::IntBuffer;
using cryptotest::buf;
using cryptotest::fixtureBuffer;
using cryptotest::hex;
using cryptotest::hexOf;
using cryptotest::hx;

namespace {

// OpenSSL's own reading of a PKCS#8 key: the private scalar in hex.
std::string opensslScalar(const IntBuffer<uint8_t>& der) {
    // d2i_AutoPrivateKey moves the pointer past what it has read, so it gets a local copy.
    const unsigned char* p = der.ptr();
    EVP_PKEY* k = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    if (!k) return "";
    // Starting from null makes OpenSSL allocate the number, which is then ours to free.
    BIGNUM* d = nullptr;
    EVP_PKEY_get_bn_param(k, "priv", &d);
    // Shortest length, so the text has no leading zero bytes and can be compared directly with
    // getS().
    std::vector<uint8_t> v(BN_num_bytes(d));
    BN_bn2bin(d, v.data());
    BN_free(d);
    EVP_PKEY_free(k);
    return hex(v);
}

// RFC 7027 brainpoolP256r1 key of party A.
const char* kDA = "81DB1EE100150FF2EA338D708271BE38300CB54241D79950F77B063039804F1D";
// Uncompressed form: 04, then 32 bytes each for x and y. It is the public point of the scalar
// above, so each can be checked against the other.
const char* kQA =
    "04"
    "44106E913F92BC02A1705D9953A8414DB95E1AAA49E81D9E85F929A8E3100BE5"
    "8AB4846F11CACCB73CE49CBDD120F5A900A69FD32C272223F789EF10EB089BDC";
// A valid point on the same curve that does not belong to kDA, which makes it fit for the mismatch
// case.
const char* kQB =
    "04"
    "8D2D688C6CF93E1160AD04CC4429117DC2C41825E1E9FCA0ADDD34E6F1B39F7B"
    "990C57520812BE512641E47034832106BC7D3E8DD0E4C7F1136D7006547CEC6A";

}  // namespace

// The point length follows from the size: 1 + 2 * 32 = 65, 1 + 2 * 66 = 133 and 1 + 2 * 40 = 81.
TEST(ECKeyTest, GeneratedKeysHaveTheCurvesSizes) {
    struct Case {
        const NamedCurve* curve;
        size_t size, pointLen;
        int orderBits;
    } cases[] = {{&P256Curve, 32, 65, 256}, {&P521Curve, 66, 133, 521}, {&brainpoolP320r1Curve, 40, 81, 320}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.curve->name);
        auto k = ECKey::create(*c.curve);
        ASSERT_FALSE(k->empty());
        EXPECT_EQ(k->name(), "EC");
        EXPECT_EQ(k->algorithm(), Key::EC);
        EXPECT_EQ(k->size(), c.size);
        // Unlike size(), this counts bits: 521 for P-521, where the size is rounded up to 66
        // bytes.
        EXPECT_EQ(k->orderBits(), c.orderBits);
        EXPECT_EQ(k->curveName(), c.curve->name);
        EXPECT_EQ(k->publicKey().size(), c.pointLen);
        EXPECT_TRUE(k->checkKey());
        EXPECT_TRUE(c.curve->curve.contains(k->publicPoint()));
        const std::vector<uint8_t> before = k->publicKey();
        // Generating again must replace both halves and stay on the curve; checkKey afterwards
        // would notice a new scalar left beside an old point.
        EXPECT_TRUE(k->generate());
        EXPECT_NE(k->publicKey(), before);
        EXPECT_TRUE(k->checkKey());
    }
}

TEST(ECKeyTest, KeysFromKnownValues) {
    const ECPoint QA = ECPoint::create(buf(kQA));
    auto pair = ECKey::create(brainpoolP256r1Curve, QA, buf(kDA));
    // Confirms that point and scalar belong together; the two getters then return the given values
    // unchanged.
    EXPECT_TRUE(pair->checkKey());
    EXPECT_EQ(hex(pair->publicKey()), kQA);
    EXPECT_EQ(hexOf(pair->getS()), kDA);

    // The public point of a scalar-only key is computed.
    auto fromScalar = ECPrivateKey::create(brainpoolP256r1Curve, buf(kDA));
    EXPECT_EQ(fromScalar->name(), "EC Private Key");
    EXPECT_EQ(hex(fromScalar->publicKey()), kQA);
    EXPECT_EQ(hexOf(fromScalar->privateKey()), kDA);
    EXPECT_TRUE(fromScalar->checkKey());

    // A pair whose halves do not match is still built and is not empty. Only checkKey notices it,
    // so a caller with values from elsewhere has to call it.
    auto mismatched = ECKey::create(brainpoolP256r1Curve, ECPoint::create(buf(kQB)), buf(kDA));
    ASSERT_FALSE(mismatched->empty());
    EXPECT_FALSE(mismatched->checkKey());

    auto pub = ECPublicKey::create(brainpoolP256r1Curve, QA);
    EXPECT_EQ(pub->name(), "EC Public Key");
    EXPECT_EQ(hex(pub->publicKey()), kQA);
    // Without a scalar there is no PKCS#8 to write, but the public form can still be exported.
    EXPECT_TRUE(pub->exportKey().empty());
    EXPECT_TRUE(pub->getS().empty());
    EXPECT_FALSE(pub->exportPublicKey().empty());
}

TEST(ECKeyTest, ShortScalars) {
    // A one-byte scalar shows the difference between the two getters: getS() returns 05, while
    // privateKey() stays empty. From two bytes on, as with 0100, privateKey() returns the value.
    auto tiny = ECKey::create(P256Curve, buf("05"));
    EXPECT_EQ(hexOf(tiny->getS()), "05");
    EXPECT_TRUE(tiny->privateKey().empty());
    auto two = ECKey::create(P256Curve, buf("0100"));
    EXPECT_EQ(hex(two->privateKey()), "0100");
    // Leading zero bytes are not kept.
    auto lead = ECKey::create(P256Curve, buf("00" + std::string(62, '7')));
    EXPECT_EQ(lead->getS().size(), 31u);
    // Zero is not a valid private scalar, as its public point would be infinity, so no key is
    // made.
    auto zero = ECKey::create(P256Curve, buf("00"));
    EXPECT_TRUE(zero->empty());
}

TEST(ECKeyTest, FailuresLeaveAnEmptyKey) {
    // A point off the curve.
    ECPoint off = ECParameter::nistP256.generator;
    // Keeps the generator's x and moves y by one, which leaves both coordinates in a plausible
    // range but breaks the curve equation.
    off.y = off.y.plus(BigInteger::one);
    auto pub = ECPublicKey::create(P256Curve, off);
    EXPECT_TRUE(pub->empty());
    // An empty key still answers publicKey() with the full P-256 length, 04 and 64 zero bytes. A
    // length check cannot tell it from a real key; empty() or publicPoint() can.
    std::vector<uint8_t> zeroPoint(65, 0);
    zeroPoint[0] = 0x04;
    EXPECT_EQ(pub->publicKey(), zeroPoint);
    EXPECT_TRUE(pub->publicPoint().isInfinity());
    EXPECT_TRUE(pub->exportPublicKey().empty());
    EXPECT_FALSE(pub->checkKey());

    // Explicit parameters whose generator is not on the curve.
    ECParameter bad = ECParameter::nistP256;
    // The same point now serves as generator. No key can be made on such a domain, and a later
    // generate() fails as well instead of falling back to the standard curve.
    bad.generator = off;
    auto k = ECKey::create(bad);
    EXPECT_TRUE(k->empty());
    EXPECT_FALSE(k->generate());
    EXPECT_TRUE(k->exportKey().empty());
    EXPECT_TRUE(k->getS().empty());
}

TEST(ECKeyTest, ExplicitParameters) {
    // Parameters of the database are recognised by value.
    auto named = ECKey::create(ECParameter::nistP256);
    EXPECT_EQ(named->curveName(), "prime256v1");
    EXPECT_TRUE(named->checkKey());

    // A mapped generator (as PACE makes) is a curve of its own.
    ECParameter mapped = ECParameter::brainpoolP256r1;
    // 7 * G has the same prime order as G, so the domain is still valid. Only the generator
    // differs, which is enough for the database not to recognise it, hence the empty name below.
    mapped.generator = mapped.curve.multiply(BigInteger(7L), mapped.generator);
    auto k = ECKey::create(mapped);
    ASSERT_FALSE(k->empty());
    EXPECT_EQ(k->curveName(), "");
    EXPECT_TRUE(k->checkKey());
    // Generated on the mapped generator, not the curve's standard one.
    EXPECT_EQ(k->publicPoint(), mapped.curve.multiply(BigInteger(k->getS(), false), mapped.generator));
    // The mapped generator has to survive in the key object, as generate() receives no parameters.
    EXPECT_TRUE(k->generate());
    EXPECT_EQ(k->publicPoint(), mapped.curve.multiply(BigInteger(k->getS(), false), mapped.generator));
    EXPECT_TRUE(k->checkKey());

    // Q = d * G' for the mapped generator.
    auto fromScalar = ECKey::create(mapped, buf("03"));
    EXPECT_EQ(fromScalar->publicPoint(), mapped.curve.multiply(BigInteger(3L), mapped.generator));
    // The computed point is accepted as a public key on the same mapped domain, without its
    // scalar.
    auto pub = ECPublicKey::create(mapped, fromScalar->publicPoint());
    EXPECT_FALSE(pub->empty());
}

TEST(ECKeyTest, ImportsKeysMadeByOpenssl) {
    struct Case {
        const char* stem;
        const char* curve;
    } cases[] = {{"ec-prime256v1", "prime256v1"},
                 {"ec-brainpoolP256r1", "brainpoolP256r1"},
                 {"ec-secp521r1", "secp521r1"},
                 // Not moved onto another curve.
                 {"ec-brainpoolP160r1", "brainpoolP160r1"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stem);
        // Both files belong to one key: the private form and its public half, named by the same
        // stem.
        IntBuffer<uint8_t> pk8 = fixtureBuffer(std::string(c.stem) + ".pk8.der");
        IntBuffer<uint8_t> spki = fixtureBuffer(std::string(c.stem) + ".spki.der");
        auto k = ECKey::importKey(pk8);
        ASSERT_TRUE(k);
        EXPECT_EQ(k->curveName(), c.curve);
        // Compared with OpenSSL's reading of the same bytes, so the expected scalars need not be
        // written down here.
        EXPECT_EQ(hexOf(k->getS()), opensslScalar(pk8));
        EXPECT_TRUE(k->checkKey());
        // The public export must equal the file byte for byte, which fixes the named-curve form
        // and the uncompressed point.
        EXPECT_EQ(hexOf(k->exportPublicKey()), hexOf(spki));

        auto pub = ECPublicKey::importKey(spki);
        ASSERT_TRUE(pub);
        EXPECT_EQ(pub->curveName(), c.curve);
        EXPECT_EQ(pub->publicKey(), k->publicKey());
        EXPECT_EQ(hexOf(pub->exportPublicKey()), hexOf(spki));

        // Our PKCS#8 reads back in OpenSSL and in our import.
        IntBuffer<uint8_t> again = k->exportKey();
        // Here the scalars are compared and not the DER, so the private encoding may differ from
        // the file as long as it means the same key.
        EXPECT_EQ(opensslScalar(again), opensslScalar(pk8));
        auto back = ECKey::create(again);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->publicKey(), k->publicKey());
    }
}

TEST(ECKeyTest, ImportOfOtherForms) {
    // The ordinary public file serves as the expected value for the other encodings of the same
    // key.
    auto ref = ECPublicKey::importKey(fixtureBuffer("ec-prime256v1.spki.der"));
    ASSERT_TRUE(ref);
    // Explicit parameters of a database curve, and a compressed point.
    auto explicitKey = ECKey::importKey(fixtureBuffer("ec-prime256v1-explicit.pk8.der"));
    ASSERT_TRUE(explicitKey);
    // The curve was spelled out in numbers, yet the key must carry the database name after the
    // import.
    EXPECT_EQ(explicitKey->curveName(), "prime256v1");
    EXPECT_EQ(explicitKey->publicKey(), ref->publicKey());
    for (const char* f : {"ec-prime256v1-explicit.spki.der", "ec-prime256v1-compressed.spki.der"}) {
        auto pub = ECPublicKey::importKey(fixtureBuffer(f));
        ASSERT_TRUE(pub) << f;
        EXPECT_EQ(pub->curveName(), "prime256v1");
        // The compressed file holds only x and the parity of y. The equal result shows that y was
        // computed and that publicKey() gives the uncompressed form.
        EXPECT_EQ(pub->publicKey(), ref->publicKey());
    }

    // A curve outside the database, a DH key, damaged or padded DER.
    EXPECT_FALSE(ECKey::importKey(fixtureBuffer("ec-secp256k1.pk8.der")));
    EXPECT_FALSE(ECPublicKey::importKey(fixtureBuffer("ec-secp256k1.spki.der")));
    EXPECT_FALSE(ECKey::importKey(fixtureBuffer("dh-2048-256.pk8.der")));
    EXPECT_FALSE(ECKey::importKey(IntBuffer<uint8_t>()));
    EXPECT_FALSE(ECPublicKey::importKey(IntBuffer<uint8_t>()));
    IntBuffer<uint8_t> pk8 = fixtureBuffer("ec-prime256v1.pk8.der");
    std::vector<uint8_t> v(pk8.begin(), pk8.end());
    // The shortened copy is a temporary, so v still holds the whole key. The zero byte added next
    // is therefore data behind a complete structure, and that must be refused too.
    EXPECT_FALSE(ECKey::importKey(IntBuffer<uint8_t>(std::vector<uint8_t>(v.begin(), v.end() - 1))));
    v.push_back(0);
    EXPECT_FALSE(ECKey::importKey(IntBuffer<uint8_t>(v)));
    // A complete private key is not taken for a public one: this import expects
    // SubjectPublicKeyInfo.
    EXPECT_FALSE(ECPublicKey::importKey(pk8));
}
