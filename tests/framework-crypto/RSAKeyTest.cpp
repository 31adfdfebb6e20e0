/*
 * Checks how RSA keys are built, completed, generated, imported and exported, using OpenSSL's own
 * reading of the fixture keys as the reference. A key can start from modulus and exponents, from
 * the CRT values or from a parameter record, and the parts not given must be derived to match. Two
 * kinds of refusal are kept apart: creation from components or by size gives an object that is
 * empty, while imports and parameter records give a null pointer.
 */
#include "chipcore/framework-crypto/RSAKey.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>

#include "CryptoFixtures.h"

using chipcore::core::IntBuffer;
using namespace chipcore::crypto;
using namespace cryptotest;

namespace {

using Bytes = IntBuffer<uint8_t>;

// The components of a fixture key as OpenSSL itself reads them.
struct Reference {
    // The order matters, as the reference is filled by position. The primes stand as the fixture
    // stores them, so either may be the larger.
    Bytes n, e, d, p, q, dP, dQ, qInv;
};

// OpenSSL allocates the number because the pointer starts as null, so it is freed here. The buffer
// has the number's minimal length, without leading zeros.
Bytes param(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.ptr());
    BN_free(bn);
    return out;
}

Reference reference(const std::string& name) {
    std::vector<uint8_t> der = fixture(name);
    // The decoder moves this pointer forward, so it is a separate variable and the vector keeps
    // its own start. The components are copied out before the key is freed.
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    Reference r{param(key, OSSL_PKEY_PARAM_RSA_N),         param(key, OSSL_PKEY_PARAM_RSA_E),
                param(key, OSSL_PKEY_PARAM_RSA_D),         param(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
                param(key, OSSL_PKEY_PARAM_RSA_FACTOR2),   param(key, OSSL_PKEY_PARAM_RSA_EXPONENT1),
                param(key, OSSL_PKEY_PARAM_RSA_EXPONENT2), param(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)};
    EVP_PKEY_free(key);
    return r;
}

// The caller owns the returned number and must free it.
BIGNUM* bn(const Bytes& b) {
    return BN_bin2bn(b.ptr(), static_cast<int>(b.size()), nullptr);
}

// Orders two buffers as big-endian numbers, so a difference in length or in leading zeros does not
// decide the result.
int compare(const Bytes& a, const Bytes& b) {
    BIGNUM *x = bn(a), *y = bn(b);
    int c = BN_cmp(x, y);
    BN_free(x);
    BN_free(y);
    return c;
}

}  // namespace

TEST(RSAKeyTest, StandardFormRecoversTheCrtValuesOfGenuineKeys) {
    for (const char* name : {"rsa1024.der", "rsa2048.der", "rsa3072.der"}) {
        SCOPED_TRACE(name);
        Reference ref = reference(name);
        auto key = RSAPrivateKey::create(ref.n, ref.e, ref.d);
        ASSERT_FALSE(key->empty());
        EXPECT_TRUE(key->checkKey());
        EXPECT_GT(compare(key->primeP(), key->primeQ()), 0);
        // The same primes as the generator's, the larger one first.
        const bool swapped = compare(ref.p, ref.q) < 0;
        EXPECT_EQ(key->primeP(), swapped ? ref.q : ref.p);
        EXPECT_EQ(key->primeQ(), swapped ? ref.p : ref.q);
        EXPECT_EQ(key->primeExponentP(), swapped ? ref.dQ : ref.dP);

        BN_CTX* ctx = BN_CTX_new();
        BIGNUM *p = bn(key->primeP()), *q = bn(key->primeQ());
        // Computed afresh as q^-1 mod p for the key's own order of primes. The file's coefficient
        // would not do after a swap, since p^-1 mod q is a different number.
        BIGNUM* inv = BN_mod_inverse(nullptr, q, p, ctx);
        Bytes expected(static_cast<size_t>(BN_num_bytes(inv)));
        BN_bn2bin(inv, expected.ptr());
        EXPECT_EQ(key->coefficient(), expected);
        BN_free(p);
        BN_free(q);
        BN_free(inv);
        BN_CTX_free(ctx);

        EXPECT_EQ(key->bitLength() / 8, key->size());
        // Exporting and importing must keep the recovered values as well as the ones first given.
        auto again = RSAKey::importKey(key->exportKey());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->modulus(), ref.n);
        EXPECT_EQ(again->privateExponent(), ref.d);
        EXPECT_EQ(again->primeP(), key->primeP());
        EXPECT_EQ(again->coefficient(), key->coefficient());
    }
}

