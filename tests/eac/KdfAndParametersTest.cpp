/*
 * Checks the key derivation, the object identifier classifiers and the standardized domain
 * parameters of the EAC code against published examples and values worked out in place. A Kdf is
 * built from a hash, a key type and a bit length, and its PI, ENC and MAC methods then turn a
 * secret into different keys. The identifier test feeds dotted strings to a row of predicates, and
 * the last test maps small numbers to curves and groups. The tests change no shared state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include "chipcore/eac/DomainParameters.h"
#include "chipcore/eac/EacObjectIdentifiers.h"
#include "chipcore/eac/Kdf.h"
#include "chipcore/framework-crypto/DHParameter.h"
#include "chipcore/framework-crypto/ECParameter.h"
#include "iso7816/HexBytes.h"

using namespace chipcore;
using namespace chipcore::eac;
using hexbytes::buffer;
using hexbytes::hex;

namespace {

// 32 octets in hex. ENC and MAC are derived from this same secret, so their results differ by the
// counter alone.
const char* const kSharedSecret = "287E67647473022BDA9C65830675538EAC89D97535983CC23FF61896A6269915";

}  // namespace

// ICAO Doc 9303 Part 11, PACE generic mapping example: K_pi from the MRZ password and the
// session keys from the agreed secret.
TEST(EacKdf, IcaoPaceExampleKeys) {
    Kdf kdf(crypto::Hash::HASH_SHA1, crypto::Key::AES, 128);
    // The hashed text is T22000129 with check digit 3, 640812 with 5 and 101031 with 8, 24
    // characters in all. derivePI gets the 20-octet digest of it, not the text.
    const auto pi = crypto::Hash::SHA1(std::vector<uint8_t>{'T', '2', '2', '0', '0', '0', '1', '2', '9', '3', '6', '4',
                                                             '0', '8', '1', '2', '5', '1', '0', '1', '0', '3', '1', '8'});
    // The password key takes counter 3 of the standard, where the session keys take 1 and 2.
    auto kpi = kdf.derivePI(core::IntBuffer<uint8_t>(pi));
    ASSERT_NE(nullptr, kpi);
    EXPECT_EQ(crypto::Cipher::AES128, kpi->getAlgo());
    EXPECT_EQ("89 DE D1 B2 66 24 EC 1E 63 4C 19 89 30 28 49 DD", hex(kpi->getKey()));
    // AES works on blocks of 16 octets, so the IV has that size whatever the key length.
    EXPECT_EQ(core::IntBuffer<uint8_t>(16), kpi->getIV());
    EXPECT_EQ("F5 F0 E3 5C 0D 71 61 EE 67 24 EE 51 3A 0D 9A 7F", hex(kdf.deriveENC(buffer(kSharedSecret))));
    EXPECT_EQ("FE 25 1C 78 58 B3 56 B2 45 14 B3 BD 5F 42 97 D1", hex(kdf.deriveMAC(buffer(kSharedSecret))));
}

TEST(EacKdf, LengthsNonceAndKeyKinds) {
    const auto secret = buffer("0102030405");
    const auto nonce = buffer("A0A1");
    // Works out the expected digest apart from Kdf, so a mistake in its concatenation or counter
    // can't hide on both sides. Any algorithm other than SHA-1 falls through to SHA-256.
    auto digest = [](std::vector<uint8_t> d, crypto::Hash::Algorithm a) {
        return a == crypto::Hash::HASH_SHA1 ? crypto::Hash::SHA1(d) : crypto::Hash::SHA256(d);
    };
    // 112 counts the effective bits of two-key triple DES; with its parity bits the key takes 16
    // octets.
    Kdf tdes(crypto::Hash::HASH_SHA1, crypto::Key::DES, 112);
    // The nonce stands between the secret and the counter, and the counter is four octets, high
    // one first: 5 + 2 + 4 = 11 octets are hashed.
    const auto withNonce = digest(hexbytes::bytes("0102030405 A0A1 00000001"), crypto::Hash::HASH_SHA1);
    // SHA-1 gives 20 octets and the first 16 become the key. The raw digest is compared, so
    // deriveENC must leave the DES parity bits as they fall.
    EXPECT_EQ(hex(std::vector<uint8_t>(withNonce.begin(), withNonce.begin() + 16)), hex(tdes.deriveENC(secret, nonce)));
    auto pi = tdes.derivePI(secret);
    ASSERT_NE(nullptr, pi);
    EXPECT_EQ(crypto::Cipher::TDES112, pi->getAlgo());
    // The IV follows the cipher's block, 8 octets for DES.
    EXPECT_EQ(8u, pi->getIV().size());

    Kdf aes256(crypto::Hash::HASH_SHA256, crypto::Key::AES, 256);
    // Counter 2 makes the MAC key. Without a nonce the counter follows the secret directly, and
    // the 32 octets of SHA-256 fill a 256-bit key with nothing cut off.
    EXPECT_EQ(hex(digest(hexbytes::bytes("0102030405 00000002"), crypto::Hash::HASH_SHA256)),
              hex(aes256.deriveMAC(secret)));
    Kdf aes192(crypto::Hash::HASH_SHA256, crypto::Key::AES, 192);
    // 192 / 8 = 24 octets, cut from the 32 of the digest.
    EXPECT_EQ(24u, aes192.deriveENC(secret).size());
    EXPECT_EQ(crypto::Cipher::AES192, aes192.derivePI(secret)->getAlgo());

    // AES has no 160-bit key, though a SHA-1 digest would fill one exactly. derivePI answers with
    // a null pointer, so callers have to test for it.
    EXPECT_EQ(nullptr, Kdf(crypto::Hash::HASH_SHA1, crypto::Key::AES, 160).derivePI(secret));
    // The length of 128 is fine here; the key type alone rules out a cipher.
    EXPECT_EQ(nullptr, Kdf(crypto::Hash::HASH_SHA1, crypto::Key::RSA, 128).derivePI(secret));
    // A key longer than the digest is cut to the digest.
    EXPECT_EQ(20u, Kdf(crypto::Hash::HASH_SHA1, crypto::Key::AES, 256).deriveENC(secret).size());
}

TEST(EacIdentifiers, Classifiers) {
    struct Case {
        const char* oid;
        // Rows fill these by position and all are bool, so a swapped pair would still compile.
        bool pace, paceDomain, password, ca, caDomain, caKey, ta, riDomain, ri, ci, pt;
    };
    // At most one flag is true per row. The number of arcs decides: 4.2.2 names a protocol, 4.2
    // alone its domain parameters, 4 alone nothing. The last row ends in a blank and has to match
    // nothing, so identifiers are compared whole and untrimmed.
    const Case cases[] = {
        {"0.4.0.127.0.7.2.2.4.2.2", true, false, false, false, false, false, false, false, false, false, false},
        {"0.4.0.127.0.7.2.2.4.3.4", true, false, false, false, false, false, false, false, false, false, false},
        {"0.4.0.127.0.7.2.2.4.2", false, true, false, false, false, false, false, false, false, false, false},
        {"0.4.0.127.0.7.2.2.4", false, false, false, false, false, false, false, false, false, false, false},
        {"0.4.0.127.0.7.2.2.12.2", false, false, true, false, false, false, false, false, false, false, false},
        {"0.4.0.127.0.7.2.2.3.2.4", false, false, false, true, false, false, false, false, false, false, false},
        {"0.4.0.127.0.7.2.2.3.1", false, false, false, false, true, false, false, false, false, false, false},
        {"0.4.0.127.0.7.2.2.1.2", false, false, false, false, false, true, false, false, false, false, false},
        {"0.4.0.127.0.7.2.2.2", false, false, false, false, false, false, true, false, false, false, false},
        {"0.4.0.127.0.7.2.2.5.2", false, false, false, false, false, false, false, true, false, false, false},
        {"0.4.0.127.0.7.2.2.5.1.5", false, false, false, false, false, false, false, false, true, false, false},
        {"0.4.0.127.0.7.2.2.6", false, false, false, false, false, false, false, false, false, true, false},
        {"0.4.0.127.0.7.2.2.8", false, false, false, false, false, false, false, false, false, false, true},
        {"0.4.0.127.0.7.2.2.4.2.2 ", false, false, false, false, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // The expectations below are shared by all rows, so the trace is what tells which
        // identifier failed.
        SCOPED_TRACE(c.oid);
        EXPECT_EQ(c.pace, isPaceObjectIdentifer(c.oid));
        EXPECT_EQ(c.paceDomain, isPaceDomainParameterInfoObjectIdentifer(c.oid));
        EXPECT_EQ(c.password, isPasswordInfoObjectIdentifer(c.oid));
        EXPECT_EQ(c.ca, isChipAuthenticationInfoObjectIdentifer(c.oid));
        EXPECT_EQ(c.caDomain, isChipAuthenticationDomainParameterInfoObjectIdentifer(c.oid));
        EXPECT_EQ(c.caKey, isChipAuthenticationPublicKeyInfoObjectIdentifer(c.oid));
        EXPECT_EQ(c.ta, isTerminalAuthenticationInfoObjectIdentifer(c.oid));
        EXPECT_EQ(c.riDomain, isRestrictedIdentificationDomainParameterInfoObjectIdentifer(c.oid));
        EXPECT_EQ(c.ri, isRestrictedIdentificationInfoObjectIdentifer(c.oid));
        EXPECT_EQ(c.ci, isCardInfoObjectIdentifer(c.oid));
        EXPECT_EQ(c.pt, isPrivilegedTerminalInfoObjectIdentifer(c.oid));
    }
    // Mapping families and key agreements of all sixteen PACE protocols.
    for (int family = 1; family <= 4; ++family) {
        for (int cipher = 1; cipher <= 4; ++cipher) {
            const std::string oid = "0.4.0.127.0.7.2.2.4." + std::to_string(family) + "." + std::to_string(cipher);
            // Families 1 and 2 use generic mapping, 3 and 4 integrated mapping, whatever the
            // cipher arc is.
            EXPECT_EQ(family <= 2, isPaceGenericMapping(oid)) << oid;
            EXPECT_EQ(family >= 3, isPaceIntegratedMapping(oid)) << oid;
            // Odd families use DH and even ones ECDH: 4.3.4 is integrated mapping over DH.
            EXPECT_EQ(family % 2 == 1, isPaceDH(oid)) << oid;
            EXPECT_EQ(family % 2 == 0, isPaceECDH(oid)) << oid;
        }
    }
    // The last arc picks the credential, 4 for PUK and 1 for MRZ; without that arc the result is
    // NO_CREDENTIAL.
    EXPECT_EQ(PUK, convertPaceCredential("0.4.0.127.0.7.2.2.12.4"));
    EXPECT_EQ(MRZ, convertPaceCredential("0.4.0.127.0.7.2.2.12.1"));
    EXPECT_EQ(NO_CREDENTIAL, convertPaceCredential("0.4.0.127.0.7.2.2.12"));
}

TEST(EacDomainParameters, StandardizedIdentifiers) {
    EXPECT_EQ("prime256v1", getNamedCurve(12)->name);
    EXPECT_EQ("brainpoolP512r1", getNamedCurve(17)->name);
    // 2 stands for a DH group, as getDomainParameter(2) shows below, so it has no curve name.
    EXPECT_FALSE(getNamedCurve(2));
    EXPECT_FALSE(getNamedCurve(7));
    auto dh = getDomainParameter(2);
    // The result comes back as a base pointer. Asserting the cast first keeps the next line from
    // dereferencing null.
    ASSERT_NE(nullptr, dynamic_cast<crypto::DHParameter*>(dh.get()));
    EXPECT_TRUE(*dynamic_cast<crypto::DHParameter*>(dh.get()) == crypto::DHParameter::rfc5114_2048_256);
    auto ec = getDomainParameter(13);
    ASSERT_NE(nullptr, dynamic_cast<crypto::ECParameter*>(ec.get()));
    EXPECT_TRUE(dynamic_cast<crypto::ECParameter*>(ec.get())->sameDomain(crypto::ECParameter::brainpoolP256r1));
    // Unassigned and out-of-range numbers give null. 256 also shows that the number isn't cut to
    // one octet, where it would read as 0.
    for (int id : {3, 7, 19, -1, 256}) EXPECT_EQ(nullptr, getDomainParameter(id)) << id;
    // The high octet comes first: 01 00 is 1 * 256 + 0.
    EXPECT_EQ(0, os2i(std::vector<uint8_t>{0x01, 0x00}).compare(crypto::BigInteger(256)));
    // Leading zeros don't count, and FF is read unsigned as 255, not as -1.
    EXPECT_EQ(0, os2i(std::vector<uint8_t>{0x00, 0x00, 0xFF}).compare(crypto::BigInteger(255)));
    EXPECT_EQ(0, os2i(std::vector<uint8_t>{}).compare(crypto::BigInteger(0)));
}
