/*
 * Derives keys with Kdf::deriveKey and Kdf::kdfHash and compares the bytes with what OpenSSL
 * computes from the same inputs. The shared secret goes in as a SecureBuffer, which holds it
 * encrypted, so the fixture installs a memory protection key before a test body runs and resets it
 * afterwards. The expected value comes from the plain bytes the test kept. Further cases cover
 * asking for the length alone, refused algorithms and versions, and the carry of the block
 * counter.
 */
#include "chipcore/framework-crypto-secure/Kdf.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <string>
#include <vector>

#include "chipcore/core/Conversions.h"
#include "chipcore/framework-crypto-secure/MemoryProtection.h"

using namespace chipcore;
using namespace chipcore::crypto;

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the characters without a terminating zero, so "pre" gives three bytes.
Bytes bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// OpenSSL's own KDFs, the independent oracle.
Bytes evpKdf(const char* name, const char* digest, const Bytes& secret, const Bytes& info, size_t length,
             const Bytes& seed = {}) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, name, nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    std::vector<OSSL_PARAM> params;
    // A size of 0 makes OpenSSL measure the digest name itself. The parameters store pointers, not
    // copies, so the vectors behind them must live until EVP_KDF_derive returns.
    params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest), 0));
    const bool tls = std::string(name) == "TLS1-PRF";
    // TLS1-PRF calls its input the secret, while SSKDF and X963KDF call it the key.
    params.push_back(OSSL_PARAM_construct_octet_string(tls ? OSSL_KDF_PARAM_SECRET : OSSL_KDF_PARAM_KEY,
                                                       const_cast<uint8_t*>(secret.data()), secret.size()));
    // The seed counts for TLS1-PRF only and info for the others only; an empty info is left out.
    if (tls)
        params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED,
                                                           const_cast<uint8_t*>(seed.data()), seed.size()));
    else if (!info.empty())
        params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                           const_cast<uint8_t*>(info.data()), info.size()));
    // OpenSSL reads the array up to this end entry, so it must come last.
    params.push_back(OSSL_PARAM_construct_end());
    Bytes out(length);
    int rc = EVP_KDF_derive(ctx, out.data(), out.size(), params.data());
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    // Checked after both frees, so a failed derivation releases its context too.
    EXPECT_EQ(1, rc) << name << " " << digest;
    return out;
}

Bytes evpDigest(const char* name, const Bytes& data) {
    // Starts at the largest digest size and is cut to the real one, 20 bytes for SHA1.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_get_digestbyname(name), nullptr);
    out.resize(n);
    return out;
}

class KdfTest : public ::testing::Test {
protected:
    // A SecureBuffer encrypts its value on construction, so the setting has to be in place before
    // a test creates one.
    void SetUp() override {
        setMemoryProtectionSetting("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
                                   "0FC6D1207101BA3E6C3D096E4657EA9A");
    }
    void TearDown() override { resetMemoryProtectionSetting(); }

    // The defaults let a test name just the inputs its algorithm needs. before and after surround
    // the secret, s1 and s2 are the two seed parts of the TLS PRF, and out is replaced on success.
    bool derive(Kdf::Algorithm a, SecureBuffer& secret, Bytes& out, const Bytes& before = {},
                const Bytes& after = {}, const Bytes& hmacKey = {}, const Bytes& s1 = {},
                const Bytes& s2 = {}, const Bytes& info = {}, unsigned int version = 0,
                bool lengthOnly = false) {
        return Kdf::deriveKey(a, before, after, hmacKey, s1, s2, info, version, &secret, lengthOnly, out);
    }
};

}  // namespace

TEST_F(KdfTest, TlsPrfMatchesOpenSsl) {
    const Bytes s1 = bytes("client random 32 bytes .........");
    const Bytes s2 = bytes("server random 32 bytes .........");
    const Bytes seed = core::concat(s1, s2);
    // The TLS 1.0 PRF splits the secret into two halves that share the middle byte when the length
    // is odd: 3 bytes give bytes 0-1 and 1-2, and 47 give two halves of 24. The even 48 has no
    // shared byte.
    for (size_t len : {3, 47, 48}) {
        Bytes pre(len);
        for (size_t i = 0; i < len; ++i) pre[i] = static_cast<uint8_t>(0x30 + i);
        SecureBuffer secret(pre);
        // The API's seed is our two parts; OpenSSL's TLS1-PRF takes the label inside the seed too.
        const Bytes tls10 = evpKdf("TLS1-PRF", "MD5-SHA1", pre, {}, 48, seed);
        // Version 0 stands for the same MD5 and SHA1 construction as TLS 1.0 (0x0301) and TLS 1.1
        // (0x0302).
        for (unsigned int v : {0u, 0x0301u, 0x0302u}) {
            Bytes out;
            ASSERT_TRUE(derive(Kdf::KDF_TLS_PRF, secret, out, {}, {}, {}, s1, s2, {}, v));
            EXPECT_EQ(tls10, out) << len << " " << v;
        }
        Bytes out;
        // TLS 1.2 replaces the split construction by one based on SHA256, so the same inputs give
        // other bytes.
        ASSERT_TRUE(derive(Kdf::KDF_TLS_PRF, secret, out, {}, {}, {}, s1, s2, {}, 0x0303));
        EXPECT_EQ(evpKdf("TLS1-PRF", "SHA256", pre, {}, 48, seed), out) << len;
    }
}