TEST(RSAKeyTest, MismatchedExponentsGiveAKeyWithoutCrtValuesAndEndQuickly) {
    Reference ref = reference("rsa2048.der");
    Bytes wrongD = ref.d;
    // Flips bit 1 and not bit 0, so d stays odd like every valid private exponent, and a mere
    // parity check would not notice the mismatch.
    wrongD.ptr()[wrongD.size() - 1] ^= 0x02;
    auto start = std::chrono::steady_clock::now();
    auto key = RSAKey::create(ref.n, ref.e, wrongD);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Recovering the primes is a search by trial, which a wrong exponent could keep busy without
    // success; the time limit pins down that it stops early. The key itself is kept with the
    // values given, only without primes and coefficient.
    EXPECT_LT(elapsed, std::chrono::seconds(1));
    ASSERT_FALSE(key->empty());
    EXPECT_EQ(key->modulus(), ref.n);
    EXPECT_EQ(key->privateExponent(), wrongD);
    EXPECT_TRUE(key->primeP().empty());
    EXPECT_TRUE(key->coefficient().empty());

    // A crafted d with e·d − 1 divisible by 2^1000 (d = e^-1 mod 2^1000): a long squaring chain
    // for every try if the exponent were not checked first.
    BIGNUM* modulus = BN_new();
    BIGNUM* exponent = BN_bin2bn(ref.e.ptr(), static_cast<int>(ref.e.size()), nullptr);
    BN_CTX* ctx = BN_CTX_new();
    // Shifting 1 left by 1000 bits gives 2^1000. The inverse below exists because the public
    // exponent is odd.
    BN_lshift(modulus, BN_value_one(), 1000);
    BIGNUM* crafted = BN_mod_inverse(nullptr, exponent, modulus, ctx);
    ASSERT_NE(crafted, nullptr);
    Bytes craftedD(static_cast<size_t>(BN_num_bytes(crafted)));
    BN_bn2bin(crafted, craftedD.ptr());
    BN_free(crafted);
    BN_free(exponent);
    BN_free(modulus);
    BN_CTX_free(ctx);
    start = std::chrono::steady_clock::now();
    auto craftedKey = RSAKey::create(ref.n, ref.e, craftedD);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(craftedKey->primeP().empty());
}

