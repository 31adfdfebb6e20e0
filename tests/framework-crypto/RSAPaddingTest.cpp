/*
 * Checks RSA block padding by building and stripping blocks for a 2048-bit key, where one block is
 * 256 bytes. Padders work on plain byte vectors. Most tests then push a block through the raw RSA
 * function of the fixture key and let the openssl command judge the result, so an error made the
 * same way in pad and unpad still shows. Refusals appear as empty vectors, not exceptions. The
 * tests share only the fixture key and one message.
 */
#include "chipcore/framework-crypto/RSAPadding.h"

#include <gtest/gtest.h>

#include "CryptoFixtures.h"
#include "CryptoVectors.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/RSACipher.h"
#include "chipcore/framework-crypto/RSAKey.h"

using namespace chipcore::crypto;
using namespace cryptotest;

namespace {

// The raw RSA function of the 2048-bit fixture key, standing in for a card.
std::vector<uint8_t> rawPrivate(const std::vector<uint8_t>& block) {
    // RAW leaves the block as it is on both sides, so the caller gets all 256 bytes including
    // filler and marker bytes, and has to strip them with a padder.
    return Cipher::create(RSAKey::importKey(fixtureBuffer("rsa2048.der")), Cipher::RSA, Cipher::RAW)
        ->decrypt(block, Cipher::BINARY);
}

std::vector<uint8_t> rawPublic(const std::vector<uint8_t>& block) {
    return Cipher::create(RSAKey::importKey(fixtureBuffer("rsa2048.der")), Cipher::RSA, Cipher::RAW)
        ->encrypt(block, Cipher::BINARY);
}

// Runs the openssl command on files in a fresh temporary directory and returns its exit status, 0
// for success. With a signature the command only verifies and writes no output file, so out is to
// be given only for the calls without one.
int pkeyutl(const std::string& options, const std::vector<uint8_t>& in, std::vector<uint8_t>* out,
            const std::vector<uint8_t>* signature = nullptr) {
    TempDir dir;
    writeFile(dir.file("in"), in);
    std::string command =
        "openssl pkeyutl -inkey " + dataDir() + "rsa2048.pem " + options + " -in " + dir.file("in");
    if (signature) {
        writeFile(dir.file("sig"), *signature);
        command += " -sigfile " + dir.file("sig");
    } else {
        command += " -out " + dir.file("out");
    }
    // Output and error text are dropped; the exit status is all a failed command leaves behind.
    int rc = run(command + " >/dev/null 2>&1");
    if (out) *out = readFile(dir.file("out"));
    return rc;
}

const std::vector<uint8_t> kMessage = ascii("card operation data");

}  // namespace

TEST(RSAPaddingTest, BlockTypeOneLayoutAndChecks) {
    // The 19 prefix bytes are the DER header that names SHA-256 and announces 32 digest bytes,
    // which makes 19 + 32 = 51.
    std::vector<uint8_t> digestInfo =
        chipcore::core::concat(hx("3031300d060960864801650304020105000420"), Hash::SHA256(kMessage));
    ASSERT_EQ(digestInfo.size(), 51u);
    auto padder = RSAPadding::create(RSAPadding::V15_1, 256, Hash::HASH_SHA256);
    std::vector<uint8_t> block = padder->pad(digestInfo);
    ASSERT_EQ(block.size(), 256u);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x01);
    // The data takes the last 51 of 256 bytes and starts at 205, the zero separator sits at 204,
    // and the filler covers 2 to 203, which is 202 bytes.
    EXPECT_EQ(std::count(block.begin() + 2, block.begin() + 204, 0xFF), 202);
    EXPECT_EQ(block[204], 0x00);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 205, block.end()), digestInfo);
    EXPECT_EQ(padder->unpad(block), digestInfo);
    // An RSA result handled as a number loses its leading zero byte, so unpad has to accept 255
    // bytes as well.
    EXPECT_EQ(padder->unpad(std::vector<uint8_t>(block.begin() + 1, block.end())), digestInfo);

    // The card's signature over the block is the standard one.
    std::vector<uint8_t> signature = rawPrivate(block);
    // The command is given the bare digest and builds the DigestInfo itself, so this passes only
    // if the prefix above is right too.
    EXPECT_EQ(pkeyutl("-verify -pkeyopt digest:sha256", Hash::SHA256(kMessage), nullptr, &signature), 0);

    // Byte 100 lies inside the filler, where a block of type one allows nothing but 0xFF before
    // the separator.
    std::vector<uint8_t> badFiller = block;
    badFiller[100] = 0xFE;
    EXPECT_TRUE(padder->unpad(badFiller).empty());
    std::vector<uint8_t> noMarker(256, 0xFF);
    noMarker[0] = 0x00;
    noMarker[1] = 0x01;
    EXPECT_TRUE(padder->unpad(noMarker).empty());
    // Block type one costs at least 11 bytes: 00 01, eight filler bytes and the separator. 256 -
    // 11 = 245 is therefore the longest value that fits.
    EXPECT_TRUE(padder->pad(std::vector<uint8_t>(246, 0x01)).empty());
    EXPECT_EQ(padder->pad(std::vector<uint8_t>(245, 0x01)).size(), 256u);
}