TEST_F(KdfTest, ConcatenationKdfMatchesSskdfAndHashFamilyMatchesX963) {
    const Bytes z =
        core::hexStringToBytes("52169AF5C485DCC2321EB8D26D5EFA21FB9B93C98E38412EE2484CF14F0D0D23");
    const Bytes info = bytes("other info");
    SecureBuffer secret(z);
    // Ties together the two Kdf algorithms, the Hash value and the OpenSSL name that share one
    // digest.
    struct Row {
        Kdf::Algorithm concat, hash;
        Hash::Algorithm digest;
        const char* name;
    };
    for (const Row& r : {Row{Kdf::KDF_SP800_56A_MD5, Kdf::KDF_MD5, Hash::HASH_MD5, "MD5"},
                         Row{Kdf::KDF_SP800_56A_SHA1, Kdf::KDF_SHA1, Hash::HASH_SHA1, "SHA1"},
                         Row{Kdf::KDF_SP800_56A_SHA256, Kdf::KDF_SHA256, Hash::HASH_SHA256, "SHA256"},
                         Row{Kdf::KDF_SP800_56A_SHA384, Kdf::KDF_SHA384, Hash::HASH_SHA384, "SHA384"},
                         Row{Kdf::KDF_SP800_56A_SHA512, Kdf::KDF_SHA512, Hash::HASH_SHA512, "SHA512"}}) {
        // The derived key is one digest long, so a single block with counter 1 is enough.
        const size_t n = EVP_MD_get_size(EVP_get_digestbyname(r.name));
        // The old content is longer than any digest here, so a result that was appended or not cut
        // to size would fail the comparison.
        Bytes out(100, 0x77);
        ASSERT_TRUE(derive(r.concat, secret, out, {}, {}, {}, {}, {}, info));
        EXPECT_EQ(evpKdf("SSKDF", r.name, z, info, n), out) << r.name;

        // ECDH derivation: H(Z || counter || shared info) is X9.63 for one block.
        Bytes counter = {0, 0, 0, 1};
        // The counter follows the secret here, whereas SSKDF hashes it ahead of the secret;
        // swapping the two gives a different key. For MD5 only the success of the call is checked.
        ASSERT_TRUE(Kdf::kdfHash(r.digest, {}, core::concat(counter, info), &secret, false, out));
        if (std::string(r.name) != "MD5") {
            EXPECT_EQ(evpKdf("X963KDF", r.name, z, info, n), out) << r.name;
        }
        // The plain hash family adds no counter: the digest runs over before, secret and after, in
        // that order.
        ASSERT_TRUE(derive(r.hash, secret, out, bytes("pre"), bytes("post")));
        EXPECT_EQ(evpDigest(r.name, core::concat(core::concat(bytes("pre"), z), bytes("post"))), out)
            << r.name;
    }
}

TEST_F(KdfTest, HmacFamilyUsesTheSecretAsKeyWhenNoneIsGiven) {
    const Bytes z = bytes("shared secret");
    SecureBuffer secret(z);
    // One-shot HMAC from OpenSSL; n receives the real length and the output is cut to it.
    auto hmac = [](const char* md, const Bytes& key, const Bytes& data) {
        Bytes out(EVP_MAX_MD_SIZE);
        size_t n = 0;
        EVP_Q_mac(nullptr, "HMAC", nullptr, md, nullptr, key.data(), key.size(), data.data(), data.size(),
                  out.data(), out.size(), &n);
        out.resize(n);
        return out;
    };
    Bytes out;
    // Without an HMAC key the secret serves twice, as the key and as the message.
    ASSERT_TRUE(derive(Kdf::KDF_HMAC_SHA1, secret, out));
    EXPECT_EQ(hmac("SHA1", z, z), out);
    // With a key given, the secret is message only, placed between "a" and "b".
    ASSERT_TRUE(derive(Kdf::KDF_HMAC_SHA1, secret, out, bytes("a"), bytes("b"), bytes("key")));
    EXPECT_EQ(hmac("SHA1", bytes("key"), core::concat(core::concat(bytes("a"), z), bytes("b"))), out);
    ASSERT_TRUE(derive(Kdf::KDF_HMAC_SHA512, secret, out, {}, bytes("b"), bytes("key")));
    EXPECT_EQ(hmac("SHA512", bytes("key"), core::concat(z, bytes("b"))), out);
    ASSERT_TRUE(derive(Kdf::KDF_HMAC_MD5, secret, out));
    EXPECT_EQ(hmac("MD5", z, z), out);
}