TEST(RSAKeyTest, CrtFormDerivesTheStandardForm) {
    Reference ref = reference("rsa2048.der");
    // Given with p < q: the components stay as given.
    const bool pIsSmaller = compare(ref.p, ref.q) < 0;
    const Bytes& small = pIsSmaller ? ref.p : ref.q;
    const Bytes& large = pIsSmaller ? ref.q : ref.p;
    const Bytes& dSmall = pIsSmaller ? ref.dP : ref.dQ;
    const Bytes& dLarge = pIsSmaller ? ref.dQ : ref.dP;
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *bs = bn(small), *bl = bn(large);
    // The coefficient has to fit the order in which the primes are passed. With the smaller prime
    // first it is large^-1 mod small, so the stored one can't be reused blindly.
    BIGNUM* inv = BN_mod_inverse(nullptr, bl, bs, ctx);
    Bytes qInv(static_cast<size_t>(BN_num_bytes(inv)));
    BN_bn2bin(inv, qInv.ptr());

    auto key = RSAPrivateKey::create(small, large, dSmall, dLarge, qInv);
    ASSERT_FALSE(key->empty());
    EXPECT_EQ(key->modulus(), ref.n);
    EXPECT_EQ(key->publicExponent(), ref.e);
    // Unlike the form built from n, e and d, this one does not put the larger prime first.
    EXPECT_EQ(key->primeP(), small);
    EXPECT_TRUE(key->checkKey());

    // d = e^-1 mod (p - 1)(q - 1).
    BIGNUM *phi = BN_new(), *a = BN_dup(bs), *b = BN_dup(bl), *e = bn(ref.e);
    BN_sub_word(a, 1);
    BN_sub_word(b, 1);
    BN_mul(phi, a, b, ctx);
    BIGNUM* d = BN_mod_inverse(nullptr, e, phi, ctx);
    Bytes expected(static_cast<size_t>(BN_num_bytes(d)));
    BN_bn2bin(d, expected.ptr());
    EXPECT_EQ(key->privateExponent(), expected);
    // Frees the numbers from both halves of the test, so nothing above may free one of them
    // earlier.
    for (BIGNUM* x : {bs, bl, inv, phi, a, b, e, d}) BN_free(x);
    BN_CTX_free(ctx);

    // Refused forms: a damaged exponent, and even exponents, for which no
    // public exponent exists (the sanitizer build checks nothing leaks).
    Bytes badDp = ref.dP;
    badDp.ptr()[3] ^= 0x40;
    Bytes evenDp = ref.dP, evenDq = ref.dQ;
    // Clearing the lowest bit makes the exponent even. The public exponent is the inverse of dP
    // modulo p - 1, and since p - 1 is even too, an even dP has no inverse.
    evenDp.ptr()[evenDp.size() - 1] &= 0xFE;
    evenDq.ptr()[evenDq.size() - 1] &= 0xFE;
    const std::pair<const Bytes*, const Bytes*> refused[] = {{&badDp, &ref.dQ}, {&evenDp, &evenDq}};
    for (const auto& [dP, dQ] : refused) {
        auto broken = RSAKey::create(ref.p, ref.q, *dP, *dQ, ref.qInv);
        // The refused key is an object and not null, and it must be empty throughout: no modulus,
        // size 0, no export and a failed check.
        EXPECT_TRUE(broken->empty());
        EXPECT_TRUE(broken->modulus().empty());
        EXPECT_EQ(broken->size(), 0u);
        EXPECT_TRUE(broken->exportKey().empty());
        EXPECT_FALSE(broken->checkKey());
    }
}

TEST(RSAKeyTest, PublicKeysExportOnlyTheirPublicPart) {
    Reference ref = reference("rsa2048.der");
    auto key = RSAPublicKey::create(ref.n, ref.e);
    ASSERT_FALSE(key->empty());
    EXPECT_EQ(key->size(), 256u);
    // A key without a private part has no private encoding, so this export is empty while the
    // public one matches the fixture byte for byte.
    EXPECT_TRUE(key->exportKey().empty());
    EXPECT_TRUE(key->privateExponent().empty());
    EXPECT_EQ(key->exportPublicKey(), fixtureBuffer("rsa2048-pub.der"));

    auto imported = RSAPublicKey::importKey(fixtureBuffer("rsa2048-pub.der"));
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->modulus(), ref.n);
    EXPECT_EQ(imported->publicExponent(), ref.e);
}

TEST(RSAKeyTest, ImportsRefuseWhatIsNoRsaKey) {
    Bytes pkcs8 = fixtureBuffer("rsa2048.der");
    // The first half of a valid encoding: the outer DER length promises more bytes than follow.
    Bytes truncated(pkcs8.ptr(), pkcs8.size() / 2);
    EXPECT_FALSE(RSAKey::importKey(Bytes()));
    EXPECT_FALSE(RSAKey::importKey(fixtureBuffer("ec-p256.der")));
    EXPECT_FALSE(RSAKey::importKey(truncated));
    EXPECT_FALSE(RSAKey::create(truncated));
    EXPECT_FALSE(RSAPublicKey::importKey(Bytes()));
    EXPECT_FALSE(RSAPublicKey::importKey(fixtureBuffer("ec-p384-pub.der")));
    EXPECT_TRUE(RSAKey::importKey(pkcs8));
}