TEST(RSAPaddingTest, PssEncodingsVerifyWithTheOpensslCommand) {
    struct Case {
        RSAPadding::RsaPadding kind;
        Hash::Algorithm hash;
        const char* digest;
        size_t hLen;
    } cases[] = {{RSAPadding::Pss, Hash::HASH_SHA256, "sha256", 32},
                 {RSAPadding::PssMaxSalt, Hash::HASH_SHA256, "sha256", 32},
                 {RSAPadding::Pss, Hash::HASH_SHA1, "sha1", 20},
                 {RSAPadding::Pss, Hash::HASH_SHA3_256, "sha3-256", 32},
                 {RSAPadding::PssMaxSalt, Hash::HASH_SHA512, "sha512", 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digest);
        auto digest = Hash::create(c.hash)->computeHash(kMessage);
        auto padder = RSAPadding::create(c.kind, 256, c.hash);
        std::vector<uint8_t> a = padder->pad(digest), b = padder->pad(digest);
        ASSERT_EQ(a.size(), 256u);
        // Each call draws a new salt, so equal digests must give different blocks.
        EXPECT_NE(a, b);
        EXPECT_EQ(a.back(), 0xBC);
        // The top bit has to be clear so that the block, read as a number, stays below the
        // 2048-bit modulus.
        EXPECT_EQ(a[0] & 0x80, 0);
        // The maximum salt is what digest, trailer byte and the 0x01 marker leave over: 256 - 32 -
        // 2 = 222 for SHA-256 and 256 - 64 - 2 = 190 for SHA-512. The command is told the exact
        // length, so a wrong salt size fails.
        const size_t salt = c.kind == RSAPadding::Pss ? c.hLen : 256 - c.hLen - 2;
        std::vector<uint8_t> signature = rawPrivate(a);
        EXPECT_EQ(pkeyutl("-verify -pkeyopt rsa_padding_mode:pss -pkeyopt digest:" + std::string(c.digest) +
                              " -pkeyopt rsa_pss_saltlen:" + std::to_string(salt),
                          digest, nullptr, &signature),
                  0);
        // PSS blocks are not checked on the way back, only left-padded.
        std::vector<uint8_t> shortened(a.begin() + 1, a.end()), expected = shortened;
        expected.insert(expected.begin(), 0x00);
        EXPECT_EQ(padder->unpad(shortened), expected);
    }
}

TEST(RSAPaddingTest, PssRefusesWhatItCannotEncode) {
    std::vector<uint8_t> digest(64, 0x11);
    // No digest for the value, or a key too short for digest and salt: an
    // empty result, never an all-zero block.
    EXPECT_TRUE(
        RSAPadding::create(RSAPadding::Pss, 256, static_cast<Hash::Algorithm>(9))->pad(digest).empty());
    // SHA-512 with a salt as long as the digest needs 64 + 64 + 2 = 130 bytes, two more than this
    // key has. PssMaxSalt fits the same key because its salt shrinks to 128 - 64 - 2 = 62.
    EXPECT_TRUE(RSAPadding::create(RSAPadding::Pss, 128, Hash::HASH_SHA512)->pad(digest).empty());
    EXPECT_EQ(RSAPadding::create(RSAPadding::PssMaxSalt, 128, Hash::HASH_SHA512)->pad(digest).size(), 128u);
    // The value must be exactly as long as the digest, so 63 bytes are refused for SHA-512.
    EXPECT_TRUE(
        RSAPadding::create(RSAPadding::Pss, 256, Hash::HASH_SHA512)->pad(std::vector<uint8_t>(63)).empty());
    // Keys below 512 bits are fine: no key pair is generated.
    EXPECT_EQ(RSAPadding::create(RSAPadding::Pss, 48, Hash::HASH_SHA1)->pad(std::vector<uint8_t>(20)).size(),
              48u);
}

