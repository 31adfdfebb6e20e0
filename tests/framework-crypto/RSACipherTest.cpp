/*
 * Checks RSA encryption with PKCS#1 v1.5, raw and OAEP padding, both as a round trip and against
 * independent implementations. The external peers run as commands that exchange data through files
 * in a temporary directory, and messages are sent in both directions so that an error shared by
 * encrypt and decrypt can't hide. Failures inside an operation show up as empty results, while a
 * setting that the factory refuses gives a null cipher.
 */
#include "chipcore/framework-crypto/RSACipher.h"

#include <gtest/gtest.h>

#include <sstream>

#include "CryptoFixtures.h"
#include "CryptoVectors.h"
#include "chipcore/framework-crypto/RSAKey.h"

using namespace chipcore::crypto;
using namespace cryptotest;

namespace {

std::unique_ptr<RSAKey> key2048() {
    return RSAKey::importKey(fixtureBuffer("rsa2048.der"));
}

// The pointer is released from the public key type and taken over as the base type that the cipher
// factory accepts, so there is one owner throughout.
std::unique_ptr<RSAKey> public2048() {
    return std::unique_ptr<RSAKey>(RSAPublicKey::importKey(fixtureBuffer("rsa2048-pub.der")).release());
}

// Runs the python peer on the 2048-bit fixture key; false when it refuses.
bool peer(const std::string& op, const std::string& pad, const std::string& hash, const std::string& mgf,
          const std::vector<uint8_t>& label, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    // The directory must outlive the command and the reading of its output, so the result is
    // copied into the caller's vector before the function returns.
    TempDir dir;
    writeFile(dir.file("in"), in);
    // The peer takes its arguments by position. An empty label is passed as a quoted empty string,
    // because a missing word would move the file names one place forward.
    std::string labelHex = label.empty() ? "''" : hex(label);
    int rc = run(python() + " " + rsaPeer() + " " + op + " " + dataDir() + "rsa2048.der " + pad + " " + hash +
                 " " + mgf + " " + labelHex + " " + dir.file("in") + " " + dir.file("out"));
    out = readFile(dir.file("out"));
    return rc == 0;
}

// The openssl command as OAEP peer (it takes SHA-3 in OAEP and in MGF1).
bool pkeyutl(const std::string& op, const std::string& hash, const std::string& mgf,
             const std::vector<uint8_t>& label, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    TempDir dir;
    writeFile(dir.file("in"), in);
    std::string command = "openssl pkeyutl -" + op + " -inkey " + dataDir() + "rsa2048.pem" +
                          " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:" + hash +
                          " -pkeyopt rsa_mgf1_md:" + mgf + " -in " + dir.file("in") + " -out " +
                          dir.file("out");
    // The label option takes hex digits. Without a label the option is left out, which means the
    // empty label in OAEP.
    if (!label.empty()) command += " -pkeyopt rsa_oaep_label:" + hex(label);
    int rc = run(command + " 2>/dev/null");
    out = readFile(dir.file("out"));
    return rc == 0;
}

// 31 bytes, short enough for every padding used here; the tightest case, OAEP with SHA-512, leaves
// 256 - 2·64 - 2 = 126 bytes.
const std::vector<uint8_t> kSecret = ascii("session key material 0123456789");

}  // namespace

TEST(RSACipherTest, Pkcs1LengthLimitsAndInteroperation) {
    auto cipher = Cipher::create(key2048(), Cipher::RSA, Cipher::PKCS1);
    EXPECT_EQ(cipher->blockSize(), 256u);
    // PKCS#1 v1.5 padding takes at least 11 bytes, so a 256-byte modulus leaves 245 for the
    // message and 246 must be refused.
    std::vector<uint8_t> longest(245, 0xA5);
    std::vector<uint8_t> encrypted = cipher->encrypt(longest, Cipher::BINARY);
    ASSERT_EQ(encrypted.size(), 256u);
    EXPECT_EQ(cipher->decrypt(encrypted, Cipher::BINARY), longest);
    EXPECT_TRUE(cipher->encrypt(std::vector<uint8_t>(246, 0xA5), Cipher::BINARY).empty());

    // Skipping ends the test at once, so the checks that need no peer come first. The sha1
    // arguments below only fill their places, as this padding uses neither a hash nor a mask
    // function.
    if (!pythonHas("cryptography")) GTEST_SKIP() << "python3-cryptography missing";
    std::vector<uint8_t> out;
    ASSERT_TRUE(peer("decrypt", "pkcs1", "sha1", "sha1", {}, cipher->encrypt(kSecret, Cipher::BINARY), out));
    EXPECT_EQ(out, kSecret);
    std::vector<uint8_t> theirs;
    ASSERT_TRUE(peer("encrypt", "pkcs1", "sha1", "sha1", {}, kSecret, theirs));
    EXPECT_EQ(cipher->decrypt(theirs, Cipher::BINARY), kSecret);
    // A damaged ciphertext gives the same empty answer as any other failure.
    theirs[100] ^= 0x01;
    EXPECT_TRUE(cipher->decrypt(theirs, Cipher::BINARY).empty());
}