TEST(RSAKeyTest, GenerateReplacesTheKeyOnlyOnSuccess) {
    auto key = RSAPrivateKey::create(1024);
    ASSERT_FALSE(key->empty());
    EXPECT_EQ(key->bitLength(), 1024u);
    EXPECT_EQ(key->publicExponent(), Bytes(std::vector<uint8_t>{0x01, 0x00, 0x01}));
    Bytes before = key->modulus();
    Bytes e3(std::vector<uint8_t>{0x03});
    // A 256-bit size is refused, and the earlier modulus must survive the failed call. The
    // 1024-bit call after it replaces both modulus and exponent.
    EXPECT_FALSE(key->generate(256, e3));
    EXPECT_EQ(key->modulus(), before);
    EXPECT_TRUE(key->generate(1024, e3));
    EXPECT_NE(key->modulus(), before);
    EXPECT_EQ(key->publicExponent(), e3);
    EXPECT_TRUE(key->checkKey());

    EXPECT_TRUE(RSAPrivateKey::create(256)->empty());
    // Given a size, even the public key class generates a whole pair, so a private exponent is
    // present here, unlike in a key made from modulus and exponent.
    auto pair = RSAPublicKey::create(1024);
    EXPECT_FALSE(pair->privateExponent().empty());
    EXPECT_EQ(RSAKey::create(1024u, e3)->publicExponent(), e3);
    EXPECT_TRUE(RSAKey::create()->empty());
}

TEST(RSAKeyTest, ParameterRecordsTakeTheStandardOrTheCrtForm) {
    Reference ref = reference("rsa1024.der");
    RSA_PARAMS params;
    params.keyBits = 1024;
    // A size alone, with neither form filled in, gives no key.
    EXPECT_FALSE(RSAKey::create(params));
    // The record holds bare pointers into the reference's buffers, so the reference must stay
    // alive until the key is created.
    params.n = ref.n.ptr();
    params.d = ref.d.ptr();
    // Bytes 1 and 3 make 00 01 00 01, which read as a big-endian number is 65537.
    params.e[1] = 0x01;
    params.e[3] = 0x01;
    auto standard = RSAKey::create(params);
    ASSERT_TRUE(standard);
    EXPECT_TRUE(standard->checkKey());

    RSA_PARAMS crt;
    crt.keyBits = 1024;
    crt.p = ref.p.ptr();
    crt.q = ref.q.ptr();
    crt.dP = ref.dP.ptr();
    crt.dQ = ref.dQ.ptr();
    crt.qInv = ref.qInv.ptr();
    // The pointers carry no lengths, so each part has to fill half the modulus, 1024 / 2 / 8 = 64
    // bytes. A value with a leading zero byte comes out shorter here, and the CRT form is then not
    // tried.
    if (ref.p.size() == 64 && ref.q.size() == 64 && ref.dP.size() == 64 && ref.dQ.size() == 64 &&
        ref.qInv.size() == 64) {
        auto fromCrt = RSAKey::create(crt);
        ASSERT_TRUE(fromCrt);
        EXPECT_EQ(fromCrt->modulus(), ref.n);
    }
    // The pointers are still set, so the zero size alone causes the refusal.
    crt.keyBits = 0;
    EXPECT_FALSE(RSAKey::create(crt));
}

TEST(RSAKeyTest, NamesAndKeySpecs) {
    EXPECT_EQ(RSAKey::create()->name(), "RSA");
    // Names come from the class and not from the key's content: the public key here has no
    // components at all.
    EXPECT_EQ(RSAPrivateKey(1024).name(), "RSA Private Key");
    EXPECT_EQ(RSAPublicKey(Bytes(), Bytes()).name(), "RSA Public Key");
    EXPECT_EQ(RSAKey::create()->algorithm(), Key::RSA);

    // RSA gives 1 for exchange and 2 otherwise, and the first row shows that exchange needs no
    // size. Elliptic curve keys are told apart by size: 256, 384 and 521 give 3 to 5, or 6 to 8
    // for exchange. Other sizes, such as 255, give 0.
    struct Case {
        bool rsa, exchange;
        unsigned long bits;
        uint8_t code;
    } cases[] = {{true, true, 0, 1},     {true, false, 2048, 2}, {false, false, 256, 3},
                 {false, false, 384, 4}, {false, false, 521, 5}, {false, true, 256, 6},
                 {false, true, 384, 7},  {false, true, 521, 8},  {false, false, 2048, 0},
                 {false, true, 255, 0}};
    for (const Case& c : cases) EXPECT_EQ(getKeySpec(c.rsa, c.exchange, c.bits), c.code) << c.bits;
}