TEST_F(KdfTest, LengthOnlyUnsupportedValuesAndCopy) {
    SecureBuffer secret(bytes("0123456789"));
    struct Row {
        Kdf::Algorithm a;
        size_t length;
    };
    for (const Row& r :
         {Row{Kdf::KDF_NULL, 10}, Row{Kdf::KDF_MD5, 16}, Row{Kdf::KDF_SHA256, 32},
          Row{Kdf::KDF_HMAC_SHA384, 48}, Row{Kdf::KDF_TLS_PRF, 48}, Row{Kdf::KDF_SHA512, 64}}) {
        // Length-only mode resizes out and derives nothing: for MD5 the three old bytes stay and
        // 13 zeros follow, 16 in all. KDF_NULL reports the secret's own 10 bytes.
        Bytes out = {1, 2, 3};
        ASSERT_TRUE(derive(r.a, secret, out, {}, {}, {}, {}, {}, {}, 0x0301, true)) << r.a;
        ASSERT_EQ(r.length, out.size()) << r.a;
        EXPECT_EQ((Bytes{1, 2, 3}), Bytes(out.begin(), out.begin() + 3));
        EXPECT_EQ(Bytes(r.length - 3, 0), Bytes(out.begin() + 3, out.end()));
    }
    // Numbers that deriveKey does not accept as algorithms. A refusal must leave out as it was,
    // hence the marker byte 9.
    for (uint32_t a : {1u, 7u, 10u, 14u, 17u, 29u}) {
        Bytes out = {9};
        EXPECT_FALSE(derive(static_cast<Kdf::Algorithm>(a), secret, out)) << a;
        EXPECT_EQ(Bytes{9}, out);
    }
    // SSL 3.0 (0x0300), TLS 1.3 (0x0304) and a meaningless 1 are refused, unlike 0, which selects
    // the oldest supported PRF.
    for (unsigned int v : {0x0300u, 0x0304u, 1u}) {
        Bytes out = {9};
        EXPECT_FALSE(derive(Kdf::KDF_TLS_PRF, secret, out, {}, {}, {}, {}, {}, {}, v)) << v;
        EXPECT_EQ(Bytes{9}, out);
    }
    Bytes out;
    // KDF_NULL hands back the secret unchanged.
    ASSERT_TRUE(derive(Kdf::KDF_NULL, secret, out));
    EXPECT_EQ(bytes("0123456789"), out);
    ASSERT_TRUE(derive(Kdf::KDF_SHA1, secret, out));
    EXPECT_EQ(evpDigest("SHA1", bytes("0123456789")), out);
    // An empty SecureBuffer is no error; it adds no bytes, so the result is the digest of an empty
    // message.
    SecureBuffer none;
    ASSERT_TRUE(derive(Kdf::KDF_SHA1, none, out));
    EXPECT_EQ(evpDigest("SHA1", {}), out);
    // The secret is still held protected and readable afterwards.
    Bytes again;
    secret.getValue(again);
    EXPECT_EQ(bytes("0123456789"), again);
}

TEST(KdfCounter, IncrementsBigEndianWithCarry) {
    // Each row is copied into the binding, so the counter can be changed in place. Only the first
    // four bytes count: in the five-byte row the carry runs up to byte 0 and the trailing 7 stays.
    // A full counter wraps to zero.
    for (auto [in, expected] :
         std::vector<std::pair<Bytes, Bytes>>{{{0, 0, 0, 0xFF}, {0, 0, 1, 0}},
                                              {{0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}},
                                              {{0, 0xFF, 0xFF, 0xFF, 7}, {1, 0, 0, 0, 7}},
                                              {{0, 0, 0, 1}, {0, 0, 0, 2}}}) {
        Kdf::incrementCounter(in);
        EXPECT_EQ(expected, in);
    }
}