TEST(RSACipherTest, RawNeedsExactlyTheModulusLength) {
    auto cipher = Cipher::create(key2048(), Cipher::RSA, Cipher::RAW);
    // Raw RSA works on a number that must be below the modulus. A 2048-bit modulus has its top bit
    // set, so a leading zero byte guarantees that. The zero must also come back on decryption,
    // which shows that the result keeps its full 256 bytes.
    std::vector<uint8_t> block(256, 0x00);
    block[1] = 0x7F;
    block[255] = 0x42;
    std::vector<uint8_t> encrypted = cipher->encrypt(block, Cipher::BINARY);
    ASSERT_EQ(encrypted.size(), 256u);
    EXPECT_EQ(cipher->decrypt(encrypted, Cipher::BINARY), block);
    EXPECT_TRUE(cipher->encrypt(std::vector<uint8_t>(255, 0x01), Cipher::BINARY).empty());
    // NONE does not pad a short message either: 31 bytes give an empty result.
    EXPECT_TRUE(
        Cipher::create(key2048(), Cipher::RSA, Cipher::NONE)->encrypt(kSecret, Cipher::BINARY).empty());
}

TEST(RSACipherTest, OaepVariantsInteroperateBothWays) {
    // The message hash and the mask hash are chosen separately. Rows such as SHA-512 with
    // MGF1-SHA3-256 would fail against the peer if one were used in place of the other. The last
    // two fields are the peer's names for the same settings.
    struct Case {
        Hash::Algorithm hash;
        Key::MaskGeneration mgf;
        std::vector<uint8_t> label;
        const char* peerHash;
        const char* peerMgf;
    } cases[] = {
        {Hash::HASH_SHA1, Key::MGF1_SHA1, {}, "sha1", "sha1"},
        {Hash::HASH_SHA256, Key::MGF1_SHA256, ascii("label"), "sha256", "sha256"},
        {Hash::HASH_SHA512, Key::MGF1_SHA3_256, {}, "sha512", "sha3-256"},
        {Hash::HASH_SHA3_256, Key::MGF1_SHA3_256, ascii("x"), "sha3-256", "sha3-256"},
        {Hash::HASH_SHA384, Key::MGF1_SHA1, {}, "sha384", "sha1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.peerHash) + "/" + c.peerMgf);
        auto cipher = Cipher::create(key2048(), Cipher::RSA, Cipher::OAEP, c.hash, c.mgf, c.label);
        ASSERT_TRUE(cipher);
        std::vector<uint8_t> out;
        ASSERT_TRUE(pkeyutl("decrypt", c.peerHash, c.peerMgf, c.label,
                            cipher->encrypt(kSecret, Cipher::BINARY), out));
        EXPECT_EQ(out, kSecret);
        std::vector<uint8_t> theirs;
        ASSERT_TRUE(pkeyutl("encrypt", c.peerHash, c.peerMgf, c.label, kSecret, theirs));
        EXPECT_EQ(cipher->decrypt(theirs, Cipher::BINARY), kSecret);
    }
    // The default OAEP cipher is SHA-1, MGF1-SHA1 and no label.
    auto plain = Cipher::create(public2048(), Cipher::RSA, Cipher::OAEP);
    std::vector<uint8_t> out;
    ASSERT_TRUE(pkeyutl("decrypt", "sha1", "sha1", {}, plain->encrypt(kSecret, Cipher::BINARY), out));
    EXPECT_EQ(out, kSecret);
    // And the python peer for the plain settings.
    if (!pythonHas("cryptography")) GTEST_SKIP() << "python3-cryptography missing";
    ASSERT_TRUE(peer("decrypt", "oaep", "sha256", "sha256", ascii("label"),
                     Cipher::create(public2048(), Cipher::RSA, Cipher::OAEP, Hash::HASH_SHA256,
                                    Key::MGF1_SHA256, ascii("label"))
                         ->encrypt(kSecret, Cipher::BINARY),
                     out));
    EXPECT_EQ(out, kSecret);
}

TEST(RSACipherTest, OaepRefusesOtherSettings) {
    auto cipher = Cipher::create(key2048(), Cipher::RSA, Cipher::OAEP, Hash::HASH_SHA256, Key::MGF1_SHA256,
                                 ascii("label"));
    std::vector<uint8_t> encrypted = cipher->encrypt(kSecret, Cipher::BINARY);
    ASSERT_EQ(encrypted.size(), 256u);
    EXPECT_EQ(cipher->decrypt(encrypted, Cipher::BINARY), kSecret);
    // The other label has the same length and differs in one letter, so the refusal comes from the
    // label's content, whose hash is part of the OAEP padding.
    EXPECT_TRUE(Cipher::create(key2048(), Cipher::RSA, Cipher::OAEP, Hash::HASH_SHA256, Key::MGF1_SHA256,
                               ascii("lapel"))
                    ->decrypt(encrypted, Cipher::BINARY)
                    .empty());
    // Here the mask function and label match and only the message hash differs.
    EXPECT_TRUE(Cipher::create(key2048(), Cipher::RSA, Cipher::OAEP, Hash::HASH_SHA1, Key::MGF1_SHA256,
                               ascii("label"))
                    ->decrypt(encrypted, Cipher::BINARY)
                    .empty());
    // Longest message: k - 2·hLen - 2.
    EXPECT_FALSE(cipher->encrypt(std::vector<uint8_t>(190, 1), Cipher::BINARY).empty());
    // With k = 256 and hLen = 32 the limit is 256 - 64 - 2 = 190, so 191 bytes are one too many.
    EXPECT_TRUE(cipher->encrypt(std::vector<uint8_t>(191, 1), Cipher::BINARY).empty());

    // Values outside the enumerations still give a cipher object; the refusal comes with each
    // operation, as an empty result. The loop borrows plain pointers while the two owners stay in
    // scope.
    auto badHash = Cipher::create(key2048(), Cipher::RSA, Cipher::OAEP, static_cast<Hash::Algorithm>(9),
                                  Key::MGF1_SHA256, {});
    auto badMgf = Cipher::create(key2048(), Cipher::RSA, Cipher::OAEP, Hash::HASH_SHA256,
                                 static_cast<Key::MaskGeneration>(0), {});
    for (auto* c : {badHash.get(), badMgf.get()}) {
        EXPECT_TRUE(c->encrypt(kSecret, Cipher::BINARY).empty());
        EXPECT_TRUE(c->decrypt(encrypted, Cipher::BINARY).empty());
    }
    // Hash, mask function and label belong to OAEP, so giving them with PKCS1 padding yields no
    // cipher at all.
    EXPECT_FALSE(
        Cipher::create(key2048(), Cipher::RSA, Cipher::PKCS1, Hash::HASH_SHA256, Key::MGF1_SHA256, {}));
}

TEST(RSACipherTest, TextAndStreamForms) {
    auto cipher = Cipher::create(key2048(), Cipher::RSA, Cipher::PKCS1);
    std::string encrypted = cipher->encryptString("abc", Cipher::BINARY);
    // The text form is upper-case hex, two digits for each of the 256 bytes.
    EXPECT_EQ(encrypted.size(), 512u);
    EXPECT_EQ(encrypted.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(cipher->decryptString(encrypted, Cipher::BINARY), "abc");

    std::istringstream in("data");
    std::ostringstream out;
    cipher->encrypt(in, out, Cipher::BINARY);
    cipher->decrypt(in, out, Cipher::BINARY);
    // The stream forms neither read nor write. A position of 0 also shows that the input stream is
    // not in a failed state, for which tellg would give -1.
    EXPECT_EQ(in.tellg(), 0);
    EXPECT_TRUE(out.str().empty());

    // Decryption needs the private part; an absent key gives nothing.
    auto publicOnly = Cipher::create(public2048(), Cipher::RSA, Cipher::PKCS1);
    // The hex text is turned back into bytes first, so the input is a genuine ciphertext and the
    // missing private part is what stops the decryption.
    EXPECT_TRUE(publicOnly->decrypt(hx(encrypted), Cipher::BINARY).empty());
    // Built directly without a key: operations give empty results and the block size is 0, but the
    // algorithm is still reported.
    RSACipher keyless(Cipher::RSA, Cipher::PKCS1);
    EXPECT_TRUE(keyless.encrypt(kSecret, Cipher::BINARY).empty());
    EXPECT_EQ(keyless.blockSize(), 0u);
    EXPECT_EQ(keyless.getAlgorithm(), Cipher::RSA);
}