TEST(RSAPaddingTest, OaepAndBlockTypeTwoInteroperate) {
    struct Case {
        Hash::Algorithm hash;
        const char* digest;
    } cases[] = {{Hash::HASH_SHA1, "sha1"}, {Hash::HASH_SHA256, "sha256"}, {Hash::HASH_SHA3_224, "sha3-224"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digest);
        auto padder = RSAPadding::create(RSAPadding::Oaep, 256, c.hash);
        const std::string options =
            "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:" + std::string(c.digest) +
            " -pkeyopt rsa_mgf1_md:" + c.digest;
        std::vector<uint8_t> out;
        // Our padding is opened by the command here; below, the command's padding is opened by
        // ours. Both the label digest and the MGF1 digest are named, since both sides must agree
        // on each.
        ASSERT_EQ(pkeyutl("-decrypt " + options, rawPublic(padder->pad(kMessage)), &out), 0);
        EXPECT_EQ(out, kMessage);
        std::vector<uint8_t> theirs;
        ASSERT_EQ(pkeyutl("-encrypt " + options, kMessage, &theirs), 0);
        std::vector<uint8_t> block = rawPrivate(theirs);
        EXPECT_EQ(padder->unpad(block), kMessage);
        // Byte 40 lies behind the masked seed for all three digests, which ends at byte 20, 32 or
        // 28. Unmasking is an XOR, so the flipped bit lands in the label hash and the comparison
        // fails.
        block[40] ^= 0x01;
        EXPECT_TRUE(padder->unpad(block).empty());
    }
    EXPECT_TRUE(
        RSAPadding::create(RSAPadding::Oaep, 256, static_cast<Hash::Algorithm>(9))->pad(kMessage).empty());
    // OAEP takes at most 256 - 2 * 32 - 2 = 190 bytes with SHA-256, so 191 is one too many.
    EXPECT_TRUE(
        RSAPadding::create(RSAPadding::Oaep, 256, Hash::HASH_SHA256)->pad(std::vector<uint8_t>(191)).empty());

    auto v15 = RSAPadding::create(RSAPadding::V15_2, 256, Hash::HASH_SHA256);
    std::vector<uint8_t> block = v15->pad(kMessage);
    ASSERT_EQ(block.size(), 256u);
    // The first zero after the two header bytes ends the filler, so a zero inside it would cut the
    // block in the wrong place. The range stops one byte before the 19-byte message to leave the
    // separator out.
    EXPECT_EQ(std::count(block.begin() + 2, block.end() - static_cast<long>(kMessage.size()) - 1, 0x00), 0);
    std::vector<uint8_t> out;
    ASSERT_EQ(pkeyutl("-decrypt", rawPublic(block), &out), 0);
    EXPECT_EQ(out, kMessage);
    std::vector<uint8_t> theirs;
    ASSERT_EQ(pkeyutl("-encrypt", kMessage, &theirs), 0);
    std::vector<uint8_t> decrypted = rawPrivate(theirs);
    EXPECT_EQ(v15->unpad(decrypted), kMessage);
    // Leading zero left off, then a damaged marker.
    EXPECT_EQ(v15->unpad(std::vector<uint8_t>(decrypted.begin() + 1, decrypted.end())), kMessage);
    decrypted[1] = 0x01;
    EXPECT_TRUE(v15->unpad(decrypted).empty());
}

TEST(RSAPaddingTest, NoPaddingAndEmptyInput) {
    // Without padding, pad wants exactly the key length, while unpad fills a shorter value with
    // zeros on the left and refuses a longer one.
    auto none = RSAPadding::create(RSAPadding::NoPadding, 8, Hash::HASH_SHA1);
    std::vector<uint8_t> seven = hx("01020304050607");
    EXPECT_TRUE(none->pad(seven).empty());
    EXPECT_EQ(none->pad(hx("0001020304050607")), hx("0001020304050607"));
    EXPECT_EQ(none->unpad(seven), hx("0001020304050607"));
    EXPECT_TRUE(none->unpad(std::vector<uint8_t>(9)).empty());
    // A kind outside the enumeration unpads like NoPadding.
    EXPECT_EQ(RSAPadding::create(static_cast<RSAPadding::RsaPadding>(42), 8, Hash::HASH_SHA1)->unpad(seven),
              hx("0001020304050607"));
    // Empty input has to stay empty for each kind value from 0 to 6, rather than grow into a block
    // of zeros.
    for (int kind = 0; kind <= 6; ++kind)
        EXPECT_TRUE(RSAPadding::create(static_cast<RSAPadding::RsaPadding>(kind), 256, Hash::HASH_SHA256)
                        ->unpad({})
                        .empty())
            << kind;
}
