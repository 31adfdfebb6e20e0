/*
 * Checks password-based key derivation against published PBKDF2 vectors and then against its own
 * definition. A generator is created for a digest choice, and each call passes password, salt,
 * output length and iteration count, so one generator serves several derivations. The edge cases
 * rebuild single-iteration results with the HMAC of the Hash class, which ties the two classes
 * together without further constants.
 */
#include "chipcore/framework-crypto/PasswordHash.h"

#include <gtest/gtest.h>

#include "CryptoVectors.h"
#include "chipcore/framework-crypto/Hash.h"

using chipcore::crypto::Hash;
using chipcore::crypto::PasswordHash;
using namespace cryptotest;

// The expected key also sets the requested length. The 25-byte SHA-1 vector needs two 20-byte
// blocks with the second cut to 5 bytes, and the 64-byte SHA-256 vectors need two full blocks. The
// strings with a zero byte inside are built with an explicit length, since a plain literal would
// end at that byte.
TEST(PasswordHash, Rfc6070AndRfc7914Vectors) {
    const struct {
        PasswordHash::Algorithm a;
        std::string password;
        std::string salt;
        unsigned iterations;
        const char* dk;
    } table[] = {
        // RFC 6070 (PBKDF2-HMAC-SHA1)
        {PasswordHash::SHA1, "password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {PasswordHash::SHA1, "password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {PasswordHash::SHA1, "password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {PasswordHash::SHA1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {PasswordHash::SHA1, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
         "56fa6aa75548099dcc37d7f03425e0c3"},
        // RFC 7914 section 11 (PBKDF2-HMAC-SHA256)
        {PasswordHash::SHA256, "passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {PasswordHash::SHA256, "Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.password + " / " + std::to_string(t.iterations));
        const auto dk = hx(t.dk);
        EXPECT_EQ(
            PasswordHash::create(t.a)->generateSecret(t.password, ascii(t.salt), dk.size(), t.iterations),
            dk);
    }
}

TEST(PasswordHash, DigestChoiceAndEdges) {
    const auto salt = ascii("salt");
    auto sha1 = PasswordHash::create(PasswordHash::SHA1);
    const auto ref = sha1->generateSecret("password", salt, 20, 1);
    // Unknown values select SHA-1.
    EXPECT_EQ(PasswordHash::create(static_cast<PasswordHash::Algorithm>(7))
                  ->generateSecret("password", salt, 20, 1),
              ref);
    // The three SHA-2 choices differ from each other and from SHA-1.
    const auto s256 = PasswordHash::create(PasswordHash::SHA256)->generateSecret("password", salt, 32, 1);
    const auto s384 = PasswordHash::create(PasswordHash::SHA384)->generateSecret("password", salt, 32, 1);
    // Asks for 32 of the 64 bytes that one SHA-512 block yields, so the constant below is the
    // first half of that HMAC.
    const auto s512 = PasswordHash::create(PasswordHash::SHA512)->generateSecret("password", salt, 32, 1);
    EXPECT_NE(s256, s384);
    EXPECT_NE(s384, s512);
    // Cut to 20 bytes because vectors of different length are unequal whatever they hold; only
    // equal lengths make this a comparison of the digests.
    EXPECT_NE(std::vector<uint8_t>(s256.begin(), s256.begin() + 20), ref);
    // The first block of PBKDF2-HMAC-SHA-512 with one iteration:
    // HMAC-SHA-512("password", "salt" || 00000001).
    EXPECT_EQ(hex(s512), "867F70CF1ADE02CFF3752599A3A53DC4AF34C7A669815AE5D513554E1C8CF252");

    // A zero output length and a zero iteration count both give an empty result rather than an
    // exception.
    EXPECT_TRUE(sha1->generateSecret("password", salt, 0, 1).empty());
    EXPECT_TRUE(sha1->generateSecret("password", salt, 20, 0).empty());
    // An empty salt and an empty password are zero-length strings: one
    // iteration is then a single HMAC over the block counter.
    const std::vector<uint8_t> counter = {0, 0, 0, 1};
    const auto pw = ascii("password");
    EXPECT_EQ(sha1->generateSecret("password", {}, 20, 1),
              Hash::create(Hash::HMAC_SHA1, pw.data(), pw.size())->computeHash(counter));
    // With one iteration the first block is HMAC(password, salt || counter), so the message here
    // is the four bytes of "salt" followed by 00 00 00 01.
    auto saltFirst = salt;
    saltFirst.insert(saltFirst.end(), counter.begin(), counter.end());
    EXPECT_EQ(sha1->generateSecret("", salt, 20, 1),
              Hash::create(Hash::HMAC_SHA1, nullptr, 0)->computeHash(saltFirst));
}
